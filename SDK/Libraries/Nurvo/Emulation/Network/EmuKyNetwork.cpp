/*
 * Emulates the card's network port with pipes, each a ring in host memory that holds records
 * between a host offset and a device offset. Handle opens, sets up and closes pipes, then
 * StartOrStop fits the threads and sockets to the pipes that run. On the loop wire the transmit
 * thread copies sender rings into a receiver's ring; on the host wire it sends due records as
 * Ethernet frames, while a second thread filters incoming frames into the receive rings. m_Mutex
 * guards the pipes and their offsets, and the threads give it up while they wait.
 */
#include "Network/EmuKyNetwork.h"

#include "Ky/EmuKyPcieCard.h"
#include "Network/EmuOrbEthernet.h"
#include "Network/EmuPacing.h"
#include "Core/EmuCpuAccount.h"
#include "Core/EmuStatus.h"
#include "Channels/IpChecksum.h"
#include "Proxies/KyProxyDataPath.h"

#include <linux/if_packet.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <set>

namespace {

// Both bytes are equal, so the byte order of the comparison does not matter.
constexpr uint16_t Sync = 0xEEEE;
// LinkSpeed answers this code when the host wire has no running interface.
constexpr int NoLink = 6;
// The descriptor of a transmit record and the time fields of a receive
// record; a receive record's UDP payload starts at 8 + 4 * PayloadWords.
constexpr size_t TxDescriptor = 18;
constexpr uint8_t PayloadWords = 2;
// A record gives its length in one byte as a count of 8-byte units, so none can exceed 2040 bytes.
constexpr size_t MaxRecord = 255 * 8;
// Receive records of whole frames: the prefix, and the frame check sequence
// counted in the frame length.
constexpr size_t FramePrefix = 18;
constexpr size_t Fcs = 4;
// CheckLate sets this bit in the pipe's errors; pipe command 4 reports it.
constexpr int32_t LateTransmit = 0x100;
// The card's receive interrupt: at most one in this interval.
constexpr std::chrono::microseconds Moderation(500);

uint32_t Le32(const uint8_t* p)
{
    // The top byte is widened to unsigned before its shift, as a value from 0x80 on would overflow
    // an int.
    return static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16)) | (static_cast<uint32_t>(p[3]) << 24);
}

} // namespace

// Where the layouts leave an effect open: pipe kinds 3 and 4 receive, 5 and
// 6 transmit; a ring registers once per pipe, page-aligned, in whole
// granules; offsets must lie in the ring and be multiples of 4; a flush
// drops what lies between the offsets; closing a pipe unregisters its ring.

EmuKyNetwork::~EmuKyNetwork()
{
    // Without pipes StartOrStop finds nothing running, so it joins both threads and closes the
    // transmit socket before the members go.
    std::unique_lock<EmuPiMutex> lock(m_Mutex);
    m_Pipes.clear();
    StartOrStop(lock);
}

bool EmuKyNetwork::Load(const EmuSection& section, std::string& error)
{
    // The default address takes its last three bytes from the block's uuid; a "mac" key replaces
    // all six further down.
    m_Mac[3] = static_cast<uint8_t>(m_Uuid >> 16);
    m_Mac[4] = static_cast<uint8_t>(m_Uuid >> 8);
    m_Mac[5] = static_cast<uint8_t>(m_Uuid);
    std::string mac;
    std::string wire = "loop";
    std::string records = "payload";
    int toleranceUs = -1;
    if (!section.GetString("mac", mac, error) || !section.GetInt("link-speed", m_LinkSpeed, error) ||
        !section.GetInt("granularity", m_Granularity, error) || !section.GetInt("reserve", m_Reserve, error) ||
        !section.GetString("wire", wire, error) || !section.GetString("rx-records", records, error) ||
        !section.GetInt("late-tolerance-us", toleranceUs, error))
        return false;
    if (records != "payload" && records != "frames")
    {
        error = section.Where() + ": \"rx-records\" is payload or frames";
        return false;
    }
    m_FrameRecords = records == "frames";
    // Any negative value turns the late check off; otherwise 50 microseconds become 50000
    // nanoseconds.
    m_LateToleranceNs = toleranceUs < 0 ? -1 : static_cast<int64_t>(toleranceUs) * 1000;
    if (wire != "loop" && wire != "host")
    {
        error = section.Where() + ": \"wire\" is loop or host";
        return false;
    }
    m_HostWire = wire == "host";
    unsigned bytes[6];
    char end;
    // The final %c catches text after the sixth byte: the count is then 7 instead of 6 and the
    // address is refused.
    if (!mac.empty() && std::sscanf(mac.c_str(), "%x:%x:%x:%x:%x:%x%c", &bytes[0], &bytes[1], &bytes[2], &bytes[3],
                                    &bytes[4], &bytes[5], &end) != 6)
    {
        error = section.Where() + ": \"mac\" is six hexadecimal bytes with colons";
        return false;
    }
    if (!mac.empty())
        for (int i = 0; i < 6; ++i)
            m_Mac[i] = static_cast<uint8_t>(bytes[i]);
    if (m_Granularity < 1 || m_Granularity > 1024 || m_Reserve < 0)
    {
        error = section.Where() + ": granularity lies in 1 to 1024, the reserve is not negative";
        return false;
    }
    return true;
}

