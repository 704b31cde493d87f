// Matrix ancillary data on one core: the HANC of a 1080i59.94 frame with 16
// channels of embedded audio and of a 3G level-B frame with 32 channels,
// built and parsed (frames per second and the multiple of the standard's
// frame rate are reported); the parser beside GStreamer's ancillary parser
// over the same packets as v210 lines (goal: 1.5 times faster); the
// byte-parallel ECC of HD audio packets beside a bit-serial encoder (goal: 4
// times faster).
#include "MxTestFrame.h"
#include "MatrixData/MxAncBuilder.h"
#include "MatrixData/MxAncParser.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <deque>
#include <memory>
#include <vector>

#if defined(NURVO_HAVE_GSTVIDEO)
#include "GstPrivate.h"

#include <gst/gst.h>
#include <gst/video/video.h>
#endif

namespace {

// A bound frame with its audio and a whole-frame HANC buffer.
struct BenchFrame
{
    MxTestFrame m_Frame;
    MxRowConfig& m_Config = *new MxRowConfig(KyMxRowConfig());   // the frame's reference
    MxCommonData m_Common;
    MxAncToc m_Toc;
    std::vector<KyMxAudioChannel> m_Channels;
    // The channel count is set once in the constructor before any address is taken, so the
    // pointers in m_Ptrs, and each buffer's m_pChannel, stay valid for the frame's life. Resizing
    // m_Bufs or the frame's channels later would leave them dangling.
    std::deque<MxDataBufAudio> m_Bufs;
    std::vector<MxDataBufAudio*> m_Ptrs;
    std::vector<std::vector<int32_t>> m_Samples;
    MxDataBufAnc m_Anc;
    // Backing store for the two planes of m_Anc, which holds raw pointers into these vectors, so
    // they must not be resized after the constructor.
    std::vector<uint16_t> m_Planes[2];
    std::unique_ptr<MxAncBuilder> m_Builder;
    MxAncBuilder::MxBuildContext m_Ctx;

