// ASI/SDI input channel of block-based devices.
#include "Channels/AsiSdiInpChannel_Bb2.h"

#include "Channels/AsiSdiInpChannel.h"
#include "Channels/ChannelCodes.h"
#include "Channels/ChannelFactory.h"
#include "Channels/ChannelProbe.h"
#include "Proxies/KyProxyCORE.h"

using namespace ChannelCodes;

// Puts one input channel in front of two interchangeable receive engines, and owns whichever is in
// use. Attaching reads the port's configuration, checks that it is an input, then builds and
// configures the engine for its I/O standard; until that has succeeded, stream calls answer
// NURVO_E_NOT_ATTACHED. Reconfiguring needs an idle receiver and ends by applying a receive mode
// again. Most other calls pass straight through to the engine, while a few are answered here from
// their arguments alone. The probe can be used without a channel object, as it needs only the
// device and port.
NURVO_RESULT AsiSdiInpChannel_Bb2::ProbeAccess(IDevice* device, int port)
{
    static const KyAfType Types[] = {KY_AF_ASISDIRX, KY_AF_DMA};
    return ProbeFunctionBlocks(device, port, Types, 2);
}

// The three configurations only name their port and group here; InitInpChannel reads their values.
// The detach flag is borrowed, not owned, and may be null, so a flag that is given must outlive
// the channel.
AsiSdiInpChannel_Bb2::AsiSdiInpChannel_Bb2(int port, const bool* detaching)
    : InpChannel(port),
      m_IoDirConfig(ChannelIoConfig(port, GROUP_IODIR)),
      m_IoStdConfig(ChannelIoConfig(port, GROUP_IOSTD)),
      m_GenRefConfig(ChannelIoConfig(port, GROUP_GENREF)),
      m_pDetaching(detaching)
{
}

AsiSdiInpChannel_Bb2::~AsiSdiInpChannel_Bb2()
{
    delete m_pRxImpl;
}

