/*
 * Describes an ancillary area of one or two planes and places those planes in attached memory.
 * Each InitDesc overload works once, on an empty buffer: it sets the format, lines and symbols per
 * line, from which ComputeSize derives the minimum size. OnNewBuf later divides the memory by the
 * same computation, so both steps always agree on the layout. After that the buffer can fill a
 * transfer record or give raw line pointers for VBI decoding.
 */
#include "Matrix/MxDataBufAnc.h"

#include "Matrix/MxUtility.h"

#include <algorithm>

MxDataBufAnc::MxDataBufAnc() : MxDataBuf(MX_DATABUF_ANC) {}

namespace {

// Planes of a format: those of its properties, else of the stride helper
// (formats without properties, such as UYVY422_10B_NBO, have one).
int AncNumPlanes(KyMxPixelFormat format)
{
    const KyMxPixelFormatProps props(format);
    return props.IsValid() ? props.NumPlanes() : MxUtility::PixelFmt2NumPlanes(format);
}

} // namespace

void MxDataBufAnc::SetPlanes(KyMxPixelFormat format, int numPlanes)
{
    // Both records are reset, so a one-plane format leaves nothing old in the second.
    m_Buf.m_Planes[0] = MxAncBuf::Plane();
    m_Buf.m_Planes[1] = MxAncBuf::Plane();
    m_Buf.m_NumPlanes = numPlanes;
    m_Buf.m_PixelFormat = format;
}

NURVO_RESULT MxDataBufAnc::InitDesc(const KyMxFramePieceProps& piece, int linkIndex)
{
    if (m_State != STATE_EMPTY)
        return NURVO_E_INIT_ERROR;
    if (!piece.IsValid())
        return NURVO_E_NOT_INITIALIZED;
    // Two plane records: a three-plane format has no layout here.
    if (piece.NumPlanes() > 2)
        return NURVO_E_NOT_SUPPORTED;
    SetPlanes(piece.Fmt(), piece.NumPlanes());
    m_Buf.m_StartLine = piece.m_StartLine;
    m_Buf.m_NumLines = piece.m_NumLines;
    m_Buf.m_Stream = 0;
    for (int i = 0; i < m_Buf.m_NumPlanes; i++)
    {
        const KyMxPlaneProps& plane = piece.m_Planes[static_cast<size_t>(i)];
        // Symbols of the whole area, not of one line.
        m_Buf.m_Planes[i].m_NumSymbols = plane.m_NumSymbols * piece.m_NumLines;
        m_Buf.m_Planes[i].m_Stride = plane.NumBytesPerLine(1);
    }
    m_LinkIndex = linkIndex;
    // Luma and chroma samples together, two for each pixel of the width.
    m_SymbolsPerLine = 2 * piece.m_Width;
    // Must come last: the size depends on the strides, line count, stream and symbols per line set
    // above.
    Described(ComputeSize(m_Buf));
    return NURVO_OK;
}

NURVO_RESULT MxDataBufAnc::InitDesc(const KyFrameBufTrParsAnc2& pars, const MxFramePropsSdi& props,
                                    int linkIndex)
{
    if (m_State != STATE_EMPTY)
        return NURVO_E_INIT_ERROR;
    if (!props.IsValid())
        return NURVO_E_NOT_INITIALIZED;
    if (pars.m_NumLines < 0)
        return NURVO_E_NOT_INITIALIZED;
    // Data format 64 wins over m_AltFormat, so the two-plane layout is chosen only for other data
    // formats.
    const KyMxPixelFormat format = pars.m_DataFormat == 64 ? KY_PXFMT_UYVY422_10B
                                   : pars.m_AltFormat      ? KY_PXFMT_YUV422P2_16B
                                                           : KY_PXFMT_UYVY422_16B;
    SetPlanes(format, format == KY_PXFMT_YUV422P2_16B ? 2 : 1);
    m_Buf.m_StartLine = pars.m_StartLine;
    m_Buf.m_NumLines = pars.m_NumLines;
    m_Buf.m_AncType = pars.m_AncType;
    m_Buf.m_Stream = pars.m_Stream;
    m_SymbolsPerLine = pars.m_AncType == ANC_HANC
                           ? props.LineNumSymbolsHanc(true)
                           : props.LineNumSymbolsVanc() + (pars.m_Stream != 0 ? props.m_NumSymbolsSav : 0);
    m_LinkIndex = linkIndex;
    // At least the planes' own sizes, which OnNewBuf lays out (a selected
    // stream adds four pixels to what the transfer moves).
    const int computed = ComputeSize(m_Buf);
    // With a transfer size of 4096, no extra size and 5000 computed, the minimum is 5000.
    Described(pars.m_BufSize > 0 ? std::max(pars.m_BufSize + pars.m_ExtraSize, computed) : computed);
    return NURVO_OK;
}

