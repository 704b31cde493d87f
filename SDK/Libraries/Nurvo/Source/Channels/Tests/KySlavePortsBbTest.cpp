// The slave ports of block-based channels on an emulated four-port card:
// the partner inputs a receive channel runs and the partner outputs a
// transmit channel drives, their configuration, modes and release.
#include "Channels/AsiSdiRxSlavePorts_Bb2.h"
#include "Channels/AsiSdiTxSlavePorts_Bb2.h"
#include "EmulationFixture.h"
#include "Nurvo.h"
#include "Proxies/KyAf.h"
#include "Proxies/KyPalSdiRx.h"
#include "Proxies/KyProxySdiTxBlocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// Runs receive and transmit slave sets against a card described in text and checks them from two
// sides. SetUp writes the card text and then attaches by this serial, which has to equal the one
// in the text. A request tap can copy the driver requests a set sends into m_Seen, or fail a
// chosen one, and Seen filters that list. The state of the blocks is read by a separate KyAf on
// the same port, so the tests don't rely on what the set says of itself.
constexpr int64_t SlaveCardSerial = 4702180000077;
constexpr int GroupIoDir = 0;
// A direction is a pair of value and sub-value. A plain input has ValueInput in both, while a
// double-buffer partner pairs an output value with ValueDblBuf and names its port in the first
// extra parameter.
constexpr int ValueInput = 21;
constexpr int ValueIntInput = 22;
constexpr int ValueIntOutput = 23;
constexpr int ValueMonitor = 24;
constexpr int ValueOutput = 25;
constexpr int ValueDblBuf = 27;
// Bits 8 to 15 are 0xCD, the byte the request tap filters on; a code with another byte there would
// never reach m_Seen.
constexpr unsigned PhyOnlyRxIoctl = 0xC058CDAE;
// Commands are matched against the third word of the request header. The tests also look for
// command 0, which marks an attach.
constexpr int CmdConfigure = 1;
constexpr int CmdDetach = 2;

// Port 1 is the master; 2 is a plain input and output, 3 an internal input
// and a double-buffer partner of 1, 4 a monitor of 1 that can neither
// receive nor be an internal input (the driver names the partnered port by
// its index).
const char* const SlaveCard = R"(
[card]
name = slave2180
family = kypcie
type-number = 2180
serial = 4702180000077
driver-version = 2.1.0.400
nw-driver-version = 2.1.0.400

[port 1]
caps = INPUT OUTPUT SDI
io-config = IODIR INPUT INPUT

[port 2]
caps = INPUT OUTPUT SDI
io-config = IODIR INPUT INPUT

[port 3]
caps = INTINPUT INTOUTPUT SDI
io-config = IODIR INTOUTPUT DBLBUF 0

[port 4]
caps = MONITOR SDI
io-config = IODIR MONITOR MONITOR 0

[function AF_ASISDIRX]
port = 2
blocks = DF_CHSDIRXPHYONLY_2

[block DF_CHSDIRXPHYONLY_2]
code = 56

[function AF_SDIPHYONLYRX]
port = 3
blocks = DF_CHSDIRXPHYONLY_3

[block DF_CHSDIRXPHYONLY_3]
code = 56

[function AF_SDIPHYONLYRX]
port = 4
blocks = DF_CHSDIRXPHYONLY_4

[block DF_CHSDIRXPHYONLY_4]
code = 56

[function AF_ASISDITX]
port = 2
blocks = DF_SDITXPHY_2 BC_SDITXP_2

[block DF_SDITXPHY_2]
code = 20

[block BC_SDITXP_2]
code = 18

[function AF_SDIPHYONLYTX]
port = 3
blocks = DF_SDITXPHY_3 BC_SDITXP_3

[block DF_SDITXPHY_3]
code = 20

[block BC_SDITXP_3]
code = 18

[function AF_ASISDIMON]
port = 4
blocks = DF_SDITXPHY_4

[block DF_SDITXPHY_4]
code = 20
)";

// One block request: the ioctl, the driver's port index and the command.
struct BlockRequest
{
    unsigned m_Code;
    // Counts from 0, so port 4 of the card text appears here as 3.
    int m_PortIndex;
    int m_Command;
    // The word after the four-word header, which is the rate in a configure command. It is 0 when
    // the request ends before it.
    int32_t m_FirstWord;
};

