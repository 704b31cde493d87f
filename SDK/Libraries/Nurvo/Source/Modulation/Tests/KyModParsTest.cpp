// The public modulation record and the simple per-standard records.
#include "Modulation/ModCodTable.h"

#include "Nurvo.h"

#include <gtest/gtest.h>

#include <dvbmd.h>

// Checks parameter records without a device. Apart from the table lookup, each test fills records
// directly or through SetModControl and compares the stored fields, or the code from CheckPars or
// CheckValidity, with expected values. SetModControl takes a modulation type, three integer words
// and an optional record pointer, and may leave an extra record in m_pXtraPars, which the tests
// cast to the type that goes with the modulation type. The rate test at the end also injects
// faults into the dvbmd library and has to clear them again.
TEST(KyModPars, Defaults)
{
    KyModPars p;
    EXPECT_FALSE(p.IsModTypeSet());
    EXPECT_FALSE(p.IsSfnEnable());
    EXPECT_EQ(-9999, p.m_OutputLevel);
    EXPECT_EQ(17, p.m_TxMode);
    EXPECT_EQ(188, p.GetTpSizeSrc());
    EXPECT_EQ(-1, p.m_TsRate.m_Num);
}

TEST(KyModPars, ChannelModelSlotOutsideTheArrayIsOff)
{
    KyModPars p;
    // All slots are switched on first, so a false answer below comes from the range check and not
    // from a slot that happened to be off. Slot 15 is the last one inside; 16, -1 and 1 << 30 must
    // be answered without reading the array.
    for (bool& enable : p.m_CmEnable)
        enable = true;
    EXPECT_TRUE(p.IsCmEnable(15));
    EXPECT_FALSE(p.IsCmEnable(16));
    EXPECT_FALSE(p.IsCmEnable(-1));
    EXPECT_FALSE(p.IsCmEnable(1 << 30));
}

TEST(KyModPars, SetModControlBuildsRecordsAndPresetsRates)
{
    KyModPars p;
    // Without a record, type 32 builds its own from the three words: 0 becomes the code rate,
    // 0x0400 the roll-off and 7 the PLS code. The resulting settings count as DVB-S2X and no
    // longer as plain DVB-S2.
    ASSERT_EQ(NURVO_OK, p.SetModControl(32, 0, 0x0400, 7, nullptr));
    KyDvbS2ModPars* s2 = p.pDvbS2ModPars();
    ASSERT_NE(nullptr, s2);
    EXPECT_EQ(0, s2->m_CodeRate);
    EXPECT_EQ(0x400, s2->m_RollOff);
    EXPECT_EQ(7, s2->m_PlsCode);
    EXPECT_TRUE(p.IsDvbS2X());
    EXPECT_FALSE(p.IsDvbS2());

    // Type 11 needs a record, so null is refused. The refusal still changes the object: the record
    // built above is gone and the type already reads as DVB-T2, so a caller cannot count on the
    // previous settings after a failed call.
    EXPECT_EQ(NURVO_E_INVALID_MODPARS, p.SetModControl(11, 0, 0, 0, nullptr));
    EXPECT_EQ(nullptr, p.m_pXtraPars);
    EXPECT_TRUE(p.IsDvbT2());

    struct
    {
        int type, annex, symRate;
    } presets[] = {{6, 3, 5056941}, {8, 3, 5360537}, {6, 2, 6875000}, {5, 1, 5274000},
                   {10, 0, 10762238}, {55, 0, 10762238}, {9, 0, -1}};
    // One object goes through all rows in order, so a rate left over from the row before would
    // show. The last row depends on that: type 9 must replace the 10762238 of type 55 by -1. Type
    // 6 appears twice because its preset depends on the annex, 5056941 for 3 and 6875000 for 2.
    for (const auto& c : presets)
    {
        ASSERT_EQ(NURVO_OK, p.SetModControl(c.type, c.annex, 0, 0, nullptr));
        EXPECT_EQ(c.symRate, p.m_SymRate) << c.type << "/" << c.annex;
    }
}

