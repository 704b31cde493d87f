// The parameter sets of the multi-PLP standards and their checks.
#include "Nurvo.h"

#include <gtest/gtest.h>

#include <dvbmd.h>

#include <functional>
#include <string>

namespace {

// Clears both injection hooks when the scope ends. The hooks are set through free functions rather
// than on a record, so a value left behind would reach later tests. Doing this in the destructor
// also covers a test that a failed ASSERT leaves early.
struct KitFaultGuard
{
    ~KitFaultGuard()
    {
        dvbmd_inject_fault(nullptr, 0, 0);
        dvbmd_inject_field_fault(nullptr);
    }
};

} // namespace

//-- ATSC 3.0

TEST(KyAtsc3Pars, FreshAndDefaultSets)
{
    KyAtsc3Pars p;
    std::string member;
    int sf = 0, plp = 0, third = 0;
    // A newly constructed set has no subframes and is refused for that reason, so SetDefaultPars
    // must run before the set can be used.
    EXPECT_EQ(NURVO_E_NUM_SUBFRAMES, p.CheckValidity(member, sf, plp, third));
    EXPECT_EQ("m_Subframes", member);
    p.SetDefaultPars();
    EXPECT_EQ(NURVO_OK, p.CheckValidity(member, sf, plp, third));
    // On success the outputs are written too: the member name becomes empty and the indices become
    // 0, rather than the -1 that marks an index with no meaning.
    EXPECT_EQ("", member);
    EXPECT_EQ(0, sf);
    EXPECT_EQ(0, plp);
}

TEST(KyAtsc3Pars, OwnChecksInOrder)
{
    // Each row makes one change to a default set and names the expected result, the member blamed
    // and its position. An index of -1 means that the error belongs to a higher level: a bad
    // bandwidth has neither subframe nor PLP, while a bad guard interval has a subframe but no
    // PLP. The frame length rows sit on both sides of a check, with 1000 accepted and 1001 refused
    // in frame length mode 0.
    struct
    {
        const char* name;
        std::function<void(KyAtsc3Pars&)> change;
        NURVO_RESULT expected;
        const char* member;
        int subframe;
        int plp;
    } cases[] = {
        {"bandwidth", [](KyAtsc3Pars& p) { p.m_Bandwidth = 3; }, NURVO_E_INVALID_BANDWIDTH, "m_Bandwidth", -1, -1},
        {"num rf", [](KyAtsc3Pars& p) { p.m_NumRf = 8; }, NURVO_E_INVALID_FREQ, "m_NumRf", -1, -1},
        {"frame length 1000", [](KyAtsc3Pars& p) { p.m_FrameLengthMode = 0; p.m_FrameLength = 1000; },
         NURVO_OK, "", 0, 0},
        {"frame length 1001", [](KyAtsc3Pars& p) { p.m_FrameLengthMode = 0; p.m_FrameLength = 1001; },
         NURVO_E_INVALID_FRAMEMODE, "m_FrameLength", -1, -1},
        {"symbol aligned length", [](KyAtsc3Pars& p) { p.m_FrameLength = 10; }, NURVO_E_INVALID_FRAMEMODE,
         "m_FrameLength", -1, -1},
        {"guard 0", [](KyAtsc3Pars& p) { p.m_Subframes[0].m_GuardInterval = 0; }, NURVO_E_INVALID_GUARD,
         "m_GuardInterval", 0, -1},
        {"65 PLPs", [](KyAtsc3Pars& p) { p.m_Subframes[0].m_Plps.resize(65); }, NURVO_E_NUM_PLP, "m_Plps", 0, -1},
        {"two times 40 PLPs",
         [](KyAtsc3Pars& p) {
             // Each subframe stays below the 65 PLPs that the row above refuses, but the two
             // together hold 80. The total is therefore checked as well, and the error points at
             // the last PLP, index 39 of subframe 1, with no member name.
             p.m_Subframes[0].m_Plps.resize(40);
             // The argument is an element of the vector being grown; std::vector::push_back must
             // handle that even when it reallocates.
             p.m_Subframes.push_back(p.m_Subframes[0]);
         },
         NURVO_E_NUM_PLP, "", 1, 39},
        {"no PLP inputs", [](KyAtsc3Pars& p) { p.m_NumPlpInputs = 0; }, NURVO_E_NUM_PLP_INPUTS, "m_NumPlpInputs", 0, 0},
        {"TS input", [](KyAtsc3Pars& p) { p.m_PlpInputs[0].m_DataType = KyPlpInpPars::TS188; },
         NURVO_E_INVALID_INP_TYPE, "m_DataType", 0, 0},
        {"bonded RF id of entry N",
         [](KyAtsc3Pars& p) {
             // m_NumRf goes up to 2 together with the bonded count. The change then fills indices
             // 1 and 2, so the value 8 sits at the index equal to the count, and the row expects
             // the bonding error at PLP 0.
             p.m_NumRf = 2;
             p.m_Subframes[0].m_Plps[0].m_NumChannelBonded = 2;
             p.m_Subframes[0].m_Plps[0].m_BondedRfId[1] = 0;
             p.m_Subframes[0].m_Plps[0].m_BondedRfId[2] = 8;
         },
         NURVO_E_INVALID_BONDING, "m_BondedRfId", 0, 0},
        {"enhanced layer on enhanced layer",
         [](KyAtsc3Pars& p) {
             // PLP 1 names PLP 2 as its core layer, but PLP 2 is itself on layer 1. PLP 2 refers
             // correctly to the default PLP 0, so the expected position is index 1, the PLP with
             // the bad reference, and not the PLP it points to.
             KyAtsc3PlpPars a;
             a.Init(1);
             a.m_Layer = 1;
             a.m_CoreLayerPlpId = 2;
             KyAtsc3PlpPars b;
             b.Init(2);
             b.m_Layer = 1;
             b.m_CoreLayerPlpId = 0;
             p.m_Subframes[0].m_Plps.push_back(a);
             p.m_Subframes[0].m_Plps.push_back(b);
         },
         NURVO_E_INVALID_PLP_REF, "m_CoreLayerPlpId", 0, 1},
        {"HTI flag without HTI", [](KyAtsc3Pars& p) { p.m_Subframes[0].m_Plps[0].m_HtiCellInterleaver = true; },
         NURVO_E_INVALID_HTI_PARS, "m_HtiCellInterleaver", 0, 0},
    };
    for (const auto& c : cases)
    {
        // A new set for each row keeps one change from leaking into the next.
        KyAtsc3Pars p;
        p.SetDefaultPars();
        c.change(p);
        // The outputs start with values that no row expects. A check that returned without writing
        // them would fail here, also in the row that expects NURVO_OK with an empty name and
        // zeros.
        std::string member = "x";
        int sf = 7, plp = 7, third = 7;
        EXPECT_EQ(c.expected, p.CheckValidity(member, sf, plp, third)) << c.name;
        EXPECT_EQ(c.member, member) << c.name;
        EXPECT_EQ(c.subframe, sf) << c.name;
        EXPECT_EQ(c.plp, plp) << c.name;
    }
}

