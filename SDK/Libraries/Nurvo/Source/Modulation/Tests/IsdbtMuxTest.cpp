// ISDB-T re-multiplexer: frame geometry, IIP and TMCC, the 16 bytes of
// ISDB-T information, layer slots, PCR regeneration and correction, carry
// over and overflow, sync loss, and an outside parser reading the result.
#include "Modulation/IsdbtMux.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using Packet = std::vector<uint8_t>;

constexpr int kPidA = 0x100;
constexpr int kPidB = 0x200;
constexpr int kPidPcr = 0x300;
constexpr int kPidPmt = 0x1000;
constexpr int kPidUnmapped = 0x400;

// Mode 3, guard 1/8: layer A one segment QPSK 2/3 (64 packets a frame),
// layer B twelve segments 64-QAM 3/4 (2,592); 4,608 slots a frame.
KyIsdbtPars TwoLayers()
{
    // The low four bits hold the segment count, 0xD for 13, and have to agree with the sum of the
    // layers below.
    KyIsdbtPars p;
    p.m_ParXtra0 = 0x1612D;
    p.m_DoMux = true;
    p.m_FilledOut = true;
    p.m_BType = 0;
    p.m_Mode = 3;
    p.m_Guard = 2;
    p.m_PartialRx = 1;
    p.m_Emergency = 0;
    p.m_IipPid = 0x1FF0;
    p.m_LayerOther = 0;
    // The first three values are segments, modulation and code rate. One segment of 384 carriers
    // with 2 bits at rate 2/3 gives 64 bytes a symbol, and 204 symbols of 64 bytes fill 64 packets
    // of 204 bytes.
    p.m_LayerPars[0] = {1, 1, 1, 2, 0};
    p.m_LayerPars[1] = {12, 3, 2, 2, 0};
    p.m_LayerPars[2] = {0, 0, 0, 0, 0};
    // Values count layers from 1, so 1 is layer A and 2 is layer B. kPidUnmapped is left out on
    // purpose so that a test can watch its packets disappear.
    p.m_Pid2Layer = {{0, 2}, {kPidPmt, 2}, {kPidA, 1}, {kPidB, 2}, {kPidPcr, 2}};
    return p;
}

// The guard index runs from 0 for 1/32 to 3 for 1/4. All 13 segments go to layer A, which leaves
// partial reception off and kPidA as the one mapped PID.
KyIsdbtPars OneLayer(int guard)
{
    KyIsdbtPars p = TwoLayers();
    p.m_Guard = guard;
    p.m_PartialRx = 0;
    p.m_LayerPars[0] = {13, 3, 2, 2, 0};
    p.m_LayerPars[1] = {0, 0, 0, 0, 0};
    p.m_Pid2Layer = {{kPidA, 1}};
    return p;
}

// Builds a payload-only packet. The fill byte doubles as a label by which tests recognise a packet
// after multiplexing.
Packet Tsp(int pid, int cc = 0, uint8_t fill = 0xAB)
{
    Packet p(188, fill);
    p[0] = 0x47;
    p[1] = static_cast<uint8_t>((pid >> 8) & 0x1F);
    p[2] = static_cast<uint8_t>(pid & 0xFF);
    p[3] = static_cast<uint8_t>(0x10 | (cc & 0xF));
    return p;
}

// A packet with an adaptation field carrying a PCR (and payload when asked).
Packet PcrTsp(int pid, int64_t pcr, bool payload = false)
{
    Packet p = Tsp(pid);
    p[3] = payload ? 0x30 : 0x20;
    // With payload, the adaptation field is 7 bytes: one of flags and six of PCR. Without payload
    // it has to cover the rest of the packet, 188 - 5 = 183.
    p[4] = payload ? 7 : 183;
    p[5] = 0x10;
    IsdbtPcrInfo::WritePcr(p.data(), pcr);
    return p;
}

int PidOf(const uint8_t* p) { return ((p[1] & 0x1F) << 8) | p[2]; }
// The layer indicator is the upper half of the second byte after the 188-byte packet: 1 to 3 for
// layers A to C, 8 for the IIP.
int Indicator(const Packet& p) { return p[189] >> 4; }

