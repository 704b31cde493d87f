// Named mutexes on Linux: a System V semaphore keyed by a file under /dev/shm.
// The system undoes the hold of a process that dies.
#ifndef NURVO_XP_XPNAMEDMUTEXLINUX_H
#define NURVO_XP_XPNAMEDMUTEXLINUX_H

#include "Xp/Xp.h"

#include <sys/types.h>

class XpNamedMutexLinux : public IXpNamedMutex
{
public:
    static const char* const m_pPrefix;

    XpNamedMutexLinux();
    ~XpNamedMutexLinux() override;
    XpNamedMutexLinux(const XpNamedMutexLinux&) = delete;
    XpNamedMutexLinux& operator=(const XpNamedMutexLinux&) = delete;

    NURVO_RESULT CreateNew(const char* name) override;
    NURVO_RESULT CreateOrOpen(const char* name) override;
    NURVO_RESULT OpenExisting(const char* key) override;
    NURVO_RESULT GetKey(char* buffer, unsigned size) override;
    NURVO_RESULT Lock(int timeoutMs) override;
    NURVO_RESULT Unlock() override;
    NURVO_RESULT Close() override;

private:
    NURVO_RESULT Create(const char* name, bool exclusive);

    char m_KeyFile[100];
    key_t m_Key;
    int m_SemId;            // -1 while closed
    bool m_Creator;
};

#endif // NURVO_XP_XPNAMEDMUTEXLINUX_H
