// What the Windows build leaves out answers NURVO_E_NOT_SUPPORTED through
// its public entry points: the older SDI matrix, the multi-PLP output and
// encoder control. What it holds answers as on Linux.
#include "Nurvo.h"

#include <gtest/gtest.h>

#include <vector>

TEST(LeftOutWindowsTest, EntryPointsAnswerNotSupported)
{
    KySdiMatrix matrix;
    int rows = -1;
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, matrix.Attach(nullptr, rows));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, matrix.Start(true));
    long long first = 0;
    long long last = 0;
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, matrix.WaitFrame(first, last));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, matrix.Detach());
    try
    {
        matrix.Row(0);
        ADD_FAILURE() << "a row of the matrix";
    }
    catch (const KyExc& e)
    {
        EXPECT_EQ(NURVO_E_NOT_SUPPORTED, e.m_Code);
    }

    KyMplpOutpChannel output;
    EXPECT_FALSE(output.IsAttached());
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, output.AttachToPort(nullptr, 1));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, output.AttachVirtual(nullptr, nullptr, nullptr));
    KyDvbT2Pars pars;
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, output.SetModControl(pars));
    char packet[188] = {0x47};
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, output.WriteMplp(0, packet, sizeof(packet)));
    // Through the base class as well.
    KyOutpChannel& base = output;
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, base.SetTxControl(3));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, output.Detach(0));

    KyEncControl encoder;
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, encoder.AttachToPort(nullptr, 1));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, encoder.WaitForInitialized(10));
    KyEncControl::OpState state;
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, encoder.GetOperationalState(state));
    KyHwFuncDesc desc;
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, encoder.GetDescriptor(desc));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, encoder.Reboot());
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, encoder.Detach());
}

// The advanced demodulator is part of the Windows build: it checks its
// arguments and its state as on Linux (its streams: the demodulation tests).
TEST(LeftOutWindowsTest, TheAdvancedDemodulatorIsIncluded)
{
    KyAdvDemod demod;
    KyDevice detached;
    EXPECT_EQ(NURVO_E_DEVICE, demod.AttachVirtual(nullptr, nullptr, nullptr));
    EXPECT_EQ(NURVO_E_DEVICE, demod.AttachVirtual(&detached, nullptr, nullptr));
    KyHwFuncDesc desc;
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, demod.GetDescriptor(desc));
    std::vector<KyStreamSelPars> selections;
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, demod.GetStreamSelection(selections));
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, demod.Detach(0));
}
