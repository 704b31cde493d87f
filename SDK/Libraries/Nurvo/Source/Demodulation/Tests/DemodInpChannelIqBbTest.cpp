// The I/Q, CID and L3 variants of the block-based demodulator channel on the
// emulated demodulator card (/dev/KyPcie3): the variant by data type, raw
// I/Q samples, the move to host demodulation with the service's I/Q set and
// the RF level from the service, the CID input block with reception and its
// order, exclusive access given back (also after a failed initialisation),
// and the L3 port's stream selection and data.
#include "Demodulation/DemodInpChannelCid_Bb2.h"
#include "Demodulation/DemodInpChannelIq_Bb2.h"
#include "Demodulation/DemodInpChannelL3_Bb2.h"
#include "Demodulation/DemodInpChannelTrp_Bb2.h"
#include "AfProbes.h"
#include "DefaultCards.h"
#include "Core/EmuControl.h"
#include "DemodWideHex.h"
#include "Ky/EmuKyDemodStreams.h"
#include "EmulationFixture.h"
#include "Nurvo.h"
#include "PipeFixtures.h"
#include "Proxies/KyAf.h"
#include "Proxies/KyProxyDataPath.h"
#include "Proxies/KyProxyTsBlocks.h"
#include "TestChild.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr int DemodIqBbIqPort = 1;
constexpr int DemodIqBbCidPort = 2;
constexpr int DemodIqBbL3Port = 5;
constexpr int DemodIqBbDeducedL3Port = 6;
constexpr int DemodIqBbTrpPort = 3;
constexpr long long DemodIqBbFreq = 474000000;
const std::string DemodIqBbTuneCode = "37";
const std::string DemodIqBbControlSetCode = "36";

KyDemodPars DemodIqBbRawPars()
{
    KyDemodPars pars;
    pars.SetModType(15);
    *pars.Iq() = {80000000, 1, 40000000};
    return pars;
}

KyDemodPars DemodIqBbDvbS(int symbolRate)
{
    KyDemodPars pars;
    pars.SetModType(0);
    *pars.DvbS() = {1, 0, symbolRate};
    return pars;
}

const std::string DemodIqBbStatisticsCode = "38";
constexpr int64_t DemodIqBbFailSerial = 4702192000098;

// Ports whose initialisation fails after it took one or two functions:
// each lacks a block its channel needs.
const char* const DemodIqBbFailCard = R"(
[card]
name = demodfail
family = kypcie
type-number = 2192
serial = 4702192000098
driver-version = 2.0.0.314

# CID port: the I/Q part fails (no burst FIFO) after it took the DMA function.
[port 1]
caps = INPUT DEMOD RX_IQ RX_CID
io-config = IODIR INPUT
property = PORT_DATATYPE#0 1

# CID port: the CID part fails (no serial input) after it took its function.
[port 2]
caps = INPUT DEMOD RX_IQ RX_CID
io-config = IODIR INPUT
property = PORT_DATATYPE#0 1

# PS port: fails (no burst FIFO) after it took both functions.
[port 3]
caps = INPUT DEMOD RX_DVBS RX_DVBS2
io-config = IODIR INPUT
property = PORT_DATATYPE#0 3

# L3 port: fails (no burst FIFO) after it took the DMA function.
[port 4]
caps = INPUT DEMOD RX_DVBS2 L3MODE
io-config = IODIR INPUT
property = PORT_DATATYPE#0 2

[function AF_DMA]
port = 1
blocks = BC_CDMAC_1

[block BC_CDMAC_1]
code = 4

[function AF_CIDCHANNEL]
port = 1
blocks = BC_IOSERIN_1

[block BC_IOSERIN_1]
code = 39

[function AF_DMA]
port = 2
blocks = BC_CDMAC_2 BC_BURSTFIFO_2

[block BC_CDMAC_2]
code = 4

[block BC_BURSTFIFO_2]
code = 32
size = 65536

[function AF_CIDCHANNEL]
port = 2
blocks = BC_SI2166ITF_2

[block BC_SI2166ITF_2]
code = 40

[function AF_DEMODCHANNEL]
port = 3
blocks = BC_SI2166ITF_3

[block BC_SI2166ITF_3]
code = 40

[function AF_DMA]
port = 3
blocks = BC_CDMAC_3

[block BC_CDMAC_3]
code = 4

[function AF_DMA]
port = 4
blocks = BC_CDMAC_4

[block BC_CDMAC_4]
code = 4
)";

// The functions of the failing card.
const AfPortFunction DemodIqBbFailFunctions[] = {
    {0, KY_AF_DMA}, {0, KY_AF_CIDCHANNEL}, {1, KY_AF_DMA}, {1, KY_AF_CIDCHANNEL},
    {2, KY_AF_DEMODCHANNEL}, {2, KY_AF_DMA}, {3, KY_AF_DMA},
};

