// Signalling of the host demodulation: the kit's layer-1 descriptions, TPS,
// mode-adaptation data and transmitter identification as statistics, with
// the lock and state rules of each, and the ATSC 3.0 identification sweep.
#include "SoftModem/DemodAtsc3TxIdScanner.h"
#include "SoftModem/SoftDemodulation.h"

#include <dvbmd_demod.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
constexpr double kSigRate = 8e6;

// Zero samples handed out up to a limit (none before the test allows it).
struct SigSource
{
    // Guards left, which a test raises while the demodulation thread may be reading.
    std::mutex lock;
    size_t left = 0;
    static void Read(void* ctx, unsigned char* buf, int max, int& written)
    {
        SigSource& s = *static_cast<SigSource*>(ctx);
        std::lock_guard<std::mutex> g(s.lock);
        // Hands out what remains, up to the requested size. Once the limit is used up it reports 0
        // bytes and returns at once instead of waiting.
        const size_t n = std::min(static_cast<size_t>(max), s.left);
        std::memset(buf, 0, n);
        s.left -= n;
        written = static_cast<int>(n);
    }
};

void SigWrite(void*, KyStreamSelPars&, const unsigned char*, int, KyFractionInt64) {}
void SigRate(void*, KyStreamSelPars&, int) {}

// An engine of one standard whose kit runs but sees no signal until the
// source hands out samples.
struct SigEngine
{
    SigSource src;
    // Gets the address of src, which is declared before it and so is constructed earlier and
    // destroyed later than the engine.
    SoftDemodulation eng{-1, &SigSource::Read, &src, &SigWrite, nullptr, &SigRate, nullptr, nullptr, nullptr};
    long long liveBefore = dvbmd_live_allocations();

    explicit SigEngine(int modType)
    {
        KyDemodPars p;
        p.SetModType(modType);
        // EXPECT is used because the fatal ASSERT macros return from the function, which a
        // constructor does not permit.
        EXPECT_EQ(eng.SetDemodControl(&p, false, 0, kSigRate), NURVO_OK);
    }
    RvDemodState* Kit() const { return eng.KitState(); }
    // Sets the lock directly in the kit, since the zero samples carry no signal to lock to.
    void Lock() { ASSERT_EQ(dvbmd_demod_test_set(Kit(), "lock", 1), 0); }
    // xid selects the item within a statistic, such as the PLP id for NURVO_STAT_MA_DATA. Only the
    // call itself is checked here; whether the record was filled is told by its m_NurvoResult,
    // which callers check.
    KyStatistic Get(int id, int xid = -1)
    {
        KyStatistic st(id);
        st.m_IdXtra[0] = xid;
        EXPECT_EQ(eng.GetStatistics(1, &st), NURVO_OK);
        return st;
    }
};

RvDvbTDemodInfo SigTps(int li, std::initializer_list<int> oddBits, std::initializer_list<int> evenBits)
{
    RvDvbTDemodInfo t{};
    // The six-bit length indicator goes into s17 to s22 of the odd frame, most significant bit
    // first. For 23, which is 010111, s17 and s19 stay 0 and the other four become 1.
    for (int b = 0; b < 6; ++b)
        t.tps_odd[17 + b] = static_cast<unsigned char>((li >> (5 - b)) & 1);
    for (int b : oddBits)
        t.tps_odd[b] = 1;
    for (int b : evenBits)
        t.tps_even[b] = 1;
    return t;
}
} // namespace

