/*
 * Simulates the stream side of one device port over a UDP socket: an input sends generated or file
 * data to the host at a set rate, and an output puts the host's datagrams in order and plays them
 * out at a rate. Start() binds the socket and starts the thread, which loops in Run() until the
 * destructor stops it. A pass copies the settings, looks at the channel, takes in what arrived and
 * then streams or plays. Control() runs on the caller's thread and meets the loop only in the
 * members under m_Lock; the other stream state belongs to the thread.
 */
#include "StandInEndpoint.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "StandInDevice.h"
#include "StandInVtlp.h"

namespace {

const int Payload = 1024;
// Must divide 65536, so that slot = seq % HistorySlots stays in step when the 16-bit sequence
// number wraps.
const size_t HistorySlots = 8192;
// Bytes an input may send in one pass: 32 payloads, 32,768 bytes.
const uint64_t MaxBurst = 32 * Payload;
const auto RefreshEvery = std::chrono::milliseconds(2);
// While no channel uses the port, the thread looks for one this often rather
// than every millisecond: test runs start many stand-ins whose ports stay
// unused, and their wake-ups would cost a loaded machine much time.
const int IdlePollMs = 20;
const auto InputStatusEvery = std::chrono::milliseconds(100);
const auto OutputStatusEvery = std::chrono::milliseconds(20);
// Status bits of an input: 188-byte packets, clock detected, ASI lock, rate OK.
const uint16_t InputStatusBits = 0x2 | 0x4 | 0x8 | 0x10;

// Base 0 lets control lines use 0x1F as well as 31, but a leading 0 means octal: "010" is 8. Text
// after the number fails the parse, though value has been written by then.
bool ParseNumber(const std::string& text, int64_t& value)
{
    char* end = nullptr;
    value = strtoll(text.c_str(), &end, 0);
    return !text.empty() && *end == '\0';
}

} // namespace

StandInEndpoint::StandInEndpoint(StandInDevice& device, int portNumber, bool output)
    : m_Device(device)
    , m_PortNumber(portNumber)
    , m_Output(output)
{
}

// The thread uses m_Fd and m_Capture, so it is joined before either is closed. It tests m_Stop
// only at the top of its loop, so a stall in progress is waited out. After a failed Start() there
// is no thread to join, but there may be a socket to close.
StandInEndpoint::~StandInEndpoint()
{
    m_Stop = true;
    if (m_Thread.joinable())
        m_Thread.join();
    if (m_Fd >= 0)
        close(m_Fd);
    if (m_Capture != nullptr)
        fclose(m_Capture);
}

