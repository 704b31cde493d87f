/*
 * Runs one encoder port from binding to shutdown. InitChannel collects what the port needs from
 * the device and starts a thread, whose InitBase polls the boot and leads the operational state
 * from booting to idle. Other calls go through Gate, which compares the board's status with a
 * baseline and turns the state into a result code. SetEncPars maps parameters into argument blocks
 * and interrupts the encoder only as far as the change level asks. Two states are kept side by
 * side: m_OpState for callers and m_EncState for what the encoder was last told. Results of 4096
 * and above count as failures.
 */
#include "Encoder/EncControl.h"

#include "Channels/ChannelFactory.h"
#include "Device/DeviceCodes.h"
#include "Hal/IKyHal.h"
#include "Hal/OrbHal.h"
#include "Xp/Xp.h"
#include "Xp/XpUtil.h"

#include <algorithm>

namespace {

// Waiters re-check the state at least this often, so that every waiter sees
// every change whoever consumed the event's wake-up.
constexpr int WaitSliceMs = 20;

} // namespace

// The -1 record is only a placeholder: m_ParsPresent stays false until SetEncPars has applied a
// set.
EncControl::EncControl(int port) : m_Port(port), m_CurPars(-1) {}

EncControl::~EncControl()
{
    // The thread has to end first, because InitBase uses the event, the lock and the HAL that are
    // released below.
    EncControl::UninitChannelDrvd();
    // Access is given back while m_pHal still exists, since OrbHal casts that pointer and Unbind
    // deletes it.
    if (m_Exclusive)
        if (IOrbHal* orb = OrbHal())
            orb->EnDecExclusiveAccess(2, -1);
    m_Exclusive = false;
    if (m_pStateEvent != nullptr)
    {
        m_pStateEvent->Close();
        delete m_pStateEvent;
    }
    if (m_pStateLock != nullptr)
    {
        m_pStateLock->Close();
        delete m_pStateLock;
    }
    Unbind();
}

// A dynamic_cast of null gives null, so this also answers null before binding and after Unbind.
IOrbHal* EncControl::OrbHal() const
{
    return dynamic_cast<IOrbHal*>(m_pHal);
}

void EncControl::Unbind()
{
    // Subscriptions go first: their callback carries this object as its context, and they were
    // made on the device released below.
    UnsubscribeChannelEvents(m_GlobalSub, m_DeviceSub);
    delete m_pHal;
    m_pHal = nullptr;
    if (m_pDevice != nullptr)
        m_pDevice->Release();
    m_pDevice = nullptr;
}

NURVO_RESULT EncControl::InitChannel(IDevice* device)
{
    if (device == nullptr)
        return NURVO_E_DEVICE;
    m_pStateEvent = Xp::Instance()->NewEvent();
    if (m_pStateEvent == nullptr)
        return NURVO_E_OUT_OF_MEM;
    NURVO_RESULT result = m_pStateEvent->Init(false);
    if (result >= 4096)
        return result;
    m_pStateLock = Xp::Instance()->NewCritSec();
    if (m_pStateLock == nullptr)
        return NURVO_E_OUT_OF_MEM;
    if ((result = m_pStateLock->Init()) >= 4096)
        return result;

    // This reference belongs to the control until Unbind releases it, so every failure from here
    // on goes through Unbind.
    m_pDevice = device;
    m_pDevice->AddRef();
    IKyHal* deviceHal = device->GetKyHal();
    // The control works on its own clone for this port, not on the device's HAL, and deletes it in
    // Unbind.
    result = deviceHal != nullptr ? deviceHal->Clone(m_pHal, m_Port, false) : NURVO_E_DEVICE;
    if (result >= 4096)
    {
        Unbind();
        return result;
    }
    // The serial is taken now: the callback must not ask a released device.
    m_Events.Clear(device->Serial());
    // Category 3 gets no subscription; result then still holds the successful clone and passes the
    // check below.
    if (device->Category() != 3)
        result = SubscribeChannelEvents(device, &EncControl::EventCallback, this, m_GlobalSub,
                                        m_DeviceSub);
    m_PortCaps = device->PortCaps(m_Port);
    m_Category = device->Category();
    m_FwVersion = device->FirmwareVersion();
    m_TypeNumber = device->TypeNumber();
    m_NumPorts = device->NumPorts();
    if (result >= 4096)
    {
        Unbind();
        return result;
    }
    IOrbHal* orb = OrbHal();
    result = orb != nullptr ? orb->EnDecExclusiveAccess(1, -1) : NURVO_E_NOT_SUPPORTED;
    if (result >= 4096)
    {
        m_Exclusive = false;
        Unbind();
        return result;
    }
    m_Exclusive = true;
    // Success here means only that the thread has started. The board is usable once
    // WaitForInitialized returns NURVO_OK.
    return StartInitThread();
}

