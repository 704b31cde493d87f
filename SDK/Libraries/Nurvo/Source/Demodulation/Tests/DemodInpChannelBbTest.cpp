// Block-based demodulator channels on the emulated demodulator card
// (/dev/KyPcie3) and on cards of their own: the variant and access probe by
// the port's data types, exclusive access across processes, the service's
// part (attributes, tuning), the transparent-packet port's data path, and
// the read step of the ports with a host FIFO after a stop.
#include "Demodulation/DemodInpChannelIq_Bb2.h"
#include "Demodulation/DemodInpChannelPs_Bb2.h"
#include "Demodulation/DemodInpChannelTrp_Bb2.h"
#include "Demodulation/DemodInpChannel_Bb2.h"
#include "AfProbes.h"
#include "DefaultCards.h"
#include "Ky/EmuKyDemodStreams.h"
#include "EmulationFixture.h"
#include "Nurvo.h"
#include "PipeFixtures.h"
#include "Starvation.h"
#include "Proxies/KyAf.h"
#include "TestChild.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int DemodBbTrpPort = 3;
constexpr int DemodBbFifoPsPort = 4;
constexpr int DemodBbFifoIqPort = 1;
// Port 3's records run at 1,080,000 bytes per second here (the default
// card's 2,700,000 leave a loaded host less time to empty the ring): a TS
// rate of 7,520,000 b/s, 188 of every 216 bytes a packet.
constexpr int DemodBbTrpTsRate = 7520000;
constexpr int64_t DemodBbOrderSerial = 4702192000099;

// Ports whose data types and functions show which API function a probe
// takes: a probe of a function the port lacks is NURVO_E_NOT_FOUND.
const char* const DemodBbOrderCard = R"(
[card]
name = demodorder
family = kypcie
type-number = 2192
serial = 4702192000099
driver-version = 2.0.0.314

[port 1]
caps = INPUT DEMOD
io-config = IODIR INPUT
property = PORT_DATATYPE#0 3
property = PORT_DATATYPE#1 2

[port 2]
caps = INPUT DEMOD
io-config = IODIR INPUT
property = PORT_DATATYPE#0 6
property = PORT_DATATYPE#1 1

[port 3]
caps = INPUT DEMOD RX_CID
io-config = IODIR INPUT
property = PORT_DATATYPE#0 6
property = PORT_DATATYPE#1 1

[port 4]
caps = INPUT DEMOD L3MODE RX_IQ
io-config = IODIR INPUT

[port 5]
caps = INPUT DEMOD TRPMODE RX_DVBT
io-config = IODIR INPUT
property = PORT_DATATYPE#0 0

[port 6]
caps = INPUT DEMOD
io-config = IODIR INPUT

[port 7]
caps = INPUT DEMOD
io-config = IODIR INPUT
property = PORT_DATATYPE#0 3

[port 8]
caps = INPUT DEMOD RX_DVBT
io-config = IODIR INPUT
property = PORT_DATATYPE#0 6

[function AF_DMA]
port = 1
blocks = BC_CDMAC_1

[block BC_CDMAC_1]
code = 4

[function AF_DMA]
port = 2
blocks = BC_CDMAC_2

[block BC_CDMAC_2]
code = 4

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

[function AF_TSTRPRX]
port = 5
blocks = BC_CDMAC_5 BC_BURSTFIFO_5 BC_TSRXFMT_5

[block BC_CDMAC_5]
code = 4

[block BC_BURSTFIFO_5]
code = 32

[block BC_TSRXFMT_5]
code = 27

[function AF_DEMODCHANNEL]
port = 7
blocks = BC_SI2166ITF_7

[block BC_SI2166ITF_7]
code = 40

# No receive-format block: the channel's initialisation fails after it
# took the function.
[function AF_TSTRPRX]
port = 8
blocks = BC_CDMAC_8 BC_BURSTFIFO_8

[block BC_CDMAC_8]
code = 4

