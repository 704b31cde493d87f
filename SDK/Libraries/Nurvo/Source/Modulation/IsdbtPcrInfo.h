// Per-PID PCR bookkeeping of one ISDB-T re-multiplexer. PIDs that carry
// nothing but PCRs are listed; their packets are replaced by regenerated PCR
// packets spread evenly over their layer's share of the frame.
#ifndef NURVO_MODULATION_ISDBTPCRINFO_H
#define NURVO_MODULATION_ISDBTPCRINFO_H

#include <cstdint>
#include <vector>

class IsdbtPcrInfo
{
public:
    struct PidEntry
    {
        int64_t m_Pcr;     // base x 300 + extension
        int m_FrameNo;     // frame of that PCR
        int m_PckIdx;      // its packet index in that frame
        int m_Next;        // next listed PID, -1 = end
        int m_LayerBits;
        int m_NumPcrs;     // PCR packets in the current frame
        bool m_Listed;     // PCR-only
        bool m_NonPcrSeen; // a packet without PCR in the current frame
    };

    IsdbtPcrInfo();
    virtual ~IsdbtPcrInfo() = default;

    void InitPcrInfo(int mode, int tspsPerFrame, int capA, int capB, int capC);
    void NewFrame();
    void PckWithPcr(int pid, int layerBits, const uint8_t* packet, int index);
    void PckWithoutPcr(int pid);
    bool IsPcrOnly(int pid) const;
    int GetNumPcrIn(int layer) const;
    int GetNumPcrOut(int layer) const;
    void SetMaxNumPcrs(int layer, int n);
    // The next regenerated PCR packet of a layer, or null when none is due;
    // srcIdx is the position of its PCR relative to the current frame.
    const uint8_t* GetPcrPck(int layer, int mask, int& srcIdx);

    // PCR fields of a 188-byte packet: base x 300 + min(extension, 299).
    static bool HasPcr(const uint8_t* packet);
    static int64_t ReadPcr(const uint8_t* packet);
    static void WritePcr(uint8_t* packet, int64_t pcr);

private:
    void Unlink(int pid);
    void ClearEntry(int pid);
    void RecomputeOut();
    static int LayerMask(int layer);

    int m_FrameNo;
    int m_TspsPerFrame;
    int m_LayerCap[3];
    int m_LayerNum[3];
    int m_NumPcrOut[3];
    int m_PcrAcc[3];
    int m_Cursor[3];
    int m_MaxPcrs[3];
    int m_PcrsPerPid;
    uint8_t m_pPcrPacket[188];
    int m_ListHead;
    std::vector<PidEntry> m_pPids;
};

#endif