bool StandInEndpoint::Start(const std::string& ip, int base, std::string& error)
{
    // With base 5000, port 3 gets 5002 as an input and 5102 as an output. Base 0 passes 0 to
    // bind(), which picks a free port.
    const int port = base == 0 ? 0 : base + (m_Output ? 100 : 0) + m_PortNumber - 1;
    if (port < 0 || port > 65535)
    {
        error = "no UDP port " + std::to_string(port) + " for the stream endpoint of port " +
                std::to_string(m_PortNumber);
        return false;
    }
    // Non-blocking, because Run() reads until recv() fails and Send() does its own waiting. A
    // failed socket() is caught by the test before bind().
    m_Fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int buffer = 4 << 20;
    setsockopt(m_Fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
    setsockopt(m_Fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof(buffer));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    if (m_Fd < 0 || bind(m_Fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0)
    {
        error = "cannot bind the stream endpoint " + ip + ":" + std::to_string(port);
        return false;
    }
    // Read back from the socket, since with base 0 only the kernel knows the port.
    socklen_t length = sizeof(a);
    getsockname(m_Fd, reinterpret_cast<sockaddr*>(&a), &length);
    m_UdpPort = ntohs(a.sin_port);
    m_History.assign(HistorySlots * Payload, 0);
    // -1 marks an empty slot, as no 16-bit sequence number equals it. Both tables must be in place
    // before the thread starts, which uses them without a check.
    m_HistorySeq.assign(HistorySlots, -1);
    m_Thread = std::thread([this] { Run(); });
    return true;
}

std::string StandInEndpoint::Control(const std::vector<std::string>& words)
{
    if (words.empty())
        return "ERROR missing stream command";
    const std::string& cmd = words[0];
    if (cmd == "stall")
    {
        int64_t ms = 0;
        if (words.size() < 2 || !ParseNumber(words[1], ms) || ms < 1 || ms > 10000)
            return "ERROR stall needs a number of milliseconds from 1 to 10000";
        // Called before m_Lock is taken: Stall() locks it itself, and a std::mutex must not be
        // locked twice by one thread.
        return Stall(ms);
    }
    std::lock_guard<std::mutex> lock(m_Lock);
    Settings& s = m_Settings;
    if (cmd == "stats")
    {
        std::ostringstream out;
        out << "stats";
        // Sorted by name. A counter first appears when its event happens, so a missing name means
        // zero.
        for (const auto& kv : m_Stats)
            out << " " << kv.first << "=" << kv.second;
        return out.str();
    }
    if (cmd == "generate")
    {
        s.m_Generate = true;
        s.m_File.reset();
        return "OK";
    }
    if (words.size() < 2)
        return "ERROR " + cmd + " needs a value";
    const std::string& arg = words[1];
    if (cmd == "file" || cmd == "capture")
    {
        if (cmd == "file")
        {
            // Read in one piece: a stream of tens of megabytes byte by byte
            // keeps the control line waiting on a slow build.
            std::ifstream f(arg, std::ios::binary | std::ios::ate);
            if (!f)
                return "ERROR cannot read " + arg;
            const std::streamoff size = f.tellg();
            auto file = std::make_shared<std::vector<uint8_t>>(size > 0 ? static_cast<size_t>(size) : 0);
            f.seekg(0);
            if (!f.read(reinterpret_cast<char*>(file->data()), static_cast<std::streamsize>(file->size())))
                return "ERROR cannot read " + arg;
            // Replaced only after a full read, so a failed command leaves the old source in use.
            // The thread's copy of the settings shares ownership and keeps the old bytes alive
            // until its pass ends.
            s.m_File = std::move(file);
            s.m_Generate = false;
            return "OK";
        }
        // Play() writes the capture under the same lock, so the file cannot be closed in the
        // middle of a write. When the new file cannot be opened, capturing is off.
        if (m_Capture != nullptr)
            fclose(m_Capture);
        m_Capture = fopen(arg.c_str(), "wb");
        return m_Capture != nullptr ? "OK" : "ERROR cannot write " + arg;
    }
    int64_t v = 0;
    if (!ParseNumber(arg, v))
        return "ERROR " + cmd + " needs a number";
    // Clamped for the four chance settings: 1500 becomes 1000, -5 becomes 0. The other commands
    // use v itself.
    const int perMille = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(v, 1000)));
    if (cmd == "rate")
        s.m_Rate = v;
    else if (cmd == "start-seq")
        s.m_StartSeq = static_cast<int>(v & 0xFFFF);
    else if (cmd == "loss")
        s.m_Loss = perMille;
    else if (cmd == "reorder")
        s.m_Reorder = perMille;
    else if (cmd == "duplicate")
        s.m_Duplicate = perMille;
    else if (cmd == "drop")
        s.m_Drop = perMille;
    else if (cmd == "refuse")
        s.m_Refuse = static_cast<int>(v & 0xFFFF);
    else if (cmd == "short")
        s.m_Short = static_cast<int>(v & 0xFFFF);
    else if (cmd == "jump")
        s.m_Jump = static_cast<int>(v);
    else if (cmd == "silence")
        s.m_SilentUntil = Clock::now() + std::chrono::milliseconds(v);
    else if (cmd == "seed")
    {
        // The lowest bit is forced on, so seed 0 becomes 1 and 4 becomes 5: xorshift would stay at
        // zero for good if started there. The flag makes the thread load the seed once instead of
        // restarting the sequence in each pass.
        s.m_Seed = static_cast<uint32_t>(v) | 1;
        s.m_Reseed = true;
    }
    else if (cmd == "status")
    {
        int64_t error = 0;
        if (words.size() < 3 || !ParseNumber(words[2], error))
            return "ERROR status needs bits and an error word";
        s.m_Status = static_cast<uint16_t>(v);
        s.m_Error = static_cast<uint16_t>(error);
    }
    else
        return "ERROR unknown stream command " + cmd;
    return "OK";
}