// An operational-mode request of the DMA channel or the serial input block
// of a port, or a block's release of exclusive access, as the driver saw it.
struct DemodIqBbModeRequest
{
    char m_Block; // 'D' DMA channel, 'S' serial input, 'X' release (mode 0)
    int m_Mode;
    bool operator==(const DemodIqBbModeRequest& other) const
    {
        return m_Block == other.m_Block && m_Mode == other.m_Mode;
    }
};

std::ostream& operator<<(std::ostream& os, const DemodIqBbModeRequest& r)
{
    return os << r.m_Block << r.m_Mode;
}

// Records the operational-mode requests of the DMA channel and the serial
// input block of one port and the releases of its blocks; the one named
// fails with a driver error.
class DemodIqBbModeTap
{
public:
    DemodIqBbModeTap(int index, DemodIqBbModeRequest fail) : m_Index(index), m_Fail(fail)
    {
        EmuControl::SetRequestTap([this](const EmuControl::Request& raw, int& result) {
            DemodIqBbModeRequest seen{0, -1};
            if (raw.m_Code == KY_IOCTL_CDMAC)
                seen.m_Block = 'D';
            else if (raw.m_Code == KY_IOCTL_IOSERIN)
                seen.m_Block = 'S';
            else if (raw.m_Code == KY_IOCTL_EXCL_ACCESS)
                seen.m_Block = 'X';
            else
                return false;
            // The sizes, then the request: uuid, port, command, qualifier
            // and the first word.
            const uint8_t* framed = static_cast<const uint8_t*>(raw.m_pArgument);
            uint32_t inSize = 0;
            std::memcpy(&inSize, framed, sizeof(inSize));
            int32_t header[5] = {};
            std::memcpy(header, framed + 8, std::min<size_t>(inSize, sizeof(header)));
            if (header[1] != m_Index)
                return false;
            if (seen.m_Block == 'X')
            {
                // Only the releases, one for each block.
                if (header[2] != KY_EXCL_ACCESS_RELEASE - 1)
                    return false;
                seen.m_Mode = 0;
            }
            else
            {
                const int modeCommand = seen.m_Block == 'D' ? 10 : 1;
                if (inSize < sizeof(header) || header[2] != modeCommand)
                    return false;
                seen.m_Mode = header[4];
            }
            {
                std::lock_guard<std::mutex> lock(m_Lock);
                m_Seen.push_back(seen);
            }
            if (!(seen == m_Fail))
                return false;
            result = -5;
            return true;
        });
    }
    ~DemodIqBbModeTap() { EmuControl::SetRequestTap(nullptr); }
    // The requests so far, from the last Take on.
    std::vector<DemodIqBbModeRequest> Take()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        std::vector<DemodIqBbModeRequest> seen;
        seen.swap(m_Seen);
        return seen;
    }

private:
    const int m_Index;
    const DemodIqBbModeRequest m_Fail;
    std::mutex m_Lock;
    std::vector<DemodIqBbModeRequest> m_Seen;
};

} // namespace

// Reports the probes of the failing card's functions, one number each.
NURVO_TEST_CHILD_ROLE(ProbeDemodIqBbFailCard)
{
    return ReportFunctionProbes(DemodIqBbFailSerial, DemodIqBbFailFunctions);
}

// Reports the access probe of the CID port of the default demodulator card.
NURVO_TEST_CHILD_ROLE(ProbeDemodIqBbCid)
{
    return ReportPortProbe(KyPcie3Serial, DemodIqBbCidPort - 1);
}

class DemodIqBbChannel : public EmulationFixture
{
protected:
    void SetUp() override
    {
        EmulationFixture::SetUp();
        // The I/Q port also offers DVB-S, which the host demodulates.
        std::string cards = EmuControl::DefaultDescription();
        const std::string iq = "caps = INPUT DEMOD RX_IQ\n";
        ASSERT_NE(std::string::npos, cards.find(iq));
        cards.replace(cards.find(iq), iq.size(), "caps = INPUT DEMOD RX_IQ RX_DVBS\n");
        WriteCards(cards);
        m_pPipes.reset(new TempPipeDir);
        m_pService.reset(new ServiceStandIn(*m_pPipes));
        ASSERT_TRUE(m_pService->Start());
        ASSERT_EQ(NURVO_OK, m_Device.AttachToSerial(KyPcie3Serial));
    }
    void TearDown() override
    {
        m_pChannel.reset();
        m_Inp.Detach(0);
        m_Device.Detach();
        m_pService.reset();
        m_pPipes.reset();
        EmulationFixture::TearDown();
    }
    // The channel of a port (1-based), initialised.
    DemodInpChannel_Bb2* Open(int port, bool exclusive)
    {
        m_pChannel.reset(DemodInpChannel_Bb2::Make(m_Device.m_pDevice, port - 1));
        EXPECT_NE(nullptr, m_pChannel);
        if (m_pChannel == nullptr)
            return nullptr;
        EXPECT_EQ(NURVO_OK, RetryWhileServiceUnreachable([&] { return m_pChannel->InitInpChannel(m_Device.m_pDevice, exclusive); }));
        return m_pChannel.get();
    }
    // The service's requests of a code since `from`, each as its fields' text.
    std::vector<std::wstring> Requests(const std::string& code, size_t from = 0) const
    {
        std::vector<std::wstring> found;
        const std::vector<TranscriptEntry> transcript = m_pService->Transcript();
        for (size_t i = from; i < transcript.size(); i++)
            if (transcript[i].m_Pipe == "DemodRecvPipe" && transcript[i].m_Cmd == code)
            {
                std::wstring text;
                for (const std::wstring& field : transcript[i].m_Fields)
                    text += field;
                found.push_back(text);
            }
        return found;
    }
    size_t TranscriptSize() const { return m_pService->Transcript().size(); }
    // The child's probe of the CID port.
    std::string ChildProbesCid() { return TestChild::ReportOf("ProbeDemodIqBbCid"); }

