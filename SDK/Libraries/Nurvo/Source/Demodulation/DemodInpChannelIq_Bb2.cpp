/*
 * Receives I/Q samples through a DMA ring and either copies them to a host FIFO or lets a software
 * demodulator, the adaptor, read them from the ring. SwDemodActive decides which path a hook or
 * API function takes. SetDemodControl and Tune switch between the two: I/Q parameters go to the
 * base class, while supported DVB-S parameters set up the adaptor and program the front for I/Q
 * reception at a matching sample rate. The DMA and burst FIFO run the same way for both paths.
 * m_pIqLock guards the ring where it is read, and results of 4096 and above are failures.
 */
#include "Demodulation/DemodInpChannelIq_Bb2.h"

#include "Demodulation/DemodSvcClient.h"
#include "Proxies/KyAf.h"
#include "Proxies/KyPalCDMAC.h"
#include "Proxies/KyPalFifo.h"
#include "SoftModem/BasicSwDemod.h"
#include "Xp/Xp.h"

#include <algorithm>
#include <cstring>

namespace {

// The statistic that is answered by the base class even in host demodulation.
constexpr int IqRfLevelStatistic = 5;
// The one modulation type SetSwDemodPars accepts for host demodulation.
constexpr int IqDvbSModType = 0;
// The modulation type programmed into the front while the host demodulates, in place of the
// caller's.
constexpr int IqModType = 15;
constexpr int IqServiceBandwidth = 80000000;

} // namespace

DemodInpChannelIq_Bb2::DemodInpChannelIq_Bb2(int port)
    : DemodInpChannel_Bb2(port), m_pIqLock(Xp::Instance()->NewCritSec())
{
    // A null m_pIqLock records the failure; initialisation is told of it and the data path returns
    // an error.
    if (m_pIqLock != nullptr && m_pIqLock->Init() >= 4096)
    {
        delete m_pIqLock;
        m_pIqLock = nullptr;
    }
}

DemodInpChannelIq_Bb2::~DemodInpChannelIq_Bb2()
{
    // Cleanup has to run here, while this class's overrides can still be reached; from the base
    // destructor they could not. The lock is deleted afterwards because the data path takes it.
    Cleanup();
    if (m_pIqLock != nullptr)
    {
        m_pIqLock->Close();
        delete m_pIqLock;
    }
}

bool DemodInpChannelIq_Bb2::SwDemodActive() const
{
    // The adaptor exists from initialisation on, so its presence alone says nothing; it must also
    // report that it is demodulating.
    return m_pSwDemod != nullptr && m_pSwDemod->IsSwDemod();
}

//-----------------------------------------------------------------------------
// Lifecycle

NURVO_RESULT DemodInpChannelIq_Bb2::InitInpChannel_Specific(IDevice* device, bool exclusive)
{
    // The lambda fetches the DMA and burst FIFO layers before InitResources, which hands both to
    // InitDma.
    return InitWithFunction(device, exclusive, m_pIqLock != nullptr, m_pAf, KY_AF_DMA, m_AfExclusive, [this] {
        const NURVO_RESULT result = GetProxies();
        return result >= 4096 ? result : InitResources();
    });
}

NURVO_RESULT DemodInpChannelIq_Bb2::GetProxies()
{
    const NURVO_RESULT result = m_pAf->GetPal(m_pDma);
    return result >= 4096 ? result : m_pAf->GetPal(m_pBurstFifo);
}

NURVO_RESULT DemodInpChannelIq_Bb2::InitResources()
{
    NURVO_RESULT result = InitDma(m_pDma, m_pBurstFifo, DMA_SIZE);
    if (result >= 4096)
        return result;
    m_pFifo.reset(new KyCircBuf);
    // Whatever the FIFO reports, the caller gets NURVO_E_OUT_OF_MEM, and the pointer is null again
    // so that later null tests hold.
    if (m_pFifo->Init(FIFO_SIZE) >= 4096)
    {
        m_pFifo.reset();
        return NURVO_E_OUT_OF_MEM;
    }
    // The adaptor pulls its samples through ReadDmaSamples, which gets `this` back as its untyped
    // first argument. The adaptor must therefore not outlive the channel.
    m_pSwDemod.reset(new BasicSwDemod(nullptr, m_TypeNumber, &DemodInpChannelIq_Bb2::ReadDmaSamples, this));
    return StartWorker();
}

