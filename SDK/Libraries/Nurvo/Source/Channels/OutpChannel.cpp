// Internal root of every output-channel implementation.
#include "Channels/OutpChannel.h"

#include "Channels/ChannelBinding.h"
#include "Xp/Xp.h"
#include "Proxies/KyProxyCORE.h"
#include "Xp/XpUtil.h"

namespace {

// With StallPolls at 100, a pause of 10 ms gives up after about one second without a new lowest
// load.
constexpr int PollMs = 10;
// A FIFO whose load has not fallen for this long is not draining.
constexpr int StallPolls = 100;
// The transmit control value in which the FIFO drains; WaitUntilSend stops waiting in any other
// state.
constexpr int TxSend = 3;

} // namespace

OutpChannel::OutpChannel(int port) : m_Port(port) {}

// The order matters. The event subscriptions hold this object as their context, so they end before
// anything else is torn down, and the register window is unbound before the layer it was bound to
// is deleted. The device reference goes last, after the clones made from that device.
OutpChannel::~OutpChannel()
{
    UnsubscribeChannelEvents(m_pGlobalEvtSub, m_pDeviceEvtSub);
    if (m_pWriteAccessMutex != nullptr)
    {
        m_pWriteAccessMutex->Close();
        delete m_pWriteAccessMutex;
        m_pWriteAccessMutex = nullptr;
    }
    m_Registers.Bind(nullptr);
    delete m_pHal;
    m_pHal = nullptr;
    delete m_pCore;
    m_pCore = nullptr;
    if (m_pDevice != nullptr)
        m_pDevice->Release();
    m_pDevice = nullptr;
}

// Result codes from 4096 up are failures; lower ones let the work go on and are handed back to the
// caller as they are. On a failure the device reference is given back and m_pDevice is null again.
NURVO_RESULT OutpChannel::InitOutpChannel(IDevice* device)
{
    if (device == nullptr)
        return NURVO_E_DEVICE;
    m_pDevice = device;
    m_pDevice->AddRef();
    // A mutex from an earlier attempt is kept, so a repeated call after a failure does not create
    // a second one. If none can be created, initialization still goes on and WriteAccessLock
    // reports the lack.
    if (m_pWriteAccessMutex == nullptr)
    {
        m_pWriteAccessMutex = Xp::Instance()->NewMutex();
        if (m_pWriteAccessMutex != nullptr)
            m_pWriteAccessMutex->Init();
    }
    NURVO_RESULT result = CloneChannelAccess(device, m_Port, m_pHal, m_pCore);
    if (result >= 4096)
    {
        m_pDevice->Release();
        m_pDevice = nullptr;
        return result;
    }
    m_Registers.Bind(m_pHal);
    m_Events.Clear(device->Serial());
    // For a network device no subscription is made, and result keeps the code of
    // CloneChannelAccess.
    if (device->Category() != KY_CATEGORY_NETWORK)
        result = SubscribeChannelEvents(device, &OutpChannel::EventCallback, this, m_pGlobalEvtSub,
                                        m_pDeviceEvtSub);
    m_PortCaps = device->PortCaps(m_Port);
    m_Category = device->Category();
    m_FwVersion = device->FirmwareVersion();
    m_FwVariant = device->FirmwareVariant();
    m_TypeNumber = device->TypeNumber();
    m_NumPorts = device->NumPorts();
    if (result >= 4096)
    {
        m_pDevice->Release();
        m_pDevice = nullptr;
    }
    return result;
}

// The context is the object that InitOutpChannel passed when it subscribed; an event without
// arguments or context is dropped.
void OutpChannel::EventCallback(int eventType, const KyEventArgs* args)
{
    if (args != nullptr && args->m_pContext != nullptr)
        static_cast<OutpChannel*>(args->m_pContext)->m_Events.Note(eventType, *args);
}

NURVO_RESULT OutpChannel::IsChannelOperational()
{
    return m_Events.State();
}

NURVO_RESULT OutpChannel::WriteAccessLock()
{
    return m_pWriteAccessMutex != nullptr ? m_pWriteAccessMutex->Lock() : NURVO_E_OUT_OF_MEM;
}

NURVO_RESULT OutpChannel::WriteAccessUnlock()
{
    return m_pWriteAccessMutex != nullptr ? m_pWriteAccessMutex->Unlock() : NURVO_E_OUT_OF_MEM;
}

// The low five bits alone choose the size, so flags above them do not matter: 0x32 masks to 18 and
// gives 192.
int OutpChannel::TxMode2PacketSize(int txMode)
{
    switch (txMode & 0x1F)
    {
    case 18: return 192;
    case 19:
    case 20:
    case 21: return 204;
    default: return 188;
    }
}

//-----------------------------------------------------------------------------
// Defaults built on other operations

NURVO_RESULT OutpChannel::GetFifoLoad(int& load, int subFifo)
{
    if (subFifo != 0)
        return NURVO_E_INVALID_ARG;
    return GetFifoLoad(load);
}

