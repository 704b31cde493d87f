// TS over IP through the classic I/O card (/dev/Orb3: port 1 input, port 2
// output, each backed by the host interface carrying its MAC): parameter
// checks, and in network namespaces the card's frames checked by GStreamer's
// SMPTE 2022-1 decoder and by tshark, and GStreamer's FEC encoder feeding
// the card's input.
#include "Channels/IpChecksum.h"
#include "Nurvo.h"
#include "Programming/KyOutpChannelInt.h"
#include "Programming/NwOutpChannelInt.h"
#include "EmulationFixture.h"
#include "IpTestSupport.h"
#include "NetNamespace.h"
#include "PeerProgram.h"
#include "PeerCheck.h"
#include "Starvation.h"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include "DefaultCards.h"

namespace {

constexpr int InPort = 1;
constexpr int OutPort = 2;
constexpr const char* InMac = "02:4e:56:00:01:01";
constexpr const char* OutMac = "02:4e:56:00:01:02";

// A transport stream from FFmpeg of about 4 MB, padded with null packets to
// whole datagrams of seven packets.
std::vector<char> FfmpegStream(const std::string& dir)
{
    const std::string path = dir + "/source.ts";
    std::string output;
    NetNamespace::RunCommand({"mkdir", "-p", dir}, output);
    NetNamespace::RunCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25",
                              "-c:v", "mpeg2video", "-b:v", "8M", "-minrate", "8M", "-maxrate", "8M", "-bufsize", "2M",
                              "-muxrate", "8500000", "-t", "4", "-f", "mpegts", path},
                             output);
    std::vector<char> data = ReadFile(path);
    data.resize(data.size() / 188 * 188);
    while ((data.size() / 188) % 7 != 0)
    {
        char null[188] = {0x47, 0x1F, static_cast<char>(0xFF), 0x10};
        std::memset(null + 4, 0xFF, 184);
        data.insert(data.end(), null, null + 188);
    }
    return data;
}

// A capture of the UDP frames arriving on a device of a namespace: a packet
// socket whose buffer holds the whole test's traffic, written out as a pcap
// file afterwards, so that no frame is lost to a busy host.
class Capture
{
public:
    Capture(NetNamespace& ns, const std::string& device)
    {
        const unsigned index = ns.IfIndex(device);
        ns.Run([this, index]() {
            m_Fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(0x0003));
            if (m_Fd < 0)
                return;
            const int size = 256 << 20;
            setsockopt(m_Fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof(size));
            const int on = 1;
            setsockopt(m_Fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof(on));
            sockaddr_ll at = {};
            at.sll_family = AF_PACKET;
            at.sll_protocol = htons(0x0003);
            at.sll_ifindex = static_cast<int>(index);
            if (bind(m_Fd, reinterpret_cast<sockaddr*>(&at), sizeof(at)) != 0)
            {
                close(m_Fd);
                m_Fd = -1;
            }
        });
    }
    ~Capture()
    {
        if (m_Fd >= 0)
            close(m_Fd);
    }
    bool Ok() const { return m_Fd >= 0; }
    // The frames the kernel dropped for want of room since the last call.
    int64_t Drops() const
    {
        tpacket_stats stats = {};
        socklen_t length = sizeof(stats);
        return getsockopt(m_Fd, SOL_PACKET, PACKET_STATISTICS, &stats, &length) == 0 ? stats.tp_drops : -1;
    }
    // Writes the frames received so far; how many.
    int Save(const std::string& path)
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        const uint32_t header[6] = {0xa1b2c3d4, 0x00040002, 0, 0, 65535, 1};
        file.write(reinterpret_cast<const char*>(header), sizeof(header));
        int frames = 0;
        std::vector<uint8_t> frame(65536);
        for (;;)
        {
            iovec io = {frame.data(), frame.size()};
            char control[256];
            msghdr message = {};
            message.msg_iov = &io;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof(control);
            const ssize_t n = recvmsg(m_Fd, &message, MSG_DONTWAIT);
            if (n <= 0)
                break;
            if (n < 34 || frame[12] != 0x08 || frame[13] != 0x00 || frame[23] != 17)
                continue;
            timespec when = {};
            for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c))
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS)
                    std::memcpy(&when, CMSG_DATA(c), sizeof(when));
            const uint32_t record[4] = {static_cast<uint32_t>(when.tv_sec),
                                        static_cast<uint32_t>(when.tv_nsec / 1000), static_cast<uint32_t>(n),
                                        static_cast<uint32_t>(n)};
            file.write(reinterpret_cast<const char*>(record), sizeof(record));
            file.write(reinterpret_cast<const char*>(frame.data()), n);
            ++frames;
        }
        return frames;
    }

private:
    int m_Fd = -1;
};

// A datagram socket made in a namespace, bound to address:port (joined to
// the group when address is one on the device given by ifIndex), with a
// buffer that holds a whole test's traffic; -1 when it cannot be made.
int DatagramSocket(NetNamespace& ns, const char* address, unsigned short port, unsigned ifIndex = 0)
{
    int fd = -1;
    ns.Run([&]() {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return;
        const int size = 64 << 20;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof(size));
        sockaddr_in at = {};
        at.sin_family = AF_INET;
        at.sin_port = htons(port);
        inet_pton(AF_INET, address, &at.sin_addr);
        bool ok = bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof(at)) == 0;
        if (ok && IN_MULTICAST(ntohl(at.sin_addr.s_addr)))
        {
            ip_mreqn join = {};
            join.imr_multiaddr = at.sin_addr;
            join.imr_ifindex = static_cast<int>(ifIndex);
            ok = setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof(join)) == 0;
        }
        if (!ok)
        {
            close(fd);
            fd = -1;
        }
    });
    return fd;
}

// The datagrams the kernel dropped on a socket for want of room.
int64_t SocketDrops(int fd)
{
    uint32_t info[SK_MEMINFO_VARS] = {};
    socklen_t length = sizeof(info);
    if (getsockopt(fd, SOL_SOCKET, SO_MEMINFO, info, &length) != 0 || length <= SK_MEMINFO_DROPS * sizeof(uint32_t))
        return -1;
    return info[SK_MEMINFO_DROPS];
}

// The frames the devices of a namespace dropped, received and sent, in all
// (/proc/net/dev as the namespace sees it).
int64_t DeviceDrops(NetNamespace& ns)
{
    std::string table;
    ns.Run([&]() { table = ReadText("/proc/thread-self/net/dev"); });
    std::istringstream lines(table);
    std::string line;
    int64_t drops = 0;
    while (std::getline(lines, line))
    {
        const size_t colon = line.find(':');
        if (colon == std::string::npos || line.find('|') != std::string::npos)
            continue;
        std::istringstream fields(line.substr(colon + 1));
        long long v[12] = {};
        for (long long& x : v)
            fields >> x;
        drops += v[3] + v[11];
    }
    return drops;
}

// File descriptors closed together at the end of a scope.
class Sockets
{
public:
    Sockets() = default;
    Sockets(const Sockets&) = delete;
    Sockets& operator=(const Sockets&) = delete;
    ~Sockets()
    {
        for (int fd : m_Fds)
            if (fd >= 0)
                close(fd);
    }
    void Add(int fd) { m_Fds.push_back(fd); }
    bool Ok() const { return std::all_of(m_Fds.begin(), m_Fds.end(), [](int fd) { return fd >= 0; }); }
    int operator[](size_t i) const { return m_Fds[i]; }

private:
    std::vector<int> m_Fds;
};

// The datagrams waiting on a socket, without blocking.
std::vector<std::vector<uint8_t>> TakeDatagrams(int fd)
{
    std::vector<std::vector<uint8_t>> all;
    std::vector<uint8_t> buffer(65536);
    for (;;)
    {
        const ssize_t n = recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n < 0)
            break;
        all.emplace_back(buffer.begin(), buffer.begin() + n);
    }
    return all;
}

void SendDatagram(int fd, const std::vector<uint8_t>& datagram, const char* address, unsigned short port)
{
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, address, &to.sin_addr);
    sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
}

// 16-bit RTP sequence numbers and FEC bases extended around a reference that
// follows the stream.
class SeqExtender
{
public:
    int64_t operator()(uint16_t seq)
    {
        if (!m_Started)
        {
            m_Last = seq;
            m_Started = true;
        }
        m_Last += static_cast<int16_t>(static_cast<uint16_t>(seq - static_cast<uint16_t>(m_Last)));
        return m_Last;
    }

private:
    int64_t m_Last = 0;
    bool m_Started = false;
};

uint16_t RtpSeq(const std::vector<uint8_t>& d)
{
    return static_cast<uint16_t>((d[2] << 8) | d[3]);
}

