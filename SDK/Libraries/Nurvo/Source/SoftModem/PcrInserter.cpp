/*
 * Measures stream time by counting packets and emits a PCR packet once more than the interval has
 * gone by. Time is kept as 27 MHz ticks multiplied by bits, so the rate divides out only when a
 * PCR is due.
 */
#include "SoftModem/PcrInserter.h"

#include <cstring>

namespace
{
constexpr long long PACKET_TICKS_BITS = 188LL * 8 * 27000000;   // 40,608,000,000
constexpr long long PCR_WRAP = (1LL << 33) * 300;
} // namespace

PcrInserter::PcrInserter() : m_Packet(), m_Accu(0), m_Rate(0), m_Pcr(0), m_Enabled(false), m_Threshold(0) {}

int PcrInserter::Init(int pid, int tsRate, int intervalMs)
{
    // The threshold must stay well inside 64 bits.
    if (tsRate < 1 || intervalMs < 1 || pid < 0 || pid > 8190
        || intervalMs > (1LL << 62) / 27000 / tsRate)
    {
        m_Enabled = false;
        return 0;
    }
    std::memset(m_Packet, 0xFF, sizeof m_Packet);
    m_Packet[0] = 0x47;
    m_Packet[1] = static_cast<uint8_t>(pid >> 8);
    m_Packet[2] = static_cast<uint8_t>(pid);
    // Adaptation field without payload, so the continuity counter can stay 0.
    m_Packet[3] = 0x20;
    m_Packet[4] = 183;
    m_Packet[5] = 0x10;
    m_Rate = tsRate;
    m_Threshold = m_Rate * intervalMs * 27000;
    m_Accu = 0;
    m_Pcr = 0;
    m_Enabled = true;
    return 1;
}

bool PcrInserter::InsertPcr(uint8_t* packet, int packets)
{
    if (!m_Enabled)
        return false;
    m_Accu += packets * PACKET_TICKS_BITS;
    // Reaching the interval exactly is not enough. At 1,504,000 bit/s a packet lasts 1 ms, so with
    // 40 ms and single-packet calls the 41st triggers, with PCR 41 * 27000 = 1107000.
    if (m_Accu <= m_Threshold)
        return false;
    m_Pcr = (m_Pcr + m_Accu / m_Rate) % PCR_WRAP;
    // The remainder carries over, so division errors do not build up.
    m_Accu %= m_Rate;
    const long long base = m_Pcr / 300;
    const int ext = static_cast<int>(m_Pcr % 300);
    m_Packet[6] = static_cast<uint8_t>(base >> 25);
    m_Packet[7] = static_cast<uint8_t>(base >> 17);
    m_Packet[8] = static_cast<uint8_t>(base >> 9);
    m_Packet[9] = static_cast<uint8_t>(base >> 1);
    m_Packet[10] = static_cast<uint8_t>(((base & 1) << 7) | 0x7E | ((ext >> 8) & 1));
    m_Packet[11] = static_cast<uint8_t>(ext);
    std::memcpy(packet, m_Packet, sizeof m_Packet);
    // The inserted packet takes stream time too, counted towards the next PCR.
    m_Accu += PACKET_TICKS_BITS;
    return true;
}
