// Test pictures of matrix video buffers and black raw SDI frames.
#include "Nurvo.h"

#include "Matrix/KySdiSymbolPtr.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

struct Colour
{
    int y, cb, cr;      // 10-bit
    int b, g, r;        // 8-bit
};

const Colour Colours[5] = {
    {64, 512, 512, 0, 0, 0},          // black
    {325, 359, 960, 0, 0, 255},       // red
    {576, 215, 138, 0, 255, 0},       // green
    {164, 960, 440, 255, 0, 0},       // blue
    {940, 512, 512, 255, 255, 255},   // white
};

void Put16(unsigned char* p, int v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

void Put32(unsigned char* p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Four 10-bit symbols in five bytes, least significant bit first.
void Pack10Lsb(unsigned char* p, int s0, int s1, int s2, int s3)
{
    p[0] = static_cast<unsigned char>(s0);
    p[1] = static_cast<unsigned char>(((s1 & 0x3F) << 2) | (s0 >> 8));
    p[2] = static_cast<unsigned char>(((s2 & 0x0F) << 4) | (s1 >> 6));
    p[3] = static_cast<unsigned char>(((s3 & 0x03) << 6) | (s2 >> 4));
    p[4] = static_cast<unsigned char>(s3 >> 2);
}

// Four 10-bit symbols in five bytes, most significant bit first.
void Pack10Msb(unsigned char* p, int s0, int s1, int s2, int s3)
{
    p[0] = static_cast<unsigned char>(s0 >> 2);
    p[1] = static_cast<unsigned char>(((s0 & 0x03) << 6) | (s1 >> 4));
    p[2] = static_cast<unsigned char>(((s1 & 0x0F) << 4) | (s2 >> 6));
    p[3] = static_cast<unsigned char>(((s2 & 0x3F) << 2) | (s3 >> 8));
    p[4] = static_cast<unsigned char>(s3);
}

// The repeating unit of one plane's line and the bytes of a line.
struct PlaneModel
{
    std::vector<unsigned char> m_Unit;
    long long m_LineBytes = 0;
};

// The models of the planes of a format, or false for a format that cannot
// be painted.
bool MakeModels(KyMxPixelFormat fmt, int width, const Colour& c, std::vector<PlaneModel>& planes)
{
    const long long pairs = (static_cast<long long>(width) + 1) / 2;
    const int y8 = c.y >> 2, cb8 = c.cb >> 2, cr8 = c.cr >> 2;
    auto plane = [&planes](std::vector<unsigned char> unit, long long lineBytes) {
        planes.push_back(PlaneModel{std::move(unit), lineBytes});
    };
    unsigned char u[16];
    switch (fmt)
    {
    case KY_PXFMT_UYVY422_8B:
        plane({static_cast<unsigned char>(cb8), static_cast<unsigned char>(y8), static_cast<unsigned char>(cr8),
               static_cast<unsigned char>(y8)},
              pairs * 4);
        return true;
    case KY_PXFMT_YUYV422_8B:
        plane({static_cast<unsigned char>(y8), static_cast<unsigned char>(cb8), static_cast<unsigned char>(y8),
               static_cast<unsigned char>(cr8)},
              pairs * 4);
        return true;
    case KY_PXFMT_UYVY422_10B:
        Pack10Lsb(u, c.cb, c.y, c.cr, c.y);
        plane({u, u + 5}, pairs * 5);
        return true;
    case KY_PXFMT_YUYV422_10B:
        Pack10Lsb(u, c.y, c.cb, c.y, c.cr);
        plane({u, u + 5}, pairs * 5);
        return true;
    case KY_PXFMT_UYVY422_10B_NBO:
        Pack10Msb(u, c.cb, c.y, c.cr, c.y);
        plane({u, u + 5}, pairs * 5);
        return true;
    case KY_PXFMT_UYVY422_16B:
        Put16(u, c.cb), Put16(u + 2, c.y), Put16(u + 4, c.cr), Put16(u + 6, c.y);
        plane({u, u + 8}, pairs * 8);
        return true;
    case KY_PXFMT_YUYV422_16B:
        Put16(u, c.y), Put16(u + 2, c.cb), Put16(u + 4, c.y), Put16(u + 6, c.cr);
        plane({u, u + 8}, pairs * 8);
        return true;
    case KY_PXFMT_YUV422P_8B:
        plane({static_cast<unsigned char>(y8)}, width);
        plane({static_cast<unsigned char>(cb8)}, pairs);
        plane({static_cast<unsigned char>(cr8)}, pairs);
        return true;
    case KY_PXFMT_YUV422P_16B:
        Put16(u, c.y), Put16(u + 2, c.cb), Put16(u + 4, c.cr);
        plane({u, u + 2}, 2LL * width);
        plane({u + 2, u + 4}, pairs * 2);
        plane({u + 4, u + 6}, pairs * 2);
        return true;
    case KY_PXFMT_YUV422P2_8B:
    case KY_PXFMT_YUV420P2_8B:
        plane({static_cast<unsigned char>(y8)}, width);
        plane({static_cast<unsigned char>(cb8), static_cast<unsigned char>(cr8)}, pairs * 2);
        return true;
    case KY_PXFMT_YUV422P2_16B:
        Put16(u, c.y), Put16(u + 2, c.cb), Put16(u + 4, c.cr);
        plane({u, u + 2}, 2LL * width);
        plane({u + 2, u + 6}, pairs * 4);
        return true;
    case KY_PXFMT_BGR_8B:
        plane({static_cast<unsigned char>(c.b), static_cast<unsigned char>(c.g), static_cast<unsigned char>(c.r)},
              3LL * width);
        return true;
    case KY_PXFMT_V210:
        // Six pixels in four words; a last partial group is painted too, up
        // to the bytes of the line's pixels.
        Put32(u, static_cast<uint32_t>(c.cr) << 20 | static_cast<uint32_t>(c.y) << 10 | c.cb);
        Put32(u + 4, static_cast<uint32_t>(c.y) << 20 | static_cast<uint32_t>(c.cb) << 10 | c.y);
        Put32(u + 8, static_cast<uint32_t>(c.cb) << 20 | static_cast<uint32_t>(c.y) << 10 | c.cr);
        Put32(u + 12, static_cast<uint32_t>(c.y) << 20 | static_cast<uint32_t>(c.cr) << 10 | c.y);
        plane({u, u + 16}, ((2LL * width + 2) / 3) * 4);
        return true;
    default:
        return false;
    }
}

void FillLine(unsigned char* dst, const PlaneModel& m)
{
    const size_t unit = m.m_Unit.size();
    long long done = std::min<long long>(static_cast<long long>(unit), m.m_LineBytes);
    std::memcpy(dst, m.m_Unit.data(), static_cast<size_t>(done));
    // Doubling copies of the painted start.
    while (done < m.m_LineBytes)
    {
        const long long n = std::min(done - done % static_cast<long long>(unit), m.m_LineBytes - done);
        std::memcpy(dst + done, dst, static_cast<size_t>(n));
        done += n;
    }
}

} // namespace

NURVO_RESULT KyMxVideoBuf::InitBuf(KyMxVidPattern pattern)
{
    if (m_NumPlanes <= 0 || m_NumPlanes > 3 || m_Planes[0].m_pBuf == nullptr)
        return NURVO_E_INVALID_BUF;
    if (m_PixelFormat == KY_PXFMT_Y_8B || m_PixelFormat == KY_PXFMT_Y_16B)
        return NURVO_E_NOT_SUPPORTED;
    std::vector<PlaneModel> models;
    if (!MakeModels(m_PixelFormat, std::max(0, m_Width), Colours[0], models))
        return NURVO_E_NOT_INITIALIZED;
    if (pattern < 0 || pattern > 4)
        return NURVO_E_INVALID_ARG;
    models.clear();
    MakeModels(m_PixelFormat, std::max(0, m_Width), Colours[pattern], models);

    // Every plane is checked before anything is written.
    const int numPlanes = std::min<int>(m_NumPlanes, static_cast<int>(models.size()));
    for (int p = 0; p < numPlanes; p++)
    {
        const KyMxVideoPlaneBuf& plane = m_Planes[p];
        if (plane.m_NumLines <= 0)
            continue;
        if (plane.m_pBuf == nullptr)
            return NURVO_E_INVALID_BUF;
        const long long lineBytes = models[p].m_LineBytes;
        const long long stride = plane.m_Stride > 0 ? plane.m_Stride : lineBytes;
        if (stride < lineBytes)
            return NURVO_E_BUF_TOO_SMALL;
        const long long needed = stride * (plane.m_NumLines - 1) + lineBytes;
        if (plane.m_BufSize >= 0 && plane.m_BufSize < needed)
            return NURVO_E_BUF_TOO_SMALL;
    }
    for (int p = 0; p < numPlanes; p++)
    {
        const KyMxVideoPlaneBuf& plane = m_Planes[p];
        if (plane.m_NumLines <= 0 || models[p].m_LineBytes == 0)
            continue;
        const long long lineBytes = models[p].m_LineBytes;
        const long long stride = plane.m_Stride > 0 ? plane.m_Stride : lineBytes;
        FillLine(plane.m_pBuf, models[p]);
        for (int l = 1; l < plane.m_NumLines; l++)
            std::memcpy(plane.m_pBuf + stride * l, plane.m_pBuf, static_cast<size_t>(lineBytes));
    }
    return NURVO_OK;
}

namespace {

// Fills a buffer with the symbol pairs 200 040 (blanking and black), 10-bit
// packed from the least significant bit or 16-bit: four symbols are five or
// eight bytes, repeated from a block of whole units.
void FillPairs(unsigned char* dst, size_t bytes, int bits)
{
    unsigned char unit[8];
    size_t unitBytes = 8;
    if (bits == 10)
    {
        Pack10Lsb(unit, 0x200, 0x040, 0x200, 0x040);
        unitBytes = 5;
    }
    else
        Put16(unit, 0x200), Put16(unit + 2, 0x040), Put16(unit + 4, 0x200), Put16(unit + 6, 0x040);
    // 80 bytes: whole units of both sizes, stored 16 bytes at a time.
    unsigned char block[80];
    for (size_t i = 0; i < sizeof(block); i++)
        block[i] = unit[i % unitBytes];
    size_t done = 0;
    for (; done + sizeof(block) <= bytes; done += sizeof(block))
        for (size_t i = 0; i < sizeof(block); i += 16)
            std::memcpy(dst + done + i, block + i, 16);
    std::memcpy(dst + done, block, bytes - done);
}

// The timing reference word of a line: F, V and H with their protection
// bits.
int Xyz(int f, int v, int h)
{
    return 0x200 | f << 8 | v << 7 | h << 6 | (v ^ h) << 5 | (f ^ h) << 4 | (f ^ v) << 3 | (f ^ v ^ h) << 2;
}

} // namespace

NURVO_RESULT KyMxRawDataSdi::InitBuf(KyMxVidPattern pattern, const KyVideoStandard& vidStd, int linkStd)
{
    if (m_pBuf == nullptr)
        return NURVO_E_INVALID_BUF;
    if (pattern != KY_MXPATTERN_BLACK)
        return NURVO_E_NOT_IMPLEMENTED;
    if (m_Format != KY_PXFMT_UYVY422_10B && m_Format != KY_PXFMT_UYVY422_16B)
        return NURVO_E_NOT_INITIALIZED;
    KyVidStdInfo info;
    NURVO_RESULT r = NurvoGetVidStdInfo(vidStd, linkStd, info);
    if (r >= 4096)
        return r;
    const int lineSymbols = info.m_LineNumSymbols;
    const int eav = info.m_EavNumSymbols, hanc = info.m_HancNumSymbols, sav = info.m_SavNumSymbols;
    if (lineSymbols <= 0 || info.m_NumLines <= 0 || eav + hanc + sav + info.m_VideoNumSymbols != lineSymbols)
        return NURVO_E_INVALID_VIDSTD;
    const int bits = m_Format == KY_PXFMT_UYVY422_10B ? 10 : 16;
    const long long frameSymbols = static_cast<long long>(lineSymbols) * info.m_NumLines;
    const long long frameBytes = (frameSymbols * bits + 7) / 8;
    if (m_BufSize < frameBytes)
        return NURVO_E_BUF_TOO_SMALL;

    // Blanking and black picture are the pairs 200 040 from the frame's
    // first symbol to its last (every line has an even number of symbols):
    // a stream that repeats every four symbols, written as a block; then
    // per line the timing references and line numbers.
    FillPairs(m_pBuf, static_cast<size_t>(frameBytes), bits);
    const bool hd = info.m_IsHd;
    KySdiSymbolPtr out(m_pBuf, static_cast<int>(frameSymbols), bits);
    // Symbols from a frame position on: packed a group of four at a time
    // where the position starts a byte, else one by one.
    auto put = [&](long long at, const int* words, int n) {
        if (bits == 16)
        {
            for (int i = 0; i < n; i++)
                Put16(m_pBuf + 2 * (at + i), words[i]);
            return;
        }
        int i = 0;
        if ((at * 10) % 8 == 0)
            for (; i + 4 <= n; i += 4)
                Pack10Lsb(m_pBuf + (at + i) * 10 / 8, words[i], words[i + 1], words[i + 2], words[i + 3]);
        out.SetIndex(0);
        for (; i < n; i++)
            out.Set16bSymbol(static_cast<int>(at + i), static_cast<uint16_t>(words[i]));
    };
    for (int line = 1; line <= info.m_NumLines; line++)
    {
        const long long base = static_cast<long long>(line - 1) * lineSymbols;
        const int f = line > info.m_Field1End ? 1 : 0;
        const bool active1 = line >= info.m_Field1VideoStart && line <= info.m_Field1VideoEnd;
        const bool active2 = info.m_IsInterlaced && line >= info.m_Field2VideoStart && line <= info.m_Field2VideoEnd;
        const int v = (active1 || active2) ? 0 : 1;
        const int e = Xyz(f, v, 1), s = Xyz(f, v, 0);
        if (hd)
        {
            // EAV, the line number in both streams, CRC words left 0; SAV.
            const int ln0 = ((line & 0x7F) << 2) | ((~line >> 6 & 1) << 9);
            const int ln1 = (((line >> 7) & 0xF) << 2) | 0x200;
            const int eavWords[16] = {0x3FF, 0x3FF, 0, 0, 0, 0, e, e, ln0, ln0, ln1, ln1, 0, 0, 0, 0};
            const int savWords[8] = {0x3FF, 0x3FF, 0, 0, 0, 0, s, s};
            put(base, eavWords, std::min(eav, 16));
            put(base + eav + hanc, savWords, std::min(sav, 8));
        }
        else
        {
            const int eavWords[4] = {0x3FF, 0, 0, e};
            const int savWords[4] = {0x3FF, 0, 0, s};
            put(base, eavWords, std::min(eav, 4));
            put(base + eav + hanc, savWords, std::min(sav, 4));
        }
    }
    return NURVO_OK;
}
