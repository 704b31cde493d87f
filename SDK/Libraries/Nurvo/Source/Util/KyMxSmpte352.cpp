// ST 352 payload identifiers.
#include "Util/KyMxSmpte352.h"

KyFractionInt KyMxSmpte352::GetPictureRate() const
{
    // The rate code is the low half of the second payload byte. Codes not listed give 0/0, so
    // callers must check the denominator before dividing.
    switch ((m_Value >> 8) & 0xF)
    {
    case 2: return {24000, 1001};
    case 3: return {24, 1};
    case 4: return {48000, 1001};
    case 5: return {25, 1};
    case 6: return {30000, 1001};
    case 7: return {30, 1};
    case 8: return {48, 1};
    case 9: return {50, 1};
    case 10: return {60000, 1001};
    case 11: return {60, 1};
    default: return {0, 0};
    }
}

int KyMxSmpte352::GetLinkNumber(int& sub) const
{
    // Shifting as unsigned fills with zeros. A value with the top two bits set gives 3 after a
    // shift by 30, where a signed shift would typically give -1.
    const unsigned value = static_cast<unsigned>(m_Value);
    switch (GetPayloadId())
    {
    case 0x97:
        sub = -1;
        return static_cast<int>(value >> 30);
    case 0x98:
        sub = static_cast<int>(value >> 29);
        return static_cast<int>(value >> 30);
    case 0xC0:
    case 0xCE:
        sub = -1;
        return static_cast<int>(value >> 29);
    default:
        sub = static_cast<int>((value >> 30) & 1);
        return 0;
    }
}

int KyMxSmpte352::GetBitDepth() const
{
    static const int DEPTHS[4] = {8, 10, 12, 0};
    // The mask keeps the index within 0 to 3, also when the signed value is negative. Index 3 has
    // no depth and gives 0.
    return DEPTHS[(m_Value >> 24) & 3];
}

// FromAnc writes the value only on success, so a rejected packet leaves the 0 set here.
KyMxSmpte352::KyMxSmpte352(const KyMxAncPacket& packet) : m_Value(0)
{
    FromAnc(packet);
}

NURVO_RESULT KyMxSmpte352::FromAnc(const KyMxAncPacket& packet)
{
    if (packet.m_pUdw == nullptr)
        return NURVO_E_INVALID_BUF;
    // Just the low 8 bits of the identifiers are compared, because 10-bit words may carry parity
    // in bits 8 and 9.
    if (packet.m_Dc != 4 || (packet.m_Did & 0xFF) != 0x41 || (packet.m_SdidOrDbn & 0xFF) != 0x01)
        return NURVO_E_INVALID_ANC;
    unsigned value = 0;
    // The first word becomes the lowest byte: 0x89, 0xCA, 0x00, 0x01 give 0x0100CA89, from which
    // the getters read 60000/1001 and 10 bits.
    for (int i = 0; i < 4; i++)
        value |= static_cast<unsigned>(packet.m_pUdw[i] & 0xFF) << (8 * i);
    m_Value = static_cast<int>(value);
    return NURVO_OK;
}

NURVO_RESULT KyMxSmpte352::ToAnc(KyMxAncPacket& packet) const
{
    if (packet.m_pUdw == nullptr)
        return NURVO_E_INVALID_BUF;
    // On entry m_Dc states how many words the caller's buffer can hold. On success it is
    // overwritten with the 4 words used.
    if (packet.m_Dc < 4)
        return NURVO_E_BUF_TOO_SMALL;
    packet.m_Did = 0x41;
    packet.m_SdidOrDbn = 0x01;
    packet.m_Dc = 4;
    packet.m_Cs = 0;
    for (int i = 0; i < 4; i++)
    {
        // Folding the byte onto itself leaves its parity in bit 0. For 0x89, with three bits set,
        // b8 is 1 and bit 9 its inverse 0, so the word is 0x189.
        const unsigned byte = (static_cast<unsigned>(m_Value) >> (8 * i)) & 0xFF;
        unsigned parity = byte;
        parity ^= parity >> 4;
        parity ^= parity >> 2;
        parity ^= parity >> 1;
        const unsigned b8 = parity & 1;     // makes bits 0 to 8 even
        packet.m_pUdw[i] = static_cast<uint16_t>(byte | b8 << 8 | (b8 ^ 1) << 9);
    }
    return NURVO_OK;
}
