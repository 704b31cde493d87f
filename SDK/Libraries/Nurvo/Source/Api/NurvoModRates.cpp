// Modulation rates and signal levels: the rate functions adapt argument and
// result types to the conversions of KyModGlobal; the level functions are
// plain arithmetic.
#include "Modulation/KyModGlobal.h"

#include "Nurvo.h"

namespace {

// dBm to dBmV, in tenths of a decibel: 47.0 dB on 50 ohms, 48.8 dB on 75.
int PowerToVoltageOffset(bool is50Ohm)
{
    // One milliwatt is about 223.6 mV across 50 ohms, which is 47.0 dB above 1 mV; across 75 ohms
    // it is about 273.9 mV, or 48.8 dB.
    return is50Ohm ? 470 : 488;
}

// A public TS rate as a fraction; a zero denominator is refused.
NURVO_RESULT ToFraction(const KyFractionInt& rate, KyFraction& fraction)
{
    // Tested before the fraction is built, so a refused rate leaves the output as it was.
    if (rate.m_Den == 0)
        return NURVO_E_INVALID_ARG;
    fraction = KyFraction(rate.m_Num, rate.m_Den);
    return NURVO_OK;
}

// The computed rate into the public outputs.
void FromFraction(const KyFraction& fraction, int& rate)
{
    // A whole-number output cannot carry a fractional rate; callers that need the exact value use
    // the KyFractionInt forms.
    rate = static_cast<int>(fraction.Round());
}

// Taken by value because MakeNumBits changes the fraction. That step must precede the casts: an
// int holds 31 bits beside its sign, and the casts would cut larger terms.
void FromFraction(KyFraction fraction, KyFractionInt& rate)
{
    fraction.MakeNumBits(31);
    rate.m_Num = static_cast<int>(fraction.m_Num);
    rate.m_Den = static_cast<int>(fraction.m_Den);
}

// Runs a TS-rate conversion; the output takes a computed rate (also the
// undetermined -1) and stays untouched when the parameters are refused.
template <class Out, class Convert>
NURVO_RESULT TsRate(Out& tsRate, Convert convert)
{
    // convert fills this local, not the caller's output, which is what lets a refusal leave tsRate
    // alone. The type of Out then selects the FromFraction overload, so integer and fractional
    // results share this path.
    KyFraction fraction(0, 1);
    const NURVO_RESULT result = convert(fraction);
    if (result == NURVO_OK || result == NURVO_E_NO_TSRATE)
        FromFraction(fraction, tsRate);
    // NURVO_E_NO_TSRATE is still returned after the output was written, so callers must check the
    // result before using the rate.
    return result;
}

// The TS rate of one stream of a per-standard record.
template <class Out, class Record>
NURVO_RESULT RecordTsRate(Out& tsRate, Record& pars, int index)
{
    // The record's type selects the ModPars2TsRate overload, so one template serves each
    // per-standard function below. The record is passed by non-const reference, as the conversion
    // takes it.
    return TsRate(tsRate, [&](KyFraction& rate) {
        return KyModGlobal::ModPars2TsRate(rate, pars, index);
    });
}

} // namespace

// Bandwidth and sample rate come straight from KyModGlobal, together with its result; nothing is
// checked or converted here.
NURVO_RESULT NurvoModPars2Bandwidth(int& bandwidth, int& sampleRate, int modType, int parXtra0,
                                    int parXtra1, int parXtra2, void* xtraPars, int symRate)
{
    return KyModGlobal::ModPars2Bandwidth(bandwidth, sampleRate, modType, parXtra0, parXtra1,
                                          parXtra2, xtraPars, symRate);
}

NURVO_RESULT NurvoModPars2SymRate(int& symRate, int modType, int parXtra0, int parXtra1,
                                  int parXtra2, int tsRate)
{
    // A whole rate n becomes the fraction n/1, so no denominator check is needed.
    return KyModGlobal::ModPars2SymRate(symRate, modType, parXtra0, parXtra1, parXtra2,
                                        KyFraction(tsRate, 1));
}

NURVO_RESULT NurvoModPars2SymRate(int& symRate, int modType, int parXtra0, int parXtra1,
                                  int parXtra2, void* xtraPars, int tsRate)
{
    return KyModGlobal::ModPars2SymRate(symRate, modType, parXtra0, parXtra1, parXtra2, xtraPars,
                                        KyFraction(tsRate, 1));
}

NURVO_RESULT NurvoModPars2SymRate(int& symRate, int modType, int parXtra0, int parXtra1,
                                  int parXtra2, KyFractionInt tsRate)
{
    // Delegates with null extra parameters, which brings the denominator check of the next
    // overload along.
    return NurvoModPars2SymRate(symRate, modType, parXtra0, parXtra1, parXtra2, nullptr, tsRate);
}

