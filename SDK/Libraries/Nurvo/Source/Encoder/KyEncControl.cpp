// The public control of an encoder port: a facade over the internal control
// with the detach lock and, for the operations that touch the encoder's
// configuration or statistics, the control-access lock.
#include "Encoder/VexorEncControl.h"

#include "Channels/ChannelFactory.h"
#include "Device/DeviceCodes.h"
#include "Hal/IKyHal.h"
#include "Hal/ModelTypes.h"
#include "Hal/OrbHal.h"
#include "Util/Utility.h"
#include "Xp/Xp.h"

using namespace DeviceCodes;

// Forwards the public operations to an internal control that exists only between AttachToPort and
// Detach. Most calls run under the detach lock, which keeps Detach from deleting that control
// while they use it. Calls that change the configuration or read statistics values also take the
// control-access lock, always inside the detach lock. GetDescriptor and GetCodecVersion only test
// m_pEnc. Result codes from 4096 up are failures, while smaller nonzero codes are passed on to the
// caller in several places.
KyEncControl::KyEncControl()
    : m_HwFuncDesc(), m_pEnc(nullptr), m_pControlAccessLock(Xp::Instance()->NewMutex()),
      m_pDetachLockCount(Utility::CreateDetachLockCount())
{
    if (m_pControlAccessLock != nullptr)
        m_pControlAccessLock->Init();
}

KyEncControl::~KyEncControl()
{
    // Detach still uses the lock count, so it has to run before the count is deleted. Its result
    // is ignored, as an unattached control simply answers NURVO_E_NOT_ATTACHED.
    Detach();
    delete m_pDetachLockCount;
    if (m_pControlAccessLock != nullptr)
    {
        m_pControlAccessLock->Close();
        delete m_pControlAccessLock;
    }
}

// Resolves device and port to an internal device and channel index, then either probes or
// attaches. The internal control is published in m_pEnc only after its channel was initialized, so
// a failed attach leaves the object unattached.
NURVO_RESULT KyEncControl::AttachToPort(KyDevice* device, int port, bool probeOnly)
{
    IDevice* dvc = nullptr;
    int index = -1;
    KyCaps caps;
    NURVO_RESULT result = CheckChannelAttach(m_pEnc != nullptr, device, port, dvc, index, caps);
    if (result != NURVO_OK)
        return result;
    if (!HasCap(caps, CAP_AVENC))
        return NURVO_E_NO_ENCODER;
    // A probe creates no control and leaves m_pEnc null; its answer is that of the
    // exclusive-access query. A device whose HAL is not an IOrbHal cannot be probed.
    if (probeOnly)
    {
        IOrbHal* orb = dynamic_cast<IOrbHal*>(dvc->GetKyHal());
        return orb != nullptr ? orb->EnDecExclusiveAccess(3, index) : NURVO_E_NOT_SUPPORTED;
    }
    const int type = dvc->TypeNumber();
    if (type != ModelTypes::ENCODER_MODEL_A && type != ModelTypes::ENCODER_MODEL_B)
        return NURVO_E_NOT_SUPPORTED;
    EncControl* enc = new (std::nothrow) VexorEncControl(index);
    if (enc == nullptr)
        return NURVO_E_OUT_OF_MEM;
    result = enc->InitChannel(dvc);
    // Only codes from 4096 up undo the attach. A smaller nonzero code is returned with the control
    // attached, so callers must not take every value other than NURVO_OK as a failure.
    if (result >= 4096)
    {
        delete enc;
        return result;
    }
    m_pEnc = enc;
    if (device->m_pHwFuncDesc != nullptr)
        m_HwFuncDesc = device->m_pHwFuncDesc[index];
    // Enabled last, when m_pEnc and the descriptor are already in place for the calls that take
    // the lock.
    Utility::EnableDetachLockCount(m_pDetachLockCount);
    return result;
}

NURVO_RESULT KyEncControl::Detach()
{
    if (m_pEnc == nullptr)
        return NURVO_E_NOT_ATTACHED;
    // Must succeed before the control is torn down. On failure the object stays attached and the
    // caller gets the code.
    const NURVO_RESULT result = Utility::DetachLockWaitAndDisable(m_pDetachLockCount);
    if (result != NURVO_OK)
        return result;
    m_pEnc->UninitChannel();
    delete m_pEnc;
    m_pEnc = nullptr;
    return NURVO_OK;
}

