// The session of ServicesSession.h in the Windows build: the Windows
// library's service clients against the Windows build of the stand-in
// (whose listener is the Windows pipe layer's), with the answers and the
// transcript lines of the Linux build.
#include "ServicesSession.h"
#include "WindowsChild.h"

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
        char temp[MAX_PATH] = {};
        GetTempPathA(MAX_PATH, temp);
        m_Transcript = std::string(temp) + "nurvo-session-" + std::to_string(GetCurrentProcessId()) + ".txt";
        DeleteFileA(m_Transcript.c_str());
        return m_Child.Start(WindowsChild::Beside("ServiceStandIn.exe"), "--transcript \"" + m_Transcript + "\"");
    }

    // Its exit code, -1 when it was not running.
    int Stop() { return m_Child.Stop(); }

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
    WindowsChild m_Child;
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
