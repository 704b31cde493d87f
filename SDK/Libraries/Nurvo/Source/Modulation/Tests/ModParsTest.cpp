// Decisions of the modulation model per model role and the kit block.
#include "Modulation/ModPars.h"

#include "Hal/ModelTypes.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Drives ModPars through its setters, then checks either the decisions it derives or the kit block
// it builds. Model properties such as m_TypeNumber, m_HasAd9789 and the sample rate limits are
// written straight into public members, so no device is needed. SetModControl comes before any
// decision that depends on the modulation. pRvPars then converts the settings into a block, which
// stays valid until a change such as a new TS rate clears m_RvParsValid. The block's untyped
// params are cast to the area of the modulator expected. kNoRate, with its negative numerator,
// stands for "no TS rate given".
const KyFraction kNoRate(-1, 1);

// Type 8 with annex code 2 is 256-QAM in J.83 annex A. A failing ASSERT_EQ returns from this
// helper only, so the calling test records the failure and still runs on.
void SetQamA(ModPars& m, int type = 8)
{
    ASSERT_EQ(NURVO_OK, m.SetModControl(type, 2, 0, -1, nullptr));
}

} // namespace

TEST(ModPars, SetterRanges)
{
    ModPars m;
    EXPECT_EQ(NURVO_E_NUM_CHAN, m.SetMultiModConfig(0, 1));
    EXPECT_EQ(NURVO_E_NUM_CHAN, m.SetMultiModConfig(5, 1));
    // The setter checks just the carrier count. That modulation type 0 cannot be sent on several
    // carriers comes out later, in CheckMultiModPars, so a caller needs both results.
    ASSERT_EQ(NURVO_OK, m.SetMultiModConfig(2, 8000000));
    ASSERT_EQ(NURVO_OK, m.SetModControl(0, 2, 0, -1, nullptr));
    EXPECT_EQ(NURVO_E_MULTIMOD_UNSUP, m.CheckMultiModPars());

    KyCmPars cm;
    EXPECT_EQ(NURVO_E_CM_CHANNEL, m.SetChannelModelling(true, cm, 16));
    // One path too many for a valid channel. The call fails, yet the enable flag of channel 1 is
    // set afterwards, so an error here does not mean that the state is unchanged.
    cm.m_Paths.resize(33);
    EXPECT_EQ(NURVO_E_CM_NUMPATHS, m.SetChannelModelling(true, cm, 1));
    EXPECT_TRUE(m.m_ModPars.m_CmEnable[1]);

    KyFilterPars filter;
    // 64 coefficients is the last accepted length and 65 the first refused, which pins the limit
    // from both sides.
    filter.m_FiltCoeffs.resize(64);
    EXPECT_EQ(NURVO_OK, m.SetCustomRollOff(true, filter));
    filter.m_FiltCoeffs.resize(65);
    EXPECT_EQ(NURVO_E_INVALID_ROLLOFF, m.SetCustomRollOff(true, filter));
}

TEST(ModPars, PathsAreNormalisedAndMerged)
{
    ModPars m;
    KyCmPars cm;
    // The smallest delay, 5, is subtracted from each path, so the delays become 0 and 2. The first
    // and third entries are identical and merge into one by adding their powers: twice 10^-0.3 is
    // about 1.0024, an attenuation of about -0.01 dB. Adding the decibel figures instead would
    // fail the last check.
    cm.m_Paths = {{0, 3.0, 5.0, 0.0, 0.0}, {1, 1.0, 7.0, 0.0, 10.0}, {0, 3.0, 5.0, 0.0, 0.0}};
    ASSERT_EQ(NURVO_OK, m.SetChannelModelling(true, cm, 0));
    const std::vector<KyCmPath>& paths = m.m_ModPars.m_CmPars[0].m_Paths;
    ASSERT_EQ(2u, paths.size());
    EXPECT_DOUBLE_EQ(0.0, paths[0].m_Delay);
    EXPECT_DOUBLE_EQ(2.0, paths[1].m_Delay);
    EXPECT_NEAR(-10.0 * std::log10(2.0 * std::pow(10.0, -0.3)), paths[0].m_Attenuation, 1e-12);
}

TEST(ModPars, NegativeTsRateKeepsTheBlock)
{
    ModPars m;
    SetQamA(m);
    // Building the block is what sets m_RvParsValid; without this call the checks below would have
    // nothing to invalidate.
    ASSERT_NE(nullptr, m.pRvPars());
    ASSERT_TRUE(m.m_RvParsValid);
    // A negative rate carries no new setting, so the block built above can stay. A real rate
    // changes the derived values and has to clear the flag.
    m.SetTsRate(kNoRate);
    EXPECT_TRUE(m.m_RvParsValid);
    m.SetTsRate(KyFraction(38000000, 1));
    EXPECT_FALSE(m.m_RvParsValid);
}

