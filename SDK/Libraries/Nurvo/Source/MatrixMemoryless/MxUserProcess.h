// The user-callback stage of the memoryless engine: every registered
// callback runs once per frame time on its own thread, with up to 8 phases
// working on successive frames; the last callback of a phase to finish
// reports the phase to the process.
#ifndef NURVO_MATRIXMEMORYLESS_MXUSERPROCESS_H
#define NURVO_MATRIXMEMORYLESS_MXUSERPROCESS_H

#include "Matrix/MxThread2.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class MxProcess;

class MxUserProcess
{
public:
    static constexpr int MAX_CALLBACKS = 32;
    static constexpr int MAX_PHASES = 8;

    enum State
    {
        STATE_IDLE = 0,
        STATE_INITIALISED = 1,
        STATE_RUNNING = 2,
        STATE_STOPPED = 3,
    };

    // One callback of one phase: waits for its trigger, runs the callback on
    // the frame time's data and reports to the user process.
    class MxCbThread : public MxThread2
    {
    public:
        // id: phase x 65536 + callback index.
        MxCbThread(int id, const std::string& name, MxUserProcess* userProcess,
                   KyMxCallback callback, void* context);
        ~MxCbThread() override;

        // Makes the trigger (automatic reset).
        NURVO_RESULT Init();
        // Hands the data over and sets the trigger.
        void Trigger(KyMxData* data);
        // Waits for the trigger at most 100 ms; when triggered, calls the
        // callback and reports.
        void RunDoProc() override;
        // A trigger that came during the stop is still reported.
        void RunEnd() override;
        void CleanUp();

        int m_Id;
        MxUserProcess* m_pUserProcess;
        KyMxCallback m_Callback;
        void* m_pContext;
        KyMxData* m_pData = nullptr;
        IXpEvent* m_pTrigger = nullptr;
    };

    explicit MxUserProcess(MxProcess* process);
    virtual ~MxUserProcess();
    MxUserProcess(const MxUserProcess&) = delete;
    MxUserProcess& operator=(const MxUserProcess&) = delete;

    // Only while idle; at most 32.
    virtual NURVO_RESULT AddCallback(KyMxCallback callback, void* context);
    // Runs every callback of the data's phase on the data.
    virtual void CallUserCallbacks(KyMxData* data);
    // One callback of the phase is done; the last one reports the phase to
    // the process. The id is not used.
    virtual void EvCbDone(int id, int phase);
    // Stops and removes every callback.
    virtual NURVO_RESULT Reset();
    virtual NURVO_RESULT Start(const KyMxSchedulingArgs& args, int phases);
    // Makes one thread per callback and phase (1 to 8 phases).
    virtual NURVO_RESULT Start_Init(int phases);
    virtual NURVO_RESULT Start_Threads(const KyMxSchedulingArgs& args);
    virtual NURVO_RESULT Stop();
    virtual NURVO_RESULT Stop_Cleanup();
    virtual NURVO_RESULT Stop_Threads();

    int State() const { return m_State; }
    int NumPhases() const { return static_cast<int>(m_Phases.size()); }
    int NumCallbacks() const { return static_cast<int>(m_Callbacks.size()); }
    // The threads of a phase, in callback order.
    const std::vector<MxCbThread*>& PhaseThreads(int phase) const { return m_Phases[phase]->m_Threads; }

protected:
    // Reports a finished phase to the process.
    virtual void PhaseDone(int phase);

private:
    struct Phase
    {
        ~Phase();
        std::vector<MxCbThread*> m_Threads;     // owned
        std::atomic<int64_t> m_NumRunning{0};
    };
    struct Callback
    {
        KyMxCallback m_Function;
        void* m_pContext;
    };

    MxProcess* m_pProcess;
    int m_State = STATE_IDLE;
    std::vector<std::unique_ptr<Phase>> m_Phases;
    std::vector<Callback> m_Callbacks;
};

#endif // NURVO_MATRIXMEMORYLESS_MXUSERPROCESS_H