NURVO_RESULT MxDataBufAnc::InitTrParsBufAndSize(KyFrameBufTrPars& record, bool usedSymbols)
{
    if (m_State != STATE_MEMORY)
        return NURVO_E_NOT_INITIALIZED;
    if (record.m_ParsType != KyFrameBufTrPars::PARS_ANC2)
        return NURVO_E_INVALID_TYPE;
    KyFrameBufTrParsAnc2& pars = static_cast<KyFrameBufTrParsAnc2&>(record);
    pars.m_Stream = m_Buf.m_Stream;
    pars.m_pBuf = m_Buf.m_Planes[0].m_pBuf;
    if (m_Buf.m_NumPlanes == 2)
    {
        pars.m_AltFormat = true;
        pars.m_pAux = m_Buf.m_Planes[1].m_pBuf;
        if (!usedSymbols)
        {
            pars.m_BufSize = m_Buf.m_Planes[0].m_BufSize;
            pars.m_ExtraSize = m_Buf.m_Planes[1].m_BufSize;
        }
    }
    else
    {
        pars.m_AltFormat = false;
        pars.m_pAux = nullptr;
        if (!usedSymbols)
        {
            pars.m_BufSize = m_Buf.m_Planes[0].m_BufSize;
            pars.m_ExtraSize = 0;
        }
    }
    if (usedSymbols)
    {
        const long long n = m_Buf.m_Planes[0].m_NumSymbols;
        // The record's data format decides the width, not the buffer's pixel format. 1716 symbols
        // take 2145 bytes at 10 bits or 3432 at 16, then round up to 2176 or 3456. The 64-bit type
        // keeps n * 10 from overflowing.
        const long long bytes = pars.m_DataFormat == 64 ? (n * 10 + 7) / 8 : n * 2;
        pars.m_BufSize = static_cast<int>((bytes + 31) / 32 * 32);
    }
    return NURVO_OK;
}

NURVO_RESULT MxDataBufAnc::InitDesc(const KyMxHancProps& hanc, int linkIndex)
{
    // The cast picks the overload for the base type; without it this method would call itself.
    const NURVO_RESULT result = InitDesc(static_cast<const KyMxFramePieceProps&>(hanc), linkIndex);
    // The general overload does not set the area type, so it is added once the description has
    // succeeded.
    if (result == NURVO_OK)
        m_Buf.m_AncType = ANC_HANC;
    return result;
}

NURVO_RESULT MxDataBufAnc::InitDesc(const KyMxVancProps& vanc, int linkIndex)
{
    const NURVO_RESULT result = InitDesc(static_cast<const KyMxFramePieceProps&>(vanc), linkIndex);
    if (result == NURVO_OK)
        m_Buf.m_AncType = ANC_VANC;
    return result;
}

NURVO_RESULT MxDataBufAnc::InitDesc(const MxDataBufAnc& other, KyMxPixelFormat format, int stream)
{
    return InitDesc(other, format, stream, other.m_Buf.m_StartLine, other.m_Buf.m_NumLines);
}

