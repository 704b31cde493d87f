/*
 * Builds one PAT section into the stored packet, which later calls stamp over packets of the
 * stream.
 */
#include "SoftModem/PatInserter.h"

int PatInserter::CreatePat(int program, int pmtPid, int tsId)
{
    if (program == -1 || pmtPid == -1 || tsId == -1)
    {
        m_Enabled = false;
        return 0;
    }
    Begin(0x0000);
    uint8_t* p = m_Packet;
    p[5] = 0x00;
    // The 17 counts 5 header bytes, two 4-byte entries and the 4-byte CRC; Finish(16) takes the
    // bytes before the CRC.
    PutBe16(p + 6, 0xB000 | 17);
    PutBe16(p + 8, tsId);
    p[10] = 0xC1;
    p[11] = 0x00;
    p[12] = 0x00;
    PutBe16(p + 13, 0x0000);            // program 0: the network PID
    PutBe16(p + 15, 0xE000 | 0x0010);
    PutBe16(p + 17, program);
    PutBe16(p + 19, 0xE000 | (pmtPid & 0x1FFF));
    Finish(16);
    return 1;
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
