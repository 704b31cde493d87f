// The IP output channel of classic cards: the transmit ring, the records in
// it (headers, checksums, row/column FEC), the write paths and the timing.
#include "Channels/IpOutpChannel.h"

#include "Channels/IpChecksum.h"
#include "Hal/IKyHal.h"
#include "Util/Utility.h"
#include "Xp/XpUtil.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t DescriptorMagic = 0x4F5242A0;
// ComputeLayout counts offsets from m_DescSize, while the header builders and the ring walk use
// this constant, so the two must agree.
constexpr int DescriptorSize = 32;
constexpr int RawMode = 22;
constexpr int SdiMode = 0x5100;
constexpr int TwoRecords = 3292;
// The media bytes in one SDI datagram. The FEC code protects 8 more, which is where its 1384 comes
// from.
constexpr int SdiPayload = 1376;

int Round4(int n) { return (n + 3) & ~3; }

void Put16(uint8_t* p, unsigned v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

void Put32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// Copies in host byte order, so the little-endian result relies on a little-endian host.
// Descriptor and ring header fields use this, network headers use Put16 and Put32.
void PutLe32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

uint32_t GetLe32(const uint8_t* p)
{
    uint32_t v = 0;
    std::memcpy(&v, p, 4);
    return v;
}

// The low 11 bits of the little-endian field at bytes 16 and 17. It counts what follows the
// descriptor, the alignment gap included, so a record spans 32 plus this value, rounded up to 4.
unsigned DescLength(const uint8_t* record)
{
    return static_cast<unsigned>(record[16] | (record[17] << 8)) & 0x7FF;
}

// Works a word at a time through memcpy because neither pointer need be aligned, then finishes up
// to three leftover bytes singly.
void Xor(uint8_t* into, const uint8_t* from, int length)
{
    int i = 0;
    for (; i + 4 <= length; i += 4)
    {
        uint32_t a, b;
        std::memcpy(&a, into + i, 4);
        std::memcpy(&b, from + i, 4);
        a ^= b;
        std::memcpy(into + i, &a, 4);
    }
    for (; i < length; ++i)
        into[i] ^= from[i];
}

// The five bytes of a group of four 10-bit words, repacked from
// least-significant-bit-first to most-significant-bit-first order.
void RepackGroup(const uint8_t* b, uint8_t* out)
{
    out[0] = static_cast<uint8_t>((b[1] << 6) | (b[0] >> 2));
    out[1] = static_cast<uint8_t>((b[0] << 6) | (b[1] >> 6) | ((b[2] & 0x0F) << 2));
    out[2] = static_cast<uint8_t>(((b[1] << 2) & 0xF0) | ((b[3] >> 2) & 0x0F));
    out[3] = static_cast<uint8_t>((b[3] << 6) | (b[4] >> 6) | ((b[2] & 0xF0) >> 2));
    out[4] = static_cast<uint8_t>((b[3] >> 6) | (b[4] << 2));
}

} // namespace

//-----------------------------------------------------------------------------
// Layout, ring and timing

void IpOutpChannel::ComputeLayout()
{
    Layout l;
    m_Sdi = m_VideoStd != 0 || m_TxMode == SdiMode;
    if (m_TxMode == RawMode)
    {
        // The caller supplies complete frames here, so the header offsets stay at their defaults
        // and the payload size serves just to size the ring.
        l.m_Gap = m_MacType1 ? 2 : 0;
        l.m_H = 0;
        l.m_P = 7 * m_OutSize;
        l.m_T = MaxRecord;
        m_Layout = l;
        return;
    }
    const bool ipv6 = (m_Pars.m_Flags & 1) != 0;
    const bool vlan = m_Pars.m_VlanId != 0 || m_Pars.m_VlanAux != 0;
    // Two bytes ahead of the 14-byte Ethernet header put the IP header on a 4-byte boundary: 32 +
    // 2 + 14 = 48.
    l.m_Gap = m_MacType1 ? 2 : 0;
    l.m_Eth = m_DescSize + l.m_Gap;
    l.m_Ip = l.m_Eth + (vlan ? 18 : 14);
    l.m_Udp = l.m_Ip + (ipv6 ? 40 : 20);
    l.m_Rtp = l.m_Udp + 8;
    l.m_H = l.m_Rtp + (m_Pars.m_Protocol == 1 ? 12 : 0) + (m_Sdi ? 8 : 0);
    l.m_P = m_Sdi ? SdiPayload : m_NumTpPerIp * m_OutSize;
    l.m_T = l.m_H + l.m_P;
    m_Layout = l;
}

void IpOutpChannel::FreeRing(bool tellDriver)
{
    if (m_pShared == nullptr)
        return;
    // The driver has to let go of the buffer before its memory is freed.
    if (tellDriver && m_RingRegistered)
        m_pHal->SharedBufFree(m_TxChan, 1);
    m_RingRegistered = false;
    Utility::FreeAligned(m_pShared);
    m_pShared = nullptr;
    m_RingSize = 0;
}

