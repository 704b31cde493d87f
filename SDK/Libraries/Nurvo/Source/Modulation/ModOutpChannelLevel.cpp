// Modulator output channel: output level over frequency, attenuators, VGA
// and level DACs, SNR, channel simulation, power measurement and the
// saturation count.
#include "Hal/ModelTypes.h"
#include "Modulation/IqModChannel.h"
#include "Modulation/ModOutpChannel.h"
#include "Xp/Xp.h"

#include <algorithm>
#include <cmath>

namespace {

// Brings the requested output level, noise and channel simulation to the hardware. Levels are held
// in tenths of a dB, checked against limits that depend on modulation and frequency, corrected by
// the compensation curves, and then divided over digital gain, DAC current and attenuators as the
// board allows. While the channel is idle, level and channel simulation changes stay in the model;
// otherwise they are applied at once, those of the software modulation under its lock. The SNR
// setting may also attenuate the signal, so it works through the channel simulation as well.
constexpr int TxIdle = 1;

int Clamp(int value, int low, int high)
{
    return std::min(std::max(value, low), high);
}

int RoundHalfAway(double v)
{
    // The cast truncates towards zero, so half is added away from zero: 2.5 becomes 3 and -2.5
    // becomes -3.
    return static_cast<int>(v >= 0 ? v + 0.5 : v - 0.5);
}

bool InRange(int value, unsigned high)
{
    // The cast turns a negative value into a very large one, so a single comparison also rejects
    // the -1 that marks a missing argument.
    return static_cast<unsigned>(value) <= high;
}

} // namespace

// Changes the model of a running software modulation under its lock and
// tells the modulation thread.
template <class Change>
static NURVO_RESULT UpdateRunning(SoftModulation& soft, Change change)
{
    if (soft.m_pPathsLock != nullptr)
        soft.m_pPathsLock->Lock();
    const NURVO_RESULT result = change();
    // The flag is raised while the lock is still held and after a successful change, so the
    // modulation thread cannot see it before the new values are complete.
    if (result < 4096)
        soft.m_PathsChanged = true;
    if (soft.m_pPathsLock != nullptr)
        soft.m_pPathsLock->Unlock();
    return result >= 4096 ? result : NURVO_OK;
}

//-----------------------------------------------------------------------------
// Level limits

int ModOutpChannel::OutputLevelOffset(ModPars* model, int generator)
{
    // The result is in tenths of a dB and the order of the tests decides: DVB-S is settled first,
    // and the last line serves what no group has claimed. QAM gives -30 on WREN and -50 on FALCON,
    // while a modulation outside the groups gives -80 on FALCON.
    const KyModPars& p = model->m_ModPars;
    const bool merlin = generator == ModelTypes::MERLIN;
    if (p.IsDvbS())
        return 0;
    if (p.IsDvbS2X() || p.IsDvbS2XL3() || p.IsIsdbS3())
        return merlin ? -10 : 0;
    if (!p.IsDrm() && (p.IsAdtbT() || p.IsAtsc() || p.IsAtscMh() || p.IsDvbS2() || p.IsDvbS2Apsk() || p.IsDvbS2L3() ||
                       p.IsIsdbS() || p.IsQam()))
    {
        if (generator == ModelTypes::WREN)
            return -30;
        if (generator == ModelTypes::FALCON)
            return -50;
        return merlin && p.m_ModType == 35 ? -10 : 0;
    }
    if (!p.IsDrm() && (p.IsAtsc3() || p.IsAtsc3Stltp()) && merlin)
        return -45;
    if (generator == ModelTypes::HERON)
        return 0;
    return generator == ModelTypes::FALCON ? -80 : -30;
}

int ModOutpChannel::OutputLevelMax(ModPars* model)
{
    const bool kestrel = m_SampleGen == ModelTypes::KESTREL;
    const double freqMhz = model->m_ModPars.m_RfFreqHz / 1e6;
    // For RF modes above 1 the maximum is used without the modulation's offset. The model supplies
    // the frequency and the offset; the general limit is read from m_ModPars.
    if (m_RfMode > 1)
        return kestrel ? IqModChannel::GetMaxLevel(freqMhz, m_RfMode) : m_ModPars.m_LevelMax;
    const int maxLevel = kestrel ? IqModChannel::GetMaxLevel(freqMhz, m_RfMode) : m_ModPars.m_LevelMax;
    return maxLevel + OutputLevelOffset(model);
}

