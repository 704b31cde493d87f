// Test fixtures for local pipes and the background service.
#include "PipeFixtures.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

const char* const kPipesVariable = "NURVO_PIPES_PATH";
const int kStartTimeoutMs = 30000;
const auto kTranscriptTimeout = std::chrono::seconds(30);

// Empties the directory depth first, because rmdir removes nothing but an empty directory. lstat
// keeps a symbolic link from being followed: a link to a directory is unlinked and its target left
// alone. Errors are ignored, so a path that is already gone does no harm.
void RemoveTree(const std::string& path)
{
    DIR* dir = opendir(path.c_str());
    if (dir != nullptr)
    {
        while (struct dirent* entry = readdir(dir))
        {
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            const std::string child = path + "/" + name;
            struct stat st;
            if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                RemoveTree(child);
            else
                unlink(child.c_str());
        }
        closedir(dir);
    }
    rmdir(path.c_str());
}

// Turns a waitpid status into one number as shells do: an exit with 3 gives 3, an end by SIGKILL
// (9) gives 128 + 9 = 137.
int ExitStatus(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

std::wstring Unescape(const std::string& field)
{
    std::wstring text;
    for (size_t i = 0; i < field.size(); i++)
    {
        const char c = field[i];
        if (c != '\\' || i + 1 >= field.size())
        {
            // Going through unsigned char keeps bytes from 0x80 up positive where char is signed:
            // 0xE9 becomes 233, not a negative value.
            text += static_cast<wchar_t>(static_cast<unsigned char>(c));
            continue;
        }
        const char next = field[++i];
        switch (next)
        {
        case 't': text += L'\t'; break;
        case 'r': text += L'\r'; break;
        case 'n': text += L'\n'; break;
        case 'x':
        {
            const size_t close = field.find('}', i);
            const std::string hex = field.substr(i + 2, close - i - 2);
            text += static_cast<wchar_t>(strtoul(hex.c_str(), nullptr, 16));
            i = close;
            break;
        }
        default: text += static_cast<wchar_t>(next); break;
        }
    }
    return text;
}

} // namespace

//-----------------------------------------------------------------------------

TempPipeDir::TempPipeDir()
    : m_HadOld(false)
{
    char pattern[] = "/tmp/nurvo-test-XXXXXX";
    const char* base = mkdtemp(pattern);
    EXPECT_NE(nullptr, base) << "mkdtemp: " << strerror(errno);
    m_Base = base != nullptr ? base : "/tmp";
    mkdir(Pipes().c_str(), 0700);

    // The old value is copied before setenv, which may invalidate the pointer from getenv.
    // m_HadOld tells an unset variable from one set to an empty string, so that the destructor can
    // restore either.
    const char* old = getenv(kPipesVariable);
    m_HadOld = old != nullptr;
    if (m_HadOld)
        m_Old = old;
    const std::string pipes = m_Base + "/pipes";
    setenv(kPipesVariable, pipes.c_str(), 1);
}

TempPipeDir::~TempPipeDir()
{
    if (m_HadOld)
        setenv(kPipesVariable, m_Old.c_str(), 1);
    else
        unsetenv(kPipesVariable);
    RemoveTree(m_Base);
}

