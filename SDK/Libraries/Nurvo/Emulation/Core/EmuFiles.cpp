/*
 * Keeps the emulation's data in files that several processes share: slot locks, a page with a
 * counter and a lock word, key-value state, whole images and a memory-mapped flash image. State
 * and image updates read, change and rewrite a file under an exclusive lock, and a new image
 * appears only once it is complete. A counter, when given, lets state readers reuse their cache
 * until a writer bumps it, and a lock word can stand in for the flash image's range lock. Lock
 * waits are bounded, except for a slot lock with a negative timeout.
 */
#include "Core/EmuFiles.h"

#include "Core/EmuStatus.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

// A descriptor closed at the end of the scope.
class FdGuard
{
public:
    // A negative descriptor is allowed and left alone, so the result of a failed open can be
    // passed in directly.
    explicit FdGuard(int fd) : m_Fd(fd) {}
    ~FdGuard()
    {
        if (m_Fd >= 0)
            ::close(m_Fd);
    }
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;
    int Get() const { return m_Fd; }

private:
    int m_Fd;
};

// Files of the emulation directory: never through a symbolic link, and
// never a descriptor that a child program inherits.
constexpr int OpenFlags = O_NOFOLLOW | O_CLOEXEC;
constexpr mode_t FileMode = 0600;

// Opens a file of the directory; a file that is not a regular one (a FIFO
// or device planted there) is refused.
int OpenFile(const std::string& path, int flags)
{
    // Without O_NONBLOCK, opening a FIFO would wait for its other end before the type check could
    // refuse it. The flag is cleared again once the file is known to be regular.
    int fd = ::open(path.c_str(), flags | OpenFlags | O_NONBLOCK, FileMode);
    if (fd < 0)
        return -1;
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
    {
        ::close(fd);
        // Set after the close, which may change errno. Callers take ENOENT for a missing file, so
        // a refused one must report something else.
        errno = EINVAL;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Waits a bounded time for a lock: tryLock is called until it succeeds or
// fails with anything but "held by another"; false with errno EWOULDBLOCK
// after EmuFileLockWaitMs.
template <class TryLock>
bool WaitLock(TryLock tryLock)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(EmuFileLockWaitMs);
    // The pause doubles after each try: 50, 100, 200 microseconds and so on up to 6400, then it
    // stays at 10 milliseconds.
    auto pause = std::chrono::microseconds(50);
    for (;;)
    {
        if (tryLock() == 0)
            return true;
        // These are the codes flock and fcntl give for a lock held elsewhere, and EINTR is a
        // signal that cut the try short. Any other code would not go away by waiting.
        if (errno != EWOULDBLOCK && errno != EAGAIN && errno != EACCES && errno != EINTR)
            return false;
        if (std::chrono::steady_clock::now() >= deadline)
        {
            // The last try may have left EAGAIN, EACCES or EINTR; UpdateFailure knows a timeout by
            // this one code.
            errno = EWOULDBLOCK;
            return false;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(10));
    }
}

bool FlockWait(int fd, int operation)
{
    return WaitLock([fd, operation]() { return ::flock(fd, operation | LOCK_NB); });
}

// The result of a failed state or image update: "in use" after a lock wait
// that timed out, -1 otherwise.
int UpdateFailure()
{
    return errno == EWOULDBLOCK ? EMU_ST_IN_USE : -1;
}

// Reads at explicit offsets until nothing is left, so the descriptor's own position neither
// matters nor moves, and a short read simply continues.
bool ReadAll(int fd, std::string& text)
{
    text.clear();
    char buffer[4096];
    off_t offset = 0;
    for (;;)
    {
        ssize_t count = ::pread(fd, buffer, sizeof(buffer), offset);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return false;
        if (count == 0)
            return true;
        text.append(buffer, static_cast<size_t>(count));
        offset += count;
    }
}

// The system may take fewer bytes than asked. If it takes 4 of 10, the next call writes the other
// 6 at offset + 4.
bool WriteAll(int fd, const void* data, size_t size, off_t offset)
{
    const char* bytes = static_cast<const char*>(data);
    while (size > 0)
    {
        ssize_t count = ::pwrite(fd, bytes, size, offset);
        if (count < 0 && errno == EINTR)
            continue;
        // A count of 0 ends the loop too, as it would otherwise repeat without progress.
        if (count <= 0)
            return false;
        bytes += count;
        size -= static_cast<size_t>(count);
        offset += count;
    }
    return true;
}

// Replaces the file's content (the caller holds the file's lock).
bool Rewrite(int fd, const void* data, size_t size)
{
    // Truncating first keeps the tail of a longer old content from staying behind.
    return ::ftruncate(fd, 0) == 0 && WriteAll(fd, data, size, 0);
}

// Creates the file with the content unless it exists; another process that
// creates it at the same time cannot see it half written.
bool CreateOnce(const std::string& path, const void* data, size_t size, std::string& error)
{
    static std::atomic<unsigned> s_Counter{0};
    // The process id keeps processes apart and the counter keeps threads apart, so each call has a
    // temporary file of its own.
    std::string temp = path + ".new." + std::to_string(::getpid()) + "." + std::to_string(s_Counter++);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | OpenFlags, FileMode);
    if (fd < 0)
    {
        error = "cannot create " + temp + ": " + std::strerror(errno);
        return false;
    }
    bool written = WriteAll(fd, data, size, 0);
    ::close(fd);
    // link gives the finished file its name in one step and, unlike rename, never replaces a file
    // that is there. EEXIST counts as success: the earlier file stays, even if its content differs
    // from the data given here. The temporary name goes away in either case.
    bool linked = written && (::link(temp.c_str(), path.c_str()) == 0 || errno == EEXIST);
    if (!linked)
        error = "cannot create " + path + ": " + std::strerror(errno);
    ::unlink(temp.c_str());
    return linked;
}

