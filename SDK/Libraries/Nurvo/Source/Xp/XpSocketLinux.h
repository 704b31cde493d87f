// Sockets on Linux.
#ifndef NURVO_XP_XPSOCKETLINUX_H
#define NURVO_XP_XPSOCKETLINUX_H

#include "Xp/Xp.h"

// Carries out socket requests on one Linux descriptor that the object owns. An object starts empty
// or around an existing descriptor, becomes usable through Init and returns to the empty state
// through Close, after which Init may follow again. Accept produces further objects of this class
// that are already initialised. Each transfer comes in a plain form and one with a time-out in
// milliseconds, where a negative value waits without limit.
class XpSocketLinux : public IXpSocket
{
public:
    XpSocketLinux();
    // Wraps a descriptor that already exists; not initialised until Init.
    explicit XpSocketLinux(int fd);
    ~XpSocketLinux() override;
    // Not copyable, because two objects holding the same descriptor would both close it.
    XpSocketLinux(const XpSocketLinux&) = delete;
    XpSocketLinux& operator=(const XpSocketLinux&) = delete;

    NURVO_RESULT Init(int type, int protocol) override;
    NURVO_RESULT Init(int family, int type, int protocol) override;
    NURVO_RESULT Close() override;
    NURVO_RESULT Bind(const struct sockaddr* address, int length) override;
    NURVO_RESULT Listen(int backlog) override;
    NURVO_RESULT Accept(IXpSocket*& socket) override;
    NURVO_RESULT Connect(const struct sockaddr* address, int length) override;
    NURVO_RESULT GetName(struct sockaddr* address, int& length) override;
    NURVO_RESULT GetOpt(int level, int option, void* value, int& length) override;
    NURVO_RESULT IoCtl(unsigned request, void* argument) override;
    NURVO_RESULT Receive(char* buffer, int& length, int flags) override;
    // An expired time-out returns NURVO_OK with length 0, whereas the sending counterparts return
    // NURVO_E_TIMEOUT.
    NURVO_RESULT Receive(char* buffer, int& length, int flags, int timeoutMs) override;
    // Here an expired time-out is NURVO_E_TIMEOUT; flags has no effect.
    NURVO_RESULT ReceiveTxTime(char* buffer, int& length, int flags, int timeoutMs,
                               int& payloadOffset, uint64_t& seconds,
                               uint64_t& nanoseconds) override;
    NURVO_RESULT ReceiveFrom(char* buffer, int& length, int flags, struct sockaddr* address,
                             int& addressLength) override;
    NURVO_RESULT ReceiveFrom(char* buffer, int& length, int flags, struct sockaddr* address,
                             int& addressLength, int timeoutMs) override;
    NURVO_RESULT Send(const char* buffer, int length, int flags) override;
    NURVO_RESULT Send(const char* buffer, int length, int flags, int timeoutMs) override;
    NURVO_RESULT SendTo(const char* buffer, int length, int flags,
                        const struct sockaddr* address, int addressLength) override;
    NURVO_RESULT SendTo(const char* buffer, int length, int flags,
                        const struct sockaddr* address, int addressLength,
                        int timeoutMs) override;
    NURVO_RESULT SetBlocking(bool blocking) override;
    NURVO_RESULT SetOpt(int level, int option, const void* value, int length) override;
    NURVO_RESULT ShutdownReceive() override;

    // Position of the UDP payload in a frame that starts with its Ethernet
    // header (IPv4, or IPv6 with hop-by-hop, routing and destination-option
    // headers); -1 for other frames and for frames too short to tell.
    static int UdpPayloadOffset(const unsigned char* frame, int length);

private:
    // Separate from m_Fd, since an adopted descriptor is present before Init has run.
    bool m_Initialized;
    // Negative when the object holds no descriptor.
    int m_Fd;
};

#endif // NURVO_XP_XPSOCKETLINUX_H