int ModOutpChannel::OutputLevelMin(ModPars* model)
{
    // The minimum follows the maximum at a fixed distance, so it also moves with modulation and
    // frequency.
    return OutputLevelMax(model) - m_ModPars.m_LevelRangeDigital;
}

NURVO_RESULT ModOutpChannel::GetOutputLevel(int& level)
{
    if (!m_LevelAdjustable)
        return NURVO_E_NOT_SUPPORTED;
    level = m_ModPars.m_ModPars.m_OutputLevel;
    return NURVO_OK;
}

NURVO_RESULT ModOutpChannel::SetOutputLevel(int level)
{
    const NURVO_RESULT result = m_ModPars.SetOutputLevel(level);
    if (result >= 4096 || m_TxState == TxIdle)
        return result >= 4096 ? result : NURVO_OK;
    // The overloads of SetOutputLevel differ by parameter type: int stores a new level, bool
    // applies the stored one, double writes the digital scale. The argument has to stay a bool,
    // since a plain 0 would call this method again.
    return SetOutputLevel(false);
}

NURVO_RESULT ModOutpChannel::SetOutputLevel(bool clip)
{
    int level = m_ModPars.m_ModPars.m_OutputLevel;
    const int maxLevel = OutputLevelMax(&m_ModPars);
    const int minLevel = OutputLevelMin(&m_ModPars);
    // A device with a fixed level runs at its maximum, whatever level is stored.
    if (!m_LevelAdjustable)
        level = maxLevel;
    else if (level < minLevel || level > maxLevel)
    {
        if (!clip)
            return NURVO_E_INVALID_LEVEL;
        // With clip set, a level outside the limits is moved to the nearest one instead of being
        // refused.
        level = Clamp(level, minLevel, maxLevel);
    }
    double scale = 1.0;
    m_ModPars.DetermineScaleFactor(scale);
    return SetOutputLevelInHw(level, maxLevel, scale, m_ModPars.m_ModPars.m_RfFreqHz / 1000000.0);
}

//-----------------------------------------------------------------------------
// Level in the hardware