std::vector<std::string> TempPipeDir::PipeFiles() const
{
    std::vector<std::string> names;
    DIR* dir = opendir(Pipes().c_str());
    if (dir == nullptr)
        return names;
    while (struct dirent* entry = readdir(dir))
    {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

//-----------------------------------------------------------------------------

PipeServer::PipeServer(const char* name)
    : m_pListener(Xp::Instance()->NewPipeListener())
    , m_Result(NURVO_OK)
{
    EXPECT_EQ(NURVO_OK, m_pListener->Init(name)) << name;
}

// The future is valid from Accept until Accepted takes its result, so this covers a wait that
// nobody collected. StopWaiting comes before get, which blocks until the background wait returns.
// That thread uses this object and its listener, so it must be over before the members go.
PipeServer::~PipeServer()
{
    if (m_Accepted.valid())
    {
        m_pListener->StopWaiting();
        delete m_Accepted.get();
    }
}

// The async policy forces a separate thread; a deferred task would not run before Accepted, too
// late for a client that connects in between. m_Result is stored before the connection is
// returned, so after Accepted it belongs to that wait. Call Accepted before the next Accept, as
// the future holds a bare pointer.
void PipeServer::Accept()
{
    m_Accepted = std::async(std::launch::async, [this] {
        IXpPipeConnection* connection = nullptr;
        m_Result = m_pListener->WaitConnection(connection);
        return connection;
    });
}

std::unique_ptr<IXpPipeConnection> PipeServer::Accepted()
{
    return std::unique_ptr<IXpPipeConnection>(m_Accepted.get());
}

PipePair ConnectPair(PipeServer& server, const char* name)
{
    server.Accept();
    PipePair pair;
    pair.m_Client.reset(Xp::Instance()->NewPipeConnection());
    EXPECT_EQ(NURVO_OK, pair.m_Client->Init());
    EXPECT_EQ(NURVO_OK, pair.m_Client->Connect(name)) << name;
    pair.m_Server = server.Accepted();
    EXPECT_NE(nullptr, pair.m_Server) << name;
    return pair;
}

//-----------------------------------------------------------------------------

ServiceStandIn::ServiceStandIn(const TempPipeDir& dir)
    : m_Transcript(dir.Base() + "/transcript.txt")
    , m_Pid(-1)
{
}

ServiceStandIn::~ServiceStandIn()
{
    Stop();
}

// A non-empty NURVO_TEST_BINARY_DIR wins over the path compiled in. posix_spawn does not search
// the PATH, so the bare name at the end is looked up in the current directory.
std::string ServiceStandIn::Executable()
{
    const char* binaryDir = getenv("NURVO_TEST_BINARY_DIR");
    if (binaryDir != nullptr && binaryDir[0] != '\0')
        return std::string(binaryDir) + "/SDK/Tools/ServiceStandIn/ServiceStandIn";
#ifdef NURVO_SERVICE_STANDIN_PATH
    return NURVO_SERVICE_STANDIN_PATH;
#else
    return "ServiceStandIn";
#endif
}

::testing::AssertionResult ServiceStandIn::Start(const std::vector<std::string>& options)
{
    if (m_Pid > 0)
        return ::testing::AssertionFailure() << "stand-in already running";
    std::vector<std::string> args = {Executable(), "--transcript", m_Transcript};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(&arg[0]);
    argv.push_back(nullptr);

    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return ::testing::AssertionFailure() << "pipe: " << strerror(errno);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const int error = posix_spawn(&m_Pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (error != 0)
    {
        close(out[0]);
        // The pid is unspecified after a failed spawn; -1 keeps Stop and Kill from signalling some
        // other process.
        m_Pid = -1;
        return ::testing::AssertionFailure() << "cannot start " << argv[0] << ": "
                                             << strerror(error);
    }

    // It says READY once its pipes exist.
    std::string said;
    const auto deadline = std::chrono::steady_clock::now()
        + std::chrono::milliseconds(kStartTimeoutMs);
    while (said.find("READY\n") == std::string::npos
           && std::chrono::steady_clock::now() < deadline)
    {
        struct pollfd pfd = {out[0], POLLIN, 0};
        if (poll(&pfd, 1, 100) <= 0)
            continue;
        char buffer[64];
        const ssize_t n = read(out[0], buffer, sizeof(buffer));
        if (n <= 0)
            break;
        said.append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
    if (said.find("READY\n") == std::string::npos)
    {
        Kill();
        return ::testing::AssertionFailure() << "the stand-in did not get ready";
    }
    return ::testing::AssertionSuccess();
}

NURVO_RESULT RetryWhileServiceUnreachable(const std::function<NURVO_RESULT()>& attach,
                                          int attempts)
{
    // The default of 5 attempts means up to five calls with four pauses of 100 ms between them;
    // any other result, good or bad, is returned at once. attach runs at least once, even for
    // attempts of 0.
    NURVO_RESULT result = attach();
    for (int i = 1; i < attempts && result == NURVO_E_CONNECT_TO_SERVICE; i++)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        result = attach();
    }
    return result;
}

int ServiceStandIn::Stop()
{
    if (m_Pid <= 0)
        return -1;
    kill(m_Pid, SIGTERM);
    return WaitExit();
}

void ServiceStandIn::Kill()
{
    if (m_Pid <= 0)
        return;
    kill(m_Pid, SIGKILL);
    WaitExit();
}

int ServiceStandIn::WaitExit()
{
    if (m_Pid <= 0)
        return -1;
    int status = 0;
    while (waitpid(m_Pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    // Once reaped, the pid may be given to another process, so it is forgotten here; Stop and Kill
    // then do nothing.
    m_Pid = -1;
    return ExitStatus(status);
}

std::vector<TranscriptEntry> ServiceStandIn::Transcript() const
{
    std::vector<TranscriptEntry> entries;
    std::ifstream file(m_Transcript);
    std::string line;
    while (std::getline(file, line))
    {
        std::vector<std::string> fields;
        std::stringstream stream(line);
        std::string field;
        while (std::getline(stream, field, '\t'))
            fields.push_back(field);
        // getline yields nothing after a final tab, so a line of pipe, length and an empty command
        // would come out as two fields; the third is added here.
        if (!line.empty() && line.back() == '\t')
            fields.push_back(std::string());
        TranscriptEntry entry;
        if (fields.size() > 0)
            entry.m_Pipe = fields[0];
        if (fields.size() > 1)
            entry.m_Length = atoi(fields[1].c_str());
        if (fields.size() > 2)
            entry.m_Cmd = fields[2];
        for (size_t i = 3; i < fields.size(); i++)
            entry.m_Fields.push_back(Unescape(fields[i]));
        entries.push_back(entry);
    }
    return entries;
}

// Reads the whole file again every 5 ms. After the time-out it returns what there is, so the
// caller still has to check the size.
std::vector<TranscriptEntry> ServiceStandIn::WaitTranscript(size_t count) const
{
    const auto deadline = std::chrono::steady_clock::now() + kTranscriptTimeout;
    std::vector<TranscriptEntry> entries = Transcript();
    while (entries.size() < count && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        entries = Transcript();
    }
    return entries;
}
