// Feeds the public plane transforms with descriptors of any geometry that
// describes its buffers truly: a picture of any width (odd ones included,
// with the 4:2:2 chroma planes holding w / 2 or (w + 1) / 2 samples) and
// height, each plane with its own stride (-1 or its line bytes and a gap)
// and start address, every plane in a block of exactly the bytes it
// describes, so that the sanitizers catch any access outside it.
//   byte 0: the function (pixel format, 4K split, 4K merge, deinterlace,
//           interlace); 1, 2: input and output format; 3: link standard or
//           method (low bits), colour matrix and line orders (high bits);
//   4-5: width - 1, 6-7: lines - 1; 8: per plane whether it has a stride
//   of its own (else -1); 9: the gap of such strides; 10: the planes' start
//   offsets and whether the links or fields share plane 0's geometry and
//   whether 4:2:2 chroma rounds up; 11: a square-division split's links
//   (two or four); then the input planes' bytes.
#include "Nurvo.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// The symbol containers of the formats.
enum class Container
{
    Bits8,
    Bits10,     // packed, four symbols in five bytes
    Bits16,
    V210,       // three symbols a 32-bit word
};

struct Plane
{
    int m_Symbols;
    int m_Lines;
    Container m_Container;
};

int64_t LineBytes(const Plane& p)
{
    const int64_t s = p.m_Symbols;
    switch (p.m_Container)
    {
    case Container::Bits8: return s;
    case Container::Bits10: return (s * 10 + 7) / 8;
    case Container::Bits16: return 2 * s;
    case Container::V210: return (s + 2) / 3 * 4;
    }
    return s;
}

// Lines without a stride of their own follow each other; packed 10-bit and
// V210 lines as one stream of symbols.
int64_t StreamBytes(const Plane& p)
{
    const int64_t symbols = static_cast<int64_t>(p.m_Lines) * p.m_Symbols;
    if (p.m_Container == Container::Bits10)
        return (symbols * 10 + 7) / 8;
    if (p.m_Container == Container::V210)
        return (symbols + 2) / 3 * 4;
    return p.m_Lines * LineBytes(p);
}

Container ContainerOf(KyMxPixelFormat format)
{
    const KyMxPixelFormatProps props(format);
    if (props.IsV210())
        return Container::V210;
    return props.Is10Bit() ? Container::Bits10 : props.Is16Bit() ? Container::Bits16 : Container::Bits8;
}

// The planes of a w x h picture in the format.
std::vector<Plane> PlanesOf(KyMxPixelFormat format, int w, int h, bool chromaUp)
{
    const Container c = ContainerOf(format);
    const int chroma = chromaUp ? (w + 1) / 2 : w / 2;
    switch (format)
    {
    case KY_PXFMT_Y_8B:
    case KY_PXFMT_Y_16B:
        return {{w, h, c}};
    case KY_PXFMT_YUV422P_8B:
    case KY_PXFMT_YUV422P_16B:
        return {{w, h, c}, {chroma, h, c}, {chroma, h, c}};
    case KY_PXFMT_YUV422P2_8B:
    case KY_PXFMT_YUV422P2_16B:
        return {{w, h, c}, {2 * chroma, h, c}};
    case KY_PXFMT_YUV420P2_8B:
        return {{w, h, c}, {2 * chroma, (h + 1) / 2, c}};
    case KY_PXFMT_BGR_8B:
        return {{3 * w, h, c}};
    case KY_PXFMT_BGRX_8B:
        return {{4 * w, h, c}};
    default:
        return {{2 * w, h, c}};
    }
}

const KyMxPixelFormat Formats[] = {
    KY_PXFMT_UYVY422_8B, KY_PXFMT_UYVY422_10B,  KY_PXFMT_UYVY422_16B,  KY_PXFMT_UYVY422_10B_NBO,
    KY_PXFMT_YUYV422_8B, KY_PXFMT_YUYV422_10B,  KY_PXFMT_YUYV422_16B,  KY_PXFMT_Y_8B,
    KY_PXFMT_Y_16B,      KY_PXFMT_YUV422P_8B,   KY_PXFMT_YUV422P_16B,  KY_PXFMT_YUV422P2_8B,
    KY_PXFMT_YUV422P2_16B, KY_PXFMT_YUV420P2_8B, KY_PXFMT_BGR_8B,      KY_PXFMT_BGRX_8B,
    KY_PXFMT_V210,
};
constexpr int NumFormats = sizeof(Formats) / sizeof(Formats[0]);

// The planes' blocks: each exactly as large as its descriptor says.
class Buffers
{
public:
    Buffers(const uint8_t* fill, size_t fillSize) : m_pFill(fill), m_FillSize(fillSize) {}

