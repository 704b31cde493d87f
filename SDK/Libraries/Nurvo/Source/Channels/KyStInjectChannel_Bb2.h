// The raw stream inject of a block-based device: feeds bytes into the DMA
// channel of the firmware's probe function. A plain byte pipe; no factory
// path builds it.
#ifndef NURVO_CHANNELS_KYSTINJECTCHANNEL_BB2_H
#define NURVO_CHANNELS_KYSTINJECTCHANNEL_BB2_H

#include "Channels/OutpChannel.h"
#include "Proxies/KyAf.h"
#include "Proxies/KyPalCDMAC.h"

class KyStInjectChannel_Bb2 : public OutpChannel
{
public:
    explicit KyStInjectChannel_Bb2(int index) : OutpChannel(index) {}
    ~KyStInjectChannel_Bb2() override;

    NURVO_RESULT InitOutpChannel(IDevice* device) override;
    NURVO_RESULT GetFifoLoad(int& load) override;
    using OutpChannel::GetFifoLoad;
    NURVO_RESULT GetTxControl(int& control) override;
    NURVO_RESULT Reset(int mode) override;
    NURVO_RESULT SetTxControl(int control) override;
    NURVO_RESULT Write(char* buffer, int numBytes) override;
    using OutpChannel::Write;

private:
    void Release();

    int m_DmaBufSize = 0x4000000;
    bool m_ExclAccess = false;
    KyAf* m_pAf = nullptr;
    KyPalCDMAC_Tx* m_pCdmac = nullptr;
    int m_TxCtrl = 1;
};

#endif // NURVO_CHANNELS_KYSTINJECTCHANNEL_BB2_H
