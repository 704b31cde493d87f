// Transmit engine of a block-based ASI output: written packets wait in an
// 8 MiB host ring; a conversion pass (a worker every 10 ms while sending, the
// writer itself while holding) line-codes them into the port's transmit DMA
// ring, which the firmware sends through its burst FIFO on the port and its
// double-buffer partners. With stuffing on the worker keeps the DMA ring
// filled with null packets.
#ifndef NURVO_CHANNELS_ASITXIMPL_BB2_H
#define NURVO_CHANNELS_ASITXIMPL_BB2_H

#include "Channels/AsiSdiTxImpl_Bb2.h"
#include "Channels/AsiSdiTxSlavePorts_Bb2.h"
#include "Channels/TpToAsiConvertor.h"

#include <atomic>

class IXpCritSec;
class IXpEvent;
class IXpThread;
class KyAf;
class KyPalCDMAC_Tx;
class KyPalBURSTFIFO_Tx;
class KyProxyASITXG;
class KyProxyASITXSER;
class KyProxySDITXPHY;

class AsiTxImpl_Bb2 : public AsiSdiTxImpl_Bb2
{
public:
    static constexpr int RING_SIZE = 8388608;
    static constexpr int DMA_SIZE = 8388608;
    static constexpr int STUFF_LEVEL = 2700000;

    AsiTxImpl_Bb2(IDevice* device, int index, KyProxyCORE* core);
    ~AsiTxImpl_Bb2() override;

    NURVO_RESULT ClearFlags(int mask) override;
    NURVO_RESULT ForceBlocksToIdle(bool force) override;
    NURVO_RESULT GetFifoLoad(int& load) override;
    NURVO_RESULT GetFifoSize(int& size) override;
    NURVO_RESULT GetFifoSizeMax(int& size) override;
    NURVO_RESULT GetFifoSizeTyp(int& size) override;
    NURVO_RESULT GetFlags(int& status, int& latched) override;
    NURVO_RESULT GetTsRate(int& rate) override;
    NURVO_RESULT GetTsRate(KyFraction& rate) override;
    NURVO_RESULT GetTxControl(int& control) override;
    NURVO_RESULT GetTxMode(int& mode, int& stuffing) override;
    NURVO_RESULT InitOutpChannel() override;
    NURVO_RESULT Reset(int mode) override;
    NURVO_RESULT SetFifoSize(int size) override;
    NURVO_RESULT SetIoConfig(KyIoConfig& config) override;
    NURVO_RESULT SetTsRate(int bps) override;
    NURVO_RESULT SetTsRate(KyFraction rate) override;
    NURVO_RESULT SetTsRateRatio(int, int) override { return NURVO_E_NOT_IMPLEMENTED; }
    NURVO_RESULT SetTxControl(int control) override;
    NURVO_RESULT SetTxMode(int mode, int stuffing) override;
    NURVO_RESULT SetTxPolarity(int polarity) override;
    NURVO_RESULT Write(char* data, int length) override;

private:
    NURVO_RESULT CreateAfs();
    void CleanUpAfs();
    void FreeAll();
    NURVO_RESULT IdleToHold();
    NURVO_RESULT HoldToSend();
    NURVO_RESULT SendToHold();
    NURVO_RESULT HoldToIdle();
    void StopThread();
    NURVO_RESULT WaitForBurstFifoFilled();
    NURVO_RESULT ConvertTsToAsi();
    NURVO_RESULT InsertNullPackets(int count);
    // Hands the produced code words to the DMA channel (whole 4-byte units;
    // a 2-byte rest waits for the next symbol).
    NURVO_RESULT Commit(int produced);
    // Commits a 2-byte rest, padded with a comma.
    NURVO_RESULT CommitPending();
    static void ThreadEntry(void* engine);
    void ThreadMain();
    int Used() const;
    void CopyIn(const char* data, int length);

    KyFraction m_TsRate{0, 1};
    std::atomic<int> m_TxCtrl{1};
    int m_TxMode = 17;
    int m_Stuffing = 0;
    TpToAsiConvertor* m_pConverter = nullptr;
    IXpCritSec* m_pStateLock = nullptr;
    IXpCritSec* m_pRingLock = nullptr;
    int m_FifoSize = RING_SIZE;
    std::atomic<int> m_HoldCount{0};
    unsigned char* m_pRing = nullptr;
    unsigned char* m_pRingEnd = nullptr;
    std::atomic<unsigned char*> m_pRead{nullptr};
    std::atomic<unsigned char*> m_pWrite{nullptr};
    IXpThread* m_pThread = nullptr;
    IXpEvent* m_pStarted = nullptr;
    IXpEvent* m_pData = nullptr;
    std::atomic<bool> m_Stop{false};
    bool m_ThreadRunning = false;
    std::atomic<bool> m_Underflow{false};
    std::atomic<bool> m_UnderflowLatched{false};
    bool m_AfsAcquired = false;
    KyAf* m_pAfDma = nullptr;
    KyAf* m_pAfAsiSdiTx = nullptr;
    AsiSdiTxSlavePorts_Bb2 m_SlavePorts;
    int m_BurstFifoSize = 0;
    int m_Pending = 0;              // bytes produced but not yet handed over
    KyPalCDMAC_Tx* m_pCdmac = nullptr;
    KyPalBURSTFIFO_Tx* m_pBurstFifo = nullptr;
    KyProxyASITXG* m_pAsiTx = nullptr;
    KyProxyASITXSER* m_pAsiSer = nullptr;
    KyProxySDITXPHY* m_pSdiPhy = nullptr;
};

#endif // NURVO_CHANNELS_ASITXIMPL_BB2_H
