// The multi-PLP channel's software modulator and its output paths.
#include "Modulation/MplpHelper.h"

#include "Channels/ChannelFactory.h"
#include "Device/DeviceCodes.h"
#include "Modulation/ModOutpChannel.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

using namespace DeviceCodes;

namespace {

// Carries modulated blocks from the software modulator to a port, or hands them to the
// application's callback. SetModControl configures the modulator and installs one output function;
// SetTxControl then starts and stops the stages in order. I/Q blocks for a modulator port pass
// straight to the asynchronous writer, while T2-MI and packetised I/Q gather in a byte ring that
// is flushed to the port as a whole. The output functions run on the modulation thread and touch
// the ring without a lock, so other code may reset or free it only once that thread has stopped.
constexpr int MOD_ATSC3 = 69;
constexpr int MOD_DVBC2 = 52;
constexpr int MOD_DVBS2_MUX = 37;
constexpr int MOD_DVBT = 9;
constexpr int MOD_DVBT2 = 11;
constexpr int MOD_ISDBS3 = 70;
constexpr int MOD_ISDBTMM = 56;
constexpr int MOD_IQ_INTERNAL = 78126315;
constexpr int TX_MODE_RAW = 23;
constexpr int IQ_TS_PID = 1000;
constexpr int RING_ALIGN = 4096;
constexpr int PACKET_SIZE = 188;
// One I/Q pair is two 16-bit values.
constexpr int PAIR_BYTES = 4;

// The packets of 10 ms: rate / 150,400 x 188 bytes, at least two.
int TsRingSizeFor(int rate)
{
    // The division comes first, so the size is a whole number of packets: 71,999,999 bps gives 478
    // packets, or 89,864 bytes. Rates below 300,800 bps get the two-packet minimum of 376 bytes.
    return std::max(2 * PACKET_SIZE, rate / 150400 * PACKET_SIZE);
}

} // namespace

MplpHelper::MplpHelper(std::unique_ptr<KyOutpChannel> port, OutpChannel* impl, const KyCaps& caps)
    : m_pOutp(std::move(port)), m_pImpl(impl), m_Caps(caps), m_pTsBuf(nullptr), m_pTsBufEnd(nullptr),
      m_TsBufSize(0), m_pTsRead(nullptr), m_pTsWrite(nullptr), m_pWriter(nullptr)
{
    m_T2MiSync.m_Enabled = false;
    // The writer borrows the port pointer; the destructor deletes the writer in its body, before
    // the member that owns the port is destroyed.
    m_pWriter = new AsyncWriter(m_pOutp.get());
}

MplpHelper::MplpHelper(pKyVirtualOutFunc callback, void* context, const KyCaps& caps)
    : m_pOutp(nullptr), m_pImpl(nullptr), m_Caps(caps), m_pTsBuf(nullptr), m_pTsBufEnd(nullptr),
      m_TsBufSize(0), m_pTsRead(nullptr), m_pTsWrite(nullptr), m_pWriter(nullptr)
{
    m_T2MiSync.m_Enabled = false;
    // A virtual attachment has its output set here for good: SetModControl returns before choosing
    // a path when there is no port, and the ring and writer stay null.
    m_SwMod.SetOutputFunc(callback, context);
}

MplpHelper::~MplpHelper()
{
    // The modulation thread goes first: it writes into the writer and ring.
    m_SwMod.Stop();
    delete m_pWriter;
    FreeTsRing();
}

//-----------------------------------------------------------------------------
// Set-up

