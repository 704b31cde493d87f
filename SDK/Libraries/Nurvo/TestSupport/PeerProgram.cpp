#include "PeerProgram.h"

#include "NetNamespace.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

PeerProgram::PeerProgram(const NetNamespace& ns, std::vector<std::string> argv, const std::string& log)
{
    std::vector<std::string> all = {"ip", "netns", "exec", ns.Name()};
    all.insert(all.end(), argv.begin(), argv.end());
    // Everything the child needs is made before the fork: other threads may
    // hold the allocator's lock, so the child only opens and execs.
    std::vector<char*> args;
    for (std::string& a : all)
        args.push_back(&a[0]);
    args.push_back(nullptr);
    const char* path = log.c_str();
    m_Pid = fork();
    if (m_Pid == 0)
    {
        const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0)
        {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        execvp(args[0], args.data());
        _exit(127);
    }
}

PeerProgram::~PeerProgram()
{
    Stop();
}

void PeerProgram::Reap(int status)
{
    m_Pid = 0;
    m_Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool PeerProgram::Exited()
{
    if (m_Pid <= 0)
        return true;
    int status = 0;
    if (waitpid(m_Pid, &status, WNOHANG) != m_Pid)
        return false;
    Reap(status);
    return true;
}

int PeerProgram::Wait()
{
    if (m_Pid <= 0)
        return m_Status;
    int status = 0;
    if (waitpid(m_Pid, &status, 0) != m_Pid)
    {
        m_Pid = 0;
        return m_Status = -1;
    }
    Reap(status);
    return m_Status;
}

int PeerProgram::Stop()
{
    if (m_Pid <= 0)
        return m_Status;
    kill(m_Pid, SIGINT);
    for (int i = 0; i < 1000; ++i)
    {
        if (Exited())
            return m_Status;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(m_Pid, SIGKILL);
    waitpid(m_Pid, nullptr, 0);
    m_Pid = 0;
    return m_Status = -1;
}

bool HaveProgram(const char* name)
{
    std::string output;
    return NetNamespace::RunCommand({"sh", "-c", std::string("command -v ") + name}, output) == 0;
}

namespace {

// The whole file into a container of bytes, in blocks: the pictures of video
// peers run to tens of megabytes.
template <typename Bytes>
Bytes ReadWhole(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    Bytes data;
    typename Bytes::value_type block[1 << 16];
    while (file.read(reinterpret_cast<char*>(block), sizeof(block)) || file.gcount() > 0)
        data.insert(data.end(), block, block + file.gcount());
    return data;
}

} // namespace

std::vector<char> ReadFile(const std::string& path)
{
    return ReadWhole<std::vector<char>>(path);
}

std::vector<uint8_t> ReadBytes(const std::string& path)
{
    return ReadWhole<std::vector<uint8_t>>(path);
}

std::string ReadText(const std::string& path)
{
    return ReadWhole<std::string>(path);
}

bool WaitForText(const std::string& path, const std::string& text, int seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (ReadText(path).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::vector<uint8_t> CommandOutput(const std::string& command)
{
    std::vector<uint8_t> bytes;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return bytes;
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof(chunk), pipe)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    if (::pclose(pipe) != 0)
        bytes.clear();
    return bytes;
}

std::vector<std::string> FrameMd5s(const std::vector<uint8_t>& text)
{
    std::vector<std::string> out;
    std::string line;
    for (uint8_t c : text)
    {
        if (c != '\n')
        {
            line += static_cast<char>(c);
            continue;
        }
        if (!line.empty() && line[0] != '#')
        {
            std::string md5 = line.substr(line.rfind(',') + 1);
            md5.erase(0, md5.find_first_not_of(' '));
            out.push_back(md5);
        }
        line.clear();
    }
    return out;
}
