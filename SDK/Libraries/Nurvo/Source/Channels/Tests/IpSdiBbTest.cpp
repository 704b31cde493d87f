// SDI over IP (RTP payload type 98) into the block-based card's IP input
// (/dev/KyPcie2 port 1): the standard named by the media payload header,
// frame sizes, and in network namespaces whole frames read back through
// ReadFrame from a peer's datagrams and from the classic card's SD-SDI
// output, a lost datagram discarding exactly its frame.
#include "Channels/IpInpChannel_Bb2.h"
#include "Nurvo.h"
#include "DefaultCards.h"
#include "EmulationFixture.h"
#include "IpTestSupport.h"
#include "NetNamespace.h"
#include "SdiTestFrames.h"
#include "PeerCheck.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int64_t IpSdiBbSerial = 4702162000017;
constexpr int IpSdiBbInPort = 1;
constexpr int IpSdiBbOrbOutPort = 2;
constexpr int IpSdiBbMode = 0x1000;
constexpr int IpSdiBbInfo = 0x20000;
constexpr int IpSdiBbStamp = 0x1000000;
constexpr int IpSdiBbFrame625 = 1350000;
constexpr int IpSdiBbSlice = 1376;
constexpr int IpSdiBbOverflow = 2;
constexpr int IpSdiBbSyncError = 4;

// A media payload header naming FRAME, FRATE and MAP.
std::vector<uint8_t> IpSdiBbMediaHeader(int frame, int rate, int map)
{
    return {0x08, 0, 0, 0, static_cast<uint8_t>(map << 4 | frame >> 4),
            static_cast<uint8_t>((frame & 0xF) << 4 | rate >> 4), static_cast<uint8_t>((rate & 0xF) << 4), 0};
}

TEST(IpSdiBbFormats, MediaHeaderNamesTheStandard)
{
    struct Case
    {
        int frame, rate, map, expected;
    } cases[] = {
        {0x10, 0x00, 0, NURVO_VIDSTD_525I59_94},
        {0x11, 0x3F, 0, NURVO_VIDSTD_625I50},
        {0x20, 0x12, 0, NURVO_VIDSTD_1080I50},
        {0x20, 0x10, 1, NURVO_VIDSTD_1080I60},
        {0x21, 0x12, 0, NURVO_VIDSTD_1080P50},
        {0x21, 0x12, 1, NURVO_VIDSTD_1080P50B},
        {0x21, 0x11, 2, NURVO_VIDSTD_1080P59_94B},
        {0x21, 0x1B, 0, NURVO_VIDSTD_1080P23_98},
        {0x22, 0x18, 0, NURVO_VIDSTD_1080PSF25},
        {0x30, 0x12, 0, NURVO_VIDSTD_720P50},
        {0x30, 0x1B, 0, NURVO_VIDSTD_720P23_98},
        {0x20, 0x16, 0, -1},
        {0x22, 0x10, 0, -1},
        {0x31, 0x12, 0, -1},
        {0x00, 0x00, 0, -1},
    };
    for (const Case& c : cases)
    {
        const std::vector<uint8_t> header = IpSdiBbMediaHeader(c.frame, c.rate, c.map);
        EXPECT_EQ(c.expected, IpInpChannel_Bb2::SdiVideoStd(header.data()))
            << std::hex << c.frame << " " << c.rate << " " << c.map;
    }
}

