// Tests of the device base class over the classic PCIe card layer, on the
// emulated card made of two driver instances whose ports can be genlock
// references (ports 1 and 3, port 3 also a slave of the card's reference).
#include "Device/Device.h"
#include "EmulationFixture.h"
#include "Hal/OrbMultiHal.h"

#include <gtest/gtest.h>
#include "DefaultCards.h"


namespace {


class OrbTestDevice : public Device
{
public:
    explicit OrbTestDevice(IKyHal* hal) : Device(0, hal, nullptr) {}

    NURVO_RESULT InitDeviceInfo() override
    {
        IOrbHal* orbHal = dynamic_cast<IOrbHal*>(m_pHal);
        _OrbIoctlGetDevInfoOutput4 info = {};
        const NURVO_RESULT result = orbHal->GetDeviceInfo(info);
        if (result != NURVO_OK)
            return result;
        m_TypeNumber = static_cast<int>(info.m_TypeNumber);
        m_Serial = static_cast<int64_t>(info.m_Serial);
        return NURVO_OK;
    }
    NURVO_RESULT Clone(IDevice*&, bool) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT RebootFirmware(int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT VpdFormat(int, bool, int) override { return NURVO_E_NOT_SUPPORTED; }
};

class DeviceOrbTest : public EmulationFixture
{
protected:
    void SetUp() override
    {
        EmulationFixture::SetUp();
        OrbMultiHal* hal = new OrbMultiHal;
        ASSERT_EQ(NURVO_OK, hal->Open(std::vector<int>{1, 2}));
        m_pDevice = new OrbTestDevice(hal);
        ASSERT_EQ(NURVO_OK, m_pDevice->Init());
    }
    void TearDown() override
    {
        if (m_pDevice != nullptr)
            m_pDevice->Release();
        EmulationFixture::TearDown();
    }

    OrbTestDevice* m_pDevice = nullptr;
};

TEST_F(DeviceOrbTest, ReadsTheCardThroughItsLayer)
{
    EXPECT_FALSE(m_pDevice->IsBb20());
    EXPECT_EQ(2178, m_pDevice->TypeNumber());
    EXPECT_EQ(4, m_pDevice->NumPorts());
    EXPECT_EQ(54000000u, m_pDevice->RefClkFreqHz());
    int genref = -1;
    ASSERT_EQ(NURVO_OK, KyCapDefs::Instance()->GetCapIdx("GENREF", genref));
    EXPECT_TRUE((m_pDevice->PortCaps(0) & KyCaps(genref)) != 0);
    EXPECT_TRUE((m_pDevice->PortCaps(1) & KyCaps(genref)) == 0);
    KyDeviceDesc desc;
    ASSERT_EQ(NURVO_OK, m_pDevice->GetDescriptor(desc));
    EXPECT_EQ(2, desc.m_NumInputs);
    EXPECT_EQ(2, desc.m_NumOutputs);
    char text[64];
    ASSERT_EQ(NURVO_OK, m_pDevice->VpdRead("PN", text));
    EXPECT_STREQ("ORB-2178", text);
    ASSERT_EQ(NURVO_OK, m_pDevice->VpdRead("VPDID", text));
    EXPECT_STREQ("Orb-2178 HD-SDI matrix card", text);
}

TEST_F(DeviceOrbTest, ReferenceReachesTheSlaveOfTheOtherInstance)
{
    KyIoConfig config;
    config.m_Port = 1;
    config.m_Group = GENREF;
    config.m_Value = TRUE_VALUE;
    ASSERT_EQ(NURVO_OK, m_pDevice->SetIoConfig(&config, 1));

    // The slave of the second driver instance follows the reference.
    int value = -1;
    ASSERT_EQ(NURVO_OK, m_pDevice->GetIoConfig(2, GENREF, value));
    EXPECT_EQ(TRUE_VALUE, value);
    int subValue = -1;
    ASSERT_EQ(NURVO_OK, m_pDevice->GetIoConfig(2, IOSTD, value, subValue));
    EXPECT_EQ(67, subValue);

    // A new standard on the reference moves the slave along.
    KyIoConfig standard;
    standard.m_Port = 1;
    standard.m_Group = IOSTD;
    standard.m_Value = 40;      // HDSDI
    standard.m_SubValue = 68;   // 1080I59_94
    ASSERT_EQ(NURVO_OK, m_pDevice->SetIoConfig(&standard, 1));
    ASSERT_EQ(NURVO_OK, m_pDevice->GetIoConfig(2, IOSTD, value, subValue));
    EXPECT_EQ(68, subValue);

    // Without a reference the slave keeps what it has.
    config.m_Value = FALSE_VALUE;
    ASSERT_EQ(NURVO_OK, m_pDevice->SetIoConfig(&config, 1));
    ASSERT_EQ(NURVO_OK, m_pDevice->GetIoConfig(2, GENREF, value));
    EXPECT_EQ(TRUE_VALUE, value);
}

} // namespace
