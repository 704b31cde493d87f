/*
 * Connects the software demodulation engine to the application: calls go down to m_pEngine, and
 * its streams, rate changes and measurements come back through three static sinks to the
 * registered callbacks. One of the two Init methods must create the engine before any forwarding
 * method is called, as these use m_pEngine unchecked. m_pCallbackLock guards the callback pointers
 * between the sinks and the Register methods. Result codes from 4096 up are treated as errors;
 * lower ones let the work go on. m_Virtual decides whether front-end steps are taken or skipped.
 */
#include "Demodulation/AdvDemod.h"

#include "SoftModem/SoftDemodulation.h"
#include "Xp/Xp.h"

#include <cstddef>

namespace {

// The engine hands the kit's plot record on as the measurement.
static_assert(sizeof(KyMeasurement) == sizeof(RvPlotData) &&
                  offsetof(KyMeasurement, m_NumPoints) == offsetof(RvPlotData, num_points) &&
                  offsetof(KyMeasurement, m_StreamId) == offsetof(RvPlotData, id) &&
                  offsetof(KyMeasurement, m_pPoints) == offsetof(RvPlotData, points),
              "measurement record and plot record differ");

// Ticks per second of the time handed to a KyAdvDemod::StreamTimeFunc.
constexpr long long AdvDemodClockHz = 54000000;

} // namespace

AdvDemod::AdvDemod() : AdvDemod(0)
{
    // The delegated constructor has already run with port 0 and cleared the flag, so it can only
    // be set here in the body.
    m_Virtual = true;
}

AdvDemod::AdvDemod(int portIndex)
    : DemodInpChannel(portIndex),
      m_pEngine(nullptr),
      m_pCallbackLock(Xp::Instance()->NewCritSec()),
      m_pRateFunc(nullptr),
      m_pRateOpaque(nullptr),
      m_pMeasFunc(nullptr),
      m_pMeasOpaque(nullptr),
      m_pStreamTimeFunc(nullptr),
      m_pStreamTimeOpaque(nullptr),
      m_pStreamFunc(nullptr),
      m_pStreamOpaque(nullptr),
      m_Virtual(false)
{
    if (m_pCallbackLock != nullptr)
        m_pCallbackLock->Init();
}

AdvDemod::~AdvDemod()
{
    // The engine's threads end before the lock they use goes.
    delete m_pEngine;
    m_pEngine = nullptr;
    if (m_pCallbackLock != nullptr)
    {
        m_pCallbackLock->Close();
        delete m_pCallbackLock;
    }
}

bool AdvDemod::MakeEngine(int typeNumber, KyAdvDemod::ReadFunc read, void* opaque)
{
    // A repeated Init replaces the engine, and whatever the old one held goes with it. All three
    // sinks get this object as their context, which is how the static functions find their way
    // back to it.
    delete m_pEngine;
    m_pEngine = new SoftDemodulation(typeNumber, read, opaque, &AdvDemod::WriteStreamFunc, this,
                                     &AdvDemod::OutputRateChangedFunc, this, &AdvDemod::WriteMeasFunc, this);
    return m_pEngine != nullptr;
}

NURVO_RESULT AdvDemod::InitAdvDemodChannel(IDevice* device, bool exclusive)
{
    if (device == nullptr)
        return NURVO_E_INVALID_ARG;
    // The engine takes the adaptor's place: the base makes none.
    m_Advanced = true;
    // A port channel passes no read callback. The engine exists before InitInpChannel runs, so the
    // SwDemod overrides already have one to call. If InitInpChannel fails, the engine stays until
    // the next Init or the destructor.
    if (!MakeEngine(device->TypeNumber(), nullptr, nullptr))
        return NURVO_E_OUT_OF_MEM;
    const NURVO_RESULT result = InitInpChannel(device, exclusive);
    if (result >= 4096)
        return result;
    // The engine gets m_pHal only once the base class has been initialised successfully.
    m_pEngine->SetHal(m_pHal);
    return NURVO_OK;
}

