// Internal base of every input-channel implementation.
#include "Channels/InpChannel.h"

#include "Channels/ChannelCodes.h"
#include "Channels/ChannelFactory.h"
#include "Proxies/KyProxyCORE.h"
#include "Xp/XpUtil.h"


using namespace ChannelCodes;

// Only the port is stored here. Until InitInpChannel succeeds there is no device, hardware layer
// or event subscription behind the object.
InpChannel::InpChannel(int port) : m_Port(port) {}

// Teardown runs against the order of setup: events first, then the register window, then the
// cloned access objects, and the device reference last.
InpChannel::~InpChannel()
{
    // The subscriptions carry this object as their context, so they have to end before any member
    // goes away; a later event would reach a destroyed channel.
    UnsubscribeChannelEvents(m_pGlobalEventSub, m_pDevEventSub);
    // The register window was bound to m_pHal, so it is unbound before that object is deleted and
    // cannot keep a dangling pointer.
    m_Registers.Bind(nullptr);
    delete m_pHal;
    m_pHal = nullptr;
    delete m_pCore;
    m_pCore = nullptr;
    if (m_pDevice != nullptr)
        m_pDevice->Release();
    m_pDevice = nullptr;
}

// Takes a counted reference to the device, clones the access objects, then caches the facts of the
// device and port. The second argument is ignored here; a derived class that cares about exclusive
// use has to test it itself.
NURVO_RESULT InpChannel::InitInpChannel(IDevice* device, bool)
{
    if (device == nullptr)
        return NURVO_E_DEVICE;
    m_pDevice = device;
    m_pDevice->AddRef();
    NURVO_RESULT result = CloneChannelAccess(device, m_Port, m_pHal, m_pCore);
    // Result codes from 4096 up are failures. Lower ones pass, so this is deliberately not a
    // comparison with NURVO_OK.
    if (result >= 4096)
    {
        m_pDevice->Release();
        m_pDevice = nullptr;
        return result;
    }
    m_Registers.Bind(m_pHal);
    // The event state is given the serial before subscribing, so an event that arrives straight
    // after the subscription already finds it set.
    m_Events.Clear(device->Serial());
    m_Category = device->Category();
    // Network devices get no subscription here and both handles stay null; IpInpChannel subscribes
    // to address changes on its own.
    if (m_Category != KY_CATEGORY_NETWORK)
        result = SubscribeChannelEvents(device, &InpChannel::EventCallback, this,
                                        m_pGlobalEventSub, m_pDevEventSub);
    m_Caps = device->PortCaps(m_Port);
    m_FwVersion = device->FirmwareVersion();
    m_TypeNumber = device->TypeNumber();
    m_NumPorts = device->NumPorts();
    // Tests the subscription result. The device reference is given back at once, while the cloned
    // objects stay with the channel until the destructor deletes them.
    if (result >= 4096)
    {
        m_pDevice->Release();
        m_pDevice = nullptr;
    }
    return result;
}

void InpChannel::EventCallback(int eventType, const KyEventArgs* args)
{
    // The context is the pointer handed over at subscription. An event without arguments or
    // context names no channel and is dropped.
    if (args != nullptr && args->m_pContext != nullptr)
        static_cast<InpChannel*>(args->m_pContext)->m_Events.Note(eventType, *args);
}

NURVO_RESULT InpChannel::IsChannelOperational()
{
    return m_Events.State();
}

//-----------------------------------------------------------------------------
// I/O configuration

NURVO_RESULT InpChannel::GetIoConfig(int group, int& value, int& subValue, long long& parXtra0,
                                     long long& parXtra1)
{
    KyIoConfig config = ChannelIoConfig(m_Port, group);
    // Goes through the virtual array form, so a class that overrides only that one also changes
    // this call.
    const NURVO_RESULT result = GetIoConfig(&config, 1);
    if (result >= 4096)
        return result;
    // The outputs are written only after success; on failure the caller's variables keep their
    // values.
    value = config.m_Value;
    subValue = config.m_SubValue;
    parXtra0 = config.m_ParXtra[0];
    parXtra1 = config.m_ParXtra[1];
    return NURVO_OK;
}

