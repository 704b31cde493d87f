// ASI/SDI output channel of block-based devices: a front that caches the
// port's direction and standard and hands every stream operation to the
// transmit engine of the port's I/O standard (the ASI engine for ASI, the
// SDI engine otherwise). A change of standard between ASI and the others
// replaces the engine.
#ifndef NURVO_CHANNELS_ASISDIOUTPCHANNEL_BB2_H
#define NURVO_CHANNELS_ASISDIOUTPCHANNEL_BB2_H

#include "Channels/AsiSdiTxImpl_Bb2.h"
#include "Channels/OutpChannel.h"

class AsiSdiOutpChannel_Bb2 : public OutpChannel
{
public:
    explicit AsiSdiOutpChannel_Bb2(int port);
    ~AsiSdiOutpChannel_Bb2() override;

    // NURVO_OK when the transmit function blocks of the zero-based port (the
    // ASI/SDI transmitter and its DMA) could be taken exclusively now; else
    // the refusal, NURVO_E_IN_USE when another process holds one of them.
    static NURVO_RESULT ProbeAccess(IDevice* device, int port);

    NURVO_RESULT InitOutpChannel(IDevice* device) override;
    // Only while idle (NURVO_E_NOT_IDLE); the transmit mode is applied again.
    NURVO_RESULT SetIoConfig(int group, int value, int subValue, long long parXtra0,
                             long long parXtra1) override;
    using OutpChannel::SetIoConfig;
    NURVO_RESULT ClearFlags(int flags) override;
    NURVO_RESULT GetExitLoad(int& load) override;
    NURVO_RESULT GetExtClkFreq(int& frequency) override;
    NURVO_RESULT GetFifoLoad(int& load) override;
    using OutpChannel::GetFifoLoad;
    NURVO_RESULT GetFifoSize(int& size) override;
    NURVO_RESULT GetFifoSizeMax(int& size) override;
    NURVO_RESULT GetFifoSizeTyp(int& size) override;
    NURVO_RESULT GetFlags(int& status, int& latched) override;
    NURVO_RESULT GetTsRate(int& rate) override;
    NURVO_RESULT GetTsRate(KyFraction& rate) override;
    NURVO_RESULT GetTxControl(int& control) override;
    NURVO_RESULT GetTxMode(int& txMode, int& stuffMode) override;
    NURVO_RESULT Reset(int mode) override;
    NURVO_RESULT SetFifoSize(int size) override;
    NURVO_RESULT SetTsRate(int rate) override;
    NURVO_RESULT SetTsRate(KyFraction rate) override;
    NURVO_RESULT SetTsRateRatio(int numerator, int denominator) override;
    NURVO_RESULT SetTxControl(int control) override;
    NURVO_RESULT SetTxMode(int txMode, int stuffMode) override;
    NURVO_RESULT SetTxPolarity(int polarity) override;
    NURVO_RESULT Write(char* buffer, int numBytes) override;
    using OutpChannel::Write;
    NURVO_RESULT GetFailsafeAlive(bool& alive) override;
    NURVO_RESULT GetFailsafeConfig(bool& enable, int& timeOut) override;
    NURVO_RESULT SetFailsafeAlive() override;
    NURVO_RESULT SetFailsafeConfig(bool enable, int timeOut) override;
    NURVO_RESULT SetLoopBackMode(int mode) override;
    NURVO_RESULT LedControl(int state) override;

private:
    NURVO_RESULT MakeEngine(bool asi);

    KyIoConfig m_IoDirConfig;
    KyIoConfig m_IoStdConfig;
    KyIoConfig m_TsRateSelConfig;
    AsiSdiTxImpl_Bb2* m_pTxImpl = nullptr;
};

#endif // NURVO_CHANNELS_ASISDIOUTPCHANNEL_BB2_H
