// Tests of the AV input status on ports of the emulated block-based card:
// attach rules, the detach lock and video-standard detection through the
// port's SDI receiver.
#include "Device/PcieDevice.h"
#include "EmulationFixture.h"
#include "Util/MxFramePropsSdi.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

constexpr int NoSignal[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

// The card: port 1 a receiver with its SDI receive function, port 2 an ASI
// input, port 3 an output, port 4 an input without the matrix capability,
// port 5 a receiver whose function has no receiver block, port 6 a receiver
// without a receive function, port 7 a 12G receiver set to scale to 3G.
std::string Card(const int (&status)[12])
{
    std::string words;
    for (int word : status)
        words += " " + std::to_string(word);
    return "[card]\nname = k4702190000011\nfamily = kypcie\ntype-number = 2190\n"
           "serial = 4702190000011\ndriver-version = 2.1.0.400\n"
           "[port 1]\ncaps = INPUT SDI MATRIX2 SDIRX\n"
           "[port 2]\ncaps = INPUT ASI\n"
           "[port 3]\ncaps = OUTPUT SDI MATRIX2\n"
           "[port 4]\ncaps = INPUT SDI SDIRX\n"
           "[port 5]\ncaps = INPUT SDI MATRIX2\n"
           "[port 6]\ncaps = INPUT SDI MATRIX2\n"
           "[port 7]\ncaps = INPUT SDI MATRIX2 SCALE_12GTO3G\n"
           "io-config = IODOWNSCALE SCALE_12GTO3G\n"
           "[function AF_ASISDIRX]\nport = 1\nblocks = DF_SDIRX_0\n"
           "[block DF_SDIRX_0]\ncode = 19\nsdi-status =" + words + "\n"
           "[function AF_ASISDIRX]\nport = 5\nblocks = BC_LEDB_5\n"
           "[block BC_LEDB_5]\ncode = 11\n"
           "[function AF_ASISDIRX]\nport = 7\nblocks = DF_SDIRX_7\n"
           "[block DF_SDIRX_7]\ncode = 19\nsdi-status =" + words + "\n";
}

// The twelve status words of a locked receiver measuring the frame of a
// standard (one link of a 4K standard).
void Measure(int code, int vpid, int rate, int (&status)[12])
{
    const MxFramePropsSdi frame(KyVideoStandard{code, 0});
    ASSERT_TRUE(frame.IsValid()) << code;
    const int field1 = frame.FieldEndLine(1) - frame.FieldStartLine(1) + 1;
    const long long periodNs = 1000000000LL * frame.m_Fps.m_Den / frame.m_Fps.m_Num;
    const int words[12] = {1, 1, 1, 1, frame.LineNumSymbolsHanc(true), frame.LineNumSymbolsVideo(),
                           field1, frame.NumLines() - field1, frame.Is3gLevelB() ? 1 : 0, vpid,
                           static_cast<int>(periodNs), rate};
    for (int i = 0; i < 12; i++)
        status[i] = words[i];
}

class KyAvInputStatusTest : public EmulationFixture
{
protected:
    void TearDown() override
    {
        m_Status.Detach();
        m_Device.m_pDevice = nullptr;
        if (m_pInternal != nullptr)
            m_pInternal->Release();
        EmulationFixture::TearDown();
    }

    // A fresh emulation for the next case of a table.
    void StartOver()
    {
        TearDown();
        m_pInternal = nullptr;
        SetUp();
    }

    // The card's device, attached to the public device object.
    void Open(const int (&status)[12])
    {
        WriteCards(Card(status));
        KyPcieProxyCORE* core = new KyPcieProxyCORE;
        ASSERT_EQ(NURVO_OK, core->Open(0, true));
        m_pInternal = new PcieDevice(core);
        ASSERT_EQ(NURVO_OK, m_pInternal->Init());
        m_Device.m_pDevice = m_pInternal;
    }

    KyDetVidStd Detect(int port, NURVO_RESULT expected = NURVO_OK)
    {
        KyDetVidStd detected;
        EXPECT_EQ(NURVO_OK, m_Status.AttachToPort(&m_Device, port));
        EXPECT_EQ(expected, m_Status.DetectVidStd(detected));
        return detected;
    }

    PcieDevice* m_pInternal = nullptr;
    KyDevice m_Device;
    KyAvInputStatus m_Status;
};

//-----------------------------------------------------------------------------
// Attach and detach

TEST_F(KyAvInputStatusTest, AttachRefusesWhatCannotReport)
{
    Open(NoSignal);
    KyDevice unattached;
    EXPECT_EQ(NURVO_E_DEVICE, m_Status.AttachToPort(nullptr, 1));
    EXPECT_EQ(NURVO_E_DEVICE, m_Status.AttachToPort(&unattached, 1));
    struct Case
    {
        int m_Port;
        NURVO_RESULT m_Result;
    };
    const Case cases[] = {
        {0, NURVO_E_NO_SUCH_PORT},  {8, NURVO_E_NO_SUCH_PORT},  {-1, NURVO_E_NO_SUCH_PORT},
        {2, NURVO_E_NOT_SUPPORTED},  // input without a detecting capability
        {3, NURVO_E_NOT_SUPPORTED},  // not an input
        {4, NURVO_E_NOT_SUPPORTED},  // a block-based port needs the matrix capability
        {6, NURVO_E_NOT_FOUND},      // no receive function on the port
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.m_Result, m_Status.AttachToPort(&m_Device, c.m_Port)) << c.m_Port;
        KyDetVidStd detected;
        EXPECT_EQ(NURVO_E_NOT_ATTACHED, m_Status.DetectVidStd(detected)) << c.m_Port;
    }
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, m_Status.Detach());
}

