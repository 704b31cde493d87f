/*
 * Gathers input packets into a one-frame buffer and sends each full frame through the output
 * callback as 204-byte packets. A frame takes two passes: a scan counts the packets per layer and
 * feeds the PCR bookkeeping, then a walk over the output slots fills them with layer packets,
 * regenerated PCRs, the IIP or null packets. The walk follows the symbols in samples and depends
 * on the geometry alone, so init can run it without output to place the IIP. Source and output
 * positions are both packet indices within the frame, which is what the PCR correction relies on.
 */
#include "Modulation/IsdbtMux.h"

#include <algorithm>
#include <cstring>

namespace
{
constexpr int kTsp = 188;
constexpr int kBtsp = 204;
constexpr int kNumPids = 8192;
// Samples per output slot, and the lead of the layers' byte credit over the
// output (three slots).
constexpr int kSlotSamples = 408;
constexpr int kCreditLead = 3 * kSlotSamples;
constexpr int64_t kPcrWrap = 2576980377600LL; // 300 x 2^33
constexpr int kNoSlot = -2;
constexpr int kUnlayered = -1;

// An index outside the table yields 0 bits, so the layer earns no bytes in ComputeGeometry.
int BitsPerCarrier(int modulation)
{
    static const int bits[4] = {2, 2, 4, 6};
    return modulation >= 0 && modulation < 4 ? bits[modulation] : 0;
}

// An unknown code yields 0/1: no bytes for the layer, and still a valid divisor for
// ComputeGeometry.
void CodeRate(int code, int& num, int& den)
{
    static const int nums[5] = {1, 2, 3, 5, 7};
    static const int dens[5] = {2, 3, 4, 6, 8};
    num = code >= 0 && code < 5 ? nums[code] : 0;
    den = code >= 0 && code < 5 ? dens[code] : 1;
}

// The cast is valid only for an ISDB-T parameter set, so other sets yield null.
const KyIsdbtPars* Record(const ModPars& pars)
{
    const KyModPars& mp = pars.m_ModPars;
    return mp.IsIsdbT() ? static_cast<const KyIsdbtPars*>(mp.m_pXtraPars) : nullptr;
}
} // namespace

IsdbtMux::Geometry IsdbtMux::ComputeGeometry(const KyIsdbtPars& rec)
{
    Geometry g{};
    // Both values become shift counts below and are therefore clamped first.
    const int m = std::min(3, std::max(1, rec.m_Mode));
    const int guard = std::min(3, std::max(0, rec.m_Guard));
    int segments = 0;
    for (const KyIsdbtLayerPars& l : rec.m_LayerPars)
        segments += std::max(0, l.m_NumSegments);
    // The FFT shrinks with the segment total: in mode 3, 13 segments give 1 << 13 = 8192 samples
    // and a single segment 1 << 9 = 512.
    const int b = segments == 1 ? 7 : (segments == 3 ? 9 : 11);
    g.fftSize = 1 << (b + m - 1);
    // Guard 0 to 3 adds 1/32, 1/16, 1/8 or 1/4 of the FFT size; 8192 with guard 2 gives 8192 +
    // 1024 = 9216.
    g.symLen = g.fftSize + g.fftSize / (1 << (5 - guard));
    g.carriersPerSeg = 96 << (m - 1);
    g.numGroups = 1 << (m - 1);
    g.symsPerGroup = 204 / g.numGroups;
    for (int i = 0; i < 3; ++i)
    {
        const KyIsdbtLayerPars& l = rec.m_LayerPars[i];
        g.layerSegs[i] = std::max(0, l.m_NumSegments);
        int num = 0, den = 1;
        CodeRate(l.m_CodeRate, num, den);
        // In mode 3, 384 carriers x 6 bits x 3/4 make 1728 bits per segment, and 12 segments make
        // 2592 bytes per symbol. A group of 51 symbols then holds 132192 bytes, exactly 648
        // packets of 204.
        g.layerBytesPerSym[i] =
            g.layerSegs[i] > 0
                ? (((g.carriersPerSeg * BitsPerCarrier(l.m_Modulation) * num) / den) * g.layerSegs[i]) / 8
                : 0;
    }
    return g;
}

