// The memoryless output line processor.
#include "MatrixMemoryless/MxPostProcessMemlessLineProcessor.h"

#include "MatrixData/MxCommonData.h"
#include "MatrixMemoryless/MxCodedFramePropsSdi.h"
#include "PixelConversion/PxCnvScriptGen.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <thread>

using PixelConversions::PxCnvScript;
using PixelConversions::PxCnvScriptGen;
using PixelConversions::PxCnvScriptTask;

namespace {

// A script for the pieces (the generator's result is not examined: a
// script that cannot run reports no lines).
PxCnvScript* MakeScript(const KyMxFramePieceProps& in, const KyMxFramePieceProps& out, uint64_t inPrim,
                        uint64_t outPrim)
{
    // The script is allocated with new and returned raw, so the caller takes it over; here each
    // one goes straight into the constructor of a conversion task.
    PxCnvScriptGen gen;
    PxCnvScriptGen::ScriptParamaters params;
    params.m_InPiece = in;
    params.m_OutPiece = out;
    params.m_InPrim = inPrim;
    params.m_OutPrim = outPrim;
    PxCnvScript* script = new PxCnvScript();
    gen.Generate(params, *script);
    return script;
}

// The 10-bit packed pairs (0x200, 0x040) of a black active part.
std::vector<uint8_t> BlackActive(int symbols)
{
    // Four 10-bit symbols fill five bytes, so the length is rounded up and one spare group is
    // added. For 3840 symbols that is 4800 + 5 = 4805 bytes. The loop below may leave up to four
    // bytes zero at the end, but these lie within the spare group, which EnqueueLineVideo leaves
    // out of its copy.
    std::vector<uint8_t> bytes(static_cast<size_t>((symbols * 10 + 7) / 8 + 5), 0);
    static const uint8_t group[5] = {0x00, 0x02, 0x01, 0x20, 0x10};
    for (size_t i = 0; i + 5 <= bytes.size(); i += 5)
        std::memcpy(&bytes[i], group, 5);
    return bytes;
}

} // namespace

MxPostProcessMemless::LineProcessor::LineProcessor() = default;

MxPostProcessMemless::LineProcessor::~LineProcessor()
{
    // Tasks still queued on the pool point into this object; held ones
    // never run now.
    ReleaseChains();
    // Dropping the held entries destroyed their promises, which makes their futures ready with a
    // broken-promise error, so these waits end. wait() is used rather than get() because it does
    // not rethrow, and a destructor must not throw.
    for (Pending& p : m_Pending)
        if (p.m_Future.valid())
            p.m_Future.wait();
    // This has to follow the waits, since a worker may be using a task and its script until its
    // future is ready.
    ResetPools();
}

// Works out once per set-up what each coded line of the frame carries. ProcessLine then looks the
// line up by number and needs no further test of the row's configuration.
NURVO_RESULT MxPostProcessMemless::LineProcessor::Init_LineTraits(const MxVidStdPropsSdi& props,
                                                                 const MxRowConfig& config)
{
    if (!props.IsValid())
        return NURVO_E_INVALID_VIDSTD;
    const bool raw = config.m_RawDataEnable;
    const bool video = config.m_VideoEnable;
    const bool aux = config.m_AuxDataEnable;
    const KyMxAuxConfigSdi& sdi = config.m_AuxData.m_Sdi;
    MxCodedLineRules rules;
    rules.m_Raw = raw;
    // Raw VBI lines count only when auxiliary data is enabled, has type 0 and is set to encode.
    // The rules keep a pointer into the configuration for the list of lines, which is fine because
    // they do not outlive this call.
    rules.m_RawVbi = aux && config.m_AuxData.m_Type == 0 && sdi.m_RawVbi.m_OutputMode == KY_MXOUTMODE_ENCODE;
    rules.m_pRawVbiLines = &sdi.m_RawVbiLines;
    rules.m_Wss = aux && sdi.m_Wss.m_OutputMode == KY_MXOUTMODE_ENCODE && video && !raw &&
                  props.IsVidStd(NURVO_VIDSTD_625I50);
    rules.m_Line21 = aux && sdi.m_Line21.m_OutputMode == KY_MXOUTMODE_ENCODE && video && !raw &&
                     props.IsVidStd(NURVO_VIDSTD_525I59_94);
    int numVideo = 0;
    bool anyVanc = false;
    MxBuildCodedLineTraits(props, rules, m_LineTraits, numVideo, anyVanc);
    m_SquareDivision = video && !raw && props.Is4k_SquareDivision();
    // The traits are rearranged after they are built, and the same flag goes to the video tasks in
    // Init_VideoTasks. Both sides must agree on it, or tasks would convert other lines than the
    // ones queued.
    if (m_SquareDivision)
        MxSquareDivideVideoLines(m_LineTraits, numVideo);
    return NURVO_OK;
}

void MxPostProcessMemless::LineProcessor::ResetPools()
{
    for (auto& list : m_HancLists)
        list->Reset();
    for (auto& list : m_VancLists)
        list->Reset();
    m_RawPool.Reset();
    m_VideoPool.Reset();
}

