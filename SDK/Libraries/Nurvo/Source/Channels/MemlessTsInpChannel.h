// Transport-stream input of a port whose receiver has no FIFO memory (the
// AV-encoder ports): the hardware writes 212-byte packet records cyclically
// into a host buffer shared with the driver; the channel follows the
// driver's transfer count, checks each record and moves the packets it
// accepts, in the layout of the receive mode, into a software FIFO from
// which the application reads. The processing runs in the caller's thread.
//
// Record: bytes 0-3 time stamp, 4-207 packet area, 208 flags (high nibble 5;
// bit 3 in sync), 209 packet length, 210-211 not interpreted here.
#ifndef NURVO_CHANNELS_MEMLESSTSINPCHANNEL_H
#define NURVO_CHANNELS_MEMLESSTSINPCHANNEL_H

#include "Channels/InpChannel.h"
#include "Hal/TsRxMemless.h"

#include <atomic>
#include <cstdint>

class IXpCritSec;

class MemlessTsInpChannel : public InpChannel
{
public:
    static constexpr int RecordSize = 212;
    static constexpr int DmaBufSize = 8388416;       // 39,568 records
    static constexpr int FifoSize = 8388608;

    // detaching: the public channel's detach flag, which ends a waiting read
    // (may be null).
    explicit MemlessTsInpChannel(int port, const bool* detaching = nullptr);
    ~MemlessTsInpChannel() override;

    NURVO_RESULT InitInpChannel(IDevice* device, bool exclusive) override;
    NURVO_RESULT CheckReadParameters(char* buffer, int length) override;
    NURVO_RESULT ClearFlags(int flags) override;
    NURVO_RESULT GetFifoLoad(int& load) override;
    NURVO_RESULT GetFlags(int& flags, int& latched) override;
    NURVO_RESULT GetMaxFifoSize(int& size) override;
    NURVO_RESULT GetRxControl(int& control) override;
    NURVO_RESULT GetRxMode(int& mode) override;
    NURVO_RESULT GetStatus(int& packetSize, int& numInv, int& clkDet, int& asiLock, int& rateOk,
                           int& asiInv) override;
    NURVO_RESULT GetTsRateBps(int& rate) override;
    NURVO_RESULT Read(char* buffer, int length) override;
    NURVO_RESULT Reset(int mode) override;
    NURVO_RESULT SetRxControl(int control) override;
    NURVO_RESULT SetRxMode(int mode) override;
    NURVO_RESULT SetLoopBackMode(int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT WriteLoopBackData(char*, int) override { return NURVO_E_NOT_SUPPORTED; }

    // Internal: one processing pass over the records the driver's transfer
    // count shows; the pass for a given count (the count as the driver
    // reports it, 32 bits, wrapping); one record.
    NURVO_RESULT ProcessDmaBuf();
    NURVO_RESULT ProcessTransferCount(uint32_t count);
    void ProcessPacket(const unsigned char* record);

    // The software FIFO and the shared buffer, as initialisation makes them
    // (NURVO_E_OUT_OF_MEM when either cannot be had).
    NURVO_RESULT AllocateBuffers();
    // The shared buffer the hardware writes (null before initialisation),
    // the bytes the FIFO holds, and as many taken from it (no more than it
    // holds; false otherwise).
    unsigned char* DmaBuffer() { return m_pDmaBuf; }
    int FifoLoad() const;
    bool TakeFromFifo(char* buffer, int length);
    // The channel's own flags (2 overflow, 4 sync error), without the
    // hardware's and without a processing pass.
    void OwnFlags(int& flags, int& latched);

private:
    void CopyFromFifo(char* buffer, int length);
    void WriteToFifo(const unsigned char* data, int length);

    const bool* m_pDetaching;
    TsRxMemless m_RxBlock;
    std::atomic<int> m_RxControl{0};
    int m_RxMode = 17;
    unsigned char* m_pFifoStart = nullptr;
    unsigned char* m_pFifoEnd = nullptr;
    int m_FifoSize = 0;
    // Only the reader moves the read pointer, only the processing the write
    // pointer; each reads the other's.
    std::atomic<unsigned char*> m_pRead{nullptr};
    std::atomic<unsigned char*> m_pWrite{nullptr};
    IXpCritSec* m_pLock = nullptr;
    unsigned char* m_pDmaBuf = nullptr;
    uint32_t m_LastTransferCount = 0;
    int64_t m_TotalBytes = 0;
    int64_t m_ProcessedBytes = 0;
    bool m_Overflow = false;
    bool m_OverflowLatched = false;
    bool m_SyncError = false;
    bool m_SyncErrorLatched = false;
    std::atomic<bool> m_Stopped{false};
    bool m_ExclusiveTaken = false;
};

#endif // NURVO_CHANNELS_MEMLESSTSINPCHANNEL_H
