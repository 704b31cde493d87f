// The host network-card output channel over a veth pair: parameter and
// state checks, and datagrams received by a plain socket in the peer.
#include "Channels/NicOutpChannel.h"
#include "IpTestSupport.h"
#include "NicChannelFixture.h"
#include "PeerProgram.h"
#include "TestFiles.h"
#include "PeerCheck.h"
#include "Starvation.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Adds the output channel's opening to the shared fixture. SetUp leaves the channel idle with no
// address and no rate, so each test sets these itself before sending.
class NicOutpChannelTest : public NicChannelFixture<NicOutpChannel>
{
protected:
    void SetUp() override
    {
        NicChannelFixture::SetUp();
        // Returning early from the base SetUp does not stop this one, and m_Channel may be null in
        // that case.
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_EQ(NURVO_OK, m_Channel->InitOutpChannel(m_pDevice));
    }
};

// Byte k of packet i is i * 13 + k, cut to 8 bits, behind the sync byte. Neighbouring packets
// differ, but packet 256 equals packet 0, so in long streams the RTP sequence has to show larger
// shifts.
std::vector<char> Packets(int count)
{
    std::vector<char> data(static_cast<size_t>(count) * 188);
    for (int i = 0; i < count; ++i)
    {
        char* p = &data[static_cast<size_t>(i) * 188];
        p[0] = 0x47;
        for (int k = 1; k < 188; ++k)
            p[k] = static_cast<char>(i * 13 + k);
    }
    return data;
}

TEST_F(NicOutpChannelTest, ParameterAndStateChecks)
{
    struct Case
    {
        const char* name;
        // Each row spoils one field of otherwise valid parameters, so the expected code can only
        // come from that field. The valid row stands last and leaves the channel with the
        // parameters read back below.
        void (*change)(KyIpPars2&);
        NURVO_RESULT expected;
    } cases[] = {
        {"no packets", [](KyIpPars2& p) { p.m_NumTpPerIp = 0; }, NURVO_E_INVALID_ARG},
        {"eight packets", [](KyIpPars2& p) { p.m_NumTpPerIp = 8; }, NURVO_E_INVALID_ARG},
        {"FEC", [](KyIpPars2& p) { p.m_FecMode = 1; }, NURVO_E_INVALID_ARG},
        {"mode", [](KyIpPars2& p) { p.m_Mode = 1; }, NURVO_E_INVALID_MODE},
        {"flags", [](KyIpPars2& p) { p.m_Flags = 2; }, NURVO_E_INVALID_FLAGS},
        {"valid", [](KyIpPars2&) {}, NURVO_OK},
    };
    for (const Case& c : cases)
    {
        KyIpPars2 pars = MakePars("239.77.4.1", 6010, 1, 7);
        c.change(pars);
        EXPECT_EQ(c.expected, SetPars(pars)) << c.name;
    }
    KyIpPars2 stored;
    ASSERT_EQ(NURVO_OK, m_Channel->GetIpPars(&stored));
    EXPECT_EQ(6010, stored.m_Port);

    char packet[188] = {0x47};
    EXPECT_EQ(NURVO_E_IDLE, m_Channel->Write(packet, 188));
    EXPECT_EQ(NURVO_E_INVALID_RATE, m_Channel->SetTsRate(-1));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, m_Channel->SetTxMode(18, 0));
    EXPECT_EQ(NURVO_E_INVALID_SIZE, m_Channel->SetFifoSize(NicOutpChannel::FifoSizeMax + 1));
    EXPECT_EQ(NURVO_E_INVALID_SIZE, m_Channel->SetFifoSize(0));
    // With 4096 bytes, 21 packets (3948) fit and 22 (4136) do not, which the writes below rely on.
    ASSERT_EQ(NURVO_OK, m_Channel->SetFifoSize(4096));
    // Sending needs a rate to pace by.
    EXPECT_EQ(NURVO_E_NO_TSRATE, m_Channel->SetTxControl(3));
    int control = 0;
    ASSERT_EQ(NURVO_OK, m_Channel->GetTxControl(control));
    // The refused start still takes the channel out of idle, to 2. There the address can no longer
    // be changed, but writes are taken into the FIFO.
    EXPECT_EQ(2, control);
    EXPECT_EQ(NURVO_E_NOT_IDLE, SetPars("239.77.4.1", 6010));
    // A write that does not fit is refused whole.
    std::vector<char> big = Packets(22);
    EXPECT_EQ(NURVO_E_INTERNAL, m_Channel->Write(big.data(), static_cast<int>(big.size())));
    int load = -1;
    ASSERT_EQ(NURVO_OK, m_Channel->GetFifoLoad(load));
    // Still 0, so not even the 21 packets that would have fitted were taken from the refused
    // write.
    EXPECT_EQ(0, load);
    ASSERT_EQ(NURVO_OK, m_Channel->Write(big.data(), 188 * 21));
    ASSERT_EQ(NURVO_OK, m_Channel->GetFifoLoad(load));
    EXPECT_EQ(188 * 21, load);
    ASSERT_EQ(NURVO_OK, m_Channel->Reset(0));
    ASSERT_EQ(NURVO_OK, m_Channel->GetFifoLoad(load));
    EXPECT_EQ(0, load);
}

