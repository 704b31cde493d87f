// Tests of the SDI frame and video properties against the line structure of
// the standards, of their agreement with the memoryless engine's model, and
// of the payload identifiers and rate classes of the standards.
#include "Matrix/HdSdiUtil.h"
#include "Matrix/SdiFrameProps.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// One standard as ST 125 / BT.656 (SD), ST 274 (1080 lines) and ST 296 (720
// lines) define it, lines counted from the first line of field 1. ST 125's
// 525-line raster is numbered here from its line 4: its field 2 starting at
// line 266 is line 263 here and its 487 active lines are 17-260 and 280-522.
struct HandStd
{
    // The code passed to Init as KyVideoStandard's first value; rows are looked up by it together
    // with the variant.
    int m_Code;
    // 0 is the usual picture; 1 with code 88 and 2 with code 89 select the taller SD pictures.
    int m_Variant;
    int m_Lines;
    // First and last line of field 1, first and last active line, and the switching line. Both
    // ends are inclusive, so a count is last - first + 1.
    int m_F1Start, m_F1End, m_F1Act, m_F1ActEnd, m_Switch1;
    int m_F2Start, m_F2End, m_F2Act, m_F2ActEnd, m_Switch2;    // 0 and -1: progressive
    int m_LineSymbols;      // words per line of both interleaved streams
    // Luma and chroma words together, so twice the picture width: 3840 for 1920 pixels and 1440
    // for 720.
    int m_ActiveSymbols;
    // Frames per second as an exact fraction, also for interlaced rows, where the field rate is
    // twice this.
    long long m_RateNum;
    long long m_RateDen;
};

// The rasters of one line structure at the rates of the standards.
constexpr int L1080_25 = 5280;      // 2 x 2640 words (25 and 50 Hz)
constexpr int L1080_30 = 4400;      // 2 x 2200 words (29.97, 30, 59.94, 60 Hz)
constexpr int L1080_24 = 5500;      // 2 x 2750 words (23.98 and 24 Hz)

// Three helpers fill in the line structures shared by many codes, so a row gives just its code,
// line length and rate. The SD rows are written out in full because each has its own geometry. The
// tests use this table as the independent side of their comparisons, so its numbers must not be
// taken from the library.
std::vector<HandStd> HandTable()
{
    std::vector<HandStd> rows;
    auto p1080 = [&](int code, int lineSymbols, long long num, long long den) {
        rows.push_back({code, 0, 1125, 1, 1125, 42, 1121, 7, 0, 0, 0, 0, -1, lineSymbols, 3840, num, den});
    };
    // Each field has 540 active lines, 21 to 560 and 584 to 1123. The fields themselves differ by
    // one line: 563 + 562 = 1125.
    auto i1080 = [&](int code, int lineSymbols, long long num, long long den) {
        rows.push_back({code, 0, 1125, 1, 563, 21, 560, 7, 564, 1125, 584, 1123, 569, lineSymbols, 3840, num, den});
    };
    auto p720 = [&](int code, int lineSymbols, long long num, long long den) {
        rows.push_back({code, 0, 750, 1, 750, 26, 745, 7, 0, 0, 0, 0, -1, lineSymbols, 2560, num, den});
    };
    // 4K codes: the 1080-line frame of one link.
    p1080(50, L1080_25, 50, 1);
    p1080(51, L1080_25, 50, 1);
    p1080(52, L1080_30, 60000, 1001);
    p1080(53, L1080_30, 60000, 1001);
    p1080(54, L1080_30, 60, 1);
    p1080(55, L1080_30, 60, 1);
    p1080(56, L1080_25, 50, 1);
    p1080(57, L1080_25, 50, 1);
    p1080(58, L1080_30, 60000, 1001);
    p1080(59, L1080_30, 60000, 1001);
    p1080(60, L1080_30, 60, 1);
    p1080(61, L1080_30, 60, 1);
    p1080(62, L1080_24, 24000, 1001);
    p1080(63, L1080_24, 24, 1);
    p1080(64, L1080_25, 25, 1);
    p1080(65, L1080_30, 30000, 1001);
    p1080(66, L1080_30, 30, 1);
    i1080(67, L1080_25, 25, 1);
    i1080(68, L1080_30, 30000, 1001);
    i1080(69, L1080_30, 30, 1);
    p1080(70, L1080_24, 24000, 1001);
    p1080(71, L1080_24, 24, 1);
    p1080(72, L1080_25, 25, 1);
    p1080(73, L1080_30, 30000, 1001);
    p1080(74, L1080_30, 30, 1);
    // Codes 75 to 79 use the two-field line structure of 67 to 69, although 77 is 1080PsF25: the
    // frame is carried as two segments.
    i1080(75, L1080_24, 24000, 1001);
    i1080(76, L1080_24, 24, 1);
    i1080(77, L1080_25, 25, 1);
    i1080(78, L1080_30, 30000, 1001);
    i1080(79, L1080_30, 30, 1);
    // ST 296: 4125, 3960, 3300, 1980 and 1650 words per line and stream.
    p720(80, 8250, 24000, 1001);
    // Line length times rate is constant over these rows: 4125 * 750 * 24 and 1650 * 750 * 60 are
    // both 74250000 words per second and stream.
    p720(81, 8250, 24, 1);
    p720(82, 7920, 25, 1);
    p720(83, 6600, 30000, 1001);
    p720(84, 6600, 30, 1);
    p720(85, 3960, 50, 1);
    p720(86, 3300, 60000, 1001);
    p720(87, 3300, 60, 1);
    // The active lines are uneven here: 244 in field 1 and 243 in field 2, 487 together.
    rows.push_back({88, 0, 525, 1, 262, 17, 260, 7, 263, 525, 280, 522, 270, 1716, 1440, 30000, 1001});
    // Both fields have 288 active lines, 576 together.
    rows.push_back({89, 0, 625, 1, 312, 23, 310, 6, 313, 625, 336, 623, 319, 1728, 1440, 25, 1});
    // The taller SD pictures: 512 and 608 active lines.
    rows.push_back({88, 1, 525, 1, 262, 5, 260, 7, 263, 525, 267, 522, 270, 1716, 1440, 30000, 1001});
    rows.push_back({89, 2, 625, 1, 312, 7, 310, 6, 313, 625, 320, 623, 319, 1728, 1440, 25, 1});
    return rows;
}

