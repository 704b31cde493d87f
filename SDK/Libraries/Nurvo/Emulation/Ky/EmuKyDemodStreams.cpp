/*
 * Computes the built-in receive streams from byte positions alone and keeps only the record last
 * made. Take turns its position into a record number, builds that record with its time of day and
 * copies the part wanted; RecordAt, RecordStart and the sizes Record produces have to agree for
 * that. Records carry a transport stream that is itself a function of the packet number.
 * EmuKyDemodAlpPackets lists the ALP packets inside it from the same helpers, so both give the
 * same bytes.
 */
#include "Ky/EmuKyDemodStreams.h"

#include "Orb/EmuOrbMemless.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr size_t TsSize = 188;
constexpr size_t TrpSize = 216;
constexpr size_t PsHeader = 12;
constexpr size_t PsTsRecord = PsHeader + TsSize;
constexpr size_t PsOtherPayload = 16;
constexpr uint64_t PsCycleRecords = 25;
constexpr uint64_t PsCycleBytes = (PsCycleRecords - 1) * PsTsRecord + PsHeader + PsOtherPayload;
constexpr int IqPeriod = 64;
constexpr int64_t NominalRate = 10000000;
constexpr int64_t TsBuiltInRate = 20000000;
constexpr int AlpPid = 0x2D;
// ALP-carrying TS packets per cycle of three groups of 1, 2 and 3 packets.
constexpr uint64_t AlpCycle = 6;

// The group of ALP-carrying packet j and j's place in it.
void AlpGroupOf(uint64_t j, uint64_t& group, uint64_t& index)
{
    // For j = 10, place 4 of cycle 1, the group is 1 * 3 + 2 = 5 and the index 4 - 3 = 1, the
    // group's second packet.
    static const uint64_t groupOf[AlpCycle] = {0, 1, 1, 2, 2, 2};
    static const uint64_t firstOf[3] = {0, 1, 3};
    const uint64_t g = groupOf[j % AlpCycle];
    group = (j / AlpCycle) * 3 + g;
    index = j % AlpCycle - firstOf[g];
}

// A start packet leaves 188 - 4 = 184 bytes after header and pointer, a continuation packet 188 -
// 3 = 185. Group 2, of three packets, holds 184 + 2 * 185 = 554.
size_t AlpGroupCapacity(uint64_t group)
{
    const size_t packets = static_cast<size_t>(group % 3) + 1;
    return 184 + 185 * (packets - 1);
}

int AlpPlpId(uint64_t group)
{
    return static_cast<int>(group % 4);
}

// The IPv4 ALP packet of the group (header and payload).
std::vector<uint8_t> AlpPacketOf(uint64_t group)
{
    // Takes off the 6 marker bytes, the 2-byte ALP header and group % 7 bytes of padding. Group 5
    // gives 554 - 6 - 2 - 5 = 541, stored as 0x02 and 0x1D.
    const size_t length = AlpGroupCapacity(group) - 6 - 2 - static_cast<size_t>(group % 7);
    std::vector<uint8_t> bytes(length + 2);
    bytes[0] = static_cast<uint8_t>((length >> 8) & 0x07);
    bytes[1] = static_cast<uint8_t>(length);
    for (size_t t = 0; t < length; ++t)
        bytes[2 + t] = static_cast<uint8_t>(group * 13 + t);
    return bytes;
}

// The group's bytes as its TS packets carry them.
std::vector<uint8_t> AlpGroupBytes(uint64_t group)
{
    std::vector<uint8_t> bytes = {0x08, 0x00, 0x05, 0xF1, 0x00, static_cast<uint8_t>(AlpPlpId(group) << 2)};
    const std::vector<uint8_t> packet = AlpPacketOf(group);
    bytes.insert(bytes.end(), packet.begin(), packet.end());
    bytes.resize(AlpGroupCapacity(group), 0xFF);
    return bytes;
}

