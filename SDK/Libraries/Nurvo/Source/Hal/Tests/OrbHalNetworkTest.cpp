// The PCIe card layer's network port operations on the default set's I/O
// card (/dev/Orb3, IP ports 1 and 2): the bytes of each request, the
// conversions, and raw packets through the port's host interface.
#include "NetNamespace.h"
#include "OrbHalFixture.h"
#include "PeerCheck.h"
#include "PeerProgram.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>

namespace {

constexpr int IoCard = 3;

// These tests look at the requests themselves through OrbRequestLog and need no network namespace.
// SetUp opens the layer before a test creates its log, and tests clear the log whenever they want
// to count from zero.
class OrbHalNetworkTest : public OrbHalFixture
{
protected:
    void SetUp() override
    {
        OrbHalFixture::SetUp();
        m_Hal = OpenHal(IoCard, 0);
        ASSERT_NE(nullptr, m_Hal);
    }

    // Builds the source 10.0.0.last with the given port; the remaining address bytes stay zero
    // from the initializer.
    static _KyIpSrcFlt Filter(uint8_t last, uint16_t port)
    {
        _KyIpSrcFlt filter = {};
        filter.m_Ip[0] = 10;
        filter.m_Ip[3] = last;
        filter.m_Port = port;
        return filter;
    }

