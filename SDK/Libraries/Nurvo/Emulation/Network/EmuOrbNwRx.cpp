/*
 * Receives UDP datagrams and writes their transport-stream packets in sequence order into a ring
 * shared with the library. The thread that SetControl starts reads frames in Loop and hands them
 * to Frame, which selects by address, VLAN and port. OnDatagram then stores an RTP packet in
 * m_Waiting or a FEC packet in m_Fecs and calls Drain, which passes packets in order to Deliver
 * and keeps them in m_History for later repairs. Public methods that touch this state lock m_Mutex
 * themselves; private ones other than Loop expect it to be held, since locking it twice would
 * deadlock.
 */
#include "Network/EmuOrbNwRx.h"

#include "Core/EmuCpuAccount.h"
#include "Network/EmuOrbEthernet.h"

#include <linux/if_packet.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

constexpr int Overflow = 0x2;

// The RTP header length of a datagram, 0 when it is no RTP datagram with a
// payload of whole 188- or 204-byte packets.
size_t RtpHeader(const uint8_t* d, size_t n)
{
    // The top two bits must hold RTP version 2. A bare transport-stream datagram starts with 0x47,
    // whose top bits are 01, so it is never taken for RTP.
    if (n < 12 || (d[0] & 0xC0) != 0x80)
        return 0;
    // The low four bits count the 4-byte source identifiers after the fixed header: a first byte
    // of 0x82 gives 12 + 4 * 2 = 20 bytes.
    size_t header = 12 + 4 * static_cast<size_t>(d[0] & 0x0F);
    if ((d[0] & 0x10) != 0)
    {
        if (n < header + 4)
            return 0;
        // An extension has 4 bytes of its own, and the last two of these give the length of the
        // rest in 32-bit words. That length is unchecked here; the comparison with n below rejects
        // one that runs past the datagram.
        header += 4 + 4 * static_cast<size_t>((d[header + 2] << 8) | d[header + 3]);
    }
    if (n <= header)
        return 0;
    const size_t payload = n - header;
    return payload % 188 == 0 || payload % 204 == 0 ? header : 0;
}

} // namespace

// A zero refHz is replaced because Deliver takes m_RefHz as the length of a second: with zero, two
// deliveries on the same tick would divide by zero.
EmuOrbNwRx::EmuOrbNwRx(std::function<uint64_t()> ticks, uint64_t refHz)
    : m_Ticks(std::move(ticks)), m_RefHz(refHz != 0 ? refHz : 54000000)
{
}

EmuOrbNwRx::~EmuOrbNwRx()
{
    // Joins the thread and closes the socket while the members still exist; destroying a joinable
    // std::thread would end the process.
    SetControl(0, -1);
}

void EmuOrbNwRx::SetBuffer(uint8_t* block, int size)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    // Ring writes happen under this same mutex, so once this returns nothing writes to the
    // previous block any more.
    m_pBlock = block;
    m_Size = block != nullptr ? size : 0;
}

void EmuOrbNwRx::SetRingSize(int size)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_RingSize = size;
}

void EmuOrbNwRx::SetPars(const Pars& pars)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    // Replaces the filter list as well, so filters from earlier AddFilter calls are gone and have
    // to be added again afterwards.
    m_Pars = pars;
}

void EmuOrbNwRx::AddFilter(const Filter& filter)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_Pars.m_Filters.push_back(filter);
}

void EmuOrbNwRx::SetMode(int driverMode)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_Mode = driverMode;
}

void EmuOrbNwRx::SetControl(int control, int fd)
{
    std::thread old;
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        // A second start keeps the running thread and its sequence state. The channel owns fd from
        // the call on, so the surplus socket is closed here.
        if (control == 1 && m_Running)
        {
            if (fd >= 0)
                close(fd);
            return;
        }
        m_Stop = true;
        // The thread is moved out and joined without the mutex, because Loop needs the mutex to
        // see m_Stop; joining under the lock would hang.
        old = std::move(m_Thread);
    }
    if (old.joinable())
        old.join();
    std::lock_guard<std::mutex> guard(m_Mutex);
    // Closed only after the join, since Loop polls its copy of the descriptor without the lock and
    // the system could give the number to another file.
    if (m_Fd >= 0)
        close(m_Fd);
    m_Fd = -1;
    m_Running = false;
    if (control != 1)
    {
        if (fd >= 0)
            close(fd);
        return;
    }
    m_Fd = fd;
    m_Stop = false;
    m_Running = true;
    Restart();
    // The new thread blocks on m_Mutex until this method returns, so it sees the descriptor and
    // flags set above.
    m_Thread = std::thread([this]() { Loop(); });
}

