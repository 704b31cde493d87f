// Local pipes on Linux: named FIFOs in the pipe directory.
#include "Xp/XpPipeLinux.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <random>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// Connects two processes through a pair of one-way FIFOs. A client makes both, writes their paths
// as one request into the listener's well-known FIFO and waits for a four-byte answer; the
// listener opens the opposite ends, answers, and returns a connection object. Descriptors are
// non-blocking, and reads and writes share one loop that polls in short slices, so that an atomic
// stop flag set by another thread can end a wait. The listener needs a successful Init before it
// can wait for clients.
const unsigned kUnlimited = 0xFFFFFFFFu;
const int kSliceMs = 100;
// FIFOs are reachable by their owner only.
const mode_t kFifoMode = 0600;

// Number of 100 ms slices a time-out allows (the unlimited time-out is
// handled by the caller).
unsigned SlicesOf(unsigned timeoutMs)
{
    // Whole slices only: 500 ms gives 5 and 250 ms gives 2. A time-out of 1 to 99 ms is raised to
    // one slice, while 0 stays 0 and leaves the caller with its single immediate attempt.
    unsigned slices = timeoutMs / kSliceMs;
    if (timeoutMs > 0 && timeoutMs < static_cast<unsigned>(kSliceMs))
        slices += 1;
    return slices;
}

// A write to a FIFO without reader raises SIGPIPE, whose default action ends
// the process. The signal is held back for the calling thread around the
// write, and one raised by it is taken off again, so the process-wide
// handling of SIGPIPE stays as the application set it.
ssize_t WriteNoSigPipe(int fd, const char* data, size_t size)
{
    sigset_t pipeSet;
    sigset_t oldMask;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &oldMask);

    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    // Standard signals do not queue, so a SIGPIPE that was already pending cannot be told apart
    // from one raised by the write. In that case it is left pending for the application.
    const bool wasPending = sigismember(&pending, SIGPIPE) == 1;

    const ssize_t n = write(fd, data, size);
    // The signal calls below may change errno, yet TransferFifo decides by it whether to retry or
    // give up, so the value of the write is kept and put back at the end.
    const int error = errno;
    if (n < 0 && error == EPIPE && !wasPending)
    {
        const struct timespec noWait = {0, 0};
        // The zero time-out makes this collect the pending signal without waiting. It has to
        // happen before the old mask returns, or the signal would be delivered at that moment.
        while (sigtimedwait(&pipeSet, nullptr, &noWait) < 0 && errno == EINTR)
        {
        }
    }
    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    errno = error;
    return n;
}

// The FIFO transfer shared by reads and writes.
NURVO_RESULT TransferFifo(int fd, char* buffer, unsigned size, unsigned timeoutMs, bool writing,
                          const std::atomic<bool>& stop)
{
    unsigned done = 0;
    auto attempt = [&]() -> ssize_t {
        return writing ? WriteNoSigPipe(fd, buffer + done, size - done)
                       : read(fd, buffer + done, size - done);
    };

    // One immediate attempt; a failed one counts as nothing moved.
    if (size > 0)
    {
        // This attempt comes before the stop flag is looked at, so a transfer that can finish at
        // once succeeds even after a stop. A read result of 0 is no error yet: the other side may
        // not have opened its end.
        const ssize_t n = attempt();
        if (n > 0)
            done += static_cast<unsigned>(n);
    }

    const bool unlimited = timeoutMs == kUnlimited;
    unsigned slices = unlimited ? 0 : SlicesOf(timeoutMs);
    while (done < size && (unlimited || slices > 0))
    {
        if (stop.load())
            return NURVO_E_CANCELLED;

        struct pollfd pfd;
        pfd.fd = fd;
        pfd.events = writing ? POLLOUT : POLLIN;
        pfd.revents = 0;
        const int ready = poll(&pfd, 1, kSliceMs);
        if (ready < 0)
        {
            if (errno == EINTR)
                continue;
            return NURVO_E_INTERNAL;
        }
        if (ready == 0)
        {
            // Only a slice in which nothing happened is counted. With 500 ms the transfer fails
            // after five silent slices in total, but one that keeps moving data may last longer
            // than that.
            if (!unlimited)
                slices--;
            continue;
        }

        const ssize_t n = attempt();
        if (n > 0)
        {
            done += static_cast<unsigned>(n);
            continue;
        }
        if (!writing)
        {
            // Poll reported an event but there is nothing to read: that is end of file, as opposed
            // to EAGAIN, which means the FIFO is empty while a writer still has it open.
            if (n == 0)
                return NURVO_E_COMMUNICATION;   // the writer has gone
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                continue;
            return NURVO_E_INTERNAL;
        }
        if (n < 0 && errno == EPIPE)
            return NURVO_E_COMMUNICATION;       // the reader has gone
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            continue;
        return NURVO_E_INTERNAL;
    }

    if (done == size)
        return NURVO_OK;
    // A partial transfer ends here too, and the number of bytes already moved is not passed back.
    // The stop flag is read once more because it may have been set during the last slice.
    return stop.load() ? NURVO_E_CANCELLED : NURVO_E_TIMEOUT;
}