// Frame sizes, and the computed FIFO that holds two frames of the standard.
TEST(IpSdiBbFormats, FrameSizesAndTheFifoForTwoFrames)
{
    struct Case
    {
        int vidStd;
        int frame;  // 0: no SDI frame
        int fifo;
    } cases[] = {
        {NURVO_VIDSTD_625I50, 1350000, 4194036},
        {NURVO_VIDSTD_525I59_94, 1126128, 4194036},
        {NURVO_VIDSTD_1080I50, 7425000, 14850000},
        {NURVO_VIDSTD_1080P23_98, 7734375, 15468750},
        {NURVO_VIDSTD_720P50, 3712500, 7425000},
        {-1, 0, 15468750},
        {0, 0, 4194036},
    };
    for (const Case& c : cases)
    {
        int bytes = 0;
        const NURVO_RESULT result = IpInpChannel_Bb2::SdiFrameSize(c.vidStd, bytes);
        EXPECT_EQ(c.frame != 0, result == NURVO_OK) << c.vidStd << ": " << result;
        if (c.frame != 0)
        {
            EXPECT_EQ(c.frame, bytes) << c.vidStd;
        }
        KyIpPars2 pars = TsPars("239.1.2.4", 6000);
        pars.m_IpProfile.m_VideoStd = c.vidStd;
        int fifo = 0, pipe = 0;
        IpInpChannel_Bb2::ComputeSizes(pars, 0, fifo, pipe);
        EXPECT_EQ(c.fifo, fifo) << c.vidStd;
        // The application's size holds.
        IpInpChannel_Bb2::ComputeSizes(pars, 100000, fifo, pipe);
        EXPECT_EQ(100000, fifo) << c.vidStd;
    }
}

// The meter's rate over its samples: bytes counted across the 32-bit wrap
// count whole, the time in 54 MHz ticks of the arrival times.
TEST(IpSdiBbFormats, MeterRateAcrossTheCounterWrap)
{
    struct Case
    {
        const char* name;
        uint32_t bytes, oldBytes;
        uint64_t time, oldTime;
        int expected;
    } cases[] = {
        {"one second", 1000000, 0, 54000000, 0, 8000000},
        {"counter wrapped", 100, 0xFFFFFF9Cu, 1054000000, 1000000000, 1600},
        {"200 ms", 25000, 0, 10800000, 0, 1000000},
        {"no time passed", 5000, 0, 700, 700, 1234},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, IpInpChannel_Bb2::MeterRate(c.bytes, c.time, c.oldBytes, c.oldTime, 1234)) << c.name;
}

// The frames of a 625-line stream: LSB-first packed as stored, and the
// datagrams (RTP, media payload header, MSB-first slices) that carry them.
struct IpSdiBbStream
{
    std::vector<char> m_Stored;
    std::vector<std::vector<char>> m_Datagrams;
};

IpSdiBbStream IpSdiBbFrame(unsigned seed, uint8_t counter, uint16_t& sequence)
{
    const std::vector<unsigned> symbols = SdiFrameSymbols(NURVO_VIDSTD_625I50, seed);
    IpSdiBbStream s;
    s.m_Stored = SdiPackSymbols(symbols, 10);
    const std::vector<char> wire = SdiPackSymbols(symbols, 10, true);
    const std::vector<uint8_t> media = IpSdiBbMediaHeader(0x11, 0x12, 0);
    for (size_t at = 0; at < wire.size(); at += IpSdiBbSlice, ++sequence)
    {
        const bool last = at + IpSdiBbSlice >= wire.size();
        std::vector<char> d(12 + 8 + IpSdiBbSlice, 0);
        d[0] = static_cast<char>(0x80);
        d[1] = static_cast<char>((last ? 0x80 : 0) | 98);
        d[2] = static_cast<char>(sequence >> 8);
        d[3] = static_cast<char>(sequence);
        d[7] = static_cast<char>(seed);
        std::memcpy(&d[12], media.data(), 8);
        d[13] = static_cast<char>(counter);
        std::memcpy(&d[20], wire.data() + at, std::min<size_t>(IpSdiBbSlice, wire.size() - at));
        s.m_Datagrams.push_back(d);
    }
    return s;
}

