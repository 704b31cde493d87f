/*
 * Finds the ports that follow a given output, takes their function blocks exclusively and switches
 * them along with it. GetDblBufPorts produces the list that Init takes; Init fills m_Slaves, one
 * record per port with its block, PHY proxy, optional protocol proxy and direction, and the later
 * calls walk m_Ports or look up that map. The direction read in Init, and refreshed by
 * SetIoConfig, decides whether a mode switch touches the protocol block as well. CleanUp idles and
 * releases everything, after which Init may be called again.
 */
#include "Channels/AsiSdiTxSlavePorts_Bb2.h"

#include "Channels/ChannelCodes.h"
#include "Channels/ChannelFactory.h"
#include "Channels/SlavePortConfig.h"
#include "Proxies/KyAf.h"
#include "Proxies/KyProxySdiTxBlocks.h"

using namespace ChannelCodes;

namespace {

constexpr int VALUE_INTOUTPUT = 23;
constexpr int VALUE_MONITOR = 24;
constexpr int CAP_INTOUTPUT = 54;
constexpr int CAP_MONITOR = 55;

// A double-buffer partner has sub-value VALUE_DBLBUF and so yields false: only its PHY is
// switched.
bool DrivesProtocol(int subValue)
{
    return subValue == VALUE_OUTPUT || subValue == VALUE_INTOUTPUT;
}

// An output direction becomes what a port without the output capability can
// be: an internal output, else a monitor.
void AdaptOutput(const KyIoConfig& asked, const KyCaps& caps, KyIoConfig& record)
{
    if (asked.m_Group != GROUP_IODIR || asked.m_Value != VALUE_OUTPUT || asked.m_SubValue != VALUE_OUTPUT ||
        HasCap(caps, CAP_OUTPUT))
        return;
    // The internal output is preferred when a port has both capabilities; with neither, the record
    // stays as asked.
    if (HasCap(caps, CAP_INTOUTPUT))
        record.m_Value = record.m_SubValue = VALUE_INTOUTPUT;
    else if (HasCap(caps, CAP_MONITOR))
        record.m_Value = record.m_SubValue = VALUE_MONITOR;
}

} // namespace

AsiSdiTxSlavePorts_Bb2::AsiSdiTxSlavePorts_Bb2(IDevice* device) : m_pDevice(device)
{
    m_pDevice->AddRef();
}

AsiSdiTxSlavePorts_Bb2::~AsiSdiTxSlavePorts_Bb2()
{
    CleanUp();
    m_pDevice->Release();
}

NURVO_RESULT AsiSdiTxSlavePorts_Bb2::GetDblBufPorts(int port, std::vector<int>& ports) const
{
    ports.clear();
    const int count = m_pDevice->NumPorts();
    for (int i = 1; i <= count; i++)
    {
        int value = -1;
        int subValue = -1;
        int64_t par = -1;
        const NURVO_RESULT result = m_pDevice->GetIoConfig(i - 1, GROUP_IODIR, value, subValue, par);
        if (result >= 4096)
            return result;
        // For a direction that follows another port, the extra parameter holds that port's number:
        // with port 1, a port 2 set to output, double buffer, parameter 1 is listed as 2.
        if (par != port)
            continue;
        if (((value == VALUE_OUTPUT || value == VALUE_INTOUTPUT) && subValue == VALUE_DBLBUF) ||
            (value == VALUE_MONITOR && subValue == VALUE_MONITOR))
            ports.push_back(i);
    }
    return NURVO_OK;
}

NURVO_RESULT AsiSdiTxSlavePorts_Bb2::Init(const std::vector<int>& ports)
{
    if (!m_Ports.empty() || !m_Slaves.empty())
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
        Slave slave;
        slave.m_IoDir = KyIoConfig{port, GROUP_IODIR, value, subValue, {-1, -1}};
        const KyAfType type = value == VALUE_MONITOR  ? KY_AF_ASISDIMON
                              : value == VALUE_OUTPUT ? KY_AF_ASISDITX
                                                      : KY_AF_SDIPHYONLYTX;
        slave.m_pAf = new KyAf;
        result = slave.m_pAf->Init(type, m_pDevice->GetProxyCore(), port - 1);
        if (result < 4096)
            result = slave.m_pAf->ExclAccess(KY_EXCL_ACCESS_ACQUIRE);
        if (result >= 4096)
        {
            // Not in m_Slaves yet, so CleanUp would miss it; access was not obtained, so there is
            // nothing to release.
            delete slave.m_pAf;
            break;
        }
        // From here the map's copy is filled, because CleanUp and the mode switches read that one
        // and not the local.
        Slave& kept = m_Slaves[port] = slave;
        result = kept.m_pAf->GetProxy(kept.m_pPhy);
        if (result >= 4096)
            break;
        // A missing protocol block is no failure; the port then runs on its PHY alone.
        if (kept.m_pAf->GetProxy(kept.m_pProtocol) >= 4096)
            kept.m_pProtocol = nullptr;
    }
    if (result >= 4096)
    {
        CleanUp();
        return result;
    }
    return NURVO_OK;
}