NURVO_RESULT MplpHelper::SetModControl(int modType, void* record)
{
    // Stays -1 for a virtual attachment, which has no device to ask.
    int typeNumber = -1;
    if (m_pOutp != nullptr)
    {
        KyHwFuncDesc desc;
        m_pOutp->GetDescriptor(desc);
        typeNumber = desc.m_DvcDesc.m_TypeNumber;
    }
    const NURVO_RESULT result = m_SwMod.SetModControl(modType, record, typeNumber);
    // Codes from 4096 up are failures and lower ones count as success, hence the comparison
    // instead of a test against NURVO_OK.
    if (result >= 4096)
        return result;
    if (!m_SwMod.IsModTypeSupported(m_Caps))
        return NURVO_E_NOT_SUPPORTED;
    if (m_pOutp == nullptr)
        return NURVO_OK;
    // The modulator capability is tested first, so a port that also has ASI or IP takes the I/Q
    // path.
    if (HasCap(m_Caps, CAP_MOD))
        return SetIqOutput(modType, record);
    if (HasCap(m_Caps, CAP_ASI) || HasCap(m_Caps, CAP_IP))
        return SetTsOutput(modType, record);
    return NURVO_OK;
}

// Picks the roll-off value for the I/Q-direct parameters. The record is cast by modType alone, so
// the two must match. Without an implementation, or when its low-pass filter is not programmable,
// the result is 0x100 whatever the standard.
int MplpHelper::RollOffCode(int modType, void* record)
{
    auto* mod = dynamic_cast<ModOutpChannel*>(m_pImpl);
    if (mod == nullptr || !mod->HasProgrammableLpFilter())
        return 0x100;
    switch (modType)
    {
    case MOD_ATSC3:
        return 0xD00;
    case MOD_DVBC2:
        return 0xC00;
    case MOD_DVBS2_MUX:
        return static_cast<KyDvbS2Pars*>(record)->m_RollOff;
    case MOD_DVBT:
        return 0xC00;
    case MOD_DVBT2:
        return static_cast<KyDvbT2Pars*>(record)->m_BwtExt ? 0xD00 : 0xC00;
    case MOD_ISDBTMM:
        return static_cast<KyIsdbTmmPars*>(record)->NumSegm() <= 13 ? 0xA00 : 0xC00;
    case MOD_ISDBS3:
        return 0x200;
    default:
        return 0x100;
    }
}

NURVO_RESULT MplpHelper::SetIqOutput(int modType, void* record)
{
    NURVO_RESULT result = m_ModPars.SetModControl(modType, -1, -1, -1, record);
    if (result >= 4096)
        return result;
    KyFraction rate = m_ModPars.ComputeSampleRateHw();
    rate.MakeNumBits(32);
    // Numerator and denominator are cast to int below, which has 31 bits besides the sign, so the
    // last call asks for 31.
    rate.MakeNumBits(31);
    KyIqDirectPars iq;
    iq.m_SampRateNum = static_cast<int>(rate.m_Num);
    iq.m_SampRateDen = static_cast<int>(rate.m_Den);
    iq.m_SampFormat = 0;
    iq.m_RollOff = RollOffCode(modType, record);
    iq.m_Mode = 1;
    iq.m_Reserved0 = MOD_IQ_INTERNAL;
    iq.m_Reserved1 = modType;
    // Passes the address of this helper's own member, not a copy; it is valid only as long as the
    // helper lives.
    iq.m_Reserved2 = static_cast<long long>(reinterpret_cast<intptr_t>(&m_ModPars));
    result = m_pOutp->SetModControl(iq);
    if (result >= 4096)
        return result;
    result = m_SwMod.SetOutputFunc(WriteIqToOutp, this);
    return result >= 4096 ? result : NURVO_OK;
}

