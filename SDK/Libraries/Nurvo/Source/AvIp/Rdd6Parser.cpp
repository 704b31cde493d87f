/*
 * Gathers metadata bytes from ancillary packets into nine streams, one per SDID, and decodes each
 * stream into a record. Card words are first reassembled into packets and then take the same path
 * as packets given directly. Packets must be added before Parse, and in transmission order, since
 * their payloads are simply appended. Parsing looks for two subframes and an end marker in each
 * stream, checks every segment's checksum and reads the fields bit by bit. The same field lists
 * drive both the reading and the comparison of the Dolby Digital records.
 */
#include "AvIp/Rdd6Parser.h"

#include <algorithm>

//-----------------------------------------------------------------------------
// Records

bool KyDolbyECompleteMetadata::operator==(const KyDolbyECompleteMetadata& other) const
{
    return m_ProgramConfig == other.m_ProgramConfig && m_FrameRateCode == other.m_FrameRateCode &&
           m_Value12 == other.m_Value12 && std::equal(m_Values, m_Values + 8, other.m_Values) &&
           m_Programs == other.m_Programs;
}

bool KyDolbyEEssentialMetadata::operator==(const KyDolbyEEssentialMetadata& other) const
{
    return m_ProgramConfig == other.m_ProgramConfig && m_FrameRateCode == other.m_FrameRateCode &&
           m_Value12 == other.m_Value12;
}

namespace {

// The fields of the Dolby Digital records in segment order, with their widths
// (a width of 1 on a bool field).
template <class Record, class Visit>
void DigitalCompleteFields(Record& r, Visit visit)
{
    // The order and widths are the bit layout itself, so moving or resizing one entry shifts every
    // later field. The entries here add up to 68 bits.
    visit(r.m_ProgramId, 5);
    visit(r.m_DataRate, 5);
    visit(r.m_BsMod, 3);
    visit(r.m_AcMod, 3);
    visit(r.m_CMixLev, 2);
    visit(r.m_SurMixLev, 2);
    visit(r.m_DSurMod, 2);
    visit(r.m_LfeOn, 1);
    visit(r.m_DialNorm, 5);
    visit(r.m_LangCodeOn, 1);
    visit(r.m_LangCode, 8);
    visit(r.m_AudProdInfoOn, 1);
    visit(r.m_MixLevel, 5);
    visit(r.m_RoomType, 2);
    visit(r.m_Copyright, 1);
    visit(r.m_OrigBs, 1);
    visit(r.m_XBsi1On, 1);
    visit(r.m_DMixMod, 2);
    visit(r.m_LtRtCMixLev, 3);
    visit(r.m_LtRtSurMixLev, 3);
    visit(r.m_LoRoCMixLev, 3);
    visit(r.m_LoRoSurMixLev, 3);
    visit(r.m_XBsi2On, 1);
    visit(r.m_DSurExMod, 2);
    visit(r.m_DHeadphonMod, 2);
    visit(r.m_AdConvTyp, 1);
}

// Kept apart from the first list because the parser skips 9 bits between the two. These fields
// take 48 bits.
template <class Record, class Visit>
void DigitalCompleteTail(Record& r, Visit visit)
{
    visit(r.m_HpfOn, 1);
    visit(r.m_BwLpfOn, 1);
    visit(r.m_LfeLpfOn, 1);
    visit(r.m_Sur90On, 1);
    visit(r.m_SurAttOn, 1);
    visit(r.m_RfPremphOn, 1);
    visit(r.m_CompPreOn, 1);
    visit(r.m_CompR1, 8);
    visit(r.m_DynRngPreOn, 1);
    visit(r.m_DynRng1, 8);
    visit(r.m_DynRng2, 8);
    visit(r.m_DynRng3, 8);
    visit(r.m_DynRng4, 8);
}

template <class Record, class Visit>
void DigitalEssentialFields(Record& r, Visit visit)
{
    visit(r.m_ProgramId, 5);
    visit(r.m_DataRate, 5);
    visit(r.m_BsMod, 3);
    visit(r.m_AcMod, 3);
    visit(r.m_LfeOn, 1);
    visit(r.m_DialNorm, 5);
    visit(r.m_CompPreOn, 1);
    visit(r.m_CompR1, 8);
    visit(r.m_DynRngPreOn, 1);
    visit(r.m_DynRng1, 8);
    visit(r.m_DynRng2, 8);
    visit(r.m_DynRng3, 8);
    visit(r.m_DynRng4, 8);
}

// Reads one field from the bits.
struct FieldReader
{
    // Held by reference because the field lists take the visitor by value: each copy must advance
    // the same bit position, or the tail would be read from the start again.
    BitPtr& m_Bits;
    void operator()(int& field, int width) { field = m_Bits.GetBits(width); }
    void operator()(bool& field, int) { field = m_Bits.GetBits(1) == 1; }
};

template <class Record, class Fields>
bool RecordsEqual(const Record& a, const Record& b, Fields fields)
{
    // The fields of a and b, visited in the same order.
    std::vector<int> left, right;
    // Flags and numbers alike are flattened to int, so a field added to a list is compared without
    // further code.
    auto collect = [](std::vector<int>& into) {
        return [&into](const auto& field, int) { into.push_back(static_cast<int>(field)); };
    };
    fields(a, collect(left));
    fields(b, collect(right));
    return left == right;
}

} // namespace