// Overwrites m_pRxImpl without freeing it, so the caller must have deleted any earlier engine.
// m_Exclusive and the base class's device and core must be set by now, as they are passed on here.
NURVO_RESULT AsiSdiInpChannel_Bb2::MakeEngine(bool asi)
{
    m_pRxImpl = NewAsiSdiRxImpl_Bb2(asi, m_pDevice, m_Port, m_pCore);
    if (m_pRxImpl == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    // Handed over before initialisation, so the engine already has the flag while it starts up.
    m_pRxImpl->SetDetachFlag(m_pDetaching);
    const NURVO_RESULT result = m_pRxImpl->InitInpChannel(m_Exclusive);
    if (result >= 4096)
    {
        delete m_pRxImpl;
        m_pRxImpl = nullptr;
    }
    return result;
}

// Attaches in a fixed order: base class, cached configuration, direction check, engine, engine
// configuration, fail-safe scan. A second call while an engine exists is refused and changes
// nothing.
NURVO_RESULT AsiSdiInpChannel_Bb2::InitInpChannel(IDevice* device, bool exclusive)
{
    if (m_pRxImpl != nullptr)
        return NURVO_E_ATTACHED;
    NURVO_RESULT result = InpChannel::InitInpChannel(device, exclusive);
    if (result >= 4096)
        return result;
    if (HasCap(m_Caps, CAP_DMATESTMODE))
    {
        // The base class's version is named explicitly because this class's own SetIoConfig
        // answers NURVO_E_NOT_ATTACHED until an engine exists.
        result = InpChannel::SetIoConfig(GROUP_DMATESTMODE, VALUE_FALSE, -1, -1, -1);
        if (result >= 4096)
            return result;
    }
    for (KyIoConfig* config : {&m_IoDirConfig, &m_IoStdConfig, &m_GenRefConfig})
    {
        result = GetIoConfig(config, 1);
        if (result >= 4096)
            return result;
    }
    // Checked before an engine is built, so a port set to another direction never gets one.
    if (m_IoDirConfig.m_Value != VALUE_INPUT)
        return NURVO_E_NO_KY_INPUT;
    // Stored before MakeEngine, which passes it to the engine.
    m_Exclusive = exclusive;
    result = MakeEngine(m_IoStdConfig.m_Value == VALUE_ASI);
    if (result >= 4096)
        return result;
    // The SDI engine configures only with exclusive access; a shared attach
    // serves status.
    if (m_Exclusive || m_IoStdConfig.m_Value == VALUE_ASI)
        result = m_pRxImpl->SetIoConfig(m_IoStdConfig);
    if (result < 4096)
        result = ScanDeviceFailsafe(device, NumPorts());
    // A failure after the engine was built must remove it again; otherwise the next attach would
    // be refused with NURVO_E_ATTACHED.
    if (result >= 4096)
    {
        delete m_pRxImpl;
        m_pRxImpl = nullptr;
        return result;
    }
    // Other success codes are folded into NURVO_OK, so a caller sees only these two.
    return result == NURVO_OK_FAILSAFE ? NURVO_OK_FAILSAFE : NURVO_OK;
}

// Reads the receive mode first, writes the setting by one of three routes, updates the cached copy
// and sets the mode again. The route depends on the standard in force before the call and on
// whether the change crosses between ASI and the other standards.
NURVO_RESULT AsiSdiInpChannel_Bb2::SetIoConfig(int group, int value, int subValue,
                                               long long parXtra0, long long parXtra1)
{
    if (m_pRxImpl == nullptr)
        return NURVO_E_NOT_ATTACHED;
    int state = 0;
    NURVO_RESULT result = GetRxControl(state);
    if (result >= 4096)
        return result;
    // For the receiver, control state 0 is idle.
    if (state != 0)
        return NURVO_E_NOT_IDLE;
    int savedMode = 0;
    result = GetRxMode(savedMode);
    if (result >= 4096)
        return result;
    KyIoConfig config = ChannelIoConfig(m_Port, group, value, subValue, parXtra0, parXtra1);
    const bool wasAsi = m_IoStdConfig.m_Value == VALUE_ASI;
    const bool isAsi = value == VALUE_ASI;
    // Crossing between ASI and the others needs the other engine class. From SDI to another
    // non-ASI standard both flags are false, so the engine stays.
    if (group == GROUP_IOSTD && wasAsi != isAsi)
    {
        // The old engine goes before the port is switched. Until MakeEngine succeeds there is
        // none, and forwarded calls answer NURVO_E_NOT_ATTACHED.
        delete m_pRxImpl;
        m_pRxImpl = nullptr;
        result = InpChannel::SetIoConfig(&config, 1);
        if (result >= 4096)
            return result;
        result = MakeEngine(isAsi);
        if (result >= 4096)
            return result;
        // The old engine's mode may mean nothing to the new one, so the new engine's own mode
        // takes its place and is the one set at the end.
        result = m_pRxImpl->GetRxMode(savedMode);
        if (result >= 4096)
            return result;
    }
    else if (wasAsi)
    {
        result = InpChannel::SetIoConfig(&config, 1);
        if (result >= 4096)
            return result;
    }
    else
    {
        // On a non-ASI port the engine itself carries out the write, whereas an ASI port is
        // written through the base class.
        result = m_pRxImpl->SetIoConfig(config);
        if (result >= 4096)
            return result;
    }
    if (group == GROUP_IODIR)
        m_IoDirConfig = config;
    else if (group == GROUP_IOSTD)
    {
        // The engine must accept the standard before it is cached, because the cached value
        // decides the route of the next change.
        result = m_pRxImpl->SetIoConfig(config);
        if (result >= 4096)
            return result;
        m_IoStdConfig = config;
    }
    return SetRxMode(savedMode);
}

//-----------------------------------------------------------------------------
// Forwarded to the engine

#define NURVO_ENGINE_CALL(call) (m_pRxImpl != nullptr ? m_pRxImpl->call : NURVO_E_NOT_ATTACHED)

// Without an engine, this and the following forwarders return NURVO_E_NOT_ATTACHED and leave their
// output parameters untouched.
NURVO_RESULT AsiSdiInpChannel_Bb2::ClearFlags(int latched)
{
    return NURVO_ENGINE_CALL(ClearFlags(latched));
}
NURVO_RESULT AsiSdiInpChannel_Bb2::DetectIoStd(int& value, int& subValue)
{
    return NURVO_ENGINE_CALL(DetectIoStd(value, subValue));
}
NURVO_RESULT AsiSdiInpChannel_Bb2::FindFrame(unsigned int* frame, unsigned int* start, int& count,
                                             bool& found)
{
    return NURVO_ENGINE_CALL(FindFrame(frame, start, count, found));
}
NURVO_RESULT AsiSdiInpChannel_Bb2::GetFifoLoad(int& load)
{
    return NURVO_ENGINE_CALL(GetFifoLoad(load));
}
NURVO_RESULT AsiSdiInpChannel_Bb2::GetFlags(int& status, int& latched)
{
    return NURVO_ENGINE_CALL(GetFlags(status, latched));
}
NURVO_RESULT AsiSdiInpChannel_Bb2::GetFrame(unsigned int* frame, int& count, bool& found)
{
    return NURVO_ENGINE_CALL(GetFrame(frame, count, found));
}
NURVO_RESULT AsiSdiInpChannel_Bb2::GetMaxFifoSize(int& size)
{
    return NURVO_ENGINE_CALL(GetMaxFifoSize(size));
}
NURVO_RESULT AsiSdiInpChannel_Bb2::GetRxControl(int& control)
{
    return NURVO_ENGINE_CALL(GetRxControl(control));
}
NURVO_RESULT AsiSdiInpChannel_Bb2::GetRxMode(int& mode)
{
    return NURVO_ENGINE_CALL(GetRxMode(mode));
}
NURVO_RESULT AsiSdiInpChannel_Bb2::GetStatistics(int count, KyStatistic* statistics)
{
    return NURVO_ENGINE_CALL(GetStatistics(count, statistics));
}
NURVO_RESULT AsiSdiInpChannel_Bb2::GetStatus(int& packetSize, int& numInv, int& clkDet,
                                             int& asiLock, int& rateOk, int& asiInv)
{
    return NURVO_ENGINE_CALL(GetStatus(packetSize, numInv, clkDet, asiLock, rateOk, asiInv));
}
NURVO_RESULT AsiSdiInpChannel_Bb2::GetTsRateBps(int& rate)
{
    return NURVO_ENGINE_CALL(GetTsRateBps(rate));
}
NURVO_RESULT AsiSdiInpChannel_Bb2::GetViolCount(int& count)
{
    return NURVO_ENGINE_CALL(GetViolCount(count));
}
NURVO_RESULT AsiSdiInpChannel_Bb2::IsValidFrameMode(bool& valid, int& unit)
{
    return NURVO_ENGINE_CALL(IsValidFrameMode(valid, unit));
}
NURVO_RESULT AsiSdiInpChannel_Bb2::InvalidateCachedSettings()
{
    return NURVO_ENGINE_CALL(InvalidateCachedSettings());
}
NURVO_RESULT AsiSdiInpChannel_Bb2::PolarityControl(int polarity)
{
    return NURVO_ENGINE_CALL(PolarityControl(polarity));
}
NURVO_RESULT AsiSdiInpChannel_Bb2::Read(char* buffer, int numBytes)
{
    return NURVO_ENGINE_CALL(Read(buffer, numBytes));
}
NURVO_RESULT AsiSdiInpChannel_Bb2::Reset(int mode)
{
    return NURVO_ENGINE_CALL(Reset(mode));
}
NURVO_RESULT AsiSdiInpChannel_Bb2::SetRxControl(int control)
{
    return NURVO_ENGINE_CALL(SetRxControl(control));
}
NURVO_RESULT AsiSdiInpChannel_Bb2::SetRxMode(int mode)
{
    return NURVO_ENGINE_CALL(SetRxMode(mode));
}

#undef NURVO_ENGINE_CALL

// The engine is asked first whether it can equalise, so an attached channel without that ability
// gives a different answer from an unattached one.
NURVO_RESULT AsiSdiInpChannel_Bb2::Equalise(int mode)
{
    if (m_pRxImpl == nullptr)
        return NURVO_E_NOT_ATTACHED;
    return m_pRxImpl->HasEqualise() ? m_pRxImpl->Equalise(mode) : NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT AsiSdiInpChannel_Bb2::LedControl(int)
{
    return NURVO_E_NOT_IMPLEMENTED;
}

// Only mode 0 is accepted. No hardware is touched, so the answer is the same before the attach.
NURVO_RESULT AsiSdiInpChannel_Bb2::SetLoopBackMode(int mode)
{
    return mode != 0 ? NURVO_E_NOT_SUPPORTED : NURVO_OK;
}

// Sizes and addresses must be multiples of 4: 188 bytes pass, 190 do not, and zero bytes are
// allowed. The sign needs its own test because -4 % 4 is also 0. Read does not call this; it
// passes its arguments straight to the engine.
NURVO_RESULT AsiSdiInpChannel_Bb2::CheckReadParameters(char* buffer, int numBytes)
{
    if (m_pRxImpl == nullptr)
        return NURVO_E_NOT_ATTACHED;
    if (numBytes < 0 || numBytes % 4 != 0)
        return NURVO_E_INVALID_SIZE;
    if (reinterpret_cast<uintptr_t>(buffer) % 4 != 0)
        return NURVO_E_INVALID_BUF;
    return NURVO_OK;
}