// Datagrams at the peer: UDP and RTP, packets in order and whole, RTP
// sequence and 90 kHz timestamps counting up, a packet out of sync dropped
// with its datagram and flagged.
TEST_F(NicOutpChannelTest, DatagramsReachThePeer)
{
    struct Case
    {
        const char* name;
        int protocol;
        int packets;
    } cases[] = {{"UDP, 7 packets", 0, 7}, {"RTP, 7 packets", 1, 7}, {"RTP, 3 packets", 1, 3}};
    constexpr int Rate = 10000000;
    for (const Case& c : cases)
    {
        // The peer has to listen before the channel sends, since UDP keeps nothing for a socket
        // that is not there yet.
        const int peer = PeerListen(false, 6010, "239.77.4.1");
        ASSERT_GE(peer, 0);
        ASSERT_EQ(NURVO_OK, SetPars("239.77.4.1", 6010, c.protocol, c.packets)) << c.name;
        ASSERT_EQ(NURVO_OK, m_Channel->SetTsRate(Rate));
        ASSERT_EQ(NURVO_OK, m_Channel->SetTxControl(3)) << c.name;
        const int datagrams = 20;
        std::vector<char> data = Packets(c.packets * datagrams);
        // The third datagram starts out of sync: it is not sent.
        std::vector<char> written = data;
        // Only the copy that is written gets the bad sync byte, at packet 14 when seven go into a
        // datagram. data stays whole to build the expected stream from.
        written[static_cast<size_t>(2 * c.packets) * 188] = 0x11;
        ASSERT_EQ(NURVO_OK, m_Channel->Write(written.data(), static_cast<int>(written.size())));
        const size_t header = c.protocol == 1 ? 12 : 0;
        const size_t payload = static_cast<size_t>(c.packets) * 188;
        std::vector<char> expected(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(2 * payload));
        // Leaves out bytes 2 * payload up to 3 * payload: one bad packet costs its whole datagram,
        // the good packets in it included.
        expected.insert(expected.end(), data.begin() + static_cast<std::ptrdiff_t>(3 * payload), data.end());
        std::vector<char> got;
        // One datagram fewer than written, as the third never arrives; waiting for a twentieth
        // would be in vain.
        for (int i = 0; i < datagrams - 1; ++i)
        {
            const std::string d = ReceiveOn(peer);
            ASSERT_EQ(header + payload, d.size()) << c.name;
            if (header != 0)
            {
                EXPECT_EQ(0x80, static_cast<uint8_t>(d[0]));
                EXPECT_EQ(33, d[1]);
                const unsigned seq = (static_cast<uint8_t>(d[2]) << 8) | static_cast<uint8_t>(d[3]);
                // The sequence counts datagrams sent, not data written. Number 2 carries the
                // fourth datagram's packets, and the dropped one leaves no gap.
                EXPECT_EQ(static_cast<unsigned>(i), seq) << c.name;
                uint32_t timestamp = 0;
                std::memcpy(&timestamp, d.data() + 4, 4);
                // 1504 is the bits in a packet. Seven packets at 10 Mb/s last 94.752 ticks of the
                // 90 kHz clock, cut to 94, and three give 40. The cut comes before the
                // multiplication, so datagram 18 is expected at 18 * 94 = 1692, not at 1705.
                EXPECT_EQ(static_cast<uint32_t>(i) * static_cast<uint32_t>(c.packets * 1504ULL * 90000 / Rate),
                          ntohl(timestamp))
                    << c.name;
            }
            got.insert(got.end(), d.begin() + static_cast<std::ptrdiff_t>(header), d.end());
        }
        EXPECT_TRUE(got == expected) << c.name;
        int status = 0, latched = 0;
        ASSERT_EQ(NURVO_OK, m_Channel->GetFlags(status, latched));
        // Bit 4 is read from the latched flags, as the bad packet is long past when the last
        // datagram arrives.
        EXPECT_EQ(4, latched & 4) << c.name;
        ASSERT_EQ(NURVO_OK, m_Channel->ClearFlags(4));
        ASSERT_EQ(NURVO_OK, m_Channel->SetTxControl(1));
        ASSERT_EQ(NURVO_OK, m_Channel->GetFlags(status, latched));
        // Stopping must not raise the flag again once it has been cleared.
        EXPECT_EQ(0, latched & 4) << c.name;
        close(peer);
        // A new channel starts its RTP count from 0 again.
        m_Channel.reset(new NicOutpChannel(0));
        // SetUp opened only the first channel. The old one is already destroyed here, so the
        // device serves one channel at a time.
        ASSERT_EQ(NURVO_OK, m_Channel->InitOutpChannel(m_pDevice));
    }
}

