#include "Board/EmuEncoderBoard.h"

#include "Core/EmuCard.h"
#include "Core/EmuStatus.h"
#include "Core/EmuWire.h"
#include "Hal/OrbIoctl.h"

using EmuWire::Get;

namespace {

constexpr uint8_t Acknowledge = 0x06;

} // namespace

bool EmuEncoderBoard::Load(EmuCard& card, const EmuSection& section, std::string& error)
{
    if (!section.GetInt("sub-device", m_SubDvc, error) || !section.GetInt("firmware", m_Firmware, error) ||
        !section.GetString("debug", m_Debug, error))
        return false;
    if (m_SubDvc < 0 || m_SubDvc >= card.NumInstances())
    {
        error = section.Where() + ": \"sub-device\" names an instance";
        return false;
    }
    return true;
}

bool EmuEncoderBoard::Request(EmuOpenFile& file, unsigned long code, void* argument, int& result)
{
    if (code != ORB_IOCTL_VEXOR_CMD || argument == nullptr || file.Instance() != m_SubDvc)
        return false;
    EmuRequest req;
    req.m_pFile = &file;
    req.m_Code = ORB_IOCTL_VEXOR_CMD;
    req.m_pBuf = static_cast<uint8_t*>(argument);
    req.m_Header = true;
    int failure = 0;
    if (!req.Start(true, failure) || req.NeedIn(sizeof(_OrbIoctlCmdHdr)) != 0)
    {
        result = failure != 0 ? failure : EmuFail(EMU_ST_INVALID_ARG);
        return true;
    }
    std::lock_guard<std::mutex> guard(m_Mutex);
    std::vector<uint8_t> reply;
    switch (Get<uint32_t>(req.m_In, 0))
    {
    case ORB_VEXOR_CMD_SEND_COMMAND:
    case ORB_VEXOR_CMD_DEBUG_READ:
    {
        const bool send = Get<uint32_t>(req.m_In, 0) == ORB_VEXOR_CMD_SEND_COMMAND;
        if (int status = req.NeedIn(send ? sizeof(_OrbIoctlVexorSendInput) : 16))
        {
            result = EmuFail(status);
            return true;
        }
        const int32_t commandLength = send ? Get<int32_t>(req.m_In, 8) : 0;
        const int32_t room = Get<int32_t>(req.m_In, send ? 12 : 8);
        if (commandLength < 0 || room < 0 ||
            (send && req.NeedIn(sizeof(_OrbIoctlVexorSendInput) + static_cast<size_t>(commandLength)) != 0))
        {
            result = EmuFail(EMU_ST_INVALID_ARG);
            return true;
        }
        std::vector<uint8_t> data;
        if (send)
        {
            data.push_back(Acknowledge);
            data.insert(data.end(), req.m_In.begin() + 20, req.m_In.begin() + 20 + commandLength);
        }
        else
            data.assign(m_Debug.begin(), m_Debug.end());
        if (data.size() > static_cast<size_t>(room))
            data.resize(static_cast<size_t>(room));
        EmuWire::Put<int32_t>(reply, 0, static_cast<int32_t>(data.size()));
        reply.insert(reply.end(), data.begin(), data.end());
        break;
    }
    case ORB_VEXOR_CMD_STATUS:
        for (int32_t word : {1, m_Firmware, m_Reboots, 0})
            EmuWire::Put<int32_t>(reply, reply.size(), word);
        break;
    case ORB_VEXOR_CMD_REBOOT:
        ++m_Reboots;
        break;
    default:
        result = EmuFail(EMU_ST_NOT_SUPPORTED);
        return true;
    }
    result = EmuFail(req.Reply(reply.data(), reply.size()));
    return true;
}