// On success the caller holds the lock and must call DetachUnlock. On failure it holds nothing and
// must not.
NURVO_RESULT KyEncControl::DetachLock()
{
    NURVO_RESULT result = Utility::DetachLock(m_pDetachLockCount);
    if (result != NURVO_OK)
        return result;
    // m_pEnc is tested only once the lock is held, so a Detach cannot delete it between the test
    // and the use. Any code but NURVO_OK refuses the lock, even one below 4096.
    result = m_pEnc != nullptr ? m_pEnc->IsChannelOperational() : NURVO_E_NOT_ATTACHED;
    if (result != NURVO_OK)
        Utility::DetachUnlock(m_pDetachLockCount);
    return result;
}

void KyEncControl::DetachUnlock()
{
    Utility::DetachUnlock(m_pDetachLockCount);
}

NURVO_RESULT KyEncControl::ControlAccessLock()
{
    // Without a mutex the controlled operations fail here instead of running unprotected.
    return m_pControlAccessLock != nullptr ? m_pControlAccessLock->Lock() : NURVO_E_OUT_OF_MEM;
}

void KyEncControl::ControlAccessUnlock()
{
    if (m_pControlAccessLock != nullptr)
        m_pControlAccessLock->Unlock();
}

namespace {

// Runs a call between enter and leave; a failing enter is the answer.
template <class Enter, class Leave, class Call>
NURVO_RESULT Inside(Enter enter, Leave leave, Call call)
{
    const NURVO_RESULT entered = enter();
    if (entered != NURVO_OK)
        return entered;
    // The result is kept while leave runs, so the lock is released after a failing call too.
    const NURVO_RESULT result = call();
    leave();
    return result;
}

} // namespace

// Inside the detach lock; inside it and the control-access lock.
#define NURVO_ENC_DETACHED(expr)                                                                   \
    Inside([this] { return DetachLock(); }, [this] { DetachUnlock(); }, [&] { return (expr); })
// The detach lock is taken first and released last. The expression sits in a lambda and is
// evaluated only once both locks are held, so it may use m_pEnc without testing it.
#define NURVO_ENC_CONTROLLED(expr)                                                                 \
    NURVO_ENC_DETACHED(Inside([this] { return ControlAccessLock(); },                             \
                              [this] { ControlAccessUnlock(); }, [&] { return (expr); }))

NURVO_RESULT KyEncControl::GetDescriptor(KyHwFuncDesc& desc)
{
    if (m_pEnc == nullptr)
        return NURVO_E_NOT_ATTACHED;
    desc = m_HwFuncDesc;
    return NURVO_OK;
}

NURVO_RESULT KyEncControl::GetCodecVersion(KyAudEncStd std, std::wstring& version)
{
    return m_pEnc == nullptr ? NURVO_E_NOT_ATTACHED : m_pEnc->GetCodecVersion(std, version);
}

NURVO_RESULT KyEncControl::GetCodecVersion(KyVidEncStd std, std::wstring& version)
{
    return m_pEnc == nullptr ? NURVO_E_NOT_ATTACHED : m_pEnc->GetCodecVersion(std, version);
}

NURVO_RESULT KyEncControl::GetOperationalState(OpState& state)
{
    return NURVO_ENC_DETACHED(m_pEnc->GetOperationalState(state));
}

NURVO_RESULT KyEncControl::GetSupportedStatistics(int& count, KyStatistic* stats)
{
    return NURVO_ENC_DETACHED(m_pEnc->GetSupportedStatistics(count, stats));
}

// Holds only the detach lock, so a long wait does not keep out the calls that need the
// control-access lock.
NURVO_RESULT KyEncControl::WaitForInitialized(int timeoutMs)
{
    return NURVO_ENC_DETACHED(m_pEnc->WaitForInitialized(timeoutMs));
}

