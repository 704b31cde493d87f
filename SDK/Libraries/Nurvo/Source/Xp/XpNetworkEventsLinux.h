// Source of host-network change events on Linux: a new IPv4 address on the
// host, and a change of the administrative state of the interface that
// carries a watched port's MAC address.
#ifndef NURVO_XP_XPNETWORKEVENTSLINUX_H
#define NURVO_XP_XPNETWORKEVENTSLINUX_H

#include "Xp/Xp.h"

#include <atomic>
#include <vector>

class XpNetworkEventsLinux : public IXpNetworkEvents
{
public:
    // Event codes; both carry the source category CategoryNetwork.
    static constexpr int EventAddressAdded = 0x1000000;    // values 0
    static constexpr int EventAdminStatus = 0x2000000;     // value 1 port, value 2 1 up / 0 down
    static constexpr int CategoryNetwork = 2;

    XpNetworkEventsLinux();
    ~XpNetworkEventsLinux() override;
    XpNetworkEventsLinux(const XpNetworkEventsLinux&) = delete;
    XpNetworkEventsLinux& operator=(const XpNetworkEventsLinux&) = delete;

    // Ends a wait in progress (within about 100 ms).
    NURVO_RESULT EventGetCancel() override;
    // Waits until an event happens (NURVO_OK) or the wait is cancelled
    // (NURVO_E_CANCELLED).
    NURVO_RESULT EventGetWait(int& event, KyEventArgs& args) override;
    // Makes the sockets and clears the cancellation; the watched ports stay.
    // Running it again makes new sockets.
    NURVO_RESULT Init() override;
    // Adds a port to watch with its last known state. Ports are added before
    // the waits begin: the list is not guarded against a wait in progress.
    NURVO_RESULT AddPortToWatch(int port, const unsigned char* mac, bool adminUp) override;

    // Forgets the watched ports and releases the sockets.
    void Close();

private:
    struct WatchedPort
    {
        int Port;
        unsigned char Mac[6];
        bool AdminUp;
        int IfIndex;
    };

    void ReleaseSockets();
    // Whether the next pending route notification announces a new address.
    bool AddressAdded();

    std::atomic<bool> m_Cancel;
    IXpSocket* m_pRouteSocket;
    IXpSocket* m_pStatusSocket;
    std::vector<unsigned char> m_Buffer;
    std::vector<WatchedPort> m_Ports;
};

#endif // NURVO_XP_XPNETWORKEVENTSLINUX_H
