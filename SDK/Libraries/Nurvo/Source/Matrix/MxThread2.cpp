// Matrix threads with message loops.
#include "Matrix/MxThread2.h"

#include "Matrix/MxUtility.h"

#include <algorithm>
#include <memory>

MxThread2::MxThread2(const std::string& name) : m_ThreadName(name) {}

MxThread2::~MxThread2()
{
    MxThread2::Stop();
}

NURVO_RESULT MxThread2::Start(const KyMxSchedulingArgs& args)
{
    if (m_pThread != nullptr)
        return NURVO_E_IN_USE;
    NURVO_RESULT result = StartBegin();
    if (result >= 4096)
        return result;
    IXpEvent* stopEvent = Xp::Instance()->NewEvent();
    if (stopEvent == nullptr)
        return NURVO_E_OUT_OF_MEM;
    result = stopEvent->Init(true);
    if (result >= 4096)
    {
        delete stopEvent;
        return result;
    }
    m_pStopEvent = stopEvent;
    IXpThread* thread = Xp::Instance()->NewThread();
    result = thread == nullptr ? NURVO_E_OUT_OF_MEM : thread->Create(&MxThread2::ThreadEntryPoint, this);
    if (result >= 4096)
    {
        MxCloseAndDelete(m_pStopEvent);
        delete thread;
        return result;
    }
    m_pThread = thread;
    m_pThread->SetName(m_ThreadName.c_str());
    m_pThread->SetPriority(args.m_Policy, args.m_Priority);
    if (!args.m_CpuAffinity.empty())
        m_pThread->SetAffinity(args.m_CpuAffinity);
    return NURVO_OK;
}

NURVO_RESULT MxThread2::Stop()
{
    if (m_pThread == nullptr)
        return NURVO_OK;
    m_pStopEvent->Set();
    const NURVO_RESULT result = m_pThread->WaitFinished();
    if (result >= 4096)
        return result;
    MxCloseAndDelete(m_pThread);
    MxCloseAndDelete(m_pStopEvent);
    StopEnd();
    return NURVO_OK;
}

void MxThread2::ThreadEntryPoint(void* context)
{
    static_cast<MxThread2*>(context)->Run();
}

void MxThread2::Run()
{
    RunBegin();
    while (m_pStopEvent->WaitTimeout(0) == NURVO_E_TIMEOUT)
        RunDoProc();
    RunEnd();
}

//-----------------------------------------------------------------------------
// Message loop

MxThreadWithMsgLoop::MxThreadWithMsgLoop(const std::string& name, Handler handler,
                                         size_t maxQueueSize)
    : MxThread2(name), m_MaxQueueSize(std::max<size_t>(2, maxQueueSize)),
      m_pQueueLock(Xp::Instance()->NewCritSec()), m_pMsgEvent(Xp::Instance()->NewEvent()),
      m_Handler(std::move(handler))
{
    if (m_pQueueLock != nullptr)
        m_pQueueLock->Init();
    if (m_pMsgEvent != nullptr)
        m_pMsgEvent->Init(false);
}

MxThreadWithMsgLoop::~MxThreadWithMsgLoop()
{
    MxThreadWithMsgLoop::Stop();
    MxCloseAndDelete(m_pMsgEvent);
    MxCloseAndDelete(m_pQueueLock);
    m_Handler = nullptr;
    for (ThreadMessage* msg : m_Queue)
        delete msg;
    m_Queue.clear();
}

void MxThreadWithMsgLoop::PostMsg(ThreadMessage* msg)
{
    if (msg == nullptr)
        return;
    ThreadMessage* replaced = nullptr;
    bool beyond = false;
    bool wake = false;
    {
        CritSecAutoLock lock(m_pQueueLock);
        // Only a loop that found the queue empty waits for the event; a busy
        // loop looks at the queue again before it waits.
        wake = m_Waiting;
        m_Waiting = false;
        if (msg->m_MsgType == STOP_MSG)
            m_Queue.insert(m_Queue.begin(), msg);
        else
        {
            if (m_Queue.size() >= m_MaxQueueSize)
            {
                // The latest queued message this one makes needless goes;
                // without one the queue grows past its size.
                for (size_t i = m_Queue.size(); i-- > 0 && replaced == nullptr;)
                    if (m_Queue[i]->m_MsgType != STOP_MSG && msg->Replaces(*m_Queue[i]))
                    {
                        replaced = m_Queue[i];
                        m_Queue.erase(m_Queue.begin() + static_cast<std::ptrdiff_t>(i));
                    }
                beyond = replaced == nullptr;
            }
            m_Queue.push_back(msg);
        }
    }
    // A message that holds a frame releases it outside the queue's lock.
    delete replaced;
    if (beyond)
        MxUtility::Instance()->Log(LogLevel(0), LogLevel(3), __FILE__, __LINE__,
                                   "Message queue beyond its size of %llu",
                                   static_cast<unsigned long long>(m_MaxQueueSize));
    if (wake)
        m_pMsgEvent->Set();
}

void MxThreadWithMsgLoop::RunDoProc()
{
    // The batch keeps its storage from pass to pass.
    std::vector<ThreadMessage*>& batch = m_Batch;
    batch.clear();
    {
        CritSecAutoLock lock(m_pQueueLock);
        if (m_Queue.empty())
        {
            m_Waiting = true;
            lock.Unlock();
            if (m_pMsgEvent->WaitTimeout(0xFFFFFFFFu) != NURVO_OK)
                return;
            CritSecAutoLock again(m_pQueueLock);
            batch.swap(m_Queue);
        }
        else
            batch.swap(m_Queue);
    }
    // Each message goes once it was handled, so that what it holds (a
    // frame) is free again at once, not at the end of the batch.
    for (size_t i = 0; i < batch.size(); i++)
    {
        std::unique_ptr<ThreadMessage> msg(batch[i]);
        batch[i] = nullptr;
        if (msg->m_MsgType == STOP_MSG)
        {
            // The rest of the batch is not handed out.
            m_pStopEvent->Set();
            for (size_t k = i + 1; k < batch.size(); k++)
                delete batch[k];
            break;
        }
        if (m_Handler)
            m_Handler(*msg);
    }
    batch.clear();
}

NURVO_RESULT MxThreadWithMsgLoop::Stop()
{
    if (m_pMsgEvent == nullptr)
        return NURVO_OK;
    PostMsg(new ThreadMessage(0, STOP_MSG));
    return MxThread2::Stop();
}

void MxThreadWithMsgLoop::FlushMessages()
{
    // The event stays as it is: a loop woken for flushed messages finds the
    // queue empty and waits again.
    CritSecAutoLock lock(m_pQueueLock);
    for (ThreadMessage* msg : m_Queue)
        delete msg;
    m_Queue.clear();
}

size_t MxThreadWithMsgLoop::NumQueued()
{
    CritSecAutoLock lock(m_pQueueLock);
    return m_Queue.size();
}
