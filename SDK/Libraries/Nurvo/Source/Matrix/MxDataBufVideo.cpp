/*
 * Lays out one field of a picture in up to three planes, gives it memory and builds a descriptor
 * for each of its lines. An InitDesc form sets format, line counts and strides; allocation then
 * leads to OnNewBuf, which places the planes and calls BuildLines. Two fields can share one block
 * owned by field 1, either one after the other or woven line by line. Field 2 then holds a
 * reference on field 1, and ToWeavedView presents a woven pair as one frame. Strides, plane spans
 * and the woven flag must be set before memory arrives, because OnNewBuf reads them.
 */
#include "Matrix/MxDataBufVideo.h"

#include "Matrix/MxUtility.h"

#include <algorithm>
#include <numeric>

namespace {

// Lines packed back to back: u symbols fill b whole bytes.
struct PackingUnit
{
    int m_Symbols = 1;
    int m_Bytes = 0;
};

// Finds the smallest group of symbols that ends on a byte boundary, so that BuildLines can locate
// a packed line that starts inside a byte. An unusable format keeps the default of 1 symbol in 0
// bytes, which avoids a division by zero there.
PackingUnit UnitOf(KyMxPixelFormat format)
{
    PackingUnit unit;
    const KyMxPixelFormatProps props(format);
    const int bits = props.m_BitsPerSymbol;
    const int payload = props.m_Packing.m_Num;
    const int storage = props.m_Packing.m_Den;
    if (!props.IsValid() || bits <= 0 || payload < bits || storage <= 0)
        return unit;
    // Symbols of one storage word, then words until they end on a byte.
    const int perWord = payload / bits;
    // With 10-bit symbols in 10-bit words, gcd(10, 8) = 2 gives 4 words: 4 symbols in 5 bytes.
    // With three 10-bit symbols in a 32-bit word, one word is enough: 3 symbols in 4 bytes.
    const int words = 8 / std::gcd(storage, 8);
    unit.m_Symbols = perWord * words;
    unit.m_Bytes = storage * words / 8;
    return unit;
}

} // namespace

MxDataBufVideo::MxDataBufVideo(int field, KyMxVideoBuf* video, int linkIndex)
    : MxDataBuf(MX_DATABUF_VIDEO), m_LinkIndex(linkIndex), m_Field(field)
{
    if (video == nullptr)
        video = m_pOwnVideo = new KyMxVideoBuf();
    m_pVideo = video;
}

MxDataBufVideo::~MxDataBufVideo()
{
    DropPartner();
    delete m_pOwnVideo;
}

// Gives up field 2's reference on field 1, whose block it shares. Field 1 keeps no pointer back,
// so the pair forms no reference cycle.
void MxDataBufVideo::DropPartner()
{
    if (m_pPartner != nullptr)
        m_pPartner->Release();
    m_pPartner = nullptr;
}

// Returns how many picture lines share one line of the plane: 2 for the planes after the first in
// the formats IsYuv420P2 accepts, otherwise 1.
int MxDataBufVideo::LinesPerPlaneLine(int plane) const
{
    return (plane > 0 && KyMxPixelFormatProps::IsYuv420P2(m_pVideo->m_PixelFormat)) ? 2 : 1;
}

// Works from the pixel format, width and height already stored in the video buffer, so the caller
// must set those first. Strides are rounded up to 16 bytes.
NURVO_RESULT MxDataBufVideo::InitDesc()
{
    if (m_State != STATE_EMPTY)
        return NURVO_E_INIT_ERROR;
    KyMxVideoBuf& v = *m_pVideo;
    v.m_NumPlanes = MxUtility::PixelFmt2NumPlanes(v.m_PixelFormat);
    for (int i = 0; i < v.m_NumPlanes; i++)
    {
        KyMxVideoPlaneBuf& plane = v.m_Planes[i];
        plane.m_NumLines = v.m_Height;
        plane.m_Stride = MxUtility::ToStride(v.m_PixelFormat, i, v.m_Width, 16);
        plane.m_pBuf = nullptr;
    }
    Described(ComputeSize(v));
    return NURVO_OK;
}

