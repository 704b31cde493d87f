/*
 * Puts Ethernet records into the shared ring of a transmit pipe and controls when that pipe runs.
 * InitOutpChannel opens the pipe and AllocateRing then gives it a buffer. For one record,
 * RecordSlot hands out memory, BuildDmaHeader fills its descriptor and CommitRecord moves the
 * pipe's write position, with m_pSlot holding the address in between. WaitForFifoSpace holds the
 * sender back while the ring is too full. ApplyTxControl switches the pipe's mode and re-times the
 * waiting records before a run. CloseBb undoes the attach.
 */
#include "Channels/IpOutpChannel_Bb2.h"

#include "Channels/ChannelFactory.h"
#include "Proxies/KyAf.h"
#include "Proxies/KyPalPipe_Nw.h"
#include "Proxies/KyProxyCORE.h"
#include "Proxies/KyProxyCoreBlocks.h"
#include "Proxies/KyProxyDataPath.h"
#include "Events/KyEvents.h"
#include "Util/Utility.h"
#include "Xp/NwUtility.h"
#include "Xp/XpUtil.h"

#include <cstring>
#include <memory>

namespace {

constexpr int BbNetworkEventClass = 3;
constexpr int BbAddressChanged = 0x1000000;
constexpr int BbNoLink = 6;
constexpr int BbIpPairCap = 66;
constexpr int BbRawMode = 22;
constexpr int BbTwoRecords = 3292;
// Records are re-timed to start this long after the time of day.
constexpr uint64_t BbSendDelayNs = 40000000;

void BbPutLe32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// The seconds and nanoseconds of a time of day into a descriptor.
void BbPutTime(uint8_t* descriptor, uint64_t ns)
{
    // Nanoseconds go at byte 8 and seconds at byte 12, so 1500000000 ns is stored as 500000000 and
    // 1.
    BbPutLe32(descriptor + 8, static_cast<uint32_t>(ns % 1000000000));
    BbPutLe32(descriptor + 12, static_cast<uint32_t>(ns / 1000000000));
}

} // namespace

IpOutpChannel_Bb2::IpOutpChannel_Bb2(int port, bool* detaching) : IpOutpChannel(port, detaching)
{
    // The reference clock counts nanoseconds, like the time of day in the descriptors.
    m_RefClkFreq = 1000000000;
    m_HwChecksums = true;
    m_DescSize = Descriptor;
    // The descriptor gives a record's length in units of 8 bytes, so records have to be padded to
    // that multiple.
    m_RecordAlign = 8;
}

// FreeRing is virtual, but during destruction the call inside CloseBb still reaches this class's
// version.
IpOutpChannel_Bb2::~IpOutpChannel_Bb2() { CloseBb(); }

uint64_t IpOutpChannel_Bb2::NowNs() const
{
    KyTimeOfDay now;
    if (m_pCore == nullptr || m_pCore->m_pProxyTod == nullptr || m_pCore->m_pProxyTod->GetTime(now) != NURVO_OK)
        return 0;
    return static_cast<unsigned long long>(now);
}

