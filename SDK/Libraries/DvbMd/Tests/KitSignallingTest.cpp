// The kit demodulators' signalling: layer-1 descriptions measured or set by
// a test, DVB-T TPS bits, mode-adaptation data and the transmitter
// identification reports, with the kit memory they hand out.
#include "dvbmd_demod.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
// A state of the demodulator with the given int32 fields of the standard's
// part of the block; no callbacks.
struct SigState
{
    alignas(8) unsigned char block[RV_DEMOD_PARAMS_SIZE] = {};
    RvDemodState* s = nullptr;
    SigState(const RvDemodulator* d, std::initializer_list<std::pair<int, int>> fields = {}, float f60 = 0)
    {
        // Defaults come first because they would overwrite the fields set below. Offset 4 takes
        // the sample rate as a float, 64e6 / 7 rounded to 9142857, and memcpy stores it in the
        // byte block without alignment or aliasing trouble.
        dvbmd_demod_set_default_params(d, block);
        const float rate = 9142857.0f;
        std::memcpy(block + 4, &rate, 4);
        // Each pair is a byte offset and its int32 value. Offset 60 can take a float instead: f60
        // is written afterwards and so wins, while 0 leaves the field alone.
        for (auto& f : fields)
            std::memcpy(block + f.first, &f.second, 4);
        if (f60 != 0)
            std::memcpy(block + 60, &f60, 4);
        s = dvbmd_demod_init(d, block);
        // EXPECT and not ASSERT, because GoogleTest's fatal assertions return from the function
        // and cannot be used in a constructor.
        EXPECT_NE(s, nullptr);
    }
    ~SigState() { dvbmd_demod_end(s); }
    // A failed assertion here leaves only Lock; the calling test goes on.
    void Lock(int on) { ASSERT_EQ(dvbmd_demod_test_set(s, "lock", on), 0); }
};

std::vector<int> SigT2PlpIds(const RvDvbT2L1* l1)
{
    // The ids are copied, so the result stays usable after the L1 memory is freed.
    std::vector<int> ids;
    for (int k = 0; k < l1->num_plps; ++k)
        ids.push_back(l1->plps[k].plp_id);
    return ids;
}

// Collects the ATSC 3.0 reports.
struct SigA3Reports
{
    // One inner vector per callback, so a test can count the calls as well as the entries.
    std::vector<std::vector<RvAtsc3TxIdEntry>> got;
    static void Report(void* ctx, RvAtsc3TxIdEntry* e, int n)
    {
        // ctx is the collector registered with the callback. The entries are copied so that
        // nothing here depends on the kit's array after the call.
        static_cast<SigA3Reports*>(ctx)->got.emplace_back(e, e + n);
    }
};
} // namespace