NURVO_RESULT MxDataBufVideo::InitDesc(const KyMxVideoConfig& config, const KyMxVideoProps& props)
{
    if (m_State != STATE_EMPTY)
        return NURVO_E_INIT_ERROR;
    if (!props.IsValid())
        return NURVO_E_NOT_INITIALIZED;
    const KyMxVideoProps scaled = props.GetScaled(config.m_Scaling);
    // The scaled properties must carry the configured pixel format, since the plane data below is
    // taken from them while the format is taken from the configuration.
    if (!scaled.IsValid() || scaled.Fmt() != config.m_PixelFormat)
        return NURVO_E_NOT_INITIALIZED;
    if ((m_Field != 1 && m_Field != 2) || static_cast<size_t>(m_Field) > scaled.m_Fields.size())
        return NURVO_E_INVALID_FIELD;
    // The line counts of a normalised configuration.
    const int numLines = m_Field == 1 ? config.m_NumLines1 : config.m_NumLines2;
    if (numLines < 0)
        return NURVO_E_NOT_INITIALIZED;
    const KyMxVideoProps::Field& field = scaled.m_Fields[static_cast<size_t>(m_Field - 1)];
    const int numPlanes = std::min(3, static_cast<int>(field.m_Planes.size()));
    // Scaling 2 halves and 3 quarters the line count: 540 configured lines become 270 or 135. The
    // width needs no division here because it comes from the scaled properties.
    const int divisor = config.m_Scaling == 2 ? 2 : config.m_Scaling == 3 ? 4 : 1;

    KyMxVideoBuf& v = *m_pVideo;
    v.m_PixelFormat = config.m_PixelFormat;
    v.m_Scaling = config.m_Scaling;
    v.m_Width = scaled.m_Width;
    v.m_Height = numLines / divisor;
    v.m_NumPlanes = numPlanes;
    // The largest of 32, the line alignment and the buffer alignment wins: 64 and 128 give 128.
    int alignment = config.m_LineAlignment > 32 ? config.m_LineAlignment : 32;
    if (config.m_BufAlignment > alignment)
        alignment = config.m_BufAlignment;
    m_Alignment = alignment;
    for (int i = 0; i < numPlanes; i++)
    {
        const KyMxPlaneProps& p = field.m_Planes[static_cast<size_t>(i)];
        KyMxVideoPlaneBuf& plane = v.m_Planes[i];
        plane.m_pBuf = nullptr;
        plane.m_StartLine = m_Field == 1 ? config.m_StartLine1 : config.m_StartLine2;
        // An odd height keeps its last chroma line.
        plane.m_NumLines = (v.m_Height + LinesPerPlaneLine(i) - 1) / LinesPerPlaneLine(i);
        plane.m_PlaneFormat = p.m_Format;
        plane.m_SymbolsPerLine = p.m_NumSymbols;
        plane.m_BitsPerSymbol = p.m_BitsPerSymbol;
        if (config.m_LineAlignment > 0)
            plane.m_Stride = p.NumBytesPerLine(config.m_LineAlignment);
        else
        {
            // Lines that end on a byte keep a stride; others are packed.
            const int bytes = p.NumBytesPerLine(1);
            // The byte count is rounded up, so a partly filled last byte shows as leftover bits.
            // 1920 packed 10-bit symbols fill exactly 2400 bytes and keep that stride; 1918 need
            // 2397.5 bytes, so the stride becomes -1 and the next line starts inside a byte.
            int leftBits = 0;
            const int fit = p.NumSymbolsThatFit(bytes, leftBits);
            plane.m_Stride = (fit == p.m_NumSymbols && leftBits == 0) ? bytes : -1;
        }
    }
    // The class follows the unscaled picture, so scaling down does not change it.
    m_ResClass = props.m_NumLines == 2160 ? 3 : props.m_NumLines <= 576 ? 1 : 2;
    Described(ComputeSize(v));
    return NURVO_OK;
}