void EmuKyNetwork::Reboot()
{
    std::unique_lock<EmuPiMutex> lock(m_Mutex);
    // The card keeps its own list of open pipes, so each id is given back there before the map is
    // emptied.
    for (const auto& pipe : m_Pipes)
        m_pCard->ClosePipe(pipe.first);
    m_Pipes.clear();
    StartOrStop(lock);
}

int EmuKyNetwork::Handle(EmuKyRequest& request)
{
    // What the card's driver and hardware do for a request is the card's.
    const EmuCpuAccount::Scope card;
    std::unique_lock<EmuPiMutex> lock(m_Mutex);
    if (request.m_Code == KY_IOCTL_NW)
    {
        switch (request.m_Command)
        {
        case 4:
            request.m_Reply.assign(m_Mac, m_Mac + 6);
            return 0;
        case 11: request.Out<int32_t>(0, LinkSpeed()); return 0;
        default: return EMU_ST_NOT_SUPPORTED;
        }
    }
    if (request.m_Code == KY_IOCTL_NW_PIPE && request.m_Command == 2)
    {
        const int32_t first = request.In<int32_t>(0);
        const int32_t second = request.In<int32_t>(4);
        const bool receive = first == 3 || first == 4;
        // A pipe may carry a second kind, but only one of the same direction: 3 with 4 fits, 3
        // with 5 does not, and -1 means none.
        const bool secondFits = second == -1 || (receive ? second == 3 || second == 4 : second == 5 || second == 6);
        if (first < 3 || first > 6 || !secondFits)
            return EMU_ST_INVALID_ARG;
        // The card's id is the key in m_Pipes and also the uuid by which later requests name the
        // pipe.
        const int id = m_pCard->OpenPipe(this);
        Pipe& pipe = m_Pipes[id];
        pipe.m_Codes[0] = first;
        pipe.m_Codes[1] = second;
        pipe.m_Receive = receive;
        request.Out<uint32_t>(0, static_cast<uint32_t>(id));
        return 0;
    }
    auto it = m_Pipes.find(request.m_Uuid);
    if (it == m_Pipes.end())
        return EMU_ST_NOT_FOUND;
    if (request.m_Code == KY_IOCTL_NW_PIPE && request.m_Command == 3)
    {
        m_pCard->ClosePipe(it->first);
        m_Pipes.erase(it);
        StartOrStop(lock);
        return 0;
    }
    if (request.m_Code != KY_IOCTL_NW_PIPE_OP)
        return EMU_ST_INVALID_ARG;
    // The status is taken before StartOrStop, which may release the lock for a join; another
    // request can erase the pipe in that time, so it is not used afterwards.
    const int status = PipeRequest(request, it->second);
    StartOrStop(lock);
    // Whatever the request changed, the transmit thread looks again.
    m_Wake.notify_all();
    return status;
}

