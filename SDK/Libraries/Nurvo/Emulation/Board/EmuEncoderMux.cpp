/*
 * Cuts PES packets into 188-byte transport packets on one queue and hands out a constant-rate
 * stream, one packet per call of Packet. Each such call moves a 27 MHz clock on by the packet's
 * duration and picks PCR, PSI, queued data or a null packet for the slot. QueuePes ties the
 * encoder's time stamps to the same clock, which gives PES packets their earliest send time and
 * lets Paused detect an encoder that lags. The public methods lock m_Mutex, which is not
 * recursive, so Section and NextCc run under the caller's lock and take none.
 */
#include "Board/EmuEncoderMux.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint64_t Clock27 = 27000000;
constexpr int NullPid = 0x1FFF;

// Writes just the first four bytes. control is 1 for payload only, 2 for an adaptation field only,
// 3 for both; a starting packet of PID 0x100 begins 0x47 0x41 0x00.
void Header(uint8_t* packet, int pid, bool start, int control, uint8_t cc)
{
    packet[0] = 0x47;
    packet[1] = static_cast<uint8_t>((start ? 0x40 : 0) | ((pid >> 8) & 0x1F));
    packet[2] = static_cast<uint8_t>(pid);
    packet[3] = static_cast<uint8_t>((control << 4) | (cc & 0xF));
}

// The DTS, else the PTS, of a PES packet; false when it has none.
bool PesStamp(const uint8_t* pes, size_t size, uint64_t& stamp)
{
    if (size < 14 || pes[0] != 0 || pes[1] != 0 || pes[2] != 1 || (pes[7] & 0x80) == 0)
        return false;
    const uint8_t* p = pes + 9;
    if ((pes[7] & 0x40) != 0)
    {
        if (size < 19)
            return false;
        p = pes + 14;
    }
    // The 33 bits lie in groups of 3, 8, 7, 8 and 7, and the shifts drop the marker bits between
    // them: 21 00 05 BF 21 gives 2 << 15 plus 191 << 7 plus 16, which is 90000, one second.
    stamp = (static_cast<uint64_t>((p[0] >> 1) & 7) << 30) | (static_cast<uint64_t>(p[1]) << 22) |
            (static_cast<uint64_t>(p[2] >> 1) << 15) | (static_cast<uint64_t>(p[3]) << 7) | (p[4] >> 1);
    return true;
}

} // namespace

void EmuEncoderMux::Configure(const Config& config, Mode mode)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    if (mode == OFF)
    {
        m_Cc.clear();
        m_Queue.clear();
        m_Tracking = false;
    }
    else if (m_Mode == OFF)
        m_NextPat = m_NextPmt = m_NextPcr = m_Time27;   // PSI and PCR at once
    // Compares with the old configuration, so this must come before m_Config is replaced; a
    // receiver takes a PMT as changed by its version.
    bool program = config.m_PmtPid != m_Config.m_PmtPid || config.m_PcrPid != m_Config.m_PcrPid ||
                   config.m_Streams.size() != m_Config.m_Streams.size();
    for (size_t i = 0; !program && i < config.m_Streams.size(); ++i)
        program = config.m_Streams[i].m_Pid != m_Config.m_Streams[i].m_Pid ||
                  config.m_Streams[i].m_StreamType != m_Config.m_Streams[i].m_StreamType ||
                  config.m_Streams[i].m_Descriptors != m_Config.m_Streams[i].m_Descriptors;
    if (program)
        m_Version = static_cast<uint8_t>((m_Version + 1) & 0x1F);
    m_Config = config;
    // Packet divides by the rate; the floor of 1504 bits per second, one packet a second, keeps it
    // above zero.
    m_Config.m_Rate = std::max<int64_t>(config.m_Rate, 1504);
    m_Mode = mode;
}

EmuEncoderMux::Mode EmuEncoderMux::GetMode() const
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_Mode;
}

size_t EmuEncoderMux::Queued() const
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_Queue.size();
}

uint64_t EmuEncoderMux::Bytes() const
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_Bytes;
}

uint64_t EmuEncoderMux::PesSent(int pid) const
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    auto it = m_PesSent.find(pid);
    return it != m_PesSent.end() ? it->second : 0;
}

uint64_t EmuEncoderMux::SamplesSent(int pid) const
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    auto it = m_SamplesSent.find(pid);
    return it != m_SamplesSent.end() ? it->second : 0;
}

void EmuEncoderMux::ResetCounts()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_Bytes = 0;
    m_PesSent.clear();
    m_SamplesSent.clear();
}

void EmuEncoderMux::AwaitEncoder(int timeOutMs)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_Awaiting = true;
    m_AwaitEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeOutMs);
    // A new encoder starts its stream afresh: of what the last one queued,
    // only the rest of a PES packet begun goes out.
    size_t begun = 0;
    // QueuePes adds a whole PES packet under one lock, so the packets before the first start flag
    // are the tail of a single one.
    while (begun < m_Queue.size() && (m_Queue[begun].m_Packet[1] & 0x40) == 0)
        ++begun;
    m_Queue.resize(begun);
    m_Tracking = true;
    m_HaveBase = false;
    m_EncoderTime27 = 0;
    m_LastPes = std::chrono::steady_clock::now();
}

