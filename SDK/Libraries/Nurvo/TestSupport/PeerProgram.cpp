/*
 * Runs outside programs as test peers, finds out which of them are installed and reads what they
 * write. A PeerProgram forks a child inside a namespace with its output going to a log file; tests
 * can poll that file with WaitForText and finish with Wait or Stop. The Missing functions ask the
 * tools themselves through NetNamespace::RunCommand and share one table of answers, so a repeated
 * question starts no new process. The remaining functions load files or command output and pick
 * frame checksums out of it.
 */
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
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

PeerProgram::PeerProgram(const NetNamespace& ns, std::vector<std::string> argv, const std::string& log)
{
    // ip netns exec replaces itself with the program, so m_Pid is the program's own pid and
    // signals reach it directly.
    std::vector<std::string> all = {"ip", "netns", "exec", ns.Name()};
    all.insert(all.end(), argv.begin(), argv.end());
    // Everything the child needs is made before the fork: other threads may
    // hold the allocator's lock, so the child only opens and execs.
    std::vector<char*> args;
    for (std::string& a : all)
        args.push_back(&a[0]);
    args.push_back(nullptr);
    const char* path = log.c_str();
    // A failed fork leaves -1, which the other methods treat like a child that has ended, as they
    // test for m_Pid <= 0.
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
        // _exit skips the exit handlers and stream buffers copied from the parent. Status 127 is
        // also what shells report for a command that was not found.
        _exit(127);
    }
}

PeerProgram::~PeerProgram()
{
    Stop();
}

// Clearing m_Pid matters because the kernel may give a reaped pid to another process, which Stop
// must not signal. Death by a signal is stored as -1.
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

// Blocks without a time limit. Once the child has been reaped, further calls return the stored
// status.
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

// Asks with SIGINT so that the program can finish its files, polls 1000 times at 10 ms, about 10
// s, and then kills it and reports -1. A second call, such as the destructor's, only returns the
// status.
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

// Adds up the drops of the IPv4 UDP sockets bound to port in the child's namespace, whichever
// process owns them. It has to be called before the child is reaped, since the table is read
// through its pid; -1 means that there was none to read.
int64_t PeerProgram::UdpDrops(unsigned short port) const
{
    if (m_Pid <= 0)
        return -1;
    std::ifstream table("/proc/" + std::to_string(m_Pid) + "/net/udp");
    std::string line;
    if (!std::getline(table, line))
        return -1;
    // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ref pointer drops
    int64_t drops = 0;
    while (std::getline(table, line))
    {
        std::istringstream fields(line);
        std::string slot, local, skip;
        if (!(fields >> slot >> local))
            continue;
        const size_t colon = local.find(':');
        // The port is the hexadecimal part after the colon: 0100007F:1F90 is port 8080.
        if (colon == std::string::npos || std::stoul(local.substr(colon + 1), nullptr, 16) != port)
            continue;
        // Skips the ten columns from rem to pointer, which leaves drops as the next field.
        for (int i = 0; i < 10; ++i)
            fields >> skip;
        long long dropped = 0;
        if (fields >> dropped)
            drops += dropped;
    }
    return drops;
}

bool HaveProgram(const char* name)
{
    std::string output;
    // command is a shell builtin, hence sh. The name becomes part of the shell text, so it has to
    // be a plain word.
    return NetNamespace::RunCommand({"sh", "-c", std::string("command -v ") + name}, output) == 0;
}

namespace {

// One answer of a peer's query per key, kept for the process.
class PeerAnswers
{
public:
    template <typename Ask>
    bool Present(const std::string& key, Ask ask)
    {
        {
            std::lock_guard<std::mutex> guard(m_Lock);
            const auto found = m_Answers.find(key);
            if (found != m_Answers.end())
                return found->second;
        }
        // The lock is not held while the program runs, so other keys are not held up. Two threads
        // may ask the same question at once; each then stores its answer under the same key.
        const bool present = ask();
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Answers[key] = present;
        return present;
    }

private:
    std::mutex m_Lock;
    std::map<std::string, bool> m_Answers;
};

PeerAnswers& Answers()
{
    static PeerAnswers answers;
    return answers;
}

bool Program(const char* name)
{
    // The first word of the key keeps programs apart from the gst, ffmpeg and tshark parts in the
    // same table.
    return Answers().Present(std::string("program ") + name, [name] { return HaveProgram(name); });
}

} // namespace

