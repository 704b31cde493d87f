// Encoder control in the Windows build: the emulated encoder board of
// /dev/Orb3 (port 8), served by the Linux build's emulation bridge, driven
// through the public classes under wine; and the parameters' XML forms,
// whose wide characters are 2-byte units there.
#include "EncBoard.h"
#include "EncTestPars.h"
#include "DefaultCards.h"
#include "WineEmulation.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

class EncControlWindowsTest : public testing::Test
{
protected:
    void SetUp() override { WineEmulation::Use(); }
    void TearDown() override
    {
        m_Enc.Detach();
        m_Device.Detach();
        WineEmulation::Leave();
    }
    void Attach()
    {
        ASSERT_EQ(NURVO_OK, m_Device.AttachToSerial(Orb3Serial));
        ASSERT_EQ(NURVO_OK, m_Enc.AttachToPort(&m_Device, EncPort));
        ASSERT_EQ(NURVO_OK, m_Enc.WaitForInitialized(InitWaitMs));
    }
    int State()
    {
        KyEncControl::OpState s;
        EXPECT_EQ(NURVO_OK, m_Enc.GetOperationalState(s));
        return s.m_State;
    }
    NURVO_RESULT SetState(int state)
    {
        KyEncControl::OpState s;
        s.m_State = state;
        return m_Enc.SetOperationalState(s);
    }
    // The commands in the board's journal since the last call.
    std::string Commands()
    {
        std::ifstream in(WineEmulation::WindowsDir() + "\\encoder-board-orb2195.journal");
        std::string text;
        std::string line;
        for (size_t n = 0; std::getline(in, line); ++n)
            if (n >= m_JournalSeen)
            {
                ++m_JournalSeen;
                if (line.compare(0, 8, "command ") == 0)
                    text += line.substr(8);
            }
        return text;
    }

    KyDevice m_Device;
    KyEncControl m_Enc;
    size_t m_JournalSeen = 0;
};

TEST_F(EncControlWindowsTest, BootVersionsAndTheBoardsStatistics)
{
    Attach();
    EXPECT_EQ(2, State());
    ExpectTheBoardsVersions(m_Enc);
    EXPECT_EQ(NURVO_E_ATTACHED, m_Enc.AttachToPort(&m_Device, EncPort));

    KyEncControl other;
    EXPECT_EQ(NURVO_E_NO_ENCODER, other.AttachToPort(&m_Device, 1));
    EXPECT_EQ(NURVO_E_NO_SUCH_PORT, other.AttachToPort(&m_Device, 10));
    int major = 0, minor = 0, bugfix = 0, build = 0;
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, other.GetEncVersion(major, minor, bugfix, build));

    int count = 8;
    KyStatistic stats[8];
    ASSERT_EQ(NURVO_OK, m_Enc.GetSupportedStatistics(count, stats));
    EXPECT_EQ(29, stats[0].m_StatisticId);
    EXPECT_EQ(26, stats[7].m_StatisticId);
    stats[0].m_IdXtra[0] = 0;
    stats[1].m_IdXtra[0] = 7;
    ASSERT_EQ(NURVO_OK, m_Enc.GetStatistics(8, stats));
    for (const KyStatistic& s : stats)
        EXPECT_EQ(NURVO_OK, s.m_NurvoResult) << s.m_StatisticId;
    double temperature = 0.0;
    EXPECT_EQ(NURVO_OK, m_Enc.GetStatistic(23, temperature));
    EXPECT_EQ(45.0, temperature);

    // Detached, the port is free for another control, which boots it again.
    ASSERT_EQ(NURVO_OK, m_Enc.Detach());
    ASSERT_EQ(NURVO_OK, other.AttachToPort(&m_Device, EncPort));
    EXPECT_EQ(NURVO_OK, other.WaitForInitialized(InitWaitMs));
    EXPECT_EQ(NURVO_OK, other.Detach());
}

// Parameters go to the board and come back; running, a change the board
// refuses, stopping: the board's journal shows the commands.
TEST_F(EncControlWindowsTest, ParametersRunAndStopOnTheBoard)
{
    Attach();
    Commands();
    const KyEncPars base = H264Record();
    ASSERT_EQ(NURVO_OK, m_Enc.SetEncPars(base));
    KyEncPars now;
    ASSERT_EQ(NURVO_OK, m_Enc.GetEncPars(now));
    EXPECT_TRUE(now == base);
    ASSERT_EQ(NURVO_OK, SetState(3));
    EXPECT_EQ(3, State());
    Commands();

    // The board takes quantization tables 0 to 4: it refuses 5, and the
    // parameters in force are written again.
    KyEncPars next = base;
    next.m_VidPars.H264()->m_QuantizationTable = 5;
    EXPECT_EQ(NURVO_E_INVALID_PARS, m_Enc.SetEncPars(next));
    EXPECT_EQ("32", Commands());
    EXPECT_EQ(3, State());
    ASSERT_EQ(NURVO_OK, m_Enc.GetEncPars(now));
    EXPECT_TRUE(now == base);
    bool seamless = false;
    EXPECT_EQ(NURVO_OK, m_Enc.IsSeamless(base, seamless));
    EXPECT_TRUE(seamless);

    ASSERT_EQ(NURVO_OK, SetState(2));
    EXPECT_EQ(2, State());
    EXPECT_EQ(NURVO_E_INVALID_ARG, SetState(4));
    // Detach while encoding stops the encoder.
    ASSERT_EQ(NURVO_OK, SetState(3));
    Commands();
    ASSERT_EQ(NURVO_OK, m_Enc.Detach());
    EXPECT_EQ("36", Commands());
}

TEST(EncParsXmlWindowsTest, RoundTripsWithTwoByteWideCharacters)
{
    for (const KyEncPars& original : {KyEncPars(EncModelB), H264Record(), EveryMemberChanged()})
    {
        KyEncPars written = original;
        std::wstring xml;
        ASSERT_EQ(NURVO_OK, written.ToXml(xml));
        KyEncPars read;
        ASSERT_EQ(NURVO_OK, read.FromXml(xml));
        EXPECT_TRUE(read == original);
    }
    // Numbers are written as the Linux build writes them.
    std::wstring xml;
    ASSERT_EQ(NURVO_OK, EveryMemberChanged().ToXml(xml));
    EXPECT_NE(std::wstring::npos, xml.find(L"<VolumeAdjustdB>0.00125</VolumeAdjustdB>"));
    EXPECT_NE(std::wstring::npos, xml.find(L"<VolumeAdjustdB>12.3456</VolumeAdjustdB>"));
    EXPECT_NE(std::wstring::npos, xml.find(L"<Bitrate>31000000</Bitrate>"));
}

} // namespace
