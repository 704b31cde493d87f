// Test fixture for everything that runs on the emulated hardware.
//
// Each test gets a fresh emulation directory of its own under a new
// temporary directory, so tests running in parallel never share a card.
// NURVO_EMULATION names it for the test (and for child processes the test
// starts); the directory is created with the default card set on first use,
// or with the cards that WriteCards describes.
//
//   class MyTest : public EmulationFixture {};
//   TEST_F(MyTest, Something)
//   {
//       WriteCards(...);                            // optional, before first use
//       ... open "/dev/Orb0" through the library ...
//       EmuControl::InjectEvent("/dev/Orb0", 4, 0, 0);
//   }
#ifndef NURVO_TESTSUPPORT_EMULATIONFIXTURE_H
#define NURVO_TESTSUPPORT_EMULATIONFIXTURE_H

#include "Core/EmuControl.h"

#include <gtest/gtest.h>

#include <string>

class EmulationFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // The emulation directory; it does not exist before its first use.
    const std::string& Dir() const { return m_Dir; }
    // A file in the emulation directory.
    std::string PathOf(const std::string& name) const { return m_Dir + "/" + name; }
    // Describes the cards to use instead of the default set. Call it before
    // the first device file is opened.
    void WriteCards(const std::string& description);
    // Starts over with a fresh directory of these cards (no state files).
    void RewriteCards(const std::string& description);
    // Forgets the loaded cards, as a new process would start.
    void Reload();

private:
    std::string m_Root;
    std::string m_Dir;
    std::string m_SavedEnv;
    bool m_HadEnv = false;
};

// Edits a card description: replaces the first occurrence of `from` in
// `text`, from position `start` on; false when there is none.
inline bool ReplaceFirst(std::string& text, const std::string& from, const std::string& to, size_t start = 0)
{
    const size_t at = text.find(from, start);
    if (at == std::string::npos)
        return false;
    text.replace(at, from.size(), to);
    return true;
}

#endif // NURVO_TESTSUPPORT_EMULATIONFIXTURE_H
