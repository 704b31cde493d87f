// Scripted registers of an emulated card, read through the card layer.
#include "EmulationFixture.h"

#include "Hal/OrbHal.h"

#include <string>

namespace {

class EmuRegisterScriptTest : public EmulationFixture
{
protected:
    static std::string Card(const std::string& sections)
    {
        return "[card]\nname = script\nfamily = orb\ntype-number = 2100\nserial = 7\ninstances = 2\n"
               "property = DMA_READ_UP_TO_LAST_BYTE 1\n[port 1]\ncaps = ASI\n"
               "[port 2]\nsub-device = 1\ncaps = ASI\n" +
               sections;
    }
};

TEST_F(EmuRegisterScriptTest, ReadsFollowTheScriptAndKeepItsLastValue)
{
    // 0x0C is the card's own reference-clock counter: the script replaces it.
    WriteCards(Card("[register 0x0C]\nreads = 1 -2 0xFFFFFFFF 9\n[register 0x40]\nsub-device = 1\nreads = 5\n"));
    OrbHal first;
    ASSERT_EQ(NURVO_OK, first.Open(0, -1, false));
    OrbHal second;
    ASSERT_EQ(NURVO_OK, second.Open(1, -1, false));
    const uint32_t expected[] = {1, 0xFFFFFFFE, 0xFFFFFFFF, 9, 9, 9};
    for (uint32_t value : expected)
    {
        uint32_t read = 0;
        ASSERT_EQ(NURVO_OK, first.RegRead(0x0C, read));
        EXPECT_EQ(value, read);
    }
    // Writes are kept apart from what the reads give.
    ASSERT_EQ(NURVO_OK, second.RegWrite(0x40, 77));
    uint32_t read = 0;
    ASSERT_EQ(NURVO_OK, second.RegRead(0x40, read));
    EXPECT_EQ(5u, read);
    ASSERT_EQ(NURVO_OK, first.RegRead(0x40, read));
    EXPECT_EQ(0u, read) << "another sub-device's window";
}

TEST_F(EmuRegisterScriptTest, ABrokenScriptOpensNothing)
{
    const char* sections[] = {
        "[register 0x0E]\nreads = 1\n",             // not a register offset
        "[register]\nreads = 1\n",
        "[register -4]\nreads = 1\n",
        "[register 0x10]\n",                        // nothing to read
        "[register 0x10]\nreads = 1 x\n",
        "[register 0x10]\nreads = 0x100000000\n",   // wider than a register
        "[register 0x10]\nsub-device = 2\nreads = 1\n",
        "[register 0x10]\nreads = 1\nvalue = 2\n",   // a key nobody reads
    };
    for (const char* section : sections)
    {
        SCOPED_TRACE(section);
        TearDown();
        SetUp();
        WriteCards(Card(section));
        std::string error;
        EXPECT_FALSE(EmuControl::Load(error));
        EXPECT_FALSE(error.empty());
        OrbHal hal;
        EXPECT_EQ(NURVO_E_NOT_FOUND, hal.Open(0, -1, false));
    }
}

} // namespace