// Drops the old ring with its contents and builds one for the current mode, FIFO size and FEC
// matrix. If it fails no ring is left, since the old one goes first.
NURVO_RESULT IpOutpChannel::RebuildBuffers()
{
    FreeRing(true);
    ComputeLayout();
    const bool raw = m_TxMode == RawMode;
    const int p = std::max(1, m_Layout.m_P);
    // The FIFO size in datagrams, rounded up, plus two. A FIFO of 13160 bytes with 1316-byte
    // payloads gives 9 + 3 = 12 records.
    const long long records = (static_cast<long long>(m_FifoSize) - 1) / p + 3;
    const long long recordSize = raw ? MaxRecord : PadRecord(m_Layout.m_T);
    long long size = records * recordSize;
    if (!raw && FecOn())
    {
        const long long r = m_FecRows, c = m_FecCols;
        // Media packets per FEC matrix. With 5 rows and 10 columns, 50 media packets bring 15 FEC
        // packets, so 12 media records need room for 12 * 15 / 50 + 1 = 4 more. With one dimension
        // zero, there is one FEC packet per row or per column length.
        const long long m = r == 0 ? c : (c == 0 ? r : r * c);
        size += (PadRecord(m_Layout.m_T) + 16) * ((records * (r + c)) / std::max(1LL, m) + 1);
    }
    // Room for the end slack and two free records whatever the FIFO size,
    // so that a wait for room always ends.
    size = std::max<long long>(size, 4 * MaxRecord);
    // The mask works for a power-of-two alignment only.
    size = (size + m_RecordAlign - 1) & ~static_cast<long long>(m_RecordAlign - 1);
    // The size is computed in 64 bits and checked here because the ring offsets and the allocation
    // call use int.
    if (size + RingHeader > 0x7FFFFFFF)
        return NURVO_E_OUT_OF_MEM;
    const NURVO_RESULT result = AllocateRing(static_cast<int>(size));
    if (result != NURVO_OK)
        return result;
    m_RowAcc.clear();
    m_ColAcc.clear();
    m_ColCount.clear();
    if (!raw && FecOn())
    {
        m_RowAcc.assign(MaxRecord, 0);
        // One accumulator per column, and still one when FEC has rows but no columns, because
        // AccumulateFec then puts every packet in group 0.
        m_ColAcc.assign(static_cast<size_t>(std::max(1, m_FecCols)), std::vector<uint8_t>(MaxRecord, 0));
        m_ColCount.assign(m_ColAcc.size(), 0);
        m_FecRecord.assign(MaxRecord, 0);
    }
    // Must follow the sizing of m_ColCount, because the reset fills in the starting count of each
    // column.
    ResetTxState();
    ComputeTimeStampDelta();
    return NURVO_OK;
}

// The shared block starts with a header: read offset at 0, write offset at 4, a 64-bit start time
// at 8 and the ring size at 16. The records follow it.
NURVO_RESULT IpOutpChannel::AllocateRing(int size)
{
    m_pShared = static_cast<uint8_t*>(Utility::MallocAligned(4096, size + RingHeader));
    if (m_pShared == nullptr)
        return NURVO_E_OUT_OF_MEM;
    // The header has to be complete before the buffer is registered, as the other side may read it
    // from then on.
    std::memset(m_pShared, 0, RingHeader);
    PutLe32(m_pShared + 16, static_cast<uint32_t>(size));
    const NURVO_RESULT result =
        m_pHal->SharedBufAlloc(0, m_TxChan, 1, size + RingHeader, reinterpret_cast<char*>(m_pShared));
    if (result != NURVO_OK)
    {
        Utility::FreeAligned(m_pShared);
        m_pShared = nullptr;
        return result;
    }
    m_RingSize = size;
    m_RingRegistered = true;
    return NURVO_OK;
}

void IpOutpChannel::ClearRing()
{
    if (m_pShared == nullptr)
        return;
    // Equal offsets mean an empty ring. Callers stop transmission first, so that the reader is not
    // walking records while both offsets jump to zero.
    __atomic_store_n(reinterpret_cast<uint32_t*>(m_pShared), 0u, __ATOMIC_RELEASE);
    __atomic_store_n(reinterpret_cast<uint32_t*>(m_pShared + 4), 0u, __ATOMIC_RELEASE);
}

// Starts the stream afresh: clocks, held packets, FEC position and ring. The RTP sequence counters
// are not touched and run on across a restart.
void IpOutpChannel::ResetTxState()
{
    m_TxTime = m_MediaTime = StartTime();
    m_LastMediaTime = 0;
    m_RecStart = 0;
    m_NumPackets = 0;
    m_PartialBytes = 0;
    m_MediaIndex = 0;
    for (size_t g = 0; g < m_ColCount.size(); ++g)
        m_ColCount[g] = (m_FecMode == 1 || m_FecMode == 2) && m_FecRows > 0
                            ? -static_cast<int>(g % static_cast<size_t>(m_FecRows))
                            : 0;
    ClearRing();
}

// Sets the time between media datagrams (m_Interval) and between transmit slots (m_Step), in
// reference clock ticks with 32 fraction bits. The fraction keeps rounding errors from piling up
// over a long stream.
void IpOutpChannel::ComputeTimeStampDelta()
{
    if (m_TsRate == 0)
    {
        m_Interval = m_Step = 0;
        return;
    }
    if (!m_Sdi)
        m_Interval = (static_cast<Ticks>(m_RefClkFreq) * static_cast<unsigned>(m_NumTpPerIp * 1504) << 32) /
                     static_cast<unsigned>(m_TsRate);
    else if (m_VideoStd == NURVO_VIDSTD_525I59_94 || m_VideoStd == NURVO_VIDSTD_625I50)
        m_Interval = SdiInterval();
    else
        return;
    m_Step = m_Interval;
    if (m_FecMode == 2 || m_FecMode == 4)
    {
        const Ticks r = static_cast<Ticks>(m_FecRows), c = static_cast<Ticks>(m_FecCols);
        if (r > 0 && c > 0)
            m_Step = m_Interval * r * c / (r * c + r + c);
        else
        {
            // One FEC packet per r or c media packets: all share the media rate.
            const Ticks m = r > 0 ? r : c;
            m_Step = m_Interval * m / (m + 1);
        }
    }
    m_LastDescTime = 0;
}

// For 525 lines, 1126128 bytes make 9009024 bits in 819 datagrams, about 11000 each. For 625
// lines, 1350000 bytes in 982 datagrams give about 10998. The padding of the last datagram is not
// counted.
IpOutpChannel::Ticks IpOutpChannel::SdiInterval() const
{
    // A frame's bits over its datagrams.
    return (static_cast<Ticks>(m_RefClkFreq) * (m_VideoStd == NURVO_VIDSTD_525I59_94 ? 11000 : 10998) << 32) /
           static_cast<unsigned>(m_TsRate);
}

// The reader moves this offset; here it is only set back to zero. The acquire load keeps later
// accesses to freed space behind it.
uint32_t IpOutpChannel::ReadOffset() const
{
    return __atomic_load_n(reinterpret_cast<const uint32_t*>(m_pShared), __ATOMIC_ACQUIRE);
}

uint32_t IpOutpChannel::WriteOffset() const
{
    return __atomic_load_n(reinterpret_cast<const uint32_t*>(m_pShared + 4), __ATOMIC_ACQUIRE);
}

// The release store makes the record's bytes visible before the offset that hands them over, so
// the record must be complete by now.
void IpOutpChannel::Publish(uint32_t offset)
{
    __atomic_store_n(reinterpret_cast<uint32_t*>(m_pShared + 4), offset, __ATOMIC_RELEASE);
}

