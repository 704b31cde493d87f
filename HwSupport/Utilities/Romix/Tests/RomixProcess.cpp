// Runs the Romix program and collects its standard output.
#include "RomixProcess.h"
#include "EmulationFixture.h"
#include "Romix.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include <csignal>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Starts the Romix program as a child process, gathers its standard output through a pipe and
// reports how it ended; the rest are text, file and data helpers for the tests. Both public run
// functions pass through here, and RunRomixHere instead calls the tool's entry point inside the
// test process. Output is drained to its end before waiting, so a full pipe cannot block the
// child.
RomixOutcome Run(const std::vector<std::string>& args, const std::string& marker, int signal, int times)
{
    RomixOutcome outcome;
    int out[2];
    if (pipe(out) != 0)
        return outcome;
    const pid_t child = fork();
    if (child == 0)
    {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(ROMIX_PATH));
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(ROMIX_PATH, argv.data());
        // Reached only if execv fails; _exit skips the exit handlers and stdio buffers copied from
        // the test process.
        _exit(127);
    }
    // While the parent held this write end, read would never report end of file.
    close(out[1]);
    // An empty marker counts as already signalled, so RunRomix never sends one.
    bool signalled = marker.empty();
    char buffer[4096];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0)
    {
        outcome.m_Output.append(buffer, static_cast<size_t>(n));
        // Counts over all output so far, so a marker split between two reads is still found.
        if (!signalled && CountOf(outcome.m_Output, marker) >= times)
        {
            kill(child, signal);
            signalled = true;
        }
    }
    close(out[0]);
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child)
    {
        if (WIFEXITED(status))
            outcome.m_ExitCode = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            outcome.m_Signal = WTERMSIG(status);
    }
    return outcome;
}

} // namespace

RomixOutcome RunRomix(const std::vector<std::string>& args)
{
    return Run(args, std::string(), 0, 0);
}

RomixOutcome RunRomixAndSignal(const std::vector<std::string>& args, const std::string& marker,
                               int signal, int times)
{
    return Run(args, marker, signal, times);
}

int CountOf(const std::string& text, const std::string& part)
{
    int count = 0;
    // Matches don't overlap: "aa" in "aaaa" counts 2. An empty part would match forever without
    // advancing, hence the check.
    for (size_t at = text.find(part); !part.empty() && at != std::string::npos;
         at = text.find(part, at + part.size()))
        count++;
    return count;
}

bool AddToCardSection(std::string& cards, const std::string& card, const std::string& section,
                      const std::string& keys)
{
    // The closing newline keeps "orb2144" from matching a longer name that starts the same.
    const size_t at = cards.find("[card]\nname = " + card + "\n");
    return at != std::string::npos
        && ReplaceFirst(cards, section + "\n", section + "\n" + keys, at);
}

int CardIndex(const std::string& list, const std::string& typeName)
{
    std::istringstream lines(list);
    std::string line;
    while (std::getline(lines, line))
    {
        std::istringstream fields(line);
        int index = 0;
        char colon = 0;
        std::string name;
        // A line such as "2: ORB-2178" yields 2; lines of another shape are skipped.
        if (fields >> index >> colon >> name && colon == ':' && name == typeName)
            return index;
    }
    return 0;
}

bool EndsWith(const std::string& text, const std::string& tail)
{
    // The size check comes first because the unsigned subtraction would wrap for a longer tail.
    return text.size() >= tail.size()
        && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

int RunRomixHere(std::vector<std::string> args, std::string& output)
{
    args.insert(args.begin(), "Romix");
    std::vector<const char*> argv;
    // Pointers are taken after the insertion, which can move the strings.
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    ::testing::internal::CaptureStdout();
    const int code = RomixRun(static_cast<int>(argv.size()), argv.data());
    std::fflush(stdout);
    output = ::testing::internal::GetCapturedStdout();
    return code;
}

std::vector<uint8_t> RomixPattern(size_t size, uint32_t seed)
{
    std::vector<uint8_t> data(size);
    for (uint8_t& b : data)
    {
        // Arithmetic wraps modulo 2^32, so a seed always gives the same bytes; seed 1 starts with
        // 198.
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 16);
    }
    return data;
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& data)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}