// Can be called again for a new standard or configuration. Everything tied to the earlier set-up
// is drained and dropped first, then contexts and builders are made, and last the tasks that point
// to them.
NURVO_RESULT MxPostProcessMemless::LineProcessor::Init(MxThreadPool& pool, const MxVidStdPropsSdi& props,
                                                       const MxRowConfig& config, const MxFrame& frame)
{
    // Running tasks use the pools, builders and contexts that are replaced below, so they must
    // come back first. If that fails, nothing has been changed yet.
    if (!m_Pending.empty())
    {
        const NURVO_RESULT r = CancelAllTasks();
        if (r >= 4096)
            return r;
    }
    NURVO_RESULT result = Init_LineTraits(props, config);
    if (result >= 4096)
        return result;
    // Tasks of an earlier set-up are never used again, whatever this one builds.
    ResetPools();
    m_HancLists.clear();
    m_VancLists.clear();
    m_HancChains.clear();
    m_VancChains.clear();
    const int links = props.NumLogicalLinks();
    m_HancBuilders.clear();
    m_VancBuilders.clear();
    // The tasks keep the addresses of these contexts and of the builders. Both vectors must
    // therefore reach their final size before Init_AncTasks runs and must not grow afterwards.
    m_HancContexts.assign(static_cast<size_t>(links), MxAncBuilder::MxBuildContext());
    m_VancContexts.assign(static_cast<size_t>(links), MxAncBuilder::MxBuildContext());
    for (int i = 0; i < links; i++)
    {
        m_HancBuilders.emplace_back(MxAncBuilder::Create(props.m_FrameProps));
        m_HancContexts[static_cast<size_t>(i)].Init(props, config, i, false);
        m_VancBuilders.emplace_back(MxAncBuilder::Create(props.m_FrameProps));
        m_VancContexts[static_cast<size_t>(i)].Init(props, config, i, false);
    }
    const bool raw = config.m_RawDataEnable;
    // Raw mode excludes the other kinds: a raw row uses the raw pool alone, any other row uses
    // HANC and VANC tasks and, if video is enabled, video tasks.
    m_HancOn = m_VancOn = !raw;
    m_RawOn = raw;
    m_VideoOn = config.m_VideoEnable && !raw;
    // The first failure stops the later task set-ups and is returned at the end, but the counters
    // and the pool pointer below are still set.
    result = Init_HancTasks(props, config);
    if (result < 4096)
        result = Init_RawTasks(props, config);
    if (result < 4096)
        result = Init_VancTasks(props, config);
    if (result < 4096)
        result = Init_VideoTasks(props, config, frame);
    const MxCodedFramePropsSdi coded(props);
    // Filled when no video tasks exist. EnqueueLineVideo copies it into active lines, and an empty
    // vector tells it there is nothing to copy.
    m_BlackActive = m_VideoOn ? std::vector<uint8_t>() : BlackActive(coded.LineNumSymbolsVanc());
    m_pFrame = nullptr;
    m_NumLinesIn = m_NumLinesDone = 0;
    // Borrowed, not owned: the pool has to outlive the use of this object, as tasks are queued on
    // it and awaited in the destructor.
    m_pPool = &pool;
    m_HancDone.assign(static_cast<size_t>(links), 0);
    m_VancDone.assign(static_cast<size_t>(links), 0);
    m_VideoDone = 0;
    return result;
}

// Builds, for each logical link, a list of count tasks and the chain that keeps them in order. The
// tasks of a link share one builder and one context, which is why their build steps must run one
// after another.
template <class T>
NURVO_RESULT MxPostProcessMemless::LineProcessor::Init_AncTasks(std::vector<std::unique_ptr<TaskList<T>>>& lists,
                                                                int count, PxCnvTask::Type kind,
                                                                const MxVidStdPropsSdi& props,
                                                                const MxRowConfig& config)
{
    const MxFramePropsSdi& fp = props.m_FrameProps;
    const bool hanc = kind == PxCnvTask::TYPE_HANC;
    // The frame properties count symbols, while the piece is measured in pixels of a 4:2:2 format
    // with two symbols each, hence the half.
    const int width = (hanc ? fp.LineNumSymbolsHanc(true) : fp.LineNumSymbolsVanc()) / 2;
    // A standard that reports no VANC lines still gets a piece one line high, so the script is not
    // generated for an empty one.
    const int lines = hanc ? fp.NumLinesHanc() : std::max(1, fp.NumLinesVanc(3));
    const auto piece = hanc ? KyMxFramePieceProps::PIECE_HANC : KyMxFramePieceProps::PIECE_VANC;
    // The builders' 16-bit words are interleaved in SD and split over two planes otherwise. The
    // output is packed 10-bit in both cases.
    const KyMxFramePieceProps in(piece, fp.IsSd() ? KY_PXFMT_UYVY422_16B : KY_PXFMT_YUV422P2_16B, width, lines, 1);
    const KyMxFramePieceProps out(piece, KY_PXFMT_UYVY422_10B, width, lines, 1);
    auto& builders = hanc ? m_HancBuilders : m_VancBuilders;
    auto& contexts = hanc ? m_HancContexts : m_VancContexts;
    auto& chains = hanc ? m_HancChains : m_VancChains;
    for (size_t l = 0; l < builders.size(); l++)
    {
        lists.emplace_back(new TaskList<T>());
        TaskList<T>& list = *lists.back();
        // The chain lives on the heap behind a shared pointer, so the reference the tasks' wait
        // callbacks capture stays valid when the vector grows. Workers hold copies of the pointer
        // while they run a chain.
        chains.push_back(std::make_shared<Chain>());
        Chain& chain = *chains.back();
        // A new list starts with none done (-1): its tasks wait in turn.
        list.Reset();
        for (int i = 0; i < count; i++)
        {
            list.Add(new T(
                MakeScript(in, out, 0, 0), [&chain](int64_t s) { chain.WaitRan(s); }, static_cast<int>(l),
                builders[l].get(), &contexts[l]));
            const NURVO_RESULT r = list.m_Tasks.back()->Init(props, config, kMaxLinesPerTask, false);
            if (r >= 4096)
                return r;
        }
    }
    return NURVO_OK;
}

NURVO_RESULT MxPostProcessMemless::LineProcessor::Init_HancTasks(const MxVidStdPropsSdi& props,
                                                                 const MxRowConfig& config)
{
    if (!m_HancOn)
        return NURVO_OK;
    return Init_AncTasks(m_HancLists, kNumHancTasks, PxCnvTask::TYPE_HANC, props, config);
}

