// Recursive locks on Linux: the critical section and the mutex behave alike.
#ifndef NURVO_XP_XPMUTEXLINUX_H
#define NURVO_XP_XPMUTEXLINUX_H

#include "Xp/Xp.h"

#include <pthread.h>

// One recursive mutex behind either lock interface.
template <class Interface>
class XpRecursiveLockLinux : public Interface
{
public:
    XpRecursiveLockLinux() : m_Mutex(), m_Initialized(false) {}
    ~XpRecursiveLockLinux() override { Close(); }
    XpRecursiveLockLinux(const XpRecursiveLockLinux&) = delete;
    XpRecursiveLockLinux& operator=(const XpRecursiveLockLinux&) = delete;

    NURVO_RESULT Init() override;
    NURVO_RESULT Lock() override;
    NURVO_RESULT Unlock() override;
    NURVO_RESULT Close() override;

private:
    pthread_mutex_t m_Mutex;
    bool m_Initialized;
};

class XpCritSecLinux : public XpRecursiveLockLinux<IXpCritSec>
{
};

class XpMutexLinux : public XpRecursiveLockLinux<IXpMutex>
{
};

// Creates a recursive mutex; the result code of the layer's conventions.
NURVO_RESULT XpInitRecursiveMutex(pthread_mutex_t* mutex);
// Maps the failure of locking a mutex.
NURVO_RESULT XpLockFailure(int error);

#endif // NURVO_XP_XPMUTEXLINUX_H