NURVO_RESULT DemodInpChannelIq_Bb2::Cleanup_Specific()
{
    // The worker stops before the objects it may use are released.
    StopWorker();
    NURVO_RESULT result = NURVO_OK;
    // The adaptor reads the DMA ring: it goes before the ring.
    m_pSwDemod.reset();
    if (GetRxControl() == 1 && m_pDma != nullptr)
        result = RawStop();
    // The FIFO goes after RawStop, which still resets it.
    m_pFifo.reset();
    result = ReleaseFunction(m_pAf, m_AfExclusive, result);
    m_pDma = nullptr;
    m_pBurstFifo = nullptr;
    // A negative value means that no frequency is known, so one from before the cleanup is not
    // handed to a new adaptor.
    m_LastTunerFreq = -1;
    return result;
}

//-----------------------------------------------------------------------------
// Raw data path

NURVO_RESULT DemodInpChannelIq_Bb2::ReceiveIqSamples()
{
    if (m_pIqLock == nullptr)
        return NURVO_E_OUT_OF_MEM;
    CritSecAutoLock lock(m_pIqLock);
    // In host demodulation the stored parameters are not I/Q, so this returns at once and leaves
    // the ring to the adaptor. Two readers would each take part of the samples.
    if (GetRxControl() != 1 || !DemodPars().IsIq() || m_pDma == nullptr || m_pFifo == nullptr)
        return NURVO_OK;
    int ringSize = 0;
    m_pDma->GetBufSize(ringSize);
    int load = 0;
    int contiguous = 0;
    const unsigned char* data = m_pDma->GetReadPointer(load, contiguous);
    if (data == nullptr || load <= 0)
        return NURVO_OK;
    // The space free at the start limits the whole call, so it ends even if a reader keeps
    // emptying the FIFO while samples keep arriving. Fewer than four bytes of room are not worth a
    // step.
    int room = m_pFifo->Free();
    if (room <= 3)
        return NURVO_OK;
    while (room > 0)
    {
        // What the layer reports must lie in the ring before anything is read.
        if (contiguous < 0 || contiguous > load || load > ringSize)
            return NURVO_E_DEV_DRIVER;
        // Steps are cut down to a multiple of four bytes so that a four-byte unit is never split.
        // With 1000 bytes of room and 10 contiguous, 8 are copied and 2 stay in the ring.
        const int step = std::min({room, contiguous, m_pFifo->Free()}) & ~3;
        if (step <= 0)
            return NURVO_OK;
        m_pFifo->Write(data, step);
        // The ring space is given back only after the copy, since the DMA may then write over it.
        const NURVO_RESULT result = m_pDma->Seek(step);
        if (result >= 4096)
            return result;
        room -= step;
        data = m_pDma->GetReadPointer(load, contiguous);
        if (data == nullptr || load <= 0)
            return NURVO_OK;
    }
    return NURVO_OK;
}