// Describes the same kind of area as another buffer, in a new format, stream or line range. Memory
// is not shared. The two state checks also rule out passing the buffer itself, as it cannot be
// both empty and described.
NURVO_RESULT MxDataBufAnc::InitDesc(const MxDataBufAnc& other, KyMxPixelFormat format, int stream,
                                    int startLine, int numLines)
{
    if (m_State != STATE_EMPTY)
        return NURVO_E_INIT_ERROR;
    if (other.m_State == STATE_EMPTY)
        return NURVO_E_NOT_INITIALIZED;
    const int numPlanes = AncNumPlanes(format);
    if (numPlanes > 2)
        return NURVO_E_NOT_SUPPORTED;
    const int symbolsPerLine = other.m_SymbolsPerLine;
    const KyMxPixelFormat otherFormat = other.m_Buf.m_PixelFormat;
    const int ancType = other.m_Buf.m_AncType;
    SetPlanes(format, numPlanes);
    m_Buf.m_StartLine = startLine;
    m_Buf.m_NumLines = numLines;
    m_Buf.m_Stream = stream;
    m_Buf.m_AncType = ancType;
    m_LinkIndex = other.m_LinkIndex;
    // Luma only: one of the two interleaved streams.
    m_SymbolsPerLine = (format == KY_PXFMT_Y_8B && otherFormat != KY_PXFMT_Y_8B) ? symbolsPerLine / 2
                                                                                 : symbolsPerLine;
    Described(ComputeSize(m_Buf));
    return NURVO_OK;
}

int MxDataBufAnc::ComputeSize(const MxAncBuf& buf, int plane) const
{
    if (plane < 0 || plane >= 2)
        return 0;
    // Without a stride: the pixels of the area's symbols (one symbol a
    // pixel for luma only), four more with a stream selected.
    const int perLine = buf.m_PixelFormat == KY_PXFMT_Y_8B ? m_SymbolsPerLine : m_SymbolsPerLine / 2;
    // For 10 lines of 1440 interleaved symbols this is 7200 pixels, or 7204 with a stream
    // selected.
    const int pixels = perLine * buf.m_NumLines + (buf.m_Stream != 0 ? 4 : 0);
    return LinesSize(buf.m_Planes[plane].m_Stride, buf.m_NumLines, buf.m_PixelFormat, plane, pixels);
}

int MxDataBufAnc::ComputeSize(const MxAncBuf& buf) const
{
    int size = 0;
    // Each plane's size is already rounded up to the alignment, so the sum matches the placement
    // in OnNewBuf and the second plane starts at an aligned offset.
    for (int i = 0; i < buf.m_NumPlanes && i < 2; i++)
        size += ComputeSize(buf, i);
    return size;
}

// Records how many symbols are in use, shared equally between the planes and limited to the area.
// With two planes and an area of 14400, a request for 20000 stores 7200 in each; 101 stores 50 in
// each, so GetNumSymbols returns 100.
void MxDataBufAnc::SetNumSymbols(int numSymbols)
{
    if (m_Buf.m_NumPlanes <= 0)
        return;
    const int area = m_SymbolsPerLine * m_Buf.m_NumLines;
    const int perPlane = std::max(0, std::min(numSymbols, area)) / m_Buf.m_NumPlanes;
    m_Buf.m_Planes[0].m_NumSymbols = perPlane;
    if (m_Buf.m_NumPlanes == 2)
        m_Buf.m_Planes[1].m_NumSymbols = perPlane;
}

int MxDataBufAnc::GetNumSymbols() const
{
    if (m_Buf.m_NumPlanes <= 0)
        return 0;
    if (m_Buf.m_NumPlanes == 1)
        return m_Buf.m_Planes[0].m_NumSymbols;
    return m_Buf.m_Planes[0].m_NumSymbols + m_Buf.m_Planes[1].m_NumSymbols;
}

