// The classic engine's worker threads: one base that repeats a work step
// until its stop event is set, and the interrupt, DMA, decode and encode
// workers. They report to the control thread through a message sink, or to
// their stage, whose last thread posts the stage's message.
#ifndef NURVO_MATRIXCLASSIC_MXTHREAD_H
#define NURVO_MATRIXCLASSIC_MXTHREAD_H

#include "MatrixClassic/MxProcMsg.h"
#include "Util/MxVidStdPropsSdi.h"

#include <cstdint>
#include <deque>
#include <future>
#include <string>
#include <utility>
#include <vector>

class HdChannel;
class IXpEvent;
class IXpThread;
class MxProfile;

namespace Zod1_0 {

class MxAction;
class MxDmaData;
class MxFrameImpl;
class MxPostProcess;
class MxPreProcess;

class MxThread
{
public:
    explicit MxThread(MxMsgSink* process) : m_Process(process) {}
    MxThread(const MxThread&) = delete;
    MxThread& operator=(const MxThread&) = delete;

    virtual const char* GetThreadName() = 0;
    virtual NURVO_RESULT StartBegin() { return NURVO_OK; }
    virtual NURVO_RESULT StopEnd() { return NURVO_OK; }
    // The thread body: RunDoProc until the stop event is set, then RunEnd.
    virtual NURVO_RESULT Run();
    virtual void RunDoProc() = 0;
    virtual NURVO_RESULT RunEnd() { return NURVO_OK; }
    virtual ~MxThread();

    // StartBegin, then the thread with the scheduling (a policy the system
    // refuses is ignored). A failure leaves no thread or event behind.
    NURVO_RESULT Start(const KyMxSchedulingArgs& args);
    // Sets the stop event, waits for the thread, then StopEnd; NURVO_OK also
    // when it does not run. Never called by the thread itself.
    NURVO_RESULT Stop();
    NURVO_RESULT MsgToControl(const ProcMsg& msg);
    static void ThreadEntryPoint(void* context);
    bool IsRunning() const { return m_Thread != nullptr; }
    // The stop event is set (a stop is under way).
    bool StopRequested() const;

protected:
    // Waits for the results an action takes in; false when one failed or
    // the stop event ended the wait (the action then runs without valid
    // input). Never waits for ever on a result that will not come.
    bool WaitActionBuffers(const MxAction* action);

    MxMsgSink* m_Process;
    IXpThread* m_Thread = nullptr;
    IXpEvent* m_StopEvent = nullptr;    // manual reset
};

// An automatic-reset event of the platform; null when none could be made.
IXpEvent* MxNewAutoEvent();

class MxThreadDma : public MxThread
{
public:
    MxThreadDma(MxMsgSink* process, MxDmaProcess* dmaProcess, HdChannel* channel, int index);
    ~MxThreadDma() override;

    const char* GetThreadName() override { return "MX DMA"; }
    void RunDoProc() override;
    NURVO_RESULT RunEnd() override;
    // Hands over the work and wakes the thread.
    void Wake(MxDmaData* data);

    MxDmaProcess* m_DmaProcess;
    HdChannel* m_Channel;
    int m_Index;
    IXpEvent* m_WakeEvent;
    MxDmaData* m_DmaData = nullptr;
    MxProfile* m_Profile = nullptr;

private:
    // Runs this thread's actions of the work; answers whether all succeeded.
    bool Transfer(bool withStats, int64_t& waitTime, uint64_t& dmaTime, bool& any);
};

class MxThreadInpInt : public MxThread
{
public:
    typedef std::pair<NURVO_RESULT, KyVideoStandard> Detection;

    MxThreadInpInt(MxMsgSink* process, int index);
    ~MxThreadInpInt() override;

    const char* GetThreadName() override { return "MX Input interrupt"; }
    NURVO_RESULT StartBegin() override;
    NURVO_RESULT StopEnd() override;
    void RunDoProc() override;

    static Detection DetectVideoStandard(HdChannel* channel);

    std::vector<HdChannel*> m_Channels;     // the first is the master
    int m_Index;
    int64_t m_LastFrame = -1;
    int m_Alarm = 0;                        // 0, KY_FRMSTATUS_NO_SIGNAL or _WRONG_VIDSTD
    KyVideoStandard m_ExpectedStd;
    int m_TimeoutCount = 0;
    int m_RefClkHz = 0;
    std::deque<int64_t> m_Periods;
    size_t m_NumPeriods = 0;
    int64_t m_PeriodSum = 0;
    int64_t m_NominalPeriodUs = 0;
    std::future<Detection> m_Detection;

private:
    bool DetectionReady() const;
    // The detection's result taken; answers whether the pass counts as a
    // time-out.
    bool TakeDetection(bool mismatch);
};

class MxThreadOutpInt : public MxThread
{
public:
    explicit MxThreadOutpInt(MxMsgSink* process);
    ~MxThreadOutpInt() override;

    const char* GetThreadName() override { return "MX Output interrupt"; }
    void RunDoProc() override;

    std::vector<HdChannel*> m_Channels;     // the first is the master
    int64_t m_LastFrame = -1;
};

class MxThreadInpDecode : public MxThread
{
public:
    MxThreadInpDecode(MxMsgSink* process, MxPreProcess* preProcess, int index);
    ~MxThreadInpDecode() override;

    const char* GetThreadName() override { return "MX Input Decode"; }
    void RunDoProc() override;
    NURVO_RESULT RunEnd() override;
    void Wake(MxFrameImpl* frame);

    MxPreProcess* m_PreProcess;
    MxFrameImpl* m_Frame = nullptr;
    IXpEvent* m_WakeEvent;
    int m_Index;
    MxVidStdPropsSdi m_VidStdProps;
};

class MxThreadOutpEncode : public MxThread
{
public:
    MxThreadOutpEncode(MxMsgSink* process, MxPostProcess* postProcess, int index);
    ~MxThreadOutpEncode() override;

    const char* GetThreadName() override { return "MX Output Encode"; }
    void RunDoProc() override;
    NURVO_RESULT RunEnd() override;
    void Wake(MxFrameImpl* frame);

    MxFrameImpl* m_Frame = nullptr;
    IXpEvent* m_WakeEvent;
    MxPostProcess* m_PostProcess;
    int m_Index;
    MxVidStdPropsSdi m_VidStdProps;

private:
    void Encode();
};

} // namespace Zod1_0

#endif // NURVO_MATRIXCLASSIC_MXTHREAD_H
