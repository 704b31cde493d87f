/*
 * Moves records from a DMA ring through a converter into a host FIFO or the data callbacks.
 * ProcessPackets does the work, both as the worker's pass and when flags or the FIFO load are
 * asked for; the overloads of RingNeed, RingGather and RingScratch give it the rules of the
 * converter in use. The ring, the converter and the receive sequence share m_pDataLock, which must
 * allow re-entry by the thread that holds it: StopSequence runs under it and calls
 * ClearFlags_Specific, which takes it again. Results of 4096 and above are failures.
 */
#include "Demodulation/DemodInpChannelFifo_Bb2.h"

#include "Channels/TrpFmtConverter.h"
#include "Demodulation/PsFmtConverter.h"
#include "Proxies/KyPalCDMAC.h"
#include "Proxies/KyPalFifo.h"
#include "Proxies/KyProxyCORE.h"
#include "Proxies/KyProxyCoreBlocks.h"
#include "Xp/Xp.h"

#include <climits>

namespace {

// How a pass takes a converter's records from the ring: the bytes it needs
// before it converts, and the bytes to gather into the converter's scratch
// buffer when those in place up to the ring's end do not do (0: convert them
// where they lie).
int RingNeed(const PsFmtConverter& converter)
{
    return converter.MinimumBufSize();
}

int RingGather(const PsFmtConverter& converter, int load, int contiguous)
{
    return converter.GatherSize(load, contiguous);
}

unsigned char* RingScratch(const PsFmtConverter& converter)
{
    int size = 0;
    return converter.GetTempBufPtr(size);
}

// A search needs four records, an aligned converter one.
int RingNeed(const TrpFmtConverter& converter)
{
    return converter.OutOfSync() ? 4 * TrpFmtConverter::RECORD_SIZE : TrpFmtConverter::RECORD_SIZE;
}

int RingGather(const TrpFmtConverter& converter, int, int contiguous)
{
    // Records lying whole before the ring's end are converted in place. Only when the end cuts
    // them short are bytes gathered: with one byte less than a record in place, an aligned
    // converter gathers exactly one record.
    if (contiguous >= RingNeed(converter))
        return 0;
    return converter.OutOfSync() ? TrpFmtConverter::SYNC_RECORDS * TrpFmtConverter::RECORD_SIZE
                                 : TrpFmtConverter::RECORD_SIZE;
}

unsigned char* RingScratch(const TrpFmtConverter& converter)
{
    return converter.Scratch();
}

} // namespace

template <class Converter>
DemodInpChannelFifo_Bb2<Converter>::DemodInpChannelFifo_Bb2(int port)
    : DemodInpChannel_Bb2(port), m_HostOutput(*this), m_pDataLock(Xp::Instance()->NewCritSec())
{
    // A lock that cannot be initialised is dropped, so a null m_pDataLock stands for the failure:
    // ProcessPackets then returns NURVO_E_OUT_OF_MEM and the receive control
    // NURVO_E_NOT_INITIALIZED.
    if (m_pDataLock != nullptr && m_pDataLock->Init() >= 4096)
    {
        delete m_pDataLock;
        m_pDataLock = nullptr;
    }
}

template <class Converter>
DemodInpChannelFifo_Bb2<Converter>::~DemodInpChannelFifo_Bb2()
{
    // The variant's destructor has run Cleanup.
    if (m_pDataLock != nullptr)
    {
        m_pDataLock->Close();
        delete m_pDataLock;
    }
}

template <class Converter>
NURVO_RESULT DemodInpChannelFifo_Bb2<Converter>::InitResources(IConverterOutput& output)
{
    NURVO_RESULT result = InitDma(m_pDma, m_pBurstFifo, DMA_SIZE);
    if (result >= 4096)
        return result;
    CritSecAutoLock lock(m_pDataLock);
    result = InitFront();
    if (result >= 4096)
        return result;
    m_pConverter.reset(new Converter(output));
    m_pFifo.reset(new KyCircBuf);
    result = m_pFifo->Init(FIFO_SIZE);
    if (result < 4096)
        result = m_pConverter->Init(GetRxMode());
    if (result < 4096)
        result = m_pConverter->ClearFlags(255);
    if (result >= 4096)
        return result;
    // The worker starts last because its pass uses the ring, the converter and the host FIFO set
    // up above.
    return StartWorker();
}

template <class Converter>
NURVO_RESULT DemodInpChannelFifo_Bb2<Converter>::StopDataPath()
{
    // The worker must be gone before anything it uses is torn down. StopSequence comes next, as it
    // still resets the FIFO and clears the converter's flags.
    StopWorker();
    NURVO_RESULT result = NURVO_OK;
    if (GetRxControl() == 1 && m_pDma != nullptr && HasFront())
    {
        CritSecAutoLock lock(m_pDataLock);
        result = StopSequence();
    }
    {
        std::lock_guard<std::mutex> reader(m_ReaderLock);
        m_pFifo.reset();
    }
    m_pConverter.reset();
    m_pDma = nullptr;
    m_pBurstFifo = nullptr;
    return result;
}

