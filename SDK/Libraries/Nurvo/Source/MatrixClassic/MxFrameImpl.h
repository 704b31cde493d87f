// Frames of the classic engine. A collection holds one frame per row that
// one input feeds (or the one frame of an output-only row), all of one frame
// time. It is built once, with all memory and all actions of its frames,
// kept in the process's frame cache, and only re-initialised for each frame
// time.
#ifndef NURVO_MATRIXCLASSIC_MXFRAMEIMPL_H
#define NURVO_MATRIXCLASSIC_MXFRAMEIMPL_H

#include "Matrix/IMxFrame.h"
#include "MatrixClassic/MxAction.h"
#include "Xp/XpFrameMemory.h"

#include <atomic>
#include <vector>

class IXpCritSec;
class MxRowConfig;

namespace Zod1_0 {

class MxProcessImpl;
class CommonData;
class DecData;
class EncData;
class MxDmaData;
class MxFrameCollection;
class MxOutpDma;
class MxPostProcess;
class MxPreProcess;

// Kind of collection: 0 rows of an input without outputs, 1 rows of an input
// one of whose rows has an output, 2 an output-only row.
enum MxFrameBufType : int32_t
{
    MX_FRAMEBUF_INPUT = 0,
    MX_FRAMEBUF_INPUT_OUTPUT = 1,
    MX_FRAMEBUF_OUTPUT = 2,
};

class MxFrameImpl : public IMxFrame
{
public:
    MxFrameImpl(MxProcessImpl* process, MxFrameCollection* collection, int row, const KyVideoStandard& vidStd,
                int linkStd);
    ~MxFrameImpl() override;

    // Builds the data parts and the action graph of the frames of one
    // collection. NURVO_OK, or the first failure of a part (the frames that
    // failed are marked so, see BuildFailed).
    static NURVO_RESULT Init(std::vector<MxFrameImpl*>& frames, MxFrameBufType kind);

    NURVO_RESULT AncAddPacket(KyMxAncPacket& packet, int area, int stream, int link) override;
    NURVO_RESULT AncDelPacket(int did, int sdid, int startLine, int numLines, int area, int stream, int mode,
                              int link) override;
    NURVO_RESULT AncGetPacket(int did, int sdid, KyMxAncPacket* packets, int& num, int areaMask, int stream,
                              int link, int startLine, int numLines) override;
    NURVO_RESULT RawVbiMarkAsValid(const std::vector<int>&) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT RawVbiGetLines(std::vector<const KyMxRawVbiLine*>&) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT RawVbiGetLines(const std::vector<int>&, std::vector<const KyMxRawVbiLine*>&) override
    {
        return NURVO_E_NOT_SUPPORTED;
    }

    // Re-initialises the frame for a new frame time.
    void Clear() override;
    // The frame's audio frame number (1-based position in the sequence) is
    // AudioFrameNumber(); this form of the interface stores nothing.
    void DeriveAudioFrameNumber() override {}
    int AudioFrameNumber() const;

    MxPreProcess* PreProcess() const;
    MxPostProcess* PostProcess() const;
    std::vector<MxOutpDma*> OutpDmaProcesses() const;
    const std::vector<MxFrameImpl*>& LinkedFrames() const;

    CommonData* Common() const;
    DecData* Dec() const;
    EncData* Enc() const;
    // The frame's parts could not all be built: it never runs its actions.
    bool BuildFailed() const { return m_BuildFailed; }

    MxProcessImpl* m_pProcess;
    MxFrameCollection* m_pColl;
    int m_DevFrame = -1;            // the control thread's
    bool m_CtrlFlag = false;        // the control thread's
    MxDmaData* m_pInpDmaData = nullptr;     // shared by the collection's input frames
    std::vector<MxDmaData*> m_OutpDmaData;  // one per output DMA stage
    bool m_InputDone = false;
    bool m_Initialized = false;

private:
    // The logical link a call names: -1 is link 0 when there is one link.
    int CheckLink(int link, bool minusOneAlways) const;
    NURVO_RESULT CheckStream(int stream) const;
    int NumLinks() const;

    bool m_BuildFailed = false;
};

class MxFrameColCache;

class MxFrameCollection : public IMxFrameCollection
{
public:
    struct RowAllocData
    {
        MxRowConfig* m_pConfig = nullptr;
        int m_Row = 0;
    };