// A setting of 0 draws no number, so faults that are switched off do not shift the choices of the
// others. At 1000 the answer is always yes, as the remainder is at most 999. Only the stream
// thread may call it, because m_Random has no lock.
bool StandInEndpoint::Chance(int perMille)
{
    if (perMille <= 0)
        return false;
    // xorshift32: the same choices for the same seed.
    m_Random ^= m_Random << 13;
    m_Random ^= m_Random >> 17;
    m_Random ^= m_Random << 5;
    return static_cast<int>(m_Random % 1000) < perMille;
}

// Sends to the host address found at the last look at the channel. Without a channel or a host
// port the datagram is dropped silently, so callers need not check.
void StandInEndpoint::Send(const StandInDatagram& d)
{
    if (!m_Channel.m_Attached || m_Channel.m_Host.sin_port == 0)
        return;
    const std::vector<uint8_t> bytes = d.Encode();
    // A full send buffer is waited for: the stand-in loses nothing itself.
    for (int i = 0; i < 1000; i++)
    {
        // A full buffer gives up to 1000 tries with a wait of at most 1 ms each, about a second in
        // all. Any other error ends the attempt at once.
        if (sendto(m_Fd, bytes.data(), bytes.size(), 0,
                   reinterpret_cast<const sockaddr*>(&m_Channel.m_Host),
                   sizeof(m_Channel.m_Host)) >= 0 ||
            (errno != EAGAIN && errno != ENOBUFS))
            return;
        pollfd p{m_Fd, POLLOUT, 0};
        poll(&p, 1, 1);
    }
}

void StandInEndpoint::SendStatus(Clock::time_point now, const Settings& s, uint16_t seq,
                                 uint32_t load, uint16_t extraStatus)
{
    StandInDatagram d;
    d.m_Status = true;
    d.m_Seq = seq;
    // 54,000 ticks per millisecond.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch());
    // Cut to 32 bits, so the stamp wraps about every 79.5 seconds (2^32 / 54,000 ms).
    d.m_TimeStamp = static_cast<uint32_t>(static_cast<uint64_t>(ms.count()) * 54000u);
    d.m_Load = load;
    d.m_DevStatus = static_cast<uint16_t>(s.m_Status | extraStatus);
    d.m_Error = s.m_Error;
    // An output reports the rate the host set, without the fallback of OutputRate(); an input
    // reports the rate from the control line.
    d.m_A = static_cast<uint32_t>(m_Output ? m_Channel.m_Rate : s.m_Rate);
    // Only RunInput() moves m_BytesSent, so an output reports 0 here.
    d.m_B = static_cast<uint32_t>(m_BytesSent / Payload);
    Send(d);
    // Set also when Send() had nowhere to send, as the callers pace their reports by it.
    m_LastStatus = now;
}

// Thread body. The order within a pass matters: settings, channel, arrivals, then streaming or
// play-out, with ChannelChanges() compared again before each use so that no step works on a
// channel the host has already changed.
void StandInEndpoint::Run()
{
    uint8_t buffer[2048];
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (!m_Output)
            m_Settings.m_Status = InputStatusBits;
    }
    while (!m_Stop)
    {
        pollfd p{m_Fd, POLLIN, 0};
        poll(&p, 1, m_Channel.m_Attached ? 1 : IdlePollMs);
        Settings s;
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            s = m_Settings;
            // Cleared under the lock that covers the copy, so a seed or jump command acts in one
            // pass only. A jump picked up while nothing streams is used up without effect.
            m_Settings.m_Reseed = false;
            m_Settings.m_Jump = 0;
        }
        if (s.m_Reseed)
            m_Random = s.m_Seed;
        // The channel's settings are read before what arrived is taken.
        const Clock::time_point now = Clock::now();
        // Arrived data forces a look even within the 2 ms, since the host may have set up the
        // channel just before sending.
        if (now - m_LastRefresh >= RefreshEvery || (p.revents & POLLIN))
            LookAtChannel(now, s);
        StallWhenAsked();
        for (;;)
        {
            // Empties the socket in one pass; with nothing left, the non-blocking recv() fails and
            // ends the loop.
            const ssize_t n = recv(m_Fd, buffer, sizeof(buffer), 0);
            if (n < 0)
                break;
            // The host may have changed the channel between the look and
            // this datagram, which it sent after the change: the datagram
            // is taken under the settings it was sent for.
            if (m_Device.ChannelChanges() != m_SeenChanges)
                LookAtChannel(now, s);
            StandInDatagram d;
            if (d.Decode(buffer, static_cast<int>(n)))
                Received(d, s);
        }
        // Silence holds back streaming, play-out and status reports. Arrivals were already taken
        // above, and packet requests answered there.
        if (now < s.m_SilentUntil)
            continue;
        // It plays under the host's last settings, too.
        if (m_Device.ChannelChanges() != m_SeenChanges)
            LookAtChannel(now, s);
        if (m_Output)
            RunOutput(now, s);
        else
            RunInput(now, s);
    }
}

