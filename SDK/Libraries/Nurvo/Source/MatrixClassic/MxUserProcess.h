// The classic engine's user-callback stage: one thread per phase and
// callback; all threads of a phase are woken together with the phase's
// record, and the last callback of the phase to return tells the control
// thread.
#ifndef NURVO_MATRIXCLASSIC_MXUSERPROCESS_H
#define NURVO_MATRIXCLASSIC_MXUSERPROCESS_H

#include "MatrixClassic/MxThread.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace Zod1_0 {

class MxUserProcess;

class MxCbThread : public MxThread
{
public:
    MxCbThread(int id, const std::string& name, MxUserProcess* userProcess, KyMxCallback callback,
               void* userData);
    ~MxCbThread() override;

    const char* GetThreadName() override { return m_Name.c_str(); }
    NURVO_RESULT StartBegin() override;
    NURVO_RESULT StopEnd() override;
    void RunDoProc() override;
    NURVO_RESULT RunEnd() override;
    // Sets the record, then wakes the thread.
    void Trigger(KyMxData* data);

    int m_Id;                   // phase * 65536 + callback index
    MxUserProcess* m_UserProcess;
    KyMxCallback m_Callback;
    void* m_UserData;
    IXpEvent* m_Trigger = nullptr;  // automatic reset, StartBegin to StopEnd
    KyMxData* m_Data = nullptr;
    std::string m_Name;
};

class MxUserProcess
{
public:
    static constexpr int MaxCallbacks = 32;

    struct CbFunc
    {
        KyMxCallback m_Function;
        void* m_UserData;
    };
    struct CbPhase
    {
        std::vector<MxCbThread*> m_Threads;     // owned, in callback order
        std::atomic<int64_t> m_Pending{0};
    };

    MxUserProcess() = default;
    virtual ~MxUserProcess();
    MxUserProcess(const MxUserProcess&) = delete;
    MxUserProcess& operator=(const MxUserProcess&) = delete;

    // The receiver of the "callbacks done" messages and the callback
    // threads' scheduling.
    void Init(MxMsgSink* process, const KyMxSchedulingArgs& scheduling = KyMxThreadScheduling().m_CbThreads);
    NURVO_RESULT AddCallback(KyMxCallback function, void* userData);
    NURVO_RESULT Start(int phaseCount);
    // Wakes every callback of the record's phase.
    void StartCallbacks(KyMxData* data);
    void EvCbDone(int id, int phase);
    // A running callback is never interrupted.
    void CancelCallbacks(int) {}
    NURVO_RESULT Stop();
    NURVO_RESULT Reset();

    bool IsStarted() const { return m_Started; }
    const std::vector<std::unique_ptr<CbPhase>>& Phases() const { return m_Phases; }
    size_t NumCallbacks() const { return m_Callbacks.size(); }

private:
    void DeleteThreads();

    bool m_Started = false;
    std::vector<std::unique_ptr<CbPhase>> m_Phases;
    std::vector<CbFunc> m_Callbacks;
    MxMsgSink* m_Process = nullptr;
    KyMxSchedulingArgs m_Scheduling = KyMxThreadScheduling().m_CbThreads;
};

} // namespace Zod1_0

#endif // NURVO_MATRIXCLASSIC_MXUSERPROCESS_H
