// Frame checks of uncompressed SD-SDI frames as the frame channels read them.
//
// Least form: a frame counts as in sync when it is exactly one frame of the
// format long and starts with an end-of-active-video timing reference
// (samples 3FF 000 000 and a word with bit 9 set, at the sample width of the
// format; 10-bit samples packed least significant bit first).
#ifndef NURVO_CHANNELS_KYSDIUTILITY_H
#define NURVO_CHANNELS_KYSDIUTILITY_H

#include <cstdint>

class KySdiUtility
{
public:
    explicit KySdiUtility(bool = false) {}

    // Format flags: 1 full frame, 2 active video only, 8 625 lines, 0x10
    // 525 lines, 0x20 8-bit, 0x40 10-bit, 0x80 16-bit samples.
    static int FrameWords(int formatFlags);
    // 0 when the bytes hold one whole frame in sync, else -1.
    int CheckFrameSync(const unsigned int* words, int bytes, int formatFlags) const;
};

#endif // NURVO_CHANNELS_KYSDIUTILITY_H
