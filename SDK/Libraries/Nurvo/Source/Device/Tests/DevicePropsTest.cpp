// Tests of the device base class: properties, tables, I/O configuration,
// genlock-reference slaves, attributes and the access probe, on a
// memory-backed hardware layer.
#include "Device/Device.h"
#include "DeviceTestHal.h"

#include <gtest/gtest.h>
#include "DefaultCards.h"

namespace {

// Values of the IOSTD configuration group used below. The device treats the 12G and 6G ones
// differently from the others when a port has sub-ports.
constexpr int SDI_3G = 32;
constexpr int SDI_HD = 40;
constexpr int SDI_12G = 31;
constexpr int SDI_6G = 33;

// Gives each test a device over a memory-backed layer with four ports. The tests prepare
// properties, tables and configurations on m_pHal, call the device, and then look at what the
// layer recorded.
class DevicePropsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_pHal = NewTestHal(4);
        m_pDevice = new TestDevice(m_pHal, m_Category);
    }
    void TearDown() override { m_pDevice->Release(); }
    void SetCaps(int port, std::initializer_list<const char*> names)
    {
        // A capability is a port property named CAP_ and the capability, with value 1. The port is
        // an index from 0, unlike the port numbers in configurations.
        for (const char* name : names)
            m_pHal->SetPortProperty(std::string("CAP_") + name, port, 1);
    }
    // Kept out of SetUp so that a test can first set the capabilities and tables its card should
    // have.
    void Init() { ASSERT_EQ(NURVO_OK, m_pDevice->Init()); }

    // SetUp hands this to the device, so a derived fixture has to change it before calling the
    // base SetUp.
    int m_Category = 0;
    DeviceTestHal* m_pHal;
    TestDevice* m_pDevice;
};

TEST_F(DevicePropsTest, NumericPropertiesNarrowTheStoredValue)
{
    // Thirty-three one bits: the low 8 give 0xFF, the low 16 read as signed give -1, and 64 bits
    // hold the whole value.
    m_pHal->SetPortProperty("BIG", 2, 0x1FFFFFFFFULL);
    // Two has its lowest bit clear, so the flag is true for being nonzero and not for its last
    // bit.
    m_pHal->SetPortProperty("FLAG", 2, 2);
    bool flag = false;
    EXPECT_EQ(NURVO_OK, m_pDevice->PropertyGetBool("FLAG", 2, flag));
    EXPECT_TRUE(flag);
    uint8_t u8 = 0;
    EXPECT_EQ(NURVO_OK, m_pDevice->PropertyGetUInt8("BIG", 2, u8));
    EXPECT_EQ(0xFF, u8);
    int16_t i16 = 0;
    EXPECT_EQ(NURVO_OK, m_pDevice->PropertyGetInt16("BIG", 2, i16));
    EXPECT_EQ(-1, i16);
    uint64_t u64 = 0;
    EXPECT_EQ(NURVO_OK, m_pDevice->PropertyGetUInt64("BIG", 2, u64));
    EXPECT_EQ(0x1FFFFFFFFULL, u64);

    // Starts at 5 to show that a missing property overwrites the value with 0.
    int missing = 5;
    EXPECT_EQ(NURVO_E_NOT_FOUND, m_pDevice->PropertyGetInt("MISSING", 2, missing));
    EXPECT_EQ(0, missing);
}

TEST_F(DevicePropsTest, PropertyScopeCarriesTheFilterWithoutSubType)
{
    int value = 0;
    // The result does not matter; the test looks at the scope that the layer was asked with. The
    // sub-type 3 is the one argument that does not arrive, and m_SubDvc stays -1.
    m_pDevice->PropertyGetInt("ANY", 1, value, 2100, 3, 7, 12, 2);
    const KyPropScope& scope = m_pHal->PropertyScopes().back();
    EXPECT_EQ(1, scope.m_Port);
    EXPECT_EQ(2100, scope.m_TypeNumber);
    EXPECT_EQ(-1, scope.m_SubDvc);
    EXPECT_EQ(7, scope.m_Qualifier);
    EXPECT_EQ(12, scope.m_FwVersion);
    EXPECT_EQ(2, scope.m_FwVariant);
}

