#include "Modulation/KyModGlobal.h"

NURVO_RESULT KyModGlobal::ModPars2Bandwidth(int&, int&, int, int, int, int, void*, int)
{
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT KyModGlobal::ModPars2SymRate(int&, int, int, int, int, void*, KyFraction)
{
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT KyModGlobal::ModPars2SymRate(int& symRate, int modType, int parXtra0, int parXtra1,
                                          int parXtra2, KyFraction tsRate)
{
    return ModPars2SymRate(symRate, modType, parXtra0, parXtra1, parXtra2, nullptr, tsRate);
}

NURVO_RESULT KyModGlobal::ModPars2TsRate(KyFraction&, KyDvbC2Pars&, int)
{
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT KyModGlobal::ModPars2TsRate(KyFraction&, KyDvbS2Pars&, int)
{
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT KyModGlobal::ModPars2TsRate(KyFraction&, KyDvbTPars&, int)
{
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT KyModGlobal::ModPars2TsRate(KyFraction&, KyDvbT2Pars&, int)
{
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT KyModGlobal::ModPars2TsRate(KyFraction&, KyIsdbTmmPars&, int)
{
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT KyModGlobal::ModPars2TsRate(KyFraction&, int, int, int, int, void*, int)
{
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT KyModGlobal::ModPars2TsRate(KyFraction& tsRate, int modType, int parXtra0,
                                         int parXtra1, int parXtra2, int symRate)
{
    return ModPars2TsRate(tsRate, modType, parXtra0, parXtra1, parXtra2, nullptr, symRate);
}