// A SMPTE 2022-1 FEC packet: the media packets base + k * offset, k < count.
struct FecPacket
{
    std::vector<uint8_t> m_Datagram;
    unsigned short m_Port;
    int64_t m_Base;
    int m_Offset;
    int m_Count;
    int64_t Last() const { return m_Base + static_cast<int64_t>(m_Offset) * (m_Count - 1); }
    bool Covers(int64_t seq) const
    {
        return seq >= m_Base && seq <= Last() && (seq - m_Base) % m_Offset == 0;
    }
};

// Parses a FEC datagram (RTP header, then the FEC header); false when it is
// too short or names no packets.
bool ParseFec(const std::vector<uint8_t>& d, unsigned short port, SeqExtender& extend, FecPacket& fec)
{
    if (d.size() < 28 || (d[0] & 0xC0) != 0x80)
        return false;
    const size_t h = 12 + 4 * static_cast<size_t>(d[0] & 0x0F);
    if (d.size() < h + 16)
        return false;
    fec.m_Datagram = d;
    fec.m_Port = port;
    fec.m_Base = extend(static_cast<uint16_t>((d[h] << 8) | d[h + 1]));
    fec.m_Offset = d[h + 13];
    fec.m_Count = d[h + 14];
    return fec.m_Offset > 0 && fec.m_Count > 0;
}

//-----------------------------------------------------------------------------
// Checks that need no network

class IpChannelRules : public EmulationFixture
{
protected:
    void SetUp() override
    {
        EmulationFixture::SetUp();
        ASSERT_EQ(NURVO_OK, m_Device.AttachToSerial(Orb3Serial));
    }
    void TearDown() override
    {
        m_Device.Detach();
        EmulationFixture::TearDown();
    }
    KyDevice m_Device;
};

// The classic output and its block-based twin check alike.
TEST_F(IpChannelRules, OutputParameterChecksComeInOrderAndChangeNothing)
{
    KyDevice blockBased;
    ASSERT_EQ(NURVO_OK, blockBased.AttachToSerial(KyPcie2Serial));
    for (KyDevice* device : {&m_Device, &blockBased})
    {
        const char* card = device == &m_Device ? "classic: " : "block-based: ";
        KyOutpChannel out;
        ASSERT_EQ(NURVO_OK, out.AttachToPort(device, OutPort));
        struct Case
        {
            const char* name;
            void (*change)(KyIpPars2&);
            NURVO_RESULT expected;
        } cases[] = {
            {"video standard", [](KyIpPars2& p) { p.m_IpProfile.m_VideoStd = 5; }, NURVO_E_INVALID_VIDSTD},
            {"SDI over UDP", [](KyIpPars2& p) { p.m_IpProfile.m_VideoStd = NURVO_VIDSTD_525I59_94; p.m_Protocol = 0; },
             NURVO_E_INVALID_PROTOCOL},
            {"eight packets", [](KyIpPars2& p) { p.m_NumTpPerIp = 8; }, NURVO_E_INVALID_ARG},
            {"protocol 2", [](KyIpPars2& p) { p.m_Protocol = 2; }, NURVO_E_INVALID_PROTOCOL},
            {"pair on port 2", [](KyIpPars2& p) { p.m_Mode = 1; }, NURVO_E_INVALID_MODE},
            {"filter flag without filter", [](KyIpPars2& p) { p.m_Flags = 0x10; }, NURVO_E_INVALID_FLAGS},
            {"other flags", [](KyIpPars2& p) { p.m_Flags = 0x4; }, NURVO_E_INVALID_FLAGS},
            {"DiffServ", [](KyIpPars2& p) { p.m_DiffServ = 256; }, NURVO_E_INVALID_DIFFSERV},
            {"FEC mode 5", [](KyIpPars2& p) { p.m_FecMode = 5; }, NURVO_E_INVALID_FECMODE},
            {"FEC over UDP", [](KyIpPars2& p) { p.m_FecMode = 1; p.m_Protocol = 0; p.m_FecNumCols = 5; },
             NURVO_E_INVALID_PROTOCOL},
            {"FEC 0 x 0", [](KyIpPars2& p) { p.m_FecMode = 1; }, NURVO_E_INVALID_FEC_MATRIX},
            {"FEC 1 x 4", [](KyIpPars2& p) { p.m_FecMode = 1; p.m_FecNumCols = 1; p.m_FecNumRows = 4; },
             NURVO_E_INVALID_FEC_MATRIX},
            {"FEC -1 x 5", [](KyIpPars2& p) { p.m_FecMode = 1; p.m_FecNumCols = -1; p.m_FecNumRows = 5; },
             NURVO_E_INVALID_FEC_MATRIX},
            {"TTL", [](KyIpPars2& p) { p.m_TimeToLive = 256; }, NURVO_E_INVALID_ARG},
            {"profile", [](KyIpPars2& p) { p.m_IpProfile.m_Profile = 2; }, NURVO_E_INVALID_PROFILE},
            // Valid sets end at the link: no interface carries the port's MAC here.
            {"FEC 5 x 0", [](KyIpPars2& p) { p.m_FecMode = 1; p.m_FecNumCols = 5; }, NURVO_E_NO_LINK},
            {"FEC 1 x 0", [](KyIpPars2& p) { p.m_FecMode = 1; p.m_FecNumCols = 1; }, NURVO_E_NO_LINK},
            {"FEC 10 x 10", [](KyIpPars2& p) { p.m_FecMode = 2; p.m_FecNumCols = 10; p.m_FecNumRows = 10; },
             NURVO_E_NO_LINK},
            {"SDI", [](KyIpPars2& p) { p.m_IpProfile.m_VideoStd = NURVO_VIDSTD_625I50; }, NURVO_E_NO_LINK},
        };
        for (const Case& c : cases)
        {
            KyIpPars2 pars = TsPars("239.1.2.3", 5000);
            c.change(pars);
            EXPECT_EQ(c.expected, out.SetIpPars(&pars)) << card << c.name;
            // A refused set leaves the TS rate (SDI sets 270 Mb/s) alone.
            int rate = -1;
            ASSERT_EQ(NURVO_OK, out.GetTsRateBps(rate));
            EXPECT_EQ(0, rate) << card << c.name;
        }
        EXPECT_EQ(NURVO_E_INVALID_RATE, out.SetTsRateBps(1000000000)) << card;
        EXPECT_EQ(NURVO_E_NOT_SUPPORTED, out.SetTxMode(24, 0)) << card;
        EXPECT_EQ(NURVO_E_NO_IPPARS, out.SetTxControl(2)) << card;
        out.Detach(0);
    }
    blockBased.Detach();
}

TEST_F(IpChannelRules, InputParameterChecksComeInOrder)
{
    KyInpChannel in;
    EXPECT_EQ(NURVO_E_EXCL_MANDATORY, in.AttachToPort(&m_Device, InPort, false));
    ASSERT_EQ(NURVO_OK, in.AttachToPort(&m_Device, InPort, true));
    struct Case
    {
        const char* name;
        void (*change)(KyIpPars2&);
        NURVO_RESULT expected;
    } cases[] = {
        {"video standard", [](KyIpPars2& p) { p.m_IpProfile.m_VideoStd = 5; }, NURVO_E_INVALID_VIDSTD},
        {"mode 1", [](KyIpPars2& p) { p.m_Mode = 1; }, NURVO_E_INVALID_MODE},
        {"flags", [](KyIpPars2& p) { p.m_Flags = 0x10; }, NURVO_E_INVALID_FLAGS},
        {"FEC mode 2", [](KyIpPars2& p) { p.m_FecMode = 2; }, NURVO_E_INVALID_FECMODE},
        {"matrix without FEC", [](KyIpPars2& p) { p.m_FecNumRows = 4; }, NURVO_E_INVALID_FEC_MATRIX},
        {"port 0", [](KyIpPars2& p) { p.m_Port = 0; }, NURVO_E_INVALID_PORT},
        {"protocol RTP", [](KyIpPars2& p) { p.m_Protocol = 1; }, NURVO_E_INVALID_PROTOCOL},
        {"pair without second port", [](KyIpPars2& p) { p.m_Mode = 2; }, NURVO_E_INVALID_PORT},
        {"pair with one VLAN", [](KyIpPars2& p) { p.m_Mode = 2; p.m_Port2 = 6000; p.m_VlanId = 5; },
         NURVO_E_INVALID_ARG},
        {"valid, no link", [](KyIpPars2&) {}, NURVO_E_NO_LINK},
    };
    for (const Case& c : cases)
    {
        KyIpPars2 pars = TsPars("239.1.2.4", 6000);
        pars.m_Protocol = 2;
        c.change(pars);
        EXPECT_EQ(c.expected, in.SetIpPars(&pars)) << c.name;
    }
    int load = -1;
    EXPECT_EQ(NURVO_OK, in.GetFifoLoad(load));
    EXPECT_EQ(0, load);
    in.Detach(0);
}