NURVO_RESULT MxDataBufVideo::InitDesc(const KyFrameBufTrParsVideo& pars, const MxVidStdPropsSdi& props)
{
    if (m_State != STATE_EMPTY)
        return NURVO_E_INIT_ERROR;
    if (!props.IsValid() || !props.m_FrameProps.IsValid())
        return NURVO_E_NOT_INITIALIZED;
    KyMxPixelFormat format;
    if (pars.m_Mode == 0)
        format = pars.m_DataFormat == 32   ? KY_PXFMT_UYVY422_8B
                 : pars.m_DataFormat == 64 ? KY_PXFMT_UYVY422_10B
                                           : KY_PXFMT_UYVY422_16B;
    else if (pars.m_Mode == 3)
        format = pars.m_DataFormat == 32   ? KY_PXFMT_YUYV422_8B
                 : pars.m_DataFormat == 64 ? KY_PXFMT_YUYV422_10B
                                           : KY_PXFMT_YUYV422_16B;
    else
        format = pars.m_DataFormat == 32 ? KY_PXFMT_Y_8B : KY_PXFMT_Y_16B;
    // The picture of one link of a 4K standard.
    const KyMxVideoProps video(props.m_FrameProps.m_VidStd, format);
    if (!video.IsValid())
        return NURVO_E_NOT_INITIALIZED;
    if ((m_Field != 1 && m_Field != 2) || static_cast<size_t>(m_Field) > video.m_Fields.size())
        return NURVO_E_INVALID_FIELD;
    if (pars.m_NumLines < 0)
        return NURVO_E_NOT_INITIALIZED;
    // The video properties here are unscaled, so width, height and symbols per line are all
    // divided by hand, dropping any remainder.
    const int divisor = pars.m_Scaling == 2 ? 2 : pars.m_Scaling == 3 ? 4 : 1;
    const KyMxVideoProps::Field& field = video.m_Fields[static_cast<size_t>(m_Field - 1)];
    const int numPlanes = std::min(3, static_cast<int>(field.m_Planes.size()));
    KyMxVideoBuf& v = *m_pVideo;
    v.m_PixelFormat = format;
    v.m_Scaling = pars.m_Scaling;
    v.m_Width = video.m_Width / divisor;
    v.m_Height = pars.m_NumLines / divisor;
    v.m_NumPlanes = numPlanes;
    const int firstActive = props.m_FrameProps.FieldVideoStartLine(m_Field);
    for (int i = 0; i < numPlanes; i++)
    {
        const KyMxPlaneProps& p = field.m_Planes[static_cast<size_t>(i)];
        KyMxVideoPlaneBuf& plane = v.m_Planes[i];
        plane.m_pBuf = nullptr;
        plane.m_StartLine = pars.m_StartLine - firstActive + 1;
        plane.m_NumLines = v.m_Height;
        plane.m_Stride = pars.m_Stride;
        plane.m_PlaneFormat = p.m_Format;
        plane.m_BitsPerSymbol = p.m_BitsPerSymbol;
        plane.m_SymbolsPerLine = p.m_NumSymbols / divisor;
    }
    m_ResClass = props.Is4k() ? 3 : props.m_FrameProps.IsSd() ? 1 : 2;
    // The transfer's own buffer size, when positive, replaces the computed one as the size to
    // allocate.
    Described(pars.m_BufSize > 0 ? pars.m_BufSize : ComputeSize(v));
    return NURVO_OK;
}

NURVO_RESULT MxDataBufVideo::InitTrParsBufAndSize(KyFrameBufTrPars& pars, bool)
{
    if (m_State != STATE_MEMORY)
        return NURVO_E_NOT_INITIALIZED;
    if (pars.m_ParsType != KyFrameBufTrPars::PARS_VIDEO)
        return NURVO_E_INVALID_TYPE;
    // Only the first plane is handed to the transfer, with the bytes its lines take rather than
    // the size of the whole block.
    pars.m_pBuf = m_pVideo->m_Planes[0].m_pBuf;
    pars.m_BufSize = ComputeSize(*m_pVideo, 0);
    return NURVO_OK;
}

int MxDataBufVideo::ComputeSize(const KyMxVideoBuf& video, int plane) const
{
    if (plane < 0 || plane >= 3)
        return 0;
    const KyMxVideoPlaneBuf& p = video.m_Planes[plane];
    // The pixel count is passed beside the stride because packed lines have no stride to multiply
    // by.
    return LinesSize(p.m_Stride, p.m_NumLines, video.m_PixelFormat, plane, video.m_Width * p.m_NumLines);
}

