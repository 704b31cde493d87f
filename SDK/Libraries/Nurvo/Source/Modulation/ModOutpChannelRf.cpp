// Modulator output channel: RF frequency, RF synthesisers of the classic
// generations, RF modes, test tone and non-linearity correction.
#include "Hal/ModelTypes.h"
#include "Modulation/IqModChannel.h"
#include "Modulation/ModOutpChannel.h"

#include <cmath>
#include <limits>

namespace {

constexpr int TxIdle = 1;
constexpr int WhatRfMode = 0;
constexpr int WhatSpecInv = 0x100;

} // namespace

// Stores the frequency only after the hardware accepts it, so a failed programming step keeps the
// old value. The limits are in MHz: 474000000 Hz is checked as 474.
NURVO_RESULT ModOutpChannel::SetRfControl(double freqHz)
{
    const double f = freqHz / 1000000.0;
    if (f < m_FreqAbsMin || f > m_FreqAbsMax)
        return NURVO_E_INVALID_RATE;
    const NURVO_RESULT result = SetRfFreqInHw(freqHz);
    // Result codes from 4096 up are failures; lower values let the call carry on.
    if (result >= 4096)
        return result;
    m_ModPars.m_ModPars.m_RfFreqHz = freqHz;
    if (m_TxState != TxIdle)
        SetOutputLevel(true);
    // By now the frequency is programmed and stored. Between the absolute limits and these
    // narrower ones the caller gets an error code although the new frequency is in force.
    if (f < m_FreqMin || f > m_FreqMax)
        return NURVO_E_INVALID_RATE;
    return NURVO_OK;
}

NURVO_RESULT ModOutpChannel::GetRfControl(double& freqHz, int& lock)
{
    freqHz = m_ModPars.m_ModPars.m_RfFreqHz;
    switch (m_RfPllKind)
    {
    case 1: return m_pHal->ModRfPllLockLikeWrenGet(lock);
    case 2: return m_pHal->ModRfPllLockLikeEgretGet(lock);
    case 3: return m_pHal->ModRfPllLockLikePloverGet(lock);
    case 4: return m_pHal->ModRfPllLockLikeFalconGet(lock);
    case 5: return m_pHal->ModRfPllLockLikeMerlinGet(lock);
    case 7:
        if (auto* iq = dynamic_cast<IqModChannel*>(m_pModControl))
            return iq->RfPllLockGet(lock);
        lock = 1;
        return NURVO_OK;
    default: lock = 1; return NURVO_OK;
    }
}

NURVO_RESULT ModOutpChannel::SetRfFreqAndMode(long long freqHz, int mode)
{
    const double f = static_cast<double>(freqHz) / 1000000.0;
    if (f < m_FreqAbsMin || f > m_FreqAbsMax)
        return NURVO_E_INVALID_RATE;
    if (m_TypeNumber != ModelTypes::MERLIN)
        return NURVO_E_NOT_SUPPORTED;
    const NURVO_RESULT result = SetRfFreqInHwMerlin(static_cast<double>(freqHz), mode);
    if (result < 4096)
        m_ModPars.m_ModPars.m_RfFreqHz = static_cast<double>(freqHz);
    return result;
}

// Picks one driver, in this order: the AD9789, the modulator control, then the synthesiser kind. A
// kind with no case returns OK without programming anything.
NURVO_RESULT ModOutpChannel::SetRfFreqInHw(double freqHz)
{
    if (m_HasAd9789)
        return m_Ad9789.SetRfControl(freqHz);
    if (m_pModControl != nullptr)
        return m_pModControl->SetRfFrequency(freqHz);
    switch (m_RfPllKind)
    {
    case 1: return SetRfFreqInHwWren(freqHz);
    case 2: return SetRfFreqInHwEgret(freqHz);
    case 3: return SetRfFreqInHwPlover(freqHz);
    case 4: return SetRfFreqInHwFalcon(freqHz);
    case 5: return SetRfFreqInHwMerlin(freqHz, -2);
    default: return NURVO_OK;
    }
}

NURVO_RESULT ModOutpChannel::SetRfFreqInHwWren(double freqHz)
{
    const double f = freqHz / 1000000.0;
    // Rounds to the nearest multiple of 0.2 MHz and splits the count over the prescaler. For 474
    // MHz n is 2370, which gives remainder 2 and quotient 74 with a prescaler of 32, or 2 and 296
    // with 8.
    const int n = static_cast<int>(f * 5 + 0.5);
    const int prescaler = m_TypeNumber == ModelTypes::WREN ? 32 : 8;
    const NURVO_RESULT result = m_pHal->ModRfPllAbSet(n % prescaler, n / prescaler);
    return result >= 4096 ? result : NURVO_OK;
}

