// The internal HDMI output against the monitor on the HDMI port of the
// emulated classic I/O card: EDID blocks as the monitor gives them, blocks
// written and given back, and the forced monitor-detected state as the
// transmitter reports it before and after detach.
#include "Device/IDevice.h"
#include "EmulationFixture.h"
#include "Hal/IKyHal.h"
#include "Programming/KyAvOutputInt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <numeric>
#include <string>

namespace {

constexpr int HdmiPort = 4;

class KyAvOutputIntEmu : public EmulationFixture
{
protected:
    void SetUp() override
    {
        EmulationFixture::SetUp();
        ASSERT_EQ(NURVO_OK, m_Device.AttachToSerial(4702195000039));
    }
    void TearDown() override
    {
        m_Device.Detach();
        EmulationFixture::TearDown();
    }

    // The forced monitor-detected flag as the port's transmitter reports it
    // to another, non-exclusive user.
    bool MonitorDetectedForced()
    {
        IKyHal* clone = nullptr;
        EXPECT_EQ(NURVO_OK, m_Device.m_pDevice->GetKyHal()->Clone(clone, HdmiPort - 1, false));
        std::unique_ptr<IKyHal> hal(clone);
        KyHdmiTxStatus status;
        EXPECT_EQ(NURVO_OK, hal->HdmiTxGetStatus(status));
        EXPECT_TRUE(status.m_Flags[0]);          // a monitor is connected
        return status.m_Flags[1];
    }

    KyDevice m_Device;
};

bool ChecksumHolds(const uint8_t* block)
{
    return std::accumulate(block, block + 128, 0u) % 256 == 0;
}

TEST_F(KyAvOutputIntEmu, EdidBlocksComeFromTheMonitorUntilOneIsWritten)
{
    KyAvOutputInt output;
    ASSERT_EQ(NURVO_OK, output.AttachToPort(&m_Device, HdmiPort, true, true));

    uint8_t base[128] = {};
    ASSERT_EQ(NURVO_OK, output.GetHdmiEdidData(0, base));
    const uint8_t header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    EXPECT_EQ(0, std::memcmp(header, base, sizeof(header)));
    EXPECT_TRUE(ChecksumHolds(base));
    const std::string text(reinterpret_cast<const char*>(base), sizeof(base));
    EXPECT_NE(std::string::npos, text.find("Nurvo HD-1"));

    uint8_t extension[128] = {};
    ASSERT_EQ(NURVO_OK, output.GetHdmiEdidData(1, extension));
    EXPECT_EQ(0x02, extension[0]);
    EXPECT_TRUE(ChecksumHolds(extension));

    // A written block replaces the monitor's; mode -1 gives it back.
    uint8_t written[128];
    for (int i = 0; i < 128; ++i)
        written[i] = static_cast<uint8_t>(3 * i + 1);
    ASSERT_EQ(NURVO_OK, output.SetHdmiEdidData(1, written, 0));
    uint8_t back[128] = {};
    ASSERT_EQ(NURVO_OK, output.GetHdmiEdidData(1, back));
    EXPECT_EQ(0, std::memcmp(written, back, sizeof(back)));
    ASSERT_EQ(NURVO_OK, output.GetHdmiEdidData(0, back));
    EXPECT_EQ(0, std::memcmp(base, back, sizeof(back)));

    ASSERT_EQ(NURVO_OK, output.SetHdmiEdidData(1, written, -1));
    ASSERT_EQ(NURVO_OK, output.GetHdmiEdidData(1, back));
    EXPECT_EQ(0, std::memcmp(extension, back, sizeof(back)));
}

TEST_F(KyAvOutputIntEmu, DetachReleasesTheForcedStateOnlyWhenAsked)
{
    EXPECT_FALSE(MonitorDetectedForced());
    {
        KyAvOutputInt output;
        ASSERT_EQ(NURVO_OK, output.AttachToPort(&m_Device, HdmiPort, true, false));
        ASSERT_EQ(NURVO_OK, output.ForceHdmiMonitorDetected(true));
        EXPECT_TRUE(MonitorDetectedForced());
        ASSERT_EQ(NURVO_OK, output.Detach());
    }
    EXPECT_TRUE(MonitorDetectedForced());

    KyAvOutputInt output;
    ASSERT_EQ(NURVO_OK, output.AttachToPort(&m_Device, HdmiPort, true, true));
    EXPECT_TRUE(MonitorDetectedForced());
    ASSERT_EQ(NURVO_OK, output.Detach());
    EXPECT_FALSE(MonitorDetectedForced());

    // Forcing needs exclusive access; without it nothing changes.
    ASSERT_EQ(NURVO_OK, output.AttachToPort(&m_Device, HdmiPort, false, false));
    EXPECT_EQ(NURVO_E_EXCL_ACCESS_REQD, output.ForceHdmiMonitorDetected(true));
    EXPECT_FALSE(MonitorDetectedForced());
}

} // namespace
