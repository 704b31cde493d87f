// Proxies of the blocks that measure the DMA path without stream data: the
// test source and sink and the accumulation FIFO. Rates, intervals and
// periods travel in the device's units (bytes per second, milliseconds);
// data rate -1 is the fastest.
#ifndef NURVO_PROXIES_KYPROXYTESTBLOCKS_H
#define NURVO_PROXIES_KYPROXYTESTBLOCKS_H

#include "Proxies/KyProxy.h"

#include <vector>

constexpr unsigned KY_IOCTL_CONSTSINK = KyBlockIoctl(32, 0x8B);     // 0xC020CD8B
constexpr unsigned KY_IOCTL_CONSTSOURCE = KyBlockIoctl(32, 0x8C);   // 0xC020CD8C
constexpr unsigned KY_IOCTL_ACCUFIFO = KyBlockIoctl(20, 0x8D);      // 0xC014CD8D

// Consumes a transmit DMA path at a set rate; counts underflows and, when
// checking, pattern errors.
class KyProxyCONSTSINK : public KyProxyBase<KY_PROXY_CONSTSINK>
{
public:
    enum TestDataPattern : int { PATTERN_0 = 0, PATTERN_1 = 1 };

    using KyProxyBase::KyProxyBase;
    NURVO_RESULT GetCheckData(bool& check);
    NURVO_RESULT GetDataErrorCnt(unsigned& count);
    NURVO_RESULT GetDataPattern(TestDataPattern& pattern);
    NURVO_RESULT GetDataRate(long long& rate);
    NURVO_RESULT GetOperationalMode(KyOperationalMode& mode);
    NURVO_RESULT GetTestInterval(int& interval);
    NURVO_RESULT GetUnderflowCnt(unsigned& count);
    NURVO_RESULT RunTest(long long rate, int interval, unsigned& underflows, unsigned& errors);
    NURVO_RESULT SetCheckData(bool check);
    NURVO_RESULT SetDataPattern(TestDataPattern pattern);
    NURVO_RESULT SetDataRate(long long rate);
    NURVO_RESULT SetOperationalMode(KyOperationalMode mode);
    NURVO_RESULT SetTestInterval(int interval);
    NURVO_RESULT StartTestInterval();
    NURVO_RESULT WaitForTestIntervalDone();
};

// Produces pattern data into a receive DMA path at a set rate; counts
// overflows.
class KyProxyCONSTSOURCE : public KyProxyBase<KY_PROXY_CONSTSOURCE>
{
public:
    enum TestDataPattern : int { PATTERN_0 = 0, PATTERN_1 = 1 };

    using KyProxyBase::KyProxyBase;
    NURVO_RESULT GetDataRate(long long& rate);
    NURVO_RESULT GetOperationalMode(KyOperationalMode& mode);
    NURVO_RESULT GetOverflowCnt(unsigned& count);
    NURVO_RESULT GetTestInterval(int& interval);
    NURVO_RESULT RunTest(long long rate, int interval, unsigned& overflows);
    NURVO_RESULT SetDataPattern(TestDataPattern pattern);
    NURVO_RESULT SetDataRate(long long rate);
    NURVO_RESULT SetOperationalMode(KyOperationalMode mode);
    NURVO_RESULT SetTestInterval(int interval);
    NURVO_RESULT StartTestInterval();
    NURVO_RESULT WaitForTestIntervalDone();
};

// Sums the transferred data per accumulation period and keeps up to a
// maximum number of measurements.
class KyProxyACCUFIFO : public KyProxyBase<KY_PROXY_ACCUFIFO>
{
public:
    using KyProxyBase::KyProxyBase;
    NURVO_RESULT GetAccuPeriod(int& period);
    NURVO_RESULT GetMaxNumMeasurements(int& count);
    NURVO_RESULT GetMeasurementStatus(int& available, bool& flag);
    NURVO_RESULT GetNumMeasurements(int& count);
    // At most maximum measurements (4155 when the block has more; a negative
    // maximum 4140).
    NURVO_RESULT ReadMeasurements(std::vector<int>& measurements, int maximum);
    NURVO_RESULT RestartMeasurement();
    NURVO_RESULT SetAccuPeriod(int period);
    NURVO_RESULT SetNumMeasurements(int count);
};

#endif // NURVO_PROXIES_KYPROXYTESTBLOCKS_H
