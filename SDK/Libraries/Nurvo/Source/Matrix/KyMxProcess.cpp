// The public matrix process: argument checks, the engine's family chosen on
// the first attach, and every call forwarded under one lock.
#include "Nurvo.h"

#include "Device/IDevice.h"
#include "Matrix/IMxProcess.h"
#include "Matrix/MxPortImpl.h"
#include "Matrix/MxUtility.h"
#include "Xp/Xp.h"

namespace {

// Valid rows are 0 to 15.
constexpr int NumRows = 16;

// Whether every device of the set agrees on its family; the family.
bool SetFamily(const MxPortImpl& ports, bool& blockBased)
{
    // The first device sets the family and the others must match it. An empty set or a null device
    // fails, and blockBased is meaningful only when the result is true.
    if (ports.m_PhysPorts.empty())
        return false;
    for (size_t i = 0; i < ports.m_PhysPorts.size(); i++)
    {
        IDevice* device = ports.m_PhysPorts[i].m_pDevice;
        if (device == nullptr)
            return false;
        const bool bb = device->IsBb20();
        if (i == 0)
            blockBased = bb;
        else if (bb != blockBased)
            return false;
    }
    return true;
}

} // namespace

KyMxProcess::KyMxProcess() : m_pLock(Xp::Instance()->NewCritSec())
{
    if (m_pLock != nullptr)
        m_pLock->Init();
    MxUtility::Instance()->StartLogger();
}

KyMxProcess::~KyMxProcess()
{
    // Stop takes the lock and needs the engine, so it comes before both are released. Its error
    // for a process that never ran is of no interest here.
    Stop();
    delete m_pImpl;
    MxUtility::Instance()->StopLogger();
    if (m_pLock != nullptr)
    {
        m_pLock->Close();
        delete m_pLock;
    }
}

// The common gate of the configuration calls: it demands an engine that exists and is not running.
// It takes no lock itself, so the caller must already hold m_pLock.
NURVO_RESULT KyMxProcess::CheckIdle()
{
    if (m_pImpl == nullptr)
        return NURVO_E_NOT_ATTACHED;
    if (m_pImpl->IsStarted())
        return NURVO_E_STARTED;
    return NURVO_OK;
}

// Reads port.m_pImpl without a test, as CheckAttach has already refused ports that have none.
NURVO_RESULT KyMxProcess::NewImpl(const KyMxPort& port)
{
    bool bb = false;
    if (!SetFamily(*port.m_pImpl, bb))
        return NURVO_E_INVALID_PORT;
    m_pImpl = NewMxProcess(bb, *port.m_pImpl);
    return m_pImpl != nullptr ? NURVO_OK : NURVO_E_OUT_OF_MEM;
}

// True if the port's devices agree on a family and the existing engine fits that family and the
// port.
bool KyMxProcess::IsImplValid(const KyMxPort& port)
{
    bool bb = false;
    return m_pImpl != nullptr && SetFamily(*port.m_pImpl, bb) && IsMxProcessOfFamily(m_pImpl, bb, *port.m_pImpl);
}

// The first port attached decides which engine is created. Later ports have to fit it until Reset
// deletes it. As with CheckIdle, the caller holds the lock.
NURVO_RESULT KyMxProcess::CheckAttach(int row, const KyMxPort& port)
{
    if (port.m_pImpl == nullptr)
        return NURVO_E_NOT_ATTACHED;
    if (m_pImpl == nullptr)
    {
        const NURVO_RESULT r = NewImpl(port);
        if (r != NURVO_OK)
            return r;
    }
    else if (!IsImplValid(port))
        return NURVO_E_ATTACHED;
    // Tested after the family, so a port that doesn't fit gets NURVO_E_ATTACHED even while the
    // engine runs.
    if (m_pImpl->IsStarted())
        return NURVO_E_STARTED;
    if (row < 0 || row >= NumRows)
        return NURVO_E_INVALID_ROW;
    return NURVO_OK;
}

