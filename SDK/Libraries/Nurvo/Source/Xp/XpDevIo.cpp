/*
 * Sends device-file calls either to the kernel or to an emulated device, depending on whether the
 * descriptor is in a process-wide table. Open fills the table, Dup adds entries that share the
 * same open file, and Close removes them; the other descriptor calls look up first and fall
 * through to the system call. Mapped register windows get made-up addresses, which EmuRead32 and
 * EmuWrite32 turn back into a window and an offset. One mutex guards the tables.
 */
#include "Xp/XpDevIo.h"

#include "Core/EmuHost.h"
#include "Xp/XpRegIo.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <unordered_map>

namespace {

// Emulated register windows are handed out in slots of the emulated window
// range, which no process can map.
constexpr size_t WindowSlotSize = size_t(16) << 20;
// 64 slots of 16 MiB span 1 GiB from XpEmuRegBase; with all of them taken, Mmap fails with ENOMEM.
constexpr size_t WindowSlotCount = 64;

struct EmuState
{
    std::mutex m_Mutex;
    std::unordered_map<int, std::shared_ptr<IXpEmuFile>> m_Files;
    // A null entry marks a free slot.
    std::shared_ptr<IXpEmuWindow> m_Windows[WindowSlotCount];
    // The size asked of Mmap, 0 for a free slot, so that the range check in FindWindow rejects
    // every offset there.
    size_t m_WindowSizes[WindowSlotCount] = {};
    // Plain memory of emulated devices, mapped where it lies.
    std::unordered_map<const void*, std::shared_ptr<IXpEmuWindow>> m_Memories;
};

// Number of open emulated descriptors: while 0, every call goes straight to
// the kernel without a look-up.
std::atomic<int> g_NumEmuFiles{0};
// Number of mapped plain memories of emulated devices.
std::atomic<int> g_NumEmuMemories{0};

EmuState& State()
{
    // Never destroyed: descriptors may be closed during static destruction.
    static EmuState* s_State = new EmuState;
    return *s_State;
}

// The returned reference keeps the open file alive during a call, even if another thread closes
// the descriptor meanwhile. The mutex is released before the file's own code runs, so a long
// request does not hold up other descriptors.
std::shared_ptr<IXpEmuFile> FindFile(int fd)
{
    if (g_NumEmuFiles.load(std::memory_order_acquire) == 0)
        return nullptr;
    EmuState& state = State();
    std::lock_guard<std::mutex> guard(state.m_Mutex);
    auto it = state.m_Files.find(fd);
    return it == state.m_Files.end() ? nullptr : it->second;
}

void AddFile(int fd, std::shared_ptr<IXpEmuFile> file)
{
    EmuState& state = State();
    std::lock_guard<std::mutex> guard(state.m_Mutex);
    state.m_Files[fd] = std::move(file);
    g_NumEmuFiles.fetch_add(1, std::memory_order_release);
}

// The window and offset of an emulated address (null when unmapped).
std::shared_ptr<IXpEmuWindow> FindWindow(const volatile void* address, uint32_t& offset)
{
    // An address below the base wraps to a huge value and fails the slot check. Base + 0x2000010
    // gives slot 2, offset 0x10.
    uintptr_t relative = reinterpret_cast<uintptr_t>(address) - XpEmuRegBase;
    size_t slot = relative / WindowSlotSize;
    offset = static_cast<uint32_t>(relative % WindowSlotSize);
    EmuState& state = State();
    std::lock_guard<std::mutex> guard(state.m_Mutex);
    if (slot >= WindowSlotCount || offset >= state.m_WindowSizes[slot])
        return nullptr;
    return state.m_Windows[slot];
}

} // namespace

