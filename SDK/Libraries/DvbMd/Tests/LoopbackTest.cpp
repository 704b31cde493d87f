// The kit's loop-back waveform: modulation, channel simulation and the
// demodulation core.
#include "Util/Int128.h"
#include "dvbmd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <vector>

namespace
{
// A DVB-T setup shared by the tests: the parameter block and the RvModulatorPars that refers to
// it. pars.params points into this same object, so a copied Dvbt would still refer to the area of
// the original. A test can change the fields after construction, but does so before it calls
// dvbmd_modulate_init.
struct Dvbt
{
    alignas(8) unsigned char area[RV_PARAMS_MAX_SIZE] = {};
    RvModulatorPars pars{};

    Dvbt()
    {
        // The defaults go in first, so that the assignments below override them; in the other
        // order they would be lost.
        dvbmd_set_default_params(&dvbt_modulator, area);
        auto* p = reinterpret_cast<RvDvbtPars*>(area);
        p->c.input_format = RV_IN_TS188;
        p->c.output_format = RV_OUT_IQ16;
        p->mode = 1;            // 8K
        p->constellation = 2;   // 64-QAM
        p->rate_hp = 1;         // 2/3
        p->guard = 0;           // 1/32
        p->bandwidth = 8;
        pars.modulator = &dvbt_modulator;
        pars.params = area;
    }
};

// Collects what the modulator writes. The callback is a static function, so the object comes back
// to it through write_context, which must point at a Capture that outlives the modulating calls.
struct Capture
{
    std::vector<short> iq;
    std::vector<RvMetaData> meta;
    int blocks = 0;
    static void Write(void* ctx, const unsigned char* bytes, int length, const RvMetaData* m)
    {
        Capture& c = *static_cast<Capture*>(ctx);
        // A block is 4096 I/Q pairs of two 16-bit values, 16384 bytes, or 8192 shorts in iq.
        // Samples that do not fill a block are not written, which is why the tests round down to
        // 4096.
        EXPECT_EQ(length, 4096 * 4);
        const short* s = reinterpret_cast<const short*>(bytes);
        c.iq.insert(c.iq.end(), s, s + length / 2);
        if (m != nullptr)
            c.meta.push_back(*m);
        ++c.blocks;
    }
};

// Sorts the demodulated payload in two ways. byPath joins the pieces of a path in order of
// arrival, which suits a reception without gaps; bySeq keeps each piece under its sequence number,
// so a lost frame does not shift the ones after it.
struct Received
{
    std::map<int, std::vector<unsigned char>> byPath;
    std::map<unsigned, std::vector<unsigned char>> bySeq;
    static void Payload(void* ctx, int path, unsigned seq, const unsigned char* data, int length)
    {
        Received& r = *static_cast<Received*>(ctx);
        r.byPath[path].insert(r.byPath[path].end(), data, data + length);
        r.bySeq[seq].assign(data, data + length);
    }
};

// Makes a repeatable transport stream: the same seed gives the same bytes, so the received data
// can be compared with it. Each 188-byte packet starts with 0x47 and the rest is pseudo-random.
// Eight packets make the 1504 bytes that the tests count as one frame.
std::vector<unsigned char> TsStream(int packets, unsigned seed)
{
    std::vector<unsigned char> ts(static_cast<size_t>(packets) * 188);
    unsigned x = seed;
    for (size_t i = 0; i < ts.size(); ++i)
    {
        // The generator also steps on sync bytes, and its unsigned overflow wraps by definition.
        // The byte is taken from bit 16 upwards, because the low bits of such a generator repeat
        // after a short period.
        x = x * 1103515245u + 12345u;
        ts[i] = i % 188 == 0 ? 0x47 : static_cast<unsigned char>(x >> 16);
    }
    return ts;
}

RvPair Ratio(Dvbt& d)
{
    // Samples per byte: output rate over input rate.
    RvPair out{0, 0}, in{0, 0};
    EXPECT_GE(dvbmd_get_output_rate(&dvbt_modulator, out, d.area), 0);
    EXPECT_GE(dvbmd_get_input_rate(&dvbt_modulator, in, 0, d.area), 0);
    // Dividing two fractions: (out.a / out.b) / (in.a / in.b). With rates 10/1 and 4/1 the result
    // is 10/4; it is not reduced, so compare it by cross-multiplying and not field by field.
    return RvPair{out.a * in.b, out.b * in.a};
}
} // namespace

