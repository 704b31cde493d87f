// Modulator output channel: hardware modulation type, constellation map,
// interpolation and the symbol or sample rate of each hardware generation.
#include "Hal/ModelTypes.h"
#include "Modulation/ModOutpChannel.h"
#include "Util/Int128.h"

#include <vector>

namespace {

// Derives the symbol or sample rate from the modulation parameters and programs it, along with the
// modulation type, constellation map and interpolation mode. The rate is computed and
// range-checked first, then converted into the phase increment that suits the sample generator,
// and a running software modulator is told last. Calls go to an attached DAC controller or
// modulator control where one exists, and to the HAL otherwise. For two generators the output
// level offset depends on the rate, so the rate code and the modulation type code divide that
// register between them.
const KyFraction StoredRate(-1, 1);

// Phase increment of a rate against a clock, truncated.
int64_t Increment(long long rate, int shift, long long clock)
{
    // The widening to 128 bits comes before the shift: at a shift of 32, a rate of 2^31 would
    // already overflow a signed 64-bit value. As an example, 5000000 shifted by 31 against a 25
    // MHz clock gives 429496729.6, stored as 429496729.
    return static_cast<int64_t>((static_cast<Int128>(rate) << shift) / clock);
}

} // namespace

//-----------------------------------------------------------------------------
// Rates

NURVO_RESULT ModOutpChannel::ComputeSymOrSampRate(KyFraction& rate)
{
    // The output holds -1 until a rate is known, which is what the caller sees on the early error
    // return below.
    rate = KyFraction(-1, 1);
    const KyModPars& p = m_ModPars.m_ModPars;
    NURVO_RESULT error;
    // The error code is chosen along with the branch, so that a failed range check names the kind
    // of rate the caller had set.
    if (p.HasSymRate())
    {
        error = NURVO_E_INVALID_SYMRATE;
        rate = m_ModPars.IsIqSamplesUsed(StoredRate) ? m_ModPars.ComputeSampleRateHw() : m_ModPars.ComputeSymbolRate();
    }
    else
    {
        error = NURVO_E_INVALID_SAMPRATE;
        // The TS rate cached with the kit block of the current parameters.
        m_ModPars.pRvPars();
        // The denominator 1 merely keeps the construction valid; an unset TS rate is still
        // recognised by the test of m_Den that follows.
        const KyFraction tsRate(p.m_TsRate.m_Num, p.m_TsRate.m_Den == 0 ? 1 : p.m_TsRate.m_Den);
        if (p.m_TsRate.m_Den == 0 || tsRate < KyFraction(0) || tsRate == m_ModPars.m_TsRateCache)
            rate = m_ModPars.ComputeSampleRateHw();
        else
        {
            // A cached rate of 0 cannot scale anything.
            const long long cached = m_ModPars.m_TsRateCache.Round();
            if (cached <= 0)
                return error;
            // The sample rate is scaled by the ratio of requested to cached TS rate. A sample rate
            // of 8000000 with a cached rate of 20000000 and a request for 21000000 gives 8400000.
            // Multiplying before the integer division preserves precision.
            rate = KyFraction(m_ModPars.ComputeSampleRateHw().Round() * tsRate.Round() / cached, 1);
        }
    }
    // A maximum of 0 or less means no upper limit. On failure the rate keeps its computed value,
    // so callers must look at the result.
    const long long r = rate.Round();
    if (r <= 0 || (m_ModPars.m_SampRateHwAbsMax > 0 && r > m_ModPars.m_SampRateHwAbsMax) ||
        r < m_ModPars.m_SampRateHwAbsMin)
        return error;
    return NURVO_OK;
}