// The adaptor's source of samples. Each call gives at most the contiguous part of the ring, so
// data beyond the wrap comes with the next call; `written` stays 0 when there is nothing to give
// or a step fails.
void DemodInpChannelIq_Bb2::ReadDmaSamples(void* channel, unsigned char* buffer, int maxBytes, int& written)
{
    DemodInpChannelIq_Bb2* self = static_cast<DemodInpChannelIq_Bb2*>(channel);
    written = 0;
    if (self->m_pIqLock == nullptr)
        return;
    CritSecAutoLock lock(self->m_pIqLock);
    if (self->m_pDma == nullptr)
        return;
    int load = 0;
    int contiguous = 0;
    const unsigned char* data = self->m_pDma->GetReadPointer(load, contiguous);
    if (data == nullptr || contiguous <= 0 || contiguous > load)
        return;
    // Rounded down to whole four-byte units: for maxBytes 4096 and 1022 contiguous bytes, 1020 are
    // copied.
    const int step = std::min(maxBytes, contiguous) & ~3;
    if (step <= 0)
        return;
    std::memcpy(buffer, data, static_cast<size_t>(step));
    // The bytes count as delivered only once the ring has moved on. If Seek fails they are still
    // in the ring and would otherwise be handed over twice.
    if (self->m_pDma->Seek(step) < 4096)
        written = step;
}

