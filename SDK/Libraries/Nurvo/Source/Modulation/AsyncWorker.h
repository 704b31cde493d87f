// A worker thread fed through two predicates: a producer puts items and a
// consumer (the thread) gets them; each side waits on its own event only
// after it announced under the lock that it waits, so no wake-up is lost.
#ifndef NURVO_MODULATION_ASYNCWORKER_H
#define NURVO_MODULATION_ASYNCWORKER_H

#include "Nurvo.h"
#include "Xp/Xp.h"

#include <atomic>

class AsyncWorker
{
public:
    AsyncWorker();
    virtual ~AsyncWorker();
    AsyncWorker(const AsyncWorker&) = delete;
    AsyncWorker& operator=(const AsyncWorker&) = delete;

    virtual bool ItemAvailable(int n);
    virtual bool RoomAvailable(int n);
    virtual void Worker();

    NURVO_RESULT Start();
    NURVO_RESULT Stop();
    // True when n items (room for n) are there; false without wait when they
    // are not, and false once a stop was requested.
    bool GetItem(bool wait, int n);
    bool PutItem(bool wait, int n);
    void GetItemFinished();
    void PutItemFinished();

protected:
    bool StopRequested() const { return m_Stop; }

private:
    static void WorkerEntry(void* self);
    bool WaitFor(bool wait, int n, bool item);

    IXpEvent* m_pItemEvent;
    IXpEvent* m_pRoomEvent;
    IXpThread* m_pThread;
    bool m_Running;
    bool m_WaitItem;
    bool m_WaitRoom;
    std::atomic<bool> m_Stop;
    IXpCritSec* m_pLock;
};

#endif
