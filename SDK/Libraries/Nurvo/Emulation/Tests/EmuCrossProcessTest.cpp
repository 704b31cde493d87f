/*
 * Checks that emulated card state is shared between processes: flash contents and locks, exclusive
 * access and the I2C lock. Each child role runs in a process of its own and reports one line,
 * which the parent waits for before it goes on, so the order of steps never rests on timing. Exit
 * codes tell a device that did not open (2) from a refused request (3).
 */
#include "EmulationFixture.h"
#include "FlashTestDrivers.h"
#include "OrbTestRequests.h"
#include "TestChild.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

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
    // Reported only after both holds are taken, so the parent's attempts cannot come too early.
    TestChildReport("holding");
    // The role must not return: the test is about holds that end by a kill, not by an orderly
    // close. The loop is there because pause returns after a handled signal.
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
    // The result goes back as a decimal number, which the parent compares with std::to_string of
    // the code it expects.
    TestChildReport(std::to_string(result));
    return 0;
}

// The child side: programs four bytes into the SPI flash of port 1 of the
// ORB-2178 (flash 0 of /dev/Orb1) and leaves it locked.
NURVO_TEST_CHILD_ROLE(ProgramAndLockSpiFlash)
{
    std::unique_ptr<OrbHal> hal = OpenOrbHal(1);
    if (!hal)
        return 2;
    unsigned char data[4] = {0x12, 0x34, 0x56, 0x78};
    // The order matters: access first, then unlock, program, lock again, and give access back so
    // that the parent can take it. The bytes land in a block that the parent has erased.
    if (hal->SpiMfExclusiveAccess(0, 1) != NURVO_OK || hal->SpiMfDeviceLock(0, false) != NURVO_OK ||
        hal->SpiMfWrite(0, data, 0x20000, 4) != NURVO_OK || hal->SpiMfDeviceLock(0, true) != NURVO_OK ||
        hal->SpiMfExclusiveAccess(0, 2) != NURVO_OK)
        return 3;
    TestChildReport("done");
    return 0;
}

class EmuCrossProcessTest : public EmulationFixture
{
};

TEST_F(EmuCrossProcessTest, AnotherProcessesFlashChangesAndLockAreSeenAtOnce)
{
    // This process maps the image and learns the flash unlocked first.
    std::unique_ptr<OrbHal> hal = OpenOrbHal(1);
    ASSERT_NE(nullptr, hal);
    std::vector<unsigned char> read(4);
    ASSERT_EQ(NURVO_OK, hal->SpiMfExclusiveAccess(0, 1));
    ASSERT_EQ(NURVO_OK, hal->SpiMfDeviceLock(0, false));
    // Programming flash can only clear bits, so the block is brought to 0xFF before the child
    // writes its four bytes.
    ASSERT_EQ(NURVO_OK, hal->SpiMfErase(0, 0x20000, 0x10000));
    ASSERT_EQ(NURVO_OK, hal->SpiMfRead(0, read.data(), 0x20000, 4));
    EXPECT_EQ(std::vector<unsigned char>(4, 0xFF), read);
    // Access has to be given back before the child starts, or the child's own request for it would
    // be refused.
    ASSERT_EQ(NURVO_OK, hal->SpiMfExclusiveAccess(0, 2));

    TestChild child;
    ASSERT_TRUE(child.Start("ProgramAndLockSpiFlash"));
    std::string line;
    ASSERT_TRUE(child.WaitReport(line));
    EXPECT_EQ("done", line);
    int status = child.Wait();
    // Waiting for the exit also makes sure that the child's last step, giving access back, is
    // over.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // Without reopening anything.
    ASSERT_EQ(NURVO_OK, hal->SpiMfRead(0, read.data(), 0x20000, 4));
    EXPECT_EQ((std::vector<unsigned char>{0x12, 0x34, 0x56, 0x78}), read);
    ASSERT_EQ(NURVO_OK, hal->SpiMfExclusiveAccess(0, 1));
    // Zeros could be programmed over any contents, so a refusal can only come from the lock.
    unsigned char zeros[4] = {};
    EXPECT_EQ(NURVO_E_LOCKED, hal->SpiMfWrite(0, zeros, 0x20004, 4)) << "the other process's lock";
    EXPECT_EQ(NURVO_E_LOCKED, hal->SpiMfErase(0, 0x20000, 0x10000));
    // Had the refused erase gone through, these bytes would read 0xFF.
    ASSERT_EQ(NURVO_OK, hal->SpiMfRead(0, read.data(), 0x20000, 4));
    EXPECT_EQ((std::vector<unsigned char>{0x12, 0x34, 0x56, 0x78}), read);
}

