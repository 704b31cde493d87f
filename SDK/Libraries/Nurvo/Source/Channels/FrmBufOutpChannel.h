// Output channel on an SDI matrix port. With the I/O standard ASI written
// packets are packed into a bounce buffer and sent to the port's FIFO by
// DMA; with any other standard the application writes a stream of whole raw
// SDI frames, which the channel aligns on frame starts and keeps in a host
// ring, and a transmit thread writes each into the next frame of an
// embedded frame buffer's ring.
#ifndef NURVO_CHANNELS_FRMBUFOUTPCHANNEL_H
#define NURVO_CHANNELS_FRMBUFOUTPCHANNEL_H

#include "Channels/FrmBufRing.h"
#include "Channels/NonIpOutpChannel.h"

#include <atomic>
#include <memory>

class FrameBufImpl;
class IXpCritSec;
class IXpEvent;
class IXpThread;

class FrmBufOutpChannel : public NonIpOutpChannel
{
public:
    static constexpr int MaxFifoBytes = 67108864;
    static constexpr int TypFifoBytes = 50331648;
    static constexpr int BounceBytes = 0x40020;

    explicit FrmBufOutpChannel(int port);
    ~FrmBufOutpChannel() override;

    NURVO_RESULT InitOutpChannel(IDevice* device) override;
    NURVO_RESULT SetIoConfig(int group, int value, int subValue, long long parXtra0,
                             long long parXtra1) override;
    using NonIpOutpChannel::SetIoConfig;
    NURVO_RESULT SetLoopBackMode(int mode) override;
    NURVO_RESULT ClearFlags(int flags) override;
    NURVO_RESULT GetExitLoad(int& load) override;
    NURVO_RESULT GetExtClkFreq(int& frequency) override;
    NURVO_RESULT GetFifoLoad(int& load) override;
    using NonIpOutpChannel::GetFifoLoad;
    NURVO_RESULT GetFifoSize(int& size) override;
    NURVO_RESULT GetFifoSizeMax(int& size) override;
    NURVO_RESULT GetFifoSizeTyp(int& size) override;
    NURVO_RESULT GetFlags(int& status, int& latched) override;
    NURVO_RESULT GetTsRate(int& rate) override;
    using NonIpOutpChannel::GetTsRate;
    NURVO_RESULT GetTxControl(int& control) override;
    NURVO_RESULT GetTxMode(int& txMode, int& stuffMode) override;
    NURVO_RESULT LedControl(int state) override;
    NURVO_RESULT Reset(int mode) override;
    NURVO_RESULT SetFifoSize(int size) override;
    NURVO_RESULT SetTsRate(int rate) override;
    using NonIpOutpChannel::SetTsRate;
    NURVO_RESULT SetTsRateRatio(int numerator, int denominator) override;
    NURVO_RESULT SetTxControl(int control) override;
    NURVO_RESULT SetTxMode(int txMode, int stuffMode) override;
    NURVO_RESULT SetTxPolarity(int polarity) override;
    NURVO_RESULT Write(char* buffer, int numBytes) override;
    using NonIpOutpChannel::Write;

    FrameBufImpl* FrameBuffer() const { return m_pFrameBuf.get(); }

private:
    bool IsAsi() const { return m_IoStd == 34; }
    NURVO_RESULT AttachFrameBuffer();
    // Enters ASI or SDI operation with the I/O standard value: the default
    // transmit mode and FIFO size of the operation.
    NURVO_RESULT EnterOperation(bool asi, int ioStd);
    // SDI operation.
    NURVO_RESULT WriteSdi(const char* buffer, int numBytes);
    // Whether a window of the frame's first timing words starts at data.
    bool IsFrameStart(const unsigned char* data);
    int WindowBytes() const;
    // Consumes input up to a frame start; false when the input ran out.
    bool FindFrameStart(const char*& data, int& left);
    NURVO_RESULT DoWrite(const char* data, int64_t bytes, bool copy);
    int64_t LoadEstimate();
    void SetReference(int64_t frames);
    NURVO_RESULT StartThread();
    void StopThread();
    static void ThreadEntry(void* self);
    void TransmitLoop();
    void WriteSlot(long long frame);
    // ASI operation.
    NURVO_RESULT WriteAsi(const char* buffer, int numBytes);
    NURVO_RESULT WriteAsiChunk(const char* buffer, int numBytes);
    NURVO_RESULT SendBounce(bool all);

    std::unique_ptr<FrameBufImpl> m_pFrameBuf;
    IXpThread* m_pThread = nullptr;
    IXpEvent* m_pStop = nullptr;
    IXpEvent* m_pStarted = nullptr;
    IXpCritSec* m_pLock = nullptr;
    FrmBufRing m_Ring;
    int m_FifoSize = TypFifoBytes;
    int64_t m_FrameLeft = 0;
    // Reference point of the load estimate.
    uint64_t m_RefCount = 0;
    int64_t m_RefInFlight = 0;
    int64_t m_RefWritten = 0;
    double m_FramesPerSec = 25.0;
    int m_DataFormat = 128;
    std::atomic<bool> m_Underflow{false};
    std::atomic<bool> m_UnderflowLatched{false};
    std::atomic<bool> m_Late{false};
    std::atomic<bool> m_LateLatched{false};
    unsigned char m_Carry[32] = {};
    int m_CarryCount = 0;
    int m_FieldSearch = 0;
    unsigned char* m_pBounce = nullptr;
    int m_BounceCount = 0;
    int m_PacketLeft = 0;
};

#endif // NURVO_CHANNELS_FRMBUFOUTPCHANNEL_H