NURVO_RESULT EncControl::StartInitThread()
{
    m_pThread = Xp::Instance()->NewThread();
    if (m_pThread == nullptr)
        return NURVO_E_OUT_OF_MEM;
    // Must be cleared before the thread exists: after a Reboot it is still true from stopping the
    // old thread, and InitBase would return at its first check.
    m_Stop = false;
    const NURVO_RESULT result = m_pThread->Create(&EncControl::InitThreadEntry, this);
    if (result >= 4096)
    {
        // Cleared so that UninitChannelDrvd does not wait for a thread that never ran.
        delete m_pThread;
        m_pThread = nullptr;
    }
    return result;
}

void EncControl::EventCallback(int event, const KyEventArgs* args)
{
    if (args == nullptr || args->m_pContext == nullptr)
        return;
    static_cast<EncControl*>(args->m_pContext)->m_Events.Note(event, *args);
}

void EncControl::InitThreadEntry(void* object)
{
    static_cast<EncControl*>(object)->InitBase();
}

// Passes no encoder state, so error, failure and boot states change only the record and send
// nothing to the encoder.
void EncControl::SetOpStateDirect(int state)
{
    KyEncControl::OpState s;
    s.m_State = state;
    SetOperationalState(s);
}

void EncControl::InitBase()
{
    SetOpStateDirect(OS_BOOTING);
    const uint32_t start = XpUtil::GetTickCount();
    bool done = false;
    NURVO_RESULT result = NURVO_OK;
    for (;;)
    {
        // The flag is tested before and after the board call, so a shutdown waits for little more
        // than one call and one sleep.
        if (m_Stop)
            return;
        result = TryFinishBoot(done);
        if (result >= 4096 || done)
            break;
        if (m_Stop)
            return;
        // The unsigned difference survives a wrap of the tick counter: from 0xFFFFFFF0 to 0x10 it
        // gives 32.
        if (static_cast<uint32_t>(XpUtil::GetTickCount() - start) > static_cast<uint32_t>(MaxBootTime()))
        {
            SetOpStateDirect(OS_ERROR);
            return;
        }
        XpUtil::Sleep(100);
    }
    if (m_Stop)
        return;
    // Power and fan failures keep states of their own, from which Gate later gives callers the
    // same codes.
    if (result == NURVO_E_NO_POWER)
        return SetOpStateDirect(OS_POWER_FAILURE);
    if (result == NURVO_E_FAN_FAIL)
        return SetOpStateDirect(OS_FAN_FAILURE);
    if (result >= 4096 || !done)
        return SetOpStateDirect(OS_ERROR);
    SetOpStateDirect(OS_INIT_ENCODER);
    bool running = false;
    int a = 0, b = 0, c = 0;
    if (GetEncStatus(running, a, b, c) >= 4096 || !running)
        return SetOpStateDirect(OS_ERROR);
    // The baseline is filled before m_StatusWatching is set, because GetOperationalState on other
    // threads compares against it as soon as the flag is true.
    m_Baseline[0] = a;
    m_Baseline[1] = b;
    m_Baseline[2] = c;
    m_StatusWatching = true;
    if (InitEncoder() >= 4096)
        return SetOpStateDirect(OS_ERROR);
    KyEncControl::OpState idle;
    idle.m_State = OS_IDLE;
    if (SetOperationalState(idle, ES_IDLE) >= 4096)
        SetOpStateDirect(OS_ERROR);
}

