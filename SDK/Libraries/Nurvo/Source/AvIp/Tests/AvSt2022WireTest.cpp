// ST 2022-6 through the emulated AV-over-IP card: 1080i50 from port 1 to
// port 2 with the first frames' packets checked on the wire by the
// independent payload-header decoder, and 625-line SDI between the card and
// the library's other SDI-over-IP channels: into the block-based IP input
// of /dev/KyPcie2 and from the classic card's SD-SDI output on /dev/Orb3.
#include "AvIp/AvSt2022.h"
#include "AvNetFixture.h"
#include "Starvation.h"
#include "Channels/Tests/IpTestSupport.h"
#include "Channels/Tests/SdiTestFrames.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <random>
#include <thread>

namespace {

using namespace AvFifo;

// The network order of packed 10-bit words, by the test's own bit handling
// (the memory format's first word in the low bits becomes the first ten
// bits sent).
std::vector<unsigned char> SdiWireNetwork(const unsigned char* packed, size_t bytes)
{
    std::vector<unsigned char> out(bytes);
    for (size_t g = 0; g + 5 <= bytes; g += 5)
    {
        uint64_t p = 0;
        for (int i = 4; i >= 0; --i)
            p = p << 8 | packed[g + static_cast<size_t>(i)];
        uint64_t n = 0;
        for (int w = 0; w < 4; ++w)
            n = n << 10 | ((p >> (10 * w)) & 0x3FF);
        for (int i = 0; i < 5; ++i)
            out[g + static_cast<size_t>(i)] = static_cast<unsigned char>(n >> (8 * (4 - i)));
    }
    return out;
}

// 100 frames of 1080i50 from port 1 to port 2 on a clock of a fifth of real
// time (unoptimised: 6 frames at a fiftieth), each tagged with its number:
// every frame that comes is the one written with its tag, byte for byte and
// in order, and the transmitter sends all of them on time. The card stores
// all it receives in the FIFO's ring of 17 frames (3.4 s of the stream at a
// fifth), and the transmitter's buffer as many ahead of their times: frames
// may be lost, whole, or the pipe stall on a record written late, only when
// the FIFO's receive thread, or the writer and the FIFO's transmit thread,
// waited for a processor for four fifths of some 3.4 s or more (the fifth left is more than it takes to
// empty the ring); such a run is run again, twice at most. Otherwise all of
// them come and the receiver counts no fault. The first three frames' packets on the wire
// have payload type 98, media header byte 0 0x08, FRAME 0x20, FRATE 0x12,
// 1,376-byte payloads filled with zeros behind the data, the marker on each
// frame's last, frame counters that advance, and the network-order data of
// the test's own conversion.
TEST_F(AvFifoNet, SdiFramesCheckedOnTheWire)
{
    std::string missing;
    if (!AvHaveWireDecoder(missing))
        NURVO_PEER_MISSING() << missing << " is not installed";
    const int Frames = AvSlowBuild ? 6 : 100;
    constexpr size_t FrameBytes = 7425000;
    // What the ring holds, in real time; waiting four fifths of it allows a
    // loss.
    const std::chrono::milliseconds ringTime(AvSlowBuild ? 34000 : 3400);
    const long long lossAllowedWaitNs = ringTime.count() * 1000000LL * 4 / 5;
    std::vector<std::vector<unsigned char>> sources;
    for (unsigned s = 0; s < 8; ++s)
        sources.push_back(AvRandomBytes(FrameBytes, 200 + s));
    ASSERT_TRUE(EmuControl::SetVideoClock("/dev/KyPcie5", AvSlowBuild ? "0.02" : "0.2"));
    for (int run = 1; run <= 3; ++run)
    {
        const auto threads = ThreadCpuById();
        RxFifo rx;
        {
            NetNamespace::Enter in(*m_Rx);
            ASSERT_TRUE(in.Ok());
            rx.Attach(&m_Device, 2);
            rx.Configure(St2022::RxConfig{});
            rx.SetMaxSize(8);
            // A ring of 17 frames: the receive thread may be kept from running
            // for a while on a loaded machine.
            rx.SetDmaBufferSize(128 << 20);
            rx.SetIpPars(AvStreamPars(5020));
            rx.Start();
        }
        const std::map<std::string, ThreadCpu> receiveThread = AvThreadsBornSince(threads);
        // The first frames' packets, a few more than three frames hold.
        AvWireCapture capture(*m_Rx, "eth2", PathOf("sdi.pcap"), 4 * 5397 + 100);
        ASSERT_TRUE(capture.Ok());
        const auto beforeTx = ThreadCpuById();
        TxFifo tx;
        {
            NetNamespace::Enter in(*m_Tx);
            ASSERT_TRUE(in.Ok());
            tx.Attach(&m_Device, 1);
            St2022::TxConfig config;
            config.VidStd = NURVO_VIDSTD_1080I50;
            tx.SetMaxSize(4);
            tx.Configure(config);
            // Room for 15 frames: the card may fall behind for a while on a
            // loaded machine.
            tx.SetDmaBufferSize(128 << 20);
            tx.SetIpPars(AvStreamPars(5020));
            tx.Start();
        }
        const KyTimeOfDay start = Now() + (AvSlowBuild ? 100000000LL : 500000000LL);
        std::vector<KyTimeOfDay> times;
        for (int f = 0; f < Frames; ++f)
            times.push_back(start + static_cast<long long>(f) * 40000000LL);
        std::vector<const std::vector<unsigned char>*> frameSources;
        for (const auto& source : sources)
            frameSources.push_back(&source);
        // Stretches of at most the ring's time (a window and an eighth), of the
        // FIFO's receive thread and of the writer.
        const int64_t window = std::chrono::nanoseconds(ringTime).count() * 8 / 9;
        StarvationPeak longestWait(window, AvFifoThreadsOf(receiveThread));
        // The writer and the FIFO's transmit thread, which commits what the
        // writer wrote to the card's ring.
        const ThreadFilter transmitThread = AvFifoThreadsOf(AvThreadsBornSince(beforeTx));
        auto writerId = std::make_shared<std::atomic<long>>(0);
        StarvationPeak writerWait(window, [writerId, transmitThread](const std::string& id, const ThreadCpu& t) {
            return id == std::to_string(writerId->load()) || transmitThread(id, t);
        });
        std::thread writer([&] {
            writerId->store(static_cast<long>(syscall(SYS_gettid)));
            AvWriteFrames(tx, frameSources, times, St2022::Tod2Rtp, false, true);
        });
        const AvTaggedStream stream = AvReadTagged(
            rx, Frames, [&sources](uint32_t tag) -> const std::vector<unsigned char>& { return sources[tag % 8]; },
            [this] { return Now(); }, times.back() + 1000000000LL);
        writer.join();
        const long long waitedNs = longestWait.Stop();
        const long long writerNs = writerWait.Stop();
        const long long totalNs = ThreadWaitNsBetween(receiveThread, ThreadCpuWhere(AvFifoThreadsOf(receiveThread)));
        RecordProperty("FramesLost", stream.m_Lost);
        RecordProperty("ReceiveThreadLongestWaitMs", static_cast<int>(waitedNs / 1000000));
        RecordProperty("ReceiveThreadWaitMs", static_cast<int>(totalNs / 1000000));
        RecordProperty("WriterLongestWaitMs", static_cast<int>(writerNs / 1000000));
        const std::string figures = "run " + std::to_string(run) + ": " + std::to_string(stream.m_Lost) + " of " +
                                    std::to_string(Frames) + " frames lost; the FIFO's receive thread waited " +
                                    std::to_string(waitedNs / 1000000) + " ms for a processor in " +
                                    std::to_string(ringTime.count()) + " ms at most, " +
                                    std::to_string(totalNs / 1000000) + " ms in all; the writer and the transmit thread " +
                                    std::to_string(writerNs / 1000000) + " ms at most";
        SCOPED_TRACE(figures);
        // What came is always the bytes written, in order.
        EXPECT_EQ("", stream.m_Error);
        const RxStatistics stats = rx.GetStatistics();
        EXPECT_EQ(0, stats.NumInvalidPackets);
        const int sent = tx.GetStatistics().NumFramesSent;
        bool stalled = false;
        try
        {
            tx.GetFifoLoad();
        }
        catch (const Exception&)
        {
            stalled = true;
        }
        tx.Stop();
        rx.Stop();
        capture.Stop();
        // A receive thread kept from its ring, or a writer kept from writing
        // ahead of the frames' times (which stalls the pipe), for most of a
        // ring's time may lose frames: such a run is run again, twice at most.
        const bool starved = waitedNs >= lossAllowedWaitNs || writerNs >= lossAllowedWaitNs;
        const bool whole = stream.m_Lost == 0 && stats.NumMissingPackets == 0 && stats.NumFrameErrors == 0 &&
                           sent == Frames && !stalled;
        if (starved && !whole && run < 3)
        {
            std::printf("[ STARVED  ] %s\n", figures.c_str());
            continue;
        }
        if (!starved)
        {
            EXPECT_EQ(Frames, sent);
            EXPECT_FALSE(stalled) << "the pipe stalled: a record was sent late";
            EXPECT_EQ(0, stream.m_Lost);
            EXPECT_EQ(0, stats.NumMissingPackets);
            EXPECT_EQ(0, stats.NumFrameErrors);
        }
        else if (!whole)
            std::printf("[ STARVED  ] completeness not judged, every run was starved: %s\n", figures.c_str());

        const std::vector<std::string> lines = AvWireDecode(capture.Path(), 5020, "sdi " + std::to_string(FrameBytes));
        AvWireExpectNoErrors(lines);
        const std::vector<std::string> seen = AvWireLines(lines, "frame");
        ASSERT_GE(seen.size(), 3u);
        for (size_t f = 0; f < 3; ++f)
        {
            const std::string& line = seen[f];
            EXPECT_EQ("5397", AvWireField(line, "packets")) << line;
            EXPECT_EQ("98", AvWireField(line, "pt")) << line;
            EXPECT_EQ("0x08", AvWireField(line, "media0")) << line;
            EXPECT_EQ("0x20", AvWireField(line, "frame")) << line;
            EXPECT_EQ("0x12", AvWireField(line, "frate")) << line;
            EXPECT_EQ("0", AvWireField(line, "map")) << line;
            EXPECT_EQ("1", AvWireField(line, "sample")) << line;
            EXPECT_EQ(std::to_string(f), AvWireField(line, "frcount")) << line;
            std::vector<unsigned char> written = sources[f];
            AvPutFrameTag(written.data(), static_cast<uint32_t>(f));
            const std::vector<unsigned char> network = SdiWireNetwork(written.data(), FrameBytes);
            EXPECT_EQ(AvSha256(network.data(), network.size()), AvWireField(line, "sha")) << line;
        }
        break;
    }
}

//-----------------------------------------------------------------------------
// The library's other SDI-over-IP channels

// Two namespaces: the card of the test (MAC macA) in one, the other card's
// port (MAC macB) in the other.
class AvSt2022Interop : public EmulationFixture
{
protected:
    void Join(const char* macA, const char* macB)
    {
        NURVO_REQUIRE_NET_NAMESPACES();
        ASSERT_TRUE(NetNamespace::MakeEach({&m_A, &m_B}));
        ASSERT_TRUE(AvJoin(*m_A, macA, *m_B, macB, "10.80.1"));
    }
    // Four 625-line SDI frames (timing references, legal data) packed
    // least significant bit first, as both sides keep them.
    static std::vector<std::vector<char>> Frames()
    {
        std::vector<std::vector<char>> frames;
        for (unsigned i = 0; i < 4; ++i)
            frames.push_back(SdiPackSymbols(SdiFrameSymbols(NURVO_VIDSTD_625I50, 60 + i), 10));
        return frames;
    }

