/*
 * Stands in for a receiver that fills a cyclic host buffer with 212-byte records, using no thread
 * or timer: reading the count does the work. TransferCount turns the enabled time since the last
 * rate change into a number of records due, WriteRecord frames and places them, and Source fetches
 * each packet from the feed, else the input file, else the generated stream. Until Start supplies
 * a buffer the count stands still. One mutex guards the state and is held during feed callbacks,
 * so a feed must not call Start, Stop, SetFeed, TransferCount or Rate from them.
 */
#include "Orb/EmuOrbMemless.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr int PacketSize = 188;
constexpr uint16_t PmtPid = 0x1000;
constexpr uint16_t PesPid = 0x100;
constexpr uint64_t Cycle = 40;          // a PAT and a PMT every 40 packets
constexpr uint64_t PcrEvery = 10;       // PES packets between PCRs

} // namespace

// Takes the bits from the top down with no final inversion, so running it over a section together
// with its appended big-endian CRC gives 0.
uint32_t EmuOrbMemless::Crc32(const uint8_t* data, size_t size)
{
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 0; i < size; ++i)
    {
        crc ^= static_cast<uint32_t>(data[i]) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

namespace {

// Only the low 4 bits of the counter are sent, so callers pass a running count for each PID and it
// wraps from 15 to 0.
void Header(uint8_t* packet, uint16_t pid, bool start, int adaptation, uint64_t counter)
{
    packet[0] = 0x47;
    packet[1] = static_cast<uint8_t>((start ? 0x40 : 0) | (pid >> 8));
    packet[2] = static_cast<uint8_t>(pid);
    packet[3] = static_cast<uint8_t>((adaptation != 0 ? 0x30 : 0x10) | (counter & 0xF));
}

// A section in a packet of its own, stuffed with 0xFF.
void Section(uint8_t* packet, uint16_t pid, uint64_t counter, const uint8_t* body, size_t size)
{
    // The CRC follows the body, so a body may have at most 188 - 5 - 4 = 179 bytes.
    std::memset(packet, 0xFF, PacketSize);
    Header(packet, pid, true, 0, counter);
    packet[4] = 0;                      // pointer field
    std::memcpy(packet + 5, body, size);
    const uint32_t crc = EmuOrbMemless::Crc32(body, size);
    for (int i = 0; i < 4; ++i)
        packet[5 + size + static_cast<size_t>(i)] = static_cast<uint8_t>(crc >> (24 - 8 * i));
}

} // namespace

bool EmuOrbMemless::Load(const EmuSection& section, Config& config, std::string& error)
{
    if (!section.GetString("input", config.m_Input, error) || !section.GetInt("rate", config.m_Rate, error) ||
        !section.GetInt("transfer-count-start", config.m_CountStart, error) ||
        !section.GetInt("bad-record", config.m_BadRecord, error))
        return false;
    // One packet is 1504 bits, so the lowest rate is a packet per second; the upper limit lets
    // Rate return the value as an int32_t.
    if (config.m_Rate < 1504 || config.m_Rate > 2000000000 || config.m_CountStart < 0 ||
        config.m_CountStart > 0xFFFFFFFFll)
    {
        error = section.Where() + ": \"rate\" lies in 1504 to 2000000000, \"transfer-count-start\" is 32 bits";
        return false;
    }
    return true;
}

EmuOrbMemless::EmuOrbMemless(const Config& config, const std::string& dir, std::function<uint64_t()> ticks,
                             int64_t refClockHz)
    : m_Config(config), m_Dir(dir), m_Ticks(std::move(ticks)), m_RefClockHz(refClockHz > 0 ? refClockHz : 54000000),
      m_CountBase(static_cast<uint32_t>(config.m_CountStart))
{
}

void EmuOrbMemless::BuiltInPacket(uint64_t k, int64_t rate, uint8_t* packet)
{
    const uint64_t phase = k % Cycle;
    if (phase == 0)
    {
        // PAT: program 1 on the PMT's PID.
        const uint8_t pat[] = {0x00, 0xB0, 0x0D, 0x00, 0x01, 0xC1, 0x00, 0x00,
                               0x00, 0x01, static_cast<uint8_t>(0xE0 | (PmtPid >> 8)), PmtPid & 0xFF};
        // The length byte 0x0D counts the 9 body bytes after it plus 4 of CRC and must change with
        // the table; the PMT's 0x12 is likewise 14 + 4.
        Section(packet, 0, k / Cycle, pat, sizeof(pat));
        return;
    }
    if (phase == 1)
    {
        // PMT: PCR on the PES PID, one private-data stream (type 6).
        const uint8_t pmt[] = {0x02, 0xB0, 0x12, 0x00, 0x01, 0xC1, 0x00, 0x00,
                               static_cast<uint8_t>(0xE0 | (PesPid >> 8)), PesPid & 0xFF, 0xF0, 0x00,
                               0x06, static_cast<uint8_t>(0xE0 | (PesPid >> 8)), PesPid & 0xFF, 0xF0, 0x00};
        Section(packet, PmtPid, k / Cycle, pmt, sizeof(pmt));
        return;
    }
    // One PES packet per transport packet, time-stamped with the packet's
    // time; every tenth carries a PCR.
    const uint64_t pes = (k / Cycle) * (Cycle - 2) + phase - 2;
    // 128 bits are needed because k * 1504 * 90000 outgrows 64 bits at a k of about 1.4e11. At
    // 20000000 b/s packet 2 starts after 3008 bits, which gives a base of 13 in 90 kHz units.
    const unsigned __int128 bits = static_cast<unsigned __int128>(k) * PacketSize * 8;
    const uint64_t pcrBase = static_cast<uint64_t>(bits * 90000 / static_cast<uint64_t>(rate));
    // Presentation lies 45000 units of 90 kHz, half a second, after the packet's own time.
    const uint64_t pts = pcrBase + 45000;
    const bool withPcr = pes % PcrEvery == 0;
    // The continuity counter must not jump over the table packets, so it uses pes: k = 39 gives 37
    // and k = 42, the next PES packet, gives 38.
    Header(packet, PesPid, true, withPcr ? 1 : 0, pes);
    size_t at = 4;
    if (withPcr)
    {
        // Seven bytes follow this length: the flags and six of PCR. The base fills four bytes and
        // the top bit of the fifth, so it wraps at 33 bits; the extension stays 0.
        packet[at++] = 7;
        packet[at++] = 0x10;
        packet[at++] = static_cast<uint8_t>(pcrBase >> 25);
        packet[at++] = static_cast<uint8_t>(pcrBase >> 17);
        packet[at++] = static_cast<uint8_t>(pcrBase >> 9);
        packet[at++] = static_cast<uint8_t>(pcrBase >> 1);
        packet[at++] = static_cast<uint8_t>((pcrBase & 1) << 7 | 0x7E);
        packet[at++] = 0;
    }
    // Counts what follows the six bytes up to and including the length field: 170 with a PCR (at =
    // 12), 178 without (at = 4), so the PES packet ends with the transport packet.
    const size_t length = PacketSize - at - 6;
    const uint8_t pesHeader[] = {0x00, 0x00, 0x01, 0xBD, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length),
                                 0x80, 0x80, 0x05,
                                 static_cast<uint8_t>(0x21 | ((pts >> 29) & 0x0E)), static_cast<uint8_t>(pts >> 22),
                                 static_cast<uint8_t>(((pts >> 14) & 0xFE) | 1), static_cast<uint8_t>(pts >> 7),
                                 static_cast<uint8_t>(((pts << 1) & 0xFE) | 1)};
    std::memcpy(packet + at, pesHeader, sizeof(pesHeader));
    at += sizeof(pesHeader);
    for (size_t i = 0; at < PacketSize; ++i)
        packet[at++] = static_cast<uint8_t>(pes * 7 + i);
}