IsdbtMux::IsdbtMux()
    : m_FrameFill(0), m_PartialLen(0), m_pCaptFile(nullptr), m_pOutFunc(nullptr), m_pOutContext(nullptr),
      m_OverflowNow(false), m_OverflowLatched(false), m_SyncErrNow(false), m_SyncErrLatched(false), m_OutPars{},
      m_FrameBufSize(0), m_pIipPacket{}, m_TicksPerTsp(0), m_SymLen(0), m_CarriersPerSeg(0), m_NumGroups(0),
      m_SymsPerGroup(0), m_LayerSegs{}, m_LayerBytesPerSym{}, m_IipDue(false), m_IipSlot(-1), m_DrySlots(0),
      m_SlotClock(0), m_NextLayer(0), m_Pending(false), m_PendingLayer(0), m_LayerBytes{}, m_TspCounter(0),
      m_FrameCounter(0), m_HeldSrcIdx{}, m_NumHeld{}, m_pHeld{}
{
    std::memset(m_pNullPacket, 0, sizeof(m_pNullPacket));
    // PID 0x1FFF with payload only. Without an adaptation field the packet fails HasPcr, so
    // IsdbtMuxPck leaves its content alone.
    m_pNullPacket[0] = 0x47;
    m_pNullPacket[1] = 0x1F;
    m_pNullPacket[2] = 0xFF;
    m_pNullPacket[3] = 0x10;
    ClearFlags(255);
}

// Prepares what stays constant between frames: PID table, IIP packet, ticks per packet and IIP
// slot. A repeated init drops partly collected input and held packets.
NURVO_RESULT IsdbtMux::IsdbtMuxInit(ModPars* pars, OutFunc func, void* context)
{
    if (pars == nullptr || func == nullptr || !pars->m_ModPars.IsIsdbT() || Record(*pars) == nullptr)
        return NURVO_E_INVALID_ARG;
    const KyIsdbtPars& src = *Record(*pars);
    // Keys outside the PID range have no place in the table.
    for (const auto& kv : src.m_Pid2Layer)
        if (kv.first < 0 || kv.first >= kNumPids)
            return NURVO_E_INVALID_ARG;
    NURVO_RESULT rc = m_ModPars.SetModControl(NURVO_MOD_ISDBT, src.m_ParXtra0, -1, -1,
                                              const_cast<KyIsdbtPars*>(&src));
    if (rc != NURVO_OK)
        return rc;
    // SetModControl is not passed the transmit mode, but IsdbtMuxWrite reads it from this object
    // to tell 204-byte from 188-byte input.
    m_ModPars.m_ModPars.m_TxMode = pars->m_ModPars.m_TxMode;
    m_pOutContext = context;
    m_pOutFunc = func;
    const KyIsdbtPars& rec = *Record(m_ModPars);

    RvIsdbtOutPars out{};
    if (m_ModPars.ComputeIsdbtOutPars(out) != NURVO_OK || out.packets_per_frame <= 0)
        return NURVO_E_INVALID_ARG;
    // For a symbol of 9216 samples the check below demands 204 x 9216 / 408 = 4608 packets, half
    // the symbol length.
    const Geometry g = ComputeGeometry(rec);
    // The slots of a frame must match the kit's packet count, or packet
    // counter and IIP pointer disagree with the frame.
    if (static_cast<long long>(out.packets_per_frame) * kSlotSamples != 204LL * g.symLen)
        return NURVO_E_INVALID_ARG;
    m_OutPars = out;
    const int n = out.packets_per_frame;

    m_FrameBufSize = n * kTsp;
    m_pFrameBuf.assign(static_cast<size_t>(m_FrameBufSize), 0);
    m_FrameFill = 0;
    m_PartialLen = 0;

    // An entry holds one bit per layer, so a PID may go to several layers or, with 0, to none.
    // Null packets default to none because the mux inserts its own; an explicit map entry for 8191
    // still wins, as the map is applied last.
    m_pPidLayer.assign(kNumPids, static_cast<uint8_t>(rec.m_LayerOther & 7));
    m_pPidLayer[8191] = 0;
    for (const auto& kv : rec.m_Pid2Layer)
        m_pPidLayer[kv.first] = static_cast<uint8_t>(kv.second & 7);

    // IIP packet.
    std::memset(m_pIipPacket, 0xFF, sizeof(m_pIipPacket));
    // Bytes 0 to 28 start as zero and the rest stays 0xFF. The code below fills the header, the
    // last packet index n - 1 (4608 packets give 0x11, 0xFF), mode and guard, and the TMCC in
    // bytes 8 to 21.
    std::memset(m_pIipPacket, 0, 29);
    m_pIipPacket[0] = 0x47;
    m_pIipPacket[1] = static_cast<uint8_t>(0x40 | ((rec.m_IipPid >> 8) & 0x1F));
    m_pIipPacket[2] = static_cast<uint8_t>(rec.m_IipPid & 0xFF);
    m_pIipPacket[3] = 0x10;
    m_pIipPacket[4] = static_cast<uint8_t>(((n - 1) >> 8) & 0xFF);
    m_pIipPacket[5] = static_cast<uint8_t>((n - 1) & 0xFF);
    const int md = rec.m_Mode & 3, gd = rec.m_Guard & 3;
    // Mode and guard are written twice in the same byte: mode 3 with guard 2 gives 0xEE.
    m_pIipPacket[7] = static_cast<uint8_t>((md << 6) | (gd << 4) | (md << 2) | gd);
    IsdbtMuxBuildTmccInfo(rec, m_pIipPacket + 8, rec.m_Virtual13Segm != 0);

    const double rate = static_cast<double>(m_ModPars.ComputeTsRate(0));
    // Duration of one 188-byte packet (1504 bits) in 27 MHz ticks. A rate of 0 gives 0, which
    // leaves PCR values unshifted.
    m_TicksPerTsp = rate > 0 ? ((n * 1504.0 / rate) * 27000000.0) / n : 0;

    if (!m_pPcrInfo)
        m_pPcrInfo.reset(new IsdbtPcrInfo());
    m_pPcrInfo->InitPcrInfo(rec.m_Mode, n, out.layer_packets[0], out.layer_packets[1], out.layer_packets[2]);

    m_FrameCounter = 0;
    m_SymLen = g.symLen;
    m_CarriersPerSeg = g.carriersPerSeg;
    m_NumGroups = g.numGroups;
    m_SymsPerGroup = g.symsPerGroup;
    for (int i = 0; i < 3; ++i)
    {
        m_LayerSegs[i] = g.layerSegs[i];
        m_LayerBytesPerSym[i] = g.layerBytesPerSym[i];
        m_NumHeld[i] = 0;
        m_HeldSrcIdx[i] = 0;
    }

    // The slot pattern of a frame depends on the geometry only: a pass
    // without output finds the frame's last unlayered slot, which carries
    // the IIP, so that every frame has one.
    m_IipSlot = -1;
    m_DrySlots = 0;
    RunFrameSlots(nullptr);
    return NURVO_OK;
}

