/*
 * Edits the sections of one PID in place and keeps the state of a section that runs over a packet
 * end. ConvertTable first finishes the open section, then walks the sections starting in the
 * packet, asks GetConvertTable for each one's rule, patches its fields and passes its bytes
 * through WalkSectionBytes, which keeps the CRC running. Afterwards it pads from the first dropped
 * section on and sets its own continuity counter, or blanks the packet if nothing was kept. Since
 * the state carries over, packets must come in stream order.
 */
#include "SoftModem/TableConverter.h"

#include <cstring>

TableConverter::TableConverter()
    : m_ExpectedCc(-1), m_InSection(false), m_SecPos(0), m_SecTotal(0), m_Crc(0xFFFFFFFFu),
      m_Rewrite(false), m_Keep(false), m_Count(false), m_OutCc(0)
{
}

int TableConverter::AddConvertTable(int tableId, int key34, int key89, int key1011, int newTableId,
                                    int new34, int new89, int new1011, bool keep, bool count)
{
    if (static_cast<int>(m_Rules.size()) >= MAX_RULES)
        return 0;
    m_Rules.push_back(Rule{{tableId, key34, key89, key1011}, {newTableId, new34, new89, new1011}, keep, count});
    return 1;
}

bool TableConverter::GetConvertTable(int tableId, int f34, int f89, int f1011, int& newTableId, int& new34,
                                     int& new89, int& new1011, bool& keep, bool& count) const
{
    const int fields[4] = {tableId, f34, f89, f1011};
    for (const Rule& r : m_Rules)
    {
        bool match = true;
        // A field that lies outside the packet arrives as -1 and so matches only rules with a -1
        // key there. Rules are tried in the order they were added, so a specific rule must come
        // before a general one.
        for (int k = 0; k < 4 && match; ++k)
            match = r.key[k] == -1 || r.key[k] == fields[k];
        if (match)
        {
            newTableId = r.value[0];
            new34 = r.value[1];
            new89 = r.value[2];
            new1011 = r.value[3];
            keep = r.keep;
            count = r.count;
            return true;
        }
    }
    newTableId = tableId;
    new34 = new89 = new1011 = -1;
    keep = count = false;
    return false;
}

// After this, packets without a payload start are blanked until one with a new section arrives, as
// the rest of the lost section cannot be placed.
void TableConverter::ResetSection()
{
    m_InSection = false;
    m_SecPos = m_SecTotal = 0;
    m_Crc = 0xFFFFFFFFu;
    m_Rewrite = m_Keep = m_Count = false;
}

void TableConverter::WalkSectionBytes(uint8_t* packet, int from, int to)
{
    // The last four bytes are the CRC. In a rewritten section they are replaced, high byte first:
    // at crcAt the shift is 24, at crcAt + 3 it is 0.
    const int crcAt = m_SecTotal - 4;
    for (int i = from; i < to; ++i, ++m_SecPos)
    {
        if (!m_Rewrite)
            continue;
        if (m_SecPos < crcAt)
            m_Crc = PsiCrc32Byte(m_Crc, packet[i]);
        else
            packet[i] = static_cast<uint8_t>(m_Crc >> (8 * (3 - (m_SecPos - crcAt))));
    }
    if (m_SecPos >= m_SecTotal)
        ResetSection();
}

