#include "SoftModem/SdtInserter.h"

#include <cstring>

SdtInserter::SdtInserter() : m_Packet(), m_Cc(0), m_Enabled(false) {}

bool SdtInserter::CreateSdt(bool actual, int onid, int tsId, int loopLength, const uint8_t* loop)
{
    if (loop == nullptr || loopLength == 0 || onid == -1 || tsId == -1)
    {
        m_Enabled = false;
        return false;
    }
    if (loopLength < 0 || loopLength > MAX_LOOP)
        return false;
    uint8_t* p = m_Packet;
    std::memset(p, 0xFF, sizeof m_Packet);
    const uint8_t head[] = {0x47, 0x40, 0x11, 0x10, 0x00};
    std::memcpy(p, head, sizeof head);
    p[5] = actual ? 0x42 : 0x46;
    PutBe16(p + 6, 0xB000 | (12 + loopLength));
    PutBe16(p + 8, tsId);
    p[10] = 0xC1;
    p[11] = 0x00;
    p[12] = 0x00;
    PutBe16(p + 13, onid);
    p[15] = 0xFF;
    std::memcpy(p + 16, loop, static_cast<size_t>(loopLength));
    PutBe32(p + 16 + loopLength, PsiCrc32(p + 5, 11 + loopLength));
    m_Enabled = true;
    return true;
}

void SdtInserter::Init()
{
    m_Enabled = false;
    m_Cc = 0;
}

bool SdtInserter::CopyTo(uint8_t* packet, int cc) const
{
    if (!m_Enabled)
        return false;
    std::memcpy(packet, m_Packet, sizeof m_Packet);
    TsSetCc(packet, cc);
    return true;
}

bool SdtInserter::InsertSdt(uint8_t* packet)
{
    if (!CopyTo(packet, m_Cc))
        return false;
    m_Cc = (m_Cc + 1) & 0x0F;
    return true;
}