// Does no bounds check: IsdbtMuxWrite empties a full buffer before a new packet starts, and the
// buffer holds a whole number of packets, so a started packet has room to finish.
void IsdbtMux::StorePacketBytes(const uint8_t* src, int n)
{
    std::memcpy(m_pFrameBuf.data() + m_FrameFill, src, static_cast<size_t>(n));
    m_FrameFill += n;
}

// Accepts chunks of any size; m_PartialLen carries the state across calls. A full frame normally
// waits until the next packet's sync byte arrives. Before a successful init the buffer size is 0
// and input is discarded with NURVO_OK.
NURVO_RESULT IsdbtMux::IsdbtMuxWrite(const uint8_t* data, int len)
{
    if (len <= 0 || data == nullptr || m_FrameBufSize <= 0)
        return NURVO_OK;
    const int tail = m_ModPars.m_ModPars.m_TxMode == 19 ? kBtsp - kTsp : 0;
    int pos = 0;
    // Skips the tail of a 204-byte packet; false when the call ends inside
    // it (a full frame is then multiplexed at once).
    auto skipTail = [&]() {
        const int skip = std::min(tail, len - pos);
        pos += skip;
        if (skip == tail)
            return true;
        // With 6 of the 16 tail bytes present this stores -10, and the next call drops 10 bytes
        // before it looks for a packet.
        m_PartialLen = -(tail - skip);
        if (m_FrameFill == m_FrameBufSize)
        {
            IsdbtMuxFrame();
            m_FrameFill = 0;
        }
        return false;
    };

    if (m_PartialLen < 0)
    {
        const int skip = std::min(len, -m_PartialLen);
        pos += skip;
        m_PartialLen += skip;
        if (m_PartialLen < 0)
            return NURVO_OK;
    }
    if (m_PartialLen > 0)
    {
        const int n = std::min(len - pos, kTsp - m_PartialLen);
        StorePacketBytes(data + pos, n);
        pos += n;
        m_PartialLen += n;
        if (m_PartialLen < kTsp)
            return NURVO_OK;
        m_PartialLen = 0;
        if (tail > 0 && !skipTail())
            return NURVO_OK;
    }
    while (pos < len)
    {
        // Sync is checked on a packet's first byte only. Bytes up to the next 0x47 are dropped, so
        // that frame positions stay multiples of 188.
        while (pos < len && data[pos] != 0x47)
        {
            ++pos;
            m_SyncErrNow = true;
            m_SyncErrLatched = true;
        }
        if (pos == len)
            return NURVO_OK;
        // This must precede the store below, which would otherwise write past the buffer end.
        if (m_FrameFill == m_FrameBufSize)
        {
            IsdbtMuxFrame();
            m_FrameFill = 0;
        }
        const int left = len - pos;
        if (left < kTsp)
        {
            StorePacketBytes(data + pos, left);
            m_PartialLen = left;
            return NURVO_OK;
        }
        StorePacketBytes(data + pos, kTsp);
        pos += kTsp;
        if (tail > 0 && !skipTail())
            return NURVO_OK;
    }
    return NURVO_OK;
}

