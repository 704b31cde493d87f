// Set-up, tuning and the receive front end of the classic demodulator channel.
#include "Demodulation/DemodInpChannel.h"
#include "Demodulation/SwDemodFrontEnd.h"

#include "Channels/L3InpChannel_Hal.h"
#include "Channels/ChannelFactory.h"
#include "Device/DeviceCodes.h"
#include "Device/IDevice.h"
#include "SoftModem/BasicSwDemod.h"

#include <atomic>
#include <cmath>
#include <cstdio>

namespace {

using namespace DeviceCodes;

// Capabilities of the receive standards that DeviceCodes.h does not name.
constexpr int DemodCapRxAtsc3 = 190;
constexpr int DemodCapRxDab = 194;
constexpr int DemodCapRxDvbC2 = 196;
constexpr int DemodCapRxDvbT2 = 201;
constexpr int DemodCapRxIq = 203;

// InitFrontEnd sets this rate in the sample-rate converter. SetSwDemodPars sets it in the ADC and
// passes the same figure to the software demodulator, and those two must stay equal.
constexpr int DemodIfAdcRate = 20647059;
constexpr double DemodIfAdcIf = 5127117.0;
// The two conversions that divide by this clock also halve the quotient with rounding, so their
// full scale is twice this value, 40 MHz.
constexpr int64_t DemodConverterClock = 20000000;

// Holds -1 until SetFixedLimitsModel names a type number. InitAttributes and InitInpChannel
// compare it with m_TypeNumber, so it has to be set before a channel is initialised to have an
// effect there.
std::atomic<int> s_FixedLimitsModel{-1};

// The types whose settings are read through pars.Iq(). NURVO_MOD_IQ_CURLEW is left out because its
// settings are read through pars.IqCurlew(), so callers test for it separately.
bool DemodIsIqType(int modType)
{
    return modType == NURVO_MOD_IQDIRECT || modType == NURVO_MOD_IQ_INTERNAL;
}

} // namespace

void DemodInpChannel::SetFixedLimitsModel(int typeNumber)
{
    s_FixedLimitsModel = typeNumber;
}

int DemodInpChannel::FixedLimitsModel()
{
    return s_FixedLimitsModel;
}

// Type -1 marks that nothing has been set yet; Tune and SetDemodControl replace it only after they
// succeed.
DemodInpChannel::DemodInpChannel(int port) : NonIpInpChannel(port)
{
    m_CurPars.SetModType(-1);
}

DemodInpChannel::~DemodInpChannel()
{
    delete m_pSwDemod;
    m_pSwDemod = nullptr;
    delete m_pL3Channel;
    m_pL3Channel = nullptr;
    // The HAL pointer is null if initialisation never got that far. The event sink is deregistered
    // for every channel, but the hardware blocks are switched off only by an exclusive one, since
    // a shared channel must not stop the front end for others.
    if (m_pHal != nullptr)
    {
        m_pHal->DemodCallbackRegisterEvents(nullptr, 0);
        if (m_Exclusive)
        {
            if (m_HasSrc)
                m_pHal->DemodSrcEnableSet(false);
            if (m_HasRpm)
                m_pHal->DemodRpmMeasEnableSet(false);
            if (m_HasAdc)
            {
                m_pHal->DemodAdcCaptEnableSet(false);
                m_pHal->DemodAdcSpiWrite(110, 0);
                m_pHal->DemodAdcSpiWrite(99, 128);
            }
            if (m_HasRxLed)
                m_pHal->RxLedControl(0);
        }
    }
}

//-----------------------------------------------------------------------------
// Attributes and front-end discovery

NURVO_RESULT DemodInpChannel::GetAttribute(IKyHal* hal, int port, int attribute, int& value)
{
    // The table is indexed with attribute - 4, so attribute 6 reads MOD_FREQ_MAX. The order here
    // must match the cases of the other GetAttribute and the targets in InitAttributes.
    static const char* const names[4] = {"MOD_FREQ_ABSMAX", "MOD_FREQ_ABSMIN", "MOD_FREQ_MAX", "MOD_FREQ_MIN"};
    if (attribute < 4 || attribute > 7)
        return NURVO_E_NOT_SUPPORTED;
    if (hal == nullptr)
        return NURVO_E_INVALID_ARG;
    uint64_t read = 0;
    const NURVO_RESULT result =
        hal->PropertyGet(names[attribute - 4], KyPropScope(port), PROPERTY_VALUE_TYPE_INT, read);
    // Results from 4096 up are errors and leave the caller's value as it was; lower ones count as
    // success. The property arrives as 64 bits, of which the low 32 are taken as a signed number.
    if (result < 4096)
        value = static_cast<int>(static_cast<int32_t>(read));
    return result;
}

// Answers from the limits that InitAttributes stored, without going to the HAL. They are in MHz,
// as CheckFrequency multiplies them by 1000000.
NURVO_RESULT DemodInpChannel::GetAttribute(int id, int& value)
{
    switch (id)
    {
    case 4: value = m_AbsMaxFreq; return NURVO_OK;
    case 5: value = m_AbsMinFreq; return NURVO_OK;
    case 6: value = m_MaxFreq; return NURVO_OK;
    case 7: value = m_MinFreq; return NURVO_OK;
    default: return NURVO_E_NOT_SUPPORTED;
    }
}

