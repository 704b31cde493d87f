// Tests of the transfer-parameter records, the matrix DMA setup made from an
// ancillary record, and the frame buffer's line validation.
#include "Matrix/FrameBufImpl.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(KyFrameBufTrParsTest, RecordsKeepTheirDefaultsAndCloneEveryMember)
{
    // Never given SetCommon: frame, lines and buffer keep their presets.
    KyFrameBufTrParsVideo video(1, 1, -1, 0);
    EXPECT_EQ(-1, video.m_Frame);
    EXPECT_EQ(-1, video.m_StartLine);
    EXPECT_EQ(-1, video.m_NumLines);
    EXPECT_EQ(nullptr, video.m_pBuf);
    EXPECT_EQ(0, video.m_BufSize);
    EXPECT_EQ(KyFrameBufTrPars::PARS_VIDEO, video.m_ParsType);

    alignas(32) unsigned char data[64];
    video.SetCommon(9, data, 64, 64, 3, 7);
    video.m_Stride = 32;
    // Clone returns a new object through the base pointer, owned by the caller. The cast below
    // proves that the derived type survived, without which m_Stride would be lost.
    std::unique_ptr<KyFrameBufTrPars> copy(video.Clone());
    auto* clone = dynamic_cast<KyFrameBufTrParsVideo*>(copy.get());
    ASSERT_NE(nullptr, clone);
    EXPECT_EQ(9, clone->m_Frame);
    EXPECT_EQ(data, clone->m_pBuf);
    EXPECT_EQ(64, clone->m_DataFormat);
    EXPECT_EQ(3, clone->m_StartLine);
    EXPECT_EQ(7, clone->m_NumLines);
    EXPECT_EQ(32, clone->m_Stride);

    KyFrameBufTrParsAnc anc(4, 2);
    anc.SetCommon(5, data, 64, 128, 10, 2);
    // Building the newer record from the older one carries over the common members and the
    // ancillary type and stream, but the record type becomes PARS_ANC2. What the older record
    // lacks gets defaults: no alternative format, no auxiliary buffer, extra size 0.
    KyFrameBufTrParsAnc2 anc2(anc);
    EXPECT_EQ(KyFrameBufTrPars::PARS_ANC2, anc2.m_ParsType);
    EXPECT_EQ(5, anc2.m_Frame);
    EXPECT_EQ(10, anc2.m_StartLine);
    EXPECT_EQ(4, anc2.m_AncType);
    EXPECT_EQ(2, anc2.m_Stream);
    EXPECT_FALSE(anc2.m_AltFormat);
    EXPECT_EQ(nullptr, anc2.m_pAux);
    EXPECT_EQ(0, anc2.m_ExtraSize);
    // The source is a temporary that dies at the end of this statement, so the clone must stand on
    // its own.
    std::unique_ptr<KyFrameBufTrPars> raw(KyFrameBufTrParsRaw(0, -1).Clone());
    EXPECT_EQ(KyFrameBufTrPars::PARS_RAW, raw->m_ParsType);
}

TEST(KyFrameBufTrParsTest, SetupOfAnAncillaryRecord)
{
    // Ancillary type 2 gives transfer type 1 and 4 gives 2; the other types tried, 3 and 0, both
    // give 0.
    const struct
    {
        int m_AncType;
        int m_TrType;
    } cases[] = {{2, 1}, {4, 2}, {3, 0}, {0, 0}};
    for (const auto& c : cases)
    {
        KyFrameBufTrParsAnc2 pars(c.m_AncType, 1, false);
        pars.SetCommon(77, nullptr, 0, 64, 8, 4);
        KyMatrixMemTrSetup setup;
        // Frame, lines, format and stream come from the record and 200 goes to m_Extra. Mode 0,
        // scaling 1 and stride -1 are expected for each type in the table.
        setup.Init(pars, 200);
        EXPECT_EQ(c.m_TrType, setup.m_TrType) << c.m_AncType;
        EXPECT_EQ(77, setup.m_Frame);
        EXPECT_EQ(8, setup.m_StartLine);
        EXPECT_EQ(4, setup.m_NumLines);
        EXPECT_EQ(64, setup.m_DataFormat);
        EXPECT_EQ(0, setup.m_Mode);
        EXPECT_EQ(1, setup.m_Scaling);
        EXPECT_EQ(1, setup.m_Stream);
        EXPECT_EQ(-1, setup.m_Stride);
        EXPECT_EQ(200, setup.m_Extra);
    }
}