    // Sets up every channel the standard allows, but only the first `channels` of them get a
    // sample count, the valid flag and a place in the service. BenchParse passes 0 to get a frame
    // with all its buffers and no audio.
    BenchFrame(int std, int channels)
    {
        // This has to come first: Props() returns a reference into m_VidStdProps, and the channel
        // count, line count and builder below are all taken from it.
        m_Frame.m_VidStdProps = MxVidStdPropsSdi(KyVideoStandard{std, 0}, -1);
        m_Frame.m_RowConfig = &m_Config;
        m_Frame.m_FrameNo = 1;
        m_Frame.m_LevelBField = 2;
        m_Config.m_AudioEnable = true;
        const MxFramePropsSdi& props = Props();
        const int all = props.m_AudioProps.m_NumAudioChannels;
        m_Frame.m_Audio.m_Channels.resize(static_cast<size_t>(all));
        m_Bufs.resize(static_cast<size_t>(all));
        m_Samples.resize(static_cast<size_t>(all));
        KyMxAudioService service;
        service.m_Valid = true;
        for (int c = 0; c < all; c++)
        {
            KyMxAudioChannel& ch = m_Frame.m_Audio.m_Channels[static_cast<size_t>(c)];
            m_Samples[static_cast<size_t>(c)].resize(4096);
            // Repeatable pseudo-random samples: the cast keeps the low 32 bits and the shift
            // leaves the lowest 8 clear, so each sample is 24 bits, left-justified. For c = 0, i =
            // 1 gives 0x9E3779B1 << 8, stored as 0x3779B100.
            for (size_t i = 0; i < 4096; i++)
                m_Samples[static_cast<size_t>(c)][i] = static_cast<int32_t>((i * 2654435761u + c) << 8);
            ch.m_pSamples = m_Samples[static_cast<size_t>(c)].data();
            ch.m_MaxNumSamples = 4096;
            const auto& seq = props.m_AudioProps.m_FrameSeq;
            // Takes the entry of the sample-count sequence at index 1, the same number as
            // m_FrameNo above. The modulo falls back to entry 0 when the sequence has a single
            // entry (1 % 1 = 0).
            ch.m_NumSamples = c < channels ? seq[1 % seq.size()].m_NumSamples : 0;
            ch.m_Valid = c < channels;
            m_Bufs[static_cast<size_t>(c)].m_pChannel = &ch;
            m_Bufs[static_cast<size_t>(c)].m_Enable = true;
            m_Bufs[static_cast<size_t>(c)].m_OutputMode = KY_MXOUTMODE_ENCODE;
            m_Bufs[static_cast<size_t>(c)].m_Mode = 0;
            m_Ptrs.push_back(&m_Bufs[static_cast<size_t>(c)]);
            if (c < channels)
                service.m_Channels.push_back(c);
        }
        m_Frame.m_Audio.m_Services.push_back(service);
        m_Anc.m_Buf.m_AncType = 2;
        m_Anc.m_Buf.m_StartLine = 1;
        m_Anc.m_Buf.m_NumLines = props.NumLines();
        m_Anc.m_Buf.m_NumPlanes = 2;
        m_Anc.m_SymbolsPerLine = props.LineNumSymbolsHanc(true);
        for (int p = 0; p < 2; p++)
        {
            // m_SymbolsPerLine counts the words of both planes together, so each plane holds half
            // of them for each line.
            m_Planes[p].resize(static_cast<size_t>(m_Anc.m_SymbolsPerLine / 2 * m_Anc.m_Buf.m_NumLines));
            m_Anc.m_Buf.m_Planes[p].m_pBuf = reinterpret_cast<unsigned char*>(m_Planes[p].data());
        }
        m_Builder.reset(MxAncBuilder::Create(props));
    }
    const MxFramePropsSdi& Props() const { return m_Frame.m_VidStdProps.m_FrameProps; }
    // The cast comes before the division to keep the fraction: 30000 / 1001 in integers would give
    // 29 instead of 29.97.
    double FrameRate() const { return static_cast<double>(Props().m_Fps.m_Num) / Props().m_Fps.m_Den; }

    bool Build()
    {
        // NewFrame binds the frame, buffers and services to the context, and the builder runs only
        // if that succeeds. Both are part of the time that BM_BuildHanc measures.
        return m_Ctx.NewFrame(m_Frame, m_Anc, m_Toc, m_Ptrs, m_Frame.m_Audio.m_Services,
                              m_Frame.m_TeletextPackets) == NURVO_OK
            && m_Builder->Build(m_Ctx) == NURVO_OK;
    }
};

// A receiving frame's audio buffers and a parser bound to a built buffer.
struct BenchParse
{
    // Must stay declared before m_Parser: members are initialised in declaration order, and the
    // parser is created from this frame's properties.
    BenchFrame m_Rx;
    std::unique_ptr<MxAncParser> m_Parser;
    MxAncParser::MxParseContext m_Ctx;
    explicit BenchParse(int std) : m_Rx(std, 0), m_Parser(MxAncParser::Create(m_Rx.Props()))
    {
        for (MxDataBufAudio& b : m_Rx.m_Bufs)
            b.m_Mode = 1;
    }
    bool Parse(MxDataBufAnc& anc)
    {
        // Clears the results of the previous call, so a sample count read after the loop comes
        // from the last parse and not from an earlier one.
        for (KyMxAudioChannel& ch : m_Rx.m_Frame.m_Audio.m_Channels)
        {
            ch.m_NumSamples = 0;
            ch.m_Valid = false;
        }
        // The words come from the caller's `anc`; m_Rx supplies only the channels, buffers and
        // services that receive the audio. The buffer must have the standard this object was made
        // for.
        return m_Ctx.SetData(m_Rx.m_Frame, anc, m_Rx.m_Toc, m_Rx.m_Ptrs, m_Rx.m_Frame.m_Audio.m_Services) == NURVO_OK
            && m_Parser->Parse(m_Ctx) == NURVO_OK;
    }
};

// Gives the measured rate and the standard's own rate as two counters; the multiple of real time
// is their quotient. An fps of 3000 beside a frame_rate of 50 means 60 times.
void Report(benchmark::State& state, double frameRate)
{
    state.SetItemsProcessed(state.iterations());
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["frame_rate"] = frameRate;
}

// Argument 0 is the video standard and argument 1 the number of channels with audio. Allocation
// and sample generation happen before the loop and are not timed.
void BM_BuildHanc(benchmark::State& state)
{
    BenchFrame frame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state)
        if (!frame.Build())
            state.SkipWithError("build failed");
    Report(state, frame.FrameRate());
}
BENCHMARK(BM_BuildHanc)->Args({NURVO_VIDSTD_1080I59_94, 16})->Args({NURVO_VIDSTD_1080P50B, 32});

