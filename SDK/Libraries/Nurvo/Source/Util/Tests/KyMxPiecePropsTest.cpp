// Tests of the pixel-format, plane and frame-piece properties, the frame
// pieces of a video standard, and the ST 352 packet conversions.
#include "Util/MxVidStdPropsSdi.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(KyMxPixelFormatProps, EveryFormatHasItsRow)
{
    struct Row
    {
        KyMxPixelFormat m_Format;
        const char* m_Name;
        // By the rows, 2 goes with 4:2:2, 1 with 4:2:0, 3 with BGR and 0 with BGRX. The luma-only
        // formats also carry 2.
        int m_Chroma;
        int m_Bits;
        int m_SymbolsPerPixel;
        // Data bits over stored bits. V210 puts three 10-bit symbols into a 32-bit word, hence
        // 30/32. The terms are compared as they stand, so 10/10 must not be reduced to 1/1.
        int m_PackNum;
        int m_PackDen;
        std::vector<KyMxPixelFormat> m_Planes;  // empty: the format itself
    };
    // Plane lists shared by the rows below. The vectors are compared element by element, so the
    // order of the planes matters too.
    const std::vector<KyMxPixelFormat> Y = {KY_PXFMT_PLANE_Y};
    const std::vector<KyMxPixelFormat> YUV = {KY_PXFMT_PLANE_Y, KY_PXFMT_PLANE_U, KY_PXFMT_PLANE_V};
    const std::vector<KyMxPixelFormat> YC = {KY_PXFMT_PLANE_Y, KY_PXFMT_PLANE_UV};
    const Row rows[] = {
        {KY_PXFMT_UYVY422_8B, "UYVY422_8B", 2, 8, 2, 8, 8, {}},
        {KY_PXFMT_UYVY422_10B, "UYVY422_10B", 2, 10, 2, 10, 10, {}},
        {KY_PXFMT_UYVY422_16B, "UYVY422_16B", 2, 16, 2, 16, 16, {}},
        {KY_PXFMT_YUYV422_8B, "YUYV422_8B", 2, 8, 2, 8, 8, {}},
        {KY_PXFMT_YUYV422_10B, "YUYV422_10B", 2, 10, 2, 10, 10, {}},
        {KY_PXFMT_YUYV422_16B, "YUYV422_16B", 2, 16, 2, 16, 16, {}},
        {KY_PXFMT_Y_8B, "Y_8B", 2, 8, 1, 1, 1, Y},
        {KY_PXFMT_Y_10B, "Y_10B", 2, 10, 1, 1, 1, Y},
        {KY_PXFMT_Y_16B, "Y_16B", 2, 16, 1, 1, 1, Y},
        {KY_PXFMT_YUV422P_8B, "YUV422P_8B", 2, 8, 2, 8, 8, YUV},
        {KY_PXFMT_YUV422P_10B, "YUV422P_10B", 2, 10, 2, 10, 10, YUV},
        {KY_PXFMT_YUV422P_16B, "YUV422P_16B", 2, 16, 2, 16, 16, YUV},
        {KY_PXFMT_YUV422P2_8B, "YUV422P2_8B", 2, 8, 2, 8, 8, YC},
        {KY_PXFMT_YUV422P2_10B, "YUV422P2_10B", 2, 10, 2, 10, 10, YC},
        {KY_PXFMT_YUV422P2_16B, "YUV422P2_16B", 2, 16, 2, 16, 16, YC},
        {KY_PXFMT_YUV420P2_8B, "YUV420P2_8B", 1, 8, 2, 8, 8, YC},
        {KY_PXFMT_YUV420P2_10B, "YUV420P2_10B", 1, 10, 2, 10, 10, YC},
        {KY_PXFMT_YUV420P2_16B, "YUV420P2_16B", 1, 16, 2, 16, 16, YC},
        {KY_PXFMT_BGR_8B, "BGR_8B", 3, 8, 3, 8, 8, {}},
        {KY_PXFMT_BGR_10B, "BGR_10B", 3, 10, 3, 10, 10, {}},
        {KY_PXFMT_BGR_16B, "BGR_16B", 3, 16, 3, 16, 16, {}},
        {KY_PXFMT_BGRX_8B, "BGRX_8B", 0, 8, 4, 8, 8, {}},
        {KY_PXFMT_BGRX_10B, "BGRX_10B", 0, 10, 4, 10, 10, {}},
        {KY_PXFMT_BGRX_16B, "BGRX_16B", 0, 16, 4, 16, 16, {}},
        {KY_PXFMT_V210, "V210", 2, 10, 2, 30, 32, {}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_Name);
        const KyMxPixelFormatProps props(row.m_Format);
        ASSERT_TRUE(props.IsValid());
        EXPECT_STREQ(row.m_Name, props.ToName());
        EXPECT_EQ(row.m_Chroma, props.m_ChromaFormat);
        EXPECT_EQ(row.m_Bits, props.m_BitsPerSymbol);
        EXPECT_EQ(row.m_SymbolsPerPixel, props.m_SymbolsPerPixel);
        EXPECT_EQ(row.m_PackNum, props.m_Packing.m_Num);
        EXPECT_EQ(row.m_PackDen, props.m_Packing.m_Den);
        // A format without separate planes lists itself as its single plane. The luma-only formats
        // also have one plane, but it is the PLANE_Y format, not the format itself; both kinds
        // count as packed.
        const std::vector<KyMxPixelFormat> planes =
            row.m_Planes.empty() ? std::vector<KyMxPixelFormat>{row.m_Format} : row.m_Planes;
        EXPECT_EQ(planes, props.m_Planes);
        EXPECT_EQ(static_cast<int>(planes.size()), props.NumPlanes());
        EXPECT_EQ(planes.size() == 1, props.IsPacked());
        EXPECT_EQ(planes.size() >= 2, props.IsPlanar());
        EXPECT_EQ(row.m_Bits == 10, KyMxPixelFormatProps::Is10Bit(row.m_Format));
        // Searching backwards from position 0 can match only at the start of the name. The
        // underscore in a prefix matters: "BGR_" leaves out BGRX, "YUV422P_" leaves out YUV422P2,
        // and "Y_" leaves out YUYV and YUV.
        const std::string name = row.m_Name;
        // The family predicates, from the name.
        EXPECT_EQ(name.rfind("BGR_", 0) == 0, props.IsRgb());
        EXPECT_EQ(name.rfind("UYVY", 0) == 0, props.IsUyvy());
        EXPECT_EQ(name.rfind("YUYV", 0) == 0, props.IsYuyv());
        EXPECT_EQ(name.rfind("Y_", 0) == 0, props.IsY());
        EXPECT_EQ(name.rfind("YUV422P_", 0) == 0, props.IsYuv422P());
        EXPECT_EQ(name.rfind("YUV422P2", 0) == 0, props.IsYuv422P2());
        EXPECT_EQ(name.rfind("YUV420P2", 0) == 0, KyMxPixelFormatProps::IsYuv420P2(row.m_Format));
        EXPECT_EQ(name == "V210", props.IsV210());
        EXPECT_TRUE(props == KyMxPixelFormatProps(row.m_Format));
        EXPECT_TRUE(props != KyMxPixelFormatProps(KY_PXFMT_V210) || name == "V210");
    }

    // Names without properties, and values without names.
    struct Named
    {
        // Kept as an int because 30 and -2 have no name in the enumeration. Value 3 and the plane
        // formats do have names but no properties, so a proper name does not mean that the format
        // is usable.
        int m_Value;
        const char* m_Name;
    } named[] = {{3, "UYVY422_10B_NBO"}, {26, "PLANE_Y"}, {27, "PLANE_U"}, {28, "PLANE_V"},
                 {29, "PLANE_UV"}, {-1, "INVALID"}, {30, "???"}, {-2, "???"}};
    for (const Named& n : named)
    {
        const KyMxPixelFormatProps props(static_cast<KyMxPixelFormat>(n.m_Value));
        EXPECT_FALSE(props.IsValid()) << n.m_Value;
        EXPECT_EQ(0, props.NumPlanes()) << n.m_Value;
        // Packed means exactly one plane, so a format without properties, having none, is neither
        // packed nor planar.
        EXPECT_FALSE(props.IsPacked()) << n.m_Value;
        EXPECT_STREQ(n.m_Name, KyMxPixelFormatProps::ToName(static_cast<KyMxPixelFormat>(n.m_Value)));
    }
}

