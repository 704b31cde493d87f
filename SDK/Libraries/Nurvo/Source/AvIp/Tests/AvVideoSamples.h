// 10-bit 4:2:2 video samples of the tests: random samples of a frame in the
// packed memory format, in network order and as 8-bit samples, each built
// from the samples by the test's own bit handling.
#ifndef NURVO_AVIP_TESTS_AVVIDEOSAMPLES_H
#define NURVO_AVIP_TESTS_AVVIDEOSAMPLES_H

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace AvTestData {

// A 10-bit 4:2:2 frame from random samples: packed in memory and in network
// order, each built from the samples.
struct VideoSamples
{
    std::vector<unsigned char> m_Packed;
    std::vector<unsigned char> m_Network;
    std::vector<unsigned char> m_Eight;
};

inline VideoSamples MakeSamples(size_t groups, unsigned seed)
{
    std::mt19937 random(seed);
    VideoSamples v;
    v.m_Packed.resize(groups * 5);
    v.m_Network.resize(groups * 5);
    v.m_Eight.resize(groups * 4);
    for (size_t g = 0; g < groups; ++g)
    {
        uint64_t packed = 0, network = 0;
        for (int i = 0; i < 4; ++i)
        {
            const uint64_t s = random() & 0x3FF;
            packed |= s << (10 * i);
            network = network << 10 | s;
            v.m_Eight[4 * g + static_cast<size_t>(i)] = static_cast<unsigned char>(s >> 2);
        }
        for (int i = 0; i < 5; ++i)
        {
            v.m_Packed[5 * g + static_cast<size_t>(i)] = static_cast<unsigned char>(packed >> (8 * i));
            v.m_Network[5 * g + static_cast<size_t>(i)] = static_cast<unsigned char>(network >> (8 * (4 - i)));
        }
    }
    return v;
}

// Network-order 10-bit samples (a 40-bit big-endian string of four samples
// per 5 bytes) in the packed memory format, by the test's own bit handling.
inline std::vector<unsigned char> NetworkToPackedBytes(const char* network, size_t bytes)
{
    std::vector<unsigned char> out(bytes);
    for (size_t g = 0; g + 5 <= bytes; g += 5)
    {
        uint64_t n = 0;
        for (size_t i = 0; i < 5; ++i)
            n = n << 8 | static_cast<uint8_t>(network[g + i]);
        uint64_t packed = 0;
        for (int s = 0; s < 4; ++s)
            packed |= ((n >> (30 - 10 * s)) & 0x3FF) << (10 * s);
        for (size_t i = 0; i < 5; ++i)
            out[g + i] = static_cast<unsigned char>(packed >> (8 * i));
    }
    return out;
}

} // namespace AvTestData

#endif // NURVO_AVIP_TESTS_AVVIDEOSAMPLES_H
