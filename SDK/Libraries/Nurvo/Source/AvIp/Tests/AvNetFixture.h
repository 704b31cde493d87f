// What the network tests of the AV-over-IP FIFOs share: the emulated
// AV-over-IP card (/dev/KyPcie5) with port 1's interface in one namespace
// and port 2's in another, joined by a veth pair; a capture of one side's
// frames into a pcap file while they come; the packets of a capture decoded
// by tshark and the independent payload-header decoder (AvWireHeaders.py);
// and the hashes the decoder prints.
#ifndef NURVO_AVIP_TESTS_AVNETFIXTURE_H
#define NURVO_AVIP_TESTS_AVNETFIXTURE_H

#include "AvNetPair.h"
#include "AvPacketTimes.h"
#include "DefaultCards.h"
#include "EmulationFixture.h"
#include "NetNamespace.h"
#include "PeerProgram.h"
#include "TestFiles.h"
#include "ThreadCpu.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// An unoptimised (sanitized) build takes about a second for what the card
// sends of a video frame: its network video tests run the card's clock
// slower and send fewer frames.
#ifdef NDEBUG
constexpr bool AvSlowBuild = false;
#else
constexpr bool AvSlowBuild = true;
#endif

// Device eth1 (MAC macA, subnet.1) of one namespace joined to eth2 (MAC
// macB, subnet.2) of another by a veth pair, multicast routed to each.
inline ::testing::AssertionResult AvJoin(NetNamespace& a, const char* macA, NetNamespace& b, const char* macB,
                                         const std::string& subnet)
{
    std::string error;
    if (!AvJoinNamespaces(a, macA, b, macB, subnet, error))
        return ::testing::AssertionFailure() << error;
    return ::testing::AssertionSuccess();
}

// The card's two network ports in namespaces of their own: port 1 (eth1,
// 10.79.1.1) in m_Tx, port 2 (eth2, 10.79.1.2) in m_Rx; multicast routed to
// each.
class AvFifoNet : public EmulationFixture
{
protected:
    void SetUp() override
    {
        EmulationFixture::SetUp();
        NURVO_REQUIRE_NET_NAMESPACES();
        ASSERT_TRUE(NetNamespace::MakeEach({&m_Tx, &m_Rx}));
        ASSERT_TRUE(AvJoin(*m_Tx, "02:4e:56:00:05:01", *m_Rx, "02:4e:56:00:05:02", "10.79.1"));
        ASSERT_EQ(NURVO_OK, m_Device.AttachToSerial(KyPcie5Serial));
    }
    void TearDown() override
    {
        m_Device.Detach();
        EmulationFixture::TearDown();
    }
    KyTimeOfDay Now()
    {
        KyTimeOfDay now;
        EXPECT_EQ(NURVO_OK, m_Device.GetTimeOfDay(now));
        return now;
    }

    std::unique_ptr<NetNamespace> m_Tx;
    std::unique_ptr<NetNamespace> m_Rx;
    KyDevice m_Device;
};

// The stream of the tests: 239.10.1.1, a port, payload type 96.
inline AvFifo::IpPars AvStreamPars(int port = 5004, int payloadType = 96)
{
    AvFifo::IpPars pars;
    const unsigned char group[4] = {239, 10, 1, 1};
    std::memcpy(pars.Ip, group, 4);
    pars.Port = port;
    pars.RtpPayloadType = payloadType;
    return pars;
}

// A video receiver of a port (1-based) in an output format with eight frames
// in circulation, started on the stream.
inline void AvStartVideoRx(AvFifo::RxFifo& rx, KyDevice& device, int port, int format,
                           const AvFifo::IpPars& pars = AvStreamPars())
{
    rx.Attach(&device, port);
    AvFifo::St2110::RxConfigVideo config;
    config.OutputFormat = format;
    rx.Configure(config);
    rx.SetMaxSize(8);
    rx.SetIpPars(pars);
    rx.Start();
}

// Bytes of a seeded random sequence.
inline std::vector<unsigned char> AvRandomBytes(size_t bytes, unsigned seed)
{
    std::vector<unsigned char> out(bytes);
    std::mt19937 random(seed);
    for (unsigned char& b : out)
        b = static_cast<unsigned char>(random());
    return out;
}

// The tag of a frame that AvWriteFrames wrote tagged: its call's number in
// its first four bytes, least significant first.
inline uint32_t AvFrameTag(const unsigned char* data)
{
    return static_cast<uint32_t>(data[0] | data[1] << 8 | data[2] << 16) | static_cast<uint32_t>(data[3]) << 24;
}
inline void AvPutFrameTag(unsigned char* data, uint32_t tag)
{
    for (int i = 0; i < 4; ++i)
        data[i] = static_cast<unsigned char>(tag >> (8 * i));
}

