// The kit's multi-stream modulators: exact rate ratio per frame, partial
// consumption, pulled packet streams, recorded calls, injected faults and
// the status calls; ISDB-T frame sizes of 1 and 3 segments.
#include "KitArea.h"
#include "Util/Int128.h"
#include "dvbmd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Counts the output and keeps only the first block for a look at its content. The tests here check
// amounts and not a waveform, so later blocks need not be stored.
struct StreamOut
{
    long long bytes = 0;
    int calls = 0;
    std::vector<unsigned char> first;
    static void Write(void* ctx, const unsigned char* data, int length, const RvMetaData*)
    {
        auto& o = *static_cast<StreamOut*>(ctx);
        if (o.first.empty())
            o.first.assign(data, data + length);
        o.bytes += length;
        ++o.calls;
    }
};

// Bytes a stream owes after n frames: floor(n * frame * in / out).
long long StreamShare(const RvPair& in, const RvPair& out, long long frames)
{
    // The share is worked out from frame 0 and rounded once, so rounding does not add up over the
    // frames. At 2.5 bytes a frame the totals are 2, 5 and 7, and the single frames take 2, 3 and
    // 2. The products of frames, items and rates can exceed 64 bits, hence Int128.
    const Int128 num = static_cast<Int128>(frames) * RV_STREAM_FRAME_ITEMS * in.a * out.b;
    const Int128 den = static_cast<Int128>(in.b) * out.a;
    return static_cast<long long>(num / den);
}

// Hierarchical DVB-T (two streams) with 16-bit I/Q output.
struct HierarchicalDvbt
{
    // pars points at area and out of this same object, so it must not be copied or moved while a
    // modulator uses it. Setting hierarchy gives the modulator its second input stream.
    HierarchicalDvbt() : area(dvbt_modulator)
    {
        area.As<RvDvbtPars>().hierarchy = 1;
        pars.modulator = &dvbt_modulator;
        pars.params = area.bytes.data();
        pars.write_symbols = &StreamOut::Write;
        pars.write_context = &out;
    }
    KitArea area;
    RvModulatorPars pars{};
    StreamOut out;
};

} // namespace

