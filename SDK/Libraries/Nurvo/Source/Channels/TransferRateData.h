// The bookkeeping of the transfer-rate gauge: the rate estimate and a model
// of the port's burst FIFO. Each batch of measurements (bytes the DMA moved
// per accumulation period) is replayed against the FIFO draining at the
// estimated rate; a batch that would run the FIFO dry lowers the estimate to
// the highest rate, in 50 Mbit/s steps, that the batch sustains.
#ifndef NURVO_CHANNELS_TRANSFERRATEDATA_H
#define NURVO_CHANNELS_TRANSFERRATEDATA_H

#include "Xp/Xp.h"

#include <cstdint>
#include <vector>

class TransferRateData
{
public:
    TransferRateData();
    virtual ~TransferRateData();
    TransferRateData(const TransferRateData&) = delete;
    TransferRateData& operator=(const TransferRateData&) = delete;

    // Once only (NURVO_E_IN_USE after); the period lies in 1,000..1,000,000 ns.
    NURVO_RESULT Init(int accuPeriod, int fifoSize);
    // The estimate rounded down to 50 Mbit/s; NURVO_E_INITIALIZING with -1
    // before the first batch.
    NURVO_RESULT GetTransferRate(long long& rate);
    // An empty batch changes nothing.
    void ProcessNewMeasurements(const std::vector<int>& measurements);

    // The mean rate of a batch in bit/s; -1 for an empty batch.
    long long DetermineBitrate(const std::vector<int>& measurements) const;
    // Replays the batch against the FIFO draining at the rate from
    // fifoLevel; true (and the end level in fifoLevel) when it never ran dry.
    bool CanSustain(const std::vector<int>& measurements, long long rate, int fifoSize, int& fifoLevel) const;

    static constexpr long long RateStep = 50000000;

private:
    IXpCritSec* m_pLock;
    bool m_Initialized = false;
    int m_AccuPeriod = 0;
    int m_FifoSize = 0;
    int m_FifoLevel = 0;
    long long m_Rate = -1;
};

#endif // NURVO_CHANNELS_TRANSFERRATEDATA_H
