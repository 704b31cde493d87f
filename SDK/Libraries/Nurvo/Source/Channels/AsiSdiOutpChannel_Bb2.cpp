// ASI/SDI output channel of block-based devices.
#include "Channels/AsiSdiOutpChannel_Bb2.h"

#include "Channels/ChannelCodes.h"
#include "Channels/ChannelFactory.h"
#include "Channels/ChannelProbe.h"
#include "Proxies/KyProxyCORE.h"

using namespace ChannelCodes;

namespace {

// Fronts two interchangeable transmit engines, one for ASI and one for the other standards, and
// owns the one in use. The attach reads direction and standard, builds and configures the matching
// engine, and reports whether fail-safe is on. A later configuration change requires the
// transmitter to be in control state 1, defined here as idle, and finishes by setting a transmit
// mode again. Stream calls go to the engine and fail without one; fail-safe calls go to the device
// instead.
constexpr int TxIdle = 1;

} // namespace

// Static, so access can be tested without creating a channel. The count passed on must match the
// length of the type list.
NURVO_RESULT AsiSdiOutpChannel_Bb2::ProbeAccess(IDevice* device, int port)
{
    static const KyAfType Types[] = {KY_AF_ASISDITX, KY_AF_DMA};
    return ProbeFunctionBlocks(device, port, Types, 2);
}

// The configurations only name their port and group at this point; the attach reads direction and
// standard from the device.
AsiSdiOutpChannel_Bb2::AsiSdiOutpChannel_Bb2(int port)
    : OutpChannel(port),
      m_IoDirConfig(ChannelIoConfig(port, GROUP_IODIR)),
      m_IoStdConfig(ChannelIoConfig(port, GROUP_IOSTD)),
      m_TsRateSelConfig(ChannelIoConfig(port, GROUP_TSRATESEL))
{
}

// The channel is the engine's sole owner here. Deleting is harmless if it was never attached, as
// the pointer is then null.
AsiSdiOutpChannel_Bb2::~AsiSdiOutpChannel_Bb2()
{
    delete m_pTxImpl;
}