bool KyDolbyDigitalCompleteMetadata::operator==(const KyDolbyDigitalCompleteMetadata& other) const
{
    auto all = [](const KyDolbyDigitalCompleteMetadata& r, auto visit) {
        DigitalCompleteFields(r, visit);
        DigitalCompleteTail(r, visit);
    };
    return RecordsEqual(*this, other, all);
}

bool KyDolbyDigitalEssentialMetadata::operator==(const KyDolbyDigitalEssentialMetadata& other) const
{
    return RecordsEqual(*this, other,
                        [](const KyDolbyDigitalEssentialMetadata& r, auto visit) { DigitalEssentialFields(r, visit); });
}

bool KyRdd6Data::operator==(const KyRdd6Data& other) const
{
    // The parts are compared even when their flags are false, so leftover contents in an unused
    // part make two records differ.
    return m_ChannelPair == other.m_ChannelPair && m_HasDolbyEComplete == other.m_HasDolbyEComplete &&
           m_DolbyEComplete == other.m_DolbyEComplete && m_HasDolbyEEssential == other.m_HasDolbyEEssential &&
           m_DolbyEEssential == other.m_DolbyEEssential &&
           m_HasDolbyDigitalComplete == other.m_HasDolbyDigitalComplete &&
           m_DolbyDigitalComplete == other.m_DolbyDigitalComplete &&
           m_HasDolbyDigitalEssential == other.m_HasDolbyDigitalEssential &&
           m_DolbyDigitalEssential == other.m_DolbyDigitalEssential;
}

//-----------------------------------------------------------------------------
// Bits

int BitPtr::GetBits(int n)
{
    // m_Left is the number of unread bits in the current byte, highest first. After 10 bits it is
    // 6, so a 12-bit read takes those 6, then the top 6 of the next byte, and leaves 2. Running
    // out of bytes gives -1.
    if (m_pByte >= m_pEnd)
        return -1;
    // Strictly less, so a read that uses up the byte exactly falls through to the code that steps
    // to the next one and m_Left does not stay at 0.
    if (n < m_Left)
    {
        m_Left -= n;
        return (*m_pByte >> m_Left) & ((1 << n) - 1);
    }
    int value = *m_pByte & ((1 << m_Left) - 1);
    int rest = n - m_Left;
    ++m_pByte;
    m_Left = 8;
    while (rest >= 8)
    {
        if (m_pByte >= m_pEnd)
            return -1;
        value = value << 8 | *m_pByte++;
        rest -= 8;
    }
    if (rest > 0)
    {
        if (m_pByte >= m_pEnd)
            return -1;
        value = value << rest | (*m_pByte >> (8 - rest));
        m_Left = 8 - rest;
    }
    return value;
}

//-----------------------------------------------------------------------------
// Packets

