/*
 * Forwards the public matrix calls to an implementation object made on first use, which runs the
 * frame buffers of several devices as one group. Attach creates the rows, Join records which row
 * uses which device port, and Start starts the rows that have an attached channel before it
 * creates the sync thread. WaitFrame waits on row 0 and turns its frame number into a range for
 * the caller. SetIoConfig needs an attached device and a stopped matrix. Detach stops everything,
 * deletes the rows and only then releases the devices.
 */
#include "Matrix/SdiMatrixImpl.h"

#include "Device/DeviceCodes.h"
#include "Device/IDevice.h"
#include "Matrix/FrameBufImpl.h"
#include "Xp/Xp.h"

#include <vector>

using namespace DeviceCodes;

namespace {

// The thread interface takes a plain function and a void pointer, so this forwards to the member
// function; Start passes its own this pointer as the argument.
void SyncEntry(void* matrix) { static_cast<SdiMatrixImpl*>(matrix)->SyncLoop(); }

bool IsMatrixPort(IDevice* device, int index) { return (device->PortCaps(index) & KyCaps(CAP_MATRIX)) != 0; }

} // namespace

//-----------------------------------------------------------------------------
// Facade

KySdiMatrix::KySdiMatrix() : m_pImpl(nullptr) {}

// SdiMatrixImpl derives from this class, so this destructor also runs for the implementation
// object itself. Its own m_pImpl is still null unless a facade method was used on it, and deleting
// null does nothing.
KySdiMatrix::~KySdiMatrix() { delete m_pImpl; }

SdiMatrixImpl* KySdiMatrix::Impl()
{
    // Creation waits for the first call because the implementation's base is the facade: creating
    // it in the facade's constructor would recurse without end.
    if (m_pImpl == nullptr)
        m_pImpl = new SdiMatrixImpl;
    return m_pImpl;
}

NURVO_RESULT KySdiMatrix::Attach(KyDevice* device, int& numRows) { return Impl()->Attach(device, numRows); }
NURVO_RESULT KySdiMatrix::Detach() { return Impl()->Detach(); }
NURVO_RESULT KySdiMatrix::GetMatrixInfo(KyMatrixInfo& info) { return Impl()->GetMatrixInfo(info); }
KyFrameBuffer& KySdiMatrix::Row(int index) { return Impl()->Row(index); }
NURVO_RESULT KySdiMatrix::Start(bool start) { return Impl()->Start(start); }

NURVO_RESULT KySdiMatrix::SetIoConfig(int group, int value, int subValue, long long parXtra0, long long parXtra1)
{
    return Impl()->SetIoConfig(FrameBufImpl::PortlessIoConfig(group, value, subValue, parXtra0, parXtra1));
}

NURVO_RESULT KySdiMatrix::WaitFrame(long long& lastFrame)
{
    // The first frame is computed like in the two-argument form and then dropped.
    long long firstFrame = -1;
    return WaitFrame(firstFrame, lastFrame);
}

NURVO_RESULT KySdiMatrix::WaitFrame(long long& firstFrame, long long& lastFrame)
{
    return Impl()->WaitFrame(firstFrame, lastFrame);
}

//-----------------------------------------------------------------------------
// Implementation

SdiMatrixImpl::SdiMatrixImpl() : m_pLock(Xp::Instance()->NewCritSec())
{
    if (m_pLock != nullptr)
        m_pLock->Init();
}

SdiMatrixImpl::~SdiMatrixImpl()
{
    // The order matters: the thread and the rows stop first, then the rows and device references
    // go, and the lock that Join and Leave use is closed last.
    if (m_Started)
        Start(false);
    if (!m_Devices.empty())
        Detach();
    StopSync();
    if (m_pLock != nullptr)
        m_pLock->Close();
    delete m_pLock;
}

