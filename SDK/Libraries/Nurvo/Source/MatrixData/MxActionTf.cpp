// Planning and execution of the transform action.
#include "MatrixData/MxActionTf.h"

#include "Matrix/KySdiSymbolPtr.h"
#include "Matrix/MxDataBufAnc.h"
#include "Matrix/MxDataBufRawSdi.h"
#include "Matrix/MxDataBufVideo.h"
#include "Matrix/MxUtility.h"
#include "MatrixClassic/MxFrameImpl.h"
#include "MatrixData/MxTransform.h"

#include <algorithm>
#include <cstring>

namespace Zod1_0 {

namespace {

// Scaling codes: 2 half, 3 quarter, anything else full size.
int ScaleCode(int code) { return code == 2 || code == 3 ? code : 1; }
// Number of full-size lines that one line of a scaled picture stands for, so 270 lines with code 3
// cover 270 * 4 = 1080.
int ScaleFactor(int code) { return code == 2 ? 2 : code == 3 ? 4 : 1; }

// Plane lines per picture line: 4:2:0 chroma has one for two.
int PlaneLineDivisor(KyMxPixelFormat format, int plane)
{
    return plane > 0 && format == KY_PXFMT_YUV420P2_8B ? 2 : 1;
}

// Bytes of an unstrided run of pixels. Some callers pass the width times a line count to get the
// offset of several lines in one call, so the width need not be that of a single line.
int NaturalStride(KyMxPixelFormat format, int plane, int width)
{
    return MxUtility::ToStride(format, plane, width, -1);
}

// Only -1 means "no stride given"; every other value, zero included, passes through unchanged.
int StrideOr(int stride, KyMxPixelFormat format, int plane, int width)
{
    return stride == -1 ? NaturalStride(format, plane, width) : stride;
}

// Bits of one symbol of a raw SDI format: the 8-bit forms keep the upper
// eight bits, the 16-bit forms a word per symbol.
int RawSymbolBits(KyMxPixelFormat format)
{
    // A format not listed counts as packed 10-bit. A new 8- or 16-bit raw format has to be added
    // here, or DoRawSdiCopy computes wrong bit positions for lines without a stride.
    switch (format)
    {
    case KY_PXFMT_UYVY422_8B:
    case KY_PXFMT_YUYV422_8B:
        return 8;
    case KY_PXFMT_UYVY422_16B:
    case KY_PXFMT_YUYV422_16B:
        return 16;
    default:
        return 10;
    }
}

// An alignment of 0 or 1 accepts every pointer, which also keeps zero out of the modulo.
bool Aligned(const unsigned char* p, int alignment)
{
    return alignment <= 1 || reinterpret_cast<uintptr_t>(p) % uintptr_t(alignment) == 0;
}

// Rounds up to a multiple of the alignment: 1000 with 64 gives (1063 / 64) * 64 = 1024. The sum is
// 64-bit, but the result must fit an int.
int RoundUp(int64_t n, int alignment)
{
    if (alignment <= 1)
        return int(n);
    return int(((n + alignment - 1) / alignment) * alignment);
}

// Copies lines of a window: one block when the strides are equal, else line
// by line; the last line only up to its payload, so that a buffer ending on
// it is never overrun.
void CopyLines(unsigned char* dst, int dstStride, const unsigned char* src, int srcStride, int lines,
               int lineBytes)
{
    // Callers may arrive with a negative count when the output window starts behind the input's
    // last line. Without this test, lines - 1 would wrap to a huge size below.
    if (lines <= 0 || dst == nullptr || src == nullptr)
        return;
    // Limiting the copy to both strides keeps a line from running into the next one on either
    // side.
    const int bytes = std::min({srcStride, dstStride, lineBytes});
    // Equal strides alone are not enough for the single block: the payload must fill the stride
    // too. With strides of 5120 and a payload of 4800 the loop below runs instead, and the last
    // 320 bytes of each output line stay untouched.
    if (srcStride == dstStride && bytes == srcStride)
    {
        std::memcpy(dst, src, size_t(lines - 1) * size_t(srcStride) + size_t(bytes));
        return;
    }
    for (int l = 0; l < lines; l++)
        std::memcpy(dst + int64_t(l) * dstStride, src + int64_t(l) * srcStride, size_t(bytes));
}

} // namespace

MxActionTf::MxActionTf() : MxAction(MX_ACTION_TF) {}

MxActionTf::~MxActionTf()
{
    // Drops the reference on the input; the steps are then released because AddStep left the
    // reference from their creation to m_Chain.
    AttachInData(nullptr);
    for (MxActionTf* child : m_Chain)
        child->Release();
}

void MxActionTf::AttachInData(MxDataBuf* buffer)
{
    // The new buffer is referenced before the old one is released, so attaching the buffer that is
    // already attached cannot destroy it in between. Null just detaches.
    if (buffer != nullptr)
        buffer->AddRef();
    if (m_pInData != nullptr)
        m_pInData->Release();
    m_pInData = buffer;
}

//-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.
// Descriptors

KyPlaneDesc MxActionTf::PlaneOf(const KyMxVideoBuf& video, int plane)
{
    const KyMxVideoPlaneBuf& p = video.m_Planes[plane];
    const int w = video.m_Width;
    const int f = video.m_PixelFormat;
    // Symbols per line of the plane, chosen by the numeric value of the pixel format, so
    // renumbering the enumeration would break this selection. At a width of 1920 the first group
    // gives 3840 symbols, the second 1920.
    int symbols;
    if ((f >= 0 && f <= 6) || f == 16)
        symbols = 2 * w;
    else if (f == 7 || f == 8 || (f >= 11 && f <= 13))
        symbols = w;
    else if (f == 14)
        symbols = 3 * w;
    else if (f == 9 || f == 10)
        symbols = plane == 0 ? w : w / 2;
    else
        symbols = w / 2;
    // The height of the picture is used, not the line count of the window; 4:2:0 chroma gets half
    // of it, 540 for 1080.
    int lines = video.m_Height;
    if (f == KY_PXFMT_YUV420P2_8B && plane == 1)
        lines /= 2;
    return KyPlaneDesc(p.m_pBuf, symbols, lines, p.m_Stride);
}

KyPlaneDesc MxActionTf::PlaneOf(const KyMxRawDataSdi& raw)
{
    // The line width counts pairs of symbols, hence the factor of two.
    return KyPlaneDesc(raw.m_pBuf, 2 * raw.m_LineWidth, raw.m_NumLines, raw.m_Stride);
}

KyPlaneDesc MxActionTf::PlaneOf(const MxDataBufAnc& anc, int plane)
{
    const MxAncBuf::Plane& p = anc.m_Buf.m_Planes[plane];
    // An ancillary plane is described as one long line without a stride. Its length is the current
    // symbol count, so that count must be set before the descriptor is made.
    return KyPlaneDesc(p.m_pBuf, p.m_NumSymbols, 1, -1);
}

//-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.
// Planning

void MxActionTf::Compare(const KyMxVideoBuf& in, const KyMxVideoBuf& out)
{
    // The Compare functions only add flags. Strides are compared as given, so -1 against the same
    // stride written out counts as a difference here; PlanVideo sorts that case out later.
    if (in.m_PixelFormat != out.m_PixelFormat)
        m_Transforms |= MX_TF_PXFMT;
    if (in.m_Planes[0].m_Stride != out.m_Planes[0].m_Stride)
        m_Transforms |= MX_TF_STRIDE;
    const int si = ScaleCode(in.m_Scaling), so = ScaleCode(out.m_Scaling);
    if (si != so)
        m_Transforms |= MX_TF_SCALE;
    // Windows in full-size lines; a scaled output covers the lines its last
    // line stands for.
    const int fi = in.m_Planes[0].m_StartLine, fo = out.m_Planes[0].m_StartLine;
    const int64_t spanI = int64_t(in.m_Planes[0].m_NumLines) * ScaleFactor(si);
    const int64_t spanO = int64_t(out.m_Planes[0].m_NumLines) * ScaleFactor(so);
    const int ext = ScaleFactor(so) - 1;
    // The flag means that the output leaves out part of the input, at the top or at the bottom. An
    // output window larger than the input's does not set it.
    if (fo > fi || fi + spanI - 1 > fo + spanO - 1 + ext)
        m_Transforms |= MX_TF_AREA;
}

void MxActionTf::Compare(const KyMxRawDataSdi& in, const KyMxRawDataSdi& out)
{
    if (in.m_Format != out.m_Format)
        m_Transforms |= MX_TF_PXFMT;
    if (in.m_Stride != out.m_Stride)
        m_Transforms |= MX_TF_STRIDE;
    if (out.m_StartLine > in.m_StartLine
        || int64_t(out.m_StartLine) + out.m_NumLines < int64_t(in.m_StartLine) + in.m_NumLines)
        m_Transforms |= MX_TF_AREA;
}

void MxActionTf::Compare(const MxDataBufAnc& in, const MxDataBufAnc& out)
{
    // Kept so that the copy flag at the end is added only when nothing at all was planned before.
    const uint32_t before = m_Transforms;
    const MxAncBuf& i = in.m_Buf;
    const MxAncBuf& o = out.m_Buf;
    if (i.m_PixelFormat != o.m_PixelFormat)
        m_Transforms |= MX_TF_PXFMT;
    // Only compact to full needs work; a compact output from a full input does not set this flag.
    if (in.m_Compact && !out.m_Compact)
        m_Transforms |= MX_TF_UNCOMPRESS;
    if (o.m_StartLine > i.m_StartLine || int64_t(o.m_StartLine) + o.m_NumLines < int64_t(i.m_StartLine) + i.m_NumLines)
        m_Transforms |= MX_TF_AREA;
    // Unlike video and raw data, equal ancillary buffers get a copy, because zero flags would make
    // ExecuteImpl return without carrying over the data or its symbol counts.
    if ((m_Transforms & (MX_TF_PXFMT | MX_TF_UNCOMPRESS | MX_TF_AREA)) == 0 && before == 0)
        m_Transforms |= MX_TF_COPY;
}

NURVO_RESULT MxActionTf::ComputeTransforms(IMxFrame* frame)
{
    // Call this once per action, after both buffers are attached: flags are added to m_Transforms
    // and steps appended to m_Chain, and neither is cleared here first. Success only means that
    // the buffers fit together; a combination without a routine is reported when the action runs.
    MxDataBuf* in = m_pInData;
    MxDataBuf* out = m_pData;
    if (in == nullptr || out == nullptr)
        return NURVO_E_INVALID_BUF;
    // Both sides must be of the kind planned for.
    if (in->Type() == MX_DATABUF_VIDEO && out->Type() == MX_DATABUF_VIDEO)
        PlanVideo(frame, static_cast<MxDataBufVideo*>(in), static_cast<MxDataBufVideo*>(out));
    else if (in->Type() == MX_DATABUF_ANC && out->Type() == MX_DATABUF_ANC)
        PlanAnc(frame, static_cast<MxDataBufAnc*>(in), static_cast<MxDataBufAnc*>(out));
    else if (in->Type() == MX_DATABUF_RAWSDI && out->Type() == MX_DATABUF_RAWSDI)
        PlanRaw(static_cast<MxDataBufRawSdi*>(in), static_cast<MxDataBufRawSdi*>(out));
    else
        return NURVO_E_INVALID_TYPE;
    return NURVO_OK;
}

void MxActionTf::AddStep(IMxFrame* frame, MxDataBuf* from, MxDataBuf* to)
{
    // m_Step must be set before the step is planned. It stops the planners from splitting the step
    // into a chain of its own, which would add steps without end. The buffers must be attached by
    // then too, as planning compares them.
    MxActionTf* step = new MxActionTf();
    step->m_Step = true;
    step->AttachInData(from);
    step->AttachData(to);
    step->ComputeTransforms(frame);
    m_Chain.push_back(step);
}

void MxActionTf::PlanVideo(IMxFrame* frame, MxDataBufVideo* in, MxDataBufVideo* out)
{
    const KyMxVideoBuf& I = *in->m_pVideo;
    const KyMxVideoBuf& O = *out->m_pVideo;
    Compare(I, O);
    // Decisions below use this snapshot, because m_Transforms itself is changed along the way.
    const uint32_t F = m_Transforms;
    const KyMxPixelFormat fi = I.m_PixelFormat, fo = O.m_PixelFormat;
    // Scaling and format conversion are separate routines, so needing both always takes a chain. A
    // step never chains.
    bool chain = !m_Step && (F & MX_TF_PXFMT) && (F & MX_TF_SCALE);
    if (!m_Step && (F & MX_TF_PXFMT) && !chain)
    {
        static const KyMxPixelFormat kFrom10B[] = {KY_PXFMT_YUYV422_8B, KY_PXFMT_Y_8B, KY_PXFMT_Y_16B,
                                                   KY_PXFMT_YUV422P_8B, KY_PXFMT_YUV422P_16B, KY_PXFMT_YUV422P2_8B,
                                                   KY_PXFMT_YUV422P2_16B, KY_PXFMT_YUV420P2_8B, KY_PXFMT_BGR_8B};
        // These format pairs are split into steps even without scaling; pairs not listed are
        // converted in one go by DoVidPxFmtTransform.
        if (fi == KY_PXFMT_UYVY422_10B)
            chain = std::find(std::begin(kFrom10B), std::end(kFrom10B), fo) != std::end(kFrom10B);
        else if (fi == KY_PXFMT_YUYV422_10B)
            chain = fo == KY_PXFMT_Y_8B;
        else if (fi == KY_PXFMT_YUYV422_16B)
            chain = fo == KY_PXFMT_UYVY422_10B || fo == KY_PXFMT_Y_8B;
    }
    if (!chain)
    {
        // The tests are for exact flag sets. Any other combination, such as a plain format change,
        // leaves the flags as Compare set them.
        if (F == MX_TF_AREA)
        {
            for (int i = 0; i < I.m_NumPlanes && i < 3; i++)
            {
                const int s = StrideOr(I.m_Planes[i].m_Stride, fo, i, O.m_Width);
                const int d = (O.m_Planes[i].m_StartLine - I.m_Planes[i].m_StartLine) / PlaneLineDivisor(fi, i);
                // The output can point into the input only if the first wanted line of each plane
                // is aligned; one misaligned plane forces a copy. With an aligned input, a stride
                // of 5120 and an alignment of 4096, an offset of 20 lines is 102400 = 25 * 4096
                // bytes and can be shared, an offset of one line cannot.
                if (!Aligned(I.m_Planes[i].m_pBuf + int64_t(d) * s, out->Alignment()))
                    m_Transforms |= MX_TF_COPY;
            }
        }
        else if (F == MX_TF_STRIDE)
        {
            // Resolves -1 to real strides first. If both come out equal and the input is aligned,
            // the difference was only in notation, the flag is dropped and no work remains.
            const int si = StrideOr(I.m_Planes[0].m_Stride, fi, 0, I.m_Width);
            const int so = StrideOr(O.m_Planes[0].m_Stride, fo, 0, O.m_Width);
            if (Aligned(I.m_Planes[0].m_pBuf, out->Alignment()) && si == so)
                m_Transforms &= ~uint32_t(MX_TF_STRIDE);
            else
                m_Transforms |= MX_TF_COPY;
        }
        else if (F == (MX_TF_STRIDE | MX_TF_AREA))
            m_Transforms = MX_TF_COPY | MX_TF_STRIDE | MX_TF_AREA;
        return;
    }

    // A chain: each step from the current buffer into a new intermediate.
    MxDataBuf* cur = in;
    // Adds one step from cur into a newly allocated buffer and makes that buffer the new cur. The
    // description is copied from r, then format and, if asked, the scaled size are replaced before
    // InitDesc and AllocMinSize give it memory of its own.
    auto intermediate = [&](MxDataBufVideo* r, KyMxPixelFormat format, bool scaled) {
        MxDataBufVideo* t = new MxDataBufVideo(r->m_Field);
        KyMxVideoBuf& v = *t->m_pVideo;
        v = *r->m_pVideo;
        v.m_Lines.clear();
        v.m_PixelFormat = format;
        if (scaled)
        {
            v.m_Scaling = O.m_Scaling;
            v.m_Width = O.m_Width;
            v.m_Height = O.m_Height;
        }
        // Each plane takes the first line of plane 0, so the intermediate keeps the window of its
        // source and the next step computes its offsets from the same origin.
        for (KyMxVideoPlaneBuf& p : v.m_Planes)
            p.m_StartLine = r->m_pVideo->m_Planes[0].m_StartLine;
        t->InitDesc();
        t->AllocMinSize(frame);
        AddStep(frame, cur, t);
        t->Release();   // the two steps that use it hold it
        // No reference is kept here: the step just added holds the buffer as its output, which
        // keeps cur valid until the next step attaches it as input.
        cur = t;
    };
    // Scaling goes first and keeps the input format, as VideoToScale picks its routine by the
    // input format and does not convert. Later steps then have fewer pixels to handle.
    if (F & MX_TF_SCALE)
        intermediate(static_cast<MxDataBufVideo*>(cur), fi, true);
    // The middle format follows the depth of the output: 8-bit outputs go through packed 8-bit,
    // 16-bit ones through packed 16-bit. UYVY 10-bit to quarter-size Y 8-bit thus takes three
    // steps: scale in 10-bit, convert to UYVY 8-bit, extract Y. The planar 8-bit outputs get no
    // middle format and are reached directly.
    KyMxPixelFormat mid = KY_PXFMT_INVALID;
    if (fi == KY_PXFMT_UYVY422_10B)
    {
        if (fo == KY_PXFMT_YUYV422_8B || fo == KY_PXFMT_Y_8B || fo == KY_PXFMT_YUV420P2_8B || fo == KY_PXFMT_BGR_8B)
            mid = KY_PXFMT_UYVY422_8B;
        else if (fo == KY_PXFMT_Y_16B || fo == KY_PXFMT_YUV422P_16B || fo == KY_PXFMT_YUV422P2_16B)
            mid = KY_PXFMT_UYVY422_16B;
    }
    if (mid != KY_PXFMT_INVALID)
        intermediate(static_cast<MxDataBufVideo*>(cur), mid, false);
    if (fi == KY_PXFMT_YUYV422_10B && fo == KY_PXFMT_Y_8B)
        intermediate(static_cast<MxDataBufVideo*>(cur), KY_PXFMT_YUYV422_8B, false);
    if ((fo == KY_PXFMT_Y_8B
         && (fi == KY_PXFMT_YUYV422_16B || fi == KY_PXFMT_YUV422P_16B || fi == KY_PXFMT_YUV422P2_16B))
        || (fo == KY_PXFMT_UYVY422_10B && fi == KY_PXFMT_YUYV422_16B))
        intermediate(static_cast<MxDataBufVideo*>(cur), KY_PXFMT_UYVY422_16B, false);
    // The last step writes into the caller's buffer and takes care of whatever window or stride
    // difference is left.
    AddStep(frame, cur, out);
}

void MxActionTf::PlanRaw(MxDataBufRawSdi* in, MxDataBufRawSdi* out)
{
    const KyMxRawDataSdi& I = *in->m_pRaw;
    const KyMxRawDataSdi& O = *out->m_pRaw;
    Compare(I, O);
    // Only pure stride and area differences can be met by sharing memory. No flags need nothing
    // more, and a format change goes to its own routine.
    if (m_Transforms == 0 || (m_Transforms & ~uint32_t(MX_TF_STRIDE | MX_TF_AREA)) != 0)
        return;
    int64_t bits;
    if (I.m_Stride != -1)
        bits = 8 * int64_t(I.m_Stride);
    else if (I.m_Format == KY_PXFMT_UYVY422_10B || I.m_Format == KY_PXFMT_UYVY422_10B_NBO
             || I.m_Format == KY_PXFMT_YUYV422_10B)
        bits = 20 * int64_t(I.m_LineWidth);
    else
        bits = 32 * int64_t(I.m_LineWidth);
    // Counted in bits, as a packed 10-bit line can end inside a byte: a line width of 1001 gives
    // 20020 bits, or 2502.5 bytes.
    const int64_t offset = bits * (O.m_StartLine - I.m_StartLine);
    // A pointer cannot start in the middle of a byte, so that case is copied, like a misaligned
    // start. Otherwise the stride flag goes, because SetOutputBufFromInput gives the output the
    // input's stride anyway.
    if ((offset & 4) != 0 || !Aligned(I.m_pBuf + offset / 8, out->Alignment()))
        m_Transforms |= MX_TF_COPY;
    else
        m_Transforms &= ~uint32_t(MX_TF_STRIDE);
}

void MxActionTf::PlanAnc(IMxFrame* frame, MxDataBufAnc* in, MxDataBufAnc* out)
{
    Compare(*in, *out);
    const uint32_t F = m_Transforms;
    const KyMxPixelFormat fi = in->m_Buf.m_PixelFormat, fo = out->m_Buf.m_PixelFormat;
    const bool in16 = fi == KY_PXFMT_UYVY422_16B || fi == KY_PXFMT_YUV422P2_16B;
    const bool chain = !m_Step && (F & MX_TF_PXFMT)
                       && ((F & MX_TF_UNCOMPRESS) || (!in16 && (fo == KY_PXFMT_Y_8B || fo == KY_PXFMT_YUV422P2_16B)));
    if (!chain)
        return;
    // Like its video counterpart, but returns the new buffer. The pointer outlives the Release
    // because the step that fills the buffer holds it. m_Compact has to be set before AddStep,
    // whose planning compares it.
    auto intermediate = [&](MxDataBufAnc* src, MxDataBuf* from, KyMxPixelFormat format, bool compact) {
        MxDataBufAnc* t = new MxDataBufAnc();
        t->InitDesc(*src, format, src->m_Buf.m_Stream);
        t->m_Compact = compact;
        t->AllocMinSize(frame);
        AddStep(frame, from, t);
        t->Release();
        return t;
    };
    // DoAncUncompress accepts only UYVY 16-bit on both sides. Any other input is therefore
    // unpacked to that format first, still compact, then restored, and only then converted to the
    // output format. A compact 10-bit input to an 8-bit output takes three steps.
    if (F & MX_TF_UNCOMPRESS)
    {
        MxDataBufAnc* r = in;
        if (fi != KY_PXFMT_UYVY422_16B)
            r = intermediate(in, in, KY_PXFMT_UYVY422_16B, in->m_Compact);
        // With a 16-bit output the restoring step can write straight into it, which saves an
        // intermediate.
        if (fo == KY_PXFMT_UYVY422_16B)
        {
            AddStep(frame, r, out);
            return;
        }
        MxDataBufAnc* b = intermediate(r, r, r->m_Buf.m_PixelFormat, false);
        AddStep(frame, b, out);
        return;
    }
    MxDataBufAnc* a = intermediate(in, in, fo == KY_PXFMT_YUV422P2_16B ? KY_PXFMT_UYVY422_16B : KY_PXFMT_Y_8B,
                                   in->m_Compact);
    AddStep(frame, a, out);
}

//-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.
// Sharing the input's memory

bool MxActionTf::CanTfThroughPointerMagic() const
{
    // Only an unchanged buffer or a smaller window can be served by pointing into the input. The
    // planners add the copy flag when alignment forbids it, which makes this return false.
    return m_Transforms == 0 || m_Transforms == MX_TF_AREA;
}

bool MxActionTf::RequestInAccess(MxAccessMode mode)
{
    if (m_pInData == nullptr || m_pData == nullptr)
        return false;
    // Video and raw data ask only for the lines the output needs, video by the window of plane 0.
    // Ancillary data has no such window here and passes 1 and -1.
    int first = 1, count = -1;
    if (m_pInData->Type() == MX_DATABUF_RAWSDI && m_pData->Type() == MX_DATABUF_RAWSDI)
    {
        const KyMxRawDataSdi& o = *static_cast<MxDataBufRawSdi*>(m_pData)->m_pRaw;
        first = o.m_StartLine;
        count = o.m_NumLines;
    }
    else if (m_pInData->Type() == MX_DATABUF_VIDEO && m_pData->Type() == MX_DATABUF_VIDEO)
    {
        const KyMxVideoBuf& o = *static_cast<MxDataBufVideo*>(m_pData)->m_pVideo;
        first = o.m_Planes[0].m_StartLine;
        count = o.m_Planes[0].m_NumLines;
    }
    return m_pInData->RequestAccess(mode, first, count);
}

NURVO_RESULT MxActionTf::SetOutputBufFromInput()
{
    MxDataBuf* in = m_pInData;
    MxDataBuf* out = m_pData;
    if (in == nullptr || out == nullptr || in->Type() != out->Type())
        return NURVO_E_INVALID_BUF;
    if (in->Type() == MX_DATABUF_ANC)
    {
        const MxAncBuf& i = static_cast<MxDataBufAnc*>(in)->m_Buf;
        MxAncBuf& o = static_cast<MxDataBufAnc*>(out)->m_Buf;
        // Only memory and size are taken over, without any line offset. The symbol counts follow
        // in DoAncCopy, under m_PointerMagic.
        for (int p = 0; p < std::min(i.m_NumPlanes, 2); p++)
        {
            o.m_Planes[p].m_pBuf = i.m_Planes[p].m_pBuf;
            o.m_Planes[p].m_BufSize = i.m_Planes[p].m_BufSize;
        }
    }
    else if (in->Type() == MX_DATABUF_RAWSDI)
    {
        const KyMxRawDataSdi& i = *static_cast<MxDataBufRawSdi*>(in)->m_pRaw;
        KyMxRawDataSdi& o = *static_cast<MxDataBufRawSdi*>(out)->m_pRaw;
        const int s = StrideOr(i.m_Stride, o.m_Format, 0, o.m_LineWidth);
        o.m_pBuf = i.m_pBuf + int64_t(o.m_StartLine - i.m_StartLine) * s;
        o.m_Stride = i.m_Stride;
        o.m_BufSize = RoundUp(int64_t(s) * o.m_NumLines, out->Alignment());
    }
    else if (in->Type() == MX_DATABUF_VIDEO)
    {
        const KyMxVideoBuf& i = *static_cast<MxDataBufVideo*>(in)->m_pVideo;
        KyMxVideoBuf& o = *static_cast<MxDataBufVideo*>(out)->m_pVideo;
        for (int p = 0; p < i.m_NumPlanes && p < 3; p++)
        {
            const int s = StrideOr(i.m_Planes[p].m_Stride, o.m_PixelFormat, p, o.m_Width);
            const int div = PlaneLineDivisor(i.m_PixelFormat, p);
            // Start lines count picture lines for each plane, so a 4:2:0 chroma plane moves by
            // half the difference: 10 plane lines for 20 picture lines.
            const int d = (o.m_Planes[p].m_StartLine - i.m_Planes[p].m_StartLine) / div;
            o.m_Planes[p].m_pBuf = i.m_Planes[p].m_pBuf + int64_t(d) * s;
            o.m_Planes[p].m_BufSize = RoundUp(int64_t(s) * o.m_Planes[p].m_NumLines, out->Alignment());
        }
    }
    else
        return NURVO_E_INVALID_TYPE;
    return out->SetBufExternal();
}

//-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.
// Execution

NURVO_RESULT MxActionTf::Execute(MxFrameImpl* frame, bool inputValid)
{
    return Run(frame, inputValid);
}

NURVO_RESULT MxActionTf::Run(IMxFrame* frame, bool inputValid)
{
    // Complete is called in either case, so an action whose input failed still finishes, with an
    // error and without touching the buffers.
    return Complete(inputValid ? ExecuteImpl(frame) : NURVO_E_INTERNAL);
}

NURVO_RESULT MxActionTf::ExecuteImpl(IMxFrame* frame)
{
    if (m_Transforms == 0)
        return NURVO_OK;
    if (m_pInData == nullptr || m_pData == nullptr)
        return NURVO_E_INVALID_BUF;
    // Must come before the flag tests: the flags of a chained action describe the whole job, while
    // the work is done by the steps. They go through ExecuteImpl and not Run, so that only the
    // outer action is completed.
    if (!m_Chain.empty())
    {
        for (MxActionTf* step : m_Chain)
        {
            const NURVO_RESULT r = step->ExecuteImpl(frame);
            // Results from 4096 up are errors, lower ones let the chain go on. After an error the
            // next step would read an intermediate that was not filled.
            if (r >= 4096)
                return r;
        }
        return NURVO_OK;
    }
    const MxDataBufType type = m_pInData->Type();
    // Tested before m_PointerMagic, because an ancillary copy has symbol counts to carry over even
    // when the memory is shared. The copy routines also deal with stride and area differences, so
    // those flags need no branch of their own.
    if (m_Transforms & MX_TF_COPY)
    {
        switch (type)
        {
        case MX_DATABUF_VIDEO: return DoVidCopy();
        case MX_DATABUF_RAWSDI: return DoRawSdiCopy();
        case MX_DATABUF_ANC: return DoAncCopy();
        default: return NURVO_E_NOT_IMPLEMENTED;
        }
    }
    if (m_PointerMagic)
        return NURVO_OK;
    if (m_Transforms & MX_TF_SCALE)
        return VideoToScale();
    if (m_Transforms & MX_TF_UNCOMPRESS)
        return DoAncUncompress(frame);
    // What is left here is an area or stride difference with neither copy nor sharing, for which
    // there is no routine.
    if ((m_Transforms & MX_TF_PXFMT) == 0)
        return NURVO_E_NOT_IMPLEMENTED;
    switch (type)
    {
    case MX_DATABUF_VIDEO: return DoVidPxFmtTransform();
    case MX_DATABUF_ANC: return DoAncPxFmtTransform();
    case MX_DATABUF_RAWSDI: return DoRawSdiPxFmtTransform();
    default: return NURVO_E_NOT_IMPLEMENTED;
    }
}

NURVO_RESULT MxActionTf::DoVidCopy()
{
    const KyMxVideoBuf& I = *static_cast<MxDataBufVideo*>(m_pInData)->m_pVideo;
    const KyMxVideoBuf& O = *static_cast<MxDataBufVideo*>(m_pData)->m_pVideo;
    for (int i = 0; i < I.m_NumPlanes && i < O.m_NumPlanes && i < 3; i++)
    {
        const KyMxVideoPlaneBuf& pi = I.m_Planes[i];
        const KyMxVideoPlaneBuf& po = O.m_Planes[i];
        const int si = StrideOr(pi.m_Stride, I.m_PixelFormat, i, I.m_Width);
        const int so = StrideOr(po.m_Stride, O.m_PixelFormat, i, O.m_Width);
        // Each plane its own window: 4:2:0 chroma counts half the lines.
        const int d = std::max(0, (po.m_StartLine - pi.m_StartLine) / PlaneLineDivisor(I.m_PixelFormat, i));
        const int lines = std::min(po.m_NumLines, pi.m_NumLines - d);
        // The shorter natural line of both sides, so that stride padding is not copied.
        const int payload = std::min(NaturalStride(I.m_PixelFormat, i, I.m_Width),
                                     NaturalStride(O.m_PixelFormat, i, O.m_Width));
        CopyLines(po.m_pBuf, so, pi.m_pBuf + int64_t(d) * si, si, lines, payload);
    }
    return NURVO_OK;
}

NURVO_RESULT MxActionTf::DoRawSdiCopy()
{
    const KyMxRawDataSdi& I = *static_cast<MxDataBufRawSdi*>(m_pInData)->m_pRaw;
    const KyMxRawDataSdi& O = *static_cast<MxDataBufRawSdi*>(m_pData)->m_pRaw;
    if (I.m_pBuf == nullptr || O.m_pBuf == nullptr)
        return NURVO_OK;
    // Lines of a raw buffer without a stride follow each other as one bit
    // stream: in the packed 10-bit forms a line may start inside a byte.
    const int bits = RawSymbolBits(I.m_Format);
    const int64_t symbols = 2 * int64_t(std::min(I.m_LineWidth, O.m_LineWidth));
    auto lineBit = [bits](const KyMxRawDataSdi& r, int64_t k) {
        return r.m_Stride > 0 ? 8 * int64_t(r.m_Stride) * k : k * 2 * int64_t(r.m_LineWidth) * bits;
    };
    const int d = std::max(0, O.m_StartLine - I.m_StartLine);
    int lines = std::min(O.m_NumLines, I.m_NumLines - d);
    // Never past either buffer.
    auto fits = [&](const KyMxRawDataSdi& r, int64_t first, int n) {
        // A size of zero or less counts as unknown and sets no limit. Otherwise the payload of the
        // last line has to end inside the buffer.
        return r.m_BufSize <= 0 || lineBit(r, first + n - 1) + symbols * bits <= 8 * int64_t(r.m_BufSize);
    };
    while (lines > 0 && !(fits(I, d, lines) && fits(O, 0, lines)))
        lines--;
    const int flags = I.m_Format == KY_PXFMT_UYVY422_10B_NBO ? KySdiSymbolPtr::MsbFirst : 0;
    for (int l = 0; l < lines; l++)
    {
        const int64_t from = lineBit(I, d + l), to = lineBit(O, l);
        // Whole bytes are copied only if both starts and the length fall on byte boundaries. One
        // odd half byte sends the line to the symbol loop below, which can shift between different
        // bit offsets.
        if (from % 8 == 0 && to % 8 == 0 && (symbols * bits) % 8 == 0)
        {
            std::memcpy(O.m_pBuf + to / 8, I.m_pBuf + from / 8, size_t(symbols * bits / 8));
            continue;
        }
        const KySdiSymbolPtr src(I.m_pBuf + from / 8, int(symbols), bits, flags, int(from % 8));
        KySdiSymbolPtr dst(O.m_pBuf + to / 8, int(symbols), bits, flags, int(to % 8));
        for (int k = 0; k < symbols; k++)
            dst.Set16bSymbol(k, src.Get16bSymbol(k));
    }
    return NURVO_OK;
}

NURVO_RESULT MxActionTf::DoAncCopy()
{
    const MxAncBuf& I = static_cast<MxDataBufAnc*>(m_pInData)->m_Buf;
    MxAncBuf& O = static_cast<MxDataBufAnc*>(m_pData)->m_Buf;
    const int bytesPerSymbol = O.m_PixelFormat == KY_PXFMT_Y_8B ? 1 : 2;
    for (int p = 0; p < std::min(O.m_NumPlanes, 2); p++)
    {
        if (m_PointerMagic)
        {
            O.m_Planes[p].m_pBuf = I.m_Planes[p].m_pBuf;
            O.m_Planes[p].m_NumSymbols = I.m_Planes[p].m_NumSymbols;
            continue;
        }
        // Never more than either plane holds.
        int64_t bytes = int64_t(bytesPerSymbol) * I.m_Planes[p].m_NumSymbols;
        // An input of 5000 two-byte symbols is 10000 bytes; an output of 8192 bytes cuts that to
        // 8192, and 4096 symbols are reported below.
        bytes = std::min<int64_t>({bytes, I.m_Planes[p].m_BufSize, O.m_Planes[p].m_BufSize});
        if (bytes > 0 && O.m_Planes[p].m_pBuf != nullptr && I.m_Planes[p].m_pBuf != nullptr)
            std::memcpy(O.m_Planes[p].m_pBuf, I.m_Planes[p].m_pBuf, size_t(bytes));
        O.m_Planes[p].m_NumSymbols = int(std::max<int64_t>(0, bytes) / bytesPerSymbol);
    }
    return NURVO_OK;
}

NURVO_RESULT MxActionTf::VideoToScale()
{
    const KyMxVideoBuf& I = *static_cast<MxDataBufVideo*>(m_pInData)->m_pVideo;
    const KyMxVideoBuf& O = *static_cast<MxDataBufVideo*>(m_pData)->m_pVideo;
    const KyPlaneDesc in = PlaneOf(I, 0), out = PlaneOf(O, 0);
    if (in.m_pBuf == nullptr || out.m_pBuf == nullptr)
        return NURVO_E_INVALID_BUF;
    // Four to one applies only from full to quarter size. All other cases, half to quarter among
    // them, are two to one.
    const bool x4 = ScaleCode(O.m_Scaling) == 3 && ScaleCode(I.m_Scaling) == 1;
    const MxTransform& tf = *MxTransform::m_TransformInst.m_pImpl;
    switch (I.m_PixelFormat)
    {
    case KY_PXFMT_UYVY422_10B:
        x4 ? tf.Scale4X422Uyvy_10B(in, out) : tf.Scale2X422Uyvy_10B(in, out);
        break;
    case KY_PXFMT_UYVY422_16B:
        x4 ? tf.Scale4X422Uyvy_16B(in, out) : tf.Scale2X422Uyvy_16B(in, out);
        break;
    default:
        x4 ? tf.Scale4X422Uyvy_8B(in, out) : tf.Scale2X422Uyvy_8B(in, out);
    }
    return NURVO_OK;
}

NURVO_RESULT MxActionTf::DoVidPxFmtTransform()
{
    const KyMxVideoBuf& I = *static_cast<MxDataBufVideo*>(m_pInData)->m_pVideo;
    const KyMxVideoBuf& O = *static_cast<MxDataBufVideo*>(m_pData)->m_pVideo;
    KyPlaneDescs in, out;
    for (int p = 0; p < I.m_NumPlanes && p < 3; p++)
        in.push_back(PlaneOf(I, p));
    for (int p = 0; p < O.m_NumPlanes && p < 3; p++)
        out.push_back(PlaneOf(O, p));
    if (!out.empty())
        out[0].m_ColorMatrix = 0;
    // Moves the input to the first line the output wants; the output pointers already stand at
    // their own start. An output that starts earlier leaves the input where it is.
    const int d = O.m_Planes[0].m_StartLine - I.m_Planes[0].m_StartLine;
    if (d > 0)
        for (size_t p = 0; p < in.size(); p++)
        {
            const int lines = d / PlaneLineDivisor(I.m_PixelFormat, int(p));
            in[p].m_pBuf += in[p].m_Stride != -1
                                ? int64_t(lines) * in[p].m_Stride
                                : NaturalStride(I.m_PixelFormat, int(p), I.m_Width * lines);
        }
    return DoPxFmtTransform(in, I.m_PixelFormat, out, O.m_PixelFormat);
}

NURVO_RESULT MxActionTf::DoRawSdiPxFmtTransform()
{
    const KyMxRawDataSdi& I = *static_cast<MxDataBufRawSdi*>(m_pInData)->m_pRaw;
    const KyMxRawDataSdi& O = *static_cast<MxDataBufRawSdi*>(m_pData)->m_pRaw;
    KyPlaneDescs in{PlaneOf(I)}, out{PlaneOf(O)};
    const int d = O.m_StartLine - I.m_StartLine;
    // Without a stride the offset is taken as one run of d lines' worth of pixels.
    if (d > 0)
        in[0].m_pBuf += I.m_Stride != -1 ? int64_t(d) * I.m_Stride : NaturalStride(I.m_Format, 0, d * I.m_LineWidth);
    return DoPxFmtTransform(in, I.m_Format, out, O.m_Format);
}

NURVO_RESULT MxActionTf::DoAncPxFmtTransform()
{
    MxDataBufAnc* inBuf = static_cast<MxDataBufAnc*>(m_pInData);
    MxDataBufAnc* outBuf = static_cast<MxDataBufAnc*>(m_pData);
    const MxAncBuf& I = inBuf->m_Buf;
    const KyMxPixelFormat fo = outBuf->m_Buf.m_PixelFormat;
    const int total = inBuf->GetNumSymbols();
    // Has to come before the output descriptors are built, since PlaneOf reads the symbol count. Y
    // 8-bit keeps one symbol of each pair, so 5000 become 2500.
    outBuf->SetNumSymbols(fo == KY_PXFMT_Y_8B ? total / 2 : total);
    KyPlaneDescs in, out;
    for (int p = 0; p < std::min(I.m_NumPlanes, 2); p++)
        in.push_back(PlaneOf(*inBuf, p));
    for (int p = 0; p < std::min(outBuf->m_Buf.m_NumPlanes, 2); p++)
        out.push_back(PlaneOf(*outBuf, p));
    const int d = outBuf->m_Buf.m_StartLine - I.m_StartLine;
    if (d > 0 && I.m_NumLines > 0)
        for (size_t k = 0; k < in.size(); k++)
        {
            // Symbols per line, taking the lines as equally long. A packed plane of 5600 symbols
            // in 20 lines has 280 per line, or 140 pixels; skipping 3 lines moves the pointer by
            // 420 pixels and leaves 5600 - 840 = 4760 symbols. A plane of the two-plane format has
            // one symbol per pixel, so g is not halved there.
            const int g = I.m_Planes[k].m_NumSymbols / I.m_NumLines;
            const int w = I.m_PixelFormat == KY_PXFMT_YUV422P2_16B ? g : g / 2;
            in[k].m_pBuf += NaturalStride(I.m_PixelFormat, int(k), w * d);
            in[k].m_NumSymbols -= g * d;
        }
    const NURVO_RESULT r = DoPxFmtTransform(in, I.m_PixelFormat, out, fo);
    // Codes below 4096 are not errors and are reported as plain success.
    return r >= 4096 ? r : NURVO_OK;
}

namespace {

// A timing reference at p: 3FF 000 000 XYZ in the first word of each pair,
// EAV with bit 6 of XYZ set, SAV with it clear.
bool IsTimingRef(const uint16_t* s, bool eav)
{
    // The masks ignore the two lowest bits, so words that carry only eight significant bits match
    // as well. The caller must make sure that seven words can be read.
    return (s[0] & 0x3FC) == 0x3FC && (s[2] & 0x3FC) == 0 && (s[4] & 0x3FC) == 0 && ((s[6] & 0x40) != 0) == eav;
}

} // namespace

NURVO_RESULT MxActionTf::DoAncUncompress(IMxFrame* frame)
{
    MxDataBufAnc* inBuf = static_cast<MxDataBufAnc*>(m_pInData);
    MxDataBufAnc* outBuf = static_cast<MxDataBufAnc*>(m_pData);
    if (inBuf->m_Buf.m_PixelFormat != KY_PXFMT_UYVY422_16B || outBuf->m_Buf.m_PixelFormat != KY_PXFMT_UYVY422_16B)
        return NURVO_E_INTERNAL;
    if (frame == nullptr)
        return NURVO_E_INTERNAL;
    const MxFramePropsSdi& props = frame->m_VidStdProps.m_FrameProps;
    const int E = props.m_NumSymbolsEav, H = props.m_NumSymbolsHanc, V = props.m_NumSymbolsSav;
    const int L = props.LineNumSymbolsHanc(true), N = props.NumLines();
    // Rounded down to even, so that the search below stays on the first word of each pair.
    const int E2 = E & ~1, H2 = H & ~1;
    const MxAncBuf::Plane& ip = inBuf->m_Buf.m_Planes[0];
    MxAncBuf::Plane& op = outBuf->m_Buf.m_Planes[0];
    if (ip.m_pBuf == nullptr || op.m_pBuf == nullptr || L <= 0 || N <= 0)
        return NURVO_E_INVALID_BUF;
    // Only the words the transfer delivered are read.
    const int64_t inWords = std::min<int64_t>(inBuf->GetNumSymbols(), ip.m_BufSize / 2);
    const int64_t outWords = op.m_BufSize / 2;
    const uint16_t* src = reinterpret_cast<const uint16_t*>(ip.m_pBuf);
    uint16_t* dst = reinterpret_cast<uint16_t*>(op.m_pBuf);
    // p is the read position in the compact input, q the write position in the output. q moves by
    // a full line each time, p only by what a line really occupied.
    int64_t p = 0, q = 0;
    bool matching = true;
    auto fits = [inWords](int64_t at, int64_t n) { return at >= 0 && at + n <= inWords; };
    for (int n = 1; n <= N && q + L <= outWords; n++, q += L)
    {
        if (matching && fits(p, 12) && IsTimingRef(src + p, true)
            && ((((src[p + 10] & 0x3C) << 5) | ((src[p + 8] & 0x1FC) >> 2)) == n))
        {
            int64_t t = -1;
            // Compact lines vary in length, so the end of the kept data is found by looking for
            // the SAV, pair by pair, within the length of the blanking.
            for (int j = 0; j < H2 / 2; j++)
            {
                const int64_t at = p + E2 + 2 * int64_t(j);
                if (!fits(at, 8))
                    break;
                if (IsTimingRef(src + at, false))
                {
                    t = at;
                    break;
                }
            }
            if (t >= 0 && fits(t, V))
            {
                // K covers the EAV and the kept data. With E = 16, H = 1408, V = 8 and K = 100,
                // 100 words are copied, 1324 zeroed, and the SAV lands at its fixed place, word
                // 1424. The search range keeps K below E + H, so the fill never runs backwards.
                const int64_t K = t - p;
                std::memcpy(dst + q, src + p, size_t(K) * 2);
                std::fill(dst + q + K, dst + q + E + H, uint16_t(0));
                std::memcpy(dst + q + E + H, src + t, size_t(V) * 2);
                // The next compact line starts right behind this SAV.
                p = t + V;
                continue;
            }
        }
        // Once a line does not match, the start of the next one in the input is unknown. This line
        // and all later ones are therefore zeroed rather than filled from a guessed position.
        std::fill(dst + q, dst + q + L, uint16_t(0));
        matching = false;
    }
    // The count covers the whole frame, or the output's capacity if that is smaller, however many
    // lines were zeroed. Success does not tell the caller that the input was complete.
    outBuf->SetNumSymbols(int(std::min<int64_t>(int64_t(L) * N, outWords)));
    return NURVO_OK;
}

} // namespace Zod1_0
