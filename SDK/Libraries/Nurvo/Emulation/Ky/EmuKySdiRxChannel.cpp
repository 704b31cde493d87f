#include "Ky/EmuKySdiRxChannel.h"

#include "Ky/EmuKyPcieCard.h"
#include "Ky/EmuKyStream.h"
#include "Core/EmuStatus.h"
#include "Proxies/KyProxySdiRx.h"

#include <sys/mman.h>

#include <algorithm>
#include <chrono>

// Where the layouts leave an effect open:
// - One open file owns the channel (attach; another file's attach answers
//   "in use"); configure needs the owner, and runs while idle only.
// - A frame is (HANC + video symbols) x lines x 10 bits, rounded up to 4
//   bytes and at most a quarter of the buffer; the maximum load is the
//   buffer size less 4 bytes. A frame that does not fit is dropped (no
//   event); the frame period is the configured value x 4 us.
// - The format event: counter, frame number, flag 1 when the status shows
//   lock. A wait without an event answers "time-out".
// - Detach ends the run and the ownership; the buffer stays mapped where
//   the library mapped it until it unmaps it.
// - The channel properties: flags 3, three zero values, the card's stream
//   alignment.

class EmuKySdiRxChannel::Buffer : public IXpEmuWindow
{
public:
    explicit Buffer(size_t size) : m_Size(size)
    {
        void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        m_pData = memory == MAP_FAILED ? nullptr : static_cast<uint8_t*>(memory);
    }
    ~Buffer() override
    {
        if (m_pData != nullptr)
            ::munmap(m_pData, m_Size);
    }
    uint32_t Read32(uint32_t) override { return 0; }
    void Write32(uint32_t, uint32_t) override {}
    void* Memory() override { return m_pData; }
    uint8_t* Data() const { return m_pData; }
    size_t Size() const { return m_Size; }

private:
    size_t m_Size;
    uint8_t* m_pData;
};

EmuKySdiRxChannel::~EmuKySdiRxChannel()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    Stop(lock);
}

bool EmuKySdiRxChannel::Load(const EmuSection& section, std::string& error)
{
    if (const EmuEntry* entry = section.Find("sdi-status"))
    {
        std::vector<int64_t> words;
        if (!EmuParseInts(entry->m_Value, words) || words.size() != m_Status.size())
        {
            error = "line " + std::to_string(entry->m_Line) + ": \"sdi-status\" is twelve numbers";
            return false;
        }
        std::copy(words.begin(), words.end(), m_Status.begin());
    }
    return true;
}

void EmuKySdiRxChannel::Reboot()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    Stop(lock);
    m_Mode = 0;
    m_pOwner = nullptr;
    m_Buffer.reset();
}

uint32_t EmuKySdiRxChannel::FrameBytes(int hanc, int video, int lines, uint32_t bufferSize)
{
    const uint64_t bits = static_cast<uint64_t>(std::max(hanc + video, 1)) * static_cast<uint64_t>(std::max(lines, 1)) * 10;
    const uint64_t bytes = (bits / 8 + 3) & ~uint64_t(3);
    return static_cast<uint32_t>(std::max<uint64_t>(4, std::min<uint64_t>(bytes, (bufferSize / 4) & ~3u)));
}

int EmuKySdiRxChannel::MapMemory(size_t size, off_t offset, std::shared_ptr<IXpEmuWindow>& window)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    if (offset != static_cast<off_t>((m_Port + 1) * KY_CHSDIRX_MAP_STEP) || !m_Buffer || size > m_Buffer->Size())
        return ENODEV;
    window = m_Buffer;
    return 0;
}