// The XYZ word of ST 125 and ST 292-1: 1 F V H P3 P2 P1 P0 0 0.
unsigned HandXyz(const HandStd& s, int line, bool eav)
{
    // A progressive row has 0 as the start of field 2. Without this test each line number would be
    // at or past that start and F would be set throughout.
    const bool progressive = s.m_F2Start == 0;
    const unsigned f = !progressive && line >= s.m_F2Start ? 1 : 0;
    const bool active = (line >= s.m_F1Act && line <= s.m_F1ActEnd)
        || (!progressive && line >= s.m_F2Act && line <= s.m_F2ActEnd);
    const unsigned v = active ? 0 : 1;
    const unsigned h = eav ? 1 : 0;
    // The protection bits are exclusive-ors of F, V and H. An EAV on an active line of field 1 has
    // just H set: 0x200 + 0x40 + 0x20 + 0x10 + 0x04 = 0x274. An EAV in field 2's blanking has all
    // three set and gives 0x3C4.
    return 0x200 | f << 8 | v << 7 | h << 6 | (v ^ h) << 5 | (f ^ h) << 4 | (f ^ v) << 3 | (f ^ v ^ h) << 2;
}

TEST(SdiFrameProps, EveryStandardHasTheLineStructureOfItsStandard)
{
    for (const HandStd& s : HandTable())
    {
        SCOPED_TRACE(testing::Message() << s.m_Code << "/" << s.m_Variant);
        const KyVideoStandard std{s.m_Code, s.m_Variant};
        SdiFrameProps props;
        // The second argument is the audio rate code; 1 stands for 48 kHz.
        ASSERT_TRUE(props.Init(std, 1));
        const bool interlaced = s.m_F2Start != 0;
        EXPECT_EQ(s.m_Lines, props.m_NumLines);
        EXPECT_EQ(interlaced, props.m_IsInterlaced);
        EXPECT_EQ(s.m_F1Start, props.FieldStartLine(1));
        EXPECT_EQ(s.m_F1End, props.FieldEndLine(1));
        EXPECT_EQ(s.m_F1Act, props.FieldActVidStartLine(1));
        EXPECT_EQ(s.m_F1ActEnd, props.FieldActVidEndLine(1));
        // For a progressive frame the missing field 2 is reported as -1, except for its first
        // active line, which is 0. The member m_Field2Start checked below holds 0 as well, unlike
        // FieldStartLine(2).
        EXPECT_EQ(interlaced ? s.m_F2Start : -1, props.FieldStartLine(2));
        EXPECT_EQ(interlaced ? s.m_F2End : -1, props.FieldEndLine(2));
        EXPECT_EQ(interlaced ? s.m_F2Act : 0, props.FieldActVidStartLine(2));
        EXPECT_EQ(interlaced ? s.m_F2ActEnd : -1, props.FieldActVidEndLine(2));
        EXPECT_EQ(s.m_F2Start, props.m_Field2Start);
        EXPECT_EQ(s.m_Switch1, props.m_SwitchingLine1);
        EXPECT_EQ(s.m_Switch2, props.m_SwitchingLine2);
        EXPECT_EQ(interlaced ? 2 : 1, props.NumSwitchingLines());
        EXPECT_EQ(s.m_LineSymbols, props.LineNumSymbols());
        EXPECT_EQ(s.m_ActiveSymbols, props.m_NumSymbolsActive);
        EXPECT_EQ(s.m_ActiveSymbols, props.m_NumSymbolsVanc);
        // SD carries one interleaved stream with four-word timing codes. HD has two streams, so
        // SAV is 2 * 4 words; its EAV also carries the line number and CRC, two words each per
        // stream: 2 * 8 = 16.
        const bool sd = s.m_Lines <= 625;
        EXPECT_EQ(sd ? 4 : 8, props.m_NumSymbolsSav);
        EXPECT_EQ(sd ? 4 : 16, props.m_NumSymbolsEav);
        EXPECT_EQ(s.m_RateDen == 1001, props.m_IsFractional);
        EXPECT_EQ(KyFraction(s.m_RateNum, s.m_RateDen), props.FramePerSec());
        // Pictures are fields when interlaced: code 67 has 25 frames and 50 pictures per second.
        EXPECT_EQ(KyFraction(s.m_RateNum * (interlaced ? 2 : 1), s.m_RateDen), props.PicturePerSec());
        // For code 67 this is 540 + 540 = 1080, which leaves 1125 - 1080 = 45 blanking lines. The
        // argument 3 in the calls below asks for the total of both fields.
        const int active = s.m_F1ActEnd - s.m_F1Act + 1 + (interlaced ? s.m_F2ActEnd - s.m_F2Act + 1 : 0);
        EXPECT_EQ(s.m_Lines - active, props.NumVancLines(3));
        EXPECT_EQ(s.m_Lines, props.NumHancLines(3));
        for (int line = 1; line <= s.m_Lines; line++)
        {
            // The assertions end the test at the first wrong line, since one wrong boundary could
            // otherwise report hundreds of lines.
            ASSERT_EQ(HandXyz(s, line, true), props.ComputeStatusWord(line, true)) << line;
            ASSERT_EQ(HandXyz(s, line, false), props.ComputeStatusWord(line, false)) << line;
            ASSERT_EQ(interlaced && line >= s.m_F2Start ? 2 : 1, props.Line2Field(line)) << line;
        }
        // Lines count from 1 to m_NumLines inclusive; one past the end belongs to no field.
        EXPECT_EQ(-1, props.Line2Field(s.m_Lines + 1));

        // The memoryless engine's model agrees in every derived quantity.
        const MxFramePropsSdi mx(std);
        EXPECT_TRUE(props == mx);
        // Both operators are checked because each is a function of its own that could go wrong
        // separately.
        EXPECT_FALSE(props != mx);
    }
}

