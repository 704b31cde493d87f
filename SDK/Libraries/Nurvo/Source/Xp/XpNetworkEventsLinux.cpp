// Source of host-network change events on Linux.
#include "Xp/XpNetworkEventsLinux.h"

#include "Xp/XpUtil.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cstring>
#include <new>

IXpNetworkEvents* Xp::NewNetworkEvents()
{
    return new (std::nothrow) XpNetworkEventsLinux();
}

XpNetworkEventsLinux::XpNetworkEventsLinux()
    : m_Cancel(false)
    , m_pRouteSocket(nullptr)
    , m_pStatusSocket(nullptr)
{
}

XpNetworkEventsLinux::~XpNetworkEventsLinux()
{
    m_Cancel = true;
    Close();
}

NURVO_RESULT XpNetworkEventsLinux::EventGetCancel()
{
    m_Cancel = true;
    return NURVO_OK;
}

NURVO_RESULT XpNetworkEventsLinux::Init()
{
    // A repeated Init starts from nothing, so the earlier sockets are not leaked.
    ReleaseSockets();

    m_pRouteSocket = Xp::Instance()->NewSocket();
    if (m_pRouteSocket == nullptr)
        return NURVO_E_OUT_OF_MEM;
    sockaddr_nl address;
    std::memset(&address, 0, sizeof(address));
    address.nl_family = AF_NETLINK;
    // Zero lets the kernel choose the socket's netlink address.
    address.nl_pid = 0;
    // This group carries removed IPv4 addresses as well as new ones; AddressAdded tells them apart
    // by message type.
    address.nl_groups = RTMGRP_IPV4_IFADDR;
    if (m_pRouteSocket->Init(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE) >= 0x1000
        || m_pRouteSocket->Bind(reinterpret_cast<const sockaddr*>(&address), sizeof(address))
               >= 0x1000)
    {
        ReleaseSockets();
        return NURVO_E_INTERNAL;
    }

    m_pStatusSocket = Xp::Instance()->NewSocket();
    if (m_pStatusSocket == nullptr)
    {
        ReleaseSockets();
        return NURVO_E_OUT_OF_MEM;
    }
    if (m_pStatusSocket->Init(AF_INET, SOCK_DGRAM, 0) >= 0x1000)
    {
        ReleaseSockets();
        return NURVO_E_INTERNAL;
    }

    m_Buffer.assign(4096, 0);
    // Cleared only once both sockets are ready, so a failed Init does not lift a cancellation.
    m_Cancel = false;
    return NURVO_OK;
}

NURVO_RESULT XpNetworkEventsLinux::AddPortToWatch(int port, const unsigned char* mac,
                                                  bool adminUp)
{
    if (mac == nullptr)
        return NURVO_E_INVALID_ARG;
    WatchedPort watched;
    watched.Port = port;
    std::memcpy(watched.Mac, mac, sizeof(watched.Mac));
    watched.AdminUp = adminUp;
    watched.IfIndex = 0;
    m_Ports.push_back(watched);
    return NURVO_OK;
}

// Each pass looks for a new address first, then at the ports in the order they were added, and
// then sleeps. One call returns one event; a second port that changed at the same time still
// differs from its stored state and is reported by the next call.
NURVO_RESULT XpNetworkEventsLinux::EventGetWait(int& event, KyEventArgs& args)
{
    if (m_pRouteSocket == nullptr || m_pStatusSocket == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    const int sliceMs = 100;
    while (!m_Cancel)
    {
        if (AddressAdded())
        {
            args.m_Category = CategoryNetwork;
            args.m_Value1 = 0;
            args.m_Value2 = 0;
            event = EventAddressAdded;
            return NURVO_OK;
        }
        for (WatchedPort& port : m_Ports)
        {
            bool up = false;
            // A failed query, for example while the interface is missing, keeps the stored state
            // and gives no event.
            if (Xp::Instance()->GetAdminStatus(port.Mac, 0, m_pStatusSocket, up, nullptr)
                >= 0x1000)
                continue;
            if (up == port.AdminUp)
                continue;
            // Stored before returning, so that one change is reported once.
            port.AdminUp = up;
            args.m_Category = CategoryNetwork;
            args.m_Value1 = port.Port;
            args.m_Value2 = up ? 1 : 0;
            event = EventAdminStatus;
            return NURVO_OK;
        }
        XpUtil::Sleep(sliceMs);
    }
    return NURVO_E_CANCELLED;
}

bool XpNetworkEventsLinux::AddressAdded()
{
    int length = static_cast<int>(m_Buffer.size());
    // Does not block when nothing is pending; length goes in as the buffer size and is then used
    // as the received size.
    if (m_pRouteSocket->Receive(reinterpret_cast<char*>(m_Buffer.data()), length, MSG_DONTWAIT)
        >= 0x1000)
        return false;
    size_t received = static_cast<size_t>(length);
    size_t offset = 0;
    // offset never exceeds received here, so the unsigned subtraction cannot wrap.
    while (received - offset >= sizeof(nlmsghdr))
    {
        nlmsghdr header;
        std::memcpy(&header, m_Buffer.data() + offset, sizeof(header));
        // A length below the header size would stop the walk from advancing, and one beyond the
        // data would lead it out of the buffer.
        if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > received - offset
            || header.nlmsg_type == NLMSG_DONE)
            return false;
        // Several new addresses in one datagram count as one event.
        if (header.nlmsg_type == RTM_NEWADDR)
            return true;
        // Messages start on 4-byte boundaries: a length of 21 moves on by 24, which can pass the
        // end when the last message has no padding.
        offset += NLMSG_ALIGN(header.nlmsg_len);
        if (offset > received)
            return false;
    }
    return false;
}

void XpNetworkEventsLinux::ReleaseSockets()
{
    delete m_pRouteSocket;
    m_pRouteSocket = nullptr;
    delete m_pStatusSocket;
    m_pStatusSocket = nullptr;
}

void XpNetworkEventsLinux::Close()
{
    m_Ports.clear();
    ReleaseSockets();
    m_Buffer.clear();
}
