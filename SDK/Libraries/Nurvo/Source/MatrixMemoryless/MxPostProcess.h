// The base of every output stage of the memoryless engine: one per output
// row, turning filled frames into what the row's port set sends.
#ifndef NURVO_MATRIXMEMORYLESS_MXPOSTPROCESS_H
#define NURVO_MATRIXMEMORYLESS_MXPOSTPROCESS_H

#include "MatrixMemoryless/MxProcessStage.h"

class MxFrame;

class MxPostProcess : public MxProcessStage
{
public:
    // Message class 4; type 1 carries a new frame (one reference owned by
    // the message), type 2 a reference frame, type 0 is ignored, other
    // types belong to the concrete stage.
    class PostProcMsg : public ThreadMessage
    {
    public:
        static constexpr int MSG_CLASS = 4;
        static constexpr int MSG_NEW_FRAME = 1;
        static constexpr int MSG_REF_FRAME = 2;

        explicit PostProcMsg(int type, MxFrame* frame = nullptr, int64_t frameNo = INT64_MIN,
                             const KyTimeOfDay& time = KyTimeOfDay())
            : ThreadMessage(MSG_CLASS, type), m_pFrame(frame), m_FrameNo(frameNo), m_Time(time) {}
        ~PostProcMsg() override;
        // A reference frame makes an earlier one needless.
        bool Replaces(const ThreadMessage& queued) const override
        {
            return m_MsgClass == MSG_CLASS && m_MsgType == MSG_REF_FRAME && queued.m_MsgClass == MSG_CLASS &&
                   queued.m_MsgType == MSG_REF_FRAME;
        }
        PostProcMsg(const PostProcMsg&) = delete;
        PostProcMsg& operator=(const PostProcMsg&) = delete;

        MxFrame* m_pFrame;
        int64_t m_FrameNo;
        KyTimeOfDay m_Time;
    };

    explicit MxPostProcess(MxProcess* process);
    ~MxPostProcess() override = default;

    // From any thread: hands the caller's reference to the frame (not null)
    // to the stage's loop.
    virtual void EvNewFrame(MxFrame* frame);
    // From any thread: posts a reference-frame message to the stage's loop.
    virtual void EvRefFrame(int64_t frame, const KyTimeOfDay& time);
    // From the process's thread: the output that clocks the process
    // restarted after an underflow, its frames numbered from start on. This
    // base has no timeline to follow it with.
    virtual void EvClockRestart(int64_t start);
    // Readies a frame whose video the callbacks write in place; this base
    // does not support it.
    virtual NURVO_RESULT PrepFrameForZeroCopy(MxFrame* frame);
    NURVO_RESULT ValidateRowConfigVideo(const KyMxVideoConfig& video) override;
    // The payload identifiers to insert are checked among the SDI items.
    NURVO_RESULT ValidateRowConfigAux(const KyMxAuxDataConfig& aux) override;
    NURVO_RESULT ValidateRowConfigAux(const KyMxAuxConfigSdi& aux) override;

    int m_EndToEndDelay = 1;    // frames between a reference frame and the frame sent

protected:
    // On the stage's loop thread.
    virtual void OnMsg(PostProcMsg& msg);
    virtual void OnMsgEx(PostProcMsg& msg) = 0;
    // The message keeps its reference; a stage that keeps the frame adds its own.
    virtual void OnNewFrame(MxFrame* frame) = 0;

private:
    void OnMsg_CheckAndForward(ThreadMessage& msg);
    NURVO_RESULT ValidateAuxSdi(const KyMxAuxConfigSdi& aux, size_t numVpids) const;
};

#endif // NURVO_MATRIXMEMORYLESS_MXPOSTPROCESS_H