TEST(SoftDemodSignalling, EachRecordFollowsItsLockAndStateRules)
{
    struct Case
    {
        int modType;
        int stat;
        NURVO_RESULT unlocked;      // kit running, no lock
        NURVO_RESULT stopped;       // parameters kept, no kit state
    } cases[] = {
        {NURVO_MOD_DVBT2, NURVO_STAT_DVBT2_L1, NURVO_E_NOT_INITIALIZED, NURVO_E_IDLE},
        {NURVO_MOD_DVBC2, NURVO_STAT_DVBC2_L1P2, NURVO_E_NOT_LOCKED, NURVO_E_IDLE},
        {NURVO_MOD_DVBC2, NURVO_STAT_DVBC2_PLPSIG, NURVO_E_NOT_LOCKED, NURVO_E_NOT_LOCKED},
        {NURVO_MOD_ATSC3, NURVO_STAT_ATSC3_L1, NURVO_E_NOT_LOCKED, NURVO_E_IDLE},
        {NURVO_MOD_ISDBT, NURVO_STAT_ISDBT_PARS, NURVO_E_NOT_LOCKED, NURVO_E_IDLE},
        {NURVO_MOD_DVBT, NURVO_STAT_DVBT_TPS, NURVO_E_NOT_LOCKED, NURVO_E_NOT_LOCKED},
        {NURVO_MOD_DVBT2, NURVO_STAT_DVBT2_TXID, NURVO_E_NOT_LOCKED, NURVO_E_NOT_LOCKED},
        {NURVO_MOD_DVBT2, NURVO_STAT_MA_DATA, NURVO_E_NOT_LOCKED, NURVO_E_NOT_LOCKED},
        {NURVO_MOD_DAB, NURVO_STAT_DAB_TXID, NURVO_E_NOT_LOCKED, NURVO_E_NOT_LOCKED},
        {NURVO_MOD_DAB, NURVO_STAT_DAB_ENSEMBLE, NURVO_E_NOT_LOCKED, NURVO_E_NOT_LOCKED},
        {NURVO_MOD_ATSC3, NURVO_STAT_ATSC3_TXID, NURVO_OK, NURVO_OK},
        // Not a statistic of the standard: the value stays untouched.
        {NURVO_MOD_DVBT, NURVO_STAT_DVBT2_L1, NURVO_E_NOT_SUPPORTED, NURVO_E_NOT_SUPPORTED},
        {NURVO_MOD_ATSC, NURVO_STAT_DVBT_TPS, NURVO_E_NOT_SUPPORTED, NURVO_E_NOT_SUPPORTED},
    };
    // GetStatistics succeeds as a whole even when the record cannot be filled, so the rule under
    // test shows in m_NurvoResult. The same record object is queried again after the stop, which
    // also checks that its earlier result is replaced.
    for (const Case& c : cases)
    {
        SigEngine e(c.modType);
        KyStatistic st(c.stat);
        st.m_IdXtra[0] = 0;
        ASSERT_EQ(e.eng.GetStatistics(1, &st), NURVO_OK);
        EXPECT_EQ(st.m_NurvoResult, c.unlocked) << c.modType << " " << c.stat;
        // Stop drops the kit state but keeps the parameters. Most layer-1 records then change to
        // NURVO_E_IDLE, while the PLP, TPS and identification records keep the result they had
        // before.
        ASSERT_EQ(e.eng.Stop(), NURVO_OK);
        ASSERT_EQ(e.eng.GetStatistics(1, &st), NURVO_OK);
        EXPECT_EQ(st.m_NurvoResult, c.stopped) << c.modType << " " << c.stat;
    }
    // The ATSC 3.0 identification reads the sweep even without lock.
    SigEngine a3(NURVO_MOD_ATSC3);
    KyStatistic st = a3.Get(NURVO_STAT_ATSC3_TXID);
    KyAtsc3TxIdInfo* info = nullptr;
    ASSERT_EQ(st.GetValue(info), NURVO_OK);
    EXPECT_EQ(info->m_ProgressCount, 0);
    EXPECT_TRUE(info->m_TxIds.empty());
}

