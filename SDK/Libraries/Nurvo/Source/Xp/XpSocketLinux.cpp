/*
 * Wraps one Linux socket descriptor and turns the errno of each failed system call into a result
 * code through a mapping function for that kind of call. Init creates the descriptor or adopts the
 * one given to the constructor, and the requests refuse to run until it has succeeded. The
 * variants with a time-out first wait in WaitReady and then call the plain variant. ReceiveTxTime
 * takes another path: it reads the socket's error queue for the time stamp of a sent frame and
 * uses UdpPayloadOffset to find the payload in the returned copy.
 */
#include "Xp/XpSocketLinux.h"

#include "Xp/XpClockLinux.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/errqueue.h>
#include <new>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

// Yields null when memory runs out, since the nothrow form of new does not throw.
IXpSocket* Xp::NewSocket()
{
    return new (std::nothrow) XpSocketLinux();
}

namespace {

// EAGAIN means that nothing had arrived on a non-blocking socket, or that the socket's own receive
// time-out ran out. It has its own result code, so callers can tell it from a real failure.
NURVO_RESULT ReceiveError(int error)
{
    switch (error)
    {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    // Compiled only where the two constants differ, because two case labels of equal value do not
    // compile.
    case EWOULDBLOCK:
#endif
        return NURVO_E_INSUF_LOAD;
    case ENOMEM: return NURVO_E_OUT_OF_MEM;
    case EINVAL: return NURVO_E_INVALID_ARG;
    case ENOTCONN: return NURVO_E_NOT_ATTACHED;
    default: return NURVO_E_INTERNAL;
    }
}

// Differs from the receive mapping in EOPNOTSUPP alone, which send reports for flags that the
// socket type does not support. A full send buffer on a non-blocking socket therefore also gives
// NURVO_E_INSUF_LOAD.
NURVO_RESULT SendError(int error)
{
    return error == EOPNOTSUPP ? NURVO_E_NOT_SUPPORTED : ReceiveError(error);
}

NURVO_RESULT CreateError(int error)
{
    switch (error)
    {
    case EPROTONOSUPPORT:
    case EAFNOSUPPORT: return NURVO_E_NOT_SUPPORTED;
    case ENOMEM:
    case ENOBUFS: return NURVO_E_OUT_OF_MEM;
    // EMFILE is the descriptor limit of the process and ENFILE that of the whole system; both
    // count as resources, not as memory.
    case EMFILE:
    case ENFILE: return NURVO_E_OUT_OF_RESOURCES;
    case EINVAL: return NURVO_E_INVALID_ARG;
    default: return NURVO_E_INTERNAL;
    }
}

NURVO_RESULT BindError(int error)
{
    switch (error)
    {
    // bind answers EINVAL for a socket that already has an address, hence the same result as for
    // an address taken by another socket.
    case EINVAL:
    case EADDRINUSE: return NURVO_E_IN_USE;
    case EACCES: return NURVO_E_NO_PERMISSION;
    default: return NURVO_E_INTERNAL;
    }
}

// Serves Accept as well as Listen.
NURVO_RESULT ListenError(int error)
{
    switch (error)
    {
    case EOPNOTSUPP: return NURVO_E_NOT_SUPPORTED;
    case EADDRINUSE: return NURVO_E_IN_USE;
    default: return NURVO_E_INTERNAL;
    }
}

NURVO_RESULT ConnectError(int error)
{
    switch (error)
    {
    case EPERM:
    case EACCES: return NURVO_E_NO_PERMISSION;
    case EADDRINUSE: return NURVO_E_IN_USE;
    // For connect, EAGAIN on an internet socket means that no free local port was left, not that
    // the call should wait for data.
    case EAGAIN: return NURVO_E_OUT_OF_RESOURCES;
    default: return NURVO_E_INTERNAL;
    }
}

NURVO_RESULT NameError(int error)
{
    switch (error)
    {
    case EINVAL: return NURVO_E_INVALID_ARG;
    case ENOBUFS: return NURVO_E_OUT_OF_RESOURCES;
    default: return NURVO_E_INTERNAL;
    }
}

NURVO_RESULT OptionError(int error)
{
    switch (error)
    {
    case EINVAL: return NURVO_E_INVALID_ARG;
    case ENOPROTOOPT: return NURVO_E_NOT_SUPPORTED;
    default: return NURVO_E_INTERNAL;
    }
}

NURVO_RESULT RequestError(int error)
{
    return error == EINVAL ? NURVO_E_INVALID_ARG : NURVO_E_INTERNAL;
}

// The kernel exchanges these two options as a timeval, while callers of GetOpt and SetOpt pass
// milliseconds, so both methods must convert them.
bool IsTimeoutOption(int level, int option)
{
    return level == SOL_SOCKET && (option == SO_RCVTIMEO || option == SO_SNDTIMEO);
}

// Waits until fd reports one of events or the time-out (negative: none)
// ends: NURVO_OK when ready, NURVO_E_TIMEOUT, or the failure mapped.
NURVO_RESULT WaitReady(int fd, short events, int timeoutMs, NURVO_RESULT (*mapError)(int))
{
    // The end time is fixed once, before the loop. A wait interrupted by signals goes on with the
    // time that is left instead of starting over, so repeated signals cannot stretch it.
    const timespec deadline = XpDeadlineAfterMs(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;)
    {
        pollfd pfd{fd, events, 0};
        const int rc = poll(&pfd, 1, timeoutMs < 0 ? -1 : XpMsLeft(deadline));
        // poll also returns a positive count for an error or a hang-up, even if events did not ask
        // for them. Ready therefore means that the next call has something to report, not that
        // data is present.
        if (rc > 0)
            return NURVO_OK;
        if (rc == 0)
            return NURVO_E_TIMEOUT;
        // EINTR only means that a signal handler ran, so the loop waits again.
        if (errno != EINTR)
            return mapError(errno);
    }
}

// Length of the headers before the UDP header in an IPv6 packet that starts
// at ip, or -1.
int Ipv6HeadersLength(const unsigned char* ip, int length)
{
    // The fixed IPv6 header has 40 bytes and names the type of the following header in byte 6.
    const int fixed = 40;
    if (length < fixed)
        return -1;
    int next = ip[6];
    int position = fixed;
    // Walks the extension headers that may stand before UDP: hop-by-hop (0), routing (43) and
    // destination options (60). Any other type ends the walk.
    while (next == 0 || next == 43 || next == 60)
    {
        // The type and length bytes of the extension header must lie inside the packet before they
        // are read.
        if (position + 2 > length)
            return -1;
        next = ip[position];
        // The length byte counts units of 8 bytes beyond the first 8. A value of 0 moves from 40
        // to 48, a value of 2 from 40 to 64. The new position may lie past the packet; the loop
        // check or the caller catches that.
        position += (ip[position + 1] + 1) * 8;
    }
    return position;
}

} // namespace

