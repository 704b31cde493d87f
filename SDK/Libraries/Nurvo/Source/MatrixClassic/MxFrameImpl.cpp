/*
 * Builds frames in collections, recycles the collections through a cache and checks the ancillary
 * packet calls made on a frame. MxFrameColCache::Build makes a collection, whose constructor
 * creates one frame per row and then builds the parts of the whole group together. GetCollection
 * takes a kept collection out of its slot and prepares it for a frame time. The last release puts
 * it back, or deletes it when its generation is outdated or no slot is free. The reference count,
 * the in-use flag and the slots tie these steps together. Result codes from 4096 up are treated as
 * failures.
 */
#include "MatrixClassic/MxFrameImpl.h"

#include "Matrix/MxRowConfig.h"
#include "MatrixClassic/MxFrameCommonData.h"
#include "MatrixClassic/MxFrameDecData.h"
#include "MatrixClassic/MxFrameDmaData.h"
#include "MatrixClassic/MxFrameEncData.h"
#include "MatrixClassic/MxProcessImpl.h"
#include "MatrixData/MxAncTables.h"
#include "Xp/Xp.h"

#include <algorithm>

namespace Zod1_0 {

// Stores pointers only. The data parts come later from the static Init, because the input DMA data
// is shared and needs the whole group of frames to exist first.
MxFrameImpl::MxFrameImpl(MxProcessImpl* process, MxFrameCollection* collection, int row,
                         const KyVideoStandard& vidStd, int linkStd)
    : IMxFrame(collection, row, vidStd, linkStd), m_pProcess(process), m_pColl(collection)
{
}

// Gives up one reference per DMA data object. The input object can be shared with other frames of
// the collection, so it is released here and not deleted.
MxFrameImpl::~MxFrameImpl()
{
    for (MxDmaData* d : m_OutpDmaData)
        if (d != nullptr)
            d->Release();
    if (m_pInpDmaData != nullptr)
        m_pInpDmaData->Release();
    // The parts (m_OwnedData) are released by the base.
}

// The base keeps the parts under its own pointer types; these casts hold because Init stores
// exactly these classes there. The result is null before Init, and Dec and Enc stay null for a
// disabled row or one without the matching stage.
CommonData* MxFrameImpl::Common() const { return static_cast<CommonData*>(m_pCommon); }
DecData* MxFrameImpl::Dec() const { return static_cast<DecData*>(m_pDec); }
EncData* MxFrameImpl::Enc() const { return static_cast<EncData*>(m_pEnc); }

MxPreProcess* MxFrameImpl::PreProcess() const
{
    // Without a process the frame has no stages: the two pointer getters give null and
    // OutpDmaProcesses an empty list, so Init then builds the common part only.
    return m_pProcess != nullptr ? m_pProcess->PreProcess(m_Row) : nullptr;
}

MxPostProcess* MxFrameImpl::PostProcess() const
{
    return m_pProcess != nullptr ? m_pProcess->PostProcess(m_Row) : nullptr;
}

std::vector<MxOutpDma*> MxFrameImpl::OutpDmaProcesses() const
{
    return m_pProcess != nullptr ? m_pProcess->OutpDmaProcesses(m_Row) : std::vector<MxOutpDma*>();
}

const std::vector<MxFrameImpl*>& MxFrameImpl::LinkedFrames() const
{
    return m_pColl->Frames();
}

// Works in passes over all frames: common parts, then the shared input DMA data, then decoders,
// then output DMA data with encoders. Each part is given its frame and can reach what earlier
// passes stored there, so keep the order. A failure does not end the build; the remaining parts
// are still created and their pointers set.
NURVO_RESULT MxFrameImpl::Init(std::vector<MxFrameImpl*>& frames, MxFrameBufType kind)
{
    NURVO_RESULT first = NURVO_OK;
    // Keeps the first failure for the caller but marks each failing frame. If one frame fails with
    // 5000 and a later one with 6000, both are marked and 5000 is returned.
    auto note = [&first](MxFrameImpl* f, NURVO_RESULT r) {
        if (r < 4096)
            return;
        f->m_BuildFailed = true;
        if (first < 4096)
            first = r;
    };

    // One entry per frame in frame order, collected before any check, so the list can hold null
    // and disabled rows.
    std::vector<MxRowConfig*> rows;
    rows.reserve(frames.size());
    for (MxFrameImpl* f : frames)
        rows.push_back(f->m_RowConfig);

    for (MxFrameImpl* f : frames)
    {
        auto* common = new CommonData(f);
        // The part goes into the owned list before its Init runs, so it is released with the frame
        // even when that Init fails.
        f->m_OwnedData.push_back(common);
        f->m_pCommon = common;
        note(f, common->Init());
    }

    // The rows of one input share its pre-process stage, so the first frame's answer serves for
    // the group.
    MxPreProcess* pre = frames.empty() ? nullptr : frames[0]->PreProcess();
    if (pre != nullptr && kind != MX_FRAMEBUF_OUTPUT)
    {
        // One DMA data object serves all enabled rows of the input. The first enabled frame
        // creates it and holds the initial reference, each further one adds its own, and every
        // frame's destructor releases one: three enabled rows mean three references.
        MxDmaData* shared = nullptr;
        for (MxFrameImpl* f : frames)
        {
            if (f->m_RowConfig == nullptr || !f->m_RowConfig->m_Enable)
                continue;
            if (shared == nullptr)
            {
                shared = new MxDmaData(f);
                note(f, shared->Init(rows, pre, kind == MX_FRAMEBUF_INPUT_OUTPUT));
                f->m_pInpDmaData = shared;
            }
            else
            {
                shared->AddRef();
                f->m_pInpDmaData = shared;
            }
        }
        for (MxFrameImpl* f : frames)
        {
            if (f->m_RowConfig == nullptr || !f->m_RowConfig->m_Enable)
                continue;
            auto* dec = new DecData(f);
            f->m_OwnedData.push_back(dec);
            f->m_pDec = dec;
            note(f, dec->Init(f->m_RowConfig, pre, f));
        }
    }

    for (MxFrameImpl* f : frames)
    {
        MxPostProcess* post = f->PostProcess();
        if (post == nullptr || f->m_RowConfig == nullptr || !f->m_RowConfig->m_Enable)
            continue;
        const std::vector<MxOutpDma*> stages = f->OutpDmaProcesses();
        // One entry per output DMA stage, in stage order. MxOutpDma::StartDma finds its entry by
        // the position given to Attach, so the two orders must agree.
        f->m_OutpDmaData.resize(stages.size(), nullptr);
        for (size_t i = 0; i < stages.size(); i++)
        {
            f->m_OutpDmaData[i] = new MxDmaData(f);
            note(f, f->m_OutpDmaData[i]->Init(f->m_RowConfig, stages[i],
                                              kind == MX_FRAMEBUF_INPUT_OUTPUT || kind == MX_FRAMEBUF_OUTPUT));
        }
        auto* enc = new EncData(f);
        f->m_OwnedData.push_back(enc);
        f->m_pEnc = enc;
        note(f, enc->Init(f->m_RowConfig, f, post, f->m_OutpDmaData, kind));
        // A separate last step: the data of all stages exists and has been handed to the encoder
        // before the actions are set up.
        for (MxDmaData* d : f->m_OutpDmaData)
            note(f, d->InitDmaActions());
    }

    // Set on failed frames too; BuildFailed tells those apart.
    for (MxFrameImpl* f : frames)
        f->m_Initialized = true;
    return first;
}

// Resets what the previous frame time left behind and keeps memory and actions. Parts that were
// not built are skipped, so it also works for a disabled row.
void MxFrameImpl::Clear()
{
    if (m_pCommon != nullptr)
        m_pCommon->Clear();
    if (m_pInpDmaData != nullptr)
        m_pInpDmaData->Clear();
    if (m_pDec != nullptr)
        m_pDec->Clear();
    if (m_pEnc != nullptr)
        m_pEnc->Clear();
    for (MxDmaData* d : m_OutpDmaData)
        if (d != nullptr)
            d->Clear();

    m_InputDone = false;
    m_CtrlFlag = false;
    m_DevFrame = -1;
    // The link carries a reference. It has to be released before the pointer is dropped, or the
    // linked frame's collection would stay in use.
    if (m_LinkedFrame != nullptr)
    {
        static_cast<IMxFrame*>(m_LinkedFrame)->Release();
        m_LinkedFrame = nullptr;
    }
    // Validity starts from what the row enables, so a kind of data the row does not carry starts
    // out as not valid.
    if (m_RowConfig != nullptr)
    {
        m_AudioValid = m_RowConfig->m_AudioEnable;
        m_AuxDataValid = m_RowConfig->m_AuxDataEnable;
        m_RawDataValid = m_RowConfig->m_RawDataEnable;
        m_VideoValid = m_RowConfig->m_VideoEnable;
        m_RawDataType = m_RowConfig->m_RawData.m_Type;
    }
    for (int f = 0; f < 2; f++)
    {
        m_VideoIndex[f].m_Valid = false;
        std::fill(std::begin(m_VideoIndex[f].m_Data), std::end(m_VideoIndex[f].m_Data), 0);
        m_Vitc[f].m_Valid = false;
        m_Wss[f] = KyMxSdWss();
        m_Line21[f] = KyMxLine21();
    }
    m_TeletextPackets.clear();
}

// Maps the frame number to its 1-based place in the audio cadence. With a sequence of 5, frame 7
// gives 7 % 5 + 1 = 3; frame -7 has remainder -2, which is turned to 2 and also gives 3.
int MxFrameImpl::AudioFrameNumber() const
{
    // A standard without a cadence counts as a sequence of one frame.
    const int64_t n = static_cast<int64_t>(m_VidStdProps.m_FrameProps.m_AudioProps.m_FrameSeq.size());
    const int64_t len = n > 0 ? n : 1;
    const int64_t rem = m_FrameNo % len;        // no negation: INT64_MIN stays defined
    return static_cast<int>(rem < 0 ? -rem : rem) + 1;
}

int MxFrameImpl::NumLinks() const
{
    return m_VidStdProps.NumLogicalLinks();
}

// Turns a caller's link into an index, or -1 if it is not valid. With four links, 3 stays 3 and 4
// is refused; -1 becomes 0 if minusOneAlways is set or there is only one link.
int MxFrameImpl::CheckLink(int link, bool minusOneAlways) const
{
    const int n = NumLinks();
    if (link == -1)
        return (minusOneAlways || n == 1) ? 0 : -1;
    return (link >= 0 && link < n) ? link : -1;
}

// Accepts exactly one stream: -1 for SD, 1 or 2 otherwise, and also 4 or 8 for 3G level B.
// Combined values such as 3 are refused, unlike in AncGetPacket, where the stream is a mask.
NURVO_RESULT MxFrameImpl::CheckStream(int stream) const
{
    const MxFramePropsSdi& p = m_VidStdProps.m_FrameProps;
    if (p.IsSd())
        return stream == -1 ? NURVO_OK : NURVO_E_INVALID_STREAM;
    if (stream == 1 || stream == 2)
        return NURVO_OK;
    if (p.Is3gLevelB() && (stream == 4 || stream == 8))
        return NURVO_OK;
    return NURVO_E_INVALID_STREAM;
}

// Checks the arguments in a fixed order, so the first one at fault decides the error, and then
// lets the link's packet table store the packet. The row must have its packets in encode mode.
NURVO_RESULT MxFrameImpl::AncAddPacket(KyMxAncPacket& packet, int area, int stream, int link)
{
    const MxRowConfig* c = m_RowConfig;
    if (c == nullptr || !c->m_AuxDataEnable || c->m_AuxData.m_Sdi.m_AncPackets.m_OutputMode != KY_MXOUTMODE_ENCODE)
        return NURVO_E_CONFIG;
    if (area != 2 && area != 4)
        return NURVO_E_INVALID_ANC;
    if (packet.m_Line < 1 || packet.m_Line > m_VidStdProps.m_FrameProps.NumLines())
        return NURVO_E_INVALID_LINE;
    if (packet.m_Dc < 0 || packet.m_Dc > 255)
        return NURVO_E_INVALID_SIZE;
    const NURVO_RESULT s = CheckStream(stream);
    if (s >= 4096)
        return s;
    // A packet to be added needs one definite link, so -1 passes only with a single link. The get
    // and delete calls read -1 as link 0 in every case.
    const int l = CheckLink(link, false);
    if (l < 0)
        return NURVO_E_INVALID_LINK;
    CommonData* common = Common();
    if (common == nullptr || common->m_AncToc[l] == nullptr)
        return NURVO_E_OUT_OF_MEM;
    // Without a packet store there is nowhere to put the words.
    if (common->m_pAncWords == nullptr)
        return NURVO_E_OUT_OF_MEM;
    return common->m_AncToc[l]->AddPacket(packet, area, stream, *common);
}

// Searches the areas named by the mask and packs the results into one array. On entry num is the
// room in packets, on return the count; a null array counts as room for none. A did or sdid of -1
// passes the check as a wildcard.
NURVO_RESULT MxFrameImpl::AncGetPacket(int did, int sdid, KyMxAncPacket* packets, int& num, int areaMask,
                                       int stream, int link, int startLine, int numLines)
{
    const MxRowConfig* c = m_RowConfig;
    if (c == nullptr || !c->m_AuxDataEnable
        || !(c->m_AuxData.m_AllDefaults || c->m_AuxData.m_Sdi.m_AncPackets.m_Enable))
        return NURVO_E_CONFIG;
    if (did < -1 || did > 255 || sdid < -1 || sdid > 255)
        return NURVO_E_INVALID_ARG;
    // Area bits are 2 and 4. A mask of 0 passes too and leads to a result without packets.
    if ((areaMask & ~6) != 0)
        return NURVO_E_INVALID_ANC;
    const int lines = m_VidStdProps.m_FrameProps.NumLines();
    if (startLine != -1 && (startLine < 1 || startLine > lines))
        return NURVO_E_INVALID_LINE;
    if (numLines != -1)
    {
        const int first = startLine == -1 ? 1 : startLine;
        if (numLines < 1 || first + numLines - 1 > lines)
            return NURVO_E_INVALID_LINE;
    }
    if (stream != -1)
    {
        const MxFramePropsSdi& p = m_VidStdProps.m_FrameProps;
        // Level B has four stream bits, the other non-SD standards two. At least one valid bit
        // must be set; SD takes only -1.
        const int mask = p.Is3gLevelB() ? 0xF : 0x3;
        if (p.IsSd() || (stream & mask) == 0)
            return NURVO_E_INVALID_STREAM;
    }
    const int l = CheckLink(link, true);
    if (l < 0)
        return NURVO_E_INVALID_LINK;
    const int first = startLine == -1 ? 1 : startLine;
    const int last = numLines == -1 ? lines : first + numLines - 1;

    CommonData* common = Common();
    int capacity = packets == nullptr ? 0 : num;
    num = 0;
    if (common == nullptr || common->m_AncToc[l] == nullptr)
        return (areaMask & 6) != 0 ? NURVO_E_OUT_OF_MEM : NURVO_OK;
    const MxAncToc& toc = *common->m_AncToc[l];
    if ((areaMask & 2) != 0)
    {
        int count = capacity;
        const NURVO_RESULT r = toc.GetPackets(did, sdid, packets, count, 2, stream, first, last);
        if (r >= 4096)
            return r;
        num = count;
        // The second area gets the room the first one left. With room for 10 and 4 packets found,
        // area 4 is written from index 4 with room for 6. If the first count reaches the room,
        // nothing is left and the next search gets a null array.
        capacity = capacity > count ? capacity - count : 0;
    }
    if ((areaMask & 4) != 0)
    {
        int count = capacity;
        KyMxAncPacket* at = (packets == nullptr || capacity == 0) ? nullptr : packets + num;
        const NURVO_RESULT r = toc.GetPackets(did, sdid, at, count, 4, stream, first, last);
        num += count;
        return r;
    }
    return NURVO_OK;
}

// Stricter than the get call: did must be a real value, the start line must be given, and exactly
// one area and one stream are named. Only sdid and numLines may be -1, the latter meaning up to
// the last line.
NURVO_RESULT MxFrameImpl::AncDelPacket(int did, int sdid, int startLine, int numLines, int area, int stream,
                                       int mode, int link)
{
    const MxRowConfig* c = m_RowConfig;
    if (c == nullptr || !c->m_AuxDataEnable
        || !(c->m_AuxData.m_AllDefaults || c->m_AuxData.m_Sdi.m_AncPackets.m_Enable)
        || c->m_AuxData.m_Sdi.m_AncPackets.m_OutputMode != KY_MXOUTMODE_ENCODE)
        return NURVO_E_CONFIG;
    if (did < 0 || did > 255 || sdid < -1 || sdid > 255)
        return NURVO_E_INVALID_ARG;
    if (area != 2 && area != 4)
        return NURVO_E_INVALID_ANC;
    const NURVO_RESULT s = CheckStream(stream);
    if (s >= 4096)
        return s;
    if (mode != 1 && mode != 2)
        return NURVO_E_INVALID_MODE;
    const int lines = m_VidStdProps.m_FrameProps.NumLines();
    if (startLine < 1 || startLine > lines)
        return NURVO_E_INVALID_LINE;
    if (numLines != -1 && (numLines < 1 || startLine + numLines - 1 > lines))
        return NURVO_E_INVALID_LINE;
    const int l = CheckLink(link, true);
    if (l < 0)
        return NURVO_E_INVALID_LINK;
    CommonData* common = Common();
    if (common == nullptr || common->m_AncToc[l] == nullptr)
        return NURVO_E_OUT_OF_MEM;
    const int last = numLines == -1 ? lines : startLine + numLines - 1;
    return common->m_AncToc[l]->DelPackets(did, sdid, startLine, last, area, stream, mode);
}

// ---------------------------------------------------------------------------

MxFrameCollection::MxFrameCollection(MxProcessImpl* process, MxFrameBufType kind,
                                     const std::vector<RowAllocData>& rows, MxFrameColCache* cache,
                                     int generation, const KyVideoStandard& vidStd, int linkStd)
    : m_pCache(cache), m_Generation(generation), m_Kind(kind)
{
    m_Frames.reserve(rows.size());
    for (const RowAllocData& r : rows)
    {
        auto* f = new MxFrameImpl(process, this, r.m_Row, vidStd, linkStd);
        // The frame keeps a pointer to the row configuration, so a reference is taken for it.
        if (r.m_pConfig != nullptr)
            r.m_pConfig->AddRef();
        f->m_RowConfig = r.m_pConfig;
        m_Frames.push_back(f);
    }
    // Runs after the loop because Init needs the complete list of frames to share the input DMA
    // data.
    m_BuildResult = MxFrameImpl::Init(m_Frames, kind);
}

MxFrameCollection::~MxFrameCollection()
{
    // Covers a collection deleted before its last release, which would otherwise stay in the
    // global count.
    if (m_InUse)
        s_NumInUse.fetch_sub(1);
    for (MxFrameImpl* f : m_Frames)
        delete f;
}

void* MxFrameCollection::AllocDataBuffer(int size, int alignment)
{
    // Committed before the engine runs (zeroed, every page mapped for
    // writing), so that the frame path takes no page faults.
    return m_DataBuffers.Alloc(size, alignment);
}

std::atomic<int64_t> MxFrameCollection::s_NumInUse{0};

// Starts a new frame time with one reference per frame: with three frames, the third release
// returns the collection. The count is overwritten, so call this only when nobody holds a
// reference. The in-use flag keeps a repeated call from being counted twice.
NURVO_RESULT MxFrameCollection::Init(int64_t frameNo, KyMxFrameStatus status)
{
    m_RefCount.store(static_cast<int64_t>(m_Frames.size()));
    if (!m_InUse)
        s_NumInUse.fetch_add(1);
    m_InUse = true;
    for (MxFrameImpl* f : m_Frames)
    {
        f->m_Status = f->BuildFailed() ? KY_FRMSTATUS_ERROR_INTERNAL : status;
        f->m_FrameNo = frameNo;
        f->Clear();
    }
    return NURVO_OK;
}

int64_t MxFrameCollection::Release()
{
    const int64_t count = m_RefCount.fetch_sub(1) - 1;
    if (count > 0)
        return count;
    // A skipped frame linked to one of the frames goes with it.
    for (MxFrameImpl* f : m_Frames)
        if (f->m_LinkedFrame != nullptr)
        {
            KyMxFrame* linked = f->m_LinkedFrame;
            // Cleared first, so that nothing set off by the release still finds the old link.
            f->m_LinkedFrame = nullptr;
            static_cast<IMxFrame*>(linked)->Release();
        }
    if (m_InUse)
        s_NumInUse.fetch_sub(1);
    // Flag and count are settled before the hand-over. Once the cache has the collection, another
    // thread may take it or it may be deleted, so no member may be touched after FreeCollection.
    m_InUse = false;
    if (m_pCache != nullptr)
        m_pCache->FreeCollection(this);
    return 0;
}

// ---------------------------------------------------------------------------

MxFrameColCache::~MxFrameColCache()
{
    DeleteCollections();
    ClearRows();
}

// Deletes the idle collections only. Those still in use come back through FreeCollection, so the
// cache must outlive them.
void MxFrameColCache::DeleteCollections()
{
    CritSecAutoLock lock(m_pLock);
    for (auto& kind : m_Slots)
        for (MxFrameCollection*& c : kind)
        {
            delete c;
            c = nullptr;
        }
}

void MxFrameColCache::AddRow(MxRowConfig* config, int row)
{
    if (config != nullptr)
        config->AddRef();
    MxFrameCollection::RowAllocData data;
    data.m_pConfig = config;
    data.m_Row = row;
    m_Rows.push_back(data);
}

void MxFrameColCache::ClearRows()
{
    for (MxFrameCollection::RowAllocData& r : m_Rows)
        if (r.m_pConfig != nullptr)
            r.m_pConfig->Release();
    m_Rows.clear();
}

// Takes over ownership. The generation must match because an older collection was built for
// earlier settings: with the cache at 4, a collection of generation 3 is deleted even if slots are
// free.
void MxFrameColCache::FreeCollection(MxFrameCollection* collection)
{
    if (collection == nullptr)
        return;
    const int kind = collection->Kind();
    {
        // The lock ends with this block, so deleting a collection with all its frames does not
        // itself hold up the other users of the slots.
        CritSecAutoLock lock(m_pLock);
        if (collection->Generation() == m_Generation && kind >= 0 && kind < 3)
        {
            for (MxFrameCollection*& slot : m_Slots[kind])
                if (slot == nullptr)
                {
                    slot = collection;
                    return;
                }
        }
    }
    delete collection;
}

// Emptying the slot passes ownership to the caller, and two threads cannot get the same
// collection.
MxFrameCollection* MxFrameColCache::TakeCollection(MxFrameBufType kind)
{
    if (kind < 0 || kind >= 3)
        return nullptr;
    CritSecAutoLock lock(m_pLock);
    for (MxFrameCollection*& slot : m_Slots[kind])
        if (slot != nullptr)
        {
            MxFrameCollection* c = slot;
            slot = nullptr;
            return c;
        }
    return nullptr;
}

// Answers false for an unknown kind, so that such a kind does not look as if it needed building.
bool MxFrameColCache::IsEmpty(MxFrameBufType kind) const
{
    if (kind < 0 || kind >= 3)
        return false;
    for (MxFrameCollection* slot : m_Slots[kind])
        if (slot != nullptr)
            return false;
    return true;
}

// The caller already holds the lock and FreeCollection takes it again, so the lock must let the
// same thread enter twice.
void MxFrameColCache::Build(MxProcessImpl* process, MxFrameBufType kind)
{
    auto* c = new MxFrameCollection(process, kind, m_Rows, this, m_Generation, m_VidStd, m_LinkStd);
    c->Init(0, KY_FRMSTATUS_OK);
    // The last release puts it into a slot.
    const std::vector<MxFrameImpl*> frames = c->Frames();
    // Without frames there is no release to trigger the hand-over, so it is done directly.
    if (frames.empty())
        FreeCollection(c);
    // Walks a copy of the list, since the last release may delete the collection and its own
    // vector with it.
    for (MxFrameImpl* f : frames)
        f->Release();
}

// Does not return until it has a collection. After a wait it tries again from the start, because
// another caller may have taken the new one.
MxFrameCollection* MxFrameColCache::GetCollection(MxProcessImpl* process, int64_t frame, MxFrameBufType kind,
                                                  KyMxFrameStatus status)
{
    for (;;)
    {
        MxFrameCollection* c = TakeCollection(kind);
        // Asked for on every pass, after the slot was emptied, so the replacement is requested
        // before the cache runs dry.
        process->RequestCollections();
        if (c != nullptr)
        {
            c->Init(frame, status);
            return c;
        }
        process->WaitForCollections();
    }
}

} // namespace Zod1_0
