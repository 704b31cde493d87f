// Source of global (device arrival and removal) events on Linux.
#ifndef NURVO_XP_XPGLOBALEVENTSLINUX_H
#define NURVO_XP_XPGLOBALEVENTSLINUX_H

#include "Xp/Xp.h"

#include <atomic>

// The system's hot-plug monitor. This build has none: it cannot be
// initialised and reports no device event.
class Libudev
{
public:
    virtual ~Libudev() {}
    NURVO_RESULT Init() { return NURVO_E_NOT_SUPPORTED; }
    bool IsStubbed() const { return true; }
    int GetMonitorFileDescriptor() const { return -1; }
    bool GetDeviceEvent(int&, KyEventArgs&) { return false; }
};

class XpGlobalEventsLinux : public IXpGlobalEvents
{
public:
    XpGlobalEventsLinux();
    ~XpGlobalEventsLinux() override;
    XpGlobalEventsLinux(const XpGlobalEventsLinux&) = delete;
    XpGlobalEventsLinux& operator=(const XpGlobalEventsLinux&) = delete;

    // Ends a wait in progress (within 200 ms) and every later one.
    NURVO_RESULT EventGetCancel() override;
    // Waits for the next device event until cancelled; without a hot-plug
    // monitor only the cancellation ends it (NURVO_E_CANCELLED).
    NURVO_RESULT EventGetWait(int& event, KyEventArgs& args) override;
    // Makes the monitor; NURVO_E_NOT_SUPPORTED in this build.
    NURVO_RESULT Init() override;
    NURVO_RESULT UnInit() override;

private:
    std::atomic<bool> m_Cancel;
    bool m_Initialized;
    Libudev* m_pMonitor;
};

#endif // NURVO_XP_XPGLOBALEVENTSLINUX_H