TEST(ModPars, DecisionsPerModelRole)
{
    // The IQ and swm answers are separate decisions: Kestrel needs both, while Heron without
    // classic modulation needs swm but takes no IQ samples. Mode and hardware type come out the
    // same in the three rows, so they must not depend on those two answers.
    struct
    {
        const char* name;
        int typeNumber;
        bool classic;
        bool iqUsed;
        bool swm;
        int mode;
        int hwType;
    } cases[] = {
        {"classic card", ModelTypes::EGRET, true, false, false, 5, 0},
        {"Kestrel", ModelTypes::KESTREL, false, true, true, 5, 0},
        {"Heron without classic modulation", ModelTypes::HERON, false, false, true, 5, 0},
    };
    for (const auto& c : cases)
    {
        ModPars m;
        m.m_TypeNumber = c.typeNumber;
        m.m_ClassicHwMod = c.classic;
        ASSERT_EQ(NURVO_OK, m.SetModControl(0, 2, 0, -1, nullptr));
        m.SetTsRate(KyFraction(38014706, 1));
        EXPECT_EQ(c.iqUsed, m.IsIqSamplesUsed(kNoRate)) << c.name;
        EXPECT_EQ(c.swm, m.ReqSwm(kNoRate)) << c.name;
        ASSERT_EQ(NURVO_OK, m.DetermineModMode(false)) << c.name;
        EXPECT_EQ(c.mode, m.m_HwModMode) << c.name;
        EXPECT_EQ(c.hwType, m.m_HwModType) << c.name;
    }
}

TEST(ModPars, RequiresSrcAtTheLimits)
{
    ModPars m;
    SetQamA(m);
    m.m_SampRateHwAbsMin = m.m_SampRateHwMin = 7000000;
    m.m_SampRateHwAbsMax = m.m_SampRateHwMax = 8000000;
    m.m_SampRateSrcMin = 1000000;
    m.m_SampRateSrcMax = 8000000;
    m.SetSymRate(6875000);
    // 6.875 MBd below the generator's minimum: the converter is needed.
    EXPECT_TRUE(m.RequiresSrc(kNoRate));
    EXPECT_TRUE(m.IsIqSamplesUsed(kNoRate));
    // Lowering the minimum to 6 MHz puts 6.875 MBd inside the generator's range of 6 to 8 MHz, and
    // both answers flip together: IQ samples were needed here just because of the converter.
    m.m_SampRateHwMin = m.m_SampRateHwAbsMin = 6000000;
    EXPECT_FALSE(m.RequiresSrc(kNoRate));
    EXPECT_FALSE(m.IsIqSamplesUsed(kNoRate));
    // A TS rate that needs more than the maximum, with a converter that goes
    // no further, keeps the generator.
    EXPECT_FALSE(m.RequiresSrc(KyFraction(70000000, 1)));
    // 70 Mbit/s needs 70e6 * 204 / 188 / 8, about 9.49 MBd, which is beyond the generator's 8 MHz
    // and also beyond this 9 MHz. The converter is still chosen, because it reaches further than
    // the generator.
    m.m_SampRateSrcMax = 9000000;
    EXPECT_TRUE(m.RequiresSrc(KyFraction(70000000, 1)));
}

TEST(ModPars, IqPackingChoice)
{
    // The offered value is a bit mask, but the result is not simply the number of a set bit: 0x4 |
    // 0x8 gives 4 or 5. Nor does the result follow the bus speed in one direction, as 500 gives 4
    // while both 400 and 700 give 5. A bus value of -1 must still yield a packing.
    struct
    {
        int offered;
        int bus;
        int expected;
    } cases[] = {
        {0x1, 100, 0}, {0x1, -1, 0}, {0x4 | 0x8, 500, 4}, {0x4 | 0x8, 400, 5},
        {0x4 | 0x8, 700, 5}, {0x2 | 0x20, 100, 6}, {0x20 | 0x8, -1, 1},
    };
    for (const auto& c : cases)
    {
        ModPars m;
        m.m_SuppIqPacking = c.offered;
        m.m_BusBandwidthMbps = c.bus;
        KyIqDirectPars iq;
        iq.m_SampRateNum = 10000000;
        iq.m_SampFormat = 0;
        ASSERT_EQ(NURVO_OK, m.SetModControl(78126316, 0, 0, 0, &iq));
        EXPECT_EQ(c.expected, m.DetermineIqPacking()) << c.offered << " at " << c.bus;
    }
}