TEST(LoopbackModulation, PairCountIsTheExactRatio)
{
    Dvbt d;
    Capture cap;
    d.pars.write_symbols = &Capture::Write;
    d.pars.write_context = &cap;
    RvState* s = dvbmd_modulate_init(&dvbt_modulator, &d.pars);
    ASSERT_NE(s, nullptr);
    const RvPair r = Ratio(d);
    RvFrac f{};
    ASSERT_EQ(dvbmd_get_output_ratio(&dvbt_modulator, 0, &d.pars, &f), 0);
    // Cross-multiplied in 128 bits: the two fractions may be reduced differently and still be
    // equal, and the products could exceed 64 bits.
    EXPECT_EQ(static_cast<Int128>(f.num) * r.b, static_cast<Int128>(f.den) * r.a);

    std::vector<unsigned char> ts = TsStream(8 * 300, 1);
    // In odd pieces.
    size_t at = 0;
    // The pieces end inside a packet, on a packet edge (1 + 187 = 188) and in the middle of
    // frames. The count of samples must not depend on how the input is cut.
    for (size_t n : {1u, 187u, 5000u, 100000u})
    {
        ASSERT_EQ(dvbmd_modulate(s, 0, &ts[at], static_cast<int>(n)), static_cast<int>(n));
        at += n;
    }
    ASSERT_EQ(dvbmd_modulate(s, 0, &ts[at], static_cast<int>(ts.size() - at)), static_cast<int>(ts.size() - at));
    // 300 frames of 1504 bytes times the samples per byte, rounded down once at the end. The next
    // check rounds down again to whole blocks of 4096.
    const long long samples = static_cast<long long>(static_cast<Int128>(300) * 1504 * r.a / r.b);
    EXPECT_EQ(static_cast<long long>(cap.iq.size() / 2), samples / 4096 * 4096);
    EXPECT_EQ(dvbmd_get_skipped_bytes(s, 0, 1.0), 0);
    // The grid is exact in 8 bits.
    for (short v : cap.iq)
        ASSERT_EQ(v % 256, 0);
    dvbmd_modulate_end(s);
}

TEST(LoopbackModulation, DemodulatesToTheInputAndSkipsBytesBeforeSync)
{
    Dvbt d;
    Capture cap;
    d.pars.write_symbols = &Capture::Write;
    d.pars.write_context = &cap;
    RvState* s = dvbmd_modulate_init(&dvbt_modulator, &d.pars);
    ASSERT_NE(s, nullptr);
    std::vector<unsigned char> ts = TsStream(8 * 200, 2);
    // None of the five bytes is 0x47, so the first sync is found at index 5. They count as
    // consumed in the return value and are reported as skipped as well.
    std::vector<unsigned char> in = {1, 2, 3, 4, 5};
    in.insert(in.end(), ts.begin(), ts.end());
    ASSERT_EQ(dvbmd_modulate(s, 0, in.data(), static_cast<int>(in.size())), static_cast<int>(in.size()));
    EXPECT_EQ(dvbmd_get_skipped_bytes(s, 0, 1.0), 5);

    Received rx;
    RvLoopDemod* dm = dvbmd_loop_demod_init(&dvbt_modulator, &d.pars, &Received::Payload, &rx);
    ASSERT_NE(dm, nullptr);
    ASSERT_EQ(dvbmd_loop_demod_write(dm, cap.iq.data(), static_cast<int>(cap.iq.size() / 2)), 0);
    RvLoopStats st{};
    dvbmd_loop_demod_stats(dm, &st);
    EXPECT_EQ(st.frames_bad, 0);
    // Every frame but the last ones, whose samples still wait in the kit.
    EXPECT_GE(st.frames_ok, 197);
    const std::vector<unsigned char>& out = rx.byPath[0];
    // Only whole good frames are delivered. The size is fixed before the comparison, which runs
    // against ts and not in, since the five leading bytes are not transmitted.
    ASSERT_EQ(out.size(), static_cast<size_t>(st.frames_ok) * 1504);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), ts.begin()));
    EXPECT_GT(st.mer_db, 60.0);
    dvbmd_loop_demod_end(dm);
    dvbmd_modulate_end(s);
}