NURVO_RESULT KyMxProcess::AttachRowToInput(int row, const KyMxPort& port, bool flag)
{
    CritSecAutoLock lock(m_pLock);
    NURVO_RESULT r = CheckAttach(row, port);
    if (r != NURVO_OK)
        return r;
    // Written into the port's own object, which is possible through the const reference because
    // only the pointer is const. The engine receives the flag as part of that object.
    port.m_pImpl->m_AttachFlag = flag;
    return m_pImpl->AttachRowToInput(row, *port.m_pImpl);
}

NURVO_RESULT KyMxProcess::AttachRowToOutput(int row, const KyMxPort& port, int delay)
{
    CritSecAutoLock lock(m_pLock);
    NURVO_RESULT r = CheckAttach(row, port);
    if (r != NURVO_OK)
        return r;
    // Delays of 0 to 10 are accepted, both ends included. The check comes after CheckAttach, so
    // attachment errors are reported first.
    if (delay < 0 || delay > 10)
        return NURVO_E_INVALID_DELAY;
    return m_pImpl->AttachRowToOutput(row, *port.m_pImpl, delay);
}

NURVO_RESULT KyMxProcess::SetRowConfig(int row, const KyMxRowConfig& config)
{
    CritSecAutoLock lock(m_pLock);
    NURVO_RESULT r = CheckIdle();
    if (r != NURVO_OK)
        return r;
    // Comes after CheckIdle, so a bad row before the first attach is reported as
    // NURVO_E_NOT_ATTACHED.
    if (row < 0 || row >= NumRows)
        return NURVO_E_INVALID_ROW;
    return m_pImpl->SetRowConfig(row, config);
}

NURVO_RESULT KyMxProcess::SetVidStd(int row, const KyVideoStandard& vidStd)
{
    CritSecAutoLock lock(m_pLock);
    NURVO_RESULT r = CheckIdle();
    if (r != NURVO_OK)
        return r;
    if (row < 0 || row >= NumRows)
        return NURVO_E_INVALID_ROW;
    return m_pImpl->SetVidStd(row, vidStd);
}

NURVO_RESULT KyMxProcess::SetNumPhases(int numPhases)
{
    CritSecAutoLock lock(m_pLock);
    NURVO_RESULT r = CheckIdle();
    if (r != NURVO_OK)
        return r;
    // One to eight phases are allowed, and the engine sees only values in this range.
    if (numPhases < 1 || numPhases > 8)
        return NURVO_E_INVALID_ARG;
    return m_pImpl->SetNumPhases(numPhases);
}

NURVO_RESULT KyMxProcess::AddMatrixCbFunc(KyMxCallback callback, void* context)
{
    CritSecAutoLock lock(m_pLock);
    NURVO_RESULT r = CheckIdle();
    return r != NURVO_OK ? r : m_pImpl->AddMatrixCbFunc(callback, context);
}

NURVO_RESULT KyMxProcess::SetThreadScheduling(const KyMxThreadScheduling& s)
{
    CritSecAutoLock lock(m_pLock);
    NURVO_RESULT r = CheckIdle();
    if (r != NURVO_OK)
        return r;
    // Policies 1 and 2 count as real-time. The I/O threads must use one of them.
    auto realTime = [](int policy) { return policy == 1 || policy == 2; };
    if (!realTime(s.m_IoThreads.m_Policy))
        return NURVO_E_INVALID_ARG;
    // Priorities are compared only if the other threads are real-time too. I/O at 50 with
    // real-time processing at 60 is rejected, while equal priorities pass.
    if (realTime(s.m_ProcThreads.m_Policy) && s.m_IoThreads.m_Priority < s.m_ProcThreads.m_Priority)
        return NURVO_E_INVALID_ARG;
    if (realTime(s.m_CbThreads.m_Policy) && s.m_IoThreads.m_Priority < s.m_CbThreads.m_Priority)
        return NURVO_E_INVALID_ARG;
    return m_pImpl->SetThreadScheduling(s);
}

