/*
 * Matches a transfer by instance, port and address, then turns it into single register accesses by
 * the derived class. m_Pointer outlives the transfer, so a read goes on where a prior write or
 * read left it.
 */
#include "Board/EmuI2cDevice.h"

#include "Core/EmuCard.h"

bool EmuI2cDevice::Load(EmuCard& card, const EmuSection& section, std::string& error)
{
    int64_t address = 0;
    if (!EmuParseInt(section.m_Arg, address) || address < 0 || address > 0xFE || (address & 1) != 0)
    {
        error = section.Where() + ": the section names an even 8-bit I2C address";
        return false;
    }
    if (!section.GetInt("port", m_Port, error) || !section.GetInt("sub-device", m_SubDvc, error))
        return false;
    if (m_SubDvc < 0 || m_SubDvc >= card.NumInstances())
    {
        error = section.Where() + ": \"sub-device\" must name an instance";
        return false;
    }
    m_Address = static_cast<int>(address);
    return LoadDevice(section, error);
}

bool EmuI2cDevice::I2cTransfer(int subDvc, int port, int address, bool read, uint8_t* data, int length,
                               int& status)
{
    // The mask drops the direction bit: 0xA1 reaches a device at 0xA0.
    if (subDvc != m_SubDvc || port != m_Port || (address & 0xFFE) != m_Address)
        return false;
    std::lock_guard<std::mutex> guard(m_Mutex);
    int i = 0;
    if (!read && length > 0)
    {
        m_Pointer = data[0];
        i = 1;
    }
    // The 8-bit pointer wraps from 0xFF to 0x00 in a long transfer.
    for (; i < length; ++i, ++m_Pointer)
    {
        if (read)
            data[i] = ReadRegister(m_Pointer);
        else
            WriteRegister(m_Pointer, data[i]);
    }
    status = 0;
    return true;
}
