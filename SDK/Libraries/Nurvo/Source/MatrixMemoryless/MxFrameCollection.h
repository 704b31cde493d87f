// The frames of all rows of one frame time, counted together: the last
// release returns the collection to its cache. The collection owns the
// frames and the aligned blocks their buffers live in.
#ifndef NURVO_MATRIXMEMORYLESS_MXFRAMECOLLECTION_H
#define NURVO_MATRIXMEMORYLESS_MXFRAMECOLLECTION_H

#include "MatrixMemoryless/MxFrame.h"
#include "Xp/XpFrameMemory.h"

#include <vector>

class MxFrameCollCache;

class MxFrameCollection : public IMxFrameCollection
{
public:
    // One row of the collection: its configuration (one reference held by
    // the cache) and its number.
    struct RowAllocData
    {
        MxRowConfig* m_RowConfig = nullptr;
        int m_Row = 0;
    };

    // Makes and sets up one frame per row.
    MxFrameCollection(MxFrameCollCache* cache, const std::vector<RowAllocData>& rows,
                      const MxVidStdPropsSdi& props);
    ~MxFrameCollection() override;
    MxFrameCollection(const MxFrameCollection&) = delete;
    MxFrameCollection& operator=(const MxFrameCollection&) = delete;

    // Null for a size or alignment of 0 or less, or without memory; the
    // block's pages are touched once.
    void* AllocDataBuffer(int size, int alignment) override;
    int64_t AddRef() override;
    // One reference per frame; every frame cleared for the frame time.
    NURVO_RESULT Init(int64_t frameNo, KyMxFrameStatus status) override;
    // The remaining count; at 0 the collection goes back to its cache.
    int64_t Release() override;
    int64_t ReferenceCount() const override;

    MxFrameType GetType() const;
    void SetType(MxFrameType type);
    // The result of the frames' set-up.
    NURVO_RESULT SetUpResult() const { return m_SetUpResult; }
    bool InUse() const { return m_InUse; }
    const std::vector<IMxFrame*>& Frames() const { return m_Frames; }
    MxFrame* Frame(size_t i) const { return static_cast<MxFrame*>(m_Frames[i]); }
    size_t NumDataBuffers() const { return m_DataBuffers.Count(); }
    std::vector<int> DataBufferSizes() const;

private:
    int64_t m_RefCount = 0;     // changed through XpUtil's atomics only
    std::vector<IMxFrame*> m_Frames;
    MxFrameCollCache* m_Cache;
    bool m_InUse = false;
    XpFrameBlocks m_DataBuffers;
    NURVO_RESULT m_SetUpResult = NURVO_OK;
};

#endif // NURVO_MATRIXMEMORYLESS_MXFRAMECOLLECTION_H
