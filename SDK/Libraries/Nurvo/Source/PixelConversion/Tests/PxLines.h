// Lines of an entry's formats for the pixel-conversion tests: their
// geometry at a picture width, guarded buffers, random contents, and the
// reference output of every entry (the SIMD-only entries by the reference
// kernels of their two primitives one after the other).
#ifndef NURVO_PIXELCONVERSION_TESTS_PXLINES_H
#define NURVO_PIXELCONVERSION_TESTS_PXLINES_H

#include "PixelConversion/PxCnvMetadata.h"

#include "GuardedBuffer.h"

#include "Util/CpuInfo.h"

#include <memory>
#include <random>
#include <utility>
#include <vector>

// Whether the program is built with the address sanitizer: the picture
// tests take fewer lines there, qemu runs not at all.
#if defined(__SANITIZE_ADDRESS__)
#define PXCNV_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PXCNV_SANITIZED 1
#endif
#endif

namespace PxTest {

using namespace PixelConversions;

// Whether this processor runs kernels of the set.
inline bool Runs(InstrSet set)
{
    const CpuInfo cpu;
    return set == AVX2 ? cpu.m_Avx2 : (set == SSE4_1 ? cpu.m_Sse41 : (set == SSSE3 ? cpu.m_Ssse3 : true));
}

// The instruction-set cap for one scope.
class CapScope
{
public:
    explicit CapScope(InstrSet widest) : m_Saved(GetInstrSetCap()) { SetInstrSetCap(widest); }
    ~CapScope() { SetInstrSetCap(m_Saved); }
    CapScope(const CapScope&) = delete;
    CapScope& operator=(const CapScope&) = delete;

private:
    InstrSet m_Saved;
};

enum Store { S8, S10, S16, SV210 };

inline Store StoreOf(KyMxPixelFormat f)
{
    const KyMxPixelFormatProps p(f);
    if (p.IsV210())
        return SV210;
    return p.Is8Bit() ? S8 : (p.Is16Bit() ? S16 : S10);
}

// Bytes of n symbols starting at symbol slot `phase` (V210 slots, packed
// 10-bit phases).
inline size_t BytesOf(Store s, int n, int phase = 0)
{
    switch (s)
    {
    case S8: return static_cast<size_t>(n);
    case S16: return 2 * static_cast<size_t>(n);
    case SV210: return 4 * static_cast<size_t>((phase + n + 2) / 3);
    default: return static_cast<size_t>((2 * phase + 10 * n + 7) / 8);
    }
}

struct PlaneSpec
{
    Store m_Store;
    int m_Lines;
    int m_Symbols;
};

struct Geometry
{
    std::vector<PlaneSpec> m_In;
    std::vector<PlaneSpec> m_Out;
};

inline bool Has(const PxCnvMetadata& e, uint64_t prim) { return (e.GetFunctionId() & prim) != 0; }

// The smallest number of pixels whose multiples make whole groups of the
// entry's kernels.
inline int PixelGranularity(const PxCnvMetadata& e)
{
    if (Has(e, PRIM_DEMUX4K2SI) || Has(e, PRIM_MUX4K2SI) || Has(e, PRIM_UYVY10_SCALE4))
        return 8;
    if (Has(e, PRIM_DEMUX4K) || Has(e, PRIM_MUX4K) || Has(e, PRIM_UYVY10_SCALE2) || Has(e, PRIM_CNVFULL_Q2SI) ||
        Has(e, PRIM_CNVQ2SI_FULL))
        return 4;
    return 2;
}

inline std::vector<PlaneSpec> PlanesOf(KyMxPixelFormat f, int width, int lines)
{
    std::vector<PlaneSpec> planes;
    if (f == KY_PXFMT_INVALID)
        return planes;
    KyMxFramePieceProps piece;
    piece.Init(f, width, 1, -1);
    for (const KyMxPlaneProps& p : piece.m_Planes)
    {
        const int ratio = p.m_VerRatio.m_Den > 0 ? p.m_VerRatio.m_Num / p.m_VerRatio.m_Den : 1;
        planes.push_back({StoreOf(f), lines / ratio > 0 ? lines / ratio : 1, p.m_NumSymbols});
    }
    return planes;
}

inline Geometry GeometryOf(const PxCnvMetadata& e, std::pair<KyMxPixelFormat, KyMxPixelFormat> pair, int width)
{
    Geometry g;
    g.m_In = PlanesOf(pair.first, width, e.m_NumLinesIn);
    g.m_Out = PlanesOf(pair.second, width, e.m_NumLinesOut);
    const int n = 2 * width;
    if (Has(e, PRIM_DEMUX4K) || Has(e, PRIM_DEMUX4K2SI))
        g.m_Out[0].m_Symbols = n / e.m_NumLinesOut;
    if (Has(e, PRIM_MUX4K) || Has(e, PRIM_MUX4K2SI))
        g.m_In[0].m_Symbols = n / e.m_NumLinesIn;
    if (Has(e, PRIM_UYVY10_SCALE2))
        g.m_Out[0].m_Symbols = n / 2;
    if (Has(e, PRIM_UYVY10_SCALE4))
        g.m_Out[0].m_Symbols = n / 4;
    return g;
}

// Guarded lines of the planes of one side, with io pointers into them.
class Side
{
public:
    Side(const std::vector<PlaneSpec>& planes, GuardedBuffer::Placement placement, int phase = 0)
        : m_Planes(planes)
    {
        for (const PlaneSpec& p : planes)
            for (int l = 0; l < p.m_Lines; ++l)
                m_Lines.emplace_back(new GuardedBuffer(BytesOf(p.m_Store, p.m_Symbols, phase), placement));
    }
    void Bind(PxPlaneLines* planes, int64_t& count) const
    {
        count = static_cast<int64_t>(m_Planes.size());
        size_t line = 0;
        for (size_t k = 0; k < m_Planes.size(); ++k)
        {
            planes[k].m_NumLines = m_Planes[k].m_Lines;
            planes[k].m_NumSymbols = m_Planes[k].m_Symbols;
            for (int l = 0; l < m_Planes[k].m_Lines; ++l)
                planes[k].m_Lines[l] = m_Lines[line++]->Data();
        }
    }
    void Fill(std::mt19937& rng)
    {
        for (auto& b : m_Lines)
            for (size_t i = 0; i < b->Size(); ++i)
                b->Data()[i] = static_cast<uint8_t>(rng());
    }
    std::vector<std::vector<uint8_t>> Bytes() const
    {
        std::vector<std::vector<uint8_t>> all;
        for (auto& b : m_Lines)
            all.emplace_back(b->Data(), b->Data() + b->Size());
        return all;
    }
    void Set(const std::vector<std::vector<uint8_t>>& all)
    {
        for (size_t i = 0; i < m_Lines.size(); ++i)
            std::copy(all[i].begin(), all[i].end(), m_Lines[i]->Data());
    }
    // The plane of each line.
    std::vector<PlaneSpec> LinePlanes() const
    {
        std::vector<PlaneSpec> specs;
        for (const PlaneSpec& p : m_Planes)
            for (int l = 0; l < p.m_Lines; ++l)
                specs.push_back(p);
        return specs;
    }

private:
    std::vector<PlaneSpec> m_Planes;
    std::vector<std::unique_ptr<GuardedBuffer>> m_Lines;
};

// The reference output: the entry's REF kernel, or for the entries that
// combine a format and a width primitive, the two REF kernels in turn.
inline int RunReference(const PxCnvMetadata& e, const PxCnvInOut& io)
{
    if (PxCnvKernel ref = e.FindPxCnvFunc(REF))
        return ref(io);
    const uint64_t widthPrims = PRIM_CNV8_10 | PRIM_CNV10_8 | PRIM_CNV10_16 | PRIM_CNV16_10;
    const uint64_t id = e.GetFunctionId();
    const PxCnvMetadata* width = nullptr;
    const PxCnvMetadata* format = nullptr;
    for (const PxCnvMetadata* m : PxCnvFuncMetadata())
    {
        if (m->GetFunctionId() == (id & widthPrims))
            width = m;
        if (m->GetFunctionId() == (id & ~widthPrims))
            format = m;
    }
    const KyMxPixelFormat in = e.m_FmtPairs[0].first, out = e.m_FmtPairs[0].second;
    const bool formatFirst = KyMxPixelFormatProps(in).Is10Bit();
    // The intermediate lines at 10 bits.
    const KyMxPixelFormat mid = formatFirst ? format->GetFmtOut(in) : width->GetFmtOut(in);
    const PxCnvMetadata& first = formatFirst ? *format : *width;
    const PxCnvMetadata& second = formatFirst ? *width : *format;
    const int symbols = formatFirst ? io.m_InPlanes[0].m_NumSymbols : io.m_InPlanes[0].m_NumSymbols;
    (void)out;
    std::vector<PlaneSpec> planes = PlanesOf(mid, 1, formatFirst ? first.m_NumLinesOut : second.m_NumLinesIn);
    // Symbols per plane of the intermediate: those of the side it mirrors.
    const PxPlaneLines* mirror = formatFirst ? io.m_OutPlanes : io.m_InPlanes;
    for (size_t k = 0; k < planes.size(); ++k)
        planes[k].m_Symbols = mirror[k].m_NumSymbols;
    (void)symbols;
    std::vector<std::vector<uint8_t>> mem;
    PxCnvInOut a = io, b = io;
    int64_t count = static_cast<int64_t>(planes.size());
    for (size_t k = 0; k < planes.size(); ++k)
    {
        PxPlaneLines lines = {};
        lines.m_NumLines = planes[k].m_Lines;
        lines.m_NumSymbols = planes[k].m_Symbols;
        for (int l = 0; l < planes[k].m_Lines; ++l)
        {
            mem.emplace_back(BytesOf(S10, planes[k].m_Symbols) + 8, 0);
            lines.m_Lines[l] = mem.back().data();
        }
        a.m_OutPlanes[k] = lines;
        b.m_InPlanes[k] = lines;
    }
    a.m_NumOutPlanes = count;
    b.m_NumInPlanes = count;
    // A multiplexer converts whole groups only: the width conversion after
    // it takes the symbols it wrote.
    if (Has(e, PRIM_MUX4K) || Has(e, PRIM_MUX4K2SI))
    {
        const int unit = Has(e, PRIM_MUX4K2SI) ? 16 : 8;
        b.m_InPlanes[0].m_NumSymbols = b.m_OutPlanes[0].m_NumSymbols = io.m_OutPlanes[0].m_NumSymbols / unit * unit;
    }
    first.FindPxCnvFunc(REF)(a);
    return second.FindPxCnvFunc(REF)(b);
}

} // namespace PxTest

#endif