void BM_ParseHanc(benchmark::State& state)
{
    const int std = static_cast<int>(state.range(0));
    BenchFrame frame(std, static_cast<int>(state.range(1)));
    BenchParse parse(std);
    // One build serves all iterations, so the loop times parsing alone, over the same words each
    // time.
    if (!frame.Build())
        state.SkipWithError("build failed");
    for (auto _ : state)
        if (!parse.Parse(frame.m_Anc))
            state.SkipWithError("parse failed");
    Report(state, frame.FrameRate());
}
BENCHMARK(BM_ParseHanc)->Args({NURVO_VIDSTD_1080I59_94, 16})->Args({NURVO_VIDSTD_1080P50B, 32});

#if defined(NURVO_HAVE_GSTVIDEO)
// Fills in the checksums of the packets of one stream's line, as SDI
// hardware does when it sends them.
void FillChecksums(uint16_t* w, int n)
{
    // Seven words are the shortest packet: three of header, then DID, SDID or block number, data
    // count and checksum, with no user data.
    for (int i = 0; i + 7 <= n;)
    {
        if (w[i] != 0 || w[i + 1] != 0x3FF || w[i + 2] != 0x3FF)
        {
            i++;
            continue;
        }
        // Only the low 8 bits hold the count; the two above them are parity.
        const int dc = w[i + 5] & 0xFF;
        // A packet whose count runs past the end of the line is left alone, which also keeps the
        // writes below inside the line.
        if (i + 7 + dc > n)
            break;
        unsigned sum = 0;
        // The sum covers DID to the last user data word, low 9 bits of each, and bit 9 of the
        // checksum is the inverse of bit 8. A sum of 0x0FF is stored as 0x2FF, while 0x1A5 stays
        // 0x1A5.
        for (int k = 3; k < 6 + dc; k++)
            sum += w[i + k] & 0x1FF;
        sum &= 0x1FF;
        w[i + 6 + dc] = static_cast<uint16_t>(sum | ((~sum & 0x100) << 1));
        // Steps over the whole packet, so its user data is not searched for a header. With 24 data
        // words the step is 31.
        i += 7 + dc;
    }
}

// Packs words into a v210 line (three 10-bit words a 32-bit word).
void PackV210(const std::vector<uint16_t>& words, std::vector<uint8_t>& out)
{
    // Clears the padding after the last group too. `out` must hold 4 bytes for every started group
    // of three words.
    std::fill(out.begin(), out.end(), 0);
    for (size_t i = 0; i < words.size(); i += 3)
    {
        uint32_t v = 0;
        // The last group may be short: 2560 words make 853 full groups and one with a single word,
        // whose other 20 bits stay zero.
        for (size_t k = 0; k < 3 && i + k < words.size(); k++)
            v |= static_cast<uint32_t>(words[i + k] & 0x3FF) << (10 * k);
        const size_t at = (i / 3) * 4;
        // Written byte by byte, lowest first, so the layout is little-endian whatever the host.
        out[at] = static_cast<uint8_t>(v);
        out[at + 1] = static_cast<uint8_t>(v >> 8);
        out[at + 2] = static_cast<uint8_t>(v >> 16);
        out[at + 3] = static_cast<uint8_t>(v >> 24);
    }
}

