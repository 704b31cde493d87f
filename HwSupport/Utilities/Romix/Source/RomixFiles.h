// Romix: what the tool asks of the system beyond standard C++: opening a
// file only when it is a regular one, reads at an offset, a file's size and
// time of change, and the stop requests of the console. The platform's
// forms are in RomixFilesLinux.cpp and RomixFilesWindows.cpp.
#ifndef ROMIX_ROMIXFILES_H
#define ROMIX_ROMIXFILES_H

#include <cstddef>
#include <cstdio>
#include <string>

// Opens a file for reading in binary mode; null for anything but a regular
// file (notRegular set when the name leads to something else). The open
// does not wait: a FIFO is refused before anyone could block on it.
FILE* RomixOpenRegular(const std::string& name, bool& notRegular);

// Reads size bytes at the offset of the file; false for fewer.
bool RomixReadAt(FILE* file, unsigned char* buffer, size_t size, long long offset);

// What tells whether an open file changed: its size and its time of last
// change, as finely as the system keeps it.
struct RomixFileState
{
    long long m_Size = 0;
    long long m_Seconds = 0;
    long long m_Fraction = 0;

    bool operator==(const RomixFileState& other) const
    {
        return m_Size == other.m_Size && m_Seconds == other.m_Seconds && m_Fraction == other.m_Fraction;
    }
    bool operator!=(const RomixFileState& other) const { return !(*this == other); }
};
bool RomixStateOf(FILE* file, RomixFileState& state);

// While one exists, an interrupt or a termination request of the console
// sets RomixStopRequested instead of ending the process; the handlers that
// were there before come back when it ends.
class RomixStopHandlers
{
public:
    RomixStopHandlers();
    ~RomixStopHandlers();
    RomixStopHandlers(const RomixStopHandlers&) = delete;
    RomixStopHandlers& operator=(const RomixStopHandlers&) = delete;
};

// Ends the process as the last stop request would have ended it without the
// handlers (by the signal on Linux, with the console's interrupt status on
// Windows), once the output is written out.
[[noreturn]] void RomixEndAsStopped();

#endif // ROMIX_ROMIXFILES_H