TEST(KyModPars, RecordIsADeepCopy)
{
    KyDvbT2Pars t2;
    KyModPars p;
    ASSERT_EQ(NURVO_OK, p.SetModControl(11, -1, -1, -1, &t2));
    ASSERT_NE(static_cast<void*>(&t2), p.m_pXtraPars);
    // Changes the caller's record after the call. The copy must keep 202, the value it had when
    // SetModControl took it, so the caller may reuse or destroy its own record.
    t2.m_Plps[0].m_NumBlocks = 5;
    EXPECT_EQ(202, static_cast<KyDvbT2Pars*>(p.m_pXtraPars)->m_Plps[0].m_NumBlocks);
    // Replacing the type deletes the copy by its own type.
    ASSERT_EQ(NURVO_OK, p.SetModControl(0, 2, 0, -1, &t2));
    // Type 0 keeps no extra record, so the pointer ends up null even though &t2 was passed along.
    EXPECT_EQ(nullptr, p.m_pXtraPars);
}

TEST(KyModPars, IsdbsWordWithoutRecord)
{
    KyModPars p;
    EXPECT_EQ(NURVO_E_INVALID_MODPARS, p.SetModControl(13, 2, 0, 0, nullptr));
    ASSERT_EQ(NURVO_OK, p.SetModControl(13, 1, 0, 0, nullptr));
    // With no record given, the first word decides: 2 is refused, 1 makes a record with m_Flag1
    // set. The cast is unchecked, so it has to match what type 13 stores.
    EXPECT_TRUE(static_cast<KyIsdbsPars*>(p.m_pXtraPars)->m_Flag1);
    EXPECT_EQ(28860000, p.m_SymRate);
}

TEST(KyModPars, IqDirectWithoutRecord)
{
    // The first line of fields holds the arguments, the second the record they must produce. For
    // types 15 and 78126316 the words are mode and rate, with denominator 1; for 78126315 they are
    // numerator and denominator, and the mode becomes 1. The last word is split: 0x302 gives
    // sample format 2 and roll-off 0x300, 0x904 gives 4 and 0x900.
    struct
    {
        int type, x0, x1, x2;
        int mode, num, den, format, rollOff;
    } cases[] = {
        {15, 2, 5000000, 0x302, 2, 5000000, 1, 2, 0x300},
        {78126316, 1, 6000000, 0x1, 1, 6000000, 1, 1, 0},
        {78126315, 10000000, 3, 0x904, 1, 10000000, 3, 4, 0x900},
    };
    for (const auto& c : cases)
    {
        KyModPars p;
        ASSERT_EQ(NURVO_OK, p.SetModControl(c.type, c.x0, c.x1, c.x2, nullptr)) << c.type;
        const auto* iq = static_cast<const KyIqDirectPars*>(p.m_pXtraPars);
        ASSERT_NE(nullptr, iq);
        EXPECT_EQ(c.mode, iq->m_Mode) << c.type;
        EXPECT_EQ(c.num, iq->m_SampRateNum) << c.type;
        EXPECT_EQ(c.den, iq->m_SampRateDen) << c.type;
        EXPECT_EQ(c.format, iq->m_SampFormat) << c.type;
        EXPECT_EQ(c.rollOff, iq->m_RollOff) << c.type;
        EXPECT_TRUE(p.IsIqDirect());
    }
}

