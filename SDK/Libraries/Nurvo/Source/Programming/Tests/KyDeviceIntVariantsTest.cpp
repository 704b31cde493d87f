// Internal device API: firmware variants in the boot blocks of the fast-CFI
// flash, and firmware reboot, on the default emulated cards.
#include "KyDeviceIntFixture.h"

namespace {

// The firmware variant that the card of a driver instance reports now.
int RunningVariant(int index)
{
    // Each query opens its own OrbHal handle, so the answer does not come from any state that the
    // KyDeviceInt under test keeps. A failure gives -1, which equals none of the variants 0, 1 and
    // 2 in the card table, so a comparison with it fails instead of passing by chance.
    OrbHal hal;
    _OrbIoctlGetDevInfoOutput4 info = {};
    if (hal.Open(index, -1, false) != NURVO_OK || hal.GetDeviceInfo(info) != NURVO_OK)
        return -1;
    return static_cast<int>(info.m_FirmwareVariant);
}

// Boot blocks of the default cards are the flash's 8 KiB boot blocks.
constexpr unsigned int BootBlockSize = 0x2000;

} // namespace

// A default card: its driver instance, the variant it runs and another one,
// in variant-table order, and their image addresses.
struct VariantCard
{
    const char* m_Name;
    int m_Index;
    int m_Running;
    int m_Other;
    // Entry 0 belongs to m_Running and entry 1 to m_Other. The tests rely on this order when they
    // expect variant index 0 before a selection and 1 after it.
    uint32_t m_Images[2];
};

class KyDeviceIntVariantsTest : public KyDeviceIntTest, public ::testing::WithParamInterface<VariantCard>
{
protected:
    // Each call attaches again through the fixture, so a test calls this once and keeps the
    // reference.
    KyDeviceInt& Card()
    {
        return Attach(GetParam().m_Index);
    }
};

// The lambda makes m_Name the suffix of the test name, so names must be unique and hold just
// letters, digits and underscores. On the second card the variant numbers 1 and 2 differ from
// their indexes 0 and 1, which exposes code that mixes up the two.
INSTANTIATE_TEST_SUITE_P(DefaultCards, KyDeviceIntVariantsTest,
                         ::testing::Values(VariantCard{"AmdFlash", 0, 0, 1, {0x100000, 0x200000}},
                                           VariantCard{"IntelFlash", 1, 1, 2, {0x100000, 0x200000}}),
                         [](const ::testing::TestParamInfo<VariantCard>& info) { return info.param.m_Name; });

TEST_P(KyDeviceIntVariantsTest, VariantListAndBootBlocks)
{
    const VariantCard& card = GetParam();
    KyDeviceInt& device = Card();
    std::vector<int> variants;
    ASSERT_EQ(NURVO_OK, device.GetFirmwareVariants(variants, -1, -1));
    EXPECT_EQ((std::vector<int>{card.m_Running, card.m_Other}), variants);
    int index = -1;
    // The index is the position in the variant table, not the variant number: on IntelFlash
    // variant 2 is at index 1. Variant 7 is in neither card's table.
    ASSERT_EQ(NURVO_OK, device.FirmwareVariantToIndex(card.m_Other, index));
    EXPECT_EQ(1, index);
    EXPECT_EQ(NURVO_E_NOT_FOUND, device.FirmwareVariantToIndex(7, index));

    // Without the access held the boot-block reads take it and give it back.
    KyBootBlockInfo info;
    ASSERT_EQ(NURVO_OK, device.ReadFlashBootInfo(1, info));
    EXPECT_EQ((std::vector<uint32_t>{card.m_Images[0], card.m_Images[1]}), info.m_ImageAddresses);
    ASSERT_EQ(NURVO_OK, device.GetFirmwareVariantIndex(index));
    EXPECT_EQ(0, index);
    EXPECT_TRUE(NurvoFailed(device.EepromExclAccessCheck(-1)));
    // A second attachment to the same card takes the exclusive access, so the first one can no
    // longer take it for its own read and reports the card as in use.
    KyDeviceInt& other = Attach(card.m_Index);
    ASSERT_EQ(NURVO_OK, other.EepromExclAccess(true));
    EXPECT_EQ(NURVO_E_IN_USE, device.ReadFlashBootInfo(1, info));
}

