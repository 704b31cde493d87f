// The public rate functions against the figures of the standards.
#include "Modulation/KyModGlobal.h"

#include "Nurvo.h"

#include <gtest/gtest.h>

#include <dvbmd.h>

namespace {

// Checks the rate and bandwidth functions with known parameter sets, in both directions between
// symbol rate and TS rate. Simple standards pass their settings as three integers, while others
// pass a record, built here by small helpers or left at its defaults. Outputs start at -7, a value
// no call should produce, so a result that was not stored can be told from a wrong one. The public
// functions leave their outputs alone on refusal, whereas KyModGlobal::ModPars2TsRate sets a
// fraction of -1/1 when there is no TS rate.
KyDvbTPars DvbT8k64Qam23(int guard)
{
    KyDvbTPars t;
    t.m_Bandwidth = 4;
    t.m_TransMode = 0x20000;
    t.m_Constellation = 0x30;
    t.m_CodeRateHp = 1;
    t.m_GuardInterval = guard;
    return t;
}

KyIsdbtPars Isdbt13Seg64Qam34()
{
    KyIsdbtPars p;
    p.m_ParXtra0 = 0x1612D;
    p.m_DoMux = true;
    p.m_FilledOut = true;
    p.m_BType = 0;
    p.m_Mode = 3;
    p.m_Guard = 2;
    p.m_PartialRx = 0;
    // All 13 segments go to the first layer and the other two get none, so a single layer carries
    // the whole programme rate.
    p.m_LayerPars[0] = {13, 3, 2, 2, 0};
    p.m_LayerPars[1] = {0, 0, 0, 0, 0};
    p.m_LayerPars[2] = {0, 0, 0, 0, 0};
    return p;
}

// The meaning of x0 to x2 depends on modType: x0 = 2 is code rate 3/4 for DVB-S but annex A for
// QAM.
struct SymRateCase
{
    const char* name;
    int modType, x0, x1, x2, symRate;
    int expected;
};

} // namespace

TEST(ModRates, TsRatesOfSymbolRateStandards)
{
    // Results are rounded to the nearest bit per second. DVB-S: 27.5e6 * 2 * 3/4 * 188/204 =
    // 38014705.9, giving 38014706. DVB-S2 counts whole frames: 48328 data bits in 32490 symbols,
    // or in 33282 with pilots, which explains the lower second figure.
    const SymRateCase cases[] = {
        {"DVB-S QPSK 3/4", 0, 2, 0, -1, 27500000, 38014706},
        {"DVB-S2 QPSK 3/4 normal, no pilots", 32, 2, 0x0, 0, 27500000, 40905509},
        {"DVB-S2 QPSK 3/4 normal, pilots", 32, 2, 0x1, 0, 27500000, 39932095},
        {"J.83 A 256-QAM", 8, 2, 0, -1, 6875000, 50686275},
        {"J.83 B 64-QAM", 6, 3, 1, -1, 5056941, 26970352},
        {"J.83 B 256-QAM", 8, 3, 1, -1, 5360537, 38810701},
        {"ATSC 8-VSB", 10, 0, 64, -1, 10762238, 19392659},
    };
    for (const SymRateCase& c : cases)
    {
        int rate = -7;
        EXPECT_EQ(NURVO_OK, NurvoModPars2TsRate(rate, c.modType, c.x0, c.x1, c.x2, c.symRate)) << c.name;
        EXPECT_EQ(c.expected, rate) << c.name;
    }
}

TEST(ModRates, TsRatesOfRecordStandards)
{
    // The two records differ only in guard interval, 1/32 and 1/4. The symbol grows from 924 to
    // 1120 microseconds with the same payload, so 24128342 falls to 19905882.
    KyDvbTPars t32 = DvbT8k64Qam23(0x100);
    KyDvbTPars t4 = DvbT8k64Qam23(0x400);
    KyDvbT2Pars t2;
    KyDvbT2Pars t2Rate23;
    t2Rate23.m_Plps[0].m_CodeRate = 2;
    auto dvbt = [](KyDvbTPars& p) {
        int rate = -7;
        EXPECT_EQ(NURVO_OK, NurvoModPars2TsRate(rate, p, 0));
        return rate;
    };
    auto dvbt2 = [](KyDvbT2Pars& p) {
        int rate = -7;
        EXPECT_EQ(NURVO_OK, NurvoModPars2TsRate(rate, p, 0));
        return rate;
    };
    EXPECT_EQ(24128342, dvbt(t32));
    EXPECT_EQ(19905882, dvbt(t4));
    EXPECT_EQ(36140759, dvbt2(t2));
    EXPECT_EQ(40214645, dvbt2(t2Rate23));
}