TEST(KyMxPlaneProps, PiecesBytesAndSymbolsThatFit)
{
    struct Case
    {
        const char* m_What;
        KyMxPixelFormat m_Format;
        int m_Width;
        int m_Lines;
        int m_Plane;
        int m_PlaneLines;
        int m_Symbols;
        // Pixels per symbol: 1/2 for UYVY, 1/4 for BGRX with four symbols per pixel, and 2/1 for a
        // separate U plane, where one sample serves two pixels. An interleaved UV plane comes out
        // at 1/1.
        int m_HorNum;
        int m_HorDen;
        // Frame lines per plane line: 2 for 4:2:0 chroma, otherwise 1. A single frame line still
        // needs one chroma line, so the plane line count is rounded up.
        int m_VerNum;
        int m_Align;
        int m_Bytes;
    };
    // A line takes its symbols times the bits per symbol, rounded up to the alignment. 3840
    // symbols of 10 bits are 4800 bytes; that is 37.5 blocks of 128, so 38 blocks or 4864 bytes,
    // but exactly 75 blocks of 64. V210 stores 3 symbols in 4 bytes, giving 3840 / 3 * 4 = 5120.
    const Case cases[] = {
        {"UYVY 10-bit HD", KY_PXFMT_UYVY422_10B, 1920, 1080, 0, 1080, 3840, 1, 2, 1, 1, 4800},
        {"UYVY 10-bit, 128", KY_PXFMT_UYVY422_10B, 1920, 1080, 0, 1080, 3840, 1, 2, 1, 128, 4864},
        {"UYVY 10-bit, 64", KY_PXFMT_UYVY422_10B, 1920, 1080, 0, 1080, 3840, 1, 2, 1, 64, 4800},
        {"V210 HD", KY_PXFMT_V210, 1920, 1080, 0, 1080, 3840, 1, 2, 1, 1, 5120},
        {"4:2:0 luma", KY_PXFMT_YUV420P2_8B, 1920, 1080, 0, 1080, 1920, 1, 1, 1, 1, 1920},
        {"4:2:0 chroma", KY_PXFMT_YUV420P2_8B, 1920, 1080, 1, 540, 1920, 1, 1, 2, 1, 1920},
        {"4:2:0 chroma of one line", KY_PXFMT_YUV420P2_8B, 720, 1, 1, 1, 720, 1, 1, 2, 1, 720},
        {"4:2:2 planar U", KY_PXFMT_YUV422P_16B, 1920, 1080, 1, 1080, 960, 2, 1, 1, 1, 1920},
        {"4:2:2 two planes UV", KY_PXFMT_YUV422P2_10B, 1280, 720, 1, 720, 1280, 1, 1, 1, 1, 1600},
        {"BGRX", KY_PXFMT_BGRX_8B, 1280, 720, 0, 720, 5120, 1, 4, 1, 1, 5120},
        {"BGR 16-bit", KY_PXFMT_BGR_16B, 10, 2, 0, 2, 30, 1, 3, 1, 16, 64},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_What);
        const KyMxVancProps piece(c.m_Format, c.m_Width, c.m_Lines, 7);
        ASSERT_TRUE(piece.IsValid());
        EXPECT_EQ(7, piece.m_StartLine);
        EXPECT_EQ(KyMxFramePieceProps::PIECE_VANC, piece.m_PieceType);
        // Guards the plane index on the next line.
        ASSERT_LT(c.m_Plane, piece.NumPlanes());
        const KyMxPlaneProps& plane = piece.m_Planes[c.m_Plane];
        EXPECT_EQ(c.m_PlaneLines, plane.m_NumLines);
        EXPECT_EQ(c.m_Symbols, plane.m_NumSymbols);
        EXPECT_EQ(c.m_HorNum, plane.m_HorRatio.m_Num);
        EXPECT_EQ(c.m_HorDen, plane.m_HorRatio.m_Den);
        EXPECT_EQ(c.m_VerNum, plane.m_VerRatio.m_Num);
        EXPECT_EQ(c.m_Bytes, plane.NumBytesPerLine(c.m_Align));
        // Pixel offsets and symbol offsets convert back.
        EXPECT_EQ(10, plane.ToPixelOffset(plane.ToSymbolOffset(10, true), true));
    }

    // Whole packing groups only.
    const KyMxPlaneProps v210(KY_PXFMT_V210, 1, 12, 10, {30, 32}, {1, 2}, {1, 1});
    // The remainder is counted in bits. 15 bytes are 120 bits: three whole groups of 32 give 9
    // symbols and leave 24 bits. Those 24 bits could hold two more symbols, but a partial group
    // does not count.
    struct Fit
    {
        int m_Bytes;
        int m_Symbols;
        int m_Left;
    } fits[] = {{16, 12, 0}, {15, 9, 24}, {0, 0, 0}, {4, 3, 0}, {3, 0, 24}};
    for (const Fit& f : fits)
    {
        // Starting from -1 shows whether the call really sets the output, above all in the rows
        // where the expected remainder is 0.
        int left = -1;
        EXPECT_EQ(f.m_Symbols, v210.NumSymbolsThatFit(f.m_Bytes, left)) << f.m_Bytes;
        EXPECT_EQ(f.m_Left, left) << f.m_Bytes;
    }
    // Built without a packing argument, the plane has no padding bits: 10 bytes are 80 bits and
    // hold 8 symbols of 10 bits.
    const KyMxPlaneProps plain(KY_PXFMT_UYVY422_10B, 1, 8, 10);
    int left = -1;
    EXPECT_EQ(8, plain.NumSymbolsThatFit(10, left));
    EXPECT_EQ(0, left);

    // A chroma plane line maps to half as many frame lines.
    const KyMxVancProps yuv420(KY_PXFMT_YUV420P2_10B, 64, 10, 1);
    EXPECT_EQ(3, yuv420.m_Planes[1].ToSymbolOffset(6, false));
    EXPECT_EQ(6, yuv420.m_Planes[1].ToPixelOffset(3, false));
}