TEST_F(DevicePropsTest, StringPropertyNeedsABuffer)
{
    m_pHal->SetStringProperty("VPD_ID", -1, "Card");
    char buffer[8];
    int length = sizeof(buffer);
    // A null buffer is refused and the length left usable, as the next call passes the same
    // variable.
    EXPECT_EQ(NURVO_E_INVALID_BUF, m_pDevice->PropertyGetString("VPD_ID", -1, nullptr, length));
    EXPECT_EQ(NURVO_OK, m_pDevice->PropertyGetString("VPD_ID", -1, buffer, length));
    EXPECT_STREQ("Card", buffer);
    // The length excludes the terminator, though the buffer must have room for it.
    EXPECT_EQ(4, length);
}

TEST_F(DevicePropsTest, IoConfigReadSendsThePortNumber)
{
    Init();
    KyIoConfig stored;
    // Port number 3 is index 2 in the calls below.
    stored.m_Port = 3;
    stored.m_Group = IOSTD;
    stored.m_Value = SDI_HD;
    stored.m_SubValue = 67;
    stored.m_ParXtra[0] = 5;
    stored.m_ParXtra[1] = 6;
    m_pHal->m_Configs[{3, IOSTD}] = stored;

    int value = 0;
    ASSERT_EQ(NURVO_OK, m_pDevice->GetIoConfig(2, IOSTD, value));
    EXPECT_EQ(SDI_HD, value);
    // The request as it went to the layer: port and group are filled in, and the value fields hold
    // -1, so nothing from the caller's variables leaks into it.
    const KyIoConfig& sent = m_pHal->m_ConfigReads.back()[0];
    EXPECT_EQ(3, sent.m_Port);
    EXPECT_EQ(IOSTD, sent.m_Group);
    EXPECT_EQ(-1, sent.m_Value);
    EXPECT_EQ(-1, sent.m_SubValue);
    EXPECT_EQ(-1, sent.m_ParXtra[0]);
    EXPECT_EQ(-1, sent.m_ParXtra[1]);

    int subValue = 0;
    int64_t par0 = 0;
    int64_t par1 = 0;
    // The longer overloads return more fields of the same stored configuration.
    ASSERT_EQ(NURVO_OK, m_pDevice->GetIoConfig(2, IOSTD, value, subValue, par0, par1));
    EXPECT_EQ(67, subValue);
    EXPECT_EQ(5, par0);
    EXPECT_EQ(6, par1);

    m_pHal->m_IoConfigGetFailure = NURVO_E_DEV_DRIVER;
    // On a driver failure the caller's value is left alone, unlike a missing property, which sets
    // it to 0.
    value = 99;
    EXPECT_EQ(NURVO_E_DEV_DRIVER, m_pDevice->GetIoConfig(2, IOSTD, value));
    EXPECT_EQ(99, value);
}

TEST_F(DevicePropsTest, IoConfigSetAndGetRoundTrip)
{
    Init();
    // Two ports and two groups in one call, to show that entries of a batch are stored separately.
    KyIoConfig configs[2];
    configs[0].m_Port = 1;
    configs[0].m_Group = IODIR;
    configs[0].m_Value = 25;
    configs[1].m_Port = 2;
    configs[1].m_Group = IOSTD;
    configs[1].m_Value = SDI_3G;
    configs[1].m_SubValue = 56;
    configs[1].m_ParXtra[0] = 1;
    ASSERT_EQ(NURVO_OK, m_pDevice->SetIoConfig(configs, 2));
    int value = 0;
    int subValue = 0;
    int64_t par0 = 0;
    ASSERT_EQ(NURVO_OK, m_pDevice->GetIoConfig(0, IODIR, value));
    EXPECT_EQ(25, value);
    ASSERT_EQ(NURVO_OK, m_pDevice->GetIoConfig(1, IOSTD, value, subValue, par0));
    EXPECT_EQ(SDI_3G, value);
    EXPECT_EQ(56, subValue);
    EXPECT_EQ(1, par0);

    // A null array and a count of zero are both invalid arguments.
    EXPECT_EQ(NURVO_E_INVALID_ARG, m_pDevice->SetIoConfig(nullptr, 1));
    EXPECT_EQ(NURVO_E_INVALID_ARG, m_pDevice->SetIoConfig(configs, 0));
}

