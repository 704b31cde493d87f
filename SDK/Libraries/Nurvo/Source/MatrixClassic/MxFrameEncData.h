// The output side of a classic-engine frame: the buffers encoding writes and
// the encode lists, one per encode thread. Building it decides, for every
// output DMA buffer, where its data come from, and so builds the output side
// of the frame's action graph.
#ifndef NURVO_MATRIXCLASSIC_MXFRAMEENCDATA_H
#define NURVO_MATRIXCLASSIC_MXFRAMEENCDATA_H

#include "Matrix/MxFrameData.h"
#include "MatrixClassic/MxAction.h"
#include "MatrixClassic/MxFrameImpl.h"

#include <vector>

namespace Zod1_0 {

class MxActionDma;
class MxActionTf;
class MxDmaData;
class MxPostProcess;

class EncData : public MxEncData
{
public:
    explicit EncData(MxFrameImpl* frame);
    ~EncData() override;

    void Clear() override;
    NURVO_RESULT Init(IMxFrame*, MxRowConfig*) override { return NURVO_E_NOT_IMPLEMENTED; }
    NURVO_RESULT Init(MxRowConfig* row, MxFrameImpl* frame, MxPostProcess* encodeStage,
                      std::vector<MxDmaData*> outputDma, MxFrameBufType kind);

    NURVO_RESULT CreateVideoBuffers(MxRowConfig* row, MxFrameImpl* frame, MxFrameBufType kind);
    NURVO_RESULT CreateRawBuffer(MxRowConfig* row, MxFrameImpl* frame);
    NURVO_RESULT CreateAuxBuffers(MxRowConfig* row, MxFrameImpl* frame);
    // Whether a 4K link's DMA buffer takes its lines from the picture S.
    static bool IsDmaBufFor4kVid(MxFrameImpl* frame, MxActionDma* a, MxDataBufVideo* s);

    std::vector<MxActionList> m_EncodeLists;

private:
    // Source X into destination Y: Y shares X's memory when nothing needs
    // converting (and, with passCopies, when a plain copy would do), else
    // gets memory of its own.
    static MxActionTf* NewTransform(MxFrameImpl* frame, MxDataBuf* from, MxDataBuf* to, bool passCopies);
    void BuildVideoSource(MxFrameImpl* frame, MxActionDma* a, const std::vector<MxActionDma*>& inputs,
                          std::vector<MxActionDma*>& video4k, bool is4k);
    void BuildAncSource(MxFrameImpl* frame, const MxRowConfig& row, MxActionDma* a,
                        const std::vector<MxActionDma*>& inputs);
    void BuildRawSource(MxFrameImpl* frame, const MxRowConfig& row, MxActionDma* a,
                        const std::vector<MxActionDma*>& inputs, std::vector<MxActionDma*>& raw4k,
                        MxDataBufRawSdi*& raw4kSource, bool is4k, MxFrameBufType kind);
    // The 4K picture cut into chunks of 8-line multiples over the encode
    // threads 1 to T - 1 (thread 0 with one thread).
    void BuildSplit4k(MxFrameImpl* frame, const std::vector<MxActionDma*>& video4k);
};

} // namespace Zod1_0

#endif // NURVO_MATRIXCLASSIC_MXFRAMEENCDATA_H
