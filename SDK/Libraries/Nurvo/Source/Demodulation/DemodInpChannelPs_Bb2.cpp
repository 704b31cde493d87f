#include "Demodulation/DemodInpChannelPs_Bb2.h"

#include "Proxies/KyAf.h"
#include "Proxies/KyPalCDMAC.h"
#include "Proxies/KyPalFifo.h"
#include "Proxies/KyProxyBusBlocks.h"
#include "Proxies/KyProxyCORE.h"
#include "Proxies/KyProxyCoreBlocks.h"
#include "Xp/Xp.h"

#include <climits>

namespace {

constexpr unsigned PsWorkerPeriodMs = 10;

} // namespace

DemodInpChannelPs_Bb2::DemodInpChannelPs_Bb2(int port)
    : DemodInpChannel_Bb2(port), m_PsOutput(*this), m_pDataLock(Xp::Instance()->NewCritSec())
{
    if (m_pDataLock != nullptr && m_pDataLock->Init() >= 4096)
    {
        delete m_pDataLock;
        m_pDataLock = nullptr;
    }
}

DemodInpChannelPs_Bb2::~DemodInpChannelPs_Bb2()
{
    Cleanup();
    if (m_pDataLock != nullptr)
    {
        m_pDataLock->Close();
        delete m_pDataLock;
    }
}

NURVO_RESULT DemodInpChannelPs_Bb2::InitInpChannel_Specific(IDevice* device, bool exclusive)
{
    // The interface function, then the DMA function (with the ring).
    return InitWithFunction(device, exclusive, m_pDataLock != nullptr, m_pItfAf, KY_AF_DEMODCHANNEL, m_ItfExclusive,
                            [this] {
                                NURVO_RESULT result = AcquireFunction(m_pDmaAf, KY_AF_DMA, m_DmaExclusive);
                                if (result < 4096)
                                    result = GetProxies();
                                return result >= 4096 ? result : InitResources();
                            });
}

NURVO_RESULT DemodInpChannelPs_Bb2::GetProxies()
{
    NURVO_RESULT result = m_pItfAf->GetProxy(m_pItf);
    if (result < 4096)
        result = m_pDmaAf->GetPal(m_pDma);
    if (result < 4096)
        result = m_pDmaAf->GetPal(m_pBurstFifo);
    return result;
}

NURVO_RESULT DemodInpChannelPs_Bb2::ConfigureInterface()
{
    KyProxySI2166ITF::Configuration configuration;
    configuration.m_Selector = 0;
    configuration.m_Value = 2;
    const NURVO_RESULT result = m_pItf->SetOperationalMode(KY_OPMODE_IDLE);
    return result >= 4096 ? result : m_pItf->SetConfiguration(configuration);
}

NURVO_RESULT DemodInpChannelPs_Bb2::InitResources()
{
    NURVO_RESULT result = InitDma(m_pDma, m_pBurstFifo, DMA_SIZE);
    if (result >= 4096)
        return result;
    CritSecAutoLock lock(m_pDataLock);
    result = ConfigureInterface();
    if (result >= 4096)
        return result;
    m_pConverter.reset(new PsFmtConverter(m_PsOutput));
    m_pFifo.reset(new KyCircBuf);
    result = m_pFifo->Init(FIFO_SIZE);
    if (result < 4096)
        result = m_pConverter->Init(GetRxMode());
    if (result < 4096)
        result = m_pConverter->ClearFlags(255);
    if (result >= 4096)
        return result;
    m_pStopEvent = Xp::Instance()->NewEvent();
    m_pThread = Xp::Instance()->NewThread();
    if (m_pStopEvent == nullptr || m_pThread == nullptr)
        return NURVO_E_OUT_OF_MEM;
    result = m_pStopEvent->Init(false);
    if (result < 4096)
        result = m_pThread->Create(&DemodInpChannelPs_Bb2::WorkerEntry, this);
    if (result >= 4096)
    {
        // A thread that never started has nothing to wait for.
        delete m_pThread;
        m_pThread = nullptr;
    }
    return result;
}

void DemodInpChannelPs_Bb2::WorkerEntry(void* channel)
{
    DemodInpChannelPs_Bb2* self = static_cast<DemodInpChannelPs_Bb2*>(channel);
    // Without the right to raise the priority the worker runs as it is.
    self->m_pThread->SetPriority(THREAD_PRIO_HIGHEST);
    while (self->m_pStopEvent->WaitTimeout(PsWorkerPeriodMs) != NURVO_OK)
        self->ProcessPsPackets();
}