TEST(KyModPars, CheckParsOfWordTypes)
{
    // Some rows work in pairs. Types 48 and 49 get the same word, yet just 49 objects to the
    // pilots; without 0x10000000 type 48 reports the frame number. Roll-off 0x300 passes for type
    // 68 and fails for 36. The row with equal PIDs packs 100 both from bit 16 up and into the low
    // bits.
    struct
    {
        const char* name;
        int type, x0, x1, x2;
        NURVO_RESULT expected;
    } cases[] = {
        {"DVB-S ok", 0, 6, 0x0600, -1, NURVO_OK},
        {"DVB-S rate 7", 0, 7, 0, -1, NURVO_E_INVALID_RATE},
        {"DVB-S roll-off 10 %", 0, 2, 0x0400, -1, NURVO_E_INVALID_ROLLOFF},
        {"second DVB-S code", 1, 2, 0, -1, NURVO_E_INVALID_MODE},
        {"ATSC 16-VSB", 10, 1, 64, -1, NURVO_OK},
        {"ATSC constellation 2", 10, 2, 64, -1, NURVO_E_INVALID_CONSTEL},
        {"ATSC 1 tap", 10, 0, 1, -1, NURVO_E_INVALID_NUMTAPS},
        {"annex B 16-QAM", 4, 3, 1, -1, NURVO_E_INVALID_J83ANNEX},
        {"annex B interleaving 11", 6, 3, 11, -1, NURVO_E_INVALID_INTERLVNG},
        {"DTMB pilots ignored", 48, 0x10000000 | 0x100000 | 0x10000 | 0x1000 | 0x100 | 1, 0, 0, NURVO_OK},
        {"ADTB-T without pilots", 49, 0x10000000 | 0x100000 | 0x10000 | 0x1000 | 0x100 | 1, 0, 0,
         NURVO_E_INVALID_PILOTS},
        {"DTMB frame number", 48, 0x100000 | 0x10000 | 0x1000 | 0x100 | 1, 0, 0, NURVO_E_INVALID_USEFRAMENO},
        {"T2-MI rate 0", 51, 0, -1, 4, NURVO_E_INVALID_RATE},
        {"T2-MI equal PIDs", 51, 1000, (1 << 29) | (100 << 16) | 100, 4, NURVO_E_INVALID_ARG},
        {"T2-MI bandwidth 6", 51, 1000, -1, 6, NURVO_E_INVALID_BANDWIDTH},
        {"S2 L3 stray bits", 36, 1000000, 0x1, 0, NURVO_E_INVALID_ARG},
        {"S2X L3 5 %", 68, 1000000, 0x300, 0, NURVO_OK},
        {"S2 L3 5 %", 36, 1000000, 0x300, 0, NURVO_E_INVALID_ROLLOFF},
    };
    for (const auto& c : cases)
    {
        KyModPars p;
        // SetModControl must accept each row, including those with bad values. It stores the
        // words, and judging them is left to CheckPars, so the expected code belongs to the second
        // call.
        ASSERT_EQ(NURVO_OK, p.SetModControl(c.type, c.x0, c.x1, c.x2, nullptr)) << c.name;
        EXPECT_EQ(c.expected, p.CheckPars()) << c.name;
    }
}

TEST(KyModPars, SfnRules)
{
    // The offset range in mode 3 is lopsided: -500000000 and 499999999 pass, 500000000 does not.
    // Modes 1 and 5 refuse an offset of -1. A time difference of 1000001 fails in mode 1, while
    // mode 5 lets -5 through. Whether a mode is allowed also depends on the type: mode 3 passes
    // for 9 and fails for 0.
    struct
    {
        int type;
        int mode;
        int offset;
        int diff;
        NURVO_RESULT expected;
    } cases[] = {
        {9, 3, -500000000, 5, NURVO_OK},
        {9, 3, 499999999, 5, NURVO_OK},
        {9, 3, 500000000, 5, NURVO_E_SFN_INVALID_OFFSET},
        {9, 1, -1, 5, NURVO_E_SFN_INVALID_OFFSET},
        {9, 1, 0, 1000001, NURVO_E_SFN_INVALID_TIMEDIFF},
        {9, 5, 0, -5, NURVO_OK},
        {9, 5, -1, 5, NURVO_E_SFN_INVALID_OFFSET},
        {0, 3, 0, 5, NURVO_E_SFN_INVALID_MODE},
        {51, 4, 0, 5, NURVO_OK},
        {9, 6, 0, 5, NURVO_E_SFN_INVALID_MODE},
    };
    for (const auto& c : cases)
    {
        KyModPars p;
        KyDvbTPars dvbt;
        // Type 51 gets its own three words and type 9 a DVB-T record, so that the modulation
        // settings are accepted and the result comes from the SFN fields set afterwards.
        ASSERT_EQ(NURVO_OK, p.SetModControl(c.type, c.type == 51 ? 1000 : 2, c.type == 51 ? -1 : 0,
                                            c.type == 51 ? 4 : -1, c.type == 9 ? &dvbt : nullptr));
        p.m_SfnMode = c.mode;
        p.m_SfnTimeOffset = c.offset;
        p.m_SfnAllowedTimeDiff = c.diff;
        EXPECT_EQ(c.expected, p.CheckPars()) << c.type << " mode " << c.mode << " offset " << c.offset;
    }
}

