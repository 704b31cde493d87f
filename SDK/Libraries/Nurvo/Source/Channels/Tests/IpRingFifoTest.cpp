// The reading side of the IP inputs' receive FIFO: wrapping reads, reads
// beyond the load, offsets outside the ring.
#include "Channels/IpRingFifo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

struct IpRingFifoBlock
{
    explicit IpRingFifoBlock(int read, int write) : m_Words{read, write, 0}
    {
        for (int i = 0; i < 16; ++i)
            m_Data[i] = static_cast<uint8_t>('a' + i);
    }
    uint8_t* Header() { return reinterpret_cast<uint8_t*>(m_Words); }
    int32_t m_Words[3];
    uint8_t m_Data[16];
};

TEST(IpRingFifo, ReadsWrapAndStopAtTheLoad)
{
    struct Case
    {
        const char* name;
        int read, write, bytes;
        NURVO_RESULT result;
        const char* expected;   // the bytes read
        int nextRead;
    } cases[] = {
        {"inside the ring", 2, 9, 5, NURVO_OK, "cdefg", 7},
        {"up to the end", 12, 3, 4, NURVO_OK, "mnop", 0},
        {"across the end", 14, 3, 5, NURVO_OK, "opabc", 3},
        {"all of the load", 5, 4, 15, NURVO_OK, "fghijklmnopabcd", 4},
        {"more than the load", 2, 9, 8, NURVO_E_BUF_TOO_LARGE, "", 2},
        {"read offset outside", 16, 3, 1, NURVO_E_DEV_DRIVER, "", 16},
        {"write offset outside", 0, -4, 1, NURVO_E_DEV_DRIVER, "", 0},
        {"nothing", 3, 3, 0, NURVO_OK, "", 3},
        {"negative", 3, 5, -1, NURVO_E_INVALID_ARG, "", 3},
    };
    for (const Case& c : cases)
    {
        IpRingFifoBlock block(c.read, c.write);
        char buffer[32] = {};
        EXPECT_EQ(c.result, IpRingFifo::Read(block.Header(), block.m_Data, 16, buffer, c.bytes)) << c.name;
        EXPECT_STREQ(c.expected, buffer) << c.name;
        EXPECT_EQ(c.nextRead, block.m_Words[0]) << c.name;
    }
}

TEST(IpRingFifo, LoadAndRefusals)
{
    IpRingFifoBlock block(14, 3);
    EXPECT_EQ(5, IpRingFifo::Load(block.Header(), 16));
    block.m_Words[1] = 20;
    EXPECT_EQ(0, IpRingFifo::Load(block.Header(), 16));
    EXPECT_EQ(0, IpRingFifo::Load(nullptr, 16));
    char buffer[4];
    EXPECT_EQ(NURVO_E_NO_IPPARS, IpRingFifo::Read(nullptr, nullptr, 0, buffer, 4));
    EXPECT_EQ(NURVO_E_INVALID_ARG, IpRingFifo::Read(block.Header(), block.m_Data, 16, nullptr, 4));
    EXPECT_EQ(NURVO_E_INVALID_SIZE, IpRingFifo::CheckReadParameters(-1));
    EXPECT_EQ(NURVO_OK, IpRingFifo::CheckReadParameters(0));
}

} // namespace