void DemodInpChannelPs_Bb2::StopWorker()
{
    if (m_pStopEvent != nullptr && m_pThread != nullptr)
    {
        m_pStopEvent->Set();
        m_pThread->WaitFinished();
        m_pThread->Close();
    }
    delete m_pThread;
    m_pThread = nullptr;
    if (m_pStopEvent != nullptr)
        m_pStopEvent->Close();
    delete m_pStopEvent;
    m_pStopEvent = nullptr;
}

NURVO_RESULT DemodInpChannelPs_Bb2::Cleanup_Specific()
{
    StopWorker();
    NURVO_RESULT result = NURVO_OK;
    if (GetRxControl() == 1 && m_pDma != nullptr && m_pItf != nullptr)
    {
        CritSecAutoLock lock(m_pDataLock);
        result = StopSequence();
    }
    {
        std::lock_guard<std::mutex> reader(m_ReaderLock);
        m_pFifo.reset();
    }
    m_pConverter.reset();
    // The interface function first, then the DMA function (with the ring).
    result = ReleaseFunction(m_pItfAf, m_ItfExclusive, result);
    result = ReleaseFunction(m_pDmaAf, m_DmaExclusive, result);
    m_pItf = nullptr;
    m_pDma = nullptr;
    m_pBurstFifo = nullptr;
    return result;
}

NURVO_RESULT DemodInpChannelPs_Bb2::ProcessPsPackets()
{
    if (m_pDataLock == nullptr)
        return NURVO_E_OUT_OF_MEM;
    CritSecAutoLock lock(m_pDataLock);
    if (GetRxControl() != 1 || m_pDma == nullptr || m_pConverter == nullptr)
        return NURVO_OK;
    int ringSize = 0;
    m_pDma->GetBufSize(ringSize);
    int load = 0;
    int contiguous = 0;
    const unsigned char* data = m_pDma->GetReadPointer(load, contiguous);
    for (;;)
    {
        // What the layer reports must lie in the ring before anything is read.
        if (data == nullptr || load < 0 || contiguous < 0 || load > ringSize || contiguous > load)
            return data == nullptr ? m_pBurstFifo->UpdateFlags() : NURVO_E_DEV_DRIVER;
        if (load < m_pConverter->MinimumBufSize())
            return m_pBurstFifo->UpdateFlags();
        // Records across the ring's end are gathered into the temporary
        // buffer: enough of them that a search can take a record there.
        const int gather = m_pConverter->GatherSize(load, contiguous);
        int used = 0;
        NURVO_RESULT result = NURVO_OK;
        if (gather > 0)
        {
            int size = 0;
            unsigned char* temp = m_pConverter->GetTempBufPtr(size);
            result = m_pDma->Peek(temp, gather);
            if (result < 4096)
                result = m_pConverter->Convert(temp, gather, used);
        }
        else
            result = m_pConverter->Convert(data, contiguous, used);
        if (result >= 4096)
            return result;
        if (used <= 0)
            return m_pBurstFifo->UpdateFlags();
        result = m_pDma->Seek(used);
        if (result >= 4096)
            return result;
        data = m_pDma->GetReadPointer(load, contiguous);
    }
}