TEST(KyMxFramePieceProps, RefusedPiecesAreInvalid)
{
    // The piece must be valid first, so that the failing calls below show that Init clears the
    // earlier set-up instead of leaving it in place.
    KyMxFramePieceProps piece(KyMxFramePieceProps::PIECE_HANC, KY_PXFMT_UYVY422_8B, 100, 10, 1);
    ASSERT_TRUE(piece.IsValid());
    // A width of 0 or less has no pixel ratio; the piece type stays.
    for (int width : {0, -4})
    {
        EXPECT_FALSE(piece.Init(KY_PXFMT_UYVY422_8B, width, 10, 1)) << width;
        EXPECT_FALSE(piece.IsValid());
        EXPECT_EQ(0, piece.NumPlanes());
        EXPECT_EQ(-1, piece.m_Width);
        EXPECT_EQ(KyMxFramePieceProps::PIECE_HANC, piece.m_PieceType);
    }
    for (int format : {-1, 3, 26, 29, 31})
        EXPECT_FALSE(piece.Init(static_cast<KyMxPixelFormat>(format), 100, 10, 1)) << format;
    // The base type starts with no piece type, while the derived video type sets its own even when
    // it is built empty.
    EXPECT_EQ(0, KyMxFramePieceProps().m_PieceType);
    EXPECT_EQ(KyMxFramePieceProps::PIECE_VIDEO, KyMxVideoProps().m_PieceType);
}

