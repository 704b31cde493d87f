/*
 * Starts the running test program again as a child that performs one role, and carries its report
 * lines back through a pipe. Start puts the role's name and the descriptor number into the child's
 * environment; there the matching TestChildRole, built before main, registers an environment whose
 * SetUp runs the role instead of the tests. TestChildReport writes to the pipe, WaitReport reads
 * from it, and Wait must collect the child once it has ended.
 */
#include "TestChild.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <grp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

namespace {

constexpr const char* RoleVar = "NURVO_TEST_CHILD";
constexpr const char* ReportVar = "NURVO_TEST_CHILD_FD";
constexpr int ReportFd = 3;

} // namespace

namespace {

// Runs the role once the test program is set up, when every static object
// of the program and its libraries exists, and ends the process with its
// result; the child's standard output is not wanted.
class RoleRunner : public ::testing::Environment
{
public:
    explicit RoleRunner(int (*body)()) : m_Body(body) {}
    // _exit skips static destructors and exit handlers, and no test runs after it.
    void SetUp() override { ::_exit(m_Body()); }

private:
    int (*m_Body)();
};

} // namespace

TestChildRole::TestChildRole(const char* name, int (*body)())
{
    const char* role = std::getenv(RoleVar);
    if (role == nullptr || std::strcmp(role, name) != 0)
        return;
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0)
    {
        ::dup2(null, 1);
        ::close(null);
    }
    ::testing::AddGlobalTestEnvironment(new RoleRunner(body));
}

void TestChildReport(const std::string& line)
{
    const char* fd = std::getenv(ReportVar);
    if (fd == nullptr)
        return;
    std::string text = line + "\n";
    ssize_t written = ::write(std::atoi(fd), text.data(), text.size());
    (void)written;
}

TestChild::~TestChild()
{
    if (m_Pid > 0)
    {
        Kill(SIGKILL);
        Wait();
    }
    if (m_ReportFd >= 0)
        ::close(m_ReportFd);
}

bool TestChild::Start(const std::string& role)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    std::vector<std::string> env;
    // RoleVar is also the start of ReportVar, so this one comparison drops both inherited entries
    // and a child that starts a child passes no duplicates.
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (std::strncmp(*entry, RoleVar, std::strlen(RoleVar)) != 0)
            env.push_back(*entry);
    env.push_back(std::string(RoleVar) + "=" + role);
    env.push_back(std::string(ReportVar) + "=" + std::to_string(ReportFd));
    std::vector<char*> envp;
    // These pointers lead into the strings of env, so env must be complete before the first is
    // taken.
    for (std::string& entry : env)
        envp.push_back(&entry[0]);
    envp.push_back(nullptr);
    char self[] = "/proc/self/exe";
    char* argv[] = {self, nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy made by dup2 lacks the close-on-exec flag, so it alone outlives the exec.
    posix_spawn_file_actions_adddup2(&actions, fds[1], ReportFd);
    int result = posix_spawn(&m_Pid, self, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (result != 0)
    {
        ::close(fds[0]);
        // Keeps the destructor from killing or awaiting a process that was never started.
        m_Pid = -1;
        return false;
    }
    m_ReportFd = fds[0];
    return true;
}

std::string TestChild::ReportOf(const std::string& role)
{
    TestChild child;
    std::string line;
    if (!child.Start(role) || !child.WaitReport(line))
        line = "no report";
    child.Wait();
    return line;
}

bool TestChild::WaitReport(std::string& line, int timeoutMs)
{
    for (;;)
    {
        // One read may bring several lines: "ready\nmo" yields "ready" and keeps "mo" for the next
        // call.
        size_t end = m_Pending.find('\n');
        if (end != std::string::npos)
        {
            line = m_Pending.substr(0, end);
            m_Pending.erase(0, end + 1);
            return true;
        }
        struct pollfd fd = {m_ReportFd, POLLIN, 0};
        int ready = ::poll(&fd, 1, timeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        char buffer[256];
        ssize_t count = ::read(m_ReportFd, buffer, sizeof(buffer));
        // 0 means that no write end is open any more, which requires Start to close the parent's
        // own.
        if (count <= 0)
            return false;
        m_Pending.append(buffer, static_cast<size_t>(count));
    }
}

void TestChild::Kill(int signal)
{
    if (m_Pid > 0)
        ::kill(m_Pid, signal);
}

int TestChild::Wait()
{
    int status = 0;
    if (m_Pid > 0)
    {
        while (::waitpid(m_Pid, &status, 0) < 0 && errno == EINTR)
        {
        }
        // Later calls of Kill and Wait then do nothing, so a reused process id is not hit.
        m_Pid = -1;
    }
    return status;
}

bool TestChildBecomeUser(uid_t uid, gid_t gid)
{
    // The user changes last, since setting the groups needs the privilege that this gives up.
    return setgroups(1, &gid) == 0 && setresgid(gid, gid, gid) == 0 && setresuid(uid, uid, uid) == 0
        && geteuid() == uid;
}
