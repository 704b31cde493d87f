// Live streams through the emulated AV-over-IP card (/dev/KyPcie5) on a veth
// pair between two namespaces:
// - BM_VideoRxFromPeer: ST 2110-20 10-bit 4:2:2 at 1080p50 and 2160p50 from
//   a peer sender (a thread in the other namespace sending the packets that
//   VideoTx cut, each frame's spread over its 20 ms) into port 1's receiver
//   (packed 10-bit) and a reader that gives every field straight back:
//   fields a second against the stream's 50 (of_rate); per field the
//   process's processor time without the peer's (cpu_ms), the emulated
//   card's share (card_ms: its threads that take the datagrams off the wire
//   and store them into the ring, and its handling of the library's ring
//   requests) and the host's (host_ms: what the library costs beside a real
//   card; reader_ms of it is the reading thread's), with a memcpy of the
//   field in the same run (memcpy_ms). Goals: host_over_memcpy at most 2,
//   no overflow. The sender also carries the kernel's path through the veth
//   pair: where it cannot keep up, the stream runs slower than 50 fields a
//   second and of_rate says so.
// - BM_TxPacing: ST 2110-30 from port 1 (8 channels of 24 bits at 125 us a
//   packet, 2 channels at 1 ms), packets stamped by the kernel as they
//   arrive on the other side: the spacing's error against the period at the
//   50th and 99th percentile (goal: 25 % of the period at the 99th), and how
//   far the RTP time stamps lie from the arrival at the 99th percentile
//   after their common offset (goal: 48 ticks, 1 ms), with the share of a
//   processor that the card's threads take (card_cpu). BM_TxPacingGstPeer
//   measures the same stream from a peer sender in port 1's namespace
//   (GStreamer's audiotestsrc ! rtpL24pay ! udpsink, each packet sent at its
//   time on the pipeline's clock; when gstreamer-app was found) in the same
//   way, so that a run shows what the machine's load does to a software
//   sender beside what it does to the card.
// Skipped where namespaces are not available. One pass each: the
// NURVO_BENCHMARK_SMOKE pass of CI runs shortened streams.
#include "AvIp/AvSt2110Video.h"
#include "AvNetPair.h"
#if defined(NURVO_HAVE_GSTAPP)
#include "AvBenchGst.h"
#endif
#include "AvPacketTimes.h"
#include "AvRamRing.h"
#include "BenchCpuFigures.h"
#include "BenchEmulationDir.h"
#include "DefaultCards.h"

#include "Channels/IpChecksum.h"
#include "Nurvo.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace AvFifo;

// The card's two network ports in namespaces of their own (port 1 in m_A,
// port 2's peer side in m_B) and the card attached; Ok() false with the
// reason when that cannot be made here.
class AvBenchNet
{
public:
    AvBenchNet()
    {
        if (!NetNamespace::Available(&m_Error))
            return;
        m_A.reset(new NetNamespace);
        m_B.reset(new NetNamespace);
        if (!m_A->Ok() || !m_B->Ok() ||
            !AvJoinNamespaces(*m_A, "02:4e:56:00:05:01", *m_B, "02:4e:56:00:05:02", "10.79.9", m_Error))
            return;
        if (m_Device.AttachToSerial(KyPcie5Serial) != NURVO_OK)
        {
            m_Error = "the emulated AV-over-IP card is not there";
            return;
        }
        m_Ok = true;
    }
    ~AvBenchNet() { m_Device.Detach(); }
    bool Ok() const { return m_Ok; }
    const std::string& Error() const { return m_Error; }
    KyTimeOfDay Now()
    {
        KyTimeOfDay now;
        m_Device.GetTimeOfDay(now);
        return now;
    }

    BenchEmulationDir m_Dir;
    std::unique_ptr<NetNamespace> m_A, m_B;
    KyDevice m_Device;

private:
    bool m_Ok = false;
    std::string m_Error;
};

