// The memoryless input line processor.
#include "MatrixMemoryless/MxPreProcessMemlessLineProcessor.h"

#include "MatrixData/MxCommonData.h"
#include "MatrixMemoryless/MxCodedFramePropsSdi.h"
#include "PixelConversion/PxCnvScriptGen.h"

#include <algorithm>
#include <chrono>
#include <exception>

using PixelConversions::PxCnvScript;
using PixelConversions::PxCnvScriptGen;
using PixelConversions::PxCnvScriptTask;

namespace {

// The HANC and VANC scripts both take their output format from here, so the two kinds of ancillary
// lines of a standard come out in the same layout: packed 16-bit for SD, two planes of 16 bits for
// the rest.
KyMxPixelFormat AncOutFormat(const MxFramePropsSdi& fp)
{
    return fp.IsSd() ? KY_PXFMT_UYVY422_16B : KY_PXFMT_YUV422P2_16B;
}

// A script for the pieces, or null with the generator's error.
PxCnvScript* MakeScript(const KyMxFramePieceProps& in, const KyMxFramePieceProps& out, uint64_t inPrim,
                        uint64_t outPrim, NURVO_RESULT& result)
{
    PxCnvScriptGen gen;
    PxCnvScriptGen::ScriptParamaters params;
    params.m_InPiece = in;
    params.m_OutPiece = out;
    params.m_InPrim = inPrim;
    params.m_OutPrim = outPrim;
    std::unique_ptr<PxCnvScript> script(new PxCnvScript());
    result = gen.Generate(params, *script);
    // Results from 4096 up are errors throughout this file; lower ones, even when not NURVO_OK,
    // count as success. On an error the unique_ptr frees the script.
    if (result >= 4096)
        return nullptr;
    // Ownership goes to the caller, which hands the bare pointer straight to the constructor of a
    // conversion task.
    return script.release();
}

} // namespace

MxPreProcessMemless::LineProcessor::LineProcessor() = default;

// The wait covers tasks on the workers. An entry that FreeVideoDone has taken early has an invalid
// future, because get() used it up, and must be passed over. An exception of a task stays unread
// in its future.
MxPreProcessMemless::LineProcessor::~LineProcessor()
{
    // Tasks still queued on the pool point into this object.
    for (Pending& p : m_Pending)
        if (p.m_Future.valid())
            p.m_Future.wait();
}

// Turns the row's configuration into the traits of each coded line and the three switches for
// HANC, VANC and video. Raw mode turns all three off. Where a switch is off, the enqueue methods
// take no task and count the line as done at once.
void MxPreProcessMemless::LineProcessor::Init_LineTraits(const MxVidStdPropsSdi& props, const MxRowConfig& config)
{
    const bool raw = config.m_RawDataEnable;
    const bool video = config.m_VideoEnable;
    const bool audio = config.m_AudioEnable;
    const bool aux = config.m_AuxDataEnable;
    const KyMxAuxConfigSdi& sdi = config.m_AuxData.m_Sdi;
    MxCodedLineRules rules;
    rules.m_Raw = raw;
    rules.m_RawVbi = aux && config.m_AuxData.m_Type == 0 && sdi.m_RawVbi.m_Enable;
    rules.m_pRawVbiLines = &sdi.m_RawVbiLines;
    rules.m_Wss = aux && (sdi.m_Wss.m_Enable || config.m_AuxData.m_AllDefaults) && video && !raw
        && props.IsVidStd(NURVO_VIDSTD_625I50);
    rules.m_Line21 = aux && (sdi.m_Line21.m_Enable || config.m_AuxData.m_AllDefaults) && video && !raw
        && props.IsVidStd(NURVO_VIDSTD_525I59_94);
    int numVideo = 0;
    bool anyVanc = false;
    MxBuildCodedLineTraits(props, rules, m_LineTraits, numVideo, anyVanc);
    // Embedded audio travels in HANC packets, so audio alone is enough to turn HANC on, while VANC
    // needs the auxiliary data switch and at least one VANC line in the traits.
    m_HancOn = !m_LineTraits.empty() && (audio || aux) && !raw;
    m_VancOn = anyVanc && aux && !raw;
    m_VideoOn = numVideo > 0 && video && !raw;
    m_SquareDivision = m_VideoOn && props.Is4k_SquareDivision();
    // The same flag goes to the video tasks' Init later, so the traits and the tasks have to be
    // set up from one call of this method.
    if (m_SquareDivision)
        MxSquareDivideVideoLines(m_LineTraits, numVideo);
}

