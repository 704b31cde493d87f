// Rate queries, frame figures and validators of the modulation kit.
#include "KitArea.h"
#include "dvbmd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Divides in double so the fraction keeps its decimals. Read it only after the query has returned
// 0: the pairs in these tests start as {0, 0}, which divides to NaN.
double Value(const RvPair& p)
{
    return static_cast<double>(p.a) / static_cast<double>(p.b);
}

} // namespace

TEST(KitRates, SymbolRatiosFollowTheFraming)
{
    // The expected values follow from each framing. For DVB-S2, 32400 QPSK symbols plus a
    // 90-symbol header and 22 pilot blocks of 36 make 33282, and (48408 - 80) / 8 = 6041 bytes.
    // For 64-QAM, 204 * 8 = 1632 bits at 6 bits per symbol make 272 symbols per packet. For 8-VSB,
    // 313 segments of 832 symbols carry 312 packets.
    struct
    {
        const char* name;
        const RvModulator* modulator;
        double symbolsPerByte;
    } cases[] = {
        // DVB-S 3/4: 204 * 8 / (2 * 3/4) symbols per 188 bytes.
        {"DVB-S", &dvbs_modulator, 1088.0 / 188.0},
        // DVB-S2 QPSK 3/4 normal frames with pilots: 33282 symbols per 6041 bytes.
        {"DVB-S2", &dvbs2_modulator, 33282.0 / 6041.0},
        {"J.83 A 64-QAM", &dvbc_modulator, 1632.0 / (188.0 * 6)},
        {"8-VSB", &vsb_modulator, 313.0 * 832 / (312.0 * 188)},
    };
    for (const auto& c : cases)
    {
        KitArea area(*c.modulator);
        RvPair ratio = {0, 0};
        ASSERT_EQ(0, dvbmd_get_symbol_ratio(c.modulator, ratio, 0, area.bytes.data())) << c.name;
        EXPECT_NEAR(c.symbolsPerByte, Value(ratio), 1e-12) << c.name;
    }
    KitArea ofdm(dvbt_modulator);
    RvPair ratio = {0, 0};
    EXPECT_LT(dvbmd_get_symbol_ratio(&dvbt_modulator, ratio, 0, ofdm.bytes.data()), 0);
}

TEST(KitRates, OfdmInputAndOutputRates)
{
    KitArea dvbt(dvbt_modulator);
    // rate_hp 1 is code rate 2/3 and guard 0 is 1/32. In 8K, 6048 data cells * 6 bits * 2/3 *
    // 188/204 give about 22294.6 bits per symbol of 924 microseconds, hence 24128342 bit/s. The
    // query answers in bytes per second, so the check multiplies by 8.
    dvbt.As<RvDvbtPars>().rate_hp = 1;
    dvbt.As<RvDvbtPars>().guard = 0;
    RvPair rate = {0, 0};
    ASSERT_EQ(0, dvbmd_get_input_rate(&dvbt_modulator, rate, 0, dvbt.bytes.data()));
    EXPECT_EQ(24128342, std::llround(8 * Value(rate)));
    ASSERT_EQ(0, dvbmd_get_output_rate(&dvbt_modulator, rate, dvbt.bytes.data()));
    EXPECT_EQ(64000000, rate.a * 7 / rate.b);
    EXPECT_LT(dvbmd_get_input_rate(&dvbt_modulator, rate, 1, dvbt.bytes.data()), 0);
    // Hierarchical: two bits of each cell for the high-priority stream.
    dvbt.As<RvDvbtPars>().hierarchy = 1;
    // Equal code rates leave only the bit split to matter: of the 6 bits in a 64-QAM cell, 2 go to
    // stream 0 and 4 to stream 1, so lp / hp is 2.
    dvbt.As<RvDvbtPars>().rate_lp = 1;
    RvPair hp = {0, 0};
    RvPair lp = {0, 0};
    ASSERT_EQ(0, dvbmd_get_input_rate(&dvbt_modulator, hp, 0, dvbt.bytes.data()));
    ASSERT_EQ(0, dvbmd_get_input_rate(&dvbt_modulator, lp, 1, dvbt.bytes.data()));
    EXPECT_NEAR(2.0, Value(lp) / Value(hp), 1e-12);
    EXPECT_EQ(2, dvbmd_get_nb_layers(&dvbt_modulator, dvbt.bytes.data()));

    KitArea dtmb(dmbth_modulator);
    // A PN945 frame has 3780 + 945 = 4725 symbols, so 7.56 million symbols a second make 1600
    // frames. Each carries three codewords of 4512 payload bits, and 3 * 4512 * 1600 = 21657600.
    auto& d = dtmb.As<RvDmbthPars>();
    d.constellation = 4;
    d.code_rate = 1;
    d.frame_header = 2;
    ASSERT_EQ(0, dvbmd_get_input_rate(&dmbth_modulator, rate, 0, dtmb.bytes.data()));
    // 64-QAM 0.6 with PN945 at 8 MHz: 21.658 Mbit/s.
    EXPECT_EQ(21657600, std::llround(8 * Value(rate)));
}