void Rdd6Parser::AddAncPacket(const std::vector<uint8_t>& packet)
{
    if (packet.size() < 6)
        return;
    const int sdid = packet[4];
    const size_t count = packet[5];
    // SDIDs 1 to 9 map to streams 0 to 8. The count covers user data only, and rejecting zero
    // makes the look at packet[6] below valid.
    if (sdid < 1 || sdid > 9 || packet.size() < 6 + count || count == 0)
        return;
    std::vector<uint8_t>& stream = m_Streams[sdid - 1];
    // A first data byte of 0x00 or 0xCF belongs to the stream; any other is left out. With a count
    // of 10 the stream grows by 10 bytes in the first case and by 9 in the second.
    if (packet[6] == 0x00 || packet[6] == 0xCF)
        stream.insert(stream.end(), packet.begin() + 6, packet.begin() + 6 + static_cast<std::ptrdiff_t>(count));
    else
        stream.insert(stream.end(), packet.begin() + 7, packet.begin() + 6 + static_cast<std::ptrdiff_t>(count));
}

void Rdd6Parser::AddSmpte2020Words(const uint8_t* bytes, int size, int capacity)
{
    size = std::max(0, std::min(size, capacity));
    std::vector<uint8_t> packet;
    bool open = false;
    for (int at = 0; at + 4 <= size; at += 4)
    {
        const uint32_t word = static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
                              static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
        if (!open)
        {
            // The three 10-bit words 0x000, 0x3FF, 0x3FF packed lowest first, which is the
            // ancillary data flag. Everything before it is skipped.
            if (word == 0x3FFFFC00)
            {
                packet.assign({0x00, 0xFF, 0xFF});
                open = true;
            }
            continue;
        }
        // The cast keeps the low 8 bits of each 10-bit word and drops the upper two.
        for (int i = 0; i < 3; ++i)
            packet.push_back(static_cast<uint8_t>(word >> (10 * i)));
        // Six leading bytes, the data and a checksum make count + 7. A count of 4 needs 11 bytes,
        // reached at 12 because words arrive in threes; the surplus is ignored by AddAncPacket.
        if (packet.size() >= 6 && packet.size() >= static_cast<size_t>(packet[5]) + 7)
        {
            AddAncPacket(packet);
            open = false;
        }
    }
}

NURVO_RESULT Rdd6Parser::Parse(std::vector<KyRdd6Data>& records)
{
    // The output is replaced, but the streams are kept, so a second call parses the same bytes
    // again along with any added since.
    records.clear();
    for (int stream = 1; stream <= 9; ++stream)
    {
        const std::vector<uint8_t>& bytes = m_Streams[stream - 1];
        if (bytes.empty())
            continue;
        KyRdd6Data record;
        // Stream 1 has no channel pair and gets -1; stream 2 gives 0, stream 3 gives 2 and stream
        // 9 gives 14.
        record.m_ChannelPair = stream == 1 ? -1 : 2 * (stream - 2);
        if (ParseStream(bytes, record) == NURVO_OK)
            records.push_back(record);
    }
    return NURVO_OK;
}

NURVO_RESULT Rdd6Parser::ParseStream(const std::vector<uint8_t>& bytes, KyRdd6Data& record)
{
    const uint8_t* begin = bytes.data();
    const uint8_t* end = begin + bytes.size();
    // The start of a pair of bytes from at on, else the last byte.
    auto find = [end](const uint8_t* at, uint8_t first, uint8_t second) {
        // A real match lies at end - 2 at the latest, so end - 1 can stand for not found. It
        // requires a non-empty stream, which Parse ensures.
        for (; at + 1 < end; ++at)
            if (at[0] == first && at[1] == second)
                return at;
        return end - 1;
    };
    const uint8_t* cursor = find(begin, 0xCF, 0xFC);
    NURVO_RESULT result = ParseSubframe(cursor, end, record);
    if (result != NURVO_OK)
        return result;
    cursor = find(cursor, 0x3F, 0xF3);
    result = ParseSubframe(cursor, end, record);
    if (result != NURVO_OK)
        return result;
    return find(cursor, 0x0A, 0x0A) != end - 1 ? NURVO_OK : NURVO_E_OUT_OF_SYNC;
}

