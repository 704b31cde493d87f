// The public channels' attach checks and access probe on an emulated
// classic card.
#include "EmulationFixture.h"
#include "Hal/OrbIoctl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

constexpr int EmuStatusInUse = 65546;

// The default ORB-2144 with ports of other kinds: port 1 both ways
// configured as input, port 2 an IP port, port 3 both ways configured as
// output, port 4 an output only.
std::string ProbeCards()
{
    std::string cards = EmuControl::DefaultDescription();
    const auto replace = [&cards](const std::string& from, const std::string& to) {
        const size_t at = cards.find(from);
        if (at != std::string::npos)
            cards.replace(at, from.size(), to);
    };
    replace("[port 2]\ncaps = INPUT OUTPUT ASI SDI\nio-config = IODIR INPUT INPUT\n", "[port 2]\ncaps = IP\n");
    replace("caps = INPUT OUTPUT ASI SDI FAILSAFE\n", "caps = OUTPUT FAILSAFE\n");
    return cards;
}

class KyChannelProbe : public EmulationFixture
{
protected:
    void SetUp() override
    {
        EmulationFixture::SetUp();
        WriteCards(ProbeCards());
        ASSERT_EQ(m_Device.AttachToSerial(4702144000017), NURVO_OK);
    }
    void TearDown() override
    {
        EmuControl::SetRequestTap(nullptr);
        m_Device.Detach();
        EmulationFixture::TearDown();
    }
    KyDevice m_Device;
};

struct ProbeCase
{
    bool m_Input;
    int m_Port;
    bool m_Exclusive;
    bool m_ProbeOnly;
    NURVO_RESULT m_Result;
};

TEST_F(KyChannelProbe, AttachChecksPerPort)
{
    const ProbeCase cases[] = {
        {true, 1, true, true, NURVO_OK},
        {false, 3, false, true, NURVO_OK},
        // A port that can go both ways is probed in its configured direction.
        {true, 3, true, true, NURVO_E_NO_KY_INPUT},
        {false, 1, false, true, NURVO_E_NO_KY_OUTPUT},
        // IP ports need exclusive input and are free without asking.
        {true, 2, false, true, NURVO_E_EXCL_MANDATORY},
        {true, 2, true, true, NURVO_OK},
        {false, 2, false, true, NURVO_OK},
        {true, 4, true, true, NURVO_E_NO_KY_INPUT},
        {false, 4, false, true, NURVO_OK},
        {true, 0, true, true, NURVO_E_NO_SUCH_PORT},
        {true, 5, true, true, NURVO_E_NO_SUCH_PORT},
        {false, 0, false, true, NURVO_E_NO_SUCH_PORT},
        {false, 5, false, true, NURVO_E_NO_SUCH_PORT},
        // Without probe: no implementation fits an output-only port without
        // a kind; an ASI port gets its channel.
        {false, 4, false, false, NURVO_E_NOT_SUPPORTED},
        {true, 1, true, false, NURVO_OK},
    };
    for (const ProbeCase& c : cases)
    {
        KyInpChannel input;
        KyOutpChannel output;
        const NURVO_RESULT result =
            c.m_Input ? input.AttachToPort(&m_Device, c.m_Port, c.m_Exclusive, c.m_ProbeOnly)
                      : output.AttachToPort(&m_Device, c.m_Port, c.m_ProbeOnly);
        EXPECT_EQ(result, c.m_Result) << (c.m_Input ? "input" : "output") << " port " << c.m_Port;
        if (!c.m_ProbeOnly && result == NURVO_OK)
        {
            EXPECT_EQ(NURVO_OK, c.m_Input ? input.Detach(0) : output.Detach(0));
        }
        // Nothing stays attached.
        KyHwFuncDesc desc;
        EXPECT_EQ(input.GetDescriptor(desc), NURVO_E_NOT_ATTACHED);
        EXPECT_EQ(output.GetDescriptor(desc), NURVO_E_NOT_ATTACHED);
        EXPECT_EQ(input.Detach(0), NURVO_E_NOT_ATTACHED);
        EXPECT_EQ(output.Detach(0), NURVO_E_NOT_ATTACHED);
    }
}

TEST_F(KyChannelProbe, DeviceMustBeAttached)
{
    KyDevice unattached;
    KyInpChannel input;
    KyOutpChannel output;
    EXPECT_EQ(input.AttachToPort(nullptr, 1, true, true), NURVO_E_DEVICE);
    EXPECT_EQ(input.AttachToPort(&unattached, 1, true, true), NURVO_E_DEVICE);
    EXPECT_EQ(output.AttachToPort(nullptr, 2, true), NURVO_E_DEVICE);
    EXPECT_EQ(output.AttachToPort(&unattached, 2, true), NURVO_E_DEVICE);
}

TEST_F(KyChannelProbe, BusyPortAnswersWithTheDriversRefusal)
{
    // The driver reports the probed port in use by another process.
    EmuControl::SetRequestTap([](const EmuControl::Request& r, int& result) {
        _OrbIoctlExclAccessInput input;
        if (r.m_Code != ORB_IOCTL_GEN_CMD)
            return false;
        std::memcpy(&input, static_cast<const char*>(r.m_pArgument) + 8, sizeof input);
        if (input.m_Hdr.m_Cmd != ORB_GEN_CMD_EXCL_ACCESS || input.m_SubCmd != ORB_EXCL_PROBE)
            return false;
        result = -EmuStatusInUse;
        return true;
    });
    KyInpChannel input;
    KyOutpChannel output;
    EXPECT_EQ(input.AttachToPort(&m_Device, 1, true, true), NURVO_E_IN_USE);
    EXPECT_EQ(output.AttachToPort(&m_Device, 3, true), NURVO_E_IN_USE);
    // IP ports are not probed.
    EXPECT_EQ(output.AttachToPort(&m_Device, 2, true), NURVO_OK);
}

} // namespace