TEST(KitSignalling, MeasuredLayer1DescriptionsOnlyWhileLocked)
{
    // The counters are compared with their starting values, since other tests in the process may
    // have moved them. The inner block ends the states first, so what they hold is released before
    // the comparison.
    const long long live = dvbmd_live_allocations();
    const long long badFrees = dvbmd_bad_frees();
    {
        SigState t2(&dvbt2_demodulator, {{56, 4}, {60, 1}});
        EXPECT_EQ(dvbt2_demod_get_L1(t2.s), nullptr);
        t2.Lock(1);
        // Added as 7 then 3 but expected as 3 then 7: the description lists PLPs by rising id, not
        // in the order they were added.
        ASSERT_EQ(dvbmd_demod_test_set(t2.s, "plp_add", 7), 0);
        ASSERT_EQ(dvbmd_demod_test_set(t2.s, "plp_add", 3), 0);
        RvDvbT2L1* l1 = dvbt2_demod_get_L1(t2.s);
        ASSERT_NE(l1, nullptr);
        EXPECT_EQ(l1->l1pre_valid, 1);
        EXPECT_EQ(l1->l1post_valid, 1);
        EXPECT_EQ(l1->t2_profile, 1);
        EXPECT_EQ(l1->num_rf, 1);
        EXPECT_EQ(SigT2PlpIds(l1), (std::vector<int>{3, 7}));
        EXPECT_EQ(l1->num_aux, 0);
        EXPECT_EQ(l1->aux, nullptr);
        dvbt2_demod_free_L1(t2.s, l1);

        SigState c2(&dvbc2_demodulator, {{56, 8}}, 474e6f);
        EXPECT_EQ(dvbc2_demod_get_L1(c2.s), nullptr);
        c2.Lock(1);
        ASSERT_EQ(dvbmd_demod_test_set(c2.s, "plp_add", 1), 0);
        RvDvbC2L1Part2* p2 = dvbc2_demod_get_L1(c2.s);
        ASSERT_NE(p2, nullptr);
        // The frequency went in as a float at offset 60 and still comes back exact: floats of this
        // size step by 32, and 474000000 is a multiple of 32.
        EXPECT_EQ(p2->start_frequency, 474000000);
        EXPECT_EQ(p2->c2_bandwidth, 8);
        ASSERT_EQ(p2->num_dslices, 1);
        ASSERT_EQ(p2->dslices[0].num_plps, 1);
        EXPECT_EQ(p2->dslices[0].plps[0].plp_id, 1);
        dvbc2_demod_free_L1(c2.s, p2);

        SigState a3(&atsc3_demodulator, {{56, 2}});
        EXPECT_EQ(atsc3_demod_get_L1(a3.s), nullptr);
        a3.Lock(1);
        ASSERT_EQ(dvbmd_demod_test_set(a3.s, "plp_add", 0), 0);
        RvAtsc3L1* a = atsc3_demod_get_L1(a3.s);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->bandwidth, 2);
        EXPECT_EQ(a->time_info_flag, 0);
        ASSERT_EQ(a->num_subframe_entries, 1);
        EXPECT_EQ(a->subframes[0].num_plps, 1);
        atsc3_demod_free_L1(a3.s, a);
        // Other standards' states have no such description.
        EXPECT_EQ(dvbt2_demod_get_L1(a3.s), nullptr);
        // Both states are locked at this point, so the null answers come from the wrong standard
        // and not from a missing lock.
        EXPECT_EQ(atsc3_demod_get_L1(t2.s), nullptr);
    }
    EXPECT_EQ(dvbmd_live_allocations(), live);
    EXPECT_EQ(dvbmd_bad_frees(), badFrees);
}

TEST(KitSignalling, TestContentsAreCopiedAndReplaceTheMeasuredOnes)
{
    const long long live = dvbmd_live_allocations();
    const long long badFrees = dvbmd_bad_frees();
    {
        SigState t2(&dvbt2_demodulator);
        t2.Lock(1);
        RvDvbT2L1Plp plps[2] = {};
        plps[0].plp_id = 9;
        plps[1].plp_id = 200;
        plps[1].num_blocks_max = 1000;
        RvDvbT2L1Aux aux{5, 77};
        RvDvbT2L1 l1{};
        l1.num_rf = 9;
        for (int k = 0; k < RV_T2_MAX_RF; ++k)
            l1.rf[k] = RvDvbT2L1Rf{k, 474000000 + 8000000 * k};
        l1.cell_id = 0xFFFE;
        l1.num_plps = 2;
        l1.plps = plps;
        l1.num_aux = 1;
        l1.aux = &aux;
        ASSERT_EQ(dvbt2_demod_test_set_L1(t2.s, &l1), 0);
        plps[0].plp_id = 1;         // the kit keeps its own copy
        RvDvbT2L1* got = dvbt2_demod_get_L1(t2.s);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got->num_rf, 9);
        EXPECT_EQ(got->rf[6].frequency, 474000000 + 48000000);
        EXPECT_EQ(got->cell_id, 0xFFFE);
        EXPECT_EQ(SigT2PlpIds(got), (std::vector<int>{9, 200}));
        EXPECT_EQ(got->plps[1].num_blocks_max, 1000);
        ASSERT_EQ(got->num_aux, 1);
        EXPECT_EQ(got->aux[0].private_conf, 77);
        dvbt2_demod_free_L1(t2.s, got);
        // Passing null drops the test's description, and the measured one returns. No PLP was
        // added to this state, so it lists none.
        ASSERT_EQ(dvbt2_demod_test_set_L1(t2.s, nullptr), 0);
        got = dvbt2_demod_get_L1(t2.s);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got->num_plps, 0);
        dvbt2_demod_free_L1(t2.s, got);

        // DVB-C2: the PLP status carries the PLP's L1 items and the set
        // mode-adaptation data.
        SigState c2(&dvbc2_demodulator);
        c2.Lock(1);
        RvDvbC2L1Plp cplp{};
        cplp.plp_id = 4;
        cplp.fec_type = 1;
        cplp.mod = 3;
        cplp.cod = 2;
        RvDvbC2L1DSlice slice{};
        slice.num_plps = 1;
        slice.plps = &cplp;
        RvDvbC2L1Notch notch{10, 3};
        RvDvbC2L1Part2 p2{};
        p2.num_dslices = 1;
        p2.dslices = &slice;
        p2.num_notches = 1;
        p2.notches = &notch;
        ASSERT_EQ(dvbc2_demod_test_set_L1(c2.s, &p2), 0);
        // The id must equal cplp.plp_id: the status entry for PLP 4 takes its fec_type, mod and
        // cod from the L1 entry with that id.
        ASSERT_EQ(dvbmd_demod_test_set(c2.s, "plp_add", 4), 0);
        const RvMaData ma{1, 0, 1, 1, 100, 200, 300};
        ASSERT_EQ(dvbmd_demod_test_set_ma(c2.s, 4, &ma), 0);
        RvDvbC2DemodInfo info{};
        ASSERT_EQ(dvbc2_demod_get_info(c2.s, &info), 0);
        ASSERT_EQ(info.num_plps, 1);
        EXPECT_EQ(info.plps[0].fec_type, 1);
        EXPECT_EQ(info.plps[0].mod, 3);
        EXPECT_EQ(info.plps[0].cod, 2);
        EXPECT_EQ(info.plps[0].ma.tto, 200);
        // The status array goes back through dvbmd_free, whereas an L1 description goes through
        // its standard's own free function. A missing release would show in the live allocation
        // count at the end.
        dvbmd_free(info.plps);
        RvDvbC2L1Part2* gp2 = dvbc2_demod_get_L1(c2.s);
        ASSERT_NE(gp2, nullptr);
        ASSERT_EQ(gp2->num_notches, 1);
        EXPECT_EQ(gp2->notches[0].width, 3);
        dvbc2_demod_free_L1(c2.s, gp2);
        EXPECT_EQ(dvbt2_demod_test_set_L1(c2.s, &l1), -1);
    }
    EXPECT_EQ(dvbmd_live_allocations(), live);
    EXPECT_EQ(dvbmd_bad_frees(), badFrees);
}

