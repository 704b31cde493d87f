// A peer program of a Windows test under wine: a program of the Windows
// build, whose standard input and output are pipes of the test, or one of
// the Linux build, which wine starts too but cannot hand such pipes: its
// input is a FIFO and its output a file in a directory of the test's. It is
// asked to end by closing its input. Header only: the Windows build compiles no
// TestSupport sources.
#ifndef NURVO_TESTSUPPORT_WINDOWSCHILD_H
#define NURVO_TESTSUPPORT_WINDOWSCHILD_H

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

class WindowsChild
{
public:
    WindowsChild() = default;
    WindowsChild(const WindowsChild&) = delete;
    WindowsChild& operator=(const WindowsChild&) = delete;
    ~WindowsChild() { Stop(); }

    // A program beside the test program.
    static std::string Beside(const std::string& name)
    {
        char self[MAX_PATH] = {};
        const DWORD length = GetModuleFileNameA(nullptr, self, MAX_PATH);
        const std::string program(self, length);
        return program.substr(0, program.find_last_of('\\') + 1) + name;
    }

    // Starts a Linux program (its Linux path) with the arguments, its input
    // the FIFO "in" made in linuxDir (and removed once open), its output the
    // file "out" there; then waits for `ready` as Start does.
    ::testing::AssertionResult StartLinux(const std::string& program, const std::string& arguments,
                                          const std::string& linuxDir, const std::string& ready = "READY")
    {
        // (wine would wait on a FIFO without a writer when the folder is
        // removed.)
        std::string commandLine = "/bin/sh -c \"cd " + linuxDir + " && mkfifo in && exec <in >out && rm in && exec "
                                  + program + " " + arguments + "\"";
        STARTUPINFOA startup = {};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process = {};
        if (!CreateProcessA("Z:\\bin\\sh", &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                            &startup, &process))
            return ::testing::AssertionFailure() << "cannot start " << program;
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        std::string dir = "Z:" + linuxDir;
        for (char& c : dir)
            if (c == '/')
                c = '\\';
        // The open of the FIFO is the test that it is there (wine tells no
        // attributes of a FIFO); the output file is there once it is open.
        m_Input = INVALID_HANDLE_VALUE;
        m_Output = INVALID_HANDLE_VALUE;
        for (int i = 0; i < 400 && m_Output == INVALID_HANDLE_VALUE; ++i)
        {
            if (m_Input == INVALID_HANDLE_VALUE)
                m_Input = CreateFileA((dir + "\\in").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            if (m_Input != INVALID_HANDLE_VALUE)
                m_Output = CreateFileA((dir + "\\out").c_str(), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                       OPEN_EXISTING, 0, nullptr);
            if (m_Output == INVALID_HANDLE_VALUE)
                Sleep(25);
        }
        if (m_Input == INVALID_HANDLE_VALUE || m_Output == INVALID_HANDLE_VALUE)
        {
            Close();
            return ::testing::AssertionFailure() << "no input and output of " << program << " in " << dir;
        }
        m_Linux = true;
        return WaitReady(program, ready);
    }

    // Starts it with the arguments (a command line's rest), then reads its
    // output until a line holds `ready` (none: no wait).
    ::testing::AssertionResult Start(const std::string& program, const std::string& arguments,
                                     const std::string& ready = "READY")
    {
        SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
        HANDLE inRead = nullptr;
        HANDLE outWrite = nullptr;
        if (!CreatePipe(&inRead, &m_Input, &inherit, 0) || !CreatePipe(&m_Output, &outWrite, &inherit, 0))
            return ::testing::AssertionFailure() << "no pipes";
        SetHandleInformation(m_Input, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(m_Output, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOA startup = {};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = inRead;
        startup.hStdOutput = outWrite;
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        std::string commandLine = "\"" + program + "\" " + arguments;
        PROCESS_INFORMATION process = {};
        const BOOL started = CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0,
                                            nullptr, nullptr, &startup, &process);
        CloseHandle(inRead);
        CloseHandle(outWrite);
        if (!started)
            return ::testing::AssertionFailure() << "cannot start " << program;
        CloseHandle(process.hThread);
        m_Process = process.hProcess;
        return WaitReady(program, ready);
    }

    ::testing::AssertionResult WaitReady(const std::string& program, const std::string& ready)
    {
        if (ready.empty())
            return ::testing::AssertionSuccess();
        std::string said;
        for (std::string line; said.find(ready) == std::string::npos && ReadLine(line);)
            said += line + "\n";
        if (said.find(ready) == std::string::npos)
            return ::testing::AssertionFailure() << program << " did not get ready: " << said;
        m_Said = said;
        return ::testing::AssertionSuccess();
    }

    // What it said up to its ready line.
    const std::string& Said() const { return m_Said; }

    // One line of its output (without the line end); false at its end (for
    // a Linux program: when no line came for 20 s).
    bool ReadLine(std::string& line)
    {
        line.clear();
        char c = 0;
        DWORD read = 0;
        const ULONGLONG end = GetTickCount64() + 20000;
        for (;;)
        {
            if (!ReadFile(m_Output, &c, 1, &read, nullptr))
                break;
            if (read == 0)
            {
                // The end of the file so far: more may come.
                if (!m_Linux || GetTickCount64() > end)
                    break;
                Sleep(2);
                continue;
            }
            if (c == '\n')
                return true;
            if (c != '\r')
                line += c;
        }
        return !line.empty();
    }

    // A line to its input and the line it answers.
    std::string Ask(const std::string& command)
    {
        const std::string text = command + "\n";
        DWORD written = 0;
        if (!WriteFile(m_Input, text.data(), static_cast<DWORD>(text.size()), &written, nullptr))
            return "";
        std::string answer;
        ReadLine(answer);
        return answer;
    }

    // Closes its input and waits for its end; its exit code, -1 when it was
    // not running (a Linux program: 0, not waited for, as wine gives no
    // handle of it).
    int Stop()
    {
        if (m_Linux)
        {
            // It ends at the end of its input.
            Close();
            return 0;
        }
        if (m_Process == nullptr)
            return -1;
        CloseHandle(m_Input);
        m_Input = nullptr;
        DWORD code = STILL_ACTIVE;
        if (WaitForSingleObject(m_Process, 30000) == WAIT_OBJECT_0)
            GetExitCodeProcess(m_Process, &code);
        else
            TerminateProcess(m_Process, 1);
        CloseHandle(m_Process);
        CloseHandle(m_Output);
        m_Process = nullptr;
        m_Output = nullptr;
        return static_cast<int>(code);
    }

private:
    void Close()
    {
        for (HANDLE* h : {&m_Input, &m_Output})
        {
            if (*h != nullptr && *h != INVALID_HANDLE_VALUE)
                CloseHandle(*h);
            *h = nullptr;
        }
        m_Linux = false;
    }

    bool m_Linux = false;
    HANDLE m_Process = nullptr;
    HANDLE m_Input = nullptr;
    HANDLE m_Output = nullptr;
    std::string m_Said;
};

#endif // NURVO_TESTSUPPORT_WINDOWSCHILD_H