// The CRC used by MPEG-2 sections: top bit first, starting from all ones, with no final inversion.
uint32_t Crc32(const uint8_t* d, size_t n)
{
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 0; i < n; ++i)
    {
        crc ^= static_cast<uint32_t>(d[i]) << 24;
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

// Appends the CRC, high byte first, and places the section behind a zero pointer field. Bytes left
// over stay 0xFF as stuffing. Section and CRC together must fit in 183 bytes, since nothing here
// splits a longer one.
Packet Section(int pid, std::vector<uint8_t> s)
{
    const uint32_t crc = Crc32(s.data(), s.size());
    for (int k = 3; k >= 0; --k)
        s.push_back(static_cast<uint8_t>(crc >> (8 * k)));
    Packet p(188, 0xFF);
    p[0] = 0x47;
    p[1] = static_cast<uint8_t>(0x40 | (pid >> 8));
    p[2] = static_cast<uint8_t>(pid & 0xFF);
    p[3] = 0x10;
    p[4] = 0;
    std::memcpy(p.data() + 5, s.data(), s.size());
    return p;
}

// The length 13 counts what follows it: 5 header bytes, 4 for the single program entry and 4 of
// CRC. It has to change with the contents.
Packet Pat()
{
    return Section(0, {0x00, 0xB0, 13, 0x00, 0x01, 0xC1, 0, 0, 0x00, 0x01, static_cast<uint8_t>(0xE0 | (kPidPmt >> 8)),
                       kPidPmt & 0xFF});
}

// Length 23 is 9 bytes of header with the PCR PID, two stream entries of 5 bytes and the CRC. The
// PCR PID is separate from both streams, so its packets need carry no payload.
Packet Pmt()
{
    return Section(kPidPmt, {0x02, 0xB0, 23, 0x00, 0x01, 0xC1, 0, 0, 0xE0 | (kPidPcr >> 8), kPidPcr & 0xFF, 0xF0, 0,
                             0x02, 0xE0 | (kPidA >> 8), kPidA & 0xFF, 0xF0, 0, 0x04, 0xE0 | (kPidB >> 8),
                             kPidB & 0xFF, 0xF0, 0});
}

} // namespace

// Drives one IsdbtMux and gathers its output in out. Init must come before Frames and Frame, which
// read the packets per frame from the configured mux. Init leaves out untouched, so a test that
// configures again clears it first.
class IsdbtMuxTest : public ::testing::Test
{
protected:
    // Static because the mux takes a plain function and a context pointer; the fixture comes back
    // through ctx. The bytes are copied, so out does not depend on how long the packet buffer
    // lives.
    static void Collect(void* ctx, uint8_t* packet, int length)
    {
        auto* self = static_cast<IsdbtMuxTest*>(ctx);
        ASSERT_EQ(204, length);
        self->out.emplace_back(packet, packet + length);
    }

    NURVO_RESULT Init(const KyIsdbtPars& rec, int txMode = 17)
    {
        KyIsdbtPars copy = rec;
        NURVO_RESULT rc = pars.SetModControl(NURVO_MOD_ISDBT, copy.m_ParXtra0, -1, -1, &copy);
        if (rc != NURVO_OK)
            return rc;
        // Mode 17 stands for 188-byte input packets and 19 for 204-byte ones, as the split input
        // test feeds them.
        pars.m_ModPars.m_TxMode = txMode;
        return mux.IsdbtMuxInit(&pars, Collect, this);
    }

    void Feed(const std::vector<Packet>& packets)
    {
        for (const Packet& p : packets)
            mux.IsdbtMuxWrite(p.data(), static_cast<int>(p.size()));
    }

    // Frames of N packets: per frame the given packets, then PID 8191.
    std::vector<Packet> Frames(int frames, const std::vector<Packet>& perFrame)
    {
        const int n = mux.OutPars().packets_per_frame;
        std::vector<Packet> all;
        for (int f = 0; f < frames; ++f)
        {
            for (const Packet& p : perFrame)
                all.push_back(p);
            for (int k = static_cast<int>(perFrame.size()); k < n; ++k)
                all.push_back(Tsp(8191));
        }
        // The next sync byte lets the last frame go.
        all.push_back(Tsp(8191));
        return all;
    }

    // Cuts output frame f out by position, which needs at least f + 1 whole frames in out.
    std::vector<Packet> Frame(int f) const
    {
        const int n = mux.OutPars().packets_per_frame;
        return std::vector<Packet>(out.begin() + f * n, out.begin() + (f + 1) * n);
    }

    // Declared before mux and therefore destroyed after it; mux receives the address of this
    // object in Init.
    ModPars pars;
    IsdbtMux mux;
    std::vector<Packet> out;
};