// Rebuilds everything for a standard and a configuration. The order counts: old tasks come back
// first, then the traits and switches, then parsers and contexts, and the tasks last, since they
// keep pointers to the parsers and contexts.
NURVO_RESULT MxPreProcessMemless::LineProcessor::Init(MxThreadPool& pool, const MxVidStdPropsSdi& props,
                                                      const MxRowConfig& config, MxFrame& frame)
{
    // A pool is known only after an earlier Init. Its tasks may still be working with the parsers
    // and contexts that are replaced below, so they are waited for first.
    if (m_pPool != nullptr)
    {
        const NURVO_RESULT r = CancelAllTasks();
        if (r >= 4096)
            return r;
    }
    if (!props.IsValid())
        return NURVO_E_INVALID_VIDSTD;
    Init_LineTraits(props, config);

    const int links = props.NumLogicalLinks();
    m_HancParsers.clear();
    m_VancParsers.clear();
    m_ParserProps = props.m_FrameProps;
    // The HANC and VANC tasks keep the addresses of these elements, so the vectors must keep their
    // size until the task lists are built anew.
    m_HancContexts.assign(static_cast<size_t>(links), MxAncParser::MxParseContext());
    m_VancContexts.assign(static_cast<size_t>(links), MxAncParser::MxParseContext());
    for (int i = 0; i < links; i++)
    {
        m_HancParsers.emplace_back(MxAncParser::Create(m_ParserProps));
        m_VancParsers.emplace_back(MxAncParser::Create(m_ParserProps));
    }

    // The first error stops the building of further tasks and is what Init returns; the state
    // below is still set, so counters and pool are defined in either case.
    NURVO_RESULT result = Init_HancTasks(props, config);
    if (result < 4096)
        result = Init_RawTasks(props, config);
    if (result < 4096)
        result = Init_VancTasks(props, config);
    if (result < 4096)
        result = Init_VideoTasks(props, config, frame);
    // Without a frame ProcessLine ignores its lines and reports 0 done, so no line is taken before
    // OnNewFrame has supplied one.
    m_pFrame = nullptr;
    m_NumLinesDone = m_NumOutLinesDone = 0;
    m_pPool = &pool;
    pool.SetIdlePollUs(kWorkerPollUs);
    m_HancProgress.assign(static_cast<size_t>(links), RunReport{0, 0});
    m_VancProgress.assign(static_cast<size_t>(links), RunReport{0, 0});
    m_VideoProgress = RunReport{0, 0};
    // The first 3G level B frame is taken as field 2; FinalizeFrame alternates from there. Other
    // standards stay at 0.
    m_NextLevelBField = props.m_FrameProps.Is3gLevelB() ? 2 : 0;
    return result;
}

NURVO_RESULT MxPreProcessMemless::LineProcessor::Init_HancTasks(const MxVidStdPropsSdi& props,
                                                                const MxRowConfig& config)
{
    const int links = props.NumLogicalLinks();
    m_HancLists.clear();
    // The lists live on the heap so that their addresses hold: the wait callbacks given to the
    // tasks below keep a reference to their list.
    for (int l = 0; l < links; l++)
        m_HancLists.emplace_back(new TaskList<PxCnvTaskHanc>());
    const MxFramePropsSdi& fp = props.m_FrameProps;
    // In 4:2:2 a pixel has two symbols, one luma and one chroma, so 560 symbols make a width of
    // 280.
    const int width = fp.LineNumSymbolsHanc(true) / 2;
    const KyMxFramePieceProps in(KyMxFramePieceProps::PIECE_HANC, KY_PXFMT_UYVY422_10B, width, fp.NumLines(), 1);
    const KyMxFramePieceProps out(KyMxFramePieceProps::PIECE_HANC, AncOutFormat(fp), width, fp.NumLines(), 1);
    for (int l = 0; l < links; l++)
    {
        TaskList<PxCnvTaskHanc>& list = *m_HancLists[static_cast<size_t>(l)];
        list.Reset();
        for (int i = 0; i < kNumHancTasks; i++)
        {
            NURVO_RESULT r = NURVO_OK;
            PxCnvScript* script = MakeScript(in, out, 0, 0, r);
            if (script == nullptr)
                return r;
            // Tasks of one link share its parser and parse context, so lines must be parsed in the
            // order they came in even when the tasks run on different workers. The callback lets a
            // task wait for a sequence number of its own list.
            list.m_Tasks.emplace_back(new PxCnvTaskHanc(
                script, [&list](int64_t s) { list.WaitOnSeqNum(s); }, l,
                m_HancParsers[static_cast<size_t>(l)].get(), &m_HancContexts[static_cast<size_t>(l)]));
            r = list.m_Tasks.back()->Init(props, config, kMaxLinesPerTask, false);
            if (r >= 4096)
                return r;
            // A task enters the free queue only after its Init has succeeded, so TakeTask cannot
            // hand out one that is half set up.
            list.m_Free.push_back(list.m_Tasks.back().get());
        }
    }
    return NURVO_OK;
}

