// What the input and output stages of the memoryless engine share: the
// stage's message loop, the row's port set and video standard, the reference
// frame, the clock priority and the validation of a row configuration
// against the stage's video standard.
#ifndef NURVO_MATRIXMEMORYLESS_MXPROCESSSTAGE_H
#define NURVO_MATRIXMEMORYLESS_MXPROCESSSTAGE_H

#include "Matrix/MxPortImpl.h"
#include "Matrix/MxRowConfig.h"
#include "Matrix/MxThread2.h"
#include "Matrix/MxUtility.h"
#include "Util/MxVidStdPropsSdi.h"

#include <atomic>
#include <cstdint>
#include <string>

class MxProcess;

class MxProcessStage : public MxThreadWithMsgLoop
{
public:
    enum State
    {
        STATE_IDLE = 0,
        STATE_INITIALISED = 1,
        STATE_RUNNING = 2,
        STATE_STOPPED = 3,
    };

    // Binds the concrete stage's channel and stores process, row and port.
    virtual NURVO_RESULT Attach(MxProcess* process, int row, const MxPortImpl& port) = 0;
    // The highest clock priority of the port's physical ports; -1 without.
    virtual int GetClockPrio();
    // Clears the profile and applies the video standard, derived from the
    // port when it is not set yet or the port has several physical ports.
    virtual NURVO_RESULT Init();
    virtual NURVO_RESULT Reset() = 0;
    virtual void SetIsClockSource(bool isClockSource);
    virtual NURVO_RESULT SetVideoStandard(const KyVideoStandard& vidStd, int linkStd);
    virtual NURVO_RESULT SetVideoStandard(MxPortImpl& port);
    // Start_Init first when idle, then Start_Threads.
    virtual NURVO_RESULT Start(const KyMxSchedulingArgs& args, int a, int b);
    // Stop_Threads and Stop_Cleanup; always NURVO_OK.
    NURVO_RESULT Stop() override;
    virtual NURVO_RESULT Start_Init(int a, int b) = 0;
    virtual NURVO_RESULT Start_Threads(const KyMxSchedulingArgs& args) = 0;
    virtual NURVO_RESULT Stop_Cleanup() = 0;
    virtual NURVO_RESULT Stop_Threads() = 0;
    // The row configuration against the stage's video standard: the first
    // rule broken gives its code.
    virtual NURVO_RESULT ValidateRowConfig(const MxRowConfig& config);
    virtual NURVO_RESULT ApplyVideoStandard() = 0;

    virtual NURVO_RESULT ValidateRowConfigRaw(const KyMxRawConfig& raw);
    virtual NURVO_RESULT ValidateRowConfigRaw(const KyMxRawConfigSdi& raw);
    virtual NURVO_RESULT ValidateRowConfigVideo(const KyMxVideoConfig& video) = 0;
    virtual NURVO_RESULT ValidateRowConfigAudio(const KyMxAudioConfig& defaults,
                                                const std::vector<KyMxAudioConfig>& channels);
    virtual NURVO_RESULT ValidateRowConfigAux(const KyMxAuxDataConfig& aux);
    virtual NURVO_RESULT ValidateRowConfigAux(const KyMxAuxConfigSdi& aux) = 0;

    bool IsInput() const { return m_IsInput; }
    const MxVidStdPropsSdi& VidStdProps() const { return m_VidStdProps; }
    MxProfile& Profile() { return m_Profile; }

    virtual void OnRefFrame(int64_t frame, const KyTimeOfDay& time);

    MxProfile m_Profile;
    // Microseconds, of the last finished frame: the stage's thread writes
    // it, the process's thread reads it.
    std::atomic<int64_t> m_PrevActiveTime{0};
    MxProcess* m_pProcess;
    // Also read by the process's thread while the stage starts and stops.
    std::atomic<int> m_State{STATE_IDLE};
    int m_Row = -1;
    MxPortImpl m_Port;
    MxVidStdPropsSdi m_VidStdProps;
    bool m_ClockSource = false;
    int64_t m_RefFrame = INT64_MIN;     // last reference frame received
    KyTimeOfDay m_RefTime;

protected:
    MxProcessStage(MxProcess* process, const std::string& name, Handler handler, bool input);

    // The loop thread's own start, beside the stage's Start.
    using MxThreadWithMsgLoop::Start;

    // Rules both directions share.
    // A range of lines within 1..numLines: count 0 is no range, -1 runs to
    // the end; counts below -1 are refused.
    static bool IsLineRangeValid(int start, int count, int numLines);
    // -1, or a power of two from 1 to max.
    static bool IsAlignmentValid(int alignment, int max);
    // -1, or a VANC line of the field.
    bool IsVancLineOfField(int line, int field) const;
    // The video rules of either direction, in their order.
    NURVO_RESULT ValidateVideo(const KyMxVideoConfig& video, bool input) const;
    bool IsSd() const { return m_VidStdProps.m_FrameProps.IsSd(); }
    // Every raw VBI line within the frame.
    bool AreRawVbiLinesValid(const std::vector<int>& lines) const;

private:
    bool m_IsInput;
};

#endif // NURVO_MATRIXMEMORYLESS_MXPROCESSSTAGE_H