// Bits are ORed into the arguments, so the caller must set both to a known value first. Reading
// clears nothing.
NURVO_RESULT IsdbtMux::GetFlags(int& status, int& latched) const
{
    if (m_OverflowNow)
        status |= 0x20;
    if (m_SyncErrNow)
        status |= 0x04;
    if (m_OverflowLatched)
        latched |= 0x20;
    if (m_SyncErrLatched)
        latched |= 0x04;
    return NURVO_OK;
}

NURVO_RESULT IsdbtMux::ClearFlags(int flags)
{
    if ((flags & 0x20) != 0)
        m_OverflowNow = m_OverflowLatched = false;
    if ((flags & 0x04) != 0)
        m_SyncErrNow = m_SyncErrLatched = false;
    return NURVO_OK;
}

// The scan must cover the whole frame before any output, because a PID that begins with PCR
// packets loses its PCR-only standing as soon as a packet without PCR appears.
void IsdbtMux::IsdbtMuxFrame()
{
    const int n = m_OutPars.packets_per_frame;
    const uint8_t* frame = m_pFrameBuf.data();
    m_pPcrInfo->NewFrame();
    int count[3] = {0, 0, 0};
    for (int j = 0; j < n; ++j)
    {
        const uint8_t* p = frame + j * kTsp;
        const int pid = ((p[1] & 0x1F) << 8) | p[2];
        const int bits = m_pPidLayer[pid];
        for (int i = 0; i < 3; ++i)
            count[i] += (bits >> i) & 1;
        if (IsdbtPcrInfo::HasPcr(p))
            m_pPcrInfo->PckWithPcr(pid, bits, p, j);
        else
            m_pPcrInfo->PckWithoutPcr(pid);
    }
    LayerInfo layers[3];
    for (int i = 0; i < 3; ++i)
    {
        // A packet held from the previous frame needs a slot in this one too.
        count[i] += m_NumHeld[i];
        const int cap = m_OutPars.layer_packets[i];
        const int out = m_pPcrInfo->GetNumPcrOut(i);
        const int in = m_pPcrInfo->GetNumPcrIn(i);
        // The PCR-only packets give way to the regenerated ones.
        const int need = count[i] + out - in;
        if (need > cap)
        {
            // Regenerated PCRs are cut by the excess. With cap 100, 98 packets, 4 PCRs out and 1
            // in, need is 101, so 3 PCRs are allowed and the count becomes 3 - 4 + 101 = 100.
            const int allowed = std::max(0, cap + out - need);
            m_pPcrInfo->SetMaxNumPcrs(i, allowed);
            count[i] = allowed - out + need;
        }
        else
            count[i] = need;
        // num packets are to be spread over den slots; each layer walks the frame buffer with its
        // own cursor, so a PID in two layers is sent twice.
        layers[i] = LayerInfo{frame, 0, count[i], cap, 0, 1 << i, i, count[i], 0};
    }
    m_IipDue = false;
    m_TspCounter = 0;
    RunFrameSlots(layers);

    bool overflow = false;
    for (int i = 0; i < 3; ++i)
    {
        LayerInfo& l = layers[i];
        const int cap = m_OutPars.layer_packets[i];
        // A single leftover packet can move to the next frame. More than one, or a leftover in a
        // layer without capacity, is an overflow.
        if (l.count > l.emitted + 1 || (l.count == l.emitted + 1 && cap <= 0))
            overflow = true;
        else if (l.count == l.emitted + 1)
        {
            if (m_NumHeld[i] > 0)
                m_HeldSrcIdx[i] -= n; // the held packet itself found no slot
            else if (const uint8_t* p = FindLayerPacket(l))
            {
                // The copy is needed because the frame buffer is refilled before the packet goes
                // out.
                std::memcpy(m_pHeld[i], p, kTsp);
                // The index is made relative to the next frame: packet 4607 of 4608 becomes -1, so
                // the PCR correction spans the frame boundary.
                m_HeldSrcIdx[i] = l.index - n;
                m_NumHeld[i] = 1;
            }
        }
    }
    m_OverflowNow = overflow;
    if (overflow)
        m_OverflowLatched = true;
    ++m_FrameCounter;
}

