// ST 2110-20, -30 and -40 through the emulated AV-over-IP card's network
// ports, checked by what outside the library reads them: tshark with the
// independent payload-header decoder (AvWireHeaders.py) on a capture of the
// wire, GStreamer's RFC 4175 and L24 payloaders and depayloaders as peers.
#include "AvIp/AvSt2110Video.h"
#include "AvNetFixture.h"
#include "AvVideoSamples.h"
#include "Starvation.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <functional>
#include <random>
#include <thread>

namespace {

using namespace AvFifo;

St2110::TxConfigVideo WireVideo(int num, int den, int scanType = 0, int packing = 0)
{
    St2110::TxConfigVideo config;
    config.FrameFormat = 1;
    config.Width = 1920;
    config.Height = 1080;
    config.Rate.Num = num;
    config.Rate.Den = den;
    config.ScanType = scanType;
    config.PackingMode = packing;
    return config;
}

// Waits until the card's time has passed the time (at most 60 s).
void WireWaitUntil(KyDevice& device, const KyTimeOfDay& time)
{
    for (int i = 0; i < 6000; ++i)
    {
        KyTimeOfDay now;
        ASSERT_EQ(NURVO_OK, device.GetTimeOfDay(now));
        if (static_cast<unsigned long long>(now) > static_cast<unsigned long long>(time))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the card's time never passed the last frame's";
}

constexpr int WireVideoFrames = AvSlowBuild ? 6 : 30;

// 1080p59.94 10-bit from port 1, at the frame rate of the card's (slowed)
// clock; on the wire every frame
// has 3,651 packets in sequence, the marker on its last, one time stamp
// 1,501 or 1,502 ticks after the previous frame's, SRDs of whole pixel
// groups that continue each other with continuation bits only before
// another SRD, and the data of the test's own network-order conversion.
// Then 1080i50 fields (F on the second, 540 rows each) and block packing
// (4,115 packets of multiples of 180 bytes), each on a port of its own.
// Each frame is matched to the frame written by its time stamp; a frame
// missing on a run whose threads were starved runs the whole again.
TEST_F(AvFifoNet, VideoOutCheckedOnTheWire)
{
    std::string missing;
    if (!AvHaveWireDecoder(missing))
        NURVO_PEER_MISSING() << missing << " is not installed";
    std::vector<AvTestData::VideoSamples> sources;
    for (unsigned s = 0; s < 4; ++s)
        sources.push_back(AvTestData::MakeSamples(1920 / 2 * 1080, 100 + s));
    std::vector<const std::vector<unsigned char>*> frames, halves;
    std::vector<std::vector<unsigned char>> fieldData;
    for (const AvTestData::VideoSamples& s : sources)
        frames.push_back(&s.m_Packed);
    for (int f = 0; f < 2; ++f)
        fieldData.emplace_back(sources[static_cast<size_t>(f)].m_Packed.begin(),
                               sources[static_cast<size_t>(f)].m_Packed.begin() + 540 * 4800);
    for (const auto& f : fieldData)
        halves.push_back(&f);

    // A tenth of real time (a fiftieth unoptimised): a loaded machine keeps
    // pace with the card; the frames' lead is 2 s (5 s) of real time.
    const char* clock = AvSlowBuild ? "0.02" : "0.1";
    ASSERT_TRUE(EmuControl::SetVideoClock("/dev/KyPcie5", clock));
    const long long lead = AvSlowBuild ? 100000000LL : 200000000LL;
    const int64_t leadRealNs = static_cast<int64_t>(lead / std::atof(clock));
    NetNamespace::Enter in(*m_Tx);
    ASSERT_TRUE(in.Ok());
    struct Stream
    {
        St2110::TxConfigVideo config;
        int port;
        int calls;
    } streams[] = {
        {WireVideo(60000, 1001), 5004, WireVideoFrames},
        {WireVideo(50, 1, 1), 5006, 4},
        {WireVideo(60, 1, 0, 1), 5008, 2},
    };
    // Each frame on the wire is checked on every run against the frame
    // written with its time stamp. A frame that never reached the wire is a
    // loss only a starved run may show: the writer or the card's threads
    // kept from a processor for half the frames' lead within any stretch of
    // that lead; such a run runs again, twice at most.
    const ::testing::AssertionResult whole = MeetsTimingUnlessStarved(3, leadRealNs / 2, [&](TimingRun& run) {
        std::vector<std::vector<std::string>> decoded;
        std::vector<std::map<uint32_t, int>> written;   // per stream: the call of each RTP time stamp
        int unsent = 0;
        std::string stalls;
        for (const Stream& s : streams)
        {
            AvWireCapture capture(*m_Rx, "eth2", PathOf("video.pcap"));
            ASSERT_TRUE(capture.Ok());
            TxFifo tx;
            tx.Attach(&m_Device, 1);
            tx.SetMaxSize(4);
            tx.Configure(s.config);
            // Room for 20 frames: the card may fall behind for a while on a
            // loaded machine.
            tx.SetDmaBufferSize(128 << 20);
            tx.SetIpPars(AvStreamPars(s.port));
            tx.Start();
            const bool fields = s.config.ScanType == 1;
            Ratio rate = s.config.Rate;
            const KyTimeOfDay start = Tod2Grid_Video(Now() + lead, rate);
            std::vector<KyTimeOfDay> times;
            written.emplace_back();
            for (int c = 0; c < s.calls; ++c)
            {
                times.push_back(start + static_cast<long long>(1000000000LL * rate.Den * c / rate.Num));
                written.back()[St2110::Tod2Rtp_Video(times.back())] = c;
            }
            AvWriteFrames(tx, fields ? halves : frames, times, St2110::Tod2Rtp_Video, fields);
            WireWaitUntil(m_Device, times.back() + 100000000LL);
            for (int i = 0; i < 1000 && tx.GetStatistics().NumFramesSent < s.calls; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // A frame the card dropped for coming after its time, and a pipe
            // the card stalled for it (as the card does), are losses.
            const int sent = tx.GetStatistics().NumFramesSent;
            EXPECT_LE(sent, s.calls);
            unsent += s.calls - sent;
            try
            {
                tx.GetFifoLoad();
            }
            catch (const AvFifo::Exception& e)
            {
                stalls += std::string(stalls.empty() ? "" : "; ") + e.what();
            }
            tx.Stop();
            capture.Stop();
            decoded.push_back(AvWireDecode(capture.Path(), s.port,
                                           s.config.PackingMode == 1 ? "video 5 2 1920 180" : "video 5 2 1920 0"));
        }
        run.End();
        // The call a frame on the wire was written in, by its time stamp.
        const auto callOf = [&](size_t stream, const std::string& line) {
            const auto it = written[stream].find(static_cast<uint32_t>(std::stoul(AvWireField(line, "ts"))));
            EXPECT_TRUE(it != written[stream].end()) << "a frame with a time stamp never written: " << line;
            return it != written[stream].end() ? it->second : -1;
        };
        std::string lost;
        int missing = 0;

        // 1080p59.94.
        std::vector<std::string> lines = decoded[0];
        AvWireExpectNoErrors(lines);
        std::vector<std::string> seen = AvWireLines(lines, "frame");
        missing += WireVideoFrames - static_cast<int>(seen.size());
        lost += std::to_string(WireVideoFrames - static_cast<int>(seen.size())) + " of " +
                std::to_string(WireVideoFrames) + " progressive frames";
        for (size_t f = 0; f < seen.size(); ++f)
        {
            const std::string& line = seen[f];
            const int c = callOf(0, line);
            EXPECT_EQ("3651", AvWireField(line, "packets")) << f;
            EXPECT_EQ("1080", AvWireField(line, "rows")) << f;
            EXPECT_EQ("0", AvWireField(line, "field")) << f;
            EXPECT_EQ("96", AvWireField(line, "pt")) << f;
            if (c < 0)
                continue;
            const std::vector<unsigned char>& network = sources[static_cast<size_t>(c) % sources.size()].m_Network;
            EXPECT_EQ(AvSha256(network.data(), network.size()), AvWireField(line, "sha")) << f;
            const int before = f > 0 ? callOf(0, seen[f - 1]) : -1;
            if (before >= 0)
            {
                EXPECT_LT(before, c) << "out of order";
                // 1,501.5 ticks a frame: 1,501 or 1,502 between neighbours.
                const uint32_t step = static_cast<uint32_t>(std::stoul(AvWireField(line, "ts")) -
                                                            std::stoul(AvWireField(seen[f - 1], "ts")));
                const double perFrame = static_cast<double>(step) / std::max(1, c - before);
                EXPECT_TRUE(perFrame >= 1501 && perFrame <= 1502) << f << ": " << step;
            }
        }
        // 1080i50: two fields a frame, 1,800 ticks apart.
        lines = decoded[1];
        AvWireExpectNoErrors(lines);
        seen = AvWireLines(lines, "frame");
        missing += 4 - static_cast<int>(seen.size());
        lost += ", " + std::to_string(4 - static_cast<int>(seen.size())) + " of 4 fields";
        for (size_t f = 0; f < seen.size(); ++f)
        {
            const int c = callOf(1, seen[f]);
            EXPECT_EQ("540", AvWireField(seen[f], "rows")) << f;
            if (c < 0)
                continue;
            EXPECT_EQ(c % 2 == 1 ? "1" : "0", AvWireField(seen[f], "field")) << f;
            const std::vector<unsigned char> half(sources[static_cast<size_t>(c) % 2].m_Network.begin(),
                                                  sources[static_cast<size_t>(c) % 2].m_Network.begin() + 540 * 4800);
            EXPECT_EQ(AvSha256(half.data(), half.size()), AvWireField(seen[f], "sha")) << f;
            const int before = f > 0 ? callOf(1, seen[f - 1]) : -1;
            if (before >= 0)
            {
                EXPECT_EQ(std::stoul(AvWireField(seen[f], "ts")) - std::stoul(AvWireField(seen[f - 1], "ts")),
                          1800u * static_cast<unsigned>(c - before));
            }
        }
        // Block packing.
        lines = decoded[2];
        AvWireExpectNoErrors(lines);
        seen = AvWireLines(lines, "frame");
        missing += 2 - static_cast<int>(seen.size());
        lost += ", " + std::to_string(2 - static_cast<int>(seen.size())) + " of 2 block-packed frames";
        for (const std::string& line : seen)
        {
            EXPECT_EQ("4115", AvWireField(line, "packets"));
            callOf(2, line);
        }
        run.m_Met = missing == 0 && unsent == 0 && stalls.empty();
        run.m_Figure = "lost on the way " + lost + "; " + std::to_string(unsent) + " frames the card did not send" +
                       (stalls.empty() ? std::string() : "; stalled: " + stalls);
    }, leadRealNs);
    EXPECT_TRUE(whole);
}

//-----------------------------------------------------------------------------
// Video from GStreamer's payloader

// The RTP packets of an RFC 4571 stream (a 16-bit length before each).
std::vector<std::vector<char>> WireRtpPackets(const std::vector<char>& stream)
{
    std::vector<std::vector<char>> packets;
    size_t at = 0;
    while (at + 2 <= stream.size())
    {
        const size_t length = static_cast<size_t>(static_cast<uint8_t>(stream[at]) << 8 |
                                                  static_cast<uint8_t>(stream[at + 1]));
        at += 2;
        if (at + length > stream.size())
            break;
        packets.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(at),
                             stream.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
    }
    return packets;
}

// Sends the packets from the namespace's eth2 side to 239.10.1.1:port, a
// pause after each frame (marker), all but the one with the index skip.
void WireSendPackets(NetNamespace& ns, const std::vector<std::vector<char>>& packets, int port, size_t skip)
{
    ns.Run([&]() {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        in_addr out = {};
        inet_pton(AF_INET, "10.79.1.2", &out);
        setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &out, sizeof(out));
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, "239.10.1.1", &to.sin_addr);
        for (size_t i = 0; i < packets.size(); ++i)
        {
            const std::vector<char>& p = packets[i];
            if (i != skip)
            {
                EXPECT_EQ(static_cast<ssize_t>(p.size()),
                          sendto(fd, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)));
            }
            if (p.size() > 1 && (static_cast<uint8_t>(p[1]) & 0x80) != 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
        close(fd);
    });
}

// videotestsrc frames of a format through rtpvrawpay: the frames written to
// a file beside the packets, both from one run.
bool WirePeerFrames(const std::string& format, int frames, const std::string& raw, const std::string& rtp,
                    std::string& output)
{
    return NetNamespace::RunCommand({"gst-launch-1.0", "-q", "videotestsrc", "num-buffers=" + std::to_string(frames),
                                     "pattern=snow", "!",
                                     "video/x-raw,format=" + format + ",width=1920,height=1080,framerate=5/1", "!",
                                     "tee", "name=t", "t.", "!", "queue", "!", "filesink", "location=" + raw, "t.", "!",
                                     "queue", "!", "rtpvrawpay", "!", "rtpstreampay", "!", "filesink",
                                     "location=" + rtp},
                                    output) == 0;
}

// The source frame in the receiver's formats, by the test's own bit handling:
// 8-bit from network-order 10-bit (packed 10-bit: AvVideoSamples.h); planar
// from 8-bit Cb Y Cr Y.
std::vector<unsigned char> WireTo8Bit(const char* network, size_t bytes)
{
    std::vector<unsigned char> out;
    for (size_t g = 0; g + 5 <= bytes; g += 5)
    {
        uint64_t n = 0;
        for (int i = 0; i < 5; ++i)
            n = n << 8 | static_cast<uint8_t>(network[g + static_cast<size_t>(i)]);
        for (int s = 0; s < 4; ++s)
            out.push_back(static_cast<unsigned char>(((n >> (30 - 10 * s)) & 0x3FF) >> 2));
    }
    return out;
}

// The frames a receiver delivers: count of them, and no further one.
std::vector<Frame> WireReadAll(RxFifo& rx, size_t count)
{
    std::vector<Frame> frames;
    try
    {
        while (frames.size() < count)
            frames.push_back(rx.Read(10000));
        const Frame extra = rx.Read(300);
        ADD_FAILURE() << "a frame more, of " << extra.Size << " bytes";
        rx.ReturnToMemPool(extra);
    }
    catch (const Exception& e)
    {
        EXPECT_STREQ("Timeout", e.what());
    }
    return frames;
}

// rtpvrawpay's packets of six 10-bit frames and four 8-bit frames into port
// 1: the first frame teaches the size (5,184,000 and 4,147,200 bytes);
// output formats 2, 3 and 4 give the frames converted to packed 10-bit,
// 8-bit and planar 8-bit; a datagram dropped in the fourth 10-bit frame
// loses that frame only and counts one missing packet.
TEST_F(AvFifoNet, VideoInFromThePeerInEachFormat)
{
    std::string missing;
    if (!AvHaveGstElements({"videotestsrc", "tee", "queue", "filesink", "rtpvrawpay", "rtpstreampay"}, missing))
        NURVO_PEER_MISSING() << "GStreamer element missing: " << missing;
    const std::string raw = PathOf("source.yuv"), rtp = PathOf("source.rtp");
    std::string output;
    // Unoptimised, four 10-bit frames (a datagram of the third dropped) and
    // three 8-bit ones.
    const int tenBitFrames = AvSlowBuild ? 4 : 6, eightBitFrames = AvSlowBuild ? 3 : 4;
    const size_t dropIn = AvSlowBuild ? 2 : 3;
    ASSERT_TRUE(WirePeerFrames("UYVP", tenBitFrames, raw, rtp, output)) << output;
    std::vector<char> source = ReadFile(raw);
    std::vector<std::vector<char>> packets = WireRtpPackets(ReadFile(rtp));
    ASSERT_EQ(static_cast<size_t>(tenBitFrames) * 5184000, source.size());
    // The 101st packet of a frame stays away.
    size_t skip = 0;
    for (size_t i = 0, markers = 0; i < packets.size() && markers < dropIn; ++i)
        if ((static_cast<uint8_t>(packets[i][1]) & 0x80) != 0 && ++markers == dropIn)
            skip = i + 101;
    ASSERT_GT(skip, 101u);
    RxFifo tenBit, eightBit;
    {
        NetNamespace::Enter in(*m_Tx);
        ASSERT_TRUE(in.Ok());
        AvStartVideoRx(tenBit, m_Device, 1, 2);
        AvStartVideoRx(eightBit, m_Device, 1, 3);
    }
    WireSendPackets(*m_Rx, packets, 5004, skip);
    // The first frame teaches the size; the one that lost a datagram is
    // not delivered.
    std::vector<size_t> expected;
    for (size_t f = 1; f < static_cast<size_t>(tenBitFrames); ++f)
        if (f != dropIn)
            expected.push_back(f);
    const std::vector<Frame> packed = WireReadAll(tenBit, expected.size()),
                             eight = WireReadAll(eightBit, expected.size());
    ASSERT_EQ(expected.size(), packed.size());
    ASSERT_EQ(expected.size(), eight.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        const char* frame = source.data() + expected[i] * 5184000;
        EXPECT_EQ(5184000, packed[i].Size);
        EXPECT_TRUE(std::vector<unsigned char>(packed[i].Data, packed[i].Data + 5184000) ==
                    AvTestData::NetworkToPackedBytes(frame, 5184000))
            << "frame " << expected[i];
        EXPECT_EQ(4147200, eight[i].Size);
        EXPECT_TRUE(std::vector<unsigned char>(eight[i].Data, eight[i].Data + 4147200) == WireTo8Bit(frame, 5184000))
            << "frame " << expected[i];
        EXPECT_EQ(1080, packed[i].RowCount);
        tenBit.ReturnToMemPool(packed[i]);
        eightBit.ReturnToMemPool(eight[i]);
    }
    for (RxFifo* rx : {&tenBit, &eightBit})
    {
        EXPECT_EQ(1, rx->GetStatistics().NumMissingPackets);
        EXPECT_EQ(static_cast<int>(expected.size()), rx->GetStatistics().NumFrames);
        rx->Stop();
    }

    // 8-bit 4:2:2 into planes.
    ASSERT_TRUE(WirePeerFrames("UYVY", eightBitFrames, raw, rtp, output)) << output;
    source = ReadFile(raw);
    packets = WireRtpPackets(ReadFile(rtp));
    ASSERT_EQ(static_cast<size_t>(eightBitFrames) * 4147200, source.size());
    RxFifo planar;
    {
        NetNamespace::Enter in(*m_Tx);
        ASSERT_TRUE(in.Ok());
        AvStartVideoRx(planar, m_Device, 1, 4);
    }
    WireSendPackets(*m_Rx, packets, 5004, SIZE_MAX);
    const std::vector<Frame> planes = WireReadAll(planar, static_cast<size_t>(eightBitFrames - 1));
    ASSERT_EQ(static_cast<size_t>(eightBitFrames - 1), planes.size());
    for (size_t i = 0; i < planes.size(); ++i)
    {
        const unsigned char* uyvy = reinterpret_cast<const unsigned char*>(source.data()) + (i + 1) * 4147200;
        std::vector<unsigned char> y, cb, cr;
        for (size_t g = 0; g < 4147200; g += 4)
        {
            cb.push_back(uyvy[g]);
            y.push_back(uyvy[g + 1]);
            cr.push_back(uyvy[g + 2]);
            y.push_back(uyvy[g + 3]);
        }
        const Yuv422P_8b_Planes p = planes[i].Yuv422P_8b_GetPlanes();
        ASSERT_EQ(2073600, p.YSize);
        ASSERT_EQ(1036800, p.CbSize);
        ASSERT_EQ(1036800, p.CrSize);
        EXPECT_TRUE(std::vector<unsigned char>(p.Y, p.Y + p.YSize) == y) << i;
        EXPECT_TRUE(std::vector<unsigned char>(p.Cb, p.Cb + p.CbSize) == cb) << i;
        EXPECT_TRUE(std::vector<unsigned char>(p.Cr, p.Cr + p.CrSize) == cr) << i;
        planar.ReturnToMemPool(planes[i]);
    }
    EXPECT_EQ(0, planar.GetStatistics().NumMissingPackets);
    planar.Stop();
    std::remove(raw.c_str());
    std::remove(rtp.c_str());
}

//-----------------------------------------------------------------------------
// Audio with GStreamer's L24 payloader and depayloader

struct WireAudioCase
{
    int channels;
    int samples;            // a packet's
    const char* ptime;      // ns, as rtpL24pay takes it
};
const WireAudioCase WireAudioCases[] = {{2, 48, "1000000"}, {8, 6, "125000"}};

// The samples as GStreamer's L24 elements hand them on: for 8 channels its
// own channel order (front left, right, centre, LFE, rear left, right, side
// left, right) and the RTP stream's default (side before rear) swap the last
// two pairs; 2 channels stay as they are. The same swap both ways.
std::vector<unsigned char> WirePeerChannels(const std::vector<unsigned char>& samples, int channels)
{
    if (channels != 8)
        return samples;
    static const int order[8] = {0, 1, 2, 3, 6, 7, 4, 5};
    std::vector<unsigned char> out(samples.size());
    for (size_t frame = 0; frame + 24 <= samples.size(); frame += 24)
        for (int c = 0; c < 8; ++c)
            std::memcpy(&out[frame + 3 * static_cast<size_t>(c)], &samples[frame + 3 * static_cast<size_t>(order[c])], 3);
    return out;
}

// 100 ms of 24-bit audio from port 1 in blocks of 10 ms: rtpL24depay in the
// other namespace gives back every sample (in its channel order), and on
// the wire the packets carry every byte as sent and
// the time stamp of their first sample: Tod2Rtp_Audio of the first block's
// time, plus the samples before them.
TEST_F(AvFifoNet, AudioOutDepayloadedByThePeer)
{
    std::string missing;
    if (!AvHaveGstElements({"udpsrc", "rtpL24depay", "filesink"}, missing))
        NURVO_PEER_MISSING() << "GStreamer element missing: " << missing;
    if (!AvHaveWireDecoder(missing))
        NURVO_PEER_MISSING() << missing << " is not installed";
    for (const WireAudioCase& c : WireAudioCases)
    {
        SCOPED_TRACE(std::to_string(c.channels) + " channels");
        const std::string out = PathOf("depayloaded.raw");
        const std::string caps = "application/x-rtp,media=audio,clock-rate=48000,encoding-name=L24,channels=" +
                                 std::to_string(c.channels) + ",payload=97";
        // Room for all the packets: a peer held up on a loaded machine loses
        // none.
        m_Rx->Sysctl("core/rmem_max", "33554432");
        PeerProgram peer(*m_Rx,
                         {"gst-launch-1.0", "-q", "-e", "udpsrc", "port=5010", "address=239.10.1.1",
                          "buffer-size=33554432", "multicast-iface=eth2", "caps=" + caps, "!", "rtpL24depay", "!",
                          "filesink",
                          "buffer-mode=unbuffered", "location=" + out},
                         PathOf("peer.log"));
        ASSERT_TRUE(AvWaitBound(*m_Rx, 5010, peer)) << ReadText(PathOf("peer.log"));
        AvWireCapture capture(*m_Rx, "eth2", PathOf("audio.pcap"));
        ASSERT_TRUE(capture.Ok());
        const size_t block = static_cast<size_t>(480 * 3 * c.channels);
        const std::vector<unsigned char> audio = AvRandomBytes(10 * block, static_cast<unsigned>(c.channels));
        KyTimeOfDay start;
        {
            NetNamespace::Enter in(*m_Tx);
            ASSERT_TRUE(in.Ok());
            TxFifo tx;
            tx.Attach(&m_Device, 1);
            St2110::TxConfigAudio config;
            config.AudioFormat = 1;
            config.NumChannels = c.channels;
            config.NumSamplesPerIpPacket = c.samples;
            tx.Configure(config);
            tx.SetMaxSize(12);
            tx.SetIpPars(AvStreamPars(5010, 97));
            tx.Start();
            start = Tod2Grid_Audio(Now() + 1000000000LL, 48000);
            for (int b = 0; b < 10; ++b)
            {
                Frame frame = tx.GetFrameFromMemPool(static_cast<int>(block));
                std::memcpy(frame.Data, audio.data() + b * block, block);
                frame.Size = static_cast<int>(block);
                frame.Tod = Tod2Grid_Audio(start + static_cast<long long>(b) * 10000000LL, 48000);
                frame.RtpTimestamp = St2110::Tod2Rtp_Audio(frame.Tod, 48000);
                tx.Write(frame);
            }
            WireWaitUntil(m_Device, start + 200000000LL);
            EXPECT_EQ(10, tx.GetStatistics().NumFramesSent);
            tx.Stop();
        }
        for (int i = 0; i < 500 && FileSize(out) < static_cast<long long>(audio.size()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(0, peer.Stop()) << ReadText(PathOf("peer.log"));
        const std::vector<char> got = ReadFile(out);
        EXPECT_TRUE(std::vector<unsigned char>(got.begin(), got.end()) == WirePeerChannels(audio, c.channels));
        capture.Stop();
        const std::vector<std::string> lines = AvWireDecode(capture.Path(), 5010, "audio");
        AvWireExpectNoErrors(lines);
        const std::vector<std::string> packets = AvWireLines(lines, "packet");
        ASSERT_EQ(static_cast<size_t>(4800 / c.samples), packets.size());
        const uint32_t first = St2110::Tod2Rtp_Audio(start, 48000);
        for (size_t k = 0; k < packets.size(); ++k)
        {
            EXPECT_EQ(first + static_cast<uint32_t>(k * c.samples), std::stoul(AvWireField(packets[k], "ts"))) << k;
            EXPECT_EQ("97", AvWireField(packets[k], "pt"));
            EXPECT_EQ(std::to_string(c.samples * 3 * c.channels), AvWireField(packets[k], "bytes"));
        }
        EXPECT_EQ(AvSha256(audio.data(), audio.size()), AvWireField(AvWireLines(lines, "total").at(0), "sha"));
        std::remove(out.c_str());
    }
}

// rtpL24pay's packets of 100 ms of audio into port 1: each packet comes
// back as one frame of its samples, byte for byte (in the stream's channel
// order), time stamps a packet's samples apart.
TEST_F(AvFifoNet, AudioInFromThePeersPayloader)
{
    std::string missing;
    if (!AvHaveGstElements({"filesrc", "rawaudioparse", "rtpL24pay", "udpsink"}, missing))
        NURVO_PEER_MISSING() << "GStreamer element missing: " << missing;
    for (const WireAudioCase& c : WireAudioCases)
    {
        SCOPED_TRACE(std::to_string(c.channels) + " channels");
        const size_t packet = static_cast<size_t>(c.samples * 3 * c.channels);
        const std::vector<unsigned char> audio = AvRandomBytes(4800 * 3 * static_cast<size_t>(c.channels), 7);
        const std::string source = PathOf("source.raw");
        std::ofstream(source, std::ios::binary).write(reinterpret_cast<const char*>(audio.data()),
                                                      static_cast<std::streamsize>(audio.size()));
        RxFifo rx;
        {
            NetNamespace::Enter in(*m_Tx);
            ASSERT_TRUE(in.Ok());
            rx.Attach(&m_Device, 1);
            rx.Configure(St2110::RxConfigAudio{});
            // A second of packets: a reader held up on a loaded machine
            // loses none.
            rx.SetMaxSize(8000);
            rx.SetIpPars(AvStreamPars(5012, 97));
            rx.Start();
        }
        PeerProgram peer(*m_Rx,
                         {"gst-launch-1.0", "-q", "filesrc", "location=" + source, "!", "rawaudioparse",
                          "format=pcm", "pcm-format=s24be", "sample-rate=48000",
                          "num-channels=" + std::to_string(c.channels), "!", "rtpL24pay",
                          std::string("min-ptime=") + c.ptime, std::string("max-ptime=") + c.ptime, "pt=97", "!",
                          "udpsink", "host=239.10.1.1", "port=5012", "multicast-iface=eth2", "sync=true"},
                         PathOf("peer.log"));
        std::vector<unsigned char> got;
        uint32_t previous = 0;
        for (size_t p = 0; p < audio.size() / packet; ++p)
        {
            Frame frame;
            try
            {
                frame = rx.Read(10000);
            }
            catch (const Exception& e)
            {
                FAIL() << e.what() << " after " << p << " packets; " << ReadText(PathOf("peer.log"));
            }
            ASSERT_EQ(static_cast<int>(packet), frame.Size) << p;
            if (p > 0)
            {
                ASSERT_EQ(previous + static_cast<uint32_t>(c.samples), frame.RtpTimestamp)
                    << p << ", overflows " << rx.GetStatistics().NumFifoOverflows;
            }
            previous = frame.RtpTimestamp;
            got.insert(got.end(), frame.Data, frame.Data + frame.Size);
            rx.ReturnToMemPool(frame);
        }
        EXPECT_EQ(0, peer.Wait()) << ReadText(PathOf("peer.log"));
        EXPECT_TRUE(got == WirePeerChannels(audio, c.channels));
        EXPECT_EQ(0, rx.GetStatistics().NumInvalidPackets);
        rx.Stop();
        std::remove(source.c_str());
    }
}

//-----------------------------------------------------------------------------
// Ancillary data

// One ANC packet of an RFC 8331 payload as the test builds it.
struct WireAnc
{
    int line;
    int offset;
    int stream;
    int did;            // 8-bit values; the words carry their parity
    int sdid;
    std::vector<int> words;     // 10-bit user words
};

int WireParity(int byte)
{
    int ones = 0;
    for (int b = byte & 0xFF; b != 0; b >>= 1)
        ones += b & 1;
    return (byte & 0xFF) | (ones & 1) << 8 | ((ones & 1) ^ 1) << 9;
}

// The checksum word of a packet: the 9-bit sum of DID to the last user
// word, bit 9 the inverse of bit 8.
int WireChecksum(const WireAnc& a)
{
    int sum = WireParity(a.did) + WireParity(a.sdid) + WireParity(static_cast<int>(a.words.size()));
    for (int w : a.words)
        sum += w;
    sum &= 0x1FF;
    return sum | ((~sum & 0x100) << 1);
}

// The packets in the ST 2110-40 layout: each its header bits, its 10-bit
// words, padded to a whole 32-bit word.
std::vector<unsigned char> WireAncBytes(const std::vector<WireAnc>& packets)
{
    std::vector<unsigned char> bytes;
    for (const WireAnc& a : packets)
    {
        std::vector<bool> bits;
        auto put = [&bits](int value, int width) {
            for (int i = width - 1; i >= 0; --i)
                bits.push_back(((value >> i) & 1) != 0);
        };
        put(0, 1);
        put(a.line, 11);
        put(a.offset, 12);
        put(0, 1);
        put(a.stream, 7);
        put(WireParity(a.did), 10);
        put(WireParity(a.sdid), 10);
        put(WireParity(static_cast<int>(a.words.size())), 10);
        for (int w : a.words)
            put(w, 10);
        put(WireChecksum(a), 10);
        while (bits.size() % 32 != 0)
            bits.push_back(false);
        for (size_t i = 0; i < bits.size(); i += 8)
        {
            unsigned char byte = 0;
            for (size_t b = 0; b < 8; ++b)
                byte = static_cast<unsigned char>(byte << 1 | (bits[i + b] ? 1 : 0));
            bytes.push_back(byte);
        }
    }
    return bytes;
}

// Fields of ANC packets built by the test, from port 1 with field bits: on
// the wire the decoder finds each field's payload header (extended sequence
// numbers, Length, ANC_Count, F 10 and 11) and every ANC packet (line,
// offset, stream, DID, SDID, Data_Count, words, checksum) as built; port 2's
// ancillary receiver takes each field back whole.
TEST_F(AvFifoNet, AncillaryOutDecodedAndTakenBack)
{
    std::string missing;
    if (!AvHaveWireDecoder(missing))
        NURVO_PEER_MISSING() << missing << " is not installed";
    std::mt19937 random(41);
    std::vector<std::vector<WireAnc>> fields;
    for (int f = 0; f < 4; ++f)
    {
        std::vector<WireAnc> field;
        const int sizes[3] = {0, 9, 40 + f};
        for (int p = 0; p < 3; ++p)
        {
            WireAnc a{9 + p + (f % 2) * 563, 100 * p, p, 0x41 + 0x20 * p, 0x05 + p, {}};
            for (int w = 0; w < sizes[p]; ++w)
                a.words.push_back(static_cast<int>(random() & 0x3FF));
            field.push_back(a);
        }
        fields.push_back(field);
    }
    RxFifo rx;
    {
        NetNamespace::Enter in(*m_Rx);
        ASSERT_TRUE(in.Ok());
        rx.Attach(&m_Device, 2);
        rx.Configure(St2110::RxConfigAnc{});
        rx.SetIpPars(AvStreamPars(5014, 100));
        rx.Start();
    }
    AvWireCapture capture(*m_Rx, "eth2", PathOf("anc.pcap"));
    ASSERT_TRUE(capture.Ok());
    std::vector<KyTimeOfDay> times;
    {
        NetNamespace::Enter in(*m_Tx);
        ASSERT_TRUE(in.Ok());
        TxFifo tx;
        tx.Attach(&m_Device, 1);
        St2110::TxConfigAnc config;
        config.Interlaced = 1;
        tx.Configure(config);
        tx.SetIpPars(AvStreamPars(5014, 100));
        tx.Start();
        const KyTimeOfDay start = Now() + 500000000LL;
        for (size_t f = 0; f < fields.size(); ++f)
        {
            const std::vector<unsigned char> bytes = WireAncBytes(fields[f]);
            Frame frame = tx.GetFrameFromMemPool(static_cast<int>(bytes.size()));
            std::memcpy(frame.Data, bytes.data(), bytes.size());
            frame.Size = static_cast<int>(bytes.size());
            frame.Tod = start + static_cast<long long>(f) * 20000000LL;
            frame.RtpTimestamp = St2110::Tod2Rtp_Video(frame.Tod);
            frame.Field = static_cast<int>(f % 2);
            times.push_back(frame.Tod);
            tx.Write(frame);
        }
        WireWaitUntil(m_Device, times.back() + 100000000LL);
        EXPECT_EQ(4, tx.GetStatistics().NumFramesSent);
        tx.Stop();
    }
    for (size_t f = 0; f < fields.size(); ++f)
    {
        const std::vector<unsigned char> bytes = WireAncBytes(fields[f]);
        const Frame back = rx.Read(10000);
        EXPECT_TRUE(std::vector<unsigned char>(back.Data, back.Data + back.Size) == bytes) << f;
        EXPECT_EQ(static_cast<int>(f % 2), back.Field);
        EXPECT_EQ(St2110::Tod2Rtp_Video(times[f]), back.RtpTimestamp);
        rx.ReturnToMemPool(back);
    }
    rx.Stop();
    capture.Stop();

    const std::vector<std::string> lines = AvWireDecode(capture.Path(), 5014, "anc");
    AvWireExpectNoErrors(lines);
    const std::vector<std::string> packets = AvWireLines(lines, "packet"), ancs = AvWireLines(lines, "anc");
    ASSERT_EQ(fields.size(), packets.size());
    ASSERT_EQ(3 * fields.size(), ancs.size());
    for (size_t f = 0; f < fields.size(); ++f)
    {
        const std::string& p = packets[f];
        EXPECT_EQ(std::to_string(WireAncBytes(fields[f]).size()), AvWireField(p, "length")) << f;
        EXPECT_EQ("3", AvWireField(p, "count")) << f;
        EXPECT_EQ(f % 2 == 0 ? "2" : "3", AvWireField(p, "f")) << f;
        EXPECT_EQ("1", AvWireField(p, "marker")) << f;
        EXPECT_EQ(std::to_string(St2110::Tod2Rtp_Video(times[f])), AvWireField(p, "ts")) << f;
        for (size_t k = 0; k < 3; ++k)
        {
            const WireAnc& a = fields[f][k];
            const std::string& line = ancs[3 * f + k];
            std::string words;
            for (size_t w = 0; w < a.words.size(); ++w)
                words += (w == 0 ? "" : ":") + std::to_string(a.words[w]);
            EXPECT_EQ(std::to_string(a.line), AvWireField(line, "line")) << line;
            EXPECT_EQ(std::to_string(a.offset), AvWireField(line, "offset")) << line;
            EXPECT_EQ(std::to_string(a.stream), AvWireField(line, "stream")) << line;
            EXPECT_EQ(std::to_string(WireParity(a.did)), AvWireField(line, "did")) << line;
            EXPECT_EQ(std::to_string(WireParity(a.sdid)), AvWireField(line, "sdid")) << line;
            EXPECT_EQ(std::to_string(WireParity(static_cast<int>(a.words.size()))), AvWireField(line, "dc")) << line;
            EXPECT_EQ(words, AvWireField(line, "words")) << line;
            EXPECT_EQ(std::to_string(WireChecksum(a)), AvWireField(line, "checksum")) << line;
            EXPECT_EQ("1", AvWireField(line, "sum_ok")) << line;
            EXPECT_EQ("1", AvWireField(line, "parity_ok")) << line;
        }
    }
}

} // namespace