[block BC_BURSTFIFO_8]
code = 32
)";

KyDemodPars DemodBbDvbT()
{
    KyDemodPars pars;
    pars.SetModType(9);
    *pars.DvbT() = {2, 4, 0x30, 0x200, 0x1000, 0x20000};
    return pars;
}

// The child's exclusive access to an API function of a port of the
// default demodulator card, held until it is killed.
int DemodBbHold(KyAfType type, int index)
{
    KyDevice device;
    if (device.AttachToSerial(KyPcie3Serial) != NURVO_OK)
        return 2;
    KyAf af;
    if (af.Init(type, device.m_pDevice->GetProxyCore(), index) != NURVO_OK ||
        af.ExclAccess(KY_EXCL_ACCESS_ACQUIRE) != NURVO_OK)
        return 3;
    TestChildReport("holding");
    for (;;)
        ::pause();
}

} // namespace

NURVO_TEST_CHILD_ROLE(HoldDemodBbTrp)
{
    return DemodBbHold(KY_AF_TSTRPRX, DemodBbTrpPort - 1);
}

NURVO_TEST_CHILD_ROLE(HoldDemodBbCid)
{
    return DemodBbHold(KY_AF_CIDCHANNEL, 1);
}

// The functions of the default demodulator card, as (zero-based port,
// type): the probe of each, one number each.
NURVO_TEST_CHILD_ROLE(ProbeDemodBbDefaultFunctions)
{
    static const AfPortFunction functions[] = {
        {0, KY_AF_DMA},          {1, KY_AF_DMA}, {1, KY_AF_CIDCHANNEL}, {2, KY_AF_TSTRPRX},
        {3, KY_AF_DEMODCHANNEL}, {3, KY_AF_DMA}, {4, KY_AF_DMA},        {5, KY_AF_DMA},
    };
    return ReportFunctionProbes(KyPcie3Serial, functions);
}

// Reports the probe of port 8 of the order card.
NURVO_TEST_CHILD_ROLE(ProbeDemodBbOrderPort8)
{
    return ReportPortProbe(DemodBbOrderSerial, 7);
}

class DemodBbOrder : public EmulationFixture
{
protected:
    void SetUp() override
    {
        EmulationFixture::SetUp();
        WriteCards(DemodBbOrderCard);
        ASSERT_EQ(NURVO_OK, m_Device.AttachToSerial(DemodBbOrderSerial));
        m_pDevice = m_Device.m_pDevice;
    }
    void TearDown() override
    {
        m_Device.Detach();
        EmulationFixture::TearDown();
    }

    KyDevice m_Device;
    IDevice* m_pDevice = nullptr;
};

TEST_F(DemodBbOrder, ProbeTestsTheDataTypesInItsOwnOrder)
{
    struct Case
    {
        int m_Index;
        NURVO_RESULT m_Result;
        const char* m_Why;
    } cases[] = {
        {0, NURVO_OK, "{3, 2}: L3 first, its DMA function"},
        {1, NURVO_OK, "{6, 1}: I/Q before transparent packets"},
        {2, NURVO_E_NOT_FOUND, "{6, 1} with RX_CID: the CID function first"},
        {3, NURVO_OK, "no list, L3MODE and RX_IQ: L3"},
        {4, NURVO_OK, "first value 0, TRPMODE: transparent packets"},
        {5, NURVO_E_NO_SUCH_INPUT, "no list, no capability"},
        {6, NURVO_OK, "{3}: the demodulator channel"},
        {8, NURVO_E_INVALID_ARG, "port count"},
        {-1, NURVO_E_INVALID_ARG, "negative port"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Why);
        EXPECT_EQ(c.m_Result, DemodInpChannel_Bb2::ProbeAccess(m_pDevice, c.m_Index));
    }
    EXPECT_EQ(NURVO_E_INVALID_ARG, DemodInpChannel_Bb2::ProbeAccess(nullptr, 0));
}