// Computes the rate, writes it to the hardware and then informs the software modulator if it works
// from a symbol rate. A rate that fails the check leaves the hardware untouched.
NURVO_RESULT ModOutpChannel::SetSymOrSampRate()
{
    KyFraction rate;
    NURVO_RESULT result = ComputeSymOrSampRate(rate);
    if (result >= 4096)
        return result;
    const bool software = IsSwmInUse();
    // QAM normally runs at twice the rate, except when a software modulator of kind 1 is in use.
    bool doubling = m_ModPars.m_ModPars.IsQam();
    if (doubling && software)
    {
        const RvModulatorPars* block = m_ModPars.pRvPars();
        if (block != nullptr && block->modulator != nullptr && block->modulator->kind == 1)
            doubling = false;
    }
    if ((result = SetSymOrSampRateInHw(rate, doubling)) >= 4096)
        return result;
    if (software && m_ModPars.m_ModPars.HasSymRate())
        return m_SoftMod.SwmSetSymRate();
    return result;
}

// Returns the power of two that lifts a rate into the range of about 22.5 to 45 million. For
// 6900000 the first bound that holds is 11250000, giving 2, and 6900000 * 4 is 27600000. Rates
// above the last bound get 0, and those far below the first are limited to 8.
int ModOutpChannel::RateMultiplier(long long rate)
{
    const long long bounds[] = {175783, 351566, 703133, 1406250, 2812500, 5625000, 11250000, 22500000};
    for (int i = 0; i < 8; ++i)
        if (rate <= bounds[i])
            return 8 - i;
    return 0;
}

NURVO_RESULT ModOutpChannel::SetSymOrSampRateInHw(KyFraction& rate, bool doubleRate)
{
    const long long r = rate.Round();
    const long long r2 = doubleRate ? 2 * r : r;
    // The DAC controller and the modulator control get the plain rate; the doubled one is used in
    // the generator cases below.
    if (m_HasAd9789)
        return m_Ad9789.SetModulationRate(static_cast<int>(r), m_ModPars.m_HwModMode);
    if (m_pModControl != nullptr)
        return m_pModControl->SetSampleRate(rate);
    if (m_pHal == nullptr)
        return NURVO_OK;
    NURVO_RESULT result = NURVO_OK;
    auto levelOffset = [&](int a) { return m_pHal->ModOutputLevelOffsetSet(a == 0 ? 1 : a == 1 ? 2 : 3); };
    switch (m_SampleGen)
    {
    case ModelTypes::EGRET:
        result = m_pHal->TxNcoPhaseIncrSet(static_cast<uint32_t>(Increment(r, 31, 25000000)));
        break;
    case ModelTypes::WREN:
    {
        // The increment contains the same factor 2^a as the multiplier and must be written with
        // it. For a doubled rate of 6900000, a is 2 and the increment is 6900000 * 2^25 / 390625,
        // truncated to 592705486.
        const int a = RateMultiplier(r2);
        if ((result = m_pHal->ModMultiplierSet(a)) >= 4096 ||
            (result = m_pHal->TxNcoPhaseIncrSet(static_cast<uint32_t>(Increment(r2, a + 23, 390625)))) >= 4096)
            return result;
        result = levelOffset(a);
        break;
    }
    case ModelTypes::PLOVER:
        result = m_pHal->TxNcoPhaseIncrSet(static_cast<uint32_t>(Increment(r2, 32, 18000000)));
        break;
    case ModelTypes::GENERATOR_22MHZ:
        result = m_pHal->TxNcoPhaseIncrSet(static_cast<uint32_t>(Increment(r2, 32, 22000000)));
        break;
    case ModelTypes::FALCON:
    {
        const int a = RateMultiplier(r2);
        if ((result = m_pHal->ModMultiplierSet(a)) >= 4096 ||
            (result = m_pHal->ModDdsPhaseIncrSet(static_cast<int>(Increment(r2, a + 34, 500000000)))) >= 4096)
            return result;
        result = levelOffset(a);
        break;
    }
    case ModelTypes::MERLIN:
    {
        int dacClk = 0;
        if ((result = m_Ad9129.GetDacClkFreq(dacClk)) >= 4096)
            return result;
        // The clock is a divisor below, so a clock of 0 has to be refused here.
        if (dacClk <= 0)
            return NURVO_E_INTERNAL;
        KyFraction exact = rate;
        exact.MakeNumBits(32);
        KyFraction q = KyFraction(16) * exact / KyFraction(static_cast<long long>(dacClk) * 1000000LL);
        q.MakeNumBits(32);
        // The phase increment is split into a whole part and an exact remainder, so the rate does
        // not drift through truncation. With a rate of 6750000 and a clock of 2000 MHz, q is 0.054
        // and x is 115964116.992: n takes 115964116 and the fraction 0.992.
        const KyFraction x = q * KyFraction(2147483648LL);
        const long long n = x.m_Num / x.m_Den;
        KyFraction frac = x - KyFraction(n);
        frac.MakeNumBits(32);
        result = m_pHal->ModSrcCtrSet(0, static_cast<uint32_t>(n), static_cast<uint32_t>(frac.m_Num),
                                      static_cast<uint32_t>(frac.m_Den));
        break;
    }
    default: return NURVO_OK;
    }
    if (result >= 4096)
        return result;
    // The rate is recorded after a successful write by one of the generator cases; the other paths
    // return earlier and leave the old value.
    m_ProgrammedRate = rate;
    return result;
}

