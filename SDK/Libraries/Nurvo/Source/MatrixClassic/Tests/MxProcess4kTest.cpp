// 2160p50 over four 3G links through the public matrix process on /dev/Orb7
// (ports 5-8 feed 1-4), in square division and two-sample interleave:
// FFmpeg's 3840x2160 test pictures come back byte for byte in V210 and
// UYVY422_10B; each link read raw equals FFmpeg's crop or interleave split
// of the picture; a skewed output port clears the outputs' sync flag and a
// skewed input port loses its frames until the skew is gone. The two
// pictures differ in every link, so that a link of another frame shows.
#include "Core/EmuControl.h"
#include "MxProcessOrb7Rig.h"
#include "Signals/EmuSdiFrame.h"
#include "Starvation.h"

#include <cmath>
#include <map>
#include <set>
#include <sstream>

namespace Mx4kTests {

using namespace MxOrb7;

constexpr int Width = 3840, Height = 2160, Sources = 2;
constexpr int LinkPairs = 960, LinkLines = 1080;    // a link's picture: 960 sample pairs of 1080 lines

// The symbols Cb Y Cr Y ... of the picture lines of a yuv422p10le picture.
std::vector<uint16_t> Symbols(const std::vector<uint8_t>& yuv, int line)
{
    const auto* y = reinterpret_cast<const uint16_t*>(yuv.data());
    const uint16_t* cb = y + static_cast<size_t>(Width) * Height;
    const uint16_t* cr = cb + static_cast<size_t>(Width / 2) * Height;
    std::vector<uint16_t> s(static_cast<size_t>(2 * Width));
    for (int p = 0; p < Width / 2; p++)
    {
        const size_t at = static_cast<size_t>(line) * (Width / 2) + static_cast<size_t>(p);
        s[4 * static_cast<size_t>(p)] = cb[at];
        s[4 * static_cast<size_t>(p) + 1] = y[static_cast<size_t>(line) * Width + 2 * static_cast<size_t>(p)];
        s[4 * static_cast<size_t>(p) + 2] = cr[at];
        s[4 * static_cast<size_t>(p) + 3] = y[static_cast<size_t>(line) * Width + 2 * static_cast<size_t>(p) + 1];
    }
    return s;
}

// The picture in UYVY422_10B: its symbols packed 10 bits each, least
// significant bit first.
std::vector<uint8_t> Uyvy10(const std::vector<uint8_t>& yuv)
{
    const size_t line = FrameBytes(KY_PXFMT_UYVY422_10B, Width, 1);
    std::vector<uint8_t> out(line * Height);
    for (int l = 0; l < Height; l++)
        EmuSdiFrame::Pack(Symbols(yuv, l).data(), 2 * Width, 64, out.data() + line * static_cast<size_t>(l));
    return out;
}

// The picture as 1920 x 2160 sample pairs in the four 16-bit planes of
// yuva444p16le (Y0, Cb, Cr, Y1), so that FFmpeg's filters move whole pairs.
std::vector<uint8_t> Pairs(const std::vector<uint8_t>& yuv)
{
    const size_t n = static_cast<size_t>(Width / 2) * Height;
    std::vector<uint16_t> planes(4 * n);
    for (int l = 0; l < Height; l++)
    {
        const std::vector<uint16_t> s = Symbols(yuv, l);
        for (int p = 0; p < Width / 2; p++)
        {
            const size_t at = static_cast<size_t>(l) * (Width / 2) + static_cast<size_t>(p);
            planes[at] = s[4 * static_cast<size_t>(p) + 1];
            planes[n + at] = s[4 * static_cast<size_t>(p)];
            planes[2 * n + at] = s[4 * static_cast<size_t>(p) + 2];
            planes[3 * n + at] = s[4 * static_cast<size_t>(p) + 3];
        }
    }
    std::vector<uint8_t> out(planes.size() * 2);
    std::memcpy(out.data(), planes.data(), out.size());
    return out;
}

// Each link's picture from FFmpeg, as symbols Cb Y Cr Y of 1080 lines: square
// division crops the quadrants, two-sample interleave first separates even
// and odd lines and pairs (il, transpose, il, transpose) and crops the
// quadrants of that.
std::vector<std::vector<uint16_t>> Links(const std::vector<uint8_t>& yuv, bool squareDivision, const std::string& dir)
{
    std::vector<std::vector<uint16_t>> links;
    Pictures in;
    in.m_Frames.push_back(Pairs(yuv));
    in.m_Width = Width / 2;
    in.m_Height = Height;
    const size_t bytes = static_cast<size_t>(LinkPairs) * LinkLines * 8;
    for (int k = 0; k < 4; k++)
    {
        const std::string crop = "crop=" + std::to_string(LinkPairs) + ":" + std::to_string(LinkLines) + ":" +
                                 std::to_string(k % 2 * LinkPairs) + ":" + std::to_string(k / 2 * LinkLines);
        const std::string filter = squareDivision ? crop : "il=l=d:c=d:a=d,transpose,il=l=d:c=d:a=d,transpose," + crop;
        const Pictures out = FfmpegConvert(in, "yuva444p16le", "-vf " + filter + " -pix_fmt yuva444p16le", bytes,
                                           dir + "/pairs.raw");
        if (out.m_Frames.size() != 1)
            return {};
        const auto* planes = reinterpret_cast<const uint16_t*>(out.m_Frames[0].data());
        const size_t n = static_cast<size_t>(LinkPairs) * LinkLines;
        std::vector<uint16_t> s(4 * n);
        for (size_t i = 0; i < n; i++)
        {
            s[4 * i] = planes[n + i];
            s[4 * i + 1] = planes[i];
            s[4 * i + 2] = planes[2 * n + i];
            s[4 * i + 3] = planes[3 * n + i];
        }
        links.push_back(std::move(s));
    }
    return links;
}

// Whether the active picture of a raw 16-bit 1080p link capture equals the
// link's symbols.
bool LinkEquals(const KyMxRawDataSdi& raw, const std::vector<uint16_t>& link)
{
    const int lineSymbols = 2 * raw.m_LineWidth;
    const size_t stride = raw.m_Stride > 0 ? static_cast<size_t>(raw.m_Stride) : 2 * static_cast<size_t>(lineSymbols);
    const int first = 42;       // 1080p: the first active line
    if (raw.m_pBuf == nullptr || raw.m_StartLine != 1 || raw.m_NumLines < first + LinkLines - 1)
        return false;
    const size_t active = static_cast<size_t>(lineSymbols) - 4 * LinkPairs;
    for (int l = 0; l < LinkLines; l++)
    {
        const auto* s = reinterpret_cast<const uint16_t*>(raw.m_pBuf + stride * static_cast<size_t>(first - 1 + l));
        if (std::memcmp(s + active, link.data() + 4 * LinkPairs * static_cast<size_t>(l), 8 * LinkPairs) != 0)
            return false;
    }
    return true;
}

// The symbols Cb Y Cr Y ... of one line of a picture in V210 (three to a
// 32-bit word) or UYVY422_10B.
std::vector<uint16_t> LineSymbols(const uint8_t* line, KyMxPixelFormat format)
{
    std::vector<uint16_t> s(static_cast<size_t>(2 * Width));
    if (format != KY_PXFMT_V210)
    {
        EmuSdiFrame::Unpack(line, 2 * Width, 64, s.data());
        return s;
    }
    for (size_t i = 0; i < s.size(); i++)
    {
        uint32_t word = 0;
        std::memcpy(&word, line + 4 * (i / 3), 4);
        s[i] = static_cast<uint16_t>((word >> (10 * (i % 3))) & 0x3FF);
    }
    return s;
}

// Which of the four links of a whole picture (its lines one after the
// other) equal those of a reference picture: square division carries the
// quadrants, two-sample interleave the even and odd lines of even and odd
// sample pairs.
std::vector<bool> LinksEqual(const std::vector<uint8_t>& got, const std::vector<uint8_t>& ref, KyMxPixelFormat format,
                             bool squareDivision)
{
    std::vector<bool> equal(4, true);
    const size_t lineBytes = FrameBytes(format, Width, 1);
    for (int l = 0; l < Height; l++)
    {
        const std::vector<uint16_t> a = LineSymbols(got.data() + lineBytes * static_cast<size_t>(l), format);
        const std::vector<uint16_t> b = LineSymbols(ref.data() + lineBytes * static_cast<size_t>(l), format);
        for (size_t i = 0; i < a.size(); i++)
        {
            if (a[i] == b[i])
                continue;
            const size_t pair = i / 4;
            const size_t link = squareDivision ? (l >= LinkLines ? 2 : 0) + (pair >= LinkPairs ? 1 : 0)
                                               : static_cast<size_t>(l % 2) * 2 + pair % 2;
            equal[link] = false;
        }
    }
    return equal;
}

// The picture of a frame's video buffer, its lines one after the other.
std::vector<uint8_t> PictureOf(const KyMxVideoBuf& video, KyMxPixelFormat format)
{
    const size_t lineBytes = FrameBytes(format, Width, 1);
    std::vector<uint8_t> out;
    const KyMxVideoPlaneBuf& plane = video.m_Planes[0];
    if (video.m_NumPlanes < 1 || plane.m_pBuf == nullptr || plane.m_NumLines < Height)
        return out;
    out.resize(lineBytes * Height);
    const size_t stride = plane.m_Stride > 0 ? static_cast<size_t>(plane.m_Stride) : lineBytes;
    for (int l = 0; l < Height; l++)
        std::memcpy(out.data() + lineBytes * static_cast<size_t>(l), plane.m_pBuf + stride * static_cast<size_t>(l),
                    lineBytes);
    return out;
}

// 2160p50 frame periods in ticks of the 54 MHz reference clock.
constexpr int64_t PeriodTicks = 54000000 / 50;

// The frame periods (by number, reference-clock count / period) in which
// the four outputs 5-8 did not all start one new frame together: one of
// them played the frame of the period before again, or they played
// different frames, as the card reports what they played. Periods without
// a report of all four count too.
std::set<int64_t> UnevenPeriods()
{
    std::map<int64_t, std::vector<int64_t>> frames;     // by period, per output
    for (int port = 5; port <= 8; port++)
    {
        std::vector<std::pair<int64_t, int64_t>> played;
        if (!EmuControl::GetSdiPlayedFrames("/dev/Orb7", port, played))
            continue;
        for (const auto& p : played)
            frames[static_cast<int64_t>(std::llround(static_cast<double>(p.first) / PeriodTicks))].push_back(p.second);
    }
    std::set<int64_t> uneven;
    for (auto it = frames.begin(); it != frames.end(); ++it)
    {
        const std::vector<int64_t>& now = it->second;
        const auto before = frames.find(it->first - 1);
        bool even = now.size() == 4 && before != frames.end() && before->second.size() == 4;
        for (size_t i = 0; even && i < 4; i++)
            even = now[i] == now[0] && before->second[i] != now[i];
        if (!even)
            uneven.insert(it->first);
    }
    return uneven;
}

class MxProcess4k : public Fixture
{
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        NURVO_REQUIRE_PEER_PARTS(MissingFfmpegPart(
            {"filter=testsrc2", "filter=limiter", "encoder=v210", "filter=il", "filter=transpose", "filter=crop"}));
        // An unoptimised sanitized build spends seconds on each 2160-line
        // frame of the road (conversions, split, combine and the checks):
        // no card rate that keeps up leaves the frames within a test's time.
        if (NurvoSanitizedBuild)
            GTEST_SKIP() << "2160-line frames through the engine need an optimised build";
        // 4K on a tenth of real time: five frames a second.
        SetUpCard("0.1");
        const std::string source = "testsrc2=size=3840x2160:rate=25";
        // Kept off the words SDI reserves for its timing references.
        m_Yuv = FfmpegPictures(source, "-vf format=yuv422p10le,limiter=min=4:max=1019 -pix_fmt yuv422p10le", Sources,
                               FrameBytes(KY_PXFMT_YUV422P_16B, Width, Height));
        m_Yuv.m_Width = Width;
        m_Yuv.m_Height = Height;
        m_V210 = FfmpegConvert(m_Yuv, "yuv422p10le", "-c:v v210", FrameBytes(KY_PXFMT_V210, Width, Height),
                               PathOf("yuv.raw"));
        ASSERT_EQ(m_Yuv.m_Frames.size(), size_t(Sources));
        ASSERT_EQ(m_V210.m_Frames.size(), size_t(Sources));
        for (const std::vector<uint8_t>& f : m_Yuv.m_Frames)
            m_Uyvy.push_back(Uyvy10(f));
    }

