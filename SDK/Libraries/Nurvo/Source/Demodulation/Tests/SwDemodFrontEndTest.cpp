// The front end of host demodulation: bandwidths and sample rates per
// standard, and the receive capability each demodulation type needs.
#include "Demodulation/SwDemodFrontEnd.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Sets the type before running `fill`, because the callbacks reach their fields through accessors
// for one standard, such as DvbT(). Without a callback the parameters stay as SetModType leaves
// them. The check inside does not stop the caller, so a refused type shows up as a failure while
// the table is still being built.
KyDemodPars SwFeParsOf(int modType, const std::function<void(KyDemodPars&)>& fill = nullptr)
{
    KyDemodPars pars;
    EXPECT_EQ(NURVO_OK, pars.SetModType(modType));
    if (fill)
        fill(pars);
    return pars;
}

} // namespace

TEST(SwDemodFrontEnd, BandwidthAndSampleRatePerStandard)
{
    // Each row pairs a parameter set with its expected outcome. The bandwidth fields are codes in
    // some standards: in DVB-T code 4 means 8 MHz, code 1 means 5 MHz and code 5 is refused.
    // DVB-C2 takes 6 here but refuses 7.
    const struct
    {
        const char* m_Name;
        KyDemodPars m_Pars;
        NURVO_RESULT m_Result;
        // For DVB-S this is the symbol rate times 1.35, so 27.5 Mbd gives 37,125,000 Hz.
        double m_Bandwidth;
        // Several OFDM rows follow 8/7 of the bandwidth, such as 64e6 / 7 for 8 MHz. The 1.7 MHz
        // rows use 524e6 / 71 instead, and ATSC 3.0 has round rates of its own. The QAM and DVB-S
        // rows come to 4/3 of the bandwidth: 6 MHz gives 8e6 and 37,125,000 gives 49,500,000.
        double m_SampleRate;
        // 10 MHz in the successful rows except ATSC 3.0 at 6 MHz, which expects 8 MHz.
        double m_Tuner;
    } cases[] = {
        {"DVB-T 8 MHz", SwFeParsOf(NURVO_MOD_DVBT, [](KyDemodPars& p) { p.DvbT()->m_Bandwidth = 4; }), NURVO_OK,
         8e6, 64e6 / 7, 10e6},
        {"DVB-T 5 MHz", SwFeParsOf(NURVO_MOD_DVBT, [](KyDemodPars& p) { p.DvbT()->m_Bandwidth = 1; }), NURVO_OK,
         5e6, 40e6 / 7, 10e6},
        {"DVB-T code 5", SwFeParsOf(NURVO_MOD_DVBT, [](KyDemodPars& p) { p.DvbT()->m_Bandwidth = 5; }),
         NURVO_E_INVALID_MODPARS, 0, 0, 0},
        {"DVB-T2 1.7 MHz", SwFeParsOf(NURVO_MOD_DVBT2, [](KyDemodPars& p) { p.DvbT2()->m_Bandwidth = 0; }),
         NURVO_OK, 1.7e6, 524e6 / 71, 10e6},
        {"DVB-T2 10 MHz", SwFeParsOf(NURVO_MOD_DVBT2, [](KyDemodPars& p) { p.DvbT2()->m_Bandwidth = 5; }),
         NURVO_OK, 10e6, 80e6 / 7, 10e6},
        {"ISDB-T 7 MHz", SwFeParsOf(NURVO_MOD_ISDBT, [](KyDemodPars& p) { p.Isdbt()->m_Bandwidth = 0x30; }),
         NURVO_OK, 7e6, 56e6 / 7, 10e6},
        {"ATSC 3.0 6 MHz", SwFeParsOf(NURVO_MOD_ATSC3, [](KyDemodPars& p) { p.Atsc3()->m_Bandwidth = 0; }),
         NURVO_OK, 6e6, 6912000, 8e6},
        {"ATSC 3.0 8 MHz", SwFeParsOf(NURVO_MOD_ATSC3, [](KyDemodPars& p) { p.Atsc3()->m_Bandwidth = 2; }),
         NURVO_OK, 8e6, 9216000, 10e6},
        {"ATSC", SwFeParsOf(NURVO_MOD_ATSC), NURVO_OK, 6e6, 7174825, 10e6},
        {"DAB", SwFeParsOf(NURVO_MOD_DAB), NURVO_OK, 1.7e6, 524e6 / 71, 10e6},
        {"DVB-C2 6 MHz", SwFeParsOf(NURVO_MOD_DVBC2, [](KyDemodPars& p) { p.DvbC2()->m_Bandwidth = 6; }),
         NURVO_OK, 6e6, 48e6 / 7, 10e6},
        {"DVB-C2 7 MHz", SwFeParsOf(NURVO_MOD_DVBC2, [](KyDemodPars& p) { p.DvbC2()->m_Bandwidth = 7; }),
         NURVO_E_INVALID_MODPARS, 0, 0, 0},
        // 6.9 Mbd x 1.15 = 7,934,999.99..., truncated: the 8 MHz row.
        {"QAM A 6.9 Mbd",
         SwFeParsOf(NURVO_MOD_QAM64, [](KyDemodPars& p) { p.Qam()->m_Annex = 2; p.Qam()->m_SymRate = 6900000; }),
         NURVO_OK, 8e6, 8e6 * 4 / 3, 10e6},
        {"QAM A 9 Mbd",
         SwFeParsOf(NURVO_MOD_QAM64, [](KyDemodPars& p) { p.Qam()->m_Annex = 2; p.Qam()->m_SymRate = 9000000; }),
         NURVO_E_INVALID_MODPARS, 0, 0, 0},
        {"QAM without symbol rate",
         SwFeParsOf(NURVO_MOD_QAM64, [](KyDemodPars& p) { p.Qam()->m_Annex = 2; p.Qam()->m_SymRate = -1; }),
         NURVO_E_INVALID_SYMRATE, 0, 0, 0},
        // Annex B 64-QAM takes 1.18: 5,090,000 x 1.18 = 6,006,200.
        {"QAM B 64",
         SwFeParsOf(NURVO_MOD_QAM64, [](KyDemodPars& p) { p.Qam()->m_Annex = 3; p.Qam()->m_SymRate = 5090000; }),
         NURVO_OK, 6e6, 8e6, 10e6},
        {"QAM B 256",
         SwFeParsOf(NURVO_MOD_QAM256, [](KyDemodPars& p) { p.Qam()->m_Annex = 3; p.Qam()->m_SymRate = 5360000; }),
         NURVO_OK, 6e6, 8e6, 10e6},
        {"QAM annex 4",
         SwFeParsOf(NURVO_MOD_QAM64, [](KyDemodPars& p) { p.Qam()->m_Annex = 4; p.Qam()->m_SymRate = 6900000; }),
         NURVO_E_INVALID_MODPARS, 0, 0, 0},
        {"DVB-S 27.5 Mbd", SwFeParsOf(NURVO_MOD_DVBS_QPSK, [](KyDemodPars& p) { p.DvbS()->m_SymRate = 27500000; }),
         NURVO_OK, 37125000, 49500000, 10e6},
        {"DVB-S2", SwFeParsOf(32), NURVO_E_INVALID_MODE, 0, 0, 0},
    };
    for (const auto& c : cases)
    {
        // The checks below are shared by the rows, so a failure needs the row's name to be traced.
        SCOPED_TRACE(c.m_Name);
        // A new object for each row, so no value from an earlier row can satisfy a later one.
        SwDemodFrontEnd frontEnd;
        ASSERT_EQ(c.m_Result, frontEnd.FromPars(c.m_Pars));
        // The zeros in the refused rows are placeholders and are not compared.
        if (c.m_Result != NURVO_OK)
            continue;
        // Compares with a tolerance of a few units in the last place, since values such as 64e6 /
        // 7 have no exact double.
        EXPECT_DOUBLE_EQ(c.m_Bandwidth, frontEnd.m_Bandwidth);
        EXPECT_DOUBLE_EQ(c.m_SampleRate, frontEnd.m_SampleRate);
        EXPECT_DOUBLE_EQ(c.m_Tuner, frontEnd.m_TunerBandwidth);
    }
}