    std::unique_ptr<NetNamespace> m_A;
    std::unique_ptr<NetNamespace> m_B;
};

// 625i from port 1 of the AV-over-IP card into the block-based IP input of
// /dev/KyPcie2 (port 1): 982 packets a frame on the wire, and ReadFrame
// gives every frame as written.
TEST_F(AvSt2022Interop, IntoTheBlockBasedIpInput)
{
    ASSERT_NO_FATAL_FAILURE(Join("02:4e:56:00:05:01", "02:4e:56:00:02:01"));
    const std::vector<std::vector<char>> frames = Frames();
    ASSERT_EQ(1350000u, frames[0].size());
    KyDevice bb, av;
    KyInpChannel in;
    {
        NetNamespace::Enter inB(*m_B);
        ASSERT_TRUE(inB.Ok());
        ASSERT_EQ(NURVO_OK, bb.AttachToSerial(KyPcie2Serial));
        ASSERT_EQ(NURVO_OK, in.AttachToPort(&bb, 1, true));
        KyIpPars2 pars = TsPars("239.10.2.1", 5030);
        pars.m_Protocol = 2;
        pars.m_IpProfile.m_VideoStd = NURVO_VIDSTD_625I50;
        ASSERT_EQ(NURVO_OK, in.SetIpPars(&pars));
        ASSERT_EQ(NURVO_OK, in.SetRxMode(0x1000));
        ASSERT_EQ(NURVO_OK, in.SetRxControl(1));
    }
    const bool decoder = MissingTsharkProtocol({"rtp"}).empty() && HaveProgram("python3");
    OptionalPeer(decoder, "tshark and python3");
    std::unique_ptr<AvWireCapture> capture;
    if (decoder)
        capture.reset(new AvWireCapture(*m_B, "eth2", PathOf("sd.pcap")));
    {
        NetNamespace::Enter inA(*m_A);
        ASSERT_TRUE(inA.Ok());
        ASSERT_EQ(NURVO_OK, av.AttachToSerial(KyPcie5Serial));
        TxFifo tx;
        tx.Attach(&av, 1);
        St2022::TxConfig config;
        config.VidStd = NURVO_VIDSTD_625I50;
        tx.Configure(config);
        IpPars pars = AvStreamPars(5030);
        const unsigned char group[4] = {239, 10, 2, 1};
        std::memcpy(pars.Ip, group, 4);
        tx.SetIpPars(pars);
        tx.Start();
        KyTimeOfDay now;
        ASSERT_EQ(NURVO_OK, av.GetTimeOfDay(now));
        for (size_t f = 0; f < frames.size(); ++f)
        {
            Frame frame = tx.GetFrameFromMemPool(static_cast<int>(frames[f].size()));
            std::memcpy(frame.Data, frames[f].data(), frames[f].size());
            frame.Size = static_cast<int>(frames[f].size());
            frame.Tod = now + 1000000000LL + static_cast<long long>(f) * 40000000LL;
            frame.RtpTimestamp = St2022::Tod2Rtp(frame.Tod);
            tx.Write(frame);
        }
        for (const std::vector<char>& frame : frames)
        {
            std::vector<unsigned> buffer(frame.size() / 4 + 16);
            int size = static_cast<int>(buffer.size() * 4);
            ASSERT_EQ(NURVO_OK, in.ReadFrame(buffer.data(), size, 10000));
            ASSERT_EQ(static_cast<int>(frame.size()), size);
            EXPECT_EQ(0, std::memcmp(buffer.data(), frame.data(), frame.size()));
        }
        EXPECT_EQ(4, tx.GetStatistics().NumFramesSent);
        tx.Stop();
    }
    int status = 0, latched = 0;
    ASSERT_EQ(NURVO_OK, in.GetFlags(status, latched));
    EXPECT_EQ(0, latched);
    in.Detach(0);
    if (capture)
    {
        capture->Stop();
        const std::vector<std::string> lines = AvWireDecode(capture->Path(), 5030, "sdi 1350000");
        AvWireExpectNoErrors(lines);
        const std::vector<std::string> seen = AvWireLines(lines, "frame");
        ASSERT_EQ(4u, seen.size());
        for (const std::string& line : seen)
        {
            EXPECT_EQ("982", AvWireField(line, "packets")) << line;
            EXPECT_EQ("0x11", AvWireField(line, "frame")) << line;
        }
    }
    av.Detach();
    bb.Detach();
}

// 625i from the classic card's SD-SDI-over-IP output (/dev/Orb3 port 2)
// into port 1 of the AV-over-IP card: Read gives every frame as written.
TEST_F(AvSt2022Interop, FromTheClassicSdSdiOutput)
{
    ASSERT_NO_FATAL_FAILURE(Join("02:4e:56:00:05:01", "02:4e:56:00:01:02"));
    const std::vector<std::vector<char>> frames = Frames();
    KyDevice classic, av;
    RxFifo rx;
    {
        NetNamespace::Enter inA(*m_A);
        ASSERT_TRUE(inA.Ok());
        ASSERT_EQ(NURVO_OK, av.AttachToSerial(KyPcie5Serial));
        rx.Attach(&av, 1);
        rx.Configure(St2022::RxConfig{});
        rx.SetMaxSize(6);
        IpPars pars = AvStreamPars(5032);
        const unsigned char group[4] = {239, 10, 2, 2};
        std::memcpy(pars.Ip, group, 4);
        rx.SetIpPars(pars);
        rx.Start();
    }
    KyOutpChannel out;
    {
        NetNamespace::Enter inB(*m_B);
        ASSERT_TRUE(inB.Ok());
        ASSERT_EQ(NURVO_OK, classic.AttachToSerial(Orb3Serial));
        ASSERT_EQ(NURVO_OK, out.AttachToPort(&classic, 2));
        KyIpPars2 pars = TsPars("239.10.2.2", 5032);
        pars.m_IpProfile.m_VideoStd = NURVO_VIDSTD_625I50;
        ASSERT_EQ(NURVO_OK, out.SetTxMode(0x5100, 0));
        ASSERT_EQ(NURVO_OK, out.SetIpPars(&pars));
        ASSERT_EQ(NURVO_OK, out.SetTxControl(3));
        for (const std::vector<char>& frame : frames)
            ASSERT_EQ(NURVO_OK, out.Write(const_cast<char*>(frame.data()), static_cast<int>(frame.size())));
    }
    for (size_t f = 0; f < frames.size(); ++f)
    {
        Frame got;
        try
        {
            got = rx.Read(20000);
        }
        catch (const Exception& e)
        {
            FAIL() << e.what() << " at frame " << f;
        }
        ASSERT_EQ(static_cast<int>(frames[f].size()), got.Size);
        EXPECT_EQ(0, std::memcmp(got.Data, frames[f].data(), frames[f].size())) << f;
        rx.ReturnToMemPool(got);
    }
    const RxStatistics stats = rx.GetStatistics();
    EXPECT_EQ(0, stats.NumMissingPackets);
    EXPECT_EQ(0, stats.NumFrameErrors);
    rx.Stop();
    out.Detach(0);
    classic.Detach();
    av.Detach();
}

} // namespace