int EmuKyNetwork::PipeRequest(EmuKyRequest& request, Pipe& pipe)
{
    const int32_t value = request.In<int32_t>(0);
    switch (request.m_Command)
    {
    case 0:
    {
        const uint64_t address = request.In<uint64_t>(0);
        const int32_t size = request.In<int32_t>(8);
        if (pipe.m_pRing != nullptr)
            return EMU_ST_BUSY;
        // The size is a multiple of granularity times 4096: a granularity of 16 asks for multiples
        // of 65536 bytes.
        if (address == 0 || address % 4096 != 0 || size <= 0 || size % (m_Granularity * 4096) != 0)
            return EMU_ST_INVALID_ARG;
        pipe.m_pRing = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address));
        pipe.m_Size = static_cast<uint32_t>(size);
        // Equal offsets mean an empty ring.
        pipe.m_Host = 0;
        pipe.m_Device = 0;
        request.Out<int32_t>(0, 0);
        return 0;
    }
    case 2:
        // The mode falls back to idle with the ring, so StartOrStop can end a thread that no other
        // pipe needs, and the loops never take an offset modulo a size of zero.
        pipe.m_pRing = nullptr;
        pipe.m_Size = 0;
        pipe.m_Mode = 0;
        return 0;
    case 3:
        request.Out<int32_t>(0, pipe.m_Receive ? 1 : 2);
        request.Out<int32_t>(4, m_Granularity);
        request.Out<int32_t>(8, m_Reserve);
        request.Out<int32_t>(12, pipe.m_Codes[0]);
        return 0;
    case 4:
        request.Out<int32_t>(0, pipe.m_Mode);
        request.Out<int32_t>(4, 0);
        request.Out<int32_t>(8, pipe.m_Errors);
        return 0;
    case 5:
        // A running pipe is not flushed, as its thread moves the device offset itself.
        if (pipe.m_Mode == 2)
            return EMU_ST_BUSY;
        pipe.m_Device = pipe.m_Host;
        return 0;
    case 6:
        if (value < 0 || value > 2)
            return EMU_ST_INVALID_ARG;
        // Running needs a ring, because the transfer loops dereference it and take offsets modulo
        // its size.
        if (value == 2 && pipe.m_pRing == nullptr)
            return EMU_ST_NOT_INITIALIZED;
        pipe.m_Mode = value;
        // Idle restarts a stalled pipe.
        if (value == 0)
        {
            pipe.m_Stalled = false;
            pipe.m_Errors = 0;
        }
        return 0;
    case 7:
    case 9:
        if (pipe.m_pRing == nullptr)
            return EMU_ST_NOT_INITIALIZED;
        // The cast turns a negative offset into a huge one, so one comparison covers both ends.
        // Command 7 is for receive pipes, 9 for transmit pipes.
        if (static_cast<uint32_t>(value) >= pipe.m_Size || value % 4 != 0 || pipe.m_Receive != (request.m_Command == 7))
            return EMU_ST_INVALID_ARG;
        // This has to come before the host offset moves: the check walks the records between the
        // old offset and the new one.
        if (!pipe.m_Receive && m_LateToleranceNs >= 0)
            CheckLate(pipe, static_cast<uint32_t>(value));
        pipe.m_Host = static_cast<uint32_t>(value);
        return 0;
    case 8:
    case 10:
        // Reading where the card has written to takes the pending event.
        if (pipe.m_Receive)
            pipe.m_Event.Taken();
        request.Out<uint32_t>(0, pipe.m_Device);
        return 0;
    case 11:
    case 12:
        if (!request.Has(32))
            return EMU_ST_INVALID_ARG;
        if (request.m_Command == 11)
            pipe.m_Event.Register(request.m_In.data(), request.m_In.size());
        else
            pipe.m_Event.Unregister();
        return 0;
    case 13:
        if (!request.Has(56))
            return EMU_ST_INVALID_ARG;
        // Until a filter is set the vector is empty, and Passes lets nothing through to the pipe.
        pipe.m_Filter.assign(request.m_In.begin(), request.m_In.end());
        return 0;
    default:
        return EMU_ST_NOT_SUPPORTED;
    }
}

int EmuKyNetwork::LinkSpeed() const
{
    if (!m_HostWire)
        return m_LinkSpeed;
    bool running = false;
    return EmuOrbEthernet::FindInterface(m_Mac, &running) != 0 && running ? m_LinkSpeed : NoLink;
}

