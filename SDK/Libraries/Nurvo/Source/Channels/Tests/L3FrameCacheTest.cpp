// Baseband frames: the MODCOD table, the header checks and the frame cache
// on byte streams built here.
#include "Channels/L3FrameCache.h"
#include "Channels/L3ModCod.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// CRC-8, polynomial 0xD5, bit by bit.
unsigned char Crc8(const unsigned char* data, int length)
{
    unsigned crc = 0;
    for (int i = 0; i < length; ++i)
    {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80) != 0 ? ((crc << 1) ^ 0xD5) & 0xFF : (crc << 1) & 0xFF;
    }
    return static_cast<unsigned char>(crc);
}

// A frame with an h-byte prefix: L3 header, baseband header, data field.
std::vector<unsigned char> Frame(int h, unsigned char acm, unsigned char counter, int dflBits, unsigned char seed)
{
    const int data = (dflBits + 7) / 8;
    std::vector<unsigned char> frame(static_cast<size_t>(h + 14 + data));
    for (int i = 0; i < h; ++i)
        frame[static_cast<size_t>(i)] = static_cast<unsigned char>(0xA0 + i);
    unsigned char* l3 = frame.data() + h;
    l3[0] = 0xB8;
    l3[1] = acm;
    l3[2] = 0x33;
    l3[3] = counter;
    l3[4] = 0xF0;                       // TS, single stream
    l3[5] = 0;
    l3[6] = 0x05;                       // UPL 1504 bits
    l3[7] = 0xE0;
    l3[8] = static_cast<unsigned char>(dflBits >> 8);
    l3[9] = static_cast<unsigned char>(dflBits);
    l3[10] = 0x47;
    l3[11] = 0;
    l3[12] = 0;
    l3[13] = Crc8(l3 + 4, 9);
    for (int i = 0; i < data; ++i)
        l3[14 + i] = static_cast<unsigned char>(seed + i);
    return frame;
}

void Feed(L3FrameCache& cache, const std::vector<unsigned char>& bytes)
{
    unsigned char* buffer = nullptr;
    int size = 0;
    cache.GetWriteBuffer(buffer, size);
    ASSERT_GE(size, static_cast<int>(bytes.size()));
    std::memcpy(buffer, bytes.data(), bytes.size());
    cache.IncrWritePtr(static_cast<int>(bytes.size()));
}

TEST(L3ModCod, TableLookups)
{
    struct Case
    {
        int m_Acm;
        int m_Mod, m_Rate, m_Pilots, m_Size, m_Bytes;
    } const cases[] = {
        {0x0A, 32, 7, 1, 0, 2001},          // MODCOD 1, normal, pilots
        {0x0C, 32, 7, 0, 8, 384},           // MODCOD 1, short
        {0x20, 32, 0, 0, 0, 4026},          // QPSK 1/2
        {0x5C, -1, -1, -1, -1, -1},         // QPSK 9/10 short: none
        {0xE0, 35, 12, 0, 0, 7274},         // 32APSK 9/10
        {0x09, 32, 20, 0, 0, 2316},         // S2X key 132
        {0xB1, 32, 18, 0, 8, 474},          // S2X key 216
        {0x61, -1, -1, -1, -1, -1},         // S2X key 176: none
        {0x00, -1, -1, -1, -1, -1},
    };
    for (const Case& c : cases)
    {
        int mod = 0, rate = 0, pilots = 0, size = 0, bytes = 0;
        L3ModCod::AcmToModPars(c.m_Acm, mod, rate, pilots, size, bytes);
        EXPECT_EQ(c.m_Mod, mod) << c.m_Acm;
        EXPECT_EQ(c.m_Rate, rate) << c.m_Acm;
        EXPECT_EQ(c.m_Pilots, pilots) << c.m_Acm;
        EXPECT_EQ(c.m_Size, size) << c.m_Acm;
        EXPECT_EQ(c.m_Bytes, bytes) << c.m_Acm;
    }
    struct Symbols
    {
        int m_Acm;
        int m_Symbols;
    } const symbols[] = {{0x0A, 32490 + 22 * 36}, {0x03, 3330}, {0x60, 21690}, {0x0C, 8190}, {0x61, -1}};
    for (const Symbols& s : symbols)
        EXPECT_EQ(s.m_Symbols, L3ModCod::NumSymbolsPerPlFrame(s.m_Acm)) << s.m_Acm;
    EXPECT_EQ(8, L3ModCod::NumBitsPerSymbol(67));
    EXPECT_EQ(-1, L3ModCod::NumBitsPerSymbol(36));
}

