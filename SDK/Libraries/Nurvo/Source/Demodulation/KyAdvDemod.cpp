// The public advanced demodulator: attach, the detach lock and the
// read-access mutex around the channel, and the gates of each call.
#include "Channels/ChannelFactory.h"
#include "Demodulation/AdvDemod.h"
#include "Demodulation/DemodInpChannel_Bb2.h"
#include "Device/DeviceCodes.h"
#include "Util/Utility.h"
#include "Xp/Xp.h"

using namespace DeviceCodes;

namespace {

// Capabilities a virtual attachment offers, and those that allow it.
constexpr int AdvCapAntPwr = 35;
constexpr int AdvCapRxAdv = 37;
constexpr int AdvCapRxAdvA3 = 38;
constexpr int AdvCapRxAdvBasic = 39;
constexpr int AdvCapRxAdvT2 = 40;
// Left out of AdvVirtualCaps; AttachToPort asks for it when the device is a Bb20.
constexpr int AdvCapRxAtsc3 = 190;
constexpr int AdvCapRxDvbC2 = 196;
constexpr int AdvCapRxDvbT = 200;
constexpr int AdvCapRxDvbT2 = 201;
constexpr int AdvCapRxIq = 203;
constexpr int AdvCapRxIsdbt = 205;
constexpr int AdvCapRxT2Mi = 211;
// AttachVirtual keeps just these capabilities out of what the device's ports offer, and the kept
// set becomes the flags of the virtual descriptor.
constexpr int AdvVirtualCaps[] = {CAP_DEMOD,     AdvCapRxAdv,   AdvCapRxAdvA3, AdvCapRxAdvBasic,
                                  AdvCapRxAdvT2, AdvCapRxIsdbt, AdvCapRxIq,    AdvCapRxT2Mi,
                                  AdvCapRxDvbT,  AdvCapRxDvbT2, AdvCapRxDvbC2};

// These three are compared with KyStatistic::m_ValueType, so they must stay equal to the kinds
// that SetId and the channel put there.
constexpr int AdvStatBool = 1;
constexpr int AdvStatDouble = 2;
constexpr int AdvStatInt = 3;

// What a call needs besides the detach lock.
enum AdvGate
{
    // The values are bits and may be combined, as Reset does with exclusive access and the read
    // lock.
    AdvGateNone = 0,
    AdvGateExclusive = 1,   // exclusive access (a virtual attachment has it)
    AdvGateReadLock = 2,    // the read-access mutex held around the call
};

// Sub-value of an input direction whose first extra parameter names another port; GetIoConfig and
// SetIoConfig convert that number between one-based and zero-based.
constexpr int AdvValueSharedAnt = 26;

// Runs op inside the detach lock and the gates. The channel and the virtual
// flag are read only once the lock is held.
template <class Op>
NURVO_RESULT AdvDemodCall(KyAdvDemod& facade, InpChannel* const& channel, const bool& isVirtual, int gates, Op op)
{
    // A failed DetachLock holds nothing, so this return must not go through DetachUnlock.
    NURVO_RESULT result = facade.DetachLock();
    if (result != NURVO_OK)
        return result;
    // Exclusive access is tested before the mutex is taken, so a caller without it is refused at
    // once instead of waiting for a running call. The channel may be dereferenced here because the
    // detach lock is held.
    if ((gates & AdvGateExclusive) != 0 && !isVirtual && !channel->Exclusive())
        result = NURVO_E_EXCL_ACCESS_REQD;
    else if ((gates & AdvGateReadLock) != 0)
    {
        // When the mutex cannot be taken, op is skipped and the lock's own code is returned, but
        // the path still reaches DetachUnlock below.
        result = facade.ReadAccessLock();
        if (result == NURVO_OK)
        {
            result = op();
            facade.ReadAccessUnlock();
        }
    }
    else
        result = op();
    // Each path that got the detach lock ends here. A return added above without this call would
    // leave the count raised, and Detach waits on that count.
    facade.DetachUnlock();
    return result;
}

} // namespace

// Starts detached. The counter is created here but enabled by a successful attach, and the mutex
// lives as long as the object, across repeated attaches and detaches.
KyAdvDemod::KyAdvDemod()
    : m_pAdvDemod(nullptr),
      m_pBbDemod(nullptr),
      m_pChannel(nullptr),
      m_Virtual(false),
      m_pReadAccessLock(Xp::Instance()->NewMutex()),
      m_pDetachLockCount(Utility::CreateDetachLockCount())
{
    // Without a mutex the object still works for calls that do not need it; ReadAccessLock answers
    // NURVO_E_OUT_OF_MEM for the others.
    if (m_pReadAccessLock != nullptr)
        m_pReadAccessLock->Init();
}

