// Device-file system calls of the operating-system layer.
//
// Every open, close, ioctl, poll, mmap, munmap, read, write and dup of a
// kernel-driver device file in the library goes through XpDevIo. This is the
// one place that decides whether a device file is real or emulated: when the
// environment variable NURVO_EMULATION names an emulation directory, paths
// that lie in an emulated driver's namespace ("/dev/Orb0", ...) are served by
// the emulated driver (SDK/Libraries/Nurvo/Emulation) instead of the kernel.
// Without that variable every call goes straight to the kernel.
//
// An emulated open hands out a real file descriptor (an eventfd), so poll,
// dup and close work on it unchanged; the emulated device makes it readable
// while an event is queued. The seam keeps a map from descriptor to emulated
// open file; duplicates share one open file, as they share one file
// description in the kernel.
//
// The calls follow the system calls' conventions: a result of -1 sets errno.
// IoCtl passes on what the driver returns: 0, -1 with errno, or a driver's
// own negative status.
#ifndef NURVO_XP_XPDEVIO_H
#define NURVO_XP_XPDEVIO_H

#include <poll.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>

// A register window of an emulated device: the card's register model.
class IXpEmuWindow
{
public:
    virtual ~IXpEmuWindow() {}
    virtual uint32_t Read32(uint32_t offset) = 0;
    virtual void Write32(uint32_t offset, uint32_t value) = 0;
    // Plain memory of the device (a DMA buffer the driver maps into the
    // process): mapped where it lies, without register accesses; null for a
    // register window.
    virtual void* Memory() { return nullptr; }
};

// One open file of an emulated device, shared by the descriptor that opened
// it and its duplicates; it lives until the last of them is closed.
class IXpEmuFile
{
public:
    virtual ~IXpEmuFile() {}
    // The descriptor that the emulated device makes readable; the seam hands
    // out duplicates of it.
    virtual int EventFd() const = 0;
    virtual int IoCtl(unsigned long request, void* argument) = 0;
    // The register window at the offset, of at least size bytes; 0, or an
    // errno value.
    virtual int Map(size_t size, off_t offset, std::shared_ptr<IXpEmuWindow>& window) = 0;
    virtual ssize_t Read(void* buffer, size_t size) = 0;
    virtual ssize_t Write(const void* buffer, size_t size) = 0;
};

class XpDevIo
{
public:
    static int Open(const char* path, int flags);
    static int Close(int fd);
    static int IoCtl(int fd, unsigned long request, void* argument);
    static int Poll(struct pollfd* fds, nfds_t count, int timeoutMs);
    static void* Mmap(size_t size, int protection, int flags, int fd, off_t offset);
    static int Munmap(void* address, size_t size);
    static ssize_t Read(int fd, void* buffer, size_t size);
    static ssize_t Write(int fd, const void* buffer, size_t size);
    static int Dup(int fd);

    // True when the descriptor is an open emulated device file.
    static bool IsEmulated(int fd);

    // Register access of an emulated window (used by the register accessors
    // of XpRegIo.h for addresses inside the emulated range).
    static uint32_t EmuRead32(const volatile void* address);
    static void EmuWrite32(volatile void* address, uint32_t value);
};

#endif // NURVO_XP_XPDEVIO_H
