// ST 352 payload identifiers.
#include "Util/KyMxSmpte352.h"

KyFractionInt KyMxSmpte352::GetPictureRate() const
{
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