TEST_F(DemodBbOrder, DeductionFollowsTheCapabilities)
{
    struct Case
    {
        int m_Index;
        std::vector<int> m_Types;
    } cases[] = {{3, {2}}, {4, {6}}, {5, {0}}, {8, {}}, {-1, {}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Index);
        std::vector<int> types;
        for (const _KyPortDataType& t : DemodInpChannel_Bb2::DeducePortDataTypes(m_pDevice, c.m_Index))
            types.push_back(t.m_Type);
        EXPECT_EQ(c.m_Types, types);
    }
}

TEST_F(DemodBbOrder, MakeGivesTheTransparentPacketVariantOrNone)
{
    std::unique_ptr<DemodInpChannel_Bb2> trp(DemodInpChannel_Bb2::Make(m_pDevice, 4));
    EXPECT_NE(nullptr, dynamic_cast<DemodInpChannelTrp_Bb2*>(trp.get()));
    for (int index : {5, 8, -1})
    {
        SCOPED_TRACE(index);
        std::unique_ptr<DemodInpChannel_Bb2> none(DemodInpChannel_Bb2::Make(m_pDevice, index));
        EXPECT_EQ(nullptr, none);
    }
    EXPECT_EQ(nullptr, DemodInpChannel_Bb2::Make(nullptr, 0));
}

TEST_F(DemodBbOrder, UninitialisedChannelRefusesAndResetChecksTheModeFirst)
{
    std::unique_ptr<DemodInpChannel_Bb2> channel(DemodInpChannel_Bb2::Make(m_pDevice, 4));
    ASSERT_NE(nullptr, channel);
    EXPECT_EQ(NURVO_E_INVALID_MODE, channel->Reset(2));
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, channel->Reset(0));
    int value = 0;
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, channel->GetFifoLoad(value));
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, channel->GetAttribute(4, value));
    // Operations without a service client.
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, channel->CancelBlindScan());
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, channel->CancelSpectrumScan());
}

TEST_F(DemodBbOrder, FailedInitialisationGivesTheFunctionBack)
{
    TempPipeDir pipes;
    ServiceStandIn service(pipes);
    ASSERT_TRUE(service.Start());
    std::unique_ptr<DemodInpChannel_Bb2> channel(DemodInpChannel_Bb2::Make(m_pDevice, 7));
    ASSERT_NE(nullptr, channel);
    EXPECT_EQ(NURVO_E_NOT_FOUND, channel->InitInpChannel(m_pDevice, true));
    EXPECT_FALSE(channel->IsInitialized());
    // The channel still lives: another process can take the function now.
    EXPECT_EQ(std::to_string(NURVO_OK), TestChild::ReportOf("ProbeDemodBbOrderPort8"));
}

//-----------------------------------------------------------------------------
// The default demodulator card with the stand-in service