TEST(KyAtsc3Pars, KitErrorsThroughTheTable)
{
    KitFaultGuard guard;
    // Maps a field name reported by the kit to a result and a member name. The last row covers a
    // name the table doesn't know: the result falls back to NURVO_E_INVALID_MODPARS and the member
    // stays empty.
    struct
    {
        const char* field;
        NURVO_RESULT expected;
        const char* member;
    } cases[] = {
        {"bootstrap_q", NURVO_E_INTERNAL, "?m_BootstrapQ"},
        {"plp_size", NURVO_E_INVALID_PLP_SIZE, "m_PlpSize"},
        {"preamble", NURVO_E_PREAMBLE_PAR_COMBI, "m_PreambleXxxx"},
        {"bonded_bsid", NURVO_E_INVALID_BONDING, "m_BondedBsId"},
        {"no_such_field", NURVO_E_INVALID_MODPARS, ""},
    };
    for (const auto& c : cases)
    {
        // The parameter set itself is the valid default, so the error comes from the injected
        // field alone. Each pass replaces the name set by the pass before, and the guard removes
        // the last one.
        dvbmd_inject_field_fault(c.field);
        KyAtsc3Pars p;
        p.SetDefaultPars();
        std::string member;
        int sf = 0, plp = 0, third = 0;
        EXPECT_EQ(c.expected, p.CheckValidity(member, sf, plp, third)) << c.field;
        EXPECT_EQ(c.member, member) << c.field;
    }
}

TEST(KyAtsc3Pars, OverlappingPlpsCollide)
{
    KyAtsc3Pars p;
    p.SetDefaultPars();
    KyAtsc3PlpPars second;
    second.Init(1);
    // The first PLP covers positions 0 to 999, since 0 + 1000 - 1 = 999. The second starts at 999,
    // so the two share exactly one position, the smallest overlap that can exist.
    p.m_Subframes[0].m_Plps[0].m_PlpStart = 0;
    p.m_Subframes[0].m_Plps[0].m_PlpSize = 1000;
    second.m_PlpStart = 999;
    second.m_PlpSize = 10;
    p.m_Subframes[0].m_Plps.push_back(second);
    std::string member;
    int sf = 0, plp = 0, third = 0;
    EXPECT_EQ(NURVO_E_PLP_COLLISION, p.CheckValidity(member, sf, plp, third));
    EXPECT_EQ("", member);
    EXPECT_EQ(0, sf);
    EXPECT_EQ(0, plp);
    // A collision involves two PLPs. The first is reported through the usual indices and the other
    // one through the third output, here index 1 in the same subframe.
    EXPECT_EQ(1, third);
}

