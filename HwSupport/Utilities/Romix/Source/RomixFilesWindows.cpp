// Romix: the Windows forms of the system operations of the tool.
#include "RomixFiles.h"
#include "RomixRoutines.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <climits>
#include <cstdio>

namespace {

// Does the tool's file and console work with Win32 calls. RomixOpenRegular wraps a Win32 handle in
// a C stream, and HandleOf gets that handle back so that RomixReadAt and RomixStateOf can use it
// directly; the stream keeps ownership, so the result must not be closed. While a
// RomixStopHandlers exists, console events reach RequestStop, which sets the shared flag
// RomixStopRequested.
HANDLE HandleOf(FILE* file)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
}

// A console interrupt, break or close sets the stop request; the run then
// ends at its next safe point.
BOOL WINAPI RequestStop(DWORD type)
{
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && type != CTRL_CLOSE_EVENT)
        return FALSE;
    RomixStopRequested = 1;
    // TRUE marks the event as handled, so the default handler, which would end the process, is not
    // called. The system runs this function on a thread of its own.
    return TRUE;
}

} // namespace

FILE* RomixOpenRegular(const std::string& name, bool& notRegular)
{
    notRegular = false;
    // Named pipes and devices open without waiting; only disk files are
    // taken.
    const HANDLE handle = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
    {
        // A directory opens only with backup semantics.
        const DWORD attributes = GetFileAttributesA(name.c_str());
        notRegular = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        return nullptr;
    }
    if (GetFileType(handle) != FILE_TYPE_DISK)
    {
        notRegular = true;
        CloseHandle(handle);
        return nullptr;
    }
    // On success the descriptor owns the handle, and after _fdopen the stream owns the descriptor.
    // Each failure path below therefore closes just the outermost owner reached so far.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (fd < 0)
    {
        CloseHandle(handle);
        return nullptr;
    }
    FILE* file = _fdopen(fd, "rb");
    if (file == nullptr)
        _close(fd);
    return file;
}

bool RomixReadAt(FILE* file, unsigned char* buffer, size_t size, long long offset)
{
    const HANDLE handle = HandleOf(file);
    for (size_t done = 0; done < size;)
    {
        const unsigned long long at = static_cast<unsigned long long>(offset) + done;
        OVERLAPPED position = {};
        position.Offset = static_cast<DWORD>(at);
        // ReadFile takes the offset in two 32-bit halves: 0x100000010 becomes Offset 0x10 and
        // OffsetHigh 1.
        position.OffsetHigh = static_cast<DWORD>(at >> 32);
        // One ReadFile call counts in a DWORD, so a larger request is cut to ULONG_MAX and the
        // loop fetches the rest.
        const DWORD ask = static_cast<DWORD>(size - done < ULONG_MAX ? size - done : ULONG_MAX);
        DWORD n = 0;
        if (!ReadFile(handle, buffer + done, ask, &n, &position) || n == 0)
            return false;
        done += n;
    }
    return true;
}

bool RomixStateOf(FILE* file, RomixFileState& state)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(HandleOf(file), &info))
        return false;
    state.m_Size = static_cast<long long>(static_cast<unsigned long long>(info.nFileSizeHigh) << 32 |
                                          info.nFileSizeLow);
    // 100-nanosecond units.
    const unsigned long long written =
        static_cast<unsigned long long>(info.ftLastWriteTime.dwHighDateTime) << 32 |
        info.ftLastWriteTime.dwLowDateTime;
    // A remainder of 25000000 units past a full second count would add 2 seconds and leave a
    // fraction of 5000000.
    state.m_Seconds = static_cast<long long>(written / 10000000);
    state.m_Fraction = static_cast<long long>(written % 10000000);
    return true;
}

RomixStopHandlers::RomixStopHandlers()
{
    RomixStopRequested = 0;
    SetConsoleCtrlHandler(RequestStop, TRUE);
}

RomixStopHandlers::~RomixStopHandlers()
{
    SetConsoleCtrlHandler(RequestStop, FALSE);
}

void RomixEndAsStopped()
{
    std::fflush(nullptr);
    ExitProcess(STATUS_CONTROL_C_EXIT);
}