TEST(SoftDemodSignalling, DvbT2Layer1RecordKeepsAtMostSevenFrequencies)
{
    // Taken outside the inner block so that the engine and the statistics are destroyed before the
    // count is compared. Anything either of them fails to free shows as a difference.
    const long long liveBefore = dvbmd_live_allocations();
    {
        SigEngine e(NURVO_MOD_DVBT2);
        RvDvbT2L1Plp plps[2] = {};
        // 200 lies above the signed byte range, as the cell id 0xFFFE below lies above the signed
        // 16-bit range; both must come out as positive numbers.
        plps[0].plp_id = 200;
        plps[0].num_blocks_max = 1000;
        plps[0].static_padding = 1;
        plps[1].plp_id = 3;
        RvDvbT2L1Aux aux{1, 0x123456};
        RvDvbT2L1 l1{};
        l1.fft_size = 7;
        l1.t2_profile = 1;
        l1.l1pre_valid = 1;
        l1.guard_interval = 6;
        l1.cell_id = 0xFFFE;
        // More than the seven entries the record keeps. m_NumRf still reports the announced 9,
        // while the list of frequencies is cut.
        l1.num_rf = 9;
        for (int k = 0; k < RV_T2_MAX_RF; ++k)
            l1.rf[k] = RvDvbT2L1Rf{k, 474000000 + 8000000 * k};
        l1.num_plps = 2;
        l1.plps = plps;
        l1.num_aux = 1;
        l1.aux = &aux;
        ASSERT_EQ(dvbt2_demod_test_set_L1(e.Kit(), &l1), 0);
        e.Lock();
        KyStatistic st = e.Get(NURVO_STAT_DVBT2_L1);
        ASSERT_EQ(st.m_NurvoResult, NURVO_OK);
        KyDvbT2DemodL1Data* d = nullptr;
        ASSERT_EQ(st.GetValue(d), NURVO_OK);
        EXPECT_TRUE(d->m_P1.m_Valid);
        EXPECT_EQ(d->m_P1.m_FftMode, 7);
        EXPECT_EQ(d->m_P1.m_T2Profile, 1);
        EXPECT_TRUE(d->m_L1Pre.m_Valid);
        EXPECT_EQ(d->m_L1Pre.m_GuardInterval, 6);
        EXPECT_EQ(d->m_L1Pre.m_CellId, 65534);
        EXPECT_EQ(d->m_L1Pre.m_NumRf, 9);
        // The description sets l1pre_valid only, so this part is not marked valid, yet its lists
        // are converted all the same.
        EXPECT_FALSE(d->m_L1Post.m_Valid);
        ASSERT_EQ(d->m_L1Post.m_RfPars.size(), 7u);
        EXPECT_EQ(d->m_L1Post.m_RfPars[6].m_RfIdx, 6);
        // The last entry kept, k = 6: 474 MHz plus six steps of 8 MHz.
        EXPECT_EQ(d->m_L1Post.m_RfPars[6].m_Frequency, 474000000 + 48000000);
        ASSERT_EQ(d->m_L1Post.m_Plps.size(), 2u);
        EXPECT_EQ(d->m_L1Post.m_Plps[0].m_PlpId, 200);
        EXPECT_EQ(d->m_L1Post.m_Plps[0].m_PlpNumBlocksMax, 1000);
        EXPECT_EQ(d->m_L1Post.m_Plps[0].m_StaticPaddingFlag, 1);
        EXPECT_EQ(d->m_L1Post.m_Plps[1].m_PlpId, 3);
        ASSERT_EQ(d->m_L1Post.m_AuxPars.size(), 1u);
        EXPECT_EQ(d->m_L1Post.m_AuxPars[0].m_AuxPrivateConf, 0x123456);

        // Two announced frequencies give two entries.
        l1.num_rf = 2;
        ASSERT_EQ(dvbt2_demod_test_set_L1(e.Kit(), &l1), 0);
        st = e.Get(NURVO_STAT_DVBT2_L1);
        // Assigning st replaced the value that d pointed into, so the pointer has to be fetched
        // again.
        ASSERT_EQ(st.GetValue(d), NURVO_OK);
        EXPECT_EQ(d->m_L1Post.m_RfPars.size(), 2u);
    }
    EXPECT_EQ(dvbmd_live_allocations(), liveBefore);
}

TEST(SoftDemodSignalling, Atsc3Layer1SplitsTheFecTypeAndAgesTheTime)
{
    SigEngine e(NURVO_MOD_ATSC3);
    RvAtsc3L1Plp plps[2] = {};
    plps[0].id = 1;
    // Both cases fit the low bit as code length and the remaining bits as outer code: 5 gives 1
    // and 2, and 2 gives 0 and 1.
    plps[0].fec_type = 5;
    plps[0].hti_num_fec_blocks[15] = 44;
    plps[1].id = 2;
    plps[1].fec_type = 2;
    plps[1].lls_flag = 1;
    RvAtsc3L1Subframe sf{};
    sf.fft_size = 2;
    sf.num_plps = 2;
    sf.plps = plps;
    RvAtsc3L1 l1{};
    l1.bandwidth = 2;
    l1.num_subframe_entries = 1;
    l1.subframes = &sf;
    l1.bsid_present = 1;
    l1.bsid = 0x1234;
    l1.time_info_flag = 0;
    // Set while time_info_flag is 0, so the age of 0 expected below shows that the position is
    // ignored without the flag. The position is negative because it lies in the past.
    l1.time_sample_pos = -2000000;
    ASSERT_EQ(atsc3_demod_test_set_L1(e.Kit(), &l1), 0);
    e.Lock();
    KyStatistic st = e.Get(NURVO_STAT_ATSC3_L1);
    ASSERT_EQ(st.m_NurvoResult, NURVO_OK);
    KyAtsc3DemodL1Data* d = nullptr;
    ASSERT_EQ(st.GetValue(d), NURVO_OK);
    EXPECT_EQ(d->m_Bootstrap.m_Bandwidth, 2);
    EXPECT_EQ(d->m_L1Detail.m_BsId, 0x1234);
    EXPECT_EQ(d->m_L1Detail.m_AgeOfTime, 0);       // no time information
    ASSERT_EQ(d->m_L1Detail.m_Subframes.size(), 1u);
    const auto& p = d->m_L1Detail.m_Subframes[0].m_Plps;
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].m_FecCodeLength, 1);
    EXPECT_EQ(p[0].m_FecOuterCode, 2);
    EXPECT_EQ(p[0].m_HtiNumFecBlocks[15], 44);
    EXPECT_EQ(p[1].m_FecCodeLength, 0);
    EXPECT_EQ(p[1].m_FecOuterCode, 1);
    EXPECT_TRUE(p[1].m_LlsFlag);

    // With time information 2,000,000 samples old at 8 MS/s: 0.25 s. A BSID
    // flag other than 1 gives no BSID.
    l1.time_info_flag = 1;
    l1.bsid_present = 2;
    ASSERT_EQ(atsc3_demod_test_set_L1(e.Kit(), &l1), 0);
    st = e.Get(NURVO_STAT_ATSC3_L1);
    ASSERT_EQ(st.GetValue(d), NURVO_OK);
    // The age is in nanoseconds: 2,000,000 / 8,000,000 s is 250,000,000 ns.
    EXPECT_EQ(d->m_L1Detail.m_AgeOfTime, 250000000);
    EXPECT_EQ(d->m_L1Detail.m_BsId, -1);
}