// When the writer has wrapped, the unused tail counts as used. In a ring of 65536 with read at
// 60000 and write at 1000, the result is 6536. Equal offsets read as empty, so a writer must not
// fill the ring completely.
int IpOutpChannel::RingUsed() const
{
    const int read = static_cast<int>(ReadOffset());
    const int write = static_cast<int>(WriteOffset());
    return write >= read ? write - read : write - read + m_RingSize;
}

// Wraps to zero as soon as less than MaxRecord is left before the end, so a record is never split
// and can be built in place. Whoever walks the ring must follow the same rule to find the next
// record.
uint32_t IpOutpChannel::Advance(uint32_t position, int length) const
{
    const uint32_t next = position + static_cast<uint32_t>(length);
    return next > static_cast<uint32_t>(m_RingSize - MaxRecord) ? 0 : next;
}

// Polls once a millisecond until the next record can be written in place, or returns cancelled
// when the channel is detaching. Writers call it before they touch the slot, and WriteNextPacket
// calls it again after each commit, so the following slot is ready on return.
NURVO_RESULT IpOutpChannel::WaitForFifoSpace()
{
    for (;;)
    {
        bool room = m_RingSize - RingUsed() > TwoRecords;
        // With control 2 the load in bytes must also be within the FIFO size, because the ring
        // itself is made larger than that.
        if (room && m_TxControl == 2)
        {
            int load = 0;
            GetFifoLoadNoPartial(load);
            room = load <= m_FifoSize;
        }
        if (room)
            return NURVO_OK;
        if (Utility::IsDetaching(m_pDetaching))
            return NURVO_E_CANCELLED;
        XpUtil::Sleep(1);
    }
}

//-----------------------------------------------------------------------------
// Records

uint32_t IpOutpChannel::RtpTimestamp() const
{
    return static_cast<uint32_t>(Whole(m_TxTime) / (m_Sdi ? 2 : 600) + m_RtpOffset);
}

// Gives the sending time of the next record and remembers it in m_LastDescTime, so it must run
// once per record and in ring order.
IpOutpChannel::Ticks IpOutpChannel::DescriptorTime(bool fec, bool oneTick)
{
    // Jitter in milliseconds of the transmit clock.
    const Ticks perMs = static_cast<Ticks>(m_RefClkFreq / 1000);
    Ticks t = m_TxTime;
    if (m_JitterMax != 0)
    {
        Ticks jitter = 0;
        if (m_JitterExp != 0)
            jitter = static_cast<Ticks>(std::pow(std::rand() / 2147483647.0, m_JitterExp) * m_JitterMax *
                                        static_cast<double>(perMs) * 4294967296.0);
        // Jitter is dropped if the sum would wrap round.
        if (t + jitter >= t)
            t += jitter;
    }
    // In these modes FEC packets take no slot, so they are placed midway to the next media packet.
    if (fec && (m_FecMode == 1 || m_FecMode == 3))
        t += m_Interval / 2;
    // Random delays could put a record before its predecessor, so a small step back is raised to
    // the last time. The window is the maximum jitter plus two intervals: 12 ms for 10 ms of
    // jitter and 1 ms intervals. A larger step back counts as a real jump in time and is kept.
    if (m_JitterMax != 0 && t < m_LastDescTime &&
        m_LastDescTime - t < 2 * ((static_cast<Ticks>(m_JitterMax) * (perMs / 2) << 32) + m_Interval))
        t = m_LastDescTime;
    // Keeps two neighbours from sharing a tick, as when a row and a column FEC packet fall due
    // after the same media packet.
    if (oneTick && Whole(t) == Whole(m_LastDescTime))
        t += static_cast<Ticks>(1) << 32;
    m_LastDescTime = t;
    return t;
}

void IpOutpChannel::BuildDmaHeader(uint8_t* record, int length, bool fec)
{
    std::memset(record, 0, DescriptorSize);
    PutLe32(record, DescriptorMagic);
    record[4] = DescriptorSize;
    record[7] = m_MacType1 ? 3 : 1;
    PutLe32(record + 8, static_cast<uint32_t>(Whole(DescriptorTime(fec, true))));
    const uint16_t bytes = static_cast<uint16_t>(length & 0x7FF);
    std::memcpy(record + 16, &bytes, 2);
}