// A raw-mode record: tag A0 44, the frame's length, its transmit time, the
// frame (bytes counting from seed), zeros up to a whole number of words.
std::vector<uint8_t> RawFrame(int length, uint32_t time = 0, uint8_t seed = 0)
{
    std::vector<uint8_t> record = {0xA0, 0x44, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                                   static_cast<uint8_t>(time), static_cast<uint8_t>(time >> 8),
                                   static_cast<uint8_t>(time >> 16), static_cast<uint8_t>(time >> 24)};
    for (int i = 0; i < length; ++i)
        record.push_back(static_cast<uint8_t>(seed + i));
    record.resize(8 + (static_cast<size_t>(length) + 3) / 4 * 4, 0);
    return record;
}

std::vector<uint8_t> Joined(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> all;
    for (const std::vector<uint8_t>& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Raw mode takes the caller's records one by one: a record whose header or
// frame does not lie wholly inside the data is refused before anything of
// it reaches the ring; the records before it stay queued. The ring's load
// (raw mode reports the ring's used bytes) shows what was queued: a
// 32-byte descriptor and the frame (2 bytes further with MAC type 1),
// rounded up to words.
TEST_F(IpChannelRules, RawFramesMustLieInsideTheCallersData)
{
    auto cut = [](std::vector<uint8_t> data, size_t bytes) {
        data.resize(data.size() - bytes);
        return data;
    };
    std::vector<uint8_t> wrongTag = RawFrame(60);
    wrongTag[0] = 0xA1;
    struct Case
    {
        const char* name;
        std::vector<uint8_t> data;
        NURVO_RESULT expected;
        std::vector<int> queued;     // frame lengths
    } cases[] = {
        {"not whole words", Joined({RawFrame(60), {0, 0}}), NURVO_E_INVALID_SIZE, {}},
        {"header cut", {0xA0, 0x44, 60, 0}, NURVO_E_INVALID_HEADER, {}},
        {"wrong tag", wrongTag, NURVO_E_INVALID_HEADER, {}},
        {"1,615-byte frame", RawFrame(1615), NURVO_E_INVALID_HEADER, {}},
        {"frame past the data", cut(RawFrame(100), 48), NURVO_E_INVALID_HEADER, {}},
        {"second frame cut", cut(Joined({RawFrame(60), RawFrame(200, 0, 9)}), 100), NURVO_E_INVALID_HEADER, {60}},
        {"second header cut", Joined({RawFrame(60), {0xA0, 0x44, 60, 0}}), NURVO_E_INVALID_HEADER, {60}},
        {"1,614-byte frame", RawFrame(1614), NURVO_OK, {1614}},
        {"two frames", Joined({RawFrame(60, 100), RawFrame(61, 200, 7)}), NURVO_OK, {60, 61}},
    };
    int gap = -1;
    for (const Case& c : cases)
    {
        KyOutpChannel out;
        ASSERT_EQ(NURVO_OK, out.AttachToPort(&m_Device, OutPort));
        ASSERT_EQ(NURVO_OK, out.SetTxMode(22, 0));
        ASSERT_EQ(NURVO_OK, out.SetTxControl(2));
        if (gap < 0)
        {
            // The port's MAC type, from the size of one queued 64-byte frame.
            std::vector<uint8_t> probe = RawFrame(64);
            ASSERT_EQ(NURVO_OK, out.Write(reinterpret_cast<char*>(probe.data()), static_cast<int>(probe.size())));
            int load = 0;
            ASSERT_EQ(NURVO_OK, out.GetFifoLoad(load));
            ASSERT_TRUE(load == 96 || load == 100) << load;
            gap = load == 96 ? 0 : 2;
            ASSERT_EQ(NURVO_OK, out.SetTxControl(1));
            ASSERT_EQ(NURVO_OK, out.SetTxControl(2));
            ASSERT_EQ(NURVO_OK, out.GetFifoLoad(load));
            ASSERT_EQ(0, load);
        }
        std::vector<uint8_t> data = c.data;
        EXPECT_EQ(c.expected, out.Write(reinterpret_cast<char*>(data.data()), static_cast<int>(data.size())))
            << c.name;
        int expectedLoad = 0;
        for (int length : c.queued)
            expectedLoad += (32 + length + gap + 3) / 4 * 4;
        int load = -1;
        ASSERT_EQ(NURVO_OK, out.GetFifoLoad(load));
        EXPECT_EQ(expectedLoad, load) << c.name;
        out.Detach(0);
    }
}

// A pre-built record goes to the ring as the descriptor's length says, and
// only when that length lies inside the record the caller gave.
TEST_F(IpChannelRules, PreBuiltRecordsMustHoldTheirDescriptorsLength)
{
    auto record = [](int size, int descriptorLength) {
        std::vector<uint8_t> r(static_cast<size_t>(size), 0x5A);
        const uint8_t descriptor[32] = {0xA0, 0x42, 0x52, 0x4F, 32, 0, 0, 1};
        std::memcpy(r.data(), descriptor, std::min<size_t>(r.size(), sizeof(descriptor)));
        if (r.size() >= 18)
        {
            r[16] = static_cast<uint8_t>(descriptorLength);
            r[17] = static_cast<uint8_t>(descriptorLength >> 8);
        }
        return r;
    };
    NwOutpChannelInt out;
    ASSERT_EQ(NURVO_OK, out.AttachToPort(&m_Device, OutPort));
    ASSERT_EQ(NURVO_OK, out.SetTxMode(22, 0));
    ASSERT_EQ(NURVO_OK, out.SetTxControl(2));
    struct Case
    {
        const char* name;
        std::vector<uint8_t> data;
        bool null;
        NURVO_RESULT expected;
        int added;
    } cases[] = {
        {"no record", {}, true, NURVO_E_INVALID_ARG, 0},
        {"shorter than a descriptor", record(28, 0), false, NURVO_E_INVALID_ARG, 0},
        {"longer than the largest record", record(1648, 1600), false, NURVO_E_INVALID_ARG, 0},
        {"not whole words", record(94, 60), false, NURVO_E_INVALID_ARG, 0},
        {"length past the record", record(92, 61), false, NURVO_E_INVALID_ARG, 0},
        {"length past the record by much", record(92, 1600), false, NURVO_E_INVALID_ARG, 0},
        {"exact", record(92, 60), false, NURVO_OK, 92},
        {"room to spare", record(128, 60), false, NURVO_OK, 92},
        {"largest", record(1644, 1612), false, NURVO_OK, 1644},
    };
    int before = 0;
    ASSERT_EQ(NURVO_OK, out.GetFifoLoad(before));
    for (Case& c : cases)
    {
        char* data = c.null ? nullptr : reinterpret_cast<char*>(c.data.data());
        EXPECT_EQ(c.expected, out.NwWriteDvb(data, static_cast<int>(c.data.size()))) << c.name;
        int load = -1;
        ASSERT_EQ(NURVO_OK, out.GetFifoLoad(load));
        EXPECT_EQ(before + c.added, load) << c.name;
        before = load;
    }
    out.Detach(0);
}

TEST(IpChecksumTest, KnownHeaderAndZeroSum)
{
    // The example header of RFC 1071 style checks: 4500 0073 0000 4000 4011
    // .... c0a8 0001 c0a8 00c7 has checksum b861.
    const uint8_t header[20] = {0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11,
                                0x00, 0x00, 0xc0, 0xa8, 0x00, 0x01, 0xc0, 0xa8, 0x00, 0xc7};
    EXPECT_EQ(0xb861, IpChecksum::Ipv4Header(header));
    // A UDP sum that comes to 0 is sent as 0xFFFF: pick a payload word that
    // makes the one's-complement sum 0xFFFF.
    const uint8_t src[4] = {10, 0, 0, 1}, dst[4] = {10, 0, 0, 2};
    uint8_t udp[10] = {0x12, 0x34, 0x13, 0x88, 0x00, 0x0a, 0x00, 0x00, 0x00, 0x00};
    const uint32_t partial = IpChecksum::Sum(udp, 8, IpChecksum::Sum(dst, 4, IpChecksum::Sum(src, 4)) + 17 + 10);
    uint32_t folded = (partial & 0xFFFF) + (partial >> 16);
    folded = (folded & 0xFFFF) + (folded >> 16);
    const uint16_t word = static_cast<uint16_t>(0xFFFF - folded);
    udp[8] = static_cast<uint8_t>(word >> 8);
    udp[9] = static_cast<uint8_t>(word);
    EXPECT_EQ(0xFFFF, IpChecksum::Udp(false, src, dst, udp, 10));
}

//-----------------------------------------------------------------------------
// Namespaces: the card's ports 1 and 2 each joined to a peer interface

class IpChannelNet : public IpNetFixture
{
protected:
    void SetUp() override
    {
        IpNetFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(Join("eth1", InMac, "10.78.1.1/24", "vb1", "02:00:00:00:0b:01", "10.78.1.2/24"));
        ASSERT_NO_FATAL_FAILURE(Join("eth2", OutMac, "10.78.2.1/24", "vb2", "02:00:00:00:0b:02", "10.78.2.2/24"));
        ASSERT_TRUE(m_Peer->Ip("route add 224.0.0.0/4 dev vb2")) << m_Peer->Error();
    }

    // The FEC output of a card's port, joined to the peer's device, rebuilt
    // and checked.
    void FecOutputIsRebuiltAndChecked(int64_t serial, int port, const char* peerDevice,
                                      const unsigned char* source);
    // One run of it: whether the stream came whole, and what was lost where.
    void FecOutputRun(int64_t serial, int port, const char* peerDevice, const unsigned char* sourceIp,
                      const std::vector<char>& source, TimingRun& timing);
    // A card's output port on the card's device, joined to the peer's, in
    // the subnet 10.78.<subnet>.0/24 with the card at .1: an address change
    // mid-stream reaches later packets; link down gives NURVO_E_NO_LINK.
    void AddressChangeAndLinkDown(int64_t serial, int port, const char* cardDevice, const char* peerDevice,
                                  int subnet);

    // GStreamer with the 2022-1 elements and those around them, or the
    // reason why not.
    static bool HaveGStreamer(std::string& reason)
    {
        const std::string missing =
            MissingGstElement({"rtpst2022-1-fecdec", "rtpst2022-1-fecenc", "rtpmp2tpay", "udpsrc", "udpsink",
                               "queue", "filesrc"});
        if (!missing.empty())
            reason = missing + " is not installed (GStreamer 1.22 with gst-plugins-good)";
        return missing.empty();
    }

};

struct MediaRow
{
    double m_Time;
    int m_Port;
    int m_Pt;
    uint32_t m_Seq;
    uint32_t m_Timestamp;
    std::string m_DstMac;
    int m_IpStatus;
    int m_UdpStatus;
    int m_Offset;
    int m_Na;
};

// The frames of a capture as tshark decodes them with RTP on 5000 and 2022-1
// FEC on.
std::vector<MediaRow> Decode(const std::string& capture)
{
    std::string output;
    NetNamespace::RunCommand({"tshark", "-r", capture, "-d", "udp.port==5000,rtp", "-d", "udp.port==5002,rtp", "-d",
                              "udp.port==5004,rtp", "-o", "2dparityfec.enable:TRUE",
                              "-o", "ip.check_checksum:TRUE", "-o", "udp.check_checksum:TRUE", "-T", "fields",
                              "-E", "separator=,", "-E", "occurrence=f", "-e", "frame.time_epoch", "-e",
                              "udp.dstport", "-e", "rtp.p_type", "-e", "rtp.seq", "-e", "rtp.timestamp", "-e",
                              "eth.dst", "-e", "ip.checksum.status", "-e", "udp.checksum.status", "-e",
                              "2dparityfec.offset", "-e", "2dparityfec.na"},
                             output);
    std::vector<MediaRow> rows;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line))
    {
        std::vector<std::string> f;
        std::istringstream fields(line);
        std::string item;
        while (std::getline(fields, item, ','))
            f.push_back(item);
        if (f.size() < 8 || f[1].empty())
            continue;
        f.resize(10);
        MediaRow row;
        row.m_Time = std::atof(f[0].c_str());
        row.m_Port = std::atoi(f[1].c_str());
        row.m_Pt = f[2].empty() ? -1 : std::atoi(f[2].c_str());
        row.m_Seq = static_cast<uint32_t>(std::strtoul(f[3].c_str(), nullptr, 10));
        row.m_Timestamp = static_cast<uint32_t>(std::strtoul(f[4].c_str(), nullptr, 10));
        row.m_DstMac = f[5];
        row.m_IpStatus = std::atoi(f[6].c_str());
        row.m_UdpStatus = std::atoi(f[7].c_str());
        row.m_Offset = f[8].empty() ? -1 : std::atoi(f[8].c_str());
        row.m_Na = f[9].empty() ? -1 : std::atoi(f[9].c_str());
        rows.push_back(row);
    }
    return rows;
}