NURVO_RESULT DemodInpChannelIq_Bb2::RawRxControl(int control)
{
    if (m_pIqLock == nullptr || m_pDma == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    CritSecAutoLock lock(m_pIqLock);
    if (control != 1)
        return RawStop();
    // Old samples and flags are cleared before the DMA starts, and the burst FIFO runs only once
    // the DMA channel is on.
    ResetHostFifo(m_pFifo.get());
    NURVO_RESULT result = ClearFlags(KyFifoFlags::FIFO_FLAG);
    if (result >= 4096)
        return result;
    result = m_pDma->SetRxControl(1);
    if (result < 4096)
        result = m_pBurstFifo->SetOperationalMode(KY_OPMODE_RUN);
    // A half-made start is undone, but the caller gets the error that caused it and not the
    // outcome of the stop.
    if (result >= 4096)
        RawStop();
    return result;
}

NURVO_RESULT DemodInpChannelIq_Bb2::RawStop()
{
    NURVO_RESULT result = NURVO_OK;
    // The list is evaluated in full before the loop starts, so the DMA is stopped and flushed even
    // if the burst FIFO fails to go idle. The loop then keeps the first error.
    for (NURVO_RESULT step :
         {m_pBurstFifo->SetOperationalMode(KY_OPMODE_IDLE), m_pDma->SetRxControl(0), m_pDma->IssueChannelFlush()})
        if (result < 4096 && step >= 4096)
            result = step;
    ResetHostFifo(m_pFifo.get());
    // Goes straight to the burst FIFO, because ClearFlags_Specific would pass the request to the
    // adaptor in host demodulation.
    const NURVO_RESULT cleared = m_pBurstFifo->ClearFlags(KyFifoFlags::FIFO_FLAG);
    return result >= 4096 ? result : cleared;
}

//-----------------------------------------------------------------------------
// Hooks

NURVO_RESULT DemodInpChannelIq_Bb2::SetRxControl_Specific(int control)
{
    if (!SwDemodActive())
        return RawRxControl(control);
    // The adaptor reads the samples from the DMA ring, which runs as for raw
    // reception.
    if (control != 1)
    {
        // The reader stops before its source. The ring is stopped even if the adaptor fails, and
        // the adaptor's error is reported first.
        const NURVO_RESULT result = m_pSwDemod->SetRxControl(control);
        const NURVO_RESULT stopped = RawRxControl(control);
        return result >= 4096 ? result : stopped;
    }
    // Starting runs the other way round: the ring has to deliver before the adaptor reads. If
    // either fails, the ring is stopped again.
    NURVO_RESULT result = RawRxControl(1);
    if (result < 4096)
        result = m_pSwDemod->SetRxControl(1);
    if (result >= 4096)
        RawRxControl(0);
    return result;
}

NURVO_RESULT DemodInpChannelIq_Bb2::ClearFlags_Specific(int flags)
{
    if (SwDemodActive())
        return m_pSwDemod->ClearFlags(flags);
    if (m_pIqLock == nullptr || m_pBurstFifo == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    CritSecAutoLock lock(m_pIqLock);
    return m_pBurstFifo->ClearFlags(flags);
}

NURVO_RESULT DemodInpChannelIq_Bb2::GetFlags_Specific(int& flags, int& latched)
{
    if (SwDemodActive())
        return m_pSwDemod->GetFlags(flags, latched);
    // Moves waiting samples to the host FIFO before the flags are read, and a failure in doing so
    // is reported instead of the flags.
    const NURVO_RESULT result = ReceiveIqSamples();
    if (result >= 4096)
        return result;
    if (m_pBurstFifo == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    CritSecAutoLock lock(m_pIqLock);
    return m_pBurstFifo->GetFlags(flags, latched);
}

NURVO_RESULT DemodInpChannelIq_Bb2::GetFifoLoad_Specific(int& load)
{
    if (SwDemodActive())
        return m_pSwDemod->GetFifoLoad(load);
    // Samples still in the ring are moved first, so the load includes them as far as the FIFO has
    // room.
    const NURVO_RESULT result = ReceiveIqSamples();
    if (result >= 4096)
        return result;
    if (m_pFifo == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    load = m_pFifo->Load();
    return NURVO_OK;
}

NURVO_RESULT DemodInpChannelIq_Bb2::GetMaxFifoSize_Specific(int& size)
{
    if (SwDemodActive())
        return m_pSwDemod->GetMaxFifoSize(size);
    size = FIFO_SIZE;
    return NURVO_OK;
}

NURVO_RESULT DemodInpChannelIq_Bb2::GetTsRateBps_Specific(int& rate)
{
    // Raw samples carry no transport stream, so there is no rate to give without the adaptor.
    // Inversion and receive mode are refused in the same way below, and Reset_Specific returns
    // NURVO_E_NOT_IMPLEMENTED.
    return SwDemodActive() ? m_pSwDemod->GetTsRateBps(rate) : NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT DemodInpChannelIq_Bb2::SetSpectrumInversion_Specific(bool inversion)
{
    return SwDemodActive() ? m_pSwDemod->SetSpectrumInversion(inversion) : NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT DemodInpChannelIq_Bb2::SetRxMode_Specific(int mode)
{
    return SwDemodActive() ? m_pSwDemod->SetRxMode(mode) : NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT DemodInpChannelIq_Bb2::Reset_Specific(int mode)
{
    return SwDemodActive() ? m_pSwDemod->Reset(mode) : NURVO_E_NOT_IMPLEMENTED;
}

NURVO_RESULT DemodInpChannelIq_Bb2::Read_Specific(char* buffer, int length)
{
    if (SwDemodActive())
        return m_pSwDemod->Read(buffer, length);
    if (m_pFifo == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    return ReadHostFifo(m_pFifo.get(), buffer, length);
}

//-----------------------------------------------------------------------------
// Parameters and tuning

NURVO_RESULT DemodInpChannelIq_Bb2::SampleRateForSymbolRate(int symbolRate, int& sampleRate)
{
    // The sample rate must exceed 1.35 times the symbol rate, and the lowest listed rate that does
    // is taken. A symbol rate of 27500000 needs 37125000 and gets 40000000. At 59259260 the need
    // is 80000001, above the highest rate, and the call fails.
    const double needed = static_cast<double>(symbolRate) * 1.35;
    // A negative symbol rate would otherwise pass as below 5000000 and get the lowest rate.
    if (needed < 0)
        return NURVO_E_INVALID_SYMRATE;
    for (int rate : {5000000, 10000000, 20000000, 40000000, 80000000})
        if (needed < rate)
        {
            sampleRate = rate;
            return NURVO_OK;
        }
    return NURVO_E_INVALID_SYMRATE;
}

// The common gate of SetDemodControl and Tune. Both read `pars` straight after it and rely on its
// null test. Host demodulation ends here if the new parameters are I/Q or beyond the adaptor; if
// they are supported it goes on and is only set up anew.
NURVO_RESULT DemodInpChannelIq_Bb2::LeaveSwDemod(const KyDemodPars* pars)
{
    if (!IsInitialized())
        return NURVO_E_NOT_INITIALIZED;
    if (pars == nullptr)
        return NURVO_E_INVALID_ARG;
    if (SwDemodActive() && (pars->IsIq() || !m_pSwDemod->IsSupported(*pars)))
        return m_pSwDemod->StopSwDemod();
    return NURVO_OK;
}

// A negative freqHz means that the tuner keeps its frequency. The parameters, the frequency and
// the sample rate are checked before the adaptor or the front is changed, so a refused call leaves
// both as they were.
NURVO_RESULT DemodInpChannelIq_Bb2::SetSwDemodPars(long long freqHz, KyDemodPars* pars)
{
    NURVO_RESULT result = CheckDemodPars(pars);
    if (result >= 4096)
        return result;
    if (!IsModTypeSupported(pars))
        return NURVO_E_NOT_SUPPORTED;
    if (freqHz >= 0)
    {
        result = CheckFrequency(freqHz);
        if (result >= 4096)
            return result;
    }
    // The order matters: the adaptor's null test guards the call after it, and a non-null DvbS()
    // is what allows its symbol rate to be read below.
    if (m_pSwDemod == nullptr || !m_pSwDemod->IsSupported(*pars) || pars->m_ModType != IqDvbSModType ||
        m_TypeNumber != WIDE_BAND_IQ_MODEL || pars->DvbS() == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    int sampleRate = 0;
    result = SampleRateForSymbolRate(pars->DvbS()->m_SymRate, sampleRate);
    if (result >= 4096)
        return result;
    // The adaptor gets the caller's parameters with the sample rate at which the front will
    // deliver. Both sides must use the same value, which also goes into the I/Q parameters below.
    result = m_pSwDemod->SetDemodControl(*pars, false, 0.0, static_cast<double>(sampleRate));
    if (result >= 4096)
        return result;
    // The front itself only delivers samples, so it is programmed with I/Q parameters and never
    // sees the caller's.
    KyDemodPars iq;
    iq.SetModType(IqModType);
    *iq.Iq() = {IqServiceBandwidth, 1, sampleRate};
    if (freqHz >= 0)
    {
        result = m_pSwDemod->SetTunerFrequency(freqHz);
        if (result < 4096)
            result = Client()->Tune(freqHz, iq);
    }
    else
    {
        // Without a new frequency the adaptor is given the last one tuned, if there is one. The
        // front needs only its parameters set, as its tuner stays where it is.
        if (m_LastTunerFreq >= 0)
            result = m_pSwDemod->SetTunerFrequency(m_LastTunerFreq);
        if (result < 4096)
            result = Client()->ControlSet(iq);
    }
    // Success codes other than NURVO_OK are not passed on.
    return result >= 4096 ? result : NURVO_OK;
}

NURVO_RESULT DemodInpChannelIq_Bb2::SetDemodControl(KyDemodPars* pars)
{
    NURVO_RESULT result = LeaveSwDemod(pars);
    if (result >= 4096)
        return result;
    if (pars->IsIq())
        return DemodInpChannel_Bb2::SetDemodControl(pars);
    result = SetSwDemodPars(-1, pars);
    if (result >= 4096)
        return result;
    // Stored only after the adaptor and the front have both accepted them, because the raw data
    // path looks at the stored parameters to decide whether the samples are its own.
    StoreDemodPars(*pars);
    return NURVO_OK;
}

NURVO_RESULT DemodInpChannelIq_Bb2::SetDemodControl(int modType, int parXtra0, int parXtra1, int parXtra2)
{
    KyDemodPars pars;
    // The old four-number form is turned into a parameter object first, so both forms follow one
    // path.
    const NURVO_RESULT result = pars.FromOldStyle(modType, parXtra0, parXtra1, parXtra2);
    return result >= 4096 ? result : SetDemodControl(&pars);
}

NURVO_RESULT DemodInpChannelIq_Bb2::Tune(long long freqHz, KyDemodPars* pars)
{
    NURVO_RESULT result = LeaveSwDemod(pars);
    if (result >= 4096)
        return result;
    // I/Q parameters are tuned by the base class; others go through the adaptor and are stored
    // here on success.
    if (pars->IsIq())
        result = DemodInpChannel_Bb2::Tune(freqHz, pars);
    else
    {
        result = SetSwDemodPars(freqHz, pars);
        if (result < 4096)
            StoreDemodPars(*pars);
    }
    if (result >= 4096)
        return result;
    // Remembered only after a successful tune, so that a later SetDemodControl can give the
    // adaptor the frequency really in use.
    if (freqHz >= 0)
        m_LastTunerFreq = freqHz;
    return NURVO_OK;
}

NURVO_RESULT DemodInpChannelIq_Bb2::Tune(long long freqHz, int modType, int parXtra0, int parXtra1, int parXtra2)
{
    KyDemodPars pars;
    const NURVO_RESULT result = pars.FromOldStyle(modType, parXtra0, parXtra1, parXtra2);
    return result >= 4096 ? result : Tune(freqHz, &pars);
}

NURVO_RESULT DemodInpChannelIq_Bb2::SetTunerFrequency(long long freqHz, int tunerId)
{
    NURVO_RESULT result = IsInitialized() ? NURVO_OK : NURVO_E_NOT_INITIALIZED;
    // In host demodulation the adaptor has to follow the tuner, so it gets the checked frequency
    // first. The base class then tunes, and the value is remembered only if both succeed.
    if (result < 4096 && SwDemodActive())
    {
        result = CheckFrequency(freqHz);
        if (result < 4096)
            result = m_pSwDemod->SetTunerFrequency(freqHz);
    }
    if (result < 4096)
        result = DemodInpChannel_Bb2::SetTunerFrequency(freqHz, tunerId);
    if (result >= 4096)
        return result;
    m_LastTunerFreq = freqHz;
    return result;
}

//-----------------------------------------------------------------------------
// Operations the adaptor answers in host demodulation

// Gate I; in host demodulation `soft`, else `raw`.
#define NURVO_DEMOD_IQ_BB2(soft, raw)                                                                                  \
    do                                                                                                                 \
    {                                                                                                                  \
        if (!IsInitialized())                                                                                          \
            return NURVO_E_NOT_INITIALIZED;                                                                            \
        if (SwDemodActive())                                                                                           \
            return soft;                                                                                               \
        return raw;                                                                                                    \
    } while (false)

NURVO_RESULT DemodInpChannelIq_Bb2::GetDemodControl(KyDemodPars* pars)
{
    // Tested before the gate, so a null pointer gives NURVO_E_INVALID_ARG even on a channel that
    // is not initialised.
    if (pars == nullptr)
        return NURVO_E_INVALID_ARG;
    NURVO_DEMOD_IQ_BB2(m_pSwDemod->GetDemodControl(*pars), DemodInpChannel_Bb2::GetDemodControl(pars));
}

NURVO_RESULT DemodInpChannelIq_Bb2::GetDemodControl(int& modType, int& parXtra0, int& parXtra1, int& parXtra2)
{
    // Host demodulation takes two steps here, reading the parameters and converting them, which do
    // not fit the macro's single expression. The macro then serves the uninitialised and raw
    // cases.
    if (IsInitialized() && SwDemodActive())
    {
        KyDemodPars pars;
        const NURVO_RESULT result = m_pSwDemod->GetDemodControl(pars);
        return result >= 4096 ? result : pars.ToOldStyle(modType, parXtra0, parXtra1, parXtra2);
    }
    NURVO_DEMOD_IQ_BB2(NURVO_E_NOT_SUPPORTED,
                       DemodInpChannel_Bb2::GetDemodControl(modType, parXtra0, parXtra1, parXtra2));
}

NURVO_RESULT DemodInpChannelIq_Bb2::GetPars(int count, KyPar* pars)
{
    // Generic parameters exist only in the adaptor, so raw reception refuses them here and in
    // SetPars.
    NURVO_DEMOD_IQ_BB2(m_pSwDemod->GetPars(count, pars), NURVO_E_NOT_SUPPORTED);
}

NURVO_RESULT DemodInpChannelIq_Bb2::SetPars(int count, KyPar* pars)
{
    NURVO_DEMOD_IQ_BB2(m_pSwDemod->SetPars(count, pars), NURVO_E_NOT_SUPPORTED);
}

NURVO_RESULT DemodInpChannelIq_Bb2::GetSupportedPars(int& count, KyPar* pars)
{
    NURVO_DEMOD_IQ_BB2(m_pSwDemod->GetSupportedPars(count, pars), DemodInpChannel_Bb2::GetSupportedPars(count, pars));
}

NURVO_RESULT DemodInpChannelIq_Bb2::GetStatus(int& packetSize, int& numInv, int& clkDet, int& asiLock, int& rateOk,
                                              int& asiInv)
{
    NURVO_DEMOD_IQ_BB2(m_pSwDemod->GetStatus(packetSize, numInv, clkDet, asiLock, rateOk, asiInv),
                       DemodInpChannel_Bb2::GetStatus(packetSize, numInv, clkDet, asiLock, rateOk, asiInv));
}

NURVO_RESULT DemodInpChannelIq_Bb2::GetStatistics(int count, KyStatistic* stats)
{
    // The macro returns on each of its paths, so the code below runs only in host demodulation.
    if (!IsInitialized() || !SwDemodActive())
        NURVO_DEMOD_IQ_BB2(NURVO_E_NOT_SUPPORTED, DemodInpChannel_Bb2::GetStatistics(count, stats));
    NURVO_RESULT result = m_pSwDemod->GetStatistics(count, stats);
    // A virtual channel keeps the adaptor's own values and does not ask the service.
    if (result >= 4096 || IsVirtual())
        return result;
    // The RF level comes from the service.
    for (int i = 0; i < count && stats != nullptr; i++)
        if (stats[i].m_StatisticId == IqRfLevelStatistic)
        {
            // Each such entry is requested by itself and overwritten in place. If it stands second
            // of three, only stats[1] goes to the base class, with a count of 1.
            stats[i].SetId(IqRfLevelStatistic);
            result = DemodInpChannel_Bb2::GetStatistics(1, &stats[i]);
            if (result >= 4096)
                return result;
        }
    return result;
}

NURVO_RESULT DemodInpChannelIq_Bb2::GetSupportedStatistics(int& count, KyStatistic* stats)
{
    if (!IsInitialized() || !SwDemodActive())
        NURVO_DEMOD_IQ_BB2(NURVO_E_NOT_SUPPORTED, DemodInpChannel_Bb2::GetSupportedStatistics(count, stats));
    // `count` is the array's capacity on entry and the number of entries on return, so the
    // capacity is saved before the adaptor overwrites it.
    const int capacity = count;
    const NURVO_RESULT result = m_pSwDemod->GetSupportedStatistics(count, stats);
    if (result >= 4096 || IsVirtual())
        return result;
    // One more entry must fit for the RF level. With a capacity of 8 and 7 entries filled, it goes
    // to index 7 and the count becomes 8; with 8 filled, the call fails.
    if (count >= capacity || stats == nullptr)
        return NURVO_E_BUF_TOO_SMALL;
    stats[count].SetId(IqRfLevelStatistic);
    count++;
    return result;
}

NURVO_RESULT DemodInpChannelIq_Bb2::BlindScan(int numEntries, int& numFound, KyTransmitter* transmitters,
                                              long long freqStepHz, long long startFreqHz, long long endFreqHz)
{
    // The front is tied to delivering samples during host demodulation, so a scan is refused then
    // and otherwise left to the base class. The functions from here to SetErrorStatsMode follow
    // the same rule.
    NURVO_DEMOD_IQ_BB2(NURVO_E_NOT_SUPPORTED,
                       DemodInpChannel_Bb2::BlindScan(numEntries, numFound, transmitters, freqStepHz, startFreqHz,
                                                      endFreqHz));
}

NURVO_RESULT DemodInpChannelIq_Bb2::BlindScan(KyBsProgressCallback callback, void* opaque, const KyDemodPars& pars,
                                              long long freqStepHz, long long startFreqHz, long long endFreqHz)
{
    NURVO_DEMOD_IQ_BB2(NURVO_E_NOT_SUPPORTED, DemodInpChannel_Bb2::BlindScan(callback, opaque, pars, freqStepHz,
                                                                              startFreqHz, endFreqHz));
}

NURVO_RESULT DemodInpChannelIq_Bb2::CancelBlindScan()
{
    NURVO_DEMOD_IQ_BB2(NURVO_E_NOT_SUPPORTED, DemodInpChannel_Bb2::CancelBlindScan());
}

NURVO_RESULT DemodInpChannelIq_Bb2::GetConstellationPoints(int numPoints, KyConstelPoint* points, int streamId)
{
    // The base class's points are offered only outside host demodulation; the adaptor is not asked
    // for any.
    NURVO_DEMOD_IQ_BB2(NURVO_E_NOT_SUPPORTED,
                       DemodInpChannel_Bb2::GetConstellationPoints(numPoints, points, streamId));
}

NURVO_RESULT DemodInpChannelIq_Bb2::SetTuningMode(int mode)
{
    NURVO_DEMOD_IQ_BB2(NURVO_E_NOT_SUPPORTED, DemodInpChannel_Bb2::SetTuningMode(mode));
}

NURVO_RESULT DemodInpChannelIq_Bb2::StatisticsPollingEnable(bool enable)
{
    NURVO_DEMOD_IQ_BB2(NURVO_E_NOT_SUPPORTED, DemodInpChannel_Bb2::StatisticsPollingEnable(enable));
}

NURVO_RESULT DemodInpChannelIq_Bb2::SetErrorStatsMode(int mode1, int mode2)
{
    NURVO_DEMOD_IQ_BB2(NURVO_E_NOT_SUPPORTED, DemodInpChannel_Bb2::SetErrorStatsMode(mode1, mode2));
}

// The stream selections: the adaptor's in host demodulation, else the base's.
#define NURVO_DEMOD_IQ_BB2_STREAMSEL(op, Pars)                                                                         \
    NURVO_RESULT DemodInpChannelIq_Bb2::op##StreamSelection(Pars& pars)                                                \
    {                                                                                                                  \
        NURVO_DEMOD_IQ_BB2(m_pSwDemod->op##StreamSelection(pars), DemodInpChannel_Bb2::op##StreamSelection(pars));     \
    }

// Each line expands to a complete member function, overloaded on the type of its parameter. A
// further type needs a matching declaration in the class. The bodies use the gate macro as well,
// so both macros may be undefined only after the last line.
NURVO_DEMOD_IQ_BB2_STREAMSEL(Get, KyAtsc3StreamSelPars)
NURVO_DEMOD_IQ_BB2_STREAMSEL(Get, KyDvbC2StreamSelPars)
NURVO_DEMOD_IQ_BB2_STREAMSEL(Get, KyDvbT2StreamSelPars)
NURVO_DEMOD_IQ_BB2_STREAMSEL(Get, KyIsdbtStreamSelPars)
NURVO_DEMOD_IQ_BB2_STREAMSEL(Set, KyAtsc3StreamSelPars)
NURVO_DEMOD_IQ_BB2_STREAMSEL(Set, KyDvbC2StreamSelPars)
NURVO_DEMOD_IQ_BB2_STREAMSEL(Set, KyDvbT2StreamSelPars)

#undef NURVO_DEMOD_IQ_BB2_STREAMSEL
#undef NURVO_DEMOD_IQ_BB2
