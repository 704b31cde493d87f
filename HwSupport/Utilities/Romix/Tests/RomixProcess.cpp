// Runs the Romix program and collects its standard output.
#include "RomixProcess.h"

#include <sys/wait.h>
#include <unistd.h>

RomixOutcome RunRomix(const std::vector<std::string>& args)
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
        _exit(127);
    }
    close(out[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0)
        outcome.m_Output.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status))
        outcome.m_ExitCode = WEXITSTATUS(status);
    return outcome;
}
