// TS over IP into the block-based card with two IP ports (/dev/KyPcie2, port 1
// backed by the host interface carrying its MAC): parameter checks and sizes,
// and in network namespaces datagrams of a peer read back in each receive
// mode, filtered by source, and a FIFO that overflows.
#include "Channels/IpInpChannel_Bb2.h"
#include "Channels/IpOutpChannel_Bb2.h"
#include "Nurvo.h"
#include "EmulationFixture.h"
#include "IpTestSupport.h"
#include "NetNamespace.h"
#include "PeerProgram.h"
#include "DefaultCards.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

// Exercises the input and output channels at three depths. The rule checks go through KyInpChannel
// on an attached card with no link, the size and descriptor tests call the channel classes
// directly, and the network tests move numbered TS packets through real sockets and compare them
// byte for byte. In the network tests the order of calls matters: attach the device, attach the
// channel, set the IP parameters, choose the receive mode, switch receive control on, and only
// then send. Channels are detached before the device they were attached to. The table-driven tests
// name the case in most messages, so a failure points to its row.
constexpr int BbInPort = 1;
constexpr const char* BbInMac = "02:4e:56:00:02:01";
constexpr int BbOutPort = 2;
constexpr const char* BbOutMac = "02:4e:56:00:02:02";

// Checks and sizes that need no network.
class IpInpBbRules : public EmulationFixture
{
protected:
    // The base fixture is set up first and torn down last, so the device is attached and detached
    // while the base's emulation is still in place.
    void SetUp() override
    {
        EmulationFixture::SetUp();
        ASSERT_EQ(NURVO_OK, m_Device.AttachToSerial(KyPcie2Serial));
    }
    void TearDown() override
    {
        m_Device.Detach();
        EmulationFixture::TearDown();
    }
    KyDevice m_Device;
};

