// Shared pieces of the classic demodulator channel tests: the public input
// channel with its implementation in reach, a DVB-T set of 8 MHz whose other
// values the demodulator detects, and the cards with a slower I/Q port.
#ifndef NURVO_DEMODULATION_TESTS_DEMODCLASSICINP_H
#define NURVO_DEMODULATION_TESTS_DEMODCLASSICINP_H

#include "Demodulation/DemodInpChannel.h"
#include "Nurvo.h"
#include "Core/EmuControl.h"
#include "EmulationFixture.h"

#include <string>

class DemodClassicInp : public KyInpChannel
{
public:
    DemodInpChannel* Impl() const { return dynamic_cast<DemodInpChannel*>(m_pInp); }
};

inline KyDemodPars DemodClassicDvbT8()
{
    KyDemodPars pars;
    pars.SetModType(NURVO_MOD_DVBT);
    *pars.DvbT() = KyDemodParsDvbT{15, 4, 0xF0, 0xF00, 0xF000, 0xF0000};
    return pars;
}

// The default cards with the classic demodulator card's I/Q port playing its
// signal at `sampleRate` instead of the air's rate, so that a loaded host
// demodulates every sample; empty when the description names no such rate.
inline std::string Orb4CardsPlayingAt(int sampleRate)
{
    std::string cards = EmuControl::DefaultDescription();
    if (!ReplaceFirst(cards, "sample-rate = 36571429", "sample-rate = " + std::to_string(sampleRate)))
        return std::string();
    return cards;
}

#endif // NURVO_DEMODULATION_TESTS_DEMODCLASSICINP_H