void TableConverter::ConvertTable(uint8_t* packet)
{
    if (m_Rules.empty())
    {
        BlankTsPacket(packet);
        return;
    }
    if (packet[0] != 0x47 || (packet[1] & 0x80) != 0)
    {
        ResetSection();
        m_ExpectedCc = -1;
        BlankTsPacket(packet);
        return;
    }
    const int payload = TsPayloadOffset(packet);
    if (payload < 0)
    {
        // No payload (or a broken adaptation field): nothing to carry.
        if (((packet[3] >> 4) & 1) != 0)
            ResetSection();
        BlankTsPacket(packet);
        return;
    }
    const int cc = packet[3] & 0x0F;
    if (m_InSection && m_ExpectedCc >= 0 && cc != m_ExpectedCc)
        ResetSection();
    m_ExpectedCc = (cc + 1) & 0x0F;

    const bool pusi = TsPusi(packet);
    int start = TS_PACKET_SIZE;   // first new section
    int contFrom = payload;
    if (pusi)
    {
        contFrom = payload + 1;
        start = contFrom + packet[payload];
        if (start >= TS_PACKET_SIZE)
        {
            // The pointer field points past the packet.
            ResetSection();
            BlankTsPacket(packet);
            return;
        }
    }

    bool keptAny = false;
    bool keptStarts = false;    // a kept section starts in this packet
    bool countHere = false;
    int cutAt = -1;             // first dropped section start after kept bytes

    if (m_InSection)
    {
        // May lie beyond the packet; the walk stops at the next section start or the packet end,
        // whichever comes first.
        const int end = contFrom + (m_SecTotal - m_SecPos);
        const int to = end < start ? end : start;
        if (m_Keep)
        {
            keptAny = true;
            countHere = countHere || m_Count;
        }
        WalkSectionBytes(packet, contFrom, to < TS_PACKET_SIZE ? to : TS_PACKET_SIZE);
    }
    else if (!pusi)
    {
        BlankTsPacket(packet);
        return;
    }
    if (pusi && m_InSection)
        ResetSection();   // the previous section ended short of the new start

    for (int q = start; q < TS_PACKET_SIZE && packet[q] != 0xFF;)
    {
        if (q + 3 > TS_PACKET_SIZE)
        {
            // A section header split at the packet end cannot be followed.
            if (keptAny && cutAt < 0)
                cutAt = q;
            break;
        }
        const int total = 3 + (((packet[q + 1] & 0x0F) << 8) | packet[q + 2]);
        auto field = [&](int off) { return q + off + 2 <= TS_PACKET_SIZE ? (packet[q + off] << 8) | packet[q + off + 1] : -1; };
        int nv[4];
        bool keep = false, count = false;
        GetConvertTable(packet[q], field(3), field(8), field(10), nv[0], nv[1], nv[2], nv[3], keep, count);
        if (cutAt >= 0 || total < 3 + 5 + 4)
            keep = false;   // cut off, or too short to hold a CRC
        if (!keep && keptAny && cutAt < 0)
            cutAt = q;
        m_InSection = true;
        m_SecPos = 0;
        m_SecTotal = total;
        m_Crc = 0xFFFFFFFFu;
        m_Keep = keep;
        m_Count = count;
        m_Rewrite = false;
        if (keep)
        {
            keptAny = keptStarts = true;
            countHere = countHere || count;
            if (nv[0] != -1 && nv[0] != packet[q])
            {
                packet[q] = static_cast<uint8_t>(nv[0]);
                m_Rewrite = true;
            }
            const int offs[3] = {3, 8, 10};
            for (int k = 0; k < 3; ++k)
            {
                // Both bytes of a field must lie in this packet, since its neighbours are not at
                // hand; otherwise the field stays as it is.
                if (nv[k + 1] != -1 && q + offs[k] + 2 <= TS_PACKET_SIZE)
                {
                    PutBe16(packet + q + offs[k], nv[k + 1]);
                    m_Rewrite = true;
                }
            }
        }
        const int end = q + total;
        // The new field values must be in place before this walk, because the CRC is taken over
        // the bytes as they stand in the packet.
        WalkSectionBytes(packet, q, end < TS_PACKET_SIZE ? end : TS_PACKET_SIZE);
        q = end;
    }

    if (!keptAny)
    {
        BlankTsPacket(packet);
        return;
    }
    if (cutAt >= 0)
    {
        if (keptStarts)
            std::memset(packet + cutAt, 0xFF, static_cast<size_t>(TS_PACKET_SIZE - cutAt));
        else
        {
            // Only the continuation is kept: no section starts here any more.
            const int n = cutAt - contFrom;
            // Closes the gap of the pointer field: with payload 4 and pointer 20, the 20 bytes
            // from 5 on move to 4, and 164 bytes of 0xFF follow.
            std::memmove(packet + payload, packet + contFrom, static_cast<size_t>(n));
            std::memset(packet + payload + n, 0xFF, static_cast<size_t>(TS_PACKET_SIZE - payload - n));
            packet[1] &= static_cast<uint8_t>(~0x40);
        }
        // What follows the cut is gone; a section it opened is lost.
        if (m_InSection)
            ResetSection();
    }
    TsSetCc(packet, m_OutCc);
    // The counter advances only for packets with a kept section whose rule counts; blanked packets
    // return earlier and leave it alone.
    if (countHere)
        m_OutCc = (m_OutCc + 1) & 0x0F;
}