// Writes the descriptor and protocol headers around a payload already in place. Kind 0 is media, 1
// column FEC and 2 row FEC. It uses up a sequence number and an IP identification, so it must be
// called once per packet, even for one that is then left out.
void IpOutpChannel::BuildPacket(uint8_t* record, int kind, bool marker)
{
    const Layout& l = m_Layout;
    const bool ipv6 = (m_Pars.m_Flags & 1) != 0;
    const bool rtp = m_Pars.m_Protocol == 1;
    const int fecBytes = kind != 0 ? 16 : 0;
    BuildDmaHeader(record, l.m_T - m_DescSize + fecBytes, kind != 0);
    ApplyAddressChange();

    uint8_t* eth = record + l.m_Eth;
    std::memcpy(eth, m_DstMac, 6);
    std::memcpy(eth + 6, m_Mac, 6);
    uint8_t* type = eth + 12;
    // Tests the layout rather than the VLAN settings, so the header fits the room reserved for it.
    if (l.m_Ip - l.m_Eth == 18)
    {
        Put16(eth + 12, 0x8100);
        // Three priority bits above the 12-bit VLAN id: priority 5 with id 100 gives 0xA064.
        Put16(eth + 14, static_cast<unsigned>(((m_Pars.m_VlanAux & 7) << 13) | (m_Pars.m_VlanId & 0xFFF)));
        type = eth + 16;
    }
    Put16(type, ipv6 ? 0x86DD : 0x0800);

    // For seven 188-byte packets over RTP this is 8 + 12 + 1316 = 1336. IPv4 adds its 20 header
    // bytes to the length field, while IPv6 leaves its own header out.
    const int udpLength = 8 + (rtp ? 12 : 0) + (m_Sdi ? 8 : 0) + l.m_P + fecBytes;
    uint8_t* ip = record + l.m_Ip;
    const uint8_t* src = m_OwnIp;
    if (!ipv6)
    {
        ip[0] = 0x45;
        ip[1] = static_cast<uint8_t>(m_Pars.m_DiffServ);
        Put16(ip + 2, static_cast<unsigned>(udpLength + 20));
        Put16(ip + 4, m_IpId++);
        // Sets the Don't Fragment flag.
        Put16(ip + 6, 0x4000);
        ip[8] = static_cast<uint8_t>(m_Ttl);
        ip[9] = 17;
        // The checksum is summed over the header, its own field included, so the field must be
        // zero first. It stays zero when the hardware fills it in.
        ip[10] = ip[11] = 0;
        std::memcpy(ip + 12, src, 4);
        std::memcpy(ip + 16, m_Pars.m_Ip, 4);
        if (!m_HwChecksums)
            Put16(ip + 10, IpChecksum::Ipv4Header(ip));
    }
    else
    {
        ++m_IpId;
        // The traffic class lies across two bytes: 0xB8 gives 0x6B and 0x80.
        const unsigned ds = static_cast<unsigned>(m_Pars.m_DiffServ) & 0xFF;
        ip[0] = static_cast<uint8_t>(0x60 | (ds >> 4));
        ip[1] = static_cast<uint8_t>((ds & 0x0F) << 4);
        ip[2] = ip[3] = 0;
        Put16(ip + 4, static_cast<unsigned>(udpLength));
        ip[6] = 17;
        ip[7] = static_cast<uint8_t>(m_Ttl);
        std::memcpy(ip + 8, src, 16);
        std::memcpy(ip + 24, m_Pars.m_Ip, 16);
    }

    uint8_t* udp = record + l.m_Udp;
    Put16(udp, m_SrcPort);
    // Column FEC goes to the media port plus 2 and row FEC to plus 4, so media on 5000 has FEC on
    // 5002 and 5004.
    Put16(udp + 2, static_cast<unsigned>(m_Pars.m_Port + (kind == 1 ? 2 : kind == 2 ? 4 : 0)) & 0xFFFF);
    Put16(udp + 4, static_cast<unsigned>(udpLength));
    udp[6] = udp[7] = 0;

    if (rtp)
    {
        uint8_t* h = record + l.m_Rtp;
        h[0] = 0x80;
        if (kind == 0)
            h[1] = static_cast<uint8_t>(m_Sdi ? ((marker ? 0x80 : 0) | 98) : 33);
        else
            h[1] = m_Sdi ? 99 : 96;
        // Each stream has its own sequence. The packet carries the low 16 bits, and the full
        // counter decides which packets are left out on purpose.
        uint32_t& counter = kind == 0 ? m_MediaSeq : kind == 1 ? m_ColSeq : m_RowSeq;
        Put16(h + 2, counter & 0xFFFF);
        ++counter;
        Put32(h + 4, RtpTimestamp());
        if (kind != 0 && !m_Sdi)
            std::memset(h + 8, 0, 4);
        else
        {
            // The source identifier is built from the last two bytes of the source address and the
            // channel number. Transport stream FEC carries zero instead.
            const uint8_t* last = src + (ipv6 ? 14 : 2);
            h[8] = last[0];
            h[9] = last[1];
            h[10] = static_cast<uint8_t>(m_TxChan);
            h[11] = static_cast<uint8_t>(m_TxChan >> 8);
        }
        if (m_Sdi && kind == 0)
        {
            uint8_t* s = h + 12;
            s[0] = 0x08;
            s[1] = m_FrameCount;
            s[2] = !FecOn() ? 0x00 : (m_FecRows > 0 ? 0x04 : 0x02);
            s[3] = 0;
            static const uint8_t Std525[4] = {0x01, 0x01, 0x11, 0x00};
            static const uint8_t Std625[4] = {0x01, 0x11, 0x21, 0x00};
            std::memcpy(s + 4, m_VideoStd == NURVO_VIDSTD_525I59_94 ? Std525 : Std625, 4);
        }
    }
    // Must come last, because the sum covers the RTP header and the payload as well.
    if (!m_HwChecksums)
        Put16(udp + 6, IpChecksum::Udp(ipv6, src, m_Pars.m_Ip, udp, static_cast<size_t>(udpLength)));
}

// Finishes the datagram whose payload the caller has put in the current slot, queues it and feeds
// it to the FEC. The slot moves on, so callers must ask RecordSlot again before writing more
// payload.
NURVO_RESULT IpOutpChannel::WriteNextPacket(bool marker)
{
    uint8_t* record = RecordSlot();
    BuildPacket(record, 0, marker);
    m_LastMediaTime = Whole(m_MediaTime);
    // The packet has already used its sequence number, so the receiver sees a gap. With a value of
    // 100, the packet that brings the counter to 100 is left out; FEC still covers it.
    const bool removed = m_RemoveMedia > 0 && m_MediaSeq % static_cast<uint32_t>(m_RemoveMedia) == 0;
    // FEC records may go where a removed record was: keep the media copy.
    if (FecOn())
        std::memcpy(m_FecRecord.data(), record, static_cast<size_t>(m_Layout.m_T));
    CommitRecord(PadRecord(m_Layout.m_T), !removed);
    NURVO_RESULT result = WaitForFifoSpace();
    if (result == NURVO_OK && FecOn())
        result = AccumulateFec(m_FecRecord.data());
    // The slot clock moves by the shorter step and the media clock by the full interval. They
    // differ when FEC packets take slots, and WriteFecPacket adds the missing steps.
    m_TxTime += m_Step;
    m_MediaTime += m_Interval;
    m_NumPackets = 0;
    return result;
}

