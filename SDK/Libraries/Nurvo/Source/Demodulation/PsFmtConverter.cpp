/*
 * Walks a byte stream of PS records and passes their payloads to the output. Convert alternates
 * between two states: while searching, FindPsSync looks for two consecutive valid headers; once
 * aligned, ConvertPsPacket takes one record after another until a bad header starts a new search.
 * The low five bits of the mode choose the payload's shape and higher bits a time prefix. Flags
 * and the record count persist between calls, and input left unconsumed must be offered again by
 * the caller.
 */
#include "Demodulation/PsFmtConverter.h"

#include <algorithm>

namespace {

constexpr unsigned char PsSync = 0x48;
constexpr int FlagsAt = 10;
constexpr int LengthAt = 11;
constexpr int ModeStamp54 = 0x1000000;
constexpr int ModeRawTime = 0x4000000;
// Two headers and the smallest record between them, with room to spare.
constexpr int MinSyncSpan = 39;

uint32_t Le32(unsigned char const* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The length byte holds the payload length minus 1, so 12 header bytes + 1 give 13: a value of 187
// means a 200-byte record, 255 the largest, 268.
int RecordSize(unsigned char const* header)
{
    return header[LengthAt] + 13;
}

} // namespace

// The temporary buffer is owned here and freed in the destructor. The output is only referenced,
// so it must outlive the converter.
PsFmtConverter::PsFmtConverter(IConverterOutput& output)
    : m_pTempBuf(new unsigned char[TEMP_BUF_SIZE]), m_BitrateMeas(10000000000LL, 250), m_pOutput(&output)
{
}

PsFmtConverter::~PsFmtConverter()
{
    delete[] m_pTempBuf;
}

// Flags, record count and bit-rate samples carry on across a mode change.
NURVO_RESULT PsFmtConverter::Init(int mode)
{
    m_Mode = mode;
    m_Searching = true;
    return NURVO_OK;
}

// Reads up to byte 11, so 12 bytes must be readable. Type 2 is the strictest: bit 7 set and a
// payload of 188 or 204 bytes. Type 1 needs the bit clear; types 0 and 3 pass with any flags and
// length.
bool PsFmtConverter::IsValidHeader(unsigned char const* header)
{
    if (header[0] != PsSync || header[1] > 3)
        return false;
    const bool bit7 = (header[FlagsAt] & 0x80) != 0;
    switch (header[1])
    {
    case 1: return !bit7;
    case 2: return bit7 && (header[LengthAt] == 187 || header[LengthAt] == 203);
    default: return true;
    }
}

bool PsFmtConverter::FindPsSync(unsigned char const* data, int count, int& offset)
{
    if (count < MinSyncSpan)
        return false;
    for (int i = 0; i <= count - MinSyncSpan; i++)
    {
        if (!IsValidHeader(data + i))
            continue;
        const int next = i + RecordSize(data + i);
        // The second header must lie wholly inside the data before it is read. One match alone
        // could be payload bytes that happen to look like a header.
        if (next + HEADER_SIZE <= count && IsValidHeader(data + next))
        {
            offset = i;
            return true;
        }
    }
    return false;
}

NURVO_RESULT PsFmtConverter::Convert(unsigned char const* data, int length, int& consumed)
{
    int pos = 0;
    while (length - pos > MAX_UNCONVERTED)
    {
        if (m_Searching)
        {
            int offset = 0;
            if (!FindPsSync(data + pos, length - pos, offset))
            {
                // Without a header pair the whole remainder counts as consumed, and the search
                // goes on with the next call's data.
                pos = length;
                break;
            }
            m_Searching = false;
            pos += offset;
            // Goes back to the loop test, since after skipping the offset fewer than 268 bytes may
            // remain, too few for the largest record.
            continue;
        }
        pos += ConvertPsPacket(data + pos);
    }
    consumed = pos;
    return NURVO_OK;
}

int PsFmtConverter::ConvertPsPacket(unsigned char const* record)
{
    if (!IsValidHeader(record))
    {
        m_Searching = true;
        // Nothing is consumed, so the search restarts at this very byte.
        return 0;
    }
    const int size = RecordSize(record);
    const int payload = record[LengthAt] + 1;
    const int packetMode = m_Mode & 0x1F;
    bool write = true;
    // Mode 20 passes records of every type with their own payload size and leaves the sync-error
    // flags alone.
    if (packetMode != 20)
    {
        m_SyncErr = (record[FlagsAt] & 0x40) != 0;
        if (m_SyncErr)
            m_SyncErrLatched = true;
        write = record[1] == 2 && !m_SyncErr;
    }
    const KyTimeOfDay time(Le32(record + 2), Le32(record + 6));

    int packet = 0;
    int fill = 0;
    int sample = 188;
    switch (packetMode)
    {
    case 17: packet = std::min(payload, 188); break;
    case 18:
    case 25:
        packet = payload;
        // A 188-byte payload is padded to 204, so both payload sizes leave equally long.
        fill = payload == 188 ? 16 : 0;
        break;
    case 19: packet = payload; break;
    case 20:
        packet = payload;
        sample = payload;
        break;
    default:
        write = false;
        sample = 0;
        break;
    }
    // Sampled before the write decision, so an output overflow does not lower the measured rate.
    // Outside mode 20 a 204-byte payload still counts as 188.
    if (sample != 0)
        m_BitrateMeas.AddSample(time, sample);

    if (write)
    {
        // The 4-byte stamp wins when both time bits are set.
        const int prefix = (m_Mode & ModeStamp54) != 0 ? 4 : (m_Mode & ModeRawTime) != 0 ? 8 : 0;
        // Mode 25 with a 188-byte payload and no prefix needs 188 + 16 + 4 = 208 free bytes;
        // otherwise the whole packet is dropped.
        const int trailer = packetMode == 25 ? 4 : 0;
        // The trailer counts too: a packet cut short would shift every
        // packet after it.
        if (m_pOutput->Free() < prefix + packet + fill + trailer)
        {
            m_Overflow = true;
            m_OverflowLatched = true;
        }
        else
        {
            if (prefix == 4)
                WriteTimeStamp54(*m_pOutput, time);
            else if (prefix == 8)
                m_pOutput->Write(time, -1, record + 2, 8);
            m_pOutput->Write(time, -1, record + HEADER_SIZE, packet);
            if (fill != 0)
            {
                static const unsigned char Zeros[16] = {};
                m_pOutput->Write(time, -1, Zeros, fill);
            }
            if (trailer != 0)
            {
                const unsigned char tail[4] = {0x58, static_cast<unsigned char>(payload),
                                               static_cast<unsigned char>(m_RecordCount),
                                               static_cast<unsigned char>(m_RecordCount >> 8)};
                m_pOutput->Write(time, -1, tail, 4);
            }
        }
    }
    // Counts records that were not written too, so the numbers in mode 25 trailers show gaps. It
    // wraps after 65535.
    m_RecordCount++;
    return size;
}

int PsFmtConverter::GatherSize(int load, int contiguous) const
{
    // Gives 268 while searching and 600 when aligned; with only 200, Convert would consume
    // nothing.
    const int need = std::max(MinimumBufSize(), MAX_UNCONVERTED + 1);
    if (contiguous >= need)
        return 0;
    return std::min(load, TEMP_BUF_SIZE);
}

NURVO_RESULT PsFmtConverter::GetFlags(int& flags, int& latched) const
{
    flags = (m_Overflow ? 2 : 0) | (m_SyncErr ? 4 : 0);
    latched = (m_OverflowLatched ? 2 : 0) | (m_SyncErrLatched ? 4 : 0);
    return NURVO_OK;
}

// Clears the current and the latched flag together; bits other than 2 and 4 are ignored.
NURVO_RESULT PsFmtConverter::ClearFlags(int mask)
{
    if ((mask & 2) != 0)
        m_Overflow = m_OverflowLatched = false;
    if ((mask & 4) != 0)
        m_SyncErr = m_SyncErrLatched = false;
    return NURVO_OK;
}

NURVO_RESULT PsFmtConverter::GetTsBitrate(KyTimeOfDay now, int& rate) const
{
    rate = static_cast<int>(m_BitrateMeas.GetBitrate(now));
    return NURVO_OK;
}
