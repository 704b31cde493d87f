// The DMA rate analyzer of a block-based device: the device's accumulation
// FIFO, which records the transferred amount per accumulation period,
// optionally for a port a data-path switch selects.
#ifndef NURVO_CHANNELS_DMARATEANALYZER_BB2_H
#define NURVO_CHANNELS_DMARATEANALYZER_BB2_H

#include "Proxies/KyAf.h"
#include "Proxies/KyProxyTestBlocks.h"
#include "Proxies/KyProxyTsBlocks.h"

#include <vector>

class IDevice;

class DmaRateAnalyzer_Bb2
{
public:
    DmaRateAnalyzer_Bb2() = default;
    // Runs CleanUp.
    virtual ~DmaRateAnalyzer_Bb2();

    NURVO_RESULT Init(IDevice* device);
    void CleanUp();

    NURVO_RESULT GetAccuPeriod(int& period);
    NURVO_RESULT GetMaxNumMeasurements(int& count);
    NURVO_RESULT GetMeasurementStatus(int& count, bool& flag);
    NURVO_RESULT ReadMeasurements(std::vector<int>& measurements, int maximum);
    NURVO_RESULT RestartMeasurement();
    // Port number from 1; without a switch only port 1.
    NURVO_RESULT SelectPort(int port);
    NURVO_RESULT SetAccuPeriod(int period);
    NURVO_RESULT SetNumMeasurements(int count);

private:
    IDevice* m_pDevice = nullptr;
    KyAf* m_pAf = nullptr;
    bool m_ExclAccess = false;
    KyProxyACCUFIFO* m_pAccuFifo = nullptr;
    KyProxySWITCH* m_pSwitch = nullptr;
};

#endif // NURVO_CHANNELS_DMARATEANALYZER_BB2_H
