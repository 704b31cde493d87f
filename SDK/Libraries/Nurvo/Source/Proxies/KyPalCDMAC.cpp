/*
 * Moves data between the host and a DMA channel through a ring in host memory. The base class
 * allocates the ring, registers it with the block and tracks the host's offset; the device's
 * offset is fetched from the proxy when needed. The receive layer takes the distance from host to
 * device as load, while the transmit layer turns the opposite distance into free space. Init must
 * succeed before a channel leaves idle, and leaving idle sets the host offset to 0. Reads and
 * writes copy first and then send the new offset, which passes the bytes to the other side.
 */
#include "Proxies/KyPalCDMAC.h"

#include "Util/Utility.h"
#include "Xp/XpUtil.h"


#include <algorithm>
#include <cstring>

namespace {

// Both the alignment of the ring and the unit in which the channel's granularity is counted.
constexpr int PageSize = 4096;

} // namespace

// Tests the two low address bits: 0x1004 passes, 0x1006 does not.
bool KyRingAligned(const void* data)
{
    return (reinterpret_cast<uintptr_t>(data) & 3) == 0;
}

// The caller must keep offset within the ring and n no larger than size, as nothing is checked
// here. With size 4096, offset 4000 and n 200, the first piece is 96 bytes and the remaining 104
// come from the ring's start.
void KyRingCopyOut(const unsigned char* ring, unsigned size, unsigned offset, unsigned char* to, unsigned n)
{
    const unsigned first = std::min(n, size - offset);
    std::memcpy(to, ring + offset, first);
    if (n > first)
        std::memcpy(to + first, ring, n - first);
}

// The mirror of KyRingCopyOut, with the same preconditions: the source is read straight through
// and only the ring side wraps.
void KyRingCopyIn(unsigned char* ring, unsigned size, unsigned offset, const unsigned char* from, unsigned n)
{
    const unsigned first = std::min(n, size - offset);
    std::memcpy(ring + offset, from, first);
    if (n > first)
        std::memcpy(ring, from + first, n - first);
}