TEST(KitSignalling, DvbTTpsBitsAreMeasuredOrSet)
{
    SigState t(&dvbt_demodulator);
    t.Lock(1);
    RvDvbTDemodInfo info{};
    ASSERT_EQ(dvbt_demod_get_info(t.s, &info), 0);
    int li = 0;
    // The highest bit comes first: 0, 1, 0, 1, 1, 1 take li through 0, 1, 2, 5 and 11 to 23. The
    // mode is read the same way from bits 38 and 39.
    for (int b = 17; b <= 22; ++b)
        li = li * 2 + info.tps_odd[b];
    EXPECT_EQ(li, 23);
    EXPECT_EQ(info.tps_even[38] * 2 + info.tps_even[39], info.mode);

    RvDvbTDemodInfo tps{};
    tps.constellation = 1;
    tps.cell_id = 0x1234;
    tps.cell_id_valid = 1;
    tps.tps_odd[48] = 1;
    ASSERT_EQ(dvbt_demod_test_set_tps(t.s, &tps), 0);
    ASSERT_EQ(dvbt_demod_get_info(t.s, &info), 0);
    EXPECT_EQ(info.constellation, 1);
    EXPECT_EQ(info.cell_id, 0x1234);
    EXPECT_EQ(info.tps_odd[48], 1);
    EXPECT_EQ(info.tps_odd[17], 0);
}

