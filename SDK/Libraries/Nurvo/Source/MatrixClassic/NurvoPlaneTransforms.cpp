// The library's public plane transforms. The caller's descriptors are the
// only account of its buffers, so every call first checks that they describe
// one picture (or the links or fields of one), then runs the kernel on
// working copies with room to spare and copies back only the lines of the
// caller's output planes: a kernel's whole-step reads and writes past the
// end of a line never reach the caller's memory. The copies take memory in
// proportion to the bytes the descriptors cover; an output of no bytes
// needs no kernel.
#include "MatrixClassic/MxAction4k.h"
#include "MatrixData/MxActionTf.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>

using namespace Zod1_0;

namespace {

enum class Container
{
    Bits8,
    Bits10,     // packed: four symbols in five bytes
    Bits16,
    V210,       // three symbols a 32-bit word
};

Container ContainerOf(KyMxPixelFormat format)
{
    const KyMxPixelFormatProps props(format);
    if (props.IsV210())
        return Container::V210;
    return props.Is10Bit() ? Container::Bits10 : props.Is16Bit() ? Container::Bits16 : Container::Bits8;
}

int64_t LineBytes(Container c, int64_t symbols)
{
    switch (c)
    {
    case Container::Bits10: return (10 * symbols + 7) / 8;
    case Container::Bits16: return 2 * symbols;
    case Container::V210: return (symbols + 2) / 3 * 4;
    default: return symbols;
    }
}

// Lines of a stride of -1 follow each other; packed 10-bit and V210 lines
// as one stream of symbols.
bool IsStream(Container c) { return c == Container::Bits10 || c == Container::V210; }

// The bytes a descriptor covers.
int64_t Extent(const KyPlaneDesc& d, Container c)
{
    if (d.m_NumLines <= 0)
        return 0;
    const int64_t lines = d.m_NumLines;
    if (d.m_Stride > 0)
        return (lines - 1) * d.m_Stride + LineBytes(c, d.m_NumSymbols);
    // Below 2^62 symbols; ten bits of each counted per byte of eight.
    const int64_t symbols = lines * d.m_NumSymbols;
    if (c == Container::Bits10)
        return symbols / 8 * 10 + (symbols % 8 * 10 + 7) / 8;
    if (c == Container::V210)
        return (symbols + 2) / 3 * 4;
    return lines * LineBytes(c, d.m_NumSymbols);
}

// Whether a plane holds no symbol.
bool IsEmpty(const KyPlaneDesc& d) { return d.m_NumLines == 0 || d.m_NumSymbols == 0; }

// A descriptor that can stand for a buffer: memory, sizes not negative, a
// stride of -1 or of at least a line, and no more bytes than an int counts.
bool IsSane(const KyPlaneDesc& d, Container c)
{
    if (d.m_pBuf == nullptr || d.m_NumLines < 0 || d.m_NumSymbols < 0)
        return false;
    if (d.m_Stride != -1 && d.m_Stride < LineBytes(c, d.m_NumSymbols))
        return false;
    return d.m_Stride != 0 && LineBytes(c, d.m_NumSymbols) <= INT_MAX / 4 && Extent(d, c) <= INT_MAX;
}

// Whether the first count planes can each stand for a buffer.
bool AreSane(const KyPlaneDescs& planes, size_t count, Container c)
{
    if (planes.size() < count)
        return false;
    for (size_t i = 0; i < count; i++)
        if (!IsSane(planes[i], c))
            return false;
    return true;
}

// The width in pixels of a picture whose plane 0 has the symbols; -1 when
// they are no whole number of pixels.
int PixelsOf(KyMxPixelFormat format, int symbols)
{
    switch (format)
    {
    case KY_PXFMT_Y_8B:
    case KY_PXFMT_Y_16B:
    case KY_PXFMT_YUV422P_8B:
    case KY_PXFMT_YUV422P_16B:
    case KY_PXFMT_YUV422P2_8B:
    case KY_PXFMT_YUV422P2_16B:
    case KY_PXFMT_YUV420P2_8B:
        return symbols;
    case KY_PXFMT_BGR_8B:
        return symbols % 3 == 0 ? symbols / 3 : -1;
    case KY_PXFMT_BGRX_8B:
        return symbols % 4 == 0 ? symbols / 4 : -1;
    default:
        return symbols % 2 == 0 ? symbols / 2 : -1;
    }
}

// Whether the first planes of the format describe a picture of w x h
// pixels: its chroma planes of w / 2 or (w + 1) / 2 samples (two-plane
// formats: twice that), 4:2:0 chroma of h / 2 or (h + 1) / 2 lines.
bool IsPicture(const KyPlaneDescs& planes, int count, KyMxPixelFormat format, int64_t w, int64_t h)
{
    if (count < 1 || !AreSane(planes, size_t(count), ContainerOf(format)))
        return false;
    if (PixelsOf(format, planes[0].m_NumSymbols) != w || planes[0].m_NumLines != h)
        return false;
    const auto chroma = [w](int64_t symbols, int64_t perSample) {
        return symbols == perSample * (w / 2) || symbols == perSample * ((w + 1) / 2);
    };
    for (int p = 1; p < count; p++)
    {
        const KyPlaneDesc& d = planes[size_t(p)];
        const bool lines = format == KY_PXFMT_YUV420P2_8B ? d.m_NumLines == h / 2 || d.m_NumLines == (h + 1) / 2
                                                           : d.m_NumLines == h;
        const bool symbols = format == KY_PXFMT_YUV422P_8B || format == KY_PXFMT_YUV422P_16B
                                 ? chroma(d.m_NumSymbols, 1) : chroma(d.m_NumSymbols, 2);
        if (!lines || !symbols)
            return false;
    }
    return true;
}

// Plane 0 of every picture of the list (links or fields) alike.
bool AreAlike(const KyPlaneDescs& planes, size_t count)
{
    if (planes.size() < count)
        return false;
    for (size_t i = 1; i < count; i++)
        if (planes[i].m_NumSymbols != planes[0].m_NumSymbols || planes[i].m_NumLines != planes[0].m_NumLines
            || planes[i].m_Stride != planes[0].m_Stride)
            return false;
    return true;
}

// Working copies of a list of planes: one stride for all (packed 10-bit and
// V210 streams keep theirs), blocks aligned to 64 bytes with room for two
// more lines and a kernel's longest step. The stride is the longest line
// rounded up to 64 bytes, and for lines of fewer than 28 bytes the least
// power of two with five bytes to spare (8 to 32): every line ends in
// zeros that a kernel's whole step may read, and lines of a byte or two
// take no more than eight times their bytes.
class WorkPlanes
{
public:
    WorkPlanes(const KyPlaneDescs& planes, size_t count, const std::vector<Container>& containers)
        : m_Caller(planes.begin(), planes.begin() + count), m_Containers(containers)
    {
        int64_t longest = 0;
        for (size_t i = 0; i < count; i++)
            longest = std::max(longest, LineBytes(m_Containers[i], m_Caller[i].m_NumSymbols));
        if (longest >= 28)
            m_Stride = (longest + 63) / 64 * 64;
        else
            for (m_Stride = 8; m_Stride <= longest + 4;)
                m_Stride *= 2;
    }

