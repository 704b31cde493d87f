// The memoryless input stage.
#include "MatrixMemoryless/MxPreProcessMemless.h"

#include "MatrixMemoryless/MxFrame.h"
#include "MatrixMemoryless/MxPreProcessMemlessLineProcessor.h"
#include "MatrixMemoryless/MxProcessCore.h"

#include <algorithm>
#include <cstring>

namespace {

// Whether a coded line starts with a frame header's sync marker: the line
// is the next frame's header, its frame came short.
bool StartsWithHeader(const MxChannelMemless::CodedLineDesc& desc)
{
    const uint8_t* p = desc.m_Hanc[0].m_Data;
    if (p == nullptr)
        return false;
    const uint32_t marker = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                            static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    return marker == MxChannelMemless::SYNC_MARKER;
}

} // namespace

//-----------------------------------------------------------------------------
// The format-event thread

MxPreProcessMemless::FmtEvThread::FmtEvThread(MxPreProcessMemless* stage, MxChannelMemlessRx& rx)
    : MxThread2("MX PreProc FmtEvt"), m_pStage(stage), m_Rx(rx)
{
}

MxPreProcessMemless::FmtEvThread::~FmtEvThread()
{
    MxThread2::Stop();
}

void MxPreProcessMemless::FmtEvThread::RunDoProc()
{
    const int64_t start = MxTimer::Time();
    m_NumWaits++;
    MxChannelMemless::FormatEventStatus status;
    const NURVO_RESULT result = m_Rx.WaitFormatEvent(status, FMT_EVENT_WAIT_MS);
    if (result == NURVO_OK)
    {
        m_pStage->EvFmtEvent(false, status.m_FrameId, status.m_EventType, status.m_IsValid, status.m_FrameCount);
        return;
    }
    if (result == NURVO_E_TIMEOUT)
    {
        m_pStage->EvFmtEvent(true, -1, -1, false, -1);
        return;
    }
    // Any other failure returns at once (a channel that does not receive):
    // the rest of the wait passes here, not in a busy loop.
    const int64_t left = FMT_EVENT_WAIT_MS - (MxTimer::Time() - start) / 1000;
    if (left > 0)
        m_pStopEvent->WaitTimeout(static_cast<unsigned>(left));
}

//-----------------------------------------------------------------------------
// Construction, attach, set-up

MxPreProcessMemless::MxPreProcessMemless(MxProcess* process)
    : MxPreProcess(process), m_LineProc(new LineProcessor()), m_Workers("MxPreProc Worker", NUM_WORKERS),
      m_FmtEvThread(this, m_Rx)
{
}

MxPreProcessMemless::~MxPreProcessMemless()
{
    Stop();
    m_Workers.Stop();
}

NURVO_RESULT MxPreProcessMemless::Attach(MxProcess* process, int row, const MxPortImpl& port)
{
    if (port.m_PhysPorts.empty())
        return NURVO_E_NOT_ATTACHED;
    const NURVO_RESULT result = m_Rx.Attach(port);
    if (result >= 4096)
        return result;
    m_pProcess = process;
    m_Port = port;
    m_Row = row;
    if (!m_VidStdProps.IsValid())
        SetVideoStandard(m_Port);
    return NURVO_OK;
}

