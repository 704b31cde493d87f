// The public multi-PLP output channel: attachment to a port or to no port,
// the standards' parameters, transmission and the per-stream FIFOs.
#include "Modulation/MplpHelper.h"

#include "Channels/ChannelFactory.h"
#include "Util/Utility.h"

#include <new>

namespace {

// What the multi-PLP path can use of a device's ports.
const int MplpCapIndices[] = {175 /* CM */,       162 /* TX_IQ */,    172 /* TX_T2MI */,
                              166 /* TX_ISDBTMM */, 159 /* TX_DVBT2 */, 156 /* TX_DVBS2 */,
                              154 /* TX_DVBC2 */,  149 /* TX_ATSC3 */};
// These indices repeat entries of MplpCapIndices. A value changed in one place must be changed in
// the other, or the capability tests would look for a flag that the mask removes.
constexpr int CAP_CM = 175;
constexpr int CAP_TX_T2MI = 172;
constexpr int CAP_TX_DVBT2 = 159;

// One call into the helper: Detach waits until it has left.
class MplpCall
{
public:
    // Only NURVO_OK counts as entered. Any other result leaves m_Entered false, and the caller
    // must then keep away from the helper.
    explicit MplpCall(int64_t* count) : m_pCount(count), m_Entered(Utility::DetachLock(count) == NURVO_OK) {}
    ~MplpCall()
    {
        // A refused lock must not be unlocked, so that each unlock pairs with one successful lock
        // and Detach's wait stays correct.
        if (m_Entered)
            Utility::DetachUnlock(m_pCount);
    }
    // A copy would unlock a second time for a single lock.
    MplpCall(const MplpCall&) = delete;
    MplpCall& operator=(const MplpCall&) = delete;
    bool Entered() const { return m_Entered; }

private:
    int64_t* m_pCount;
    bool m_Entered;
};

} // namespace

KyMplpOutpChannel::KyMplpOutpChannel() : m_VirtualAttached(false), m_pMplp(nullptr)
{
}

// The loop repeats only on a timeout; any other result of Detach ends it, even if the channel
// still counts as attached.
KyMplpOutpChannel::~KyMplpOutpChannel()
{
    // A call still inside keeps the channel attached: wait until it left.
    while (IsAttached() && Detach(1) == NURVO_E_TIMEOUT)
        ;
    // After a completed Detach the pointer is null and this does nothing. It has work to do when
    // Detach returned early because stopping the transmission failed.
    delete m_pMplp;
    m_pMplp = nullptr;
}

bool KyMplpOutpChannel::IsAttached()
{
    // The helper plays no part in this test: during Detach the channel can still count as attached
    // while m_pMplp is already null. MPLP_NEEDS_HELPER therefore tests the pointer itself.
    return m_pOutp != nullptr || m_VirtualAttached;
}

//-----------------------------------------------------------------------------
// Attachment

NURVO_RESULT KyMplpOutpChannel::AttachToPort(KyDevice* device, int port, bool probeOnly)
{
    // A second attachment would overwrite m_pMplp and lose the helper of the first.
    if (IsAttached())
        return NURVO_E_ATTACHED;
    const NURVO_RESULT result = KyOutpChannel::AttachToPort(device, port, probeOnly);
    // Results from 4096 up are treated as failures throughout this file, lower ones as success. A
    // probe ends here too, without a helper.
    if (result >= 4096 || probeOnly)
        return result;
    // This has to follow the base attach, because the helper receives m_pOutp. The helper takes
    // over the MplpPortAccess object, which points back to this channel, so the channel must
    // outlive the helper.
    m_pMplp = new (std::nothrow)
        MplpHelper(std::unique_ptr<KyOutpChannel>(new MplpPortAccess(this)), m_pOutp, m_HwFuncDesc.m_Flags);
    return m_pMplp != nullptr ? NURVO_OK : NURVO_E_OUT_OF_MEM;
}

