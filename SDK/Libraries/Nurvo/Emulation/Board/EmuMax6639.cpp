/*
 * Answers register reads of an emulated fan controller. Loading stores the fan speeds and puts the
 * clock selection into both configuration registers; a tachometer read then computes its count
 * from them at that moment, so rewriting a configuration register changes the next count.
 */
#include "Board/EmuMax6639.h"

namespace {

constexpr uint8_t ConfigRegs[2] = {0x10, 0x14};
constexpr uint8_t TachRegs[2] = {0x20, 0x21};
constexpr int64_t ClockHz[4] = {1000, 2000, 4000, 8000};

} // namespace

bool EmuMax6639::LoadDevice(const EmuSection& section, std::string& error)
{
    int clock = 2;
    if (!section.GetInt("clock-select", clock, error))
        return false;
    std::vector<int64_t> rpm;
    const EmuEntry* entry = section.Find("rpm");
    if (clock < 0 || clock > 3 || (entry != nullptr && (!EmuParseInts(entry->m_Value, rpm) || rpm.empty() ||
                                                        rpm.size() > 2 || rpm[0] < 0 || rpm.back() < 0)))
    {
        error = section.Where() + ": \"clock-select\" is 0 to 3, \"rpm\" one or two speeds";
        return false;
    }
    for (size_t fan = 0; fan < rpm.size(); ++fan)
        m_Rpm[fan] = rpm[fan];
    for (uint8_t reg : ConfigRegs)
        m_Registers[reg] = static_cast<uint8_t>(clock);
    return true;
}

uint8_t EmuMax6639::ReadRegister(uint8_t reg)
{
    for (int fan = 0; fan < 2; ++fan)
        if (reg == TachRegs[fan])
        {
            if (m_Rpm[fan] == 0)
                return 255;
            // Clock select 2 gives 4000 Hz, so 3000 rpm reads 4000 * 60 / 3000 = 80. At 900 rpm
            // the 266 is held to 254, because 255 means a standing fan.
            int64_t count = ClockHz[m_Registers[ConfigRegs[fan]] & 3] * 60 / m_Rpm[fan];
            return static_cast<uint8_t>(count < 1 ? 1 : count > 254 ? 254 : count);
        }
    return m_Registers[reg];
}

void EmuMax6639::WriteRegister(uint8_t reg, uint8_t value)
{
    if (reg != TachRegs[0] && reg != TachRegs[1])
        m_Registers[reg] = value;
}