std::string TrimText(const std::string& text)
{
    size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos)
        return "";
    size_t end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

// Lines without "=" are skipped and a repeated key keeps its last value. As an update writes back
// only what was parsed here, such lines and any comments of the file's own are gone after the next
// rewrite.
void ParseValues(const std::string& text, EmuStateFile::Values& values)
{
    values.clear();
    size_t pos = 0;
    while (pos < text.size())
    {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.empty() || line[0] == '#')
            continue;
        size_t equals = line.find('=');
        if (equals != std::string::npos)
            values[TrimText(line.substr(0, equals))] = TrimText(line.substr(equals + 1));
    }
}

std::string FormatValues(const EmuStateFile::Values& values)
{
    std::string text = "# Driver state of an emulated card, kept by the library.\n";
    for (const auto& value : values)
        text += value.first + " = " + value.second + "\n";
    return text;
}

} // namespace

//-----------------------------------------------------------------------------
// EmuLockHandle

EmuLockHandle::~EmuLockHandle()
{
    // Closing the descriptor also gives up every slot still locked through it.
    if (m_Fd >= 0)
        ::close(m_Fd);
}

bool EmuLockHandle::Open(const std::string& path)
{
    m_Fd = OpenFile(path, O_RDWR | O_CREAT);
    return m_Fd >= 0;
}

// A slot is one byte at that offset; bytes past the end of the file can be locked, so the file may
// stay empty. The lock belongs to the open file description: another handle conflicts even in the
// same process, but a second TryLock of a held slot through this handle succeeds.
bool EmuLockHandle::TryLock(uint64_t slot)
{
    // Zeroing also sets l_pid to 0, which the F_OFD commands demand.
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(slot);
    lock.l_len = 1;
    // Covers the system call and the set together, so that an Unlock on another thread cannot come
    // between them and leave the two disagreeing.
    std::lock_guard<std::mutex> guard(m_Mutex);
    if (::fcntl(m_Fd, F_OFD_SETLK, &lock) != 0)
        return false;
    m_Held.insert(slot);
    return true;
}

bool EmuLockHandle::Lock(uint64_t slot, int timeoutMs)
{
    // An endless wait sleeps in the kernel without m_Mutex; holding it would block Unlock and
    // Holds on other threads for as long. A signal restarts the wait.
    if (timeoutMs < 0)
    {
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = static_cast<off_t>(slot);
        lock.l_len = 1;
        int result;
        do
            result = ::fcntl(m_Fd, F_OFD_SETLKW, &lock);
        while (result != 0 && errno == EINTR);
        if (result != 0)
            return false;
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Held.insert(slot);
        return true;
    }
    // Tries once per millisecond. A timeout of 0 still makes one try.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;)
    {
        if (TryLock(slot))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool EmuLockHandle::Unlock(uint64_t slot)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    // Only slots taken through this handle can be freed. The set does not count repeats: after two
    // successful TryLock calls on a slot, one Unlock frees it and the next returns false.
    if (m_Held.erase(slot) == 0)
        return false;
    struct flock lock = {};
    lock.l_type = F_UNLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(slot);
    lock.l_len = 1;
    ::fcntl(m_Fd, F_OFD_SETLK, &lock);
    return true;
}

bool EmuLockHandle::Holds(uint64_t slot) const
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_Held.count(slot) != 0;
}