NURVO_RESULT DemodInpChannelPs_Bb2::SetRxControl_Specific(int control)
{
    if (m_pDataLock == nullptr || m_pDma == nullptr || m_pItf == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    CritSecAutoLock lock(m_pDataLock);
    if (control != 1)
        return StopSequence();
    ResetFifo();
    NURVO_RESULT result = ClearFlags(KyFifoFlags::FIFO_FLAG);
    if (result < 4096)
        result = m_pConverter->Init(GetRxMode());
    if (result >= 4096)
        return result;
    for (NURVO_RESULT step : {m_pDma->SetRxControl(1), m_pDma->ClearReorderBufMinMax(),
                              m_pBurstFifo->SetOperationalMode(KY_OPMODE_RUN),
                              m_pBurstFifo->ClearFifoMax(true, true), m_pItf->SetOperationalMode(KY_OPMODE_RUN)})
        if (step >= 4096)
        {
            StopSequence();
            return step;
        }
    return NURVO_OK;
}

NURVO_RESULT DemodInpChannelPs_Bb2::StopSequence()
{
    NURVO_RESULT result = NURVO_OK;
    for (NURVO_RESULT step : {m_pItf->SetOperationalMode(KY_OPMODE_IDLE),
                              m_pBurstFifo->SetOperationalMode(KY_OPMODE_IDLE), m_pDma->SetRxControl(0),
                              m_pDma->IssueChannelFlush()})
        if (result < 4096 && step >= 4096)
            result = step;
    ResetFifo();
    const NURVO_RESULT cleared = ClearFlags_Specific(KyFifoFlags::FIFO_FLAG);
    return result >= 4096 ? result : cleared;
}

void DemodInpChannelPs_Bb2::ResetFifo()
{
    std::lock_guard<std::mutex> reader(m_ReaderLock);
    if (m_pFifo != nullptr)
        m_pFifo->Reset();
}

NURVO_RESULT DemodInpChannelPs_Bb2::SetRxMode_Specific(int mode)
{
    if (m_pDataLock == nullptr || m_pItf == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    CritSecAutoLock lock(m_pDataLock);
    if (GetRxControl() != 0)
        return NURVO_E_NOT_IDLE;
    // The interface block stays idle until the next start.
    const NURVO_RESULT result = ConfigureInterface();
    if (result >= 4096)
        return result;
    ResetFifo();
    return m_pConverter->Init(mode);
}

NURVO_RESULT DemodInpChannelPs_Bb2::Reset_Specific(int mode)
{
    if (mode > 1)
        return NURVO_E_INVALID_MODE;
    const NURVO_RESULT result = SetRxControl(0);
    if (result >= 4096)
        return result;
    ResetFifo();
    return ClearFlags(-1);
}

NURVO_RESULT DemodInpChannelPs_Bb2::ClearFlags_Specific(int flags)
{
    if (m_pDataLock == nullptr || m_pBurstFifo == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    CritSecAutoLock lock(m_pDataLock);
    const NURVO_RESULT result = m_pBurstFifo->ClearFlags(flags);
    return result >= 4096 ? result : m_pConverter->ClearFlags(flags);
}

NURVO_RESULT DemodInpChannelPs_Bb2::GetFlags_Specific(int& flags, int& latched)
{
    NURVO_RESULT result = ProcessPsPackets();
    if (result >= 4096)
        return result;
    CritSecAutoLock lock(m_pDataLock);
    result = m_pBurstFifo->GetFlags(flags, latched);
    if (result >= 4096)
        return result;
    int converterFlags = 0;
    int converterLatched = 0;
    result = m_pConverter->GetFlags(converterFlags, converterLatched);
    flags |= converterFlags;
    latched |= converterLatched;
    return result;
}

NURVO_RESULT DemodInpChannelPs_Bb2::GetFifoLoad_Specific(int& load)
{
    const NURVO_RESULT result = ProcessPsPackets();
    if (result >= 4096)
        return result;
    CritSecAutoLock lock(m_pDataLock);
    load = m_pFifo->Load();
    return NURVO_OK;
}

NURVO_RESULT DemodInpChannelPs_Bb2::GetMaxFifoSize_Specific(int& size)
{
    size = FIFO_SIZE;
    return NURVO_OK;
}

NURVO_RESULT DemodInpChannelPs_Bb2::GetTsRateBps_Specific(int& rate)
{
    KyTimeOfDay now;
    if (m_pCore != nullptr && m_pCore->m_pProxyTod != nullptr)
        m_pCore->m_pProxyTod->GetTime(now);
    CritSecAutoLock lock(m_pDataLock);
    return m_pConverter->GetTsBitrate(now, rate);
}

NURVO_RESULT DemodInpChannelPs_Bb2::Read_Specific(char* buffer, int length)
{
    std::lock_guard<std::mutex> reader(m_ReaderLock);
    // A stop or Reset emptied the FIFO after the caller saw its load: the
    // bytes asked for are gone, and a short copy would pass for data.
    if (m_pFifo == nullptr || m_pFifo->Load() < length)
        return NURVO_E_IDLE;
    m_pFifo->Read(reinterpret_cast<unsigned char*>(buffer), length);
    return NURVO_OK;
}

NURVO_RESULT DemodInpChannelPs_Bb2::SetSpectrumInversion_Specific(bool)
{
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT DemodInpChannelPs_Bb2::GetStreamSelection(KyDvbS2StreamSelPars& pars)
{
    return ServiceStreamSelGet(pars);
}

NURVO_RESULT DemodInpChannelPs_Bb2::SetStreamSelection(KyDvbS2StreamSelPars& pars)
{
    if (!IsInitialized())
        return NURVO_E_NOT_INITIALIZED;
    if (!((pars.m_Isi >= 0 && pars.m_Isi <= 255) || pars.m_Isi == -2))
        return NURVO_E_PLP_ID;
    return ServiceStreamSelSet(pars);
}

int DemodInpChannelPs_Bb2::PacketFree() const
{
    if (CallbackDelivery())
        return INT_MAX;
    return m_pFifo != nullptr ? m_pFifo->Free() : 0;
}

void DemodInpChannelPs_Bb2::PacketWrite(KyTimeOfDay const& time, int streamId, unsigned char const* data, int length)
{
    if (CallbackDelivery())
        CallbackHelper(time, streamId, data, length);
    else if (m_pFifo != nullptr)
        m_pFifo->Write(data, length);
}