void EmuOrbMemless::Source(uint64_t index, uint8_t* packet)
{
    if (!m_FileRead)
    {
        // Set before the open, so a file that cannot be opened is not tried again; m_File then
        // stays empty and the generated stream is used.
        m_FileRead = true;
        if (!m_Config.m_Input.empty())
        {
            const std::string path = m_Config.m_Input[0] == '/' ? m_Config.m_Input : m_Dir + "/" + m_Config.m_Input;
            if (std::FILE* file = std::fopen(path.c_str(), "rb"))
            {
                uint8_t chunk[65536];
                size_t read = 0;
                while ((read = std::fread(chunk, 1, sizeof(chunk), file)) > 0)
                    m_File.insert(m_File.end(), chunk, chunk + read);
                std::fclose(file);
                // A trailing partial packet is dropped, which keeps the looped copy below on
                // packet boundaries.
                m_File.resize(m_File.size() / PacketSize * PacketSize);
            }
        }
    }
    if (m_Feed)
    {
        m_Feed->Packet(packet);
        return;
    }
    if (m_File.empty())
    {
        BuiltInPacket(index, m_Config.m_Rate, packet);
        return;
    }
    const size_t packets = m_File.size() / PacketSize;
    std::memcpy(packet, m_File.data() + (index % packets) * PacketSize, PacketSize);
}

// Needs m_Mutex held, m_Rate above 0 and an index not below m_RateRecords; TransferCount sees to
// all three.
void EmuOrbMemless::WriteRecord(uint64_t index)
{
    uint8_t record[RecordSize] = {};
    // At 20000000 b/s and 54 MHz a packet lasts 4060.8 ticks, so records lie 0, 4060 and 8121
    // ticks after the last rate change. Working from the total keeps the rounding from adding up.
    const unsigned __int128 bits = static_cast<unsigned __int128>(index - m_RateRecords) * PacketSize * 8;
    const uint64_t ticks =
        m_RateTicks + static_cast<uint64_t>(bits * static_cast<uint64_t>(m_RefClockHz) / static_cast<uint64_t>(m_Rate));
    for (int i = 0; i < 4; ++i)
        record[i] = static_cast<uint8_t>(ticks >> (8 * i));
    Source(index, record + 4);
    record[208] = m_Starts == 1 && static_cast<int64_t>(index) == m_Config.m_BadRecord ? 0x48 : 0x58;
    record[209] = PacketSize;
    const uint64_t size = static_cast<uint64_t>(m_Size);
    // The size need not be a multiple of 212: with 1000 bytes, record 4 starts at 848, puts 152
    // bytes at the end and 60 at the front.
    const uint64_t at = index * RecordSize % size;
    const size_t first = static_cast<size_t>(std::min<uint64_t>(RecordSize, size - at));
    std::memcpy(m_pBuffer + at, record, first);
    if (first < RecordSize)
        std::memcpy(m_pBuffer, record + first, RecordSize - first);
}

