// The raw stream probe of a block-based device: delivers whatever the
// firmware's probe function writes into its DMA channel. A plain byte pipe:
// no modes, flags or status.
#ifndef NURVO_CHANNELS_KYSTPROBECHANNEL_BB2_H
#define NURVO_CHANNELS_KYSTPROBECHANNEL_BB2_H

#include "Channels/InpChannel.h"
#include "Proxies/KyAf.h"
#include "Proxies/KyPalCDMAC.h"
#include "Proxies/KyProxyDataPath.h"

class KyStProbeChannel_Bb2 : public InpChannel
{
public:
    explicit KyStProbeChannel_Bb2(int index) : InpChannel(index) {}
    ~KyStProbeChannel_Bb2() override;

    // Exclusive access is mandatory. The probe holds no device reference,
    // core clone or event watch: operations of the input base that would
    // need them answer NURVO_E_NOT_SUPPORTED.
    NURVO_RESULT InitInpChannel(IDevice* device, bool exclusive) override;
    NURVO_RESULT CheckReadParameters(char* buffer, int numBytes) override;
    NURVO_RESULT GetFifoLoad(int& load) override;
    NURVO_RESULT GetRxControl(int& control) override;
    // While idle a read that the DMA channel cannot serve at once answers
    // NURVO_E_IDLE: nothing would fill the channel.
    NURVO_RESULT Read(char* buffer, int numBytes) override;
    NURVO_RESULT Reset(int mode) override;
    NURVO_RESULT SetRxControl(int control) override;

    NURVO_RESULT DetectIoStd(int&, int&) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT GetViolCount(int&) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT SetLoopBackMode(int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT WriteLoopBackData(char*, int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT ClearFlags(int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT Equalise(int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT FindFrame(unsigned int*, unsigned int*, int&, bool&) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT GetFlags(int&, int&) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT GetFrame(unsigned int*, int&, bool&) override { return NURVO_E_NOT_SDI_MODE; }
    NURVO_RESULT GetMaxFifoSize(int&) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT GetRxMode(int&) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT GetStatus(int&, int&, int&, int&, int&, int&) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT GetTsRateBps(int&) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT IsValidFrameMode(bool&, int&) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT LedControl(int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT PolarityControl(int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT SetRxMode(int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT GetIoConfig(int, int&, int&, long long&, long long&) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT GetIoConfig(KyIoConfig*, int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT SetIoConfig(int, int, int, long long, long long) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT SetIoConfig(KyIoConfig*, int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT RxRegRead(unsigned int, unsigned int&) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT RxRegReadMasked(unsigned int, unsigned int, unsigned int, unsigned int&) override
    {
        return NURVO_E_NOT_SUPPORTED;
    }
    NURVO_RESULT RxRegWrite(unsigned int, unsigned int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT RxRegWriteMasked(unsigned int, unsigned int, unsigned int, unsigned int) override
    {
        return NURVO_E_NOT_SUPPORTED;
    }
    virtual NURVO_RESULT SetIoConfig(KyIoConfig&) { return NURVO_E_NOT_SUPPORTED; }

private:
    void Release();

    int m_DmaBufSize = 0x4000000;
    bool m_ExclAccess = false;
    KyAf* m_pAf = nullptr;
    KyPalCDMAC_Rx* m_pCdmac = nullptr;
    KyProxyBURSTFIFO* m_pBurstFifo = nullptr;
    int m_RxCtrl = 0;
};

#endif // NURVO_CHANNELS_KYSTPROBECHANNEL_BB2_H