TEST_F(IpInpBbRules, ParameterChecksComeInOrderAndChangeNothing)
{
    KyInpChannel in;
    // A refused attach leaves the channel usable: the same object attaches in the next statement,
    // with only the last argument changed.
    EXPECT_EQ(NURVO_E_EXCL_MANDATORY, in.AttachToPort(&m_Device, BbInPort, false));
    ASSERT_EQ(NURVO_OK, in.AttachToPort(&m_Device, BbInPort, true));
    // Each row changes one aspect of an otherwise valid set. The last two rows are valid and still
    // fail with NURVO_E_NO_LINK, which shows that the link is tested only after the parameters
    // have passed. The row with one VLAN sets a second port as well, because otherwise the port
    // check of the row before it would answer first.
    struct Case
    {
        const char* name;
        // A plain function pointer suffices because the lambdas capture nothing.
        void (*change)(KyIpPars2&);
        NURVO_RESULT expected;
    } cases[] = {
        {"video standard 5", [](KyIpPars2& p) { p.m_IpProfile.m_VideoStd = 5; }, NURVO_E_INVALID_VIDSTD},
        {"video standard 62", [](KyIpPars2& p) { p.m_IpProfile.m_VideoStd = 62; }, NURVO_E_INVALID_VIDSTD},
        {"mode 1", [](KyIpPars2& p) { p.m_Mode = 1; }, NURVO_E_INVALID_MODE},
        {"flags", [](KyIpPars2& p) { p.m_Flags = 0x10; }, NURVO_E_INVALID_FLAGS},
        {"FEC mode 2", [](KyIpPars2& p) { p.m_FecMode = 2; }, NURVO_E_INVALID_FECMODE},
        {"matrix without FEC", [](KyIpPars2& p) { p.m_FecNumRows = 4; }, NURVO_E_INVALID_FEC_MATRIX},
        {"port 0", [](KyIpPars2& p) { p.m_Port = 0; }, NURVO_E_INVALID_PORT},
        {"protocol RTP", [](KyIpPars2& p) { p.m_Protocol = 1; }, NURVO_E_INVALID_PROTOCOL},
        {"pair without second port", [](KyIpPars2& p) { p.m_Mode = 2; }, NURVO_E_INVALID_PORT},
        {"pair with one VLAN", [](KyIpPars2& p) { p.m_Mode = 2; p.m_Port2 = 6000; p.m_VlanId = 5; },
         NURVO_E_INVALID_ARG},
        {"four source filters",
         [](KyIpPars2& p) {
             // The four entries are copies of one address, so it cannot be a difference between
             // them that gets the list refused. The next row covers that other reason with two
             // entries that differ.
             _KyIpSrcFlt filter = {};
             SetIp(filter.m_Ip, "10.78.1.2");
             p.m_SrcFlt.assign(4, filter);
         },
         NURVO_E_INVALID_SRCIP_ADDR},
        {"two source addresses",
         [](KyIpPars2& p) {
             // Two entries are fewer than the four refused above; here it is the differing
             // addresses that lead to the same error code.
             _KyIpSrcFlt a = {}, b = {};
             SetIp(a.m_Ip, "10.78.1.2");
             SetIp(b.m_Ip, "10.78.1.3");
             p.m_SrcFlt = {a, b};
         },
         NURVO_E_INVALID_SRCIP_ADDR},
        {"SSM group without source", [](KyIpPars2& p) { SetIp(p.m_Ip, "232.1.2.3"); }, NURVO_E_INVALID_SRCIP_ADDR},
        {"valid, no link", [](KyIpPars2&) {}, NURVO_E_NO_LINK},
        {"SDI 1080i, no link", [](KyIpPars2& p) { p.m_IpProfile.m_VideoStd = NURVO_VIDSTD_1080I50; },
         NURVO_E_NO_LINK},
    };
    for (const Case& c : cases)
    {
        // A fresh set for every row keeps one row's change from leaking into the next.
        KyIpPars2 pars = TsPars("239.1.2.4", 6000);
        // Set before the change is applied, so that the row for protocol RTP can overwrite it with
        // 1.
        pars.m_Protocol = 2;
        c.change(pars);
        EXPECT_EQ(c.expected, in.SetIpPars(&pars)) << c.name;
        // Nothing was stored.
        KyIpPars2 stored;
        ASSERT_EQ(NURVO_OK, in.GetIpPars(&stored));
        // Every row except "port 0" offers port 6000, so a stored set would show up here as 6000
        // instead of 0.
        EXPECT_EQ(0, stored.m_Port) << c.name;
    }
    int size = 0;
    EXPECT_EQ(NURVO_OK, in.GetMaxFifoSize(size));
    EXPECT_EQ(134217728, size);
    // Starts at -1 so that the 0 expected below has to come from the call.
    int load = -1;
    EXPECT_EQ(NURVO_OK, in.GetFifoLoad(load));
    EXPECT_EQ(0, load);
    // The limits are tested from both sides: -1 is below the range, and 134217729 is one byte more
    // than the maximum of 134217728 (128 MiB) reported above. 1 << 20, or 1,048,576, lies inside
    // and is accepted even though no IP parameters have been stored.
    EXPECT_EQ(NURVO_E_INVALID_SIZE, in.SetFifoSize(-1));
    EXPECT_EQ(NURVO_E_INVALID_SIZE, in.SetFifoSize(134217729));
    EXPECT_EQ(NURVO_OK, in.SetFifoSize(1 << 20));
    in.Detach(0);
}

TEST(IpInpBbSizes, FifoAndPipeFollowProfileFecAndStandard)
{
    // The pipe is written as a count times 1,686 bytes, so a row shows what its setting adds. FEC
    // with the matrix left unset needs the same 1025 + 240 = 1265 units, or 2,132,790 bytes, as an
    // explicit 10 x 10. The FIFO depends on other things: at 80 Mb/s, which is 10,000,000 bytes a
    // second, 400,000 bytes hold 40 ms. A size given by the application replaces the FIFO size but
    // leaves the pipe at 1025 units.
    struct Case
    {
        const char* name;
        void (*change)(KyIpPars2&);
        int user;
        int fifo;
        int pipe;
    } cases[] = {
        {"TS", [](KyIpPars2&) {}, 0, 4194036, 1025 * 1686},
        {"TS, FEC 10 x 10", [](KyIpPars2& p) { p.m_FecMode = 1; p.m_FecNumCols = 10; p.m_FecNumRows = 10; }, 0,
         4194036, (1025 + 240) * 1686},
        {"TS, FEC of the default matrix", [](KyIpPars2& p) { p.m_FecMode = 1; }, 0, 4194036, (1025 + 240) * 1686},
        {"TS, columns only", [](KyIpPars2& p) { p.m_FecMode = 1; p.m_FecNumCols = 5; }, 0, 4194036,
         (1025 + 20) * 1686},
        {"profile 2", [](KyIpPars2& p) { p.m_IpProfile.m_Profile = 2; }, 0, 4194036, 37 * 1686},
        {"maximum rate 80 Mb/s", [](KyIpPars2& p) { p.m_IpProfile.m_MaxBitrate = 80000000; }, 0, 400000,
         303 * 1686},
        {"application's FIFO", [](KyIpPars2&) {}, 100000, 100000, 1025 * 1686},
        {"SDI", [](KyIpPars2& p) { p.m_IpProfile.m_VideoStd = NURVO_VIDSTD_625I50; }, 0, 4194036, 981 * 1686},
        {"SDI pair, profile 7", [](KyIpPars2& p) { p.m_IpProfile.m_VideoStd = NURVO_VIDSTD_625I50; p.m_Mode = 2;
                                                   p.m_IpProfile.m_Profile = 7; },
         0, 4194036, 12027 * 1686},
    };
    for (const Case& c : cases)
    {
        KyIpPars2 pars = TsPars("239.1.2.4", 6000);
        c.change(pars);
        int fifo = 0, pipe = 0;
        // Called on the class, so neither a card nor an attached channel is needed.
        IpInpChannel_Bb2::ComputeSizes(pars, c.user, fifo, pipe);
        EXPECT_EQ(c.fifo, fifo) << c.name;
        EXPECT_EQ(c.pipe, pipe) << c.name;
    }
}