// Begins a FEC group by copying its first packet, so the accumulator needs no clearing. The
// 16-byte FEC header sits at FecOffset with the protected bytes behind it.
void IpOutpChannel::StartFec(std::vector<uint8_t>& acc, const uint8_t* media, int kind)
{
    const int fo = FecOffset();
    const int prot = FecProtected();
    const uint8_t* rtp = media + m_Layout.m_Rtp;
    uint8_t* h = acc.data() + fo;
    // For SDI the protected bytes start 8 earlier, so the media header behind the RTP header can
    // be recovered too.
    std::memcpy(h + 16, media + (m_Sdi ? m_Layout.m_H - 8 : m_Layout.m_H), static_cast<size_t>(prot));
    std::memset(h, 0, 16);
    // The distance between protected packets and their number. With 10 columns and 5 rows, a row
    // has distance 1 and count 10, a column distance 10 and count 5.
    const unsigned offset = kind == 2 ? 1u : static_cast<unsigned>(std::max(1, m_FecCols));
    const unsigned na = kind == 2 ? static_cast<unsigned>(m_FecCols) : static_cast<unsigned>(m_FecRows);
    if (!m_Sdi)
    {
        // The sequence number of the group's first packet. AddFec leaves it alone, so it names
        // where the group begins.
        h[0] = rtp[2];
        h[1] = rtp[3];
        Put16(h + 2, static_cast<unsigned>(m_Layout.m_P));
        h[4] = static_cast<uint8_t>(0x80 | (rtp[1] & 0x7F));
        std::memcpy(h + 8, rtp + 4, 4);
        h[12] = kind == 2 ? 0x40 : 0x00;
        h[13] = static_cast<uint8_t>(offset);
        h[14] = static_cast<uint8_t>(na);
    }
    else
    {
        h[0] = rtp[0] & 0x3F;
        h[1] = rtp[1];
        h[2] = rtp[2];
        h[3] = rtp[3];
        std::memcpy(h + 4, rtp + 4, 4);
        Put16(h + 8, 1384);
        // Both values are 10 bits wide and left-aligned in two bytes: a distance of 10 becomes
        // 0x02 0x80.
        h[12] = static_cast<uint8_t>(offset >> 2);
        h[13] = static_cast<uint8_t>((offset & 3) << 6);
        h[14] = static_cast<uint8_t>(na >> 2);
        h[15] = static_cast<uint8_t>((na & 3) << 6);
    }
}

// Adds one more packet by XOR, so a single lost packet is the XOR of the FEC packet and the
// others. Equal lengths cancel in pairs: 1316 gives zero over ten packets and 1316 over five.
void IpOutpChannel::AddFec(std::vector<uint8_t>& acc, const uint8_t* media)
{
    const int fo = FecOffset();
    const uint8_t* rtp = media + m_Layout.m_Rtp;
    uint8_t* h = acc.data() + fo;
    Xor(h + 16, media + (m_Sdi ? m_Layout.m_H - 8 : m_Layout.m_H), FecProtected());
    if (!m_Sdi)
    {
        h[2] ^= static_cast<uint8_t>(m_Layout.m_P >> 8);
        h[3] ^= static_cast<uint8_t>(m_Layout.m_P);
        h[4] ^= rtp[1] & 0x7F;
        Xor(h + 8, rtp + 4, 4);
    }
    else
    {
        h[0] ^= rtp[0] & 0x3F;
        h[1] ^= rtp[1];
        Xor(h + 4, rtp + 4, 4);
        h[8] ^= static_cast<uint8_t>(1384 >> 8);
        h[9] ^= static_cast<uint8_t>(1384 & 0xFF);
    }
}

// Puts a media packet into its row and its column. A full group is sent when the first packet of
// the next one arrives, so its FEC follows that packet in the ring.
NURVO_RESULT IpOutpChannel::AccumulateFec(const uint8_t* media)
{
    NURVO_RESULT result = NURVO_OK;
    const int c = m_FecCols, r = m_FecRows;
    const int i = m_MediaIndex;
    if (c > 0)
    {
        if (i % c != 0)
            AddFec(m_RowAcc, media);
        else
        {
            // Index 0 means that no row has been gathered yet, so there is nothing to send.
            if (i != 0)
                result = WriteFecPacket(2, 0);
            StartFec(m_RowAcc, media, 2);
        }
    }
    if (r > 0 && result == NURVO_OK)
    {
        // The column is the packet's place in its row: with 10 columns, packet 23 goes to column
        // 3.
        const size_t g = c > 0 ? static_cast<size_t>((i % c) & 0xFF) % m_ColAcc.size() : 0;
        int& count = m_ColCount[g];
        if (count == r)
        {
            result = WriteFecPacket(1, static_cast<int>(g));
            count = 0;
            StartFec(m_ColAcc[g], media, 1);
        }
        else if (count == 0)
            StartFec(m_ColAcc[g], media, 1);
        else if (count > 0)
            AddFec(m_ColAcc[g], media);
        ++count;
    }
    int next = i + 1;
    if (next >= 65535)
        next = c > 0 ? c + 65535 % c : 0;
    m_MediaIndex = static_cast<uint16_t>(next);
    return result;
}

// Adds headers to an accumulator and copies it into the ring. The caller must restart the group
// afterwards.
NURVO_RESULT IpOutpChannel::WriteFecPacket(int kind, int column)
{
    // Moves to the packet's own slot before the header takes the time. In the other modes
    // DescriptorTime adds half an interval instead.
    if (m_FecMode == 2 || m_FecMode == 4)
        m_TxTime += m_Step;
    std::vector<uint8_t>& acc = kind == 2 ? m_RowAcc : m_ColAcc[static_cast<size_t>(column)];
    BuildPacket(acc.data(), kind, false);
    const uint32_t counter = kind == 2 ? m_RowSeq : m_ColSeq;
    const int remove = kind == 2 ? m_RemoveRow : m_RemoveCol;
    // A packet left out has still used its sequence number and its time slot.
    if (remove > 0 && counter % static_cast<uint32_t>(remove) == 0)
        return WaitForFifoSpace();
    CommitCopy(acc.data(), PadRecord(m_Layout.m_T + 16));
    return WaitForFifoSpace();
}

uint8_t* IpOutpChannel::RecordSlot() { return Ring() + m_RecStart; }

void IpOutpChannel::CommitRecord(int padded, bool publish)
{
    // Without publishing, the slot is not advanced and the next record overwrites this one.
    if (!publish)
        return;
    m_RecStart = Advance(m_RecStart, padded);
    Publish(m_RecStart);
}

void IpOutpChannel::CommitCopy(const uint8_t* record, int padded)
{
    std::memcpy(Ring() + m_RecStart, record, static_cast<size_t>(padded));
    CommitRecord(padded, true);
}

