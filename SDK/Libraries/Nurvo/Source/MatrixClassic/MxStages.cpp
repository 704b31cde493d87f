/*
 * Helpers shared by the input, encode and output DMA stages: checks on ports and raw row settings,
 * opening and closing of frame channels, reference-clock reads, and the count-down that ends a
 * frame's work. MxAttachPorts calls a stage's callback for each physical port; a callback that
 * uses MxAttachHdChannel appends to the same channel list, which MxDetachChannels empties after a
 * failure. Nothing is kept here between calls, so the list and the counter belong to the caller.
 */
#include "MatrixClassic/MxStages.h"

#include "Device/IDevice.h"
#include "Hal/IKyHal.h"
#include "Matrix/HdChannel.h"
#include "Matrix/MxRowConfig.h"

#include <algorithm>

namespace Zod1_0 {

bool MxIsBoardSupported(IDevice* device, int port)
{
    // PortCaps takes a 0-based index, so the range check on the 1-based port has to come first.
    return device != nullptr && port >= 1 && port <= device->NumPorts()
           && (device->PortCaps(port - 1) & KyCaps(MxPreProcess::MatrixCap)) != 0;
}

bool MxIsAlignment(int value, int max)
{
    // value & (value - 1) clears the lowest set bit: 64 & 63 is 0 and passes, 48 & 47 is 32 and
    // fails.
    return value == -1 || (value >= 1 && value <= max && (value & (value - 1)) == 0);
}

bool MxLinesFit(int start, int count, int total)
{
    // Tested before start, so a row without lines may hold any start value.
    if (count == 0)
        return true;
    if (start < 1 || start > total)
        return false;
    return count == -1 || (count > 0 && MxLinesEnd(start, count) - 1 <= total);
}

NURVO_RESULT MxValidateRawPart(const MxRowConfig& row, int numLines)
{
    const KyMxRawConfigSdi& raw = row.m_RawData.m_Sdi;
    if (row.m_RawData.m_Type != 0 || !MxLinesFit(raw.m_StartLine, raw.m_NumLines, numLines)
        || !MxIsAlignment(raw.m_LineAlignment, 512)
        || (raw.m_Format != KY_PXFMT_UYVY422_10B && raw.m_Format != KY_PXFMT_UYVY422_16B))
        return NURVO_E_CONFIG;
    return NURVO_OK;
}

int MxClockPrio(const MxPortImpl& ports)
{
    int prio = -1;
    for (const PhysPort& p : ports.m_PhysPorts)
        prio = std::max(prio, p.m_Param);
    return prio;
}

IKyHal* MxRefClkHal(HdChannel* channel)
{
    return channel != nullptr && channel->Device() != nullptr ? channel->Device()->GetKyHal() : nullptr;
}

NURVO_RESULT MxReadRefClk(HdChannel* channel, uint64_t& count)
{
    IKyHal* hal = MxRefClkHal(channel);
    return hal != nullptr ? hal->GetRefClkCnt(count) : NURVO_E_NOT_ATTACHED;
}

NURVO_RESULT MxAttachHdChannel(IDevice* device, int port, int row, bool output, std::vector<HdChannel*>& channels,
                               const std::function<HdChannel*(IDevice*)>& make)
{
    if (device == nullptr || port < 1)
        return NURVO_E_INVALID_ARG;
    KyIoConfig config;
    config.m_Port = port;
    config.m_Group = 0;                         // IODIR
    config.m_Value = output ? 25 : 21;          // OUTPUT, INPUT
    config.m_SubValue = config.m_Value;
    // Results from 4096 up are failures; lower ones let the work go on.
    if (device->SetIoConfig(&config, 1) >= 4096)
        return output ? NURVO_E_NO_SUCH_OUTPUT : NURVO_E_NO_SUCH_INPUT;
    if (!MxIsBoardSupported(device, port))
        return NURVO_E_NOT_SUPPORTED;
    HdChannel* channel = make(device);
    if (channel == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    if (row == -1)
        row = MxPreProcess::Port2RowIdx(device, port);
    const NURVO_RESULT result = channel->Attach(device, port, row, -1, false);
    if (result >= 4096)
    {
        // The channel is not in the list yet, so MxDetachChannels would not reach it.
        delete channel;
        return result;
    }
    channels.push_back(channel);
    return result;
}

NURVO_RESULT MxAttachPorts(const MxPortImpl& ports, std::vector<HdChannel*>& channels,
                           const std::function<NURVO_RESULT(IDevice*, int)>& attach)
{
    NURVO_RESULT result = NURVO_OK;
    for (const PhysPort& p : ports.m_PhysPorts)
    {
        result = attach(p.m_pDevice, p.m_Port);
        if (result >= 4096)
        {
            MxDetachChannels(channels);
            return result;
        }
    }
    return result;
}

void MxDetachChannels(std::vector<HdChannel*>& channels)
{
    for (HdChannel* c : channels)
    {
        c->Detach();
        delete c;
    }
    channels.clear();
}

bool MxSamePortPair(const MxPortImpl& a, const MxPortImpl& b)
{
    if (a.m_PhysPorts.size() != 1 || b.m_PhysPorts.size() != 1)
        return false;
    const PhysPort& p = a.m_PhysPorts[0];
    const PhysPort& q = b.m_PhysPorts[0];
    // Integer division pairs the ports: 3 and 4 both give 1, 5 gives 2.
    return p.m_pDevice != nullptr && q.m_pDevice != nullptr && p.m_pDevice->Serial() == q.m_pDevice->Serial()
           && (p.m_Port - 1) / 2 == (q.m_Port - 1) / 2;
}

int64_t MxStageDone::CountDown(std::atomic<int64_t>& pending, MxMsgSink* sink, const ProcMsg& msg)
{
    // fetch_sub returns the old value, so with three armed threads the callers get 2, 1 and 0, and
    // just one of them posts.
    const int64_t left = pending.fetch_sub(1) - 1;
    if (left != 0)
        return left;
    return sink != nullptr ? sink->NewMsg(msg) : NURVO_OK;
}

} // namespace Zod1_0