// The card's output as a plain socket in the peer receives it, as UDP and as
// RTP: the packets in order, seven to a datagram, RTP headers counting up.
TEST_F(IpChannelNet, OutputArrivesAtAPeerSocket)
{
    struct Case
    {
        const char* name;
        int protocol;
        size_t header;
    } cases[] = {{"UDP", 0, 0}, {"RTP", 1, 12}};
    const std::vector<char> data = NumberedPackets(7 * 30);
    for (const Case& c : cases)
    {
        int fd = -1;
        const unsigned peerIndex = m_Peer->IfIndex("vb2");
        m_Peer->Run([&fd, peerIndex]() {
            fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in at = {};
            at.sin_family = AF_INET;
            at.sin_port = htons(5000);
            inet_pton(AF_INET, "239.1.2.3", &at.sin_addr);
            ip_mreqn join = {};
            inet_pton(AF_INET, "239.1.2.3", &join.imr_multiaddr);
            join.imr_ifindex = static_cast<int>(peerIndex);
            if (fd >= 0 && (bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof(at)) != 0 ||
                            setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof(join)) != 0))
            {
                close(fd);
                fd = -1;
            }
        });
        ASSERT_GE(fd, 0) << c.name;
        timeval timeout = {10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        {
            NetNamespace::Enter inCard(*m_Card);
            ASSERT_TRUE(inCard.Ok());
            KyDevice device;
            ASSERT_EQ(NURVO_OK, device.AttachToSerial(Orb3Serial));
            KyOutpChannel out;
            ASSERT_EQ(NURVO_OK, out.AttachToPort(&device, OutPort));
            KyIpPars2 pars = TsPars("239.1.2.3", 5000);
            pars.m_Protocol = c.protocol;
            ASSERT_EQ(NURVO_OK, out.SetIpPars(&pars)) << c.name;
            ASSERT_EQ(NURVO_OK, out.SetTsRateBps(20000000));
            ASSERT_EQ(NURVO_OK, out.SetTxControl(3));
            ASSERT_EQ(NURVO_OK, out.Write(const_cast<char*>(data.data()), static_cast<int>(data.size())));
            std::vector<char> got;
            int sequence = -1;
            char buffer[2048];
            while (got.size() < data.size())
            {
                const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
                ASSERT_EQ(static_cast<ssize_t>(c.header + 7 * 188), n) << c.name << " after " << got.size();
                if (c.header != 0)
                {
                    EXPECT_EQ(0x80, static_cast<uint8_t>(buffer[0])) << c.name;
                    EXPECT_EQ(33, buffer[1] & 0x7F) << c.name;
                    const int seq = (static_cast<uint8_t>(buffer[2]) << 8) | static_cast<uint8_t>(buffer[3]);
                    if (sequence >= 0)
                    {
                        EXPECT_EQ((sequence + 1) & 0xFFFF, seq) << c.name;
                    }
                    sequence = seq;
                }
                got.insert(got.end(), buffer + c.header, buffer + n);
            }
            EXPECT_TRUE(got == data) << c.name;
            out.Detach(0);
            device.Detach();
        }
        close(fd);
    }
}

