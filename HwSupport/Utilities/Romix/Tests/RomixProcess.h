// Runs the Romix program as a user would and collects what it printed.
#ifndef ROMIX_TESTS_ROMIXPROCESS_H
#define ROMIX_TESTS_ROMIXPROCESS_H

#include <string>
#include <vector>

struct RomixOutcome
{
    int m_ExitCode = -1000;     // the exit status (255 for -1); -1000 when it did not exit
    std::string m_Output;       // standard output
};

// Runs the tool with the arguments in the current environment.
RomixOutcome RunRomix(const std::vector<std::string>& args);

#endif // ROMIX_TESTS_ROMIXPROCESS_H
