/*
 * Receives baseband frames through a DMA channel and a burst FIFO, and delivers them either as
 * frames or as transport-stream packets, depending on the receive mode. A thread started by
 * SetRxControlHw polls every 10 ms, and the load and flag queries run the same ReadL3FramesFromHw,
 * so m_Lock guards the state they share. Each frame is filtered by stream and mode, then copied
 * with its dummy frames or cut into packets by L3ToTsPackets, which hands them to WriteTsPacket
 * for stamping and formatting. The thread must be joined without m_Lock held, since it takes that
 * lock itself.
 */
#include "Channels/L3InpChannel_Bb2.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

constexpr int TimeStampBit = 0x1000000;
constexpr int PacketSize = 188;

int Be16(const unsigned char* at)
{
    return at[0] << 8 | at[1];
}

uint32_t Le32(const unsigned char* at)
{
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
           static_cast<uint32_t>(at[3]) << 24;
}

// The values with TimeStampBit repeat the plain ones, except 20, which has no stamped form.
bool IsReceiveMode(int mode)
{
    switch (mode)
    {
    case 17: case 18: case 19: case 20: case 25: case 21: case 22: case 26:
    case 0x1000011: case 0x1000012: case 0x1000013: case 0x1000015: case 0x1000016: case 0x1000019: case 0x100001A:
        return true;
    default:
        return false;
    }
}

} // namespace

L3InpChannel_Bb2::L3InpChannel_Bb2(KyPalCDMAC_Rx* dma, KyPalBURSTFIFO_Rx* burstFifo, IDevice* device, int port,
                                   KyCaps caps, bool enable)
    : L3InpChannel(caps), m_PortIndex(port), m_pDevice(device), m_pDma(dma), m_pBurstFifo(burstFifo)
{
    // Left before Init, a disabled channel keeps m_Valid false, and its public operations answer
    // NURVO_E_INVALID_MODE.
    if (!enable)
        return;
    // The prefix is 8 bytes, read later as two little-endian 32-bit words of time, and frames
    // carry their whole data field.
    Init(8, true);
    // A transport-stream null packet header: sync byte 0x47, PID 0x1FFF, payload only.
    m_NullPacket[0] = 0x47;
    m_NullPacket[1] = 0x1F;
    m_NullPacket[2] = 0xFF;
    m_NullPacket[3] = 0x10;
    m_BitrateMeas.Init();
    m_Valid = m_pDma != nullptr && m_pBurstFifo != nullptr;
    m_RxMode = 17;
}

// The thread must end here and not in the base destructor, because by then the members it uses and
// the Hw overrides are gone. Disabling reading first cuts short a drain in progress.
L3InpChannel_Bb2::~L3InpChannel_Bb2()
{
    DisableReading();
    StopThread();
}

// The lock keeps the polling thread out while flags change. It is recursive because GetFifoLoad
// and GetFlags call ReadL3FramesFromHw, which takes it again.
NURVO_RESULT L3InpChannel_Bb2::ClearFlags(int flags)
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    return L3InpChannel::ClearFlags(flags);
}

NURVO_RESULT L3InpChannel_Bb2::GetFifoLoad(int& load)
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    return L3InpChannel::GetFifoLoad(load);
}

NURVO_RESULT L3InpChannel_Bb2::GetFlags(int& flags, int& latched)
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    return L3InpChannel::GetFlags(flags, latched);
}

NURVO_RESULT L3InpChannel_Bb2::GetTsRateBps(int& rate)
{
    if (!m_Valid)
        return NURVO_E_INVALID_MODE;
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    // The rate is kept as 64 bits and capped at the largest int.
    rate = static_cast<int>(std::min<long long>(m_TsRate, 0x7FFFFFFF));
    return NURVO_OK;
}

NURVO_RESULT L3InpChannel_Bb2::GetStreamSelection(KyDvbS2StreamSelPars& pars)
{
    if (!m_Valid)
        return NURVO_E_INVALID_MODE;
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    pars.m_Isi = m_SelectedStream;
    return NURVO_OK;
}

