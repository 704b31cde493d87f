// Runs one test of this program in a second process: the program is started
// again with a filter for a disabled test (the child's part) and a text for
// it in the environment. The child's test reads the text with WinChildArg;
// run in the ordinary way it finds none and does nothing.
#ifndef NURVO_XP_TESTS_WINCHILDPROCESS_H
#define NURVO_XP_TESTS_WINCHILDPROCESS_H

#include <windows.h>

#include <cstdlib>
#include <string>

// The text handed to a child; null in a process that is not a child.
inline const char* WinChildArg()
{
    return std::getenv("NURVO_XP_WIN_CHILD_ARG");
}

// A started child: its process, ended and waited for by Wait.
class WinChildProcess
{
public:
    WinChildProcess() = default;
    ~WinChildProcess()
    {
        if (m_Process.hProcess != nullptr)
        {
            TerminateProcess(m_Process.hProcess, 1);
            Wait();
        }
    }
    WinChildProcess(const WinChildProcess&) = delete;
    WinChildProcess& operator=(const WinChildProcess&) = delete;

    // test: "Suite.DISABLED_Name" of the child's part.
    bool Start(const std::string& test, const std::string& arg)
    {
        wchar_t path[MAX_PATH];
        if (GetModuleFileNameW(nullptr, path, MAX_PATH) == 0)
            return false;
        const std::wstring filter(test.begin(), test.end());
        std::wstring commandLine = std::wstring(L"\"") + path + L"\" --gtest_filter=" + filter
                                   + L" --gtest_also_run_disabled_tests";
        SetEnvironmentVariableA("NURVO_XP_WIN_CHILD_ARG", arg.c_str());
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        const BOOL started = CreateProcessW(path, &commandLine[0], nullptr, nullptr, FALSE, 0,
                                            nullptr, nullptr, &startup, &m_Process);
        SetEnvironmentVariableA("NURVO_XP_WIN_CHILD_ARG", nullptr);
        return started != FALSE;
    }

    // The exit code (0: the child's test passed); -1 when it did not end
    // within a minute (it is ended then).
    int Wait()
    {
        if (m_Process.hProcess == nullptr)
            return -1;
        DWORD code = static_cast<DWORD>(-1);
        if (WaitForSingleObject(m_Process.hProcess, 60000) == WAIT_OBJECT_0)
            GetExitCodeProcess(m_Process.hProcess, &code);
        else
            TerminateProcess(m_Process.hProcess, 1);
        CloseHandle(m_Process.hThread);
        CloseHandle(m_Process.hProcess);
        m_Process = PROCESS_INFORMATION();
        return static_cast<int>(code);
    }

private:
    PROCESS_INFORMATION m_Process = {};
};

// Runs a child to its end: its exit code, -1 when it did not start or end.
inline int RunWinChild(const std::string& test, const std::string& arg)
{
    WinChildProcess child;
    return child.Start(test, arg) ? child.Wait() : -1;
}

#endif // NURVO_XP_TESTS_WINCHILDPROCESS_H
