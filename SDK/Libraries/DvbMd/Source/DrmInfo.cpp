/*
 * Feed walks the tag items of a payload and stores the latest values in members, which Info packs
 * into six bytes; before any item arrives they are zero.
 */
#include "DrmInfo.h"

#include <cstring>

int DrmStreamReader::Feed(const uint8_t* payload, size_t length)
{
    if (payload == nullptr && length > 0)
        return -1;
    size_t at = 0;
    while (at < length)
    {
        if (length - at < 8)
            return -1;
        const uint8_t* item = payload + at;
        const uint64_t bits = (uint64_t(item[4]) << 24) | (uint64_t(item[5]) << 16) | (uint64_t(item[6]) << 8) | item[7];
        // Rounds up to whole bytes: 20 bits take 3. The 64-bit type keeps the addition from
        // wrapping.
        const uint64_t bytes = (bits + 7) / 8;
        // Items stored earlier from this payload remain in effect after the failure.
        if (bytes > length - at - 8)
            return -1;
        const uint8_t* value = item + 8;
        if (std::memcmp(item, "robm", 4) == 0 && bytes >= 1)
        {
            m_Robustness = value[0];
            m_HaveRobustness = true;
        }
        else if (std::memcmp(item, "fac_", 4) == 0 && bytes >= 3)
        {
            std::memcpy(m_Fac, value, 3);
            m_HaveFac = true;
        }
        at += 8 + static_cast<size_t>(bytes);
    }
    return 0;
}

void DrmStreamReader::Info(unsigned char info[6]) const
{
    info[0] = m_HaveRobustness && m_HaveFac ? 1 : 0;
    info[1] = m_Robustness;
    info[2] = static_cast<unsigned char>((m_Fac[0] >> 1) & 7);
    info[3] = 0;
    info[4] = m_Fac[1];
    info[5] = m_Fac[2];
}
