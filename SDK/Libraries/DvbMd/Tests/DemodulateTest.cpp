// The kit's demodulators on the loop-back waveform: blind lock, routing of
// payloads to opened streams, IF mode, FIB checks, status records, the
// Reed-Solomon decoder and allocation tracking.
#include "KitDvbtWaveform.h"
#include "dvbmd_demod.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <map>
#include <random>
#include <vector>

namespace
{
constexpr double kDvbtRate = KitDvbtSampleRate;

// The kit's DVB-T loop-back waveform, or a two-carrier one whose carriers
// carry path ids 0 and 1; every packet offered is taken.
struct Waveform : KitDvbtWaveform
{
    // EXPECT is used because ASSERT leaves by a plain return, which a constructor does not allow.
    explicit Waveform(int carriers) : KitDvbtWaveform(carriers) { EXPECT_NE(state, nullptr); }
    void Modulate(int path, const std::vector<unsigned char>& ts)
    {
        ASSERT_EQ(KitDvbtWaveform::Modulate(path, ts.data(), ts.size()), static_cast<int>(ts.size()));
    }
};

// Collects what the demodulator hands over. The callbacks are static so that they fit plain
// function pointers; the context pointer leads back to the Sink, and data and rates are filed
// under the id given when the stream was opened.
struct Sink
{
    std::map<long long, std::vector<unsigned char>> data;
    std::map<long long, double> rate;
    std::vector<std::vector<unsigned char>> fibs;
    std::vector<RvPlotData> plots;
    static void Data(void* c, long long id, const unsigned char* d, int n, int, const RvFrac*)
    {
        // Pieces are appended, so many calls build one continuous stream per id.
        auto& v = static_cast<Sink*>(c)->data[id];
        v.insert(v.end(), d, d + n);
    }
    static void Rate(void* c, long long id, double r) { static_cast<Sink*>(c)->rate[id] = r; }
    // Keeps the 30 data bytes of a FIB and leaves out the two CRC bytes.
    static void Fib(void* c, const unsigned char* f, int, int) { static_cast<Sink*>(c)->fibs.emplace_back(f, f + 30); }
    static void Plot(void* c, long long, RvPlotData* p) { static_cast<Sink*>(c)->plots.push_back(*p); }
};

// Builds the raw parameter block by byte offset. The alignment suits the 8-byte pointers inside
// it, and the Sink must outlive the demodulator that gets this block.
struct Block
{
    alignas(8) unsigned char b[RV_DEMOD_PARAMS_SIZE] = {};
    Block(const RvDemodulator* d, Sink* sink, double rate, int mode = 1, float ifHz = 0)
    {
        // Defaults go in first, as they would overwrite the fields set below.
        dvbmd_demod_set_default_params(d, b);
        // The block holds the rate as a 4-byte float, so the double has to be narrowed before its
        // bytes are copied.
        const float r = static_cast<float>(rate);
        void* ctx = sink;
        RvDemodWriteData wd = &Sink::Data;
        RvDemodSetTsRate sr = &Sink::Rate;
        RvDemodPlot pl = &Sink::Plot;
        RvDemodWriteFib fb = &Sink::Fib;
        std::memcpy(b + 4, &r, 4);
        std::memcpy(b + 8, &mode, 4);
        std::memcpy(b + 12, &ifHz, 4);
        std::memcpy(b + 24, &ctx, 8);
        std::memcpy(b + 32, &wd, 8);
        std::memcpy(b + 40, &sr, 8);
        std::memcpy(b + 48, &pl, 8);
        // Offset 56 gets the FIB callback for DAB only; for the other demodulators the default
        // stays.
        if (d == &dab_demodulator)
            std::memcpy(b + 56, &fb, 8);
    }
};

// Writes at most 1 MiB per call and expects each piece to be taken whole. A failed ASSERT ends
// this function only, not the test that called it.
void Feed(RvDemodState* s, const std::vector<unsigned char>& bytes)
{
    for (size_t at = 0; at < bytes.size(); at += 1048576)
    {
        const size_t n = std::min<size_t>(1048576, bytes.size() - at);
        ASSERT_EQ(dvbmd_demod_write(s, &bytes[at], static_cast<int>(n)), static_cast<int>(n));
    }
}

// True when every 1,504-byte piece of got is a piece of sent at a
// multiple of 1,504, in rising order.
bool PiecesInOrder(const std::vector<unsigned char>& got, const std::vector<unsigned char>& sent)
{
    // The search goes on after the last match, so repeated or swapped pieces fail while gaps are
    // allowed. An empty got returns true, and a tail shorter than 1504 bytes, eight packets, is
    // ignored; callers therefore check the size as well.
    size_t from = 0;
    for (size_t at = 0; at + 1504 <= got.size(); at += 1504)
    {
        bool found = false;
        for (size_t k = from; k + 1504 <= sent.size(); k += 1504)
            if (std::memcmp(&got[at], &sent[k], 1504) == 0)
            {
                from = k + 1504;
                found = true;
                break;
            }
        if (!found)
            return false;
    }
    return true;
}
} // namespace

