// Recursive locks on Windows: a critical section, and an unnamed mutex.
#ifndef NURVO_XP_XPMUTEXWINDOWS_H
#define NURVO_XP_XPMUTEXWINDOWS_H

#include "Xp/Xp.h"

#include <windows.h>

// Holds the CRITICAL_SECTION in the object itself. Copying is deleted because Windows does not
// allow an initialised section to be copied or moved.
class XpCritSecWindows : public IXpCritSec
{
public:
    XpCritSecWindows();
    ~XpCritSecWindows() override;
    XpCritSecWindows(const XpCritSecWindows&) = delete;
    XpCritSecWindows& operator=(const XpCritSecWindows&) = delete;

    NURVO_RESULT Init() override;
    NURVO_RESULT Lock() override;
    NURVO_RESULT Unlock() override;
    NURVO_RESULT Close() override;

private:
    // Guards m_CritSec, which may be entered, left or deleted only while this is true.
    bool m_Initialized;
    CRITICAL_SECTION m_CritSec;
};

// Owns a kernel mutex handle; a copy would close that handle twice, so copying is deleted.
class XpMutexWindows : public IXpMutex
{
public:
    XpMutexWindows();
    ~XpMutexWindows() override;
    XpMutexWindows(const XpMutexWindows&) = delete;
    XpMutexWindows& operator=(const XpMutexWindows&) = delete;

    NURVO_RESULT Init() override;
    NURVO_RESULT Lock() override;
    NURVO_RESULT Unlock() override;
    NURVO_RESULT Close() override;

private:
    bool m_Initialized;
    // Null whenever m_Initialized is false.
    HANDLE m_Mutex;
};

#endif // NURVO_XP_XPMUTEXWINDOWS_H
