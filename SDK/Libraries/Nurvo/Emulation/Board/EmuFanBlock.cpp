/*
 * Parses a fan section into an offset, an instance and a speed, then fixes bits of two registers
 * in that instance's window so that they report the speed.
 */
#include "Board/EmuFanBlock.h"

#include "Core/EmuCard.h"
#include "Core/EmuRegisters.h"

bool EmuFanBlock::Load(EmuCard& card, const EmuSection& section, std::string& error)
{
    int64_t offset = 0;
    if (!EmuParseInt(section.m_Arg, offset) || offset < 0 || offset > 0xFFFFFF || (offset & 3) != 0)
    {
        error = section.Where() + ": the section names the block's register offset";
        return false;
    }
    if (!section.GetInt("sub-device", m_SubDvc, error) || !section.GetInt("rpm", m_Rpm, error))
        return false;
    if (m_SubDvc < 0 || m_SubDvc >= card.NumInstances() || m_Rpm < 0 || m_Rpm > 10230)
    {
        error = section.Where() + ": \"sub-device\" names an instance, \"rpm\" lies in 0 to 10230";
        return false;
    }
    m_Offset = static_cast<uint32_t>(offset);
    return true;
}

void EmuFanBlock::AddRegisters(EmuRegisterWindow& window, int subDvc)
{
    if (subDvc != m_SubDvc)
        return;
    // 3000 rpm gives 300 | 1024, or 0x52C; the limit of 10230 keeps the count within its ten bits,
    // clear of the time base.
    window.SetFixedBits(m_Offset + 0x04, 0xFFFFF, static_cast<uint32_t>(m_Rpm / 10) | (1u << 10));
    window.SetFixedBits(m_Offset + 0x0C, 0xFFFFFF, 10);
}