TEST(KitDemodulator, DescriptorsAndBlockRefusals)
{
    for (const RvDemodulator* d : {&atsc_demodulator, &atsc3_demodulator, &dab_demodulator, &dvbc_demodulator,
                                   &qamb_demodulator, &dvbc2_demodulator, &dvbt2_demodulator, &dvbs_demodulator,
                                   &dvbt_demodulator, &isdbt_demodulator})
        EXPECT_GE(dvbmd_demod_get_params_size(d), 160) << d->name;
    Sink sink;
    // First shows that the unchanged block is accepted, so that the refusals below can be put down
    // to the one field each of them alters.
    Block ok(&dvbt_demodulator, &sink, kDvbtRate);
    RvDemodState* s = dvbmd_demod_init(&dvbt_demodulator, ok.b);
    ASSERT_NE(s, nullptr);
    dvbmd_demod_end(s);
    // Each case overwrites one 4-byte field of a fresh block: 0 at offset 0, and the mode value 2
    // at offset 8.
    struct Case { int offset; int value; } bad[] = {{0, 0}, {8, 2}};
    for (const Case& c : bad)
    {
        Block b(&dvbt_demodulator, &sink, kDvbtRate);
        std::memcpy(b.b + c.offset, &c.value, 4);
        EXPECT_EQ(dvbmd_demod_init(&dvbt_demodulator, b.b), nullptr) << c.offset;
    }
    Block zeroRate(&dvbt_demodulator, &sink, 0);
    EXPECT_EQ(dvbmd_demod_init(&dvbt_demodulator, zeroRate.b), nullptr);
    EXPECT_EQ(dvbmd_demod_init(nullptr, ok.b), nullptr);
}

