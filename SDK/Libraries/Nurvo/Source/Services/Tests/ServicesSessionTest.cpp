// The session of ServicesSession.h with the Linux stand-in: what the calls
// answer and the lines it leaves in the transcript, which the Windows build
// checks the same way with its own stand-in.
#include "PipeFixtures.h"
#include "ServicesSession.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

TEST(ServicesSessionTest, TranscriptLinesOfTheSession)
{
    TempPipeDir dir;
    ServiceStandIn standIn(dir);
    ASSERT_TRUE(standIn.Start());
    const std::vector<std::string> answers = RunServicesSession();
    ASSERT_EQ(0, standIn.Stop());
    EXPECT_EQ(std::vector<std::string>(std::begin(kServicesSessionAnswers), std::end(kServicesSessionAnswers)),
              answers);
    std::ifstream file(standIn.TranscriptPath());
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    std::vector<std::string> expected;
    for (const char* line : kServicesSessionLines)
        expected.push_back(ServicesSessionLine(line));
    EXPECT_EQ(ServicesSessionByPipe(expected), ServicesSessionByPipe(lines));
}

} // namespace
