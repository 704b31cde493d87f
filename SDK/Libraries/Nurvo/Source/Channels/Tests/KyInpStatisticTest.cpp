// Single statistics of the public input channel: the statistic table decides
// what may be asked, the implementation's GetStatistics answers.
#include "Channels/InpChannel.h"
#include "EmulationFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>
#include "DefaultCards.h"

namespace {


// An implementation that answers every statistic with a value of its own
// kind, the result chosen by the test, and counts the calls.
class StatisticsInp : public InpChannel
{
public:
    StatisticsInp() : InpChannel(1) {}
    NURVO_RESULT GetStatistics(int count, KyStatistic* stats) override
    {
        m_Calls++;
        m_AskedKind = stats[0].m_ValueType;
        if (m_CallResult != NURVO_OK)
            return m_CallResult;
        for (int i = 0; i < count; i++)
        {
            stats[i].m_NurvoResult = m_EntryResult;
            // An int statistic asked for as a double comes back as an int.
            if (stats[i].m_ValueType == STAT_VT_DOUBLE && m_AnswerInt)
                stats[i].m_ValueType = STAT_VT_INT;
            switch (stats[i].m_ValueType)
            {
            case STAT_VT_BOOL: stats[i].m_ValueBool = true; break;
            case STAT_VT_INT: stats[i].m_ValueInt = -42; break;
            case STAT_VT_DOUBLE: stats[i].m_ValueDouble = 2.5; break;
            default: break;
            }
        }
        return NURVO_OK;
    }
    int m_Calls = 0;
    int m_AskedKind = -1;
    bool m_AnswerInt = false;
    NURVO_RESULT m_CallResult = NURVO_OK;
    NURVO_RESULT m_EntryResult = NURVO_OK;
};

// Lets the test put its own implementation behind the attached channel.
class SwappableInp : public KyInpChannel
{
public:
    InpChannel* Swap(InpChannel* impl)
    {
        InpChannel* old = m_pInp;
        m_pInp = impl;
        return old;
    }
};

class KyInpStatistic : public EmulationFixture
{
protected:
    void SetUp() override
    {
        EmulationFixture::SetUp();
        WriteCards(EmuControl::DefaultDescription());
        ASSERT_EQ(NURVO_OK, m_Device.AttachToSerial(Orb0Serial));
        ASSERT_EQ(NURVO_OK, m_Inp.AttachToPort(&m_Device, 1, true));
    }
    void TearDown() override
    {
        m_Inp.Detach(0);
        m_Device.Detach();
        EmulationFixture::TearDown();
    }
    KyDevice m_Device;
    SwappableInp m_Inp;
};

TEST_F(KyInpStatistic, ClassicAsiInputAsksItsImplementation)
{
    bool flag = false;
    double real = 0;
    int whole = 0;
    struct Case
    {
        const char* m_Name;
        std::function<NURVO_RESULT()> m_Call;
        NURVO_RESULT m_Result;
    } cases[] = {
        // Known ids reach the port, which serves no statistics.
        {"int", [&] { return m_Inp.GetStatistic(NURVO_STAT_BADPCKCNT, whole); }, NURVO_E_NOT_SUPPORTED},
        {"double", [&] { return m_Inp.GetStatistic(NURVO_STAT_BER_POSTVIT, real); }, NURVO_E_NOT_SUPPORTED},
        {"double of int", [&] { return m_Inp.GetStatistic(NURVO_STAT_AGC1, real); }, NURVO_E_NOT_SUPPORTED},
        {"bool", [&] { return m_Inp.GetStatistic(NURVO_STAT_LOCK, flag); }, NURVO_E_NOT_SUPPORTED},
        // Unknown ids and kinds the value cannot hold are refused first.
        {"unknown", [&] { return m_Inp.GetStatistic(0x999, flag); }, NURVO_E_INVALID_ARG},
        {"unknown 4", [&] { return m_Inp.GetStatistic(4, whole); }, NURVO_E_INVALID_ARG},
        {"bool of int", [&] { return m_Inp.GetStatistic(NURVO_STAT_BADPCKCNT, flag); }, NURVO_E_INVALID_ARG},
        {"int of double", [&] { return m_Inp.GetStatistic(NURVO_STAT_BER_POSTVIT, whole); }, NURVO_E_INVALID_ARG},
        {"int of record", [&] { return m_Inp.GetStatistic(NURVO_STAT_DVBT2_L1, whole); }, NURVO_E_INVALID_ARG},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        EXPECT_EQ(c.m_Result, c.m_Call());
    }
}

TEST_F(KyInpStatistic, ValuesComeFromTheAnsweredRecord)
{
    StatisticsInp impl;
    InpChannel* real = m_Inp.Swap(&impl);
    bool flag = false;
    double value = 0;
    int whole = 0;

    EXPECT_EQ(NURVO_OK, m_Inp.GetStatistic(NURVO_STAT_LOCK, flag));
    EXPECT_TRUE(flag);
    EXPECT_EQ(NURVO_OK, m_Inp.GetStatistic(NURVO_STAT_BADPCKCNT, whole));
    EXPECT_EQ(-42, whole);
    EXPECT_EQ(NURVO_OK, m_Inp.GetStatistic(NURVO_STAT_BER_POSTVIT, value));
    EXPECT_DOUBLE_EQ(2.5, value);
    // The double form asks for a double, and takes an int answer too.
    impl.m_AnswerInt = true;
    EXPECT_EQ(NURVO_OK, m_Inp.GetStatistic(NURVO_STAT_AGC1, value));
    EXPECT_EQ(STAT_VT_DOUBLE, impl.m_AskedKind);
    EXPECT_DOUBLE_EQ(-42.0, value);

    // The call's failure first, then the entry's.
    whole = 7;
    impl.m_CallResult = NURVO_E_NOT_ATTACHED;
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, m_Inp.GetStatistic(NURVO_STAT_BADPCKCNT, whole));
    impl.m_CallResult = NURVO_OK;
    impl.m_EntryResult = NURVO_E_NOT_SUPPORTED;
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, m_Inp.GetStatistic(NURVO_STAT_BADPCKCNT, whole));
    EXPECT_EQ(7, whole);

    // Refused ones never reach the implementation.
    const int calls = impl.m_Calls;
    EXPECT_EQ(NURVO_E_INVALID_ARG, m_Inp.GetStatistic(NURVO_STAT_LOCK, whole));
    EXPECT_EQ(calls, impl.m_Calls);
    m_Inp.Swap(real);
}

} // namespace