TEST(KitDemodulator, LocksBlindlyAndDeliversTheStreamInOrder)
{
    Waveform wf(1);
    // 960 packets fill 120 frames of 1504 bytes. The test asks for at least 100 of them, which
    // leaves up to 20 for finding lock.
    const std::vector<unsigned char> ts = KitTsPackets(8 * 120, 0);
    wf.Modulate(0, ts);
    Sink sink;
    Block blk(&dvbt_demodulator, &sink, kDvbtRate);
    RvDemodState* s = dvbmd_demod_init(&dvbt_demodulator, blk.b);
    ASSERT_NE(s, nullptr);
    RvDvbTDemodInfo info{};
    // Asked before any sample is written, so that the lock seen later must come from the signal.
    ASSERT_EQ(dvbt_demod_get_info(s, &info), 0);
    EXPECT_EQ(info.lock, 0);
    // Stream and plot are opened before feeding, so that they see the waveform from the start. 42
    // is the id under which the Sink files the data.
    void* h = dvbmd_demod_plp_open(s, 42, 0, 0);
    ASSERT_NE(h, nullptr);
    RvPlotParameters pp{5, 0, 7, {0, 0, 0, 0}};
    void* plot = dvbmd_demod_plot_open(s, &pp, 1);
    ASSERT_NE(plot, nullptr);
    Feed(s, wf.bytes);

    const std::vector<unsigned char>& got = sink.data[42];
    // This must be an ASSERT: the search below reads the first 1504 bytes of got.
    ASSERT_GE(got.size(), 100u * 1504);
    // From the first frame found on, nothing is lost or reordered.
    const auto start = std::search(ts.begin(), ts.end(), got.begin(), got.begin() + 1504);
    ASSERT_NE(start, ts.end());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), start));
    // 1,504 payload bytes per frame of samples at the sample rate.
    RvPair out{0, 0}, in{0, 0};
    ASSERT_GE(dvbmd_get_output_rate(&dvbt_modulator, out, wf.area[0]), 0);
    ASSERT_GE(dvbmd_get_input_rate(&dvbt_modulator, in, 0, wf.area[0]), 0);
    // The expected rate is the fraction in.a / in.b and the measured one may differ by 0.1
    // percent.
    EXPECT_NEAR(sink.rate[42], static_cast<double>(in.a) / in.b, static_cast<double>(in.a) / in.b * 1e-3);

    ASSERT_EQ(dvbt_demod_get_info(s, &info), 0);
    EXPECT_EQ(info.lock, 1);
    EXPECT_EQ(info.mer_valid, 1);
    EXPECT_GT(info.mer, 30.0f);
    EXPECT_EQ(info.constellation, 1);     // 16-QAM carries this frame
    ASSERT_FALSE(sink.plots.empty());
    EXPECT_EQ(sink.plots.back().kind, 5);
    EXPECT_EQ(sink.plots.back().num_points, 256);
    // The field is read back as raw bits, so it is compared with the four bytes of the float put
    // together lowest byte first, not with the rate as a number.
    EXPECT_EQ(dvbmd_demod_get_field(s, 4), blk.b[4] | blk.b[5] << 8 | blk.b[6] << 16 | blk.b[7] << 24);

    // Hooks override the measurements.
    ASSERT_EQ(dvbmd_demod_test_set(s, "lock", 0), 0);
    ASSERT_EQ(dvbmd_demod_test_set(s, "mer", 23.47), 0);
    ASSERT_EQ(dvbt_demod_get_info(s, &info), 0);
    EXPECT_EQ(info.lock, 0);
    EXPECT_FLOAT_EQ(info.mer, 23.47f);
    // An unknown hook name must be refused, so that a misspelt name in a test does not go
    // unnoticed.
    EXPECT_EQ(dvbmd_demod_test_set(s, "no such hook", 1), -1);
    // Both handles belong to this demodulator, so they are closed before it is ended.
    dvbmd_demod_plp_close(s, h);
    dvbmd_demod_plot_close(s, plot);
    dvbmd_demod_end(s);
    EXPECT_EQ(dvbmd_demod_thread_violations(), 0);
}