TEST(L3FrameCache, HeaderChecks)
{
    struct Case
    {
        const char* m_Name;
        int m_Byte;             // index after the prefix; -1 none
        unsigned char m_Value;
        bool m_CrcXor1;         // flip bit 0 of the CRC
        bool m_InSync;
    } const cases[] = {
        {"good", -1, 0, false, true},
        {"CRC off in bit 0 only", -1, 0, true, true},
        {"wrong sync byte", 0, 0xB9, false, false},
        {"DFL one above 0xE300", 9, 0x01, false, false},
        {"CRC off in bit 1", 13, 0x00, false, false},
    };
    L3FrameCache cache;
    cache.SetHeaderOffset(4);
    for (const Case& c : cases)
    {
        std::vector<unsigned char> frame = Frame(4, 0x20, 1, 800, 0);
        unsigned char* l3 = frame.data() + 4;
        if (c.m_Byte == 9)
        {
            l3[8] = 0xE3;
            l3[9] = 0x01;
            l3[13] = Crc8(l3 + 4, 9);
        }
        else if (c.m_Byte == 13)
            l3[13] = static_cast<unsigned char>(Crc8(l3 + 4, 9) ^ 2);
        else if (c.m_Byte >= 0)
            l3[c.m_Byte] = c.m_Value;
        if (c.m_CrcXor1)
            l3[13] ^= 1;
        EXPECT_EQ(c.m_InSync, cache.IsInSync(frame.data())) << c.m_Name;
    }
    // The dummy-frame header passes whatever its DFL, unless bytes 10-12
    // are all zero.
    std::vector<unsigned char> dummy(4 + 14, 0);
    const unsigned char header[] = {0xB8, 0x1F, 0xFF, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    std::memcpy(dummy.data() + 4, header, sizeof(header));
    dummy[4 + 13] = Crc8(dummy.data() + 8, 9);
    EXPECT_FALSE(cache.IsInSync(dummy.data()));
    dummy[4 + 11] = 1;
    dummy[4 + 13] = Crc8(dummy.data() + 8, 9);
    EXPECT_TRUE(cache.IsInSync(dummy.data()));
    EXPECT_EQ(Crc8(header, 9), L3FrameCache::ComputeBbHeaderCrc(header));
}

TEST(L3FrameCache, FullFramesCarryTheirPadding)
{
    L3FrameCache cache;
    cache.SetHeaderOffset(4);
    cache.SetFullFrame(true);
    // QPSK 1/2 normal with 800 bits of data: 4 + 4026 + h bytes in all.
    std::vector<unsigned char> frame = Frame(4, 0x20, 1, 800, 0);
    frame.resize(4 + 4 + 4026, 0xEE);
    Feed(cache, frame);
    unsigned char* ptr = nullptr;
    int length = 0;
    ASSERT_EQ(NURVO_OK, cache.GetL3FramePtr(ptr, length));
    ASSERT_NE(nullptr, ptr);
    EXPECT_EQ(4 + 4 + 4026, length);
    EXPECT_EQ(3916, cache.Padding());
}

TEST(L3FrameCache, FramesAcrossWritesAndAResyncAfterGarbage)
{
    for (int h : {4, 8})
    {
        SCOPED_TRACE(h);
        L3FrameCache cache;
        cache.SetHeaderOffset(h);
        const std::vector<unsigned char> a = Frame(h, 0x20, 1, 1504 * 3, 10);
        const std::vector<unsigned char> b = Frame(h, 0x20, 2, 1504 * 2, 20);
        std::vector<unsigned char> stream = {1, 2, 3, 0xB8, 5, 6, 7};
        stream.insert(stream.end(), a.begin(), a.end());
        stream.insert(stream.end(), b.begin(), b.end());
        unsigned char* ptr = nullptr;
        int length = 0;
        std::vector<std::vector<unsigned char>> frames;
        // Delivered in pieces of 100 bytes.
        for (size_t at = 0; at < stream.size(); at += 100)
        {
            Feed(cache, std::vector<unsigned char>(stream.begin() + static_cast<long>(at),
                                                    stream.begin() + static_cast<long>(std::min(at + 100, stream.size()))));
            for (;;)
            {
                const NURVO_RESULT result = cache.GetL3FramePtr(ptr, length);
                if (result == NURVO_E_OUT_OF_SYNC)
                {
                    if (!cache.ReSync())
                        cache.Clear();
                    continue;
                }
                ASSERT_EQ(NURVO_OK, result);
                if (ptr == nullptr)
                    break;
                frames.emplace_back(ptr, ptr + length);
                cache.IncrL3FrameReadPtr();
            }
        }
        ASSERT_EQ(2u, frames.size());
        EXPECT_EQ(a, frames[0]);
        EXPECT_EQ(b, frames[1]);
    }
}

} // namespace
