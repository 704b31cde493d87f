// What the transmit and receive FIFOs share: attaching the port's network
// function and pipe, choosing the pipe, its ring.
#include "AvIp/AvFifoImpl.h"

#include "Device/IDevice.h"
#include "Proxies/KyAf.h"
#include "Proxies/KyProxyDataPath.h"
#include "Xp/XpNetworkLinux.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace AvFifo {

void FifoCore::ThrowResult(NURVO_RESULT result)
{
    throw Exception(NurvoResult2Str(result));
}

// Explains a host-side failure by naming the interface that carries the port's MAC address. It
// reads m_OwnMac, so AttachPipe must have fetched the address first.
void FifoCore::ThrowHostFailure(const char* what, const char* call, NURVO_RESULT result, int error) const
{
    // Six pairs of digits, five colons and the terminator make 18 characters.
    char mac[18];
    std::snprintf(mac, sizeof(mac), "%02x:%02x:%02x:%02x:%02x:%02x", m_OwnMac[0], m_OwnMac[1], m_OwnMac[2],
                  m_OwnMac[3], m_OwnMac[4], m_OwnMac[5]);
    std::string vlan;
    if (m_IpPars.VlanId != 0)
        vlan = " on VLAN " + std::to_string(m_IpPars.VlanId);
    std::string name;
    std::string why;
    // The lookup comes first because the other messages contain the interface name it delivers.
    if (!XpNetworkLinux::GetInterfaceName(m_OwnMac, 0, name))
        why = std::string("no host interface carries the port's MAC address ") + mac;
    else if (result == NURVO_E_NO_ADAPTER_IP_ADDR)
        why = "host interface " + name + " (the port's MAC address " + mac + ") has no " +
              (m_IpPars.Protocol == 1 ? "IPv6 address for the stream" : "IPv4 address");
    else if (result == NURVO_E_VLAN_NOT_FOUND)
        why = "host interface " + name + " (the port's MAC address " + mac + ") has no address" + vlan;
    else
    {
        why = "host interface " + name + " (the port's MAC address " + mac + ")" + vlan;
        // The system error text is added only in this general case, and only for a non-zero error
        // number.
        if (error != 0)
            why += ": " + std::string(std::strerror(error));
    }
    throw Exception(std::string("Error ") + what + ": " + why + " (" + call + "). Error: " + NurvoResult2Str(result));
}

// Once started, the pipe type that AttachPipe read back decides. Before that, only a choice of
// hardware alone or software alone has a known answer; the other choices throw, because the pipe
// is not settled yet.
bool FifoCore::UsesHwPipe(KyPalPipe_Nw::PipeType hardware) const
{
    if (m_Started)
        return m_PipeType == hardware;
    if (!m_Attached)
        throw Exception("Not attached");
    if (m_Choice == HWSW_HW)
        return true;
    if (m_Choice == HWSW_SW)
        return false;
    throw Exception("Not started yet");
}

// Sets m_Attached only when every step has succeeded. A throw after the allocation leaves m_pAf
// set, and DeleteAf is what frees it.
void FifoCore::AttachCore(KyDevice* device, int port, HwOrSwPipe choice)
{
    if (device == nullptr || !device->IsAttached() || device->m_pDevice == nullptr)
        throw Exception("Device is not attached");
    m_pAf = new KyAf;
    NURVO_RESULT result = m_pAf->Init(KY_AF_NW, std::string(), device->m_pDevice->GetProxyCore(), port);
    if (NurvoFailed(result))
        throw Exception(std::string("Error initializing Network subsystem. Error: ") + NurvoResult2Str(result));
    result = m_pAf->GetPal(m_pPipe);
    if (result == NURVO_OK)
        result = m_pAf->GetProxy(m_pNw);
    if (NurvoFailed(result))
        throw Exception(std::string("Error initializing pipe. Error: ") + NurvoResult2Str(result));
    m_Choice = choice;
    m_Attached = true;
}

// Fills the first and second candidates for AttachPipe, with PIPE_NONE where there is none. The
// caller's kind counts only for HWSW_AUTO. For example, HWSW_HW_THEN_SW when receiving gives
// PIPE_RX_0 and then PIPE_RX_1, while HWSW_SW gives PIPE_RX_1 alone.
void FifoCore::ChoosePipes(const KyPalPipe_Nw::PipeType kind[2], bool receive, KyPalPipe_Nw::PipeType pair[2]) const
{
    const KyPalPipe_Nw::PipeType hardware = receive ? KyPalPipe_Nw::PIPE_RX_0 : KyPalPipe_Nw::PIPE_TX_2;
    const KyPalPipe_Nw::PipeType software = receive ? KyPalPipe_Nw::PIPE_RX_1 : KyPalPipe_Nw::PIPE_TX_3;
    pair[0] = pair[1] = KyPalPipe_Nw::PIPE_NONE;
    switch (m_Choice)
    {
    case HWSW_AUTO:
        pair[0] = kind[0];
        pair[1] = kind[1];
        break;
    case HWSW_HW: pair[0] = hardware; break;
    case HWSW_HW_THEN_SW:
        pair[0] = hardware;
        pair[1] = software;
        break;
    case HWSW_SW: pair[0] = software; break;
    default: break;
    }
}

// Needs a successful AttachCore, which supplies both m_pPipe and m_pNw.
void FifoCore::AttachPipe(const KyPalPipe_Nw::PipeType pair[2])
{
    if (m_pPipe == nullptr || m_pPipe->AttachPipe(pair[0], pair[1]) != NURVO_OK)
        throw Exception("Error attaching to pipe");
    if (m_pNw->GetMacAddress(m_OwnMac) != NURVO_OK)
        throw Exception("Error getting MAC address from driver");
    KyPalPipe_Nw::PipeProperties properties;
    if (m_pPipe->GetProperties(properties) != NURVO_OK)
        throw Exception("Error getting properties");
    // Of the two candidates, the one actually attached is known only from the properties;
    // UsesHwPipe relies on it after the start.
    m_PipeType = properties.m_PipeType;
}

void FifoCore::AllocateRing(int size)
{
    int bufSize = 0;
    const NURVO_RESULT result = m_pPipe->AllocateSharedBuffer(size, bufSize);
    if (result != NURVO_OK)
        ThrowResult(result);
    // Keeps the size that the pipe reported, which need not be the size asked for.
    m_RingSize = bufSize;
}

// Undoes AttachPipe and AllocateRing, and does nothing harmful when no pipe was ever attached. The
// pipe object itself stays, so it can be attached again until DeleteAf.
void FifoCore::ReleasePipe()
{
    if (m_pPipe == nullptr)
        return;
    if (m_pPipe->IsAttached())
    {
        // The pipe goes idle before its buffer is released, and the buffer is released while the
        // pipe is still attached.
        m_pPipe->SetOperationalMode(KY_OPMODE_IDLE);
        if (m_pPipe->GetSharedBufPtr() != nullptr)
            m_pPipe->ReleaseSharedBuffer();
        m_pPipe->DetachPipe();
    }
    m_RingSize = 0;
}

void FifoCore::DeleteAf()
{
    // The function owns the pipe layer and the proxies.
    delete m_pAf;
    // The pipe and proxy pointers would dangle after the delete, and ReleasePipe tests m_pPipe
    // against null, so all are cleared. ReleasePipe has to run before this method, since it needs
    // the pipe.
    m_pAf = nullptr;
    m_pPipe = nullptr;
    m_pNw = nullptr;
    m_Attached = false;
}

} // namespace AvFifo