TEST(KyMxVideoProps, FieldsScalingAndLineCounts)
{
    struct Case
    {
        const char* m_What;
        int m_Fields;
        int m_Height;
        std::vector<int> m_FieldLines;
    };
    // When the height does not divide evenly, the extra line goes to the first field: 1081 lines
    // become 541 and 540. Zero fields is accepted and gives a valid piece with an empty field
    // list.
    const Case cases[] = {
        {"two fields, odd height", 2, 1081, {541, 540}},
        {"three fields", 3, 1080, {360, 360, 360}},
        {"progressive", 1, 720, {720}},
        {"no fields", 0, 720, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_What);
        KyMxVideoProps video;
        ASSERT_TRUE(video.InitEx(KY_PXFMT_UYVY422_10B, c.m_Fields, 1920, c.m_Height, {50, 2}));
        ASSERT_EQ(c.m_FieldLines.size(), video.m_Fields.size());
        for (size_t i = 0; i < c.m_FieldLines.size(); i++)
        {
            EXPECT_EQ(c.m_FieldLines[i], video.m_Fields[i].m_NumLines);
            EXPECT_EQ(c.m_FieldLines[i], video.m_Fields[i].m_Planes[0].m_NumLines);
        }
        // The rate passed in was 50/2, so InitEx stores it in lowest terms.
        EXPECT_EQ(25, video.m_Fps.m_Num);
        EXPECT_EQ(1, video.m_Fps.m_Den);
    }

    KyMxVideoProps hd;
    ASSERT_TRUE(hd.InitEx(KY_PXFMT_UYVY422_10B, 2, 1920, 1080, {30000, 1001}));
    struct Scale
    {
        // Scale 1 is full size and each further step halves both dimensions, so 3 gives 1920 / 4 =
        // 480 by 270. Values outside 1 to 3 return an invalid piece with width and height -1.
        int m_Scale;
        bool m_Valid;
        int m_Width;
        int m_Height;
        int m_FieldLines;
    } scales[] = {{1, true, 1920, 1080, 540}, {2, true, 960, 540, 270}, {3, true, 480, 270, 135},
                  {4, false, -1, -1, 0}, {0, false, -1, -1, 0}};
    for (const Scale& s : scales)
    {
        const KyMxVideoProps scaled = hd.GetScaled(s.m_Scale);
        EXPECT_EQ(s.m_Valid, scaled.IsValid()) << s.m_Scale;
        EXPECT_EQ(s.m_Width, scaled.m_Width) << s.m_Scale;
        EXPECT_EQ(s.m_Height, scaled.m_NumLines) << s.m_Scale;
        EXPECT_EQ(s.m_FieldLines, scaled.NumLines(1)) << s.m_Scale;
        if (s.m_Valid)
        {
            // Only the size is scaled; the frame rate has to survive.
            EXPECT_EQ(1001, scaled.m_Fps.m_Den) << s.m_Scale;
        }
    }

    KyMxVideoProps progressive;
    ASSERT_TRUE(progressive.InitEx(KY_PXFMT_V210, 1, 1280, 720, {50, 1}));
    EXPECT_FALSE(progressive.IsInterlaced());
    // Arguments 1 and 2 select a field and 3 the whole frame. A progressive picture has no second
    // field, so 2 gives 0 lines.
    EXPECT_EQ(0, progressive.NumLines(2));
    EXPECT_EQ(720, progressive.NumLines(3));
    EXPECT_EQ(1080, hd.NumLines(3));
    EXPECT_EQ(540, hd.NumLines(2));

    // A failing set-up keeps the earlier frame rate.
    EXPECT_FALSE(progressive.InitEx(KY_PXFMT_UYVY422_10B_NBO, 1, 1280, 720, {25, 1}));
    EXPECT_EQ(50, progressive.m_Fps.m_Num);
    // The lines are gone although the old rate is still there, so m_Fps says nothing about whether
    // the set-up worked. Check the return value or IsValid.
    EXPECT_EQ(0, progressive.NumLines(3));
}