TEST_F(DevicePropsTest, SubPortsFollowTheirPortOnTwelveAndSixGigabit)
{
    // Port index 0 has two sub-ports, given in the table by their port numbers 3 and 4.
    m_pHal->SetTable("SUB_PORT_MAP", 0, {{0, 3}, {0, 4}});
    Init();
    const struct
    {
        int m_Value;
        int m_SubValue;
        bool m_Propagated;
    } cases[] = {{SDI_12G, 50, true}, {SDI_6G, 64, true}, {SDI_3G, 56, false},
                 {SDI_HD, 67, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_Value);
        // Clears the record, so the count below covers this case alone.
        m_pHal->m_ConfigWrites.clear();
        KyIoConfig config = IoConfig(1, IOSTD, c.m_Value, c.m_SubValue);
        ASSERT_EQ(NURVO_OK, m_pDevice->SetIoConfig(&config, 1));
        // The first write is the caller's own; the copies for both sub-ports follow together in a
        // second one. With SDI_3G or SDI_HD there is no second write.
        ASSERT_EQ(c.m_Propagated ? 2u : 1u, m_pHal->m_ConfigWrites.size());
        if (!c.m_Propagated)
            continue;
        const std::vector<KyIoConfig>& copies = m_pHal->m_ConfigWrites[1];
        ASSERT_EQ(2u, copies.size());
        EXPECT_EQ(3, copies[0].m_Port);
        EXPECT_EQ(4, copies[1].m_Port);
        for (const KyIoConfig& copy : copies)
        {
            EXPECT_EQ(IOSTD, copy.m_Group);
            EXPECT_EQ(c.m_Value, copy.m_Value);
            EXPECT_EQ(c.m_SubValue, copy.m_SubValue);
        }
    }
}

TEST_F(DevicePropsTest, FailedConfigurationIsNotPropagated)
{
    m_pHal->SetTable("SUB_PORT_MAP", 0, {{0, 3}});
    Init();
    m_pHal->m_IoConfigSetFailure = NURVO_E_CONFIG;
    KyIoConfig config = IoConfig(1, IOSTD, SDI_12G, 50);
    EXPECT_EQ(NURVO_E_CONFIG, m_pDevice->SetIoConfig(&config, 1));
    // The failed attempt itself is recorded; a second write would mean that the sub-ports had been
    // given a setting their port did not take.
    EXPECT_EQ(1u, m_pHal->m_ConfigWrites.size());
}

// A card of two sub-devices: ports 0 and 1 on sub-device 0, ports 2 and 3 on
// sub-device 1; every port can be a genlock reference.
class GenRefSlavesTest : public DevicePropsTest
{
protected:
    // Sets up port number 2 as the reference with SDI_3G and sub-value 56, and port number 1 as no
    // reference with SDI_HD and 67. A slave that ends up with 67 has therefore copied the wrong
    // port.
    void SetUp() override
    {
        m_Category = 1;  // not a PCIe card: no notification of the outputs
        DevicePropsTest::SetUp();
        for (int port = 0; port < 4; port++)
            SetCaps(port, {"GENREF"});
        m_pHal->m_PortMaps[0] = {{0, 0, 0}, {1, 1, 0}};
        // The last entry, with -1 throughout, belongs to no port and must be skipped.
        m_pHal->m_PortMaps[1] = {{2, 0, 1}, {3, 1, 1}, {-1, -1, -1}};
        m_pHal->SetConfig(1, GENREF, FALSE_VALUE);
        m_pHal->SetConfig(1, IOSTD, SDI_HD, 67);
        m_pHal->SetConfig(2, GENREF, TRUE_VALUE);
        m_pHal->SetConfig(2, IOSTD, SDI_3G, 56);
    }
};

