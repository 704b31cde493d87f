// The AV-over-IP FIFOs on the emulated AV-over-IP card (/dev/KyPcie5): the
// lifecycle rules and their texts, the frame pool, and in network
// namespaces video from port 1 to port 2 of the card.
#include "AvIp/AvSt2110Video.h"
#include "AvNetFixture.h"
#include "Starvation.h"

#include <fstream>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <thread>

namespace {

using namespace AvFifo;

std::string FifoThrown(const std::function<void()>& call)
{
    try
    {
        call();
    }
    catch (const Exception& e)
    {
        return e.what();
    }
    return "";
}

St2110::TxConfigVideo Video1080p(int rate, int width = 1920, int height = 1080)
{
    St2110::TxConfigVideo config;
    config.FrameFormat = 1;
    config.Width = width;
    config.Height = height;
    config.Rate.Num = rate;
    config.Rate.Den = 1;
    return config;
}

class AvFifoRules : public EmulationFixture
{
protected:
    void SetUp() override
    {
        EmulationFixture::SetUp();
        ASSERT_EQ(NURVO_OK, m_Device.AttachToSerial(KyPcie5Serial));
    }
    void TearDown() override
    {
        m_Device.Detach();
        EmulationFixture::TearDown();
    }
    KyDevice m_Device;
};

TEST_F(AvFifoRules, LifecycleTextsInOrder)
{
    TxFifo tx;
    EXPECT_EQ(0, tx.GetStatistics().NumFramesSent);
    EXPECT_EQ("Not attached", FifoThrown([&] { tx.Configure(Video1080p(25)); }));
    EXPECT_EQ("Not attached", FifoThrown([&] { tx.UsesHwPipe(); }));
    KyDevice detached;
    EXPECT_EQ("Device is not attached", FifoThrown([&] { tx.Attach(&detached, 1); }));
    EXPECT_EQ("Error initializing Network subsystem. Error: NURVO_E_NOT_FOUND",
              FifoThrown([&] { tx.Attach(&m_Device, 3); }));
    tx.Attach(&m_Device, 1);
    EXPECT_EQ("Not started yet", FifoThrown([&] { tx.UsesHwPipe(); }));
    EXPECT_EQ("Missing configuration", FifoThrown([&] { tx.Start(); }));
    EXPECT_EQ("Missing configuration", FifoThrown([&] { tx.GetFrameFromMemPool(10); }));
    // A refused configuration leaves none.
    St2110::TxConfigVideo odd = Video1080p(25);
    odd.Width = 1921;
    EXPECT_EQ("Invalid Width", FifoThrown([&] { tx.Configure(odd); }));
    EXPECT_EQ("Missing configuration", FifoThrown([&] { tx.Start(); }));
    tx.Configure(Video1080p(25));
    EXPECT_EQ(67108864, tx.GetDmaBufferSize());
    EXPECT_EQ("Missing IpPars", FifoThrown([&] { tx.Start(); }));
    struct Case
    {
        const char* text;
        std::function<void(IpPars&)> change;
    } cases[] = {
        {"Invalid RtpPayloadType", [](IpPars& p) { p.RtpPayloadType = 128; }},
        {"Invalid RtpPayloadType", [](IpPars& p) { p.RtpPayloadType = -1; }},
        {"Invalid Port", [](IpPars& p) { p.Port = 0; }},
        {"Invalid Port", [](IpPars& p) { p.Port = 65536; }},
    };
    for (const Case& c : cases)
    {
        IpPars pars = AvStreamPars();
        c.change(pars);
        EXPECT_EQ(c.text, FifoThrown([&] { tx.SetIpPars(pars); }));
    }
    EXPECT_EQ("Not started", FifoThrown([&] { tx.Write(Frame()); }));
    EXPECT_EQ("Not started", FifoThrown([&] { tx.GetFifoLoad(); }));
    tx.SetIpPars(AvStreamPars());
    // No host interface carries the port's MAC here: the start fails, says
    // so, and leaves the FIFO detached.
    EXPECT_EQ("Error preparing the output channel: no host interface carries the port's MAC address "
              "02:4e:56:00:05:01 (NwUtility::PrepareOutputChannel). Error: NURVO_E_NW_DRIVER",
              FifoThrown([&] { tx.Start(); }));
    EXPECT_EQ("Not attached", FifoThrown([&] { tx.SetIpPars(AvStreamPars()); }));

    RxFifo rx;
    rx.Configure(St2110::RxConfigVideo{});
    EXPECT_EQ("Not started", FifoThrown([&] { rx.Read(-1); }));
    EXPECT_EQ("Missing IpPars", FifoThrown([&] { rx.Start(); }));
    rx.Attach(&m_Device, 2, HWSW_SW);
    EXPECT_FALSE(rx.UsesHwPipe());
    rx.SetIpPars(AvStreamPars());
    EXPECT_EQ("Error preparing the input channel: no host interface carries the port's MAC address "
              "02:4e:56:00:05:02 (NwUtility::PrepareInputChannel). Error: NURVO_E_NW_DRIVER",
              FifoThrown([&] { rx.Start(); }));
    rx.Detach();
}

TEST_F(AvFifoRules, FramePoolLimitsAndReuse)
{
    TxFifo tx;
    tx.Attach(&m_Device, 1);
    tx.Configure(Video1080p(25));
    std::vector<Frame> frames;
    for (int i = 0; i < 4; ++i)
        frames.push_back(tx.GetFrameFromMemPool(1000 * (i + 1)));
    EXPECT_EQ(1000, frames[0].Size);
    EXPECT_EQ("Fifo FULL", FifoThrown([&] { tx.GetFrameFromMemPool(10); }));
    EXPECT_EQ(1, tx.GetStatistics().NumFifoFull);
    tx.ClearFifo();
    // The frames held by the application stay counted until the pool is
    // cleared of them; a cleared pool hands out the maximum again.
    tx.Detach();
    tx.Attach(&m_Device, 1);
    tx.Configure(Video1080p(25));
    for (int i = 0; i < 4; ++i)
        EXPECT_NE(nullptr, tx.GetFrameFromMemPool(100).Data);
}

//-----------------------------------------------------------------------------
// Namespaces: port 1's interface in one, port 2's in the other, joined.

TEST_F(AvFifoNet, VideoFromPortOneToPortTwo)
{
    // A small picture: the frames are converted long before they are due,
    // also on a loaded machine.
    std::vector<unsigned char> source(180 * 800);
    std::mt19937 random(5);
    for (unsigned char& b : source)
        b = static_cast<unsigned char>(random());
    RxFifo rx;
    {
        NetNamespace::Enter in(*m_Rx);
        ASSERT_TRUE(in.Ok());
        AvStartVideoRx(rx, m_Device, 2, 2);
        EXPECT_TRUE(rx.UsesHwPipe());
    }
    NetNamespace::Enter in(*m_Tx);
    ASSERT_TRUE(in.Ok());
    TxFifo tx;
    tx.Attach(&m_Device, 1);
    tx.SetMaxSize(7);
    tx.Configure(Video1080p(10, 320, 180));
    tx.SetIpPars(AvStreamPars());
    tx.Start();
    EXPECT_TRUE(tx.UsesHwPipe());
    // Frames written well ahead of their times; the receiver learns the
    // frame size from the first.
    const int frames = 6;
    const KyTimeOfDay start = Now() + 2000000000LL;
    for (int f = 0; f < frames; ++f)
    {
        Frame frame = tx.GetFrameFromMemPool(static_cast<int>(source.size()));
        source[0] = static_cast<unsigned char>(f);
        std::memcpy(frame.Data, source.data(), source.size());
        frame.Size = static_cast<int>(source.size());
        frame.Tod = start + static_cast<long long>(f) * 100000000LL;
        frame.RtpTimestamp = St2110::Tod2Rtp_Video(frame.Tod);
        tx.Write(frame);
    }
    int received = 0;
    for (int f = 1; f < frames; ++f)
    {
        const Frame got = rx.Read(20000);
        ASSERT_EQ(static_cast<int>(source.size()), got.Size);
        EXPECT_EQ(f, got.Data[0]);
        EXPECT_EQ(0, std::memcmp(got.Data + 1, source.data() + 1, source.size() - 1));
        EXPECT_EQ(St2110::Tod2Rtp_Video(start + static_cast<long long>(f) * 100000000LL), got.RtpTimestamp);
        rx.ReturnToMemPool(got);
        ++received;
    }
    EXPECT_EQ(frames - 1, received);
    EXPECT_EQ(frames, tx.GetStatistics().NumFramesSent);
    const RxStatistics stats = rx.GetStatistics();
    EXPECT_EQ(0, stats.NumMissingPackets);
    EXPECT_EQ(0, stats.NumInvalidPackets);
    EXPECT_EQ(0, stats.NumResyncs);

    // A frame due in the past stalls the pipe.
    Frame late = tx.GetFrameFromMemPool(static_cast<int>(source.size()));
    late.Size = static_cast<int>(source.size());
    late.Tod = Now() + (-1000000000LL);
    tx.Write(late);
    std::string text;
    for (int i = 0; i < 2000 && text.empty(); ++i)
    {
        text = FifoThrown([&] { tx.GetFifoLoad(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ("Transmit stalled. Invalid transmit timestamp. Need restart", text);
    tx.Stop();
    rx.Stop();
}

// A 1080p frame needs more ring than a DMA buffer of 4,000,000 bytes has: the
// write thread refuses it (a frame-size error, the frame back in the pool)
// instead of waiting for room that never comes.
TEST_F(AvFifoNet, AFrameLargerThanTheRingIsRefused)
{
    NetNamespace::Enter in(*m_Tx);
    ASSERT_TRUE(in.Ok());
    TxFifo tx;
    tx.Attach(&m_Device, 1);
    tx.SetMaxSize(1);
    tx.Configure(Video1080p(25));
    tx.SetDmaBufferSize(4000000);
    EXPECT_EQ(4000000, tx.GetDmaBufferSize());
    tx.SetIpPars(AvStreamPars());
    tx.Start();
    Frame frame = tx.GetFrameFromMemPool(1080 * 4800);
    frame.Size = 1080 * 4800;
    frame.Tod = Now() + 2000000000LL;
    tx.Write(frame);
    for (int i = 0; i < 2000 && tx.GetStatistics().NumFrameSizeErrors == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(1, tx.GetStatistics().NumFrameSizeErrors);
    EXPECT_EQ(0, tx.GetStatistics().NumFramesSent);
    // The pool of one frame has it back.
    EXPECT_NE(nullptr, tx.GetFrameFromMemPool(100).Data);
    tx.Stop();
}

// The headers the library builds, as tshark reads them on the wire (the
// card fills the IPv4 and UDP checksums): an IPv4 group whose second byte
// has its top bit set goes to 01:00:5E with that bit cleared, with the type
// of service, time to live, don't-fragment flag and identifications 0, 1, 2
// of the parameters, no VLAN tag; priority 5 alone gives a tag of VLAN 0; an
// IPv6 group goes to 33:33 and its last four bytes, with the traffic class
// and hop limit of the parameters.
TEST_F(AvFifoNet, PacketHeadersOnTheWire)
{
    std::string missing;
    if (!AvHaveWireDecoder(missing))
        NURVO_PEER_MISSING() << missing << " is not installed";
    ASSERT_TRUE(m_Tx->Ip("-6 addr add fd79::1/64 dev eth1 nodad") && m_Rx->Ip("-6 addr add fd79::2/64 dev eth2 nodad"))
        << m_Tx->Error() << m_Rx->Error();
    AvWireCapture capture(*m_Rx, "eth2", PathOf("headers.pcap"));
    ASSERT_TRUE(capture.Ok());
    struct Stream
    {
        const char* name;
        std::vector<unsigned char> group;
        int port;
        int tos;
        int ttl;
        int vlanPriority;
    } streams[] = {
        {"IPv4", {239, 129, 2, 3}, 5040, 0xB8, 9, 0},
        {"VLAN priority", {239, 1, 2, 3}, 5042, 0, 64, 5},
        {"IPv6", {0xFF, 0x3E, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2}, 5044, 0x28, 5, 0},
    };
    {
        NetNamespace::Enter in(*m_Tx);
        ASSERT_TRUE(in.Ok());
        for (const Stream& s : streams)
        {
            SCOPED_TRACE(s.name);
            TxFifo tx;
            tx.Attach(&m_Device, 1);
            tx.Configure(St2110::TxConfigAnc{});
            IpPars pars = AvStreamPars(s.port, 100);
            std::memcpy(pars.Ip, s.group.data(), s.group.size());
            pars.Protocol = s.group.size() == 16 ? 1 : 0;
            pars.Tos = s.tos;
            pars.Ttl = s.ttl;
            pars.VlanPriority = s.vlanPriority;
            tx.SetIpPars(pars);
            tx.Start();
            const KyTimeOfDay start = Now() + 200000000LL;
            for (int f = 0; f < 3; ++f)
            {
                Frame frame = tx.GetFrameFromMemPool(12);
                std::memset(frame.Data, 0, 12);
                frame.Size = 12;
                frame.Tod = start + static_cast<long long>(f) * 1000000LL;
                tx.Write(frame);
            }
            for (int i = 0; i < 1000 && tx.GetStatistics().NumFramesSent < 3; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            KyTimeOfDay now;
            do
                now = Now();
            while (static_cast<unsigned long long>(now) < static_cast<unsigned long long>(start) + 100000000ULL);
            tx.Stop();
        }
    }
    capture.Stop();
    const std::vector<std::string> v4 = {"eth.dst", "vlan.id", "ip.dsfield", "ip.ttl", "ip.flags.df", "ip.id",
                                         "ip.proto", "ip.checksum.status", "udp.dstport", "udp.length", "ip.len",
                                         "udp.checksum.status", "vlan.priority"};
    std::vector<std::vector<std::string>> rows = AvTsharkFields(capture.Path(), "udp.dstport==5040", v4);
    ASSERT_EQ(3u, rows.size());
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const std::vector<std::string>& r = rows[i];
        EXPECT_EQ("01:00:5e:01:02:03", r[0]);
        EXPECT_EQ("", r[1]) << "no VLAN tag";
        EXPECT_EQ(0xB8, std::stoi(r[2], nullptr, 0));
        EXPECT_EQ("9", r[3]);
        EXPECT_EQ("1", r[4]);
        EXPECT_EQ(static_cast<int>(i), std::stoi(r[5], nullptr, 0));
        EXPECT_EQ("17", r[6]);
        EXPECT_EQ("1", r[7]) << "IPv4 header checksum";
        EXPECT_EQ("5040", r[8]);
        EXPECT_EQ(std::stoi(r[10]) - 20, std::stoi(r[9]));
        EXPECT_EQ("1", r[11]) << "UDP checksum";
    }
    rows = AvTsharkFields(capture.Path(), "udp.dstport==5042", v4);
    ASSERT_EQ(3u, rows.size());
    EXPECT_EQ("01:00:5e:01:02:03", rows[0][0]);
    EXPECT_EQ("0", rows[0][1]);
    EXPECT_EQ("5", rows[0][12]);
    EXPECT_EQ("1", rows[0][7]);
    rows = AvTsharkFields(capture.Path(), "udp.dstport==5044",
                          {"eth.dst", "ipv6.tclass", "ipv6.hlim", "ipv6.nxt", "ipv6.dst", "ipv6.src", "udp.checksum.status"});
    ASSERT_EQ(3u, rows.size());
    EXPECT_EQ("33:33:00:01:00:02", rows[0][0]);
    EXPECT_EQ(0x28, std::stoi(rows[0][1], nullptr, 0));
    EXPECT_EQ("5", rows[0][2]);
    EXPECT_EQ("17", rows[0][3]);
    EXPECT_EQ("ff3e::1:2", rows[0][4]);
    EXPECT_EQ("fd79::1", rows[0][5]);
    EXPECT_EQ("1", rows[0][6]) << "UDP checksum";
}

// A Read without a time-out that waits when another thread stops the FIFO
// ends with "Not started".
TEST_F(AvFifoNet, AReadWithoutLimitEndsAtStop)
{
    NetNamespace::Enter in(*m_Rx);
    ASSERT_TRUE(in.Ok());
    RxFifo rx;
    rx.Attach(&m_Device, 2);
    rx.Configure(St2110::RxConfigAudio{});
    rx.SetIpPars(AvStreamPars(5050));
    rx.Start();
    std::string text;
    std::thread reader([&] { text = FifoThrown([&] { rx.Read(-1); }); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    rx.Stop();
    reader.join();
    EXPECT_EQ("Not started", text);
}

// A Read waits on the queue of received frames: a reader that waits 300 ms
// for nothing sleeps through it (a handful of context switches, where
// polling every millisecond makes hundreds) and throws "Timeout" when it is
// over, not much later. How much later is timing: a run whose threads
// waited for a processor more than a quarter of the 100 ms allowed is
// starved and is run again, twice at most.
TEST_F(AvFifoNet, AReadWaitsOnItsQueueWithoutPolling)
{
    NetNamespace::Enter in(*m_Rx);
    ASSERT_TRUE(in.Ok());
    RxFifo rx;
    rx.Attach(&m_Device, 2);
    rx.Configure(St2110::RxConfigAudio{});
    rx.SetIpPars(AvStreamPars(5052));
    rx.Start();
    const long long slackMs = 100;
    const int64_t starvedNs = slackMs * 1000000 / 4;
    for (int timeout : {0, 300})
    {
        const ::testing::AssertionResult readTimes = MeetsTimingUnlessStarved(3, starvedNs, [&](TimingRun& run) {
            rusage before = {}, after = {};
            getrusage(RUSAGE_THREAD, &before);
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ("Timeout", FifoThrown([&] { rx.Read(timeout); }));
            const auto waited =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
            getrusage(RUSAGE_THREAD, &after);
            EXPECT_GE(waited.count(), timeout);
            run.m_Met = waited.count() < timeout + slackMs;
            run.m_Figure = "a Read of " + std::to_string(timeout) + " ms threw after " +
                           std::to_string(waited.count()) + " ms, bound " + std::to_string(timeout + slackMs) + " ms";
            EXPECT_LE(after.ru_nvcsw - before.ru_nvcsw, 5) << "the reader woke that often in " << timeout << " ms";
        });
        EXPECT_TRUE(readTimes);
    }
    rx.Stop();
}

TEST_F(AvFifoNet, ReceiveFiltersAreChecked)
{
    NetNamespace::Enter in(*m_Rx);
    ASSERT_TRUE(in.Ok());
    RxFifo rx;
    rx.Attach(&m_Device, 2);
    rx.Configure(St2110::RxConfigVideo{});
    IpPars pars = AvStreamPars();
    IpSrcFlt filter;
    const unsigned char source[4] = {10, 79, 1, 1};
    std::memcpy(filter.SrcIp, source, 4);
    pars.SrcFlt.assign(4, filter);
    rx.SetIpPars(pars);
    EXPECT_EQ("Too much source filters. Max = 3.", FifoThrown([&] { rx.Start(); }));
    rx.Stop();
    pars.SrcFlt.resize(2);
    pars.SrcFlt[1].SrcIp[3] = 2;
    rx.SetIpPars(pars);
    EXPECT_EQ("Different source IP addresses", FifoThrown([&] { rx.Start(); }));
}

} // namespace

//-----------------------------------------------------------------------------
// The card's SDI input

namespace {

TEST_F(AvFifoRules, SdiInputDetectsItsStandardOnly)
{
    KyAvInputStatus status;
    ASSERT_EQ(NURVO_OK, status.AttachToPort(&m_Device, 3));
    KyDetVidStd detected;
    ASSERT_EQ(NURVO_OK, status.DetectVidStd(detected));
    EXPECT_EQ(NURVO_VIDSTD_1080I50, detected.m_VidStd.m_VidStd);
    ASSERT_TRUE(EmuControl::SetSdiInputStandard("/dev/KyPcie5", 3, NURVO_VIDSTD_1080P50));
    ASSERT_EQ(NURVO_OK, status.DetectVidStd(detected));
    EXPECT_EQ(NURVO_VIDSTD_1080P50, detected.m_VidStd.m_VidStd);
    ASSERT_TRUE(EmuControl::SetSdiInputStandard("/dev/KyPcie5", 3, -1));
    ASSERT_EQ(NURVO_OK, status.DetectVidStd(detected));
    EXPECT_EQ(-1, detected.m_VidStd.m_VidStd);
    std::vector<KyAudChanStatus> audio;
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, status.GetAudChanStatus(audio));
    std::vector<KyRdd6Data> metadata;
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, status.GetDolbyMetadata(metadata));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, KyAvInputStatus().AttachToPort(&m_Device, 1));
}

} // namespace

//-----------------------------------------------------------------------------
// GStreamer's RFC 4175 elements as the peer on the other side of the pair

namespace {

const char* RawVideoCaps =
    "application/x-rtp,media=video,clock-rate=90000,encoding-name=RAW,sampling=YCbCr-4:2:2,depth=(string)10,"
    "width=(string)1920,height=(string)1080,colorimetry=BT709,payload=96";

// 10-bit samples in network order from the packed memory format.
std::vector<unsigned char> NetworkOrder(const std::vector<unsigned char>& packed)
{
    std::vector<unsigned char> out(packed.size());
    AvFifo::PackedToNetwork(packed.data(), out.data(), static_cast<int>(packed.size() / 5));
    return out;
}

TEST_F(AvFifoNet, VideoOutDepayloadedByThePeer)
{
    std::string missing;
    if (!AvHaveGstElements({"rtpvrawpay", "rtpvrawdepay", "videotestsrc", "udpsrc", "udpsink", "filesink"}, missing))
        NURVO_PEER_MISSING() << "GStreamer element missing: " << missing;
    const std::string out = PathOf("depayloaded.yuv");
    // Room for the bursts in which the card's clock lets the packets leave.
    m_Rx->Sysctl("core/rmem_max", "33554432");
    PeerProgram peer(*m_Rx,
                     {"gst-launch-1.0", "-q", "-e", "udpsrc", "port=5004", "address=239.10.1.1", "buffer-size=33554432",
                      "multicast-iface=eth2", std::string("caps=") + RawVideoCaps, "!", "rtpvrawdepay", "!",
                      "filesink", "buffer-mode=unbuffered", "location=" + out},
                     PathOf("peer.log"));
    // The peer listens once its socket is bound (it joins the group as it
    // binds).
    EXPECT_TRUE(AvWaitBound(*m_Rx, 5004, peer)) << "the peer never bound port 5004";
    NetNamespace::Enter in(*m_Tx);
    ASSERT_TRUE(in.Ok());
    TxFifo tx;
    tx.Attach(&m_Device, 1);
    tx.SetMaxSize(5);
    tx.Configure(Video1080p(10));
    tx.SetIpPars(AvStreamPars());
    tx.Start();
    // The frames are made before their lead time starts: an unoptimised
    // build takes long for them.
    std::vector<std::vector<unsigned char>> packedFrames, frames;
    for (unsigned f = 0; f < 4; ++f)
    {
        packedFrames.push_back(AvRandomBytes(1080 * 4800, 9 + f));
        frames.push_back(NetworkOrder(packedFrames.back()));
    }
    const KyTimeOfDay start = Now() + 2000000000LL;
    for (int f = 0; f < 4; ++f)
    {
        const std::vector<unsigned char>& packed = packedFrames[static_cast<size_t>(f)];
        Frame frame = tx.GetFrameFromMemPool(static_cast<int>(packed.size()));
        std::memcpy(frame.Data, packed.data(), packed.size());
        frame.Size = static_cast<int>(packed.size());
        frame.Tod = start + static_cast<long long>(f) * 100000000LL;
        frame.RtpTimestamp = St2110::Tod2Rtp_Video(frame.Tod);
        tx.Write(frame);
    }
    // The peer has written the frames once they all arrived (bounded wait).
    struct stat written = {};
    for (int i = 0; i < 3000 && (stat(out.c_str(), &written) != 0 ||
                                 static_cast<size_t>(written.st_size) < frames.size() * 5184000);
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(4, tx.GetStatistics().NumFramesSent);
    tx.Stop();
    EXPECT_EQ(0, peer.Stop()) << ReadText(PathOf("peer.log"));
    const std::vector<char> got = ReadFile(out);
    ASSERT_EQ(frames.size() * 5184000, got.size());
    for (size_t f = 0; f < frames.size(); ++f)
        EXPECT_EQ(0, std::memcmp(got.data() + f * 5184000, frames[f].data(), 5184000)) << f;
    std::remove(out.c_str());
}

TEST_F(AvFifoNet, VideoInFromThePeersPayloader)
{
    std::string missing;
    if (!AvHaveGstElements({"rtpvrawpay", "rtpvrawdepay", "videotestsrc", "udpsrc", "udpsink", "filesink"}, missing))
        NURVO_PEER_MISSING() << "GStreamer element missing: " << missing;
    // The peer's frames, also written to a file for the comparison.
    const std::string source = PathOf("source.yuv");
    const std::vector<std::string> test = {"videotestsrc", "num-buffers=6", "pattern=smpte", "!",
                                           "video/x-raw,format=UYVP,width=1920,height=1080,framerate=5/1"};
    std::vector<std::string> toFile = {"gst-launch-1.0", "-q"};
    toFile.insert(toFile.end(), test.begin(), test.end());
    toFile.insert(toFile.end(), {"!", "filesink", "location=" + source});
    std::string output;
    ASSERT_EQ(0, NetNamespace::RunCommand(toFile, output)) << output;
    const std::vector<char> expected = ReadFile(source);
    ASSERT_EQ(6u * 5184000, expected.size());

    RxFifo rx[2];
    {
        NetNamespace::Enter in(*m_Tx);
        ASSERT_TRUE(in.Ok());
        rx[0].Attach(&m_Device, 1);
        St2110::RxConfigVideo config;
        config.OutputFormat = 2;
        rx[0].Configure(config);
        rx[0].SetMaxSize(8);
        rx[0].SetIpPars(AvStreamPars());
        rx[0].Start();
    }
    std::vector<std::string> send = {"gst-launch-1.0", "-q"};
    send.insert(send.end(), test.begin(), test.end());
    send.insert(send.end(), {"!", "rtpvrawpay", "!", "udpsink", "host=239.10.1.1", "port=5004",
                             "multicast-iface=eth2", "sync=true"});
    PeerProgram peer(*m_Rx, send, PathOf("peer.log"));
    EXPECT_EQ(0, peer.Wait()) << ReadText(PathOf("peer.log"));
    // The first frame teaches the receiver the frame size.
    int frames = 0;
    try
    {
        for (;; ++frames)
        {
            const Frame got = rx[0].Read(3000);
            EXPECT_EQ(5184000, got.Size);
            EXPECT_EQ(1080, got.RowCount);
            std::vector<unsigned char> packed(5184000);
            AvFifo::NetworkToPacked(reinterpret_cast<const unsigned char*>(expected.data()) + (frames + 1) * 5184000,
                                    packed.data(), 5184000 / 5);
            EXPECT_EQ(0, std::memcmp(got.Data, packed.data(), packed.size())) << frames;
            rx[0].ReturnToMemPool(got);
        }
    }
    catch (const Exception& e)
    {
        EXPECT_STREQ("Timeout", e.what());
    }
    EXPECT_EQ(5, frames);
    EXPECT_EQ(0, rx[0].GetStatistics().NumMissingPackets);
    rx[0].Stop();
    std::remove(source.c_str());
}

} // namespace

//-----------------------------------------------------------------------------
// SDI over IP and audio from port 1 to port 2

namespace {

TEST_F(AvFifoNet, SdiFramesFromPortOneToPortTwo)
{
    RxFifo rx;
    {
        NetNamespace::Enter in(*m_Rx);
        ASSERT_TRUE(in.Ok());
        rx.Attach(&m_Device, 2);
        rx.Configure(St2022::RxConfig{});
        // Room for every frame: a slow reader must not lose one.
        rx.SetMaxSize(10);
        rx.SetIpPars(AvStreamPars(5006));
        rx.Start();
    }
    NetNamespace::Enter in(*m_Tx);
    ASSERT_TRUE(in.Ok());
    TxFifo tx;
    tx.Attach(&m_Device, 1);
    St2022::TxConfig config;
    config.VidStd = NURVO_VIDSTD_625I50;
    tx.SetMaxSize(9);
    tx.Configure(config);
    tx.SetIpPars(AvStreamPars(5006));
    tx.Start();
    std::vector<std::vector<unsigned char>> frames;
    for (unsigned f = 0; f < 8; ++f)
        frames.push_back(AvRandomBytes(1350000, 11 + f));
    const KyTimeOfDay start = Now() + 2000000000LL;
    for (size_t f = 0; f < frames.size(); ++f)
    {
        const std::vector<unsigned char>& bytes = frames[f];
        Frame frame = tx.GetFrameFromMemPool(static_cast<int>(bytes.size()));
        std::memcpy(frame.Data, bytes.data(), bytes.size());
        frame.Size = static_cast<int>(bytes.size());
        frame.Tod = start + static_cast<long long>(f) * 40000000LL;
        frame.RtpTimestamp = St2022::Tod2Rtp(frame.Tod);
        tx.Write(frame);
    }
    for (size_t f = 0; f < frames.size(); ++f)
    {
        const Frame got = rx.Read(20000);
        ASSERT_EQ(1350000, got.Size);
        EXPECT_EQ(0, std::memcmp(got.Data, frames[f].data(), frames[f].size())) << f;
        rx.ReturnToMemPool(got);
    }
    EXPECT_EQ(0, rx.GetStatistics().NumMissingPackets);
    EXPECT_EQ(0, rx.GetStatistics().NumFrameErrors);
    tx.Stop();
    rx.Stop();
}

TEST_F(AvFifoNet, AudioBlocksFromPortOneToPortTwo)
{
    RxFifo rx;
    {
        NetNamespace::Enter in(*m_Rx);
        ASSERT_TRUE(in.Ok());
        rx.Attach(&m_Device, 2);
        rx.Configure(St2110::RxConfigAudio{});
        // Room for every packet: a slow reader must not lose one.
        rx.SetMaxSize(100);
        rx.SetIpPars(AvStreamPars(5008));
        rx.Start();
        EXPECT_FALSE(rx.UsesHwPipe());
    }
    NetNamespace::Enter in(*m_Tx);
    ASSERT_TRUE(in.Ok());
    TxFifo tx;
    tx.Attach(&m_Device, 1);
    St2110::TxConfigAudio config;
    config.NumChannels = 8;
    config.NumSamplesPerIpPacket = 6;
    tx.Configure(config);
    tx.SetIpPars(AvStreamPars(5008));
    tx.Start();
    // 10 ms of 8 channels of L24: 80 packets of 125 us.
    std::vector<unsigned char> block(480 * 24);
    std::mt19937 random(13);
    for (unsigned char& b : block)
        b = static_cast<unsigned char>(random());
    const KyTimeOfDay start = Now() + 2000000000LL;
    Frame frame = tx.GetFrameFromMemPool(static_cast<int>(block.size()));
    std::memcpy(frame.Data, block.data(), block.size());
    frame.Size = static_cast<int>(block.size());
    frame.Tod = start;
    frame.RtpTimestamp = St2110::Tod2Rtp_Audio(start, 48000);
    tx.Write(frame);
    std::vector<unsigned char> got;
    for (int p = 0; p < 80; ++p)
    {
        const Frame packet = rx.Read(20000);
        ASSERT_EQ(144, packet.Size);
        EXPECT_EQ(St2110::Tod2Rtp_Audio(start, 48000) + 6u * static_cast<unsigned>(p), packet.RtpTimestamp);
        got.insert(got.end(), packet.Data, packet.Data + packet.Size);
        rx.ReturnToMemPool(packet);
    }
    EXPECT_TRUE(got == block);
    tx.Stop();
    rx.Stop();
}

} // namespace
