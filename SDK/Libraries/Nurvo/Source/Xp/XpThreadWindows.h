// Threads on Windows.
#ifndef NURVO_XP_XPTHREADWINDOWS_H
#define NURVO_XP_XPTHREADWINDOWS_H

#include "Xp/Xp.h"

#include <windows.h>

// Owns one thread handle at a time, and the thread keeps a raw pointer to the object, which is why
// copying is deleted. The destructor goes through Close and so blocks until the entry has
// returned.
class XpThreadWindows : public IXpThread
{
public:
    XpThreadWindows();
    ~XpThreadWindows() override;
    XpThreadWindows(const XpThreadWindows&) = delete;
    XpThreadWindows& operator=(const XpThreadWindows&) = delete;

    NURVO_RESULT Create(void (*entry)(void*), void* arg) override;
    NURVO_RESULT SetAffinity(const std::vector<int>& cpus) override;
    NURVO_RESULT SetName(const char* name) override;
    NURVO_RESULT SetPriority(ThreadPrioLevel level) override;
    NURVO_RESULT SetPriority(int policy, int priority) override;
    NURVO_RESULT WaitFinished() override;
    NURVO_RESULT Close() override;

private:
    static DWORD WINAPI ThreadMain(LPVOID self);

    // Cleared by the first WaitFinished, while m_Thread stays set until Close; in between,
    // priority calls still find a handle and Create is still refused.
    bool m_Running;             // started and not yet waited for
    HANDLE m_Thread;            // null when none
    void (*m_pEntry)(void*);
    void* m_pArg;
};

#endif // NURVO_XP_XPTHREADWINDOWS_H