class IpSdiBbNet : public EmulationFixture
{
protected:
    void SetUp() override
    {
        EmulationFixture::SetUp();
        NURVO_REQUIRE_NET_NAMESPACES();
        ASSERT_TRUE(NetNamespace::MakeEach({&m_Card, &m_Peer}));
        ASSERT_TRUE(
            NetNamespace::AddVethPair(*m_Card, "eth1", "02:4e:56:00:02:01", *m_Peer, "vb1", "02:00:00:00:0c:01"));
        ASSERT_TRUE(m_Card->Ip("addr add 10.78.1.1/24 dev eth1") && m_Peer->Ip("addr add 10.78.1.2/24 dev vb1") &&
                    m_Peer->Ip("route add 224.0.0.0/4 dev vb1"))
            << m_Card->Error() << m_Peer->Error();
    }

    void PeerSend(const std::vector<std::vector<char>>& datagrams)
    {
        m_Peer->Run([&]() {
            const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            ASSERT_GE(fd, 0);
            sockaddr_in to = {};
            to.sin_family = AF_INET;
            to.sin_port = htons(6000);
            inet_pton(AF_INET, "239.1.2.4", &to.sin_addr);
            for (const std::vector<char>& d : datagrams)
                EXPECT_EQ(static_cast<ssize_t>(d.size()),
                          sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)));
            close(fd);
        });
    }

    // Attaches the input to 239.1.2.4:6000 for SDI of a standard (625 lines
    // unless given) and starts it.
    void Start(int mode, int fifoSize = 0, int vidStd = NURVO_VIDSTD_625I50)
    {
        ASSERT_EQ(NURVO_OK, m_Device.AttachToSerial(IpSdiBbSerial));
        ASSERT_EQ(NURVO_OK, m_In.AttachToPort(&m_Device, IpSdiBbInPort, true));
        if (fifoSize != 0)
        {
            ASSERT_EQ(NURVO_OK, m_In.SetFifoSize(fifoSize));
        }
        KyIpPars2 pars = TsPars("239.1.2.4", 6000);
        pars.m_Protocol = 2;
        pars.m_IpProfile.m_VideoStd = vidStd;
        ASSERT_EQ(NURVO_OK, m_In.SetIpPars(&pars));
        ASSERT_EQ(NURVO_OK, m_In.SetRxMode(mode));
        ASSERT_EQ(NURVO_OK, m_In.SetRxControl(1));
    }

    void TearDown() override
    {
        m_In.Detach(0);
        m_Device.Detach();
        EmulationFixture::TearDown();
    }

    std::unique_ptr<NetNamespace> m_Card;
    std::unique_ptr<NetNamespace> m_Peer;
    KyDevice m_Device;
    KyInpChannel m_In;
};

// Reads one frame record (up to 10 s); empty when none came.
std::vector<char> IpSdiBbRead(KyInpChannel& in, int bytes)
{
    std::vector<unsigned> buffer(static_cast<size_t>(bytes) / 4 + 16);
    int size = static_cast<int>(buffer.size() * 4);
    const NURVO_RESULT result = in.ReadFrame(buffer.data(), size, 10000);
    EXPECT_EQ(NURVO_OK, result);
    EXPECT_EQ(bytes, size);
    if (result != NURVO_OK)
        return {};
    const char* at = reinterpret_cast<const char*>(buffer.data());
    return std::vector<char>(at, at + size);
}