// Works like Init_HancTasks, with one list per link. The tasks are built even when VANC is off;
// EnqueueLineVanc then leaves them unused.
NURVO_RESULT MxPreProcessMemless::LineProcessor::Init_VancTasks(const MxVidStdPropsSdi& props,
                                                                const MxRowConfig& config)
{
    const int links = props.NumLogicalLinks();
    m_VancLists.clear();
    for (int l = 0; l < links; l++)
        m_VancLists.emplace_back(new TaskList<PxCnvTaskVanc>());
    const MxFramePropsSdi& fp = props.m_FrameProps;
    const int width = fp.LineNumSymbolsVanc() / 2;
    // A standard without VANC lines still gets a piece of one line, so the piece does not have a
    // height of 0.
    const int lines = std::max(1, fp.NumLinesVanc(3));
    const KyMxFramePieceProps in(KyMxFramePieceProps::PIECE_VANC, KY_PXFMT_UYVY422_10B, width, lines, 1);
    const KyMxFramePieceProps out(KyMxFramePieceProps::PIECE_VANC, AncOutFormat(fp), width, lines, 1);
    for (int l = 0; l < links; l++)
    {
        TaskList<PxCnvTaskVanc>& list = *m_VancLists[static_cast<size_t>(l)];
        list.Reset();
        for (int i = 0; i < kNumVancTasks; i++)
        {
            NURVO_RESULT r = NURVO_OK;
            PxCnvScript* script = MakeScript(in, out, 0, 0, r);
            if (script == nullptr)
                return r;
            list.m_Tasks.emplace_back(new PxCnvTaskVanc(
                script, [&list](int64_t s) { list.WaitOnSeqNum(s); }, l,
                m_VancParsers[static_cast<size_t>(l)].get(), &m_VancContexts[static_cast<size_t>(l)]));
            r = list.m_Tasks.back()->Init(props, config, kMaxLinesPerTask, false);
            if (r >= 4096)
                return r;
            list.m_Free.push_back(list.m_Tasks.back().get());
        }
    }
    return NURVO_OK;
}

// Raw tasks need neither a script nor a parser, and one pool serves the lines of all links.
NURVO_RESULT MxPreProcessMemless::LineProcessor::Init_RawTasks(const MxVidStdPropsSdi& props,
                                                               const MxRowConfig& config)
{
    m_RawPool.Reset();
    for (int i = 0; i < kNumRawTasks; i++)
    {
        m_RawPool.m_Tasks.emplace_back(new PxCnvTaskRaw());
        const NURVO_RESULT r = m_RawPool.m_Tasks.back()->Init(props, config, kMaxLinesPerTask, false);
        if (r >= 4096)
            return r;
        m_RawPool.m_Free.push_back(m_RawPool.m_Tasks.back().get());
    }
    return NURVO_OK;
}

NURVO_RESULT MxPreProcessMemless::LineProcessor::Init_VideoTasks(const MxVidStdPropsSdi& props,
                                                                 const MxRowConfig& config, MxFrame& frame)
{
    m_VideoPool.Reset();
    if (!m_VideoOn)
        return NURVO_OK;
    // The output shrinks by the same divisor in both directions: m_Scaling 3 turns 1920 x 1080
    // into 480 x 270, 2 turns it into 960 x 540, and other values leave the size alone.
    const int div = config.m_Video.m_Scaling == 3 ? 4 : (config.m_Video.m_Scaling == 2 ? 2 : 1);
    const KyMxVideoProps in = props.VideoProps(KY_PXFMT_UYVY422_10B);
    const KyMxFramePieceProps out(KyMxFramePieceProps::PIECE_VIDEO, config.m_Video.m_PixelFormat, in.m_Width / div,
                                  in.m_NumLines / div, in.m_StartLine);
    if (!in.IsValid() || !out.IsValid())
        return NURVO_E_INVALID_FORMAT;
    const uint64_t inPrim = props.IsLinkStd(NURVO_VIDLNK_4K_SMPTE425B) ? 32 : 0;
    uint64_t outPrim = 0;
    // One plane with a stride of 0 or less among the first three is enough to set the output flag.
    // It is fixed in the scripts here, from the frame given to Init, so later frames need the same
    // kind of strides.
    for (int p = 0; p < frame.m_Video[0].m_NumPlanes && p < 3; p++)
        if (frame.m_Video[0].m_Planes[p].m_Stride < 1)
            outPrim = 4194304;
    for (int i = 0; i < kNumVideoTasks; i++)
    {
        NURVO_RESULT r = NURVO_OK;
        PxCnvScript* script = MakeScript(in, out, inPrim, outPrim, r);
        if (script == nullptr)
            return r;
        // Both kinds are kept in the same pool as PxCnvTaskVideo, so the code that fills,
        // schedules and recycles them need not tell them apart.
        if (config.m_Video.m_ZeroCopy)
            m_VideoPool.m_Tasks.emplace_back(new PxCnvTaskVideo_ZeroCopy(script));
        else
            m_VideoPool.m_Tasks.emplace_back(new PxCnvTaskVideo(script));
        r = m_VideoPool.m_Tasks.back()->Init(props, config, kMaxLinesPerTask, m_SquareDivision);
        if (r >= 4096)
            return r;
        m_VideoPool.m_Free.push_back(m_VideoPool.m_Tasks.back().get());
    }
    return NURVO_OK;
}

// Gives the task that is being filled, or starts a new one from the free queue. When none is free
// it collects finished tasks of the wanted kind until one is, which holds up the caller while the
// workers are behind.
template <class T>
T* MxPreProcessMemless::LineProcessor::TakeTask(TaskList<T>& list, PxCnvTask::Type kind, NURVO_RESULT& result)
{
    result = NURVO_OK;
    if (list.m_pCur != nullptr)
        return list.m_pCur;
    // Only a free task takes lines: wait again while none has come back.
    while (list.m_Free.empty())
    {
        // With nothing on the workers no task can come back, so waiting on would never end.
        if (m_Pending.empty())
        {
            result = NURVO_E_INTERNAL;
            return nullptr;
        }
        // A failed task has failed the frame already; its lines go on.
        result = WaitOnTask(kind, true);
        if (result >= 4096 && !m_Failed)
            return nullptr;
    }
    result = NURVO_OK;
    // The task stays at the head of m_Free while it is filled, and Schedule pops it from there.
    // Returning tasks are put at the back, so the head remains the current one.
    list.m_pCur = list.m_Free.front();
    return list.m_pCur;
}