// A number for unique FIFO names, not guessable from outside.
long RandomNameNumber()
{
    thread_local std::mt19937 generator([] {
        std::random_device device;
        return device() ^ static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(time(nullptr));
    }());
    // Masking to 31 bits keeps the number non-negative even where long has 32 bits, so no minus
    // sign gets into the name.
    return static_cast<long>(generator() & 0x7FFFFFFFu);
}

void CloseFd(int& fd)
{
    if (fd >= 0)
    {
        // The descriptor is set to -1 afterwards so that a second call does nothing. Closing the
        // old number again could hit an unrelated file that has since received it.
        close(fd);
        fd = -1;
    }
}

// The path of one field of a connection request: a terminated text within
// the field, or empty.
std::string RequestPath(const char* field)
{
    // A field without a terminator gives an empty path, which IsInPipeDir then refuses because it
    // is not longer than the directory.
    const void* end = memchr(field, '\0', XpPipeBaseLinux::PATH_FIELD_SIZE);
    if (end == nullptr)
        return std::string();
    return std::string(field, static_cast<const char*>(end) - field);
}

} // namespace

//-----------------------------------------------------------------------------
// Factory operations

IXpPipeConnection* Xp::NewPipeConnection()
{
    return new (std::nothrow) XpPipeConnectionLinux();
}

IXpPipeListener* Xp::NewPipeListener()
{
    return new (std::nothrow) XpPipeListenerLinux();
}

//-----------------------------------------------------------------------------
// Base

const char* const XpPipeBaseLinux::m_pDefaultFifoPrefix = "/tmp/";