// Raw mode: Ethernet frames the application built (IPv4, UDP, with their
// checksums) leave as written and reach a plain socket in the peer, in order.
TEST_F(IpChannelNet, RawFramesLeaveAsWritten)
{
    constexpr int Frames = 12;
    Sockets peer;
    peer.Add(DatagramSocket(*m_Peer, "239.1.2.3", 5010, m_Peer->IfIndex("vb2")));
    ASSERT_TRUE(peer.Ok());
    timeval timeout = {10, 0};
    setsockopt(peer[0], SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    std::vector<uint8_t> data;
    std::vector<std::vector<uint8_t>> payloads;
    for (int i = 0; i < Frames; ++i)
    {
        std::vector<uint8_t> payload(static_cast<size_t>(100 + 37 * i));
        for (size_t k = 0; k < payload.size(); ++k)
            payload[k] = static_cast<uint8_t>(i * 11 + k);
        const size_t udpLength = 8 + payload.size();
        const size_t ipLength = 20 + udpLength;
        std::vector<uint8_t> frame = {0x01, 0x00, 0x5e, 0x01, 0x02, 0x03, 0x02, 0x4e, 0x56, 0x00, 0x01, 0x02,
                                      0x08, 0x00};
        const uint8_t ip[20] = {0x45, 0, static_cast<uint8_t>(ipLength >> 8), static_cast<uint8_t>(ipLength),
                                0, static_cast<uint8_t>(i), 0x40, 0, 1, 17, 0, 0, 10, 78, 2, 1, 239, 1, 2, 3};
        frame.insert(frame.end(), ip, ip + 20);
        const uint8_t udp[8] = {0x13, 0x92, 0x13, 0x92, static_cast<uint8_t>(udpLength >> 8),
                                static_cast<uint8_t>(udpLength), 0, 0};
        frame.insert(frame.end(), udp, udp + 8);
        frame.insert(frame.end(), payload.begin(), payload.end());
        ASSERT_TRUE(IpChecksum::FillFrame(frame.data(), frame.size()));
        // One millisecond apart on the 54 MHz clock.
        std::vector<uint8_t> record = RawFrame(static_cast<int>(frame.size()), static_cast<uint32_t>(i) * 54000);
        std::copy(frame.begin(), frame.end(), record.begin() + 8);
        data.insert(data.end(), record.begin(), record.end());
        payloads.push_back(payload);
    }
    {
        NetNamespace::Enter inCard(*m_Card);
        ASSERT_TRUE(inCard.Ok());
        KyDevice device;
        ASSERT_EQ(NURVO_OK, device.AttachToSerial(Orb3Serial));
        KyOutpChannel out;
        ASSERT_EQ(NURVO_OK, out.AttachToPort(&device, OutPort));
        ASSERT_EQ(NURVO_OK, out.SetTxMode(22, 0));
        ASSERT_EQ(NURVO_OK, out.SetTxControl(2));
        ASSERT_EQ(NURVO_OK, out.Write(reinterpret_cast<char*>(data.data()), static_cast<int>(data.size())));
        ASSERT_EQ(NURVO_OK, out.SetTxControl(3));
        std::vector<uint8_t> buffer(2048);
        for (int i = 0; i < Frames; ++i)
        {
            const ssize_t n = recv(peer[0], buffer.data(), buffer.size(), 0);
            ASSERT_EQ(static_cast<ssize_t>(payloads[static_cast<size_t>(i)].size()), n) << "frame " << i;
            EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + n, payloads[static_cast<size_t>(i)].begin()))
                << "frame " << i;
        }
        out.Detach(0);
        device.Detach();
    }
}

// A plain socket in the peer sends UDP and RTP datagrams to the card's
// input; Read gives their packets back in order.
TEST_F(IpChannelNet, InputReadsWhatAPeerSocketSends)
{
    ASSERT_TRUE(m_Peer->Ip("route add 239.1.2.4/32 dev vb1"));
    const std::vector<char> data = NumberedPackets(7 * 20);
    struct Case
    {
        const char* name;
        bool rtp;
    } cases[] = {{"UDP", false}, {"RTP", true}};
    for (const Case& c : cases)
    {
        NetNamespace::Enter inCard(*m_Card);
        ASSERT_TRUE(inCard.Ok());
        KyDevice device;
        ASSERT_EQ(NURVO_OK, device.AttachToSerial(Orb3Serial));
        KyInpChannel in;
        ASSERT_EQ(NURVO_OK, in.AttachToPort(&device, InPort, true));
        KyIpPars2 pars = TsPars("239.1.2.4", 6000);
        pars.m_Protocol = 2;
        ASSERT_EQ(NURVO_OK, in.SetIpPars(&pars)) << c.name;
        ASSERT_EQ(NURVO_OK, in.SetRxMode(17));
        ASSERT_EQ(NURVO_OK, in.SetRxControl(1));
        m_Peer->Run([&]() {
            const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            ASSERT_GE(fd, 0);
            sockaddr_in to = {};
            to.sin_family = AF_INET;
            to.sin_port = htons(6000);
            inet_pton(AF_INET, "239.1.2.4", &to.sin_addr);
            for (size_t at = 0, seq = 0; at < data.size(); at += 7 * 188, ++seq)
            {
                std::vector<char> datagram;
                if (c.rtp)
                {
                    const char header[12] = {static_cast<char>(0x80), 33, 0, static_cast<char>(seq), 0, 0, 0, 0,
                                             0, 0, 0, 1};
                    datagram.assign(header, header + 12);
                }
                datagram.insert(datagram.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                                data.begin() + static_cast<std::ptrdiff_t>(at + 7 * 188));
                EXPECT_EQ(static_cast<ssize_t>(datagram.size()),
                          sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to),
                                 sizeof(to)));
            }
            close(fd);
        });
        std::vector<char> got;
        std::vector<char> buffer(data.size());
        for (int i = 0; i < 2000 && got.size() < data.size(); ++i)
        {
            int load = 0;
            ASSERT_EQ(NURVO_OK, in.GetFifoLoad(load));
            load = std::min<int>(load, static_cast<int>(data.size() - got.size()));
            if (load == 0)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            ASSERT_EQ(NURVO_OK, in.Read(buffer.data(), load, 0));
            got.insert(got.end(), buffer.begin(), buffer.begin() + load);
        }
        EXPECT_TRUE(got == data) << c.name << ": " << got.size() << " of " << data.size() << " bytes";
        in.Detach(0);
        device.Detach();
    }
}

// The card's output with column and row FEC, checked frame by frame by
// tshark and rebuilt by GStreamer's decoder in the peer. The card's frames
// are kept whole first; a relay then feeds them to the decoder a row at a
// time in step with its output, each FEC packet once the media it covers has
// passed the decoder, so that nothing hangs on how the host schedules it.
// Every datagram that arrives is checked against the source. The stream is
// whole unless a queue on the way overflowed (each one's drops are counted):
// a run that lost datagrams while this process's threads (the card's among
// them) were kept from a processor runs again, twice at most; one that lost
// them unstarved fails with the drops and the waiting. The pace on the wire
// of a whole stream is judged the same way: the card's transmit thread,
// kept from a processor, sends its late frames in a burst.
void IpChannelNet::FecOutputIsRebuiltAndChecked(int64_t serial, int port, const char* peerDevice,
                                                const unsigned char* sourceIp)
{
    std::string reason;
    if (!HaveGStreamer(reason))
        NURVO_PEER_MISSING() << reason;
    NURVO_REQUIRE_PEER_PARTS(MissingTsharkProtocol({"rtp"}));
    NURVO_REQUIRE_PEER_PARTS(MissingFfmpegPart({"filter=testsrc", "encoder=mpeg2video", "muxer=mpegts"}));
    const std::vector<char> source = FfmpegStream(Dir());
    ASSERT_GT(source.size(), 3000000u);
    // Starved: over a tenth of a second of waiting within any half second,
    // a stall of the card's transmit thread that bursts its late frames.
    constexpr int64_t StarvedNs = 100000000;
    constexpr int64_t WindowNs = 500000000;
    EXPECT_TRUE(MeetsTimingUnlessStarved(
        3, StarvedNs, [&](TimingRun& timing) { FecOutputRun(serial, port, peerDevice, sourceIp, source, timing); },
        WindowNs));
}

