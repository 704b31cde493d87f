// Sockets on Windows: a Winsock 2 socket, Winsock started once per object.
#ifndef NURVO_XP_XPSOCKETWINDOWS_H
#define NURVO_XP_XPSOCKETWINDOWS_H

#include "Xp/Xp.h"

#include <winsock2.h>

class XpSocketWindows : public IXpSocket
{
public:
    // The operations whose Winsock errors have a conversion of their own.
    enum class Op
    {
        Bind, Listen, Accept, Connect, GetName, GetOpt, IoCtl, SetOpt, Receive, Send,
    };
    // The result code of a failed operation's Winsock error.
    static NURVO_RESULT ErrorOf(Op op, int wsaError);

    // The organisation identifier that marks the time record of
    // ReceiveTxTime.
    static const unsigned char TxTimeOui[3];

    XpSocketWindows();
    // Wraps a socket that already exists; not initialised until Init.
    explicit XpSocketWindows(SOCKET socket);
    ~XpSocketWindows() override;
    XpSocketWindows(const XpSocketWindows&) = delete;
    XpSocketWindows& operator=(const XpSocketWindows&) = delete;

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
    NURVO_RESULT Receive(char* buffer, int& length, int flags, int timeoutMs) override;
    // The flag out (payloadOffset) is always 0 here; the times come from a
    // record of the received data (see the source).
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

    // The times of a received packet's time record: 0 and both times set,
    // or false with the times left alone when there is no such record.
    static bool FindTxTimes(const unsigned char* data, int length, uint64_t& first,
                            uint64_t& second);

private:
    // Waits until the socket can be read (or written); 0, 4157 after the
    // time-out, else the operation's conversion of the error.
    NURVO_RESULT WaitReady(bool write, int timeoutMs, Op op);

    SOCKET m_Socket;            // INVALID_SOCKET when none
    bool m_Initialized;
};

#endif // NURVO_XP_XPSOCKETWINDOWS_H