TEST(ModRates, IsdbtLayerRateThroughComputeRates)
{
    KyIsdbtPars p = Isdbt13Seg64Qam34();
    // ComputeRates writes its results back into the record, so the fields below are valid only
    // after it succeeds.
    ASSERT_EQ(NURVO_OK, p.ComputeRates());
    EXPECT_NEAR(18255835, p.m_LayerPars[0].m_BitRate, 1);
    EXPECT_EQ(0, p.m_LayerPars[1].m_BitRate);
    // The broadcast stream of a 6 MHz channel: four times 512/63 MHz.
    EXPECT_EQ(32507936, p.m_TotalRate);
}

TEST(ModRates, SymbolRateIsTheInverse)
{
    int sym = -7;
    // The TS rate fed in is already rounded; the exact inverse is about 27500000.09, so the result
    // must be rounded to return to the original figure.
    ASSERT_EQ(NURVO_OK, NurvoModPars2SymRate(sym, 0, 2, 0, -1, 38014706));
    EXPECT_EQ(27500000, sym);
    // QAM annex A with no TS rate answers the preset symbol rate.
    ASSERT_EQ(NURVO_OK, NurvoModPars2SymRate(sym, 8, 2, 0, -1, -1));
    EXPECT_EQ(6875000, sym);
}

TEST(ModRates, RefusedParametersStoreNothing)
{
    int rate = -7;
    EXPECT_EQ(NURVO_E_INVALID_RATE, NurvoModPars2TsRate(rate, 0, 7, 0, -1, 27500000));
    EXPECT_EQ(-7, rate);
    EXPECT_EQ(NURVO_E_INVALID_MODPARS, NurvoModPars2TsRate(rate, 11, -1, -1, -1, nullptr, -1));
    EXPECT_EQ(-7, rate);
    int bandwidth = -7;
    int sampleRate = -7;
    EXPECT_EQ(NURVO_E_INVALID_MODPARS,
              NurvoModPars2Bandwidth(bandwidth, sampleRate, 11, -1, -1, -1, nullptr, -1));
    EXPECT_EQ(-7, bandwidth);
    int sym = -7;
    KyDvbTPars t = DvbT8k64Qam23(0x100);
    // The record and the TS rate are both valid here. The call is refused because DVB-T has no
    // symbol rate to give, not because of a bad argument.
    EXPECT_EQ(NURVO_E_NO_SYMRATE, NurvoModPars2SymRate(sym, 9, -1, -1, -1, &t, 24128342));
    EXPECT_EQ(-7, sym);
}

TEST(ModRates, GseLiteHemHasNoTsRate)
{
    KyDvbS2ModPars s2;
    s2.m_ModType = 32;
    s2.m_CodeRate = 2;
    s2.m_FecFrame = 0;
    s2.m_InputKind = 1;
    s2.m_GseLabel = 0;
    s2.m_SymRate = 27500000;
    KyFraction rate(5, 1);
    EXPECT_EQ(NURVO_E_NO_TSRATE, KyModGlobal::ModPars2TsRate(rate, 32, -1, -1, -1, &s2, -1));
    EXPECT_EQ(-1, rate.m_Num);
    EXPECT_EQ(1, rate.m_Den);
}

TEST(ModRates, BandwidthAndSampleRate)
{
    struct
    {
        const char* name;
        int modType, x0, x1, x2;
        void* record;
        int bandwidth;
        int sampleRate;
    } cases[] = {
        {"DTMB 8 MHz", 48, 0x10000000 | 0x200000 | 0x30000 | 0x4000 | 0x200 | 4, 0, 0, nullptr, 8000000, 7560000},
        {"DAB", 53, -1, -1, -1, nullptr, 1712000, 2048000},
        {"T2-MI code 15", 51, 1000000, -1, 15, nullptr, 8000000, 9142857},
    };
    for (const auto& c : cases)
    {
        int bw = -7;
        int sr = -7;
        ASSERT_EQ(NURVO_OK, NurvoModPars2Bandwidth(bw, sr, c.modType, c.x0, c.x1, c.x2, c.record, -1)) << c.name;
        EXPECT_EQ(c.bandwidth, bw) << c.name;
        EXPECT_EQ(c.sampleRate, sr) << c.name;
    }
}