void IpChannelNet::FecOutputRun(int64_t serial, int port, const char* peerDevice, const unsigned char* sourceIp,
                                const std::vector<char>& source, TimingRun& timing)
{
    const std::string capture = Dir() + "/capture.pcap";
    const unsigned short ports[3] = {5000, 5002, 5004};
    Sockets arrivals;
    for (unsigned short port : ports)
        arrivals.Add(DatagramSocket(*m_Peer, "239.1.2.3", port, m_Peer->IfIndex(peerDevice)));
    ASSERT_TRUE(arrivals.Ok());
    Capture frames(*m_Peer, peerDevice);
    ASSERT_TRUE(frames.Ok());
    const int64_t peerDevices = DeviceDrops(*m_Peer), cardDevices = DeviceDrops(*m_Card);

    constexpr int Rate = 12000000;
    {
        NetNamespace::Enter inCard(*m_Card);
        ASSERT_TRUE(inCard.Ok());
        KyDevice device;
        ASSERT_EQ(NURVO_OK, device.AttachToSerial(serial));
        KyOutpChannelInt out;
        ASSERT_EQ(NURVO_OK, out.AttachToPort(&device, port));
        KyIpPars2 pars = TsPars("239.1.2.3", 5000);
        pars.m_FecMode = 1;
        pars.m_FecNumCols = 10;
        pars.m_FecNumRows = 10;
        ASSERT_EQ(NURVO_OK, out.SetIpPars(&pars));
        KyIpPars2 stored;
        ASSERT_EQ(NURVO_OK, out.GetIpPars(&stored));
        EXPECT_EQ(1, stored.m_TimeToLive);
        ASSERT_EQ(1u, stored.m_SrcFlt.size());
        EXPECT_EQ(0, std::memcmp(stored.m_SrcFlt[0].m_Ip, sourceIp, 4));
        ASSERT_EQ(NURVO_OK, out.SetPacketRemoval(50, 0, 0));
        ASSERT_EQ(NURVO_OK, out.SetTsRateBps(Rate));
        ASSERT_EQ(NURVO_OK, out.SetTxControl(2));
        ASSERT_EQ(NURVO_OK, out.SetTxControl(3));
        std::vector<char> data = source;
        for (size_t at = 0; at < data.size(); at += 188 * 700)
        {
            const int n = static_cast<int>(std::min<size_t>(188 * 700, data.size() - at));
            ASSERT_EQ(NURVO_OK, out.Write(data.data() + at, n));
        }
        int load = 1;
        for (int i = 0; i < 6000 && load > 0; ++i)
        {
            ASSERT_EQ(NURVO_OK, out.GetFifoLoad(load));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(0, load);
        int status = 0, latched = 0;
        out.GetFlags(status, latched);
        EXPECT_EQ(0, latched & 4) << "descriptors refused";
        // Detaching ends the transmit thread: every frame sent is queued at
        // the peer by then.
        out.Detach(0);
        device.Detach();
    }
    // Drops on the way to the peer's sockets: the card's and the peer's
    // devices, the capture and the test's sockets.
    int64_t wayDrops = DeviceDrops(*m_Peer) - peerDevices + DeviceDrops(*m_Card) - cardDevices;
    wayDrops += frames.Drops();
    for (int i = 0; i < 3; ++i)
        wayDrops += SocketDrops(arrivals[i]);
    EXPECT_GT(frames.Save(capture), 0);

    // The card's datagrams: media by sequence number, FEC by the last media
    // packet each one covers.
    SeqExtender extend;
    std::map<int64_t, std::vector<uint8_t>> media;
    for (std::vector<uint8_t>& d : TakeDatagrams(arrivals[0]))
        if (d.size() > 12)
            media[extend(RtpSeq(d))] = std::move(d);
    std::vector<FecPacket> fecs;
    for (int i = 1; i < 3; ++i)
        for (const std::vector<uint8_t>& d : TakeDatagrams(arrivals[i]))
        {
            FecPacket fec;
            if (ParseFec(d, ports[i], extend, fec))
                fecs.push_back(std::move(fec));
        }
    ASSERT_GT(media.size(), 100u);
    std::stable_sort(fecs.begin(), fecs.end(),
                     [](const FecPacket& a, const FecPacket& b) { return a.Last() < b.Last(); });

    // The decoder takes the relay's datagrams on the loop-back (ports 7000,
    // 7002, 7004) and sends what it passes or rebuilds to the test's socket.
    Sockets relay;
    relay.Add(DatagramSocket(*m_Peer, "127.0.0.1", 0));
    relay.Add(DatagramSocket(*m_Peer, "127.0.0.1", 7100));
    ASSERT_TRUE(relay.Ok());
    const std::string caps = "caps=application/x-rtp,media=video,clock-rate=90000,encoding-name=MP2T,payload=33";
    // Room for every datagram of the stream on each of the decoder's
    // sockets, whatever the relay resends while the decoder waits for a
    // processor (the kernel's cap allows it for root).
    const std::string room = "buffer-size=" + std::to_string(16 << 20);
    PeerProgram gst(*m_Peer,
                    {"gst-launch-1.0", "-e", "rtpst2022-1-fecdec", "name=dec", "size-time=3600000000000", "!",
                     "udpsink", "host=127.0.0.1", "port=7100", "sync=false", "async=false", "udpsrc",
                     "address=127.0.0.1", "port=7000", room, caps, "!", "queue", "!", "dec.sink", "udpsrc",
                     "address=127.0.0.1", "port=7002", room, "caps=application/x-rtp", "!", "queue", "!", "dec.fec_0",
                     "udpsrc", "address=127.0.0.1", "port=7004", room, "caps=application/x-rtp", "!", "queue", "!",
                     "dec.fec_1"},
                    Dir() + "/gst.log");
    ASSERT_TRUE(WaitForText(Dir() + "/gst.log", "Setting pipeline to PLAYING", 180)) << ReadText(Dir() + "/gst.log");
    const std::map<std::string, ThreadCpu> peerStart = ThreadCpuById(std::to_string(gst.Pid()));

    std::map<int64_t, std::vector<uint8_t>> decoded;
    std::set<int64_t> wanted;
    // The datagrams of the current step, sent again each second while the
    // decoder's output lacks a wanted packet (the decoder's sockets may not
    // take datagrams yet); the copies it passes on again count once.
    std::vector<std::pair<const std::vector<uint8_t>*, unsigned short>> step;
    auto send = [&](const std::vector<uint8_t>& d, unsigned short port) {
        SendDatagram(relay[0], d, "127.0.0.1", port);
        step.emplace_back(&d, port);
    };
    // Whether the decoder puts out every wanted packet within a minute.
    auto decoderHasWanted = [&]() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        auto again = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        for (;;)
        {
            for (std::vector<uint8_t>& d : TakeDatagrams(relay[1]))
                if (d.size() > 12)
                    decoded[extend(RtpSeq(d))] = std::move(d);
            if (std::all_of(wanted.begin(), wanted.end(), [&](int64_t s) { return decoded.count(s) != 0; }))
                return true;
            const auto now = std::chrono::steady_clock::now();
            if (now > deadline || gst.Exited())
                return false;
            if (now > again)
            {
                for (const auto& d : step)
                    SendDatagram(relay[0], *d.first, "127.0.0.1", d.second);
                again = now + std::chrono::seconds(1);
            }
            pollfd ready = {relay[1], POLLIN, 0};
            poll(&ready, 1, 20);
        }
    };
    const int64_t end = media.rbegin()->first + 1;
    size_t nextFec = 0;
    int rebuilt = 0;
    for (int64_t row = media.begin()->first; row < end; row += 10)
    {
        const int64_t rowEnd = std::min<int64_t>(row + 10, end);
        step.clear();
        for (int64_t s = row; s < rowEnd; ++s)
        {
            auto it = media.find(s);
            if (it == media.end())
                continue;
            send(it->second, 7000);
            wanted.insert(s);
        }
        ASSERT_TRUE(decoderHasWanted()) << "media up to " << rowEnd << " did not pass the decoder\n"
                                        << ReadText(Dir() + "/gst.log");
        // The FEC packets whose media have all passed, and the single loss
        // each of them rebuilds.
        for (; nextFec < fecs.size() && fecs[nextFec].Last() < rowEnd; ++nextFec)
        {
            const FecPacket& fec = fecs[nextFec];
            send(fec.m_Datagram, static_cast<unsigned short>(fec.m_Port + 2000));
            std::vector<int64_t> missing;
            for (int k = 0; k < fec.m_Count; ++k)
                if (wanted.count(fec.m_Base + static_cast<int64_t>(k) * fec.m_Offset) == 0)
                    missing.push_back(fec.m_Base + static_cast<int64_t>(k) * fec.m_Offset);
            if (missing.size() == 1)
            {
                wanted.insert(missing[0]);
                ++rebuilt;
            }
        }
        ASSERT_TRUE(decoderHasWanted()) << "the losses up to " << rowEnd << " were not rebuilt\n"
                                        << ReadText(Dir() + "/gst.log");
    }
    // The decoder's drops cost nothing (the relay sends again what it
    // lacks) but are counted with its waiting.
    int64_t decoderDrops = 0;
    for (unsigned short p : {7000, 7002, 7004})
        decoderDrops += gst.UdpDrops(p);
    const int64_t peerWaitNs = ThreadWaitNsBetween(peerStart, ThreadCpuById(std::to_string(gst.Pid())));
    timing.End();
    EXPECT_EQ(0, gst.Stop());
    EXPECT_GT(rebuilt, static_cast<int>(media.size() / 50) - 2);
    // Each datagram that passed is the source at its place: the first one
    // found in the source places the others by sequence number.
    const auto payload = [](const std::vector<uint8_t>& d) {
        return d.begin() + static_cast<std::ptrdiff_t>(12 + 4 * static_cast<size_t>(d[0] & 0x0F));
    };
    ASSERT_FALSE(decoded.empty());
    std::vector<char> result;
    for (const auto& item : decoded)
        result.insert(result.end(), payload(item.second), item.second.end());
    const std::vector<uint8_t>& firstDecoded = decoded.begin()->second;
    const auto firstAt = std::search(source.begin(), source.end(), payload(firstDecoded), firstDecoded.end(),
                                     [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
    ASSERT_TRUE(firstAt != source.end()) << "the first datagram GStreamer passed is not in the source";
    int differing = 0;
    for (const auto& item : decoded)
    {
        const std::vector<uint8_t>& d = item.second;
        const size_t length = static_cast<size_t>(d.end() - payload(d));
        const int64_t at = (firstAt - source.begin()) + (item.first - decoded.begin()->first) * 1316;
        if (at < 0 || static_cast<size_t>(at) + length > source.size() ||
            !std::equal(payload(d), d.end(), source.begin() + at,
                        [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); }))
            ++differing;
    }
    EXPECT_EQ(0, differing) << "of " << decoded.size() << " datagrams GStreamer passed differ from the source";
    const int64_t lost = static_cast<int64_t>(source.size() / 1316) - static_cast<int64_t>(decoded.size());
    char figure[256];
    std::snprintf(figure, sizeof figure,
                  "%lld of %zu datagrams not rebuilt; dropped on the way %lld, at the decoder %lld; the decoder's "
                  "threads waited %.1f ms for a processor",
                  static_cast<long long>(lost), source.size() / 1316, static_cast<long long>(wayDrops),
                  static_cast<long long>(decoderDrops), peerWaitNs / 1e6);
    timing.m_Figure = figure;
    timing.m_Met = lost == 0;
    std::printf("FEC output run: %s; %s\n", figure, timing.Describe().c_str());
    if (lost != 0)
        return;
    EXPECT_EQ(source.size(), result.size());
    EXPECT_TRUE(result == source) << "the stream GStreamer rebuilt differs from the source";

    const std::vector<MediaRow> rows = Decode(capture);
    int mediaCount = 0, column = 0, row = 0;
    std::vector<const MediaRow*> mediaRows;
    for (const MediaRow& r : rows)
    {
        EXPECT_EQ(1, r.m_IpStatus);
        EXPECT_EQ(1, r.m_UdpStatus);
        EXPECT_EQ("01:00:5e:01:02:03", r.m_DstMac);
        if (r.m_Port == 5000)
        {
            ++mediaCount;
            EXPECT_EQ(33, r.m_Pt);
            mediaRows.push_back(&r);
        }
        else if (r.m_Port == 5002)
        {
            ++column;
            EXPECT_EQ(10, r.m_Offset);
            EXPECT_EQ(10, r.m_Na);
        }
        else if (r.m_Port == 5004)
        {
            ++row;
            EXPECT_EQ(1, r.m_Offset);
            EXPECT_EQ(10, r.m_Na);
        }
    }
    const int datagrams = static_cast<int>(source.size() / 1316);
    // Every 50th media packet was removed; the FEC packets of the last
    // incomplete row and columns stay in the channel.
    EXPECT_NEAR(datagrams - datagrams / 50, mediaCount, 2);
    EXPECT_NEAR(datagrams / 10, row, 2);
    EXPECT_NEAR(datagrams / 10, column, 12);
    ASSERT_GT(mediaRows.size(), 100u);
    // 90 kHz timestamps: 7 packets at the rate take 7 x 1504 / rate seconds.
    const MediaRow& first = *mediaRows.front();
    const MediaRow& last = *mediaRows.back();
    const double packets = static_cast<double>(static_cast<uint16_t>(last.m_Seq - first.m_Seq));
    EXPECT_NEAR(packets * 7 * 1504 * 90000.0 / Rate, static_cast<double>(last.m_Timestamp - first.m_Timestamp),
                2.0 + packets * 0.001);
    // The rate on the wire, from the frames that left on time: the card's
    // transmit thread paces them, so a run whose threads were kept from a
    // processor may show too few on time; judged with the completeness.
    std::vector<std::pair<double, double>> points;
    for (const MediaRow* r : mediaRows)
        points.emplace_back(static_cast<double>(static_cast<uint16_t>(r->m_Seq - first.m_Seq)),
                            r->m_Time - first.m_Time);
    const double secondsPerDatagram = OnTimeSecondsPerStep(points);
    const double rate = secondsPerDatagram > 0 ? 7 * 188 * 8 / secondsPerDatagram : 0;
    timing.m_Met = std::fabs(rate - Rate) <= Rate * 0.001;
    std::snprintf(figure, sizeof figure, "; the rate on the wire %.0f b/s (%.0f +- %.0f)%s", rate, static_cast<double>(Rate), Rate * 0.001,
                  secondsPerDatagram > 0 ? "" : ", too few frames on time to tell");
    timing.m_Figure += figure;
}

TEST_F(IpChannelNet, OutputWithFecIsRebuiltByGStreamerAndCheckedByTshark)
{
    const unsigned char source[4] = {10, 78, 2, 1};
    FecOutputIsRebuiltAndChecked(Orb3Serial, OutPort, "vb2", source);
}

// The same stream from the block-based card's output port.
TEST_F(IpChannelNet, BlockBasedOutputWithFecIsRebuiltByGStreamerAndCheckedByTshark)
{
    ASSERT_NO_FATAL_FAILURE(Join("eth3", "02:4e:56:00:02:02", "10.78.3.1/24", "vb3", "02:00:00:00:0b:03",
                                 "10.78.3.2/24"));
    const unsigned char source[4] = {10, 78, 3, 1};
    FecOutputIsRebuiltAndChecked(KyPcie2Serial, 2, "vb3", source);
}

// GStreamer's FEC encoder feeds the card's input through a relay in the
// peer that loses packets 37, 38 and 64 of every hundred on the media path.
// The relay passes on each 10 x 10 matrix whole, media and then FEC, once
// the card has given back the one before: no loss waits on the card's
// time-out for late FEC, however the host schedules the programs.
TEST_F(IpChannelNet, InputRebuildsLossesFromGStreamerFec)
{
    std::string reason;
    if (!HaveGStreamer(reason))
        NURVO_PEER_MISSING() << reason;
    NURVO_REQUIRE_PEER_PARTS(MissingFfmpegPart({"filter=testsrc", "encoder=mpeg2video", "muxer=mpegts"}));
    const std::vector<char> source = FfmpegStream(Dir());
    const std::string file = Dir() + "/source.ts";
    {
        std::ofstream padded(file, std::ios::binary | std::ios::trunc);
        padded.write(source.data(), static_cast<std::streamsize>(source.size()));
    }
    ASSERT_TRUE(m_Peer->Ip("route add 239.1.2.4/32 dev vb1"));

    NetNamespace::Enter inCard(*m_Card);
    ASSERT_TRUE(inCard.Ok());
    KyDevice device;
    ASSERT_EQ(NURVO_OK, device.AttachToSerial(Orb3Serial));
    KyInpChannel in;
    ASSERT_EQ(NURVO_OK, in.AttachToPort(&device, InPort, true));
    KyIpPars2 pars = TsPars("239.1.2.4", 6000);
    pars.m_Protocol = 2;
    pars.m_FecMode = 1;
    pars.m_FecNumCols = 10;
    pars.m_FecNumRows = 10;
    _KyIpSrcFlt filter = {};
    SetIp(filter.m_Ip, "10.78.1.2");
    pars.m_SrcFlt.push_back(filter);
    ASSERT_EQ(NURVO_OK, in.SetIpPars(&pars));
    const std::string mcfilter = "/proc/thread-self/net/mcfilter";
    // 239.1.2.4 from 10.78.1.2, in hexadecimal network order.
    EXPECT_NE(std::string::npos, ReadText(mcfilter).find("0xef010204 0x0a4e0102")) << ReadText(mcfilter);
    ASSERT_EQ(NURVO_OK, in.SetRxMode(17));
    ASSERT_EQ(NURVO_OK, in.SetRxControl(1));

    // The relay: the encoder's media and FEC on the peer's loop-back (7000,
    // 7002, 7004), sent on from the peer's address on vb1.
    const unsigned short ports[3] = {6000, 6002, 6004};
    Sockets relay;
    for (unsigned short port : ports)
        relay.Add(DatagramSocket(*m_Peer, "127.0.0.1", static_cast<unsigned short>(port + 1000)));
    relay.Add(DatagramSocket(*m_Peer, "10.78.1.2", 0));
    ASSERT_TRUE(relay.Ok());
    in_addr local = {};
    inet_pton(AF_INET, "10.78.1.2", &local);
    ASSERT_EQ(0, setsockopt(relay[3], IPPROTO_IP, IP_MULTICAST_IF, &local, sizeof(local)));

    PeerProgram gst(*m_Peer,
                    {"gst-launch-1.0", "-e", "filesrc", "location=" + file, "blocksize=1316", "!",
                     "video/mpegts,systemstream=true,packetsize=188", "!", "rtpmp2tpay", "ssrc=0",
                     "seqnum-offset=0", "!", "rtpst2022-1-fecenc", "name=enc", "columns=10", "rows=10", "!",
                     "udpsink", "host=127.0.0.1", "port=7000", "sync=false", "async=false", "enc.fec_0", "!",
                     "udpsink", "host=127.0.0.1", "port=7002", "sync=false", "async=false", "enc.fec_1", "!",
                     "udpsink", "host=127.0.0.1", "port=7004", "sync=false", "async=false"},
                    Dir() + "/gst.log");

    std::vector<char> got;
    std::vector<char> buffer(1 << 20);
    // Whether the card gives back at least the bytes within a minute.
    auto cardHasGivenBack = [&](size_t bytes) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (got.size() < bytes && std::chrono::steady_clock::now() < deadline)
        {
            int load = 0;
            if (in.GetFifoLoad(load) != NURVO_OK)
                return false;
            if (load == 0)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            load = std::min<int>(load, static_cast<int>(buffer.size()));
            if (in.Read(buffer.data(), load, 0) != NURVO_OK)
                return false;
            got.insert(got.end(), buffer.begin(), buffer.begin() + load);
        }
        return got.size() >= bytes;
    };

    const int64_t total = static_cast<int64_t>(source.size() / 1316);
    SeqExtender extend;
    std::map<int64_t, std::vector<uint8_t>> media;
    std::vector<FecPacket> fecs;
    int dropped = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (int64_t matrix = 0; matrix * 100 < total;)
    {
        // Whether the encoder has ended is asked first: then all it sent is
        // taken below.
        const bool ended = gst.Exited();
        for (std::vector<uint8_t>& d : TakeDatagrams(relay[0]))
            if (d.size() > 12)
                media[extend(RtpSeq(d))] = std::move(d);
        for (int i = 1; i < 3; ++i)
            for (const std::vector<uint8_t>& d : TakeDatagrams(relay[i]))
            {
                FecPacket fec;
                if (ParseFec(d, ports[i], extend, fec))
                    fecs.push_back(std::move(fec));
            }
        const int64_t lo = matrix * 100;
        const int64_t hi = std::min<int64_t>(lo + 100, total);
        auto inMatrix = [lo, hi](const FecPacket& fec) { return fec.m_Base >= lo && fec.m_Base < hi; };
        const bool whole = media.lower_bound(lo) != media.end() && media.count(hi - 1) != 0 &&
                           std::distance(media.lower_bound(lo), media.lower_bound(hi)) == hi - lo &&
                           std::count_if(fecs.begin(), fecs.end(), inMatrix) >= 20;
        if (!whole && !ended)
        {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline)
                << "the encoder did not send matrix " << matrix << "\n" << ReadText(Dir() + "/gst.log");
            pollfd ready[3] = {{relay[0], POLLIN, 0}, {relay[1], POLLIN, 0}, {relay[2], POLLIN, 0}};
            poll(ready, 3, 20);
            continue;
        }
        for (auto it = media.lower_bound(lo); it != media.end() && it->first < hi; ++it)
        {
            const int64_t n = it->first % 100;
            if (n == 37 || n == 38 || n == 64)
                ++dropped;
            else
                SendDatagram(relay[3], it->second, "239.1.2.4", 6000);
        }
        for (const FecPacket& fec : fecs)
            if (inMatrix(fec))
                SendDatagram(relay[3], fec.m_Datagram, "239.1.2.4", fec.m_Port);
        ASSERT_TRUE(cardHasGivenBack(static_cast<size_t>(hi) * 1316))
            << "matrix " << matrix << ": " << got.size() << " bytes back\n" << ReadText(Dir() + "/gst.log");
        ++matrix;
    }
    gst.Stop();
    EXPECT_EQ(std::string::npos, ReadText(Dir() + "/gst.log").find("ERROR")) << ReadText(Dir() + "/gst.log");
    EXPECT_GT(dropped, 3 * static_cast<int>(total / 100) - 3);
    EXPECT_EQ(source.size(), got.size());
    const size_t common = std::min(got.size(), source.size());
    const size_t differ = static_cast<size_t>(
        std::mismatch(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(common), source.begin()).first -
        got.begin());
    EXPECT_TRUE(got == source) << "the received stream differs from the source in datagram " << differ / 1316;
    int status = 0, latched = 0;
    ASSERT_EQ(NURVO_OK, in.GetFlags(status, latched));
    EXPECT_EQ(0, latched & 2);

    // The next parameters replace the source-specific join.
    ASSERT_EQ(NURVO_OK, in.SetRxControl(0));
    KyIpPars2 next = TsPars("239.1.2.5", 6000);
    next.m_Protocol = 2;
    ASSERT_EQ(NURVO_OK, in.SetIpPars(&next));
    EXPECT_EQ(std::string::npos, ReadText(mcfilter).find("0xef010204")) << ReadText(mcfilter);
    in.Detach(0);
    device.Detach();
}