NURVO_RESULT MxPreProcessMemless::ApplyVideoStandard()
{
    if (!m_VidStdProps.IsValid())
        return NURVO_E_NO_VIDSTD;
    int frames = 5;
    const MxProcess::RowInfo* row = m_pProcess != nullptr ? m_pProcess->Row(m_Row) : nullptr;
    const MxRowConfig* config = row != nullptr ? row->m_pConfig : nullptr;
    const bool zeroCopy = config != nullptr && config->m_VideoEnable && config->m_Video.m_ZeroCopy;
    if (zeroCopy)
    {
        // A picture points into the ring for the end-to-end delay and the
        // earlier frames the callbacks see.
        const int delay = m_pProcess->EndToEndDelay();
        frames = std::max(5, delay + std::max(0, config->m_RowParam - 1) + 1);
    }
    m_RingFrames = frames;
    const NURVO_RESULT result = m_Rx.SetVidStd(m_VidStdProps, frames);
    if (result >= 4096 || !zeroCopy)
        return result;
    const MxChannelMemlessRx::SdiRxSimpleProps& ring = m_Rx.SimpleProps();
    const int64_t frameSize =
        int64_t(ring.m_NumCodedLinesPerFrame) * ring.m_LineProps.m_LineSize + ring.m_FrameHeaderSize;
    if (frames * frameSize > MxChannelMemless::MAX_DMA_BUF_SIZE)
        return NURVO_E_CONFIG_VIDEO_ZEROCOPY;
    return result;
}

NURVO_RESULT MxPreProcessMemless::Init()
{
    NURVO_RESULT result = MxProcessStage::Init();
    if (result >= 4096)
        return result;
    const MxProcess::RowInfo* row = m_pProcess->Row(m_Row);
    MxFrame* frame = m_pProcess->GetFrameFromCache(m_Row, -1, MX_FRAMETYPE_REGULAR);
    if (row == nullptr || row->m_pConfig == nullptr || frame == nullptr)
    {
        if (frame != nullptr)
            frame->Release();
        return NURVO_E_INTERNAL;
    }
    result = m_LineProc->Init(m_Workers, m_VidStdProps, *row->m_pConfig, *frame);
    frame->Release();
    if (result >= 4096)
        return result;
    const MxCodedFramePropsSdi coded(m_VidStdProps);
    m_LineDescs.resize(static_cast<size_t>(std::max(coded.NumLines(), 0)));
    return NURVO_OK;
}