    // Blocks for every plane, filled from the caller's lines; false when
    // memory runs out.
    bool Make()
    {
        m_Blocks.reserve(m_Caller.size());
        m_Work.reserve(m_Caller.size());
        for (size_t i = 0; i < m_Caller.size(); i++)
        {
            const KyPlaneDesc& d = m_Caller[i];
            KyPlaneDesc w = d;
            const int64_t line = LineBytes(m_Containers[i], d.m_NumSymbols);
            const bool stream = d.m_Stride == -1 && IsStream(m_Containers[i]);
            w.m_Stride = stream ? -1 : int(m_Stride);
            const int64_t lines = std::max(d.m_NumLines, 0);
            const int64_t bytes = (stream ? Extent(d, m_Containers[i]) : lines * m_Stride) + 2 * line + 16384;
            if (uint64_t(bytes) > uint64_t(PTRDIFF_MAX))
                return false;
            uint8_t* block = static_cast<uint8_t*>(::operator new(size_t(bytes), std::align_val_t(64), std::nothrow));
            if (block == nullptr)
                return false;
            m_Blocks.emplace_back(block);  // room reserved: no throw
            std::memset(block, 0, size_t(bytes));
            w.m_pBuf = block;
            m_Work.push_back(w);
            Copy(d, block, m_Containers[i], true);
        }
        return true;
    }

    KyPlaneDescs& Descs() { return m_Work; }
    // The working lines back into the caller's planes.
    void CopyBack()
    {
        for (size_t i = 0; i < m_Caller.size(); i++)
            Copy(m_Caller[i], m_Blocks[i].get(), m_Containers[i], false);
    }

private:
    struct Free
    {
        void operator()(uint8_t* p) const { ::operator delete(p, std::align_val_t(64)); }
    };