NURVO_RESULT L3InpChannel_Bb2::SetStreamSelection(KyDvbS2StreamSelPars& pars)
{
    if (!m_Valid)
        return NURVO_E_INVALID_MODE;
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    // -1 means every stream in modes 21 and 22, but input stream 0 in the packet modes.
    // Single-stream frames pass whatever is selected.
    m_SelectedStream = pars.m_Isi;
    return NURVO_OK;
}

NURVO_RESULT L3InpChannel_Bb2::SetRxMode(int mode)
{
    if (!m_Valid)
        return NURVO_E_INVALID_MODE;
    if (m_RxControl != 0)
        return NURVO_E_NOT_IDLE;
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    int control = 0;
    const NURVO_RESULT result = m_pDma->GetRxControl(control);
    if (NurvoFailed(result))
        return result;
    // The DMA channel must be idle as well as this channel, since a poll reads the mode for each
    // batch of frames.
    if (control != KyPalCDMAC_Rx::RX_IDLE)
        return NURVO_E_NOT_IDLE;
    if (!IsReceiveMode(mode))
        return NURVO_E_NOT_SUPPORTED;
    m_RxMode = mode;
    return NURVO_OK;
}

NURVO_RESULT L3InpChannel_Bb2::ClearFlagsHw(int flags)
{
    return m_pBurstFifo->ClearFlags(flags);
}

NURVO_RESULT L3InpChannel_Bb2::GetFlagsHw(int& flags, int& latched)
{
    return m_pBurstFifo->GetFlags(flags, latched);
}

NURVO_RESULT L3InpChannel_Bb2::ResetHw(int)
{
    return NURVO_OK;
}

NURVO_RESULT L3InpChannel_Bb2::SetRxControlHw(int control)
{
    NURVO_RESULT result = NURVO_OK;
    if (control == 1)
    {
        std::lock_guard<std::recursive_mutex> guard(m_Lock);
        result = m_pBurstFifo->ClearFlags(2);
        if (NurvoFailed(result))
            return result;
        {
            std::lock_guard<std::mutex> stop(m_StopMutex);
            m_Stop = false;
        }
        // A packet begun in an earlier run must not be joined to the first frame of this one, and
        // a zero rate makes WriteTsPacket start from frame stamps.
        m_PartialLength = 0;
        m_BitrateMeas.Init();
        m_TsRate = 0;
        // The thread may start before the hardware: its first poll waits for m_Lock, and NextFrame
        // yields nothing until SetRxControl enables reading. No earlier thread can still be
        // joinable here, as every stop joins it; assigning over one would terminate the process.
        m_Thread = std::thread(&L3InpChannel_Bb2::Run, this);
        result = m_pDma->SetRxControl(KyPalCDMAC_Rx::RX_RECEIVE);
        if (!NurvoFailed(result))
            result = m_pBurstFifo->SetOperationalMode(KY_OPMODE_RUN);
        if (!NurvoFailed(result))
            return result;
        // A failed start puts both parts back to idle, then falls through to join the new thread.
        m_pBurstFifo->SetOperationalMode(KY_OPMODE_IDLE);
        m_pDma->SetRxControl(KyPalCDMAC_Rx::RX_IDLE);
    }
    else
    {
        std::lock_guard<std::recursive_mutex> guard(m_Lock);
        // All four steps run, in this order, before any result is looked at, so one failure does
        // not leave the others undone; the first failure is reported.
        const NURVO_RESULT results[] = {m_pBurstFifo->SetOperationalMode(KY_OPMODE_IDLE),
                                        m_pDma->SetRxControl(KyPalCDMAC_Rx::RX_IDLE), m_pDma->IssueChannelFlush(),
                                        m_pBurstFifo->ClearFlags(2)};
        for (NURVO_RESULT each : results)
            if (NurvoFailed(each))
            {
                result = each;
                break;
            }
    }
    // The thread may wait for the lock inside a frame read: stopped outside it.
    StopThread();
    return result;
}