// Detaches with mode 1, so a port channel held exclusively is also reset, and tries again for as
// long as the wait times out. An object that was never attached gets NURVO_E_NOT_ATTACHED and
// leaves the loop at once.
KyAdvDemod::~KyAdvDemod()
{
    // A call still inside keeps the counter and the mutex in use.
    while (Detach(1) == NURVO_E_TIMEOUT)
        ;
    delete m_pDetachLockCount;
    if (m_pReadAccessLock != nullptr)
    {
        m_pReadAccessLock->Close();
        delete m_pReadAccessLock;
    }
}

//-----------------------------------------------------------------------------
// Attach and detach

NURVO_RESULT KyAdvDemod::AttachToPort(KyDevice* device, int port, bool exclusive, bool probeOnly)
{
    IDevice* internal = nullptr;
    int index = -1;
    KyCaps caps;
    // Comes first because the steps below work with the device, index and capabilities it is given
    // to fill, and because it is told whether a channel is already attached.
    NURVO_RESULT result = CheckChannelAttach(m_pChannel != nullptr, device, port, internal, index, caps);
    if (result != NURVO_OK)
        return result;
    // Shared access is refused before the probe as well, so a probe must also ask for exclusive
    // access.
    if (!exclusive)
        return NURVO_E_EXCL_MANDATORY;
    // Either capability is enough: a port that has CAP_IP but not CAP_INPUT passes.
    if (!HasCap(caps, CAP_INPUT) && !HasCap(caps, CAP_IP))
        return NURVO_E_NO_KY_INPUT;
    // A probe returns before any member is set, so the object stays detached whatever the answer.
    if (probeOnly)
        return ProbeChannelPort(internal, index, caps, VALUE_INPUT, NURVO_E_NO_KY_INPUT);
    // Chooses the implementation. After an attach exactly one of m_pBbDemod and m_pAdvDemod is
    // set, and m_pChannel points to the same object; the forwarding macros and Detach depend on
    // this.
    if (internal->IsBb20())
    {
        // On these devices the port must have the ATSC 3.0 capability and must not have the IQ
        // one; other combinations are refused before a channel is made.
        if (!HasCap(caps, AdvCapRxAtsc3) || HasCap(caps, AdvCapRxIq))
            return NURVO_E_NOT_SUPPORTED;
        // Ports whose data types give no channel variant are not supported.
        m_pBbDemod = DemodInpChannel_Bb2::Make(internal, index);
        if (m_pBbDemod == nullptr)
            return NURVO_E_NOT_SUPPORTED;
        m_pChannel = m_pBbDemod;
        result = m_pBbDemod->InitInpChannel(internal, true, true);
    }
    else
    {
        m_pAdvDemod = new AdvDemod(index);
        m_pChannel = m_pAdvDemod;
        result = m_pAdvDemod->InitAdvDemodChannel(internal, true);
    }
    // Codes from 4096 upwards are failures. A lower nonzero code counts as success, and the caller
    // then sees NURVO_OK.
    if (result >= 4096)
    {
        // One of the two pointers is null here, and deleting null does nothing. Clearing all three
        // puts the object back to detached, so another attach can be tried.
        delete m_pAdvDemod;
        delete m_pBbDemod;
        m_pAdvDemod = nullptr;
        m_pBbDemod = nullptr;
        m_pChannel = nullptr;
        return result;
    }
    // The table is indexed with the index from the attach check, not with the port argument. A
    // device without a table gives an empty descriptor.
    m_HwFuncDesc = device->m_pHwFuncDesc != nullptr ? device->m_pHwFuncDesc[index] : KyHwFuncDesc();
    // Enabled last, once the channel and its descriptor are in place for the calls that the
    // counter lets in.
    Utility::EnableDetachLockCount(m_pDetachLockCount);
    return NURVO_OK;
}