    Pictures m_Yuv;
    Pictures m_V210;
    std::vector<std::vector<uint8_t>> m_Uyvy;
};

struct Seen
{
    int64_t m_FrameNo;
    int m_NumSkipped;
    KyMxFrameStatus m_Status;
    int m_Phase;            // the input frame's phase against the frame clock, whole periods
    bool m_Same;            // the input picture equals the one written delay - phase frame times earlier
    bool m_OutputsInSync;   // of the output row's frame
    int64_t m_Captured;     // frame period in which the input frame came in; -1: none
    int64_t m_Called;       // frame period in which the callback ran
    std::vector<uint8_t> m_Picture;     // of a received input frame that differed (the first few)
};

// 2160p50 through four 3G links, out of ports 5-8 into 1-4, for each
// division: every input picture equals the one written delay frame times
// before it (less the input frame's own phase against the frame clock, in
// whole periods), byte for byte, on every run. Left out are the callbacks
// without a received frame, those the frame times the engine lost leave
// in doubt (Unsettled), and those whose input frame came in while the
// outputs did not all start one new frame together: the card plays the
// frame of the period before again when the host comes late, on some links
// or on all. Those are counted and printed. Lost frame times and such
// repeats after the first picture are a loss that only a starved run may
// show: a run whose threads waited for a processor more than a quarter of
// two frame periods (real time, at the slowed card clock) in any two runs
// again, twice at most. Then, in square division, a skew of port 7's time
// stamps clears the output row's sync flag and one of input port 3's
// loses the input's frames until it is gone.
TEST_F(MxProcess4k, PicturesComeBackByteForByteAndSkewedPortsLoseTheirSync)
{
    struct Case
    {
        const char* m_Name;
        int m_LinkStd;
        KyMxPixelFormat m_Out;
        KyMxPixelFormat m_In;
        bool m_Skews;
    } cases[] = {
        {"square division, UYVY422_10B to V210", NURVO_VIDLNK_4K_SMPTE425B, KY_PXFMT_UYVY422_10B, KY_PXFMT_V210, true},
        {"two-sample interleave, V210 to UYVY422_10B", NURVO_VIDLNK_4K_SMPTE425, KY_PXFMT_V210, KY_PXFMT_UYVY422_10B,
         false},
    };
    constexpr int Tries = 3, Kept = 6;
    // The engine's threads (its control, cache, interrupt, DMA, decode,
    // encode and callback threads): their wait for a processor delays the
    // frames.
    const ThreadFilter EngineThreads = [](const std::string&, const ThreadCpu& t) {
        return t.m_Name.rfind("MX ", 0) == 0;
    };
    const int64_t windowNs = static_cast<int64_t>(2 * 1e9 * PeriodTicks / 54e6 / 0.1);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        const bool squareDivision = c.m_LinkStd == NURVO_VIDLNK_4K_SMPTE425B;
        const std::vector<std::vector<uint8_t>>& written = c.m_Out == KY_PXFMT_V210 ? m_V210.m_Frames : m_Uyvy;
        const std::vector<std::vector<uint8_t>>& expected = c.m_In == KY_PXFMT_V210 ? m_V210.m_Frames : m_Uyvy;
        const ::testing::AssertionResult timing = MeetsTimingUnlessStarved(Tries, windowNs / 4, [&](TimingRun& run) {
            KyMxProcess process;
            ASSERT_EQ(NURVO_OK, process.AttachRowToOutput(0, Port(5, NURVO_VIDSTD_2160P50, c.m_LinkStd), 0));
            ASSERT_EQ(NURVO_OK, process.AttachRowToInput(1, Port(1, NURVO_VIDSTD_2160P50, c.m_LinkStd)));
            ASSERT_EQ(NURVO_OK, process.SetRowConfig(0, VideoRow(c.m_Out)));
            ASSERT_EQ(NURVO_OK, process.SetRowConfig(1, VideoRow(c.m_In)));
            int delay = 0;
            double ms = 0;
            ASSERT_EQ(NURVO_OK, process.GetDefEndToEndDelay(delay, ms));
            // Port 7 skewed by 21 ticks from callback 2 delay + 4 for 6
            // callbacks; then input port 3 by 101 ticks for 6.
            const int outSkew = 2 * delay + 4, inSkew = outSkew + 10, total = c.m_Skews ? inSkew + 16 : 2 * delay + 8;
            std::mutex lock;
            std::vector<Seen> seen;
            int kept = 0;
            Callbacks cb([&](KyMxData& data) {
                const int k = static_cast<int>(seen.size());
                const int64_t m = data.m_FrameNo;
                KyMxFrame& out = *data.m_Rows[0].m_CurFrame;
                KyMxFrame& in = *data.m_Rows[1].m_CurFrame;
                FieldLines(out.m_Video[0], written[static_cast<size_t>(m % Sources)], c.m_Out, Width, Height, 1, false,
                           true);
                unsigned long long now = 0;
                m_Orb7.GetRefClkCnt(now);
                const int phase = in.m_InpPhaseValid ? static_cast<int>(std::lround(in.m_InpPhase)) : 0;
                const int64_t captured =
                    in.m_InpTimeValid ? std::llround(static_cast<double>(in.m_InpTime) / PeriodTicks) - 1 : -1;
                Seen s{m, data.m_NumSkipped, in.m_Status, phase, false, out.m_OutputsInSync, captured,
                       static_cast<int64_t>(now) / PeriodTicks, {}};
                if (in.m_Status == KY_FRMSTATUS_OK)
                {
                    const int64_t w = m - delay + s.m_Phase;
                    const size_t picture = static_cast<size_t>((w % Sources + Sources) % Sources);
                    s.m_Same = FieldLines(in.m_Video[0], expected[picture], c.m_In, Width, Height, 1, false, false);
                    // The picture of one that differed while the outputs played
                    // one new frame together, settled, for the message.
                    bool settled = true;
                    for (int j = std::max(0, k - delay - 2); j <= k && settled; j++)
                    {
                        const Seen& e = j < k ? seen[static_cast<size_t>(j)] : s;
                        const int64_t before = j > 0 ? seen[static_cast<size_t>(j - 1)].m_FrameNo : e.m_FrameNo - 1;
                        settled = e.m_NumSkipped == 0 && e.m_FrameNo - before == 1 && e.m_Status == KY_FRMSTATUS_OK;
                    }
                    if (!s.m_Same && kept < Kept && settled && UnevenPeriods().count(captured) == 0)
                    {
                        s.m_Picture = PictureOf(in.m_Video[0], c.m_In);
                        kept++;
                    }
                }
                if (c.m_Skews)
                {
                    if (k == outSkew || k == outSkew + 6)
                        EmuControl::SetSdiStampSkew("/dev/Orb7", 7, k == outSkew ? 21 : 0);
                    if (k == inSkew || k == inSkew + 6)
                        EmuControl::SetSdiStampSkew("/dev/Orb7", 3, k == inSkew ? 101 : 0);
                }
                std::lock_guard<std::mutex> guard(lock);
                seen.push_back(std::move(s));
            });
            std::vector<int64_t> frameNos;
            std::vector<int> skipped;
            std::vector<bool> received;
            std::vector<bool> same;
            std::set<int64_t> uneven;
            // Left out with no answer: an input frame that came in while the
            // outputs did not start one new frame together.
            const auto repeated = [&](size_t k) { return uneven.count(seen[k].m_Captured) != 0; };
            const auto comparison = [&] {
                std::lock_guard<std::mutex> guard(lock);
                uneven = UnevenPeriods();
                frameNos.clear();
                skipped.clear();
                received.clear();
                same.clear();
                for (const Seen& s : seen)
                {
                    frameNos.push_back(s.m_FrameNo);
                    skipped.push_back(s.m_NumSkipped);
                    received.push_back(s.m_Status == KY_FRMSTATUS_OK);
                    same.push_back(s.m_Same);
                }
                return Compare(frameNos, skipped, received, same, delay, [&](size_t k) -> std::optional<bool> {
                    if (repeated(k))
                        return std::nullopt;
                    return same[k];
                });
            };
            // Until the skews are through and enough callbacks compared:
            // frame times a loaded machine loses leave those behind them out.
            ASSERT_EQ(NURVO_OK, cb.AddTo(process));
            ASSERT_EQ(NURVO_OK, process.Start());
            cb.WaitUntil([&] { return cb.Calls() >= total && comparison().m_Compared >= 2 * Sources; },
                         WithLosses(total, delay));
            run.End();
            ASSERT_EQ(NURVO_OK, process.Stop());
            const Comparison compared = comparison();
            const std::vector<bool> unsettled = Unsettled(frameNos, skipped, received, delay);
            // The callbacks left out for a repeat, and those that differed,
            // link by link.
            std::ostringstream out;
            int repeats = 0, lost = 0;
            size_t first = seen.size();
            for (size_t k = 0; k < seen.size(); k++)
            {
                const Seen& s = seen[k];
                const bool left = repeated(k);
                const bool compared = s.m_Status == KY_FRMSTATUS_OK && !unsettled[k] && !left;
                if (compared && s.m_Same && first == seen.size())
                    first = k;
                if (k > first)
                {
                    lost += s.m_NumSkipped + static_cast<int>(std::max<int64_t>(
                                                 0, s.m_FrameNo - seen[k - 1].m_FrameNo - 1 - s.m_NumSkipped));
                    repeats += left && s.m_Status == KY_FRMSTATUS_OK ? 1 : 0;
                }
                if (left && s.m_Status == KY_FRMSTATUS_OK)
                    out << "\n  callback " << k << " (frame " << s.m_FrameNo << "): input came in in period "
                        << s.m_Captured << ", in which the outputs played again or out of step, left out"
                        << (s.m_Same ? "" : " (it differed)");
                if (compared && !s.m_Same)
                {
                    out << "\n  callback " << k << " (frame " << s.m_FrameNo << ", phase " << s.m_Phase
                        << ", period " << s.m_Captured << ") differed:";
                    if (s.m_Picture.empty())
                        out << " (picture not kept)";
                    const int64_t w = s.m_FrameNo - delay + s.m_Phase;
                    for (int j = 0; j < Sources && !s.m_Picture.empty(); j++)
                    {
                        const size_t picture = static_cast<size_t>(((w + j) % Sources + Sources) % Sources);
                        const std::vector<bool> eq = LinksEqual(s.m_Picture, expected[picture], c.m_In, squareDivision);
                        out << (j == 0 ? " links equal to frame " : "; to frame ") << w + j << "'s picture:";
                        for (int l = 0; l < 4; l++)
                            out << (eq[static_cast<size_t>(l)] ? " " + std::to_string(l + 1) : "");
                    }
                }
            }
            std::ostringstream figure;
            figure << compared << "; after the first picture " << lost << " frame times lost and " << repeats
                   << " input frames left out for the outputs' repeats";
            run.m_Figure = figure.str();
            run.m_Met = lost == 0 && repeats == 0;
            std::printf("%s: %s%s\n", c.m_Name, run.m_Figure.c_str(), out.str().c_str());
            ASSERT_GE(cb.Calls(), total) << compared;
            EXPECT_GE(compared.m_Compared, 2 * Sources) << compared << out.str();
            EXPECT_EQ(compared.m_Differences, 0) << compared << out.str();
            if (!c.m_Skews)
                return;
            // The output row's frames: in sync, out of sync while port 7 is
            // skewed, in sync again. A frame time the engine lost, or
            // outputs that played out of step in the periods just before a
            // callback (the clock after such a period reports it), may find
            // them out of sync.
            const auto unevenBefore = [&](size_t k) {
                for (int64_t p = seen[k].m_Called - 3; p <= seen[k].m_Called; p++)
                    if (uneven.count(p) != 0)
                        return true;
                return false;
            };
            const size_t outFrom = static_cast<size_t>(outSkew), inFrom = static_cast<size_t>(inSkew);
            ASSERT_GE(seen.size(), inFrom + 16);
            for (size_t k = static_cast<size_t>(delay); k < outFrom; k++)
                EXPECT_TRUE(seen[k].m_OutputsInSync || unsettled[k] || unevenBefore(k)) << "callback " << k;
            int outOfSync = 0, inSyncAgain = 0;
            for (size_t k = outFrom; k < outFrom + 7; k++)
                outOfSync += seen[k].m_OutputsInSync ? 0 : 1;
            for (size_t k = outFrom + 7; k < inFrom; k++)
                inSyncAgain += seen[k].m_OutputsInSync ? 1 : 0;
            EXPECT_GE(outOfSync, 3);
            EXPECT_GE(inSyncAgain, 1);
            // The input while port 3 is skewed: no frames, placeholders;
            // then its pictures again.
            int placeholders = 0, again = 0;
            for (size_t k = inFrom + 1; k < inFrom + 7; k++)
                placeholders += seen[k].m_Status != KY_FRMSTATUS_OK ? 1 : 0;
            for (size_t k = inFrom + 7; k < seen.size(); k++)
                again += seen[k].m_Status == KY_FRMSTATUS_OK && seen[k].m_Same ? 1 : 0;
            EXPECT_GE(placeholders, 3);
            EXPECT_GE(again, 1);
        }, windowNs, EngineThreads);
        EXPECT_TRUE(timing);
        std::printf("%s: %s\n", c.m_Name, timing.message());
    }
}

