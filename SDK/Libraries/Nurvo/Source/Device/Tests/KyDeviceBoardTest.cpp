// Board services of classic PCIe cards through the public device class, on
// the emulated default card set: fans and temperature of the ORB-2144, the
// genlock, VCXO and input signal of the two-instance ORB-2178, the network
// speed of the ORB-2195's IP port.
#include "EmulationFixture.h"
#include "Hal/OrbHal.h"
#include "NetNamespace.h"
#include "Nurvo.h"
#include "PeerCheck.h"

#include <gtest/gtest.h>

namespace {

constexpr long long Orb2144 = 4702144000017LL;
constexpr long long Orb2178 = 4702178000025LL;
constexpr long long Orb2195 = 4702195000039LL;

constexpr int HDSDI_STD = 40;
constexpr int SUB_1080I50 = 67;

class KyDeviceBoardTest : public EmulationFixture
{
protected:
    void Attach(long long serial)
    {
        ASSERT_EQ(NURVO_OK, m_Device.AttachToSerial(serial)) << serial;
    }
    void TearDown() override
    {
        m_Device.Detach();
        EmulationFixture::TearDown();
    }

    KyDevice m_Device;
};

TEST_F(KyDeviceBoardTest, FanTurnsAndSensorsReadDegrees)
{
    Attach(Orb2144);
    int rpm = -1;
    ASSERT_EQ(NURVO_OK, m_Device.GetFanSpeed(1, rpm));
    EXPECT_EQ(2400, rpm);
    EXPECT_EQ(NURVO_E_INVALID_PORT, m_Device.GetFanSpeed(2, rpm));

    int degrees = -1;
    ASSERT_EQ(NURVO_OK, m_Device.GetTemperature(1, degrees));
    EXPECT_EQ(41, degrees);
    ASSERT_EQ(NURVO_OK, m_Device.GetTemperature(2, degrees));
    EXPECT_EQ(37, degrees);
    EXPECT_EQ(NURVO_E_INVALID_PORT, m_Device.GetTemperature(3, degrees));
}

TEST_F(KyDeviceBoardTest, GenlockReferenceAndInputSignalOfTheTwoInstanceCard)
{
    Attach(Orb2178);
    int state = -1;
    int vidStd = -1;
    ASSERT_EQ(NURVO_OK, m_Device.GetGenlockState(state, vidStd));
    EXPECT_EQ(2, state);
    EXPECT_EQ(NURVO_VIDSTD_1080I50, vidStd);

    int value = -1;
    int subValue = -1;
    ASSERT_EQ(NURVO_OK, m_Device.DetectIoStd(1, value, subValue));
    EXPECT_EQ(HDSDI_STD, value);
    EXPECT_EQ(SUB_1080I50, subValue);
    // Port 3, on the other instance, receives nothing.
    EXPECT_NE(NURVO_OK, m_Device.DetectIoStd(3, value, subValue));
}

TEST_F(KyDeviceBoardTest, VcxoSettingReachesTheCardsDac)
{
    Attach(Orb2178);
    // The card's genlock architecture limits the setting to 4093.
    EXPECT_EQ(NURVO_E_INVALID_ARG, m_Device.SetVcxoState(true, 4094));
    ASSERT_EQ(NURVO_OK, m_Device.SetVcxoState(true, 0x123));

    // The card shows the DAC's setting in its VCXO register (first instance).
    OrbHal hal;
    ASSERT_EQ(NURVO_OK, hal.Open(1, -1, false));
    int setting = -1;
    ASSERT_EQ(NURVO_OK, hal.VcxoFreqGet(setting));
    EXPECT_EQ(0x123, setting);

    // And the device reads back what it set, switched on or off.
    for (bool enable : {true, false})
    {
        SCOPED_TRACE(enable);
        ASSERT_EQ(NURVO_OK, m_Device.SetVcxoState(enable, 0x123));
        bool enabled = !enable;
        bool locked = !enable;
        int range = -1;
        ASSERT_EQ(NURVO_OK, m_Device.GetVcxoState(enabled, locked, range));
        EXPECT_EQ(enable, enabled);
        EXPECT_EQ(enable, locked);
        EXPECT_EQ(0x123, range);
    }
}

TEST_F(KyDeviceBoardTest, NetworkSpeedRoundTripsOnTheIpPort)
{
    Attach(Orb2195);
    bool forced = true;
    int speed = -1;
    // No host interface carries the port's MAC: no link (speed 0), and the
    // forced setting reads back as set all the same.
    ASSERT_EQ(NURVO_OK, m_Device.GetNwSpeed(1, forced, speed));
    EXPECT_EQ(0, speed);
    EXPECT_FALSE(forced);
    ASSERT_EQ(NURVO_OK, m_Device.SetNwSpeed(1, true, 3));
    ASSERT_EQ(NURVO_OK, m_Device.GetNwSpeed(1, forced, speed));
    EXPECT_EQ(0, speed);
    EXPECT_TRUE(forced);
    ASSERT_EQ(NURVO_OK, m_Device.SetNwSpeed(1, false, 3));
    ASSERT_EQ(NURVO_OK, m_Device.GetNwSpeed(1, forced, speed));
    EXPECT_FALSE(forced);
    NURVO_REQUIRE_NET_NAMESPACES();
    NetNamespace card, peer;
    ASSERT_TRUE(card.Ok() && peer.Ok());
    ASSERT_TRUE(NetNamespace::AddVethPair(card, "eth1", "02:4e:56:00:01:01", peer, "vb1", "02:00:00:00:0b:01"));
    NetNamespace::Enter inCard(card);
    ASSERT_TRUE(inCard.Ok());
    ASSERT_EQ(NURVO_OK, m_Device.GetNwSpeed(1, forced, speed));
    EXPECT_FALSE(forced);
    EXPECT_EQ(3, speed);        // the emulated port starts at 1 Gbit/s

    for (int wanted : {2, 4})
    {
        ASSERT_EQ(NURVO_OK, m_Device.SetNwSpeed(1, true, wanted));
        ASSERT_EQ(NURVO_OK, m_Device.GetNwSpeed(1, forced, speed));
        EXPECT_TRUE(forced);
        EXPECT_EQ(wanted, speed);
    }
}

} // namespace
