// The public multi-PLP output channel on the emulated cards: port and
// virtual attachment, the capabilities of a virtual attachment, and which
// of the facade's operations it refuses, passes to the port or checks first.
#include "Modulation/MplpHelper.h"

#include "DefaultCards.h"
#include "ModOutpChannelFixture.h"
#include "PeerProgram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <functional>
#include <mutex>
#include <thread>
#include <memory>
#include <string>
#include <vector>

namespace {

// Drives the multi-PLP output channel on emulated cards, attached either to a port or virtually,
// with a callback that takes the samples. Lists of named calls run against a channel that is
// unattached, virtual or on a port, and the result codes are compared. The streaming tests keep
// one order: attach, set the modulation, start with SetTxControl(3), write, then poll for output
// until a deadline. Output arrives while the test polls, so what both sides touch sits behind a
// mutex or in atomics.
constexpr int KyMplpCapCm = 175;
constexpr int KyMplpCapTxIq = 162;
constexpr int KyMplpCapTxT2Mi = 172;
constexpr int KyMplpCapTxDvbT2 = 159;
constexpr int KyMplpCapTxDvbT = 158;
constexpr int KyMplpCapTxAtsc3 = 149;
constexpr int KyMplpCapTxDvbC2 = 154;
constexpr int KyMplpCapMod = 95;
constexpr int KyMplpCapOutput = 56;
constexpr int KyMplpKyPcie0Type = 2180;

// The constants above are capability numbers, not masks: 175 would not fit as a bit position in a
// 64-bit word. KyCaps turns the number into a set, and a non-empty intersection means that the
// capability is present.
bool KyMplpHas(const KyCaps& caps, int cap)
{
    return (caps & KyCaps(cap)) != 0;
}

// Returning true tells the channel that the block was taken, so the modulator is never held up
// here. The context is unused, which is why the tests pass null with it.
bool KyMplpIgnore(void*, KyVirtualOutData*)
{
    return true;
}

} // namespace

// The channel with its helper in view.
class KyMplpProbe : public KyMplpOutpChannel
{
public:
    // Reaches the protected helper through derivation. It is null after Detach, so use it while
    // the channel is attached.
    MplpHelper* Helper() const { return m_pMplp; }
};

// Keeps the channels a test makes and shortens the two ways of attaching them. The devices come
// from the base fixture and are shared by type, so several channels can sit on the same card
// within one test.
class KyMplpOutpChannelTest : public ModOutpChannelFixture
{
protected:
    void TearDown() override
    {
        // The channels are attached to devices of the base fixture, so they are destroyed before
        // the base class tears down.
        m_MplpChannels.clear();
        ModOutpChannelFixture::TearDown();
    }
    KyMplpProbe& Channel()
    {
        // Each probe has its own allocation, so a reference returned earlier stays valid when the
        // vector grows with the next call.
        m_MplpChannels.emplace_back(new KyMplpProbe);
        return *m_MplpChannels.back();
    }
    KyMplpProbe& Virtual(int type)
    {
        KyMplpProbe& channel = Channel();
        // ASSERT macros return without a value and cannot be used in a function that returns one.
        // If attaching fails, the failure is recorded and the test goes on with an unattached
        // channel.
        EXPECT_EQ(NURVO_OK, channel.AttachVirtual(&Device(type), KyMplpIgnore, nullptr));
        return channel;
    }
    KyMplpProbe& OnPort(int type, int port)
    {
        KyMplpProbe& channel = Channel();
        EXPECT_EQ(NURVO_OK, channel.AttachToPort(&Device(type), port));
        return channel;
    }

    std::vector<std::unique_ptr<KyMplpProbe>> m_MplpChannels;
};