bool EmuLockHandle::HeldByOther(uint64_t slot) const
{
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(slot);
    lock.l_len = 1;
    // The kernel overwrites the structure with a conflicting lock, or sets F_UNLCK if there is
    // none. This handle's own locks never conflict, so they do not show. A failed query counts as
    // not held.
    if (::fcntl(m_Fd, F_OFD_GETLK, &lock) != 0)
        return false;
    return lock.l_type != F_UNLCK;
}

//-----------------------------------------------------------------------------
// EmuSharedPage

namespace {

constexpr size_t SharedPageSize = 4096;
// The layout is common to every process that maps the file. The counter fills bytes 0 to 7 and the
// lock word bytes 8 to 11, each aligned for atomic access.
constexpr size_t StateCounterOffset = 0;
constexpr size_t ImageLockOffset = 8;

} // namespace

EmuSharedPage::~EmuSharedPage()
{
    if (m_pPage != nullptr)
        ::munmap(m_pPage, SharedPageSize);
    if (m_Fd >= 0)
        ::close(m_Fd);
}

bool EmuSharedPage::Open(const std::string& path)
{
    // Once the page is mapped, further calls succeed without looking at the path.
    if (m_pPage != nullptr)
        return true;
    // The file only ever grows to the page: every process maps the same
    // words, which start as zeros.
    m_Fd = OpenFile(path, O_RDWR | O_CREAT);
    struct stat info;
    // Two processes may both find the file too short; growing it twice to the same size does no
    // harm and keeps words already written.
    if (m_Fd < 0 || ::fstat(m_Fd, &info) != 0 ||
        (info.st_size < static_cast<off_t>(SharedPageSize) && ::ftruncate(m_Fd, SharedPageSize) != 0))
        return false;
    void* map = ::mmap(nullptr, SharedPageSize, PROT_READ | PROT_WRITE, MAP_SHARED, m_Fd, 0);
    if (map == MAP_FAILED)
        return false;
    m_pPage = static_cast<uint8_t*>(map);
    return true;
}

// The pointer leads into the mapping, so it must not be used after this object is gone. It is null
// until Open has succeeded.
uint64_t* EmuSharedPage::StateCounter() const
{
    return m_pPage == nullptr ? nullptr : reinterpret_cast<uint64_t*>(m_pPage + StateCounterOffset);
}

uint32_t* EmuSharedPage::ImageLock() const
{
    return m_pPage == nullptr ? nullptr : reinterpret_cast<uint32_t*>(m_pPage + ImageLockOffset);
}

//-----------------------------------------------------------------------------
// EmuSharedLock

namespace {

// This process's id without a system call per lock; a forked child asks
// again.
std::atomic<uint32_t> g_ProcessId{0};

uint32_t ProcessId()
{
    uint32_t id = g_ProcessId.load(std::memory_order_relaxed);
    if (id == 0)
    {
        // The static makes the registration happen once. The handler runs in the child and clears
        // the copied id, so that the child does not sign locks with its parent's.
        static const int s_Registered =
            ::pthread_atfork(nullptr, nullptr, []() { g_ProcessId.store(0, std::memory_order_relaxed); });
        (void)s_Registered;
        id = static_cast<uint32_t>(::getpid());
        g_ProcessId.store(id, std::memory_order_relaxed);
    }
    return id;
}

} // namespace

