// The DVB carrier-ID GUID a port of an emulated card gives the record.
#include "EmulationFixture.h"

#include "Nurvo.h"

#include <gtest/gtest.h>

#include <string>
#include "DefaultCards.h"

namespace {


class KyDvbCidGuidTest : public EmulationFixture
{
protected:
    void SetUp() override
    {
        EmulationFixture::SetUp();
        // Port 3 of the default classic card can carry a carrier ID.
        std::string cards = EmuControl::DefaultDescription();
        const std::string port3 = "[port 3]\ncaps = INPUT OUTPUT ASI SDI";
        const size_t at = cards.find(port3);
        ASSERT_NE(std::string::npos, at);
        cards.insert(at + port3.size(), " DVBCID");
        WriteCards(cards);
    }
    void TearDown() override
    {
        m_Device.Detach();
        EmulationFixture::TearDown();
    }
    KyDevice m_Device;
};

TEST_F(KyDvbCidGuidTest, ThePortsGuidOrTheDevicesRefusal)
{
    KyDvbCidPars cid;
    cid.m_GuidHigh = cid.m_GuidLow = 0xA5A5A5A5;
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, cid.GetGuid(nullptr, 3));
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, cid.GetGuid(&m_Device, 3));
    ASSERT_EQ(NURVO_OK, m_Device.AttachToSerial(Orb0Serial));
    // A port without the capability: the device's refusal, the GUID as it was.
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, cid.GetGuid(&m_Device, 1));
    EXPECT_EQ(0xA5A5A5A5u, cid.m_GuidHigh);
    EXPECT_EQ(0xA5A5A5A5u, cid.m_GuidLow);

    // Vendor 0x1A0E, 0xFFFE, model code 0xD and the serial's low 14 bits.
    ASSERT_EQ(NURVO_OK, cid.GetGuid(&m_Device, 3));
    const unsigned long long guid = (0x1A0EULL << 40) | (0xFFFEULL << 24) | (0xDULL << 15) |
                                    (static_cast<unsigned long long>(Orb0Serial) & 0x3FFF);
    EXPECT_EQ(static_cast<unsigned int>(guid >> 32), cid.m_GuidHigh);
    EXPECT_EQ(static_cast<unsigned int>(guid), cid.m_GuidLow);
}

} // namespace
