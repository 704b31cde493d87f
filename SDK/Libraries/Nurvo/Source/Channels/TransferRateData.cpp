/*
 * Turns batches of byte counts into a bit-rate estimate that starts as the mean of the first batch
 * and from then on only falls. ProcessNewMeasurements tests the estimate with CanSustain and
 * searches below it when the test fails; GetTransferRate reads the result. Both take m_pLock, so
 * one thread can measure while another reads. Until Init succeeds, batches are ignored and reads
 * are refused.
 */
#include "Channels/TransferRateData.h"

TransferRateData::TransferRateData() : m_pLock(Xp::Instance()->NewCritSec())
{
    if (m_pLock != nullptr && m_pLock->Init() != NURVO_OK)
    {
        // A null m_pLock marks a failed construction: Init then answers NURVO_E_OUT_OF_MEM and
        // ProcessNewMeasurements returns at once.
        delete m_pLock;
        m_pLock = nullptr;
    }
}

TransferRateData::~TransferRateData()
{
    if (m_pLock != nullptr)
    {
        m_pLock->Close();
        delete m_pLock;
    }
}

NURVO_RESULT TransferRateData::Init(int accuPeriod, int fifoSize)
{
    if (m_pLock == nullptr)
        return NURVO_E_OUT_OF_MEM;
    CritSecAutoLock lock(m_pLock);
    if (m_Initialized)
        return NURVO_E_IN_USE;
    if (accuPeriod < 1000 || accuPeriod > 1000000)
        return NURVO_E_INVALID_ARG;
    m_AccuPeriod = accuPeriod;
    m_FifoSize = fifoSize;
    // The model starts with a full FIFO, and a rate of -1 means that no batch has been processed
    // yet.
    m_FifoLevel = fifoSize;
    m_Rate = -1;
    m_Initialized = true;
    return NURVO_OK;
}

NURVO_RESULT TransferRateData::GetTransferRate(long long& rate)
{
    if (m_pLock == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    CritSecAutoLock lock(m_pLock);
    if (!m_Initialized)
        return NURVO_E_NOT_INITIALIZED;
    if (m_Rate < 0)
    {
        rate = m_Rate;
        return NURVO_E_INITIALIZING;
    }
    // Integer division drops the remainder: 1,234,000,000 / 50,000,000 gives 24, so 1,200,000,000
    // is reported.
    rate = m_Rate / RateStep * RateStep;
    return NURVO_OK;
}

long long TransferRateData::DetermineBitrate(const std::vector<int>& measurements) const
{
    if (measurements.empty() || m_AccuPeriod <= 0)
        return -1;
    long long sum = 0;
    for (int m : measurements)
        sum += m;
    // For 1000 and 1500 bytes in two periods of 1000 ns this is 2500 * 8e9 / 2000, or 10 Gbit/s.
    const double rate = static_cast<double>(sum) * 8.0 * 1e9 /
                        (static_cast<double>(m_AccuPeriod) * static_cast<double>(measurements.size()));
    return static_cast<long long>(rate);
}

bool TransferRateData::CanSustain(const std::vector<int>& measurements, long long rate, int fifoSize,
                                  int& fifoLevel) const
{
    // Bytes that leave per period: 10 Gbit/s over 1000 ns drains 1250. From a level of 1400,
    // periods of 1000 and 0 bytes lead to 1150 and then -100, so the test fails and fifoLevel
    // keeps its old value.
    const double drained = static_cast<double>(rate) * static_cast<double>(m_AccuPeriod) * 1e-9 / 8.0;
    double level = fifoLevel;
    for (int m : measurements)
    {
        level += static_cast<double>(m) - drained;
        if (level < 0)
            return false;
        if (level > fifoSize)
            level = fifoSize;
    }
    fifoLevel = static_cast<int>(level);
    return true;
}

void TransferRateData::ProcessNewMeasurements(const std::vector<int>& measurements)
{
    if (m_pLock == nullptr || measurements.empty())
        return;
    CritSecAutoLock lock(m_pLock);
    if (!m_Initialized)
        return;
    if (m_Rate == -1)
        m_Rate = DetermineBitrate(measurements);
    if (CanSustain(measurements, m_Rate, m_FifoSize, m_FifoLevel))
        return;
    // The highest rate below the current one that the batch sustains; a
    // rate that holds leaves its end level to the next test.
    long long hi = m_Rate;
    long long lo = 0;
    long long best = -1;
    bool tested = false;
    m_FifoLevel = m_FifoSize;
    while (hi - lo > RateStep)
    {
        const long long mid = (lo + hi) / 2;
        tested = true;
        int level = m_FifoLevel;
        if (CanSustain(measurements, mid, m_FifoSize, level))
        {
            best = mid;
            m_FifoLevel = level;
            lo = mid + RateStep;
        }
        else
            hi = mid - RateStep;
    }
    // If no tested rate held, the estimate drops to 0. A range of one step or less runs no test
    // and leaves m_Rate as it was.
    if (tested)
        m_Rate = best >= 0 ? best : 0;
}
