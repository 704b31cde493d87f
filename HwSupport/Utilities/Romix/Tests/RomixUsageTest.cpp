// The tool as a user runs it: what it shows without work and on syntax
// errors, with the exit code.
#include "RomixOptions.h"
#include "RomixProcess.h"

#include <gtest/gtest.h>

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

} // namespace