TEST(SdiFrameProps, SampleRatesAndAudioCadence)
{
    struct Case
    {
        int m_Code;
        long long m_SampleRateNum;
        long long m_SampleRateDen;
        // Audio samples in each successive frame, for one full turn of the cadence.
        std::vector<int> m_Samples;
        // The largest number of samples that can fall on one line.
        int m_MaxPerLine;
        int m_Groups;
    };
    // Samples per frame are 48000 divided by the frame rate. Code 68 gives 48000 * 1001 / 30000 =
    // 1601.6, so five frames share 8008 samples: three of 1602 and two of 1601. Code 86 gives
    // 800.8, or 4004 in five. The maximum per line is mostly the count over the lines rounded up,
    // 1920 / 625 = 3.07 giving 4, but code 57 has 2 where 56 has 1 with the same cadence.
    const Case cases[] = {
        {89, 13500000, 1, {1920}, 4, 4},
        {88, 13500000, 1, {1602, 1601, 1602, 1601, 1602}, 4, 4},
        {67, 74250000, 1, {1920}, 2, 4},
        {68, 74250000000LL, 1001, {1602, 1601, 1602, 1601, 1602}, 2, 4},
        {56, 148500000, 1, {960}, 1, 8},
        {57, 148500000, 1, {960}, 2, 8},
        {86, 74250000000LL, 1001, {801, 800, 801, 801, 801}, 2, 4},
        {70, 74250000000LL, 1001, {2002}, 2, 4},
        {81, 74250000, 1, {2000}, 3, 4},
        {54, 148500000, 1, {800}, 1, 8},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Code);
        SdiFrameProps props;
        ASSERT_TRUE(props.Init(KyVideoStandard{c.m_Code, 0}, 1));
        const KyFraction rate(c.m_SampleRateNum, c.m_SampleRateDen);
        EXPECT_EQ(rate, props.FrameSampleRateHz());
        // Video sample clocks per audio sample, kept as an exact fraction so that no rounding
        // error builds up.
        EXPECT_EQ(rate / KyFraction(48000), props.AudioClockPhaseIncr());
        EXPECT_EQ(KyFraction(48000), props.AudioSampleRateHz());
        // The sizes must agree before the loop uses the expected count to index the library's
        // list.
        ASSERT_EQ(c.m_Samples.size(), props.m_AudioFrameProps.size());
        for (size_t i = 0; i < c.m_Samples.size(); i++)
        {
            EXPECT_EQ(c.m_Samples[i], props.m_AudioFrameProps[i].m_NumSamples) << i;
            EXPECT_EQ(c.m_MaxPerLine, props.m_AudioFrameProps[i].m_MaxSamplesPerLine) << i;
        }
        EXPECT_EQ(c.m_Groups, props.m_MaxAudioGroups);
        // Each audio group has four channels.
        EXPECT_EQ(4 * c.m_Groups, props.m_MaxAudioChannels);
    }
    // 74250000 / 48000 = 1546.875, which reduces to 12375 / 8.
    EXPECT_EQ(KyFraction(12375, 8), [] {
        SdiFrameProps p;
        p.Init(KyVideoStandard{67, 0}, 1);
        return p.AudioClockPhaseIncr();
    }());
}