void L3InpChannel_Bb2::StopThread()
{
    // Makes a second call harmless, such as the destructor's after a normal stop.
    if (!m_Thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> stop(m_StopMutex);
        // Changed under the mutex, so the notification cannot fall between the thread's check of
        // m_Stop and its wait.
        m_Stop = true;
    }
    m_StopEvent.notify_all();
    m_Thread.join();
}

void L3InpChannel_Bb2::Run()
{
    for (;;)
    {
        {
            std::unique_lock<std::mutex> stop(m_StopMutex);
            // Serves as both the poll interval and the stop signal. The mutex is released before
            // the read, so StopThread can set m_Stop while frames are being processed.
            if (m_StopEvent.wait_for(stop, std::chrono::milliseconds(10), [this] { return m_Stop; }))
                return;
        }
        ReadL3FramesFromHw();
    }
}

NURVO_RESULT L3InpChannel_Bb2::ReadL3FramesFromHw()
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    const bool stamps = (m_RxMode & TimeStampBit) != 0;
    const int h = m_HeaderOffset;
    // With m_LegacyStamp and a stamped mode, the copy starts at byte 4 of the 8-byte prefix, and
    // the new 4-byte stamp replaces the prefix's second half.
    const int copyStart = m_LegacyStamp && stamps ? h - 4 : h;
    const int packetMode = m_RxMode & 0x1F;
    const bool tsMode = packetMode != 21 && packetMode != 22 && packetMode != 26;
    const FrameSource source{[this](int& load) { return m_pDma->GetLoad(load); },
                             [this](unsigned char* to, int count) { return m_pDma->Read(to, count); }};
    for (;;)
    {
        unsigned char* frame = nullptr;
        int length = 0;
        const NURVO_RESULT result = NextFrame(source, frame, length);
        if (frame == nullptr)
            return result;
        // A frame in sync ends the current loss; the latched flag still records it.
        m_Flags &= ~4;
        // Taken from the prefix before a stamp can overwrite part of it.
        const KyTimeOfDay time(Le32(frame), Le32(frame + 4));
        const unsigned char* l3 = frame + h;
        const MaTypeFields matype(l3[L3IDX_MATYPE1], l3[L3IDX_MATYPE2]);
        const int padding = m_pFrameCache->Padding();
        const bool selected = matype.m_SingleStream || matype.m_InputStream == m_SelectedStream;
        bool errorFrame = true;
        // A baseband header of ten zero bytes marks an error frame; one non-zero byte ends the
        // search.
        for (int i = 0; i < L3_BB_HEAD_SIZE && errorFrame; ++i)
            errorFrame = l3[L3IDX_MATYPE1 + i] == 0;
        const unsigned long long ns = static_cast<unsigned long long>(time);
        // Scales by 27/500: 1000 ns become 54 ticks, matching the 54 MHz RefClockFreq that the
        // dummy-frame calculation uses.
        const long long legacy =
            static_cast<long long>(((ns * 27ULL) & 0x7FFFFFFFFFFFFFFFULL) / 500ULL % 0xFFFFFFFFULL);

        bool processed = true;
        int bytes = 0;
        // Mode 26 passes everything, including error frames, other streams and padding. Modes 21
        // and 22 take only good frames of the selected stream, without padding.
        if (packetMode == 26 || ((packetMode == 22 || packetMode == 21) && !errorFrame &&
                                 (selected || m_SelectedStream == -1)))
        {
            // Called before the frame is written, so that the dummies precede it in the FIFO; mode
            // 21 gets none.
            if (packetMode != 21)
                AddDummyFrames(frame, static_cast<int>(legacy), stamps);
            if (stamps)
                for (int b = 0; b < 4; ++b)
                    frame[copyStart + b] = static_cast<unsigned char>(static_cast<unsigned long long>(legacy) >> (8 * b));
            bytes = length - copyStart - (packetMode == 26 ? 0 : padding);
            WriteDataIntoFifo(frame + copyStart, bytes);
        }
        else if (tsMode && matype.m_StreamType == STREAMTYPE_TRANSPORT && !errorFrame &&
                 (matype.m_SingleStream ||
                  matype.m_InputStream == (m_SelectedStream == -1 ? 0 : m_SelectedStream)))
        {
            int nulls = 0;
            int packets = 0;
            L3ToTsPackets(frame, length - padding, matype.m_Npd, matype.m_Issyi, matype.m_Ccm, legacy, nulls, packets);
            const int k = matype.m_Issyi ? 2 : matype.m_Npd ? 1 : 0;
            // The rate counts packet bytes with the restored nulls. With deleted-null counts only,
            // 10 packets in 1890 bytes and 2 nulls give 1890 - 10 + 376 = 2256, which is 12
            // packets of 188.
            bytes = (length - padding - h - L3_HEAD_SIZE_NO_TS - L3_BB_HEAD_SIZE) - k * packets + PacketSize * nulls;
        }
        else
            processed = false;
        if (processed)
        {
            m_BitrateMeas.AddSample(time, bytes);
            // Comes after the packets are written, so a frame's packets are spaced by the rate
            // known from the frames before it.
            m_TsRate = static_cast<long long>(m_BitrateMeas.GetBitrate(time));
        }
        // Released only now, since frame points into the cache. m_FirstFrame follows for the same
        // reason: the code above still needed its old value.
        m_pFrameCache->IncrL3FrameReadPtr();
        m_FirstFrame = false;
    }
}

