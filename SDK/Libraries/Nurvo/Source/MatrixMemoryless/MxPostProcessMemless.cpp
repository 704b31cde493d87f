// The memoryless output stage.
#include "MatrixMemoryless/MxPostProcessMemless.h"

#include "MatrixMemoryless/MxCodedFramePropsSdi.h"
#include "MatrixMemoryless/MxFrame.h"
#include "MatrixMemoryless/MxPostProcessMemlessLineProcessor.h"
#include "MatrixMemoryless/MxProcessCore.h"

#include <algorithm>
#include <exception>

// Sends a row's frames by converting them line by line into the transmit ring, paced by format
// events. FmtEvThread waits on the channel and posts what it sees; OnFmtEvent, on the loop thread,
// takes the next frame from m_Queue, has the line processor convert as many lines as the ring may
// take, commits them and hands the finished frame back to the process. Gaps are filled with black
// frames, and an underflow restarts the output on later frame numbers. The stage goes through
// Init, Start_Init, Start_Threads, Stop_Threads and Stop_Cleanup in that order. The timeline
// fields belong to the loop thread; the position of the last frame header is shared under
// m_pHeaderLock.
#define POSTPROC_LOG(level, ...) \
    MxUtility::Instance()->Log(m_LogLevel, LogLevel(level), "MxPostProcessMemless", __LINE__, __VA_ARGS__)

namespace {

constexpr int NUM_WORKERS = 4;
constexpr int MIN_RING_FRAMES = 5;

} // namespace

//-----------------------------------------------------------------------------
// FmtEvThread

MxPostProcessMemless::FmtEvThread::FmtEvThread(MxPostProcessMemless* stage, MxChannelMemlessTx& tx)
    : MxThread2("MX PostProc FmtEvt"), m_pStage(stage), m_Tx(tx)
{
}

// One pass of the event thread: it waits up to WAIT_MS and posts one format event to the stage,
// real or made up from a time-out. Results below 4096 count as success.
void MxPostProcessMemless::FmtEvThread::RunDoProc()
{
    MxChannelMemlessTx::FormatEventStatus status;
    const auto begin = std::chrono::steady_clock::now();
    const NURVO_RESULT result = m_Tx.WaitFormatEvent(status, WAIT_MS);
    MxProcess* process = m_pStage->GetProcess();
    if (result < 4096)
    {
        // Several events can carry the same frame count, so the process's clock ticks only when
        // the count changes.
        if (m_pStage->m_ClockSource && process != nullptr && status.m_FrameCount != m_Last.m_FrameCount)
            process->EvZodClock(status.m_FrameCount, KyTimeOfDay());
        bool underflow = false;
        // While events arrive, the underflow state is polled only once in MAX_EVENTS_BEFORE_POLL +
        // 1 of them; after a failed wait it is polled at once.
        if (++m_NumEvents > MAX_EVENTS_BEFORE_POLL)
        {
            underflow = m_Tx.HasUnderflowed();
            m_NumEvents = 0;
        }
        m_pStage->EvFmtEvent(false, status.m_FrameId, status.m_EventType, underflow, status.m_FrameCount, m_Run);
        m_Last = status;
        m_TimeOuts = 0;
        return;
    }
    // A failure that came back at once waits out the rest of the wait, so
    // that a failing formatter does not drive the stage at processor speed.
    const auto spent = std::chrono::steady_clock::now() - begin;
    if (spent < std::chrono::milliseconds(WAIT_MS) && m_pStopEvent != nullptr)
        m_pStopEvent->WaitTimeout(static_cast<unsigned>(
            WAIT_MS - std::chrono::duration_cast<std::chrono::milliseconds>(spent).count()));
    const bool underflow = m_Tx.HasUnderflowed();
    m_LastUnderflow = underflow;
    if (m_TimeOuts <= 2)
    {
        // The first three time-outs in a row go out as kinds 1, 2 and 3 with the last known frame;
        // the fourth moves on to the next frame as kind 0, so the stage keeps being driven when
        // the device reports nothing.
        m_TimeOuts++;
        m_pStage->EvFmtEvent(true, m_Last.m_FrameId, m_TimeOuts, underflow, m_Last.m_FrameCount, m_Run);
        return;
    }
    // The fourth time-out in a row is a frame tick of its own.
    m_TimeOuts = 0;
    // The identifier wraps at 16 bits, 65535 being followed by 0, while the 64-bit frame count
    // goes on.
    m_Last.m_FrameId = (m_Last.m_FrameId + 1) & 0xFFFF;
    m_Last.m_FrameCount++;
    if (m_pStage->m_ClockSource && process != nullptr)
        process->EvZodClock(m_Last.m_FrameCount, KyTimeOfDay());
    m_pStage->EvFmtEvent(true, m_Last.m_FrameId, 0, underflow, m_Last.m_FrameCount, m_Run);
}