TEST(SoftDemodSignalling, DvbC2Layer1Part2AndPlpSignalling)
{
    SigEngine e(NURVO_MOD_DVBC2);
    RvDvbC2L1Plp plps[2] = {};
    plps[0].plp_id = 1;
    plps[0].fec_type = 1;
    plps[0].mod = 4;
    plps[0].cod = 2;
    plps[0].ts_id = 0xFFFF;
    plps[0].onw_id = 0x2222;
    plps[1].plp_id = 2;
    RvDvbC2L1DSlice slices[2] = {};
    slices[0].id = 5;
    slices[0].left_notch = 9;
    slices[0].num_plps = 2;
    slices[0].plps = plps;
    // The second slice has no PLPs, which must give an empty list and not repeat the PLPs of the
    // first.
    slices[1].id = 6;
    RvDvbC2L1Notch notch{100, 20};
    RvDvbC2L1Part2 l1{};
    l1.network_id = 0xABCD;
    l1.c2_system_id = 7;
    l1.reserved_tone = 1;
    // Neither 0 nor 1, yet it must still read as true in the converted flag.
    l1.ext_flag = 3;
    l1.ext_value = 12;
    l1.num_dslices = 2;
    l1.dslices = slices;
    l1.num_notches = 1;
    l1.notches = &notch;
    ASSERT_EQ(dvbc2_demod_test_set_L1(e.Kit(), &l1), 0);
    e.Lock();
    // A locked demodulator without PLPs has no PLP signalling yet.
    ASSERT_EQ(dvbmd_demod_test_set(e.Kit(), "plp_clear", 0), 0);
    // The layer-1 description names two PLPs, but this record depends on the PLPs the kit itself
    // holds, and those were just cleared.
    EXPECT_EQ(e.Get(NURVO_STAT_DVBC2_PLPSIG).m_NurvoResult, NURVO_E_NOT_INITIALIZED);

    KyStatistic st = e.Get(NURVO_STAT_DVBC2_L1P2);
    ASSERT_EQ(st.m_NurvoResult, NURVO_OK);
    KyDvbC2DemodL1Part2Data* d = nullptr;
    ASSERT_EQ(st.GetValue(d), NURVO_OK);
    EXPECT_EQ(d->m_NetworkId, 0xABCD);
    EXPECT_EQ(d->m_C2SystemId, 7);
    EXPECT_TRUE(d->m_ExtFlag);
    EXPECT_EQ(d->m_ExtValue, 12);
    EXPECT_EQ(d->m_NumDSlices, 2);
    ASSERT_EQ(d->m_DSlices.size(), 2u);
    EXPECT_EQ(d->m_DSlices[0].m_DSliceLeftNotch, 9);
    ASSERT_EQ(d->m_DSlices[0].m_Plps.size(), 2u);
    EXPECT_EQ(d->m_DSlices[0].m_Plps[0].m_TsId, 65535);
    EXPECT_EQ(d->m_DSlices[0].m_Plps[0].m_OnwId, 0x2222);
    EXPECT_TRUE(d->m_DSlices[1].m_Plps.empty());
    ASSERT_EQ(d->m_Notches.size(), 1u);
    EXPECT_EQ(d->m_Notches[0].m_Width, 20);

    ASSERT_EQ(dvbmd_demod_test_set(e.Kit(), "plp_add", 2), 0);
    // Added after PLP 2 but expected first below, so the record does not follow the order of
    // adding. Its FEC type, modulation and code rate must match those set for plp_id 1 in the
    // layer-1 description.
    ASSERT_EQ(dvbmd_demod_test_set(e.Kit(), "plp_add", 1), 0);
    st = e.Get(NURVO_STAT_DVBC2_PLPSIG);
    ASSERT_EQ(st.m_NurvoResult, NURVO_OK);
    KyDvbC2DemodL1PlpSigData* sig = nullptr;
    ASSERT_EQ(st.GetValue(sig), NURVO_OK);
    EXPECT_EQ(sig->m_NumPlps, 2);
    ASSERT_EQ(sig->m_Plps.size(), 2u);
    EXPECT_EQ(sig->m_Plps[0].m_PlpId, 1);
    EXPECT_EQ(sig->m_Plps[0].m_PlpFecType, 1);
    EXPECT_EQ(sig->m_Plps[0].m_PlpMod, 4);
    EXPECT_EQ(sig->m_Plps[0].m_PlpCod, 2);
    EXPECT_EQ(sig->m_Plps[1].m_PlpId, 2);
}

