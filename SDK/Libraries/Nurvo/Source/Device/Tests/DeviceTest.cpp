// Tests of the device base class on a memory-backed hardware layer:
// initialisation, capability walk, descriptor, reference counting.
#include "Device/Device.h"
#include "DeviceTestHal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <type_traits>

namespace {

// Follows a Device from construction through Init to its descriptor and its last Release, with a
// DeviceTestHal supplying the facts. The fixture stops short of Init, so that each test can first
// store properties, tables and configurations in the layer, then call Init and compare what the
// getters return. The layer's logs show which names and ports were asked for. Tests of several
// devices, of reference counts and of video-standard detection build their own objects outside the
// fixture or beside it.
class DeviceInitTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_pHal = NewTestHal(3);
        m_pDevice = new TestDevice(m_pHal);
    }
    void TearDown() override { m_pDevice->Release(); }

    // Stores each name with the CAP_ prefix and the value 1 for one port. Call it before Init,
    // which walks the capabilities.
    void SetCaps(int port, std::initializer_list<const char*> names)
    {
        for (const char* name : names)
            m_pHal->SetPortProperty(std::string("CAP_") + name, port, 1);
    }
    // Searches the log of numeric property reads. The log has names without ports, so a match may
    // come from a read for another port.
    bool WasRead(const std::string& name) const
    {
        for (const std::string& read : m_pHal->m_NamesRead)
            if (read == name)
                return true;
        return false;
    }

    DeviceTestHal* m_pHal;
    TestDevice* m_pDevice;
};

// TestDevice can be constructed because it overrides what Device leaves open.
TEST(DeviceInterface, FamiliesSupplyTheirOwnOperations)
{
    EXPECT_TRUE(std::is_abstract<Device>::value);
    EXPECT_TRUE((std::is_base_of<IDevice, Device>::value));
    EXPECT_TRUE((std::is_base_of<IDeviceInt, Device>::value));
}

// With a null layer each call must return an error of its own accord; GetAttribute reports
// NURVO_E_INTERNAL where the others report NURVO_E_NOT_SUPPORTED.
TEST(DeviceInit, WithoutAccessPathNothingIsSupported)
{
    TestDevice device(nullptr);
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, device.Init());
    int value = 0;
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, device.PropertyGetInt("PORT_COUNT", -1, value));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, device.GetIoConfig(0, 0, value));
    EXPECT_EQ(NURVO_E_INTERNAL, device.GetAttribute(17, value));
    EXPECT_FALSE(device.IsBb20());
}

// Serial and type number come from TestDevice::InitDeviceInfo, the port count and the clock from
// NewTestHal. The package version and status are not stored anywhere in this test, hence -1,
// although the firmware status of the device itself is set to 0.
TEST_F(DeviceInitTest, ReadsIdentityPortsAndClock)
{
    ASSERT_EQ(NURVO_OK, m_pDevice->Init());
    EXPECT_EQ(0x123456, m_pDevice->Serial());
    EXPECT_EQ(2178, m_pDevice->TypeNumber());
    EXPECT_EQ(3, m_pDevice->NumPorts());
    EXPECT_EQ(3, m_pDevice->NumPublicPorts());  // no MAIN_PORT_COUNT
    EXPECT_EQ(27000000u, m_pDevice->RefClkFreqHz());
    EXPECT_EQ(1, m_pDevice->NumSubDevices());
    EXPECT_EQ(-1, m_pDevice->FwPackageVersion());
    EXPECT_EQ(-1, m_pDevice->FwPackageStatus());
    EXPECT_EQ(m_pHal, m_pDevice->GetKyHal());
    EXPECT_EQ(nullptr, m_pDevice->GetProxyCore());
    EXPECT_EQ(nullptr, m_pDevice->GetProxyReboot(""));
    EXPECT_EQ(nullptr, m_pDevice->GetProxySpiMf("FPGA_FIRMWARE"));
}

TEST_F(DeviceInitTest, PublicPortsFromTheirOwnProperty)
{
    m_pHal->SetProperty("MAIN_PORT_COUNT", 2);
    ASSERT_EQ(NURVO_OK, m_pDevice->Init());
    EXPECT_EQ(3, m_pDevice->NumPorts());
    EXPECT_EQ(2, m_pDevice->NumPublicPorts());
}

