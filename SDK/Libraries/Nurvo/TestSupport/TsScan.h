// A streaming check of transport-stream packets for tests: counts per PID,
// PCRs with the index of their packet, continuity errors (a packet without
// payload repeats its PID's counter).
#ifndef NURVO_TESTSUPPORT_TSSCAN_H
#define NURVO_TESTSUPPORT_TSSCAN_H

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace TsScan {

using Packet = std::array<uint8_t, 188>;

inline int PidOf(const uint8_t* p)
{
    return ((p[1] & 0x1F) << 8) | p[2];
}
inline int PidOf(const Packet& p)
{
    return PidOf(p.data());
}

// The packet's PCR in 27 MHz units; false without one.
inline bool PcrOf(const uint8_t* p, uint64_t& pcr)
{
    if ((p[3] & 0x20) == 0 || p[4] < 7 || (p[5] & 0x10) == 0)
        return false;
    const uint64_t base = (uint64_t(p[6]) << 25) | (uint64_t(p[7]) << 17) | (uint64_t(p[8]) << 9) |
                          (uint64_t(p[9]) << 1) | (p[10] >> 7);
    pcr = base * 300 + (((p[10] & 1) << 8) | p[11]);
    return true;
}
inline bool PcrOf(const Packet& p, uint64_t& pcr)
{
    return PcrOf(p.data(), pcr);
}

struct Scan
{
    std::map<int, int> m_Count;
    std::vector<std::pair<uint64_t, uint64_t>> m_Pcrs;     // packet index, PCR
    int m_CcErrors = 0;
    int m_SyncErrors = 0;
    std::map<int, int> m_LastCc;
    std::map<int, uint64_t> m_Seen;         // index of the PID's last packet
    std::map<int, uint64_t> m_MaxGap;       // most packets from one of the PID's to the next
    std::map<int, std::pair<uint64_t, uint64_t>> m_Payload;     // first and last index with payload
    uint64_t m_Index = 0;

    void Take(const uint8_t* p)
    {
        m_Index += 1;
        if (p[0] != 0x47)
        {
            m_SyncErrors += 1;
            return;
        }
        const int pid = PidOf(p);
        m_Count[pid] += 1;
        const uint64_t index = m_Index - 1;
        if (m_Seen.count(pid) != 0)
            m_MaxGap[pid] = std::max(m_MaxGap[pid], index - m_Seen[pid]);
        m_Seen[pid] = index;
        if ((p[3] & 0x10) != 0)
        {
            auto span = m_Payload.find(pid);
            if (span == m_Payload.end())
                m_Payload[pid] = {index, index};
            else
                span->second.second = index;
        }
        uint64_t pcr = 0;
        if (PcrOf(p, pcr))
            m_Pcrs.emplace_back(m_Index - 1, pcr);
        if (pid == 0x1FFF)
            return;
        const bool payload = (p[3] & 0x10) != 0;
        const int cc = p[3] & 0xF;
        auto last = m_LastCc.find(pid);
        if (last != m_LastCc.end() && cc != (payload ? (last->second + 1) & 0xF : last->second))
            m_CcErrors += 1;
        m_LastCc[pid] = cc;
    }
    void Take(const Packet& p)
    {
        Take(p.data());
    }
    // Largest gap between PCRs from the from-th on, in ms.
    double MaxPcrGapMs(size_t from = 0) const
    {
        double gap = 0;
        for (size_t i = from + 1; i < m_Pcrs.size(); ++i)
            gap = std::max(gap, static_cast<double>(m_Pcrs[i].second - m_Pcrs[i - 1].second) / 27000.0);
        return gap;
    }
    // The rate in b/s the PCRs from-th to to-th give.
    double PcrRate(size_t from, size_t to) const
    {
        const double packets = static_cast<double>(m_Pcrs[to].first - m_Pcrs[from].first);
        const double seconds = static_cast<double>(m_Pcrs[to].second - m_Pcrs[from].second) / 27e6;
        return packets * 188 * 8 / seconds;
    }
};

} // namespace TsScan

#endif // NURVO_TESTSUPPORT_TSSCAN_H