NURVO_RESULT KyMxProcess::GetMinEndToEndDelay(int& frames, double& ms)
{
    CritSecAutoLock lock(m_pLock);
    NURVO_RESULT r = CheckIdle();
    // The delay comes from the engine, so at least one attach must have succeeded before it can be
    // asked for.
    return r != NURVO_OK ? r : m_pImpl->GetMinEndToEndDelay(frames, ms);
}

NURVO_RESULT KyMxProcess::GetDefEndToEndDelay(int& frames, double& ms)
{
    CritSecAutoLock lock(m_pLock);
    NURVO_RESULT r = CheckIdle();
    return r != NURVO_OK ? r : m_pImpl->GetDefEndToEndDelay(frames, ms);
}

NURVO_RESULT KyMxProcess::SetEndToEndDelay(int frames)
{
    CritSecAutoLock lock(m_pLock);
    NURVO_RESULT r = CheckIdle();
    return r != NURVO_OK ? r : m_pImpl->SetEndToEndDelay(frames);
}

NURVO_RESULT KyMxProcess::Start()
{
    CritSecAutoLock lock(m_pLock);
    NURVO_RESULT r = CheckIdle();
    // A second Start without a Stop in between ends in CheckIdle with NURVO_E_STARTED.
    return r != NURVO_OK ? r : m_pImpl->Start();
}

NURVO_RESULT KyMxProcess::Stop()
{
    CritSecAutoLock lock(m_pLock);
    // CheckIdle can't be used here, because this call needs the opposite state: an engine that is
    // running.
    if (m_pImpl == nullptr)
        return NURVO_E_NOT_ATTACHED;
    if (!m_pImpl->IsStarted())
        return NURVO_E_NOT_STARTED;
    return m_pImpl->Stop();
}

NURVO_RESULT KyMxProcess::Reset()
{
    CritSecAutoLock lock(m_pLock);
    NURVO_RESULT r = CheckIdle();
    if (r != NURVO_OK)
        return r;
    r = m_pImpl->Reset();
    // On failure the engine is kept, so the process stays attached and Reset can be called again.
    if (r >= 4096)
        return r;
    delete m_pImpl;
    // Back to the state before the first attach: CheckIdle reports NURVO_E_NOT_ATTACHED, and the
    // next port may bring an engine of the other family.
    m_pImpl = nullptr;
    return r;
}

bool KyMxProcess::IsStarted()
{
    CritSecAutoLock lock(m_pLock);
    // A process without an engine counts as not started rather than as an error.
    return m_pImpl != nullptr && m_pImpl->IsStarted();
}

NURVO_RESULT KyMxProcess::PrintProfilingInfo()
{
    CritSecAutoLock lock(m_pLock);
    NURVO_RESULT r = CheckIdle();
    // Available after Stop but not while running, and it has to come before Reset, which deletes
    // the engine.
    return r != NURVO_OK ? r : m_pImpl->PrintProfilingInfo();
}

NURVO_RESULT KyMxProcess::SetClockControl(KyMxClockMode, KyDevice*, int)
{
    CritSecAutoLock lock(m_pLock);
    NURVO_RESULT r = CheckIdle();
    return r != NURVO_OK ? r : NURVO_E_NOT_IMPLEMENTED;
}

NURVO_RESULT KyMxProcess::NewClockSample(int64_t, int)
{
    CritSecAutoLock lock(m_pLock);
    NURVO_RESULT r = CheckIdle();
    return r != NURVO_OK ? r : NURVO_E_NOT_IMPLEMENTED;
}

NURVO_RESULT KyMxProcess::SetVidBufFreeCb(KyMxVidBufFreeCallback)
{
    CritSecAutoLock lock(m_pLock);
    NURVO_RESULT r = CheckIdle();
    return r != NURVO_OK ? r : NURVO_E_NOT_IMPLEMENTED;
}
