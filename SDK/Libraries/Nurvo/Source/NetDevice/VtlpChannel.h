// The Vtlp datagram transport of a network-attached device's stream port: the
// datagram codec (CreateBuffer writes, ParseBuffer reads), one UDP socket as
// client (connected to the device's port) or server (bound to a local port),
// a receive thread that hands every valid datagram to a callback, and sends
// serialised by a mutex.
#ifndef NURVO_NETDEVICE_VTLPCHANNEL_H
#define NURVO_NETDEVICE_VTLPCHANNEL_H

#include "NetDevice/VtlpMessage.h"
#include "Xp/Xp.h"

#include <atomic>

typedef void (*VtlpCallback)(void* context, VtlpMessage& message);

class VtlpChannel
{
public:
    VtlpChannel();
    // Uses the given socket object (owned from now on) instead of a new one.
    explicit VtlpChannel(IXpSocket* socket);
    ~VtlpChannel();
    VtlpChannel(const VtlpChannel&) = delete;
    VtlpChannel& operator=(const VtlpChannel&) = delete;

    // Opens a socket connected to the device's port and reports the local
    // address and port the system chose for it.
    NURVO_RESULT InitClient(const unsigned char deviceIp[4], int port, unsigned char localIp[4],
                            int& localPort, VtlpCallback callback, void* context);
    // Opens a socket bound to any local address and the given port.
    NURVO_RESULT InitServer(int port, VtlpCallback callback, void* context);
    // Where a server sends.
    NURVO_RESULT SetSvrSendAddr(const unsigned char ip[4], int port);
    NURVO_RESULT StartReceiving();
    NURVO_RESULT Stop();
    NURVO_RESULT Send(const VtlpMessage& message);

    // The result of a datagram that cannot be written or read.
    static constexpr NURVO_RESULT InvalidDatagram = 4096;
    static NURVO_RESULT CreateBuffer(const VtlpMessage& message, unsigned char* buffer, int size,
                                     int& length);
    // The message's payload points into the datagram.
    static NURVO_RESULT ParseBuffer(const unsigned char* datagram, int length,
                                    VtlpMessage& message);

private:
    NURVO_RESULT OpenSocket(int receiveBuffer, int sendBuffer);
    NURVO_RESULT Fail(NURVO_RESULT result);
    static void ReceiveMain(void* self);
    void ReceiveLoop();

    IXpSocket* m_pSocket;
    IXpThread* m_pThread;
    IXpCritSec* m_pSendLock;
    VtlpCallback m_pCallback = nullptr;
    void* m_pContext = nullptr;
    // Read by Send on other threads (the receive thread's callbacks, a poll
    // thread started before StartReceiving).
    std::atomic<bool> m_Started{false};
    std::atomic<bool> m_Stop{false};
    bool m_Client = false;
    bool m_SvrAddrSet = false;
    unsigned char m_SvrIp[4] = {};
    int m_SvrPort = 0;
    uint32_t m_SendCount = 0;
};

#endif // NURVO_NETDEVICE_VTLPCHANNEL_H