// Attaches without a port: the read function and its opaque pointer go to a new AdvDemod. The
// offered capabilities are worked out in two steps, first the union over the device's ports and
// then the part of it listed in AdvVirtualCaps.
NURVO_RESULT KyAdvDemod::AttachVirtual(KyDevice* device, ReadFunc read, void* opaque)
{
    if (m_pChannel != nullptr)
        return NURVO_E_ATTACHED;
    if (device == nullptr || !device->IsAttached() || device->m_pDevice == nullptr)
        return NURVO_E_DEVICE;
    IDevice* internal = device->m_pDevice;
    KyCaps all;
    // No single port is chosen, so a capability on any port counts. If port 0 has 37 and port 1
    // has 201, the virtual channel is offered both.
    for (int i = 0; i < internal->NumPorts(); ++i)
        all = all | internal->PortCaps(i);
    KyCaps caps;
    for (int cap : AdvVirtualCaps)
        if (HasCap(all, cap))
            caps = caps | KyCaps(cap);
    // At least one of the four advanced receive capabilities is required. A device offering just
    // CAP_DEMOD and 201 is refused, although both are in the list.
    if (!HasCap(caps, AdvCapRxAdv) && !HasCap(caps, AdvCapRxAdvA3) && !HasCap(caps, AdvCapRxAdvBasic) &&
        !HasCap(caps, AdvCapRxAdvT2))
        return NURVO_E_NOT_SUPPORTED;

    auto* channel = new AdvDemod;
    // Any code other than NURVO_OK is a failure here, unlike the 4096 threshold of AttachToPort.
    // The members are set after this check, so a failure leaves the object detached.
    const NURVO_RESULT result = channel->InitVirtualChannel(read, caps, opaque);
    if (result != NURVO_OK)
    {
        delete channel;
        return result;
    }
    // There is no port entry to copy, so the descriptor is built by hand from the device's
    // description and the filtered capabilities.
    m_HwFuncDesc = KyHwFuncDesc();
    m_HwFuncDesc.m_DvcDesc = device->m_DvcDesc;
    m_HwFuncDesc.m_ChanType = 2;
    m_HwFuncDesc.m_IndexOnDvc = 0;
    m_HwFuncDesc.m_Port = 0;
    m_HwFuncDesc.m_Flags = caps;
    m_pAdvDemod = channel;
    m_pChannel = channel;
    // From here AdvDemodCall skips the exclusive check, DetachLock skips the operational check,
    // and the port operations answer NURVO_E_NOT_SUPPORTED.
    m_Virtual = true;
    // Calls on a virtual attachment are counted too, so that a detach waits
    // for them rather than free what they use.
    Utility::EnableDetachLockCount(m_pDetachLockCount);
    return NURVO_OK;
}

// Waits for running calls, quiets a port channel that is held exclusively, then frees the
// implementation. If the wait fails, its code is returned with the channel still attached, so the
// caller can try again as the destructor does.
NURVO_RESULT KyAdvDemod::Detach(int mode)
{
    if (m_pChannel == nullptr)
        return NURVO_E_NOT_ATTACHED;
    // Must come before anything is freed, since running operations use the channel through raw
    // pointers.
    const NURVO_RESULT result = Utility::DetachLockWaitAndDisable(m_pDetachLockCount);
    if (result != NURVO_OK)
        return result;
    // Only port attachments hold the port's exclusive access, which a
    // detach leaves reset and idle.
    if (!m_Virtual && m_pChannel->Exclusive())
    {
        // Bit 0 of mode alone decides on the reset: modes 1 and 3 reset, 0 and 2 do not. The LED
        // and receive control are set either way.
        if ((mode & 1) != 0)
            m_pChannel->Reset(0);
        m_pChannel->LedControl(5);
        m_pChannel->SetRxControl(0);
    }
    m_Virtual = false;
    // m_pChannel is a second pointer to the object owned through m_pAdvDemod or m_pBbDemod. It is
    // cleared, never deleted itself, or the object would be freed twice.
    m_pChannel = nullptr;
    delete m_pAdvDemod;
    delete m_pBbDemod;
    m_pAdvDemod = nullptr;
    m_pBbDemod = nullptr;
    return NURVO_OK;
}

// Answers from the copy saved at attach time, so the channel is not asked.
NURVO_RESULT KyAdvDemod::GetDescriptor(KyHwFuncDesc& desc)
{
    if (m_pChannel == nullptr)
        return NURVO_E_NOT_ATTACHED;
    desc = m_HwFuncDesc;
    return NURVO_OK;
}