// Init must hand back the layer's own code, so the two properties fail with different ones.
TEST_F(DeviceInitTest, RequiredFactsEndTheInitialisation)
{
    const struct
    {
        const char* m_Property;
        NURVO_RESULT m_Failure;
    } cases[] = {{"PORT_COUNT", NURVO_E_DEV_DRIVER}, {"REF_CLK_FREQ", NURVO_E_TIMEOUT}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_Property);
        DeviceTestHal* hal = NewTestHal(3);
        hal->FailProperty(c.m_Property, c.m_Failure);
        TestDevice device(hal);
        EXPECT_EQ(c.m_Failure, device.Init());
    }
    // This layer has neither a port count nor a clock, yet the error of InitDeviceInfo is the one
    // returned.
    TestDevice failing(new DeviceTestHal);
    failing.m_InfoResult = NURVO_E_DEVICE;
    EXPECT_EQ(NURVO_E_DEVICE, failing.Init());
}

// Port 1 has all suffixes 0 to 7 and gets the types 10 to 17 in that order. Port 2 has suffix 3
// alone and gets a list of one, so gaps are closed up and the index in the list is not the suffix.
// A port without the property gets one entry of type 0.
TEST_F(DeviceInitTest, PortDataTypesKeepSuffixOrderOrDefaultToZero)
{
    for (int k = 0; k < 8; k++)
        m_pHal->SetPortProperty("PORT_DATATYPE#" + std::to_string(k), 1, 10 + k);
    m_pHal->SetPortProperty("PORT_DATATYPE#3", 2, 7);
    ASSERT_EQ(NURVO_OK, m_pDevice->Init());

    const std::vector<_KyPortDataType> none = m_pDevice->GetPortDataTypes(0);
    ASSERT_EQ(1u, none.size());
    EXPECT_EQ(0, none[0].m_Type);
    const std::vector<_KyPortDataType> all = m_pDevice->GetPortDataTypes(1);
    ASSERT_EQ(8u, all.size());
    for (int k = 0; k < 8; k++)
        EXPECT_EQ(10 + k, all[k].m_Type);
    const std::vector<_KyPortDataType> one = m_pDevice->GetPortDataTypes(2);
    ASSERT_EQ(1u, one.size());
    EXPECT_EQ(7, one[0].m_Type);
}

TEST_F(DeviceInitTest, SubPortsFromTheLowWordOfEachTableEntry)
{
    // The second entry has a bit above the low 32, which must be dropped: 0x100000003 becomes
    // sub-port 3.
    m_pHal->SetTable("SUB_PORT_MAP", 0, {{0, 2}, {0, 0x100000003LL}});
    m_pHal->SetTable("SUB_PORT_MAP", 1, {{0, 1}, {0, 2}, {0, 3}, {0, 1}});  // more than ports
    ASSERT_EQ(NURVO_OK, m_pDevice->Init());
    EXPECT_TRUE(m_pDevice->HasSubPorts(0));
    EXPECT_EQ((std::vector<int>{2, 3}), m_pDevice->GetSubPorts(0));
    // Four entries on a three-port device and a port without a table both end as no sub-ports, and
    // Init still succeeds.
    EXPECT_FALSE(m_pDevice->HasSubPorts(1));
    EXPECT_FALSE(m_pDevice->HasSubPorts(2));
    // The table is looked up per port with the device's default selectors.
    ASSERT_FALSE(m_pHal->m_TableScopes.empty());
    EXPECT_EQ(0, m_pHal->m_TableScopes[0].m_Port);
    EXPECT_EQ(-1, m_pHal->m_TableScopes[0].m_TypeNumber);
    EXPECT_EQ(-1, m_pHal->m_TableScopes[0].m_FwVariant);
}