// Sets up the helper without taking a port: its output is tied to the callback and context
// instead. The capabilities are the union of all port flags, cut down to MplpCapIndices, plus
// T2-MI where DVB-T2 is left. Ports offering 159 and 175 thus give 159, 172 and 175, while ports
// offering only 154 give just 154.
NURVO_RESULT KyMplpOutpChannel::AttachVirtual(KyDevice* device,
                                              bool (*callback)(void* context, KyVirtualOutData* data),
                                              void* context)
{
    if (IsAttached())
        return NURVO_E_ATTACHED;
    if (device == nullptr || !device->IsAttached())
        return NURVO_E_DEVICE;
    KyHwFuncDesc desc;
    desc.m_DvcDesc = device->m_DvcDesc;
    desc.m_ChanType = 2;
    KyCaps ports;
    // A device without function descriptions adds no port flags, and the attach still goes on.
    for (int i = 0; device->m_pHwFuncDesc != nullptr && i < device->m_DvcDesc.m_NumPorts; i++)
        ports |= device->m_pHwFuncDesc[i].m_Flags;
    KyCaps usable;
    for (int cap : MplpCapIndices)
        usable |= KyCaps(cap);
    KyCaps caps = ports & usable;
    // T2-MI carries DVB-T2 streams, so it is offered here even if no port has flag 172 itself.
    if (HasCap(caps, CAP_TX_DVBT2))
        caps |= KyCaps(CAP_TX_T2MI);
    desc.m_Flags = caps;
    m_pMplp = new (std::nothrow) MplpHelper(callback, context, caps);
    if (m_pMplp == nullptr)
        return NURVO_E_OUT_OF_MEM;
    m_HwFuncDesc = desc;
    // From here on IsAttached answers true. The failures above leave the flag false, so another
    // attach can be tried.
    m_VirtualAttached = true;
    // Calls into the helper take the detach lock, as the port's calls do.
    Utility::EnableDetachLockCount(m_pDetachLockCount);
    return NURVO_OK;
}

// Works in a fixed order: stop the transmission, wait for running calls, delete the helper, then
// give up the virtual attachment or the port. An early return keeps the attachment, so the call
// can be repeated. Without a port, detachMode has no effect.
NURVO_RESULT KyMplpOutpChannel::Detach(int detachMode)
{
    if (m_pMplp != nullptr)
    {
        // Stopping releases the writers blocked in the FIFOs; the helper
        // goes once every call has left it.
        NURVO_RESULT result = m_pMplp->SetTxControl(1);
        if (result >= 4096)
            return result;
        result = Utility::DetachLockWaitAndDisable(m_pDetachLockCount);
        // After a timeout a call may still be using the helper, so it must not be deleted. The
        // transmission has been stopped by then, though.
        if (result == NURVO_E_TIMEOUT)
            return result;
        delete m_pMplp;
        m_pMplp = nullptr;
        // The port's own detach waits for its calls again.
        if (!m_VirtualAttached && m_pOutp != nullptr)
            Utility::EnableDetachLockCount(m_pDetachLockCount);
    }
    if (m_VirtualAttached)
    {
        m_VirtualAttached = false;
        return NURVO_OK;
    }
    // A channel that was never attached also ends up here, and the base class decides the answer.
    return KyOutpChannel::Detach(detachMode);
}

