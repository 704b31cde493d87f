// Output channel of a phase-noise generator port: the application writes
// noise samples at a sample rate it sets; the card converts them to the DAC
// clock with a sample-rate converter and adds them as phase noise to the
// modulator's carrier. The generator runs only while the channel sends.
#ifndef NURVO_CHANNELS_PHASENOISECHANNEL_H
#define NURVO_CHANNELS_PHASENOISECHANNEL_H

#include "Channels/NonIpOutpChannel.h"
#include "Hal/IKyHal.h"

class PhaseNoiseChannel : public NonIpOutpChannel
{
public:
    explicit PhaseNoiseChannel(int port) : NonIpOutpChannel(port) {}

    // Sample-rate attributes 8, 9 and 11 to 16 of the port, read from the
    // driver's properties; any other code is NURVO_E_NOT_SUPPORTED.
    static NURVO_RESULT GetAttribute(IKyHal* hal, int port, int attribute, int& value);

    NURVO_RESULT InitOutpChannel(IDevice* device) override;
    NURVO_RESULT SetPhaseNoiseControl(KyPhaseNoisePars& pars) override;
    NURVO_RESULT SetTxControl(int state) override;
    NURVO_RESULT Write(char* buffer, int length) override;
    using NonIpOutpChannel::Write;
    NURVO_RESULT GetAttribute(int attribute, int& value) override;
    using NonIpOutpChannel::GetAttribute;
    NURVO_RESULT GetTsRate(int&) override { return NURVO_E_NOT_SUPPORTED; }
    using NonIpOutpChannel::GetTsRate;
    NURVO_RESULT GetTxMode(int&, int&) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT SetTsRate(int) override { return NURVO_E_NOT_SUPPORTED; }
    using NonIpOutpChannel::SetTsRate;
    NURVO_RESULT SetTsRateRatio(int, int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT SetTxPolarity(int) override { return NURVO_E_NOT_SUPPORTED; }

    // The converter's words for a rate at a DAC clock in MHz: the integer
    // and the fraction of 16 x rate / clock x 2^31.
    static void ConverterWords(const KyFraction& rate, int dacClkMhz, uint32_t& integer, KyFraction& fraction);

private:
    NURVO_RESULT SetPhaseNoiseParsInHw();
    NURVO_RESULT SetSampleRateInHw(KyFraction& rate);
    NURVO_RESULT CheckDacFreqChange();
    bool ProgramsConverter() const;

    int m_SymSampGen = -1;
    int m_DacClkMhz = -1;
    int m_MaxRate = 0;
    int m_MinRate = 0;
    int m_RateNum = 0;
    int m_RateDen = 1;
};

#endif // NURVO_CHANNELS_PHASENOISECHANNEL_H
