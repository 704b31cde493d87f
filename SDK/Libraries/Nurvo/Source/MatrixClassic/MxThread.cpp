/*
 * Runs the worker threads of the stages: each repeats a round of waiting, working and reporting
 * until its stop event is set. The DMA, decode and encode threads get their data through Wake and
 * answer a wake they have taken with one call to the stage's count-down, even while stopping,
 * because the stage posts its message only when the count reaches 0. The two interrupt threads
 * instead wait for frames on channel 0, compare the start times of the other ports with it and
 * post a message to the control thread. Data must be stored before the wake event is set, and a
 * frame's status before the count-down is called.
 */
#include "MatrixClassic/MxThread.h"

#include "Device/IDevice.h"
#include "Hal/IKyHal.h"
#include "Hal/OrbHal.h"
#include "Matrix/HdChannel.h"
#include "Matrix/MxRowConfig.h"
#include "Matrix/MxThread2.h"
#include "Matrix/MxUtility.h"
#include "MatrixClassic/MxActionDma.h"
#include "MatrixClassic/MxFrameDecData.h"
#include "MatrixClassic/MxFrameDmaData.h"
#include "MatrixClassic/MxFrameEncData.h"
#include "MatrixClassic/MxFrameImpl.h"
#include "MatrixClassic/MxStages.h"
#include "Xp/Xp.h"
#include "Xp/XpUtil.h"

#include <chrono>

