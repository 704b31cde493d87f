/*
 * Runs an emulated network device as a child process and talks to it line by line over two pipes.
 * Start writes the card description into a temporary directory, forks, and learns the ports from
 * the child's output. Control then sends one line and reads one answer, which Reply and Accepts
 * build on, while Requests parses the log file the child writes. Start must have succeeded before
 * control commands or endpoints are of use.
 */
#include "NetDevicePeer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#ifndef NURVO_NETDEVICE_STANDIN_PATH
#define NURVO_NETDEVICE_STANDIN_PATH ""
#endif

NetDevicePeer::NetDevicePeer()
{
    // mkdtemp writes the final name into this array. If it fails, m_Dir stays empty and Start
    // reports it.
    char tmpl[] = "/tmp/nurvo-netdev-XXXXXX";
    if (mkdtemp(tmpl) != nullptr)
        m_Dir = tmpl;
}

NetDevicePeer::~NetDevicePeer()
{
    // The input has to be closed before the wait, since its end is what tells the child to exit.
    // The loop then allows about 5 seconds (500 times 10 ms).
    if (m_In >= 0)
        close(m_In);
    if (m_Pid > 0)
    {
        // End of input ends it; a kill only as a safety net.
        int status = 0;
        for (int i = 0; i < 500 && waitpid(m_Pid, &status, WNOHANG) == 0; i++)
            usleep(10000);
        // If the loop has already reaped the child, this returns -1 rather than 0, so no signal
        // goes to a pid that is no longer ours.
        if (waitpid(m_Pid, &status, WNOHANG) == 0)
        {
            kill(m_Pid, SIGKILL);
            waitpid(m_Pid, &status, 0);
        }
    }
    if (m_Out >= 0)
        close(m_Out);
    if (!m_Dir.empty())
    {
        // rmdir removes only an empty directory, so the files go first.
        std::remove((m_Dir + "/cards.ini").c_str());
        std::remove((m_Dir + "/requests.log").c_str());
        rmdir(m_Dir.c_str());
    }
}

std::string NetDevicePeer::Executable()
{
    if (const char* env = getenv("NURVO_NETDEVICE_STANDIN"))
        return env;
    return NURVO_NETDEVICE_STANDIN_PATH;
}

std::string NetDevicePeer::UniqueLoopback(int n)
{
    const unsigned pid = static_cast<unsigned>(getpid());
    // Spreads 21 bits of the pid over three octets and puts n in the lowest two bits. For pid
    // 12345 and n = 1 this gives 127.100.192.229.
    return "127." + std::to_string(100 + ((pid >> 14) & 0x7F)) + "." +
           std::to_string((pid >> 6) & 0xFF) + "." + std::to_string(((pid & 0x3F) << 2) | (n & 3));
}

void NetDevicePeer::UseDevicePorts(const std::string& stateDir)
{
    m_DevicePorts = true;
    m_StateDir = stateDir;
}

void NetDevicePeer::Kill()
{
    if (m_Pid <= 0)
        return;
    kill(m_Pid, SIGKILL);
    int status = 0;
    waitpid(m_Pid, &status, 0);
    // Forgetting the pid keeps the destructor from waiting for or signalling it again. The pipes
    // stay open, so a later Control returns an error line.
    m_Pid = -1;
}

std::string NetDevicePeer::DefaultDescription(const std::string& ip)
{
    return "[card]\n"
           "name = zep2160\n"
           "family = zep\n"
           "type-number = 2160\n"
           "serial = 3100000017\n"
           "firmware-version = 12\n"
           "firmware-variant = 1\n"
           "ip = " + ip + "\n"
           "mac = 00:14:f4:a1:b2:c3\n"
           "op-mode = 2\n"
           "[port 1]\n"
           "caps = INPUT ASI DEMOD\n"
           "io-config = IODIR INPUT\n"
           "[port 2]\n"
           "caps = OUTPUT ASI\n"
           "io-config = IODIR OUTPUT\n";
}