NURVO_RESULT SdiMatrixImpl::Attach(KyDevice* device, int& numRows)
{
    numRows = 0;
    if (device == nullptr || !device->IsAttached() || device->m_pDevice == nullptr)
        return NURVO_E_DEVICE;
    IDevice* internal = device->m_pDevice;
    bool anyMatrix = false;
    // The caller can then tell a device without any matrix port (not supported) from one that
    // merely exceeds the limits (configuration error).
    for (int index = 0; index < internal->NumPorts(); ++index)
        anyMatrix = anyMatrix || IsMatrixPort(internal, index);
    if (!anyMatrix)
        return NURVO_E_NOT_SUPPORTED;
    // Attaching the same serial number again succeeds without new rows or a second reference, so
    // one Release in Detach stays enough.
    if (m_Devices.count(internal->Serial()) != 0)
    {
        numRows = m_NumRows;
        return NURVO_OK;
    }
    if (m_Devices.size() >= MaxDevices)
        return NURVO_E_CONFIG;
    int ports = 0;
    for (int index = 0; index < internal->NumPorts(); ++index)
        if (IsMatrixPort(internal, index))
            ++ports;
    // The limits are checked before anything changes, so a refused device leaves nothing to undo.
    // With 6 rows present, a device with 4 matrix ports would make 10, above the 8 allowed, and is
    // refused whole.
    if (m_NumRows + ports > MaxRows)
        return NURVO_E_CONFIG;      // no reference taken yet
    internal->AddRef();
    // New rows follow those of the devices attached earlier, so existing row indexes stay valid.
    // The port map of the device starts empty and is filled by Join.
    for (int i = 0; i < ports; ++i)
        m_Rows[m_NumRows++] = new FrameBufImpl(this);
    DeviceData data;
    data.m_pDevice = internal;
    m_Devices[internal->Serial()] = data;
    // The caller gets the total over all devices, not the number of rows this device added.
    numRows = m_NumRows;
    return NURVO_OK;
}

NURVO_RESULT SdiMatrixImpl::Detach()
{
    if (m_Devices.empty())
        return NURVO_E_NOT_ATTACHED;
    // Returns at once if the matrix is not running; otherwise the sync thread has ended before the
    // rows it reads are deleted.
    Start(false);
    for (int i = 0; i < MaxRows; ++i)
    {
        delete m_Rows[i];
        m_Rows[i] = nullptr;
    }
    // Gives back the reference taken in Attach, after the rows are gone.
    for (auto& device : m_Devices)
        device.second.m_pDevice->Release();
    m_Devices.clear();
    m_VidStd = -1;
    m_NumRows = 0;
    m_InputsOnly = true;
    return NURVO_OK;
}

NURVO_RESULT SdiMatrixImpl::GetMatrixInfo(KyMatrixInfo&) { return NURVO_E_NOT_IMPLEMENTED; }

KyFrameBuffer& SdiMatrixImpl::Row(int index) { return RowImpl(index); }

FrameBufImpl& SdiMatrixImpl::RowImpl(int index)
{
    // The result is a reference and cannot carry an error code, so a bad index is reported by an
    // exception. Valid indexes run from 0 to m_NumRows - 1.
    if (index < 0 || index >= m_NumRows)
        throw KyExc(NURVO_E_INVALID_ROW);
    if (m_Rows[index] == nullptr)
        throw KyExc(NURVO_E_INTERNAL);
    return *m_Rows[index];
}

// True when the row has an attached input or an attached first output. Start and SetIoConfig skip
// the other rows and fail only if no row qualifies.
bool SdiMatrixImpl::RowAttached(int index)
{
    FrameBufImpl& row = RowImpl(index);
    return (row.InputChannel() != nullptr && row.InputChannel()->IsAttached()) ||
           (row.FirstOutputChannel() != nullptr && row.FirstOutputChannel()->IsAttached());
}

void SdiMatrixImpl::StopRows()
{
    for (int i = 0; i < m_NumRows; ++i)
        RowImpl(i).Start(false, -1, 0, 0, 0);
}

void SdiMatrixImpl::StopSync()
{
    // Setting the event ends the wait in SyncLoop at once; without it WaitFinished would have
    // nothing to wait for, as the loop runs until the event is set.
    if (m_pStopEvent != nullptr)
        m_pStopEvent->Set();
    if (m_pSyncThread != nullptr)
    {
        // Start also calls this after a failed set-up, when the thread object may exist but never
        // ran. m_SyncRunning is false then and the wait is skipped.
        if (m_SyncRunning)
            m_pSyncThread->WaitFinished();
        m_pSyncThread->Close();
        delete m_pSyncThread;
        m_pSyncThread = nullptr;
    }
    m_SyncRunning = false;
    // The event is deleted after the thread has ended, because the loop waits on it until its last
    // pass.
    if (m_pStopEvent != nullptr)
    {
        m_pStopEvent->Close();
        delete m_pStopEvent;
        m_pStopEvent = nullptr;
    }
}

