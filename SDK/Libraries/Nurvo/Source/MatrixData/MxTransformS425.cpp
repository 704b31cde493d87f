// 4K split and merge over four 3G links: two-sample interleave, square
// division and the raw SDI symbol interleave.
#include "MatrixData/MxTransform.h"

#include "MatrixData/MxTransformLines.h"

#include <algorithm>

namespace Zod1_0 {

using namespace MxLines;

namespace {

// Moves 4K 4:2:2 pictures between one frame and four link buffers, in either direction. Symbols
// pass through a line buffer of 16-bit words: FrameLines turns a packed, V210 or planar line into
// U, Y, V, Y order and back, and ReadLine and WriteLine do the same for the links. Three layouts
// share this: S425Merge2Si and S425Split2Si deal out pixel pairs, the Square helpers cut the
// picture into quarters, and S425SdiInterleave hands whole lines to the symbol multiplexer. The
// public methods mostly just pick formats and line counts for these workers.
bool IsPlanar(int f) { return f == F_P8 || f == F_P16; }

KyMxPixelFormat PixFmt(int f)
{
    switch (f)
    {
    case F_U8: return KY_PXFMT_UYVY422_8B;
    case F_U10: return KY_PXFMT_UYVY422_10B;
    case F_U16: return KY_PXFMT_UYVY422_16B;
    case F_P8: return KY_PXFMT_YUV422P_8B;
    case F_P16: return KY_PXFMT_YUV422P_16B;
    // F_V210 has no case of its own and lands here, as would any value not listed, so a new layout
    // needs its own case.
    default: return KY_PXFMT_V210;
    }
}

// Symbols of one 4K line: planar sides count their Y samples twice.
int FrameSymbols(const KyPlaneDescs& d, int f)
{
    // A planar line of 3840 Y samples gives 7680, the same count a packed line of 3840 pixels
    // carries in m_NumSymbols.
    return IsPlanar(f) ? 2 * d[0].m_NumSymbols : d[0].m_NumSymbols;
}

// The 4K side's lines: packed and V210 lines at i strides (default: the bytes
// of one line), planar planes each continuing or stepping by their stride.
struct FrameLines
{
    FrameLines(const KyPlaneDescs& d, int f) : m_Fmt(f), m_S(FrameSymbols(d, f))
    {
        // Two symbols make one pixel in 4:2:2, so w is the line width in pixels, the unit ToStride
        // is given throughout.
        const int w = m_S / 2;
        // Packed layouts fill entry 0 only; d may then hold a single descriptor, and the other two
        // bases stay null.
        for (int p = 0; p < (IsPlanar(f) ? 3 : 1); p++)
        {
            m_Base[p] = d[p].m_pBuf;
            m_Bytes[p] = ToStride(PixFmt(f), p, w);
            m_Stride[p] = StrideOr(d[p], m_Bytes[p]);
        }
    }
    // The widening to 64 bits comes before the multiplication, so the offset of a late line in a
    // large frame cannot overflow an int.
    uint8_t* Line(int p, int i) const { return m_Base[p] + int64_t(i) * m_Stride[p]; }

