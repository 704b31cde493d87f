/*
 * Opens one numbered or serial device file and sends driver requests to it through XpDevIo,
 * turning errno values and driver statuses into NURVO_RESULT codes. A synchronous request goes out
 * at once in IoCtlOn. An asynchronous one is merely armed by IoCtlAsync, which notes the
 * descriptor; WaitIoCtl polls the armed descriptors and then issues the ioctl of a ready one
 * itself. A request that nobody waits for therefore never reaches the driver, and CancelIoCtl just
 * sets a flag that the wait checks between polls.
 */
#include "Xp/XpDriverLinux.h"

#include "Xp/XpDevIo.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace {

// The event-wait requests of the three driver families: the only requests
// that can be armed asynchronously.
constexpr unsigned EventWaitCodes[] = {0x800CAE55u, 0x800CBB57u, 0xC020CC68u};

constexpr unsigned HeaderSize = 8;

// Bytes 0-3 hold the input size without the header, bytes 4-7 the output size. Sizes 16 and 64
// give 10 00 00 00 40 00 00 00.
void PutHeader(unsigned char* buffer, uint32_t inSize, uint32_t outSize)
{
    // Little-endian, as the hosts are.
    std::memcpy(buffer, &inSize, 4);
    std::memcpy(buffer + 4, &outSize, 4);
}

// One synchronous request on a descriptor (see XpDriverLinux::IoCtl).
NURVO_RESULT IoCtlOn(int fd, unsigned code, void* in, unsigned inSize, void* out, unsigned* outSize,
                     unsigned* osError)
{
    if (osError != nullptr)
        *osError = 0;
    if (out != nullptr && outSize == nullptr)
        return NURVO_E_INVALID_ARG;
    unsigned outLength = out != nullptr ? *outSize : 0;
    unsigned headerLength = XpDriverLinux::HasSizeHeader(code) ? HeaderSize : 0;
    unsigned char* output = static_cast<unsigned char*>(out);

    void* buffer;
    std::unique_ptr<unsigned char[]> temporary;
    bool copyReply = false;
    // The sum is taken in 64 bits so that a large inSize cannot wrap. With an 8-byte header and 24
    // bytes of input, an output of 40 bytes takes this branch, while one of 32 takes the last.
    if (in != nullptr && out != nullptr && static_cast<uint64_t>(headerLength) + inSize < outLength)
    {
        // The request goes out on the caller's output buffer; the reply stays there.
        std::memmove(output + headerLength, in, inSize);
        // Written after the move: in may be the same buffer as out, and a header put first would
        // overwrite the input.
        if (headerLength != 0)
            PutHeader(output, inSize, outLength);
        buffer = out;
    }
    else if (out != nullptr && in == nullptr)
    {
        // Without input no header is written, whatever the request type.
        buffer = out;
    }
    else
    {
        // Reached without an output, or with one too small for this path. A header then needs a
        // temporary buffer in front of the input; without a header the driver works on the
        // caller's input buffer, and its reply lands there.
        if (headerLength != 0 && in != nullptr)
        {
            temporary.reset(new (std::nothrow) unsigned char[headerLength + static_cast<size_t>(inSize)]);
            if (!temporary)
                return NURVO_E_OUT_OF_MEM;
            PutHeader(temporary.get(), inSize, outSize != nullptr ? *outSize : 0);
            std::memcpy(temporary.get() + headerLength, in, inSize);
            buffer = temporary.get();
        }
        else
            buffer = in;
        copyReply = out != nullptr;
    }

    int result = XpDevIo::IoCtl(fd, code, buffer);
    if (result == 0)
    {
        // Here outLength is at most headerLength + inSize, or the first branch would have been
        // taken, so the copy stays within the source.
        if (copyReply && buffer != out)
            std::memmove(out, buffer, outLength);
        return NURVO_OK;
    }
    if (result == -1)
    {
        if (osError != nullptr)
            *osError = static_cast<unsigned>(errno);
        return NURVO_E_COMMUNICATION;
    }
    // Drivers return their own status as a negative number.
    if (osError != nullptr)
        *osError = static_cast<unsigned>(result);
    // A result of -5 becomes 5 for the conversion, while osError receives the negative number's
    // bit pattern, 0xFFFFFFFB.
    return KyResultToNurvoResult(0u - static_cast<unsigned>(result));
}

} // namespace

//-----------------------------------------------------------------------------
// Factory operations of the driver family

IXpDriver* Xp::NewDriver(const _XpDriverIf* driverIf)
{
    // The driver keeps the prefix pointer and not a copy, so the string must outlive it and its
    // clones.
    return new (std::nothrow) XpDriverLinux(driverIf != nullptr ? driverIf->m_pDevPrefix : "");
}

IXpAsyncIoCtl* Xp::NewAsyncIoCtl()
{
    return new (std::nothrow) XpAsyncIoCtlLinux;
}

//-----------------------------------------------------------------------------
// XpDriverLinux

