// The tool as a user runs it: what it shows without work and on syntax
// errors, with the exit code.
#include "RomixOptions.h"
#include "RomixProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string Banner = "Romix V2.13.1 (c) Valmor B.V.\n\n";
const std::string Usage = std::string("\n") + RomixUsage;
const std::string SyntaxError = "Syntax error in command line\n" + Usage + "\nQuitting...\n";

struct UsageCase
{
    std::vector<std::string> m_Args;
    std::string m_Output;   // after the banner
    int m_ExitCode;
};

TEST(RomixUsage, OutputAndExitCode)
{
    const UsageCase cases[] = {
        {{}, Usage, 0},
        {{"-?"}, Usage, 0},
        {{"-d", "3"}, Usage, 0},                    // no operation: no scan
        {{"-i", "2", "-f", "X"}, Usage, 0},
        // A syntax error fails the run, with or without an operation.
        {{"-x"}, SyntaxError, 255},
        {{"-ps", "file.rpd", "-x"}, SyntaxError, 255},
        {{"-d"}, SyntaxError, 255},
        {{"-d", "abc"}, SyntaxError, 255},
        {{"-cc"}, SyntaxError, 255},
    };
    for (const UsageCase& c : cases)
    {
        const RomixOutcome outcome = RunRomix(c.m_Args);
        std::string args;
        for (const std::string& a : c.m_Args)
            args += a + " ";
        EXPECT_EQ(outcome.m_Output, Banner + c.m_Output) << args;
        EXPECT_EQ(outcome.m_ExitCode, c.m_ExitCode) << args;
    }
}

// The help names every option the parser takes, in its synopsis and in a
// line of its own, and names no option the parser does not take.
TEST(RomixUsage, HelpListsEveryOptionOfTheParser)
{
    const std::string usage = RomixUsage;
    const std::string synopsis = usage.substr(0, usage.find('\n'));
    std::vector<std::string> described;
    std::istringstream lines(usage);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(" -", 0) == 0)
            described.push_back(line.substr(2, line.find(' ', 2) - 2));

    const std::vector<std::string> names = RomixOptionNames();
    for (const std::string& name : names)
    {
        const bool inSynopsis = synopsis.find("[-" + name + "]") != std::string::npos
                             || synopsis.find("[-" + name + " ") != std::string::npos;
        EXPECT_TRUE(inSynopsis) << "-" << name;
        EXPECT_EQ(std::count(described.begin(), described.end(), name), 1) << "-" << name;
    }
    for (const std::string& name : described)
        EXPECT_EQ(std::count(names.begin(), names.end(), name), 1) << "the help names -" << name;
}

} // namespace
