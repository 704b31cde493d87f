/*
 * Passes a transport stream through packet by packet, adding PAT, PMT and PCR packets and taking
 * out null packets to make room for them. Init sets the tables, intervals and counters,
 * SetCallback names the receiver, and WriteT2Mi then sends every outgoing packet to it through
 * WriteProcessedData. On the way, packets of the T2-MI PID are parsed to keep a running superframe
 * count, which goes out with each packet. Parser state lives in members, so T2-MI packets may span
 * transport packets and calls.
 */
#include "SoftModem/T2MiPostProcessor.h"

#include <cstring>

T2MiPostProcessor::T2MiPostProcessor()
    : m_PatInterval(-1), m_PatCountdown(0), m_PmtInterval(-1), m_PmtCountdown(0), m_NullBudget(0),
      m_DropNulls(false), m_T2MiPid(-1), m_ExtraPid(-1), m_LastSuperframe(-1), m_HeaderCollected(-1),
      m_Header(), m_SuperframeCount(0), m_Callback(nullptr), m_Context(nullptr), m_SkipBytes(0)
{
}

// Also clears the callback, so SetCallback has to follow each Init; until then the output is
// discarded.
void T2MiPostProcessor::Init(int tsRate, bool dropNulls, int t2miPid, int extraPid, int pcrPid, int pmtPid)
{
    m_Pat.Init();
    m_Pmt.Init();
    if (pmtPid == -1)
    {
        m_PatInterval = m_PmtInterval = -1;
        m_PatCountdown = m_PmtCountdown = 0;
    }
    else
    {
        m_Pat.CreatePat(1, pmtPid, 1);
        // A packet has 1504 bits, so this is the number of packets in 100 ms: 15040000 bit/s gives
        // 1000. A rate of zero or less gives 0, which makes the tables due after every input
        // packet.
        const int interval = tsRate > 0 ? tsRate / 15040 : 0;
        m_PatInterval = m_PmtInterval = interval;
        // Starting above the interval makes both tables due at the first packet.
        m_PatCountdown = m_PmtCountdown = interval + 1;
        uint8_t loop[10];
        int len = 0;
        for (int pid : {t2miPid, extraPid})
        {
            if (pid < 0)
                continue;
            // Each stream takes five bytes: type 0x06 (private data), the 13-bit PID under three
            // reserved bits, and a zero descriptor length. Two streams fill the array exactly.
            loop[len++] = 0x06;
            loop[len++] = static_cast<uint8_t>(0xE0 | ((pid >> 8) & 0x1F));
            loop[len++] = static_cast<uint8_t>(pid);
            loop[len++] = 0xF0;
            loop[len++] = 0x00;
        }
        m_Pmt.CreatePmt(1, pmtPid, pcrPid == -1 ? TS_NULL_PID : pcrPid, len, loop);
    }
    if (pcrPid == -1 || pcrPid == TS_NULL_PID)
        m_Pcr.Init(-1, 0, 0);   // disabled
    else
        m_Pcr.Init(pcrPid, tsRate, 40);
    m_T2MiPid = t2miPid;
    m_ExtraPid = extraPid;
    m_DropNulls = dropNulls;
    m_NullBudget = 0;
    m_SuperframeCount = 0;
    m_LastSuperframe = -1;
    m_HeaderCollected = -1;
    m_SkipBytes = 0;
    m_Callback = nullptr;
    m_Context = nullptr;
}

void T2MiPostProcessor::SetCallback(Callback callback, void* context)
{
    m_Callback = callback;
    m_Context = context;
}

void T2MiPostProcessor::WriteProcessedData(const uint8_t* packet)
{
    if (m_Callback != nullptr)
        m_Callback(m_Context, packet, TS_PACKET_SIZE, m_SuperframeCount);
}

