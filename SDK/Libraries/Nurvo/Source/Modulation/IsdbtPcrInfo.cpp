/*
 * Tracks the PIDs that carry nothing but PCR packets and produces evenly spaced replacements for
 * them. Their entries form a linked list inside a table indexed by PID, with -1 as the end. For
 * each frame the caller runs NewFrame, reports the packets in order, may then lower the limits
 * with SetMaxNumPcrs, and finally calls GetPcrPck once per layer slot. A limit set before the
 * reports end can be overwritten, since a change of the list recomputes the limits.
 */
#include "Modulation/IsdbtPcrInfo.h"

#include <cstring>

namespace
{
constexpr int kNumPids = 8192;
// Frames a PCR-only PID stays listed after its last PCR.
constexpr int kStaleFrames = 20;
} // namespace

IsdbtPcrInfo::IsdbtPcrInfo() : m_pPids(kNumPids)
{
    std::memset(m_pPcrPacket, 0xFF, sizeof(m_pPcrPacket));
    // Adaptation field only, 0xB7 = 183 bytes long, which fills the packet, with the PCR flag set.
    // GetPcrPck patches in the PID and PCR later.
    const uint8_t head[6] = {0x47, 0x1F, 0xFF, 0x20, 0xB7, 0x10};
    std::memcpy(m_pPcrPacket, head, sizeof(head));
    std::memset(m_pPcrPacket + 6, 0, 6);
    InitPcrInfo(1, 0, 0, 0, 0);
}

void IsdbtPcrInfo::InitPcrInfo(int mode, int tspsPerFrame, int capA, int capB, int capC)
{
    m_FrameNo = 0;
    // Regenerated PCRs per PID and frame: 1, 2 or 4 for modes 1, 2 and 3.
    m_PcrsPerPid = mode == 2 ? 2 : (mode == 3 ? 4 : 1);
    m_TspsPerFrame = tspsPerFrame;
    m_LayerCap[0] = capA;
    m_LayerCap[1] = capB;
    m_LayerCap[2] = capC;
    for (int i = 0; i < 3; ++i)
    {
        m_LayerNum[i] = m_LayerCap[i];
        m_NumPcrOut[i] = 0;
        m_PcrAcc[i] = 0;
        m_Cursor[i] = -1;
        m_MaxPcrs[i] = 0;
    }
    m_ListHead = -1;
    for (int pid = 0; pid < kNumPids; ++pid)
        ClearEntry(pid);
}

void IsdbtPcrInfo::ClearEntry(int pid)
{
    PidEntry& e = m_pPids[pid];
    e.m_Pcr = 0;
    e.m_FrameNo = 0;
    e.m_PckIdx = 0;
    e.m_Next = -1;
    e.m_LayerBits = 0;
    e.m_NumPcrs = 0;
    e.m_Listed = false;
    e.m_NonPcrSeen = false;
}

int IsdbtPcrInfo::LayerMask(int layer)
{
    return layer >= 0 && layer < 3 ? 1 << layer : 0;
}

// Follows the links by address, so removing the head needs no special case. The cursors must be
// moved before m_Next is reset, as they take their successor from it.
void IsdbtPcrInfo::Unlink(int pid)
{
    int* link = &m_ListHead;
    while (*link != -1 && *link != pid)
        link = &m_pPids[*link].m_Next;
    if (*link == pid)
        *link = m_pPids[pid].m_Next;
    // A cursor on the removed PID moves on to its successor.
    for (int& cursor : m_Cursor)
        if (cursor == pid)
            cursor = m_pPids[pid].m_Next;
    m_pPids[pid].m_Next = -1;
    m_pPids[pid].m_Listed = false;
}

// Needed after each change of the list during the scan, because the number of PCRs to send depends
// on the listed PIDs.
void IsdbtPcrInfo::RecomputeOut()
{
    for (int i = 0; i < 3; ++i)
    {
        m_NumPcrOut[i] = GetNumPcrOut(i);
        m_MaxPcrs[i] = m_NumPcrOut[i];
    }
}