TEST(ModPars, FiltersAndScale)
{
    ModPars m;
    KyDvbTPars t;
    ASSERT_EQ(NURVO_OK, m.SetModControl(9, -1, -1, -1, &t));
    EXPECT_EQ(0, m.GetRollOffOrLpFilter(false));
    EXPECT_EQ(15, m.GetRollOffOrLpFilter(true));
    ASSERT_EQ(NURVO_OK, m.SetModControl(6, 3, 1, -1, nullptr));
    EXPECT_EQ(8, m.GetRollOffOrLpFilter(false));
    // With two carriers the roll-off choice of the single carrier, 8, no longer applies and the
    // answer falls to 0, although the modulation itself is unchanged.
    m.SetMultiModConfig(2, 8000000);
    EXPECT_EQ(0, m.GetRollOffOrLpFilter(false));

    struct
    {
        int type;
        int annex;
        bool ad9789;
        int typeNumber;
        bool hwModPossible;
        double expected;
    } scale[] = {
        {6, 1, false, -1, true, 1.006},  {6, 2, false, -1, true, 1.0125},
        {8, 1, false, -1, true, 0.9916}, {7, 2, true, -1, true, 1.435},
        {4, 2, false, ModelTypes::MERLIN, false, 0.631},
    };
    for (const auto& c : scale)
    {
        ModPars q;
        q.m_HasAd9789 = c.ad9789;
        q.m_TypeNumber = c.typeNumber;
        q.m_HwModPossible = c.hwModPossible;
        ASSERT_EQ(NURVO_OK, q.SetModControl(c.type, c.annex, 0, -1, nullptr));
        // The mode is set by hand since DetermineModMode is not run here. The factor starts at 0,
        // which no row expects, so a call that stores nothing is noticed.
        q.m_HwModMode = 4;
        double f = 0;
        q.DetermineScaleFactor(f);
        EXPECT_DOUBLE_EQ(c.expected, f) << c.type << "/" << c.annex;
    }
}

TEST(ModPars, BandwidthPerStandard)
{
    ModPars m;
    KyDvbT2Pars t2;
    t2.m_Bandwidth = 0;
    ASSERT_EQ(NURVO_OK, m.SetModControl(11, -1, -1, -1, &t2));
    EXPECT_EQ(1700000, m.GetBandwidth());
    KyDrmPars drm;
    drm.m_Mode = 1;
    ASSERT_EQ(NURVO_OK, m.SetModControl(71, -1, -1, -1, &drm));
    EXPECT_EQ(100000, m.GetBandwidth());
    // SetModControl accepts this combination; the refusal shows only as -1 from GetBandwidth, so
    // callers must test for a negative bandwidth.
    ASSERT_EQ(NURVO_OK, m.SetModControl(3, 3, 0, -1, nullptr));
    EXPECT_EQ(-1, m.GetBandwidth());   // annex B takes only 64- and 256-QAM
}

TEST(ModParsKit, BlockOfQamAnnexA)
{
    ModPars m;
    SetQamA(m);
    m.SetTsRate(KyFraction(38000000, 1));
    RvModulatorPars* block = m.pRvPars();
    ASSERT_NE(nullptr, block);
    EXPECT_EQ(&dvbc_modulator, block->modulator);
    // params has no type of its own, so the cast is valid only for the modulator checked just
    // above.
    auto* area = static_cast<RvDvbcPars*>(block->params);
    EXPECT_EQ(RV_IN_TS188, area->c.input_format);
    EXPECT_EQ(RV_OUT_SYM_QAM, area->c.output_format);
    EXPECT_FLOAT_EQ(9042.0f, area->c.amplitude);
    EXPECT_EQ(4, area->qam_type);
    // 38 Mbit/s at 8 bits per symbol with Reed-Solomon: 38e6 * 204 / 188 / 8.
    EXPECT_EQ(5154255, m.m_ModPars.m_SymRate);
    EXPECT_EQ(5154255, area->symbol_rate);
}

