/*
 * Pins down the defaults of the IModControl interface. A minimal implementation with no operation
 * overridden is called through the base type, so the answers come from the interface itself, and
 * the listed operations are expected to return NURVO_E_NOT_SUPPORTED. The second test checks that
 * deletion through an interface pointer reaches the derived destructor, which reports back through
 * a flag the test owns.
 */
#include "Hal/IModControl.h"

#include "Hal/IKyHal.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// Can be instantiated because IModControl has no pure virtual functions; adding one to the
// interface stops this test from compiling.
class Bare : public IModControl
{
public:
    explicit Bare(bool* destroyed = nullptr) : m_pDestroyed(destroyed) {}
    // The override keyword makes the compiler reject this class if the interface's destructor
    // stops being virtual.
    ~Bare() override
    {
        if (m_pDestroyed != nullptr)
            *m_pDestroyed = true;
    }

private:
    // Not owned and may be null; the flag has to outlive the object, since the destructor writes
    // to it.
    bool* m_pDestroyed;
};

TEST(IModControl, AControlThatOverridesNothingSupportsNothing)
{
    Bare bare;
    IModControl& control = bare;
    // One set of variables serves as input and output for the calls below; with nothing supported,
    // their contents do not affect the results.
    int value = 0;
    bool flag = false;
    double real = 0;
    long long wide = 0;
    KyFraction rate(1);
    FiltCoeff coeffs[1] = {};
    KyIqData points[1] = {};
    // Starts null so the check at the end can tell whether GetTable touched it.
    _KyTableEntry* entries = nullptr;
    char data[4] = {};
    const struct
    {
        const char* m_Name;
        // Each lambda has its own type, so std::function gives the table one element type. The
        // lambdas capture by reference and must run while the locals above exist.
        std::function<NURVO_RESULT()> m_Call;
    } calls[] = {
        {"Init", [&]() { return control.Init(); }},
        {"ClearTxFlags", [&]() { return control.ClearTxFlags(-1); }},
        {"GetExitLoad", [&]() { return control.GetExitLoad(value); }},
        {"GetExtClkFreq", [&]() { return control.GetExtClkFreq(value); }},
        {"GetFilterCoeffs", [&]() { return control.GetFilterCoeffs(coeffs, 1); }},
        {"GetHwModType", [&]() { return control.GetHwModType(value); }},
        {"GetIqMap", [&]() { return control.GetIqMap(points, 1); }},
        {"GetMute", [&]() { return control.GetMute(flag, flag); }},
        {"GetRfFrequency", [&]() { return control.GetRfFrequency(real); }},
        {"GetSampleRate", [&]() { return control.GetSampleRate(rate); }},
        {"GetSnr", [&]() { return control.GetSnr(value, real); }},
        {"GetSpectrumInv", [&]() { return control.GetSpectrumInv(flag); }},
        {"GetTable", [&]() { return control.GetTable(0, 0, "T", entries, value, value); }},
        {"GetTxControl", [&]() { return control.GetTxControl(value); }},
        {"GetTxFifoLoad", [&]() { return control.GetTxFifoLoad(value); }},
        {"GetTxFifoSize", [&]() { return control.GetTxFifoSize(value); }},
        {"GetTxFifoSizeMax", [&]() { return control.GetTxFifoSizeMax(value); }},
        {"GetTxFlags", [&]() { return control.GetTxFlags(value, value); }},
        {"GetTxMode", [&]() { return control.GetTxMode(value, value); }},
        {"LedControl", [&]() { return control.LedControl(1); }},
        {"SetAttnControl", [&]() { return control.SetAttnControl(0, &value); }},
        {"SetFilterCoeffs", [&]() { return control.SetFilterCoeffs(coeffs, 1); }},
        {"SetHwModType", [&]() { return control.SetHwModType(1); }},
        {"SetIqMap", [&]() { return control.SetIqMap(points, 1); }},
        {"SetMute", [&]() { return control.SetMute(true, true); }},
        {"SetOutputLevel", [&]() { return control.SetOutputLevel(0.0, -10.0, 474.0); }},
        {"SetRfFrequency", [&]() { return control.SetRfFrequency(474e6); }},
        {"SetRfMode", [&]() { return control.SetRfMode(0, 0); }},
        {"SetSampleRate", [&]() { return control.SetSampleRate(rate); }},
        {"SetSnr", [&]() { return control.SetSnr(1, 20.0, 0.0); }},
        {"SetSpectrumInv", [&]() { return control.SetSpectrumInv(true); }},
        {"SetSfnFixedDelay", [&]() { return control.SetSfnFixedDelay(-1, wide); }},
        {"SetTxControl", [&]() { return control.SetTxControl(3, -1); }},
        {"SetTxFifoSize", [&]() { return control.SetTxFifoSize(-1); }},
        {"SetTxMode", [&]() { return control.SetTxMode(0, 0); }},
        {"SfnAllowedTimeDiffSet", [&]() { return control.SfnAllowedTimeDiffSet(100); }},
        {"SfnApplyDelay", [&]() { return control.SfnApplyDelay(0); }},
        {"SfnEnableSet", [&]() { return control.SfnEnableSet(5); }},
        {"SfnMinTriggerModeDelayGet", [&]() { return control.SfnMinTriggerModeDelayGet(rate, value); }},
        {"SfnMaxTimeDiffGet", [&]() { return control.SfnMaxTimeDiffGet(value); }},
        {"SfnSetParams", [&]() { return control.SfnSetParams(1, rate, 0); }},
        {"SfnStatusFlagsClear", [&]() { return control.SfnStatusFlagsClear(1); }},
        {"SfnStatusFlagsGet", [&]() { return control.SfnStatusFlagsGet(value, value); }},
        {"TxLedControl", [&]() { return control.TxLedControl(1); }},
        {"TxReset", [&]() { return control.TxReset(0); }},
        {"Write", [&]() { return control.Write(data, 4, &value); }},
    };
    // EXPECT rather than ASSERT lets the loop go on after a mismatch, and the name in the message
    // tells which call failed.
    for (const auto& call : calls)
        EXPECT_EQ(NURVO_E_NOT_SUPPORTED, call.m_Call()) << call.m_Name;
    // Returns a bool, not a NURVO_RESULT, so it stands outside the table; the interface's default
    // answer is true.
    EXPECT_TRUE(control.RestoreOutpLvlRequired());
    EXPECT_EQ(nullptr, entries);
}

TEST(IModControl, DeletingThroughTheInterfaceRunsTheImplementationsDestructor)
{
    bool destroyed = false;
    IModControl* control = new Bare(&destroyed);
    delete control;
    EXPECT_TRUE(destroyed);
}

} // namespace
