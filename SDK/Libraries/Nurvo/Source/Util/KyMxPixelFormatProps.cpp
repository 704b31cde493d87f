// Pixel formats of matrix buffers.
#include "Nurvo.h"

namespace {

// One row of the format table. The chroma code picks the branch in KyMxFramePieceProps::Init that
// sizes the planes: 1 for 4:2:0, 2 for 4:2:2 and Y only, others for the RGB kinds.
struct FormatRow
{
    KyMxPixelFormat m_Format;
    const char* m_Name;
    int m_Chroma;           // -1: no properties
    int m_Bits;
    // Counted over all planes together, so the planar 4:2:2 formats have 2 just like the packed
    // ones.
    int m_SymbolsPerPixel;
    int m_PackNum;          // 0: bits over bits
    int m_PackDen;
    int m_Planes;           // 0 itself, 1 Y, 2 Y and UV, 3 Y, U and V
};

// Init and ToName use the format value as the row index and do not look at m_Format. The rows must
// therefore stand in the order of the enum values, without gaps, and a new format needs its row at
// the matching place.
const FormatRow FORMATS[] = {
    {KY_PXFMT_UYVY422_8B, "UYVY422_8B", 2, 8, 2, 0, 0, 0},
    {KY_PXFMT_UYVY422_10B, "UYVY422_10B", 2, 10, 2, 0, 0, 0},
    {KY_PXFMT_UYVY422_16B, "UYVY422_16B", 2, 16, 2, 0, 0, 0},
    {KY_PXFMT_UYVY422_10B_NBO, "UYVY422_10B_NBO", -1, 0, 0, 0, 0, 0},
    {KY_PXFMT_YUYV422_8B, "YUYV422_8B", 2, 8, 2, 0, 0, 0},
    {KY_PXFMT_YUYV422_10B, "YUYV422_10B", 2, 10, 2, 0, 0, 0},
    {KY_PXFMT_YUYV422_16B, "YUYV422_16B", 2, 16, 2, 0, 0, 0},
    {KY_PXFMT_Y_8B, "Y_8B", 2, 8, 1, 1, 1, 1},
    {KY_PXFMT_Y_16B, "Y_16B", 2, 16, 1, 1, 1, 1},
    {KY_PXFMT_YUV422P_8B, "YUV422P_8B", 2, 8, 2, 0, 0, 3},
    {KY_PXFMT_YUV422P_16B, "YUV422P_16B", 2, 16, 2, 0, 0, 3},
    {KY_PXFMT_YUV422P2_8B, "YUV422P2_8B", 2, 8, 2, 0, 0, 2},
    {KY_PXFMT_YUV422P2_16B, "YUV422P2_16B", 2, 16, 2, 0, 0, 2},
    {KY_PXFMT_YUV420P2_8B, "YUV420P2_8B", 1, 8, 2, 0, 0, 2},
    {KY_PXFMT_BGR_8B, "BGR_8B", 3, 8, 3, 0, 0, 0},
    {KY_PXFMT_BGRX_8B, "BGRX_8B", 0, 8, 4, 0, 0, 0},
    {KY_PXFMT_V210, "V210", 2, 10, 2, 30, 32, 0},
    {KY_PXFMT_Y_10B, "Y_10B", 2, 10, 1, 1, 1, 1},
    {KY_PXFMT_YUV422P_10B, "YUV422P_10B", 2, 10, 2, 0, 0, 3},
    {KY_PXFMT_YUV422P2_10B, "YUV422P2_10B", 2, 10, 2, 0, 0, 2},
    {KY_PXFMT_YUV420P2_10B, "YUV420P2_10B", 1, 10, 2, 0, 0, 2},
    {KY_PXFMT_YUV420P2_16B, "YUV420P2_16B", 1, 16, 2, 0, 0, 2},
    {KY_PXFMT_BGR_10B, "BGR_10B", 3, 10, 3, 0, 0, 0},
    {KY_PXFMT_BGR_16B, "BGR_16B", 3, 16, 3, 0, 0, 0},
    {KY_PXFMT_BGRX_10B, "BGRX_10B", 0, 10, 4, 0, 0, 0},
    {KY_PXFMT_BGRX_16B, "BGRX_16B", 0, 16, 4, 0, 0, 0},
    {KY_PXFMT_PLANE_Y, "PLANE_Y", -1, 0, 0, 0, 0, 0},
    {KY_PXFMT_PLANE_U, "PLANE_U", -1, 0, 0, 0, 0, 0},
    {KY_PXFMT_PLANE_V, "PLANE_V", -1, 0, 0, 0, 0, 0},
    {KY_PXFMT_PLANE_UV, "PLANE_UV", -1, 0, 0, 0, 0, 0},
};
// Taken from the table itself, so the range checks follow when rows are added.
constexpr int NUM_FORMATS = sizeof(FORMATS) / sizeof(FORMATS[0]);

bool OneOf(KyMxPixelFormat format, KyMxPixelFormat a, KyMxPixelFormat b, KyMxPixelFormat c)
{
    return format == a || format == b || format == c;
}

} // namespace

