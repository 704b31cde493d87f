/*
 * Moves transport stream bytes between emulated ports in real time, as a card's serial lines
 * would. Register callbacks and direct calls change per-port state keyed by an integer. Written
 * bytes wait in an output's transmit FIFO until one pump thread, started on first need, takes what
 * the line rate has earned and hands it to a capture file and to the receive FIFO of the connected
 * input. A file can also be played into an input through an extra port that acts as its output.
 * One mutex guards the ports, and one condition variable wakes the pump as well as blocked readers
 * and writers. Ports have to be added before they are connected, captured or played into, because
 * calls for an unknown key do nothing or return zero or false.
 */
#include "Core/EmuPortStreams.h"

#include "Core/EmuCpuAccount.h"
#include "Core/EmuRegisters.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The transmit state sits in bits 5 and 6 of the control word. A word of 0x60 gives 3 and sends;
// 0x20 gives 1, which keeps the line on but moves no data; 0 is idle.
constexpr uint32_t TxControlShift = 5;
constexpr uint32_t TxControlMask = 3;
constexpr uint32_t TxSend = 3;
constexpr uint32_t TxIdle = 0;
constexpr uint32_t FifoResetBit = 1u << 22;
constexpr uint32_t FullResetBit = 1u << 23;
constexpr uint32_t RxReceiveBit = 1u << 5;

constexpr uint32_t ClkDetBit = 1u << 14;
constexpr uint32_t AsiLockBit = 1u << 15;
constexpr uint32_t RateOkBit = 1u << 16;

// Both flags have the same value but don't clash, since underflow is kept in m_TxFlags and
// overflow in m_RxFlags.
constexpr int32_t UnderflowFlag = 0x2;
constexpr int32_t OverflowFlag = 0x2;

constexpr double NcoClockHz = 27000000.0;

// The output that plays a file into an input: a key beside the card's own.
constexpr int PlayerKeyBase = 0x40000000;
// Input 3 gets player key 0x40000003. Play only accepts inputs from 0 up to PlayerKeyBase - 1, so
// the sum fits an int and stays apart from the input keys.
int PlayerKey(int input)
{
    return PlayerKeyBase + input;
}
constexpr double TwoTo32 = 4294967296.0;

// The pump looks every millisecond and never keeps more credit than 10 ms
// of stream, so a pause is not made up in one burst.
constexpr std::chrono::milliseconds Tick(1);
// At 1,000,000 bytes per second this caps the credit at 10,000 bytes.
constexpr double MaxCreditSeconds = 0.010;

// Element 0 follows the present condition, while element 1 latches it: switching off clears only
// element 0. The latched copy stays until TxClearFlags, RxClearFlags or Reset clears it.
void SetFlag(int32_t flags[2], int32_t flag, bool on)
{
    if (on)
    {
        flags[0] |= flag;
        flags[1] |= flag;
    }
    else
        flags[0] &= ~flag;
}

} // namespace

// Derives the packet length on the line and the size code that RxStatusWord reports.
EmuPortStreams::LineFormat EmuPortStreams::AsiFormat(uint32_t word)
{
    LineFormat format;
    // Bits 0 and 1 stay in place and bit 3 moves down to bit 2. A word of 0x8 gives 4 and so
    // 192-byte units, 0x2 gives 2 and so 204, while 0x9 gives 5 and falls to the default of 188.
    switch ((word & 3) | ((word >> 3) & 1) << 2)
    {
    case 1:     // 204-byte packets
    case 2:     // 188 in, 204 out
        format.m_Unit = 204;
        break;
    case 4:
        format.m_Unit = 192;
        break;
    default:
        format.m_Unit = 188;
        break;
    }
    format.m_SizeCode = format.m_Unit == 204 ? 3 : 2;
    return format;
}

// The callbacks hold a shared pointer, so the streams live at least as long as the callbacks do.
// The base lets several ports share one register window at different offsets.
void EmuPortStreams::AddReceiveRegisters(const std::shared_ptr<EmuPortStreams>& streams,
                                         EmuRegisterWindow& model, int key, uint32_t base)
{
    model.OnWrite(base + 0x04, [streams, key](uint32_t, uint32_t value) {
        streams->RxControlWord(key, value);
        return value;
    });
    model.OnRead(base + 0x18, [streams, key](uint32_t) { return streams->RxLoad(key); });
}

