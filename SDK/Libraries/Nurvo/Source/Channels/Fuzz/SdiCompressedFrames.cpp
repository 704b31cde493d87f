// Compressed SD-SDI frames read as KyInpChannel::ReadFrame reads them from a
// classic input channel: a frame from the channel's cache first, else words
// from the FIFO appended to the caller's buffer and searched until a whole
// frame (marker word to the next frame's time stamp) is found. The input
// gives the receive mode's time-stamp words, the caller's buffer size and the
// word stream (one word per byte: a marker with some, data with the others).
// The search writes only within the caller's buffer and the channel's cache,
// reports counts within them, and hands out frames that start with a marker.
#include "Channels/Fuzz/ConverterRing.h"
#include "Channels/NonIpInpChannel.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

const int StampBits[] = {0, 0x1000000, 0x2000000};

// As KyInpChannel::ReadFrame limits a single read.
constexpr int MaxFrameReadWords = 675000;

class Channel : public NonIpInpChannel
{
public:
    explicit Channel(int stampBits) : NonIpInpChannel(1)
    {
        // What SetRxMode leaves for a compressed SDI mode.
        m_RxMode = 0x1000 | 0x2000 | stampBits;
        m_pSdiCache.reset(new unsigned int[SdiCacheWords]);
        m_SdiCacheLoad = 0;
    }
    int CacheLoad() const { return m_SdiCacheLoad; }
    // A new reception: the cache empty.
    void Restart() { m_SdiCacheLoad = 0; }
};

bool IsMarker(unsigned int word)
{
    return (word & 0x3FFFF) == 0x3FFFF;
}

unsigned int Word(uint8_t b)
{
    if (b < 0x20)
        return 0x3FFFFu | static_cast<unsigned int>(b) << 18;
    return (b * 0x01010101u) & ~0x20000u;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    const uint8_t setup = in.Byte();
    const int maxWords = 4 + in.Int(512);
    // The channels live for the whole run: their cache is large.
    static Channel* channels[3] = {new Channel(StampBits[0]), new Channel(StampBits[1]), new Channel(StampBits[2])};
    Channel& channel = *channels[setup % 3];
    channel.Restart();
    std::unique_ptr<unsigned int[]> frame(new unsigned int[static_cast<size_t>(maxWords)]);

    int calls = 0;
    while (in.Left() > 0 && calls++ < 64)
    {
        // One ReadFrame.
        int count = maxWords;
        bool found = false;
        NURVO_RESULT r = channel.GetFrame(frame.get(), count, found);
        if (r >= 4096)
            continue;
        for (;;)
        {
            if (count < 0 || count > maxWords || channel.CacheLoad() < 0 ||
                channel.CacheLoad() > NonIpInpChannel::SdiCacheWords)
                std::abort();
            if (found)
            {
                if (count <= 0 || !IsMarker(frame[0]))
                    std::abort();
                break;
            }
            unsigned int* dest = frame.get() + count;
            const int words = std::min(maxWords - count, MaxFrameReadWords);
            if (words <= 0)
                break;  // the caller's buffer is too small
            // The FIFO has the words or the read times out.
            if (in.Left() < static_cast<size_t>(words))
            {
                in.Skip(in.Left());
                break;
            }
            for (int i = 0; i < words; ++i)
                dest[i] = Word(in.Byte());
            count = static_cast<int>(dest - frame.get()) + words;
            r = channel.FindFrame(frame.get(), dest, count, found);
            if (r >= 4096)
                break;
        }
    }
    return 0;
}