// Built on the integer overload, so a subclass that overrides that one gets this form as well.
NURVO_RESULT OutpChannel::GetTsRate(KyFraction& rate)
{
    int value = 0;
    const NURVO_RESULT result = GetTsRate(value);
    rate = KyFraction(value, 1);
    return result;
}

NURVO_RESULT OutpChannel::SetTsRate(KyFraction rate)
{
    return SetTsRate(static_cast<int>(rate.Round()));
}

NURVO_RESULT OutpChannel::SetFifoSizeTyp()
{
    int size = 0;
    const NURVO_RESULT result = GetFifoSizeTyp(size);
    if (result >= 4096)
        return result;
    return SetFifoSize(size);
}

NURVO_RESULT OutpChannel::Write(char* buffer, int numBytes, int flags)
{
    if (flags != 0)
        return NURVO_E_INVALID_ARG;
    return Write(buffer, numBytes);
}

NURVO_RESULT OutpChannel::WaitUntilSend()
{
    int exitLoad = 0;
    NURVO_RESULT result = GetExitLoad(exitLoad);
    if (result >= 4096)
        return result;
    int load = 0;
    result = GetFifoLoad(load);
    // Progress means a new lowest load, not just a fall since the last poll. With loads 5000,
    // 4000, 4500, 3900 the count is reset at 4000, goes to 1 at 4500 and is reset at 3900, so a
    // writer that refills the FIFO does not hide a stall.
    int lowest = load;
    int stalled = 0;
    while (result < 4096 && load > exitLoad)
    {
        // A channel that does not send, or whose FIFO stopped draining, will
        // never get there.
        int control = 0;
        // If the control state cannot be read, the wait goes on by the load alone. Leaving here or
        // at the stall limit returns the last successful result, so success does not prove that
        // the FIFO reached its exit load.
        if (GetTxControl(control) < 4096 && control != TxSend)
            break;
        if (stalled >= StallPolls)
            break;
        XpUtil::Sleep(PollMs);
        result = GetFifoLoad(load);
        if (load < lowest)
        {
            lowest = load;
            stalled = 0;
        }
        else
            stalled++;
    }
    return result;
}

//-----------------------------------------------------------------------------
// I/O configuration

NURVO_RESULT OutpChannel::GetIoConfig(int group, int& value, int& subValue, long long& parXtra0,
                                      long long& parXtra1)
{
    // The request names this port and the group; the layer or the core fills in the rest. The
    // caller's variables are written only after a successful read.
    KyIoConfig config = ChannelIoConfig(m_Port, group);
    const NURVO_RESULT result = ChannelIoConfigGet(m_pHal, m_pCore, &config, 1);
    if (result >= 4096)
        return result;
    value = config.m_Value;
    subValue = config.m_SubValue;
    parXtra0 = config.m_ParXtra[0];
    parXtra1 = config.m_ParXtra[1];
    return NURVO_OK;
}

NURVO_RESULT OutpChannel::GetIoConfig(KyIoConfig* configs, int count)
{
    return ChannelIoConfigGet(m_pHal, m_pCore, configs, count);
}

NURVO_RESULT OutpChannel::SetIoConfig(int group, int value, int subValue, long long parXtra0,
                                      long long parXtra1)
{
    KyIoConfig config = ChannelIoConfig(m_Port, group, value, subValue, parXtra0, parXtra1);
    return ChannelIoConfigSet(m_pHal, m_pCore, &config, 1);
}

NURVO_RESULT OutpChannel::SetIoConfig(KyIoConfig* configs, int count)
{
    return ChannelIoConfigSet(m_pHal, m_pCore, configs, count);
}

//-----------------------------------------------------------------------------
// Transmit registers and loop-back

NURVO_RESULT OutpChannel::TxRegRead(unsigned int offset, unsigned int& value)
{
    return m_Registers.Read(offset, value);
}

NURVO_RESULT OutpChannel::TxRegReadMasked(unsigned int offset, unsigned int mask,
                                          unsigned int shift, unsigned int& value)
{
    return m_Registers.ReadMasked(offset, mask, shift, value);
}

NURVO_RESULT OutpChannel::TxRegWrite(unsigned int offset, unsigned int value)
{
    return m_Registers.Write(offset, value);
}

NURVO_RESULT OutpChannel::TxRegWriteMasked(unsigned int offset, unsigned int mask,
                                           unsigned int shift, unsigned int value)
{
    return m_Registers.WriteMasked(offset, mask, shift, value);
}

NURVO_RESULT OutpChannel::SetLoopBackMode(int mode)
{
    return m_Registers.SetLoopBackMode(mode);
}

NURVO_RESULT OutpChannel::ReadLoopBackData(char* buffer, int length)
{
    return m_Registers.LoopBackData(buffer, length);
}
