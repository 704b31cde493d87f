// Standard output into a file while the object lives, for tests of what a
// thread prints.
#ifndef NURVO_TESTSUPPORT_STDOUTCAPTURE_H
#define NURVO_TESTSUPPORT_STDOUTCAPTURE_H

#include "PeerProgram.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

class StdoutToFile
{
public:
    explicit StdoutToFile(const std::string& tag = "stdout")
        : m_Path(testing::TempDir() + tag + "_" + std::to_string(getpid()) + ".txt")
    {
        std::fflush(stdout);
        m_Saved = dup(1);
        const int fd = open(m_Path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        dup2(fd, 1);
        close(fd);
    }
    ~StdoutToFile()
    {
        std::fflush(stdout);
        dup2(m_Saved, 1);
        close(m_Saved);
        std::remove(m_Path.c_str());
    }
    StdoutToFile(const StdoutToFile&) = delete;
    StdoutToFile& operator=(const StdoutToFile&) = delete;

    // The output once it holds the text (bounded wait); empty when it never does.
    std::string WaitFor(const std::string& text)
    {
        for (int i = 0; i < 30000; i++)
        {
            std::fflush(stdout);
            const std::string out = ReadText(m_Path);
            if (out.find(text) != std::string::npos)
                return out;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return std::string();
    }

private:
    std::string m_Path;
    int m_Saved;
};

#endif // NURVO_TESTSUPPORT_STDOUTCAPTURE_H