TEST(KyModPars, CarrierIdAndChannelModelRules)
{
    KyModPars p;
    ASSERT_EQ(NURVO_OK, p.SetModControl(0, 2, 0, -1, nullptr));
    p.m_CmEnable[0] = true;
    EXPECT_EQ(NURVO_E_CM_UNSUP, p.CheckPars());
    // The slot is switched off again so that the next refusal can come from the carrier ID alone.
    // Type 0 supports neither feature; type 32 accepts the carrier ID.
    p.m_CmEnable[0] = false;
    p.m_DvbCidPars.m_Enable = true;
    EXPECT_EQ(NURVO_E_CID_NOT_SUPPORTED, p.CheckPars());
    ASSERT_EQ(NURVO_OK, p.SetModControl(32, 2, 0, 0, nullptr));
    p.m_DvbCidPars.m_Content = {{0, 1}, {5, 0x123456}};
    EXPECT_EQ(NURVO_OK, p.CheckPars());
    // The map needs key 0 with the value 1: {0, 2} and a map without key 0 both give the format
    // error. Key 32 is reported as a bad ID although key 0 is absent there too, so the ID is
    // judged first. 0x1000000 needs 25 bits and is refused as information.
    struct
    {
        std::map<int, int> content;
        NURVO_RESULT expected;
    } cases[] = {{{{0, 2}}, NURVO_E_CID_INVALID_FORMAT},
                 {{{32, 1}}, NURVO_E_CID_INVALID_ID},
                 {{{0, 1}, {3, 0x1000000}}, NURVO_E_CID_INVALID_INFO},
                 {{{5, 1}}, NURVO_E_CID_INVALID_FORMAT}};
    for (const auto& c : cases)
    {
        KyDvbCidPars cid;
        cid.m_Enable = true;
        cid.m_Content = c.content;
        EXPECT_EQ(c.expected, cid.CheckValidity());
    }
}

TEST(ModCodTable, Lookups)
{
    struct
    {
        int type, rate, frame;
        NURVO_RESULT expected;
        int index;
    } cases[] = {
        {32, 2, 0, NURVO_OK, 14},
        {32, 12, 8, NURVO_E_FECFRAMESIZE, -1},
        {32, 37, 0, NURVO_E_INVALID_RATE, -1},
        {99, 0, 0, NURVO_E_INVALID_MODTYPE, -1},
        {-1, 0, 0, NURVO_E_INVALID_MODTYPE, -1},
        {32, -1, 0, NURVO_E_INVALID_RATE, -1},
        {32, 0, -1, NURVO_E_FECFRAMESIZE, -1},
        {35, 12, 0, NURVO_OK, 56},
        {32, 20, 0, NURVO_OK, 58},
        {66, 2, 0, NURVO_OK, 99},
        {32, 18, 8, NURVO_OK, 100},
        {35, 33, 8, NURVO_OK, 116},
        {57, 17, 0, NURVO_OK, 117},
        {58, 16, 4, NURVO_OK, 118},
        {59, 18, 8, NURVO_OK, 122},
        {58, 8, 8, NURVO_OK, 128},
    };
    for (const auto& c : cases)
    {
        // 77 is a marker that no row expects. Rows that fail want -1, which shows that the lookup
        // writes the index on failure as well.
        int index = 77;
        EXPECT_EQ(c.expected, ModCodTable::DvbS2X_2TableIdx(c.type, c.rate, c.frame, index))
            << c.type << "/" << c.rate << "/" << c.frame;
        EXPECT_EQ(c.index, index) << c.type << "/" << c.rate << "/" << c.frame;
    }
    int filled = 0;
    for (int i = 0; i < ModCodTable::NUM_ENTRIES; i++)
    {
        const ModCodTable::Entry& e = ModCodTable::At(i);
        // The flag follows the position, also for empty slots: index 56 is first generation, 58 is
        // where DVB-S2X starts. Empty slots have a negative m_ModType and are not counted, so 116
        // are filled although an index of 128 occurs above.
        EXPECT_EQ(i >= 58, e.m_DvbS2X) << i;
        filled += e.m_ModType >= 0 ? 1 : 0;
    }
    // 52 first-generation, 55 second-generation and 9 very-low-SNR entries.
    EXPECT_EQ(52 + 55 + 9, filled);
}

