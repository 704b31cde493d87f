// Modulator output channel: single-frequency-network settings, status and
// the SFN start-up of an arm.
#include "Device/IDevice.h"
#include "Modulation/ModOutpChannel.h"

namespace {

constexpr int TxIdle = 1;
constexpr int ValueRfClkExt = 96;

} // namespace

bool ModOutpChannel::SuppSfn()
{
    return Has(CAP_TX_SFN);
}

// SFN settings can change only in idle, because SfnStartUp hands them to the hardware on the way
// from idle to hold.
NURVO_RESULT ModOutpChannel::SetSfnControl(int mode, int timeOffset)
{
    if (!SuppSfn())
        return NURVO_E_NOT_SUPPORTED;
    if (m_TxState != TxIdle)
        return NURVO_E_NOT_IDLE;
    return m_ModPars.SetSfnControl(mode, timeOffset);
}

NURVO_RESULT ModOutpChannel::SetSfnAllowedTimeDiff(int timeDiff)
{
    if (!SuppSfn())
        return NURVO_E_NOT_SUPPORTED;
    if (m_TxState != TxIdle)
        return NURVO_E_NOT_IDLE;
    return m_ModPars.SetSfnAllowedTimeDiff(timeDiff);
}

NURVO_RESULT ModOutpChannel::GetSfnMinTriggerModeDelay(KyFraction rate, int& delay)
{
    if (!SuppSfn())
        return NURVO_E_SFN_NOT_SUPPORTED;
    if (m_pModControl == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    return m_pModControl->SfnMinTriggerModeDelayGet(rate, delay);
}

NURVO_RESULT ModOutpChannel::GetSfnMaxTimeDiff(int& timeDiff)
{
    if (!SuppSfn())
        return NURVO_E_SFN_NOT_SUPPORTED;
    if (!m_ModPars.m_ModPars.IsSfnEnable())
        return NURVO_E_SFN_DISABLED;
    if (m_ModPars.IsSfnTriggerMode())
        return NURVO_E_NOT_SUPPORTED;
    if (m_pModControl != nullptr)
        return m_pModControl->SfnMaxTimeDiffGet(timeDiff);
    return m_pHal->SfnMaxTimeDiffGet(timeDiff);
}

NURVO_RESULT ModOutpChannel::GetSfnStatus(int& status, int& errors)
{
    if (!SuppSfn())
        return NURVO_E_SFN_NOT_SUPPORTED;
    if (!m_ModPars.m_ModPars.IsSfnEnable())
        return NURVO_E_SFN_DISABLED;
    // Software modulator and hardware each keep their own flags; the caller gets both sets OR-ed
    // together, so 1 from one side and 4 from the other read as 5. The outputs are written only
    // after both reads have succeeded.
    int swStatus = 0;
    int swErrors = 0;
    NURVO_RESULT result;
    if (IsSwmInUse() && (result = m_SoftMod.GetSfnStatus(swStatus, swErrors)) >= 4096)
        return result;
    int hwStatus = 0;
    int hwErrors = 0;
    result = m_pModControl != nullptr ? m_pModControl->SfnStatusFlagsGet(hwStatus, hwErrors)
                                      : m_pHal->SfnStatusFlagsGet(hwStatus, hwErrors);
    if (result >= 4096)
        return result;
    status = swStatus | hwStatus;
    errors = swErrors | hwErrors;
    return NURVO_OK;
}

NURVO_RESULT ModOutpChannel::ClearSfnErrors()
{
    if (!SuppSfn())
        return NURVO_E_SFN_NOT_SUPPORTED;
    if (!m_ModPars.m_ModPars.IsSfnEnable())
        return NURVO_E_SFN_DISABLED;
    NURVO_RESULT result;
    if (IsSwmInUse() && (result = m_SoftMod.ClearSfnErrors()) >= 4096)
        return result;
    // -1 has every bit set, so it selects all flags.
    if (m_pModControl != nullptr)
        return m_pModControl->SfnStatusFlagsClear(-1);
    result = m_pHal->SfnStatusFlagsClear(-1);
    return result >= 4096 ? result : NURVO_OK;
}

// The source depends on who modulates: the software modulator reports its own delay, otherwise the
// value that DetermineSfnUpConvDelay stored during start-up is returned. In idle no start-up is in
// force, so the call is refused.
NURVO_RESULT ModOutpChannel::GetSfnModDelay(int& delay)
{
    if (!SuppSfn())
        return NURVO_E_SFN_NOT_SUPPORTED;
    if (!m_ModPars.m_ModPars.IsSfnEnable())
        return NURVO_E_SFN_DISABLED;
    if (m_TxState == TxIdle)
        return NURVO_E_IDLE;
    if (IsSwmInUse())
    {
        const NURVO_RESULT result = m_SoftMod.GetSfnModDelay(delay);
        return result >= 4096 ? result : NURVO_OK;
    }
    delay = m_ModPars.m_SfnUpConvDelay;
    return NURVO_OK;
}

NURVO_RESULT ModOutpChannel::SetSfnFixedDelay(long long delay, long long& actual)
{
    if (m_pModControl == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    return m_pModControl->SetSfnFixedDelay(delay, actual);
}

// Runs from ModTxIdle2Hold after that method has disabled SFN and cleared its flags. The clock and
// GPS checks, the allowed time difference and the up-conversion delay all come before the enable,
// so a failure in one of them leaves SFN off.
NURVO_RESULT ModOutpChannel::SfnStartUp()
{
    const KyModPars& p = m_ModPars.m_ModPars;
    NURVO_RESULT result;
    if (!m_ModPars.IsSfnTriggerMode())
    {
        if (m_RfClkSel != ValueRfClkExt)
            return NURVO_E_NO_GPSCLKREF;
        int status = 0;
        int error = 0;
        if ((result = m_pDevice->GetGpsStatus(status, error)) >= 4096)
            return result;
        // Both low status bits must be set; a status of 1 or 2 is not enough.
        if ((status & 3) != 3)
            return NURVO_E_NO_GPSSYNC;
        result = m_pModControl != nullptr ? m_pModControl->SfnAllowedTimeDiffSet(p.m_SfnAllowedTimeDiff)
                                          : m_pHal->SfnAllowedTimeDiffSet(p.m_SfnAllowedTimeDiff);
        if (result >= 4096)
            return result;
    }
    if ((result = DetermineSfnUpConvDelay()) >= 4096)
        return result;
    return m_pModControl != nullptr ? m_pModControl->SfnEnableSet(p.m_SfnMode) : m_pHal->SfnEnableSet(true);
}

// For kind 5 the delay is computed and stored; for kind 7 the modulator control receives mode,
// rate and time offset, and the stored delay is 0. Another kind, or kind 7 without a control, ends
// in an error that makes SfnStartUp fail.
NURVO_RESULT ModOutpChannel::DetermineSfnUpConvDelay()
{
    const KyModPars& p = m_ModPars.m_ModPars;
    if (m_RfPllKind == 5)
    {
        int delay = 0;
        // A delay that cannot be computed is taken as 0 and does not stop the start-up.
        if (ComputeSfnUpConvDelayForHwMerlin(delay) >= 4096)
            delay = 0;
        m_ModPars.m_SfnUpConvDelay = delay;
        return NURVO_OK;
    }
    if (m_RfPllKind == 7 && m_pModControl != nullptr)
    {
        m_ModPars.m_SfnUpConvDelay = 0;
        KyFraction rate;
        NURVO_RESULT result = ComputeSymOrSampRate(rate);
        if (result >= 4096 || (result = m_pModControl->SfnSetParams(p.m_SfnMode, rate, p.m_SfnTimeOffset)) >= 4096)
            return result;
        if ((p.m_SfnMode == 5 || p.m_SfnMode == 2) && (result = m_pModControl->SfnApplyDelay(0)) >= 4096)
            return result;
        return NURVO_OK;
    }
    return NURVO_E_INTERNAL;
}

// Adds a fixed 41, 67 periods of the DAC clock divided by 8, and 123.5 periods of the rate, in
// nanoseconds for a rate per second. The terms stay fractions and are rounded once at the end:
// 2400 MHz and a rate of 10000000 give 41 + 223.33 + 12350, so 12614.
long long ModOutpChannel::MerlinUpConvDelay(int dacClkMhz, const KyFraction& rate)
{
    const KyFraction delay = KyFraction(41) + KyFraction(67000, dacClkMhz / 8) + KyFraction(123000000000LL) / rate +
                             KyFraction(500000000LL) / rate;
    return delay.Round();
}

NURVO_RESULT ModOutpChannel::ComputeSfnUpConvDelayForHwMerlin(int& delay)
{
    int dacClk = 0;
    NURVO_RESULT result = m_Ad9129.GetDacClkFreq(dacClk);
    if (result >= 4096)
        return result;
    KyFraction rate;
    if ((result = ComputeSymOrSampRate(rate)) >= 4096)
        return result;
    // Both values become divisors in MerlinUpConvDelay. The integer division matters: a DAC clock
    // of 7 gives 0 and is refused.
    if (dacClk / 8 <= 0 || rate.m_Num <= 0)
        return NURVO_E_INVALID_SYMRATE;
    delay = static_cast<int>(MerlinUpConvDelay(dacClk, rate));
    return NURVO_OK;
}