// Sends the current task off, full or not. Without a current task there is nothing to do, so a
// flush on an empty list does no harm.
template <class T>
NURVO_RESULT MxPreProcessMemless::LineProcessor::Schedule(TaskList<T>& list)
{
    T* task = list.m_pCur;
    if (task == nullptr)
        return NURVO_OK;
    {
        std::lock_guard<std::mutex> lock(list.m_Mutex);
        // Numbers are given in the order the tasks were filled, which is line order within the
        // list. The lock is needed because tasks on the workers look at the list's sequence
        // numbers too.
        task->m_SeqNum = list.m_NextSeq++;
    }
    list.m_Free.pop_front();
    list.m_pCur = nullptr;
    // A held task is not on the pool yet, but it is no longer free and so counts as busy. Recycle
    // or Start sends it off when its predecessor is done, passing busy as true so that it is not
    // counted twice.
    if (list.Hold(task))
    {
        list.m_NumBusy++;
        return NURVO_OK;
    }
    return Start(list, task, false);
}

// Puts a task on the pool. The busy argument says that the task is already in m_NumBusy, as a held
// one is.
template <class T>
NURVO_RESULT MxPreProcessMemless::LineProcessor::Start(TaskList<T>& list, T* task, bool busy)
{
    const NURVO_RESULT r = ScheduleTaskToRun(task);
    if (r >= 4096)
    {
        // Never ran: it goes back, and its successors need not wait for it.
        if (busy)
            list.m_NumBusy--;
        task->Clear();
        list.m_Free.push_back(task);
        list.SetLastDone(task->m_SeqNum);
        // A task held behind this one would otherwise stay held for good, since its predecessor
        // never gets to Recycle. If the successor cannot start either, the call repeats this for
        // the one after it.
        if (T* next = list.TakeHeldAfter(task->m_SeqNum))
            Start(list, next, true);
        return r;
    }
    if (!busy)
        list.m_NumBusy++;
    return NURVO_OK;
}

NURVO_RESULT MxPreProcessMemless::LineProcessor::ScheduleTaskToRun(PxCnvTask* task)
{
    try
    {
        // Entries are appended in the order the tasks start, so the front of m_Pending is the one
        // that has been out longest.
        m_Pending.push_back(Pending{MxQueueLineTask(*m_pPool, task), task});
    }
    catch (const std::exception&)
    {
        // The pool refused the task by throwing. The frame misses its lines and is marked, and
        // Start puts the task back.
        FailFrame();
        return NURVO_E_INTERNAL;
    }
    return NURVO_OK;
}

void MxPreProcessMemless::LineProcessor::FailFrame()
{
    // The flag lasts until the next OnNewFrame. It lets TakeTask go on after a failed task, and
    // keeps auxiliary data from being marked valid in a frame without HANC.
    m_Failed = true;
    if (m_pFrame != nullptr)
        m_pFrame->MarkAsInvalid(KY_FRMSTATUS_ERROR_INTERNAL);
}

NURVO_RESULT MxPreProcessMemless::LineProcessor::EnqueueLineHanc(const MxCodedLineTraits& t,
                                                                 const MxChannelMemless::CodedLineDesc& desc)
{
    // A coded line may carry more than one link. The first one takes section 0 and later ones
    // section 1, and each link fills a task of its own list.
    for (size_t i = 0; i < t.m_Links.size(); i++)
    {
        const size_t l = static_cast<size_t>(t.m_Links[i]);
        if (l >= m_HancLists.size())
            continue;
        if (!m_HancOn)
        {
            // A line that needs no work is done at once. Without this count the HANC side would
            // stay at 0 in ComputeLinesDone and no line would be reported as done.
            m_HancProgress[l].m_NumLinesIn++;
            m_HancProgress[l].m_NumLinesOut++;
            continue;
        }
        TaskList<PxCnvTaskHanc>& list = *m_HancLists[l];
        NURVO_RESULT r;
        PxCnvTaskHanc* task = TakeTask(list, PxCnvTask::TYPE_HANC, r);
        if (task == nullptr)
            return r;
        const CodedSection& s = desc.m_Hanc[std::min<size_t>(i, 1)];
        const bool full = task->EnqueueLine(t, s.m_Data, s.m_NumSymbols);
        // The flush traits send a task off before it is full, so that the last lines of a field or
        // frame do not wait for lines of the next one.
        if (t.m_FlushField || t.m_FlushFrame || full)
        {
            r = Schedule(list);
            if (r >= 4096)
                return r;
        }
    }
    return NURVO_OK;
}