void EmuOrbNwRx::Reset()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_Status = m_Latched = 0;
    Restart();
    if (m_pBlock != nullptr)
    {
        // Moves the read offset up to the write offset, which discards unread data without
        // touching the ring's bytes. The thread keeps running and the datagram counters keep their
        // values.
        const int32_t write = __atomic_load_n(reinterpret_cast<int32_t*>(m_pBlock) + 1, __ATOMIC_ACQUIRE);
        __atomic_store_n(reinterpret_cast<int32_t*>(m_pBlock), write, __ATOMIC_RELEASE);
    }
}

// Forgets the sequence state: the next media packet starts a new stream.
void EmuOrbNwRx::Restart()
{
    m_Started = false;
    m_Waiting.clear();
    m_History.clear();
    m_Fecs.clear();
    m_Protected.clear();
    m_Window = DefaultWindow;
}

void EmuOrbNwRx::Flags(int32_t& status, int32_t& latched)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    status = m_Status;
    latched = m_Latched;
}

void EmuOrbNwRx::ClearFlags(int32_t mask)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_Latched &= ~mask;
}

int EmuOrbNwRx::Rate()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_Rate;
}

void EmuOrbNwRx::Counters(uint64_t& received, uint64_t& recovered, uint64_t& lost)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    received = m_Received;
    recovered = m_Recovered;
    lost = m_Lost;
}

void EmuOrbNwRx::Loop()
{
    const EmuCpuAccount::CardThread card;
    pthread_setname_np(pthread_self(), "emu orb nw rx");
    std::vector<uint8_t> buffer(9018);
    // Packets held for a loss are given up after a second without any
    // datagram: late column FEC of a sender that pauses still counts.
    auto lastArrival = std::chrono::steady_clock::now();
    for (;;)
    {
        int fd;
        {
            std::lock_guard<std::mutex> guard(m_Mutex);
            if (m_Stop)
                return;
            fd = m_Fd;
        }
        if (fd < 0)
        {
            usleep(20000);
            continue;
        }
        struct pollfd ready = {fd, POLLIN, 0};
        // The 50 ms timeout bounds how long an idle thread takes to notice m_Stop, and so how long
        // SetControl waits in its join.
        if (poll(&ready, 1, 50) <= 0)
        {
            if (std::chrono::steady_clock::now() - lastArrival >= std::chrono::seconds(1))
                Flush();
            continue;
        }
        lastArrival = std::chrono::steady_clock::now();
        struct sockaddr_ll from = {};
        socklen_t fromLength = sizeof(from);
        // MSG_DONTWAIT keeps the thread from blocking if poll reported data that is no longer
        // there; it would then not get back to the m_Stop check.
        const ssize_t got = recvfrom(fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                     reinterpret_cast<struct sockaddr*>(&from), &fromLength);
        // A packet socket also sees frames the host itself sends on the interface; these did not
        // arrive at the port.
        if (got <= 0 || from.sll_pkttype == PACKET_OUTGOING)
            continue;
        Frame(buffer.data(), static_cast<size_t>(got));
    }
}