class DemodBbChannel : public EmulationFixture
{
protected:
    void SetUp() override
    {
        EmulationFixture::SetUp();
        std::string cards = EmuControl::DefaultDescription();
        const std::string trp = "rate = 2700000\nbuiltin = trp\n";
        ASSERT_NE(std::string::npos, cards.find(trp));
        cards.replace(cards.find(trp), trp.size(), "rate = 1080000\nbuiltin = trp\n");
        WriteCards(cards);
        m_pPipes.reset(new TempPipeDir);
        m_pService.reset(new ServiceStandIn(*m_pPipes));
        ASSERT_TRUE(m_pService->Start());
        ASSERT_EQ(NURVO_OK, m_Device.AttachToSerial(KyPcie3Serial));
    }
    void TearDown() override
    {
        m_Inp.Detach(0);
        m_Device.Detach();
        m_pService.reset();
        m_pPipes.reset();
        EmulationFixture::TearDown();
    }
    // Attaches the transparent-packet port and starts it with DVB-T.
    void StartTrp(int mode = 17)
    {
        ASSERT_EQ(NURVO_OK, RetryWhileServiceUnreachable([&] { return m_Inp.AttachToPort(&m_Device, DemodBbTrpPort, true); }));
        KyDemodPars pars = DemodBbDvbT();
        ASSERT_EQ(NURVO_OK, m_Inp.Tune(474000000, &pars));
        ASSERT_EQ(NURVO_OK, m_Inp.SetRxMode(mode));
        ASSERT_EQ(NURVO_OK, m_Inp.SetRxControl(1));
    }
    // Reads whole packets.
    std::vector<uint8_t> ReadPackets(int packets)
    {
        std::vector<uint8_t> data(static_cast<size_t>(packets) * 188);
        EXPECT_EQ(NURVO_OK, m_Inp.Read(reinterpret_cast<char*>(data.data()), static_cast<int>(data.size())));
        return data;
    }
    // The built-in stream's index of the packet, searched from `from`: the
    // first of 16 packets that all match (one alone may repeat).
    static int64_t IndexOf(const uint8_t* packets, uint64_t from, uint64_t span)
    {
        uint8_t expected[188];
        for (uint64_t k = from; k < from + span; k++)
        {
            bool match = true;
            for (uint64_t i = 0; i < 16 && match; i++)
            {
                EmuKyDemodTsPacket(k + i, expected);
                match = std::memcmp(expected, packets + i * 188, 188) == 0;
            }
            if (match)
                return static_cast<int64_t>(k);
        }
        return -1;
    }

    std::unique_ptr<TempPipeDir> m_pPipes;
    std::unique_ptr<ServiceStandIn> m_pService;
    KyDevice m_Device;
    KyInpChannel m_Inp;
};

TEST_F(DemodBbChannel, AttributesComeThroughTheService)
{
    struct Case
    {
        int m_Attribute;
        int m_Value;
    } cases[] = {{4, 860}, {5, 50}, {6, 860}, {7, 50}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Attribute);
        int value = 0;
        EXPECT_EQ(NURVO_OK, m_Device.GetAttribute(DemodBbTrpPort, c.m_Attribute, value));
        EXPECT_EQ(c.m_Value, value);
    }
    std::unique_ptr<DemodInpChannel_Bb2> channel(DemodInpChannel_Bb2::Make(m_Device.m_pDevice, DemodBbTrpPort - 1));
    ASSERT_NE(nullptr, channel);
    ASSERT_EQ(NURVO_OK, RetryWhileServiceUnreachable([&] { return channel->InitInpChannel(m_Device.m_pDevice, false); }));
    for (const Case& c : cases)
    {
        int value = 0;
        EXPECT_EQ(NURVO_OK, channel->GetAttribute(c.m_Attribute, value));
        EXPECT_EQ(c.m_Value, value);
    }
    int value = 0;
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, channel->GetAttribute(8, value));
    EXPECT_EQ(NURVO_E_INIT_ERROR, channel->InitInpChannel(m_Device.m_pDevice, false));
    EXPECT_TRUE(channel->IsInitialized());
}

TEST_F(DemodBbChannel, TuningChecksTheAbsoluteLimitsAndTheStandard)
{
    std::unique_ptr<DemodInpChannel_Bb2> channel(DemodInpChannel_Bb2::Make(m_Device.m_pDevice, DemodBbTrpPort - 1));
    ASSERT_NE(nullptr, channel);
    ASSERT_EQ(NURVO_OK, RetryWhileServiceUnreachable([&] { return channel->InitInpChannel(m_Device.m_pDevice, false); }));
    KyDemodPars dvbt = DemodBbDvbT();
    KyDemodPars dvbs;
    dvbs.SetModType(0);
    *dvbs.DvbS() = {1, 0, 27500000};
    struct Case
    {
        long long m_Freq;
        KyDemodPars* m_pPars;
        NURVO_RESULT m_Result;
    } cases[] = {
        {860000000, &dvbt, NURVO_OK},
        {860000001, &dvbt, NURVO_E_INVALID_FREQ},
        {50000000, &dvbt, NURVO_OK},
        {49999999, &dvbt, NURVO_E_INVALID_FREQ},
        {474000000, &dvbs, NURVO_E_NOT_SUPPORTED},  // the port has no RX_DVBS
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Freq);
        EXPECT_EQ(c.m_Result, channel->Tune(c.m_Freq, c.m_pPars));
    }
    // The parameters last accepted come back from the service.
    KyDemodPars read;
    ASSERT_EQ(NURVO_OK, channel->GetDemodControl(&read));
    EXPECT_EQ(9, read.m_ModType);
}