TEST_F(KyMplpOutpChannelTest, AttachesOnceToAPortOrVirtually)
{
    KyMplpProbe& channel = Channel();
    EXPECT_FALSE(channel.IsAttached());
    KyDevice detached;
    // Neither a missing device nor a device object without a card is accepted. Both refusals must
    // leave the channel free, or the port attachment below would fail with NURVO_E_ATTACHED.
    EXPECT_EQ(NURVO_E_DEVICE, channel.AttachVirtual(nullptr, KyMplpIgnore, nullptr));
    EXPECT_EQ(NURVO_E_DEVICE, channel.AttachVirtual(&detached, KyMplpIgnore, nullptr));
    EXPECT_FALSE(channel.IsAttached());

    KyDevice& device = Device(KestrelType);
    ASSERT_EQ(NURVO_OK, channel.AttachToPort(&device, 1));
    EXPECT_TRUE(channel.IsAttached());
    EXPECT_NE(nullptr, channel.Helper());
    // One attachment at a time: while the port is held, a second attachment of either kind is
    // refused, even to the same port.
    EXPECT_EQ(NURVO_E_ATTACHED, channel.AttachToPort(&device, 1));
    EXPECT_EQ(NURVO_E_ATTACHED, channel.AttachVirtual(&device, KyMplpIgnore, nullptr));
    KyHwFuncDesc desc;
    ASSERT_EQ(NURVO_OK, channel.GetDescriptor(desc));
    EXPECT_EQ(1, desc.m_Port);
    EXPECT_TRUE(KyMplpHas(desc.m_Flags, KyMplpCapMod));
    ASSERT_EQ(NURVO_OK, channel.Detach(0));
    EXPECT_FALSE(channel.IsAttached());
    EXPECT_EQ(nullptr, channel.Helper());

    // The port is free again, and a virtual attachment leaves it free.
    ASSERT_EQ(NURVO_OK, channel.AttachVirtual(&device, KyMplpIgnore, nullptr));
    EXPECT_EQ(NURVO_E_ATTACHED, channel.AttachToPort(&device, 1));
    KyOutpChannel plain;
    EXPECT_EQ(NURVO_OK, plain.AttachToPort(&device, 1));
    EXPECT_EQ(NURVO_OK, plain.Detach(0));
    // Detaching a virtual attachment does not reach the facade's Detach,
    // which would refuse a channel without a port.
    EXPECT_EQ(NURVO_OK, channel.Detach(0));
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, channel.Detach(0));
}

