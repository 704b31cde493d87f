#include "Demodulation/DemodInpChannelTrp_Bb2.h"

#include "Proxies/KyAf.h"
#include "Proxies/KyPalCDMAC.h"
#include "Proxies/KyPalFifo.h"
#include "Proxies/KyProxyCORE.h"
#include "Proxies/KyProxyCoreBlocks.h"
#include "Proxies/KyProxyTsBlocks.h"
#include "Xp/Xp.h"

#include <algorithm>
#include <climits>

namespace {

constexpr int TrpRecord = TrpFmtConverter::RECORD_SIZE;
constexpr int TrpTsPacket = 188;

} // namespace

DemodInpChannelTrp_Bb2::DemodInpChannelTrp_Bb2(int port)
    : DemodInpChannel_Bb2(port), m_PacketOutput(*this), m_AlpOutput(*this), m_Extractor(m_AlpOutput),
      m_pDataLock(Xp::Instance()->NewCritSec())
{
    if (m_pDataLock != nullptr && m_pDataLock->Init() >= 4096)
    {
        delete m_pDataLock;
        m_pDataLock = nullptr;
    }
}

DemodInpChannelTrp_Bb2::~DemodInpChannelTrp_Bb2()
{
    Cleanup();
    if (m_pDataLock != nullptr)
    {
        m_pDataLock->Close();
        delete m_pDataLock;
    }
}

NURVO_RESULT DemodInpChannelTrp_Bb2::InitInpChannel_Specific(IDevice* device, bool exclusive)
{
    return InitWithFunction(device, exclusive, m_pDataLock != nullptr, m_pAf, KY_AF_TSTRPRX, m_AfExclusive, [this] {
        const NURVO_RESULT result = GetProxies();
        return result >= 4096 ? result : InitResources();
    });
}

NURVO_RESULT DemodInpChannelTrp_Bb2::GetProxies()
{
    NURVO_RESULT result = m_pAf->GetPal(m_pDma);
    if (result < 4096)
        result = m_pAf->GetPal(m_pBurstFifo);
    if (result < 4096)
        result = m_pAf->GetProxy(m_pRxFmt);
    return result;
}

NURVO_RESULT DemodInpChannelTrp_Bb2::InitResources()
{
    NURVO_RESULT result = InitDma(m_pDma, m_pBurstFifo, DMA_SIZE);
    if (result >= 4096)
        return result;
    CritSecAutoLock lock(m_pDataLock);
    for (NURVO_RESULT step : {m_pRxFmt->SetOperationalMode(KY_OPMODE_IDLE),
                              m_pRxFmt->SetSyncMode(KyProxyTSRXFMT::SYNC_MODE_0),
                              m_pRxFmt->SetPacketMode(KyProxyTSRXFMT::PACKET_MODE_0),
                              m_pRxFmt->SetOperationalMode(KY_OPMODE_STANDBY)})
        if (step >= 4096)
            return step;
    m_pConverter.reset(new TrpFmtConverter(m_PacketOutput));
    m_pFifo.reset(new KyCircBuf);
    result = m_pFifo->Init(FIFO_SIZE);
    if (result < 4096)
        result = m_pConverter->Init(GetRxMode());
    if (result < 4096)
        result = m_pConverter->ClearFlags(255);
    if (result >= 4096)
        return result;
    return StartWorker();
}

NURVO_RESULT DemodInpChannelTrp_Bb2::Cleanup_Specific()
{
    StopWorker();
    NURVO_RESULT result = NURVO_OK;
    if (GetRxControl() == 1 && m_pDma != nullptr)
        result = StopSequence();
    m_pConverter.reset();
    m_pFifo.reset();
    // The API function owns the layers: the DMA ring goes with it.
    result = ReleaseFunction(m_pAf, m_AfExclusive, result);
    m_pDma = nullptr;
    m_pBurstFifo = nullptr;
    m_pRxFmt = nullptr;
    return result;
}

NURVO_RESULT DemodInpChannelTrp_Bb2::ProcessTransparentPackets()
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
        const bool searching = m_pConverter->OutOfSync();
        const int need = searching ? 4 * TrpRecord : TrpRecord;
        if (load < need)
            return m_pBurstFifo->UpdateFlags();
        int used = 0;
        NURVO_RESULT result = NURVO_OK;
        if (contiguous < need)
        {
            const int gather = searching ? TrpFmtConverter::SYNC_RECORDS * TrpRecord : TrpRecord;
            result = m_pDma->Peek(m_pConverter->Scratch(), gather);
            if (result < 4096)
                result = m_pConverter->Convert(m_pConverter->Scratch(), gather, used);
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

NURVO_RESULT DemodInpChannelTrp_Bb2::SetRxControl_Specific(int control)
{
    if (m_pDataLock == nullptr || m_pDma == nullptr)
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
                              m_pBurstFifo->ClearFifoMax(true, true), m_pRxFmt->SetOperationalMode(KY_OPMODE_RUN)})
        if (step >= 4096)
        {
            StopSequence();
            return step;
        }
    return NURVO_OK;
}

