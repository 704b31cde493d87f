// The stand-in in the Windows build: it ends on a console interrupt or when
// its standard input ends (a test closes its end of the pipe), and serves
// no network devices (their state lives in the Linux emulation).
#include "StandIn.h"

#include <windows.h>

namespace StandIn {

const char* const ZEP_PIPE_NAME = "ZepRecvPipe";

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

bool LoadNetworkDevices(const Options&, std::string& error)
{
    error = "the Windows build serves no network devices";
    return false;
}

bool HandleZep(PipeMessenger&, const char*, int, const Options&, Transcript&)
{
    return false;
}

} // namespace StandIn