// At 10 Mb/s and seven packets a datagram each datagram takes 1.0528 ms:
// 949 or 950 datagrams a second reach the peer, and GStreamer's RTP
// depayloader gives back the stream as written. The datagrams and their
// order are checked on every run; the pace, from the arrival times the
// test's receiving thread takes, on a run whose threads (the card's sender
// and that receiver among them) waited at most 1 ms for a processor within
// any 0.4 s (an eighth of the stream, the least the pace is measured over),
// else run again, twice at most.
TEST_F(NicOutpChannelTest, TenMegabitsPaceAndDepayloadByteExact)
{
    constexpr int Rate = 10000000;
    constexpr int Datagrams = 2850;     // three seconds; fits the default FIFO
    const std::vector<char> data = Packets(7 * Datagrams);
    using Clock = std::chrono::steady_clock;
    // Declared outside the timed run because the last run's datagrams are sent on to GStreamer
    // afterwards.
    std::vector<std::pair<Clock::time_point, std::vector<uint8_t>>> got;
    // The body may run up to three times, so it builds its channel, socket and results anew. The
    // limits are in nanoseconds: 1000000 is the 1 ms of waiting and 400000000 the 0.4 s span. An
    // ASSERT inside leaves only the lambda, not the test.
    const ::testing::AssertionResult pace = MeetsTimingUnlessStarved(3, 1000000, [&](TimingRun& run) {
        // A new channel starts its RTP count from 0 again.
        m_Channel.reset(new NicOutpChannel(0));
        ASSERT_EQ(NURVO_OK, m_Channel->InitOutpChannel(m_pDevice));
        const int peer = PeerListen(false, 6012, "239.77.4.2");
        ASSERT_GE(peer, 0);
        const int bufferSize = 64 << 20;
        // The forced form may exceed the system's limit for receive buffers. 64 MiB holds the
        // whole stream, so a receiver that is held up loses nothing and the sequence check still
        // passes.
        setsockopt(peer, SOL_SOCKET, SO_RCVBUFFORCE, &bufferSize, sizeof(bufferSize));
        // Ends recv if datagrams stop coming. The receiver then returns, join does not hang, and
        // the count check reports what is missing.
        timeval timeout = {10, 0};
        setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));

        ASSERT_EQ(NURVO_OK, SetPars("239.77.4.2", 6012, 1, 7));
        ASSERT_EQ(NURVO_OK, m_Channel->SetTsRate(Rate));
        // In state 2 the FIFO fills without sending. All 3750600 bytes are in place before the
        // start, so the pace does not depend on the writer.
        ASSERT_EQ(NURVO_OK, m_Channel->SetTxControl(2));
        std::vector<char> written = data;
        ASSERT_EQ(NURVO_OK, m_Channel->Write(written.data(), static_cast<int>(written.size())));

        got.clear();
        // Reserved up front so that the list does not have to be moved while arrival times are
        // being taken.
        got.reserve(Datagrams);
        // Started before sending begins. Until join only this thread touches got, which is why no
        // lock is needed.
        std::thread receiver([&]() {
            std::vector<uint8_t> buffer(2048);
            while (got.size() < static_cast<size_t>(Datagrams))
            {
                const ssize_t n = recv(peer, buffer.data(), buffer.size(), 0);
                if (n <= 0)
                    return;
                got.emplace_back(Clock::now(), std::vector<uint8_t>(buffer.begin(), buffer.begin() + n));
            }
        });
        // Kept and checked after the join: an ASSERT here would return with the thread still
        // joinable, and its destructor would end the program.
        const NURVO_RESULT started = m_Channel->SetTxControl(3);
        receiver.join();
        run.End();
        close(peer);
        ASSERT_EQ(NURVO_OK, started);
        ASSERT_EQ(static_cast<size_t>(Datagrams), got.size());

        std::vector<std::pair<double, double>> points;
        std::vector<char> payloads;
        for (size_t i = 0; i < got.size(); ++i)
        {
            const std::vector<uint8_t>& d = got[i].second;
            ASSERT_EQ(12u + 7 * 188, d.size());
            const unsigned seq = (static_cast<unsigned>(d[2]) << 8) | d[3];
            // 2850 datagrams stay below the 16-bit wrap at 65536, so the sequence can be compared
            // with the index directly.
            ASSERT_EQ(i, seq);
            points.emplace_back(static_cast<double>(seq),
                                std::chrono::duration<double>(got[i].first - got[0].first).count());
            payloads.insert(payloads.end(), d.begin() + 12, d.end());
        }
        EXPECT_TRUE(payloads == data);
        const double secondsPerDatagram = OnTimeSecondsPerStep(points);
        // A result of 0 stands for too few datagrams on time. The rate then becomes 0 instead of a
        // division by zero, and the run counts as not met.
        const double perSecond = secondsPerDatagram > 0 ? 1 / secondsPerDatagram : 0;
        // 10000000 / 10528 is 949.85 datagrams a second, so 949.35 to 950.35 passes.
        run.m_Met = std::fabs(Rate / (7 * 1504.0) - perSecond) <= 0.5;
        char figure[128];
        std::snprintf(figure, sizeof figure, "%.2f datagrams a second (%.2f +- 0.5)%s", perSecond,
                      Rate / (7 * 1504.0), secondsPerDatagram > 0 ? "" : ", too few on time to tell");
        run.m_Figure = figure;
        EXPECT_EQ(NURVO_OK, m_Channel->SetTxControl(1));
    }, 400000000);
    EXPECT_TRUE(pace);
    // Checked again because a failed ASSERT in the lambda does not stop the test, and the relay
    // below needs the full set.
    ASSERT_EQ(static_cast<size_t>(Datagrams), got.size());

    // The datagrams again, over the peer's loopback, to GStreamer.
    NURVO_REQUIRE_PEER_PARTS(MissingGstElement({"udpsrc", "rtpmp2tdepay", "filesink"}))
        << ": depayloading not checked";
    // A writable array, since mkdtemp puts the chosen name in place of the X characters.
    char dir[] = "/tmp/nurvo-nicoutp-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    const std::string log = std::string(dir) + "/gst.log", out = std::string(dir) + "/out.ts";
    int relay = -1;
    m_Peer->Run([&relay]() { relay = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); });
    ASSERT_GE(relay, 0);
    {
        // The caps tell udpsrc what it cannot see in plain datagrams: RTP with payload type 33 and
        // a 90 kHz clock. Buffer mode 2 makes filesink write unbuffered, so the file size follows
        // the stream and the batches below can wait on it.
        PeerProgram gst(*m_Peer,
                        {"gst-launch-1.0", "-e", "udpsrc", "address=127.0.0.1", "port=7000",
                         "caps=application/x-rtp,media=video,clock-rate=90000,encoding-name=MP2T,payload=33", "!",
                         "rtpmp2tdepay", "!", "filesink", "location=" + out, "buffer-mode=2"},
                        log);
        // Datagrams sent before udpsrc has its port open would be lost, and the file would never
        // reach its size.
        ASSERT_TRUE(WaitForText(log, "Setting pipeline to PLAYING", 60)) << ReadText(log);
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons(7000);
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        // In batches a small socket buffer holds, each waited for.
        constexpr size_t Batch = 40;
        for (size_t first = 0; first < got.size(); first += Batch)
        {
            const size_t end = std::min(got.size(), first + Batch);
            for (size_t i = first; i < end; ++i)
                sendto(relay, got[i].second.data(), got[i].second.size(), 0, reinterpret_cast<sockaddr*>(&to),
                       sizeof(to));
            // Counts payload only, as the depayloader strips the 12-byte headers: 40 * 1316 =
            // 52640 bytes after the first batch. The last batch has 10 datagrams.
            const long long expected = static_cast<long long>(end * 7 * 188);
            const auto deadline = Clock::now() + std::chrono::seconds(20);
            // Also ends when GStreamer exits or 20 seconds pass, so a broken pipeline leads to the
            // failure below with its log instead of a hang.
            while (FileSize(out) < expected && Clock::now() < deadline && !gst.Exited())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ASSERT_EQ(expected, FileSize(out)) << "after datagram " << end << ": " << ReadText(log);
        }
        EXPECT_EQ(0, gst.Stop()) << ReadText(log);
    }
    close(relay);
    // Compared once the program has stopped and writes no more. Equal sizes alone would not show
    // changed or reordered packets.
    EXPECT_TRUE(ReadFile(out) == data);
    // Both files go first, as rmdir removes only an empty directory.
    std::remove(out.c_str());
    std::remove(log.c_str());
    rmdir(dir);
}

} // namespace