TEST(ModParsKit, AmplitudePerRole)
{
    struct
    {
        int typeNumber;
        bool ad9789;
        float expected;
    } cases[] = {
        {ModelTypes::HERON, false, 13427.0f},
        {ModelTypes::EGRET, true, 8992.925f},
        {ModelTypes::EGRET, false, 8926.311f},
    };
    for (const auto& c : cases)
    {
        ModPars m;
        m.m_TypeNumber = c.typeNumber;
        m.m_HasAd9789 = c.ad9789;
        ASSERT_EQ(NURVO_OK, m.SetModControl(10, 0, 64, -1, nullptr));
        RvModulatorPars* block = m.pRvPars();
        ASSERT_NE(nullptr, block);
        // Reading the amplitude through RvCommonPars works whichever modulator was chosen,
        // provided the common part is at the start of the area.
        EXPECT_FLOAT_EQ(c.expected, static_cast<RvCommonPars*>(block->params)->amplitude);
        EXPECT_EQ(0, static_cast<RvVsbPars*>(block->params)->custom_symbol_rate);
    }
    ModPars m;
    ASSERT_EQ(NURVO_OK, m.SetModControl(10, 0, 64, -1, nullptr));
    // 10 MBd is not the 8-VSB rate of about 10.762 MBd, so the block must be marked as having its
    // own symbol rate. The cases above set no rate and expect the mark to stay 0.
    m.SetSymRate(10000000);
    ASSERT_NE(nullptr, m.pRvPars());
    EXPECT_EQ(1, static_cast<RvVsbPars*>(m.pRvPars()->params)->custom_symbol_rate);

    KyDvbTPars t;
    t.m_Bandwidth = 5;
    ModPars classic;
    classic.m_TypeNumber = ModelTypes::EGRET;
    ASSERT_EQ(NURVO_OK, classic.SetModControl(9, -1, -1, -1, &t));
    // KyModPars2RvPars is called directly because it gives the error code, where pRvPars gives
    // only a pointer. The same bandwidth is refused for the classic model and accepted for the IQ
    // model below.
    EXPECT_EQ(NURVO_E_INVALID_BANDWIDTH, classic.KyModPars2RvPars());
    ModPars iqModel;
    iqModel.m_TypeNumber = ModelTypes::KESTREL;
    ASSERT_EQ(NURVO_OK, iqModel.SetModControl(9, -1, -1, -1, &t));
    EXPECT_EQ(NURVO_OK, iqModel.KyModPars2RvPars());
}

TEST(ModParsKit, SeveralCarriers)
{
    struct
    {
        int n;
        int offsets[4];
    } cases[] = {{2, {-4000000, 4000000}}, {3, {-8000000, 0, 8000000}}};
    // Carriers lie symmetrically around the centre at (i - (n - 1) / 2) * spacing: with 8 MHz, two
    // sit at -4 and +4 MHz and three at -8, 0 and +8 MHz. Each amplitude is divided by sqrt(n), so
    // n carriers together carry the power of the single one.
    for (const auto& c : cases)
    {
        ModPars single;
        ModPars multi;
        KyDvbTPars t;
        ASSERT_EQ(NURVO_OK, single.SetModControl(9, -1, -1, -1, &t));
        ASSERT_EQ(NURVO_OK, multi.SetModControl(9, -1, -1, -1, &t));
        ASSERT_EQ(NURVO_OK, multi.SetMultiModConfig(c.n, 8000000));
        RvModulatorPars* one = single.pRvPars();
        RvModulatorPars* block = multi.pRvPars();
        ASSERT_NE(nullptr, one);
        ASSERT_NE(nullptr, block);
        EXPECT_EQ(&multimod_modulator, block->modulator);
        auto* area = static_cast<RvMultimodPars*>(block->params);
        ASSERT_EQ(c.n, area->num_carriers);
        float amplitude = static_cast<RvCommonPars*>(one->params)->amplitude;
        for (int i = 0; i < c.n; i++)
        {
            EXPECT_EQ(&dvbt_modulator, area->carriers[i].modulator);
            EXPECT_EQ(c.offsets[i], area->carriers[i].freq_offset);
            EXPECT_FLOAT_EQ(static_cast<float>(amplitude / std::sqrt(static_cast<double>(c.n))),
                            static_cast<RvCommonPars*>(area->carriers[i].params)->amplitude);
        }
        EXPECT_EQ(RV_OUT_IQ16, area->c.output_format);
    }
}