NURVO_RESULT KyRingPeek(const unsigned char* ring, unsigned size, unsigned host, unsigned load, unsigned char* to,
                        int n)
{
    // The negative test must come first, because the cast would turn a negative length into a huge
    // unsigned one. A length of 0 is accepted and copies nothing, though the destination must
    // still be aligned.
    if (n < 0 || (n & 3) != 0 || static_cast<unsigned>(n) > load)
        return NURVO_E_INVALID_SIZE;
    if (!KyRingAligned(to))
        return NURVO_E_INVALID_BUF;
    if (n > 0)
        KyRingCopyOut(ring, size, host, to, static_cast<unsigned>(n));
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// KyPalCDMAC

KyPalCDMAC::KyPalCDMAC(KyProxy& proxy, KyProxyCDMAC::DmaDirection direction)
    : KyPalSpecific<KyProxyCDMAC>(proxy), m_Direction(direction)
{}

// CleanUp calls the proxy while a ring exists, so the proxy must still be alive here.
KyPalCDMAC::~KyPalCDMAC()
{
    CleanUp();
}

NURVO_RESULT KyPalCDMAC::Init(int size)
{
    if (size < 1)
        return NURVO_E_INVALID_ARG;
    // A second Init needs a CleanUp first; otherwise the registered ring would be lost.
    if (m_pRing != nullptr)
        return NURVO_E_INIT_ERROR;
    // The block is idled before its buffer is replaced. Up to the allocation below, a failure can
    // simply return, as nothing has to be undone.
    NURVO_RESULT result = m_pProxy->SetOperationalMode(KY_OPMODE_IDLE);
    if (result != NURVO_OK)
        return result;
    KyProxyCDMAC::DmaProperties properties;
    result = m_pProxy->GetProperties(properties);
    if (result != NURVO_OK)
        return result;
    // Bit 0 of the capabilities stands for receive and bit 1 for transmit.
    if ((properties.m_Capabilities & (m_Direction == KyProxyCDMAC::DMA_RX ? 1 : 2)) == 0)
        return NURVO_E_NOT_SUPPORTED;
    // Computed in 64 bits so that rounding up cannot overflow an int. With granularity 1 a size of
    // 5000 becomes 8192; a granularity below 1 counts as 1.
    const int64_t granule = static_cast<int64_t>(std::max(properties.m_Granularity, 1)) * PageSize;
    const int64_t bufSize = (size + granule - 1) / granule * granule;
    // 0x7FFFF000 is the largest multiple of 4096 that fits an int, so the cast below keeps the
    // value.
    if (bufSize > 0x7FFFF000)
        return NURVO_E_OUT_OF_MEM;
    m_BufSize = static_cast<int>(bufSize);
    // The reserve is divided by 8 before it is taken off: a ring of 8192 with a reserve of 1024
    // gives a maximum load of 8064.
    m_MaxLoad = m_BufSize - properties.m_Reserve / 8;
    m_pRing = static_cast<unsigned char*>(Utility::MallocAligned(PageSize, m_BufSize));
    if (m_pRing == nullptr)
        return NURVO_E_OUT_OF_MEM;
    // Pages the device writes must not be shared with a child process.
    XpUtil::SetInheritedByChildren(m_pRing, static_cast<size_t>(m_BufSize), false);
    result = m_pProxy->AllocateBuffer(m_pRing, m_BufSize, m_Direction);
    if (result == NURVO_OK)
        result = m_pProxy->SetTestMode(KyProxyCDMAC::DMA_TEST_NONE);
    if (result != NURVO_OK)
    {
        // Undone in reverse order: the block lets go of the memory first, and the inheritance
        // setting is restored while the pages are still allocated. The null pointer then marks the
        // layer as uninitialized, so Init can be tried again.
        m_pProxy->FreeBuffer();
        XpUtil::SetInheritedByChildren(m_pRing, static_cast<size_t>(m_BufSize), true);
        Utility::FreeAligned(m_pRing);
        m_pRing = nullptr;
    }
    return result;
}

NURVO_RESULT KyPalCDMAC::CleanUp()
{
    if (m_pRing == nullptr)
        return NURVO_OK;
    // The device has to stop and the buffer be unregistered before the memory is freed, or the
    // device could still access freed pages. Errors are ignored so that the memory is released in
    // any case.
    m_pProxy->SetOperationalMode(KY_OPMODE_IDLE);
    m_pProxy->FreeBuffer();
    XpUtil::SetInheritedByChildren(m_pRing, static_cast<size_t>(m_BufSize), true);
    Utility::FreeAligned(m_pRing);
    m_pRing = nullptr;
    return NURVO_OK;
}

NURVO_RESULT KyPalCDMAC::GetBufSize(int& size) const
{
    // The ring pointer decides, not m_BufSize, which keeps its old value after CleanUp.
    if (m_pRing == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    size = m_BufSize;
    return NURVO_OK;
}

NURVO_RESULT KyPalCDMAC::GetMaxLoad(int& maxLoad) const
{
    if (m_pRing == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    maxLoad = m_MaxLoad;
    return NURVO_OK;
}

NURVO_RESULT KyPalCDMAC::ClearReorderBufMinMax()
{
    if (m_pRing == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    return m_pProxy->ClearReorderBufMinMax();
}

// Tells only the block; m_HostOffset is left alone, so callers can store the new offset after the
// block has accepted it.
NURVO_RESULT KyPalCDMAC::SendHostOffset(unsigned offset)
{
    return m_Direction == KyProxyCDMAC::DMA_RX ? m_pProxy->SetRxReadOffset(offset)
                                               : m_pProxy->SetTxWriteOffset(offset);
}

// Stores the offset before sending it, so the layer's value has changed even if the request fails.
// The Seek methods work the other way round.
NURVO_RESULT KyPalCDMAC::MoveHostOffset(unsigned offset)
{
    m_HostOffset = offset;
    return SendHostOffset(offset);
}

// Success guarantees an offset below the ring size, which the load and free-space arithmetic
// relies on.
NURVO_RESULT KyPalCDMAC::DeviceOffset(unsigned& offset)
{
    NURVO_RESULT result = m_Direction == KyProxyCDMAC::DMA_RX ? m_pProxy->GetRxWriteOffset(offset)
                                                              : m_pProxy->GetTxReadOffset(offset);
    // An offset outside the ring is the driver's fault.
    if (result == NURVO_OK && offset >= static_cast<unsigned>(m_BufSize))
        return NURVO_E_DEV_DRIVER;
    return result;
}

//-----------------------------------------------------------------------------
// KyPalCDMAC_Rx

NURVO_RESULT KyPalCDMAC_Rx::GetDmaBufPtr(const unsigned char*& buffer) const
{
    if (m_pRing == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    // This is the start of the ring, not the read position; GetReadPointer gives the latter.
    buffer = m_pRing;
    return NURVO_OK;
}

NURVO_RESULT KyPalCDMAC_Rx::LoadOf(unsigned& device, unsigned& load)
{
    NURVO_RESULT result = DeviceOffset(device);
    if (result != NURVO_OK)
        return result;
    const unsigned size = static_cast<unsigned>(m_BufSize);
    // Adding size first keeps the unsigned difference from wrapping below zero. With size 4096,
    // host 4000 and device 100, the load is 196. Equal offsets give 0, so they always mean an
    // empty ring.
    load = (size - m_HostOffset + device) % size;
    return NURVO_OK;
}

NURVO_RESULT KyPalCDMAC_Rx::GetLoad(int& load)
{
    if (m_pRing == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    if (m_RxControl == RX_IDLE)
    {
        load = 0;
        return NURVO_OK;
    }
    unsigned device = 0;
    unsigned value = 0;
    NURVO_RESULT result = LoadOf(device, value);
    // On failure the caller's load keeps its previous value.
    if (result == NURVO_OK)
        load = static_cast<int>(value);
    return result;
}

NURVO_RESULT KyPalCDMAC_Rx::GetReadOffset(unsigned& offset) const
{
    offset = m_RxControl == RX_IDLE ? 0 : m_HostOffset.load();
    return NURVO_OK;
}

NURVO_RESULT KyPalCDMAC_Rx::GetWriteOffset(unsigned& offset)
{
    if (m_RxControl == RX_IDLE)
    {
        offset = 0;
        return NURVO_OK;
    }
    return m_pProxy->GetRxWriteOffset(offset);
}

// The load is written only when a pointer is returned, while contiguous is 0 on null. An empty
// ring still gives a pointer, with a load of 0.
const unsigned char* KyPalCDMAC_Rx::GetReadPointer(int& load, int& contiguous)
{
    contiguous = 0;
    if (m_RxControl == RX_IDLE || m_pRing == nullptr)
        return nullptr;
    int value = 0;
    if (GetLoad(value) != NURVO_OK)
        return nullptr;
    load = value;
    // Data past the ring's end continues at its start: with size 4096, offset 4000 and load 196,
    // only 96 bytes can be read from the pointer.
    contiguous = std::min(value, m_BufSize - static_cast<int>(m_HostOffset));
    return m_pRing + m_HostOffset;
}

const unsigned char* KyPalCDMAC_Rx::GetReadPointer(int& load)
{
    int contiguous = 0;
    return GetReadPointer(load, contiguous);
}

const unsigned char* KyPalCDMAC_Rx::GetReadPointer()
{
    int load = 0;
    return GetReadPointer(load);
}

NURVO_RESULT KyPalCDMAC_Rx::Peek(unsigned char* buffer, int n)
{
    if (m_RxControl == RX_IDLE)
        return NURVO_E_IDLE;
    if (m_pRing == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    // The load is taken afresh, so data that arrived since an earlier GetLoad can be read too.
    unsigned device = 0;
    unsigned load = 0;
    NURVO_RESULT result = LoadOf(device, load);
    if (result != NURVO_OK)
        return result;
    return KyRingPeek(m_pRing, static_cast<unsigned>(m_BufSize), m_HostOffset, load, buffer, n);
}

// The offset moves only after the copy, because moving it gives the space back to the device for
// overwriting. If Peek refuses, nothing is consumed.
NURVO_RESULT KyPalCDMAC_Rx::Read(unsigned char* buffer, int n)
{
    NURVO_RESULT result = Peek(buffer, n);
    if (result != NURVO_OK)
        return result;
    // The modulo wraps the offset: 4000 plus 200 in a ring of 4096 becomes 104.
    return MoveHostOffset((m_HostOffset + static_cast<unsigned>(n)) % static_cast<unsigned>(m_BufSize));
}

NURVO_RESULT KyPalCDMAC_Rx::Seek(int step)
{
    if (m_RxControl == RX_IDLE)
        return NURVO_E_IDLE;
    if (m_pRing == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    unsigned device = 0;
    unsigned load = 0;
    NURVO_RESULT result = LoadOf(device, load);
    if (result != NURVO_OK)
        return result;
    // Passing the device would hand out stale data as new.
    if (step < 0 || static_cast<unsigned>(step) > load)
        return NURVO_E_INVALID_SIZE;
    const unsigned offset = (m_HostOffset + static_cast<unsigned>(step)) % static_cast<unsigned>(m_BufSize);
    // The block is told first and the layer's offset follows only on success, so a failed Seek
    // consumes nothing from the layer's view.
    result = SendHostOffset(offset);
    if (result == NURVO_OK)
        m_HostOffset = offset;
    return result;
}

// The offset is used as given. The caller must keep it below the ring size, because LoadOf
// subtracts it from that size, and it may move past unread data, which Seek refuses.
NURVO_RESULT KyPalCDMAC_Rx::SetReadOffset(unsigned offset)
{
    if (m_RxControl == RX_IDLE)
        return NURVO_E_IDLE;
    NURVO_RESULT result = SendHostOffset(offset);
    if (result == NURVO_OK)
        m_HostOffset = offset;
    return result;
}

NURVO_RESULT KyPalCDMAC_Rx::SetRxControl(int control)
{
    if (m_pRing == nullptr && control != RX_IDLE)
        return NURVO_E_NOT_INITIALIZED;
    // Repeating the current state must not reach the code below, which would reset the read offset
    // in the middle of reception.
    if (control == m_RxControl)
        return NURVO_OK;
    NURVO_RESULT result;
    if (control == RX_RECEIVE)
    {
        // The offset is set while the block is still idle, so that reception does not begin with
        // an offset left from an earlier run.
        result = MoveHostOffset(0);
        if (result != NURVO_OK)
            return result;
        result = m_pProxy->SetOperationalMode(KY_OPMODE_RUN);
    }
    else
        result = m_pProxy->SetOperationalMode(KY_OPMODE_IDLE);
    // A refused mode change leaves the recorded state as it was.
    if (result == NURVO_OK)
        m_RxControl = control;
    return result;
}

NURVO_RESULT KyPalCDMAC_Rx::GetRxControl(int& control) const
{
    control = m_RxControl;
    return NURVO_OK;
}

NURVO_RESULT KyPalCDMAC_Rx::SetTestMode(KyProxyCDMAC::DmaTestMode mode)
{
    if (m_RxControl != RX_IDLE)
        return NURVO_E_NOT_IDLE;
    NURVO_RESULT result = m_pProxy->SetTestMode(mode);
    // A code that NurvoFailed does not count as a failure is reported as plain NURVO_OK.
    return NurvoFailed(result) ? result : NURVO_OK;
}

NURVO_RESULT KyPalCDMAC_Rx::IssueChannelFlush()
{
    if (m_RxControl != RX_IDLE)
        return NURVO_E_NOT_IDLE;
    return m_pProxy->IssueChannelFlush();
}

NURVO_RESULT KyPalCDMAC_Rx::GetReorderBufLoad(int& load, int& extreme)
{
    if (m_pRing == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    // Idle is answered with zeros, without a request to the block.
    if (m_RxControl == RX_IDLE)
    {
        load = 0;
        extreme = 0;
        return NURVO_OK;
    }
    return m_pProxy->GetReorderBufStatus(load, extreme);
}

NURVO_RESULT KyPalCDMAC_Rx::GetProfiling(KyProxyCDMAC::DmaProfiling& profiling)
{
    if (m_pRing == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    // Profiling is an error while idle, unlike the load queries, which report 0.
    if (m_RxControl != RX_RECEIVE)
        return NURVO_E_IDLE;
    return m_pProxy->GetProfiling(profiling);
}

//-----------------------------------------------------------------------------
// KyPalCDMAC_Tx

NURVO_RESULT KyPalCDMAC_Tx::GetDmaBufPtr(unsigned char*& buffer) const
{
    if (m_pRing == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    buffer = m_pRing;
    return NURVO_OK;
}

// Like LoadOf with the sides swapped, as here the host leads and the device follows. The result
// depends on DeviceOffset having checked the device's offset.
NURVO_RESULT KyPalCDMAC_Tx::FreeOf(unsigned& device, unsigned& free)
{
    NURVO_RESULT result = DeviceOffset(device);
    if (result != NURVO_OK)
        return result;
    const unsigned size = static_cast<unsigned>(m_BufSize);
    // With size 8192, host 100 and device 8096, the load is 196. A completely filled ring would
    // also give 0 and look empty, which is why the room below stays under size.
    const unsigned load = (size + m_HostOffset - device) % size;
    // Never within 4 bytes of the device, and never into the reserve.
    const unsigned room = std::min(size - 4, static_cast<unsigned>(std::max(m_MaxLoad, 0)));
    // With a maximum load of 8064 and a load of 196, 7868 bytes are free. The comparison avoids an
    // unsigned underflow when the load is above the room.
    free = load < room ? room - load : 0;
    return NURVO_OK;
}

NURVO_RESULT KyPalCDMAC_Tx::GetFree(int& free, int& contiguous)
{
    if (m_pRing == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    if (m_TxControl == TX_IDLE)
    {
        free = m_MaxLoad;
        contiguous = std::min(m_BufSize - static_cast<int>(m_HostOffset), free);
        return NURVO_OK;
    }
    unsigned device = 0;
    unsigned value = 0;
    NURVO_RESULT result = FreeOf(device, value);
    if (result != NURVO_OK)
        return result;
    free = static_cast<int>(value);
    // The free space may continue at the ring's start, so a single copy to the write pointer must
    // not exceed contiguous.
    contiguous = std::min(m_BufSize - static_cast<int>(m_HostOffset), free);
    return NURVO_OK;
}

NURVO_RESULT KyPalCDMAC_Tx::GetFree(int& free)
{
    int contiguous = 0;
    return GetFree(free, contiguous);
}

NURVO_RESULT KyPalCDMAC_Tx::GetLoad(int& load)
{
    int free = 0;
    NURVO_RESULT result = GetFree(free);
    // Derived back from the free space: a maximum load of 8064 with 7868 free gives 196.
    if (result == NURVO_OK)
        load = std::max(m_MaxLoad - free, 0);
    return result;
}

NURVO_RESULT KyPalCDMAC_Tx::GetReadOffset(unsigned& offset)
{
    if (m_TxControl == TX_IDLE)
    {
        offset = 0;
        return NURVO_OK;
    }
    return m_pProxy->GetTxReadOffset(offset);
}

NURVO_RESULT KyPalCDMAC_Tx::GetWriteOffset(unsigned& offset) const
{
    offset = m_TxControl == TX_IDLE ? 0 : m_HostOffset.load();
    return NURVO_OK;
}

// Works while idle too, unlike GetWritePointer. An offset equal to the ring size is accepted and
// gives the end pointer with 0 contiguous bytes, which must not be dereferenced.
unsigned char* KyPalCDMAC_Tx::GetAt(unsigned offset, int& contiguous)
{
    contiguous = 0;
    if (m_pRing == nullptr || offset > static_cast<unsigned>(m_BufSize))
        return nullptr;
    contiguous = m_BufSize - static_cast<int>(offset);
    return m_pRing + offset;
}

unsigned char* KyPalCDMAC_Tx::GetAt(unsigned offset)
{
    int contiguous = 0;
    return GetAt(offset, contiguous);
}

// Both counts are 0 whenever null is returned. A full ring gives a valid pointer with free 0, so
// the count must be checked before writing.
unsigned char* KyPalCDMAC_Tx::GetWritePointer(int& free, int& contiguous)
{
    free = 0;
    contiguous = 0;
    if (m_TxControl == TX_IDLE || m_pRing == nullptr)
        return nullptr;
    if (GetFree(free, contiguous) != NURVO_OK)
        return nullptr;
    return m_pRing + m_HostOffset;
}

// Asks the device nothing, so the caller has to know the free space from elsewhere.
unsigned char* KyPalCDMAC_Tx::GetWritePointer()
{
    if (m_TxControl == TX_IDLE || m_pRing == nullptr)
        return nullptr;
    return m_pRing + m_HostOffset;
}

// Allowed in TX_HOLD as well as TX_SEND, so the ring can be filled before the block runs. It
// writes all n bytes or refuses; it does not wait for space.
NURVO_RESULT KyPalCDMAC_Tx::Write(const unsigned char* data, int n)
{
    if (m_pRing == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    if (m_TxControl == TX_IDLE)
        return NURVO_E_IDLE;
    unsigned device = 0;
    unsigned free = 0;
    NURVO_RESULT result = FreeOf(device, free);
    if (result != NURVO_OK)
        return result;
    if (n < 0 || (n & 3) != 0 || static_cast<unsigned>(n) > free)
        return NURVO_E_INVALID_SIZE;
    if (!KyRingAligned(data))
        return NURVO_E_INVALID_BUF;
    // Nothing to copy, so the block is not sent an unchanged offset.
    if (n == 0)
        return NURVO_OK;
    const unsigned size = static_cast<unsigned>(m_BufSize);
    // The data must be in the ring before the offset moves, since the new offset tells the device
    // that the bytes are ready.
    KyRingCopyIn(m_pRing, size, m_HostOffset, data, static_cast<unsigned>(n));
    return MoveHostOffset((m_HostOffset + static_cast<unsigned>(n)) % size);
}

// Completes a write made directly through GetWritePointer: fill the bytes first, then step over
// them.
NURVO_RESULT KyPalCDMAC_Tx::Seek(int step)
{
    if (m_TxControl == TX_IDLE)
        return NURVO_E_IDLE;
    if (m_pRing == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    unsigned device = 0;
    unsigned free = 0;
    NURVO_RESULT result = FreeOf(device, free);
    if (result != NURVO_OK)
        return result;
    // Passing the device would hand it data it has sent already.
    if (step < 0 || static_cast<unsigned>(step) > free)
        return NURVO_E_INVALID_SIZE;
    const unsigned offset = (m_HostOffset + static_cast<unsigned>(step)) % static_cast<unsigned>(m_BufSize);
    result = SendHostOffset(offset);
    if (result == NURVO_OK)
        m_HostOffset = offset;
    return result;
}

// No check against the free space or the ring size is made, so the caller must pass an offset
// inside the ring.
NURVO_RESULT KyPalCDMAC_Tx::SetWriteOffset(unsigned offset)
{
    if (m_TxControl == TX_IDLE)
        return NURVO_E_IDLE;
    NURVO_RESULT result = SendHostOffset(offset);
    if (result == NURVO_OK)
        m_HostOffset = offset;
    return result;
}

// Idle can go to hold or send, and these two can change into each other or return to idle; other
// values are refused. Only leaving idle resets the write offset, so going from send to hold and
// back keeps the position.
NURVO_RESULT KyPalCDMAC_Tx::SetTxControl(int control)
{
    if (m_pRing == nullptr && control != TX_IDLE)
        return NURVO_E_NOT_INITIALIZED;
    if (control == m_TxControl)
        return NURVO_OK;
    NURVO_RESULT result = NURVO_OK;
    if (m_TxControl == TX_IDLE && (control == TX_HOLD || control == TX_SEND))
    {
        // The offset is reset before the block may run. Entering hold stops here: the host can
        // queue data, and a later change to send starts the block with it.
        result = MoveHostOffset(0);
        if (result == NURVO_OK && control == TX_SEND)
            result = m_pProxy->SetOperationalMode(KY_OPMODE_RUN);
    }
    else if (m_TxControl == TX_HOLD && control == TX_SEND)
        result = m_pProxy->SetOperationalMode(KY_OPMODE_RUN);
    else if (m_TxControl == TX_HOLD && control == TX_IDLE)
        result = NURVO_OK;
    else if (m_TxControl == TX_SEND && (control == TX_IDLE || control == TX_HOLD))
        result = m_pProxy->SetOperationalMode(KY_OPMODE_IDLE);
    else
        return NURVO_E_INVALID_ARG;
    // The state follows only a successful request, so after a failure the same change can be asked
    // for again.
    if (result == NURVO_OK)
        m_TxControl = control;
    return result;
}

NURVO_RESULT KyPalCDMAC_Tx::GetTxControl(int& control) const
{
    control = m_TxControl;
    return NURVO_OK;
}

NURVO_RESULT KyPalCDMAC_Tx::SetTestMode(KyProxyCDMAC::DmaTestMode mode)
{
    // Hold is accepted here because the block is not running then; the channel flush below insists
    // on idle.
    if (m_TxControl == TX_SEND)
        return NURVO_E_NOT_IDLE;
    NURVO_RESULT result = m_pProxy->SetTestMode(mode);
    return NurvoFailed(result) ? result : NURVO_OK;
}

NURVO_RESULT KyPalCDMAC_Tx::IssueChannelFlush()
{
    if (m_TxControl != TX_IDLE)
        return NURVO_E_NOT_IDLE;
    return m_pProxy->IssueChannelFlush();
}

NURVO_RESULT KyPalCDMAC_Tx::GetReorderBufLoad(int& load, int& extreme)
{
    if (m_pRing == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    if (m_TxControl == TX_IDLE)
    {
        load = 0;
        extreme = 0;
        return NURVO_OK;
    }
    return m_pProxy->GetReorderBufStatus(load, extreme);
}

NURVO_RESULT KyPalCDMAC_Tx::GetReorderBufSize(int& size)
{
    // Zeroed first, so the caller reads 0 on each failure path. The channel's state does not
    // matter, only that a ring exists.
    size = 0;
    if (m_pRing == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    KyProxyCDMAC::DmaProperties properties;
    NURVO_RESULT result = m_pProxy->GetProperties(properties);
    if (result == NURVO_OK)
        size = properties.m_ReorderBufSize;
    return result;
}

NURVO_RESULT KyPalCDMAC_Tx::GetProfiling(KyProxyCDMAC::DmaProfiling& profiling)
{
    if (m_pRing == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    // Hold is refused as well, with the idle code, because the block runs only in TX_SEND.
    if (m_TxControl != TX_SEND)
        return NURVO_E_IDLE;
    return m_pProxy->GetProfiling(profiling);
}