NURVO_RESULT SdiMatrixImpl::Start(bool start)
{
    if (m_Devices.empty())
        return NURVO_E_NOT_ATTACHED;
    if (start == m_Started)
        return NURVO_OK;
    // Cleared before the work, so that a start that fails part-way leaves the matrix marked as
    // stopped; it is set again only at the very end.
    m_Started = false;
    if (!start)
    {
        // The thread ends before the rows it looks at stop.
        StopSync();
        StopRows();
        return NURVO_OK;
    }
    if (m_NumRows == 0)
        return NURVO_E_NOT_ATTACHED;
    bool any = false;
    for (int i = 0; i < m_NumRows; ++i)
    {
        if (!RowAttached(i))
            continue;
        any = true;
        const NURVO_RESULT result = RowImpl(i).Start(true, 1000, 0, 0, 0);
        if (NurvoFailed(result))
        {
            // One failing row stops all rows, including those already started, so the start is all
            // or nothing.
            StopRows();
            return result;
        }
    }
    if (!any)
        return NURVO_E_NOT_ATTACHED;
    // The event must exist before the thread is created, since SyncLoop waits on it first.
    m_pStopEvent = Xp::Instance()->NewEvent();
    m_pSyncThread = Xp::Instance()->NewThread();
    NURVO_RESULT result = m_pStopEvent == nullptr || m_pSyncThread == nullptr ? NURVO_E_OUT_OF_MEM : NURVO_OK;
    // Each step runs only if the ones before it succeeded, so a single clean-up below serves every
    // failure.
    if (!NurvoFailed(result))
        result = m_pStopEvent->Init(true);
    if (!NurvoFailed(result))
        result = m_pSyncThread->Create(&SyncEntry, this);
    if (NurvoFailed(result))
    {
        StopSync();
        StopRows();
        return result;
    }
    m_SyncRunning = true;
    m_Started = true;
    return NURVO_OK;
}

NURVO_RESULT SdiMatrixImpl::SetIoConfig(int group, int value, int subValue, long long parXtra0,
                                        long long parXtra1)
{
    return SetIoConfig(FrameBufImpl::PortlessIoConfig(group, value, subValue, parXtra0, parXtra1));
}

NURVO_RESULT SdiMatrixImpl::SetIoConfig(const KyIoConfig& config)
{
    if (m_Devices.empty())
        return NURVO_E_NOT_ATTACHED;
    if (m_Started)
        return NURVO_E_STARTED;
    if (config.m_Group != GROUP_IOSTD)
        return NURVO_E_NOT_SUPPORTED;
    if (m_NumRows == 0)
        return NURVO_E_NOT_ATTACHED;
    bool any = false;
    for (int i = 0; i < m_NumRows; ++i)
    {
        if (!RowAttached(i))
            continue;
        any = true;
        const NURVO_RESULT result = RowImpl(i).SetIoConfig(config);
        // An invalid-standard result from a row does not end the loop; the conversion below
        // decides whether the value names a video standard. Other failures return at once.
        if (NurvoFailed(result) && result != NURVO_E_INVALID_VIDSTD)
            return result;
    }
    if (!any)
        return NURVO_E_NOT_ATTACHED;
    KyVideoStandard vidStd;
    if (NurvoFailed(NurvoIoStd2VidStd(config.m_Value, config.m_SubValue, vidStd)))
        return NURVO_E_INVALID_VIDSTD;
    return SetVidStd(vidStd);
}

NURVO_RESULT SdiMatrixImpl::SetVidStd(const KyVideoStandard& vidStd)
{
    m_VidStd = vidStd.m_VidStd;
    // Goes over all rows, also those without a channel, unlike the loop in SetIoConfig.
    for (int i = 0; i < m_NumRows; ++i)
    {
        const NURVO_RESULT result = RowImpl(i).SetVidStd(vidStd, 0, false);
        if (NurvoFailed(result))
        {
            // After a failure the rows no longer share one standard, so the common one reads as
            // unset.
            m_VidStd = -1;
            return result;
        }
    }
    return NURVO_OK;
}