// Writes calls (frames, or fields alternating from 0) of the sources, looped,
// at the card times, each with the time stamp of its time; a full pool is
// waited out, and the writing ends when the pipe stalled on a record written
// after its time (the caller sees that in what was sent). Tagged, each call's
// first four bytes are its tag instead, so that a receiver's frame names the
// call it came from.
inline void AvWriteFrames(AvFifo::TxFifo& tx, const std::vector<const std::vector<unsigned char>*>& sources,
                          const std::vector<KyTimeOfDay>& times,
                          const std::function<uint32_t(const KyTimeOfDay&)>& stamp, bool fields, bool tagged = false)
{
    for (size_t c = 0; c < times.size(); ++c)
    {
        const std::vector<unsigned char>& source = *sources[c % sources.size()];
        AvFifo::Frame frame;
        for (int tries = 0; frame.Data == nullptr && tries < 30000; ++tries)
        {
            try
            {
                frame = tx.GetFrameFromMemPool(static_cast<int>(source.size()));
            }
            catch (const AvFifo::Exception&)
            {
                try
                {
                    tx.GetFifoLoad();
                }
                catch (const AvFifo::Exception&)
                {
                    return;  // stalled: nothing more is sent
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        ASSERT_NE(nullptr, frame.Data) << "no free frame for call " << c;
        std::memcpy(frame.Data, source.data(), source.size());
        if (tagged && source.size() >= 4)
            AvPutFrameTag(frame.Data, static_cast<uint32_t>(c));
        frame.Size = static_cast<int>(source.size());
        frame.Tod = times[c];
        frame.RtpTimestamp = stamp(times[c]);
        frame.Field = fields ? static_cast<int>(c % 2) : 0;
        tx.Write(frame);
    }
}

// The threads of this process born since an earlier reading (after a
// FIFO's start: its worker thread and the emulated card's threads).
inline std::map<std::string, ThreadCpu> AvThreadsBornSince(const std::map<std::string, ThreadCpu>& before)
{
    std::map<std::string, ThreadCpu> born;
    for (const auto& t : ThreadCpuById())
        if (before.count(t.first) == 0)
            born.insert(t);
    return born;
}

// Of the threads of a reading (AvThreadsBornSince after a FIFO's start: its
// worker thread), those that still live and are not the emulated card's
// ("emu ...", a name they give themselves once they run).
inline ThreadFilter AvFifoThreadsOf(const std::map<std::string, ThreadCpu>& threads)
{
    return [threads](const std::string& id, const ThreadCpu& t) {
        return threads.count(id) != 0 && t.m_Name.compare(0, 4, "emu ") != 0;
    };
}

// What a receiver handed out of a stream of tagged calls: how many came, how
// many never came, and the first frame that was not the bytes of the call
// its tag names (or the read that failed).
struct AvTaggedStream
{
    int m_Delivered = 0;
    int m_Lost = 0;
    std::string m_Error;
};

// Reads the frames of a stream of tagged calls (AvWriteFrames) until the last
// call came, or until a read found nothing for a second once the card's
// clock (now) has passed end: each frame must be the call its tag names (its
// source behind the tag), the tags rising; the calls skipped and those that
// never came count as lost.
inline AvTaggedStream AvReadTagged(AvFifo::RxFifo& rx, int calls,
                                   const std::function<const std::vector<unsigned char>&(uint32_t)>& sourceOf,
                                   const std::function<KyTimeOfDay()>& now, const KyTimeOfDay& end)
{
    AvTaggedStream stream;
    uint32_t next = 0;
    while (next < static_cast<uint32_t>(calls))
    {
        AvFifo::Frame got;
        try
        {
            got = rx.Read(1000);
        }
        catch (const AvFifo::Exception& e)
        {
            if (std::string(e.what()) != "Timeout")
            {
                stream.m_Error = std::string(e.what()) + " after call " + std::to_string(next);
                break;
            }
            if (static_cast<unsigned long long>(now()) > static_cast<unsigned long long>(end))
                break;
            continue;
        }
        const uint32_t tag = got.Size >= 4 ? AvFrameTag(got.Data) : UINT32_MAX;
        if (tag < next || tag >= static_cast<uint32_t>(calls))
            stream.m_Error = "a frame of " + std::to_string(got.Size) + " bytes tagged " + std::to_string(tag) +
                             " after call " + std::to_string(next);
        else
        {
            const std::vector<unsigned char>& source = sourceOf(tag);
            if (static_cast<size_t>(got.Size) != source.size() ||
                std::memcmp(got.Data + 4, source.data() + 4, source.size() - 4) != 0)
                stream.m_Error = "call " + std::to_string(tag) + " came with other bytes (" +
                                 std::to_string(got.Size) + " of " + std::to_string(source.size()) + ")";
        }
        rx.ReturnToMemPool(got);
        if (!stream.m_Error.empty())
            break;
        stream.m_Lost += static_cast<int>(tag - next);
        ++stream.m_Delivered;
        next = tag + 1;
    }
    stream.m_Lost += calls - static_cast<int>(next);
    return stream;
}

// The frames that arrive on a device of a namespace, written to a pcap file
// by a thread while they come (the socket keeps room for many video frames);
// with a limit, the capture ends by itself after the first that many.
class AvWireCapture
{
public:
    AvWireCapture(NetNamespace& ns, const std::string& device, const std::string& path, int limit = 0)
        : m_Path(path),
          // The VLAN tag that the kernel takes off comes as auxiliary data.
          m_Fd(AvOpenCaptureSocket(ns, device, 256 << 20, SOL_PACKET, PACKET_AUXDATA)), m_Limit(limit)
    {
        if (m_Fd < 0)
            return;
        m_Thread = std::thread([this]() { Drain(); });
    }
    ~AvWireCapture()
    {
        Stop();
        std::remove(m_Path.c_str());
    }
    bool Ok() const { return m_Fd >= 0; }
    // Ends the capture once the socket has been empty for a while (at most
    // 10 s after the call); the frames written.
    int Stop()
    {
        m_Stop = true;
        if (m_Thread.joinable())
            m_Thread.join();
        if (m_Fd >= 0)
            close(m_Fd);
        m_Fd = -1;
        return m_Frames;
    }
    const std::string& Path() const { return m_Path; }

private:
    void Drain()
    {
        std::ofstream file(m_Path, std::ios::binary | std::ios::trunc);
        const uint32_t header[6] = {0xa1b2c3d4, 0x00040002, 0, 0, 65535, 1};
        file.write(reinterpret_cast<const char*>(header), sizeof(header));
        std::vector<char> frame(65536);
        int idle = 0;
        std::chrono::steady_clock::time_point stopped;
        for (;;)
        {
            if (m_Stop)
            {
                if (idle >= 10)
                    break;
                const auto now = std::chrono::steady_clock::now();
                if (stopped == std::chrono::steady_clock::time_point())
                    stopped = now;
                else if (now - stopped > std::chrono::seconds(10))
                    break;
            }
            pollfd ready = {m_Fd, POLLIN, 0};
            if (poll(&ready, 1, 20) <= 0)
            {
                ++idle;
                continue;
            }
            idle = 0;
            iovec io = {frame.data() + 4, frame.size() - 4};
            alignas(cmsghdr) char control[256];
            msghdr message = {};
            message.msg_iov = &io;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof(control);
            ssize_t n = recvmsg(m_Fd, &message, MSG_DONTWAIT);
            if (n <= 0)
                continue;
            // The frame from 4 bytes on; a tag taken off goes back behind
            // the MAC addresses.
            char* at = frame.data() + 4;
            for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c))
            {
                if (c->cmsg_level != SOL_PACKET || c->cmsg_type != PACKET_AUXDATA || n < 12)
                    continue;
                tpacket_auxdata aux;
                std::memcpy(&aux, CMSG_DATA(c), sizeof(aux));
                if ((aux.tp_status & TP_STATUS_VLAN_VALID) == 0)
                    continue;
                std::memmove(frame.data(), at, 12);
                at = frame.data();
                const uint16_t tpid = (aux.tp_status & TP_STATUS_VLAN_TPID_VALID) != 0 ? aux.tp_vlan_tpid : 0x8100;
                const unsigned char tag[4] = {static_cast<unsigned char>(tpid >> 8), static_cast<unsigned char>(tpid),
                                              static_cast<unsigned char>(aux.tp_vlan_tci >> 8),
                                              static_cast<unsigned char>(aux.tp_vlan_tci)};
                std::memcpy(at + 12, tag, 4);
                n += 4;
            }
            const auto now = std::chrono::system_clock::now().time_since_epoch();
            const uint32_t record[4] = {
                static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count()),
                static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(now).count() % 1000000),
                static_cast<uint32_t>(n), static_cast<uint32_t>(n)};
            file.write(reinterpret_cast<const char*>(record), sizeof(record));
            file.write(at, n);
            if (++m_Frames == m_Limit)
            {
                // No more frames are queued for it (Stop reads the
                // descriptor after joining this thread).
                close(m_Fd);
                m_Fd = -1;
                break;
            }
        }
    }

    std::string m_Path;
    int m_Fd = -1;
    std::thread m_Thread;
    std::atomic<bool> m_Stop{false};
    int m_Limit;
    int m_Frames = 0;
};

