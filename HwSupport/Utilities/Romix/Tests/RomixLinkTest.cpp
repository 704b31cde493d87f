// The file a read-back writes, reached through links: a link that another
// user planted in a world-writable sticky directory is not followed, so the
// file it points at stays as it was; the caller's own links and those of the
// directory's owner are followed, and the rule holds for every link of the
// name, a directory's included. Needs root to give links to another user.
#include "EmulationFixture.h"
#include "PeerProgram.h"
#include "RomixProcess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr size_t LinkCfiSize = 0x400000;    // the ORB-2144's CFI flash
constexpr uid_t OtherUser = 65534;

class RomixLinks : public EmulationFixture
{
protected:
    void SetUp() override
    {
        EmulationFixture::SetUp();
        if (geteuid() != 0)
            GTEST_SKIP() << "giving a link to another user needs root";
        char pattern[] = "/tmp/romix-links-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_Scratch = pattern;
        // A root-owned file out of reach of other users.
        fs::create_directory(m_Scratch + "/victim");
        ASSERT_EQ(chmod((m_Scratch + "/victim").c_str(), 0755), 0);
        WriteBytes(Victim(), m_Before);
        ASSERT_EQ(chmod(Victim().c_str(), 0600), 0);
        std::string list;
        ASSERT_EQ(RunRomixHere({"-d", "0"}, list), 0) << list;
        m_Card = std::to_string(CardIndex(list, "ORB-2144"));
        ASSERT_NE(m_Card, "0") << list;
    }
    void TearDown() override
    {
        if (!m_Scratch.empty())
        {
            std::error_code ignored;
            fs::remove_all(m_Scratch, ignored);
        }
        EmulationFixture::TearDown();
    }

    std::string Victim() const { return m_Scratch + "/victim/secret"; }
    // A new directory of the mode and owner.
    std::string Directory(const std::string& name, mode_t mode, uid_t owner) const
    {
        const std::string path = m_Scratch + "/" + name;
        EXPECT_EQ(mkdir(path.c_str(), 0700), 0) << path;
        EXPECT_EQ(chmod(path.c_str(), mode), 0);
        EXPECT_EQ(chown(path.c_str(), owner, owner), 0);
        return path;
    }
    // A link to the target, owned by the user.
    static std::string Link(const std::string& path, const std::string& target, uid_t owner)
    {
        EXPECT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
        EXPECT_EQ(fchownat(AT_FDCWD, path.c_str(), owner, owner, AT_SYMLINK_NOFOLLOW), 0) << path;
        return path;
    }
    int Read(const std::string& file, std::string& output) const
    {
        return RunRomixHere({"-d", m_Card, "-rc", file}, output);
    }

    std::string m_Scratch;
    std::string m_Card;
    const std::vector<uint8_t> m_Before = RomixPattern(1000, 11);
};

TEST_F(RomixLinks, ALinkOfAnotherUserInASharedDirectoryIsNotFollowed)
{
    struct Case
    {
        const char* m_Name;
        mode_t m_Mode;          // of the directory that holds the link
        uid_t m_DirOwner;
        uid_t m_LinkOwner;
        bool m_Followed;
    };
    const Case cases[] = {
        {"another user's link in a shared directory", 01777, 0, OtherUser, false},
        {"the caller's link in a shared directory", 01777, 0, 0, true},
        {"the shared directory's owner's link", 01777, OtherUser, OtherUser, true},
        {"a world-writable directory without the sticky bit", 0777, 0, OtherUser, true},
        {"a sticky directory that is not world-writable", 01775, 0, OtherUser, true},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        WriteBytes(Victim(), m_Before);
        const std::string dir = Directory("dir" + std::to_string(n++), c.m_Mode, c.m_DirOwner);
        const std::string link = Link(dir + "/dump.bin", Victim(), c.m_LinkOwner);
        std::string output;
        const int code = Read(link, output);
        if (c.m_Followed)
        {
            EXPECT_EQ(code, 0) << output;
            EXPECT_EQ(ReadBytes(Victim()).size(), LinkCfiSize);
            struct stat info;
            ASSERT_EQ(lstat(link.c_str(), &info), 0);
            EXPECT_TRUE(S_ISLNK(info.st_mode));
        }
        else
        {
            EXPECT_EQ(code, -1);
            EXPECT_NE(output.find("Can't open '" + link + "' for write\n"), std::string::npos) << output;
            EXPECT_EQ(ReadBytes(Victim()), m_Before);
        }
        // Nothing is left beside the file or the link.
        EXPECT_EQ(std::distance(fs::directory_iterator(m_Scratch + "/victim"), fs::directory_iterator()), 1);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    }
}

TEST_F(RomixLinks, EveryLinkOfTheNameIsChecked)
{
    const std::string shared = Directory("shared", 01777, 0);
    // The caller's link leads to one that another user planted.
    Link(shared + "/planted", Victim(), OtherUser);
    const std::string chain = Link(shared + "/mine", shared + "/planted", 0);
    // A directory of the name is another user's link to the victim's.
    Link(shared + "/dir", m_Scratch + "/victim", OtherUser);
    for (const std::string& name : {chain, shared + "/dir/secret"})
    {
        SCOPED_TRACE(name);
        std::string output;
        EXPECT_EQ(Read(name, output), -1);
        EXPECT_NE(output.find("Can't open '" + name + "' for write\n"), std::string::npos) << output;
        EXPECT_EQ(ReadBytes(Victim()), m_Before);
    }
    // The same chain of the caller's own links is followed, through a
    // relative link too.
    const std::string own = Directory("own", 01777, 0);
    Link(own + "/dir", "../victim", 0);
    const std::string mine = Link(own + "/mine", "dir/secret", 0);
    std::string output;
    EXPECT_EQ(Read(mine, output), 0) << output;
    EXPECT_EQ(ReadBytes(Victim()).size(), LinkCfiSize);
}

TEST_F(RomixLinks, AReadBackIntoASharedDirectoryCreatesItsOwnFiles)
{
    // The file is new and the directory shared: the temporary file is made
    // anew under a name nobody holds, and only the file remains.
    const std::string shared = Directory("shared", 01777, 0);
    std::string output;
    ASSERT_EQ(Read(shared + "/dump.bin", output), 0) << output;
    EXPECT_EQ(ReadBytes(shared + "/dump.bin").size(), LinkCfiSize);
    EXPECT_EQ(std::distance(fs::directory_iterator(shared), fs::directory_iterator()), 1);
    // A hard link to another file in its place is replaced, not written
    // through.
    const std::string planted = shared + "/planted.bin";
    ASSERT_EQ(link(Victim().c_str(), planted.c_str()), 0);
    ASSERT_EQ(Read(planted, output), 0) << output;
    EXPECT_EQ(ReadBytes(planted).size(), LinkCfiSize);
    EXPECT_EQ(ReadBytes(Victim()), m_Before);
}

} // namespace