XpSocketLinux::XpSocketLinux()
    : m_Initialized(false)
    , m_Fd(-1)
{
}

// The object takes over fd: Close and the destructor close it even if Init was never called.
XpSocketLinux::XpSocketLinux(int fd)
    : m_Initialized(false)
    , m_Fd(fd)
{
}

XpSocketLinux::~XpSocketLinux()
{
    Close();
}

NURVO_RESULT XpSocketLinux::Init(int type, int protocol)
{
    return Init(AF_INET, type, protocol);
}

// With an adopted descriptor the three arguments are ignored and only the flag is set. If socket
// fails, m_Fd stays negative and the object can be initialised again.
NURVO_RESULT XpSocketLinux::Init(int family, int type, int protocol)
{
    if (m_Initialized)
        return NURVO_E_IN_USE;
    if (m_Fd < 0)
    {
        // Close-on-exec keeps the descriptor from leaking into programs that the process starts.
        m_Fd = socket(family, type | SOCK_CLOEXEC, protocol);
        if (m_Fd < 0)
            return CreateError(errno);
    }
    m_Initialized = true;
    return NURVO_OK;
}

// Tests the descriptor, not m_Initialized, so that an adopted but uninitialised one is closed too.
// Afterwards the object is as new, and Init may be called again.
NURVO_RESULT XpSocketLinux::Close()
{
    if (m_Fd >= 0)
        close(m_Fd);
    m_Fd = -1;
    m_Initialized = false;
    return NURVO_OK;
}

