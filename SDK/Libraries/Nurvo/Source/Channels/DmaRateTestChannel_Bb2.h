// The DMA rate test of one port of a block-based device. For a receive port
// the port's test source produces pattern data into the burst FIFO and the
// DMA channel writes it into a 16 MiB host ring that nobody reads (DMA test
// mode 2); for a transmit port the DMA channel reads the ring into the burst
// FIFO and the test sink consumes it. Over- and underflow counters, the
// FIFO's extremes and the DMA profiling counters show whether the path keeps
// up.
#ifndef NURVO_CHANNELS_DMARATETESTCHANNEL_BB2_H
#define NURVO_CHANNELS_DMARATETESTCHANNEL_BB2_H

#include "Proxies/KyPalCDMAC.h"
#include "Proxies/KyPalFifo.h"
#include "Proxies/KyProxyTestBlocks.h"

class IDevice;

class DmaRateTestChannel_Bb2
{
public:
    explicit DmaRateTestChannel_Bb2(int port) : m_PortIndex(port) {}
    // Runs CleanUp.
    virtual ~DmaRateTestChannel_Bb2();

    // Takes the port's DMA function; with testEnabled also exclusive access
    // and the port's DMA test mode. A failure cleans up completely.
    NURVO_RESULT InitChannel(IDevice* device, bool testEnabled);
    void CleanUp();
    bool IsAttached() const;

    NURVO_RESULT ClearBurstFifoMax();
    NURVO_RESULT ClearProfiling();
    NURVO_RESULT GetBurstFifoStatus(int& free, int& load, int& third, int& fourth);
    NURVO_RESULT GetBurstFifoSize(int& size);
    NURVO_RESULT GetDataErrorCnt(unsigned& count);
    NURVO_RESULT GetDataRate(long long& rate);
    NURVO_RESULT GetProfiling(uint64_t& a, uint64_t& b, uint64_t& c, uint64_t& d);
    NURVO_RESULT GetTestInterval(int& interval);
    NURVO_RESULT GetUnderOverflowCnt(unsigned& count);
    NURVO_RESULT RunRxTest(long long rate, int interval, unsigned& overflows);
    NURVO_RESULT RunTxTest(long long rate, int interval, unsigned& underflows, unsigned& errors);
    NURVO_RESULT SetCheckData(bool check);
    NURVO_RESULT SetDataPattern(int pattern);
    NURVO_RESULT SetDataRate(long long rate);
    NURVO_RESULT SetTestInterval(int interval);
    NURVO_RESULT StartTest();
    NURVO_RESULT StopTest();
    NURVO_RESULT WaitTestInterval();

private:
    // The layers of the port's direction.
    KyPalCDMAC* Dma() const;
    KyPalBURSTFIFO* Fifo() const;
    NURVO_RESULT SetTestBlockMode(KyOperationalMode mode);
    NURVO_RESULT SetDmaTestMode(bool on);
    NURVO_RESULT SetDmaControl(bool on);
    NURVO_RESULT StartRx();
    NURVO_RESULT StartTx();
    NURVO_RESULT StopBlocks();

    bool m_TestEnabled = false;
    bool m_Running = false;
    bool m_Receive = false;
    int m_PortIndex;
    IDevice* m_pDevice = nullptr;
    KyAf* m_pAf = nullptr;
    KyPalCDMAC_Rx* m_pRxDma = nullptr;
    KyPalBURSTFIFO_Rx* m_pRxFifo = nullptr;
    KyProxyCONSTSINK* m_pSink = nullptr;
    KyPalCDMAC_Tx* m_pTxDma = nullptr;
    KyPalBURSTFIFO_Tx* m_pTxFifo = nullptr;
    KyProxyCONSTSOURCE* m_pSource = nullptr;
    int m_Reserve = 0;
    int m_ReorderBufSize = 0;
    int m_BurstFifoSize = 0;
    // This attach set the port's DMA test mode (and resets it).
    bool m_TestModeSet = false;
};

#endif // NURVO_CHANNELS_DMARATETESTCHANNEL_BB2_H
