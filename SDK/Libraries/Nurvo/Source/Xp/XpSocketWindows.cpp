/*
 * Wraps one Winsock socket and translates Winsock errors through a table keyed by operation and
 * error code. Init takes a reference on Winsock and creates or adopts the socket; Close gives both
 * back, and the requests need an Init before them. The variants with a time-out wait in WaitReady,
 * then use the plain transfer. ReceiveTxTime reads an ordinary message and lets FindTxTimes search
 * its records for a pair of time values.
 */
#include "Xp/XpSocketWindows.h"

#include <ws2tcpip.h>
#include <mswsock.h>

#include <cstring>
#include <new>

IXpSocket* Xp::NewSocket()
{
    return new (std::nothrow) XpSocketWindows();
}

//-----------------------------------------------------------------------------
// Error conversion

namespace {

// One row of the conversion table: what m_WsaError means when m_Op failed with it.
struct SocketErrorCase
{
    XpSocketWindows::Op m_Op;
    int m_WsaError;
    NURVO_RESULT m_Result;
};

using SockOp = XpSocketWindows::Op;

// The operation is part of the key because one code means different things. WSAEINVAL is an
// already bound socket for Bind, a missing bind for Listen and a missing listen for Accept. No
// pair occurs twice, so the order of rows does not matter; a new row must keep that, since the
// first match wins.
const SocketErrorCase kSocketErrors[] = {
    {SockOp::Bind, WSAEACCES, NURVO_E_INVALID_FLAGS},
    {SockOp::Bind, WSAEFAULT, NURVO_E_INVALID_ARG},
    {SockOp::Bind, WSAEADDRNOTAVAIL, NURVO_E_INVALID_ARG},
    {SockOp::Bind, WSAEINVAL, NURVO_E_IN_USE},
    {SockOp::Bind, WSAEINPROGRESS, NURVO_E_IN_USE},
    {SockOp::Bind, WSAENOBUFS, NURVO_E_OUT_OF_RESOURCES},

    {SockOp::Listen, WSAEINVAL, NURVO_E_BIND},
    {SockOp::Listen, WSAEMFILE, NURVO_E_OUT_OF_RESOURCES},
    {SockOp::Listen, WSAENOBUFS, NURVO_E_OUT_OF_RESOURCES},
    {SockOp::Listen, WSAEINPROGRESS, NURVO_E_IN_USE},
    {SockOp::Listen, WSAEADDRINUSE, NURVO_E_IN_USE},
    {SockOp::Listen, WSAEISCONN, NURVO_E_IN_USE},

    {SockOp::Accept, WSAEINVAL, NURVO_E_LISTEN},
    {SockOp::Accept, WSAEMFILE, NURVO_E_OUT_OF_RESOURCES},
    {SockOp::Accept, WSAENOBUFS, NURVO_E_OUT_OF_RESOURCES},
    {SockOp::Accept, WSAEINPROGRESS, NURVO_E_IN_USE},
    {SockOp::Accept, WSAEOPNOTSUPP, NURVO_E_NOT_SUPPORTED},

    {SockOp::Connect, WSAEACCES, NURVO_E_INVALID_FLAGS},
    {SockOp::Connect, WSAEFAULT, NURVO_E_NOT_SUPPORTED},
    {SockOp::Connect, WSAEINVAL, NURVO_E_NOT_SUPPORTED},
    {SockOp::Connect, WSAEAFNOSUPPORT, NURVO_E_NOT_SUPPORTED},
    {SockOp::Connect, WSAEINPROGRESS, NURVO_E_IN_USE},
    {SockOp::Connect, WSAEALREADY, NURVO_E_IN_USE},
    {SockOp::Connect, WSAEADDRINUSE, NURVO_E_IN_USE},
    {SockOp::Connect, WSAEISCONN, NURVO_E_IN_USE},
    {SockOp::Connect, WSAEADDRNOTAVAIL, NURVO_E_INVALID_ARG},
    {SockOp::Connect, WSAENOBUFS, NURVO_E_OUT_OF_RESOURCES},
    {SockOp::Connect, WSAETIMEDOUT, NURVO_E_TIMEOUT},

    {SockOp::GetName, WSAEFAULT, NURVO_E_BUF_TOO_SMALL},
    {SockOp::GetName, WSAEINPROGRESS, NURVO_E_IN_USE},
    {SockOp::GetName, WSAEINVAL, NURVO_E_BIND},

    {SockOp::GetOpt, WSAEINVAL, NURVO_E_INVALID_ARG},
    {SockOp::GetOpt, WSAENOPROTOOPT, NURVO_E_INVALID_ARG},
    {SockOp::GetOpt, WSAEINPROGRESS, NURVO_E_IN_USE},
    {SockOp::GetOpt, WSAENOTCONN, NURVO_E_BUF_TOO_SMALL},

    {SockOp::IoCtl, WSAEINPROGRESS, NURVO_E_IN_USE},
    {SockOp::IoCtl, WSAEFAULT, NURVO_E_INVALID_ARG},

    {SockOp::SetOpt, WSAEFAULT, NURVO_E_BUF_TOO_SMALL},
    {SockOp::SetOpt, WSAEINVAL, NURVO_E_INVALID_ARG},
    {SockOp::SetOpt, WSAEINPROGRESS, NURVO_E_IN_USE},
    {SockOp::SetOpt, WSAENOPROTOOPT, NURVO_E_NOT_SUPPORTED},
    {SockOp::SetOpt, WSAEADDRNOTAVAIL, NURVO_E_INVALID_IP_ADDR},

    {SockOp::Receive, WSAEINVAL, NURVO_E_BIND},
    {SockOp::Receive, WSAENOTCONN, NURVO_E_NOT_ATTACHED},
    {SockOp::Receive, WSAETIMEDOUT, NURVO_E_TIMEOUT},

    {SockOp::Send, WSAEACCES, NURVO_E_INVALID_FLAGS},
    {SockOp::Send, WSAEINVAL, NURVO_E_BIND},
    {SockOp::Send, WSAEINPROGRESS, NURVO_E_IN_USE},
    {SockOp::Send, WSAEOPNOTSUPP, NURVO_E_NOT_SUPPORTED},
    {SockOp::Send, WSAENOBUFS, NURVO_E_OUT_OF_RESOURCES},
    {SockOp::Send, WSAENOTCONN, NURVO_E_NOT_ATTACHED},
    {SockOp::Send, WSAETIMEDOUT, NURVO_E_TIMEOUT},
};

// The last error of a failed Winsock call in the operation's terms.
NURVO_RESULT LastErrorOf(SockOp op)
{
    // Call this directly after the failed call, because another Winsock call may replace the
    // thread's last error.
    return XpSocketWindows::ErrorOf(op, WSAGetLastError());
}

// Reads two bytes, high byte first, at any alignment: 0x01 0x04 gives 260. The caller must make
// sure that both bytes exist.
uint16_t BigEndian16(const unsigned char* p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

} // namespace

// Searches the table from the top; a pair without a row becomes NURVO_E_INTERNAL.
NURVO_RESULT XpSocketWindows::ErrorOf(Op op, int wsaError)
{
    for (const SocketErrorCase& c : kSocketErrors)
        if (c.m_Op == op && c.m_WsaError == wsaError)
            return c.m_Result;
    return NURVO_E_INTERNAL;
}

//-----------------------------------------------------------------------------
// Life cycle

XpSocketWindows::XpSocketWindows()
    : m_Socket(INVALID_SOCKET)
    , m_Initialized(false)
{
}

// The object takes over the socket and closes it in Close or the destructor, even if Init never
// ran.
XpSocketWindows::XpSocketWindows(SOCKET socket)
    : m_Socket(socket)
    , m_Initialized(false)
{
}

XpSocketWindows::~XpSocketWindows()
{
    Close();
}

NURVO_RESULT XpSocketWindows::Init(int type, int protocol)
{
    return Init(AF_INET, type, protocol);
}

// An adopted socket is kept and the three arguments are then ignored. Any failure leaves
// m_Initialized false, so Close will not release a Winsock reference that is not held.
NURVO_RESULT XpSocketWindows::Init(int family, int type, int protocol)
{
    if (m_Initialized)
        return NURVO_E_IN_USE;
    WSADATA data;
    // Winsock counts its starts per process, so each successful start needs one WSACleanup. Here
    // Close supplies it, or the failure path below. 0x0202 asks for version 2.2.
    const int started = WSAStartup(0x0202, &data);
    if (started != 0)
        return started == WSAVERNOTSUPPORTED ? NURVO_E_NOT_SUPPORTED : NURVO_E_INTERNAL;
    if (m_Socket == INVALID_SOCKET)
    {
        m_Socket = socket(family, type, protocol);
        if (m_Socket == INVALID_SOCKET)
        {
            // Read before WSACleanup, which can change the last error.
            const int error = WSAGetLastError();
            WSACleanup();
            switch (error)
            {
            case WSAEINVAL:
            case WSAEPROTOTYPE:
            case WSAESOCKTNOSUPPORT:
                return NURVO_E_INVALID_ARG;
            case WSAENOBUFS:
                return NURVO_E_OUT_OF_RESOURCES;
            case WSAEPROTONOSUPPORT:
                return NURVO_E_NOT_SUPPORTED;
            default:
                return NURVO_E_INTERNAL;
            }
        }
        // An ICMP port-unreachable report must not fail later receives.
        BOOL report = FALSE;
        // WSAIoctl needs a place for the byte count when no overlapped structure is passed,
        // although the count is not used.
        DWORD bytes = 0;
        // The result is ignored on purpose of the call's scope: a socket type that does not know
        // this request is still initialised.
        WSAIoctl(m_Socket, SIO_UDP_CONNRESET, &report, sizeof(report), nullptr, 0, &bytes,
                 nullptr, nullptr);
    }
    m_Initialized = true;
    return NURVO_OK;
}

// The socket is closed before the Winsock reference is released, since the last WSACleanup of a
// process ends its use of sockets. The two steps have separate tests because an adopted socket may
// exist without a reference. A repeated call does nothing.
NURVO_RESULT XpSocketWindows::Close()
{
    if (m_Socket != INVALID_SOCKET)
        closesocket(m_Socket);
    m_Socket = INVALID_SOCKET;
    if (m_Initialized)
        WSACleanup();
    m_Initialized = false;
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// Requests

NURVO_RESULT XpSocketWindows::Bind(const struct sockaddr* address, int length)
{
    if (!m_Initialized)
        return NURVO_E_NOT_INITIALIZED;
    return bind(m_Socket, address, length) == 0 ? NURVO_OK : LastErrorOf(Op::Bind);
}

NURVO_RESULT XpSocketWindows::Listen(int backlog)
{
    if (!m_Initialized)
        return NURVO_E_NOT_INITIALIZED;
    return listen(m_Socket, backlog) == 0 ? NURVO_OK : LastErrorOf(Op::Listen);
}

// socket stays null unless everything succeeds; then the caller receives a new, initialised object
// that owns the connection.
NURVO_RESULT XpSocketWindows::Accept(IXpSocket*& socket)
{
    socket = nullptr;
    if (!m_Initialized)
        return NURVO_E_NOT_INITIALIZED;
    const SOCKET accepted = accept(m_Socket, nullptr, nullptr);
    if (accepted == INVALID_SOCKET)
        return LastErrorOf(Op::Accept);
    XpSocketWindows* wrapped = new (std::nothrow) XpSocketWindows(accepted);
    if (wrapped == nullptr)
    {
        // No object owns the accepted socket yet, so it must be closed here.
        closesocket(accepted);
        return NURVO_E_OUT_OF_MEM;
    }
    // The zeros are not used, as the socket already exists. The call is needed for the new
    // object's own Winsock reference, which its Close will release.
    const NURVO_RESULT result = wrapped->Init(0, 0);
    if (result != NURVO_OK)
    {
        // The destructor also closes the accepted socket.
        delete wrapped;
        return result;
    }
    socket = wrapped;
    return NURVO_OK;
}

NURVO_RESULT XpSocketWindows::Connect(const struct sockaddr* address, int length)
{
    if (!m_Initialized)
        return NURVO_E_NOT_INITIALIZED;
    return connect(m_Socket, address, length) == 0 ? NURVO_OK : LastErrorOf(Op::Connect);
}

NURVO_RESULT XpSocketWindows::GetName(struct sockaddr* address, int& length)
{
    if (!m_Initialized)
        return NURVO_E_NOT_INITIALIZED;
    int size = length;
    return getsockname(m_Socket, address, &size) == 0 ? NURVO_OK : LastErrorOf(Op::GetName);
}

// getsockopt updates length itself. Winsock already keeps the send and receive time-outs as
// milliseconds in a 32-bit number, so no conversion is needed here.
NURVO_RESULT XpSocketWindows::GetOpt(int level, int option, void* value, int& length)
{
    if (!m_Initialized)
        return NURVO_E_NOT_INITIALIZED;
    return getsockopt(m_Socket, level, option, static_cast<char*>(value), &length) == 0
               ? NURVO_OK
               : LastErrorOf(Op::GetOpt);
}

// argument must point to a u_long, the only argument type that ioctlsocket takes.
NURVO_RESULT XpSocketWindows::IoCtl(unsigned request, void* argument)
{
    if (!m_Initialized)
        return NURVO_E_NOT_INITIALIZED;
    return ioctlsocket(m_Socket, static_cast<long>(request), static_cast<u_long*>(argument)) == 0
               ? NURVO_OK
               : LastErrorOf(Op::IoCtl);
}

NURVO_RESULT XpSocketWindows::SetOpt(int level, int option, const void* value, int length)
{
    if (!m_Initialized)
        return NURVO_E_NOT_INITIALIZED;
    return setsockopt(m_Socket, level, option, static_cast<const char*>(value), length) == 0
               ? NURVO_OK
               : LastErrorOf(Op::SetOpt);
}

NURVO_RESULT XpSocketWindows::SetBlocking(bool blocking)
{
    if (!m_Initialized)
        return NURVO_E_NOT_INITIALIZED;
    // FIONBIO asks whether the socket should be non-blocking, hence the inverted value.
    u_long nonBlocking = blocking ? 0 : 1;
    return ioctlsocket(m_Socket, static_cast<long>(FIONBIO), &nonBlocking) == 0
               ? NURVO_OK
               : LastErrorOf(Op::IoCtl);
}

// Ends only the receiving direction; the socket itself remains open until Close.
NURVO_RESULT XpSocketWindows::ShutdownReceive()
{
    if (!m_Initialized)
        return NURVO_E_NOT_INITIALIZED;
    // A socket without a connection answers WSAENOTCONN, which counts as success. Other errors use
    // the IoCtl rows of the table, so WSAEINPROGRESS gives NURVO_E_IN_USE.
    if (shutdown(m_Socket, SD_RECEIVE) != 0 && WSAGetLastError() != WSAENOTCONN)
        return LastErrorOf(Op::IoCtl);
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// Transfers

NURVO_RESULT XpSocketWindows::WaitReady(bool write, int timeoutMs, Op op)
{
    // select overwrites the set with the sockets that are ready, so it is built anew for each
    // wait.
    fd_set set;
    FD_ZERO(&set);
    FD_SET(m_Socket, &set);
    // Seconds and microseconds apart: t * 1000 microseconds would overflow
    // the 32-bit field above 2,147,483 ms.
    const unsigned ms = static_cast<unsigned>(timeoutMs < 0 ? 0 : timeoutMs);
    timeval limit;
    // 2500 ms becomes 2 s and 500000 us. A negative time-out was turned into 0 above, so select
    // then only looks at the present state and returns at once.
    limit.tv_sec = static_cast<long>(ms / 1000u);
    limit.tv_usec = static_cast<long>((ms % 1000u) * 1000u);
    // Winsock ignores the first argument. The socket goes into either the read set or the write
    // set, depending on the direction of the coming transfer.
    const int ready = select(0, write ? nullptr : &set, write ? &set : nullptr, nullptr, &limit);
    // op only selects the table rows, so a failed wait is reported in the terms of the transfer it
    // precedes.
    if (ready == SOCKET_ERROR)
        return LastErrorOf(op);
    return ready == 0 ? NURVO_E_TIMEOUT : NURVO_OK;
}

// On entry length is the room in buffer, on success the number of bytes received; it is 0 when a
// stream peer has closed. An error leaves it unchanged.
NURVO_RESULT XpSocketWindows::Receive(char* buffer, int& length, int flags)
{
    if (!m_Initialized)
        return NURVO_E_NOT_INITIALIZED;
    const int n = recv(m_Socket, buffer, length, flags);
    if (n == SOCKET_ERROR)
        return LastErrorOf(Op::Receive);
    length = n;
    return NURVO_OK;
}

NURVO_RESULT XpSocketWindows::Receive(char* buffer, int& length, int flags, int timeoutMs)
{
    // With a null address recvfrom stores no sender, so this length is just a placeholder for the
    // reference parameter.
    int unused = 0;
    return ReceiveFrom(buffer, length, flags, nullptr, unused, timeoutMs);
}

NURVO_RESULT XpSocketWindows::ReceiveFrom(char* buffer, int& length, int flags,
                                          struct sockaddr* address, int& addressLength)
{
    if (!m_Initialized)
        return NURVO_E_NOT_INITIALIZED;
    const int n = recvfrom(m_Socket, buffer, length, flags, address, &addressLength);
    if (n == SOCKET_ERROR)
        return LastErrorOf(Op::Receive);
    length = n;
    return NURVO_OK;
}

NURVO_RESULT XpSocketWindows::ReceiveFrom(char* buffer, int& length, int flags,
                                          struct sockaddr* address, int& addressLength,
                                          int timeoutMs)
{
    if (!m_Initialized)
        return NURVO_E_NOT_INITIALIZED;
    const NURVO_RESULT ready = WaitReady(false, timeoutMs, Op::Receive);
    // An expired wait is reported as success with no bytes; address and addressLength keep the
    // caller's values.
    if (ready == NURVO_E_TIMEOUT)
    {
        length = 0;
        return NURVO_OK;
    }
    if (ready != NURVO_OK)
        return ready;
    return ReceiveFrom(buffer, length, flags, address, addressLength);
}

NURVO_RESULT XpSocketWindows::Send(const char* buffer, int length, int flags)
{
    if (!m_Initialized)
        return NURVO_E_NOT_INITIALIZED;
    return send(m_Socket, buffer, length, flags) != SOCKET_ERROR ? NURVO_OK
                                                                 : LastErrorOf(Op::Send);
}

NURVO_RESULT XpSocketWindows::Send(const char* buffer, int length, int flags, int timeoutMs)
{
    if (!m_Initialized)
        return NURVO_E_NOT_INITIALIZED;
    const NURVO_RESULT ready = WaitReady(true, timeoutMs, Op::Send);
    // Here an expired wait is not turned into success: NURVO_E_TIMEOUT reaches the caller, and
    // nothing has been sent.
    return ready != NURVO_OK ? ready : Send(buffer, length, flags);
}

NURVO_RESULT XpSocketWindows::SendTo(const char* buffer, int length, int flags,
                                     const struct sockaddr* address, int addressLength)
{
    if (!m_Initialized)
        return NURVO_E_NOT_INITIALIZED;
    return sendto(m_Socket, buffer, length, flags, address, addressLength) != SOCKET_ERROR
               ? NURVO_OK
               : LastErrorOf(Op::Send);
}

NURVO_RESULT XpSocketWindows::SendTo(const char* buffer, int length, int flags,
                                     const struct sockaddr* address, int addressLength,
                                     int timeoutMs)
{
    if (!m_Initialized)
        return NURVO_E_NOT_INITIALIZED;
    const NURVO_RESULT ready = WaitReady(true, timeoutMs, Op::Send);
    return ready != NURVO_OK ? ready : SendTo(buffer, length, flags, address, addressLength);
}

//-----------------------------------------------------------------------------
// Transmit times

const unsigned char XpSocketWindows::TxTimeOui[3] = {0x02, 0x4E, 0x56};

// Returns true at the first record that matches, with first and second filled; otherwise both keep
// the caller's values.
bool XpSocketWindows::FindTxTimes(const unsigned char* data, int length, uint64_t& first,
                                  uint64_t& second)
{
    // A header whose total length is in bytes 2-3, then records {type,
    // length L, L value bytes}, both big-endian 16-bit. Every offset is
    // checked against the bytes received.
    if (data == nullptr || length < 4)
        return false;
    const int end = length;
    // The records begin where the header's own length field says, so a longer header is skipped
    // without knowing its content.
    int pos = BigEndian16(data + 2);
    // 26 bytes are the smallest matching record: 4 for type and length, 22 for the value. With 46
    // bytes and a header of 20, one such record just fits. Messages shorter than 26 bytes give a
    // negative limit and skip the loop.
    while (pos <= end - 26)
    {
        const unsigned type = BigEndian16(data + pos);
        const int valueLength = BigEndian16(data + pos + 2);
        // A record that claims more bytes than remain ends the search, since no later position
        // could be relied on.
        if (valueLength > end - pos - 4)
            return false;
        const unsigned char* value = data + pos + 4;
        static const unsigned char kTail[3] = {0x02, 0x00, 0x00};
        // A match needs type 3, room for all fields and the six leading bytes: three of TxTimeOui
        // and three of kTail. The length test comes first, so the comparisons and copies stay
        // inside the record.
        if (type == 3 && valueLength >= 22 && std::memcmp(value, TxTimeOui, 3) == 0
            && std::memcmp(value + 3, kTail, 3) == 0)
        {
            // The value holds 6 identifying bytes, then second at 6 to 13 and first at 14 to 21,
            // which makes up the 22 bytes required. memcpy copes with any alignment and keeps the
            // byte order as received.
            std::memcpy(&first, value + 14, 8);
            std::memcpy(&second, value + 6, 8);
            return true;
        }
        // Moves over the 4 header bytes and the value, so a record with 6 value bytes advances by
        // 10. The step is at least 4, even for an empty value, and the loop must end.
        pos += 4 + valueLength;
    }
    return false;
}

NURVO_RESULT XpSocketWindows::ReceiveTxTime(char* buffer, int& length, int flags, int timeoutMs,
                                            int& payloadOffset, uint64_t& seconds,
                                            uint64_t& nanoseconds)
{
    // The outputs are cleared before anything can fail. payloadOffset remains 0 on every path, and
    // two zero times after success mean that no matching record was found.
    payloadOffset = 0;
    seconds = 0;
    nanoseconds = 0;
    const NURVO_RESULT result = Receive(buffer, length, flags, timeoutMs);
    if (result != NURVO_OK)
        return result;
    uint64_t first = 0;
    uint64_t second = 0;
    // length now holds the bytes received, not the capacity. After an expired wait it is 0, which
    // FindTxTimes rejects, so the call still succeeds with zero times.
    if (FindTxTimes(reinterpret_cast<const unsigned char*>(buffer), length, first, second))
    {
        seconds = first;
        nanoseconds = second;
    }
    return NURVO_OK;
}