void ModOutpChannel::EgretPll(double f, int& n, int& r)
{
    // Bounds the upward search so that n, which is f * r / 16, stays below 8192 there. At 1000 MHz
    // the bound is 130, where n would be 8125.
    const int rMax = std::min(200, static_cast<int>(131072.0 / f) - 1);
    double bestError = std::numeric_limits<double>::max();
    n = 0;
    r = 80;
    auto tryR = [&](int candidate) {
        const int count = static_cast<int>(f * candidate / 16.0 + 0.5);
        const double error = std::fabs(16.0 * count / candidate - f);
        if (error < bestError)
        {
            bestError = error;
            n = count;
            r = candidate;
        }
        return error < 0.002;
    };
    if (tryR(80))
        return;
    int down = 79;
    int up = 81;
    bool downward = true;
    for (;;)
    {
        if (downward)
        {
            if (tryR(down))
                return;
            downward = down >= 61;
            --down;
        }
        if (up >= rMax)
            return;
        if (tryR(up))
            return;
        ++up;
    }
}

NURVO_RESULT ModOutpChannel::SetRfFreqInHwEgret(double freqHz)
{
    int n = 0;
    int r = 0;
    EgretPll(freqHz / 1000000.0, n, r);
    const NURVO_RESULT result = m_pHal->ModRfPllAbrSet(n % 8, n / 8, r);
    return result >= 4096 ? result : NURVO_OK;
}

// Approaches f with (integer + j / m) * step - offset: a candidate that is too high raises m, one
// that is too low raises j. The callers round integer down, so the fraction to be found is not
// negative. The closest pair is kept, because the walk may reach the 4095 limit without an exact
// hit.
void ModOutpChannel::FracNPll(double f, int integer, double step, double offset, int& j, int& m)
{
    int jj = 0;
    int mm = 2;
    double bestError = std::numeric_limits<double>::max();
    j = 0;
    m = 2;
    while (jj <= 4095 && mm <= 4095)
    {
        const double candidate = (integer + static_cast<double>(jj) / mm) * step - offset;
        const double error = std::fabs(candidate - f);
        if (error < bestError)
        {
            bestError = error;
            j = jj;
            m = mm;
        }
        if (candidate > f)
            ++mm;
        else if (candidate < f)
            ++jj;
        else
            break;
    }
}

NURVO_RESULT ModOutpChannel::SetRfFreqInHwPlover(double freqHz)
{
    const double f = freqHz / 1000000.0;
    // At 474 MHz this is 105.875 cut to 105; FracNPll then finds 7 / 8, since 105.875 * 16 - 1220
    // is 474.
    const int i = static_cast<int>((f + 1220.0) / 16.0);
    int j = 0;
    int m = 0;
    FracNPll(f, i, 16.0, 1220.0, j, m);
    const NURVO_RESULT result = m_pHal->ModRfPllIfmSet(i, j, m);
    return result >= 4096 ? result : NURVO_OK;
}

NURVO_RESULT ModOutpChannel::SetRfFreqInHwFalcon(double freqHz)
{
    const double f = freqHz / 1000000.0;
    const int i = static_cast<int>(f / 10.0);
    int j = 0;
    int m = 0;
    FracNPll(f, i, 10.0, 0.0, j, m);
    const NURVO_RESULT result = m_pHal->ModRfPllIfmSet(i, j, m);
    return result >= 4096 ? result : NURVO_OK;
}

// Scales the ratio of frequency to DAC clock to 64 bits, in two halves because a double cannot
// hold 64 significant bits. 600 MHz at a 2400 MHz clock is 0.25, so the upper half is 0x40000000
// and the lower 0. The clock must not be zero; the caller checks that.
uint64_t ModOutpChannel::MerlinNcoWord(double fMhz, double dacClkMhz)
{
    const double w = fMhz / dacClkMhz * 4294967296.0;
    const double upper = std::floor(w);
    uint64_t word = static_cast<uint64_t>(upper) << 32;
    const double lower = std::floor((w - upper) * 4294967296.0 + 0.5);
    if (lower > 0)
        word += static_cast<uint64_t>(lower);
    return word;
}

