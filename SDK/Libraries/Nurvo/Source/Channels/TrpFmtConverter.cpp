/*
 * Cuts a stream of receive records into packets and writes them to an IConverterOutput. Convert
 * steps through the buffer; ConvertTrpPacket checks the status and length of each record and sets
 * m_OutOfSync when they do not fit, after which Convert lets FindTrpSync search from the same
 * position. An incomplete last record stays unused while in sync, so the caller must offer those
 * bytes again. Init sets the mode and the sync state only; flags and bit-rate samples carry over.
 */
#include "Channels/TrpFmtConverter.h"

#include <cstring>

namespace {

// The time fills bytes 0 to 7 and the packet area bytes 8 to 211; the 16-bit sequence number
// follows the length at 214.
constexpr int StatusAt = 212;
constexpr int LengthAt = 213;
constexpr int PacketAt = 8;

bool HasMarker(unsigned char status)
{
    return (status >> 4) == 0x5;
}

uint32_t Le32(unsigned char const* p)
{
    // Each byte is widened to unsigned before the shift, since a top byte of 128 or more shifted
    // by 24 does not fit a signed int.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t Le16(unsigned char const* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

} // namespace

void WriteTimeStamp54(IConverterOutput& output, KyTimeOfDay const& time)
{
    // The products need 64 bits before the cut to 32. A time of 1 s and 500,000,000 ns gives
    // 54,000,000 + 27,000,000 = 81,000,000; the stamp wraps about every 79.5 seconds.
    const uint32_t stamp =
        static_cast<uint32_t>(uint64_t(time.m_Seconds) * 54000000u + uint64_t(time.m_Nanoseconds) * 54 / 1000);
    const unsigned char le[4] = {static_cast<unsigned char>(stamp), static_cast<unsigned char>(stamp >> 8),
                                 static_cast<unsigned char>(stamp >> 16), static_cast<unsigned char>(stamp >> 24)};
    output.Write(time, -1, le, 4);
}

TrpFmtConverter::TrpFmtConverter(IConverterOutput& output)
    : m_pScratch(new unsigned char[SCRATCH_SIZE]), m_BitrateMeas(10000000000LL, 250), m_pOutput(&output)
{
}

TrpFmtConverter::~TrpFmtConverter()
{
    delete[] m_pScratch;
}

NURVO_RESULT TrpFmtConverter::Init(int mode)
{
    m_Mode = mode;
    m_OutOfSync = false;
    return NURVO_OK;
}

NURVO_RESULT TrpFmtConverter::Convert(unsigned char const* data, int length, int& used)
{
    int pos = 0;
    while (pos + RECORD_SIZE <= length)
    {
        if (!m_OutOfSync)
        {
            ConvertTrpPacket(data + pos);
            if (!m_OutOfSync)
            {
                pos += RECORD_SIZE;
                continue;
            }
        }
        int offset = 0;
        const bool found = FindTrpSync(data + pos, length - pos, offset);
        m_OutOfSync = !found;
        if (!found)
        {
            // Without a new alignment the rest of the buffer counts as used, and the next call
            // begins with a search.
            pos = length;
            break;
        }
        pos += offset;
    }
    used = pos;
    return NURVO_OK;
}

bool TrpFmtConverter::FindTrpSync(unsigned char const* data, int length, int& offset) const
{
    constexpr int Span = SYNC_RECORDS * RECORD_SIZE;
    if (length < Span)
        return false;
    const int packetMode = m_Mode & 0x1F;
    const bool anyLength = packetMode == 20 || packetMode == 25;
    for (int i = 0; i <= length - Span; i++)
    {
        if (!HasMarker(data[i]) || data[i + 1] > 204)
            continue;
        const uint16_t seq = Le16(data + i + 2);
        bool good = true;
        for (int k = 1; k < SYNC_RECORDS && good; k++)
        {
            unsigned char const* next = data + i + k * RECORD_SIZE;
            const int len = next[1];
            // Trailers must sit exactly one record apart with sequence numbers rising by one; the
            // cast lets 65535 be followed by 0.
            good = HasMarker(next[0]) && (anyLength ? len <= 204 : len == 188 || len == 204) &&
                   Le16(next + 2) == static_cast<uint16_t>(seq + k);
        }
        if (!good)
            continue;
        // Here i is the place of a trailer, not of a record start. A trailer at 100 belongs to a
        // record that began before the data, so the next one starts at 104; a trailer at 300
        // belongs to the record starting at 88. The offset is never zero, so Convert moves
        // forward.
        offset = i <= StatusAt ? i + 4 : i - StatusAt;
        return true;
    }
    return false;
}

void TrpFmtConverter::ConvertTrpPacket(unsigned char const* record)
{
    const unsigned char status = record[StatusAt];
    if (!HasMarker(status))
    {
        m_OutOfSync = true;
        return;
    }
    const bool valid = (status & 0x08) != 0;
    const int len = record[LengthAt];
    const int packetMode = m_Mode & 0x1F;
    if (packetMode == 20)
    {
        if (len > 204)
        {
            m_OutOfSync = true;
            return;
        }
    }
    else
    {
        // m_PktErr follows the latest packet, while the latched flag stays until ClearFlags. Mode
        // 20 skips both and ignores the valid bit.
        m_PktErr = !valid;
        if (!valid)
            m_PktErrLatched = true;
        if (packetMode == 25 ? len > 204 : len != 188 && len != 204)
        {
            m_OutOfSync = true;
            return;
        }
    }
    int bytes = 0;
    int padding = 0;
    switch (packetMode)
    {
    case 17: bytes = 188; break;
    case 18:
        bytes = len;
        padding = len == 188 ? 16 : 0;
        break;
    case 19:
    case 20: bytes = len; break;
    case 25: bytes = 208; break;
    default: return;
    }
    const KyTimeOfDay time(Le32(record), Le32(record + 4));
    // Sampled before invalid packets are dropped, so these count towards the rate too. Outside
    // mode 20 a 204-byte packet counts as 188.
    m_BitrateMeas.AddSample(time, packetMode == 20 ? len : 188);
    if (!valid && packetMode != 20 && packetMode != 25)
        return;

    int prefix = 0;
    int from = PacketAt;
    if ((m_Mode & 0x1000000) != 0)
        prefix = 4;
    else if ((m_Mode & 0x4000000) != 0)
    {
        // The stored time directly precedes the packet area, so starting at 0 and adding 8 bytes
        // sends it along; in mode 25 that makes the whole 216-byte record.
        from = 0;
        bytes += PacketAt;
    }
    // Space is checked for all parts together, so a packet is written whole or not at all. Mode 18
    // with a time stamp and a 188-byte packet needs 4 + 188 + 16 = 208 bytes.
    if (m_pOutput->Free() < prefix + bytes + padding)
    {
        m_Overflow = true;
        m_OverflowLatched = true;
        return;
    }
    if (prefix != 0)
        WriteTimeStamp54(*m_pOutput, time);
    m_pOutput->Write(time, -1, record + from, bytes);
    if (padding != 0)
    {
        static const unsigned char Zeros[16] = {};
        m_pOutput->Write(time, -1, Zeros, padding);
    }
}

NURVO_RESULT TrpFmtConverter::ClearFlags(int latched)
{
    if ((latched & 2) != 0)
        m_Overflow = m_OverflowLatched = false;
    if ((latched & 4) != 0)
        m_PktErr = m_PktErrLatched = false;
    return NURVO_OK;
}

NURVO_RESULT TrpFmtConverter::GetFlags(int& status, int& latched)
{
    status = (m_Overflow ? 2 : 0) | (m_PktErr ? 4 : 0);
    latched = (m_OverflowLatched ? 2 : 0) | (m_PktErrLatched ? 4 : 0);
    return NURVO_OK;
}

NURVO_RESULT TrpFmtConverter::GetTsBitrate(KyTimeOfDay now, int& rate) const
{
    rate = static_cast<int>(m_BitrateMeas.GetBitrate(now));
    return NURVO_OK;
}