    // Unpacks line i into t, which must have room for m_S symbols.
    void Read(int i, uint16_t* t) const
    {
        const int S = m_S;
        switch (m_Fmt)
        {
        case F_U8: ReadLine(C8, Line(0, i), t, S); break;
        case F_U10: ReadLine(C10, Line(0, i), t, S); break;
        case F_U16: ReadLine(C16, Line(0, i), t, S); break;
        case F_V210:
        {
            const uint8_t* p = Line(0, i);
            for (int k = 0; k < S; k++)
            {
                uint32_t w;
                // Each 32-bit word holds three symbols, lowest bits first. Symbol 7 is in word 2,
                // at byte 8, shifted by 10 bits. The memcpy avoids an aligned 32-bit load from a
                // byte pointer.
                std::memcpy(&w, p + (k / 3) * 4, 4);
                t[k] = uint16_t((w >> (10 * (k % 3))) & 0x3FF);
            }
            break;
        }
        default:
        {
            const bool b16 = m_Fmt == F_P16;
            const uint8_t* y = Line(0, i);
            const uint8_t* u = Line(1, i);
            const uint8_t* v = Line(2, i);
            auto at = [b16](const uint8_t* q, int k) { return b16 ? Load16(q + 2 * k) : uint16_t(q[k]); };
            // One step covers two pixels: one U, one V and two Y samples. For g = 8 it takes U[2],
            // Y[4], V[2] and Y[5]. When S is not a multiple of 4, the last symbols of t are left
            // as they were.
            for (int g = 0; g + 4 <= S; g += 4)
            {
                t[g] = at(u, g / 4), t[g + 1] = at(y, g / 2);
                t[g + 2] = at(v, g / 4), t[g + 3] = at(y, g / 2 + 1);
            }
        }
        }
    }

    // Inverse of Read: t must hold m_S symbols in U, Y, V, Y order.
    void Write(int i, const uint16_t* t) const
    {
        const int S = m_S;
        switch (m_Fmt)
        {
        case F_U8: WriteLine(C8, Line(0, i), t, S); break;
        case F_U10: WriteLine(C10, Line(0, i), t, S); break;
        case F_U16: WriteLine(C16, Line(0, i), t, S); break;
        case F_V210:
        {
            uint8_t* p = Line(0, i);
            // A word is built from zero and stored whole even when the line ends inside it. With S
            // = 8, three words are written and the last holds two symbols, its upper bits zero.
            // The mask keeps an oversized value from spilling into its neighbour.
            for (int k = 0; k < S; k += 3, p += 4)
            {
                uint32_t w = 0;
                for (int j = 0; j < 3 && k + j < S; j++)
                    w |= uint32_t(t[k + j] & 0x3FF) << (10 * j);
                std::memcpy(p, &w, 4);
            }
            break;
        }
        default:
        {
            const bool b16 = m_Fmt == F_P16;
            uint8_t* y = Line(0, i);
            uint8_t* u = Line(1, i);
            uint8_t* v = Line(2, i);
            // 8-bit planes take the low byte of the symbol with no scaling, so t must already hold
            // 8-bit values for F_P8.
            auto put = [b16](uint8_t* q, int k, uint16_t x) {
                if (b16)
                    Store16(q + 2 * k, x);
                else
                    q[k] = uint8_t(x);
            };
            for (int g = 0; g + 4 <= S; g += 4)
            {
                put(u, g / 4, t[g]), put(y, g / 2, t[g + 1]);
                put(v, g / 4, t[g + 2]), put(y, g / 2 + 1, t[g + 3]);
            }
        }
        }
    }

