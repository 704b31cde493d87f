// The byte ring between the modulation stages.
#include "SoftModem/ModFifo.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

// The ring keeps four bytes free, so 4,096 bytes of memory take 4,092. A write that does not fit
// as a whole stores nothing: with a timeout of 0, 4,093 bytes fail at once and the load stays 0.
TEST(ModFifo, HoldsAtMostSizeMinusFour)
{
    ModFifo f;
    ASSERT_EQ(f.Allocate(4096), NURVO_OK);
    EXPECT_EQ(f.Allocate(4096), NURVO_E_INTERNAL);
    std::vector<uint8_t> data(4096, 0x5A);
    EXPECT_EQ(f.Write(data.data(), 4093, 0), NURVO_E_TIMEOUT);
    EXPECT_EQ(f.GetLoad(), 0);
    EXPECT_EQ(f.Write(data.data(), 4092, 0), NURVO_OK);
    EXPECT_EQ(f.GetLoad(), 4092);
    EXPECT_FALSE(f.IsSpaceAvailable(1));
    EXPECT_EQ(f.Write(data.data(), 1, 0), NURVO_E_TIMEOUT);
    uint8_t* p;
    int n;
    EXPECT_EQ(f.GetWritePtr(p, n, 1, 0), NURVO_E_TIMEOUT);
}

TEST(ModFifo, ReadPointerStopsAtTheEndAndWraps)
{
    ModFifo f;
    ASSERT_EQ(f.Allocate(4096), NURVO_OK);
    std::vector<uint8_t> data(4096);
    // Byte 0 is 0 and byte 96 is 224 (1,248 modulo 256), so swapped halves would not pass the
    // comparisons below.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 13);
    uint8_t* p;
    int n;
    ASSERT_EQ(f.Write(data.data(), 4000, 0), NURVO_OK);
    ASSERT_EQ(f.GetReadPtr(p, n, 4000, 0), NURVO_OK);
    // The block lies in one piece, so a single pointer covers it; releasing it leaves both
    // positions at 4,000.
    ASSERT_EQ(n, 4000);
    f.ReleaseReadPtr(4000);
    // 200 bytes across the end: 96 before it, 104 after.
    ASSERT_EQ(f.Write(data.data(), 200, 0), NURVO_OK);
    std::vector<uint8_t> peeked(200);
    ASSERT_EQ(f.Peek(peeked.data(), 200), NURVO_OK);
    EXPECT_TRUE(std::equal(peeked.begin(), peeked.end(), data.begin()));
    EXPECT_EQ(f.Peek(peeked.data(), 201), NURVO_E_INSUF_LOAD);
    ASSERT_EQ(f.GetReadPtr(p, n, 1, 0), NURVO_OK);
    EXPECT_EQ(n, 96);
    EXPECT_TRUE(std::equal(p, p + n, data.begin()));
    f.ReleaseReadPtr(n);
    ASSERT_EQ(f.GetReadPtr(p, n, 1, 0), NURVO_OK);
    EXPECT_EQ(n, 104);
    EXPECT_TRUE(std::equal(p, p + n, data.begin() + 96));
    f.ReleaseReadPtr(n);
    EXPECT_EQ(f.GetReadPtr(p, n, 1, 0), NURVO_E_TIMEOUT);
    // The write space stops at the end too.
    ASSERT_EQ(f.GetWritePtr(p, n, 1, 0), NURVO_OK);
    // The write position is now 104, so one piece reaches to the ring's end: 3,992 bytes, 100
    // fewer than could be written in all.
    EXPECT_EQ(n, 4096 - 104);
}

TEST(ModFifo, BlockedWriterResumesWhenTheReaderReleases)
{
    ModFifo f;
    ASSERT_EQ(f.Allocate(8192), NURVO_OK);
    // 128 times the ring's 8,192 bytes, so both positions wrap many times.
    const int total = 1 << 20;
    std::thread writer([&] {
        std::vector<uint8_t> block(1000);
        for (int written = 0, k = 0; written < total; ++k)
        {
            int n = std::min(1000, total - written);
            // Neither 1,000 nor 8,192 is a multiple of 251, so a lost block or a skipped round of
            // the ring breaks the sequence.
            for (int i = 0; i < n; ++i)
                block[static_cast<size_t>(i)] = static_cast<uint8_t>((written + i) % 251);
            ASSERT_EQ(f.Write(block.data(), n, -1), NURVO_OK);
            written += n;
        }
    });
    int read = 0;
    bool inOrder = true;
    while (read < total)
    {
        uint8_t* p;
        int n;
        ASSERT_EQ(f.GetReadPtr(p, n, 1, -1), NURVO_OK);
        for (int i = 0; i < n; ++i)
            inOrder = inOrder && p[i] == static_cast<uint8_t>((read + i) % 251);
        f.ReleaseReadPtr(n);
        read += n;
    }
    writer.join();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(read, total);
}