NURVO_RESULT MxPostProcessMemless::LineProcessor::Init_VancTasks(const MxVidStdPropsSdi& props,
                                                                 const MxRowConfig& config)
{
    if (!m_VancOn)
        return NURVO_OK;
    return Init_AncTasks(m_VancLists, kNumVancTasks, PxCnvTask::TYPE_VANC, props, config);
}

// Raw lines have a single pool whatever the number of links, and these tasks get neither a script
// nor a builder.
NURVO_RESULT MxPostProcessMemless::LineProcessor::Init_RawTasks(const MxVidStdPropsSdi& props,
                                                                const MxRowConfig& config)
{
    if (!m_RawOn)
        return NURVO_OK;
    for (int i = 0; i < kNumRawTasks; i++)
    {
        m_RawPool.Add(new PxCnvTaskRaw());
        const NURVO_RESULT r = m_RawPool.m_Tasks.back()->Init(props, config, kMaxLinesPerTask, false);
        if (r >= 4096)
            return r;
    }
    return NURVO_OK;
}

// Creates the tasks that convert the frame's picture from the row's pixel format to packed 10-bit
// UYVY. Each has its own script, so they can run in parallel.
NURVO_RESULT MxPostProcessMemless::LineProcessor::Init_VideoTasks(const MxVidStdPropsSdi& props,
                                                                  const MxRowConfig& config, const MxFrame& frame)
{
    if (!m_VideoOn)
        return NURVO_OK;
    KyMxVideoProps in;
    in.InitEx(props, config.m_Video.m_PixelFormat);
    const KyMxVideoProps out = props.VideoProps(KY_PXFMT_UYVY422_10B);
    uint64_t inPrim = 0;
    const KyMxVideoBuf& field1 = frame.m_Video[0];
    // One plane with a zero or negative stride is enough to set the flag. It is read from the
    // first field of the frame given to Init and built into the scripts, so later frames must have
    // strides of the same sign.
    for (int p = 0; p < field1.m_NumPlanes && p < 3; p++)
        if (field1.m_Planes[p].m_Stride <= 0)
            inPrim = 0x800000;
    const uint64_t outPrim = props.IsLinkStd(NURVO_VIDLNK_4K_SMPTE425B) ? 16 : 0;
    for (int i = 0; i < kNumVideoTasks; i++)
    {
        PxCnvScript* script = MakeScript(in, out, inPrim, outPrim);
        // Both kinds go into the same pool and are queued alike, so the rest of this class does
        // not need to know which one the row uses.
        if (config.m_Video.m_ZeroCopy)
            m_VideoPool.Add(new PxCnvTaskVideo_ZeroCopy(script));
        else
            m_VideoPool.Add(new PxCnvTaskVideo(script));
        const NURVO_RESULT r = m_VideoPool.m_Tasks.back()->Init(props, config, kMaxLinesPerTask, m_SquareDivision);
        if (r >= 4096)
            return r;
    }
    return NURVO_OK;
}

// Switches all tasks and contexts to the next frame and sets the line counts back to zero. It must
// run before the first ProcessLine of that frame.
NURVO_RESULT MxPostProcessMemless::LineProcessor::OnNewFrame(MxFrame* frame)
{
    // Tasks read their frame while they run, so the previous frame's work is collected before
    // SetFrame replaces the pointer.
    if (!m_Pending.empty())
    {
        const NURVO_RESULT r = WaitOnTask(PxCnvTask::TYPE_ANY, false);
        if (r >= 4096)
            return r;
    }
    m_pFrame = frame;
    m_NumLinesIn = m_NumLinesDone = 0;
    std::fill(m_HancDone.begin(), m_HancDone.end(), 0);
    std::fill(m_VancDone.begin(), m_VancDone.end(), 0);
    m_VideoDone = 0;
    for (auto& list : m_HancLists)
        for (auto& t : list->m_Tasks)
            t->SetFrame(frame);
    for (auto& list : m_VancLists)
        for (auto& t : list->m_Tasks)
            t->SetFrame(frame);
    for (auto& t : m_RawPool.m_Tasks)
        t->SetFrame(frame);
    for (auto& t : m_VideoPool.m_Tasks)
        t->SetFrame(frame);
    // Checked this late on purpose: with null the tasks have by now let go of the old frame and
    // the counts are zero, and ProcessLine ignores lines until a frame arrives.
    if (frame == nullptr)
        return NURVO_E_INVALID_FRAME;
    MxEncData* enc = frame->Enc();
    MxFrame::CommonData* common = frame->Common();
    for (size_t i = 0; i < m_HancContexts.size() && i < 4 && m_HancOn; i++)
    {
        if (common != nullptr)
            common->m_Tocs[i].SortEntries();
        // A link without a buffer is skipped and does not fail the frame; its context is then not
        // moved to this frame.
        if (enc == nullptr || enc->m_HancBufs[i] == nullptr)
            continue;
        NURVO_RESULT r = m_HancContexts[i].NewFrame(*frame, *enc->m_HancBufs[i]);
        if (r >= 4096)
            return r;
        m_HancContexts[i].m_CurLine = 1;
        r = m_HancBuilders[i]->PreProcessAudio(m_HancContexts[i]);
        if (r >= 4096)
            return r;
    }
    for (size_t j = 0; j < m_VancContexts.size() && j < 4 && m_VancOn; j++)
    {
        if (enc == nullptr || enc->m_VancBufs[j] == nullptr)
            continue;
        const NURVO_RESULT r = m_VancContexts[j].NewFrame(*frame, *enc->m_VancBufs[j]);
        if (r >= 4096)
            return r;
    }
    return NURVO_OK;
}

