// SDI receive engine of block-based ASI/SDI inputs: one matrix row on the
// port delivers every received frame; the engine keeps the frames' raw SDI
// data in a ring of whole frame slots and serves the frame-reading
// operations of the input channel. Its own receiver block serves video
// standard detection and status.
#ifndef NURVO_CHANNELS_SDIRXIMPL_BB2_H
#define NURVO_CHANNELS_SDIRXIMPL_BB2_H

#include "Channels/AsiSdiRxImpl_Bb2.h"
#include "Matrix/HdSdiUtil.h"
#include "Nurvo.h"

#include <atomic>
#include <mutex>

class KyAf;
class KyPalSDIRX;

class SdiRxImpl_Bb2 : public AsiSdiRxImpl_Bb2
{
public:
    SdiRxImpl_Bb2(IDevice* device, int port, KyProxyCORE* core);
    ~SdiRxImpl_Bb2() override;

    NURVO_RESULT ClearFlags(int latched) override;
    NURVO_RESULT DetectIoStd(int& value, int& subValue) override;
    NURVO_RESULT FindFrame(unsigned int* frame, unsigned int* dest, int& count, bool& found) override;
    NURVO_RESULT GetFifoLoad(int& load) override;
    NURVO_RESULT GetFlags(int& status, int& latched) override;
    NURVO_RESULT GetFrame(unsigned int* frame, int& count, bool& found) override;
    NURVO_RESULT GetMaxFifoSize(int& size) override;
    NURVO_RESULT GetRxControl(int& control) override;
    NURVO_RESULT GetRxMode(int& mode) override;
    NURVO_RESULT GetStatistics(int count, KyStatistic* statistics) override;
    NURVO_RESULT GetStatus(int& packetSize, int& numInv, int& clkDet, int& asiLock, int& rateOk,
                           int& asiInv) override;
    NURVO_RESULT InitInpChannel(bool exclusive) override;
    NURVO_RESULT InvalidateCachedSettings() override;
    NURVO_RESULT IsValidFrameMode(bool& valid, int& frameMode) override;
    NURVO_RESULT PolarityControl(int polarity) override;
    // Waits for the bytes; ends with NURVO_E_CANCELLED when reception stops
    // or the channel detaches meanwhile, and at once with NURVO_E_IDLE while
    // not receiving.
    NURVO_RESULT Read(char* buffer, int numBytes) override;
    NURVO_RESULT Reset(int mode) override;
    NURVO_RESULT SetIoConfig(KyIoConfig& config) override;
    NURVO_RESULT SetRxControl(int control) override;
    NURVO_RESULT SetRxMode(int mode) override;

    static constexpr int FifoSizeDefault = 0x3000000;

private:
    static void OnNewFrameEntry(KyMxData* data, void* engine);
    void OnNewFrame(KyMxData* data);
    NURVO_RESULT ResizeRxFifo(int size);
    void FreeFifo();
    NURVO_RESULT RxIdle2Receive();
    NURVO_RESULT RxReceive2Idle();
    NURVO_RESULT ConfigureTheMatrix();
    int Load() const;
    void DeleteAf();

    unsigned char* m_pFifoBuf = nullptr;
    unsigned char* m_pFifoEnd = nullptr;
    int m_FifoBufSize = 0;
    std::atomic<unsigned char*> m_pRead{nullptr};
    std::atomic<unsigned char*> m_pWrite{nullptr};
    int m_FifoSizeReq = FifoSizeDefault;
    int m_FrameBytesLeft = 0;
    int m_FrameSize = 0;
    int m_PayloadSize = 0;
    int m_SdiFormat = 64;
    int m_DataFormat = 1;
    int m_BitsPerSymbol = 10;
    std::atomic<bool> m_Overflow{false};
    std::atomic<bool> m_OverflowLatched{false};
    std::atomic<long long> m_NumFrames{0};
    KyIoConfig m_IoStdConfig;
    int m_RxCtrl = 0;
    int m_RxMode = 0x5100;
    bool m_Scale12gTo3g = false;
    KyAf* m_pAf = nullptr;
    bool m_ExclAccess = false;
    KyPalSDIRX* m_pSdiRx = nullptr;
    KyMxProcess m_MxProcess;
    int m_Row = 0;
    // A reader waiting for data holds the read lock; a stop raises the
    // cancel flag first.
    std::mutex m_ReadLock;
    std::atomic<bool> m_Cancel{false};
};

#endif // NURVO_CHANNELS_SDIRXIMPL_BB2_H
