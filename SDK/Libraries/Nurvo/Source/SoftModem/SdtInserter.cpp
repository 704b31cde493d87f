/*
 * Lays a service loop into a single SDT section: 11 header bytes from byte 5, the loop at byte 16,
 * then the CRC.
 */
#include "SoftModem/SdtInserter.h"

#include <cstring>

bool SdtInserter::CreateSdt(bool actual, int onid, int tsId, int loopLength, const uint8_t* loop)
{
    if (loop == nullptr || loopLength == 0 || onid == -1 || tsId == -1)
    {
        m_Enabled = false;
        return false;
    }
    if (loopLength < 0 || loopLength > MAX_LOOP)
        return false;
    Begin(0x0011);
    uint8_t* p = m_Packet;
    p[5] = actual ? 0x42 : 0x46;
    // Counts 8 more header bytes, the loop and 4 CRC bytes: a 20-byte loop gives 32.
    PutBe16(p + 6, 0xB000 | (12 + loopLength));
    PutBe16(p + 8, tsId);
    p[10] = 0xC1;
    p[11] = 0x00;
    p[12] = 0x00;
    PutBe16(p + 13, onid);
    p[15] = 0xFF;
    std::memcpy(p + 16, loop, static_cast<size_t>(loopLength));
    Finish(11 + loopLength);
    return true;
}