TEST(SdiFrameProps, RefusalsAndClearedProperties)
{
    SdiFrameProps props;
    // 49 and 90 lie just outside the valid codes 50 to 89.
    for (int code : {-1, 0, 49, 90, 1000})
    {
        EXPECT_FALSE(props.Init(KyVideoStandard{code, 0}, 1)) << code;
        EXPECT_FALSE(props.IsValid());
        EXPECT_EQ(-1, props.m_NumLines);
        // The refused code is not kept; the standard reads -1 like the other cleared values.
        EXPECT_EQ(-1, props.m_VidStd.m_VidStd);
    }
    // Another audio rate code than 48 kHz.
    EXPECT_FALSE(props.Init(KyVideoStandard{89, 0}, 2));
    EXPECT_FALSE(props.IsValid());
    EXPECT_TRUE(props.m_AudioFrameProps.empty());
    // Invalid properties answer -1 (start lines 0).
    EXPECT_EQ(0, props.FieldStartLine(1));
    EXPECT_EQ(-1, props.FieldEndLine(1));
    EXPECT_EQ(0, props.FieldActVidStartLine(1));
    EXPECT_EQ(-1, props.NumVideoLines(1));
    EXPECT_EQ(-1, props.NumVancLines(3));
    EXPECT_EQ(-1, props.NumSwitchingLines());
    EXPECT_EQ(-1, props.Line2Field(1));
    EXPECT_EQ(KyFraction(-1, 1), props.FramePerSec());
    EXPECT_EQ(KyFraction(-1, 1), props.AudioSampleRateHz());
    EXPECT_EQ(KyFraction(-1, 1), SdiFrameProps::FramePerSec(KyVideoStandard{90, 0}));
    // Refused properties equal the model's default state, yet not a valid standard.
    EXPECT_TRUE(props == MxFramePropsSdi());
    EXPECT_FALSE(props == MxFramePropsSdi(KyVideoStandard{89, 0}));
    // Standard variants the SD codes do not have keep the usual picture.
    SdiFrameProps other;
    // Variant 2 goes with code 89; code 88 has just 0 and 1, so Init refuses the pair.
    EXPECT_FALSE(other.Init(KyVideoStandard{88, 2}, 1));
}