// The line validation on the geometry of a standard, without a device.
class FrameBufLinesTest : public ::testing::Test
{
protected:
    // Returns void because ASSERT_EQ leaves the function with a plain return.
    void Use(int vidStd)
    {
        KyVideoStandard standard;
        standard.m_VidStd = vidStd;
        ASSERT_EQ(NURVO_OK, m_Buffer.SetVidStd(standard, 0, true));
    }
    FrameBufImpl m_Buffer;
};

TEST_F(FrameBufLinesTest, LineRangesOfEveryArea)
{
    enum { F = FrameBufImpl::NUMBERING_FRAME, L = FrameBufImpl::NUMBERING_FIELD };
    enum { FRAME = FrameBufImpl::AREA_FRAME, HANC = FrameBufImpl::AREA_HANC, VANC = FrameBufImpl::AREA_VANC,
           VIDEO = FrameBufImpl::AREA_VIDEO };
    const struct
    {
        int m_VidStd;
        int m_Area, m_Numbering, m_Fields;
        int m_Start, m_Count;
        NURVO_RESULT m_Result;
        int m_OutStart, m_OutCount;
    } cases[] = {
        // 1080i50: field 1 lines 1-563 (video 21-560), field 2 564-1125 (584-1123).
        {67, VIDEO, L, 2, 1, -1, NURVO_OK, 584, 540},
        {67, VIDEO, L, 1, 1, -1, NURVO_OK, 21, 540},
        {67, VIDEO, L, 1, 10, 0, NURVO_E_INVALID_LINE, 30, 0},
        {67, VIDEO, L, 1, 540, 2, NURVO_E_INVALID_LINE, 560, 2},
        {67, VIDEO, L, 2, 541, 1, NURVO_E_INVALID_LINE, 541, 1},
        {67, FRAME, F, 3, 1, -1, NURVO_OK, 1, 1125},
        {67, FRAME, F, 3, 1120, 10, NURVO_E_INVALID_LINE, 1120, 10},
        {67, FRAME, F, 3, 1126, 1, NURVO_E_INVALID_LINE, 1126, 1},
        {67, HANC, L, 2, 1, -1, NURVO_OK, 564, 562},
        // VANC: the lines before and after a field's video, one field at a time.
        {67, VANC, F, 3, 1, -1, NURVO_OK, 1, 20},
        {67, VANC, F, 1, 561, -1, NURVO_OK, 561, 3},
        // Both fields: from after field 1's video the area runs on to field 2's.
        {67, VANC, F, 3, 561, -1, NURVO_E_INVALID_LINE, 561, 23},
        {67, VANC, F, 3, 561, 10, NURVO_E_INVALID_LINE, 561, 10},
        {67, VANC, F, 3, 100, 1, NURVO_E_INVALID_LINE, 100, 1},
        {67, VANC, F, 2, 564, -1, NURVO_OK, 564, 20},
        // 1080p50: a video record of field 2 is field 1's video.
        {56, VIDEO, L, 2, 1, -1, NURVO_OK, 42, 1080},
        {56, FRAME, F, 3, 1, -1, NURVO_OK, 1, 1125},
        // 625i50: field 2 video 336-623.
        {89, VIDEO, L, 2, 1, -1, NURVO_OK, 336, 288},
    };
    for (const auto& c : cases)
    {
        // The buffer is shared by the rows, so the geometry is set anew for each one.
        Use(c.m_VidStd);
        // Both calls write their results back through these, hence copies of the constant row.
        int start = c.m_Start, count = c.m_Count;
        NURVO_RESULT result = m_Buffer.ValidateStartLine(start, c.m_Numbering, c.m_Area, c.m_Fields);
        if (result == NURVO_OK)
            result = m_Buffer.ValidateNumLines(start, count, c.m_Area, c.m_Fields);
        EXPECT_EQ(c.m_Result, result) << c.m_VidStd << " area " << c.m_Area << " start " << c.m_Start;
        EXPECT_EQ(c.m_OutStart, start) << c.m_VidStd << " area " << c.m_Area << " start " << c.m_Start;
        EXPECT_EQ(c.m_OutCount, count) << c.m_VidStd << " area " << c.m_Area << " start " << c.m_Start;
    }
    int start = 1, count = 1;
    // Numbering 3, an empty field mask and area 5 give an internal error, distinct from the
    // invalid-line result for a line out of range.
    EXPECT_EQ(NURVO_E_INTERNAL, m_Buffer.ValidateStartLine(start, 3, VIDEO, 1));
    EXPECT_EQ(NURVO_E_INTERNAL, m_Buffer.ValidateStartLine(start, L, VIDEO, 0));
    EXPECT_EQ(NURVO_E_INTERNAL, m_Buffer.ValidateNumLines(start, count, 5, 1));
}

} // namespace
