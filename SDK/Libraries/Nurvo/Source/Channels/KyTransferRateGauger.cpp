// The public transfer-rate gauge over its implementation.
#include "Channels/ChannelCodes.h"
#include "Channels/ChannelFactory.h"
#include "Channels/TransferRateGaugerImpl.h"
#include "Device/IDevice.h"
#include "Util/Utility.h"

KyTransferRateGauger::KyTransferRateGauger() : m_pDetachLockCount(Utility::CreateDetachLockCount()), m_pImpl(nullptr)
{}

KyTransferRateGauger::~KyTransferRateGauger()
{
    Cleanup();
    delete m_pDetachLockCount;
}

NURVO_RESULT KyTransferRateGauger::Init(KyDevice& device, int port)
{
    using namespace ChannelCodes;
    // The checks down to the lock count come before Cleanup, so a call they refuse leaves an
    // earlier gauge as it was.
    if (!device.IsAttached() || device.m_pDevice == nullptr)
        return NURVO_E_DEVICE;
    IDevice* dev = device.m_pDevice;
    NURVO_RESULT result = dev->CheckFirmwareStatus();
    if (NurvoFailed(result))
        return result;
    if (port < 1 || port > dev->NumPorts())
        return NURVO_E_NO_SUCH_PORT;
    const KyCaps caps = dev->PortCaps(port - 1);
    if (!HasCap(caps, CAP_INPUT) && !HasCap(caps, CAP_OUTPUT))
        return NURVO_E_NOT_SUPPORTED;
    if (!HasCap(caps, CAP_DMATESTMODE) || !dev->IsBb20())
        return NURVO_E_NOT_SUPPORTED;
    if (m_pDetachLockCount == nullptr)
        return NURVO_E_OUT_OF_MEM;
    Cleanup();
    // Cleanup keeps the implementation when the wait for its users fails; it must not be
    // overwritten then.
    if (m_pImpl != nullptr)
        return NURVO_E_BUSY;
    // Callers count ports from 1, the device and the implementation from 0.
    TransferRateGaugerImpl* impl = new TransferRateGaugerImpl(dev, port - 1);
    result = impl->Init(true);
    if (NurvoFailed(result))
    {
        // The earlier gauge is gone by now, so a failure here leaves the object without one.
        delete impl;
        return result;
    }
    m_pImpl = impl;
    // Comes after m_pImpl is set, because Start, Stop and GetTransferRate use that pointer on the
    // strength of a successful Lock alone, with no null test.
    Utility::EnableDetachLockCount(m_pDetachLockCount);
    return result;
}

NURVO_RESULT KyTransferRateGauger::Start()
{
    NURVO_RESULT result = Lock();
    if (result != NURVO_OK)
        return result;
    result = m_pImpl->Start();
    Unlock();
    return result;
}

NURVO_RESULT KyTransferRateGauger::Stop()
{
    NURVO_RESULT result = Lock();
    if (result != NURVO_OK)
        return result;
    result = m_pImpl->Stop();
    Unlock();
    return result;
}

NURVO_RESULT KyTransferRateGauger::GetTransferRate(long long& rate)
{
    NURVO_RESULT result = Lock();
    if (result != NURVO_OK)
        return result;
    result = m_pImpl->GetTransferRate(rate);
    Unlock();
    return result;
}

void KyTransferRateGauger::Cleanup()
{
    if (m_pImpl == nullptr)
        return;
    // Stop takes the lock itself, so it has to run before the lock count is disabled.
    Stop();
    // Waits for calls that still hold the lock; deleting without this could pull the
    // implementation away from under them.
    if (Utility::DetachLockWaitAndDisable(m_pDetachLockCount) != NURVO_OK)
        return;
    delete m_pImpl;
    m_pImpl = nullptr;
}

NURVO_RESULT KyTransferRateGauger::Lock()
{
    return Utility::DetachLock(m_pDetachLockCount);
}

NURVO_RESULT KyTransferRateGauger::Unlock()
{
    return Utility::DetachUnlock(m_pDetachLockCount);
}