// Frames sent one after the other; some lose a datagram, some are preceded
// by datagrams to be dropped: the frames stored come back whole and in
// order, a frame that lost a datagram is discarded with a sync error.
TEST_F(IpSdiBbNet, FramesComeBackWholeAndBrokenOnesAreDiscarded)
{
    enum Damage
    {
        Whole,
        LoseMiddle,
        LoseLast,
        BadHeadersBefore,
    };
    struct Case
    {
        const char* name;
        int mode;
        std::vector<Damage> frames;
        bool syncError;
    } cases[] = {
        {"plain frames", IpSdiBbMode, {Whole, Whole}, false},
        {"time stamp and frame info", IpSdiBbMode | IpSdiBbInfo | IpSdiBbStamp, {Whole, Whole}, false},
        {"datagram lost mid-frame", IpSdiBbMode, {Whole, LoseMiddle, Whole}, true},
        {"last datagram lost", IpSdiBbMode | IpSdiBbInfo, {Whole, LoseLast, Whole}, true},
        {"headers longer than their datagrams, unknown standard", IpSdiBbMode, {Whole, BadHeadersBefore}, false},
    };
    NetNamespace::Enter inCard(*m_Card);
    ASSERT_TRUE(inCard.Ok());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Start(c.mode));
        const bool stamped = (c.mode & IpSdiBbStamp) != 0, info = (c.mode & IpSdiBbInfo) != 0;
        const int prefix = (stamped ? 4 : 0) + (info ? 32 : 0);
        uint16_t sequence = 100;
        for (size_t f = 0; f < c.frames.size(); ++f)
        {
            const uint32_t firstTimestamp = static_cast<uint32_t>(f + 1);
            IpSdiBbStream s = IpSdiBbFrame(static_cast<unsigned>(f + 1), static_cast<uint8_t>(f), sequence);
            ASSERT_EQ(982u, s.m_Datagrams.size());
            std::vector<std::vector<char>> sent = s.m_Datagrams;
            if (c.frames[f] == LoseMiddle)
                sent.erase(sent.begin() + 500);
            if (c.frames[f] == LoseLast)
                sent.pop_back();
            if (c.frames[f] == BadHeadersBefore)
            {
                std::vector<char> csrc = s.m_Datagrams[0], extension = s.m_Datagrams[0], media = s.m_Datagrams[0],
                                  unknown = s.m_Datagrams[0];
                csrc.resize(60);
                csrc[0] = static_cast<char>(0x8F);          // 15 sources, 60 bytes claimed
                extension[0] = static_cast<char>(0x90);     // extension of 0xFFFF words
                extension[14] = extension[15] = static_cast<char>(0xFF);
                media[12] = static_cast<char>(0xF8);        // 15 extension words
                media.resize(40);
                unknown[16] = 0x03;                         // FRAME 0x32: no standard
                unknown[17] = 0x23;
                sent.insert(sent.begin(), {csrc, extension, media, unknown});
            }
            PeerSend(sent);
            if (c.frames[f] == LoseMiddle || c.frames[f] == LoseLast)
                continue;
            const std::vector<char> got = IpSdiBbRead(m_In, prefix + IpSdiBbFrame625);
            ASSERT_EQ(static_cast<size_t>(prefix + IpSdiBbFrame625), got.size()) << "frame " << f;
            EXPECT_TRUE(std::equal(s.m_Stored.begin(), s.m_Stored.end(), got.begin() + prefix)) << "frame " << f;
            if (info)
            {
                uint32_t words[4];
                std::memcpy(words, got.data() + (stamped ? 4 : 0), 16);
                EXPECT_EQ(f, words[0]) << "frame counter of frame " << f;
                EXPECT_EQ(firstTimestamp, words[1]) << "RTP timestamp of frame " << f;
                EXPECT_LE(words[2], words[3]) << "intervals of frame " << f;
                EXPECT_EQ(std::vector<char>(16, 0), std::vector<char>(got.begin() + (stamped ? 20 : 16),
                                                                      got.begin() + (stamped ? 36 : 32)));
            }
        }
        int status = 0, latched = 0;
        ASSERT_EQ(NURVO_OK, m_In.GetFlags(status, latched));
        EXPECT_EQ(c.syncError ? IpSdiBbSyncError : 0, latched);
        int load = -1;
        ASSERT_EQ(NURVO_OK, m_In.GetFifoLoad(load));
        EXPECT_EQ(0, load);
        m_In.Detach(0);
        m_Device.Detach();
    }
}