NURVO_RESULT AsiSdiTxSlavePorts_Bb2::SetOperationalMode(KyOperationalMode mode)
{
    for (int port : m_Ports)
    {
        Slave& slave = m_Slaves[port];
        if (slave.m_pPhy == nullptr)
            continue;
        const bool protocol = slave.m_pProtocol != nullptr && DrivesProtocol(slave.m_IoDir.m_SubValue);
        NURVO_RESULT result = NURVO_OK;
        // Going to run, the protocol block starts before the PHY; in the other direction the PHY
        // changes first. In standby the protocol block keeps running: only idle stops it.
        if (mode == KY_OPMODE_RUN)
        {
            if (protocol)
                result = slave.m_pProtocol->SetOperationalMode(KY_OPMODE_RUN);
            if (result < 4096)
                result = slave.m_pPhy->SetOperationalMode(KY_OPMODE_RUN);
        }
        else
        {
            result = slave.m_pPhy->SetOperationalMode(mode);
            if (result < 4096 && protocol)
                result = slave.m_pProtocol->SetOperationalMode(mode == KY_OPMODE_IDLE ? KY_OPMODE_IDLE
                                                                                     : KY_OPMODE_RUN);
        }
        if (result >= 4096)
            return result;
    }
    return NURVO_OK;
}

NURVO_RESULT AsiSdiTxSlavePorts_Bb2::SetIoConfig(IDevice* device, const std::vector<int>& ports,
                                                 const KyIoConfig& config)
{
    return SlavePortConfig::Apply(device, ports, config, AdaptOutput);
}

NURVO_RESULT AsiSdiTxSlavePorts_Bb2::SetIoConfig(const KyIoConfig& config)
{
    // The direction read back replaces the stored one, so the next mode switch decides by it.
    return SlavePortConfig::ApplyAndReadBack(m_pDevice, m_Ports, config, AdaptOutput,
                                             [this](const KyIoConfig& read) { m_Slaves[read.m_Port].m_IoDir = read; });
}

NURVO_RESULT AsiSdiTxSlavePorts_Bb2::SetPixelOffset(const std::vector<std::pair<int, int>>& offsets)
{
    // Offsets are applied in order, so an unknown port or a failure leaves those before it already
    // set.
    for (const auto& entry : offsets)
    {
        auto found = m_Slaves.find(entry.first);
        if (found == m_Slaves.end() || found->second.m_pPhy == nullptr)
            return NURVO_E_NO_SUCH_PORT;
        const NURVO_RESULT result = found->second.m_pPhy->SetStartOfFrameOffset(entry.second);
        if (result >= 4096)
            return result;
    }
    return NURVO_OK;
}

NURVO_RESULT AsiSdiTxSlavePorts_Bb2::SetPixelOffset(int offset)
{
    std::vector<std::pair<int, int>> offsets;
    for (int port : m_Ports)
        offsets.emplace_back(port, offset);
    return SetPixelOffset(offsets);
}

void AsiSdiTxSlavePorts_Bb2::CleanUp()
{
    // Release comes before deletion, and CleanUp can be repeated since both containers end up
    // empty.
    for (auto& entry : m_Slaves)
    {
        Slave& slave = entry.second;
        if (slave.m_pPhy != nullptr)
            slave.m_pPhy->SetOperationalMode(KY_OPMODE_IDLE);
        if (slave.m_pProtocol != nullptr)
            slave.m_pProtocol->SetOperationalMode(KY_OPMODE_IDLE);
        if (slave.m_pAf != nullptr)
        {
            slave.m_pAf->ExclAccess(KY_EXCL_ACCESS_RELEASE);
            delete slave.m_pAf;
        }
    }
    m_Slaves.clear();
    m_Ports.clear();
}
