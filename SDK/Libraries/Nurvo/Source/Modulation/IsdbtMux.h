// ISDB-T re-multiplexer: turns a transport stream (188-byte packets, or
// 204-byte packets whose last 16 bytes are ignored) into the 204-byte
// broadcast stream of an ISDB-T modulator. Per OFDM frame each input packet
// goes to an evenly spaced slot of its hierarchical layer (chosen by PID),
// one IIP packet carries mode, guard and TMCC, PCR-only PIDs are replaced by
// regenerated PCR packets and every PCR is corrected for its new position.
#ifndef NURVO_MODULATION_ISDBTMUX_H
#define NURVO_MODULATION_ISDBTMUX_H

#include "Modulation/IsdbtPcrInfo.h"
#include "Modulation/ModPars.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

class IsdbtMux
{
public:
    using OutFunc = void (*)(void* context, uint8_t* packet, int length);

    // Frame geometry of a record; B of a layer without segments is 0.
    struct Geometry
    {
        int fftSize;
        int symLen;         // L, samples per symbol
        int carriersPerSeg; // C
        int numGroups;      // G
        int symsPerGroup;
        int layerSegs[3];
        int layerBytesPerSym[3];
    };
    static Geometry ComputeGeometry(const KyIsdbtPars& rec);

    IsdbtMux();
    virtual ~IsdbtMux() = default;
    IsdbtMux(const IsdbtMux&) = delete;
    IsdbtMux& operator=(const IsdbtMux&) = delete;

    NURVO_RESULT IsdbtMuxInit(ModPars* pars, OutFunc func, void* context);
    NURVO_RESULT IsdbtMuxWrite(const uint8_t* data, int len);
    NURVO_RESULT GetFlags(int& status, int& latched) const;
    NURVO_RESULT ClearFlags(int flags);

    // Bytes held: the frame buffer's fill (a partial packet included) and
    // the partial-packet state (negative: tail bytes still to skip).
    int m_FrameFill;
    int m_PartialLen;
    // When set, every output packet is also appended here (not owned).
    FILE* m_pCaptFile;

    // Packets per frame and layer capacities after a successful init.
    const RvIsdbtOutPars& OutPars() const { return m_OutPars; }
    double TicksPerTsp() const { return m_TicksPerTsp; }
    const uint8_t* IipPacket() const { return m_pIipPacket; }

    static void IsdbtMuxPutBits(uint8_t* buf, int* bitPos, int numBits, int value);
    // The 14 bytes of TMCC information carried by the IIP.
    static void IsdbtMuxBuildTmccInfo(const KyIsdbtPars& rec, uint8_t* out, bool virtual13Segm);

private:
    struct LayerInfo
    {
        const uint8_t* next;
        int index;
        int num;
        int den;
        int acc;
        int mask;
        int layer;
        int count;
        int emitted;
    };

    void IsdbtMuxFrame();
    void RunFrameSlots(LayerInfo* layers);
    int NextSlot();
    void OutputTsPacket(LayerInfo* layers);
    void OutputLayerTsPacket(LayerInfo& layer);
    const uint8_t* FindLayerPacket(LayerInfo& layer);
    void IsdbtMuxPck(const uint8_t* packet, int srcIdx, int layer);
    void StorePacketBytes(const uint8_t* src, int n);

    ModPars m_ModPars;
    OutFunc m_pOutFunc;
    void* m_pOutContext;
    bool m_OverflowNow, m_OverflowLatched;
    bool m_SyncErrNow, m_SyncErrLatched;
    uint8_t m_pNullPacket[204];
    RvIsdbtOutPars m_OutPars;
    std::vector<uint8_t> m_pFrameBuf;
    int m_FrameBufSize;
    uint8_t m_pIipPacket[188];
    double m_TicksPerTsp;
    std::vector<uint8_t> m_pPidLayer;
    int m_SymLen, m_CarriersPerSeg, m_NumGroups, m_SymsPerGroup;
    int m_LayerSegs[3], m_LayerBytesPerSym[3];
    bool m_IipDue;
    int m_IipSlot;  // output slot of the frame that carries the IIP, -1 none
    int m_DrySlots; // slots counted by the geometry pass
    int m_SlotClock;
    int m_NextLayer;
    bool m_Pending;
    int m_PendingLayer;
    int m_LayerBytes[3];
    int m_TspCounter;
    int m_FrameCounter;
    std::unique_ptr<IsdbtPcrInfo> m_pPcrInfo;
    int m_HeldSrcIdx[3], m_NumHeld[3];
    uint8_t m_pHeld[3][188];
};

#endif