// The first prefix byte marks a VANC line with 1 and other lines with 0. Ports whose lines have no
// prefix pass null.
void MxPostProcessMemless::LineProcessor::WriteCodedLineHeader(const MxCodedLineTraits& t,
                                                               const MxChannelMemless::CodedLineDesc& desc)
{
    if (desc.m_Prefix != nullptr)
        desc.m_Prefix[0] = t.m_IsVanc ? 1 : 0;
}

// Takes one coded line, numbered from 1, sorts its sections into the open tasks and returns the
// lines taken and the lines finished so far. The second number may lag behind the first, and the
// caller can commit up to it.
std::pair<int, int> MxPostProcessMemless::LineProcessor::ProcessLine(int line,
                                                                     const MxChannelMemless::CodedLineDesc& desc)
{
    // Without a frame, or for a line outside the standard, the counts come back unchanged and the
    // line is not counted as taken.
    if (m_pFrame == nullptr || line < 1 || line > static_cast<int>(m_LineTraits.size()))
        return {m_NumLinesIn, m_NumLinesDone};
    const MxCodedLineTraits& t = m_LineTraits[static_cast<size_t>(line - 1)];
    m_NumLinesIn++;
    WriteCodedLineHeader(t, desc);
    if (t.m_IsRaw)
        EnqueueLineRaw(t, desc);
    else
    {
        if (t.m_HasHanc)
            EnqueueLineHanc(t, desc);
        // The active part counts as either video or VANC. A line with neither still advances the
        // VANC tally of its links, because ComputeLinesDone would otherwise stay one line behind
        // for the rest of the frame.
        if (t.m_IsVideo)
            EnqueueLineVideo(t, desc);
        else if (t.m_IsVanc)
            EnqueueLineVanc(t, desc);
        else
            for (int l : t.m_Links)
                CountDone(PxCnvTask::TYPE_VANC, l);
    }
    // The end of a field or frame waits for outstanding tasks, as no later line would trigger
    // their collection. In between, just the finished ones are picked up, so this step does not
    // block.
    if (t.m_LastOfFrame || t.m_LastOfField)
        WaitOnTask(PxCnvTask::TYPE_ANY, false);
    else
    {
        CollectReady();
        ComputeLinesDone();
    }
    return {m_NumLinesIn, m_NumLinesDone};
}

// Books one line as finished without a task having reported it, for instance when no task could be
// had. Links out of range are ignored.
void MxPostProcessMemless::LineProcessor::CountDone(PxCnvTask::Type kind, int link)
{
    switch (kind)
    {
    case PxCnvTask::TYPE_HANC:
        if (static_cast<size_t>(link) < m_HancDone.size())
            m_HancDone[static_cast<size_t>(link)]++;
        break;
    case PxCnvTask::TYPE_VANC:
        if (static_cast<size_t>(link) < m_VancDone.size())
            m_VancDone[static_cast<size_t>(link)]++;
        break;
    case PxCnvTask::TYPE_RAW:
        if (!m_VancDone.empty())
        {
            // A raw task covers HANC and active part together, so one tally is kept on link 0 and
            // copied to the HANC side.
            m_VancDone[0]++;
            m_HancDone[0] = m_VancDone[0];
        }
        break;
    default:
        m_VideoDone++;
        break;
    }
}

// Returns the list's open task, which gathers lines until Schedule sends it off, or opens the next
// free one. This can block when all tasks of the list are out. Null means none is free and nothing
// is pending; callers then count the line as done.
template <class T>
T* MxPostProcessMemless::LineProcessor::TakeTask(TaskList<T>& list, PxCnvTask::Type kind)
{
    if (list.m_pCur != nullptr)
        return list.m_pCur;
    // Only a free task takes lines: while none has come back and some are
    // still out, wait again.
    while (list.m_Free.empty() && !m_Pending.empty())
        WaitOnTask(kind, true);
    if (list.m_Free.empty())
        return nullptr;
    // The task stays at the front of the free list while it is open. Schedule removes it with
    // pop_front, which is right because Recycle adds returning tasks at the back.
    list.m_pCur = list.m_Free.front();
    return list.m_pCur;
}

// Closes the open task, gives it the next sequence number of its list and sends it off: through
// the link's chain if it must run in turn, directly to the pool otherwise.
template <class T>
void MxPostProcessMemless::LineProcessor::Schedule(TaskList<T>& list)
{
    T* task = list.m_pCur;
    if (task == nullptr)
        return;
    {
        std::lock_guard<std::mutex> lock(list.m_Mutex);
        // Numbers are consecutive within a list. The chain relies on this, since it takes the task
        // numbered one above the last as the next to run.
        task->m_SeqNum = list.m_NextSeq++;
    }
    list.m_Free.pop_front();
    list.m_pCur = nullptr;
    list.m_NumBusy++;
    if (!MxRunsInTurn(*task))
    {
        Start(list, task);
        return;
    }
    // The cast goes through the base class because this template is also built for raw and video
    // tasks, for which a direct cast to the ancillary type would not compile.
    PxCnvTaskAnc* anc = static_cast<PxCnvTaskAnc*>(static_cast<PxCnvTask*>(task));
    const ChainPtr& chain = ChainOf(*anc);
    if (ScheduleChained(chain, anc))
        return;
    // It never runs: its lines count as done as they are, and its
    // successors need not wait for it.
    Chain::Held none{nullptr, nullptr};
    // A launch can fail just when no task was waiting in the chain, so there is no successor to
    // hand over and none stays empty.
    chain->MarkRan(task->m_SeqNum, none);
    // With a null promise this moves the chain's given number on. Without it, results of later
    // tasks would be parked for good behind this one.
    chain->Give(task->m_SeqNum, Chain::Result{nullptr, TaskResult{RunReport{0, 0}, task}, nullptr});
    // Read before Recycle, which clears the task and with it the lines it holds.
    const RunReport held = task->Held();
    for (int i = 0; i < held.m_NumLinesOut; i++)
        CountDone(task->m_Kind, anc->m_LinkIdx);
    Recycle(list, task);
}