XpPipeBaseLinux::XpPipeBaseLinux()
    : m_PipeDir(m_pDefaultFifoPrefix)
    , m_PipeDirUsable(true)
{
    const char* env = getenv("NURVO_PIPES_PATH");
    if (env == nullptr || env[0] == '\0')
        return;
    m_PipeDir = env;
    // Names are appended directly and IsInPipeDir compares prefixes, so the slash is needed:
    // without it "/run/p" would also match "/run/pq".
    if (m_PipeDir.back() != '/')
        m_PipeDir += '/';
    struct stat st;
    if (stat(m_PipeDir.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return;
    // Pipes made elsewhere would not meet the service's: say so, once.
    m_PipeDirUsable = false;
    static std::atomic<bool> told(false);
    if (!told.exchange(true))
        fprintf(stderr, "Nurvo: NURVO_PIPES_PATH \"%s\" names no directory; local pipes are not available\n",
                env);
}

NURVO_RESULT XpPipeBaseLinux::ReadFifo(int fd, char* buffer, unsigned size, unsigned timeoutMs,
                                       const std::atomic<bool>& stop)
{
    return TransferFifo(fd, buffer, size, timeoutMs, false, stop);
}

NURVO_RESULT XpPipeBaseLinux::WriteFifo(int fd, const char* data, unsigned size,
                                        unsigned timeoutMs, const std::atomic<bool>& stop)
{
    // The data is only read from.
    return TransferFifo(fd, const_cast<char*>(data), size, timeoutMs, true, stop);
}

int XpPipeBaseLinux::OpenOwnFifo(const char* path, int flags)
{
    // With O_NONBLOCK, opening for writing fails with ENXIO when no reader exists instead of
    // blocking. The checks below use the open descriptor, so they apply to the very object that
    // will be used, even if the name is changed meanwhile.
    const int fd = open(path, flags | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode) || st.st_uid != geteuid())
    {
        close(fd);
        // EPERM is set after close, which may alter errno, and keeps Handshake from retrying: it
        // tries again on ENXIO and ENOENT only.
        errno = EPERM;
        return -1;
    }
    return fd;
}

bool XpPipeBaseLinux::IsInPipeDir(const std::string& path) const
{
    // With "/tmp/" as the directory, "/tmp/a_12_34" passes, while "/tmp/", "/tmp/a/b" and
    // "/tmp/a..b" are refused.
    if (path.size() <= m_PipeDir.size() || path.compare(0, m_PipeDir.size(), m_PipeDir) != 0)
        return false;
    const std::string name = path.substr(m_PipeDir.size());
    return name.find('/') == std::string::npos && name.find("..") == std::string::npos
        && name != ".";
}

//-----------------------------------------------------------------------------
// Connection

XpPipeConnectionLinux::XpPipeConnectionLinux()
    : m_Stop(false)
    , m_WriteFd(-1)
    , m_ReadFd(-1)
{
    m_ReadPath[0] = '\0';
    m_WritePath[0] = '\0';
}

// Takes over both descriptors, which Close releases. The paths stay empty, so this side never
// unlinks the FIFOs the client made.
XpPipeConnectionLinux::XpPipeConnectionLinux(int writeFd, int readFd)
    : m_Stop(false)
    , m_WriteFd(writeFd)
    , m_ReadFd(readFd)
{
    m_ReadPath[0] = '\0';
    m_WritePath[0] = '\0';
}

XpPipeConnectionLinux::~XpPipeConnectionLinux()
{
    Close();
}

NURVO_RESULT XpPipeConnectionLinux::Init()
{
    m_Stop = false;
    return NURVO_OK;
}

NURVO_RESULT XpPipeConnectionLinux::MakeConnectionFifo(const char* name, char* path)
{
    for (int attempt = 0; attempt < 10; attempt++)
    {
        // Name "svc" in process 1234 gives "/tmp/svc_1234_" and a random number. A path that does
        // not fit is tried again, since a number with fewer digits may still fit.
        const int n = snprintf(path, PATH_FIELD_SIZE, "%s%s_%d_%ld", m_PipeDir.c_str(), name,
                               static_cast<int>(getpid()), RandomNameNumber());
        if (n < 0 || n >= static_cast<int>(PATH_FIELD_SIZE))
            continue;
        if (mkfifo(path, kFifoMode) == 0)
            return NURVO_OK;
        if (errno != EEXIST)
            break;
    }
    // The path must be emptied on failure: it may name a FIFO that belongs to someone else, and
    // Close unlinks whatever path is left here.
    path[0] = '\0';
    return NURVO_E_INTERNAL;
}

NURVO_RESULT XpPipeConnectionLinux::Connect(const char* name)
{
    if (IsOpen())
        return NURVO_E_IN_USE;
    if (name == nullptr)
        return NURVO_E_INVALID_ARG;
    if (!m_PipeDirUsable)
        return NURVO_E_NOT_FOUND;
    const std::string listenerPath = m_PipeDir + name;
    if (listenerPath.size() > 259)
        return NURVO_E_BUF_TOO_SMALL;

    const NURVO_RESULT result = Handshake(name, listenerPath);
    if (result != NURVO_OK)
        Close();
    return result;
}

NURVO_RESULT XpPipeConnectionLinux::Handshake(const char* name, const std::string& listenerPath)
{
    // A stale end from an earlier failure is dropped first.
    Close();

    NURVO_RESULT result = MakeConnectionFifo(name, m_WritePath);
    if (result != NURVO_OK)
        return result;
    result = MakeConnectionFifo(name, m_ReadPath);
    if (result != NURVO_OK)
        return result;

    // The reading end must be open before the request goes out, because the listener opens this
    // FIFO for writing without blocking and would fail with ENXIO if there were no reader.
    m_ReadFd = OpenOwnFifo(m_ReadPath, O_RDONLY);
    if (m_ReadFd < 0)
        return NURVO_E_INTERNAL;

    // The listener may be (re)starting: give it 10 tries, 10 ms apart.
    int listenerFd = -1;
    for (int attempt = 0; attempt < 10; attempt++)
    {
        listenerFd = OpenOwnFifo(listenerPath.c_str(), O_WRONLY);
        // ENXIO means nobody is reading the listener FIFO, ENOENT that it does not exist yet;
        // other errors end the loop at once. The last try skips the pause, so the pauses add up to
        // about 90 ms.
        if (listenerFd >= 0 || (errno != ENXIO && errno != ENOENT) || attempt == 9)
            break;
        usleep(10 * 1000);
    }
    if (listenerFd < 0)
        return NURVO_E_COMMUNICATION;

    char request[REQUEST_SIZE];
    // The zero fill supplies the terminators, as only the characters of each path are copied.
    // MakeConnectionFifo has already made sure that each path fits its field with room for one.
    memset(request, 0, sizeof(request));
    memcpy(request, m_WritePath, strlen(m_WritePath));
    memcpy(request + PATH_FIELD_SIZE, m_ReadPath, strlen(m_ReadPath));
    // Several clients may write to the listener FIFO at the same time. Their requests do not mix
    // as long as REQUEST_SIZE stays within PIPE_BUF, up to which a FIFO write is atomic.
    result = WriteFifo(listenerFd, request, REQUEST_SIZE, 500, m_Stop);
    close(listenerFd);
    if (result != NURVO_OK)
        return NURVO_E_COMMUNICATION;

    unsigned char ack[ACK_SIZE];
    result = ReadFifo(m_ReadFd, reinterpret_cast<char*>(ack), ACK_SIZE, 500, m_Stop);
    if (result != NURVO_OK)
        return result;
    // The answer is sent low byte first: bytes 5, 16, 0, 0 give 5 + 16 * 256 = 4101, which is
    // returned to the caller as the result. The four zeros sent by Accept give 0 and let the
    // handshake go on.
    const uint32_t code = static_cast<uint32_t>(ack[0]) | (static_cast<uint32_t>(ack[1]) << 8)
        | (static_cast<uint32_t>(ack[2]) << 16) | (static_cast<uint32_t>(ack[3]) << 24);
    if (code >= 4096)
        return code;

    // This has to wait for the answer: Accept opens its reading end before answering, so only now
    // is a reader certain to have been there.
    m_WriteFd = OpenOwnFifo(m_WritePath, O_WRONLY);
    if (m_WriteFd < 0)
        return NURVO_E_COMMUNICATION;

    // Both ends are open: the names are no longer needed.
    unlink(m_WritePath);
    unlink(m_ReadPath);
    m_WritePath[0] = '\0';
    m_ReadPath[0] = '\0';
    return NURVO_OK;
}

NURVO_RESULT XpPipeConnectionLinux::ClearRx()
{
    if (!IsOpen())
        return NURVO_E_NOT_INITIALIZED;
    char block[100];
    // A short read ends the loop: 250 waiting bytes are taken as 100, 100 and 50. On an empty FIFO
    // the non-blocking read fails at once, so this does not wait.
    while (read(m_ReadFd, block, sizeof(block)) == static_cast<ssize_t>(sizeof(block)))
    {
    }
    return NURVO_OK;
}

NURVO_RESULT XpPipeConnectionLinux::Write(const char* data, unsigned size, unsigned timeoutMs)
{
    if (!IsOpen())
        return NURVO_E_NOT_INITIALIZED;
    return WriteFifo(m_WriteFd, data, size, timeoutMs, m_Stop);
}

NURVO_RESULT XpPipeConnectionLinux::Read(char* buffer, unsigned size, unsigned timeoutMs)
{
    if (!IsOpen())
        return NURVO_E_NOT_INITIALIZED;
    return ReadFifo(m_ReadFd, buffer, size, timeoutMs, m_Stop);
}

NURVO_RESULT XpPipeConnectionLinux::StopIo()
{
    if (!IsOpen())
        return NURVO_E_NOT_INITIALIZED;
    // A thread inside a transfer notices the flag at its next check, at most about one slice
    // later. The flag stays set and keeps ending later waits until ResumeIo or Init clears it.
    m_Stop = true;
    return NURVO_OK;
}

NURVO_RESULT XpPipeConnectionLinux::ResumeIo()
{
    if (!IsOpen())
        return NURVO_E_NOT_INITIALIZED;
    m_Stop = false;
    return NURVO_OK;
}

void XpPipeConnectionLinux::Close()
{
    // May be called repeatedly and on a half-made connection, as each descriptor and path is reset
    // once handled. Handshake and Connect rely on this for their clean-up.
    CloseFd(m_WriteFd);
    CloseFd(m_ReadFd);
    if (m_ReadPath[0] != '\0')
        unlink(m_ReadPath);
    if (m_WritePath[0] != '\0')
        unlink(m_WritePath);
    m_ReadPath[0] = '\0';
    m_WritePath[0] = '\0';
}

bool XpPipeConnectionLinux::CleanupOrphanPipe(const char* name, int pid)
{
    // Values of 0 and below must not reach kill, where they address process groups rather than one
    // process.
    if (pid <= 0)
        return true;
    // Signal 0 only tests whether the process exists. Any error other than ESRCH, such as EPERM
    // for another user's process, counts as still running, and the pipe is kept.
    if (kill(pid, 0) == 0 || errno != ESRCH)
        return false;
    // Only a FIFO directly inside the pipe directory is ever removed.
    if (name == nullptr)
        return false;
    const std::string path = m_PipeDir + name;
    struct stat st;
    if (!IsInPipeDir(path) || lstat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode))
        return false;
    unlink(path.c_str());
    return true;
}