IpPars BenchPars(int port, int payloadType)
{
    IpPars pars;
    const unsigned char group[4] = {239, 10, 9, 1};
    std::memcpy(pars.Ip, group, 4);
    pars.Port = port;
    pars.RtpPayloadType = payloadType;
    return pars;
}

//-----------------------------------------------------------------------------
// Receive

// The RTP packets (with their payload headers) of one frame of random
// samples, as VideoTx cuts a 50 Hz progressive picture.
std::vector<std::vector<unsigned char>> FramePackets(int width, int height)
{
    St2110::TxConfigVideo config;
    config.FrameFormat = 1;
    config.Width = width;
    config.Height = height;
    config.Rate.Num = 50;
    config.Rate.Den = 1;
    St2110::VideoTx tx(config);
    AvRamRing ring(48 << 20, false);
    tx.Start(&ring, AvRamRing::Builder(), 96, nullptr);
    const size_t bytes = static_cast<size_t>(width) * height * 5 / 2;
    Frame frame = tx.GetEmptyFrame(static_cast<int>(bytes));
    std::mt19937 random(7);
    for (size_t i = 0; i < bytes; ++i)
        frame.Data[i] = static_cast<unsigned char>(random());
    frame.Size = static_cast<int>(bytes);
    tx.TransferFrame(frame);
    std::vector<std::vector<unsigned char>> packets;
    for (const std::vector<unsigned char>& r : ring.Take())
    {
        const size_t udp = static_cast<size_t>(r[56] << 8 | r[57]);
        const unsigned char* rtp = r.data() + AvRamRing::HeaderSize;
        packets.emplace_back(rtp, rtp + udp - 8);
    }
    return packets;
}

// The packets as whole Ethernet frames from eth2 (10.79.9.2, port 5004) to
// the group 239.10.9.1 port 5004, their IPv4 header checksums filled.
std::vector<std::vector<unsigned char>> EthernetFrames(const std::vector<std::vector<unsigned char>>& packets)
{
    const unsigned char head[42] = {
        0x01, 0x00, 0x5e, 0x0a, 0x09, 0x01, 0x02, 0x4e, 0x56, 0x00, 0x05, 0x02, 0x08, 0x00,  // Ethernet
        0x45, 0, 0, 0, 0, 0, 0x40, 0, 1, 17, 0, 0, 10, 79, 9, 2, 239, 10, 9, 1,           // IPv4
        0x13, 0x8c, 0x13, 0x8c, 0, 0, 0, 0};                                              // UDP
    std::vector<std::vector<unsigned char>> frames;
    for (const std::vector<unsigned char>& p : packets)
    {
        std::vector<unsigned char> f(head, head + sizeof(head));
        f.insert(f.end(), p.begin(), p.end());
        const size_t ip = p.size() + 28;
        const size_t udp = p.size() + 8;
        f[16] = static_cast<unsigned char>(ip >> 8);
        f[17] = static_cast<unsigned char>(ip);
        f[38] = static_cast<unsigned char>(udp >> 8);
        f[39] = static_cast<unsigned char>(udp);
        const uint16_t sum = IpChecksum::Ipv4Header(f.data() + 14);
        f[24] = static_cast<unsigned char>(sum >> 8);
        f[25] = static_cast<unsigned char>(sum);
        frames.push_back(std::move(f));
    }
    return frames;
}