TEST(IsdbtMuxGeometry, SymbolLengthCarriersAndLayerBytes)
{
    struct Case
    {
        const char* name;
        int segs, mode, guard, modulation, rate;
        int fft, symLen, carriers, groups, symsPerGroup, bytes;
    };
    // The symbol length is the FFT size plus its guard share, 8192 + 1024 = 9216. Bytes are
    // segments x carriers x bits x rate / 8: 13 x 384 x 6 x 3/4 / 8 = 2808. Groups times symbols
    // per group is 204 in each row.
    const Case cases[] = {
        {"13 segments mode 3 guard 1/8, 64QAM 3/4", 13, 3, 2, 3, 2, 8192, 9216, 384, 4, 51, 2808},
        {"1 segment mode 3 guard 1/4, QPSK 2/3", 1, 3, 3, 1, 1, 512, 640, 384, 4, 51, 64},
        {"3 segments mode 1 guard 1/32, 16QAM 1/2", 3, 1, 0, 2, 0, 512, 528, 96, 1, 204, 72},
        {"13 segments mode 2 guard 1/16, DQPSK 7/8", 13, 2, 1, 0, 4, 4096, 4352, 192, 2, 102, 546},
    };
    for (const Case& c : cases)
    {
        KyIsdbtPars p = OneLayer(c.guard);
        p.m_Mode = c.mode;
        p.m_LayerPars[0] = {c.segs, c.modulation, c.rate, 2, 0};
        const IsdbtMux::Geometry g = IsdbtMux::ComputeGeometry(p);
        EXPECT_EQ(c.fft, g.fftSize) << c.name;
        EXPECT_EQ(c.symLen, g.symLen) << c.name;
        EXPECT_EQ(c.carriers, g.carriersPerSeg) << c.name;
        EXPECT_EQ(c.groups, g.numGroups) << c.name;
        EXPECT_EQ(c.symsPerGroup, g.symsPerGroup) << c.name;
        EXPECT_EQ(c.bytes, g.layerBytesPerSym[0]) << c.name;
        EXPECT_EQ(0, g.layerBytesPerSym[1]) << c.name;
    }
}

TEST(IsdbtMuxGeometry, TmccInformation)
{
    struct Case
    {
        const char* name;
        KyIsdbtPars rec;
        bool virtual13;
        std::vector<uint8_t> head;
    };
    KyIsdbtPars full = OneLayer(2);
    KyIsdbtPars oneSeg = OneLayer(2);
    oneSeg.m_LayerPars[0] = {1, 1, 1, 2, 0};
    const Case cases[] = {
        {"13 segments 64QAM 3/4", full, false, {0x3C, 0x69, 0x6F}},
        {"one segment, virtual 13", oneSeg, true, {0x3C, 0x25, 0x0B, 0x4B, 0x3F}},
    };
    for (const Case& c : cases)
    {
        uint8_t tmcc[14];
        // The pattern differs from the 0xFF expected after the head, so a byte the builder leaves
        // unwritten shows up.
        std::memset(tmcc, 0x5A, sizeof(tmcc));
        IsdbtMux::IsdbtMuxBuildTmccInfo(c.rec, tmcc, c.virtual13);
        for (size_t i = 0; i < 14; ++i)
            EXPECT_EQ(i < c.head.size() ? c.head[i] : 0xFF, tmcc[i]) << c.name << " byte " << i;
    }
}

TEST_F(IsdbtMuxTest, RefusesBadArgumentsAndForeignGeometry)
{
    EXPECT_EQ(NURVO_E_INVALID_ARG, mux.IsdbtMuxInit(nullptr, Collect, this));
    KyIsdbtPars rec = TwoLayers();
    // Valid parameters are set first so that the null callback is the one thing wrong in the next
    // call.
    ASSERT_EQ(NURVO_OK, pars.SetModControl(NURVO_MOD_ISDBT, rec.m_ParXtra0, -1, -1, &rec));
    EXPECT_EQ(NURVO_E_INVALID_ARG, mux.IsdbtMuxInit(&pars, nullptr, this));
    ModPars dvbt;
    EXPECT_EQ(NURVO_E_INVALID_ARG, mux.IsdbtMuxInit(&dvbt, Collect, this));

    struct Case
    {
        const char* name;
        void (*change)(KyIsdbtPars&);
    };
    // PIDs have 13 bits, so 8191 is the highest key that can be valid; 8192 and -1 lie just
    // outside on either side.
    const Case cases[] = {
        {"PID key 8192", [](KyIsdbtPars& p) { p.m_Pid2Layer[8192] = 1; }},
        {"PID key -1", [](KyIsdbtPars& p) { p.m_Pid2Layer[-1] = 1; }},
        {"mode 4", [](KyIsdbtPars& p) { p.m_Mode = 4; }},
    };
    for (const Case& c : cases)
    {
        KyIsdbtPars bad = TwoLayers();
        c.change(bad);
        EXPECT_EQ(NURVO_E_INVALID_ARG, Init(bad)) << c.name;
    }
    // A kit packet count that is not the frame's slot count.
    dvbmd_inject_fault("isdbt", 4, 4607);
    EXPECT_EQ(NURVO_E_INVALID_ARG, Init(TwoLayers())) << "frame of another size";
    // The injected count is lifted again, which shows that the same parameters are accepted once
    // the numbers agree.
    dvbmd_inject_fault(nullptr, 0, 0);
    EXPECT_EQ(NURVO_OK, Init(TwoLayers()));
    EXPECT_EQ(4608, mux.OutPars().packets_per_frame);
    EXPECT_EQ(64, mux.OutPars().layer_packets[0]);
    EXPECT_EQ(2592, mux.OutPars().layer_packets[1]);
}