void IsdbtPcrInfo::NewFrame()
{
    ++m_FrameNo;
    int pid = m_ListHead;
    while (pid != -1)
    {
        // Read before Unlink, which resets m_Next and would end the walk early.
        const int next = m_pPids[pid].m_Next;
        m_pPids[pid].m_NumPcrs = 0;
        // A PID last seen in frame 5 stays through frame 25 and is dropped at frame 26.
        if (m_FrameNo - m_pPids[pid].m_FrameNo > kStaleFrames)
        {
            Unlink(pid);
            ClearEntry(pid);
        }
        pid = next;
    }
    for (PidEntry& e : m_pPids)
        e.m_NonPcrSeen = false;
    for (int i = 0; i < 3; ++i)
    {
        m_Cursor[i] = -1;
        m_PcrAcc[i] = 0;
        m_LayerNum[i] = m_LayerCap[i];
        m_NumPcrOut[i] = GetNumPcrOut(i);
        m_MaxPcrs[i] = m_NumPcrOut[i];
    }
}

void IsdbtPcrInfo::PckWithPcr(int pid, int layerBits, const uint8_t* packet, int index)
{
    if (pid < 0 || pid >= kNumPids)
        return;
    PidEntry& e = m_pPids[pid];
    // A packet without PCR earlier in this frame bars the PID from the list until NewFrame resets
    // the mark.
    if (e.m_NonPcrSeen)
        return;
    if (!e.m_Listed)
    {
        e.m_Next = -1;
        e.m_LayerBits = layerBits;
        e.m_NumPcrs = 0;
        e.m_Listed = true;
        // Appending at the tail keeps the PIDs in order of first appearance, which GetPcrPck then
        // serves in rotation.
        int* link = &m_ListHead;
        while (*link != -1)
            link = &m_pPids[*link].m_Next;
        *link = pid;
        RecomputeOut();
    }
    // A later PCR in the same frame replaces the earlier one, so regenerated values start from the
    // latest, together with its own position.
    e.m_Pcr = ReadPcr(packet);
    ++e.m_NumPcrs;
    e.m_PckIdx = index;
    e.m_FrameNo = m_FrameNo;
}

void IsdbtPcrInfo::PckWithoutPcr(int pid)
{
    if (pid < 0 || pid >= kNumPids)
        return;
    PidEntry& e = m_pPids[pid];
    if (e.m_NonPcrSeen)
        return;
    e.m_NonPcrSeen = true;
    if (e.m_Listed)
    {
        Unlink(pid);
        RecomputeOut();
    }
}

bool IsdbtPcrInfo::IsPcrOnly(int pid) const
{
    return pid >= 0 && pid < kNumPids && m_pPids[pid].m_Listed;
}

// m_NumPcrs restarts in NewFrame, so this covers the current frame. A PID in several layers counts
// in each of them.
int IsdbtPcrInfo::GetNumPcrIn(int layer) const
{
    const int mask = LayerMask(layer);
    int n = 0;
    for (int pid = m_ListHead; pid != -1; pid = m_pPids[pid].m_Next)
        if ((m_pPids[pid].m_LayerBits & mask) != 0)
            n += m_pPids[pid].m_NumPcrs;
    return n;
}

// Counts a listed PID even if it had no PCR in this frame; its last value is then extrapolated.
int IsdbtPcrInfo::GetNumPcrOut(int layer) const
{
    const int mask = LayerMask(layer);
    int n = 0;
    for (int pid = m_ListHead; pid != -1; pid = m_pPids[pid].m_Next)
        if ((m_pPids[pid].m_LayerBits & mask) != 0)
            ++n;
    return n * m_PcrsPerPid;
}

void IsdbtPcrInfo::SetMaxNumPcrs(int layer, int n)
{
    if (layer >= 0 && layer < 3)
        m_MaxPcrs[layer] = n;
}