//-----------------------------------------------------------------------------
// Construction and set-up

MxPostProcessMemless::MxPostProcessMemless(MxProcess* process)
    : MxPostProcess(process), m_LineProc(new LineProcessor()), m_Workers("MxPostProc Worker", NUM_WORKERS),
      m_FmtEvThread(this, m_Tx)
{
    m_pHeaderLock = Xp::Instance()->NewCritSec();
    if (m_pHeaderLock != nullptr)
        m_pHeaderLock->Init();
}

MxPostProcessMemless::~MxPostProcessMemless()
{
    // The order matters: the loop stops first so that no new lines are started, tasks are
    // cancelled before the frames they read are released, and the workers stop before the line
    // processor they run for is destroyed.
    MxThreadWithMsgLoop::Stop();
    m_FmtEvThread.Stop();
    if (m_LineProc)
        m_LineProc->CancelAllTasks();
    ReleaseFrames();
    m_Workers.Stop();
    m_LineProc.reset();
    m_Tx.Detach();
    MxCloseAndDelete(m_pHeaderLock);
}

NURVO_RESULT MxPostProcessMemless::Attach(MxProcess* process, int row, const MxPortImpl& port)
{
    if (port.m_PhysPorts.empty())
        return NURVO_E_NOT_ATTACHED;
    const NURVO_RESULT result = m_Tx.Attach(port);
    if (result >= 4096)
        return result;
    // The stage's own fields change only after the channel is attached, so a failed attach leaves
    // them as they were. A video standard that is already valid is kept in place of the port's.
    m_pProcess = process;
    m_Port = port;
    m_Row = row;
    if (!m_VidStdProps.IsValid())
        return SetVideoStandard(m_Port);
    return NURVO_OK;
}

NURVO_RESULT MxPostProcessMemless::Reset()
{
    m_Tx.Detach();
    m_Port.Reset();
    m_VidStdProps = MxVidStdPropsSdi();
    return NURVO_OK;
}

NURVO_RESULT MxPostProcessMemless::ApplyVideoStandard()
{
    if (!m_VidStdProps.IsValid())
        return NURVO_E_NO_VIDSTD;
    // Zero copy needs room for the whole end-to-end delay plus one frame. A delay of 3 still gives
    // 5 ring frames, a delay of 8 gives 9.
    int frames = MIN_RING_FRAMES;
    MxProcess::RowInfo* info = m_pProcess != nullptr ? m_pProcess->Row(m_Row) : nullptr;
    if (info != nullptr && info->m_pConfig != nullptr && info->m_pConfig->m_VideoEnable &&
        info->m_pConfig->m_Video.m_ZeroCopy)
        frames = std::max(MIN_RING_FRAMES, m_pProcess->EndToEndDelay() + 1);
    return m_Tx.SetVidStd(m_VidStdProps, frames);
}

NURVO_RESULT MxPostProcessMemless::Init()
{
    NURVO_RESULT result = MxPostProcess::Init();
    if (result >= 4096)
        return result;
    MxProcess::RowInfo* info = m_pProcess != nullptr ? m_pProcess->Row(m_Row) : nullptr;
    if (info == nullptr || info->m_pConfig == nullptr)
        return NURVO_E_INTERNAL;
    // This frame only shows the line processor how the row's buffers are laid out, so it goes back
    // as soon as Init has looked at it. Its number, -1, plays no part in the timeline.
    MxFrame* frame = m_pProcess->GetFrameFromCache(m_Row, -1, MX_FRAMETYPE_REGULAR);
    if (frame == nullptr)
        return NURVO_E_INTERNAL;
    result = m_LineProc->Init(m_Workers, m_VidStdProps, *info->m_pConfig, *frame);
    frame->Release();
    if (result >= 4096)
        return result;
    const MxCodedFramePropsSdi coded(m_VidStdProps);
    m_LineDescs.assign(static_cast<size_t>(std::max(0, coded.NumLines())), MxChannelMemless::CodedLineDesc());
    m_ZeroCopyDescs.assign(m_LineDescs.size(), MxChannelMemless::CodedLineDesc());
    return NURVO_OK;
}

