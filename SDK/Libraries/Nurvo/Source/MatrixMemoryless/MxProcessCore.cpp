/*
 * Drives a matrix process: rows are attached to input and output stages and configured, then a
 * start builds their frame caches and threads. While it runs, events from the stages and the
 * callbacks become messages that one loop handles in turn, so the handlers share the queues, the
 * reference frame and the fast-recovery state. Frames wait in one queue per row until every row
 * has one, go to the callbacks together and then on to the output stages. When an output reports a
 * black or late frame, pre-initialised frames bypass the callbacks until the loop schedules a
 * return. Frames are reference counted, and each queue or history holds its own reference.
 */
#include "MatrixMemoryless/MxProcessCore.h"

#include "Device/IDevice.h"
#include "MatrixMemoryless/MxPostProcess.h"
#include "MatrixMemoryless/MxPreProcess.h"

#include <algorithm>
#include <cstdio>
#include <new>

// Expands to a use of m_LogLevel, so it works only where that member is in scope, as in the
// methods of MxProcess.
#define MXPROC_LOG(level, ...) \
    MxUtility::Instance()->Log(m_LogLevel, LogLevel(level), "MxProcess", __LINE__, __VA_ARGS__)

namespace {

// What the loop expects to hold: the messages of several frame times of
// 16 rows and 8 phases. Beyond it clock events replace one another; the
// other messages carry a frame of a row's cache, a phase's end or a stage's
// report, and wait.
constexpr size_t PROC_QUEUE_SIZE = 200;

// Attaches the row to the next stage slot; a stage left there by a failed
// attach is used again.
template <typename Stage, typename Make>
NURVO_RESULT AttachStage(Stage* (&stages)[MxProcess::MAX_ROWS], int& count, Make make, MxProcess* process, int row,
                         const MxPortImpl& port, int& index)
{
    if (count >= MxProcess::MAX_ROWS)
        return NURVO_E_OUT_OF_RESOURCES;
    Stage*& slot = stages[count];
    if (slot == nullptr)
        slot = make();
    if (slot == nullptr)
        return NURVO_E_OUT_OF_MEM;
    const NURVO_RESULT result = slot->Attach(process, row, port);
    // Results of 4096 and above are failures, lower ones let the work go on; the whole file tests
    // results this way. On failure neither count nor index changes, so the row stays unattached
    // and the slot keeps its stage for the next try.
    if (result >= 4096)
        return result;
    index = count++;
    return NURVO_OK;
}

// The first port of a that b carries too: the same port of a device of the
// same serial number; 0 when none. Ports without a device share nothing.
int SharedPort(const MxPortImpl& a, const MxPortImpl& b)
{
    // Both device pointers are checked before Serial is called. Comparing serial numbers as well
    // as pointers finds the same hardware behind two device objects.
    for (const PhysPort& p : a.m_PhysPorts)
        for (const PhysPort& q : b.m_PhysPorts)
            if (p.m_Port == q.m_Port && p.m_pDevice != nullptr && q.m_pDevice != nullptr &&
                (p.m_pDevice == q.m_pDevice || p.m_pDevice->Serial() == q.m_pDevice->Serial()))
                return p.m_Port;
    return 0;
}

} // namespace

//-----------------------------------------------------------------------------
// MxProcess::ProcMsg

MxProcess::ProcMsg::~ProcMsg()
{
    // A message owns one reference to its frame. A message that is destroyed unhandled, for
    // instance when the queue is flushed, therefore still gives its frame back.
    if (m_pFrame != nullptr)
        m_pFrame->Release();
}

bool MxProcess::ProcMsg::Replaces(const ThreadMessage& queued) const
{
    // The reference frame ends at the later clock event.
    return m_MsgType == ZOD_CLOCK && queued.m_MsgClass == m_MsgClass && queued.m_MsgType == ZOD_CLOCK;
}

//-----------------------------------------------------------------------------
// Construction, reset

MxProcess::MxProcess()
    : MxThreadWithMsgLoop(
          "MX Proc", [this](ThreadMessage& msg) { OnMsg(static_cast<ProcMsg&>(msg)); }, PROC_QUEUE_SIZE),
      m_UserProcess(this)
{
    // INT64_MIN stands for a row that has not reported yet. Frame numbers can be zero or negative,
    // so neither 0 nor -1 would do as the marker.
    std::fill(std::begin(m_LastReport), std::end(m_LastReport), INT64_MIN);
    std::fill(std::begin(m_ReportRef), std::end(m_ReportRef), INT64_MIN);
    std::fill(std::begin(m_RegularFrom), std::end(m_RegularFrom), INT64_MIN);
}

MxProcess::~MxProcess()
{
    // Normally stopped by the public process already; nothing may run while
    // the members go.
    if (m_State != 0)
    {
        Stop_Threads();
        Stop_Cleanup();
    }
    // Reset deletes the stages, so it must come after the threads have stopped. The flush follows
    // while the members still exist, because queued messages may hold frame references.
    Reset();
    FlushMessages();
}

void MxProcess::ReleaseAll(std::deque<MxFrame*>& frames)
{
    for (MxFrame* frame : frames)
        frame->Release();
    frames.clear();
}

// Gives back every reference held in m_UserData: the current and history frames of each phase, the
// row queues and the row histories. It also clears the busy flags, so no callback may be running;
// the callers are the reset, the start before its threads exist and the cleanup after they
// stopped.
void MxProcess::DropFrames(bool clearProfiles)
{
    MxUserProcData& u = m_UserData;
    for (int p = 0; p < MAX_PHASES; p++)
    {
        u.m_Busy[p] = false;
        u.m_FrameInFlight[p] = 0;
        for (KyMxRowData& row : u.m_CbData[p].m_Rows)
        {
            if (row.m_CurFrame != nullptr)
                static_cast<MxFrame*>(row.m_CurFrame)->Release();
            for (KyMxFrame* f : row.m_Hist)
                static_cast<MxFrame*>(f)->Release();
        }
        u.m_CbData[p].m_Rows.clear();
        if (clearProfiles)
        {
            u.m_CbProfiles[p].Clear();
            u.m_LastCbTime[p] = 0;
        }
    }
    for (int r = 0; r < MAX_ROWS; r++)
    {
        ReleaseAll(u.m_CbQueues[r]);
        ReleaseAll(u.m_Histories[r]);
    }
    // The next callback goes to phase 0 again, and with -1 as the last frame a first frame number
    // of 0 counts no skipped frames.
    u.m_NextPhase = 0;
    u.m_LastCbFrame = -1;
}

