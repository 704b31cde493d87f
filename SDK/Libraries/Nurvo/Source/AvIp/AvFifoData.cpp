/*
 * Lends out frame buffers from a locked pool, writes packet records into a transmit ring and reads
 * records back out of a receive ring. For sending, a stream kind checks RoomFor, builds each
 * record where RingWriter::Record points, hands it to Put and ends with Commit; FrameSent then
 * counts the frame and gives it back. For receiving, WalkRxRing passes whole records to a
 * callback, and Packet checks one and locates its UDP payload. Start must run before a RingWriter
 * is made, since the writer uses the ring fields set there.
 */
#include "AvIp/AvFifoData.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace AvFifo {

// Plane positions follow the buffer's capacity and plane sizes follow Size, so a partly filled
// buffer keeps its layout. With capacity 800 and Size 400, Y has 200 bytes at 0, Cb 100 at 400 and
// Cr 100 at 600. Without data the planes are returned as constructed.
Yuv422P_8b_Planes Frame::Yuv422P_8b_GetPlanes() const
{
    Yuv422P_8b_Planes planes;
    if (Data == nullptr)
        return planes;
    const int capacity = FrameBuffer::Capacity(*this);
    planes.Y = Data;
    planes.YSize = (Size / 4) * 2;
    planes.Cb = Data + (capacity / 4) * 2;
    planes.CbSize = Size / 4;
    planes.Cr = Data + (capacity / 4) * 3;
    planes.CrSize = Size / 4;
    return planes;
}

// Not a full reduction: a shared factor such as 7 stays. 60000/1000 becomes 600/10 by the factor
// 100, then 60/1 by the factor 10, where it stops.
void ReduceRate(uint64_t& num, uint64_t& den)
{
    for (uint64_t factor : {100, 50, 10, 5, 3, 2})
    {
        while (num != 1 && den != 1 && num % factor == 0 && den % factor == 0)
        {
            num /= factor;
            den /= factor;
        }
        if (num == 1 || den == 1)
            break;
    }
}

namespace FrameBuffer {

// Valid only for a Data pointer set by Allocate, because the number is read from the 4 bytes
// before it.
int Capacity(const Frame& frame)
{
    if (frame.Data == nullptr)
        return 0;
    int32_t capacity = 0;
    std::memcpy(&capacity, frame.Data - 4, 4);
    return capacity;
}

// Overwrites Data without freeing it, so an old buffer must be released first. The frame is
// emptied before new runs, so a failed allocation leaves no stale pointer behind.
void Allocate(Frame& frame, int len)
{
    frame.Data = nullptr;
    frame.Size = 0;
    if (len <= 0)
        return;
    unsigned char* buffer = new unsigned char[static_cast<size_t>(len) + 4];
    const int32_t capacity = len;
    std::memcpy(buffer, &capacity, 4);
    frame.Data = buffer + 4;
    frame.Size = len;
}

void Free(Frame& frame)
{
    // The block begins 4 bytes before Data, and delete[] needs that original address.
    if (frame.Data != nullptr)
        delete[] (frame.Data - 4);
    frame.Data = nullptr;
    frame.Size = 0;
}

} // namespace FrameBuffer

//-----------------------------------------------------------------------------

FramePool::~FramePool()
{
    // Includes buffers still held by callers, whose Data pointers dangle from here on.
    for (unsigned char* data : m_Buffers)
        delete[] (data - 4);
}

void FramePool::Release(Frame& frame)
{
    // Must precede Free, which clears Data; a pointer left in the set would be deleted again by
    // the destructor. A frame without data matches no entry.
    m_Buffers.erase(frame.Data);
    FrameBuffer::Free(frame);
}