    KyPlaneDesc Make(const Plane& p, bool ownStride, int gap, int offset)
    {
        const int64_t line = LineBytes(p);
        const int64_t stride = ownStride ? line + gap : -1;
        const int64_t bytes = p.m_Lines <= 0 ? 0 : ownStride ? (p.m_Lines - 1) * stride + line : StreamBytes(p);
        std::unique_ptr<uint8_t[]> block(new uint8_t[static_cast<size_t>(bytes + offset)]);
        uint8_t* start = block.get() + offset;
        for (int64_t i = 0; i < bytes; i++)
            start[i] = m_FillSize > 0 ? m_pFill[(m_At++) % m_FillSize] : static_cast<uint8_t>(i);
        m_Blocks.push_back(std::move(block));
        return KyPlaneDesc(start, p.m_Symbols, p.m_Lines, static_cast<int>(stride));
    }

private:
    const uint8_t* m_pFill;
    size_t m_FillSize;
    size_t m_At = 0;
    std::vector<std::unique_ptr<uint8_t[]>> m_Blocks;
};

struct Setup
{
    int m_Stride;       // bit p: plane p has a stride of its own
    int m_Gap;
    int m_Offsets;      // bits 0-3: start offsets, bit 4: one geometry for all links or fields
    bool m_ChromaUp;
    int m_Next = 0;     // planes made so far

    bool Own() { return ((m_Stride >> (m_Next % 8)) & 1) != 0; }
    int Offset() { return (m_Offsets + m_Next) & 7; }
};

std::vector<KyPlaneDesc> Describe(Buffers& buffers, Setup& setup, KyMxPixelFormat format, int w, int h)
{
    std::vector<KyPlaneDesc> planes;
    for (const Plane& p : PlanesOf(format, w, h, setup.m_ChromaUp))
    {
        planes.push_back(buffers.Make(p, setup.Own(), setup.m_Gap, setup.Offset()));
        setup.m_Next++;
    }
    return planes;
}

// Plane 0 of each of n pictures (links or fields); with shared geometry
// all have the first one's stride and start offset.
std::vector<KyPlaneDesc> DescribeEach(Buffers& buffers, Setup& setup, KyMxPixelFormat format, int w, int h, int n)
{
    std::vector<KyPlaneDesc> planes;
    const bool shared = (setup.m_Offsets & 0x10) != 0;
    const bool own = setup.Own();
    const int offset = setup.Offset();
    for (int i = 0; i < n; i++)
    {
        const Plane p = PlanesOf(format, w, h, setup.m_ChromaUp)[0];
        planes.push_back(buffers.Make(p, shared ? own : setup.Own(), setup.m_Gap, shared ? offset : setup.Offset()));
        setup.m_Next++;
    }
    return planes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 12)
        return 0;
    const int function = data[0] % 5;
    const KyMxPixelFormat inFmt = Formats[data[1] % NumFormats];
    const KyMxPixelFormat outFmt = Formats[data[2] % NumFormats];
    const int low = data[3] & 7;
    const int matrix = (data[3] >> 3) & 3;
    const bool inTopDown = (data[3] & 0x20) == 0;
    const bool outTopDown = (data[3] & 0x40) == 0;
    const int w = 1 + ((data[4] | data[5] << 8) % 640);
    const int h = 1 + ((data[6] | data[7] << 8) % 64);
    Setup setup{data[8], data[9], data[10], (data[10] & 0x20) != 0};
    const bool fourLinks = (data[11] & 1) != 0;
    Buffers buffers(data + 12, size - 12);

    std::vector<KyPlaneDesc> in, out;
    switch (function)
    {
    case 0:
        in = Describe(buffers, setup, inFmt, w, h);
        out = Describe(buffers, setup, outFmt, w, h);
        break;
    case 1:
    case 2:
    {
        // The 4K picture is twice the links' width and lines.
        const int links = function == 1 && low % 4 == 1 && !fourLinks ? 2 : 4;
        const bool split = function == 1;
        std::vector<KyPlaneDesc> picture = Describe(buffers, setup, split ? inFmt : outFmt, 2 * w, 2 * h);
        std::vector<KyPlaneDesc> linkPlanes = DescribeEach(buffers, setup, split ? outFmt : inFmt, w, h, links);
        in = split ? picture : linkPlanes;
        out = split ? linkPlanes : picture;
        break;
    }
    case 3:
        in = DescribeEach(buffers, setup, inFmt, w, h, 2);
        out = Describe(buffers, setup, inFmt, w, 2 * h);
        break;
    default:
        in = Describe(buffers, setup, inFmt, w, 2 * h);
        out = DescribeEach(buffers, setup, inFmt, w, h, 2);
        break;
    }
    for (KyPlaneDesc& p : in)
        p.m_TopDown = inTopDown;
    for (KyPlaneDesc& p : out)
    {
        p.m_TopDown = outTopDown;
        p.m_ColorMatrix = matrix;
    }

    switch (function)
    {
    case 0:
        NurvoPxFmtTransform(in, inFmt, out, outFmt);
        break;
    case 1:
        Nurvo4kSplit(in, inFmt, out, outFmt, low % 4);
        break;
    case 2:
        Nurvo4kMerge(in, inFmt, out, outFmt, low % 4);
        break;
    case 3:
        NurvoDeinterlace(in, inFmt, out, inFmt, static_cast<KyMxDeinterlaceMethod>(low % 3));
        break;
    default:
        NurvoInterlace(in, inFmt, out, inFmt);
        break;
    }
    return 0;
}