TEST_F(KyAvInputStatusTest, AttachTakesThePortOnce)
{
    Open(NoSignal);
    ASSERT_EQ(NURVO_OK, m_Status.AttachToPort(&m_Device, 1));
    EXPECT_EQ(1, m_Status.m_HwFuncDesc.m_Port);
    EXPECT_TRUE((m_Status.m_HwFuncDesc.m_Flags & KyCaps(69)) != 0);
    EXPECT_EQ(NURVO_E_ATTACHED, m_Status.AttachToPort(&m_Device, 1));
    EXPECT_EQ(NURVO_OK, m_Status.Detach());
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, m_Status.Detach());
    EXPECT_EQ(NURVO_OK, m_Status.AttachToPort(&m_Device, 1));
}

TEST_F(KyAvInputStatusTest, DetachWaitsForLockedCalls)
{
    Open(NoSignal);
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, m_Status.DetachLock());
    ASSERT_EQ(NURVO_OK, m_Status.AttachToPort(&m_Device, 1));
    ASSERT_EQ(NURVO_OK, m_Status.DetachLock());
    EXPECT_EQ(NURVO_E_TIMEOUT, m_Status.Detach());
    KyDetVidStd detected;
    EXPECT_EQ(NURVO_OK, m_Status.DetectVidStd(detected));   // still attached
    EXPECT_EQ(NURVO_OK, m_Status.DetachUnlock());
    EXPECT_EQ(NURVO_OK, m_Status.Detach());
}

// The destructor of an object whose Detach times out waits for the open
// section to close: the call inside it still works, nothing is freed under
// it.
TEST_F(KyAvInputStatusTest, DestructionWaitsForACallInProgress)
{
    Open(NoSignal);
    KyAvInputStatus* status = new KyAvInputStatus;
    ASSERT_EQ(NURVO_OK, status->AttachToPort(&m_Device, 1));
    ASSERT_EQ(NURVO_OK, status->DetachLock());
    EXPECT_EQ(NURVO_E_TIMEOUT, status->Detach());
    std::thread call([status] {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        KyDetVidStd detected;
        EXPECT_EQ(NURVO_OK, status->DetectVidStd(detected));
        status->DetachUnlock();
    });
    delete status;
    call.join();
}

TEST_F(KyAvInputStatusTest, StatusOutlivesTheDevicesReference)
{
    int status[12];
    Measure(72, 0, 1, status);
    Open(status);
    ASSERT_EQ(NURVO_OK, m_Status.AttachToPort(&m_Device, 1));
    m_Device.m_pDevice = nullptr;
    m_pInternal->Release();
    m_pInternal = nullptr;
    KyDetVidStd detected;
    EXPECT_EQ(NURVO_OK, m_Status.DetectVidStd(detected));
    EXPECT_EQ(72, detected.m_VidStd.m_VidStd);
}

//-----------------------------------------------------------------------------
// Detection

