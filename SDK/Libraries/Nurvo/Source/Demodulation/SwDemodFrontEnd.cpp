/*
 * Derives the front-end settings for host demodulation from a parameter set, and checks a port's
 * capabilities for its type. FromPars tests the standards in turn and fills the bandwidth from a
 * code or, for QAM and DVB-S, from the symbol rate; the sample rate is then a fixed value or a
 * ratio of the bandwidth. IsModTypeSupported is independent of it and of the object's state, so a
 * supported type can still be refused by FromPars.
 */
#include "Demodulation/SwDemodFrontEnd.h"

namespace {

// Receive capabilities of the demodulation types.
constexpr int SwFeCapRxAtsc = 189;
constexpr int SwFeCapRxAtsc3 = 190;
constexpr int SwFeCapRxDab = 194;
constexpr int SwFeCapRxDvbC2 = 196;
constexpr int SwFeCapRxDvbS = 197;
constexpr int SwFeCapRxDvbS2 = 198;
constexpr int SwFeCapRxDvbT = 200;
constexpr int SwFeCapRxDvbT2 = 201;
constexpr int SwFeCapRxIq = 203;
constexpr int SwFeCapRxIsdbt = 205;
constexpr int SwFeCapRxQamA = 208;
constexpr int SwFeCapRxQamB = 209;
constexpr int SwFeCapRxQamC = 210;

// The terrestrial rows: bandwidth code -> channel bandwidth in MHz.
bool SwFeTerrestrial(int code, const int (&codes)[6], const int (&mhz)[6], double& bandwidth)
{
    for (int i = 0; i < 6; ++i)
        if (codes[i] == code && mhz[i] > 0)
        {
            bandwidth = mhz[i] * 1e6;
            return true;
        }
    return false;
}

} // namespace

// The fields are valid together only after NURVO_OK: the tuner bandwidth is set first in any case,
// and a failure can leave the others from an earlier call.
NURVO_RESULT SwDemodFrontEnd::FromPars(const KyDemodPars& pars)
{
    m_TunerBandwidth = 10000000.0;
    if (pars.IsAtsc())
    {
        m_Bandwidth = 6000000.0;
        m_SampleRate = 7174825.0;
        return NURVO_OK;
    }
    if (pars.IsAtsc3())
    {
        static const double rates[3] = {6912000.0, 8064000.0, 9216000.0};
        const int code = pars.Atsc3()->m_Bandwidth;
        if (code < 0 || code > 2)
            return NURVO_E_INVALID_MODPARS;
        // Codes 0, 1 and 2 stand for 6, 7 and 8 MHz. The range check above also guards the index
        // into rates.
        m_Bandwidth = (6 + code) * 1e6;
        m_SampleRate = rates[code];
        if (code == 0)
            m_TunerBandwidth = 8000000.0;
        return NURVO_OK;
    }
    if (pars.IsDab())
    {
        m_Bandwidth = 1700000.0;
        m_SampleRate = 524000000.0 / 71.0;
        return NURVO_OK;
    }
    if (pars.IsQam())
    {
        const KyDemodParsQam& qam = *pars.Qam();
        if (qam.m_SymRate == -1)
            return NURVO_E_INVALID_SYMRATE;
        double k = 0;
        switch (qam.m_Annex)
        {
        case 1: k = 1.13; break;
        case 2: k = 1.15; break;
        // Only annex 3 depends on the constellation: QAM64 has a wider factor than the rest.
        case 3: k = pars.GetModType() == NURVO_MOD_QAM64 ? 1.18 : 1.12; break;
        default: return NURVO_E_INVALID_MODPARS;
        }
        // Occupied bandwidth in whole Hz, the symbol rate times the annex factor. The first row
        // whose top is not exceeded gives the channel: 5360537 symbols/s in annex 3 without QAM64
        // gives 6003801, which still fits the 6 MHz row because its top is 6009999. The sample
        // rate is then 8 MHz.
        const long long s = static_cast<long long>(qam.m_SymRate * k);
        static const long long tops[6] = {1699999, 5009999, 6009999, 7009999, 8009999, 10099999};
        static const double widths[6] = {1700000.0, 5e6, 6e6, 7e6, 8e6, 10e6};
        int row = 0;
        while (row < 6 && s > tops[row])
            ++row;
        // Wider than the last row, 10099999 Hz, so no channel can hold it.
        if (row == 6)
            return NURVO_E_INVALID_MODPARS;
        m_Bandwidth = widths[row];
        m_SampleRate = m_Bandwidth * 4.0 / 3.0;
        return NURVO_OK;
    }
    if (pars.IsDvbC2())
    {
        const int code = pars.DvbC2()->m_Bandwidth;
        if (code != 6 && code != 8)
            return NURVO_E_INVALID_MODPARS;
        m_Bandwidth = code * 1e6;
        // Here the code is the width in MHz itself: 8 gives 8 MHz and about 9.14 million samples
        // per second.
        m_SampleRate = code * 8e6 / 7.0;
        return NURVO_OK;
    }
    if (pars.IsDvbS())
    {
        // The cast drops fractions of a hertz: 27500000 symbols/s give 37125000 Hz and a sample
        // rate of 49.5 MHz.
        m_Bandwidth = static_cast<double>(static_cast<long long>(pars.DvbS()->m_SymRate * 1.35));
        // The front end takes the bandwidth as an int.
        if (m_Bandwidth < 0 || m_Bandwidth > 2147483647.0)
            return NURVO_E_INVALID_MODPARS;
        m_SampleRate = m_Bandwidth * 4.0 / 3.0;
        return NURVO_OK;
    }
    // Must come before the table lookup: the 1.7 MHz channel does not follow the 8/7 ratio used
    // there, and the table has no code 0.
    if (pars.IsDvbT2() && pars.DvbT2()->m_Bandwidth == 0)
    {
        m_Bandwidth = 1700000.0;
        m_SampleRate = 524000000.0 / 71.0;
        return NURVO_OK;
    }
    bool found = false;
    if (pars.IsDvbT())
        found = SwFeTerrestrial(pars.DvbT()->m_Bandwidth, {1, 2, 3, 4, -1, -1}, {5, 6, 7, 8, 0, 0}, m_Bandwidth);
    else if (pars.IsDvbT2())
        found = SwFeTerrestrial(pars.DvbT2()->m_Bandwidth, {1, 2, 3, 4, 5, -1}, {5, 6, 7, 8, 10, 0}, m_Bandwidth);
    else if (pars.IsIsdbt())
        found = SwFeTerrestrial(pars.Isdbt()->m_Bandwidth, {0x10, 0x20, 0x30, 0x40, -1, -1}, {5, 6, 7, 8, 0, 0},
                                m_Bandwidth);
    else
        return NURVO_E_INVALID_MODE;
    if (!found)
        return NURVO_E_INVALID_MODPARS;
    // Shared by the three table-driven standards; a 7 MHz channel gives exactly 8 million samples
    // per second.
    m_SampleRate = m_Bandwidth * 8.0 / 7.0;
    return NURVO_OK;
}