TEST(KyAtsc3Pars, ParamInfoAndEquality)
{
    KyAtsc3Pars p;
    p.SetDefaultPars();
    KyAtsc3ParamInfo info;
    // ASSERT is used up to the size checks because the lines after them index into the vectors;
    // with EXPECT, an empty result would lead to reads out of range.
    ASSERT_EQ(NURVO_OK, p.GetParamInfo(info));
    ASSERT_EQ(1u, info.m_Subframes.size());
    ASSERT_EQ(1u, info.m_Subframes[0].m_Plps.size());
    EXPECT_GT(info.m_FrameLengthSamples, 0);
    EXPECT_GT(info.m_Subframes[0].m_Plps[0].m_BitRate, 0);
    EXPECT_GE(info.m_NumPreambleSymbols, 1);

    KyAtsc3Pars q = p;
    // The transmitter address is left out of the comparison, so two sets that differ just there
    // count as equal.
    q.m_TxIdAddress = 5;
    EXPECT_TRUE(p == q);
    // q still carries the other transmitter address, which was shown above not to matter, so the
    // inequality comes from the counter mode.
    q.m_Subframes[0].m_Plps[0].m_CounterMode = true;
    EXPECT_TRUE(p != q);
    KyAtsc3Pars r = p;
    r.m_Subframes[0].m_Plps[0].m_BondedRfId[3] = 5;   // beyond the bonded count
    EXPECT_TRUE(p == r);
}

//-- DVB-T2

TEST(KyDvbT2Pars, CapacityAndInit)
{
    KyDvbT2Pars p;
    // Init doesn't report a capacity outside its range but falls back to 255 entries.
    // SetPlpCapacity, tested below, refuses such values with an error instead.
    for (int capacity : {0, 300})
    {
        p.Init(capacity);
        EXPECT_EQ(255u, p.m_Plps.size());
        EXPECT_EQ(255u, p.m_PlpInputs.size());
        EXPECT_EQ(1, p.m_NumPlps);
    }
    // 256 is one more than the 255 entries that Init falls back to, and 0 would leave no PLP at
    // all.
    EXPECT_EQ(NURVO_E_INVALID_ARG, p.SetPlpCapacity(256));
    EXPECT_EQ(NURVO_E_INVALID_ARG, p.SetPlpCapacity(0));
    p.Init(1);
    p.m_Plps[0].m_NumBlocks = 17;
    // Growing from 1 to 3 entries must keep what entry 0 already holds, here the 17 blocks. The
    // added entries get an id and an input FIFO index equal to their own position, so they don't
    // clash with each other.
    ASSERT_EQ(NURVO_OK, p.SetPlpCapacity(3));
    EXPECT_EQ(17, p.m_Plps[0].m_NumBlocks);
    EXPECT_EQ(1, p.m_Plps[1].m_Id);
    EXPECT_EQ(2, p.m_Plps[2].m_Id);
    EXPECT_EQ(2, p.m_PlpInputs[2].m_FifoIdx);
    EXPECT_EQ(1, p.m_Plps[0].m_OtherPlpInBand[0]);
}

TEST(KyDvbT2Pars, Equality)
{
    KyDvbT2Pars a;
    KyDvbT2Pars b;
    b.m_CellId = 7;
    // With 1 as its second argument, IsEqual passes over the differing cell id, while operator==
    // takes it into account.
    EXPECT_TRUE(a.IsEqual(b, 1));
    EXPECT_FALSE(a == b);
    KyDvbT2Pars c;
    // The T2-MI settings take part in the comparison once they are enabled. The PID of 100 is
    // ignored while T2-MI is off and makes the sets differ as soon as both sides switch it on.
    c.m_T2Mi.m_Pid = 100;
    EXPECT_TRUE(a == c);
    a.m_T2Mi.m_Enabled = c.m_T2Mi.m_Enabled = true;
    EXPECT_FALSE(a == c);
}