TEST_F(EmuCrossProcessTest, ALaterStartCreatesAndRemovesNothing)
{
    // The first start fills the directory; the driver object is gone again at the end of this
    // statement.
    ASSERT_NE(nullptr, OpenOrbHal(1));
    struct stat image;
    ASSERT_EQ(0, ::stat(PathOf("kypcie2180.BC_SPIMF_0.flash").c_str(), &image));
    // A file created or removed in the directory, even a temporary one,
    // would change the directory's time.
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    // Set to a fixed time far in the past, so that even a change within the same second as the
    // first start would show.
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, Dir().c_str(), old, 0));

    Reload();
    ASSERT_NE(nullptr, OpenOrbHal(1));
    struct stat dir;
    ASSERT_EQ(0, ::stat(Dir().c_str(), &dir));
    EXPECT_EQ(1000000000, dir.st_mtim.tv_sec);
    struct stat again;
    ASSERT_EQ(0, ::stat(PathOf("kypcie2180.BC_SPIMF_0.flash").c_str(), &again));
    // The same inode number means that the image was not replaced by a new file of the same name.
    EXPECT_EQ(image.st_ino, again.st_ino);
}

TEST_F(EmuCrossProcessTest, AccessHeldByAKilledProcessIsFreed)
{
    TestChild child;
    ASSERT_TRUE(child.Start("HoldOrbAccess"));
    std::string line;
    ASSERT_TRUE(child.WaitReport(line));
    ASSERT_EQ("holding", line);

    std::unique_ptr<IXpDriver> driver = OpenOrb(0);
    ASSERT_NE(nullptr, driver);
    // Taking and probing are both refused on port 0, while port 1 is free: the hold is per port.
    // The I2C lock reports a timeout instead of "in use".
    EXPECT_EQ(NURVO_E_IN_USE, OrbExclusive(*driver, ORB_IOCTL_GEN_CMD, 0, ORB_EXCL_ACQUIRE));
    EXPECT_EQ(NURVO_E_IN_USE, OrbExclusive(*driver, ORB_IOCTL_GEN_CMD, 0, ORB_EXCL_PROBE));
    EXPECT_EQ(NURVO_OK, OrbExclusive(*driver, ORB_IOCTL_GEN_CMD, 1, ORB_EXCL_ACQUIRE));
    _OrbIoctlI2cLockInput lock = {{ORB_I2C_CMD_LOCK, -1}, 20};
    EXPECT_EQ(NURVO_E_TIMEOUT, OrbSend(*driver, ORB_IOCTL_I2C_CMD, lock));

    child.Kill(SIGKILL);
    int status = child.Wait();
    // Shows that the child died by the signal while holding, and had not left early with code 2 or
    // 3.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(NURVO_OK, OrbExclusive(*driver, ORB_IOCTL_GEN_CMD, 0, ORB_EXCL_ACQUIRE));
    EXPECT_EQ(NURVO_OK, OrbSend(*driver, ORB_IOCTL_I2C_CMD, lock));
}

TEST_F(EmuCrossProcessTest, AnotherProcessIsRefusedWhileThisOneHoldsAccess)
{
    std::unique_ptr<IXpDriver> driver = OpenOrb(0);
    ASSERT_NE(nullptr, driver);
    ASSERT_EQ(NURVO_OK, OrbExclusive(*driver, ORB_IOCTL_GEN_CMD, 0, ORB_EXCL_ACQUIRE));
    // The first child runs while this process holds access and is refused; the release at the end
    // of the pass lets the second one in. The second pass releases without a hold, which is OK
    // too.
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
