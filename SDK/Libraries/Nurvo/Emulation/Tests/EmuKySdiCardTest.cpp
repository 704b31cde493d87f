// The default set's memoryless SDI card /dev/KyPcie4 through the library:
// its listing, port capabilities and sub-ports, the I/O standards each port
// takes, matrix port sets and the engine on it, its blocks, stream alignment
// and video clock.
#include "Nurvo.h"

#include "DefaultCards.h"
#include "EmulationFixture.h"
#include "Device/IDevice.h"
#include "Matrix/MxPortImpl.h"
#include "Proxies/KyAf.h"
#include "Proxies/KyPalSdiRx.h"
#include "Proxies/KyProxyCORE.h"
#include "Proxies/KyProxyDataPath.h"
#include "Proxies/KyProxySdiTxBlocks.h"
#include "Proxies/KyProxyTsBlocks.h"

#include <memory>
#include <string>
#include <vector>

namespace {

// Exercises one emulated SDI card through the public device class and, where that hides something,
// through the internal device interface behind it. The fixture attaches the card by serial number
// before each test and detaches it afterwards, so the tests share only the attached device. Public
// calls count ports from 1 and internal ones from 0, hence the many "port - 1" arguments. Two
// tests detach, rewrite the card description and then attach or load again, because a changed
// description has to be read anew.
constexpr int64_t SdiCardSerial = KyPcie4Serial;
constexpr const char* SdiCardPath = "/dev/KyPcie4";

int CapIndex(const char* name)
{
    // Starting at -1 lets HasCap tell a name that was not found from a valid index, as the result
    // of the lookup itself is not looked at.
    int index = -1;
    KyCapDefs::Instance()->GetCapIdx(name, index);
    return index;
}

// Takes a port counted from 1 and tests one bit of the port's capability set. A name without an
// index gives false, just like a capability that the port lacks.
bool HasCap(KyDevice& device, int port, const char* name)
{
    const int index = CapIndex(name);
    return index >= 0 && (device.m_pDevice->PortCaps(port - 1) & KyCaps(index)) != 0;
}

class EmuKySdiCard : public EmulationFixture
{
protected:
    // The base class comes first because the emulated cards have to be in place before anything
    // can attach to one.
    void SetUp() override
    {
        EmulationFixture::SetUp();
        ASSERT_EQ(NURVO_OK, m_Device.AttachToSerial(SdiCardSerial));
    }
    // Undoes SetUp in reverse: the device lets go of the card before the emulation under it is
    // taken down. Tests that have already detached pass through here as well, so a second Detach
    // has to be harmless.
    void TearDown() override
    {
        m_Device.Detach();
        EmulationFixture::TearDown();
    }

