/*
 * Implements an event as a flag guarded by a mutex, with a condition variable that wakes the
 * threads waiting for it. Init must succeed before the other calls do anything; until then they
 * return NURVO_E_NOT_INITIALIZED. Set and Reset both change the flag through SetSignalled, and the
 * two waits sleep until they find it set. An event that is not manual-reset is cleared by the wait
 * that sees it, so one Set releases one waiter.
 */
#include "Xp/XpEventLinux.h"

#include "Xp/XpClockLinux.h"
#include "Xp/XpMutexLinux.h"

#include <cerrno>
#include <ctime>
#include <new>

IXpEvent* Xp::NewEvent()
{
    return new (std::nothrow) XpEventLinux();
}

XpEventLinux::XpEventLinux()
    : m_Initialized(false)
    , m_Cond()
    , m_Mutex()
    , m_Signalled(false)
    , m_ManualReset(false)
{
}

XpEventLinux::~XpEventLinux()
{
    Close();
}

NURVO_RESULT XpEventLinux::Init(bool manualReset)
{
    if (m_Initialized)
        return NURVO_E_IN_USE;

    pthread_condattr_t condAttr;
    if (pthread_condattr_init(&condAttr) != 0)
        return NURVO_E_OUT_OF_MEM;
    // The timed wait measures its deadline on this clock, so changing the system's wall clock
    // neither shortens nor prolongs a wait.
    if (pthread_condattr_setclock(&condAttr, CLOCK_MONOTONIC) != 0)
    {
        pthread_condattr_destroy(&condAttr);
        return NURVO_E_INTERNAL;
    }
    int rc = pthread_mutex_init(&m_Mutex, nullptr);
    if (rc != 0)
    {
        pthread_condattr_destroy(&condAttr);
        return rc == ENOMEM ? NURVO_E_OUT_OF_MEM
               : rc == EPERM ? NURVO_E_NO_PERMISSION : NURVO_E_INTERNAL;
    }
    rc = pthread_cond_init(&m_Cond, &condAttr);
    // The condition keeps no tie to the attributes, so they go here whether or not its creation
    // succeeded.
    pthread_condattr_destroy(&condAttr);
    if (rc != 0)
    {
        pthread_mutex_destroy(&m_Mutex);
        return rc == ENOMEM ? NURVO_E_OUT_OF_MEM : NURVO_E_INTERNAL;
    }
    m_Signalled = false;
    m_ManualReset = manualReset;
    m_Initialized = true;
    return NURVO_OK;
}

NURVO_RESULT XpEventLinux::Set()
{
    return SetSignalled(true);
}

NURVO_RESULT XpEventLinux::Reset()
{
    return SetSignalled(false);
}

NURVO_RESULT XpEventLinux::SetSignalled(bool signalled)
{
    if (!m_Initialized)
        return NURVO_E_NOT_INITIALIZED;
    const int rc = pthread_mutex_lock(&m_Mutex);
    if (rc != 0)
        return XpLockFailure(rc);
    m_Signalled = signalled;
    // Wakes every waiter even for an auto-reset event; each looks at the flag again under the
    // mutex, and the first to find it set clears it, so the others sleep on.
    if (signalled)
        pthread_cond_broadcast(&m_Cond);
    pthread_mutex_unlock(&m_Mutex);
    return NURVO_OK;
}

NURVO_RESULT XpEventLinux::Wait()
{
    if (!m_Initialized)
        return NURVO_E_NOT_INITIALIZED;
    const int rc = pthread_mutex_lock(&m_Mutex);
    if (rc != 0)
        return XpLockFailure(rc);
    while (!m_Signalled)
        pthread_cond_wait(&m_Cond, &m_Mutex);
    if (!m_ManualReset)
        m_Signalled = false;
    pthread_mutex_unlock(&m_Mutex);
    return NURVO_OK;
}

NURVO_RESULT XpEventLinux::WaitTimeout(unsigned ms)
{
    if (!m_Initialized)
        return NURVO_E_NOT_INITIALIZED;
    // Fixed once, before the lock: time spent getting the mutex and repeated wake-ups all count
    // against ms.
    const timespec deadline = XpDeadlineAfterMs(ms);

    const int rc = pthread_mutex_lock(&m_Mutex);
    if (rc != 0)
        return XpLockFailure(rc);
    // Waits again after a wake-up that finds the flag clear (spurious, or the
    // signal taken by another waiter), until the deadline. A zero time-out
    // only looks at the flag: the timed wait would give up the processor.
    while (!m_Signalled && ms != 0)
    {
        if (pthread_cond_timedwait(&m_Cond, &m_Mutex, &deadline) == ETIMEDOUT)
            break;
    }
    // The flag decides, not the return code of the wait, so a signal that arrives just as the time
    // runs out still counts.
    const bool signalled = m_Signalled;
    if (signalled && !m_ManualReset)
        m_Signalled = false;
    pthread_mutex_unlock(&m_Mutex);
    return signalled ? NURVO_OK : NURVO_E_TIMEOUT;
}

// No thread may still be waiting here. Init can set the event up again afterwards.
NURVO_RESULT XpEventLinux::Close()
{
    if (!m_Initialized)
        return NURVO_E_NOT_INITIALIZED;
    pthread_cond_destroy(&m_Cond);
    pthread_mutex_destroy(&m_Mutex);
    m_Initialized = false;
    return NURVO_OK;
}
