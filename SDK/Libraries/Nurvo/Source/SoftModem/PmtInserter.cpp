#include "SoftModem/PmtInserter.h"

#include <cstring>

PmtInserter::PmtInserter() : m_Packet(), m_Cc(0), m_Enabled(false) {}

bool PmtInserter::CreatePmt(int program, int pmtPid, int pcrPid, int loopLength, const uint8_t* loop)
{
    if (loop == nullptr || loopLength == 0)
    {
        m_Enabled = false;
        return false;
    }
    if (loopLength < 0 || loopLength > MAX_LOOP)
        return false;
    uint8_t* p = m_Packet;
    std::memset(p, 0xFF, sizeof m_Packet);
    p[0] = 0x47;
    p[1] = static_cast<uint8_t>(0x40 | ((pmtPid >> 8) & 0x1F));
    p[2] = static_cast<uint8_t>(pmtPid);
    p[3] = 0x10;
    p[4] = 0x00;
    p[5] = 0x02;
    PutBe16(p + 6, 0xB000 | (13 + loopLength));
    PutBe16(p + 8, program);
    p[10] = 0xC1;
    p[11] = 0x00;
    p[12] = 0x00;
    p[13] = static_cast<uint8_t>(0xE0 | ((pcrPid >> 8) & 0x1F));
    p[14] = static_cast<uint8_t>(pcrPid);
    p[15] = 0xF0;
    p[16] = 0x00;
    std::memcpy(p + 17, loop, static_cast<size_t>(loopLength));
    PutBe32(p + 17 + loopLength, PsiCrc32(p + 5, 12 + loopLength));
    m_Enabled = true;
    return true;
}

void PmtInserter::Init()
{
    m_Enabled = false;
    m_Cc = 0;
}

bool PmtInserter::InsertPmt(uint8_t* packet)
{
    if (!m_Enabled)
        return false;
    std::memcpy(packet, m_Packet, sizeof m_Packet);
    TsSetCc(packet, m_Cc);
    m_Cc = (m_Cc + 1) & 0x0F;
    return true;
}