//-----------------------------------------------------------------------------
// Modulation type, constellation and interpolation

NURVO_RESULT ModOutpChannel::SetModMode()
{
    const KyModPars& p = m_ModPars.m_ModPars;
    if (m_HasAd9789)
        return m_Ad9789.SetModTypeIqMap(m_ModPars.m_HwModMode, m_ModPars.m_HwModType, m_ModPars.m_IqMapSel);
    NURVO_RESULT result;
    // Hardware mode 1 does not use the symbol map even on devices that have one.
    bool mapTable = m_HasSymIqMapping && m_ModPars.m_HwModMode != 1;
    if (!m_HasSymIqMapping || !mapTable)
    {
        if (m_pModControl != nullptr)
            return m_pModControl->SetHwModType(m_ModPars.m_HwModType);
    }
    if (mapTable)
    {
        const bool big = m_TypeNumber == ModelTypes::MERLIN || m_TypeNumber == ModelTypes::HERON;
        const bool heron = m_TypeNumber == ModelTypes::HERON;
        const bool apsk = p.IsDvbS2Apsk() && (p.m_ParXtra1 & 0x80) != 0 && (p.m_ParXtra1 & 0x40) == 0;
        double scale = 1.0;
        bool swapAllowed = true;
        double heronFactor = 1.0;
        switch (p.m_ModType)
        {
        case 0: scale = big ? 0.53 : 0.455; break;
        case 4: scale = big ? 0.387 : 0.205; heronFactor = 5; break;
        case 5: scale = big ? 0.47 : 0.205; heronFactor = 3; break;
        case 6: scale = big ? 0.441 : 0.205; break;
        case 7: scale = big ? 0.501 : 0.205; heronFactor = 1.4; break;
        case 8: scale = big ? 0.473 : 0.205; break;
        case 13: scale = big ? 0.412 : 0.205; break;
        case 32:
        case 33: scale = big ? 0.415 : 0.2; break;
        case 34: scale = big ? 0.464 : 0.23; break;
        case 35: scale = big ? 0.461 : 0.26; heronFactor = 1.15; break;
        case 36: scale = big ? 0.461 : 0.26; break;
        default: swapAllowed = false; break;
        }
        // A HERON factor also rules out the swap. Modulation type 4 ends up with 0.387 * 5 =
        // 1.935.
        if (heron && heronFactor != 1.0)
        {
            scale *= heronFactor;
            swapAllowed = false;
        }
        if (p.m_ModType == 34 && !apsk)
            scale *= 1.14;
        // The order of these steps matters. MERLIN inverts the default, swapAllowed then clears
        // the swap, and the HERON toggle comes last so that it still works where the swap was
        // cleared.
        bool swap = p.m_ModType == 0 && !heron;
        if (m_TypeNumber == ModelTypes::MERLIN)
            swap = !swap;
        if (!swapAllowed)
            swap = false;
        if (heron && p.IsQamAC())
            swap = !swap;
        // The change from 9 to 10 stays in the model. Both values select the same map generator,
        // but 10 is what the hardware is given as type.
        if (m_ModPars.m_HwModType == 9)
            m_ModPars.m_HwModType = 10;
        if ((result = SetSymbolIqMapping(m_ModPars.m_HwModType, m_ModPars.m_IqMapSel, scale, swap, apsk)) >= 4096)
            return result;
        if (m_pModControl != nullptr)
            return m_pModControl->SetHwModType(m_ModPars.m_HwModType);
    }
    else if (!m_HasSymIqMapping && m_ModPars.m_HwModMode == 3 &&
             (result = m_pHal->ModIqMappingSet(m_ModPars.m_IqMapSel)) >= 4096)
        return result;
    if ((result = m_pHal->ModModTypeSet(m_ModPars.m_HwModType)) >= 4096)
        return result;
    // WREN and FALCON are left out because SetSymOrSampRateInHw sets their offset from the rate
    // multiplier, and a value written here would replace it.
    if (m_SampleGen == ModelTypes::MERLIN)
        result = m_pHal->ModOutputLevelOffsetSet(0);
    else if (m_SampleGen != ModelTypes::WREN && m_SampleGen != ModelTypes::FALCON)
        result = m_pHal->ModOutputLevelOffsetSet(7);
    if (result >= 4096)
        return result;
    if (m_ModPars.m_HwModMode == 5 && (result = m_pHal->ModCodeRateSet(p.m_ParXtra0)) >= 4096)
        return result;
    return NURVO_OK;
}