NURVO_RESULT DemodInpChannel::InitAttributes()
{
    // Port 2 of the fixed-limits model gets 50 to 860 MHz from here instead of from the
    // properties.
    if (m_TypeNumber == FixedLimitsModel() && m_Port == 2)
    {
        m_AbsMaxFreq = m_MaxFreq = 860;
        m_AbsMinFreq = m_MinFreq = 50;
    }
    else
    {
        m_AbsMaxFreq = m_AbsMinFreq = m_MaxFreq = m_MinFreq = 0;
        int* const targets[4] = {&m_AbsMaxFreq, &m_AbsMinFreq, &m_MaxFreq, &m_MinFreq};
        for (int id = 4; id <= 7; ++id)
        {
            const NURVO_RESULT result = GetAttribute(m_pHal, m_Port, id, *targets[id - 4]);
            if (result >= 4096)
                return result;
        }
    }
    // These flags decide which blocks InitFrontEnd programs, which checks apply and what the
    // destructor switches off, so they must be known before any of those run.
    m_HasAdc = HasRegisters("ADC");
    m_HasIqd = HasRegisters("IQD");
    m_HasRpm = HasRegisters("RPM");
    m_HasRxLed = HasRegisters("RXLED");
    m_HasSrc = HasRegisters("SRC");
    m_HasI2c = HasRegisters("I2C");
    return NURVO_OK;
}

// A block counts as present when its property can be read; the value itself is not used. "ADC"
// asks for REGISTERS_ADC. Any result other than NURVO_OK, even one below 4096, means absent.
bool DemodInpChannel::HasRegisters(const char* block)
{
    char name[64];
    if (std::snprintf(name, sizeof(name), "REGISTERS_%s", block) >= static_cast<int>(sizeof(name)))
        return false;
    uint64_t value = 0;
    return m_pHal->PropertyGet(name, KyPropScope(m_Port), PROPERTY_VALUE_TYPE_UINT16, value) == NURVO_OK;
}

NURVO_RESULT DemodInpChannel::GetTable(const char* name, std::vector<_KyTableEntry>& entries, uint32_t& count)
{
    // The call needs room for at least one entry. A vector that has been used before keeps its
    // size, so a later table of the same length or shorter is fetched in one call.
    if (entries.empty())
        entries.resize(1);
    count = 0;
    NURVO_RESULT result =
        m_pHal->GetTable(KyPropScope(m_Port), name, static_cast<uint32_t>(entries.size()), entries.data(), count);
    if (result == NURVO_E_BUF_TOO_SMALL)
    {
        // The first call has reported the needed size in count, so a table of 40 entries is read
        // again into 40 cleared ones. A reported 0 still gets one entry, which keeps the buffer
        // valid.
        entries.assign(count > 0 ? count : 1, _KyTableEntry{0, 0});
        result = m_pHal->GetTable(KyPropScope(m_Port), name, static_cast<uint32_t>(entries.size()), entries.data(),
                                  count);
    }
    // A reported count beyond the buffer is never trusted.
    if (count > entries.size())
        count = static_cast<uint32_t>(entries.size());
    return result;
}