void EmuPortStreams::AddTransmitRegisters(const std::shared_ptr<EmuPortStreams>& streams,
                                          EmuRegisterWindow& model, int key, uint32_t base)
{
    model.OnWrite(base + 0x04, [streams, key](uint32_t, uint32_t value) {
        streams->TxControlWord(key, value);
        return value;
    });
    model.OnWrite(base + 0x0C, [streams, key](uint32_t, uint32_t value) {
        streams->TxIncrement(key, value);
        return value;
    });
    model.OnWrite(base + 0x2C, [streams, key](uint32_t, uint32_t value) {
        streams->TxModulus(key, value);
        return value;
    });
    model.OnWrite(base + 0x14, [streams, key](uint32_t, uint32_t value) {
        streams->TxFifoSize(key, value);
        return value;
    });
    model.OnRead(base + 0x18, [streams, key](uint32_t) { return streams->TxLoad(key); });
}

EmuPortStreams::EmuPortStreams(FormatOf formatOf) : m_FormatOf(std::move(formatOf)) {}

// The stop flag is set under the mutex so that a thread about to wait can't miss it. The pump is
// joined before the capture files are closed because it may still be writing to them.
EmuPortStreams::~EmuPortStreams()
{
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Stop = true;
    }
    m_Changed.notify_all();
    if (m_Thread.joinable())
        m_Thread.join();
    for (auto& entry : m_Ports)
        if (entry.second->m_CaptureFd >= 0)
            ::close(entry.second->m_CaptureFd);
}

// Adding a key that exists keeps the old port with its state and connections.
void EmuPortStreams::AddPort(int key)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    if (m_Ports.count(key) == 0)
        m_Ports[key].reset(new Port);
}

// Both ends store the link: the pump follows m_Feeds forwards to deliver, and the receive status
// and rate follow m_FedBy back to the output. If either port is unknown, neither end changes.
void EmuPortStreams::Connect(int output, int input)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    Port* from = Find(output);
    Port* to = Find(input);
    if (from == nullptr || to == nullptr)
        return;
    from->m_Feeds = input;
    to->m_FedBy = output;
}

// Only stores the settings. The file is opened when the line next leaves idle, and a positive rate
// takes precedence over the registers' rate from then on.
void EmuPortStreams::Capture(int output, const std::string& path, double bytesPerSecond)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    if (Port* port = Find(output))
    {
        port->m_CapturePath = path;
        port->m_CaptureRate = bytesPerSecond;
    }
}

// Creates a hidden output port that feeds the input. It refuses an unknown input, one that already
// has a source, a key outside the player range and a rate that isn't positive. The file isn't read
// until reception starts.
bool EmuPortStreams::Play(int input, const std::string& path, double bytesPerSecond, size_t unit,
                          std::function<void()> prepare)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    Port* to = Find(input);
    if (to == nullptr || to->m_FedBy >= 0 || input < 0 || input >= PlayerKeyBase || bytesPerSecond <= 0.0)
        return false;
    const int key = PlayerKey(input);
    if (m_Ports.count(key) != 0)
        return false;
    std::unique_ptr<Port> player(new Port);
    // The player is put in the sending state for good, with a word of 0x60; Moving then holds it
    // back while its input isn't receiving.
    player->m_TxWord = TxSend << TxControlShift;
    player->m_Format.m_Unit = std::max<size_t>(unit, 1);
    player->m_Format.m_SizeCode = unit == 204 ? 3 : unit == 188 ? 2 : 0;
    // The capture rate doubles as the playing rate, since BytesPerSecond looks at it first.
    player->m_CaptureRate = bytesPerSecond;
    player->m_Feeds = input;
    player->m_PlayPath = path;
    player->m_PlayPrepare = std::move(prepare);
    to->m_FedBy = key;
    m_Ports[key] = std::move(player);
    return true;
}