// The output's record layout and descriptor for a parameter set, without
// a card: the transmit time is fixed.
class IpOutpBbProbe : public IpOutpChannel_Bb2
{
public:
    // No device stands behind the null pointer, so only members that work on stored state may be
    // called on a probe.
    IpOutpBbProbe() : IpOutpChannel_Bb2(2, nullptr) {}
    std::vector<uint8_t> DescriptorOf(const KyIpPars2& pars, uint64_t seconds, uint32_t nanoseconds)
    {
        // ComputeLayout runs after the parameters and the packet count are in place, and before
        // RecordLayout is read for the header length.
        m_Pars = pars;
        m_NumTpPerIp = pars.m_NumTpPerIp;
        ComputeLayout();
        // The time is in nanoseconds with 32 fraction bits. The cast has to come before the shift:
        // 1700000000 seconds are about 1.7e18 ns, which fits 64 bits, but not after moving up
        // another 32.
        m_TxTime = static_cast<Ticks>(seconds * 1000000000 + nanoseconds) << 32;
        // The 0xAA filling exposes bytes that the builder leaves unwritten. The test expects 0 in
        // bytes 16 and 17, so they must have been set explicitly.
        std::vector<uint8_t> record(static_cast<size_t>(MaxRecord), 0xAA);
        BuildDmaHeader(record.data(), RecordLayout().m_T - Descriptor, false);
        record.resize(Descriptor);
        return record;
    }
};

TEST(IpOutpBbRecords, DescriptorNamesLengthsOffsetsAndTime)
{
    // The numbers follow from a descriptor of 18 bytes. For IPv4 with RTP the payload starts at 18
    // + 14 (Ethernet) + 20 (IP) + 8 (UDP) + 12 (RTP) = 72. Seven packets end at 72 + 1316 = 1388,
    // of which 1370 lie behind the descriptor, and rounding up to 8 bytes gives 1392, or 174
    // units. The source address is at 18 + 14 + 12 = 44, word 11, and the UDP header at 52, word
    // 13. A VLAN tag moves both by one word.
    struct Case
    {
        const char* name;
        void (*change)(KyIpPars2&);
        int h;              // media payload offset
        int frame;          // bytes behind the descriptor
        int units;          // record length in 8-byte units
        int source;         // IP source address, 32-bit words
        int udp;            // UDP header, 32-bit words
        int version;
    } cases[] = {
        {"IPv4, RTP", [](KyIpPars2&) {}, 72, 1370, 174, 11, 13, 3},
        {"IPv4, UDP", [](KyIpPars2& p) { p.m_Protocol = 0; }, 60, 1358, 172, 11, 13, 3},
        {"IPv4, RTP, VLAN", [](KyIpPars2& p) { p.m_VlanId = 7; }, 76, 1374, 174, 12, 14, 3},
        {"IPv6, RTP", [](KyIpPars2& p) { p.m_Flags = 1; }, 92, 1390, 176, 10, 18, 5},
        {"IPv4, RTP, 2 packets", [](KyIpPars2& p) { p.m_NumTpPerIp = 2; }, 72, 430, 56, 11, 13, 3},
    };
    for (const Case& c : cases)
    {
        KyIpPars2 pars = TsPars("239.1.2.3", 5000);
        c.change(pars);
        IpOutpBbProbe probe;
        const std::vector<uint8_t> d = probe.DescriptorOf(pars, 1700000000, 123456789);
        EXPECT_EQ(c.h, probe.RecordLayout().m_H) << c.name;
        EXPECT_EQ(0xEE, d[0]) << c.name;
        EXPECT_EQ(0xEE, d[1]) << c.name;
        EXPECT_EQ(c.units, d[2]) << c.name;
        // Two fields share this little-endian 16-bit word: the low 11 bits hold the frame length
        // and the high 5 bits the position of the source address. For the first row, 1370 + 11 *
        // 2048 = 23898, or 0x5D5A, so d[3] is 0x5A and d[4] is 0x5D.
        const int word = d[3] | (d[4] << 8);
        EXPECT_EQ(c.frame, word & 0x7FF) << c.name;
        EXPECT_EQ(c.source, word >> 11) << c.name;
        EXPECT_EQ(c.udp, d[5]) << c.name;
        EXPECT_EQ(c.version, d[6]) << c.name;
        EXPECT_EQ(0x02, d[7]) << c.name;
        // The time is split into nanoseconds within the second at byte 8 and whole seconds at byte
        // 12. Copying avoids reading through a pointer that may be misaligned.
        uint32_t ns = 0, s = 0;
        std::memcpy(&ns, &d[8], 4);
        std::memcpy(&s, &d[12], 4);
        EXPECT_EQ(123456789u, ns) << c.name;
        EXPECT_EQ(1700000000u, s) << c.name;
        EXPECT_EQ(0, d[16] | d[17]) << c.name;
    }
}