TEST(KyDvbT2Pars, ChecksAfterTheKit)
{
    // Several rows show the order of the checks by going one step further than the row before.
    // Setting m_Npd alone gives NURVO_E_ISSY; adding m_Issy gets past that check and ends at the
    // missing rate. The block count of 203 is one above the 202 that OptimisePlpNumBlocks finds
    // for the default set.
    struct
    {
        const char* name;
        std::function<void(KyDvbT2Pars&)> change;
        NURVO_RESULT expected;
    } cases[] = {
        {"defaults", [](KyDvbT2Pars&) {}, NURVO_OK},
        {"TS PLP fed by GSE", [](KyDvbT2Pars& p) { p.m_PlpInputs[0].m_DataType = KyPlpInpPars::GSE; },
         NURVO_E_INVALID_INP_TYPE},
        {"GSE PLP with split",
         [](KyDvbT2Pars& p) {
             // Payload type 2 agrees with a GSE input, so the input type check that stops the row
             // above passes. That leaves the enabled split as the reason for the refusal.
             p.m_Plps[0].m_PayloadType = 2;
             p.m_PlpInputs[0].m_DataType = KyPlpInpPars::GSE;
             p.m_PlpInputs[0].m_BigTsSplit.m_Enabled = true;
         },
         NURVO_E_NOT_SUPPORTED},
        {"rate driven without ISSY", [](KyDvbT2Pars& p) { p.m_Plps[0].m_Npd = true; }, NURVO_E_ISSY},
        {"rate driven without rate", [](KyDvbT2Pars& p) { p.m_Plps[0].m_Npd = true; p.m_Plps[0].m_Issy = 1; },
         NURVO_E_NO_TSRATE},
        {"guard 1/4 at 32K", [](KyDvbT2Pars& p) { p.m_GuardInterval = 6; }, NURVO_E_INVALID_GUARD},
        {"pilot pattern", [](KyDvbT2Pars& p) { p.m_PilotPattern = 2; }, NURVO_E_PILOT_PATTERN},
        {"frame interval", [](KyDvbT2Pars& p) { p.m_Plps[0].m_FrameInterval = 3; }, NURVO_E_FRAME_INTERVAL},
        {"too many blocks", [](KyDvbT2Pars& p) { p.m_Plps[0].m_NumBlocks = 203; }, NURVO_E_PLP_NUMBLOCKS},
        {"extended carriers at 2K",
         [](KyDvbT2Pars& p) { p.m_FftMode = 1; p.m_GuardInterval = 1; p.m_PilotPattern = 4; },
         NURVO_E_INVALID_BWT_EXT},
        {"two common PLPs",
         [](KyDvbT2Pars& p) {
             p.m_NumPlps = 2;
             p.m_Plps[0].m_Type = 0;
             p.m_Plps[1].m_Type = 0;
             // Two PLPs of 50 blocks add up to 100, well under the 202 that fit with the default
             // settings. Without this the block count could be refused before the common PLPs are
             // counted.
             p.m_Plps[0].m_NumBlocks = p.m_Plps[1].m_NumBlocks = 50;
         },
         NURVO_E_COMMON_PLP_COUNT},
        {"duplicate PLP id",
         [](KyDvbT2Pars& p) {
             p.m_NumPlps = 2;
             // PLP 0 has id 0 as well. The block counts are lowered for the same reason as in the
             // row above.
             p.m_Plps[1].m_Id = 0;
             p.m_Plps[0].m_NumBlocks = p.m_Plps[1].m_NumBlocks = 50;
         },
         NURVO_E_PLP_ID},
        {"second component of the same profile", [](KyDvbT2Pars& p) { p.m_NumOtherComps = 1; },
         NURVO_E_MULTI_COMPS},
    };
    for (const auto& c : cases)
    {
        // Unlike the ATSC 3.0 set, this one is valid straight after construction; the "defaults"
        // row confirms it.
        KyDvbT2Pars p;
        c.change(p);
        EXPECT_EQ(c.expected, p.CheckValidity()) << c.name;
    }
}

TEST(KyDvbT2Pars, KitCodesMapToResults)
{
    KitFaultGuard guard;
    // Pairs a return code of the kit with the result the caller sees. The unlisted code -99
    // becomes the general NURVO_E_INVALID_PARS, and 0 must still come out as NURVO_OK.
    const struct
    {
        int kit;
        NURVO_RESULT expected;
    } cases[] = {
        {-3, NURVO_E_INVALID_GUARD},     {-4, NURVO_E_INVALID_NUMDTSYM}, {-12, NURVO_E_TI_MEM_OVF},
        {-15, NURVO_E_BIAS_BAL_CELLS},   {-19, NURVO_E_FIXED_CELL_PARS}, {-21, NURVO_E_COMP_OVERLAP},
        {-22, NURVO_E_MULTI_COMPS},      {-99, NURVO_E_INVALID_PARS},    {0, NURVO_OK},
    };
    for (const auto& c : cases)
    {
        dvbmd_inject_fault("dvbt2", 4, c.kit);
        KyDvbT2Pars p;
        EXPECT_EQ(c.expected, p.CheckValidity()) << c.kit;
    }
}