void StandInEndpoint::LookAtChannel(Clock::time_point now, const Settings& s)
{
    // Read before the settings: a change that comes in between leaves the stored count behind the
    // device's, and the next comparison looks again. Read afterwards, such a change would go
    // unnoticed.
    const uint64_t changes = m_Device.ChannelChanges();
    // A device plays in real time: what was due when the host first changed
    // a playing channel went out before the change, also when this thread
    // stood still since.
    Clock::time_point changed;
    // Plays under the old channel up to the moment of the first change not yet seen, so the old
    // m_Channel must still be in place here. Control 3 is the playing state, as in RunOutput().
    if (m_Output && changes != m_SeenChanges && m_Channel.m_Attached && m_Channel.m_Control == 3 &&
        OutputRate(s) > 0 && m_Device.ChannelChangeTime(m_SeenChanges + 1, changed))
        Play(changed, OutputRate(s));
    m_LastRefresh = now;
    m_SeenChanges = changes;
    std::map<std::string, int64_t> v;
    Channel c;
    // Names missing from the map read as 0 through operator[], which leaves control and rate at
    // their idle values.
    c.m_Attached = m_Device.ChannelSettings(m_PortNumber, m_Output, v);
    c.m_Host.sin_family = AF_INET;
    c.m_Host.sin_addr.s_addr = htonl(static_cast<uint32_t>(v["HostIp"]));
    c.m_Host.sin_port = htons(static_cast<uint16_t>(v["HostPort"]));
    c.m_Control = v[m_Output ? "TxControl" : "RxControl"];
    c.m_Rate = v["TsRate"];
    c.m_Clears = v["Clears"];
    c.m_Id = c.m_Attached ? v["ChannelId"] : -1;
    // A channel attached anew starts from a clear port, also when the
    // detach of the one before went by between two looks.
    if (m_Output && (c.m_Id != m_Channel.m_Id || c.m_Clears != m_Channel.m_Clears))
        ClearOutput();
    m_Channel = c;
}

void StandInEndpoint::StallWhenAsked()
{
    int ms = 0;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // Takes the request and resets it to 0 in one step, and that 0 is what Stall() waits for.
        // The sleep comes after the lock is released, so control lines are still answered during a
        // stall.
        std::swap(ms, m_StallMs);
    }
    if (ms <= 0)
        return;
    m_StallBegan.notify_all();
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Hands the request to the stream thread and returns once the stall has begun, not when it is
// over. The wait releases m_Lock, without which the thread could not take the request.
std::string StandInEndpoint::Stall(int64_t ms)
{
    std::unique_lock<std::mutex> lock(m_Lock);
    m_StallMs = static_cast<int>(ms);
    if (m_StallBegan.wait_for(lock, std::chrono::seconds(5), [this] { return m_StallMs == 0; }))
        return "OK";
    // Withdrawn, so that a late thread does not stall after the caller was told it failed.
    m_StallMs = 0;
    return "ERROR the stream thread did not stall";
}