// The comparison catches a difference in any one quantity.
TEST(SdiFrameProps, ComparisonSeesEveryDifference)
{
    const KyVideoStandard std{67, 0};
    const MxFramePropsSdi mx(std);
    SdiFrameProps base;
    ASSERT_TRUE(base.Init(std, 1));
    // The unchanged copy must be equal first, or the inequalities below would prove nothing.
    ASSERT_TRUE(base == mx);
    // Each entry disturbs one aspect. The HANC and EAV entry moves two words between them, so the
    // line length stays the same and a comparison of totals alone would miss it.
    const std::vector<std::function<void(SdiFrameProps&)>> changes = {
        [](SdiFrameProps& p) { p.m_SwitchingLine2 = 570; },
        [](SdiFrameProps& p) { p.m_Field2ActStart++; },
        [](SdiFrameProps& p) { p.m_Field1ActEnd--; },
        [](SdiFrameProps& p) { p.m_NumSymbolsHanc += 2; p.m_NumSymbolsEav -= 2; },
        [](SdiFrameProps& p) { p.m_AudioFrameProps[0].m_MaxSamplesPerLine = 3; },
        [](SdiFrameProps& p) { p.m_MaxAudioGroups = 8; },
        [](SdiFrameProps& p) { p.m_IsFractional = true; },
        [](SdiFrameProps& p) { p.m_VidStd.m_VidStd = 77; },
        [](SdiFrameProps& p) { p.m_Field2Start = 563; },
    };
    for (size_t i = 0; i < changes.size(); i++)
    {
        // A fresh copy for each change, so that one difference cannot hide behind an earlier one.
        SdiFrameProps changed = base;
        changes[i](changed);
        EXPECT_FALSE(changed == mx) << i;
    }
    // 1080PsF25 has the geometry of 1080i50 but is another standard.
    SdiFrameProps psf;
    // Unlike the entry above that changes just the code, this object went through Init and is
    // consistent in itself.
    ASSERT_TRUE(psf.Init(KyVideoStandard{77, 0}, 1));
    EXPECT_FALSE(psf == mx);
}

