// Ancillary data of an area of SDI lines (HANC or VANC), in one plane or in
// two (luma and chroma streams apart).
#ifndef NURVO_MATRIX_MXDATABUFANC_H
#define NURVO_MATRIX_MXDATABUFANC_H

#include "Matrix/MxDataBuf.h"

#include <map>
#include <vector>

// The layout of an ANC buffer's memory.
struct MxAncBuf
{
    struct Plane
    {
        unsigned char* m_pBuf = nullptr;
        int m_BufSize = 0;
        int m_NumSymbols = 0;
        int m_Stride = 0;       // 0 or less: from the pixel format
    };

    Plane m_Planes[2];
    int m_NumPlanes = 0;        // 0 until described
    KyMxPixelFormat m_PixelFormat = KY_PXFMT_INVALID;
    int m_AncType = 0;          // 2 HANC, 4 VANC
    int m_StartLine = 0;
    int m_NumLines = 0;
    int m_Stream = 0;           // 0 none
};

// One line of an ANC buffer as the frame hands it out as raw VBI data; the
// pointer is null for a line outside the plane's memory, not valid yet.
class MxRawVbiLine : public KyMxRawVbiLine
{
};

class MxDataBufAnc : public MxDataBuf
{
public:
    enum AncType : int32_t
    {
        ANC_HANC = 2,
        ANC_VANC = 4,
    };

    MxDataBufAnc();

    // From the properties of a frame piece: its lines, format and planes.
    NURVO_RESULT InitDesc(const KyMxFramePieceProps& piece, int linkIndex);
    // The area of a frame-buffer ancillary transfer.
    NURVO_RESULT InitDesc(const KyFrameBufTrParsAnc2& pars, const MxFramePropsSdi& props, int linkIndex);
    NURVO_RESULT InitDesc(const KyMxHancProps& hanc, int linkIndex);
    NURVO_RESULT InitDesc(const KyMxVancProps& vanc, int linkIndex);
    // The area of another described buffer in another format and stream;
    // its lines unless given.
    NURVO_RESULT InitDesc(const MxDataBufAnc& other, KyMxPixelFormat format, int stream);
    NURVO_RESULT InitDesc(const MxDataBufAnc& other, KyMxPixelFormat format, int stream,
                          int startLine, int numLines);

    // Bytes of one plane and of all planes of the layout.
    int ComputeSize(const MxAncBuf& buf, int plane) const;
    int ComputeSize(const MxAncBuf& buf) const;

    // Symbols in use, spread evenly over the planes and bounded by the area.
    void SetNumSymbols(int numSymbols);
    int GetNumSymbols() const;
    // The other buffer is an ANC buffer of the same kind and number of lines.
    bool EqualArea(const MxDataBuf& other) const;

    NURVO_RESULT OnNewBuf(unsigned char* memory, int size) override;
    NURVO_RESULT InitTrParsBufAndSize(KyFrameBufTrPars& pars, bool usedSymbols) override;

    // The wanted lines among the VANC areas' lines, when those areas are
    // exactly this buffer's lines, keyed by line number; 16-bit symbols only.
    std::map<int, MxRawVbiLine> ToVbiLookupTable(const std::vector<KyMxVancProps>& areas,
                                                 const std::vector<int>& lines) const;

    MxAncBuf m_Buf;
    int m_LinkIndex = -1;
    int m_SymbolsPerLine = -1;
    // Compact ANC format: lines hold only timing references and packets and
    // vary in length.
    bool m_Compact = false;

private:
    // Cleared planes of the format.
    void SetPlanes(KyMxPixelFormat format, int numPlanes);
};

#endif // NURVO_MATRIX_MXDATABUFANC_H