// A FIFO with room for one frame: the next frame is dropped whole (overflow,
// no sync error) even when room comes free while it arrives, and the frame
// after it is stored whole.
TEST_F(IpSdiBbNet, AFrameWithoutRoomIsDroppedWhole)
{
    NetNamespace::Enter inCard(*m_Card);
    ASSERT_TRUE(inCard.Ok());
    ASSERT_NO_FATAL_FAILURE(Start(IpSdiBbMode, 1500000));
    uint16_t sequence = 0;
    IpSdiBbStream first = IpSdiBbFrame(1, 0, sequence);
    IpSdiBbStream second = IpSdiBbFrame(2, 1, sequence);
    IpSdiBbStream third = IpSdiBbFrame(3, 2, sequence);
    PeerSend(first.m_Datagrams);
    // The second frame's first half: no room for it.
    PeerSend(std::vector<std::vector<char>>(second.m_Datagrams.begin(), second.m_Datagrams.begin() + 491));
    int status = 0, latched = 0;
    for (int i = 0; i < 5000 && (latched & IpSdiBbOverflow) == 0; ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(NURVO_OK, m_In.GetFlags(status, latched));
    }
    ASSERT_EQ(IpSdiBbOverflow, latched);
    std::vector<char> got = IpSdiBbRead(m_In, IpSdiBbFrame625);
    EXPECT_TRUE(got == first.m_Stored);
    // Room now, but the rest of the second frame still goes.
    PeerSend(std::vector<std::vector<char>>(second.m_Datagrams.begin() + 491, second.m_Datagrams.end()));
    PeerSend(third.m_Datagrams);
    got = IpSdiBbRead(m_In, IpSdiBbFrame625);
    EXPECT_TRUE(got == third.m_Stored);
    ASSERT_EQ(NURVO_OK, m_In.GetFlags(status, latched));
    EXPECT_EQ(IpSdiBbOverflow, latched);
    int load = -1;
    ASSERT_EQ(NURVO_OK, m_In.GetFifoLoad(load));
    EXPECT_EQ(0, load);
}

// ReadFrame's size checks: a buffer below one frame record, and a standard
// that is no SDI.
TEST_F(IpSdiBbNet, ReadFrameWantsRoomForTheRecord)
{
    NetNamespace::Enter inCard(*m_Card);
    ASSERT_TRUE(inCard.Ok());
    ASSERT_NO_FATAL_FAILURE(Start(IpSdiBbMode | IpSdiBbInfo | IpSdiBbStamp));
    std::vector<unsigned> buffer(337509);
    int size = 337508 * 4;
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, m_In.ReadFrame(buffer.data(), size, 10));
    ASSERT_EQ(NURVO_OK, m_In.SetRxMode(17));
    size = static_cast<int>(buffer.size() * 4);
    EXPECT_EQ(NURVO_E_NOT_SDI_MODE, m_In.ReadFrame(buffer.data(), size, 10));
}