NURVO_RESULT MplpHelper::SetTsOutput(int modType, void* record)
{
    pKyVirtualOutFunc output = nullptr;
    int ringSize = 0;
    NURVO_RESULT result;
    // DVB-T2 comes this way only with T2-MI enabled; otherwise it ends in the not-supported
    // branch.
    if (modType == MOD_DVBT2 && static_cast<KyDvbT2Pars*>(record)->m_T2Mi.m_Enabled)
    {
        const KyDvbT2MiPars& t2mi = static_cast<KyDvbT2Pars*>(record)->m_T2Mi;
        if (t2mi.m_TsRate < 1 || t2mi.m_TsRate > 71999999)
            return NURVO_E_INVALID_RATE;
        m_T2MiSync.Init(t2mi.m_TsRate);
        m_T2MiSync.m_Enabled = t2mi.m_SyncFlag;
        result = m_pOutp->SetTsRateBps(t2mi.m_TsRate);
        if (result >= 4096)
            return result;
        output = WriteT2MiToOutp;
        ringSize = TsRingSizeFor(t2mi.m_TsRate);
    }
    else if (modType == MOD_ATSC3)
    {
        auto* atsc3 = static_cast<KyAtsc3Pars*>(record);
        KyAtsc3ParamInfo info;
        result = atsc3->GetParamInfo(info);
        if (result >= 4096)
            return result;
        static const int sampleRates[] = {6912000, 8064000, 9216000};
        // Bandwidth indexes the three-entry table below, so it is checked first.
        if (atsc3->m_Bandwidth < 0 || atsc3->m_Bandwidth > 2)
            return NURVO_E_INVALID_BANDWIDTH;
        const long long sampleRate = sampleRates[atsc3->m_Bandwidth];
        result = m_Packetizer.Init(IqTsPacketizer::FORMAT_0, info.m_FrameLengthSamples, IQ_TS_PID);
        if (result >= 4096)
            return result;
        // The product needs 64 bits: 6,912,000 x 1504 is 10,395,648,000, beyond an int. Divided by
        // 61 it gives 170,420,459 bps, which fits again.
        const int tsRate = static_cast<int>(sampleRate * 1504 / 61);
        result = m_pOutp->SetTsRateBps(tsRate);
        if (result >= 4096)
            return result;
        result = m_pOutp->SetTxMode(TX_MODE_RAW, 0);
        if (result >= 4096)
            return result;
        output = WriteIqToTsOutp;
        ringSize = TsRingSizeFor(tsRate);
    }
    else
    {
        return NURVO_E_NOT_SUPPORTED;
    }
    m_SwMod.SetOutputFunc(output, this);
    int fifoSize = 0;
    result = m_pOutp->GetFifoSize(fifoSize);
    if (result >= 4096)
        return result;
    // FlushTsRing writes the ring only when the port can take all of it, so a ring larger than the
    // FIFO could fill to a load that never drains.
    if (ringSize > fifoSize)
        return NURVO_E_BUF_TOO_SMALL;
    return AllocTsRing(ringSize);
}

NURVO_RESULT MplpHelper::AllocTsRing(int size)
{
    // An unchanged size keeps the buffer together with its read and write positions.
    if (m_pTsBuf != nullptr && m_TsBufSize == size)
        return NURVO_OK;
    FreeTsRing();
    // Rounds up to whole alignment units, as aligned_alloc expects: 89,864 becomes 90,112. The
    // ring still ends after size bytes, so the slack is not used.
    const size_t bytes = (static_cast<size_t>(size) + RING_ALIGN - 1) / RING_ALIGN * RING_ALIGN;
    m_pTsBuf = static_cast<uint8_t*>(std::aligned_alloc(RING_ALIGN, bytes));
    if (m_pTsBuf == nullptr)
        return NURVO_E_OUT_OF_MEM;
    m_TsBufSize = size;
    m_pTsBufEnd = m_pTsBuf + size;
    m_pTsRead = m_pTsWrite = m_pTsBuf;
    return NURVO_OK;
}

void MplpHelper::FreeTsRing()
{
    std::free(m_pTsBuf);
    m_pTsBuf = m_pTsBufEnd = m_pTsRead = m_pTsWrite = nullptr;
    m_TsBufSize = 0;
}

//-----------------------------------------------------------------------------
// Transmission

