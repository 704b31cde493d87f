// The classic matrix engine: up to 16 rows of input and output port sets of
// classic cards, their stages (input, callbacks, encode, output DMA) and the
// control thread that owns the pipeline. Every stage thread only posts
// messages (NewMsg); the control thread numbers the frames against the
// frame clock (the ZOD clock, counts of the clock source's 54 MHz reference
// clock), starts each stage when its inputs are ready and drops, repeats or
// replaces frames when a stage is late.
#ifndef NURVO_MATRIXCLASSIC_MXPROCESSIMPL_H
#define NURVO_MATRIXCLASSIC_MXPROCESSIMPL_H

#include "Matrix/IMxProcess.h"
#include "Matrix/MxPortImpl.h"
#include "MatrixClassic/MxProcData.h"
#include "MatrixClassic/MxStages.h"
#include "MatrixClassic/MxUserProcess.h"

#include <memory>
#include <vector>

class IDevice;
class IXpCritSec;
class IXpEvent;
class IXpThread;

namespace Zod1_0 {

class MxProcessImpl : public IMxProcess, public MxMsgSink
{
public:
    static constexpr int MaxRows = 16;
    static constexpr int MaxStages = 16;
    static constexpr int MaxPhases = MxUserProcData::MaxPhases;
    // Reference-clock counts of one second times 100.
    static constexpr int64_t RefClkTimes100 = 5400000000LL;

    MxProcessImpl();
    ~MxProcessImpl() override;
    MxProcessImpl(const MxProcessImpl&) = delete;
    MxProcessImpl& operator=(const MxProcessImpl&) = delete;