// A set that asks for detection (-1): ReadFrame knows no frame size before
// a stream came, then takes the standard received.
TEST_F(IpSdiBbNet, DetectionTakesTheStandardReceived)
{
    NetNamespace::Enter inCard(*m_Card);
    ASSERT_TRUE(inCard.Ok());
    ASSERT_NO_FATAL_FAILURE(Start(IpSdiBbMode, 0, -1));
    std::vector<unsigned> buffer(IpSdiBbFrame625 / 4);
    int size = IpSdiBbFrame625;
    EXPECT_EQ(NURVO_E_INVALID_VIDSTD, m_In.ReadFrame(buffer.data(), size, 10));
    uint16_t sequence = 7;
    const IpSdiBbStream s = IpSdiBbFrame(5, 9, sequence);
    PeerSend(s.m_Datagrams);
    // Until the first frame is stored the standard is still unknown, and
    // ReadFrame says so at once instead of waiting: wait for the frame.
    int load = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (m_In.GetFifoLoad(load) == NURVO_OK && load == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GT(load, 0);
    EXPECT_TRUE(IpSdiBbRead(m_In, IpSdiBbFrame625) == s.m_Stored);
}

//-----------------------------------------------------------------------------
// Classic SD-SDI output into the block-based input through a relay

// The classic card's output port (namespace "out") -> relay namespace ->
// the block-based card's input port (namespace "in"). The relay forwards
// every datagram of the group but one.
class IpSdiBbChain : public EmulationFixture
{
protected:
    void SetUp() override
    {
        EmulationFixture::SetUp();
        NURVO_REQUIRE_NET_NAMESPACES();
        ASSERT_TRUE(NetNamespace::MakeEach({&m_Out, &m_Relay, &m_In}));
        ASSERT_TRUE(
            NetNamespace::AddVethPair(*m_Out, "eth2", "02:4e:56:00:01:02", *m_Relay, "r1", "02:00:00:00:0d:01"));
        ASSERT_TRUE(
            NetNamespace::AddVethPair(*m_In, "eth1", "02:4e:56:00:02:01", *m_Relay, "r2", "02:00:00:00:0d:02"));
        ASSERT_TRUE(m_Out->Ip("addr add 10.78.5.1/24 dev eth2") && m_Relay->Ip("addr add 10.78.5.2/24 dev r1") &&
                    m_Relay->Ip("addr add 10.78.6.2/24 dev r2") && m_In->Ip("addr add 10.78.6.1/24 dev eth1"))
            << m_Out->Error() << m_Relay->Error() << m_In->Error();
    }

    void TearDown() override
    {
        StopRelay();
        EmulationFixture::TearDown();
    }

    // Forwards the datagrams of 239.1.2.5:5000 from r1 to r2, except the
    // one with RTP sequence number drop.
    void StartRelay(int drop)
    {
        const unsigned r1 = m_Relay->IfIndex("r1");
        m_Relay->Run([this, r1]() {
            m_RxFd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            m_TxFd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            const int size = 8 << 20;
            setsockopt(m_RxFd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof(size));
            sockaddr_in at = {};
            at.sin_family = AF_INET;
            at.sin_port = htons(5000);
            inet_pton(AF_INET, "239.1.2.5", &at.sin_addr);
            ip_mreqn join = {};
            inet_pton(AF_INET, "239.1.2.5", &join.imr_multiaddr);
            join.imr_ifindex = static_cast<int>(r1);
            in_addr out = {};
            inet_pton(AF_INET, "10.78.6.2", &out);
            const unsigned char noLoop = 0;
            if (bind(m_RxFd, reinterpret_cast<sockaddr*>(&at), sizeof(at)) != 0 ||
                setsockopt(m_RxFd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof(join)) != 0 ||
                setsockopt(m_TxFd, IPPROTO_IP, IP_MULTICAST_IF, &out, sizeof(out)) != 0 ||
                setsockopt(m_TxFd, IPPROTO_IP, IP_MULTICAST_LOOP, &noLoop, sizeof(noLoop)) != 0)
                ADD_FAILURE() << "relay sockets: " << std::strerror(errno);
        });
        ASSERT_GE(m_RxFd, 0);
        ASSERT_GE(m_TxFd, 0);
        m_Stop = false;
        m_Thread = std::thread([this, drop]() {
            sockaddr_in to = {};
            to.sin_family = AF_INET;
            to.sin_port = htons(5000);
            inet_pton(AF_INET, "239.1.2.5", &to.sin_addr);
            char buffer[2048];
            while (!m_Stop)
            {
                pollfd ready = {m_RxFd, POLLIN, 0};
                if (poll(&ready, 1, 50) <= 0)
                    continue;
                const ssize_t n = recv(m_RxFd, buffer, sizeof(buffer), 0);
                if (n < 4)
                    continue;
                const int sequence = (static_cast<uint8_t>(buffer[2]) << 8) | static_cast<uint8_t>(buffer[3]);
                if (sequence == drop)
                {
                    ++m_Dropped;
                    continue;
                }
                sendto(m_TxFd, buffer, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
            }
        });
    }

    void StopRelay()
    {
        m_Stop = true;
        if (m_Thread.joinable())
            m_Thread.join();
        if (m_RxFd >= 0)
            close(m_RxFd);
        if (m_TxFd >= 0)
            close(m_TxFd);
        m_RxFd = m_TxFd = -1;
    }

    std::unique_ptr<NetNamespace> m_Out;
    std::unique_ptr<NetNamespace> m_Relay;
    std::unique_ptr<NetNamespace> m_In;
    int m_RxFd = -1;
    int m_TxFd = -1;
    std::thread m_Thread;
    std::atomic<bool> m_Stop{false};
    std::atomic<int> m_Dropped{0};
};

// Four 625-line frames: the second loses its datagram of sequence number
// 1,500 (its 519th; the output numbers from 0, 982 to a frame). ReadFrame
// gives the first, third and fourth frame as written, and the sync-error
// flag tells of the one discarded.
TEST_F(IpSdiBbChain, ClassicSdSdiOutputIntoTheBlockBasedInput)
{
    ASSERT_NO_FATAL_FAILURE(StartRelay(1500));
    KyDevice bb, classic;
    KyInpChannel in;
    KyOutpChannel out;
    {
        NetNamespace::Enter inIn(*m_In);
        ASSERT_TRUE(inIn.Ok());
        ASSERT_EQ(NURVO_OK, bb.AttachToSerial(IpSdiBbSerial));
        ASSERT_EQ(NURVO_OK, in.AttachToPort(&bb, IpSdiBbInPort, true));
        KyIpPars2 pars = TsPars("239.1.2.5", 5000);
        pars.m_Protocol = 2;
        pars.m_IpProfile.m_VideoStd = NURVO_VIDSTD_625I50;
        ASSERT_EQ(NURVO_OK, in.SetIpPars(&pars));
        ASSERT_EQ(NURVO_OK, in.SetRxMode(IpSdiBbMode));
        ASSERT_EQ(NURVO_OK, in.SetRxControl(1));
    }
    std::vector<std::vector<char>> frames;
    for (unsigned i = 0; i < 4; ++i)
        frames.push_back(SdiPackSymbols(SdiFrameSymbols(NURVO_VIDSTD_625I50, 40 + i), 10));
    {
        NetNamespace::Enter inOut(*m_Out);
        ASSERT_TRUE(inOut.Ok());
        ASSERT_EQ(NURVO_OK, classic.AttachToSerial(Orb3Serial));
        ASSERT_EQ(NURVO_OK, out.AttachToPort(&classic, IpSdiBbOrbOutPort));
        KyIpPars2 pars = TsPars("239.1.2.5", 5000);
        pars.m_IpProfile.m_VideoStd = NURVO_VIDSTD_625I50;
        ASSERT_EQ(NURVO_OK, out.SetTxMode(0x5100, 0));
        ASSERT_EQ(NURVO_OK, out.SetIpPars(&pars));
        ASSERT_EQ(NURVO_OK, out.SetTxControl(3));
        for (std::vector<char>& frame : frames)
            ASSERT_EQ(NURVO_OK, out.Write(frame.data(), static_cast<int>(frame.size())));
    }
    for (size_t f : {0, 2, 3})
    {
        const std::vector<char> got = IpSdiBbRead(in, IpSdiBbFrame625);
        EXPECT_TRUE(got == frames[f]) << "frame " << f << " (" << got.size() << " bytes)";
    }
    EXPECT_EQ(1, m_Dropped.load());
    int status = 0, latched = 0;
    ASSERT_EQ(NURVO_OK, in.GetFlags(status, latched));
    EXPECT_EQ(IpSdiBbSyncError, latched);
    int load = -1;
    ASSERT_EQ(NURVO_OK, in.GetFifoLoad(load));
    EXPECT_EQ(0, load);
    out.Detach(0);
    in.Detach(0);
    classic.Detach();
    bb.Detach();
}

} // namespace