void MxPostProcessMemless::LineProcessor::Chain::WaitRan(int64_t seq)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Cond.wait(lock, [&] { return m_RanSeq >= seq; });
}

// Records that a task has run and hands over the waiting task whose turn has come, if there is
// one. With the true result the caller takes on the duty to run or launch it, as it is no longer
// in the queue.
bool MxPostProcessMemless::LineProcessor::Chain::MarkRan(int64_t seq, Held& next)
{
    bool got = false;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // The maximum keeps the number from going back when a task is reported twice, once by its
        // worker and again by ResumeChain.
        m_RanSeq = std::max(m_RanSeq, seq);
        // Example: after task 4 has run, a waiting task 5 is handed out, while 6 at the front
        // would stay until 5 is reported.
        if (!m_Held.empty() && m_Held.front().m_pTask->m_SeqNum <= m_RanSeq + 1)
        {
            next = std::move(m_Held.front());
            m_Held.pop_front();
            got = true;
        }
    }
    m_Cond.notify_all();
    return got;
}

// Releases results in sequence order, whatever order they arrive in. If 3 was the last one given
// and 5 arrives, it is parked; when 4 arrives, both promises are fulfilled, 4 first. A number
// already given is ignored.
void MxPostProcessMemless::LineProcessor::Chain::Give(int64_t seq, Result result)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (seq <= m_GivenSeq)
        return;
    m_Results[seq] = std::move(result);
    // Under the lock: a later result is never ready before an earlier one.
    for (auto it = m_Results.begin(); it != m_Results.end() && it->first <= m_GivenSeq + 1;
         it = m_Results.erase(it))
    {
        m_GivenSeq = it->first;
        Result& r = it->second;
        // A task that has no promise, because it was not launched or has been collected already,
        // just advances the count.
        if (r.m_Promise == nullptr)
            continue;
        if (r.m_Error)
            r.m_Promise->set_exception(r.m_Error);
        else
            r.m_Promise->set_value(r.m_Value);
    }
}

// Valid for HANC and VANC tasks alone, since the link index is read through their common type; a
// kind other than HANC is taken as VANC.
const MxPostProcessMemless::LineProcessor::ChainPtr& MxPostProcessMemless::LineProcessor::ChainOf(
    const PxCnvTask& task)
{
    const size_t link = static_cast<size_t>(static_cast<const PxCnvTaskAnc&>(task).m_LinkIdx);
    return task.m_Kind == PxCnvTask::TYPE_HANC ? m_HancChains[link] : m_VancChains[link];
}

// Starts the task if its predecessor has run, or leaves it in the chain for the worker that is
// still busy there. False means the launch failed and nothing was added to the pending tasks.
bool MxPostProcessMemless::LineProcessor::ScheduleChained(const ChainPtr& chain, PxCnvTaskAnc* task)
{
    // The promise is shared because the entry is copied into the queued function, and a promise
    // itself cannot be copied.
    Chain::Held held{task, std::make_shared<std::promise<TaskResult>>()};
    std::future<TaskResult> future = held.m_Promise->get_future();
    bool now = false;
    {
        std::lock_guard<std::mutex> lock(chain->m_Mutex);
        // Test and insertion share one lock with MarkRan. Either the finishing worker finds the
        // task waiting, or this code sees that the predecessor has run; with a gap between the
        // two, the task could be left with nobody to start it.
        now = chain->m_Held.empty() && chain->m_RanSeq >= task->m_SeqNum - 1;
        if (!now)
            chain->m_Held.push_back(held);
    }
    if (now && !LaunchChain(chain, held))
        return false;
    m_Pending.push_back(Pending{std::move(future), task});
    return true;
}

bool MxPostProcessMemless::LineProcessor::LaunchChain(const ChainPtr& chain, const Chain::Held& first)
{
    try
    {
        // Ahead of the waiting tasks: the link's next tasks wait for it.
        MxThreadPool& pool = *m_pPool;
        // Packing apart pays when workers are left over beside the links'
        // chains; otherwise a task builds and packs line by line.
        const bool apart = pool.NumWorkers() > m_HancChains.size();
        // With four workers and one link, HANC packing is split off (4 > 1); with four links it is
        // not (4 > 4 fails). The function holds its own copy of the chain pointer and does not
        // refer to the line processor.
        pool.EnqueueFirst([&pool, chain, first, apart] { RunChain(pool, chain, first, apart); });
    }
    catch (const std::exception&)
    {
        // "enqueue on stopped ThreadPool" and allocation failures.
        return false;
    }
    return true;
}

