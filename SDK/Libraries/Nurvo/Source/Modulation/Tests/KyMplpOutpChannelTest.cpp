// The public multi-PLP output channel on the emulated cards: port and
// virtual attachment, the capabilities of a virtual attachment, and which
// of the facade's operations it refuses, passes to the port or checks first.
#include "Modulation/MplpHelper.h"

#include "DefaultCards.h"
#include "EmulationFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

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

bool KyMplpHas(const KyCaps& caps, int cap)
{
    return (caps & KyCaps(cap)) != 0;
}

bool KyMplpIgnore(void*, KyVirtualOutData*)
{
    return true;
}

} // namespace

// The channel with its helper in view.
class KyMplpProbe : public KyMplpOutpChannel
{
public:
    MplpHelper* Helper() const { return m_pMplp; }
};

class KyMplpOutpChannelTest : public EmulationFixture
{
protected:
    void TearDown() override
    {
        m_Channels.clear();
        for (auto& device : m_Devices)
            device->Detach();
        m_Devices.clear();
        EmulationFixture::TearDown();
    }
    KyDevice& Device(int type)
    {
        m_Devices.emplace_back(new KyDevice);
        EXPECT_EQ(NURVO_OK, m_Devices.back()->AttachToType(type));
        return *m_Devices.back();
    }
    KyMplpProbe& Channel()
    {
        m_Channels.emplace_back(new KyMplpProbe);
        return *m_Channels.back();
    }
    KyMplpProbe& Virtual(int type)
    {
        KyMplpProbe& channel = Channel();
        EXPECT_EQ(NURVO_OK, channel.AttachVirtual(&Device(type), KyMplpIgnore, nullptr));
        return channel;
    }
    KyMplpProbe& OnPort(int type, int port)
    {
        KyMplpProbe& channel = Channel();
        EXPECT_EQ(NURVO_OK, channel.AttachToPort(&Device(type), port));
        return channel;
    }

    std::vector<std::unique_ptr<KyMplpProbe>> m_Channels;
    std::vector<std::unique_ptr<KyDevice>> m_Devices;
};

TEST_F(KyMplpOutpChannelTest, AttachesOnceToAPortOrVirtually)
{
    KyMplpProbe& channel = Channel();
    EXPECT_FALSE(channel.IsAttached());
    KyDevice detached;
    EXPECT_EQ(NURVO_E_DEVICE, channel.AttachVirtual(nullptr, KyMplpIgnore, nullptr));
    EXPECT_EQ(NURVO_E_DEVICE, channel.AttachVirtual(&detached, KyMplpIgnore, nullptr));
    EXPECT_FALSE(channel.IsAttached());

    KyDevice& device = Device(KestrelType);
    ASSERT_EQ(NURVO_OK, channel.AttachToPort(&device, 1));
    EXPECT_TRUE(channel.IsAttached());
    EXPECT_NE(nullptr, channel.Helper());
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
    EXPECT_EQ(-1, desc.m_Port);
    EXPECT_EQ(-1, desc.m_IndexOnDvc);
    EXPECT_EQ(device.m_DvcDesc.m_Serial, desc.m_DvcDesc.m_Serial);
    EXPECT_EQ(KestrelType, desc.m_DvcDesc.m_TypeNumber);
    // The port offers DVB-T2 but not T2-MI: the virtual channel has both.
    ASSERT_FALSE(KyMplpHas(device.m_pHwFuncDesc[0].m_Flags, KyMplpCapTxT2Mi));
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
    EXPECT_TRUE(desc.m_Flags == channel.Helper()->Caps());

    // A device without modulator ports gives an empty set.
    KyMplpProbe& asi = Virtual(KyMplpKyPcie0Type);
    ASSERT_EQ(NURVO_OK, asi.GetDescriptor(desc));
    EXPECT_TRUE(desc.m_Flags == 0);
}

// One facade operation and what the multi-PLP channel answers.
struct KyMplpOp
{
    const char* m_Name;
    std::function<NURVO_RESULT(KyMplpOutpChannel&)> m_Call;
};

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
    for (const auto& op : KyMplpRefusedOps())
        EXPECT_EQ(NURVO_E_NOT_SUPPORTED, op.m_Call(channel)) << op.m_Name;
    for (const auto& op : KyMplpSfnOps())
        EXPECT_EQ(NURVO_E_NOT_ATTACHED, op.m_Call(channel)) << op.m_Name;
    for (const auto& op : KyMplpStreamOps())
        EXPECT_EQ(NURVO_E_NOT_ATTACHED, op.m_Call(channel)) << op.m_Name;
    int load = 0;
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
    EXPECT_EQ(NURVO_E_INVALID_ARG, channel.GetFifoLoad(load, 1));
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
    for (const auto& op : KyMplpPortOps())
        EXPECT_LT(op.m_Call(channel), 4096) << op.m_Name;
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
    EXPECT_EQ(474e6, hz);
    int control = 0;
    ASSERT_EQ(NURVO_OK, channel.GetTxControl(control));
    EXPECT_EQ(1, control);
}

TEST_F(KyMplpOutpChannelTest, PacketTimeOfZeroOverZeroIsRefused)
{
    KyMplpProbe& channel = Virtual(KestrelType);
    char packet[64] = {};
    EXPECT_EQ(NURVO_E_INVALID_ARG, channel.WriteMplpPacket(0, packet, sizeof(packet), KyFractionInt{0, 0}));
}