TEST(KyDvbT2Pars, OptimisationAndDelays)
{
    KyDvbT2Pars p;
    p.m_Plps[0].m_NumBlocks = 10;
    KyDvbT2ParamInfo info;
    int blocks = 0;
    // The best count comes back through the second argument. The set keeps its own value of 10, so
    // a caller who wants the 202 blocks has to store them.
    ASSERT_EQ(NURVO_OK, p.OptimisePlpNumBlocks(info, blocks));
    EXPECT_EQ(202, blocks);
    EXPECT_EQ(10, p.m_Plps[0].m_NumBlocks);
    // The search works for a single PLP; with two it would not be clear how to divide the blocks,
    // and the call is refused.
    p.m_NumPlps = 2;
    EXPECT_EQ(NURVO_E_NUMPLPS_MUSTBE_1, p.OptimisePlpNumBlocks(info, blocks));

    KyDvbT2Pars d;
    d.m_NumPlps = 2;
    d.m_Plps[0].m_NumBlocks = 50;
    d.m_Plps[1].m_NumBlocks = 50;
    // The longer frame interval gives PLP 1 the larger design delay. ComputeTDesign then fills the
    // compensating delays so that both PLPs reach the same total: PLP 0 gets the difference and
    // PLP 1, already the slowest, gets 0.
    d.m_Plps[1].m_FrameInterval = 2;
    ASSERT_EQ(NURVO_OK, d.ComputeTDesign());
    EXPECT_GT(d.m_Plps[1].m_TDesign, d.m_Plps[0].m_TDesign);
    EXPECT_EQ(d.m_Plps[1].m_TDesign, d.m_Plps[0].m_TDesign + d.m_Plps[0].m_CompensatingDelay);
    EXPECT_EQ(0, d.m_Plps[1].m_CompensatingDelay);
}

TEST(KyDvbT2Pars, T2MiRateOfACapture)
{
    KitFaultGuard guard;
    std::vector<unsigned char> capture(5242880, 0);
    // A value that can't be a rate. The last check of this test uses it to show that the failing
    // calls leave the output untouched.
    int rate = -7;
    // The buffer holds 5 MiB (5 * 1024 * 1024 = 5242880 bytes), and one byte less is refused as
    // too little data.
    EXPECT_EQ(NURVO_E_INSUF_LOAD, KyDvbT2Pars::RetrieveT2miTsRateFromTs(capture.data(), 5242879, 4096, rate));
    // Two sync bytes 188 bytes apart make the start of the buffer look like 188-byte transport
    // packets, which takes the call on to the injected results.
    capture[0] = capture[188] = 0x47;
    dvbmd_inject_fault("t2mi_rate", 2, 0);
    EXPECT_EQ(NURVO_E_INVALID_TSTYPE, KyDvbT2Pars::RetrieveT2miTsRateFromTs(capture.data(), 5242880, 4096, rate));
    dvbmd_inject_fault("t2mi_rate", 3, 0);
    EXPECT_EQ(NURVO_E_INVALID_TSTYPE, KyDvbT2Pars::RetrieveT2miTsRateFromTs(capture.data(), 5242880, 4096, rate));
    EXPECT_EQ(-7, rate);
}

//-- DVB-C2

TEST(KyDvbC2Pars, DefaultsAndEquality)
{
    KyDvbC2Pars p;
    // The defaults are stored in units of 12 carriers. 3408 / 12 = 284 is the bandwidth, and the
    // tuning position is half of that, 142. Offsets of -142 and +142 then make slice 0 span the
    // whole width, from 0 to 3408.
    const int dx = 12;
    EXPECT_EQ(3408, p.m_C2Bandwidth * dx);
    EXPECT_EQ(1704, p.m_DSlices[0].m_TunePos * dx);
    EXPECT_EQ(0, (p.m_DSlices[0].m_TunePos + p.m_DSlices[0].m_OffsetLeft) * dx);
    EXPECT_EQ(3408, (p.m_DSlices[0].m_TunePos + p.m_DSlices[0].m_OffsetRight) * dx);

    KyDvbC2Pars q;
    // Slice 3 lies outside the slices in use by default, so its contents don't count in the
    // comparison.
    q.m_DSlices[3].m_TunePos = 1;
    EXPECT_TRUE(p == q);
    KyDvbC2PlpPars a;
    KyDvbC2PlpPars b;
    b.m_TsId = 9;
    EXPECT_TRUE(a == b);
    // The transport stream id matters when PSI/SI reprocessing is off. Both sides are switched so
    // that the flag itself can't cause the inequality.
    a.m_PsiSiReprocessing = b.m_PsiSiReprocessing = false;
    EXPECT_TRUE(a != b);
    KyDvbC2PaprPars pa;
    KyDvbC2PaprPars pb;
    pb.m_TrMaxIter = 3;
    EXPECT_TRUE(pa == pb);
    // Same pattern: the iteration count is ignored while the PAPR settings are off and compared
    // once both sides enable them.
    pa.m_Enabled = pb.m_Enabled = true;
    EXPECT_TRUE(pa != pb);
    KyDvbC2PlpPars h1;
    KyDvbC2PlpPars h2;
    h1.m_XFecHeaders.resize(1);
    h2.m_XFecHeaders.resize(1);
    // The header lists have the same length and differ in m_Count, yet the records in their
    // default state still compare equal.
    h2.m_XFecHeaders[0].m_Count = 5;
    EXPECT_TRUE(h1 == h2);
}