TEST_F(GenRefSlavesTest, SlaveCapablePortsTakeTheMasterConfiguration)
{
    // Index 2 is port number 3 on sub-device 1; port 4 there stays without the slave capability.
    SetCaps(2, {"GENREFSLAVE"});
    Init();
    ASSERT_EQ(NURVO_OK, m_pDevice->UpdateGenRefSlaves());
    ASSERT_EQ(1u, m_pHal->m_ConfigWrites.size());
    const std::vector<KyIoConfig>& slaves = m_pHal->m_ConfigWrites[0];
    // One write carries three entries: port 3 takes the reference flag and the standard of the
    // master, while port 4, which cannot be a slave, has its flag set to false with sub-value 1.
    ASSERT_EQ(3u, slaves.size());
    EXPECT_EQ(3, slaves[0].m_Port);
    EXPECT_EQ(GENREF, slaves[0].m_Group);
    EXPECT_EQ(TRUE_VALUE, slaves[0].m_Value);
    EXPECT_EQ(3, slaves[1].m_Port);
    EXPECT_EQ(IOSTD, slaves[1].m_Group);
    EXPECT_EQ(SDI_3G, slaves[1].m_Value);
    EXPECT_EQ(56, slaves[1].m_SubValue);
    EXPECT_EQ(4, slaves[2].m_Port);
    EXPECT_EQ(GENREF, slaves[2].m_Group);
    EXPECT_EQ(FALSE_VALUE, slaves[2].m_Value);
    EXPECT_EQ(1, slaves[2].m_SubValue);
    // The port map is asked for with the device's own type number.
    EXPECT_EQ(2178, m_pHal->m_PortMapTypeNumbers[0]);
}

TEST_F(GenRefSlavesTest, MapOfAnotherSubDeviceDoesNotShowThrough)
{
    SetCaps(2, {"GENREFSLAVE"});
    // One entry here against two for sub-device 0: a buffer reused for both reads would still hold
    // the second entry of the first map. The writes may therefore concern port 3 alone.
    m_pHal->m_PortMaps[1] = {{2, 0, 1}};
    m_pHal->m_PortMapsOverlay = true;
    Init();
    ASSERT_EQ(NURVO_OK, m_pDevice->UpdateGenRefSlaves());
    ASSERT_EQ(1u, m_pHal->m_ConfigWrites.size());
    ASSERT_EQ(2u, m_pHal->m_ConfigWrites[0].size());
    for (const KyIoConfig& slave : m_pHal->m_ConfigWrites[0])
        EXPECT_EQ(3, slave.m_Port);
}

TEST_F(GenRefSlavesTest, NothingChangesWithoutSlaveOrMaster)
{
    Init();  // no port of sub-device 1 can be a slave
    EXPECT_EQ(NURVO_OK, m_pDevice->UpdateGenRefSlaves());
    EXPECT_TRUE(m_pHal->m_ConfigWrites.empty());

    // Now there is a port that could follow, but the one reference is switched off, so again
    // nothing may be written.
    SetCaps(2, {"GENREFSLAVE"});
    m_pHal->SetConfig(2, GENREF, FALSE_VALUE);
    EXPECT_EQ(NURVO_OK, m_pDevice->UpdateGenRefSlaves());
    EXPECT_TRUE(m_pHal->m_ConfigWrites.empty());
}