// States run from idle through initialised, running and stopped back to idle, and a start call
// made in the wrong state is refused. The delay must be at least 1, since the restart and ring
// limits count in whole frames of it.
NURVO_RESULT MxPostProcessMemless::Start_Init(int, int delay)
{
    if (m_State != STATE_IDLE)
        return NURVO_E_STATE;
    if (!m_Tx.IsAttached())
        return NURVO_E_NOT_ATTACHED;
    if (delay < 1)
        return NURVO_E_INVALID_ARG;
    m_EndToEndDelay = delay;
    m_State = STATE_INITIALISED;
    return NURVO_OK;
}

NURVO_RESULT MxPostProcessMemless::Start_Threads(const KyMxSchedulingArgs& args)
{
    if (m_State != STATE_INITIALISED)
        return NURVO_E_STATE;
    const NURVO_RESULT result = MxThread2::Start(args);
    if (result >= 4096)
        return result;
    m_State = STATE_RUNNING;
    return NURVO_OK;
}

NURVO_RESULT MxPostProcessMemless::Stop_Threads()
{
    if (m_State == STATE_IDLE)
        return NURVO_OK;
    // A second stop finds the stage stopped already and leaves the loop alone. A stage that was
    // initialised but not started also ends up stopped, so that Stop_Cleanup can take it back to
    // idle.
    if (m_State != STATE_STOPPED)
        MxThreadWithMsgLoop::Stop();
    m_State = STATE_STOPPED;
    return NURVO_OK;
}

NURVO_RESULT MxPostProcessMemless::Stop_Cleanup()
{
    if (m_State == STATE_RUNNING)
        return NURVO_E_STATE;
    // Tasks and queued messages can still refer to frames, so both are cleared before the stage
    // may be initialised again.
    m_LineProc->CancelAllTasks();
    FlushMessages();
    m_State = STATE_IDLE;
    return NURVO_OK;
}

NURVO_RESULT MxPostProcessMemless::EvFmtEvent(bool timedOut, int frameId, int kind, bool underflow,
                                             int64_t frameCount, int run)
{
    PostProcMsgEx::FormatEvent event;
    event.m_TimedOut = timedOut;
    event.m_FrameId = frameId;
    event.m_EventType = kind;
    event.m_Underflow = underflow;
    event.m_FrameCount = frameCount;
    // The run number lets OnFmtEvent tell events posted before a restart, but handled after it,
    // from those of the current run.
    event.m_Run = run;
    PostMsg(new PostProcMsgEx(event));
    return NURVO_OK;
}

void MxPostProcessMemless::EvClockRestart(int64_t start)
{
    PostMsg(new PostProcMsg(PostProcMsgEx::MSG_CLOCK_RESTART, nullptr, start));
}

void MxPostProcessMemless::OnMsgEx(PostProcMsg& msg)
{
    if (msg.m_MsgType == 3)
        return;
    if (msg.m_MsgType == PostProcMsgEx::MSG_CLOCK_RESTART)
    {
        // The row that clocks the process sets the timeline itself and has no other clock to
        // follow.
        if (m_ClockSource)
            return;
        // A second restart before the first showed keeps the lead before both.
        if (m_ClockRestartFrom == INT64_MIN)
            m_LeadBeforeRestart = m_ClockLead;
        // Of two restarts that overlap, the later start counts: 500 followed by 480 stays at 500.
        m_ClockRestartFrom = std::max(m_ClockRestartFrom, msg.m_FrameNo);
        POSTPROC_LOG(1, "The clock restarts on frame #%lld (lead %lld)", static_cast<long long>(msg.m_FrameNo),
                     static_cast<long long>(m_LeadBeforeRestart));
        return;
    }
    if (PostProcMsgEx* ex = dynamic_cast<PostProcMsgEx*>(&msg))
        OnFmtEvent(ex->m_Event);
}

//-----------------------------------------------------------------------------
// The frame timeline

