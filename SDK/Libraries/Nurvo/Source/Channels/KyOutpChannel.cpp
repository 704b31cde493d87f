// The public output channel: the attach factory and the detach lock around
// one implementation object.
#include "Channels/ChannelFactory.h"
#include "Device/DeviceCodes.h"
#include "Util/Utility.h"

using namespace DeviceCodes;

// Ties a public output channel to one implementation object and guards that object's lifetime.
// AttachToPort checks the port, creates the object and binds it; calls then enter through
// DetachLock and leave through DetachUnlock. Detach raises m_Detaching, waits for the counter to
// drain and only then deletes the object.
KyOutpChannel::KyOutpChannel()
    : m_pOutp(nullptr), m_pDetachLockCount(Utility::CreateDetachLockCount()), m_Detaching(false)
{
}

KyOutpChannel::~KyOutpChannel()
{
    // Not the virtual Detach: a derived class is gone by now. A call still
    // inside keeps the counter in use: wait until it has left.
    while (KyOutpChannel::Detach(1) == NURVO_E_TIMEOUT)
        ;
    delete m_pDetachLockCount;
}

NURVO_RESULT KyOutpChannel::AttachToPort(KyDevice* device, int port, bool probeOnly)
{
    IDevice* dvc = nullptr;
    int index = -1;
    KyCaps caps;
    // Fills in dvc, index and caps, which are used only after NURVO_OK.
    const NURVO_RESULT result =
        CheckChannelAttach(m_pOutp != nullptr, device, port, dvc, index, caps);
    if (result != NURVO_OK)
        return result;
    if (!HasCap(caps, CAP_OUTPUT) && !HasCap(caps, CAP_IP) && !HasCap(caps, CAP_PHASENOISE))
        return NURVO_E_NO_KY_OUTPUT;
    // A probe creates no object. An IP port passes without being probed.
    if (probeOnly)
        return HasCap(caps, CAP_IP)
            ? NURVO_OK
            : ProbeChannelPort(dvc, index, caps, VALUE_OUTPUT, NURVO_E_NO_KY_OUTPUT);

    const OutpChannelKind kind = SelectOutpChannel(caps, dvc->IsBb20(), dvc->Category());
    m_pOutp = MakeOutpChannel(kind, dvc, index, &m_Detaching);
    if (m_pOutp == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    const NURVO_RESULT init = m_pOutp->InitOutpChannel(dvc);
    return BindChannel(m_pOutp, init, device, index, m_HwFuncDesc, m_Detaching, m_pDetachLockCount);
}

NURVO_RESULT KyOutpChannel::Detach(int detachMode)
{
    if (m_pOutp == nullptr)
        return NURVO_E_NOT_ATTACHED;
    // Bits 1 and 2 exclude each other: reset at once, or wait until all is sent.
    if ((detachMode & 3) == 3)
        return NURVO_E_INVALID_FLAGS;
    // Raised before the wait, so calls that watch the flag can end early.
    Utility::SetDetaching(&m_Detaching, true);
    const NURVO_RESULT result = Utility::DetachLockWaitAndDisable(m_pDetachLockCount);
    // The object is still there after a failed wait, so Detach can be repeated, as the destructor
    // does.
    if (result != NURVO_OK)
        return result;
    if ((detachMode & 2) != 0)
        m_pOutp->WaitUntilSend();
    if ((detachMode & 1) != 0)
        m_pOutp->Reset(0);
    m_pOutp->SetTxControl(1);
    const KyCaps caps = m_pOutp->Capabilities();
    // Applies only to ports that can be both input and output.
    if (HasCap(caps, CAP_INPUT) && HasCap(caps, CAP_OUTPUT))
        m_pOutp->LedControl(5);
    delete m_pOutp;
    m_pOutp = nullptr;
    return NURVO_OK;
}

NURVO_RESULT KyOutpChannel::GetDescriptor(KyHwFuncDesc& desc)
{
    if (m_pOutp == nullptr)
        return NURVO_E_NOT_ATTACHED;
    desc = m_HwFuncDesc;
    return NURVO_OK;
}

NURVO_RESULT KyOutpChannel::DetachLock()
{
    return EnterChannelCall(m_pDetachLockCount, m_pOutp);
}

void KyOutpChannel::DetachUnlock()
{
    Utility::DetachUnlock(m_pDetachLockCount);
}

