/*
 * Moves received packets from a cyclic hardware buffer to a software FIFO and from there to the
 * application. No thread does this: GetFifoLoad, GetFlags and Read start a pass, in which
 * ProcessDmaBuf gets the transfer count, ProcessTransferCount finds the new records and
 * ProcessPacket checks and stores each one. The application must therefore call often enough that
 * the hardware does not lap the buffer. Initialisation comes first, then the receive mode while
 * idle, then receive control 1. The lock covers the counts and flags, while the FIFO pointers are
 * atomic.
 */
#include "Channels/MemlessTsInpChannel.h"

#include "Hal/OrbHal.h"
#include "Util/Utility.h"
#include "Xp/Xp.h"
#include "Xp/XpUtil.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int TimeStampBit = 0x1000000;
// Must stay below what the FIFO can hold, or Read would wait for a load that never comes.
constexpr int ReadChunk = 1048576;
constexpr int ReadPollMs = 5;
constexpr int PacketArea = 204;

} // namespace

MemlessTsInpChannel::MemlessTsInpChannel(int port, const bool* detaching)
    : InpChannel(port), m_pDetaching(detaching), m_pLock(Xp::Instance()->NewCritSec())
{
    if (m_pLock != nullptr)
        m_pLock->Init();
}

// Receiving stops first, so that the hardware no longer uses the buffer when it is freed.
// Exclusive access is given back only if this channel took it.
MemlessTsInpChannel::~MemlessTsInpChannel()
{
    if (m_pHal != nullptr)
        SetRxControl(0);
    Utility::FreeAligned(m_pDmaBuf);
    if (m_pLock != nullptr)
    {
        m_pLock->Close();
        delete m_pLock;
    }
    if (m_ExclusiveTaken && m_pHal != nullptr)
        m_pHal->ExclusiveAccess(2, -1);
    Utility::FreeAligned(m_pFifoStart);
}

NURVO_RESULT MemlessTsInpChannel::InitInpChannel(IDevice* device, bool exclusive)
{
    if (!exclusive)
        return NURVO_E_EXCL_MANDATORY;
    NURVO_RESULT result = InpChannel::InitInpChannel(device, true);
    // Results from 4096 up are errors; lower ones let the work go on.
    if (result >= 4096)
        return result;
    result = m_pHal->ExclusiveAccess(1, -1);
    if (result >= 4096)
        return result;
    // Noted at once, so that the destructor releases the access even if a later step fails.
    m_ExclusiveTaken = true;
    result = AllocateBuffers();
    if (result >= 4096)
        return result;
    m_RxBlock.Init(m_pHal, m_Port);
    result = m_RxBlock.SetReceiveEnable(false);
    if (result >= 4096)
        return result;
    result = m_RxBlock.SetSyncMode(0);
    return result >= 4096 ? result : NURVO_OK;
}

// Makes only what does not exist yet, so a call after a failure retries just the missing buffer.
// The shared buffer's size is rounded up to whole pages: 8388416 becomes 8388608.
NURVO_RESULT MemlessTsInpChannel::AllocateBuffers()
{
    if (m_pFifoStart == nullptr)
    {
        m_pFifoStart = static_cast<unsigned char*>(Utility::MallocAligned(4096, FifoSize));
        if (m_pFifoStart == nullptr)
            return NURVO_E_OUT_OF_MEM;
        m_pFifoEnd = m_pFifoStart + FifoSize;
        m_FifoSize = FifoSize;
        m_pRead = m_pFifoStart;
        m_pWrite = m_pFifoStart;
    }
    // Page-aligned, as the driver maps it.
    if (m_pDmaBuf == nullptr)
        m_pDmaBuf = static_cast<unsigned char*>(Utility::MallocAligned(4096, (DmaBufSize + 4095) / 4096 * 4096));
    return m_pDmaBuf == nullptr ? NURVO_E_OUT_OF_MEM : NURVO_OK;
}