std::string MissingGstElement(const std::vector<std::string>& elements)
{
    for (const char* program : {"gst-launch-1.0", "gst-inspect-1.0"})
        if (!Program(program))
            return std::string("GStreamer (") + program + ")";
    for (const std::string& element : elements)
    {
        const bool present = Answers().Present("gst " + element, [&element] {
            std::string output;
            return NetNamespace::RunCommand({"gst-inspect-1.0", "--exists", element}, output) == 0;
        });
        if (!present)
            return "GStreamer element " + element;
    }
    return std::string();
}

std::string MissingFfmpegPart(const std::vector<std::string>& parts)
{
    if (!Program("ffmpeg"))
        return "FFmpeg (ffmpeg)";
    // ffmpeg -h <kind>=<name> begins with "<Title> <name>" when it has the
    // part, with an error line when it has not (exit status 0 either way).
    static const std::map<std::string, std::string> titles = {
        {"encoder", "Encoder"}, {"decoder", "Decoder"}, {"filter", "Filter"},
        {"muxer", "Muxer"},     {"demuxer", "Demuxer"}, {"bsf", "Bit stream filter"}};
    for (const std::string& part : parts)
    {
        // For encoder=aac the kind is encoder and the name aac, so the help text must begin with
        // "Encoder aac".
        const size_t eq = part.find('=');
        const auto title = eq == std::string::npos ? titles.end() : titles.find(part.substr(0, eq));
        if (title == titles.end())
            return "FFmpeg part " + part + " (not of the form kind=name)";
        const std::string name = part.substr(eq + 1);
        const bool present = Answers().Present("ffmpeg " + part, [&part, &name, &title] {
            std::string output;
            NetNamespace::RunCommand({"ffmpeg", "-hide_banner", "-h", part}, output);
            // The character after the name must end the word, or aac would also be found in
            // "Encoder aac_at".
            return output.rfind(title->second + " " + name, 0) == 0 &&
                   (output.size() == title->second.size() + 1 + name.size() ||
                    std::string(" \n:").find(output[title->second.size() + 1 + name.size()]) != std::string::npos);
        });
        if (!present)
            return "FFmpeg " + part.substr(0, eq) + " " + name;
    }
    return std::string();
}

std::string MissingTsharkProtocol(const std::vector<std::string>& protocols)
{
    if (!Program("tshark"))
        return "tshark";
    for (const std::string& protocol : protocols)
    {
        const bool present = Answers().Present("tshark " + protocol, [&protocol] {
            std::string output;
            if (NetNamespace::RunCommand({"tshark", "-G", "protocols"}, output) != 0)
                return false;
            // Lines of "name<TAB>short name<TAB>filter name".
            std::istringstream lines(output);
            for (std::string line; std::getline(lines, line);)
                if (line.size() > protocol.size() && line.compare(line.size() - protocol.size(), protocol.size(), protocol) == 0 &&
                    line[line.size() - protocol.size() - 1] == '\t')
                    return true;
            return false;
        });
        if (!present)
            return "tshark protocol " + protocol;
    }
    return std::string();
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
    // The last, short block makes read fail but still counts through gcount: 70000 bytes arrive as
    // 65536 and 4464. A file that cannot be opened gives an empty result.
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

// Reads the whole file again each time, so text written in pieces is found once complete, and a
// file that does not exist yet counts as empty. With seconds at 0 it returns false without
// reading.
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
    // A command that fails gives no bytes, even if it had printed some, so partial output is not
    // taken for a result.
    if (::pclose(pipe) != 0)
        bytes.clear();
    return bytes;
}

// Takes the last comma-separated field of each line and strips its leading blanks: "0, 0, 0, 1,
// 64, ab12" gives ab12. Empty lines and those starting with # are left out, and a line without a
// comma is taken whole. A line counts only once its newline has been read.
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