TEST(ModParsKit, CountsAboveTheArraysAreRefused)
{
    // The lambda returns a value, so it must use EXPECT_EQ; ASSERT_EQ needs a function returning
    // void. Its ModPars is destroyed on return, so the pointer may be compared with nullptr but
    // not followed.
    auto convert = [](int type, void* record) {
        ModPars m;
        EXPECT_EQ(NURVO_OK, m.SetModControl(type, -1, -1, -1, record));
        return m.pRvPars();
    };
    KyDvbC2Pars c2;
    c2.m_NumDSlices = 256;
    EXPECT_EQ(nullptr, convert(52, &c2));
    // Init undoes the previous excess count, so each refusal has one cause. The last conversion,
    // with no count changed, shows that the defaults themselves are accepted.
    c2.Init();
    c2.m_NumNotches = 17;
    EXPECT_EQ(nullptr, convert(52, &c2));
    c2.Init();
    c2.m_NumPlpInputs = 256;
    EXPECT_EQ(nullptr, convert(52, &c2));
    c2.Init();
    EXPECT_NE(nullptr, convert(52, &c2));

    KyDvbT2Pars t2;
    t2.Init(1);
    t2.m_NumPlps = 2;
    EXPECT_EQ(nullptr, convert(11, &t2));
    EXPECT_EQ(NURVO_E_NUM_PLP, t2.CheckValidity());
}

TEST(ModParsKit, VeryLowSnrModcodInAStream)
{
    KyDvbS2Pars s2;
    KyDvbS2Pars::Stream stream = {};
    stream.m_ModCods.push_back({32, 2, 0, 0, 0});
    s2.m_Streams.push_back(stream);
    s2.m_NumStreams = 1;
    ModPars m;
    ASSERT_EQ(NURVO_OK, m.SetModControl(37, -1, -1, -1, &s2));
    ASSERT_NE(nullptr, m.pRvPars());
    EXPECT_EQ(0, static_cast<RvDvbs2MuxPars*>(m.pRvPars()->params)->vlsnr);
    // One such entry among the stream's MODCODs is enough to switch vlsnr on for the whole block.
    // The changed record is handed over again before the block is read.
    s2.m_Streams[0].m_ModCods.push_back({58, 16, 4, 0, 0});
    ASSERT_EQ(NURVO_OK, m.SetModControl(37, -1, -1, -1, &s2));
    ASSERT_NE(nullptr, m.pRvPars());
    EXPECT_EQ(1, static_cast<RvDvbs2MuxPars*>(m.pRvPars()->params)->vlsnr);
}

TEST(ModParsKit, KitFaultsGiveUndeterminedRates)
{
    ModPars m;
    KyDvbTPars t;
    ASSERT_EQ(NURVO_OK, m.SetModControl(9, -1, -1, -1, &t));
    const struct
    {
        int kind;
    } faults[] = {{1}, {2}, {3}};
    for (const auto& f : faults)
    {
        dvbmd_inject_fault("input_rate", f.kind, 0);
        KyFraction rate = m.ComputeTsRate(0);
        EXPECT_EQ(-1, rate.m_Num) << f.kind;
        dvbmd_inject_fault("output_rate", f.kind, 0);
        EXPECT_EQ(0, m.ComputeSampleRateHw().m_Num) << f.kind;
        // The injected fault is not tied to an object, so it is cleared in every round; left in
        // place it would reach later tests. The checks above are EXPECT rather than ASSERT so that
        // this line is always reached.
        dvbmd_inject_fault(nullptr, 0, 0);
    }
    EXPECT_LT(0, m.ComputeTsRate(0).m_Num);
}

TEST(ModParsKit, Atsc3RecordFromTheKitBlock)
{
    KyAtsc3Pars p;
    p.SetDefaultPars();
    p.m_NumRf = 1;
    p.m_BondedBsId[0] = 77;
    p.m_Subframes[0].m_Plps[0].m_CounterMode = true;
    ModPars m;
    ASSERT_EQ(NURVO_OK, m.SetModControl(69, -1, -1, -1, &p));
    RvModulatorPars* block = m.pRvPars();
    ASSERT_NE(nullptr, block);
    auto* rv = static_cast<RvAtsc3Pars*>(block->params);
    KyAtsc3Pars back;
    // rv points into the block obtained from m, so m has to live until the last conversion.
    // Non-default values such as 77 and the counter mode show that the fields really make the
    // round trip.
    ASSERT_EQ(NURVO_OK, KyAtsc3ParsFromRvPars(rv, &back));
    EXPECT_TRUE(back == p);
    EXPECT_EQ(1, back.m_NumPlpInputs);
    // A block with more RF channels than the record holds.
    rv->num_rf = 9;
    EXPECT_EQ(NURVO_E_INVALID_FREQ, KyAtsc3ParsFromRvPars(rv, &back));
    EXPECT_EQ(NURVO_E_INVALID_ARG, KyAtsc3ParsFromRvPars(nullptr, &back));
}
