// TS over IP through the classic I/O card (/dev/Orb3: port 1 input, port 2
// output, each backed by the host interface carrying its MAC): parameter
// checks, and in network namespaces the card's frames checked by GStreamer's
// SMPTE 2022-1 decoder and by tshark, and GStreamer's FEC encoder feeding
// the card's input.
#include "Channels/IpChecksum.h"
#include "Nurvo.h"
#include "Programming/KyOutpChannelInt.h"
#include "EmulationFixture.h"
#include "NetNamespace.h"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <netinet/in.h>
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
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include "DefaultCards.h"

namespace {

// Whether this build runs under AddressSanitizer (several times slower).
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool Sanitized = true;
#else
constexpr bool Sanitized = false;
#endif
#elif defined(__SANITIZE_ADDRESS__)
constexpr bool Sanitized = true;
#else
constexpr bool Sanitized = false;
#endif

constexpr int InPort = 1;
constexpr int OutPort = 2;
constexpr const char* InMac = "02:4e:56:00:01:01";
constexpr const char* OutMac = "02:4e:56:00:01:02";

void SetIp(unsigned char* ip, const char* text)
{
    std::memset(ip, 0, 16);
    inet_pton(AF_INET, text, ip);
}

KyIpPars2 TsPars(const char* group, unsigned short port)
{
    KyIpPars2 pars;
    SetIp(pars.m_Ip, group);
    pars.m_Port = port;
    pars.m_NumTpPerIp = 7;
    pars.m_Protocol = 1;
    return pars;
}

std::vector<char> ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string ReadText(const std::string& path)
{
    const std::vector<char> data = ReadFile(path);
    return std::string(data.begin(), data.end());
}

bool HaveProgram(const char* name)
{
    std::string output;
    return NetNamespace::RunCommand({"sh", "-c", std::string("command -v ") + name}, output) == 0;
}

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

// Whether the file comes to hold the text within the time.
bool WaitForText(const std::string& path, const std::string& text, int seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline)
    {
        std::ifstream file(path);
        const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (content.find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Numbered TS packets: byte 4 and 5 carry the packet's index.
std::vector<char> NumberedPackets(int count)
{
    std::vector<char> data(static_cast<size_t>(count) * 188, 0);
    for (int i = 0; i < count; ++i)
    {
        char* packet = &data[static_cast<size_t>(i) * 188];
        packet[0] = 0x47;
        packet[1] = 0x01;
        packet[4] = static_cast<char>(i >> 8);
        packet[5] = static_cast<char>(i);
        for (int k = 6; k < 188; ++k)
            packet[k] = static_cast<char>(i * 31 + k);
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

// A program started in a namespace, stopped with SIGINT.
class Peer
{
public:
    Peer(const NetNamespace& ns, std::vector<std::string> argv, const std::string& log)
    {
        std::vector<std::string> all = {"ip", "netns", "exec", ns.Name()};
        all.insert(all.end(), argv.begin(), argv.end());
        m_Pid = fork();
        if (m_Pid == 0)
        {
            const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0)
            {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            std::vector<char*> args;
            for (std::string& a : all)
                args.push_back(&a[0]);
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
    }
    ~Peer() { Stop(); }
    // SIGINT, then the exit status (-1 when it had to be killed).
    int Stop()
    {
        if (m_Pid <= 0)
            return m_Status;
        kill(m_Pid, SIGINT);
        for (int i = 0; i < 1000; ++i)
        {
            int status = 0;
            if (waitpid(m_Pid, &status, WNOHANG) == m_Pid)
            {
                m_Pid = 0;
                m_Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return m_Status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(m_Pid, SIGKILL);
        waitpid(m_Pid, nullptr, 0);
        m_Pid = 0;
        return -1;
    }

private:
    pid_t m_Pid = -1;
    int m_Status = -1;
};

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

TEST_F(IpChannelRules, OutputParameterChecksComeInOrderAndChangeNothing)
{
    KyOutpChannel out;
    ASSERT_EQ(NURVO_OK, out.AttachToPort(&m_Device, OutPort));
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
        EXPECT_EQ(c.expected, out.SetIpPars(&pars)) << c.name;
        // A refused set leaves the TS rate (SDI sets 270 Mb/s) alone.
        int rate = -1;
        ASSERT_EQ(NURVO_OK, out.GetTsRateBps(rate));
        EXPECT_EQ(0, rate) << c.name;
    }
    EXPECT_EQ(NURVO_E_INVALID_RATE, out.SetTsRateBps(1000000000));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, out.SetTxMode(24, 0));
    EXPECT_EQ(NURVO_E_NO_IPPARS, out.SetTxControl(2));
    out.Detach(0);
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

class IpChannelNet : public EmulationFixture
{
protected:
    void SetUp() override
    {
        EmulationFixture::SetUp();
        std::string reason;
        if (!NetNamespace::Available(&reason))
            GTEST_SKIP() << "network namespaces not available: " << reason;
        m_Card.reset(new NetNamespace);
        m_Peer.reset(new NetNamespace);
        ASSERT_TRUE(m_Card->Ok() && m_Peer->Ok());
        ASSERT_TRUE(NetNamespace::AddVethPair(*m_Card, "eth1", InMac, *m_Peer, "vb1", "02:00:00:00:0b:01"));
        ASSERT_TRUE(NetNamespace::AddVethPair(*m_Card, "eth2", OutMac, *m_Peer, "vb2", "02:00:00:00:0b:02"));
        ASSERT_TRUE(m_Card->Ip("addr add 10.78.1.1/24 dev eth1") && m_Card->Ip("addr add 10.78.2.1/24 dev eth2") &&
                    m_Peer->Ip("addr add 10.78.1.2/24 dev vb1") && m_Peer->Ip("addr add 10.78.2.2/24 dev vb2") &&
                    m_Peer->Ip("route add 224.0.0.0/4 dev vb2"))
            << m_Card->Error() << m_Peer->Error();
    }

    // GStreamer with the 2022-1 elements, or the reason why not.
    static bool HaveGStreamer(std::string& reason)
    {
        std::string output;
        if (!HaveProgram("gst-launch-1.0") ||
            NetNamespace::RunCommand({"gst-inspect-1.0", "rtpst2022-1-fecdec"}, output) != 0)
        {
            reason = "GStreamer 1.22 with gst-plugins-good (rtpst2022-1-fecdec) is not installed";
            return false;
        }
        return true;
    }

    std::unique_ptr<NetNamespace> m_Card;
    std::unique_ptr<NetNamespace> m_Peer;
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

// The card's output with column and row FEC, rebuilt by GStreamer's decoder
// in the peer and checked frame by frame by tshark.
TEST_F(IpChannelNet, OutputWithFecIsRebuiltByGStreamerAndCheckedByTshark)
{
    std::string reason;
    if (!HaveGStreamer(reason))
        GTEST_SKIP() << reason;
    if (!HaveProgram("tshark") || !HaveProgram("ffmpeg"))
        GTEST_SKIP() << "tshark or ffmpeg is not installed";
    const std::vector<char> source = FfmpegStream(Dir());
    ASSERT_GT(source.size(), 3000000u);
    const std::string received = Dir() + "/received.ts";
    const std::string capture = Dir() + "/capture.pcap";
    const std::string caps = "caps=application/x-rtp,media=video,clock-rate=90000,encoding-name=MP2T,payload=33";
    Peer gst(*m_Peer,
             {"gst-launch-1.0", "-e", "rtpst2022-1-fecdec", "name=dec", "size-time=1000000000", "!",
              "rtpjitterbuffer", "latency=1000", "!", "rtpmp2tdepay", "!", "filesink", "location=" + received,
              "udpsrc", "address=239.1.2.3", "port=5000", "multicast-iface=vb2", caps, "!", "queue", "!", "dec.sink",
              "udpsrc", "address=239.1.2.3", "port=5002", "multicast-iface=vb2", "caps=application/x-rtp", "!",
              "queue", "!", "dec.fec_0", "udpsrc", "address=239.1.2.3", "port=5004", "multicast-iface=vb2",
              "caps=application/x-rtp", "!", "queue", "!", "dec.fec_1"},
             Dir() + "/gst.log");
    Capture frames(*m_Peer, "vb2");
    ASSERT_TRUE(frames.Ok());
    // GStreamer starts listening at its own pace: the card sends once it
    // says so.
    ASSERT_TRUE(WaitForText(Dir() + "/gst.log", "Setting pipeline to PLAYING", 60)) << ReadText(Dir() + "/gst.log");

    constexpr int Rate = 12000000;
    {
        NetNamespace::Enter inCard(*m_Card);
        ASSERT_TRUE(inCard.Ok());
        KyDevice device;
        ASSERT_EQ(NURVO_OK, device.AttachToSerial(Orb3Serial));
        KyOutpChannelInt out;
        ASSERT_EQ(NURVO_OK, out.AttachToPort(&device, OutPort));
        KyIpPars2 pars = TsPars("239.1.2.3", 5000);
        pars.m_FecMode = 1;
        pars.m_FecNumCols = 10;
        pars.m_FecNumRows = 10;
        ASSERT_EQ(NURVO_OK, out.SetIpPars(&pars));
        KyIpPars2 stored;
        ASSERT_EQ(NURVO_OK, out.GetIpPars(&stored));
        EXPECT_EQ(1, stored.m_TimeToLive);
        ASSERT_EQ(1u, stored.m_SrcFlt.size());
        EXPECT_EQ(0, std::memcmp(stored.m_SrcFlt[0].m_Ip, "\x0a\x4e\x02\x01", 4));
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
        for (int i = 0; i < 1000 && load > 0; ++i)
        {
            ASSERT_EQ(NURVO_OK, out.GetFifoLoad(load));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(0, load);
        int status = 0, latched = 0;
        out.GetFlags(status, latched);
        EXPECT_EQ(0, latched & 4) << "descriptors refused";
        out.Detach(0);
        device.Detach();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_GT(frames.Save(capture), 0);
    EXPECT_EQ(0, gst.Stop());

    const std::vector<char> rebuilt = ReadFile(received);
    EXPECT_EQ(source.size(), rebuilt.size());
    EXPECT_TRUE(rebuilt == source) << "the stream GStreamer rebuilt differs from the source";

    const std::vector<MediaRow> rows = Decode(capture);
    int media = 0, column = 0, row = 0;
    std::vector<const MediaRow*> mediaRows;
    for (const MediaRow& r : rows)
    {
        EXPECT_EQ(1, r.m_IpStatus);
        EXPECT_EQ(1, r.m_UdpStatus);
        EXPECT_EQ("01:00:5e:01:02:03", r.m_DstMac);
        if (r.m_Port == 5000)
        {
            ++media;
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
    EXPECT_NEAR(datagrams - datagrams / 50, media, 2);
    EXPECT_NEAR(datagrams / 10, row, 2);
    EXPECT_NEAR(datagrams / 10, column, 12);
    ASSERT_GT(mediaRows.size(), 100u);
    // 90 kHz timestamps: 7 packets at the rate take 7 x 1504 / rate seconds.
    const MediaRow& first = *mediaRows.front();
    const MediaRow& last = *mediaRows.back();
    const double packets = static_cast<double>(static_cast<uint16_t>(last.m_Seq - first.m_Seq));
    EXPECT_NEAR(packets * 7 * 1504 * 90000.0 / Rate, static_cast<double>(last.m_Timestamp - first.m_Timestamp),
                2.0 + packets * 0.001);
    // The rate on the wire: a straight line through time against sequence.
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    const double n = static_cast<double>(mediaRows.size());
    for (const MediaRow* r : mediaRows)
    {
        const double x = static_cast<double>(static_cast<uint16_t>(r->m_Seq - first.m_Seq));
        const double y = r->m_Time - first.m_Time;
        sx += x, sy += y, sxx += x * x, sxy += x * y;
    }
    const double secondsPerDatagram = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    const double rate = 7 * 188 * 8 / secondsPerDatagram;
    // Arrival times jitter on a loaded host (a stall, then a catch-up
    // burst): 0.5 % still tells the stream's rate from one counting the
    // RTP header (0.9 % more).
    EXPECT_NEAR(Rate, rate, Rate * 0.005);
}

// GStreamer's FEC encoder sends to the card's input; a relay in the peer
// loses packets 37, 38 and 64 of every hundred on the media path.
TEST_F(IpChannelNet, InputRebuildsLossesFromGStreamerFec)
{
    // GStreamer's encoder and the emulated receiver's wait for late FEC both
    // run on the wall clock; under the sanitizer on a loaded host the FEC
    // comes too late to rebuild every loss. The normal build runs it.
    if (Sanitized)
        GTEST_SKIP() << "needs real-time FEC timing, which the sanitizer build does not keep";
    std::string reason;
    if (!HaveGStreamer(reason))
        GTEST_SKIP() << reason;
    if (!HaveProgram("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";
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
    auto mcfilter = []() {
        std::ifstream f("/proc/thread-self/net/mcfilter");
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    };
    // 239.1.2.4 from 10.78.1.2, in hexadecimal network order.
    EXPECT_NE(std::string::npos, mcfilter().find("0xef010204 0x0a4e0102")) << mcfilter();
    ASSERT_EQ(NURVO_OK, in.SetRxMode(17));
    ASSERT_EQ(NURVO_OK, in.SetRxControl(1));

    // The relay: media from GStreamer on the peer's loop-back, out on vb1.
    std::atomic<bool> stop(false);
    std::atomic<int> dropped(0);
    std::thread relay([&]() {
        NetNamespace::Enter inPeer(*m_Peer);
        const int rx = socket(AF_INET, SOCK_DGRAM, 0);
        const int tx = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in at = {};
        at.sin_family = AF_INET;
        at.sin_port = htons(7000);
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(rx, reinterpret_cast<sockaddr*>(&at), sizeof(at));
        timeval timeout = {0, 100000};
        setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        in_addr local = {};
        inet_pton(AF_INET, "10.78.1.2", &local);
        setsockopt(tx, IPPROTO_IP, IP_MULTICAST_IF, &local, sizeof(local));
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons(6000);
        inet_pton(AF_INET, "239.1.2.4", &to.sin_addr);
        char buffer[2048];
        while (!stop)
        {
            const ssize_t got = recv(rx, buffer, sizeof(buffer), 0);
            if (got < 12)
                continue;
            const int seq = ((static_cast<uint8_t>(buffer[2]) << 8) | static_cast<uint8_t>(buffer[3])) % 100;
            if (seq == 37 || seq == 38 || seq == 64)
            {
                ++dropped;
                continue;
            }
            sendto(tx, buffer, static_cast<size_t>(got), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
        }
        close(rx);
        close(tx);
    });

    Peer gst(*m_Peer,
             {"gst-launch-1.0", "-e", "filesrc", "location=" + file, "blocksize=1316", "!", "identity",
              "sleep-time=250", "!", "video/mpegts,systemstream=true,packetsize=188", "!", "rtpmp2tpay", "ssrc=0", "seqnum-offset=0", "!", "rtpst2022-1-fecenc", "name=enc", "columns=10",
              "rows=10", "!", "udpsink", "host=127.0.0.1", "port=7000", "async=false", "enc.fec_0", "!", "udpsink",
              "host=239.1.2.4", "port=6002", "multicast-iface=vb1", "async=false", "enc.fec_1", "!", "udpsink",
              "host=239.1.2.4", "port=6004", "multicast-iface=vb1", "async=false"},
             Dir() + "/gst.log");
    // The relay ends with the test, whatever the way out.
    struct Joiner
    {
        std::atomic<bool>& m_Stop;
        std::thread& m_Thread;
        ~Joiner()
        {
            m_Stop = true;
            if (m_Thread.joinable())
                m_Thread.join();
        }
    } joiner{stop, relay};
    ASSERT_TRUE(WaitForText(Dir() + "/gst.log", "Setting pipeline to PAUSED", 60)) << ReadText(Dir() + "/gst.log");

    std::vector<char> got;
    std::vector<char> buffer(1 << 20);
    auto last = std::chrono::steady_clock::now();
    while (got.size() < source.size() && std::chrono::steady_clock::now() - last < std::chrono::seconds(5))
    {
        int load = 0;
        ASSERT_EQ(NURVO_OK, in.GetFifoLoad(load));
        if (load == 0)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        load = std::min<int>(load, static_cast<int>(buffer.size()));
        ASSERT_EQ(NURVO_OK, in.Read(buffer.data(), load, 0));
        got.insert(got.end(), buffer.begin(), buffer.begin() + load);
        last = std::chrono::steady_clock::now();
    }
    gst.Stop();
    stop = true;
    relay.join();
    EXPECT_EQ(std::string::npos, ReadText(Dir() + "/gst.log").find("ERROR")) << ReadText(Dir() + "/gst.log");
    EXPECT_GT(dropped.load(), 3 * static_cast<int>(source.size() / 1316 / 100) - 3);
    EXPECT_EQ(source.size(), got.size()) << ReadText(Dir() + "/gst.log");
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
    EXPECT_EQ(std::string::npos, mcfilter().find("0xef010204")) << mcfilter();
    in.Detach(0);
    device.Detach();
}

// An address change on the card's interface mid-stream: later packets carry
// the new source; a link going down fails the next parameter set.
TEST_F(IpChannelNet, AddressChangeMidStreamAndLinkDown)
{
    // The peer's raw socket on its end of the output's pair.
    int fd = -1;
    const unsigned peerIndex = m_Peer->IfIndex("vb2");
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
    ASSERT_EQ(NURVO_OK, device.AttachToSerial(Orb3Serial));
    KyOutpChannel out;
    ASSERT_EQ(NURVO_OK, out.AttachToPort(&device, OutPort));
    KyIpPars2 pars = TsPars("239.1.2.3", 5000);
    ASSERT_EQ(NURVO_OK, out.SetIpPars(&pars));
    ASSERT_EQ(NURVO_OK, out.SetTsRateBps(2000000));
    ASSERT_EQ(NURVO_OK, out.SetTxControl(3));
    std::vector<char> packets(188 * 7 * 4, 0);
    for (size_t i = 0; i < packets.size(); i += 188)
        packets[i] = 0x47;
    ASSERT_EQ(NURVO_OK, out.Write(packets.data(), static_cast<int>(packets.size())));
    EXPECT_EQ((2 << 8) | 1, nextSource());

    // The new address arrives through the network events; later records
    // take it.
    ASSERT_TRUE(m_Card->Ip("addr del 10.78.2.1/24 dev eth2") && m_Card->Ip("addr add 10.78.2.9/24 dev eth2"));
    bool seen = false;
    for (int round = 0; round < 50 && !seen; ++round)
    {
        ASSERT_EQ(NURVO_OK, out.Write(packets.data(), static_cast<int>(packets.size())));
        for (int k = 0; k < 4 && !seen; ++k)
            seen = nextSource() == ((2 << 8) | 9);
    }
    close(fd);
    EXPECT_TRUE(seen) << "no packet carried the new source address";
    ASSERT_EQ(NURVO_OK, out.SetTxControl(1));
    ASSERT_TRUE(m_Card->Ip("link set eth2 down"));
    EXPECT_EQ(NURVO_E_NO_LINK, out.SetIpPars(&pars));
    out.Detach(0);
    device.Detach();
}

} // namespace