// Sends frames of the packets from the namespace's eth2 to the group, each
// frame's spread evenly over its 20 ms in batches of 32, sequence numbers
// and time stamps running on; its own processor time in cpu. The packets go
// out as Ethernet frames on a packet socket past the queueing discipline:
// the kernel's UDP and IP send path on top of its path through the veth pair
// would take more than a processor at 1080p50 here.
void SendFrames(NetNamespace& ns, const std::vector<std::vector<unsigned char>>& packets, int frames, double& cpu)
{
    std::vector<std::vector<unsigned char>> wire = EthernetFrames(packets);
    ns.Run([&]() {
        const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return;
        const int size = 64 << 20;
        setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof(size));
        const int bypass = 1;
        setsockopt(fd, SOL_PACKET, PACKET_QDISC_BYPASS, &bypass, sizeof(bypass));
        sockaddr_ll to = {};
        to.sll_family = AF_PACKET;
        to.sll_ifindex = static_cast<int>(if_nametoindex("eth2"));
        to.sll_halen = 6;
        std::memcpy(to.sll_addr, wire.front().data(), 6);
        constexpr size_t Rtp = 42;
        constexpr size_t Batch = 32;
        std::vector<mmsghdr> messages(Batch);
        std::vector<iovec> io(Batch);
        const double start = BenchThreadCpuSeconds();
        uint32_t sequence = 0;
        const auto begin = std::chrono::steady_clock::now();
        const size_t count = wire.size();
        for (int f = 0; f < frames; ++f)
        {
            const uint32_t stamp = static_cast<uint32_t>(f) * 1800;
            for (size_t at = 0; at < count; at += Batch)
            {
                std::this_thread::sleep_until(begin + std::chrono::nanoseconds(
                                                          20000000LL * f + static_cast<long long>(20000000.0 * at / count)));
                const size_t n = std::min(Batch, count - at);
                for (size_t i = 0; i < n; ++i)
                {
                    std::vector<unsigned char>& frame = wire[at + i];
                    unsigned char* p = frame.data() + Rtp;
                    p[2] = static_cast<unsigned char>(sequence >> 8);
                    p[3] = static_cast<unsigned char>(sequence);
                    p[12] = static_cast<unsigned char>(sequence >> 24);
                    p[13] = static_cast<unsigned char>(sequence >> 16);
                    ++sequence;
                    for (int b = 0; b < 4; ++b)
                        p[4 + static_cast<size_t>(b)] = static_cast<unsigned char>(stamp >> (24 - 8 * b));
                    io[i] = {frame.data(), frame.size()};
                    messages[i] = {};
                    messages[i].msg_hdr.msg_iov = &io[i];
                    messages[i].msg_hdr.msg_iovlen = 1;
                    messages[i].msg_hdr.msg_name = &to;
                    messages[i].msg_hdr.msg_namelen = sizeof(to);
                }
                for (size_t sent = 0; sent < n;)
                {
                    const int k = sendmmsg(fd, messages.data() + sent, static_cast<unsigned>(n - sent), 0);
                    if (k <= 0)
                        break;
                    sent += static_cast<size_t>(k);
                }
            }
        }
        cpu = BenchThreadCpuSeconds() - start;
        close(fd);
    });
}

