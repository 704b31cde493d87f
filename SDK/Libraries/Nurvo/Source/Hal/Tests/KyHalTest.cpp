#include "MemoryHal.h"

#include <gtest/gtest.h>

TEST(KyHal, ConstructionSetsTheFieldsToTheirInitialValues)
{
    MemoryHal hal;
    EXPECT_FALSE(hal.m_TimeStamp64);
    EXPECT_FALSE(hal.m_SdiTime);
    EXPECT_FALSE(hal.m_DvbRaw10B);
    EXPECT_FALSE(hal.m_HasGpsRegs);
    EXPECT_FALSE(hal.m_TxOnTime);
    EXPECT_EQ(-1, hal.m_LoopBack32bTx);
    EXPECT_EQ(-1, hal.m_LoopBack32bRx);
    EXPECT_FALSE(hal.m_HwSupportsTxNull);
    EXPECT_EQ(-1, hal.m_RxFifoMaxSize);
    EXPECT_EQ(-1, hal.m_TxFifoMaxSize);
    EXPECT_EQ(-1, hal.m_TypeNumber);
    EXPECT_EQ(-1, hal.m_DeviceId);
}