void MxPostProcessMemless::OnNewFrame(MxFrame* frame)
{
    if (frame == nullptr)
        return;
    const int64_t n = frame->m_FrameNo;
    // The queue is kept in strictly ascending order, which TryPrepNextFrame and FillRestart rely
    // on; a duplicate or older number is turned away.
    if (!m_Queue.empty() && m_Queue.back()->m_FrameNo >= n)
    {
        POSTPROC_LOG(3, "Ignoring historic frame #%lld", static_cast<long long>(n));
        return;
    }
    // With the reference at 100, frame 100 is refused and 101 is still taken. The message keeps
    // its own reference, so returning here leaks nothing.
    if (m_RefFrame >= n || (m_LastCommitted != INT64_MIN && m_LastCommitted >= n))
    {
        POSTPROC_LOG(1, "Frame #%lld is too late (Ref=%lld, LastCommitted=%lld)", static_cast<long long>(n),
                     static_cast<long long>(m_RefFrame), static_cast<long long>(m_LastCommitted));
        return;
    }
    if (frame->m_RawDataValid || frame->m_VideoValid || frame->m_AudioValid || frame->m_AuxDataValid)
    {
        frame->AddRef();
        m_Queue.push_back(frame);
        return;
    }
    // A frame without data: a black one in its place; none when the cache
    // has none to give (a black frame covers the gap later).
    if (MxFrame* black = m_pProcess->GetFrameFromCache(m_Row, n, MX_FRAMETYPE_PREINIT))
        m_Queue.push_back(black);
}

// Picks the frame that directly follows the last committed one. After frame 41, a queued 41 or
// older is released, 42 becomes the current frame, and 43 stays queued with false returned, which
// lets the caller fill the gap. Before anything was committed, whatever number is in front is
// taken.
bool MxPostProcessMemless::TryPrepNextFrame()
{
    while (!m_Queue.empty())
    {
        MxFrame* f = m_Queue.front();
        const int64_t n = f->m_FrameNo;
        if (m_LastCommitted != INT64_MIN && n > m_LastCommitted + 1)
        {
            POSTPROC_LOG(3, "Frame #%lld is early", static_cast<long long>(n));
            return false;
        }
        m_Queue.pop_front();
        if (m_LastCommitted == INT64_MIN || n > m_LastCommitted)
        {
            m_pFrame = PrepFrame(f);
            m_Profile.Start();
            return true;
        }
        POSTPROC_LOG(1, "Dropping late frame #%lld", static_cast<long long>(n));
        f->Release();
    }
    return false;
}

MxFrame* MxPostProcessMemless::PrepFrame(MxFrame* frame)
{
    if (m_VidStdProps.m_FrameProps.Is3gLevelB())
    {
        // On 3G level B the field marks alternate 2, 1, 2, 1 from the start of a run, so PrepFrame
        // must be called exactly once for each frame sent, in sending order.
        frame->m_LevelBField = m_NextLevelBField;
        m_NextLevelBField = m_NextLevelBField == 2 ? 1 : 2;
    }
    else
        frame->m_LevelBField = 0;
    m_LineProc->OnNewFrame(frame);
    return frame;
}

void MxPostProcessMemless::FinalizeFrame()
{
    if (m_pFrame == nullptr)
        return;
    MxFrame* frame = m_pFrame;
    // The stage gives up the frame before the process is told, and its reference goes with the
    // call: there is no Release here, and ReleaseFrames can no longer find it.
    m_pFrame = nullptr;
    m_pProcess->EvPostProcDone(m_Row, frame);
    m_PrevActiveTime.store(m_Profile.m_LastActiveTime, std::memory_order_relaxed);
    m_Profile.Stop();
}

void MxPostProcessMemless::ReleaseFrames()
{
    for (MxFrame* f : m_Queue)
        f->Release();
    m_Queue.clear();
    if (m_pFrame != nullptr)
        m_pFrame->Release();
    m_pFrame = nullptr;
}