void EmuOrbNwRx::Frame(const uint8_t* frame, size_t length)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    EmuOrbEthernet::UdpFrame udp;
    if (!EmuOrbEthernet::ParseUdp(frame, length, udp) || udp.m_Vlan != (m_Pars.m_VlanId & 0xFFF) ||
        udp.m_Ipv6 != m_Pars.m_Ipv6)
        return;
    // IPv4 addresses use the first 4 bytes of the 16-byte arrays, so only those are compared, here
    // and in the filters.
    const size_t addressSize = m_Pars.m_Ipv6 ? 16 : 4;
    if (std::memcmp(udp.m_pDst, m_Pars.m_Ip.data(), addressSize) != 0)
        return;
    const uint8_t* src = udp.m_pSrc;
    const unsigned srcPort = udp.m_SrcPort;
    const unsigned dstPort = udp.m_DstPort;
    // Source filters: with any address given, the source must be one.
    bool filtered = false;
    bool passed = false;
    for (const Filter& filter : m_Pars.m_Filters)
    {
        // An all-zero address marks an unused filter. If all are unused, filtered stays false and
        // any source passes.
        if (std::all_of(filter.m_Ip.begin(), filter.m_Ip.begin() + static_cast<long>(addressSize),
                        [](uint8_t b) { return b == 0; }))
            continue;
        filtered = true;
        if (std::memcmp(filter.m_Ip.data(), src, addressSize) == 0 &&
            (filter.m_Port == 0 || filter.m_Port == srcPort))
            passed = true;
    }
    if (filtered && !passed)
        return;
    if (dstPort == m_Pars.m_Port)
        OnDatagram(MediaStream, udp.m_pPayload, udp.m_Length);
    else if (dstPort == ((m_Pars.m_Port + 2u) & 0xFFFF))
        OnDatagram(ColumnStream, udp.m_pPayload, udp.m_Length);
    else if (dstPort == ((m_Pars.m_Port + 4u) & 0xFFFF))
        OnDatagram(RowStream, udp.m_pPayload, udp.m_Length);
}

void EmuOrbNwRx::Datagram(Stream stream, const uint8_t* payload, size_t length)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    OnDatagram(stream, payload, length);
}

void EmuOrbNwRx::OnDatagram(Stream stream, const uint8_t* payload, size_t length)
{
    // Column and row FEC take the same path, as the packet's own offset and count tell which
    // packets it protects. Drain follows at once because the new packet may repair the one being
    // awaited.
    if (stream != MediaStream)
    {
        AddFec(payload, length);
        Drain(false);
        return;
    }
    ++m_Received;
    const size_t header = RtpHeader(payload, length);
    if (header == 0)
    {
        // Datagrams without a usable RTP header have no order to restore, so whole packets, for
        // example 7 * 188 = 1316 bytes, go straight to the ring.
        if (length > 0 && (length % 188 == 0 || length % 204 == 0))
            Deliver(payload, length);
        return;
    }
    Media(static_cast<uint16_t>((payload[2] << 8) | payload[3]), payload + header, length - header);
}

uint32_t EmuOrbNwRx::Extend(uint16_t seq) const
{
    // The signed 16-bit distance picks the extended number nearest to m_Next, which carries the
    // count across a wrap. With m_Next 0x1FFFE, sequence 0x0001 gives delta 3 and 0x20001, while
    // 0xFFFD gives -1 and 0x1FFFD.
    const int16_t delta = static_cast<int16_t>(seq - static_cast<uint16_t>(m_Next));
    return m_Next + static_cast<uint32_t>(static_cast<int32_t>(delta));
}

void EmuOrbNwRx::Media(uint16_t seq, const uint8_t* payload, size_t length)
{
    if (!m_Started)
    {
        // Start high enough that the first packets' neighbours stay above 0.
        m_Next = 0x10000u + seq;
        m_Highest = m_Next;
        m_Started = true;
    }
    const uint32_t ext = Extend(seq);
    // Drops packets already delivered or given up as well as duplicates still waiting; accepting
    // an older one would leave it in m_Waiting forever, as Drain only moves forward.
    if (ext < m_Next || m_Waiting.count(ext) != 0)
        return;
    m_Waiting[ext].assign(payload, payload + length);
    m_Highest = std::max(m_Highest, ext);
    Drain(false);
}

