// The transfer-rate gauge of one port: the port's DMA rate test at its
// fastest, the device's accumulation FIFO counting the port, and a thread
// that feeds each cycle's measurements to the bookkeeping.
#ifndef NURVO_CHANNELS_TRANSFERRATEGAUGERIMPL_H
#define NURVO_CHANNELS_TRANSFERRATEGAUGERIMPL_H

#include "Channels/TransferRateData.h"
#include "Channels/DmaRateAnalyzer_Bb2.h"
#include "Channels/DmaRateTestChannel_Bb2.h"

#include <atomic>

class IDevice;

class TransferRateGaugerImpl
{
public:
    // Zero-based port; takes a reference of the device.
    TransferRateGaugerImpl(IDevice* device, int port);
    virtual ~TransferRateGaugerImpl();
    TransferRateGaugerImpl(const TransferRateGaugerImpl&) = delete;
    TransferRateGaugerImpl& operator=(const TransferRateGaugerImpl&) = delete;

    NURVO_RESULT Init(bool exclusive);
    NURVO_RESULT Start();
    NURVO_RESULT Stop();
    NURVO_RESULT GetTransferRate(long long& rate);
    NURVO_RESULT DetermineAccuPeriodAndNumMeasurements(int& accuPeriod, int& numMeasurements);

    // The accumulation period (ns) that moves a thirty-second of a FIFO of
    // fifoSize bytes at rate bit/s, within 1 us..1 ms.
    static int AccuPeriodFor(int fifoSize, long long rate);
    // The nominal rate of a port's SDI capabilities; -1 without one.
    static long long NominalRate(const KyCaps& caps);

private:
    static void MeasureThreadEntry(void* self);
    void Measure();
    NURVO_RESULT CheckGuards() const;

    IDevice* m_pDevice;
    int m_Port;
    IXpThread* m_pThread = nullptr;
    // No measurement runs; also the thread's stop request.
    std::atomic<bool> m_Stopped{true};
    bool m_ExclAccess = false;
    bool m_Initialized = false;
    TransferRateData m_RateData;
    DmaRateTestChannel_Bb2 m_Channel;
    DmaRateAnalyzer_Bb2 m_Analyzer;
};

#endif // NURVO_CHANNELS_TRANSFERRATEGAUGERIMPL_H