// Reads the whole file into memory the first time the input starts to receive. The caller must not
// hold m_Mutex, which is taken here twice.
void EmuPortStreams::LoadPlayer(int input)
{
    std::string path;
    std::function<void()> prepare;
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        Port* player = Find(PlayerKey(input));
        if (player == nullptr || player->m_PlayPath.empty() || player->m_PlayData)
            return;
        path = player->m_PlayPath;
        // Path and callback are copied so that the callback and the file reading run without the
        // lock. The pump and the other ports carry on meanwhile.
        prepare = player->m_PlayPrepare;
    }
    if (prepare)
        prepare();
    auto data = std::make_shared<std::vector<uint8_t>>();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0)
    {
        uint8_t chunk[65536];
        for (;;)
        {
            const ssize_t n = ::read(fd, chunk, sizeof(chunk));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            data->insert(data->end(), chunk, chunk + n);
        }
        ::close(fd);
    }
    // An empty result is stored as well, so a missing or empty file is not tried again at the next
    // start; TakePlayed then returns 0.
    if (data->empty())
        std::fprintf(stderr, "nurvo emulation: nothing to play in %s\n", path.c_str());
    // The port is looked up again because the lock was released in between. If another thread has
    // loaded the data by now, its copy stays, as the pump may already be reading from it.
    std::lock_guard<std::mutex> guard(m_Mutex);
    if (Port* player = Find(PlayerKey(input)))
        if (!player->m_PlayData)
            player->m_PlayData = std::move(data);
}

// Fills m_Scratch with the wanted bytes and wraps at the end of the file. With 500 bytes of data,
// a position of 400 and 376 wanted, it copies 100, then 276 from the start, and leaves the
// position at 276. The result is either 0 or the full amount. The caller holds m_Mutex.
size_t EmuPortStreams::TakePlayed(Port& player, size_t wanted)
{
    const std::vector<uint8_t>* data = player.m_PlayData.get();
    if (data == nullptr || data->empty())
        return 0;
    if (m_Scratch.size() < wanted)
        m_Scratch.resize(wanted);
    size_t done = 0;
    while (done < wanted)
    {
        if (player.m_PlayAt >= data->size())
            player.m_PlayAt = 0;
        const size_t n = std::min(wanted - done, data->size() - player.m_PlayAt);
        std::memcpy(m_Scratch.data() + done, data->data() + player.m_PlayAt, n);
        player.m_PlayAt += n;
        done += n;
    }
    return done;
}