int MxDataBufVideo::ComputeSize(const KyMxVideoBuf& video) const
{
    int size = 0;
    for (int i = 0; i < video.m_NumPlanes && i < 3; i++)
        size += ComputeSize(video, i);
    return size;
}

NURVO_RESULT MxDataBufVideo::AllocMinSize(IMxFrame* frame)
{
    if (m_State != STATE_DESCRIBED)
        return NURVO_E_NOT_INITIALIZED;
    // The field goes back to memory of its own, so the tie to a shared block and the woven layout
    // must be gone before the base class allocates; otherwise OnNewBuf would shift the planes.
    DropPartner();
    m_Woven = false;
    m_PlaneSpans.clear();
    return MxDataBuf::AllocMinSize(frame);
}

// Allocates one block for both fields, owned by field 1. All checks come before the first change,
// so a refused pair is left untouched. Field 2 must not already be tied to a partner.
NURVO_RESULT MxDataBufVideo::AllocMinSize(IMxFrame* frame, MxDataBufVideo& field2, bool weave)
{
    if (m_State != STATE_DESCRIBED || field2.m_State != STATE_DESCRIBED)
        return NURVO_E_NOT_INITIALIZED;
    if (m_Field != 1 || field2.m_Field != 2)
        return NURVO_E_INVALID_FIELD;
    if (field2.m_pPartner != nullptr)
        return NURVO_E_IN_USE;
    KyMxVideoBuf& v1 = *m_pVideo;
    KyMxVideoBuf& v2 = *field2.m_pVideo;
    if (v1.m_PixelFormat != v2.m_PixelFormat || m_Alignment != field2.m_Alignment
        || v1.m_NumPlanes != v2.m_NumPlanes || v1.m_NumPlanes < 1 || v1.m_NumPlanes > 3)
        return NURVO_E_INVALID_BUF;
    int strides = 0;
    for (int i = 0; i < v1.m_NumPlanes; i++)
    {
        // Each plane needs a real stride, the same in both fields: weaving puts one field's lines
        // in the gaps of the other, which packed lines (stride -1) do not allow.
        if (v1.m_Planes[i].m_Stride <= 1 || v1.m_Planes[i].m_Stride != v2.m_Planes[i].m_Stride)
            return NURVO_E_INVALID_BUF;
        strides += v1.m_Planes[i].m_Stride;
    }
    if (frame == nullptr)
        return NURVO_E_INVALID_ARG;

    const int minSize1 = m_MinSize;
    const int minSize2 = field2.m_MinSize;
    int block = minSize1 + minSize2;
    if (weave)
    {
        // Doubling the stride makes each field skip the other's lines. Sizes computed after this
        // point include those gaps, so the spans below must come after the doubling.
        for (int i = 0; i < v1.m_NumPlanes; i++)
        {
            v1.m_Planes[i].m_Stride *= 2;
            v2.m_Planes[i].m_Stride *= 2;
        }
        m_MinSize *= 2;
        field2.m_MinSize *= 2;
        // A plane of the pair takes the room of the larger field's plane,
        // so that neither field's next plane overlaps the other's lines.
        std::vector<int> spans;
        int spanSum = 0;
        for (int i = 0; i < v1.m_NumPlanes; i++)
        {
            spans.push_back(std::max(ComputeSize(v1, i), field2.ComputeSize(v2, i)));
            spanSum += spans.back();
        }
        // Field 2 starts one original stride later in each plane, and the added strides make room
        // for that. For one plane with stride 100 and 2 lines per field, the span is 200 * 2 = 400
        // and the block 500; field 2 lies at 100 and 300, with its reserved room ending at 500.
        block = std::max(std::max(m_MinSize, field2.m_MinSize), spanSum) + strides;
        m_PlaneSpans = spans;
        field2.m_PlaneSpans = spans;
        m_Woven = field2.m_Woven = true;
    }
    const NURVO_RESULT result = MxDataBuf::Alloc(frame, block, m_Alignment);
    if (result != NURVO_OK)
    {
        // Undoes the doubling, spans and flags, so that a later attempt does not double the
        // strides a second time.
        if (weave)
        {
            for (int i = 0; i < v1.m_NumPlanes; i++)
            {
                v1.m_Planes[i].m_Stride /= 2;
                v2.m_Planes[i].m_Stride /= 2;
            }
            m_MinSize = minSize1;
            field2.m_MinSize = minSize2;
            m_PlaneSpans.clear();
            field2.m_PlaneSpans.clear();
            m_Woven = field2.m_Woven = false;
        }
        return result;
    }
    const int allocated = MxUtility::ToStride(block, m_Alignment);
    // Field 1 is never shifted, so its first plane starts where the block starts.
    unsigned char* memory = v1.m_Planes[0].m_pBuf;
    // The partner must be set before SetBuf, because OnNewBuf shifts a woven field only if it has
    // one. The reference taken here keeps field 1, and with it the shared block, alive as long as
    // field 2 uses it.
    field2.m_pPartner = this;
    AddRef();
    if (weave)
        return field2.SetBuf(memory, allocated);
    // Unwoven, field 2 gets what remains after field 1's original minimum size.
    return field2.SetBuf(memory + minSize1, allocated - minSize1);
}

