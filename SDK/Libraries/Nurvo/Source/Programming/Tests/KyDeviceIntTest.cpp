// Internal device API: programming interfaces, exclusive flash access and
// the forwards to the device.
#include "KyDeviceIntFixture.h"

#include "Hal/NicHal.h"

#include <functional>

// A device object that was never attached must answer calls with NURVO_E_NOT_ATTACHED rather than
// reach for a missing device.
TEST(KyDeviceIntDetached, EveryOperationNeedsADevice)
{
    KyDeviceInt device;
    int a = 0;
    int b = 0;
    int c = 0;
    uint32_t word = 0;
    unsigned char bytes[16] = {};
    // Each call is paired with its name for the failure message. The check for a device comes
    // before the argument checks: the I2C read of 0 bytes gives the error here, although a read of
    // nothing succeeds on an attached device.
    const std::vector<std::pair<const char*, std::function<NURVO_RESULT()>>> calls = {
        {"GetProgrammingInterface", [&] { return device.GetProgrammingInterface(a, b); }},
        {"EepromExclAccess", [&] { return device.EepromExclAccess(true); }},
        {"EepromExclAccessCheck", [&] { return device.EepromExclAccessCheck(-1); }},
        {"EepromSpiMfExclAccess", [&] { return device.EepromSpiMfExclAccess(0, "", true); }},
        {"EepromProgramSpi",
         [&] { return device.EepromProgramSpi(bytes, 16, nullptr, nullptr, nullptr, true, 0, 100); }},
        {"EepromReadSpi", [&] { return device.EepromReadSpi(bytes, 16, nullptr, nullptr, nullptr); }},
        {"EepromFastCfiSizeGet", [&] { return device.EepromFastCfiSizeGet(a, b, c); }},
        {"EepromFastCfiVersionGet", [&] { return device.EepromFastCfiVersionGet(a); }},
        {"EepromProgramFastCfi",
         [&] { return device.EepromProgramFastCfi(bytes, 16, nullptr, nullptr, nullptr, true, 0, 100); }},
        {"EepromReadFastCfi",
         [&] { return device.EepromReadFastCfi(bytes, 16, nullptr, nullptr, nullptr, 0, 100); }},
        {"SetFirmwareVariant", [&] { return device.SetFirmwareVariant(1, false, true); }},
        {"RebootFirmware", [&] { return device.RebootFirmware(); }},
        {"RebootFirmwareAndRestartDriver", [&] { return device.RebootFirmwareAndRestartDriver(); }},
        {"GetFirmwareVariantIndex", [&] { return device.GetFirmwareVariantIndex(a); }},
        {"RegRead", [&] { return device.RegRead(0x10, word, -1); }},
        {"RegWriteMasked", [&] { return device.RegWriteMasked(0x10, 1, 0xF0, 4, -1); }},
        {"PropertyGetInt", [&] { return device.PropertyGetInt("PORT_COUNT", -1, a); }},
        {"I2CRead", [&] { return device.I2CRead(0x50, reinterpret_cast<char*>(bytes), 0, -1); }},
        {"TodAdjustPpm", [&] { return device.TodAdjustPpm(1); }},
        {"EventSetEvent", [&] { return device.EventSetEvent(1, 2, 3, false); }},
    };
    for (const auto& call : calls)
        EXPECT_EQ(NURVO_E_NOT_ATTACHED, call.second()) << call.first;
    // These queries return a bool and cannot report an error, so without a device they answer
    // false.
    EXPECT_FALSE(device.IsUsingSpiMfItf(-1, ""));
    EXPECT_FALSE(device.IsUsingKyPcieDriver());
}

//-----------------------------------------------------------------------------
// Programming interfaces

