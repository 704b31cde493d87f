#include "Core/EmuWire.h"

#include "Core/EmuCard.h"
#include "Core/EmuStatus.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace EmuWire {

std::string NameField(const std::vector<uint8_t>& in, size_t offset, size_t size, bool& valid)
{
    valid = false;
    if (offset + size > in.size())
        return std::string();
    const char* text = reinterpret_cast<const char*>(&in[offset]);
    size_t length = strnlen(text, size);
    valid = length < size;
    return std::string(text, length);
}

void PutName(std::vector<uint8_t>& out, size_t offset, const std::string& name, size_t size)
{
    if (out.size() < offset + size)
        out.resize(offset + size, 0);
    std::memcpy(&out[offset], name.data(), std::min(name.size(), size - 1));
}

bool ParseVersion(const std::string& text, int32_t* version)
{
    int parts[4] = {0, 0, 0, 0};
    char end;
    int count = std::sscanf(text.c_str(), "%d.%d.%d.%d%c", &parts[0], &parts[1], &parts[2], &parts[3], &end);
    if (count < 3 || count > 4)
        return false;
    for (int i = 0; i < 4; ++i)
        version[i] = parts[i];
    return true;
}

uint8_t NullPacketByte(uint64_t position)
{
    static const uint8_t header[4] = {0x47, 0x1F, 0xFF, 0x10};
    uint64_t offset = position % 188;
    return offset < 4 ? header[offset] : 0xFF;
}

bool CommandWord(unsigned long code, const void* argument, unsigned headerType, uint32_t& command)
{
    if (argument == nullptr)
        return false;
    const uint8_t* bytes = static_cast<const uint8_t*>(argument);
    if (((code >> 8) & 0xFF) == headerType)
        bytes += 8;
    std::memcpy(&command, bytes, sizeof(command));
    return true;
}

} // namespace EmuWire

bool EmuRequest::Start(bool carriesData, int& failure)
{
    if (m_pBuf == nullptr && carriesData)
    {
        errno = EFAULT;
        failure = -1;
        return false;
    }
    int status = m_Header ? ReadHeader() : 0;
    failure = EmuFail(status);
    return status == 0;
}

int EmuRequest::ReadHeader()
{
    std::memcpy(&m_InSize, m_pBuf, 4);
    std::memcpy(&m_OutSize, m_pBuf + 4, 4);
    if (m_InSize > 0x1000000 || m_OutSize > 0x1000000)
        return EMU_ST_INVALID_ARG;
    m_In.assign(m_pBuf + 8, m_pBuf + 8 + m_InSize);
    return 0;
}

int EmuRequest::NeedIn(size_t size)
{
    if (m_Header)
        return m_InSize >= size ? 0 : EMU_ST_INVALID_ARG;
    if (m_In.size() < size)
        m_In.assign(m_pBuf, m_pBuf + size);
    return 0;
}

int EmuRequest::Reply(const void* data, size_t size)
{
    if (m_Header && size > m_OutSize)
        return EMU_ST_BUF_TOO_SMALL;
    if (size > 0)
        std::memcpy(m_pBuf, data, size);
    return 0;
}

int EmuRegisterEvents(EmuRequest& req, bool unregister)
{
    uint32_t mask = 0;
    if (!unregister)
    {
        req.NeedIn(sizeof(mask));
        mask = EmuWire::Get<uint32_t>(req.m_In, 0);
    }
    req.m_pFile->SetEventMask(mask);
    return 0;
}

int EmuGetEvent(EmuRequest& req)
{
    EmuEvent event;
    if (!req.m_pFile->PopEvent(event))
    {
        errno = EAGAIN;
        return -1;
    }
    const uint32_t output[3] = {event.m_Type, static_cast<uint32_t>(event.m_Value), event.m_Value2};
    return req.Reply(output, sizeof(output));
}
