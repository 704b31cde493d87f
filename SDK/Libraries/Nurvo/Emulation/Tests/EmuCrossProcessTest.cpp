#include "EmulationFixture.h"
#include "OrbTestRequests.h"
#include "TestChild.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The child side: takes exclusive access to port 0 of /dev/Orb0 and the
// card's I2C bus, says so, and waits to be killed.
NURVO_TEST_CHILD_ROLE(HoldOrbAccess)
{
    std::unique_ptr<IXpDriver> driver = OpenOrb(0);
    if (!driver)
        return 2;
    _OrbIoctlI2cLockInput lock = {{ORB_I2C_CMD_LOCK, -1}, 0};
    if (OrbExclusive(*driver, ORB_IOCTL_GEN_CMD, 0, ORB_EXCL_ACQUIRE) != NURVO_OK ||
        OrbSend(*driver, ORB_IOCTL_I2C_CMD, lock) != NURVO_OK)
        return 3;
    TestChildReport("holding");
    for (;;)
        ::pause();
}

// The child side: tries to take the access that the parent holds.
NURVO_TEST_CHILD_ROLE(TryOrbAccess)
{
    std::unique_ptr<IXpDriver> driver = OpenOrb(0);
    if (!driver)
        return 2;
    NURVO_RESULT result = OrbExclusive(*driver, ORB_IOCTL_GEN_CMD, 0, ORB_EXCL_ACQUIRE);
    TestChildReport(std::to_string(result));
    return 0;
}

class EmuCrossProcessTest : public EmulationFixture
{
};

TEST_F(EmuCrossProcessTest, AccessHeldByAKilledProcessIsFreed)
{
    TestChild child;
    ASSERT_TRUE(child.Start("HoldOrbAccess"));
    std::string line;
    ASSERT_TRUE(child.WaitReport(line));
    ASSERT_EQ("holding", line);

    std::unique_ptr<IXpDriver> driver = OpenOrb(0);
    ASSERT_NE(nullptr, driver);
    EXPECT_EQ(NURVO_E_IN_USE, OrbExclusive(*driver, ORB_IOCTL_GEN_CMD, 0, ORB_EXCL_ACQUIRE));
    EXPECT_EQ(NURVO_E_IN_USE, OrbExclusive(*driver, ORB_IOCTL_GEN_CMD, 0, ORB_EXCL_PROBE));
    EXPECT_EQ(NURVO_OK, OrbExclusive(*driver, ORB_IOCTL_GEN_CMD, 1, ORB_EXCL_ACQUIRE));
    _OrbIoctlI2cLockInput lock = {{ORB_I2C_CMD_LOCK, -1}, 20};
    EXPECT_EQ(NURVO_E_TIMEOUT, OrbSend(*driver, ORB_IOCTL_I2C_CMD, lock));

    child.Kill(SIGKILL);
    int status = child.Wait();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(NURVO_OK, OrbExclusive(*driver, ORB_IOCTL_GEN_CMD, 0, ORB_EXCL_ACQUIRE));
    EXPECT_EQ(NURVO_OK, OrbSend(*driver, ORB_IOCTL_I2C_CMD, lock));
}

TEST_F(EmuCrossProcessTest, AnotherProcessIsRefusedWhileThisOneHoldsAccess)
{
    std::unique_ptr<IXpDriver> driver = OpenOrb(0);
    ASSERT_NE(nullptr, driver);
    ASSERT_EQ(NURVO_OK, OrbExclusive(*driver, ORB_IOCTL_GEN_CMD, 0, ORB_EXCL_ACQUIRE));
    for (NURVO_RESULT expected : {NURVO_E_IN_USE, NURVO_OK})
    {
        TestChild child;
        ASSERT_TRUE(child.Start("TryOrbAccess"));
        std::string line;
        ASSERT_TRUE(child.WaitReport(line));
        EXPECT_EQ(std::to_string(expected), line);
        int status = child.Wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        ASSERT_EQ(NURVO_OK, OrbExclusive(*driver, ORB_IOCTL_GEN_CMD, 0, ORB_EXCL_RELEASE));
    }
}

} // namespace