TEST(LoopbackModulation, ChannelSimulatorNoiseAndPaths)
{
    struct Case
    {
        float snr;
        float gain;
        float phase;
        // True where the noise is low enough for 64-QAM at rate 2/3 to be received without a bad
        // frame.
        bool intact;
    } cases[] = {{30.0f, 1.0f, 0.0f, true}, {30.0f, 0.5f, 2.0f, true}, {10.0f, 1.0f, 0.0f, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.snr);
        Dvbt d;
        Capture cap;
        d.pars.write_symbols = &Capture::Write;
        d.pars.write_context = &cap;
        d.pars.channel_sim = 1;
        RvState* s = dvbmd_modulate_init(&dvbt_modulator, &d.pars);
        ASSERT_NE(s, nullptr);
        // Noise and path are set before any input is given, so that the captured samples all pass
        // through the same simulated channel.
        ASSERT_EQ(dvbmd_modulate_set_snr(s, 0, 1, 1, c.snr), 0);
        const RvSimPath path{0, 0, c.gain, c.phase, 0.0f, 0.0f};
        ASSERT_EQ(dvbmd_modulate_set_paths(s, 0, &path, 1), 0);
        std::vector<unsigned char> ts = TsStream(8 * 150, 3);
        dvbmd_modulate(s, 0, ts.data(), static_cast<int>(ts.size()));

        Received rx;
        RvLoopDemod* dm = dvbmd_loop_demod_init(&dvbt_modulator, &d.pars, &Received::Payload, &rx);
        dvbmd_loop_demod_write(dm, cap.iq.data(), static_cast<int>(cap.iq.size() / 2));
        RvLoopStats st{};
        dvbmd_loop_demod_stats(dm, &st);
        // Noise relative to the symbols at unit gain.
        const double expectedMer = c.snr + 20.0 * std::log10(c.gain);
        if (c.intact)
        {
            EXPECT_EQ(st.frames_bad, 0);
            EXPECT_GE(st.frames_ok, 147);
            EXPECT_NEAR(st.mer_db, expectedMer, 0.5);
        }
        else
        {
            EXPECT_GT(st.frames_bad, 0);
            EXPECT_GE(st.frames_ok + st.frames_bad, 147);
        }
        // What is delivered is always right.
        for (const auto& e : rx.bySeq)
            ASSERT_TRUE(std::equal(e.second.begin(), e.second.end(), ts.begin() + e.first * 1504)) << e.first;
        EXPECT_EQ(rx.bySeq.size(), static_cast<size_t>(st.frames_ok));
        dvbmd_loop_demod_end(dm);
        dvbmd_modulate_end(s);
    }
}

TEST(LoopbackModulation, MultiModulatorPathsAndArguments)
{
    Dvbt c0, c1;
    c0.pars.freq_offset = -1000000;
    c1.pars.freq_offset = 1000000;
    // The copies still point at the parameter areas inside c0 and c1, so both must outlive the
    // modulator. The offsets are set first, as later changes to c0.pars would not reach the array.
    RvModulatorPars carriers[2] = {c0.pars, c1.pars};
    alignas(8) unsigned char area[RV_PARAMS_MAX_SIZE] = {};
    dvbmd_set_default_params(&multimod_modulator, area);
    auto* mm = reinterpret_cast<RvMultimodPars*>(area);
    mm->num_carriers = 2;
    mm->carriers = carriers;
    Capture cap;
    RvModulatorPars pars{};
    pars.modulator = &multimod_modulator;
    pars.params = area;
    pars.write_symbols = &Capture::Write;
    pars.write_context = &cap;
    RvState* s = dvbmd_modulate_init(&multimod_modulator, &pars);
    ASSERT_NE(s, nullptr);
    EXPECT_NE(dvbmd_multimod_get_mod(s, 1), nullptr);
    EXPECT_EQ(dvbmd_multimod_get_mod(s, 2), nullptr);
    EXPECT_EQ(dvbmd_modulate(s, 2, nullptr, 0), -1);
    EXPECT_EQ(dvbmd_modulate(s, -1, nullptr, 0), -1);
    std::vector<unsigned char> ts = TsStream(8 * 20, 4);
    // Only carrier 1 gets data; the demodulator must report it as path 1 and deliver nothing for
    // path 0.
    ASSERT_EQ(dvbmd_modulate(s, 1, ts.data(), static_cast<int>(ts.size())), static_cast<int>(ts.size()));
    Received rx;
    RvLoopDemod* dm = dvbmd_loop_demod_init(&multimod_modulator, &pars, &Received::Payload, &rx);
    ASSERT_NE(dm, nullptr);
    dvbmd_loop_demod_write(dm, cap.iq.data(), static_cast<int>(cap.iq.size() / 2));
    // count() is used before operator[], because operator[] would create the missing entry.
    EXPECT_EQ(rx.byPath.count(0), 0u);
    ASSERT_EQ(rx.byPath.count(1), 1u);
    EXPECT_TRUE(std::equal(rx.byPath[1].begin(), rx.byPath[1].end(), ts.begin()));
    dvbmd_loop_demod_end(dm);
    dvbmd_modulate_end(s);

    EXPECT_EQ(dvbmd_modulate_init(&dvbt_modulator, nullptr), nullptr);
    // A sample is a whole I/Q pair: 2 x 16 bits or 2 x 32 bits. An unknown format gives -1.
    EXPECT_EQ(dvbmd_get_bits_per_sample(RV_OUT_IQ16), 32);
    EXPECT_EQ(dvbmd_get_bits_per_sample(RV_IN_TS188), 8);
    EXPECT_EQ(dvbmd_get_bits_per_sample(RV_OUT_IQFLOAT), 64);
    EXPECT_EQ(dvbmd_get_bits_per_sample(99), -1);
}