void L3InpChannel_Bb2::L3ToTsPackets(unsigned char* frame, int length, bool npd, bool issyi, bool, long long legacyStamp,
                                     int& nullPackets, int& packets)
{
    nullPackets = 0;
    packets = 0;
    const int partial = m_PartialLength;
    // Cleared at once, so that an early return below cannot leave an old piece to be joined to a
    // later frame.
    m_PartialLength = 0;
    unsigned char* l3 = frame + m_HeaderOffset;
    unsigned char* data = l3 + L3IDX_PAYLOAD;
    const int field = length - m_HeaderOffset - L3IDX_PAYLOAD;
    const int syncd = Be16(l3 + L3IDX_SYNCD);
    // Only 188-byte packets are handled, a UPL of 1504 bits; a SYNCD of 0xFFFF means that no
    // packet starts in this data field.
    if (syncd == 0xFFFF || Be16(l3 + L3IDX_UPL) / 8 != PacketSize || field <= 0)
        return;
    const int n = npd ? 1 : 0;
    const int i = issyi ? 2 : 0;
    const int unit = PacketSize + n + i;
    const unsigned char sync = l3[L3IDX_SYNC];
    const int split = syncd / 8;
    // SYNCD must leave the CRC (and deleted-null count) of a packet the frame
    // start cut inside the data field.
    if (split + n >= field)
        return;
    auto writeNulls = [&](int count) {
        for (int z = 0; z < count; ++z)
            WriteTsPacket(m_NullPacket, PacketSize, legacyStamp);
        nullPackets += count;
    };
    // The saved start and this frame's first bytes must make exactly one packet, such as 100 + 88
    // with a SYNCD of 704 bits. After a sync loss the saved piece is not used.
    if (!m_FirstFrame && partial > 0 && partial + split == PacketSize)
    {
        std::memcpy(m_Partial + partial, data, static_cast<size_t>(split));
        // Deleted nulls are restored ahead of the packet, and also when its CRC then fails.
        if (npd)
            writeNulls(data[split + 1]);
        if (data[split] == L3FrameCache::ComputeCrc8(m_Partial + 1, PacketSize - 1))
        {
            WriteTsPacket(m_Partial, PacketSize, legacyStamp);
            ++packets;
        }
    }
    int at = split + n + i;
    while (at < field)
    {
        unsigned char* p = data + at;
        const int remaining = field - at;
        // The CRC travels in place of the sync byte, so the sync byte is put back here, before a
        // cut packet is saved.
        p[0] = sync;
        // A packet is saved even when all 188 bytes are present, because its CRC is in the next
        // frame. That frame then has SYNCD 0, and 188 + 0 completes it.
        if (remaining <= PacketSize)
        {
            std::memcpy(m_Partial, p, static_cast<size_t>(remaining));
            m_PartialLength = remaining;
            return;
        }
        // The count of deleted nulls follows the CRC; a frame that ends
        // before it carries no usable packet here.
        if (npd)
        {
            if (remaining <= PacketSize + 1)
                return;
            writeNulls(p[PacketSize + 1]);
        }
        // Without extra bytes, p[188] is also byte 0 of the next packet, so the check has to come
        // before the next pass writes the sync byte there. A mismatch drops the packet.
        if (p[PacketSize] == L3FrameCache::ComputeCrc8(p + 1, PacketSize - 1))
        {
            WriteTsPacket(p, PacketSize, legacyStamp);
            ++packets;
        }
        at += unit;
    }
}

