/*
 * Serves a fixed list of temperatures as read-only registers: loading checks the list and stores
 * one byte per sensor, and the register number is the index into it.
 */
#include "Board/EmuTempSensor.h"

bool EmuTempSensor::LoadDevice(const EmuSection& section, std::string& error)
{
    std::vector<int64_t> degrees;
    const EmuEntry* entry = section.Find("degrees");
    // An 8-bit register number reaches at most 256 sensors, hence the upper limit.
    if (entry == nullptr || !EmuParseInts(entry->m_Value, degrees) || degrees.empty() || degrees.size() > 256)
    {
        error = section.Where() + ": \"degrees\" lists the temperature of each sensor";
        return false;
    }
    for (int64_t value : degrees)
    {
        if (value < 0 || value > 255)
        {
            error = "line " + std::to_string(entry->m_Line) + ": temperatures lie in 0 to 255";
            return false;
        }
        m_Degrees.push_back(static_cast<uint8_t>(value));
    }
    return true;
}

uint8_t EmuTempSensor::ReadRegister(uint8_t reg) { return reg < m_Degrees.size() ? m_Degrees[reg] : 0; }

// The temperature registers are read-only.
void EmuTempSensor::WriteRegister(uint8_t, uint8_t) {}
