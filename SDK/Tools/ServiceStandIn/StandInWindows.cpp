// The stand-in in the Windows build: it ends on a console interrupt or when
// its standard input ends (a test closes its end of the pipe).
#include "StandIn.h"

#include <windows.h>

namespace StandIn {

namespace {

HANDLE g_End = nullptr;

BOOL WINAPI EndOnInterrupt(DWORD)
{
    SetEvent(g_End);
    return TRUE;
}

// Reads the standard input to its end, then asks the stand-in to end.
DWORD WINAPI EndAtEndOfInput(void* handle)
{
    char byte;
    DWORD read = 0;
    while (ReadFile(static_cast<HANDLE>(handle), &byte, 1, &read, nullptr) && read > 0)
    {
    }
    SetEvent(g_End);
    return 0;
}

} // namespace

void TakeEndRequests()
{
    g_End = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(EndOnInterrupt, TRUE);
}

void WaitForEndRequest()
{
    // The standard input is read on a thread of its own, so that an
    // interrupt ends the wait too.
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    HANDLE reader = CreateThread(nullptr, 0, EndAtEndOfInput, input, 0, nullptr);
    WaitForSingleObject(g_End, INFINITE);
    if (reader != nullptr)
        CloseHandle(reader);
}

// The list's kernel objects end with their last handle.
void ReapListMutex(const std::string&, const std::string&) {}
void ReapListMemory(const std::string&, const std::string&) {}

} // namespace StandIn
