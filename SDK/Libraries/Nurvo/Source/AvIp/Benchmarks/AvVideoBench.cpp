// Rates are of the process's CPU time (per core: the library's kinds run on
// the benchmark's thread, GStreamer's elements on their streaming thread).
//
// The ST 2110-20 packetizer (VideoTx::TransferFrame into a ring in memory
// that the device empties at once) and depacketizer (VideoRx::ParseData of a
// frame's recorded records, packed 10-bit output), 1080p and 2160p 10-bit
// 4:2:2, in Gbit/s of video per core; the goals are twice the 1080p60 rate
// (2.49 Gb/s) and once the 2160p60 rate (9.95 Gb/s), shown as the ratio
// counters, and 1.5 times GStreamer's payloader and depayloader on the same
// frames (appsrc ! rtpvrawpay mtu=1500 ! fakesink, appsrc ! rtpvrawdepay !
// fakesink; the *GStreamer benchmarks, when gstreamer-app was found). The
// depacketizer also walks fields out of a cold receive ring beside a memcpy
// of the field (BM_VideoRxFromRing). The ST 2022-6 transmitter on
// 1080p59.94 3G frames reports its multiple of real time.
#include "AvIp/AvSt2022.h"
#include "AvIp/AvSt2110Video.h"
#include "AvRamRing.h"
#include "BenchCpuFigures.h"

#include <benchmark/benchmark.h>

#if defined(NURVO_HAVE_GSTAPP)
#include "AvBenchGst.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#endif

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr double Rate1080p60 = 1920.0 * 1080 * 20 * 60;
constexpr double Rate2160p60 = 3840.0 * 2160 * 20 * 60;

AvFifo::St2110::TxConfigVideo BenchConfig(int width, int height)
{
    AvFifo::St2110::TxConfigVideo config;
    config.FrameFormat = 1;
    config.Width = width;
    config.Height = height;
    config.Rate.Num = 60;
    config.Rate.Den = 1;
    return config;
}

std::vector<unsigned char> BenchFrame(size_t bytes)
{
    std::vector<unsigned char> frame(bytes);
    std::mt19937 random(1);
    for (unsigned char& b : frame)
        b = static_cast<unsigned char>(random());
    return frame;
}

void SetVideoCounters(benchmark::State& state, double bitsPerFrame, double goal)
{
    const double bits = bitsPerFrame * static_cast<double>(state.iterations());
    state.counters["Gbps"] = benchmark::Counter(bits / 1e9, benchmark::Counter::kIsRate);
    state.counters["x_goal"] = benchmark::Counter(bits / goal, benchmark::Counter::kIsRate);
}

void BM_VideoTx(benchmark::State& state)
{
    const int height = static_cast<int>(state.range(0));
    const int width = height * 16 / 9;
    const std::vector<unsigned char> source = BenchFrame(static_cast<size_t>(width) * height * 5 / 2);
    AvFifo::St2110::VideoTx tx(BenchConfig(width, height));
    tx.SetMaxSize(2);
    AvRamRing ring(48 << 20, true);
    tx.Start(&ring, AvRamRing::Builder(), 96, nullptr);
    for (auto _ : state)
    {
        AvFifo::Frame frame = tx.GetEmptyFrame(static_cast<int>(source.size()));
        std::memcpy(frame.Data, source.data(), source.size());
        frame.Size = static_cast<int>(source.size());
        if (!tx.TransferFrame(frame))
            state.SkipWithError("ring full");
    }
    SetVideoCounters(state, source.size() * 8.0, height == 1080 ? 2 * Rate1080p60 : Rate2160p60);
}
BENCHMARK(BM_VideoTx)->Arg(1080)->Arg(2160)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

// The receive records of two frames of the picture: the receiver learns the
// size from the first.
std::vector<std::vector<unsigned char>> BenchRecords(int width, int height, const std::vector<unsigned char>& source)
{
    AvFifo::St2110::VideoTx tx(BenchConfig(width, height));
    AvRamRing ring(48 << 20, false);
    tx.Start(&ring, AvRamRing::Builder(), 96, nullptr);
    std::vector<std::vector<unsigned char>> records;
    for (int f = 0; f < 2; ++f)
    {
        AvFifo::Frame frame = tx.GetEmptyFrame(static_cast<int>(source.size()));
        std::memcpy(frame.Data, source.data(), source.size());
        frame.Size = static_cast<int>(source.size());
        tx.TransferFrame(frame);
        for (const auto& r : ring.Take())
            records.push_back(AvRamRing::AsReceived(r));
    }
    return records;
}