NURVO_RESULT MxPreProcessMemless::LineProcessor::EnqueueLineVanc(const MxCodedLineTraits& t,
                                                                 const MxChannelMemless::CodedLineDesc& desc)
{
    for (size_t i = 0; i < t.m_Links.size(); i++)
    {
        const size_t l = static_cast<size_t>(t.m_Links[i]);
        if (l >= m_VancLists.size())
            continue;
        if (!m_VancOn)
        {
            m_VancProgress[l].m_NumLinesIn++;
            m_VancProgress[l].m_NumLinesOut++;
            continue;
        }
        TaskList<PxCnvTaskVanc>& list = *m_VancLists[l];
        NURVO_RESULT r;
        PxCnvTaskVanc* task = TakeTask(list, PxCnvTask::TYPE_VANC, r);
        if (task == nullptr)
            return r;
        const CodedSection& s = desc.m_Vanc[std::min<size_t>(i, 1)];
        const bool full = task->EnqueueLine(t, s.m_Data, s.m_NumSymbols);
        // VANC tasks are flushed at the lines marked with m_FlushVanc rather than by field, so a
        // part-filled task need not wait through the video lines that follow.
        if (t.m_FlushVanc || t.m_FlushFrame || full)
        {
            r = Schedule(list);
            if (r >= 4096)
                return r;
        }
    }
    return NURVO_OK;
}

NURVO_RESULT MxPreProcessMemless::LineProcessor::EnqueueLineRaw(const MxCodedLineTraits& t,
                                                                const MxChannelMemless::CodedLineDesc& desc)
{
    NURVO_RESULT r;
    PxCnvTaskRaw* task = TakeTask(m_RawPool, PxCnvTask::TYPE_RAW, r);
    if (task == nullptr)
        return r;
    // The line's HANC part (both sections) and its active part.
    const int hanc = desc.m_Hanc[0].m_NumSymbols + (desc.m_NumHancSections > 1 ? desc.m_Hanc[1].m_NumSymbols : 0);
    // The count covers both HANC sections but only the first one's address is passed, so the
    // second has to follow the first directly in memory.
    const bool full = task->EnqueueLineRaw(t, desc.m_Hanc[0].m_Data, hanc, desc.m_Video.m_Data,
                                           desc.m_Video.m_NumSymbols);
    if (t.m_LastOfField || t.m_LastOfFrame || full)
        return Schedule(m_RawPool);
    return NURVO_OK;
}

NURVO_RESULT MxPreProcessMemless::LineProcessor::EnqueueLineVideo(const MxCodedLineTraits& t,
                                                                  const MxChannelMemless::CodedLineDesc& desc)
{
    if (!m_VideoOn)
    {
        // As for HANC, lines of a video that is switched off count as done right away, so they do
        // not hold back the ring.
        m_VideoProgress.m_NumLinesIn++;
        m_VideoProgress.m_NumLinesOut++;
        return NURVO_OK;
    }
    NURVO_RESULT r;
    PxCnvTaskVideo* task = TakeTask(m_VideoPool, PxCnvTask::TYPE_VIDEO, r);
    if (task == nullptr)
        return r;
    const bool full = task->EnqueueLine(t, desc.m_Video.m_Data, desc.m_Video.m_NumSymbols);
    if (t.m_LastVideo || t.m_LastOfFrame || full)
        return Schedule(m_VideoPool);
    return NURVO_OK;
}

// Takes the coded line with the 1-based number and returns how many input lines and output lines
// of the frame are done so far. These are totals since OnNewFrame, not the count of this call. A
// line number out of range leaves them unchanged; without a frame both are 0.
std::pair<int, int> MxPreProcessMemless::LineProcessor::ProcessLine(int line,
                                                                    const MxChannelMemless::CodedLineDesc& desc)
{
    if (m_pFrame == nullptr || line < 1 || line > static_cast<int>(m_LineTraits.size()))
        return {m_pFrame == nullptr ? 0 : m_NumLinesDone, m_pFrame == nullptr ? 0 : m_NumOutLinesDone};
    const MxCodedLineTraits& t = m_LineTraits[static_cast<size_t>(line - 1)];
    NURVO_RESULT r = NURVO_OK;
    if (t.m_IsRaw)
        r = EnqueueLineRaw(t, desc);
    else
    {
        // A line that is not raw gives its HANC part first and then its active part, as video or
        // as VANC, never both. An error in the first part skips the second and fails the frame.
        if (t.m_HasHanc)
            r = EnqueueLineHanc(t, desc);
        if (r < 4096 && t.m_IsVideo)
            r = EnqueueLineVideo(t, desc);
        else if (r < 4096 && t.m_IsVanc)
            r = EnqueueLineVanc(t, desc);
    }
    if (r >= 4096)
        FailFrame();
    // At the end of a field or frame the tasks on the workers are waited for, up to the time
    // limit. On other lines only finished tasks are collected, so reception is not held up.
    if (t.m_LastOfField || t.m_LastOfFrame)
        WaitOnTask(PxCnvTask::TYPE_ANY, false);
    else
        CollectReady();
    return {m_NumLinesDone, m_NumOutLinesDone};
}

// Makes a task free again and lets its successor go. The sequence number is read after Clear, so
// Clear must leave it as it is.
template <class T>
void MxPreProcessMemless::LineProcessor::Recycle(TaskList<T>& list, PxCnvTask* task)
{
    task->Clear();
    list.m_Free.push_back(static_cast<T*>(task));
    list.m_NumBusy--;
    list.SetLastDone(task->m_SeqNum);
    if (T* next = list.TakeHeldAfter(task->m_SeqNum))
        Start(list, next, true);
}