TEST(SoftDemodSignalling, DvbTTpsConversion)
{
    struct Case
    {
        const char* what;
        RvDvbTDemodInfo tps;
        // -1 means no DVB-H signalling. Otherwise the odd frame supplies the high-priority value
        // and the even frame the low-priority one, with s48 giving 0x100000 and s49 giving
        // 0x200000. Bits s50 to s53 form a number with s50 on top: s50 and s53 give 8 + 1 = 9, and
        // s51 alone gives 4.
        int hpDvbh, lpDvbh, oddBits, evenBits;
    } cases[] = {
        {"length 31: no DVB-H signalling", SigTps(31, {48, 49}, {48, 49}), -1, -1, 0, 0},
        {"length 32: s48 odd, s49 even", SigTps(32, {48}, {49}), 0x100000, 0x200000, 0, 0},
        {"frame bits s50 to s53", SigTps(23, {50, 53}, {51}), -1, -1, 9, 4},
    };
    SigEngine e(NURVO_MOD_DVBT);
    e.Lock();
    // The fields set in the loop are the same for each case, so the cases differ only in the
    // length indicator and the bits from s48 on.
    for (Case& c : cases)
    {
        c.tps.constellation = 2;
        c.tps.rate_hp = 3;
        c.tps.rate_lp = 5;
        c.tps.guard = 3;
        c.tps.mode = 2;
        c.tps.hierarchy = 1;
        c.tps.interleaver = 1;
        // One bit wider than a cell id, so the expected 0xFFFF shows that only the low 16 bits are
        // kept.
        c.tps.cell_id = 0x1FFFF;
        c.tps.cell_id_valid = 1;
        ASSERT_EQ(dvbt_demod_test_set_tps(e.Kit(), &c.tps), 0);
        KyStatistic st = e.Get(NURVO_STAT_DVBT_TPS);
        ASSERT_EQ(st.m_NurvoResult, NURVO_OK) << c.what;
        KyDvbTTpsInfo* t = nullptr;
        ASSERT_EQ(st.GetValue(t), NURVO_OK);
        EXPECT_EQ(t->m_HpDvbhSignalling, c.hpDvbh) << c.what;
        EXPECT_EQ(t->m_LpDvbhSignalling, c.lpDvbh) << c.what;
        EXPECT_EQ(t->m_OddFrameBits, c.oddBits) << c.what;
        EXPECT_EQ(t->m_EvenFrameBits, c.evenBits) << c.what;
        EXPECT_EQ(t->m_Constellation, 0x30);
        EXPECT_EQ(t->m_HpCodeRate, 4);
        // The raw value 5 has no matching code rate and is reported as -1.
        EXPECT_EQ(t->m_LpCodeRate, -1);
        EXPECT_EQ(t->m_Guard, 0x400);
        EXPECT_EQ(t->m_TransmissionMode, 0x30000);
        EXPECT_EQ(t->m_Hierarchy, 0x1000000);
        EXPECT_EQ(t->m_Interleaving, 0x1000);
        EXPECT_EQ(t->m_CellId, 0xFFFF);
    }
    // Everything not set here is zero, including cell_id_valid, so the cell id must read -1.
    // Constellation 3 has no counterpart and gives -1 as well.
    RvDvbTDemodInfo noCell = SigTps(23, {}, {});
    noCell.constellation = 3;
    noCell.interleaver = 0;
    ASSERT_EQ(dvbt_demod_test_set_tps(e.Kit(), &noCell), 0);
    KyStatistic st = e.Get(NURVO_STAT_DVBT_TPS);
    KyDvbTTpsInfo* t = nullptr;
    ASSERT_EQ(st.GetValue(t), NURVO_OK);
    EXPECT_EQ(t->m_LengthIndicator, 23);
    EXPECT_EQ(t->m_CellId, -1);
    EXPECT_EQ(t->m_Constellation, -1);
    EXPECT_EQ(t->m_Interleaving, 0x2000);
}