void EmuOrbNwRx::AddFec(const uint8_t* payload, size_t length)
{
    const size_t header = length >= 12 && (payload[0] & 0xC0) == 0x80
                              ? 12 + 4 * static_cast<size_t>(payload[0] & 0x0F)
                              : 0;
    // Before the first media packet m_Next has no meaning, so Extend could not place the base
    // number of a FEC packet.
    if (header == 0 || length < header + 16 || !m_Started)
        return;
    const uint8_t* h = payload + header;
    Fec fec;
    // The matrix is a base, a step and a count. A column packet with base 100, offset 5 and count
    // 4 protects 100, 105, 110 and 115; a row packet uses offset 1.
    fec.m_Base = Extend(static_cast<uint16_t>((h[0] << 8) | h[1]));
    fec.m_Length = static_cast<uint16_t>((h[2] << 8) | h[3]);
    fec.m_Offset = h[13];
    fec.m_Count = h[14];
    // Only the standard's matrices: L and D up to 20, L x D up to 100.
    if (fec.m_Offset == 0 || fec.m_Count == 0 || fec.m_Offset > MaxFecSpan || fec.m_Count > MaxFecSpan ||
        fec.m_Offset * fec.m_Count > MaxFecMatrix)
        return;
    // A FEC packet that protects only packets already passed on or given up
    // is of no use; one more than a window ahead belongs to no packet held.
    if (fec.Last() < m_Next || fec.m_Base > m_Highest + m_Window || m_Fecs.size() >= MaxFecHeld)
        return;
    for (uint32_t k = 0; k < fec.m_Count; ++k)
        if (m_Protected.count(fec.m_Base + k * fec.m_Offset) >= MaxFecPerPacket)
            return;
    fec.m_Payload.assign(h + 16, payload + length);
    const uint64_t number = m_FecNumber++;
    for (uint32_t k = 0; k < fec.m_Count; ++k)
        m_Protected.emplace(fec.m_Base + k * fec.m_Offset, number);
    // The window only grows until Restart. A 10 x 10 matrix gives 2 * 100 + 64 = 264, while 5 x 10
    // gives 164 and leaves the default of 256.
    m_Window = std::max(m_Window, 2 * fec.m_Offset * fec.m_Count + 64);
    m_Fecs.emplace(number, std::move(fec));
}

// Rebuilds a lost packet from a FEC packet whose other packets are all here.
bool EmuOrbNwRx::Recover(uint32_t seq)
{
    // Looks in m_History too, because column FEC usually needs packets that were delivered before
    // the gap. A packet given up as lost is in neither map, which makes its FEC packets unusable
    // for others.
    auto find = [this](uint32_t s) -> const std::vector<uint8_t>* {
        auto w = m_Waiting.find(s);
        if (w != m_Waiting.end())
            return &w->second;
        auto h = m_History.find(s);
        return h != m_History.end() ? &h->second : nullptr;
    };
    const std::vector<uint8_t>* others[MaxFecSpan];
    const auto protecting = m_Protected.equal_range(seq);
    for (auto p = protecting.first; p != protecting.second; ++p)
    {
        const auto held = m_Fecs.find(p->second);
        if (held == m_Fecs.end())
            continue;
        const Fec& fec = held->second;
        // Only a FEC packet whose other packets are all here is used.
        size_t count = 0;
        for (uint32_t k = 0; k < fec.m_Count; ++k)
        {
            const uint32_t other = fec.m_Base + k * fec.m_Offset;
            if (other == seq)
                continue;
            if (count == MaxFecSpan)
                break;
            others[count] = find(other);
            if (others[count] == nullptr)
                break;
            ++count;
        }
        if (count + 1 != fec.m_Count)
            continue;
        std::vector<uint8_t> data = fec.m_Payload;
        uint16_t length = fec.m_Length;
        for (size_t k = 0; k < count; ++k)
        {
            const std::vector<uint8_t>& packet = *others[k];
            // Xoring the other packets out of the FEC payload leaves the missing one. Packets
            // shorter than the payload count as padded with zeros.
            for (size_t i = 0; i < std::min(packet.size(), data.size()); ++i)
                data[i] ^= packet[i];
            length ^= static_cast<uint16_t>(packet.size());
        }
        // The length field is an xor as well: for three packets of 1316 bytes it holds 1316, and
        // removing two leaves 1316. It is capped at the bytes really present.
        data.resize(std::min<size_t>(length, data.size()));
        m_Waiting[seq] = std::move(data);
        ++m_Recovered;
        return true;
    }
    return false;
}