TEST_F(DemodBbChannel, StreamSelectionLimitsAndUnnamedParameters)
{
    std::unique_ptr<DemodInpChannel_Bb2> channel(DemodInpChannel_Bb2::Make(m_Device.m_pDevice, DemodBbTrpPort - 1));
    ASSERT_NE(nullptr, channel);
    ASSERT_EQ(NURVO_OK, RetryWhileServiceUnreachable([&] { return channel->InitInpChannel(m_Device.m_pDevice, true); }));
    struct Atsc3Case
    {
        int m_PlpId;
        NURVO_RESULT m_Result;
    } atsc3[] = {{63, NURVO_OK}, {-2, NURVO_OK}, {64, NURVO_E_PLP_ID}, {-1, NURVO_E_PLP_ID}};
    for (const Atsc3Case& c : atsc3)
    {
        SCOPED_TRACE(c.m_PlpId);
        KyAtsc3StreamSelPars pars{c.m_PlpId};
        EXPECT_EQ(c.m_Result, channel->SetStreamSelection(pars));
    }
    struct T2Case
    {
        int m_PlpId;
        int m_CommonPlpId;
        NURVO_RESULT m_Result;
    } t2[] = {{0, -1, NURVO_OK}, {-1, 0, NURVO_E_PLP_ID}, {256, 0, NURVO_E_PLP_ID}, {5, -3, NURVO_E_PLP_ID}};
    for (const T2Case& c : t2)
    {
        SCOPED_TRACE(c.m_PlpId);
        KyDvbT2StreamSelPars pars{c.m_PlpId, c.m_CommonPlpId};
        EXPECT_EQ(c.m_Result, channel->SetStreamSelection(pars));
    }
    // Nothing is known by the unnamed all-ones answer: a named refusal.
    KyPar par{};
    int count = 1;
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, channel->GetPars(1, &par));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, channel->SetPars(1, &par));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, channel->GetSupportedPars(count, &par));
}

TEST_F(DemodBbChannel, DataCallbacksTakeOneFormAtATime)
{
    std::unique_ptr<DemodInpChannel_Bb2> channel(DemodInpChannel_Bb2::Make(m_Device.m_pDevice, DemodBbTrpPort - 1));
    ASSERT_NE(nullptr, channel);
    auto plain = [](void*, KyStreamSelPars&, const unsigned char*, int) {};
    auto stamped = [](void*, KyStreamSelPars&, const unsigned char*, int, long long) {};
    int opaque = 0;
    ASSERT_EQ(NURVO_OK, channel->RegisterCallback(+plain, &opaque));
    EXPECT_EQ(NURVO_E_IN_USE, channel->RegisterCallback(+stamped, nullptr));
    ASSERT_EQ(NURVO_OK, channel->RegisterCallback(static_cast<DemodInpChannel_Bb2::DataCallback>(nullptr), nullptr));
    EXPECT_EQ(NURVO_OK, channel->RegisterCallback(+stamped, &opaque));
    EXPECT_EQ(NURVO_E_IN_USE, channel->RegisterCallback(+plain, nullptr));
}

