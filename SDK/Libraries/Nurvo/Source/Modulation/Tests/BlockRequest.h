// One framed block request of a block-based card as its driver receives it,
// taken from the emulation's request tap.
#ifndef NURVO_MODULATION_TESTS_BLOCKREQUEST_H
#define NURVO_MODULATION_TESTS_BLOCKREQUEST_H

#include "Core/EmuControl.h"
#include "Proxies/KyProxyModelBlocks.h"

#include <cstdint>
#include <cstring>
#include <vector>

struct BlockRequest
{
    unsigned m_Code = 0;
    int32_t m_Uuid = 0;
    int32_t m_Command = 0;
    std::vector<uint8_t> m_Payload;

    // Payload word i; 0 past its end.
    int32_t Word(size_t i) const
    {
        int32_t word = 0;
        if (4 * i + 4 <= m_Payload.size())
            std::memcpy(&word, &m_Payload[4 * i], 4);
        return word;
    }
    std::vector<int32_t> Words() const
    {
        std::vector<int32_t> words(m_Payload.size() / 4);
        if (!words.empty())
            std::memcpy(words.data(), m_Payload.data(), 4 * words.size());
        return words;
    }

    // False for a request that is not a framed block request.
    bool Parse(const EmuControl::Request& raw)
    {
        if (((raw.m_Code >> 8) & 0xFF) != 0xCD)
            return false;
        const uint8_t* buffer = static_cast<const uint8_t*>(raw.m_pArgument);
        uint32_t size = 0;
        std::memcpy(&size, buffer, 4);
        if (size < 16)
            return false;
        m_Code = static_cast<unsigned>(raw.m_Code);
        std::memcpy(&m_Uuid, buffer + 8, 4);
        std::memcpy(&m_Command, buffer + 16, 4);
        m_Payload.assign(buffer + 24, buffer + 8 + size);
        return true;
    }
};

// The payload words of the last request of a block with the command; empty
// when there is none.
inline std::vector<int32_t> LastWords(const std::vector<BlockRequest>& seen, unsigned code, int command)
{
    for (auto it = seen.rbegin(); it != seen.rend(); ++it)
        if (it->m_Code == code && it->m_Command == command)
            return it->Words();
    return {};
}

// The attenuator steps the I/Q modulator's board last set: third, second,
// first.
inline std::vector<uint8_t> LastAttenuators(const std::vector<BlockRequest>& seen)
{
    for (auto it = seen.rbegin(); it != seen.rend(); ++it)
        if (it->m_Code == KY_IOCTL_ATTNCTRL_KESTREL && it->m_Command == 1 && it->m_Payload.size() >= 3)
            return std::vector<uint8_t>(it->m_Payload.begin(), it->m_Payload.begin() + 3);
    return {};
}

#endif // NURVO_MODULATION_TESTS_BLOCKREQUEST_H