NURVO_RESULT KyMplpOutpChannel::GetDescriptor(KyHwFuncDesc& desc)
{
    desc = m_HwFuncDesc;
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// Parameters and transmission

// Enters a call into the helper for the rest of the function.
#define MPLP_NEEDS_HELPER()                                                                        \
    MplpCall mplpCall(m_pDetachLockCount);                                                               \
    if (!mplpCall.Entered() || m_pMplp == nullptr)                                                 \
        return NURVO_E_NOT_ATTACHED

NURVO_RESULT KyMplpOutpChannel::SetModControl(KyAtsc3Pars& pars)
{
    // The lock object lives until the function returns, so Detach cannot delete the helper while
    // the call below is running.
    MPLP_NEEDS_HELPER();
    // The number tells the helper which parameter type the pointer refers to. Each overload in
    // this group passes its own number, and the pairing of number and type must be kept.
    return m_pMplp->SetModControl(69, &pars);
}

NURVO_RESULT KyMplpOutpChannel::SetModControl(KyDvbC2Pars& pars)
{
    MPLP_NEEDS_HELPER();
    return m_pMplp->SetModControl(52, &pars);
}

NURVO_RESULT KyMplpOutpChannel::SetModControl(KyDvbS2Pars& pars)
{
    MPLP_NEEDS_HELPER();
    return m_pMplp->SetModControl(37, &pars);
}

NURVO_RESULT KyMplpOutpChannel::SetModControl(KyDvbTPars& pars)
{
    MPLP_NEEDS_HELPER();
    return m_pMplp->SetModControl(9, &pars);
}

NURVO_RESULT KyMplpOutpChannel::SetModControl(KyDvbT2Pars& pars)
{
    MPLP_NEEDS_HELPER();
    return m_pMplp->SetModControl(11, &pars);
}

NURVO_RESULT KyMplpOutpChannel::SetModControl(KyIsdbS3Pars& pars)
{
    MPLP_NEEDS_HELPER();
    return m_pMplp->SetModControl(70, &pars);
}

NURVO_RESULT KyMplpOutpChannel::SetModControl(KyIsdbTmmPars& pars)
{
    MPLP_NEEDS_HELPER();
    return m_pMplp->SetModControl(56, &pars);
}

NURVO_RESULT KyMplpOutpChannel::GetModControl(int& modType, int& parXtra0, int& parXtra1, int& parXtra2,
                                              void*& xtraPars)
{
    MPLP_NEEDS_HELPER();
    // Only the modulation type and the parameter pointer come from the helper. The three integers
    // are set to -1, but stay untouched if the channel is not attached.
    parXtra0 = parXtra1 = parXtra2 = -1;
    return m_pMplp->SwMod().GetModControl(modType, xtraPars);
}

NURVO_RESULT KyMplpOutpChannel::SetTxControl(int control)
{
    MPLP_NEEDS_HELPER();
    return m_pMplp->SetTxControl(control);
}

NURVO_RESULT KyMplpOutpChannel::Reset(int resetMode)
{
    MPLP_NEEDS_HELPER();
    // The helper is stopped before the port is reset; if stopping fails, the port is left alone.
    const NURVO_RESULT result = m_pMplp->SetTxControl(1);
    if (result >= 4096)
        return result;
    return m_VirtualAttached ? NURVO_OK : KyOutpChannel::Reset(resetMode);
}

NURVO_RESULT KyMplpOutpChannel::ClearFifo()
{
    MplpCall mplpCall(m_pDetachLockCount);
    // Unlike in Reset, a missing helper is no error here: the call goes on to the port's
    // ClearFifo, whose result is returned.
    if (mplpCall.Entered() && m_pMplp != nullptr)
    {
        const NURVO_RESULT result = m_pMplp->SetTxControl(1);
        if (result >= 4096)
            return result;
    }
    return m_VirtualAttached ? NURVO_OK : KyOutpChannel::ClearFifo();
}

NURVO_RESULT KyMplpOutpChannel::GetFlags(int& flags, int& latched)
{
    MPLP_NEEDS_HELPER();
    NURVO_RESULT result = m_pMplp->GetFlags(flags, latched);
    if (result >= 4096 || m_VirtualAttached)
        return result;
    // The port's flags go into separate variables so that they don't overwrite the helper's.
    // Helper flags 0x2 and port flags 0x1 are reported as 0x3.
    int portFlags = 0;
    int portLatched = 0;
    result = KyOutpChannel::GetFlags(portFlags, portLatched);
    flags |= portFlags;
    latched |= portLatched;
    return result;
}

NURVO_RESULT KyMplpOutpChannel::ClearFlags(int flags)
{
    MPLP_NEEDS_HELPER();
    // The same mask is cleared in the helper first and then in the port. If the helper fails, the
    // port keeps its flags.
    const NURVO_RESULT result = m_pMplp->ClearFlags(flags);
    if (result >= 4096 || m_VirtualAttached)
        return result;
    return KyOutpChannel::ClearFlags(flags);
}

//-----------------------------------------------------------------------------
// Per-stream data

NURVO_RESULT KyMplpOutpChannel::WriteMplp(int fifo, char* buffer, int numBytes)
{
    MPLP_NEEDS_HELPER();
    return m_pMplp->SwMod().Write(fifo, buffer, numBytes);
}

NURVO_RESULT KyMplpOutpChannel::WriteMplpPacket(int fifo, char* buffer, int numBytes)
{
    // The time 0/1 is a valid zero and passes the test that turns away 0/0.
    return WriteMplpPacket(fifo, buffer, numBytes, KyFractionInt{0, 1});
}

NURVO_RESULT KyMplpOutpChannel::WriteMplpPacket(int fifo, char* buffer, int numBytes, KyFractionInt time)
{
    MPLP_NEEDS_HELPER();
    // 0/0 has no value to reduce to.
    if (time.m_Num == 0 && time.m_Den == 0)
        return NURVO_E_INVALID_ARG;
    const KyFraction reduced(time.m_Num, time.m_Den);
    return m_pMplp->SwMod().WritePacket(fifo, buffer, numBytes, reduced);
}

NURVO_RESULT KyMplpOutpChannel::GetMplpFifoFree(int fifo, int& free)
{
    MPLP_NEEDS_HELPER();
    return m_pMplp->SwMod().GetFifoFree(fifo, free);
}

NURVO_RESULT KyMplpOutpChannel::GetMplpFifoLoad(int fifo, int& load)
{
    MPLP_NEEDS_HELPER();
    return m_pMplp->SwMod().GetFifoLoad(fifo, load);
}

NURVO_RESULT KyMplpOutpChannel::GetMplpFifoSize(int fifo, int& size)
{
    MPLP_NEEDS_HELPER();
    return m_pMplp->SwMod().GetFifoSize(fifo, size);
}

NURVO_RESULT KyMplpOutpChannel::GetMplpModStatus(KyDvbC2ModStatus* status)
{
    MPLP_NEEDS_HELPER();
    return m_pMplp->SwMod().GetModStatus(status);
}

NURVO_RESULT KyMplpOutpChannel::GetMplpModStatus(KyDvbS2ModStatus* status)
{
    MPLP_NEEDS_HELPER();
    return m_pMplp->SwMod().GetModStatus(status);
}

NURVO_RESULT KyMplpOutpChannel::GetMplpModStatus(KyDvbT2ModStatus* status)
{
    // The two-status overload needs a second target; its content is dropped on return. That
    // overload also takes the lock, so none is taken here.
    KyDvbT2ModStatus scratch;
    return GetMplpModStatus(status, &scratch);
}

NURVO_RESULT KyMplpOutpChannel::GetMplpModStatus(KyDvbT2ModStatus* status, KyDvbT2ModStatus* status2)
{
    MPLP_NEEDS_HELPER();
    return m_pMplp->SwMod().GetModStatus(status, status2);
}

NURVO_RESULT KyMplpOutpChannel::SetTimeInfo(KyTimeOfDay time)
{
    MPLP_NEEDS_HELPER();
    return m_pMplp->SwMod().SetTimeInfo(time);
}

NURVO_RESULT KyMplpOutpChannel::SetMplpChannelModelling(bool enable, KyCmPars& pars, int output)
{
    MPLP_NEEDS_HELPER();
    // The helper's capabilities are the port's flags, or in virtual mode the reduced set from
    // AttachVirtual. They can be read only once the helper is known to exist, hence the order of
    // the two tests.
    if (!HasCap(m_pMplp->Caps(), CAP_CM))
        return NURVO_E_NOT_SUPPORTED;
    return m_pMplp->SwMod().SetChannelModelling(enable, pars, output);
}