// Counts the caller in, then checks that a port channel is still operational. Each NURVO_OK must
// be paired with one DetachUnlock; after any other result the caller holds nothing.
NURVO_RESULT KyAdvDemod::DetachLock()
{
    NURVO_RESULT result = Utility::DetachLock(m_pDetachLockCount);
    if (result != NURVO_OK || m_Virtual)
        return result;
    result = m_pChannel->IsChannelOperational();
    // The count was already raised above, so it is given back before the failure is reported.
    if (result >= 4096)
    {
        Utility::DetachUnlock(m_pDetachLockCount);
        return result;
    }
    // Codes below 4096 are turned into NURVO_OK on purpose: AdvDemodCall treats anything else as a
    // lock not taken and would return without unlocking.
    return NURVO_OK;
}

NURVO_RESULT KyAdvDemod::DetachUnlock() { return Utility::DetachUnlock(m_pDetachLockCount); }

// With no mutex the lock fails, so gated operations are refused rather than run unprotected.
NURVO_RESULT KyAdvDemod::ReadAccessLock()
{
    return m_pReadAccessLock != nullptr ? m_pReadAccessLock->Lock() : NURVO_E_OUT_OF_MEM;
}

NURVO_RESULT KyAdvDemod::ReadAccessUnlock()
{
    return m_pReadAccessLock != nullptr ? m_pReadAccessLock->Unlock() : NURVO_E_OUT_OF_MEM;
}

//-----------------------------------------------------------------------------
// Forwarded operations

// The implementation's operation.
#define ADV_DEMOD_CALL(gates, expr) \
    AdvDemodCall(*this, m_pChannel, m_Virtual, gates, [&]() -> NURVO_RESULT { return m_pChannel->expr; })
// The classic implementation's operation, else the block-based channel's.
#define ADV_DEMOD_PICK(gates, expr)                                                                     \
    AdvDemodCall(*this, m_pChannel, m_Virtual, gates, [&]() -> NURVO_RESULT {                           \
        return m_pAdvDemod != nullptr   ? m_pAdvDemod->expr                                             \
               : m_pBbDemod != nullptr ? m_pBbDemod->expr                                              \
                                       : NURVO_E_NOT_IMPLEMENTED;                                      \
    })

// The macro's lambda captures by reference, which is sound because AdvDemodCall runs it before
// returning. m_pChannel is thus read inside the detach lock, not when the call is set up.
NURVO_RESULT KyAdvDemod::ClearFlags(int flags) { return ADV_DEMOD_CALL(AdvGateExclusive, ClearFlags(flags)); }
// Stream operations go through the concrete implementation pointers instead of m_pChannel, and
// answer NURVO_E_NOT_IMPLEMENTED if neither is set.
NURVO_RESULT KyAdvDemod::CloseStream(long long streamId)
{
    return ADV_DEMOD_PICK(AdvGateExclusive, CloseStream(streamId));
}
NURVO_RESULT KyAdvDemod::GetDemodControl(KyDemodPars* pars) { return ADV_DEMOD_CALL(AdvGateNone, GetDemodControl(pars)); }
NURVO_RESULT KyAdvDemod::GetFlags(int& status, int& latched)
{
    return ADV_DEMOD_CALL(AdvGateNone, GetFlags(status, latched));
}
NURVO_RESULT KyAdvDemod::GetPars(int count, KyPar* pars) { return ADV_DEMOD_CALL(AdvGateNone, GetPars(count, pars)); }
// Needs exclusive access even though it only reads the setting.
NURVO_RESULT KyAdvDemod::GetRxControl(int& control) { return ADV_DEMOD_CALL(AdvGateExclusive, GetRxControl(control)); }
NURVO_RESULT KyAdvDemod::GetStatistics(int count, KyStatistic* stats)
{
    return ADV_DEMOD_CALL(AdvGateNone, GetStatistics(count, stats));
}
NURVO_RESULT KyAdvDemod::GetStreamSelection(std::vector<KyStreamSelPars>& selections)
{
    return ADV_DEMOD_PICK(AdvGateExclusive, GetStreamSelection(selections));
}
NURVO_RESULT KyAdvDemod::GetSupportedPars(int& count, KyPar* pars)
{
    return ADV_DEMOD_CALL(AdvGateNone, GetSupportedPars(count, pars));
}
NURVO_RESULT KyAdvDemod::GetSupportedStatistics(int& count, KyStatistic* stats)
{
    return ADV_DEMOD_CALL(AdvGateNone, GetSupportedStatistics(count, stats));
}
NURVO_RESULT KyAdvDemod::OpenStream(KyStreamSelPars selection)
{
    return ADV_DEMOD_PICK(AdvGateExclusive, OpenStream(selection));
}
NURVO_RESULT KyAdvDemod::SetPars(int count, KyPar* pars) { return ADV_DEMOD_CALL(AdvGateNone, SetPars(count, pars)); }
// Holds the mutex so that it cannot overlap with another thread's SetRxControl, tuning or other
// call using the same gate.
NURVO_RESULT KyAdvDemod::Reset(int mode) { return ADV_DEMOD_CALL(AdvGateExclusive | AdvGateReadLock, Reset(mode)); }
NURVO_RESULT KyAdvDemod::SetRxControl(int control)
{
    return ADV_DEMOD_CALL(AdvGateExclusive | AdvGateReadLock, SetRxControl(control));
}
// Takes the mutex without asking for exclusive access at this level, like the spectrum and tuner
// setters below.
NURVO_RESULT KyAdvDemod::SetDemodControl(KyDemodPars* pars)
{
    return ADV_DEMOD_CALL(AdvGateReadLock, SetDemodControl(pars));
}
NURVO_RESULT KyAdvDemod::SetSpectrumInversion(bool inversion)
{
    return ADV_DEMOD_CALL(AdvGateReadLock, SetSpectrumInversion(inversion));
}
NURVO_RESULT KyAdvDemod::SetTunerFrequency(long long frequencyHz)
{
    return ADV_DEMOD_CALL(AdvGateReadLock, SetTunerFrequency(frequencyHz, -1));
}

