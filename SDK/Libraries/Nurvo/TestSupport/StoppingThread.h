// A thread of a test that is told to stop and joined when it goes out of
// scope, also when an assertion ends the test early (a std::thread still
// joinable there would end the process without a word of the failure).
#ifndef NURVO_TESTSUPPORT_STOPPINGTHREAD_H
#define NURVO_TESTSUPPORT_STOPPINGTHREAD_H

#include <atomic>
#include <thread>
#include <utility>

class StoppingThread
{
public:
    // Runs body, which returns once stop is set.
    template <class Body>
    StoppingThread(std::atomic<bool>& stop, Body body) : m_Stop(stop), m_Thread(std::move(body))
    {
    }
    StoppingThread(const StoppingThread&) = delete;
    StoppingThread& operator=(const StoppingThread&) = delete;
    ~StoppingThread() { Join(); }

    // Sets stop and waits for the thread to end.
    void Join()
    {
        m_Stop = true;
        if (m_Thread.joinable())
            m_Thread.join();
    }

private:
    std::atomic<bool>& m_Stop;
    std::thread m_Thread;
};

#endif // NURVO_TESTSUPPORT_STOPPINGTHREAD_H
