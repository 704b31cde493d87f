// A transfer between a device frame buffer and a frame data buffer, run by a
// DMA thread on the HD channel of the stage's port.
#ifndef NURVO_MATRIXCLASSIC_MXACTIONDMA_H
#define NURVO_MATRIXCLASSIC_MXACTIONDMA_H

#include "MatrixClassic/MxAction.h"

class HdChannel;

namespace Zod1_0 {

class MxActionDma : public MxAction
{
public:
    MxActionDma() : MxAction(MX_ACTION_DMA) {}
    ~MxActionDma() override;

    // Takes a copy of the transfer parameters.
    void AttachTrPars(const KyFrameBufTrPars& pars);
    NURVO_RESULT InitTrPars(int64_t frame);
    NURVO_RESULT Init(int64_t frame) { return InitTrPars(frame); }
    void SetDmaFrame(int64_t frame);
    // 1 raw SDI, 2 video, 3 audio, 4 ANC; 0 without a buffer.
    int DataType() const { return m_pData != nullptr ? m_pData->Type() : 0; }

    // The transfer on the channel, in its direction.
    NURVO_RESULT Execute(int, HdChannel* channel, bool inputValid);
    // Only the DMA threads run these.
    NURVO_RESULT Execute(MxFrameImpl*, bool) override { return NURVO_E_NOT_IMPLEMENTED; }

    KyFrameBufTrPars* TrPars() const { return m_pTrPars; }

    int m_LinkIndex = -1;

private:
    KyFrameBufTrPars* m_pTrPars = nullptr;
};

} // namespace Zod1_0

#endif // NURVO_MATRIXCLASSIC_MXACTIONDMA_H