int XpDevIo::Open(const char* path, int flags)
{
    std::shared_ptr<IXpEmuFile> file;
    // Above 0 the path is not emulated and the kernel opens it; below 0 the emulated open failed;
    // 0 means that file is set.
    int emulated = EmuOpenDeviceFile(path, flags, file);
    if (emulated > 0)
        return ::open(path, flags | O_CLOEXEC);
    if (emulated < 0)
        return -1;
    // The caller gets a number of its own, so closing it leaves the device's eventfd open.
    // Close-on-exec matches the kernel path above.
    int fd = ::fcntl(file->EventFd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    AddFile(fd, std::move(file));
    return fd;
}

int XpDevIo::Close(int fd)
{
    std::shared_ptr<IXpEmuFile> file;
    if (g_NumEmuFiles.load(std::memory_order_acquire) != 0)
    {
        EmuState& state = State();
        std::lock_guard<std::mutex> guard(state.m_Mutex);
        auto it = state.m_Files.find(fd);
        if (it != state.m_Files.end())
        {
            file = std::move(it->second);
            // The entry must go before ::close: once the kernel frees the number, another thread's
            // Open may receive it, and a late erase would remove the new file's entry.
            state.m_Files.erase(it);
            g_NumEmuFiles.fetch_sub(1, std::memory_order_release);
        }
    }
    // The emulated open file ends, outside the lock, with its last descriptor.
    return ::close(fd);
}

int XpDevIo::IoCtl(int fd, unsigned long request, void* argument)
{
    if (std::shared_ptr<IXpEmuFile> file = FindFile(fd))
        return file->IoCtl(request, argument);
    return ::ioctl(fd, request, argument);
}

int XpDevIo::Poll(struct pollfd* fds, nfds_t count, int timeoutMs)
{
    // Emulated descriptors are real eventfds: the kernel's poll serves both.
    return ::poll(fds, count, timeoutMs);
}

void* XpDevIo::Mmap(size_t size, int protection, int flags, int fd, off_t offset)
{
    std::shared_ptr<IXpEmuFile> file = FindFile(fd);
    if (!file)
        return ::mmap(nullptr, size, protection, flags, fd, offset);
    std::shared_ptr<IXpEmuWindow> window;
    int error = file->Map(size, offset, window);
    if (error != 0)
    {
        // Map returns its error as a value, while callers expect mmap's convention.
        errno = error;
        return MAP_FAILED;
    }
    EmuState& state = State();
    if (void* memory = window->Memory())
    {
        std::lock_guard<std::mutex> guard(state.m_Mutex);
        // Mapping the same memory again finds its entry in place; the counter then stays, as it
        // counts entries and not calls.
        if (state.m_Memories.emplace(memory, window).second)
            g_NumEmuMemories.fetch_add(1, std::memory_order_release);
        return memory;
    }
    // A larger window would run into the addresses of the next slot.
    if (size > WindowSlotSize)
    {
        errno = ENOMEM;
        return MAP_FAILED;
    }
    std::lock_guard<std::mutex> guard(state.m_Mutex);
    for (size_t slot = 0; slot < WindowSlotCount; ++slot)
        if (!state.m_Windows[slot])
        {
            state.m_Windows[slot] = window;
            state.m_WindowSizes[slot] = size;
            // Slot 3, for example, starts at base + 0x3000000.
            return reinterpret_cast<void*>(XpEmuRegBase + slot * WindowSlotSize);
        }
    errno = ENOMEM;
    return MAP_FAILED;
}

int XpDevIo::Munmap(void* address, size_t size)
{
    // Plain memory is looked for first: its address is an ordinary one, which would otherwise go
    // to ::munmap although the device owns the memory.
    if (g_NumEmuMemories.load(std::memory_order_acquire) != 0)
    {
        EmuState& state = State();
        std::lock_guard<std::mutex> guard(state.m_Mutex);
        if (state.m_Memories.erase(address) != 0)
        {
            g_NumEmuMemories.fetch_sub(1, std::memory_order_release);
            return 0;
        }
    }
    if (!XpRegIsEmulated(address))
        return ::munmap(address, size);
    uintptr_t relative = reinterpret_cast<uintptr_t>(address) - XpEmuRegBase;
    size_t slot = relative / WindowSlotSize;
    EmuState& state = State();
    std::lock_guard<std::mutex> guard(state.m_Mutex);
    // Only the exact start of a mapped window is accepted, and the whole window goes whatever the
    // size says.
    if (relative % WindowSlotSize != 0 || slot >= WindowSlotCount || !state.m_Windows[slot])
    {
        errno = EINVAL;
        return -1;
    }
    // An access under way in another thread holds its own reference, so the window outlives this
    // reset until that access ends.
    state.m_Windows[slot].reset();
    state.m_WindowSizes[slot] = 0;
    return 0;
}

ssize_t XpDevIo::Read(int fd, void* buffer, size_t size)
{
    if (std::shared_ptr<IXpEmuFile> file = FindFile(fd))
        return file->Read(buffer, size);
    return ::read(fd, buffer, size);
}

ssize_t XpDevIo::Write(int fd, const void* buffer, size_t size)
{
    if (std::shared_ptr<IXpEmuFile> file = FindFile(fd))
        return file->Write(buffer, size);
    return ::write(fd, buffer, size);
}

int XpDevIo::Dup(int fd)
{
    std::shared_ptr<IXpEmuFile> file = FindFile(fd);
    int copy = ::dup(fd);
    // The new number needs its own entry, or calls on it would go to the bare eventfd.
    if (copy >= 0 && file)
        AddFile(copy, std::move(file));
    return copy;
}

bool XpDevIo::IsEmulated(int fd)
{
    return FindFile(fd) != nullptr;
}

uint32_t XpDevIo::EmuRead32(const volatile void* address)
{
    uint32_t offset = 0;
    std::shared_ptr<IXpEmuWindow> window = FindWindow(address, offset);
    // An unmapped part of the range reads all ones, as on a bus that no
    // device answers.
    return window ? window->Read32(offset) : 0xFFFFFFFFu;
}

void XpDevIo::EmuWrite32(volatile void* address, uint32_t value)
{
    uint32_t offset = 0;
    // A write to an unmapped part of the range is dropped.
    if (std::shared_ptr<IXpEmuWindow> window = FindWindow(address, offset))
        window->Write32(offset, value);
}

uint32_t XpEmuRegRead32(const volatile void* address)
{
    return XpDevIo::EmuRead32(address);
}

void XpEmuRegWrite32(volatile void* address, uint32_t value)
{
    XpDevIo::EmuWrite32(address, value);
}