NURVO_RESULT AdvDemod::InitVirtualChannel(KyAdvDemod::ReadFunc read, const KyCaps& caps, void* opaque)
{
    // There is no device to ask, so -1 stands in the place of the type number and the capabilities
    // come from the caller.
    if (!MakeEngine(-1, read, opaque))
        return NURVO_E_OUT_OF_MEM;
    m_Caps = caps;
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// Sinks

long long AdvDemod::Ticks54MHz(const KyFractionInt64& time)
{
    if (time.m_Num < 0 || time.m_Den <= 0)
        return 0;
    // Whole seconds and remainder are converted apart, because m_Num * 54,000,000 would overflow
    // 64 bits from about 1.7e11 on. For 7/2 this gives 3 * 54,000,000 + 54,000,000 / 2 =
    // 189,000,000. Fractions of a tick are dropped, and a denominator that is not positive gives
    // 0.
    return (time.m_Num / time.m_Den) * AdvDemodClockHz + ((time.m_Num % time.m_Den) * AdvDemodClockHz) / time.m_Den;
}

void AdvDemod::WriteStreamFunc(void* context, KyStreamSelPars& selection, const unsigned char* data, int length,
                               KyFractionInt64 time)
{
    auto* self = static_cast<AdvDemod*>(context);
    // The lock is held while the callback runs, so a callback and its opaque pointer cannot be
    // exchanged halfway. A slow callback therefore holds up the other sinks and registrations from
    // other threads.
    SwDemodLocker hold(self->m_pCallbackLock);
    if (self->m_pStreamTimeFunc != nullptr)
        self->m_pStreamTimeFunc(self->m_pStreamTimeOpaque, selection, data, length, Ticks54MHz(time));
    else if (self->m_pStreamFunc != nullptr)
        self->m_pStreamFunc(self->m_pStreamOpaque, selection, data, length);
}

void AdvDemod::OutputRateChangedFunc(void* context, KyStreamSelPars& selection, int rate)
{
    auto* self = static_cast<AdvDemod*>(context);
    SwDemodLocker hold(self->m_pCallbackLock);
    // With no callback registered, the rate change is dropped without an error.
    if (self->m_pRateFunc != nullptr)
        self->m_pRateFunc(self->m_pRateOpaque, selection, rate);
}

void AdvDemod::WriteMeasFunc(void* context, KyStreamSelPars& selection, KyMeasurement* measurement)
{
    auto* self = static_cast<AdvDemod*>(context);
    SwDemodLocker hold(self->m_pCallbackLock);
    if (self->m_pMeasFunc != nullptr)
        self->m_pMeasFunc(self->m_pMeasOpaque, selection, measurement);
}

NURVO_RESULT AdvDemod::RegisterCallback(KyAdvDemod::RateFunc callback, void* opaque)
{
    SwDemodLocker hold(m_pCallbackLock);
    m_pRateFunc = callback;
    m_pRateOpaque = opaque;
    return NURVO_OK;
}

NURVO_RESULT AdvDemod::RegisterCallback(KyAdvDemod::MeasFunc callback, void* opaque)
{
    SwDemodLocker hold(m_pCallbackLock);
    m_pMeasFunc = callback;
    m_pMeasOpaque = opaque;
    return NURVO_OK;
}

NURVO_RESULT AdvDemod::RegisterCallback(KyAdvDemod::StreamTimeFunc callback, void* opaque)
{
    SwDemodLocker hold(m_pCallbackLock);
    // Only one of the two stream callbacks can be in place. To change kinds, first register null
    // for both the function and the opaque pointer of the old kind; an opaque pointer left behind
    // still blocks. Registering the same kind again simply replaces it.
    if (m_pStreamFunc != nullptr || m_pStreamOpaque != nullptr)
        return NURVO_E_IN_USE;
    m_pStreamTimeFunc = callback;
    m_pStreamTimeOpaque = opaque;
    return NURVO_OK;
}

NURVO_RESULT AdvDemod::RegisterCallback(KyAdvDemod::StreamFunc callback, void* opaque)
{
    SwDemodLocker hold(m_pCallbackLock);
    if (m_pStreamTimeFunc != nullptr || m_pStreamTimeOpaque != nullptr)
        return NURVO_E_IN_USE;
    m_pStreamFunc = callback;
    m_pStreamOpaque = opaque;
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// Engine operations

NURVO_RESULT AdvDemod::ClearFlags(int flags) { return m_pEngine->ClearFlags(flags); }
// These forwarders return the engine's code unchanged, including codes below 4096 that are not
// NURVO_OK.
NURVO_RESULT AdvDemod::GetFlags(int& status, int& latched) { return m_pEngine->GetFlags(status, latched); }
NURVO_RESULT AdvDemod::GetRxControl(int& control) { return m_pEngine->GetRxControl(control); }
NURVO_RESULT AdvDemod::SetRxControl(int control) { return m_pEngine->SetRxControl(control); }
NURVO_RESULT AdvDemod::GetDemodControl(KyDemodPars* pars) { return m_pEngine->GetDemodControl(pars); }
NURVO_RESULT AdvDemod::GetPars(int count, KyPar* pars) { return m_pEngine->GetPars(count, pars); }
NURVO_RESULT AdvDemod::SetPars(int count, KyPar* pars) { return m_pEngine->SetPars(count, pars); }
NURVO_RESULT AdvDemod::SetSpectrumInversion(bool inversion) { return m_pEngine->SetSpectrumInversion(inversion); }

NURVO_RESULT AdvDemod::GetSupportedPars(int& count, KyPar* pars)
{
    const NURVO_RESULT result = m_pEngine->GetSupportedPars(count, pars);
    // Codes below 4096 are folded into NURVO_OK, unlike in the plain forwarders.
    return result < 4096 ? NURVO_OK : result;
}

NURVO_RESULT AdvDemod::Reset(int mode)
{
    if (mode != 0 && mode != 1)
        return NURVO_E_INVALID_MODE;
    // The engine is reset first in both modes; if that fails, the front end is left alone.
    const NURVO_RESULT result = m_pEngine->Reset(mode);
    if (result >= 4096)
        return result;
    // A virtual channel has no front end: nothing to set up again.
    if (mode == 1 && !m_Virtual)
        return InitInpAfterReset();
    return NURVO_OK;
}

NURVO_RESULT AdvDemod::GetStatistics(int count, KyStatistic* stats)
{
    NURVO_RESULT result = m_pEngine->GetStatistics(count, stats);
    if (result >= 4096)
        return result;
    // The engine handles the whole list first, then FillRfLevels works on the same entries for a
    // port channel.
    return m_Virtual ? NURVO_OK : FillRfLevels(count, stats);
}

NURVO_RESULT AdvDemod::GetSupportedStatistics(int& count, KyStatistic* stats)
{
    // The engine may overwrite count, which is passed by reference, so the caller's array size is
    // saved for AppendRfLevel.
    const int capacity = count;
    const NURVO_RESULT result = m_pEngine->GetSupportedStatistics(count, stats);
    if (result >= 4096)
        return result;
    return m_Virtual ? NURVO_OK : AppendRfLevel(count, capacity, stats);
}

NURVO_RESULT AdvDemod::SetTunerFrequency(long long frequencyHz, int tunerId)
{
    NURVO_RESULT result = NURVO_OK;
    // The order is check, engine, tuner: a frequency refused by CheckFrequency or by the engine
    // never reaches the hardware.
    if (!m_Virtual && (result = CheckFrequency(frequencyHz)) >= 4096)
        return result;
    if ((result = m_pEngine->SetTunerFrequency(frequencyHz)) >= 4096)
        return result;
    // A virtual channel has no tuner of its own: the engine keeps the value.
    return m_pHal != nullptr ? m_pHal->DemodTunerFrequencySet(frequencyHz, tunerId) : NURVO_OK;
}

NURVO_RESULT AdvDemod::SetDemodPars(long long frequencyHz, KyDemodPars* pars)
{
    if (pars == nullptr)
        return NURVO_E_INVALID_ARG;
    NURVO_RESULT result = NURVO_OK;
    const bool supported = m_pEngine->IsSupported(*pars);
    // Asking for unsupported parameters also stops a software demodulation that is in progress; a
    // failure to stop it is returned in place of NURVO_E_NOT_SUPPORTED.
    if (m_pEngine->IsSwDemod() && !supported && (result = m_pEngine->StopSwDemod()) >= 4096)
        return result;
    if (!supported)
        return NURVO_E_NOT_SUPPORTED;
    if (m_Virtual)
    {
        int bandwidth = 0;
        double sampleRate = 0.0;
        int tunerBandwidth = 0;
        // A virtual channel needs only the sample rate from SwFrontEnd; the two bandwidths are not
        // used further, and frequencyHz is ignored on this path.
        if ((result = SwFrontEnd(*pars, bandwidth, sampleRate, tunerBandwidth)) >= 4096 ||
            (result = m_pEngine->SetDemodControl(pars, false, 0.0, sampleRate)) >= 4096)
            return result;
    }
    else if ((result = SetSwDemodPars(frequencyHz, *pars)) >= 4096)
        return result;
    // Stored only after success, so m_CurPars keeps the earlier parameters when a step above
    // fails.
    m_CurPars = *pars;
    return NURVO_OK;
}

NURVO_RESULT AdvDemod::SwDemodSetTunerFrequency(long long frequencyHz)
{
    // Unlike SetTunerFrequency, this override reaches the engine alone, with no range check and no
    // write to the tuner.
    return m_pEngine->SetTunerFrequency(frequencyHz);
}

NURVO_RESULT AdvDemod::SwDemodSetDemodControl(KyDemodPars& pars, bool ifMode, double ifFreq, double sampleRate)
{
    return m_pEngine->SetDemodControl(&pars, ifMode, ifFreq, sampleRate);
}

//-----------------------------------------------------------------------------
// Streams

NURVO_RESULT AdvDemod::OpenStream(KyStreamSelPars selection) { return m_pEngine->OpenStream(selection); }
NURVO_RESULT AdvDemod::CloseStream(long long streamId) { return m_pEngine->CloseStream(streamId); }

NURVO_RESULT AdvDemod::GetStreamSelection(std::vector<KyStreamSelPars>& selections)
{
    const NURVO_RESULT result = m_pEngine->GetOpenStreams(selections);
    // As in GetSupportedPars, the caller sees either NURVO_OK or an error.
    return result < 4096 ? NURVO_OK : result;
}

NURVO_RESULT AdvDemod::GetTsRateBps(long long streamId, int& rate) { return m_pEngine->GetTsRateBps(streamId, rate); }
