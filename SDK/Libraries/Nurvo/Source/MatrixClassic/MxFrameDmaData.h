// The DMA actions of one frame for one DMA stage: the input transfers that
// the input frames of a collection share, or one output stage's transfers.
#ifndef NURVO_MATRIXCLASSIC_MXFRAMEDMADATA_H
#define NURVO_MATRIXCLASSIC_MXFRAMEDMADATA_H

#include "MatrixClassic/MxActionDma.h"

#include <vector>

class MxRowConfig;

namespace Zod1_0 {

class MxOutpDma;
class MxPreProcess;

class MxDmaData : public MxRefCountObject
{
public:
    explicit MxDmaData(MxFrameImpl* frame) : m_pFrame(frame) {}
    ~MxDmaData() override;
    MxDmaData(const MxDmaData&) = delete;
    MxDmaData& operator=(const MxDmaData&) = delete;

    // Input side: the input stage's transfers of every enabled row.
    NURVO_RESULT Init(std::vector<MxRowConfig*>& rows, MxPreProcess* pre, bool kindOne);
    // Output side: the stage's transfers of the row.
    NURVO_RESULT Init(MxRowConfig* row, MxOutpDma* dma, bool kindOneOrTwo);
    // Memory for every action's buffer, then the action's Init.
    NURVO_RESULT InitDmaActions();
    void SetDmaFrame(int hwFrame);
    virtual void Clear();

    MxFrameImpl* Frame() const { return m_pFrame; }
    // One reference each.
    std::vector<MxActionDma*> m_Actions;

private:
    MxFrameImpl* m_pFrame;
};

} // namespace Zod1_0

#endif // NURVO_MATRIXCLASSIC_MXFRAMEDMADATA_H