    KyDevice m_Device;
};

TEST_F(EmuKySdiCard, IsListedWithItsEightPortsAndCapabilities)
{
    int found = 0;
    std::vector<KyDeviceDesc> descs(32);
    ASSERT_EQ(NURVO_OK, NurvoDeviceScan(static_cast<int>(descs.size()), found, descs.data(), false, 0));
    // Points into descs, so the vector must keep its size for as long as card is used.
    const KyDeviceDesc* card = nullptr;
    for (int i = 0; i < found; ++i)
        if (descs[static_cast<size_t>(i)].m_Serial == SdiCardSerial)
            card = &descs[static_cast<size_t>(i)];
    ASSERT_NE(nullptr, card);
    EXPECT_EQ(2174, card->m_TypeNumber);
    EXPECT_EQ(0, card->m_Category);
    EXPECT_EQ(8, card->m_NumPorts);
    EXPECT_EQ(4, card->m_NumInputs);
    EXPECT_EQ(4, card->m_NumOutputs);
    EXPECT_TRUE(m_Device.m_pDevice->IsBb20());

    const char* const everyPort[] = {"MATRIX2", "SDI", "HDSDI", "3GSDI", "625I50", "525I59_94",
                                     "1080I50", "720P60",  "1080P50", "1080P60B"};
    const char* const fourK[] = {"QUADLINK", "6GSDI", "12GSDI", "2160P25", "2160P50", "2160P60B"};
    for (int port = 1; port <= 8; ++port)
    {
        SCOPED_TRACE("port " + std::to_string(port));
        // The direction is fixed by position: ports 1 to 4 are inputs only and 5 to 8 outputs
        // only, which agrees with the 4 and 4 counted in the descriptor.
        EXPECT_EQ(port <= 4, HasCap(m_Device, port, "INPUT"));
        EXPECT_EQ(port > 4, HasCap(m_Device, port, "OUTPUT"));
        for (const char* cap : everyPort)
            EXPECT_TRUE(HasCap(m_Device, port, cap)) << cap;
        // Only the first port of each group of four has the 4K capabilities, so for ports 2 to 4
        // and 6 to 8 this expects their absence.
        for (const char* cap : fourK)
            EXPECT_EQ(port == 1 || port == 5, HasCap(m_Device, port, cap)) << cap;
    }

    // A single 6G or 12G link of port 1 or 5 is split into three internal
    // sub-ports beyond the 8 public ones.
    IDevice* device = m_Device.m_pDevice;
    // 8 public ports plus three sub-ports each for ports 1 and 5: 8 + 2 * 3 = 14.
    EXPECT_EQ(14, device->NumPorts());
    EXPECT_EQ(8, device->NumPublicPorts());
    for (int port = 1; port <= 8; ++port)
    {
        SCOPED_TRACE("port " + std::to_string(port));
        // The argument counts from 0 but the returned numbers count from 1: for port 5 the call is
        // GetSubPorts(4) and the answer is 12, 13, 14.
        const std::vector<int> want = port == 1 ? std::vector<int>{9, 10, 11}
                                      : port == 5 ? std::vector<int>{12, 13, 14}
                                                  : std::vector<int>{};
        EXPECT_EQ(!want.empty(), device->HasSubPorts(port - 1));
        EXPECT_EQ(want, device->GetSubPorts(port - 1));
    }
    const char* const singleLink[] = {"MATRIX2", "6GSDI", "12GSDI", "2160P25", "2160P50", "2160P60B"};
    // A sub-port has a direction capability of its own, INTINPUT or INTOUTPUT, so code that looks
    // for INPUT or OUTPUT does not pick it up as a connector.
    const char* const notOnSubPorts[] = {"INPUT", "OUTPUT", "QUADLINK", "3GSDI", "1080P50", "1080I50"};
    for (int port = 9; port <= 14; ++port)
    {
        SCOPED_TRACE("sub-port " + std::to_string(port));
        EXPECT_EQ(port <= 11, HasCap(m_Device, port, "INTINPUT"));
        EXPECT_EQ(port > 11, HasCap(m_Device, port, "INTOUTPUT"));
        for (const char* cap : singleLink)
            EXPECT_TRUE(HasCap(m_Device, port, cap)) << cap;
        for (const char* cap : notOnSubPorts)
            EXPECT_FALSE(HasCap(m_Device, port, cap)) << cap;
        EXPECT_FALSE(device->HasSubPorts(port - 1));
    }
    // The sub-ports are not public.
    int value = -1;
    // Port 9 exists inside the device, as index 8, yet the public call refuses it. The next test
    // therefore reads the sub-ports through the internal interface.
    EXPECT_EQ(NURVO_E_NO_SUCH_PORT, m_Device.GetIoConfig(9, IOSTD, value));
}

TEST_F(EmuKySdiCard, PortsTakeOnlyTheStandardsTheyCarry)
{
    constexpr int SDI = 47, HDSDI = 40, SDI3G = 32, SDI6G = 33, SDI12G = 31;
    constexpr int V625I50 = 89, V1080I50 = 67, V1080P50 = 56, V2160P25 = 64, V2160P50 = 50;
    struct Case
    {
        int m_Value;
        int m_SubValue;
        bool m_FourKOnly;
    };
    const Case cases[] = {
        {SDI, V625I50, false},   {HDSDI, V1080I50, false},  {SDI3G, V1080P50, false},
        {SDI6G, V2160P25, true}, {SDI12G, V2160P50, true},
    };
    for (const Case& c : cases)
        for (int port = 1; port <= 8; ++port)
        {
            SCOPED_TRACE("port " + std::to_string(port) + " value " + std::to_string(c.m_Value));
            // The lower rates go everywhere; 6G and 12G only to ports 1 and 5. Port 2 with value
            // 33, for example, must answer NURVO_E_NOT_SUPPORTED.
            const bool takes = !c.m_FourKOnly || port == 1 || port == 5;
            const NURVO_RESULT set = m_Device.SetIoConfig(port, IOSTD, c.m_Value, c.m_SubValue);
            EXPECT_EQ(takes ? NURVO_OK : NURVO_E_NOT_SUPPORTED, set);
            int value = -1, subValue = -1;
            // Read back after a refusal too: the port must still have a readable standard, and it
            // must not be the refused one.
            ASSERT_EQ(NURVO_OK, m_Device.m_pDevice->GetIoConfig(port - 1, IOSTD, value, subValue));
            if (takes)
            {
                EXPECT_EQ(c.m_Value, value);
                EXPECT_EQ(c.m_SubValue, subValue);
            }
            else
                EXPECT_NE(c.m_Value, value);
            // A 6G or 12G standard of port 1 or 5 reaches its sub-ports;
            // the others leave them as they were.
            if (port != 1 && port != 5)
                continue;
            // The list holds numbers counted from 1, so each is lowered by one again. For port 5
            // with 31 and 50, the indices 11, 12 and 13 must all report 31 and 50.
            for (int sub : m_Device.m_pDevice->GetSubPorts(port - 1))
            {
                ASSERT_EQ(NURVO_OK, m_Device.m_pDevice->GetIoConfig(sub - 1, IOSTD, value, subValue));
                if (c.m_FourKOnly)
                {
                    EXPECT_EQ(c.m_Value, value) << "sub-port " << sub;
                    EXPECT_EQ(c.m_SubValue, subValue) << "sub-port " << sub;
                }
                else
                    EXPECT_NE(c.m_Value, value) << "sub-port " << sub;
            }
        }
}

TEST_F(EmuKySdiCard, PortSetsExpandAndValidate)
{
    struct Case
    {
        int m_Port;
        int m_VidStd;
        int m_LinkStd;
        bool m_Input;
        std::vector<int> m_Expanded;    // sub-ports negative
        NURVO_RESULT m_Result;
    };
    // A single link of port 1 or 5 expands to the card's sub-ports.
    const std::vector<int> in4k = {1, -9, -10, -11}, out4k = {5, -12, -13, -14};
    // Both SMPTE 425 link standards spread the picture over four connectors and so expand to four
    // public ports, while SMPTE 2081 and 2082 use one connector and expand to that port plus its
    // sub-ports.
    const Case cases[] = {
        {1, NURVO_VIDSTD_2160P50, NURVO_VIDLNK_4K_SMPTE425, true, {1, 2, 3, 4}, NURVO_OK},
        {1, NURVO_VIDSTD_2160P50, NURVO_VIDLNK_4K_SMPTE425B, true, {1, 2, 3, 4}, NURVO_OK},
        {5, NURVO_VIDSTD_2160P59_94, NURVO_VIDLNK_4K_SMPTE425, false, {5, 6, 7, 8}, NURVO_OK},
        {5, NURVO_VIDSTD_2160P50, NURVO_VIDLNK_4K_SMPTE425B, false, {5, 6, 7, 8}, NURVO_OK},
        {1, NURVO_VIDSTD_2160P50, NURVO_VIDLNK_4K_SMPTE2082, true, in4k, NURVO_OK},
        {5, NURVO_VIDSTD_2160P60, NURVO_VIDLNK_4K_SMPTE2082, false, out4k, NURVO_OK},
        {1, NURVO_VIDSTD_2160P25, NURVO_VIDLNK_4K_SMPTE2081, true, in4k, NURVO_OK},
        // No link standard: 12G for more than 30 frames/s, 6G for up to 30.
        {1, NURVO_VIDSTD_2160P50, NURVO_VIDLNK_NONE, true, in4k, NURVO_OK},
        {5, NURVO_VIDSTD_2160P25, NURVO_VIDLNK_NONE, false, out4k, NURVO_OK},
        {3, NURVO_VIDSTD_1080P50, NURVO_VIDLNK_NONE, true, {3}, NURVO_OK},
        // A single 4K link only on ports 1 and 5; a port set of the other
        // direction is refused, by the port and by its sub-ports.
        {2, NURVO_VIDSTD_2160P50, NURVO_VIDLNK_4K_SMPTE2082, true, {2}, NURVO_E_NOT_SUPPORTED},
        {1, NURVO_VIDSTD_1080I50, NURVO_VIDLNK_NONE, false, {1}, NURVO_E_NOT_SUPPORTED},
        {1, NURVO_VIDSTD_2160P50, NURVO_VIDLNK_4K_SMPTE2082, false, in4k, NURVO_E_NOT_SUPPORTED},
        {5, NURVO_VIDSTD_2160P50, NURVO_VIDLNK_4K_SMPTE2082, true, out4k, NURVO_E_NOT_SUPPORTED},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("port " + std::to_string(c.m_Port) + " standard " + std::to_string(c.m_VidStd) + " link " +
                     std::to_string(c.m_LinkStd));
        KyMxPort set(&m_Device, c.m_Port);
        // Succeeds for the refused rows as well: setting a standard does not check the port or the
        // direction, which is left to Validate below.
        ASSERT_EQ(NURVO_OK, set.SetVideoStandard(KyVideoStandard{c.m_VidStd, 0}, c.m_LinkStd));
        // Expand hands over a new object that the caller has to free, hence the unique_ptr.
        std::unique_ptr<MxPortImpl> expanded(set.m_pImpl->Expand());
        std::vector<int> ports;
        for (const PhysPort& p : expanded->m_PhysPorts)
        {
            // The sign keeps the two kinds apart in one list: sub-port 9 becomes -9, so port 1 on
            // a single 12G link reads 1, -9, -10, -11.
            ports.push_back(p.m_IsSubPort ? -p.m_Port : p.m_Port);
            EXPECT_EQ(m_Device.m_pDevice, p.m_pDevice);
        }
        EXPECT_EQ(c.m_Expanded, ports);
        // The direction enters only here. Port 1 with a 12G link expands to the same four entries
        // either way, and is then accepted as an input and refused as an output.
        EXPECT_EQ(c.m_Result, expanded->Validate(c.m_Input));
        int master = -1;
        // Expansion must not change the master: it stays the port that the set was made with, also
        // in the refused rows.
        expanded->MasterPort(master);
        EXPECT_EQ(c.m_Port, master);
    }
}

// A matrix process whose first port is on this card makes the block-based
// engine: its delays, and a classic card's port refused.
TEST_F(EmuKySdiCard, TheCardMakesTheBlockBasedEngine)
{
    KyMxProcess process;
    KyMxPort input(&m_Device, 1);
    ASSERT_EQ(NURVO_OK, input.SetVideoStandard(KyVideoStandard{NURVO_VIDSTD_1080I50, 0}, -1));
    // This first attachment decides which engine the process gets; later ports have to fit it.
    ASSERT_EQ(NURVO_OK, process.AttachRowToInput(0, input));
    int frames = 0;
    double ms = 0;
    ASSERT_EQ(NURVO_OK, process.GetMinEndToEndDelay(frames, ms));
    EXPECT_EQ(1 + 1, frames) << "the classic engine's would be 1 + 3 + 1";
    EXPECT_NEAR(1.0, ms, 1e-6);

    KyDevice classic;
    ASSERT_EQ(NURVO_OK, classic.AttachToSerial(Orb7Serial));
    KyMxPort other(&classic, 5);
    ASSERT_EQ(NURVO_OK, other.SetVideoStandard(KyVideoStandard{NURVO_VIDSTD_1080I50, 0}, -1));
    // Row 1 is still empty, so the refusal comes from the kind of card and not from an occupied
    // row.
    EXPECT_EQ(NURVO_E_ATTACHED, process.AttachRowToOutput(1, other, 1));

    // After a reset the classic card makes its engine, which this card
    // does not join.
    ASSERT_EQ(NURVO_OK, process.Reset());
    // The same call that was refused above now succeeds, because the reset left the process
    // without an engine and this port is the first one.
    ASSERT_EQ(NURVO_OK, process.AttachRowToOutput(1, other, 1));
    ASSERT_EQ(NURVO_OK, process.GetMinEndToEndDelay(frames, ms));
    EXPECT_EQ(1 + 2 + 1, frames);
    // The reset also emptied row 0, so again only the engine stands in the way.
    EXPECT_EQ(NURVO_E_ATTACHED, process.AttachRowToInput(0, input));
    // Releases the process's hold on the classic card's port before that card is detached.
    process.Reset();
    classic.Detach();
}

// The blocks that the memoryless channels drive are there, keep what is
// set, and report the card's stream alignment; the card key changes it.
TEST_F(EmuKySdiCard, BlocksAnswerWhatIsSetAndTheStreamAlignment)
{
    for (int alignment : {128, 256})
    {
        SCOPED_TRACE(alignment);
        // The first pass uses the card as SetUp attached it; only the second needs a changed
        // description. The device is detached before the rewrite and attached after it, so that
        // the new value is the one read.
        if (alignment != 128)
        {
            m_Device.Detach();
            std::string cards = EmuControl::DefaultDescription();
            ASSERT_TRUE(ReplaceFirst(cards, "stream-alignment = 128", "stream-alignment = " + std::to_string(alignment)));
            RewriteCards(cards);
            ASSERT_EQ(NURVO_OK, m_Device.AttachToSerial(SdiCardSerial));
        }
        // Fetched in each pass, since the second one works on a new attachment.
        KyProxyCORE* core = m_Device.m_pDevice->GetProxyCore();
        ASSERT_NE(nullptr, core);

        KyAf rx;
        ASSERT_EQ(NURVO_OK, rx.Init(KY_AF_ASISDIRX, core, 0));
        KyPalCHSDIRX* channel = nullptr;
        ASSERT_EQ(NURVO_OK, rx.GetPal(channel));
        int bits = 0;
        ASSERT_EQ(NURVO_OK, channel->GetStreamAlignment(bits));
        EXPECT_EQ(alignment, bits);
        KyPalCHSDIRXPHYONLY* phy = nullptr;
        EXPECT_EQ(NURVO_OK, rx.GetPal(phy));

        // The first and the last output: port 5 can carry 12G and port 8 cannot, which shows in
        // the demultiplexer lookup below.
        for (int port : {5, 8})
        {
            KyAf tx;
            ASSERT_EQ(NURVO_OK, tx.Init(KY_AF_ASISDITX, core, port - 1));
            // Exclusive access is taken before the framer is set and given back at the end of the
            // pass, so the next port or attachment finds the function free.
            ASSERT_EQ(NURVO_OK, tx.ExclAccess(KY_EXCL_ACCESS_ACQUIRE));
            KyProxySDITXF* framer = nullptr;
            ASSERT_EQ(NURVO_OK, tx.GetProxy(framer));
            // Cleared so that the receiver's value, which is the same number, cannot pass for the
            // framer's answer.
            bits = 0;
            ASSERT_EQ(NURVO_OK, framer->GetStreamAlignment(bits));
            EXPECT_EQ(alignment, bits);
            ASSERT_EQ(NURVO_OK, framer->SetFmtEventSetting(271));
            KyProxySWITCH* quadLink = nullptr;
            EXPECT_EQ(NURVO_OK, tx.GetProxy(quadLink, "FROM_QUAD_LINK_MASTER"));
            KyProxySDIDMX12G* demux = nullptr;
            // Only an output that takes a single 6G or 12G link has this block; on port 8 the
            // lookup must say not found rather than hand out another port's.
            EXPECT_EQ(port == 5 ? NURVO_OK : NURVO_E_NOT_FOUND, tx.GetProxy(demux));
            KyAf dma;
            ASSERT_EQ(NURVO_OK, dma.Init(KY_AF_DMA, core, port - 1));
            KyProxyCDMAC* cdmac = nullptr;
            EXPECT_EQ(NURVO_OK, dma.GetProxy(cdmac));
            KyProxyBURSTFIFO* fifo = nullptr;
            EXPECT_EQ(NURVO_OK, dma.GetProxy(fifo));
            tx.ExclAccess(KY_EXCL_ACCESS_RELEASE);
        }
    }
}

TEST_F(EmuKySdiCard, VideoClockFollowsTheKeyAndTheControl)
{
    EXPECT_TRUE(EmuControl::SetVideoClock(SdiCardPath, "0.25"));
    EXPECT_TRUE(EmuControl::SetVideoClock(SdiCardPath, "ideal"));
    EXPECT_TRUE(EmuControl::SetVideoClock(SdiCardPath, "real"));
    // The control takes the two words or a factor above zero; another word and a factor of 0 are
    // refused.
    EXPECT_FALSE(EmuControl::SetVideoClock(SdiCardPath, "fast"));
    EXPECT_FALSE(EmuControl::SetVideoClock(SdiCardPath, "0"));
    // The value is a good one, so the refusal is due to the path alone: the card's own path with
    // one more character must not match.
    EXPECT_FALSE(EmuControl::SetVideoClock("/dev/KyPcie49", "real"));

    m_Device.Detach();
    std::string cards = EmuControl::DefaultDescription();
    // The search starts at this card's entry, so the key replaced is not one of a card listed
    // before it.
    ASSERT_TRUE(ReplaceFirst(cards, "video-clock = real", "video-clock = sometimes", cards.find("kypcie2174")));
    RewriteCards(cards);
    std::string error;
    // Loading is called directly because it returns the error text, which has to name the key and
    // the values it takes.
    EXPECT_FALSE(EmuControl::Load(error));
    EXPECT_NE(std::string::npos, error.find("\"video-clock\" is real, ideal or a factor")) << error;
}

} // namespace
