/*
 * Tells whether a buffer holds exactly one SD-SDI frame: FrameWords turns the format flags into a
 * length in 32-bit words, and CheckFrameSync tests that length before it reads the first four
 * samples.
 */
#include "Channels/KySdiUtility.h"

namespace {

// Sample i of a packed 10-bit stream, least significant bit first.
unsigned Sample10(const unsigned int* words, int index)
{
    const uint64_t bit = static_cast<uint64_t>(index) * 10;
    // Sample 3 starts at bit 30 and runs into the next word, so two words are joined before the
    // shift. The second is read even when the sample fits in the first.
    const uint64_t pair = static_cast<uint64_t>(words[bit / 32]) |
                          static_cast<uint64_t>(words[bit / 32 + 1]) << 32;
    return static_cast<unsigned>((pair >> (bit % 32)) & 0x3FF);
}

} // namespace

int KySdiUtility::FrameWords(int formatFlags)
{
    const bool active = (formatFlags & 2) != 0;
    const bool lines625 = (formatFlags & 8) != 0;
    const bool lines525 = (formatFlags & 0x10) != 0;
    const int width = (formatFlags & 0x80) != 0 ? 2 : (formatFlags & 0x40) != 0 ? 1 : 0;
    static const int Full625[3] = {270000, 337500, 540000};
    // 900900 samples of 10 bits fill 281531.25 words, so the length is rounded up to 281532.
    static const int Full525[3] = {225225, 281532, 450450};
    static const int Active625[3] = {207936, 259920, 415872};
    static const int Active525[3] = {175807, 219759, 351614};
    if (lines625)
        return active ? Active625[width] : Full625[width];
    if (lines525)
        return active ? Active525[width] : Full525[width];
    return -1;
}

int KySdiUtility::CheckFrameSync(const unsigned int* words, int bytes, int formatFlags) const
{
    const int frameWords = FrameWords(formatFlags);
    if (words == nullptr || frameWords <= 0 || bytes != frameWords * 4)
        return -1;
    unsigned s[4];
    if ((formatFlags & 0x40) != 0)
        for (int i = 0; i < 4; i++)
            s[i] = Sample10(words, i);
    else if ((formatFlags & 0x80) != 0)
        for (int i = 0; i < 4; i++)
            s[i] = (words[i / 2] >> (16 * (i % 2))) & 0x3FF;
    else
        for (int i = 0; i < 4; i++)
            s[i] = ((words[0] >> (8 * i)) & 0xFF) << 2;
    // 8-bit samples were shifted left by 2, so FF arrives here as 3FC; masking the two low bits
    // lets one test serve every width.
    const bool eav = (s[0] & 0x3FC) == 0x3FC && s[1] == 0 && s[2] == 0 && (s[3] & 0x200) != 0;
    return eav ? 0 : -1;
}