// Packets of 188 bytes do not fill a payload evenly: 1024 is 5 * 188 + 84, so the first payload
// ends 84 bytes into the sixth packet. m_GenOffset and m_GenPacket carry that position to the next
// call.
void StandInEndpoint::NextPayload(uint8_t* payload)
{
    int done = 0;
    while (done < Payload)
    {
        // Packets of PID 0x100 with their continuity counter; the payload
        // bytes count on from the packet number.
        const uint64_t k = m_GenPacket;
        const int at = m_GenOffset;
        uint8_t byte;
        if (at == 0)
            byte = 0x47;
        else if (at == 1)
            byte = 0x01;
        else if (at == 2)
            byte = 0x00;
        else if (at == 3)
            byte = static_cast<uint8_t>(0x10 | (k & 0x0F));
        else
            byte = static_cast<uint8_t>(k * 7 + static_cast<uint64_t>(at));
        payload[done++] = byte;
        if (++m_GenOffset == 188)
        {
            m_GenOffset = 0;
            m_GenPacket++;
        }
    }
}

// Streams while the channel is attached with control 1, a source has data and the rate is above 0;
// otherwise the stream counts as stopped, and the next start takes its sequence number from the
// settings again.
void StandInEndpoint::RunInput(Clock::time_point now, Settings& s)
{
    const bool source = s.m_Generate || (s.m_File && m_FilePos < s.m_File->size());
    if (m_Channel.m_Attached && m_Channel.m_Control == 1 && source && s.m_Rate > 0)
    {
        if (!m_Streaming)
        {
            m_Streaming = true;
            m_StreamStart = now;
            m_BytesSent = 0;
            m_NextSeq = static_cast<uint16_t>(s.m_StartSeq);
        }
        if (s.m_Jump != 0)
            m_NextSeq = static_cast<uint16_t>(m_NextSeq + s.m_Jump);
        const double seconds = std::chrono::duration<double>(now - m_StreamStart).count();
        // Bytes owed since the start, not since the last pass, so rounding does not add up. At
        // 8,000,000 bit/s, half a second makes 500,000.
        uint64_t due = static_cast<uint64_t>(seconds * static_cast<double>(s.m_Rate) / 8);
        // After a stall the stream catches up in small steps, not in one
        // burst that no receive buffer holds.
        if (due > m_BytesSent + MaxBurst)
        {
            // Moves the start later by the time the excess bytes take, which removes them from the
            // schedule. With 200,000 due and 100,000 sent at 8 Mbit/s, 67,232 bytes are too many
            // and the start moves by 67.232 ms.
            m_StreamStart += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                static_cast<double>(due - m_BytesSent - MaxBurst) * 8 / static_cast<double>(s.m_Rate)));
            due = m_BytesSent + MaxBurst;
        }
        // Only whole payloads go out; a remainder stays due for a later pass.
        while (m_BytesSent + Payload <= due)
        {
            uint8_t payload[Payload];
            if (s.m_Generate)
                NextPayload(payload);
            else
            {
                const std::vector<uint8_t>& file = *s.m_File;
                if (m_FilePos >= file.size())
                    break;
                // The last piece is padded with zeros: a file of 1500 bytes gives one full
                // payload, then 476 bytes and 548 zeros.
                const size_t n = std::min<size_t>(Payload, file.size() - m_FilePos);
                std::memset(payload, 0, sizeof(payload));
                std::memcpy(payload, file.data() + m_FilePos, n);
                m_FilePos += n;
            }
            const uint16_t seq = m_NextSeq++;
            const size_t slot = seq % HistorySlots;
            // Stored before any fault is applied, so that a lost or shortened datagram can be
            // resent whole.
            std::memcpy(&m_History[slot * Payload], payload, Payload);
            m_HistorySeq[slot] = seq;
            m_BytesSent += Payload;

            StandInDatagram d;
            d.m_Flags = 0x10;
            d.m_Seq = seq;
            d.m_pPayload = payload;
            d.m_PayloadLength = Payload;
            // Held for one datagram at a time, which lets control lines in between two of them.
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Stats["sent"]++;
            // Received() refuses the same number when it is requested, so the host cannot get this
            // datagram at all.
            if (seq == s.m_Refuse || Chance(s.m_Loss))
            {
                m_Stats["lost"]++;
                continue;
            }
            if (seq == s.m_Short)
            {
                d.m_PayloadLength = 1000;
                m_Stats["short"]++;
            }
            const std::vector<uint8_t> bytes = d.Encode();
            if (!m_Holding && Chance(s.m_Reorder))
            {
                // Kept as encoded bytes, because d points at the local payload, which is gone in
                // the next round. Only one datagram is held at a time; it follows the next one
                // that is really sent, so a loss in between prolongs the wait.
                m_Held = bytes;
                m_Holding = true;
                m_Stats["reordered"]++;
                continue;
            }
            Send(d);
            if (Chance(s.m_Duplicate))
            {
                Send(d);
                m_Stats["duplicated"]++;
            }
            if (m_Holding)
            {
                StandInDatagram held;
                held.Decode(m_Held.data(), static_cast<int>(m_Held.size()));
                Send(held);
                m_Holding = false;
            }
        }
    }
    else
        m_Streaming = false;
    if (m_Channel.m_Attached && now - m_LastStatus >= InputStatusEvery)
        SendStatus(now, s, static_cast<uint16_t>(m_NextSeq - 1), 0, 0);
}

