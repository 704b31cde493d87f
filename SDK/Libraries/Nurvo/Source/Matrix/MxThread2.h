// Matrix threads: a named thread that repeats one work step until its stop
// event is set, and a thread whose work step is a message loop fed by any
// thread through a queue that loses no message.
#ifndef NURVO_MATRIX_MXTHREAD2_H
#define NURVO_MATRIX_MXTHREAD2_H

#include "Xp/Xp.h"

#include <functional>
#include <string>
#include <vector>

// Closes and deletes a platform object (an event, a lock) and clears the
// pointer; nothing for a null pointer.
template <typename T>
void MxCloseAndDelete(T*& object)
{
    if (object == nullptr)
        return;
    object->Close();
    delete object;
    object = nullptr;
}

class MxThread2
{
public:
    explicit MxThread2(const std::string& name);
    MxThread2(const MxThread2&) = delete;
    MxThread2& operator=(const MxThread2&) = delete;

    // Starts the thread with the scheduling (a policy or priority the system
    // refuses is ignored). A failure leaves no thread or event behind.
    virtual NURVO_RESULT Start(const KyMxSchedulingArgs& args);
    // Sets the stop event and waits for the thread; NURVO_OK also when it
    // does not run. Called by the owner, never by the thread itself.
    virtual NURVO_RESULT Stop();
    // Run on the owner's thread before the start and after the stop.
    virtual NURVO_RESULT StartBegin() { return NURVO_OK; }
    virtual NURVO_RESULT StopEnd() { return NURVO_OK; }
    // The thread body: RunBegin, RunDoProc until the stop event is set, RunEnd.
    virtual void Run();
    virtual void RunBegin() {}
    // One work step; returns by itself from time to time.
    virtual void RunDoProc() = 0;
    virtual void RunEnd() {}
    virtual ~MxThread2();

    static void ThreadEntryPoint(void* context);
    bool IsRunning() const { return m_pThread != nullptr; }

protected:
    std::string m_ThreadName;
    IXpThread* m_pThread = nullptr;
    IXpEvent* m_pStopEvent = nullptr;   // manual reset
};

class MxThreadWithMsgLoop : public MxThread2
{
public:
    // The base of every message; type -1 is the stop message.
    class ThreadMessage
    {
    public:
        ThreadMessage(int msgClass, int msgType) : m_MsgClass(msgClass), m_MsgType(msgType) {}
        virtual ~ThreadMessage() {}
        // Whether this message makes the queued one needless (a later clock
        // for an earlier one), so that it may take its place in a queue at
        // its size. None by default.
        virtual bool Replaces(const ThreadMessage& /*queued*/) const { return false; }

        int m_MsgClass;
        int m_MsgType;
    };
    typedef std::function<void(ThreadMessage&)> Handler;

    // maxQueueSize (2 at least) is what the loop expects to hold: once the
    // queue holds that many, a message that replaces a queued one of its
    // kind takes its place; every other message waits beyond it. No message
    // is dropped.
    MxThreadWithMsgLoop(const std::string& name, Handler handler, size_t maxQueueSize);

    // Posts a stop message, which goes first, then stops the thread.
    // Messages still queued are not handed out.
    NURVO_RESULT Stop() override;
    // Hands the queued messages, oldest first, to the handler; each is
    // destroyed as soon as the handler returns.
    void RunDoProc() override;
    ~MxThreadWithMsgLoop() override;
    // From any thread; the loop owns the message from now on.
    virtual void PostMsg(ThreadMessage* msg);
    // Destroys every queued message.
    void FlushMessages();
    // Messages waiting in the queue.
    size_t NumQueued();

private:
    static constexpr int STOP_MSG = -1;

    size_t m_MaxQueueSize;
    std::vector<ThreadMessage*> m_Queue;
    std::vector<ThreadMessage*> m_Batch;    // the loop thread's taken queue
    bool m_Waiting = false;     // the loop waits for the event (queue lock)
    IXpCritSec* m_pQueueLock;
    IXpEvent* m_pMsgEvent;      // automatic reset
    Handler m_Handler;
};

#endif // NURVO_MATRIX_MXTHREAD2_H