    std::unique_ptr<TempPipeDir> m_pPipes;
    std::unique_ptr<ServiceStandIn> m_pService;
    KyDevice m_Device;
    KyInpChannel m_Inp;
    std::unique_ptr<DemodInpChannel_Bb2> m_pChannel;
};

TEST(DemodIqBbSampleRate, DvbSSymbolRateSelectsTheServicesSampleRate)
{
    struct Case
    {
        int m_SymbolRate;
        NURVO_RESULT m_Result;
        int m_SampleRate;
    } cases[] = {
        {27500000, NURVO_OK, 40000000},
        {0, NURVO_OK, 5000000},
        {3703703, NURVO_OK, 5000000},
        {3703704, NURVO_OK, 10000000},
        {7407407, NURVO_OK, 10000000},
        {7407408, NURVO_OK, 20000000},
        {14814814, NURVO_OK, 20000000},
        {14814815, NURVO_OK, 40000000},
        {59259259, NURVO_OK, 80000000},
        {59259260, NURVO_E_INVALID_SYMRATE, 0},
        {-1, NURVO_E_INVALID_SYMRATE, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_SymbolRate);
        int rate = 0;
        EXPECT_EQ(c.m_Result, DemodInpChannelIq_Bb2::SampleRateForSymbolRate(c.m_SymbolRate, rate));
        if (c.m_Result == NURVO_OK)
        {
            EXPECT_EQ(c.m_SampleRate, rate);
        }
    }
}

TEST_F(DemodIqBbChannel, MakeGivesTheVariantOfTheDataType)
{
    struct Case
    {
        int m_Port;
        const char* m_Variant;
    } cases[] = {
        {DemodIqBbIqPort, "iq"},
        {DemodIqBbCidPort, "cid"},
        {DemodIqBbL3Port, "l3"},
        {DemodIqBbDeducedL3Port, "l3"},  // no list: L3MODE before RX_IQ
        {DemodIqBbTrpPort, "trp"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Port);
        std::unique_ptr<DemodInpChannel_Bb2> channel(DemodInpChannel_Bb2::Make(m_Device.m_pDevice, c.m_Port - 1));
        ASSERT_NE(nullptr, channel);
        const std::string variant = dynamic_cast<DemodInpChannelCid_Bb2*>(channel.get()) != nullptr   ? "cid"
                                    : dynamic_cast<DemodInpChannelIq_Bb2*>(channel.get()) != nullptr  ? "iq"
                                    : dynamic_cast<DemodInpChannelL3_Bb2*>(channel.get()) != nullptr  ? "l3"
                                    : dynamic_cast<DemodInpChannelTrp_Bb2*>(channel.get()) != nullptr ? "trp"
                                                                                                      : "?";
        EXPECT_EQ(c.m_Variant, variant);
    }
}

