// The advanced demodulator in the Windows build: virtually attached to the
// host-demodulation card that the Linux build's emulation bridge serves,
// it turns the kit's DVB-T samples into the transmitted packets, as on Linux.
#include "AdvDemodReception.h"
#include "WineEmulation.h"

#include <gtest/gtest.h>

namespace {

class KyAdvDemodWindowsTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { WineEmulation::UseCards(AdvDemodCard()); }
    void SetUp() override { WineEmulation::Use(); }
    void TearDown() override
    {
        m_Demod.Detach(0);
        m_Device.Detach();
        WineEmulation::Leave();
    }
    void AttachVirtually()
    {
        ASSERT_EQ(NURVO_OK, m_Device.AttachToType(2139));
        ASSERT_EQ(NURVO_OK, m_Demod.AttachVirtual(&m_Device, &AdvDemodSource::Read, &m_Source));
    }

    KyDevice m_Device;
    KyAdvDemod m_Demod;
    AdvDemodSource m_Source;
};

TEST_F(KyAdvDemodWindowsTest, DvbtSamplesComeOutAsStreamAndConstellation)
{
    CheckDvbtReception(m_Demod, m_Source, [this] { AttachVirtually(); });
}

} // namespace