TEST_P(KyDeviceIntVariantsTest, SelectingAndRebootingBootsTheSelectedVariant)
{
    const VariantCard& card = GetParam();
    KyDeviceInt& device = Card();
    // The running variant is selected already: nothing to write.
    bool restart = true;
    // restart begins as true, so the false checked below must have been written by the call.
    ASSERT_EQ(NURVO_OK, device.ChangeFirmwareVariant(card.m_Running, false, restart));
    EXPECT_FALSE(restart);
    // A check changes nothing; a busy port stops the change.
    ASSERT_EQ(NURVO_OK, device.SetFirmwareVariant(card.m_Other, true, true));
    // The probe entry makes the device report a port in use. The index read back afterwards is
    // still 0, which shows that neither the check nor the refused change touched the selection.
    TestDevice(device).m_Probe[2] = NURVO_E_IN_USE;
    EXPECT_EQ(NURVO_E_IN_USE, device.SetFirmwareVariant(card.m_Other, false, true));
    int index = -1;
    ASSERT_EQ(NURVO_OK, device.GetFirmwareVariantIndex(index));
    EXPECT_EQ(0, index);
    TestDevice(device).m_Probe.clear();

    // Selected without restart: pending until the reboot.
    ASSERT_EQ(NURVO_OK, device.SetFirmwareVariant(card.m_Other, false, true));
    ASSERT_EQ(NURVO_OK, device.GetFirmwareVariantIndex(index));
    // The boot blocks now point to index 1 while the card still runs the old firmware. The two
    // differ until the reboot loads the selected image.
    EXPECT_EQ(1, index);
    EXPECT_EQ(card.m_Running, RunningVariant(card.m_Index));
    // NURVO_E_RESTART_REQD is the expected outcome here: the reboot was done, as the changed
    // running variant on the next line shows.
    EXPECT_EQ(NURVO_E_RESTART_REQD, device.RebootFirmwareAndRestartDriver());
    EXPECT_EQ(card.m_Other, RunningVariant(card.m_Index));
}

TEST_P(KyDeviceIntVariantsTest, SelectingWithRestartReboots)
{
    const VariantCard& card = GetParam();
    KyDeviceInt& device = Card();
    // With the last argument false the selection reboots at once, in contrast to the deferred
    // selection that passes true.
    EXPECT_EQ(NURVO_E_RESTART_REQD, device.SetFirmwareVariant(card.m_Other, false, false));
    EXPECT_EQ(1, TestDevice(device).m_Reboots);
    EXPECT_EQ(card.m_Other, RunningVariant(card.m_Index));
}

TEST_P(KyDeviceIntVariantsTest, ARebootDropsAPendingSelection)
{
    const VariantCard& card = GetParam();
    KyDeviceInt& device = Card();
    ASSERT_EQ(NURVO_OK, device.SetFirmwareVariant(card.m_Other, false, true));
    // A selection that cannot be dropped stops the reboot: it would boot the
    // pending variant.
    TestDevice(device).m_Probe[2] = NURVO_E_IN_USE;
    EXPECT_EQ(NURVO_E_IN_USE, device.RebootFirmware());
    EXPECT_EQ(0, TestDevice(device).m_Reboots);
    // With the busy port gone the next reboot can drop the selection. Index 0 is then selected
    // again before the firmware starts, so the card comes back with the variant it ran before.
    TestDevice(device).m_Probe.clear();
    // Type numbers 2000-2999 restart the driver after the reboot.
    EXPECT_EQ(NURVO_E_RESTART_REQD, device.RebootFirmware());
    EXPECT_EQ(card.m_Running, RunningVariant(card.m_Index));
    int index = -1;
    ASSERT_EQ(NURVO_OK, device.GetFirmwareVariantIndex(index));
    EXPECT_EQ(0, index);
}

