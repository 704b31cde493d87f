// Tests of the SDI frame geometry and the video-standard properties.
#include "Util/MxVidStdPropsSdi.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// One expected result per video standard: the code is passed with variant 0, and the other fields
// are compared with what MxFramePropsSdi reports for it.
struct StandardRow
{
    int m_Code;
    int m_FpsNum;
    int m_FpsDen;
    // Smaller than the whole line by a fixed amount per picture width: 5280 - 1416 and 4400 - 536
    // both leave 3864 symbols, which is 1920 pixels of 2 symbols plus 24.
    int m_Hanc;
    int m_Line;
    int m_Lines;
    // Holds 2 for the PsF rows 75 to 79 as well, because IsInterlaced() is expected to be true for
    // them too.
    int m_Fields;
    int m_Groups;
    // Audio samples per frame, one element for each frame of the repeating sequence.
    std::vector<int> m_Samples;
    // 48000 samples per second divided by the line rate, rounded up: 750 lines at 24 Hz are 18000
    // lines per second, so 2.67 becomes 3. The level B rows 57, 59 and 61 hold 2 although this
    // division gives 1.
    int m_PerLine;
};

// At 60000/1001 Hz a frame lasts 800.8 samples of 48 kHz audio, so only five frames hold a whole
// number: 4 * 801 + 800 = 4004.
const std::vector<int> C5994 = {801, 800, 801, 801, 801};
// The same at 30000/1001 Hz: 1601.6 samples per frame, and 3 * 1602 + 2 * 1601 = 8008 in five
// frames.
const std::vector<int> C2997 = {1602, 1601, 1602, 1601, 1602};

// The codes run from 50 to 89 without a gap. The 24000/1001 Hz rows need one audio element only,
// since 48000 * 1001 / 24000 is exactly 2002.
const StandardRow ROWS[] = {
    {50, 50, 1, 1416, 5280, 1125, 1, 8, {960}, 1},
    {51, 50, 1, 1416, 5280, 1125, 1, 8, {960}, 1},
    {52, 60000, 1001, 536, 4400, 1125, 1, 8, C5994, 1},
    {53, 60000, 1001, 536, 4400, 1125, 1, 8, C5994, 1},
    {54, 60, 1, 536, 4400, 1125, 1, 8, {800}, 1},
    {55, 60, 1, 536, 4400, 1125, 1, 8, {800}, 1},
    {56, 50, 1, 1416, 5280, 1125, 1, 8, {960}, 1},
    {57, 50, 1, 1416, 5280, 1125, 1, 8, {960}, 2},
    {58, 60000, 1001, 536, 4400, 1125, 1, 8, C5994, 1},
    {59, 60000, 1001, 536, 4400, 1125, 1, 8, C5994, 2},
    {60, 60, 1, 536, 4400, 1125, 1, 8, {800}, 1},
    {61, 60, 1, 536, 4400, 1125, 1, 8, {800}, 2},
    {62, 24000, 1001, 1636, 5500, 1125, 1, 4, {2002}, 2},
    {63, 24, 1, 1636, 5500, 1125, 1, 4, {2000}, 2},
    {64, 25, 1, 1416, 5280, 1125, 1, 4, {1920}, 2},
    {65, 30000, 1001, 536, 4400, 1125, 1, 4, C2997, 2},
    {66, 30, 1, 536, 4400, 1125, 1, 4, {1600}, 2},
    {67, 25, 1, 1416, 5280, 1125, 2, 4, {1920}, 2},
    {68, 30000, 1001, 536, 4400, 1125, 2, 4, C2997, 2},
    {69, 30, 1, 536, 4400, 1125, 2, 4, {1600}, 2},
    {70, 24000, 1001, 1636, 5500, 1125, 1, 4, {2002}, 2},
    {71, 24, 1, 1636, 5500, 1125, 1, 4, {2000}, 2},
    {72, 25, 1, 1416, 5280, 1125, 1, 4, {1920}, 2},
    {73, 30000, 1001, 536, 4400, 1125, 1, 4, C2997, 2},
    {74, 30, 1, 536, 4400, 1125, 1, 4, {1600}, 2},
    {75, 24000, 1001, 1636, 5500, 1125, 2, 4, {2002}, 2},
    {76, 24, 1, 1636, 5500, 1125, 2, 4, {2000}, 2},
    {77, 25, 1, 1416, 5280, 1125, 2, 4, {1920}, 2},
    {78, 30000, 1001, 536, 4400, 1125, 2, 4, C2997, 2},
    {79, 30, 1, 536, 4400, 1125, 2, 4, {1600}, 2},
    {80, 24000, 1001, 5666, 8250, 750, 1, 4, {2002}, 3},
    {81, 24, 1, 5666, 8250, 750, 1, 4, {2000}, 3},
    {82, 25, 1, 5336, 7920, 750, 1, 4, {1920}, 3},
    {83, 30000, 1001, 4016, 6600, 750, 1, 4, C2997, 3},
    {84, 30, 1, 4016, 6600, 750, 1, 4, {1600}, 3},
    {85, 50, 1, 1376, 3960, 750, 1, 4, {960}, 2},
    {86, 60000, 1001, 716, 3300, 750, 1, 4, C5994, 2},
    {87, 60, 1, 716, 3300, 750, 1, 4, {800}, 2},
    {88, 30000, 1001, 268, 1716, 525, 2, 4, C2997, 4},
    {89, 25, 1, 280, 1728, 625, 2, 4, {1920}, 4},
};