TEST(StreamModulate, OutputKeepsTheExactRatioOfTheRates)
{
    HierarchicalDvbt t;
    void* params = t.area.bytes.data();
    ASSERT_EQ(2, dvbmd_get_nb_layers(&dvbt_modulator, params));
    RvPair in[2], outRate{0, 0};
    ASSERT_EQ(0, dvbmd_get_input_rate(&dvbt_modulator, in[0], 0, params));
    ASSERT_EQ(0, dvbmd_get_input_rate(&dvbt_modulator, in[1], 1, params));
    ASSERT_EQ(0, dvbmd_get_output_rate(&dvbt_modulator, outRate, params));
    RvState* s = dvbmd_modulate_init(&dvbt_modulator, &t.pars);
    ASSERT_NE(nullptr, s);

    std::vector<unsigned char> ts(100000, 0x47);
    // One stream alone: it takes two frames' share and then nothing; no
    // frame is made without the other stream.
    const long long two = StreamShare(in[0], outRate, 2);
    // Far more is offered than can be held, so the return value is the limit itself. A caller has
    // to offer the remainder again later; here it can be dropped because all the bytes are equal.
    EXPECT_EQ(two, dvbmd_modulate(s, 0, ts.data(), static_cast<int>(ts.size())));
    EXPECT_EQ(0, dvbmd_modulate(s, 0, ts.data(), 1000));
    EXPECT_EQ(0, t.out.calls);

    // Starts with the two frames' share that stream 0 already holds, since the totals below are
    // compared with shares counted from the first frame.
    long long taken[2] = {two, 0};
    for (int round = 0; round < 40; ++round)
        for (int k = 0; k < 2; ++k)
        {
            const int n = 777 + 1000 * k;  // pieces that never match a frame
            const int r = dvbmd_modulate(s, k, ts.data(), n);
            ASSERT_GE(r, 0);
            ASSERT_LE(r, n);
            taken[k] += r;
        }
    const long long frames = t.out.bytes / (4LL * RV_STREAM_FRAME_ITEMS);
    ASSERT_GT(frames, 3);
    EXPECT_EQ(frames * 4LL * RV_STREAM_FRAME_ITEMS, t.out.bytes) << "whole frames of 16-bit pairs";
    for (int k = 0; k < 2; ++k)
    {
        // What a stream took is its share of the frames made, plus at most
        // two frames' share held for the next ones.
        EXPECT_GE(taken[k], StreamShare(in[k], outRate, frames)) << k;
        EXPECT_LE(taken[k], StreamShare(in[k], outRate, frames + 2)) << k;
    }
    // Placeholder content: item k holds bytes (k + j) & 0xFF.
    ASSERT_EQ(4u * RV_STREAM_FRAME_ITEMS, t.out.first.size());
    EXPECT_EQ(0, t.out.first[0]);
    EXPECT_EQ(3, t.out.first[3]);
    EXPECT_EQ(4, t.out.first[4 * 3 + 1]);

    // A stream index past the last one and a null buffer with a length are refused with -1. The
    // simulation query returns the number of paths, 0 as none were set, and accepts null pointers
    // for values that are not wanted.
    EXPECT_EQ(-1, dvbmd_modulate(s, 2, ts.data(), 10));
    EXPECT_EQ(-1, dvbmd_modulate(s, 0, nullptr, 10));
    EXPECT_EQ(0, dvbmd_get_sim(s, 0, nullptr, nullptr, nullptr, 0));
    dvbmd_modulate_end(s);
}

TEST(StreamModulate, CallsAreCountedAndFaultsInjected)
{
    HierarchicalDvbt t;
    // The counters are looked up by name only, without a modulator state, so calls made by earlier
    // tests would be included if they were not reset.
    dvbmd_reset_call_counts();
    RvState* s = dvbmd_modulate_init(&dvbt_modulator, &t.pars);
    ASSERT_NE(nullptr, s);
    unsigned char ts[188] = {0x47};
    EXPECT_EQ(188, dvbmd_modulate(s, 1, ts, 188));
    RvSimPath path{0, 0, 0.5f, 0.0f, 0.0f, 0.0f};
    EXPECT_EQ(0, dvbmd_modulate_set_paths(s, 0, &path, 1));
    // The index of the simulation calls is an output, not an input stream. There are two inputs
    // but a single output, so index 1 is refused, and the refused call still counts: set_paths is
    // 2 below.
    EXPECT_EQ(-1, dvbmd_modulate_set_paths(s, 1, &path, 1)) << "one output";
    EXPECT_EQ(0, dvbmd_modulate_set_snr(s, 0, 1, 1, 12.5f));
    EXPECT_EQ(1, dvbmd_call_count("modulate_init"));
    EXPECT_EQ(1, dvbmd_call_count("modulate"));
    EXPECT_EQ(2, dvbmd_call_count("set_paths"));
    EXPECT_EQ(1, dvbmd_call_count("set_snr"));
    // An unknown name gives -1, which keeps it apart from a known call that was not made.
    EXPECT_EQ(-1, dvbmd_call_count("no such call"));
    int on = 0;
    float snr = 0.0f;
    RvSimPath got{};
    ASSERT_EQ(1, dvbmd_get_sim(s, 0, &on, &snr, &got, 1));
    EXPECT_EQ(1, on);
    EXPECT_FLOAT_EQ(12.5f, snr);
    EXPECT_FLOAT_EQ(0.5f, got.gain);

    struct
    {
        const char* call;
        // Kind 1 makes the call return a negative value and kind 3 makes it throw.
        int kind;
    } faults[] = {{"modulate", 1}, {"modulate", 3}, {"set_snr", 1}, {"set_paths", 1}};
    for (const auto& f : faults)
    {
        dvbmd_inject_fault(f.call, f.kind, 0);
        int r = 0;
        bool thrown = false;
        try
        {
            // Wrapped in std::string to compare the text; comparing the two char pointers would
            // depend on where the literals are stored.
            if (std::string(f.call) == "modulate")
                r = dvbmd_modulate(s, 1, ts, 188);
            else if (std::string(f.call) == "set_snr")
                r = dvbmd_modulate_set_snr(s, 0, 1, 1, 10.0f);
            else
                r = dvbmd_modulate_set_paths(s, 0, &path, 1);
        }
        catch (const std::exception&)
        {
            thrown = true;
        }
        // Checked in both directions: kind 3 has to throw and the other kind must not. The return
        // value means something only when nothing was thrown, as r keeps its initial 0 otherwise.
        EXPECT_EQ(f.kind == 3, thrown) << f.call;
        if (!thrown)
        {
            EXPECT_LT(r, 0) << f.call;
        }
        // A null name clears the fault. Without this it could still be in force in the next round
        // or in another test.
        dvbmd_inject_fault(nullptr, 0, 0);
    }
    dvbmd_inject_fault("modulate_init", 1, 0);
    // The failed init returns no state, so there is nothing to end for it, and modulate_end is
    // counted just once, for s.
    EXPECT_EQ(nullptr, dvbmd_modulate_init(&dvbt_modulator, &t.pars));
    dvbmd_inject_fault(nullptr, 0, 0);
    dvbmd_modulate_end(s);
    EXPECT_EQ(1, dvbmd_call_count("modulate_end"));
}