    int m_Fmt;
    // Symbols per line, chroma and luma together, also for planar layouts.
    int m_S;
    uint8_t* m_Base[3] = {};
    // Bytes of one line of each plane, without regard to the stride; FrameWalk::Next passes them
    // to the walkers.
    int64_t m_Bytes[3] = {};
    int64_t m_Stride[3] = {};
};

// Planar sides walk their planes line by line; the others address line i.
struct FrameWalk
{
    // m_F is declared before m_Cur, so it is complete when m_Cur is copied from it.
    FrameWalk(const KyPlaneDescs& d, int f) : m_F(d, f)
    {
        if (IsPlanar(f))
            for (int p = 0; p < 3; p++)
                m_W[p] = Walker(d[p]);
    }
    // Points the planar planes at the walkers' current lines (as line 0).
    const FrameLines& At(int i)
    {
        if (IsPlanar(m_F.m_Fmt))
        {
            m_Cur = m_F;
            for (int p = 0; p < 3; p++)
                m_Cur.m_Base[p] = m_W[p]();
            return m_Cur;
        }
        m_Cur = m_F;
        m_Cur.m_Base[0] = m_F.Line(0, i);
        return m_Cur;
    }
    // Does nothing for packed and V210 layouts, whose position comes from i alone.
    void Next()
    {
        if (IsPlanar(m_F.m_Fmt))
            for (int p = 0; p < 3; p++)
                m_W[p].Next(m_F.m_Bytes[p]);
    }
    FrameLines m_F, m_Cur = m_F;
    Walker m_W[3];
};

} // namespace

// Rebuilds each frame line from one pair of links: even lines from links 0 and 1, odd lines from
// links 2 and 3. Within a line, groups of four symbols (two pixels) alternate between the two
// links, starting with the first. The line count comes from out[0], so the links must hold enough
// lines for it.
void MxTransform::S425Merge2Si(KyPlaneDescs& links, KyPlaneDescs& out, int linkC, int fmt4k,
                               bool exchangeLinks) const
{
    FrameWalk f(out, fmt4k);
    const int S = f.m_F.m_S, G = S / 4, N = out[0].m_NumLines;
    if (N < 1)
        return;
    Walker l[4] = {Walker(links[0]), Walker(links[1]), Walker(links[2]), Walker(links[3])};
    // The buffers start zeroed and t is filled up to 4 * G only, so symbols past the last whole
    // group reach a packed frame as zero.
    std::vector<uint16_t> t(S + 4), a(S + 4), b(S + 4);
    // With an odd number of groups the first link of the pair carries one more: G = 5 gives ga = 3
    // and gb = 2.
    const int ga = (G + 1) / 2, gb = G / 2;
    for (int i = 0; i < N; i++)
    {
        // References, not copies: each walker must keep its position until its pair's turn comes
        // again two lines later.
        Walker& la = l[(i & 1) * 2];
        Walker& lb = l[(i & 1) * 2 + 1];
        ReadLine(linkC, la(), a.data(), 4 * ga);
        ReadLine(linkC, lb(), b.data(), 4 * gb);
        // Eight bytes are four 16-bit symbols. Groups 0, 1, 2, 3 come from a[0], b[0], a[4], b[4].
        for (int g = 0; g < G; g++)
            std::memcpy(&t[4 * g], (g & 1) ? &b[4 * (g / 2)] : &a[4 * (g / 2)], 8);
        f.At(i).Write(0, t.data());
        f.Next();
        la.Next(LineBytes(linkC, 4 * ga));
        lb.Next(LineBytes(linkC, 4 * gb));
    }
    // With N = 5, links 0 and 1 have supplied three lines and links 2 and 3 two. The caller's own
    // descriptor list is handed over, so its contents after the call can differ from before.
    if (exchangeLinks && (N & 1))
        ExchangeLinkPairs(links);
}

// Mirror of S425Merge2Si with the same line and group pattern; the frame's line count decides how
// many lines are written to the links.
void MxTransform::S425Split2Si(KyPlaneDescs& in, int fmt4k, KyPlaneDescs& links, int linkC,
                               bool exchangeLinks) const
{
    FrameWalk f(in, fmt4k);
    const int S = f.m_F.m_S, G = S / 4, N = in[0].m_NumLines;
    if (N < 1)
        return;
    Walker l[4] = {Walker(links[0]), Walker(links[1]), Walker(links[2]), Walker(links[3])};
    std::vector<uint16_t> t(S + 4), a(S + 4), b(S + 4);
    const int ga = (G + 1) / 2, gb = G / 2;
    for (int i = 0; i < N; i++)
    {
        Walker& la = l[(i & 1) * 2];
        Walker& lb = l[(i & 1) * 2 + 1];
        // The view from At must be read before Next moves the planar walkers on.
        f.At(i).Read(0, t.data());
        f.Next();
        // Sends even groups to a and odd ones to b, packed without gaps: group 5 lands at b[8].
        for (int g = 0; g < G; g++)
            std::memcpy((g & 1) ? &b[4 * (g / 2)] : &a[4 * (g / 2)], &t[4 * g], 8);
        WriteLine(linkC, la(), a.data(), 4 * ga);
        WriteLine(linkC, lb(), b.data(), 4 * gb);
        la.Next(LineBytes(linkC, 4 * ga));
        lb.Next(LineBytes(linkC, 4 * gb));
    }
    // Same parity rule as in the merge; some of the split methods below ask for it, so the order
    // of their link list may matter to the caller after an odd line count.
    if (exchangeLinks && (N & 1))
        ExchangeLinkPairs(links);
}

namespace {

// The list element keeps the caller's m_pBuf, so a worker writing through it still fills the
// caller's picture.
KyPlaneDescs One(const KyPlaneDesc& d) { return KyPlaneDescs(1, d); }

} // namespace

void MxTransform::S425Merge_422Uyvy_8B(KyPlaneDescs& links, const KyPlaneDesc& out) const
{
    KyPlaneDescs o = One(out);
    S425Merge2Si(links, o, C8, F_U8, false);
}
void MxTransform::S425Merge_422Uyvy_10B(KyPlaneDescs& links, const KyPlaneDesc& out) const
{
    KyPlaneDescs o = One(out);
    S425Merge2Si(links, o, C10, F_U10, false);
}
// Link and frame containers may differ because both sides meet in the 16-bit line buffer; here C10
// is read and F_U16 written.
void MxTransform::S425Merge_422Uyvy_10BTo16B(KyPlaneDescs& links, const KyPlaneDesc& out) const
{
    KyPlaneDescs o = One(out);
    S425Merge2Si(links, o, C10, F_U16, false);
}
void MxTransform::S425Merge_422Uyvy_16B(KyPlaneDescs& links, const KyPlaneDesc& out) const
{
    KyPlaneDescs o = One(out);
    S425Merge2Si(links, o, C16, F_U16, false);
}
// Planar outputs already come as a list of planes and are passed on directly, where the packed
// methods wrap theirs with One.
void MxTransform::S425Merge_422UyvyToYuvP_8B(KyPlaneDescs& links, KyPlaneDescs& out) const
{
    S425Merge2Si(links, out, C8, F_P8, false);
}
void MxTransform::S425Merge_422UyvyToYuvP_10BTo16B(KyPlaneDescs& links, KyPlaneDescs& out) const
{
    S425Merge2Si(links, out, C10, F_P16, false);
}
void MxTransform::S425Merge_422UyvyToYuvP_16B(KyPlaneDescs& links, KyPlaneDescs& out) const
{
    S425Merge2Si(links, out, C16, F_P16, false);
}
void MxTransform::S425Merge_422UyvyToV210(KyPlaneDescs& links, const KyPlaneDesc& out) const
{
    KyPlaneDescs o = One(out);
    S425Merge2Si(links, o, C10, F_V210, false);
}

// Passes true for exchangeLinks, as do the 16-bit planar to 10-bit and the V210 splits; the other
// splits here pass false and leave the link list alone.
void MxTransform::S425Split_422Uyvy_8B(const KyPlaneDesc& in, KyPlaneDescs& links) const
{
    KyPlaneDescs i = One(in);
    S425Split2Si(i, F_U8, links, C8, true);
}
void MxTransform::S425Split_422Uyvy_10B(const KyPlaneDesc& in, KyPlaneDescs& links) const
{
    KyPlaneDescs i = One(in);
    S425Split2Si(i, F_U10, links, C10, false);
}
void MxTransform::S425Split_422Uyvy_16B(const KyPlaneDesc& in, KyPlaneDescs& links) const
{
    KyPlaneDescs i = One(in);
    S425Split2Si(i, F_U16, links, C16, false);
}
void MxTransform::S425Split_422YuvPToUyvy_8B(KyPlaneDescs& in, KyPlaneDescs& links) const
{
    S425Split2Si(in, F_P8, links, C8, false);
}
void MxTransform::S425Split_422YuvPToUyvy_16B(KyPlaneDescs& in, KyPlaneDescs& links) const
{
    S425Split2Si(in, F_P16, links, C16, false);
}
void MxTransform::S425Split_422YuvPToUyvy_16BTo10B(KyPlaneDescs& in, KyPlaneDescs& links) const
{
    S425Split2Si(in, F_P16, links, C10, true);
}
void MxTransform::S425Split_V210ToUyvy(const KyPlaneDesc& in, KyPlaneDescs& links) const
{
    KyPlaneDescs i = One(in);
    S425Split2Si(i, F_V210, links, C10, true);
}

namespace {

// Square division, one 4K line n at a time: lines below count come from
// links 0 (left half) and 1 (right half), the others from links 2 and 3.
// Links share one stride; the 4K halves are given by the layout.
struct Square
{
    int count;
    int64_t linkStride;
    const KyPlaneDescs* links;
    uint8_t* Link(int n, bool right) const
    {
        const int k = n < count ? (right ? 1 : 0) : (right ? 3 : 2);
        return (*links)[k].m_pBuf + int64_t(n < count ? n : n - count) * linkStride;
    }
};

// Merges or splits a square-division frame in a UYVY 4K layout, each half
// line in the links' container.
void SquarePacked(KyPlaneDescs& links, KyPlaneDescs& frame, int fmt4k, int linkC, bool merge,
                  int lines, int count)
{
    if (lines < 1)
        return;
    FrameLines f(frame, fmt4k);
    const int S = f.m_S, hs = S / 2;
    // Halves of a V210 line start at a word; the right half after the left's bytes.
    const int64_t halfBytes = ToStride(PixFmt(fmt4k), 0, S / 4);
    if (fmt4k == F_V210)
        f.m_Stride[0] = StrideOr(frame[0], 2 * halfBytes);
    const Square sq{count, StrideOr(links[0], ToStride(UyvyFormat(linkC), 0, links[0].m_NumSymbols / 2)),
                    &links};
    std::vector<uint16_t> t(hs + 4);
    KyPlaneDescs half(1, frame[0]);
    // Halving the symbol count makes the views built below stop at the middle of the line.
    half[0].m_NumSymbols = hs;
    for (int n = 0; n < lines; n++)
        for (int r = 0; r < 2; r++)
        {
            FrameLines h(half, fmt4k);
            h.m_Base[0] = f.Line(0, n) + (r ? halfBytes : 0);
            if (fmt4k != F_V210 && PixFmt(fmt4k) == UyvyFormat(linkC))
            {
                // same container: a byte copy of the half line
                if (merge)
                    std::memcpy(h.m_Base[0], sq.Link(n, r != 0), size_t(halfBytes));
                else
                    std::memcpy(sq.Link(n, r != 0), h.m_Base[0], size_t(halfBytes));
                continue;
            }
            if (merge)
            {
                // Reached when the containers differ, as for V210: the half line goes through t
                // and is repacked from its own first word.
                ReadLine(linkC, sq.Link(n, r != 0), t.data(), hs);
                h.Write(0, t.data());
            }
            else
            {
                h.Read(0, t.data());
                WriteLine(linkC, sq.Link(n, r != 0), t.data(), hs);
            }
        }
}

} // namespace

// Line numbers run over the output height and count is clamped to it. An output of 2160 lines with
// 1080-line links uses both pairs; one of 1000 lines reads links 0 and 1 only.
void MxTransform::S425BMerge_422Uyvy_8B(KyPlaneDescs& links, const KyPlaneDesc& out) const
{
    KyPlaneDescs o = One(out);
    SquarePacked(links, o, F_U8, C8, true, out.m_NumLines, std::min(links[0].m_NumLines, out.m_NumLines));
}
void MxTransform::S425BMerge_422Uyvy_10B(KyPlaneDescs& links, const KyPlaneDesc& out) const
{
    KyPlaneDescs o = One(out);
    SquarePacked(links, o, F_U10, C10, true, out.m_NumLines, std::min(links[0].m_NumLines, out.m_NumLines));
}
void MxTransform::S425BMerge_422Uyvy_16B(KyPlaneDescs& links, const KyPlaneDesc& out) const
{
    KyPlaneDescs o = One(out);
    SquarePacked(links, o, F_U16, C16, true, out.m_NumLines, std::min(links[0].m_NumLines, out.m_NumLines));
}
void MxTransform::S425BMerge_422UyvyToV210(KyPlaneDescs& links, const KyPlaneDesc& out) const
{
    KyPlaneDescs o = One(out);
    SquarePacked(links, o, F_V210, C10, true, out.m_NumLines, std::min(links[0].m_NumLines, out.m_NumLines));
}

namespace {

int SplitLines(const KyPlaneDescs& links)
{
    // Fewer than four links means only the upper half is split. The frame's own m_NumLines is not
    // consulted, so it must hold at least this many lines.
    return links.size() >= 4 ? links[0].m_NumLines + links[2].m_NumLines : links[0].m_NumLines;
}

} // namespace

void MxTransform::S425BSplit_422Uyvy_8B(const KyPlaneDesc& in, KyPlaneDescs& links) const
{
    KyPlaneDescs i = One(in);
    SquarePacked(links, i, F_U8, C8, false, SplitLines(links), links[0].m_NumLines);
}
void MxTransform::S425BSplit_422Uyvy_10B(const KyPlaneDesc& in, KyPlaneDescs& links) const
{
    KyPlaneDescs i = One(in);
    SquarePacked(links, i, F_U10, C10, false, SplitLines(links), links[0].m_NumLines);
}
void MxTransform::S425BSplit_422Uyvy_16B(const KyPlaneDesc& in, KyPlaneDescs& links) const
{
    KyPlaneDescs i = One(in);
    SquarePacked(links, i, F_U16, C16, false, SplitLines(links), links[0].m_NumLines);
}
// The frame side is V210, so each half line is unpacked and written as C10 instead of being copied
// as bytes.
void MxTransform::S425BSplit_V210ToUyvy(const KyPlaneDesc& in, KyPlaneDescs& links) const
{
    KyPlaneDescs i = One(in);
    SquarePacked(links, i, F_V210, C10, false, SplitLines(links), links[0].m_NumLines);
}

void MxTransform::S425BSplit_422Uyvy_16BTo10B(const KyPlaneDesc& in, KyPlaneDescs& links) const
{
    // m_NumSymbols / 4 is half the width in pixels: 7680 symbols give 1920 pixels per half.
    const int64_t half = ToStride(KY_PXFMT_UYVY422_16B, 0, in.m_NumSymbols / 4);
    const int64_t stride = StrideOr(in, ToStride(KY_PXFMT_UYVY422_16B, 0, in.m_NumSymbols / 2));
    const int H = links[0].m_NumLines;
    KyPlaneDesc q = in;
    q.m_NumSymbols = in.m_NumSymbols / 2;
    // The stride is fixed from the full width before the view is narrowed; a default derived from
    // the halved m_NumSymbols would step only half a frame line.
    q.m_Stride = int(stride);
    const int n = links.size() >= 4 ? 4 : 2;
    for (int k = 0; k < n; k++)
    {
        // Bit 0 of k selects the right half and k >= 2 the lower one, H lines down, so k = 3 is
        // the lower right quarter.
        q.m_pBuf = in.m_pBuf + (k & 1) * half + (k >= 2 ? H * stride : 0);
        DataFmt16BTo10B(q, links[k]);
    }
}

namespace {

// Square-division split of a planar 4K frame: each link line from the left or
// right half of the Y, U and V planes, as many pixels as the link holds.
void SquarePlanarSplit(KyPlaneDescs& in, KyPlaneDescs& links, bool b16, int linkC)
{
    const KyMxPixelFormat pf = b16 ? KY_PXFMT_YUV422P_16B : KY_PXFMT_YUV422P_8B;
    // Y samples per line, which is the width in pixels.
    const int w = in[0].m_NumSymbols;
    int64_t stride[3], half[3];
    for (int p = 0; p < 3; p++)
    {
        stride[p] = StrideOr(in[p], ToStride(pf, p, w));
        // Computed per plane, since the chroma planes are narrower than Y and their right halves
        // start at a smaller offset.
        half[p] = ToStride(pf, p, w / 2);
    }
    const int H = links[0].m_NumLines;
    const int pairs = links.size() >= 4 ? 2 : 1;
    // A half line of w / 2 pixels has w symbols, so a link's m_NumSymbols must not go beyond the
    // half width.
    std::vector<uint16_t> t(size_t(w) + 8);
    for (int pr = 0; pr < pairs; pr++)
    {
        // The left link of each pair sets line count, width and stride for both links of that
        // pair.
        const KyPlaneDesc& l0 = links[2 * pr];
        const int lines = l0.m_NumLines, S = l0.m_NumSymbols;
        const int64_t ls = StrideOr(l0, LineBytes(linkC, S));
        for (int i = 0; i < lines; i++)
        {
            const int n = pr * H + i;
            for (int r = 0; r < 2; r++)
            {
                KyPlaneDescs view(3);
                for (int p = 0; p < 3; p++)
                {
                    view[p] = in[p];
                    view[p].m_pBuf = in[p].m_pBuf + n * stride[p] + r * half[p];
                }
                // FrameLines doubles the Y count of a planar layout, so S / 2 gives the link's S
                // symbols for even S.
                view[0].m_NumSymbols = S / 2;
                FrameLines f(view, b16 ? F_P16 : F_P8);
                f.Read(0, t.data());
                WriteLine(linkC, links[2 * pr + r].m_pBuf + i * ls, t.data(), S);
            }
        }
    }
}

} // namespace

void MxTransform::S425BSplit_422YuvPToUyvy_8B(KyPlaneDescs& in, KyPlaneDescs& links) const
{
    SquarePlanarSplit(in, links, false, C8);
}
void MxTransform::S425BSplit_422YuvPToUyvy_16B(KyPlaneDescs& in, KyPlaneDescs& links) const
{
    SquarePlanarSplit(in, links, true, C16);
}
void MxTransform::S425BSplit_422YuvPToUyvy_16BTo10B(KyPlaneDescs& in, KyPlaneDescs& links) const
{
    SquarePlanarSplit(in, links, true, C10);
}

// Two frame lines are handled per step, because each 4:2:0 chroma line is made from two 4:2:2
// lines. out[0] receives Y and out[1] the interleaved chroma, with the stride of out[0] used for
// both planes.
void MxTransform::S425BMerge_422UyvyToYuv420P2_8B(KyPlaneDescs& links, KyPlaneDescs& out) const
{
    const int w = links[0].m_NumSymbols, lines = out[0].m_NumLines;  // 4K width in pixels
    const int hs = w;                                                 // symbols of one link line
    const Square sq{std::min(links[0].m_NumLines, lines), StrideOr(links[0], links[0].m_NumSymbols), &links};
    const int64_t b = StrideOr(out[0], w);
    for (int j = 0; j < lines; j += 2)
        for (int r = 0; r < 2; r++)
        {
            const uint8_t* a = sq.Link(j, r != 0);
            uint8_t* y0 = out[0].m_pBuf + j * b + r * (w / 2);
            // In UYVY bytes luma sits at odd positions and chroma at even ones.
            for (int k = 0; k < hs / 2; k++)
                y0[k] = a[2 * k + 1];
            // The last line of an odd height has no partner: its luma is written but no chroma
            // line is.
            if (j + 1 >= lines)
                continue;
            const uint8_t* c = sq.Link(j + 1, r != 0);
            uint8_t* y1 = y0 + b;
            uint8_t* uv = out[1].m_pBuf + (j / 2) * b + r * (w / 2);
            for (int k = 0; k < hs / 2; k++)
            {
                y1[k] = c[2 * k + 1];
                // U and V already alternate in the even bytes, so averaging byte by byte keeps
                // them interleaved. The sum is formed in unsigned and halved rounding down: 100
                // and 103 give 101.
                uv[k] = uint8_t((unsigned(a[2 * k]) + c[2 * k]) / 2);
            }
        }
}

void MxTransform::S425BMerge_422UyvyToYuvP_10BTo16B(KyPlaneDescs& links, KyPlaneDescs& out) const
{
    const int N = out[0].m_NumLines, count = std::min(links[0].m_NumLines, N);
    const int hs = out[0].m_NumSymbols;  // symbols of each half: width / 4 groups
    FrameWalk f(out, F_P16);
    Walker l[4] = {Walker(links[0]), Walker(links[1]), Walker(links[2]), Walker(links[3])};
    std::vector<uint16_t> t(2 * size_t(hs) + 8);
    for (int n = 0; n < N; n++)
    {
        // Each link has its own walker, so links 2 and 3 still stand at their first line when n
        // reaches count.
        Walker& a = l[n < count ? 0 : 2];
        Walker& b = l[n < count ? 1 : 3];
        ReadLine(C10, a(), t.data(), hs);
        // The right half is placed directly behind the left, making t one full line of 2 * hs
        // symbols for the planar write.
        ReadLine(C10, b(), t.data() + hs, hs);
        a.Next(Bytes10(hs)), b.Next(Bytes10(hs));
        f.At(n).Write(0, t.data());
        f.Next();
    }
}

// Goes by the frame's line count, and the stride of link 0 applies to the four links, so they must
// share one layout and have at least that many lines.
void MxTransform::S425SdiInterleave(KyPlaneDescs& links, const KyPlaneDesc& frame, bool tenBit,
                                    bool merge) const
{
    const int c = tenBit ? C10 : C16;
    const int S = frame.m_NumSymbols;
    const int64_t ls = StrideOr(links[0], LineBytes(c, links[0].m_NumSymbols));
    const int64_t fs = StrideOr(frame, LineBytes(c, S));
    for (int i = 0; i < frame.m_NumLines; i++)
    {
        uint8_t* l[4];
        for (int k = 0; k < 4; k++)
            l[k] = links[k].m_pBuf + i * ls;
        if (merge)
            Mux4kLine(l, frame.m_pBuf + i * fs, S, c);
        else
            Demux4kLine(frame.m_pBuf + i * fs, l, S, c);
    }
}

void MxTransform::S425MergeToSdi_422Uyvy_10B(KyPlaneDescs& links, const KyPlaneDesc& out) const
{
    S425SdiInterleave(links, out, true, true);
}
void MxTransform::S425MergeToSdi_422Uyvy_16B(KyPlaneDescs& links, const KyPlaneDesc& out) const
{
    S425SdiInterleave(links, out, false, true);
}
// The split methods pass the frame as the source and merge as false, which turns the links into
// the outputs.
void MxTransform::S425SplitSdi_422Uyvy_10B(const KyPlaneDesc& in, KyPlaneDescs& links) const
{
    S425SdiInterleave(links, in, true, false);
}
void MxTransform::S425SplitSdi_422Uyvy_16B(const KyPlaneDesc& in, KyPlaneDescs& links) const
{
    S425SdiInterleave(links, in, false, false);
}

} // namespace Zod1_0
