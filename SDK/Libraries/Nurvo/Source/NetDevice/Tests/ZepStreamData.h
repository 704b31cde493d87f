// Stream data of the network-device channel tests, on Linux and under wine:
// a bounded wait, transport packets with running continuity counters and
// their check.
#ifndef NURVO_NETDEVICE_TESTS_ZEPSTREAMDATA_H
#define NURVO_NETDEVICE_TESTS_ZEPSTREAMDATA_H

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace ZepChannelTests {

inline bool Eventually(const std::function<bool()>& condition, int ms = 20000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// count packets of PID 0x200 with running continuity counters.
inline std::vector<uint8_t> TsPackets(size_t count)
{
    std::vector<uint8_t> data(count * 188);
    for (size_t p = 0; p < count; p++)
    {
        uint8_t* pkt = &data[p * 188];
        pkt[0] = 0x47;
        pkt[1] = 0x02;
        pkt[2] = 0x00;
        pkt[3] = static_cast<uint8_t>(0x10 | (p & 0x0F));
        for (int i = 4; i < 188; i++)
            pkt[i] = static_cast<uint8_t>(p * 13 + static_cast<size_t>(i));
    }
    return data;
}

// What an input channel read of a generated stream: 188-byte packets whose
// continuity counters run on.
inline void ExpectCountingPackets(const std::vector<uint8_t>& read)
{
    int cc = read[3] & 0x0F;
    for (size_t p = 0; p < read.size(); p += 188)
    {
        ASSERT_EQ(0x47, read[p]) << p;
        ASSERT_EQ(cc, read[p + 3] & 0x0F) << p;
        cc = (cc + 1) & 0x0F;
    }
}

} // namespace ZepChannelTests

#endif // NURVO_NETDEVICE_TESTS_ZEPSTREAMDATA_H
