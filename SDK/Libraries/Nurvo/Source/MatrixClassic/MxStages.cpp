#include "MatrixClassic/MxStages.h"

namespace Zod1_0 {

int64_t MxStageDone::CountDown(std::atomic<int64_t>& pending, MxMsgSink* sink, const ProcMsg& msg)
{
    const int64_t left = pending.fetch_sub(1) - 1;
    if (left != 0)
        return left;
    return sink != nullptr ? sink->NewMsg(msg) : NURVO_OK;
}

int64_t MxPostProcess::EncodeDone()
{
    ProcMsg msg;
    msg.m_Type = PROCMSG_ENCODE_DONE;
    msg.m_Index = m_Index;
    return CountDown(m_PendingEncode, m_pSink, msg);
}

int64_t MxOutpDma::DmaDone(uint64_t dmaMicroseconds)
{
    ProcMsg msg;
    msg.m_Type = PROCMSG_OUTP_DMA_DONE;
    msg.m_Index = m_Index;
    msg.m_DmaTime = dmaMicroseconds;
    return CountDown(m_PendingDma, m_pSink, msg);
}

void MxOutpDma::BuildDmaActions(MxFrameImpl*, MxRowConfig*, std::vector<MxActionDma*>&, bool,
                                std::vector<MxActionDma*>)
{
}

} // namespace Zod1_0