//-----------------------------------------------------------------------------
// Namespaces: the card's port 1 joined to a peer interface

class IpInpBbNet : public IpNetFixture
{
protected:
    void SetUp() override
    {
        IpNetFixture::SetUp();
        // A skip or a fatal failure in the base's SetUp returns only from that function, so it has
        // to be asked for here before the namespaces are used.
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(Join("eth1", BbInMac, "10.78.1.1/24", "vb1", "02:00:00:00:0c:01", "10.78.1.2/24"));
        // The second address lets one peer interface send as two sources, which the source filter
        // test needs. The route gives multicast groups a way out through vb1.
        ASSERT_TRUE(m_Peer->Ip("addr add 10.78.1.3/24 dev vb1") && m_Peer->Ip("route add 224.0.0.0/4 dev vb1"))
            << m_Peer->Error();
    }

    // Sends the datagrams from the peer's address to group:port.
    void PeerSend(const char* source, const std::vector<std::vector<char>>& datagrams, unsigned short port = 6000,
                  const char* group = "239.1.2.4")
    {
        // ASSERT inside the lambda leaves only the lambda, not the test that called PeerSend.
        m_Peer->Run([&]() {
            const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            ASSERT_GE(fd, 0);
            sockaddr_in from = {};
            from.sin_family = AF_INET;
            inet_pton(AF_INET, source, &from.sin_addr);
            // Binding fixes the source address that the input filters on; the port stays 0, so the
            // kernel picks one.
            ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof(from)));
            // Picks the interface that owns the source address for outgoing multicast.
            ASSERT_EQ(0, setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &from.sin_addr, sizeof(from.sin_addr)));
            sockaddr_in to = {};
            to.sin_family = AF_INET;
            to.sin_port = htons(port);
            inet_pton(AF_INET, group, &to.sin_addr);
            for (const std::vector<char>& d : datagrams)
                EXPECT_EQ(static_cast<ssize_t>(d.size()),
                          sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)));
            close(fd);
        });
    }

    // Attaches the input to 239.1.2.4:6000 (TS, no FEC) and starts it.
    static void Start(KyDevice& device, KyInpChannel& in, int fifoSize = 0,
                      const std::vector<_KyIpSrcFlt>& filters = {})
    {
        // Start attaches the device as well as the channel, so the caller must pass a detached
        // device and later detach both, the channel first. Its assertions only leave this
        // function, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(NURVO_OK, device.AttachToSerial(KyPcie2Serial));
        ASSERT_EQ(NURVO_OK, in.AttachToPort(&device, BbInPort, true));
        // A size of 0 means that the channel's own choice stands. An explicit size is set before
        // the IP parameters and before receiving starts.
        if (fifoSize != 0)
        {
            ASSERT_EQ(NURVO_OK, in.SetFifoSize(fifoSize));
        }
        KyIpPars2 pars = TsPars("239.1.2.4", 6000);
        pars.m_Protocol = 2;
        pars.m_SrcFlt = filters;
        ASSERT_EQ(NURVO_OK, in.SetIpPars(&pars));
        ASSERT_EQ(NURVO_OK, in.SetRxControl(1));
    }
};