// Start line, pixel format and stream may differ; just the area type and the number of lines
// count.
bool MxDataBufAnc::EqualArea(const MxDataBuf& other) const
{
    if (other.Type() != MX_DATABUF_ANC)
        return false;
    const MxDataBufAnc& anc = static_cast<const MxDataBufAnc&>(other);
    return anc.m_Buf.m_AncType == m_Buf.m_AncType && anc.m_Buf.m_NumLines == m_Buf.m_NumLines;
}

NURVO_RESULT MxDataBufAnc::OnNewBuf(unsigned char* memory, int size)
{
    // SetBuf moves the state on after success, so a second attachment is refused.
    if (m_State != STATE_DESCRIBED)
        return NURVO_E_NOT_INITIALIZED;
    if (memory == nullptr)
    {
        // Strides, format and minimum size stay, so memory can still be attached afterwards.
        for (MxAncBuf::Plane& p : m_Buf.m_Planes)
        {
            p.m_pBuf = nullptr;
            p.m_BufSize = 0;
            p.m_NumSymbols = 0;
        }
        return NURVO_OK;
    }
    // The planes must lie within the memory.
    if (size < ComputeSize(m_Buf))
        return NURVO_E_BUF_TOO_SMALL;
    unsigned char* next = memory;
    for (int i = 0; i < m_Buf.m_NumPlanes; i++)
    {
        m_Buf.m_Planes[i].m_pBuf = next;
        m_Buf.m_Planes[i].m_BufSize = ComputeSize(m_Buf, i);
        next += m_Buf.m_Planes[i].m_BufSize;
    }
    return NURVO_OK;
}

// Maps each requested line number to its place in the buffer. The areas must be those the buffer
// was filled from, in the same order, since their lines are stored one after another.
std::map<int, MxRawVbiLine> MxDataBufAnc::ToVbiLookupTable(const std::vector<KyMxVancProps>& areas,
                                                           const std::vector<int>& lines) const
{
    std::map<int, MxRawVbiLine> table;
    if (m_Buf.m_PixelFormat != KY_PXFMT_UYVY422_16B || (m_Buf.m_AncType == ANC_HANC && m_Buf.m_Stream != 0))
        return table;
    // Each line's index in the buffer: the areas' lines in their order.
    std::map<int, int> index;
    int next = 0;
    for (const KyMxVancProps& area : areas)
        for (int k = 0; k < area.m_NumLines; k++)
            index[area.m_StartLine + k] = next++;
    // Counts distinct lines, so areas that overlap or do not add up to the buffer's line count
    // give an empty table.
    if (static_cast<int>(index.size()) != m_Buf.m_NumLines || m_Buf.m_NumLines <= 0)
        return table;
    const MxAncBuf::Plane& plane = m_Buf.m_Planes[0];
    for (int line : lines)
    {
        const auto found = index.find(line);
        if (found == index.end())
            continue;
        MxRawVbiLine entry;
        const long long end = static_cast<long long>(plane.m_Stride) * (found->second + 1);
        // The pointer is set only when the whole line lies in the plane: index 3 at stride 3840
        // starts at 11520 and needs 15360 bytes. Otherwise the line is still listed, with its
        // default pointer.
        if (plane.m_Stride >= 1 && plane.m_pBuf != nullptr && plane.m_BufSize >= end)
            entry.m_pBuf = plane.m_pBuf + static_cast<long long>(plane.m_Stride) * found->second;
        entry.m_Format = m_Buf.m_PixelFormat;
        entry.m_Line = line;
        entry.m_Stride = plane.m_Stride;
        // An even share of the plane's symbols in use, so it follows SetNumSymbols.
        entry.m_NumSymbols = plane.m_NumSymbols / m_Buf.m_NumLines;
        entry.m_Valid = 0;
        table[line] = entry;
    }
    return table;
}
