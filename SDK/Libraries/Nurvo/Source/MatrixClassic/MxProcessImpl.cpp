#include "MatrixClassic/MxProcessImpl.h"

#include "Matrix/MxRowConfig.h"

MxProcessImpl::~MxProcessImpl()
{
    ClearRows();
}

Zod1_0::MxPreProcess* MxProcessImpl::PreProcess(int row) const
{
    const auto it = m_RowStages.find(row);
    if (it == m_RowStages.end() || it->second.m_Input < 0
        || static_cast<size_t>(it->second.m_Input) >= m_PreProcs.size())
        return nullptr;
    return m_PreProcs[static_cast<size_t>(it->second.m_Input)].get();
}

Zod1_0::MxPostProcess* MxProcessImpl::PostProcess(int row) const
{
    const auto it = m_RowStages.find(row);
    if (it == m_RowStages.end() || it->second.m_Encode < 0
        || static_cast<size_t>(it->second.m_Encode) >= m_PostProcs.size())
        return nullptr;
    return m_PostProcs[static_cast<size_t>(it->second.m_Encode)].get();
}

std::vector<Zod1_0::MxOutpDma*> MxProcessImpl::OutpDmaProcesses(int row) const
{
    std::vector<Zod1_0::MxOutpDma*> stages;
    const auto it = m_RowStages.find(row);
    if (it == m_RowStages.end())
        return stages;
    for (int i : it->second.m_OutpDma)
        if (i >= 0 && static_cast<size_t>(i) < m_OutpDmas.size())
            stages.push_back(m_OutpDmas[static_cast<size_t>(i)].get());
    return stages;
}

void MxProcessImpl::ClearRows()
{
    for (auto& r : m_Rows)
        if (r.second.m_pConfig != nullptr)
            r.second.m_pConfig->Release();
    m_Rows.clear();
}

NURVO_RESULT MxProcessImpl::AddMatrixCbFunc(KyMxCallback callback, void* context)
{
    if (m_Started)
        return NURVO_E_STARTED;
    if (callback == nullptr)
        return NURVO_E_INVALID_ARG;
    if (m_Callbacks.size() >= MaxCallbacks)
        return NURVO_E_OUT_OF_RESOURCES;
    m_Callbacks.push_back(Callback{callback, context});
    return NURVO_OK;
}

NURVO_RESULT MxProcessImpl::Reset()
{
    if (m_Started)
        return NURVO_E_STARTED;
    ClearRows();
    m_Callbacks.clear();
    m_NumPhases = 1;
    m_EndToEndDelay = -1;
    m_Scheduling = KyMxThreadScheduling();
    return NURVO_OK;
}

std::unique_ptr<MxPortImpl> MxProcessImpl::ExpandAndValidate(const MxPortImpl& port, bool input,
                                                             NURVO_RESULT& result)
{
    std::unique_ptr<MxPortImpl> expanded(port.Expand());
    result = expanded->Validate(input);
    if (result >= 4096)
        expanded.reset();
    return expanded;
}

NURVO_RESULT MxProcessImpl::AttachRowToInput(int row, const MxPortImpl& port)
{
    if (m_Started)
        return NURVO_E_STARTED;
    auto found = m_Rows.find(row);
    if (found != m_Rows.end() && found->second.m_Input != nullptr)
        return NURVO_E_ATTACHED;
    NURVO_RESULT result = NURVO_OK;
    std::unique_ptr<MxPortImpl> expanded = ExpandAndValidate(port, true, result);
    if (expanded == nullptr)
        return result;
    Row& r = m_Rows[row];
    r.m_VidStd = expanded->m_VidStd;
    r.m_Input = std::move(expanded);
    return NURVO_OK;
}

NURVO_RESULT MxProcessImpl::AttachRowToOutput(int row, const MxPortImpl& port, int delay)
{
    if (m_Started)
        return NURVO_E_STARTED;
    NURVO_RESULT result = NURVO_OK;
    std::unique_ptr<MxPortImpl> expanded = ExpandAndValidate(port, false, result);
    if (expanded == nullptr)
        return result;
    Row& r = m_Rows[row];
    if (r.m_VidStd.m_VidStd == -1)
        r.m_VidStd = expanded->m_VidStd;
    r.m_Outputs.push_back(Output{std::move(expanded), delay});
    return NURVO_OK;
}

NURVO_RESULT MxProcessImpl::SetNumPhases(int numPhases)
{
    if (m_Started)
        return NURVO_E_STARTED;
    m_NumPhases = numPhases;
    return NURVO_OK;
}

NURVO_RESULT MxProcessImpl::SetRowConfig(int row, const KyMxRowConfig& config)
{
    if (m_Started)
        return NURVO_E_STARTED;
    auto found = m_Rows.find(row);
    if (found == m_Rows.end())
        return NURVO_E_NOT_ATTACHED;
    // The first video switch asks for what this engine cannot deliver.
    if (config.m_VideoEnable && config.m_Video.m_Option)
        return NURVO_E_CONFIG;
    MxRowConfig* copy = new MxRowConfig(config);
    if (found->second.m_pConfig != nullptr)
        found->second.m_pConfig->Release();
    found->second.m_pConfig = copy;
    return NURVO_OK;
}

NURVO_RESULT MxProcessImpl::SetVidStd(int row, const KyVideoStandard& vidStd)
{
    if (m_Started)
        return NURVO_E_STARTED;
    auto found = m_Rows.find(row);
    if (found == m_Rows.end())
        return NURVO_E_NOT_ATTACHED;
    const NURVO_RESULT r = NurvoIsVideoStandardValid(vidStd);
    if (r >= 4096)
        return r;
    found->second.m_VidStd = vidStd;
    return NURVO_OK;
}

double MxProcessImpl::FrameRate() const
{
    for (const auto& r : m_Rows)
    {
        KyVidStdInfo info;
        if (r.second.m_VidStd.m_VidStd != -1 && NurvoGetVidStdInfo(r.second.m_VidStd, info) < 4096
            && info.m_FrameRate > 0)
            return info.m_FrameRate;
    }
    return 0.0;
}

NURVO_RESULT MxProcessImpl::GetMinEndToEndDelay(int& frames, double& ms)
{
    bool input = false, output = false;
    for (const auto& r : m_Rows)
    {
        input = input || r.second.m_Input != nullptr;
        output = output || !r.second.m_Outputs.empty();
    }
    frames = m_NumPhases + (input ? 3 : 0) + (output ? 2 : 0) + 1;
    const double rate = FrameRate();
    ms = rate > 0 ? 1000.0 * frames / rate : 0.0;
    return NURVO_OK;
}

NURVO_RESULT MxProcessImpl::GetDefEndToEndDelay(int& frames, double& ms)
{
    GetMinEndToEndDelay(frames, ms);
    frames += 1;
    const double rate = FrameRate();
    ms = rate > 0 ? 1000.0 * frames / rate : 0.0;
    return NURVO_OK;
}

NURVO_RESULT MxProcessImpl::SetEndToEndDelay(int frames)
{
    if (frames <= 1)
        return NURVO_E_INVALID_DELAY;
    m_EndToEndDelay = frames;
    return NURVO_OK;
}

NURVO_RESULT MxProcessImpl::SetThreadScheduling(const KyMxThreadScheduling& scheduling)
{
    m_Scheduling = scheduling;
    return NURVO_OK;
}
