// The base of every input stage of the memoryless engine: one per input row,
// turning what the row's port set receives into frames.
#ifndef NURVO_MATRIXMEMORYLESS_MXPREPROCESS_H
#define NURVO_MATRIXMEMORYLESS_MXPREPROCESS_H

#include "MatrixMemoryless/MxProcessStage.h"

class MxPreProcess : public MxProcessStage
{
public:
    // Message class 2; type 1 carries a reference frame, type 0 is ignored,
    // other types belong to the concrete stage.
    class PreProcMsg : public ThreadMessage
    {
    public:
        static constexpr int MSG_CLASS = 2;
        static constexpr int MSG_REF_FRAME = 1;

        explicit PreProcMsg(int type, int64_t frame = INT64_MIN, const KyTimeOfDay& time = KyTimeOfDay())
            : ThreadMessage(MSG_CLASS, type), m_FrameNo(frame), m_Time(time) {}
        // A reference frame makes an earlier one needless.
        bool Replaces(const ThreadMessage& queued) const override
        {
            return m_MsgClass == MSG_CLASS && m_MsgType == MSG_REF_FRAME && queued.m_MsgClass == MSG_CLASS &&
                   queued.m_MsgType == MSG_REF_FRAME;
        }

        int64_t m_FrameNo;
        KyTimeOfDay m_Time;
    };

    explicit MxPreProcess(MxProcess* process);
    ~MxPreProcess() override = default;

    // From any thread: posts a reference-frame message to the stage's loop.
    virtual void EvRefFrame(int64_t frame, const KyTimeOfDay& time);
    NURVO_RESULT ValidateRowConfigVideo(const KyMxVideoConfig& video) override;
    using MxProcessStage::ValidateRowConfigAux;
    NURVO_RESULT ValidateRowConfigAux(const KyMxAuxConfigSdi& aux) override;

protected:
    // On the stage's loop thread.
    virtual void OnMsg(PreProcMsg& msg);
    virtual void OnMsgEx(PreProcMsg& msg) = 0;

private:
    void OnMsg_CheckAndForward(ThreadMessage& msg);
};

#endif // NURVO_MATRIXMEMORYLESS_MXPREPROCESS_H