NURVO_RESULT KyEncControl::GetEncVersion(int& major, int& minor, int& bugfix, int& build)
{
    return NURVO_ENC_DETACHED(m_pEnc->GetEncVersion(major, minor, bugfix, build));
}

NURVO_RESULT KyEncControl::GetSourcePort(int& port)
{
    return NURVO_ENC_DETACHED(m_pEnc->GetSourcePort(port));
}

// The shorter forms call the full one and drop the values their caller did not ask for.
NURVO_RESULT KyEncControl::GetIoConfig(int group, int& value)
{
    int subValue = -1;
    long long par0 = -1, par1 = -1;
    return GetIoConfig(group, value, subValue, par0, par1);
}

NURVO_RESULT KyEncControl::GetIoConfig(int group, int& value, int& subValue)
{
    long long par0 = -1, par1 = -1;
    return GetIoConfig(group, value, subValue, par0, par1);
}

NURVO_RESULT KyEncControl::GetIoConfig(int group, int& value, int& subValue, long long& parXtra0)
{
    long long par1 = -1;
    return GetIoConfig(group, value, subValue, parXtra0, par1);
}

NURVO_RESULT KyEncControl::GetIoConfig(int group, int& value, int& subValue, long long& parXtra0,
                                       long long& parXtra1)
{
    // Preset so that a call refused before it reaches the control leaves -1 in every output.
    value = subValue = -1;
    parXtra0 = parXtra1 = -1;
    KyCaps required;
    // Value and subvalue are passed as -1 because a read does not know them yet; only the group
    // decides the capabilities needed.
    NURVO_RESULT result = KyConfigDefs::Instance()->GetReqCaps(group, -1, -1, required);
    if (result >= 4096)
        return result;
    if (m_pEnc == nullptr)
        return NURVO_E_NOT_ATTACHED;
    // The capability test reads the internal control: it runs inside the
    // detach lock, so that a Detach cannot delete the control meanwhile.
    result = NURVO_ENC_DETACHED(((m_pEnc->PortCaps() & required) != required)
                                    ? NURVO_E_NOT_SUPPORTED
                                    : m_pEnc->GetIoConfig(group, value, subValue, parXtra0, parXtra1));
    // An encoder port set as an output is answered as not supported, though value then already
    // holds VALUE_OUTPUT.
    if (result < 4096 && group == GROUP_IODIR && value == VALUE_OUTPUT)
        return NURVO_E_NOT_SUPPORTED;
    return result;
}

// The combination is checked against the configuration definitions first, so an invalid one is
// refused even while unattached.
NURVO_RESULT KyEncControl::SetIoConfig(int group, int value, int subValue, long long parXtra0,
                                       long long parXtra1)
{
    NURVO_RESULT result = KyConfigDefs::Instance()->IsValidConfig(group, value, subValue);
    if (result >= 4096)
        return result;
    KyCaps required;
    if ((result = KyConfigDefs::Instance()->GetReqCaps(group, value, subValue, required)) >= 4096)
        return result;
    if (m_pEnc == nullptr)
        return NURVO_E_NOT_ATTACHED;
    int sharedAnt = -1;
    KyConfigDefs::Instance()->GetCode("SHAREDANT", sharedAnt);
    // The tests run in order inside both locks, since PortCaps and NumPorts read the control:
    // capabilities, then output direction, then the port number for a shared input. With four
    // ports, parXtra0 must be 1 to 4, so 0 and 5 are refused. Only what passes them all reaches
    // the control.
    return NURVO_ENC_CONTROLLED(
        ((m_pEnc->PortCaps() & required) != required)
            ? NURVO_E_NOT_SUPPORTED
            : (group == GROUP_IODIR && value == VALUE_OUTPUT)
                  ? NURVO_E_INVALID_ARG
                  : (group == GROUP_IODIR && value == VALUE_INPUT && subValue == sharedAnt &&
                     (parXtra0 < 1 || parXtra0 > m_pEnc->NumPorts()))
                        ? NURVO_E_INVALID_ARG
                        : m_pEnc->SetIoConfig(group, value, subValue, parXtra0, parXtra1));
}

NURVO_RESULT KyEncControl::GetStatistics(int count, KyStatistic* stats)
{
    return NURVO_ENC_CONTROLLED(m_pEnc->GetStatistics(count, stats));
}