// Runs each time the line leaves idle, so every new start truncates the file and the capture holds
// only the latest run. A failure is reported and leaves the descriptor negative, which makes
// Deliver skip the capture.
void EmuPortStreams::OpenCapture(Port& output)
{
    if (output.m_CapturePath.empty())
        return;
    if (output.m_CaptureFd >= 0)
        ::close(output.m_CaptureFd);
    output.m_CaptureFd =
        ::open(output.m_CapturePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (output.m_CaptureFd < 0)
        std::fprintf(stderr, "nurvo emulation: cannot write the capture file %s\n", output.m_CapturePath.c_str());
}

// The caller holds m_Mutex. Ports are not erased by any method here, so the pointer remains valid
// across a wait that releases the lock.
EmuPortStreams::Port* EmuPortStreams::Find(int key)
{
    auto it = m_Ports.find(key);
    return it == m_Ports.end() ? nullptr : it->second.get();
}

bool EmuPortStreams::Sending(const Port& port)
{
    return ((port.m_TxWord >> TxControlShift) & TxControlMask) == TxSend;
}

// A card's output moves whenever it sends, with or without a receiver. A player moves only while
// its input receives, so the file doesn't run on unheard.
bool EmuPortStreams::Moving(const Port& port)
{
    if (!Sending(port))
        return false;
    if (port.m_PlayPath.empty())
        return true;
    const Port* input = Find(port.m_Feeds);
    return input != nullptr && input->m_Receiving;
}

bool EmuPortStreams::LineOn(const Port& port)
{
    return ((port.m_TxWord >> TxControlShift) & TxControlMask) != TxIdle;
}

// A set rate wins, then the format's fixed rate, then the increment. Without a modulus, an
// increment of 0x10000000 at 27 MHz gives 27000000 / 16 = 1,687,500 bytes per second; with a
// modulus of 27, an increment of 1 gives 1,000,000.
double EmuPortStreams::BytesPerSecond(const Port& port)
{
    if (port.m_CaptureRate > 0.0)
        return port.m_CaptureRate;
    if (port.m_Format.m_FixedRate > 0.0)
        return port.m_Format.m_FixedRate;
    const double clock = port.m_Clock > 0.0 ? port.m_Clock : NcoClockHz;
    if (port.m_Modulus != 0)
        return clock * port.m_Increment / port.m_Modulus;
    return clock * port.m_Increment / TwoTo32;
}

//-----------------------------------------------------------------------------
// Transmit side

void EmuPortStreams::TxControlWord(int key, uint32_t word)
{
    // The line's format as the port's configuration has it now.
    const LineFormat format = m_FormatOf(key, word);
    // The format callback above runs before the lock is taken, so it may call back into this
    // class; m_Mutex is not recursive. The start is noted here and acted on after the lock is
    // released, because StartPump takes the same mutex.
    bool start = false;
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        Port* port = Find(key);
        if (port == nullptr)
            return;
        port->m_Format = format;
        // A reset drops queued bytes and the present flag, but leaves the latched flag for the
        // driver to clear. The reset bits act once and are not kept in m_TxWord.
        if ((word & (FifoResetBit | FullResetBit)) != 0)
        {
            port->m_TxFifo.Clear();
            port->m_Credit = 0.0;
            port->m_TxFlags[0] = 0;
        }
        const bool wasSending = Sending(*port);
        const bool wasOn = LineOn(*port);
        port->m_TxWord = word & ~(FifoResetBit | FullResetBit);
        // The old state was read before m_TxWord changed, so going from on to sending doesn't
        // reopen and truncate the capture.
        if (!wasOn && LineOn(*port))
            OpenCapture(*port);
        // A line that isn't sending can't underflow. A line that begins to send starts with no
        // credit, so nothing left from an earlier run goes out at once.
        if (!Sending(*port))
            SetFlag(port->m_TxFlags, UnderflowFlag, false);
        else if (!wasSending)
            port->m_Credit = 0.0;
        start = Sending(*port);
    }
    m_Changed.notify_all();
    if (start)
        StartPump();
}

void EmuPortStreams::TxIncrement(int key, uint32_t increment)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    if (Port* port = Find(key))
        port->m_Increment = increment;
}

void EmuPortStreams::TxClock(int key, double bytesPerSecond)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    if (Port* port = Find(key))
        port->m_Clock = bytesPerSecond;
}

void EmuPortStreams::TxModulus(int key, uint32_t modulus)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    if (Port* port = Find(key))
        port->m_Modulus = modulus;
}

// Waiters are notified because a larger FIFO can give a blocked TxWrite its room.
void EmuPortStreams::TxFifoSize(int key, uint32_t size)
{
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        if (Port* port = Find(key))
            port->m_TxFifo.SetSize(size);
    }
    m_Changed.notify_all();
}

uint32_t EmuPortStreams::TxLoad(int key)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    Port* port = Find(key);
    return port == nullptr ? 0 : static_cast<uint32_t>(port->m_TxFifo.Load());
}

// Blocks until all bytes are in the FIFO. On false, the bytes pushed so far stay queued, so
// repeating the whole call would send them twice. If the line isn't sending, nothing drains the
// FIFO and the wait ends when the patience runs out.
bool EmuPortStreams::TxWrite(int key, const uint8_t* data, size_t count,
                             std::chrono::milliseconds patience)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    Port* port = Find(key);
    if (port == nullptr)
        return false;
    while (count > 0)
    {
        const size_t taken = port->m_TxFifo.Push(data, count);
        data += taken;
        count -= taken;
        if (count == 0)
            break;
        // Wait for room; the patience starts again whenever some came.
        const size_t room = port->m_TxFifo.Room();
        if (!m_Changed.wait_for(lock, patience,
                                [&]() { return m_Stop || port->m_TxFifo.Room() > room; }) ||
            m_Stop)
            return false;
    }
    return true;
}

