// The user-callback stage of the memoryless engine.
#include "MatrixMemoryless/MxUserProcess.h"

#include "MatrixMemoryless/MxProcessCore.h"

#include <cstdio>

//-----------------------------------------------------------------------------
// Callback thread

MxUserProcess::MxCbThread::MxCbThread(int id, const std::string& name, MxUserProcess* userProcess,
                                      KyMxCallback callback, void* context)
    : MxThread2(name), m_Id(id), m_pUserProcess(userProcess), m_Callback(callback), m_pContext(context)
{
}

// Stopping here, not in the base destructor, matters: the thread runs the overrides RunDoProc and
// RunEnd, which use members of this class that no longer exist once this destructor has ended.
MxUserProcess::MxCbThread::~MxCbThread()
{
    // The thread goes before its trigger.
    MxThread2::Stop();
    CleanUp();
}

NURVO_RESULT MxUserProcess::MxCbThread::Init()
{
    // A second Init would overwrite and leak the first trigger.
    if (m_pTrigger != nullptr)
        return NURVO_E_INIT_ERROR;
    IXpEvent* trigger = Xp::Instance()->NewEvent();
    if (trigger == nullptr)
        return NURVO_E_OUT_OF_MEM;
    const NURVO_RESULT result = trigger->Init(false);
    // Result codes of 4096 and above count as failures. The event is stored in m_pTrigger after
    // its own Init has succeeded, so a non-null m_pTrigger can be waited on.
    if (result >= 4096)
    {
        delete trigger;
        return result;
    }
    m_pTrigger = trigger;
    return NURVO_OK;
}

void MxUserProcess::MxCbThread::Trigger(KyMxData* data)
{
    // The data pointer must be stored before the event is set, because the woken thread reads
    // m_pData straight away.
    m_pData = data;
    if (m_pTrigger != nullptr)
        m_pTrigger->Set();
}

void MxUserProcess::MxCbThread::RunDoProc()
{
    if (m_pTrigger == nullptr || m_pTrigger->WaitTimeout(100) != NURVO_OK)
        return;
    // The local copy keeps the callback and the report on the same data, even if m_pData is
    // replaced meanwhile. The data must stay valid until the callback has returned, since its
    // phase is read afterwards.
    KyMxData* data = m_pData;
    if (data == nullptr)
        return;
    m_Callback(data, m_pContext);
    m_pUserProcess->EvCbDone(m_Id, data->m_Phase);
}

void MxUserProcess::MxCbThread::RunEnd()
{
    // The zero timeout only polls. A pending trigger was already counted in m_NumRunning, so it is
    // reported without running the callback.
    if (m_pTrigger == nullptr || m_pTrigger->WaitTimeout(0) != NURVO_OK)
        return;
    if (m_pData != nullptr)
        m_pUserProcess->EvCbDone(m_Id, m_pData->m_Phase);
}

void MxUserProcess::MxCbThread::CleanUp()
{
    MxCloseAndDelete(m_pTrigger);
}

//-----------------------------------------------------------------------------
// User process

MxUserProcess::Phase::~Phase()
{
    for (MxCbThread* thread : m_Threads)
        delete thread;
}

MxUserProcess::MxUserProcess(MxProcess* process) : m_pProcess(process) {}

MxUserProcess::~MxUserProcess()
{
    Reset();
}

NURVO_RESULT MxUserProcess::AddCallback(KyMxCallback callback, void* context)
{
    // Start_Init builds the threads from this list, so a callback added later would have no
    // thread.
    if (m_State != STATE_IDLE)
        return NURVO_E_STARTED;
    if (callback == nullptr)
        return NURVO_E_INVALID_ARG;
    if (m_Callbacks.size() >= MAX_CALLBACKS)
        return NURVO_E_OUT_OF_RESOURCES;
    m_Callbacks.push_back(Callback{callback, context});
    return NURVO_OK;
}