// Datagrams of 7 packets, with an RTP header when rtp is set.
std::vector<std::vector<char>> Datagrams(const std::vector<char>& data, bool rtp)
{
    std::vector<std::vector<char>> all;
    // Each step takes 7 * 188 = 1316 bytes.
    for (size_t at = 0, seq = 0; at < data.size(); at += 7 * 188, ++seq)
    {
        std::vector<char> d;
        if (rtp)
        {
            // 0x80 is RTP version 2 without padding, extension or contributing sources, and 33 is
            // the payload type for MPEG-2 TS. Only the low byte of the sequence number is filled,
            // so up to 256 datagrams get distinct numbers.
            const char header[12] = {static_cast<char>(0x80), 33, 0, static_cast<char>(seq), 0, 0, 0, 0, 0, 0, 0, 1};
            d.assign(header, header + 12);
        }
        // The end is clamped to the data, so a remainder gives a shorter last datagram.
        d.insert(d.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                 data.begin() + static_cast<std::ptrdiff_t>(std::min(at + 7 * 188, data.size())));
        all.push_back(d);
    }
    return all;
}

TEST_F(IpInpBbNet, ReceiveModesStoreThePacketsInTheirForm)
{
    const std::vector<char> data = NumberedPackets(7 * 6);
    // The stored size is the 188-byte packet plus what the mode adds: 16 zero bytes make 204, a
    // 4-byte trailer after those makes 208, and the 0x1000000 bit puts 4 bytes of time stamp in
    // front, giving 192. The input runs with protocol 2 throughout and accepts datagrams with and
    // without an RTP header.
    struct Case
    {
        const char* name;
        int mode;
        bool rtp;
        size_t stored;      // bytes a 188-byte packet takes
    } cases[] = {
        {"mode 17, UDP", 17, false, 188},
        {"mode 17, RTP", 17, true, 188},
        {"mode 18", 18, true, 204},
        {"mode 25 with trailer", 25, false, 208},
        {"mode 17 with time stamps", 17 | 0x1000000, true, 192},
    };
    NetNamespace::Enter inCard(*m_Card);
    ASSERT_TRUE(inCard.Ok());
    KyDevice device;
    ASSERT_EQ(NURVO_OK, device.AttachToSerial(KyPcie2Serial));
    for (const Case& c : cases)
    {
        // A new channel for every row, detached at the end of the pass, frees the exclusively held
        // port for the next one. The device stays attached across all rows.
        KyInpChannel in;
        ASSERT_EQ(NURVO_OK, in.AttachToPort(&device, BbInPort, true));
        KyIpPars2 pars = TsPars("239.1.2.4", 6000);
        pars.m_Protocol = 2;
        ASSERT_EQ(NURVO_OK, in.SetIpPars(&pars)) << c.name;
        ASSERT_EQ(NURVO_OK, in.SetRxMode(c.mode));
        // Receiving must be on before the peer sends, because UDP does not repeat a datagram for a
        // late listener.
        ASSERT_EQ(NURVO_OK, in.SetRxControl(1));
        PeerSend("10.78.1.2", Datagrams(data, c.rtp));
        const std::vector<char> got = ReadBytes(in, data.size() / 188 * c.stored);
        ASSERT_EQ(data.size() / 188 * c.stored, got.size()) << c.name;
        for (size_t p = 0; p < data.size() / 188; ++p)
        {
            // Steps over the time stamp, so that at points to the packet itself in every mode.
            const char* at = got.data() + p * c.stored + (c.stored == 192 ? 4 : 0);
            EXPECT_EQ(0, std::memcmp(at, data.data() + p * 188, 188)) << c.name << " packet " << p;
            if (c.stored == 204 || c.stored == 208)
            {
                EXPECT_EQ(std::vector<char>(16, 0), std::vector<char>(at + 188, at + 204)) << c.name;
            }
            if (c.stored == 208)
            {
                EXPECT_EQ(0x58, static_cast<uint8_t>(at[204])) << c.name;
                EXPECT_EQ(0xBC, static_cast<uint8_t>(at[205])) << c.name;
                // The last two trailer bytes are a little-endian packet counter that starts at 0
                // and runs on across datagrams: 42 packets in 6 datagrams count from 0 to 41.
                EXPECT_EQ(static_cast<int>(p), static_cast<uint8_t>(at[206]) | (static_cast<uint8_t>(at[207]) << 8))
                    << c.name;
            }
        }
        int packetSize = 0, a = 0, b = 0, d = 0, e = 0, f = 0;
        ASSERT_EQ(NURVO_OK, in.GetStatus(packetSize, a, b, d, e, f));
        // The reported size is that of the received packets; it stays 188 even where 192, 204 or
        // 208 bytes are stored.
        EXPECT_EQ(188, packetSize) << c.name;
        in.Detach(0);
    }
    device.Detach();
}

