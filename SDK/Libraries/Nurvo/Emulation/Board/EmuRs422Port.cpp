/*
 * Serves the write, read and flush commands of an RS-422 port from one in-memory queue: with the
 * loopback plug a write appends to the queue that a later read drains. The mutex is held from the
 * choice of the command to its end, so two threads cannot interleave within one.
 */
#include "Board/EmuRs422Port.h"

#include "Core/EmuStatus.h"
#include "Hal/OrbIoctl.h"

using EmuWire::Get;

namespace {

constexpr size_t ReceiveBufferSize = 65536;

} // namespace

bool EmuRs422Port::LoadPort(const EmuSection& section, std::string& error)
{
    std::string plug = "loopback";
    if (!section.GetString("plug", plug, error))
        return false;
    if (plug != "loopback" && plug != "none")
    {
        error = section.Where() + ": \"plug\" is loopback or none";
        return false;
    }
    m_LoopBack = plug == "loopback";
    return true;
}

bool EmuRs422Port::Request(EmuOpenFile& file, unsigned long code, void* argument, int& result)
{
    EmuRequest req;
    uint32_t command = 0;
    if (!Mine(file, code, argument, ORB_IOCTL_RS422_CMD, req, command))
        return false;
    std::lock_guard<std::mutex> guard(m_Mutex);
    switch (command)
    {
    case ORB_RS422_CMD_WRITE:
    {
        if (int status = req.NeedIn(sizeof(_OrbIoctlRs422WriteInput)))
        {
            result = EmuFail(status);
            return true;
        }
        const int32_t length = Get<int32_t>(req.m_In, offsetof(_OrbIoctlRs422WriteInput, m_Length));
        if (length < 0 || length > ORB_RS422_MAX_LENGTH)
        {
            result = EmuFail(EMU_ST_INVALID_ARG);
            return true;
        }
        // Without the plug, or with the queue full, bytes are dropped and the write still returns
        // 0. With 65530 bytes waiting, a write of 10 stores 6.
        for (int32_t i = 0; m_LoopBack && i < length && m_Received.size() < ReceiveBufferSize; ++i)
            m_Received.push_back(req.m_In[8 + static_cast<size_t>(i)]);
        result = 0;
        return true;
    }
    case ORB_RS422_CMD_READ:
    {
        // An empty queue is answered at once with a count of 0; unused data bytes stay zero.
        _OrbIoctlRs422ReadOutput output = {};
        while (output.m_Count < ORB_RS422_MAX_LENGTH && !m_Received.empty())
        {
            output.m_Data[output.m_Count++] = m_Received.front();
            m_Received.pop_front();
        }
        result = EmuFail(req.Reply(&output, sizeof(output)));
        return true;
    }
    case ORB_RS422_CMD_FLUSH:
        m_Received.clear();
        result = 0;
        return true;
    default:
        return false;
    }
}