// The lines the payload-header decoder prints for the RTP packets of a
// capture on a UDP port (mode and arguments as AvWireHeaders.py takes them).
inline std::vector<std::string> AvWireDecode(const std::string& capture, int port, const std::string& mode)
{
    const std::string script = SourceRoot() + "/SDK/Libraries/Nurvo/Source/AvIp/Tests/AvWireHeaders.py";
    const std::string command = "tshark -r '" + capture + "' -d udp.port==" + std::to_string(port) +
                                ",rtp -Y 'udp.dstport==" + std::to_string(port) +
                                "' -T fields -E separator=, -e rtp.seq -e rtp.timestamp -e rtp.marker -e rtp.p_type"
                                " -e rtp.payload 2>/dev/null | python3 '" + script + "' " + mode;
    std::string output;
    EXPECT_EQ(0, NetNamespace::RunCommand({"sh", "-c", command}, output)) << output;
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The fields tshark prints for the frames of a capture that pass a display
// filter (checksums checked), one row a frame.
inline std::vector<std::vector<std::string>> AvTsharkFields(const std::string& capture, const std::string& filter,
                                                            const std::vector<std::string>& fields)
{
    std::vector<std::string> argv = {"tshark", "-r", capture, "-o", "ip.check_checksum:TRUE", "-o",
                                     "udp.check_checksum:TRUE", "-Y", filter, "-T", "fields", "-E", "separator=,",
                                     "-E", "occurrence=f"};
    for (const std::string& field : fields)
    {
        argv.push_back("-e");
        argv.push_back(field);
    }
    std::string output;
    EXPECT_EQ(0, NetNamespace::RunCommand(argv, output)) << output;
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
    {
        std::vector<std::string> row;
        std::istringstream items(line + ",");
        for (std::string item; std::getline(items, item, ',');)
            row.push_back(item);
        if (row.size() == fields.size())
            rows.push_back(row);
    }
    return rows;
}

// The value of "key=" in a decoder line, empty when it has none.
inline std::string AvWireField(const std::string& line, const std::string& key)
{
    const std::string mark = " " + key + "=";
    const size_t at = line.find(mark);
    if (at == std::string::npos)
        return "";
    const size_t from = at + mark.size();
    return line.substr(from, line.find(' ', from) - from);
}

// The decoder's lines that start with a word ("frame", "packet", "anc").
inline std::vector<std::string> AvWireLines(const std::vector<std::string>& lines, const std::string& word)
{
    std::vector<std::string> out;
    for (const std::string& line : lines)
        if (line.compare(0, word.size() + 1, word + " ") == 0)
            out.push_back(line);
    return out;
}

// The decoder's complaints, each as a test failure.
inline void AvWireExpectNoErrors(const std::vector<std::string>& lines)
{
    for (const std::string& line : AvWireLines(lines, "error"))
        ADD_FAILURE() << line;
}

inline std::string AvSha256(const unsigned char* data, size_t size)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_Digest(data, size, digest, &length, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < length; ++i)
    {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

// Whether tshark (with its RTP dissector) and python3 are there to decode
// captures.
inline bool AvHaveWireDecoder(std::string& missing)
{
    missing = MissingTsharkProtocol({"rtp"});
    if (missing.empty() && !HaveProgram("python3"))
        missing = "python3";
    return missing.empty();
}

// Whether gst-launch-1.0 has all the elements; missing names the first
// that is not there.
inline bool AvHaveGstElements(const std::vector<std::string>& elements, std::string& missing)
{
    missing = MissingGstElement(elements);
    return missing.empty();
}

// Waits until a program in the namespace has bound the UDP port (up to 30
// s: a loaded machine may take seconds to start it).
inline bool AvWaitBound(NetNamespace& ns, int port, PeerProgram& peer)
{
    char hex[8];
    std::snprintf(hex, sizeof(hex), ":%04X ", port);
    bool bound = false;
    for (int i = 0; i < 1500 && !bound && !peer.Exited(); ++i)
    {
        ns.Run([&bound, &hex] {
            std::ifstream table("/proc/thread-self/net/udp");
            for (std::string row; std::getline(table, row);)
                bound = bound || row.find(hex) != std::string::npos;
        });
        if (!bound)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return bound;
}

#endif // NURVO_AVIP_TESTS_AVNETFIXTURE_H
