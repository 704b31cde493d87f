/*
 * Keeps the state of emulated devices in ordinary files that several processes may open at once.
 * The state and image classes open their file afresh for each read or update, lock it whole with
 * flock and, for a change, pass the content to a callback and rewrite it in place; closing the
 * descriptor drops the lock. The flash class keeps one descriptor open and locks just the byte
 * range it touches, while the lock handle uses byte locks with no data behind them. Image and
 * flash need a successful Init first.
 */
#include "EmuFiles.h"

#include "EmuStatus.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

// A descriptor closed at the end of the scope.
class FdGuard
{
public:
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

int FlockRetry(int fd, int operation)
{
    int result;
    do
        result = ::flock(fd, operation);
    while (result != 0 && errno == EINTR);
    return result;
}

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

bool WriteAll(int fd, const void* data, size_t size, off_t offset)
{
    const char* bytes = static_cast<const char*>(data);
    while (size > 0)
    {
        ssize_t count = ::pwrite(fd, bytes, size, offset);
        if (count < 0 && errno == EINTR)
            continue;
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
    // Emptying the file first keeps the tail of longer old content from surviving. Readers need
    // the shared lock, or they could meet the empty file.
    return ::ftruncate(fd, 0) == 0 && WriteAll(fd, data, size, 0);
}

// Creates the file with the content unless it exists; another process that
// creates it at the same time cannot see it half written.
bool CreateOnce(const std::string& path, const void* data, size_t size, std::string& error)
{
    static std::atomic<unsigned> s_Counter{0};
    // The temporary name lies beside the target because a hard link cannot cross file systems.
    // Process id and counter keep concurrent creators apart, as in vpd.new.812.0 for vpd.
    std::string temp = path + ".new." + std::to_string(::getpid()) + "." + std::to_string(s_Counter++);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
    {
        error = "cannot create " + temp + ": " + std::strerror(errno);
        return false;
    }
    bool written = WriteAll(fd, data, size, 0);
    ::close(fd);
    // link makes the finished file appear under its name in one step and never replaces an
    // existing one. EEXIST is therefore a success: the content already there stays, and the
    // caller's data is dropped.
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

// Splits at the first equals sign, so a = b=c gives key a and value b=c. Lines without one are
// skipped, a repeated key keeps its last value, and # starts a comment only in the first column.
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

// Builds the text from the map alone, so comments and unparsed lines of the old file do not
// survive an update. A newline in a key or value would split the entry on the next read.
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
    if (m_Fd >= 0)
        ::close(m_Fd);
}

bool EmuLockHandle::Open(const std::string& path)
{
    m_Fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    return m_Fd >= 0;
}

bool EmuLockHandle::TryLock(uint64_t slot)
{
    // Zeroing matters: the open-file-description commands require l_pid to be 0.
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // The slot is a byte offset and may lie past the end, so the lock file can stay empty.
    lock.l_start = static_cast<off_t>(slot);
    lock.l_len = 1;
    std::lock_guard<std::mutex> guard(m_Mutex);
    if (::fcntl(m_Fd, F_OFD_SETLK, &lock) != 0)
        return false;
    // Locks are not counted: after two successful calls for a slot, one Unlock releases it.
    m_Held.insert(slot);
    return true;
}

bool EmuLockHandle::Lock(uint64_t slot, int timeoutMs)
{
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
        // The mutex is taken only after the wait; held during it, it would block Unlock and Holds
        // in other threads that use this handle.
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Held.insert(slot);
        return true;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // fcntl has no wait with a time limit, so this polls about every millisecond. The attempt
    // comes before the deadline check, so a timeout of 0 still tries once.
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
    // Checked first because the system also reports success when it unlocks a byte that was not
    // locked.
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
    // Asks whether a write lock could be placed. F_UNLCK comes back when nothing conflicts, and
    // locks taken through this same descriptor do not conflict. A failed query reads as not held.
    if (::fcntl(m_Fd, F_OFD_GETLK, &lock) != 0)
        return false;
    return lock.l_type != F_UNLCK;
}

//-----------------------------------------------------------------------------
// EmuStateFile

bool EmuStateFile::Read(Values& values) const
{
    values.clear();
    FdGuard fd(::open(m_Path.c_str(), O_RDONLY | O_CLOEXEC));
    // A file not yet created is an empty set of values, not an error.
    if (fd.Get() < 0)
        return errno == ENOENT;
    std::string text;
    if (FlockRetry(fd.Get(), LOCK_SH) != 0 || !ReadAll(fd.Get(), text))
        return false;
    ParseValues(text, values);
    return true;
}

// The callback runs under the exclusive lock and must not call Read or Update for the same file:
// they open a second descriptor, whose lock would wait for this one forever. A -1 from the
// callback looks like a file failure.
int EmuStateFile::Update(const std::function<int(Values&)>& update)
{
    FdGuard fd(::open(m_Path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    std::string text;
    if (fd.Get() < 0 || FlockRetry(fd.Get(), LOCK_EX) != 0 || !ReadAll(fd.Get(), text))
        return -1;
    Values values;
    ParseValues(text, values);
    int result = update(values);
    if (result != 0)
        return result;
    text = FormatValues(values);
    return Rewrite(fd.Get(), text.data(), text.size()) ? 0 : -1;
}

//-----------------------------------------------------------------------------
// EmuImageFile

bool EmuImageFile::Init(const std::string& path, const Image& initial, std::string& error)
{
    m_Path = path;
    m_Size = initial.size();
    if (!CreateOnce(path, initial.data(), initial.size(), error))
        return false;
    // An image of another size (the description changed) keeps what fits and
    // is filled up with erased bytes.
    int result = Update([&](Image& image) { return image.size() == m_Size ? 1 : 0; });
    if (result < 0)
    {
        error = "cannot use " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool EmuImageFile::Read(Image& image) const
{
    FdGuard fd(::open(m_Path.c_str(), O_RDONLY | O_CLOEXEC));
    std::string bytes;
    if (fd.Get() < 0 || FlockRetry(fd.Get(), LOCK_SH) != 0 || !ReadAll(fd.Get(), bytes))
        return false;
    image.assign(bytes.begin(), bytes.end());
    // A shorter file is filled up with 0xFF and a longer one is cut, so a successful call gives
    // Size() bytes. With m_Size 4, the bytes 01 02 03 become 01 02 03 FF.
    image.resize(m_Size, 0xFF);
    return true;
}

// Unlike EmuStateFile::Update this does not create a missing file. The same rule against nested
// calls holds for the callback.
int EmuImageFile::Update(const std::function<int(Image&)>& update)
{
    FdGuard fd(::open(m_Path.c_str(), O_RDWR | O_CLOEXEC));
    std::string bytes;
    if (fd.Get() < 0 || FlockRetry(fd.Get(), LOCK_EX) != 0 || !ReadAll(fd.Get(), bytes))
        return -1;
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

bool ReadAt(int fd, uint8_t* data, size_t size, off_t offset)
{
    while (size > 0)
    {
        ssize_t count = ::pread(fd, data, size, offset);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        data += count;
        size -= static_cast<size_t>(count);
        offset += count;
    }
    return true;
}

// Holds an open-file-description lock on a byte range, so that threads and
// processes exclude one another alike.
class RangeLock
{
public:
    RangeLock(int fd, bool write, uint32_t start, uint32_t length) : m_Fd(fd)
    {
        m_Lock.l_type = write ? F_WRLCK : F_RDLCK;
        m_Lock.l_whence = SEEK_SET;
        m_Lock.l_start = start;
        // To fcntl a length of 0 means everything from the start onwards, so an empty range locks
        // one byte instead.
        m_Lock.l_len = length == 0 ? 1 : length;
        while (::fcntl(m_Fd, F_OFD_SETLKW, &m_Lock) != 0 && errno == EINTR)
        {
        }
    }
    ~RangeLock()
    {
        m_Lock.l_type = F_UNLCK;
        ::fcntl(m_Fd, F_OFD_SETLK, &m_Lock);
    }
    RangeLock(const RangeLock&) = delete;
    RangeLock& operator=(const RangeLock&) = delete;

private:
    int m_Fd;
    struct flock m_Lock = {};
};

} // namespace

EmuFlashImage::~EmuFlashImage()
{
    if (m_Fd >= 0)
        ::close(m_Fd);
}

bool EmuFlashImage::Init(const std::string& path, const std::vector<uint8_t>& initial, std::string& error)
{
    if (m_Fd >= 0)
        ::close(m_Fd);
    m_Size = initial.size();
    if (!CreateOnce(path, initial.data(), initial.size(), error))
        return false;
    m_Fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    off_t size = m_Fd >= 0 ? ::lseek(m_Fd, 0, SEEK_END) : -1;
    if (m_Fd < 0 || size != static_cast<off_t>(m_Size))
    {
        error = "cannot use " + path +
                (m_Fd < 0 ? ": " + std::string(std::strerror(errno)) : ": its size is not " + std::to_string(m_Size));
        return false;
    }
    return true;
}

int EmuFlashImage::Read(uint32_t start, uint32_t length, uint8_t* data) const
{
    // The sum is made in 64 bits, so start 0xFFFFFFFF with length 2 ends at 0x100000001 instead of
    // wrapping to 1.
    if (!Inside(start, length) || m_Fd < 0)
        return EMU_ST_INVALID_ARG;
    RangeLock lock(m_Fd, false, start, length);
    return ReadAt(m_Fd, data, length, start) ? 0 : EMU_ST_DEVICE;
}

int EmuFlashImage::Program(uint32_t start, const uint8_t* data, uint32_t length)
{
    if (!Inside(start, length) || m_Fd < 0)
        return EMU_ST_INVALID_ARG;
    // The write lock covers both the read and the write back; otherwise bits that another process
    // clears in between could come back as set.
    RangeLock lock(m_Fd, true, start, length);
    std::vector<uint8_t> cells(length);
    if (!ReadAt(m_Fd, cells.data(), length, start))
        return EMU_ST_DEVICE;
    // A programmed bit can only go from 1 to 0: a cell of F0 programmed with 3C becomes 30, and
    // only Erase brings the ones back.
    for (uint32_t i = 0; i < length; ++i)
        cells[i] &= data[i];
    return WriteAll(m_Fd, cells.data(), length, start) ? 0 : EMU_ST_DEVICE;
}

int EmuFlashImage::Erase(uint32_t start, uint32_t length)
{
    if (!Inside(start, length) || m_Fd < 0)
        return EMU_ST_INVALID_ARG;
    RangeLock lock(m_Fd, true, start, length);
    std::vector<uint8_t> cells(length, 0xFF);
    return WriteAll(m_Fd, cells.data(), length, start) ? 0 : EMU_ST_DEVICE;
}

//-----------------------------------------------------------------------------
// Helpers

bool EmuMakeDirs(const std::string& path, std::string& error)
{
    // Makes each parent in turn: /a/b gives /a, then /a/b.
    for (size_t pos = 1; pos <= path.size(); ++pos)
    {
        if (pos < path.size() && path[pos] != '/')
            continue;
        std::string prefix = path.substr(0, pos);
        if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST)
        {
            error = "cannot create " + prefix + ": " + std::strerror(errno);
            return false;
        }
    }
    // EEXIST above also covers a plain file of that name, so the result is checked to be a
    // directory.
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    {
        error = path + " is not a directory";
        return false;
    }
    return true;
}

bool EmuReadTextFile(const std::string& path, std::string& text)
{
    FdGuard fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return fd.Get() >= 0 && ReadAll(fd.Get(), text);
}

bool EmuCreateTextFile(const std::string& path, const std::string& text, std::string& error)
{
    return CreateOnce(path, text.data(), text.size(), error);
}