NURVO_RESULT InpChannel::GetIoConfig(KyIoConfig* configs, int count)
{
    return ChannelIoConfigGet(m_pHal, m_pCore, configs, count);
}

NURVO_RESULT InpChannel::SetIoConfig(int group, int value, int subValue, long long parXtra0,
                                     long long parXtra1)
{
    KyIoConfig config = ChannelIoConfig(m_Port, group, value, subValue, parXtra0, parXtra1);
    // The qualified name switches off virtual dispatch: this class's array form runs even when a
    // derived class overrides it, unlike in GetIoConfig.
    return InpChannel::SetIoConfig(&config, 1);
}

NURVO_RESULT InpChannel::SetIoConfig(KyIoConfig* configs, int count)
{
    return ChannelIoConfigSet(m_pHal, m_pCore, configs, count);
}

//-----------------------------------------------------------------------------
// Receive registers and loop-back

NURVO_RESULT InpChannel::RxRegRead(unsigned int offset, unsigned int& value)
{
    return m_Registers.Read(offset, value);
}

NURVO_RESULT InpChannel::RxRegReadMasked(unsigned int offset, unsigned int mask,
                                         unsigned int shift, unsigned int& value)
{
    return m_Registers.ReadMasked(offset, mask, shift, value);
}

NURVO_RESULT InpChannel::RxRegWrite(unsigned int offset, unsigned int value)
{
    return m_Registers.Write(offset, value);
}

NURVO_RESULT InpChannel::RxRegWriteMasked(unsigned int offset, unsigned int mask,
                                          unsigned int shift, unsigned int value)
{
    return m_Registers.WriteMasked(offset, mask, shift, value);
}

NURVO_RESULT InpChannel::SetLoopBackMode(int mode)
{
    return m_Registers.SetLoopBackMode(mode);
}

NURVO_RESULT InpChannel::WriteLoopBackData(char* buffer, int length)
{
    return m_Registers.LoopBackData(buffer, length);
}

//-----------------------------------------------------------------------------
// Input-standard detection

namespace {

// One trial of DetectIoStd: the I/O standard to configure, how long to wait for a signal, and the
// packet size that counts as a hit.
struct Probe
{
    int m_Value;
    int m_SubValue;
    int m_SleepMs;
    int m_PacketSize;      // 0: any non-zero packet size with ASI lock
};

} // namespace

