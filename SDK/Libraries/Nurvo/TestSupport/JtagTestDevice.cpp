/*
 * Passes register accesses on to the emulated card, one at a time or as a packed command list, and
 * lets a test force failures. Single reads and writes share one counter, which picks the access
 * that fails. Command lists go straight to the card, so they neither advance that counter nor meet
 * the forced results.
 */
#include "JtagTestDevice.h"

#include "Device/IDevice.h"

namespace {

uint32_t Le32(const uint8_t* bytes)
{
    return uint32_t(bytes[0]) | (uint32_t(bytes[1]) << 8) | (uint32_t(bytes[2]) << 16) | (uint32_t(bytes[3]) << 24);
}

} // namespace

NURVO_RESULT JtagTestDevice::GetProgrammingInterface(int& primary, int& secondary)
{
    primary = m_Primary;
    secondary = m_Secondary;
    return m_InterfaceResult;
}

NURVO_RESULT JtagTestDevice::RegRead(uint32_t offset, uint32_t& value)
{
    // The counter advances even when the access fails, so with m_FailAccess at 2 the third access
    // fails and a retry counts as the next one.
    if (m_Accesses++ == m_FailAccess)
        return m_FailResult;
    return m_ReadResult != NURVO_OK ? m_ReadResult : m_Hal.RegRead(offset, value);
}

NURVO_RESULT JtagTestDevice::RegWrite(uint32_t offset, uint32_t value)
{
    if (m_Accesses++ == m_FailAccess)
        return m_FailResult;
    return m_WriteResult != NURVO_OK ? m_WriteResult : m_Hal.RegWrite(offset, value);
}

NURVO_RESULT JtagTestDevice::RegisterCmd(uint8_t* command, uint32_t length, uint8_t* reply, uint32_t& replyLength)
{
    if (m_Category != KY_CATEGORY_NETWORK)
        m_ListErrors += "a command list for a device that is not network-attached\n";
    if (length > JtagCommandListSize)
        m_ListErrors += "a list of " + std::to_string(length) + " bytes\n";
    std::vector<JtagCommandRecord> list;
    uint32_t replied = 0;
    for (uint32_t at = 0; at < length;)
    {
        // A record is an opcode byte, a count byte, a 4-byte offset and 4 bytes per value, so two
        // values take 14 bytes. A cut-off header gives count 0 and is rejected below, after
        // earlier records have already been written.
        uint32_t count = at + 6 <= length ? command[at + 1] : 0;
        if (count < 1 || at + 6 + 4 * count > length)
        {
            m_ListErrors += "a record cut off or without values at byte " + std::to_string(at) + "\n";
            return NURVO_E_INVALID_ARG;
        }
        JtagCommandRecord record{command[at], Le32(command + at + 2), {}};
        for (uint32_t i = 0; i < count; ++i)
        {
            uint32_t value = Le32(command + at + 6 + 4 * i);
            record.m_Values.push_back(value);
            m_Hal.RegWrite(record.m_Offset, value);
            // Opcode 24 reads the register back after each write, adding 4 reply bytes per value.
            if (record.m_Opcode != 24)
                continue;
            uint32_t read = 0;
            m_Hal.RegRead(record.m_Offset, read);
            if (replied + 4 > replyLength)
            {
                m_ListErrors += "a reply larger than its buffer\n";
                return NURVO_E_OUTBUF_TOO_SMALL;
            }
            for (int k = 0; k < 4; ++k)
                reply[replied++] = static_cast<uint8_t>(read >> (8 * k));
        }
        list.push_back(record);
        at += 6 + 4 * count;
    }
    // Holds the buffer's capacity until here, then the number of bytes filled.
    replyLength = replied;
    m_Lists.push_back(list);
    return NURVO_OK;
}