namespace Zod1_0 {

namespace {

// Limits how long a worker without work sleeps before Run looks at the stop event again, and so
// how long Stop has to wait for it.
constexpr unsigned WakeTimeoutMs = 100;
// Granularity at which a wait for an action's input looks at the stop event.
constexpr unsigned BufferPollMs = 10;
// The PCIe model whose SDI front ends are reset after repeated time-outs
// with a correct standard, from this firmware version on.
constexpr int FrontendResetTypeNumber = 2154;
constexpr int FrontendResetMinFirmware = 5;
// In reference-clock ticks: a port whose frame start lies further behind channel 0's than this has
// its status read once more before it is judged.
constexpr int64_t ResyncBelowTicks = -880000;

} // namespace

// Returns null when the event cannot be made or initialised, which is why the workers test
// m_WakeEvent before they set it or wait on it.
IXpEvent* MxNewAutoEvent()
{
    IXpEvent* event = Xp::Instance()->NewEvent();
    if (event != nullptr && event->Init(false) >= 4096)
    {
        delete event;
        event = nullptr;
    }
    return event;
}

//-----------------------------------------------------------------------------
// Base

MxThread::~MxThread()
{
    // The derived part is already gone here, so an override of StopEnd could no longer run. The
    // derived destructors in this file therefore call Stop themselves, before their own members
    // are destroyed.
    MxThread::Stop();
}

// Sets up in the order StartBegin, stop event, thread. A failure after StartBegin releases what
// was made and calls StopEnd; a failure of StartBegin itself does not, so an override has to leave
// nothing behind when it fails.
NURVO_RESULT MxThread::Start(const KyMxSchedulingArgs& args)
{
    if (m_Thread != nullptr)
        return NURVO_E_IN_USE;
    NURVO_RESULT result = StartBegin();
    if (result >= 4096)
        return result;
    IXpEvent* stopEvent = Xp::Instance()->NewEvent();
    result = stopEvent == nullptr ? NURVO_E_OUT_OF_MEM : stopEvent->Init(true);
    if (result >= 4096)
    {
        delete stopEvent;
        StopEnd();
        return result;
    }
    // Must be set before the thread is created, because Run polls it at once.
    m_StopEvent = stopEvent;
    IXpThread* thread = Xp::Instance()->NewThread();
    result = thread == nullptr ? NURVO_E_OUT_OF_MEM : thread->Create(&MxThread::ThreadEntryPoint, this);
    if (result >= 4096)
    {
        MxCloseAndDelete(m_StopEvent);
        delete thread;
        StopEnd();
        return result;
    }
    // Set only after Create succeeded, since Start and Stop take a non-null m_Thread for a running
    // thread. Name, priority and affinity are applied while the thread already runs, and nothing
    // here checks whether they took effect.
    m_Thread = thread;
    m_Thread->SetName(GetThreadName());
    m_Thread->SetPriority(args.m_Policy, args.m_Priority);
    if (!args.m_CpuAffinity.empty())
        m_Thread->SetAffinity(args.m_CpuAffinity);
    return NURVO_OK;
}

// Does nothing without a thread, so it may be called before Start. If the wait for the thread
// fails, thread and stop event are kept, because Run may still be using them; StopEnd runs only
// after the thread has ended.
NURVO_RESULT MxThread::Stop()
{
    if (m_Thread == nullptr)
        return NURVO_OK;
    m_StopEvent->Set();
    const NURVO_RESULT result = m_Thread->WaitFinished();
    if (result >= 4096)
        return result;
    MxCloseAndDelete(m_Thread);
    MxCloseAndDelete(m_StopEvent);
    return StopEnd();
}

void MxThread::ThreadEntryPoint(void* context)
{
    static_cast<MxThread*>(context)->Run();
}

NURVO_RESULT MxThread::Run()
{
    // A zero wait only polls: a time-out means that no stop was requested, and every other result,
    // errors included, ends the loop. RunEnd then runs on this same thread and can still answer a
    // wake that came in during the last round.
    while (m_StopEvent->WaitTimeout(0) == NURVO_E_TIMEOUT)
        RunDoProc();
    return RunEnd();
}

NURVO_RESULT MxThread::MsgToControl(const ProcMsg& msg)
{
    return m_Process != nullptr ? m_Process->NewMsg(msg) : NURVO_E_NOT_INITIALIZED;
}

bool MxThread::StopRequested() const
{
    return m_StopEvent != nullptr && m_StopEvent->WaitTimeout(0) == NURVO_OK;
}

// Waits for the prerequisites one after the other. False means that one failed, that a wait failed
// or that a stop was requested; the callers then still call Execute, passing ready as false,
// instead of skipping the action.
bool MxThread::WaitActionBuffers(const MxAction* action)
{
    for (const MxAction* p : action->Prerequisites())
    {
        for (;;)
        {
            const NURVO_RESULT r = p->WaitDone(BufferPollMs);
            if (r == NURVO_OK)
                break;
            // The stop event is looked at only after a wait has timed out, so prerequisites that
            // are already done still pass when this is called from RunEnd.
            if (r != NURVO_E_TIMEOUT || StopRequested())
                return false;
        }
        // Done does not mean successful: a finished prerequisite may have failed and left no
        // usable data.
        if (p->Result() >= 4096)
            return false;
    }
    return true;
}

//-----------------------------------------------------------------------------
// DMA

MxThreadDma::MxThreadDma(MxMsgSink* process, MxDmaProcess* dmaProcess, HdChannel* channel, int index)
    : MxThread(process), m_DmaProcess(dmaProcess), m_Channel(channel), m_Index(index),
      m_WakeEvent(MxNewAutoEvent())
{
}

MxThreadDma::~MxThreadDma()
{
    // The thread waits on m_WakeEvent, so it must have ended before the event is deleted.
    Stop();
    MxCloseAndDelete(m_WakeEvent);
}

// Stores the data before setting the event, so the woken thread finds them. There is one slot
// only: a second Wake before the first is taken replaces the data.
void MxThreadDma::Wake(MxDmaData* data)
{
    m_DmaData = data;
    if (m_WakeEvent != nullptr)
        m_WakeEvent->Set();
}

// Executes the actions whose link index equals this thread's index and leaves the others alone. A
// failed action makes the result false but does not keep the later ones from running. waitTime and
// dmaTime are added to, so the caller sets them to 0 first; any tells whether an action belonged
// to this thread.
bool MxThreadDma::Transfer(bool withStats, int64_t& waitTime, uint64_t& dmaTime, bool& any)
{
    bool ok = true;
    any = false;
    if (m_DmaData == nullptr)
        return ok;
    for (MxActionDma* a : m_DmaData->m_Actions)
    {
        if (a == nullptr || a->m_LinkIndex != m_Index)
            continue;
        any = true;
        const int64_t t0 = MxTimer::Time();
        const bool ready = WaitActionBuffers(a);
        waitTime += MxTimer::Time() - t0;
        if (a->Execute(m_Index, m_Channel, ready) >= 4096)
            ok = false;
        KyDmaStats stats;
        if (withStats && m_Channel != nullptr && m_Channel->GetLastDmaStats(stats) < 4096)
            dmaTime += stats.m_Stats[0];
    }
    return ok;
}

void MxThreadDma::RunDoProc()
{
    if (m_WakeEvent == nullptr || m_WakeEvent->WaitTimeout(WakeTimeoutMs) != NURVO_OK)
        return;
    int64_t waitTime = 0;
    uint64_t dmaTime = 0;
    bool any = false;
    const bool ok = Transfer(true, waitTime, dmaTime, any);
    if (any && !ok && m_DmaData != nullptr && m_DmaData->Frame() != nullptr)
        m_DmaData->Frame()->m_Status = KY_FRMSTATUS_ERROR_INTERNAL;
    if (m_Profile != nullptr)
        m_Profile->AddSample(static_cast<int64_t>(dmaTime), static_cast<int64_t>(dmaTime));
    // Comes last, because the final count-down may post the message that hands the frame on, so
    // status and profile must be written by then. It is called even if no action was for this
    // link, since the stage counts threads, not actions. A negative wait is cut to 0, as it would
    // become a huge unsigned value.
    if (m_DmaProcess != nullptr)
        m_DmaProcess->DmaDone(static_cast<uint64_t>(waitTime < 0 ? 0 : waitTime));
}

// Takes a wake that was still pending when the loop ended. Without this answer the stage's count
// would stay above 0 and its message would not be posted. The transfers are still attempted, but
// without statistics or a profile sample.
NURVO_RESULT MxThreadDma::RunEnd()
{
    if (m_WakeEvent == nullptr || m_WakeEvent->WaitTimeout(0) != NURVO_OK)
        return NURVO_OK;
    int64_t waitTime = 0;
    uint64_t dmaTime = 0;
    bool any = false;
    Transfer(false, waitTime, dmaTime, any);
    if (m_DmaProcess != nullptr)
        m_DmaProcess->DmaDone(static_cast<uint64_t>(waitTime < 0 ? 0 : waitTime));
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// Input interrupt

MxThreadInpInt::MxThreadInpInt(MxMsgSink* process, int index) : MxThread(process), m_Index(index) {}

MxThreadInpInt::~MxThreadInpInt()
{
    Stop();
    // The detection task uses a channel of the stage, so the destructor waits without limit until
    // it has ended; StopEnd waits for 500 ms at most.
    if (m_Detection.valid())
        m_Detection.wait();
}

MxThreadInpInt::Detection MxThreadInpInt::DetectVideoStandard(HdChannel* channel)
{
    KyVideoStandard std;
    // Preset to "no standard", so a query that leaves the value untouched is not taken for a
    // detected one.
    std.m_VidStd = -1;
    std.m_Variant = 0;
    const NURVO_RESULT result = channel->DetectedVidStd(std);
    return Detection(result, std);
}

// Prepares the period check: the standard set for channel 0's port gives the expected standard,
// and its frame rate the nominal frame time. Needs m_Channels to be filled before Start.
NURVO_RESULT MxThreadInpInt::StartBegin()
{
    if (m_Channels.empty() || m_Channels[0] == nullptr || m_Channels[0]->Device() == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    HdChannel* master = m_Channels[0];
    m_RefClkHz = static_cast<int>(master->Device()->RefClkFreqHz());
    m_Alarm = 0;
    m_TimeoutCount = 0;
    // The port's I/O standard (group 1).
    int value = -1;
    int subValue = -1;
    NURVO_RESULT result = master->Device()->GetIoConfig(master->Port() - 1, 1, value, subValue);
    if (result >= 4096)
        return result;
    int linkStd = 0;
    result = NurvoIoStd2VidStd(value, subValue, m_ExpectedStd, linkStd);
    if (result >= 4096)
        return result;
    // Periods of an earlier run may belong to another standard, so the average starts empty.
    m_Periods.clear();
    m_NumPeriods = 0;
    m_PeriodSum = 0;
    KyVidStdInfo info;
    result = NurvoGetVidStdInfo(m_ExpectedStd, linkStd, info);
    if (result >= 4096)
        return result;
    if (info.m_FrameRate <= 0.0)
        return NURVO_E_INVALID_VIDSTD;
    // In microseconds with the fraction cut off: 25 frames a second give 40000, 24 give 41666.
    m_NominalPeriodUs = static_cast<int64_t>(1000000.0 / info.m_FrameRate);
    return NURVO_OK;
}

NURVO_RESULT MxThreadInpInt::StopEnd()
{
    // A task that takes longer stays in m_Detection, where a later round or the destructor picks
    // it up.
    if (m_Detection.valid() && !DetectionReady())
        m_Detection.wait_for(std::chrono::milliseconds(500));
    return NURVO_OK;
}

bool MxThreadInpInt::DetectionReady() const
{
    // A zero wait only polls. valid() has to come first, because wait_for on a future without a
    // task is undefined.
    return m_Detection.valid() && m_Detection.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// Judges a finished detection; call it only when DetectionReady is true, as get() would block
// otherwise. get() also empties the future, so a later doubtful round can start a new task. A
// message is posted only when the alarm changes, so a lasting fault is reported once. Returns true
// when the current round must not be passed on as a frame.
bool MxThreadInpInt::TakeDetection(bool mismatch)
{
    const Detection d = m_Detection.get();
    bool timeout = false;
    // No standard: -1, or the 0 ("none") that the PCIe and USB hardware
    // layers make of the driver's -1.
    if (d.second.m_VidStd == -1 || d.second.m_VidStd == 0 || d.first >= 4096)
    {
        if (m_Alarm != KY_FRMSTATUS_NO_SIGNAL)
        {
            ProcMsg msg;
            msg.m_Type = PROCMSG_INP_NO_SIGNAL;
            msg.m_Index = m_Index;
            MsgToControl(msg);
            m_Alarm = KY_FRMSTATUS_NO_SIGNAL;
        }
        timeout = true;
    }
    else if (d.second.m_VidStd != m_ExpectedStd.m_VidStd || d.second.m_Variant != m_ExpectedStd.m_Variant)
    {
        if (m_Alarm != KY_FRMSTATUS_WRONG_VIDSTD)
        {
            ProcMsg msg;
            msg.m_Type = PROCMSG_INP_WRONG_VIDSTD;
            msg.m_Index = m_Index;
            MsgToControl(msg);
            m_Alarm = KY_FRMSTATUS_WRONG_VIDSTD;
        }
        timeout = true;
    }
    // Counts detections that were not caused by a deviating frame period. A good frame sets the
    // count back to 0, so the third such detection without a good frame in between, and with no
    // alarm raised, resets the front ends of all channels.
    if (!mismatch)
    {
        m_TimeoutCount++;
        HdChannel* master = m_Channels[0];
        IDevice* device = master->Device();
        if (m_Alarm == 0 && m_TimeoutCount > 2 && device != nullptr &&
            device->TypeNumber() == FrontendResetTypeNumber &&
            device->FirmwareVersion() >= FrontendResetMinFirmware)
        {
            for (HdChannel* c : m_Channels)
                c->ResetSdiFrontend();
            m_TimeoutCount = 0;
        }
    }
    return timeout;
}

// One round: wait for a frame on channel 0, compare the average period with the nominal one, run a
// detection in the background when in doubt, then check the other ports and post the interrupt
// message. Each early return means that no message is posted for this round.
void MxThreadInpInt::RunDoProc()
{
    if (m_Channels.empty() || m_Channels[0] == nullptr)
    {
        // Waiting on the stop event keeps the loop from spinning without a channel and still
        // reacts to a stop at once.
        m_StopEvent->WaitTimeout(WakeTimeoutMs);
        return;
    }
    HdChannel* master = m_Channels[0];
    bool mismatch = false;
    int64_t next = m_LastFrame == -1 ? -1 : m_LastFrame + 1;
    int64_t frame = -1;
    int64_t t0 = 0;
    int64_t t1 = 0;
    int status = 0;
    const NURVO_RESULT result = master->WaitFrame(frame, t0, t1, next, status);
    bool timeout = false;
    bool detect = false;
    // Only periods above 0 and below a quarter of a second enter the average, so one long gap
    // cannot distort it.
    if (result < 4096 && frame != -1 && t1 - t0 > 0 && m_RefClkHz > 0 && t1 - t0 < m_RefClkHz / 4)
    {
        m_Periods.push_back(t1 - t0);
        m_PeriodSum += t1 - t0;
        m_NumPeriods++;
        // The window holds 10 periods: the eleventh pushes out the oldest, and only from then on
        // is the average judged.
        if (m_NumPeriods > 10)
        {
            m_PeriodSum -= m_Periods.front();
            m_Periods.pop_front();
            m_NumPeriods--;
            // With a 10 MHz clock and periods of 400000 ticks the sum is 4000000, which gives
            // 40000 us. Multiplying first keeps the precision.
            const int64_t measuredUs = (m_PeriodSum * 1000000 / 10) / m_RefClkHz;
            const int64_t diff = measuredUs - m_NominalPeriodUs;
            // The tolerance is 1/5000 of the period plus 1 us for rounding. At 24 frames a second
            // that is 41666 / 5000 + 1 = 9 us, while 23.976 frames a second lie about 42 us away
            // and are noticed.
            if (diff > m_NominalPeriodUs / 5000 + 1 || -diff > m_NominalPeriodUs / 5000 + 1)
            {
                mismatch = true;
                detect = true;
            }
        }
    }
    // Only a time-out asks for a detection here; other errors just end the round below.
    if (!detect && result == NURVO_E_TIMEOUT)
        detect = true;

    if (detect)
    {
        // A detection starts, or a pending one is looked at.
        if (m_Alarm != 0)
            timeout = true;
        // Runs on its own thread so that the frame loop is not held up. Until the result is there,
        // and as long as no alarm stands, frames with a deviating period are still passed on.
        if (!m_Detection.valid())
            m_Detection = std::async(std::launch::async, &MxThreadInpInt::DetectVideoStandard, master);
        else if (DetectionReady() && TakeDetection(mismatch))
            timeout = true;
    }
    else if (m_Detection.valid())
    {
        // A regular frame while a detection is outstanding: a standing alarm holds it back. Once
        // the result has been taken, the next regular frame takes neither branch and clears the
        // alarm below.
        if (m_Alarm != 0)
            timeout = true;
        if (DetectionReady() && TakeDetection(mismatch))
            timeout = true;
    }

    // m_LastFrame stays as it was, so the next round asks for the same frame number and the
    // advance is counted from the last accepted frame.
    if (result >= 4096 || timeout)
        return;
    // Clearing the alarm lets the next loss of signal be reported again.
    m_Alarm = 0;
    m_TimeoutCount = 0;
    // The first frame counts as 1; after that it is the distance, so last frame 100 and next 103
    // give 3.
    const int32_t advance = m_LastFrame == -1 ? 1 : static_cast<int32_t>(next - m_LastFrame);
    m_LastFrame = next;
    if (frame == -1)
        return;

    // Lives outside the loop: one second reading per round is allowed for all ports together.
    bool readAgain = false;
    for (size_t i = 1; i < m_Channels.size(); i++)
    {
        int st = 0;
        int rxMode = 0;
        int64_t ts1 = 0;
        int64_t ts2 = 0;
        if (m_Channels[i]->GetFrameStatus(frame, st, rxMode, ts1, ts2) >= 4096)
            return;
        // The last stamp is the frame's start, as t1 of the wait.
        int64_t diff = ts2 - t1;
        if (diff < ResyncBelowTicks && !readAgain)
        {
            readAgain = true;
            XpUtil::USleep(50);
            if (m_Channels[i]->GetFrameStatus(frame, st, rxMode, ts1, ts2) >= 4096)
                return;
            diff = ts2 - t1;
        }
        // An input whose ports start more than 100 ticks apart gets a log entry and no message, so
        // its frame is not processed.
        if (diff < -100 || diff > 100)
        {
            MxUtility::Instance()->Log(LogLevel(0), LogLevel(4), __FILE__, __LINE__,
                                       "Ports out of sync. Port %d, offset = %lld", static_cast<int>(i + 1),
                                       static_cast<long long>(diff));
            return;
        }
    }
    ProcMsg msg;
    msg.m_Type = PROCMSG_INP_INTERRUPT;
    msg.m_Index = m_Index;
    msg.m_Frame = frame;
    msg.m_Time = t1;
    msg.m_Advance = advance;
    msg.m_WaitStatus = status;
    MsgToControl(msg);
}

//-----------------------------------------------------------------------------
// Output interrupt

MxThreadOutpInt::MxThreadOutpInt(MxMsgSink* process) : MxThread(process) {}

MxThreadOutpInt::~MxThreadOutpInt()
{
    Stop();
}

// Works like the input side but without period check or detection: a failed wait, time-outs
// included, simply ends the round. The message it posts is the clock for the control thread.
void MxThreadOutpInt::RunDoProc()
{
    if (m_Channels.empty() || m_Channels[0] == nullptr)
    {
        m_StopEvent->WaitTimeout(WakeTimeoutMs);
        return;
    }
    int64_t next = m_LastFrame == -1 ? -1 : m_LastFrame + 1;
    int64_t frame = -1;
    int64_t t0 = 0;
    int64_t t1 = 0;
    int status = 0;
    if (m_Channels[0]->WaitFrame(frame, t0, t1, next, status) >= 4096)
        return;
    const int32_t advance = m_LastFrame == -1 ? 1 : static_cast<int32_t>(next - m_LastFrame);
    m_LastFrame = next;
    if (frame == -1)
        return;
    bool inSync = true;
    bool readAgain = false;
    for (size_t i = 1; i < m_Channels.size(); i++)
    {
        int st = 0;
        int rxMode = 0;
        int64_t ts1 = 0;
        int64_t ts2 = 0;
        if (m_Channels[i]->GetFrameStatus(frame, st, rxMode, ts1, ts2) >= 4096)
            return;
        // The last stamp is the frame's start, as t1 of the wait.
        int64_t diff = ts2 - t1;
        if (diff < ResyncBelowTicks && !readAgain)
        {
            readAgain = true;
            XpUtil::USleep(50);
            if (m_Channels[i]->GetFrameStatus(frame, st, rxMode, ts1, ts2) >= 4096)
                return;
            diff = ts2 - t1;
        }
        // Stricter than the input's limit, but the clock message is still posted; the deviation is
        // only logged and passed on as m_InSync false.
        if (diff < -20 || diff > 20)
        {
            MxUtility::Instance()->Log(LogLevel(0), LogLevel(2), __FILE__, __LINE__, "Diff output port %d = %lld",
                                       static_cast<int>(i + 1), static_cast<long long>(diff));
            inSync = false;
        }
    }
    ProcMsg msg;
    msg.m_Type = PROCMSG_CLOCK;
    msg.m_Frame = frame;
    msg.m_Time = t1;
    msg.m_Advance = advance;
    msg.m_WaitStatus = status;
    msg.m_InSync = inSync;
    MsgToControl(msg);
}

//-----------------------------------------------------------------------------
// Decode

MxThreadInpDecode::MxThreadInpDecode(MxMsgSink* process, MxPreProcess* preProcess, int index)
    : MxThread(process), m_PreProcess(preProcess), m_WakeEvent(MxNewAutoEvent()), m_Index(index)
{
}

MxThreadInpDecode::~MxThreadInpDecode()
{
    Stop();
    MxCloseAndDelete(m_WakeEvent);
}

void MxThreadInpDecode::Wake(MxFrameImpl* frame)
{
    m_Frame = frame;
    if (m_WakeEvent != nullptr)
        m_WakeEvent->Set();
}

void MxThreadInpDecode::RunDoProc()
{
    if (m_WakeEvent == nullptr || m_WakeEvent->WaitTimeout(WakeTimeoutMs) != NURVO_OK)
        return;
    MxFrameImpl* frame = m_Frame;
    // Frames with another status are not decoded and keep that status, yet DecodeDone below still
    // counts this thread.
    if (frame != nullptr && (frame->m_Status == KY_FRMSTATUS_OK || frame->m_Status == KY_FRMSTATUS_DUPLICATE))
    {
        if (frame->m_RowConfig == nullptr || !frame->m_RowConfig->m_Enable)
            frame->m_Status = KY_FRMSTATUS_DISABLED;
        else
        {
            const MxVidStdPropsSdi& props = frame->m_VidStdProps;
            // True for the first frame and whenever video or link standard differs from that of
            // the last decoded frame. Each thread remembers the standard for itself, but only
            // thread 0 resets the contexts, which belong to the stage.
            if (!m_VidStdProps.IsValid() || m_VidStdProps.m_VidStd.m_VidStd != props.m_VidStd.m_VidStd ||
                m_VidStdProps.m_VidStd.m_Variant != props.m_VidStd.m_Variant ||
                m_VidStdProps.m_LinkStd != props.m_LinkStd)
            {
                // The stage keeps the parse state per link; a new standard
                // starts it afresh.
                if (m_Index == 0 && m_PreProcess != nullptr)
                    for (int i = 0; i < props.NumLogicalLinks() && i < 4; i++)
                        m_PreProcess->ParseContext(i) = MxAncParser::MxParseContext();
                m_VidStdProps = props;
            }
            bool failed = false;
            DecData* dec = frame->Dec();
            // Each thread works on the list with its own index; with fewer lists than threads the
            // remaining ones only report.
            if (dec != nullptr && m_Index >= 0 && static_cast<size_t>(m_Index) < dec->m_DecodeLists.size())
            {
                for (MxAction* a : dec->m_DecodeLists[static_cast<size_t>(m_Index)])
                {
                    if (a == nullptr || a->Type() == MX_ACTION_DMA)
                        continue;
                    const bool ready = WaitActionBuffers(a);
                    if (a->Execute(frame, ready) >= 4096)
                        failed = true;
                }
            }
            // Written only on failure, so a thread that succeeded does not overwrite the error of
            // another one.
            if (failed)
                frame->m_Status = KY_FRMSTATUS_ERROR_INTERNAL;
        }
    }
    if (m_PreProcess != nullptr)
        m_PreProcess->DecodeDone();
}

// A frame still pending at the stop is not decoded but marked as failed, then counted, so the
// stage can finish it.
NURVO_RESULT MxThreadInpDecode::RunEnd()
{
    if (m_WakeEvent == nullptr || m_WakeEvent->WaitTimeout(0) != NURVO_OK)
        return NURVO_OK;
    if (m_Frame != nullptr)
        m_Frame->m_Status = KY_FRMSTATUS_ERROR_INTERNAL;
    if (m_PreProcess != nullptr)
        m_PreProcess->DecodeDone();
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// Encode

MxThreadOutpEncode::MxThreadOutpEncode(MxMsgSink* process, MxPostProcess* postProcess, int index)
    : MxThread(process), m_WakeEvent(MxNewAutoEvent()), m_PostProcess(postProcess), m_Index(index)
{
}

MxThreadOutpEncode::~MxThreadOutpEncode()
{
    Stop();
    MxCloseAndDelete(m_WakeEvent);
}

void MxThreadOutpEncode::Wake(MxFrameImpl* frame)
{
    m_Frame = frame;
    if (m_WakeEvent != nullptr)
        m_WakeEvent->Set();
}

// Used by the normal round and by RunEnd. Without a frame, encode data or a list for this thread's
// index there is nothing to do, and the caller still reports the thread as done.
void MxThreadOutpEncode::Encode()
{
    MxFrameImpl* frame = m_Frame;
    if (frame == nullptr)
        return;
    EncData* enc = frame->Enc();
    if (enc == nullptr || m_Index < 0 || static_cast<size_t>(m_Index) >= enc->m_EncodeLists.size())
        return;
    for (MxAction* a : enc->m_EncodeLists[static_cast<size_t>(m_Index)])
    {
        // DMA actions are left out here; MxThreadDma executes those of its own list.
        if (a == nullptr || a->Type() == MX_ACTION_DMA)
            continue;
        const bool ready = WaitActionBuffers(a);
        a->Execute(frame, ready);
    }
}

void MxThreadOutpEncode::RunDoProc()
{
    if (m_WakeEvent == nullptr || m_WakeEvent->WaitTimeout(WakeTimeoutMs) != NURVO_OK)
        return;
    MxFrameImpl* frame = m_Frame;
    // Thread 0 alone prepares the stage's build contexts. The row configuration is tested because
    // Init reads it.
    if (m_Index == 0 && frame != nullptr && m_PostProcess != nullptr && frame->m_RowConfig != nullptr)
    {
        const MxVidStdPropsSdi& props = frame->m_VidStdProps;
        if (!m_VidStdProps.IsValid() || m_VidStdProps.m_VidStd.m_VidStd != props.m_VidStd.m_VidStd ||
            m_VidStdProps.m_VidStd.m_Variant != props.m_VidStd.m_Variant ||
            m_VidStdProps.m_LinkStd != props.m_LinkStd)
        {
            for (int i = 0; i < props.NumLogicalLinks() && i < 4; i++)
            {
                MxAncBuilder::MxBuildContext& ctx = m_PostProcess->BuildContext(i);
                // Assigned afresh before Init, so that nothing of the former standard's state is
                // carried over.
                ctx = MxAncBuilder::MxBuildContext();
                ctx.Init(props, *frame->m_RowConfig, i, true);
            }
            m_VidStdProps = props;
        }
    }
    Encode();
    if (m_PostProcess != nullptr)
        m_PostProcess->EncodeDone();
}

// Unlike the decode thread, this still encodes a pending frame. As the stop is already requested,
// an action with an unfinished prerequisite gives up after one poll interval and is executed with
// ready false.
NURVO_RESULT MxThreadOutpEncode::RunEnd()
{
    if (m_WakeEvent == nullptr || m_WakeEvent->WaitTimeout(0) != NURVO_OK)
        return NURVO_OK;
    Encode();
    if (m_PostProcess != nullptr)
        m_PostProcess->EncodeDone();
    return NURVO_OK;
}

} // namespace Zod1_0