NURVO_RESULT ModOutpChannel::SetOutputLevelInHw(int level, int maxLevel, double scale, double freqMhz)
{
    const int count = static_cast<int>(m_CompTables.size());
    // Without curves a null pointer is passed, for which ComputeFreqComp returns 0 dB.
    const FreqCompTable* tables = m_CompTables.empty() ? nullptr : m_CompTables.data();
    NURVO_RESULT result;
    if (m_TripleAttn)
    {
        if (m_pModControl != nullptr)
            return m_pModControl->SetOutputLevel(maxLevel / 10.0, std::min(maxLevel / 10.0, level / 10.0), freqMhz);
        // The band of the DAC mode limits the curve points, so that points belonging to a
        // neighbouring band do not bend the correction.
        int mode = 0;
        int fmin = 0;
        int fmax = 0;
        if ((result = Ad9129Ctrl::RfFreq2Mode(static_cast<int>(freqMhz), mode)) >= 4096 ||
            (result = Ad9129Ctrl::Mode2RfFreq(mode, fmin, fmax)) >= 4096)
            return result;
        // The level relative to the maximum is turned from tenths into hundredths of a dB, the
        // unit of the reference levels. The monitor curve does not depend on level.
        const double cMain = ComputeFreqComp(freqMhz, tables, count, fmin, fmax, 10 * (level - maxLevel));
        double cMon = ComputeFreqComp(freqMhz, &m_MonitorTable, fmin, fmax);
        const bool inverted = m_HwInvertedSpectrum;
        if (inverted)
            cMon += 10.8;
        const int base = inverted ? 5 : 27;
        const int p1 = inverted ? 270 : 1350;
        const int p2 = inverted ? 570 : 1650;
        // The level is rounded up to a multiple of 0.5 dB, the attenuator step: 12 becomes 15 and
        // -12 becomes -10. The excess is removed later by the digital gain.
        const int rounded = level > 0 ? (level + 4) / 5 * 5 : level / 5 * 5;
        const int b = base + (maxLevel - rounded) / 5;
        const int w = RoundHalfAway(-2 * cMon);
        int a = w + 6;
        int bb = 0;
        // The first attenuator takes 0 to 40 steps. What exceeds that range goes into bb with
        // opposite sign: w = -10 gives a = 0 and bb = 4, w = 38 gives a = 40 and bb = -4.
        if (a < 0)
        {
            bb = -a;
            a = 0;
        }
        else if (a > 40)
        {
            bb = 40 - a;
            a = 40;
        }
        const int fm = static_cast<int>(std::floor(-2 * cMain));
        // The sum a + e equals fm + b + 6 in each case, so the monitor correction shifts
        // attenuation between stages without changing the total.
        const int e = fm - w - bb + b;
        const int f = Clamp(e, 0, 126);
        int g = 0;
        int m = 0;
        // The f steps are divided so that g + m equals f with neither above 63. 50 becomes 35 and
        // 15; 120 becomes 57 and 63.
        if (f <= 34)
            g = f;
        else if (f <= 97)
        {
            g = 35;
            m = f - 35;
        }
        else
        {
            g = f - 63;
            m = 63;
        }
        // Steps that the limit on f cut off are moved to the first attenuator as far as its own
        // range permits.
        const int h = Clamp(a + (e - f), 0, 40);
        if (inverted)
        {
            // With an inverted spectrum one HAL call sets everything. The two gains are passed in
            // units of 1/65536, the analogue one derived from the total of the half-dB steps.
            const int t = g + h + m;
            const double analogue = std::pow(10.0, (0.5 * t + 3.52 - p2 / 100.0) / 20.0);
            const double channel = std::pow(10.0, ((level - maxLevel) / 10.0 + cMain) / 20.0);
            return m_pHal->MultiModRfLevelSet(static_cast<int>(65536 * scale * channel), static_cast<int>(65536 * analogue),
                                              h, g, m, static_cast<int>(freqMhz));
        }
        if ((result = m_pHal->ModTripleAttnSet(h, g, m)) >= 4096 || (result = m_pHal->ModOutputLevelSet(56)) >= 4096)
            return result;
        // Here x is what the rounding of the level left over, in hundredths of a dB. With a
        // maximum of 0 and a level of -12, b is 29 and x is 120 + 1350 - 1450 = 20, so 0.2 dB is
        // still to be removed.
        const int x = 10 * (maxLevel - level) + p1 - 50 * b;
        // The remainder of rounding the correction down to half-dB steps is added. For cMain =
        // 1.3, fm is -3, and with x = 20 the result is -1.5 + 1.3 - 0.2 = -0.4 dB. Full scale is
        // 2^31 and serves as the upper limit.
        const double cd = 0.5 * fm + cMain - x / 100.0;
        const uint32_t gain = cd < 0 ? static_cast<uint32_t>(std::pow(10.0, cd / 20.0) * 2147483648.0) : 2147483648u;
        if ((result = m_pHal->ModChannelLevelSet(gain)) >= 4096)
            return result;
        return m_pHal->ModRfAmpPowerSet(true);
    }
    if (m_TypeNumber == ModelTypes::WREN)
    {
        if (!m_LevelAdjustable)
            return NURVO_OK;
        // The level in tenths of a dB is divided by 200 to get an amplitude ratio. 6 dB below the
        // maximum gives 255 * 0.501, stored as 127.
        const int value = std::min(static_cast<int>(255 * std::pow(10.0, (level - maxLevel) / 200.0)), 255);
        return m_pHal->ModOutputLevelSet(value);
    }
    double c = ComputeFreqComp(freqMhz, tables, count, -1, -1, 10 * (level - maxLevel));
    if (m_pModControl != nullptr)
    {
        const KyModPars& p = m_ModPars.m_ModPars;
        // For these modulations on HERON the correction is raised by 3 dB but kept at or below 0:
        // -5 becomes -2, and 1 becomes 0.
        if (m_TypeNumber == ModelTypes::HERON && (p.IsOfdm() || p.IsIqDirect()))
            c = std::min(c + 3.0, 0.0);
        return m_pModControl->SetOutputLevel(maxLevel / 10.0, std::min(maxLevel / 10.0, level / 10.0 + c), freqMhz);
    }
    int u = 0;
    if (m_HasAd9789)
    {
        if ((result = m_Ad9789.SetScale(m_ModPars.m_HwModMode, scale)) >= 4096)
            return result;
        // The DAC current covers corrections from -3 to 6 dB; the excess goes to the attenuators
        // through u, in tenths of a dB. With c = 8, u is 20 and c drops to 6.
        if (c > 6)
            u = static_cast<int>(10 * (c - 6));
        else if (c < -3)
            u = static_cast<int>(10 * (c + 3));
        c -= u / 10.0;
        const int code = Clamp(
            static_cast<int>(4347.83 * std::sqrt(std::pow(10.0, (c + 0.477 - 17.48) / 10.0)) - 373.043 + 0.5), 0, 1023);
        if ((result = m_Ad9789.SetFullScaleCurrent(code)) >= 4096)
            return result;
    }
    else
    {
        if ((result = SetOutputLevel(scale)) >= 4096)
            return result;
        // Without that DAC the whole correction is added to the level and so ends up in the
        // attenuator steps or the VGA.
        level += static_cast<int>(10 * c);
    }
    // One step is 0.5 dB, rounded to the nearest: 23 tenths below the maximum give 5 steps.
    const int steps = static_cast<int>((maxLevel - level - u) / 5.0 + 0.5);
    if (m_SingleAttn)
    {
        const int value = Clamp(steps, 0, 63);
        if ((result = m_pHal->ModSingleAttnSet(value)) >= 4096)
            return result;
        if (m_DualAttn)
            return SetAttnStepsForDualAttn(value);
        return result;
    }
    // The limit of 78 is the sum of 63 and 15, the largest pair DualAttnSplit produces.
    if (m_DualAttn)
        return SetAttnStepsForDualAttn(Clamp(steps, 0, 78));
    // The VGA code changes by about 2.8 per tenth of a dB. At the maximum level with u = 0 it is
    // 825, which leaves room above for positive corrections.
    if (m_LevelVga)
        return m_pHal->ModOutputLevelForDacVgaSet(
            Clamp(static_cast<int>((u + level - maxLevel) * 2.80371 + 825.3415104 + 0.5), 0, 1023));
    return NURVO_OK;
}