TEST(SoftDemodSignalling, ModeAdaptationDataOfAPlp)
{
    // The third field says whether ISSY is present and the fourth picks its form. Present gives 2
    // or 1 depending on the fourth; absent gives 0 even when the fourth is set, as in the last
    // case.
    struct Case { RvMaData ma; int issy; } cases[] = {
        {{1, 0, 1, 1, 10, 20, 30}, 2},
        {{0, 1, 1, 0, 10, 20, 30}, 1},
        {{0, 0, 0, 1, 10, 20, 30}, 0},
    };
    for (int modType : {NURVO_MOD_DVBT2, NURVO_MOD_DVBC2})
    {
        SigEngine e(modType);
        e.Lock();
        // The PLP has to exist in the kit before its data can be set and queried.
        ASSERT_EQ(dvbmd_demod_test_set(e.Kit(), "plp_add", 4), 0);
        for (const Case& c : cases)
        {
            ASSERT_EQ(dvbmd_demod_test_set_ma(e.Kit(), 4, &c.ma), 0);
            KyStatistic st = e.Get(NURVO_STAT_MA_DATA, 4);
            ASSERT_EQ(st.m_NurvoResult, NURVO_OK) << modType;
            KyDemodMaLayerData* m = nullptr;
            ASSERT_EQ(st.GetValue(m), NURVO_OK);
            EXPECT_EQ(m->m_Hem, c.ma.hem != 0);
            EXPECT_EQ(m->m_Npd, c.ma.npd != 0);
            EXPECT_EQ(m->m_Issy, c.issy);
            EXPECT_EQ(m->m_Bufs, 10);
            EXPECT_EQ(m->m_Tto, 20);
            EXPECT_EQ(m->m_BufStat, 30);
        }
        // The kit is locked but has no PLP 5, and a missing PLP is reported in the same way as a
        // missing lock.
        EXPECT_EQ(e.Get(NURVO_STAT_MA_DATA, 5).m_NurvoResult, NURVO_E_NOT_LOCKED) << modType;
    }
}

TEST(SoftDemodSignalling, DvbT2AndDabTransmitterIdentification)
{
    const long long liveBefore = dvbmd_live_allocations();
    {
        SigEngine t2(NURVO_MOD_DVBT2);
        t2.Lock();
        KyStatistic st = t2.Get(NURVO_STAT_DVBT2_TXID);
        KyDvbT2TransmitterIdInfo* ti = nullptr;
        ASSERT_EQ(st.GetValue(ti), NURVO_OK);
        // A lock without identified transmitters yields a valid record with an empty list, not an
        // error.
        EXPECT_TRUE(ti->m_TxIds.empty());
        // The second argument selects the kind of identification: 0 here for DVB-T2, 1 for DAB and
        // 2 for ATSC 3.0 further down.
        ASSERT_EQ(dvbmd_demod_test_set_txid(t2.Kit(), 0, 17, 0, -12.5), 0);
        ASSERT_EQ(dvbmd_demod_test_set_txid(t2.Kit(), 0, 4, 0, -3.0), 0);
        st = t2.Get(NURVO_STAT_DVBT2_TXID);
        ASSERT_EQ(st.GetValue(ti), NURVO_OK);
        ASSERT_EQ(ti->m_TxIds.size(), 2u);
        EXPECT_EQ(ti->m_TxIds[0].m_TxId, 4);
        EXPECT_DOUBLE_EQ(ti->m_TxIds[1].m_Level, -12.5);

        // The engine enables TII with a threshold of -20 dB.
        SigEngine dab(NURVO_MOD_DAB);
        dab.Lock();
        ASSERT_EQ(dvbmd_demod_test_set_txid(dab.Kit(), 1, 3, 8, -6.0), 0);
        ASSERT_EQ(dvbmd_demod_test_set_txid(dab.Kit(), 1, 3, 1, -19.0), 0);
        // Just below the threshold, so two of the three entries remain; the -19 dB entry above it
        // is kept.
        ASSERT_EQ(dvbmd_demod_test_set_txid(dab.Kit(), 1, 3, 2, -21.0), 0);
        st = dab.Get(NURVO_STAT_DAB_TXID);
        ASSERT_EQ(st.m_NurvoResult, NURVO_OK);
        KyDabTransmitterIdInfo* di = nullptr;
        ASSERT_EQ(st.GetValue(di), NURVO_OK);
        ASSERT_EQ(di->m_TxIds.size(), 2u);
        // Ordered by sub id and not by level: sub id 1 at -19 dB comes before sub id 8 at -6 dB.
        EXPECT_EQ(di->m_TxIds[0].m_SubId, 1);
        EXPECT_EQ(di->m_TxIds[0].m_MainId, 3);
        EXPECT_EQ(di->m_TxIds[1].m_SubId, 8);
        EXPECT_DOUBLE_EQ(di->m_TxIds[1].m_Level, -6.0);

        // The ensemble is reported before the decoder has seen one.
        st = dab.Get(NURVO_STAT_DAB_ENSEMBLE);
        ASSERT_EQ(st.m_NurvoResult, NURVO_OK);
        KyDabEnsembleInfo* ens = nullptr;
        ASSERT_EQ(st.GetValue(ens), NURVO_OK);
        EXPECT_EQ(ens->m_TransmissionMode, 1);
        // -1 stands for an ensemble that is not known yet, while the transmission mode already has
        // a value.
        EXPECT_EQ(ens->m_EnsembleRef, -1);
    }
    EXPECT_EQ(dvbmd_live_allocations(), liveBefore);
}