// The caller must have freed any earlier engine, because the pointer is simply overwritten. An
// engine that fails to initialise is deleted, so a non-null m_pTxImpl has been through a
// successful InitOutpChannel.
NURVO_RESULT AsiSdiOutpChannel_Bb2::MakeEngine(bool asi)
{
    m_pTxImpl = NewAsiSdiTxImpl_Bb2(asi, m_pDevice, m_Port, m_pCore);
    if (m_pTxImpl == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    const NURVO_RESULT result = m_pTxImpl->InitOutpChannel();
    if (result >= 4096)
    {
        delete m_pTxImpl;
        m_pTxImpl = nullptr;
    }
    return result;
}

// Each step runs only if the ones before it succeeded, so every failure after the first check
// arrives at the single clean-up near the end with its own code intact.
NURVO_RESULT AsiSdiOutpChannel_Bb2::InitOutpChannel(IDevice* device)
{
    if (m_pTxImpl != nullptr)
        return NURVO_E_ATTACHED;
    NURVO_RESULT result = OutpChannel::InitOutpChannel(device);
    // Calls the base class's version by name, since the override in this class refuses to work
    // before an engine exists.
    if (result < 4096 && HasCap(m_PortCaps, CAP_DMATESTMODE))
        result = OutpChannel::SetIoConfig(GROUP_DMATESTMODE, VALUE_FALSE, -1, -1, -1);
    if (result < 4096)
        result = GetIoConfig(&m_IoDirConfig, 1);
    if (result < 4096)
        result = GetIoConfig(&m_IoStdConfig, 1);
    // Tested after both reads and before MakeEngine, so no engine is built for a port that is not
    // an output.
    if (result < 4096 && m_IoDirConfig.m_Value != VALUE_OUTPUT)
        result = NURVO_E_NO_KY_OUTPUT;
    if (result < 4096)
        result = MakeEngine(m_IoStdConfig.m_Value == VALUE_ASI);
    // Uses the engine that MakeEngine has just stored; the shared result check keeps this from
    // running on a null pointer.
    if (result < 4096)
        result = m_pTxImpl->SetIoConfig(m_IoStdConfig);
    int failsafe = -1;
    int subValue = -1;
    long long par0 = -1;
    long long par1 = -1;
    if (result < 4096)
        result = OutpChannel::GetIoConfig(GROUP_FAILSAFE, failsafe, subValue, par0, par1);
    // Deleting null does nothing, so this also serves failures from before the engine was made.
    // Clearing the pointer lets a later attach try again.
    if (result >= 4096)
    {
        delete m_pTxImpl;
        m_pTxImpl = nullptr;
        return result;
    }
    // Both the capability and the setting are required, so a value read from a port without the
    // capability is ignored.
    return HasCap(m_PortCaps, CAP_FAILSAFE) && failsafe == VALUE_TRUE ? NURVO_OK_FAILSAFE
                                                                        : NURVO_OK;
}

// Saves the transmit and stuffing modes, writes the setting, updates the cached copy and sets the
// modes again. A change between ASI and another standard replaces the engine; any other change
// keeps it and holds its blocks idle during the write.
NURVO_RESULT AsiSdiOutpChannel_Bb2::SetIoConfig(int group, int value, int subValue,
                                                long long parXtra0, long long parXtra1)
{
    if (m_pTxImpl == nullptr)
        return NURVO_E_NOT_ATTACHED;
    int control = 0;
    NURVO_RESULT result = m_pTxImpl->GetTxControl(control);
    if (result >= 4096)
        return result;
    // Idle is 1 here, unlike the receive side, where it is 0.
    if (control != TxIdle)
        return NURVO_E_NOT_IDLE;
    int txMode = 0;
    int stuffMode = 0;
    result = m_pTxImpl->GetTxMode(txMode, stuffMode);
    if (result >= 4096)
        return result;
    KyIoConfig config = ChannelIoConfig(m_Port, group, value, subValue, parXtra0, parXtra1);
    const bool wasAsi = m_IoStdConfig.m_Value == VALUE_ASI;
    if (group == GROUP_IOSTD && (value == VALUE_ASI) != wasAsi)
    {
        // The old engine is removed before the port is switched. If the write or MakeEngine fails,
        // the channel is left without an engine and forwarded calls answer NURVO_E_NOT_ATTACHED.
        delete m_pTxImpl;
        m_pTxImpl = nullptr;
        result = OutpChannel::SetIoConfig(&config, 1);
        if (result < 4096)
            result = MakeEngine(value == VALUE_ASI);
        // Replaces the saved modes with those of the new engine, so that the final SetTxMode does
        // not give it modes belonging to the other kind.
        if (result < 4096)
            result = m_pTxImpl->GetTxMode(txMode, stuffMode);
    }
    else
    {
        result = m_pTxImpl->ForceBlocksToIdle(true);
        if (result >= 4096)
            return result;
        // The outcome is kept aside so that the blocks are released even when the write failed.
        // ASI ports are written through the base class, the others through the engine.
        const NURVO_RESULT written =
            wasAsi ? OutpChannel::SetIoConfig(&config, 1) : m_pTxImpl->SetIoConfig(config);
        result = m_pTxImpl->ForceBlocksToIdle(false);
        // A failed release is reported in preference to the result of the write.
        if (result >= 4096)
            return result;
        result = written;
    }
    if (result >= 4096)
        return result;
    // Reached only after a successful write, so the cached copy does not take on a refused
    // setting.
    if (group == GROUP_IODIR)
        m_IoDirConfig = config;
    else if (group == GROUP_IOSTD)
    {
        // The engine has to accept the standard before it is cached, since the cached value later
        // decides whether a change needs a new engine.
        result = m_pTxImpl->SetIoConfig(config);
        if (result >= 4096)
            return result;
        m_IoStdConfig = config;
    }
    return SetTxMode(txMode, stuffMode);
}

//-----------------------------------------------------------------------------
// Forwarded to the engine

#define NURVO_ENGINE_CALL(call) (m_pTxImpl != nullptr ? m_pTxImpl->call : NURVO_E_NOT_ATTACHED)

// Like the forwarders after it, this returns NURVO_E_NOT_ATTACHED without an engine and then
// leaves any output parameter unwritten.
NURVO_RESULT AsiSdiOutpChannel_Bb2::ClearFlags(int flags) { return NURVO_ENGINE_CALL(ClearFlags(flags)); }
NURVO_RESULT AsiSdiOutpChannel_Bb2::GetExitLoad(int& load) { return NURVO_ENGINE_CALL(GetExitLoad(load)); }
NURVO_RESULT AsiSdiOutpChannel_Bb2::GetExtClkFreq(int& frequency)
{
    return NURVO_ENGINE_CALL(GetExtClkFreq(frequency));
}
NURVO_RESULT AsiSdiOutpChannel_Bb2::GetFifoLoad(int& load) { return NURVO_ENGINE_CALL(GetFifoLoad(load)); }
NURVO_RESULT AsiSdiOutpChannel_Bb2::GetFifoSize(int& size) { return NURVO_ENGINE_CALL(GetFifoSize(size)); }
NURVO_RESULT AsiSdiOutpChannel_Bb2::GetFifoSizeMax(int& size)
{
    return NURVO_ENGINE_CALL(GetFifoSizeMax(size));
}
NURVO_RESULT AsiSdiOutpChannel_Bb2::GetFifoSizeTyp(int& size)
{
    return NURVO_ENGINE_CALL(GetFifoSizeTyp(size));
}
NURVO_RESULT AsiSdiOutpChannel_Bb2::GetFlags(int& status, int& latched)
{
    return NURVO_ENGINE_CALL(GetFlags(status, latched));
}
NURVO_RESULT AsiSdiOutpChannel_Bb2::GetTsRate(int& rate) { return NURVO_ENGINE_CALL(GetTsRate(rate)); }
// The integer and fractional forms each reach their own engine overload, so no rounding takes
// place in this class.
NURVO_RESULT AsiSdiOutpChannel_Bb2::GetTsRate(KyFraction& rate)
{
    return NURVO_ENGINE_CALL(GetTsRate(rate));
}
NURVO_RESULT AsiSdiOutpChannel_Bb2::GetTxControl(int& control)
{
    return NURVO_ENGINE_CALL(GetTxControl(control));
}
NURVO_RESULT AsiSdiOutpChannel_Bb2::GetTxMode(int& txMode, int& stuffMode)
{
    return NURVO_ENGINE_CALL(GetTxMode(txMode, stuffMode));
}
NURVO_RESULT AsiSdiOutpChannel_Bb2::Reset(int mode) { return NURVO_ENGINE_CALL(Reset(mode)); }
NURVO_RESULT AsiSdiOutpChannel_Bb2::SetFifoSize(int size) { return NURVO_ENGINE_CALL(SetFifoSize(size)); }
NURVO_RESULT AsiSdiOutpChannel_Bb2::SetTsRate(int rate) { return NURVO_ENGINE_CALL(SetTsRate(rate)); }
NURVO_RESULT AsiSdiOutpChannel_Bb2::SetTsRate(KyFraction rate)
{
    return NURVO_ENGINE_CALL(SetTsRate(rate));
}
NURVO_RESULT AsiSdiOutpChannel_Bb2::SetTsRateRatio(int numerator, int denominator)
{
    return NURVO_ENGINE_CALL(SetTsRateRatio(numerator, denominator));
}
NURVO_RESULT AsiSdiOutpChannel_Bb2::SetTxControl(int control)
{
    return NURVO_ENGINE_CALL(SetTxControl(control));
}
// Also the last step of SetIoConfig, whose result is therefore this one when everything before it
// succeeded.
NURVO_RESULT AsiSdiOutpChannel_Bb2::SetTxMode(int txMode, int stuffMode)
{
    return NURVO_ENGINE_CALL(SetTxMode(txMode, stuffMode));
}
NURVO_RESULT AsiSdiOutpChannel_Bb2::SetTxPolarity(int polarity)
{
    return NURVO_ENGINE_CALL(SetTxPolarity(polarity));
}
NURVO_RESULT AsiSdiOutpChannel_Bb2::Write(char* buffer, int numBytes)
{
    return NURVO_ENGINE_CALL(Write(buffer, numBytes));
}

#undef NURVO_ENGINE_CALL

// The four fail-safe calls depend on the device pointer alone, so they do not need an engine to be
// present.
NURVO_RESULT AsiSdiOutpChannel_Bb2::GetFailsafeAlive(bool& alive)
{
    return m_pDevice != nullptr ? m_pDevice->GetFailsafeAlive(m_Port, alive) : NURVO_E_NOT_ATTACHED;
}

NURVO_RESULT AsiSdiOutpChannel_Bb2::GetFailsafeConfig(bool& enable, int& timeOut)
{
    return m_pDevice != nullptr ? m_pDevice->GetFailsafeConfig(m_Port, enable, timeOut)
                                : NURVO_E_NOT_ATTACHED;
}

NURVO_RESULT AsiSdiOutpChannel_Bb2::SetFailsafeAlive()
{
    return m_pDevice != nullptr ? m_pDevice->SetFailsafeAlive(m_Port) : NURVO_E_NOT_ATTACHED;
}

NURVO_RESULT AsiSdiOutpChannel_Bb2::SetFailsafeConfig(bool enable, int timeOut)
{
    return m_pDevice != nullptr ? m_pDevice->SetFailsafeConfig(m_Port, enable, timeOut)
                                : NURVO_E_NOT_ATTACHED;
}

// Mode 0 succeeds without touching the hardware, attached or not; all other modes are refused.
NURVO_RESULT AsiSdiOutpChannel_Bb2::SetLoopBackMode(int mode)
{
    return mode == 0 ? NURVO_OK : NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT AsiSdiOutpChannel_Bb2::LedControl(int)
{
    return NURVO_E_NOT_IMPLEMENTED;
}