NURVO_RESULT EncControl::GetOperationalState(KyEncControl::OpState& out)
{
    // A changed first or third number means power and outranks a changed second one, which means
    // fan. With a baseline of 0, 0, 0 a reading of 0, 1, 0 gives OS_FAN_FAILURE.
    if (m_StatusWatching)
    {
        bool running = false;
        int a = 0, b = 0, c = 0;
        const NURVO_RESULT result = GetEncStatus(running, a, b, c);
        if (result < 4096 && (a != m_Baseline[0] || c != m_Baseline[2]))
            SetOpStateDirect(OS_POWER_FAILURE);
        else if (result < 4096 && b != m_Baseline[1])
            SetOpStateDirect(OS_FAN_FAILURE);
        else if (result >= 4096)
            SetOpStateDirect(OS_ERROR);
    }
    CritSecAutoLock lock(m_pStateLock);
    out.m_State = m_OpState;
    return NURVO_OK;
}

NURVO_RESULT EncControl::SetOperationalState(const KyEncControl::OpState& state)
{
    return SetOperationalState(state, -1);
}

NURVO_RESULT EncControl::SetOperationalState(const KyEncControl::OpState& state, int encState)
{
    // The lock is held across the encoder command, so m_OpState and m_EncState change together. A
    // failed command leaves OS_ERROR instead of the requested state.
    CritSecAutoLock lock(m_pStateLock);
    const int old = m_OpState;
    const NURVO_RESULT result = SetOperationalStateDrvd(state, encState);
    if (result >= 4096)
    {
        m_OpState = OS_ERROR;
        return result;
    }
    m_OpState = state.m_State;
    if (m_OpState != old && m_pStateEvent != nullptr)
        m_pStateEvent->Set();
    return result;
}

NURVO_RESULT EncControl::SetOperationalStateDrvd(const KyEncControl::OpState& state, int encState)
{
    // With -1 the encoder state follows from the operational one. ES_HOLD has no operational state
    // of its own and has to be passed in explicitly.
    if (encState == -1)
    {
        if (state.m_State == OS_IDLE)
            encState = ES_IDLE;
        else if (state.m_State == OS_ENCODING)
            encState = ES_RUNNING;
        else
            return NURVO_OK;
    }
    if (encState == m_EncState)
        return NURVO_OK;
    // Recorded only on success; otherwise the equality test above would skip a repeated attempt.
    const NURVO_RESULT result = SetEncState(static_cast<EncState>(encState));
    if (result < 4096)
        m_EncState = static_cast<EncState>(encState);
    return result;
}

// Swaps the record only; nothing is sent to the encoder.
EncControl::EncState EncControl::SetState(EncState state)
{
    const EncState previous = m_EncState;
    m_EncState = state;
    return previous;
}

// Each call reads the status afresh once watching is on, so a board failure shows at the next
// operation without a monitoring thread.
NURVO_RESULT EncControl::Gate()
{
    KyEncControl::OpState s;
    if (GetOperationalState(s) >= 4096)
        return NURVO_E_INTERNAL;
    switch (s.m_State)
    {
    case OS_BOOTING:
    case OS_INIT_ENCODER: return NURVO_E_INITIALIZING;
    case OS_IDLE:
    case OS_ENCODING: return NURVO_OK;
    case OS_FAN_FAILURE: return NURVO_E_FAN_FAIL;
    case OS_POWER_FAILURE: return NURVO_E_NO_POWER;
    default: return NURVO_E_IN_ERROR_STATE;
    }
}

bool EncControl::IsIdle()
{
    // OS_IDLE alone is not enough, as a held encoder is also reported as OS_IDLE.
    return Gate() == NURVO_OK && m_EncState == ES_IDLE;
}

