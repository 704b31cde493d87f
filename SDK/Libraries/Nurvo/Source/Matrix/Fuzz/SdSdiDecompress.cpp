// Feeds arbitrary compressed SD-SDI streams to the decompressor: the first
// byte picks the line count, full or active-video stream, the stream's sample
// width and the output form, and whether the start marker is put in front of
// the rest. The stream is allocated to its exact size, so the sanitizers catch
// a read past it; the output must stay within its frame size.
#include "Nurvo.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t pick = data[0];
    data++;
    size--;
    const int lines = (pick & 1) != 0 ? 0x08 : 0x10;
    const bool activeStream = (pick & 2) != 0;
    const bool activeOut = activeStream && (pick & 4) != 0;
    const int streamForm = (pick & 8) != 0 ? 0x20 : 0x40;
    static const int outForms[4] = {0x80, 0x20, 0x40, 0x80};
    int outForm = outForms[(pick >> 4) & 3];
    if (outForm != 0x80)
        outForm = streamForm;
    const int inFlags = (activeStream ? 0x02 : 0x01) | lines | streamForm | 0x04;
    const int outFlags = (activeOut ? 0x02 : 0x01) | lines | outForm;

    std::vector<uint8_t> stream;
    if ((pick & 0x40) != 0)
        stream = {0xFF, 0xFF, 0x03};
    stream.insert(stream.end(), data, data + size);
    // Whole words only, in a block of exactly their size.
    const size_t numWords = stream.size() / 4;
    std::unique_ptr<unsigned int[]> words(new unsigned int[numWords == 0 ? 1 : numWords]);
    if (numWords > 0)
        std::memcpy(words.get(), stream.data(), numWords * 4);

    constexpr int Capacity = 2160000;
    static std::vector<unsigned int> out(Capacity / 4 + 1);
    out[Capacity / 4] = 0xEEEEEEEE;
    static KySdi sdi;
    int in = static_cast<int>(numWords * 4);
    int written = Capacity;
    const NURVO_RESULT result = sdi.ConvertFrame(words.get(), in, inFlags, out.data(), written, outFlags);
    if (result == NURVO_OK && (written > Capacity || in > static_cast<int>(numWords * 4)))
        __builtin_trap();
    if (out[Capacity / 4] != 0xEEEEEEEE)
        __builtin_trap();
    return 0;
}
