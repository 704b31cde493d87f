/*
 * Sends uncompressed SDI frames as RTP packets with a media header and rebuilds frames from such
 * packets. The Standards table links video standards to the header's frame and rate codes for both
 * directions. St2022Tx works out packet count and spacing when constructed; Init must then find
 * the header size before TransferFrame writes a frame to the ring. In St2022Rx, ParseData checks a
 * packet and ProcessSdiPayLoad appends its payload to the open frame. Both directions carry over
 * five-byte groups that straddle two packets. The Configure methods plug these classes into the
 * FIFOs.
 */
#include "AvIp/AvSt2022.h"

#include "AvIp/AvFifoImpl.h"
#include "AvIp/AvSt2110Video.h"

#include <algorithm>
#include <cstring>

namespace AvFifo {
namespace St2022 {

namespace {

constexpr int PayloadType = 98;
constexpr int CommitEvery = 101;

struct StandardRow
{
    int m_VidStd;
    int m_Num;
    int m_Den;
    int m_Frate;
    int m_Frame;
};

// The order matters: the search by codes takes the first match, and 1080P50 and 1080P50B share
// codes 0x21 and 0x12. The A row must therefore stand before its B row.
const StandardRow Standards[] = {
    {NURVO_VIDSTD_1080P50, 50, 1, 0x12, 0x21},          {NURVO_VIDSTD_1080P50B, 50, 1, 0x12, 0x21},
    {NURVO_VIDSTD_1080P59_94, 60000, 1001, 0x11, 0x21}, {NURVO_VIDSTD_1080P59_94B, 60000, 1001, 0x11, 0x21},
    {NURVO_VIDSTD_1080P60, 60, 1, 0x10, 0x21},          {NURVO_VIDSTD_1080P60B, 60, 1, 0x10, 0x21},
    {NURVO_VIDSTD_1080I50, 50, 1, 0x12, 0x20},          {NURVO_VIDSTD_1080I59_94, 60000, 1001, 0x11, 0x20},
    {NURVO_VIDSTD_1080I60, 60, 1, 0x10, 0x20},          {NURVO_VIDSTD_1080P23_98, 24000, 1001, 0x1B, 0x21},
    {NURVO_VIDSTD_1080P24, 24, 1, 0x1A, 0x21},          {NURVO_VIDSTD_1080P25, 25, 1, 0x18, 0x21},
    {NURVO_VIDSTD_1080P29_97, 30000, 1001, 0x17, 0x21}, {NURVO_VIDSTD_1080P30, 30, 1, 0x16, 0x21},
    {NURVO_VIDSTD_1080PSF23_98, 24000, 1001, 0x1B, 0x22}, {NURVO_VIDSTD_1080PSF24, 24, 1, 0x1A, 0x22},
    {NURVO_VIDSTD_1080PSF25, 25, 1, 0x18, 0x22},        {NURVO_VIDSTD_1080PSF29_97, 30000, 1001, 0x17, 0x22},
    {NURVO_VIDSTD_1080PSF30, 30, 1, 0x16, 0x22},        {NURVO_VIDSTD_720P23_98, 24000, 1001, 0x1B, 0x30},
    {NURVO_VIDSTD_720P24, 24, 1, 0x1A, 0x30},           {NURVO_VIDSTD_720P25, 25, 1, 0x18, 0x30},
    {NURVO_VIDSTD_720P29_97, 30000, 1001, 0x17, 0x30},  {NURVO_VIDSTD_720P30, 30, 1, 0x16, 0x30},
    {NURVO_VIDSTD_720P50, 50, 1, 0x12, 0x30},           {NURVO_VIDSTD_720P59_94, 60000, 1001, 0x11, 0x30},
    {NURVO_VIDSTD_720P60, 60, 1, 0x10, 0x30},           {NURVO_VIDSTD_525I59_94, 60000, 1001, 0x11, 0x10},
    {NURVO_VIDSTD_625I50, 50, 1, 0x12, 0x11},
};

// Interlaced pictures: the rate is the field rate.
bool Interlaced(int frame)
{
    return frame == 0x20 || frame == 0x10 || frame == 0x11;
}

// The frame bytes of a standard (10-bit words x 10 / 8); false on a failure.
bool FrameBytesOf(int vidStd, int& bytes)
{
    KyVidStdInfo info;
    KyVideoStandard standard;
    standard.m_VidStd = vidStd;
    standard.m_Variant = 0;
    if (NurvoGetVidStdInfo(standard, info) != NURVO_OK || info.m_FrameNumSymbols <= 0)
        return false;
    // The product is formed in 64 bits so that it cannot overflow an int. As an example, 5,940,000
    // symbols give 7,425,000 bytes.
    bytes = static_cast<int>(static_cast<int64_t>(info.m_FrameNumSymbols) * 10 / 8);
    return true;
}

} // namespace

bool StandardCodes(int vidStd, int& frame, int& frateCode, Ratio& rate)
{
    for (const StandardRow& row : Standards)
        if (row.m_VidStd == vidStd)
        {
            frame = row.m_Frame;
            frateCode = row.m_Frate;
            rate.Num = row.m_Num;
            rate.Den = row.m_Den;
            return true;
        }
    return false;
}

// The result tells whether the frame code is known, not whether a standard was found. Frame 0x20
// with rate 0x18 returns true with vidStd -1, which StartFrame later refuses. Codes 0x10 and 0x11
// settle the standard without the rate.
bool StandardOfCodes(int frame, int frateCode, int map, int& vidStd)
{
    if (frame == 0x10 || frame == 0x11)
    {
        vidStd = frame == 0x10 ? NURVO_VIDSTD_525I59_94 : NURVO_VIDSTD_625I50;
        return true;
    }
    bool known = false;
    vidStd = -1;
    for (const StandardRow& row : Standards)
    {
        if (row.m_Frame != frame)
            continue;
        known = true;
        if (row.m_Frate != frateCode)
            continue;
        // The step to the B variant below relies on its code being one above the A code: codes
        // 0x21 and 0x10 with a nonzero map give 1080P60 plus 1.
        vidStd = row.m_VidStd;
        // The B variants (level B) of the 3G rates follow their A rows.
        if (frame == 0x21 && map != 0 && (frateCode == 0x10 || frateCode == 0x11 || frateCode == 0x12))
            vidStd += 1;
        break;
    }
    return known;
}

//-----------------------------------------------------------------------------
// Transmit

St2022Tx::St2022Tx(const TxConfig& config) : TxDataInterface(33554432)
{
    if (config.St2022_7Mode != 0)
        throw Exception("Invalid ST2022_7 mode");
    if (!StandardCodes(config.VidStd, m_Frame, m_Frate, m_Rate))
        throw Exception("Unsupported video standard");
    if (!FrameBytesOf(config.VidStd, m_FrameBytes))
        throw Exception("NurvoGetVidStdInfo error");
    // Rounded up, so the last packet may be partly filled; TransferFrame pads it with zeros.
    m_Packets = (m_FrameBytes + MediaPayload - 1) / MediaPayload;
    // The table holds field rates for these standards, but pacing is per frame: 50/1 becomes 50/2,
    // or 25 frames a second. It must precede the offset and CalcTrs, which both use m_Rate.
    if (Interlaced(m_Frame))
        m_Rate.Den *= 2;
    m_Fec = config.Fec != 0;
    m_TxOffsetNs = config.TxOffset;
    // An offset of -1 asks for a computed one: the packet spacing in nanoseconds times a packet
    // count of at least 8. With 5400 packets at 50/2, tp is 7407 and k is 5, raised to 8, which
    // gives 59256 ns.
    if (config.TxOffset == -1)
    {
        const int64_t num = m_Rate.Num;
        const int64_t den = m_Rate.Den;
        const int64_t tp = den * 1000000000LL / (m_Packets * num);
        const int64_t k = std::max<int64_t>(m_Packets * num / (den * 27000), 8);
        m_TxOffsetNs = tp * k;
    }
    CalcTrs();
}

void St2022Tx::CalcTrs()
{
    uint64_t num = static_cast<uint64_t>(m_Rate.Num);
    uint64_t den = static_cast<uint64_t>(m_Rate.Den);
    ReduceRate(num, den);
    // The packet spacing is kept in picoseconds, because rounding adds up over a frame. 5400
    // packets at 25 frames a second give 7407407 ps; whole nanoseconds would lose about 2.2
    // microseconds by the last packet.
    m_TrsPs = 1000ULL * 1000000000ULL * den / (static_cast<uint64_t>(m_Packets) * num);
}

void St2022Tx::GetPreferredPipeType(KyPalPipe_Nw::PipeType& first, KyPalPipe_Nw::PipeType& fallback) const
{
    first = KyPalPipe_Nw::PIPE_TX_2;
    fallback = KyPalPipe_Nw::PIPE_TX_3;
}

void St2022Tx::Init()
{
    // Called without a buffer to learn the header size, which TransferFrame needs to place the RTP
    // header.
    m_BuildHeaders(m_HeaderSize, nullptr, 0, 0);
}

// Writes one frame as m_Packets records of equal payload size, each with its own send time. A
// false result means the ring lacked room and no packet was built.
bool St2022Tx::TransferFrame(const Frame& frame)
{
    if (frame.Size != m_FrameBytes || frame.Data == nullptr)
        RefuseFrame(frame);
    RingWriter ring(*this, CommitEvery);
    // Assumes the largest record for every packet; the product is formed in 64 bits and capped to
    // fit an int.
    if (!RoomFor(frame, static_cast<int>(std::min<int64_t>(static_cast<int64_t>(m_Packets) * MaxRecord, 0x7FFFFFFF)),
                 ring.Free()))
        return false;
    const KyTimeOfDay first = frame.Tod + static_cast<long long>(m_TxOffsetNs - m_LatencyNs);
    unsigned char carry[5];
    int carried = 0;
    int source = 0;                 // frame bytes converted
    int sent = 0;                   // frame bytes placed in packets
    for (int k = 0; k < m_Packets; ++k)
    {
        const int count = std::min(MediaPayload, m_FrameBytes - sent);
        // Set on the packet that takes all the remaining bytes, also when they fill it exactly.
        const bool marker = count == m_FrameBytes - sent;
        unsigned char* record = ring.Record();
        unsigned char* rtp = record + m_HeaderSize;
        const uint64_t at = static_cast<uint64_t>(k) * m_TrsPs;
        // Picoseconds times 27 / 1000000 gives ticks of a 27 MHz clock: 7407407 ps make 199 ticks.
        PutRtpHeader(rtp, marker, PayloadType, frame.RtpTimestamp + static_cast<uint32_t>(at * 27 / 1000000));
        ++m_SeqCounter;
        unsigned char* media = rtp + 12;
        media[0] = 0x08;
        media[1] = m_FrCount;
        media[2] = m_Fec ? 0x02 : 0;
        media[3] = 0;
        // The two codes are shifted by half a byte: frame 0x21 and rate 0x12 give bytes 0x02, 0x11
        // and 0x21. The upper half of the first stays 0, which the receiver reads as map 0.
        media[4] = static_cast<unsigned char>(m_Frame >> 4);
        media[5] = static_cast<unsigned char>((m_Frame & 0x0F) << 4 | m_Frate >> 4);
        media[6] = static_cast<unsigned char>((m_Frate & 0x0F) << 4 | 1);
        media[7] = 0;
        unsigned char* out = media + 8;
        int n = carried;
        std::memcpy(out, carry, static_cast<size_t>(carried));
        carried = 0;
        // Whole groups straight into the payload; the group that crosses its
        // end is carried on in part.
        const int whole = std::max(count - n, 0) / 5;
        PackedToNetwork(frame.Data + source, out + n, whole);
        source += 5 * whole;
        n += 5 * whole;
        if (n < count)
        {
            // Five bytes hold four 10-bit words and can be converted only together, so the group
            // is converted aside and then split. With 2 bytes carried in and a count of 101, 19
            // whole groups reach byte 97, 4 bytes of the next group fit and 1 is carried on.
            unsigned char group[5];
            PackedToNetwork(frame.Data + source, group, 1);
            source += 5;
            const int take = count - n;
            std::memcpy(out + n, group, static_cast<size_t>(take));
            carried = 5 - take;
            std::memcpy(carry, group + take, static_cast<size_t>(carried));
        }
        if (count < MediaPayload)
            std::memset(out + count, 0, static_cast<size_t>(MediaPayload - count));
        sent += count;
        int headerSize = 0;
        m_BuildHeaders(headerSize, record, 12 + 8 + MediaPayload, 0);
        // The spacing is in picoseconds, the send time in nanoseconds.
        SetTxTime(record, first + static_cast<long long>(at / 1000));
        ring.Put(record, headerSize + 12 + 8 + MediaPayload);
    }
    ring.Commit();
    // Counts frames modulo 256, and the receiver uses it to notice a change of frame. A frame that
    // found no room does not advance it.
    ++m_FrCount;
    FrameSent(frame);
    return true;
}

//-----------------------------------------------------------------------------
// Receive

St2022Rx::St2022Rx(const RxConfig& config) : RxDataInterface(16777216)
{
    if (config.St2022_7Mode != 0)
        throw Exception("Invalid ST2022_7 mode");
}

void St2022Rx::GetPreferredPipeType(KyPalPipe_Nw::PipeType& first, KyPalPipe_Nw::PipeType& fallback) const
{
    first = KyPalPipe_Nw::PIPE_RX_0;
    fallback = KyPalPipe_Nw::PIPE_RX_1;
}

// Returns an empty frame for each packet that does not complete one. Unsupported formats throw,
// which the receive thread absorbs; other bad packets are counted and skipped.
Frame St2022Rx::ParseData(const unsigned char* record, int length)
{
    RxPacket packet;
    if (!Packet(record, length, packet))
        return Frame();
    const unsigned char* rtp = packet.m_pPayload;
    const int size = packet.m_PayloadLength;
    if (size < 12 || (rtp[0] >> 6) != 2)
    {
        ++m_Stats[INVALID];
        return Frame();
    }
    const int payloadType = rtp[1] & 0x7F;
    // This type is skipped without counting as invalid; the 0 keeps StartFrame from opening a
    // frame until a packet brings a standard.
    if (payloadType == 33)
    {
        m_VidStd = 0;
        return Frame();
    }
    if (payloadType == 96 || payloadType == 99)
    {
        ++m_Stats[INVALID];
        m_VidStd = -1;
        throw Exception("Not supported video format");
    }
    if (payloadType != 98)
    {
        ++m_Stats[INVALID];
        return Frame();
    }
    // The media header and payload lie behind the CSRCs and the extension;
    // any of them running past the datagram makes the packet invalid.
    int at = 12 + 4 * (rtp[0] & 0x0F);
    if ((rtp[0] & 0x10) != 0)
    {
        // The extension's length field must lie within the packet before it is read. With two
        // CSRCs, at is 20; an extension of three words moves it to 20 + 4 + 12 = 36.
        if (at + 4 > size)
        {
            ++m_Stats[INVALID];
            return Frame();
        }
        at += 4 + 4 * static_cast<int>(Get16(rtp + at + 2));
    }
    if (at + 8 > size)
    {
        ++m_Stats[INVALID];
        return Frame();
    }
    const unsigned char* media = rtp + at;
    if ((media[0] & 0x08) == 0)
    {
        ++m_Stats[INVALID];
        throw Exception("Not supported header");
    }
    // Undoes the half-byte shift made in TransferFrame: 0x02, 0x11 and 0x21 give frame 0x21 and
    // rate 0x12.
    const int frameCode = (media[4] & 0x0F) << 4 | media[5] >> 4;
    const int frateCode = (media[5] & 0x0F) << 4 | media[6] >> 4;
    if (!StandardOfCodes(frameCode, frateCode, media[4] >> 4, m_VidStd))
    {
        ++m_Stats[INVALID];
        m_VidStd = -1;
        throw Exception("Not supported video format");
    }
    const int cf = (media[2] & 0x01) << 3 | media[3] >> 5;
    // A nonzero cf adds four bytes to the header, and the upper half of its first byte counts
    // further four-byte words. With at 12, a first byte of 0x18 and a nonzero cf, the payload
    // starts at 12 + 12 + 4 = 28.
    const int start = at + (cf != 0 ? 12 : 8) + 4 * (media[0] >> 4);
    if (start > size)
    {
        ++m_Stats[INVALID];
        return Frame();
    }
    return ProcessSdiPayLoad(rtp + start, size - start, media[1], (rtp[1] & 0x80) != 0, packet.m_Arrival);
}

void St2022Rx::StartFrame(uint8_t frCount)
{
    // The frame takes the size of the standard the stream now carries.
    int bytes = 0;
    if (m_VidStd <= 0 || !FrameBytesOf(m_VidStd, bytes))
    {
        // A negative count means that no frame is open, so the next packet tries StartFrame again.
        m_Written = -1;
        ++m_Stats[INVALID];
        throw Exception("NurvoGetVidStdInfo error");
    }
    // A buffer left from an abandoned frame is reused if the size still fits and dropped if the
    // standard has changed it.
    if (m_Frame.Data != nullptr && bytes != m_FrameBytes)
        DropFrame();
    m_FrameBytes = bytes;
    m_Expected = frCount;
    m_Written = 0;
    m_Carried = 0;
}

// Appends one payload to the open frame and returns the frame once it is full. m_Written counts
// converted bytes, and m_Carry holds up to 4 bytes of an unfinished group. Reception may begin in
// the middle of a frame: that frame comes up short at its marker and is discarded, and the next
// packet opens a complete one.
Frame St2022Rx::ProcessSdiPayLoad(const unsigned char* payload, int length, uint8_t frCount, bool marker,
                                  const KyTimeOfDay& arrival)
{
    if (m_Written < 0)
        StartFrame(frCount);
    const bool mismatch = frCount != m_Expected;
    if (mismatch)
        ++m_Stats[MISSING];
    if (marker)
    {
        // The last packet has arrived but bytes are missing, so packets were lost. The buffer
        // stays in m_Frame for the next frame.
        if (m_Written + m_Carried + length < m_FrameBytes)
        {
            ++m_Stats[FRAME_ERRORS];
            m_Written = -1;
            return Frame();
        }
    }
    else if (m_Written + m_Carried + length >= m_FrameBytes)
    {
        // The frame would be full without a marker, so its end was missed; this packet is taken as
        // the start of a new frame.
        ++m_Stats[FRAME_ERRORS];
        StartFrame(frCount);
    }
    else if (mismatch)
        StartFrame(frCount);
    if (m_Frame.Data == nullptr)
        m_Frame = GetEmptyFrame(m_FrameBytes, true);
    if (m_Written == 0)
        m_Frame.Tod = arrival;
    unsigned char joined[4 + MediaPayload + 8];
    // Bounds the copy to the size of joined, whatever length the packet claims.
    const int take = std::min(length, MediaPayload + 8);
    std::memcpy(joined, m_Carry, static_cast<size_t>(m_Carried));
    std::memcpy(joined + m_Carried, payload, static_cast<size_t>(take));
    int left = m_Carried + take;
    const unsigned char* in = joined;
    m_Carried = 0;
    while (left > 4 && m_Written < m_FrameBytes)
    {
        // Also limited by the room left in the frame, so the padding of the last packet is not
        // written past its end.
        const int groups = static_cast<int>(std::min<int64_t>(left / 5, (m_FrameBytes - m_Written) / 5));
        // Less than a group of room is left; without this exit the loop would never end.
        if (groups == 0)
            break;
        NetworkToPacked(in, m_Frame.Data + m_Written, groups);
        m_Written += 5 * groups;
        in += 5 * groups;
        left -= 5 * groups;
    }
    if (m_Written < m_FrameBytes)
    {
        if (left >= 1 && left <= 4)
        {
            std::memcpy(m_Carry, in, static_cast<size_t>(left));
            m_Carried = left;
        }
        return Frame();
    }
    Frame done = m_Frame;
    done.Size = m_FrameBytes;
    done.RtpTimestamp = 0;
    done.Field = 0;
    done.RowNumStep2 = 0;
    done.RowCount = -1;
    // The finished buffer now belongs to the returned frame, so the next frame must fetch its own.
    m_Frame = Frame();
    m_Written = -1;
    return done;
}

} // namespace St2022

//-----------------------------------------------------------------------------
// Configuration of the FIFOs

void TxFifo::Configure(const St2022::TxConfig& config)
{
    m_pImpl->Configure([&config]() -> TxDataInterface* { return new St2022::St2022Tx(config); });
}

void RxFifo::Configure(const St2022::RxConfig& config)
{
    // Capturing by reference is enough, because Impl::Configure calls the function before it
    // returns.
    m_pImpl->Configure([&config]() -> RxDataInterface* { return new St2022::St2022Rx(config); });
}

} // namespace AvFifo