// Zero passes; the buffer pointer is not looked at.
NURVO_RESULT MemlessTsInpChannel::CheckReadParameters(char*, int length)
{
    return length < 0 || length % 4 != 0 ? NURVO_E_INVALID_SIZE : NURVO_OK;
}

// Clears the current and the latched state together. A stop caused by a bad record is not lifted
// here.
NURVO_RESULT MemlessTsInpChannel::ClearFlags(int flags)
{
    {
        CritSecAutoLock lock(m_pLock);
        if ((flags & 2) != 0)
            m_Overflow = m_OverflowLatched = false;
        if ((flags & 4) != 0)
            m_SyncError = m_SyncErrorLatched = false;
    }
    return m_pHal != nullptr ? m_pHal->RxClearFlags(flags) : NURVO_E_NOT_INITIALIZED;
}

// Equal pointers mean empty, so the FIFO must never be filled completely. With the read pointer at
// offset 8388600 and the write pointer at 100, the load is 8388608 - 8388500 = 108.
int MemlessTsInpChannel::FifoLoad() const
{
    const unsigned char* read = m_pRead.load();
    const unsigned char* write = m_pWrite.load();
    return write >= read ? static_cast<int>(write - read) : m_FifoSize - static_cast<int>(read - write);
}

NURVO_RESULT MemlessTsInpChannel::GetFifoLoad(int& load)
{
    // Packets left in the FIFO are not reported while the channel is idle.
    if (m_RxControl != 1)
    {
        load = 0;
        return NURVO_OK;
    }
    if (m_Stopped)
        return NURVO_E_RX_RATE_OVF;
    const NURVO_RESULT result = ProcessDmaBuf();
    if (result >= 4096)
        return result;
    load = FifoLoad();
    return NURVO_OK;
}