void EmuOrbMemless::Start(uint8_t* buffer, int32_t size)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    // Adds the bytes of a transfer that was not stopped before m_Written is reset; after Stop this
    // adds 0.
    m_CountBase += static_cast<uint32_t>(m_Written * RecordSize);
    m_pBuffer = buffer;
    m_Size = size;
    // A buffer of at least one record is required because WriteRecord splits a record at most
    // once.
    m_Running = buffer != nullptr && size >= RecordSize;
    m_Written = 0;
    m_Starts += 1;
    m_ActiveNs = 0;
    m_Last = std::chrono::steady_clock::now();
    m_StartTicks = m_Ticks ? m_Ticks() : 0;
    m_Rate = CurrentRate();
    m_RateRecords = 0;
    m_RateTicks = m_StartTicks;
}

int64_t EmuOrbMemless::CurrentRate()
{
    return m_Feed ? m_Feed->Rate() : m_Config.m_Rate;
}

void EmuOrbMemless::SetFeed(std::shared_ptr<Feed> feed)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    // The next TransferCount picks up the new rate, while record index and count run on.
    m_Feed = std::move(feed);
}

void EmuOrbMemless::Stop()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_Running = false;
    m_pBuffer = nullptr;
    m_CountBase += static_cast<uint32_t>(m_Written * RecordSize);
    m_Written = 0;
}

uint32_t EmuOrbMemless::TransferCount(bool enabled)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    const uint32_t start = m_CountBase;
    if (!m_Running)
        return static_cast<uint32_t>(start + m_Written * RecordSize);
    const auto now = std::chrono::steady_clock::now();
    const int64_t rate = CurrentRate();
    if (rate != m_Rate)
    {
        // The records from here on follow the new rate (none while it is 0).
        m_Rate = rate;
        // Restarting the base here keeps records written at the old rate out of the new rate's
        // sum.
        m_RateRecords = m_Written;
        m_RateTicks = m_Ticks ? m_Ticks() : 0;
        m_ActiveNs = 0;
    }
    if (enabled)
        m_ActiveNs += std::chrono::duration_cast<std::chrono::nanoseconds>(now - m_Last).count();
    // Moved on even while disabled, so a later enabled read does not add the disabled time.
    m_Last = now;
    if (rate <= 0)
        return static_cast<uint32_t>(start + m_Written * RecordSize);
    // The total is divided afresh at each read, so fractions of a record carry over. One
    // millisecond at 20000000 b/s is 20000 bits, which makes 13 records due.
    const unsigned __int128 bits = static_cast<unsigned __int128>(m_ActiveNs) * static_cast<uint64_t>(rate);
    uint64_t due = m_RateRecords + static_cast<uint64_t>(bits / (1000000000ull * PacketSize * 8));
    // Records older than a buffer's worth would be overwritten anyway. A
    // feed's packets are all taken, its stream runs on, until it pauses.
    const uint64_t ring = static_cast<uint64_t>(m_Size) / RecordSize;
    for (uint64_t index = m_Written; index < due; ++index)
    {
        if (!m_Feed)
        {
            // With a ring of 100 and 1000 due from 0, index becomes 899, the loop steps it to 900,
            // and only 900 to 999 are written.
            if (index + ring >= due)
                WriteRecord(index);
            else
                index = due - ring - 1;
            continue;
        }
        if (m_Feed->Paused())
        {
            // The stream stands still from this record on: the active time
            // becomes that of the records written, so that none are owed.
            const unsigned __int128 ns =
                static_cast<unsigned __int128>(index - m_RateRecords) * PacketSize * 8 * 1000000000ull;
            // Rounded up so that the division above yields these records again. At 3000000 b/s one
            // record takes 501333.3 ns; 501333 would give 0 records, 501334 gives 1.
            m_ActiveNs = static_cast<int64_t>((ns + static_cast<uint64_t>(rate) - 1) / static_cast<uint64_t>(rate));
            due = index;
            break;
        }
        WriteRecord(index);
    }
    if (due > m_Written)
        m_Written = due;
    return static_cast<uint32_t>(start + m_Written * RecordSize);
}

int32_t EmuOrbMemless::Rate() const
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    // m_Rate is refreshed by Start and TransferCount, so a feed's new rate shows here only after
    // one of them has run.
    return m_Running ? static_cast<int32_t>(m_Rate) : 0;
}