void EmuPortStreams::TxFlags(int key, int32_t flags[2])
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    Port* port = Find(key);
    flags[0] = port == nullptr ? 0 : port->m_TxFlags[0];
    flags[1] = port == nullptr ? 0 : port->m_TxFlags[1];
}

// Clears only the latched copy; the present condition in element 0 is left for the pump to update.
void EmuPortStreams::TxClearFlags(int key, int32_t mask)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    if (Port* port = Find(key))
        port->m_TxFlags[1] &= ~mask;
}

// Reports bits per second, rounded to the nearest, for any line that isn't idle, even if it
// carries no data: 1,687,500 bytes per second gives 13,500,000.
int64_t EmuPortStreams::TxLineRate(int key)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    Port* port = Find(key);
    if (port == nullptr || !LineOn(*port))
        return 0;
    return static_cast<int64_t>(BytesPerSecond(*port) * 8.0 + 0.5);
}

//-----------------------------------------------------------------------------
// Receive side

void EmuPortStreams::RxControlWord(int key, uint32_t word)
{
    // The player's file is loaded before the lock is taken, since LoadPlayer locks m_Mutex itself,
    // and before reception is switched on, so the pump finds the data ready.
    const bool receiving = (word & RxReceiveBit) != 0;
    if (receiving)
        LoadPlayer(key);
    bool played = false;
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        Port* port = Find(key);
        if (port == nullptr)
            return;
        if ((word & (FifoResetBit | FullResetBit)) != 0)
        {
            port->m_RxFifo.Clear();
            port->m_Aligned = false;
            port->m_RxFlags[0] = 0;
        }
        Port* player = port->m_FedBy < 0 ? nullptr : Find(port->m_FedBy);
        played = player != nullptr && !player->m_PlayPath.empty();
        // Only the change from stopped to receiving rewinds the file and drops the alignment.
        // Writing the control word again during reception doesn't disturb the stream.
        if (receiving && !port->m_Receiving)
        {
            port->m_Aligned = false;
            if (played)
            {
                // The file plays from its start.
                player->m_PlayAt = 0;
                // With the sent count at zero, Deliver sees the file's first byte as the start of
                // a unit and skips nothing.
                player->m_Sent = 0;
                player->m_Credit = 0.0;
            }
        }
        port->m_Receiving = receiving;
    }
    m_Changed.notify_all();
    if (played && receiving)
        StartPump();
}

uint32_t EmuPortStreams::RxLoad(int key)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    Port* port = Find(key);
    return port == nullptr ? 0 : static_cast<uint32_t>(port->m_RxFifo.Load());
}

// A line that is on gives all three lock bits plus the size code: 0x1C002 for 188-byte packets and
// 0x1C003 for 204. With no source, or an idle one, the word is 0.
uint32_t EmuPortStreams::RxStatusWord(int key)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    Port* port = Find(key);
    if (port == nullptr || port->m_FedBy < 0)
        return 0;
    Port* output = Find(port->m_FedBy);
    if (output == nullptr || !LineOn(*output))
        return 0;
    return ClkDetBit | AsiLockBit | RateOkBit | (output->m_Format.m_SizeCode & 3);
}

int32_t EmuPortStreams::RxTsRate(int key)
{
    int source;
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        Port* port = Find(key);
        if (port == nullptr)
            return 0;
        source = port->m_FedBy;
    }
    // The first lock has ended here because TxLineRate takes the same mutex. The result is clamped
    // so that a very high rate can't turn negative in 32 bits.
    const int64_t rate = source < 0 ? 0 : TxLineRate(source);
    return static_cast<int32_t>(std::min<int64_t>(rate, INT32_MAX));
}

