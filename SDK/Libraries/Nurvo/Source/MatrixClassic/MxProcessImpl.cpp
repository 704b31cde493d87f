// The classic engine's configuration, start, stop and reset, its message
// queue and reference clock, and the profiling report.
#include "MatrixClassic/MxProcessImpl.h"

#include "Device/DeviceCodes.h"
#include "Device/IDevice.h"
#include "Matrix/MxRowConfig.h"
#include "MatrixMemoryless/MxProfilingReport.h"
#include "Util/MxVidStdPropsSdi.h"
#include "Xp/Xp.h"

#include <algorithm>
#include <cstdio>
#include <new>

namespace Zod1_0 {

namespace {

// Whether the standard is one of the 50 to 60 Hz codes with the B suffix. StartChecked prefers an
// output with such a standard as clock source and records the outcome in m_LevelBClock.
bool IsLevelB(const KyVideoStandard& vidStd)
{
    switch (vidStd.m_VidStd)
    {
    case NURVO_VIDSTD_2160P50B:
    case NURVO_VIDSTD_2160P59_94B:
    case NURVO_VIDSTD_2160P60B:
    case NURVO_VIDSTD_1080P50B:
    case NURVO_VIDSTD_1080P59_94B:
    case NURVO_VIDSTD_1080P60B:
        return true;
    default:
        return false;
    }
}

// Whether two standards run the same frame rate (both valid).
bool SameRate(int a, int b)
{
    // A rate of zero or below equals nothing, not even the same value, so two stages of unknown
    // rate count as a mismatch.
    return a > 0 && a == b;
}

} // namespace

// Creates all MaxStages stages of each kind up front. Attaching a row later only claims the next
// index, so m_NumInputs, m_NumEncoders and m_NumOutpDmas tell how many of them are in use, always
// from index 0 up.
MxProcessImpl::MxProcessImpl()
{
    for (int i = 0; i < MaxStages; i++)
    {
        m_PreProcs[i].reset(new MxPreProcess());
        m_PreProcs[i]->Init(this, i, m_Scheduling);
        m_PostProcs[i].reset(new MxPostProcess());
        m_PostProcs[i]->Init(this, i, m_Scheduling);
        m_OutpDmas[i].reset(new MxOutpDma());
        m_OutpDmas[i]->Init(this, i, m_Scheduling);
        m_PreData[i].Reset();
        m_PostData[i].Reset();
        m_OutpData[i].Reset();
    }
    m_UserProcess.Init(this, m_Scheduling.m_CbThreads);
    m_UserData.Reset();
    m_pMsgLock = Xp::Instance()->NewCritSec();
    // Results from 4096 up are failures throughout this class. A lock that cannot be initialised
    // is given up instead of being kept half made.
    if (m_pMsgLock != nullptr && m_pMsgLock->Init() >= 4096)
        MxCloseAndDelete(m_pMsgLock);
    m_pMsgEvent = MxNewAutoEvent();
}

MxProcessImpl::~MxProcessImpl()
{
    // Reset refuses while the engine is started, and its result is not looked at here, so Stop has
    // to come before destruction: the running engine needs the lock and the event deleted below.
    Reset();
    MxCloseAndDelete(m_pMsgLock);
    MxCloseAndDelete(m_pMsgEvent);
}

//-----------------------------------------------------------------------------
// Stages of the rows

MxPreProcess* MxProcessImpl::PreProcess(int row) const
{
    if (row < 0 || row >= MaxRows)
        return nullptr;
    // A row without an input has index -1 and yields null, just like a row number out of range;
    // callers have to check for it.
    const int i = m_Rows[row].m_InputIdx;
    return i >= 0 && i < MaxStages ? m_PreProcs[i].get() : nullptr;
}

MxPostProcess* MxProcessImpl::PostProcess(int row) const
{
    if (row < 0 || row >= MaxRows)
        return nullptr;
    const int i = m_Rows[row].m_EncodeIdx;
    return i >= 0 && i < MaxStages ? m_PostProcs[i].get() : nullptr;
}

std::vector<MxOutpDma*> MxProcessImpl::OutpDmaProcesses(int row) const
{
    std::vector<MxOutpDma*> stages;
    if (row < 0 || row >= MaxRows)
        return stages;
    for (int i : m_Rows[row].m_OutpDmaIdx)
        if (i >= 0 && i < MaxStages)
            stages.push_back(m_OutpDmas[i].get());
    return stages;
}

bool MxProcessImpl::IsBoardSupported(IDevice* device, int port)
{
    return MxIsBoardSupported(device, port);
}

bool MxProcessImpl::AreInputsEqual(const MxPortImpl* a, const MxPortImpl* b)
{
    // The same connectors with another standard, variant or link standard count as a different
    // input. Two null ports are not equal either.
    if (a == nullptr || b == nullptr || a->m_VidStd.m_VidStd != b->m_VidStd.m_VidStd ||
        a->m_VidStd.m_Variant != b->m_VidStd.m_Variant || a->m_LinkStd != b->m_LinkStd)
        return false;
    return a->SamePorts(*b);
}

int MxProcessImpl::RowOfInput(int input) const
{
    // Rows may share an input, and the lowest of them is returned. The argument must be a real
    // index, because -1 would match the first row that has no input.
    for (int r = 0; r < MaxRows; r++)
        if (m_Rows[r].m_InputIdx == input)
            return r;
    return -1;
}

int MxProcessImpl::RowOfEncoder(int encoder) const
{
    // At most one row matches a real index, because AttachRowToOutput gives each encode stage to a
    // single row.
    for (int r = 0; r < MaxRows; r++)
        if (m_Rows[r].m_EncodeIdx == encoder)
            return r;
    return -1;
}

//-----------------------------------------------------------------------------
// Configuration

NURVO_RESULT MxProcessImpl::AddMatrixCbFunc(KyMxCallback callback, void* context)
{
    if (m_Started)
        return NURVO_E_STARTED;
    return m_UserProcess.AddCallback(callback, context);
}

std::unique_ptr<MxPortImpl> MxProcessImpl::CheckPorts(const MxPortImpl& port, bool isInput,
                                                      NURVO_RESULT& result) const
{
    // Works on an expanded copy and leaves the caller's port set untouched. The caller gets either
    // a copy that passed every check or null with the reason in result, so testing the pointer is
    // enough.
    std::unique_ptr<MxPortImpl> expanded;
    if (port.m_PhysPorts.empty())
    {
        result = NURVO_E_NOT_ATTACHED;
        return expanded;
    }
    expanded.reset(port.Expand());
    result = NURVO_OK;
    // Only a set that expands to a single port may leave the standard at -1; two or more need it
    // given.
    if (expanded->m_PhysPorts.size() >= 2 && expanded->m_VidStd.m_VidStd == -1)
        result = NURVO_E_NO_VIDSTD;
    // The loop condition also covers the missing standard found above, so the first failure is the
    // one reported.
    for (size_t i = 0; i < expanded->m_PhysPorts.size() && result < 4096; i++)
    {
        const PhysPort& p = expanded->m_PhysPorts[i];
        if (p.m_pDevice == nullptr)
            result = NURVO_E_NOT_ATTACHED;
        else if (p.m_Port < 1 || p.m_Port > p.m_pDevice->NumPorts())
            result = NURVO_E_INVALID_PORT;
        else
        {
            // Port numbers count from 1 but capabilities from 0: port 1 asks for index 0. The
            // range check before this keeps the index within the device.
            const KyCaps caps = p.m_pDevice->PortCaps(p.m_Port - 1);
            if ((caps & KyCaps(DeviceCodes::CAP_MATRIX2)) == 0)
                result = NURVO_E_NOT_SUPPORTED;
            else if (isInput && (caps & KyCaps(DeviceCodes::CAP_INPUT)) == 0)
                result = NURVO_E_NO_KY_INPUT;
            else if (!isInput && (caps & KyCaps(DeviceCodes::CAP_OUTPUT)) == 0)
                result = NURVO_E_NO_KY_OUTPUT;
        }
    }
    // The check of the set as a whole comes last, when each port is known to have a device, a
    // valid number and the needed direction.
    if (result < 4096)
        result = expanded->Validate(isInput);
    if (result >= 4096)
        expanded.reset();
    return expanded;
}

NURVO_RESULT MxProcessImpl::AttachRowToInput(int row, const MxPortImpl& port)
{
    if (m_Started)
        return NURVO_E_STARTED;
    if (row < 0 || row >= MaxRows)
        return NURVO_E_INVALID_ROW;
    MxProcessImplRowData& r = m_Rows[row];
    if (r.m_InputIdx >= 0)
        return NURVO_E_ATTACHED;
    // A row's ports come before its configuration. Once it has one, no port can be attached until
    // Reset has released it.
    if (r.m_pConfig != nullptr)
        return NURVO_E_CONFIG;
    NURVO_RESULT result = NURVO_OK;
    std::unique_ptr<MxPortImpl> expanded = CheckPorts(port, true, result);
    if (expanded == nullptr)
        return result;
    // Rows that read the same ports share one input stage, so a second row on them gets the
    // existing index and no new stage is claimed. The comparison uses the expanded set, the form
    // in which the stage was attached.
    for (int i = 0; i < m_NumInputs; i++)
        if (m_PreProcs[i]->SamePorts(*expanded))
        {
            r.m_InputIdx = i;
            return NURVO_OK;
        }
    if (m_NumInputs >= MaxStages)
        return NURVO_E_NOT_SUPPORTED;
    result = m_PreProcs[m_NumInputs]->Attach(*expanded, -1);
    if (result >= 4096)
        return result;
    // The index is claimed only after the attachment succeeded. After a failure the count is
    // unchanged, and the next attempt uses the same stage again.
    r.m_InputIdx = m_NumInputs++;
    return NURVO_OK;
}

NURVO_RESULT MxProcessImpl::AttachRowToOutput(int row, const MxPortImpl& port, int delay)
{
    if (m_Started)
        return NURVO_E_STARTED;
    if (row < 0 || row >= MaxRows)
        return NURVO_E_INVALID_ROW;
    MxProcessImplRowData& r = m_Rows[row];
    if (r.m_pConfig != nullptr)
        return NURVO_E_CONFIG;
    NURVO_RESULT result = NURVO_OK;
    std::unique_ptr<MxPortImpl> expanded = CheckPorts(port, false, result);
    if (expanded == nullptr)
        return result;
    if (m_NumOutpDmas >= MaxStages)
        return NURVO_E_NOT_SUPPORTED;
    const int o = m_NumOutpDmas;
    // The last argument is the output's place within its row: 0 for the first one attached, 1 for
    // the second.
    result = m_OutpDmas[o]->Attach(*expanded, -1, static_cast<int>(r.m_OutpDmaIdx.size()));
    if (result >= 4096)
        return result;
    // The first output of a row claims an encode stage and later ones share it. A row given
    // outputs 0 and 1 has one encoder whose m_OutpDmaIdx is {0, 1}. The encoder count needs no
    // limit of its own, since each encoder comes with at least one output and so cannot exceed
    // m_NumOutpDmas.
    if (r.m_EncodeIdx < 0)
        r.m_EncodeIdx = m_NumEncoders++;
    r.m_OutpDmaIdx.push_back(o);
    m_PostData[r.m_EncodeIdx].m_OutpDmaIdx.push_back(o);
    m_OutpData[o].m_OutputDelay = delay;
    m_NumOutpDmas++;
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
    if (row < 0 || row >= MaxRows)
        return NURVO_E_INVALID_ROW;
    MxProcessImplRowData& r = m_Rows[row];
    // Needs an input or an output first; together with the refusal in the attach methods this
    // fixes the order as ports, then configuration.
    if (r.m_InputIdx < 0 && r.m_OutpDmaIdx.empty())
        return NURVO_E_NOT_ATTACHED;
    // A repeated call replaces the configuration, so the row's reference on the old one is given
    // back before the pointer is overwritten.
    if (r.m_pConfig != nullptr)
        r.m_pConfig->Release();
    r.m_pConfig = new MxRowConfig(config);
    return NURVO_OK;
}

NURVO_RESULT MxProcessImpl::SetVidStd(int row, const KyVideoStandard& vidStd)
{
    if (m_Started)
        return NURVO_E_STARTED;
    if (row < 0 || row >= MaxRows)
        return NURVO_E_INVALID_ROW;
    MxProcessImplRowData& r = m_Rows[row];
    // The standard goes to the row's input and to all its outputs, since StartChecked demands that
    // they agree. An input shared with other rows changes for those rows too.
    if (r.m_InputIdx >= 0)
    {
        const NURVO_RESULT result = m_PreProcs[r.m_InputIdx]->SetVidStd(vidStd);
        if (result >= 4096)
            return result;
    }
    else if (r.m_OutpDmaIdx.empty())
        return NURVO_E_NOT_ATTACHED;
    for (int o : r.m_OutpDmaIdx)
    {
        const NURVO_RESULT result = m_OutpDmas[o]->SetVidStd(vidStd);
        if (result >= 4096)
            return result;
    }
    return NURVO_OK;
}

NURVO_RESULT MxProcessImpl::GetMinEndToEndDelay(int& frames, double& ms)
{
    // The phases, three frames if there are inputs, two if there are outputs, and one more. One
    // phase with both gives 1 + 3 + 2 + 1 = 7 frames.
    frames = m_NumPhases + (m_NumInputs > 0 ? 3 : 0) + (m_NumEncoders > 0 ? 2 : 0) + 1;
    // In milliseconds of the first standard known (0 without one).
    int rate = -1;
    // The search ends at the first positive rate, inputs before outputs. Which stage supplies it
    // makes no difference once started, because all stages must then run at one rate.
    for (int i = 0; i < m_NumInputs && rate <= 0; i++)
        rate = MxUtility::VidStd2FrameRate(m_PreProcs[i]->GetVidStd());
    for (int o = 0; o < m_NumOutpDmas && rate <= 0; o++)
        rate = MxUtility::VidStd2FrameRate(m_OutpDmas[o]->GetVidStd());
    // The rate is in hundredths of a frame per second, hence 100000 and not 1000: 7 frames at rate
    // 5000 are 100000 * 7 / 5000 = 140 ms.
    ms = rate > 0 ? 100000.0 * frames / rate : 0.0;
    return NURVO_OK;
}

NURVO_RESULT MxProcessImpl::GetDefEndToEndDelay(int& frames, double& ms)
{
    const NURVO_RESULT result = GetMinEndToEndDelay(frames, ms);
    if (result >= 4096)
        return result;
    // One frame more than the minimum. The time is scaled while frames still holds the old count:
    // 140 ms for 7 frames becomes 140 * 8 / 7 = 160 ms for 8.
    ms = frames > 0 ? ms * (frames + 1) / frames : 0.0;
    frames += 1;
    return NURVO_OK;
}

NURVO_RESULT MxProcessImpl::SetEndToEndDelay(int frames)
{
    // Only a coarse limit, since the real minimum depends on phases and stages that may still
    // change. StartChecked compares the stored value with that minimum.
    if (frames <= 1)
        return NURVO_E_INVALID_DELAY;
    m_EndToEndDelay = frames;
    return NURVO_OK;
}

NURVO_RESULT MxProcessImpl::SetThreadScheduling(const KyMxThreadScheduling& scheduling)
{
    // Only stored here. StartStages hands it to the stages and the callback process, and
    // NumWorkers takes its counts from it.
    m_Scheduling = scheduling;
    return NURVO_OK;
}

int MxProcessImpl::NumWorkers(const KyVideoStandard& vidStd) const
{
    // The number of processing CPUs in the affinity list, at most 8, decides how many workers a
    // stage gets: with 12 CPUs listed a 2160p stage gets 8.
    const int s = static_cast<int>(std::min<size_t>(m_Scheduling.m_ProcThreads.m_CpuAffinity.size(), 8));
    const int code = vidStd.m_VidStd;
    // The ranges rely on the numeric order of the standard codes; a code inserted between their
    // ends falls into the class. Without an affinity list 2160p takes 3 workers.
    if ((code >= NURVO_VIDSTD_2160P50 && code <= NURVO_VIDSTD_2160P60B) ||
        (code >= NURVO_VIDSTD_2160P23_98 && code <= NURVO_VIDSTD_2160P30))
        return s == 0 ? 3 : s;
    // Two workers are the ceiling here, and a list with a single CPU lowers it to one. Standards
    // outside both classes run with one.
    if (code >= NURVO_VIDSTD_1080P50 && code <= NURVO_VIDSTD_1080P60B)
        return s == 0 ? 2 : std::min(s, 2);
    return 1;
}

//-----------------------------------------------------------------------------
// Start, stop, reset

NURVO_RESULT MxProcessImpl::Start()
{
    if (m_Started)
        return NURVO_E_STARTED;
    // An allocation failure anywhere in the start is turned into a result code here, so callers of
    // Start see no bad_alloc from it. Ordinary failures return through StartChecked and do their
    // own cleaning up.
    try
    {
        return StartChecked();
    }
    catch (const std::bad_alloc&)
    {
    }
    // Nothing of the start stays: its threads and stages, its frames.
    if (m_pControlThread != nullptr)
    {
        // StartStages sets m_Started only after the new control thread has been named and
        // scheduled. If memory ran out in between, the thread runs while the flag is still false,
        // and Stop would refuse to end it.
        m_Started = true;
        Stop();
    }
    StopStages();
    for (int i = 0; i < MaxStages; i++)
    {
        // Step 5 or 12 may have filled some caches before the failure, so all are emptied, whether
        // their stage is in use or not.
        m_PreData[i].m_Cache.ClearRows();
        m_PreData[i].m_Cache.DeleteCollections();
        m_Rows[i].m_Cache.ClearRows();
        m_Rows[i].m_Cache.DeleteCollections();
    }
    m_Started = false;
    return NURVO_E_OUT_OF_MEM;
}

NURVO_RESULT MxProcessImpl::StartChecked()
{
    // 1, 2: the rows in use, the caches emptied.
    m_NumRows = 0;
    // The highest row in use decides the count, so gaps are included: with rows 0 and 2 attached
    // m_NumRows is 3, and step 5 then refuses the start because row 1 has no configuration.
    for (int r = 0; r < MaxRows; r++)
        if (m_Rows[r].InUse())
            m_NumRows = r + 1;
    // One loop serves both arrays, so m_Rows must have at least MaxStages entries. The caches are
    // emptied before anything can fail, and rows added by an earlier start do not pile up.
    for (int i = 0; i < MaxStages; i++)
    {
        m_PreData[i].m_Cache.ClearRows();
        m_PreData[i].m_Cache.DeleteCollections();
        m_Rows[i].m_Cache.ClearRows();
        m_Rows[i].m_Cache.DeleteCollections();
    }
    if (m_NumRows == 0)
        return NURVO_E_NOT_ATTACHED;
    // 3: inputs.
    int rate = -1;
    for (int i = 0; i < m_NumInputs; i++)
    {
        MxPreProcData& d = m_PreData[i];
        // Assumed until step 12 finds a row that also sends this input to an output.
        d.m_InputOnly = true;
        d.m_Cache.DeleteCollections();
        d.m_Cache.SetGeneration(0);
        d.m_Cache.m_Kind = MX_FRAMEBUF_INPUT;
        d.m_HwQueue.clear();
        d.m_CurBufIdx = 0;
        d.m_NextBufIdx = 0;
        d.m_LastDmaWasRepeat = false;
        d.m_Recovery = false;
        d.m_Resync = false;
        d.m_State = MX_INPUT_RUNNING;
        d.m_Repeat = false;
        // Must come before the frame properties and the rate are asked for, as both depend on the
        // standard settled here.
        NURVO_RESULT result = m_PreProcs[i]->InitVidStd();
        if (result >= 4096)
            return result;
        d.m_LevelB = m_PreProcs[i]->GetFrameProps().Is3gLevelB();
        d.m_LevelBField = d.m_LevelB ? 1 : 0;
        const int inputRate = MxUtility::VidStd2FrameRate(m_PreProcs[i]->GetVidStd());
        // The first input sets the rate that every other input and every output has to match.
        if (i == 0)
            rate = inputRate;
        else if (!SameRate(inputRate, rate))
            return NURVO_E_FRAMERATE_MISMATCH;
    }
    // 4: outputs.
    for (int o = 0; o < m_NumOutpDmas; o++)
    {
        const NURVO_RESULT result = m_OutpDmas[o]->InitVidStd();
        if (result >= 4096)
            return result;
        const int outputRate = MxUtility::VidStd2FrameRate(m_OutpDmas[o]->GetVidStd());
        // Without inputs the first output sets the rate instead. With inputs even output 0 is
        // compared.
        if (m_NumInputs == 0 && o == 0)
            rate = outputRate;
        else if (!SameRate(outputRate, rate))
            return NURVO_E_FRAMERATE_MISMATCH;
    }
    // 5: rows.
    for (int r = 0; r < m_NumRows; r++)
    {
        MxProcessImplRowData& row = m_Rows[r];
        if (row.m_pConfig == nullptr)
            return NURVO_E_CONFIG;
        if (row.m_InputIdx < 0 && row.m_OutpDmaIdx.empty())
            return NURVO_E_NOT_ATTACHED;
        // A row without an input has no input cache to draw frames from, so it gets one of its
        // own, laid out for the standard of its first output. The comparison with an input below
        // does not apply to it.
        if (row.m_InputIdx < 0)
        {
            const MxOutpDma& first = *m_OutpDmas[row.m_OutpDmaIdx[0]];
            row.m_Cache.SetGeneration(0);
            row.m_Cache.m_Kind = MX_FRAMEBUF_OUTPUT;
            row.m_Cache.AddRow(row.m_pConfig, r);
            row.m_Cache.m_VidStd = first.GetVidStd();
            row.m_Cache.m_LinkStd = first.GetLinkStd();
            continue;
        }
        const MxPreProcess& input = *m_PreProcs[row.m_InputIdx];
        for (int o : row.m_OutpDmaIdx)
        {
            const MxOutpDma& out = *m_OutpDmas[o];
            // Equal rates are not enough here. A 1080p50 input with a 2160p50 output passes step 4
            // but is refused now, because the row's frames are used for both directions.
            if (out.GetVidStd().m_VidStd != input.GetVidStd().m_VidStd ||
                out.GetVidStd().m_Variant != input.GetVidStd().m_Variant || out.GetLinkStd() != input.GetLinkStd())
                return NURVO_E_INVALID_VIDSTD;
        }
    }
    // 6: the row configurations against their stages.
    for (int r = 0; r < m_NumRows; r++)
    {
        MxProcessImplRowData& row = m_Rows[r];
        // The history a row may ask: what the memoryless engine holds too.
        const NURVO_RESULT history = row.m_pConfig->ValidateHistory(r);
        if (history >= 4096)
            return history;
        for (int o : row.m_OutpDmaIdx)
        {
            const NURVO_RESULT result = m_OutpDmas[o]->ValidateRowConfig(*row.m_pConfig);
            if (result >= 4096)
                return result;
        }
        if (row.m_InputIdx >= 0)
        {
            const NURVO_RESULT result = m_PreProcs[row.m_InputIdx]->ValidateRowConfig(*row.m_pConfig);
            if (result >= 4096)
                return result;
        }
        // A frame marked valid has a buffer for each part in use.
        MxVidStdPropsSdi props;
        // The input's standard serves for a row with both directions, since step 5 has shown that
        // its outputs have the same one. Otherwise step 5 guarantees that a first output exists.
        if (row.m_InputIdx >= 0)
            props.Init(m_PreProcs[row.m_InputIdx]->GetVidStd(), m_PreProcs[row.m_InputIdx]->GetLinkStd());
        else
            props.Init(m_OutpDmas[row.m_OutpDmaIdx[0]]->GetVidStd(), m_OutpDmas[row.m_OutpDmaIdx[0]]->GetLinkStd());
        const NURVO_RESULT lines = row.m_pConfig->ValidateLines(r, props);
        if (lines >= 4096)
            return lines;
    }
    // 7, 8: delay and depth.
    int minDelay = 0;
    int defDelay = 0;
    double ms = 0;
    NURVO_RESULT result = GetMinEndToEndDelay(minDelay, ms);
    if (result < 4096)
        result = GetDefEndToEndDelay(defDelay, ms);
    if (result >= 4096)
        return result;
    // -1 means that no delay was chosen. The default is stored, so a further start without Reset
    // treats it like a chosen delay and checks it against the minimum of that time.
    if (m_EndToEndDelay == -1)
        m_EndToEndDelay = defDelay;
    else if (m_EndToEndDelay < minDelay)
        return NURVO_E_INVALID_DELAY;
    // Frames in the callback and output part only: one phase with outputs gives 1 + 2 = 3.
    m_Depth = m_NumPhases + (m_NumEncoders > 0 ? 2 : 0);
    // 9: the clock source.
    m_LevelBClock = false;
    m_ClockOutput = -1;
    m_ClockInput = -1;
    KyVideoStandard clockStd;
    int64_t frequency = 0;
    // An output is preferred as clock whenever there is one; an input serves only a process
    // without outputs. ReadRefClk looks at the two indices in the same order.
    if (m_NumOutpDmas > 0)
    {
        int chosen = 0;
        for (int o = 1; o < m_NumOutpDmas; o++)
        {
            const bool candidateB = IsLevelB(m_OutpDmas[o]->GetVidStd());
            const bool chosenB = IsLevelB(m_OutpDmas[chosen]->GetVidStd());
            // A level-B output wins over others whatever their priority; among equals the higher
            // priority wins, and a tie keeps the lower index. With priority 5 on a plain output
            // and 3 on a level-B one, the level-B output is chosen.
            if ((candidateB && !chosenB) ||
                (candidateB == chosenB && m_OutpDmas[o]->GetClockPrio() > m_OutpDmas[chosen]->GetClockPrio()))
                chosen = o;
        }
        // Every output is told, not just the chosen one, so that a choice from an earlier start
        // does not linger.
        for (int o = 0; o < m_NumOutpDmas; o++)
            m_OutpDmas[o]->SetIsClockSource(o == chosen);
        m_OutpDmas[chosen]->GetRefClkFreq(frequency);
        m_ClockOutput = chosen;
        clockStd = m_OutpDmas[chosen]->GetVidStd();
        m_LevelBClock = IsLevelB(clockStd);
    }
    else
    {
        int chosen = 0;
        // Inputs are compared by priority alone, and a tie again keeps the lower index.
        // m_LevelBClock stays false with an input clock.
        for (int i = 1; i < m_NumInputs; i++)
            if (m_PreProcs[i]->GetClockPrio() > m_PreProcs[chosen]->GetClockPrio())
                chosen = i;
        m_PreProcs[chosen]->GetRefClkFreq(frequency);
        m_ClockInput = chosen;
        clockStd = m_PreProcs[chosen]->GetVidStd();
    }
    const int clockRate = MxUtility::VidStd2FrameRate(clockStd);
    // The rate is the divisor of the next step, so an unknown one has to end the start here.
    if (clockRate <= 0)
        return NURVO_E_INVALID_VIDSTD;
    // Reference-clock ticks per frame. The factor 100 in the dividend cancels the hundredths in
    // which the rate is counted.
    m_FramePeriod = RefClkTimes100 / clockRate;
    // 10: input timing.
    m_LinesTime20 = 0;
    m_InputHandlingTime = 0;
    if (m_NumInputs > 0)
    {
        const MxVidStdPropsSdi props(m_PreProcs[0]->GetVidStd(), m_PreProcs[0]->GetLinkStd());
        const int lines = props.m_FrameProps.NumLines();
        const int inputRate = MxUtility::VidStd2FrameRate(m_PreProcs[0]->GetVidStd());
        // The time of 20 lines of the first input, in clock ticks. Multiplying before dividing by
        // the lines keeps the precision: with 1125 lines it is 20/1125 of the frame period.
        // Without inputs it stays 0.
        if (lines > 0 && inputRate > 0)
            m_LinesTime20 = static_cast<int>((RefClkTimes100 / inputRate) * 20 / lines);
        m_InputHandlingTime = 540000;
    }
    // 11: the callback record.
    m_UserData.Reset();
    // 12: input buffer tables and caches.
    for (int i = 0; i < m_NumInputs; i++)
    {
        MxPreProcData& d = m_PreData[i];
        d.m_NumBufs = m_PreProcs[i]->GetBufNumFrames();
        // The table starts with every buffer free. A negative buffer count becomes an empty table;
        // cast directly it would ask for an enormous one.
        d.m_BufIdxUsed.assign(static_cast<size_t>(std::max(d.m_NumBufs, 0)), MX_BUF_FREE);
        d.m_BufType = MX_FRAMEBUF_INPUT;
        for (int r = 0; r < m_NumRows; r++)
        {
            MxProcessImplRowData& row = m_Rows[r];
            if (row.m_InputIdx != i)
                continue;
            if (!row.m_OutpDmaIdx.empty())
            {
                // One row with an output is enough to make the whole input's buffers serve both
                // directions, including those used by rows that only read it.
                d.m_Cache.m_Kind = MX_FRAMEBUF_INPUT_OUTPUT;
                d.m_BufType = MX_FRAMEBUF_INPUT_OUTPUT;
                d.m_InputOnly = false;
            }
            // Every row that shares the input joins the same cache, each with its own
            // configuration and row number.
            d.m_Cache.AddRow(row.m_pConfig, r);
            d.m_Cache.m_VidStd = m_PreProcs[i]->GetVidStd();
            d.m_Cache.m_LinkStd = m_PreProcs[i]->GetLinkStd();
        }
    }
    // 13: output buffer tables; an output needs a buffer for the black
    // frame and two to alternate between (with two, the one it plays would
    // never be free again).
    for (int o = 0; o < m_NumOutpDmas; o++)
    {
        MxOutpDmaData& d = m_OutpData[o];
        d.m_NumBufs = m_OutpDmas[o]->GetBufNumFrames();
        d.m_BufIdxUsed.assign(static_cast<size_t>(std::max(d.m_NumBufs, 0)), MX_BUF_FREE);
        d.m_PlayingBuf = -1;
        d.m_NextBuf = -1;
        d.m_OnAir.clear();
        if (d.m_NumBufs < 3)
            return NURVO_E_NOT_SUPPORTED;
    }
    return StartStages();
}

NURVO_RESULT MxProcessImpl::StartStages()
{
    // Must come before the first stage starts. Running stages post messages at once, and clearing
    // the queue later would lose them.
    ResetControlState();
    NURVO_RESULT result = NURVO_OK;
    // 14: inputs.
    for (int i = 0; i < m_NumInputs && result < 4096; i++)
    {
        // The input is told how many rows read it: with rows 0 and 2 on the same ports it starts
        // with 2.
        int rows = 0;
        for (int r = 0; r < m_NumRows; r++)
            rows += m_Rows[r].m_InputIdx == i ? 1 : 0;
        m_PreProcs[i]->SetScheduling(m_Scheduling);
        m_PreProcs[i]->SetDmaProfile(&m_PreData[i].m_DmaProfile);
        result = m_PreProcs[i]->Start(rows, NumWorkers(m_PreProcs[i]->GetVidStd()));
    }
    // 15: encode stages, with the workers of their row's first output.
    for (int j = 0; j < m_NumEncoders && result < 4096; j++)
    {
        // An encoder has no standard of its own, so its worker count follows the output it feeds
        // first.
        const int r = RowOfEncoder(j);
        int workers = 1;
        if (r >= 0 && !m_Rows[r].m_OutpDmaIdx.empty())
            workers = NumWorkers(m_OutpDmas[m_Rows[r].m_OutpDmaIdx[0]]->GetVidStd());
        m_PostProcs[j]->SetScheduling(m_Scheduling);
        result = m_PostProcs[j]->Start(workers);
    }
    // 16: outputs, each playing its black frame in its highest buffer.
    for (int r = 0; r < m_NumRows && result < 4096; r++)
    {
        const MxProcessImplRowData& row = m_Rows[r];
        std::vector<std::pair<unsigned, unsigned>> vpids;
        bool noVpid = false;
        // The row's own identifiers are gathered once and then go to each of its outputs. For
        // other kinds of auxiliary data, or with it disabled, the list stays empty and insertion
        // is not suppressed.
        if (row.m_pConfig->m_AuxDataEnable && row.m_pConfig->m_AuxData.m_Type == 0)
        {
            for (const std::pair<int, int>& v : row.m_pConfig->m_AuxData.m_Vpids)
                vpids.emplace_back(static_cast<unsigned>(v.first), static_cast<unsigned>(v.second));
            noVpid = row.m_pConfig->m_AuxData.m_NoVpidInsert;
        }
        for (size_t k = 0; k < row.m_OutpDmaIdx.size() && result < 4096; k++)
        {
            const int o = row.m_OutpDmaIdx[k];
            const int n = m_OutpData[o].m_NumBufs;
            m_OutpDmas[o]->SetScheduling(m_Scheduling);
            // The black frame must be in its buffer before Start plays it from there. With 4
            // buffers it takes index 3, leaving 0 to 2 for frames; step 13 has ensured that n is
            // at least 3.
            result = m_OutpDmas[o]->InitBlackFrame(n - 1);
            // A fresh copy for each output, so nothing that Start does to the list can reach the
            // next output.
            std::vector<std::pair<unsigned, unsigned>> pairs = vpids;
            if (result < 4096)
                result = m_OutpDmas[o]->Start(n - 1, pairs, noVpid);
        }
    }
    // 17: callbacks.
    if (result < 4096)
    {
        // Initialised again because the scheduling may have been changed since the constructor did
        // it.
        m_UserProcess.Init(this, m_Scheduling.m_CbThreads);
        result = m_UserProcess.Start(m_NumPhases);
    }
    // 18: the control thread.
    if (result < 4096)
    {
        // The control thread comes last, when all stages are up. What they report until then waits
        // in m_Msgs.
        IXpThread* thread = NewEngineThread();
        result = thread == nullptr ? NURVO_E_OUT_OF_MEM : thread->Create(&MxProcessImpl::ControlThreadStart, this);
        if (result < 4096)
        {
            // Set only for a thread that was really created: Start and Stop take a non-null
            // pointer as a thread to be ended and waited for.
            m_pControlThread = thread;
            thread->SetName("MX Control thread");
            thread->SetPriority(m_Scheduling.m_IoThreads.m_Policy, m_Scheduling.m_IoThreads.m_Priority);
            if (!m_Scheduling.m_IoThreads.m_CpuAffinity.empty())
                thread->SetAffinity(m_Scheduling.m_IoThreads.m_CpuAffinity);
            m_Started = true;
            return NURVO_OK;
        }
        // Reached only if creation failed; deleting null is harmless when there was no thread
        // object at all.
        delete thread;
    }
    // 19: every stage started is stopped, so that no engine thread outlives
    // the failure.
    StopStages();
    return result;
}

void MxProcessImpl::StopStages()
{
    // Also runs after a partial start, so Stop is called on stages that may never have been
    // started. The queue is cleared after them, since a stage can still post a completion while it
    // is stopping.
    for (int i = 0; i < m_NumInputs; i++)
        m_PreProcs[i]->Stop();
    for (int j = 0; j < m_NumEncoders; j++)
        m_PostProcs[j]->Stop();
    for (int o = 0; o < m_NumOutpDmas; o++)
        m_OutpDmas[o]->Stop();
    m_UserProcess.Stop();
    // The stopped stages' completions are of no use.
    CritSecAutoLock lock(m_pMsgLock);
    m_Msgs.clear();
}

NURVO_RESULT MxProcessImpl::Stop()
{
    if (!m_Started || m_pControlThread == nullptr)
        return NURVO_E_NOT_STARTED;
    ProcMsg stop;
    stop.m_Type = PROCMSG_STOP;
    // The stop request travels through the ordinary queue, behind the messages already waiting.
    // Stop then blocks until the control thread has ended, so that thread must not call it.
    NewMsg(stop);
    const NURVO_RESULT result = m_pControlThread->WaitFinished();
    // If the wait fails, the thread object and m_Started are kept: the engine still counts as
    // running and Stop can be tried again.
    if (result >= 4096)
        return result;
    MxCloseAndDelete(m_pControlThread);
    m_Started = false;
    return NURVO_OK;
}

void MxProcessImpl::ResetControlState()
{
    // Called only while no control thread exists, which is why these fields are written without a
    // lock. The queue has its own lock, as messages may be posted from any thread.
    m_FastRecovery = false;
    m_RefFrame = 0;
    m_ZodTime = 0;
    m_FrameNoOffset = 0;
    m_FirstFrame = 0;
    m_ClockSeen = false;
    m_LastRefClk = 0;
    CritSecAutoLock lock(m_pMsgLock);
    m_Msgs.clear();
}

NURVO_RESULT MxProcessImpl::Reset()
{
    if (m_Started)
        return NURVO_E_STARTED;
    // -1 marks the delay as not chosen, so the next start takes the default.
    m_EndToEndDelay = -1;
    m_NumPhases = 1;
    m_NumRows = 0;
    m_NumInputs = 0;
    m_NumEncoders = 0;
    m_NumOutpDmas = 0;
    m_UserProcess.Reset();
    m_UserData.Reset();
    // Goes through all stages, not just those in use, because the counts have already been
    // cleared. Each stage is stopped before its settings and its record are reset.
    for (int i = 0; i < MaxStages; i++)
    {
        m_PreProcs[i]->Stop();
        m_PreProcs[i]->Reset();
        m_PostProcs[i]->Stop();
        m_OutpDmas[i]->Stop();
        m_OutpDmas[i]->Reset();
        // Releases the row's configuration, which also allows ports to be attached to the row
        // again.
        m_Rows[i].Reset();
        m_PreData[i].Reset();
        m_PostData[i].Reset();
        m_OutpData[i].Reset();
    }
    ResetControlState();
    m_Scheduling = KyMxThreadScheduling();
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// Messages and clock

NURVO_RESULT MxProcessImpl::NewMsg(const ProcMsg& msg)
{
    {
        // The lock ends with this block, before the event is set, so the woken thread does not run
        // straight into it. Several messages may be posted before the waiter wakes from one
        // signal, so it has to take more than one message per wake-up.
        CritSecAutoLock lock(m_pMsgLock);
        m_Msgs.push_back(msg);
    }
    if (m_pMsgEvent != nullptr)
        m_pMsgEvent->Set();
    return NURVO_OK;
}

IXpThread* MxProcessImpl::NewEngineThread()
{
    return Xp::Instance()->NewThread();
}

int64_t MxProcessImpl::ReadRefClk()
{
    uint64_t count = 0;
    NURVO_RESULT result = NURVO_E_NOT_INITIALIZED;
    if (m_ClockOutput >= 0)
        result = m_OutpDmas[m_ClockOutput]->GetRefClkCnt(count);
    else if (m_ClockInput >= 0)
        result = m_PreProcs[m_ClockInput]->GetRefClkCnt(count);
    // A failed read returns the last count that was read, so the clock seems to stand still and
    // does not jump to 0. Before the first good read after ResetControlState the value is 0.
    if (result < 4096)
        m_LastRefClk = static_cast<int64_t>(count);
    return m_LastRefClk;
}

//-----------------------------------------------------------------------------
// Profiling report

void MxProcessImpl::PrintProfilingRow(int row)
{
    using MxProfilingReport::PrintEntry;
    const MxProfilingReport::Layout& layout = MxProfilingReport::ClassicLayout();
    char label[16];
    // Rows are shown counting from 1, unlike the phases in PrintProfilingInfo, which count from 0.
    std::snprintf(label, sizeof(label), "%d", row + 1);
    const MxProcessImplRowData& r = m_Rows[row];
    if (r.m_InputIdx >= 0)
    {
        // An input shared by several rows is printed under each of them with the same figures, so
        // these lines must not be added up over the rows.
        PrintEntry(stdout, label, "IN-DMA", m_PreData[r.m_InputIdx].m_DmaProfile, layout);
        for (const MxProfile& p : m_PreProcs[r.m_InputIdx]->DmaProfiles())
            PrintEntry(stdout, "", "- DMA  ", p, layout);
        PrintEntry(stdout, label, "DECODE", m_PreData[r.m_InputIdx].m_DecodeProfile, layout);
    }
    if (r.m_EncodeIdx >= 0)
    {
        PrintEntry(stdout, label, "ENCODE", m_PostData[r.m_EncodeIdx].m_Profile, layout);
        // Encode and output times are separate entries: one for the row's encoder, then one for
        // each output it feeds, followed by that output's DMA profiles.
        for (int o : r.m_OutpDmaIdx)
        {
            PrintEntry(stdout, label, "OUT-DMA", m_OutpData[o].m_Profile, layout);
            for (const MxProfile& p : m_OutpDmas[o]->DmaProfiles())
                PrintEntry(stdout, "", "- DMA  ", p, layout);
        }
    }
}

NURVO_RESULT MxProcessImpl::PrintProfilingInfo()
{
    const MxProfilingReport::Layout& layout = MxProfilingReport::ClassicLayout();
    MxProfilingReport::PrintHeader(stdout, m_NumRows, m_NumPhases, m_EndToEndDelay, layout);
    for (int r = 0; r < m_NumRows; r++)
    {
        PrintProfilingRow(r);
        std::printf("\n");
    }
    // The second limit keeps the index inside m_Profiles, which has MaxPhases entries, whatever
    // number of phases was set.
    for (int p = 0; p < m_NumPhases && p < MaxPhases; p++)
    {
        char name[16];
        std::snprintf(name, sizeof(name), "PHASE-%d", p);
        MxProfilingReport::PrintEntry(stdout, "-", name, m_UserData.m_Profiles[p], layout);
    }
    std::printf("\n");
    MxProfilingReport::PrintFooter(stdout, layout);
    // Pushes the finished report out at once, since standard output may be buffered when it is not
    // a terminal.
    std::fflush(stdout);
    return NURVO_OK;
}

} // namespace Zod1_0