    // The matrix process interface.
    NURVO_RESULT AddMatrixCbFunc(KyMxCallback callback, void* context) override;
    NURVO_RESULT Reset() override;
    NURVO_RESULT AttachRowToInput(int row, const MxPortImpl& port) override;
    NURVO_RESULT AttachRowToOutput(int row, const MxPortImpl& port, int delay) override;
    NURVO_RESULT SetClockControl(KyMxClockMode, KyDevice*, int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT NewClockSample(int64_t, int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT SetNumPhases(int numPhases) override;
    NURVO_RESULT SetRowConfig(int row, const KyMxRowConfig& config) override;
    NURVO_RESULT SetVidStd(int row, const KyVideoStandard& vidStd) override;
    NURVO_RESULT SetVidBufFreeCb(KyMxVidBufFreeCallback) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT GetMinEndToEndDelay(int& frames, double& ms) override;
    NURVO_RESULT GetDefEndToEndDelay(int& frames, double& ms) override;
    NURVO_RESULT SetEndToEndDelay(int frames) override;
    NURVO_RESULT Start() override;
    NURVO_RESULT Stop() override;
    NURVO_RESULT SetThreadScheduling(const KyMxThreadScheduling& scheduling) override;
    NURVO_RESULT PrintProfilingInfo() override;

    // What the stages and frames ask.
    MxPreProcess* PreProcess(int row) const;
    MxPostProcess* PostProcess(int row) const;
    MxUserProcess* UserProcess() { return &m_UserProcess; }
    std::vector<MxOutpDma*> OutpDmaProcesses(int row) const;
    static bool IsBoardSupported(IDevice* device, int port);
    static NURVO_RESULT ValidateVidStd(const MxPortImpl& port, bool isInput) { return port.Validate(isInput); }
    static bool AreInputsEqual(const MxPortImpl* a, const MxPortImpl* b);

    // Queues a copy of the message for the control thread; any thread.
    NURVO_RESULT NewMsg(const ProcMsg& msg) override;
    // The clock source's reference-clock counter; the last good value when
    // a read fails (0 before the first).
    virtual int64_t ReadRefClk();

    // A thread of the engine's own (the control and the frame-cache thread);
    // null when none can be had.
    virtual IXpThread* NewEngineThread();

    // The frame cache: wakes the cache thread; waits until it has built.
    void RequestCollections();
    void WaitForCollections();

    // Decode and encode workers of a stage for its standard.
    int NumWorkers(const KyVideoStandard& vidStd) const;

    //-------------------------------------------------------------------------
    // The control thread. Its handlers run on it alone; the tests call them
    // one message at a time.

    static void ControlThreadStart(void* process);
    static void CacheFrameThreadStart(void* process);
    void ControlThread();
    void CacheFrameThread();
    // The cache lock and events and the cache thread; false (nothing left
    // behind) when one cannot be made.
    bool StartCacheThread();
    void StopCacheThread();
    // Thread start, after the cache thread runs: numbering, offsets and the
    // first buffer of every input.
    void InitControlState();
    // One message of the main loop.
    void Dispatch(ProcMsg msg);
    // Nothing queued: the inputs of the last clock once their time is due.
    void HandleIdle();
    // Completions after the stages stopped, then every frame released.
    void Shutdown(std::vector<ProcMsg>& pending);

    void ComputeRefClkOffsets();

    // Input path.
    void OnProcMsgInpInt(const ProcMsg& msg);
    void SetNextInputFrameBufIdx(MxPreProcData& data);
    void ClearLastInpDmaBuf(MxPreProcData& data);
    void HandlePreProc(MxPreProcData& data, MxPreProcess& stage);
    void OnProcMsgInpDmaDone(const ProcMsg& msg);
    void OnProcMsgInpDecodeDone(const ProcMsg& msg);

    // Callback, encode and output path.
    void AddFramesToCbQueue(const std::vector<MxFrameImpl*>& frames);
    void CleanCbFrameQueue(bool keepFirst, int64_t frame);
    void MaybeStartCallbacks();
    void OnProcMsgCbDone(const ProcMsg& msg);
    void MaybeStartEncode();
    void OnProcMsgOutpEncodeDone(const ProcMsg& msg);
    void MaybeStartOutpDma(int output);
    void OnProcMsgOutpDmaDone(const ProcMsg& msg);
    // Arms the buffer output o plays from the next boundary; onAir is the
    // buffer the card plays until then.
    void SetNextOutputBuf(int output, int buffer, int onAir);
    void FreeOutputBuf(MxOutpDmaData& data, int buffer);

    // Frame clock and recovery.
    void OnProcMsgZodClock(const ProcMsg& msg);
    void OnProcZodClockInputs();
    bool MaybeFakeZodClock();
    void StartPreProcRecovery(int input, MxPreProcData& data, MxPreProcess& stage);
    void EnterFastRecovery();
    void TryExitFastRecovery();

    void SetBufState(std::vector<int32_t>& states, int buffer, int32_t state);
    // Fills an input's frame time with a repetition, an empty frame or a
    // frame of its state.
    void FillInputFrameTime(MxPreProcData& data, int64_t frame, bool recovering);
    // The number another input gave the same stamp, or -1.
    int64_t AlignedInputFrame(int input, int64_t t) const;
    static constexpr int64_t SameStampTicks = 100;

    //-------------------------------------------------------------------------
    // Configuration and state (the control thread's fields are its own
    // while it runs).

    KyMxThreadScheduling m_Scheduling;
    int m_NumPhases = 1;
    int m_EndToEndDelay = -1;               // L; -1 until set or Start
    int m_Depth = 0;                        // D
    int m_NumRows = 0;
    MxProcessImplRowData m_Rows[MaxRows];
    int m_NumInputs = 0;
    std::unique_ptr<MxPreProcess> m_PreProcs[MaxStages];
    MxPreProcData m_PreData[MaxStages];
    MxUserProcess m_UserProcess;
    MxUserProcData m_UserData;
    int m_NumEncoders = 0;
    std::unique_ptr<MxPostProcess> m_PostProcs[MaxStages];
    MxPostProcData m_PostData[MaxStages];
    int m_NumOutpDmas = 0;
    std::unique_ptr<MxOutpDma> m_OutpDmas[MaxStages];
    MxOutpDmaData m_OutpData[MaxStages];

    // Clock state, set by Start.
    bool m_LevelBClock = false;
    int m_ClockOutput = -1;
    int m_ClockInput = -1;
    int m_LinesTime20 = 0;                  // 20 lines of input 0
    int m_InputHandlingTime = 0;            // 10 ms, 0 without inputs
    int64_t m_FramePeriod = 0;              // P

    // Control-thread state.
    bool m_FastRecovery = false;
    int64_t m_RefFrame = 0;                 // R
    int64_t m_ZodTime = 0;                  // H
    int64_t m_FrameNoOffset = 0;
    int64_t m_FirstFrame = 0;               // F0
    bool m_ClockSeen = false;
    int64_t m_LastRefClk = 0;

private:
    // The expanded set of the port checks shared by the attaches; null with
    // the failure.
    std::unique_ptr<MxPortImpl> CheckPorts(const MxPortImpl& port, bool isInput, NURVO_RESULT& result) const;
    bool HasInput() const { return m_NumInputs > 0; }
    // Start but for its answer to an allocation that throws.
    NURVO_RESULT StartChecked();
    // The steps of Start from the stage starts on; a failure stops every
    // stage started.
    NURVO_RESULT StartStages();
    void StopStages();
    void ResetControlState();
    int RowOfInput(int input) const;
    int RowOfEncoder(int encoder) const;
    // An empty frame of the input for that frame time, its picture black.
    MxFrameCollection* EmptyInputFrame(MxPreProcData& data, int64_t frame, KyMxFrameStatus status);
    void ReleaseFrames(std::vector<MxFrameImpl*>& frames);
    void PrintProfilingRow(int row);

    // Message queue.
    std::vector<ProcMsg> m_Msgs;
    IXpCritSec* m_pMsgLock = nullptr;
    IXpEvent* m_pMsgEvent = nullptr;        // automatic reset
    IXpThread* m_pControlThread = nullptr;

    // Frame cache, while the control thread runs.
    IXpCritSec* m_pCacheLock = nullptr;
    IXpEvent* m_pCacheRequest = nullptr;
    IXpEvent* m_pCacheReady = nullptr;
    IXpEvent* m_pCacheStop = nullptr;
    IXpThread* m_pCacheThread = nullptr;
};

} // namespace Zod1_0

#endif // NURVO_MATRIXCLASSIC_MXPROCESSIMPL_H