// Forgets the data, the gaps and the place in the sequence, so the next datagram taken sets a new
// starting number. Needs no lock, as only the stream thread uses these members.
void StandInEndpoint::ClearOutput()
{
    m_Buffer.clear();
    m_Stash.clear();
    m_Requested.clear();
    m_HaveExpected = false;
    m_PlayedAny = false;
    m_UnderflowPending = false;
    m_PlayStart = Clock::now();
    m_PlayedSinceStart = 0;
}

// Takes one datagram: an input resends what the host asks for, an output queues data and asks for
// what is missing. m_Lock is held throughout for the counters, so nothing called from here may
// lock it.
void StandInEndpoint::Received(const StandInDatagram& d, const Settings& s)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (!m_Output)
    {
        // Packet requests are answered from the history, but for the one
        // datagram that is refused.
        if (!(d.m_Flags & 0x20))
            return;
        m_Stats["requests"]++;
        const size_t slot = d.m_Seq % HistorySlots;
        // Numbers 5 and 8197 share slot 5, and the slot holds the later one. The stored number
        // must match, or the host would get the wrong payload.
        if (d.m_Seq == s.m_Refuse || m_HistorySeq[slot] != d.m_Seq)
        {
            m_Stats["refused"]++;
            return;
        }
        StandInDatagram again;
        again.m_Flags = 0x10 | 0x100;
        again.m_Seq = d.m_Seq;
        again.m_pPayload = &m_History[slot * Payload];
        again.m_PayloadLength = Payload;
        Send(again);
        m_Stats["resent"]++;
        return;
    }
    if (!(d.m_Flags & 0x10) || d.m_PayloadLength != Payload || d.m_pPayload == nullptr)
    {
        if (d.m_Flags & 0x40)
            m_Stats["keep-alives"]++;
        return;
    }
    m_Stats["received"]++;
    // Repeats are exempt from the drop chance, so a dropped datagram can be recovered by its
    // request.
    if (d.m_Flags & 0x100)
        m_Stats["repeats"]++;
    else if (Chance(s.m_Drop))
    {
        m_Stats["dropped"]++;
        return;
    }
    if (m_Channel.m_Control == 0)
        return;     // idle: nothing is taken
    if (!m_HaveExpected)
    {
        m_HaveExpected = true;
        m_Expected = d.m_Seq;
    }
    // The signed 16-bit distance works across the wrap: expecting 65535, number 2 is 3 ahead,
    // while 65533 is -2, already taken. Numbers behind, or more than 4096 ahead, are ignored.
    const int ahead = static_cast<int16_t>(static_cast<uint16_t>(d.m_Seq - m_Expected));
    if (ahead < 0 || ahead > 4096)
        return;
    if (ahead > 0)
    {
        m_Stash[d.m_Seq].assign(d.m_pPayload, d.m_pPayload + Payload);
        // Asks for each missing number once. Expecting 10, the arrival of 13 requests 10, 11 and
        // 12; when 14 follows, those are marked and 13 is stashed, so nothing more is sent.
        for (uint16_t missing = m_Expected; missing != d.m_Seq; missing++)
        {
            if (m_Stash.count(missing) || m_Requested[missing])
                continue;
            m_Requested[missing] = true;
            StandInDatagram request;
            request.m_Flags = 0x20;
            request.m_Seq = missing;
            Send(request);
            m_Stats["requested"]++;
        }
        return;
    }
    m_Buffer.insert(m_Buffer.end(), d.m_pPayload, d.m_pPayload + Payload);
    // The mark must go, or the same number could not be requested again after the sequence wraps.
    m_Requested.erase(m_Expected);
    m_Expected++;
    // The datagram filled a gap, so the stashed ones that now follow without a break move to the
    // buffer too.
    for (auto it = m_Stash.find(m_Expected); it != m_Stash.end(); it = m_Stash.find(m_Expected))
    {
        m_Buffer.insert(m_Buffer.end(), it->second.begin(), it->second.end());
        m_Stash.erase(it);
        m_Requested.erase(m_Expected);
        m_Expected++;
    }
}

