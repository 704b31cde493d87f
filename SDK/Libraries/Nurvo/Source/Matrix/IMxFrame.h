// The engines' view of a matrix frame: the public frame with the engine's
// bookkeeping. Frames of one frame period belong to one collection, which
// holds their one reference count.
#ifndef NURVO_MATRIX_IMXFRAME_H
#define NURVO_MATRIX_IMXFRAME_H

#include "Nurvo.h"
#include "Util/MxVidStdPropsSdi.h"

#include <atomic>
#include <vector>

class MxCommonData;
class MxDecData;
class MxEncData;

// Base of the reference-counted matrix objects: the release that brings the
// count to 0 deletes the object.
class MxRefCountObject
{
public:
    virtual ~MxRefCountObject() = default;
    int64_t AddRef() { return m_RefCount.fetch_add(1) + 1; }
    int64_t Release()
    {
        const int64_t count = m_RefCount.fetch_sub(1) - 1;
        if (count == 0)
            delete this;
        return count;
    }
    int64_t RefCount() const { return m_RefCount.load(); }

protected:
    std::atomic<int64_t> m_RefCount{1};
};

class IMxFrameCollection
{
public:
    virtual void* AllocDataBuffer(int size, int alignment) = 0;
    virtual int64_t AddRef() = 0;
    virtual NURVO_RESULT Init(int64_t frameNo, KyMxFrameStatus status) = 0;
    virtual int64_t Release() = 0;
    virtual ~IMxFrameCollection() = default;
    virtual int64_t ReferenceCount() const = 0;
};

class IMxFrame : public KyMxFrame
{
public:
    IMxFrame(IMxFrameCollection* collection, int row, const KyVideoStandard& vidStd, int linkStd);
    IMxFrame(IMxFrameCollection* collection, int row, const MxVidStdPropsSdi& props);
    ~IMxFrame() override;
    IMxFrame(const IMxFrame&) = delete;
    IMxFrame& operator=(const IMxFrame&) = delete;

    int GetLevelBField() override { return m_LevelBField; }

    // A frame's count is its collection's.
    virtual int64_t AddRef();
    virtual void Clear() = 0;
    virtual void DeriveAudioFrameNumber() = 0;
    virtual void MarkAsInvalid(KyMxFrameStatus status);
    virtual void MarkAsValid(KyMxFrameStatus status);
    virtual int64_t Release();
    virtual int64_t ReferenceCount();

    void* AllocDataBuffer(int size, int alignment);

    int64_t m_FrameNo = -1;
    int m_LevelBField = 0;
    int m_Row;
    bool m_Flag1 = false;
    bool m_Flag2 = false;
    MxVidStdPropsSdi m_VidStdProps;
    MxCommonData* m_pCommon = nullptr;
    MxDecData* m_pDec = nullptr;
    MxEncData* m_pEnc = nullptr;
    std::vector<MxRefCountObject*> m_OwnedData;     // released with the frame
    IMxFrameCollection* m_pCollection;
};

#endif // NURVO_MATRIX_IMXFRAME_H