TEST_F(DemodIqBbChannel, RawSamplesPassUnchanged)
{
    ASSERT_EQ(NURVO_OK, RetryWhileServiceUnreachable([&] { return m_Inp.AttachToPort(&m_Device, DemodIqBbIqPort, true); }));
    KyDemodPars pars = DemodIqBbRawPars();
    ASSERT_EQ(NURVO_OK, m_Inp.Tune(DemodIqBbFreq, &pars));
    int size = 0;
    ASSERT_EQ(NURVO_OK, m_Inp.GetMaxFifoSize(size));
    EXPECT_EQ(DemodInpChannelIq_Bb2::FIFO_SIZE, size);
    ASSERT_EQ(NURVO_OK, m_Inp.SetRxControl(1));
    // Several times the worker's share of a pass, across many tone periods.
    std::vector<uint8_t> data(4 * 1048576);
    ASSERT_EQ(NURVO_OK, m_Inp.Read(reinterpret_cast<char*>(data.data()), static_cast<int>(data.size())));
    // The stream from wherever the first read met it: one tone period of
    // search, then every byte as the port delivered it.
    constexpr size_t Period = 64 * 4;
    std::vector<uint8_t> expected(data.size() + Period);
    EmuKyBuiltInSource(EmuKyBuiltIn::Iq, 0, 0).Take(expected.data(), expected.size());
    size_t offset = 0;
    while (offset < Period && std::memcmp(&expected[offset], data.data(), Period) != 0)
        offset += 4;
    ASSERT_LT(offset, Period);
    EXPECT_EQ(0, std::memcmp(&expected[offset], data.data(), data.size()));
    // A raw channel has no reset of its own.
    EXPECT_EQ(NURVO_E_NOT_IMPLEMENTED, m_Inp.Reset(0));
}

TEST_F(DemodIqBbChannel, NoSamplesWhileTheParametersAreNotIq)
{
    DemodInpChannel_Bb2* channel = Open(DemodIqBbIqPort, true);
    ASSERT_NE(nullptr, channel);
    // Without parameters reception does not start.
    EXPECT_NE(NURVO_OK, channel->SetRxControl(1));
    int load = -1;
    ASSERT_EQ(NURVO_OK, channel->GetFifoLoad(load));
    EXPECT_EQ(0, load);
    int rate = 0;
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, channel->GetTsRateBps(rate));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, channel->SetRxMode(17));
}

TEST_F(DemodIqBbChannel, DvbSMovesToHostDemodulationWithAnIqSetAtTheService)
{
    auto* channel = dynamic_cast<DemodInpChannelIq_Bb2*>(Open(DemodIqBbIqPort, true));
    ASSERT_NE(nullptr, channel);
    struct Case
    {
        long long m_Freq;  // negative: SetDemodControl
        int m_SymbolRate;
        NURVO_RESULT m_Result;
        const std::string* m_pCode;
        int m_SampleRate;
    } cases[] = {
        {DemodIqBbFreq, 27500000, NURVO_OK, &DemodIqBbTuneCode, 40000000},
        {-1, 3703703, NURVO_OK, &DemodIqBbControlSetCode, 5000000},
        {-1, 3703704, NURVO_OK, &DemodIqBbControlSetCode, 10000000},
        {DemodIqBbFreq, 59259259, NURVO_OK, &DemodIqBbTuneCode, 80000000},
        {DemodIqBbFreq, 59259260, NURVO_E_INVALID_SYMRATE, nullptr, 0},
        {-1, 59259260, NURVO_E_INVALID_SYMRATE, nullptr, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_SymbolRate);
        const size_t from = TranscriptSize();
        KyDemodPars pars = DemodIqBbDvbS(c.m_SymbolRate);
        EXPECT_EQ(c.m_Result,
                  c.m_Freq < 0 ? channel->SetDemodControl(&pars) : channel->Tune(c.m_Freq, &pars));
        const std::vector<std::wstring> tunes = Requests(DemodIqBbTuneCode, from);
        const std::vector<std::wstring> sets = Requests(DemodIqBbControlSetCode, from);
        if (c.m_pCode == nullptr)
        {
            EXPECT_TRUE(tunes.empty() && sets.empty());
            continue;
        }
        const std::vector<std::wstring>& sent = *c.m_pCode == DemodIqBbTuneCode ? tunes : sets;
        const std::vector<std::wstring>& other = *c.m_pCode == DemodIqBbTuneCode ? sets : tunes;
        ASSERT_EQ(1u, sent.size());
        EXPECT_TRUE(other.empty());
        EXPECT_NE(std::wstring::npos, sent[0].find(DemodWideHex(L"bw=\"80000000\" iqdt=\"1\"")));
        EXPECT_NE(std::wstring::npos,
                  sent[0].find(DemodWideHex(L"samp=\"" + std::to_wstring(c.m_SampleRate) + L"\"")));
        EXPECT_TRUE(channel->SwDemodActive());
    }
    // A negative frequency re-tunes the host side only: the service gets the
    // set, not a tune.
    const size_t from = TranscriptSize();
    KyDemodPars dvbs = DemodIqBbDvbS(27500000);
    ASSERT_EQ(NURVO_OK, channel->Tune(-1, &dvbs));
    EXPECT_TRUE(Requests(DemodIqBbTuneCode, from).empty());
    EXPECT_EQ(1u, Requests(DemodIqBbControlSetCode, from).size());
    // In host demodulation the adaptor's FIFO serves and raw-only refusals
    // do not apply; scans are not offered.
    int size = 0;
    ASSERT_EQ(NURVO_OK, channel->GetMaxFifoSize(size));
    EXPECT_NE(DemodInpChannelIq_Bb2::FIFO_SIZE, size);
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, channel->CancelBlindScan());
    KyDvbS2StreamSelPars s2{0};
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, channel->SetStreamSelection(s2));
    // I/Q parameters end host demodulation.
    KyDemodPars raw = DemodIqBbRawPars();
    ASSERT_EQ(NURVO_OK, channel->Tune(DemodIqBbFreq, &raw));
    EXPECT_FALSE(channel->SwDemodActive());
    ASSERT_EQ(NURVO_OK, channel->GetMaxFifoSize(size));
    EXPECT_EQ(DemodInpChannelIq_Bb2::FIFO_SIZE, size);
}