//-----------------------------------------------------------------------------
// Listener

XpPipeListenerLinux::XpPipeListenerLinux()
    : m_Stop(false)
    , m_Initialised(false)
    , m_Fd(-1)
{
}

XpPipeListenerLinux::~XpPipeListenerLinux()
{
    CloseFd(m_Fd);
    if (m_Initialised)
        unlink(m_Path.c_str());
}

bool XpPipeListenerLinux::OpenListenerFifo(bool create)
{
    // An existing entry is accepted here; OpenOwnFifo then refuses it unless it is a FIFO of the
    // same user.
    if (create && mkfifo(m_Path.c_str(), kFifoMode) != 0 && errno != EEXIST)
        return false;
    // Open for reading and writing, so that it never reports end of file
    // while no client has it open.
    m_Fd = OpenOwnFifo(m_Path.c_str(), O_RDWR);
    return m_Fd >= 0;
}

NURVO_RESULT XpPipeListenerLinux::Init(const char* name)
{
    if (m_Initialised)
        return NURVO_E_IN_USE;
    if (name == nullptr)
        return NURVO_E_INVALID_ARG;
    if (!m_PipeDirUsable)
        return NURVO_E_NOT_FOUND;
    m_Path = m_PipeDir + name;
    if (m_Path.size() > 99)
        return NURVO_E_BUF_TOO_SMALL;
    // Clears away an entry left by an earlier run; ENOENT is the normal case of nothing to remove.
    if (unlink(m_Path.c_str()) != 0 && errno != ENOENT)
        return NURVO_E_INTERNAL;
    if (!OpenListenerFifo(true))
    {
        CloseFd(m_Fd);
        unlink(m_Path.c_str());
        return NURVO_E_INTERNAL;
    }
    m_Stop = false;
    // Set only once the FIFO is open, so after a failure Init can be called again and the
    // destructor does not unlink anything.
    m_Initialised = true;
    return NURVO_OK;
}