TEST(SdiVideoProps, LinkStandardsPictureAndAgreement)
{
    struct Case
    {
        int m_Code;
        // -1 is a picture on its own link without a 4K mapping; 0 to 3 are the mappings that the
        // 4K codes need.
        int m_LinkStd;
        bool m_Valid;
        int m_Width;
        int m_Height;
        // Counts the 1080-line images that make up the picture, so it is 4 for link standards 2
        // and 3 too.
        int m_Links;
    };
    const Case cases[] = {
        {67, -1, true, 1920, 1080, 1}, {72, -1, true, 1920, 1080, 1}, {85, -1, true, 1280, 720, 1},
        {88, -1, true, 720, 487, 1},   {89, -1, true, 720, 576, 1},   {50, 0, true, 3840, 2160, 4},
        {53, 1, true, 3840, 2160, 4},  {64, 2, true, 3840, 2160, 4},  {54, 3, true, 3840, 2160, 4},
        {50, -1, false, -1, -1, 1},    {67, 0, false, -1, -1, 4},     {50, 4, false, -1, -1, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.m_Code << " on " << c.m_LinkStd);
        SdiVideoProps props;
        EXPECT_EQ(c.m_Valid, props.Init(KyVideoStandard{c.m_Code, 0}, c.m_LinkStd));
        EXPECT_EQ(c.m_Valid, props.IsValid());
        // Size and link count are compared for accepted pairs alone; in the refused rows those
        // columns have no effect.
        if (!c.m_Valid)
            continue;
        EXPECT_EQ(c.m_Width, props.m_Width);
        EXPECT_EQ(c.m_Height, props.m_Height);
        EXPECT_EQ(c.m_Links, props.NumLinks());
    }
    EXPECT_EQ(512, [] {
        SdiVideoProps p;
        p.Init(KyVideoStandard{88, 1}, -1);
        return p.m_Height;
    }());

    // Every standard on every link standard it takes agrees with the
    // memoryless engine's standard properties.
    int compared = 0;
    // Every code is tried with every link standard, and Init itself decides which pairs exist.
    for (int code = 50; code <= 89; code++)
        for (int linkStd = -1; linkStd <= 3; linkStd++)
        {
            SdiVideoProps props;
            if (!props.Init(KyVideoStandard{code, 0}, linkStd))
                continue;
            const MxVidStdPropsSdi mx(KyVideoStandard{code, 0}, linkStd);
            EXPECT_TRUE(props == mx) << code << " on " << linkStd;
            compared++;
            // Another link standard of the same 4K picture differs.
            if (linkStd >= 0)
            {
                // The modulo wraps 3 round to 0, so the other link standard is again one of the
                // four.
                EXPECT_FALSE(props == MxVidStdPropsSdi(KyVideoStandard{code, 0}, (linkStd + 1) % 4));
            }
        }
    // Guards against a loop that skips too much. Codes 50 to 55 and 62 to 66 are 11 that take four
    // link standards each; 56 to 61 and 67 to 89 are 29 that take just -1. That makes 73 pairs.
    EXPECT_EQ(11 * 4 + 29, compared);
    // The loop above used variant 0 throughout, so the taller SD pictures are compared here.
    for (const KyVideoStandard std : {KyVideoStandard{88, 1}, KyVideoStandard{89, 2}})
    {
        SdiVideoProps props;
        ASSERT_TRUE(props.Init(std, -1));
        EXPECT_TRUE(props == MxVidStdPropsSdi(std, -1));
    }
    SdiVideoProps cleared;
    cleared.Init(KyVideoStandard{50, 2}, 2);
    cleared.Clear();
    EXPECT_FALSE(cleared.IsValid());
    // Clear drops the standard but leaves the link standard as it was set.
    EXPECT_EQ(2, cleared.m_LinkStd);
}