// Drops all work in hand and begins a new timeline one delay further on. With frame 100 last
// committed and a delay of 3, b is 103: the channel is paused for frame 104 and FillRestart queues
// 104 to 106. The event thread stops before the channel it waits on, and tasks are cancelled
// before their frames are released.
void MxPostProcessMemless::Restart(int64_t eventFrame)
{
    POSTPROC_LOG(1, "Underflow on frame #%lld", static_cast<long long>(eventFrame));
    m_FmtEvThread.Stop();
    m_Tx.Stop();
    m_LineProc->CancelAllTasks();
    ReleaseFrames();
    m_pProcess->EvPostProcUnderflow(m_Row, m_LastCommitted);
    const int64_t b = m_LastCommitted + m_EndToEndDelay;
    m_CurLine = 1;
    m_HeaderWritten = false;
    m_NumPending = m_NumCommitted = 0;
    m_NextLevelBField = 2;
    m_StartFrame = b + 1;
    m_LastCommitted = b;
    m_RestartPending = !FillRestart();
    m_Tx.Pause(b + 1);
    // Raised while the event thread is stopped, so underflow reports still queued from the old run
    // no longer match and cannot cause a second restart.
    m_FmtEvThread.m_Run++;
    m_FmtEvThread.Start(m_pProcess->ThreadScheduling().m_IoThreads);
}

// Makes sure the queue holds the first D frames after the last committed one, and returns false
// when the cache runs out. Frames inserted before that stay queued and are found again by the next
// call, so it can be repeated until it succeeds.
bool MxPostProcessMemless::FillRestart()
{
    // The queue stays in ascending order; frames the process handed over
    // meanwhile count.
    for (int64_t n = m_LastCommitted + 1; n <= m_LastCommitted + m_EndToEndDelay; n++)
    {
        // Finds the first queued frame numbered n or higher, which is either frame n itself or the
        // place to insert it before.
        auto at = std::find_if(m_Queue.begin(), m_Queue.end(), [n](const MxFrame* f) { return f->m_FrameNo >= n; });
        if (at != m_Queue.end() && (*at)->m_FrameNo == n)
            continue;
        MxFrame* f = m_pProcess->GetFrameFromCache(m_Row, n, MX_FRAMETYPE_PREINIT);
        if (f == nullptr)
            return false;
        m_Queue.insert(at, f);
    }
    return true;
}

void MxPostProcessMemless::TrackClock(const PostProcMsgEx::FormatEvent& event)
{
    // Timed-out events carry an estimated frame count and would spoil the measurement, so they are
    // left out.
    if (m_ClockSource || event.m_TimedOut || m_RefFrame == INT64_MIN || m_LastCommitted == INT64_MIN)
        return;
    // The lead is how far the process's reference runs ahead of this row's device: reference 110
    // at device frame 100 gives 10. If it measures 15 after the clock restarted, the row has to
    // jump 5 frames. A lead that is equal or smaller causes no jump.
    const int64_t lead = m_RefFrame - event.m_FrameCount;
    if (m_ClockRestartFrom == INT64_MIN)
    {
        m_ClockLead = lead;
        return;
    }
    // Until the reference reaches the clock's new start it still counts
    // the old timeline.
    if (m_RefFrame < m_ClockRestartFrom)
        return;
    if (m_LeadBeforeRestart != INT64_MIN && lead > m_LeadBeforeRestart)
    {
        m_PendingJump = lead - m_LeadBeforeRestart;
        POSTPROC_LOG(1, "The clock jumped by %lld frames", static_cast<long long>(m_PendingJump));
    }
    m_ClockRestartFrom = INT64_MIN;
    m_LeadBeforeRestart = INT64_MIN;
}

// Moves the row's numbering forward by the measured jump, only between frames, since a frame in
// progress must keep its number. With 102 last committed and a jump of 5, the next frame is 108;
// queued frames up to 107 are then dropped as late by TryPrepNextFrame.
void MxPostProcessMemless::FollowClockJump()
{
    if (m_PendingJump <= 0 || m_pFrame != nullptr || m_LastCommitted == INT64_MIN)
        return;
    const int64_t from = m_LastCommitted;
    m_LastCommitted += m_PendingJump;
    m_PendingJump = 0;
    m_pProcess->EvPostProcMovedOn(m_Row, from, m_LastCommitted);
    // This row's lead is measured anew on its new numbers.
    m_ClockLead = INT64_MIN;
    POSTPROC_LOG(1, "Following the clock: next frame #%lld", static_cast<long long>(m_LastCommitted + 1));
}

