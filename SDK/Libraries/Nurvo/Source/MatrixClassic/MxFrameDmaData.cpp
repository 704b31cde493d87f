/*
 * Owns the DMA actions of one stage and passes setup, hardware frame changes and resets on to each
 * of them. The input side allocates buffer memory as part of Init, while the output side only
 * builds its actions.
 */
#include "MatrixClassic/MxFrameDmaData.h"

#include "MatrixClassic/MxFrameImpl.h"
#include "MatrixClassic/MxStages.h"

namespace Zod1_0 {

MxDmaData::~MxDmaData()
{
    for (MxActionDma* a : m_Actions)
        a->Release();
}

NURVO_RESULT MxDmaData::Init(std::vector<MxRowConfig*>& rows, MxPreProcess* pre, bool kindOne)
{
    if (pre != nullptr)
        pre->BuildDmaActions(m_pFrame, rows, m_Actions, kindOne);
    return InitDmaActions();
}

NURVO_RESULT MxDmaData::Init(MxRowConfig* row, MxOutpDma* dma, bool kindOneOrTwo)
{
    // A plain copy of the pointers, with no references added, valid while the input DMA data
    // exist.
    std::vector<MxActionDma*> inputs;
    if (m_pFrame->m_pInpDmaData != nullptr)
        inputs = m_pFrame->m_pInpDmaData->m_Actions;
    if (dma != nullptr)
        dma->BuildDmaActions(m_pFrame, row, m_Actions, kindOneOrTwo, inputs);
    // Output buffers get their memory later, when EncData::Init chooses a source for each.
    return NURVO_OK;
}

NURVO_RESULT MxDmaData::InitDmaActions()
{
    for (MxActionDma* a : m_Actions)
    {
        NURVO_RESULT r = a->AllocDataBuf(m_pFrame);
        if (r >= 4096)
            return r;
        r = a->Init(0);
        if (r >= 4096)
            return r;
    }
    return NURVO_OK;
}

void MxDmaData::SetDmaFrame(int hwFrame)
{
    for (MxActionDma* a : m_Actions)
        a->SetDmaFrame(hwFrame);
}

void MxDmaData::Clear()
{
    for (MxActionDma* a : m_Actions)
        a->Clear();
}

} // namespace Zod1_0
