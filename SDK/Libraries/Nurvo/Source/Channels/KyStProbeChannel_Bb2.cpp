/*
 * Reads raw bytes from a DMA receive channel that is fed through a burst FIFO. InitInpChannel
 * takes the function and its DMA channel, then idles the FIFO; SetRxControl starts and stops the
 * two together. Read works on the DMA load alone and uses m_RxCtrl to decide whether waiting for
 * more makes sense. A non-null m_pAf marks the channel as attached.
 */
#include "Channels/KyStProbeChannel_Bb2.h"

#include "Channels/StreamTap_Bb2.h"
#include "Xp/XpUtil.h"

#include <algorithm>

namespace {

constexpr int ReadChunk = 0x100000;
constexpr int PollMs = 5;

} // namespace

KyStProbeChannel_Bb2::~KyStProbeChannel_Bb2()
{
    if (m_pAf == nullptr)
        return;
    SetRxControl(0);
    m_pCdmac->CleanUp();
    Release();
}

void KyStProbeChannel_Bb2::Release()
{
    StreamTap_Bb2::Release(m_pAf, m_ExclAccess);
    m_pCdmac = nullptr;
    m_pBurstFifo = nullptr;
}

NURVO_RESULT KyStProbeChannel_Bb2::InitInpChannel(IDevice* device, bool exclusive)
{
    if (m_pAf != nullptr)
        return NURVO_E_ATTACHED;
    if (!exclusive)
        return NURVO_E_EXCL_MANDATORY;
    if (device == nullptr || device->GetProxyCore() == nullptr)
        return NURVO_E_DEVICE;
    NURVO_RESULT result =
        StreamTap_Bb2::Take(device->GetProxyCore(), m_Port, m_DmaBufSize, m_pAf, m_ExclAccess, m_pCdmac);
    if (NurvoFailed(result))
        return result;
    result = m_pAf->GetProxy(m_pBurstFifo);
    if (result == NURVO_OK)
        result = m_pBurstFifo->SetOperationalMode(KY_OPMODE_IDLE);
    if (NurvoFailed(result))
    {
        // The DMA channel is already taken at this point, so it is cleaned up before Release
        // clears the pointer to it.
        m_pCdmac->CleanUp();
        Release();
        return result;
    }
    return NURVO_OK;
}

NURVO_RESULT KyStProbeChannel_Bb2::SetRxControl(int control)
{
    if (m_pAf == nullptr)
        return NURVO_E_NOT_ATTACHED;
    if (control != 0 && control != 1)
        return NURVO_E_INVALID_ARG;
    if (control == m_RxCtrl)
        return NURVO_OK;
    NURVO_RESULT result;
    if (control == 1)
    {
        // The DMA channel receives before the FIFO runs, so the first bytes out of the FIFO find a
        // reader.
        result = m_pCdmac->SetRxControl(KyPalCDMAC_Rx::RX_RECEIVE);
        if (!NurvoFailed(result))
            result = m_pBurstFifo->SetOperationalMode(KY_OPMODE_RUN);
    }
    else
    {
        // Stopping goes the other way round: the FIFO halts first, so that it no longer feeds the
        // DMA channel when that is idled and flushed.
        result = m_pBurstFifo->SetOperationalMode(KY_OPMODE_IDLE);
        if (!NurvoFailed(result))
            result = m_pCdmac->SetRxControl(KyPalCDMAC_Rx::RX_IDLE);
        if (!NurvoFailed(result))
            result = m_pCdmac->IssueChannelFlush();
    }
    if (NurvoFailed(result))
        return result;
    m_RxCtrl = control;
    return NURVO_OK;
}

NURVO_RESULT KyStProbeChannel_Bb2::Reset(int)
{
    return SetRxControl(0);
}

NURVO_RESULT KyStProbeChannel_Bb2::GetRxControl(int& control)
{
    if (m_pAf == nullptr)
        return NURVO_E_NOT_ATTACHED;
    control = m_RxCtrl;
    return NURVO_OK;
}

NURVO_RESULT KyStProbeChannel_Bb2::GetFifoLoad(int& load)
{
    if (m_pAf == nullptr)
        return NURVO_E_NOT_ATTACHED;
    return m_pCdmac->GetLoad(load);
}

NURVO_RESULT KyStProbeChannel_Bb2::CheckReadParameters(char* buffer, int numBytes)
{
    if (m_pAf == nullptr)
        return NURVO_E_NOT_ATTACHED;
    // Zero passes; 6 does not. ReadChunk is a multiple of 4 too, so each piece that Read cuts from
    // a valid request keeps the size and alignment rule.
    if (numBytes < 0 || numBytes % 4 != 0)
        return NURVO_E_INVALID_SIZE;
    if (reinterpret_cast<uintptr_t>(buffer) % 4 != 0)
        return NURVO_E_INVALID_BUF;
    return NURVO_OK;
}

NURVO_RESULT KyStProbeChannel_Bb2::Read(char* buffer, int numBytes)
{
    NURVO_RESULT result = CheckReadParameters(buffer, numBytes);
    if (result != NURVO_OK)
        return result;
    int load = 0;
    if (NurvoFailed(result = GetFifoLoad(load)))
        return result;
    unsigned char* to = reinterpret_cast<unsigned char*>(buffer);
    // Bytes already in the channel are served in one go, whatever the receive control is.
    if (load >= numBytes)
        return m_pCdmac->Read(to, numBytes);
    if (m_RxCtrl != 1)
        return NURVO_E_IDLE;
    while (numBytes > 0)
    {
        // Waiting per chunk lets a request larger than the DMA buffer finish, as the load could
        // never reach its full size. A read of 0x280000 bytes goes as 0x100000, 0x100000 and
        // 0x80000.
        const int chunk = std::min(numBytes, ReadChunk);
        for (;;)
        {
            // There is no timeout: the wait ends with enough load, an error or a stop. If it ends
            // early after some chunks, those are already consumed and in the caller's buffer, but
            // the result does not tell how many.
            if (NurvoFailed(result = GetFifoLoad(load)))
                return result;
            if (load >= chunk)
                break;
            // Stopped meanwhile: nothing fills the channel any more.
            if (m_RxCtrl != 1)
                return NURVO_E_IDLE;
            XpUtil::Sleep(PollMs);
        }
        if (NurvoFailed(result = m_pCdmac->Read(to, chunk)))
            return result;
        to += chunk;
        numBytes -= chunk;
    }
    return NURVO_OK;
}