// Takes the oldest free frame, or a new slot while the limit allows. A buffer that doesn't fit is
// replaced within its slot, so the count of allocated frames stays the same.
Frame FramePool::Get(int len, std::atomic<int>& full, const char* fullText, bool exact)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    Frame frame;
    if (m_Free.empty())
    {
        if (m_Allocated >= m_Limit)
        {
            ++full;
            throw Exception(fullText);
        }
        // Counts frames in circulation, free or lent out; taking one from the free list leaves the
        // count alone.
        ++m_Allocated;
    }
    else
    {
        unsigned char* data = m_Free.front().Data;
        m_Free.pop_front();
        frame.Data = data;
    }
    const int capacity = FrameBuffer::Capacity(frame);
    // A reused buffer reports its whole capacity: asking for 1000 bytes may give a frame with Size
    // 1500, unless exact is set.
    if (frame.Data != nullptr && (exact ? capacity == len : capacity >= len))
        frame.Size = capacity;
    else
    {
        Release(frame);
        try
        {
            FrameBuffer::Allocate(frame, len);
            if (frame.Data != nullptr)
                m_Buffers.insert(frame.Data);
        }
        catch (const std::bad_alloc&)
        {
            // The old buffer is already gone, so the slot is given up too; otherwise each failure
            // would use up part of the limit.
            FrameBuffer::Free(frame);
            --m_Allocated;
            throw Exception("Out of memory");
        }
    }
    return frame;
}

// The frame stays counted as allocated. Returning it twice would let Get lend the same buffer to
// two callers.
void FramePool::Return(const Frame& frame)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Free.push_back(frame);
}

void FramePool::Forget(Frame& frame)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    Release(frame);
    m_Allocated = std::max(m_Allocated - 1, 0);
}

// Frames lent out are untouched and still count against the limit.
void FramePool::Clear()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    for (Frame& frame : m_Free)
    {
        Release(frame);
        m_Allocated = std::max(m_Allocated - 1, 0);
    }
    m_Free.clear();
}

// Lowering the limit frees nothing; it only stops Get from opening new slots.
void FramePool::SetLimit(int limit)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Limit = limit;
}

int FramePool::Limit() const
{
    return m_Limit;
}

int FramePool::FreeCount()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return static_cast<int>(m_Free.size());
}

int FramePool::Allocated()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Allocated;
}

//-----------------------------------------------------------------------------
// Transmit

TxDataInterface::TxDataInterface(int sharedBufSize, int poolLimit) : m_SharedBufSize(sharedBufSize)
{
    m_Pool.SetLimit(poolLimit);
}

// With limit 40, 10 allocated and 3 of them free, the result is 33: 30 slots not yet opened plus 3
// idle frames.
int TxDataInterface::GetEmptyFramesCount()
{
    return m_Pool.Limit() + m_Pool.FreeCount() - m_Pool.Allocated();
}

TxStatistics TxDataInterface::GetStatistics() const
{
    TxStatistics stats;
    stats.NumFramesSent = m_Stats[0];
    stats.NumFrameSizeErrors = m_Stats[1];
    stats.NumDmaWaits = m_Stats[4];
    stats.NumFifoFull = m_Stats[5];
    return stats;
}

void TxDataInterface::ClearStatistics()
{
    for (std::atomic<int>& counter : m_Stats)
        counter = 0;
}

// The ring is borrowed and must outlive its use here. Init comes last so that the derived class
// finds all these fields set.
void TxDataInterface::Start(TxRing* ring, HeaderBuilder builder, int payloadType, KyAf* af)
{
    m_pPipe = ring;
    m_BuildHeaders = std::move(builder);
    m_PayloadType = payloadType;
    m_pAf = af;
    m_Scratch.assign(MaxRecord, 0);
    m_pRing = ring->Base();
    m_RingSize = ring->Size();
    m_LatencyNs = TxLatencyNs;
    Init();
}

// On false the caller still holds the frame; on a throw it is already back in the pool and must
// not be returned again.
bool TxDataInterface::RoomFor(const Frame& frame, int needed, int free)
{
    // The ring keeps 4 bytes between the host and the device: a frame that
    // needs more than the rest would wait for ever.
    if (needed > m_RingSize - 4)
    {
        ++m_Stats[1];
        ReturnToMemPool(frame);
        throw Exception("Frame too large for the DMA buffer");
    }
    return free >= needed;
}

void TxDataInterface::RefuseFrame(const Frame& frame)
{
    ++m_Stats[1];
    ReturnToMemPool(frame);
    throw Exception("Incorrect frame size");
}

void TxDataInterface::FrameSent(const Frame& frame)
{
    ++m_Stats[0];
    ReturnToMemPool(frame);
}