void MxPostProcessMemless::OnFmtEvent(const PostProcMsgEx::FormatEvent& event)
{
    const int lines = m_Tx.NumCodedLinesPerFrame();
    const int d = m_EndToEndDelay;
    // An underflow that events of an earlier run report was dealt with by
    // the restart that ended that run.
    const bool underflow = event.m_Underflow && event.m_Run == m_FmtEvThread.m_Run;
    if (underflow)
    {
        Restart(event.m_FrameCount);
        return;
    }
    // A restart that lacked pre-initialised frames for its first D frames
    // (they were held elsewhere, in messages not yet handled) waits for
    // them with its numbers as they are: the timeline moves once for each
    // underflow.
    if (m_RestartPending)
    {
        if (!FillRestart())
            return;
        m_RestartPending = false;
    }
    TrackClock(event);
    FollowClockJump();
    if (m_pFrame == nullptr && !TryPrepNextFrame())
    {
        // No frame is ready. While at least one whole frame is still loaded there is time to wait
        // for the real one; below that a black frame takes its number. Before the first commit
        // that number is m_StartFrame.
        int loaded = 0;
        m_Tx.GetNumLinesAvail(loaded);
        if (loaded >= lines)
            return;
        const int64_t n = m_LastCommitted == INT64_MIN ? m_StartFrame : m_LastCommitted + 1;
        POSTPROC_LOG(1, "Inserting frame #%lld as black frame (#lines=%d)", static_cast<long long>(n), loaded);
        MxFrame* black = m_pProcess->GetFrameFromCache(m_Row, n, MX_FRAMETYPE_PREINIT);
        if (black == nullptr)
            return;
        black->m_BlackFrame = true;
        m_pFrame = PrepFrame(black);
        m_Profile.Start();
    }
    m_Profile.Resume();
    int loaded = 0;
    int avail = m_Tx.GetNumLinesAvail(loaded);
    // At most D frames may lie in the ring, which holds the end-to-end delay. With 1125 lines, a
    // delay of 3 and 3000 lines loaded, 375 more may be added however much space is free.
    avail = std::min(avail, lines * d - loaded);
    // Lines given to the line processor but not yet committed already have a claim on that space,
    // so they are taken off.
    int n = avail - m_NumPending;
    while (n > 0 && m_pFrame != nullptr)
    {
        if (m_CurLine == 1 && !m_HeaderWritten)
        {
            unsigned offset = 0;
            // The header takes the low 16 bits only, so the start-up frames below zero wrap: frame
            // -3 is written as 65533.
            m_Tx.WriteFrameHeader(static_cast<int>(m_pFrame->m_FrameNo & 0xFFFF), offset);
            {
                // PrepFrameForZeroCopy reads the frame number and offset as a pair; the lock keeps
                // it from combining a new number with an old offset.
                CritSecAutoLock lock(m_pHeaderLock);
                m_HeaderFrame = m_pFrame->m_FrameNo;
                m_HeaderOffset = offset;
            }
            m_HeaderWritten = true;
            m_NumPending = m_NumCommitted = 0;
            m_Tx.GetLines(static_cast<int>(m_LineDescs.size()), m_LineDescs.data());
            // A frame mapped for lines that are not where it is written now
            // is converted from its own memory instead.
            if (m_pFrame->m_ZeroCopyMapped && !MappedAt(*m_pFrame))
                UnmapZeroCopy(*m_pFrame);
            // The header is charged as one line of the budget.
            if (--n == 0)
                break;
        }
        // Work goes in chunks of about a quarter frame, so finished lines are committed before the
        // whole frame is converted. For 1125 lines and ample space the chunks are 282, 282, 282
        // and 279; a chunk does not run past the frame's end.
        const int k = std::min({n, lines / 4 + 1, lines - m_CurLine + 1});
        std::pair<int, int> done{0, m_NumCommitted};
        bool complete = false;
        for (int i = 0; i < k; i++)
        {
            done = m_LineProc->ProcessLine(m_CurLine, m_LineDescs[static_cast<size_t>(m_CurLine - 1)]);
            m_NumPending++;
            if (m_CurLine == lines)
            {
                m_CurLine = 1;
                m_HeaderWritten = false;
                complete = true;
            }
            else
                m_CurLine++;
        }
        const int c = done.second - m_NumCommitted;
        if (c > 0)
        {
            m_Tx.CommitLines(c, &m_LineDescs[static_cast<size_t>(m_NumCommitted)]);
            m_NumCommitted += c;
            m_NumPending -= c;
        }
        n -= k;
        if (complete)
        {
            const int64_t f = m_pFrame->m_FrameNo;
            // A paused channel starts sending only when a whole frame of the new timeline has been
            // processed, not on the first few lines.
            if (m_Tx.OpMode() == KY_OPMODE_STANDBY && f >= m_StartFrame)
                m_Tx.Start(m_StartFrame);
            m_LastCommitted = f;
            FinalizeFrame();
            // The current frame has just been cleared, so a waiting clock jump can be applied, and
            // it must be before the next frame is chosen by its number. If a frame is ready, the
            // loop goes on with it in the same event.
            FollowClockJump();
            TryPrepNextFrame();
        }
    }
    m_Profile.Pause();
}