TEST(KitDemodulator, IfModeMixesDownByTheNco)
{
    Waveform wf(1);
    const std::vector<unsigned char> ts = KitTsPackets(8 * 60, 3);
    wf.Modulate(0, ts);
    const double fs = 20647059, fif = 5127117;
    // Shift the waveform up to the IF.
    std::vector<unsigned char> shifted(wf.bytes.size());
    for (size_t i = 0; i < wf.bytes.size() / 4; ++i)
    {
        short iv, qv;
        std::memcpy(&iv, &wf.bytes[4 * i], 2);
        std::memcpy(&qv, &wf.bytes[4 * i + 2], 2);
        // Turns sample i by i times 2 * pi * fif / fs, about 89.4 degrees per sample, which moves
        // the spectrum up by fif.
        const std::complex<double> z =
            std::complex<double>(iv, qv) * std::polar(1.0, 2 * M_PI * fif / fs * static_cast<double>(i));
        const short a = static_cast<short>(std::lround(z.real())), b = static_cast<short>(std::lround(z.imag()));
        std::memcpy(&shifted[4 * i], &a, 2);
        std::memcpy(&shifted[4 * i + 2], &b, 2);
    }
    // The same samples and the same IF value go through both modes. Mode 10 must recover the
    // stream; mode 1 serves as the counter-test and must deliver fewer than five frames, which
    // shows that mode 10 does the mixing.
    for (int mode : {10, 1})
    {
        Sink sink;
        Block blk(&dvbt_demodulator, &sink, fs, mode, static_cast<float>(fif));
        RvDemodState* s = dvbmd_demod_init(&dvbt_demodulator, blk.b);
        ASSERT_NE(s, nullptr);
        ASSERT_NE(dvbmd_demod_plp_open(s, 1, 0, 0), nullptr);
        Feed(s, shifted);
        if (mode == 10)
        {
            // Forty of the 60 frames sent are enough here; the rest allows for acquisition.
            ASSERT_GE(sink.data[1].size(), 40u * 1504);
            EXPECT_TRUE(PiecesInOrder(sink.data[1], ts));
        }
        else
            EXPECT_LT(sink.data[1].size(), 1504u * 5);
        dvbmd_demod_end(s);
    }
}

TEST(KitDemodulator, PlpStreamsAreDeliveredApart)
{
    Waveform wf(2);
    // Each path gets 200 frames from a different start value, so that data routed to the wrong
    // stream would not match.
    const std::vector<unsigned char> a = KitTsPackets(8 * 200, 0), b = KitTsPackets(8 * 200, 100);
    for (int round = 0; round < 5; ++round)
    {
        // One round is 40 frames, 60,160 bytes, and the paths take turns so that both are active
        // throughout the waveform.
        const size_t span = 8 * 40 * 188;
        wf.Modulate(0, std::vector<unsigned char>(a.begin() + round * span, a.begin() + (round + 1) * span));
        wf.Modulate(1, std::vector<unsigned char>(b.begin() + round * span, b.begin() + (round + 1) * span));
    }
    Sink sink;
    Block blk(&dvbt2_demodulator, &sink, kDvbtRate);
    RvDemodState* s = dvbmd_demod_init(&dvbt2_demodulator, blk.b);
    ASSERT_NE(s, nullptr);
    ASSERT_NE(dvbmd_demod_plp_open(s, 10, 0, 0), nullptr);
    ASSERT_NE(dvbmd_demod_plp_open(s, 11, 1, 1), nullptr);
    EXPECT_EQ(dvbmd_demod_plp_open(s, 12, 1, 0), nullptr);      // PLP 1 as TS again
    // 256 is the first number past the PLP range of 0 to 255.
    EXPECT_EQ(dvbmd_demod_plp_open(s, 13, 256, 0), nullptr);
    Feed(s, wf.bytes);
    EXPECT_GE(sink.data[10].size(), 100u * 1504);
    EXPECT_GE(sink.data[11].size(), 100u * 1504);
    // Each stream is compared with its own source only, so a piece from the other path would break
    // the match.
    EXPECT_TRUE(PiecesInOrder(sink.data[10], a));
    EXPECT_TRUE(PiecesInOrder(sink.data[11], b));

    RvDvbT2DemodInfo info{};
    ASSERT_EQ(dvbt2_demod_get_info(s, &info), 0);
    EXPECT_EQ(info.l1post_lock, 1);
    ASSERT_EQ(info.num_plps, 2);
    EXPECT_EQ(info.plps[0].plp_id, 0);
    EXPECT_EQ(info.plps[1].plp_id, 1);
    EXPECT_GT(info.plps[1].fec.blocks, 0);
    EXPECT_GT(info.plps[0].blocks_cur, 0);
    // The PLP list belongs to the caller once the info call returns. The live count falling by
    // exactly one shows that it is a single tracked block.
    const long long live = dvbmd_live_allocations();
    dvbmd_free(info.plps);
    EXPECT_EQ(dvbmd_live_allocations(), live - 1);
    // No samples are written between the reset and the next query, so both counters must read
    // zero.
    ASSERT_EQ(dvbt2_demod_reset_info(s, 4 | 16, 0), 0);
    ASSERT_EQ(dvbt2_demod_get_info(s, &info), 0);
    EXPECT_EQ(info.plps[0].fec.blocks, 0);
    EXPECT_EQ(info.plps[0].blocks_cur, 0);
    dvbmd_free(info.plps);
    // A test's PLP list replaces the PLPs seen.
    ASSERT_EQ(dvbmd_demod_test_set(s, "plp_clear", 0), 0);
    // Number 7 is not in the waveform, so seeing it alone proves that the list came from the hook.
    ASSERT_EQ(dvbmd_demod_test_set(s, "plp_add", 7), 0);
    ASSERT_EQ(dvbt2_demod_get_info(s, &info), 0);
    ASSERT_EQ(info.num_plps, 1);
    EXPECT_EQ(info.plps[0].plp_id, 7);
    dvbmd_free(info.plps);
    dvbmd_demod_end(s);
}