TEST(KyDvbS2ModPars, CheckValidityOrder)
{
    auto make = [](int type, int rate, int frame) {
        KyDvbS2ModPars s;
        s.m_ModType = type;
        s.m_CodeRate = rate;
        s.m_FecFrame = frame;
        return s;
    };
    KyDvbS2ModPars def;
    // A default record has no modulation type yet, and that is reported before anything else.
    EXPECT_EQ(NURVO_E_INVALID_MODTYPE, def.CheckValidity());
    // Rows start from an accepted record and spoil one thing, so the code can be traced to that
    // change. The APSK flag 0x80 depends on the type: refused on 32, accepted on 34. The HEM row
    // needs two changes, because the zero symbol rate is tested together with input kind 1.
    struct
    {
        const char* name;
        KyDvbS2ModPars pars;
        NURVO_RESULT expected;
    } cases[] = {
        {"valid", make(32, 0, 0), NURVO_OK},
        {"pilots 2", [&] { auto s = make(32, 0, 0); s.m_Pilots = 2; return s; }(), NURVO_E_INVALID_ARG},
        {"roll-off 3 %", [&] { auto s = make(32, 0, 0); s.m_RollOff = 0x200; return s; }(), NURVO_E_INVALID_ROLLOFF},
        {"APSK flag on QPSK", [&] { auto s = make(32, 0, 0); s.m_ApskOption = 0x80; return s; }(), NURVO_E_INVALID_CONSTEL},
        {"APSK flag on 16APSK", [&] { auto s = make(34, 1, 0); s.m_ApskOption = 0x80; return s; }(), NURVO_OK},
        {"TS with GSE label 0", [&] { auto s = make(32, 0, 0); s.m_GseLabel = 0; return s; }(), NURVO_E_INVALID_ARG},
        {"HEM without symbol rate", [&] { auto s = make(32, 0, 0); s.m_InputKind = 1; s.m_SymRate = 0; return s; }(),
         NURVO_E_INVALID_SYMRATE},
        {"option word", [&] { auto s = make(32, 0, 0); s.m_S2xOption = 0x20000; return s; }(), NURVO_E_INVALID_ARG},
    };
    for (auto& c : cases)
        EXPECT_EQ(c.expected, c.pars.CheckValidity()) << c.name;
}

TEST(KyDvbTPars, CheckValidityAndEquality)
{
    KyDvbTPars t;
    EXPECT_EQ(NURVO_OK, t.CheckValidity());
    t.m_TransMode = 0x30000;
    t.m_Interleaving = 0x1000;
    EXPECT_EQ(NURVO_E_INVALID_INTERLVNG, t.CheckValidity());
    struct
    {
        const char* name;
        // Lambdas without captures convert to plain function pointers. Each one spoils a single
        // field of a fresh record, and a fresh record passed above, so the code comes from that
        // field. 65536 is the first cell ID that does not fit in 16 bits.
        void (*change)(KyDvbTPars&);
        NURVO_RESULT expected;
    } cases[] = {
        {"hierarchy", [](KyDvbTPars& p) { p.m_Hierarchy = 5; }, NURVO_E_INVALID_MODPARS},
        {"rate 3", [](KyDvbTPars& p) { p.m_CodeRateLp = 3; }, NURVO_E_INVALID_RATE},
        {"bandwidth 5", [](KyDvbTPars& p) { p.m_Bandwidth = 5; }, NURVO_E_INVALID_BANDWIDTH},
        {"constellation", [](KyDvbTPars& p) { p.m_Constellation = 0x40; }, NURVO_E_INVALID_CONSTEL},
        {"guard", [](KyDvbTPars& p) { p.m_GuardInterval = 0x500; }, NURVO_E_INVALID_GUARD},
        {"mode", [](KyDvbTPars& p) { p.m_TransMode = 0x40000; }, NURVO_E_INVALID_TRANSMODE},
        {"cell id", [](KyDvbTPars& p) { p.m_CellId = 65536; }, NURVO_E_INVALID_MODPARS},
        {"DVB-H bits", [](KyDvbTPars& p) { p.m_DvbhHp = 0x1; }, NURVO_E_INVALID_MODPARS},
    };
    for (const auto& c : cases)
    {
        KyDvbTPars p;
        c.change(p);
        EXPECT_EQ(c.expected, p.CheckValidity()) << c.name;
    }
    KyDvbTPars a;
    KyDvbTPars b;
    b.m_CodeRateLp = 2;
    EXPECT_TRUE(a == b);    // the low-priority rate counts only with hierarchy
    // Both records get the same hierarchy, so the low-priority rate is still the one difference,
    // and now it makes them unequal.
    a.m_Hierarchy = b.m_Hierarchy = 0x1000000;
    EXPECT_TRUE(a != b);
}

