// The input side of a classic-engine frame: the buffers the input DMA fills
// or decoding writes (video fields, raw SDI data, the one-line WSS and
// Line 21 buffers) and the decode lists, one per decode thread.
#ifndef NURVO_MATRIXCLASSIC_MXFRAMEDECDATA_H
#define NURVO_MATRIXCLASSIC_MXFRAMEDECDATA_H

#include "Matrix/MxFrameData.h"
#include "MatrixClassic/MxAction.h"

#include <vector>

namespace Zod1_0 {

class MxFrameImpl;
class MxPreProcess;

// Shared by the decode and the encode part.
class MxFramePart
{
public:
    // A video buffer of one line per field in a format, over memory of its
    // own, described and given memory from the frame.
    static NURVO_RESULT NewLineBuffer(MxFrameImpl* frame, int field, int line, KyMxPixelFormat format,
                                      MxDataBufVideo*& out);
    // The configured field buffer over the public frame's video buffer of
    // that field; null (and NURVO_OK) when the configuration has no lines
    // for it.
    static NURVO_RESULT NewVideoBuffer(MxFrameImpl* frame, const MxRowConfig& row, int field,
                                       MxDataBufVideo*& out);
    static NURVO_RESULT NewRawBuffer(MxFrameImpl* frame, const MxRowConfig& row, MxDataBufRawSdi*& out);
};

class DecData : public MxDecData
{
public:
    explicit DecData(MxFrameImpl* frame);
    ~DecData() override;

    void Clear() override;
    NURVO_RESULT Init(IMxFrame*, MxRowConfig*) override { return NURVO_E_NOT_IMPLEMENTED; }
    NURVO_RESULT Init(MxRowConfig* row, MxPreProcess* inputStage, MxFrameImpl* frame);

    std::vector<MxActionList> m_DecodeLists;
};

} // namespace Zod1_0

#endif // NURVO_MATRIXCLASSIC_MXFRAMEDECDATA_H