TEST(SwDemodFrontEnd, EachTypeNeedsItsReceiveCapability)
{
    // RX_DVBT, RX_QAMA, RX_DVBS2 and RX_IQ.
    KyCaps caps = KyCaps(200) | KyCaps(208) | KyCaps(198) | KyCaps(203);
    // The capability set leaves out DVB-T2, ATSC 3.0 and the other QAM annexes, so those rows must
    // be refused. Annex 2 maps to the QAM A capability, while 1 and 0 find no match. DVB-S2 counts
    // as supported here although FromPars refuses the same type 32 in the test above: the two
    // questions are answered separately.
    const struct
    {
        const char* m_Name;
        KyDemodPars m_Pars;
        bool m_Supported;
    } cases[] = {
        {"DVB-T", SwFeParsOf(NURVO_MOD_DVBT), true},
        {"DVB-T2", SwFeParsOf(NURVO_MOD_DVBT2), false},
        {"QAM annex A", SwFeParsOf(NURVO_MOD_QAM64, [](KyDemodPars& p) { p.Qam()->m_Annex = 2; }), true},
        {"QAM annex C", SwFeParsOf(NURVO_MOD_QAM64, [](KyDemodPars& p) { p.Qam()->m_Annex = 1; }), false},
        {"QAM annex 0", SwFeParsOf(NURVO_MOD_QAM64, [](KyDemodPars& p) { p.Qam()->m_Annex = 0; }), false},
        {"DVB-S2", SwFeParsOf(32), true},
        {"DVB-S2X", SwFeParsOf(60), false},
        {"I/Q", SwFeParsOf(NURVO_MOD_IQDIRECT), true},
        {"second I/Q code", SwFeParsOf(NURVO_MOD_IQ_INTERNAL), true},
        {"ATSC 3.0", SwFeParsOf(NURVO_MOD_ATSC3), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.m_Supported, SwDemodFrontEnd::IsModTypeSupported(c.m_Pars, caps)) << c.m_Name;
    // With an empty capability set this type still passes, so it needs no receive capability at
    // all.
    EXPECT_TRUE(SwDemodFrontEnd::IsModTypeSupported(SwFeParsOf(NURVO_MOD_IQ_INTERNAL), KyCaps()));
}