void EmuEncoderMux::EncoderEnded()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_Tracking = false;
    m_Awaiting = false;
}

bool EmuEncoderMux::Paused()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    if (m_Mode != RUNNING || !m_Tracking || !m_HaveBase || !m_Queue.empty())
        return false;
    if (std::chrono::steady_clock::now() - m_LastPes >= std::chrono::milliseconds(EncoderSilenceMs))
        return false;
    // The slack is 2,700,000 ticks: with an encoder one second past its base, the clock stops once
    // it is more than 1.1 seconds past it.
    return m_Time27 > m_BaseTime27 + m_EncoderTime27 + static_cast<uint64_t>(EncoderSlackMs) * (Clock27 / 1000);
}

int64_t EmuEncoderMux::Rate()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    if (m_Awaiting && (m_Mode != RUNNING || std::chrono::steady_clock::now() >= m_AwaitEnd))
        m_Awaiting = false;
    return m_Mode == OFF || m_Awaiting ? 0 : m_Config.m_Rate;
}

// Returns the counter before stepping it; a PID not seen yet starts at 0, and 15 is followed by 0.
uint8_t EmuEncoderMux::NextCc(int pid)
{
    uint8_t& cc = m_Cc[pid];
    const uint8_t now = cc;
    cc = static_cast<uint8_t>((cc + 1) & 0xF);
    return now;
}

void EmuEncoderMux::QueuePes(int pid, const uint8_t* pes, size_t size, uint64_t samples)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    if (m_Mode != RUNNING)
        return;
    m_Awaiting = false;
    uint64_t stamp = 0;
    uint64_t due = 0;
    // Without a stamp, or with no encoder tracked, due stays 0 and the packet waits only for its
    // turn in the queue.
    if (m_Tracking && PesStamp(pes, size, stamp))
    {
        m_LastPes = std::chrono::steady_clock::now();
        if (!m_HaveBase)
        {
            m_HaveBase = true;
            m_BaseTime27 = m_Time27;
            m_FirstStamp = stamp;
        }
        // 33-bit stamps: a stamp before the first (another stream's) counts
        // as no progress.
        const uint64_t since = (stamp - m_FirstStamp) & ((uint64_t(1) << 33) - 1);
        // With a first stamp of 90000, a stamp of 87000 wraps to 2^33 - 3000 and is skipped, while
        // a true wrap of the stamps from 2^33 - 3000 to 3000 yields 6000, or 1,800,000 ticks.
        if (since < (uint64_t(1) << 32))
        {
            m_EncoderTime27 = std::max(m_EncoderTime27, since * 300);
            due = m_BaseTime27 + since * 300;
        }
    }
    size_t at = 0;
    while (at < size)
    {
        TsPacket packet;
        const bool first = at == 0;
        const size_t left = size - at;
        const size_t payload = std::min<size_t>(left, PacketSize - 4);
        // The counter is set when the packet goes out.
        Header(packet.data(), pid, first, payload < PacketSize - 4 ? 3 : 1, 0);
        size_t p = 4;
        if (payload < PacketSize - 4)
        {
            // Stuff the last packet through its adaptation field.
            const size_t field = PacketSize - 4 - payload - 1;
            // With 10 bytes left, field is 173: the length byte, a zero flags byte and 172 bytes
            // of 0xFF bring p to 178, and the payload ends at 188.
            packet[p++] = static_cast<uint8_t>(field);
            if (field > 0)
            {
                packet[p++] = 0;
                std::memset(packet.data() + p, 0xFF, field - 1);
                p += field - 1;
            }
        }
        std::memcpy(packet.data() + p, pes + at, payload);
        at += payload;
        // Only the first packet carries the due time and the samples. The rest follow it directly,
        // and a front packet that waits holds back those of every PID behind it.
        m_Queue.push_back({pid, first ? due : 0, first ? samples : 0, packet});
    }
}