// SDI rates: 270 Mb/s, 1.485 Gb/s (and /1.001), 2.97, 5.94 and 11.88 Gb/s.
TEST(HdSdiUtil, RateClassesCarryTheLineRate)
{
    // The position in this array is the class number that SdiRateFromVidStd returns.
    const KyFraction classRate[5] = {KyFraction(270000000), KyFraction(1485000000), KyFraction(2970000000LL),
                                     KyFraction(5940000000LL), KyFraction(11880000000LL)};
    struct Link
    {
        int m_Code;
        int m_LinkStd;
        int m_Class;
    };
    std::vector<Link> links;
    // These full-rate 1080-line codes need class 2 on a single link.
    for (int code = 56; code <= 61; code++)
        links.push_back({code, -1, 2});
    for (int code = 67; code <= 87; code++)
        links.push_back({code, -1, 1});
    links.push_back({88, -1, 0});
    links.push_back({89, -1, 0});
    // Four links carry a quarter each at class 2, while link standard 3 puts the whole picture on
    // one link of class 4.
    for (int code : {50, 51, 52, 53, 54, 55})
    {
        links.push_back({code, 0, 2});
        links.push_back({code, 1, 2});
        links.push_back({code, 3, 4});
    }
    // At half the frame rate each step is one class lower: class 1 on four links, class 3 on one.
    for (int code : {62, 63, 64, 65, 66})
    {
        links.push_back({code, 0, 1});
        links.push_back({code, 1, 1});
        links.push_back({code, 2, 3});
    }
    const HandStd* hand = nullptr;
    // Kept in a variable because hand points into it during the loop.
    const std::vector<HandStd> table = HandTable();
    for (const Link& l : links)
    {
        SCOPED_TRACE(testing::Message() << l.m_Code << " on " << l.m_LinkStd);
        const KyVideoStandard std{l.m_Code, 0};
        EXPECT_EQ(l.m_Class, HdSdiUtil::SdiRateFromVidStd(std, l.m_LinkStd));
        for (const HandStd& h : table)
            if (h.m_Code == l.m_Code && h.m_Variant == 0)
                hand = &h;
        ASSERT_NE(nullptr, hand);
        // Number of 1080-line images in the picture; the next line counts the cables they travel
        // on.
        const int logical = l.m_LinkStd == -1 ? 1 : 4;
        const int physical = l.m_LinkStd == 0 || l.m_LinkStd == 1 ? 4 : 1;
        // Words per frame times 10 bits, times the frame rate, shared over the cables. Code 50 on
        // link standard 3 gives 5280 * 1125 * 10 * 4 * 50 = 11.88 Gb/s; on link standard 0 the
        // same total is divided by 4, 2.97 Gb/s each.
        const KyFraction rate = KyFraction(static_cast<long long>(hand->m_LineSymbols) * hand->m_Lines * 10 * logical)
            * KyFraction(hand->m_RateNum, hand->m_RateDen) / KyFraction(physical);
        // SD is 270 Mb/s at both rates; the others run 1000/1001 slower at x/1001 rates.
        const KyFraction expected = hand->m_RateDen == 1001 && l.m_Class != 0
            ? classRate[l.m_Class] / KyFraction(1001, 1000) : classRate[l.m_Class];
        EXPECT_EQ(expected, rate);
        // The same with the library's frame properties.
        SdiVideoProps props;
        ASSERT_TRUE(props.Init(std, l.m_LinkStd));
        // The library's sample rate counts one stream, so 20 stands for two words of 10 bits:
        // 148500000 * 20 = 2.97 Gb/s for code 56.
        EXPECT_EQ(expected, props.m_FrameProps.FrameSampleRateHz() * KyFraction(20 * logical, physical));
    }
    // Four refusals: an HD code with a 4K link standard, a 4K code without one, an unknown code,
    // and a link standard past the last.
    EXPECT_EQ(-1, HdSdiUtil::SdiRateFromVidStd(KyVideoStandard{67, 0}, 0));
    EXPECT_EQ(-1, HdSdiUtil::SdiRateFromVidStd(KyVideoStandard{50, 0}, -1));
    EXPECT_EQ(-1, HdSdiUtil::SdiRateFromVidStd(KyVideoStandard{90, 0}, -1));
    EXPECT_EQ(-1, HdSdiUtil::SdiRateFromVidStd(KyVideoStandard{54, 0}, 4));
}