class KySlavePortsBb : public EmulationFixture
{
protected:
    // The card text must be on disk before the attach looks for its serial. A failed ASSERT leaves
    // SetUp early, and the test body is then not run with a null m_pDevice.
    void SetUp() override
    {
        EmulationFixture::SetUp();
        WriteCards(SlaveCard);
        ASSERT_EQ(NURVO_OK, m_Device.AttachToSerial(SlaveCardSerial));
        m_pDevice = m_Device.m_pDevice;
    }
    // The tap goes first because its lambda holds this fixture's pointer; a request arriving after
    // the fixture is destroyed would write to a dead m_Seen.
    void TearDown() override
    {
        EmuControl::SetRequestTap(nullptr);
        m_Device.Detach();
        EmulationFixture::TearDown();
    }

    // Records the framed block requests; the failing one (code, port index,
    // command) answers a driver error.
    void Record(unsigned failCode = 0, int failPortIndex = -1, int failCommand = -1)
    {
        // The lambda copies the three fail values and the this pointer. m_Seen is not cleared
        // here, so a second call in one test would add to the earlier records.
        EmuControl::SetRequestTap([=](const EmuControl::Request& raw, int& result) {
            // Requests with another type byte may lack this framing, so they are passed on before
            // their argument is read.
            if (((raw.m_Code >> 8) & 0xFF) != 0xCD)
                return false;
            // The size header, then the request: its common header and,
            // when present, its first word.
            const uint8_t* framed = static_cast<const uint8_t*>(raw.m_pArgument);
            uint32_t inSize = 0;
            std::memcpy(&inSize, framed, sizeof(inSize));
            int32_t header[5] = {};
            // The copy is capped at the five words wanted and at the size the request has. A
            // 16-byte request fills four words and leaves header[4] at 0.
            std::memcpy(header, framed + 8, std::min<size_t>(inSize, sizeof(header)));
            const BlockRequest seen{static_cast<unsigned>(raw.m_Code), header[1], header[2], header[4]};
            {
                std::lock_guard<std::mutex> guard(m_Mutex);
                // Recording comes before the decision to fail, so Seen also returns the request
                // that was made to fail.
                m_Seen.push_back(seen);
            }
            // With the defaults nothing can match: a failCode of 0 lacks the 0xCD byte that got
            // the request this far. Record() without arguments therefore only listens.
            if (seen.m_Code != failCode || seen.m_PortIndex != failPortIndex || seen.m_Command != failCommand)
                return false;
            result = -5;
            return true;
        });
    }
    // Returns a copy in order of arrival, so callers can walk it without the lock and compare it
    // with the order of the ports.
    std::vector<BlockRequest> Seen(unsigned code, int command)
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        std::vector<BlockRequest> found;
        for (const BlockRequest& request : m_Seen)
            if (request.m_Code == code && request.m_Command == command)
                found.push_back(request);
        return found;
    }

    // Every output starts at -1, which makes a failed read visible in the later comparison. The
    // second extra parameter is read but not handed back. GetIoConfig wants the index, port - 1,
    // while the config itself holds the port number.
    KyIoConfig IoDirOf(int port)
    {
        KyIoConfig config{port, GroupIoDir, -1, -1, {-1, -1}};
        int64_t par0 = -1;
        int64_t par1 = -1;
        EXPECT_EQ(NURVO_OK, m_pDevice->GetIoConfig(port - 1, GroupIoDir, config.m_Value, config.m_SubValue, par0,
                                                   par1));
        config.m_ParXtra[0] = par0;
        return config;
    }
    // The parameter is a port number counted from 1, unlike the index in the card text: 3 with
    // ValueDblBuf means a partner of port 3. A failed ASSERT leaves this helper but not the
    // calling test.
    void SetIoDir(int port, int value, int subValue, int64_t par)
    {
        KyIoConfig config{port, GroupIoDir, value, subValue, {par, -1}};
        ASSERT_EQ(NURVO_OK, m_pDevice->SetIoConfig(&config, 1));
    }

    // The operational mode a port's block reports to a second user.
    KyOperationalMode RxPhyModeOf(int port, KyAfType type)
    {
        // The type must be a function the card text gives this port, otherwise Init fails. The
        // KyAf is local, so the probe ends with the call.
        KyAf af;
        EXPECT_EQ(NURVO_OK, af.Init(type, m_pDevice->GetProxyCore(), port - 1));
        KyPalCHSDIRXPHYONLY* pal = nullptr;
        EXPECT_EQ(NURVO_OK, af.GetPal(pal));
        // Just a starting value; if the layer is missing, the failed GetPal check reports it and
        // this mode is returned.
        KyOperationalMode mode = KY_OPMODE_RUN;
        if (pal != nullptr)
        {
            EXPECT_EQ(NURVO_OK, pal->GetOperationalMode(mode));
        }
        return mode;
    }
    // P picks the block within the function, PHY or protocol. The mode comes back as a number: 0
    // idle, 1 standby, 2 run.
    template <class P>
    int TxModeOf(int port, KyAfType type)
    {
        KyAf af;
        EXPECT_EQ(NURVO_OK, af.Init(type, m_pDevice->GetProxyCore(), port - 1));
        P* proxy = nullptr;
        // A function without such a block gives -1, which no expected mode equals.
        if (af.GetProxy(proxy) != NURVO_OK)
            return -1;
        KyOperationalMode mode = KY_OPMODE_RUN;
        EXPECT_EQ(NURVO_OK, proxy->GetOperationalMode(mode));
        return mode;
    }

    KyDevice m_Device;
    // Borrowed from m_Device and not released here.
    IDevice* m_pDevice = nullptr;
    std::mutex m_Mutex;
    std::vector<BlockRequest> m_Seen;
};

