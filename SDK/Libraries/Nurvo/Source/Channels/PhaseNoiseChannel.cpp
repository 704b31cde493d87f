/*
 * Plays application-supplied noise samples at a chosen sample rate and keeps the rate converter in
 * step with the DAC clock. Initialization reads the generator type and the rate limits, and
 * SetPhaseNoiseControl stores a rate. The rate is checked and programmed when transmit control
 * goes from 1 to 2, or at once if the channel is already in state 2 or 3. Before each write the
 * clock is compared with the one last used, and the converter words are computed again if it has
 * changed.
 */
#include "Channels/PhaseNoiseChannel.h"

#include "Hal/ModelTypes.h"

namespace {

// A code without a property gives null, which GetAttribute turns into NURVO_E_NOT_SUPPORTED; 10 is
// such a gap in the range.
const char* AttributeProperty(int attribute)
{
    switch (attribute)
    {
    case 8: return "MOD_SAMPRATE_HW_ABSMAX";
    case 9: return "MOD_SAMPRATE_HW_ABSMIN";
    case 11: return "MOD_SAMPRATE_HW_MAX";
    case 12: return "MOD_SAMPRATE_HW_MIN";
    case 13: return "MOD_SAMPRATE_SRC_ABSMAX";
    case 14: return "MOD_SAMPRATE_SRC_ABSMIN";
    case 15: return "MOD_SAMPRATE_SRC_MAX";
    case 16: return "MOD_SAMPRATE_SRC_MIN";
    default: return nullptr;
    }
}

// The property arrives as 64 bits and its low 32 are taken as a signed number, so 0xFFFFFFFF reads
// as -1. On failure value is left alone.
NURVO_RESULT IntProperty(IKyHal* hal, const char* name, int port, int& value)
{
    uint64_t raw = 0;
    const NURVO_RESULT result = hal->PropertyGet(name, KyPropScope(port), PROPERTY_VALUE_TYPE_INT, raw);
    if (result < 4096)
        value = static_cast<int>(static_cast<uint32_t>(raw));
    return result;
}

} // namespace

