// Output channel over the hardware layer of a classic device: the port taken
// exclusively, its I/O configuration cached, transmit requests of the layer,
// and TS rates to and from the numerically controlled oscillator (NCO) that
// clocks the output.
#ifndef NURVO_CHANNELS_NONIPOUTPCHANNEL_H
#define NURVO_CHANNELS_NONIPOUTPCHANNEL_H

#include "Channels/OutpChannel.h"

class NonIpOutpChannel : public OutpChannel
{
public:
    explicit NonIpOutpChannel(int port);
    ~NonIpOutpChannel() override;

    NURVO_RESULT InitOutpChannel(IDevice* device) override;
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
    using OutpChannel::GetTsRate;
    NURVO_RESULT GetTxControl(int& control) override;
    NURVO_RESULT GetTxMode(int& txMode, int& stuffMode) override;
    NURVO_RESULT LedControl(int state) override;
    NURVO_RESULT Reset(int mode) override;
    NURVO_RESULT SetFifoSize(int size) override;
    NURVO_RESULT SetLoopBackMode(int mode) override;
    NURVO_RESULT SetTsRate(int rate) override;
    using OutpChannel::SetTsRate;
    NURVO_RESULT SetTsRateRatio(int numerator, int denominator) override;
    NURVO_RESULT SetTxControl(int control) override;
    // A network device's port first sends the last bytes written, which
    // wait in the layer for a full datagram.
    NURVO_RESULT WaitUntilSend() override;
    NURVO_RESULT SetTxPolarity(int polarity) override;
    NURVO_RESULT Write(char* buffer, int numBytes) override;
    using OutpChannel::Write;

    virtual NURVO_RESULT GetTsRateRatioInternal(unsigned int& increment, unsigned int& modulus);
    virtual NURVO_RESULT SetTsRateRatioInternal(unsigned int increment, unsigned int modulus);

    // The NCO phase increment of a rate in bit/s for a packet size (188, 192
    // or 204), rounded, and the rate of an increment; the increment is at
    // most 0xFFFFFFFF.
    static uint32_t RateToIncrement(int64_t rate, int packetSize);
    static int RateOfIncrement(uint32_t increment, int packetSize);

protected:
    // Whether the concrete class applies transmit modes itself.
    virtual bool HasTxMode() const { return false; }

    bool m_Exclusive = false;
    bool m_HasPqNco = false;
    int m_IoDir = -1;
    int m_IoStd = -1;
    int m_IoStdSub = -1;
    int m_TsRateSel = -1;
    int m_TxMode = -1;
    int m_TxControl = -1;
    int m_RefClkHz = -1;
};

#endif // NURVO_CHANNELS_NONIPOUTPCHANNEL_H
