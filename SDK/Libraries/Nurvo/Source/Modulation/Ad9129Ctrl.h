// The AD9129 RF DAC of the Merlin model's modulator, driven through the
// port's hardware layer, which owns the SPI transport.
//
// DAC modes by RF frequency: 0 below 1000 MHz (2400 MHz clock, filter 0, no
// mixing), 1 from 1000 to 1400 MHz (1600 MHz, filter 1, mixing), 2 above
// (2400 MHz, filter 2, mixing). Every member operation answers
// NURVO_E_NOT_INITIALIZED before Init. No lock: the channel serialises.
#ifndef NURVO_MODULATION_AD9129CTRL_H
#define NURVO_MODULATION_AD9129CTRL_H

#include "Nurvo.h"

class IKyHal;

class Ad9129Ctrl
{
public:
    static constexpr int Attempts = 5;

    Ad9129Ctrl() = default;
    virtual ~Ad9129Ctrl() {}

    NURVO_RESULT Init(IKyHal* hal);
    // Reset, start-up, interface mode and gain, then mode 0.
    NURVO_RESULT FullReset();
    // Starts the DAC in the mode until its interface settles (at most five
    // start-ups; NURVO_E_TIMEOUT when it never does).
    NURVO_RESULT SetMode(int mode);
    NURVO_RESULT GetMode(int& mode);
    // The filter selection as mode, -1 for another selection.
    NURVO_RESULT DetermineDacMode(int& mode);
    NURVO_RESULT GetDacClkFreq(int& mhz);
    bool GetDacMixMode();
    // 2 while the interface's reset-detect flag is set, else 0.
    NURVO_RESULT GetDacIfStatus(int& status);
    NURVO_RESULT ResetDacIfStatus();
    NURVO_RESULT ResetDac();
    NURVO_RESULT StartUpDac();
    NURVO_RESULT SetDacClkFreq(int mhz);
    NURVO_RESULT SetDacFilter(int filter);
    NURVO_RESULT SetDacIfGain(int gain);
    NURVO_RESULT SetDacIfMode(int mode);
    NURVO_RESULT SetDacMixMode(bool on);
    // Full-scale current in microamperes, 9400 to 34,200.
    NURVO_RESULT SetFullScaleCurrent(int value);

    static NURVO_RESULT Mode2RfFreq(int mode, int& lowMhz, int& highMhz);
    static NURVO_RESULT RfFreq2Mode(int rfMhz, int& mode);

private:
    NURVO_RESULT Write(uint8_t address, uint8_t value);

    IKyHal* m_pHal = nullptr;
};

#endif // NURVO_MODULATION_AD9129CTRL_H