// Walks the frame's symbols group by group and calls OutputTsPacket once per 408 samples. The
// state reset here and per group makes each frame repeat the pattern of the dry pass, on which
// m_IipSlot depends.
void IsdbtMux::RunFrameSlots(LayerInfo* layers)
{
    m_Pending = false;
    m_NextLayer = 0;
    m_PendingLayer = 0;
    for (int g = 0; g < m_NumGroups; ++g)
    {
        m_SlotClock = 0;
        m_LayerBytes[0] = m_LayerBytes[1] = m_LayerBytes[2] = 0;
        for (int s = 0; s < m_SymsPerGroup; ++s)
        {
            int p = s * m_SymLen;
            for (int i = 0; i < 3; ++i)
            {
                if (m_LayerSegs[i] <= 0)
                    continue;
                const int samples = m_LayerSegs[i] * m_CarriersPerSeg;
                const int e = p + samples;
                int64_t given = 0;
                while (m_SlotClock < e)
                {
                    // A layer earns its bytes linearly over its own stretch of samples: halfway
                    // through it, half of the symbol's bytes are due.
                    const int64_t due =
                        static_cast<int64_t>(m_SlotClock - p) * m_LayerBytesPerSym[i] / samples;
                    if (due > given)
                    {
                        m_LayerBytes[i] += static_cast<int>(due - given);
                        given = due;
                    }
                    OutputTsPacket(layers);
                }
                // The rest is credited here, so a symbol adds exactly the layer's bytes however
                // the slots fall. A stretch that no slot starts in gets its full amount at once.
                m_LayerBytes[i] += static_cast<int>(m_LayerBytesPerSym[i] - given);
                p = e;
            }
            // The remainder of the symbol belongs to no layer and earns no credit.
            while (m_SlotClock < s * m_SymLen + m_SymLen)
                OutputTsPacket(layers);
        }
        // The first three slots of a group produced no packet, so three more calls restore the
        // count: 51 x 9216 / 408 = 1152 packets per group.
        OutputTsPacket(layers);
        OutputTsPacket(layers);
        OutputTsPacket(layers);
    }
}

// Picks the next layer in rotation that has credit for a full 204-byte packet. During the
// three-slot lead the choice stays pending while the clock moves on; afterwards it is handed out.
int IsdbtMux::NextSlot()
{
    if (!m_Pending)
    {
        for (int tries = 0; tries < 3 && !m_Pending; ++tries)
        {
            const int l = m_NextLayer;
            m_NextLayer = (m_NextLayer + 1) % 3;
            if (m_LayerBytes[l] >= kBtsp)
            {
                m_LayerBytes[l] -= kBtsp;
                m_Pending = true;
                m_PendingLayer = l;
            }
        }
        if (!m_Pending)
        {
            // Tested before the clock advances, so the slot starting at sample 1224 is the first
            // one output.
            const bool emit = m_SlotClock >= kCreditLead;
            m_SlotClock += kSlotSamples;
            return emit ? kUnlayered : kNoSlot;
        }
    }
    if (m_SlotClock < kCreditLead)
    {
        m_SlotClock += kSlotSamples;
        return kNoSlot;
    }
    m_Pending = false;
    m_SlotClock += kSlotSamples;
    return m_PendingLayer;
}