TEST(MxFramePropsSdi, EveryStandardHasItsGeometryRateAndAudio)
{
    for (const StandardRow& row : ROWS)
    {
        SCOPED_TRACE(row.m_Code);
        const MxFramePropsSdi props(KyVideoStandard{row.m_Code, 0});
        // An invalid row ends the whole test here, because the properties read below would have no
        // meaning for it.
        ASSERT_TRUE(props.IsValid());
        EXPECT_EQ(row.m_FpsNum, props.m_Fps.m_Num);
        EXPECT_EQ(row.m_FpsDen, props.m_Fps.m_Den);
        EXPECT_EQ(row.m_FpsDen == 1001, props.IsFractional());
        EXPECT_EQ(row.m_Hanc, props.LineNumSymbolsHanc(false));
        EXPECT_EQ(row.m_Line, props.LineNumSymbols());
        EXPECT_EQ(row.m_Lines, props.NumLines());
        EXPECT_EQ(row.m_Lines * row.m_Line, props.FrameNumSymbols());
        EXPECT_EQ(row.m_Fields == 2, props.IsInterlaced());
        // There is one switching line per field, so the field count serves as the expected value.
        EXPECT_EQ(row.m_Fields, props.NumSwitchingLines());
        EXPECT_EQ(row.m_Groups, props.m_AudioProps.m_NumAudioGroups);
        EXPECT_EQ(row.m_Groups * 4, props.m_AudioProps.m_NumAudioChannels);
        // Must stop the test on a mismatch, since the loop below indexes both sequences with the
        // same i.
        ASSERT_EQ(row.m_Samples.size(), props.m_AudioProps.m_FrameSeq.size());
        for (size_t i = 0; i < row.m_Samples.size(); i++)
        {
            EXPECT_EQ(row.m_Samples[i], props.m_AudioProps.m_FrameSeq[i].m_NumSamples);
            EXPECT_EQ(row.m_PerLine, props.m_AudioProps.m_FrameSeq[i].m_MaxSamplesPerLine);
        }
        // The classes are stated as code ranges and not as table columns, so a new row also needs
        // these conditions checked.
        const bool is4k = (row.m_Code >= 50 && row.m_Code <= 55)
            || (row.m_Code >= 62 && row.m_Code <= 66);
        EXPECT_EQ(is4k, props.Is4k());
        EXPECT_EQ(row.m_Code >= 56 && row.m_Code <= 61, props.Is3g());
        EXPECT_EQ(row.m_Code == 57 || row.m_Code == 59 || row.m_Code == 61, props.Is3gLevelB());
        EXPECT_EQ(row.m_Code >= 75 && row.m_Code <= 79, props.IsPsF());
        EXPECT_EQ(row.m_Code >= 88, props.IsSd());
        EXPECT_EQ(row.m_Code < 88, props.IsHd());
        // Frame period in whole nanoseconds, rounded up.
        const long long period = (1000000000LL * row.m_FpsDen + row.m_FpsNum - 1) / row.m_FpsNum;
        // Code 52 gives 1001000000000 / 60000 = 16683333.3, so 16683334 is expected; code 50
        // divides evenly to 20000000.
        EXPECT_EQ(period, props.m_FramePeriodNs);
    }
}