    void Copy(const KyPlaneDesc& caller, uint8_t* work, Container c, bool in)
    {
        if (caller.m_NumLines <= 0)
            return;
        if (caller.m_Stride == -1 && IsStream(c))
        {
            const int64_t bytes = Extent(caller, c);
            in ? std::memcpy(work, caller.m_pBuf, size_t(bytes)) : std::memcpy(caller.m_pBuf, work, size_t(bytes));
            return;
        }
        const int64_t line = LineBytes(c, caller.m_NumSymbols);
        const int64_t stride = caller.m_Stride > 0 ? caller.m_Stride : line;
        for (int64_t l = 0; l < caller.m_NumLines; l++)
        {
            uint8_t* mine = work + l * m_Stride;
            uint8_t* theirs = caller.m_pBuf + l * stride;
            in ? std::memcpy(mine, theirs, size_t(line)) : std::memcpy(theirs, mine, size_t(line));
        }
    }

    KyPlaneDescs m_Caller;
    std::vector<Container> m_Containers;
    int64_t m_Stride = 64;
    KyPlaneDescs m_Work;
    std::vector<std::unique_ptr<uint8_t, Free>> m_Blocks;
};

typedef std::function<NURVO_RESULT(KyPlaneDescs&, KyPlaneDescs&)> Kernel;

// Runs the kernel on working copies of the first inCount and outCount
// planes once its formats are known to have one and the geometry holds;
// an output of no symbols is done without it.
NURVO_RESULT RunChecked(const KyPlaneDescs& in, size_t inCount, KyMxPixelFormat inFmt, KyPlaneDescs& out,
                        size_t outCount, KyMxPixelFormat outFmt, bool geometry, const Kernel& kernel)
{
    // With no planes a format pair without a kernel answers as it would.
    KyPlaneDescs noIn, noOut;
    const NURVO_RESULT known = kernel(noIn, noOut);
    if (known != NURVO_E_INVALID_ARG)
        return known;
    if (!geometry || in.size() < inCount || out.size() < outCount)
        return NURVO_E_INVALID_ARG;
    if (std::all_of(out.begin(), out.begin() + long(outCount), IsEmpty))
        return NURVO_OK;
    WorkPlanes workIn(in, inCount, std::vector<Container>(inCount, ContainerOf(inFmt)));
    WorkPlanes workOut(out, outCount, std::vector<Container>(outCount, ContainerOf(outFmt)));
    if (!workIn.Make() || !workOut.Make())
        return NURVO_E_OUT_OF_MEM;
    const NURVO_RESULT result = kernel(workIn.Descs(), workOut.Descs());
    if (result == NURVO_OK)
        workOut.CopyBack();
    return result;
}

// A public transform's answer; NURVO_E_OUT_OF_MEM when one of its
// allocations fails.
template <class Call>
NURVO_RESULT Answer(const Call& call)
{
    try
    {
        return call();
    }
    catch (const std::bad_alloc&)
    {
        return NURVO_E_OUT_OF_MEM;
    }
}

// Planes of a format that a transform reads or writes.
size_t PlanesOf(KyMxPixelFormat format) { return size_t(MxActionTf::NumPlanes(format)); }

} // namespace

NURVO_RESULT NurvoPxFmtTransform(const std::vector<KyPlaneDesc>& in, KyMxPixelFormat inFmt,
                                 std::vector<KyPlaneDesc>& out, KyMxPixelFormat outFmt)
{
    return Answer([&] {
        // The luma-plane conversion reads plane 0 only.
        const size_t inCount = inFmt == KY_PXFMT_YUV422P2_16B && outFmt == KY_PXFMT_Y_8B ? 1 : PlanesOf(inFmt);
        const size_t outCount = PlanesOf(outFmt);
        bool geometry = !in.empty() && !out.empty();
        if (geometry)
        {
            const int w = PixelsOf(inFmt, in[0].m_NumSymbols), h = in[0].m_NumLines;
            geometry = w >= 0 && IsPicture(in, int(inCount), inFmt, w, h)
                       && IsPicture(out, int(outCount), outFmt, w, h);
        }
        return RunChecked(in, inCount, inFmt, out, outCount, outFmt, geometry, [&](KyPlaneDescs& i, KyPlaneDescs& o) {
            return MxActionTf::DoPxFmtTransform(i, inFmt, o, outFmt);
        });
    });
}