TEST(KyDvbC2Pars, KitResultsAndOwnChecks)
{
    KitFaultGuard guard;
    const struct
    {
        int kit;
        NURVO_RESULT expected;
    } cases[] = {
        {-3, NURVO_E_INVALID_START_FREQ}, {-6, NURVO_E_DSLICE_OVERLAP}, {-11, NURVO_E_L1_PART2_TOO_LONG},
        {-13, NURVO_E_DSLICE_T1_TSRATE},  {-14, NURVO_E_INVALID_RATE},  {-1, NURVO_E_INVALID_PARS},
    };
    for (const auto& c : cases)
    {
        dvbmd_inject_fault("dvbc2", 4, c.kit);
        KyDvbC2Pars p;
        EXPECT_EQ(c.expected, p.CheckValidity()) << c.kit;
    }
    // The loop leaves its last code, -1, in place. It has to go before the checks below, which are
    // about the record's own rules and partly expect NURVO_OK.
    dvbmd_inject_fault(nullptr, 0, 0);

    KyDvbC2Pars window;
    // A bad output window has more than one result: a start of 24 is reported as a bandwidth error
    // and 4000 as a frequency error.
    window.m_OutputStart = 24;
    EXPECT_EQ(NURVO_E_INVALID_BANDWIDTH, window.CheckValidity());
    window.m_OutputStart = 4000;
    EXPECT_EQ(NURVO_E_INVALID_FREQ, window.CheckValidity());

    KyDvbC2Pars two;
    // From here each step keeps the previous repair and exposes the next check. Two PLPs in one
    // slice need their rates given, and with both rates set the record is valid. Changing the
    // input type then breaks it again.
    two.m_DSlices[0].m_Plps.resize(2);
    two.m_DSlices[0].m_Plps[1].Init(1);
    EXPECT_EQ(NURVO_E_NO_TSRATE, two.CheckValidity());
    two.m_DSlices[0].m_Plps[0].m_TsRate = two.m_DSlices[0].m_Plps[1].m_TsRate = 1000000;
    EXPECT_EQ(NURVO_OK, two.CheckValidity());
    two.m_PlpInputs[0].m_DataType = KyPlpInpPars::GSE;
    EXPECT_EQ(NURVO_E_INVALID_INP_TYPE, two.CheckValidity());

    KyDvbC2Pars overlap;
    // Slice 1 keeps its defaults when the count goes up. Slice 0 already spans the full width, so
    // the two must overlap until the caller moves them.
    overlap.m_NumDSlices = 2;
    EXPECT_EQ(NURVO_E_DSLICE_OVERLAP, overlap.CheckValidity());
}

//-- ISDB-T and ISDB-Tmm

TEST(KyIsdbtPars, DetailCodes)
{
    // The hex digits of m_ParXtra0 can be read one by one. In 0x1672D, D is 13 segments, 2 the
    // bandwidth code, 7 the rate code and 0x16 = 22 the sub-channel. The other rows change one of
    // these digits: 5 segments in 0x16125, bandwidth 0 in 0x1610D and sub-channel 0x2A = 42 in
    // 0x2A12D.
    struct
    {
        const char* name;
        std::function<void(KyIsdbtPars&)> change;
        NURVO_RESULT expected;
        int code;
    } cases[] = {
        {"new record", [](KyIsdbtPars&) {}, NURVO_OK, 0},
        {"mux without configuration", [](KyIsdbtPars& p) { p.m_DoMux = true; }, NURVO_E_INVALID_PARS, 4},
        {"5 segments", [](KyIsdbtPars& p) { p.m_ParXtra0 = 0x16125; }, NURVO_E_INVALID_NUMSEGM, 2},
        {"rate code 7", [](KyIsdbtPars& p) { p.m_ParXtra0 = 0x1672D; }, NURVO_E_INVALID_RATE, 6},
        {"sub-channel 42", [](KyIsdbtPars& p) { p.m_ParXtra0 = 0x2A12D; }, NURVO_E_INVALID_SUBCH, 5},
        {"bandwidth 0", [](KyIsdbtPars& p) { p.m_ParXtra0 = 0x1610D; }, NURVO_E_INVALID_BANDWIDTH, 7},
        {"type 2 on sub-channel 3",
         [](KyIsdbtPars& p) {
             // The layer holds 3 segments, matching the last digit of 0x03123, which leaves the
             // sub-channel as the error. The detail code is 5 as for sub-channel 42, but the
             // result differs, so the two values have to be read together.
             p.m_DoMux = p.m_FilledOut = true;
             p.m_BType = 2;
             p.m_ParXtra0 = 0x03123;
             p.m_LayerPars[0].m_NumSegments = 3;
         },
         NURVO_E_INVALID_PARS, 5},
    };
    for (const auto& c : cases)
    {
        KyIsdbtPars p;
        c.change(p);
        // -1 is none of the expected codes, so the record must write the detail code even on
        // success, where it is 0.
        int code = -1;
        EXPECT_EQ(c.expected, p.CheckValidity(code)) << c.name;
        EXPECT_EQ(c.code, code) << c.name;
        EXPECT_EQ(c.expected == NURVO_OK, p.m_Valid) << c.name;
    }
}