// Builds the whole group and cuts out packet j's share, from offset 0, 184 or 369 for index 0, 1
// or 2. No state is kept, so packets can be made in any order.
void AlpTsPacket(uint64_t j, uint8_t* packet)
{
    uint64_t group = 0;
    uint64_t index = 0;
    AlpGroupOf(j, group, index);
    const std::vector<uint8_t> bytes = AlpGroupBytes(group);
    packet[0] = 0x47;
    packet[1] = static_cast<uint8_t>((index == 0 ? 0x40 : 0x00) | (AlpPid >> 8));
    packet[2] = static_cast<uint8_t>(AlpPid & 0xFF);
    if (index == 0)
    {
        packet[3] = 0;
        std::memcpy(packet + 4, bytes.data(), 184);
    }
    else
        std::memcpy(packet + 3, bytes.data() + 184 + 185 * (index - 1), 185);
}

void Put32(uint8_t* to, uint32_t value)
{
    to[0] = static_cast<uint8_t>(value);
    to[1] = static_cast<uint8_t>(value >> 8);
    to[2] = static_cast<uint8_t>(value >> 16);
    to[3] = static_cast<uint8_t>(value >> 24);
}

void PutTime(uint8_t* to, int64_t ns)
{
    Put32(to, static_cast<uint32_t>(ns / 1000000000));
    Put32(to + 4, static_cast<uint32_t>(ns % 1000000000));
}

} // namespace

bool EmuKyBuiltInKind(const std::string& name, EmuKyBuiltIn& kind)
{
    if (name.empty())
        kind = EmuKyBuiltIn::None;
    else if (name == "trp")
        kind = EmuKyBuiltIn::Trp;
    else if (name == "ps")
        kind = EmuKyBuiltIn::Ps;
    else if (name == "iq")
        kind = EmuKyBuiltIn::Iq;
    else
        return false;
    return true;
}

void EmuKyDemodTsPacket(uint64_t k, uint8_t* packet)
{
    // Before an ALP-carrying packet k lie k / 8 + 1 packets of the memoryless stream, so k = 9 is
    // carrying packet 9 - 1 - 1 = 7.
    if (k % 8 == 0)
        EmuOrbMemless::BuiltInPacket(k / 8, TsBuiltInRate, packet);
    else
        AlpTsPacket(k - k / 8 - 1, packet);
}

std::vector<EmuKyAlpPacket> EmuKyDemodAlpPackets(uint64_t packets)
{
    std::vector<EmuKyAlpPacket> alp;
    // ALP-carrying packets before the limit; a group counts when it ends
    // before the limit.
    const uint64_t carrying = packets == 0 ? 0 : packets - (packets - 1) / 8 - 1;
    // For packets = 9, packets 0 and 8 carry no ALP, which leaves 7. Groups 0 to 3 end after 1, 3,
    // 6 and 7 of them and are listed; group 4 would need 9.
    for (uint64_t group = 0;; ++group)
    {
        const uint64_t cycleStart = (group / 3) * AlpCycle;
        static const uint64_t endOf[3] = {1, 3, 6};
        if (cycleStart + endOf[group % 3] > carrying)
            break;
        alp.push_back({AlpPlpId(group), AlpPacketOf(group)});
    }
    return alp;
}

EmuKyBuiltInSource::EmuKyBuiltInSource(EmuKyBuiltIn kind, int64_t originNs, int64_t byteRate)
    : m_Kind(kind), m_OriginNs(originNs), m_ByteRate(byteRate > 0 ? byteRate : NominalRate)
{
}

// A PS cycle is 24 records of 200 bytes and one of 28, together 4828, so record 26 starts at 4828
// + 200 = 5028.
uint64_t EmuKyBuiltInSource::RecordStart(uint64_t r) const
{
    switch (m_Kind)
    {
    case EmuKyBuiltIn::Trp: return r * TrpSize;
    case EmuKyBuiltIn::Ps: return (r / PsCycleRecords) * PsCycleBytes + (r % PsCycleRecords) * PsTsRecord;
    default: return r * IqPeriod * 4;
    }
}

uint64_t EmuKyBuiltInSource::RecordAt(uint64_t pos) const
{
    switch (m_Kind)
    {
    case EmuKyBuiltIn::Trp: return pos / TrpSize;
    case EmuKyBuiltIn::Ps:
        return (pos / PsCycleBytes) * PsCycleRecords +
               std::min<uint64_t>((pos % PsCycleBytes) / PsTsRecord, PsCycleRecords - 1);
    default: return pos / (IqPeriod * 4);
    }
}