// Builds the constellation table for the map type and sends it to the modulator control or the
// HAL. An unknown type gives NURVO_E_INTERNAL before anything is written.
NURVO_RESULT ModOutpChannel::SetSymbolIqMapping(int mapType, int selector, double scale, bool swapIq, bool apsk)
{
    std::vector<KyIqData> table(280);
    int count = 280;
    NURVO_RESULT result;
    if (mapType == 0)
        result = ModPars::GenerateDvbS_QpskSymTable(table.data(), count, scale, swapIq);
    else if (mapType >= 3 && mapType <= 8)
        result = ModPars::GenerateQamModIqMap(mapType - 2, table.data(), count, scale, swapIq);
    else if (mapType == 9 || mapType == 10)
        result = ModPars::GenerateSymbIqMap(selector, table.data(), count, scale, swapIq);
    else if (mapType == 11)
        result = ModPars::GenerateDvbS2_ApskSymTable(table.data(), count, scale, swapIq, apsk);
    else if (mapType == 12)
        result = ModPars::GenerateDvbS2_8PskSymTable(table.data(), count, scale, swapIq);
    else if (mapType >= 13 && mapType <= 17)
    {
        // These types have no generated constellation, so a table with zero entries is sent.
        count = 0;
        result = NURVO_OK;
    }
    else
        return NURVO_E_INTERNAL;
    if (result >= 4096)
        return result;
    if (m_pModControl != nullptr)
        return m_pModControl->SetIqMap(table.data(), count);
    return m_pHal->ModIqMapTableSet(table.data(), count);
}

NURVO_RESULT ModOutpChannel::SetInterpolationMode()
{
    if (!m_HasSelIntPol)
        return NURVO_OK;
    const KyModPars& p = m_ModPars.m_ModPars;
    int mode = 1;
    // Mode 0 is for QAM whose symbols are mapped in hardware; QAM delivered as IQ samples keeps
    // mode 1.
    if (p.IsQam() && !m_ModPars.IsIqSamplesUsed(StoredRate))
        mode = 0;
    if (p.IsIqDirect() && p.m_pXtraPars != nullptr && static_cast<const KyIqDirectPars*>(p.m_pXtraPars)->m_Mode == 2)
        mode = 0;
    return m_pHal->ModIntPolModeSet(mode);
}
