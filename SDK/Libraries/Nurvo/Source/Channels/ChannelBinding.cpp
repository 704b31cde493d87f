// What the input and output channel bases share.
#include "Channels/ChannelBinding.h"

#include "Hal/IKyHal.h"
#include "Proxies/KyProxyCORE.h"
#include "Proxies/KyProxyCoreBlocks.h"
#include "Events/KyEvents.h"

#include <vector>

namespace {

// These two values serve both as subscription masks and as the event types that Note compares.
constexpr int EventRemoval = 2;
constexpr int EventPower = 4;
constexpr int EventClassDevice = 1;
constexpr int EventClassGlobal = 2;

} // namespace

// The hardware layer is preferred and the core is used only without one, so a successful call
// fills one of the two pointers. Results from 4096 up are failures; lower ones, warnings included,
// keep the clone. Both pointers must come in null or owned, because a failure deletes both, even
// the one this call did not touch.
NURVO_RESULT CloneChannelAccess(IDevice* device, int port, IKyHal*& hal, KyProxyCORE*& core)
{
    NURVO_RESULT result;
    if (IKyHal* deviceHal = device->GetKyHal())
        result = deviceHal->Clone(hal, port, false);
    else if (KyProxyCORE* deviceCore = device->GetProxyCore())
        result = deviceCore->Clone(core, false);
    else
        result = NURVO_E_DEVICE;
    if (result >= 4096)
    {
        delete hal;
        hal = nullptr;
        delete core;
        core = nullptr;
    }
    return result;
}

// Both handles must be null on entry: when the first subscription fails, the undo step still looks
// at deviceSub, which has not been written by then.
NURVO_RESULT SubscribeChannelEvents(IDevice* device, pKyEventCallback callback, void* opaque,
                                    void*& globalSub, void*& deviceSub)
{
    NURVO_RESULT result = KyEvents::Instance().Subscribe(EventClassGlobal, nullptr, callback,
                                                         EventRemoval, opaque, globalSub);
    if (result < 4096)
        result = KyEvents::Instance().Subscribe(EventClassDevice, device, callback, EventPower,
                                                opaque, deviceSub);
    if (result >= 4096)
        UnsubscribeChannelEvents(globalSub, deviceSub);
    return result;
}

// Null handles are skipped and both end up null, so a second call does nothing.
void UnsubscribeChannelEvents(void*& globalSub, void*& deviceSub)
{
    if (globalSub != nullptr)
        KyEvents::Instance().Unsubscribe(globalSub);
    globalSub = nullptr;
    if (deviceSub != nullptr)
        KyEvents::Instance().Unsubscribe(deviceSub);
    deviceSub = nullptr;
}

// The flags are sticky: Note can only set them, and this is what resets them.
void ChannelEvents::Clear(int64_t serial)
{
    m_Power = false;
    m_Removal = false;
    m_Serial = serial;
}

// Removal events are subscribed globally and arrive for other devices too, so the serial number
// decides whether an event concerns this channel.
void ChannelEvents::Note(int eventType, const KyEventArgs& args)
{
    if (args.m_Serial != m_Serial)
        return;
    if (eventType == EventRemoval)
        m_Removal = true;
    else if (eventType == EventPower)
        m_Power = true;
}

// Removal takes precedence when both flags are set.
NURVO_RESULT ChannelEvents::State() const
{
    if (m_Removal)
        return NURVO_E_EVENT_REMOVAL;
    if (m_Power)
        return NURVO_E_EVENT_POWER;
    return NURVO_OK;
}