void L3InpChannel_Bb2::WriteTsPacket(const unsigned char* packet, int size, long long legacyStamp)
{
    // Mode 20 takes the packet as it is, without advancing the stamp or the sequence number.
    if (m_RxMode == 20)
    {
        WriteDataIntoFifo(packet, size);
        return;
    }
    if (m_TsRate > 0)
    {
        // Advances by the packet's duration in 54 MHz ticks and carries the remainder, so rounding
        // does not add up. At 40,000,000 bit/s a packet lasts 2030.4 ticks: the stamp moves by
        // 2030 with 16,000,000 carried, and five packets take exactly 10152.
        const long long x = static_cast<long long>(size) * 8 * RefClockFreq + m_TsTimeStampRem;
        m_TsTimeStamp += x / m_TsRate;
        m_TsTimeStampRem = x % m_TsRate;
    }
    else if (m_TsTimeStamp < legacyStamp)
    {
        m_TsTimeStamp = legacyStamp;
        m_TsTimeStampRem = 0;
    }
    size = std::max(0, std::min(size, 204));
    // Layout: stamp in bytes 0 to 3, packet from 4 with zeros up to 207, then a 4-byte trailer
    // with marker, size and the low 16 bits of the sequence number. Each mode writes a slice of
    // it.
    unsigned char record[RecordSize] = {};
    for (int b = 0; b < 4; ++b)
        record[b] = static_cast<unsigned char>(static_cast<unsigned long long>(m_TsTimeStamp) >> (8 * b));
    std::memcpy(record + 4, packet, static_cast<size_t>(size));
    record[208] = 0x58;
    record[209] = static_cast<unsigned char>(size);
    record[210] = static_cast<unsigned char>(m_PacketSeq);
    record[211] = static_cast<unsigned char>(m_PacketSeq >> 8);
    switch (m_RxMode)
    {
    case 17:
        WriteDataIntoFifo(size == 188 ? packet : record + 4, 188);
        break;
    case 18:
        WriteDataIntoFifo(size == 204 ? packet : record + 4, 204);
        break;
    case 19:
        WriteDataIntoFifo(packet, size);
        break;
    case 25:
        // Leaves out the stamp: 204 packet bytes plus the trailer.
        WriteDataIntoFifo(record + 4, 208);
        break;
    case 0x1000011:
        // Stamp plus 188 bytes, which cuts off the zero padding and the trailer.
        WriteDataIntoFifo(record, 192);
        break;
    case 0x1000012:
        WriteDataIntoFifo(record, 208);
        break;
    case 0x1000013:
        WriteDataIntoFifo(record, size + 4);
        break;
    case 0x1000019:
        WriteDataIntoFifo(record, 212);
        break;
    default:
        break;
    }
    // Counts packets that the FIFO had no room for too, so a reader of the trailer sees a jump in
    // the numbers.
    ++m_PacketSeq;
}