//-----------------------------------------------------------------------------
// Receive slave ports

TEST_F(KySlavePortsBb, ReceiveSlavesAreNumberedFromOneAndRunInTheMastersStandby)
{
    AsiSdiRxSlavePorts_Bb2 slaves(m_pDevice);
    // Port 3 takes the input direction as the internal input it can be.
    SetIoDir(3, ValueIntInput, ValueIntInput, -1);
    // The card text gives ports 3 and 4 a PHY-only receive function, so both are turned to the
    // internal input before Init. Port 2 keeps the input direction it starts with.
    SetIoDir(4, ValueIntInput, ValueIntInput, -1);
    Record();
    ASSERT_EQ(NURVO_OK, slaves.Init({2, 3, 4}, KY_SDIRATE_HD, true));
    EXPECT_TRUE(slaves.InUse());
    EXPECT_EQ(std::vector<int>({2, 3, 4}), slaves.Ports());

    // Each port's layer configured with the rate on its own driver port.
    const std::vector<BlockRequest> configured = Seen(PhyOnlyRxIoctl, CmdConfigure);
    ASSERT_EQ(3u, configured.size());
    for (size_t i = 0; i < configured.size(); ++i)
    {
        // Ports 2, 3 and 4 are configured in list order, so entry 0 carries index 1 and entry 2
        // carries index 3.
        EXPECT_EQ(static_cast<int>(i) + 1, configured[i].m_PortIndex);
        EXPECT_EQ(KY_SDIRATE_HD, configured[i].m_FirstWord);
    }
    KyIoConfig recorded;
    ASSERT_TRUE(slaves.IoConfigOf(2, recorded));
    EXPECT_EQ(ValueInput, recorded.m_Value);
    ASSERT_TRUE(slaves.IoConfigOf(3, recorded));
    EXPECT_EQ(ValueIntInput, recorded.m_Value);
    // Port 1 is the master and not in the set, so there is no record to return.
    EXPECT_FALSE(slaves.IoConfigOf(1, recorded));

    const struct
    {
        // Standby is the one mode the slaves do not copy: they run in it already. Idle comes last,
        // so the slaves have to leave run again.
        KyOperationalMode m_Master;
        KyOperationalMode m_Slaves;
    } modes[] = {{KY_OPMODE_STANDBY, KY_OPMODE_RUN}, {KY_OPMODE_RUN, KY_OPMODE_RUN}, {KY_OPMODE_IDLE, KY_OPMODE_IDLE}};
    for (const auto& mode : modes)
    {
        ASSERT_EQ(NURVO_OK, slaves.SetOperationalMode(mode.m_Master));
        EXPECT_EQ(mode.m_Slaves, RxPhyModeOf(2, KY_AF_ASISDIRX)) << "master mode " << mode.m_Master;
        EXPECT_EQ(mode.m_Slaves, RxPhyModeOf(3, KY_AF_SDIPHYONLYRX)) << "master mode " << mode.m_Master;
        EXPECT_EQ(mode.m_Slaves, RxPhyModeOf(4, KY_AF_SDIPHYONLYRX)) << "master mode " << mode.m_Master;
    }

    // A set in use refuses a new list and keeps the old one, even when the new list is part of it.
    EXPECT_EQ(NURVO_E_IN_USE, slaves.Init({2}, KY_SDIRATE_SD, true));
    EXPECT_EQ(std::vector<int>({2, 3, 4}), slaves.Ports());

    // The slaves were left idle by the table, so they are set running again; otherwise the idle
    // check after CleanUp would prove nothing.
    ASSERT_EQ(NURVO_OK, slaves.SetOperationalMode(KY_OPMODE_STANDBY));
    slaves.CleanUp();
    EXPECT_FALSE(slaves.InUse());
    EXPECT_EQ(KY_OPMODE_IDLE, RxPhyModeOf(2, KY_AF_ASISDIRX));
    // The count covers the whole recording, so an extra detach sent by the refused Init would show
    // up here.
    EXPECT_EQ(3u, Seen(PhyOnlyRxIoctl, CmdDetach).size());
    EXPECT_EQ(NURVO_OK, slaves.Init({2}, KY_SDIRATE_SD, false));
}