TEST_F(DemodIqBbChannel, HostDemodulationNeedsDvbSOnTheWideBandModel)
{
    auto* channel = dynamic_cast<DemodInpChannelIq_Bb2*>(Open(DemodIqBbIqPort, true));
    ASSERT_NE(nullptr, channel);
    KyDemodPars dvbt;
    dvbt.SetModType(9);
    *dvbt.DvbT() = {2, 4, 0x30, 0x200, 0x1000, 0x20000};
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, channel->Tune(DemodIqBbFreq, &dvbt));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, channel->SetDemodControl(&dvbt));
    EXPECT_FALSE(channel->SwDemodActive());
    KyDemodPars dvbs = DemodIqBbDvbS(27500000);
    EXPECT_EQ(NURVO_E_INVALID_FREQ, channel->Tune(860000001, &dvbs));
    EXPECT_FALSE(channel->SwDemodActive());
    // Uninitialised.
    DemodInpChannelIq_Bb2 idle(DemodIqBbIqPort - 1);
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, idle.Tune(DemodIqBbFreq, &dvbs));
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, idle.SetDemodControl(&dvbs));
}

TEST_F(DemodIqBbChannel, HostDemodulationStartsAndStopsOverTheDmaRing)
{
    auto* channel = dynamic_cast<DemodInpChannelIq_Bb2*>(Open(DemodIqBbIqPort, true));
    ASSERT_NE(nullptr, channel);
    KyDemodPars dvbs = DemodIqBbDvbS(27500000);
    ASSERT_EQ(NURVO_OK, channel->Tune(DemodIqBbFreq, &dvbs));
    ASSERT_EQ(NURVO_OK, channel->SetRxControl(1));
    int load = -1;
    EXPECT_EQ(NURVO_OK, channel->GetFifoLoad(load));
    ASSERT_EQ(NURVO_OK, channel->SetRxControl(0));
    // Destroyed while receiving: the adaptor goes before the ring.
    ASSERT_EQ(NURVO_OK, channel->SetRxControl(1));
    m_pChannel.reset();
}

TEST_F(DemodIqBbChannel, CidInputBlockRunsWithReception)
{
    DemodInpChannel_Bb2* channel = Open(DemodIqBbCidPort, true);
    ASSERT_NE(nullptr, channel);
    KyAf watch;
    ASSERT_EQ(NURVO_OK, watch.Init(KY_AF_CIDCHANNEL, m_Device.m_pDevice->GetProxyCore(), DemodIqBbCidPort - 1));
    KyProxyIOSERIN* serIn = nullptr;
    ASSERT_EQ(NURVO_OK, watch.GetProxy(serIn));
    KyOperationalMode mode = KY_OPMODE_STANDBY;
    ASSERT_EQ(NURVO_OK, serIn->GetOperationalMode(mode));
    EXPECT_EQ(KY_OPMODE_IDLE, mode);
    KyDemodPars pars = DemodIqBbRawPars();
    ASSERT_EQ(NURVO_OK, channel->Tune(DemodIqBbFreq, &pars));
    ASSERT_EQ(NURVO_OK, channel->SetRxControl(1));
    ASSERT_EQ(NURVO_OK, serIn->GetOperationalMode(mode));
    EXPECT_EQ(KY_OPMODE_RUN, mode);
    ASSERT_EQ(NURVO_OK, channel->SetRxControl(0));
    ASSERT_EQ(NURVO_OK, serIn->GetOperationalMode(mode));
    EXPECT_EQ(KY_OPMODE_IDLE, mode);
}

TEST_F(DemodIqBbChannel, CidFunctionIsGivenBackAlsoWithoutExclusiveAccess)
{
    for (bool exclusive : {false, true})
    {
        SCOPED_TRACE(exclusive);
        ASSERT_NE(nullptr, Open(DemodIqBbCidPort, exclusive));
        // Held even by a channel without exclusive access.
        EXPECT_EQ(std::to_string(NURVO_E_IN_USE), ChildProbesCid());
        ASSERT_EQ(NURVO_OK, m_pChannel->Cleanup());
        EXPECT_EQ(std::to_string(NURVO_OK), ChildProbesCid());
        m_pChannel.reset();
    }
}

