// The catalogue of primitive pixel conversions, their kernels per
// instruction set and the start-up choice of the best kernel.
#ifndef NURVO_PIXELCONVERSION_PXCNVMETADATA_H
#define NURVO_PIXELCONVERSION_PXCNVMETADATA_H

#include "PixelConversion/PxCnvKernels.h"

#include <string>
#include <utility>
#include <vector>

class CpuInfo;

namespace PixelConversions {

enum InstrSet : int32_t
{
    AVX2 = 0,
    EXPERIMENTAL = 1,
    OPT_C = 2,
    REF = 3,
    SSSE3 = 4,
    SSE4_1 = 5,
    UNDEFINED = 6,
};

// One primitive-conversion bit; an entry's function id is the OR of its
// primitives.
enum Prim : uint64_t
{
    PRIM_CNV8_10 = 0x1,
    PRIM_CNV10_8 = 0x2,
    PRIM_CNV10_16 = 0x4,
    PRIM_CNV16_10 = 0x8,
    PRIM_CNVFULL_Q2SI = 0x10,
    PRIM_CNVQ2SI_FULL = 0x20,
    PRIM_UYVY10_YUYV10 = 0x40,
    PRIM_UYVY10_Y10 = 0x80,
    PRIM_UYVY10_YUV422P10 = 0x100,
    PRIM_UYVY10_YUV422P2_10 = 0x200,
    PRIM_UYVY10_YUV420P2_10 = 0x400,
    PRIM_UYVY10_RGB10 = 0x800,
    PRIM_UYVY10_SCALE2 = 0x1000,
    PRIM_UYVY10_SCALE4 = 0x2000,
    PRIM_UYVY10_V210 = 0x4000,
    PRIM_YUYV10_UYVY10 = 0x8000,
    PRIM_Y10_UYVY10 = 0x10000,
    PRIM_YUV422P10_UYVY10 = 0x20000,
    PRIM_YUV422P2_10_UYVY10 = 0x40000,
    PRIM_YUV420P2_10_UYVY10 = 0x80000,
    PRIM_RGB10_UYVY10 = 0x100000,
    PRIM_V210_UYVY10 = 0x200000,
    PRIM_PACK_REQUEST = 0x400000,
    PRIM_UNPACK_REQUEST = 0x800000,
    PRIM_COPY10 = 0x1000000,
    PRIM_PACK_V210 = 0x2000000,
    PRIM_UNPACK_V210 = 0x4000000,
    PRIM_BLANK_UYVY10 = 0x8000000,
    PRIM_MUX4K = 0x10000000,
    PRIM_MUX4K2SI = 0x20000000,
    PRIM_DEMUX4K = 0x40000000,
    PRIM_DEMUX4K2SI = 0x80000000,
};

class PxCnvMetadata
{
public:
    PxCnvKernel FindPxCnvFunc(InstrSet set) const;
    uint64_t GetFunctionId() const;
    KyMxPixelFormat GetFmtIn(KyMxPixelFormat out) const;
    KyMxPixelFormat GetFmtOut(KyMxPixelFormat in) const;
    bool IsScalingFunction() const;
    int GetScaleFactor() const;
    bool IsSupported(const KyVideoStandard& vidStd) const;
    static std::wstring InstrSetToStr(InstrSet set);

    std::wstring m_Name;
    int m_NumLinesIn;
    int m_NumLinesOut;
    int m_NumPhases;
    std::vector<Prim> m_Prims;
    std::vector<std::pair<KyMxPixelFormat, KyMxPixelFormat>> m_FmtPairs;
    std::vector<std::pair<InstrSet, PxCnvKernel>> m_Impls;
    std::vector<KyVideoStandard> m_VidStds;
};

// The search list of the script generator: every entry but Blank_Uyvy10.
const std::vector<const PxCnvMetadata*>& PxCnvFuncMetadata();

// The widest instruction set the kernel choice may use: a test-only cap so
// that every path runs on one machine. AVX2 (the default) means no cap,
// OPT_C no SIMD set at all.
void SetInstrSetCap(InstrSet widest);
InstrSet GetInstrSetCap();
// The processor's features with the cap applied.
CpuInfo CappedCpuInfo();

class PxCnv
{
public:
    static PxCnvKernel Find(const PxCnvMetadata& entry);
    static PxCnvKernel Find(uint64_t functionId);

    // Joins the two parts of a raw line into one line that begins at bit
    // offset (0, 2, 4 or 6) of the output's first byte, or splits it.
    static void Concat_Uyvy10(int offset, const PxPlaneLines* parts, const PxPlaneLines& out);
    static void Concat_Uyvy10_Uyvy16(int offset, const PxPlaneLines* parts, const PxPlaneLines& out);
    static void Concat_Uyvy10_Uyvy8(int offset, const PxPlaneLines* parts, const PxPlaneLines& out);
    static void Split_Uyvy10(int offset, const PxPlaneLines& in, const PxPlaneLines* parts);
    static void Split_Uyvy16_Uyvy10(int offset, const PxPlaneLines& in, const PxPlaneLines* parts);
    static void Split_Uyvy8_Uyvy10(int offset, const PxPlaneLines& in, const PxPlaneLines* parts);

#define PX_CNV_POINTER(e, r, o, s, f, a) static PxCnvKernel e;
    PX_CNV_ENTRIES(PX_CNV_POINTER)
#undef PX_CNV_POINTER
};

// The catalogue entry of each conversion.
namespace Entries {
#define PX_CNV_ENTRY_DECL(e, r, o, s, f, a) extern const PxCnvMetadata e;
PX_CNV_ENTRIES(PX_CNV_ENTRY_DECL)
#undef PX_CNV_ENTRY_DECL
} // namespace Entries

} // namespace PixelConversions

#endif