TEST_F(KyDeviceIntTest, ProgrammingInterfacesOfTheDefaultCards)
{
    KyDeviceInt& orb0 = Attach(0);
    KyDeviceInt& orb1 = Attach(1);
    struct Case
    {
        KyDeviceInt* m_pDevice;
        int m_Port;
        int m_Primary;
        int m_Secondary;
    };
    // Port -1 asks for the device's own interface. Port 0 of the second card has an SPI-MF flash
    // of its own, independent of the card's CFI and EPCS pair.
    const Case cases[] = {
        {&orb0, -1, KY_PROGITF_CFI, KY_PROGITF_JTAG4},
        {&orb1, -1, KY_PROGITF_CFI, KY_PROGITF_EPCS2M},
        {&orb1, 0, KY_PROGITF_SPIMF, KY_PROGITF_NONE},
    };
    for (const Case& each : cases)
    {
        SCOPED_TRACE(each.m_Port);
        // The start value -7 is not an expected code, so an output that is left unwritten shows
        // up.
        int primary = -7;
        int secondary = -7;
        ASSERT_EQ(NURVO_OK, each.m_pDevice->GetProgrammingInterface(each.m_Port, primary, secondary));
        EXPECT_EQ(each.m_Primary, primary);
        EXPECT_EQ(each.m_Secondary, secondary);
        // IsUsingSpiMfItf must agree with the primary code: true for port 0 of the second card and
        // false for the other two cases.
        EXPECT_EQ(each.m_Primary == KY_PROGITF_SPIMF, each.m_pDevice->IsUsingSpiMfItf(each.m_Port, ""));
    }
    int primary = 0;
    // The overload without a port gives the same primary code as port -1.
    ASSERT_EQ(NURVO_OK, orb0.GetProgrammingInterface(primary));
    EXPECT_EQ(KY_PROGITF_CFI, primary);
    EXPECT_FALSE(orb0.IsUsingKyPcieDriver());
}

TEST_F(KyDeviceIntTest, PropertyValuesMapToCodesOrAreRejected)
{
    // One port per property pair; port 4 has no secondary interface.
    struct Case
    {
        const char* m_Primary;
        const char* m_Secondary;     // null: no property
        NURVO_RESULT m_Result;
        int m_PrimaryCode;
        int m_SecondaryCode;
    };
    // Whether a value is accepted depends on its position: 256 and 512 are valid as primary
    // interface but rejected as secondary one. Values without a code, such as 3 and 4096, are
    // rejected even with secondary 0. A secondary property that is absent gives the same result as
    // 0.
    const Case cases[] = {
        {"256", "4", NURVO_OK, KY_PROGITF_CFI, KY_PROGITF_JTAG4},
        {"512", "0", NURVO_OK, KY_PROGITF_SPIMF, KY_PROGITF_NONE},
        {"16", "128", NURVO_OK, KY_PROGITF_EPCS128K, KY_PROGITF_EPCS8M},
        {"1", nullptr, NURVO_OK, KY_PROGITF_JTAG1, KY_PROGITF_NONE},
        {"64", "512", NURVO_E_INTERNAL, 0, 0},
        {"64", "256", NURVO_E_INTERNAL, 0, 0},
        {"3", "0", NURVO_E_INTERNAL, 0, 0},
        {"4096", "0", NURVO_E_INTERNAL, 0, 0},
    };
    std::string ports;
    int number = 1;
    for (const Case& each : cases)
    {
        // Sections count the ports from 1, but the calls below count from 0, so the first case
        // becomes [port 1] here and port 0 there. Both loops must walk the table in the same
        // order.
        ports += "[port " + std::to_string(number++) + "]\ncaps = INPUT ASI\n";
        ports += std::string("property = PROGRAMMING_ITF ") + each.m_Primary + "\n";
        if (each.m_Secondary != nullptr)
            ports += std::string("property = PROGRAMMING_SEC_ITF ") + each.m_Secondary + "\n";
    }
    WriteCards(Card("", ports));
    KyDeviceInt& device = Attach(0);
    int port = 0;
    for (const Case& each : cases)
    {
        SCOPED_TRACE(std::string(each.m_Primary) + "/" + (each.m_Secondary ? each.m_Secondary : "-"));
        int primary = -7;
        int secondary = -7;
        EXPECT_EQ(each.m_Result, device.GetProgrammingInterface(port++, primary, secondary));
        // The outputs are compared only on success; their contents after a rejection are left
        // open.
        if (each.m_Result == NURVO_OK)
        {
            EXPECT_EQ(each.m_PrimaryCode, primary);
            EXPECT_EQ(each.m_SecondaryCode, secondary);
        }
    }
    // A device without the property at all.
    int primary = 0;
    int secondary = 0;
    // The card text has no properties at device level, only in its port sections, so asking for
    // port -1 must fail rather than borrow a port's value.
    EXPECT_TRUE(NurvoFailed(device.GetProgrammingInterface(-1, primary, secondary)));
}

