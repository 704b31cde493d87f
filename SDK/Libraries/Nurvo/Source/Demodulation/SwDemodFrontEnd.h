// What host demodulation of a parameter set needs of the front end: the
// channel bandwidth, the I/Q sample rate and the tuner bandwidth; and which
// receive capability a demodulation type needs of a port.
#ifndef NURVO_DEMODULATION_SWDEMODFRONTEND_H
#define NURVO_DEMODULATION_SWDEMODFRONTEND_H

#include "Nurvo.h"

struct SwDemodFrontEnd
{
    double m_Bandwidth = 0;         // channel bandwidth, Hz
    double m_SampleRate = 0;        // I/Q samples per second
    double m_TunerBandwidth = 0;    // Hz

    // NURVO_E_INVALID_SYMRATE for QAM without a symbol rate,
    // NURVO_E_INVALID_MODPARS for a bandwidth or annex outside the table,
    // NURVO_E_INVALID_MODE for a standard without a row.
    NURVO_RESULT FromPars(const KyDemodPars& pars);

    // The port offers the capability the set's type needs.
    static bool IsModTypeSupported(const KyDemodPars& pars, const KyCaps& caps);
};

#endif // NURVO_DEMODULATION_SWDEMODFRONTEND_H