TEST_F(DemodIqBbChannel, L3StreamSelectionLimitsAndGates)
{
    DemodInpChannel_Bb2* channel = Open(DemodIqBbL3Port, true);
    ASSERT_NE(nullptr, channel);
    struct Case
    {
        int m_Isi;
        NURVO_RESULT m_Result;
    } cases[] = {{-1, NURVO_OK}, {255, NURVO_OK}, {0, NURVO_OK}, {-2, NURVO_E_PLP_ID}, {256, NURVO_E_PLP_ID}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Isi);
        KyDvbS2StreamSelPars pars{c.m_Isi};
        EXPECT_EQ(c.m_Result, channel->SetStreamSelection(pars));
        if (c.m_Result != NURVO_OK)
            continue;
        KyDvbS2StreamSelPars read{-5};
        ASSERT_EQ(NURVO_OK, channel->GetStreamSelection(read));
        EXPECT_EQ(c.m_Isi, read.m_Isi);
    }
    bool dummy = false;
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, channel->SetSpectrumInversion(dummy));
    KyDvbS2StreamSelPars pars{0};
    DemodInpChannelL3_Bb2 idle(DemodIqBbL3Port - 1);
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, idle.SetStreamSelection(pars));
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, idle.GetStreamSelection(pars));
    ASSERT_EQ(NURVO_OK, channel->Cleanup());
    ASSERT_EQ(NURVO_OK, RetryWhileServiceUnreachable([&] { return channel->InitInpChannel(m_Device.m_pDevice, false); }));
    EXPECT_EQ(NURVO_E_EXCL_ACCESS_REQD, channel->SetStreamSelection(pars));
    EXPECT_EQ(NURVO_E_EXCL_ACCESS_REQD, channel->GetStreamSelection(pars));
}

TEST_F(DemodIqBbChannel, L3PortDeliversTheTransportStream)
{
    ASSERT_EQ(NURVO_OK, RetryWhileServiceUnreachable([&] { return m_Inp.AttachToPort(&m_Device, DemodIqBbL3Port, true); }));
    KyDemodPars pars;
    pars.SetModType(32);
    ASSERT_EQ(NURVO_OK, m_Inp.Tune(DemodIqBbFreq, &pars));
    ASSERT_EQ(NURVO_OK, m_Inp.SetRxMode(17));
    ASSERT_EQ(NURVO_OK, m_Inp.SetRxControl(1));
    std::vector<uint8_t> data(188 * 200);
    ASSERT_EQ(NURVO_OK, m_Inp.Read(reinterpret_cast<char*>(data.data()), static_cast<int>(data.size())));
    for (size_t i = 0; i < data.size(); i += 188)
        ASSERT_EQ(0x47, data[i]) << "packet " << i / 188;
    // Detached while receiving: the L3 channel stops before its blocks go.
    ASSERT_EQ(NURVO_OK, m_Inp.Detach(0));
    KyAf dma;
    ASSERT_EQ(NURVO_OK, dma.Init(KY_AF_DMA, m_Device.m_pDevice->GetProxyCore(), DemodIqBbL3Port - 1));
    EXPECT_EQ(NURVO_OK, dma.ExclAccess(KY_EXCL_ACCESS_PROBE));
}