NURVO_RESULT MxUserProcess::Start_Init(int phases)
{
    if (m_State != STATE_IDLE)
        return NURVO_E_STATE;
    if (m_Callbacks.empty())
        return NURVO_E_NOT_INITIALIZED;
    if (phases < 1 || phases > MAX_PHASES)
        return NURVO_E_INVALID_ARG;
    m_Phases.resize(static_cast<size_t>(phases));
    for (std::unique_ptr<Phase>& phase : m_Phases)
    {
        if (!phase)
            phase.reset(new Phase);
    }
    for (size_t c = 0; c < m_Callbacks.size(); c++)
    {
        for (size_t p = 0; p < m_Phases.size(); p++)
        {
            Phase& phase = *m_Phases[p];
            phase.m_NumRunning.store(0);
            char name[32];
            std::snprintf(name, sizeof(name), "MX CbThread %d.%d", static_cast<int>(p), static_cast<int>(c));
            MxCbThread* thread = new MxCbThread(static_cast<int>(p * 65536 + c), name, this,
                                                m_Callbacks[c].m_Function, m_Callbacks[c].m_pContext);
            // The thread joins the phase before its Init, so that on a failure Stop_Cleanup
            // deletes it along with the others. The id for phase 2, callback 3 is 2 x 65536 + 3 =
            // 131075.
            phase.m_Threads.push_back(thread);
            if (thread->Init() >= 4096)
            {
                Stop_Cleanup();
                return NURVO_E_INTERNAL;
            }
        }
    }
    m_State = STATE_INITIALISED;
    return NURVO_OK;
}

NURVO_RESULT MxUserProcess::Start_Threads(const KyMxSchedulingArgs& args)
{
    if (m_State != STATE_INITIALISED)
        return NURVO_E_STATE;
    for (std::unique_ptr<Phase>& phase : m_Phases)
    {
        for (MxCbThread* thread : phase->m_Threads)
        {
            if (thread->Start(args) >= 4096)
            {
                // Threads already started are stopped again and the state becomes STATE_STOPPED,
                // so Stop or Stop_Cleanup has to run before another Start.
                Stop_Threads();
                return NURVO_E_INTERNAL;
            }
        }
    }
    m_State = STATE_RUNNING;
    return NURVO_OK;
}

NURVO_RESULT MxUserProcess::Start(const KyMxSchedulingArgs& args, int phases)
{
    if (m_State == STATE_RUNNING)
        return NURVO_E_STARTED;
    if (m_State != STATE_INITIALISED)
    {
        const NURVO_RESULT result = Start_Init(phases);
        if (result >= 4096)
            return result;
    }
    return Start_Threads(args);
}

void MxUserProcess::CallUserCallbacks(KyMxData* data)
{
    if (data == nullptr || data->m_Phase < 0 || data->m_Phase >= NumPhases())
        return;
    Phase& phase = *m_Phases[static_cast<size_t>(data->m_Phase)];
    // The count is set before the first trigger. Otherwise a fast callback could finish and
    // decrement it before the store, and the phase would never count down to its end.
    phase.m_NumRunning.store(static_cast<int64_t>(phase.m_Threads.size()));
    for (MxCbThread* thread : phase.m_Threads)
        thread->Trigger(data);
}

void MxUserProcess::EvCbDone(int, int phase)
{
    if (phase < 0 || phase >= NumPhases())
        return;
    // fetch_sub returns the value before the subtraction: with three callbacks the calls see 3, 2
    // and 1, and the one that sees 1 reports the phase, on its own callback thread.
    if (m_Phases[static_cast<size_t>(phase)]->m_NumRunning.fetch_sub(1) == 1)
        PhaseDone(phase);
}

void MxUserProcess::PhaseDone(int phase)
{
    if (m_pProcess != nullptr)
        m_pProcess->EvCbDone(phase);
}

NURVO_RESULT MxUserProcess::Stop_Threads()
{
    if (m_State == STATE_IDLE || m_State == STATE_STOPPED)
        return NURVO_OK;
    for (std::unique_ptr<Phase>& phase : m_Phases)
    {
        for (MxCbThread* thread : phase->m_Threads)
            thread->Stop();
    }
    // The counts are cleared after all threads have stopped, because RunEnd may still decrement
    // them during the stop.
    for (std::unique_ptr<Phase>& phase : m_Phases)
        phase->m_NumRunning.store(0);
    m_State = STATE_STOPPED;
    return NURVO_OK;
}

NURVO_RESULT MxUserProcess::Stop_Cleanup()
{
    if (m_State == STATE_RUNNING)
        return NURVO_E_STATE;
    // Clearing the phases deletes their threads through ~Phase, which is why a running state is
    // refused above.
    m_Phases.clear();
    m_State = STATE_IDLE;
    return NURVO_OK;
}

NURVO_RESULT MxUserProcess::Stop()
{
    // Stop_Threads first turns a running state into a stopped one, which Stop_Cleanup then
    // accepts. From the idle state both steps are harmless.
    Stop_Threads();
    Stop_Cleanup();
    return NURVO_OK;
}

NURVO_RESULT MxUserProcess::Reset()
{
    Stop();
    m_Callbacks.clear();
    return NURVO_OK;
}