TEST_F(DemodBbChannel, NonExclusiveChannelHasTheServiceOnly)
{
    ASSERT_EQ(NURVO_OK, RetryWhileServiceUnreachable([&] { return m_Inp.AttachToPort(&m_Device, DemodBbTrpPort, false); }));
    KyDemodPars pars = DemodBbDvbT();
    EXPECT_EQ(NURVO_OK, m_Inp.Tune(474000000, &pars));
    EXPECT_EQ(NURVO_E_EXCL_ACCESS_REQD, m_Inp.SetRxControl(1));
    // Nothing was taken: another exclusive channel gets the port.
    KyInpChannel other;
    EXPECT_EQ(NURVO_OK, other.AttachToPort(&m_Device, DemodBbTrpPort, true));
    other.Detach(0);
}

TEST_F(DemodBbChannel, TransparentPacketPortReadsTheBuiltInStreamInOrder)
{
    StartTrp();
    int size = 0;
    ASSERT_EQ(NURVO_OK, m_Inp.GetMaxFifoSize(size));
    EXPECT_EQ(DemodInpChannelTrp_Bb2::FIFO_SIZE, size);
    // More than two 1 MiB rings of records.
    constexpr int Packets = 10000;
    const std::vector<uint8_t> data = ReadPackets(Packets);
    const int64_t first = IndexOf(data.data(), 0, 1000);
    ASSERT_GE(first, 0);
    for (int i = 0; i < Packets; i++)
    {
        uint8_t expected[188];
        EmuKyDemodTsPacket(static_cast<uint64_t>(first + i), expected);
        ASSERT_EQ(0, std::memcmp(expected, &data[static_cast<size_t>(i) * 188], 188)) << "packet " << i;
    }
    int flags = 0;
    int latched = 0;
    ASSERT_EQ(NURVO_OK, m_Inp.GetFlags(flags, latched));
    EXPECT_EQ(0, latched & 4);
}