KyMxPixelFormatProps::KyMxPixelFormatProps(KyMxPixelFormat format)
{
    Init(format);
}

void KyMxPixelFormatProps::Init(KyMxPixelFormat format)
{
    m_Format = format;
    m_ChromaFormat = 0;
    m_BitsPerSymbol = 0;
    m_SymbolsPerPixel = 0;
    m_Planes.clear();
    if (format == KY_PXFMT_INVALID)
        return;
    // The range tests must come before the table access. Rows with chroma -1, such as the
    // single-plane formats and UYVY422_10B_NBO, have a name but no properties and end up as
    // INVALID here.
    if (format < 0 || format >= NUM_FORMATS || FORMATS[format].m_Chroma < 0)
    {
        m_Format = KY_PXFMT_INVALID;
        return;
    }
    const FormatRow& row = FORMATS[format];
    m_ChromaFormat = row.m_Chroma;
    m_BitsPerSymbol = row.m_Bits;
    m_SymbolsPerPixel = row.m_SymbolsPerPixel;
    // Packing is payload bits over storage bits. Equal terms, as in 10/10, mean no gaps. V210 has
    // 30/32, because three 10-bit symbols take up a 32-bit word.
    m_Packing = row.m_PackNum == 0 ? KyFractionInt{row.m_Bits, row.m_Bits}
                                   : KyFractionInt{row.m_PackNum, row.m_PackDen};
    // Packed formats are their own single plane, while planar ones list the generic plane formats.
    // KyMxFramePieceProps::Init builds its planes in this order.
    switch (row.m_Planes)
    {
    case 0: m_Planes = {format}; break;
    case 1: m_Planes = {KY_PXFMT_PLANE_Y}; break;
    case 2: m_Planes = {KY_PXFMT_PLANE_Y, KY_PXFMT_PLANE_UV}; break;
    default: m_Planes = {KY_PXFMT_PLANE_Y, KY_PXFMT_PLANE_U, KY_PXFMT_PLANE_V}; break;
    }
}

// Unlike Init, this also serves rows without properties, so KY_PXFMT_PLANE_Y gives "PLANE_Y". The
// strings are static and must not be freed.
const char* KyMxPixelFormatProps::ToName(KyMxPixelFormat format)
{
    if (format == KY_PXFMT_INVALID)
        return "INVALID";
    if (format < 0 || format >= NUM_FORMATS)
        return "???";
    return FORMATS[format].m_Name;
}

// True for each of the three bit depths. V210 is not included and has its own test.
bool KyMxPixelFormatProps::IsUyvy() const
{
    return IsValid() && OneOf(m_Format, KY_PXFMT_UYVY422_8B, KY_PXFMT_UYVY422_10B, KY_PXFMT_UYVY422_16B);
}

bool KyMxPixelFormatProps::IsYuyv() const
{
    return IsValid() && OneOf(m_Format, KY_PXFMT_YUYV422_8B, KY_PXFMT_YUYV422_10B, KY_PXFMT_YUYV422_16B);
}

bool KyMxPixelFormatProps::IsV210() const
{
    return IsValid() && m_Format == KY_PXFMT_V210;
}

// True only for formats that consist of luma alone. Planar formats that have a Y plane next to
// chroma planes give false.
bool KyMxPixelFormatProps::IsY() const
{
    return IsValid() && OneOf(m_Format, KY_PXFMT_Y_8B, KY_PXFMT_Y_16B, KY_PXFMT_Y_10B);
}

bool KyMxPixelFormatProps::IsYuv422P() const
{
    return IsValid() && OneOf(m_Format, KY_PXFMT_YUV422P_8B, KY_PXFMT_YUV422P_16B, KY_PXFMT_YUV422P_10B);
}

bool KyMxPixelFormatProps::IsYuv422P2() const
{
    return IsValid()
        && OneOf(m_Format, KY_PXFMT_YUV422P2_8B, KY_PXFMT_YUV422P2_16B, KY_PXFMT_YUV422P2_10B);
}

bool KyMxPixelFormatProps::IsYuv420P2() const
{
    return IsValid()
        && OneOf(m_Format, KY_PXFMT_YUV420P2_8B, KY_PXFMT_YUV420P2_10B, KY_PXFMT_YUV420P2_16B);
}

// The BGRX formats, with four symbols per pixel, give false, so code that branches on this test
// has to deal with them separately.
bool KyMxPixelFormatProps::IsRgb() const
{
    return IsValid() && OneOf(m_Format, KY_PXFMT_BGR_8B, KY_PXFMT_BGR_10B, KY_PXFMT_BGR_16B);
}

// Packing is compared term by term if KyFractionInt does so, therefore the table's choice of 1/1
// or 8/8 for gapless formats is part of a format's identity.
bool KyMxPixelFormatProps::operator==(const KyMxPixelFormatProps& other) const
{
    if (this == &other)
        return true;
    return m_ChromaFormat == other.m_ChromaFormat && m_Format == other.m_Format
        && m_SymbolsPerPixel == other.m_SymbolsPerPixel && m_Planes == other.m_Planes
        && m_Packing == other.m_Packing && m_BitsPerSymbol == other.m_BitsPerSymbol;
}