TEST_F(IsdbtMuxTest, IipAndInformationBytes)
{
    // The symbol is 8192 + 2048 = 10,240 samples, and 204 x 10,240 / 408 = 5,120.
    KyIsdbtPars rec = OneLayer(3); // guard 1/4: 5,120 packets a frame
    rec.m_Emergency = 1;
    ASSERT_EQ(NURVO_OK, Init(rec));
    const uint8_t* iip = mux.IipPacket();
    EXPECT_EQ(0x47, iip[0]);
    // PID 0x1FF0 with the payload start bit: 0x40 | 0x1F, then 0xF0.
    EXPECT_EQ(0x5F, iip[1]);
    EXPECT_EQ(0xF0, iip[2]);
    EXPECT_EQ(0x10, iip[3]);
    // Bytes 4 and 5 hold the slot count less one: 5,120 - 1 = 0x13FF here, and 4,608 - 1 = 0x11FF
    // for the second setup below.
    EXPECT_EQ(0x13, iip[4]);
    EXPECT_EQ(0xFF, iip[5]);
    EXPECT_EQ(0xFF, iip[7]);
    for (int i = 22; i < 29; ++i)
        EXPECT_EQ(0, iip[i]) << i;
    for (int i = 29; i < 188; ++i)
        ASSERT_EQ(0xFF, iip[i]) << i;

    Feed(Frames(2, {Tsp(kPidA)}));
    ASSERT_EQ(2u * 5120u, out.size());
    // Across these values bit 3 follows the emergency setting, bit 1 marks the first packet of a
    // frame and bit 0 changes with each frame. So 0xAA is the head of frame 0 and 0xA9 a later
    // packet of frame 1.
    EXPECT_EQ(0xAA, out[0][188]);
    EXPECT_EQ(0xA8, out[1][188]);
    EXPECT_EQ(0xAB, out[5120][188]) << "first packet of frame 1";
    EXPECT_EQ(0xA9, out[5121][188]);
    // Slot 4660 is 0x1234, which shows both counter bytes at once; the three bits above the 13-bit
    // counter are ones, 0xE0 | 0x12 = 0xF2. A frame of 4,608 would not reach this slot.
    EXPECT_EQ(0xF2, out[4660][190]);
    EXPECT_EQ(0x34, out[4660][191]);
    for (const Packet& p : out)
        for (int i = 192; i < 204; ++i)
            ASSERT_EQ(0xFF, p[i]);

    KyIsdbtPars calm = OneLayer(2);
    ASSERT_EQ(NURVO_OK, Init(calm));
    // Mode 3 and guard 2 in two bits each make 1110, written twice as 0xEE. With guard 3 above,
    // the same fields give 0xFF.
    EXPECT_EQ(0xEE, mux.IipPacket()[7]);
    EXPECT_EQ(0x11, mux.IipPacket()[4]);
    EXPECT_EQ(0xFF, mux.IipPacket()[5]);
    out.clear();
    Feed(Frames(2, {}));
    ASSERT_EQ(2u * 4608u, out.size());
    EXPECT_EQ(0xA2, out[0][188]);
    EXPECT_EQ(0xA0, out[1][188]);
    EXPECT_EQ(0xA3, out[4608][188]);
    EXPECT_EQ(0xA1, out[4609][188]);
}

TEST_F(IsdbtMuxTest, EveryFrameCarriesOneIipAndLayerShares)
{
    struct Case
    {
        const char* name;
        KyIsdbtPars rec;
    };
    std::vector<Case> cases = {{"two layers", TwoLayers()}};
    // Sweeps 4 guards, 3 modes and 4 modulations, 48 setups besides the two-layer one. The code
    // rate is tied to the guard (index 4 down to 1) to vary it without another loop.
    for (int guard = 0; guard < 4; ++guard)
        for (int mode = 1; mode <= 3; ++mode)
            for (int modulation = 0; modulation < 4; ++modulation)
            {
                KyIsdbtPars p = OneLayer(guard);
                p.m_Mode = mode;
                p.m_LayerPars[0] = {13, modulation, 4 - guard, 2, 0};
                cases.push_back({"one layer", p});
            }
    for (const Case& c : cases)
    {
        out.clear();
        ASSERT_EQ(NURVO_OK, Init(c.rec)) << c.name;
        // The input is null packets alone, so the counts below show that each layer gets its full
        // share of slots even with no data to send.
        Feed(Frames(2, {}));
        const int n = mux.OutPars().packets_per_frame;
        ASSERT_EQ(2u * n, out.size()) << c.name;
        for (int f = 0; f < 2; ++f)
        {
            std::map<int, int> byIndicator;
            for (const Packet& p : Frame(f))
                ++byIndicator[Indicator(p)];
            EXPECT_EQ(1, byIndicator[8]) << c.name << " mode " << c.rec.m_Mode << " guard " << c.rec.m_Guard;
            for (int l = 0; l < 3; ++l)
                EXPECT_EQ(mux.OutPars().layer_packets[l], byIndicator[l + 1]) << c.name << " layer " << l;
        }
        // The packet counter runs 0..N-1 in every frame.
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(static_cast<int>(i % n), ((out[i][190] & 0x1F) << 8) | out[i][191]) << c.name;
    }
}

