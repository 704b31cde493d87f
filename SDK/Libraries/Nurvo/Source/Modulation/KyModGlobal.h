// Rates of modulation parameters without a device: the TS rate a symbol rate
// or a per-standard record yields, the symbol rate a TS rate needs, the
// occupied bandwidth and the sample rate.
// Each builds a temporary modulation model, sets the parameters as a
// modulator output would, validates them as before a transmission and asks
// the model.
#ifndef NURVO_MODULATION_KYMODGLOBAL_H
#define NURVO_MODULATION_KYMODGLOBAL_H

#include "Nurvo.h"

class KyModGlobal
{
public:
    static NURVO_RESULT ModPars2Bandwidth(int& bandwidth, int& sampleRate, int modType,
                                          int parXtra0, int parXtra1, int parXtra2,
                                          void* xtraPars, int symRate);
    static NURVO_RESULT ModPars2SymRate(int& symRate, int modType, int parXtra0, int parXtra1,
                                        int parXtra2, void* xtraPars, KyFraction tsRate);
    static NURVO_RESULT ModPars2SymRate(int& symRate, int modType, int parXtra0, int parXtra1,
                                        int parXtra2, KyFraction tsRate);
    // The TS rate of one stream (PLP or layer index) of a record.
    static NURVO_RESULT ModPars2TsRate(KyFraction& tsRate, KyDvbC2Pars& pars, int index);
    static NURVO_RESULT ModPars2TsRate(KyFraction& tsRate, KyDvbS2Pars& pars, int index);
    static NURVO_RESULT ModPars2TsRate(KyFraction& tsRate, KyDvbTPars& pars, int index);
    static NURVO_RESULT ModPars2TsRate(KyFraction& tsRate, KyDvbT2Pars& pars, int index);
    static NURVO_RESULT ModPars2TsRate(KyFraction& tsRate, KyIsdbTmmPars& pars, int index);
    static NURVO_RESULT ModPars2TsRate(KyFraction& tsRate, int modType, int parXtra0,
                                       int parXtra1, int parXtra2, void* xtraPars, int symRate);
    static NURVO_RESULT ModPars2TsRate(KyFraction& tsRate, int modType, int parXtra0,
                                       int parXtra1, int parXtra2, int symRate);
};

#endif // NURVO_MODULATION_KYMODGLOBAL_H