NURVO_RESULT IpOutpChannel_Bb2::InitOutpChannel(IDevice* device)
{
    if (m_Attached)
        return NURVO_E_ATTACHED;
    NURVO_RESULT result = OutpChannel::InitOutpChannel(device);
    // Results below 4096 are not failures here, so the attach goes on with them.
    if (result >= 4096)
        return result;
    m_IpPairCap = HasCap(m_PortCaps, BbIpPairCap);
    if (m_pCore == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    m_pAf = new KyAf;
    // Set before the pipe is opened, because CloseBb returns at once when it is false and could
    // not clean up after a failure below.
    m_Attached = true;
    result = KyPalPipe_Nw::OpenOnPort(*m_pAf, m_pCore, m_Port, KyPalPipe_Nw::PIPE_TX_2, KyPalPipe_Nw::PIPE_TX_3,
                                      m_pPipe, m_pNw);
    if (result == NURVO_OK)
        result = KyEvents::Instance().Subscribe(BbNetworkEventClass, device, &IpOutpChannel::IpEventCallback,
                                                BbAddressChanged, this, m_pNwEventSub);
    if (result == NURVO_OK && m_pNw->GetMacAddress(m_Mac) != NURVO_OK)
        result = NURVO_E_DEV_DRIVER;
    if (result == NURVO_OK)
    {
        // Whatever an earlier user left in the pipe is dropped. NURVO_E_IDLE from the flush counts
        // as success.
        const NURVO_RESULT flushed = m_pPipe->IssuePipeFlush();
        if (flushed != NURVO_OK && flushed != NURVO_E_IDLE)
            result = flushed;
    }
    if (result != NURVO_OK)
    {
        // One exit undoes every partial state: the steps above are skipped after the first
        // failure, and CloseBb copes with a missing subscription or ring.
        CloseBb();
        return result;
    }
    m_TxChan = static_cast<int>(m_pPipe->PipeId());
    // The time in 90 kHz units (1000000 ns gives 90) becomes the offset that RtpTimestamp adds to
    // each timestamp.
    m_RtpOffset = static_cast<uint32_t>(NowNs() * 9 / 100000);
    ComputeLayout();
    return NURVO_OK;
}

// Safe to repeat, as m_Attached turns a second call into a no-op. The failed attach and the
// destructor both rely on this.
void IpOutpChannel_Bb2::CloseBb()
{
    if (!m_Attached)
        return;
    // The subscription was made with this object as its argument, so it ends before the members
    // are torn down.
    if (m_pNwEventSub != nullptr)
        KyEvents::Instance().Unsubscribe(m_pNwEventSub);
    m_pNwEventSub = nullptr;
    // The pipe layer releases its buffer when the function goes.
    FreeRing(false);
    m_Staging.clear();
    m_RowAcc.clear();
    m_ColAcc.clear();
    m_ColCount.clear();
    delete m_pSrcSocket;
    m_pSrcSocket = nullptr;
    delete m_pAf;
    m_pAf = nullptr;
    // The pipe and network proxies were obtained through m_pAf, so they are only forgotten here,
    // not deleted.
    m_pPipe = nullptr;
    m_pNw = nullptr;
    m_ParsSet = false;
    m_Attached = false;
}

//-----------------------------------------------------------------------------
// Link and addresses

NURVO_RESULT IpOutpChannel_Bb2::ReadLink(int port) const
{
    // Owns the temporary function object for another port until the method returns, because nw is
    // obtained from it and used further down.
    std::unique_ptr<KyAf> other;
    KyProxyNw* nw = m_pNw;
    if (port != m_Port)
    {
        other.reset(new KyAf);
        NURVO_RESULT result = other->Init(KY_AF_NW, m_pCore, port);
        if (result == NURVO_OK)
            result = other->GetProxy(nw);
        if (result != NURVO_OK)
            return result;
    }
    if (nw == nullptr)
        return NURVO_E_NOT_ATTACHED;
    bool forced = false;
    KyProxyNw::LinkSpeed speed = 0;
    const NURVO_RESULT result = nw->GetLinkSpeed(forced, speed);
    if (result != NURVO_OK)
        return result;
    return speed == BbNoLink ? NURVO_E_NO_LINK : NURVO_OK;
}

NURVO_RESULT IpOutpChannel_Bb2::PortMac(int port, uint8_t* mac) const
{
    // The channel's own address was read once at attach and is answered from m_Mac. Another port
    // is opened just for the question and closed on return.
    if (port == m_Port)
    {
        std::memcpy(mac, m_Mac, 6);
        return NURVO_OK;
    }
    KyAf other;
    KyProxyNw* nw = nullptr;
    NURVO_RESULT result = other.Init(KY_AF_NW, m_pCore, port);
    if (result == NURVO_OK)
        result = other.GetProxy(nw);
    return result == NURVO_OK ? nw->GetMacAddress(mac) : result;
}

NURVO_RESULT IpOutpChannel_Bb2::PrepareSource(bool ipv6, const uint8_t* mac, int vlanId, const uint8_t* dst,
                                              uint8_t* ip, uint8_t* mask, uint8_t* gateway, unsigned& ifIndex,
                                              IXpSocket** socket, uint16_t* srcPort) const
{
    // Callers that do not want the source port pass null, and the port then lands in this local.
    uint16_t unused = 0;
    return NwUtility::PrepareOutputChannel(ipv6, mac, vlanId, ip, mask, gateway, dst,
                                           srcPort != nullptr ? srcPort : &unused, socket, ifIndex);
}

//-----------------------------------------------------------------------------
// The pipe

NURVO_RESULT IpOutpChannel_Bb2::AllocateRing(int size)
{
    if (m_pPipe == nullptr)
        return NURVO_E_NOT_ATTACHED;
    int granted = 0;
    // The granted size can differ from the requested one, so the sizes kept below come from
    // granted.
    NURVO_RESULT result = m_pPipe->AllocateSharedBuffer(size, granted);
    if (result != NURVO_OK && result != NURVO_E_IDLE)
        return result;
    if (m_pPipe->GetSharedBufPtr() == nullptr)
        return NURVO_E_OUT_OF_MEM;
    result = m_pPipe->IssuePipeFlush();
    if (result != NURVO_OK && result != NURVO_E_IDLE)
    {
        // m_RingSize has not been set yet, so FreeRing would not release this buffer later. It
        // must go back here.
        m_pPipe->ReleaseSharedBuffer();
        return result;
    }
    // Assigning may move the staging memory, which is one reason why m_pSlot is cleared below.
    m_Staging.assign(MaxRecord, 0);
    m_BufSize = granted;
    m_RingSize = granted;
    m_pSlot = nullptr;
    // No load is -1, so the first look in WaitForFifoSpace does not sleep.
    m_LastLoad = -1;
    return NURVO_OK;
}

void IpOutpChannel_Bb2::FreeRing(bool tellDriver)
{
    // A ring size of 0 means that there is no ring, which makes repeated calls harmless.
    if (m_RingSize == 0)
        return;
    if (tellDriver && m_pPipe != nullptr)
        m_pPipe->ReleaseSharedBuffer();
    m_RingSize = 0;
    m_BufSize = 0;
    m_pSlot = nullptr;
}

void IpOutpChannel_Bb2::ClearRing()
{
    // Records of an earlier run are not sent with their old times.
    m_pSlot = nullptr;
    if (m_RingSize != 0 && m_pPipe != nullptr)
        m_pPipe->IssuePipeFlush();
}

// The address is chosen once per record and kept until a commit, so repeated calls return the same
// memory. With 1600 contiguous bytes the record is built in the pipe; with 1599 it goes to
// staging.
uint8_t* IpOutpChannel_Bb2::RecordSlot()
{
    if (m_pSlot == nullptr)
    {
        int free = 0, contiguous = 0;
        uint8_t* at = m_pPipe->GetTxWritePointer(free, contiguous);
        m_pSlot = at != nullptr && contiguous >= InPlaceRoom ? at : m_Staging.data();
    }
    return m_pSlot;
}

void IpOutpChannel_Bb2::CommitRecord(int padded, bool publish)
{
    // Without publish the slot stays, and the next record is built over this one.
    if (!publish)
        return;
    // A staged record still has to be copied into the pipe, where Write can split it at the end.
    // One built in place is already there, so only the write position moves.
    if (m_pSlot == m_Staging.data())
        m_pPipe->Write(m_Staging.data(), padded);
    else
        m_pPipe->Seek(padded);
    m_pSlot = nullptr;
}

void IpOutpChannel_Bb2::CommitCopy(const uint8_t* record, int padded)
{
    m_pPipe->Write(record, padded);
    // The write position has moved, so a slot taken earlier no longer marks the next record's
    // place.
    m_pSlot = nullptr;
}

// Blocks until there is room, the channel is detaching or the pipe reports an error. m_LastLoad
// survives between calls.
NURVO_RESULT IpOutpChannel_Bb2::WaitForFifoSpace()
{
    for (;;)
    {
        int load = 0;
        if (m_pPipe->GetLoad(load) != NURVO_OK)
            return NURVO_E_DEV_DRIVER;
        // The free space must exceed 3292 bytes: in a ring of 65536, a load of 62244 waits and
        // 62243 passes. With m_TxControl at 2 the load must also be no more than m_FifoSize.
        if (m_BufSize - load > BbTwoRecords && (m_TxControl != 2 || load <= m_FifoSize))
            return NURVO_OK;
        if (Utility::IsDetaching(m_pDetaching))
            return NURVO_E_CANCELLED;
        // Sleeps only when the load has not changed since the last look; while the pipe drains, it
        // looks again at once.
        if (load == m_LastLoad)
            XpUtil::Sleep(1);
        m_LastLoad = load;
    }
}

//-----------------------------------------------------------------------------
// Records and times

void IpOutpChannel_Bb2::BuildDmaHeader(uint8_t* record, int length, bool fec)
{
    std::memset(record, 0, Descriptor);
    record[0] = 0xEE;
    record[1] = 0xEE;
    // Descriptor and datagram rounded up to units of 8: a length of 1370 gives (1370 + 18 + 7) / 8
    // = 174, or 1392 bytes. One byte holds this, so length may not exceed 2022.
    record[2] = static_cast<uint8_t>((length + Descriptor + 7) / 8);
    const bool ipv6 = (m_Pars.m_Flags & 1) != 0;
    // The IP source address starts 12 bytes into an IPv4 header and 8 into an IPv6 header. The
    // offset is counted in 4-byte words.
    const unsigned source = static_cast<unsigned>(m_Layout.m_Ip + (ipv6 ? 8 : 12)) / 4;
    // Length takes the low 11 bits and the word offset the 5 above. With m_Ip at 32 on IPv4,
    // source is 44 / 4 = 11, and a length of 1358 gives 0x5D4E, stored low byte first.
    const unsigned word = (static_cast<unsigned>(length) & 0x7FF) | (source << 11);
    record[3] = static_cast<uint8_t>(word);
    record[4] = static_cast<uint8_t>(word >> 8);
    record[5] = static_cast<uint8_t>(m_Layout.m_Udp / 4);
    record[6] = ipv6 ? 5 : 3;
    record[7] = 0x02;
    BbPutTime(record, Whole(DescriptorTime(fec, false)));
}

uint32_t IpOutpChannel_Bb2::RtpTimestamp() const
{
    // Only whole nanoseconds count; the fraction in m_TxTime does not reach the timestamp.
    const uint64_t ns = Whole(m_TxTime);
    return static_cast<uint32_t>((m_Sdi ? ns * 27 / 1000 : ns * 9 / 100000) + m_RtpOffset);
}

IpOutpChannel::Ticks IpOutpChannel_Bb2::SdiInterval() const
{
    // One frame period over the frame's datagrams: 25 frames of 982, or
    // 30000/1001 frames of 819.
    const bool lines525 = m_VideoStd == NURVO_VIDSTD_525I59_94;
    // The product with 1001 needs more than 64 bits, so Ticks has to be a wider type. The results
    // are about 40740.74 ns and 40733.20 ns per datagram, and the kept fraction stops rounding
    // errors from adding up over a frame.
    const Ticks perFrame = lines525 ? 1001 * (static_cast<Ticks>(1000000000) << 32) / 30000
                                    : (static_cast<Ticks>(1000000000) << 32) / 25;
    return perFrame / (lines525 ? 819 : 982);
}

IpOutpChannel::Ticks IpOutpChannel_Bb2::StartTime() { return static_cast<Ticks>(NowNs()) << 32; }

NURVO_RESULT IpOutpChannel_Bb2::ApplyTxControl(int control)
{
    if (m_pPipe == nullptr)
        return NURVO_E_NOT_ATTACHED;
    // Records queued before the start carry times that may have passed, so they get new ones
    // before the pipe runs.
    if (control == 3)
        RecalculateStoredTimestamps();
    // Any control value other than 2 and 3 puts the pipe in idle.
    const KyOperationalMode mode = control == 3 ? KY_OPMODE_RUN : control == 2 ? KY_OPMODE_STANDBY : KY_OPMODE_IDLE;
    return m_pPipe->SetOperationalMode(mode);
}

void IpOutpChannel_Bb2::RecalculateStoredTimestamps()
{
    const uint64_t now = NowNs();
    // Both clocks restart even when the ring cannot be walked and the method returns early below.
    m_TxTime = static_cast<Ticks>(now + BbSendDelayNs) << 32;
    m_MediaTime = static_cast<Ticks>(now) << 32;
    uint8_t* buffer = m_pPipe->GetSharedBufPtr();
    unsigned read = 0, write = 0;
    if (buffer == nullptr || m_BufSize == 0 || m_pPipe->GetReadOffset(read) != NURVO_OK ||
        m_pPipe->GetWriteOffset(write) != NURVO_OK)
        return;
    const unsigned size = static_cast<unsigned>(m_BufSize);
    auto at = [&](unsigned position) -> uint8_t& { return buffer[position % size]; };
    // Each record follows the previous one by its length; records written
    // through the staging buffer may wrap at the end.
    for (unsigned position = read, guard = 0; position != write && guard < size / 8; ++guard)
    {
        const unsigned length = at(position + 2) * 8u;
        // A valid record is longer than its descriptor. Stopping here also keeps a zero length
        // from holding the walk in place.
        if (length < static_cast<unsigned>(Descriptor))
            break;
        // The payload type is the low 7 bits of the second RTP byte. Types 96 and 99 count as FEC
        // only while FEC is on, and RetimeNext is told which kind it is timing.
        const uint8_t pt = at(position + static_cast<unsigned>(m_Layout.m_Rtp) + 1) & 0x7F;
        const bool fec = FecOn() && (pt == 96 || pt == 99);
        const uint64_t ns = Whole(RetimeNext(fec));
        // Laid out like the start of a descriptor, so that BbPutTime writes at 8 to 15. The bytes
        // are then copied singly because the field may wrap: at position 65528 of a 65536-byte
        // ring they land at 0 to 7.
        uint8_t time[16];
        BbPutTime(time, ns);
        for (unsigned k = 8; k < 16; ++k)
            at(position + k) = time[k];
        position = (position + length) % size;
    }
}

//-----------------------------------------------------------------------------
// Mode, load, flags, reset

NURVO_RESULT IpOutpChannel_Bb2::SetTxMode(int mode, int stuffing)
{
    // Raw records carry the classic descriptor.
    if (mode == BbRawMode)
        return mode == m_TxMode ? NURVO_OK : NURVO_E_NOT_SUPPORTED;
    return IpOutpChannel::SetTxMode(mode, stuffing);
}

NURVO_RESULT IpOutpChannel_Bb2::GetFifoLoadNoPartial(int& load)
{
    load = 0;
    // With m_TxControl at 1, or without a ring, the load is reported as 0 and the pipe is not
    // asked.
    if (m_TxControl == 1 || m_pPipe == nullptr || m_RingSize == 0)
        return NURVO_OK;
    return m_pPipe->GetLoad(load);
}

NURVO_RESULT IpOutpChannel_Bb2::GetFifoLoad(int& load) { return GetFifoLoadNoPartial(load); }

NURVO_RESULT IpOutpChannel_Bb2::GetFlags(int& status, int& latched)
{
    if (m_pPipe == nullptr)
        return NURVO_E_NOT_ATTACHED;
    KyOperationalStatus state = KY_OPMODE_IDLE;
    KyPalPipe_Nw::PipeStatusFlags flags = 0;
    KyPalPipe_Nw::PipeErrorFlags errors = 0;
    if (m_pPipe->GetStatus(state, flags, errors) != NURVO_OK)
        return NURVO_E_DEV_DRIVER;
    // Translates pipe flags into channel flags: 0x80 becomes 0x20 and 0x100 becomes 2, so 0x180
    // reads as 0x22.
    status = ((flags & 0x80) != 0 ? 0x20 : 0) | ((flags & 0x100) != 0 ? 2 : 0);
    // No history is kept, so the latched flags equal the current ones and ClearFlags has nothing
    // to do.
    latched = status;
    return NURVO_OK;
}

NURVO_RESULT IpOutpChannel_Bb2::Reset(int)
{
    // The pipe goes idle before the flush, so that it is not sending while its contents are
    // dropped. The mode argument makes no difference.
    if (m_pPipe == nullptr || m_pPipe->SetOperationalMode(KY_OPMODE_IDLE) != NURVO_OK)
        return NURVO_E_DEV_DRIVER;
    const NURVO_RESULT flushed = m_RingSize != 0 ? m_pPipe->IssuePipeFlush() : NURVO_OK;
    if (flushed != NURVO_OK && flushed != NURVO_E_IDLE)
        return NURVO_E_DEV_DRIVER;
    ResetTxState();
    return NURVO_OK;
}