NURVO_RESULT ModOutpChannel::SetOutputLevel(double scale)
{
    // The digital level depends on the hardware mode and on whether the symbol map is in use, and
    // is then multiplied by the scale factor.
    int base = -1;
    const int mode = m_ModPars.m_HwModMode;
    if (m_HasSymIqMapping)
        base = mode == 1 ? 93 : 128;
    else if (mode == 1)
        base = 75;
    else if (mode == 3 || mode == 4)
        base = 109;
    else if (mode == 5)
        base = 118;
    NURVO_RESULT result = m_pHal->ModUserLevelLikePlover(true);
    if (result >= 4096)
        return result;
    return m_pHal->ModOutputLevelSet(static_cast<int>(base * scale));
}

// The first attenuator fills up to 9 steps, then the second up to 63, and the rest returns to the
// first: 40 becomes 9 and 31, 75 becomes 12 and 63. The parts add up to steps.
void ModOutpChannel::DualAttnSplit(int steps, int& first, int& second)
{
    if (steps <= 9)
    {
        first = steps;
        second = 0;
    }
    else if (steps <= 63)
    {
        first = 9;
        second = steps - 9;
    }
    else
    {
        second = std::min(steps - 9, 63);
        first = steps - second;
    }
}

NURVO_RESULT ModOutpChannel::SetAttnStepsForDualAttn(int steps)
{
    int first = 0;
    int second = 0;
    DualAttnSplit(steps, first, second);
    return m_pHal->ModDualAttnSet(first, second);
}

NURVO_RESULT ModOutpChannel::SetAttnControl(int first, int second)
{
    int values[2] = {first, second};
    return SetAttnControl(2, values);
}