void TxDataInterface::Put16(unsigned char* p, unsigned value)
{
    p[0] = static_cast<unsigned char>(value >> 8);
    p[1] = static_cast<unsigned char>(value);
}

void TxDataInterface::Put32(unsigned char* p, uint32_t value)
{
    p[0] = static_cast<unsigned char>(value >> 24);
    p[1] = static_cast<unsigned char>(value >> 16);
    p[2] = static_cast<unsigned char>(value >> 8);
    p[3] = static_cast<unsigned char>(value);
}

// Reads m_SeqCounter without advancing it, so the caller has to step it for each packet. 0x80
// means RTP version 2 with no padding, extension or contributing sources.
void TxDataInterface::PutRtpHeader(unsigned char* p, bool marker, int payloadType, uint32_t timestamp)
{
    p[0] = 0x80;
    p[1] = static_cast<unsigned char>((marker ? 0x80 : 0) | (payloadType & 0x7F));
    Put16(p + 2, m_SeqCounter & 0xFFFF);
    Put32(p + 4, timestamp);
    const uint32_t ssrc = m_pPipe != nullptr ? m_pPipe->Id() : 0;
    // Low byte first, unlike the fields above: 0x11223344 is stored as 44 33 22 11.
    for (int i = 0; i < 4; ++i)
        p[8 + i] = static_cast<unsigned char>(ssrc >> (8 * i));
}

// Call after the record's prefix is written, as the flag is ORed into byte 7. The times are stored
// in host byte order.
void TxDataInterface::SetTxTime(unsigned char* record, const KyTimeOfDay& tod)
{
    record[7] |= 0x02;
    std::memcpy(record + 8, &tod.m_Nanoseconds, 4);
    std::memcpy(record + 12, &tod.m_Seconds, 4);
}

TxDataInterface::RingWriter::RingWriter(TxDataInterface& owner, int commitEvery)
    : m_Owner(owner), m_CommitEvery(commitEvery)
{
    unsigned char* at = owner.m_pPipe->WritePointer(m_Free);
    m_Offset = at != nullptr ? static_cast<int>(at - owner.m_pRing) : 0;
}

// A record is built in one piece, so with less than MaxRecord bytes before the ring's end it goes
// to scratch. In a 65536-byte ring, offset 64000 leaves 1536, too few for 1600.
unsigned char* TxDataInterface::RingWriter::Record()
{
    return m_Owner.m_RingSize - m_Offset >= MaxRecord ? m_Owner.m_pRing + m_Offset : m_Owner.m_Scratch.data();
}

// Doesn't check for free space; the caller must have done so for the whole frame.
void TxDataInterface::RingWriter::Put(unsigned char* record, int length)
{
    const int size = m_Owner.m_RingSize;
    // Rounds up to a multiple of 8, so 1442 takes 1448 bytes; space estimates must count the
    // padded size.
    const int padded = (length + 7) & ~7;
    if (record == m_Owner.m_Scratch.data())
    {
        // At offset 65000 of 65536, a 1448-byte record puts 536 bytes at the end and 912 at the
        // start.
        const int first = std::min(padded, size - m_Offset);
        std::memcpy(m_Owner.m_pRing + m_Offset, record, static_cast<size_t>(first));
        std::memcpy(m_Owner.m_pRing, record + first, static_cast<size_t>(padded - first));
    }
    m_Offset = (m_Offset + padded) % size;
    m_Free -= padded;
    m_Pending += padded;
    ++m_Records;
    // With a batch size of 0, or records left after the last full batch, nothing reaches the
    // device until the caller commits.
    if (m_CommitEvery > 0 && m_Records % m_CommitEvery == 0)
        Commit();
}

void TxDataInterface::RingWriter::Commit()
{
    if (m_Pending == 0)
        return;
    m_Owner.m_pPipe->Seek(m_Pending);
    m_Pending = 0;
}

//-----------------------------------------------------------------------------
// Receive

RxDataInterface::~RxDataInterface()
{
    // The pool frees the frame under construction with its other buffers.
}

