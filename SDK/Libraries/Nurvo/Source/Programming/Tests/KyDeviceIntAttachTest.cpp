// Internal device API on devices that the library's scan attaches: the
// default emulated cards of the three PCIe families.
#include "EmulationFixture.h"
#include "Programming/KyDeviceInt.h"

#include <algorithm>
#include <vector>

namespace {

// The type number can be read inside each serial: 4702144000017 attaches the card whose
// TypeNumber() is 2144. The values must match the default emulated cards, because these tests
// write no card description of their own.
constexpr long long Orb2144Serial = 4702144000017LL;
constexpr long long Orb2178Serial = 4702178000025LL;
constexpr long long KyPcie2180Serial = 4702180000031LL;

std::vector<unsigned char> Pattern(size_t count, unsigned char seed)
{
    // The term i * 7 repeats every 256 bytes, and i >> 9 adds one for each 512-byte block. With
    // seed 3, byte 0 is 3, byte 1 is 10 and byte 512 is 4. Two 512-byte blocks less than 0x20000
    // apart therefore differ, so a misplaced block shows up in the comparison.
    std::vector<unsigned char> data(count);
    for (size_t i = 0; i < count; i++)
        data[i] = static_cast<unsigned char>(seed + i * 7 + (i >> 9));
    return data;
}

} // namespace

class KyDeviceIntAttachTest : public EmulationFixture
{
};

TEST_F(KyDeviceIntAttachTest, AttachByTheScan)
{
    KyDeviceInt device;
    // The unknown serial comes first, so the same object also proves that a failed attach leaves
    // it able to attach afterwards.
    EXPECT_EQ(NURVO_E_NO_SUCH_DEVICE, device.AttachToSerial(12345, false));
    EXPECT_FALSE(device.IsAttached());
    ASSERT_EQ(NURVO_OK, device.AttachToSerial(Orb2144Serial, false));
    // An attached object refuses even its own serial, and the type number read next shows that the
    // first attachment survives the refusal.
    EXPECT_EQ(NURVO_E_ATTACHED, device.AttachToSerial(Orb2144Serial, false));
    EXPECT_EQ(2144, device.TypeNumber());
    ASSERT_EQ(NURVO_OK, device.Detach());

    // The second argument picks among cards of one type. Index 0 finds the 2178 and index 1 finds
    // nothing, so the test depends on exactly one such card.
    ASSERT_EQ(NURVO_OK, device.AttachToType(2178, 0, false));
    EXPECT_EQ(2178, device.TypeNumber());
    ASSERT_EQ(NURVO_OK, device.Detach());
    EXPECT_EQ(NURVO_E_NO_SUCH_DEVICE, device.AttachToType(2178, 1, false));
    ASSERT_EQ(NURVO_OK, device.AttachToSlot(3, 0, false));
    EXPECT_EQ(2144, device.TypeNumber());
    ASSERT_EQ(NURVO_OK, device.Detach());

    KyDeviceDesc descs[16];
    int found = 0;
    ASSERT_EQ(NURVO_OK, device.DeviceScanFull(16, found, descs, false, false, false));
    // This is a lower bound, one for each serial above, so a further default card does not break
    // the test.
    EXPECT_GE(found, 3);
    // With no array, a capacity of 8 must give an error instead of a write through the null
    // pointer.
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, device.DeviceScanFull(8, found, nullptr, false, false, false));
}

TEST_F(KyDeviceIntAttachTest, ProgramsTheFlashesOfAnAttachedClassicCard)
{
    KyDeviceInt device;
    ASSERT_EQ(NURVO_OK, device.AttachToSerial(Orb2178Serial, false));
    int primary = 0;
    int secondary = 0;
    // The two kinds decide which calls fit this card: the fast CFI calls below reach the primary
    // flash, and the SPI calls without a port reach the secondary one.
    ASSERT_EQ(NURVO_OK, device.GetProgrammingInterface(primary, secondary));
    EXPECT_EQ(KY_PROGITF_CFI, primary);
    EXPECT_EQ(KY_PROGITF_EPCS2M, secondary);
    ASSERT_EQ(NURVO_OK, device.EepromExclAccess(true));

    // CFI flash, away from the boot blocks and the variant images.
    const std::vector<unsigned char> cfi = Pattern(0x10000, 3);
    ASSERT_EQ(NURVO_OK, device.EepromProgramFastCfiTo(cfi.data(), 0x300000, 0x10000, nullptr, nullptr,
                                                      nullptr, true, 0, 100));
    // The buffer starts as zeros, so the comparison can only succeed if the read really delivered
    // the pattern.
    std::vector<unsigned char> read(0x10000);
    ASSERT_EQ(NURVO_OK, device.EepromReadFastCfiFrom(read.data(), 0x300000, 0x10000, nullptr, nullptr,
                                                     nullptr, 0, 100));
    EXPECT_EQ(cfi, read);

    // The EPCS EEPROM of the secondary interface, whole.
    const std::vector<unsigned char> epcs = Pattern(0x200000, 5);
    ASSERT_EQ(NURVO_OK, device.EepromProgramSpi(epcs.data(), 0x200000, nullptr, nullptr, nullptr, true, 0, 100));
    std::vector<unsigned char> epcsRead(0x200000);
    ASSERT_EQ(NURVO_OK, device.EepromReadSpi(epcsRead.data(), 0x200000, nullptr, nullptr, nullptr));
    EXPECT_EQ(epcs, epcsRead);
    ASSERT_EQ(NURVO_OK, device.EepromExclAccess(false));

    // The SPI-MF flash of port 1.
    ASSERT_TRUE(device.IsUsingSpiMfItf(0, ""));
    // The port calls take a zero-based index, so 0 is port 1. This access is separate from the
    // card-wide one, which was given back above.
    ASSERT_EQ(NURVO_OK, device.EepromExclAccess(0, true));
    int size = 0;
    int sector = 0;
    // The size comes from the device, so the pattern and the read buffer cover the whole flash
    // whatever its capacity.
    ASSERT_EQ(NURVO_OK, device.EepromEpcsSizeGet(0, KY_PROGITF_SPIMF, size, sector));
    const std::vector<unsigned char> spiMf = Pattern(static_cast<size_t>(size), 9);
    ASSERT_EQ(NURVO_OK, device.EepromProgramSpi(0, spiMf.data(), size, nullptr, nullptr, nullptr, true, 0, 100));
    std::vector<unsigned char> spiMfRead(static_cast<size_t>(size));
    ASSERT_EQ(NURVO_OK, device.EepromReadSpi(0, spiMfRead.data(), size, nullptr, nullptr, nullptr));
    EXPECT_EQ(spiMf, spiMfRead);
    ASSERT_EQ(NURVO_OK, device.EepromExclAccess(0, false));
}