// Fits threads and sockets to the current pipes. The caller holds the lock and gets it back held,
// but it is released during a join, so references into m_Pipes may be stale afterwards.
void EmuKyNetwork::StartOrStop(std::unique_lock<EmuPiMutex>& lock)
{
    bool receiving = false;
    for (const auto& pipe : m_Pipes)
        receiving = receiving || (pipe.second.m_Mode == 2 && pipe.second.m_Receive);
    // On the loop wire the transmit thread fills the receive rings, so a receive thread is needed
    // for the host wire only.
    receiving = receiving && m_HostWire;
    // The host wire's sockets belong to the namespace of the thread whose
    // request starts the pipe.
    if (receiving && !m_RxThread.joinable())
    {
        // When the socket can't be opened no thread starts, and the next request that gets here
        // with a receiving pipe tries again.
        const int fd = EmuOrbEthernet::OpenOnInterface(m_Mac);
        if (fd >= 0)
        {
            m_RxStop = std::make_shared<bool>(false);
            m_RxThread = std::thread(&EmuKyNetwork::Receive, this, fd, m_RxStop);
        }
    }
    else if (!receiving && m_RxThread.joinable())
    {
        *m_RxStop = true;
        // The handle is moved out before the lock is released, so a request arriving during the
        // join sees no thread and may start a new one. The lock has to go, since the old thread
        // needs it to read its stop flag.
        std::thread old = std::move(m_RxThread);
        lock.unlock();
        old.join();
        lock.lock();
    }
    bool running = false;
    for (const auto& pipe : m_Pipes)
        running = running || (pipe.second.m_Mode == 2 && !pipe.second.m_Receive);
    if (m_HostWire && running && m_TxFd < 0)
        m_TxFd = EmuOrbEthernet::OpenOnInterface(m_Mac);
    else if (!running && m_TxFd >= 0)
    {
        // The transmit thread sends with the lock held, so the descriptor is not in use when it
        // closes here.
        close(m_TxFd);
        m_TxFd = -1;
    }
    if (running && !m_Thread.joinable())
    {
        // Each thread gets its own flag: starting a new one can't revive an old one that is still
        // being joined.
        m_Stop = std::make_shared<bool>(false);
        m_Thread = std::thread(&EmuKyNetwork::Run, this, m_Stop);
    }
    else if (!running && m_Thread.joinable())
    {
        *m_Stop = true;
        m_Wake.notify_all();
        std::thread old = std::move(m_Thread);
        lock.unlock();
        old.join();
        lock.lock();
    }
}

// The lock is held throughout except inside the two waits, so Loop and what it calls can use the
// pipes without locking.
void EmuKyNetwork::Run(std::shared_ptr<bool> stop)
{
    const EmuCpuAccount::CardThread card;
    pthread_setname_np(pthread_self(), "emu nw tx");
    EmuPacing pacing;
    std::unique_lock<EmuPiMutex> lock(m_Mutex);
    while (!*stop)
    {
        const int64_t next = Loop();
        // A commit wakes the thread; without records to wait for, so does
        // the stop.
        if (next == INT64_MAX)
            m_Wake.wait(lock);
        else
            pacing.WaitUntil(lock, m_Wake, next, m_pCard->NowNs(), m_pCard->VideoClock().Factor());
    }
}

// Moves what can be moved now and returns the card time of the next due record, or INT64_MAX when
// only a request can bring more work.
int64_t EmuKyNetwork::Loop()
{
    int64_t next = INT64_MAX;
    if (m_HostWire)
    {
        for (auto& entry : m_Pipes)
            if (!entry.second.m_Receive && entry.second.m_Mode == 2 && entry.second.m_pRing != nullptr &&
                !entry.second.m_Stalled)
                next = std::min(next, SendDue(entry.second));
        return next;
    }
    // The first running receive pipe takes the bytes of all senders.
    Pipe* receiver = nullptr;
    for (auto& pipe : m_Pipes)
        if (pipe.second.m_Receive && pipe.second.m_Mode == 2 && receiver == nullptr)
            receiver = &pipe.second;
    for (auto& entry : m_Pipes)
    {
        Pipe& sender = entry.second;
        if (sender.m_Receive || sender.m_Mode != 2 || sender.m_pRing == nullptr)
            continue;
        // With a size of 4096, the host at 100 and the device at 4000, 196 bytes are available:
        // first 96 up to the ring's end, then 100 from its start.
        uint32_t avail = (sender.m_Size + sender.m_Host - sender.m_Device) % sender.m_Size;
        while (avail > 0)
        {
            uint32_t piece = std::min(avail, sender.m_Size - sender.m_Device);
            if (receiver != nullptr)
            {
                Pipe& to = *receiver;
                const uint32_t used = (to.m_Size + to.m_Device - to.m_Host) % to.m_Size;
                // Four bytes stay free, as a completely full ring would have equal offsets and
                // look empty.
                const uint32_t room = to.m_Size - 4 - used;
                piece = std::min({piece, room, to.m_Size - to.m_Device});
                // The receiver is full, so the rest stays in the sender's ring. The host's next
                // commit of its read offset wakes the thread to go on.
                if (piece == 0)
                    break;
                std::memcpy(to.m_pRing + to.m_Device, sender.m_pRing + sender.m_Device, piece);
                to.m_Device = (to.m_Device + piece) % to.m_Size;
            }
            // Without a receiver the bytes are still consumed, like frames on a wire nobody
            // listens to.
            sender.m_Device = (sender.m_Device + piece) % sender.m_Size;
            avail -= piece;
        }
    }
    return next;
}

