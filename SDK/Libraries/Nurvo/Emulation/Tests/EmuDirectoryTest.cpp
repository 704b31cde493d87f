// The emulation directory cannot be turned against its user: a directory
// that others may change is refused, links planted in it are not followed,
// its files are the owner's alone, and a lock that another holds for ever
// ends a request with "in use" instead of blocking it.
#include "Device/DeviceCodes.h"
#include "Core/EmuFiles.h"
#include "EmulationFixture.h"
#include "FlashTestDrivers.h"
#include "PeerProgram.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

namespace {

class EmuDirectoryTest : public EmulationFixture
{
protected:
    std::string Victim() const { return Dir() + ".victim"; }
    void WriteVictim()
    {
        std::ofstream(Victim()) << "precious";
    }
    std::string VictimText() const { return ReadText(Victim()); }
    void TearDown() override
    {
        ::unlink(Victim().c_str());
        ::chmod(Dir().c_str(), 0700);
        EmulationFixture::TearDown();
    }
};

TEST_F(EmuDirectoryTest, ADirectoryOthersMayChangeIsRefused)
{
    WriteCards(EmuControl::DefaultDescription());
    struct Case
    {
        mode_t m_Mode;
        const char* m_Message;      // null: accepted
    };
    const Case cases[] = {
        {0777, "is writable by other users (mode 0777)"},
        {0770, "is writable by other users (mode 0770)"},
        {0702, "is writable by other users (mode 0702)"},
        {0755, nullptr},
        {0700, nullptr},
    };
    for (const Case& c : cases)
    {
        ASSERT_EQ(0, ::chmod(Dir().c_str(), c.m_Mode));
        Reload();
        std::string error;
        EXPECT_EQ(c.m_Message == nullptr, EmuControl::Load(error)) << c.m_Mode;
        if (c.m_Message != nullptr)
        {
            EXPECT_NE(std::string::npos, error.find(c.m_Message)) << error;
            EXPECT_EQ(nullptr, OpenOrbHal(0)) << "no device of a refused directory";
        }
    }

    // Another user's directory (only root can make one here).
    if (::geteuid() != 0)
        return;
    ASSERT_EQ(0, ::chown(Dir().c_str(), 4242, static_cast<gid_t>(-1)));
    Reload();
    std::string error;
    EXPECT_FALSE(EmuControl::Load(error));
    EXPECT_NE(std::string::npos, error.find("belongs to another user")) << error;
    ASSERT_EQ(0, ::chown(Dir().c_str(), ::geteuid(), static_cast<gid_t>(-1)));
}

TEST_F(EmuDirectoryTest, PlantedLinksAreNotFollowed)
{
    // Every kind of file the library opens: description, images, VPD, lock
    // file, driver state.
    const char* const files[] = {"cards.ini", "orb2144.cfi", "orb2144.jtag", "orb2178.epcs", "orb2178.spimf0",
                                 "orb2144.vpd", "orb2144.locks", "orb2144.state"};
    for (const char* file : files)
    {
        SCOPED_TRACE(file);
        RewriteCards(EmuControl::DefaultDescription());
        if (std::string(file) == "cards.ini")
            ::unlink(PathOf(file).c_str());
        WriteVictim();
        ASSERT_EQ(0, ::symlink(Victim().c_str(), PathOf(file).c_str()));
        std::string error;
        if (EmuControl::Load(error))
        {
            // Loaded without the file: a request that writes it fails.
            std::unique_ptr<OrbHal> hal = OpenOrbHal(0);
            ASSERT_NE(nullptr, hal);
            KyIoConfig config;
            config.m_Port = 1;
            config.m_Group = DeviceCodes::GROUP_IODIR;
            config.m_Value = DeviceCodes::VALUE_OUTPUT;
            config.m_SubValue = DeviceCodes::VALUE_OUTPUT;
            EXPECT_NE(NURVO_OK, hal->IoConfigSet(&config, 1));
        }
        else
            EXPECT_NE(std::string::npos, error.find(file)) << error;
        EXPECT_EQ("precious", VictimText());
        struct stat info;
        ASSERT_EQ(0, ::lstat(PathOf(file).c_str(), &info));
        EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link stays as it was";
    }
}

TEST_F(EmuDirectoryTest, FilesAreTheOwnersAlone)
{
    // A directory the library creates, and every file it fills it with.
    std::unique_ptr<OrbHal> hal = OpenOrbHal(1);
    ASSERT_NE(nullptr, hal);
    ASSERT_EQ(NURVO_OK, hal->SpiMfExclusiveAccess(0, 1));
    ASSERT_EQ(NURVO_OK, hal->SpiMfDeviceLock(0, false));
    struct stat info;
    ASSERT_EQ(0, ::stat(Dir().c_str(), &info));
    EXPECT_EQ(0u, info.st_mode & 077);
    DIR* dir = ::opendir(Dir().c_str());
    ASSERT_NE(nullptr, dir);
    int files = 0;
    while (dirent* entry = ::readdir(dir))
    {
        if (entry->d_name[0] == '.' || ::stat(PathOf(entry->d_name).c_str(), &info) != 0)
            continue;
        ++files;
        EXPECT_EQ(0u, info.st_mode & 077) << entry->d_name;
    }
    ::closedir(dir);
    EXPECT_GT(files, 10);
}

TEST_F(EmuDirectoryTest, ALockHeldForEverEndsInUse)
{
    std::unique_ptr<OrbHal> hal = OpenOrbHal(1);
    ASSERT_NE(nullptr, hal);
    ASSERT_EQ(NURVO_OK, hal->SpiMfExclusiveAccess(0, 1));
    ASSERT_EQ(NURVO_OK, hal->SpiMfDeviceLock(0, false));
    ASSERT_EQ(NURVO_OK, hal->SpiMfErase(0, 0, 0x10000));
    unsigned char data[4] = {1, 2, 3, 4};
    std::vector<unsigned char> read(4);

    // A lock on the driver-state file that another open file holds.
    {
        int fd = ::open(PathOf("orb2178.state").c_str(), O_RDONLY);
        ASSERT_LE(0, fd);
        ASSERT_EQ(0, ::flock(fd, LOCK_EX));
        EXPECT_EQ(NURVO_E_IN_USE, hal->SpiMfDeviceLock(0, true));
        ::close(fd);
    }
    // A read lock on the image file blocks nothing: reads and writes of the
    // image take no file lock.
    {
        int fd = ::open(PathOf("orb2178.spimf0").c_str(), O_RDONLY);
        ASSERT_LE(0, fd);
        struct flock lock = {};
        lock.l_type = F_RDLCK;
        ASSERT_EQ(0, ::fcntl(fd, F_OFD_SETLK, &lock));
        EXPECT_EQ(NURVO_OK, hal->SpiMfWrite(0, data, 0, 4));
        ::close(fd);
    }
    // The image lock of the card held by a process that lives on, then by
    // one that has ended.
    EmuSharedPage page;
    ASSERT_TRUE(page.Open(PathOf("orb2178.locks")));
    pid_t ended = ::fork();
    if (ended == 0)
        ::_exit(0);
    ASSERT_EQ(ended, ::waitpid(ended, nullptr, 0));
    const struct
    {
        uint32_t m_Holder;
        NURVO_RESULT m_Result;
    } holders[] = {{1, NURVO_E_IN_USE}, {static_cast<uint32_t>(ended), NURVO_OK}};
    for (const auto& holder : holders)
    {
        SCOPED_TRACE(holder.m_Holder);
        ASSERT_EQ(NURVO_OK, hal->SpiMfErase(0, 0x10000, 0x10000)) << "the erase before the lock is taken";
        __atomic_store_n(page.ImageLock(), holder.m_Holder, __ATOMIC_RELEASE);
        EXPECT_EQ(holder.m_Result, hal->SpiMfWrite(0, data, 0x10000, 4));
        ASSERT_EQ(NURVO_OK, hal->SpiMfRead(0, read.data(), 0x10000, 4));
        EXPECT_EQ(holder.m_Result == NURVO_OK ? std::vector<unsigned char>(data, data + 4)
                                              : std::vector<unsigned char>(4, 0xFF),
                  read);
        __atomic_store_n(page.ImageLock(), 0u, __ATOMIC_RELEASE);
    }
}

} // namespace
