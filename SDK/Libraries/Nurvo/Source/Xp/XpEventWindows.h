// Events on Windows.
#ifndef NURVO_XP_XPEVENTWINDOWS_H
#define NURVO_XP_XPEVENTWINDOWS_H

#include "Xp/Xp.h"

#include <windows.h>

// An event that owns one Win32 handle: Init makes it, the signalling and waiting calls use it, and
// Close or the destructor releases it. Copying is deleted because two owners would close it twice.
class XpEventWindows : public IXpEvent
{
public:
    XpEventWindows();
    ~XpEventWindows() override;
    XpEventWindows(const XpEventWindows&) = delete;
    XpEventWindows& operator=(const XpEventWindows&) = delete;

    NURVO_RESULT Init(bool manualReset) override;
    NURVO_RESULT Set() override;
    NURVO_RESULT Reset() override;
    NURVO_RESULT Wait() override;
    NURVO_RESULT WaitTimeout(unsigned ms) override;
    NURVO_RESULT Close() override;

private:
    HANDLE m_Event;             // null when none
};

#endif // NURVO_XP_XPEVENTWINDOWS_H
