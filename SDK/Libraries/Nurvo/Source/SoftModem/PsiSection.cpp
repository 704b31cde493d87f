/*
 * Computes section CRCs a byte at a time from a 256-entry table and finds where payload and
 * section start in a packet, giving -1 for a start outside it.
 */
#include "SoftModem/PsiSection.h"

#include <cstring>

namespace
{
constexpr std::array<uint32_t, 256> MakeCrc32Table()
{
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i)
    {
        uint32_t c = i << 24;
        for (int k = 0; k < 8; ++k)
            c = (c & 0x80000000u) != 0 ? (c << 1) ^ 0x04C11DB7u : c << 1;
        t[i] = c;
    }
    return t;
}
} // namespace

const std::array<uint32_t, 256> Crc32Table = MakeCrc32Table();

uint32_t PsiCrc32(const uint8_t* data, int length, uint32_t crc)
{
    for (int i = 0; i < length; ++i)
        crc = PsiCrc32Byte(crc, data[i]);
    return crc;
}

void BlankTsPacket(uint8_t* packet, int size)
{
    std::memset(packet, 0, static_cast<size_t>(size));
    packet[0] = 0x47;
    packet[1] = 0x1F;
    packet[2] = 0xFF;
    packet[3] = 0x10;
}

int TsPayloadOffset(const uint8_t* packet)
{
    // Bit 0 announces a payload and bit 1 an adaptation field. With both, the length byte at
    // offset 4 and the field are skipped: length 7 gives offset 12.
    const int afc = (packet[3] >> 4) & 3;
    if ((afc & 1) == 0)
        return -1;
    int p = 4;
    if (afc == 3)
        p += 1 + packet[4];
    return p < TS_PACKET_SIZE ? p : -1;
}

int TsSectionStart(const uint8_t* packet)
{
    if (!TsPusi(packet))
        return -1;
    const int p = TsPayloadOffset(packet);
    if (p < 0)
        return -1;
    const int s = p + 1 + packet[p];
    return s < TS_PACKET_SIZE ? s : -1;
}