//-----------------------------------------------------------------------------
// The host wire

int64_t EmuKyNetwork::SendDue(Pipe& pipe)
{
    // The frames of the due records go out in batches, one system call each.
    constexpr int Batch = 64;
    // Each frame of a batch has its own slot of MaxRecord bytes, because the message headers point
    // into the slots until flush has sent them.
    m_TxBatch.resize(Batch * MaxRecord);
    struct mmsghdr messages[Batch] = {};
    struct iovec io[Batch];
    int count = 0;
    auto flush = [&]() {
        // The send does not block, as the lock is held; frames the socket does not take at once
        // are lost. Without a socket the batch is dropped too.
        if (count > 0 && m_TxFd >= 0)
            sendmmsg(m_TxFd, messages, static_cast<unsigned>(count), MSG_DONTWAIT);
        count = 0;
    };
    // Records that fall due within EarlyNs count as due already.
    const int64_t now = m_pCard->NowNs() + EmuPacing::EarlyNs;
    int64_t next = INT64_MAX;
    for (;;)
    {
        const uint32_t avail = (pipe.m_Size + pipe.m_Host - pipe.m_Device) % pipe.m_Size;
        if (avail < TxDescriptor)
            break;
        // A record may wrap at the ring's end: it is read in one piece.
        uint8_t* record = m_TxBatch.data() + static_cast<size_t>(count) * MaxRecord;
        // Copies from the device offset into the current slot, in two parts where the ring wraps,
        // and leaves the offset alone.
        auto copy = [&](uint32_t bytes) {
            const uint32_t first = std::min(bytes, pipe.m_Size - pipe.m_Device);
            std::memcpy(record, pipe.m_pRing + pipe.m_Device, first);
            std::memcpy(record + first, pipe.m_pRing, bytes - first);
        };
        copy(static_cast<uint32_t>(TxDescriptor));
        const uint32_t length = static_cast<uint32_t>(record[2]) * 8;
        // A record longer than the committed bytes stays in the ring until the host commits the
        // rest. A wrong sync word or a length below the descriptor's gives no way to find the next
        // record, so the queue is emptied.
        if ((record[0] | (record[1] << 8)) != Sync || length < TxDescriptor || length > avail)
        {
            // Not a record: the firmware drops what the host has queued.
            if ((record[0] | (record[1] << 8)) != Sync || length < TxDescriptor)
                pipe.m_Device = pipe.m_Host;
            break;
        }
        // Seconds lie at 12 and nanoseconds at 8: 2 and 500 give 2000000500.
        const int64_t due = static_cast<int64_t>(Le32(record + 12)) * 1000000000 + Le32(record + 8);
        // Records go out in ring order, so one that is not due yet holds back those behind it.
        if (due > now)
        {
            next = due;
            break;
        }
        copy(length);
        // The frame length has 11 bits: 0xDC in byte 3 and 5 in the low bits of byte 4 make 1500.
        const size_t frame = static_cast<size_t>(record[3] | ((record[4] & 0x07) << 8));
        // A frame shorter than an Ethernet header or longer than its record is skipped, but the
        // ring still moves past it.
        if (frame >= 14 && TxDescriptor + frame <= length)
        {
            // This works on the copy in the slot, so the host's ring keeps its bytes.
            IpChecksum::FillFrame(record + TxDescriptor, frame);
            io[count].iov_base = record + TxDescriptor;
            io[count].iov_len = frame;
            messages[count].msg_hdr.msg_iov = &io[count];
            messages[count].msg_hdr.msg_iovlen = 1;
            if (++count == Batch)
                flush();
        }
        pipe.m_Device = (pipe.m_Device + length) % pipe.m_Size;
    }
    // Frames gathered before the loop ended go out now, as the next call reuses the slots.
    flush();
    return next;
}