int EmuKySdiRxChannel::Handle(EmuKyRequest& request)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    const int32_t value = request.In<int32_t>(0);
    const bool owner = m_pOwner == request.m_pFile;
    switch (request.m_Command)
    {
    case 0:
        if (m_pOwner != nullptr && !owner)
            return EMU_ST_IN_USE;
        if (!request.Has(72) || request.m_In[4] == 0)
            return EMU_ST_INVALID_ARG;
        m_pOwner = request.m_pFile;
        return 0;
    case 1:
    {
        if (!owner)
            return EMU_ST_CONFIG;
        if (m_Mode != 0)
            return EMU_ST_BUSY;
        const int32_t ports = request.In<int32_t>(0);
        const int32_t size = request.In<int32_t>(20);
        const int32_t period = request.In<int32_t>(24);
        const int32_t rate = request.In<int32_t>(48);
        if (ports < 1 || ports > 4 || size < 4096 || size > (256 << 20) || period <= 0 || rate < 0 || rate > 4)
            return EMU_ST_INVALID_ARG;
        const size_t pages = (static_cast<size_t>(size) + 4095) & ~size_t(4095);
        std::shared_ptr<Buffer> buffer = std::make_shared<Buffer>(pages);
        if (buffer->Data() == nullptr)
            return EMU_ST_OUT_OF_MEM;
        m_Buffer = buffer;
        m_FrameBytes = FrameBytes(request.In<int32_t>(36), request.In<int32_t>(40), request.In<int32_t>(44),
                                  static_cast<uint32_t>(pages));
        m_PeriodUs = int64_t(period) * 4;
        m_Device = 0;
        m_Host = 0;
        m_Written = 0;
        return 0;
    }
    case 2:
        if (!owner)
            return EMU_ST_CONFIG;
        Stop(lock);
        m_Mode = 0;
        m_pOwner = nullptr;
        return 0;
    case 3: request.Out<int32_t>(0, m_Mode); return 0;
    case 4:
        if (value < 0 || value > 2)
            return EMU_ST_INVALID_ARG;
        if (value == 2 && !m_Buffer)
            return EMU_ST_NOT_INITIALIZED;
        m_Mode = value;
        if (value == 2 && !m_Thread.joinable())
        {
            m_Stopping = false;
            m_Thread = std::thread(&EmuKySdiRxChannel::Run, this);
        }
        else if (value != 2)
            Stop(lock);
        return 0;
    case 5:
    {
        const int32_t events = m_Events;
        const bool got = m_Event.wait_for(lock, std::chrono::milliseconds(std::max(value, 0)),
                                          [&] { return m_Events != events; });
        if (!got)
            return EMU_ST_TIMEOUT;
        request.Out<int32_t>(0, m_Events);
        request.Out<int32_t>(4, static_cast<int32_t>(m_FrameBytes == 0 ? 0 : m_Written / m_FrameBytes));
        request.Out<int32_t>(8, m_Status[1] != 0 && m_Status[3] != 0 ? 1 : 0);
        return 0;
    }
    case 6: request.Out<uint32_t>(0, m_Device); return 0;
    case 7:
        if (!m_Buffer || static_cast<uint32_t>(value) >= m_Buffer->Size() || value % 4 != 0)
            return EMU_ST_INVALID_ARG;
        m_Host = static_cast<uint32_t>(value);
        return 0;
    case 8:
        request.m_Reply.assign(20, 0);
        request.Out<int32_t>(0, 3);
        request.Out<int32_t>(16, m_pCard->StreamAlignmentBits());
        return 0;
    case 9:
        for (size_t i = 0; i < m_Status.size(); ++i)
            request.Out<int32_t>(4 * i, m_Status[i]);
        return 0;
    case 10:
        if (!m_Buffer)
            return EMU_ST_NOT_INITIALIZED;
        request.Out<uint64_t>(0, 0);
        request.Out<int32_t>(8, static_cast<int32_t>(m_Buffer->Size()));
        request.Out<int32_t>(12, static_cast<int32_t>(m_Buffer->Size() - 4));
        return 0;
    default:
        return EMU_ST_NOT_SUPPORTED;
    }
}

void EmuKySdiRxChannel::Stop(std::unique_lock<std::mutex>& lock)
{
    if (!m_Thread.joinable())
        return;
    m_Stopping = true;
    m_Wake.notify_all();
    lock.unlock();
    m_Thread.join();
    lock.lock();
}

void EmuKySdiRxChannel::Run()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    auto next = std::chrono::steady_clock::now();
    while (!m_Stopping)
    {
        next += std::chrono::microseconds(m_PeriodUs);
        if (m_Wake.wait_until(lock, next, [this] { return m_Stopping; }))
            break;
        Frame();
    }
}

void EmuKySdiRxChannel::Frame()
{
    const uint32_t size = static_cast<uint32_t>(m_Buffer->Size());
    const uint32_t used = (size + m_Device - m_Host) % size;
    if (used + m_FrameBytes + 4 > size)
    {
        ++m_Dropped;
        return;
    }
    uint8_t* data = m_Buffer->Data();
    const uint32_t first = std::min(m_FrameBytes, size - m_Device);
    EmuKyFillPattern(0, m_Written, data + m_Device, first);
    if (m_FrameBytes > first)
        EmuKyFillPattern(0, m_Written + first, data, m_FrameBytes - first);
    m_Written += m_FrameBytes;
    m_Device = (m_Device + m_FrameBytes) % size;
    ++m_Events;
    m_Event.notify_all();
}
