// Input channel on an SDI matrix port. With the I/O standard ASI the port's
// transport stream is read from its FIFO by DMA; with any other standard an
// embedded frame buffer receives the port's frames and a receive thread
// copies each whole raw frame into a host ring, which Read delivers as a
// stream of whole frames in the data format of the receive mode.
#ifndef NURVO_CHANNELS_FRMBUFINPCHANNEL_H
#define NURVO_CHANNELS_FRMBUFINPCHANNEL_H

#include "Channels/FrmBufRing.h"
#include "Channels/NonIpInpChannel.h"

#include <atomic>
#include <memory>

class FrameBufImpl;
class IXpCritSec;
class IXpEvent;
class IXpThread;

class FrmBufInpChannel : public NonIpInpChannel
{
public:
    static constexpr int MaxFifoBytes = 50331648;

    explicit FrmBufInpChannel(int port);
    ~FrmBufInpChannel() override;

    NURVO_RESULT DetectIoStd(int& value, int& subValue) override;
    NURVO_RESULT InitInpChannel(IDevice* device, bool exclusive) override;
    NURVO_RESULT SetIoConfig(int group, int value, int subValue, long long parXtra0,
                             long long parXtra1) override;
    using NonIpInpChannel::SetIoConfig;
    NURVO_RESULT SetLoopBackMode(int mode) override;
    NURVO_RESULT ClearFlags(int flags) override;
    NURVO_RESULT Equalise(int mode) override;
    NURVO_RESULT FindFrame(unsigned int* frame, unsigned int* start, int& count, bool& found) override;
    NURVO_RESULT GetFifoLoad(int& load) override;
    NURVO_RESULT GetFlags(int& status, int& latched) override;
    NURVO_RESULT GetFrame(unsigned int* frame, int& count, bool& found) override;
    NURVO_RESULT GetMaxFifoSize(int& size) override;
    NURVO_RESULT GetRxControl(int& control) override;
    NURVO_RESULT GetRxMode(int& mode) override;
    NURVO_RESULT GetStatus(int& packetSize, int& numInv, int& clkDet, int& asiLock, int& rateOk,
                           int& asiInv) override;
    NURVO_RESULT GetTsRateBps(int& rate) override;
    NURVO_RESULT IsValidFrameMode(bool& valid, int& unit) override;
    NURVO_RESULT LedControl(int state) override;
    NURVO_RESULT PolarityControl(int polarity) override;
    NURVO_RESULT Read(char* buffer, int numBytes) override;
    NURVO_RESULT Reset(int mode) override;
    NURVO_RESULT SetRxControl(int control) override;
    NURVO_RESULT SetRxMode(int mode) override;
    NURVO_RESULT GetStatistics(int count, KyStatistic* statistics) override;

    // The frame buffer of SDI operation (null in ASI operation).
    FrameBufImpl* FrameBuffer() const { return m_pFrameBuf.get(); }

private:
    bool IsAsi() const { return IoStdValue() == 34; }
    NURVO_RESULT AttachFrameBuffer();
    // The default receive mode of ASI or SDI operation, and in SDI
    // operation the frame buffer on the port.
    NURVO_RESULT EnterOperation(bool asi);
    NURVO_RESULT ResizeFifo();
    NURVO_RESULT StartThread();
    void StopThread();
    static void ThreadEntry(void* self);
    void ReceiveLoop();
    // One frame from the frame buffer into the ring; false when the ring
    // has no room for it.
    bool ReceiveFrame(long long frame);
    NURVO_RESULT AsiDma(char* buffer, int size);
    NURVO_RESULT ReadAsi(char* buffer, int numBytes);

    std::unique_ptr<FrameBufImpl> m_pFrameBuf;
    IXpThread* m_pThread = nullptr;
    IXpEvent* m_pStop = nullptr;
    IXpCritSec* m_pLock = nullptr;
    FrmBufRing m_Ring;
    int64_t m_RequestedSize = MaxFifoBytes;
    int64_t m_FrameLeft = 0;
    int m_DmaAlign = 32;
    int m_RxControl = 0;
    int m_DataFormat = 64;
    std::atomic<bool> m_Overflow{false};
    std::atomic<bool> m_OverflowLatched{false};
    alignas(64) unsigned char m_Bounce[128] = {};
    int m_BounceCount = 0;
    int m_BounceStart = 0;
};

#endif // NURVO_CHANNELS_FRMBUFINPCHANNEL_H
