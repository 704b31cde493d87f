// Output channel of a parallel or serial SPI port: the interface clock comes
// from a DDS on the card (378 MHz reference, 32-bit tuning word); TS rates
// convert to and from that clock by the port's SPI mode.
#ifndef NURVO_CHANNELS_SPIOUTPCHANNEL_H
#define NURVO_CHANNELS_SPIOUTPCHANNEL_H

#include "Channels/NonIpOutpChannel.h"

class SpiOutpChannel : public NonIpOutpChannel
{
public:
    explicit SpiOutpChannel(int port) : NonIpOutpChannel(port) {}
    ~SpiOutpChannel() override = default;

    // The TS rate (b/s) a clock (0.1 Hz units) carries in the SPI mode.
    virtual NURVO_RESULT SpiClk2Rate(unsigned int clock, unsigned int& rate);
    // Programs the DDS for a clock in 0.1 Hz units (at most 189 MHz); the
    // clock it then generates is kept.
    virtual NURVO_RESULT SetIntClkFreq(long long frequency);

    NURVO_RESULT GetSpiClk(int& hz) override;
    NURVO_RESULT GetTargetId(int& present, int& targetId) override;
    NURVO_RESULT InitOutpChannel(IDevice* device) override;
    NURVO_RESULT SetIoConfig(int group, int value, int subValue, long long parXtra0,
                             long long parXtra1) override;
    using NonIpOutpChannel::SetIoConfig;
    NURVO_RESULT SetSpiClk(int hz) override;
    NURVO_RESULT GetTsRate(int& rate) override;
    using NonIpOutpChannel::GetTsRate;
    NURVO_RESULT SetTsRate(int rate) override;
    using NonIpOutpChannel::SetTsRate;
    NURVO_RESULT SetTxMode(int txMode, int stuffing) override;
    NURVO_RESULT SetPower(int power) override;

    // The DDS tuning word of a clock in 0.1 Hz units, and the clock a word
    // generates.
    static uint32_t TuningWord(long long frequency);
    static long long ClockOfWord(uint32_t word);

protected:
    bool HasTxMode() const override { return true; }

private:
    NURVO_RESULT CheckSdiClock();
    NURVO_RESULT CheckTsRateSel() const;

    int m_Clock = 0;            // 0.1 Hz
    int m_SpiMode = -1;
    int m_SpiStd = -1;
    int m_SpiClkSel = -1;
};

#endif // NURVO_CHANNELS_SPIOUTPCHANNEL_H
