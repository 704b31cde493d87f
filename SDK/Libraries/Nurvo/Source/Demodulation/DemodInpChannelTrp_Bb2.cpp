/*
 * Receives transport packets through one API function and its receive formatter, and routes them
 * by demodulation type. InitResources gets the packet output instead of the host output, which
 * lets PacketWrite divert ATSC 3.0 packets to an extractor that delivers to the host output, while
 * other packets go to the host directly. The formatter rests in standby between set-up and
 * RunFront(true).
 */
#include "Demodulation/DemodInpChannelTrp_Bb2.h"

#include "Proxies/KyAf.h"
#include "Proxies/KyPalCDMAC.h"
#include "Proxies/KyPalFifo.h"
#include "Proxies/KyProxyTsBlocks.h"

#include <algorithm>

namespace {

constexpr int TrpTsPacket = 188;

} // namespace

DemodInpChannelTrp_Bb2::DemodInpChannelTrp_Bb2(int port)
    : DemodInpChannelFifo_Bb2(port), m_PacketOutput(*this), m_Extractor(m_HostOutput)
{
}

DemodInpChannelTrp_Bb2::~DemodInpChannelTrp_Bb2()
{
    Cleanup();
}

NURVO_RESULT DemodInpChannelTrp_Bb2::InitInpChannel_Specific(IDevice* device, bool exclusive)
{
    return InitWithFunction(device, exclusive, m_pDataLock != nullptr, m_pAf, KY_AF_TSTRPRX, m_AfExclusive, [this] {
        const NURVO_RESULT result = GetProxies();
        return result >= 4096 ? result : InitResources(m_PacketOutput);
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

NURVO_RESULT DemodInpChannelTrp_Bb2::InitFront()
{
    // The list evaluates all four calls in the written order before the loop begins. The loop only
    // picks the first failure to return, so a failed step does not hold back the later ones.
    for (NURVO_RESULT step : {m_pRxFmt->SetOperationalMode(KY_OPMODE_IDLE),
                              m_pRxFmt->SetSyncMode(KyProxyTSRXFMT::SYNC_MODE_0),
                              m_pRxFmt->SetPacketMode(KyProxyTSRXFMT::PACKET_MODE_0),
                              m_pRxFmt->SetOperationalMode(KY_OPMODE_STANDBY)})
        if (step >= 4096)
            return step;
    return NURVO_OK;
}

NURVO_RESULT DemodInpChannelTrp_Bb2::ConfigureFront(int mode)
{
    // Only the low five bits of the mode count: 0x34 masks to 20 and selects PACKET_MODE_1, while
    // 0x15 gives 21 and PACKET_MODE_0. The formatter is idle during the change.
    for (NURVO_RESULT step :
         {m_pRxFmt->SetOperationalMode(KY_OPMODE_IDLE),
          m_pRxFmt->SetPacketMode((mode & 0x1F) == 20 ? KyProxyTSRXFMT::PACKET_MODE_1 : KyProxyTSRXFMT::PACKET_MODE_0),
          m_pRxFmt->SetOperationalMode(KY_OPMODE_STANDBY)})
        if (step >= 4096)
            return step;
    return NURVO_OK;
}

NURVO_RESULT DemodInpChannelTrp_Bb2::RunFront(bool run)
{
    // ALP collected before a stop belongs to the earlier reception: the ring
    // and the host FIFO drop theirs too.
    if (run)
        m_Extractor.Restart();
    return m_pRxFmt->SetOperationalMode(run ? KY_OPMODE_RUN : KY_OPMODE_STANDBY);
}

NURVO_RESULT DemodInpChannelTrp_Bb2::Cleanup_Specific()
{
    NURVO_RESULT result = StopDataPath();
    // The API function owns the layers: the DMA ring goes with it.
    result = ReleaseFunction(m_pAf, m_AfExclusive, result);
    m_pRxFmt = nullptr;
    return result;
}

int DemodInpChannelTrp_Bb2::PacketFree() const
{
    // Data held in the extractor still needs host space, so it is deducted: 1000 free with a fill
    // of 300 gives 700, and a fill of 1200 gives 0 instead of a negative size.
    if (Atsc3())
        return std::max(0, HostFree() - m_Extractor.Fill());
    return HostFree();
}

// For ATSC 3.0, writes shorter than 188 bytes are dropped and the stream identifier is not passed
// on. The last extractor argument is false when no ATSC 3.0 parameters are set.
void DemodInpChannelTrp_Bb2::PacketWrite(KyTimeOfDay const& time, int streamId, unsigned char const* data,
                                         int length)
{
    if (Atsc3())
    {
        // Only whole TS packets reach the extractor (not a time-stamp prefix).
        if (length >= TrpTsPacket)
            m_Extractor.ExtractAlp(data, time, DemodPars().Atsc3() != nullptr && DemodPars().Atsc3()->m_Ainca);
    }
    else
        HostWrite(time, streamId, data, length);
}
