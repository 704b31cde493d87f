// Shared pieces of the classic demodulator channel tests: the public input
// channel with its implementation in reach, and a DVB-T set of 8 MHz whose
// other values the demodulator detects.
#ifndef NURVO_DEMODULATION_TESTS_DEMODCLASSICINP_H
#define NURVO_DEMODULATION_TESTS_DEMODCLASSICINP_H

#include "Demodulation/DemodInpChannel.h"
#include "Nurvo.h"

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

#endif // NURVO_DEMODULATION_TESTS_DEMODCLASSICINP_H