void EmuKyNetwork::Receive(int fd, std::shared_ptr<bool> stop)
{
    constexpr int Batch = 64;
    constexpr size_t Room = 9018;
    std::vector<uint8_t> buffer(Batch * Room);
    struct sockaddr_ll from[Batch];
    struct iovec io[Batch];
    struct mmsghdr messages[Batch];
    const EmuCpuAccount::CardThread card;
    pthread_setname_np(pthread_self(), "emu nw rx");
    // The card's receiver keeps up with the wire whatever the host does: at
    // the lowest real-time priority where the system allows it, as the
    // transmit thread.
    sched_param param = {};
    param.sched_priority = 1;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    // The pipes that stored records since their event was last raised, and
    // when the card last raised one.
    std::set<int> owed;
    // Starting one interval back lets the first frame raise its event at once.
    auto raised = std::chrono::steady_clock::now() - Moderation;
    for (;;)
    {
        {
            // StartOrStop sets the flag under this lock.
            std::lock_guard<EmuPiMutex> guard(m_Mutex);
            if (*stop)
                break;
        }
        const auto now = std::chrono::steady_clock::now();
        // With no event owed, the thread wakes every 20 ms to look at its stop flag. With one owed
        // it waits out the interval: 200 microseconds after the last event, 300 remain.
        const auto wait = owed.empty() ? std::chrono::nanoseconds(std::chrono::milliseconds(20))
                                       : std::max(std::chrono::nanoseconds(0), raised + Moderation - now);
        const struct timespec timeout = {static_cast<time_t>(wait.count() / 1000000000),
                                         static_cast<long>(wait.count() % 1000000000)};
        struct pollfd ready = {fd, POLLIN, 0};
        const bool arrived = ppoll(&ready, 1, &timeout, nullptr) > 0;
        // The frames waiting now, up to four batches, each taken from the
        // socket without the lock (the host's requests go on meanwhile).
        for (int round = 0; arrived && round < 4; ++round)
        {
            for (int i = 0; i < Batch; ++i)
            {
                io[i].iov_base = buffer.data() + static_cast<size_t>(i) * Room;
                io[i].iov_len = Room;
                // The headers are cleared each round, as the kernel writes its results into them.
                messages[i] = {};
                messages[i].msg_hdr.msg_iov = &io[i];
                messages[i].msg_hdr.msg_iovlen = 1;
                messages[i].msg_hdr.msg_name = &from[i];
                messages[i].msg_hdr.msg_namelen = sizeof(from[i]);
            }
            const int got = recvmmsg(fd, messages, Batch, MSG_DONTWAIT, nullptr);
            std::lock_guard<EmuPiMutex> guard(m_Mutex);
            // A failed call gives -1: the loop is skipped and the round ends below.
            for (int i = 0; i < got; ++i)
                if (from[i].sll_pkttype != PACKET_OUTGOING)
                    Frame(static_cast<const uint8_t*>(io[i].iov_base), messages[i].msg_len, owed);
            if (got < Batch)
                break;
        }
        // One event for each pipe that stored some, at most one per
        // moderation interval (the card's interrupts coalesce).
        std::lock_guard<EmuPiMutex> guard(m_Mutex);
        if (!owed.empty() && std::chrono::steady_clock::now() - raised >= Moderation)
        {
            for (int id : owed)
            {
                // The pipe may have been closed since it stored its record.
                auto it = m_Pipes.find(id);
                if (it != m_Pipes.end())
                    it->second.m_Event.Fire();
            }
            owed.clear();
            raised = std::chrono::steady_clock::now();
        }
    }
    // The thread owns the socket it was given and closes it on the way out.
    close(fd);
}

// A frame goes to each running receive pipe whose filter it passes, as a separate record in each
// ring.
void EmuKyNetwork::Frame(const uint8_t* frame, size_t length, std::set<int>& stored)
{
    EmuOrbEthernet::UdpFrame udp;
    if (!EmuOrbEthernet::ParseUdp(frame, length, udp))
        return;
    for (auto& entry : m_Pipes)
    {
        Pipe& pipe = entry.second;
        if (pipe.m_Receive && pipe.m_Mode == 2 && pipe.m_pRing != nullptr &&
            Passes(pipe, udp.m_Vlan, udp.m_Ipv6, udp.m_pSrc, udp.m_pDst, udp.m_SrcPort, udp.m_DstPort))
        {
            if (m_FrameRecords)
                StoreFrame(pipe, frame, length, udp);
            else
                Store(pipe, udp.m_pPayload, udp.m_Length);
            stored.insert(entry.first);
        }
    }
}