template <class Converter>
NURVO_RESULT DemodInpChannelFifo_Bb2<Converter>::ProcessPackets()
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
    // Each round asks for the read pointer again, since Seek moves it and it may wrap to the
    // ring's start. The loop ends when too little is left, when the converter uses nothing or when
    // a call fails.
    for (;;)
    {
        // What the layer reports must lie in the ring before anything is read.
        if (data == nullptr || load < 0 || contiguous < 0 || load > ringSize || contiguous > load)
            return data == nullptr ? m_pBurstFifo->UpdateFlags() : NURVO_E_DEV_DRIVER;
        // Too few bytes are no error; they stay in the ring until a later pass finds more behind
        // them.
        if (load < RingNeed(*m_pConverter))
            return m_pBurstFifo->UpdateFlags();
        const int gather = RingGather(*m_pConverter, load, contiguous);
        int used = 0;
        NURVO_RESULT result = NURVO_OK;
        if (gather > 0)
        {
            // Peek leaves the bytes in the ring and Seek below releases only what was used. If
            // 1000 bytes are gathered and 600 used, the other 400 are read again in the next
            // round.
            unsigned char* scratch = RingScratch(*m_pConverter);
            result = m_pDma->Peek(scratch, gather);
            if (result < 4096)
                result = m_pConverter->Convert(scratch, gather, used);
        }
        else
            result = m_pConverter->Convert(data, contiguous, used);
        if (result >= 4096)
            return result;
        // Without this exit the loop would offer the same bytes again and again, for instance
        // while the output has no room.
        if (used <= 0)
            return m_pBurstFifo->UpdateFlags();
        result = m_pDma->Seek(used);
        if (result >= 4096)
            return result;
        data = m_pDma->GetReadPointer(load, contiguous);
    }
}

template <class Converter>
NURVO_RESULT DemodInpChannelFifo_Bb2<Converter>::SetRxControl_Specific(int control)
{
    if (m_pDataLock == nullptr || m_pDma == nullptr || !HasFront())
        return NURVO_E_NOT_INITIALIZED;
    CritSecAutoLock lock(m_pDataLock);
    if (control != 1)
        return StopSequence();
    // The host FIFO, the flags and the converter start afresh before the DMA runs, so nothing of
    // an earlier reception mixes with the new one.
    ResetHostFifo(m_pFifo.get());
    NURVO_RESULT result = ClearFlags(KyFifoFlags::FIFO_FLAG);
    if (result < 4096)
        result = m_pConverter->Init(GetRxMode());
    if (result >= 4096)
        return result;
    // The braced list makes all five calls, left to right, before the loop looks at the first
    // result. The first failure in that order is returned, after the whole start has been undone.
    for (NURVO_RESULT step : {m_pDma->SetRxControl(1), m_pDma->ClearReorderBufMinMax(),
                              m_pBurstFifo->SetOperationalMode(KY_OPMODE_RUN), m_pBurstFifo->ClearFifoMax(true, true),
                              RunFront(true)})
        if (step >= 4096)
        {
            StopSequence();
            return step;
        }
    return NURVO_OK;
}

template <class Converter>
NURVO_RESULT DemodInpChannelFifo_Bb2<Converter>::StopSequence()
{
    NURVO_RESULT result = NURVO_OK;
    // All four steps are carried out even if an early one fails, so the hardware is stopped as far
    // as possible. The front stops first, then the burst FIFO and the DMA channel, and the flush
    // comes last. The first error is the one kept.
    for (NURVO_RESULT step : {RunFront(false), m_pBurstFifo->SetOperationalMode(KY_OPMODE_IDLE),
                              m_pDma->SetRxControl(0), m_pDma->IssueChannelFlush()})
        if (result < 4096 && step >= 4096)
            result = step;
    ResetHostFifo(m_pFifo.get());
    const NURVO_RESULT cleared = ClearFlags_Specific(KyFifoFlags::FIFO_FLAG);
    return result >= 4096 ? result : cleared;
}

template <class Converter>
NURVO_RESULT DemodInpChannelFifo_Bb2<Converter>::SetRxMode_Specific(int mode)
{
    if (m_pDataLock == nullptr || !HasFront())
        return NURVO_E_NOT_INITIALIZED;
    CritSecAutoLock lock(m_pDataLock);
    // A mode change needs idle reception, since it empties the host FIFO and sets the converter up
    // anew.
    if (GetRxControl() != 0)
        return NURVO_E_NOT_IDLE;
    // The front stays idle until the next start.
    const NURVO_RESULT result = ConfigureFront(mode);
    if (result >= 4096)
        return result;
    ResetHostFifo(m_pFifo.get());
    return m_pConverter->Init(mode);
}