TEST(SoftDemodSignalling, Atsc3IdentificationFromTheRunningSweep)
{
    SigEngine e(NURVO_MOD_ATSC3);
    e.Lock();
    // The levels cover the rules of the result: 9, 2 and 6 must be listed strongest first, 7 at
    // -39 dB is too weak, and 13 lies beyond the twelve addresses that three blocks measure,
    // although it is the strongest.
    struct Level { int address; double level; } levels[] = {{2, -10.0}, {9, -5.0}, {6, -37.5}, {7, -39.0}, {13, -1.0}};
    for (const Level& l : levels)
        ASSERT_EQ(dvbmd_demod_test_set_txid(e.Kit(), 2, l.address, 0, l.level), 0);
    // The levels are set before reception starts, so the first window already finds them.
    ASSERT_EQ(e.eng.SetRxControl(1), NURVO_OK);
    // Three blocks: the windows 0-3, 4-7 and 8-11 are measured, one each.
    const int64_t blocks = 3;
    {
        // The demodulation thread may be inside Read, so the limit is raised under the source's
        // lock.
        std::lock_guard<std::mutex> g(e.src.lock);
        // A block is 1,048,576 bytes, or 262,144 samples of four bytes.
        e.src.left = static_cast<size_t>(blocks) * 1048576;
    }
    // The demodulation thread moves the window right after each kit write.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    KyAtsc3TxIdInfo info;
    for (;;)
    {
        ASSERT_EQ(e.eng.GetAtsc3TxIdInfo(info), NURVO_OK);
        // Each block advances the sweep by four addresses, so three give 12. The deadline only
        // prevents an endless loop; a timeout then fails the progress check below.
        if (info.m_ProgressCount >= 12 || std::chrono::steady_clock::now() > deadline)
            break;
        std::this_thread::yield();
    }
    // The source gives out exactly three blocks, so the total is fixed at 786,432 samples however
    // long the loop polled.
    EXPECT_EQ(e.eng.NumSamples(), blocks * 262144);
    EXPECT_EQ(info.m_ProgressCount, 12);
    ASSERT_EQ(info.m_TxIds.size(), 3u);
    EXPECT_EQ(info.m_TxIds[0].m_TxId, 9);
    EXPECT_EQ(info.m_TxIds[1].m_TxId, 2);
    EXPECT_EQ(info.m_TxIds[2].m_TxId, 6);
    EXPECT_DOUBLE_EQ(info.m_TxIds[2].m_Level, -37.5);
    e.eng.SetRxControl(0);
}

