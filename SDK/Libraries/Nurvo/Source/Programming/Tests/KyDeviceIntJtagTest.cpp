// JTAG programming through the internal device API on the emulated classic
// card: exclusive access first, then a design programmed, verified and
// erased through the card's JTAG chain.
#include "JamAssembler.h"
#include "JamDesignProgram.h"
#include "KyDeviceIntFixture.h"

namespace {

class KyDeviceIntJtagTest : public KyDeviceIntTest
{
};

const std::vector<uint32_t> Design = {0x2468ACE0, 0x13579BDF, 0x00FF00FF};

TEST_F(KyDeviceIntJtagTest, ProgramsTheDesignOfTheDefaultCard)
{
    // /dev/Orb0: a CFI flash as primary interface, its JTAG chain (kind 4) as
    // secondary.
    KyDeviceInt& device = Attach(0);
    JamImage image = JamAssemble(JamDesignProgram(Design));
    FlashLog log;
    EXPECT_TRUE(NurvoFailed(device.EepromProgramJtag(image.Data(), static_cast<int>(image.Size()), &log,
                                                     &FlashLog::Message, &FlashLog::Progress, true, false)))
        << "exclusive access first";
    EXPECT_TRUE(log.m_Messages.empty());

    ASSERT_EQ(NURVO_OK, device.EepromExclAccess(true));
    ASSERT_EQ(NURVO_OK, device.EepromProgramJtag(image.Data(), static_cast<int>(image.Size()), &log,
                                                 &FlashLog::Message, &FlashLog::Progress, true, false));
    EXPECT_TRUE(log.Has(L"Firmware has been updated successfully"));
    EXPECT_EQ(100, log.m_Progress.back());
    uint32_t design = 0;
    ASSERT_EQ(NURVO_OK, device.RegRead(0xF8, design, -1));
    EXPECT_EQ(Design[0], design) << "the card reports the programmed design";

    // Another chain's image fails and changes nothing.
    JamImage other = JamAssemble(JamDesignProgram({0x11111111}, 0x01234567));
    EXPECT_EQ(NURVO_E_INTERNAL, device.EepromProgramJtag(other.Data(), static_cast<int>(other.Size()), true, false));
    ASSERT_EQ(NURVO_OK, device.RegRead(0xF8, design, -1));
    EXPECT_EQ(Design[0], design);

    EXPECT_EQ(NURVO_OK, device.EepromEraseJtag(image.Data(), static_cast<int>(image.Size()), true, false));
    ASSERT_EQ(NURVO_OK, device.RegRead(0xF8, design, -1));
    EXPECT_EQ(0xFFFFFFFFu, design);

    // A negative size is no image at all.
    EXPECT_EQ(NURVO_E_INVALID_BUF, device.EepromProgramJtag(image.Data(), -1, true, false));
    EXPECT_EQ(NURVO_OK, device.EepromExclAccess(false));
}

TEST_F(KyDeviceIntJtagTest, NoRunWithoutADeviceOrAJtagChain)
{
    JamImage image = JamAssemble(JamDesignProgram(Design));
    KyDeviceInt unattached;
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, unattached.EepromProgramJtag(image.Data(), static_cast<int>(image.Size()), true,
                                                                  false));
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, unattached.EepromEraseJtag(image.Data(), static_cast<int>(image.Size()), true,
                                                                false));

    // A card whose interfaces are an EPCS EEPROM and none.
    WriteCards(Card("property = PROGRAMMING_ITF 64", "[port 1]\ncaps = ASI\n"));
    KyDeviceInt& device = Attach(0);
    ASSERT_EQ(NURVO_OK, device.EepromExclAccess(true));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, device.EepromProgramJtag(image.Data(), static_cast<int>(image.Size()), true,
                                                              false));
    EXPECT_EQ(NURVO_OK, device.EepromExclAccess(false));
}

} // namespace