// Returns the object to its state before any row was attached. The stages are deleted here, so
// their threads must be down already. Indices of -1 mark a row as unattached, and a delay of -1
// lets the next start choose the default.
NURVO_RESULT MxProcess::Reset()
{
    m_NumRows = 0;
    m_NumInp = 0;
    m_NumOutp = 0;
    for (int i = 0; i < MAX_ROWS; i++)
    {
        // Most slots are empty.
        if (m_InpStages[i] != nullptr)
        {
            m_InpStages[i]->Reset();
            delete m_InpStages[i];
            m_InpStages[i] = nullptr;
        }
        if (m_OutpStages[i] != nullptr)
        {
            m_OutpStages[i]->Reset();
            delete m_OutpStages[i];
            m_OutpStages[i] = nullptr;
        }
        RowInfo& row = m_Rows[i];
        if (row.m_pConfig != nullptr)
            row.m_pConfig->Release();
        row.m_pConfig = nullptr;
        row.m_InpIndex = -1;
        row.m_OutpIndex = -1;
        row.m_SharedPort = 0;
    }
    m_UserProcess.Reset();
    DropFrames(true);
    m_RefFrame = 0;
    m_NumPhases = 1;
    m_EndToEndDelay = -1;
    m_InpClockSource = -1;
    m_OutpClockSource = -1;
    m_Scheduling = KyMxThreadScheduling();
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// Configuration

NURVO_RESULT MxProcess::AddMatrixCbFunc(KyMxCallback callback, void* context)
{
    return m_UserProcess.AddCallback(callback, context);
}

NURVO_RESULT MxProcess::ValidatePort(const MxPortImpl& port, bool input)
{
    if (port.m_PhysPorts.empty())
        return NURVO_E_NOT_ATTACHED;
    // Several physical ports carry one picture between them, so the video standard has to be known
    // beforehand; -1 means it is not set. A single port may go without one at this point.
    if (port.m_PhysPorts.size() > 1 && port.m_VidStd.m_VidStd == -1)
        return NURVO_E_NO_VIDSTD;
    return port.Validate(input);
}

// Gives the row an input or an output stage. A row may have both, through two calls, but both must
// come before SetRowConfig, since a row with a configuration is refused. On failure the row's
// index for that direction stays -1.
NURVO_RESULT MxProcess::AttachRow(int row, const MxPortImpl& port, bool input)
{
    if (row < 0 || row >= MAX_ROWS)
        return NURVO_E_INVALID_ROW;
    RowInfo& r = m_Rows[row];
    if ((input ? r.m_InpIndex : r.m_OutpIndex) != -1)
        return NURVO_E_ATTACHED;
    if (r.m_pConfig != nullptr)
        return NURVO_E_CONFIG;
    MxPortImpl* expanded = port.Expand();
    if (expanded == nullptr)
        return NURVO_E_OUT_OF_MEM;
    // Working on a local copy lets the expanded port be deleted at once, so none of the returns
    // below has to free it.
    const MxPortImpl copy(*expanded);
    delete expanded;
    NURVO_RESULT result = ValidatePort(copy, input);
    if (result >= 4096)
        return result;
    if (input)
    {
        // A port's receive block serves one stage: a row on a port an input
        // stage takes already joins that stage, which Start refuses.
        for (int i = 0; i < m_NumInp; i++)
            if ((r.m_SharedPort = SharedPort(m_InpStages[i]->m_Port, copy)) != 0)
            {
                r.m_InpIndex = i;
                r.m_Cache.ClearCache();
                return NURVO_OK;
            }
        result = AttachStage(m_InpStages, m_NumInp, [this] { return NewPreProcess(); }, this, row, copy,
                             r.m_InpIndex);
        if (result < 4096)
            r.m_Cache.ClearCache();
        return result;
    }
    return AttachStage(m_OutpStages, m_NumOutp, [this] { return NewPostProcess(); }, this, row, copy,
                       r.m_OutpIndex);
}

NURVO_RESULT MxProcess::AttachRowToInput(int row, const MxPortImpl& port)
{
    return AttachRow(row, port, true);
}

NURVO_RESULT MxProcess::AttachRowToOutput(int row, const MxPortImpl& port, int)
{
    return AttachRow(row, port, false);
}

NURVO_RESULT MxProcess::SetNumPhases(int numPhases)
{
    m_NumPhases = numPhases;
    return NURVO_OK;
}

// Needs an attached row and replaces an earlier configuration. The row holds one reference to its
// MxRowConfig, which is dropped here on replacement or in Reset.
NURVO_RESULT MxProcess::SetRowConfig(int row, const KyMxRowConfig& config)
{
    if (row < 0 || row >= MAX_ROWS)
        return NURVO_E_INVALID_ROW;
    RowInfo& r = m_Rows[row];
    if (r.m_InpIndex == -1 && r.m_OutpIndex == -1)
        return NURVO_E_NOT_ATTACHED;
    if (r.m_pConfig != nullptr)
        r.m_pConfig->Release();
    r.m_pConfig = new MxRowConfig(config);
    return NURVO_OK;
}

NURVO_RESULT MxProcess::SetVidStd(int row, const KyVideoStandard& vidStd)
{
    if (row < 0 || row >= MAX_ROWS)
        return NURVO_E_INVALID_ROW;
    RowInfo& r = m_Rows[row];
    // An output stage takes the standard even when the row has an input too. A row with an input
    // alone accepts the call and nothing is stored.
    if (r.m_OutpIndex != -1)
        return m_OutpStages[r.m_OutpIndex]->SetVideoStandard(vidStd, -1);
    if (r.m_InpIndex != -1)
        return NURVO_OK;
    return NURVO_E_NOT_ATTACHED;
}

NURVO_RESULT MxProcess::GetMinEndToEndDelay(int& frames, double& value)
{
    // One frame for each phase, one for the input side and one for the output side. With 1 phase
    // and both sides in use that is 1 + 1 + 1 = 3, and the default below adds one frame of slack,
    // giving 4.
    frames = m_NumPhases + (m_NumInp > 0 ? 1 : 0) + (m_NumOutp > 0 ? 1 : 0);
    value = static_cast<double>(m_NumPhases);
    return NURVO_OK;
}

NURVO_RESULT MxProcess::GetDefEndToEndDelay(int& frames, double& value)
{
    const NURVO_RESULT result = GetMinEndToEndDelay(frames, value);
    if (result < 4096)
        frames += 1;
    return result;
}

// Only the fixed range 2 to 8 is checked here. Whether the value covers the phases and stages in
// use is decided in Start_Init, because rows and phases may still change until then.
NURVO_RESULT MxProcess::SetEndToEndDelay(int frames)
{
    if (frames < 2 || frames > 8)
        return NURVO_E_INVALID_DELAY;
    m_EndToEndDelay = frames;
    return NURVO_OK;
}

NURVO_RESULT MxProcess::SetThreadScheduling(const KyMxThreadScheduling& scheduling)
{
    m_Scheduling = scheduling;
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// Start and stop

NURVO_RESULT MxProcess::Start()
{
    if (m_Started)
        return NURVO_E_STARTED;
    NURVO_RESULT result = NURVO_OK;
    try
    {
        // Start_Init leaves m_State at 1, which Start_Threads requires. An allocation failure in
        // either becomes an ordinary error result, so it takes the same way out through Stop.
        result = Start_Init();
        if (result < 4096)
            result = Start_Threads();
    }
    catch (const std::bad_alloc&)
    {
        result = NURVO_E_OUT_OF_MEM;
    }
    if (result >= 4096)
    {
        // Nothing of the start stays: threads, frames, the caches' memory.
        Stop();
        for (RowInfo& row : m_Rows)
            row.m_Cache.Reset();
        return result;
    }
    m_Started = true;
    return NURVO_OK;
}

// Works after a full start, a partial one or none at all: Stop_Threads does nothing while m_State
// is 0, and the cleanup still runs so that stages initialised before a failure are cleaned up. The
// threads go first because the cleanup releases frames they use.
NURVO_RESULT MxProcess::Stop()
{
    Stop_Threads();
    Stop_Cleanup();
    m_Started = false;
    return NURVO_OK;
}

// Checks the whole setup first, then fixes the delay, then builds caches, input stages, callbacks
// and output stages in that order. m_State becomes 1 only at the end, so an early return leaves it
// unchanged and no thread is started.
NURVO_RESULT MxProcess::Start_Init()
{
    // The count runs up to the highest row that is both attached and configured. With rows 0 and 2
    // set up it is 3, and the loop below then refuses the gap at row 1.
    m_NumRows = 0;
    for (int i = 1; i <= MAX_ROWS; i++)
    {
        const RowInfo& r = m_Rows[i - 1];
        if (r.m_pConfig != nullptr && (r.m_InpIndex != -1 || r.m_OutpIndex != -1))
            m_NumRows = i;
    }
    if (m_NumRows == 0)
        return NURVO_E_NOT_ATTACHED;
    // Every row in use must be configured and attached before anything is
    // built from it.
    for (int i = 0; i < m_NumRows; i++)
    {
        const RowInfo& r = m_Rows[i];
        if (r.m_InpIndex == -1 && r.m_OutpIndex == -1)
            return NURVO_E_NOT_ATTACHED;
        if (r.m_pConfig == nullptr)
            return NURVO_E_CONFIG;
        // The callbacks see the current frame and H - 1 earlier ones.
        const NURVO_RESULT history = r.m_pConfig->ValidateHistory(i);
        if (history >= 4096)
            return history;
        // Two rows have the same input index only when AttachRow found a shared port and joined
        // the second row to the first one's stage. The message names that port.
        for (int k = 0; k < i && r.m_InpIndex != -1; k++)
            if (m_Rows[k].m_InpIndex == r.m_InpIndex)
            {
                std::fprintf(stderr,
                             "Nurvo: matrix rows %d and %d share input port %d; an input port serves one row\n", k,
                             i, r.m_SharedPort);
                return NURVO_E_NOT_SUPPORTED;
            }
    }
    for (int i = 0; i < m_NumRows; i++)
    {
        const RowInfo& r = m_Rows[i];
        NURVO_RESULT result = NURVO_OK;
        if (r.m_OutpIndex != -1)
            result = m_OutpStages[r.m_OutpIndex]->ValidateRowConfig(*r.m_pConfig);
        if (result < 4096 && r.m_InpIndex != -1)
            result = m_InpStages[r.m_InpIndex]->ValidateRowConfig(*r.m_pConfig);
        // A frame marked valid has a buffer for each part in use.
        if (result < 4096)
            result = r.m_pConfig->ValidateLines(i, r.m_InpIndex != -1 ? m_InpStages[r.m_InpIndex]->m_VidStdProps
                                                                      : m_OutpStages[r.m_OutpIndex]->m_VidStdProps);
        if (result >= 4096)
            return result;
    }
    int minDelay = 0;
    int defDelay = 0;
    double value = 0.0;
    GetMinEndToEndDelay(minDelay, value);
    GetDefEndToEndDelay(defDelay, value);
    // The default is stored in the member, so a later start without a reset finds it as a set
    // value and only compares it with the minimum.
    if (m_EndToEndDelay == -1)
        m_EndToEndDelay = defDelay;
    else if (m_EndToEndDelay < minDelay)
        return NURVO_E_INVALID_DELAY;
    const int d = m_EndToEndDelay;
    // How far ahead of the reference a frame must be to be still worth a callback: the phases plus
    // one for an output stage. With 1 phase and an output it is 2, so at reference 100 frame 101
    // is too late and frame 102 is not.
    m_CbLatency = m_NumPhases + (m_NumOutp > 0 ? 1 : 0);
    m_FastRecovery = 0;
    m_ExitFrame = INT64_MAX;
    for (GivenFrames& given : m_Given)
        given = GivenFrames();
    std::fill(std::begin(m_LastReport), std::end(m_LastReport), INT64_MIN);
    std::fill(std::begin(m_FollowingClock), std::end(m_FollowingClock), 0);
    std::fill(std::begin(m_ReportRef), std::end(m_ReportRef), INT64_MIN);
    std::fill(std::begin(m_RegularFrom), std::end(m_RegularFrom), INT64_MIN);
    m_ReportRow = -1;
    m_FastRecoveryRow = -1;
    NURVO_RESULT result = PickZodClockSource();
    if (result >= 4096)
        return result;

    KyFractionInt frameRate = {0, 1};
    bool haveRate = false;
    for (int i = 0; i < m_NumRows; i++)
    {
        RowInfo& r = m_Rows[i];
        MxFrameCollCache& cache = r.m_Cache;
        cache.Reset();
        MxFrameCollection::RowAllocData entry;
        // The cache entry gets a reference of its own, apart from the one the row keeps, so that
        // replacing the row's configuration does not take it away from the cache.
        r.m_pConfig->AddRef();
        entry.m_RowConfig = r.m_pConfig;
        entry.m_Row = i;
        cache.m_Rows.push_back(entry);
        cache.m_VidStdProps = r.m_InpIndex != -1 ? m_InpStages[r.m_InpIndex]->m_VidStdProps
                                                 : m_OutpStages[r.m_OutpIndex]->m_VidStdProps;
        // The pool grows with the history length H and twice the delay D. For H = 3 and D = 4 it
        // holds 3 + 8 + 3 = 14 regular frames, and a row with an output also gets 4 + 2 = 6
        // pre-initialised ones for fast recovery.
        const int64_t regular = int64_t(r.m_pConfig->m_RowParam) + 2 * int64_t(d) + 3;
        result = cache.Init(static_cast<int>(regular), r.m_OutpIndex != -1 ? d + 2 : 0);
        if (result >= 4096)
            return result;
        // The first row with a valid standard sets the frame rate for the callback profiles of all
        // phases. Without such a row the profiles are left uninitialised.
        if (!haveRate && cache.m_VidStdProps.IsValid())
        {
            frameRate = cache.m_VidStdProps.Fps();
            haveRate = true;
        }
    }
    for (int i = 0; i < m_NumInp; i++)
    {
        result = m_InpStages[i]->Init();
        if (result < 4096)
            result = m_InpStages[i]->Start_Init(m_NumRows, 1);
        if (result >= 4096)
            return result;
    }
    // This clears the profiles too, so it has to run before they are given the frame rate.
    DropFrames(true);
    if (haveRate)
        for (int p = 0; p < m_NumPhases && p < MAX_PHASES; p++)
            m_UserData.m_CbProfiles[p].Init(frameRate);
    result = m_UserProcess.Start_Init(m_NumPhases);
    if (result >= 4096)
        return result;
    for (int i = 0; i < m_NumOutp; i++)
    {
        result = m_OutpStages[i]->Init();
        if (result < 4096)
            result = m_OutpStages[i]->Start_Init(1, d);
        if (result >= 4096)
            return result;
    }
    m_State = 1;
    return NURVO_OK;
}

// The loop starts first so that it can take the events the other threads post, and the outputs
// start last, when inputs and callbacks are there to feed them. The first failure ends the
// sequence with m_State still 1, which makes Stop_Threads stop everything.
NURVO_RESULT MxProcess::Start_Threads()
{
    if (m_State != 1)
        return NURVO_E_STATE;
    NURVO_RESULT result = MxThreadWithMsgLoop::Start(m_Scheduling.m_ProcThreads);
    for (int i = 0; i < m_NumInp && result < 4096; i++)
        result = m_InpStages[i]->Start_Threads(m_Scheduling.m_ProcThreads);
    if (result < 4096)
        result = m_UserProcess.Start_Threads(m_Scheduling.m_CbThreads);
    for (int i = 0; i < m_NumOutp && result < 4096; i++)
        result = m_OutpStages[i]->Start_Threads(m_Scheduling.m_ProcThreads);
    if (result >= 4096)
        return result;
    m_State = 2;
    return NURVO_OK;
}

// Stops in the reverse order of the start. The loop goes last because stages and callbacks may
// post to it until their own threads have ended.
NURVO_RESULT MxProcess::Stop_Threads()
{
    if (m_State == 0)
        return NURVO_OK;
    for (int i = 0; i < m_NumOutp; i++)
        m_OutpStages[i]->Stop_Threads();
    m_UserProcess.Stop_Threads();
    for (int i = 0; i < m_NumInp; i++)
        m_InpStages[i]->Stop_Threads();
    MxThreadWithMsgLoop::Stop();
    m_State = 3;
    return NURVO_OK;
}

// Needs the threads to be down. The flush destroys messages that still hold frames, and m_State
// returns to 0 so that the next stop has no threads to end.
NURVO_RESULT MxProcess::Stop_Cleanup()
{
    for (int i = 0; i < m_NumOutp; i++)
        m_OutpStages[i]->Stop_Cleanup();
    m_UserProcess.Stop_Cleanup();
    for (int i = 0; i < m_NumInp; i++)
        m_InpStages[i]->Stop_Cleanup();
    // The profiles stay for the report.
    DropFrames(false);
    FlushMessages();
    m_State = 0;
    return NURVO_OK;
}

// Exactly one stage drives the reference clock. Any output is preferred to every input, and among
// stages of one kind the highest priority wins; the strict comparison leaves a tie with the lower
// index. All stages are then told, so a source from an earlier start loses the role.
NURVO_RESULT MxProcess::PickZodClockSource()
{
    m_InpClockSource = -1;
    m_OutpClockSource = -1;
    if (m_NumOutp > 0)
    {
        m_OutpClockSource = 0;
        for (int i = 1; i < m_NumOutp; i++)
            if (m_OutpStages[i]->GetClockPrio() > m_OutpStages[m_OutpClockSource]->GetClockPrio())
                m_OutpClockSource = i;
    }
    else if (m_NumInp > 0)
    {
        m_InpClockSource = 0;
        for (int i = 1; i < m_NumInp; i++)
            if (m_InpStages[i]->GetClockPrio() > m_InpStages[m_InpClockSource]->GetClockPrio())
                m_InpClockSource = i;
    }
    else
        return NURVO_E_NOT_ATTACHED;
    for (int i = 0; i < m_NumOutp; i++)
        m_OutpStages[i]->SetIsClockSource(i == m_OutpClockSource);
    for (int i = 0; i < m_NumInp; i++)
        m_InpStages[i]->SetIsClockSource(i == m_InpClockSource);
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// Access for the stages

MxFrame* MxProcess::GetFrameFromCache(int row, int64_t frame, MxFrameType type)
{
    // Rows count only after Start_Init has set m_NumRows, so a call before that gets null. Null
    // also comes back when the cache has no free frame. Each cache is built for a single row,
    // which makes frame 0 of the collection the row's frame.
    if (row < 0 || row >= m_NumRows)
        return nullptr;
    auto* c = static_cast<MxFrameCollection*>(m_Rows[row].m_Cache.GetFree(frame, KY_FRMSTATUS_OK, type));
    return c != nullptr && !c->Frames().empty() ? c->Frame(0) : nullptr;
}

MxPostProcess* MxProcess::PostProcess(int row)
{
    if (row < 0 || row >= MAX_ROWS || m_Rows[row].m_OutpIndex == -1)
        return nullptr;
    return m_OutpStages[m_Rows[row].m_OutpIndex];
}

MxPreProcess* MxProcess::PreProcess(int row)
{
    if (row < 0 || row >= MAX_ROWS || m_Rows[row].m_InpIndex == -1)
        return nullptr;
    return m_InpStages[m_Rows[row].m_InpIndex];
}

MxProcess::RowInfo* MxProcess::Row(int row)
{
    return row >= 0 && row < m_NumRows ? &m_Rows[row] : nullptr;
}

//-----------------------------------------------------------------------------
// Events

void MxProcess::EvCbDone(int phase)
{
    ProcMsg* msg = new ProcMsg(ProcMsg::CB_DONE);
    msg->m_Phase = phase;
    PostMsg(msg);
}

void MxProcess::EvZodClock(int64_t frame, const KyTimeOfDay& time)
{
    ProcMsg* msg = new ProcMsg(ProcMsg::ZOD_CLOCK);
    msg->m_RefFrame = frame;
    msg->m_TimeOfDay = time;
    PostMsg(msg);
}

void MxProcess::EvPostProcDone(int row, MxFrame* frame)
{
    if (frame == nullptr)
        return;
    ProcMsg* msg = new ProcMsg(ProcMsg::POSTPROC_DONE);
    msg->m_Row = row;
    msg->m_pFrame = frame;      // the caller's reference moves over
    PostMsg(msg);
}

void MxProcess::EvPostProcUnderflow(int row, int64_t frame)
{
    ProcMsg* msg = new ProcMsg(ProcMsg::POSTPROC_UNDERFLOW);
    msg->m_Row = row;
    msg->m_FrameNo = frame;
    PostMsg(msg);
}

void MxProcess::EvPostProcMovedOn(int row, int64_t from, int64_t to)
{
    ProcMsg* msg = new ProcMsg(ProcMsg::POSTPROC_MOVED_ON);
    msg->m_Row = row;
    msg->m_FrameNo = from;
    msg->m_ToFrameNo = to;
    PostMsg(msg);
}

// The caller's reference moves into the message, as in EvPostProcDone. The message keeps it and
// drops it on destruction, which is why OnPreProcDone takes a second one for the queue.
void MxProcess::EvPreProcDone(int row, MxFrame* frame)
{
    if (frame == nullptr)
        return;
    ProcMsg* msg = new ProcMsg(ProcMsg::PREPROC_DONE);
    msg->m_Row = row;
    msg->m_pFrame = frame;
    PostMsg(msg);
}

void MxProcess::OnMsg(ProcMsg& msg)
{
    switch (msg.m_MsgType)
    {
    case ProcMsg::CB_DONE:
        OnCbDone(msg.m_Phase);
        break;
    case ProcMsg::POSTPROC_DONE:
    {
        MxFrame* frame = msg.m_pFrame;
        // OnPostProcDone releases the frame itself, so the message must let go of it first or its
        // destructor would release it a second time.
        msg.m_pFrame = nullptr;
        OnPostProcDone(msg.m_Row, frame);
        break;
    }
    case ProcMsg::POSTPROC_UNDERFLOW:
        OnPostProcUnderflow(msg.m_Row, msg.m_FrameNo);
        break;
    case ProcMsg::PREPROC_DONE:
        OnPreProcDone(msg.m_Row, msg.m_pFrame);
        break;
    case ProcMsg::ZOD_CLOCK:
        OnZodClock(msg.m_RefFrame, msg.m_TimeOfDay);
        break;
    case ProcMsg::POSTPROC_MOVED_ON:
        OnPostProcMovedOn(msg.m_Row, msg.m_FrameNo, msg.m_ToFrameNo);
        break;
    default:
        break;
    }
}

//-----------------------------------------------------------------------------
// The loop's handlers

void MxProcess::OnZodClock(int64_t frame, const KyTimeOfDay& time)
{
    MXPROC_LOG(3, "ZOD_CLOCK EVENT: RefFrame %lld -> %lld", static_cast<long long>(m_RefFrame),
               static_cast<long long>(frame));
    // The reference is updated before the stages are told and the queues are looked at. A frame
    // that was too far ahead may now be within the delay, hence the look for a callback at the
    // end.
    m_RefFrame = frame;
    for (int i = 0; i < m_NumInp; i++)
        m_InpStages[i]->EvRefFrame(frame, time);
    for (int i = 0; i < m_NumOutp; i++)
        m_OutpStages[i]->EvRefFrame(frame, time);
    MaybeCallUserCallbacks(false);
}

void MxProcess::OnPreProcDone(int row, MxFrame* frame)
{
    if (frame == nullptr || row < 0 || row >= m_NumRows)
        return;
    frame->AddRef();
    AddFrameToCbQueue(frame);
    MaybeCallUserCallbacks(false);
}

// Takes over the caller's reference in every case: the queue keeps it, or it is released here when
// the row is out of range. The frame must not be used after the pruning below, which may release
// it.
void MxProcess::AddFrameToCbQueue(MxFrame* frame)
{
    if (frame == nullptr)
        return;
    const int row = frame->m_Row;
    if (row < 0 || row >= m_NumRows)
    {
        frame->Release();
        return;
    }
    MxUserProcData& u = m_UserData;
    std::deque<MxFrame*>& queue = u.m_CbQueues[row];
    queue.push_back(frame);
    const RowInfo& r = m_Rows[row];
    if (r.m_InpIndex != -1)
        frame->m_InpStageTime = m_InpStages[r.m_InpIndex]->m_PrevActiveTime.load(std::memory_order_relaxed);
    frame->m_CbTime = u.m_LastCbTime[u.m_NextPhase];
    if (r.m_OutpIndex != -1)
        frame->m_OutpStageTime = m_OutpStages[r.m_OutpIndex]->m_PrevActiveTime.load(std::memory_order_relaxed);
    frame->m_TimingValid = true;

    // With reference 100 and a latency of 2, a front frame 101 starts the pruning and a front
    // frame 102 does not. All rows are pruned to the same limit so that their fronts stay
    // together. A negative front number never starts it.
    const int64_t front = queue.front()->m_FrameNo;
    if (front >= 0 && front < m_RefFrame + m_CbLatency)
    {
        MXPROC_LOG(1, "Frame #%lld (ref=%lld) is to old and late for a callback => pruning CB-queue",
                   static_cast<long long>(front), static_cast<long long>(m_RefFrame));
        CleanCbFrameQueue(m_RefFrame + m_CbLatency);
    }
}

// Relies on ascending frame numbers in each queue, since it stops at the first frame that reaches
// the limit. INT64_MAX as the limit empties the queues.
void MxProcess::CleanCbFrameQueue(int64_t limit)
{
    for (int r = 0; r < m_NumRows; r++)
    {
        std::deque<MxFrame*>& queue = m_UserData.m_CbQueues[r];
        while (!queue.empty() && queue.front()->m_FrameNo < limit)
        {
            queue.front()->Release();
            queue.pop_front();
        }
    }
}

// Starts at most one callback, and only when the next phase is idle and every row has a frame
// queued. Phases are used strictly in turn: if the next one is busy the frames wait, even with
// another phase free, which keeps callbacks starting in queue order.
void MxProcess::MaybeCallUserCallbacks(bool force)
{
    // While the frames bypass the callbacks only a fast-recovery step or a
    // phase's end looks; once regular frames go to them again (the exit is
    // scheduled) every event does, so that a frame whose input comes last
    // is not held back to the next output report.
    if (m_FastRecovery != 0 && m_FastRecovery != 3 && !force)
        return;
    MxUserProcData& u = m_UserData;
    const int p = u.m_NextPhase;
    if (p < 0 || p >= MAX_PHASES || u.m_Busy[p])
        return;
    int64_t f = -1;
    if (m_NumRows > 0)
    {
        for (int r = 0; r < m_NumRows; r++)
            if (u.m_CbQueues[r].empty())
                return;
        // The number of row 0's front frame stands for the whole set. The other rows contribute
        // their own front frames, whatever their numbers.
        f = u.m_CbQueues[0].front()->m_FrameNo;
    }
    // A frame more than the delay ahead of the reference is early. It stays queued, and a later
    // event looks again.
    if (f > m_RefFrame + m_EndToEndDelay)
        return;

    KyMxData& data = u.m_CbData[p];
    data.m_FrameNo = f;
    data.m_Phase = p;
    // Counts the numbers left out since the last callback: after frame 104, frame 105 gives 0 and
    // frame 107 gives 2.
    data.m_NumSkipped = static_cast<int>(f - u.m_LastCbFrame - 1);
    data.m_Rows.resize(static_cast<size_t>(m_NumRows));
    u.m_FrameInFlight[p] = f;
    u.m_NextPhase = (p + 1) % (m_NumPhases > 0 ? m_NumPhases : 1);
    u.m_LastCbFrame = f;
    for (int r = 0; r < m_NumRows; r++)
    {
        KyMxRowData& rowData = data.m_Rows[static_cast<size_t>(r)];
        // The queue's reference passes to m_CurFrame without a count change. The history takes an
        // additional one below, so the frame outlives its trip through the output stage as long as
        // the history needs it.
        MxFrame* frame = u.m_CbQueues[r].front();
        u.m_CbQueues[r].pop_front();
        rowData.m_CurFrame = frame;
        const RowInfo& info = m_Rows[r];
        // A row with an output alone has its frame filled by the callback, so in zero-copy mode
        // the stage must prepare the frame before the callback sees it.
        if (info.m_OutpIndex != -1 && info.m_InpIndex == -1 && info.m_pConfig->m_VideoEnable &&
            info.m_pConfig->m_Video.m_ZeroCopy)
            m_OutpStages[info.m_OutpIndex]->PrepFrameForZeroCopy(frame);
        frame->m_CbHandedOver = true;
        frame->AddRef();
        std::deque<MxFrame*>& history = u.m_Histories[r];
        history.push_front(frame);
        // The current frame and up to H - 1 earlier ones.
        const size_t keep = static_cast<size_t>(info.m_pConfig->m_RowParam);
        while (history.size() > keep)
        {
            history.back()->Release();
            history.pop_back();
        }
        rowData.m_Hist.clear();
        // Index 0 is the current frame, which is passed separately, so the list starts at 1. Each
        // entry gets its own reference, released in OnCbDone; trimming the history meanwhile
        // cannot take a frame away from a running callback.
        for (size_t k = 1; k < history.size(); k++)
        {
            history[k]->AddRef();
            rowData.m_Hist.push_back(history[k]);
        }
    }
    // From here until OnCbDone the phase's KyMxData belongs to the callbacks, and the busy flag
    // keeps the loop from filling it again.
    u.m_Busy[p] = true;
    u.m_CbProfiles[p].Start();
    m_UserProcess.CallUserCallbacks(&data);
}

void MxProcess::OnCbDone(int phase)
{
    if (phase < 0 || phase >= MAX_PHASES)
        return;
    MxUserProcData& u = m_UserData;
    MxProfile& profile = u.m_CbProfiles[phase];
    u.m_LastCbTime[phase] = profile.m_LastActiveTime;
    profile.Stop();
    KyMxData& data = u.m_CbData[phase];
    // The history references end here, while the current frame's reference moves on: to the output
    // stage if its row has one, otherwise it is released.
    for (KyMxRowData& rowData : data.m_Rows)
    {
        MxFrame* frame = static_cast<MxFrame*>(rowData.m_CurFrame);
        rowData.m_CurFrame = nullptr;
        for (KyMxFrame* h : rowData.m_Hist)
            static_cast<MxFrame*>(h)->Release();
        rowData.m_Hist.clear();
        if (frame == nullptr)
            continue;
        const int row = frame->m_Row;
        if (row >= 0 && row < MAX_ROWS && m_Rows[row].m_OutpIndex != -1)
            m_OutpStages[m_Rows[row].m_OutpIndex]->EvNewFrame(frame);
        else
            frame->Release();
    }
    data.m_Rows.clear();
    u.m_Busy[phase] = false;
    // Forced, because during fast recovery an unforced look returns at once, and frames already
    // queued would miss the phase that just became free.
    MaybeCallUserCallbacks(true);
}

// Each report of a finished frame d both judges how the callbacks keep up and makes room for frame
// d + D, where D is the end-to-end delay. The report owns one frame reference, which ends here
// once the number and the black flag have been read.
void MxProcess::OnPostProcDone(int row, MxFrame* frame)
{
    if (frame == nullptr)
        return;
    const bool black = frame->m_BlackFrame;
    const int64_t d = frame->m_FrameNo;
    frame->Release();
    if (row < 0 || row >= m_NumRows)
        return;
    // These three must be set before fast recovery is entered, left or scheduled, since those
    // steps read the reporting row, its last number and the reference it reported at.
    m_ReportRow = row;
    m_LastReport[row] = d;
    m_ReportRef[row] = m_RefFrame;

    // Asks whether the next frame, d + 1, would already be too late for a callback. With reference
    // 100 and latency 2, d = 100 is late because 101 is below 102, and d = 101 is not.
    const bool late = d + 1 >= 0 && d + 1 < m_RefFrame + m_CbLatency;
    // A row that has yet to follow the clock's restart reports the frames
    // of its old numbers, late and black by the reference's jump, and once
    // it moved its numbers on, black ones until the callbacks' frames for
    // them come: they are no trouble of the callbacks. It follows once it
    // reports a frame in time, or after some frames whatever it does.
    const bool following = m_FollowingClock[row] > 0;
    if (following)
        m_FollowingClock[row] = !late && !black ? 0 : m_FollowingClock[row] - 1;
    bool trouble = black && !following;
    // A callback still busy with a frame no later than one past the reference is also trouble,
    // even if the reported frame itself was neither black nor late. This test applies to following
    // rows as well.
    for (int p = 0; p < m_NumPhases && p < MAX_PHASES && !trouble; p++)
        trouble = m_UserData.m_Busy[p] && m_UserData.m_FrameInFlight[p] <= m_RefFrame + 1;
    if (!trouble && late && !following)
        trouble = true;
    if (m_FastRecovery == 0 && trouble)
    {
        // Entering has already supplied the frames d + 1 to d + D for this row, so the regular
        // hand-out of d + D below must not happen too.
        EnterFastRecovery(d);
        return;
    }
    if (m_FastRecovery != 0)
    {
        TryExitFastRecovery(d);
        return;
    }
    // A row with an input stage takes its frames from there.
    if (FedByOutput(row))
    {
        // With D = 4 the report of frame 100 requests frame 104, so the row keeps a steady number
        // of frames under way. GiveFrame yields null if 104 was handed out before.
        MxFrame* f = GiveFrame(row, d + m_EndToEndDelay, MX_FRAMETYPE_REGULAR);
        if (f != nullptr)
            AddFrameToCbQueue(f);
    }
    MaybeCallUserCallbacks(false);
}

bool MxProcess::FedByOutput(int row) const
{
    return row >= 0 && row < m_NumRows && m_Rows[row].m_OutpIndex != -1 && m_Rows[row].m_InpIndex == -1;
}

// m_Last is the highest number given, and bit k of m_Bits stands for m_Last - k. Numbers 64 or
// more below the highest count as given, so a very old number is never handed out again.
bool MxProcess::GivenFrames::Has(int64_t n) const
{
    if (!m_Any || n > m_Last)
        return false;
    const int64_t below = m_Last - n;
    return below >= 64 || ((m_Bits >> below) & 1) != 0;
}

// A new highest number shifts the earlier marks up. After 10 and then 12 the bits are binary 101,
// so 12 and 10 are marked and 11 is still open; adding 11 later sets bit 1. A jump of 64 or more
// clears the window, since shifting a 64-bit value that far is undefined.
void MxProcess::GivenFrames::Add(int64_t n)
{
    if (!m_Any || n > m_Last)
    {
        const int64_t shift = m_Any ? n - m_Last : 64;
        m_Bits = shift >= 64 ? 0 : m_Bits << shift;
        m_Bits |= 1;
        m_Last = n;
        m_Any = true;
    }
    else if (m_Last - n < 64)
        m_Bits |= uint64_t(1) << (m_Last - n);
}

// Hands out each number of a row once, because a report and a jump of the row's timeline can both
// ask for it. The number is marked only when a frame was obtained, so an empty cache leaves it
// open for another attempt. The caller owns the returned reference.
MxFrame* MxProcess::GiveFrame(int row, int64_t n, MxFrameType type)
{
    if (row < 0 || row >= MAX_ROWS || m_Given[row].Has(n))
        return nullptr;
    MxFrame* f = GetFrameFromCache(row, n, type);
    if (f == nullptr)
        MXPROC_LOG(1, "Frame cache is empty => could not get a frame for #%lld", static_cast<long long>(n));
    else
        m_Given[row].Add(n);
    return f;
}

// Drops all queued frames and fills the gap at every output that has reported. With D = 4 and a
// last report of 100, frames 101 to 104 go straight to the stage. They are taken from the cache
// without asking Has, since those numbers were marked when the dropped frames were given.
void MxProcess::EnterFastRecovery(int64_t d)
{
    if (m_FastRecovery != 0)
        return;
    MXPROC_LOG(2, "Entering fast recovery on frame #%lld", static_cast<long long>(d));
    CleanCbFrameQueue(INT64_MAX);
    // Each output row's next D frames, of its own numbers after the last it
    // reported, are pre-initialised ones that go to its stage at once.
    for (int r = 0; r < m_NumRows; r++)
    {
        if (m_Rows[r].m_OutpIndex == -1 || m_LastReport[r] == INT64_MIN)
            continue;
        for (int i = 1; i <= m_EndToEndDelay; i++)
        {
            const int64_t n = m_LastReport[r] + i;
            MxFrame* f = GetFrameFromCache(r, n, MX_FRAMETYPE_PREINIT);
            if (f == nullptr)
            {
                MXPROC_LOG(1, "Frame cache is empty => could not get a frame for #%lld", static_cast<long long>(n));
                continue;
            }
            // These replace the frames the queues just dropped.
            m_Given[r].Add(n);
            m_OutpStages[m_Rows[r].m_OutpIndex]->EvNewFrame(f);
        }
    }
    m_FastRecoveryRow = m_ReportRow;
    // The last of the frames just supplied to the reporting row. Until that row reports it, its
    // reports still concern frames from before or during the entry, so they say nothing about a
    // recovery.
    m_MinStayEnd = d + m_EndToEndDelay;
    m_FastRecovery = 1;
    m_ExitFrame = INT64_MAX;
}

// State 1 is the minimum stay, 2 waits for idle callbacks, 3 has the exit scheduled and 0 is
// normal running. One report can pass from 1 through 2 to 3. Example with D = 4, entered at 100:
// reports 101 to 103 bypass, report 104 may schedule the exit, and the state ends once the exit
// frame is reported.
void MxProcess::TryExitFastRecovery(int64_t d)
{
    if (m_FastRecovery == 0)
        return;
    const int row = m_ReportRow;
    const int64_t n = d + m_EndToEndDelay;
    // The state moves with the reports of the row that entered fast
    // recovery, in its numbers; the other rows' frames follow the state.
    bool bypass = false;
    if (row == m_FastRecoveryRow)
    {
        if (m_FastRecovery == 1)
        {
            if (d < m_MinStayEnd)
                bypass = true;
            else
            {
                MXPROC_LOG(2, "Min. stay in fast recovery done on frame #%lld", static_cast<long long>(d));
                m_FastRecovery = 2;
            }
        }
        if (m_FastRecovery == 2 && !bypass)
        {
            // A callback still running would find its frame's number already supplied by a bypass
            // frame, so the return waits until every phase is idle.
            for (int p = 0; p < m_NumPhases && p < MAX_PHASES; p++)
                bypass = bypass || m_UserData.m_Busy[p];
            if (!bypass)
            {
                ScheduleFastRecoveryExit(row, n);
                // Scheduling may set the exit one frame later than n. In that case n itself still
                // has to bypass the callbacks.
                bypass = n < m_ExitFrame;
            }
        }
        else if (m_FastRecovery == 3 && d >= m_ExitFrame)
        {
            MXPROC_LOG(2, "Left fast recovery on frame #%lld", static_cast<long long>(d));
            m_FastRecovery = 0;
            m_ExitFrame = INT64_MAX;
        }
    }
    else
        bypass = m_FastRecovery < 3 || (row >= 0 && row < MAX_ROWS && n < m_RegularFrom[row]);
    // The reporting row's frame n: straight to its output while bypassing,
    // else to the callbacks when the row takes its frames from its output.
    if (row >= 0 && row < m_NumRows && m_Rows[row].m_OutpIndex != -1 && (bypass || FedByOutput(row)))
    {
        // For a row with an input stage this runs only while bypassing, since its regular frames
        // come from that stage. The reference goes to the output stage or to the callback queue.
        MxFrame* f = GiveFrame(row, n, bypass ? MX_FRAMETYPE_PREINIT : MX_FRAMETYPE_REGULAR);
        if (f != nullptr && bypass)
            m_OutpStages[m_Rows[row].m_OutpIndex]->EvNewFrame(f);
        else if (f != nullptr)
            AddFrameToCbQueue(f);
    }
    MaybeCallUserCallbacks(true);
}

void MxProcess::ScheduleFastRecoveryExit(int row, int64_t n)
{
    // The callbacks take every row's frames again from one frame time on:
    // this one when no other row has reported in it yet, else the next.
    bool others = false;
    for (int r = 0; r < m_NumRows; r++)
        others = others || (r != row && m_Rows[r].m_OutpIndex != -1 && m_ReportRef[r] == m_RefFrame);
    // Example with D = 4 and row 0 reporting 104, so n = 108. If row 1 has reported 204 at this
    // reference, next is 1: row 0 turns regular from 109 and row 1 from 204 + 4 + 1 = 209. A row 2
    // that last reported 303 starts at 303 + 4 + 2 = 309, so its coming report still bypasses with
    // 308.
    const int64_t next = others ? 1 : 0;
    for (int r = 0; r < m_NumRows; r++)
    {
        if (m_Rows[r].m_OutpIndex == -1 || m_LastReport[r] == INT64_MIN)
            m_RegularFrom[r] = INT64_MIN;
        else if (r == row)
            m_RegularFrom[r] = n + next;
        else
            // A row that reported in this frame time takes it from its next
            // report; one still to report, from its coming one.
            m_RegularFrom[r] = m_LastReport[r] + m_EndToEndDelay + (m_ReportRef[r] == m_RefFrame ? 1 : 1 + next);
    }
    m_ExitFrame = n + next;
    m_FastRecovery = 3;
    MXPROC_LOG(2, "Schedule fast recovery exit for frame #%lld", static_cast<long long>(m_ExitFrame));
}

void MxProcess::OnPostProcUnderflow(int row, int64_t frame)
{
    if (row >= 0 && row < MAX_ROWS)
    {
        // A callback in progress is not disturbed: its current and history frames are held by
        // references of their own in m_CbData.
        ReleaseAll(m_UserData.m_CbQueues[row]);
        ReleaseAll(m_UserData.m_Histories[row]);
        // The restart numbers the row's frames anew, with frames of its own
        // for the first of them.
        m_LastReport[row] = INT64_MIN;
    }
    m_FastRecovery = 0;
    m_ExitFrame = INT64_MAX;
    // The clock source's timeline, and the reference with it, moves on
    // past the D numbers after its last committed frame; the other outputs
    // follow the jump.
    const int clock = row >= 0 && row < MAX_ROWS ? m_Rows[row].m_OutpIndex : -1;
    if (clock == -1 || clock != m_OutpClockSource || frame == INT64_MIN)
        return;
    // With a last committed frame of 100 and D = 4 the other outputs are told to restart at 105,
    // past the numbers 101 to 104.
    for (int i = 0; i < m_NumOutp; i++)
        if (i != clock)
            m_OutpStages[i]->EvClockRestart(frame + m_EndToEndDelay + 1);
    // The other output rows get 2 * D + 2 reports, 10 for D = 4, during which black or late frames
    // do not count as trouble. OnPostProcDone ends this early at the first report that is neither.
    for (int r = 0; r < m_NumRows; r++)
        if (r != row && m_Rows[r].m_OutpIndex != -1)
            m_FollowingClock[r] = 2 * m_EndToEndDelay + 2;
}

void MxProcess::OnPostProcMovedOn(int row, int64_t from, int64_t to)
{
    if (row < 0 || row >= m_NumRows || m_Rows[row].m_OutpIndex == -1 || to <= from)
        return;
    // The row continues as if it had reported the frame it moved to, so that fast recovery, if
    // entered or left next, counts from the new numbers.
    m_LastReport[row] = to;
    // The frames of its first new numbers come late for the callbacks.
    m_FollowingClock[row] = m_EndToEndDelay + 1;
    if (m_Rows[row].m_InpIndex != -1)
        return;
    // Its queued frames of the skipped numbers would only be dropped by its
    // stage as too late, and each one ahead of its new frames would hand
    // those to the callbacks a cycle later than their turn.
    std::deque<MxFrame*>& queue = m_UserData.m_CbQueues[row];
    // erase returns the iterator after the removed element, so the loop advances by itself only
    // when it keeps a frame.
    for (auto it = queue.begin(); it != queue.end();)
        if ((*it)->m_FrameNo <= to)
        {
            (*it)->Release();
            it = queue.erase(it);
        }
        else
            ++it;
    // The frames the skipped commits would have made room for: D after
    // each, those not given yet. In fast recovery they bypass the callbacks
    // as the other rows' frames do.
    const int d = m_EndToEndDelay;
    // The range starts after whichever is higher, the last number already asked for or the new
    // position. With D = 4, a move from 100 to 102 asks for 105 and 106, and a move from 100 to
    // 110 asks for 111 to 114, as 105 to 110 are already past.
    for (int64_t n = std::max(from + d, to) + 1; n <= to + d; n++)
    {
        MxFrame* f = GiveFrame(row, n, m_FastRecovery != 0 ? MX_FRAMETYPE_PREINIT : MX_FRAMETYPE_REGULAR);
        if (f == nullptr)
            continue;
        if (m_FastRecovery != 0)
            m_OutpStages[m_Rows[row].m_OutpIndex]->EvNewFrame(f);
        else
            AddFrameToCbQueue(f);
    }
    MaybeCallUserCallbacks(false);
}