TEST_F(KyMplpOutpChannelTest, VirtualAttachmentTakesTheUsableCapabilitiesOfAllPorts)
{
    KyDevice& device = Device(KestrelType);
    KyMplpProbe& channel = Channel();
    ASSERT_EQ(NURVO_OK, channel.AttachVirtual(&device, KyMplpIgnore, nullptr));
    KyHwFuncDesc desc;
    ASSERT_EQ(NURVO_OK, channel.GetDescriptor(desc));
    EXPECT_EQ(2, desc.m_ChanType);
    // A virtual channel has no place on the card, so port and index are both -1, while the device
    // part of the descriptor still names the real card.
    EXPECT_EQ(-1, desc.m_Port);
    EXPECT_EQ(-1, desc.m_IndexOnDvc);
    EXPECT_EQ(device.m_DvcDesc.m_Serial, desc.m_DvcDesc.m_Serial);
    EXPECT_EQ(KestrelType, desc.m_DvcDesc.m_TypeNumber);
    // The port offers DVB-T2 but not T2-MI: the virtual channel has both.
    ASSERT_FALSE(KyMplpHas(device.m_pHwFuncDesc[0].m_Flags, KyMplpCapTxT2Mi));
    // Presence and absence are both listed, because the virtual set is not a plain copy of the
    // ports' flags: DVB-T, for instance, must be left out.
    const struct
    {
        int m_Cap;
        bool m_Present;
    } cases[] = {
        {KyMplpCapTxT2Mi, true},  {KyMplpCapTxDvbT2, true}, {KyMplpCapTxAtsc3, true},
        {KyMplpCapTxDvbC2, true}, {KyMplpCapTxIq, true},    {KyMplpCapCm, true},
        // Not among what the multi-PLP path uses.
        {KyMplpCapTxDvbT, false}, {KyMplpCapMod, false},    {KyMplpCapOutput, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.m_Present, KyMplpHas(desc.m_Flags, c.m_Cap)) << c.m_Cap;
    // The set is kept by the helper and shown by the descriptor; the two must not drift apart.
    EXPECT_TRUE(desc.m_Flags == channel.Helper()->Caps());

    // A device without modulator ports gives an empty set.
    KyMplpProbe& asi = Virtual(KyMplpKyPcie0Type);
    // The descriptor still holds the flags of the first card, so an empty set here must have been
    // written by this call.
    ASSERT_EQ(NURVO_OK, asi.GetDescriptor(desc));
    EXPECT_TRUE(desc.m_Flags == 0);
}

// One facade operation and what the multi-PLP channel answers.
struct KyMplpOp
{
    const char* m_Name;
    // Takes the public base class, so the lists go through the same interface a user of the
    // channel has and work for a probe as well.
    std::function<NURVO_RESULT(KyMplpOutpChannel&)> m_Call;
};

// Calls that the multi-PLP channel refuses in each state tested: unattached, virtual and on a
// port. The arguments are static because the lambdas run after this function has returned, and a
// lambda without captures may name static locals.
std::vector<KyMplpOp> KyMplpRefusedOps()
{
    static KyCmPars cm;
    static KyDvbS2ModPars s2;
    static KyIqDirectPars iq;
    static KyIsdbtPars isdbt;
    static KyPhaseNoisePars noise;
    static char bytes[188 * 4] = {0x47};
    return {
        {"ClearSfnErrors", [](KyMplpOutpChannel& c) { return c.ClearSfnErrors(); }},
        {"SetChannelModelling", [](KyMplpOutpChannel& c) { return c.SetChannelModelling(true, cm); }},
        {"SetIsdbtCaptFile", [](KyMplpOutpChannel& c) { return c.SetIsdbtCaptFile(nullptr); }},
        {"SetModControl(DVB-S2 mod)", [](KyMplpOutpChannel& c) { return c.SetModControl(s2); }},
        {"SetModControl(I/Q)", [](KyMplpOutpChannel& c) { return c.SetModControl(iq); }},
        {"SetModControl(ISDB-T)", [](KyMplpOutpChannel& c) { return c.SetModControl(isdbt); }},
        {"SetModControl(int)", [](KyMplpOutpChannel& c) { return c.SetModControl(9, -1, -1, -1); }},
        {"SetPhaseNoiseControl", [](KyMplpOutpChannel& c) { return c.SetPhaseNoiseControl(noise); }},
        {"SetMultiModConfig", [](KyMplpOutpChannel& c) { return c.SetMultiModConfig(2, 8000000); }},
        {"SetSnr", [](KyMplpOutpChannel& c) { return c.SetSnr(1, 300); }},
        {"SetTsRateBps", [](KyMplpOutpChannel& c) { return c.SetTsRateBps(1000000); }},
        {"SetTsRateRatio", [](KyMplpOutpChannel& c) { return c.SetTsRateRatio(1, 2); }},
        {"Write", [](KyMplpOutpChannel& c) { return c.Write(bytes, sizeof(bytes)); }},
    };
}

// Calls that make sense with a port behind the channel: a virtual channel refuses them, a port
// channel passes them on. The values read are dropped and the result code alone is returned. The
// setters leave their mark on a port: the test that passes operations on reads back the 474 MHz
// set here.
std::vector<KyMplpOp> KyMplpPortOps()
{
    return {
        {"GetAttribute", [](KyMplpOutpChannel& c) { int v; return c.GetAttribute(1, v); }},
        {"GetFifoSize", [](KyMplpOutpChannel& c) { int v; return c.GetFifoSize(v); }},
        {"GetFifoLoad", [](KyMplpOutpChannel& c) { int v; return c.GetFifoLoad(v, 0); }},
        {"GetTxControl", [](KyMplpOutpChannel& c) { int v; return c.GetTxControl(v); }},
        {"GetTxMode", [](KyMplpOutpChannel& c) { int a, b; return c.GetTxMode(a, b); }},
        {"GetIoConfig", [](KyMplpOutpChannel& c) { int v; return c.GetIoConfig(1, v); }},
        {"GetRfControl", [](KyMplpOutpChannel& c) { double f; int l; return c.GetRfControl(f, l); }},
        {"GetOutputLevel", [](KyMplpOutpChannel& c) { int v; return c.GetOutputLevel(v); }},
        {"SetRfControl", [](KyMplpOutpChannel& c) { return c.SetRfControl(474000000.0); }},
        {"SetOutputLevel", [](KyMplpOutpChannel& c) { return c.SetOutputLevel(-100); }},
        {"SetTxMode", [](KyMplpOutpChannel& c) { return c.SetTxMode(23, 0); }},
        {"SetFifoSize", [](KyMplpOutpChannel& c) { return c.SetFifoSize(1 << 20); }},
        {"GetModBufLoads", [](KyMplpOutpChannel& c) { bool e; int a, b, d; return c.GetModBufLoads(e, a, b, d); }},
    };
}

// These depend on the attachment where the refused list does not: without one they answer
// NURVO_E_NOT_ATTACHED, on a virtual channel NURVO_E_NOT_SUPPORTED.
std::vector<KyMplpOp> KyMplpSfnOps()
{
    return {
        {"GetSfnMaxTimeDiff", [](KyMplpOutpChannel& c) { int v; return c.GetSfnMaxTimeDiff(v); }},
        {"GetSfnModDelay", [](KyMplpOutpChannel& c) { int v; return c.GetSfnModDelay(v); }},
        {"GetSfnStatus", [](KyMplpOutpChannel& c) { int a, b; return c.GetSfnStatus(a, b); }},
        {"SetSfnAllowedTimeDiff", [](KyMplpOutpChannel& c) { return c.SetSfnAllowedTimeDiff(100); }},
        {"SetSfnControl", [](KyMplpOutpChannel& c) { return c.SetSfnControl(0, 0); }},
    };
}

// Calls that work on the multi-PLP stream itself and therefore need an attachment of some kind.
// The static buffer is one packet of 188 bytes, kept alive for the lambdas.
std::vector<KyMplpOp> KyMplpStreamOps()
{
    static char bytes[188] = {0x47};
    static KyCmPars cm;
    return {
        {"WriteMplp", [](KyMplpOutpChannel& c) { return c.WriteMplp(0, bytes, 188); }},
        {"WriteMplpPacket", [](KyMplpOutpChannel& c) { return c.WriteMplpPacket(0, bytes, 188); }},
        {"GetMplpFifoFree", [](KyMplpOutpChannel& c) { int v; return c.GetMplpFifoFree(0, v); }},
        {"GetMplpFifoLoad", [](KyMplpOutpChannel& c) { int v; return c.GetMplpFifoLoad(0, v); }},
        {"GetMplpFifoSize", [](KyMplpOutpChannel& c) { int v; return c.GetMplpFifoSize(0, v); }},
        {"SetMplpChannelModelling", [](KyMplpOutpChannel& c) { return c.SetMplpChannelModelling(true, cm, 0); }},
        {"SetTimeInfo", [](KyMplpOutpChannel& c) { return c.SetTimeInfo(KyTimeOfDay()); }},
        {"SetTxControl", [](KyMplpOutpChannel& c) { return c.SetTxControl(2); }},
        {"GetFlags", [](KyMplpOutpChannel& c) { int a, b; return c.GetFlags(a, b); }},
        {"ClearFlags", [](KyMplpOutpChannel& c) { return c.ClearFlags(-1); }},
        {"Reset", [](KyMplpOutpChannel& c) { return c.Reset(0); }},
        {"GetModControl", [](KyMplpOutpChannel& c) { int t, a, b, d; void* p; return c.GetModControl(t, a, b, d, p); }},
    };
}

TEST_F(KyMplpOutpChannelTest, OperationsOfAChannelWithoutAttachment)
{
    KyMplpProbe& channel = Channel();
    // These refusals do not depend on the attachment: the answer is NURVO_E_NOT_SUPPORTED although
    // nothing is attached. The two loops below expect NURVO_E_NOT_ATTACHED instead.
    for (const auto& op : KyMplpRefusedOps())
        EXPECT_EQ(NURVO_E_NOT_SUPPORTED, op.m_Call(channel)) << op.m_Name;
    for (const auto& op : KyMplpSfnOps())
        EXPECT_EQ(NURVO_E_NOT_ATTACHED, op.m_Call(channel)) << op.m_Name;
    for (const auto& op : KyMplpStreamOps())
        EXPECT_EQ(NURVO_E_NOT_ATTACHED, op.m_Call(channel)) << op.m_Name;
    int load = 0;
    // The second argument is judged before the attachment, so 1 gives an argument error even here.
    EXPECT_EQ(NURVO_E_INVALID_ARG, channel.GetFifoLoad(load, 1));
    // The descriptor is there also without attachment.
    KyHwFuncDesc desc;
    EXPECT_EQ(NURVO_OK, channel.GetDescriptor(desc));
}

TEST_F(KyMplpOutpChannelTest, VirtualChannelRefusesThePortsOperations)
{
    KyMplpProbe& channel = Virtual(KestrelType);
    for (const auto& ops : {KyMplpRefusedOps(), KyMplpPortOps(), KyMplpSfnOps()})
        for (const auto& op : ops)
            EXPECT_EQ(NURVO_E_NOT_SUPPORTED, op.m_Call(channel)) << op.m_Name;
    int load = 0;
    // The list above calls GetFifoLoad with 0 and is told that it is not supported; with 1 the
    // argument error comes first.
    EXPECT_EQ(NURVO_E_INVALID_ARG, channel.GetFifoLoad(load, 1));
    // 262143 is a size that a port refuses as invalid. The virtual channel refuses the operation
    // itself and does not get as far as the size.
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, channel.SetFifoSize(262143));
    // Clearing and resetting a virtual channel only idles it.
    EXPECT_EQ(NURVO_OK, channel.ClearFifo());
    EXPECT_EQ(NURVO_OK, channel.Reset(0));
}