TEST(MxFramePropsSdi, InvalidStandardsGiveInvalidProperties)
{
    // Besides codes outside the range, this holds good codes with a variant they do not have: 88
    // is used elsewhere with variants 0 and 1, and 89 with 0 and 2.
    const KyVideoStandard invalid[] = {{-1, 0}, {49, 0}, {90, 0}, {1000, 0}, {70, 1},
                                       {88, 2}, {89, 1}};
    for (const KyVideoStandard& vidStd : invalid)
    {
        const MxFramePropsSdi props(vidStd);
        EXPECT_FALSE(props.IsValid()) << vidStd.m_VidStd << "/" << vidStd.m_Variant;
        EXPECT_FALSE(props.IsInterlaced());
        // Queries on an invalid object answer with -1 or the fraction -1/1, so callers can tell
        // the failure from a real value.
        EXPECT_EQ(-1, props.Line2Field(1));
        EXPECT_EQ(KyFraction(-1, 1), props.FrameSampleRateHz());
        EXPECT_EQ(KyFraction(-1, 1), props.AudioClockPhaseIncr());
    }
}

TEST(MxFramePropsSdi, InterlacedFieldsAndLineKinds)
{
    const MxFramePropsSdi props(KyVideoStandard{67, 0});  // 1080I50
    EXPECT_EQ(1125, props.NumLines());
    // The argument 3 asks for the whole frame, 1 or 2 for a single field: 540 + 540 = 1080, and
    // 1125 - 1080 leaves the 45 VANC lines.
    EXPECT_EQ(1080, props.NumLinesVideo(3));
    EXPECT_EQ(540, props.NumLinesVideo(2));
    EXPECT_EQ(45, props.NumLinesVanc(3));
    EXPECT_EQ(2, props.NumSwitchingLines());
    EXPECT_EQ(1, props.Line2Field(563));
    EXPECT_EQ(2, props.Line2Field(564));
    EXPECT_EQ(2, props.Line2Field(0));
    EXPECT_EQ(-1, props.Line2Field(1126));
    EXPECT_TRUE(props.IsVancLine(561));
    EXPECT_FALSE(props.IsVancLine(21));
    EXPECT_FALSE(props.IsVancLine(2000));
    EXPECT_TRUE(props.IsVideoLine(584));
    EXPECT_TRUE(props.IsSwitchingLine(569));
    EXPECT_EQ(564, props.FieldStartLine(2));
    // Field 2 has its 540 video lines from 584 to 1123, both included.
    EXPECT_EQ(1123, props.FieldVideoEndLine(2));
    EXPECT_EQ(-1, props.FieldStartLine(3));
    // Counts words of two symbols: 5280 / 2 * 1125 lines * 25 frames = 74250000.
    EXPECT_EQ(KyFraction(74250000), props.FrameSampleRateHz());
    // Word clocks of one stream per 48 kHz sample: 74.25 MHz / 48 kHz.
    EXPECT_EQ(KyFraction(12375, 8), props.AudioClockPhaseIncr());
    // Both parts are checked on their own so that the fraction must be in lowest terms:
    // 74250000/48000 reduced by 6000.
    EXPECT_EQ(12375, props.AudioClockPhaseIncr().m_Num);
    EXPECT_EQ(8, props.AudioClockPhaseIncr().m_Den);

    const MxFramePropsSdi progressive(KyVideoStandard{72, 0});
    // For a field that a progressive frame lacks, the start line is -1 but the line count is 0.
    EXPECT_EQ(-1, progressive.FieldStartLine(2));
    EXPECT_EQ(0, progressive.NumLinesVideo(2));
    EXPECT_EQ(1080, progressive.NumLinesVideo(3));
}