// All or nothing: it waits until the full count is there, and on false the FIFO is left as it was.
// A count larger than the FIFO can hold ends in a timeout.
bool EmuPortStreams::RxRead(int key, uint8_t* data, size_t count, std::chrono::milliseconds patience)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    Port* port = Find(key);
    if (port == nullptr)
        return false;
    if (!m_Changed.wait_for(lock, patience,
                            [&]() { return m_Stop || port->m_RxFifo.Load() >= count; }) ||
        m_Stop)
        return false;
    port->m_RxFifo.Pop(data, count);
    return true;
}

// The oldest byte lands in the lowest bits: 47 1F FF 10 is returned as 0x10FF1F47. This read
// doesn't wait, and an unknown port gives 0.
uint32_t EmuPortStreams::RxReadWord(int key)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    Port* port = Find(key);
    uint8_t bytes[4] = {0, 0, 0, 0};
    if (port != nullptr)
        port->m_RxFifo.Pop(bytes, 4);
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void EmuPortStreams::RxFlags(int key, int32_t flags[2])
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    Port* port = Find(key);
    flags[0] = port == nullptr ? 0 : port->m_RxFlags[0];
    flags[1] = port == nullptr ? 0 : port->m_RxFlags[1];
}

void EmuPortStreams::RxClearFlags(int key, int32_t mask)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    if (Port* port = Find(key))
        port->m_RxFlags[1] &= ~mask;
}

// Returns the ports to idle but keeps them, their links, capture settings and loaded files. As
// m_Receiving becomes false, players pause, and the next start of reception rewinds them.
void EmuPortStreams::Reset()
{
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        for (auto& entry : m_Ports)
        {
            Port& port = *entry.second;
            const int feeds = port.m_Feeds;
            const int fedBy = port.m_FedBy;
            port.m_TxFifo.Clear();
            port.m_TxFifo.SetSize(0);
            port.m_RxFifo.Clear();
            // A player keeps playing: it stands for the signal, not the card.
            if (port.m_PlayPath.empty())
                port.m_TxWord = 0;
            port.m_Increment = 0;
            port.m_Modulus = 0;
            port.m_Credit = 0.0;
            port.m_Receiving = false;
            port.m_Aligned = false;
            port.m_TxFlags[0] = port.m_TxFlags[1] = 0;
            port.m_RxFlags[0] = port.m_RxFlags[1] = 0;
            port.m_Feeds = feeds;
            port.m_FedBy = fedBy;
        }
    }
    m_Changed.notify_all();
}

//-----------------------------------------------------------------------------
// The pump

void EmuPortStreams::StartPump()
{
    // Callers must have released m_Mutex. One thread serves all ports; if it already runs, the
    // notification sent by the caller wakes it instead.
    std::lock_guard<std::mutex> guard(m_Mutex);
    if (!m_Thread.joinable() && !m_Stop)
        m_Thread = std::thread([this]() { Run(); });
}

void EmuPortStreams::Run()
{
    // The account object lives as long as this loop does, so it spans the thread's whole run.
    const EmuCpuAccount::CardThread card;
    using Clock = std::chrono::steady_clock;
    Clock::time_point last = Clock::now();
    std::unique_lock<std::mutex> lock(m_Mutex);
    while (!m_Stop)
    {
        bool anySending = false;
        for (auto& entry : m_Ports)
            anySending = anySending || Moving(*entry.second);
        if (!anySending)
        {
            m_Changed.wait(lock, [this]() {
                if (m_Stop)
                    return true;
                for (auto& entry : m_Ports)
                    if (Moving(*entry.second))
                        return true;
                return false;
            });
            // The clock restarts after an idle wait, so the time without a moving port earns no
            // credit.
            last = Clock::now();
            continue;
        }
        const Clock::time_point now = Clock::now();
        Pump(std::chrono::duration<double>(now - last).count());
        last = now;
        // The lock is released so that readers and writers woken here can use the new data and
        // room before the next round.
        lock.unlock();
        m_Changed.notify_all();
        lock.lock();
        // Wake at the next tick, unless stopped.
        m_Changed.wait_until(lock, now + Tick, [this]() { return m_Stop; });
    }
}

