// Raw demodulator bytes through the baseband-frame cache as the L3 input
// channels read them (NextFrame over a source that delivers the input in
// chunks, each frame released before the next): every frame handed out lies
// within the bytes delivered, starts with a valid header and is as long as
// that header says. A second run over the same bytes drives the cache's
// recovery step by step: a search that reports a frame start must leave the
// cache at one, else the channel's read loop would search without end.
#include "Channels/Fuzz/ConverterRing.h"
#include "Channels/L3InpChannel.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

int Be16(const unsigned char* p)
{
    return p[0] << 8 | p[1];
}

class Channel : public L3InpChannel
{
public:
    Channel() : L3InpChannel(KyCaps()) {}

    // Delivers the bytes in chunks of the input's choosing, like a DMA ring
    // that fills while the channel reads.
    void Run(const uint8_t* data, size_t size, int h, bool full, unsigned seed)
    {
        Init(h, full);
        EnableReading();
        m_pData = data;
        m_Left = size;
        m_Seed = seed;
        const size_t total = size;
        long long handed = 0;
        // Polls until a poll finds fewer than four bytes waiting (the read
        // takes whole words): the bytes a poll reads are looked at by the
        // next one.
        for (;;)
        {
            const bool last = m_Left < 4;
            m_Seed = m_Seed * 1103515245u + 12345u;
            m_Burst = 4 + static_cast<int>((m_Seed >> 16) % 9000);
            const FrameSource source{[this](int& load) {
                                         load = static_cast<int>(
                                             std::min<size_t>(m_Left, static_cast<size_t>(m_Burst)));
                                         return NURVO_OK;
                                     },
                                     [this](unsigned char* to, int count) {
                                         if (count <= 0 || static_cast<size_t>(count) > m_Left || count > m_Burst)
                                             std::abort();
                                         std::memcpy(to, m_pData, static_cast<size_t>(count));
                                         m_pData += count;
                                         m_Left -= static_cast<size_t>(count);
                                         m_Burst -= count;
                                         return NURVO_OK;
                                     }};
            for (;;)
            {
                unsigned char* frame = nullptr;
                int length = 0;
                if (NextFrame(source, frame, length) != NURVO_OK)
                    std::abort();
                if (frame == nullptr)
                    break;
                CheckFrame(frame, length, h, full);
                handed += length;
                // No frame comes twice: what was handed out fits in what was
                // delivered.
                if (handed > static_cast<long long>(total - m_Left))
                    std::abort();
                m_pFrameCache->IncrL3FrameReadPtr();
                m_FirstFrame = false;
            }
            // What a chunk of four bytes or more delivers is read before the
            // channel waits for more.
            if (m_Burst >= 4 && m_Left >= 4)
                std::abort();
            if (last)
                break;
        }
    }

protected:
    NURVO_RESULT ClearFlagsHw(int) override { return NURVO_OK; }
    NURVO_RESULT ReadL3FramesFromHw() override { return NURVO_OK; }
    NURVO_RESULT GetFlagsHw(int& flags, int& latched) override
    {
        flags = latched = 0;
        return NURVO_OK;
    }
    NURVO_RESULT ResetHw(int) override { return NURVO_OK; }
    NURVO_RESULT SetRxControlHw(int) override { return NURVO_OK; }

private:
    void CheckFrame(unsigned char* frame, int length, int h, bool full)
    {
        if (length < h + 14 || length > L3FrameCache::CarrySize)
            std::abort();
        volatile unsigned sum = 0;
        for (int i = 0; i < length; ++i)
            sum = sum + frame[i];
        if (!m_pFrameCache->IsInSync(frame))
            std::abort();
        const unsigned char* l3 = frame + h;
        const int dataBytes = (Be16(l3 + L3IDX_DFL) + 7) / 8;
        int expected = h + 14 + dataBytes;
        if (full && dataBytes != 0)
        {
            int modType = 0, codeRate = 0, pilots = 0, frameSize = 0, bytes = -1;
            L3ModCod::AcmToModPars(l3[L3IDX_ACMCMD], modType, codeRate, pilots, frameSize, bytes);
            if (bytes != -1 && dataBytes + 10 < bytes)
                expected = bytes + h + 4;
        }
        if (length != expected)
            std::abort();
    }

    const uint8_t* m_pData = nullptr;
    size_t m_Left = 0;
    unsigned m_Seed = 0;
    int m_Burst = 0;
};

// The cache's recovery contract, one step at a time.
void CheckResync(const uint8_t* data, size_t size, int h, bool full, unsigned seed)
{
    static L3FrameCache cache;
    cache.SetHeaderOffset(h);
    cache.SetFullFrame(full);
    cache.Clear();
    while (size >= 4)
    {
        seed = seed * 1103515245u + 12345u;
        unsigned char* buffer = nullptr;
        int space = 0;
        cache.GetWriteBuffer(buffer, space);
        const int count = static_cast<int>(std::min<size_t>(size, 4 + (seed >> 16) % 9000)) & ~3;
        const int n = std::min(count, space) & ~3;
        if (n <= 0)
            std::abort();
        std::memcpy(buffer, data, static_cast<size_t>(n));
        cache.IncrWritePtr(n);
        data += n;
        size -= static_cast<size_t>(n);
        for (;;)
        {
            unsigned char* frame = nullptr;
            int length = 0;
            NURVO_RESULT result = cache.GetL3FramePtr(frame, length);
            if (result == NURVO_E_OUT_OF_SYNC)
            {
                if (!cache.ReSync())
                {
                    cache.Clear();
                    continue;
                }
                result = cache.GetL3FramePtr(frame, length);
                if (result == NURVO_E_OUT_OF_SYNC)
                    std::abort();
            }
            if (result != NURVO_OK || frame == nullptr)
                break;
            cache.IncrL3FrameReadPtr();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    // The two configurations of the channels: 8-byte prefixes with whole
    // frames (block-based devices), 4-byte prefixes without (classic ones).
    const bool blockBased = (data[0] & 1) != 0;
    const int h = blockBased ? 8 : 4;
    const unsigned seed = data[1];
    data += 2;
    size -= 2;
    // The channel holds an 8 MiB FIFO: one for all runs.
    static Channel* channel = new Channel;
    channel->Run(data, size, h, blockBased, seed);
    CheckResync(data, size, h, blockBased, seed);
    return 0;
}