// The packets of a frame's HANC, moved into lines of 1280 words a stream
// (GStreamer's parser takes HD lines of 1280 pixels and more), parsed here as
// VANC lines and by GStreamer as the same lines in v210; both timed in each
// iteration.
void BM_ParseVsGStreamer(benchmark::State& state)
{
    const int std = NURVO_VIDSTD_1080I59_94;
    BenchFrame frame(std, 16);
    BenchParse parse(std);
    if (!frame.Build())
        state.SkipWithError("build failed");
    // libgstvideo's parser only: no plugin is loaded.
    InitPrivateGst();
    constexpr int WIDTH = 1280;
    const int half = frame.m_Anc.m_SymbolsPerLine / 2;
    const int lines = frame.m_Anc.m_Buf.m_NumLines;
    std::vector<uint16_t> planes[2];
    MxDataBufAnc vanc;
    vanc.m_Buf.m_AncType = 4;
    vanc.m_Buf.m_NumLines = lines;
    vanc.m_Buf.m_NumPlanes = 2;
    vanc.m_SymbolsPerLine = 2 * WIDTH;
    for (int p = 0; p < 2; p++)
    {
        // Fills the lines with blanking levels, 0x040 for luma in plane 0 and 0x200 for chroma in
        // plane 1, so the part behind the copied words contains no packet header.
        planes[p].assign(static_cast<size_t>(WIDTH) * static_cast<size_t>(lines), p == 0 ? 0x040 : 0x200);
        for (int l = 0; l < lines; l++)
        {
            // The words between the EAV and the SAV.
            const uint16_t* from = frame.m_Planes[p].data() + static_cast<size_t>(l) * static_cast<size_t>(half);
            uint16_t* to = planes[p].data() + static_cast<size_t>(l) * WIDTH;
            // Copies half - 12 words, which must not exceed WIDTH or the copy would run into the
            // next line.
            std::copy(from + 8, from + half - 4, to);
            FillChecksums(to, WIDTH);
        }
        vanc.m_Buf.m_Planes[p].m_pBuf = reinterpret_cast<unsigned char*>(planes[p].data());
        vanc.m_Buf.m_Planes[p].m_NumSymbols = WIDTH * lines;
    }
    // v210 lines are padded to blocks of 48 pixels in 128 bytes: 1280 pixels take 27 blocks, or
    // 3456 bytes.
    const size_t stride = static_cast<size_t>((WIDTH + 47) / 48 * 128);
    std::vector<std::vector<uint8_t>> v210(static_cast<size_t>(lines), std::vector<uint8_t>(stride));
    std::vector<uint16_t> words(static_cast<size_t>(2 * WIDTH));
    for (int l = 0; l < lines; l++)
    {
        for (int i = 0; i < WIDTH; i++)
        {
            // v210 carries chroma before luma, so plane 1 goes to the even positions and plane 0
            // to the odd ones. This packing is done before the loop and is not timed.
            words[static_cast<size_t>(2 * i)] = planes[1][static_cast<size_t>(l) * WIDTH + static_cast<size_t>(i)];
            words[static_cast<size_t>(2 * i + 1)] = planes[0][static_cast<size_t>(l) * WIDTH + static_cast<size_t>(i)];
        }
        PackV210(words, v210[static_cast<size_t>(l)]);
    }
    GstVideoVBIParser* gst = gst_video_vbi_parser_new(GST_VIDEO_FORMAT_v210, WIDTH);
    double ours = 0, theirs = 0;
    long gstPackets = 0;
    for (auto _ : state)
    {
        // Three time stamps split each iteration into our share and GStreamer's. The benchmark's
        // own time covers both, so the speedup counter is the figure to read.
        const auto t0 = std::chrono::steady_clock::now();
        if (!parse.Parse(vanc))
            state.SkipWithError("parse failed");
        const auto t1 = std::chrono::steady_clock::now();
        for (const auto& line : v210)
        {
            gst_video_vbi_parser_add_line(gst, line.data());
            GstVideoAncillary anc;
            // Drains the line's packets before the next line is added; any result other than OK
            // ends the line.
            while (gst_video_vbi_parser_get_ancillary(gst, &anc) == GST_VIDEO_VBI_PARSER_RESULT_OK)
                gstPackets++;
        }
        const auto t2 = std::chrono::steady_clock::now();
        ours += std::chrono::duration<double>(t1 - t0).count();
        theirs += std::chrono::duration<double>(t2 - t1).count();
    }
    gst_video_vbi_parser_free(gst);
    const double iterations = static_cast<double>(std::max<int64_t>(state.iterations(), 1));
    state.counters["speedup_vs_gst"] = ours > 0 ? theirs / ours : 0;
    state.counters["gst_packets_per_frame"] = static_cast<double>(gstPackets) / iterations;
    // A check that the parser did find audio: the count of channel 0 after the last parse, which
    // would be 0 otherwise.
    state.counters["samples_per_frame"] = parse.m_Rx.m_Frame.m_Audio.m_Channels[0].m_NumSamples;
}
BENCHMARK(BM_ParseVsGStreamer);
#endif