TEST(DemodAtsc3TxIdScanner, SweepsFourAddressesAtATimeAndWraps)
{
    alignas(8) unsigned char block[RV_DEMOD_PARAMS_SIZE] = {};
    dvbmd_demod_set_default_params(&atsc3_demodulator, block);
    const float rate = static_cast<float>(kSigRate);
    // The sample rate is a float at byte 4 of the raw parameter block; memcpy writes it without
    // casting the buffer to another type.
    std::memcpy(block + 4, &rate, 4);
    RvDemodState* kit = dvbmd_demod_init(&atsc3_demodulator, block);
    ASSERT_NE(kit, nullptr);
    ASSERT_EQ(dvbmd_demod_test_set(kit, "lock", 1), 0);
    const float minusInf = -std::numeric_limits<float>::infinity();
    {
        DemodAtsc3TxIdScanner scan;
        std::vector<float> levels;
        ASSERT_EQ(scan.GetTxIdLevels(levels), NURVO_OK);
        // Before the first Start there is no level table at all, not one filled with minus
        // infinity.
        EXPECT_TRUE(levels.empty());
        ASSERT_EQ(scan.Start(kit), NURVO_OK);
        EXPECT_EQ(scan.First(), 0);
        EXPECT_EQ(scan.Last(), 3);

        // Entries outside the window are not taken; a second report of the
        // same window is ignored; no report, no move.
        RvAtsc3TxIdEntry first[2] = {{1, 0, -20.0f}, {5, 0, -3.0f}};
        RvAtsc3TxIdEntry again[1] = {{1, 0, -1.0f}};
        // The window 0 to 3 has no report yet, so this step must leave it in place.
        ASSERT_EQ(scan.Next(), NURVO_OK);
        EXPECT_EQ(scan.First(), 0);
        // The callback is called directly, in the kit's role. Address 1 is inside the window and
        // stored; address 5 is outside and dropped.
        DemodAtsc3TxIdScanner::DemodAtsc3TxId(&scan, first, 2);
        DemodAtsc3TxIdScanner::DemodAtsc3TxId(&scan, again, 1);
        ASSERT_EQ(scan.GetTxIdLevels(levels), NURVO_OK);
        ASSERT_EQ(levels.size(), 8192u);
        EXPECT_FLOAT_EQ(levels[1], -20.0f);
        // Minus infinity covers both addresses not yet swept, such as 5, and measured ones without
        // a transmitter, such as 0.
        EXPECT_EQ(levels[5], minusInf);
        EXPECT_EQ(levels[0], minusInf);

        // The kit's own report during a write moves the sweep on as well.
        ASSERT_EQ(scan.Next(), NURVO_OK);
        EXPECT_EQ(scan.First(), 4);
        // Address 6 lies in the current window 4 to 7, so the next report delivers it.
        ASSERT_EQ(dvbmd_demod_test_set_txid(kit, 2, 6, 0, -7.0), 0);
        const std::vector<unsigned char> zeros(4096, 0);
        // The write makes the kit report by itself through the callback that Start registered.
        // Next comes afterwards, because it moves on only once the window has a report.
        ASSERT_EQ(dvbmd_demod_write(kit, zeros.data(), 4096), 4096);
        ASSERT_EQ(scan.Next(), NURVO_OK);
        ASSERT_EQ(scan.GetTxIdLevels(levels), NURVO_OK);
        EXPECT_FLOAT_EQ(levels[6], -7.0f);
        int64_t progress = 0;
        ASSERT_EQ(scan.GetProgressCount(progress), NURVO_OK);
        // Two windows of four addresses are done.
        EXPECT_EQ(progress, 8);

        // The rest of the sweep: after 8,188-8,191 the window wraps to 0-3.
        while (!(scan.First() == 8188))
        {
            // A report without entries still counts as a measurement, so the window may move on;
            // without it, this loop would not end.
            DemodAtsc3TxIdScanner::DemodAtsc3TxId(&scan, nullptr, 0);
            ASSERT_EQ(scan.Next(), NURVO_OK);
        }
        EXPECT_EQ(scan.Last(), 8191);
        DemodAtsc3TxIdScanner::DemodAtsc3TxId(&scan, nullptr, 0);
        ASSERT_EQ(scan.Next(), NURVO_OK);
        EXPECT_EQ(scan.First(), 0);
        EXPECT_EQ(scan.Last(), 3);
        ASSERT_EQ(scan.GetProgressCount(progress), NURVO_OK);
        // The count keeps its total at the wrap and does not return to 0 with the window.
        EXPECT_EQ(progress, 8192);

        // Stopped: the levels stay readable, steps do nothing.
        ASSERT_EQ(scan.Stop(), NURVO_OK);
        // Without a kit the step is harmless and still returns NURVO_OK.
        ASSERT_EQ(scan.Next(), NURVO_OK);
        ASSERT_EQ(scan.GetTxIdLevels(levels), NURVO_OK);
        EXPECT_FLOAT_EQ(levels[6], -7.0f);

        // Lost lock restarts the sweep with nothing known.
        ASSERT_EQ(scan.Start(kit), NURVO_OK);
        DemodAtsc3TxIdScanner::DemodAtsc3TxId(&scan, first, 2);
        ASSERT_EQ(scan.Next(), NURVO_OK);
        // The lock is dropped after a completed window, so there is a window position, a progress
        // count and a level for address 1 to reset.
        ASSERT_EQ(dvbmd_demod_test_set(kit, "lock", 0), 0);
        // The loss is noticed in this step, which puts the window back to 0 to 3 and clears both
        // the progress and the levels. The -20 dB of address 1 must therefore read minus infinity
        // below.
        ASSERT_EQ(scan.Next(), NURVO_OK);
        EXPECT_EQ(scan.First(), 0);
        ASSERT_EQ(scan.GetProgressCount(progress), NURVO_OK);
        EXPECT_EQ(progress, 0);
        ASSERT_EQ(scan.GetTxIdLevels(levels), NURVO_OK);
        EXPECT_EQ(levels[1], minusInf);
        scan.Stop();
    }
    dvbmd_demod_end(kit);
    EXPECT_EQ(dvbmd_demod_thread_violations(), 0);
}