NURVO_RESULT EncControl::UninitChannel()
{
    // A closed gate skips the idle command, and its result is ignored, so the thread is stopped in
    // either case.
    if (Gate() == NURVO_OK)
    {
        KyEncControl::OpState idle;
        idle.m_State = OS_IDLE;
        SetOperationalState(idle);
    }
    return UninitChannelDrvd();
}

NURVO_RESULT EncControl::UninitChannelDrvd()
{
    if (m_pThread != nullptr)
    {
        // Set before waiting, or the wait could last as long as the whole boot.
        m_Stop = true;
        m_pThread->WaitFinished();
        m_pThread->Close();
        delete m_pThread;
        m_pThread = nullptr;
    }
    return NURVO_OK;
}

NURVO_RESULT EncControl::Reboot()
{
    KyEncControl::OpState booting;
    booting.m_State = OS_BOOTING;
    if (NURVO_RESULT r = SetOperationalState(booting); r >= 4096)
        return r;
    // Reset without a command, since the board is about to restart. Watching stops too, because
    // the old baseline no longer applies; InitBase takes a new one.
    m_EncState = ES_IDLE;
    m_StatusWatching = false;
    m_ParsPresent = false;
    if (NURVO_RESULT r = RebootDrvd(); r >= 4096)
        return r;
    if (NURVO_RESULT r = EncControl::UninitChannelDrvd(); r >= 4096)
        return r;
    return StartInitThread();
}

NURVO_RESULT EncControl::WaitForInitialized(int timeoutMs)
{
    const uint32_t start = XpUtil::GetTickCount();
    for (;;)
    {
        const NURVO_RESULT gate = Gate();
        if (gate != NURVO_E_INITIALIZING)
            return gate;
        // Signed 64-bit arithmetic lets an overrun go negative: 50 minus 60 is -10 and times out.
        // A timeout of 50 waits in slices of about 20, 20 and 10.
        const int64_t remaining =
            static_cast<int64_t>(timeoutMs) - static_cast<uint32_t>(XpUtil::GetTickCount() - start);
        if (remaining <= 0)
            return NURVO_E_TIMEOUT;
        const NURVO_RESULT wait =
            m_pStateEvent->WaitTimeout(static_cast<unsigned>(std::min<int64_t>(remaining, WaitSliceMs)));
        // An expired slice is normal and leads to another look at the gate.
        if (wait != NURVO_OK && wait != NURVO_E_TIMEOUT)
            return wait;
    }
}

NURVO_RESULT EncControl::GetEncPars(KyEncPars& pars)
{
    if (NURVO_RESULT r = Gate())
        return r;
    pars = m_CurPars;
    return NURVO_OK;
}

NURVO_RESULT EncControl::IsSeamless(const KyEncPars& pars, bool& seamless)
{
    if (NURVO_RESULT r = Gate())
        return r;
    if (m_ParsPresent)
        return KyEncPars::IsSeamless(m_CurPars, pars, seamless);
    seamless = false;
    return NURVO_OK;
}

NURVO_RESULT EncControl::GetEncVersion(int& major, int& minor, int& bugfix, int& build)
{
    if (NURVO_RESULT r = Gate())
        return r;
    return GetEncVersionDrvd(major, minor, bugfix, build);
}

