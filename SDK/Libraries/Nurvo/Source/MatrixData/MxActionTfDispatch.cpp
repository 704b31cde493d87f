// Format dispatch of the transform action: the MxTransform operation for a
// pixel format or a pair of pixel formats, run on the working instance.
#include "MatrixData/MxActionTf.h"

#include "MatrixData/MxTransform.h"

namespace Zod1_0 {

namespace {

// Dereferenced without a check, so m_pImpl must already be set before any of the public functions
// below gets as far as running an operation.
const MxTransform& Tf() { return *MxTransform::m_TransformInst.m_pImpl; }

typedef void (MxTransform::*OneToOne)(const KyPlaneDesc&, const KyPlaneDesc&) const;
typedef void (MxTransform::*ManyToOne)(KyPlaneDescs&, const KyPlaneDesc&) const;
typedef void (MxTransform::*OneToMany)(const KyPlaneDesc&, KyPlaneDescs&) const;
typedef void (MxTransform::*ManyToMany)(KyPlaneDescs&, KyPlaneDescs&) const;

// One operation of the table, in one of the four plane shapes.
struct PxFmtOp
{
    // The pair is matched as plain integers against the pixel format values, so the table depends
    // on their numbering. Exactly one of the four pointers below is set in each row.
    int in;
    int out;
    OneToOne o11;
    ManyToOne m1;
    OneToMany o1m;
    ManyToMany mm;
};

// Overload resolution picks the plane shape from the signature of the operation, so a table row
// names only the pair and the function.
PxFmtOp Op(int i, int o, OneToOne f) { return PxFmtOp{i, o, f, nullptr, nullptr, nullptr}; }
PxFmtOp Op(int i, int o, ManyToOne f) { return PxFmtOp{i, o, nullptr, f, nullptr, nullptr}; }
PxFmtOp Op(int i, int o, OneToMany f) { return PxFmtOp{i, o, nullptr, nullptr, f, nullptr}; }
PxFmtOp Op(int i, int o, ManyToMany f) { return PxFmtOp{i, o, nullptr, nullptr, nullptr, f}; }

typedef MxTransform T;

// Returns a row of the static table, or null when the pair is not listed. Pairs are directed: 0 to
// 7 has a row, 7 to 0 has none.
const PxFmtOp* FindPxFmtOp(int in, int out)
{
    // One operation may serve several pairs: DataFmt10BTo8B stands for 1 to 0 and for 5 to 4, each
    // time with the same component order on both sides.
    static const PxFmtOp kOps[] = {
        Op(0, 0, &T::Copy422Uyvy_8B),
        Op(0, 4, &T::PxFmt422SwapUyvy_8B),
        Op(0, 7, &T::PxFmt422UyvyToY_8B),
        Op(0, 9, &T::PxFmt422UyvyToYuvP_8B),
        Op(0, 11, &T::PxFmt422UyvyToYuvP2_8B),
        Op(0, 13, &T::PxFmt422UyvyToYuv420P2_8B),
        Op(0, 14, &T::PxFmt422UyvyToBgr_8B),
        Op(0, 15, &T::PxFmt422UyvyToBgrx_8B),
        Op(1, 0, &T::DataFmt10BTo8B),
        Op(1, 1, &T::Copy422Uyvy_10B),
        Op(1, 2, &T::DataFmt10BTo16B),
        Op(1, 3, &T::DataFmt10BTo10BNbo),
        Op(1, 4, &T::PxFmt422SwapUyvy_10BTo8B),
        Op(1, 5, &T::PxFmt422SwapUyvy_10B),
        Op(1, 6, &T::PxFmt422SwapUyvy_10BTo16B),
        Op(1, 13, &T::PxFmt422UyvyToYuv420P2_10BTo8B),
        Op(1, 14, &T::PxFmt422UyvyToBgr_10BTo8B),
        Op(1, 15, &T::PxFmt422UyvyToBgrx_10BTo8B),
        Op(1, 16, &T::PxFmt422UyvyToV210),
        Op(2, 0, &T::DataFmt16BTo8B),
        Op(2, 1, &T::DataFmt16BTo10B),
        Op(2, 2, &T::Copy422Uyvy_16B),
        Op(2, 6, &T::PxFmt422SwapUyvy_16B),
        Op(2, 7, &T::PxFmt422UyvyToY_16BTo8B),
        Op(2, 8, &T::PxFmt422UyvyToY_16B),
        Op(2, 10, &T::PxFmt422UyvyToYuvP_16B),
        Op(2, 12, &T::PxFmt422UyvyToYuvP2_16B),
        Op(4, 0, &T::PxFmt422SwapUyvy_8B),
        Op(4, 4, &T::Copy422Uyvy_8B),
        Op(4, 7, &T::PxFmt422YuyvToY_8B),
        Op(5, 1, &T::PxFmt422SwapUyvy_10B),
        Op(5, 2, &T::PxFmt422SwapUyvy_10BTo16B),
        Op(5, 4, &T::DataFmt10BTo8B),
        Op(5, 5, &T::Copy422Uyvy_10B),
        Op(5, 6, &T::DataFmt10BTo16B),
        Op(6, 2, &T::PxFmt422SwapUyvy_16B),
        Op(6, 6, &T::Copy422Uyvy_16B),
        Op(8, 7, &T::DataFmt16BTo8B),
        Op(9, 0, &T::PxFmt422YuvPToUyvy_8B),
        Op(10, 1, &T::PxFmt422YuvPToUyvy_16BTo10B),
        Op(10, 2, &T::PxFmt422YuvPToUyvy_16B),
        Op(11, 0, &T::PxFmt422YuvP2ToUyvy_8B),
        Op(12, 1, &T::PxFmt422YuvP2ToUyvy_16BTo10B),
        Op(12, 2, &T::PxFmt422YuvP2ToUyvy_16B),
        Op(12, 7, &T::DataFmt16BTo8B),  // the luma plane
        Op(13, 0, &T::PxFmt420YuvP2ToUyvy_8B),
        Op(13, 13, &T::Copy420YuvP2_8B),
        Op(14, 0, &T::PxFmtBgrTo422Uyvy_8B),
        Op(14, 14, &T::CopyBgr_8B),
        Op(16, 1, &T::PxFmtV210To422Uyvy),
        Op(16, 16, &T::CopyV210),
    };
    for (const PxFmtOp& op : kOps)
        if (op.in == in && op.out == out)
            return &op;
    return nullptr;
}

} // namespace

int MxActionTf::NumPlanes(KyMxPixelFormat format)
{
    switch (format)
    {
    case KY_PXFMT_YUV422P_8B:
    case KY_PXFMT_YUV422P_16B:
        return 3;
    case KY_PXFMT_YUV422P2_8B:
    case KY_PXFMT_YUV422P2_16B:
    case KY_PXFMT_YUV420P2_8B:
        return 2;
    // Any value not named above also counts as one plane.
    default:
        return 1;
    }
}

// Planes beyond count are ignored, and zero lines or symbols pass; only negative sizes fail. The
// length test comes first because the loop indexes without a check.
bool MxActionTf::HasPlanes(const KyPlaneDescs& planes, int count)
{
    if (int(planes.size()) < count)
        return false;
    for (int p = 0; p < count; p++)
        if (planes[size_t(p)].m_pBuf == nullptr || planes[size_t(p)].m_NumLines < 0
            || planes[size_t(p)].m_NumSymbols < 0)
            return false;
    return true;
}

NURVO_RESULT MxActionTf::DoPxFmtTransform(const KyPlaneDescs& in, KyMxPixelFormat inFmt,
                                          KyPlaneDescs& out, KyMxPixelFormat outFmt)
{
    // The lookup comes before the plane check, so an unlisted pair reports NURVO_E_NOT_SUPPORTED
    // even when planes are missing too.
    const PxFmtOp* op = FindPxFmtOp(inFmt, outFmt);
    if (op == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    // The luma-plane conversion reads and writes one plane only.
    const bool lumaOnly = inFmt == KY_PXFMT_YUV422P2_16B && outFmt == KY_PXFMT_Y_8B;
    // NumPlanes gives 2 for the 16-bit two-plane input, but the luma-only pair must also accept a
    // list holding just the first plane.
    if (!HasPlanes(in, lumaOnly ? 1 : NumPlanes(inFmt)) || !HasPlanes(out, NumPlanes(outFmt)))
        return NURVO_E_INVALID_ARG;
    const MxTransform& tf = Tf();
    // The operations with several input planes take a non-const list, while in is const, so they
    // work on a copy of the descriptors.
    KyPlaneDescs inCopy(in);
    if (op->o11)
        (tf.*op->o11)(inCopy[0], out[0]);
    else if (op->m1)
        (tf.*op->m1)(inCopy, out[0]);
    else if (op->o1m)
        (tf.*op->o1m)(inCopy[0], out);
    else
        (tf.*op->mm)(inCopy, out);
    // The operations return nothing, so this says that one was run, not how it went.
    return NURVO_OK;
}

NURVO_RESULT MxActionTf::Deinterlace(const KyPlaneDescs& in, KyMxPixelFormat format,
                                     KyPlaneDescs& out, KyMxDeinterlaceMethod method)
{
    // The row is the method value (0 weave, 1 bob, 2 blend) and the column is the depth (0 for
    // 8-bit, 1 for 10-bit).
    static const ManyToOne kOps[3][2] = {
        {&T::Weave_422Uyvy_8B, &T::Weave_422Uyvy_10B},
        {&T::Bob_422Uyvy_8B, &T::Bob_422Uyvy_10B},
        {&T::Blend_422Uyvy_8B, &T::Blend_422Uyvy_10B},
    };
    // Besides rejecting other formats, this keeps method within 0 to 2, the rows of the table.
    if ((format != KY_PXFMT_UYVY422_8B && format != KY_PXFMT_UYVY422_10B) || method < 0 || method > 2)
        return NURVO_E_NOT_SUPPORTED;
    if (!HasPlanes(in, 2) || !HasPlanes(out, 1))
        return NURVO_E_INVALID_ARG;
    KyPlaneDescs fields(in);
    (Tf().*kOps[method][format == KY_PXFMT_UYVY422_10B ? 1 : 0])(fields, out[0]);
    return NURVO_OK;
}

// Unlike Deinterlace, one operation covers all the formats here and is told which one it gets.
NURVO_RESULT MxActionTf::Interlace(const KyPlaneDescs& in, KyMxPixelFormat format, KyPlaneDescs& out)
{
    if (format != KY_PXFMT_UYVY422_8B && format != KY_PXFMT_UYVY422_10B && format != KY_PXFMT_V210)
        return NURVO_E_NOT_SUPPORTED;
    // The caller supplies both field planes with their memory; the list is not extended here.
    if (!HasPlanes(in, 1) || !HasPlanes(out, 2))
        return NURVO_E_INVALID_ARG;
    Tf().UnWeave_2SymPerPixel(in[0], format, out);
    return NURVO_OK;
}

} // namespace Zod1_0