// Served by the classic implementation alone. A block-based channel leaves m_pAdvDemod null and is
// refused; a detached object gets the same NURVO_E_NOT_SUPPORTED, not NURVO_E_NOT_ATTACHED.
NURVO_RESULT KyAdvDemod::GetTsRateBps(long long streamId, int& rate)
{
    if (m_pAdvDemod == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    return AdvDemodCall(*this, m_pChannel, m_Virtual, AdvGateNone,
                        [&] { return m_pAdvDemod->GetTsRateBps(streamId, rate); });
}

// Rate and measurement callbacks exist for the classic implementation only, while the stream and
// stream-time callbacks below reach either one.
NURVO_RESULT KyAdvDemod::RegisterCallback(RateFunc callback, void* opaque)
{
    if (m_pAdvDemod == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    return AdvDemodCall(*this, m_pChannel, m_Virtual, AdvGateNone,
                        [&] { return m_pAdvDemod->RegisterCallback(callback, opaque); });
}

NURVO_RESULT KyAdvDemod::RegisterCallback(MeasFunc callback, void* opaque)
{
    if (m_pAdvDemod == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    return AdvDemodCall(*this, m_pChannel, m_Virtual, AdvGateNone,
                        [&] { return m_pAdvDemod->RegisterCallback(callback, opaque); });
}

NURVO_RESULT KyAdvDemod::RegisterCallback(StreamTimeFunc callback, void* opaque)
{
    return ADV_DEMOD_PICK(AdvGateNone, RegisterCallback(callback, opaque));
}

NURVO_RESULT KyAdvDemod::RegisterCallback(StreamFunc callback, void* opaque)
{
    return ADV_DEMOD_PICK(AdvGateNone, RegisterCallback(callback, opaque));
}

//-----------------------------------------------------------------------------
// Port operations: a virtual attachment has no port

NURVO_RESULT KyAdvDemod::GetTunerFrequency(long long& frequencyHz)
{
    if (m_Virtual)
        return NURVO_E_NOT_SUPPORTED;
    return ADV_DEMOD_CALL(AdvGateNone, GetTunerFrequency(frequencyHz, -1));
}

NURVO_RESULT KyAdvDemod::LedControl(int led)
{
    if (m_Virtual)
        return NURVO_E_NOT_SUPPORTED;
    // Accepts 0 to 3 and 5, so 4 and -1 are refused before any lock is taken. Detach passes 5 when
    // it lets go of the port.
    if (led != 5 && (led < 0 || led > 3))
        return NURVO_E_INVALID_MODE;
    return ADV_DEMOD_CALL(AdvGateExclusive, LedControl(led));
}

NURVO_RESULT KyAdvDemod::SetAntPower(int mode)
{
    if (m_Virtual)
        return NURVO_E_NOT_SUPPORTED;
    if (m_pChannel == nullptr)
        return NURVO_E_NOT_ATTACHED;
    // The port's capability is read with the detach lock held.
    return AdvDemodCall(*this, m_pChannel, m_Virtual, AdvGateExclusive, [&]() -> NURVO_RESULT {
        // The capability is checked before the argument, so a port without antenna power answers
        // NURVO_E_NOT_SUPPORTED even for an invalid mode.
        if (!HasCap(m_pChannel->Capabilities(), AdvCapAntPwr))
            return NURVO_E_NOT_SUPPORTED;
        if (mode != 0 && mode != 1)
            return NURVO_E_INVALID_ARG;
        return m_pChannel->SetAntPower(mode);
    });
}

NURVO_RESULT KyAdvDemod::Tune(long long frequencyHz, int modType, int parXtra0, int parXtra1, int parXtra2)
{
    if (m_Virtual)
        return NURVO_E_NOT_SUPPORTED;
    return ADV_DEMOD_CALL(AdvGateReadLock, Tune(frequencyHz, modType, parXtra0, parXtra1, parXtra2));
}

NURVO_RESULT KyAdvDemod::Tune(long long frequencyHz, KyDemodPars* pars)
{
    if (m_Virtual)
        return NURVO_E_NOT_SUPPORTED;
    return ADV_DEMOD_CALL(AdvGateReadLock, Tune(frequencyHz, pars));
}

// The form with all outputs does the work and the shorter overloads call it. After the virtual
// check the outputs are set to -1, so a later failure does not leave the caller's old values in
// place.
NURVO_RESULT KyAdvDemod::GetIoConfig(int group, int& value, int& subValue, long long& parXtra0,
                                     long long& parXtra1)
{
    if (m_Virtual)
        return NURVO_E_NOT_SUPPORTED;
    value = subValue = -1;
    parXtra0 = parXtra1 = -1;
    KyCaps required;
    // The current value and sub-value are not known yet, so the requirement is looked up for the
    // group alone, with -1 for both.
    const NURVO_RESULT result = KyConfigDefs::Instance()->GetReqCaps(group, -1, -1, required);
    if (result >= 4096)
        return result;
    return AdvDemodCall(*this, m_pChannel, m_Virtual, AdvGateExclusive, [&]() -> NURVO_RESULT {
        // Every required capability must be present; having just some of them makes the masked set
        // differ and refuses the call.
        if ((m_pChannel->Capabilities() & required) != required)
            return NURVO_E_NOT_SUPPORTED;
        const NURVO_RESULT got = m_pChannel->GetIoConfig(group, value, subValue, parXtra0, parXtra1);
        if (got >= 4096 || group != GROUP_IODIR)
            return got;
        // A port now set as output is an error for a demodulator, though value already holds
        // VALUE_OUTPUT by then. The caller must go by the result, not by the outputs.
        if (value == VALUE_OUTPUT)
            return NURVO_E_NOT_SUPPORTED;
        // The zero-based port that shares the antenna as a port number.
        if (value == VALUE_INPUT && subValue == AdvValueSharedAnt)
            parXtra0 += 1;
        return got;
    });
}

// The short overloads use local variables for the outputs their caller did not ask for and drop
// them.
NURVO_RESULT KyAdvDemod::GetIoConfig(int group, int& value)
{
    int subValue = -1;
    long long parXtra0 = -1, parXtra1 = -1;
    return GetIoConfig(group, value, subValue, parXtra0, parXtra1);
}

NURVO_RESULT KyAdvDemod::GetIoConfig(int group, int& value, int& subValue)
{
    long long parXtra0 = -1, parXtra1 = -1;
    return GetIoConfig(group, value, subValue, parXtra0, parXtra1);
}

NURVO_RESULT KyAdvDemod::GetIoConfig(int group, int& value, int& subValue, long long& parXtra0)
{
    long long parXtra1 = -1;
    return GetIoConfig(group, value, subValue, parXtra0, parXtra1);
}

NURVO_RESULT KyAdvDemod::SetIoConfig(int group, int value, int subValue, long long parXtra0, long long parXtra1)
{
    if (m_Virtual)
        return NURVO_E_NOT_SUPPORTED;
    // Both lookups use the configuration definitions and not the channel, so a bad combination is
    // refused before any lock is taken.
    NURVO_RESULT result = KyConfigDefs::Instance()->IsValidConfig(group, value, subValue);
    if (result >= 4096)
        return result;
    KyCaps required;
    if ((result = KyConfigDefs::Instance()->GetReqCaps(group, value, subValue, required)) >= 4096)
        return result;
    return AdvDemodCall(*this, m_pChannel, m_Virtual, AdvGateExclusive | AdvGateReadLock, [&]() -> NURVO_RESULT {
        if ((m_pChannel->Capabilities() & required) != required)
            return NURVO_E_NOT_SUPPORTED;
        // A separate copy, so that for other groups and sub-values the first extra parameter
        // reaches the channel unchanged.
        long long shared = parXtra0;
        if (group == GROUP_IODIR)
        {
            // Asking for output is reported as a bad argument, whereas GetIoConfig reports an
            // existing output setting as NURVO_E_NOT_SUPPORTED.
            if (value == VALUE_OUTPUT)
                return NURVO_E_INVALID_ARG;
            // The port number that shares the antenna, zero-based for the port.
            if (value == VALUE_INPUT && subValue == AdvValueSharedAnt)
            {
                // Valid port numbers run from 1 to NumPorts. With four ports, 0 and 5 are refused
                // and 4 is passed on as 3, which GetIoConfig turns back into 4.
                if (parXtra0 < 1 || parXtra0 > m_pChannel->NumPorts())
                    return NURVO_E_INVALID_ARG;
                shared = parXtra0 - 1;
            }
        }
        return m_pChannel->SetIoConfig(group, value, subValue, shared, parXtra1);
    });
}

//-----------------------------------------------------------------------------
// One statistic

namespace {

// One statistic of the identifier, asked as the kind: its kind in the table
// must be that one or the other, else NURVO_E_INVALID_ARG. The entry's own
// result when the request succeeded but the entry was not filled.
NURVO_RESULT AdvOneStatistic(KyAdvDemod& facade, int id, int kind, int otherKind, KyStatistic& statistic)
{
    if (statistic.SetId(id) != NURVO_OK ||
        (statistic.m_ValueType != kind && statistic.m_ValueType != otherKind))
        return NURVO_E_INVALID_ARG;
    // Asks for a double even where the table says integer. The answer's kind may still be either,
    // which is why the double overload looks at m_ValueType again.
    if (kind == AdvStatDouble)
    {
        statistic.m_ValueType = AdvStatDouble;
        statistic.m_ValueDouble = 0.0;
    }
    // Goes through the public call, which takes the detach lock itself, so callers of this helper
    // need not hold it.
    const NURVO_RESULT result = facade.GetStatistics(1, &statistic);
    // An entry the channel could not fill is no value: its own code.
    return result == NURVO_OK ? statistic.m_NurvoResult : result;
}

} // namespace

// Accepts boolean statistics only, as both kinds passed are the same. On failure value keeps what
// the caller had in it.
NURVO_RESULT KyAdvDemod::GetStatistic(int statisticId, bool& value)
{
    KyStatistic statistic;
    const NURVO_RESULT result = AdvOneStatistic(*this, statisticId, AdvStatBool, AdvStatBool, statistic);
    if (result == NURVO_OK)
        value = statistic.m_ValueBool;
    return result;
}

// A statistic of kind double is refused with NURVO_E_INVALID_ARG rather than cut to an integer.
NURVO_RESULT KyAdvDemod::GetStatistic(int statisticId, int& value)
{
    KyStatistic statistic;
    const NURVO_RESULT result = AdvOneStatistic(*this, statisticId, AdvStatInt, AdvStatInt, statistic);
    if (result == NURVO_OK)
        value = statistic.m_ValueInt;
    return result;
}

// Also accepts integer statistics: an answer of kind integer holding 12 is returned as 12.0.
NURVO_RESULT KyAdvDemod::GetStatistic(int statisticId, double& value)
{
    KyStatistic statistic;
    const NURVO_RESULT result = AdvOneStatistic(*this, statisticId, AdvStatDouble, AdvStatInt, statistic);
    if (result == NURVO_OK)
        value = statistic.m_ValueType == AdvStatInt ? static_cast<double>(statistic.m_ValueInt)
                                                    : statistic.m_ValueDouble;
    return result;
}
