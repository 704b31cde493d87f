// Mutexes shared by all processes of the machine, on Windows: kernel mutexes
// in the "Global\" namespace.
#ifndef NURVO_XP_XPNAMEDMUTEXWINDOWS_H
#define NURVO_XP_XPNAMEDMUTEXWINDOWS_H

#include "Xp/Xp.h"

#include <windows.h>

class XpNamedMutexWindows : public IXpNamedMutex
{
public:
    XpNamedMutexWindows();
    ~XpNamedMutexWindows() override;
    XpNamedMutexWindows(const XpNamedMutexWindows&) = delete;
    XpNamedMutexWindows& operator=(const XpNamedMutexWindows&) = delete;

    NURVO_RESULT CreateNew(const char* name) override;
    NURVO_RESULT CreateOrOpen(const char* name) override;
    // key: the full object name as GetKey hands it out.
    NURVO_RESULT OpenExisting(const char* key) override;
    NURVO_RESULT GetKey(char* buffer, unsigned size) override;
    NURVO_RESULT Lock(int timeoutMs) override;
    NURVO_RESULT Unlock() override;
    NURVO_RESULT Close() override;

private:
    NURVO_RESULT Create(const char* name, bool exclusive);

    HANDLE m_Mutex;             // null when none
    char m_Name[100];           // full object name
};

#endif // NURVO_XP_XPNAMEDMUTEXWINDOWS_H
