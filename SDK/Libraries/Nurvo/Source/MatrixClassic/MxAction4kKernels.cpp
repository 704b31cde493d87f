// The kernel tables of the 4K split and combine: which transform serves a
// pair of formats on a link standard.
#include "MatrixClassic/MxAction4k.h"

#include "MatrixData/MxTransform.h"

namespace Zod1_0 {

namespace {

typedef MxTransform T;
// Packed kernels take the picture as a single plane, planar ones as a plane list. Each signature
// fixes which lists may be written through, and the planar split and both merges want a non-const
// input list, so the callers below pass a copy of their const input.
typedef void (T::*PackedSplit)(const KyPlaneDesc&, KyPlaneDescs&) const;
typedef void (T::*PlanarSplit)(KyPlaneDescs&, KyPlaneDescs&) const;
typedef void (T::*PackedMerge)(KyPlaneDescs&, const KyPlaneDesc&) const;
typedef void (T::*PlanarMerge)(KyPlaneDescs&, KyPlaneDescs&) const;

const MxTransform& Tf() { return *MxTransform::m_TransformInst.m_pImpl; }

// 0 no kernel, 1 square division, 2 two-sample interleave.
int Layout(int linkStd)
{
    // The result doubles as a selector: callers use it minus one as the kernel index, so 0 must be
    // turned away before any table lookup.
    if (linkStd == 1)
        return 1;
    return linkStd == 0 || linkStd == 2 || linkStd == 3 ? 2 : 0;
}

// Kernels of one pair: [0] square division, [1] two-sample interleave.
struct SplitKernels
{
    // Pixel format of the 4K picture, compared as a plain number with the KyMxPixelFormat
    // argument; out is the format of the links.
    int in;
    int out;
    // For a given layout at most one of packed and planar is set. Both null means the pair exists
    // but not on that layout.
    PackedSplit packed[2];
    PlanarSplit planar[2];
};

struct MergeKernels
{
    // Here the direction is reversed: in is the format of the links and out that of the 4K
    // picture.
    int in;
    int out;
    PackedMerge packed[2];
    PlanarMerge planar[2];
};

// The search stops at the first row whose two formats match, so a pair must have a single row
// holding both of its layouts. Format 2 to 1 has a square-division kernel only, and on link
// standards 0, 2 and 3 it ends as not supported.
const SplitKernels kSplit[] = {
    {0, 0, {&T::S425BSplit_422Uyvy_8B, &T::S425Split_422Uyvy_8B}, {nullptr, nullptr}},
    {1, 1, {&T::S425BSplit_422Uyvy_10B, &T::S425Split_422Uyvy_10B}, {nullptr, nullptr}},
    {2, 1, {&T::S425BSplit_422Uyvy_16BTo10B, nullptr}, {nullptr, nullptr}},
    {2, 2, {&T::S425BSplit_422Uyvy_16B, &T::S425Split_422Uyvy_16B}, {nullptr, nullptr}},
    {9, 0, {nullptr, nullptr}, {&T::S425BSplit_422YuvPToUyvy_8B, &T::S425Split_422YuvPToUyvy_8B}},
    {10, 1, {nullptr, nullptr},
     {&T::S425BSplit_422YuvPToUyvy_16BTo10B, &T::S425Split_422YuvPToUyvy_16BTo10B}},
    {10, 2, {nullptr, nullptr}, {&T::S425BSplit_422YuvPToUyvy_16B, &T::S425Split_422YuvPToUyvy_16B}},
    {16, 1, {&T::S425BSplit_V210ToUyvy, &T::S425Split_V210ToUyvy}, {nullptr, nullptr}},
};

// Several pairs serve one layout only: 0 to 13 needs square division, while 0 to 9, 1 to 2 and 2
// to 10 need the interleave. A null added or removed here changes what DoPxFmtTransform reports as
// supported.
const MergeKernels kMerge[] = {
    {0, 0, {&T::S425BMerge_422Uyvy_8B, &T::S425Merge_422Uyvy_8B}, {nullptr, nullptr}},
    {0, 9, {nullptr, nullptr}, {nullptr, &T::S425Merge_422UyvyToYuvP_8B}},
    {0, 13, {nullptr, nullptr}, {&T::S425BMerge_422UyvyToYuv420P2_8B, nullptr}},
    {1, 1, {&T::S425BMerge_422Uyvy_10B, &T::S425Merge_422Uyvy_10B}, {nullptr, nullptr}},
    {1, 2, {nullptr, &T::S425Merge_422Uyvy_10BTo16B}, {nullptr, nullptr}},
    {1, 10, {nullptr, nullptr},
     {&T::S425BMerge_422UyvyToYuvP_10BTo16B, &T::S425Merge_422UyvyToYuvP_10BTo16B}},
    {1, 16, {&T::S425BMerge_422UyvyToV210, &T::S425Merge_422UyvyToV210}, {nullptr, nullptr}},
    {2, 2, {&T::S425BMerge_422Uyvy_16B, &T::S425Merge_422Uyvy_16B}, {nullptr, nullptr}},
    {2, 10, {nullptr, nullptr}, {nullptr, &T::S425Merge_422UyvyToYuvP_16B}},
};

// The link planes a kernel reads or writes: four for two-sample interleave;
// square division works on two (the upper pair) or four.
bool LinksOk(const KyPlaneDescs& links, int layout)
{
    // Three planes under square division are checked as two, and the third is ignored. With fewer
    // than two, HasPlanes is still asked for two, so the count is left to its verdict.
    const int n = int(links.size());
    if (layout == 2 && n < 4)
        return false;
    return MxActionTf::HasPlanes(links, n >= 4 ? 4 : 2);
}

} // namespace

NURVO_RESULT MxActionSplit4k::DoPxFmtTransform(const KyPlaneDescs& in, KyMxPixelFormat inFmt,
                                               KyPlaneDescs& out, KyMxPixelFormat outFmt, int linkStd)
{
    const int layout = Layout(linkStd);
    if (layout == 0)
        return NURVO_E_NOT_SUPPORTED;
    for (const SplitKernels& k : kSplit)
    {
        if (k.in != inFmt || k.out != outFmt)
            continue;
        const PackedSplit packed = k.packed[layout - 1];
        const PlanarSplit planar = k.planar[layout - 1];
        if (packed == nullptr && planar == nullptr)
            return NURVO_E_NOT_SUPPORTED;
        // Planes are checked only once a kernel is known, so an unsupported pair reports not
        // supported even when its planes are wrong too.
        if (!MxActionTf::HasPlanes(in, MxActionTf::NumPlanes(inFmt)) || !LinksOk(out, layout))
            return NURVO_E_INVALID_ARG;
        // The planar kernels take their input by non-const reference, which the const argument
        // cannot bind to.
        KyPlaneDescs inCopy(in);
        if (packed)
            (Tf().*packed)(inCopy[0], out);
        else
            (Tf().*planar)(inCopy, out);
        return NURVO_OK;
    }
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT MxActionCombine4k::DoPxFmtTransform(const KyPlaneDescs& in, KyMxPixelFormat inFmt,
                                                 KyPlaneDescs& out, KyMxPixelFormat outFmt, int linkStd)
{
    const int layout = Layout(linkStd);
    if (layout == 0)
        return NURVO_E_NOT_SUPPORTED;
    for (const MergeKernels& k : kMerge)
    {
        if (k.in != inFmt || k.out != outFmt)
            continue;
        const PackedMerge packed = k.packed[layout - 1];
        const PlanarMerge planar = k.planar[layout - 1];
        if (packed == nullptr && planar == nullptr)
            return NURVO_E_NOT_SUPPORTED;
        // This check must come before the list of links is built, because the iterator range there
        // assumes that at least two planes exist.
        if (!LinksOk(in, layout) || !MxActionTf::HasPlanes(out, MxActionTf::NumPlanes(outFmt)))
            return NURVO_E_INVALID_ARG;
        // Exactly four or two links are taken: five planes give the first four, three give the
        // first two.
        KyPlaneDescs links(in.begin(), in.begin() + (in.size() >= 4 ? 4 : 2));
        // With two links of 1080 lines, an output plane of 1080 lines is accepted and one of 1081
        // is an invalid argument.
        if (links.size() < 4)
        {
            // One pair of square division: the picture has no more lines
            // than the pair, so the kernels never reach the lower links.
            for (const KyPlaneDesc& o : out)
                if (o.m_NumLines > links[0].m_NumLines)
                    return NURVO_E_INVALID_ARG;
            // The list becomes links 0, 1, 0, 1, so that a kernel is handed four entries in either
            // case.
            links.push_back(links[0]);
            links.push_back(links[1]);
        }
        if (packed)
            (Tf().*packed)(links, out[0]);
        else
            (Tf().*planar)(links, out);
        return NURVO_OK;
    }
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT MxActionSplit4kRaw::DoPxFmtTransform(const KyPlaneDescs& in, KyMxPixelFormat inFmt,
                                                  KyPlaneDescs& out, KyMxPixelFormat outFmt, int linkStd)
{
    // Requiring layout 2 turns away square division and unknown link standards in one test. There
    // is no table here because input and output formats must be equal and only two formats have a
    // kernel.
    if (Layout(linkStd) != 2 || inFmt != outFmt
        || (inFmt != KY_PXFMT_UYVY422_10B && inFmt != KY_PXFMT_UYVY422_16B))
        return NURVO_E_NOT_SUPPORTED;
    if (!MxActionTf::HasPlanes(in, 1) || !MxActionTf::HasPlanes(out, 4))
        return NURVO_E_INVALID_ARG;
    if (inFmt == KY_PXFMT_UYVY422_10B)
        Tf().S425SplitSdi_422Uyvy_10B(in[0], out);
    else
        Tf().S425SplitSdi_422Uyvy_16B(in[0], out);
    return NURVO_OK;
}

NURVO_RESULT MxActionCombine4kRaw::DoPxFmtTransform(const KyPlaneDescs& in, KyMxPixelFormat inFmt,
                                                    KyPlaneDescs& out, KyMxPixelFormat outFmt, int linkStd)
{
    if (Layout(linkStd) != 2 || inFmt != outFmt
        || (inFmt != KY_PXFMT_UYVY422_10B && inFmt != KY_PXFMT_UYVY422_16B))
        return NURVO_E_NOT_SUPPORTED;
    if (!MxActionTf::HasPlanes(in, 4) || !MxActionTf::HasPlanes(out, 1))
        return NURVO_E_INVALID_ARG;
    // The merge kernels want a mutable list, so the first four links are copied; further planes
    // are ignored.
    KyPlaneDescs links(in.begin(), in.begin() + 4);
    if (inFmt == KY_PXFMT_UYVY422_10B)
        Tf().S425MergeToSdi_422Uyvy_10B(links, out[0]);
    else
        Tf().S425MergeToSdi_422Uyvy_16B(links, out[0]);
    return NURVO_OK;
}

} // namespace Zod1_0
