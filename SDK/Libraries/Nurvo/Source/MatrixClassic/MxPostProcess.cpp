// The classic engine's output encode stage.
#include "MatrixClassic/MxFrameImpl.h"
#include "MatrixClassic/MxStages.h"
#include "MatrixClassic/MxThread.h"

namespace Zod1_0 {

//-----------------------------------------------------------------------------
// Encode stage

MxPostProcess::~MxPostProcess()
{
    Stop();
}

void MxPostProcess::Init(MxMsgSink* process, int index, const KyMxThreadScheduling& scheduling)
{
    SetMsgSink(process, index);
    m_Scheduling = scheduling;
}

NURVO_RESULT MxPostProcess::Start(int numEncodeThreads)
{
    if (!m_EncThreads.empty())
        return NURVO_E_STARTED;
    m_NumEncodeThreads = numEncodeThreads;
    for (int k = 0; k < numEncodeThreads; k++)
        m_EncThreads.push_back(new MxThreadOutpEncode(m_pSink, this, k));
    // A thread that fails to start ends the call, but the list stays filled, so Stop, which the
    // destructor also calls, still covers the threads that did start.
    for (MxThreadOutpEncode* t : m_EncThreads)
    {
        const NURVO_RESULT result = t->Start(m_Scheduling.m_ProcThreads);
        if (result >= 4096)
            return result;
    }
    return NURVO_OK;
}

NURVO_RESULT MxPostProcess::Stop()
{
    MxStopThreads(m_EncThreads);
    return NURVO_OK;
}

void MxPostProcess::StartEncode(MxFrameImpl* frame)
{
    // The counter is set before the first Wake. With 4 threads it must read 4 before any of them
    // can report through EncodeDone, or an early report would count down from a stale value and
    // the done message could go out at the wrong time.
    m_PendingEncode.store(static_cast<int64_t>(m_EncThreads.size()));
    for (MxThreadOutpEncode* t : m_EncThreads)
        t->Wake(frame);
}

int64_t MxPostProcess::EncodeDone()
{
    ProcMsg msg;
    msg.m_Type = PROCMSG_ENCODE_DONE;
    msg.m_Index = m_Index;
    return CountDown(m_PendingEncode, m_pSink, msg);
}

} // namespace Zod1_0