    std::unique_ptr<OrbHal> m_Hal;
};

TEST_F(OrbHalNetworkTest, PortCommandsConvertTheirValues)
{
    OrbRequestLog log;
    // The driver counts speeds one lower than this layer does: 3 goes out as 2 at byte 8 and 7 as
    // 6. The forced flag follows at byte 12 as 0 or 1.
    ASSERT_EQ(NURVO_OK, m_Hal->NwSpeedSet(0, false, 3));
    m_Hal->NwSpeedSet(0, true, 7);
    std::vector<OrbLoggedRequest> sent = log.Of(ORB_IOCTL_NW_CMD);
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ(ORB_NW_CMD_SPEED_SET, sent[0].Command());
    EXPECT_EQ(2, sent[0].Word<int32_t>(8));
    EXPECT_EQ(0, sent[0].Word<int32_t>(12));
    EXPECT_EQ(6, sent[1].Word<int32_t>(8));
    EXPECT_EQ(1, sent[1].Word<int32_t>(12));

    // The flag starts as true so that the check for false below proves the call wrote it.
    bool forced = true;
    int speed = 0;
    ASSERT_EQ(NURVO_OK, m_Hal->NwSpeedGet(0, forced, speed));
    // No host interface carries the port's MAC here: no link.
    EXPECT_EQ(0, speed);
    EXPECT_FALSE(forced);

    uint8_t mac[6] = {};
    ASSERT_EQ(NURVO_OK, m_Hal->NwMacAddressGet(1, mac));
    EXPECT_EQ(0x02, mac[5]);
    ASSERT_EQ(NURVO_OK, m_Hal->SetPhyRegister(0, 4, 0x1E1));
    uint32_t phy = 0;
    ASSERT_EQ(NURVO_OK, m_Hal->GetPhyRegister(0, 4, phy));
    EXPECT_EQ(0x1E1u, phy);
    log.Clear();
    uint64_t counter = 1;
    // Counter 21 is not stopped in the layer: one request still goes out, with 0 at byte 8, and
    // the call then fails.
    EXPECT_NE(NURVO_OK, m_Hal->GetMacCounter(0, 21, counter));
    sent = log.Of(ORB_IOCTL_NW_CMD);
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(0u, sent[0].Word<uint32_t>(8));
}

TEST_F(OrbHalNetworkTest, ReceiveModesAndControlsAreCheckedBeforeAnyRequest)
{
    int channel = -1;
    ASSERT_EQ(NURVO_OK, m_Hal->NwRxChannelAttach(channel));
    const struct
    {
        int m_Mode;
        NURVO_RESULT m_Result;
        // The mode value expected at byte 12 of the request, or -1 where the mode must be refused
        // without any request. Flag bits matter only in combination: bit 17 turns 0x1100 from 0
        // into 0x1000, but together with 17 it is refused.
        int32_t m_Driver;
    } cases[] = {
        {0x1100 | (1 << 17), NURVO_OK, 0x1000}, {0x1100, NURVO_OK, 0},
        {19 | (1 << 24), NURVO_OK, 10},         {25 | (1 << 25), NURVO_OK, 23},
        {21, NURVO_E_NOT_SUPPORTED, -1},        {0x1200, NURVO_E_NOT_SUPPORTED, -1},
        {17 | (1 << 17), NURVO_E_NOT_SUPPORTED, -1},
    };
    OrbRequestLog log;
    for (const auto& c : cases)
    {
        // The log is emptied per case, so the count of one below belongs to this mode alone.
        log.Clear();
        EXPECT_EQ(c.m_Result, m_Hal->NwRxModeSet(channel, c.m_Mode)) << c.m_Mode;
        std::vector<OrbLoggedRequest> sent = log.Of(ORB_IOCTL_NWRX_CMD);
        if (c.m_Driver < 0)
        {
            EXPECT_TRUE(sent.empty()) << c.m_Mode;
            continue;
        }
        ASSERT_EQ(1u, sent.size());
        EXPECT_EQ(ORB_NWRX_CMD_RX_MODE, sent[0].Command());
        EXPECT_EQ(channel, sent[0].Word<int32_t>(8));
        EXPECT_EQ(c.m_Driver, sent[0].Word<int32_t>(12)) << c.m_Mode;
    }

    log.Clear();
    int txChannel = -1;
    ASSERT_EQ(NURVO_OK, m_Hal->NwTxChannelAttach(txChannel));
    // Transmit control 4 and receive control 2 are out of range, and both are refused with an
    // internal error, not an invalid argument.
    EXPECT_EQ(NURVO_E_INTERNAL, m_Hal->NwTxTxControlSet(txChannel, 4));
    EXPECT_EQ(NURVO_E_INTERNAL, m_Hal->NwRxRxControlSet(channel, 2));
    ASSERT_EQ(NURVO_OK, m_Hal->NwTxTxControlSet(txChannel, 3));
    std::vector<OrbLoggedRequest> sent = log.Of(ORB_IOCTL_NWTX_CMD);
    // The first entry is the channel attach and the second the accepted control 3, so the refused
    // value 4 left no request. The empty receive list below shows the same for the receive
    // control.
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ(ORB_NWTX_CMD_TX_CONTROL, sent[1].Command());
    EXPECT_EQ(3, sent[1].Word<int32_t>(12));
    EXPECT_TRUE(log.Of(ORB_IOCTL_NWRX_CMD).empty());
}

TEST_F(OrbHalNetworkTest, ReceiveParametersAndSourceFilterBlocks)
{
    int channel = -1;
    ASSERT_EQ(NURVO_OK, m_Hal->NwRxChannelAttach(channel));
    KyIpPars2 pars;
    pars.m_Ip[0] = 239;
    pars.m_Ip[3] = 7;
    pars.m_Port = 5000;
    pars.m_VlanId = 12;
    pars.m_Port2 = 5002;
    pars.m_Mode = 1;
    pars.m_Flags = 0x31;
    pars.m_Protocol = 5;
    pars.m_FecMode = 4;
    pars.m_IpProfile.m_VideoStd = NURVO_VIDSTD_1080I50;
    pars.m_IpProfile.m_MaxBitrate = 100;
    pars.m_IpProfile.m_MaxSkew = 20;
    // Five filters are one more than a request block holds, so the first list needs two blocks.
    // The ports 101 to 105 and 201 to 202 tell later which filter landed where.
    for (uint8_t i = 1; i <= 5; ++i)
        pars.m_SrcFlt.push_back(Filter(i, static_cast<uint16_t>(100 + i)));
    pars.m_SrcFlt2 = {Filter(21, 201), Filter(22, 202)};

    OrbRequestLog log;
    ASSERT_EQ(NURVO_OK, m_Hal->NwRxIpParsSet(channel, &pars));
    std::vector<OrbLoggedRequest> sent = log.Of(ORB_IOCTL_NWRX_CMD);
    // The main request comes first, followed by two blocks for the first filter list and one for
    // the second.
    ASSERT_EQ(4u, sent.size());
    const OrbLoggedRequest& main = sent[0];
    ASSERT_EQ(124u, main.m_In.size());
    EXPECT_EQ(ORB_NWRX_CMD_IP_PARS_SET, main.Command());
    EXPECT_EQ(channel, main.Word<int32_t>(8));
    EXPECT_EQ(239, main.m_In[12]);
    EXPECT_EQ(5000, main.Word<uint16_t>(28));
    EXPECT_EQ(12, main.Word<int32_t>(48));
    EXPECT_EQ(5002, main.Word<uint16_t>(68));
    EXPECT_EQ(1, main.Word<int32_t>(92));
    // Flags, protocol and FEC mode are converted on the way: 0x31, 5 and 4 leave as 14, 2 and 2 in
    // the words at 96, 100 and 104. The mode before them goes out unchanged.
    EXPECT_EQ(14, main.Word<int32_t>(96));
    EXPECT_EQ(2, main.Word<int32_t>(100));
    EXPECT_EQ(2, main.Word<int32_t>(104));
    // The lengths of both filter lists travel in the main request, so the blocks that follow can
    // be matched against them.
    EXPECT_EQ(5, main.Word<uint16_t>(108));
    EXPECT_EQ(2, main.Word<uint16_t>(110));
    EXPECT_EQ(0x014C, main.Word<int32_t>(112));
    EXPECT_EQ(100, main.Word<int32_t>(116));
    EXPECT_EQ(20, main.Word<int32_t>(120));

    // What each block must carry. m_Port is 0 for the first list and 1 for the second, m_First is
    // the list index of the block's first filter, and m_Last is 1 only on the final block of the
    // whole sequence. The fifth filter therefore gives a block with count 1, start 4 and port 105.
    const struct
    {
        int32_t m_Port;
        int32_t m_Count;
        int32_t m_First;
        int32_t m_Last;
        uint16_t m_FirstPort;
    } blocks[] = {{0, 4, 0, 0, 101}, {0, 1, 4, 0, 105}, {1, 2, 0, 1, 201}};
    for (size_t i = 0; i < 3; ++i)
    {
        const OrbLoggedRequest& block = sent[i + 1];
        ASSERT_EQ(96u, block.m_In.size());
        EXPECT_EQ(ORB_NWRX_CMD_SRC_FILTER, block.Command());
        EXPECT_EQ(blocks[i].m_Port, block.Word<int32_t>(4)) << i;
        EXPECT_EQ(blocks[i].m_Count, block.Word<int32_t>(12)) << i;
        EXPECT_EQ(blocks[i].m_First, block.Word<int32_t>(16)) << i;
        EXPECT_EQ(blocks[i].m_Last, block.Word<int32_t>(20)) << i;
        EXPECT_EQ(blocks[i].m_FirstPort, block.Word<uint16_t>(24)) << i;
        // Ports are packed as 16-bit values from byte 24, so the second slot is at 26 and must be
        // zero when the block holds one filter. The addresses start after the four port slots, at
        // byte 32.
        EXPECT_EQ(blocks[i].m_Count > 1 ? blocks[i].m_FirstPort + 1 : 0, block.Word<uint16_t>(26)) << i;
        EXPECT_EQ(10, block.m_In[32]);
    }

    // Without a second list the first list's last block carries the flag.
    pars.m_SrcFlt2.clear();
    log.Clear();
    ASSERT_EQ(NURVO_OK, m_Hal->NwRxIpParsSet(channel, &pars));
    sent = log.Of(ORB_IOCTL_NWRX_CMD);
    ASSERT_EQ(3u, sent.size());
    EXPECT_EQ(0, sent[1].Word<int32_t>(20));
    EXPECT_EQ(1, sent[2].Word<int32_t>(20));

    KyIpPars2 read;
    ASSERT_EQ(NURVO_OK, m_Hal->NwRxIpParsGet(channel, &read));
    // The protocol does not come back as it was given: 5 was set and 2 is read. The video standard
    // is converted back to its public constant.
    EXPECT_EQ(2, read.m_Protocol);
    EXPECT_EQ(NURVO_VIDSTD_1080I50, read.m_IpProfile.m_VideoStd);
}

TEST_F(OrbHalNetworkTest, StatisticsOfACraftedReply)
{
    // The reply starts zeroed, so any divisor not filled in below is 0. It is declared before the
    // log because the answer function refers to it and the log must go away first.
    std::vector<uint8_t> reply(208, 0);
    auto put32 = [&reply](size_t at, uint32_t v) { std::memcpy(&reply[at], &v, 4); };
    auto put64 = [&reply](size_t at, uint64_t v) { std::memcpy(&reply[at], &v, 8); };
    // Words 0 to 7 get 100 to 107, so each expected counter names its source word. The expected
    // list jumps from 102 to 104 because word 3 is not among the reported counters.
    for (uint32_t i = 0; i < 8; ++i)
        put32(4 * i, 100 + i);
    put32(48, 4);
    put32(56, 3);           // 3 / 4
    put32(60, 5);           // 5 / 0 -> 1
    put32(32, 0);
    put32(36, 0);           // 0 / 0 -> 0
    // Times are counted in ticks of 54 MHz: 540 / 54 gives 10 microseconds, and 108000 / 54000
    // gives 2 milliseconds. The unit of the result depends on the entry.
    put64(80, 540);         // 10 us
    put64(176, 108000);     // 2 ms
    put64(168, 54000);      // 1 ms
    OrbRequestLog log;
    // Answers only the statistics request, by copying the crafted bytes into the caller's buffer
    // and reporting success; other requests are declined by returning false.
    log.SetAnswer([&reply](const OrbLoggedRequest& request, void* argument, int& result) {
        if (request.m_Code != ORB_IOCTL_NWRX_CMD || request.Command() != ORB_NWRX_CMD_IP_STAT)
            return false;
        std::memcpy(argument, reply.data(), reply.size());
        result = 0;
        return true;
    });
    KyIpStat stat = {};
    ASSERT_EQ(NURVO_OK, m_Hal->NwRxIpStatGet(0, &stat));
    const int counters[7] = {100, 101, 102, 104, 105, 106, 107};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(counters[i], stat.m_Counters[i]) << i;
    EXPECT_DOUBLE_EQ(0.75, stat.m_Values[0]);
    EXPECT_DOUBLE_EQ(1.0, stat.m_Values[1]);
    EXPECT_DOUBLE_EQ(0.0, stat.m_Values[2]);
    EXPECT_DOUBLE_EQ(10.0, stat.m_Values[3]);
    EXPECT_DOUBLE_EQ(2.0, stat.m_Values[5]);
    EXPECT_DOUBLE_EQ(1.0, stat.m_Values[21]);
}

TEST_F(OrbHalNetworkTest, TransmitParametersInBothModes)
{
    int channel = -1;
    ASSERT_EQ(NURVO_OK, m_Hal->NwTxChannelAttach(channel));
    KyIpPars2 pars;
    pars.m_Port = 6000;
    pars.m_Port2 = 6002;
    pars.m_VlanId2 = 3;
    pars.m_VlanAux2 = 4;
    pars.m_Ip2[0] = 192;
    pars.m_Flags = 1;
    pars.m_Protocol = 1;
    pars.m_FecMode = 3;
    pars.m_SrcFlt2 = {Filter(9, 99)};
    uint8_t mac1[6] = {1, 2, 3, 4, 5, 6};
    uint8_t mac2[6] = {7, 8, 9, 10, 11, 12};
    OrbRequestLog log;
    // The same parameters are sent with mode 0 and mode 1. The second address set, both MAC
    // addresses and the filter reach the request only in mode 1.
    for (int mode : {0, 1})
    {
        pars.m_Mode = mode;
        log.Clear();
        ASSERT_EQ(NURVO_OK, m_Hal->NwTxIpParsSet(channel, &pars, mac1, mac2));
        std::vector<OrbLoggedRequest> sent = log.Of(ORB_IOCTL_NWTX_CMD);
        ASSERT_EQ(1u, sent.size());
        const OrbLoggedRequest& r = sent[0];
        ASSERT_EQ(96u, r.m_In.size());
        EXPECT_EQ(ORB_NWTX_CMD_IP_PARS, r.Command());
        EXPECT_EQ(channel, r.Word<int32_t>(8));
        EXPECT_EQ(mode, r.Word<int32_t>(28));
        if (mode == 0)
        {
            std::vector<uint8_t> rest(r.m_In.begin() + 12, r.m_In.end());
            // The copy starts at request byte 12, so its bytes 16 to 19 are request bytes 28 to
            // 31, the mode word already checked above. What remains must be zero.
            rest.erase(rest.begin() + 16, rest.begin() + 20);
            EXPECT_EQ(std::vector<uint8_t>(rest.size(), 0), rest);
            continue;
        }
        EXPECT_EQ(3, r.Word<int32_t>(12));
        EXPECT_EQ(4, r.Word<int32_t>(16));
        EXPECT_EQ(6002, r.Word<uint16_t>(20));
        EXPECT_EQ(99, r.Word<uint16_t>(22));
        EXPECT_EQ(6000, r.Word<uint16_t>(24));
        EXPECT_EQ(2, r.Word<int32_t>(32));
        EXPECT_EQ(1, r.Word<int32_t>(36));
        EXPECT_EQ(1, r.Word<int32_t>(40));
        // The tail holds mac2 at byte 48, the second destination address at 54, mac1 at 70 and the
        // source filter's address at 76, whose last part, 9, is at 79.
        EXPECT_EQ(7, r.m_In[48]);
        EXPECT_EQ(192, r.m_In[54]);
        EXPECT_EQ(1, r.m_In[70]);
        EXPECT_EQ(10, r.m_In[76]);
        EXPECT_EQ(9, r.m_In[79]);
    }
}

//-----------------------------------------------------------------------------
// Raw packets through the port's host interface

// An Ethernet frame from the port's MAC to the peer: IPv4/UDP to 10.9.0.2
// port 5004 with a payload of the given size.
std::vector<uint8_t> UdpFrame(size_t payload)
{
    // Destination MAC, source MAC and the IPv4 type 0x0800. The two addresses must match those
    // given to cap0 and eth0 in OrbHalEthernetTest.
    std::vector<uint8_t> frame = {0x02, 0x00, 0x00, 0x00, 0x0b, 0x01, 0x02, 0x4e, 0x56, 0x00, 0x01, 0x01, 0x08, 0x00};
    // The length fields are stored high byte first. A payload of 100 gives a total of 128, stored
    // as 0x00 0x80, and a UDP length of 108.
    const uint16_t total = static_cast<uint16_t>(20 + 8 + payload);
    const uint8_t ip[20] = {0x45, 0, static_cast<uint8_t>(total >> 8), static_cast<uint8_t>(total), 0, 1, 0, 0,
                            64,   17, 0, 0, 10, 9, 0, 1, 10, 9, 0, 2};
    frame.insert(frame.end(), ip, ip + 20);
    const uint16_t udpLength = static_cast<uint16_t>(8 + payload);
    // 0x138C is 5004, used as both source and destination port. A zero UDP checksum means none was
    // computed, which IPv4 permits.
    const uint8_t udp[8] = {0x13, 0x8C, 0x13, 0x8C, static_cast<uint8_t>(udpLength >> 8),
                            static_cast<uint8_t>(udpLength), 0, 0};
    frame.insert(frame.end(), udp, udp + 8);
    // Multiplying by 7 and keeping the low byte gives a pattern that repeats only after 256 bytes,
    // so shifted or cut data shows up in a comparison.
    for (size_t i = 0; i < payload; ++i)
        frame.push_back(static_cast<uint8_t>(i * 7));
    return frame;
}

// Joins two network namespaces with a veth pair: the card's side plays the port's host interface,
// and the peer's side receives what the port sends.
class OrbHalEthernetTest : public OrbHalFixture
{
protected:
    void SetUp() override
    {
        OrbHalFixture::SetUp();
        NURVO_REQUIRE_NET_NAMESPACES();
        ASSERT_TRUE(NetNamespace::MakeEach({&m_Card, &m_Peer}));
        // The layer finds the host interface by the port's MAC address, so eth0 has to carry
        // exactly this one; without it the port has no link.
        ASSERT_TRUE(NetNamespace::AddVethPair(*m_Card, "eth0", "02:4e:56:00:01:01", *m_Peer, "cap0",
                                              "02:00:00:00:0b:01"));
    }