TEST_F(KyMplpOutpChannelTest, PortChannelPassesThePortsOperationsOn)
{
    KyMplpProbe& channel = OnPort(KestrelType, 1);
    for (const auto& op : KyMplpRefusedOps())
        EXPECT_EQ(NURVO_E_NOT_SUPPORTED, op.m_Call(channel)) << op.m_Name;
    // Accepts each code below 4096, not just NURVO_OK, since the point is that the call reaches
    // the port and is not turned away by the channel.
    for (const auto& op : KyMplpPortOps())
        EXPECT_LT(op.m_Call(channel), 4096) << op.m_Name;
    // The limit is exact: 262143 is refused, 262144 is accepted and read back, replacing the 1 <<
    // 20 that the list had set.
    EXPECT_EQ(NURVO_E_INVALID_SIZE, channel.SetFifoSize(262143));
    ASSERT_EQ(NURVO_OK, channel.SetFifoSize(262144));
    int size = 0;
    ASSERT_EQ(NURVO_OK, channel.GetFifoSize(size));
    EXPECT_EQ(262144, size);
    int load = 0;
    EXPECT_EQ(NURVO_E_INVALID_ARG, channel.GetFifoLoad(load, 1));
    double hz = 0;
    int lock = 0;
    ASSERT_EQ(NURVO_OK, channel.GetRfControl(hz, lock));
    // This frequency was set by SetRfControl in the list, so the value has gone to the port and
    // come back. The transmit control below still reads 1, the idle state, because no call in the
    // list starts the channel.
    EXPECT_EQ(474e6, hz);
    int control = 0;
    ASSERT_EQ(NURVO_OK, channel.GetTxControl(control));
    EXPECT_EQ(1, control);
}