TEST(KitSignalling, TransmitterIdentificationReports)
{
    const long long live = dvbmd_live_allocations();
    const long long badFrees = dvbmd_bad_frees();
    {
        // DVB-T2 TX-SIG: nothing while not locked; the kit's order otherwise.
        SigState t2(&dvbt2_demodulator);
        // The second argument selects the kind of entry: 0 for TX-SIG, 1 for TII, 2 for ATSC 3.0.
        // Entries set before the lock are kept and show up once it is there.
        ASSERT_EQ(dvbmd_demod_test_set_txid(t2.s, 0, 12, 0, -20.5), 0);
        ASSERT_EQ(dvbmd_demod_test_set_txid(t2.s, 0, 3, 0, -9.0), 0);
        int count = -1;
        RvDvbT2TxSigEntry* e = nullptr;
        // Not being locked is no error: the call returns 0 and overwrites count, which the
        // starting -1 makes visible.
        ASSERT_EQ(dvbt2_demod_txsig_aux_get(t2.s, &count, &e), 0);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(e, nullptr);
        t2.Lock(1);
        ASSERT_EQ(dvbt2_demod_txsig_aux_get(t2.s, &count, &e), 0);
        ASSERT_EQ(count, 2);
        EXPECT_EQ(e[0].id, 3);
        EXPECT_FLOAT_EQ(e[1].level, -20.5f);
        dvbmd_free(e);
        // A level of NAN removes the entry, which leaves only id 12.
        ASSERT_EQ(dvbmd_demod_test_set_txid(t2.s, 0, 3, 0, NAN), 0);
        ASSERT_EQ(dvbt2_demod_txsig_aux_get(t2.s, &count, &e), 0);
        EXPECT_EQ(count, 1);
        dvbmd_free(e);
        EXPECT_EQ(dvbt2_demod_txsig_aux_get(t2.s, nullptr, &e), -1);

        // DAB TII: only when enabled, at or above the threshold, by sub-id.
        SigState dab(&dab_demodulator);
        dab.Lock(1);
        ASSERT_EQ(dvbmd_demod_test_set_txid(dab.s, 1, 5, 9, -3.0), 0);
        ASSERT_EQ(dvbmd_demod_test_set_txid(dab.s, 1, 5, 2, -10.0), 0);
        ASSERT_EQ(dvbmd_demod_test_set_txid(dab.s, 1, 6, 4, -30.0), 0);
        RvDabTiiEntry* t = nullptr;
        ASSERT_EQ(dab_demod_tii_get(dab.s, &count, &t), 0);
        EXPECT_EQ(count, 0);
        // The threshold of -20 drops the entry at -30. The other two share main id 5 and come back
        // as sub-ids 2 and 9, although 9 was set first.
        ASSERT_EQ(dab_demod_tii_set(dab.s, 1, 50, -20.0f), 0);
        ASSERT_EQ(dab_demod_tii_get(dab.s, &count, &t), 0);
        ASSERT_EQ(count, 2);
        EXPECT_EQ(t[0].sub_id, 2);
        EXPECT_EQ(t[0].main_id, 5);
        EXPECT_EQ(t[1].sub_id, 9);
        EXPECT_FLOAT_EQ(t[1].level, -3.0f);
        dvbmd_free(t);

        // ATSC 3.0: the window's entries at or above the threshold, reported
        // during a write while locked.
        SigState a3(&atsc3_demodulator);
        SigA3Reports rep;
        // The levels are -11, -13, -14 and, for address 2, -50. The window 0 to 3 leaves out
        // address 4 and the threshold of -38 leaves out address 2, so 1 and 3 remain.
        for (int addr : {1, 3, 4, 2})
            ASSERT_EQ(dvbmd_demod_test_set_txid(a3.s, 2, addr, 0, addr == 2 ? -50.0 : -10.0 - addr), 0);
        EXPECT_EQ(dvbmd_demod_test_set_txid(a3.s, 2, 8192, 0, -1.0), -1);
        ASSERT_EQ(atsc3_demod_set_txid(a3.s, 0, 3, 2, &rep, &SigA3Reports::Report, -38.0f), 0);
        const std::vector<unsigned char> zeros(4096, 0);
        ASSERT_EQ(dvbmd_demod_write(a3.s, zeros.data(), 4096), 4096);
        EXPECT_TRUE(rep.got.empty());
        a3.Lock(1);
        ASSERT_EQ(dvbmd_demod_write(a3.s, zeros.data(), 4096), 4096);
        ASSERT_EQ(rep.got.size(), 1u);
        ASSERT_EQ(rep.got[0].size(), 2u);
        EXPECT_EQ(rep.got[0][0].address, 1);
        EXPECT_EQ(rep.got[0][1].address, 3);
        EXPECT_FLOAT_EQ(rep.got[0][1].level, -13.0f);
        // A null callback stops the reports: the next write still takes its 4096 bytes, but got
        // keeps its single report.
        ASSERT_EQ(atsc3_demod_set_txid(a3.s, 0, 0, 0, nullptr, nullptr, 0.0f), 0);
        ASSERT_EQ(dvbmd_demod_write(a3.s, zeros.data(), 4096), 4096);
        EXPECT_EQ(rep.got.size(), 1u);
        // This window reaches past 8191; 8192 was already refused above as a single address.
        EXPECT_EQ(atsc3_demod_set_txid(a3.s, 8190, 8193, 2, &rep, &SigA3Reports::Report, -38.0f), -1);
    }
    EXPECT_EQ(dvbmd_live_allocations(), live);
    EXPECT_EQ(dvbmd_bad_frees(), badFrees);
}