NURVO_RESULT SdiMatrixImpl::WaitFrame(long long& firstFrame, long long& lastFrame)
{
    if (m_Devices.empty())
        return NURVO_E_NOT_ATTACHED;
    long long first = -1, last = lastFrame;
    if (m_NumRows == 0)
        return NURVO_E_INTERNAL;
    // Row 0 alone sets the pace. On a time-out the caller's lastFrame stands in for the new frame
    // number, so it is an input as well as an output.
    NURVO_RESULT result = RowImpl(0).WaitFrame(first, last);
    if (result == NURVO_E_TIMEOUT)
        last = lastFrame;
    else if (NurvoFailed(result))
        return result;
    if (m_InputsOnly)
    {
        // Without outputs the range is the last two frames: for last = 10 it is 9 to 10.
        firstFrame = last - 1;
        lastFrame = last;
        return NURVO_OK;
    }
    // The smallest input-to-output delay of the rows decides; 999 means that no row has reported
    // one. With last = 10 and a delay of 4, the first frame is 10 + 2 - 4 = 8.
    int delay = 999;
    for (int i = 0; i < m_NumRows; ++i)
    {
        int rowDelay = 999;
        if (!NurvoFailed(RowImpl(i).GetMinIn2OutDelay(rowDelay)) && rowDelay < delay)
            delay = rowDelay;
    }
    if (delay == 999)
        return NURVO_E_INTERNAL;
    firstFrame = last + 2 - delay;
    lastFrame = last;
    return NURVO_OK;
}

bool SdiMatrixImpl::IsDeviceValid(IDevice* device)
{
    // Compares by serial number, so another object for the same device also counts as attached.
    return !m_Devices.empty() && device != nullptr && m_Devices.count(device->Serial()) != 0;
}

NURVO_RESULT SdiMatrixImpl::Join(long long serial, int port, bool isInput, int delay, FrameBufImpl* row)
{
    m_pLock->Lock();
    auto found = m_Devices.find(serial);
    NURVO_RESULT result = NURVO_E_NO_SUCH_DEVICE;
    if (found != m_Devices.end())
    {
        // Creates the port's entry or overwrites an existing one, so a second Join on a port
        // replaces the first.
        PortConfig& config = found->second.m_Ports[port];
        config.m_pRow = row;
        config.m_IsInput = isInput;
        config.m_Delay = delay;
        if (!isInput)
            m_InputsOnly = false;
        result = NURVO_OK;
    }
    m_pLock->Unlock();
    return result;
}

NURVO_RESULT SdiMatrixImpl::Leave(long long serial, int port)
{
    m_pLock->Lock();
    NURVO_RESULT result = NURVO_OK;
    auto found = m_Devices.find(serial);
    if (found == m_Devices.end())
        result = NURVO_E_NO_SUCH_DEVICE;
    else if (found->second.m_Ports.erase(port) == 0)
        result = NURVO_E_NO_SUCH_PORT;
    else
    {
        bool inputsOnly = true;
        for (const auto& entry : found->second.m_Ports)
            inputsOnly = inputsOnly && entry.second.m_IsInput;
        m_InputsOnly = inputsOnly;
    }
    m_pLock->Unlock();
    return result;
}

void SdiMatrixImpl::SyncLoop()
{
    std::vector<RowState> states(static_cast<size_t>(m_NumRows));
    // The wait is both the polling interval and the stop signal: a time-out means another pass,
    // any other result ends the thread.
    while (m_pStopEvent->WaitTimeout(250) == NURVO_E_TIMEOUT)
    {
        for (size_t i = 0; i < states.size(); ++i)
        {
            FrameBufImpl& row = RowImpl(static_cast<int>(i));
            if (row.InputChannel() != nullptr && row.InputChannel()->IsAttached())
            {
                long long current = -1;
                states[i].m_Frame = NurvoFailed(row.GetCurFrame(current)) ? -1 : current;
            }
        }
        int reference = -1;
        for (size_t i = 0; i < states.size(); ++i)
        {
            RowState& state = states[i];
            // Exclusion lasts until the next start, because the states live in this call. A row is
            // excluded when its frame number did not move between two passes.
            if (state.m_Excluded)
                continue;
            if (reference < 0)
            {
                if (state.m_Frame == -1)
                    continue;
                // The reference is the first row whose input has advanced since the last pass;
                // later rows are compared with it.
                if (state.m_Frame == state.m_Previous)
                    state.m_Excluded = true;
                else
                    reference = static_cast<int>(i);
                continue;
            }
            if (state.m_Frame == state.m_Previous)
            {
                state.m_Excluded = true;
                continue;
            }
            const long long d = states[static_cast<size_t>(reference)].m_Frame - state.m_Frame;
            // The row that is ahead drops a frame. With the reference at 105 and this row at 102,
            // d is 3 and the reference drops one; a difference of 2 is tolerated.
            if (d > 2)
            {
                RowImpl(reference).DropFrame(1);
                // At most one frame is dropped per pass, so the numbers are read afresh before the
                // next correction.
                break;
            }
            if (d < -2)
            {
                RowImpl(static_cast<int>(i)).DropFrame(1);
                break;
            }
        }
        for (RowState& state : states)
            state.m_Previous = state.m_Frame;
    }
}