void IsdbtMux::OutputTsPacket(LayerInfo* layers)
{
    const int slot = NextSlot();
    if (slot == kNoSlot)
        return;
    if (layers == nullptr)
    {
        if (slot == kUnlayered)
            m_IipSlot = m_DrySlots;
        ++m_DrySlots;
        return;
    }
    if (slot == kUnlayered)
    {
        // m_TspCounter counts output packets just as m_DrySlots did in the dry pass, so the two
        // numbers can be compared.
        m_IipDue = m_TspCounter == m_IipSlot;
        IsdbtMuxPck(nullptr, 0, -1);
    }
    else
        OutputLayerTsPacket(layers[slot]);
}

// Skips other layers' packets and PCR-only PIDs, which regenerated packets replace. The packet
// found is not consumed; the caller must advance next and index, and until then the same packet is
// returned.
const uint8_t* IsdbtMux::FindLayerPacket(LayerInfo& layer)
{
    const int n = m_OutPars.packets_per_frame;
    while (layer.index < n)
    {
        const uint8_t* p = layer.next;
        const int pid = ((p[1] & 0x1F) << 8) | p[2];
        if ((m_pPidLayer[pid] & layer.mask) != 0 && !m_pPcrInfo->IsPcrOnly(pid))
            return p;
        layer.next += kTsp;
        ++layer.index;
    }
    return nullptr;
}

// Spreads the layer's packets evenly: a sent packet adds num - den to acc, a null packet adds num.
// With 2 packets for 5 slots, slots 1 and 4 carry data.
void IsdbtMux::OutputLayerTsPacket(LayerInfo& layer)
{
    int srcIdx = 0;
    const int i = layer.layer;
    // Asked once per slot of the layer, even when a null packet is due, because GetPcrPck paces
    // its output by these calls.
    if (const uint8_t* pcr = m_pPcrInfo->GetPcrPck(i, layer.mask, srcIdx))
    {
        IsdbtMuxPck(pcr, srcIdx, i);
        ++layer.emitted;
        layer.acc += layer.num - layer.den;
        return;
    }
    if (layer.acc < 0 || layer.num == 0)
    {
        IsdbtMuxPck(nullptr, 0, i);
        layer.acc += layer.num;
        return;
    }
    // The held packet is older than anything in the buffer and goes first to keep the order.
    if (m_NumHeld[i] > 0)
    {
        IsdbtMuxPck(m_pHeld[i], m_HeldSrcIdx[i], i);
        --m_NumHeld[i];
    }
    else if (const uint8_t* p = FindLayerPacket(layer))
    {
        IsdbtMuxPck(p, layer.index, i);
        layer.next += kTsp;
        ++layer.index;
    }
    else
    {
        // The layer's packets are used up.
        IsdbtMuxPck(nullptr, 0, i);
        layer.acc += layer.num;
        return;
    }
    ++layer.emitted;
    layer.acc += layer.num - layer.den;
}

// Completes a packet to 204 bytes in a local copy, so the shared null, IIP and PCR packets stay
// unmodified.
void IsdbtMux::IsdbtMuxPck(const uint8_t* packet, int srcIdx, int layer)
{
    const bool iip = packet == nullptr && layer == -1 && m_IipDue;
    if (packet == nullptr)
        packet = iip ? m_pIipPacket : m_pNullPacket;
    uint8_t out[kBtsp];
    std::memcpy(out, packet, kTsp);
    if (IsdbtPcrInfo::HasPcr(out))
    {
        int64_t pcr = IsdbtPcrInfo::ReadPcr(out);
        // A packet moved from input position 4 to output slot 10 leaves 6 packet times later.
        // srcIdx is negative for packets from an earlier frame.
        pcr += static_cast<int64_t>((m_TspCounter - srcIdx) * m_TicksPerTsp);
        if (pcr < 0)
            pcr += kPcrWrap;
        else if (pcr >= kPcrWrap)
            pcr -= kPcrWrap;
        IsdbtPcrInfo::WritePcr(out, pcr);
    }
    const KyIsdbtPars* rec = Record(m_ModPars);
    uint8_t b188 = 0xA0;
    if (rec != nullptr && rec->m_Emergency != 0)
        b188 |= 0x08;
    // Marks the first packet of a frame; the lowest bit below alternates from frame to frame.
    if (m_TspCounter == 0)
        b188 |= 0x02;
    if ((m_FrameCounter & 1) != 0)
        b188 |= 0x01;
    out[188] = b188;
    // The upper nibble is 8 for the IIP, 1 to 3 for the layers and 0 for null packets outside
    // them.
    const int indicator = iip ? 8 : (layer >= 0 && layer < 3 ? layer + 1 : 0);
    out[189] = static_cast<uint8_t>((indicator << 4) | 0x0F);
    // The 13 bits suffice: the longest symbol, 10240 samples, gives 5120 packets per frame.
    out[190] = static_cast<uint8_t>(0xE0 | ((m_TspCounter >> 8) & 0x1F));
    out[191] = static_cast<uint8_t>(m_TspCounter & 0xFF);
    std::memset(out + 192, 0xFF, kBtsp - 192);
    if (iip)
        m_IipDue = false;
    m_pOutFunc(m_pOutContext, out, kBtsp);
    if (m_pCaptFile != nullptr)
        std::fwrite(out, 1, kBtsp, m_pCaptFile);
    ++m_TspCounter;
}

