// Romix: the Linux forms of the system operations of the tool.
#include "RomixFiles.h"
#include "RomixRoutines.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

// Does the tool's file and signal work with POSIX calls. A stream from RomixOpenRegular can go to
// RomixReadAt and RomixStateOf, which work on its descriptor and bypass the stdio buffer. While a
// RomixStopHandlers exists, SIGINT and SIGTERM reach RequestStop, which sets RomixStopRequested
// and keeps the signal number for RomixEndAsStopped.
FILE* RomixOpenRegular(const std::string& name, bool& notRegular)
{
    notRegular = false;
    const int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
    {
        notRegular = true;
        close(fd);
        return nullptr;
    }
    // O_NONBLOCK was needed just for the open; later reads get an ordinary blocking descriptor.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE* file = fdopen(fd, "rb");
    if (file == nullptr)
        close(fd);
    return file;
}

bool RomixReadAt(FILE* file, unsigned char* buffer, size_t size, long long offset)
{
    const int fd = fileno(file);
    for (size_t done = 0; done < size;)
    {
        // pread leaves the file position alone; a short read continues at offset plus done, and
        // end of file gives 0 and fails.
        const ssize_t n = pread(fd, buffer + done, size - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool RomixStateOf(FILE* file, RomixFileState& state)
{
    struct stat info;
    if (fstat(fileno(file), &info) != 0)
        return false;
    state.m_Size = info.st_size;
    state.m_Seconds = info.st_mtim.tv_sec;
    state.m_Fraction = info.st_mtim.tv_nsec;
    return true;
}

namespace {

struct sigaction s_Int;
struct sigaction s_Term;
volatile std::sig_atomic_t s_StopSignal = 0;

void RequestStop(int signal)
{
    s_StopSignal = signal;
    RomixStopRequested = 1;
}

} // namespace

RomixStopHandlers::RomixStopHandlers()
{
    RomixStopRequested = 0;
    s_StopSignal = 0;
    struct sigaction action = {};
    action.sa_handler = RequestStop;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets many interrupted system calls resume rather than fail with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &s_Int);
    sigaction(SIGTERM, &action, &s_Term);
}

RomixStopHandlers::~RomixStopHandlers()
{
    sigaction(SIGINT, &s_Int, nullptr);
    sigaction(SIGTERM, &s_Term, nullptr);
}

void RomixEndAsStopped()
{
    std::fflush(nullptr);
    const int signal = s_StopSignal != 0 ? static_cast<int>(s_StopSignal) : SIGINT;
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    // Reached only if the raised signal did not end the process; SIGINT (2) gives 130, the value
    // of RomixStopped.
    _exit(128 + signal);
}