template <class Converter>
NURVO_RESULT DemodInpChannelFifo_Bb2<Converter>::Reset_Specific(int mode)
{
    if (mode > 1)
        return NURVO_E_INVALID_MODE;
    const NURVO_RESULT result = SetRxControl(0);
    if (result >= 4096)
        return result;
    ResetHostFifo(m_pFifo.get());
    // All bits of -1 are set, so this clears every flag, where a start or stop clears FIFO_FLAG
    // only.
    return ClearFlags(-1);
}

template <class Converter>
NURVO_RESULT DemodInpChannelFifo_Bb2<Converter>::ClearFlags_Specific(int flags)
{
    if (m_pDataLock == nullptr || m_pBurstFifo == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    CritSecAutoLock lock(m_pDataLock);
    const NURVO_RESULT result = m_pBurstFifo->ClearFlags(flags);
    return result >= 4096 ? result : m_pConverter->ClearFlags(flags);
}

template <class Converter>
NURVO_RESULT DemodInpChannelFifo_Bb2<Converter>::GetFlags_Specific(int& flags, int& latched)
{
    // A pass is run first so that the flags cover the data already waiting in the ring.
    NURVO_RESULT result = ProcessPackets();
    if (result >= 4096)
        return result;
    CritSecAutoLock lock(m_pDataLock);
    result = m_pBurstFifo->GetFlags(flags, latched);
    if (result >= 4096)
        return result;
    int converterFlags = 0;
    int converterLatched = 0;
    result = m_pConverter->GetFlags(converterFlags, converterLatched);
    // The caller sees one set of flags: a bit is set if either the burst FIFO or the converter
    // reports it.
    flags |= converterFlags;
    latched |= converterLatched;
    return result;
}

template <class Converter>
NURVO_RESULT DemodInpChannelFifo_Bb2<Converter>::GetFifoLoad_Specific(int& load)
{
    // The pass moves waiting records on first, so the load counts data that was still in the ring
    // when the call came.
    const NURVO_RESULT result = ProcessPackets();
    if (result >= 4096)
        return result;
    CritSecAutoLock lock(m_pDataLock);
    load = m_pFifo->Load();
    return NURVO_OK;
}

template <class Converter>
NURVO_RESULT DemodInpChannelFifo_Bb2<Converter>::GetMaxFifoSize_Specific(int& size)
{
    size = FIFO_SIZE;
    return NURVO_OK;
}

template <class Converter>
NURVO_RESULT DemodInpChannelFifo_Bb2<Converter>::GetTsRateBps_Specific(int& rate)
{
    KyTimeOfDay now;
    if (m_pCore != nullptr && m_pCore->m_pProxyTod != nullptr)
        m_pCore->m_pProxyTod->GetTime(now);
    CritSecAutoLock lock(m_pDataLock);
    return m_pConverter->GetTsBitrate(now, rate);
}

template <class Converter>
NURVO_RESULT DemodInpChannelFifo_Bb2<Converter>::Read_Specific(char* buffer, int length)
{
    return ReadHostFifo(m_pFifo.get(), buffer, length);
}

template <class Converter>
NURVO_RESULT DemodInpChannelFifo_Bb2<Converter>::SetSpectrumInversion_Specific(bool)
{
    return NURVO_E_NOT_SUPPORTED;
}

template <class Converter>
int DemodInpChannelFifo_Bb2<Converter>::HostFree() const
{
    // Callbacks take data as it comes, so the converter is given no limit. Otherwise the free FIFO
    // space holds it back, and without a FIFO there is no room at all.
    if (CallbackDelivery())
        return INT_MAX;
    return m_pFifo != nullptr ? m_pFifo->Free() : 0;
}

template <class Converter>
void DemodInpChannelFifo_Bb2<Converter>::HostWrite(KyTimeOfDay const& time, int streamId, unsigned char const* data,
                                                   int length)
{
    // Must choose by the same test as HostFree, or the room reported would belong to the other
    // destination.
    if (CallbackDelivery())
        CallbackHelper(time, streamId, data, length);
    else if (m_pFifo != nullptr)
        m_pFifo->Write(data, length);
}

// The members are defined in this source file, so only the converters listed here can be linked.
// Another one needs a line here and its own RingNeed, RingGather and RingScratch.
template class DemodInpChannelFifo_Bb2<PsFmtConverter>;
template class DemodInpChannelFifo_Bb2<TrpFmtConverter>;