NURVO_RESULT Rdd6Parser::ParseSubframe(const uint8_t*& cursor, const uint8_t* end, KyRdd6Data& record)
{
    if (end - cursor < 9 || !((cursor[0] == 0xCF && cursor[1] == 0xFC) || (cursor[0] == 0x3F && cursor[1] == 0xF3)))
        return NURVO_E_OUT_OF_SYNC;
    // Such a subframe counts as good but is not decoded. The cursor stays put, and the next search
    // starts from the same place.
    if ((cursor[2] & 0xF0) != 0)
        return NURVO_OK;
    const uint8_t* at = cursor + 9;
    while (at < end)
    {
        const int id = *at++;
        if (id == 0)
        {
            cursor = at;
            return NURVO_OK;
        }
        if (at >= end)
            return NURVO_E_OUT_OF_SYNC;
        // A length byte of 0 stands for 256. The check below also covers the length byte and the
        // checksum after the payload.
        const int length = *at == 0 ? 256 : *at;
        if (end - at < length + 2)
            return NURVO_E_OUT_OF_SYNC;
        const uint8_t* payload = at + 1;
        // Length byte, payload and checksum must sum to 0 modulo 256; the id is not included. For
        // length 2 and payload 0x10 0x20 the sum is 50, so the checksum is 0xCE.
        unsigned sum = *at;
        for (int i = 0; i <= length; ++i)
            sum += payload[i];
        // Moved on before the checksum test, so a damaged or unknown segment is skipped and the
        // next one is still read.
        at = payload + length + 1;
        if (sum % 256 != 0)
            continue;
        BitPtr bits(payload, payload + length);
        FieldReader read{bits};
        switch (id)
        {
        case 1:
        {
            KyDolbyECompleteMetadata& m = record.m_DolbyEComplete;
            // Reset first because m_Programs is appended to; a repeated segment would otherwise
            // add to the earlier list.
            m = KyDolbyECompleteMetadata();
            m.m_ProgramConfig = bits.GetBits(6);
            m.m_FrameRateCode = bits.GetBits(4);
            m.m_Value12 = bits.GetBits(12);
            for (unsigned char& value : m.m_Values)
                value = static_cast<unsigned char>(bits.GetBits(8));
            // Number of programs for each configuration. The 6-bit field can reach 63, hence the
            // range check before indexing.
            static const int Programs[24] = {2, 3, 2, 3, 4, 5, 4, 5, 6, 7, 8, 1, 2, 3, 3, 4, 5, 6, 1, 2, 3, 4, 1, 1};
            if (m.m_ProgramConfig >= 0 && m.m_ProgramConfig <= 23)
                for (int p = 0; p < Programs[m.m_ProgramConfig]; ++p)
                {
                    m.m_Programs.push_back(static_cast<unsigned char>(bits.GetBits(8)));
                    bits.GetBits(2);
                }
            record.m_HasDolbyEComplete = true;
            break;
        }
        case 2:
        {
            KyDolbyEEssentialMetadata& m = record.m_DolbyEEssential;
            m.m_ProgramConfig = bits.GetBits(6);
            m.m_FrameRateCode = bits.GetBits(4);
            m.m_Value12 = bits.GetBits(12);
            record.m_HasDolbyEEssential = true;
            break;
        }
        case 3:
            // 68 + 9 + 48 = 125 bits, which need 16 bytes.
            if (length < 16)
                break;
            DigitalCompleteFields(record.m_DolbyDigitalComplete, read);
            bits.GetBits(9);
            DigitalCompleteTail(record.m_DolbyDigitalComplete, read);
            record.m_HasDolbyDigitalComplete = true;
            break;
        case 4:
        case 6:
            DigitalEssentialFields(record.m_DolbyDigitalEssential, read);
            record.m_HasDolbyDigitalEssential = true;
            break;
        default: break;
        }
    }
    // The bytes ran out before an id of 0 closed the subframe.
    return NURVO_E_OUT_OF_SYNC;
}