TEST_F(IsdbtMuxTest, LayerPacketsSpreadEvenlyAndForeignPidsDropped)
{
    ASSERT_EQ(NURVO_OK, Init(TwoLayers()));
    std::vector<Packet> perFrame;
    for (int k = 0; k < 32; ++k)
    {
        // The fill carries the input order and is read back from byte 4. 32 packets are half of
        // layer A's 64 slots, which leaves every second slot to a null packet.
        perFrame.push_back(Tsp(kPidA, k, static_cast<uint8_t>(k)));
        perFrame.push_back(Tsp(kPidUnmapped));
        perFrame.push_back(Tsp(8191));
    }
    Feed(Frames(2, perFrame));
    const std::vector<Packet> frame = Frame(1);
    std::vector<int> slotsA;
    int dataSeen = 0;
    for (size_t i = 0; i < frame.size(); ++i)
    {
        const Packet& p = frame[i];
        EXPECT_NE(kPidUnmapped, PidOf(p.data()));
        if (Indicator(p) != 1)
        {
            EXPECT_NE(kPidA, PidOf(p.data()));
            continue;
        }
        // Half the layer's share: every other slot of layer A, starting with
        // its first, carries the next packet in input order.
        if (slotsA.size() % 2 == 0)
        {
            ASSERT_EQ(kPidA, PidOf(p.data())) << "slot " << slotsA.size();
            EXPECT_EQ(dataSeen, p[4]);
            ++dataSeen;
        }
        else
            EXPECT_EQ(8191, PidOf(p.data()));
        slotsA.push_back(static_cast<int>(i));
    }
    ASSERT_EQ(64u, slotsA.size());
    EXPECT_EQ(32, dataSeen);
    // The slots lie evenly over the frame, 4,608 / 64 = 72 apart on
    // average (a little more across a group boundary), 16 in each group.
    for (size_t k = 1; k < slotsA.size(); ++k)
    {
        EXPECT_GE(slotsA[k] - slotsA[k - 1], 54) << k;
        EXPECT_LE(slotsA[k] - slotsA[k - 1], 90) << k;
    }
    // A frame has four groups of 4,608 / 4 = 1152 slots, and 64 / 4 = 16 of layer A fall in each.
    for (int g = 0; g < 4; ++g)
        EXPECT_EQ(16, std::count_if(slotsA.begin(), slotsA.end(), [g](int i) { return i / 1152 == g; })) << g;
    int status = 0, latched = 0;
    mux.GetFlags(status, latched);
    // Dropping packets of an unmapped PID raises no flag.
    EXPECT_EQ(0, status);
    EXPECT_EQ(0, latched);
}

TEST_F(IsdbtMuxTest, PcrCorrectedForItsNewPosition)
{
    ASSERT_EQ(NURVO_OK, Init(TwoLayers()));
    const double t = mux.TicksPerTsp();
    ASSERT_GT(t, 0);
    // The duration of one 188-byte packet at the stream's TS rate.
    const double rate = static_cast<double>(pars.ComputeTsRate(0));
    // A packet is 188 x 8 = 1504 bits, and the PCR clock runs at 27 MHz, so t is its length in
    // clock ticks.
    EXPECT_NEAR(1504.0 / rate * 27e6, t, 1e-6);

    struct Case
    {
        const char* name;
        int64_t pcr;
    };
    // The PCR wraps at 2^33 x 300 = 2,576,980,377,600. Starting 100 ticks below makes the
    // correction cross that point.
    const Case cases[] = {{"ordinary", 123456789}, {"near the wrap", 2576980377600LL - 100}};
    for (const Case& c : cases)
    {
        out.clear();
        ASSERT_EQ(NURVO_OK, Init(TwoLayers()));
        // Ten packets go first, so the PCR enters at input slot 10. Its value has to move by the
        // time between that slot and the one where it leaves.
        std::vector<Packet> perFrame(10, Tsp(kPidB));
        perFrame.push_back(PcrTsp(kPidB, c.pcr, true));
        Feed(Frames(1, perFrame));
        int found = 0;
        for (size_t i = 0; i < out.size(); ++i)
        {
            if (PidOf(out[i].data()) != kPidB || !IsdbtPcrInfo::HasPcr(out[i].data()))
                continue;
            ++found;
            int64_t expected = c.pcr + static_cast<int64_t>((static_cast<int>(i) - 10) * t);
            if (expected >= 2576980377600LL)
                expected -= 2576980377600LL;
            EXPECT_EQ(expected, IsdbtPcrInfo::ReadPcr(out[i].data())) << c.name << " slot " << i;
        }
        EXPECT_EQ(1, found) << c.name;
    }
}