NURVO_RESULT XpSocketLinux::Bind(const struct sockaddr* address, int length)
{
    if (!m_Initialized)
        return NURVO_E_NOT_INITIALIZED;
    if (bind(m_Fd, address, static_cast<socklen_t>(length)) != 0)
        return BindError(errno);
    return NURVO_OK;
}

NURVO_RESULT XpSocketLinux::Listen(int backlog)
{
    if (!m_Initialized)
        return NURVO_E_NOT_INITIALIZED;
    return listen(m_Fd, backlog) == 0 ? NURVO_OK : ListenError(errno);
}

// On success the caller receives a new, initialised object that owns the connection; on every
// failure socket is null. The peer's address is not asked for.
NURVO_RESULT XpSocketLinux::Accept(IXpSocket*& socket)
{
    socket = nullptr;
    if (!m_Initialized)
        return NURVO_E_NOT_INITIALIZED;
    const int fd = accept4(m_Fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return ListenError(errno);
    XpSocketLinux* accepted = new (std::nothrow) XpSocketLinux(fd);
    if (accepted == nullptr)
    {
        // No object owns the new descriptor yet, so it must be closed here.
        close(fd);
        return NURVO_E_OUT_OF_MEM;
    }
    // The descriptor is already set, so this creates no socket and cannot fail; the family and
    // type given have no effect.
    accepted->Init(AF_INET, SOCK_STREAM, 0);
    socket = accepted;
    return NURVO_OK;
}

NURVO_RESULT XpSocketLinux::Connect(const struct sockaddr* address, int length)
{
    if (!m_Initialized)
        return NURVO_E_NOT_INITIALIZED;
    if (connect(m_Fd, address, static_cast<socklen_t>(length)) != 0)
        return ConnectError(errno);
    return NURVO_OK;
}

// On entry length is the room at address, on success the size of the real address. The kernel cuts
// an address that does not fit but still reports its full size, so length can come back larger
// than it went in.
NURVO_RESULT XpSocketLinux::GetName(struct sockaddr* address, int& length)
{
    if (!m_Initialized)
        return NURVO_E_NOT_INITIALIZED;
    if (length < 0)
        return NURVO_E_INVALID_ARG;
    socklen_t osLength = static_cast<socklen_t>(length);
    if (getsockname(m_Fd, address, &osLength) != 0)
        return NameError(errno);
    length = static_cast<int>(osLength);
    return NURVO_OK;
}

NURVO_RESULT XpSocketLinux::GetOpt(int level, int option, void* value, int& length)
{
    if (!m_Initialized)
        return NURVO_E_NOT_INITIALIZED;
    if (value == nullptr || length < 0)
        return NURVO_E_INVALID_ARG;
    if (IsTimeoutOption(level, option))
    {
        // Milliseconds in a 32-bit number.
        if (length < static_cast<int>(sizeof(uint32_t)))
            return NURVO_E_INVALID_ARG;
        timeval tv;
        socklen_t osLength = sizeof(tv);
        if (getsockopt(m_Fd, level, option, &tv, &osLength) != 0)
            return OptionError(errno);
        // A timeval of 2 s and 500000 us becomes 2500 ms; fractions of a millisecond are dropped.
        const uint32_t ms = static_cast<uint32_t>(tv.tv_sec * 1000 + tv.tv_usec / 1000);
        // Copied bytewise, because the caller's buffer need not be aligned for a 32-bit number.
        std::memcpy(value, &ms, sizeof(ms));
        length = sizeof(ms);
        return NURVO_OK;
    }
    socklen_t osLength = static_cast<socklen_t>(length);
    if (getsockopt(m_Fd, level, option, value, &osLength) != 0)
        return OptionError(errno);
    length = static_cast<int>(osLength);
    return NURVO_OK;
}

NURVO_RESULT XpSocketLinux::SetOpt(int level, int option, const void* value, int length)
{
    if (!m_Initialized)
        return NURVO_E_NOT_INITIALIZED;
    // A null value passes only together with length 0; the time-out options below refuse even
    // that.
    if (length < 0 || (value == nullptr && length > 0))
        return NURVO_E_INVALID_ARG;
    if (IsTimeoutOption(level, option))
    {
        if (value == nullptr || length < static_cast<int>(sizeof(uint32_t)))
            return NURVO_E_INVALID_ARG;
        uint32_t ms;
        std::memcpy(&ms, value, sizeof(ms));
        timeval tv;
        // The value is split because the kernel refuses a tv_usec of 1000000 or more: 2500 ms
        // becomes 2 s and 500000 us. A value of 0 switches the time-out off.
        tv.tv_sec = static_cast<time_t>(ms / 1000);
        tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
        if (setsockopt(m_Fd, level, option, &tv, sizeof(tv)) != 0)
            return OptionError(errno);
        return NURVO_OK;
    }
    if (setsockopt(m_Fd, level, option, value, static_cast<socklen_t>(length)) != 0)
        return OptionError(errno);
    return NURVO_OK;
}

// Ends only the receiving direction, which lets a thread blocked in a receive return. The
// descriptor stays open and still needs Close.
NURVO_RESULT XpSocketLinux::ShutdownReceive()
{
    if (!m_Initialized)
        return NURVO_E_NOT_INITIALIZED;
    // An unconnected datagram socket answers ENOTCONN, yet its waiting
    // receivers are woken all the same.
    if (shutdown(m_Fd, SHUT_RD) != 0 && errno != ENOTCONN)
        return RequestError(errno);
    return NURVO_OK;
}

NURVO_RESULT XpSocketLinux::IoCtl(unsigned request, void* argument)
{
    if (!m_Initialized)
        return NURVO_E_NOT_INITIALIZED;
    return ioctl(m_Fd, request, argument) == 0 ? NURVO_OK : RequestError(errno);
}

NURVO_RESULT XpSocketLinux::SetBlocking(bool blocking)
{
    if (!m_Initialized)
        return NURVO_E_NOT_INITIALIZED;
    // The present flags are read first, so that changing O_NONBLOCK leaves the other status flags
    // as they were.
    const int flags = fcntl(m_Fd, F_GETFL);
    if (flags < 0)
        return RequestError(errno);
    const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    if (fcntl(m_Fd, F_SETFL, wanted) != 0)
        return RequestError(errno);
    return NURVO_OK;
}

// On entry length is the room in buffer, on success the number of bytes received; a failure leaves
// it unchanged. Success with 0 bytes can mean that a stream peer has closed, or that an empty
// datagram came.
NURVO_RESULT XpSocketLinux::Receive(char* buffer, int& length, int flags)
{
    if (!m_Initialized)
        return NURVO_E_NOT_INITIALIZED;
    if (length < 0)
        return NURVO_E_INVALID_ARG;
    const ssize_t n = recv(m_Fd, buffer, static_cast<size_t>(length), flags);
    if (n < 0)
        return ReceiveError(errno);
    length = static_cast<int>(n);
    return NURVO_OK;
}

// An expired wait is a success with length 0, unlike in the timed Send. A negative timeoutMs waits
// without limit.
NURVO_RESULT XpSocketLinux::Receive(char* buffer, int& length, int flags, int timeoutMs)
{
    if (!m_Initialized)
        return NURVO_E_NOT_INITIALIZED;
    const NURVO_RESULT ready = WaitReady(m_Fd, POLLIN, timeoutMs, ReceiveError);
    if (ready == NURVO_E_TIMEOUT)
    {
        length = 0;
        return NURVO_OK;
    }
    return ready != NURVO_OK ? ready : Receive(buffer, length, flags);
}

NURVO_RESULT XpSocketLinux::ReceiveFrom(char* buffer, int& length, int flags,
                                        struct sockaddr* address, int& addressLength)
{
    if (!m_Initialized)
        return NURVO_E_NOT_INITIALIZED;
    if (length < 0 || addressLength < 0)
        return NURVO_E_INVALID_ARG;
    socklen_t osLength = static_cast<socklen_t>(addressLength);
    const ssize_t n = recvfrom(m_Fd, buffer, static_cast<size_t>(length), flags, address,
                               &osLength);
    if (n < 0)
        return ReceiveError(errno);
    length = static_cast<int>(n);
    addressLength = static_cast<int>(osLength);
    return NURVO_OK;
}

// When the wait expires, address and addressLength keep the caller's values; only length is set to
// 0.
NURVO_RESULT XpSocketLinux::ReceiveFrom(char* buffer, int& length, int flags,
                                        struct sockaddr* address, int& addressLength,
                                        int timeoutMs)
{
    if (!m_Initialized)
        return NURVO_E_NOT_INITIALIZED;
    const NURVO_RESULT ready = WaitReady(m_Fd, POLLIN, timeoutMs, ReceiveError);
    if (ready == NURVO_E_TIMEOUT)
    {
        length = 0;
        return NURVO_OK;
    }
    return ready != NURVO_OK ? ready : ReceiveFrom(buffer, length, flags, address, addressLength);
}

// Success means that the kernel accepted data; how many bytes it took is not reported.
NURVO_RESULT XpSocketLinux::Send(const char* buffer, int length, int flags)
{
    if (!m_Initialized)
        return NURVO_E_NOT_INITIALIZED;
    if (length < 0)
        return NURVO_E_INVALID_ARG;
    // A peer that closed its end must not end the process by a signal.
    if (send(m_Fd, buffer, static_cast<size_t>(length), flags | MSG_NOSIGNAL) < 0)
        return SendError(errno);
    return NURVO_OK;
}

NURVO_RESULT XpSocketLinux::Send(const char* buffer, int length, int flags, int timeoutMs)
{
    if (!m_Initialized)
        return NURVO_E_NOT_INITIALIZED;
    // An expired wait is passed on as NURVO_E_TIMEOUT, and nothing has been sent in that case.
    const NURVO_RESULT ready = WaitReady(m_Fd, POLLOUT, timeoutMs, SendError);
    return ready != NURVO_OK ? ready : Send(buffer, length, flags);
}

NURVO_RESULT XpSocketLinux::SendTo(const char* buffer, int length, int flags,
                                   const struct sockaddr* address, int addressLength)
{
    if (!m_Initialized)
        return NURVO_E_NOT_INITIALIZED;
    if (length < 0 || addressLength < 0)
        return NURVO_E_INVALID_ARG;
    if (sendto(m_Fd, buffer, static_cast<size_t>(length), flags | MSG_NOSIGNAL, address,
               static_cast<socklen_t>(addressLength))
        < 0)
        return SendError(errno);
    return NURVO_OK;
}

NURVO_RESULT XpSocketLinux::SendTo(const char* buffer, int length, int flags,
                                   const struct sockaddr* address, int addressLength,
                                   int timeoutMs)
{
    if (!m_Initialized)
        return NURVO_E_NOT_INITIALIZED;
    const NURVO_RESULT ready = WaitReady(m_Fd, POLLOUT, timeoutMs, SendError);
    return ready != NURVO_OK ? ready : SendTo(buffer, length, flags, address, addressLength);
}

// Adds up the Ethernet, IP and UDP header lengths. Plain IPv4 gives 14 + 20 + 8 = 42, and IPv6
// without extension headers 14 + 40 + 8 = 62.
int XpSocketLinux::UdpPayloadOffset(const unsigned char* frame, int length)
{
    const int ethernet = 14;
    // One byte past the Ethernet header must exist, since the IPv4 case reads it for the header
    // length.
    if (frame == nullptr || length < ethernet + 1)
        return -1;
    const int etherType = (frame[12] << 8) | frame[13];
    int offset = -1;
    if (etherType == 0x0800)
    {
        // The low four bits hold the IPv4 header length in 32-bit words, so 5 stands for 20 bytes;
        // the final 8 is the UDP header.
        offset = ethernet + 4 * (frame[ethernet] & 0x0F) + 8;
    }
    else if (etherType == 0x86DD)
    {
        const int headers = Ipv6HeadersLength(frame + ethernet, length - ethernet);
        if (headers >= 0)
            offset = ethernet + headers + 8;
    }
    // A payload position past the frame is no position.
    return offset <= length ? offset : -1;
}

NURVO_RESULT XpSocketLinux::ReceiveTxTime(char* buffer, int& length, int /*flags*/,
                                          int timeoutMs, int& payloadOffset,
                                          uint64_t& seconds, uint64_t& nanoseconds)
{
    if (!m_Initialized)
        return NURVO_E_NOT_INITIALIZED;
    // The capacity is saved before length is cleared, so each later failure reports 0 bytes.
    // seconds and nanoseconds are written only on success.
    const int capacity = length;
    length = 0;
    payloadOffset = -1;
    if (capacity < 0)
        return NURVO_E_INVALID_ARG;

    // The error queue reports itself as an error condition. A failed wait of
    // a kind the receive mapping knows ends here; others go on to the read.
    const NURVO_RESULT ready = WaitReady(m_Fd, POLLPRI, timeoutMs, ReceiveError);
    // A time-out also goes on to the read, which does not block and decides for itself whether a
    // stamp is there.
    if (ready != NURVO_OK && ready != NURVO_E_TIMEOUT && ready != NURVO_E_INTERNAL)
        return ready;

    // The control messages are read in place through cmsghdr pointers, so the byte array needs
    // that type's alignment.
    alignas(cmsghdr) char control[256];
    iovec iov{buffer, static_cast<size_t>(capacity)};
    msghdr msg;
    std::memset(&msg, 0, sizeof(msg));
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    // MSG_ERRQUEUE selects the queue on which the kernel returns sent frames with their stamps.
    // MSG_DONTWAIT keeps the call from outlasting the wait above.
    const ssize_t n = recvmsg(m_Fd, &msg, MSG_ERRQUEUE | MSG_DONTWAIT);
    if (n < 0)
        return errno == EAGAIN ? NURVO_E_TIMEOUT : NURVO_E_INTERNAL;
    if (n == 0 || msg.msg_controllen < sizeof(cmsghdr))
        return NURVO_E_TIMEOUT;

    const scm_timestamping* stamps = nullptr;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c))
    {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPING)
        {
            // A message too short for the whole structure is refused before the cast, as reading
            // the third stamp would run past its data.
            if (c->cmsg_len < CMSG_LEN(sizeof(scm_timestamping)))
                return NURVO_E_INSUF_LOAD;
            stamps = reinterpret_cast<const scm_timestamping*>(CMSG_DATA(c));
            break;
        }
    }
    if (stamps == nullptr)
        return NURVO_E_TIMEOUT;
    // The third stamp is the raw hardware time stamp.
    seconds = static_cast<uint64_t>(stamps->ts[2].tv_sec);
    nanoseconds = static_cast<uint64_t>(stamps->ts[2].tv_nsec);

    // Searches the n bytes received, not the capacity. The result may be -1 although the call
    // succeeds: the stamp is valid even if the payload cannot be located.
    payloadOffset = UdpPayloadOffset(reinterpret_cast<const unsigned char*>(buffer),
                                     static_cast<int>(n));
    length = static_cast<int>(n);
    return NURVO_OK;
}