TEST_F(DeviceInitTest, CapabilityWalkProbesSubCapabilitiesOnlyUnderPresentMains)
{
    int asi = -1;
    int sdi = -1;
    // ASI and SDI are looked up by name, but 52, 57, 140 and 141 are fixed positions in the
    // capability table. Reordering that table means changing them here.
    ASSERT_EQ(NURVO_OK, KyCapDefs::Instance()->GetCapIdx("ASI", asi));
    ASSERT_EQ(NURVO_OK, KyCapDefs::Instance()->GetCapIdx("SDI", sdi));
    // INPUT lists sub-capability 57 beneath it; SDI lists 140 and 141.
    const char* subOfInput = KyCapDefs::m_Capabilities[57].m_Name;
    const char* subOfSdi = KyCapDefs::m_Capabilities[140].m_Name;
    SetCaps(0, {"INPUT", subOfInput, subOfSdi});  // SDI absent: 140 never probed
    SetCaps(1, {"SDI", subOfSdi, "ASI"});
    ASSERT_EQ(NURVO_OK, m_pDevice->Init());

    // Index 52 is INPUT. Capability 140 is stored as true for this port too, but its main SDI is
    // not, so it must not appear.
    EXPECT_EQ(KyCaps(52) | KyCaps(57), m_pDevice->PortCaps(0));
    EXPECT_EQ(KyCaps(sdi) | KyCaps(140) | KyCaps(asi), m_pDevice->PortCaps(1));
    EXPECT_TRUE(m_pDevice->PortCaps(2) == 0);
    // Port indexes run from 0 to 2; one below and one above give an empty set instead of an error.
    EXPECT_TRUE(m_pDevice->PortCaps(-1) == 0);
    EXPECT_TRUE(m_pDevice->PortCaps(3) == 0);
    // Port 1's sub-capability 141 was probed (under SDI) but is false.
    EXPECT_EQ(KyCaps(), m_pDevice->PortCaps(1) & KyCaps(141));
}

// Checks the reads and not just the resulting set. SDI is stored for none of the ports, so the
// name of its sub-capability must be missing from the whole log.
TEST_F(DeviceInitTest, SubCapabilityOfAnAbsentMainIsNeverProbed)
{
    const std::string subOfSdi = std::string("CAP_") + KyCapDefs::m_Capabilities[140].m_Name;
    SetCaps(0, {KyCapDefs::m_Capabilities[140].m_Name});
    ASSERT_EQ(NURVO_OK, m_pDevice->Init());
    EXPECT_FALSE(WasRead(subOfSdi));
    EXPECT_TRUE(m_pDevice->PortCaps(0) == 0);
}

TEST(DeviceCapInfo, PropertyFailureReportsAbsent)
{
    DeviceTestHal* hal = new DeviceTestHal;
    hal->FailProperty("CAP_ASI", NURVO_E_DEV_DRIVER);
    // The value 2 shows that a capability need not be exactly 1 to count as present.
    hal->SetPortProperty("CAP_SDI", 0, 2);
    TestDevice device(hal);
    int asi = -1;
    int sdi = -1;
    ASSERT_EQ(NURVO_OK, KyCapDefs::Instance()->GetCapIdx("ASI", asi));
    ASSERT_EQ(NURVO_OK, KyCapDefs::Instance()->GetCapIdx("SDI", sdi));
    // Starts as true so that a failing call has to clear it. The unknown index 300 below is tested
    // the same way, after SDI has left it true.
    bool present = true;
    EXPECT_EQ(NURVO_E_DEV_DRIVER, device.GetCapInfo(asi, 0, present));
    EXPECT_FALSE(present);
    EXPECT_EQ(NURVO_OK, device.GetCapInfo(sdi, 0, present));
    EXPECT_TRUE(present);
    EXPECT_NE(NURVO_OK, device.GetCapInfo(300, 0, present));
    EXPECT_FALSE(present);
}