namespace {

// One statistic read through the list form: the id must be known and of an
// accepted value type; the statistic's own failure is the answer.
template <class Read>
NURVO_RESULT OneStatistic(int statId, int type, int otherType, Read read, KyStatistic& st)
{
    // SetId comes first because m_ValueType is tested right after it. Callers that accept a single
    // type pass it twice.
    if (st.SetId(statId) != NURVO_OK || (st.m_ValueType != type && st.m_ValueType != otherType))
        return NURVO_E_INVALID_ARG;
    const NURVO_RESULT result = read(st);
    if (result >= 4096)
        return result;
    // The list call can succeed while the statistic itself carries a failure, so both codes are
    // tested. Codes below 4096 become NURVO_OK, which lets the callers compare with that alone.
    return st.m_NurvoResult >= 4096 ? st.m_NurvoResult : NURVO_OK;
}

} // namespace

// Reads a list of one through GetStatistics and so takes both locks. On failure, value keeps what
// it held.
NURVO_RESULT KyEncControl::GetStatistic(int statId, bool& value)
{
    KyStatistic st;
    const NURVO_RESULT result = OneStatistic(statId, STAT_VT_BOOL, STAT_VT_BOOL,
                                             [this](KyStatistic& s) { return GetStatistics(1, &s); }, st);
    if (result == NURVO_OK)
        value = st.m_ValueBool;
    return result;
}

NURVO_RESULT KyEncControl::GetStatistic(int statId, int& value)
{
    KyStatistic st;
    const NURVO_RESULT result = OneStatistic(statId, STAT_VT_INT, STAT_VT_INT,
                                             [this](KyStatistic& s) { return GetStatistics(1, &s); }, st);
    if (result == NURVO_OK)
        value = st.m_ValueInt;
    return result;
}

NURVO_RESULT KyEncControl::GetStatistic(int statId, double& value)
{
    // The board answers with the statistic's own type; an integer answer is
    // converted afterwards.
    KyStatistic st;
    // Integer statistics are accepted as well, so this form can read both numeric types, while the
    // int form refuses doubles.
    const NURVO_RESULT result = OneStatistic(statId, STAT_VT_DOUBLE, STAT_VT_INT,
                                             [this](KyStatistic& s) { return GetStatistics(1, &s); }, st);
    if (result == NURVO_OK)
        value = st.m_ValueType == STAT_VT_INT ? static_cast<double>(st.m_ValueInt) : st.m_ValueDouble;
    return result;
}

NURVO_RESULT KyEncControl::SetOperationalState(const OpState& state)
{
    // Only idle and encoding can be requested; any other state is refused before a lock is taken.
    if (state.m_State != EncControl::OS_IDLE && state.m_State != EncControl::OS_ENCODING)
        return NURVO_E_INVALID_ARG;
    return NURVO_ENC_CONTROLLED(m_pEnc->SetOperationalState(state));
}

NURVO_RESULT KyEncControl::EnableSettingsVerification(bool enable)
{
    // The comma expression supplies NURVO_OK as the result, so only a failed lock can make this
    // call fail.
    return NURVO_ENC_CONTROLLED((m_pEnc->EnableSettingsVerification(enable), NURVO_OK));
}

NURVO_RESULT KyEncControl::GetEncPars(KyEncPars& pars)
{
    return NURVO_ENC_CONTROLLED(m_pEnc->GetEncPars(pars));
}

NURVO_RESULT KyEncControl::SetEncPars(const KyEncPars& pars)
{
    return NURVO_ENC_CONTROLLED(m_pEnc->SetEncPars(pars));
}

NURVO_RESULT KyEncControl::IsSeamless(const KyEncPars& newPars, bool& seamless)
{
    return NURVO_ENC_CONTROLLED(m_pEnc->IsSeamless(newPars, seamless));
}

// The control-access lock keeps a reboot from overlapping parameter changes and statistics reads
// made through this object.
NURVO_RESULT KyEncControl::Reboot()
{
    return NURVO_ENC_CONTROLLED(m_pEnc->Reboot());
}