TEST(KyIsdbtPars, MakeConsistent)
{
    struct
    {
        // None of the sums is 13 (they are 16, 10 and 12). The layer with the most segments then
        // takes all 13 and the others drop to 0. On a tie the earlier layer wins: 4, 6, 6 goes to
        // layer B and 5, 5, 0 to layer A.
        int a, b, c;
        int expected[3];
    } cases[] = {{4, 6, 6, {0, 13, 0}}, {5, 5, 0, {13, 0, 0}}, {1, 2, 9, {0, 0, 13}}};
    for (const auto& c : cases)
    {
        KyIsdbtPars p;
        p.m_BType = 0;
        p.m_LayerPars[0].m_NumSegments = c.a;
        p.m_LayerPars[1].m_NumSegments = c.b;
        p.m_LayerPars[2].m_NumSegments = c.c;
        p.MakeNumSegmConsistent();
        for (int l = 0; l < 3; l++)
            EXPECT_EQ(c.expected[l], p.m_LayerPars[l].m_NumSegments) << c.a << c.b << c.c << " layer " << l;
    }
    KyIsdbtPars p;
    p.m_BType = 2;
    // Sub-channel 1 with 3 segments, plus stray bits above the 18 in use. MakeConsistent replaces
    // the sub-channel by 22 and clears the stray bits, but keeps the segment count.
    p.m_ParXtra0 = 0x01123 | 0xFFF00000;
    p.MakeConsistent();
    EXPECT_EQ(22, (p.m_ParXtra0 >> 12) & 0x3F);
    EXPECT_EQ(0, p.m_ParXtra0 & ~0x3FFFF);
    EXPECT_EQ(3, p.m_ParXtra0 & 0xF);
}

namespace {

// A broadcast stream of 204-byte packets: TS packets of layer A on PID 0x100
// and one IIP on PID 0x1FF0 carrying mode 3, guard 1/8 and one 13-segment
// 64-QAM 3/4 layer.
std::vector<char> BroadcastStream(int packets)
{
    std::vector<char> s(static_cast<size_t>(packets) * 204 + 1, 0);
    for (int i = 0; i < packets; i++)
    {
        auto* p = reinterpret_cast<unsigned char*>(s.data() + i * 204);
        // One packet out of the whole stream carries the configuration, and not the first one, so
        // the reader has to search for it.
        bool iip = i == 5;
        int pid = iip ? 0x1FF0 : 0x100;
        p[0] = 0x47;
        p[1] = static_cast<unsigned char>(pid >> 8);
        p[2] = static_cast<unsigned char>(pid);
        p[188] = 0x80;
        // The high half of this byte, in the 16 bytes after the 188-byte packet, tells what the
        // packet is: 1 stands for layer A and 8 for the IIP.
        p[189] = iip ? 0x80 : 0x10;
        if (iip)
        {
            p[7] = (3 << 6) | (2 << 4);
            p[8] = 0;
            // Layer A: modulation 3, code rate 2, interleaving 2, 13 segments;
            // layers B and C: unused (segments 15).
            unsigned long long bits = 0;
            // Appends the low count bits of value, first field highest. The value must fit in
            // count bits, or it would overwrite the fields before it.
            auto put = [&bits](int value, int count) { bits = (bits << count) | static_cast<unsigned>(value); };
            put(3, 3); put(2, 3); put(2, 3); put(13, 4);
            put(7, 3); put(7, 3); put(7, 3); put(15, 4);
            put(7, 3); put(7, 3); put(7, 3); put(15, 4);
            // Each layer takes 3 + 3 + 3 + 4 = 13 bits, 39 for the three. The shift by 25 moves
            // the first bit to the top of the 64-bit word, so the loop can cut bytes from there.
            // Layer A, 011 010 010 1101, gives 0x69 as the first byte; the 40th bit stays 0.
            bits <<= 64 - 39;
            for (int k = 0; k < 5; k++)
                p[9 + k] = static_cast<unsigned char>(bits >> (56 - 8 * k));
        }
    }
    return s;
}

} // namespace

