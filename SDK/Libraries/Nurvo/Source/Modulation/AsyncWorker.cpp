/*
 * Runs a virtual Worker on its own thread and lets two sides block on conditions that a derived
 * class defines. WaitFor tests the condition under the lock, raises a wait flag and sleeps on an
 * event; the opposite side's Finished call sees the flag and sets that event. Stop overrides both
 * conditions, so waiting threads return false and the worker can end.
 */
#include "Modulation/AsyncWorker.h"

AsyncWorker::AsyncWorker()
    : m_pItemEvent(Xp::Instance()->NewEvent()), m_pRoomEvent(Xp::Instance()->NewEvent()),
      m_pThread(Xp::Instance()->NewThread()), m_Running(false), m_WaitItem(false), m_WaitRoom(false), m_Stop(false),
      m_pLock(Xp::Instance()->NewCritSec())
{
    if (m_pItemEvent != nullptr)
        m_pItemEvent->Init(false);
    if (m_pRoomEvent != nullptr)
        m_pRoomEvent->Init(false);
    if (m_pLock != nullptr)
        m_pLock->Init();
}

AsyncWorker::~AsyncWorker()
{
    // Derived overrides are already gone here, so a derived class has to call Stop in its own
    // destructor while its Worker is still valid.
    Stop();
    delete m_pThread;
    for (IXpEvent* e : {m_pItemEvent, m_pRoomEvent})
        if (e != nullptr)
        {
            e->Close();
            delete e;
        }
    if (m_pLock != nullptr)
    {
        m_pLock->Close();
        delete m_pLock;
    }
}

bool AsyncWorker::ItemAvailable(int)
{
    return false;
}

bool AsyncWorker::RoomAvailable(int)
{
    return false;
}

void AsyncWorker::Worker()
{
}

void AsyncWorker::WorkerEntry(void* self)
{
    static_cast<AsyncWorker*>(self)->Worker();
}

NURVO_RESULT AsyncWorker::Start()
{
    if (m_Running)
        return NURVO_OK;
    // Failed allocations in the constructor surface here, as it has no result to return.
    if (m_pItemEvent == nullptr || m_pRoomEvent == nullptr || m_pThread == nullptr || m_pLock == nullptr)
        return NURVO_E_OUT_OF_MEM;
    m_pLock->Lock();
    m_WaitItem = m_WaitRoom = false;
    m_Stop = false;
    // Stop leaves both events set, so they are cleared before a new run.
    NURVO_RESULT rc = m_pItemEvent->Reset();
    if (rc == NURVO_OK)
        rc = m_pRoomEvent->Reset();
    if (rc != NURVO_OK)
    {
        m_Running = false;
        // Stop takes the lock itself, so it is released first.
        m_pLock->Unlock();
        Stop();
        return rc;
    }
    rc = m_pThread->Create(&AsyncWorker::WorkerEntry, this);
    m_Running = rc == NURVO_OK;
    m_pLock->Unlock();
    if (rc != NURVO_OK)
    {
        Stop();
        return rc;
    }
    return NURVO_OK;
}

NURVO_RESULT AsyncWorker::Stop()
{
    // Set before the events, so that a woken waiter finds the stop request.
    m_Stop = true;
    if (m_pLock == nullptr)
        return NURVO_OK;
    m_pLock->Lock();
    if (m_pItemEvent != nullptr)
        m_pItemEvent->Set();
    if (m_pRoomEvent != nullptr)
        m_pRoomEvent->Set();
    m_pLock->Unlock();
    if (m_Running && m_pThread != nullptr)
    {
        m_pThread->WaitFinished();
        m_pThread->Close();
    }
    m_Running = false;
    return NURVO_OK;
}

bool AsyncWorker::WaitFor(bool wait, int n, bool item)
{
    if (m_pLock == nullptr)
        return false;
    m_pLock->Lock();
    while (!m_Stop)
    {
        // Tested again after each wake-up, because an event alone does not prove that n items or
        // enough room are there.
        if (item ? ItemAvailable(n) : RoomAvailable(n))
            break;
        if (!wait)
        {
            m_pLock->Unlock();
            return false;
        }
        (item ? m_WaitItem : m_WaitRoom) = true;
        // Waiting with the lock held would keep the other side from ever reaching its Set call.
        m_pLock->Unlock();
        (item ? m_pItemEvent : m_pRoomEvent)->Wait();
        m_pLock->Lock();
    }
    m_pLock->Unlock();
    return !m_Stop;
}

bool AsyncWorker::GetItem(bool wait, int n)
{
    return WaitFor(wait, n, true);
}

bool AsyncWorker::PutItem(bool wait, int n)
{
    return WaitFor(wait, n, false);
}

void AsyncWorker::GetItemFinished()
{
    // Call this after the items were removed, or the woken producer would still find no room.
    m_pLock->Lock();
    if (m_WaitRoom)
    {
        m_WaitRoom = false;
        m_pRoomEvent->Set();
    }
    m_pLock->Unlock();
}

void AsyncWorker::PutItemFinished()
{
    m_pLock->Lock();
    if (m_WaitItem)
    {
        m_WaitItem = false;
        m_pItemEvent->Set();
    }
    m_pLock->Unlock();
}
