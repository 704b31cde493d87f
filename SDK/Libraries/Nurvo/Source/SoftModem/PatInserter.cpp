#include "SoftModem/PatInserter.h"

#include <cstring>

PatInserter::PatInserter() : m_Packet(), m_Cc(0), m_Enabled(false) {}

int PatInserter::CreatePat(int program, int pmtPid, int tsId)
{
    if (program == -1 || pmtPid == -1 || tsId == -1)
    {
        m_Enabled = false;
        return 0;
    }
    uint8_t* p = m_Packet;
    std::memset(p, 0xFF, sizeof m_Packet);
    const uint8_t head[] = {0x47, 0x40, 0x00, 0x10, 0x00, 0x00, 0xB0, 0x11};
    std::memcpy(p, head, sizeof head);
    PutBe16(p + 8, tsId);
    p[10] = 0xC1;
    p[11] = 0x00;
    p[12] = 0x00;
    const uint8_t nit[] = {0x00, 0x00, 0xE0, 0x10};
    std::memcpy(p + 13, nit, sizeof nit);
    PutBe16(p + 17, program);
    p[19] = static_cast<uint8_t>(0xE0 | ((pmtPid >> 8) & 0x1F));
    p[20] = static_cast<uint8_t>(pmtPid);
    PutBe32(p + 21, PsiCrc32(p + 5, 16));
    m_Enabled = true;
    return 1;
}

void PatInserter::Init()
{
    m_Enabled = false;
    m_Cc = 0;
}

bool PatInserter::InsertPat(uint8_t* packet)
{
    if (!m_Enabled)
        return false;
    std::memcpy(packet, m_Packet, sizeof m_Packet);
    TsSetCc(packet, m_Cc);
    m_Cc = (m_Cc + 1) & 0x0F;
    return true;
}

int PatInserter::ReplacePat(uint8_t* packet)
{
    if (m_Enabled && TsPusi(packet))
    {
        InsertPat(packet);
        return 1;
    }
    BlankTsPacket(packet);
    return 0;
}
