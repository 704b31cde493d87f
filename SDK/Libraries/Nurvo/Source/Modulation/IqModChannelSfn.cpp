// Sample rate, NCO and SFN delay of the I/Q modulator.
#include "Modulation/IqModChannel.h"

#include "Modulation/Ad9163Ctrl.h"
#include "Proxies/KyProxyIqBlocks.h"

#include <cmath>

namespace {

long double Value(const KyFraction& f)
{
    return static_cast<long double>(f.m_Num) / static_cast<long double>(f.m_Den);
}

// Floor and ceiling of an integer division by a positive divisor.
long long FloorDiv(long long a, long long b)
{
    // C++ division truncates toward zero, so a negative dividend with a remainder needs one less:
    // -5 by 4 truncates to -1 and becomes -2.
    return a / b - ((a % b != 0 && a < 0) ? 1 : 0);
}
long long CeilDiv(long long a, long long b)
{
    // Here the positive dividends need correcting: 5 by 4 truncates to 1 and becomes 2, while -5
    // by 4 already gives -1.
    return a / b + ((a % b != 0 && a > 0) ? 1 : 0);
}

// The up-sampler's mode set aside while its NCO changes.
template <class Change>
NURVO_RESULT WithUpsamplerIdle(KyProxyIQUP* up, Change change)
{
    if (up == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    // The current mode is read first so that the same mode comes back after the change. Each step
    // runs only if the one before returned NURVO_OK.
    KyOperationalMode mode = KY_OPMODE_IDLE;
    NURVO_RESULT result = up->GetOperationalMode(mode);
    if (result == NURVO_OK)
        result = up->SetOperationalMode(KY_OPMODE_IDLE);
    if (result == NURVO_OK)
        result = change();
    if (result == NURVO_OK)
        result = up->SetOperationalMode(mode);
    return result;
}

} // namespace

// Expresses rate / ClockHz, scaled by 2^31 (2^32 if doubled), as a whole part plus a remainder
// fraction. A rate of one third of the clock, not doubled, gives 2^31 / 3: integer 715827882 and a
// remainder equal to 2/3.
NURVO_RESULT IqModChannel::DetermineNcoRatio(KyFraction rate, unsigned& integer, unsigned& numerator,
                                             unsigned& denominator, bool doubled)
{
    rate.MakeNumBits(32);
    KyFraction r = rate / KyFraction(ClockHz);
    if (doubled)
        r = r * KyFraction(2);
    r.MakeNumBits(32);
    r = r * KyFraction(1LL << 31);
    const long long whole = r.m_Den != 0 ? r.m_Num / r.m_Den : 0;
    integer = static_cast<unsigned>(whole);
    // Taking the whole part off leaves a remainder below one, so the fraction carries what the
    // integer step would lose.
    r = r - KyFraction(whole);
    r.MakeNumBits(32);
    numerator = static_cast<unsigned>(r.m_Num);
    denominator = static_cast<unsigned>(r.m_Den);
    return NURVO_OK;
}

// Works in clock periods and converts to picoseconds at the end, at 4000 ps a period. With t = 4
// after halving and phase 0, z is 25 with no fraction, u is 4 * 511 / 64 - 1 = 30.9375, and the
// delay is 123750 ps.
NURVO_RESULT IqModChannel::CalcUpsamplerDelay(KyFraction rate, long long phase, unsigned nco, unsigned, unsigned,
                                              long long clockHz, long long& delayPs, bool halve)
{
    long double t = static_cast<long double>(clockHz) / Value(rate);
    if (halve)
        t /= 2;
    const long double p = nco != 0 ? static_cast<long double>(phase) / nco : 0;
    const long double z = 17 + 2 * t - p;
    // Only the fractional part of z counts, so the NCO phase shifts the delay by less than one
    // period.
    const long double u = t * 511 / 64 + (z - std::floor(z)) - 1;
    delayPs = std::llround(u * 4000);
    return NURVO_OK;
}

// Adds up the signal path delay in picoseconds and splits its compensation into a trigger offset
// in 4 ns steps and an NCO phase for the rest. Mode 5 aims at wantedNs and also reports the
// smallest usable delay; the other modes just cancel the path delay. The outputs are zeroed first,
// so they are defined on an early error too.
NURVO_RESULT IqModChannel::SfnCalcDelay(int mode, KyFraction rate, int extraNs, int wantedNs, int& minDelayNs,
                                        int& triggerOffsetNs, unsigned& ncoOffset)
{
    minDelayNs = 0;
    triggerOffsetNs = 0;
    ncoOffset = 0;
    if (m_pDacCtrl == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    int phasePs = 0;
    const NURVO_RESULT result = m_pDacCtrl->GetSysrefPhaseDelay(phasePs);
    if (result != NURVO_OK)
        return result;
    // A fixed delay of zero or more replaces the whole sum, so zero is a real setting and a
    // negative value selects the computed one.
    const long long chain = m_SfnFixedDelay >= 0 ? m_SfnFixedDelay : m_SfnHwDelay + m_SfnFwDelay + ChainDelayPs;
    // 114 sample periods in picoseconds, for example 114,000,000 at 1,000,000 samples per second.
    // The rate is a divisor and must not be zero.
    const long double samples114 = 114.0L * 1e12L / Value(rate);
    unsigned nco = 0, numerator = 0, denominator = 0;
    DetermineNcoRatio(rate, nco, numerator, denominator, true);
    long long phase = 1;
    // The up-sampler delay depends on the NCO phase, which itself follows from the total delay.
    // The first pass starts from phase 1 and finds the phase; the second recomputes the delay and
    // trigger offset with it.
    for (int pass = 1; pass <= 2; ++pass)
    {
        long long upsampler = 0;
        CalcUpsamplerDelay(rate, phase, nco, numerator, denominator, ClockHz, upsampler, true);
        const long long total = std::llround(phasePs + chain + samples114 + upsampler + 1000.0L * extraNs);
        long long j = -total;
        if (mode == 5)
        {
            // Rounded up to whole nanoseconds plus a margin of 20: a total of 123456 ps gives 124
            // + 20 = 144 ns.
            minDelayNs = static_cast<int>(CeilDiv(total, 1000) + 20);
            if (wantedNs <= 0)
            {
                triggerOffsetNs = 0;
                ncoOffset = 0;
                return NURVO_OK;
            }
            j = 1000LL * wantedNs - total;
        }
        // Rounding up leaves a fine part that is zero or negative. For j = -10500 ps the offset is
        // -8 ns and the fine part -2500 ps; an nco of 1000 turns that into a phase of 625.
        triggerOffsetNs = static_cast<int>(4 * CeilDiv(j, 4000));
        // The fine part, -4 ns < F <= 0, as an NCO phase.
        const long long finePs = j - 1000LL * triggerOffsetNs;
        const long long g = -FloorDiv(finePs * static_cast<long long>(nco), 4000);
        if (pass == 1)
        {
            // The offset is kept from the first pass and is at least 1, even when the fine part is
            // zero.
            ncoOffset = g > 0 ? static_cast<unsigned>(g) : 1;
            phase = g;
        }
    }
    return NURVO_OK;
}

NURVO_RESULT IqModChannel::SetSampleRate(KyFraction rate)
{
    unsigned integer = 0, numerator = 0, denominator = 0;
    const NURVO_RESULT result = WithUpsamplerIdle(m_pIqUp, [&]() {
        DetermineNcoRatio(rate, integer, numerator, denominator, true);
        return m_pIqUp->SetNcoRatio(integer, numerator, denominator);
    });
    // The cached rate changes only after the ratio is written and the mode restored, so
    // GetSampleRate keeps reporting the last rate that was fully set.
    if (result == NURVO_OK)
        m_SampleRate = rate;
    return result;
}

NURVO_RESULT IqModChannel::GetSampleRate(KyFraction& rate)
{
    rate = m_SampleRate;
    return NURVO_OK;
}

NURVO_RESULT IqModChannel::SetRfFrequency(double hz)
{
    if (m_pDacCtrl == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    // The cast drops any fraction of a hertz: 100.9 becomes 100.
    return m_pDacCtrl->SetNco(static_cast<long long>(hz));
}

NURVO_RESULT IqModChannel::GetRfFrequency(double& hz)
{
    if (m_pDacCtrl == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    long long frequency = 0;
    const NURVO_RESULT result = m_pDacCtrl->GetNco(frequency);
    if (result == NURVO_OK)
        hz = static_cast<double>(frequency);
    return result;
}

NURVO_RESULT IqModChannel::SfnMinTriggerModeDelayGet(KyFraction rate, int& ns)
{
    int trigger = 0;
    unsigned offset = 0;
    // A wanted delay of 0 makes SfnCalcDelay return right after computing the minimum. No extra
    // delay is included here.
    return SfnCalcDelay(5, rate, 0, 0, ns, trigger, offset);
}

// Only stores the values; SfnApplyDelay turns them into hardware settings.
NURVO_RESULT IqModChannel::SfnSetParams(int mode, KyFraction rate, int delayNs)
{
    m_SfnMode = mode;
    m_SfnRate = rate;
    m_SfnDelay = delayNs;
    return NURVO_OK;
}

NURVO_RESULT IqModChannel::SfnApplyDelay(int extraNs)
{
    if (m_pIqSync == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    int minDelay = 0, trigger = 0;
    unsigned ncoOffset = 0;
    NURVO_RESULT result = NURVO_OK;
    if (m_SfnMode == 5 && m_SfnDelay <= 0)
    {
        // The earliest possible moment.
        if ((result = SfnCalcDelay(5, m_SfnRate, extraNs, m_SfnDelay, minDelay, trigger, ncoOffset)) != NURVO_OK)
            return result;
        // The computed minimum is stored, so later calls treat it as the requested delay until
        // SfnSetParams replaces it.
        m_SfnDelay = minDelay;
    }
    if ((result = SfnCalcDelay(m_SfnMode, m_SfnRate, extraNs, m_SfnDelay, minDelay, trigger, ncoOffset)) !=
        NURVO_OK)
        return result;
    // Only mode 5 fills in a minimum; in the other modes it stays 0 and the delay is not checked.
    if (m_SfnMode == 5 && m_SfnDelay < minDelay)
        return NURVO_E_INVALID_DELAY;
    if ((result = m_pIqSync->SetTriggerTimeOffset(trigger)) != NURVO_OK)
        return result;
    if ((result = WithUpsamplerIdle(m_pIqUp, [&]() { return m_pIqUp->SetNcoOffset(ncoOffset); })) != NURVO_OK)
        return result;
    unsigned integer = 0, numerator = 0, denominator = 0;
    // The sync block takes the ratio without doubling, half of what SetSampleRate gives the
    // up-sampler.
    DetermineNcoRatio(m_SfnRate, integer, numerator, denominator, false);
    return m_pIqSync->SetSampleCounters(integer, numerator, denominator);
}

// Returns the computed delay in picoseconds through defaultDelay, whatever override is set. The
// override takes effect at the next delay calculation.
NURVO_RESULT IqModChannel::SetSfnFixedDelay(long long delay, long long& defaultDelay)
{
    defaultDelay = m_SfnHwDelay + m_SfnFwDelay + ChainDelayPs;
    m_SfnFixedDelay = delay;
    return NURVO_OK;
}

NURVO_RESULT IqModChannel::SfnEnableSet(int mode)
{
    if (m_pIqSync == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    return m_pIqSync->SetSyncMode(mode == 0   ? KyProxyIQSYNC::IQ_SYNC_MODE_OFF
                                  : mode == 5 ? KyProxyIQSYNC::IQ_SYNC_MODE_2
                                              : KyProxyIQSYNC::IQ_SYNC_MODE_1);
}

NURVO_RESULT IqModChannel::SfnAllowedTimeDiffSet(int ns)
{
    if (m_pIqSync == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    return m_pIqSync->SetTimeTolerance(ns);
}

namespace {

NURVO_RESULT SyncStatus(KyProxyIQSYNC* sync, KyOperationalStatus& status, int& first, int& second, int& third)
{
    return sync == nullptr ? NURVO_E_NOT_INITIALIZED : sync->GetStatus(status, first, second, third);
}

} // namespace

// The hardware counters are left alone: clearing a flag records the present count as its new
// reference. After a clear at count 7, the flag stays down until the count differs from 7.
NURVO_RESULT IqModChannel::SfnStatusFlagsClear(int flags)
{
    KyOperationalStatus status = KY_OPMODE_IDLE;
    int first = 0, second = 0, third = 0;
    const NURVO_RESULT result = SyncStatus(m_pIqSync, status, first, second, third);
    if (result != NURVO_OK)
        return result;
    if (flags & 0x01)
        m_SfnSnapCnt2 = second;
    if (flags & 0x02)
        m_SfnSnapCnt3 = third;
    if (flags & 0x80)
        m_SfnSnapCnt1 = first;
    return NURVO_OK;
}

NURVO_RESULT IqModChannel::SfnStatusFlagsGet(int& status, int& flags)
{
    status = 0;
    flags = 0;
    KyOperationalStatus state = KY_OPMODE_IDLE;
    int first = 0, second = 0, third = 0;
    const NURVO_RESULT result = SyncStatus(m_pIqSync, state, first, second, third);
    if (result != NURVO_OK)
        return result;
    // Mode 5 leaves these two counters out, so they cannot pull its status down.
    if (m_SfnMode != 5)
    {
        if (second != m_SfnSnapCnt2)
            flags |= 0x01;
        if (third != m_SfnSnapCnt3)
            flags |= 0x02;
    }
    if (first != m_SfnSnapCnt1)
        flags |= 0x80;
    // Status is 1 only while the block runs with no flag raised, so a past event holds it at 0
    // until its flag is cleared.
    status = state == KY_OPMODE_RUN && flags == 0 ? 1 : 0;
    return NURVO_OK;
}