TEST_F(MxProcess4k, EachLinkReadRawEqualsFfmpegsSplitOfThePicture)
{
    for (const bool squareDivision : {true, false})
    {
        SCOPED_TRACE(squareDivision ? "square division" : "two-sample interleave");
        std::vector<std::vector<std::vector<uint16_t>>> links;    // per picture, per link
        for (const std::vector<uint8_t>& f : m_Yuv.m_Frames)
        {
            links.push_back(Links(f, squareDivision, Dir()));
            ASSERT_EQ(links.back().size(), 4u);
        }
        KyMxProcess process;
        const int linkStd = squareDivision ? NURVO_VIDLNK_4K_SMPTE425B : NURVO_VIDLNK_4K_SMPTE425;
        ASSERT_EQ(NURVO_OK, process.AttachRowToOutput(0, Port(5, NURVO_VIDSTD_2160P50, linkStd), 0));
        ASSERT_EQ(NURVO_OK, process.SetRowConfig(0, VideoRow(KY_PXFMT_V210)));
        // Each of inputs 1-4 alone, as the 1080p50 link it receives, raw.
        KyMxRowConfig raw;
        raw.m_Enable = true;
        raw.m_RawDataEnable = true;
        raw.m_RawData.m_Sdi.m_Format = KY_PXFMT_UYVY422_16B;
        for (int l = 1; l <= 4; l++)
        {
            ASSERT_EQ(NURVO_OK, process.AttachRowToInput(l, Port(l, NURVO_VIDSTD_1080P50)));
            ASSERT_EQ(NURVO_OK, process.SetRowConfig(l, raw));
        }
        int delay = 0;
        double ms = 0;
        ASSERT_EQ(NURVO_OK, process.GetDefEndToEndDelay(delay, ms));
        std::mutex lock;
        std::vector<int64_t> frameNos;
        std::vector<int> skipped;
        std::vector<bool> received;
        std::vector<int> same;      // links equal to the picture written delay - phase frame times earlier
        std::vector<int64_t> captured;  // frame period in which input 1's frame came in; -1: none
        Callbacks cb([&](KyMxData& data) {
            const int64_t m = data.m_FrameNo;
            FieldLines(data.m_Rows[0].m_CurFrame->m_Video[0], m_V210.m_Frames[static_cast<size_t>(m % Sources)],
                       KY_PXFMT_V210, Width, Height, 1, false, true);
            const KyMxFrame& first = *data.m_Rows[1].m_CurFrame;
            const int phase = first.m_InpPhaseValid ? static_cast<int>(std::lround(first.m_InpPhase)) : 0;
            const size_t p = static_cast<size_t>(((m - delay + phase) % Sources + Sources) % Sources);
            bool ok = true;
            int equal = 0;
            for (int l = 1; l <= 4; l++)
            {
                const KyMxFrame& f = *data.m_Rows[l].m_CurFrame;
                ok = ok && f.m_Status == KY_FRMSTATUS_OK && f.m_RawDataValid;
                equal += ok && LinkEquals(f.m_RawData, links[p][static_cast<size_t>(l - 1)]) ? 1 : 0;
            }
            std::lock_guard<std::mutex> guard(lock);
            frameNos.push_back(m);
            skipped.push_back(data.m_NumSkipped);
            received.push_back(ok);
            same.push_back(equal);
            captured.push_back(first.m_InpTimeValid
                                   ? std::llround(static_cast<double>(first.m_InpTime) / PeriodTicks) - 1
                                   : -1);
        });
        // Left out with no answer, as in the picture test: the links of a
        // frame that came in while the outputs did not start one new frame
        // together.
        int repeats = 0;
        const auto comparison = [&] {
            const std::set<int64_t> uneven = UnevenPeriods();
            std::lock_guard<std::mutex> guard(lock);
            std::vector<bool> whole;
            for (const int e : same)
                whole.push_back(e == 4);
            repeats = 0;
            return Compare(frameNos, skipped, received, whole, delay, [&](size_t k) -> std::optional<bool> {
                if (uneven.count(captured[k]) != 0)
                {
                    repeats++;
                    return std::nullopt;
                }
                return whole[k];
            });
        };
        // Until 2 * delay + 8 callbacks ran and enough of them compared:
        // frame times a loaded machine loses leave those behind them out.
        const int calls = 2 * delay + 8;
        ASSERT_EQ(NURVO_OK, cb.AddTo(process));
        ASSERT_EQ(NURVO_OK, process.Start());
        cb.WaitUntil([&] { return cb.Calls() >= calls && comparison().m_Compared >= 2 * Sources; },
                     WithLosses(calls, delay));
        ASSERT_EQ(NURVO_OK, process.Stop());
        const Comparison c = comparison();
        std::printf("%s: %d callbacks left out for the outputs' repeats\n",
                    squareDivision ? "square division" : "two-sample interleave", repeats);
        EXPECT_GE(cb.Calls(), calls) << c;
        EXPECT_GE(c.m_Compared, 2 * Sources) << c << "; " << repeats << " left out for the outputs' repeats";
        EXPECT_EQ(c.m_Differences, 0) << c << "; " << repeats << " left out for the outputs' repeats";
    }
}

} // namespace Mx4kTests
