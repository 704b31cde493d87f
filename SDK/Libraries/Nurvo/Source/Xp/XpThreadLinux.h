// Threads on Linux.
#ifndef NURVO_XP_XPTHREADLINUX_H
#define NURVO_XP_XPTHREADLINUX_H

#include "Xp/Xp.h"

#include <pthread.h>
#include <sys/types.h>

// One object owns at most one thread at a time, from a successful Create until Close. Copying is
// deleted because the running thread holds a pointer to this object and uses its mutex and
// condition; the destructor closes, so it waits for the entry to return unless it runs on that
// very thread.
class XpThreadLinux : public IXpThread
{
public:
    XpThreadLinux();
    ~XpThreadLinux() override;
    XpThreadLinux(const XpThreadLinux&) = delete;
    XpThreadLinux& operator=(const XpThreadLinux&) = delete;

    NURVO_RESULT Create(void (*entry)(void*), void* arg) override;
    NURVO_RESULT SetAffinity(const std::vector<int>& cpus) override;
    NURVO_RESULT SetName(const char* name) override;
    NURVO_RESULT SetPriority(ThreadPrioLevel level) override;
    NURVO_RESULT SetPriority(int policy, int priority) override;
    NURVO_RESULT WaitFinished() override;
    NURVO_RESULT Close() override;

private:
    static void* ThreadMain(void* self);

    pthread_t m_Thread;
    void (*m_pEntry)(void*);
    void* m_pArg;
    // Stays true after WaitFinished, so a new Create is refused until Close.
    bool m_Created;
    bool m_Started;         // started and not yet joined
    pid_t m_Tid;            // kernel thread id, recorded by the thread itself
    // Held by Create across the thread's start; with m_StartCond it hands over m_Tid.
    pthread_mutex_t m_StartMutex;
    pthread_cond_t m_StartCond;
};

#endif // NURVO_XP_XPTHREADLINUX_H
