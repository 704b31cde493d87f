// The classic engine's output stages: encode and output DMA.
#include "Device/IDevice.h"
#include "Hal/IKyHal.h"
#include "Matrix/HdChannelPcie.h"
#include "Matrix/HdSdiUtil.h"
#include "MatrixClassic/MxFrameDmaData.h"
#include "MatrixClassic/MxFrameImpl.h"
#include "MatrixClassic/MxStages.h"
#include "MatrixClassic/MxThread.h"
#include "Xp/XpUtil.h"

#include <algorithm>

namespace Zod1_0 {

//-----------------------------------------------------------------------------
// Encode stage

MxPostProcess::~MxPostProcess()
{
    Stop();
}

void MxPostProcess::Init(MxMsgSink* process, int index, const KyMxThreadScheduling& scheduling)
{
    SetMsgSink(process, index);
    m_Scheduling = scheduling;
}

NURVO_RESULT MxPostProcess::Start(int numEncodeThreads)
{
    if (numEncodeThreads < 1)
        return NURVO_E_INVALID_ARG;
    if (!m_EncThreads.empty())
        return NURVO_E_STARTED;
    m_NumEncodeThreads = numEncodeThreads;
    for (int k = 0; k < numEncodeThreads; k++)
        m_EncThreads.push_back(new MxThreadOutpEncode(m_pSink, this, k));
    for (MxThreadOutpEncode* t : m_EncThreads)
    {
        const NURVO_RESULT result = t->Start(m_Scheduling.m_ProcThreads);
        if (result >= 4096)
            return result;
    }
    return NURVO_OK;
}

NURVO_RESULT MxPostProcess::Stop()
{
    for (MxThreadOutpEncode* t : m_EncThreads)
    {
        t->Stop();
        delete t;
    }
    m_EncThreads.clear();
    return NURVO_OK;
}

void MxPostProcess::StartEncode(MxFrameImpl* frame)
{
    m_PendingEncode.store(static_cast<int64_t>(m_EncThreads.size()));
    for (MxThreadOutpEncode* t : m_EncThreads)
        t->Wake(frame);
}

int64_t MxPostProcess::EncodeDone()
{
    ProcMsg msg;
    msg.m_Type = PROCMSG_ENCODE_DONE;
    msg.m_Index = m_Index;
    return CountDown(m_PendingEncode, m_pSink, msg);
}

//-----------------------------------------------------------------------------
// Output DMA stage

MxOutpDma::MxOutpDma() = default;

MxOutpDma::~MxOutpDma()
{
    Stop();
    Reset();
}

void MxOutpDma::Init(MxMsgSink* process, int index, const KyMxThreadScheduling& scheduling)
{
    SetMsgSink(process, index);
    m_Scheduling = scheduling;
    m_Position = 0;
}

NURVO_RESULT MxOutpDma::Attach(const MxPortImpl& ports, int row, int)
{
    if (!m_HdChannels.empty())
        return NURVO_E_ATTACHED;
    NURVO_RESULT result = NURVO_OK;
    for (const PhysPort& p : ports.m_PhysPorts)
    {
        result = AttachHdChannel(p.m_pDevice, p.m_Port, row);
        if (result >= 4096)
            break;
    }
    if (result >= 4096)
    {
        for (HdChannel* c : m_HdChannels)
        {
            c->Detach();
            delete c;
        }
        m_HdChannels.clear();
        return result;
    }
    m_Ports = ports;
    return result;
}

NURVO_RESULT MxOutpDma::AttachHdChannel(IDevice* device, int port, int row)
{
    if (device == nullptr || port < 1)
        return NURVO_E_INVALID_ARG;
    KyIoConfig config;
    config.m_Port = port;
    config.m_Group = 0;     // IODIR
    config.m_Value = 25;    // OUTPUT
    config.m_SubValue = 25;
    if (device->SetIoConfig(&config, 1) >= 4096)
        return NURVO_E_NO_SUCH_OUTPUT;
    if (port > device->NumPorts() || (device->PortCaps(port - 1) & KyCaps(MxPreProcess::MatrixCap)) == 0)
        return NURVO_E_NOT_SUPPORTED;
    const int type = device->TypeNumber();
    // No output channel of the USB matrix devices.
    if (type >= MxPreProcess::UsbMatrixTypeFirst && type <= MxPreProcess::UsbMatrixTypeLast)
        return NURVO_E_NOT_SUPPORTED;
    if (row == -1)
        row = MxPreProcess::Port2RowIdx(device, port);
    HdChannel* channel = new HdChannelPcie(true);
    const NURVO_RESULT result = channel->Attach(device, port, row, -1, false);
    if (result >= 4096)
    {
        delete channel;
        return result;
    }
    m_HdChannels.push_back(channel);
    return result;
}

NURVO_RESULT MxOutpDma::InitVidStd()
{
    if (m_Ports.m_PhysPorts.empty())
        return NURVO_E_NOT_ATTACHED;
    int value = -1;
    int subValue = -1;
    if (m_Ports.m_VidStd.m_VidStd == -1)
    {
        if (m_HdChannels.size() >= 2 && m_Ports.m_LinkStd != 2 && m_Ports.m_LinkStd != 3)
            return NURVO_E_NO_VIDSTD;
        const PhysPort& first = m_Ports.m_PhysPorts[0];
        NURVO_RESULT result = first.m_pDevice->GetIoConfig(first.m_Port - 1, 1, value, subValue);
        if (result >= 4096)
            return result;
        result = NurvoIoStd2VidStd(value, subValue, m_Ports.m_VidStd, m_Ports.m_LinkStd);
        if (result >= 4096)
            return result;
        result = m_Ports.Validate(false);
        return result >= 4096 ? result : NURVO_OK;
    }
    NURVO_RESULT result = NurvoVidStd2IoStd(m_Ports.m_VidStd, m_Ports.m_LinkStd, value, subValue);
    if (result >= 4096)
        return result;
    for (HdChannel* c : m_HdChannels)
    {
        KyIoConfig config;
        config.m_Port = -1;
        config.m_Group = 1;     // IOSTD
        config.m_Value = value;
        config.m_SubValue = subValue;
        result = c->SetIoConfig(config);
        if (result >= 4096)
            return result;
    }
    return NURVO_OK;
}

NURVO_RESULT MxOutpDma::SetVidStd(const KyVideoStandard& vidStd)
{
    m_Ports.m_VidStd = vidStd;
    if (vidStd.m_VidStd != -1)
    {
        const NURVO_RESULT result = m_Ports.Validate(false);
        if (result >= 4096)
            return result;
    }
    return InitVidStd();
}

int MxOutpDma::GetBufNumFrames()
{
    return m_HdChannels.empty() ? 0 : m_HdChannels[0]->GetBufNumFrames();
}

NURVO_RESULT MxOutpDma::Start(int64_t startFrame, std::vector<std::pair<unsigned, unsigned>>& vpids, bool startFlag)
{
    if (m_HdChannels.empty())
        return NURVO_E_NOT_ATTACHED;
    if (!m_DmaThreads.empty() || m_IntThread != nullptr)
        return NURVO_E_STARTED;
    if (vpids.size() != m_HdChannels.size())
    {
        vpids.clear();
        for (size_t i = 0; i < m_HdChannels.size(); i++)
            vpids.emplace_back(
                static_cast<unsigned>(HdSdiUtil::ComputeVpid(m_Ports.m_VidStd, m_Ports.m_LinkStd, static_cast<int>(i), false)),
                static_cast<unsigned>(HdSdiUtil::ComputeVpid(m_Ports.m_VidStd, m_Ports.m_LinkStd, static_cast<int>(i), true)));
    }
    const bool multiLink = m_HdChannels.size() >= 2;
    for (size_t i = 0; i < m_HdChannels.size(); i++)
    {
        HdChannel* c = m_HdChannels[i];
        const NURVO_RESULT result = c->Start(startFrame, false, multiLink, m_Ports.GetPixelOffset(c->Port()),
                                             vpids[i].first, vpids[i].second, startFlag);
        if (result >= 4096)
            return result;
    }
    m_DmaProfiles.resize(m_HdChannels.size());
    for (size_t i = 0; i < m_HdChannels.size(); i++)
    {
        auto* t = new MxThreadDma(m_pSink, this, m_HdChannels[i], static_cast<int>(i));
        t->m_Profile = &m_DmaProfiles[i];
        m_DmaThreads.push_back(t);
    }
    if (m_IsClockSource)
    {
        m_IntThread = new MxThreadOutpInt(m_pSink);
        m_IntThread->m_Channels = m_HdChannels;
        XpUtil::Sleep(50);
        const NURVO_RESULT result = m_IntThread->Start(m_Scheduling.m_IoThreads);
        if (result >= 4096)
            return result;
    }
    for (MxThreadDma* t : m_DmaThreads)
    {
        const NURVO_RESULT result = t->Start(m_Scheduling.m_IoThreads);
        if (result >= 4096)
            return result;
    }
    return NURVO_OK;
}

NURVO_RESULT MxOutpDma::Stop()
{
    if (m_IntThread != nullptr)
    {
        m_IntThread->Stop();
        delete m_IntThread;
        m_IntThread = nullptr;
    }
    for (MxThreadDma* t : m_DmaThreads)
    {
        t->Stop();
        delete t;
    }
    m_DmaThreads.clear();
    for (HdChannel* c : m_HdChannels)
        c->Stop();
    return NURVO_OK;
}

NURVO_RESULT MxOutpDma::Reset()
{
    for (HdChannel* c : m_HdChannels)
    {
        c->Detach();
        delete c;
    }
    m_HdChannels.clear();
    m_Ports.Reset();
    m_IsClockSource = false;
    return NURVO_OK;
}

void MxOutpDma::BuildDmaActions(MxFrameImpl*, MxRowConfig*, std::vector<MxActionDma*>&, bool,
                                std::vector<MxActionDma*>)
{
}

void MxOutpDma::StartDma(int buffer, MxFrameImpl* frame)
{
    if (frame == nullptr || m_Position < 0 || static_cast<size_t>(m_Position) >= frame->m_OutpDmaData.size())
        return;
    MxDmaData* data = frame->m_OutpDmaData[static_cast<size_t>(m_Position)];
    if (data == nullptr)
        return;
    data->SetDmaFrame(buffer);
    m_PendingDma.store(static_cast<int64_t>(m_DmaThreads.size()));
    for (MxThreadDma* t : m_DmaThreads)
        t->Wake(data);
}

void MxOutpDma::SetNextOutputFrame(int buffer)
{
    for (HdChannel* c : m_HdChannels)
        c->SetNextFrame(buffer);
}

int64_t MxOutpDma::DmaDone(uint64_t dmaMicroseconds)
{
    ProcMsg msg;
    msg.m_Type = PROCMSG_OUTP_DMA_DONE;
    msg.m_Index = m_Index;
    msg.m_DmaTime = dmaMicroseconds;
    return CountDown(m_PendingDma, m_pSink, msg);
}

int MxOutpDma::GetClockPrio() const
{
    int prio = -1;
    for (const PhysPort& p : m_Ports.m_PhysPorts)
        prio = std::max(prio, p.m_Param);
    return prio;
}

NURVO_RESULT MxOutpDma::GetRefClkCnt(uint64_t& count)
{
    if (m_HdChannels.empty() || m_HdChannels[0]->Device() == nullptr)
        return NURVO_E_NOT_ATTACHED;
    IKyHal* hal = m_HdChannels[0]->Device()->GetKyHal();
    return hal != nullptr ? hal->GetRefClkCnt(count) : NURVO_E_NOT_ATTACHED;
}

int64_t MxOutpDma::GetRefClkFreq(int64_t& frequency)
{
    if (!m_HdChannels.empty() && m_HdChannels[0]->Device() != nullptr)
        frequency = static_cast<int64_t>(m_HdChannels[0]->Device()->RefClkFreqHz());
    return frequency;
}

} // namespace Zod1_0