// Appends a packet to the payload being built in the ring. The caller must write the datagram out
// once it holds m_NumTpPerIp packets, or the next copy would run past the payload.
void IpOutpChannel::CopyPacket(const uint8_t* packet)
{
    uint8_t* to = RecordSlot() + m_Layout.m_H + m_NumPackets * m_OutSize;
    if (m_TxMode == 20)
    {
        // Mode 20 turns 188-byte packets into 204 by adding 16 zero bytes. Mode 21 needs no case
        // of its own: copying 188 bytes leaves out the last 16 of a 204-byte packet.
        std::memcpy(to, packet, 188);
        std::memset(to + 188, 0, 16);
    }
    else
        std::memcpy(to, packet, static_cast<size_t>(m_OutSize));
    ++m_NumPackets;
}

// Gives the queued records new sending times counted from zero, in ring order. The clocks end up
// behind the last record, so later writes carry on from there. RTP timestamps stay as they were.
void IpOutpChannel::RecalculateStoredTimestamps()
{
    if (m_pShared == nullptr || m_TxMode == RawMode)
        return;
    m_TxTime = m_MediaTime = 0;
    m_LastMediaTime = 0;
    uint32_t position = ReadOffset();
    const uint32_t end = m_RecStart;
    // A record takes at least a descriptor, so the guard bounds the walk should the positions fail
    // to meet.
    for (int guard = 0; position != end && guard < m_RingSize / DescriptorSize; ++guard)
    {
        uint8_t* record = Ring() + position;
        const uint8_t pt = record[m_Layout.m_Rtp + 1] & 0x7F;
        const bool fec = FecOn() && (pt == 96 || pt == 99);
        PutLe32(record + 8, static_cast<uint32_t>(Whole(RetimeNext(fec))));
        // Must match the padded size the writer advanced by, or the walk would land inside a
        // record.
        position = Advance(position, Round4(DescriptorSize + static_cast<int>(DescLength(record))));
    }
}

// Repeats the timing of the write path without jitter. A media record takes the current slot and
// moves both clocks on.
IpOutpChannel::Ticks IpOutpChannel::RetimeNext(bool fec)
{
    Ticks time = m_TxTime;
    if (!fec)
    {
        m_LastMediaTime = Whole(m_MediaTime);
        m_TxTime += m_Step;
        m_MediaTime += m_Interval;
    }
    else if (m_FecMode == 1 || m_FecMode == 3)
        // Half an interval after the media record before it.
        time = m_TxTime < m_Interval / 2 ? 0 : m_TxTime - m_Interval / 2;
    else
        m_TxTime += m_Step;
    return time;
}

//-----------------------------------------------------------------------------
// Transmit control, mode, rate, FIFO

NURVO_RESULT IpOutpChannel::SetTxMode(int mode, int)
{
    if (mode == m_TxMode)
        return NURVO_OK;
    if (m_TxControl != 1)
        return NURVO_E_IN_USE;
    int in = m_InSize, out = m_OutSize;
    switch (mode)
    {
    case 17: in = out = 188; break;
    case 19: in = out = 204; break;
    case 20: in = 188; out = 204; break;
    case 21: in = 204; out = 188; break;
    case RawMode:
    case SdiMode: break;
    default: return NURVO_E_NOT_SUPPORTED;
    }
    m_TxMode = mode;
    m_InSize = in;
    m_OutSize = out;
    // The serial SDI bit rate, set before the rebuild because the packet interval is derived from
    // it.
    if (mode == SdiMode)
        m_TsRate = 270000000;
    // Raw mode gets its ring at once. In the other modes a first ring waits until SetTxControl,
    // when the IP parameters are known to be set.
    if (RingExists() || mode == RawMode)
        return RebuildBuffers();
    ComputeLayout();
    return NURVO_OK;
}

NURVO_RESULT IpOutpChannel::GetTxMode(int& mode, int& stuffing)
{
    mode = m_TxMode;
    stuffing = 0;
    return NURVO_OK;
}

// Control 1 is idle: writes are refused, and the mode and FIFO size may be changed. Leaving it
// requires a fitting configuration and a ring. If a step fails, m_TxControl keeps its old value.
NURVO_RESULT IpOutpChannel::SetTxControl(int control)
{
    if (control == m_TxControl)
        return NURVO_OK;
    if (control < 1 || control > 3)
        return NURVO_E_INVALID_ARG;
    if (control == 1)
    {
        // The hardware is stopped before the ring is emptied under it.
        if (ApplyTxControl(1) != NURVO_OK)
            return NURVO_E_DEV_DRIVER;
        m_TxControl = 1;
        ResetTxState();
        return NURVO_OK;
    }
    if (m_TxMode == RawMode)
    {
        if (m_VideoStd != 0)
            return NURVO_E_INVALID_VIDSTD;
    }
    else
    {
        if (!m_ParsSet)
            return NURVO_E_NO_IPPARS;
        // SdiMode has bit 0x1000 set and the packet modes 17 to 21 do not, so SDI needs a video
        // standard and the packet modes must have none.
        if (((m_TxMode & 0x1000) != 0) != (m_VideoStd != 0))
            return NURVO_E_INVALID_VIDSTD;
    }
    if (!RingExists())
    {
        const NURVO_RESULT result = RebuildBuffers();
        if (result != NURVO_OK)
            return result;
    }
    if (ApplyTxControl(control) != NURVO_OK)
        return NURVO_E_DEV_DRIVER;
    m_TxControl = control;
    return NURVO_OK;
}

NURVO_RESULT IpOutpChannel::ApplyTxControl(int control)
{
    const NURVO_RESULT result = m_pHal->NwTxTxControlSet(m_TxChan, control);
    // Entering control 2 restarts the time base at zero. With an empty ring this just clears the
    // clocks.
    if (result == NURVO_OK && control == 2)
        RecalculateStoredTimestamps();
    return result;
}

NURVO_RESULT IpOutpChannel::GetTxControl(int& control)
{
    control = m_TxControl;
    return NURVO_OK;
}

NURVO_RESULT IpOutpChannel::SetTsRate(int rate)
{
    // The unsigned cast turns negative rates into huge ones, so one test covers both ends. Zero is
    // accepted, but Write then refuses data outside raw mode.
    if (static_cast<unsigned>(rate) > 999999999u)
        return NURVO_E_INVALID_RATE;
    if (rate == m_TsRate)
        return NURVO_OK;
    m_TsRate = rate;
    ComputeTimeStampDelta();
    return NURVO_OK;
}

NURVO_RESULT IpOutpChannel::GetTsRate(int& rate)
{
    rate = m_TsRate;
    return NURVO_OK;
}

