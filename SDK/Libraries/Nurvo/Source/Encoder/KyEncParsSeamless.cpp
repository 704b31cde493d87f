// Whether a parameter change can be made without interrupting the encoder.
#include "Encoder/EncArgs.h"

// Maps both records to encoder arguments and compares them; change levels 0 and 3 count as
// seamless. If either record fails its full check, seamless is left unwritten.
NURVO_RESULT KyEncPars::IsSeamless(const KyEncPars& curPars, const KyEncPars& newPars,
                                   bool& seamless)
{
    if (curPars.CheckValidity(false) != KY_ENC_OK || newPars.CheckValidity(false) != KY_ENC_OK)
        return NURVO_E_INVALID_PARS;
    EncArgs cur(curPars.m_EncType);
    EncArgs next(newPars.m_EncType);
    cur.Map(curPars, -1, -1, -1, -1);
    next.Map(newPars, -1, -1, -1, -1);
    const int level = next.ComputeChangeLevel(cur);
    seamless = level == 0 || level == 3;
    return NURVO_OK;
}