// Sets the attenuators directly, bypassing level and compensation. The meaning of each value
// depends on the board. Values not supplied stay -1, which fails the range check where a value is
// required.
NURVO_RESULT ModOutpChannel::SetAttnControl(int count, int* values)
{
    if (m_pModControl != nullptr)
        return m_pModControl->SetAttnControl(count, values);
    if (m_pHal == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    int v[5] = {-1, -1, -1, -1, -1};
    for (int i = 0; i < 5 && i < count && values != nullptr; ++i)
        v[i] = values[i];
    NURVO_RESULT result;
    if (m_HasAd9789)
    {
        if (!InRange(v[1], 1023))
            return NURVO_E_INVALID_ARG;
        if ((result = m_Ad9789.SetFullScaleCurrent(v[1])) >= 4096)
            return result;
    }
    if (m_DualAttn)
    {
        if (!InRange(v[0], 63))
            return NURVO_E_INVALID_ARG;
        if (m_SingleAttn)
            return m_pHal->ModSingleAttnSet(v[0]);
        if (!InRange(v[1], 15))
            return NURVO_E_INVALID_ARG;
        // The caller's order is the reverse of the HAL's: the first value goes to the attenuator
        // with 63 steps and the second to the one with 15.
        return m_pHal->ModDualAttnSet(v[1], v[0]);
    }
    if (m_SingleAttn)
        return InRange(v[0], 63) ? m_pHal->ModSingleAttnSet(v[0]) : NURVO_E_INVALID_ARG;
    if (m_LevelVga)
        return InRange(v[0], 1023) ? m_pHal->ModOutputLevelForDacVgaSet(v[0]) : NURVO_E_INVALID_ARG;
    if (m_TripleAttn && m_HasAd9129)
    {
        if (!InRange(v[2], 63) || !InRange(v[3], 63) || !InRange(v[4], 63) || (v[0] != -1 && !InRange(v[0], 255)))
            return NURVO_E_INVALID_ARG;
        if ((result = m_pHal->ModTripleAttnSet(v[2], v[3], v[4])) >= 4096)
            return result;
        // For the level and the DAC current, -1 means leave unchanged; the three attenuator values
        // are mandatory.
        if (v[0] != -1 && (result = m_pHal->ModOutputLevelSet(v[0])) >= 4096)
            return result;
        if (v[1] != -1 && (result = m_Ad9129.SetFullScaleCurrent(v[1])) >= 4096)
            return result;
        return m_pHal->ModRfAmpPowerSet(true);
    }
    return NURVO_E_NOT_SUPPORTED;
}

//-----------------------------------------------------------------------------
// Channel simulation and SNR

NURVO_RESULT ModOutpChannel::SetChannelAttenuation(bool enable, double attenDb)
{
    if (!Has(CAP_CM))
        return NURVO_E_NOT_SUPPORTED;
    const KyModPars& p = m_ModPars.m_ModPars;
    if (m_TxState == TxIdle)
    {
        const NURVO_RESULT result = m_ModPars.SetChannelAttenuation(enable, attenDb);
        return result >= 4096 ? result : NURVO_OK;
    }
    // While running, the attenuation value may change but the simulation cannot be switched on or
    // off, which requires the idle state.
    if (enable != p.IsChanAttenEnable())
        return NURVO_E_NOT_IDLE;
    if (!enable)
        return NURVO_OK;
    return UpdateRunning(m_SoftMod, [&]() { return m_ModPars.SetChannelAttenuation(enable, attenDb); });
}

NURVO_RESULT ModOutpChannel::SetChannelModelling(bool enable, KyCmPars& pars)
{
    if (!Has(CAP_CM))
        return NURVO_E_NOT_SUPPORTED;
    if (m_TxState == TxIdle)
    {
        const NURVO_RESULT result = m_ModPars.SetChannelModelling(enable, pars, 0);
        return result >= 4096 ? result : NURVO_OK;
    }
    // The same rule as for the attenuation applies: new parameters are accepted while running, a
    // change of enable is not.
    if (enable != m_ModPars.m_ModPars.IsCmEnable(0))
        return NURVO_E_NOT_IDLE;
    if (!enable)
        return NURVO_OK;
    return UpdateRunning(m_SoftMod, [&]() { return m_ModPars.SetChannelModelling(enable, pars, 0); });
}

int ModOutpChannel::GetSnrOffset(int snr)
{
    // The offset grows slowly with the SNR, both in tenths of a dB. For 100 the formula gives
    // 38.4, rounded to 38.
    if (Has(CAP_SNR) && m_TypeNumber == ModelTypes::WREN)
        return static_cast<int>(((snr / 10.0 - 10.15) * 0.09066121336059983 + 3.85) * 10 + 0.5);
    return 0;
}

NURVO_RESULT ModOutpChannel::SetSnr(int mode, int snr)
{
    const bool uniform = Has(CAP_SNR);
    const bool gaussian = Has(CAP_SNR_GAUSSIAN);
    if (!uniform && !gaussian)
        return NURVO_E_NOT_SUPPORTED;
    if (mode > 2)
        return NURVO_E_INVALID_MODE;
    // Mode 1 needs CAP_SNR and mode 2 needs CAP_SNR_GAUSSIAN; mode 0 turns the noise off and is
    // accepted with either.
    if ((mode == 1 && !uniform) || (mode == 2 && !gaussian))
        return NURVO_E_NOT_SUPPORTED;
    int hwSnr = snr;
    const KyModPars& p = m_ModPars.m_ModPars;
    if (p.IsModTypeSet() && m_ModPars.IsIqSamplesUsed(KyFraction(-1, 1)) && Has(CAP_CM))
    {
        if (mode != 0)
        {
            const double x = snr / 10.0;
            // The signal is lowered so that signal plus noise has the power the signal had alone.
            // For 10 dB, o is 10.41: the signal drops by 0.41 dB, the noise is set for 10.4 dB,
            // and the ratio between them remains 10 dB.
            const double o = 10 * std::log10(std::pow(10.0, x / 10.0) + 1);
            SetChannelAttenuation(true, o - x);
            hwSnr = static_cast<int>(10 * o);
        }
        else
            SetChannelAttenuation(false, 0);
    }
    else if (Has(CAP_CM))
        SetChannelAttenuation(false, 0);
    const NURVO_RESULT result = SetSnrInHw(mode, hwSnr);
    if (result < 4096)
    {
        m_SnrMode = mode;
        // The requested value is remembered, not the adjusted one given to the hardware.
        m_SnrValue = snr;
    }
    return result;
}

NURVO_RESULT ModOutpChannel::SetSnrInHw(int mode, int snr)
{
    const int offset = OutputLevelOffset(&m_ModPars);
    if (m_pModControl != nullptr)
        return m_pModControl->SetSnr(mode, snr / 10.0, offset / 10.0);
    if (m_pHal == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    if (mode == 0)
    {
        m_pHal->ModNoiseRangeAndLevelSet(0, 255);
        return NURVO_OK;
    }
    NURVO_RESULT result;
    // The noise type needs selecting just on devices that offer both kinds.
    if (Has(CAP_SNR) && Has(CAP_SNR_GAUSSIAN) && (result = m_pHal->ModNoiseTypeSet(mode)) >= 4096)
        return result;
    if (snr < 0 || snr > 300)
        return NURVO_E_INVALID_ARG;
    int range = 0;
    int level = 0;
    if (m_TypeNumber == ModelTypes::WREN)
    {
        const int type = m_ModPars.m_ModPars.m_ModType;
        if (type == 13 || type == 32 || type == 33)
            snr += 30;
        // The limit to 359 keeps the range between 1 and 6. Each range spans 6 dB, within which
        // the level falls from 255 to about half. An SNR of 100 becomes 138, giving range 4 and
        // level 255 * 2^(-18/60), stored as 207.
        snr = Clamp(snr + GetSnrOffset(snr), 0, 359);
        range = 6 - snr / 60;
        level = std::max(static_cast<int>(255 * std::pow(2.0, -(snr % 60) / 60.0)), 128);
    }
    else
    {
        const double k = m_TypeNumber == ModelTypes::MERLIN ? -11.45 : -4.3;
        snr += static_cast<int>(10 * (k - offset / 10.0) + 0.5);
        // These types use 6 dB ranges too, with an exponential level inside each. An SNR of 200
        // with k = -4.3 and no offset becomes 158, so r is 2, x is 575 and the level is exp(417 /
        // 86), stored as 127. Outside ranges 2 to 5, fixed end values of x apply.
        const int r = (279 - snr) / 60;
        int x = 0;
        if (r > 5)
        {
            range = 6;
            x = 335;
        }
        else if (r >= 2)
        {
            range = r;
            x = 695 - 60 * r;
        }
        else
        {
            range = 1;
            x = 635;
        }
        level = Clamp(static_cast<int>(std::exp((x - snr) / 86.0)), 1, 255);
    }
    return m_pHal->ModNoiseRangeAndLevelSet(range, level);
}

//-----------------------------------------------------------------------------
// Measurement and statistics

NURVO_RESULT ModOutpChannel::MeasurePowerLevel(double& level, unsigned int& status, int count)
{
    // The type test is what permits the cast to IqModChannel below, so it must stay ahead of it.
    if (m_TypeNumber != ModelTypes::KESTREL || m_pModControl == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    return static_cast<IqModChannel*>(m_pModControl)->MeasurePowerLevel(level, status, static_cast<int>(count));
}

NURVO_RESULT ModOutpChannel::GetStatistics(int id, int& value, bool)
{
    const bool model = m_TypeNumber == ModelTypes::FALCON || m_TypeNumber == ModelTypes::MERLIN ||
                       m_TypeNumber == ModelTypes::HERON;
    // The saturation count, under id 4, is the one statistic available here, and just on these
    // three types.
    if (!model || id != 4 || m_pHal == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    return m_pHal->ModSaturationCountGet(value);
}