// Returns null when this slot should carry something else. The returned packet is a shared buffer
// that the next successful call overwrites.
const uint8_t* IsdbtPcrInfo::GetPcrPck(int layer, int mask, int& srcIdx)
{
    if (layer < 0 || layer >= 3)
        return nullptr;
    // A PCR costs the layer capacity and each slot earns the PCR count. With 2 PCRs in 10 slots
    // the first leaves -8, four slots bring it back to 0, and the sixth slot carries the second.
    if (m_PcrAcc[layer] < 0)
    {
        m_PcrAcc[layer] += m_NumPcrOut[layer];
        return nullptr;
    }
    if (m_MaxPcrs[layer] <= 0 || m_ListHead == -1)
        return nullptr;
    // From the cursor to the list end, then from the head.
    const int start = m_Cursor[layer] == -1 ? m_ListHead : m_Cursor[layer];
    int found = -1;
    for (int pid = start; pid != -1 && found == -1; pid = m_pPids[pid].m_Next)
        if ((m_pPids[pid].m_LayerBits & mask) != 0)
            found = pid;
    for (int pid = m_ListHead; pid != start && pid != -1 && found == -1; pid = m_pPids[pid].m_Next)
        if ((m_pPids[pid].m_LayerBits & mask) != 0)
            found = pid;
    if (found == -1)
        return nullptr;
    --m_MaxPcrs[layer];
    m_PcrAcc[layer] += m_NumPcrOut[layer] - m_LayerNum[layer];
    const PidEntry& e = m_pPids[found];
    m_Cursor[layer] = e.m_Next;
    m_pPcrPacket[1] = static_cast<uint8_t>((found >> 8) & 0x1F);
    m_pPcrPacket[2] = static_cast<uint8_t>(found & 0xFF);
    WritePcr(m_pPcrPacket, e.m_Pcr);
    // A PCR from packet 100 of the previous frame, at 4608 packets per frame, gives 100 - 4608 =
    // -4508, from which IsdbtMuxPck extrapolates.
    srcIdx = (e.m_FrameNo - m_FrameNo) * m_TspsPerFrame + e.m_PckIdx;
    return m_pPcrPacket;
}

// The length is tested because with an empty adaptation field byte 5 is already payload.
bool IsdbtPcrInfo::HasPcr(const uint8_t* packet)
{
    return (packet[3] & 0x20) != 0 && packet[4] != 0 && (packet[5] & 0x10) != 0;
}

// Combines the 33-bit base and 9-bit extension into 27 MHz ticks. The extension is capped at 299
// so that it cannot run into the next base step.
int64_t IsdbtPcrInfo::ReadPcr(const uint8_t* p)
{
    const int64_t base = (static_cast<int64_t>(p[6]) << 25) | (static_cast<int64_t>(p[7]) << 17)
                         | (static_cast<int64_t>(p[8]) << 9) | (static_cast<int64_t>(p[9]) << 1) | (p[10] >> 7);
    int ext = ((p[10] & 0x01) << 8) | p[11];
    if (ext > 299)
        ext = 299;
    return base * 300 + ext;
}

// Expects a value from 0 up to, but not including, 300 x 2^33; IsdbtMuxPck wraps beforehand. 301
// gives base 1 and extension 1, so bytes 10 and 11 become 0xFE and 0x01, with the six reserved
// bits set.
void IsdbtPcrInfo::WritePcr(uint8_t* p, int64_t pcr)
{
    const int64_t base = pcr / 300;
    const int ext = static_cast<int>(pcr % 300);
    p[6] = static_cast<uint8_t>(base >> 25);
    p[7] = static_cast<uint8_t>(base >> 17);
    p[8] = static_cast<uint8_t>(base >> 9);
    p[9] = static_cast<uint8_t>(base >> 1);
    p[10] = static_cast<uint8_t>(((base & 1) << 7) | 0x7E | ((ext >> 8) & 1));
    p[11] = static_cast<uint8_t>(ext & 0xFF);
}
