/*
 * Answers rate and bandwidth questions by running a short-lived ModPars model. The parameters go
 * in through SetModControl first, then the known rate is set where there is one, then Check
 * validates, and only then is a result computed. The first failing step ends the call with its
 * error code. The model is freed on return by its unique_ptr, so no state is carried from one call
 * to the next here.
 */
#include "Modulation/KyModGlobal.h"

#include "Modulation/ModPars.h"

#include <memory>

namespace {

// The checks of a transmission.
NURVO_RESULT Check(ModPars& model)
{
    // The check of the whole model comes first, so its error wins when the nested m_ModPars would
    // fail as well.
    NURVO_RESULT r = model.CheckMultiModPars();
    if (r != NURVO_OK)
        return r;
    return model.m_ModPars.CheckPars();
}

NURVO_RESULT TsRateAnswer(ModPars& model, int stream, KyFraction& tsRate)
{
    NURVO_RESULT r = Check(model);
    if (r != NURVO_OK)
        return r;
    tsRate = model.ComputeTsRate(stream);
    // A negative numerator means the model has no rate to give. tsRate is already overwritten by
    // then, so callers must look at the result code before using it.
    return tsRate.m_Num < 0 ? NURVO_E_NO_TSRATE : NURVO_OK;
}

NURVO_RESULT RecordTsRate(KyFraction& tsRate, int modType, void* record, int stream, bool setSymRate)
{
    auto model = std::make_unique<ModPars>();
    // The record carries the parameters, so the three words are passed as -1.
    NURVO_RESULT r = model->SetModControl(modType, -1, -1, -1, record);
    if (r != NURVO_OK)
        return r;
    // Skipped only for the DVB-S2 record; the other record overloads set -1 before the check.
    if (setSymRate)
        model->SetSymRate(-1);
    return TsRateAnswer(*model, stream, tsRate);
}

} // namespace

NURVO_RESULT KyModGlobal::ModPars2Bandwidth(int& bandwidth, int& sampleRate, int modType,
                                            int parXtra0, int parXtra1, int parXtra2,
                                            void* xtraPars, int symRate)
{
    auto model = std::make_unique<ModPars>();
    NURVO_RESULT r = model->SetModControl(modType, parXtra0, parXtra1, parXtra2, xtraPars);
    if (r != NURVO_OK)
        return r;
    model->SetSymRate(symRate);
    r = Check(*model);
    if (r != NURVO_OK)
        return r;
    // Both outputs are written only after the checks pass; on an error they keep the caller's
    // values.
    bandwidth = model->GetBandwidth();
    sampleRate = static_cast<int>(model->ComputeSampleRateHw().Round());
    return NURVO_OK;
}

NURVO_RESULT KyModGlobal::ModPars2SymRate(int& symRate, int modType, int parXtra0, int parXtra1,
                                          int parXtra2, void* xtraPars, KyFraction tsRate)
{
    auto model = std::make_unique<ModPars>();
    NURVO_RESULT r = model->SetModControl(modType, parXtra0, parXtra1, parXtra2, xtraPars);
    if (r != NURVO_OK)
        return r;
    model->SetTsRate(tsRate);
    r = Check(*model);
    if (r != NURVO_OK)
        return r;
    // Types without a symbol rate get their own error before ComputeSymbolRate is asked.
    if (!model->m_ModPars.HasSymRate())
        return NURVO_E_NO_SYMRATE;
    KyFraction rate = model->ComputeSymbolRate();
    // A negative numerator gives -1 together with NURVO_OK, so a caller must test symRate as well
    // as the result.
    symRate = rate.m_Num < 0 ? -1 : static_cast<int>(rate.Round());
    return NURVO_OK;
}

NURVO_RESULT KyModGlobal::ModPars2SymRate(int& symRate, int modType, int parXtra0, int parXtra1,
                                          int parXtra2, KyFraction tsRate)
{
    return ModPars2SymRate(symRate, modType, parXtra0, parXtra1, parXtra2, nullptr, tsRate);
}

NURVO_RESULT KyModGlobal::ModPars2TsRate(KyFraction& tsRate, KyDvbC2Pars& pars, int index)
{
    return RecordTsRate(tsRate, 52, &pars, index, true);
}

NURVO_RESULT KyModGlobal::ModPars2TsRate(KyFraction& tsRate, KyDvbS2Pars& pars, int index)
{
    return RecordTsRate(tsRate, 37, &pars, index, false);
}

NURVO_RESULT KyModGlobal::ModPars2TsRate(KyFraction& tsRate, KyDvbTPars& pars, int index)
{
    return RecordTsRate(tsRate, 9, &pars, index, true);
}

NURVO_RESULT KyModGlobal::ModPars2TsRate(KyFraction& tsRate, KyDvbT2Pars& pars, int index)
{
    return RecordTsRate(tsRate, 11, &pars, index, true);
}

NURVO_RESULT KyModGlobal::ModPars2TsRate(KyFraction& tsRate, KyIsdbTmmPars& pars, int index)
{
    return RecordTsRate(tsRate, 56, &pars, index, true);
}

NURVO_RESULT KyModGlobal::ModPars2TsRate(KyFraction& tsRate, int modType, int parXtra0,
                                         int parXtra1, int parXtra2, void* xtraPars, int symRate)
{
    auto model = std::make_unique<ModPars>();
    NURVO_RESULT r = model->SetModControl(modType, parXtra0, parXtra1, parXtra2, xtraPars);
    if (r != NURVO_OK)
        return r;
    model->SetSymRate(symRate);
    // The caller cannot pick a stream in this form; index 0 is asked for.
    return TsRateAnswer(*model, 0, tsRate);
}

NURVO_RESULT KyModGlobal::ModPars2TsRate(KyFraction& tsRate, int modType, int parXtra0,
                                         int parXtra1, int parXtra2, int symRate)
{
    return ModPars2TsRate(tsRate, modType, parXtra0, parXtra1, parXtra2, nullptr, symRate);
}