TEST_F(KyMplpOutpChannelTest, PacketTimeOfZeroOverZeroIsRefused)
{
    KyMplpProbe& channel = Virtual(KestrelType);
    char packet[64] = {};
    // No modulation has been set on this channel, yet the answer is an argument error: a fraction
    // with denominator 0 is no time, whatever state the channel is in.
    EXPECT_EQ(NURVO_E_INVALID_ARG, channel.WriteMplpPacket(0, packet, sizeof(packet), KyFractionInt{0, 0}));
}

//-----------------------------------------------------------------------------
// Destinations

// What a virtual channel's callback took; refuses further blocks once it
// holds limit bytes, so that the modulator stands still.
struct KyMplpSink
{
    // Guards the fields that Take changes while the test is still polling.
    std::mutex m_Lock;
    long long m_Bytes = 0;
    // Zero unless a test sets it, and then the first block is already refused. The test with the
    // blocked writer relies on that.
    long long m_Limit = 0;
    int m_Blocks = 0;
    bool m_AllIq16 = true;
    std::vector<unsigned char> m_Data;

    // Static so that it can serve as a plain callback; the sink itself travels in the context
    // pointer.
    static bool Take(void* context, KyVirtualOutData* data)
    {
        auto* self = static_cast<KyMplpSink*>(context);
        std::lock_guard<std::mutex> guard(self->m_Lock);
        // The limit is tested before the block is added, so the last block may run past it. The
        // total ends at or above m_Limit, and tests must compare with >= or use the first m_Limit
        // bytes.
        if (self->m_Bytes >= self->m_Limit)
            return false;
        // One block of another kind turns this false for good. The type is tested first, because
        // the I/Q part of the union means something for that type alone. A multiple of 4 bytes
        // means whole pairs of two 16-bit values.
        self->m_AllIq16 = self->m_AllIq16 && data->m_DataType == KyVirtualOutData::IQ_INT16
            && data->u.m_Iq.m_NumIqBuffers == 1 && data->u.m_Iq.m_NumIqBytes % 4 == 0;
        const unsigned char* bytes = data->u.m_Iq.m_pIqBuffers[0];
        self->m_Data.insert(self->m_Data.end(), bytes, bytes + data->u.m_Iq.m_NumIqBytes);
        self->m_Bytes += data->u.m_Iq.m_NumIqBytes;
        self->m_Blocks++;
        return true;
    }
    long long Bytes()
    {
        // The test polls this while the callback adds blocks, so the count is read under the same
        // lock.
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_Bytes;
    }
};

// Transport-stream packets of one PID with a running counter.
std::vector<char> KyMplpTs(int numPackets)
{
    std::vector<char> ts(static_cast<size_t>(numPackets) * 188);
    for (int p = 0; p < numPackets; p++)
    {
        char* packet = ts.data() + static_cast<size_t>(p) * 188;
        packet[0] = 0x47;
        // Together with the next byte this gives PID 0x100.
        packet[1] = 0x01;
        packet[2] = 0x00;
        // 0x10 marks a packet with payload only; the low four bits count and wrap, so packet 17
        // gets 0x11.
        packet[3] = static_cast<char>(0x10 | (p & 0x0F));
        // The payload depends on packet and position, so shifted or lost data would show: byte 4
        // of packet 3 is 7. Values wrap at 256.
        for (int i = 4; i < 188; i++)
            packet[i] = static_cast<char>(p + i);
    }
    return ts;
}