XpDriverLinux::XpDriverLinux(const char* devPrefix) : m_pDevPrefix(devPrefix != nullptr ? devPrefix : "") {}

XpDriverLinux::~XpDriverLinux()
{
    Close();
}

// The event-wait codes have types 0xAE, 0xBB and 0xCC, so they go out without a header.
bool XpDriverLinux::HasSizeHeader(unsigned code)
{
    unsigned type = (code >> 8) & 0xFF;
    return type == 0xAF || type == 0xBC || type == 0xBD || type == 0xCD;
}

NURVO_RESULT XpDriverLinux::OpenSerial(const char* path)
{
    // The previous device is closed even when the new path is then rejected.
    Close();
    if (path == nullptr)
        return NURVO_E_INVALID_ARG;
    // At most 255 characters fit, as strcpy also writes the terminator.
    if (std::strlen(path) >= PathSize)
        return NURVO_E_BUF_TOO_SMALL;
    std::strcpy(m_DevicePath, path);
    // Reads return at once when nothing has arrived, so that a reader that
    // polls in cycles can stop; a terminal passes bytes unchanged, as they
    // come, and does not become the process's controlling terminal.
    m_Fd = XpDevIo::Open(m_DevicePath, O_RDWR | O_NONBLOCK | O_NOCTTY);
    if (m_Fd < 0)
    {
        m_DevicePath[0] = '\0';
        return NURVO_E_NOT_FOUND;
    }
    termios settings;
    // Raw mode applies to terminals; another kind of file is used as it was opened.
    if (isatty(m_Fd) && tcgetattr(m_Fd, &settings) == 0)
    {
        cfmakeraw(&settings);
        tcsetattr(m_Fd, TCSANOW, &settings);
    }
    return NURVO_OK;
}

NURVO_RESULT XpDriverLinux::Open(unsigned index, bool, bool, const char*, std::string* path)
{
    Close();
    char name[PathSize];
    int length = std::snprintf(name, sizeof(name), "%s%u", m_pDevPrefix, index);
    // snprintf returns the length it needed, so 256 or more means a cut name, which could belong
    // to another device.
    if (length < 0 || length >= static_cast<int>(sizeof(name)))
        return NURVO_E_NOT_FOUND;
    m_Fd = XpDevIo::Open(name, O_RDWR);
    if (m_Fd < 0)
        return NURVO_E_NOT_FOUND;
    // Stored after the open succeeded, so a failed one leaves the path empty. The extra byte is
    // the terminator.
    std::memcpy(m_DevicePath, name, static_cast<size_t>(length) + 1);
    if (path != nullptr)
        *path = m_DevicePath;
    return NURVO_OK;
}

// Harmless on a closed driver, which Open, OpenSerial and the destructor rely on. Armed requests
// still hold the old descriptor number, so their waits must end first.
NURVO_RESULT XpDriverLinux::Close()
{
    if (m_Fd >= 0)
        XpDevIo::Close(m_Fd);
    m_Fd = -1;
    m_DevicePath[0] = '\0';
    return NURVO_OK;
}

NURVO_RESULT XpDriverLinux::GetDevicePath(std::string& path)
{
    path = m_DevicePath;
    return NURVO_OK;
}

NURVO_RESULT XpDriverLinux::IoCtl(unsigned code, void* in, unsigned inSize, void* out, unsigned* outSize,
                                  unsigned* osError)
{
    return IoCtlOn(m_Fd, code, in, inSize, out, outSize, osError);
}

NURVO_RESULT XpDriverLinux::IoCtlAsync(IXpAsyncIoCtl* request)
{
    // The cast also yields null for a null request.
    XpAsyncIoCtlLinux* async = dynamic_cast<XpAsyncIoCtlLinux*>(request);
    if (async == nullptr)
        return NURVO_E_INVALID_ARG;
    bool eventWait = false;
    for (unsigned code : EventWaitCodes)
        eventWait = eventWait || request->m_IoCtlCode == code;
    if (!eventWait)
        return NURVO_E_NOT_SUPPORTED;
    async->m_CompletionStatus = 0;
    // No system call happens here: NURVO_OK means that the request is armed, not that it
    // completed.
    async->m_Fd = m_Fd;
    return NURVO_OK;
}

NURVO_RESULT XpDriverLinux::CancelIoCtl(IXpAsyncIoCtl* request)
{
    XpAsyncIoCtlLinux* async = dynamic_cast<XpAsyncIoCtlLinux*>(request);
    if (async == nullptr)
        return NURVO_E_INVALID_ARG;
    // Atomic, because the wait may be running in another thread; it sees the flag after its
    // current poll slice, at most about 200 ms later.
    async->m_Cancel.store(true);
    return NURVO_OK;
}

NURVO_RESULT XpDriverLinux::WaitIoCtl(IXpAsyncIoCtl* request)
{
    int index = -1;
    return WaitIoCtl(std::vector<IXpAsyncIoCtl*>(1, request), index);
}