// A datagram of no whole packets gives packet size 0 and stores nothing; an
// RTP header whose contributing sources run past the datagram is dropped;
// a source filter passes its source only; the join shows in the kernel.
TEST_F(IpInpBbNet, OddDatagramsAndSourceFilters)
{
    NetNamespace::Enter inCard(*m_Card);
    ASSERT_TRUE(inCard.Ok());
    KyDevice device;
    KyInpChannel in;
    _KyIpSrcFlt filter = {};
    SetIp(filter.m_Ip, "10.78.1.2");
    ASSERT_NO_FATAL_FAILURE(Start(device, in, 0, {filter}));
    const std::string joined = ReadText("/proc/thread-self/net/mcfilter");
    EXPECT_NE(std::string::npos, joined.find("0xef010204 0x0a4e0102")) << joined;

    const std::vector<char> data = NumberedPackets(7 * 2);
    std::vector<std::vector<char>> datagrams = Datagrams(data, true);
    // 1,320 bytes: no whole packets.
    PeerSend("10.78.1.2", {std::vector<char>(1320, 0x47)});
    int packetSize = -1, a = 0, b = 0, d = 0, e = 0, f = 0;
    // Polls because the datagram is handled asynchronously to this thread; 500 rounds of 2 ms
    // allow at least a second.
    for (int i = 0; i < 500 && packetSize != 0; ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(NURVO_OK, in.GetStatus(packetSize, a, b, d, e, f));
    }
    EXPECT_EQ(0, packetSize);
    // Fifteen contributing sources claimed, too few bytes for them.
    std::vector<char> claims(40, 0);
    // The low four bits of 0x8F claim 15 sources of 4 bytes, so the header would take 12 + 60 = 72
    // bytes where the datagram has 40.
    claims[0] = static_cast<char>(0x8F);
    claims[1] = 33;
    // From the other source: filtered out.
    PeerSend("10.78.1.3", {datagrams[0]});
    PeerSend("10.78.1.2", {claims, datagrams[0], datagrams[1]});
    const std::vector<char> got = ReadBytes(in, data.size());
    EXPECT_TRUE(got == data) << got.size() << " bytes";
    int load = -1;
    ASSERT_EQ(NURVO_OK, in.GetFifoLoad(load));
    // Nothing may be left over once the two good datagrams have been read.
    EXPECT_EQ(0, load);
    int status = 0, latched = 0;
    ASSERT_EQ(NURVO_OK, in.GetFlags(status, latched));
    // Dropping the malformed and the filtered datagrams raises no flag.
    EXPECT_EQ(0, latched);
    in.Detach(0);
    device.Detach();
}

