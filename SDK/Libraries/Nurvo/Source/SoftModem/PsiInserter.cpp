/*
 * Builds a table packet once and hands out copies of it: a derived class calls Begin, writes its
 * section from byte 5 and calls Finish, which adds the CRC and enables copying.
 */
#include "SoftModem/PsiInserter.h"

#include <cstring>

void PsiInserter::Init()
{
    m_Enabled = false;
    m_Cc = 0;
}

bool PsiInserter::CopyTo(uint8_t* packet, int cc) const
{
    if (!m_Enabled)
        return false;
    std::memcpy(packet, m_Packet, sizeof m_Packet);
    TsSetCc(packet, cc);
    return true;
}

bool PsiInserter::Insert(uint8_t* packet)
{
    if (!CopyTo(packet, m_Cc))
        return false;
    // Four bits wide, so 15 is followed by 0; a disabled inserter returns before this step.
    m_Cc = (m_Cc + 1) & 0x0F;
    return true;
}

void PsiInserter::Begin(int pid)
{
    std::memset(m_Packet, 0xFF, sizeof m_Packet);
    m_Packet[0] = 0x47;
    m_Packet[1] = static_cast<uint8_t>(0x40 | ((pid >> 8) & 0x1F));
    m_Packet[2] = static_cast<uint8_t>(pid);
    m_Packet[3] = 0x10;
    m_Packet[4] = 0x00;
}

void PsiInserter::Finish(int sectionBytes)
{
    PutBe32(m_Packet + 5 + sectionBytes, PsiCrc32(m_Packet + 5, sectionBytes));
    m_Enabled = true;
}