namespace {

// A 4K picture and its links: twice their width, and twice their lines (a
// square division's upper pair alone: at least (split) or at most (merge)
// their lines).
bool Is4kOf(const KyPlaneDescs& picture, KyMxPixelFormat pictureFmt, const KyPlaneDescs& links,
            KyMxPixelFormat linkFmt, size_t numLinks, bool split)
{
    if (picture.empty() || !AreAlike(links, numLinks) || !AreSane(links, numLinks, ContainerOf(linkFmt)))
        return false;
    const int64_t w = PixelsOf(linkFmt, links[0].m_NumSymbols), h = links[0].m_NumLines;
    const int64_t lines = picture[0].m_NumLines;
    const bool linesFit = numLinks == 4 ? lines == 2 * h : split ? lines >= h : lines <= h;
    return w >= 0 && linesFit && IsPicture(picture, int(PlanesOf(pictureFmt)), pictureFmt, 2 * w, lines);
}

size_t NumLinks(const KyPlaneDescs& links, int linkStd)
{
    return linkStd == 1 && links.size() < 4 ? 2 : 4;
}

} // namespace

NURVO_RESULT Nurvo4kSplit(const std::vector<KyPlaneDesc>& in, KyMxPixelFormat inFmt,
                          std::vector<KyPlaneDesc>& out, KyMxPixelFormat outFmt, int linkStd)
{
    return Answer([&] {
        const size_t links = NumLinks(out, linkStd);
        return RunChecked(in, PlanesOf(inFmt), inFmt, out, links, outFmt, Is4kOf(in, inFmt, out, outFmt, links, true),
                          [&](KyPlaneDescs& i, KyPlaneDescs& o) {
                              return MxActionSplit4k::DoPxFmtTransform(i, inFmt, o, outFmt, linkStd);
                          });
    });
}

NURVO_RESULT Nurvo4kMerge(const std::vector<KyPlaneDesc>& in, KyMxPixelFormat inFmt,
                          std::vector<KyPlaneDesc>& out, KyMxPixelFormat outFmt, int linkStd)
{
    return Answer([&] {
        const size_t links = NumLinks(in, linkStd);
        return RunChecked(in, links, inFmt, out, PlanesOf(outFmt), outFmt,
                          Is4kOf(out, outFmt, in, inFmt, links, false), [&](KyPlaneDescs& i, KyPlaneDescs& o) {
                              return MxActionCombine4k::DoPxFmtTransform(i, inFmt, o, outFmt, linkStd);
                          });
    });
}

namespace {

// Two fields alike and their frame: the same width, twice their lines.
bool IsFrameOf(const KyPlaneDescs& frame, const KyPlaneDescs& fields, KyMxPixelFormat format)
{
    if (frame.empty() || !AreAlike(fields, 2) || !AreSane(fields, 2, ContainerOf(format)))
        return false;
    const int64_t w = PixelsOf(format, fields[0].m_NumSymbols), h = fields[0].m_NumLines;
    return w >= 0 && IsPicture(fields, 1, format, w, h) && IsPicture(frame, 1, format, w, 2 * h);
}

} // namespace

NURVO_RESULT NurvoDeinterlace(const std::vector<KyPlaneDesc>& in, KyMxPixelFormat inFmt,
                              std::vector<KyPlaneDesc>& out, KyMxPixelFormat outFmt,
                              KyMxDeinterlaceMethod method)
{
    if (inFmt != outFmt)
        return NURVO_E_INVALID_ARG;
    return Answer([&] {
        return RunChecked(in, 2, inFmt, out, 1, inFmt, IsFrameOf(out, in, inFmt), [&](KyPlaneDescs& i, KyPlaneDescs& o) {
            return MxActionTf::Deinterlace(i, inFmt, o, method);
        });
    });
}

NURVO_RESULT NurvoInterlace(const std::vector<KyPlaneDesc>& in, KyMxPixelFormat inFmt,
                            std::vector<KyPlaneDesc>& out, KyMxPixelFormat outFmt)
{
    if (inFmt != outFmt)
        return NURVO_E_INVALID_ARG;
    return Answer([&] {
        return RunChecked(in, 1, inFmt, out, 2, inFmt, IsFrameOf(in, out, inFmt),
                          [&](KyPlaneDescs& i, KyPlaneDescs& o) { return MxActionTf::Interlace(i, inFmt, o); });
    });
}