TEST_F(KyDeviceIntTest, BootBlockListsEndInATerminator)
{
    KyDeviceInt& device = Attach(0);
    // The access is held for the whole test, because the writes and the direct flash programming
    // below follow one another on the same boot block.
    ASSERT_EQ(NURVO_OK, device.EepromExclAccess(true));
    KyBootBlockInfo full;
    full.m_BootAddress = 0x300000;
    full.m_ExtraWord = 0x1234;
    // Fifteen addresses, 0x10000 to 0xF0000, are the longest list that can be written and read
    // back. The sixteenth, added at the end of the test, is refused as an invalid argument.
    for (uint32_t i = 1; i <= 15; i++)
        full.m_ImageAddresses.push_back(i * 0x10000);
    ASSERT_EQ(NURVO_OK, device.WriteFlashBootInfo(1, full));
    KyBootBlockInfo read;
    ASSERT_EQ(NURVO_OK, device.ReadFlashBootInfo(1, read));
    EXPECT_EQ(full.m_BootAddress, read.m_BootAddress);
    EXPECT_EQ(full.m_ImageAddresses, read.m_ImageAddresses);
    EXPECT_EQ(0x1234, read.m_ExtraWord);

    // Fifteen addresses and no terminator after them.
    std::vector<unsigned char> block(BootBlockSize, 0xFF);
    // Sixteen words are stored low byte first with the values 0x10000 to 0x100000. For word 1 the
    // value is 0x20000, which gives the bytes 00 00 02 00.
    for (size_t word = 0; word < 16; word++)
        for (size_t i = 0; i < 4; i++)
            block[4 * word + i] = static_cast<unsigned char>((word + 1) * 0x10000 >> (8 * i));
    // Boot block 1 starts one block size into the flash, so offset and length are both 0x2000.
    // Programming it directly goes round WriteFlashBootInfo, which always takes a proper list.
    ASSERT_EQ(NURVO_OK, device.EepromProgramFastCfiTo(block.data(), BootBlockSize, BootBlockSize, nullptr,
                                                      nullptr, nullptr, true, 0, 100));
    EXPECT_EQ(NURVO_E_NOT_FOUND, device.ReadFlashBootInfo(1, read));
    full.m_ImageAddresses.push_back(0x200000);
    EXPECT_EQ(NURVO_E_INVALID_ARG, device.WriteFlashBootInfo(1, full));
}

TEST_F(KyDeviceIntTest, VariantTablesLongerThanTheFirstRead)
{
    std::string table = "table = DVC_FW_VARIANTS";
    std::vector<int> expected;
    for (int i = 0; i < 20; i++)
    {
        // The table reads "0:100 1:101" and so on up to "19:119". The variants differ from their
        // indexes, so a method that returned indexes would fail the comparison.
        table += " " + std::to_string(i) + ":" + std::to_string(100 + i);
        expected.push_back(100 + i);
    }
    WriteCards(Card(table, ""));
    KyDeviceInt& device = Attach(0);
    std::vector<int> variants;
    ASSERT_EQ(NURVO_OK, device.GetFirmwareVariants(variants, -1, -1));
    EXPECT_EQ(expected, variants);
}

TEST_F(KyDeviceIntTest, VariantsNeedAFirmwarePackageAndAFlash)
{
    KyDeviceInt& device = Attach(0);
    // A package version of -1 stands for a card without a firmware package. The refused call must
    // still set restart to false.
    TestDevice(device).m_FwPackageVersion = -1;
    bool restart = true;
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, device.ChangeFirmwareVariant(1, false, restart));
    EXPECT_FALSE(restart);
    KyDeviceInt& usb = Attach(0, KY_CATEGORY_USB);
    int index = 0;
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, usb.GetFirmwareVariantIndex(index));
}

TEST_F(KyDeviceIntTest, RebootNeedsTheCardToSupportIt)
{
    // The first card has no reboot property at all and the second has it with the value 0. The
    // results keep these apart: NURVO_E_NOT_FOUND for the first, NURVO_E_NOT_SUPPORTED for the
    // second.
    WriteCards(Card("", "") + Card("property = PROGRAMMING_SUPPORTS_FW_REBOOT 0", "", 1));
    KyDeviceInt& unknown = Attach(0);
    KyDeviceInt& unsupported = Attach(1);
    EXPECT_EQ(NURVO_E_NOT_FOUND, unknown.RebootFirmwareAndRestartDriver());
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, unsupported.RebootFirmwareAndRestartDriver());
    EXPECT_EQ(0, TestDevice(unsupported).m_Reboots);
    // This device is built with a null layer, and the reboot must answer with a result code.
    KyDeviceInt& noLayer = AttachDevice(new HalTestDevice(KY_CATEGORY_PCIE, nullptr));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, noLayer.RebootFirmwareAndRestartDriver());
}
