/*
 * Checks the conversion between power and voltage in both directions, and the refusal of a zero
 * denominator by both forms of NurvoModPars2SymRate.
 */
#include "Nurvo.h"

#include <gtest/gtest.h>

namespace {

TEST(NurvoModRates, PowerAndVoltage)
{
    struct Case
    {
        int m_Power;      // tenths of dBm
        bool m_Is50Ohm;
        int m_Voltage;    // tenths of dBmV
    };
    // The voltage is the power plus 470 at 50 ohm and plus 488 otherwise: -300 gives 170 or 188.
    const Case cases[] = {
        {-300, true, 170},
        {-300, false, 188},
        {0, true, 470},
        {0, false, 488},
        {125, false, 613},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Power);
        int voltage = 0;
        EXPECT_EQ(NURVO_OK, NurvoPower2Voltage(c.m_Power, voltage, c.m_Is50Ohm));
        EXPECT_EQ(c.m_Voltage, voltage);
        int power = 0;
        EXPECT_EQ(NURVO_OK, NurvoVoltage2Power(c.m_Voltage, power, c.m_Is50Ohm));
        EXPECT_EQ(c.m_Power, power);
    }
}

TEST(NurvoModRates, ZeroDenominatorIsRefusedBeforeAnyConversion)
{
    // The odd starting value shows that a refused call leaves the output alone.
    int symRate = 123;
    const KyFractionInt zero = {27000000, 0};
    EXPECT_EQ(NURVO_E_INVALID_ARG, NurvoModPars2SymRate(symRate, 4, 0, 0, 0, zero));
    EXPECT_EQ(NURVO_E_INVALID_ARG, NurvoModPars2SymRate(symRate, 4, 0, 0, 0, nullptr, zero));
    EXPECT_EQ(123, symRate);
}

} // namespace