NURVO_RESULT EncControl::SetEncPars(const KyEncPars& pars)
{
    if (NURVO_RESULT r = Gate())
        return r;
    if (NURVO_RESULT r = VerifyEncPars(pars); r >= 4096)
        return r;
    int major = -1, minor = -1, bugfix = -1, build = -1;
    if (NURVO_RESULT r = GetEncVersion(major, minor, bugfix, build); r >= 4096)
        return r;
    EncArgs next(m_TypeNumber);
    if (NURVO_RESULT r = next.Map(pars, major, minor, bugfix, build); r >= 4096)
        return r;
    // The old parameters are mapped again with the same firmware version, so the two blocks differ
    // only by what the parameters change.
    EncArgs current(m_TypeNumber);
    if (m_ParsPresent)
        if (NURVO_RESULT r = current.Map(m_CurPars, major, minor, bugfix, build); r >= 4096)
            return r;
    const EncState prev = m_EncState;
    EncState target = prev;
    if (Gate() == NURVO_OK && (m_EncState == ES_HOLD || m_EncState == ES_RUNNING))
    {
        // Level 1 stops a held or running encoder, level 2 only holds a running one, and other
        // levels leave it alone. Without earlier parameters there is nothing to compare, so a stop
        // is assumed.
        const int level = m_ParsPresent ? next.ComputeChangeLevel(current) : 1;
        if (level == 1 && !IsIdle() && prev != ES_IDLE)
            target = ES_IDLE;
        else if (level == 2 && !(Gate() == NURVO_OK && m_EncState == ES_HOLD) && !IsIdle() &&
                 prev != ES_HOLD)
            target = ES_HOLD;
    }
    KyEncControl::OpState s;
    auto toError = [this]() {
        SetOpStateDirect(OS_ERROR);
        return NURVO_E_IN_ERROR_STATE;
    };
    if (target != prev)
    {
        // Both targets use OS_IDLE; passing target explicitly keeps a hold from becoming ES_IDLE.
        s.m_State = OS_IDLE;
        if (SetOperationalState(s, target) >= 4096)
            return toError();
    }
    // Undoes the interruption: a running encoder stopped or held for the change goes back to
    // OS_ENCODING, a held one to OS_IDLE with ES_HOLD.
    auto restore = [&]() -> NURVO_RESULT {
        s.m_State = prev == ES_RUNNING ? OS_ENCODING : OS_IDLE;
        if (SetOperationalState(s, prev) >= 4096)
            return toError();
        return NURVO_OK;
    };
    if (ApplyEncArgs(next) < 4096)
    {
        m_CurPars = pars;
        m_ParsPresent = true;
        return target == prev ? NURVO_OK : restore();
    }
    // Only parameters that were applied can be written again: the record of
    // a control that never applied any cannot be mapped.
    if (build != 0 && m_ParsPresent)
    {
        EncArgs again(m_TypeNumber);
        if (again.Map(m_CurPars, major, minor, bugfix, build) >= 4096 || ApplyEncArgs(again) >= 4096)
            return toError();
    }
    // Even with the old parameters back and the encoder resumed, the caller gets
    // NURVO_E_INVALID_PARS, and m_CurPars still describes the old set.
    if (target != prev)
    {
        const NURVO_RESULT r = restore();
        if (r >= 4096)
            return r;
    }
    return NURVO_E_INVALID_PARS;
}

NURVO_RESULT EncControl::GetSourcePort(int& port)
{
    IOrbHal* orb = OrbHal();
    if (orb == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    int p = -1;
    const NURVO_RESULT result = orb->EnDecSourcePortGet(p);
    if (result >= 4096)
        return result;
    // The HAL counts ports from 0 and callers from 1, so 0 becomes 1. On failure port is left
    // untouched.
    port = p + 1;
    return result;
}

NURVO_RESULT EncControl::GetIoConfig(KyIoConfig* configs, int count)
{
    if (m_pHal == nullptr)
        return NURVO_E_NOT_ATTACHED;
    return m_pHal->IoConfigGet(configs, count);
}

NURVO_RESULT EncControl::GetIoConfig(int group, int& value, int& subValue, long long& par1,
                                     long long& par2)
{
    KyIoConfig c = ChannelIoConfig(m_Port, group);
    const NURVO_RESULT result = GetIoConfig(&c, 1);
    // The outputs are written only on success, so callers keep their own values otherwise.
    if (result < 4096)
    {
        value = c.m_Value;
        subValue = c.m_SubValue;
        par1 = c.m_ParXtra[0];
        par2 = c.m_ParXtra[1];
    }
    return result;
}

NURVO_RESULT EncControl::SetIoConfig(int group, int value, int subValue, long long par1,
                                     long long par2)
{
    if (m_pHal == nullptr)
        return NURVO_E_NOT_ATTACHED;
    KyIoConfig c = ChannelIoConfig(m_Port, group, value, subValue, par1, par2);
    return m_pHal->IoConfigSet(&c, 1);
}
