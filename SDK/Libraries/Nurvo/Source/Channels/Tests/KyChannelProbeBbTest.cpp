// The access probe of the ASI/SDI ports of an emulated block-based card:
// the port's receive or transmit function and its DMA function are probed,
// and a block that another user holds makes the port busy.
#include "DefaultCards.h"
#include "EmulationFixture.h"
#include "Device/IDevice.h"
#include "Proxies/KyAf.h"

#include <gtest/gtest.h>

#include <string>

namespace {


// The default card's ASI/SDI ports carry their functions: port 1 (an
// input) receives, port 2 (an output) transmits, each with its DMA function.
// The same card without any function block:
const char* const BareCard = R"(
[card]
name = bare2180
family = kypcie
type-number = 2180
serial = 4702180000031
[port 1]
caps = INPUT OUTPUT ASI SDI
io-config = IODIR INPUT
[port 2]
caps = INPUT OUTPUT ASI SDI
io-config = IODIR OUTPUT
)";

class KyChannelProbeBb : public EmulationFixture
{
protected:
    void TearDown() override
    {
        m_Device.Detach();
        EmulationFixture::TearDown();
    }
    void Attach(bool withFunctions)
    {
        WriteCards(withFunctions ? std::string(EmuControl::DefaultDescription()) : std::string(BareCard));
        ASSERT_EQ(m_Device.AttachToSerial(KyPcie0Serial), NURVO_OK);
        ASSERT_NE(m_Device.m_pDevice->GetProxyCore(), nullptr);
    }
    NURVO_RESULT ProbeInput(int port)
    {
        KyInpChannel channel;
        return channel.AttachToPort(&m_Device, port, true, true);
    }
    NURVO_RESULT ProbeOutput(int port)
    {
        KyOutpChannel channel;
        return channel.AttachToPort(&m_Device, port, true);
    }
    KyDevice m_Device;
};

TEST_F(KyChannelProbeBb, FreePortsAndPortsAnotherUserHolds)
{
    Attach(true);
    EXPECT_EQ(ProbeInput(1), NURVO_OK);
    EXPECT_EQ(ProbeOutput(2), NURVO_OK);

    // Another user of the card takes the port's function.
    struct Case
    {
        KyAfType m_Type;
        int m_Port;
        bool m_Input;
    };
    for (const Case& c : {Case{KY_AF_ASISDIRX, 1, true}, Case{KY_AF_ASISDITX, 2, false}})
    {
        KyDevice other;
        ASSERT_EQ(other.AttachToSerial(KyPcie0Serial), NURVO_OK);
        KyAf held;
        ASSERT_EQ(held.Init(c.m_Type, other.m_pDevice->GetProxyCore(), c.m_Port - 1), NURVO_OK);
        ASSERT_EQ(held.ExclAccess(KY_EXCL_ACCESS_ACQUIRE), NURVO_OK);
        EXPECT_EQ(c.m_Input ? ProbeInput(c.m_Port) : ProbeOutput(c.m_Port), NURVO_E_IN_USE)
            << "port " << c.m_Port;
        // The probe took nothing: once given back, the port is free.
        ASSERT_EQ(held.ExclAccess(KY_EXCL_ACCESS_RELEASE), NURVO_OK);
        EXPECT_EQ(c.m_Input ? ProbeInput(c.m_Port) : ProbeOutput(c.m_Port), NURVO_OK);
        other.Detach();
    }
}

TEST_F(KyChannelProbeBb, PortWithoutItsFunctionsCannotBeTaken)
{
    Attach(false);
    EXPECT_GE(ProbeInput(1), 4096u);
    EXPECT_GE(ProbeOutput(2), 4096u);
}

} // namespace
