// Feeds arbitrary ancillary packets to the payload-identifier reader: DID,
// SDID and word count from the input, user words from the rest in a buffer of
// exactly as many words as the input holds. A packet it takes must give back
// its four bytes through ToAnc with ST 291 parity.
#include "Nurvo.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    KyMxAncPacket packet;
    packet.m_Did = data[0] | (data[1] & 3) << 8;
    packet.m_SdidOrDbn = data[2] | (data[1] & 0xC) << 6;
    packet.m_Dc = static_cast<int8_t>(data[1]) >> 4;
    data += 3;
    size -= 3;
    std::vector<uint16_t> words(size / 2);
    if (!words.empty())
        std::memcpy(words.data(), data, words.size() * 2);
    // A word count beyond the buffer is not the reader's to trust: keep it
    // within the words there are.
    if (packet.m_Dc > static_cast<int>(words.size()))
        packet.m_Dc = static_cast<int>(words.size());
    packet.m_pUdw = words.empty() ? nullptr : words.data();
    KyMxSmpte352 id(0x5A5A);
    const NURVO_RESULT result = id.FromAnc(packet);
    if (result != NURVO_OK)
    {
        if (id.m_Value != 0x5A5A)
            __builtin_trap();
        return 0;
    }
    uint16_t out[4];
    KyMxAncPacket back;
    back.m_pUdw = out;
    back.m_Dc = 4;
    if (id.ToAnc(back) != NURVO_OK || back.m_Dc != 4)
        __builtin_trap();
    for (int i = 0; i < 4; i++)
    {
        const unsigned w = out[i];
        unsigned ones = 0;
        for (int b = 0; b <= 8; b++)
            ones += (w >> b) & 1;
        if ((w & 0xFF) != (words[i] & 0xFFu) || ones % 2 != 0 || ((w >> 9) & 1) == ((w >> 8) & 1))
            __builtin_trap();
    }
    return 0;
}