// A port with one direction counts by its capability. Port 2 has both and IP and counts on both
// sides. Port 3 has both without IP and counts once, by its configuration.
TEST_F(DeviceInitTest, DescriptorCountsInputsAndOutputs)
{
    // Replaces the count of 3 from SetUp, which works because Init has not run yet.
    m_pHal->SetProperty("PORT_COUNT", 6);
    m_pHal->SetProperty("MAIN_PORT_COUNT", 5);
    SetCaps(0, {"INPUT"});
    SetCaps(1, {"OUTPUT"});
    SetCaps(2, {"INPUT", "OUTPUT", "IP"});
    SetCaps(3, {"INPUT", "OUTPUT"});
    // Configurations are keyed by port numbers from 1, whereas capabilities use indexes from 0, so
    // number 4 is index 3.
    m_pHal->SetConfig(4, 0, 25);  // port 3: configured as output
    // port 4 has neither direction: its configuration decides
    m_pHal->SetConfig(5, 0, 21);
    SetCaps(5, {"INPUT"});        // not a public port
    ASSERT_EQ(NURVO_OK, m_pDevice->Init());

    KyDeviceDesc desc;
    ASSERT_EQ(NURVO_OK, m_pDevice->GetDescriptor(desc));
    EXPECT_EQ(0, desc.m_Category);
    EXPECT_EQ(0x123456, desc.m_Serial);
    EXPECT_EQ(2178, desc.m_TypeNumber);
    EXPECT_EQ(3, desc.m_FirmwareVersion);
    // Both counts are those of the public ports, 5, not the 6 of PORT_COUNT.
    EXPECT_EQ(5, desc.m_NumPorts);
    EXPECT_EQ(5, desc.m_NumPorts2);
    EXPECT_EQ(3, desc.m_NumInputs);   // ports 0, 2 and 4
    EXPECT_EQ(3, desc.m_NumOutputs);  // ports 1, 2 and 3
}

// Port 0 can go either way, so its configuration must be read; ports 1 and 2 are settled by their
// capabilities. One logged read is therefore expected.
TEST_F(DeviceInitTest, DescriptorFailsWhenADirectionCannotBeRead)
{
    SetCaps(0, {"INPUT", "OUTPUT"});
    SetCaps(1, {"INPUT"});
    SetCaps(2, {"OUTPUT"});
    ASSERT_EQ(NURVO_OK, m_pDevice->Init());
    // Set after Init, so that the failure can come from GetDescriptor alone.
    m_pHal->m_IoConfigGetFailure = NURVO_E_DEV_DRIVER;
    KyDeviceDesc desc;
    EXPECT_EQ(NURVO_E_DEV_DRIVER, m_pDevice->GetDescriptor(desc));
    ASSERT_EQ(1u, m_pHal->m_ConfigReads.size());
    EXPECT_EQ(1, m_pHal->m_ConfigReads[0][0].m_Port);  // port number, not index
    EXPECT_EQ(0, m_pHal->m_ConfigReads[0][0].m_Group);
}

// Init succeeds whatever the firmware status is; the refusal comes from the separate
// CheckFirmwareStatus, for 4 and 5 among the values tried.
TEST(DeviceFirmwareStatus, TaintedAndObsoleteFirmwareAreRefused)
{
    const struct
    {
        int m_Status;
        NURVO_RESULT m_Result;
    } cases[] = {{-1, NURVO_OK}, {0, NURVO_OK}, {3, NURVO_OK},
                 {4, NURVO_E_TAINTED_FW}, {5, NURVO_E_OBSOLETE_FW}};
    for (const auto& c : cases)
    {
        DeviceTestHal* hal = NewTestHal(1);
        TestDevice device(hal);
        device.m_InfoFwStatus = c.m_Status;
        ASSERT_EQ(NURVO_OK, device.Init());
        EXPECT_EQ(c.m_Result, device.CheckFirmwareStatus()) << c.m_Status;
    }
}

// A new device has a count of 1. AddRef and Release return the new count, and the Release that
// returns 0 has run the destructor, so the pointer must not be used after it.
TEST(DeviceReferences, LastReleaseDeletes)
{
    bool deleted = false;
    TestDevice* device = new TestDevice(new DeviceTestHal, 0, &deleted);
    EXPECT_EQ(2, device->AddRef());
    EXPECT_EQ(1, device->Release());
    EXPECT_FALSE(deleted);
    EXPECT_EQ(0, device->Release());
    EXPECT_TRUE(deleted);
}