// Datagrams of nine packets (records of 1,712 bytes, longer than the usual
// 1,600-byte scratch buffer) fill the pipe so that records wrap at its end:
// every one comes back whole.
TEST_F(IpInpBbNet, LongRecordsWrappingAtThePipeEndComeBackWhole)
{
    // Nine packets are 1,692 bytes, 1,720 with the UDP and IPv4 headers, which exceeds the usual
    // MTU of 1,500. Both ends are raised so that the datagrams travel unfragmented.
    ASSERT_TRUE(m_Card->Ip("link set eth1 mtu 2000") && m_Peer->Ip("link set vb1 mtu 2000"));
    NetNamespace::Enter inCard(*m_Card);
    ASSERT_TRUE(inCard.Ok());
    KyDevice device;
    KyInpChannel in;
    ASSERT_NO_FATAL_FAILURE(Start(device, in));
    // The pipe holds 1,025 datagrams' worth (1,728,150 bytes, whole pages):
    // 1,200 records of 1,712 bytes pass its end.
    const std::vector<char> data = NumberedPackets(9 * 1200);
    std::vector<std::vector<char>> datagrams;
    for (size_t at = 0; at < data.size(); at += 9 * 188)
        datagrams.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(at),
                               data.begin() + static_cast<std::ptrdiff_t>(at + 9 * 188));
    // Sending and reading alternate in batches of 100, so at most 169,200 payload bytes are
    // outstanding, far below the FIFO's 4,194,036. The end of the pipe is reached after about
    // 1,009 records, in the batch starting at 1000. The number of datagrams must stay a multiple
    // of 100, as each batch takes a full 100.
    for (size_t at = 0; at < datagrams.size(); at += 100)
    {
        PeerSend("10.78.1.2", std::vector<std::vector<char>>(datagrams.begin() + static_cast<std::ptrdiff_t>(at),
                                                             datagrams.begin() + static_cast<std::ptrdiff_t>(at + 100)));
        const std::vector<char> got = ReadBytes(in, 100 * 9 * 188);
        ASSERT_TRUE(std::equal(got.begin(), got.end(), data.begin() + static_cast<std::ptrdiff_t>(at * 9 * 188)) &&
                    got.size() == 100 * 9 * 188)
            << "datagrams from " << at;
    }
    int status = 0, latched = 0;
    ASSERT_EQ(NURVO_OK, in.GetFlags(status, latched));
    EXPECT_EQ(0, latched);
    in.Detach(0);
    device.Detach();
}

// A FIFO too small for what arrives: whole datagrams are dropped, the
// overflow flag stays latched until cleared, the packets kept are whole. The
// room test takes what a datagram stores in the receive mode: with trailers
// and time stamps 1,484 bytes, more than the 1,460 left after four.
TEST_F(IpInpBbNet, FullFifoDropsWholeDatagrams)
{
    // In the first row five datagrams take 6,580 of 7,000 bytes, and the 420 left cannot hold
    // another 1,316. In the second a packet takes 4 + 188 + 16 + 4 = 212 bytes. The remaining
    // 1,460 would hold seven packets of 208 bytes (1,456), so a room test that forgot the time
    // stamps would wrongly keep a fifth datagram.
    struct Case
    {
        const char* name;
        int mode;
        int fifo;
        int kept;       // datagrams
        int stored;     // bytes per datagram
    } cases[] = {
        {"mode 17", 17, 7000, 5, 7 * 188},
        {"mode 25 with time stamps", 25 | 0x1000000, 4 * 1484 + 1460, 4, 7 * 212},
    };
    const std::vector<char> data = NumberedPackets(7 * 10);
    NetNamespace::Enter inCard(*m_Card);
    ASSERT_TRUE(inCard.Ok());
    for (const Case& c : cases)
    {
        KyDevice device;
        KyInpChannel in;
        ASSERT_NO_FATAL_FAILURE(Start(device, in, c.fifo));
        // Start has already switched receiving on, so it is switched off while the mode changes
        // and on again afterwards.
        ASSERT_EQ(NURVO_OK, in.SetRxControl(0));
        ASSERT_EQ(NURVO_OK, in.SetRxMode(c.mode));
        ASSERT_EQ(NURVO_OK, in.SetRxControl(1));
        PeerSend("10.78.1.2", Datagrams(data, false));
        int status = 0, latched = 0;
        // Waits for the overflow flag before looking at the load. Nothing is read meanwhile, so no
        // room appears and the later datagrams, all of the same size, cannot fit either.
        for (int i = 0; i < 1000 && (latched & 2) == 0; ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            ASSERT_EQ(NURVO_OK, in.GetFlags(status, latched));
        }
        EXPECT_EQ(2, latched & 2) << c.name;
        int load = 0;
        ASSERT_EQ(NURVO_OK, in.GetFifoLoad(load));
        // An exact multiple of the datagram size shows that no part of a dropped datagram was
        // stored.
        EXPECT_EQ(c.kept * c.stored, load) << c.name;
        std::vector<char> got(static_cast<size_t>(load));
        ASSERT_EQ(NURVO_OK, in.Read(got.data(), load, 0));
        const int perPacket = c.stored / 7;
        const int skip = perPacket == 212 ? 4 : 0;
        // The kept packets are compared from the start of the data, so it is the latest arrivals
        // that must have been dropped.
        for (int p = 0; p < load / perPacket; ++p)
            EXPECT_EQ(0, std::memcmp(got.data() + p * perPacket + skip, data.data() + p * 188, 188))
                << c.name << " packet " << p;
        ASSERT_EQ(NURVO_OK, in.ClearFlags(2));
        ASSERT_EQ(NURVO_OK, in.GetFlags(status, latched));
        EXPECT_EQ(0, latched & 2) << c.name;
        in.Detach(0);
        device.Detach();
    }
}