// Writes the highest bit first and only sets ones, so the buffer must be zeroed beforehand. Value
// 5 in 3 bits at position 6 sets 0x02 in byte 0 and 0x80 in byte 1.
void IsdbtMux::IsdbtMuxPutBits(uint8_t* buf, int* bitPos, int numBits, int value)
{
    for (int b = numBits - 1; b >= 0; --b)
    {
        if (((value >> b) & 1) != 0)
            buf[*bitPos >> 3] |= static_cast<uint8_t>(0x80 >> (*bitPos & 7));
        ++*bitPos;
    }
}

// The fields add up to exactly 112 bits, the 14 bytes cleared here: 8 + 39 + 1 + 39 + 15 + 10. A
// width changed in one place must be balanced in another.
void IsdbtMux::IsdbtMuxBuildTmccInfo(const KyIsdbtPars& rec, uint8_t* out, bool virtual13Segm)
{
    std::memset(out, 0, 14);
    int pos = 0;
    IsdbtMuxPutBits(out, &pos, 2, rec.m_BType == 0 ? 0 : 1);
    IsdbtMuxPutBits(out, &pos, 4, 15);
    IsdbtMuxPutBits(out, &pos, 1, rec.m_Emergency);
    IsdbtMuxPutBits(out, &pos, 1, rec.m_BType == 0 ? rec.m_PartialRx : (rec.m_BType == 2 ? 1 : 0));
    for (int i = 0; i < 3; ++i)
    {
        const KyIsdbtLayerPars& l = rec.m_LayerPars[i];
        if (l.m_NumSegments > 0)
        {
            IsdbtMuxPutBits(out, &pos, 3, l.m_Modulation);
            IsdbtMuxPutBits(out, &pos, 3, l.m_CodeRate);
            IsdbtMuxPutBits(out, &pos, 3, l.m_TimeInterleave);
            IsdbtMuxPutBits(out, &pos, 4, l.m_NumSegments);
        }
        else if (i == 1 && virtual13Segm)
        {
            // An empty second layer is announced as 12 segments with modulation 3 and code rate 2,
            // the 6-bit and 3/4 entries of the tables above.
            IsdbtMuxPutBits(out, &pos, 3, 3);
            IsdbtMuxPutBits(out, &pos, 3, 2);
            IsdbtMuxPutBits(out, &pos, 3, 2);
            IsdbtMuxPutBits(out, &pos, 4, 12);
        }
        else
        {
            // All ones mark a layer without segments.
            IsdbtMuxPutBits(out, &pos, 3, 7);
            IsdbtMuxPutBits(out, &pos, 3, 7);
            IsdbtMuxPutBits(out, &pos, 3, 7);
            IsdbtMuxPutBits(out, &pos, 4, 15);
        }
    }
    IsdbtMuxPutBits(out, &pos, 1, 1);
    for (int i = 0; i < 3; ++i)
    {
        IsdbtMuxPutBits(out, &pos, 3, 7);
        IsdbtMuxPutBits(out, &pos, 3, 7);
        IsdbtMuxPutBits(out, &pos, 3, 7);
        IsdbtMuxPutBits(out, &pos, 4, 15);
    }
    IsdbtMuxPutBits(out, &pos, 15, 0x7FFF);
    IsdbtMuxPutBits(out, &pos, 10, 0x3FF);
}