// The frame pieces of standards, from the line structure of ST 274, ST 296,
// ST 125 and BT.656.
TEST(MxVidStdPropsSdi, FramePiecesOfAStandard)
{
    struct Case
    {
        KyVideoStandard m_Std;
        // -1 where the standard runs on a single link. The 4K row names a link standard, which
        // fixes the line structure of each link.
        int m_LinkStd;
        int m_Width;
        std::vector<int> m_FieldLines;
        int m_HancWidth;    // symbols of a line from EAV to the end of SAV, / 2
        int m_HancLines;
        std::vector<std::pair<int, int>> m_Vanc;    // first line, count
        int m_FpsNum;
    };
    // The rows can be checked by adding up. The HANC width is the words per line minus the active
    // width, 2640 - 1920 = 720 for 1080i50. The VANC counts and the active lines of one link make
    // up the total: 20 + 3 + 20 + 2 + 1080 = 1125. Interlaced standards have four VANC blocks, one
    // before and one after each field, and progressive ones have two.
    const Case cases[] = {
        // 1080i50: 2640 words per line of each stream, 1920 active.
        {{67, 0}, -1, 1920, {540, 540}, 720, 1125, {{1, 20}, {561, 3}, {564, 20}, {1124, 2}}, 25},
        {{74, 0}, -1, 1920, {1080}, 280, 1125, {{1, 41}, {1122, 4}}, 30},
        // 720p50: 1980 words per line, 1280 active.
        {{85, 0}, -1, 1280, {720}, 700, 750, {{1, 25}, {746, 5}}, 50},
        // 625: 864 words per line, 720 active; 576 active lines.
        {{89, 0}, -1, 720, {288, 288}, 144, 625, {{1, 22}, {311, 2}, {313, 23}, {624, 2}}, 25},
        // 525: 858 words per line; 487 active lines (ST 125 field 2 starts at 263 here).
        {{88, 0}, -1, 720, {244, 243}, 138, 525, {{1, 16}, {261, 2}, {263, 17}, {523, 3}}, 30000},
        // 2160p50 on four links: the picture doubles, one link's lines.
        {{50, 0}, 0, 3840, {2160}, 720, 1125, {{1, 41}, {1122, 4}}, 50},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Std.m_VidStd);
        const MxVidStdPropsSdi props(c.m_Std, c.m_LinkStd);
        ASSERT_TRUE(props.IsValid());
        const KyMxVideoProps video = props.VideoProps(KY_PXFMT_UYVY422_10B);
        ASSERT_TRUE(video.IsValid());
        EXPECT_EQ(c.m_Width, video.m_Width);
        ASSERT_EQ(c.m_FieldLines.size(), video.m_Fields.size());
        // Sums the fields to check that the piece's own line count agrees with them, which matters
        // for 525 lines where the fields differ: 244 + 243 = 487.
        int height = 0;
        for (size_t i = 0; i < c.m_FieldLines.size(); i++)
        {
            EXPECT_EQ(c.m_FieldLines[i], video.m_Fields[i].m_NumLines);
            height += c.m_FieldLines[i];
        }
        EXPECT_EQ(height, video.m_NumLines);
        EXPECT_EQ(c.m_FpsNum, video.m_Fps.m_Num);
        EXPECT_EQ(KyMxFramePieceProps::PIECE_VIDEO, video.m_PieceType);

        const KyMxHancProps hanc = props.HancProps(KY_PXFMT_UYVY422_16B);
        ASSERT_TRUE(hanc.IsValid());
        EXPECT_EQ(c.m_HancWidth, hanc.m_Width);
        EXPECT_EQ(c.m_HancLines, hanc.m_NumLines);
        EXPECT_EQ(1, hanc.m_StartLine);
        EXPECT_EQ(KyMxFramePieceProps::PIECE_HANC, hanc.m_PieceType);

        const std::vector<KyMxVancProps> vanc = props.VancProps(KY_PXFMT_UYVY422_10B);
        // The sizes must agree before the loop indexes both vectors with the same i.
        ASSERT_EQ(c.m_Vanc.size(), vanc.size());
        for (size_t i = 0; i < vanc.size(); i++)
        {
            EXPECT_EQ(c.m_Vanc[i].first, vanc[i].m_StartLine) << i;
            EXPECT_EQ(c.m_Vanc[i].second, vanc[i].m_NumLines) << i;
            // VANC belongs to one link, so in 4K it is half as wide as the picture: 1920 for a
            // 3840-wide frame.
            EXPECT_EQ(c.m_Width / (props.Is4k() ? 2 : 1), vanc[i].m_Width) << i;
        }

        // From the standard alone: 4K on link standard 0 for the video, no
        // HANC without a link standard.
        EXPECT_EQ(video.m_NumLines, KyMxVideoProps(c.m_Std, KY_PXFMT_UYVY422_10B).m_NumLines);
        // For 4K the result must be invalid, since the blanking can only be known once a link
        // standard is given.
        EXPECT_EQ(!props.Is4k(), KyMxHancProps(c.m_Std, KY_PXFMT_UYVY422_10B).IsValid());
    }
    // Three separate causes of an invalid piece: a standard without properties, frame properties
    // that were never set up, and a pixel format without properties on a valid standard.
    EXPECT_FALSE(KyMxVideoProps(KyVideoStandard{49, 0}, KY_PXFMT_UYVY422_10B).IsValid());
    EXPECT_FALSE(KyMxHancProps(MxFramePropsSdi(), KY_PXFMT_UYVY422_10B).IsValid());
    EXPECT_FALSE(MxVidStdPropsSdi(KyVideoStandard{67, 0}, -1).VideoProps(KY_PXFMT_UYVY422_10B_NBO).IsValid());
    // The taller SD pictures.
    EXPECT_EQ(512, KyMxVideoProps(KyVideoStandard{88, 1}, KY_PXFMT_UYVY422_8B).m_NumLines);
    // The second number of the standard selects the picture height: with 0 the 625-line standard
    // has 576 active lines, with 2 it has 608.
    EXPECT_EQ(608, KyMxVideoProps(KyVideoStandard{89, 2}, KY_PXFMT_UYVY422_8B).m_NumLines);
}