// The IP filter's payload: destination address at 0 (16 bytes), destination
// ports at 16, source address at 22, source ports at 38, the VLAN at 44 and
// the flags at 52 (bit 0 enabled; 1 and 2 a source address of IPv4 or IPv6;
// 3-5 the source ports given; 6 and 7 a destination address; 8-10 the
// destination ports given). An address of zeros and a port 0 take any.
bool EmuKyNetwork::Passes(const Pipe& pipe, int vlan, bool ipv6, const uint8_t* src, const uint8_t* dst,
                          unsigned srcPort, unsigned dstPort) const
{
    const std::vector<uint8_t>& f = pipe.m_Filter;
    if (f.size() < 56)
        return false;
    int32_t flags = 0, filterVlan = 0;
    std::memcpy(&flags, &f[52], 4);
    std::memcpy(&filterVlan, &f[44], 4);
    if ((flags & 1) == 0 || (filterVlan & 0xFFF) != vlan)
        return false;
    const size_t size = ipv6 ? 16 : 4;
    auto addressPasses = [&](int v4Flag, int v6Flag, size_t at, const uint8_t* address) {
        if ((flags & (v4Flag | v6Flag)) == 0)
            return true;
        // Once an address is given, the frame has to be of its IP version, even when the address
        // is all zeros.
        if (((flags & v6Flag) != 0) != ipv6)
            return false;
        return std::all_of(&f[at], &f[at] + size, [](uint8_t b) { return b == 0; }) ||
               std::memcmp(&f[at], address, size) == 0;
    };
    auto portPasses = [&](int firstFlag, size_t at, unsigned port) {
        bool given = false;
        for (int i = 0; i < 3; ++i)
        {
            // The three flags are neighbouring bits and the ports lie 2 bytes apart: for 0x100 and
            // offset 16, flag 0x400 belongs to the port at 20.
            if ((flags & (firstFlag << i)) == 0)
                continue;
            uint16_t value = 0;
            std::memcpy(&value, &f[at + 2 * static_cast<size_t>(i)], 2);
            if (value == 0 || value == port)
                return true;
            given = true;
        }
        // No port given takes any; ports given without a match refuse the frame.
        return !given;
    };
    return addressPasses(0x40, 0x80, 0, dst) && addressPasses(0x2, 0x4, 22, src) && portPasses(0x100, 16, dstPort) &&
           portPasses(0x8, 38, srcPort);
}

void EmuKyNetwork::Store(Pipe& pipe, const uint8_t* payload, size_t length)
{
    const size_t start = 8 + 4 * static_cast<size_t>(PayloadWords);
    // Records are padded to 8 bytes: a payload of 1316 starts at 16, ends at 1332 and makes a
    // record of 1336, stored as 167 units.
    const uint32_t record = static_cast<uint32_t>((start + length + 7) & ~static_cast<size_t>(7));
    if (record > MaxRecord || start + length - 14 > 0x7FF)
        return;
    const uint32_t used = (pipe.m_Size + pipe.m_Device - pipe.m_Host) % pipe.m_Size;
    // A record is stored whole or dropped, and 4 bytes stay free so that a full ring differs from
    // an empty one.
    if (used + record + 4 > pipe.m_Size)
        return;
    uint8_t bytes[MaxRecord] = {};
    // The length field leaves out 14 bytes of the record: for 1316 payload bytes it says 1318.
    const uint32_t l = static_cast<uint32_t>(start + length - 14);
    // A card time below zero is stored as zero, since the fields are unsigned.
    const int64_t now = std::max<int64_t>(m_pCard->NowNs(), 0);
    const uint32_t ns = static_cast<uint32_t>(now % 1000000000);
    const uint32_t seconds = static_cast<uint32_t>(now / 1000000000);
    bytes[0] = bytes[1] = 0xEE;
    bytes[2] = static_cast<uint8_t>(record / 8);
    bytes[3] = static_cast<uint8_t>(l);
    bytes[4] = static_cast<uint8_t>(l >> 8);
    bytes[5] = PayloadWords;
    std::memcpy(bytes + 8, &ns, 4);
    std::memcpy(bytes + 12, &seconds, 4);
    std::memcpy(bytes + start, payload, length);
    const uint32_t first = std::min(record, pipe.m_Size - pipe.m_Device);
    std::memcpy(pipe.m_pRing + pipe.m_Device, bytes, first);
    std::memcpy(pipe.m_pRing, bytes + first, record - first);
    pipe.m_Device = (pipe.m_Device + record) % pipe.m_Size;
}

// Reads without moving an offset; the length must not exceed the ring's size.
void EmuKyNetwork::ReadRing(const Pipe& pipe, uint32_t offset, uint8_t* bytes, uint32_t length)
{
    offset %= pipe.m_Size;
    const uint32_t first = std::min(length, pipe.m_Size - offset);
    std::memcpy(bytes, pipe.m_pRing + offset, first);
    std::memcpy(bytes + first, pipe.m_pRing, length - first);
}