void EmuOrbNwRx::Drain(bool flush)
{
    if (!m_Started)
        return;
    for (;;)
    {
        auto it = m_Waiting.find(m_Next);
        if (it == m_Waiting.end() && !Recover(m_Next))
        {
            // The empty test must come first: after the highest packet is delivered, m_Next is one
            // above m_Highest and the unsigned difference would wrap. With a window of 256 and
            // m_Next 1000, a highest number of 1256 still waits and 1257 gives the packet up.
            if (m_Waiting.empty() || (!flush && m_Highest - m_Next <= m_Window))
                break;
            ++m_Lost;
            ++m_Next;
            continue;
        }
        it = m_Waiting.find(m_Next);
        Deliver(it->second.data(), it->second.size());
        m_History[m_Next] = std::move(it->second);
        m_Waiting.erase(it);
        ++m_Next;
    }
    while (!m_History.empty() && m_History.begin()->first + 2u * m_Window < m_Next)
        m_History.erase(m_History.begin());
    // A FEC packet goes once the last packet it protects is behind.
    while (!m_Protected.empty() && m_Protected.begin()->first < m_Next)
    {
        const auto fec = m_Fecs.find(m_Protected.begin()->second);
        if (fec != m_Fecs.end() && fec->second.Last() == m_Protected.begin()->first)
            m_Fecs.erase(fec);
        m_Protected.erase(m_Protected.begin());
    }
}

void EmuOrbNwRx::Flush()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    Drain(true);
}

void EmuOrbNwRx::Deliver(const uint8_t* payload, size_t length)
{
    if (m_pBlock == nullptr || m_RingSize <= 0 || 12 + m_RingSize > m_Size || length == 0)
        return;
    const size_t in = length % 188 == 0 ? 188 : 204;
    if (length % in != 0)
        return;
    const size_t packets = length / in;
    // Driver modes: 0 188-byte packets, 1 204-byte packets, else as received.
    const size_t out = m_Mode == 0 ? 188 : m_Mode == 1 ? 204 : in;
    const size_t bytes = packets * out;
    int32_t* header = reinterpret_cast<int32_t*>(m_pBlock);
    int32_t read = __atomic_load_n(header, __ATOMIC_ACQUIRE);
    int32_t write = __atomic_load_n(header + 1, __ATOMIC_ACQUIRE);
    if (read < 0 || read >= m_RingSize)
        read = 0;
    if (write < 0 || write >= m_RingSize)
        write = 0;
    // Bytes not yet read, allowing for a write offset that has wrapped: in a ring of 1000 with
    // read 900 and write 100 the load is 200. One byte always stays free, as equal offsets mean an
    // empty ring.
    const int64_t load = write >= read ? write - read : write - read + m_RingSize;
    if (static_cast<int64_t>(bytes) > m_RingSize - load - 1)
    {
        m_Status |= Overflow;
        m_Latched |= Overflow;
        return;
    }
    m_Status &= ~Overflow;
    uint8_t* ring = m_pBlock + 12;
    uint8_t packet[204];
    for (size_t p = 0; p < packets; ++p)
    {
        const uint8_t* from = payload + p * in;
        // Going from 204 to 188 bytes drops the last 16 bytes; the other way they are filled with
        // zeros.
        std::memcpy(packet, from, std::min(in, out));
        if (out > in)
            std::memset(packet + in, 0, out - in);
        for (size_t i = 0; i < out; ++i)
        {
            ring[write] = packet[i];
            if (++write == m_RingSize)
                write = 0;
        }
    }
    // The release store comes after the copy, so a reader that sees the new offset also sees the
    // whole datagram's packets.
    __atomic_store_n(header + 1, write, __ATOMIC_RELEASE);
    const uint64_t now = m_Ticks();
    m_RateBytes += packets * 188;
    if (m_RateStart == 0 || now < m_RateStart)
        m_RateStart = now;
    else if (now - m_RateStart >= m_RefHz)
    {
        // Bits per second from 188 bytes a packet, whatever size is stored: 5000 packets in
        // exactly one second of ticks are 940000 bytes, or 7520000.
        m_Rate = static_cast<int>(static_cast<double>(m_RateBytes) * 8.0 * static_cast<double>(m_RefHz) /
                                  static_cast<double>(now - m_RateStart));
        m_RateStart = now;
        m_RateBytes = 0;
    }
}