// The CID channel starts its I/Q part first and the serial input after it,
// and stops them in the same order; a start that fails leaves both idle.
TEST_F(DemodIqBbChannel, CidStartsAndStopsTheIqPartFirst)
{
    constexpr DemodIqBbModeRequest DmaRun{'D', KY_OPMODE_RUN};
    constexpr DemodIqBbModeRequest DmaIdle{'D', KY_OPMODE_IDLE};
    constexpr DemodIqBbModeRequest SerRun{'S', KY_OPMODE_RUN};
    constexpr DemodIqBbModeRequest SerIdle{'S', KY_OPMODE_IDLE};
    // What the I/Q port's start gives when its DMA channel does not run.
    NURVO_RESULT iqFailure = NURVO_OK;
    {
        DemodInpChannel_Bb2* iq = Open(DemodIqBbIqPort, true);
        ASSERT_NE(nullptr, iq);
        KyDemodPars pars = DemodIqBbRawPars();
        ASSERT_EQ(NURVO_OK, iq->Tune(DemodIqBbFreq, &pars));
        DemodIqBbModeTap tap(DemodIqBbIqPort - 1, DmaRun);
        iqFailure = iq->SetRxControl(1);
        ASSERT_TRUE(NurvoFailed(iqFailure));
        m_pChannel.reset();
    }
    struct Case
    {
        const char* m_Name;
        DemodIqBbModeRequest m_Fail;
        bool m_Started;
        std::vector<DemodIqBbModeRequest> m_Start;
    } cases[] = {
        {"both run", {0, -1}, true, {DmaRun, SerRun}},
        {"the I/Q part fails: the serial input is not started", DmaRun, false, {DmaRun}},
        {"the serial input fails: the I/Q part is stopped again", SerRun, false, {DmaRun, SerRun, DmaIdle, SerIdle}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        DemodInpChannel_Bb2* channel = Open(DemodIqBbCidPort, true);
        ASSERT_NE(nullptr, channel);
        KyDemodPars pars = DemodIqBbRawPars();
        ASSERT_EQ(NURVO_OK, channel->Tune(DemodIqBbFreq, &pars));
        KyAf watch;
        ASSERT_EQ(NURVO_OK, watch.Init(KY_AF_CIDCHANNEL, m_Device.m_pDevice->GetProxyCore(), DemodIqBbCidPort - 1));
        KyProxyIOSERIN* serIn = nullptr;
        ASSERT_EQ(NURVO_OK, watch.GetProxy(serIn));
        {
            DemodIqBbModeTap tap(DemodIqBbCidPort - 1, c.m_Fail);
            const NURVO_RESULT result = channel->SetRxControl(1);
            EXPECT_EQ(c.m_Started, !NurvoFailed(result)) << result;
            if (c.m_Fail == DmaRun)
            {
                EXPECT_EQ(iqFailure, result);
            }
            EXPECT_EQ(c.m_Start, tap.Take());
            int control = -1;
            ASSERT_EQ(NURVO_OK, channel->GetRxControl(control));
            EXPECT_EQ(c.m_Started ? 1 : 0, control);
            KyOperationalMode mode = KY_OPMODE_STANDBY;
            ASSERT_EQ(NURVO_OK, serIn->GetOperationalMode(mode));
            EXPECT_EQ(c.m_Started ? KY_OPMODE_RUN : KY_OPMODE_IDLE, mode);
            if (c.m_Started)
            {
                ASSERT_EQ(NURVO_OK, channel->SetRxControl(0));
                EXPECT_EQ((std::vector<DemodIqBbModeRequest>{DmaIdle, SerIdle}), tap.Take());
            }
        }
        m_pChannel.reset();
    }
}

// A receiving L3 channel that is destroyed stops its L3 input channel, and
// with it the DMA channel, before the function with the ring is given back.
TEST_F(DemodIqBbChannel, DestroyedWhileReceivingL3StopsBeforeTheFunctionGoes)
{
    DemodInpChannel_Bb2* channel = Open(DemodIqBbL3Port, true);
    ASSERT_NE(nullptr, channel);
    KyDemodPars pars;
    pars.SetModType(32);
    ASSERT_EQ(NURVO_OK, channel->Tune(DemodIqBbFreq, &pars));
    ASSERT_EQ(NURVO_OK, channel->SetRxControl(1));
    DemodIqBbModeTap tap(DemodIqBbL3Port - 1, {0, -1});
    m_pChannel.reset();
    const std::vector<DemodIqBbModeRequest> seen = tap.Take();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ((DemodIqBbModeRequest{'D', KY_OPMODE_IDLE}), seen.front());
    const auto release = std::find(seen.begin(), seen.end(), DemodIqBbModeRequest{'X', 0});
    EXPECT_NE(seen.end(), release);
}

// In host demodulation the statistics are the host demodulator's, but for
// the RF level, which only the service knows: it is asked for alone.
TEST_F(DemodIqBbChannel, HostDemodulationTakesTheRfLevelFromTheService)
{
    auto* channel = dynamic_cast<DemodInpChannelIq_Bb2*>(Open(DemodIqBbIqPort, true));
    ASSERT_NE(nullptr, channel);
    KyDemodPars dvbs = DemodIqBbDvbS(27500000);
    ASSERT_EQ(NURVO_OK, channel->Tune(DemodIqBbFreq, &dvbs));
    ASSERT_TRUE(channel->SwDemodActive());
    KyStatistic stats[3] = {KyStatistic(NURVO_STAT_MER), KyStatistic(NURVO_STAT_RFLVL_CHAN),
                            KyStatistic(NURVO_STAT_RFLVL_CHAN)};
    const size_t from = TranscriptSize();
    ASSERT_EQ(NURVO_OK, channel->GetStatistics(3, stats));
    const std::vector<std::wstring> asked = Requests(DemodIqBbStatisticsCode, from);
    ASSERT_EQ(2u, asked.size());
    for (const std::wstring& request : asked)
    {
        EXPECT_NE(std::wstring::npos, request.find(DemodWideHex(L"sid=\"5\"")));
        EXPECT_EQ(std::wstring::npos, request.find(DemodWideHex(L"sid=\"262\"")));
    }
    // The stand-in answers an integer statistic with ten times its id.
    for (int i : {1, 2})
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(NURVO_OK, stats[i].m_NurvoResult);
        ASSERT_EQ(STAT_VT_INT, stats[i].m_ValueType);
        EXPECT_EQ(50, stats[i].m_ValueInt);
    }
    // The host demodulator has no lock yet.
    EXPECT_EQ(NURVO_E_NOT_LOCKED, stats[0].m_NurvoResult);
}