// An address change on the card's interface mid-stream: later packets carry
// the new source; a link going down fails the next parameter set.
void IpChannelNet::AddressChangeAndLinkDown(int64_t serial, int port, const char* cardDevice,
                                            const char* peerDevice, int subnet)
{
    // The peer's raw socket on its end of the output's pair.
    int fd = -1;
    const unsigned peerIndex = m_Peer->IfIndex(peerDevice);
    m_Peer->Run([&fd, peerIndex]() {
        fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(0x0003));
        sockaddr_ll at = {};
        at.sll_family = AF_PACKET;
        at.sll_protocol = htons(0x0003);
        at.sll_ifindex = static_cast<int>(peerIndex);
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof(at)) != 0)
        {
            close(fd);
            fd = -1;
        }
    });
    ASSERT_GE(fd, 0);
    timeval timeout = {0, 200000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    // The third and fourth bytes of the source address of the next UDP frame
    // to the group, -1 when none comes within about 10 s.
    auto nextSource = [fd]() {
        std::vector<uint8_t> frame(2048);
        for (int tries = 0; tries < 50; ++tries)
        {
            const ssize_t n = recv(fd, frame.data(), frame.size(), 0);
            if (n > 42 && frame[12] == 0x08 && frame[13] == 0x00 && frame[23] == 17 && frame[30] == 239)
                return (frame[28] << 8) | frame[29];
        }
        return -1;
    };

    NetNamespace::Enter inCard(*m_Card);
    ASSERT_TRUE(inCard.Ok());
    KyDevice device;
    ASSERT_EQ(NURVO_OK, device.AttachToSerial(serial));
    KyOutpChannel out;
    ASSERT_EQ(NURVO_OK, out.AttachToPort(&device, port));
    KyIpPars2 pars = TsPars("239.1.2.3", 5000);
    ASSERT_EQ(NURVO_OK, out.SetIpPars(&pars));
    ASSERT_EQ(NURVO_OK, out.SetTsRateBps(2000000));
    ASSERT_EQ(NURVO_OK, out.SetTxControl(3));
    std::vector<char> packets(188 * 7 * 4, 0);
    for (size_t i = 0; i < packets.size(); i += 188)
        packets[i] = 0x47;
    ASSERT_EQ(NURVO_OK, out.Write(packets.data(), static_cast<int>(packets.size())));
    EXPECT_EQ((subnet << 8) | 1, nextSource());

    // The new address arrives through the network events; later records
    // take it.
    const std::string net = "10.78." + std::to_string(subnet) + ".";
    ASSERT_TRUE(m_Card->Ip("addr del " + net + "1/24 dev " + cardDevice) &&
                m_Card->Ip("addr add " + net + "9/24 dev " + cardDevice));
    bool seen = false;
    for (int round = 0; round < 50 && !seen; ++round)
    {
        ASSERT_EQ(NURVO_OK, out.Write(packets.data(), static_cast<int>(packets.size())));
        for (int k = 0; k < 4 && !seen; ++k)
            seen = nextSource() == ((subnet << 8) | 9);
    }
    close(fd);
    EXPECT_TRUE(seen) << "no packet carried the new source address";
    ASSERT_EQ(NURVO_OK, out.SetTxControl(1));
    ASSERT_TRUE(m_Card->Ip(std::string("link set ") + cardDevice + " down"));
    EXPECT_EQ(NURVO_E_NO_LINK, out.SetIpPars(&pars));
    out.Detach(0);
    device.Detach();
}

TEST_F(IpChannelNet, AddressChangeMidStreamAndLinkDown)
{
    AddressChangeAndLinkDown(Orb3Serial, OutPort, "eth2", "vb2", 2);
}

TEST_F(IpChannelNet, BlockBasedAddressChangeMidStreamAndLinkDown)
{
    ASSERT_NO_FATAL_FAILURE(Join("eth3", "02:4e:56:00:02:02", "10.78.3.1/24", "vb3", "02:00:00:00:0b:03",
                                 "10.78.3.2/24"));
    AddressChangeAndLinkDown(KyPcie2Serial, 2, "eth3", "vb3", 3);
}

} // namespace
