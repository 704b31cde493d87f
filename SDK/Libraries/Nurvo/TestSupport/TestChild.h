// Runs part of a test in another process: the test program starts itself
// again with the name of a role in its environment, and the role, declared
// with NURVO_TEST_CHILD_ROLE, runs where the tests would start (every static
// object made) and ends the process with the role's result. The child
// inherits the environment (NURVO_EMULATION among it), reports lines back to
// the parent, and its standard output goes nowhere.
//
//   NURVO_TEST_CHILD_ROLE(HoldPort)
//   {
//       ... take the access ...
//       TestChildReport("ready");
//       for (;;) pause();
//   }
//
//   TestChild child;
//   ASSERT_TRUE(child.Start("HoldPort"));
//   std::string line;
//   ASSERT_TRUE(child.WaitReport(line));
//   child.Kill(SIGKILL);
//   child.Wait();
#ifndef NURVO_TESTSUPPORT_TESTCHILD_H
#define NURVO_TESTSUPPORT_TESTCHILD_H

#include <sys/types.h>

#include <string>

class TestChild
{
public:
    TestChild() = default;
    ~TestChild();
    TestChild(const TestChild&) = delete;
    TestChild& operator=(const TestChild&) = delete;

    bool Start(const std::string& role);
    // Runs a role to its end: its first report, "no report" when it did not
    // start or reported nothing.
    static std::string ReportOf(const std::string& role);
    // Waits for the next line the child reports; false on a time-out (a
    // safety net only) or when the child ended without reporting.
    bool WaitReport(std::string& line, int timeoutMs = 30000);
    void Kill(int signal);
    // Waits for the child to end; its wait status.
    int Wait();

private:
    pid_t m_Pid = -1;
    int m_ReportFd = -1;
    std::string m_Pending;
};

// In a child: sends one line to the parent.
void TestChildReport(const std::string& line);

// In a child (the tests run as root): becomes another user, group and
// supplementary groups included, for good; false when that fails.
bool TestChildBecomeUser(uid_t uid, gid_t gid);

struct TestChildRole
{
    TestChildRole(const char* name, int (*body)());
};

#define NURVO_TEST_CHILD_ROLE(name)                                                                \
    static int TestChildRoleBody_##name();                                                         \
    static TestChildRole s_TestChildRole_##name(#name, &TestChildRoleBody_##name);                 \
    static int TestChildRoleBody_##name()

#endif // NURVO_TESTSUPPORT_TESTCHILD_H