NURVO_RESULT PhaseNoiseChannel::GetAttribute(IKyHal* hal, int port, int attribute, int& value)
{
    const char* name = AttributeProperty(attribute);
    if (name == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    if (hal == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    return IntProperty(hal, name, port, value);
}

NURVO_RESULT PhaseNoiseChannel::GetAttribute(int attribute, int& value)
{
    return GetAttribute(m_pHal, m_Port, attribute, value);
}

bool PhaseNoiseChannel::ProgramsConverter() const
{
    // For other generators a rate is still checked against the limits, but no converter words are
    // written.
    return m_SymSampGen == ModelTypes::MERLIN;
}

NURVO_RESULT PhaseNoiseChannel::InitOutpChannel(IDevice* device)
{
    NURVO_RESULT result = NonIpOutpChannel::InitOutpChannel(device);
    if (result >= 4096)
        return result;
    // A rate of -1 lies below any minimum that is not negative, so leaving state 1 before
    // SetPhaseNoiseControl was called ends in NURVO_E_INVALID_SAMPRATE.
    m_RateNum = -1;
    m_RateDen = 1;
    result = IntProperty(m_pHal, "MOD_HW_SYM_SAMP_GEN", m_Port, m_SymSampGen);
    m_DacClkMhz = -1;
    if (result < 4096)
        result = GetAttribute(15, m_MaxRate);
    if (result < 4096)
        result = GetAttribute(16, m_MinRate);
    if (result < 4096)
        result = m_pHal->ModPhaseNoiseControlSet(false);
    return result >= 4096 ? result : NURVO_OK;
}

// Outside states 2 and 3 the rate is only stored, unchecked; an invalid one shows up later, when
// SetTxControl leaves state 1.
NURVO_RESULT PhaseNoiseChannel::SetPhaseNoiseControl(KyPhaseNoisePars& pars)
{
    m_RateNum = pars.m_SampleRate.m_Num;
    m_RateDen = pars.m_SampleRate.m_Den;
    int control = -1;
    GetTxControl(control);
    if (control != 2 && control != 3)
        return NURVO_OK;
    return SetPhaseNoiseParsInHw();
}

NURVO_RESULT PhaseNoiseChannel::SetPhaseNoiseParsInHw()
{
    // Must come before the fraction is built from this denominator.
    if (m_RateDen == 0)
        return NURVO_E_INVALID_SAMPRATE;
    KyFraction rate(m_RateNum, m_RateDen);
    if (rate > KyFraction(m_MaxRate) || rate < KyFraction(m_MinRate))
        return NURVO_E_INVALID_SAMPRATE;
    const NURVO_RESULT result = SetSampleRateInHw(rate);
    return result >= 4096 ? result : NURVO_OK;
}

// For 10 MHz at a clock of 300 MHz, 16 x 10 / 300 is 8/15; times 2^31 this gives the integer
// 1145324612 and the fraction 4/15. The integer fits its 32 bits only while 16 x rate / clock
// stays below 2.
void PhaseNoiseChannel::ConverterWords(const KyFraction& rate, int dacClkMhz, uint32_t& integer,
                                       KyFraction& fraction)
{
    KyFraction r = KyFraction(16) * rate / KyFraction(static_cast<long long>(dacClkMhz) * 1000000);
    r.MakeNumBits(32);
    r = r * KyFraction(1ll << 31);
    const long long whole = r.m_Num / r.m_Den;
    integer = static_cast<uint32_t>(whole);
    r = r - KyFraction(whole);
    r.MakeNumBits(32);
    fraction = r;
}

NURVO_RESULT PhaseNoiseChannel::SetSampleRateInHw(KyFraction& rate)
{
    if (!ProgramsConverter())
        return NURVO_OK;
    rate.MakeNumBits(32);
    // Stores the clock that the words are computed for, which is the value CheckDacFreqChange
    // later compares with.
    NURVO_RESULT result = m_pHal->ModRfClkFreqSelGet(m_DacClkMhz);
    if (result >= 4096)
        return result;
    if (m_DacClkMhz <= 0)
        return NURVO_E_INVALID_SAMPRATE;
    uint32_t integer = 0;
    KyFraction fraction;
    ConverterWords(rate, m_DacClkMhz, integer, fraction);
    result = m_pHal->ModSrcCtrSet(0, integer, static_cast<uint32_t>(fraction.m_Num),
                                  static_cast<uint32_t>(fraction.m_Den));
    return result >= 4096 ? result : NURVO_OK;
}

NURVO_RESULT PhaseNoiseChannel::CheckDacFreqChange()
{
    int mhz = 0;
    const NURVO_RESULT result = m_pHal->ModRfClkFreqSelGet(mhz);
    if (result >= 4096)
        return result;
    if (mhz == m_DacClkMhz)
        return NURVO_OK;
    return SetPhaseNoiseParsInHw();
}

NURVO_RESULT PhaseNoiseChannel::SetTxControl(int state)
{
    if (m_pHal == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    int control = -1;
    GetTxControl(control);
    NURVO_RESULT result = NURVO_OK;
    // Sending from state 1 passes through state 2, so the rate is programmed before the generator
    // is switched on.
    if (control == 1 && state == 3)
    {
        result = SetTxControl(2);
        if (result >= 4096)
            return result;
    }
    else if (control == 1 && state == 2)
    {
        result = SetPhaseNoiseParsInHw();
        if (result >= 4096)
            return result;
    }
    result = m_pHal->ModPhaseNoiseControlSet(state == 3);
    if (result >= 4096)
        return result;
    result = m_pHal->TxControlSet(state);
    if (result >= 4096)
        return result;
    // Stored only after the layer has accepted the state.
    m_TxControl = state;
    return NURVO_OK;
}

NURVO_RESULT PhaseNoiseChannel::Write(char* buffer, int length)
{
    if (ProgramsConverter())
    {
        const NURVO_RESULT result = CheckDacFreqChange();
        if (result >= 4096)
            return result;
    }
    return NonIpOutpChannel::Write(buffer, length);
}