TEST(KitDemodulator, DabHandsOnOnlyFibsWithAGoodCrcAndInjectedSubchannelFrames)
{
    Sink sink;
    Block blk(&dab_demodulator, &sink, 2048000);
    RvDemodState* s = dvbmd_demod_init(&dab_demodulator, blk.b);
    ASSERT_NE(s, nullptr);
    unsigned char fib[32];
    for (int i = 0; i < 30; ++i)
        fib[i] = static_cast<unsigned char>(i * 7);
    // EN 300 401 CRC: CCITT polynomial, preset ones, inverted.
    unsigned crc = 0xFFFF;
    // Works from the highest bit down, eight steps per byte. The masks are needed because unsigned
    // is wider than the 16-bit register.
    for (int i = 0; i < 30; ++i)
    {
        crc ^= static_cast<unsigned>(fib[i]) << 8;
        for (int k = 0; k < 8; ++k)
            crc = (crc & 0x8000) != 0 ? ((crc << 1) ^ 0x1021) & 0xFFFF : (crc << 1) & 0xFFFF;
    }
    crc = ~crc & 0xFFFF;
    // The CRC goes in with its high byte first.
    fib[30] = static_cast<unsigned char>(crc >> 8);
    fib[31] = static_cast<unsigned char>(crc);
    ASSERT_EQ(dab_demod_test_inject_fib(s, fib), 0);
    // Flips one data bit but keeps the old CRC, so this second FIB must be dropped.
    fib[5] ^= 1;
    ASSERT_EQ(dab_demod_test_inject_fib(s, fib), 0);
    RvDabSubchPars sub{96, 0, 1, 2, 64, 0, 0};
    void* h = dab_demod_plp_open(s, 5, &sub);
    ASSERT_NE(h, nullptr);
    // The same frame is injected for start addresses 96 and 97, but only 96 is open; a leak from
    // 97 would make the stored data twice as long.
    std::vector<unsigned char> frame(192, 0xAB);
    ASSERT_EQ(dab_demod_test_inject_subch(s, 96, frame.data(), 192), 0);
    ASSERT_EQ(dab_demod_test_inject_subch(s, 97, frame.data(), 192), 0);
    // The Sink is examined only after these zero samples have been written.
    Feed(s, std::vector<unsigned char>(4096, 0));
    ASSERT_EQ(sink.fibs.size(), 1u);
    // Byte 5 was 5 * 7 = 35 in the good FIB and 34 in the damaged one, so this tells which of them
    // came through.
    EXPECT_EQ(sink.fibs[0][5], 35);
    EXPECT_EQ(sink.data[5], frame);
    RvDabSubchInfo si{};
    ASSERT_EQ(dab_demod_plp_get_info(s, h, &si), 0);
    EXPECT_EQ(si.valid, 1);
    // A DAB frame has capacity units 0 to 863, so 864 is the first address out of range.
    sub.start_address = 864;
    EXPECT_EQ(dab_demod_plp_open(s, 6, &sub), nullptr);
    // A demodulator of another standard must refuse to open a T2-MI stream.
    EXPECT_EQ(dvbt2_demod_t2mi_open(s, 7, nullptr), nullptr);
    dvbmd_demod_end(s);
}