TEST(KyIsdbtPars, RetrieveParsFromTs)
{
    KyIsdbtPars p;
    std::vector<char> stream = BroadcastStream(20);
    // 16 packets of 204 bytes are 3264 bytes, so this length is one byte short of 16 full packets.
    EXPECT_EQ(NURVO_E_INSUF_LOAD, p.RetrieveParsFromTs(stream.data(), 3263));
    ASSERT_EQ(NURVO_OK, p.RetrieveParsFromTs(stream.data(), static_cast<int>(stream.size())));
    EXPECT_FALSE(p.m_DoMux);
    EXPECT_TRUE(p.m_FilledOut);
    EXPECT_EQ(3, p.m_Mode);
    EXPECT_EQ(2, p.m_Guard);
    EXPECT_EQ(0x1FF0, p.m_IipPid);
    EXPECT_EQ(13, p.m_LayerPars[0].m_NumSegments);
    EXPECT_EQ(0, p.m_LayerPars[1].m_NumSegments);
    EXPECT_EQ(1, p.m_Pid2Layer[0x100]);
    // Worked out for mode 3: 13 segments * 384 carriers * 6 bits * 3/4 * 188/204 is about 20702
    // bits per symbol. A symbol lasts 1008 us * 9/8 = 1134 us, which gives 18255835 bit/s.
    EXPECT_NEAR(18255835, p.m_LayerPars[0].m_BitRate, 1);

    std::vector<char> bad = stream;
    // Removes the sync byte of the second packet; a single lost sync is enough for the stream to
    // be refused.
    bad[204] = 0;
    EXPECT_EQ(NURVO_E_INVALID_TSTYPE, p.RetrieveParsFromTs(bad.data(), static_cast<int>(bad.size())));
    std::vector<char> noIip = stream;
    // Marks the IIP as a layer A packet while its PID stays 0x1FF0. The reader then finds no
    // configuration, so it goes by the trailing byte and not by the PID.
    noIip[5 * 204 + 189] = 0x10;
    EXPECT_EQ(NURVO_E_INSUF_LOAD, p.RetrieveParsFromTs(noIip.data(), static_cast<int>(noIip.size())));
}

TEST(KyIsdbTmmPars, Checks)
{
    // Writes the segment count both into the low digit of m_ParXtra0 and into layer A, because the
    // check compares the two.
    auto stream = [](KyIsdbTmmPars& p, int i, int segments) {
        p.m_Tss[i].m_ParXtra0 = 0x16620 | segments;
        p.m_Tss[i].m_LayerPars[0].m_NumSegments = segments;
    };
    KyIsdbTmmPars p;
    // 13 + 13 + 3 + 3 = 32 segments are accepted, while the three 13-segment streams below reach
    // 39 and are too many.
    p.m_NumTss = 4;
    stream(p, 0, 13);
    stream(p, 1, 13);
    stream(p, 2, 3);
    stream(p, 3, 3);
    EXPECT_EQ(NURVO_OK, p.CheckValidity());
    KyIsdbTmmPars many;
    many.m_NumTss = 3;
    for (int i = 0; i < 3; i++)
        stream(many, i, 13);
    EXPECT_EQ(NURVO_E_TOO_MANY_SEGM, many.CheckValidity());
    KyIsdbTmmPars empty;
    empty.m_NumTss = 1;
    // The word promises 13 segments (low digit D), but no layer has been given any.
    empty.m_Tss[0].m_ParXtra0 = 0x1662D;
    EXPECT_EQ(NURVO_E_INVALID_NUMSEGM, empty.CheckValidity());
    KyIsdbTmmPars beyond;
    // With a count that is out of range, NumSegm returns 0 and the comparison still works, so both
    // can be called before CheckValidity.
    beyond.m_NumTss = 15;
    EXPECT_EQ(NURVO_E_INVALID_NUMTS, beyond.CheckValidity());
    EXPECT_EQ(0, beyond.NumSegm());
    EXPECT_TRUE(beyond == beyond);
    EXPECT_EQ(NURVO_E_INVALID_STREAM, p.SetSegmentFormat(14, 13));
    EXPECT_EQ(NURVO_E_INVALID_NUMSEGM, p.SetSegmentFormat(0, 3));
}
