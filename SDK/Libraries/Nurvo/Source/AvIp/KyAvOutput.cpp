// The public HDMI output.
#include "AvIp/AvOutput.h"
#include "AvIp/AvPortAttach.h"
#include "Device/DeviceCodes.h"

using namespace DeviceCodes;

KyAvOutput::KyAvOutput() : m_pDetachLockCount(Utility::CreateDetachLockCount()), m_pImpl(nullptr) {}

KyAvOutput::~KyAvOutput()
{
    // A call still inside a DetachLock section keeps the counter and the
    // implementation alive until it leaves.
    while (Detach() == NURVO_E_TIMEOUT)
    {
    }
    // Deleted last, since the Detach calls in the loop above still use the counter.
    delete m_pDetachLockCount;
}

NURVO_RESULT KyAvOutput::AttachToPort(KyDevice* device, int port, bool exclusive)
{
    IDevice* internal = nullptr;
    KyCaps caps;
    NURVO_RESULT result = CheckAvAttach(m_pImpl != nullptr, m_pDetachLockCount, device, port, internal, caps);
    if (result != NURVO_OK)
        return result;
    // HDMI is mandatory, and the port must also be an output or a monitor. An HDMI port that can
    // only receive is therefore refused.
    if ((caps & KyCaps(CAP_HDMI)) == 0 ||
        ((caps & KyCaps(CAP_OUTPUT)) == 0 && (caps & KyCaps(CAP_MONITOR)) == 0))
        return NURVO_E_NOT_SUPPORTED;
    // The implementation counts ports from zero, so public port 1 is passed as 0.
    AvOutput* impl = new AvOutput(port - 1);
    result = impl->Init(internal, exclusive);
    // Only failures discard the object. Any other result, even one that differs from NURVO_OK,
    // completes the attach and is handed back to the caller.
    if (NurvoFailed(result))
    {
        delete impl;
        return result;
    }
    // Until this point the new object is held only by the local pointer, so a failed Init leaves
    // m_pImpl null and the attach can be tried again.
    m_pImpl = impl;
    BindAvPort(m_HwFuncDesc, m_pDetachLockCount, device, port, caps);
    return result;
}

NURVO_RESULT KyAvOutput::Detach()
{
    return DetachAvPort(m_pImpl, m_pDetachLockCount);
}

NURVO_RESULT KyAvOutput::DetachLock()
{
    return Utility::DetachLock(m_pDetachLockCount);
}

NURVO_RESULT KyAvOutput::DetachUnlock()
{
    return Utility::DetachUnlock(m_pDetachLockCount);
}

// Each call holds the detach lock, so that a Detach from another thread waits
// for it instead of deleting the implementation under it.
template <class Call>
NURVO_RESULT KyAvOutput::Locked(Call call)
{
    if (DetachLock() != NURVO_OK)
        return NURVO_E_NOT_ATTACHED;
    // The pointer is tested under the lock, so a call on an object without an implementation
    // returns NURVO_E_NOT_ATTACHED and still reaches the unlock below.
    const NURVO_RESULT result = m_pImpl != nullptr ? call(*m_pImpl) : NURVO_E_NOT_ATTACHED;
    DetachUnlock();
    return result;
}

NURVO_RESULT KyAvOutput::DisableHdmiEdidCheck(bool disable)
{
    // Capturing by reference works here and in the calls below because Locked runs the lambda
    // before it returns, while the arguments are still alive.
    return Locked([&](AvOutput& impl) { return impl.DisableHdmiEdidCheck(disable); });
}

NURVO_RESULT KyAvOutput::DisableHdmiOutput(bool disable)
{
    return Locked([&](AvOutput& impl) { return impl.DisableHdmiOutput(disable); });
}

NURVO_RESULT KyAvOutput::ForceHdmiTestPicture(bool force)
{
    return Locked([&](AvOutput& impl) { return impl.ForceHdmiTestPicture(force); });
}

NURVO_RESULT KyAvOutput::GetHdmiStatus(KyHdmiTxStatus& status)
{
    return Locked([&](AvOutput& impl) { return impl.GetHdmiStatus(status); });
}

NURVO_RESULT KyAvOutput::SetHdmiVideoMode(int mode)
{
    return Locked([&](AvOutput& impl) { return impl.SetHdmiVideoMode(mode); });
}

NURVO_RESULT KyAvOutput::SetHdmiColorimetry(int colorimetry, int extended)
{
    return Locked([&](AvOutput& impl) { return impl.SetHdmiColorimetry(colorimetry, extended); });
}

NURVO_RESULT KyAvOutput::GetHdmiColorimetry(int& colorimetry, int& extended)
{
    return Locked([&](AvOutput& impl) { return impl.GetHdmiColorimetry(colorimetry, extended); });
}

NURVO_RESULT KyAvOutput::SetHdmiAudioChannel(int channel, int standard)
{
    // The public call has no sample rate parameter, so the implementation's third argument is
    // fixed at 0.
    return Locked([&](AvOutput& impl) { return impl.SetHdmiAudioChannel(channel, standard, 0); });
}

NURVO_RESULT KyAvOutput::GetHdmiAudioChannel(int& channel, int& standard)
{
    // Receives the rate that the implementation reports; it is dropped because the public
    // signature returns just channel and standard.
    int rate = 0;
    return Locked([&](AvOutput& impl) { return impl.GetHdmiAudioChannel(channel, standard, rate); });
}