NURVO_RESULT MxDataBufVideo::OnNewBuf(unsigned char* memory, int size)
{
    if (m_State != STATE_DESCRIBED)
        return NURVO_E_NOT_INITIALIZED;
    KyMxVideoBuf& v = *m_pVideo;
    const int numPlanes = std::min(3, std::max(0, v.m_NumPlanes));
    if (memory == nullptr)
    {
        // Losing the memory clears all three plane slots and the line descriptors, which would
        // otherwise point into memory that is gone.
        for (KyMxVideoPlaneBuf& plane : v.m_Planes)
        {
            plane.m_pBuf = nullptr;
            plane.m_BufSize = 0;
        }
        m_LineDescs.clear();
        v.m_Lines.clear();
        return NURVO_OK;
    }
    // Offsets of the planes, all within the memory before any is set.
    const bool shifted = m_Woven && m_pPartner != nullptr;
    long long offsets[3] = {0, 0, 0};
    int sizes[3] = {0, 0, 0};
    long long base = 0;
    for (int i = 0; i < numPlanes; i++)
    {
        sizes[i] = ComputeSize(v, i);
        offsets[i] = base + (shifted ? v.m_Planes[i].m_Stride / 2 : 0);
        // Sums are kept in 64 bits so that large planes cannot wrap around the check. A failure
        // here returns before any plane pointer has changed.
        if (offsets[i] + sizes[i] > size)
            return NURVO_E_BUF_TOO_SMALL;
        // Woven planes advance by the shared span, so both fields agree on where the next plane
        // begins even if their line counts differ. With spans of 600 and 400 and a doubled stride
        // of 200, field 2's second plane starts at 600 + 100 = 700.
        base += static_cast<size_t>(i) < m_PlaneSpans.size() ? m_PlaneSpans[static_cast<size_t>(i)] : sizes[i];
    }
    for (int i = 0; i < numPlanes; i++)
    {
        v.m_Planes[i].m_pBuf = memory + offsets[i];
        v.m_Planes[i].m_BufSize = sizes[i];
    }
    BuildLines();
    return NURVO_OK;
}

