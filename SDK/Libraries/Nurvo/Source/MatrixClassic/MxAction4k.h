// 4K split and combine of the classic matrix engine: a 4K picture or raw SDI
// frame cut into, or merged from, the pictures of its four links. Link
// standards: 1 square division (quadrants), 0, 2 and 3 two-sample
// interleave; any other value has no kernel.
#ifndef NURVO_MATRIXCLASSIC_MXACTION4K_H
#define NURVO_MATRIXCLASSIC_MXACTION4K_H

#include "MatrixClassic/MxAction.h"
#include "MatrixData/MxActionTf.h"

#include <vector>

class MxDataBufRawSdi;
class MxDataBufVideo;

namespace Zod1_0 {

// One chunk of lines of the 4K picture into the link buffers.
class MxActionSplit4k : public MxAction
{
public:
    // The chunk's first line and number of lines, in 4K picture lines.
    MxActionSplit4k(MxDataBufVideo* src, int firstLine, int numLines);
    ~MxActionSplit4k() override;
    void AddOutputBuf(MxDataBufVideo* buf);
    // Once, after the outputs are added: the pre-transform into the
    // intermediate the kernel reads.
    NURVO_RESULT ComputeTransforms(IMxFrame* frame);
    NURVO_RESULT Execute(MxFrameImpl* frame, bool inputValid) override;
    NURVO_RESULT Run(IMxFrame* frame, bool inputValid);

    // The 4K picture (one plane, or three for planar formats) into the link
    // planes (four; two halves of one pair for square division).
    static NURVO_RESULT DoPxFmtTransform(const KyPlaneDescs& in, KyMxPixelFormat inFmt,
                                         KyPlaneDescs& out, KyMxPixelFormat outFmt, int linkStd);

    MxDataBufVideo* m_pSrc;
    MxActionTf* m_pPreTf = nullptr;
    MxDataBufVideo* m_pIntermediate = nullptr;
    std::vector<MxDataBufVideo*> m_Outputs;
    int m_FirstLine;
    int m_NumLines;
};

// The link buffers into the 4K picture, straight into the output when a
// kernel writes its format and size, else through an intermediate and a
// post-transform.
class MxActionCombine4k : public MxAction
{
public:
    explicit MxActionCombine4k(MxDataBufVideo* out);
    ~MxActionCombine4k() override;
    void AddInputBuf(MxDataBufVideo* buf);
    NURVO_RESULT ComputeTransforms(IMxFrame* frame);
    NURVO_RESULT Execute(MxFrameImpl* frame, bool inputValid) override;
    NURVO_RESULT Run(IMxFrame* frame, bool inputValid);

    static NURVO_RESULT DoPxFmtTransform(const KyPlaneDescs& in, KyMxPixelFormat inFmt,
                                         KyPlaneDescs& out, KyMxPixelFormat outFmt, int linkStd);

    MxDataBufVideo* m_pIntermediate = nullptr;
    MxActionTf* m_pPostTf = nullptr;
    MxDataBufVideo* m_pOut;
    std::vector<MxDataBufVideo*> m_Inputs;
};

// The raw SDI frame into the link buffers: two-sample interleave only, same
// format on both sides.
class MxActionSplit4kRaw : public MxAction
{
public:
    explicit MxActionSplit4kRaw(MxDataBufRawSdi* src);
    ~MxActionSplit4kRaw() override;
    void AddOutputBuf(MxDataBufRawSdi* buf);
    NURVO_RESULT ComputeTransforms(IMxFrame* frame);
    NURVO_RESULT Execute(MxFrameImpl* frame, bool inputValid) override;
    NURVO_RESULT Run(IMxFrame* frame, bool inputValid);

    static NURVO_RESULT DoPxFmtTransform(const KyPlaneDescs& in, KyMxPixelFormat inFmt,
                                         KyPlaneDescs& out, KyMxPixelFormat outFmt, int linkStd);

    MxDataBufRawSdi* m_pIntermediate = nullptr;
    MxActionTf* m_pPreTf = nullptr;
    MxDataBufRawSdi* m_pSrc;
    std::vector<MxDataBufRawSdi*> m_Outputs;
};

class MxActionCombine4kRaw : public MxAction
{
public:
    explicit MxActionCombine4kRaw(MxDataBufRawSdi* out);
    ~MxActionCombine4kRaw() override;
    void AddInputBuf(MxDataBufRawSdi* buf);
    NURVO_RESULT ComputeTransforms(IMxFrame* frame);
    NURVO_RESULT Execute(MxFrameImpl* frame, bool inputValid) override;
    NURVO_RESULT Run(IMxFrame* frame, bool inputValid);

    static NURVO_RESULT DoPxFmtTransform(const KyPlaneDescs& in, KyMxPixelFormat inFmt,
                                         KyPlaneDescs& out, KyMxPixelFormat outFmt, int linkStd);

    MxDataBufRawSdi* m_pOut;
    std::vector<MxDataBufRawSdi*> m_Inputs;
};

} // namespace Zod1_0

#endif // NURVO_MATRIXCLASSIC_MXACTION4K_H
