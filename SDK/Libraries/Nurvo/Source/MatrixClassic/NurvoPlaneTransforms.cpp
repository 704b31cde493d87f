// The library's public plane transforms.
#include "MatrixClassic/MxAction4k.h"
#include "MatrixData/MxActionTf.h"

using namespace Zod1_0;

NURVO_RESULT NurvoPxFmtTransform(const std::vector<KyPlaneDesc>& in, KyMxPixelFormat inFmt,
                                 std::vector<KyPlaneDesc>& out, KyMxPixelFormat outFmt)
{
    return MxActionTf::DoPxFmtTransform(in, inFmt, out, outFmt);
}

NURVO_RESULT Nurvo4kSplit(const std::vector<KyPlaneDesc>& in, KyMxPixelFormat inFmt,
                          std::vector<KyPlaneDesc>& out, KyMxPixelFormat outFmt, int linkStd)
{
    return MxActionSplit4k::DoPxFmtTransform(in, inFmt, out, outFmt, linkStd);
}

NURVO_RESULT Nurvo4kMerge(const std::vector<KyPlaneDesc>& in, KyMxPixelFormat inFmt,
                          std::vector<KyPlaneDesc>& out, KyMxPixelFormat outFmt, int linkStd)
{
    // The kernels may move the link descriptors; the caller's stay as given.
    const std::vector<KyPlaneDesc> links(in);
    return MxActionCombine4k::DoPxFmtTransform(links, inFmt, out, outFmt, linkStd);
}

NURVO_RESULT NurvoDeinterlace(const std::vector<KyPlaneDesc>& in, KyMxPixelFormat inFmt,
                              std::vector<KyPlaneDesc>& out, KyMxPixelFormat outFmt,
                              KyMxDeinterlaceMethod method)
{
    if (inFmt != outFmt)
        return NURVO_E_INVALID_ARG;
    return MxActionTf::Deinterlace(in, inFmt, out, method);
}

NURVO_RESULT NurvoInterlace(const std::vector<KyPlaneDesc>& in, KyMxPixelFormat inFmt,
                            std::vector<KyPlaneDesc>& out, KyMxPixelFormat outFmt)
{
    if (inFmt != outFmt)
        return NURVO_E_INVALID_ARG;
    return MxActionTf::Interlace(in, inFmt, out);
}