// ECC of the 24 words of an HD audio packet, bit by bit per lane.
unsigned BitSerialEcc(const uint16_t* words)
{
    // Each of the 8 low bit lanes is a separate code word of 24 bits, run through its own 6-bit
    // shift register, word 0 first.
    unsigned e[6] = {};
    for (int lane = 0; lane < 8; lane++)
    {
        unsigned r = 0;
        for (int i = 0; i < 24; i++)
        {
            // The input bit is combined with the register's top bit, and a 1 folds in 0x2F, the
            // terms of x^6+x^5+x^3+x^2+x+1 below x^6. From zero, a 1 gives 0x2F; a following 0
            // gives 0x1E ^ 0x2F = 0x31.
            const unsigned fb = ((words[i] >> lane) & 1) ^ ((r >> 5) & 1);
            r = (r << 1) & 0x3F;
            if (fb)
                r ^= 0x2F;
        }
        // Turns the lanes back into bytes: the register's top bit goes to e[0] and its lowest to
        // e[5], each at the lane's own bit position.
        for (int k = 0; k < 6; k++)
            e[k] |= ((r >> (5 - k)) & 1) << lane;
    }
    // Folds all six bytes into the result so that none of the work can be dropped as unused.
    return e[0] ^ e[1] ^ e[2] ^ e[3] ^ e[4] ^ e[5];
}

void BM_Ecc(benchmark::State& state)
{
    // 256 packets of 24 words, all encoded by both methods in every iteration.
    std::vector<uint16_t> packets(24 * 256);
    for (size_t i = 0; i < packets.size(); i++)
        packets[i] = static_cast<uint16_t>((i * 2654435761u) >> 22);
    MxHdAncBuilder::MxBchEncoder bch;
    double parallel = 0, serial = 0;
    unsigned sink = 0;
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        for (size_t p = 0; p < packets.size(); p += 24)
        {
            // The encoder carries its state from word to word, so each packet has to start from a
            // reset.
            bch.Reset();
            for (size_t i = 0; i < 24; i++)
                bch.Add(packets[p + i]);
            // The sink only keeps the results alive. The two methods fold different bytes into it,
            // so it does not compare them.
            sink += bch.Byte(0) ^ bch.Byte(5);
        }
        const auto t1 = std::chrono::steady_clock::now();
        for (size_t p = 0; p < packets.size(); p += 24)
            sink += BitSerialEcc(&packets[p]);
        const auto t2 = std::chrono::steady_clock::now();
        parallel += std::chrono::duration<double>(t1 - t0).count();
        serial += std::chrono::duration<double>(t2 - t1).count();
    }
    benchmark::DoNotOptimize(sink);
    state.counters["speedup_vs_bit_serial"] = parallel > 0 ? serial / parallel : 0;
}
BENCHMARK(BM_Ecc);

} // namespace