TEST_F(KySlavePortsBb, AnEmptyReceiveSetTakesNothingAndMayBeInitialisedAgain)
{
    AsiSdiRxSlavePorts_Bb2 slaves(m_pDevice);
    ASSERT_EQ(NURVO_OK, slaves.Init({}, KY_SDIRATE_SD, true));
    // An empty list succeeds without marking the set as used. That is why later calls have nothing
    // to do and return OK, and why a second Init is not refused.
    EXPECT_FALSE(slaves.InUse());
    EXPECT_EQ(NURVO_OK, slaves.SetOperationalMode(KY_OPMODE_RUN));
    EXPECT_EQ(NURVO_OK, slaves.SetIoConfig(KyIoConfig{0, GroupIoDir, ValueInput, ValueInput, {-1, -1}}));
    EXPECT_EQ(NURVO_OK, slaves.Init({2}, KY_SDIRATE_SD, true));
}

TEST_F(KySlavePortsBb, AFailingConfigureReleasesEveryReceiveSlave)
{
    SetIoDir(3, ValueIntInput, ValueIntInput, -1);
    SetIoDir(4, ValueIntInput, ValueIntInput, -1);
    // The last of three slaves fails its configuration.
    {
        AsiSdiRxSlavePorts_Bb2 slaves(m_pDevice);
        // Index 3 is port 4, the last in the list, so two ports are already configured when the
        // error comes and must be given back.
        Record(PhyOnlyRxIoctl, 3, CmdConfigure);
        EXPECT_NE(NURVO_OK, slaves.Init({2, 3, 4}, KY_SDIRATE_3G, true));
        EXPECT_FALSE(slaves.InUse());
        EXPECT_TRUE(slaves.Ports().empty());
        // Every layer attached was detached again, the failing one too.
        std::set<int> attached;
        // Sets drop repeats: what counts is which ports were attached and detached, not how often.
        for (const BlockRequest& request : Seen(PhyOnlyRxIoctl, 0))
            attached.insert(request.m_PortIndex);
        std::set<int> detached;
        for (const BlockRequest& request : Seen(PhyOnlyRxIoctl, CmdDetach))
            detached.insert(request.m_PortIndex);
        EXPECT_EQ(std::set<int>({1, 2, 3}), attached);
        EXPECT_EQ(attached, detached);
        // Without the tap the same object and list succeed, which shows that the failed Init left
        // nothing behind.
        EmuControl::SetRequestTap(nullptr);
        ASSERT_EQ(NURVO_OK, slaves.Init({2, 3, 4}, KY_SDIRATE_3G, true));
    }
    // A port without the function fails the whole set.
    AsiSdiRxSlavePorts_Bb2 slaves(m_pDevice);
    // Port 2 opens before port 1 fails, so the set has to drop a port it already took.
    EXPECT_EQ(NURVO_E_NOT_FOUND, slaves.Init({2, 1}, KY_SDIRATE_SD, true));
    EXPECT_FALSE(slaves.InUse());
}