namespace {
// A packet source for read_packet that notes which stream was asked for and at what time. Both are
// noted before the checks, so a request answered with 0 is seen too.
struct StreamPackets
{
    int size = 5810;
    int remaining = 0;
    std::vector<int> streams;
    std::vector<RvFrac> times;
    static int Read(void* ctx, int stream, unsigned char* buffer, int capacity, RvFrac now)
    {
        auto& p = *static_cast<StreamPackets*>(ctx);
        p.streams.push_back(stream);
        p.times.push_back(now);
        // A packet is handed over whole or not at all: with too little room it stays in the
        // source, and remaining is unchanged.
        if (p.remaining == 0 || capacity < p.size)
            return 0;
        --p.remaining;
        std::fill(buffer, buffer + p.size, 0xAB);
        return p.size;
    }
};
} // namespace

TEST(StreamModulate, PacketStreamsWithoutARateTakeWholePackets)
{
    // ISDB-S3: one packet stream whose rate follows the stream itself.
    KitArea area(isdbs3_modulator);
    area.As<RvIsdbs3Pars>().symbol_rate = 33756100;
    RvModulatorPars pars{};
    StreamOut out;
    pars.modulator = &isdbs3_modulator;
    pars.params = area.bytes.data();
    pars.write_symbols = &StreamOut::Write;
    pars.write_context = &out;
    RvState* s = dvbmd_modulate_init(&isdbs3_modulator, &pars);
    ASSERT_NE(nullptr, s);
    std::vector<unsigned char> packet(5810, 0x11);
    // With no input rate there is no share to wait for: one whole packet is taken and makes a
    // frame at once.
    EXPECT_EQ(5810, dvbmd_modulate(s, 0, packet.data(), 5810));
    EXPECT_EQ(1, out.calls);
    // Pulling without a read callback makes a frame of padding.
    EXPECT_EQ(0, dvbmd_modulate(s, -1, nullptr, 0));
    EXPECT_EQ(2, out.calls);
    dvbmd_modulate_end(s);
}