TEST(LoopbackModulation, BlocksCarryTheTimeOfTheTestHook)
{
    Dvbt d;
    Capture cap;
    d.pars.write_symbols = &Capture::Write;
    d.pars.write_context = &cap;
    RvState* s = dvbmd_modulate_init(&dvbt_modulator, &d.pars);
    ASSERT_NE(s, nullptr);
    // The start time is the fraction 5/2, that is 2.5 seconds. It is set before any input so that
    // block 0 carries it.
    ASSERT_EQ(dvbmd_modulate_set_time(s, 2, RvPair{5, 2}, 0xFFFF), 0);
    std::vector<unsigned char> ts = TsStream(8 * 20, 5);
    dvbmd_modulate(s, 0, ts.data(), static_cast<int>(ts.size()));
    ASSERT_GE(cap.meta.size(), 2u);
    RvPair rate{0, 0};
    dvbmd_get_output_rate(&dvbt_modulator, rate, d.area);
    for (size_t i = 0; i < cap.meta.size(); ++i)
    {
        EXPECT_EQ(cap.meta[i].kind, 2);
        EXPECT_EQ(cap.meta[i].offset, 0xFFFF);
        const double t = static_cast<double>(cap.meta[i].num) / static_cast<double>(cap.meta[i].den);
        // Block i starts 4096 x i samples after the start, and a sample lasts rate.b / rate.a
        // seconds. At a rate of 8192000/1, for example, each block would add 0.0005 seconds.
        EXPECT_NEAR(t, 2.5 + 4096.0 * static_cast<double>(i) * rate.b / rate.a, 1e-9) << i;
    }
    dvbmd_modulate_end(s);
}

// Stream index -1 makes the modulator fetch its input through read_packet until the callback
// returns 0.
TEST(LoopbackModulation, PulledPacketsAndTheirTime)
{
    struct Source
    {
        int left = 3;
        std::vector<RvFrac> times;
        static int Read(void* ctx, int, unsigned char* buf, int capacity, RvFrac now)
        {
            Source& s = *static_cast<Source*>(ctx);
            // The time is recorded before the check for the end, so the call that returns 0 counts
            // too: three packets give four times.
            s.times.push_back(now);
            if (s.left == 0 || capacity < 1504)
                return 0;
            --s.left;
            // left is already reduced, so the packets are filled with 0x32, 0x31 and 0x30.
            std::memset(buf, 0x30 + s.left, 1504);
            return 1504;
        }
    } src;
    Dvbt d;
    reinterpret_cast<RvDvbtPars*>(d.area)->c.input_format = RV_IN_NATIVE;
    Capture cap;
    d.pars.write_symbols = &Capture::Write;
    d.pars.write_context = &cap;
    RvState* plain = dvbmd_modulate_init(&dvbt_modulator, &d.pars);
    EXPECT_LT(dvbmd_modulate(plain, -1, nullptr, 0), 0) << "no read_packet";
    dvbmd_modulate_end(plain);
    // The callback is set before the second init, and the result of the pull is the sum of the
    // bytes the callback returned.
    d.pars.read_packet = &Source::Read;
    d.pars.read_context = &src;
    RvState* s = dvbmd_modulate_init(&dvbt_modulator, &d.pars);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(dvbmd_modulate(s, -1, nullptr, 0), 3 * 1504);
    ASSERT_EQ(src.times.size(), 4u);
    EXPECT_EQ(src.times[0].num, 0);
    // The time advances with the samples made.
    for (size_t i = 1; i < src.times.size(); ++i)
        EXPECT_GT(static_cast<double>(src.times[i].num) / src.times[i].den,
                  static_cast<double>(src.times[i - 1].num) / src.times[i - 1].den);
    dvbmd_modulate_end(s);
}
