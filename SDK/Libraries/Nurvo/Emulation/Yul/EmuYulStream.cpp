#include "Yul/EmuYulStream.h"

#include "Core/EmuCpuAccount.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace {

// The device's steps: it looks at the ring every millisecond and takes at
// most this much at once.
constexpr std::chrono::milliseconds Tick(1);
constexpr uint32_t MaxChunk = 1u << 20;

uint32_t LoadWord(const uint8_t* address)
{
    return __atomic_load_n(reinterpret_cast<const uint32_t*>(address), __ATOMIC_ACQUIRE);
}

void StoreWord(uint8_t* address, uint32_t value)
{
    __atomic_store_n(reinterpret_cast<uint32_t*>(address), value, __ATOMIC_RELEASE);
}

} // namespace

EmuYulStream::EmuYulStream(uint8_t* buffer, uint32_t size, int64_t bytesPerSecond, const std::string& capturePath,
                           std::function<void()> onUnderflow)
    : m_pBuffer(buffer), m_Size(size), m_Rate(bytesPerSecond), m_OnUnderflow(std::move(onUnderflow))
{
    if (!capturePath.empty())
    {
        // Never through a link planted in its place; for the owner only.
        int fd = ::open(capturePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        m_pCapture = fd < 0 ? nullptr : ::fdopen(fd, "wb");
        if (m_pCapture == nullptr && fd >= 0)
            ::close(fd);
        if (m_pCapture == nullptr)
            std::fprintf(stderr, "nurvo emulation: cannot write the capture file %s\n", capturePath.c_str());
    }
    m_Thread = std::thread([this]() { Run(); });
}

EmuYulStream::~EmuYulStream()
{
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Stop = true;
    }
    m_Wake.notify_all();
    m_Thread.join();
    if (m_pCapture != nullptr)
        std::fclose(m_pCapture);
}

void EmuYulStream::SetSending(bool sending)
{
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Sending = sending;
    }
    m_Wake.notify_all();
}

bool EmuYulStream::ReadHeader(Ring& ring) const
{
    if (m_Size < HeaderSize)
        return false;
    ring.m_Read = LoadWord(m_pBuffer);
    ring.m_Write = LoadWord(m_pBuffer + 4);
    ring.m_DataOffset = LoadWord(m_pBuffer + 8);
    ring.m_Size = LoadWord(m_pBuffer + 12);
    return ring.m_DataOffset >= HeaderSize && ring.m_Size > 0 && ring.m_DataOffset <= m_Size &&
           ring.m_Size <= m_Size - ring.m_DataOffset && ring.m_Read < ring.m_Size && ring.m_Write < ring.m_Size;
}

uint32_t EmuYulStream::Load() const
{
    Ring ring;
    if (!ReadHeader(ring))
        return 0;
    return ring.m_Write >= ring.m_Read ? ring.m_Write - ring.m_Read : ring.m_Size - ring.m_Read + ring.m_Write;
}

uint32_t EmuYulStream::Capacity() const
{
    Ring ring;
    return ReadHeader(ring) ? ring.m_Size : 0;
}

// Takes count bytes from the read offset on, wrapping at the ring's end.
void EmuYulStream::Consume(const Ring& ring, uint32_t count)
{
    const uint8_t* data = m_pBuffer + ring.m_DataOffset;
    uint32_t first = std::min(count, ring.m_Size - ring.m_Read);
    if (m_pCapture != nullptr)
    {
        std::fwrite(data + ring.m_Read, 1, first, m_pCapture);
        std::fwrite(data, 1, count - first, m_pCapture);
    }
    uint32_t read = ring.m_Read + count;
    StoreWord(m_pBuffer, read >= ring.m_Size ? read - ring.m_Size : read);
}

void EmuYulStream::Run()
{
    const EmuCpuAccount::CardThread card;
    using Clock = std::chrono::steady_clock;
    // A token bucket: the rate fills it, the device empties it. The device's
    // clock runs on while this thread is held up, so up to a second of stream
    // is made up afterwards; an empty ring (an underflow) loses the time.
    const double bucketSize = m_Rate > 0 ? std::max(double(m_Rate), 65536.0) : 0.0;
    double tokens = 0.0;
    Clock::time_point last = Clock::now();

    std::unique_lock<std::mutex> lock(m_Mutex);
    while (!m_Stop)
    {
        if (!m_Sending)
        {
            m_Wake.wait(lock, [this]() { return m_Stop || m_Sending; });
            last = Clock::now();
            tokens = 0.0;
            continue;
        }
        lock.unlock();

        Clock::time_point now = Clock::now();
        if (m_Rate > 0)
        {
            tokens += double(m_Rate) * std::chrono::duration<double>(now - last).count();
            tokens = std::min(tokens, bucketSize);
        }
        last = now;

        Ring ring;
        uint32_t waiting = 0;
        uint32_t taken = 0;
        if (ReadHeader(ring))
        {
            waiting = ring.m_Write >= ring.m_Read ? ring.m_Write - ring.m_Read
                                                  : ring.m_Size - ring.m_Read + ring.m_Write;
            taken = std::min(waiting, MaxChunk);
            if (m_Rate > 0)
                taken = std::min<uint32_t>(taken, static_cast<uint32_t>(tokens));
            if (taken > 0)
            {
                Consume(ring, taken);
                tokens -= taken;
            }
        }
        if (waiting == 0)
            tokens = 0.0;
        lock.lock();
        // Reported under the lock, so that nothing is reported after a stop.
        if (waiting == 0 && m_Sending && m_OnUnderflow)
            m_OnUnderflow();
        // Go on at once while there is more the rate allows; else wait a tick.
        if (taken == 0 || taken == waiting || (m_Rate > 0 && tokens < 1.0))
            m_Wake.wait_for(lock, Tick, [this]() { return m_Stop || !m_Sending; });
    }
}