NURVO_RESULT ModOutpChannel::SetRfFreqInHwMerlin(double freqHz, int mode)
{
    const double f = freqHz / 1000000.0;
    bool ampOn = false;
    int attn1 = 0;
    int attn2 = 0;
    int attn3 = 0;
    int current = -1;
    NURVO_RESULT result;
    // Amplifier, attenuators and DAC mode are read before anything is changed, so that a mode
    // switch can put the first two back afterwards.
    if ((result = m_pHal->ModRfAmpPowerGet(ampOn)) >= 4096 ||
        (result = m_pHal->ModTripleAttnGet(attn1, attn2, attn3)) >= 4096 || (result = m_Ad9129.GetMode(current)) >= 4096)
        return result;
    if (mode == -2 && (result = Ad9129Ctrl::RfFreq2Mode(static_cast<int>(f), mode)) >= 4096)
        return result;
    const bool change = mode != current;
    if (change)
    {
        // Refused before the hardware is touched: with SFN on, the DAC mode may change only in
        // idle.
        if (m_ModPars.m_ModPars.IsSfnEnable() && m_TxState != TxIdle)
            return NURVO_E_NOT_IDLE;
        // The amplifier is switched off and the attenuators are set to 63 before the DAC changes
        // mode, to keep the switch off the output.
        if ((result = m_pHal->ModRfAmpPowerSet(false)) >= 4096 || (result = m_pHal->ModTripleAttnSet(63, 63, 63)) >= 4096 ||
            (result = m_Ad9129.SetMode(mode)) >= 4096)
            return result;
        KyFraction rate = m_ProgrammedRate;
        if ((result = SetSymOrSampRateInHw(rate, false)) >= 4096)
            return result;
    }
    // Read after any mode switch, so that the NCO word is computed from the clock of the mode now
    // active.
    int dacClk = 0;
    if ((result = m_Ad9129.GetDacClkFreq(dacClk)) >= 4096)
        return result;
    if (dacClk <= 0)
        return NURVO_E_INTERNAL;
    if ((result = m_pHal->ModNcoPhaseIncrSet(MerlinNcoWord(f, dacClk))) >= 4096 ||
        (result = m_pHal->ModRfSpectralInv(false)) >= 4096)
        return result;
    if (change)
    {
        if ((result = m_pHal->ModRfAmpPowerSet(ampOn)) >= 4096 ||
            (result = m_pHal->ModTripleAttnSet(attn1, attn2, attn3)) >= 4096)
            return result;
    }
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// RF modes

NURVO_RESULT ModOutpChannel::SetRfMode(int packed)
{
    // Bits 0 to 3 hold the RF mode and bit 8 the inversion; 0x102 gives mode 2 with inversion on.
    // If the first call fails, the inversion is left alone.
    const NURVO_RESULT result = SetRfMode(WhatRfMode, packed & 0xF);
    if (result >= 4096)
        return result;
    return SetRfMode(WhatSpecInv, (packed >> 8) & 1);
}

NURVO_RESULT ModOutpChannel::SetRfMode(int what, int value)
{
    if (what != WhatRfMode && what != WhatSpecInv)
        return NURVO_E_NOT_SUPPORTED;
    if (what == WhatRfMode && value > 4)
        return NURVO_E_INVALID_MODE;
    const NURVO_RESULT result = SetRfModeInHw(what, value);
    if (result >= 4096)
        return result;
    // Remembered only after the hardware took it; ModTxIdle2Hold uses both members to restore the
    // modes after its transmitter reset.
    if (what == WhatRfMode)
        m_RfMode = value;
    else
        m_SpecInvMode = value;
    if (m_TxState != TxIdle && (m_pModControl == nullptr || m_pModControl->RestoreOutpLvlRequired()))
        SetOutputLevel(true);
    return result;
}

NURVO_RESULT ModOutpChannel::SetRfModeInHw(int what, int value)
{
    if (m_HasAd9789)
        return m_Ad9789.SetRfMode(what, value);
    if (m_pModControl != nullptr)
        return m_pModControl->SetRfMode(what, value);
    if (m_pHal == nullptr)
        return NURVO_OK;
    NURVO_RESULT result;
    // Hardware that already inverts the spectrum needs the opposite setting: asking for inversion
    // there programs false, and asking for none programs true.
    if (what == WhatSpecInv)
        return m_pHal->ModSpectralInv((value != 0) != HwHasInvertedSpectrum());
    auto pattern = [&](int testPattern, bool mute) {
        NURVO_RESULT r = m_pHal->ModTestPatternSet(testPattern);
        if (r < 4096)
            r = m_pHal->ModMuteIQ(mute, mute);
        return r;
    };
    switch (value)
    {
    case 0: return pattern(0, false);
    case 1:
        if (!Has(CAP_MUTE))
            return NURVO_E_NOT_SUPPORTED;
        return pattern(0, true);
    case 2: return Has(CAP_CW) ? pattern(3, false) : pattern(0, true);
    case 3:
    case 4:
        if (!Has(CAP_CW))
            return NURVO_E_NOT_SUPPORTED;
        result = pattern(value + 1, false);
        return result;
    default: return NURVO_OK;
    }
}

NURVO_RESULT ModOutpChannel::SetTestTone(bool enable, int level)
{
    if (!m_HasTestTone)
        return NURVO_E_NOT_SUPPORTED;
    if (level < 0 || level > 15)
        return NURVO_E_INVALID_ARG;
    return m_pHal->ModTestToneSet(enable, level);
}

NURVO_RESULT ModOutpChannel::SetNlcControl(bool enable, int c1, int c2, int c3, int c4)
{
    if (!m_HasAd9129)
        return NURVO_E_NOT_SUPPORTED;
    for (int c : {c1, c2, c3, c4})
        if (c < -8192 || c > 8191)
            return NURVO_E_INVALID_ARG;
    // The range check above is that of a signed 14-bit number, and the mask cuts each coefficient
    // to its two's complement form: -1 becomes 0x3FFF and -8192 becomes 0x2000.
    return m_pHal->ModNlcCtrlSet(enable, c1 & 0x3FFF, c2 & 0x3FFF, c3 & 0x3FFF, c4 & 0x3FFF);
}
