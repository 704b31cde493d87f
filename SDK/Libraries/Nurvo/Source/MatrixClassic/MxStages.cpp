#include "MatrixClassic/MxStages.h"

namespace Zod1_0 {

void MxPreProcess::BuildDmaActions(MxFrameImpl*, std::vector<MxRowConfig*>&, std::vector<MxActionDma*>&, bool)
{
}

void MxPreProcess::BuildDecodeActions(MxFrameImpl*, MxRowConfig*, std::vector<MxActionList>&)
{
}

void MxOutpDma::BuildDmaActions(MxFrameImpl*, MxRowConfig*, std::vector<MxActionDma*>&, bool,
                                std::vector<MxActionDma*>)
{
}

} // namespace Zod1_0