// Runs on a worker and stays with one link: after each task it takes the successor that MarkRan
// hands over, until none is waiting. At most one build per link is thus under way at a time.
void MxPostProcessMemless::LineProcessor::RunChain(MxThreadPool& pool, const ChainPtr& chain, Chain::Held held,
                                                   bool apart)
{
    while (held.m_pTask != nullptr)
    {
        PxCnvTaskAnc* task = held.m_pTask;
        const int64_t seq = task->m_SeqNum;
        Chain::Result result{held.m_Promise, TaskResult{RunReport{0, 0}, task}, nullptr};
        PxCnvTaskHanc* hanc =
            apart && task->m_Kind == PxCnvTask::TYPE_HANC ? static_cast<PxCnvTaskHanc*>(task) : nullptr;
        try
        {
            if (hanc != nullptr)
                hanc->RunBuild();
            else
                result.m_Value = static_cast<PxCnvScriptTask*>(task)->Run();
        }
        catch (...)
        {
            // The exception is stored for the task's future and does not end the loop, so one
            // failed task does not hold up its successors.
            result.m_Error = std::current_exception();
        }
        Chain::Held next{nullptr, nullptr};
        // Reported right after the build and before packing. The shared builder and context are
        // free by then, so the next build can overlap with this task's packing.
        chain->MarkRan(seq, next);
        if (hanc != nullptr && !result.m_Error)
        {
            // The function works on its own copy of the result, since it may run on another worker
            // after this loop has moved on. Packing may finish out of order; Give restores the
            // order.
            auto pack = [hanc, seq, chain, result]() mutable {
                try
                {
                    result.m_Value.first = hanc->RunConvert();
                }
                catch (...)
                {
                    result.m_Error = std::current_exception();
                }
                chain->Give(seq, std::move(result));
            };
            // Packed here when no build waits behind it (a successor
            // scheduled meanwhile starts on another worker).
            bool here = next.m_pTask == nullptr;
            try
            {
                // Packing goes to another worker when a successor is waiting, so that this one can
                // start the next build at once.
                if (!here)
                    pool.EnqueueFirst(pack);
            }
            catch (const std::exception&)
            {
                // A stopping pool takes no more.
                here = true;
            }
            if (here)
                pack();
        }
        else
            chain->Give(seq, std::move(result));
        held = std::move(next);
    }
}

void MxPostProcessMemless::LineProcessor::ResumeChain(const ChainPtr& chain, int64_t seq)
{
    // Normally the worker that ran the task took its successor and gave the
    // result in turn; a task that never ran (its queued run was dropped)
    // leaves both to its collection.
    chain->Give(seq, Chain::Result{nullptr, TaskResult{RunReport{0, 0}, nullptr}, nullptr});
    Chain::Held next{nullptr, nullptr};
    if (!chain->MarkRan(seq, next))
        return;
    // If the launch fails, the successor's future gets an error instead of staying open.
    // Collecting it counts its lines and calls ResumeChain again, so the waiting tasks are worked
    // off one by one.
    if (!LaunchChain(chain, next))
        chain->Give(next.m_pTask->m_SeqNum,
                    Chain::Result{next.m_Promise, TaskResult{RunReport{0, 0}, next.m_pTask},
                                  std::make_exception_ptr(std::runtime_error("enqueue on stopped ThreadPool"))});
}

void MxPostProcessMemless::LineProcessor::ReleaseChains()
{
    for (auto* chains : {&m_HancChains, &m_VancChains})
        for (auto& chain : *chains)
        {
            // A worker may still be reporting to this chain, so the queues are emptied under its
            // lock.
            std::lock_guard<std::mutex> lock(chain->m_Mutex);
            chain->m_Held.clear();
            chain->m_Results.clear();
        }
}

// Sends a task that needs no turn to the pool. If the pool refuses it, the task is recycled here,
// which may in turn start the next one held in the list.
template <class T>
void MxPostProcessMemless::LineProcessor::Start(TaskList<T>& list, T* task)
{
    if (ScheduleTaskToRun(task))
        return;
    // It never runs: its lines count as done as they are, and its
    // successors need not wait for it.
    const RunReport held = task->Held();
    for (int i = 0; i < held.m_NumLinesOut; i++)
        CountDone(task->m_Kind, MxRunsInTurn(*task) ? static_cast<PxCnvTaskAnc*>(static_cast<PxCnvTask*>(task))->m_LinkIdx
                                                    : 0);
    Recycle(list, task);
}

bool MxPostProcessMemless::LineProcessor::ScheduleTaskToRun(PxCnvTask* task)
{
    try
    {
        // Entries are added in the order tasks are scheduled, which makes the front of the queue
        // the oldest task.
        m_Pending.push_back(Pending{MxQueueLineTask(*m_pPool, task), task});
    }
    catch (const std::exception&)
    {
        // "enqueue on stopped ThreadPool" and allocation failures.
        return false;
    }
    return true;
}

// Adds the line's HANC section to the open task of each link the line belongs to. Links without a
// list or a task are counted as done, so they do not stop the frame.
void MxPostProcessMemless::LineProcessor::EnqueueLineHanc(const MxCodedLineTraits& t,
                                                          const MxChannelMemless::CodedLineDesc& desc)
{
    for (size_t i = 0; i < t.m_Links.size(); i++)
    {
        const int l = t.m_Links[i];
        if (static_cast<size_t>(l) >= m_HancLists.size())
        {
            CountDone(PxCnvTask::TYPE_HANC, l);
            continue;
        }
        TaskList<PxCnvTaskHanc>& list = *m_HancLists[static_cast<size_t>(l)];
        PxCnvTaskHanc* task = TakeTask(list, PxCnvTask::TYPE_HANC);
        if (task == nullptr)
        {
            CountDone(PxCnvTask::TYPE_HANC, l);
            continue;
        }
        // The section follows the position in the line's own list of links, not the link number: a
        // line on links 2 and 3 uses sections 0 and 1.
        const CodedSection& s = desc.m_Hanc[std::min<size_t>(i, 1)];
        const bool full = task->EnqueueLine(t, s.m_Data, s.m_NumSymbols);
        // A task leaves when it is full or at a flush point. Without the flush, a part-filled task
        // would stay open and its lines would not be finished.
        if (t.m_FlushField || t.m_FlushFrame || full)
            Schedule(list);
    }
}