void BM_VideoRx(benchmark::State& state)
{
    const int height = static_cast<int>(state.range(0));
    const int width = height * 16 / 9;
    const std::vector<unsigned char> source = BenchFrame(static_cast<size_t>(width) * height * 5 / 2);
    const std::vector<std::vector<unsigned char>> records = BenchRecords(width, height, source);
    AvFifo::St2110::RxConfigVideo config;
    config.OutputFormat = 2;
    AvFifo::St2110::VideoRx rx(config);
    const size_t perFrame = records.size() / 2;
    for (size_t i = 0; i < perFrame; ++i)
        rx.ParseData(records[i].data(), static_cast<int>(records[i].size()));
    for (auto _ : state)
    {
        for (size_t i = perFrame; i < records.size(); ++i)
        {
            const AvFifo::Frame frame = rx.ParseData(records[i].data(), static_cast<int>(records[i].size()));
            if (frame.Data != nullptr)
                rx.ReturnToMemPool(frame);
        }
    }
    SetVideoCounters(state, source.size() * 8.0, height == 1080 ? 2 * Rate1080p60 : Rate2160p60);
}
BENCHMARK(BM_VideoRx)->Arg(1080)->Arg(2160)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

// The receive thread's work on a stream, apart from its waits: fields walked
// out of a ring of the receiver's default size (64 MiB) filled with the
// records of many fields (sequence numbers running on), so that, as on a
// card, each record is read long after it was last touched; two fields in
// circulation, as with a reader that gives each back when the next is
// complete. Beside it in the same run the memcpy of a field between buffers
// that are as cold (memcpy_ms) and their ratio (over_memcpy).
void BM_VideoRxFromRing(benchmark::State& state)
{
    const int height = static_cast<int>(state.range(0));
    const int width = height * 16 / 9;
    const std::vector<unsigned char> source = BenchFrame(static_cast<size_t>(width) * height * 5 / 2);
    const std::vector<std::vector<unsigned char>> records = BenchRecords(width, height, source);
    const size_t perFrame = records.size() / 2;
    size_t fieldBytes = 0;
    for (size_t i = perFrame; i < records.size(); ++i)
        fieldBytes += records[i].size();
    constexpr size_t RingBytes = 64 << 20;
    const size_t fields = std::max<size_t>(2, RingBytes / fieldBytes);
    std::vector<unsigned char> ring(fields * fieldBytes);
    // The RTP sequence numbers (extended ones too) of the copies run on.
    uint32_t sequence = static_cast<uint32_t>(perFrame);
    unsigned char* at = ring.data();
    for (size_t f = 0; f < fields; ++f)
        for (size_t i = perFrame; i < records.size(); ++i, ++sequence)
        {
            std::memcpy(at, records[i].data(), records[i].size());
            unsigned char* rtp = at + AvRamRing::HeaderSize;
            rtp[2] = static_cast<unsigned char>(sequence >> 8);
            rtp[3] = static_cast<unsigned char>(sequence);
            rtp[12] = static_cast<unsigned char>(sequence >> 24);
            rtp[13] = static_cast<unsigned char>(sequence >> 16);
            at += records[i].size();
        }
    AvFifo::St2110::RxConfigVideo config;
    config.OutputFormat = 2;
    AvFifo::St2110::VideoRx rx(config);
    for (size_t i = 0; i < perFrame; ++i)
        rx.ParseData(records[i].data(), static_cast<int>(records[i].size()));
    std::vector<unsigned char> scratch(AvFifo::RxScratchSize);
    AvFifo::Frame held;
    size_t next = 0;
    const auto process = [&](const unsigned char* record, int length) {
        const AvFifo::Frame frame = rx.ParseData(record, length);
        if (frame.Data == nullptr)
            return;
        if (held.Data != nullptr)
            rx.ReturnToMemPool(held);
        held = frame;
    };
    const double cpuBefore = BenchThreadCpuSeconds();
    for (auto _ : state)
    {
        AvFifo::WalkRxRing(ring.data(), static_cast<int>(ring.size()), ring.data() + next * fieldBytes,
                           static_cast<int>(fieldBytes), scratch.data(), process);
        next = (next + 1) % fields;
    }
    const double fieldMs = (BenchThreadCpuSeconds() - cpuBefore) * 1000 / static_cast<double>(state.iterations());
    const double memcpyMs = BenchFrameCopiesSeconds(source.size(), 1) * 1000;
    state.counters["field_ms"] = fieldMs;
    state.counters["memcpy_ms"] = memcpyMs;
    state.counters["over_memcpy"] = fieldMs / memcpyMs;
}
BENCHMARK(BM_VideoRxFromRing)->Arg(1080)->Arg(2160)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