// Rebuilds one descriptor per picture line from the plane pointers and strides, so those must be
// final before the call.
void MxDataBufVideo::BuildLines()
{
    KyMxVideoBuf& v = *m_pVideo;
    const int numPlanes = std::min(3, std::max(0, v.m_NumPlanes));
    const PackingUnit unit = UnitOf(v.m_PixelFormat);
    m_LineDescs.assign(static_cast<size_t>(std::max(0, v.m_Height)), KyMxVideoLine());
    for (size_t k = 0; k < m_LineDescs.size(); k++)
    {
        KyMxVideoLine& line = m_LineDescs[k];
        line.m_Planes.resize(static_cast<size_t>(numPlanes));
        for (int i = 0; i < numPlanes; i++)
        {
            const KyMxVideoPlaneBuf& plane = v.m_Planes[i];
            KyMxVideoLine::Plane& out = line.m_Planes[static_cast<size_t>(i)];
            const long long planeLine = static_cast<long long>(k) / LinesPerPlaneLine(i);
            out.m_NumSymbols = plane.m_SymbolsPerLine;
            out.m_Format = plane.m_PlaneFormat;
            if (plane.m_Stride >= 1)
            {
                out.m_pData = plane.m_pBuf + plane.m_Stride * planeLine;
                out.m_SymbolOffset = 0;
            }
            else
            {
                const long long symbol = planeLine * plane.m_SymbolsPerLine;
                out.m_pData = plane.m_pBuf + (symbol / unit.m_Symbols) * unit.m_Bytes;
                out.m_SymbolOffset = static_cast<int>(symbol % unit.m_Symbols);
            }
        }
    }
    v.m_Lines.clear();
    // The list holds pointers into m_LineDescs, so it is filled only once that vector has its
    // final size, and it goes stale when the vector is rebuilt.
    for (KyMxVideoLine& line : m_LineDescs)
        v.m_Lines.push_back(&line);
}

// Returns a frame over both fields' memory without copying picture data. Unless both hold memory
// as a woven pair with this buffer as the partner, the result is a default view. Its line pointers
// refer to the fields' own descriptors, so the view must not outlive their memory.
KyMxVideoBuf MxDataBufVideo::ToWeavedView(MxDataBufVideo& field2)
{
    KyMxVideoBuf view;
    if (m_State != STATE_MEMORY || field2.m_State != STATE_MEMORY || field2.m_pPartner != this
        || !m_Woven || !field2.m_Woven)
        return view;
    const KyMxVideoBuf& v1 = *m_pVideo;
    const KyMxVideoBuf& v2 = *field2.m_pVideo;
    view = v1;
    for (int i = 0; i < std::min(3, v1.m_NumPlanes); i++)
    {
        // Halving the doubled stride steps from a line of one field to the next line of the other.
        view.m_Planes[i].m_Stride = v1.m_Planes[i].m_Stride / 2;
        view.m_Planes[i].m_NumLines = v1.m_Planes[i].m_NumLines + v2.m_Planes[i].m_NumLines;
        view.m_Planes[i].m_BufSize = std::max(v1.m_Planes[i].m_BufSize, v2.m_Planes[i].m_BufSize);
    }
    // Lines in turn while both fields have one, then the longer field's.
    const size_t n1 = m_LineDescs.size();
    const size_t n2 = field2.m_LineDescs.size();
    view.m_Height = static_cast<int>(n1 + n2);
    view.m_Lines.clear();
    view.m_Lines.reserve(n1 + n2);
    // With 3 lines in field 1 and 2 in field 2 the order is 1, 2, 1, 2, 1, and the height is 5.
    for (size_t k = 0; k < std::max(n1, n2); k++)
    {
        if (k < n1)
            view.m_Lines.push_back(&m_LineDescs[k]);
        if (k < n2)
            view.m_Lines.push_back(&field2.m_LineDescs[k]);
    }
    return view;
}

// Lines count from 0 within the field. The descriptor is copied, but its data pointers still refer
// to this buffer's memory.
NURVO_RESULT MxDataBufVideo::GetLine(int line, KyMxVideoLine& out) const
{
    if (m_State != STATE_MEMORY)
        return NURVO_E_NOT_INITIALIZED;
    if (line < 0 || static_cast<size_t>(line) >= m_LineDescs.size())
        return NURVO_E_NOT_FOUND;
    out = m_LineDescs[static_cast<size_t>(line)];
    return NURVO_OK;
}

bool MxDataBufVideo::IsWithinValidArea(const MxDataBufVideo& other) const
{
    if (m_Field != other.m_Field)
        return false;
    // The first plane stands for the whole picture, as its line count is not reduced for chroma.
    // Lines of different fields never match, whatever their numbers.
    const KyMxVideoPlaneBuf& a = m_pVideo->m_Planes[0];
    const KyMxVideoPlaneBuf& b = other.m_pVideo->m_Planes[0];
    return a.m_StartLine >= b.m_StartLine && a.m_StartLine + a.m_NumLines <= b.m_StartLine + b.m_NumLines;
}