// Turns elapsed time into byte credit for each port and moves that many bytes. Runs under m_Mutex.
// The fraction left after whole bytes stays in the credit, so rounding doesn't slow the line.
void EmuPortStreams::Pump(double seconds)
{
    for (auto& entry : m_Ports)
    {
        Port& port = *entry.second;
        if (!Moving(port))
        {
            // A paused player loses its credit here, whereas an output loses it in TxControlWord
            // when it starts sending again.
            port.m_Credit = port.m_PlayPath.empty() ? port.m_Credit : 0.0;
            continue;
        }
        const double rate = BytesPerSecond(port);
        // The floor of one byte matters to a FIFO line below 100 bytes per second: 10 ms of stream
        // would be less than a byte, and it could never send.
        port.m_Credit = std::min(port.m_Credit + rate * seconds,
                                 std::max(rate * MaxCreditSeconds, 1.0));
        const size_t wanted = static_cast<size_t>(port.m_Credit);
        if (!port.m_PlayPath.empty())
        {
            // Whole units only: a full FIFO drops the units that do not fit.
            const size_t unit = port.m_Format.m_Unit;
            const size_t played = TakePlayed(port, wanted - wanted % unit);
            port.m_Credit -= static_cast<double>(played);
            Port* input = Find(port.m_Feeds);
            if (played == 0 || input == nullptr)
                continue;
            // The credit is spent on the full amount, so time runs on even when units are dropped.
            // With room for 1000 bytes, 188-byte units and 1880 played, 940 bytes are delivered
            // and the rest are lost.
            const size_t room = input->m_RxFifo.Room();
            Deliver(port, m_Scratch.data(), std::min(played, room - room % unit));
            // This must follow Deliver, which clears the present overflow flag because the trimmed
            // count fits.
            if (room < played)
                SetFlag(input->m_RxFlags, OverflowFlag, true);
            continue;
        }
        const size_t load = port.m_TxFifo.Load();
        // Underflow means the line was due to send at least one byte and found the FIFO empty. A
        // partly filled request is not an underflow; its unused credit stays, up to the cap.
        SetFlag(port.m_TxFlags, UnderflowFlag, wanted > 0 && load == 0);
        const size_t count = std::min(wanted, load);
        if (count == 0)
            continue;
        if (m_Scratch.size() < count)
            m_Scratch.resize(count);
        port.m_TxFifo.Pop(m_Scratch.data(), count);
        port.m_Credit -= static_cast<double>(count);
        Deliver(port, m_Scratch.data(), count);
    }
}

// Counts the bytes as sent even if nobody receives, because the unit boundaries of the line are
// worked out from m_Sent. The caller holds m_Mutex, also during the capture write.
void EmuPortStreams::Deliver(Port& output, const uint8_t* data, size_t count)
{
    const uint64_t start = output.m_Sent;
    output.m_Sent += count;
    if (output.m_CaptureFd >= 0)
    {
        size_t done = 0;
        while (done < count)
        {
            const ssize_t n = ::write(output.m_CaptureFd, data + done, count - done);
            if (n < 0 && errno == EINTR)
                continue;
            // A failed write gives up the rest of this block for the capture only; the connected
            // input still gets all of it.
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
    }
    Port* input = output.m_Feeds < 0 ? nullptr : Find(output.m_Feeds);
    if (input == nullptr || !input->m_Receiving)
        return;
    if (!input->m_Aligned)
    {
        // Reception starts at the next unit of the line.
        const size_t unit = std::max<size_t>(output.m_Format.m_Unit, 1);
        // With 188-byte units and 400 bytes already sent, 400 % 188 is 24, so 164 bytes are
        // skipped. If the block ends before the boundary, the input stays unaligned and the next
        // block is worked out afresh from the advanced m_Sent.
        const uint64_t skip = (unit - start % unit) % unit;
        if (skip >= count)
            return;
        data += skip;
        count -= static_cast<size_t>(skip);
        input->m_Aligned = true;
    }
    // Bytes that don't fit are dropped rather than held back, as a line can't wait for its
    // receiver.
    const size_t taken = input->m_RxFifo.Push(data, count);
    SetFlag(input->m_RxFlags, OverflowFlag, taken < count);
}