void MxPostProcessMemless::LineProcessor::EnqueueLineVanc(const MxCodedLineTraits& t,
                                                          const MxChannelMemless::CodedLineDesc& desc)
{
    for (size_t i = 0; i < t.m_Links.size(); i++)
    {
        const int l = t.m_Links[i];
        if (static_cast<size_t>(l) >= m_VancLists.size())
        {
            CountDone(PxCnvTask::TYPE_VANC, l);
            continue;
        }
        TaskList<PxCnvTaskVanc>& list = *m_VancLists[static_cast<size_t>(l)];
        PxCnvTaskVanc* task = TakeTask(list, PxCnvTask::TYPE_VANC);
        if (task == nullptr)
        {
            CountDone(PxCnvTask::TYPE_VANC, l);
            continue;
        }
        const CodedSection& s = desc.m_Vanc[std::min<size_t>(i, 1)];
        const bool full = task->EnqueueLine(t, s.m_Data, s.m_NumSymbols);
        // VANC has its own flush mark besides the end of the frame, so a part-filled task does not
        // wait through the video lines that follow.
        if (t.m_FlushVanc || t.m_FlushFrame || full)
            Schedule(list);
    }
}

void MxPostProcessMemless::LineProcessor::EnqueueLineRaw(const MxCodedLineTraits& t,
                                                         const MxChannelMemless::CodedLineDesc& desc)
{
    PxCnvTaskRaw* task = m_RawOn ? TakeTask(m_RawPool, PxCnvTask::TYPE_RAW) : nullptr;
    if (task == nullptr)
    {
        CountDone(PxCnvTask::TYPE_RAW, 0);
        return;
    }
    // The raw task gets one pointer and one length for the whole HANC, so a second section is
    // expected to follow the first directly in memory.
    const int hanc = desc.m_Hanc[0].m_NumSymbols + (desc.m_NumHancSections > 1 ? desc.m_Hanc[1].m_NumSymbols : 0);
    const bool full = task->EnqueueLineRaw(t, desc.m_Hanc[0].m_Data, hanc, desc.m_Video.m_Data,
                                           desc.m_Video.m_NumSymbols);
    if (t.m_LastOfField || t.m_LastOfFrame || full)
        Schedule(m_RawPool);
}

void MxPostProcessMemless::LineProcessor::EnqueueLineVideo(const MxCodedLineTraits& t,
                                                           const MxChannelMemless::CodedLineDesc& desc)
{
    // The black line is copied on the spot, without a task, and counts as done at once. The copy
    // is limited by both the prepared length less its spare group and the section's own size, 4800
    // bytes for 3840 symbols.
    if (!m_VideoOn)
    {
        // A row without video sends black pictures.
        if (desc.m_Video.m_Data != nullptr && !m_BlackActive.empty())
            std::memcpy(desc.m_Video.m_Data, m_BlackActive.data(),
                        std::min(m_BlackActive.size() - 5, static_cast<size_t>((desc.m_Video.m_NumSymbols * 10 + 7) / 8)));
        CountDone(PxCnvTask::TYPE_VIDEO, 0);
        return;
    }
    PxCnvTaskVideo* task = TakeTask(m_VideoPool, PxCnvTask::TYPE_VIDEO);
    if (task == nullptr)
    {
        CountDone(PxCnvTask::TYPE_VIDEO, 0);
        return;
    }
    const bool full = task->EnqueueLine(t, desc.m_Video.m_Data, desc.m_Video.m_NumSymbols);
    if (t.m_LastVideo || t.m_LastOfFrame || full)
        Schedule(m_VideoPool);
}

// Returns a collected task to its list and starts the one held behind it, if any. The sequence
// number is read after Clear, here and in CollectAt, so Clear must leave it alone.
template <class T>
void MxPostProcessMemless::LineProcessor::Recycle(TaskList<T>& list, PxCnvTask* task)
{
    task->Clear();
    list.m_Free.push_back(static_cast<T*>(task));
    list.m_NumBusy--;
    list.SetLastDone(task->m_SeqNum);
    if (T* next = list.TakeHeldAfter(task->m_SeqNum))
        Start(list, next);
}

MxPostProcessMemless::PxCnvTask::Type MxPostProcessMemless::LineProcessor::CollectOldest()
{
    return CollectAt(0);
}

// Takes the result of one pending task, recycles it and adds its lines to the tally of its kind
// and link. It blocks if the future is not ready yet.
MxPostProcessMemless::PxCnvTask::Type MxPostProcessMemless::LineProcessor::CollectAt(size_t index)
{
    std::future<TaskResult>& f = m_Pending[index].m_Future;
    PxCnvTask* task = m_Pending[index].m_pTask;
    RunReport rep{0, 0};
    try
    {
        // get() also throws when the queued run was dropped and its promise broken. The lines the
        // task holds are then counted, so the frame can still be completed.
        rep = f.get().first;
    }
    catch (...)
    {
        // The task's lines go out as far as it got.
        rep = task->Held();
    }
    // Erased before recycling, because Recycle can start another task and add to this queue. The
    // reference and index from above are not valid past this point.
    m_Pending.erase(m_Pending.begin() + static_cast<std::ptrdiff_t>(index));
    int link = 0;
    switch (task->m_Kind)
    {
    case PxCnvTask::TYPE_HANC:
        link = static_cast<PxCnvTaskAnc*>(task)->m_LinkIdx;
        Recycle(*m_HancLists[static_cast<size_t>(link)], task);
        m_HancDone[static_cast<size_t>(link)] += rep.m_NumLinesOut;
        // Comes after Recycle and matters when the task did not run: nobody else would then start
        // its successor.
        ResumeChain(m_HancChains[static_cast<size_t>(link)], task->m_SeqNum);
        break;
    case PxCnvTask::TYPE_VANC:
        link = static_cast<PxCnvTaskAnc*>(task)->m_LinkIdx;
        Recycle(*m_VancLists[static_cast<size_t>(link)], task);
        m_VancDone[static_cast<size_t>(link)] += rep.m_NumLinesOut;
        ResumeChain(m_VancChains[static_cast<size_t>(link)], task->m_SeqNum);
        break;
    case PxCnvTask::TYPE_RAW:
        Recycle(m_RawPool, task);
        m_VancDone[0] += rep.m_NumLinesOut;
        m_HancDone[0] = m_VancDone[0];
        break;
    default:
        Recycle(m_VideoPool, task);
        m_VideoDone += rep.m_NumLinesOut;
        break;
    }
    return task->m_Kind;
}

