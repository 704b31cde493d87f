// Frame pieces: active video, HANC and VANC areas of a frame in a buffer.
#include "Util/MxVidStdPropsSdi.h"

#include <algorithm>

namespace {

// Euclid's algorithm on absolute values. Gcd(1920, 3840) is 1920, and with one zero argument the
// other's magnitude is returned. Only Gcd(0, 0) gives 0, so a caller that may pass two zeros must
// check before dividing.
long long Gcd(long long a, long long b)
{
    a = a < 0 ? -a : a;
    b = b < 0 ? -b : b;
    while (b != 0)
    {
        const long long t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// The fraction in lowest terms, sign in the numerator, terms of 31 bits.
KyFractionInt Reduced(long long num, long long den)
{
    KyFraction value(num, den);
    value.MakeNumBits(31);
    return KyFractionInt{static_cast<int>(value.m_Num), static_cast<int>(value.m_Den)};
}

} // namespace

KyMxFramePieceProps::KyMxFramePieceProps() : KyMxFramePieceProps(static_cast<PieceType>(0)) {}

// The value -1 marks a field as not set. Init puts the same values back whenever it rejects its
// input.
KyMxFramePieceProps::KyMxFramePieceProps(PieceType type)
    : m_StartLine(-1), m_Width(-1), m_NumLines(-1), m_PieceType(type)
{}

KyMxFramePieceProps::KyMxFramePieceProps(PieceType type, KyMxPixelFormat format, int width,
                                         int numLines, int startLine)
    : KyMxFramePieceProps(type)
{
    // The result is not passed on. A rejected format or width shows afterwards in the fields still
    // at -1 and the empty plane list.
    Init(format, width, numLines, startLine);
}

// Everything but the piece type is reset first and filled in only after the checks, so a failed
// call leaves no trace of earlier contents.
bool KyMxFramePieceProps::Init(KyMxPixelFormat format, int width, int numLines, int startLine)
{
    m_PxFmtProps = KyMxPixelFormatProps();
    m_StartLine = -1;
    m_Width = -1;
    m_NumLines = -1;
    m_Planes.clear();
    // A width of 0 or less has no pixel-to-symbol ratio.
    if (format == KY_PXFMT_INVALID || width <= 0)
        return false;
    KyMxPixelFormatProps props(format);
    if (!props.IsValid())
        return false;
    m_NumLines = numLines;
    m_Width = width;
    m_StartLine = startLine;

    const int numPlanes = static_cast<int>(props.m_Planes.size());
    std::vector<KyMxPlaneProps> planes;
    for (KyMxPixelFormat plane : props.m_Planes)
    {
        // Starting values for a plane with one symbol per pixel and all lines. The cases below
        // change only what differs.
        int lines = numLines;
        long long symbols = width;
        long long verNum = 1;
        switch (props.m_ChromaFormat)
        {
        // The second plane holds U and V interleaved for every other line, so it keeps width
        // symbols but halves the lines: 1080 lines give 540. The lower limit of 1 keeps a one-line
        // piece from getting an empty plane.
        case 1:
            if (plane == KY_PXFMT_PLANE_Y)
                lines = std::max(1, numLines);
            else
            {
                lines = std::max(1, numLines / 2);
                verNum = 2;
            }
            break;
        // A single plane holds all symbols: 1920 pixels give 3840 for UYVY and 1920 for a Y-only
        // format. With three planes, U and V get 960 each. With two, the UV plane keeps 1920, half
        // of them U and half V.
        case 2:
            if (numPlanes == 1)
                symbols = static_cast<long long>(width) * props.m_SymbolsPerPixel;
            else if (numPlanes == 3 && plane != KY_PXFMT_PLANE_Y)
                symbols = width / 2;
            break;
        default:
            symbols = static_cast<long long>(width) * props.m_SymbolsPerPixel / numPlanes;
            break;
        }
        const long long gcd = std::max(1LL, Gcd(width, symbols));
        // The ratio is pixels per symbol. Width 1920 with 3840 symbols has a gcd of 1920 and gives
        // 1/2, while a chroma plane of 960 symbols gives 2/1. KyMxPlaneProps uses it to convert
        // offsets.
        const KyFractionInt horRatio = Reduced(width / gcd, symbols / gcd);
        const KyFractionInt verRatio = Reduced(verNum, 1);
        planes.emplace_back(plane, lines, static_cast<int>(symbols), props.m_BitsPerSymbol,
                            props.m_Packing, horRatio, verRatio);
    }
    m_Planes = planes;
    m_PxFmtProps = props;
    return true;
}

//-----------------------------------------------------------------------------
// HANC and VANC

KyMxHancProps::KyMxHancProps(const MxFramePropsSdi& frame, KyMxPixelFormat format)
    : KyMxFramePieceProps(PIECE_HANC)
{
    InitEx(frame, format);
}

KyMxHancProps::KyMxHancProps(const KyVideoStandard& vidStd, KyMxPixelFormat format)
    : KyMxFramePieceProps(PIECE_HANC)
{
    InitEx(vidStd, format);
}

bool KyMxHancProps::InitEx(const MxFramePropsSdi& frame, KyMxPixelFormat format)
{
    // Calling Init with an invalid format clears the old contents and returns false in one step.
    if (!frame.IsValid())
        return Init(KY_PXFMT_INVALID, -1, -1, -1);
    return Init(format, frame.LineNumSymbolsHanc(true) / 2, frame.NumLines(), 1);
}

bool KyMxHancProps::InitEx(const KyVideoStandard& vidStd, KyMxPixelFormat format)
{
    const MxVidStdPropsSdi props(vidStd, -1);
    if (!props.IsValid())
        return Init(KY_PXFMT_INVALID, -1, -1, -1);
    return InitEx(props.m_FrameProps, format);
}

KyMxVancProps::KyMxVancProps(KyMxPixelFormat format, int width, int numLines, int startLine)
    : KyMxFramePieceProps(PIECE_VANC, format, width, numLines, startLine)
{}

//-----------------------------------------------------------------------------
// Active video

KyMxVideoProps::KyMxVideoProps(const MxVidStdPropsSdi& vidStd, KyMxPixelFormat format)
    : KyMxVideoProps()
{
    InitEx(vidStd, format);
}

KyMxVideoProps::KyMxVideoProps(const KyVideoStandard& vidStd, KyMxPixelFormat format)
    : KyMxVideoProps()
{
    InitEx(vidStd, format);
}

bool KyMxVideoProps::InitEx(KyMxPixelFormat format, int numFields, int width, int height,
                            const KyFractionInt& fps)
{
    m_Fields.clear();
    if (!Init(format, width, height, -1))
        return false;
    for (int i = 0; i < numFields; i++)
    {
        // With two fields the first takes the odd line: a height of 487 gives 244 and 243, so the
        // fields still add up to the height.
        const int lines = (i == 0 && numFields == 2) ? (height + 1) / 2 : height / numFields;
        KyMxFramePieceProps piece;
        // Planes are worked out anew from the field's own line count, so a 540-line field in a
        // 4:2:0 format gets a 270-line UV plane.
        if (!piece.Init(format, width, lines, -1))
            return false;
        m_Fields.push_back(Field{lines, piece.m_Planes});
    }
    long long num = fps.m_Num;
    long long den = fps.m_Den;
    // The sign is moved to the numerator so that the stored denominator is not negative.
    if (den < 0)
    {
        num = -num;
        den = -den;
    }
    const long long gcd = Gcd(num, den);
    // A rate of 0/0 has a gcd of 0 and is stored unchanged, which avoids a division by zero.
    m_Fps = gcd == 0 ? KyFractionInt{static_cast<int>(num), static_cast<int>(den)}
                     : Reduced(num / gcd, den / gcd);
    return true;
}

bool KyMxVideoProps::InitEx(const MxVidStdPropsSdi& vidStd, KyMxPixelFormat format)
{
    m_Fields.clear();
    const MxFramePropsSdi& frame = vidStd.m_FrameProps;
    if (!vidStd.IsValid() || !frame.IsValid())
        return Init(KY_PXFMT_INVALID, -1, -1, -1);
    // The frame properties describe one link, and a 4K picture is twice that in each direction. A
    // link frame of 3840 video symbols and 1080 lines gives 3840 by 2160 pixels.
    const int scale = vidStd.Is4k() ? 2 : 1;
    if (!Init(format, scale * frame.LineNumSymbolsVideo() / 2, scale * frame.NumLinesVideo(3), -1))
        return false;
    const int numFields = frame.IsInterlaced() ? 2 : 1;
    for (int field = 1; field <= numFields; field++)
    {
        // The shift makes a field mask: 1 for the first field, 2 for the second. The mask 3 used
        // above covers both.
        const int lines = scale * frame.NumLinesVideo(1 << (field - 1));
        KyMxFramePieceProps piece;
        if (!piece.Init(format, m_Width, lines, -1))
        {
            // Undoes the Init of the whole picture, so a failure on one field does not leave a
            // valid picture with a partial field list.
            Init(KY_PXFMT_INVALID, -1, -1, -1);
            m_Fields.clear();
            return false;
        }
        m_Fields.push_back(Field{lines, piece.m_Planes});
    }
    m_Fps = frame.m_Fps;
    return true;
}

bool KyMxVideoProps::InitEx(const KyVideoStandard& vidStd, KyMxPixelFormat format)
{
    // A 4K standard has to come with a link standard from 0 to 3, and the others take -1.
    const MxVidStdPropsSdi props(vidStd, MxVidStdPropsSdi::Is4k(vidStd) ? 0 : -1);
    return InitEx(props, format);
}

// Bit 0 of the mask selects the first field and bit 1 the second. For a progressive picture of
// 1080 lines, masks 1 and 3 give 1080 and mask 2 gives 0.
int KyMxVideoProps::NumLines(int fieldMask) const
{
    if (!IsValid() || m_Fields.empty())
        return 0;
    int lines = (fieldMask & 1) != 0 ? m_Fields[0].m_NumLines : 0;
    if ((fieldMask & 2) != 0 && IsInterlaced())
        lines += m_Fields[1].m_NumLines;
    return lines;
}

KyMxVideoProps KyMxVideoProps::GetScaled(int scale) const
{
    if (scale == 1)
        return *this;
    // The scale is a code, not a factor: 2 halves and 3 quarters each direction, so 1920 by 1080
    // with scale 3 becomes 480 by 270. Other codes give a default-constructed object.
    const int divisor = scale == 2 ? 2 : scale == 3 ? 4 : 0;
    KyMxVideoProps scaled;
    if (divisor == 0
        || !scaled.InitEx(Fmt(), static_cast<int>(m_Fields.size()), m_Width / divisor,
                          m_NumLines / divisor, m_Fps))
        return KyMxVideoProps();
    return scaled;
}
