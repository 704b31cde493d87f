// ST 2110-20, -30 and -40 through the emulated AV-over-IP card's network
// ports, checked by what outside the library reads them: tshark with the
// independent payload-header decoder (AvWireHeaders.py) on a capture of the
// wire, GStreamer's RFC 4175 and L24 payloaders and depayloaders as peers.
#include "AvIp/AvSt2110Video.h"
#include "AvNetFixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <functional>
#include <random>
#include <thread>

namespace {

using namespace AvFifo;

// 10-bit 4:2:2 samples of a frame in the memory format (four samples in 5
// bytes, a 40-bit little-endian number, first sample in the low bits) and in
// network order, from the test's own bit handling.
struct WireFrame
{
    std::vector<unsigned char> m_Packed;
    std::vector<unsigned char> m_Network;
};

WireFrame WireSamples(size_t groups, unsigned seed)
{
    std::mt19937 random(seed);
    WireFrame f;
    f.m_Packed.resize(groups * 5);
    f.m_Network.resize(groups * 5);
    for (size_t g = 0; g < groups; ++g)
    {
        uint64_t packed = 0, network = 0;
        for (int i = 0; i < 4; ++i)
        {
            const uint64_t s = random() & 0x3FF;
            packed |= s << (10 * i);
            network = network << 10 | s;
        }
        for (int i = 0; i < 5; ++i)
        {
            f.m_Packed[5 * g + static_cast<size_t>(i)] = static_cast<unsigned char>(packed >> (8 * i));
            f.m_Network[5 * g + static_cast<size_t>(i)] = static_cast<unsigned char>(network >> (8 * (4 - i)));
        }
    }
    return f;
}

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

// Writes calls (frames or fields) of the sources, looped, at the given card
// times; a full pool is waited out.
void WireWrite(TxFifo& tx, const std::vector<const std::vector<unsigned char>*>& sources,
               const std::vector<KyTimeOfDay>& times, const std::function<uint32_t(const KyTimeOfDay&)>& stamp,
               bool fields)
{
    for (size_t c = 0; c < times.size(); ++c)
    {
        const std::vector<unsigned char>& source = *sources[c % sources.size()];
        Frame frame;
        for (int tries = 0; frame.Data == nullptr && tries < 20000; ++tries)
        {
            try
            {
                frame = tx.GetFrameFromMemPool(static_cast<int>(source.size()));
            }
            catch (const Exception&)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        ASSERT_NE(nullptr, frame.Data) << "no free frame for call " << c;
        std::memcpy(frame.Data, source.data(), source.size());
        frame.Size = static_cast<int>(source.size());
        frame.Tod = times[c];
        frame.RtpTimestamp = stamp(times[c]);
        frame.Field = fields ? static_cast<int>(c % 2) : 0;
        tx.Write(frame);
    }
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

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int WireVideoFrames = 12;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr int WireVideoFrames = 12;
#else
constexpr int WireVideoFrames = 30;
#endif
#else
constexpr int WireVideoFrames = 30;
#endif

// 1080p59.94 10-bit from port 1, at the frame rate of the card's (slowed)
// clock; on the wire every frame
// has 3,651 packets in sequence, the marker on its last, one time stamp
// 1,501 or 1,502 ticks after the previous frame's, SRDs of whole pixel
// groups that continue each other with continuation bits only before
// another SRD, and the data of the test's own network-order conversion.
// Then 1080i50 fields (F on the second, 540 rows each) and block packing
// (4,115 packets of multiples of 180 bytes), each on a port of its own.
TEST_F(AvFifoNet, VideoOutCheckedOnTheWire)
{
    std::string missing;
    if (!AvHaveWireDecoder(missing))
        NURVO_PEER_MISSING() << missing << " is not installed";
    std::vector<WireFrame> sources;
    for (unsigned s = 0; s < 4; ++s)
        sources.push_back(WireSamples(1920 / 2 * 1080, 100 + s));
    std::vector<const std::vector<unsigned char>*> frames, halves;
    std::vector<std::vector<unsigned char>> fieldData;
    for (const WireFrame& s : sources)
        frames.push_back(&s.m_Packed);
    for (int f = 0; f < 2; ++f)
        fieldData.emplace_back(sources[static_cast<size_t>(f)].m_Packed.begin(),
                               sources[static_cast<size_t>(f)].m_Packed.begin() + 540 * 4800);
    for (const auto& f : fieldData)
        halves.push_back(&f);

    // A quarter of real time: a loaded machine keeps pace with the card.
    ASSERT_TRUE(EmuControl::SetVideoClock("/dev/KyPcie5", "0.25"));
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
    std::vector<std::vector<std::string>> decoded;
    for (const Stream& s : streams)
    {
        AvWireCapture capture(*m_Rx, "eth2", PathOf("video.pcap"));
        ASSERT_TRUE(capture.Ok());
        TxFifo tx;
        tx.Attach(&m_Device, 1);
        tx.SetMaxSize(4);
        tx.Configure(s.config);
        tx.SetIpPars(AvStreamPars(s.port));
        tx.Start();
        const bool fields = s.config.ScanType == 1;
        Ratio rate = s.config.Rate;
        const KyTimeOfDay start = Tod2Grid_Video(Now() + 500000000LL, rate);
        std::vector<KyTimeOfDay> times;
        for (int c = 0; c < s.calls; ++c)
            times.push_back(start + static_cast<long long>(1000000000LL * rate.Den * c / rate.Num));
        WireWrite(tx, fields ? halves : frames, times, St2110::Tod2Rtp_Video, fields);
        WireWaitUntil(m_Device, times.back() + 100000000LL);
        for (int i = 0; i < 1000 && tx.GetStatistics().NumFramesSent < s.calls; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(s.calls, tx.GetStatistics().NumFramesSent);
        EXPECT_NO_THROW(tx.GetFifoLoad());
        tx.Stop();
        capture.Stop();
        decoded.push_back(AvWireDecode(capture.Path(), s.port,
                                       s.config.PackingMode == 1 ? "video 5 2 1920 180" : "video 5 2 1920 0"));
    }

    // 1080p59.94.
    std::vector<std::string> lines = decoded[0];
    AvWireExpectNoErrors(lines);
    std::vector<std::string> seen = AvWireLines(lines, "frame");
    ASSERT_EQ(static_cast<size_t>(WireVideoFrames), seen.size());
    for (size_t f = 0; f < seen.size(); ++f)
    {
        const std::string& line = seen[f];
        EXPECT_EQ("3651", AvWireField(line, "packets")) << f;
        EXPECT_EQ("1080", AvWireField(line, "rows")) << f;
        EXPECT_EQ("0", AvWireField(line, "field")) << f;
        EXPECT_EQ("96", AvWireField(line, "pt")) << f;
        const std::vector<unsigned char>& network = sources[f % sources.size()].m_Network;
        EXPECT_EQ(AvSha256(network.data(), network.size()), AvWireField(line, "sha")) << f;
        if (f > 0)
        {
            const uint32_t step = static_cast<uint32_t>(std::stoul(AvWireField(line, "ts")) -
                                                        std::stoul(AvWireField(seen[f - 1], "ts")));
            EXPECT_TRUE(step == 1501 || step == 1502) << f << ": " << step;
        }
    }
    // 1080i50: two fields a frame, 1,800 ticks apart.
    lines = decoded[1];
    AvWireExpectNoErrors(lines);
    seen = AvWireLines(lines, "frame");
    ASSERT_EQ(4u, seen.size());
    for (size_t f = 0; f < seen.size(); ++f)
    {
        EXPECT_EQ("540", AvWireField(seen[f], "rows")) << f;
        EXPECT_EQ(f % 2 == 1 ? "1" : "0", AvWireField(seen[f], "field")) << f;
        const std::vector<unsigned char> half(sources[f % 2].m_Network.begin(),
                                              sources[f % 2].m_Network.begin() + 540 * 4800);
        EXPECT_EQ(AvSha256(half.data(), half.size()), AvWireField(seen[f], "sha")) << f;
        if (f > 0)
        {
            EXPECT_EQ(std::stoul(AvWireField(seen[f], "ts")) - std::stoul(AvWireField(seen[f - 1], "ts")), 1800u);
        }
    }
    // Block packing.
    lines = decoded[2];
    AvWireExpectNoErrors(lines);
    seen = AvWireLines(lines, "frame");
    ASSERT_EQ(2u, seen.size());
    for (const std::string& line : seen)
        EXPECT_EQ("4115", AvWireField(line, "packets"));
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
// packed 10-bit and 8-bit from network-order 10-bit; planar from 8-bit
// Cb Y Cr Y.
std::vector<unsigned char> WireToPacked(const char* network, size_t bytes)
{
    std::vector<unsigned char> out(bytes);
    for (size_t g = 0; g + 5 <= bytes; g += 5)
    {
        uint64_t n = 0;
        for (int i = 0; i < 5; ++i)
            n = n << 8 | static_cast<uint8_t>(network[g + static_cast<size_t>(i)]);
        uint64_t packed = 0;
        for (int s = 0; s < 4; ++s)
            packed |= ((n >> (30 - 10 * s)) & 0x3FF) << (10 * s);
        for (int i = 0; i < 5; ++i)
            out[g + static_cast<size_t>(i)] = static_cast<unsigned char>(packed >> (8 * i));
    }
    return out;
}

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

// A receiver of port 1 in one output format.
void WireStartRx(RxFifo& rx, KyDevice& device, int format)
{
    rx.Attach(&device, 1);
    St2110::RxConfigVideo config;
    config.OutputFormat = format;
    rx.Configure(config);
    rx.SetMaxSize(8);
    rx.SetIpPars(AvStreamPars());
    rx.Start();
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
    if (!AvHaveGstElements({"videotestsrc", "rtpvrawpay", "rtpstreampay", "tee"}, missing))
        NURVO_PEER_MISSING() << "GStreamer element missing: " << missing;
    const std::string raw = PathOf("source.yuv"), rtp = PathOf("source.rtp");
    std::string output;
    ASSERT_TRUE(WirePeerFrames("UYVP", 6, raw, rtp, output)) << output;
    std::vector<char> source = ReadFile(raw);
    std::vector<std::vector<char>> packets = WireRtpPackets(ReadFile(rtp));
    ASSERT_EQ(6u * 5184000, source.size());
    // The 101st packet of the fourth frame stays away.
    size_t skip = 0;
    for (size_t i = 0, markers = 0; i < packets.size() && markers < 3; ++i)
        if ((static_cast<uint8_t>(packets[i][1]) & 0x80) != 0 && ++markers == 3)
            skip = i + 101;
    ASSERT_GT(skip, 101u);
    RxFifo tenBit, eightBit;
    {
        NetNamespace::Enter in(*m_Tx);
        ASSERT_TRUE(in.Ok());
        WireStartRx(tenBit, m_Device, 2);
        WireStartRx(eightBit, m_Device, 3);
    }
    WireSendPackets(*m_Rx, packets, 5004, skip);
    const std::vector<Frame> packed = WireReadAll(tenBit, 4), eight = WireReadAll(eightBit, 4);
    const size_t expected[] = {1, 2, 4, 5};
    ASSERT_EQ(4u, packed.size());
    ASSERT_EQ(4u, eight.size());
    for (size_t i = 0; i < 4; ++i)
    {
        const char* frame = source.data() + expected[i] * 5184000;
        EXPECT_EQ(5184000, packed[i].Size);
        EXPECT_TRUE(std::vector<unsigned char>(packed[i].Data, packed[i].Data + 5184000) ==
                    WireToPacked(frame, 5184000))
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
        EXPECT_EQ(4, rx->GetStatistics().NumFrames);
        rx->Stop();
    }

    // 8-bit 4:2:2 into planes.
    ASSERT_TRUE(WirePeerFrames("UYVY", 4, raw, rtp, output)) << output;
    source = ReadFile(raw);
    packets = WireRtpPackets(ReadFile(rtp));
    ASSERT_EQ(4u * 4147200, source.size());
    RxFifo planar;
    {
        NetNamespace::Enter in(*m_Tx);
        ASSERT_TRUE(in.Ok());
        WireStartRx(planar, m_Device, 4);
    }
    WireSendPackets(*m_Rx, packets, 5004, SIZE_MAX);
    const std::vector<Frame> planes = WireReadAll(planar, 3);
    ASSERT_EQ(3u, planes.size());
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

} // namespace