// With a hardware layer the arguments go straight through; the null and count checks here guard
// the core path, which builds a vector from them.
NURVO_RESULT ChannelIoConfigGet(IKyHal* hal, KyProxyCORE* core, KyIoConfig* configs, int count)
{
    if (hal != nullptr)
        return hal->IoConfigGet(configs, count);
    if (core == nullptr || core->m_pProxyIoConfig == nullptr)
        return NURVO_E_NOT_ATTACHED;
    if (configs == nullptr || count < 0)
        return NURVO_E_INVALID_ARG;
    std::vector<KyIoConfig> records(configs, configs + count);
    const NURVO_RESULT result = core->m_pProxyIoConfig->Get(records);
    // The answer may hold fewer or more records than asked for. With a count of 4 and 3 records
    // returned, configs[3] keeps its old content.
    for (int i = 0; i < count && i < static_cast<int>(records.size()); i++)
        configs[i] = records[static_cast<size_t>(i)];
    return result;
}

NURVO_RESULT ChannelIoConfigSet(IKyHal* hal, KyProxyCORE* core, KyIoConfig* configs, int count)
{
    if (hal != nullptr)
        return hal->IoConfigSet(configs, count);
    if (core == nullptr || core->m_pProxyIoConfig == nullptr)
        return NURVO_E_NOT_ATTACHED;
    if (configs == nullptr || count < 0)
        return NURVO_E_INVALID_ARG;
    // The core works on a temporary copy, so unlike in ChannelIoConfigGet no change comes back to
    // the caller's records.
    return core->m_pProxyIoConfig->Set(std::vector<KyIoConfig>(configs, configs + count));
}

// Records number ports from one, so port 0 here becomes m_Port 1.
KyIoConfig ChannelIoConfig(int port, int group, int value, int subValue, long long parXtra0,
                           long long parXtra1)
{
    KyIoConfig config;
    config.m_Port = port + 1;
    config.m_Group = group;
    config.m_Value = value;
    config.m_SubValue = subValue;
    config.m_ParXtra[0] = parXtra0;
    config.m_ParXtra[1] = parXtra1;
    return config;
}

// The cast yields null when the layer lacks the internal interface. The pointer is borrowed, not
// owned: the layer must outlive its use here, and binding null detaches it.
void ChannelRegisters::Bind(IKyHal* hal)
{
    m_pHalInt = hal == nullptr ? nullptr : dynamic_cast<IKyHalInt*>(hal);
}

NURVO_RESULT ChannelRegisters::Read(unsigned int offset, unsigned int& value)
{
    if (m_pHalInt == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    return m_Direction == Rx ? m_pHalInt->RxRegRead(offset, value)
                             : m_pHalInt->TxRegRead(offset, value);
}

NURVO_RESULT ChannelRegisters::ReadMasked(unsigned int offset, unsigned int mask,
                                          unsigned int shift, unsigned int& value)
{
    if (m_pHalInt == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    return m_Direction == Rx ? m_pHalInt->RxRegReadMasked(offset, mask, shift, value)
                             : m_pHalInt->TxRegReadMasked(offset, mask, shift, value);
}

NURVO_RESULT ChannelRegisters::Write(unsigned int offset, unsigned int value)
{
    if (m_pHalInt == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    return m_Direction == Rx ? m_pHalInt->RxRegWrite(offset, value)
                             : m_pHalInt->TxRegWrite(offset, value);
}

NURVO_RESULT ChannelRegisters::WriteMasked(unsigned int offset, unsigned int mask,
                                           unsigned int shift, unsigned int value)
{
    if (m_pHalInt == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    return m_Direction == Rx ? m_pHalInt->RxRegWriteMasked(offset, mask, shift, value)
                             : m_pHalInt->TxRegWriteMasked(offset, mask, shift, value);
}

NURVO_RESULT ChannelRegisters::SetLoopBackMode(int mode)
{
    if (m_pHalInt == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    return m_Direction == Rx ? m_pHalInt->RxLoopBackModeSet(mode)
                             : m_pHalInt->TxLoopBackModeSet(mode);
}

// The directions cross over: a receive channel feeds the loop and a transmit channel empties it.
NURVO_RESULT ChannelRegisters::LoopBackData(char* buffer, int length)
{
    if (m_pHalInt == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    return m_Direction == Rx ? m_pHalInt->WriteLoopBackData(buffer, length)
                             : m_pHalInt->ReadLoopBackData(buffer, length);
}