NURVO_RESULT MxPreProcessMemless::Reset()
{
    m_Rx.Detach();
    m_Port.Reset();
    m_VidStdProps = MxVidStdPropsSdi();
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// Start and stop

NURVO_RESULT MxPreProcessMemless::Start_Init(int, int n)
{
    if (m_State != STATE_IDLE)
        return NURVO_E_STATE;
    if (!m_Rx.IsAttached())
        return NURVO_E_NOT_ATTACHED;
    if (n < 1)
        return NURVO_E_INVALID_ARG;
    m_State = STATE_INITIALISED;
    return NURVO_OK;
}

NURVO_RESULT MxPreProcessMemless::Start_Threads(const KyMxSchedulingArgs& args)
{
    if (m_State != STATE_INITIALISED)
        return NURVO_E_STATE;
    const NURVO_RESULT result = MxThreadWithMsgLoop::Start(args);
    if (result >= 4096)
        return result;
    m_State = STATE_RUNNING;
    return NURVO_OK;
}

NURVO_RESULT MxPreProcessMemless::Stop_Threads()
{
    if (m_State != STATE_IDLE)
    {
        if (m_State != STATE_STOPPED)
            MxThreadWithMsgLoop::Stop();
        m_State = STATE_STOPPED;
    }
    return NURVO_OK;
}

NURVO_RESULT MxPreProcessMemless::Stop_Cleanup()
{
    if (m_State == STATE_RUNNING)
        return NURVO_E_STATE;
    m_LineProc->CancelAllTasks();
    FlushMessages();
    m_State = STATE_IDLE;
    return NURVO_OK;
}

NURVO_RESULT MxPreProcessMemless::StopEnd()
{
    if (m_pFrame != nullptr)
        m_pFrame->Release();
    m_pFrame = nullptr;
    m_FrameActive = false;
    return NURVO_OK;
}

void MxPreProcessMemless::RunBegin()
{
    const int64_t period = m_VidStdProps.m_FrameProps.m_FramePeriodNs;
    m_FrameCountBase = INT64_MIN;
    m_CurLine = 1;
    m_HeaderChecked = false;
    m_FrameCounter = 0;
    m_NumReleased = m_NumHeld = 0;
    m_NextTimestamp = KyTimeOfDay() + static_cast<long long>(period);
    m_InSync = true;
    m_FrameActive = false;
    m_RefFrame = m_FrameCounter - (m_pProcess->EndToEndDelay() + 1);
    if (m_ClockSource)
        m_pProcess->EvZodClock(m_RefFrame, KyTimeOfDay());
    const KyMxThreadScheduling& scheduling = m_pProcess->ThreadScheduling();
    m_Workers.Start(scheduling.m_ProcThreads);
    m_Rx.Start(m_FrameCounter);
    m_FmtEvThread.Start(scheduling.m_IoThreads);
}

void MxPreProcessMemless::RunEnd()
{
    m_FmtEvThread.Stop();
    m_LineProc->CancelAllTasks();
    m_Rx.Stop();
    m_Workers.Stop();
}

NURVO_RESULT MxPreProcessMemless::EvFmtEvent(bool timedOut, int frameId, int eventType, bool valid,
                                             int64_t frameCount)
{
    PreProcMsgEx::FormatEvent event;
    event.m_TimedOut = timedOut;
    event.m_FrameId = frameId;
    event.m_EventType = eventType;
    event.m_IsValid = valid;
    event.m_FrameCount = frameCount;
    PostMsg(new PreProcMsgEx(event));
    return NURVO_OK;
}

void MxPreProcessMemless::OnMsgEx(PreProcMsg& msg)
{
    if (msg.m_MsgType == 2)
        return;
    if (PreProcMsgEx* ex = dynamic_cast<PreProcMsgEx*>(&msg))
        OnFmtEvent(ex->m_Event);
}

KyMxFrameStatus MxPreProcessMemless::DeduceSignalStatus(KyMxFrameStatus status)
{
    KyDetVidStd detected;
    if (m_Rx.DetectVidStd(detected) >= 4096 || detected.m_VidStd.m_VidStd == -1)
        return KY_FRMSTATUS_NO_SIGNAL;
    const bool valid = m_VidStdProps.IsValid();
    const int configured = valid ? m_VidStdProps.m_VidStd.m_VidStd : -1;
    const int configuredLink = valid ? m_VidStdProps.m_LinkStd : 0;
    if (detected.m_VidStd.m_VidStd != configured || detected.m_LinkStd != configuredLink)
        return KY_FRMSTATUS_WRONG_VIDSTD;
    return status;
}

//-----------------------------------------------------------------------------
// Frames

int64_t MxPreProcessMemless::NumberAheadOfReference(int64_t n, int64_t ref, int delay, int cbLatency)
{
    // The callbacks prune a frame numbered below the reference frame plus
    // the callback latency when it reaches them, a frame period after it
    // starts here, against a reference that may be a frame newer than this
    // stage's. The clock's time-out ticks move the reference on by less
    // than the lead a frame normally has; a timeline that jumped moves it
    // past. Moved on, the frame keeps the lead the clock-source input gives
    // its own, and a frame more than the least: the frame that meets the
    // jump may start just before the reference's next tick (one started
    // early by a lost signal's event, or a reference that came late), and
    // the frame after it must not have to move again.
    const int64_t least = cbLatency + 2;
    if (n >= ref + least)
        return n;
    return ref + std::max<int64_t>(delay, least + 1);
}

void MxPreProcessMemless::KeepAheadOfReference()
{
    if (m_ClockSource || m_RefFrame == INT64_MIN || m_FrameCountBase == INT64_MIN)
        return;
    const int64_t shift = NumberAheadOfReference(m_FrameCounter, m_RefFrame, m_pProcess->EndToEndDelay(),
                                                 m_pProcess->CbLatency()) -
                          m_FrameCounter;
    m_FrameCounter += shift;
    m_FrameCountBase -= shift;
}

void MxPreProcessMemless::GetNewFrameAndInitialize()
{
    KeepAheadOfReference();
    m_Profile.Start();
    m_CurFrameNo = m_FrameCounter;
    m_pFrame = m_pProcess->GetFrameFromCache(m_Row, m_FrameCounter, MX_FRAMETYPE_REGULAR);
    m_FrameActive = true;
    m_LineProc->OnNewFrame(m_pFrame);
    m_CurLine = 1;
    m_HeaderChecked = false;
    m_NumReleased = m_NumHeld = 0;
}

void MxPreProcessMemless::FinalizeFrame(KyMxFrameStatus status)
{
    if (!m_FrameActive)
        return;
    m_LineProc->FinalizeFrame();
    if (m_pFrame != nullptr)
    {
        if (status != KY_FRMSTATUS_OK)
            m_pFrame->MarkAsInvalid(status);
        m_pProcess->EvPreProcDone(m_Row, m_pFrame);
    }
    m_pFrame = nullptr;
    m_FrameActive = false;
    m_PrevActiveTime.store(m_Profile.m_LastActiveTime, std::memory_order_relaxed);
    m_Profile.Stop();
}

void MxPreProcessMemless::StampUnreceived()
{
    // A frame whose header was read keeps the header's time.
    if (m_HeaderChecked)
        return;
    if (m_pFrame != nullptr)
        m_pFrame->SetTimestamp(m_NextTimestamp);
    m_NextTimestamp += static_cast<long long>(m_VidStdProps.m_FrameProps.m_FramePeriodNs);
}

void MxPreProcessMemless::CompleteUnreceived(KyMxFrameStatus status)
{
    const int64_t next = NextFrameNumber();
    if (m_FrameActive)
    {
        StampUnreceived();
        FinalizeFrame(status);
    }
    m_FrameCounter = next;
    GetNewFrameAndInitialize();
}

void MxPreProcessMemless::CompleteUnreceivedUpTo(int64_t r, KyMxFrameStatus status)
{
    // The event names frame r, which did not come; the frames before it the
    // stage still waits for (the one the signal went in, one whose event the
    // block dropped) complete with it, so that the numbers stay the block's.
    // Numbers only grow: a stage ahead of the count, or far behind it,
    // re-bases the count instead.
    const int64_t at = NextFrameNumber() - (m_FrameActive ? 1 : 0);
    if (at > r || r - at > MAX_LOST_FRAMES)
    {
        m_FrameCountBase += r - at;
        r = at;
    }
    while (m_FrameActive ? m_CurFrameNo < r : m_FrameCounter < r)
        CompleteUnreceived(status);
    CompleteUnreceived(status);
}

void MxPreProcessMemless::Resync(int64_t& r, const PreProcMsgEx::FormatEvent& event)
{
    const int64_t period = m_VidStdProps.m_FrameProps.m_FramePeriodNs;
    // The event's frame or, when the stage ran behind the block and read
    // past that header already, one of the frames after it; older headers
    // in the ring are passed over.
    const int wanted = event.m_FrameId & 0xFFFF;
    KyTimeOfDay time = m_NextTimestamp;
    int later = -1;
    while (later < 0)
    {
        int seq = -1;
        if (m_Rx.FindFrameHeader(seq, time, -1) >= 4096)
            break;
        const int ahead = (seq - wanted) & 0xFFFF;
        if (ahead < MAX_LOST_FRAMES)
            later = ahead;
        else if (m_Rx.CheckFrameHeader(seq, time, false) >= 4096)
            break;
    }
    if (later < 0)
    {
        // The search moved past all it scanned; what came meanwhile stays
        // for the next event.
        CompleteUnreceived(KY_FRMSTATUS_LATE);
        return;
    }
    r += later;
    // The read position stands at the frame's header, frame r. A frame in
    // progress that has taken nothing yet takes it; one that has is late.
    // Numbers only grow: a frame number at or beyond r re-bases the count
    // so that r follows it.
    int64_t shift = 0;
    if (m_FrameActive)
    {
        const bool fresh = !m_HeaderChecked && m_CurLine == 1 && m_NumHeld == 0 && m_NumReleased == 0;
        if (fresh && m_CurFrameNo >= r)
            shift = m_CurFrameNo - r;
        else if (!fresh || m_CurFrameNo < r)
        {
            const int64_t next = m_CurFrameNo + 1;
            StampUnreceived();
            FinalizeFrame(KY_FRMSTATUS_LATE);
            shift = std::max<int64_t>(next - r, 0);
        }
    }
    m_FrameCountBase -= shift;
    r += shift;
    m_InSync = true;
    m_FrameCounter = r;
    if (!m_FrameActive)
        GetNewFrameAndInitialize();
    m_CurLine = 1;
    m_HeaderChecked = false;
    m_NumReleased = m_NumHeld = 0;
    if (m_pFrame != nullptr)
        m_pFrame->SetTimestamp(time);
    m_NextTimestamp = time + static_cast<long long>(period);
}

void MxPreProcessMemless::SkipLostFrames(int lost)
{
    // The frame waiting for its header has taken nothing: it goes back to
    // the cache unseen, and a frame of the header's number takes its place.
    if (m_pFrame != nullptr)
        m_pFrame->Release();
    m_pFrame = nullptr;
    m_FrameActive = false;
    m_FrameCounter += lost;
    m_NextTimestamp += static_cast<long long>(m_VidStdProps.m_FrameProps.m_FramePeriodNs) * lost;
    GetNewFrameAndInitialize();
}

void MxPreProcessMemless::DropUnsynced(int available)
{
    // The lines available at the event but the newest go, but not from a
    // frame header on: a type-0 event still queued (the stage ran behind
    // the block) looks for it. The search moves past what it scanned.
    int seq = -1;
    KyTimeOfDay time;
    const int size = m_Rx.GetLineProps().m_LineSize;
    if (available > 0)
        m_Rx.FindFrameHeader(seq, time, available * size);
}

void MxPreProcessMemless::OnFmtEvent(const PreProcMsgEx::FormatEvent& event)
{
    m_Profile.Resume();
    const int avail = m_Rx.GetNumLinesAvail();
    // The newest line in the ring may still be written.
    const int h = avail > 0 ? avail - 1 : avail;

    int64_t r = m_FrameCounter;
    if (!event.m_TimedOut)
    {
        // A time-out carries no frame count: it neither numbers nor rebases.
        if (m_FrameCountBase == INT64_MIN)
        {
            m_FrameCountBase = event.m_FrameCount;
            m_FrameCounter = 0;
            r = 0;
        }
        else if (event.m_FrameCount < m_FrameCountBase)
        {
            r = m_FrameCounter;
            m_FrameCountBase = event.m_FrameCount - m_FrameCounter;
        }
        else
            r = event.m_FrameCount - m_FrameCountBase;
        if (m_ClockSource && event.m_EventType == 2)
        {
            KyTimeOfDay t = m_NextTimestamp;
            if (m_pFrame != nullptr && m_CurFrameNo == r)
                t = m_pFrame->m_TimeOfDay;
            m_pProcess->EvZodClock(r - m_pProcess->EndToEndDelay(), t);
        }
    }

    if (!event.m_IsValid)
    {
        if (event.m_EventType == 0)
        {
            const KyMxFrameStatus status = DeduceSignalStatus(KY_FRMSTATUS_INVALID);
            if (event.m_TimedOut)
                CompleteUnreceived(status);
            else
                CompleteUnreceivedUpTo(r, status);
        }
        m_InSync = false;
        // Not from a header on: when the stage ran behind the block, the
        // header of the frame the signal came back with may be in the ring.
        DropUnsynced(h);
    }
    else if (!m_InSync)
    {
        if (event.m_EventType != 0)
            DropUnsynced(h);
        else
            Resync(r, event);
    }
    else if (!m_FrameActive)
        GetNewFrameAndInitialize();
    else
        ReadLines(h, r);
    m_Profile.Pause();
}

void MxPreProcessMemless::ReadLines(int available, int64_t r)
{
    const int lines = m_Rx.NumCodedLinesPerFrame();
    const int64_t period = m_VidStdProps.m_FrameProps.m_FramePeriodNs;
    int n = available - m_NumHeld;
    while (n > 0 && m_FrameActive)
    {
        int offset = m_NumHeld;
        if (m_CurLine == 1 && !m_HeaderChecked)
        {
            const int expected = static_cast<int>((static_cast<uint32_t>(m_FrameCountBase) +
                                                   static_cast<uint32_t>(m_FrameCounter)) & 0xFFFF);
            int seq = expected;
            KyTimeOfDay time = m_NextTimestamp;
            NURVO_RESULT result = m_Rx.CheckFrameHeader(seq, time, true);
            // The header of a later frame: the frames before it were lost on
            // the line. They are skipped, and this one is taken.
            const int lost = (seq - expected) & 0xFFFF;
            const bool later = result == NURVO_E_INVALID && lost >= 1 && lost < MAX_LOST_FRAMES;
            if (later)
                SkipLostFrames(lost);
            if (result < 4096 || later)
            {
                seq = -1;
                result = m_Rx.CheckFrameHeader(seq, time, false);
            }
            if (result >= 4096)
            {
                // Numbers only grow: the event of a stage that ran behind
                // the block counts less than the frame waiting here.
                m_InSync = false;
                m_FrameCounter = std::max(m_FrameCounter, r + 1);
                return;
            }
            if (m_pFrame != nullptr)
                m_pFrame->SetTimestamp(time);
            m_NextTimestamp = time + static_cast<long long>(period);
            m_FrameCounter++;
            n--;
            m_HeaderChecked = true;
            m_NumReleased = m_NumHeld = 0;
            if (n == 0)
                return;
            offset = 0;
        }
        int got = 0;
        m_Rx.GetLines(std::min(lines - m_CurLine + 1, n), m_LineDescs.data(), offset, got);
        if (got == 0)
            return;
        std::pair<int, int> done(m_NumReleased, 0);
        bool complete = false;
        bool cut = false;
        int taken = 0;
        for (; taken < got; taken++)
        {
            const MxChannelMemless::CodedLineDesc& desc = m_LineDescs[static_cast<size_t>(taken)];
            if (StartsWithHeader(desc))
            {
                cut = true;
                break;
            }
            done = m_LineProc->ProcessLine(m_CurLine, desc);
            m_NumHeld++;
            if (m_CurLine == lines)
            {
                m_CurLine = 1;
                m_HeaderChecked = false;
                complete = true;
            }
            else
                m_CurLine++;
        }
        n -= taken;
        // Without a frame nothing holds the lines.
        const int k = (m_pFrame != nullptr ? done.first : m_NumReleased + m_NumHeld) - m_NumReleased;
        if (k > 0 && m_Rx.MarkAsProcessed(k) < 4096)
        {
            m_NumReleased += k;
            m_NumHeld -= k;
        }
        if (!complete && !cut)
            continue;
        // A frame cut short by the next frame's header is not delivered as
        // received; the next frame goes on from that header.
        FinalizeFrame(cut ? KY_FRMSTATUS_INVALID : KY_FRMSTATUS_OK);
        if (m_NumHeld > 0 && m_Rx.MarkAsProcessed(m_NumHeld) < 4096)
        {
            m_NumReleased += m_NumHeld;
            m_NumHeld = 0;
        }
        GetNewFrameAndInitialize();
    }
}