::testing::AssertionResult NetDevicePeer::Start(const std::string& ip,
                                                const std::string& description)
{
    if (m_Dir.empty())
        return ::testing::AssertionFailure() << "no temporary directory";
    m_Ip = ip;
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // fork. A description passed in must name the address itself, as ip only reaches the default
    // one.
    std::ofstream(m_Dir + "/cards.ini") << (description.empty() ? DefaultDescription(ip) : description);
    int in[2], out[2];
    // Close-on-exec: a later peer must not hold this one's input open.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
        return ::testing::AssertionFailure() << "pipe: " << strerror(errno);
    const std::string exe = Executable();
    const std::string cards = m_Dir + "/cards.ini";
    const std::string log = m_Dir + "/requests.log";
    m_Pid = fork();
    if (m_Pid == 0)
    {
        // The copies made by dup2 do not inherit close-on-exec, so descriptors 0 and 1 survive
        // execv.
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[0]);
        close(in[1]);
        close(out[0]);
        close(out[1]);
        std::vector<std::string> args = {exe, "--description", cards, "--log", log,
                                          "--device-port", m_DevicePorts ? "8000" : "0",
                                          "--service-port", m_DevicePorts ? "8001" : "0",
                                          "--stream-port-base", m_DevicePorts ? "7000" : "0"};
        if (!m_StateDir.empty())
        {
            args.push_back("--state");
            args.push_back(m_StateDir);
        }
        // execv needs a null-terminated array of mutable pointers. They point into args, which
        // must not change from here on.
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(&arg[0]);
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        // _exit skips the exit handlers and stdio buffers copied from the test program.
        _exit(127);
    }
    // The parent must drop the child's ends, or a dead child would never show as end of file on
    // the output or as EPIPE on the input.
    close(in[0]);
    close(out[1]);
    m_In = in[1];
    m_Out = out[0];
    std::string line;
    while (ReadLine(line))
    {
        if (line == "READY")
            return ::testing::AssertionSuccess();
        // "LISTEN <name> <ip> <device port> <service port> <i>:<UDP port>..."
        std::istringstream fields(line);
        std::string word, name, addr;
        int dev = 0, svc = 0;
        if (fields >> word >> name >> addr >> dev >> svc && word == "LISTEN")
        {
            // If several LISTEN lines arrive, the last one sets the ports.
            m_DevicePort = dev;
            m_ServicePort = svc;
            m_StreamPorts.clear();
            int port = 0, udp = 0;
            char colon = 0;
            while (fields >> port >> colon >> udp && colon == ':')
                m_StreamPorts[port] = udp;
        }
    }
    return ::testing::AssertionFailure() << exe << " did not get ready";
}

bool NetDevicePeer::ReadLine(std::string& line)
{
    for (;;)
    {
        // One read may bring several lines. From "OK\nREADY\n" this call returns "OK" and leaves
        // the rest in m_Pending for the next.
        size_t nl = m_Pending.find('\n');
        if (nl != std::string::npos)
        {
            line = m_Pending.substr(0, nl);
            m_Pending.erase(0, nl + 1);
            return true;
        }
        pollfd p = {m_Out, POLLIN, 0};
        // The 30 seconds apply to each wait for data, not to the whole line.
        if (poll(&p, 1, 30000) <= 0)  // a safety net only
            return false;
        char buf[512];
        ssize_t n = read(m_Out, buf, sizeof buf);
        if (n <= 0)
            return false;
        m_Pending.append(buf, static_cast<size_t>(n));
    }
}