// The test keeps its own reference while the threads run, so the count cannot reach 0 in a thread.
// A single lost update among the 40000 pairs would make the final Release return something other
// than 0 or delete the device early.
TEST(DeviceReferences, CountsAtomicallyAcrossThreads)
{
    bool deleted = false;
    TestDevice* device = new TestDevice(new DeviceTestHal, 0, &deleted);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([device] {
            for (int i = 0; i < 10000; i++)
            {
                device->AddRef();
                device->Release();
            }
        });
    // The threads must have ended before deleted is read and the last reference is given up.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_FALSE(deleted);
    EXPECT_EQ(0, device->Release());
    EXPECT_TRUE(deleted);
}

// A descriptor that nothing has filled marks unknown values with -1, while its port count is 0.
TEST(DeviceDescriptors, StartUndetermined)
{
    const KyDeviceDesc desc;
    EXPECT_EQ(-1, desc.m_Serial);
    EXPECT_EQ(-1, desc.m_FwStatus);
    EXPECT_EQ(0, desc.m_NumPorts);
    const KyHwFuncDesc port;
    EXPECT_EQ(-1, port.m_IndexOnDvc);
    EXPECT_TRUE(port.m_Flags == 0);
}

} // namespace

namespace {

// A family that detects video standards and derives the I/O standard.
class DetectingDevice : public TestDevice
{
public:
    DetectingDevice() : TestDevice(NewTestHal(2)) {}
    // Logs the port and plays back the result set by the test. On failure it leaves detected as it
    // was.
    NURVO_RESULT DetectVidStd(int port, KyDetVidStd& detected) override
    {
        m_Ports.push_back(port);
        if (m_Result == NURVO_OK)
        {
            detected.m_VidStd = m_VidStd;
            detected.m_LinkStd = m_LinkStd;
        }
        return m_Result;
    }
    // Hands over to the base class helper, which calls back into DetectVidStd above.
    NURVO_RESULT DetectIoStd(int port, int& value, int& subValue) override
    {
        return DetectIoStdFromVidStd(port, value, subValue);
    }

    KyVideoStandard m_VidStd;
    int m_LinkStd = -1;
    NURVO_RESULT m_Result = NURVO_OK;
    std::vector<int> m_Ports;
};

// The sub-value is usually the video standard itself, as with 67 and 50, but 64 with link standard
// 0 becomes 72. A standard that cannot be converted sets both outputs to -1, while a failed
// detection leaves them at 7.
TEST(DeviceDetection, IoStandardOfTheDetectedVideoStandard)
{
    const struct
    {
        KyVideoStandard m_VidStd;
        int m_LinkStd;
        NURVO_RESULT m_Detection;
        NURVO_RESULT m_Result;
        int m_Value;
        int m_SubValue;
    } cases[] = {
        {{67, 0}, -1, NURVO_OK, NURVO_OK, 40, 67},
        {{50, 0}, 3, NURVO_OK, NURVO_OK, 31, 50},
        {{64, 0}, 0, NURVO_OK, NURVO_OK, 40, 72},
        {{-1, 0}, -1, NURVO_OK, NURVO_E_INVALID_VIDSTD, -1, -1},
        {{67, 0}, -1, NURVO_E_NO_VIDSTD, NURVO_E_NO_VIDSTD, 7, 7},  // no conversion
    };
    for (const auto& c : cases)
    {
        DetectingDevice device;
        device.m_VidStd = c.m_VidStd;
        device.m_LinkStd = c.m_LinkStd;
        device.m_Result = c.m_Detection;
        int value = 7;
        int subValue = 7;
        EXPECT_EQ(c.m_Result, device.DetectIoStd(1, value, subValue)) << c.m_VidStd.m_VidStd;
        EXPECT_EQ(c.m_Value, value);
        EXPECT_EQ(c.m_SubValue, subValue);
        // Exactly one detection, on the port asked for, also when it fails.
        EXPECT_EQ(std::vector<int>{1}, device.m_Ports);
    }
    // TestDevice does not override DetectIoStd, so this is the answer of the base class.
    TestDevice plain(NewTestHal(1));
    int value = 0;
    int subValue = 0;
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, plain.DetectIoStd(0, value, subValue));
}

} // namespace