int64_t EmuKyBuiltInSource::TimeNs(uint64_t pos) const
{
    // The product needs 128 bits: it outgrows 64 after some 18 GB of stream.
    const unsigned __int128 ns = static_cast<unsigned __int128>(pos) * 1000000000u / static_cast<uint64_t>(m_ByteRate);
    return m_OriginNs + static_cast<int64_t>(ns);
}

void EmuKyBuiltInSource::Record(uint64_t r, std::vector<uint8_t>& bytes) const
{
    const int64_t ns = TimeNs(RecordStart(r));
    switch (m_Kind)
    {
    case EmuKyBuiltIn::Trp:
    {
        bytes.assign(TrpSize, 0);
        PutTime(bytes.data(), ns);
        EmuKyDemodTsPacket(r, bytes.data() + 8);
        bytes[212] = Bad(r) ? 0x50 : 0x58;
        bytes[213] = static_cast<uint8_t>(TsSize);
        bytes[214] = static_cast<uint8_t>(r);
        bytes[215] = static_cast<uint8_t>(r >> 8);
        return;
    }
    case EmuKyBuiltIn::Ps:
    {
        const bool other = r % PsCycleRecords == PsCycleRecords - 1;
        // Type-1 records use up no transport-stream packet: record 23 carries packet 23, record 24
        // none and record 25 packet 24.
        const uint64_t k = (r / PsCycleRecords) * (PsCycleRecords - 1) + r % PsCycleRecords;
        const size_t payload = other ? PsOtherPayload : TsSize;
        bytes.assign(PsHeader + payload, 0);
        bytes[0] = 0x48;
        bytes[1] = other ? 1 : 2;
        PutTime(bytes.data() + 2, ns);
        bytes[10] = static_cast<uint8_t>(other ? 0x00 : (k % 50 == 49 || Bad(r) ? 0xC0 : 0x80));
        bytes[11] = static_cast<uint8_t>(payload - 1);
        if (other)
            for (size_t t = 0; t < payload; ++t)
                bytes[PsHeader + t] = static_cast<uint8_t>(r + t);
        else
            EmuKyDemodTsPacket(k, bytes.data() + PsHeader);
        return;
    }
    default:
    {
        // One period, made on first use and shared by all sources. Being whole, it joins the next
        // record without a phase jump.
        static const std::vector<uint8_t> period = [] {
            std::vector<uint8_t> samples(IqPeriod * 4);
            const double pi = std::acos(-1.0);
            for (int n = 0; n < IqPeriod; ++n)
            {
                const int16_t i = static_cast<int16_t>(std::lround(8000.0 * std::cos(2 * pi * n / IqPeriod)));
                const int16_t q = static_cast<int16_t>(std::lround(8000.0 * std::sin(2 * pi * n / IqPeriod)));
                std::memcpy(&samples[n * 4], &i, 2);
                std::memcpy(&samples[n * 4 + 2], &q, 2);
            }
            return samples;
        }();
        bytes = period;
        return;
    }
    }
}

void EmuKyBuiltInSource::InjectJunk(uint64_t bytes)
{
    m_Junk += bytes;
    // Marking starts with the record after the one at m_Pos, which may already be partly delivered
    // or cached.
    m_BadRecord = RecordAt(m_Pos) + 1;
}

// Junk goes out first and leaves m_Pos alone, so the stream then resumes at the byte where it was
// cut, even in the middle of a record. A Skip can also end inside a record, hence the offset.
void EmuKyBuiltInSource::Take(uint8_t* to, size_t size)
{
    size_t done = 0;
    while (done < size)
    {
        if (m_Junk > 0)
        {
            const size_t piece = static_cast<size_t>(std::min<uint64_t>(m_Junk, size - done));
            std::memset(to + done, 0, piece);
            m_Junk -= piece;
            done += piece;
            continue;
        }
        const uint64_t r = RecordAt(m_Pos);
        if (r != m_Cached)
        {
            Record(r, m_Record);
            m_Cached = r;
        }
        const size_t offset = static_cast<size_t>(m_Pos - RecordStart(r));
        const size_t piece = std::min(size - done, m_Record.size() - offset);
        std::memcpy(to + done, m_Record.data() + offset, piece);
        done += piece;
        m_Pos += piece;
    }
}