// Plays what is due at `now`, which is the time of the pass or, from LookAtChannel(), the earlier
// time of a host change.
void StandInEndpoint::Play(Clock::time_point now, int64_t rate)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (m_Buffer.empty())
    {
        // m_PlayedAny is reset here, so running dry counts as one underflow however long it lasts.
        if (m_PlayedAny)
        {
            m_UnderflowPending = true;
            m_PlayedAny = false;
            m_Stats["underflows"]++;
        }
        // The clock restarts while the buffer is empty, so data that comes later is not rushed out
        // for the time without any.
        m_PlayStart = now;
        m_PlayedSinceStart = 0;
        return;
    }
    // A clear since `now` was taken starts the play-out later than `now`.
    if (now <= m_PlayStart)
        return;
    const double seconds = std::chrono::duration<double>(now - m_PlayStart).count();
    const uint64_t due = static_cast<uint64_t>(seconds * static_cast<double>(rate) / 8);
    // Also keeps the unsigned subtraction below from wrapping when a lowered rate makes less due
    // than was already played.
    if (due <= m_PlayedSinceStart)
        return;
    const size_t n = std::min<size_t>(m_Buffer.size(), due - m_PlayedSinceStart);
    if (m_Capture != nullptr)
    {
        std::vector<uint8_t> out(m_Buffer.begin(), m_Buffer.begin() + static_cast<long>(n));
        fwrite(out.data(), 1, out.size(), m_Capture);
        fflush(m_Capture);
    }
    m_Buffer.erase(m_Buffer.begin(), m_Buffer.begin() + static_cast<long>(n));
    m_PlayedSinceStart += n;
    m_PlayedAny = true;
    m_Stats["played"] += n;
}

int64_t StandInEndpoint::OutputRate(const Settings& s) const
{
    return m_Channel.m_Rate > 0 ? m_Channel.m_Rate : s.m_Rate;
}

// Detached or control 0 empties the port in each pass, and control 3 plays. With other values
// Received() goes on buffering while the play clock is held at `now`, so play-out later starts
// with nothing overdue.
void StandInEndpoint::RunOutput(Clock::time_point now, const Settings& s)
{
    const int64_t rate = OutputRate(s);
    if (!m_Channel.m_Attached || m_Channel.m_Control == 0)
        ClearOutput();
    else if (m_Channel.m_Control == 3 && rate > 0)
        Play(now, rate);
    else
    {
        m_PlayStart = now;
        m_PlayedSinceStart = 0;
    }
    if (m_Channel.m_Attached && now - m_LastStatus >= OutputStatusEvery)
    {
        uint16_t extra = 0;
        uint32_t load;
        uint16_t seq;
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            if (m_UnderflowPending)
                extra = 0x200;
            // The underflow bit goes out in one status report and is then cleared.
            m_UnderflowPending = false;
            load = static_cast<uint32_t>(m_Buffer.size());
            // The last number taken in order, or 0 before the first datagram.
            seq = m_HaveExpected ? static_cast<uint16_t>(m_Expected - 1) : 0;
        }
        SendStatus(now, s, seq, load, extra);
    }
}