void BM_VideoRxFromPeer(benchmark::State& state)
{
    const int height = static_cast<int>(state.range(0));
    const int width = height * 16 / 9;
    AvBenchNet net;
    if (!net.Ok())
    {
        state.SkipWithError(net.Error().c_str());
        return;
    }
    const int frames = BenchSmoke() ? 10 : (height == 1080 ? 150 : 100);
    const std::vector<std::vector<unsigned char>> packets = FramePackets(width, height);
    const size_t frameBytes = static_cast<size_t>(width) * height * 5 / 2;

    for (auto _ : state)
    {
        RxFifo rx;
        {
            NetNamespace::Enter in(*net.m_A);
            rx.Attach(&net.m_Device, 1);
            St2110::RxConfigVideo config;
            config.OutputFormat = 2;
            rx.Configure(config);
            IpPars pars = BenchPars(5004, 96);
            rx.SetIpPars(pars);
            rx.Start();
        }
        const BenchCpuMark from = BenchCpuMark::Now();
        const double readerBefore = BenchThreadCpuSeconds();
        double senderCpu = 0;
        const auto start = std::chrono::steady_clock::now();
        std::thread sender([&]() { SendFrames(*net.m_B, packets, frames, senderCpu); });
        int received = 0;
        std::chrono::steady_clock::time_point first, last;
        try
        {
            for (;;)
            {
                const Frame f = rx.Read(1000);
                last = std::chrono::steady_clock::now();
                if (received++ == 0)
                    first = last;
                rx.ReturnToMemPool(f);
            }
        }
        catch (const Exception&)
        {
        }
        const double readerCpu = BenchThreadCpuSeconds() - readerBefore;
        sender.join();
        BenchCpuMark to = BenchCpuMark::Now();
        // The peer stands for another machine: its time is nobody's here.
        to.m_ProcessNs -= static_cast<int64_t>(senderCpu * 1e9);
        const RxStatistics stats = rx.GetStatistics();
        rx.Stop();
        const BenchFrameCpu cpu(from, to, received);
        const double memcpyMs = BenchFrameCopiesSeconds(frameBytes, 1) * 1000;
        const double span = std::chrono::duration<double>(last - first).count();
        const double rate = received > 1 ? (received - 1) / span : 0;
        state.SetIterationTime(std::chrono::duration<double>(last - start).count());
        state.counters["fields"] = received;
        state.counters["fields_per_s"] = rate;
        state.counters["of_rate"] = rate / 50;
        BenchReportFrameCpu(state, cpu, memcpyMs);
        state.counters["reader_ms"] = received > 0 ? 1000 * readerCpu / received : 0;
        state.counters["sender_ms"] = received > 0 ? 1000 * senderCpu / received : 0;
        state.counters["missing"] = stats.NumMissingPackets;
        state.SetLabel(BenchJoin({BenchGoal(state, "host_over_memcpy", cpu.m_HostMs / memcpyMs, 2, true),
                                  BenchGoal(state, "overflows", stats.NumFifoOverflows, 0, true)}));
    }
}
BENCHMARK(BM_VideoRxFromPeer)->Arg(1080)->Arg(2160)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

//-----------------------------------------------------------------------------
// Transmit pacing

// The spacing of the arrivals against the period and the RTP time stamps
// against the arrivals, with the goals.
void ReportPacing(benchmark::State& state, const std::vector<AvArrival>& packets, double periodUs)
{
    std::vector<double> errors;
    for (double s : AvSpacingsUs(packets))
        errors.push_back(std::abs(s - periodUs));
    const std::vector<double> stamps = AvTimestampErrors(packets, 48000);
    const double p99 = AvPercentile(errors, 0.99);
    const double stampP99 = AvPercentile(stamps, 0.99);
    state.counters["packets"] = static_cast<double>(packets.size());
    state.counters["p50_us"] = AvPercentile(errors, 0.5);
    state.counters["p99_us"] = p99;
    state.counters["ts_max_ticks"] = AvPercentile(stamps, 1.0);
    state.SetLabel(BenchJoin({BenchGoal(state, "p99_of_period", p99 / periodUs, 0.25, true),
                              BenchGoal(state, "ts_p99_ticks", stampP99, 48, true)}));
}