IXpPipeConnection* XpPipeListenerLinux::Accept(const char* request)
{
    // Bytes 0-99 name the FIFO the client writes (read here), bytes 100-199
    // the one it reads (written here). Only FIFOs of our own directory and
    // user are opened.
    const std::string readPath = RequestPath(request);
    const std::string writePath = RequestPath(request + PATH_FIELD_SIZE);
    if (!IsInPipeDir(readPath) || !IsInPipeDir(writePath))
        return nullptr;

    int readFd = OpenOwnFifo(readPath.c_str(), O_RDONLY);
    // Opening for writing succeeds only while the client holds its reading end, so a client that
    // has already given up is detected here.
    int writeFd = readFd >= 0 ? OpenOwnFifo(writePath.c_str(), O_WRONLY) : -1;
    if (readFd < 0 || writeFd < 0)
    {
        CloseFd(readFd);
        CloseFd(writeFd);
        return nullptr;
    }

    // From here on the connection owns both descriptors. Later failures must delete it and not
    // close them separately, which would close them twice.
    XpPipeConnectionLinux* connection = new (std::nothrow) XpPipeConnectionLinux(writeFd, readFd);
    if (connection == nullptr)
    {
        CloseFd(readFd);
        CloseFd(writeFd);
        return nullptr;
    }
    const char ack[ACK_SIZE] = {0, 0, 0, 0};
    if (connection->Init() != NURVO_OK || connection->Write(ack, ACK_SIZE, 100) != NURVO_OK)
    {
        delete connection;  // closes both descriptors
        return nullptr;
    }
    return connection;
}