//-----------------------------------------------------------------------------
// The card's output port joined to its own input port: the output's
// interface in the card's namespace, the input's in the peer's.

class IpBbLoopNet : public IpNetFixture
{
protected:
    void SetUp() override
    {
        IpNetFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The two ports of one card sit at opposite ends of the link, so what the output sends
        // crosses between the namespaces to reach the input.
        ASSERT_NO_FATAL_FAILURE(Join("eth2", BbOutMac, "10.78.4.1/24", "eth1", BbInMac, "10.78.4.2/24"));
    }
};

// TS over UDP, over RTP, and over RTP with row and column FEC (which the
// input passes by) arrives byte-exact; the output's load runs down to 0.
TEST_F(IpBbLoopNet, OutputToInputCarriesTsByteExact)
{
    struct Case
    {
        const char* name;
        int protocol;
        // Applies to the output only. The input keeps FEC off in every row; mode 2 is one it
        // refuses, as the parameter checks show.
        int fecMode;
    } cases[] = {{"UDP", 0, 0}, {"RTP", 1, 0}, {"RTP with FEC 10 x 10", 1, 2}};
    // 400 datagrams hold 526,400 bytes, about 0.1 s at the 40 Mb/s set below.
    const std::vector<char> data = NumberedPackets(7 * 400);
    KyDevice device;
    ASSERT_EQ(NURVO_OK, device.AttachToSerial(KyPcie2Serial));
    for (const Case& c : cases)
    {
        // Declared outside the block because the channel must go on receiving after the block in
        // the peer's namespace has ended.
        KyInpChannel in;
        {
            NetNamespace::Enter inPeer(*m_Peer);
            ASSERT_TRUE(inPeer.Ok());
            ASSERT_EQ(NURVO_OK, in.AttachToPort(&device, BbInPort, true));
            KyIpPars2 pars = TsPars("239.1.2.5", 6000);
            pars.m_Protocol = 2;
            ASSERT_EQ(NURVO_OK, in.SetIpPars(&pars)) << c.name;
            // The input is listening before the output exists, so the first datagram already
            // counts.
            ASSERT_EQ(NURVO_OK, in.SetRxControl(1)) << c.name;
        }
        NetNamespace::Enter inCard(*m_Card);
        ASSERT_TRUE(inCard.Ok());
        KyOutpChannel out;
        ASSERT_EQ(NURVO_OK, out.AttachToPort(&device, BbOutPort));
        KyIpPars2 pars = TsPars("239.1.2.5", 6000);
        pars.m_Protocol = c.protocol;
        if (c.fecMode != 0)
        {
            pars.m_FecMode = c.fecMode;
            pars.m_FecNumCols = 10;
            pars.m_FecNumRows = 10;
        }
        ASSERT_EQ(NURVO_OK, out.SetIpPars(&pars)) << c.name;
        ASSERT_EQ(NURVO_OK, out.SetTsRateBps(40000000));
        // The transmit control passes through 2 before 3, and the data is written only after that.
        ASSERT_EQ(NURVO_OK, out.SetTxControl(2));
        ASSERT_EQ(NURVO_OK, out.SetTxControl(3));
        // The cast is there for Write's parameter type. The same data serves as the reference
        // below and in the later rows, so it must stay unchanged.
        ASSERT_EQ(NURVO_OK, out.Write(const_cast<char*>(data.data()), static_cast<int>(data.size())));
        const std::vector<char> got = ReadBytes(in, data.size());
        EXPECT_EQ(data.size(), got.size()) << c.name;
        EXPECT_TRUE(got == data) << c.name;
        // The column FEC packets leave after the data they protect.
        int load = -1;
        const auto drained = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The load is read at least once, replacing the -1. The deadline turns an output that
        // never drains into a failed check instead of an endless loop.
        do
        {
            ASSERT_EQ(NURVO_OK, out.GetFifoLoad(load));
            if (load != 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } while (load != 0 && std::chrono::steady_clock::now() < drained);
        EXPECT_EQ(0, load) << c.name;
        int status = 0, latched = 0;
        ASSERT_EQ(NURVO_OK, in.GetFlags(status, latched));
        // No flag may be latched at the input, including in the row where the output sends FEC.
        EXPECT_EQ(0, latched) << c.name;
        out.Detach(0);
        in.Detach(0);
    }
    device.Detach();
}

} // namespace
