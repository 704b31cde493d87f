// Source of host-network change events on Windows: the address-change
// notification and a poll of the watched ports' administrative state.
#ifndef NURVO_XP_XPNETWORKEVENTSWINDOWS_H
#define NURVO_XP_XPNETWORKEVENTSWINDOWS_H

#include "Xp/Xp.h"

#include <winsock2.h>
#include <windows.h>

#include <vector>

class XpNetworkEventsWindows : public IXpNetworkEvents
{
public:
    static constexpr int EventAddressChanged = 0x1000000;
    // Value 1 carries the port, value 2 the new state: 1 for up, 0 for down.
    static constexpr int EventAdminStatus = 0x2000000;
    static constexpr int CategoryNetwork = 2;

    XpNetworkEventsWindows();
    ~XpNetworkEventsWindows() override;
    XpNetworkEventsWindows(const XpNetworkEventsWindows&) = delete;
    XpNetworkEventsWindows& operator=(const XpNetworkEventsWindows&) = delete;

    NURVO_RESULT EventGetCancel() override;
    NURVO_RESULT EventGetWait(int& event, KyEventArgs& args) override;
    NURVO_RESULT Init() override;
    NURVO_RESULT AddPortToWatch(int port, const unsigned char* mac, bool adminUp) override;

private:
    struct WatchedPort
    {
        int m_Port;
        unsigned char m_Mac[6];
        // The state given to AddPortToWatch, later the one last reported.
        bool m_AdminUp;
        unsigned m_IfIndex;
    };

    // Set by EventGetCancel, polled by EventGetWait and cleared by Init.
    volatile bool m_Stop;
    std::vector<WatchedPort> m_Ports;
    // The system keeps this address while a notification is armed, so the object must not move. A
    // null hEvent means that Init has not succeeded yet.
    OVERLAPPED m_Overlapped;
};

#endif // NURVO_XP_XPNETWORKEVENTSWINDOWS_H