NURVO_RESULT MplpHelper::SetTxControl(int txControl)
{
    // Idle stops the producer first, then the writer, then the port, so no stage loses its
    // consumer while still feeding it.
    if (txControl == 1)
    {
        const NURVO_RESULT stopped = m_SwMod.Stop();
        // The modulation thread has ended: the ring is ours.
        m_pTsRead = m_pTsWrite = m_pTsBuf;
        if (stopped >= 4096)
            return stopped;
        if (m_pWriter != nullptr)
            m_pWriter->Stop();
        return m_pOutp != nullptr ? m_pOutp->SetTxControl(1) : NURVO_OK;
    }
    if (txControl == 2 || txControl == 3)
    {
        if (m_pOutp != nullptr)
        {
            // Starting runs the other way: port, writer, modulator, so each consumer is ready
            // before the first block arrives.
            const NURVO_RESULT result = m_pOutp->SetTxControl(txControl);
            if (result >= 4096)
                return result;
        }
        if (!m_SwMod.IsModTypeSupported(m_Caps))
            return NURVO_E_NOT_SUPPORTED;
        if (m_pWriter != nullptr)
        {
            const NURVO_RESULT result = m_pWriter->Start();
            if (result >= 4096)
                return result;
        }
        return m_SwMod.Start();
    }
    return m_pOutp != nullptr ? m_pOutp->SetTxControl(txControl) : NURVO_E_NOT_ATTACHED;
}

NURVO_RESULT MplpHelper::GetFlags(int& status, int& latched)
{
    NURVO_RESULT result = m_SwMod.GetFlags(status, latched);
    if (result >= 4096 || m_pWriter == nullptr)
        return result;
    int writerStatus = 0;
    int writerLatched = 0;
    // The writer exists for every port attachment, so its flags are merged on the transport-stream
    // paths too.
    result = m_pWriter->MplpGetFlags(writerStatus, writerLatched);
    status |= writerStatus;
    latched |= writerLatched;
    return result;
}

NURVO_RESULT MplpHelper::ClearFlags(int flags)
{
    const NURVO_RESULT result = m_SwMod.ClearFlags(flags);
    if (result >= 4096 || m_pWriter == nullptr)
        return result;
    return m_pWriter->MplpClearFlags(flags);
}

//-----------------------------------------------------------------------------
// Output functions

bool MplpHelper::WriteIqToOutp(void* context, KyVirtualOutData* data)
{
    auto* self = static_cast<MplpHelper*>(context);
    return self->m_pWriter->WriteSamps(data->u.m_Iq.m_pIqBuffers[0], data->u.m_Iq.m_NumIqBytes);
}

bool MplpHelper::WriteT2MiToOutp(void* context, KyVirtualOutData* data)
{
    auto* self = static_cast<MplpHelper*>(context);
    const int len = data->u.m_T2Mi.m_NumBytes;
    // An empty block counts as done; false would have it offered again.
    if (len <= 0)
        return true;
    // Room for the whole block is settled before the first byte is copied, because a refused block
    // returns in full and a partial copy would be sent twice.
    if (!self->MakeTsRoom(len))
        return false;
    self->PutTs(data->u.m_T2Mi.m_pData, len);
    return true;
}

bool MplpHelper::WriteIqToTsOutp(void* context, KyVirtualOutData* data)
{
    auto* self = static_cast<MplpHelper*>(context);
    const int numPairs = data->u.m_Iq.m_NumIqBytes / PAIR_BYTES;
    // Checked before CreateTsp, since samples it has consumed cannot be taken back if the block is
    // refused.
    if (!self->MakeTsRoom(self->m_Packetizer.GetProducedSize(numPairs)))
        return false;
    const auto* samples = reinterpret_cast<const uint16_t*>(data->u.m_Iq.m_pIqBuffers[0]);
    int done = 0;
    while (done < numPairs)
    {
        int consumed = 0;
        uint8_t* packet = nullptr;
        // Each pair advances the 16-bit pointer by two. The packet pointer stays null when a call
        // has no packet to hand over.
        self->m_Packetizer.CreateTsp(samples + 2 * done, numPairs - done, consumed, packet);
        done += consumed;
        if (packet != nullptr)
            self->PutTs(packet, PACKET_SIZE);
    }
    return true;
}

//-----------------------------------------------------------------------------
// Staging ring

int MplpHelper::TsRingLoad() const
{
    const long long load = m_pTsWrite - m_pTsRead;
    // A negative difference means the write position has wrapped: in a 376-byte ring with read at
    // 300 and write at 20, -280 + 376 gives 96.
    return static_cast<int>(load >= 0 ? load : load + m_TsBufSize);
}