NURVO_RESULT DemodInpChannelTrp_Bb2::StopSequence()
{
    NURVO_RESULT result = NURVO_OK;
    for (NURVO_RESULT step : {m_pRxFmt->SetOperationalMode(KY_OPMODE_STANDBY),
                              m_pBurstFifo->SetOperationalMode(KY_OPMODE_IDLE), m_pDma->SetRxControl(0),
                              m_pDma->IssueChannelFlush()})
        if (result < 4096 && step >= 4096)
            result = step;
    ResetFifo();
    const NURVO_RESULT cleared = ClearFlags_Specific(KyFifoFlags::FIFO_FLAG);
    return result >= 4096 ? result : cleared;
}

void DemodInpChannelTrp_Bb2::ResetFifo()
{
    std::lock_guard<std::mutex> reader(m_ReaderLock);
    if (m_pFifo != nullptr)
        m_pFifo->Reset();
}

NURVO_RESULT DemodInpChannelTrp_Bb2::SetRxMode_Specific(int mode)
{
    if (m_pDataLock == nullptr || m_pRxFmt == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    CritSecAutoLock lock(m_pDataLock);
    if (GetRxControl() != 0)
        return NURVO_E_NOT_IDLE;
    for (NURVO_RESULT step :
         {m_pRxFmt->SetOperationalMode(KY_OPMODE_IDLE),
          m_pRxFmt->SetPacketMode((mode & 0x1F) == 20 ? KyProxyTSRXFMT::PACKET_MODE_1 : KyProxyTSRXFMT::PACKET_MODE_0),
          m_pRxFmt->SetOperationalMode(KY_OPMODE_STANDBY)})
        if (step >= 4096)
            return step;
    ResetFifo();
    return m_pConverter->Init(mode);
}

NURVO_RESULT DemodInpChannelTrp_Bb2::Reset_Specific(int mode)
{
    if (mode > 1)
        return NURVO_E_INVALID_MODE;
    const NURVO_RESULT result = SetRxControl(0);
    if (result >= 4096)
        return result;
    ResetFifo();
    return ClearFlags(-1);
}

NURVO_RESULT DemodInpChannelTrp_Bb2::ClearFlags_Specific(int flags)
{
    if (m_pDataLock == nullptr || m_pBurstFifo == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    CritSecAutoLock lock(m_pDataLock);
    const NURVO_RESULT result = m_pBurstFifo->ClearFlags(flags);
    return result >= 4096 ? result : m_pConverter->ClearFlags(flags);
}

NURVO_RESULT DemodInpChannelTrp_Bb2::GetFlags_Specific(int& flags, int& latched)
{
    NURVO_RESULT result = ProcessTransparentPackets();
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

NURVO_RESULT DemodInpChannelTrp_Bb2::GetFifoLoad_Specific(int& load)
{
    const NURVO_RESULT result = ProcessTransparentPackets();
    if (result >= 4096)
        return result;
    CritSecAutoLock lock(m_pDataLock);
    load = m_pFifo->Load();
    return NURVO_OK;
}

NURVO_RESULT DemodInpChannelTrp_Bb2::GetMaxFifoSize_Specific(int& size)
{
    size = FIFO_SIZE;
    return NURVO_OK;
}

NURVO_RESULT DemodInpChannelTrp_Bb2::GetTsRateBps_Specific(int& rate)
{
    KyTimeOfDay now;
    if (m_pCore != nullptr && m_pCore->m_pProxyTod != nullptr)
        m_pCore->m_pProxyTod->GetTime(now);
    CritSecAutoLock lock(m_pDataLock);
    return m_pConverter->GetTsBitrate(now, rate);
}

NURVO_RESULT DemodInpChannelTrp_Bb2::Read_Specific(char* buffer, int length)
{
    std::lock_guard<std::mutex> reader(m_ReaderLock);
    m_pFifo->Read(reinterpret_cast<unsigned char*>(buffer), length);
    return NURVO_OK;
}

NURVO_RESULT DemodInpChannelTrp_Bb2::SetSpectrumInversion_Specific(bool)
{
    return NURVO_E_NOT_SUPPORTED;
}

int DemodInpChannelTrp_Bb2::PacketFree() const
{
    if (Atsc3())
        return std::max(0, AlpFree() - m_Extractor.Fill());
    if (CallbackDelivery())
        return INT_MAX;
    return m_pFifo != nullptr ? m_pFifo->Free() : 0;
}

void DemodInpChannelTrp_Bb2::PacketWrite(KyTimeOfDay const& time, int streamId, unsigned char const* data,
                                         int length)
{
    if (Atsc3())
    {
        // Only whole TS packets reach the extractor (not a time-stamp prefix).
        if (length >= TrpTsPacket)
            m_Extractor.ExtractAlp(data, time, DemodPars().Atsc3() != nullptr && DemodPars().Atsc3()->m_Ainca);
    }
    else if (CallbackDelivery())
        CallbackHelper(time, streamId, data, length);
    else if (m_pFifo != nullptr)
        m_pFifo->Write(data, length);
}

int DemodInpChannelTrp_Bb2::AlpFree() const
{
    if (CallbackDelivery())
        return INT_MAX;
    return m_pFifo != nullptr ? m_pFifo->Free() : 0;
}

void DemodInpChannelTrp_Bb2::AlpWrite(KyTimeOfDay const& time, int streamId, unsigned char const* data,
                                      int length)
{
    if (CallbackDelivery())
        CallbackHelper(time, streamId, data, length);
    else if (m_pFifo != nullptr)
        m_pFifo->Write(data, length);
}
