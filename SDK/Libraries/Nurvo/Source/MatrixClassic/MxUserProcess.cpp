/*
 * Runs the registered user callbacks on threads of their own, phase by phase. Start creates the
 * threads, and StartCallbacks loads a phase's pending count and triggers them. Each thread calls
 * its function, then EvCbDone, which counts down and posts PROCMSG_CB_DONE when the count reaches
 * 0. Callbacks can be added only while the stage is stopped; Stop keeps the list for another
 * Start, Reset empties it.
 */
#include "MatrixClassic/MxUserProcess.h"

#include "Matrix/MxThread2.h"
#include "Xp/Xp.h"
#include "Xp/XpUtil.h"

namespace Zod1_0 {

namespace {
// Bounds the idle wait, since stopping does not set the trigger: the thread returns to its stop
// check about every 100 ms.
constexpr unsigned TriggerTimeoutMs = 100;
} // namespace

//-----------------------------------------------------------------------------
// Callback thread

MxCbThread::MxCbThread(int id, const std::string& name, MxUserProcess* userProcess, KyMxCallback callback,
                       void* userData)
    : MxThread(nullptr), m_Id(id), m_UserProcess(userProcess), m_Callback(callback), m_UserData(userData),
      m_Name(name)
{
}

MxCbThread::~MxCbThread()
{
    // Needed here because in the base destructor StopEnd would no longer reach this class's
    // override, which closes the trigger.
    Stop();
    m_Name.clear();
}

NURVO_RESULT MxCbThread::StartBegin()
{
    if (m_Trigger != nullptr)
        return NURVO_E_STARTED;
    IXpEvent* event = Xp::Instance()->NewEvent();
    if (event == nullptr)
        return NURVO_E_OUT_OF_MEM;
    // With automatic reset, a successful wait consumes the wake, so RunEnd finds only one that
    // RunDoProc did not take.
    const NURVO_RESULT result = event->Init(false);
    if (result >= 4096)
    {
        delete event;
        return result;
    }
    m_Trigger = event;
    return NURVO_OK;
}

NURVO_RESULT MxCbThread::StopEnd()
{
    MxCloseAndDelete(m_Trigger);
    return NURVO_OK;
}

void MxCbThread::Trigger(KyMxData* data)
{
    // Stored before the event is set, so the woken thread sees this record. There is a single
    // slot: another call before the wake is taken replaces it.
    m_Data = data;
    if (m_Trigger != nullptr)
        m_Trigger->Set();
}

void MxCbThread::RunDoProc()
{
    if (m_Trigger == nullptr || m_Trigger->WaitTimeout(TriggerTimeoutMs) != NURVO_OK)
        return;
    KyMxData* data = m_Data;
    try
    {
        m_Callback(data, m_UserData);
    }
    catch (int)
    {
        // The callback counts as returned.
    }
    m_UserProcess->EvCbDone(m_Id, data != nullptr ? data->m_Phase : 0);
}

NURVO_RESULT MxCbThread::RunEnd()
{
    // Woken but not yet called: the phase's count still reaches 0.
    if (m_Trigger != nullptr && m_Trigger->WaitTimeout(0) == NURVO_OK)
        m_UserProcess->EvCbDone(m_Id, m_Data != nullptr ? m_Data->m_Phase : 0);
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// Stage

MxUserProcess::~MxUserProcess()
{
    Reset();
}

void MxUserProcess::Init(MxMsgSink* process, const KyMxSchedulingArgs& scheduling)
{
    m_Process = process;
    m_Scheduling = scheduling;
}

NURVO_RESULT MxUserProcess::AddCallback(KyMxCallback function, void* userData)
{
    if (m_Started)
        return NURVO_E_STARTED;
    if (function == nullptr)
        return NURVO_E_INVALID_ARG;
    if (m_Callbacks.size() >= static_cast<size_t>(MaxCallbacks))
        return NURVO_E_OUT_OF_RESOURCES;
    m_Callbacks.push_back({function, userData});
    return NURVO_OK;
}

NURVO_RESULT MxUserProcess::Start(int phaseCount)
{
    if (m_Started)
        return NURVO_E_STARTED;
    if (m_Callbacks.empty())
        return NURVO_E_NOT_INITIALIZED;
    // Zero phases is accepted: no thread is made and StartCallbacks then ignores every record.
    if (phaseCount < 0)
        return NURVO_E_INVALID_ARG;
    m_Phases.clear();
    for (int p = 0; p < phaseCount; p++)
        m_Phases.emplace_back(new CbPhase);
    for (size_t c = 0; c < m_Callbacks.size(); c++)
    {
        for (int p = 0; p < phaseCount; p++)
        {
            CbPhase& phase = *m_Phases[static_cast<size_t>(p)];
            phase.m_Pending.store(0);
            char name[256];
            XpUtil::Sprintf(name, sizeof(name), "MX CbThread %d.%d", p, static_cast<int>(c));
            // Phase 2, callback 3 gets id 131075; with at most 32 callbacks the index never
            // reaches into the phase part.
            MxCbThread* thread = new MxCbThread(p * 65536 + static_cast<int>(c), name, this,
                                                m_Callbacks[c].m_Function, m_Callbacks[c].m_UserData);
            if (thread->Start(m_Scheduling) >= 4096)
            {
                // This thread is not in the phase's list yet, so DeleteThreads would miss it; that
                // call stops those started earlier.
                delete thread;
                DeleteThreads();
                m_Phases.clear();
                m_Started = false;
                return NURVO_E_INTERNAL;
            }
            phase.m_Threads.push_back(thread);
        }
    }
    m_Started = true;
    return NURVO_OK;
}

void MxUserProcess::StartCallbacks(KyMxData* data)
{
    if (data == nullptr || data->m_Phase < 0 || static_cast<size_t>(data->m_Phase) >= m_Phases.size())
        return;
    CbPhase& phase = *m_Phases[static_cast<size_t>(data->m_Phase)];
    // Set before the first trigger, as a quick callback may count down while the loop still runs;
    // a later store would undo that and the count would miss 0.
    phase.m_Pending.store(static_cast<int64_t>(phase.m_Threads.size()));
    for (MxCbThread* thread : phase.m_Threads)
        thread->Trigger(data);
}

void MxUserProcess::EvCbDone(int, int phase)
{
    if (phase < 0 || static_cast<size_t>(phase) >= m_Phases.size())
        return;
    // fetch_sub returns the old value. With three callbacks the results are 2, 1 and 0, so only
    // the last one posts.
    if (m_Phases[static_cast<size_t>(phase)]->m_Pending.fetch_sub(1) - 1 != 0)
        return;
    ProcMsg msg;
    msg.m_Type = PROCMSG_CB_DONE;
    msg.m_Index = phase;
    if (m_Process != nullptr)
        m_Process->NewMsg(msg);
}

void MxUserProcess::DeleteThreads()
{
    // Stopping waits for a running callback to return.
    for (std::unique_ptr<CbPhase>& phase : m_Phases)
    {
        for (MxCbThread* thread : phase->m_Threads)
        {
            thread->Stop();
            delete thread;
        }
        phase->m_Threads.clear();
    }
}

NURVO_RESULT MxUserProcess::Stop()
{
    if (!m_Started)
        return NURVO_OK;
    // Must precede clearing the phases: a thread that is ending can still call EvCbDone, which
    // looks up its phase there.
    DeleteThreads();
    m_Phases.clear();
    m_Started = false;
    return NURVO_OK;
}

NURVO_RESULT MxUserProcess::Reset()
{
    const NURVO_RESULT result = Stop();
    if (result >= 4096)
        return result;
    m_Callbacks.clear();
    return NURVO_OK;
}

} // namespace Zod1_0