// Answers from the current configuration if the status already fits it. Otherwise it tries each
// standard the port is capable of, which interrupts reception and can wait 500 + 500 + 4 * 100 =
// 1400 ms in all.
NURVO_RESULT InpChannel::DetectIoStd(int& value, int& subValue)
{
    int value0 = -1;
    int subValue0 = -1;
    long long par1 = -1;
    long long par2 = -1;
    // These four values are also what is written back at the end, so a failed read stops the call
    // before anything is changed.
    NURVO_RESULT result = GetIoConfig(GROUP_IOSTD, value0, subValue0, par1, par2);
    if (result >= 4096)
        return result;
    int packetSize = 0, numInv = 0, clkDet = 0, asiLock = 0, rateOk = 0, asiInv = 0;
    result = GetStatus(packetSize, numInv, clkDet, asiLock, rateOk, asiInv);
    if (result >= 4096)
        return result;

    // Quick answer from the configuration in place.
    if (clkDet == 1)
    {
        if ((value0 == VALUE_ASI || value0 == VALUE_SPI) && asiLock == 1 && packetSize != 0)
        {
            value = value0;
            subValue = -1;
            return NURVO_OK;
        }
        // For the SDI standards the reported packet size tells the line standard: 1 selects the
        // 525-line sub-value and 2 the 625-line one.
        if ((value0 == VALUE_SDI || value0 == VALUE_SPISDI) && (packetSize == 1 || packetSize == 2))
        {
            value = value0;
            if (value0 == VALUE_SDI)
                subValue = packetSize == 1 ? VALUE_525I59_94 : VALUE_625I50;
            else
                subValue = packetSize == 1 ? VALUE_SPI525I59_94 : VALUE_SPI625I50;
            return NURVO_OK;
        }
    }

    // The receive control is put back at the end as well.
    int control0 = -1;
    // If the control cannot be read there is nothing to restore, and the channel is then left with
    // receive control 0.
    const bool haveControl = GetRxControl(control0) < 4096;

    result = NURVO_E_NO_VIDSTD;
    // Returns a failure only when the configuration is refused. A standard without signal is a
    // normal outcome, reported through found.
    auto probe = [&](const Probe& p, bool& found) -> NURVO_RESULT {
        found = false;
        // Reception is stopped before the standard changes, and the FIFO is cleared before the
        // restart, so data of the previous standard does not linger.
        SetRxControl(0);
        const NURVO_RESULT set = SetIoConfig(GROUP_IOSTD, p.m_Value, p.m_SubValue, -1, -1);
        if (set >= 4096)
            return set;
        ClearFifo();
        SetRxControl(1);
        XpUtil::Sleep(p.m_SleepMs);
        int size = 0, inv = 0, clk = 0, lock = 0, ok = 0, pol = 0;
        // The result is not tested: the locals start at 0, so a status call that leaves them
        // untouched counts as no signal.
        GetStatus(size, inv, clk, lock, ok, pol);
        found = clk == 1 && (p.m_PacketSize == 0 ? size != 0 : size == p.m_PacketSize);
        if (found)
        {
            value = p.m_Value;
            subValue = p.m_SubValue;
        }
        return NURVO_OK;
    };
    const KyCaps caps = Capabilities();
    NURVO_RESULT failure = NURVO_OK;
    bool found = false;
    if (HasCap(caps, CAP_ASI))
    {
        failure = probe({VALUE_ASI, -1, 500, 0}, found);
        if (found)
            result = NURVO_OK;
    }
    // This trial runs even after an ASI hit. Each probe resets found, so result is what remembers
    // the earlier hit.
    if (failure < 4096 && HasCap(caps, CAP_SPI))
    {
        failure = probe({VALUE_SPI, -1, 500, 0}, found);
        if (found)
            result = NURVO_OK;
    }
    const Probe sdi[] = {{VALUE_SDI, VALUE_525I59_94, 100, 1}, {VALUE_SDI, VALUE_625I50, 100, 2}};
    const Probe spiSdi[] = {{VALUE_SPISDI, VALUE_SPI525I59_94, 100, 1},
                            {VALUE_SPISDI, VALUE_SPI625I50, 100, 2}};
    if (failure < 4096 && result == NURVO_E_NO_VIDSTD && HasCap(caps, CAP_SDI))
        for (const Probe& p : sdi)
        {
            failure = probe(p, found);
            if (failure >= 4096 || found)
                break;
        }
    // With result still at NURVO_E_NO_VIDSTD, found can only come from the SDI loop just above.
    // Setting result here also keeps the next loop from running.
    if (found && result == NURVO_E_NO_VIDSTD)
        result = NURVO_OK;
    if (failure < 4096 && result == NURVO_E_NO_VIDSTD && HasCap(caps, CAP_SPISDI))
        for (const Probe& p : spiSdi)
        {
            failure = probe(p, found);
            if (failure >= 4096 || found)
                break;
        }
    if (found && result == NURVO_E_NO_VIDSTD)
        result = NURVO_OK;

    // The configuration and the receive control as they were, on every path.
    SetRxControl(0);
    SetIoConfig(GROUP_IOSTD, value0, subValue0, par1, par2);
    if (haveControl)
        SetRxControl(control0);
    // A refused configuration outranks whatever the trials found.
    return failure >= 4096 ? failure : result;
}
