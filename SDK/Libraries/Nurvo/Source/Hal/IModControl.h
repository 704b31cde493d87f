// The control surface of a modulator that is not driven register by register
// through its family's hardware layer.
//
// The modulator output channel owns at most one IModControl per port and
// sends every modulator, RF, level, SFN, transmit-control and data operation
// to it. Every operation has a body: an implementation overrides what its
// hardware can do, and the rest answer NURVO_E_NOT_SUPPORTED, which callers
// take as "this modulator cannot do it" (RestoreOutpLvlRequired answers
// true). The operations come first in the table of virtual functions, in
// this order, then the query of the overridden operations, and the
// destructor last.
#ifndef NURVO_HAL_IMODCONTROL_H
#define NURVO_HAL_IMODCONTROL_H

#include "Nurvo.h"

#include <cstdint>
#include <initializer_list>

struct _KyTableEntry;

// One point of a symbol-to-I/Q map: I, then Q.
struct KyIqData
{
    int32_t m_I;
    int32_t m_Q;
};

// One channel-filter tap: its index and its value.
struct FiltCoeff
{
    int32_t m_Index;
    int32_t m_Value;
};

// The operations of IModControl, in slot order.
enum class ModControlOp : int
{
    Init, ClearTxFlags, GetExitLoad, GetExtClkFreq, GetFilterCoeffs, GetHwModType, GetIqMap, GetMute,
    GetRfFrequency, GetSampleRate, GetSnr, GetSpectrumInv, GetTable, GetTxControl, GetTxFifoLoad, GetTxFifoSize,
    GetTxFifoSizeMax, GetTxFlags, GetTxMode, LedControl, RestoreOutpLvlRequired, SetAttnControl, SetFilterCoeffs,
    SetHwModType, SetIqMap, SetMute, SetOutputLevel, SetRfFrequency, SetRfMode, SetSampleRate, SetSnr,
    SetSpectrumInv, SetSfnFixedDelay, SetTxControl, SetTxFifoSize, SetTxMode, SfnAllowedTimeDiffSet, SfnApplyDelay,
    SfnEnableSet, SfnMinTriggerModeDelayGet, SfnMaxTimeDiffGet, SfnSetParams, SfnStatusFlagsClear,
    SfnStatusFlagsGet, TxLedControl, TxReset, Write,
    Count
};
static_assert(static_cast<int>(ModControlOp::Count) == 47, "one per operation");

// A set of operations as a bit mask (bit n: operation n).
constexpr uint64_t ModControlOps(std::initializer_list<ModControlOp> ops)
{
    uint64_t mask = 0;
    for (ModControlOp op : ops)
        mask |= uint64_t(1) << static_cast<int>(op);
    return mask;
}

class IModControl
{
public:
    // Whether the implementation does the operation itself rather than
    // inheriting the default: callers that skip a step a modulator cannot do
    // ask this before they call.
    bool Overrides(ModControlOp op) const { return (OverriddenOps() >> static_cast<int>(op) & 1) != 0; }
    virtual NURVO_RESULT Init() { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT ClearTxFlags(int) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT GetExitLoad(int&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT GetExtClkFreq(int&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT GetFilterCoeffs(FiltCoeff*, int) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT GetHwModType(int&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT GetIqMap(KyIqData*, int) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT GetMute(bool&, bool&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT GetRfFrequency(double&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT GetSampleRate(KyFraction&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT GetSnr(int&, double&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT GetSpectrumInv(bool&) { return NURVO_E_NOT_SUPPORTED; }
    // A driver property table of the zero-based port; a null array is
    // allocated by the callee; capacity is the array's size, count the
    // number of entries delivered. The caller owns the array.
    virtual NURVO_RESULT GetTable(int, int, const char*, _KyTableEntry*&, int&, int&)
    {
        return NURVO_E_NOT_SUPPORTED;
    }
    virtual NURVO_RESULT GetTxControl(int&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT GetTxFifoLoad(int&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT GetTxFifoSize(int&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT GetTxFifoSizeMax(int&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT GetTxFlags(int&, int&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT GetTxMode(int&, int&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT LedControl(int) { return NURVO_E_NOT_SUPPORTED; }
    // Whether the output level must be applied again after an RF-mode change
    // while not idle.
    virtual bool RestoreOutpLvlRequired() { return true; }
    virtual NURVO_RESULT SetAttnControl(int, int*) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT SetFilterCoeffs(FiltCoeff*, int) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT SetHwModType(int) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT SetIqMap(KyIqData*, int) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT SetMute(bool, bool) { return NURVO_E_NOT_SUPPORTED; }
    // Maximum and wanted output level (dBm) and the RF frequency (MHz).
    virtual NURVO_RESULT SetOutputLevel(double, double, double) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT SetRfFrequency(double) { return NURVO_E_NOT_SUPPORTED; }
    // Selector 0: RF mode (0 normal, 1 carrier off, 2 to 4 test signals);
    // selector 256: spectrum inversion.
    virtual NURVO_RESULT SetRfMode(int, int) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT SetSampleRate(KyFraction) { return NURVO_E_NOT_SUPPORTED; }
    // Noise mode (0 off), wanted SNR (dB), the modulation's level offset (dB).
    virtual NURVO_RESULT SetSnr(int, double, double) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT SetSpectrumInv(bool) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT SetSfnFixedDelay(long long, long long&) { return NURVO_E_NOT_SUPPORTED; }
    // Transmit-control state: 1 idle, 2 hold, 3 send.
    virtual NURVO_RESULT SetTxControl(int, int) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT SetTxFifoSize(int) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT SetTxMode(int, int) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT SfnAllowedTimeDiffSet(int) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT SfnApplyDelay(int) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT SfnEnableSet(int) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT SfnMinTriggerModeDelayGet(KyFraction, int&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT SfnMaxTimeDiffGet(int&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT SfnSetParams(int, KyFraction, int) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT SfnStatusFlagsClear(int) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT SfnStatusFlagsGet(int&, int&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT TxLedControl(int) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT TxReset(int) { return NURVO_E_NOT_SUPPORTED; }
    // Appends sample data to the transmit path; written may be null.
    virtual NURVO_RESULT Write(char*, int, int*) { return NURVO_E_NOT_SUPPORTED; }

    // The operations the implementation overrides (ModControlOps); none by
    // default.
    virtual uint64_t OverriddenOps() const { return 0; }

    virtual ~IModControl() {}
};

#endif // NURVO_HAL_IMODCONTROL_H