void T2MiPostProcessor::WriteT2Mi(const uint8_t* data, int length)
{
    if (data == nullptr)
        return;
    uint8_t table[TS_PACKET_SIZE];
    for (int off = 0; off + TS_PACKET_SIZE <= length; off += TS_PACKET_SIZE)
    {
        const uint8_t* pkt = data + off;
        const int pid = TsPid(pkt);
        // Counted before the packet is written, so the packet that opens a superframe already
        // carries the new count.
        if (pid == m_T2MiPid)
            CountSuperframes(pkt);

        int passed = 0;
        if (pid == TS_NULL_PID)
        {
            // Each packet added to the stream, those of the extra PID included, is paid for by
            // swallowing one later null packet, which keeps the overall packet rate.
            if (m_NullBudget > 0)
                --m_NullBudget;
            else if (!m_DropNulls)
            {
                WriteProcessedData(pkt);
                passed = 1;
            }
        }
        else
        {
            if (m_ExtraPid >= 0 && pid == m_ExtraPid)
                ++m_NullBudget;
            WriteProcessedData(pkt);
            passed = 1;
        }

        struct Due
        {
            int& countdown;
            int interval;
        } dues[2] = {{m_PatCountdown, m_PatInterval}, {m_PmtCountdown, m_PmtInterval}};
        for (int t = 0; t < 2; ++t)
        {
            if (dues[t].interval < 0)
                continue;
            // The counter runs upwards, once per input packet, dropped nulls included. It restarts
            // even when no table is produced.
            if (dues[t].countdown >= dues[t].interval)
            {
                dues[t].countdown = 0;
                if (t == 0 ? m_Pat.InsertPat(table) : m_Pmt.InsertPmt(table))
                {
                    WriteProcessedData(table);
                    ++m_NullBudget;
                    ++passed;
                }
            }
            else
                ++dues[t].countdown;
        }
        if (m_Pcr.InsertPcr(table, passed))
        {
            WriteProcessedData(table);
            ++m_NullBudget;
        }
    }
}

void T2MiPostProcessor::CountSuperframes(const uint8_t* packet)
{
    const int payload = packet[0] == 0x47 ? TsPayloadOffset(packet) : -1;
    if (payload < 0)
    {
        // Losing the sync byte abandons the T2-MI packet in progress until the next payload start;
        // a packet merely without payload leaves the parser as it was.
        if (packet[0] != 0x47)
            m_HeaderCollected = -1;
        return;
    }
    if (TsPusi(packet))
    {
        // With the payload at 4 and a pointer of 10, bytes 5 to 14 end the old T2-MI packet and
        // the new one starts at 15.
        const int start = payload + 1 + packet[payload];
        if (start >= TS_PACKET_SIZE)
        {
            m_HeaderCollected = -1;
            return;
        }
        // The bytes before the pointer's target end the packet in progress;
        // a new T2-MI packet starts at the target in any case.
        if (m_HeaderCollected >= 0)
            ParseT2Mi(packet, payload + 1, start);
        m_HeaderCollected = 0;
        m_SkipBytes = 0;
        ParseT2Mi(packet, start, TS_PACKET_SIZE);
    }
    else if (m_HeaderCollected >= 0)
        ParseT2Mi(packet, payload, TS_PACKET_SIZE);
}

// Consumes bytes from up to, but excluding, to. m_HeaderCollected is -1 while unsynchronised,
// otherwise the number of header bytes held.
void T2MiPostProcessor::ParseT2Mi(const uint8_t* packet, int from, int to)
{
    int pos = from;
    while (pos < to && m_HeaderCollected >= 0)
    {
        if (m_SkipBytes > 0)
        {
            const int n = static_cast<int>(m_SkipBytes < to - pos ? m_SkipBytes : to - pos);
            m_SkipBytes -= n;
            pos += n;
            continue;
        }
        const int n = (6 - m_HeaderCollected) < (to - pos) ? 6 - m_HeaderCollected : to - pos;
        std::memcpy(m_Header + m_HeaderCollected, packet + pos, static_cast<size_t>(n));
        m_HeaderCollected += n;
        pos += n;
        if (m_HeaderCollected < 6)
            break;
        if (m_Header[0] == 0x00)
        {
            const int sf = m_Header[2] >> 4;
            // Baseband frames of the preceding superframe may arrive late and must not count:
            // after index 0, both 0 and 15 are ignored, while 1 counts.
            if (m_LastSuperframe < 0
                || (sf != m_LastSuperframe && sf != ((m_LastSuperframe + 15) & 0x0F)))
            {
                ++m_SuperframeCount;
                m_LastSuperframe = sf;
            }
        }
        // The payload length is in bits, rounded up to bytes, plus four for the CRC: 1001 bits
        // skip 126 + 4 = 130 bytes.
        const int bits = (m_Header[4] << 8) | m_Header[5];
        m_SkipBytes = (bits + 7) / 8 + 4;
        m_HeaderCollected = 0;
    }
}
