// The transform action of the classic matrix engine: carries the data of one
// buffer into another of the same kind (video, raw SDI, ancillary data) when
// their descriptions differ, by sharing the input's memory, one step of its
// own, or a chain of child steps over intermediate buffers. It also holds the
// format dispatch that the public plane functions share.
#ifndef NURVO_MATRIXDATA_MXACTIONTF_H
#define NURVO_MATRIXDATA_MXACTIONTF_H

#include "MatrixClassic/MxAction.h"

#include "Nurvo.h"

#include <cstdint>
#include <vector>

class MxDataBufAnc;
class MxDataBufRawSdi;
class MxDataBufVideo;

namespace Zod1_0 {

typedef std::vector<KyPlaneDesc> KyPlaneDescs;

class MxActionTf : public MxAction
{
public:
    // What planning found; MX_TF_COPY also marks an output with memory of
    // its own that must be filled.
    enum : uint32_t
    {
        MX_TF_PXFMT = 0x100,
        MX_TF_STRIDE = 0x200,
        MX_TF_SCALE = 0x10000,
        MX_TF_AREA = 0x1000000,
        MX_TF_COPY = 0x2000000,
        MX_TF_UNCOMPRESS = 0x4000000,
    };

    MxActionTf();
    ~MxActionTf() override;

    // Input buffer, with a reference (null: none).
    void AttachInData(MxDataBuf* buffer);
    MxDataBuf* InData() const { return m_pInData; }
    // Plans once, after both buffers are attached; intermediates get memory
    // from the frame.
    NURVO_RESULT ComputeTransforms(IMxFrame* frame);
    // Nothing to do but perhaps cut a window: the output can share the
    // input's memory.
    virtual bool CanTfThroughPointerMagic() const;
    bool RequestInAccess(MxAccessMode mode);
    // Points the output into the input's memory.
    NURVO_RESULT SetOutputBufFromInput();

    NURVO_RESULT Execute(MxFrameImpl* frame, bool inputValid) override;
    // Execute on any frame.
    NURVO_RESULT Run(IMxFrame* frame, bool inputValid);

    // The MxTransform operation of a pair of formats; NURVO_E_NOT_SUPPORTED
    // for a pair without one, NURVO_E_INVALID_ARG when a plane it uses is
    // missing.
    static NURVO_RESULT DoPxFmtTransform(const KyPlaneDescs& in, KyMxPixelFormat inFmt,
                                         KyPlaneDescs& out, KyMxPixelFormat outFmt);
    // Two fields into one picture (8- and 10-bit UYVY).
    static NURVO_RESULT Deinterlace(const KyPlaneDescs& in, KyMxPixelFormat format,
                                    KyPlaneDescs& out, KyMxDeinterlaceMethod method);
    // One picture into its two fields (8- and 10-bit UYVY, V210).
    static NURVO_RESULT Interlace(const KyPlaneDescs& in, KyMxPixelFormat format, KyPlaneDescs& out);

    // Planes in memory of a format (1 for packed formats).
    static int NumPlanes(KyMxPixelFormat format);
    // The first count planes are there, with memory and sane sizes.
    static bool HasPlanes(const KyPlaneDescs& planes, int count);
    // The plane descriptor of plane i of a user video buffer, of a raw SDI
    // buffer and of plane i of an ANC buffer.
    static KyPlaneDesc PlaneOf(const KyMxVideoBuf& video, int plane);
    static KyPlaneDesc PlaneOf(const KyMxRawDataSdi& raw);
    static KyPlaneDesc PlaneOf(const MxDataBufAnc& anc, int plane);

    MxDataBuf* m_pInData = nullptr;
    bool m_PointerMagic = false;
    uint32_t m_Transforms = 0;
    std::vector<MxActionTf*> m_Chain;

private:
    void Compare(const KyMxVideoBuf& in, const KyMxVideoBuf& out);
    void Compare(const KyMxRawDataSdi& in, const KyMxRawDataSdi& out);
    void Compare(const MxDataBufAnc& in, const MxDataBufAnc& out);
    void PlanVideo(IMxFrame* frame, MxDataBufVideo* in, MxDataBufVideo* out);
    void PlanRaw(MxDataBufRawSdi* in, MxDataBufRawSdi* out);
    void PlanAnc(IMxFrame* frame, MxDataBufAnc* in, MxDataBufAnc* out);
    // A child step from one buffer into another; the step holds both.
    void AddStep(IMxFrame* frame, MxDataBuf* from, MxDataBuf* to);

    NURVO_RESULT ExecuteImpl(IMxFrame* frame);
    // A step of a chain plans its own pair directly, never as a chain again.
    bool m_Step = false;
    NURVO_RESULT DoVidCopy();
    NURVO_RESULT DoRawSdiCopy();
    NURVO_RESULT DoAncCopy();
    NURVO_RESULT VideoToScale();
    NURVO_RESULT DoVidPxFmtTransform();
    NURVO_RESULT DoRawSdiPxFmtTransform();
    NURVO_RESULT DoAncPxFmtTransform();
    NURVO_RESULT DoAncUncompress(IMxFrame* frame);
};

} // namespace Zod1_0

#endif // NURVO_MATRIXDATA_MXACTIONTF_H