TEST(StreamModulate, StatusAndTimeCallsCheckTheStandard)
{
    HierarchicalDvbt t;
    RvState* s = dvbmd_modulate_init(&dvbt_modulator, &t.pars);
    ASSERT_NE(nullptr, s);
    RvDvbt2ModInfo t2{};
    RvDvbc2ModInfo c2{};
    RvDvbs2MuxModInfo s2{};
    // Each of these calls belongs to another standard than the DVB-T instance it is given, and has
    // to fail instead of filling in the structure.
    EXPECT_LT(dvbt2_get_info(s, 0, &t2), 0);
    EXPECT_LT(dvbc2_get_info(s, &c2), 0);
    EXPECT_LT(dvbs2_mux_get_info(s, &s2), 0);
    EXPECT_LT(atsc3_set_time_info(s, 1, 2), 0);
    dvbmd_modulate_end(s);

    KitArea a3(atsc3_modulator);
    RvModulatorPars pars{};
    pars.modulator = &atsc3_modulator;
    pars.params = a3.bytes.data();
    // A loop-back ATSC 3.0 instance needs rates; the time call needs only
    // the standard, so try it on what the kit accepts.
    RvState* atsc = dvbmd_modulate_init(&atsc3_modulator, &pars);
    if (atsc != nullptr)
    {
        EXPECT_EQ(0, atsc3_set_time_info(atsc, 1700000000, 5));
        int sec = 0, ns = 0;
        ASSERT_EQ(0, atsc3_get_time_info(atsc, &sec, &ns));
        EXPECT_EQ(1700000000, sec);
        EXPECT_EQ(5, ns);
        // The nanoseconds must stay below one second, so 1000000000 is the first value out of
        // range.
        EXPECT_LT(atsc3_set_time_info(atsc, 1, 1000000000), 0);
        dvbmd_modulate_end(atsc);
    }
}