TEST(KyMxSmpte352, BitDepthAndAncillaryPackets)
{
    // The depth code sits in the lowest bits of the fourth byte, hence the shift by 24. Code 3 has
    // no depth and reads as 0.
    const int depths[4] = {8, 10, 12, 0};
    for (int code = 0; code < 4; code++)
        EXPECT_EQ(depths[code], KyMxSmpte352(0x85 | code << 24).GetBitDepth());

    // 1080i59.94 at 10 bits, 16:9: bytes 85 06 80 01; ST 291 words with
    // parity bit 8 (even over bits 0-8) and its inverse in bit 9.
    uint16_t words[5] = {0, 0, 0, 0, 0x3FF};
    KyMxAncPacket packet;
    packet.m_pUdw = words;
    // On the way in, m_Dc tells ToAnc how many words the buffer can hold; on success it is set to
    // the 4 words written. The fifth word, 0x3FF, is a marker that must not be touched.
    packet.m_Dc = 5;
    ASSERT_EQ(NURVO_OK, KyMxSmpte352(0x01800685).ToAnc(packet));
    EXPECT_EQ(0x41, packet.m_Did);
    EXPECT_EQ(0x01, packet.m_SdidOrDbn);
    EXPECT_EQ(4, packet.m_Dc);
    // ToAnc does not compute the checksum.
    EXPECT_EQ(0, packet.m_Cs);
    // The lowest byte of the value goes first. 0x85 has three bits set, so parity bit 8 is set and
    // bit 9 clear: 0x185. 0x06 has two, so only bit 9 is set: 0x206.
    const uint16_t expected[5] = {0x185, 0x206, 0x180, 0x101, 0x3FF};
    EXPECT_EQ(0, std::memcmp(expected, words, sizeof(words)));
    KyMxSmpte352 back;
    // Reading back has to drop bits 8 and 9 of each word, otherwise the parity would leak into the
    // value.
    ASSERT_EQ(NURVO_OK, back.FromAnc(packet));
    EXPECT_EQ(0x01800685, back.m_Value);
    EXPECT_EQ(0x01800685, KyMxSmpte352(packet).m_Value);

    uint16_t zero[4] = {0, 0, 0, 0};
    packet.m_pUdw = zero;
    packet.m_Dc = 4;
    ASSERT_EQ(NURVO_OK, KyMxSmpte352(0x00000001).ToAnc(packet));
    EXPECT_EQ(0x101, zero[0]);
    // A zero byte has even parity, so bit 8 stays clear and its inverse makes the word 0x200, not
    // 0.
    EXPECT_EQ(0x200, zero[1]);

    // Refusals change nothing.
    packet.m_Dc = 3;
    // A recognisable value that shows whether the refused call wrote anything before it failed.
    zero[0] = 7;
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, KyMxSmpte352(0x85).ToAnc(packet));
    EXPECT_EQ(7, zero[0]);
    EXPECT_EQ(3, packet.m_Dc);
    KyMxAncPacket empty;
    EXPECT_EQ(NURVO_E_INVALID_BUF, KyMxSmpte352(0x85).ToAnc(empty));
    // Carries a known value through all the refusals below, so a partly completed FromAnc would be
    // noticed.
    KyMxSmpte352 kept(0x1234);
    EXPECT_EQ(NURVO_E_INVALID_BUF, kept.FromAnc(empty));
    struct Bad
    {
        int m_Did;
        int m_Sdid;
        int m_Dc;
    } bad[] = {{0x41, 0x02, 4}, {0x40, 0x01, 4}, {0x41, 0x01, 3}, {0x41, 0x01, 5}};
    for (const Bad& b : bad)
    {
        KyMxAncPacket p;
        p.m_pUdw = words;
        p.m_Did = b.m_Did;
        p.m_SdidOrDbn = b.m_Sdid;
        p.m_Dc = b.m_Dc;
        EXPECT_EQ(NURVO_E_INVALID_ANC, kept.FromAnc(p)) << b.m_Did << " " << b.m_Sdid;
        EXPECT_EQ(0x1234, kept.m_Value);
        // The constructor cannot return an error code, so a refused packet shows only as the value
        // 0.
        EXPECT_EQ(0, KyMxSmpte352(p).m_Value);
    }
    // The DID and SDID words with their parity bits still match.
    KyMxAncPacket withParity;
    withParity.m_pUdw = words;
    // 0x41 has two bits set and gets bit 9, 0x01 has one and gets bit 8. Only the low 8 bits may
    // take part in the match.
    withParity.m_Did = 0x241;
    withParity.m_SdidOrDbn = 0x101;
    withParity.m_Dc = 4;
    EXPECT_EQ(NURVO_OK, kept.FromAnc(withParity));
}

} // namespace
