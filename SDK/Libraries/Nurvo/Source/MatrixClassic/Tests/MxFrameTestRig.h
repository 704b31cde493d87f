// A classic-engine process with hand-set stages for one row, and the
// collections built on it, for the frame and action tests.
#ifndef NURVO_MATRIXCLASSIC_TESTS_MXFRAMETESTRIG_H
#define NURVO_MATRIXCLASSIC_TESTS_MXFRAMETESTRIG_H

#include "Matrix/MxRowConfig.h"
#include "MatrixClassic/MxFrameImpl.h"
#include "MatrixClassic/MxProcessImpl.h"
#include "MatrixClassic/MxStages.h"

#include <functional>
#include <memory>

namespace MxFrameTest {

// An input stage whose DMA plan a test writes.
class HandPreProcess : public Zod1_0::MxPreProcess
{
public:
    using DmaPlan = std::function<void(Zod1_0::MxFrameImpl*, std::vector<Zod1_0::MxActionDma*>&)>;
    using DecodePlan = std::function<void(Zod1_0::MxFrameImpl*, std::vector<Zod1_0::MxActionList>&)>;

    explicit HandPreProcess(int threads) : MxPreProcess(threads) {}
    void BuildDmaActions(Zod1_0::MxFrameImpl* frame, std::vector<MxRowConfig*>&,
                         std::vector<Zod1_0::MxActionDma*>& actions, bool) override
    {
        // With no plan set, the list stays as it came in, so a rig whose test sets nothing builds
        // a frame without input transfers.
        if (m_DmaPlan)
            m_DmaPlan(frame, actions);
    }
    void BuildDecodeActions(Zod1_0::MxFrameImpl* frame, MxRowConfig*,
                            std::vector<Zod1_0::MxActionList>& lists) override
    {
        if (m_DecodePlan)
            m_DecodePlan(frame, lists);
    }
    // Both plans must be set before Rig::Build, because they run while the collection is being
    // built: the decode lists can be read from the frame as soon as Build returns.
    DmaPlan m_DmaPlan;
    DecodePlan m_DecodePlan;
};

class HandOutpDma : public Zod1_0::MxOutpDma
{
public:
    using DmaPlan = std::function<void(Zod1_0::MxFrameImpl*, std::vector<Zod1_0::MxActionDma*>&)>;
    void BuildDmaActions(Zod1_0::MxFrameImpl* frame, MxRowConfig*, std::vector<Zod1_0::MxActionDma*>& actions,
                         bool, std::vector<Zod1_0::MxActionDma*>) override
    {
        if (m_DmaPlan)
            m_DmaPlan(frame, actions);
    }
    DmaPlan m_DmaPlan;
};

// One row (index 0) with the stages asked for.
struct Rig
{
    // An unrequested stage leaves its pointer null and its row indices untouched, so a test may
    // write plans only through the pointer of a stage it asked for.
    Rig(bool input, bool output, int decThreads = 1, int encThreads = 1)
    {
        Zod1_0::MxProcessImplRowData& row = m_Process.m_Rows[0];
        if (input)
        {
            m_pPre = new HandPreProcess(decThreads);
            // The process's slot takes the stage over; m_pPre stays as a plain pointer for setting
            // plans and must not be deleted.
            m_Process.m_PreProcs[0].reset(m_pPre);
            m_Process.m_NumInputs = 1;
            row.m_InputIdx = 0;
        }
        if (output)
        {
            m_Process.m_PostProcs[0].reset(new Zod1_0::MxPostProcess(encThreads));
            m_pOutDma = new HandOutpDma();
            m_Process.m_OutpDmas[0].reset(m_pOutDma);
            m_Process.m_NumEncoders = 1;
            m_Process.m_NumOutpDmas = 1;
            row.m_EncodeIdx = 0;
            row.m_OutpDmaIdx.push_back(0);
        }
    }

    // A collection of one row of that configuration (normalised here).
    std::unique_ptr<Zod1_0::MxFrameCollection> Build(const KyMxRowConfig& config, int vidStd,
                                                     Zod1_0::MxFrameBufType kind, int linkStd = -1)
    {
        // The config is copied into a row object and normalised against the standard before the
        // collection sees it, so frames carry the normalised values and not the caller's.
        KyVideoStandard std;
        std.m_VidStd = vidStd;
        auto* row = new MxRowConfig(config);
        row->Normalize(MxVidStdPropsSdi(std, linkStd));
        std::vector<Zod1_0::MxFrameCollection::RowAllocData> rows(1);
        rows[0].m_pConfig = row;
        rows[0].m_Row = 0;
        auto* c = new Zod1_0::MxFrameCollection(&m_Process, kind, rows, nullptr, 0, std, linkStd);
        // The creation reference is dropped only after the constructor has used the row.
        row->Release();
        return std::unique_ptr<Zod1_0::MxFrameCollection>(c);
    }

    // Collections from Build are given this object's address, so they have to be destroyed before
    // the rig. Declaring the rig first in a scope or class ensures that.
    Zod1_0::MxProcessImpl m_Process;
    HandPreProcess* m_pPre = nullptr;
    HandOutpDma* m_pOutDma = nullptr;
};

} // namespace MxFrameTest

#endif // NURVO_MATRIXCLASSIC_TESTS_MXFRAMETESTRIG_H