TEST_F(KyMplpOutpChannelTest, VirtualDvbT2HandsTheCallbackSamplesAtTheRatesRatio)
{
    KyDevice& device = Device(KestrelType);
    KyMplpProbe& channel = Channel();
    KyMplpSink sink;
    // About 0.2 s of signal.
    sink.m_Limit = 4LL * 2000000;
    ASSERT_EQ(NURVO_OK, channel.AttachVirtual(&device, &KyMplpSink::Take, &sink));
    KyDvbT2Pars pars;
    ASSERT_EQ(NURVO_OK, channel.SetModControl(pars));
    KyDvbT2ParamInfo info;
    ASSERT_EQ(NURVO_OK, pars.GetParamInfo(info));
    ModPars& model = channel.Helper()->SwMod().Model();
    // Both rates come from the model of the channel itself, so the ratio below follows the
    // parameters and needs no fixed numbers.
    const double sampleRate = model.ComputeSampleRateHw();
    const double tsRate = model.ComputeTsRate(0);
    ASSERT_GT(sampleRate, 0);
    ASSERT_GT(tsRate, 0);
    ASSERT_EQ(NURVO_OK, channel.SetTxControl(3));

    // 1.5 MB of stream, more than the callback takes.
    const std::vector<char> ts = KyMplpTs(8000);
    ASSERT_EQ(NURVO_OK, channel.WriteMplp(0, const_cast<char*>(ts.data()), static_cast<int>(ts.size())));
    // The deadline turns a modulator that delivers nothing into a failed assertion and not into an
    // endless loop.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (sink.Bytes() < sink.m_Limit && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(sink.Bytes(), sink.m_Limit);
    // The modulator waits on the callback now: what it took stays put.
    int load = -1;
    ASSERT_EQ(NURVO_OK, channel.GetMplpFifoLoad(0, load));
    // What was written minus what still waits in the FIFO is what the modulator has taken. Times 8
    // that is bits, and divided by the stream rate and multiplied by the sample rate it is the
    // number of samples due. The sink holds 4 bytes per sample, so its 8,000,000 bytes are
    // 2,000,000 samples. One frame of difference is allowed.
    const double consumed = static_cast<double>(ts.size()) - load;
    const double samples = static_cast<double>(sink.Bytes()) / 4;
    EXPECT_NEAR(samples, consumed * 8 * sampleRate / tsRate, info.m_FrameSamples);
    EXPECT_TRUE(sink.m_AllIq16);
    EXPECT_GT(sink.m_Blocks, 1);
    EXPECT_EQ(NURVO_OK, channel.SetTxControl(1));
}

