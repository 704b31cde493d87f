// Tests of video-standard detection on block-based PCIe devices: the port's
// SDI receiver on the emulated block-based card.
#include "Device/PcieDevice.h"
#include "EmulationFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Port 1 receives what the status words say; port 2 is an ASI input.
std::string ReceiverCard(const std::string& status)
{
    // The status text becomes the sdi-status line of the receiver block that belongs to port 1, so
    // a test chooses the received signal by choosing this string.
    return "[card]\nname = k4702190000012\nfamily = kypcie\ntype-number = 2190\n"
           "serial = 4702190000012\ndriver-version = 2.1.0.400\n"
           "[port 1]\ncaps = INPUT SDI MATRIX2 SDIRX\n"
           "[port 2]\ncaps = INPUT ASI\n"
           "[function AF_ASISDIRX]\nport = 1\nblocks = DF_SDIRX_0\n"
           "[block DF_SDIRX_0]\ncode = 19\nsdi-status = " + status + "\n";
}

const char* const P25 = "1 1 0 1 1440 3840 1125 0 0 0 40000000 1";
const char* const P2160_12G = "1 1 0 1 1440 3840 1125 0 0 0 20000000 4";
// Differs from P25 in the fourth number alone, 0 instead of 1; detection then succeeds but reports
// standard -1.
const char* const Unlocked = "1 1 0 0 1440 3840 1125 0 0 0 40000000 1";

class PcieDeviceDetectTest : public EmulationFixture
{
protected:
    // The device is released while the emulation is still up. The pointer is cleared because
    // IoStandardOfTheDetectedStandard calls this method itself, and the framework calls it once
    // more at the end.
    void TearDown() override
    {
        if (m_pDevice != nullptr)
            m_pDevice->Release();
        m_pDevice = nullptr;
        EmulationFixture::TearDown();
    }

    void Open(const std::string& status)
    {
        WriteCards(ReceiverCard(status));
        KyPcieProxyCORE* core = new KyPcieProxyCORE;
        ASSERT_EQ(NURVO_OK, core->Open(0, true));
        // Stored before Init() runs, so TearDown() releases the device even if Init() fails.
        m_pDevice = new PcieDevice(core);
        ASSERT_EQ(NURVO_OK, m_pDevice->Init());
    }

    PcieDevice* m_pDevice = nullptr;
};

TEST_F(PcieDeviceDetectTest, PortIndexZeroIsTheFirstPublicPort)
{
    Open(P25);
    KyDetVidStd detected;
    ASSERT_EQ(NURVO_OK, m_pDevice->DetectVidStd(0, detected));
    EXPECT_EQ(72, detected.m_VidStd.m_VidStd);
    EXPECT_EQ(-1, detected.m_LinkStd);
    // The temporary objects hand their references back.
    EXPECT_EQ(2, m_pDevice->AddRef());
    EXPECT_EQ(1, m_pDevice->Release());
}

TEST_F(PcieDeviceDetectTest, IoStandardOfTheDetectedStandard)
{
    struct Case
    {
        const char* m_Status;
        int m_VidStd;
        int m_LinkStd;
    };
    const Case cases[] = {
        {P25, 72, -1},
        {P2160_12G, 50, 3},
    };
    for (const Case& c : cases)
    {
        Open(c.m_Status);
        int expectedValue = -1;
        int expectedSub = -1;
        // The expected pair comes from the library's own conversion, so the test checks that
        // DetectIoStd passes on both the standard and the link standard.
        ASSERT_EQ(NURVO_OK, NurvoVidStd2IoStd(KyVideoStandard{c.m_VidStd, 0}, c.m_LinkStd,
                                              expectedValue, expectedSub));
        int value = -1;
        int subValue = -1;
        EXPECT_EQ(NURVO_OK, m_pDevice->DetectIoStd(0, value, subValue)) << c.m_Status;
        EXPECT_EQ(expectedValue, value) << c.m_Status;
        EXPECT_EQ(expectedSub, subValue) << c.m_Status;
        // Ends and restarts the emulation so that the next Open() writes its card into a fresh
        // one.
        TearDown();
        SetUp();
    }
}

TEST_F(PcieDeviceDetectTest, FailuresPassUnchanged)
{
    Open(Unlocked);
    KyDetVidStd detected;
    // The 7s are marks: they must still be there after the failed calls.
    int value = 7;
    int subValue = 7;
    // A port that cannot detect: the attach's failure, nothing converted.
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, m_pDevice->DetectVidStd(1, detected));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, m_pDevice->DetectIoStd(1, value, subValue));
    EXPECT_EQ(7, value);
    EXPECT_EQ(7, subValue);
    // The card has two ports, so index 2 is the first one past the end.
    EXPECT_EQ(NURVO_E_NO_SUCH_PORT, m_pDevice->DetectVidStd(2, detected));
    // Nothing received: the conversion of "no standard" answers.
    ASSERT_EQ(NURVO_OK, m_pDevice->DetectVidStd(0, detected));
    EXPECT_EQ(-1, detected.m_VidStd.m_VidStd);
    // Both calls write to the same two variables, so the result codes alone are compared here.
    EXPECT_EQ(NurvoVidStd2IoStd(KyVideoStandard{-1, 0}, -1, value, subValue),
              m_pDevice->DetectIoStd(0, value, subValue));
}

} // namespace