TEST(SimpleRecords, CheckValidityTables)
{
    // The bandwidth is judged by mode: 9000 passes in mode 0 and fails in mode 1, which accepts
    // 100000. An unknown mode is reported as such, whatever the bandwidth.
    auto drm = [](int mode, int bw) {
        KyDrmPars d;
        d.m_Mode = mode;
        d.m_Bandwidth = bw;
        return d.CheckValidity();
    };
    EXPECT_EQ(NURVO_OK, drm(0, 9000));
    EXPECT_EQ(NURVO_E_INVALID_BANDWIDTH, drm(1, 9000));
    EXPECT_EQ(NURVO_OK, drm(1, 100000));
    EXPECT_EQ(NURVO_E_INVALID_MODE, drm(2, 0));
    KyDrmPars d1;
    KyDrmPars d2;
    d2.m_Bandwidth = 9000;
    EXPECT_TRUE(d1 == d2);

    auto iq = [](int rollOff, int format, int mode) {
        KyIqDirectPars p;
        p.m_RollOff = rollOff;
        p.m_SampFormat = format;
        p.m_Mode = mode;
        return p.CheckValidity();
    };
    EXPECT_EQ(NURVO_OK, iq(0xD00, 255, 2));
    EXPECT_EQ(NURVO_E_INVALID_ROLLOFF, iq(0x200, 0, 0));
    EXPECT_EQ(NURVO_E_INVALID_FORMAT, iq(0, 5, 0));
    EXPECT_EQ(NURVO_E_INVALID_MODE, iq(0, 0, 3));

    KyIsdbsPars s;
    s.m_UseTmcc = true;
    s.m_TsId[0] = 1;
    EXPECT_EQ(NURVO_OK, s.CheckValidity());
    // The record was valid just before, so the failure comes from this entry: slot 7 refers to
    // stream 1, while the test has filled in an ID for stream 0 alone.
    s.m_SlotTs[7] = 1;
    EXPECT_EQ(NURVO_E_INVALID_PARS, s.CheckValidity());

    KyIsdbS3Pars s3;
    s3.m_SymRate = 33756099;
    EXPECT_EQ(NURVO_E_INVALID_RATE, s3.CheckValidity());
    KyAtsc3StltpPars stltp;
    stltp.m_Bandwidth = 3;
    EXPECT_EQ(NURVO_E_INVALID_BANDWIDTH, stltp.CheckValidity());
}

TEST(KyCmmbPars, RateFromStreamSample)
{
    KyCmmbPars c;
    std::vector<unsigned char> data(3000000, 0);
    EXPECT_EQ(NURVO_E_INVALID_TSTYPE, c.RetrieveTsRateFromTs(data.data(), 3000000));
    // The size is judged before the content: the same zero bytes give the load error when one byte
    // is short of 3,000,000, and the type error at full size because no packet starts with 0x47.
    EXPECT_EQ(NURVO_E_INSUF_LOAD, c.RetrieveTsRateFromTs(data.data(), 2999999));
    EXPECT_EQ(5826496, c.m_TsRate);

    // A sample of 188-byte packets with a clock reference every 1,000
    // packets 10 ms apart: 188,000 bytes per 10 ms.
    for (size_t i = 0; i + 188 <= data.size(); i += 188)
    {
        unsigned char* p = data.data() + i;
        p[0] = 0x47;
        size_t packet = i / 188;
        if (packet % 1000 != 0)
            continue;
        // The clock base counts at 90 kHz, so 10 ms are 900 ticks. The bytes below form an
        // adaptation field of length 7 with the clock flag set and the 33-bit base spread over
        // five bytes. For base 900, p[8] is 1, p[9] is 0xC2 and p[10] is 0.
        long long base = 900LL * static_cast<long long>(packet / 1000);
        p[3] = 0x20;
        p[4] = 7;
        p[5] = 0x10;
        p[6] = static_cast<unsigned char>(base >> 25);
        p[7] = static_cast<unsigned char>(base >> 17);
        p[8] = static_cast<unsigned char>(base >> 9);
        p[9] = static_cast<unsigned char>(base >> 1);
        p[10] = static_cast<unsigned char>((base & 1) << 7);
    }
    ASSERT_EQ(NURVO_OK, c.RetrieveTsRateFromTs(data.data(), 3000000));
    // 188,000 bytes are 1,504,000 bits per 10 ms, which makes 150,400,000 bits per second.
    EXPECT_EQ(150400000, c.m_TsRate);
    c.m_TsRate = 1;
    for (int fault : {1, 2, 3})
    {
        dvbmd_inject_fault("cmmb_rate", fault, 0);
        EXPECT_EQ(NURVO_E_INVALID_TSTYPE, c.RetrieveTsRateFromTs(data.data(), 3000000)) << fault;
    }
    // The injected fault is state of the library and not of the record, so it is cleared here
    // before it can reach other tests. The rate is still the 1 set before the loop: a failed call
    // does not write it.
    dvbmd_inject_fault(nullptr, 0, 0);
    EXPECT_EQ(1, c.m_TsRate);
}
