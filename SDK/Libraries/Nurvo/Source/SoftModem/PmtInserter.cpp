/*
 * Wraps the caller's stream loop in a PMT section within a single packet.
 */
#include "SoftModem/PmtInserter.h"

#include <cstring>

bool PmtInserter::CreatePmt(int program, int pmtPid, int pcrPid, int loopLength, const uint8_t* loop)
{
    if (loop == nullptr || loopLength == 0)
    {
        m_Enabled = false;
        return false;
    }
    // Packet header, pointer byte, 12 section bytes and CRC take 21 of the 188 bytes, leaving 167.
    // Checking before Begin keeps the earlier packet intact.
    if (loopLength < 0 || loopLength > MAX_LOOP)
        return false;
    Begin(pmtPid);
    uint8_t* p = m_Packet;
    p[5] = 0x02;
    PutBe16(p + 6, 0xB000 | (13 + loopLength));
    PutBe16(p + 8, program);
    p[10] = 0xC1;
    p[11] = 0x00;
    p[12] = 0x00;
    PutBe16(p + 13, 0xE000 | (pcrPid & 0x1FFF));
    PutBe16(p + 15, 0xF000);            // no program descriptors
    std::memcpy(p + 17, loop, static_cast<size_t>(loopLength));
    Finish(12 + loopLength);
    return true;
}