MxPreProcessMemless::PxCnvTask::Type MxPreProcessMemless::LineProcessor::CollectOldest(NURVO_RESULT& result)
{
    return CollectAt(0, result);
}

// Takes one entry out of m_Pending, returns its task to the list it came from and adds its lines
// to the progress of its link or of the video. If the task is still running, get() blocks until it
// ends.
MxPreProcessMemless::PxCnvTask::Type MxPreProcessMemless::LineProcessor::CollectAt(size_t index, NURVO_RESULT& result)
{
    Pending& p = m_Pending[index];
    // The task and its report are copied out because erasing the entry below ends the reference p.
    PxCnvTask* task = p.m_pTask;
    TaskResult done{p.m_Report, task};
    bool threw = p.m_Threw;
    if (!p.m_Done)
    {
        try
        {
            done = p.m_Future.get();
        }
        catch (...)
        {
            threw = true;
            // A task that threw has no report, so the lines it was holding stand in for it.
            done = TaskResult{task->Held(), task};
        }
    }
    if (threw)
    {
        // The task's work failed: the frame is not valid; its lines
        // count as done so that the ring moves on.
        FailFrame();
        result = NURVO_E_INTERNAL;
    }
    // FreeVideoDone has freed this task, and it may be filled with new lines by now. Its sequence
    // number and report therefore come from the entry, not from the task, and m_NumBusy is not
    // lowered a second time.
    if (p.m_Done)
    {
        // Back in its free queue already; only its lines are counted now.
        m_VideoPool.SetLastDone(p.m_SeqNum);
        m_VideoProgress.m_NumLinesIn += done.first.m_NumLinesIn;
        m_VideoProgress.m_NumLinesOut += done.first.m_NumLinesOut;
        m_Pending.erase(m_Pending.begin() + static_cast<std::ptrdiff_t>(index));
        return PxCnvTask::TYPE_VIDEO;
    }
    m_Pending.erase(m_Pending.begin() + static_cast<std::ptrdiff_t>(index));
    const RunReport& rep = done.first;
    switch (task->m_Kind)
    {
    case PxCnvTask::TYPE_HANC:
    {
        auto* t = static_cast<PxCnvTaskAnc*>(task);
        const size_t l = static_cast<size_t>(t->m_LinkIdx);
        Recycle(*m_HancLists[l], task);
        m_HancProgress[l].m_NumLinesIn += rep.m_NumLinesIn;
        m_HancProgress[l].m_NumLinesOut += rep.m_NumLinesOut;
        break;
    }
    case PxCnvTask::TYPE_VANC:
    {
        auto* t = static_cast<PxCnvTaskAnc*>(task);
        const size_t l = static_cast<size_t>(t->m_LinkIdx);
        Recycle(*m_VancLists[l], task);
        m_VancProgress[l].m_NumLinesIn += rep.m_NumLinesIn;
        m_VancProgress[l].m_NumLinesOut += rep.m_NumLinesOut;
        break;
    }
    case PxCnvTask::TYPE_RAW:
        Recycle(m_RawPool, task);
        m_VancProgress[0].m_NumLinesIn += rep.m_NumLinesIn;
        m_VancProgress[0].m_NumLinesOut += rep.m_NumLinesOut;
        // A raw task covers HANC and active part together, so one count serves both sides. If only
        // the VANC side moved, the HANC side of an all-raw frame would stay at 0 and hold the
        // smaller of the two there.
        m_HancProgress[0] = m_VancProgress[0];
        break;
    case PxCnvTask::TYPE_VIDEO:
        Recycle(m_VideoPool, task);
        m_VideoProgress.m_NumLinesIn += rep.m_NumLinesIn;
        m_VideoProgress.m_NumLinesOut += rep.m_NumLinesOut;
        break;
    default:
        break;
    }
    return task->m_Kind;
}