// A frame has 204 symbols, and 204 / 408 leaves half the symbol length, guard included, as the
// number of packets. For 13 segments in mode 1 with guard 1/4 that is (2048 + 512) / 2 = 1280.
TEST(StreamModulate, IsdbtFramesOfOneAndThreeSegments)
{
    struct
    {
        const char* name;
        // guard is an index: 0 to 3 stand for 1/32, 1/16, 1/8 and 1/4. In the third case 512 / 4 =
        // 128 is added to the symbol, giving 320 packets.
        int mode, guard, segments;
        int packets;    // 204 x symbol length / 408
    } cases[] = {
        {"13 segments, mode 1, 1/4", 1, 3, 13, 1280},
        {"1 segment, mode 1, 1/32", 1, 0, 1, (128 + 4) / 2},
        {"1 segment, mode 3, 1/4", 3, 3, 1, (512 + 128) / 2},
        {"3 segments, mode 2, 1/8", 2, 2, 3, (1024 + 128) / 2},
        {"3 segments, mode 3, 1/16", 3, 1, 3, (2048 + 128) / 2},
    };
    for (const auto& c : cases)
    {
        // Only the first layer has segments; the other two are left at zero.
        RvIsdbtModPars in = {0, c.mode, c.guard, 0, {{c.segments, 1, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}};
        RvIsdbtOutPars out = {0, {0, 0, 0}};
        ASSERT_EQ(0, isdbt_get_parameters(out, in, 0)) << c.name;
        EXPECT_EQ(c.packets, out.packets_per_frame) << c.name;
    }
}

// Two streams with different ways in: the test pushes PLP 0, and the modulator fetches PLP 1
// itself whenever a frame is due. The source holds just three bytes, so the rest of its share must
// come from padding.
TEST(StreamModulate, PacketStreamsArePulledAndPadded)
{
    // DVB-T2, PLP 0 a TS, PLP 1 GSE packets pulled through read_packet.
    KitArea area(dvbt2_modulator);
    auto& p = area.As<RvDvbt2Pars>();
    RvDvbt2Plp plps[2] = {};
    for (int i = 0; i < 2; ++i)
    {
        plps[i].fec_type = 1;
        plps[i].code_rate = 2;
        plps[i].num_blocks = 20;
        plps[i].frame_interval = 1;
        plps[i].id = i;
    }
    plps[1].input_type = 2;
    p.comp[0].num_plps = 2;
    // The parameters hold a pointer to this local array, which lives until the modulator has been
    // ended.
    p.comp[0].plps = plps;
    RvPair in[2], outRate{0, 0};
    ASSERT_EQ(0, dvbmd_get_input_rate(&dvbt2_modulator, in[0], 0, &p));
    ASSERT_EQ(0, dvbmd_get_input_rate(&dvbt2_modulator, in[1], 1, &p));
    ASSERT_EQ(0, dvbmd_get_output_rate(&dvbt2_modulator, outRate, &p));

    StreamOut out;
    StreamPackets packets;
    // One-byte packets, so that a frame pulls exactly its share.
    packets.size = 1;
    packets.remaining = 3;
    RvModulatorPars pars{};
    pars.modulator = &dvbt2_modulator;
    pars.params = &p;
    pars.write_symbols = &StreamOut::Write;
    pars.write_context = &out;
    pars.read_packet = &StreamPackets::Read;
    pars.read_context = &packets;
    RvState* s = dvbmd_modulate_init(&dvbt2_modulator, &pars);
    ASSERT_NE(nullptr, s);

    // The TS stream alone gates the frames; each frame pulls the packet
    // stream for its share.
    const long long share1 = StreamShare(in[0], outRate, 1);
    std::vector<unsigned char> ts(static_cast<size_t>(share1), 0x47);
    ASSERT_EQ(share1, dvbmd_modulate(s, 0, ts.data(), static_cast<int>(ts.size())));
    ASSERT_EQ(1, out.calls);
    ASSERT_FALSE(packets.streams.empty());
    for (int stream : packets.streams)
        EXPECT_EQ(1, stream) << "the callback is told the stream";
    EXPECT_EQ(0, packets.times.front().num) << "the first frame is pulled at time 0";

    RvDvbt2ModInfo info{};
    ASSERT_EQ(0, dvbt2_get_info(s, 0, &info));
    EXPECT_EQ(1, info.value[0]);
    EXPECT_EQ(RV_STREAM_FRAME_ITEMS, info.value[3]);
    const long long need1 = StreamShare(in[1], outRate, 1);
    const long long pulled = std::min<long long>(3, need1);
    // The bytes of both streams are counted together here. If PLP 1 owed 1000 bytes, this would be
    // share1 + 3, and the padding checked next would be 997.
    EXPECT_EQ(share1 + pulled, info.value[1]);
    EXPECT_EQ(pulled >= need1 ? 0 : need1 - pulled, info.value[2]) << "padding of what was missing";

    // A later frame asks at the time of the samples made so far.
    packets.times.clear();
    // The difference of two totals, not share1 again: rounding can make the second share one byte
    // larger or smaller, and a byte too few would hold the frame back.
    const long long share2 = StreamShare(in[0], outRate, 2) - share1;
    ts.assign(static_cast<size_t>(share2), 0x47);
    ASSERT_EQ(share2, dvbmd_modulate(s, 0, ts.data(), static_cast<int>(ts.size())));
    ASSERT_EQ(2, out.calls);
    ASSERT_FALSE(packets.times.empty()) << "need " << need1 << " pulled " << pulled << " share2 " << share2;
    const RvFrac t = packets.times.front();
    // Says that t equals RV_STREAM_FRAME_ITEMS x outRate.b / outRate.a, the duration of one frame.
    // Cross-multiplying keeps the comparison exact, without a tolerance.
    EXPECT_EQ(static_cast<Int128>(t.num) * outRate.a, static_cast<Int128>(t.den) * RV_STREAM_FRAME_ITEMS * outRate.b);
    dvbmd_modulate_end(s);
}