TEST(MxFramePropsSdi, TimingReferenceStatusWords)
{
    const MxFramePropsSdi props(KyVideoStandard{67, 0});
    const struct
    {
        int m_Line;
        int m_Sav;
        int m_Eav;
    } cases[] = {{21, 0x200, 0x274}, {1124, 0x3B0, 0x3C4}, {600, 0x31C, 0x368}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.m_Sav, props.ComputeStatusWord(c.m_Line, false)) << c.m_Line;
        EXPECT_EQ(c.m_Eav, props.ComputeStatusWord(c.m_Line, true)) << c.m_Line;
    }
}

TEST(MxFramePropsSdi, StandardDefinitionVariantsMoveTheActiveLines)
{
    EXPECT_EQ(487, MxFramePropsSdi(KyVideoStandard{88, 0}).NumLinesVideo(3));
    EXPECT_EQ(512, MxFramePropsSdi(KyVideoStandard{88, 1}).NumLinesVideo(3));
    EXPECT_EQ(576, MxFramePropsSdi(KyVideoStandard{89, 0}).NumLinesVideo(3));
    const MxFramePropsSdi tall(KyVideoStandard{89, 2});
    EXPECT_EQ(608, tall.NumLinesVideo(3));
    EXPECT_EQ(320, tall.FieldVideoStartLine(2));
    // 1728 / 2 words * 625 lines * 25 frames = 13500000; the variant changes the active lines but
    // not this rate.
    EXPECT_EQ(KyFraction(13500000), tall.FrameSampleRateHz());
}

TEST(MxFramePropsSdi, FailingInitKeepsTheGeometry)
{
    MxFramePropsSdi props(KyVideoStandard{72, 0});
    EXPECT_FALSE(props.Init(KyVideoStandard{1000, 0}));
    EXPECT_FALSE(props.IsValid());
    // The line count of standard 72 survives the failed call, while the blanking counts drop to 0.
    // Callers therefore have to test IsValid() and not the line count.
    EXPECT_EQ(1125, props.NumLines());
    EXPECT_EQ(0, props.NumLinesHanc());
    EXPECT_EQ(0, props.NumLinesVanc(3));
}

TEST(MxVidStdPropsSdi, FourKNeedsALinkStandard)
{
    const MxVidStdPropsSdi none(KyVideoStandard{50, 0}, -1);
    EXPECT_FALSE(none.IsValid());
    const MxVidStdPropsSdi quad(KyVideoStandard{50, 0}, 0);
    ASSERT_TRUE(quad.IsValid());
    EXPECT_EQ(4, quad.NumLogicalLinks());
    EXPECT_EQ(4, quad.NumPhysicalLinks());
    EXPECT_TRUE(quad.Is4k_2SI());
    // m_FrameProps describes one link and not the 4K picture: 50 is carried as 56, and 64 below as
    // 72. IsVidStd() still compares with the 4K code.
    EXPECT_EQ(56, quad.m_FrameProps.m_VidStd.m_VidStd);
    EXPECT_TRUE(quad.m_FrameProps.Is3g());
    const MxVidStdPropsSdi square(KyVideoStandard{64, 0}, 1);
    EXPECT_TRUE(square.Is4k_SquareDivision());
    EXPECT_EQ(72, square.m_FrameProps.m_VidStd.m_VidStd);
    // Link standard 3 puts the four logical links on one physical link, so the two counts differ.
    const MxVidStdPropsSdi single(KyVideoStandard{50, 0}, 3);
    EXPECT_EQ(4, single.NumLogicalLinks());
    EXPECT_EQ(1, single.NumPhysicalLinks());
    EXPECT_TRUE(single.IsLinkStd(3));
    EXPECT_TRUE(single.IsVidStd(50));

    // Outside 4K, -1 stands for no link standard and is valid; a link standard of 4 makes the same
    // video standard invalid.
    const MxVidStdPropsSdi hd(KyVideoStandard{67, 0}, -1);
    EXPECT_TRUE(hd.IsValid());
    EXPECT_EQ(1, hd.NumLogicalLinks());
    EXPECT_FALSE(MxVidStdPropsSdi(KyVideoStandard{67, 0}, 4).IsValid());
    EXPECT_FALSE(MxVidStdPropsSdi(KyVideoStandard{-1, 0}, -1).IsValid());
}

} // namespace