TEST_F(KySlavePortsBb, AnInputDirectionBecomesTheInternalInputWhereThatIsAllAPortHas)
{
    const struct
    {
        int m_Port;
        // Port 2 has INPUT and keeps it, port 3 has only INTINPUT and gets that, and port 4 has
        // neither, so the direction is written as asked.
        int m_Written;
    } cases[] = {{2, ValueInput}, {3, ValueIntInput}, {4, ValueInput}};
    ASSERT_EQ(NURVO_OK, AsiSdiRxSlavePorts_Bb2::SetIoConfig(
                            m_pDevice, {2, 3, 4}, KyIoConfig{0, GroupIoDir, ValueInput, ValueInput, {-1, -1}}));
    for (const auto& c : cases)
    {
        const KyIoConfig written = IoDirOf(c.m_Port);
        EXPECT_EQ(c.m_Written, written.m_Value) << "port " << c.m_Port;
        EXPECT_EQ(c.m_Written, written.m_SubValue) << "port " << c.m_Port;
    }
    // The master's port is not among them.
    EXPECT_EQ(ValueInput, IoDirOf(1).m_Value);

    // The member form reads back what the ports now say.
    AsiSdiRxSlavePorts_Bb2 slaves(m_pDevice);
    ASSERT_EQ(NURVO_OK, slaves.Init({3}, KY_SDIRATE_SD, true));
    // The value is converted for port 3, but the extra parameters 5 and 6 must pass through
    // unchanged.
    ASSERT_EQ(NURVO_OK, slaves.SetIoConfig(KyIoConfig{0, GroupIoDir, ValueInput, ValueInput, {5, 6}}));
    KyIoConfig recorded;
    ASSERT_TRUE(slaves.IoConfigOf(3, recorded));
    EXPECT_EQ(ValueIntInput, recorded.m_Value);
    EXPECT_EQ(5, recorded.m_ParXtra[0]);
    EXPECT_EQ(6, recorded.m_ParXtra[1]);
}

//-----------------------------------------------------------------------------
// Transmit slave ports

TEST_F(KySlavePortsBb, TheDoubleBufferPartnersAndMonitorsOfAPortAreFound)
{
    // Makes port 2 a partner of port 3, which is itself a partner of port 1. The search must not
    // follow that chain: port 1 finds 3 and 4, not 2.
    SetIoDir(2, ValueOutput, ValueDblBuf, 3);
    AsiSdiTxSlavePorts_Bb2 slaves(m_pDevice);
    const struct
    {
        int m_Port;
        std::vector<int> m_Partners;
    } cases[] = {{1, {3, 4}}, {2, {}}, {3, {2}}};
    for (const auto& c : cases)
    {
        // The 99 must be gone afterwards, so the call replaces the list even when it finds no
        // partner.
        std::vector<int> partners = {99};
        ASSERT_EQ(NURVO_OK, slaves.GetDblBufPorts(c.m_Port, partners));
        EXPECT_EQ(c.m_Partners, partners) << "port " << c.m_Port;
    }
}

