// The session of ServicesSession.h in the Windows build: the Windows
// library's service clients against the Windows build of the stand-in
// (whose listener is the Windows pipe layer's), with the answers and the
// transcript lines of the Linux build.
#include "ServicesSession.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

// ServiceStandIn.exe beside the test program: started with a transcript in
// the temporary directory, ended by closing its standard input.
class WindowsStandIn
{
public:
    ~WindowsStandIn()
    {
        Stop();
        if (!m_Transcript.empty())
            DeleteFileA(m_Transcript.c_str());
    }

    ::testing::AssertionResult Start()
    {
        char self[MAX_PATH] = {};
        const DWORD length = GetModuleFileNameA(nullptr, self, MAX_PATH);
        std::string program(self, length);
        program = program.substr(0, program.find_last_of('\\') + 1) + "ServiceStandIn.exe";
        char temp[MAX_PATH] = {};
        GetTempPathA(MAX_PATH, temp);
        m_Transcript = std::string(temp) + "nurvo-session-" + std::to_string(GetCurrentProcessId()) + ".txt";
        DeleteFileA(m_Transcript.c_str());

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
        std::string commandLine = "\"" + program + "\" --transcript \"" + m_Transcript + "\"";
        PROCESS_INFORMATION process = {};
        const BOOL started = CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0,
                                            nullptr, nullptr, &startup, &process);
        CloseHandle(inRead);
        CloseHandle(outWrite);
        if (!started)
            return ::testing::AssertionFailure() << "cannot start " << program;
        CloseHandle(process.hThread);
        m_Process = process.hProcess;
        // It says READY once its pipes listen (or ends, closing the pipe).
        std::string said;
        char buffer[64];
        DWORD read = 0;
        while (said.find("READY") == std::string::npos &&
               ReadFile(m_Output, buffer, sizeof(buffer), &read, nullptr) && read > 0)
            said.append(buffer, read);
        if (said.find("READY") == std::string::npos)
            return ::testing::AssertionFailure() << program << " did not get ready: " << said;
        return ::testing::AssertionSuccess();
    }

    // Its exit code, -1 when it was not running.
    int Stop()
    {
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
        return static_cast<int>(code);
    }

    std::vector<std::string> Lines() const
    {
        std::ifstream file(m_Transcript);
        std::vector<std::string> lines;
        for (std::string line; std::getline(file, line);)
            lines.push_back(line);
        return lines;
    }

private:
    std::string m_Transcript;
    HANDLE m_Process = nullptr;
    HANDLE m_Input = nullptr;
    HANDLE m_Output = nullptr;
};

TEST(ServicesSessionWindowsTest, TheLinuxBuildsAnswersAndTranscriptLines)
{
    WindowsStandIn standIn;
    ASSERT_TRUE(standIn.Start());
    const std::vector<std::string> answers = RunServicesSession();
    ASSERT_EQ(0, standIn.Stop());
    EXPECT_EQ(std::vector<std::string>(std::begin(kServicesSessionAnswers), std::end(kServicesSessionAnswers)),
              answers);
    std::vector<std::string> expected;
    for (const char* line : kServicesSessionLines)
        expected.push_back(ServicesSessionLine(line));
    EXPECT_EQ(ServicesSessionByPipe(expected), ServicesSessionByPipe(standIn.Lines()));
}

} // namespace
