/*
 * Puts one recursive pthread mutex behind both Linux lock interfaces and translates pthread errors
 * into result codes. The factories return locks that are not yet initialised, or null when memory
 * runs out. Init must succeed before Lock and Unlock work, and Close, which the destructor also
 * calls, ends that span.
 */
#include "Xp/XpMutexLinux.h"

#include <cerrno>
#include <new>

IXpCritSec* Xp::NewCritSec()
{
    return new (std::nothrow) XpCritSecLinux();
}

IXpMutex* Xp::NewMutex()
{
    return new (std::nothrow) XpMutexLinux();
}

NURVO_RESULT XpInitRecursiveMutex(pthread_mutex_t* mutex)
{
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0)
        return NURVO_E_OUT_OF_MEM;
    if (pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) != 0)
    {
        pthread_mutexattr_destroy(&attr);
        return NURVO_E_INTERNAL;
    }
    const int rc = pthread_mutex_init(mutex, &attr);
    // pthread_mutex_init has finished with the attributes, so they are released here once for
    // every outcome below.
    pthread_mutexattr_destroy(&attr);
    switch (rc)
    {
    case 0: return NURVO_OK;
    case ENOMEM: return NURVO_E_OUT_OF_MEM;
    case EPERM: return NURVO_E_NO_PERMISSION;
    default: return NURVO_E_INTERNAL;
    }
}

NURVO_RESULT XpLockFailure(int error)
{
    return error == EDEADLK ? NURVO_E_LOCKED : NURVO_E_INTERNAL;
}

template <class Interface>
NURVO_RESULT XpRecursiveLockLinux<Interface>::Init()
{
    // Initialising a live mutex again is undefined behaviour, so a second Init is refused until
    // Close has run.
    if (m_Initialized)
        return NURVO_E_IN_USE;
    const NURVO_RESULT result = XpInitRecursiveMutex(&m_Mutex);
    if (result == NURVO_OK)
        m_Initialized = true;
    return result;
}

template <class Interface>
NURVO_RESULT XpRecursiveLockLinux<Interface>::Lock()
{
    if (!m_Initialized)
        return NURVO_E_NOT_INITIALIZED;
    // The owning thread may lock again without blocking. Each successful Lock needs its own
    // Unlock: after two locks, one Unlock still leaves the mutex held.
    const int rc = pthread_mutex_lock(&m_Mutex);
    return rc == 0 ? NURVO_OK : XpLockFailure(rc);
}

template <class Interface>
NURVO_RESULT XpRecursiveLockLinux<Interface>::Unlock()
{
    if (!m_Initialized)
        return NURVO_E_NOT_INITIALIZED;
    const int rc = pthread_mutex_unlock(&m_Mutex);
    if (rc == 0)
        return NURVO_OK;
    // A recursive mutex answers EPERM when the calling thread does not own it, whether it is free
    // or held by another thread.
    return rc == EPERM ? NURVO_E_NOT_LOCKED : NURVO_E_INTERNAL;
}

template <class Interface>
NURVO_RESULT XpRecursiveLockLinux<Interface>::Close()
{
    if (!m_Initialized)
        return NURVO_E_NOT_INITIALIZED;
    // No thread may hold or wait for the mutex here, because destroying a locked one is undefined.
    // Afterwards Init may be called again.
    pthread_mutex_destroy(&m_Mutex);
    m_Initialized = false;
    return NURVO_OK;
}

// The template bodies live in this source file, so both interfaces are instantiated here; a
// further interface would need its own line or fail to link.
template class XpRecursiveLockLinux<IXpCritSec>;
template class XpRecursiveLockLinux<IXpMutex>;
