/*
 * Holds the receive side of a set of partner ports and keeps them in step with a master port. Init
 * reads each port's direction, creates its function block, attaches and configures its PHY layer,
 * and undoes everything if one port fails; SetOperationalMode then switches the attached layers,
 * and CleanUp empties the set so that Init can run again. The port list and the three maps, keyed
 * by the 1-based port number, are the shared state. Results of 4096 and above count as failures.
 */
#include "Channels/AsiSdiRxSlavePorts_Bb2.h"

#include "Channels/ChannelCodes.h"
#include "Channels/ChannelFactory.h"
#include "Channels/SlavePortConfig.h"
#include "Proxies/KyAf.h"
#include "Proxies/KyPalSdiRx.h"

using namespace ChannelCodes;

namespace {

constexpr int VALUE_INTINPUT = 22;
constexpr int CAP_INTINPUT = 53;

// An input direction becomes the internal input on a port that only has that.
void AdaptInput(const KyIoConfig& asked, const KyCaps& caps, KyIoConfig& record)
{
    // Only input with sub-value input is rewritten; input with another sub-value, or a port with
    // neither capability, keeps the record as asked.
    if (asked.m_Group == GROUP_IODIR && asked.m_Value == VALUE_INPUT && asked.m_SubValue == VALUE_INPUT &&
        !HasCap(caps, CAP_INPUT) && HasCap(caps, CAP_INTINPUT))
        record.m_Value = record.m_SubValue = VALUE_INTINPUT;
}

} // namespace

AsiSdiRxSlavePorts_Bb2::AsiSdiRxSlavePorts_Bb2(IDevice* device) : m_pDevice(device)
{
    m_pDevice->AddRef();
}

AsiSdiRxSlavePorts_Bb2::~AsiSdiRxSlavePorts_Bb2()
{
    // The layers are detached while the device reference taken in the constructor is still held.
    CleanUp();
    m_pDevice->Release();
}

bool AsiSdiRxSlavePorts_Bb2::InUse() const
{
    return !m_Ports.empty() || !m_Afs.empty() || !m_Pals.empty() || !m_IoConfigs.empty();
}

bool AsiSdiRxSlavePorts_Bb2::IoConfigOf(int port, KyIoConfig& config) const
{
    auto found = m_IoConfigs.find(port);
    if (found == m_IoConfigs.end())
        return false;
    config = found->second;
    return true;
}

NURVO_RESULT AsiSdiRxSlavePorts_Bb2::SetIoConfig(IDevice* device, const std::vector<int>& ports,
                                                 const KyIoConfig& config)
{
    return SlavePortConfig::Apply(device, ports, config, AdaptInput);
}

NURVO_RESULT AsiSdiRxSlavePorts_Bb2::SetIoConfig(const KyIoConfig& config)
{
    return SlavePortConfig::ApplyAndReadBack(m_pDevice, m_Ports, config, AdaptInput,
                                             [this](const KyIoConfig& read) { m_IoConfigs[read.m_Port] = read; });
}

NURVO_RESULT AsiSdiRxSlavePorts_Bb2::Init(const std::vector<int>& ports, KySdiRate rate, bool exclusive)
{
    if (InUse())
        return NURVO_E_IN_USE;
    m_Ports = ports;
    NURVO_RESULT result = NURVO_OK;
    for (int port : m_Ports)
    {
        int value = -1;
        int subValue = -1;
        int64_t par = -1;
        result = m_pDevice->GetIoConfig(port - 1, GROUP_IODIR, value, subValue, par);
        if (result >= 4096)
            break;
        m_IoConfigs[port] = KyIoConfig{port, GROUP_IODIR, value, subValue, {-1, -1}};
        // The block enters the map before its Init, so CleanUp also deletes one that failed
        // halfway.
        KyAf* af = m_Afs[port] = new KyAf;
        result = af->Init(value == VALUE_INPUT ? KY_AF_ASISDIRX : KY_AF_SDIPHYONLYRX, m_pDevice->GetProxyCore(),
                          port - 1);
        KyPalCHSDIRXPHYONLY* pal = nullptr;
        if (result < 4096)
            result = af->GetPal(pal);
        if (result < 4096)
            result = pal->Attach(exclusive);
        if (result >= 4096)
            break;
        KyProxyCHSDIRXPHYONLY::Configuration config;
        config.m_SdiRate = rate;
        result = pal->Configure(config);
        if (result >= 4096)
        {
            // This layer is not in m_Pals yet, so CleanUp would not detach it.
            pal->Detach();
            break;
        }
        m_Pals[port] = pal;
    }
    if (result >= 4096)
    {
        CleanUp();
        return result;
    }
    return NURVO_OK;
}

// Stops at the first failure, which leaves the ports before it in the new mode.
NURVO_RESULT AsiSdiRxSlavePorts_Bb2::SetOperationalMode(KyOperationalMode mode)
{
    const KyOperationalMode slaveMode = mode == KY_OPMODE_STANDBY ? KY_OPMODE_RUN : mode;
    for (int port : m_Ports)
    {
        auto found = m_Pals.find(port);
        if (found == m_Pals.end())
            return NURVO_E_NOT_INITIALIZED;
        const NURVO_RESULT result = found->second->SetOperationalMode(slaveMode);
        if (result >= 4096)
            return result;
    }
    return NURVO_OK;
}

void AsiSdiRxSlavePorts_Bb2::CleanUp()
{
    // Layers go idle and detach before the blocks they were obtained from are deleted; results are
    // ignored so the remaining ports are still released.
    for (auto& entry : m_Pals)
    {
        entry.second->SetOperationalMode(KY_OPMODE_IDLE);
        entry.second->Detach();
    }
    for (auto& entry : m_Afs)
        delete entry.second;
    m_Afs.clear();
    m_Ports.clear();
    m_Pals.clear();
    m_IoConfigs.clear();
}
