/*
 * Gives each test a temporary root of its own and points the emulation variable at a directory
 * below it, then restores the caller's environment and deletes the tree. The card state in
 * EmuControl outlives a single test, so setup, teardown and card changes all reset it.
 */
#include "EmulationFixture.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return ::remove(path);
}

} // namespace

void EmulationFixture::SetUp()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/nurvo-emu-XXXXXX";
    // mkdtemp overwrites the X characters in place, so it needs a writable, null-terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    ASSERT_NE(nullptr, ::mkdtemp(buffer.data())) << "cannot create a temporary directory";
    m_Root = buffer.data();
    m_Dir = m_Root + "/emulation";

    const char* previous = std::getenv(EmuControl::EnvVar);
    m_HadEnv = previous != nullptr;
    // Copied into a string because the setenv below may invalidate the pointer from getenv.
    if (m_HadEnv)
        m_SavedEnv = previous;
    ::setenv(EmuControl::EnvVar, m_Dir.c_str(), 1);
    EmuControl::SetRequestTap(nullptr);
    EmuControl::Reset();
}

void EmulationFixture::TearDown()
{
    EmuControl::SetRequestTap(nullptr);
    EmuControl::Reset();
    if (m_HadEnv)
        ::setenv(EmuControl::EnvVar, m_SavedEnv.c_str(), 1);
    else
        ::unsetenv(EmuControl::EnvVar);
    if (!m_Root.empty())
        ::nftw(m_Root.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

void EmulationFixture::WriteCards(const std::string& description)
{
    // mkdir fails on an existing directory, which catches a call made after the cards were
    // created.
    ASSERT_EQ(0, ::mkdir(m_Dir.c_str(), 0755)) << "WriteCards must come before the first use";
    FILE* file = std::fopen(PathOf(EmuControl::DescriptionFile).c_str(), "w");
    ASSERT_NE(nullptr, file);
    std::fwrite(description.data(), 1, description.size(), file);
    std::fclose(file);
    EmuControl::Reset();
}

void EmulationFixture::RewriteCards(const std::string& description)
{
    // The old directory must be gone before WriteCards, whose mkdir accepts no existing one.
    EmuControl::Reset();
    ::nftw(m_Dir.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    WriteCards(description);
}

void EmulationFixture::Reload()
{
    EmuControl::Reset();
}