// The word is 0 when free and otherwise the holder's process id. Acquire here pairs with release
// in the destructor, so a new holder sees the former one's changes. The lock is not recursive: a
// second one in the same process waits like any other, and times out if the first is not released.
EmuSharedLock::EmuSharedLock(uint32_t* word) : m_pWord(word)
{
    const uint32_t self = ProcessId();
    m_Held = WaitLock([this, self]() {
        uint32_t holder = 0;
        // A failed exchange stores the current id in holder. Signal 0 sends nothing and only tests
        // whether that process exists. The clearing exchange expects the same id, so it fails if
        // another process has freed and taken the word meanwhile.
        if (__atomic_compare_exchange_n(m_pWord, &holder, self, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
            return 0;
        // A holder that ended (killed half way) leaves the lock behind.
        if (holder != self && ::kill(static_cast<pid_t>(holder), 0) != 0 && errno == ESRCH)
            __atomic_compare_exchange_n(m_pWord, &holder, 0, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED);
        // Reported as held even when a dead holder was just cleared: kill left ESRCH, which
        // WaitLock would take for a final failure. The next try competes for the freed word.
        errno = EWOULDBLOCK;
        return -1;
    });
}

EmuSharedLock::~EmuSharedLock()
{
    // After a timeout the word belongs to somebody else and must not be cleared.
    if (m_Held)
        __atomic_store_n(m_pWord, 0, __ATOMIC_RELEASE);
}

//-----------------------------------------------------------------------------
// EmuStateFile

void EmuStateFile::SetPath(const std::string& path, uint64_t* counter)
{
    m_Path = path;
    // May be null, which turns the cache off and makes each read go to the file.
    m_pCounter = counter;
}

bool EmuStateFile::Read(Values& values, int* status) const
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    uint64_t generation = 0;
    if (m_pCounter != nullptr)
    {
        // If this gives 5 and a writer bumps the counter to 6 during the read, the cache is stored
        // under 5 and the next call, finding 6, reads the file again.
        generation = __atomic_load_n(m_pCounter, __ATOMIC_ACQUIRE);
        if (m_Cached && generation == m_CachedGeneration)
        {
            values = m_Cache;
            return true;
        }
    }
    values.clear();
    m_Cached = false;
    FdGuard fd(OpenFile(m_Path, O_RDONLY));
    std::string text;
    // A missing file counts as a state without values and succeeds. Any other open error, a lock
    // timeout or a read error fails.
    bool read = fd.Get() < 0 ? errno == ENOENT : FlockWait(fd.Get(), LOCK_SH) && ReadAll(fd.Get(), text);
    if (!read)
    {
        // Gives EMU_ST_IN_USE for a timeout and EMU_ST_DEVICE for the rest. On success the
        // caller's status is left as it was.
        if (status != nullptr)
            *status = EmuStateStatus(UpdateFailure());
        return false;
    }
    ParseValues(text, values);
    // The counter was read before the file: a change in between makes the
    // next read read the file again.
    if (m_pCounter != nullptr)
    {
        m_Cache = values;
        m_CachedGeneration = generation;
        m_Cached = true;
    }
    return true;
}

// The callback runs under the exclusive lock, so no other update can come between its read and its
// write. A non-zero result drops the changes and is returned as it is. The callback must not start
// another update of this file: that one would open its own descriptor, conflict with this lock and
// wait until it times out.
int EmuStateFile::Update(const std::function<int(Values&)>& update)
{
    FdGuard fd(OpenFile(m_Path, O_RDWR | O_CREAT));
    std::string text;
    if (fd.Get() < 0 || !FlockWait(fd.Get(), LOCK_EX) || !ReadAll(fd.Get(), text))
        return fd.Get() < 0 ? -1 : UpdateFailure();
    Values values;
    ParseValues(text, values);
    int result = update(values);
    if (result != 0)
        return result;
    text = FormatValues(values);
    bool written = Rewrite(fd.Get(), text.data(), text.size());
    // Bumped while the file's lock is held, also after a failed rewrite
    // (the file may have changed all the same).
    if (m_pCounter != nullptr)
        __atomic_add_fetch(m_pCounter, 1, __ATOMIC_ACQ_REL);
    return written ? 0 : -1;
}

//-----------------------------------------------------------------------------
// EmuImageFile

bool EmuImageFile::Init(const std::string& path, const Image& initial, std::string& error)
{
    m_Path = path;
    m_Size = initial.size();
    FdGuard existing(OpenFile(path, O_RDONLY));
    if (existing.Get() < 0 && (errno != ENOENT || !CreateOnce(path, initial.data(), initial.size(), error)))
    {
        // CreateOnce has already written its own message; only a failed open still needs one.
        if (error.empty())
            error = "cannot use " + path + ": " + std::strerror(errno);
        return false;
    }
    // An image of another size (the description changed) keeps what fits and
    // is filled up with erased bytes.
    int result = Update([&](Image& image) { return image.size() == m_Size ? 1 : 0; });
    if (result < 0 || result == EMU_ST_IN_USE)
    {
        error = "cannot use " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool EmuImageFile::Read(Image& image) const
{
    FdGuard fd(OpenFile(m_Path, O_RDONLY));
    std::string bytes;
    if (fd.Get() < 0 || !FlockWait(fd.Get(), LOCK_SH) || !ReadAll(fd.Get(), bytes))
        return false;
    image.assign(bytes.begin(), bytes.end());
    // The caller gets m_Size bytes whatever the file holds: with a size of 128, a file of 100
    // bytes gains 28 bytes of 0xFF, and a longer file is cut.
    image.resize(m_Size, 0xFF);
    return true;
}

// Works like the state file's update, but without O_CREAT: a missing image gives -1, so Init has
// to come first.
int EmuImageFile::Update(const std::function<int(Image&)>& update)
{
    FdGuard fd(OpenFile(m_Path, O_RDWR));
    std::string bytes;
    if (fd.Get() < 0 || !FlockWait(fd.Get(), LOCK_EX) || !ReadAll(fd.Get(), bytes))
        return fd.Get() < 0 ? -1 : UpdateFailure();
    Image image(bytes.begin(), bytes.end());
    image.resize(m_Size, 0xFF);
    int result = update(image);
    if (result != 0)
        return result;
    return Rewrite(fd.Get(), image.data(), image.size()) ? 0 : -1;
}

//-----------------------------------------------------------------------------
// EmuFlashImage

namespace {

// Holds an open-file-description lock on a byte range for a bounded wait:
// processes exclude one another (threads of one process share the
// descriptor and are kept apart by the image's mutex).
class RangeLock
{
public:
    RangeLock(int fd, uint32_t start, uint32_t length) : m_Fd(fd)
    {
        m_Lock.l_type = F_WRLCK;
        m_Lock.l_whence = SEEK_SET;
        m_Lock.l_start = start;
        // A length of 0 would mean everything up to the end of the file, however far it grows, so
        // an empty range locks one byte instead.
        m_Lock.l_len = length == 0 ? 1 : length;
        m_Held = WaitLock([this]() { return ::fcntl(m_Fd, F_OFD_SETLK, &m_Lock); });
    }
    ~RangeLock()
    {
        if (!m_Held)
            return;
        m_Lock.l_type = F_UNLCK;
        ::fcntl(m_Fd, F_OFD_SETLK, &m_Lock);
    }
    RangeLock(const RangeLock&) = delete;
    RangeLock& operator=(const RangeLock&) = delete;
    bool Held() const { return m_Held; }

private:
    int m_Fd;
    struct flock m_Lock = {};
    bool m_Held = false;
};

} // namespace

EmuFlashImage::~EmuFlashImage()
{
    Close();
}

void EmuFlashImage::Close()
{
    if (m_pCells != nullptr)
        ::munmap(m_pCells, m_Size);
    if (m_Fd >= 0)
        ::close(m_Fd);
    // Resetting both lets Close run again, as it does from Init and from the destructor.
    m_pCells = nullptr;
    m_Fd = -1;
}

bool EmuFlashImage::Init(const std::string& path, const std::vector<uint8_t>& initial, std::string& error)
{
    return Init(path, initial.size(), [&initial](std::vector<uint8_t>& image, std::string&) {
        image = initial;
        return true;
    }, error);
}

bool EmuFlashImage::Init(const std::string& path, size_t size, const Filler& fill, std::string& error)
{
    // Must come before the new size is stored, because unmapping the old cells needs the old
    // m_Size.
    Close();
    m_Size = size;
    m_Fd = OpenFile(path, O_RDWR);
    if (m_Fd < 0 && errno == ENOENT)
    {
        // Only a missing image is built; another process may create it at
        // the same time, and the first one's stays.
        std::vector<uint8_t> initial(size, 0xFF);
        if ((fill && !fill(initial, error)) || !CreateOnce(path, initial.data(), initial.size(), error))
            return false;
        // Opened by name rather than kept from the creation: if another process was first, its
        // file is the one to map.
        m_Fd = OpenFile(path, O_RDWR);
    }
    struct stat info;
    // The size must match exactly. A shorter file would be mapped past its end, where an access
    // can raise SIGBUS, and mmap refuses a length of 0.
    if (m_Fd < 0 || ::fstat(m_Fd, &info) != 0 || info.st_size != static_cast<off_t>(m_Size) || m_Size == 0)
    {
        error = "cannot use " + path +
                (m_Fd < 0 ? ": " + std::string(std::strerror(errno)) : ": its size is not " + std::to_string(m_Size));
        Close();
        return false;
    }
    // With MAP_SHARED a change to the cells reaches every process that maps the file, without any
    // write call.
    void* map = ::mmap(nullptr, m_Size, PROT_READ | PROT_WRITE, MAP_SHARED, m_Fd, 0);
    if (map == MAP_FAILED)
    {
        error = "cannot map " + path + ": " + std::strerror(errno);
        Close();
        return false;
    }
    m_pCells = static_cast<uint8_t*>(map);
    return true;
}

// A read while another thread or process programs the same bytes sees each
// bit old or new, as a read of a real part during programming would.
int EmuFlashImage::Read(uint32_t start, uint32_t length, uint8_t* data) const
{
    if (!Inside(start, length) || m_pCells == nullptr)
        return EMU_ST_INVALID_ARG;
    if (length > 0)
        std::memcpy(data, m_pCells + start, length);
    return 0;
}

// Runs the change under two locks: m_Mutex between the threads that use this object, then either
// the shared word or a range lock between processes. The word covers the whole image, the range
// lock only the bytes concerned. Neither notices the other, so all processes that use an image
// must choose the same one. The change gets a pointer to the start of the range, not of the image.
template <class Change>
int EmuFlashImage::Locked(uint32_t start, uint32_t length, Change change)
{
    if (!Inside(start, length) || m_pCells == nullptr)
        return EMU_ST_INVALID_ARG;
    std::lock_guard<std::mutex> guard(m_Mutex);
    if (m_pLockWord != nullptr)
    {
        EmuSharedLock lock(m_pLockWord);
        if (!lock.Held())
            return EMU_ST_IN_USE;
        change(m_pCells + start);
        return 0;
    }
    RangeLock lock(m_Fd, start, length);
    if (!lock.Held())
        return EMU_ST_IN_USE;
    change(m_pCells + start);
    return 0;
}

int EmuFlashImage::Program(uint32_t start, const uint8_t* data, uint32_t length)
{
    return Locked(start, length, [data, length](uint8_t* cells) {
        // Programming only clears bits: a cell of 0xF0 programmed with 0x3C becomes 0x30. Only an
        // erase sets bits again.
        for (uint32_t i = 0; i < length; ++i)
            cells[i] &= data[i];
    });
}

int EmuFlashImage::Erase(uint32_t start, uint32_t length)
{
    // Erases exactly the bytes given; rounding to sectors, where wanted, is up to the caller.
    return Locked(start, length, [length](uint8_t* cells) { std::memset(cells, 0xFF, length); });
}

//-----------------------------------------------------------------------------
// Helpers

int EmuStateStatus(int result)
{
    // Narrows an update's result to a driver status: -1 becomes EMU_ST_DEVICE, and so does any
    // other code that is neither 0 nor EMU_ST_IN_USE.
    return result == 0 || result == EMU_ST_IN_USE ? result : EMU_ST_DEVICE;
}

bool EmuMakeDirs(const std::string& path, std::string& error)
{
    // Creates each level in turn. For "/a/b", position 2 gives "/a" and position 4, the end, gives
    // "/a/b"; starting at 1 skips the leading slash.
    for (size_t pos = 1; pos <= path.size(); ++pos)
    {
        if (pos < path.size() && path[pos] != '/')
            continue;
        std::string prefix = path.substr(0, pos);
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
        {
            error = "cannot create " + prefix + ": " + std::strerror(errno);
            return false;
        }
    }
    struct stat info;
    // mkdir also reports EEXIST for a plain file of that name, so the type is checked here. An
    // empty path creates nothing and fails at this point.
    if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    {
        error = path + " is not a directory";
        return false;
    }
    // Another user could plant files there or read the flash images.
    if (info.st_uid != ::geteuid())
    {
        error = path + " belongs to another user; the emulation uses only a directory of its own user";
        return false;
    }
    // Concerns a directory that was there before, since a new one is created with mode 0700.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    {
        char mode[8];
        std::snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(info.st_mode & 07777));
        error = path + " is writable by other users (mode " + mode + "); the emulation uses only a directory "
                "that its own user alone may write to (chmod go-w)";
        return false;
    }
    return true;
}

// Takes no lock. A file made by EmuCreateTextFile gets its name only when complete, so its reader
// cannot see half of it.
bool EmuReadTextFile(const std::string& path, std::string& text)
{
    FdGuard fd(OpenFile(path, O_RDONLY));
    return fd.Get() >= 0 && ReadAll(fd.Get(), text);
}

// Succeeds as well when the file exists already, and then leaves its text alone.
bool EmuCreateTextFile(const std::string& path, const std::string& text, std::string& error)
{
    return CreateOnce(path, text.data(), text.size(), error);
}