NURVO_RESULT NurvoModPars2SymRate(int& symRate, int modType, int parXtra0, int parXtra1,
                                  int parXtra2, void* xtraPars, KyFractionInt tsRate)
{
    KyFraction rate;
    // A zero denominator is refused before the conversion runs, and symRate stays untouched.
    const NURVO_RESULT result = ToFraction(tsRate, rate);
    if (result != NURVO_OK)
        return result;
    return KyModGlobal::ModPars2SymRate(symRate, modType, parXtra0, parXtra1, parXtra2, xtraPars,
                                        rate);
}

NURVO_RESULT NurvoModPars2TsRate(int& tsRate, KyDvbC2Pars& pars, int index)
{
    // The int output makes TsRate round the rate; the overloads with a KyFractionInt output differ
    // from these in that step alone.
    return RecordTsRate(tsRate, pars, index);
}

NURVO_RESULT NurvoModPars2TsRate(int& tsRate, KyDvbS2Pars& pars, int index)
{
    return RecordTsRate(tsRate, pars, index);
}

NURVO_RESULT NurvoModPars2TsRate(int& tsRate, KyDvbTPars& pars, int index)
{
    return RecordTsRate(tsRate, pars, index);
}

NURVO_RESULT NurvoModPars2TsRate(int& tsRate, KyDvbT2Pars& pars, int index)
{
    return RecordTsRate(tsRate, pars, index);
}

NURVO_RESULT NurvoModPars2TsRate(int& tsRate, KyIsdbTmmPars& pars, int index)
{
    return RecordTsRate(tsRate, pars, index);
}

NURVO_RESULT NurvoModPars2TsRate(KyFractionInt& tsRate, KyDvbC2Pars& pars, int index)
{
    // From here on the output is a numerator and denominator, so a rate that is not a whole number
    // is not rounded to one.
    return RecordTsRate(tsRate, pars, index);
}

NURVO_RESULT NurvoModPars2TsRate(KyFractionInt& tsRate, KyDvbS2Pars& pars, int index)
{
    return RecordTsRate(tsRate, pars, index);
}

NURVO_RESULT NurvoModPars2TsRate(KyFractionInt& tsRate, KyDvbTPars& pars, int index)
{
    return RecordTsRate(tsRate, pars, index);
}

NURVO_RESULT NurvoModPars2TsRate(KyFractionInt& tsRate, KyDvbT2Pars& pars, int index)
{
    return RecordTsRate(tsRate, pars, index);
}

NURVO_RESULT NurvoModPars2TsRate(KyFractionInt& tsRate, KyIsdbTmmPars& pars, int index)
{
    return RecordTsRate(tsRate, pars, index);
}

NURVO_RESULT NurvoModPars2TsRate(int& tsRate, int modType, int parXtra0, int parXtra1,
                                 int parXtra2, int symRate)
{
    // The null extra parameters lead to the overload below, which does the work for both.
    return NurvoModPars2TsRate(tsRate, modType, parXtra0, parXtra1, parXtra2, nullptr, symRate);
}

NURVO_RESULT NurvoModPars2TsRate(int& tsRate, int modType, int parXtra0, int parXtra1,
                                 int parXtra2, void* xtraPars, int symRate)
{
    // The lambda captures by reference and runs before TsRate returns, so the captured arguments
    // are still alive when it is called.
    return TsRate(tsRate, [&](KyFraction& rate) {
        return KyModGlobal::ModPars2TsRate(rate, modType, parXtra0, parXtra1, parXtra2, xtraPars,
                                           symRate);
    });
}

NURVO_RESULT NurvoModPars2TsRate(KyFractionInt& tsRate, int modType, int parXtra0,
                                 int parXtra1, int parXtra2, int symRate)
{
    return NurvoModPars2TsRate(tsRate, modType, parXtra0, parXtra1, parXtra2, nullptr, symRate);
}

NURVO_RESULT NurvoModPars2TsRate(KyFractionInt& tsRate, int modType, int parXtra0,
                                 int parXtra1, int parXtra2, void* xtraPars, int symRate)
{
    // Same conversion as the int form; the type of tsRate alone decides how the result is stored.
    return TsRate(tsRate, [&](KyFraction& rate) {
        return KyModGlobal::ModPars2TsRate(rate, modType, parXtra0, parXtra1, parXtra2, xtraPars,
                                           symRate);
    });
}

NURVO_RESULT NurvoPower2Voltage(int power, int& voltage, bool is50Ohm)
{
    // Both levels are in tenths of a decibel: -300 (-30.0 dBm) on 75 ohms gives -300 + 488 = 188,
    // or 18.8 dBmV. There is no range check, and the call reports success for any input.
    voltage = power + PowerToVoltageOffset(is50Ohm);
    return NURVO_OK;
}

NURVO_RESULT NurvoVoltage2Power(int voltage, int& power, bool is50Ohm)
{
    // Exact inverse of NurvoPower2Voltage for the same impedance: 188 on 75 ohms gives -300 again.
    // Mixing impedances shifts the level by 18 tenths.
    power = voltage - PowerToVoltageOffset(is50Ohm);
    return NURVO_OK;
}