void MxPostProcessMemless::LineProcessor::CollectReady()
{
    // Finished tasks come back at once, in order: their successors of the
    // same link need not wait, and their lines can be committed.
    while (!m_Pending.empty() &&
           m_Pending.front().m_Future.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
        CollectOldest();
    // A slow task at the front would hide finished ones behind it, so chain tasks are also
    // collected from further back. This does not upset the counts, as each link has its own.
    MxCollectChainsDone(m_Pending, PxCnvTask::TYPE_ANY, [&](size_t i) { return CollectAt(i); });
}

// Collects pending tasks until one of the given kind has come back. With flag set it then goes on
// to take those that are ready, without waiting. The time limit holds for each wait on the oldest
// task, not for the whole call, and running into it still returns NURVO_OK.
NURVO_RESULT MxPostProcessMemless::LineProcessor::WaitOnTask(PxCnvTask::Type kind, bool flag)
{
    auto limit = std::chrono::seconds(kCollectLimitSec);
    while (!m_Pending.empty())
    {
        // A deferred future does not become ready by waiting with a time limit, so the loop could
        // not get past it.
        if (m_Pending.front().m_Future.wait_for(std::chrono::seconds(0)) == std::future_status::deferred)
            return NURVO_E_INTERNAL;
        // While the oldest runs, finished HANC and VANC tasks come back.
        const bool got = limit > std::chrono::seconds(0) &&
                         MxPollOldest(m_Pending, kind, [&](size_t i) { return CollectAt(i); });
        if (got)
        {
            if (!flag)
                break;
            // One task of the kind is back, so from here on the remaining ones are merely polled.
            limit = std::chrono::seconds(0);
        }
        // False means either that the time ran out or that a chain task of the wanted kind was
        // collected during the wait; both end the loop.
        if (!DozeOnOldest(kind, limit))
            break;
        if (CollectOldest() == kind)
        {
            if (!flag)
                break;
            limit = std::chrono::seconds(0);
        }
    }
    ComputeLinesDone();
    return NURVO_OK;
}

// Waits for the oldest task in short sleeps, so that finished chain tasks behind it can be
// collected meanwhile. True means the front entry is ready and has not been collected yet.
bool MxPostProcessMemless::LineProcessor::DozeOnOldest(PxCnvTask::Type kind, std::chrono::seconds limit)
{
    using Clock = std::chrono::steady_clock;
    // The front entry is looked up again after each collection: erasing
    // from the middle of the deque moves it.
    auto ready = [&](Clock::duration d) {
        return m_Pending.front().m_Future.wait_for(d) == std::future_status::ready;
    };
#ifdef _WIN32
    // Windows sleeps in steps of its timer (a millisecond or more): block.
    (void)kind;
    return ready(limit);
#else
    // A limit of zero is a plain poll and must not sleep.
    if (limit <= std::chrono::seconds(0))
        return ready(limit);
    const Clock::time_point start = Clock::now();
    while (!ready(Clock::duration(0)))
    {
        // A chain task of the kind waited for frees one of its list.
        if (MxCollectChainsDone(m_Pending, kind, [&](size_t i) { return CollectAt(i); }))
            return false;
        const Clock::duration spent = Clock::now() - start;
        if (spent >= limit)
            return false;
        // After the dozing period the thread blocks for what remains of the limit, and chain tasks
        // are no longer looked at until the oldest one is ready or the time is up.
        if (spent >= std::chrono::milliseconds(kDozeLimitMs))
            return ready(limit - spent);
        std::this_thread::sleep_for(std::chrono::microseconds(kDozeUs));
    }
    return true;
#endif
}

// Turns the tallies per link into coded lines. Four links give twice the slowest one, so 5, 6, 5
// and 5 make 10 lines; with any other number of links the first one speaks for all.
int MxPostProcessMemless::LineProcessor::LinkLines(const std::vector<int>& done)
{
    if (done.empty())
        return 0;
    if (done.size() != 4)
        return done[0];
    return 2 * *std::min_element(done.begin(), done.end());
}

void MxPostProcessMemless::LineProcessor::ComputeLinesDone()
{
    const int h = LinkLines(m_HancDone);
    const int v = LinkLines(m_VancDone) + m_VideoDone;
    // A line is finished when both its HANC and its active part are. With 40 lines of HANC, 20 of
    // VANC and 16 of video done, the result is min(40, 36) = 36.
    m_NumLinesDone = std::min(h, v);
}

// Does not abort running work: it waits for the tasks to come back and then clears them all,
// including open ones that hold lines but were not yet scheduled.
NURVO_RESULT MxPostProcessMemless::LineProcessor::CancelAllTasks()
{
    const NURVO_RESULT r = WaitOnTask(PxCnvTask::TYPE_ANY, false);
    if (r >= 4096)
        return r;
    for (auto& list : m_HancLists)
        for (auto& t : list->m_Tasks)
            t->Clear();
    for (auto& list : m_VancLists)
        for (auto& t : list->m_Tasks)
            t->Clear();
    for (auto& t : m_RawPool.m_Tasks)
        t->Clear();
    for (auto& t : m_VideoPool.m_Tasks)
        t->Clear();
    return NURVO_OK;
}