NURVO_RESULT MemlessTsInpChannel::GetFlags(int& flags, int& latched)
{
    if (m_pHal == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    int hwFlags = 0;
    int hwLatched = 0;
    const NURVO_RESULT result = m_pHal->RxFlagsGet(hwFlags, hwLatched);
    if (result >= 4096)
        return result;
    if ((hwLatched & 8) != 0)
        m_Stopped = false;
    // Run before the own flags are taken, so that they cover the newest records; its result does
    // not affect this call.
    ProcessDmaBuf();
    int own = 0;
    int ownLatched = 0;
    OwnFlags(own, ownLatched);
    flags = hwFlags | own;
    latched = hwLatched | ownLatched;
    return NURVO_OK;
}

void MemlessTsInpChannel::OwnFlags(int& flags, int& latched)
{
    CritSecAutoLock lock(m_pLock);
    flags = (m_Overflow ? 2 : 0) | (m_SyncError ? 4 : 0);
    latched = (m_OverflowLatched ? 2 : 0) | (m_SyncErrorLatched ? 4 : 0);
}

// All or nothing, and without a processing pass. A null buffer is accepted only for length zero.
bool MemlessTsInpChannel::TakeFromFifo(char* buffer, int length)
{
    if (length < 0 || length > FifoLoad() || (buffer == nullptr && length > 0))
        return false;
    if (length > 0)
        CopyFromFifo(buffer, length);
    return true;
}

NURVO_RESULT MemlessTsInpChannel::GetMaxFifoSize(int& size)
{
    size = FifoSize;
    return NURVO_OK;
}

NURVO_RESULT MemlessTsInpChannel::GetRxControl(int& control)
{
    control = m_RxControl;
    return NURVO_OK;
}

NURVO_RESULT MemlessTsInpChannel::GetRxMode(int& mode)
{
    mode = m_RxMode;
    return NURVO_OK;
}

NURVO_RESULT MemlessTsInpChannel::GetStatus(int& packetSize, int& numInv, int& clkDet, int& asiLock,
                                            int& rateOk, int& asiInv)
{
    if (m_pHal == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    int rate = 0;
    const NURVO_RESULT result = m_pHal->RxTsRateBpsGet(rate);
    if (result >= 4096)
        return result;
    // The status is derived from the measured rate alone; the values it cannot tell are set to -1.
    const bool running = rate > 100000;
    packetSize = running ? 2 : 0;
    clkDet = running ? 1 : 0;
    rateOk = running ? 1 : 0;
    numInv = asiLock = asiInv = -1;
    return NURVO_OK;
}

NURVO_RESULT MemlessTsInpChannel::GetTsRateBps(int& rate)
{
    if (m_pHal == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    int measured = 0;
    const NURVO_RESULT result = m_pHal->RxTsRateBpsGet(measured);
    if (result >= 4096)
        return result;
    int mode = 0;
    GetRxMode(mode);
    int size = 0;
    if ((mode & 0x1F) != 20 && m_RxBlock.GetPacketSize(size) < 4096 && size == 3)
        measured = static_cast<int>(static_cast<int64_t>(measured) * 188 / 204);
    rate = measured;
    return result;
}

// The caller must have checked the load. The copy splits at the end of the FIFO: 20 bytes starting
// 8 before the end are taken as 8 and 12.
void MemlessTsInpChannel::CopyFromFifo(char* buffer, int length)
{
    unsigned char* read = m_pRead.load();
    const int first = std::min(length, static_cast<int>(m_pFifoEnd - read));
    std::memcpy(buffer, read, static_cast<size_t>(first));
    std::memcpy(buffer + first, m_pFifoStart, static_cast<size_t>(length - first));
    read += length;
    if (read >= m_pFifoEnd)
        read -= m_FifoSize;
    // Stored after the copy, since the writer may reuse the space as soon as the pointer moves.
    m_pRead = read;
}

void MemlessTsInpChannel::WriteToFifo(const unsigned char* data, int length)
{
    unsigned char* write = m_pWrite.load();
    const int first = std::min(length, static_cast<int>(m_pFifoEnd - write));
    std::memcpy(write, data, static_cast<size_t>(first));
    std::memcpy(m_pFifoStart, data + first, static_cast<size_t>(length - first));
    write += length;
    if (write >= m_pFifoEnd)
        write -= m_FifoSize;
    // Published last, so that a reader never counts bytes not yet written.
    m_pWrite = write;
}

NURVO_RESULT MemlessTsInpChannel::Read(char* buffer, int length)
{
    int load = 0;
    NURVO_RESULT result = GetFifoLoad(load);
    if (result >= 4096)
        return result;
    if (load >= length)
    {
        CopyFromFifo(buffer, length);
        return NURVO_OK;
    }
    // Larger than the FIFO holds: in chunks as the data arrive. The wait
    // ends when receiving stops or the channel is being detached.
    int done = 0;
    while (done < length)
    {
        // 2500000 bytes are fetched as 1048576, 1048576 and 402848.
        const int chunk = std::min(length - done, ReadChunk);
        for (;;)
        {
            if (Utility::IsDetaching(m_pDetaching))
                return NURVO_E_CANCELLED;
            // Needed because GetFifoLoad reports success and zero when idle, which would keep this
            // loop waiting for ever.
            if (m_RxControl != 1)
                return NURVO_E_IDLE;
            // Also runs the pass that brings new packets into the FIFO.
            result = GetFifoLoad(load);
            if (result >= 4096)
                return result;
            if (load >= chunk)
                break;
            XpUtil::Sleep(ReadPollMs);
        }
        CopyFromFifo(buffer + done, chunk);
        done += chunk;
    }
    return NURVO_OK;
}

NURVO_RESULT MemlessTsInpChannel::Reset(int mode)
{
    if (mode < 0 || mode > 1)
        return NURVO_E_INVALID_MODE;
    const NURVO_RESULT result = SetRxControl(0);
    if (result >= 4096)
        return result;
    // Mode 1 adds flag 4, the sync error, to flags 2 and 8. The FIFO pointers are reset by the
    // next start.
    return ClearFlags(mode == 1 ? 14 : 10);
}

// Asking for the present state does nothing. A step that fails returns before m_RxControl is set,
// so the old value stays.
NURVO_RESULT MemlessTsInpChannel::SetRxControl(int control)
{
    if (control == m_RxControl)
        return NURVO_OK;
    if (m_pHal == nullptr || m_pDmaBuf == nullptr || m_pFifoStart == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    if (control == 1)
    {
        {
            CritSecAutoLock lock(m_pLock);
            m_Overflow = false;
            m_Stopped = false;
            m_LastTransferCount = 0;
            // Keeps processing 1024 bytes behind the count: the first record is handled once 1236
            // bytes have been counted.
            m_TotalBytes = -1024;
            m_ProcessedBytes = 0;
            m_pRead = m_pFifoStart;
            m_pWrite = m_pFifoStart;
        }
        char* buffer = reinterpret_cast<char*>(m_pDmaBuf);
        NURVO_RESULT result = m_pHal->SharedBufAlloc(1, 0, 0, DmaBufSize, buffer);
        if (result >= 4096)
            return result;
        // The count runs on from earlier transfers: the new one starts at
        // its present value, so that the first pass does not take the
        // earlier bytes for records of this one.
        if (IOrbHal* orb = dynamic_cast<IOrbHal*>(m_pHal))
        {
            unsigned count = 0;
            if (orb->DmaTransferCountGet(count) < 4096)
            {
                CritSecAutoLock lock(m_pLock);
                m_LastTransferCount = count;
            }
        }
        result = m_pHal->SharedBufRead(buffer, 0, DmaBufSize);
        if (result >= 4096)
        {
            m_pHal->SharedBufFree(0, 0);
            return result;
        }
        m_RxBlock.ClearMaxFifoLoad();
        // Enabled last, when the buffer is shared and the transfer is set up.
        m_RxBlock.SetReceiveEnable(true);
    }
    else if (control == 0)
    {
        int maxLoad = 0;
        m_RxBlock.GetMaxFifoLoad(maxLoad);
        // The receiver is switched off before the buffer it writes to is released.
        m_RxBlock.SetReceiveEnable(false);
        const NURVO_RESULT result = m_pHal->SharedBufFree(0, 0);
        if (result >= 4096)
            return result;
    }
    m_RxControl = control;
    return NURVO_OK;
}

NURVO_RESULT MemlessTsInpChannel::SetRxMode(int mode)
{
    // The time-stamp bit is masked out of the check but kept in m_RxMode: 0x1000011 is checked as
    // 17.
    const int packetMode = mode & 0x1F1F;
    if ((packetMode < 17 || packetMode > 20) && packetMode != 25)
        return NURVO_E_INVALID_MODE;
    if (m_RxControl == 1)
        return NURVO_E_NOT_IDLE;
    const NURVO_RESULT result = m_RxBlock.SetSyncMode(packetMode == 20 ? 1 : 0);
    if (result >= 4096)
        return result;
    m_RxMode = mode;
    return NURVO_OK;
}

NURVO_RESULT MemlessTsInpChannel::ProcessDmaBuf()
{
    // The transfer count lives in the PCIe family's DMA block.
    IOrbHal* orb = dynamic_cast<IOrbHal*>(m_pHal);
    if (orb == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    // Held over both the count and the pass. Otherwise a second caller could handle the same
    // records or apply an older count after a newer one, which would give a huge difference.
    CritSecAutoLock lock(m_pLock);
    unsigned count = 0;
    const NURVO_RESULT result = orb->DmaTransferCountGet(count);
    if (result >= 4096)
        return result;
    return ProcessTransferCount(count);
}

NURVO_RESULT MemlessTsInpChannel::ProcessTransferCount(uint32_t count)
{
    if (m_pDmaBuf == nullptr || m_pFifoStart == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    // Unsigned, so it stays right when the count wraps: from 4294967000 to 500 gives 796.
    const uint32_t delta = count - m_LastTransferCount;
    m_LastTransferCount = count;
    m_TotalBytes += delta;
    if (m_TotalBytes < 0)
        return NURVO_OK;
    // Rounded down to whole records, so that a partly written one is left for the next pass: 1000
    // gives 848.
    const int64_t wholeTotal = m_TotalBytes / RecordSize * RecordSize;
    if (m_TotalBytes - m_ProcessedBytes > DmaBufSize)
    {
        // The hardware has lapped the channel: the records between are lost.
        m_Overflow = m_OverflowLatched = true;
        m_ProcessedBytes = wholeTotal;
        return NURVO_OK;
    }
    // The buffer is a whole number of records long, so no record straddles its end.
    int64_t offset = m_ProcessedBytes % DmaBufSize;
    const int64_t end = m_TotalBytes % DmaBufSize;
    // Equal offsets with bytes pending: a whole buffer's worth, wrapped.
    if (end < offset || (end == offset && m_TotalBytes > m_ProcessedBytes + RecordSize))
    {
        for (; offset + RecordSize <= DmaBufSize && !m_Stopped; offset += RecordSize)
            ProcessPacket(m_pDmaBuf + offset);
        offset = 0;
    }
    // With 848 bytes processed and 1500 counted, the records at 848, 1060 and 1272 are taken and
    // 16 bytes wait.
    for (; offset + RecordSize <= end && !m_Stopped; offset += RecordSize)
        ProcessPacket(m_pDmaBuf + offset);
    m_ProcessedBytes = wholeTotal;
    return m_Stopped ? NURVO_E_RX_RATE_OVF : NURVO_OK;
}

// Checks one record and stores it whole or not at all.
void MemlessTsInpChannel::ProcessPacket(const unsigned char* record)
{
    const unsigned char flags = record[208];
    if ((flags & 0xF0) != 0x50)
    {
        // Ends this pass and makes GetFifoLoad fail until a restart or the hardware's latched flag
        // 8 clears it.
        m_Stopped = true;
        return;
    }
    const int mode = m_RxMode & 0x1F;
    const int prefix = (m_RxMode & TimeStampBit) != 0 ? 4 : 0;
    const int length = record[209];
    const bool inSync = (flags & 8) != 0;
    if (mode != 20)
    {
        // A record in sync clears the current flag, while the latched one stays until ClearFlags.
        if (!inSync)
            m_SyncError = m_SyncErrorLatched = true;
        else
            m_SyncError = false;
        // Mode 25 passes records that are out of sync; modes 17 to 19 drop them.
        if (!inSync && mode != 25)
            return;
    }
    const bool lengthOk = length == 188 || length == 204;
    int entry = 0;
    switch (mode)
    {
    // The last 16 bytes of a 204-byte packet are dropped.
    case 17: entry = 188; break;
    case 18: entry = 204; break;
    case 19: entry = length; break;
    case 20:
        // The length byte is not checked against the packet sizes here, but
        // a record holds no more than its packet area.
        if (length > PacketArea)
        {
            m_SyncError = m_SyncErrorLatched = true;
            return;
        }
        entry = length;
        break;
    // The packet area and the four bytes after it, so the reader gets the flags and length too.
    case 25: entry = 208; break;
    default: return;
    }
    if (mode >= 17 && mode <= 19 && !lengthOk)
        return;
    // The 4 spare bytes keep the write pointer from catching up with the read pointer, which would
    // look like an empty FIFO.
    if (prefix + entry > m_FifoSize - 4 - FifoLoad())
    {
        m_Overflow = m_OverflowLatched = true;
        return;
    }
    m_Overflow = false;
    if (prefix != 0)
        WriteToFifo(record, prefix);
    switch (mode)
    {
    case 18:
    {
        static const unsigned char zeros[16] = {};
        WriteToFifo(record + 4, 188);
        // A 188-byte packet is filled up with 16 zeros so that every entry has 204 bytes.
        WriteToFifo(length == 204 ? record + 192 : zeros, 16);
        break;
    }
    case 25: WriteToFifo(record + 4, 208); break;
    default: WriteToFifo(record + 4, entry); break;
    }
}
