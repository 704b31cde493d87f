/*
 * Sends frames from a ring shared with the library at the times their descriptors give. The thread
 * lives as long as the object and sleeps until SetControl selects send (3) and a block is
 * registered; Loop then calls SendNext, which handles one record and advances the read offset.
 * Loop holds m_Mutex except while it waits, so the setters, which take the same mutex, take effect
 * between records.
 */
#include "Network/EmuOrbNwTx.h"

#include "Channels/IpChecksum.h"
#include "Core/EmuCpuAccount.h"

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace {

constexpr uint32_t Magic = 0x4F5242A0;
constexpr int Header = 24;
// Largest record, with its 32-byte descriptor. Reading wraps to the start once fewer than this
// many bytes remain, so a record is never split across the ring's end.
constexpr uint32_t MaxRecord = 1646;
constexpr int Underflow = 0x2;
constexpr int SyncError = 0x4;

uint32_t Le32(const uint8_t* p)
{
    uint32_t v = 0;
    std::memcpy(&v, p, 4);
    return v;
}

} // namespace

EmuOrbNwTx::EmuOrbNwTx(std::function<uint64_t()> ticks) : m_Ticks(std::move(ticks))
{
    // Started in the body, when the members declared after m_Thread are initialised too, as Loop
    // reads them at once.
    m_Thread = std::thread([this]() { Loop(); });
}

EmuOrbNwTx::~EmuOrbNwTx()
{
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Stop = true;
    }
    m_Wake.notify_all();
    m_Thread.join();
    if (m_Fd >= 0)
        close(m_Fd);
}

void EmuOrbNwTx::SetBuffer(uint8_t* block, int size)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_pBlock = size >= Header + static_cast<int>(MaxRecord) ? block : nullptr;
    m_Size = size;
    m_Wake.notify_all();
}

void EmuOrbNwTx::SetControl(int control, int fd)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    // Entering send with -1 keeps the socket already held; any other call replaces it, so idle or
    // hold with -1 closes it.
    if (fd >= 0 || control != 3)
    {
        if (m_Fd >= 0)
            close(m_Fd);
        m_Fd = fd;
    }
    // Only the change into send sets the start reference; repeating control 3 would otherwise
    // shift the due time of records still queued.
    if (control == 3 && m_Control != 3 && m_pBlock != nullptr)
    {
        // The start reference: transmit time 0 falls due now.
        const uint64_t now = m_Ticks();
        std::memcpy(m_pBlock + 8, &now, 8);
        m_Unwrapped = 0;
    }
    if (control == 0 && m_pBlock != nullptr)
        __atomic_store_n(reinterpret_cast<uint32_t*>(m_pBlock), 0u, __ATOMIC_RELEASE);
    m_Control = control;
    m_Wake.notify_all();
}

void EmuOrbNwTx::Reset()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_Status = m_Latched = 0;
    m_Control = 0;
    if (m_pBlock != nullptr)
        __atomic_store_n(reinterpret_cast<uint32_t*>(m_pBlock), 0u, __ATOMIC_RELEASE);
}

void EmuOrbNwTx::Flags(int32_t& status, int32_t& latched)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    status = m_Status;
    latched = m_Latched;
}

void EmuOrbNwTx::ClearFlags(int32_t mask)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_Latched &= ~mask;
}

// Sends the record at the read offset when it is due; false when there is
// nothing to send now (waitTicks: how long until the next one is due).
bool EmuOrbNwTx::SendNext(uint64_t& waitTicks)
{
    waitTicks = 0;
    uint8_t* ring = m_pBlock + Header;
    const uint32_t size = Le32(m_pBlock + 16);
    const uint32_t read = __atomic_load_n(reinterpret_cast<uint32_t*>(m_pBlock), __ATOMIC_ACQUIRE);
    const uint32_t write = __atomic_load_n(reinterpret_cast<uint32_t*>(m_pBlock + 4), __ATOMIC_ACQUIRE);
    if (read == write)
    {
        m_Status |= Underflow;
        m_Latched |= Underflow;
        return false;
    }
    m_Status &= ~Underflow;
    const uint8_t* record = ring + read;
    const uint32_t length = static_cast<uint32_t>(record[16] | (record[17] << 8)) & 0x7FF;
    if (size < MaxRecord || size > static_cast<uint32_t>(m_Size - Header) || read > size - MaxRecord ||
        write >= size || Le32(record) != Magic || record[4] != 32 || 32 + length > MaxRecord)
    {
        m_Status |= SyncError;
        m_Latched |= SyncError;
        // With the record boundary lost, the next record cannot be found, so everything up to the
        // write offset is skipped.
        __atomic_store_n(reinterpret_cast<uint32_t*>(m_pBlock), write, __ATOMIC_RELEASE);
        return false;
    }
    m_Status &= ~SyncError;
    // Descriptor times are the low 32 bits of a time that only grows.
    const uint32_t time = Le32(record + 8);
    // The signed difference carries the time past 32 bits: with m_Unwrapped 0xFFFFFFF0 and time
    // 0x10, delta is 0x20 and the due time 0x100000010.
    const int32_t delta = static_cast<int32_t>(time - static_cast<uint32_t>(m_Unwrapped));
    const uint64_t due64 = m_Unwrapped + static_cast<uint64_t>(static_cast<int64_t>(delta));
    uint64_t start = 0;
    std::memcpy(&start, m_pBlock + 8, 8);
    const uint64_t due = start + due64;
    const uint64_t now = m_Ticks();
    if (now < due)
    {
        waitTicks = due - now;
        return false;
    }
    m_Unwrapped = due64;
    const bool macType1 = record[7] == 3;
    const uint32_t gap = macType1 ? 2 : 0;
    if (length > gap)
    {
        // A copy, so the checksums are filled in without changing the record in the shared ring.
        uint8_t frame[MaxRecord];
        const size_t frameLength = length - gap;
        std::memcpy(frame, record + 32 + gap, frameLength);
        if (macType1 && record[20] != 7)
            IpChecksum::FillFrame(frame, frameLength);
        if (m_Fd >= 0)
            send(m_Fd, frame, frameLength, MSG_DONTWAIT);
    }
    // Records start on 4-byte boundaries: a length of 1358 makes 1390 bytes and advances the
    // offset by 1392.
    uint32_t next = read + ((32 + length + 3) & ~3u);
    if (next > size - MaxRecord)
        next = 0;
    __atomic_store_n(reinterpret_cast<uint32_t*>(m_pBlock), next, __ATOMIC_RELEASE);
    return true;
}

void EmuOrbNwTx::Loop()
{
    const EmuCpuAccount::CardThread card;
    pthread_setname_np(pthread_self(), "emu orb nw tx");
    std::unique_lock<std::mutex> lock(m_Mutex);
    while (!m_Stop)
    {
        if (m_Control != 3 || m_pBlock == nullptr)
        {
            m_Wake.wait(lock);
            continue;
        }
        uint64_t wait = 0;
        if (SendNext(wait))
            continue;
        // 54 ticks a microsecond; sleep at most 1 ms at a time.
        const auto pause = std::chrono::microseconds(wait == 0 ? 200 : std::min<uint64_t>(wait / 54 + 1, 1000));
        // The library's ring writes do not signal m_Wake, so an empty ring is looked at again
        // after 200 microseconds. A record due in 5400 ticks gives a pause of 101.
        m_Wake.wait_for(lock, pause);
    }
}
