/*
 * Replaces a stream's own SDT with generated sub-tables: a section start with table id 0x42 opens
 * a cycle, and each call then uses up one sub-table until the last has had its turn.
 */
#include "SoftModem/SdtTableIns.h"

SdtTableIns::SdtTableIns() : m_Count(0), m_Next(0), m_Cc(0), m_InCycle(false) {}

int SdtTableIns::AddSdtSubtable(bool actual, int onid, int tsId, int loopLength, const uint8_t* loop)
{
    if (m_Count >= MAX_SUBTABLES)
        return 0;
    m_Sub[m_Count].CreateSdt(actual, onid, tsId, loopLength, loop);
    ++m_Count;
    return 1;
}

int SdtTableIns::ReplaceSdt(uint8_t* packet)
{
    const bool sdtPid = packet[0] == 0x47 && TsPid(packet) == 0x0011;
    if (sdtPid && !m_InCycle && m_Count > 0)
    {
        // The packet that opens the cycle falls through to the copy below and takes sub-table 0
        // itself.
        const int s = TsSectionStart(packet);
        if (s >= 0 && packet[s] == 0x42)
        {
            m_InCycle = true;
            m_Next = 0;
        }
    }
    if (!m_InCycle)
    {
        if (sdtPid || packet[0] != 0x47)
            BlankTsPacket(packet);
        return 1;
    }
    if (!m_Sub[m_Next].CopyTo(packet, m_Cc) && sdtPid)
        BlankTsPacket(packet);
    m_Cc = (m_Cc + 1) & 0x0F;
    if (++m_Next >= m_Count)
    {
        m_Next = 0;
        m_InCycle = false;
    }
    return 1;
}
