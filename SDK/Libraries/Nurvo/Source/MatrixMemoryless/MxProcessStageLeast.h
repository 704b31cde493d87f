// The least form of a memoryless stage, until its data plane is built: it
// attaches to no port, so the process never starts it.
#ifndef NURVO_MATRIXMEMORYLESS_MXPROCESSSTAGELEAST_H
#define NURVO_MATRIXMEMORYLESS_MXPROCESSSTAGELEAST_H

#include "MatrixMemoryless/MxProcessStage.h"

template <typename Base, typename Msg>
class MxProcessStageLeast : public Base
{
public:
    explicit MxProcessStageLeast(MxProcess* process) : Base(process) {}
    ~MxProcessStageLeast() override { MxThreadWithMsgLoop::Stop(); }

    // NURVO_E_NOT_SUPPORTED: no port has this data plane yet.
    NURVO_RESULT Attach(MxProcess*, int, const MxPortImpl&) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT Reset() override { return this->Stop(); }
    NURVO_RESULT Start_Init(int, int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT Start_Threads(const KyMxSchedulingArgs&) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT Stop_Cleanup() override
    {
        this->m_State = MxProcessStage::STATE_IDLE;
        return NURVO_OK;
    }
    NURVO_RESULT Stop_Threads() override
    {
        MxThreadWithMsgLoop::Stop();
        if (this->m_State != MxProcessStage::STATE_IDLE)
            this->m_State = MxProcessStage::STATE_STOPPED;
        return NURVO_OK;
    }
    NURVO_RESULT ApplyVideoStandard() override { return NURVO_E_NOT_SUPPORTED; }

protected:
    void OnMsgEx(Msg&) override {}
};

#endif // NURVO_MATRIXMEMORYLESS_MXPROCESSSTAGELEAST_H