TEST_F(GenRefSlavesTest, ChangingTheReferenceUpdatesTheSlaves)
{
    // This time the slave is index 3, port number 4.
    SetCaps(3, {"GENREFSLAVE"});
    Init();
    KyIoConfig config = IoConfig(2, IOSTD, SDI_HD, 68);
    ASSERT_EQ(NURVO_OK, m_pDevice->SetIoConfig(&config, 1));
    // The caller's write on reference port 2, then the update of the slave that SetIoConfig starts
    // by itself.
    ASSERT_EQ(2u, m_pHal->m_ConfigWrites.size());
    const KyIoConfig* slaveStd = m_pHal->Config(4, IOSTD);
    ASSERT_NE(nullptr, slaveStd);
    EXPECT_EQ(68, slaveStd->m_SubValue);
}

TEST_F(GenRefSlavesTest, ReadFailureOfTheMasterIsReturned)
{
    Init();
    m_pHal->m_IoConfigGetFailure = NURVO_E_DEV_DRIVER;
    EXPECT_EQ(NURVO_E_DEV_DRIVER, m_pDevice->UpdateGenRefSlaves());
    m_pHal->m_IoConfigGetFailure = NURVO_OK;
    // Without port maps there is no slave to find, which counts as success.
    m_pHal->m_PortMaps.clear();
    EXPECT_EQ(NURVO_OK, m_pDevice->UpdateGenRefSlaves());
}

TEST_F(DevicePropsTest, GenlockNotificationStartsAtTheReferencePorts)
{
    // Two ports can be references, index 1 and 2, whose configurations are stored under the
    // numbers 2 and 3.
    SetCaps(1, {"GENREF"});
    SetCaps(2, {"GENREF", "GENLOCKED", "OUTPUT"});
    m_pHal->SetConfig(2, GENREF, FALSE_VALUE);
    m_pHal->SetConfig(3, GENREF, FALSE_VALUE);
    Init();
    // No reference set: nothing is cloned.
    ASSERT_EQ(NURVO_OK, m_pDevice->NotifyOfGenRefProps(-1));
    EXPECT_TRUE(m_pHal->m_Clones.empty());
    // Both reference flags are read in one request, with an entry for each capable port.
    ASSERT_EQ(2u, m_pHal->m_ConfigReads.back().size());

    // A reference whose layer has no properties is passed over.
    m_pHal->SetConfig(2, GENREF, TRUE_VALUE);
    ASSERT_EQ(NURVO_OK, m_pDevice->NotifyOfGenRefProps(-1));
    ASSERT_EQ(1u, m_pHal->m_Clones.size());
    // The layer is cloned for port index 1, which is the port number 2 made the reference above.
    EXPECT_EQ(1, m_pHal->m_Clones[0].first);
    EXPECT_TRUE(m_pHal->m_Clones[0].second);

    // A layer that cannot be cloned ends the notification.
    m_pHal->m_CloneFailure = NURVO_E_IN_USE;
    EXPECT_EQ(NURVO_E_IN_USE, m_pDevice->NotifyOfGenRefProps(-1));
    m_pHal->m_IoConfigGetFailure = NURVO_E_DEV_DRIVER;
    EXPECT_EQ(NURVO_E_DEV_DRIVER, m_pDevice->NotifyOfGenRefProps(-1));
}

TEST(DeviceGenlock, OnlyClassicPcieCardsAreNotified)
{
    // Category 1 has nothing to notify and succeeds, while a device without any hardware layer
    // reports that it is not supported.
    TestDevice usb(NewTestHal(1), 1);
    ASSERT_EQ(NURVO_OK, usb.Init());
    EXPECT_EQ(NURVO_OK, usb.NotifyOfGenRefProps(-1));
    TestDevice none(nullptr);
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, none.NotifyOfGenRefProps(-1));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, none.UpdateGenRefSlaves());
}

