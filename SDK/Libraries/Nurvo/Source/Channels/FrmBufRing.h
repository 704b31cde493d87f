// The host ring of whole raw SDI frames that the frame-buffer input and
// output channels keep: frames of one data format, each at the start of a
// slot of a 32-byte multiple, the rest of the slot slack. The writer moves
// the write position, the reader the read position; 4 bytes always stay
// free, so that equal positions mean empty.
#ifndef NURVO_CHANNELS_FRMBUFRING_H
#define NURVO_CHANNELS_FRMBUFRING_H

#include "Nurvo.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class FrameBufImpl;

class FrmBufRing
{
public:
    FrmBufRing() = default;
    ~FrmBufRing() { Free(); }
    FrmBufRing(const FrmBufRing&) = delete;
    FrmBufRing& operator=(const FrmBufRing&) = delete;

    // The data format of an SDI frame mode (0x1100 in the mask 0x1F00):
    // 0x4000 gives 64, else 0x10000 256, else 0x8000 128, else 32; -1 for
    // another mode.
    static int SdiModeFormat(int mode);
    // Bytes of a frame of n symbols in a data format, and of its slot.
    static int64_t FrameBytes(int64_t symbols, int format);
    static int64_t SlotBytes(int64_t symbols, int format);
    // The setup of a DMA of the port's ASI FIFO (transfer type 5 reads, 6
    // writes): the driver argument -1, every other member 0.
    static KyMatrixMemTrSetup FifoSetup(int trType);
    // An I/O configuration of the port of a frame-buffer channel in ASI
    // operation (asi) or SDI operation. A change of the I/O standard between
    // the two drops the frame buffer of SDI operation, goes to the channel's
    // base and then enters the new operation; any other configuration goes to
    // the base in ASI operation and to the frame buffer, for the port, in SDI
    // operation. Codes from 4096 up are failures.
    static NURVO_RESULT SetIoConfig(bool asi, int port, std::unique_ptr<FrameBufImpl>& frameBuf, int group,
                                    int value, int subValue, long long parXtra0, long long parXtra1,
                                    const std::function<NURVO_RESULT()>& setBase,
                                    const std::function<NURVO_RESULT(bool asi)>& enter);

    // A ring of whole slots for at least the requested bytes of frames;
    // false when out of memory or too large.
    bool Allocate(int64_t requested, int64_t frameBytes, int64_t slotBytes);
    void Free();
    // Both positions back to the start.
    void Clear() { m_Read = m_Write = 0; }
    bool IsAllocated() const { return m_pData != nullptr; }

    uint8_t* Data() const { return m_pData; }
    int64_t Size() const { return m_Size; }
    int64_t FrameLength() const { return m_FrameBytes; }
    int64_t SlotLength() const { return m_SlotBytes; }
    int64_t ReadPos() const { return m_Read.load(); }
    int64_t WritePos() const { return m_Write.load(); }
    // Bytes between the read and the write position.
    int64_t InUse() const;
    // Bytes that may still be written.
    int64_t Free4() const { return m_Size - 4 - InUse(); }
    // Bytes in use less the slack of their slots.
    int64_t DataBytes() const;
    // Bytes that may be written at the write position without a wrap.
    int64_t ContiguousFree() const;
    void AdvanceRead(int64_t bytes) { m_Read = Wrap(m_Read.load() + bytes); }
    void AdvanceWrite(int64_t bytes) { m_Write = Wrap(m_Write.load() + bytes); }

private:
    int64_t Wrap(int64_t pos) const { return m_Size > 0 ? pos % m_Size : 0; }

    uint8_t* m_pData = nullptr;
    int64_t m_Size = 0;
    int64_t m_FrameBytes = 0;
    int64_t m_SlotBytes = 0;
    std::atomic<int64_t> m_Read{0};
    std::atomic<int64_t> m_Write{0};
};

#endif // NURVO_CHANNELS_FRMBUFRING_H