// Runs one request of the set and returns; the others stay armed for a later wait. index stays -1
// until a descriptor is ready.
NURVO_RESULT XpDriverLinux::WaitIoCtl(const std::vector<IXpAsyncIoCtl*>& requests, int& index)
{
    index = -1;
    std::vector<XpAsyncIoCtlLinux*> set;
    for (IXpAsyncIoCtl* request : requests)
    {
        XpAsyncIoCtlLinux* async = dynamic_cast<XpAsyncIoCtlLinux*>(request);
        if (async == nullptr)
            return NURVO_E_INVALID_ARG;
        set.push_back(async);
    }
    if (set.empty())
        return NURVO_E_INVALID_ARG;
    // Cancelling one request ends the wait for the whole set.
    auto cancelled = [&set]() {
        for (XpAsyncIoCtlLinux* request : set)
            if (request->m_Cancel.load())
                return true;
        return false;
    };

    std::vector<struct pollfd> fds(set.size());
    int chosen = -1;
    while (chosen < 0)
    {
        if (cancelled())
            return NURVO_E_CANCELLED;
        for (size_t i = 0; i < set.size(); ++i)
        {
            fds[i].fd = set[i]->m_Fd;
            fds[i].events = POLLIN;
            fds[i].revents = 0;
        }
        int ready = XpDevIo::Poll(fds.data(), fds.size(), WaitSliceMs);
        // A signal that interrupts the poll is no failure; the loop checks for a cancel and polls
        // again.
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return NURVO_E_INTERNAL;
        // A descriptor in error counts as ready, so that its request runs and
        // reports the failure instead of the wait spinning on it.
        for (size_t i = 0; i < set.size() && chosen < 0; ++i)
            if (fds[i].revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL))
                chosen = static_cast<int>(i);
    }
    // Of several ready requests the one with the lowest index wins.
    index = chosen;
    // Last chance for a cancel: once the ioctl is issued, the flag has no effect on it.
    if (cancelled())
        return NURVO_E_CANCELLED;

    // The request runs on the driver file that armed it: the one whose
    // event made it ready.
    XpAsyncIoCtlLinux* request = set[static_cast<size_t>(chosen)];
    unsigned inSize = 0;
    unsigned outSize = 0;
    unsigned char* in = request->GetInputBuf(inSize);
    unsigned char* out = request->GetOutputBuf(outSize);
    unsigned status = 0;
    NURVO_RESULT result = IoCtlOn(request->m_Fd, request->m_IoCtlCode, in, inSize, out,
                                  out != nullptr ? &outSize : nullptr, &status);
    request->m_CompletionStatus = static_cast<int>(status);
    return result;
}

NURVO_RESULT XpDriverLinux::MapMemory(unsigned size, void** address, uint64_t offset)
{
    if (address == nullptr)
        return NURVO_E_INVALID_ARG;
    void* mapped = XpDevIo::Mmap(size, PROT_READ | PROT_WRITE, MAP_SHARED, m_Fd, static_cast<off_t>(offset));
    if (mapped == MAP_FAILED)
    {
        *address = nullptr;
        // Every mapping failure gives this code, whatever errno says.
        return NURVO_E_OUT_OF_MEM;
    }
    *address = mapped;
    return NURVO_OK;
}

NURVO_RESULT XpDriverLinux::UnMapMemory(unsigned size, void* address)
{
    return XpDevIo::Munmap(address, size) == 0 ? NURVO_OK : NURVO_E_INTERNAL;
}

IXpDriver* XpDriverLinux::Clone(bool)
{
    XpDriverLinux* clone = new (std::nothrow) XpDriverLinux(m_pDevPrefix);
    if (clone == nullptr)
        return nullptr;
    std::memcpy(clone->m_DevicePath, m_DevicePath, sizeof(m_DevicePath));
    // The duplicate can be closed independently of the original. If duplicating fails, the clone
    // is still returned, but with descriptor -1, and its requests fail.
    clone->m_Fd = m_Fd >= 0 ? XpDevIo::Dup(m_Fd) : -1;
    return clone;
}

NURVO_RESULT XpDriverLinux::Read(char* buffer, int size, int& read)
{
    if (size < 0)
    {
        read = -1;
        return NURVO_OK;
    }
    // A failed read also returns NURVO_OK, so callers must check read for -1.
    read = static_cast<int>(XpDevIo::Read(m_Fd, buffer, static_cast<size_t>(size)));
    return NURVO_OK;
}

NURVO_RESULT XpDriverLinux::Write(const char* buffer, int size)
{
    if (size < 0)
        return NURVO_E_INTERNAL;
    ssize_t written = XpDevIo::Write(m_Fd, buffer, static_cast<size_t>(size));
    // A short write counts as a failure and is not continued: 10 of 16 bytes written gives
    // NURVO_E_INTERNAL, although those 10 have gone out.
    return written == size ? NURVO_OK : NURVO_E_INTERNAL;
}