TEST_F(DemodBbChannel, TransparentPacketPortMeasuresTheStreamsRate)
{
    StartTrp();
    // The meter answers 0 until it has seen records of the last 100 ms: each
    // pass converts what the card delivered (the load query) and asks for the
    // rate at once, then drains the FIFO. A pass held up by a busy machine
    // finds its records stale and goes on; the stream's own progress (two
    // seconds of packets) bounds the wait, the clock only guards a stall.
    constexpr int64_t StreamBound = int64_t{DemodBbTrpTsRate} / 8 / 188 * 2;
    const StarvationProbe starvation;
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int64_t packets = 0;
    int passes = 0;
    int rate = 0;
    while (rate == 0 && packets < StreamBound && std::chrono::steady_clock::now() < guard)
    {
        passes++;
        int load = 0;
        ASSERT_EQ(NURVO_OK, m_Inp.GetFifoLoad(load));
        ASSERT_EQ(NURVO_OK, m_Inp.GetTsRateBps(rate));
        if (load >= 188)
        {
            ReadPackets(load / 188);
            packets += load / 188;
        }
        if (rate == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_NEAR(DemodBbTrpTsRate, rate, DemodBbTrpTsRate * 0.005)
        << packets << " packets read in " << passes << " passes; threads waited "
        << starvation.WaitedNs() / 1000000 << " ms for a processor in " << starvation.WallNs() / 1000000 << " ms";
}

TEST_F(DemodBbChannel, SyncLossRaisesTheFlagAndTheStreamResumes)
{
    StartTrp();
    const std::vector<uint8_t> before = ReadPackets(500);
    ASSERT_EQ(0, IndexOf(before.data(), 0, 1));
    ASSERT_TRUE(EmuControl::InjectKySyncLoss("/dev/KyPcie3", DemodBbTrpPort, 100));
    constexpr size_t After = 10000;
    const std::vector<uint8_t> after = ReadPackets(static_cast<int>(After));
    auto matches = [&](uint64_t k, size_t i) {
        uint8_t expected[188];
        EmuKyDemodTsPacket(k, expected);
        return std::memcmp(expected, &after[i * 188], 188) == 0;
    };
    // In order up to the loss. The record the junk fell into comes out once
    // realigned, its packet broken (its trailer still reads well); the
    // records after the junk are bad and skipped; then the stream goes on in
    // order.
    size_t lost = 0;
    while (lost < After && matches(500 + lost, lost))
        lost++;
    ASSERT_LT(lost, After - 100);
    size_t from = lost;
    int64_t resumed = IndexOf(&after[from * 188], 500 + lost, 100);
    if (resumed < 0)
        resumed = IndexOf(&after[++from * 188], 500 + lost, 100);
    ASSERT_GT(resumed, static_cast<int64_t>(500 + from));
    for (size_t i = from; i < After; i++)
        ASSERT_TRUE(matches(static_cast<uint64_t>(resumed) + (i - from), i)) << "packet " << i;
    int flags = 0;
    int latched = 0;
    ASSERT_EQ(NURVO_OK, m_Inp.GetFlags(flags, latched));
    EXPECT_EQ(4, latched & 4);
    ASSERT_EQ(NURVO_OK, m_Inp.ClearFlags(4));
    ReadPackets(100);
    ASSERT_EQ(NURVO_OK, m_Inp.GetFlags(flags, latched));
    EXPECT_EQ(0, latched & 4);
}

TEST_F(DemodBbChannel, ResetEmptiesTheFifoAndEndsIdle)
{
    StartTrp();
    ReadPackets(100);
    EXPECT_EQ(NURVO_E_INVALID_MODE, m_Inp.Reset(2));
    ASSERT_EQ(NURVO_OK, m_Inp.Reset(0));
    int control = -1;
    ASSERT_EQ(NURVO_OK, m_Inp.GetRxControl(control));
    EXPECT_EQ(0, control);
    int load = -1;
    ASSERT_EQ(NURVO_OK, m_Inp.GetFifoLoad(load));
    EXPECT_EQ(0, load);
    char buffer[188 * 4];
    // Nothing arrives while idle.
    EXPECT_EQ(NURVO_E_TIMEOUT, m_Inp.Read(buffer, sizeof(buffer), 50));
    // Started again, the stream plays from its start.
    ASSERT_EQ(NURVO_OK, m_Inp.SetRxControl(1));
    const std::vector<uint8_t> data = ReadPackets(16);
    EXPECT_EQ(0, IndexOf(data.data(), 0, 16));
}

TEST_F(DemodBbChannel, APortAnotherProcessHoldsProbesInUse)
{
    struct Case
    {
        const char* m_Role;
        int m_Port;
    } cases[] = {{"HoldDemodBbTrp", DemodBbTrpPort}, {"HoldDemodBbCid", 2}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Role);
        TestChild child;
        ASSERT_TRUE(child.Start(c.m_Role));
        std::string line;
        ASSERT_TRUE(child.WaitReport(line));
        ASSERT_EQ("holding", line);
        EXPECT_EQ(NURVO_E_IN_USE, DemodInpChannel_Bb2::ProbeAccess(m_Device.m_pDevice, c.m_Port - 1));
        EXPECT_EQ(NURVO_E_IN_USE, m_Inp.AttachToPort(&m_Device, c.m_Port, true, true));
        child.Kill(SIGKILL);
        child.Wait();
    }
    // The CID port's DMA function was free all along.
    KyAf dma;
    ASSERT_EQ(NURVO_OK, dma.Init(KY_AF_DMA, m_Device.m_pDevice->GetProxyCore(), 1));
    EXPECT_EQ(NURVO_OK, dma.ExclAccess(KY_EXCL_ACCESS_PROBE));
}

TEST_F(DemodBbChannel, AfterDetachAnotherProcessGetsEveryBlock)
{
    StartTrp();
    ReadPackets(10);
    ASSERT_EQ(NURVO_OK, m_Inp.Detach(0));
    TestChild child;
    ASSERT_TRUE(child.Start("HoldDemodBbTrp"));
    std::string line;
    ASSERT_TRUE(child.WaitReport(line));
    EXPECT_EQ("holding", line);
    child.Kill(SIGKILL);
    child.Wait();
}


// Every port holds its functions while attached with exclusive access and
// gives every one back at detach.
TEST_F(DemodBbChannel, EveryPortGivesEveryFunctionBackAtDetach)
{
    auto probes = [] { return TestChild::ReportOf("ProbeDemodBbDefaultFunctions"); };
    const std::string inUse = std::to_string(NURVO_E_IN_USE);
    const std::string free = std::to_string(NURVO_OK);
    KyInpChannel ports[6];
    for (int port = 1; port <= 6; port++)
        ASSERT_EQ(NURVO_OK, ports[port - 1].AttachToPort(&m_Device, port, true)) << "port " << port;
    std::string held;
    std::string given;
    for (int i = 0; i < 8; i++)
    {
        held += (i == 0 ? "" : " ") + inUse;
        given += (i == 0 ? "" : " ") + free;
    }
    EXPECT_EQ(held, probes());
    for (KyInpChannel& port : ports)
        EXPECT_EQ(NURVO_OK, port.Detach(0));
    EXPECT_EQ(given, probes());
}

// The read step after Read saw enough load: a stop or Reset from another
// thread may have emptied the FIFO since, and the step must then fail
// rather than hand back a short copy as data.
template <class Variant>
class DemodBbReadStep : public Variant
{
public:
    explicit DemodBbReadStep(int port) : Variant(port) {}
    using Variant::Read_Specific;
};

template <class Variant>
void DemodBbCheckReadStepAfterStop(IDevice* device, int port, KyDemodPars pars)
{
    DemodBbReadStep<Variant> channel(port - 1);
    ASSERT_EQ(NURVO_OK, RetryWhileServiceUnreachable([&] { return channel.InitInpChannel(device, true); }));
    ASSERT_EQ(NURVO_OK, channel.Tune(474000000, &pars));
    ASSERT_EQ(NURVO_OK, channel.SetRxControl(1));
    std::vector<char> data(4096);
    int load = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (load < static_cast<int>(data.size()) && std::chrono::steady_clock::now() < deadline)
    {
        ASSERT_EQ(NURVO_OK, channel.GetFifoLoad(load));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GE(load, static_cast<int>(data.size()));
    ASSERT_EQ(NURVO_OK, channel.Read_Specific(data.data(), static_cast<int>(data.size())));
    // The stop empties the FIFO.
    ASSERT_EQ(NURVO_OK, channel.SetRxControl(0));
    EXPECT_EQ(NURVO_E_IDLE, channel.Read_Specific(data.data(), static_cast<int>(data.size())));
}

TEST_F(DemodBbChannel, ReadStepAfterAStopEmptiedTheFifoFails)
{
    KyDemodPars iq;
    iq.SetModType(15);
    *iq.Iq() = {80000000, 1, 40000000};
    KyDemodPars dvbs;
    dvbs.SetModType(0);
    *dvbs.DvbS() = {1, 0, 27500000};
    {
        SCOPED_TRACE("I/Q");
        DemodBbCheckReadStepAfterStop<DemodInpChannelIq_Bb2>(m_Device.m_pDevice, DemodBbFifoIqPort, iq);
    }
    {
        SCOPED_TRACE("transparent packets");
        DemodBbCheckReadStepAfterStop<DemodInpChannelTrp_Bb2>(m_Device.m_pDevice, DemodBbTrpPort, DemodBbDvbT());
    }
    {
        SCOPED_TRACE("packet stream");
        DemodBbCheckReadStepAfterStop<DemodInpChannelPs_Bb2>(m_Device.m_pDevice, DemodBbFifoPsPort, dvbs);
    }
}
