// Vtlp datagrams as the device writes and reads them (its own codec, apart
// from the library's): 8-byte header, 20-byte status extension with flag
// 0x80, payload with flag 0x10.
#ifndef NURVO_TOOLS_STANDINVTLP_H
#define NURVO_TOOLS_STANDINVTLP_H

#include <cstdint>
#include <vector>

// Holds one datagram in host byte order and converts it to and from wire bytes. The payload is
// borrowed: Encode copies it out of the caller's memory, while Decode points into the buffer it
// was given, so that buffer must outlive the use of m_pPayload.
struct StandInDatagram
{
    uint16_t m_Flags = 0;
    uint16_t m_Seq = 0;
    bool m_Status = false;
    uint32_t m_TimeStamp = 0;
    uint32_t m_Load = 0;
    uint16_t m_DevStatus = 0;
    uint16_t m_Error = 0;
    uint32_t m_A = 0;
    uint32_t m_B = 0;
    const uint8_t* m_pPayload = nullptr;
    int m_PayloadLength = 0;

    std::vector<uint8_t> Encode() const
    {
        const int header = m_Status ? 28 : 8;
        std::vector<uint8_t> b(static_cast<size_t>(header + m_PayloadLength), 0);
        // The status flag follows m_Status, but 0x10 is not added for a payload; the caller sets
        // it in m_Flags.
        const uint16_t flags = static_cast<uint16_t>(m_Flags | (m_Status ? 0x80 : 0));
        b[0] = static_cast<uint8_t>(flags);
        b[1] = static_cast<uint8_t>(flags >> 8);
        // The length has 11 bits, high part first, so a payload may be at most 2047 bytes: 1024
        // gives 4 and 0. The flags above go low byte first.
        b[2] = static_cast<uint8_t>((m_PayloadLength >> 8) & 7);
        b[3] = static_cast<uint8_t>(m_PayloadLength);
        b[4] = static_cast<uint8_t>(m_Seq >> 8);
        b[5] = static_cast<uint8_t>(m_Seq);
        if (m_Status)
        {
            const uint32_t be[] = {m_TimeStamp, m_Load};
            for (int w = 0; w < 2; w++)
                for (int i = 0; i < 4; i++)
                    b[static_cast<size_t>(8 + 4 * w + i)] = static_cast<uint8_t>(be[w] >> (24 - 8 * i));
            b[16] = static_cast<uint8_t>(m_DevStatus);
            b[17] = static_cast<uint8_t>(m_DevStatus >> 8);
            b[18] = static_cast<uint8_t>(m_Error);
            b[19] = static_cast<uint8_t>(m_Error >> 8);
            const uint32_t words[] = {m_A, m_B};
            for (int w = 0; w < 2; w++)
                for (int i = 0; i < 4; i++)
                    b[static_cast<size_t>(20 + 4 * w + i)] =
                        static_cast<uint8_t>(words[w] >> (24 - 8 * i));
        }
        for (int i = 0; i < m_PayloadLength; i++)
            b[static_cast<size_t>(header + i)] = m_pPayload[i];
        return b;
    }

    // False for a datagram whose size does not match its header.
    bool Decode(const uint8_t* d, int n)
    {
        if (n < 8)
            return false;
        // Only the low nine flag bits are kept, 0x80 among them.
        m_Flags = static_cast<uint16_t>(d[0] | ((d[1] & 1) << 8));
        m_Status = (d[0] & 0x80) != 0;
        const int header = m_Status ? 28 : 8;
        m_PayloadLength = ((d[2] & 7) << 8) | d[3];
        m_Seq = static_cast<uint16_t>((d[4] << 8) | d[5]);
        // The status extension counts towards the size but is not read, so m_TimeStamp to m_B keep
        // their earlier values.
        if (n != header + m_PayloadLength)
            return false;
        // Without 0x10 the pointer is null even if m_PayloadLength is not 0, so test the pointer
        // before reading.
        m_pPayload = (m_Flags & 0x10) ? d + header : nullptr;
        return true;
    }
};

#endif // NURVO_TOOLS_STANDINVTLP_H