TEST(KitRates, IsdbtPacketsPerFrame)
{
    // Packets per segment are data carriers * bits * code rate / 8, because the 204 symbols of a
    // frame cancel against the 204 bytes of a coded packet. Mode 3 has 384 data carriers per
    // segment, so 64-QAM 3/4 gives 384 * 6 * 3/4 / 8 = 216, and 13 segments give 2808.
    RvIsdbtModPars in = {0, 3, 2, 0, {{13, 3, 2, 2}, {0, 0, 0, 0}, {0, 0, 0, 0}}};
    RvIsdbtOutPars out = {0, {0, 0, 0}};
    ASSERT_EQ(0, isdbt_get_parameters(out, in, 0));
    EXPECT_EQ(4608, out.packets_per_frame);
    EXPECT_EQ(2808, out.layer_packets[0]);
    struct
    {
        int mode, guard, segments, modulation, rate, packets;
    } cases[] = {
        {1, 0, 1, 1, 0, 12}, {1, 3, 1, 3, 4, 63}, {2, 1, 3, 2, 1, 2 * 3 * 32},
    };
    for (const auto& c : cases)
    {
        RvIsdbtModPars p = {0, c.mode, c.guard, 0, {{c.segments, c.modulation, c.rate, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}};
        ASSERT_EQ(0, isdbt_get_parameters(out, p, 0));
        EXPECT_EQ(c.packets, out.layer_packets[0]);
    }
    in.mode = 4;
    EXPECT_LT(isdbt_get_parameters(out, in, 0), 0);
    // The mode goes back to a valid value so that only the segment total, 13 + 1, can cause the
    // next refusal.
    in.mode = 3;
    in.layers[1].num_segments = 1;   // 14 segments
    EXPECT_LT(isdbt_get_parameters(out, in, 0), 0);
}

TEST(KitTables, ConstellationPoints)
{
    // The table holds 280 I/Q pairs, so point n is at 2n and 2n + 1. Entries 8 to 15 are 8PSK and
    // 16APSK starts at 16: index 32 is its first outer point, and index 56 is entry 28, the first
    // after the twelve outer ones.
    float points[560];
    dvbs2_get_symbol_values(points, true);
    for (int n = 8; n < 16; n++)
        EXPECT_NEAR(1.0, std::hypot(points[2 * n], points[2 * n + 1]), 1e-6) << n;
    // 8PSK entry 9 lies on the positive real axis.
    EXPECT_NEAR(1.0, points[18], 1e-6);
    // 16APSK: twelve outer points on the larger ring, four inner on the unit.
    EXPECT_NEAR(3.15, std::hypot(points[32], points[33]), 1e-5);
    EXPECT_NEAR(1.0, std::hypot(points[56], points[57]), 1e-6);
    float other[560];
    // The flag picks the ring ratio of 16APSK: 3.15 when true, 2.57 when false.
    dvbs2_get_symbol_values(other, false);
    EXPECT_NEAR(2.57, std::hypot(other[32], other[33]), 1e-5);
    // Every one of the 280 points is written.
    for (int n = 0; n < 280; n++)
        EXPECT_GT(std::hypot(other[2 * n], other[2 * n + 1]), 0.5) << n;

    RvDvbs2ModcodInfo info;
    ASSERT_EQ(0, dvbs2_get_modcod_info(14, &info));
    EXPECT_EQ(48408, info.kbch);
    EXPECT_EQ(64800, info.nldpc);
    // The accepted codes have gaps: 23 is refused although 14 below it and 121 above it are
    // accepted, so the result must be checked before info is read.
    EXPECT_LT(dvbs2_get_modcod_info(23, &info), 0);
    EXPECT_LT(dvbs2_get_modcod_info(133, &info), 0);
    ASSERT_EQ(0, dvbs2_get_modcod_info(121, &info));
    EXPECT_EQ(2, info.spreading);
}

TEST(KitValidators, DvbT2Codes)
{
    // The parameter block holds only a pointer to the PLPs, so this vector must outlive the areas
    // and must not be resized while one of them is in use.
    std::vector<RvDvbt2Plp> plps(2);
    KitArea area(dvbt2_modulator);
    auto& p = area.As<RvDvbt2Pars>();
    auto resetPlp = [](RvDvbt2Plp& plp, int id) {
        plp = RvDvbt2Plp();
        plp.hem = 1;
        plp.id = id;
        plp.group_id = 1;
        plp.type = 1;
        plp.payload_type = 3;
        plp.code_rate = 1;
        plp.modulation = 4;
        plp.fec_type = 1;
        plp.frame_interval = 1;
        plp.time_il_length = 3;
        plp.num_blocks = 202;
        plp.compensating_delay = -1;
    };
    resetPlp(plps[0], 0);
    p.comp[0].num_plps = 1;
    p.comp[0].plps = plps.data();
    ASSERT_EQ(0, dvbt2_validate_params(nullptr, &p, 0));

    struct
    {
        const char* name;
        void (*change)(RvDvbt2Pars&);
        int expected;
    } cases[] = {
        {"sub-slices", [](RvDvbt2Pars& q) { q.comp[0].num_subslices = 0; }, -10},
        {"FEF length", [](RvDvbt2Pars& q) { q.comp[0].fef_enable = 1; q.comp[0].fef_length = 1 << 22; }, -13},
        {"in-band own id", [](RvDvbt2Pars& q) { q.comp[0].plps[0].num_other_plp_in_band = 1; q.comp[0].plps[0].other_plp_in_band[0] = 0; }, -14},
        {"T2-Lite 32K", [](RvDvbt2Pars& q) { q.comp[0].t2_profile = 1; q.comp[0].t2_version = 1; }, -20},
        {"time interleaving", [](RvDvbt2Pars& q) { q.comp[0].plps[0].time_il_type = 2; }, -6},
        {"frame too long", [](RvDvbt2Pars& q) { q.comp[0].num_data_syms = 80; }, -4},
        {"RF index", [](RvDvbt2Pars& q) { q.comp[0].start_rf_idx = 1; }, -19},
    };
    for (const auto& c : cases)
    {
        KitArea fresh(dvbt2_modulator);
        auto& q = fresh.As<RvDvbt2Pars>();
        // A new area restores the block but not the shared PLPs, which earlier cases alter through
        // the pointer, so they are reset too. The change runs last because some cases write
        // through comp[0].plps.
        resetPlp(plps[0], 0);
        q.comp[0].num_plps = 1;
        q.comp[0].plps = plps.data();
        c.change(q);
        EXPECT_EQ(c.expected, dvbt2_validate_params(nullptr, &q, 0)) << c.name;
    }

    // Mode 2 lengthens the frame to 250 ms and fills it with blocks.
    KitArea opt(dvbt2_modulator);
    auto& o = opt.As<RvDvbt2Pars>();
    resetPlp(plps[0], 0);
    o.comp[0].num_plps = 1;
    o.comp[0].plps = plps.data();
    RvDvbt2Info info;
    ASSERT_EQ(0, dvbt2_validate_params(&info, &o, 2));
    EXPECT_GT(o.comp[0].num_data_syms, 59);
    EXPECT_GT(plps[0].num_blocks, 202);
    // Multiplied out to stay in integers: at 64/7 samples per microsecond, 250000 microseconds
    // allow 2285714 whole samples.
    EXPECT_LE(static_cast<long long>(info.frame_samples) * 7, 250000LL * 64);
}

TEST(KitValidators, DvbC2Codes)
{
    std::vector<RvDvbc2DSlice> slices(2);
    std::vector<RvDvbc2Plp> plps(2);
    // Restores both shared arrays and returns a pointer into the given area, valid only while that
    // area lives. Both slices get the same position, so the overlap case only has to raise
    // num_dslices to 2.
    auto reset = [&](KitArea& area) {
        auto& p = area.As<RvDvbc2Pars>();
        for (auto& s : slices)
            s = {0, 142, -142, 142, 0, 1, 0, 1, 0, 0, nullptr};
        for (int i = 0; i < 2; i++)
        {
            plps[i] = RvDvbc2Plp();
            plps[i].id = i;
            plps[i].hem = 1;
            plps[i].payload_type = 3;
            plps[i].fec_type = 1;
            plps[i].code_rate = 2;
            plps[i].modulation = 3;
        }
        slices[0].num_plps = 1;
        slices[0].plps = plps.data();
        p.num_dslices = 1;
        p.dslices = slices.data();
        return &p;
    };
    struct
    {
        const char* name;
        void (*change)(RvDvbc2Pars&);
        int expected;
    } cases[] = {
        {"valid", [](RvDvbc2Pars&) {}, 0},
        {"output window", [](RvDvbc2Pars& p) { p.output_start = 24; }, -2},
        {"start frequency", [](RvDvbc2Pars& p) { p.start_frequency = 5; }, -3},
        {"tune position", [](RvDvbc2Pars& p) { p.dslices[0].tune_pos = 300; }, -4},
        {"offsets", [](RvDvbc2Pars& p) { p.dslices[0].offset_left = 0; p.dslices[0].offset_right = 0; }, -5},
        {"overlap", [](RvDvbc2Pars& p) { p.num_dslices = 2; }, -6},
        {"notch", [](RvDvbc2Pars& p) { p.num_notches = 1; p.notches[0] = {280, 10}; }, -7},
        {"PLP id", [](RvDvbc2Pars& p) { p.dslices[0].num_plps = 2; p.dslices[0].plps[1].id = 0; }, -8},
        {"bundled alone", [](RvDvbc2Pars& p) { p.dslices[0].plps[0].bundled = 1; }, -9},
        {"two broadband notches",
         [](RvDvbc2Pars& p) { p.num_notches = 2; p.notches[0] = {10, 10}; p.notches[1] = {40, 10}; }, -10},
        {"type-1 slice with deletion", [](RvDvbc2Pars& p) { p.dslices[0].type = 0; p.dslices[0].plps[0].npd = 1; }, -12},
        {"type-1 slice without rate", [](RvDvbc2Pars& p) { p.dslices[0].type = 0; }, -13},
        {"rate above capacity", [](RvDvbc2Pars& p) { p.dslices[0].plps[0].ts_rate = 2000000000; }, -14},
    };
    for (const auto& c : cases)
    {
        KitArea area(dvbc2_modulator);
        RvDvbc2Pars* p = reset(area);
        c.change(*p);
        EXPECT_EQ(c.expected, dvbc2_validate_params(nullptr, p)) << c.name;
    }
}

TEST(KitValidators, Atsc3FieldsAndOverlap)
{
    std::vector<RvAtsc3Plp> plps(2);
    RvAtsc3Subframe subframe = {};
    subframe.miso_m = 2;
    subframe.guard_interval = 5;
    subframe.pilot_pattern = 1;
    subframe.pilot_boost = 4;
    subframe.sbs_last = 1;
    subframe.num_ofdm_symbols = 72;
    for (int i = 0; i < 2; i++)
    {
        plps[i] = RvAtsc3Plp();
        plps[i].plp_id = i;
        plps[i].coderate = 7;
        plps[i].inner_code_length = 1;
        plps[i].plp_size = -1;
        plps[i].plp_start = -1;
    }
    subframe.num_plps = 1;
    subframe.plps = plps.data();
    KitArea area(atsc3_modulator);
    auto& p = area.As<RvAtsc3Pars>();
    p.num_subframes = 1;
    p.subframes = &subframe;

    // The caller provides the result arrays: info points to the subframe entry, and that entry to
    // the PLP entries. They must be linked before the call and be long enough for the counts in
    // the parameters.
    RvAtsc3SubframeInfo si = {};
    RvAtsc3PlpInfo pi[2] = {};
    si.plps = pi;
    RvAtsc3Info info = {};
    info.subframes = &si;
    RvAtsc3Error err = {};
    ASSERT_EQ(0, atsc3_validate_params(&info, &err, &p));
    EXPECT_GT(info.frame_length_samples, 0);
    EXPECT_GT(si.symbol_cells, si.sbs_cells);
    EXPECT_GT(pi[0].byte_rate.a, 0);

    subframe.guard_interval = 12;   // 4864 samples need 32K
    EXPECT_EQ(-1, atsc3_validate_params(nullptr, &err, &p));
    EXPECT_STREQ("guard_interval", err.field);
    EXPECT_EQ(0, err.subframe);
    // The guard interval is valid again, so the next error can come only from the PLP positions.
    subframe.guard_interval = 5;

    subframe.num_plps = 2;
    // PLP 0 covers 0 to 99 and PLP 1 covers 50 to 149, so they share 50 to 99. The error names
    // both sides of the clash, one index in plp and the other in third.
    plps[0].plp_start = 0;
    plps[0].plp_size = 100;
    plps[1].plp_start = 50;
    plps[1].plp_size = 100;
    EXPECT_EQ(-2, atsc3_validate_params(nullptr, &err, &p));
    EXPECT_EQ(0, err.plp);
    EXPECT_EQ(1, err.third);
}

TEST(KitAnalysis, CaptureRatesFromClockReferences)
{
    // 100 packets: a PCR every 10 packets advancing 1 ms; every second
    // packet on PID 0x20.
    std::vector<unsigned char> ts(100 * 188, 0xFF);
    for (int i = 0; i < 100; i++)
    {
        unsigned char* p = ts.data() + i * 188;
        int pid = i % 2 == 0 ? 0x20 : 0x30;
        p[0] = 0x47;
        p[1] = static_cast<unsigned char>(pid >> 8);
        p[2] = static_cast<unsigned char>(pid);
        // Adaptation field and payload are both present; the field's 7 bytes are one of flags and
        // six of PCR. The PCRs fall on packets 0, 10, 20 and so on, which are even and so all on
        // PID 0x20.
        p[3] = 0x30;
        p[4] = 7;
        p[5] = i % 10 == 0 ? 0x10 : 0;
        long long base = 90LL * (i / 10);   // 1 ms in 90 kHz units
        // The base is spread over p[6] to p[9], with its lowest bit on top of p[10]; the extension
        // stays 0. For packet 90 the base is 810, which gives p[8] = 1, p[9] = 149 and p[10] = 0.
        p[6] = static_cast<unsigned char>(base >> 25);
        p[7] = static_cast<unsigned char>(base >> 17);
        p[8] = static_cast<unsigned char>(base >> 9);
        p[9] = static_cast<unsigned char>(base >> 1);
        p[10] = static_cast<unsigned char>((base & 1) << 7);
        p[11] = 0;
    }
    RvPair rate = {0, 0};
    ASSERT_EQ(0, cmmb_compute_ts_rate(rate, 8, reinterpret_cast<const char*>(ts.data()), static_cast<int>(ts.size())));
    // 10 packets of 188 bytes per millisecond.
    EXPECT_DOUBLE_EQ(1880000.0, Value(rate));
    ASSERT_EQ(0, dvbt2mi_compute_ts_rate(rate, 8, ts.data(), static_cast<int>(ts.size()), 0x20));
    EXPECT_DOUBLE_EQ(940000.0, Value(rate));
    // 187 bytes is less than one packet, and 9000 is beyond the highest 13-bit PID, 8191.
    EXPECT_LT(dvbt2mi_compute_ts_rate(rate, 8, ts.data(), 187, 0x20), 0);
    EXPECT_LT(dvbt2mi_compute_ts_rate(rate, 8, ts.data(), static_cast<int>(ts.size()), 9000), 0);
}

TEST(KitFaults, InjectedAnswers)
{
    KitArea dvbs(dvbs_modulator);
    RvPair ratio = {0, 0};
    // Fault 1 makes the query return an error, 2 makes it succeed with a zero denominator, and 3
    // makes it throw. A return of 0 alone therefore does not prove that b can be divided by.
    dvbmd_inject_fault("symbol_ratio", 1, 0);
    EXPECT_LT(dvbmd_get_symbol_ratio(&dvbs_modulator, ratio, 0, dvbs.bytes.data()), 0);
    dvbmd_inject_fault("symbol_ratio", 2, 0);
    ASSERT_EQ(0, dvbmd_get_symbol_ratio(&dvbs_modulator, ratio, 0, dvbs.bytes.data()));
    EXPECT_EQ(0, ratio.b);
    dvbmd_inject_fault("symbol_ratio", 3, 0);
    EXPECT_ANY_THROW(dvbmd_get_symbol_ratio(&dvbs_modulator, ratio, 0, dvbs.bytes.data()));
    // The fault is set in the kit and not in the area, so it is cleared with a null name; the last
    // two checks confirm that normal answers are back.
    dvbmd_inject_fault(nullptr, 0, 0);
    EXPECT_EQ(0, dvbmd_get_symbol_ratio(&dvbs_modulator, ratio, 0, dvbs.bytes.data()));
    EXPECT_GT(ratio.b, 0);
}
