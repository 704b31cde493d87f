// The protocol layers of a DMA channel: a ring buffer in host memory that
// the layer owns and registers with the channel, the host's offset into it,
// load and free space from the device's offset, copies with the ring's
// wrap-around, and the channel's receive or transmit control.
//
// The device works on the other side of the ring concurrently: its offset
// is read anew for every load, free-space and copy computation. Calls on one
// layer must not overlap, except that the load and free-space queries may
// run on another thread while one thread moves the host offset (the
// software modulator's copy thread writes while its owner asks for the load).
#ifndef NURVO_PROXIES_KYPALCDMAC_H
#define NURVO_PROXIES_KYPALCDMAC_H

#include "Proxies/KyAf.h"
#include "Proxies/KyProxyDataPath.h"

#include <atomic>

// Ring copies shared by the layers of host rings: n bytes between the ring at
// an offset and a buffer, in at most two pieces.
bool KyRingAligned(const void* data);
void KyRingCopyOut(const unsigned char* ring, unsigned size, unsigned offset, unsigned char* to, unsigned n);
void KyRingCopyIn(unsigned char* ring, unsigned size, unsigned offset, const unsigned char* from, unsigned n);
// The checks and copy of a read of n bytes at the host offset of a ring that
// holds load bytes: 4110 for a length that is negative, not a multiple of 4
// or above the load, 4105 for a destination that is not 4-byte aligned.
NURVO_RESULT KyRingPeek(const unsigned char* ring, unsigned size, unsigned host, unsigned load, unsigned char* to,
                        int n);

// What both directions share: the ring and its registration.
class KyPalCDMAC : public KyPalSpecific<KyProxyCDMAC>
{
public:
    // Runs CleanUp.
    ~KyPalCDMAC() override;

    // Allocates a ring of whole granules of at least size bytes, registers
    // it and sets test mode 0; a failure leaves no ring.
    NURVO_RESULT Init(int size);
    // Idles the block, unregisters and frees the ring; always 0.
    NURVO_RESULT CleanUp();
    NURVO_RESULT GetBufSize(int& size) const;
    NURVO_RESULT GetMaxLoad(int& maxLoad) const;
    NURVO_RESULT ClearReorderBufMinMax();

protected:
    KyPalCDMAC(KyProxy& proxy, KyProxyCDMAC::DmaDirection direction);
    // The host offset moved to the value: the layer's offset, then the
    // block's (receive: read offset; transmit: write offset).
    NURVO_RESULT MoveHostOffset(unsigned offset);
    NURVO_RESULT SendHostOffset(unsigned offset);
    NURVO_RESULT DeviceOffset(unsigned& offset);

    KyProxyCDMAC::DmaDirection m_Direction;
    unsigned char* m_pRing = nullptr;
    int m_BufSize = 0;
    int m_MaxLoad = 0;
    // Receive: read offset; transmit: write offset. Atomic for the queries
    // of other threads.
    std::atomic<unsigned> m_HostOffset{0};
};

// The receive direction: the device writes the ring, the host reads it.
class KyPalCDMAC_Rx : public KyPalCDMAC
{
public:
    enum RxControl : int { RX_IDLE = 0, RX_RECEIVE = 1 };

    explicit KyPalCDMAC_Rx(KyProxy& proxy) : KyPalCDMAC(proxy, KyProxyCDMAC::DMA_RX) {}

    NURVO_RESULT GetDmaBufPtr(const unsigned char*& buffer) const;
    // 0 while idle, without a request.
    NURVO_RESULT GetLoad(int& load);
    NURVO_RESULT GetReadOffset(unsigned& offset) const;
    NURVO_RESULT GetWriteOffset(unsigned& offset);
    // The data at the read offset: the load and the bytes up to the ring's
    // end; null while idle or when the load cannot be read.
    const unsigned char* GetReadPointer(int& load, int& contiguous);
    const unsigned char* GetReadPointer(int& load);
    const unsigned char* GetReadPointer();
    // Copies n bytes without consuming them.
    NURVO_RESULT Peek(unsigned char* buffer, int n);
    // Copies and consumes n bytes.
    NURVO_RESULT Read(unsigned char* buffer, int n);
    // Consumes step bytes: at most the load (4110 otherwise).
    NURVO_RESULT Seek(int step);
    NURVO_RESULT SetReadOffset(unsigned offset);
    NURVO_RESULT SetRxControl(int control);
    NURVO_RESULT GetRxControl(int& control) const;
    NURVO_RESULT SetTestMode(KyProxyCDMAC::DmaTestMode mode);
    NURVO_RESULT IssueChannelFlush();
    NURVO_RESULT GetReorderBufLoad(int& load, int& extreme);
    NURVO_RESULT GetProfiling(KyProxyCDMAC::DmaProfiling& profiling);

private:
    NURVO_RESULT LoadOf(unsigned& device, unsigned& load);

    int m_RxControl = RX_IDLE;
};

// The transmit direction: the host writes the ring, the device reads it.
class KyPalCDMAC_Tx : public KyPalCDMAC
{
public:
    enum TxControl : int { TX_IDLE = 1, TX_HOLD = 2, TX_SEND = 3 };

    explicit KyPalCDMAC_Tx(KyProxy& proxy) : KyPalCDMAC(proxy, KyProxyCDMAC::DMA_TX) {}

    NURVO_RESULT GetDmaBufPtr(unsigned char*& buffer) const;
    // The room the host may fill: never more than the maximum load minus the
    // load, nor within 4 bytes of the device's read offset. While idle the
    // maximum load, without a request.
    NURVO_RESULT GetFree(int& free);
    NURVO_RESULT GetFree(int& free, int& contiguous);
    NURVO_RESULT GetLoad(int& load);
    NURVO_RESULT GetReadOffset(unsigned& offset);
    NURVO_RESULT GetWriteOffset(unsigned& offset) const;
    // The ring at an offset (at most the ring size) and the bytes up to its
    // end; null without a ring or beyond it.
    unsigned char* GetAt(unsigned offset, int& contiguous);
    unsigned char* GetAt(unsigned offset);
    // The ring at the write offset; null while idle or when the free space
    // cannot be read.
    unsigned char* GetWritePointer(int& free, int& contiguous);
    unsigned char* GetWritePointer();
    // Copies n bytes into the free space and hands them to the device.
    NURVO_RESULT Write(const unsigned char* data, int n);
    // Hands step bytes the host wrote itself to the device: at most the free
    // space (4110 otherwise).
    NURVO_RESULT Seek(int step);
    NURVO_RESULT SetWriteOffset(unsigned offset);
    NURVO_RESULT SetTxControl(int control);
    NURVO_RESULT GetTxControl(int& control) const;
    NURVO_RESULT SetTestMode(KyProxyCDMAC::DmaTestMode mode);
    NURVO_RESULT IssueChannelFlush();
    NURVO_RESULT GetReorderBufLoad(int& load, int& extreme);
    NURVO_RESULT GetReorderBufSize(int& size);
    NURVO_RESULT GetProfiling(KyProxyCDMAC::DmaProfiling& profiling);

private:
    // The writable room (free) from the device's read offset.
    NURVO_RESULT FreeOf(unsigned& device, unsigned& free);

    int m_TxControl = TX_IDLE;
};

#endif // NURVO_PROXIES_KYPALCDMAC_H