    MxFrameCollection(MxProcessImpl* process, MxFrameBufType kind, const std::vector<RowAllocData>& rows,
                      MxFrameColCache* cache, int generation, const KyVideoStandard& vidStd, int linkStd);
    ~MxFrameCollection() override;
    MxFrameCollection(const MxFrameCollection&) = delete;
    MxFrameCollection& operator=(const MxFrameCollection&) = delete;

    void* AllocDataBuffer(int size, int alignment) override;
    int64_t AddRef() override { return m_RefCount.fetch_add(1) + 1; }
    // Prepares every frame for one frame time. A collection whose frames
    // could not be built gives them status KY_FRMSTATUS_ERROR_INTERNAL.
    NURVO_RESULT Init(int64_t frameNo, KyMxFrameStatus status) override;
    // The last release hands the collection to its cache (answers 0); the
    // count left otherwise.
    int64_t Release() override;
    int64_t ReferenceCount() const override { return m_RefCount.load(); }

    const std::vector<MxFrameImpl*>& Frames() const { return m_Frames; }
    // Collections of every process between their Init and their last
    // release (or their deletion).
    static int64_t NumInUse() { return s_NumInUse.load(); }
    MxFrameBufType Kind() const { return m_Kind; }
    int Generation() const { return m_Generation; }
    bool InUse() const { return m_InUse; }
    NURVO_RESULT BuildResult() const { return m_BuildResult; }

private:
    std::atomic<int64_t> m_RefCount{0};
    std::vector<MxFrameImpl*> m_Frames;
    MxFrameColCache* m_pCache;
    int m_Generation;
    MxFrameBufType m_Kind;
    bool m_InUse = false;
    NURVO_RESULT m_BuildResult = NURVO_OK;
    XpFrameBlocks m_DataBuffers;
    static std::atomic<int64_t> s_NumInUse;
};

// The frame cache of an input or an output-only row: the rows its
// collections carry, their standard, and up to 5 idle collections of each
// kind, of the cache's generation. The slots are guarded by the lock the
// process gives (none: one thread only).
class MxFrameColCache
{
public:
    static constexpr int NumSlots = 5;

    MxFrameColCache() = default;
    ~MxFrameColCache();
    MxFrameColCache(const MxFrameColCache&) = delete;
    MxFrameColCache& operator=(const MxFrameColCache&) = delete;

    void SetLock(IXpCritSec* lock) { m_pLock = lock; }
    // Keeps the collection in the first empty slot of its kind, or deletes
    // it (another generation, or no slot free).
    void FreeCollection(MxFrameCollection* collection);
    // Takes a kept collection of that kind out of its slot; null without one.
    MxFrameCollection* TakeCollection(MxFrameBufType kind);
    // A kept collection of that kind prepared for the frame time; when none
    // is kept, waits for the process's cache thread to build one.
    MxFrameCollection* GetCollection(MxProcessImpl* process, int64_t frame, MxFrameBufType kind,
                                     KyMxFrameStatus status);
    bool IsEmpty(MxFrameBufType kind) const;
    // A new collection of the kind for the cache's rows, kept in a slot
    // (the caller holds the lock).
    void Build(MxProcessImpl* process, MxFrameBufType kind);
    // A row whose frames the collections carry (one reference taken).
    void AddRow(MxRowConfig* config, int row);
    void ClearRows();
    void DeleteCollections();
    const std::vector<MxFrameCollection::RowAllocData>& Rows() const { return m_Rows; }
    int Generation() const { return m_Generation; }
    void NewGeneration() { m_Generation++; }
    void SetGeneration(int generation) { m_Generation = generation; }

    KyVideoStandard m_VidStd;
    int m_LinkStd = -1;
    MxFrameBufType m_Kind = MX_FRAMEBUF_INPUT;

private:
    std::vector<MxFrameCollection::RowAllocData> m_Rows;
    MxFrameCollection* m_Slots[3][NumSlots] = {};
    int m_Generation = 0;
    IXpCritSec* m_pLock = nullptr;
};

} // namespace Zod1_0

#endif // NURVO_MATRIXCLASSIC_MXFRAMEIMPL_H