namespace {

// A write to the peer's input that, when the peer has died, fails instead of
// ending the test program with SIGPIPE (which would end every test that
// shares the process, without a word on which one met the dead peer).
ssize_t WriteToPeer(int fd, const std::string& text)
{
    sigset_t pipe, old;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    // The signal from a failed write goes to the calling thread, so blocking it here is enough. It
    // then stays pending and must be taken by sigtimedwait before the old mask returns, or it
    // would be delivered at that moment.
    pthread_sigmask(SIG_BLOCK, &pipe, &old);
    const ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EPIPE)
    {
        const timespec none = {0, 0};
        sigtimedwait(&pipe, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return n;
}

} // namespace

std::string NetDevicePeer::Control(const std::string& command)
{
    const std::string line = command + "\n";
    // A short write counts as a failure too. The command must hold no newline, because only one
    // answer line is read per call.
    if (WriteToPeer(m_In, line) != static_cast<ssize_t>(line.size()))
        return "ERROR write (the stand-in has ended)";
    std::string answer;
    return ReadLine(answer) ? answer : "ERROR no answer";
}

::testing::AssertionResult NetDevicePeer::Reply(const std::string& op, const std::string& body)
{
    // Shared by all peers of the process, so file names never repeat within it.
    static int counter = 0;
    const std::string path = m_Dir + "/reply" + std::to_string(counter++);
    std::ofstream(path, std::ios::binary) << body;
    const std::string answer = Control("reply " + op + " " + path);
    // The file goes away once the answer is in, so the child must have read it before answering.
    std::remove(path.c_str());
    if (answer != "OK")
        return ::testing::AssertionFailure() << answer;
    return ::testing::AssertionSuccess();
}

uint64_t NetDevicePeer::Accepts()
{
    const std::string answer = Control("accepts");
    // "accepts 3" gives 3, and both error texts of Control give 0.
    return strtoull(answer.c_str() + strlen("accepts "), nullptr, 10);
}

std::string NetDevicePeer::DeviceEndpoint() const
{
    return "http://" + m_Ip + ":" + std::to_string(m_DevicePort);
}

std::string NetDevicePeer::ServiceEndpoint() const
{
    return "http://" + m_Ip + ":" + std::to_string(m_ServicePort);
}

int NetDevicePeer::StreamPort(int n) const
{
    const auto it = m_StreamPorts.find(n);
    return it != m_StreamPorts.end() ? it->second : 0;
}

std::vector<NetDevicePeer::Request> NetDevicePeer::Requests() const
{
    std::ifstream f(m_Dir + "/requests.log", std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    const std::string log = ss.str();
    std::vector<Request> requests;
    size_t at = 0;
    while (at < log.size())
    {
        size_t nl = log.find('\n', at);
        if (nl == std::string::npos)
            break;
        char op[128], where[128];
        size_t size = 0;
        // Each record is a header line, size bytes and one separator byte. Going by size lets the
        // request itself contain newlines. A record not yet fully written ends the parse, and the
        // complete ones before it are returned.
        if (sscanf(log.substr(at, nl - at).c_str(), "=== %127s %127s %zu", op, where, &size) != 3 ||
            nl + 1 + size > log.size())
            break;
        requests.push_back({op, log.substr(nl + 1, size)});
        at = nl + 1 + size + 1;
    }
    return requests;
}

std::string NetDevicePeer::Request::Headers() const
{
    size_t end = m_Raw.find("\r\n\r\n");
    // Adding 2 keeps the line end of the last header and drops the blank line.
    return end == std::string::npos ? m_Raw : m_Raw.substr(0, end + 2);
}

std::string NetDevicePeer::Request::Envelope() const
{
    size_t end = m_Raw.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : m_Raw.substr(end + 4);
}

std::string NetDevicePeer::Request::Body() const
{
    const std::string env = Envelope();
    const std::string open = "<SOAP-ENV:Body>", close = "</SOAP-ENV:Body>";
    // Searching for the closing tag from the end keeps a body that contains the same text whole.
    // With b = 10 and e = 40, the 15-character opening tag leaves 15 characters from position 25.
    size_t b = env.find(open), e = env.rfind(close);
    if (b == std::string::npos || e == std::string::npos || e < b)
        return std::string();
    return env.substr(b + open.size(), e - b - open.size());
}