TEST(KitReedSolomon, CorrectsUpToFiveErrorsInAShortenedCodeword)
{
    // 245 data symbols in a 255-symbol code leave 10 for parity, enough to correct 5 errors. The
    // 120-byte codeword is shortened: 110 data bytes and the same 10 parity bytes.
    RvRs* rs = rs_init(8, 245, 0x11D, 0, 1);
    ASSERT_NE(rs, nullptr);
    // The fixed seed matters most for the six-error case: beyond its limit a decoder can land on
    // another valid codeword, so the error pattern must stay the same from run to run.
    std::mt19937 rng(7);
    for (int errors = 0; errors <= 6; ++errors)
    {
        unsigned char cw[120];
        for (int i = 0; i < 110; ++i)
            cw[i] = static_cast<unsigned char>(rng());
        ASSERT_EQ(rs_encode(rs, cw, 120), 0);
        unsigned char sent[120];
        std::memcpy(sent, cw, 120);
        std::vector<int> pos;
        // Positions are drawn until they are all different, as two hits on one byte would lower
        // the number of errors.
        while (static_cast<int>(pos.size()) < errors)
        {
            const int p = static_cast<int>(rng() % 120);
            if (std::find(pos.begin(), pos.end(), p) == pos.end())
                pos.push_back(p);
        }
        // The mask runs from 1 to 255 and is never 0, so each chosen byte really changes.
        for (int p : pos)
            cw[p] ^= static_cast<unsigned char>(1 + rng() % 255);
        unsigned char before[120];
        std::memcpy(before, cw, 120);
        // Starts at -1 so that a count the decoder never wrote cannot pass for 0 corrections.
        int fixed = -1;
        const int rc = rs_decode(rs, &fixed, cw, 120, nullptr, 0);
        if (errors <= 5)
        {
            EXPECT_EQ(rc, 0) << errors;
            EXPECT_EQ(fixed, errors);
            EXPECT_EQ(0, std::memcmp(cw, sent, 120)) << errors;
        }
        else
        {
            // With six errors the decoder must report failure and leave the damaged bytes exactly
            // as they were.
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(0, std::memcmp(cw, before, 120));
        }
    }
    rs_end(rs);
    EXPECT_EQ(rs_init(8, 245, 0x11B, 0, 1), nullptr);      // not primitive
    // Four-bit symbols allow at most 15 per codeword, so 245 data symbols cannot fit.
    EXPECT_EQ(rs_init(4, 245, 0x11D, 0, 1), nullptr);
}

TEST(KitAllocation, TracksLiveBlocksAndRefusesDoubleFrees)
{
    // The counters may already be above zero from earlier tests, so each check is relative to
    // these starting values.
    const long long live = dvbmd_live_allocations(), bad = dvbmd_bad_frees();
    void* p = dvbmd_mallocz(100);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(dvbmd_live_allocations(), live + 1);
    dvbmd_free(p);
    EXPECT_EQ(dvbmd_live_allocations(), live);
    // A second free of the same block and the free of a stack address must both be counted as bad,
    // which makes two; freeing null is allowed and adds none.
    dvbmd_free(p);
    int stack = 0;
    dvbmd_free(&stack);
    EXPECT_EQ(dvbmd_bad_frees(), bad + 2);
    dvbmd_free(nullptr);
    EXPECT_EQ(dvbmd_bad_frees(), bad + 2);
}