// Needs at least one entry. m_Done is tested first, because the future of such an entry has been
// used up and must not be asked again.
bool MxPreProcessMemless::LineProcessor::OldestReady() const
{
    const Pending& p = m_Pending.front();
    return p.m_Done || p.m_Future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// Lets finished video tasks behind the oldest take new lines before their turn. Their entries stay
// in m_Pending with the report, and the lines are counted only when the entry is collected;
// counting them now would report lines as done while an older task still reads its own.
bool MxPreProcessMemless::LineProcessor::FreeVideoDone()
{
    bool freed = false;
    // Entry 0 is left to CollectOldest, which both frees and counts it.
    for (size_t i = 1; i < m_Pending.size(); i++)
    {
        Pending& p = m_Pending[i];
        if (p.m_Done || p.m_pTask->m_Kind != PxCnvTask::TYPE_VIDEO ||
            p.m_Future.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            continue;
        PxCnvTask* task = p.m_pTask;
        try
        {
            p.m_Report = p.m_Future.get().first;
        }
        catch (...)
        {
            p.m_Threw = true;
            p.m_Report = task->Held();
        }
        p.m_Done = true;
        // The number is saved before the task goes free, since its next use gives it a new one.
        p.m_SeqNum = task->m_SeqNum;
        task->Clear();
        m_VideoPool.m_Free.push_back(static_cast<PxCnvTaskVideo*>(task));
        m_VideoPool.m_NumBusy--;
        freed = true;
    }
    return freed;
}

// Polls for a short time before the caller falls back to a blocking wait. For video the result is
// true only when some task came back; if just the oldest has finished it is false, and WaitOnTask
// collects that one next.
bool MxPreProcessMemless::LineProcessor::PollOldest(PxCnvTask::Type kind, NURVO_RESULT& result)
{
    if (kind != PxCnvTask::TYPE_VIDEO)
        return MxPollOldest(m_Pending, kind, [&](size_t i) { return CollectAt(i, result); });
    bool got = false;
    MxSpinUntil(
        [&] {
            // The call stands before "|| got" so that it runs in each round; the other way round
            // it would be skipped once something had come back.
            got = MxCollectChainsDone(m_Pending, kind, [&](size_t i) { return CollectAt(i, result); }) || got;
            got = FreeVideoDone() || got;
            return got || OldestReady();
        },
        kMxLineTaskSpinUs);
    return got;
}

// True means that the oldest task has finished and can be collected. False means that the limit
// ran out or, for video, that another task became free, which is just as good for a caller that
// needs a free task.
bool MxPreProcessMemless::LineProcessor::WaitOnOldest(PxCnvTask::Type kind, std::chrono::seconds limit)
{
    std::future<TaskResult>& oldest = m_Pending.front().m_Future;
    if (kind != PxCnvTask::TYPE_VIDEO || limit <= std::chrono::seconds(0))
        return oldest.wait_for(limit) == std::future_status::ready;
    // A video task that finishes meanwhile will do: the oldest is waited
    // for a millisecond at a time.
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;)
    {
        if (oldest.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready)
            return true;
        if (FreeVideoDone() || std::chrono::steady_clock::now() >= end)
            return false;
    }
}

NURVO_RESULT MxPreProcessMemless::LineProcessor::CollectReady()
{
    // Finished tasks come back at once, in order: the next task of their
    // link need not wait for the end of the field.
    NURVO_RESULT result = NURVO_OK;
    // Stops at the first task that is still running; the call after the loop looks for finished
    // chain tasks behind it.
    while (!m_Pending.empty() && OldestReady())
        CollectOldest(result);
    MxCollectChainsDone(m_Pending, PxCnvTask::TYPE_ANY, [&](size_t i) { return CollectAt(i, result); });
    ComputeLinesDone();
    return result;
}

// Collects tasks, oldest first, until one of the wanted kind is back. With flag set it then goes
// on, but only with tasks that have already finished. TYPE_ANY is the kind of no collected task,
// so the oldest ones are taken one after another until none is left. The limit applies to each
// wait, not to the whole call, and tasks still running when it ends stay in m_Pending.
NURVO_RESULT MxPreProcessMemless::LineProcessor::WaitOnTask(PxCnvTask::Type kind, bool flag)
{
    NURVO_RESULT result = NURVO_OK;
    auto limit = std::chrono::seconds(kCollectLimitSec);
    while (!m_Pending.empty())
    {
        if (!m_Pending.front().m_Done)
        {
            // A deferred future never becomes ready by waiting with a time limit, so this is an
            // error rather than a wait.
            if (m_Pending.front().m_Future.wait_for(std::chrono::seconds(0)) == std::future_status::deferred)
                return NURVO_E_INTERNAL;
            // While the oldest runs, finished HANC and VANC tasks come back,
            // and finished video tasks go free when video tasks are wanted.
            const bool got = limit > std::chrono::seconds(0) && PollOldest(kind, result);
            if (got)
            {
                if (!flag)
                    break;
                // One wanted task is back. A limit of 0 turns the remaining waits into mere
                // checks.
                limit = std::chrono::seconds(0);
            }
            if (!WaitOnOldest(kind, limit))
                break;
        }
        if (CollectOldest(result) == kind)
        {
            if (!flag)
                break;
            limit = std::chrono::seconds(0);
        }
    }
    ComputeLinesDone();
    return result;
}

// Works out how far the frame is done on all sides, so that a line is reported only when its HANC
// and its active part have both been processed.
void MxPreProcessMemless::LineProcessor::ComputeLinesDone()
{
    auto slowest = [](const std::vector<RunReport>& p) {
        if (p.empty())
            return RunReport{0, 0};
        // With fewer than four links, link 0 gives the count. With four, the slowest one does,
        // doubled, as each link is taken to see half of the coded lines: link counts of 10, 12, 11
        // and 9 give 9 and so 18 lines.
        if (p.size() < 4)
            return p[0];
        const RunReport& a = p[1].m_NumLinesIn < p[0].m_NumLinesIn ? p[1] : p[0];
        const RunReport& b = p[3].m_NumLinesIn < p[2].m_NumLinesIn ? p[3] : p[2];
        const RunReport& m = b.m_NumLinesIn < a.m_NumLinesIn ? b : a;
        return RunReport{m.m_NumLinesIn * 2, m.m_NumLinesOut * 2};
    };
    const RunReport h = slowest(m_HancProgress);
    RunReport v = slowest(m_VancProgress);
    // A line's active part is either VANC or video, so the two add up. With 20 VANC and 100 video
    // lines that side is at 120; if HANC is at 110, then 110 lines are done.
    v.m_NumLinesIn += m_VideoProgress.m_NumLinesIn;
    if (h.m_NumLinesIn < v.m_NumLinesIn)
    {
        m_NumLinesDone = h.m_NumLinesIn;
        m_NumOutLinesDone = h.m_NumLinesOut;
    }
    else
    {
        m_NumLinesDone = v.m_NumLinesIn;
        m_NumOutLinesDone = v.m_NumLinesOut + m_VideoProgress.m_NumLinesOut;
    }
}

// Nothing is broken off: tasks on the workers are waited for, and only then are the lines cleared
// from all tasks, including those filled but not yet scheduled.
NURVO_RESULT MxPreProcessMemless::LineProcessor::CancelAllTasks()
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

// Only the lines go. The task stays current and at the head of its free queue, so the next
// TakeTask gives the same one, now empty.
void MxPreProcessMemless::LineProcessor::DropUnscheduledLines()
{
    for (auto& list : m_HancLists)
        if (list->m_pCur != nullptr)
            list->m_pCur->Clear();
    for (auto& list : m_VancLists)
        if (list->m_pCur != nullptr)
            list->m_pCur->Clear();
    if (m_RawPool.m_pCur != nullptr)
        m_RawPool.m_pCur->Clear();
    if (m_VideoPool.m_pCur != nullptr)
        m_VideoPool.m_pCur->Clear();
}

// Binds the processor to the frame that the following lines go into. It has to come before the
// first ProcessLine of a frame, and it resets the counts that ProcessLine returns.
NURVO_RESULT MxPreProcessMemless::LineProcessor::OnNewFrame(MxFrame* frame)
{
    // Tasks of the last frame must be back first, since SetFrame below would change the frame
    // under a running one.
    if (!m_Pending.empty())
    {
        const NURVO_RESULT r = WaitOnTask(PxCnvTask::TYPE_ANY, false);
        if (r >= 4096)
            return r;
    }
    // Lines of a frame that ended before its last line stay out of this one.
    DropUnscheduledLines();
    if (frame == nullptr)
    {
        // Lines without a frame are ignored, not written into the last one.
        m_pFrame = nullptr;
        return NURVO_E_INVALID_FRAME;
    }
    frame->m_LevelBField = frame->m_VidStdProps.m_FrameProps.Is3gLevelB() ? m_NextLevelBField : 0;
    m_pFrame = frame;
    m_Failed = false;
    m_NumLinesDone = m_NumOutLinesDone = 0;
    std::fill(m_HancProgress.begin(), m_HancProgress.end(), RunReport{0, 0});
    std::fill(m_VancProgress.begin(), m_VancProgress.end(), RunReport{0, 0});
    m_VideoProgress = RunReport{0, 0};
    // The tasks in a list get the frame whether free or not, so a task need not be given one when
    // it is taken.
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
    MxDecData* dec = frame->Dec();
    NURVO_RESULT result = NURVO_OK;
    // The frame's decoder data is indexed by link here, and four links are the most that are
    // looked at.
    for (size_t i = 0; i < m_HancContexts.size() && i < 4; i++)
    {
        if (m_HancOn && dec != nullptr && dec->m_HancBufs[i] != nullptr)
        {
            const NURVO_RESULT r = m_HancContexts[i].SetData(*frame, *dec->m_HancBufs[i]);
            // The first error is the one returned, but the loop goes on so that the other links
            // still get their buffers. The frame is already set by then, so its lines are
            // processed even when this returns an error.
            if (r >= 4096 && result == NURVO_OK)
                result = r;
        }
        if (m_VancOn && dec != nullptr && dec->m_VancBufs[i] != nullptr)
        {
            const NURVO_RESULT r = m_VancContexts[i].SetData(*frame, *dec->m_VancBufs[i]);
            if (r >= 4096 && result == NURVO_OK)
                result = r;
        }
    }
    return result;
}

// Ends the frame after its last line. The tasks have to be back first, because they write to the
// parse contexts that ParseDone and the audio step build on. m_pFrame stays set until the next
// OnNewFrame.
NURVO_RESULT MxPreProcessMemless::LineProcessor::FinalizeFrame()
{
    if (m_pFrame == nullptr)
        return NURVO_OK;
    if (!m_Pending.empty())
    {
        const NURVO_RESULT r = WaitOnTask(PxCnvTask::TYPE_ANY, false);
        if (r >= 4096)
            return r;
    }
    if (m_HancOn)
    {
        if (!m_HancParsers.empty() && !m_HancContexts.empty())
            m_HancParsers[0]->ParseDone(m_HancContexts[0]);
        // The next field follows from the one in the frame, read after parsing: 2 is followed by
        // 1, and anything else by 2.
        if (m_pFrame->m_VidStdProps.m_FrameProps.Is3gLevelB())
            m_NextLevelBField = m_pFrame->m_LevelBField == 2 ? 1 : 2;
        // Audio that cannot be completed costs only the audio; the frame's video and status are
        // not touched.
        if (PostProcessAudio(*m_pFrame) >= 4096)
            m_pFrame->m_AudioValid = false;
    }
    else
    {
        // Without HANC there is no embedded audio to deliver, and the auxiliary data rests on VANC
        // alone, so it is valid only if VANC is on and no task of the frame failed.
        m_pFrame->m_AudioValid = false;
        m_pFrame->m_AuxDataValid = m_VancOn && !m_Failed;
    }
    return NURVO_OK;
}
