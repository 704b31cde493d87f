// The classic matrix engine of classic cards: its rows (expanded and
// validated port sets, configurations, standards), callbacks, phases,
// scheduling and end-to-end delay. Running frames needs the engine's
// stages, which this form does not have: Start answers
// NURVO_E_NOT_SUPPORTED.
#ifndef NURVO_MATRIXCLASSIC_MXPROCESSIMPL_H
#define NURVO_MATRIXCLASSIC_MXPROCESSIMPL_H

#include "Matrix/IMxProcess.h"
#include "Matrix/MxPortImpl.h"
#include "MatrixClassic/MxStages.h"

#include <map>
#include <memory>
#include <vector>

class MxRowConfig;

class MxProcessImpl : public IMxProcess
{
public:
    static constexpr int MaxCallbacks = 32;

    MxProcessImpl() = default;
    ~MxProcessImpl() override;

    NURVO_RESULT AddMatrixCbFunc(KyMxCallback callback, void* context) override;
    NURVO_RESULT Reset() override;
    NURVO_RESULT AttachRowToInput(int row, const MxPortImpl& port) override;
    NURVO_RESULT AttachRowToOutput(int row, const MxPortImpl& port, int delay) override;
    NURVO_RESULT SetClockControl(KyMxClockMode, KyDevice*, int) override { return NURVO_E_NOT_IMPLEMENTED; }
    NURVO_RESULT NewClockSample(int64_t, int) override { return NURVO_E_NOT_IMPLEMENTED; }
    NURVO_RESULT SetNumPhases(int numPhases) override;
    NURVO_RESULT SetRowConfig(int row, const KyMxRowConfig& config) override;
    NURVO_RESULT SetVidStd(int row, const KyVideoStandard& vidStd) override;
    NURVO_RESULT SetVidBufFreeCb(KyMxVidBufFreeCallback) override { return NURVO_E_NOT_IMPLEMENTED; }
    NURVO_RESULT GetMinEndToEndDelay(int& frames, double& ms) override;
    NURVO_RESULT GetDefEndToEndDelay(int& frames, double& ms) override;
    NURVO_RESULT SetEndToEndDelay(int frames) override;
    NURVO_RESULT Start() override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT Stop() override { return m_Started ? NURVO_OK : NURVO_E_NOT_STARTED; }
    NURVO_RESULT SetThreadScheduling(const KyMxThreadScheduling& scheduling) override;
    NURVO_RESULT PrintProfilingInfo() override { return NURVO_OK; }

    struct Output
    {
        std::unique_ptr<MxPortImpl> m_Ports;
        int m_Delay = 0;
    };
    struct Row
    {
        std::unique_ptr<MxPortImpl> m_Input;    // expanded input set
        std::vector<Output> m_Outputs;          // expanded output sets
        MxRowConfig* m_pConfig = nullptr;       // one reference
        KyVideoStandard m_VidStd;
    };
    const std::map<int, Row>& Rows() const { return m_Rows; }
    const KyMxThreadScheduling& Scheduling() const { return m_Scheduling; }

    // The stages a row's frames work with: its input stage, its encode
    // stage and its output DMA stages, by index into the stage arrays (-1
    // none). The process owns the stages.
    struct RowStages
    {
        int m_Input = -1;
        int m_Encode = -1;
        std::vector<int> m_OutpDma;
    };
    Zod1_0::MxPreProcess* PreProcess(int row) const;
    Zod1_0::MxPostProcess* PostProcess(int row) const;
    std::vector<Zod1_0::MxOutpDma*> OutpDmaProcesses(int row) const;
    std::map<int, RowStages> m_RowStages;
    std::vector<std::unique_ptr<Zod1_0::MxPreProcess>> m_PreProcs;
    std::vector<std::unique_ptr<Zod1_0::MxPostProcess>> m_PostProcs;
    std::vector<std::unique_ptr<Zod1_0::MxOutpDma>> m_OutpDmas;
    int NumPhases() const { return m_NumPhases; }
    int EndToEndDelay() const { return m_EndToEndDelay; }

private:
    struct Callback
    {
        KyMxCallback m_Function;
        void* m_Context;
    };

    // The expanded set validated for the direction; null with the failure.
    static std::unique_ptr<MxPortImpl> ExpandAndValidate(const MxPortImpl& port, bool input, NURVO_RESULT& result);
    double FrameRate() const;
    void ClearRows();

    std::map<int, Row> m_Rows;
    std::vector<Callback> m_Callbacks;
    int m_NumPhases = 1;
    int m_EndToEndDelay = -1;       // -1: the default at start
    KyMxThreadScheduling m_Scheduling;
};

#endif // NURVO_MATRIXCLASSIC_MXPROCESSIMPL_H