// ST 352 bytes 1, 2 and 4 (byte 3, aspect ratio and sampling, stays 0).
TEST(HdSdiUtil, PayloadIdentifiersOfTheStandards)
{
    struct Case
    {
        const char* m_What;
        int m_Code;
        int m_LinkStd;
        // Index of the link from 0, or -1 where the picture has a single link.
        int m_Link;
        bool m_Second;
        unsigned char m_Bytes[4];
        // The link standard expected when the identifier is read back.
        int m_BackLinkStd;
    };
    // Byte 4 shows the link in its upper bits: on the quad rows link 2 gives 2 << 6 | 1 = 0x81 and
    // link 3 gives 0xC1. On the level B quad row each link has two streams, so link 1, stream 2 is
    // number 1 * 2 + 1 = 3 and gives 3 << 5 | 1 = 0x61.
    const Case cases[] = {
        {"1080i59.94", 68, -1, -1, false, {0x85, 0x06, 0x00, 0x01}, -1},
        {"1080i50", 67, -1, -1, false, {0x85, 0x05, 0x00, 0x01}, -1},
        {"1080i60", 69, -1, -1, false, {0x85, 0x07, 0x00, 0x01}, -1},
        {"1080p25", 72, -1, -1, false, {0x85, 0xC5, 0x00, 0x01}, -1},
        {"1080p23.98", 70, -1, -1, false, {0x85, 0xC2, 0x00, 0x01}, -1},
        {"1080PsF25", 77, -1, -1, false, {0x85, 0x45, 0x00, 0x01}, -1},
        {"1080PsF24", 76, -1, -1, false, {0x85, 0x43, 0x00, 0x01}, -1},
        {"1080p50 level A", 56, -1, -1, false, {0x89, 0xC9, 0x00, 0x01}, -1},
        {"1080p60 level A", 60, -1, -1, false, {0x89, 0xCB, 0x00, 0x01}, -1},
        {"1080p59.94 level B", 59, -1, -1, false, {0x8A, 0x4A, 0x00, 0x01}, -1},
        {"1080p59.94 level B, stream 2", 59, -1, -1, true, {0x8A, 0x4A, 0x00, 0x41}, -1},
        {"625i", 89, -1, -1, false, {0x81, 0x05, 0x00, 0x01}, -1},
        {"525i", 88, -1, -1, false, {0x81, 0x06, 0x00, 0x01}, -1},
        {"720p50", 85, -1, -1, false, {0x84, 0x49, 0x00, 0x01}, -1},
        {"720p59.94", 86, -1, -1, false, {0x84, 0x4A, 0x00, 0x01}, -1},
        {"2160p50 quad 2SI link 0", 50, 0, 0, false, {0x97, 0xC9, 0x00, 0x01}, 0},
        {"2160p50 quad 2SI link 2", 50, 0, 2, false, {0x97, 0xC9, 0x00, 0x81}, 0},
        {"2160p25 quad link 3", 64, 0, 3, false, {0x97, 0xC5, 0x00, 0xC1}, 0},
        {"2160p50 level B quad link 1, stream 2", 51, 0, 1, true, {0x98, 0x49, 0x00, 0x61}, 0},
        {"2160p50 12G", 50, 3, -1, false, {0xCE, 0xC9, 0x00, 0x01}, 3},
        {"2160p60 12G", 54, 3, -1, false, {0xCE, 0xCB, 0x00, 0x01}, 3},
        {"2160p25 6G", 64, 2, -1, false, {0xC0, 0xC5, 0x00, 0x01}, 2},
        {"2160p29.97 6G", 65, 2, -1, false, {0xC0, 0xC6, 0x00, 0x01}, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_What);
        const unsigned vpid =
            static_cast<unsigned>(HdSdiUtil::ComputeVpid(KyVideoStandard{c.m_Code, 0}, c.m_LinkStd, c.m_Link, c.m_Second));
        // Byte 1 is the lowest byte of the integer, so 1080i50 with 85 05 00 01 is the value
        // 0x01000585.
        for (int b = 0; b < 4; b++)
            EXPECT_EQ(c.m_Bytes[b], (vpid >> (8 * b)) & 0xFF) << "byte " << b + 1;
        // The identifier names the standard and link standard again.
        const MxVidStdPropsSdi back = MxVidStdPropsSdi::FromSmpte352(static_cast<int>(vpid));
        EXPECT_EQ(c.m_Code, back.m_VidStd.m_VidStd);
        EXPECT_EQ(c.m_BackLinkStd, back.m_LinkStd);
        EXPECT_EQ(10, KyMxSmpte352(static_cast<int>(vpid)).GetBitDepth());
    }
    // An unknown standard leaves the first three bytes 0; byte 4 still has the 0x01 seen in the
    // rows above.
    EXPECT_EQ(0x01000000, HdSdiUtil::ComputeVpid(KyVideoStandard{49, 0}, -1, -1, false));
}

TEST(HdSdiUtil, AudioChannelHelpers)
{
    // The input is a bit value and not a number of a channel: 1, 2, 4 and 8 give 0 to 3. Zero and
    // values with several bits set give -1.
    const int index[9] = {-1, 0, 1, -1, 2, -1, -1, -1, 3};
    for (int bit = 0; bit <= 8; bit++)
        EXPECT_EQ(index[bit], HdSdiUtil::AudioChannel2Idx(bit)) << bit;
    // 16 is a single bit too, but lies past the four channels of a group.
    EXPECT_EQ(-1, HdSdiUtil::AudioChannel2Idx(16));
    EXPECT_EQ(-1, HdSdiUtil::AudioChannel2Idx(-1));
    // The number of bits set in the mask, for each of the 16 ways to choose from four channels:
    // mask 11 is 8 + 2 + 1 and gives 3.
    const int counts[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
    for (int mask = 0; mask < 16; mask++)
        EXPECT_EQ(counts[mask], HdSdiUtil::CountNumAudioChannel(mask)) << mask;
}

} // namespace
