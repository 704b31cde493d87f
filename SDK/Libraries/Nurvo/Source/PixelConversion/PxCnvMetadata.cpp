// The conversion catalogue and the choice of kernel per processor.
#include "PixelConversion/PxCnvMetadata.h"

#include "Util/CpuInfo.h"

#include <atomic>

namespace PixelConversions {

namespace {

// Builds a catalogue of pixel conversions and picks the kernel that runs each of them on the
// current processor. The kernel list macro becomes one implementation list per conversion, and
// Make joins each list with format pairs, line counts and primitives to form the constants in
// Entries. Find then tests those lists against the processor's features, lowered by a global cap,
// and the results fill the static PxCnv pointers. All this happens during static initialisation,
// which follows the order of definition within a file, so the lists must stay above the entries,
// the entries above the pointers and the pointers above the fallback object.
typedef std::pair<KyMxPixelFormat, KyMxPixelFormat> FmtPair;
typedef std::vector<std::pair<InstrSet, PxCnvKernel>> Impls;

// The families of the bit-width entries, at 8, 10 and 16 bits, in the
// order of their pairs.
const KyMxPixelFormat kFamilies[8][3] = {
    {KY_PXFMT_UYVY422_8B, KY_PXFMT_UYVY422_10B, KY_PXFMT_UYVY422_16B},
    {KY_PXFMT_BGR_8B, KY_PXFMT_BGR_10B, KY_PXFMT_BGR_16B},
    {KY_PXFMT_BGRX_8B, KY_PXFMT_BGRX_10B, KY_PXFMT_BGRX_16B},
    {KY_PXFMT_Y_8B, KY_PXFMT_Y_10B, KY_PXFMT_Y_16B},
    {KY_PXFMT_YUV420P2_8B, KY_PXFMT_YUV420P2_10B, KY_PXFMT_YUV420P2_16B},
    {KY_PXFMT_YUV422P_8B, KY_PXFMT_YUV422P_10B, KY_PXFMT_YUV422P_16B},
    {KY_PXFMT_YUV422P2_8B, KY_PXFMT_YUV422P2_10B, KY_PXFMT_YUV422P2_16B},
    {KY_PXFMT_YUYV422_8B, KY_PXFMT_YUYV422_10B, KY_PXFMT_YUYV422_16B},
};

// Width index 0 = 8, 1 = 10, 2 = 16 bits.
std::vector<FmtPair> Families(int from, int to)
{
    // Families(1, 2) yields eight pairs, the first being UYVY422 10-bit to UYVY422 16-bit; the
    // arguments index the inner array and must lie between 0 and 2.
    std::vector<FmtPair> pairs;
    for (const auto& f : kFamilies)
        pairs.emplace_back(f[from], f[to]);
    return pairs;
}

std::vector<FmtPair> One(KyMxPixelFormat in, KyMxPixelFormat out) { return {FmtPair(in, out)}; }

const KyMxPixelFormat U10 = KY_PXFMT_UYVY422_10B;

// The standards to which the 4k mux and demux entries are limited. Both fields that IsSupported
// compares are set, so one of these codes with a variant other than 0 is not accepted.
std::vector<KyVideoStandard> Uhd()
{
    static const int codes[] = {62, 63, 64, 65, 66, 50, 51, 52, 53, 54, 55};
    std::vector<KyVideoStandard> stds;
    for (int c : codes)
    {
        KyVideoStandard s;
        s.m_VidStd = c;
        s.m_Variant = 0;
        stds.push_back(s);
    }
    return stds;
}

// The lists arrive by value and are moved into the entry, so the kImpls constants are copied and
// stay intact. Leaving out stds gives an empty list, which IsSupported reads as no restriction.
PxCnvMetadata Make(const wchar_t* name, int in, int out, int phases, std::vector<Prim> prims,
                   std::vector<FmtPair> pairs, Impls impls, std::vector<KyVideoStandard> stds = {})
{
    PxCnvMetadata m;
    m.m_Name = name;
    m.m_NumLinesIn = in;
    m.m_NumLinesOut = out;
    m.m_NumPhases = phases;
    m.m_Prims = std::move(prims);
    m.m_FmtPairs = std::move(pairs);
    m.m_Impls = std::move(impls);
    m.m_VidStds = std::move(stds);
    return m;
}

// The kernels an entry has, in the order REF, OPT_C, SSSE3, SSE4.1, AVX2.
#define PX_IMPL_R_1(e) {REF, e##_Ref},
// The 0 forms expand to nothing, so a kernel that does not exist is neither named nor listed, and
// FindPxCnvFunc returns null for its set.
#define PX_IMPL_R_0(e)
#define PX_IMPL_O_1(e) {OPT_C, e##_OptC},
#define PX_IMPL_O_0(e)
#define PX_IMPL_S_1(e) {SSSE3, e##_Ssse3},
#define PX_IMPL_S_0(e)
#define PX_IMPL_4_1(e) {SSE4_1, e##_Sse41},
#define PX_IMPL_4_0(e)
#define PX_IMPL_A_1(e) {AVX2, e##_Avx2},
#define PX_IMPL_A_0(e)
// Pastes each 0 or 1 onto a macro name to select the form. Cnv10_16 with 1, 1, 1, 0, 1 gets REF,
// OPT_C, SSSE3 and AVX2 pairs and no SSE4.1 pair.
#define PX_IMPL_LIST(e, r, o, s, f, a) \
    const Impls kImpls_##e = {PX_IMPL_R_##r(e) PX_IMPL_O_##o(e) PX_IMPL_S_##s(e) PX_IMPL_4_##f(e) PX_IMPL_A_##a(e)};
PX_CNV_ENTRIES(PX_IMPL_LIST)

std::atomic<int> g_Cap{AVX2};

// Orders the sets by width without relying on the values of the enum. Everything that is not SIMD
// shares rank 0, so a cap of REF or OPT_C switches off all three SIMD levels.
int Rank(InstrSet set)
{
    switch (set)
    {
    case AVX2: return 3;
    case SSE4_1: return 2;
    case SSSE3: return 1;
    default: return 0;
    }
}

} // namespace

namespace Entries {

// Reads no line, hence 0 lines in and an invalid input format. Four 10-bit symbols fill five
// bytes, so the alignment of a packed line repeats after four symbols, which gives the four
// phases.
const PxCnvMetadata Blank_Uyvy10 = Make(L"Blank_Uyvy10", 0, 1, 4, {PRIM_BLANK_UYVY10}, One(KY_PXFMT_INVALID, U10), kImpls_Blank_Uyvy10);
// The bit-width entries carry a pair for each of the eight families, so one kernel serves them
// all.
const PxCnvMetadata Cnv10_16 = Make(L"Cnv10_16", 1, 1, 1, {PRIM_CNV10_16}, Families(1, 2), kImpls_Cnv10_16);
const PxCnvMetadata Cnv10_8 = Make(L"Cnv10_8", 1, 1, 1, {PRIM_CNV10_8}, Families(1, 0), kImpls_Cnv10_8);
const PxCnvMetadata Cnv16_10 = Make(L"Cnv16_10", 1, 1, 1, {PRIM_CNV16_10}, Families(2, 1), kImpls_Cnv16_10);
const PxCnvMetadata Cnv8_10 = Make(L"Cnv8_10", 1, 1, 1, {PRIM_CNV8_10}, Families(0, 1), kImpls_Cnv8_10);
// This entry and several others map U10 to U10, so the format pair alone does not identify a
// conversion; the primitives do.
const PxCnvMetadata CnvFull_Q2si = Make(L"CnvFull_Q2si", 1, 1, 1, {PRIM_CNVFULL_Q2SI}, One(U10, U10), kImpls_CnvFull_Q2si);
const PxCnvMetadata CnvQ2si_Full = Make(L"CnvQ2si_Full", 1, 1, 1, {PRIM_CNVQ2SI_FULL}, One(U10, U10), kImpls_CnvQ2si_Full);
const PxCnvMetadata Demux4k_Uyvy10 = Make(L"Demux4k_Uyvy10", 1, 4, 1, {PRIM_DEMUX4K}, One(U10, U10), kImpls_Demux4k_Uyvy10, Uhd());
const PxCnvMetadata Demux4k2si_Uyvy10 = Make(L"Demux4k2si_Uyvy10", 1, 2, 1, {PRIM_DEMUX4K2SI}, One(U10, U10), kImpls_Demux4k2si_Uyvy10, Uhd());
const PxCnvMetadata Mux4k_Uyvy10 = Make(L"Mux4k_Uyvy10", 4, 1, 1, {PRIM_MUX4K}, One(U10, U10), kImpls_Mux4k_Uyvy10, Uhd());
const PxCnvMetadata Mux4k2si_Uyvy10 = Make(L"Mux4k2si_Uyvy10", 2, 1, 1, {PRIM_MUX4K2SI}, One(U10, U10), kImpls_Mux4k2si_Uyvy10, Uhd());
const PxCnvMetadata Rgb10_Uyvy10 = Make(L"Rgb10_Uyvy10", 1, 1, 1, {PRIM_RGB10_UYVY10}, One(KY_PXFMT_BGR_10B, U10), kImpls_Rgb10_Uyvy10);
// The line counts also carry the scale: GetScaleFactor divides 2 lines in by 1 line out.
const PxCnvMetadata Uyvy10_Scale2 = Make(L"Uyvy10_Scale2", 2, 1, 1, {PRIM_UYVY10_SCALE2}, One(U10, U10), kImpls_Uyvy10_Scale2);
const PxCnvMetadata Uyvy10_Scale4 = Make(L"Uyvy10_Scale4", 4, 1, 1, {PRIM_UYVY10_SCALE4}, One(U10, U10), kImpls_Uyvy10_Scale4);
const PxCnvMetadata Uyvy10_Rgb10 = Make(L"Uyvy10_Rgb10", 1, 1, 1, {PRIM_UYVY10_RGB10}, One(U10, KY_PXFMT_BGR_10B), kImpls_Uyvy10_Rgb10);
const PxCnvMetadata Uyvy10_V210 = Make(L"Uyvy10_V210", 1, 1, 1, {PRIM_UYVY10_V210}, One(U10, KY_PXFMT_V210), kImpls_Uyvy10_V210);
const PxCnvMetadata Uyvy10_Y10 = Make(L"Uyvy10_Y10", 1, 1, 1, {PRIM_UYVY10_Y10}, One(U10, KY_PXFMT_Y_10B), kImpls_Uyvy10_Y10);
// Works on two lines at a time because 4:2:0 shares one chroma line between two luma lines.
const PxCnvMetadata Uyvy10_Yuv420P2_10 = Make(L"Uyvy10_Yuv420P2_10", 2, 2, 1, {PRIM_UYVY10_YUV420P2_10}, One(U10, KY_PXFMT_YUV420P2_10B), kImpls_Uyvy10_Yuv420P2_10);
const PxCnvMetadata Uyvy10_Yuv422P10 = Make(L"Uyvy10_Yuv422P10", 1, 1, 1, {PRIM_UYVY10_YUV422P10}, One(U10, KY_PXFMT_YUV422P_10B), kImpls_Uyvy10_Yuv422P10);
const PxCnvMetadata Uyvy10_Yuv422P2_10 = Make(L"Uyvy10_Yuv422P2_10", 1, 1, 1, {PRIM_UYVY10_YUV422P2_10}, One(U10, KY_PXFMT_YUV422P2_10B), kImpls_Uyvy10_Yuv422P2_10);
// Swapping the neighbours of each symbol pair undoes itself, so the fast kernels of the opposite
// direction serve here too. The list is therefore written out by hand.
const PxCnvMetadata Uyvy10_Yuyv10 = Make(L"Uyvy10_Yuyv10", 1, 1, 1, {PRIM_UYVY10_YUYV10}, One(U10, KY_PXFMT_YUYV422_10B),
                                         {{REF, Uyvy10_Yuyv10_Ref}, {OPT_C, Yuyv10_Uyvy10_OptC}, {SSSE3, Yuyv10_Uyvy10_Ssse3}, {AVX2, Yuyv10_Uyvy10_Avx2}});
const PxCnvMetadata V210_Uyvy10 = Make(L"V210_Uyvy10", 1, 1, 1, {PRIM_V210_UYVY10}, One(KY_PXFMT_V210, U10), kImpls_V210_Uyvy10);
const PxCnvMetadata Y10_Uyvy10 = Make(L"Y10_Uyvy10", 1, 1, 1, {PRIM_Y10_UYVY10}, One(KY_PXFMT_Y_10B, U10), kImpls_Y10_Uyvy10);
const PxCnvMetadata Yuv420P2_10_Uyvy10 = Make(L"Yuv420P2_10_Uyvy10", 2, 2, 1, {PRIM_YUV420P2_10_UYVY10}, One(KY_PXFMT_YUV420P2_10B, U10), kImpls_Yuv420P2_10_Uyvy10);
const PxCnvMetadata Yuv422P2_10_Uyvy10 = Make(L"Yuv422P2_10_Uyvy10", 1, 1, 1, {PRIM_YUV422P2_10_UYVY10}, One(KY_PXFMT_YUV422P2_10B, U10), kImpls_Yuv422P2_10_Uyvy10);
const PxCnvMetadata Yuv422P10_Uyvy10 = Make(L"Yuv422P10_Uyvy10", 1, 1, 1, {PRIM_YUV422P10_UYVY10}, One(KY_PXFMT_YUV422P_10B, U10), kImpls_Yuv422P10_Uyvy10);
const PxCnvMetadata Yuyv10_Uyvy10 = Make(L"Yuyv10_Uyvy10", 1, 1, 1, {PRIM_YUYV10_UYVY10}, One(KY_PXFMT_YUYV422_10B, U10), kImpls_Yuyv10_Uyvy10);
const PxCnvMetadata Copy10 = Make(L"Copy10", 1, 1, 1, {PRIM_COPY10}, Families(1, 1), kImpls_Copy10);
// v210 holds three 10-bit symbols in each 32-bit word, which gives three phases.
const PxCnvMetadata Pack_V210 = Make(L"Pack_V210", 1, 1, 3, {PRIM_PACK_V210}, One(KY_PXFMT_V210, KY_PXFMT_V210), kImpls_Pack_V210);
const PxCnvMetadata Unpack_V210 = Make(L"Unpack_V210", 1, 1, 3, {PRIM_UNPACK_V210}, One(KY_PXFMT_V210, KY_PXFMT_V210), kImpls_Unpack_V210);
// From here on an entry names two primitives that a single kernel performs in one pass. These
// entries have no OPT_C kernel, so Find returns null for them on a processor without SSSE3.
const PxCnvMetadata Demux4k_Uyvy16_Uyvy10 = Make(L"Demux4k_Uyvy16_Uyvy10", 1, 4, 1, {PRIM_DEMUX4K, PRIM_CNV16_10}, One(KY_PXFMT_UYVY422_16B, U10), kImpls_Demux4k_Uyvy16_Uyvy10, Uhd());
const PxCnvMetadata Demux4k2si_Uyvy16_Uyvy10 = Make(L"Demux4k2si_Uyvy16_Uyvy10", 1, 2, 1, {PRIM_DEMUX4K2SI, PRIM_CNV16_10}, One(KY_PXFMT_UYVY422_16B, U10), kImpls_Demux4k2si_Uyvy16_Uyvy10, Uhd());
const PxCnvMetadata Mux4k_Uyvy10_Uyvy16 = Make(L"Mux4k_Uyvy10_Uyvy16", 4, 1, 1, {PRIM_MUX4K, PRIM_CNV10_16}, One(U10, KY_PXFMT_UYVY422_16B), kImpls_Mux4k_Uyvy10_Uyvy16, Uhd());
const PxCnvMetadata Mux4k2si_Uyvy10_Uyvy16 = Make(L"Mux4k2si_Uyvy10_Uyvy16", 2, 1, 1, {PRIM_MUX4K2SI, PRIM_CNV10_16}, One(U10, KY_PXFMT_UYVY422_16B), kImpls_Mux4k2si_Uyvy10_Uyvy16, Uhd());
const PxCnvMetadata Uyvy10_Yuv422P16 = Make(L"Uyvy10_Yuv422P16", 1, 1, 1, {PRIM_UYVY10_YUV422P10, PRIM_CNV10_16}, One(U10, KY_PXFMT_YUV422P_16B), kImpls_Uyvy10_Yuv422P16);
const PxCnvMetadata Uyvy10_Yuv422P8 = Make(L"Uyvy10_Yuv422P8", 1, 1, 1, {PRIM_UYVY10_YUV422P10, PRIM_CNV10_8}, One(U10, KY_PXFMT_YUV422P_8B), kImpls_Uyvy10_Yuv422P8);
const PxCnvMetadata Uyvy10_Yuv422P2_16 = Make(L"Uyvy10_Yuv422P2_16", 1, 1, 1, {PRIM_UYVY10_YUV422P2_10, PRIM_CNV10_16}, One(U10, KY_PXFMT_YUV422P2_16B), kImpls_Uyvy10_Yuv422P2_16);
const PxCnvMetadata Uyvy10_Yuv422P2_8 = Make(L"Uyvy10_Yuv422P2_8", 1, 1, 1, {PRIM_UYVY10_YUV422P2_10, PRIM_CNV10_8}, One(U10, KY_PXFMT_YUV422P2_8B), kImpls_Uyvy10_Yuv422P2_8);
const PxCnvMetadata Uyvy10_Yuyv8 = Make(L"Uyvy10_Yuyv8", 1, 1, 1, {PRIM_UYVY10_YUYV10, PRIM_CNV10_8}, One(U10, KY_PXFMT_YUYV422_8B), kImpls_Uyvy10_Yuyv8);
const PxCnvMetadata Uyvy10_Yuyv16 = Make(L"Uyvy10_Yuyv16", 1, 1, 1, {PRIM_UYVY10_YUYV10, PRIM_CNV10_16}, One(U10, KY_PXFMT_YUYV422_16B), kImpls_Uyvy10_Yuyv16);
const PxCnvMetadata Yuv422P8_Uyvy10 = Make(L"Yuv422P8_Uyvy10", 1, 1, 1, {PRIM_YUV422P10_UYVY10, PRIM_CNV8_10}, One(KY_PXFMT_YUV422P_8B, U10), kImpls_Yuv422P8_Uyvy10);
const PxCnvMetadata Yuv422P16_Uyvy10 = Make(L"Yuv422P16_Uyvy10", 1, 1, 1, {PRIM_YUV422P10_UYVY10, PRIM_CNV16_10}, One(KY_PXFMT_YUV422P_16B, U10), kImpls_Yuv422P16_Uyvy10);
const PxCnvMetadata Yuv422P2_8_Uyvy10 = Make(L"Yuv422P2_8_Uyvy10", 1, 1, 1, {PRIM_YUV422P2_10_UYVY10, PRIM_CNV8_10}, One(KY_PXFMT_YUV422P2_8B, U10), kImpls_Yuv422P2_8_Uyvy10);
const PxCnvMetadata Yuv422P2_16_Uyvy10 = Make(L"Yuv422P2_16_Uyvy10", 1, 1, 1, {PRIM_YUV422P2_10_UYVY10, PRIM_CNV16_10}, One(KY_PXFMT_YUV422P2_16B, U10), kImpls_Yuv422P2_16_Uyvy10);

} // namespace Entries

const std::vector<const PxCnvMetadata*>& PxCnvFuncMetadata()
{
    using namespace Entries;
    // Holds addresses of the constants in Entries and owns nothing. Blank_Uyvy10 is not in the
    // list, so a lookup by id does not reach it; its own pointer is set directly from the entry.
    static const std::vector<const PxCnvMetadata*> list = {
        &Cnv8_10, &Cnv10_8, &Cnv10_16, &Cnv16_10, &CnvFull_Q2si, &CnvQ2si_Full,
        &Demux4k_Uyvy10, &Demux4k2si_Uyvy10, &Mux4k_Uyvy10, &Mux4k2si_Uyvy10,
        &Rgb10_Uyvy10, &Uyvy10_Rgb10, &Uyvy10_Scale2, &Uyvy10_Scale4, &Uyvy10_Y10, &Y10_Uyvy10,
        &Uyvy10_Yuv420P2_10, &Yuv420P2_10_Uyvy10, &Uyvy10_Yuv422P10, &Yuv422P10_Uyvy10,
        &Uyvy10_Yuv422P2_10, &Yuv422P2_10_Uyvy10, &Uyvy10_Yuyv10, &Yuyv10_Uyvy10,
        &Uyvy10_V210, &V210_Uyvy10, &Copy10, &Pack_V210, &Unpack_V210,
        &Demux4k_Uyvy16_Uyvy10, &Demux4k2si_Uyvy16_Uyvy10, &Mux4k_Uyvy10_Uyvy16, &Mux4k2si_Uyvy10_Uyvy16,
        &Uyvy10_Yuv422P16, &Uyvy10_Yuv422P8, &Uyvy10_Yuv422P2_16, &Uyvy10_Yuv422P2_8,
        &Uyvy10_Yuyv8, &Uyvy10_Yuyv16, &Yuv422P8_Uyvy10, &Yuv422P16_Uyvy10,
        &Yuv422P2_8_Uyvy10, &Yuv422P2_16_Uyvy10,
    };
    return list;
}

//-----------------------------------------------------------------------------
// Entry operations

PxCnvKernel PxCnvMetadata::FindPxCnvFunc(InstrSet set) const
{
    for (const auto& impl : m_Impls)
        if (impl.first == set)
            return impl.second;
    return nullptr;
}

uint64_t PxCnvMetadata::GetFunctionId() const
{
    // The order of the primitives does not matter, as they are combined with OR. An entry with two
    // primitives has the bits of both in its id.
    uint64_t id = 0;
    for (Prim p : m_Prims)
        id |= p;
    return id;
}

KyMxPixelFormat PxCnvMetadata::GetFmtIn(KyMxPixelFormat out) const
{
    // The first matching pair wins. For Blank_Uyvy10 the stored input is itself KY_PXFMT_INVALID,
    // so there a match and a miss look the same.
    for (const auto& pair : m_FmtPairs)
        if (pair.second == out)
            return pair.first;
    return KY_PXFMT_INVALID;
}

KyMxPixelFormat PxCnvMetadata::GetFmtOut(KyMxPixelFormat in) const
{
    // For Cnv10_8, UYVY422 10-bit gives UYVY422 8-bit; a format without a pair gives
    // KY_PXFMT_INVALID.
    for (const auto& pair : m_FmtPairs)
        if (pair.first == in)
            return pair.second;
    return KY_PXFMT_INVALID;
}

bool PxCnvMetadata::IsScalingFunction() const
{
    for (Prim p : m_Prims)
        if (p == PRIM_UYVY10_SCALE2 || p == PRIM_UYVY10_SCALE4)
            return true;
    return false;
}

int PxCnvMetadata::GetScaleFactor() const
{
    // The line ratio alone is not enough: Mux4k_Uyvy10 also takes 4 lines and gives 1, yet it does
    // not scale and must return 1. The zero test protects the division below.
    if (!IsScalingFunction() || m_NumLinesOut == 0)
        return 1;
    return m_NumLinesIn / m_NumLinesOut;
}

bool PxCnvMetadata::IsSupported(const KyVideoStandard& vidStd) const
{
    // An empty list means that the entry does not depend on the video standard.
    if (m_VidStds.empty())
        return true;
    for (const auto& s : m_VidStds)
        if (s.m_VidStd == vidStd.m_VidStd && s.m_Variant == vidStd.m_Variant)
            return true;
    return false;
}

std::wstring PxCnvMetadata::InstrSetToStr(InstrSet set)
{
    switch (set)
    {
    case AVX2: return L"AVX2";
    case EXPERIMENTAL: return L"EXPERIMENTAL";
    case OPT_C: return L"OPT_C";
    case REF: return L"REF";
    case SSSE3: return L"SSSE3";
    case SSE4_1: return L"SSE4.1";
    case UNDEFINED: return L"UNDEFINED";
    }
    // Reached by a value outside the enumerators above, since the switch has no default.
    return L"???";
}

//-----------------------------------------------------------------------------
// Kernel choice

void SetInstrSetCap(InstrSet widest) { g_Cap.store(widest); }
// The cap acts when Find runs. Changing it later does not alter the PxCnv pointers that were
// already set during static initialisation.
InstrSet GetInstrSetCap() { return static_cast<InstrSet>(g_Cap.load()); }

// Only clears flags and sets none, so a cap above the processor's own level has no effect.
CpuInfo CappedCpuInfo()
{
    CpuInfo cpu;
    const int cap = Rank(GetInstrSetCap());
    // The three tests build on each other: a cap of SSSE3 has rank 1 and clears AVX2 and SSE4.1,
    // while rank 0 clears all three.
    if (cap < 3)
        cpu.m_Avx2 = false;
    if (cap < 2)
        cpu.m_Sse41 = false;
    if (cap < 1)
        cpu.m_Ssse3 = false;
    return cpu;
}

// Tries the widest set first and moves down when the entry lacks a kernel for it. Rgb10_Uyvy10 has
// no AVX2 or SSE4.1 kernel, so an AVX2 processor that also reports SSSE3 gets the SSSE3 one.
PxCnvKernel PxCnv::Find(const PxCnvMetadata& entry)
{
    const CpuInfo cpu = CappedCpuInfo();
    PxCnvKernel k = nullptr;
    if (cpu.m_Avx2 && (k = entry.FindPxCnvFunc(AVX2)) != nullptr)
        return k;
    if (cpu.m_Sse41 && (k = entry.FindPxCnvFunc(SSE4_1)) != nullptr)
        return k;
    if (cpu.m_Ssse3 && (k = entry.FindPxCnvFunc(SSSE3)) != nullptr)
        return k;
    // The reference kernel is never chosen here. An entry without OPT_C, such as Demux4k_Uyvy10,
    // yields null at this point, so the result needs a check before it is called.
    return entry.FindPxCnvFunc(OPT_C);
}

PxCnvKernel PxCnv::Find(uint64_t functionId)
{
    // The whole id must match; an entry that merely contains the wanted bits is passed over. Null
    // means either an unknown id or an entry with no usable kernel.
    for (const PxCnvMetadata* e : PxCnvFuncMetadata())
        if (e->GetFunctionId() == functionId)
            return Find(*e);
    return nullptr;
}

// The engine calls these two for WSS and line-21 data on every processor:
// without SSSE3 they take the plain kernel of the same definition.
#define PX_CNV_POINTER_INIT(e, r, o, s, f, a) PxCnvKernel PxCnv::e = PxCnv::Find(Entries::e);
// Defines one static pointer per catalogue entry. Until this initialisation has run the pointers
// are null, so static initialisers in other source files cannot count on them.
PX_CNV_ENTRIES(PX_CNV_POINTER_INIT)
#undef PX_CNV_POINTER_INIT

namespace {
// Its constructor does the work, through the single object defined with it. That object must stay
// below the pointer definitions, or their initialisation would overwrite the fallbacks.
struct EngineFallbacks
{
    EngineFallbacks()
    {
        // The null test keeps an SSSE3 kernel that Find has already chosen.
        if (PxCnv::Yuv422P2_8_Uyvy10 == nullptr)
            PxCnv::Yuv422P2_8_Uyvy10 = Yuv422P2_8_Uyvy10_Scalar;
        if (PxCnv::Uyvy10_Yuv422P2_8 == nullptr)
            PxCnv::Uyvy10_Yuv422P2_8 = Uyvy10_Yuv422P2_8_Scalar;
    }
} g_EngineFallbacks;
} // namespace

} // namespace PixelConversions