TEST(IsdbtPcrCoding, RoundTripAndExtensionClamp)
{
    Packet p = PcrTsp(0x20, 0);
    // 299 is the largest extension and 300 the first value that carries into the base; the last
    // entry is one tick below the wrap.
    const int64_t values[] = {0, 299, 300, 27000000LL * 3600, 2576980377599LL};
    for (int64_t v : values)
    {
        IsdbtPcrInfo::WritePcr(p.data(), v);
        EXPECT_EQ(v, IsdbtPcrInfo::ReadPcr(p.data()));
        EXPECT_EQ(0x7E, p[10] & 0x7E) << "reserved bits set";
    }
    // An extension of 511 counts as 299.
    p[10] |= 0x01;
    p[11] = 0xFF;
    // Without the clamp an extension of 511 would leave 511 - 300 = 211 here.
    EXPECT_EQ(0 * 300 + 299, IsdbtPcrInfo::ReadPcr(p.data()) % 300);
}

TEST_F(IsdbtMuxTest, PcrOnlyPidRegeneratedAndExtrapolated)
{
    ASSERT_EQ(NURVO_OK, Init(TwoLayers()));
    const int n = mux.OutPars().packets_per_frame;
    const double t = mux.TicksPerTsp();
    const int64_t pcr0 = 1000000;
    // Three frames with one PCR of the PID each, then silence.
    std::vector<Packet> all;
    for (int f = 0; f < 3; ++f)
    {
        // The PCR stands in the first slot of each frame and grows by exactly n packets' worth of
        // ticks, so the input describes one straight clock line that the output can be held
        // against.
        all.push_back(PcrTsp(kPidPcr, pcr0 + static_cast<int64_t>(f * n * t)));
        all.push_back(Tsp(kPidB));
        for (int k = 2; k < n; ++k)
            all.push_back(Tsp(8191));
    }
    // Four frames more than the 20 for which regeneration goes on, so the end of it is seen in
    // frames 23 to 26.
    const int silent = 24;
    for (int f = 0; f < silent; ++f)
        for (int k = 0; k < n; ++k)
            all.push_back(Tsp(k < 100 ? kPidB : 8191));
    all.push_back(Tsp(8191));
    Feed(all);
    ASSERT_EQ(static_cast<size_t>((3 + silent) * n), out.size());

    for (int f = 0; f < 3 + silent; ++f)
    {
        std::vector<int> pcrSlots;
        int firstB = -1;
        for (int i = 0; i < n; ++i)
        {
            const Packet& p = out[f * n + i];
            if (Indicator(p) == 2 && firstB < 0)
                firstB = i;
            if (PidOf(p.data()) != kPidPcr)
                continue;
            ASSERT_TRUE(IsdbtPcrInfo::HasPcr(p.data()));
            EXPECT_EQ(2, Indicator(p));
            // Regenerated packets carry only an adaptation field.
            EXPECT_EQ(0x20, p[3] & 0x30);
            // Every PCR lies on the line of the input's clock.
            const int64_t expected = pcr0 + static_cast<int64_t>((f * n + i) * t);
            // Compared with the output slot's own time, not the input packet's, because these PCRs
            // are made anew. Two ticks leave room for rounding.
            EXPECT_NEAR(static_cast<double>(expected), static_cast<double>(IsdbtPcrInfo::ReadPcr(p.data())), 2.0)
                << "frame " << f << " slot " << i;
            pcrSlots.push_back(i);
        }
        // Last PCR in frame 2: regenerated up to 20 frames later.
        if (f <= 22)
        {
            ASSERT_EQ(4u, pcrSlots.size()) << "frame " << f;
            // Each frame has four PCR packets, and the first takes layer B's first slot, ahead of
            // that layer's data.
            EXPECT_EQ(firstB, pcrSlots[0]) << "frame " << f;
        }
        else
            EXPECT_TRUE(pcrSlots.empty()) << "frame " << f;
    }
}