RxStatistics RxDataInterface::GetStatistics() const
{
    RxStatistics stats;
    stats.NumFrames = m_Stats[FRAMES];
    stats.NumMissingPackets = m_Stats[MISSING];
    stats.NumFrameErrors = m_Stats[FRAME_ERRORS];
    stats.NumSeqGaps = m_Stats[SEQ_GAPS];
    stats.NumInvalidPackets = m_Stats[INVALID];
    stats.NumFifoOverflows = m_Stats[OVERFLOWS];
    stats.NumResyncs = m_Stats[RESYNCS];
    return stats;
}

void RxDataInterface::ClearStatistics()
{
    for (std::atomic<int>& counter : m_Stats)
        counter = 0;
}

void RxDataInterface::ClearFifo()
{
    m_Pool.Clear();
    // The frame under construction isn't in the free list, so Clear misses it.
    if (m_Frame.Data != nullptr)
        m_Pool.Forget(m_Frame);
    m_Frame = Frame();
}

// Unlike ClearFifo, keeps the buffer for reuse.
void RxDataInterface::DropFrame()
{
    if (m_Frame.Data != nullptr)
        m_Pool.Return(m_Frame);
    m_Frame = Frame();
}

// Needs a record of at least 16 bytes, which WalkRxRing ensures. The packet's pointers refer into
// the record, so they last no longer than it does.
bool RxDataInterface::Packet(const unsigned char* record, int length, RxPacket& packet)
{
    // The prefix's frame length (frame check sequence included) and UDP
    // offset are the device's word: both must lie inside the record.
    const int frameLength = record[3] | ((record[4] & 0x07) << 8);
    const int udpOffset = record[5] * 4;
    // For a frame length of 1000 and a UDP offset of 52, the end is 1014 and the payload is 954
    // bytes from offset 60.
    const int end = frameLength + 18 - 4;
    if (frameLength + 18 > length || udpOffset < 18 || udpOffset + 8 > end)
    {
        ++m_Stats[INVALID];
        return false;
    }
    packet.m_pUdp = record + udpOffset;
    // Taken from the UDP header as sent, whereas m_PayloadLength follows from the frame length and
    // can include Ethernet padding.
    packet.m_UdpLength = static_cast<int>(Get16(record + udpOffset + 4));
    packet.m_pPayload = record + udpOffset + 8;
    packet.m_PayloadLength = end - udpOffset - 8;
    uint32_t ns = 0;
    uint32_t seconds = 0;
    std::memcpy(&ns, record + 8, 4);
    std::memcpy(&seconds, record + 12, 4);
    packet.m_Arrival = KyTimeOfDay(seconds, ns);
    return true;
}

//-----------------------------------------------------------------------------
// The receive ring

RxRingWalk WalkRxRing(const unsigned char* base, int size, const unsigned char* at, int available,
                      unsigned char* scratch, const std::function<void(const unsigned char*, int)>& process)
{
    RxRingWalk walk;
    if (base == nullptr || at == nullptr || size <= 0 || at < base || at >= base + size)
        return walk;
    int toEnd = size - static_cast<int>(at - base);
    // The ring holds no more than its size, and no record longer than that.
    available = std::min(available, size);
    // The three bytes that open a record, also where they wrap.
    auto head = [&](int i) { return i < toEnd ? at[i] : base[(i - toEnd) % size]; };
    while (available > 7)
    {
        // One byte times 8 gives at most 2040, which fits the 2048-byte scratch buffer.
        const int length = head(2) * 8;
        if (head(0) != 0xEE || head(1) != 0xEE || length < 16 || length > size)
        {
            walk.m_Resync = true;
            break;
        }
        if (available < length)
            break;
        available -= length;
        // With 96 bytes to the end and a length of 128, 96 are copied from the end and 32 from the
        // base, and the walk goes on at base + 32.
        if (toEnd < length)
        {
            std::memcpy(scratch, at, static_cast<size_t>(toEnd));
            std::memcpy(scratch + toEnd, base, static_cast<size_t>(length - toEnd));
            process(scratch, length);
            at = base + (length - toEnd);
            toEnd = size - (length - toEnd);
        }
        else
        {
            process(at, length);
            toEnd -= length;
            at += length;
        }
        walk.m_Committed += length;
        // A record ending exactly at the ring's end leaves the position one past it, so it must
        // return to the base before the next read.
        if (toEnd == 0)
        {
            at = base;
            toEnd = size;
        }
    }
    return walk;
}

} // namespace AvFifo