// The list of the host demodulator gets the RF level appended where the
// caller's array has room for it.
TEST_F(DemodIqBbChannel, HostDemodulationListsTheRfLevelWhereThereIsRoom)
{
    auto* channel = dynamic_cast<DemodInpChannelIq_Bb2*>(Open(DemodIqBbIqPort, true));
    ASSERT_NE(nullptr, channel);
    KyDemodPars dvbs = DemodIqBbDvbS(27500000);
    ASSERT_EQ(NURVO_OK, channel->Tune(DemodIqBbFreq, &dvbs));
    ASSERT_TRUE(channel->SwDemodActive());
    std::vector<KyStatistic> spare(64);
    int own = static_cast<int>(spare.size());
    ASSERT_EQ(NURVO_OK, channel->GetSupportedStatistics(own, spare.data()));
    ASSERT_GE(own, 2);
    ASSERT_EQ(NURVO_STAT_RFLVL_CHAN, spare[static_cast<size_t>(own) - 1].m_StatisticId);
    own--;  // the host demodulator's own entries
    struct Case
    {
        int m_Capacity;
        NURVO_RESULT m_Result;
        int m_Count;
    } cases[] = {
        {own + 1, NURVO_OK, own + 1},
        {own, NURVO_E_BUF_TOO_SMALL, own},  // the host demodulator's list fills it
        {own - 1, NURVO_E_BUF_TOO_SMALL, own},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Capacity);
        std::vector<KyStatistic> stats(static_cast<size_t>(c.m_Capacity) + 1, KyStatistic(NURVO_STAT_LOCK));
        int count = c.m_Capacity;
        EXPECT_EQ(c.m_Result, channel->GetSupportedStatistics(count, stats.data()));
        EXPECT_EQ(c.m_Count, count);
        if (c.m_Result == NURVO_OK)
        {
            EXPECT_EQ(NURVO_STAT_RFLVL_CHAN, stats[static_cast<size_t>(count) - 1].m_StatisticId);
        }
        // Nothing past the caller's array.
        EXPECT_EQ(NURVO_STAT_LOCK, stats.back().m_StatisticId);
    }
}

// A failed initialisation gives back every function it took, also the CID
// function of a channel without exclusive access.
class DemodIqBbFailInit : public EmulationFixture
{
protected:
    void SetUp() override
    {
        EmulationFixture::SetUp();
        WriteCards(DemodIqBbFailCard);
        m_pPipes.reset(new TempPipeDir);
        m_pService.reset(new ServiceStandIn(*m_pPipes));
        ASSERT_TRUE(m_pService->Start());
        ASSERT_EQ(NURVO_OK, m_Device.AttachToSerial(DemodIqBbFailSerial));
    }
    void TearDown() override
    {
        m_Device.Detach();
        m_pService.reset();
        m_pPipes.reset();
        EmulationFixture::TearDown();
    }

    std::unique_ptr<TempPipeDir> m_pPipes;
    std::unique_ptr<ServiceStandIn> m_pService;
    KyDevice m_Device;
};

TEST_F(DemodIqBbFailInit, EveryFunctionTakenIsGivenBack)
{
    struct Case
    {
        const char* m_Name;
        int m_Index;
        bool m_Exclusive;
    } cases[] = {
        {"CID port, its I/Q part fails", 0, true},
        {"CID port, its CID part fails", 1, true},
        {"CID port without exclusive access, its CID part fails", 1, false},
        {"PS port, after both functions", 2, true},
        {"L3 port", 3, true},
    };
    // The channels live on: what they took must be free all the same.
    std::vector<std::unique_ptr<DemodInpChannel_Bb2>> channels;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        channels.emplace_back(DemodInpChannel_Bb2::Make(m_Device.m_pDevice, c.m_Index));
        ASSERT_NE(nullptr, channels.back());
        EXPECT_EQ(NURVO_E_NOT_FOUND, channels.back()->InitInpChannel(m_Device.m_pDevice, c.m_Exclusive));
        EXPECT_FALSE(channels.back()->IsInitialized());
    }
    const std::string line = TestChild::ReportOf("ProbeDemodIqBbFailCard");
    std::string free;
    for (size_t i = 0; i < std::size(DemodIqBbFailFunctions); i++)
        free += (i == 0 ? "" : " ") + std::to_string(NURVO_OK);
    EXPECT_EQ(free, line);
}