TEST_F(KyDeviceIntTest, NetworkDevicesAreJtagAndNeedNoAccess)
{
    KyDeviceInt& device = Attach(0, KY_CATEGORY_NETWORK);
    // The count is taken after attaching, because attaching may itself read properties.
    const int reads = TestDevice(device).m_PropertyReads;
    int primary = 0;
    int secondary = -1;
    ASSERT_EQ(NURVO_OK, device.GetProgrammingInterface(primary, secondary));
    EXPECT_EQ(KY_PROGITF_JTAG4, primary);
    EXPECT_EQ(KY_PROGITF_NONE, secondary);
    // The check passes although EepromExclAccess was never called.
    EXPECT_EQ(NURVO_OK, device.EepromExclAccessCheck(-1));
    // An unchanged count proves that the JTAG answer comes from the device category and not from a
    // property.
    EXPECT_EQ(reads, TestDevice(device).m_PropertyReads) << "nothing asked of the driver";
}

//-----------------------------------------------------------------------------
// Exclusive access

TEST_F(KyDeviceIntTest, ExclusiveAccessToTheProgrammingInterface)
{
    // Two attachments to the same card compete here. The access belongs to one attachment, so even
    // a second one in the same process is refused.
    KyDeviceInt& first = Attach(0);
    KyDeviceInt& second = Attach(0);
    EXPECT_TRUE(NurvoFailed(first.EepromExclAccessCheck(-1))) << "not held yet";
    ASSERT_EQ(NURVO_OK, first.EepromExclAccess(true));
    EXPECT_EQ(NURVO_OK, first.EepromExclAccessCheck(-1));
    // A refused request must not disturb the holder or count as held, which the check on the next
    // line confirms.
    EXPECT_EQ(NURVO_E_IN_USE, second.EepromExclAccess(true));
    EXPECT_TRUE(NurvoFailed(second.EepromExclAccessCheck(-1)));
    // Only the whole device can be held when the flash is not SPI-MF.
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, first.EepromExclAccess(2, true));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, first.EepromExclAccessCheck(2));
    // Once the first attachment lets go, the second can take the access without attaching again.
    ASSERT_EQ(NURVO_OK, first.EepromExclAccess(false));
    EXPECT_EQ(NURVO_OK, second.EepromExclAccess(true));
    EXPECT_EQ(NURVO_OK, second.EepromExclAccess(false));
}

TEST_F(KyDeviceIntTest, ExclusiveAccessToAnSpiMfFlash)
{
    // Port 0 of this card has the SPI-MF flash, so here access to a single port can be held,
    // unlike on the card of the previous test.
    KyDeviceInt& first = Attach(1);
    KyDeviceInt& second = Attach(1);
    // The driver checks every request to the flash itself.
    EXPECT_EQ(NURVO_OK, first.EepromExclAccessCheck(0));
    ASSERT_EQ(NURVO_OK, first.EepromExclAccess(0, true));
    EXPECT_EQ(NURVO_E_IN_USE, second.EepromExclAccess(0, true));
    // The device's own programming interface is another lock.
    EXPECT_EQ(NURVO_OK, second.EepromExclAccess(-1, true));
    ASSERT_EQ(NURVO_OK, first.EepromExclAccess(0, false));
    // Releasing the port's flash is enough for the second attachment, which meanwhile holds the
    // device's own interface and may hold both at once.
    EXPECT_EQ(NURVO_OK, second.EepromExclAccess(0, true));
}

TEST_F(KyDeviceIntTest, ADeviceWithoutHardwareLayerHasNoAccessToHold)
{
    // The null argument leaves the test device without a hardware layer, so there is nothing that
    // could grant the access. Both taking and checking it are reported as unsupported.
    KyDeviceInt& device = AttachDevice(new HalTestDevice(KY_CATEGORY_USB, nullptr));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, device.EepromExclAccess(true));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, device.EepromExclAccessCheck(-1));
}

//-----------------------------------------------------------------------------
// Forwards

TEST_F(KyDeviceIntTest, RegisterForwardsPutTheArgumentsInTheInterfaceOrder)
{
    KyDeviceInt& device = Attach(0);
    // Starting from all ones makes bits cleared by the masked write visible.
    ASSERT_EQ(NURVO_OK, device.RegWrite(0x40, 0xFFFFFFFF, -1));
    // The arguments are address, value, mask and shift. The mask 0x1C clears bits 2-4, giving
    // 0xFFFFFFE3, and 3 << 2 = 0x0C is put in, giving 0xFFFFFFEF. Swapping mask and shift would
    // give another value.
    ASSERT_EQ(NURVO_OK, device.RegWriteMasked(0x40, 3, 0x1C, 2, -1));
    uint32_t value = 0;
    ASSERT_EQ(NURVO_OK, device.RegRead(0x40, value, -1));
    EXPECT_EQ(0xFFFFFFEFu, value) << "value 3 in bits 2-4";
    // The way back takes 0xFFFFFFEF & 0x1C = 0x0C and shifts it right by 2, which gives 3 again.
    ASSERT_EQ(NURVO_OK, device.RegReadMasked(0x40, value, 0x1C, 2, -1));
    EXPECT_EQ(3u, value);
}