// Writes at the device offset and moves it on; the caller has checked that the record fits.
void EmuKyNetwork::WriteRing(Pipe& pipe, const uint8_t* bytes, uint32_t length)
{
    const uint32_t first = std::min(length, pipe.m_Size - pipe.m_Device);
    std::memcpy(pipe.m_pRing + pipe.m_Device, bytes, first);
    std::memcpy(pipe.m_pRing, bytes + first, length - first);
    pipe.m_Device = (pipe.m_Device + length) % pipe.m_Size;
}

// Looks through newly committed records for one whose time has passed by more than the tolerance.
// It changes only the error and stall state, and the host offset still moves afterwards.
void EmuKyNetwork::CheckLate(Pipe& pipe, uint32_t newHost)
{
    if (pipe.m_pRing == nullptr || pipe.m_Stalled)
        return;
    const int64_t limit = m_pCard->NowNs() - m_LateToleranceNs;
    uint32_t at = pipe.m_Host;
    uint32_t left = (pipe.m_Size + newHost - pipe.m_Host) % pipe.m_Size;
    while (left >= TxDescriptor)
    {
        uint8_t head[TxDescriptor];
        ReadRing(pipe, at, head, TxDescriptor);
        const uint32_t length = static_cast<uint32_t>(head[2]) * 8;
        // Malformed or incomplete records end the check without an error; SendDue deals with them
        // when it reaches them.
        if ((head[0] | (head[1] << 8)) != Sync || length < TxDescriptor || length > left)
            return;
        const int64_t due = static_cast<int64_t>(Le32(head + 12)) * 1000000000 + Le32(head + 8);
        // Only records with this bit set are held to their time.
        if ((head[7] & 0x02) != 0 && due < limit)
        {
            // The firmware refuses the record and everything behind it.
            pipe.m_Errors |= LateTransmit;
            // On the host wire Loop passes over a stalled pipe until the host sets mode 0.
            pipe.m_Stalled = true;
            return;
        }
        at = (at + length) % pipe.m_Size;
        left -= length;
    }
}

void EmuKyNetwork::StoreFrame(Pipe& pipe, const uint8_t* frame, size_t length, const EmuOrbEthernet::UdpFrame& udp)
{
    // The check sequence counts in the length, but its 4 bytes stay zero: a 60-byte frame counts
    // as 64 and, with the prefix, fills a record of 88.
    const size_t withFcs = length + Fcs;
    const uint32_t record = static_cast<uint32_t>((FramePrefix + withFcs + 7) & ~static_cast<size_t>(7));
    if (record > MaxRecord || withFcs > 0x7FF)
        return;
    const uint32_t used = (pipe.m_Size + pipe.m_Device - pipe.m_Host) % pipe.m_Size;
    if (used + record + 4 > pipe.m_Size)
        return;
    uint8_t bytes[MaxRecord] = {};
    const int64_t now = std::max<int64_t>(m_pCard->NowNs(), 0);
    const uint32_t ns = static_cast<uint32_t>(now % 1000000000);
    const uint32_t seconds = static_cast<uint32_t>(now / 1000000000);
    // The UDP header is the 8 bytes before the payload. In an untagged IPv4 frame without options
    // the payload is at 42, so the header lies at 52 in the record and is stored as 13 words.
    const size_t udpOffset = FramePrefix + static_cast<size_t>(udp.m_pPayload - frame) - 8;
    const size_t srcOffset = FramePrefix + static_cast<size_t>(udp.m_pSrc - frame);
    bytes[0] = bytes[1] = 0xEE;
    bytes[2] = static_cast<uint8_t>(record / 8);
    bytes[3] = static_cast<uint8_t>(withFcs);
    // The low three bits are the top of the frame length, the upper five the word offset of the
    // source address: 11 for that same frame, whose address lies at 44.
    bytes[4] = static_cast<uint8_t>(((withFcs >> 8) & 0x07) | ((srcOffset / 4) << 3));
    bytes[5] = static_cast<uint8_t>(udpOffset / 4);
    bytes[6] = udp.m_Ipv6 ? 5 : 3;
    std::memcpy(bytes + 8, &ns, 4);
    std::memcpy(bytes + 12, &seconds, 4);
    std::memcpy(bytes + FramePrefix, frame, length);
    WriteRing(pipe, bytes, record);
}
