/*
 * Gives features their do-nothing defaults and adds two features that can be used as they are. The
 * defaults return false, which lets the card go on to the next feature. A fault settles its return
 * value while loading and then counts matching requests to decide which of them fail. The I2C
 * memory is a byte array whose pointer survives from one transfer to the next, and both keep their
 * changing state under a mutex.
 */
#include "Core/EmuBasicFeatures.h"

#include "Core/EmuCard.h"
#include "Core/EmuStatus.h"

#include <cerrno>

void EmuFeature::AddRegisters(EmuRegisterWindow&, int) {}

bool EmuFeature::Request(EmuOpenFile&, unsigned long, void*, int&)
{
    return false;
}

bool EmuFeature::I2cTransfer(int, int, int, bool, uint8_t*, int, int&)
{
    return false;
}

bool EmuFeature::Property(int, int, const std::string&, std::string&) const
{
    return false;
}

//-----------------------------------------------------------------------------
// EmuFault

bool EmuFault::Load(EmuCard& card, const EmuSection& section, std::string& error)
{
    m_pCard = &card;
    const EmuEntry* request = section.Find("request");
    if (request == nullptr)
    {
        error = section.Where() + ": \"request\" is missing";
        return false;
    }
    int64_t code = 0;
    // A request name the card knows comes first; other text must be a number that fits in 32 bits.
    if (!card.RequestCode(request->m_Value, m_Code))
    {
        if (!EmuParseInt(request->m_Value, code) || code < 0 || code > 0xFFFFFFFFll)
        {
            error = "line " + std::to_string(request->m_Line) + ": unknown request \"" + request->m_Value + "\"";
            return false;
        }
        m_Code = static_cast<unsigned>(code);
    }
    if (const EmuEntry* command = section.Find("command"))
    {
        int64_t value = 0;
        if (!EmuParseInt(command->m_Value, value))
        {
            error = "line " + std::to_string(command->m_Line) + ": \"command\" needs a number";
            return false;
        }
        m_AnyCommand = false;
        // The cast lets a negative number match the same bits in the request: -1 is compared as
        // 0xFFFFFFFF.
        m_Command = static_cast<uint32_t>(value);
    }
    int status = 0;
    if (!section.GetInt("status", status, error) || !section.GetInt("errno", m_Errno, error) ||
        !section.GetInt("after", m_After, error) || !section.GetInt("count", m_Count, error))
        return false;
    // The two tests are equal when both values are positive or neither is, so exactly one must be
    // given.
    if ((status <= 0) == (m_Errno <= 0))
    {
        error = section.Where() + ": give either a positive \"status\" or a positive \"errno\"";
        return false;
    }
    m_Return = m_Errno > 0 ? -1 : EmuFail(status);
    return true;
}

bool EmuFault::Request(EmuOpenFile&, unsigned long code, void* argument, int& result)
{
    if (code != m_Code)
        return false;
    uint32_t command = 0;
    // A request whose command differs or cannot be obtained is not counted towards "after" or
    // "count".
    if (!m_AnyCommand && (!m_pCard->RequestCommand(code, argument, command) || command != m_Command))
        return false;
    std::lock_guard<std::mutex> guard(m_Mutex);
    ++m_Seen;
    // With after = 2 and count = 1, requests 1 and 2 pass, request 3 fails and request 4 passes
    // again, as 4 - 2 exceeds 1. A negative count sets no end.
    if (m_Seen <= m_After || (m_Count >= 0 && m_Seen - m_After > m_Count))
        return false;
    if (m_Errno > 0)
        errno = m_Errno;
    result = m_Return;
    return true;
}

//-----------------------------------------------------------------------------
// EmuI2cMemory

bool EmuI2cMemory::Load(EmuCard& card, const EmuSection& section, std::string& error)
{
    int64_t address = 0;
    int size = 256;
    if (!EmuParseInt(section.m_Arg, address) || address < 0 || address > 0xFFE || (address & 1) != 0)
    {
        error = section.Where() + ": the section names an even 8-bit I2C address";
        return false;
    }
    if (!section.GetInt("port", m_Port, error) || !section.GetInt("sub-device", m_SubDvc, error) ||
        !section.GetInt("size", size, error))
        return false;
    if (size < 1 || size > 65536 || m_SubDvc < 0 || m_SubDvc >= card.NumInstances())
    {
        error = section.Where() + ": \"size\" must lie in 1 to 65536 and \"sub-device\" name an instance";
        return false;
    }
    m_Address = static_cast<int>(address);
    m_Memory.assign(static_cast<size_t>(size), 0xFF);
    return true;
}

bool EmuI2cMemory::I2cTransfer(int subDvc, int port, int address, bool read, uint8_t* data, int length,
                               int& status)
{
    if (subDvc != m_SubDvc || port != m_Port || (address & 0xFFE) != m_Address)
        return false;
    std::lock_guard<std::mutex> guard(m_Mutex);
    size_t size = m_Memory.size();
    int i = 0;
    if (!read && length > 0)
    {
        // The modulo keeps the pointer inside a small memory: with 16 bytes, a first byte of 0x12
        // selects offset 2. A write of this byte alone stores nothing and sets the place for a
        // following read.
        m_Pointer = data[0] % size;
        i = 1;
    }
    for (; i < length; ++i)
    {
        if (read)
            data[i] = m_Memory[m_Pointer];
        else
            m_Memory[m_Pointer] = data[i];
        // Running past the last byte continues at offset 0, for reads and writes alike.
        m_Pointer = (m_Pointer + 1) % size;
    }
    status = 0;
    return true;
}
