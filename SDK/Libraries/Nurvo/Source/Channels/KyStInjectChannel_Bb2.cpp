/*
 * Passes bytes to a DMA transmit channel that StreamTap_Bb2 hands out. A non-null m_pAf marks the
 * channel as attached, and the control, load and write calls answer NURVO_E_NOT_ATTACHED without
 * it. InitOutpChannel must therefore succeed first; the destructor stops, cleans up and releases
 * in that order.
 */
#include "Channels/KyStInjectChannel_Bb2.h"

#include "Channels/StreamTap_Bb2.h"

KyStInjectChannel_Bb2::~KyStInjectChannel_Bb2()
{
    if (m_pAf == nullptr)
        return;
    SetTxControl(1);
    m_pCdmac->CleanUp();
    Release();
}

void KyStInjectChannel_Bb2::Release()
{
    StreamTap_Bb2::Release(m_pAf, m_ExclAccess);
    m_pCdmac = nullptr;
}

NURVO_RESULT KyStInjectChannel_Bb2::InitOutpChannel(IDevice* device)
{
    if (m_pAf != nullptr)
        return NURVO_E_ATTACHED;
    NURVO_RESULT result = OutpChannel::InitOutpChannel(device);
    if (NurvoFailed(result))
        return result;
    if (device->GetProxyCore() == nullptr)
        return NURVO_E_DEVICE;
    return StreamTap_Bb2::Take(device->GetProxyCore(), m_Port, m_DmaBufSize, m_pAf, m_ExclAccess, m_pCdmac);
}

NURVO_RESULT KyStInjectChannel_Bb2::SetTxControl(int control)
{
    if (m_pAf == nullptr)
        return NURVO_E_NOT_ATTACHED;
    if (control < 1 || control > 3)
        return NURVO_E_INVALID_ARG;
    if (control == m_TxCtrl)
        return NURVO_OK;
    // m_TxCtrl changes only after each step has succeeded. If the flush fails, the old value
    // stays, so a repeated call with 1 runs both steps again instead of returning early.
    NURVO_RESULT result = m_pCdmac->SetTxControl(control);
    if (!NurvoFailed(result) && control == 1)
        result = m_pCdmac->IssueChannelFlush();
    if (NurvoFailed(result))
        return result;
    m_TxCtrl = control;
    return NURVO_OK;
}

NURVO_RESULT KyStInjectChannel_Bb2::Reset(int)
{
    // The mode is ignored, and when the control is already 1 this returns without a flush.
    return SetTxControl(1);
}

NURVO_RESULT KyStInjectChannel_Bb2::GetTxControl(int& control)
{
    if (m_pAf == nullptr)
        return NURVO_E_NOT_ATTACHED;
    control = m_TxCtrl;
    return NURVO_OK;
}

NURVO_RESULT KyStInjectChannel_Bb2::GetFifoLoad(int& load)
{
    if (m_pAf == nullptr)
        return NURVO_E_NOT_ATTACHED;
    return m_pCdmac->GetLoad(load);
}

NURVO_RESULT KyStInjectChannel_Bb2::Write(char* buffer, int numBytes)
{
    if (m_pAf == nullptr)
        return NURVO_E_NOT_ATTACHED;
    return m_pCdmac->Write(reinterpret_cast<const unsigned char*>(buffer), numBytes);
}
