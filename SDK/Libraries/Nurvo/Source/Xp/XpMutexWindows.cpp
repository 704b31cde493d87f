/*
 * Implements the two lock interfaces with a Windows critical section and an unnamed kernel mutex.
 * Both become usable through Init and unusable through Close, which the destructors also call, and
 * outside that span Lock and Unlock return NURVO_E_NOT_INITIALIZED. They differ on a repeated
 * Init: the critical section accepts it and changes nothing, while the mutex answers
 * NURVO_E_IN_USE.
 */
#include "Xp/XpMutexWindows.h"

#include <new>

IXpCritSec* Xp::NewCritSec()
{
    return new (std::nothrow) XpCritSecWindows();
}

IXpMutex* Xp::NewMutex()
{
    return new (std::nothrow) XpMutexWindows();
}

//-----------------------------------------------------------------------------
// Critical section

XpCritSecWindows::XpCritSecWindows()
    : m_Initialized(false)
    , m_CritSec()
{
}

XpCritSecWindows::~XpCritSecWindows()
{
    Close();
}

NURVO_RESULT XpCritSecWindows::Init()
{
    if (!m_Initialized)
    {
        InitializeCriticalSection(&m_CritSec);
        m_Initialized = true;
    }
    return NURVO_OK;
}

NURVO_RESULT XpCritSecWindows::Lock()
{
    if (!m_Initialized)
        return NURVO_E_NOT_INITIALIZED;
    // Waits without a time-out. The owning thread may enter again, and must leave as many times as
    // it entered.
    EnterCriticalSection(&m_CritSec);
    return NURVO_OK;
}

NURVO_RESULT XpCritSecWindows::Unlock()
{
    if (!m_Initialized)
        return NURVO_E_NOT_INITIALIZED;
    // The calling thread must own the section: LeaveCriticalSection reports no error, unlike the
    // mutex, whose Unlock can answer NURVO_E_NOT_LOCKED.
    LeaveCriticalSection(&m_CritSec);
    return NURVO_OK;
}

NURVO_RESULT XpCritSecWindows::Close()
{
    // The flag makes repeated closing harmless, such as Close followed by the destructor. No
    // thread may still own the section at this point.
    if (m_Initialized)
        DeleteCriticalSection(&m_CritSec);
    m_Initialized = false;
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// Mutex

XpMutexWindows::XpMutexWindows()
    : m_Initialized(false)
    , m_Mutex(nullptr)
{
}

XpMutexWindows::~XpMutexWindows()
{
    Close();
}

NURVO_RESULT XpMutexWindows::Init()
{
    if (m_Initialized)
        return NURVO_E_IN_USE;
    // FALSE leaves the new mutex free, so the creating thread must call Lock like any other.
    // Failure is reported as null, not INVALID_HANDLE_VALUE.
    m_Mutex = CreateMutexW(nullptr, FALSE, nullptr);
    if (m_Mutex == nullptr)
        return NURVO_E_OUT_OF_RESOURCES;
    m_Initialized = true;
    return NURVO_OK;
}

NURVO_RESULT XpMutexWindows::Lock()
{
    if (!m_Initialized)
        return NURVO_E_NOT_INITIALIZED;
    const DWORD answer = WaitForSingleObject(m_Mutex, INFINITE);
    if (answer == WAIT_OBJECT_0)
        return NURVO_OK;
    // Abandoned by a thread that ended holding it: the caller owns it now,
    // and gives it back, so that the failure does not block every later Lock.
    if (answer == WAIT_ABANDONED)
        ReleaseMutex(m_Mutex);
    // Reached after an abandoned or failed wait. The caller does not hold the mutex in either case
    // and must not call Unlock.
    return NURVO_E_NO_PERMISSION;
}

NURVO_RESULT XpMutexWindows::Unlock()
{
    if (!m_Initialized)
        return NURVO_E_NOT_INITIALIZED;
    // ReleaseMutex fails when the calling thread is not the owner. A thread that locked twice has
    // to release twice.
    return ReleaseMutex(m_Mutex) ? NURVO_OK : NURVO_E_NOT_LOCKED;
}

NURVO_RESULT XpMutexWindows::Close()
{
    if (m_Initialized)
        CloseHandle(m_Mutex);
    // Cleared together with the flag, so the destructor's Close cannot close the same handle
    // again.
    m_Mutex = nullptr;
    m_Initialized = false;
    return NURVO_OK;
}