int MplpHelper::TsRingRoom() const
{
    // Four bytes stay unused so that a full ring never has equal pointers, which mean empty. A
    // 376-byte ring holds at most 372.
    return m_TsBufSize == 0 ? 0 : m_TsBufSize - 4 - TsRingLoad();
}

int MplpHelper::PortRoom()
{
    int load = 0;
    int size = 0;
    if (m_pOutp->GetFifoLoad(load, 0) >= 4096 || m_pOutp->GetFifoSize(size) >= 4096)
        return -1;
    return size - load;
}

bool MplpHelper::WriteToPort(const uint8_t* data, int n)
{
    if (n == 0)
        return true;
    if (m_pOutp->Write(reinterpret_cast<char*>(const_cast<uint8_t*>(data)), n, 0) >= 4096)
        return false;
    // Counts only bytes the port accepted, as the rate synchronisation relies on this total.
    m_T2MiSync.AddNumWritten(n);
    return true;
}

bool MplpHelper::FlushTsRing()
{
    const int load = TsRingLoad();
    if (load == 0)
        return true;
    if (PortRoom() < load)
        return false;
    while (m_pTsRead != m_pTsWrite)
    {
        // Takes at most two passes, up to the buffer end and then from its start: read at 300 and
        // write at 20 of 376 gives pieces of 76 and 20 bytes. The read position moves after each
        // accepted piece, so a failure keeps just the unwritten rest.
        uint8_t* end = m_pTsWrite >= m_pTsRead ? m_pTsWrite : m_pTsBufEnd;
        if (!WriteToPort(m_pTsRead, static_cast<int>(end - m_pTsRead)))
            return false;
        m_pTsRead = end == m_pTsBufEnd ? m_pTsBuf : end;
    }
    SyncTsRate(load);
    return true;
}

void MplpHelper::SyncTsRate(int)
{
    if (!m_T2MiSync.m_Enabled)
        return;
    int tx = 0;
    if (m_pOutp->GetTxControl(tx) >= 4096 || tx != 3)
        return;
    long long before = 0;
    long long after = -1;
    int load = 0;
    // Repeats the load reading until the millisecond count is the same before and after it, so
    // that load and time belong together. After five tries the last pair is used. The differing
    // start values force the first pass.
    for (int i = 0; i < 5 && before != after; i++)
    {
        before = m_T2MiSync.GetNumMs();
        m_pOutp->GetFifoLoad(load, 0);
        after = m_T2MiSync.GetNumMs();
    }
    int rate = 0;
    if (m_T2MiSync.Sync(load, after, rate))
        m_pOutp->SetTsRateBps(rate);
}

void MplpHelper::PutTs(const uint8_t* data, int n)
{
    while (n > 0)
    {
        if (TsRingRoom() == 0)
            FlushTsRing();
        const int room = TsRingRoom();
        if (room == 0)
        {
            // The port took nothing: write past the ring rather than lose.
            WriteToPort(data, n);
            return;
        }
        // Limited by the data left, the free room and the distance to the buffer end, so one
        // memcpy never crosses the wrap.
        const int piece = std::min({n, room, static_cast<int>(m_pTsBufEnd - m_pTsWrite)});
        std::memcpy(m_pTsWrite, data, static_cast<size_t>(piece));
        m_pTsWrite += piece;
        // Wraps at once, so the write position never rests on the buffer end; FlushTsRing's loop
        // depends on that to meet it.
        if (m_pTsWrite == m_pTsBufEnd)
            m_pTsWrite = m_pTsBuf;
        data += piece;
        n -= piece;
    }
}

bool MplpHelper::MakeTsRoom(int need)
{
    if (m_pTsBuf == nullptr)
        return false;
    // The comparison is strict, so a block that would exactly fill the room causes a flush first.
    if (need < TsRingRoom())
        return true;
    if (!FlushTsRing())
        return false;
    if (need < TsRingRoom())
        return true;
    // Larger than the ring: it passes through to the port, which must have
    // room for all of it.
    return PortRoom() >= need;
}