    // Runs fn with the layer of the I/O card's first IP port, in the card's
    // namespace.
    void WithPort(const std::function<void(OrbHal&)>& fn)
    {
        m_Card->Run([this, &fn]() {
            // The layer is opened inside the namespace, where eth0 exists, and closed again when
            // fn returns, so nothing of it carries over to the next call.
            std::unique_ptr<OrbHal> hal = OpenHal(IoCard, 0);
            if (hal)
                fn(*hal);
        });
    }

    std::unique_ptr<NetNamespace> m_Card;
    std::unique_ptr<NetNamespace> m_Peer;
};

TEST_F(OrbHalEthernetTest, RawPacketsLeaveByteForByteAndCount)
{
    const std::vector<uint8_t> frame = UdpFrame(100);
    // The peer's raw socket on its end of the pair.
    int fd = -1;
    // A socket stays in the namespace it was created in, so it is opened here and can later be
    // read from outside. It exists before the first frame is sent, so the kernel queues the frames
    // until recv.
    m_Peer->Run([&fd, this]() {
        fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
        struct sockaddr_ll at = {};
        at.sll_family = AF_PACKET;
        at.sll_protocol = htons(ETH_P_ALL);
        at.sll_ifindex = static_cast<int>(m_Peer->IfIndex("cap0"));
        if (fd >= 0 && bind(fd, reinterpret_cast<struct sockaddr*>(&at), sizeof(at)) != 0)
        {
            // The descriptor is closed and set to -1 when bind fails, which the assertion after
            // the block then catches.
            close(fd);
            fd = -1;
        }
        // Limits each recv to ten seconds, so a missing frame fails the test instead of blocking
        // it.
        struct timeval timeout = {10, 0};
        if (fd >= 0)
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    });
    ASSERT_GE(fd, 0);

    WithPort([&frame](OrbHal& hal) {
        std::vector<uint8_t> copy = frame;
        for (int i = 0; i < 2; ++i)
            ASSERT_EQ(NURVO_OK, hal.NwTxNdisRawIpPcktWrite(copy.data(), static_cast<int>(copy.size())));
        // Counter 1 holds sent frames, 2 sent bytes and 3 received frames. The frame is 14 + 20 +
        // 8 + 100 = 142 bytes, so two of them count 284. The 7 in received shows that the call
        // really stores its 0.
        uint64_t frames = 0;
        uint64_t bytes = 0;
        uint64_t received = 7;
        ASSERT_EQ(NURVO_OK, hal.GetMacCounter(0, 1, frames));
        ASSERT_EQ(NURVO_OK, hal.GetMacCounter(0, 2, bytes));
        ASSERT_EQ(NURVO_OK, hal.GetMacCounter(0, 3, received));
        EXPECT_EQ(2u, frames);
        EXPECT_EQ(2 * frame.size(), bytes);
        EXPECT_EQ(0u, received);
    });

    // The frames arrive unchanged (other traffic of the new link is skipped).
    int seen = 0;
    // Up to 50 frames are read, because unrelated ones may arrive in between; only exact matches
    // count.
    for (int tries = 0; tries < 50 && seen < 2; ++tries)
    {
        std::vector<uint8_t> buffer(2048);
        const ssize_t got = recv(fd, buffer.data(), buffer.size(), 0);
        ASSERT_GT(got, 0) << "no frame arrived";
        buffer.resize(static_cast<size_t>(got));
        if (buffer == frame)
            ++seen;
    }
    close(fd);
    EXPECT_EQ(2, seen);
}

TEST_F(OrbHalEthernetTest, LoopBackCountsOnTheReceiveSide)
{
    WithPort([](OrbHal& hal) {
        int channel = -1;
        ASSERT_EQ(NURVO_OK, hal.NwRxChannelAttach(channel));
        KyIpPars2 pars;
        // Address and port are those UdpFrame writes, so the channel matches the first frame sent
        // below.
        const uint8_t ip[4] = {10, 9, 0, 2};
        std::memcpy(pars.m_Ip, ip, 4);
        pars.m_Port = 5004;
        ASSERT_EQ(NURVO_OK, hal.NwRxIpParsSet(channel, &pars));
        ASSERT_EQ(NURVO_OK, hal.NwLoopbackEnable(true));
        std::vector<uint8_t> frame = UdpFrame(188 * 7);
        ASSERT_EQ(NURVO_OK, hal.NwTxNdisRawIpPcktWrite(frame.data(), static_cast<int>(frame.size())));
        // Another destination port counts on the MAC only.
        frame[36] = 0x14;
        // Byte 36 is the high byte of the UDP destination port (14 + 20 + 2), so 5004 (0x138C)
        // turns into 5260 (0x148C) and the channel's filter no longer matches.
        ASSERT_EQ(NURVO_OK, hal.NwTxNdisRawIpPcktWrite(frame.data(), static_cast<int>(frame.size())));

        uint64_t received = 0;
        ASSERT_EQ(NURVO_OK, hal.GetMacCounter(0, 3, received));
        EXPECT_EQ(2u, received);
        KyIpStat stat = {};
        ASSERT_EQ(NURVO_OK, hal.NwRxIpStatGet(channel, &stat));
        EXPECT_EQ(1, stat.m_Counters[0]);
        // The channel counts payload only: 1316 bytes, without the Ethernet, IP and UDP headers.
        EXPECT_EQ(188 * 7, stat.m_Counters[1]);
    });
}

// tshark, the real capture tool, at the far end of the pair.
TEST_F(OrbHalEthernetTest, TsharkSeesTheRawPacket)
{
    std::string output;
    if (NetNamespace::RunCommand({"tshark", "-v"}, output) != 0)
        NURVO_PEER_MISSING() << "tshark is not available";
    const std::string capture = Dir() + "-capture.pcap";
    int status = -1;
    std::thread peer([&]() {
        std::string log;
        // Capture ends after one matching packet or after 20 seconds, so the thread always
        // finishes. The classic pcap format is requested because the size check below relies on
        // its fixed headers.
        status = NetNamespace::RunCommand({"ip", "netns", "exec", m_Peer->Name(), "tshark", "-i", "cap0", "-F",
                                           "pcap", "-w", capture, "-c", "1", "-a", "duration:20", "-f",
                                           "udp port 5004"},
                                          log);
    });
    // Send until tshark has taken one (it starts capturing at its own pace).
    const std::vector<uint8_t> frame = UdpFrame(64);
    std::atomic<bool> done(false);
    // Joining blocks, so a second thread waits for tshark and raises the flag that stops the
    // sending loop.
    std::thread watch([&]() {
        peer.join();
        done = true;
    });
    for (int i = 0; i < 200 && !done; ++i)
    {
        WithPort([&frame](OrbHal& hal) {
            std::vector<uint8_t> copy = frame;
            EXPECT_EQ(NURVO_OK, hal.NwTxNdisRawIpPcktWrite(copy.data(), static_cast<int>(copy.size())));
        });
        // The pause of about 100 ms between frames is split into short steps so that the end of
        // the capture is noticed quickly. With 200 rounds, sending lasts about as long as the
        // capture limit.
        for (int wait = 0; wait < 10 && !done; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The watcher has joined the peer thread by the time it ends, so after this join status can be
    // read without a race.
    watch.join();
    ASSERT_EQ(0, status);
    std::vector<uint8_t> pcap = ReadBytes(capture);
    std::remove(capture.c_str());
    // Global header (24 bytes), then one record header (16) and the frame.
    ASSERT_EQ(24 + 16 + frame.size(), pcap.size());
    EXPECT_EQ(frame, std::vector<uint8_t>(pcap.begin() + 40, pcap.end()));
}

} // namespace