TEST_F(KyDeviceIntAttachTest, AnAttachedClassicCardBootsTheSelectedVariant)
{
    {
        // This object lives only in the inner block. The check after it goes through a new object
        // and a new attachment, not through anything the first one remembered.
        KyDeviceInt device;
        ASSERT_EQ(NURVO_OK, device.AttachToSerial(Orb2144Serial, false));
        int index = -1;
        ASSERT_EQ(NURVO_OK, device.GetFirmwareVariantIndex(index));
        EXPECT_EQ(0, index);
        // Here the restart code is the expected outcome of a successful selection: the index was 0
        // before, and the next attachment reports variant 1.
        EXPECT_EQ(NURVO_E_RESTART_REQD, device.SetFirmwareVariant(1, false, false));
    }
    KyDeviceInt device;
    ASSERT_EQ(NURVO_OK, device.AttachToSerial(Orb2144Serial, false));
    KyDeviceDesc desc;
    ASSERT_EQ(NURVO_OK, device.GetDescriptor(desc));
    EXPECT_EQ(1, desc.m_FirmwareVariant);
}

TEST_F(KyDeviceIntAttachTest, BlockBasedDevicesSelectVariantsByBootCode)
{
    KyDeviceInt device;
    ASSERT_EQ(NURVO_OK, device.AttachToSerial(KyPcie2180Serial, false));
    EXPECT_TRUE(device.IsUsingKyPcieDriver());
    EXPECT_TRUE(device.IsUsingSpiMfItf(-1, "FPGA_FIRMWARE"));
    std::vector<int> variants;
    ASSERT_EQ(NURVO_OK, device.GetFirmwareVariants(variants, -1, -1));
    EXPECT_EQ((std::vector<int>{1, 2}), variants);

    // Preset to true, so that the false expected below must have been set by the call.
    bool restart = true;
    ASSERT_EQ(NURVO_OK, device.ChangeFirmwareVariant(1, false, restart));
    EXPECT_FALSE(restart) << "the running variant's boot code is there";
    EXPECT_EQ(NURVO_E_NOT_FOUND, device.ChangeFirmwareVariant(7, false, restart));
    // A change needs every port free; where the ports cannot be probed the
    // probe's answer stops it before anything is written.
    const NURVO_RESULT probe = device.m_pDevice->ProbeChannelAccess(0);
    if (probe != NURVO_OK)
    {
        EXPECT_EQ(probe, device.ChangeFirmwareVariant(2, false, restart));
        EXPECT_FALSE(restart);
        // Asking for variant 1 again tests whether the refused change left traces: had the boot
        // code been replaced, this call would have to write it back and report a restart.
        ASSERT_EQ(NURVO_OK, device.ChangeFirmwareVariant(1, false, restart));
        EXPECT_FALSE(restart) << "nothing was written";
        return;
    }
    // The call with true must not write. If it did, the real change on the next line would find
    // the boot code in place and report no restart.
    ASSERT_EQ(NURVO_OK, device.ChangeFirmwareVariant(2, true, restart));
    ASSERT_EQ(NURVO_OK, device.ChangeFirmwareVariant(2, false, restart));
    EXPECT_TRUE(restart);
    // Back to the running variant: its boot code is written again.
    ASSERT_EQ(NURVO_OK, device.ChangeFirmwareVariant(1, false, restart));
    EXPECT_TRUE(restart);
    // Repeating the request finds the boot code already there, which also confirms that the card
    // ends on the variant it started with.
    ASSERT_EQ(NURVO_OK, device.ChangeFirmwareVariant(1, false, restart));
    EXPECT_FALSE(restart);
}