TEST_F(KyAvInputStatusTest, UnlockedReceiverReportsNothing)
{
    const int flag1Only[12] = {1, 1, 0, 0, 1440, 3840, 1125, 0, 0, 0, 40000000, 1};
    const int flag3Only[12] = {1, 0, 0, 1, 1440, 3840, 1125, 0, 0, 0, 40000000, 1};
    const int unknownFrame[12] = {1, 1, 1, 1, 1000, 3840, 1125, 0, 0, 0, 40000000, 1};
    for (const auto* status : {&NoSignal, &flag1Only, &flag3Only, &unknownFrame})
    {
        Open(*status);
        const KyDetVidStd detected = Detect(1);
        EXPECT_EQ(-1, detected.m_VidStd.m_VidStd);
        EXPECT_EQ(0, detected.m_VidStd.m_Variant);
        EXPECT_EQ(-1, detected.m_LinkStd);
        EXPECT_EQ(-1, detected.m_LinkNr);
        EXPECT_EQ(0, detected.m_Vpid);
        EXPECT_EQ(-1, detected.m_VidStdFull.m_VidStd);
        EXPECT_EQ(-1, detected.m_LinkStdFull);
        StartOver();
    }
}

TEST_F(KyAvInputStatusTest, LockedReceiverReportsTheStandard)
{
    // 1080p25 as the receiver measures it.
    const int p25[12] = {1, 1, 0, 1, 1440, 3840, 1125, 0, 0, 0, 40000000, 1};
    Open(p25);
    const KyDetVidStd detected = Detect(1);
    EXPECT_EQ(72, detected.m_VidStd.m_VidStd);
    EXPECT_EQ(-1, detected.m_LinkStd);
    EXPECT_EQ(-1, detected.m_LinkNr);       // no payload identifier
    EXPECT_EQ(KY_AR_UNKNOWN, detected.m_AspectRatio);
    EXPECT_EQ(72, detected.m_VidStdFull.m_VidStd);
}

TEST_F(KyAvInputStatusTest, DetectionReadsThePayloadIdentifier)
{
    struct Case
    {
        const char* m_Name;
        int m_Frame;            // the standard the receiver measures
        int m_Vpid;
        int m_Rate;
        int m_VidStd;
        int m_LinkStd;
        int m_LinkNr;
        KyAspectRatio m_Aspect;
    };
    const Case cases[] = {
        // link 3 of a quad 3G-SDI 2160p50 picture, 16:9
        {"quad link", 56, static_cast<int>(0x80C0C997u), 2, 50, 0, 3, KY_AR_16_9},
        {"quad link, 4:3", 56, 0x4000C997, 2, 50, 0, 2, KY_AR_4_3},
        {"1080p50 level A", 56, 0x0080C989, 2, 56, -1, 1, KY_AR_16_9},
        // 12G without an identifier: the rate tells 4K
        {"12G", 50, 0, 4, 50, 3, -1, KY_AR_UNKNOWN},
        {"6G", 64, 0, 3, 64, 2, -1, KY_AR_UNKNOWN},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        int status[12];
        Measure(c.m_Frame, c.m_Vpid, c.m_Rate, status);
        Open(status);
        const KyDetVidStd detected = Detect(1);
        EXPECT_EQ(c.m_VidStd, detected.m_VidStd.m_VidStd);
        EXPECT_EQ(c.m_LinkStd, detected.m_LinkStd);
        EXPECT_EQ(c.m_LinkNr, detected.m_LinkNr);
        EXPECT_EQ(c.m_Vpid, detected.m_Vpid);
        EXPECT_EQ(c.m_Aspect, detected.m_AspectRatio);
        EXPECT_EQ(c.m_VidStd, detected.m_VidStdFull.m_VidStd);
        EXPECT_EQ(c.m_LinkStd, detected.m_LinkStdFull);
        StartOver();
    }
}

TEST_F(KyAvInputStatusTest, DownscalingPortReportsTheLinkStandard)
{
    int status[12];
    Measure(50, 0, 4, status);
    Open(status);
    // Port 7 scales 12G to 3G: one link of the 4K picture.
    KyDetVidStd detected = Detect(7);
    EXPECT_EQ(56, detected.m_VidStd.m_VidStd);
    EXPECT_EQ(-1, detected.m_LinkStd);
    EXPECT_EQ(50, detected.m_VidStdFull.m_VidStd);
    EXPECT_EQ(3, detected.m_LinkStdFull);
    ASSERT_EQ(NURVO_OK, m_Status.Detach());
    // Port 1 does not scale.
    detected = Detect(1);
    EXPECT_EQ(50, detected.m_VidStd.m_VidStd);
    EXPECT_EQ(3, detected.m_LinkStd);
}

TEST_F(KyAvInputStatusTest, PortWithoutReceiverBlockFails)
{
    Open(NoSignal);
    Detect(5, NURVO_E_NOT_FOUND);
}

} // namespace
