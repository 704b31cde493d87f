// HANC of a 1080i59.94 frame with four groups of four 24-bit channels and 50
// added packets: its build, the search for the line of a packet added
// without one, and its parse with the extraction of all 16 channels, in
// frames per second on one core (real time is 29.97 frames per
// second; goal 20 times that for each). Beside them the parser and
// GStreamer's ancillary parser over the same packets in lines rendered as
// v210 (goal: the parser at least 1.5 times as fast), when libgstvideo was
// found.
#include "Matrix/AncBuilder.h"
#include "Matrix/AncParser.h"
#include "Matrix/Tests/AncTestData.h"

#include <benchmark/benchmark.h>

#if defined(NURVO_HAVE_GSTVIDEO)
#include <gst/video/video.h>
#endif

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace {

using namespace AncTest;

const int kGroups[4] = {AncCode::GROUP1, AncCode::GROUP2, AncCode::GROUP3, AncCode::GROUP4};

struct BenchFrame
{
    BenchFrame()
        : m_Props(KyVideoStandard{NURVO_VIDSTD_1080I59_94, 0}), m_Builder(m_Props, 2), m_Cache(m_Props)
    {
        m_Builder.Init(0x80);
        std::vector<uint8_t> samples(1602 * 4 * 3);
        for (size_t i = 0; i < samples.size(); i++)
            samples[i] = static_cast<uint8_t>(i * 7 + 3);
        m_Cache.SetFrame(0);
        for (int g : kGroups)
            m_Cache.AddAudio(g, 0xF, samples.data(), 1602, 1);
        for (int i = 0; i < 50; i++)
        {
            AncPacket p;
            Words user(static_cast<size_t>(10 + i), Par(i));
            p.Create(user.data(), static_cast<int>(user.size()));
            p.m_Did = 0x60 + i % 8;
            p.m_SdidOrDbn = 0x60;
            p.m_Line = 30 + 20 * i;
            m_Cache.AddPacket(p, 2, 2);
        }
    }
    Words Build()
    {
        m_Builder.Build(m_Cache, false, 0, KyVideoStandard(), 0);
        uint16_t* buf = nullptr;
        int size = 0;
        m_Builder.GetBuf(buf, size, 32);
        return Words(buf, buf + size / 2);
    }
    MxFramePropsSdi m_Props;
    HdAncBuilder m_Builder;
    AncCachePcie m_Cache;
};

void BM_AncBuildHanc1080i(benchmark::State& state)
{
    BenchFrame f;
    for (auto _ : state)
    {
        f.m_Builder.Build(f.m_Cache, false, 0, KyVideoStandard(), 0);
        benchmark::DoNotOptimize(f.m_Builder.m_pOutBuf);
    }
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AncBuildHanc1080i)->Unit(benchmark::kMicrosecond);

// The line a packet given without a line goes on, in the same frame: a
// 262-word packet in the chroma stream, which the audio leaves room for
// first on line 8, and one that no line has room for, which builds every
// line (goal: no more than one build of the frame).
void BM_AncFindLineHanc1080i(benchmark::State& state)
{
    BenchFrame f;
    const int words = static_cast<int>(state.range(0));
    int line = 0;
    for (auto _ : state)
    {
        line = f.m_Builder.FindLineWithRoom(f.m_Cache, false, 0, KyVideoStandard(), 0, AncCode::STREAM_CHROMA, words);
        benchmark::DoNotOptimize(line);
    }
    state.counters["line"] = line;
}
BENCHMARK(BM_AncFindLineHanc1080i)->Arg(262)->Arg(300)->Unit(benchmark::kMicrosecond);

void BM_AncParseHanc1080i(benchmark::State& state)
{
    BenchFrame f;
    MemChannel ch;
    ch.m_Hanc = f.Build();
    HdAncParser parser;
    AncCachePcie in(f.m_Props);
    std::vector<uint8_t> audio(1602 * 4 * 3);
    int64_t frame = 0;
    for (auto _ : state)
    {
        in.SetFrame(frame++);
        in.Cache(&ch, &parser);
        for (int g : kGroups)
        {
            int size = static_cast<int>(audio.size()), mask = 0xF;
            in.GetAudio(&parser, audio.data(), size, 1, mask, g);
        }
        benchmark::DoNotOptimize(audio.data());
    }
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AncParseHanc1080i)->Unit(benchmark::kMicrosecond);

#if defined(NURVO_HAVE_GSTVIDEO)

// The words of the frame's HANC lines between EAV and SAV, moved into VANC
// lines of 1280 words a stream (GStreamer's parser takes HD lines of 1280
// pixels and more), blanking behind them: parsed here as a VANC area (each
// line behind its SAV) and by GStreamer as the same lines in v210, both
// timed in each iteration (goal: speedup_vs_gst at least 1.5).
void BM_AncParseVsGStreamer(benchmark::State& state)
{
    BenchFrame f;
    const Words w = f.Build();
    const int spl = f.m_Props.LineNumSymbolsHanc(true);
    const int pixels = 1280;
    Words area;
    std::vector<std::vector<uint8_t>> lines;
    for (int l = 0; l < 1125; l++)
    {
        const uint16_t* line = w.data() + static_cast<size_t>(l) * spl;
        Words body(line + 16, line + spl - 8);      // the 8-word EAVs and 4-word SAVs of both streams
        while (body.size() < static_cast<size_t>(2 * pixels))
            body.push_back(body.size() % 2 ? 0x040 : 0x200);
        Append(area, Interleave(Trs(0x2AC), Trs(0x2AC)));
        Append(area, body);
        lines.push_back(ToV210(body.data(), static_cast<int>(body.size()), pixels));
    }
    HdAncParser ours;
    AncCacheToc toc;
    GstVideoVBIParser* gst = gst_video_vbi_parser_new(GST_VIDEO_FORMAT_v210, static_cast<guint32>(pixels));
    double oursTime = 0, gstTime = 0;
    int64_t oursPackets = 0, gstPackets = 0;
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        toc.Clear();
        if (ours.Parse(area.data(), static_cast<int>(area.size()), 0x80, 4, toc, 1, 0) != NURVO_OK)
            state.SkipWithError("parse failed");
        int n = 0;
        toc.GetAllPackets(n);
        oursPackets += n;
        const auto t1 = std::chrono::steady_clock::now();
        for (const std::vector<uint8_t>& line : lines)
        {
            gst_video_vbi_parser_add_line(gst, line.data());
            GstVideoAncillary anc;
            while (gst_video_vbi_parser_get_ancillary(gst, &anc) == GST_VIDEO_VBI_PARSER_RESULT_OK)
                gstPackets++;
        }
        const auto t2 = std::chrono::steady_clock::now();
        oursTime += std::chrono::duration<double>(t1 - t0).count();
        gstTime += std::chrono::duration<double>(t2 - t1).count();
    }
    gst_video_vbi_parser_free(gst);
    const double iterations = static_cast<double>(std::max<int64_t>(state.iterations(), 1));
    state.counters["speedup_vs_gst"] = oursTime > 0 ? gstTime / oursTime : 0;
    state.counters["packets/frame"] = static_cast<double>(oursPackets) / iterations;
    state.counters["gst_packets/frame"] = static_cast<double>(gstPackets) / iterations;
}
BENCHMARK(BM_AncParseVsGStreamer)->Unit(benchmark::kMicrosecond);

#endif

} // namespace