void BM_TxPacing(benchmark::State& state)
{
    const int channels = static_cast<int>(state.range(0));
    const int samples = static_cast<int>(state.range(1));
    const double periodUs = samples * 1e6 / 48000;
    AvBenchNet net;
    if (!net.Ok())
    {
        state.SkipWithError(net.Error().c_str());
        return;
    }
    const long long lengthNs = BenchSmoke() ? 200000000LL : 5000000000LL;
    for (auto _ : state)
    {
        AvArrivalCapture capture(*net.m_B, "eth2", 5020);
        const BenchCpuMark from = BenchCpuMark::Now();
        const double begin = BenchNowSeconds();
        {
            NetNamespace::Enter in(*net.m_A);
            TxFifo tx;
            tx.Attach(&net.m_Device, 1);
            tx.SetMaxSize(64);
            St2110::TxConfigAudio config;
            config.AudioFormat = 1;
            config.NumChannels = channels;
            config.NumSamplesPerIpPacket = samples;
            tx.Configure(config);
            tx.SetIpPars(BenchPars(5020, 97));
            tx.Start();
            const KyTimeOfDay start = Tod2Grid_Audio(net.Now() + 300000000LL, 48000);
            const size_t block = static_cast<size_t>(480 * 3 * channels);
            std::vector<unsigned char> data(block, 0x55);
            for (long long t = 0; t < lengthNs; t += 10000000LL)
            {
                Frame frame;
                while (frame.Data == nullptr)
                {
                    try
                    {
                        frame = tx.GetFrameFromMemPool(static_cast<int>(block));
                    }
                    catch (const Exception&)
                    {
                        std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    }
                }
                std::memcpy(frame.Data, data.data(), block);
                frame.Size = static_cast<int>(block);
                frame.Tod = start + t;
                frame.RtpTimestamp = St2110::Tod2Rtp_Audio(frame.Tod, 48000);
                tx.Write(frame);
            }
            while (static_cast<unsigned long long>(net.Now()) <
                   static_cast<unsigned long long>(start) + static_cast<unsigned long long>(lengthNs) + 50000000ULL)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            tx.Stop();
        }
        // The share of a processor that the card's threads took.
        state.counters["card_cpu"] =
            static_cast<double>(BenchCpuMark::Now().m_CardNs - from.m_CardNs) / 1e9 / (BenchNowSeconds() - begin);
        ReportPacing(state, capture.Stop(), periodUs);
    }
}
BENCHMARK(BM_TxPacing)->Args({8, 6})->Args({2, 48})->Iterations(1)->Unit(benchmark::kSecond);

#if defined(NURVO_HAVE_GSTAPP)

void BM_TxPacingGstPeer(benchmark::State& state)
{
    const int channels = static_cast<int>(state.range(0));
    const int samples = static_cast<int>(state.range(1));
    const double periodUs = samples * 1e6 / 48000;
    std::string error;
    if (!AvBenchInitGst(&error))
    {
        state.SkipWithError(error.c_str());
        return;
    }
    AvBenchNet net;
    if (!net.Ok())
    {
        state.SkipWithError(net.Error().c_str());
        return;
    }
    const long long lengthNs = BenchSmoke() ? 200000000LL : 5000000000LL;
    const long long ptimeNs = samples * 1000000000LL / 48000;
    const std::string description =
        "audiotestsrc is-live=true ! audio/x-raw,format=S24BE,channels=" + std::to_string(channels) +
        ",rate=48000 ! rtpL24pay pt=97 min-ptime=" + std::to_string(ptimeNs) + " max-ptime=" + std::to_string(ptimeNs) +
        " ! udpsink host=239.10.9.1 port=5021 multicast-iface=eth1 sync=true";
    for (auto _ : state)
    {
        AvArrivalCapture capture(*net.m_B, "eth2", 5021);
        GstElement* pipeline = nullptr;
        // The sink's socket belongs to the namespace of the thread that
        // starts the pipeline.
        net.m_A->Run([&]() {
            GError* failure = nullptr;
            pipeline = gst_parse_launch(description.c_str(), &failure);
            if (failure != nullptr)
            {
                error = failure->message;
                g_error_free(failure);
            }
            if (pipeline != nullptr && gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
                error = "the pipeline does not start";
        });
        if (!error.empty())
        {
            if (pipeline != nullptr)
            {
                gst_element_set_state(pipeline, GST_STATE_NULL);
                gst_object_unref(pipeline);
            }
            state.SkipWithError(error.c_str());
            return;
        }
        std::this_thread::sleep_for(std::chrono::nanoseconds(lengthNs));
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
        ReportPacing(state, capture.Stop(), periodUs);
    }
}
BENCHMARK(BM_TxPacingGstPeer)->Args({8, 6})->Args({2, 48})->Iterations(1)->Unit(benchmark::kSecond);

#endif

} // namespace
