// Live streams held through the emulated AV-over-IP card (/dev/KyPcie5):
// interlaced ST 2110-20 from GStreamer's payloader at full rate received
// whole by a reader that does nothing special; fields read on time while the
// process is flooded with the driver's event signal; and packets that leave
// the card at their due times, as a capture on the other side of the wire
// stamps them.
#include "AvIp/AvSt2110Video.h"
#include "AvNetFixture.h"
#include "AvPacketTimes.h"
#include "AvVideoSamples.h"
#include "Starvation.h"
#include "Xp/XpTrigEvtDriverLinux.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <memory>
#include <thread>

namespace {

using namespace AvFifo;

// The rows of one field of an interleaved frame (0: even rows, 1: odd).
std::vector<char> FieldRows(const char* frame, int rows, int rowBytes, int parity)
{
    std::vector<char> field;
    for (int r = parity; r < rows; r += 2)
        field.insert(field.end(), frame + static_cast<size_t>(r) * rowBytes,
                     frame + static_cast<size_t>(r + 1) * rowBytes);
    return field;
}

// 1080i25 10-bit 4:2:2 from rtpvrawpay and udpsink at 1.3 Gbit/s in the
// other namespace into port 1's receiver (packed 10-bit): every field but
// the first (which teaches the size) comes back whole and in order, also
// the one in which the payloader's 16-bit sequence number wraps (it leaves
// the extended sequence number at 0), with no overflow and nothing missing.
TEST_F(AvFifoNet, InterlacedVideoFromThePeerAtFullRateComesWhole)
{
    std::string missing;
    if (!AvHaveGstElements({"videotestsrc", "tee", "queue", "filesink", "rtpvrawpay", "udpsink"}, missing))
        NURVO_PEER_MISSING() << "GStreamer element missing: " << missing;
    const int frames = AvSlowBuild ? 3 : 8;
    const int rowBytes = 4800;
    const size_t frameBytes = 1080 * rowBytes;
    RxFifo rx;
    {
        NetNamespace::Enter in(*m_Tx);
        ASSERT_TRUE(in.Ok());
        // Eight fields in circulation (160 ms): room for a reader that a
        // busy machine holds up for a while.
        AvStartVideoRx(rx, m_Device, 1, 2);
    }
    const std::string raw = PathOf("peer.yuv");
    // About 1,880 packets a field: the sequence number wraps in the fourth.
    PeerProgram peer(*m_Rx,
                     {"gst-launch-1.0", "-q", "videotestsrc", "num-buffers=" + std::to_string(frames), "pattern=snow",
                      "!", "video/x-raw,format=UYVP,width=1920,height=1080,interlace-mode=interleaved,framerate=" +
                               std::string(AvSlowBuild ? "5/1" : "25/1"),
                      "!", "tee", "name=t", "t.", "!", "queue", "!", "filesink", "location=" + raw, "t.", "!", "queue",
                      "!", "rtpvrawpay", "seqnum-offset=59990", "!", "udpsink", "host=239.10.1.1", "port=5004",
                      "multicast-iface=eth2",
                      std::string("max-bitrate=") + (AvSlowBuild ? "300000000" : "1300000000"), "sync=true"},
                     PathOf("peer.log"));
    std::vector<std::vector<unsigned char>> fields;
    std::vector<int> fieldBits;
    try
    {
        while (fields.size() < static_cast<size_t>(2 * frames - 1))
        {
            const Frame f = rx.Read(10000);
            fields.emplace_back(f.Data, f.Data + f.Size);
            fieldBits.push_back(f.Field);
            rx.ReturnToMemPool(f);
        }
    }
    catch (const Exception& e)
    {
        ADD_FAILURE() << e.what() << " after " << fields.size() << " fields; " << ReadText(PathOf("peer.log"));
    }
    EXPECT_EQ(0, peer.Wait()) << ReadText(PathOf("peer.log"));
    const RxStatistics stats = rx.GetStatistics();
    rx.Stop();
    EXPECT_EQ(0, stats.NumFifoOverflows);
    EXPECT_EQ(0, stats.NumMissingPackets);
    EXPECT_EQ(0, stats.NumFrameErrors);
    EXPECT_EQ(0, stats.NumInvalidPackets);
    const std::vector<char> source = ReadFile(raw);
    ASSERT_EQ(frameBytes * static_cast<size_t>(frames), source.size());
    ASSERT_EQ(static_cast<size_t>(2 * frames - 1), fields.size());
    for (size_t i = 0; i < fields.size(); ++i)
    {
        // Field 0 of the stream taught the size.
        const size_t k = i + 1;
        const std::vector<char> rows = FieldRows(source.data() + k / 2 * frameBytes, 1080, rowBytes,
                                                 static_cast<int>(k % 2));
        EXPECT_EQ(static_cast<int>(k % 2), fieldBits[i]) << "field " << k;
        ASSERT_EQ(rows.size(), fields[i].size()) << "field " << k;
        EXPECT_TRUE(AvTestData::NetworkToPackedBytes(rows.data(), rows.size()) == fields[i]) << "field " << k;
    }
    std::remove(raw.c_str());
}

//-----------------------------------------------------------------------------
// Reading under a flood of the driver's event signal

// Raises the driver's signal on the whole process at a rate, with a value
// that names no event (each interrupts whichever thread the system picks),
// until stopped. An event of its own keeps the library's handler installed
// meanwhile.
class SignalFlood
{
public:
    explicit SignalFlood(int perSecond) : m_PerSecond(perSecond)
    {
        m_Event.Init(1);
        m_Thread = std::thread([this]() { Run(); });
    }
    ~SignalFlood()
    {
        m_Stop = true;
        m_Thread.join();
    }
    long long Sent() const { return m_Sent; }

private:
    void Run()
    {
        union sigval value;
        value.sival_ptr = reinterpret_cast<void*>(uintptr_t{1});
        const auto start = std::chrono::steady_clock::now();
        while (!m_Stop)
        {
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const long long due = static_cast<long long>(seconds * m_PerSecond);
            for (; m_Sent < due && !m_Stop; ++m_Sent)
                sigqueue(getpid(), XpTrigEvtDriverLinux::kSignal, value);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }

    int m_PerSecond;
    XpTrigEvtDriverLinux m_Event;
    std::thread m_Thread;
    std::atomic<bool> m_Stop{false};
    long long m_Sent = 0;
};

// A 1080i50 stream from port 1 to port 2 (the card's clock slowed) read
// while the process takes the driver's signal at the rate the card used to
// raise it for a full-rate 2160p50 stream (730,000 packets a second, one
// signal a batch of 64) and at ten times that: every field but the first
// comes, whole, none overflows, and each is read within a field time of its
// end on the card's clock. Lateness is timing: a run whose threads waited
// for a processor more than a quarter of the field time (in real time) in
// all is starved and is run again, twice at most; a late field in a run
// that was not starved is slow code. So is a run whose pipe stalled because
// the writer or the FIFO's transmit thread were kept from a processor for
// most of the fields' lead; any other stall or lost field fails.
TEST_F(AvFifoNet, FieldsAreReadOnTimeUnderAFloodOfDriverSignals)
{
    const char* clock = AvSlowBuild ? "0.1" : "0.25";
    const double clockFactor = AvSlowBuild ? 0.1 : 0.25;
    ASSERT_TRUE(EmuControl::SetVideoClock("/dev/KyPcie5", clock));
    const int calls = AvSlowBuild ? 5 : 8;
    const long long fieldNs = 20000000;
    const AvTestData::VideoSamples samples = AvTestData::MakeSamples(1920 / 2 * 1080, 21);
    const std::vector<unsigned char> first(samples.m_Packed.begin(), samples.m_Packed.begin() + 540 * 4800);
    const std::vector<unsigned char> second(samples.m_Packed.begin() + 540 * 4800, samples.m_Packed.end());
    const int64_t starvedNs = static_cast<int64_t>(fieldNs / clockFactor / 4);
    for (int perSecond : {730000 / 64, 10 * 730000 / 64})
    {
        SCOPED_TRACE(std::to_string(perSecond) + " signals a second");
        EXPECT_TRUE(MeetsTimingUnlessStarved(3, starvedNs, [&](TimingRun& run) {
            RxFifo rx;
            {
                NetNamespace::Enter in(*m_Rx);
                ASSERT_TRUE(in.Ok());
                AvStartVideoRx(rx, m_Device, 2, 2, AvStreamPars(5030));
            }
            NetNamespace::Enter in(*m_Tx);
            ASSERT_TRUE(in.Ok());
            const auto beforeTx = ThreadCpuById();
            TxFifo tx;
            tx.Attach(&m_Device, 1);
            St2110::TxConfigVideo config;
            config.FrameFormat = 1;
            config.Width = 1920;
            config.Height = 1080;
            config.Rate.Num = 50;
            config.Rate.Den = 1;
            config.ScanType = 1;
            tx.Configure(config);
            tx.SetDmaBufferSize(64 << 20);
            tx.SetIpPars(AvStreamPars(5030));
            tx.Start();
            // The writer and the FIFO's transmit thread, which commits what
            // the writer wrote to the card's ring.
            const ThreadFilter transmitThread = AvFifoThreadsOf(AvThreadsBornSince(beforeTx));
            auto writerId = std::make_shared<std::atomic<long>>(0);
            constexpr int64_t LeadNs = 2000000000;
            StarvationPeak transmitWait(LeadNs * 8 / 9, [writerId, transmitThread](const std::string& id,
                                                                                 const ThreadCpu& t) {
                return id == std::to_string(writerId->load()) || transmitThread(id, t);
            });
            SignalFlood flood(perSecond);
            // Two seconds of real time as lead: a field written after its
            // time stalls the card's transmit pipe, as on the real card.
            const KyTimeOfDay start =
                Tod2Grid_Video(Now() + static_cast<long long>(LeadNs * clockFactor), Ratio{25, 1});
            std::vector<KyTimeOfDay> times;
            for (int c = 0; c < calls; ++c)
                times.push_back(start + static_cast<long long>(c) * fieldNs);
            std::thread writer([&]() {
                writerId->store(static_cast<long>(syscall(SYS_gettid)));
                AvWriteFrames(tx, {&first, &second}, times, St2110::Tod2Rtp_Video, true);
            });
            int read = 0;
            long long worst = 0;
            std::string timedOut;
            try
            {
                for (; read < calls - 1; ++read)
                {
                    const Frame f = rx.Read(20000);
                    const long long late = static_cast<long long>(static_cast<unsigned long long>(Now()) -
                                                                  static_cast<unsigned long long>(f.Tod)) -
                                           fieldNs;
                    worst = std::max(worst, late);
                    const std::vector<unsigned char>& expected = (read % 2 == 0) ? second : first;
                    EXPECT_EQ(static_cast<int>(expected.size()), f.Size) << read;
                    EXPECT_TRUE(f.Size == static_cast<int>(expected.size()) &&
                                std::memcmp(f.Data, expected.data(), expected.size()) == 0)
                        << read;
                    rx.ReturnToMemPool(f);
                }
            }
            catch (const Exception& e)
            {
                timedOut = std::string(e.what()) + " after " + std::to_string(read) + " fields";
            }
            writer.join();
            run.End();
            const int64_t transmitNs = transmitWait.Stop();
            std::string stalled;
            try
            {
                tx.GetFifoLoad();
            }
            catch (const Exception& e)
            {
                stalled = e.what();
            }
            // A pipe that stalled while the writer or the transmit thread were
            // kept from a processor for most of the lead lost its fields to
            // the busy machine: that run is starved and missed.
            if (!stalled.empty() && transmitNs >= LeadNs * 4 / 5)
            {
                run.m_Met = false;
                run.m_Figure = "the pipe stalled (" + stalled + ") after " + std::to_string(read) +
                               " fields; the writer and the transmit thread waited " +
                               std::to_string(transmitNs / 1000000) + " ms for a processor within the lead";
                tx.Stop();
                rx.Stop();
                return;
            }
            if (!timedOut.empty())
                ADD_FAILURE() << timedOut << (stalled.empty() ? "" : "; transmit: " + stalled)
                              << "; the writer and the transmit thread waited " << transmitNs / 1000000
                              << " ms for a processor at most within the lead";
            EXPECT_EQ(calls - 1, read);
            run.m_Met = read > 0 && worst <= fieldNs;
            run.m_Figure = "the latest field was read " + std::to_string(worst / 1000) +
                           " us (card time) after its end, bound " + std::to_string(fieldNs / 1000) + " us";
            EXPECT_GT(flood.Sent(), 0);
            const RxStatistics stats = rx.GetStatistics();
            EXPECT_EQ(0, stats.NumFifoOverflows);
            EXPECT_EQ(0, stats.NumMissingPackets);
            tx.Stop();
            rx.Stop();
        }));
    }
}

//-----------------------------------------------------------------------------
// Transmit pacing

// Packets from port 1 as they arrive on the other end of the wire: spaced by
// their period (the middle spacing within a fifth to five times it, the
// 99th percentile below five times it; bursts per millisecond fail both),
// and audio time stamps within five times 48 ticks of their arrival after
// the offset they share. ST 2110-30 of 8 channels at 125 us and of 2
// channels at 1 ms, and ST 2110-20 of a small picture (102 packets a frame,
// 196 us apart).
TEST_F(AvFifoNet, PacketsLeaveAtTheirDueTimes)
{
    struct Case
    {
        const char* name;
        int channels;           // 0: video
        int samples;
        double periodUs;
    } cases[] = {
        {"2110-30 at 125 us", 8, 6, 125.0},
        {"2110-30 at 1 ms", 2, 48, 1000.0},
        {"2110-20, 320x180p50", 0, 0, 20000.0 / 102},
    };
    const long long lengthNs = AvSlowBuild ? 200000000LL : 400000000LL;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        AvArrivalCapture capture(*m_Rx, "eth2", 5020);
        ASSERT_TRUE(capture.Ok());
        {
            NetNamespace::Enter in(*m_Tx);
            ASSERT_TRUE(in.Ok());
            TxFifo tx;
            tx.Attach(&m_Device, 1);
            tx.SetMaxSize(64);
            if (c.channels > 0)
            {
                St2110::TxConfigAudio config;
                config.AudioFormat = 1;
                config.NumChannels = c.channels;
                config.NumSamplesPerIpPacket = c.samples;
                tx.Configure(config);
            }
            else
            {
                St2110::TxConfigVideo config;
                config.FrameFormat = 1;
                config.Width = 320;
                config.Height = 180;
                config.Rate.Num = 50;
                config.Rate.Den = 1;
                tx.Configure(config);
            }
            tx.SetIpPars(AvStreamPars(5020, 97));
            tx.Start();
            const KyTimeOfDay start = Tod2Grid_Audio(Now() + 300000000LL, 48000);
            // Blocks of 10 ms (audio) or frames of 20 ms (video).
            const long long stepNs = c.channels > 0 ? 10000000LL : 20000000LL;
            const size_t bytes = c.channels > 0 ? static_cast<size_t>(480 * 3 * c.channels) : 180 * 800;
            const std::vector<unsigned char> data = AvRandomBytes(bytes, 3);
            std::vector<KyTimeOfDay> times;
            for (long long t = 0; t < lengthNs; t += stepNs)
                times.push_back(start + t);
            AvWriteFrames(tx, {&data}, times,
                          [&c](const KyTimeOfDay& t) {
                              return c.channels > 0 ? St2110::Tod2Rtp_Audio(t, 48000) : St2110::Tod2Rtp_Video(t);
                          },
                          false);
            for (int i = 0; i < 1000 && tx.GetStatistics().NumFramesSent < static_cast<int>(times.size()); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            while (static_cast<unsigned long long>(Now()) <
                   static_cast<unsigned long long>(times.back()) + static_cast<unsigned long long>(stepNs) * 2)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            EXPECT_NO_THROW(tx.GetFifoLoad()) << "the pipe stalled: a record was sent late";
            tx.Stop();
        }
        const std::vector<AvArrival>& packets = capture.Stop();
        const size_t expected = c.channels > 0 ? static_cast<size_t>(lengthNs / 1000 / c.periodUs + 0.5)
                                               : static_cast<size_t>(lengthNs / 20000000) * 102;
        ASSERT_EQ(expected, packets.size());
        const std::vector<double> spacings = AvSpacingsUs(packets);
        const double p50 = AvPercentile(spacings, 0.5), p99 = AvPercentile(spacings, 0.99);
        EXPECT_GE(p50, c.periodUs / 5) << "p50 " << p50 << " us, p99 " << p99 << " us";
        EXPECT_LE(p50, c.periodUs * 5) << "p50 " << p50 << " us";
        EXPECT_LE(p99, c.periodUs * 5) << "p50 " << p50 << " us, p99 " << p99 << " us";
        if (c.channels > 0)
        {
            const double p99Error = AvPercentile(AvTimestampErrors(packets, 48000), 0.99);
            EXPECT_LE(p99Error, 5 * 48.0) << "ticks of 48 kHz between time stamp and arrival";
        }
    }
}

} // namespace
