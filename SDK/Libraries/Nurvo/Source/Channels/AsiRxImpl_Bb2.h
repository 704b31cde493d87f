// Receive engine of a block-based ASI input: a worker drains the port's
// receive DMA ring of transparent-packet records every 10 ms, converts them
// into the packets of the receive mode and queues them in an 8 MiB ring that
// Read empties.
#ifndef NURVO_CHANNELS_ASIRXIMPL_BB2_H
#define NURVO_CHANNELS_ASIRXIMPL_BB2_H

#include "Channels/AsiSdiRxImpl_Bb2.h"
#include "Channels/TrpFmtConverter.h"

#include <atomic>

class IXpCritSec;
class IXpEvent;
class IXpThread;
class KyAf;
class KyPalCDMAC_Rx;
class KyPalBURSTFIFO_Rx;
class KyProxyASIRX;

// Connects three parties: the hardware objects that fill the DMA buffer, the converter that calls
// back through IConverterOutput, and the caller of Read. The expected order is InitInpChannel,
// SetRxMode while idle, SetRxControl(1), then Read from one thread.
class AsiRxImpl_Bb2 : public AsiSdiRxImpl_Bb2, public IConverterOutput
{
public:
    // Ring size in bytes; four of them stay unused, so the largest load is 8388604.
    static constexpr int FIFO_SIZE = 0x800000;
    // Size requested for the DMA buffer, a quarter of the ring.
    static constexpr int DMA_SIZE = 0x200000;

    AsiRxImpl_Bb2(IDevice* device, int index, KyProxyCORE* core);
    ~AsiRxImpl_Bb2() override;

    NURVO_RESULT ClearFlags(int latched) override;
    NURVO_RESULT GetFifoLoad(int& load) override;
    NURVO_RESULT GetFlags(int& status, int& latched) override;
    NURVO_RESULT GetMaxFifoSize(int& size) override;
    NURVO_RESULT GetRxControl(int& control) override;
    NURVO_RESULT GetRxMode(int& mode) override;
    NURVO_RESULT GetStatus(int& packetSize, int& numInv, int& clkDet, int& asiLock, int& rateOk,
                           int& asiInv) override;
    NURVO_RESULT GetTsRateBps(int& rate) override;
    NURVO_RESULT GetViolCount(int& count) override;
    NURVO_RESULT InitInpChannel(bool exclusive) override;
    NURVO_RESULT InvalidateCachedSettings() override { return NURVO_OK; }
    NURVO_RESULT PolarityControl(int polarity) override;
    NURVO_RESULT Read(char* buffer, int numBytes) override;
    NURVO_RESULT Reset(int mode) override;
    NURVO_RESULT SetIoConfig(KyIoConfig& config) override;
    NURVO_RESULT SetRxControl(int control) override;
    NURVO_RESULT SetRxMode(int mode) override;

    // The converter's sink.
    int Free() const override;
    void Write(KyTimeOfDay const& time, int tag, unsigned char const* data, int length) override;

private:
    NURVO_RESULT CreateAfs(bool exclusive);
    void CleanUpAfs();
    NURVO_RESULT ProcessDmaBuf();
    static void ProcessDmaBufThreadEntry(void* engine);
    int Load() const;
    void StopWorker();
    void FreeFifo();

    // True while both hardware objects are held exclusively; the control and read methods refuse
    // to work without it.
    bool m_ExclAccess = false;
    KyAf* m_pAfDma = nullptr;
    KyAf* m_pAfAsiSdiRx = nullptr;
    // 0 idle, 1 receiving. Written under the lock but atomic, because Read and GetFifoLoad test it
    // without the lock.
    std::atomic<int> m_RxCtrl{0};
    int m_RxMode = 17;
    // Null if it could not be set up, in which case InitInpChannel fails.
    IXpCritSec* m_pLock = nullptr;
    unsigned char* m_pFifoBuf = nullptr;
    unsigned char* m_pFifoEnd = nullptr;
    int m_FifoSize = FIFO_SIZE;
    // Advanced by the reader and m_pWrite by the converter's output; a start or stop sets both
    // back to the beginning of the ring.
    std::atomic<unsigned char*> m_pRead{nullptr};
    std::atomic<unsigned char*> m_pWrite{nullptr};
    // This and the next two pointers belong to the objects above and become invalid when those are
    // deleted.
    KyPalCDMAC_Rx* m_pCdmac = nullptr;
    KyPalBURSTFIFO_Rx* m_pBurstFifo = nullptr;
    KyProxyASIRX* m_pAsiRx = nullptr;
    IXpThread* m_pThread = nullptr;
    IXpEvent* m_pStopEvent = nullptr;
    TrpFmtConverter m_Converter;
    // A waiting read ends with NURVO_E_CANCELLED when the engine goes.
    std::atomic<bool> m_Closing{false};
};

#endif // NURVO_CHANNELS_ASIRXIMPL_BB2_H