// Reads one table that lists the bandwidths with their scale factors, then one coefficient table
// for each bandwidth. SetAntiAliasingFilter later picks from the result by exact bandwidth.
NURVO_RESULT DemodInpChannel::CreateLpfFilters()
{
    std::vector<_KyTableEntry> scale;
    uint32_t count = 0;
    NURVO_RESULT result = GetTable("DEMOD_LPF_SCALEFACTOR", scale, count);
    if (result != NURVO_OK)
        return result;
    // No filters is not an error here, but CheckAntiAliasingFilter then refuses every bandwidth.
    if (count == 0)
        return NURVO_OK;
    m_pLpfFilters.reset(new DemodLpfFilter[count]);
    m_NumLpfFilters = static_cast<int>(count);
    std::vector<_KyTableEntry> coefs;
    for (uint32_t i = 0; i < count; ++i)
    {
        // The key is the bandwidth in Hz and also forms the name of the coefficient table: 8000000
        // leads to DEMOD_LPF_8000000HZ.
        const int bandwidth = static_cast<int>(static_cast<uint32_t>(scale[i].m_Key));
        char name[100];
        if (std::snprintf(name, sizeof(name), "DEMOD_LPF_%dHZ", bandwidth) >= static_cast<int>(sizeof(name)))
            return NURVO_E_INTERNAL;
        uint32_t numCoefs = 0;
        result = GetTable(name, coefs, numCoefs);
        if (result != NURVO_OK)
            return result;
        DemodLpfFilter& filter = m_pLpfFilters[i];
        filter.m_Bandwidth = bandwidth;
        filter.m_ScaleFactor = static_cast<int>(static_cast<uint32_t>(scale[i].m_Value));
        // An empty table still gets an array of one, but m_NumCoefs stays 0 and
        // SetAntiAliasingFilter refuses such a filter.
        filter.m_pCoefs.reset(new int[numCoefs > 0 ? numCoefs : 1]);
        for (uint32_t c = 0; c < numCoefs; ++c)
            filter.m_pCoefs[c] = static_cast<int>(static_cast<uint32_t>(coefs[c].m_Value));
        filter.m_NumCoefs = static_cast<int>(numCoefs);
    }
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// Initialisation

NURVO_RESULT DemodInpChannel::InitRpm(bool readCalibration)
{
    // The calibration is read only on request, as it stays in m_RfCal across a reset.
    if (!Exclusive())
        return NURVO_E_EXCL_MANDATORY;
    NURVO_RESULT result = NURVO_OK;
    if (readCalibration && (result = m_RfCal.RfCalReadVpd(m_pDevice, 1)) >= 4096)
        return result;
    // The I2C lock comes last in the chain, so a failure in any step before it returns with no
    // lock held.
    if ((result = m_pHal->DemodRpmKvalSet(6)) >= 4096 || (result = m_pHal->DemodRpmUpdateWinSet(4)) >= 4096 ||
        (result = m_pHal->DemodRpmIdleWinSet(7)) >= 4096 || (result = m_pHal->I2cLock(10)) >= 4096)
        return result;
    result = m_pHal->DemodRpmMeasEnableSet(false);
    // Unlocks whether or not the call under the lock failed. An error of that call takes
    // precedence over the result of the unlock.
    const NURVO_RESULT unlock = m_pHal->I2cUnlock();
    return result >= 4096 ? result : unlock;
}

NURVO_RESULT DemodInpChannel::InitAdc()
{
    if (!Exclusive())
        return NURVO_E_EXCL_MANDATORY;
    IKyHal& h = *m_pHal;
    NURVO_RESULT result = NURVO_OK;
    // The chain stops at the first error and returns it. Capture is enabled as the last step, once
    // the thresholds, windows and control loops have been set.
    if ((result = h.DemodAdcSpiWrite(110, 1)) >= 4096 || (result = h.DemodAdcSpiWrite(110, 0)) >= 4096 ||
        (result = h.DemodAdcSpiWrite(104, 14)) >= 4096 || (result = h.DemodAdcTestModeSet(0)) >= 4096 ||
        (result = h.DemodAdcWorkThresholdSet(22000)) >= 4096 ||
        (result = h.DemodAdcOvflThresholdSet(32767)) >= 4096 || (result = h.DemodAdcUnlockStepsSet(15)) >= 4096 ||
        (result = h.DemodAdcLockStepsSet(1)) >= 4096 || (result = h.DemodAdcTWindowSet(400000)) >= 4096 ||
        (result = h.DemodAdcMsWindowSet(25)) >= 4096 || (result = h.DemodAdcOffsWindowSet(28)) >= 4096 ||
        (result = h.DemodAdcGainCtrlEnableSet(true)) >= 4096 ||
        (result = h.DemodAdcOffsCtrlEnableSet(true)) >= 4096 || (result = h.DemodAdcCaptEnableSet(true)) >= 4096)
        return result;
    return NURVO_OK;
}

NURVO_RESULT DemodInpChannel::InitInpChannel(IDevice* device, bool exclusive)
{
    // Checked before the base class attaches, so a refusal leaves nothing to undo. A null device
    // counts as having no capabilities here and goes on to the base class call.
    if (HasCap(device != nullptr ? device->PortCaps(m_Port) : KyCaps(), CAP_IFADC) && !exclusive)
        return NURVO_E_EXCL_MANDATORY;
    NURVO_RESULT result = NonIpInpChannel::InitInpChannel(device, exclusive);
    if (result >= 4096)
        return result;
    // Must come before everything below, which depends on the block flags and, through m_HasIqd,
    // on the choice of demodulator.
    if ((result = InitAttributes()) >= 4096)
        return result;
    m_CurPars.SetModType(-1);

    const int64_t serial = device->Serial();
    if (m_TypeNumber == FixedLimitsModel() && m_Port == 2)
    {
        // Looks at the last five digits of the serial number: 4702144000017 leaves 17 and turns
        // the mode on, while one ending in 01000 does not.
        if (serial % 100000 <= 999)
            m_pHal->RxSdi10BitModeSet(true);
        // For this model the HAL is given port 0, although the channel itself is on port 2.
        result = m_pHal->DemodInit(serial, 0, m_TypeNumber);
    }
    else
        result = m_pHal->DemodInit(serial, m_Port, m_TypeNumber);
    if (result >= 4096)
        return result;

    if ((result = InitFrontEnd(true)) >= 4096)
        return result;
    if (m_HasIqd || HasCap(m_Caps, CAP_IFADC))
    {
        if (!Exclusive())
            return NURVO_E_EXCL_MANDATORY;
        // The software demodulator is made once, and only when m_Advanced is off. Without it
        // SetDemodPars sends the parameters that are not I/Q straight to the HAL.
        if (!m_Advanced && m_pSwDemod == nullptr)
            m_pSwDemod = new BasicSwDemod(m_pHal, m_TypeNumber);
    }
    if (m_HasRxLed && (result = m_pHal->RxLedControl(1)) >= 4096)
        return result;
    return NURVO_OK;
}

// Programs the blocks that are present. With firstTime it also reads the RF calibration and the
// filter tables, which this object keeps, so InitInpAfterReset can pass false and only write the
// hardware settings again.
NURVO_RESULT DemodInpChannel::InitFrontEnd(bool firstTime)
{
    NURVO_RESULT result = NURVO_OK;
    if (m_HasRpm && (result = InitRpm(firstTime)) >= 4096)
        return result;
    if (m_HasAdc && (result = InitAdc()) >= 4096)
        return result;
    if (m_HasIqd)
    {
        if (!Exclusive())
            return NURVO_E_EXCL_MANDATORY;
        if ((firstTime && (result = CreateLpfFilters()) >= 4096) ||
            (result = m_pHal->DemodIqdBypassEnableSet(false)) >= 4096)
            return result;
    }
    if (m_HasSrc)
    {
        if (!Exclusive())
            return NURVO_E_EXCL_MANDATORY;
        // Gives the converter a valid starting rate; a later tune to I/Q or software demodulation
        // sets its own.
        if ((result = SetDemodSampleRate(DemodIfAdcRate)) >= 4096)
            return result;
    }
    return NURVO_OK;
}

NURVO_RESULT DemodInpChannel::InitInpAfterReset()
{
    NURVO_RESULT result = InitFrontEnd(false);
    if (result >= 4096)
        return result;
    if (m_HasRxLed && (result = m_pHal->RxLedControl(1)) >= 4096)
        return result;
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// Checks

NURVO_RESULT DemodInpChannel::CheckFrequency(long long frequencyHz) const
{
    // Both limits are allowed values. The product is made in 64 bits because a limit of 2148 MHz
    // or more would overflow a 32-bit int when turned into Hz.
    if (frequencyHz < static_cast<int64_t>(m_AbsMinFreq) * 1000000 ||
        frequencyHz > static_cast<int64_t>(m_AbsMaxFreq) * 1000000)
        return NURVO_E_INVALID_FREQ;
    return NURVO_OK;
}

NURVO_RESULT DemodInpChannel::CheckBandwidth(int bandwidthHz)
{
    switch (bandwidthHz)
    {
    case 1700000:
    case 5000000:
    case 6000000:
    case 7000000:
    case 8000000:
    case 10000000:
        return NURVO_OK;
    default:
        return NURVO_E_INVALID_BANDWIDTH;
    }
}

// Only an exact match counts, so a bandwidth that passes CheckBandwidth is still refused if the
// device supplied no filter for it.
NURVO_RESULT DemodInpChannel::CheckAntiAliasingFilter(int bandwidthHz) const
{
    for (int i = 0; i < m_NumLpfFilters; ++i)
        if (m_pLpfFilters[i].m_Bandwidth == bandwidthHz)
            return NURVO_OK;
    return NURVO_E_INVALID_BANDWIDTH;
}

// I/Q needs the IQD block and a bandwidth that is both in the fixed list and among the loaded
// filters. NURVO_MOD_IQ_CURLEW needs the block alone, because it brings its own filter
// coefficients.
NURVO_RESULT DemodInpChannel::CheckDemodPars(KyDemodPars& pars)
{
    NURVO_RESULT result = pars.CheckValidity();
    if (result >= 4096)
        return result;
    if (DemodIsIqType(pars.GetModType()))
    {
        if (!m_HasIqd)
            return NURVO_E_NOT_SUPPORTED;
        if ((result = CheckBandwidth(pars.Iq()->m_Bandwidth)) >= 4096 ||
            (result = CheckAntiAliasingFilter(pars.Iq()->m_Bandwidth)) >= 4096)
            return result;
    }
    else if (pars.GetModType() == NURVO_MOD_IQ_CURLEW && !m_HasIqd)
        return NURVO_E_NOT_SUPPORTED;
    return NURVO_OK;
}

// Maps the modulation type to one capability and looks that up in m_Caps. Types without a case are
// refused.
bool DemodInpChannel::IsModTypeSupported(KyDemodPars& pars)
{
    const int type = pars.GetModType();
    int cap = -1;
    switch (type)
    {
    case NURVO_MOD_DVBS_QPSK: cap = CAP_RX_DVBS; break;
    case NURVO_MOD_QAM4:
    case NURVO_MOD_QAM16:
    case NURVO_MOD_QAM32:
    case NURVO_MOD_QAM64:
    case NURVO_MOD_QAM128:
    case NURVO_MOD_QAM256:
    case NURVO_MOD_QAM_AUTO:
        // QAM is split by annex, each with its own capability. Missing QAM parameters count as
        // annex 0, which is refused.
        switch (pars.Qam() != nullptr ? pars.Qam()->m_Annex : 0)
        {
        case 1: cap = CAP_RX_QAMC; break;
        case 2: cap = CAP_RX_QAMA; break;
        case 3: cap = CAP_RX_QAMB; break;
        default: return false;
        }
        break;
    case NURVO_MOD_DVBT: cap = CAP_RX_DVBT; break;
    case NURVO_MOD_ATSC: cap = CAP_RX_ATSC; break;
    case NURVO_MOD_DVBT2: cap = DemodCapRxDvbT2; break;
    case NURVO_MOD_ISDBT: cap = CAP_RX_ISDBT; break;
    case NURVO_MOD_IQDIRECT:
    case NURVO_MOD_IQ_CURLEW: cap = DemodCapRxIq; break;
    case NURVO_MOD_DVBS2_QPSK:
    case NURVO_MOD_DVBS2_8PSK:
    case NURVO_MOD_DVBS2_16APSK:
    case NURVO_MOD_DVBS2_32APSK:
    case NURVO_MOD_DVBS2: cap = CAP_RX_DVBS2; break;
    case NURVO_MOD_DVBC2: cap = DemodCapRxDvbC2; break;
    case NURVO_MOD_DAB: cap = DemodCapRxDab; break;
    case NURVO_MOD_ATSC3: cap = DemodCapRxAtsc3; break;
    // Needs no capability of its own; CheckDemodPars has by then required the IQD block for it.
    case NURVO_MOD_IQ_INTERNAL: return true;
    default: return false;
    }
    return HasCap(m_Caps, cap);
}

//-----------------------------------------------------------------------------
// Tuning and demodulation control

bool DemodInpChannel::IsSwDemodulating() const
{
    // True only while the demodulator is running, not merely present. The calls that exist only in
    // software use this to choose between it and NURVO_E_NOT_SUPPORTED.
    return m_pSwDemod != nullptr && m_pSwDemod->IsSwDemod();
}

bool DemodInpChannel::IsL3Active() const
{
    return m_pL3Channel != nullptr && m_pL3Channel->IsValid();
}

NURVO_RESULT DemodInpChannel::Tune(long long frequencyHz, int modType, int parXtra0, int parXtra1, int parXtra2)
{
    KyDemodPars pars;
    NURVO_RESULT result = NURVO_OK;
    // Devices with these blocks may demodulate in software, so the old-style arguments are
    // converted and take the same path as the structured call, which also does the checks. Results
    // below 4096 are turned into NURVO_OK.
    if (m_HasIqd || HasCap(m_Caps, CAP_IFADC))
    {
        if ((result = pars.FromOldStyle(modType, parXtra0, parXtra1, parXtra2)) >= 4096)
            return result;
        result = Tune(frequencyHz, &pars);
        return result >= 4096 ? result : NURVO_OK;
    }
    if ((result = CheckFrequency(frequencyHz)) >= 4096 ||
        (result = pars.FromOldStyle(modType, parXtra0, parXtra1, parXtra2)) >= 4096 ||
        (result = CheckDemodPars(pars)) >= 4096)
        return result;
    if (!IsModTypeSupported(pars))
        return NURVO_E_NOT_SUPPORTED;
    // The HAL gets the caller's original integers; the converted pars serve for the checks and for
    // m_CurPars, which changes only on success.
    if ((result = m_pHal->DemodTune(frequencyHz, modType, parXtra0, parXtra1, parXtra2)) >= 4096)
        return result;
    m_CurPars = pars;
    return NURVO_OK;
}

NURVO_RESULT DemodInpChannel::Tune(long long frequencyHz, KyDemodPars* pars)
{
    if (pars == nullptr)
        return NURVO_E_INVALID_ARG;
    NURVO_RESULT result = NURVO_OK;
    if ((result = CheckFrequency(frequencyHz)) >= 4096 || (result = CheckDemodPars(*pars)) >= 4096)
        return result;
    if (!IsModTypeSupported(*pars))
        return NURVO_E_NOT_SUPPORTED;
    return SetDemodPars(frequencyHz, pars);
}

NURVO_RESULT DemodInpChannel::SetDemodControl(int modType, int parXtra0, int parXtra1, int parXtra2)
{
    KyDemodPars pars;
    NURVO_RESULT result = pars.FromOldStyle(modType, parXtra0, parXtra1, parXtra2);
    if (result >= 4096)
        return result;
    if (m_HasIqd || HasCap(m_Caps, CAP_IFADC))
    {
        result = SetDemodControl(&pars);
        return result >= 4096 ? result : NURVO_OK;
    }
    if ((result = CheckDemodPars(pars)) >= 4096)
        return result;
    if (!IsModTypeSupported(pars))
        return NURVO_E_NOT_SUPPORTED;
    if ((result = m_pHal->DemodControlSet(modType, parXtra0, parXtra1, parXtra2)) >= 4096)
        return result;
    m_CurPars = pars;
    return NURVO_OK;
}

NURVO_RESULT DemodInpChannel::SetDemodControl(KyDemodPars* pars)
{
    if (pars == nullptr)
        return NURVO_E_INVALID_ARG;
    NURVO_RESULT result = CheckDemodPars(*pars);
    if (result >= 4096)
        return result;
    if (!IsModTypeSupported(*pars))
        return NURVO_E_NOT_SUPPORTED;
    // The frequency -1 tells SetDemodPars and ApplyPars to change the demodulation alone and leave
    // the tuner frequency as it is.
    return SetDemodPars(-1, pars);
}

NURVO_RESULT DemodInpChannel::ApplyPars(long long frequencyHz, KyDemodPars& pars)
{
    return frequencyHz < 0 ? m_pHal->DemodControlSet(pars) : m_pHal->DemodTune(frequencyHz, pars);
}

NURVO_RESULT DemodInpChannel::SwFrontEnd(KyDemodPars& pars, int& b, double& r, int& t)
{
    SwDemodFrontEnd fe;
    const NURVO_RESULT result = fe.FromPars(pars);
    if (result >= 4096)
        return result;
    b = static_cast<int>(fe.m_Bandwidth);
    r = fe.m_SampleRate;
    t = static_cast<int>(fe.m_TunerBandwidth);
    return NURVO_OK;
}

// Sets the hardware up to deliver samples and then starts the software demodulator on them, either
// as I/Q from the IQD block or as IF samples from the ADC. SetDemodPars calls it only when
// m_pSwDemod exists and supports the parameters.
NURVO_RESULT DemodInpChannel::SetSwDemodPars(long long frequencyHz, KyDemodPars& pars)
{
    int b = 0;
    double r = 0.0;
    int t = 0;
    NURVO_RESULT result = SwFrontEnd(pars, b, r, t);
    if (result >= 4096)
        return result;
    if (m_HasIqd)
    {
        // The hardware is given plain I/Q parameters with the derived bandwidth and rate, while
        // the caller's own parameters go to the software demodulator at the end.
        KyDemodPars local;
        local.SetModType(NURVO_MOD_IQDIRECT);
        local.Iq()->m_Bandwidth = b;
        local.Iq()->m_IqDataType = 0;
        local.Iq()->m_SampleRate = static_cast<int>(r);
        if (frequencyHz < 0)
            result = m_pHal->DemodControlSet(local);
        else if ((result = SwDemodSetTunerFrequency(frequencyHz)) < 4096)
            result = m_pHal->DemodTune(frequencyHz, local);
        if (result >= 4096)
            return result;
        // The IF frequency is read back from this structure after DemodTuneParsSet. If it were
        // still -1, SetDemodIfFrequency would refuse it, so the two calls cannot be swapped.
        KyTunePars tune{4, t, -1, -1, -1, -1, -1, -1, -1};
        if ((result = m_pHal->DemodTuneParsSet(&tune)) >= 4096 ||
            (result = SetDemodIfFrequency(tune.m_IfFreq)) >= 4096 ||
            (result = SetDemodSampleRate(local.Iq()->m_SampleRate)) >= 4096 ||
            (result = SetAntiAliasingFilter(b)) >= 4096)
            return result;
        return SwDemodSetDemodControl(pars, false, 0.0, r);
    }
    if (!HasCap(m_Caps, CAP_IFADC))
        return NURVO_E_NOT_SUPPORTED;
    if ((result = m_pHal->RxAdcSampleRateSet(DemodIfAdcRate)) >= 4096)
        return result;
    int code = 0;
    switch (b)
    {
    // 1.7 MHz shares the code of 5 MHz. The code is added to the third argument below, so 8 MHz
    // gives 0xFFFF4. 10 MHz passes CheckBandwidth but has no code here.
    case 1700000:
    case 5000000: code = 1; break;
    case 6000000: code = 2; break;
    case 7000000: code = 3; break;
    case 8000000: code = 4; break;
    default: return NURVO_E_INVALID_BANDWIDTH;
    }
    if ((result = m_pHal->DemodControlSet(NURVO_MOD_DVBT, 15, 0xFFFF0 + code, -1)) >= 4096)
        return result;
    return SwDemodSetDemodControl(pars, true, DemodIfAdcIf, DemodIfAdcRate);
}

NURVO_RESULT DemodInpChannel::SwDemodSetTunerFrequency(long long frequencyHz)
{
    return m_pSwDemod->SetTunerFrequency(frequencyHz);
}

NURVO_RESULT DemodInpChannel::SwDemodSetDemodControl(KyDemodPars& pars, bool ifMode, double ifFreq,
                                                     double sampleRate)
{
    return m_pSwDemod->SetDemodControl(pars, ifMode, ifFreq, sampleRate);
}

// Chooses among three ways to demodulate: I/Q delivery, software, or the device itself. Both Tune
// and SetDemodControl end up here after their checks.
NURVO_RESULT DemodInpChannel::SetDemodPars(long long frequencyHz, KyDemodPars* pars)
{
    if (pars == nullptr)
        return NURVO_E_INVALID_ARG;
    NURVO_RESULT result = NURVO_OK;
    // Stops a running software demodulator if it cannot handle the new type. One that can is left
    // running and gets the new parameters through SetSwDemodPars.
    if (IsSwDemodulating() && !m_pSwDemod->IsSupported(*pars))
        m_pSwDemod->StopSwDemod();
    const int type = pars->GetModType();
    if (DemodIsIqType(type))
    {
        if ((result = ApplyPars(frequencyHz, *pars)) >= 4096)
            return result;
        KyDemodParsIq& iq = *pars->Iq();
        // Fields left at -1 carry no choice of ours. As in SetSwDemodPars, the IF frequency used
        // below is the one found here after DemodTuneParsSet.
        KyTunePars tune{-1, -1, -1, -1, -1, -1, -1, -1, -1};
        if (iq.m_IqDataType != 0)
        {
            tune.m_Standard = 1;
            tune.m_Bandwidth = iq.m_Bandwidth;
        }
        else
        {
            tune.m_Standard = 4;
            tune.m_Bandwidth = 10000000;
        }
        if ((result = m_pHal->DemodTuneParsSet(&tune)) >= 4096 ||
            (result = SetDemodIfFrequency(tune.m_IfFreq)) >= 4096 ||
            (result = SetDemodSampleRate(iq.m_SampleRate)) >= 4096 ||
            (result = SetAntiAliasingFilter(iq.m_Bandwidth)) >= 4096)
            return result;
    }
    else if (type == NURVO_MOD_IQ_CURLEW)
    {
        if (!m_HasIqd)
            return NURVO_E_NOT_SUPPORTED;
        if ((result = ApplyPars(frequencyHz, *pars)) >= 4096)
            return result;
        KyDemodParsIqCurlew& iq = *pars->IqCurlew();
        if ((result = m_pHal->DemodTuneParsSet(&iq.m_TunePars)) >= 4096)
            return result;
        // A negative m_DemodIfFreq means that the tuner's IF frequency is used, which is therefore
        // read only after DemodTuneParsSet.
        const int ifHz = iq.m_DemodIfFreq < 0 ? iq.m_TunePars.m_IfFreq : iq.m_DemodIfFreq;
        // The factor is scaled to 16 bits and rounded: 1.0 becomes 65535 and 0.5 becomes 32768.
        if ((result = SetDemodIfFrequency(ifHz)) >= 4096 || (result = SetDemodSampleRate(iq.m_SampleRate)) >= 4096 ||
            (result = m_pHal->DemodIqdLpfScaleFactorSet(static_cast<int>(std::floor(65535 * iq.m_LpfScaleFactor + 0.5)))) >= 4096)
            return result;
        std::vector<int> words;
        for (const KyFiltCoeff& coef : iq.m_LpfCoefs)
            words.push_back(static_cast<int>(static_cast<int64_t>(std::floor(131071 * coef.m_Coef + 0.5)) & 0x3FFFF));
        result = m_pHal->DemodIqdLpfCoefsSet(words.data(), static_cast<int>(words.size()));
        if (result != NURVO_OK)
            return result;
    }
    else if (m_pSwDemod != nullptr && m_pSwDemod->IsSupported(*pars))
    {
        if ((result = SetSwDemodPars(frequencyHz, *pars)) >= 4096)
            return result;
    }
    else if ((result = ApplyPars(frequencyHz, *pars)) >= 4096)
        return result;
    // Reached only when every step succeeded, so after a failure m_CurPars still describes the
    // previous setting even if part of the hardware has changed.
    m_CurPars = *pars;
    return NURVO_OK;
}

NURVO_RESULT DemodInpChannel::SetDemodIfFrequency(int ifHz)
{
    // Computes ifHz * 2^18 / 40 MHz, rounded to nearest: 5000000 Hz gives 65536 after the division
    // and an increment of 32768. A negative input wraps here, but the test on ifHz below refuses
    // it.
    const uint64_t scaled = static_cast<uint64_t>(static_cast<int64_t>(ifHz)) << 18;
    const uint64_t increment = (scaled / DemodConverterClock + 1) / 2;
    if (ifHz <= 0 || increment < 1 || increment > 262143)
        return NURVO_E_INVALID_RATE;
    return m_pHal->DemodIqdNcoIncrSet(static_cast<int>(increment));
}

NURVO_RESULT DemodInpChannel::SetDemodSampleRate(int rate)
{
    // Computes rate * 2^32 / 40 MHz, rounded: 10000000 gives 2^30. Zero gives 0, and a negative
    // rate becomes a huge unsigned one, so both are refused, as are rates above 40 MHz.
    const uint64_t unsignedRate = static_cast<uint32_t>(rate);
    const uint64_t fraction = ((unsignedRate << 32) / DemodConverterClock + 1) / 2;
    if (fraction == 0 || fraction > (1ull << 32))
        return NURVO_E_INVALID_RATE;
    // At exactly 40 MHz the fraction is 2^32, which does not fit in 32 bits and needs no
    // conversion, so the converter is switched off. From 20 MHz up the top bit is set and the int
    // passed on is negative; its bits are what counts.
    const bool on = fraction != (1ull << 32);
    NURVO_RESULT result = m_pHal->DemodSrcRateFracSet(on ? static_cast<int>(static_cast<uint32_t>(fraction)) : 0);
    if (result >= 4096)
        return result;
    return m_pHal->DemodSrcEnableSet(on);
}

NURVO_RESULT DemodInpChannel::SetAntiAliasingFilter(int bandwidthHz)
{
    if (!m_HasIqd)
        return NURVO_E_NOT_SUPPORTED;
    for (int i = 0; i < m_NumLpfFilters; ++i)
    {
        const DemodLpfFilter& filter = m_pLpfFilters[i];
        if (filter.m_Bandwidth != bandwidthHz)
            continue;
        // An entry can be without coefficients if its table was empty or CreateLpfFilters stopped
        // before reaching it.
        if (filter.m_NumCoefs <= 0 || !filter.m_pCoefs)
            return NURVO_E_INVALID_BANDWIDTH;
        NURVO_RESULT result = m_pHal->DemodIqdLpfScaleFactorSet(filter.m_ScaleFactor);
        if (result >= 4096)
            return result;
        return m_pHal->DemodIqdLpfCoefsSet(filter.m_pCoefs.get(), filter.m_NumCoefs);
    }
    return NURVO_E_INVALID_BANDWIDTH;
}

NURVO_RESULT DemodInpChannel::GetDemodControl(KyDemodPars* pars)
{
    if (pars == nullptr)
        return NURVO_E_INVALID_ARG;
    if (IsSwDemodulating())
    {
        const NURVO_RESULT result = m_pSwDemod->GetDemodControl(*pars);
        return result >= 4096 ? result : NURVO_OK;
    }
    const NURVO_RESULT result = m_pHal->DemodControlGet(*pars);
    if (result >= 4096)
        return result;
    // For these two types the caller gets the full parameters that were last set through this
    // channel, in place of what the HAL returned.
    if (pars->GetModType() == NURVO_MOD_IQDIRECT || pars->GetModType() == NURVO_MOD_IQ_CURLEW)
        *pars = m_CurPars;
    return NURVO_OK;
}

NURVO_RESULT DemodInpChannel::GetDemodControl(int& modType, int& parXtra0, int& parXtra1, int& parXtra2)
{
    if (!m_HasIqd)
        return m_pHal->DemodControlGet(modType, parXtra0, parXtra1, parXtra2);
    if (IsSwDemodulating())
        return NURVO_E_NOT_SUPPORTED;
    // Fields with no meaning for the current type stay at -1. For the I/Q types only the sample
    // rate is filled in, as parXtra1.
    modType = parXtra0 = parXtra1 = parXtra2 = -1;
    KyDemodPars pars;
    const NURVO_RESULT result = GetDemodControl(&pars);
    if (result >= 4096)
        return result;
    modType = pars.GetModType();
    if (DemodIsIqType(modType))
        parXtra1 = pars.Iq()->m_SampleRate;
    else if (modType == NURVO_MOD_IQ_CURLEW)
        parXtra1 = pars.IqCurlew()->m_SampleRate;
    return result;
}

NURVO_RESULT DemodInpChannel::SetTunerFrequency(long long frequencyHz, int tunerId)
{
    NURVO_RESULT result = CheckFrequency(frequencyHz);
    if (result >= 4096)
        return result;
    // The software demodulator is told first; if it refuses, the tuner is not touched.
    if (IsSwDemodulating() && (result = m_pSwDemod->SetTunerFrequency(frequencyHz)) >= 4096)
        return result;
    return m_pHal->DemodTunerFrequencySet(frequencyHz, tunerId);
}

// The caller's frequency is written only on success.
NURVO_RESULT DemodInpChannel::GetTunerFrequency(long long& frequencyHz, int tunerId)
{
    int64_t frequency = 0;
    const NURVO_RESULT result = m_pHal->DemodTunerFrequencyGet(frequency, tunerId);
    if (result < 4096)
        frequencyHz = frequency;
    return result;
}

NURVO_RESULT DemodInpChannel::SetTuningMode(int mode)
{
    if (mode != 0 && mode != 1)
        return NURVO_E_INVALID_MODE;
    return m_pHal->DemodTuningModeSet(mode);
}

NURVO_RESULT DemodInpChannel::SetSpectrumInversion(bool inversion)
{
    return IsSwDemodulating() ? m_pSwDemod->SetSpectrumInversion(inversion) : NURVO_E_NOT_SUPPORTED;
}

// The parameters belong to the software demodulator, so these three calls work only while it is
// running.
NURVO_RESULT DemodInpChannel::SetPars(int count, KyPar* pars)
{
    return IsSwDemodulating() ? m_pSwDemod->SetPars(count, pars) : NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT DemodInpChannel::GetPars(int count, KyPar* pars)
{
    return IsSwDemodulating() ? m_pSwDemod->GetPars(count, pars) : NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT DemodInpChannel::GetSupportedPars(int& count, KyPar* pars)
{
    if (!IsSwDemodulating())
        return NURVO_E_NOT_SUPPORTED;
    const NURVO_RESULT result = m_pSwDemod->GetSupportedPars(count, pars);
    return result >= 4096 ? result : NURVO_OK;
}

NURVO_RESULT DemodInpChannel::Equalise(int setting)
{
    return m_pHal->DemodEqualise(setting);
}

NURVO_RESULT DemodInpChannel::GetConstellationPoints(int numPoints, KyConstelPoint* points, int streamId)
{
    return m_pHal->DemodConstellationPointsGet(numPoints, points, streamId);
}

// The destructor uses the same HAL call with a null sink and mask 0 to end the registration, so
// the sink must stay valid until then or until it is replaced.
NURVO_RESULT DemodInpChannel::RegisterDemodCallback(IKyDemodEvent* sink, long long eventMask)
{
    return m_pHal->DemodCallbackRegisterEvents(sink, eventMask);
}

NURVO_RESULT DemodInpChannel::SetErrorStatsMode(int mode1, int mode2)
{
    return m_pHal->DemodErrorStatsModeSet(mode1, mode2);
}

NURVO_RESULT DemodInpChannel::StatisticsPollingEnable(bool enable)
{
    return m_pHal->DemodStatisticsPollingEnable(enable);
}

// Refused for every argument, without a call to the HAL.
NURVO_RESULT DemodInpChannel::PolarityControl(int)
{
    return NURVO_E_NOT_SUPPORTED;
}
