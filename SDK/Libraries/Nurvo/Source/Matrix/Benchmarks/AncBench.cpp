// HANC of a 1080i59.94 frame with four groups of four 24-bit channels and 50
// added packets: its build, and its parse with the extraction of all 16
// channels, in frames per second on one core (real time is 29.97 frames per
// second; goal 20 times that for each). Beside them GStreamer's ancillary
// parser over the same lines rendered as v210 (goal: the parse at least 1.5
// times its speed), when libgstvideo was found.
#include "Matrix/AncBuilder.h"
#include "Matrix/AncParser.h"
#include "Matrix/Tests/AncTestData.h"

#include <benchmark/benchmark.h>

#if defined(NURVO_HAVE_GSTVIDEO)
#include <gst/video/video.h>
#endif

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

// The same HANC lines parsed by GStreamer, each at the start of a v210 line
// of 1280 pixels, the narrowest that its parser reads as HD (both streams);
// the rest of the line is blanking, which it scans too.
void BM_AncParseHanc1080iGStreamer(benchmark::State& state)
{
    BenchFrame f;
    const Words w = f.Build();
    const int spl = f.m_Props.LineNumSymbolsHanc(true);
    const int pixels = 1280;
    const size_t stride = static_cast<size_t>((pixels + 47) / 48) * 128;
    std::vector<uint8_t> lines;
    for (int l = 0; l < 1125; l++)
    {
        const std::vector<uint8_t> line = ToV210(w.data() + static_cast<size_t>(l) * spl, spl, pixels);
        lines.insert(lines.end(), line.begin(), line.end());
    }
    GstVideoVBIParser* parser = gst_video_vbi_parser_new(GST_VIDEO_FORMAT_v210, static_cast<guint32>(pixels));
    int64_t packets = 0;
    for (auto _ : state)
    {
        for (int l = 0; l < 1125; l++)
        {
            gst_video_vbi_parser_add_line(parser, lines.data() + stride * l);
            GstVideoAncillary anc;
            while (gst_video_vbi_parser_get_ancillary(parser, &anc) == GST_VIDEO_VBI_PARSER_RESULT_OK)
                packets++;
        }
    }
    gst_video_vbi_parser_free(parser);
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
    state.counters["packets/frame"] = static_cast<double>(packets) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_AncParseHanc1080iGStreamer)->Unit(benchmark::kMicrosecond);

#endif

} // namespace