//-----------------------------------------------------------------------------
// Zero copy

void MxPostProcessMemless::UnmapZeroCopy(MxFrame& frame) const
{
    MxEncData* enc = frame.Enc();
    for (int f = 0; f < 2 && enc != nullptr; f++)
    {
        MxDataBufVideo* buf = enc->m_VideoBuf[f];
        const std::vector<unsigned char*>& own = frame.m_OwnVideoLines[f];
        // Without a complete set of saved pointers there is nothing to put back for this field,
        // and its descriptors stay as they are.
        if (buf == nullptr || own.size() != buf->m_LineDescs.size())
            continue;
        for (size_t l = 0; l < own.size(); l++)
            if (!buf->m_LineDescs[l].m_Planes.empty())
                buf->m_LineDescs[l].m_Planes[0].m_pData = own[l];
    }
    frame.m_ZeroCopyMapped = false;
}

// Compares the first plane of the frame's video lines with the ring descriptors just fetched, and
// fails at the first that differs or has no buffer. Lines that carry no video do not count.
bool MxPostProcessMemless::MappedAt(MxFrame& frame) const
{
    const std::vector<MxCodedLineTraits>& traits = m_LineProc->LineTraits();
    MxEncData* enc = frame.Enc();
    for (size_t i = 0; enc != nullptr && i < traits.size() && i < m_LineDescs.size(); i++)
    {
        const MxCodedLineTraits& t = traits[i];
        if (!t.m_IsVideo)
            continue;
        MxDataBufVideo* buf = t.m_Field >= 0 && t.m_Field < 2 ? enc->m_VideoBuf[t.m_Field] : nullptr;
        if (buf == nullptr || t.m_LineInField < 0 || static_cast<size_t>(t.m_LineInField) >= buf->m_LineDescs.size() ||
            buf->m_LineDescs[static_cast<size_t>(t.m_LineInField)].m_Planes.empty() ||
            buf->m_LineDescs[static_cast<size_t>(t.m_LineInField)].m_Planes[0].m_pData != m_LineDescs[i].m_Video.m_Data)
            return false;
    }
    return true;
}