// The type tests run in order and the first match decides, so a missing capability ends the check
// with false.
bool SwDemodFrontEnd::IsModTypeSupported(const KyDemodPars& pars, const KyCaps& caps)
{
    auto has = [&caps](int cap) { return (caps & KyCaps(cap)) != 0; };
    const int type = pars.GetModType();
    if (pars.IsDvbS())
        return has(SwFeCapRxDvbS);
    if (pars.IsQam())
    {
        switch (pars.Qam()->m_Annex)
        {
        // The annex numbers do not follow the letters of the capabilities: 1 needs C, 2 needs A
        // and 3 needs B.
        case 1: return has(SwFeCapRxQamC);
        case 2: return has(SwFeCapRxQamA);
        case 3: return has(SwFeCapRxQamB);
        default: return false;
        }
    }
    if (pars.IsDvbT())
        return has(SwFeCapRxDvbT);
    if (pars.IsAtsc())
        return has(SwFeCapRxAtsc);
    if (pars.IsDvbT2())
        return has(SwFeCapRxDvbT2);
    if (pars.IsIsdbt())
        return has(SwFeCapRxIsdbt);
    // Needs no capability, and must stand before the general I/Q test, which could otherwise
    // demand one.
    if (type == NURVO_MOD_IQ_INTERNAL)
        return true;
    if (pars.IsIq() || pars.IsIqCurlew())
        return has(SwFeCapRxIq);
    // DVB-S2 types numbered 60 or higher are refused whatever the port offers.
    if (pars.IsDvbS2())
        return type < 60 && has(SwFeCapRxDvbS2);
    if (pars.IsDvbC2())
        return has(SwFeCapRxDvbC2);
    if (pars.IsDab())
        return has(SwFeCapRxDab);
    if (pars.IsAtsc3())
        return has(SwFeCapRxAtsc3);
    return false;
}
