/*
 * Runs the conversion slots of MxTransform on random pictures between guard pages and compares the
 * vector classes with the scalar one. A table row gives a slot its plane shapes, a uniform call
 * and a tolerance; RunOnce builds the planes, makes the call and checks the memory around it, and
 * CompareWithScalar does this with one seed for both classes and compares the results. Slots
 * without a vector form go through RunOnce on the scalar class alone. The remaining tests pin down
 * figures where vector and scalar rounding differ, and the reordering of the link vector by some
 * merges.
 */
#include "MxTransformTestUtil.h"

#include "MatrixData/MxTransformLines.h"

#include <functional>

using namespace MxTransformTest;

namespace {

// Plane layouts of a picture of W pixels and N lines.
PlaneSpec UyvySpec(int c, int W, int N) { return PlaneSpec{2 * W, N, Zod1_0::MxLines::LineBytes(c, 2 * W)}; }
// Three planes, the chroma ones with half the samples per line. W / 2 rounds down, so odd widths
// need their own layout, as in OddWidthsToPlanarWriteTheScalarBytes.
std::vector<PlaneSpec> PlanarSpecs(int bytes, int W, int N)
{
    return {PlaneSpec{W, N, int64_t(bytes) * W}, PlaneSpec{W / 2, N, int64_t(bytes) * (W / 2)},
            PlaneSpec{W / 2, N, int64_t(bytes) * (W / 2)}};
}
std::vector<PlaneSpec> SemiPlanarSpecs(int bytes, int W, int N)
{
    return {PlaneSpec{W, N, int64_t(bytes) * W}, PlaneSpec{W, N, int64_t(bytes) * W}};
}
// Chroma has one line for two of luma, rounded up: N = 4 gives 2 lines, N = 5 would give 3.
std::vector<PlaneSpec> Yuv420Specs(int W, int N)
{
    PlaneSpec c{W, (N + 1) / 2, W};
    c.strideOfPlane0 = true;
    return {PlaneSpec{W, N, W}, c};
}
std::vector<PlaneSpec> LinkSpecs(PlaneSpec one) { return {one, one, one, one}; }

// EXACT demands equal bytes. WITHIN_ONE accepts a difference of 1 either way, for the RGB
// conversions. CHROMA_420 accepts a vector result one above the scalar one, and that in plane 1
// alone; luma must still match.
enum Compare { EXACT, WITHIN_ONE, CHROMA_420 };

// Gives the slots one signature whatever their own parameters. The vectors are not const because
// some merges exchange entries of the input vector.
typedef std::function<void(const MxTransform&, KyPlaneDescs& in, KyPlaneDescs& out)> Run;

struct SimdSlot
{
    int slot;
    const char* name;
    MxTransform::Isa isa;  // the first class that replaces it
    // Fills in the plane layouts of both sides for a given W and N. They need not be the same
    // size: Scale2X with N = 4 reads 8 lines of W pixels and writes 4 lines of W / 2.
    std::function<void(int W, int N, std::vector<PlaneSpec>& in, std::vector<PlaneSpec>& out)> shape;
    Run run;
    Compare compare;
    // FillInput masks the input when this is above 255. For 255 the random bytes stay as they are,
    // which also suits packed ten-bit lines, where any bit pattern is a symbol.
    int values;  // largest symbol value of the input (1023 for 16-bit words)
};

// Adapters from the Run signature to that of the slot: D passes the first descriptor of a side, V
// the whole vector, with the input named first.
#define D2D(fn) [](const MxTransform& t, KyPlaneDescs& i, KyPlaneDescs& o) { t.fn(i[0], o[0]); }
#define D2V(fn) [](const MxTransform& t, KyPlaneDescs& i, KyPlaneDescs& o) { t.fn(i[0], o); }
#define V2D(fn) [](const MxTransform& t, KyPlaneDescs& i, KyPlaneDescs& o) { t.fn(i, o[0]); }
#define V2V(fn) [](const MxTransform& t, KyPlaneDescs& i, KyPlaneDescs& o) { t.fn(i, o); }
// Variadic because braces do not shield commas from the preprocessor, which would otherwise split
// a shape into several macro arguments.
#define SHAPE(...) [](int W, int N, std::vector<PlaneSpec>& in, std::vector<PlaneSpec>& out) { __VA_ARGS__; }

const MxTransform::Isa S3 = MxTransform::ISA_SSSE3, S41 = MxTransform::ISA_SSE41, A2 = MxTransform::ISA_AVX2;

// The slots with a vector form. Two link layouts occur: a link of the merges and splits without
// Sdi in their name is a quarter picture, W / 2 pixels by N / 2 lines, while the Sdi slots share
// out each line, so a link has all N lines with W / 2 symbols. For W = 136 and N = 4 that is 2
// lines of 136 symbols against 4 lines of 68.
const SimdSlot kSlots[] = {
    {3, "PxFmt422SwapUyvy_10BTo16B", S3, SHAPE(in = {UyvySpec(1, W, N)}; out = {UyvySpec(2, W, N)}), D2D(PxFmt422SwapUyvy_10BTo16B), EXACT, 255},
    {8, "DataFmt10BTo16B", S3, SHAPE(in = {UyvySpec(1, W, N)}; out = {UyvySpec(2, W, N)}), D2D(DataFmt10BTo16B), EXACT, 255},
    {16, "PxFmt422SwapUyvy_8B", S3, SHAPE(in = {UyvySpec(0, W, N)}; out = {UyvySpec(0, W, N)}), D2D(PxFmt422SwapUyvy_8B), EXACT, 255},
    {18, "PxFmt422SwapUyvy_16B", S3, SHAPE(in = {UyvySpec(2, W, N)}; out = {UyvySpec(2, W, N)}), D2D(PxFmt422SwapUyvy_16B), EXACT, 1023},
    {19, "PxFmt422UyvyToYuvP2_8B", S3, SHAPE(in = {UyvySpec(0, W, N)}; out = SemiPlanarSpecs(1, W, N)), D2V(PxFmt422UyvyToYuvP2_8B), EXACT, 255},
    {20, "PxFmt422UyvyToYuvP2_16B", S3, SHAPE(in = {UyvySpec(2, W, N)}; out = SemiPlanarSpecs(2, W, N)), D2V(PxFmt422UyvyToYuvP2_16B), EXACT, 1023},
    {21, "PxFmt422UyvyToYuv420P2_8B", S3, SHAPE(in = {UyvySpec(0, W, N)}; out = Yuv420Specs(W, N)), D2V(PxFmt422UyvyToYuv420P2_8B), CHROMA_420, 255},
    {26, "PxFmt422UyvyToYuvP_8B", S3, SHAPE(in = {UyvySpec(0, W, N)}; out = PlanarSpecs(1, W, N)), D2V(PxFmt422UyvyToYuvP_8B), EXACT, 255},
    {27, "PxFmt422UyvyToYuvP_16B", S3, SHAPE(in = {UyvySpec(2, W, N)}; out = PlanarSpecs(2, W, N)), D2V(PxFmt422UyvyToYuvP_16B), EXACT, 1023},
    {28, "PxFmt422UyvyToY_8B", S3, SHAPE(in = {UyvySpec(0, W, N)}; out = {PlaneSpec{W, N, W}}), D2D(PxFmt422UyvyToY_8B), EXACT, 255},
    {29, "PxFmt422UyvyToY_16B", S3, SHAPE(in = {UyvySpec(2, W, N)}; out = {PlaneSpec{W, N, 2 * W}}), D2D(PxFmt422UyvyToY_16B), EXACT, 1023},
    {33, "PxFmt422UyvyToBgr_8B", S3, SHAPE(in = {UyvySpec(0, W, N)}; out = {PlaneSpec{3 * W, N, 3 * W}}), D2D(PxFmt422UyvyToBgr_8B), WITHIN_ONE, 255},
    {35, "PxFmt422UyvyToBgrx_8B", S3, SHAPE(in = {UyvySpec(0, W, N)}; out = {PlaneSpec{4 * W, N, 4 * W}}), D2D(PxFmt422UyvyToBgrx_8B), WITHIN_ONE, 255},
    {37, "PxFmtBgrTo422Uyvy_8B", S3, SHAPE(in = {PlaneSpec{3 * W, N, 3 * W}}; out = {UyvySpec(0, W, N)}), D2D(PxFmtBgrTo422Uyvy_8B), WITHIN_ONE, 255},
    {40, "Scale2X422Uyvy_8B", S3, SHAPE(in = {UyvySpec(0, W, 2 * N)}; out = {UyvySpec(0, W / 2, N)}), D2D(Scale2X422Uyvy_8B), EXACT, 255},
    {44, "Scale2X422Uyvy_16B", S3, SHAPE(in = {UyvySpec(2, W, 2 * N)}; out = {UyvySpec(2, W / 2, N)}), D2D(Scale2X422Uyvy_16B), EXACT, 1023},
    {46, "S425Merge_422Uyvy_8B", A2, SHAPE(in = LinkSpecs(UyvySpec(0, W / 2, N / 2)); out = {UyvySpec(0, W, N)}), V2D(S425Merge_422Uyvy_8B), EXACT, 255},
    {47, "S425Merge_422Uyvy_10B", S3, SHAPE(in = LinkSpecs(UyvySpec(1, W / 2, N / 2)); out = {UyvySpec(1, W, N)}), V2D(S425Merge_422Uyvy_10B), EXACT, 255},
    {48, "S425Merge_422Uyvy_10BTo16B", S3, SHAPE(in = LinkSpecs(UyvySpec(1, W / 2, N / 2)); out = {UyvySpec(2, W, N)}), V2D(S425Merge_422Uyvy_10BTo16B), EXACT, 255},
    {50, "S425Merge_422UyvyToYuvP_8B", S3, SHAPE(in = LinkSpecs(UyvySpec(0, W / 2, N / 2)); out = PlanarSpecs(1, W, N)), V2V(S425Merge_422UyvyToYuvP_8B), EXACT, 255},
    {52, "S425Merge_422UyvyToYuvP_16B", S3, SHAPE(in = LinkSpecs(UyvySpec(2, W / 2, N / 2)); out = PlanarSpecs(2, W, N)), V2V(S425Merge_422UyvyToYuvP_16B), EXACT, 1023},
    {58, "S425BMerge_422UyvyToYuv420P2_8B", S3, SHAPE(in = LinkSpecs(UyvySpec(0, W / 2, N / 2)); out = Yuv420Specs(W, N)), V2V(S425BMerge_422UyvyToYuv420P2_8B), CHROMA_420, 255},
    {59, "S425BMerge_422UyvyToYuvP_10BTo16B", S3, SHAPE(in = LinkSpecs(UyvySpec(1, W / 2, N / 2)); out = PlanarSpecs(2, W, N)), V2V(S425BMerge_422UyvyToYuvP_10BTo16B), EXACT, 255},
    {60, "S425MergeToSdi_422Uyvy_10B", S41, SHAPE(in = LinkSpecs(PlaneSpec{W / 2, N, (W / 2 * 10 + 7) / 8}); out = {UyvySpec(1, W, N)}), V2D(S425MergeToSdi_422Uyvy_10B), EXACT, 255},
    {61, "S425MergeToSdi_422Uyvy_16B", S41, SHAPE(in = LinkSpecs(PlaneSpec{W / 2, N, W}); out = {UyvySpec(2, W, N)}), V2D(S425MergeToSdi_422Uyvy_16B), EXACT, 1023},
    {71, "S425Split_422Uyvy_10B", S3, SHAPE(in = {UyvySpec(1, W, N)}; out = LinkSpecs(UyvySpec(1, W / 2, N / 2))), D2V(S425Split_422Uyvy_10B), EXACT, 255},
    {77, "S425SplitSdi_422Uyvy_10B", S41, SHAPE(in = {UyvySpec(1, W, N)}; out = LinkSpecs(PlaneSpec{W / 2, N, (W / 2 * 10 + 7) / 8})), D2V(S425SplitSdi_422Uyvy_10B), EXACT, 255},
    {78, "S425SplitSdi_422Uyvy_16B", S41, SHAPE(in = {UyvySpec(2, W, N)}; out = LinkSpecs(PlaneSpec{W / 2, N, W})), D2V(S425SplitSdi_422Uyvy_16B), EXACT, 1023},
};

// The slots no vector class replaces: run between guard pages, they must
// read and write nothing outside their planes either.
PlaneSpec V210Spec(int W, int N) { return PlaneSpec{2 * W, N, int64_t((2 * W + 2) / 3) * 4}; }
const MxTransform::Isa SC = MxTransform::ISA_SCALAR;

// These rows run on the scalar class alone, so shape, run and values decide what happens. A V210
// line takes whole four-byte words of three symbols: W = 136 has 272 symbols, so 91 words or 364
// bytes. The last row has its own lambda because its slot takes a pixel format between input and
// output.
const SimdSlot kScalarSlots[] = {
    {0, "PxFmt422YuvPToUyvy_16BTo10B", SC, SHAPE(in = PlanarSpecs(2, W, N); out = {UyvySpec(1, W, N)}), V2D(PxFmt422YuvPToUyvy_16BTo10B), EXACT, 1023},
    {1, "PxFmt422YuvP2ToUyvy_16BTo10B", SC, SHAPE(in = SemiPlanarSpecs(2, W, N); out = {UyvySpec(1, W, N)}), V2D(PxFmt422YuvP2ToUyvy_16BTo10B), EXACT, 1023},
    {2, "PxFmt422SwapUyvy_10BTo8B", SC, SHAPE(in = {UyvySpec(1, W, N)}; out = {UyvySpec(0, W, N)}), D2D(PxFmt422SwapUyvy_10BTo8B), EXACT, 255},
    {4, "PxFmt422UyvyToY_16BTo8B", SC, SHAPE(in = {UyvySpec(2, W, N)}; out = {PlaneSpec{W, N, W}}), D2D(PxFmt422UyvyToY_16BTo8B), EXACT, 1023},
    {5, "DataFmt16BTo8B", SC, SHAPE(in = {UyvySpec(2, W, N)}; out = {UyvySpec(0, W, N)}), D2D(DataFmt16BTo8B), EXACT, 1023},
    {6, "DataFmt16BTo10B", SC, SHAPE(in = {UyvySpec(2, W, N)}; out = {UyvySpec(1, W, N)}), D2D(DataFmt16BTo10B), EXACT, 1023},
    {7, "DataFmt10BTo8B", SC, SHAPE(in = {UyvySpec(1, W, N)}; out = {UyvySpec(0, W, N)}), D2D(DataFmt10BTo8B), EXACT, 255},
    {9, "DataFmt10BTo10BNbo", SC, SHAPE(in = {UyvySpec(1, W, N)}; out = {UyvySpec(1, W, N)}), D2D(DataFmt10BTo10BNbo), EXACT, 255},
    {10, "Copy422Uyvy_8B", SC, SHAPE(in = {UyvySpec(0, W, N)}; out = {UyvySpec(0, W, N)}), D2D(Copy422Uyvy_8B), EXACT, 255},
    {11, "Copy422Uyvy_10B", SC, SHAPE(in = {UyvySpec(1, W, N)}; out = {UyvySpec(1, W, N)}), D2D(Copy422Uyvy_10B), EXACT, 255},
    {12, "Copy422Uyvy_16B", SC, SHAPE(in = {UyvySpec(2, W, N)}; out = {UyvySpec(2, W, N)}), D2D(Copy422Uyvy_16B), EXACT, 1023},
    {14, "CopyBgr_8B", SC, SHAPE(in = {PlaneSpec{3 * W, N, 3 * W}}; out = {PlaneSpec{3 * W, N, 3 * W}}), D2D(CopyBgr_8B), EXACT, 255},
    {15, "CopyV210", SC, SHAPE(in = {V210Spec(W, N)}; out = {V210Spec(W, N)}), D2D(CopyV210), EXACT, 255},
    {17, "PxFmt422SwapUyvy_10B", SC, SHAPE(in = {UyvySpec(1, W, N)}; out = {UyvySpec(1, W, N)}), D2D(PxFmt422SwapUyvy_10B), EXACT, 255},
    {22, "PxFmt422UyvyToYuv420P2_10BTo8B", SC, SHAPE(in = {UyvySpec(1, W, N)}; out = Yuv420Specs(W, N)), D2V(PxFmt422UyvyToYuv420P2_10BTo8B), EXACT, 255},
    {23, "PxFmt422YuvP2ToUyvy_8B", SC, SHAPE(in = SemiPlanarSpecs(1, W, N); out = {UyvySpec(0, W, N)}), V2D(PxFmt422YuvP2ToUyvy_8B), EXACT, 255},
    {24, "PxFmt422YuvP2ToUyvy_16B", SC, SHAPE(in = SemiPlanarSpecs(2, W, N); out = {UyvySpec(2, W, N)}), V2D(PxFmt422YuvP2ToUyvy_16B), EXACT, 1023},
    {25, "PxFmt420YuvP2ToUyvy_8B", SC, SHAPE(in = Yuv420Specs(W, N); out = {UyvySpec(0, W, N)}), V2D(PxFmt420YuvP2ToUyvy_8B), EXACT, 255},
    {30, "PxFmt422YuyvToY_8B", SC, SHAPE(in = {UyvySpec(0, W, N)}; out = {PlaneSpec{W, N, W}}), D2D(PxFmt422YuyvToY_8B), EXACT, 255},
    {31, "PxFmt422YuvPToUyvy_8B", SC, SHAPE(in = PlanarSpecs(1, W, N); out = {UyvySpec(0, W, N)}), V2D(PxFmt422YuvPToUyvy_8B), EXACT, 255},
    {32, "PxFmt422YuvPToUyvy_16B", SC, SHAPE(in = PlanarSpecs(2, W, N); out = {UyvySpec(2, W, N)}), V2D(PxFmt422YuvPToUyvy_16B), EXACT, 1023},
    {34, "PxFmt422UyvyToBgr_10BTo8B", SC, SHAPE(in = {UyvySpec(1, W, N)}; out = {PlaneSpec{3 * W, N, 3 * W}}), D2D(PxFmt422UyvyToBgr_10BTo8B), EXACT, 255},
    {36, "PxFmt422UyvyToBgrx_10BTo8B", SC, SHAPE(in = {UyvySpec(1, W, N)}; out = {PlaneSpec{4 * W, N, 4 * W}}), D2D(PxFmt422UyvyToBgrx_10BTo8B), EXACT, 255},
    {38, "PxFmt422UyvyToV210", SC, SHAPE(in = {UyvySpec(1, W, N)}; out = {V210Spec(W, N)}), D2D(PxFmt422UyvyToV210), EXACT, 255},
    {39, "PxFmtV210To422Uyvy", SC, SHAPE(in = {V210Spec(W, N)}; out = {UyvySpec(1, W, N)}), D2D(PxFmtV210To422Uyvy), EXACT, 255},
    {41, "Scale4X422Uyvy_8B", SC, SHAPE(in = {UyvySpec(0, W, 4 * N)}; out = {UyvySpec(0, W / 4, N)}), D2D(Scale4X422Uyvy_8B), EXACT, 255},
    {42, "Scale2X422Uyvy_10B", SC, SHAPE(in = {UyvySpec(1, W, 2 * N)}; out = {UyvySpec(1, W / 2, N)}), D2D(Scale2X422Uyvy_10B), EXACT, 255},
    {43, "Scale4X422Uyvy_10B", SC, SHAPE(in = {UyvySpec(1, W, 4 * N)}; out = {UyvySpec(1, W / 4, N)}), D2D(Scale4X422Uyvy_10B), EXACT, 255},
    {45, "Scale4X422Uyvy_16B", SC, SHAPE(in = {UyvySpec(2, W, 4 * N)}; out = {UyvySpec(2, W / 4, N)}), D2D(Scale4X422Uyvy_16B), EXACT, 1023},
    {49, "S425Merge_422Uyvy_16B", SC, SHAPE(in = LinkSpecs(UyvySpec(2, W / 2, N / 2)); out = {UyvySpec(2, W, N)}), V2D(S425Merge_422Uyvy_16B), EXACT, 1023},
    {51, "S425Merge_422UyvyToYuvP_10BTo16B", SC, SHAPE(in = LinkSpecs(UyvySpec(1, W / 2, N / 2)); out = PlanarSpecs(2, W, N)), V2V(S425Merge_422UyvyToYuvP_10BTo16B), EXACT, 255},
    {53, "S425Merge_422UyvyToV210", SC, SHAPE(in = LinkSpecs(UyvySpec(1, W / 2, N / 2)); out = {V210Spec(W, N)}), V2D(S425Merge_422UyvyToV210), EXACT, 255},
    {54, "S425BMerge_422Uyvy_8B", SC, SHAPE(in = LinkSpecs(UyvySpec(0, W / 2, N / 2)); out = {UyvySpec(0, W, N)}), V2D(S425BMerge_422Uyvy_8B), EXACT, 255},
    {55, "S425BMerge_422Uyvy_10B", SC, SHAPE(in = LinkSpecs(UyvySpec(1, W / 2, N / 2)); out = {UyvySpec(1, W, N)}), V2D(S425BMerge_422Uyvy_10B), EXACT, 255},
    {56, "S425BMerge_422Uyvy_16B", SC, SHAPE(in = LinkSpecs(UyvySpec(2, W / 2, N / 2)); out = {UyvySpec(2, W, N)}), V2D(S425BMerge_422Uyvy_16B), EXACT, 1023},
    {62, "S425BSplit_422Uyvy_8B", SC, SHAPE(in = {UyvySpec(0, W, N)}; out = LinkSpecs(UyvySpec(0, W / 2, N / 2))), D2V(S425BSplit_422Uyvy_8B), EXACT, 255},
    {63, "S425BSplit_422Uyvy_10B", SC, SHAPE(in = {UyvySpec(1, W, N)}; out = LinkSpecs(UyvySpec(1, W / 2, N / 2))), D2V(S425BSplit_422Uyvy_10B), EXACT, 255},
    {64, "S425BSplit_422Uyvy_16B", SC, SHAPE(in = {UyvySpec(2, W, N)}; out = LinkSpecs(UyvySpec(2, W / 2, N / 2))), D2V(S425BSplit_422Uyvy_16B), EXACT, 1023},
    {65, "S425BSplit_422Uyvy_16BTo10B", SC, SHAPE(in = {UyvySpec(2, W, N)}; out = LinkSpecs(UyvySpec(1, W / 2, N / 2))), D2V(S425BSplit_422Uyvy_16BTo10B), EXACT, 1023},
    {66, "S425BSplit_422YuvPToUyvy_8B", SC, SHAPE(in = PlanarSpecs(1, W, N); out = LinkSpecs(UyvySpec(0, W / 2, N / 2))), V2V(S425BSplit_422YuvPToUyvy_8B), EXACT, 255},
    {67, "S425BSplit_422YuvPToUyvy_16B", SC, SHAPE(in = PlanarSpecs(2, W, N); out = LinkSpecs(UyvySpec(2, W / 2, N / 2))), V2V(S425BSplit_422YuvPToUyvy_16B), EXACT, 1023},
    {68, "S425BSplit_422YuvPToUyvy_16BTo10B", SC, SHAPE(in = PlanarSpecs(2, W, N); out = LinkSpecs(UyvySpec(1, W / 2, N / 2))), V2V(S425BSplit_422YuvPToUyvy_16BTo10B), EXACT, 1023},
    {70, "S425Split_422Uyvy_8B", SC, SHAPE(in = {UyvySpec(0, W, N)}; out = LinkSpecs(UyvySpec(0, W / 2, N / 2))), D2V(S425Split_422Uyvy_8B), EXACT, 255},
    {72, "S425Split_422Uyvy_16B", SC, SHAPE(in = {UyvySpec(2, W, N)}; out = LinkSpecs(UyvySpec(2, W / 2, N / 2))), D2V(S425Split_422Uyvy_16B), EXACT, 1023},
    {73, "S425Split_422YuvPToUyvy_8B", SC, SHAPE(in = PlanarSpecs(1, W, N); out = LinkSpecs(UyvySpec(0, W / 2, N / 2))), V2V(S425Split_422YuvPToUyvy_8B), EXACT, 255},
    {74, "S425Split_422YuvPToUyvy_16B", SC, SHAPE(in = PlanarSpecs(2, W, N); out = LinkSpecs(UyvySpec(2, W / 2, N / 2))), V2V(S425Split_422YuvPToUyvy_16B), EXACT, 1023},
    {75, "S425Split_422YuvPToUyvy_16BTo10B", SC, SHAPE(in = PlanarSpecs(2, W, N); out = LinkSpecs(UyvySpec(1, W / 2, N / 2))), V2V(S425Split_422YuvPToUyvy_16BTo10B), EXACT, 1023},
    {76, "S425Split_V210ToUyvy", SC, SHAPE(in = {V210Spec(W, N)}; out = LinkSpecs(UyvySpec(1, W / 2, N / 2))), D2V(S425Split_V210ToUyvy), EXACT, 255},
    {79, "Weave_422Uyvy_8B", SC, SHAPE(in = {UyvySpec(0, W, N / 2), UyvySpec(0, W, N / 2)}; out = {UyvySpec(0, W, N)}), V2D(Weave_422Uyvy_8B), EXACT, 255},
    {80, "Weave_422Uyvy_10B", SC, SHAPE(in = {UyvySpec(1, W, N / 2), UyvySpec(1, W, N / 2)}; out = {UyvySpec(1, W, N)}), V2D(Weave_422Uyvy_10B), EXACT, 255},
    {81, "Bob_422Uyvy_8B", SC, SHAPE(in = {UyvySpec(0, W, N / 2), UyvySpec(0, W, N / 2)}; out = {UyvySpec(0, W, N)}), V2D(Bob_422Uyvy_8B), EXACT, 255},
    {83, "Blend_422Uyvy_8B", SC, SHAPE(in = {UyvySpec(0, W, N / 2), UyvySpec(0, W, N / 2)}; out = {UyvySpec(0, W, N)}), V2D(Blend_422Uyvy_8B), EXACT, 255},
    {84, "Blend_422Uyvy_10B", SC, SHAPE(in = {UyvySpec(1, W, N / 2), UyvySpec(1, W, N / 2)}; out = {UyvySpec(1, W, N)}), V2D(Blend_422Uyvy_10B), EXACT, 255},
    {85, "UnWeave_422Uyvy_8B", SC, SHAPE(in = {UyvySpec(0, W, N)}; out = {UyvySpec(0, W, N / 2), UyvySpec(0, W, N / 2)}), D2V(UnWeave_422Uyvy_8B), EXACT, 255},
    {86, "UnWeave_V210", SC, SHAPE(in = {V210Spec(W, N)}; out = {V210Spec(W, N / 2), V210Spec(W, N / 2)}), D2V(UnWeave_V210), EXACT, 255},
    {87, "UnWeave_2SymPerPixel", SC, SHAPE(in = {UyvySpec(2, W, N)}; out = {UyvySpec(2, W, N / 2), UyvySpec(2, W, N / 2)}),
     [](const MxTransform& t, KyPlaneDescs& i, KyPlaneDescs& o) { t.UnWeave_2SymPerPixel(i[0], KY_PXFMT_UYVY422_16B, o); }, EXACT, 1023},
};

// Fills the lines of input planes: bytes at random, 16-bit words below 1024.
void FillInput(GuardedPlanes& p, const std::vector<PlaneSpec>& specs, int values, std::mt19937& rng)
{
    p.Fill(rng);
    // The words are stored low byte first, so keeping two bits of each odd byte limits a word to
    // 1023: 0xFE9A becomes 0x029A.
    if (values > 255)
        for (size_t k = 0; k < specs.size(); k++)
        {
            const int stride = p.m_Strides[k] == -1 ? int(specs[k].lineBytes) : p.m_Strides[k];
            for (int i = 0; i < specs[k].lines; i++)
                for (int64_t b = 0; b + 1 < specs[k].lineBytes; b += 2)
                    p.m_Descs[k].m_pBuf[i * stride + b + 1] &= 0x03;
        }
}

// The first byte that differs outside the lines of a plane, or -1.
int64_t ChangedOutsideLines(const GuardedPlanes& p, size_t k, const PlaneSpec& s, const std::vector<uint8_t>& before,
                            const std::vector<uint8_t>& after)
{
    // Walks the mapping as a chain of gaps: the bytes before the first line, those between lines
    // and those behind the last. Bytes inside lines are passed over, since the slot may write
    // them.
    const int64_t stride = p.m_Strides[k] == -1 ? s.lineBytes : p.m_Strides[k];
    const int64_t at = p.m_Descs[k].m_pBuf - p.m_Bufs[k]->Lo();
    int64_t from = 0;  // start of the current gap, relative to the mapping
    // Compares one gap, from the end of the previous line up to to. memcmp settles the unchanged
    // case, and the byte loop runs after a difference to find its place. An empty gap, as between
    // contiguous lines, needs no comparison.
    auto gap = [&](int64_t to) -> int64_t {
        if (to > from && std::memcmp(&before[size_t(from)], &after[size_t(from)], size_t(to - from)) != 0)
            for (int64_t b = from; b < to; b++)
                if (before[size_t(b)] != after[size_t(b)])
                    return b - at;
        return -1;
    };
    for (int i = 0; i < s.lines; i++)
    {
        const int64_t r = gap(at + i * stride);
        if (r != -1)
            return r;
        from = at + i * stride + s.lineBytes;
    }
    return gap(int64_t(after.size()));
}

struct Outcome
{
    // out holds each output plane cut to the range its lines span; in holds the full snapshots of
    // the input planes after the call.
    std::vector<std::vector<uint8_t>> out, in;
};

Outcome RunOnce(const MxTransform& t, const SimdSlot& c, const std::vector<PlaneSpec>& ins,
                const std::vector<PlaneSpec>& outs, int kind, int offset, uint32_t seed)
{
    // The output gets an offset of its own so that both sides can be misaligned differently: 1
    // gives 7, 5 gives 3, 31 gives 25. A negative offset stays -1, with the plane ending at its
    // guard page.
    GuardedPlanes in(ins, kind, offset), out(outs, kind, offset < 0 ? -1 : (offset * 7) % 32);
    // One generator fills the input and then the output. With equal seed, shapes, kind and offset
    // two runs start from the same bytes, also in the output padding, which stays in the compared
    // range.
    std::mt19937 rng(seed);
    FillInput(in, ins, c.values, rng);
    out.Fill(rng);
    const auto inBefore = in.Snapshot();
    const auto outBefore = out.Snapshot();
    // The slot works on copies of the descriptor vectors because some merges exchange entries; the
    // checks below need the original order.
    KyPlaneDescs inD = in.m_Descs, outD = out.m_Descs;
    c.run(t, inD, outD);
    Outcome r{out.Snapshot(), in.Snapshot()};
    // nothing outside the output lines changes, the input not at all
    EXPECT_EQ(inBefore, r.in) << "input written";
    for (size_t k = 0; k < outs.size(); k++)
    {
        const int64_t b = ChangedOutsideLines(out, k, outs[k], outBefore[k], r.out[k]);
        EXPECT_EQ(-1, b) << "plane " << k << ": a byte outside the lines written";
    }
    // offsets are relative to the data: make both runs comparable
    for (size_t k = 0; k < outs.size(); k++)
    {
        const int64_t at = out.m_Descs[k].m_pBuf - out.m_Bufs[k]->Lo();
        r.out[k] = std::vector<uint8_t>(r.out[k].begin() + at, r.out[k].begin() + at + SpanOf(outs[k], out.m_Strides[k]));
    }
    return r;
}

// Every replaced slot of every class this processor runs against the scalar
// slot, between guard pages, over the given widths, stride kinds and start
// offsets (-1: the planes end at the guard page).
void CompareWithScalar(const std::vector<int>& widths, const std::vector<int>& kinds, const std::vector<int>& offsets,
                       bool fewerForLongLines)
{
    std::unique_ptr<MxTransform> scalar(MxTransform::NewInstance(MxTransform::ISA_SCALAR));
    const std::vector<MxTransform::Isa> isas = RunnableIsas();
    // RunnableIsas starts with the scalar class, so a single entry means there is no vector class
    // to compare. The skip leaves just this function; its callers do nothing after the call.
    if (isas.size() == 1)
        GTEST_SKIP() << "this processor has no SSSE3";
    std::vector<std::unique_ptr<MxTransform>> classes;
    for (MxTransform::Isa isa : isas)
        classes.emplace_back(MxTransform::NewInstance(isa));
    for (const SimdSlot& c : kSlots)
        for (int W : widths)
            for (int kind : kinds)
                for (int offset : offsets)
                {
                    // For lines above 1920 pixels the offsets 7, 15 and 17 are dropped, which
                    // leaves -1, 0, 1 and 31 of the full list.
                    if (fewerForLongLines && W > 1920 && offset > 1 && offset != 31)
                        continue;
                    std::vector<PlaneSpec> ins, outs;
                    // Must be even, since link pictures have N / 2 lines. With 4 there are two
                    // lines per link and two chroma lines in 4:2:0.
                    const int N = 4;
                    c.shape(W, N, ins, outs);
                    // The seed depends on slot, width and stride kind but not on the class, since
                    // both runs must see the same picture. Slot 40 at width 720 gives 40720 plus
                    // the kind.
                    const uint32_t seed = uint32_t(c.slot * 1000 + W + kind);
                    // The scalar run is made once per combination and serves all classes in the
                    // loop below; it passes through the memory checks of RunOnce as well.
                    const Outcome want = RunOnce(*scalar, c, ins, outs, kind, offset, seed);
                    for (size_t n = 1; n < isas.size(); n++)
                    {
                        // Relies on the enumerators rising with the instruction sets. Slot 46 is
                        // first replaced by AVX2, so SSSE3 and SSE4.1 are passed over for it.
                        if (isas[n] < c.isa)
                            continue;
                        SCOPED_TRACE(testing::Message() << "slot " << c.slot << " " << c.name << ", class " << isas[n]
                                                        << ", width " << W << ", stride kind " << kind
                                                        << ", offset " << offset);
                        const Outcome got = RunOnce(*classes[n], c, ins, outs, kind, offset, seed);
                        for (size_t k = 0; k < outs.size(); k++)
                        {
                            const auto& a = want.out[k];
                            const auto& b = got.out[k];
                            ASSERT_EQ(a.size(), b.size());
                            if (a == b)
                                continue;
                            for (size_t i = 0; i < a.size(); i++)
                            {
                                if (a[i] == b[i])
                                    continue;
                                // Vector minus scalar, so the sign matters for CHROMA_420: 12
                                // against 11 passes, 11 against 12 does not.
                                const int d = int(b[i]) - int(a[i]);
                                const bool ok = (c.compare == WITHIN_ONE && (d == 1 || d == -1)) ||
                                                (c.compare == CHROMA_420 && k == 1 && d == 1);
                                ASSERT_TRUE(ok) << "plane " << k << " byte " << i << ": " << int(b[i]) << " for "
                                                << int(a[i]);
                            }
                        }
                        // RunOnce reports with EXPECT, which does not return; stopping here keeps
                        // one fault from being repeated for the later combinations.
                        if (::testing::Test::HasFailure())
                            return;
                    }
                }
}

// Real line widths and short ones, each stride kind, start addresses off 16-
// and 32-byte boundaries.
TEST(MxTransformSimd, ReplacedSlotsWriteTheScalarBytes)
{
    // The widths are multiples of 8, so W / 2 is a whole number of pixel pairs for links and
    // scaled lines.
    CompareWithScalar({720, 1280, 1920, 3840, 4096, 8, 24, 40, 136},
                      {STRIDE_CONTINUE, STRIDE_NATURAL, STRIDE_PADDED}, {-1, 0, 1, 7, 15, 17, 31}, true);
}

// One short width per slot: what the runs on emulated processors check.
TEST(MxTransformSimd, ShortLinesOfEverySlot)
{
    // RunsOnEmulatedOlderProcessors selects this test by name. On an emulated processor without
    // SSSE3 it is skipped, which gtest still reports as a successful run.
    CompareWithScalar({136}, {STRIDE_PADDED}, {-1, 5}, false);
}

// Planar outputs of an odd number of pixels: U and V planes of (W + 1) / 2
// samples, whose last V has no input sample. Every class writes what the
// scalar one writes there, between guard pages.
TEST(MxTransformSimd, OddWidthsToPlanarWriteTheScalarBytes)
{
    std::unique_ptr<MxTransform> scalar(MxTransform::NewInstance(MxTransform::ISA_SCALAR));
    const std::vector<MxTransform::Isa> isas = RunnableIsas();
    if (isas.size() == 1)
        GTEST_SKIP() << "this processor has no SSSE3";
    for (const SimdSlot& c : kSlots)
    {
        // Slots 26 and 27 are the 8-bit and 16-bit conversions to three planes, where the chroma
        // width depends on how an odd W is rounded.
        if (c.slot != 26 && c.slot != 27)
            continue;
        const int bytes = c.slot == 26 ? 1 : 2;
        // 15, 17, 31 and 33 lie next to multiples of 16, so very long and very short remainders
        // occur. W = 3 has the symbols U Y V Y U Y, thus two U but one V for chroma planes of two
        // samples.
        for (int W : {1, 3, 9, 15, 17, 31, 33, 137})
        {
            const int N = 4, wc = (W + 1) / 2;
            const std::vector<PlaneSpec> ins = {UyvySpec(bytes == 1 ? 0 : 2, W, N)};
            // Written out here because the shape in the table rounds W / 2 down, which for W = 3
            // would leave room for one chroma sample instead of two.
            const std::vector<PlaneSpec> outs = {PlaneSpec{W, N, int64_t(bytes) * W},
                                                 PlaneSpec{wc, N, int64_t(bytes) * wc},
                                                 PlaneSpec{wc, N, int64_t(bytes) * wc}};
            // With offset -1 the planes end at their guard pages, so fetching the missing V from
            // behind the last input line would fault.
            const Outcome want = RunOnce(*scalar, c, ins, outs, STRIDE_NATURAL, -1, uint32_t(W));
            for (size_t n = 1; n < isas.size(); n++)
            {
                std::unique_ptr<MxTransform> t(MxTransform::NewInstance(isas[n]));
                const Outcome got = RunOnce(*t, c, ins, outs, STRIDE_NATURAL, -1, uint32_t(W));
                for (size_t k = 0; k < outs.size(); k++)
                    EXPECT_EQ(want.out[k], got.out[k])
                        << c.name << ", class " << isas[n] << ", width " << W << ", plane " << k;
            }
        }
    }
}

// Converts one line. Four bytes U Y V Y hold two pixels and become six bytes B G R B G R, so 3840
// bytes give 5760. The matrix is set on the output descriptor. The const_cast is needed because
// the descriptor takes a writable pointer; RunOnce checks for this slot that the input is not
// written.
std::vector<uint8_t> BgrOf(const MxTransform& t, const std::vector<uint8_t>& uyvy, int matrix)
{
    std::vector<uint8_t> out(uyvy.size() / 4 * 6);
    KyPlaneDesc o(out.data(), int(out.size()), 1);
    o.m_ColorMatrix = matrix;
    t.PxFmt422UyvyToBgr_8B(KyPlaneDesc(const_cast<uint8_t*>(uyvy.data()), int(uyvy.size()), 1), o);
    return out;
}

// The other slots of the scalar class between guard pages: nothing read or
// written outside the planes, the input left as it was.
TEST(MxTransformSimd, OtherSlotsStayInsideTheirPlanes)
{
    std::unique_ptr<MxTransform> scalar(MxTransform::NewInstance(MxTransform::ISA_SCALAR));
    for (const SimdSlot& c : kScalarSlots)
        for (int W : {720, 1280, 136})
            for (int kind : {STRIDE_CONTINUE, STRIDE_NATURAL, STRIDE_PADDED})
                for (int offset : {-1, 3})
                {
                    SCOPED_TRACE(testing::Message() << "slot " << c.slot << " " << c.name << ", width " << W
                                                    << ", stride kind " << kind << ", offset " << offset);
                    std::vector<PlaneSpec> ins, outs;
                    c.shape(W, 4, ins, outs);
                    // The result is dropped, as there is no second class to compare with: the test
                    // consists of the guard pages and the checks inside RunOnce. The Scale4X rows
                    // read 16 lines here to write 4.
                    RunOnce(*scalar, c, ins, outs, kind, offset, uint32_t(c.slot + W));
                    if (::testing::Test::HasFailure())
                        return;
                }
}

// The vector steps round differently from the scalar code: the figures.
TEST(MxTransformSimd, RgbFiguresOfTheVectorSteps)
{
    if (RunnableIsas().size() == 1)
        GTEST_SKIP() << "this processor has no SSSE3";
    std::unique_ptr<MxTransform> scalar(MxTransform::NewInstance(MxTransform::ISA_SCALAR));
    for (MxTransform::Isa isa : RunnableIsas())
    {
        if (isa == MxTransform::ISA_SCALAR)
            continue;
        std::unique_ptr<MxTransform> t(MxTransform::NewInstance(isa));
        // a 1920-pixel line with the group U 173, Y 77, V 94 first and last
        std::vector<uint8_t> line(3840);
        // The 960 groups are alike, so a difference between the first and the last pixel comes
        // from the code path and not from the data.
        for (int g = 0; g < 960; g++)
            line[4 * g] = 173, line[4 * g + 1] = 77, line[4 * g + 2] = 94, line[4 * g + 3] = 77;
        const std::vector<uint8_t> v = BgrOf(*t, line, 2), s = BgrOf(*scalar, line, 2);
        // The first pixel comes from a vector step and has G 79; the last one comes from the
        // scalar tail of the same call and has G 80.
        EXPECT_EQ((std::vector<uint8_t>{166, 79, 10}), std::vector<uint8_t>(v.begin(), v.begin() + 3)) << isa;
        EXPECT_EQ((std::vector<uint8_t>{166, 80, 10}), std::vector<uint8_t>(v.end() - 3, v.end())) << isa;
        EXPECT_EQ((std::vector<uint8_t>{166, 80, 10}), std::vector<uint8_t>(s.begin(), s.begin() + 3));

        // One group per row, repeated over the line, with the first pixel expected in B, G, R
        // order from the vector step and from the scalar code. The last two rows are black and
        // white, Y 16 and 235, where both agree.
        const struct
        {
            int matrix;
            uint8_t u, y, vv;
            std::vector<uint8_t> vec, sca;
        } px[] = {
            {0, 204, 11, 59, {148, 21, 0}, {148, 20, 0}},
            {2, 72, 252, 128, {156, 255, 255}, {157, 255, 255}},
            {3, 83, 228, 183, {150, 219, 255}, {150, 220, 255}},
            {0, 128, 16, 128, {0, 0, 0}, {0, 0, 0}},
            {0, 128, 235, 128, {255, 255, 255}, {255, 255, 255}},
        };
        for (const auto& p : px)
        {
            // Six groups are twelve pixels, 36 bytes of output: enough for a vector step, with
            // pixels left over for the tail.
            std::vector<uint8_t> l(24);  // six groups: the first in a vector step
            for (int g = 0; g < 6; g++)
                l[4 * g] = p.u, l[4 * g + 1] = p.y, l[4 * g + 2] = p.vv, l[4 * g + 3] = p.y;
            const std::vector<uint8_t> a = BgrOf(*t, l, p.matrix), b = BgrOf(*scalar, l, p.matrix);
            EXPECT_EQ(p.vec, std::vector<uint8_t>(a.begin(), a.begin() + 3)) << p.matrix << " " << int(p.u);
            EXPECT_EQ(p.sca, std::vector<uint8_t>(b.begin(), b.begin() + 3)) << p.matrix << " " << int(p.u);
            EXPECT_EQ(p.sca, std::vector<uint8_t>(a.end() - 3, a.end())) << "the tail converts as the scalar class";
        }

        // The opposite direction: pair is two pixels in B, G, R order, and the results are one
        // group U, Y, V, Y. In the first row the two codes differ in the second Y, 113 against
        // 112; black gives 128, 16, 128, 16 in both.
        const struct
        {
            int matrix;
            std::vector<uint8_t> pair, vec, sca;
        } bgr[] = {
            {0, {40, 39, 144, 30, 99, 170}, {113, 77, 174, 113}, {113, 77, 174, 112}},
            {2, {132, 153, 88, 192, 127, 173}, {125, 134, 100, 138}, {125, 134, 100, 137}},
            {3, {169, 94, 14, 92, 47, 221}, {171, 83, 90, 98}, {171, 82, 90, 98}},
            {0, {0, 0, 0, 0, 0, 0}, {128, 16, 128, 16}, {128, 16, 128, 16}},
        };
        for (const auto& p : bgr)
        {
            std::vector<uint8_t> in;
            for (int k = 0; k < 6; k++)
                in.insert(in.end(), p.pair.begin(), p.pair.end());
            std::vector<uint8_t> a(24), b(24);
            KyPlaneDesc oa(a.data(), 24, 1), ob(b.data(), 24, 1);
            oa.m_ColorMatrix = ob.m_ColorMatrix = p.matrix;
            t->PxFmtBgrTo422Uyvy_8B(KyPlaneDesc(in.data(), 36, 1), oa);
            scalar->PxFmtBgrTo422Uyvy_8B(KyPlaneDesc(in.data(), 36, 1), ob);
            EXPECT_EQ(p.vec, std::vector<uint8_t>(a.begin(), a.begin() + 4)) << p.matrix;
            EXPECT_EQ(p.sca, std::vector<uint8_t>(b.begin(), b.begin() + 4)) << p.matrix;
            // The last group comes from the tail, so the vector class must give the scalar figure
            // there.
            EXPECT_EQ(p.sca, std::vector<uint8_t>(a.end() - 4, a.end())) << p.matrix;
        }
    }
}

// 4:2:0: chroma 10 and 13 give 12 inside a vector step, 11 in the tail.
TEST(MxTransformSimd, FourTwoZeroChromaRounding)
{
    if (RunnableIsas().size() == 1)
        GTEST_SKIP() << "this processor has no SSSE3";
    // The expected switch from 12 to 11 depends on a step of 32 symbols, so the test names one
    // class instead of walking through the runnable ones.
    std::unique_ptr<MxTransform> t(MxTransform::NewInstance(MxTransform::ISA_SSSE3));
    const int W = 24, S = 2 * W;  // one step of 32 symbols and 16 symbols of tail
    std::vector<uint8_t> in(S * 2);
    // Even bytes are chroma and odd bytes luma, with the second line at S. The chroma mean is (10
    // + 13) / 2 = 11.5, so the rounding shows: up to 12 in a vector step, down to 11 in the tail.
    for (int k = 0; k < S; k += 2)
        in[k] = 10, in[S + k] = 13, in[k + 1] = in[S + k + 1] = 50;
    std::vector<uint8_t> y(W * 2), c(W);
    KyPlaneDescs out{KyPlaneDesc(y.data(), W, 2), KyPlaneDesc(c.data(), W, 1)};
    t->PxFmt422UyvyToYuv420P2_8B(KyPlaneDesc(in.data(), S, 2), out);
    // A step of 32 symbols contains 16 chroma bytes, hence the change at k = 16; the other 8 come
    // from the tail.
    for (int k = 0; k < W; k++)
        EXPECT_EQ(k < 16 ? 12 : 11, c[k]) << k;
    // the same from four links of a square-division merge
    std::vector<std::vector<uint8_t>> links(4, std::vector<uint8_t>(size_t(S)));
    for (auto& l : links)
        for (int k = 0; k < S; k += 2)
            l[k] = 10, l[k + 1] = 50;
    // Links 2 and 3 supply the lower line of the picture, so each chroma mean is again taken from
    // 10 and 13.
    for (int k = 0; k < S; k += 2)
        links[2][k] = links[3][k] = 13;
    KyPlaneDescs ld;
    for (auto& l : links)
        ld.push_back(KyPlaneDesc(l.data(), S, 1));
    std::vector<uint8_t> y4(size_t(S) * 2), c4(S);
    KyPlaneDescs out4{KyPlaneDesc(y4.data(), S, 2), KyPlaneDesc(c4.data(), S, 1)};
    t->S425BMerge_422UyvyToYuv420P2_8B(ld, out4);
    // The steps restart at each link: in both halves of 24 samples the first 16 round up and the
    // last 8 round down.
    for (int k = 0; k < S; k++)
        EXPECT_EQ(k % W < 16 ? 12 : 11, c4[k]) << k;
}

// The vector merges of the two-sample interleave keep the link order the way
// the line-by-line splits do: after an odd line count links 0, 2 and 1, 3
// are exchanged; the scalar merges leave the vector alone.
TEST(MxTransformSimd, VectorMergesExchangeLinkPairsAfterOddCounts)
{
    const int S = 256;
    for (MxTransform::Isa isa : RunnableIsas())
    {
        std::unique_ptr<MxTransform> t(MxTransform::NewInstance(isa));
        std::vector<std::vector<uint8_t>> links(4, std::vector<uint8_t>(size_t(S) * 4));
        KyPlaneDescs ld;
        for (auto& l : links)
            ld.push_back(KyPlaneDesc(l.data(), S / 2, 2));
        // Descriptors hold pointers, so an exchange shows when entry 0 points to the buffer that
        // entry 2 had. The copy also restores the order between calls, so that one merge does not
        // pass its exchange on to the next.
        const KyPlaneDescs before = ld;
        std::vector<uint8_t> out(size_t(S) * 4 * 2);
        t->S425Merge_422Uyvy_10B(ld, KyPlaneDesc(out.data(), S, 3));
        const bool exchanged = ld[0].m_pBuf == before[2].m_pBuf;
        // Slot 47 has a vector form from SSSE3 on, so each class but the scalar one exchanges the
        // links after three lines.
        EXPECT_EQ(isa != MxTransform::ISA_SCALAR, exchanged) << isa;
        ld = before;
        t->S425Merge_422Uyvy_8B(ld, KyPlaneDesc(out.data(), S, 3));
        // Slot 46 is first replaced by AVX2, so the SSSE3 and SSE4.1 classes leave the order alone
        // as the scalar one does.
        EXPECT_EQ(isa == MxTransform::ISA_AVX2, ld[0].m_pBuf == before[2].m_pBuf) << isa;
        ld = before;
        // After an even count of lines the links are back in the order they had, whatever the
        // class.
        t->S425Merge_422Uyvy_10B(ld, KyPlaneDesc(out.data(), S, 2));
        EXPECT_EQ(before[0].m_pBuf, ld[0].m_pBuf);
    }
}

} // namespace