void BM_St2022Tx(benchmark::State& state)
{
    AvFifo::St2022::TxConfig config;
    config.VidStd = NURVO_VIDSTD_1080P59_94;
    AvFifo::St2022::St2022Tx tx(config);
    tx.SetMaxSize(2);
    AvRamRing ring(16 << 20, true);
    tx.Start(&ring, AvRamRing::Builder(), 98, nullptr);
    const std::vector<unsigned char> source = BenchFrame(static_cast<size_t>(tx.FrameBytes()));
    for (auto _ : state)
    {
        AvFifo::Frame frame = tx.GetEmptyFrame(static_cast<int>(source.size()));
        std::memcpy(frame.Data, source.data(), source.size());
        frame.Size = static_cast<int>(source.size());
        tx.TransferFrame(frame);
    }
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()) / (60000.0 / 1001), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_St2022Tx)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

#if defined(NURVO_HAVE_GSTAPP)

// appsrc ! ELEMENT ! fakesink: the sink counts the buffers that end a unit
// (an RTP packet with the marker bit, or any buffer), so that a pass waits
// until the streaming thread has handled all it was given.
class GstBench
{
public:
    GstBench(const std::string& element, const std::string& caps, bool markers) : m_Markers(markers)
    {
        // appsrc, fakesink and the RTP elements, whatever else the machine has.
        if (!AvBenchInitGst(&m_Error))
            return;
        GError* error = nullptr;
        m_pPipeline = gst_parse_launch(
            ("appsrc name=src max-bytes=0 format=time ! " + element + " ! fakesink name=sink sync=false").c_str(),
            &error);
        if (m_pPipeline == nullptr)
        {
            m_Error = error != nullptr ? error->message : "no pipeline";
            if (error != nullptr)
                g_error_free(error);
            return;
        }
        m_pSrc = gst_bin_get_by_name(GST_BIN(m_pPipeline), "src");
        GstCaps* srcCaps = gst_caps_from_string(caps.c_str());
        g_object_set(m_pSrc, "caps", srcCaps, nullptr);
        gst_caps_unref(srcCaps);
        GstElement* sink = gst_bin_get_by_name(GST_BIN(m_pPipeline), "sink");
        GstPad* pad = gst_element_get_static_pad(sink, "sink");
        gst_pad_add_probe(pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                          &GstBench::Probe, this, nullptr);
        gst_object_unref(pad);
        gst_object_unref(sink);
        if (gst_element_set_state(m_pPipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
            m_Error = "the pipeline does not play";
    }
    ~GstBench()
    {
        if (m_pPipeline == nullptr)
            return;
        gst_element_set_state(m_pPipeline, GST_STATE_NULL);
        gst_object_unref(m_pSrc);
        gst_object_unref(m_pPipeline);
    }
    const std::string& Error() const { return m_Error; }
    void Push(GstBuffer* buffer) { gst_app_src_push_buffer(GST_APP_SRC(m_pSrc), buffer); }
    void Push(GstBufferList* list) { gst_app_src_push_buffer_list(GST_APP_SRC(m_pSrc), list); }
    // Waits until n more units arrived at the sink (at most 10 s).
    bool Wait(int64_t n)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Wanted += n;
        return m_Done.wait_for(lock, std::chrono::seconds(10), [this] { return m_Units >= m_Wanted; });
    }

private:
    void Count(GstBuffer* buffer, int64_t& units) const
    {
        if (!m_Markers)
        {
            ++units;
            return;
        }
        guint8 second = 0;
        if (gst_buffer_extract(buffer, 1, &second, 1) == 1 && (second & 0x80) != 0)
            ++units;
    }
    static GstPadProbeReturn Probe(GstPad*, GstPadProbeInfo* info, gpointer data)
    {
        GstBench* self = static_cast<GstBench*>(data);
        int64_t units = 0;
        if ((GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) != 0)
        {
            GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
            for (guint i = 0; i < gst_buffer_list_length(list); ++i)
                self->Count(gst_buffer_list_get(list, i), units);
        }
        else
            self->Count(GST_PAD_PROBE_INFO_BUFFER(info), units);
        if (units > 0)
        {
            std::lock_guard<std::mutex> lock(self->m_Mutex);
            self->m_Units += units;
            self->m_Done.notify_all();
        }
        return GST_PAD_PROBE_OK;
    }

    bool m_Markers;
    GstElement* m_pPipeline = nullptr;
    GstElement* m_pSrc = nullptr;
    std::string m_Error;
    std::mutex m_Mutex;
    std::condition_variable m_Done;
    int64_t m_Units = 0;
    int64_t m_Wanted = 0;
};

std::string RawCaps(int width, int height)
{
    return "application/x-rtp,media=video,clock-rate=90000,encoding-name=RAW,sampling=YCbCr-4:2:2,"
           "depth=(string)10,width=(string)" + std::to_string(width) + ",height=(string)" + std::to_string(height) +
           ",colorimetry=BT709,payload=96";
}

// The same frames in network order (UYVP) into GStreamer's payloader.
void BM_VideoTxGStreamer(benchmark::State& state)
{
    const int height = static_cast<int>(state.range(0));
    const int width = height * 16 / 9;
    const std::vector<unsigned char> packed = BenchFrame(static_cast<size_t>(width) * height * 5 / 2);
    std::vector<unsigned char> network(packed.size());
    AvFifo::PackedToNetwork(packed.data(), network.data(), static_cast<int>(packed.size() / 5));
    GstBench gst("rtpvrawpay mtu=1500", "video/x-raw,format=UYVP,width=" + std::to_string(width) + ",height=" +
                                            std::to_string(height) + ",framerate=60/1,colorimetry=bt709",
                 true);
    if (!gst.Error().empty())
    {
        state.SkipWithError(gst.Error().c_str());
        return;
    }
    GstBuffer* frame = gst_buffer_new_memdup(network.data(), network.size());
    GstClockTime pts = 0;
    for (auto _ : state)
    {
        GstBuffer* pass = gst_buffer_copy(frame);
        GST_BUFFER_PTS(pass) = pts;
        pts += GST_SECOND / 60;
        gst.Push(pass);
        if (!gst.Wait(1))
        {
            state.SkipWithError("the payloader gave no marked packet");
            break;
        }
    }
    gst_buffer_unref(frame);
    SetVideoCounters(state, packed.size() * 8.0, height == 1080 ? 2 * Rate1080p60 : Rate2160p60);
}
BENCHMARK(BM_VideoTxGStreamer)->Arg(1080)->Arg(2160)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

// The RTP packets of the library's transmitter into GStreamer's
// depayloader.
void BM_VideoRxGStreamer(benchmark::State& state)
{
    const int height = static_cast<int>(state.range(0));
    const int width = height * 16 / 9;
    const std::vector<unsigned char> source = BenchFrame(static_cast<size_t>(width) * height * 5 / 2);
    const std::vector<std::vector<unsigned char>> records = BenchRecords(width, height, source);
    GstBench gst("rtpvrawdepay", RawCaps(width, height), false);
    if (!gst.Error().empty())
    {
        state.SkipWithError(gst.Error().c_str());
        return;
    }
    // The packets: the RTP header to the frame's end (its check sequence
    // left out).
    std::vector<GstBuffer*> packets;
    for (const auto& r : records)
    {
        const size_t end = 18 + static_cast<size_t>(r[3] | (r[4] & 7) << 8) - 4;
        packets.push_back(gst_buffer_new_memdup(r.data() + AvRamRing::HeaderSize, end - AvRamRing::HeaderSize));
    }
    const size_t perFrame = packets.size() / 2;
    uint32_t timestamp = 0;
    uint16_t sequence = 0;
    auto frameList = [&](size_t from) {
        GstBufferList* list = gst_buffer_list_new_sized(static_cast<guint>(perFrame));
        for (size_t i = from; i < from + perFrame; ++i)
        {
            // Each pass a frame of its own time stamp and sequence numbers.
            GstBuffer* packet = gst_buffer_copy_deep(packets[i]);
            const guint8 stamp[4] = {static_cast<guint8>(timestamp >> 24), static_cast<guint8>(timestamp >> 16),
                                     static_cast<guint8>(timestamp >> 8), static_cast<guint8>(timestamp)};
            gst_buffer_fill(packet, 4, stamp, 4);
            const guint8 seq[2] = {static_cast<guint8>(sequence >> 8), static_cast<guint8>(sequence)};
            gst_buffer_fill(packet, 2, seq, 2);
            ++sequence;
            gst_buffer_list_add(list, packet);
        }
        timestamp += 1500;
        return list;
    };
    gst.Push(frameList(0));
    bool ok = gst.Wait(1);
    for (auto _ : state)
    {
        state.PauseTiming();
        GstBufferList* list = frameList(perFrame);
        state.ResumeTiming();
        gst.Push(list);
        if (!ok || !gst.Wait(1))
        {
            state.SkipWithError("the depayloader gave no frame");
            break;
        }
    }
    for (GstBuffer* packet : packets)
        gst_buffer_unref(packet);
    SetVideoCounters(state, source.size() * 8.0, height == 1080 ? 2 * Rate1080p60 : Rate2160p60);
}
BENCHMARK(BM_VideoRxGStreamer)->Arg(1080)->Arg(2160)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

#endif

} // namespace