NURVO_RESULT MxPostProcessMemless::PrepFrameForZeroCopy(MxFrame* frame)
{
    if (m_State != STATE_RUNNING)
        return NURVO_E_NOT_STARTED;
    // NURVO_OK does not promise that the frame was mapped. When it is not, its lines keep pointing
    // to its own memory and are converted from there.
    if (frame == nullptr || frame->Enc() == nullptr)
        return NURVO_OK;
    int64_t headerFrame = 0;
    unsigned headerOffset = 0;
    {
        CritSecAutoLock lock(m_pHeaderLock);
        headerFrame = m_HeaderFrame;
        headerOffset = m_HeaderOffset;
    }
    MxEncData* enc = frame->Enc();
    // The frame's own line pointers, kept the first time.
    for (int f = 0; f < 2; f++)
    {
        MxDataBufVideo* buf = enc->m_VideoBuf[f];
        std::vector<unsigned char*>& own = frame->m_OwnVideoLines[f];
        // The pointers are saved only while they still lead to the frame's own memory; saving them
        // from a mapped frame would lose the way back.
        if (buf == nullptr || !own.empty() || frame->m_ZeroCopyMapped)
            continue;
        for (const KyMxVideoLine& line : buf->m_LineDescs)
            own.push_back(line.m_Planes.empty() ? nullptr : line.m_Planes[0].m_pData);
    }
    // Only a frame that will lie in the ring ahead of the one being sent,
    // within the ring's frames, is mapped: stale descriptors or lines the
    // device still sends must not take the callbacks' pixels.
    // The frame's whole place must be free ring space now.
    const int64_t ahead = frame->m_FrameNo - headerFrame;
    const int lines = m_Tx.NumCodedLinesPerFrame();
    const MxChannelMemlessTx::SdiTxSimpleProps& sp = m_Tx.SimpleProps();
    const int64_t frameSize = sp.m_FrameHeaderSize + static_cast<int64_t>(lines) * sp.m_LineProps.m_LineSize;
    const int64_t freeBytes = static_cast<int64_t>(m_Tx.GetNumLinesAvail()) * sp.m_LineProps.m_LineSize;
    // The frame being sent is counted in full as well. With the last header on frame 10, frame 12
    // is 2 ahead and needs 3 whole frames of free space, headers included.
    bool mapped = ahead >= 1 && lines > 0 && (ahead + 1) * frameSize <= freeBytes &&
                  m_Tx.GetLinesAt(headerOffset, ahead, static_cast<int>(m_ZeroCopyDescs.size()),
                                  m_ZeroCopyDescs.data()) < 4096;
    const std::vector<MxCodedLineTraits>& traits = m_LineProc->LineTraits();
    for (size_t i = 0; mapped && i < traits.size() && i < m_ZeroCopyDescs.size(); i++)
    {
        const MxCodedLineTraits& t = traits[i];
        if (!t.m_IsVideo)
            continue;
        MxDataBufVideo* buf = t.m_Field >= 0 && t.m_Field < 2 ? enc->m_VideoBuf[t.m_Field] : nullptr;
        if (buf == nullptr || t.m_LineInField < 0 || static_cast<size_t>(t.m_LineInField) >= buf->m_LineDescs.size() ||
            buf->m_LineDescs[static_cast<size_t>(t.m_LineInField)].m_Planes.empty() ||
            !m_ZeroCopyDescs[i].m_InDmaBuf)
        {
            // Lines before this one may already point into the ring; UnmapZeroCopy below puts them
            // back, so a frame is mapped completely or not at all.
            mapped = false;
            break;
        }
        buf->m_LineDescs[static_cast<size_t>(t.m_LineInField)].m_Planes[0].m_pData = m_ZeroCopyDescs[i].m_Video.m_Data;
    }
    if (mapped)
        frame->m_ZeroCopyMapped = true;
    else
        UnmapZeroCopy(*frame);
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// The loop thread

void MxPostProcessMemless::RunBegin()
{
    m_Workers.Start(m_pProcess->ThreadScheduling().m_ProcThreads);
    m_StartFrame = m_LastCommitted = INT64_MIN;
    m_RestartPending = false;
    m_CurLine = 1;
    m_NumPending = m_NumCommitted = 0;
    m_HeaderWritten = false;
    m_ClockLead = m_ClockRestartFrom = m_LeadBeforeRestart = INT64_MIN;
    m_PendingJump = 0;
    const int d = m_EndToEndDelay;
    // The timeline starts D frames below zero so that real content can begin at 0. With a delay of
    // 3 the reference is -4, the queue gets pre-initialised frames -3, -2 and -1, and the channel
    // is paused for frame -3.
    m_RefFrame = -(d + 1);
    if (m_ClockSource)
        m_pProcess->EvZodClock(-(d + 1), KyTimeOfDay());
    for (int i = 0; i < d; i++)
    {
        MxFrame* f = m_pProcess->GetFrameFromCache(m_Row, i - d, MX_FRAMETYPE_PREINIT);
        // A short cache is no failure here: OnFmtEvent later asks for a black frame in place of
        // one that is not there.
        if (f == nullptr)
            break;
        m_Queue.push_back(f);
    }
    m_NextLevelBField = 2;
    m_StartFrame = -d;
    m_Tx.Pause(-d);
    m_FmtEvThread.m_Run++;
    // Started last, because its first event may be handled only with the queue, the counters and
    // the paused channel in place.
    m_FmtEvThread.Start(m_pProcess->ThreadScheduling().m_IoThreads);
}

void MxPostProcessMemless::RunEnd()
{
    // Takes down what RunBegin set up. The source of events goes first, then the tasks, the
    // channel and the workers; frames are released last, when no worker can still be reading them.
    m_FmtEvThread.Stop();
    m_LineProc->CancelAllTasks();
    m_Tx.Stop();
    m_Workers.Stop();
    ReleaseFrames();
}