TEST_F(KyDeviceIntTest, I2cArgumentChecksComeBeforeTheRequest)
{
    KyDeviceInt& device = Attach(0);
    char buffer[4] = {};
    struct Case
    {
        const char* m_Name;
        std::function<NURVO_RESULT()> m_Call;
        NURVO_RESULT m_Result;
    };
    // The order of the checks differs between the calls. A read rejects port and sub-device
    // together even for 0 bytes, while a write of 0 bytes succeeds first. A write-read has no
    // shortcut for zero lengths: null buffers are then accepted and the device itself answers.
    const Case cases[] = {
        {"read of nothing", [&] { return device.I2CRead(-1, 0x50, buffer, 0, -1); }, NURVO_OK},
        {"read of nothing, port and sub-device",
         [&] { return device.I2CRead(2, 0x50, buffer, 0, 0); }, NURVO_E_INVALID_ARG},
        {"write of nothing, port and sub-device",
         [&] { return device.I2CWrite(2, 0x50, buffer, 0, 0); }, NURVO_OK},
        {"negative read", [&] { return device.I2CRead(0x50, buffer, -1, -1); }, NURVO_E_INVALID_SIZE},
        {"negative write", [&] { return device.I2CWrite(0x50, buffer, -1, -1); }, NURVO_E_INVALID_SIZE},
        {"read without buffer", [&] { return device.I2CRead(0x50, nullptr, 4, -1); }, NURVO_E_INVALID_BUF},
        {"write without buffer", [&] { return device.I2CWrite(0x50, nullptr, 4, -1); }, NURVO_E_INVALID_BUF},
        {"write-read without buffer",
         [&] { return device.I2CWriteRead(0x50, nullptr, 1, 0x50, buffer, 1, -1); }, NURVO_E_INVALID_BUF},
        {"write-read, port and sub-device",
         [&] { return device.I2CWriteRead(1, 0x50, buffer, 1, 0x50, buffer, 1, 0); }, NURVO_E_INVALID_ARG},
        {"write-read of nothing goes to the device",
         [&] { return device.I2CWriteRead(0x50, nullptr, 0, 0x50, nullptr, 0, -1); }, NURVO_E_NOT_SUPPORTED},
    };
    for (const Case& each : cases)
        EXPECT_EQ(each.m_Result, each.m_Call()) << each.m_Name;
}

TEST_F(KyDeviceIntTest, TimeOfDayNeedsABlockBasedCore)
{
    // This card is not block-based, so both the time of day and the event call must report that
    // they are unsupported.
    KyDeviceInt& device = Attach(0);
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, device.TodSetTime(KyTimeOfDay()));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, device.EventSetEvent(1, 0, 0, false));
}

// Attach by serial number looks for host network cards from 2^62 on, so every
// serial the family computes must lie there.
TEST(KyDeviceIntNicSerial, SerialsLieInTheHostNetworkCardRange)
{
    // The all-zero and all-one addresses are the extremes that could push a computed serial out of
    // the range; the third is an ordinary address.
    const uint8_t macs[][6] = {{0, 0, 0, 0, 0, 0},
                               {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                               {0x00, 0x14, 0xF4, 0x12, 0x34, 0x56}};
    // An empty name is still a valid input and gives a serial in the range, unlike a null name.
    for (const char* name : {"eth0", "enp3s0f1", ""})
        for (const auto& mac : macs)
        {
            const int64_t serial = NurvoComputeNicSerial(name, mac);
            // The serial is signed, so a result with bit 63 set would be negative and fail here as
            // well.
            EXPECT_GE(serial, int64_t(1) << 62) << name;
            // Both entry points must give the same serial, or a card listed through one could not
            // be found through the other.
            EXPECT_EQ(NicHal::ComputeNicSerial(name, mac), serial);
        }
    // The name takes part in the serial, so two interfaces that share a MAC address stay distinct.
    EXPECT_NE(NurvoComputeNicSerial("eth0", macs[2]), NurvoComputeNicSerial("eth1", macs[2]));
    // Null input gives 0, which lies outside the range and so cannot be mistaken for the serial of
    // a card.
    EXPECT_EQ(0, NurvoComputeNicSerial(nullptr, macs[0]));
    EXPECT_EQ(0, NurvoComputeNicSerial("eth0", nullptr));
}