TEST_F(KySlavePortsBb, TransmitSlavesTakeTheirFunctionAndSwitchWithTheMaster)
{
    // Port 2 starts as an input and has to be an output before Init picks its function.
    SetIoDir(2, ValueOutput, ValueOutput, 1);
    AsiSdiTxSlavePorts_Bb2 slaves(m_pDevice);
    // Each port is opened with the function its direction names (an output,
    // an internal output's PHY-only function, a monitor).
    ASSERT_EQ(NURVO_OK, slaves.Init({2, 3, 4}));
    EXPECT_EQ(NURVO_E_IN_USE, slaves.Init({2}));
    EXPECT_EQ(std::vector<int>({2, 3, 4}), slaves.Ports());

    // Standby: PHYs to standby, an output's protocol block runs; the
    // internal output's sub-value (DBLBUF) leaves its protocol block alone.
    const struct
    {
        KyOperationalMode m_Mode;
        // In standby the PHYs report 1 while the protocol block of port 2 already reports 2; going
        // on to run changes the PHYs alone.
        int m_Phy;
        int m_OutputProtocol;
        int m_DblBufProtocol;
    } modes[] = {{KY_OPMODE_STANDBY, 1, 2, 0}, {KY_OPMODE_RUN, 2, 2, 0}, {KY_OPMODE_IDLE, 0, 0, 0}};
    for (const auto& mode : modes)
    {
        ASSERT_EQ(NURVO_OK, slaves.SetOperationalMode(mode.m_Mode));
        EXPECT_EQ(mode.m_Phy, TxModeOf<KyProxySDITXPHY>(2, KY_AF_ASISDITX)) << "mode " << mode.m_Mode;
        EXPECT_EQ(mode.m_Phy, TxModeOf<KyProxySDITXPHY>(3, KY_AF_SDIPHYONLYTX)) << "mode " << mode.m_Mode;
        EXPECT_EQ(mode.m_Phy, TxModeOf<KyProxySDITXPHY>(4, KY_AF_ASISDIMON)) << "mode " << mode.m_Mode;
        EXPECT_EQ(mode.m_OutputProtocol, TxModeOf<KyProxySDITXP>(2, KY_AF_ASISDITX)) << "mode " << mode.m_Mode;
        EXPECT_EQ(mode.m_DblBufProtocol, TxModeOf<KyProxySDITXP>(3, KY_AF_SDIPHYONLYTX)) << "mode " << mode.m_Mode;
    }

    // Pixel offsets go to the ports of the set only.
    EXPECT_EQ(NURVO_OK, slaves.SetPixelOffset(12));
    EXPECT_EQ(NURVO_OK, slaves.SetPixelOffset({{3, 7}}));
    // Port 2 is in the set, but port 1 is not, and one such port is enough to fail the call.
    EXPECT_EQ(NURVO_E_NO_SUCH_PORT, slaves.SetPixelOffset({{2, 1}, {1, 7}}));

    ASSERT_EQ(NURVO_OK, slaves.SetOperationalMode(KY_OPMODE_RUN));
    slaves.CleanUp();
    EXPECT_TRUE(slaves.Ports().empty());
    EXPECT_EQ(0, TxModeOf<KyProxySDITXPHY>(2, KY_AF_ASISDITX));
    EXPECT_EQ(0, TxModeOf<KyProxySDITXP>(2, KY_AF_ASISDITX));
    EXPECT_EQ(NURVO_OK, slaves.Init({4}));
}

TEST_F(KySlavePortsBb, AFailedTransmitInitLeavesTheSetEmpty)
{
    AsiSdiTxSlavePorts_Bb2 slaves(m_pDevice);
    // Port 1 (an input) has no transmit function.
    EXPECT_EQ(NURVO_E_NOT_FOUND, slaves.Init({3, 1}));
    EXPECT_TRUE(slaves.Ports().empty());
    EXPECT_EQ(NURVO_OK, slaves.Init({3}));
    // The use check comes before the list is looked at: even an empty list is refused once a port
    // is held.
    EXPECT_EQ(NURVO_E_IN_USE, slaves.Init({}));
}

TEST_F(KySlavePortsBb, AnOutputDirectionIsWrittenAsWhatEachPortCanBe)
{
    const struct
    {
        int m_Port;
        // Each port gets the output kind among its caps: OUTPUT for 2, INTOUTPUT for 3 and MONITOR
        // for 4.
        int m_Written;
    } cases[] = {{2, ValueOutput}, {3, ValueIntOutput}, {4, ValueMonitor}};
    ASSERT_EQ(NURVO_OK, AsiSdiTxSlavePorts_Bb2::SetIoConfig(
                            m_pDevice, {2, 3, 4}, KyIoConfig{0, GroupIoDir, ValueOutput, ValueOutput, {1, -1}}));
    for (const auto& c : cases)
    {
        const KyIoConfig written = IoDirOf(c.m_Port);
        EXPECT_EQ(c.m_Written, written.m_Value) << "port " << c.m_Port;
        EXPECT_EQ(c.m_Written, written.m_SubValue) << "port " << c.m_Port;
        EXPECT_EQ(1, written.m_ParXtra[0]) << "port " << c.m_Port;
    }
    // A double-buffer direction is written as asked.
    ASSERT_EQ(NURVO_OK, AsiSdiTxSlavePorts_Bb2::SetIoConfig(
                            m_pDevice, {3}, KyIoConfig{0, GroupIoDir, ValueOutput, ValueDblBuf, {1, -1}}));
    // The plain output above became ValueIntOutput on this port; with ValueDblBuf as sub-value the
    // conversion is skipped.
    EXPECT_EQ(ValueOutput, IoDirOf(3).m_Value);
}

} // namespace