NURVO_RESULT IpOutpChannel::SetFifoSize(int size)
{
    if (m_TxControl != 1)
        return NURVO_E_IN_USE;
    if (size <= 0 || size > MaxFifoSize)
        return NURVO_E_INVALID_SIZE;
    if (size == m_FifoSize)
        return NURVO_OK;
    m_FifoSize = size;
    return RingExists() ? RebuildBuffers() : NURVO_OK;
}

NURVO_RESULT IpOutpChannel::GetFifoSize(int& size)
{
    size = m_FifoSize;
    return NURVO_OK;
}

NURVO_RESULT IpOutpChannel::GetFifoSizeMax(int& size)
{
    size = MaxFifoSize;
    return NURVO_OK;
}

NURVO_RESULT IpOutpChannel::GetFifoSizeTyp(int& size)
{
    size = MaxFifoSize;
    return NURVO_OK;
}

NURVO_RESULT IpOutpChannel::GetExitLoad(int& load)
{
    // Packets leave in full datagrams, so up to one byte less than a datagram can stay behind: 7 *
    // 188 - 1 = 1315.
    load = m_OutSize * m_NumTpPerIp - 1;
    return NURVO_OK;
}

NURVO_RESULT IpOutpChannel::Reset(int)
{
    if (m_pHal->NwTxTxControlSet(m_TxChan, 1) != NURVO_OK || m_pHal->NwTxFlagsClear(m_TxChan, 6) != NURVO_OK)
        return NURVO_E_DEV_DRIVER;
    ResetTxState();
    return NURVO_OK;
}

// Outside raw mode the load comes from time, not from ring bytes: the ticks still to be played
// times the bytes per tick. Headers and FEC are thus left out. It is zero when idle or without a
// ring.
NURVO_RESULT IpOutpChannel::GetFifoLoadNoPartial(int& load)
{
    load = 0;
    if (m_TxControl == 1 || !RingExists())
        return NURVO_OK;
    if (m_TxMode == RawMode)
    {
        load = RingUsed();
        return NURVO_OK;
    }
    // The rate counts 188-byte packets, so it is scaled up when 204 bytes are stored for each.
    const double rate = m_Sdi ? m_TsRate : static_cast<double>(m_TsRate) * m_OutSize / 188.0;
    uint64_t now = 0;
    m_pHal->GetRefClkCnt(now);
    uint64_t start = 0;
    std::memcpy(&start, m_pShared + 8, 8);
    // The last datagram lasts one interval beyond its start. At 54 MHz and 10,528,000 bit/s, an
    // interval of 54000 ticks counts as 1316 bytes.
    const uint64_t end = m_LastMediaTime + Whole(m_Interval);
    const double perTick = rate / (8.0 * static_cast<double>(m_RefClkFreq));
    double bytes = 0;
    if (m_TxControl == 2 || now < start)
    {
        if (RingUsed() != 0)
        {
            const uint32_t first = GetLe32(Ring() + ReadOffset() + 8);
            // A descriptor holds the low 32 bits of the time, so the subtraction is done in 32
            // bits and stays right when the counter wraps.
            bytes = perTick * static_cast<double>(static_cast<uint32_t>(static_cast<uint32_t>(end) - first));
        }
    }
    else if (now < start + m_LastMediaTime)
        bytes = perTick * static_cast<double>(start + end - now);
    load = static_cast<int>(std::min(bytes + 0.5, 2147483647.0));
    return NURVO_OK;
}