TEST_F(KyMplpOutpChannelTest, ModulatorPortReceivesTheSamplesTheModulatorMakes)
{
    // The card takes the samples as fast as they come.
    WriteCards(UnpacedKestrelCards());
    // The same stream and the same parameters feed both channels, which is what makes the two
    // outputs comparable byte for byte.
    const std::vector<char> ts = KyMplpTs(8000);
    KyDvbT2Pars pars;

    // What the modulator makes of the stream, through a callback.
    KyMplpSink sink;
    // 3 << 20 is 3,145,728 bytes, or 786,432 sample pairs.
    sink.m_Limit = 3 << 20;
    KyMplpProbe& reference = Channel();
    ASSERT_EQ(NURVO_OK, reference.AttachVirtual(&Device(KestrelType), &KyMplpSink::Take, &sink));
    ASSERT_EQ(NURVO_OK, reference.SetModControl(pars));
    ASSERT_EQ(NURVO_OK, reference.SetTxControl(3));
    ASSERT_EQ(NURVO_OK, reference.WriteMplp(0, const_cast<char*>(ts.data()), static_cast<int>(ts.size())));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (sink.Bytes() < sink.m_Limit && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // From here on the sink's data is read without its lock, so the channel that fills it is
    // detached first.
    ASSERT_EQ(NURVO_OK, reference.Detach(0));
    ASSERT_GE(sink.m_Data.size(), static_cast<size_t>(sink.m_Limit));

    // The same through the modulator port.
    KyMplpProbe& channel = OnPort(KestrelType, 1);
    ASSERT_EQ(NURVO_OK, channel.SetModControl(pars));
    ASSERT_EQ(NURVO_OK, channel.SetRfControl(474000000.0));
    ASSERT_EQ(NURVO_OK, channel.SetTxControl(3));
    ASSERT_EQ(NURVO_OK, channel.WriteMplp(0, const_cast<char*>(ts.data()), static_cast<int>(ts.size())));
    const std::string capture = PathOf("kypcie2116-port1.iq");
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::ifstream::pos_type size = 0;
    while (std::chrono::steady_clock::now() < deadline)
    {
        // Opened anew in each round and positioned at the end, so tellg gives the current size. A
        // file that cannot be opened yet counts as 0.
        std::ifstream file(capture, std::ios::binary | std::ios::ate);
        size = file ? file.tellg() : std::ifstream::pos_type(0);
        if (size >= sink.m_Limit)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    int flags = -1;
    int latched = -1;
    EXPECT_EQ(NURVO_OK, channel.GetFlags(flags, latched));
    // The capture is read after the detach, when the channel no longer adds to it.
    ASSERT_EQ(NURVO_OK, channel.Detach(0));
    const std::vector<unsigned char> captured = ReadBytes(capture);
    ASSERT_GE(captured.size(), static_cast<size_t>(sink.m_Limit));
    // Whole pairs, in the modulator's order.
    EXPECT_EQ(0u, captured.size() % 4);
    // Both sides may hold more than the limit, since output stops at block boundaries, so just the
    // first m_Limit bytes are compared.
    EXPECT_TRUE(std::equal(sink.m_Data.begin(), sink.m_Data.begin() + sink.m_Limit, captured.begin()));
}

// The ASI card with its output port able to carry what the multi-PLP path
// sends to a transport-stream port.
class KyMplpAsiTest : public KyMplpOutpChannelTest
{
protected:
    void SetUp() override
    {
        // The base fixture goes first; the changed description is then written before a test body
        // opens the card.
        KyMplpOutpChannelTest::SetUp();
        std::string cards = EmuControl::DefaultDescription();
        const std::string caps = "[port 2]\ncaps = INPUT OUTPUT ASI SDI FAILSAFE";
        const size_t at = cards.find(caps);
        // If the default description no longer contains this text, the setup stops here, before an
        // insert at an invalid position. The new names start with a space because they are
        // appended to the line of capabilities.
        ASSERT_NE(std::string::npos, at);
        cards.insert(at + caps.size(), " TX_DVBT2 TX_T2MI TX_ATSC3 TX_DVBC2");
        WriteCards(cards);
    }
};

TEST_F(KyMplpAsiTest, T2MiTravelsAtItsRateToTheAsiInput)
{
    KyMplpProbe& channel = OnPort(KyMplpKyPcie0Type, 2);
    KyDvbT2Pars pars;
    pars.m_T2Mi.m_Enabled = true;
    pars.m_T2Mi.m_TsRate = 72000000;
    // 72 Mbit/s is too much for this port. The refusal leaves the channel usable, and the same
    // record passes with 30 Mbit/s.
    EXPECT_EQ(NURVO_E_INVALID_RATE, channel.SetModControl(pars));
    pars.m_T2Mi.m_TsRate = 30000000;
    ASSERT_EQ(NURVO_OK, channel.SetModControl(pars));
    // 37412 bytes are 199 whole packets. At 30 Mbit/s 10 ms hold 37,500 bytes, and a 200th packet
    // would no longer fit.
    EXPECT_EQ(37412, channel.Helper()->TsRingSize());
    int rate = 0;
    ASSERT_EQ(NURVO_OK, channel.GetTsRateBps(rate));
    EXPECT_EQ(30000000, rate);

    KyInpChannel input;
    // The input is port 1 of the card that OnPort has just opened. It is receiving before the
    // transmitter starts, so it is ready for the first packets.
    ASSERT_EQ(NURVO_OK, input.AttachToPort(m_Devices.back().get(), 1, true));
    ASSERT_EQ(NURVO_OK, input.SetRxMode(19));
    ASSERT_EQ(NURVO_OK, input.SetRxControl(1));
    ASSERT_EQ(NURVO_OK, channel.SetTxControl(3));
    const std::vector<char> ts = KyMplpTs(8000);
    ASSERT_EQ(NURVO_OK, channel.WriteMplp(0, const_cast<char*>(ts.data()), static_cast<int>(ts.size())));
    std::vector<char> received(188 * 400);
    // Waits for 400 packets, 75,200 bytes, with a timeout. A failed read ends the test, so the
    // loop below sees a full buffer.
    ASSERT_EQ(NURVO_OK, input.Read(received.data(), static_cast<int>(received.size()), 20000));
    EXPECT_EQ(NURVO_OK, channel.SetTxControl(1));
    input.Detach(0);
    // Whole packets of the T2-MI stream's PIDs (the modulation kit's
    // stand-in gives null packets as T2-MI payload).
    const int pids[] = {0, 0x1FFF, pars.m_T2Mi.m_Pid, pars.m_T2Mi.m_PmtPid, pars.m_T2Mi.m_PcrPid};
    for (int p = 0; p < 400; p++)
    {
        const unsigned char* packet = reinterpret_cast<unsigned char*>(received.data()) + 188 * p;
        ASSERT_EQ(0x47, packet[0]) << p;
        // The PID is 13 bits long: the low five of byte 1 and all of byte 2. Bytes 0x41 and 0x00,
        // for example, give 0x100; the three flag bits are masked off.
        const int pid = (packet[1] & 0x1F) << 8 | packet[2];
        EXPECT_NE(std::end(pids), std::find(std::begin(pids), std::end(pids), pid)) << p;
    }

    // Idle again, the standard may change; DVB-C2 has no transport-stream
    // form.
    KyDvbC2Pars c2;
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, channel.SetModControl(c2));
}

TEST_F(KyMplpAsiTest, Atsc3IqSetsThePortForPackedSamples)
{
    KyMplpProbe& channel = OnPort(KyMplpKyPcie0Type, 2);
    KyAtsc3Pars pars;
    pars.SetDefaultPars();
    ASSERT_EQ(NURVO_OK, channel.SetModControl(pars));
    // Again a whole number of packets for 10 ms: at 170,420,459 bits per second 213,025 bytes fit,
    // and 1133 packets are 213,004.
    EXPECT_EQ(213004, channel.Helper()->TsRingSize());
    int rate = 0;
    ASSERT_EQ(NURVO_OK, channel.GetTsRateBps(rate));
    EXPECT_EQ(170420459, rate);
    int txMode = 0;
    int stuffing = -1;
    ASSERT_EQ(NURVO_OK, channel.GetTxMode(txMode, stuffing));
    // The mode sits in the low five bits; the mask keeps other bits of the word out of the
    // comparison.
    EXPECT_EQ(23, txMode & 0x1F);

    // The port's FIFO holds the ring.
    int fifo = 0;
    ASSERT_EQ(NURVO_OK, channel.GetFifoSize(fifo));
    EXPECT_GE(fifo, 213004);
    pars.m_Bandwidth = 3;
    // The same record was accepted before, so the refusal comes from the bandwidth.
    EXPECT_EQ(NURVO_E_INVALID_BANDWIDTH, channel.SetModControl(pars));
}

TEST_F(KyMplpOutpChannelTest, DetachReleasesAWriterBlockedOnAFullFifo)
{
    KyDevice& device = Device(KestrelType);
    KyMplpProbe& channel = Channel();
    // The callback takes nothing: the modulator stands still and the FIFO
    // fills up.
    KyMplpSink sink;
    ASSERT_EQ(NURVO_OK, channel.AttachVirtual(&device, &KyMplpSink::Take, &sink));
    KyDvbT2Pars pars;
    ASSERT_EQ(NURVO_OK, channel.SetModControl(pars));
    ASSERT_EQ(NURVO_OK, channel.SetTxControl(3));
    int size = 0;
    ASSERT_EQ(NURVO_OK, channel.GetMplpFifoSize(0, size));
    // 100 packets more than fit in the whole FIFO, so the write cannot finish while the modulator
    // stands still.
    const std::vector<char> ts = KyMplpTs(size / 188 + 100);
    std::atomic<NURVO_RESULT> written{NURVO_OK};
    std::atomic<bool> done{false};
    // The lambda refers to locals of this test, so the thread has to be joined before they go out
    // of scope. The result is stored before done is set, and both are atomic because the test
    // thread reads them.
    std::thread writer([&]() {
        written = channel.WriteMplp(0, const_cast<char*>(ts.data()), static_cast<int>(ts.size()));
        done = true;
    });
    // Wait until the writer is blocked on the full FIFO.
    int free = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline)
    {
        ASSERT_EQ(NURVO_OK, channel.GetMplpFifoFree(0, free));
        // Less than one packet of room left means that the writer has nothing more it can place.
        if (free < 188)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_LT(free, 188);
    EXPECT_FALSE(done.load());
    // Detach has to wake the writer, which is still inside WriteMplp. If it did not, the join
    // below would never return. The writer then reports NURVO_E_CANCELLED and not success, since
    // part of its data was never taken.
    EXPECT_EQ(NURVO_OK, channel.Detach(0));
    writer.join();
    EXPECT_EQ(NURVO_E_CANCELLED, written.load());
    EXPECT_FALSE(channel.IsAttached());
    int load = 0;
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, channel.GetMplpFifoLoad(0, load));
    // The callback refused each block, so none may have been counted.
    EXPECT_EQ(0, sink.m_Blocks);
}