TEST_F(DevicePropsTest, DeviceAttributes)
{
    Init();
    int value = -1;
    EXPECT_EQ(NURVO_OK, m_pDevice->GetAttribute(17, value));
    EXPECT_EQ(0, value);  // no property: 0
    // Set after Init and still seen below, so the attributes are read from the layer at the time
    // of the call.
    m_pHal->SetProperty("FAN_COUNT", 2);
    m_pHal->SetProperty("TEMP_SENS_COUNT", 3);
    m_pHal->SetProperty("PCIE_REQUIRED_BW", 800);
    EXPECT_EQ(NURVO_OK, m_pDevice->GetAttribute(17, value));
    EXPECT_EQ(2, value);
    EXPECT_EQ(NURVO_OK, m_pDevice->GetAttribute(20, value));
    EXPECT_EQ(3, value);
    EXPECT_EQ(NURVO_OK, m_pDevice->GetAttribute(18, value));
    EXPECT_EQ(800, value);
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, m_pDevice->GetAttribute(21, value));

    // The available bandwidth needs the descriptor, which needs the
    // direction of ports that are neither inputs nor outputs.
    EXPECT_EQ(NURVO_E_NOT_FOUND, m_pDevice->GetAttribute(19, value));
}

TEST_F(DevicePropsTest, AvailablePcieBandwidthFollowsTheLink)
{
    // With INPUT alone the direction follows from the capability, so the descriptor can be built
    // without any stored configuration.
    for (int port = 0; port < 4; port++)
        SetCaps(port, {"INPUT"});
    Init();
    const struct
    {
        int m_Width;
        int m_Generation;
        NURVO_RESULT m_Result;
        // Megabits per second after line coding: lanes times 2500 or 5000 times 8/10 for
        // generations 1 and 2, so 4 lanes of generation 1 give 8000. Generation 3 uses 8000 times
        // 128/130, so 4 lanes give 31507.69, cut to 31507. Generation 4 is refused and the value
        // set to 0.
        int m_Value;
    } cases[] = {{4, 1, NURVO_OK, 8000}, {8, 2, NURVO_OK, 32000}, {4, 3, NURVO_OK, 31507},
                 {1, 3, NURVO_OK, 7876}, {4, 4, NURVO_E_DEVICE, 0}};
    for (const auto& c : cases)
    {
        m_pDevice->m_LinkWidth = c.m_Width;
        m_pDevice->m_LinkGeneration = c.m_Generation;
        int value = -1;
        EXPECT_EQ(c.m_Result, m_pDevice->GetAttribute(19, value)) << c.m_Generation;
        EXPECT_EQ(c.m_Value, value);
    }
}

TEST(DeviceAttributes, PcieBandwidthOnlyForBlockBasedPcieTypes)
{
    DeviceTestHal* hal = NewTestHal(1);
    TestDevice device(hal);
    // Set before Init, which takes the type number over into the device. With this type the
    // bandwidth is refused before any link is considered.
    device.m_InfoTypeNumber = 1978;
    ASSERT_EQ(NURVO_OK, device.Init());
    int value = 0;
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, device.GetAttribute(19, value));
}

TEST_F(DevicePropsTest, PortAttributesCheckThePort)
{
    SetCaps(0, {"ASI"});
    Init();
    int value = 0;
    // Indices run from 0 to 3, so 4 is the first one past the end. The port is checked first; for
    // valid ports attribute 1 itself is refused, with the ASI capability or without it.
    EXPECT_EQ(NURVO_E_NO_SUCH_PORT, m_pDevice->GetAttribute(4, 1, value));
    EXPECT_EQ(NURVO_E_NO_SUCH_PORT, m_pDevice->GetAttribute(-1, 1, value));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, m_pDevice->GetAttribute(0, 1, value));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, m_pDevice->GetAttribute(1, 1, value));
}

TEST_F(DevicePropsTest, ProbeAsksTheLayerForExclusiveAccess)
{
    Init();
    EXPECT_EQ(NURVO_E_IN_USE, m_pDevice->ProbeChannelAccess(2));
    // A single request reaches the layer, with index 2 turned into port number 3.
    ASSERT_EQ(1u, m_pHal->m_ExclusiveCalls.size());
    EXPECT_EQ(3, m_pHal->m_ExclusiveCalls[0].first);
    EXPECT_EQ(2, m_pHal->m_ExclusiveCalls[0].second);
}

} // namespace
