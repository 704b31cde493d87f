// The public input channel: the attach factory, the detach lock and the
// read-access mutex around one implementation object.
#include "Channels/ChannelFactory.h"
#include "Device/DeviceCodes.h"
#include "Util/Utility.h"
#include "Xp/Xp.h"

using namespace DeviceCodes;

// The mutex may be null after a failed allocation; ReadAccessLock then reports NURVO_E_OUT_OF_MEM.
KyInpChannel::KyInpChannel()
    : m_pReadAccessLock(Xp::Instance()->NewMutex()),
      m_pDetachLockCount(Utility::CreateDetachLockCount()),
      m_Detaching(false),
      m_pInp(nullptr)
{
    if (m_pReadAccessLock != nullptr)
        m_pReadAccessLock->Init();
}

KyInpChannel::~KyInpChannel()
{
    // A call still inside keeps the counter and the mutex in use: wait until
    // it has left (a waiting read ends as soon as the detach has begun).
    while (Detach(1) == NURVO_E_TIMEOUT)
        ;
    // Calls use the counter on entry and exit, so it goes only after Detach has stopped timing
    // out.
    delete m_pDetachLockCount;
    if (m_pReadAccessLock != nullptr)
    {
        m_pReadAccessLock->Close();
        delete m_pReadAccessLock;
    }
}

NURVO_RESULT KyInpChannel::AttachToPort(KyDevice* device, int port, bool exclusive,
                                        bool probeOnly)
{
    IDevice* dvc = nullptr;
    int index = -1;
    KyCaps caps;
    const NURVO_RESULT result =
        CheckChannelAttach(m_pInp != nullptr, device, port, dvc, index, caps);
    if (result != NURVO_OK)
        return result;
    // IP ports are refused without exclusive access, and this is tested first, so a probe gets the
    // same answer.
    if (!exclusive && HasCap(caps, CAP_IP))
        return NURVO_E_EXCL_MANDATORY;
    if (!HasCap(caps, CAP_INPUT) && !HasCap(caps, CAP_IP))
        return NURVO_E_NO_KY_INPUT;
    // A probe creates no implementation and leaves the channel unattached.
    if (probeOnly)
        return HasCap(caps, CAP_IP)
            ? NURVO_OK
            : ProbeChannelPort(dvc, index, caps, VALUE_INPUT, NURVO_E_NO_KY_INPUT);

    const InpChannelKind kind = SelectInpChannel(caps, dvc->IsBb20(), dvc->Category());
    // The implementation gets the address of the detaching flag, so a waiting call can notice that
    // a detach has begun.
    m_pInp = MakeInpChannel(kind, dvc, index, &m_Detaching);
    if (m_pInp == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    const NURVO_RESULT init = m_pInp->InitInpChannel(dvc, exclusive);
    return BindChannel(m_pInp, init, device, index, m_HwFuncDesc, m_Detaching, m_pDetachLockCount);
}

// Raises the flag first so that waiting calls can end, then waits for them to leave. On a timeout
// the implementation is kept and the caller may try again, as the destructor does.
NURVO_RESULT KyInpChannel::Detach(int detachMode)
{
    if (m_pInp == nullptr)
        return NURVO_E_NOT_ATTACHED;
    Utility::SetDetaching(&m_Detaching, true);
    const NURVO_RESULT result = Utility::DetachLockWaitAndDisable(m_pDetachLockCount);
    if (result != NURVO_OK)
        return result;
    // Only the exclusive owner changes the hardware on leaving; bit 0 of detachMode adds a reset.
    if (m_pInp->Exclusive())
    {
        if ((detachMode & 1) != 0)
            m_pInp->Reset(0);
        m_pInp->LedControl(5);
        m_pInp->SetRxControl(0);
    }
    delete m_pInp;
    m_pInp = nullptr;
    return NURVO_OK;
}

NURVO_RESULT KyInpChannel::GetDescriptor(KyHwFuncDesc& desc)
{
    if (m_pInp == nullptr)
        return NURVO_E_NOT_ATTACHED;
    desc = m_HwFuncDesc;
    return NURVO_OK;
}

NURVO_RESULT KyInpChannel::DetachLock()
{
    // Each successful call must be paired with DetachUnlock, or Detach keeps waiting for it.
    return EnterChannelCall(m_pDetachLockCount, m_pInp);
}

void KyInpChannel::DetachUnlock()
{
    Utility::DetachUnlock(m_pDetachLockCount);
}

NURVO_RESULT KyInpChannel::ReadAccessLock()
{
    return m_pReadAccessLock != nullptr ? m_pReadAccessLock->Lock() : NURVO_E_OUT_OF_MEM;
}

void KyInpChannel::ReadAccessUnlock()
{
    if (m_pReadAccessLock != nullptr)
        m_pReadAccessLock->Unlock();
}
