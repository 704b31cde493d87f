/*
 * Carries Vtlp messages over UDP, either as a client connected to one device or as a server bound
 * to a port with a target that can be set. An Init call opens the socket and stores the callback;
 * StartReceiving then starts a thread that parses datagrams and passes them to that callback. Send
 * packs a message and writes it on the caller's thread, with m_pSendLock keeping senders apart.
 * CreateBuffer and ParseBuffer are the two directions of one layout, so a change to either needs
 * the same change in the other.
 */
#include "NetDevice/VtlpChannel.h"

#include "Xp/XpUtil.h"
#include "Xp/XpSocketHeaders.h"

#include <cstring>

namespace {

// Used both as the socket's receive timeout and as the wait of each Receive call in the loop.
const int ReceiveWaitMs = 500;
const int SendWaitMs = 500;
// Every this many datagrams one is sent with the socket blocking, which lets
// a full send buffer drain.
const uint32_t BlockingSendEvery = 8;

void PutBe16(unsigned char* p, uint16_t v)
{
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}

void PutBe32(unsigned char* p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// The device status and error words go low byte first, unlike the big-endian fields around them:
// 0x1234 becomes 34 12.
void PutLe16(unsigned char* p, uint16_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

uint16_t GetBe16(const unsigned char* p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint32_t GetBe32(const unsigned char* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

uint16_t GetLe16(const unsigned char* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// The address bytes are already in network order and are copied as they are; only the port is
// swapped. A null ip leaves the address zero, which is INADDR_ANY.
sockaddr_in Ipv4(const unsigned char ip[4], int port)
{
    sockaddr_in a;
    std::memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (ip != nullptr)
        std::memcpy(&a.sin_addr.s_addr, ip, 4);
    return a;
}

} // namespace

VtlpChannel::VtlpChannel()
    : VtlpChannel(Xp::Instance()->NewSocket())
{
}

// Takes ownership of the socket, which the destructor deletes. A null socket, thread or lock is
// not reported here but by OpenSocket, as NURVO_E_OUT_OF_MEM.
VtlpChannel::VtlpChannel(IXpSocket* socket)
    : m_pSocket(socket)
    , m_pThread(Xp::Instance()->NewThread())
    , m_pSendLock(Xp::Instance()->NewCritSec())
{
    if (m_pSendLock != nullptr)
        m_pSendLock->Init();
}

VtlpChannel::~VtlpChannel()
{
    // Joins the receive thread before the objects it uses are deleted.
    if (m_Started)
        Stop();
    delete m_pSocket;
    delete m_pThread;
    if (m_pSendLock != nullptr)
        m_pSendLock->Close();
    delete m_pSendLock;
}

// For failures after the socket was opened: closes it and hands the error through, so that a
// failed Init leaves no open socket.
NURVO_RESULT VtlpChannel::Fail(NURVO_RESULT result)
{
    m_pSocket->Close();
    return result;
}

NURVO_RESULT VtlpChannel::OpenSocket(int receiveBuffer, int sendBuffer)
{
    if (m_pSocket == nullptr || m_pThread == nullptr || m_pSendLock == nullptr)
        return NURVO_E_OUT_OF_MEM;
    NURVO_RESULT r = m_pSocket->Init(SOCK_DGRAM, IPPROTO_UDP);
    if (r != NURVO_OK)
        return r;
    const uint32_t timeout = ReceiveWaitMs;
    // The chain ends at the first nonzero result, which relies on NURVO_OK being zero.
    if ((r = m_pSocket->SetOpt(SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer))) ||
        (r = m_pSocket->SetOpt(SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof(sendBuffer))) ||
        (r = m_pSocket->SetOpt(SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout))))
        return Fail(r);
    return NURVO_OK;
}

NURVO_RESULT VtlpChannel::InitClient(const unsigned char deviceIp[4], int port,
                                     unsigned char localIp[4], int& localPort,
                                     VtlpCallback callback, void* context)
{
    // An Init during operation would replace the socket and callback under the running receive
    // thread.
    if (m_Started || callback == nullptr)
        return NURVO_E_INTERNAL;
    if (deviceIp == nullptr || localIp == nullptr || port <= 0 || port > 65535)
        return NURVO_E_INVALID_ARG;
    NURVO_RESULT r = OpenSocket(1048576, 32768);
    if (r != NURVO_OK)
        return r;
    const sockaddr_in device = Ipv4(deviceIp, port);
    // Connecting a UDP socket sends nothing. It fixes the peer, so Send needs no address and
    // datagrams from elsewhere are not delivered, and it makes the system choose the local address
    // that GetName reads next.
    if ((r = m_pSocket->Connect(reinterpret_cast<const sockaddr*>(&device), sizeof(device))))
        return Fail(r);
    sockaddr_in local;
    int length = sizeof(local);
    if ((r = m_pSocket->GetName(reinterpret_cast<sockaddr*>(&local), length)))
        return Fail(r);
    if ((r = m_pSocket->SetBlocking(false)))
        return Fail(r);
    // The outputs and the members are set only after the last step that can fail, so an error
    // leaves them as they were.
    std::memcpy(localIp, &local.sin_addr.s_addr, 4);
    localPort = ntohs(local.sin_port);
    m_pCallback = callback;
    m_pContext = context;
    m_Client = true;
    m_SvrAddrSet = false;
    m_SendCount = 0;
    return NURVO_OK;
}

NURVO_RESULT VtlpChannel::InitServer(int port, VtlpCallback callback, void* context)
{
    if (m_Started || callback == nullptr)
        return NURVO_E_INTERNAL;
    // Port 0 is allowed here, unlike for a client, and lets the system choose a free port.
    if (port < 0 || port > 65535)
        return NURVO_E_INVALID_ARG;
    NURVO_RESULT r = OpenSocket(1048576, 1048576);
    if (r != NURVO_OK)
        return r;
    const sockaddr_in any = Ipv4(nullptr, port);
    if ((r = m_pSocket->Bind(reinterpret_cast<const sockaddr*>(&any), sizeof(any))))
        return Fail(r);
    m_pCallback = callback;
    m_pContext = context;
    m_Client = false;
    // Forgets the target of an earlier use; until SetSvrSendAddr is called, Send returns
    // NURVO_E_COMMUNICATION.
    m_SvrAddrSet = false;
    m_SendCount = 0;
    return NURVO_OK;
}

NURVO_RESULT VtlpChannel::SetSvrSendAddr(const unsigned char ip[4], int port)
{
    if (m_Client)
        return NURVO_E_INTERNAL;
    if (ip == nullptr || port <= 0 || port > 65535)
        return NURVO_E_INVALID_ARG;
    // Send reads the address under the same lock, so the target can change during operation
    // without a datagram going to the new address with the old port.
    CritSecAutoLock lock(m_pSendLock);
    std::memcpy(m_SvrIp, ip, 4);
    m_SvrPort = port;
    m_SvrAddrSet = true;
    return NURVO_OK;
}

NURVO_RESULT VtlpChannel::StartReceiving()
{
    if (m_Started || m_pCallback == nullptr)
        return NURVO_E_INTERNAL;
    // Cleared before the thread exists; a value left from an earlier Stop would end the loop at
    // once.
    m_Stop = false;
    if (m_pThread->Create(&VtlpChannel::ReceiveMain, this) != NURVO_OK)
    {
        m_pSocket->Close();
        return NURVO_E_INTERNAL;
    }
    // Raising the priority needs rights the process may not have.
    m_pThread->SetPriority(THREAD_PRIO_ABOVE_NORMAL);
    // Pairs with the acquire in Send: a thread that sees true also sees the members that the Init
    // call stored before.
    m_Started.store(true, std::memory_order_release);
    return NURVO_OK;
}

// Must not be called from the callback, which runs on the very thread that is joined here. Since
// the socket is closed, a new start needs a new Init call first. A repeated Stop does nothing.
NURVO_RESULT VtlpChannel::Stop()
{
    if (!m_Started)
        return NURVO_OK;
    // The thread is woken and joined before the socket closes, so that it
    // never uses a descriptor that may already belong to someone else.
    m_Stop = true;
    m_pSocket->ShutdownReceive();
    m_pThread->Close();
    m_pSocket->Close();
    m_Started = false;
    return NURVO_OK;
}

void VtlpChannel::ReceiveMain(void* self)
{
    static_cast<VtlpChannel*>(self)->ReceiveLoop();
}

void VtlpChannel::ReceiveLoop()
{
    unsigned char datagram[Vtlp::MaxDatagram];
    while (!m_Stop)
    {
        // Set anew in each round, because Receive gets the buffer size through it and leaves the
        // received length in it.
        int length = sizeof(datagram);
        const NURVO_RESULT r =
            m_pSocket->Receive(reinterpret_cast<char*>(datagram), length, 0, ReceiveWaitMs);
        // Looked at before the result, as Stop wakes the receive and whatever it returned no
        // longer matters.
        if (m_Stop)
            break;
        if (r != NURVO_OK)
        {
            // Keeps the loop from spinning when Receive fails at once again and again.
            XpUtil::Sleep(1);
            continue;
        }
        if (length <= 0)
            continue;
        VtlpMessage message;
        // Taken before parsing, so that the time stamp lies close to the arrival; it is stored
        // afterwards because ParseBuffer overwrites the whole message.
        const uint32_t now = XpUtil::GetTickCount();
        if (ParseBuffer(datagram, length, message) != NURVO_OK)
            continue;
        message.m_RxTime = now;
        // The payload pointer refers to the buffer on this stack, which the next round overwrites,
        // so a callback that keeps the data must copy it. A slow callback also delays the next
        // receive.
        m_pCallback(m_pContext, message);
    }
}

NURVO_RESULT VtlpChannel::Send(const VtlpMessage& message)
{
    if (!m_Started.load(std::memory_order_acquire))
        return NURVO_E_INTERNAL;
    unsigned char datagram[Vtlp::MaxDatagram];
    int length = 0;
    // Packed before the lock is taken, so that senders hold each other up only for the socket
    // work.
    NURVO_RESULT r = CreateBuffer(message, datagram, sizeof(datagram), length);
    if (r != NURVO_OK)
        return r;

    CritSecAutoLock lock(m_pSendLock);
    // The count starts at 0, so datagrams 1 to 7 go out non-blocking, the 8th blocks, and the
    // count starts over.
    const bool blocking = ++m_SendCount >= BlockingSendEvery;
    if (blocking)
        r = m_pSocket->SetBlocking(true);
    if (r == NURVO_OK)
    {
        const char* bytes = reinterpret_cast<const char*>(datagram);
        if (m_Client)
            r = m_pSocket->Send(bytes, length, 0, SendWaitMs);
        else if (!m_SvrAddrSet)
            r = NURVO_E_COMMUNICATION;
        else
        {
            const sockaddr_in to = Ipv4(m_SvrIp, m_SvrPort);
            r = m_pSocket->SendTo(bytes, length, 0, reinterpret_cast<const sockaddr*>(&to),
                                  sizeof(to), SendWaitMs);
        }
    }
    // Runs even when the send failed, or the socket would stay blocking. An earlier error is kept;
    // a failed switch back is reported only if there was none.
    if (blocking)
    {
        m_SendCount = 0;
        if (m_pSocket->SetBlocking(false) != NURVO_OK && r == NURVO_OK)
            r = NURVO_E_COMMUNICATION;
    }
    return r;
}

NURVO_RESULT VtlpChannel::CreateBuffer(const VtlpMessage& message, unsigned char* buffer,
                                       int size, int& length)
{
    const bool status = (message.m_Flags & Vtlp::FlagStatus) != 0;
    const bool payload = (message.m_Flags & Vtlp::FlagPayload) != 0;
    const int header = status ? Vtlp::StatusHeaderSize : Vtlp::HeaderSize;
    const int payloadLength = payload ? message.m_PayloadLength : 0;
    // The length field has 11 bits, so 0x7FF, or 2047 bytes, is the most it can express. Without
    // FlagPayload the message's payload length is ignored and sent as 0.
    if (buffer == nullptr || size < header || (payload && message.m_pPayload == nullptr) ||
        payloadLength > 0x7FF || size < header + payloadLength)
        return InvalidDatagram;
    buffer[0] = static_cast<unsigned char>(message.m_Flags);
    buffer[1] = static_cast<unsigned char>(message.m_Flags >> 8);
    // The upper three bits of the length go here and the rest into the next byte: 291 is 0x123 and
    // becomes 01 23.
    buffer[2] = static_cast<unsigned char>((payloadLength >> 8) & 0x07);
    buffer[3] = static_cast<unsigned char>(payloadLength);
    PutBe16(buffer + 4, message.m_SeqNum);
    PutBe16(buffer + 6, 0);
    if (status)
    {
        PutBe32(buffer + 8, message.m_DevTimeStamp);
        PutBe32(buffer + 12, message.m_DevBufLoad);
        PutLe16(buffer + 16, message.m_DevStatus);
        PutLe16(buffer + 18, message.m_DevError);
        PutBe32(buffer + 20, message.m_StatusA);
        PutBe32(buffer + 24, message.m_StatusB);
    }
    if (payloadLength > 0)
        std::memcpy(buffer + header, message.m_pPayload, static_cast<size_t>(payloadLength));
    length = header + payloadLength;
    return NURVO_OK;
}

NURVO_RESULT VtlpChannel::ParseBuffer(const unsigned char* datagram, int length,
                                      VtlpMessage& message)
{
    if (datagram == nullptr || length < Vtlp::HeaderSize)
        return InvalidDatagram;
    // Nine flag bits are read: byte 0 and the lowest bit of byte 1. The other bits of byte 1 are
    // ignored.
    const uint16_t flags = static_cast<uint16_t>(datagram[0] | ((datagram[1] & 0x01) << 8));
    const bool status = (flags & Vtlp::FlagStatus) != 0;
    const int header = status ? Vtlp::StatusHeaderSize : Vtlp::HeaderSize;
    const int payloadLength = ((datagram[2] & 0x07) << 8) | datagram[3];
    // The length must match exactly, so cut datagrams and ones with trailing bytes are both
    // refused. With 01 23 in the length field, the header must be followed by exactly 291 bytes.
    if (length < header || length != header + payloadLength)
        return InvalidDatagram;
    // Filled as a fresh object, so that a datagram without status fields does not leave old ones
    // in the caller's message.
    VtlpMessage m;
    m.m_Flags = flags;
    m.m_PayloadLength = static_cast<uint16_t>(payloadLength);
    m.m_SeqNum = GetBe16(datagram + 4);
    if (status)
    {
        m.m_DevTimeStamp = GetBe32(datagram + 8);
        m.m_DevBufLoad = GetBe32(datagram + 12);
        m.m_DevStatus = GetLe16(datagram + 16);
        m.m_DevError = GetLe16(datagram + 18);
        m.m_StatusA = GetBe32(datagram + 20);
        m.m_StatusB = GetBe32(datagram + 24);
    }
    // Points into the datagram without a copy and is valid only as long as that buffer. Without
    // FlagPayload it is null even if the length field is not zero, so readers must test the
    // pointer and not the length.
    m.m_pPayload = (flags & Vtlp::FlagPayload) != 0 ? datagram + header : nullptr;
    message = m;
    return NURVO_OK;
}