TEST_F(IsdbtMuxTest, OnePacketOverShareCarriedTwoOverflow)
{
    ASSERT_EQ(NURVO_OK, Init(TwoLayers()));
    const int n = mux.OutPars().packets_per_frame;
    const double t = mux.TicksPerTsp();
    // Frame 0: 65 packets for layer A's 64 slots, the last with a PCR.
    std::vector<Packet> all;
    for (int k = 0; k < 64; ++k)
        all.push_back(Tsp(kPidA, k, static_cast<uint8_t>(k)));
    const int64_t pcr = 5000000;
    all.push_back(PcrTsp(kPidA, pcr, true));
    // The last byte is overwritten with 64 because the PCR occupies the front of the packet; this
    // label identifies it after the move.
    all.back()[187] = 64;
    for (int k = 65; k < n; ++k)
        all.push_back(Tsp(8191));
    // Frame 1: ten more packets.
    for (int k = 0; k < 10; ++k)
        all.push_back(Tsp(kPidA, k, static_cast<uint8_t>(100 + k)));
    for (int k = 10; k < n; ++k)
        all.push_back(Tsp(8191));
    all.push_back(Tsp(8191));
    Feed(all);
    ASSERT_EQ(2u * n, out.size());
    int status = 0, latched = 0;
    mux.GetFlags(status, latched);
    // One packet beyond the share waits for the next frame and does not count as overflow.
    EXPECT_EQ(0, status);
    EXPECT_EQ(0, latched);
    int firstA = -1;
    for (int i = 0; i < n && firstA < 0; ++i)
        if (PidOf(out[n + i].data()) == kPidA)
            firstA = i;
    ASSERT_GE(firstA, 0);
    const Packet& carried = out[n + firstA];
    EXPECT_EQ(64, carried[187]) << "the carried packet goes first";
    // Seen from the start of frame 1, the packet came in at slot 64 - n = -4544, so its PCR grows
    // by firstA + 4544 packet times.
    EXPECT_EQ(pcr + static_cast<int64_t>((firstA - (64 - n)) * t), IsdbtPcrInfo::ReadPcr(carried.data()));

    // Two over the share: overflow in that frame's status, and latched.
    out.clear();
    ASSERT_EQ(NURVO_OK, Init(TwoLayers()));
    std::vector<Packet> over(66, Tsp(kPidA));
    Feed(Frames(1, over));
    // Both variables are zeroed before each call so that a flag left from an earlier read cannot
    // pass for a new one.
    status = latched = 0;
    mux.GetFlags(status, latched);
    EXPECT_EQ(0x20, status);
    EXPECT_EQ(0x20, latched);
    // The overflow bit in status describes the latest frame and goes away with a frame that fits,
    // while latched keeps it until ClearFlags names the bit.
    Feed(Frames(1, {}));
    status = latched = 0;
    mux.GetFlags(status, latched);
    EXPECT_EQ(0, status);
    EXPECT_EQ(0x20, latched);
    mux.ClearFlags(0x20);
    status = latched = 0;
    mux.GetFlags(status, latched);
    EXPECT_EQ(0, latched);
}

TEST_F(IsdbtMuxTest, StrayBytesFlagSyncLoss)
{
    ASSERT_EQ(NURVO_OK, Init(TwoLayers()));
    const Packet p = Tsp(kPidB);
    const uint8_t stray = 0x12;
    mux.IsdbtMuxWrite(&stray, 1);
    mux.IsdbtMuxWrite(p.data(), 188);
    int status = 0, latched = 0;
    mux.GetFlags(status, latched);
    EXPECT_EQ(0x04, status);
    EXPECT_EQ(0x04, latched);
    // The stray byte is skipped and not stored: the frame buffer holds exactly the one good
    // packet.
    EXPECT_EQ(188, mux.m_FrameFill);
    // A good packet does not take the sync loss bit out of status, unlike overflow, which the next
    // frame resets.
    mux.IsdbtMuxWrite(p.data(), 188);
    status = latched = 0;
    mux.GetFlags(status, latched);
    EXPECT_EQ(0x04, status) << "kept until cleared";
    mux.ClearFlags(0x04);
    status = latched = 0;
    mux.GetFlags(status, latched);
    EXPECT_EQ(0, status | latched);
}

TEST_F(IsdbtMuxTest, SplitInputGivesTheSameStream)
{
    std::vector<Packet> perFrame;
    // Fifty packets go to layer A and 150 to layer B, both within their shares, so neither carry
    // over nor overflow touches the comparison.
    for (int k = 0; k < 200; ++k)
        perFrame.push_back(Tsp(k % 4 == 0 ? kPidA : kPidB, k, static_cast<uint8_t>(k)));
    ASSERT_EQ(NURVO_OK, Init(TwoLayers()));
    const std::vector<Packet> input = Frames(2, perFrame);
    Feed(input);
    const std::vector<Packet> reference = out;
    ASSERT_FALSE(reference.empty());

    struct Case
    {
        const char* name;
        int txMode;
        std::vector<int> pieces; // repeated over the input
    };
    // Pieces are chosen to break at awkward places: 193 bytes end 5 bytes into the 16-byte tail,
    // and the following 11 finish it.
    const Case cases[] = {
        {"188 in odd pieces", 17, {1, 187, 200, 5, 99}},
        {"204 ending 5 bytes into a tail", 19, {193, 11, 204}},
        {"204 in large pieces", 19, {10000, 333}},
        {"204 byte by byte", 19, {1}},
    };
    for (const Case& c : cases)
    {
        std::vector<uint8_t> bytes;
        for (const Packet& p : input)
        {
            bytes.insert(bytes.end(), p.begin(), p.end());
            // The tail is filled with the sync byte value, so a mux that searched it for sync
            // would lock on in the wrong place and the output would differ.
            if (c.txMode == 19)
                bytes.insert(bytes.end(), 16, 0x47); // tail bytes are skipped unread
        }
        out.clear();
        ASSERT_EQ(NURVO_OK, Init(TwoLayers(), c.txMode));
        size_t pos = 0;
        for (size_t k = 0; pos < bytes.size(); ++k)
        {
            // The piece list is used in a cycle, with the last piece cut to the bytes that remain.
            const int n = std::min<int>(c.pieces[k % c.pieces.size()], static_cast<int>(bytes.size() - pos));
            ASSERT_EQ(NURVO_OK, mux.IsdbtMuxWrite(bytes.data() + pos, n));
            pos += n;
        }
        EXPECT_EQ(reference, out) << c.name;
        int status = 0, latched = 0;
        mux.GetFlags(status, latched);
        EXPECT_EQ(0, latched) << c.name;
    }
}