void EmuEncoderMux::Section(uint8_t* packet, int pid, const std::vector<uint8_t>& body)
{
    std::memset(packet, 0xFF, PacketSize);
    Header(packet, pid, true, 1, NextCc(pid));
    packet[4] = 0;
    const size_t size = std::min<size_t>(body.size(), PacketSize - 9);
    std::memcpy(packet + 5, body.data(), size);
    // The checksum covers the body from its table id on and goes out high byte first; the 0xFF
    // bytes after it are stuffing.
    const uint32_t crc = EmuOrbMemless::Crc32(body.data(), size);
    for (size_t i = 0; i < 4; ++i)
        packet[5 + size + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
}

void EmuEncoderMux::Packet(uint8_t* packet)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    const uint64_t now = m_Time27;
    const uint64_t rate = static_cast<uint64_t>(m_Config.m_Rate);
    // At 20,000,000 bits per second a packet lasts 2030.4 ticks; the fraction is carried in
    // m_Remainder, so five packets add exactly 10152 and the clock does not drift.
    m_Remainder += PacketSize * 8 * Clock27;
    m_Time27 += m_Remainder / rate;
    m_Remainder %= rate;
    m_Bytes += PacketSize;
    // Sent up to three packets before the deadline, so that a packet kept
    // back by another one still keeps its interval; the next is due one
    // interval after this one.
    const uint64_t early = 3 * PacketSize * 8 * Clock27 / rate;
    auto due = [now, early](uint64_t& next, int ms) {
        // A true result also books the next deadline, so the caller must send the packet it asked
        // about. early is added to now because next - early could underflow.
        if (now + early < next)
            return false;
        next = now + static_cast<uint64_t>(std::max(ms, 1)) * (Clock27 / 1000);
        return true;
    };
    if (m_Mode == OFF)
    {
        std::memset(packet, 0xFF, PacketSize);
        Header(packet, NullPid, false, 1, 0);
        return;
    }
    if (due(m_NextPcr, m_Config.m_PcrItvMs))
    {
        // The PCR is the time of its own last base bit (byte 10).
        const uint64_t pcr = now + 11 * 8 * Clock27 / rate;
        // The base counts at 90 kHz and the extension holds the remaining 0 to 299 ticks:
        // 27,000,118 becomes 90000 and 118.
        const uint64_t base = pcr / 300, extension = pcr % 300;
        std::memset(packet, 0xFF, PacketSize);
        // A packet without payload leaves the PID's counter as it is.
        Header(packet, m_Config.m_PcrPid, false, 2, static_cast<uint8_t>((m_Cc[m_Config.m_PcrPid] + 15) & 0xF));
        packet[4] = PacketSize - 5;
        packet[5] = 0x10;
        packet[6] = static_cast<uint8_t>(base >> 25);
        packet[7] = static_cast<uint8_t>(base >> 17);
        packet[8] = static_cast<uint8_t>(base >> 9);
        packet[9] = static_cast<uint8_t>(base >> 1);
        packet[10] = static_cast<uint8_t>(((base & 1) << 7) | 0x7E | (extension >> 8));
        packet[11] = static_cast<uint8_t>(extension);
        return;
    }
    if (due(m_NextPat, m_Config.m_PatItvMs))
    {
        const int pmt = m_Config.m_PmtPid;
        Section(packet, 0,
                {0x00, 0xB0, 0x0D, static_cast<uint8_t>(m_Config.m_TsId >> 8), static_cast<uint8_t>(m_Config.m_TsId),
                 0xC1, 0x00, 0x00, 0x00, 0x01, static_cast<uint8_t>(0xE0 | (pmt >> 8)), static_cast<uint8_t>(pmt)});
        return;
    }
    if (due(m_NextPmt, m_Config.m_PmtItvMs))
    {
        const int pcr = m_Config.m_PcrPid;
        std::vector<uint8_t> body = {0x02, 0xB0, 0x00, 0x00, 0x01, static_cast<uint8_t>(0xC1 | (m_Version << 1)),
                                     0x00, 0x00, static_cast<uint8_t>(0xE0 | (pcr >> 8)), static_cast<uint8_t>(pcr),
                                     0xF0, 0x00};
        for (const Stream& s : m_Config.m_Streams)
        {
            const size_t info = s.m_Descriptors.size();
            body.insert(body.end(), {static_cast<uint8_t>(s.m_StreamType), static_cast<uint8_t>(0xE0 | (s.m_Pid >> 8)),
                                     static_cast<uint8_t>(s.m_Pid), static_cast<uint8_t>(0xF0 | (info >> 8)),
                                     static_cast<uint8_t>(info)});
            body.insert(body.end(), s.m_Descriptors.begin(), s.m_Descriptors.end());
        }
        // The length leaves out the three bytes up to and including itself and adds the CRC: one
        // stream without descriptors gives 17 - 3 + 4 = 18.
        const size_t length = body.size() - 3 + 4;
        body[1] = static_cast<uint8_t>(0xB0 | (length >> 8));
        body[2] = static_cast<uint8_t>(length);
        Section(packet, m_Config.m_PmtPid, body);
        return;
    }
    if (!m_Queue.empty() && m_Queue.front().m_Due <= now)
    {
        const int pid = m_Queue.front().m_Pid;
        const uint64_t samples = m_Queue.front().m_Samples;
        std::memcpy(packet, m_Queue.front().m_Packet.data(), PacketSize);
        m_Queue.pop_front();
        // Numbering packets as they leave keeps the sequence unbroken when AwaitEncoder has
        // dropped queued ones.
        packet[3] = static_cast<uint8_t>((packet[3] & 0xF0) | NextCc(pid));
        if ((packet[1] & 0x40) != 0)
        {
            m_PesSent[pid] += 1;
            m_SamplesSent[pid] += samples;
        }
        return;
    }
    std::memset(packet, 0xFF, PacketSize);
    Header(packet, NullPid, false, 1, 0);
}