NURVO_RESULT IpOutpChannel::GetFifoLoad(int& load)
{
    load = 0;
    if (m_TxControl == 1)
        return NURVO_OK;
    int queued = 0;
    GetFifoLoadNoPartial(queued);
    if (m_TxMode == RawMode)
    {
        load = queued;
        return NURVO_OK;
    }
    // Packets copied into the unfinished datagram and the partial packet are not in the ring yet.
    // The sum is limited to the FIFO size, which it can exceed.
    const int held = m_Sdi ? 0 : m_NumPackets * m_OutSize + m_PartialBytes;
    const long long total = static_cast<long long>(held) + queued;
    load = static_cast<int>(std::max(0LL, std::min<long long>(total, m_FifoSize)));
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// Write paths

NURVO_RESULT IpOutpChannel::Write(char* data, int length)
{
    if (m_TxControl == 1)
        return NURVO_E_IDLE;
    if (data == nullptr || length < 0)
        return NURVO_E_INVALID_ARG;
    if (m_TxMode == RawMode)
        return WriteRaw(reinterpret_cast<const uint8_t*>(data), length);
    if (m_TsRate == 0)
        return NURVO_E_NO_TSRATE;
    if (m_Sdi)
        return WriteSdiFrame(reinterpret_cast<unsigned char*>(data), length);
    // Packets are copied straight into the slot, so there must be room before the first one. Later
    // waits happen in WriteNextPacket.
    NURVO_RESULT result = WaitForFifoSpace();
    if (result != NURVO_OK)
        return result;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(data);
    int left = length;
    const int perDatagram = m_NumTpPerIp;
    auto copy = [&](const uint8_t* packet) {
        CopyPacket(packet);
        return m_NumPackets == perDatagram ? WriteNextPacket(false) : NURVO_OK;
    };
    if (m_PartialBytes > 0)
    {
        // Completes the packet left from the last call. With 24 of 188 bytes held, up to 164 are
        // taken; if fewer arrive, they are stored and the call ends.
        const int take = std::min(m_InSize - m_PartialBytes, left);
        std::memcpy(m_Partial + m_PartialBytes, p, static_cast<size_t>(take));
        m_PartialBytes += take;
        p += take;
        left -= take;
        if (m_PartialBytes < m_InSize)
            return NURVO_OK;
        m_PartialBytes = 0;
        if (m_Partial[0] == 0x47 && (result = copy(m_Partial)) != NURVO_OK)
            return result;
    }
    while (left > 0 && *p != 0x47)
        ++p, --left;
    while (left >= m_InSize)
    {
        // Resynchronises a byte at a time: data that does not start with the sync byte 0x47 is
        // dropped until one is found.
        if (*p != 0x47)
        {
            ++p;
            --left;
            continue;
        }
        if ((result = copy(p)) != NURVO_OK)
            return result;
        p += m_InSize;
        left -= m_InSize;
    }
    // The held piece must start with a sync byte, as the next call checks it. From 400 bytes in
    // sync, two packets use 376 and 24 are held.
    while (left > 0 && *p != 0x47)
        ++p, --left;
    std::memcpy(m_Partial, p, static_cast<size_t>(left));
    m_PartialBytes = left;
    return NURVO_OK;
}

// Takes whole frames, repacks their 10-bit words and cuts them into datagrams. Frames before a bad
// one are already queued when the error is returned.
NURVO_RESULT IpOutpChannel::WriteSdiFrame(unsigned char* frame, int length)
{
    if (frame == nullptr || length < 0)
        return NURVO_E_INVALID_ARG;
    int frameSize = 0;
    if (m_VideoStd == NURVO_VIDSTD_525I59_94)
        frameSize = 1126128;
    else if (m_VideoStd == NURVO_VIDSTD_625I50)
        frameSize = 1350000;
    else
        return NURVO_E_NOT_SUPPORTED;
    if (length % frameSize != 0)
        return NURVO_E_INVALID_SIZE;
    if (!RingExists())
        return NURVO_E_NO_IPPARS;
    for (int offset = 0; offset < length; offset += frameSize)
    {
        const uint8_t* in = frame + offset;
        // A frame must start with the 10-bit word 0x3FF followed by zero bits, in
        // least-significant-bit-first packing.
        if (in[0] != 0xFF || in[1] != 0x03 || in[2] != 0x00)
            return NURVO_E_OUT_OF_SYNC;
        NURVO_RESULT result = WaitForFifoSpace();
        if (result != NURVO_OK)
            return result;
        int filled = 0;
        uint8_t* payload = RecordSlot() + m_Layout.m_H;
        for (int pos = 0; pos < frameSize; pos += 5)
        {
            uint8_t group[5] = {};
            uint8_t out[5];
            // A 525-line frame is 3 bytes longer than a multiple of 5, so its last group is filled
            // up with zeros.
            const int have = std::min(5, frameSize - pos);
            std::memcpy(group, in + pos, static_cast<size_t>(have));
            RepackGroup(group, out);
            // Bytes are placed singly because 1376 is not a multiple of 5 and a group can straddle
            // two datagrams.
            for (int k = 0; k < have; ++k)
            {
                payload[filled++] = out[k];
                if (filled == SdiPayload)
                {
                    const bool last = pos + k + 1 == frameSize;
                    if ((result = WriteNextPacket(last)) != NURVO_OK)
                        return result;
                    // The commit moved the slot, so the old pointer now refers to a queued record.
                    payload = RecordSlot() + m_Layout.m_H;
                    filled = 0;
                }
            }
        }
        if (filled > 0)
        {
            // The last datagram holds 560 bytes for 525 lines and 144 for 625. The rest is zeroed
            // because the slot may hold old data, and the marker shows the end of the frame.
            std::memset(payload + filled, 0, static_cast<size_t>(SdiPayload - filled));
            if ((result = WriteNextPacket(true)) != NURVO_OK)
                return result;
        }
        ++m_FrameCount;
    }
    return NURVO_OK;
}

// The data is a series of frames, each behind 8 bytes: a tag, a length and a sending time. An
// error stops at the bad frame, with the earlier ones already queued.
NURVO_RESULT IpOutpChannel::WriteRaw(const uint8_t* data, int length)
{
    if (length % 4 != 0)
        return NURVO_E_INVALID_SIZE;
    if (!RingExists())
        return NURVO_E_NO_IPPARS;
    const int gap = m_MacType1 ? 2 : 0;
    int pos = 0;
    while (pos < length)
    {
        if (length - pos < 8)
            return NURVO_E_INVALID_HEADER;
        const uint8_t* h = data + pos;
        const unsigned tag = static_cast<unsigned>(h[0] | (h[1] << 8));
        const int frameLength = h[2] | (h[3] << 8);
        // The frame must lie inside the caller's data.
        if (tag != 0x44A0 || frameLength > 1614 || Round4(frameLength) > length - pos - 8)
            return NURVO_E_INVALID_HEADER;
        NURVO_RESULT result = WaitForFifoSpace();
        if (result != NURVO_OK)
            return result;
        uint8_t* record = Ring() + m_RecStart;
        std::memset(record, 0, DescriptorSize);
        PutLe32(record, DescriptorMagic);
        record[4] = DescriptorSize;
        record[7] = m_MacType1 ? 3 : 1;
        // The caller's sending time is used unchanged, so neither the rate nor jitter applies.
        std::memcpy(record + 8, h + 4, 4);
        const uint16_t bytes = static_cast<uint16_t>((frameLength + gap) & 0x7FF);
        std::memcpy(record + 16, &bytes, 2);
        if (m_MacType1)
            record[20] = 7;
        std::memcpy(record + DescriptorSize + gap, h + 8, static_cast<size_t>(frameLength));
        m_RecStart = Advance(m_RecStart, Round4(DescriptorSize + frameLength + gap));
        Publish(m_RecStart);
        // Frames are padded to 4 bytes in the input: a 61-byte frame moves the position by 8 + 64
        // = 72.
        pos += 8 + Round4(frameLength);
    }
    return NURVO_OK;
}

// Queues one record that already has its descriptor, including its sending time, without changing
// it.
NURVO_RESULT IpOutpChannel::WriteRawDvbIpPacket(unsigned char* record, int length)
{
    if (record == nullptr || length < DescriptorSize || length > MaxRecord || length % 4 != 0)
        return NURVO_E_INVALID_ARG;
    // The descriptor's length must lie inside the record.
    const int used = Round4(DescriptorSize + static_cast<int>(DescLength(record)));
    if (used > length)
        return NURVO_E_INVALID_ARG;
    if (!RingExists())
        return NURVO_E_NO_IPPARS;
    const NURVO_RESULT result = WaitForFifoSpace();
    if (result != NURVO_OK)
        return result;
    std::memcpy(Ring() + m_RecStart, record, static_cast<size_t>(used));
    // Advances by the size the descriptor gives rather than by the caller's length, because a walk
    // finds the next record from that field. A field of 1370 takes 1404 bytes.
    m_RecStart = Advance(m_RecStart, used);
    Publish(m_RecStart);
    return NURVO_OK;
}