TEST_F(IsdbtMuxTest, CaptureFileGetsEveryPacket)
{
    ASSERT_EQ(NURVO_OK, Init(TwoLayers()));
    FILE* f = std::tmpfile();
    ASSERT_NE(nullptr, f);
    mux.m_pCaptFile = f;
    Feed(Frames(1, {Tsp(kPidB)}));
    std::fflush(f);
    // After writing, the file position equals the bytes written, which must be the same 204-byte
    // packets the callback received.
    EXPECT_EQ(static_cast<long>(out.size() * 204), std::ftell(f));
    std::fclose(f);
}

TEST_F(IsdbtMuxTest, OutsideParserReadsTheBroadcastStream)
{
    ASSERT_EQ(NURVO_OK, Init(TwoLayers()));
    std::vector<Packet> perFrame;
    // Each round adds 24 packets, 23 for layer B and one for layer A. Forty rounds give 920 and
    // 40, below the shares of 2,592 and 64.
    for (int k = 0; k < 40; ++k)
    {
        perFrame.push_back(Pat());
        perFrame.push_back(Pmt());
        for (int j = 0; j < 20; ++j)
            perFrame.push_back(Tsp(kPidB, j));
        perFrame.push_back(Tsp(kPidA, k));
        // PCRs step by 2,700,000 ticks, a tenth of a second.
        perFrame.push_back(PcrTsp(kPidPcr, 27000000LL + k * 2700000LL));
    }
    Feed(Frames(3, perFrame));
    // A writable array, because mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/isdbtmux.XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(dir));
    const std::string ts = std::string(dir) + "/bts.ts";
    const std::string report = std::string(dir) + "/probe.txt";
    FILE* f = std::fopen(ts.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    for (const Packet& p : out)
        std::fwrite(p.data(), 1, p.size(), f);
    std::fclose(f);
    // Needs ffprobe on the search path; without it the shell returns a nonzero status and the exit
    // check fails.
    const std::string cmd = "ffprobe -v error -show_entries program=program_id,pcr_pid:stream=id -of compact '" + ts
                            + "' > '" + report + "' 2>/dev/null";
    const int rc = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(rc));
    EXPECT_EQ(0, WEXITSTATUS(rc));
    std::string text;
    if (FILE* r = std::fopen(report.c_str(), "r"))
    {
        char buf[4096];
        size_t got;
        while ((got = std::fread(buf, 1, sizeof(buf), r)) > 0)
            text.append(buf, got);
        std::fclose(r);
    }
    std::remove(ts.c_str());
    std::remove(report.c_str());
    ::rmdir(dir);
    EXPECT_NE(std::string::npos, text.find("program_id=1")) << text;
    // ffprobe prints the PCR PID in decimal, 768 = 0x300, but the stream ids in hexadecimal.
    EXPECT_NE(std::string::npos, text.find("pcr_pid=768")) << text;
    EXPECT_NE(std::string::npos, text.find("id=0x100")) << text;
    EXPECT_NE(std::string::npos, text.find("id=0x200")) << text;
}

TEST_F(IsdbtMuxTest, OneAndThreeSegmentFramesAreAccepted)
{
    struct
    {
        const char* name;
        int segments;
        int mode;
        int guard;
    } cases[] = {
        {"1 segment, mode 1, 1/32", 1, 1, 0},
        {"1 segment, mode 3, 1/8", 1, 3, 2},
        {"3 segments, mode 2, 1/4", 3, 2, 3},
        {"3 segments, mode 3, 1/16", 3, 3, 1},
    };
    for (const auto& c : cases)
    {
        KyIsdbtPars rec = OneLayer(c.guard);
        // The segment count in the low four bits is replaced to match the layer: 0x1612D becomes
        // 0x16121 for one segment.
        rec.m_ParXtra0 = (0x1612D & ~0xF) | c.segments;
        rec.m_Mode = c.mode;
        rec.m_LayerPars[0] = {c.segments, 1, 1, 2, 0};
        ASSERT_EQ(NURVO_OK, Init(rec)) << c.name;
        // One 408-sample slot per packet: 204 x symbol length / 408.
        const IsdbtMux::Geometry g = IsdbtMux::ComputeGeometry(rec);
        // For one segment in mode 3 with guard 1/8 the symbol is 512 + 64 = 576 samples, which
        // gives 204 x 576 / 408 = 288 packets.
        EXPECT_EQ(204 * g.symLen / 408, mux.OutPars().packets_per_frame) << c.name;
    }
}