NURVO_RESULT XpPipeListenerLinux::WaitConnection(IXpPipeConnection*& connection)
{
    connection = nullptr;
    if (!m_Initialised)
        return NURVO_E_NOT_INITIALIZED;

    int failures = 0;
    while (connection == nullptr && !m_Stop.load())
    {
        char request[REQUEST_SIZE];
        const NURVO_RESULT result = ReadFifo(m_Fd, request, REQUEST_SIZE, 0xFFFFFFFFu, m_Stop);
        if (result == NURVO_OK)
        {
            failures = 0;
            // A refused request yields null, and the loop simply waits for the next client.
            connection = Accept(request);
            continue;
        }
        if (m_Stop.load())
            break;
        // The first failure is retried as it is; a second one in a row makes
        // the listener FIFO again.
        if (++failures < 2)
            continue;
        // The count starts again, so the reopened FIFO gets its own plain retry. OpenListenerFifo
        // keeps the name if it still exists and makes it anew if it was removed.
        failures = 0;
        CloseFd(m_Fd);
        if (!OpenListenerFifo(true))
            return NURVO_E_INTERNAL;
    }
    // A connection accepted just as the stop flag was set is still delivered.
    return connection != nullptr ? NURVO_OK : NURVO_E_CANCELLED;
}

NURVO_RESULT XpPipeListenerLinux::WaitPipeCreated()
{
    // Nothing to wait for: Init has already made and opened the FIFO by the time it returns
    // success.
    return m_Initialised ? NURVO_OK : NURVO_E_NOT_INITIALIZED;
}

NURVO_RESULT XpPipeListenerLinux::StopWaiting()
{
    if (!m_Initialised)
        return NURVO_E_NOT_INITIALIZED;
    m_Stop = true;
    return NURVO_OK;
}
