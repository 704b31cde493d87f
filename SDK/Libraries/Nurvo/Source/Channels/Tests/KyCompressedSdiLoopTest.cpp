// Compressed SDI frames through the public channels on the emulated classic
// card: output 3 feeds input 1, both with the HUFFMAN capability; each frame
// starts at a marker word whose low 18 bits are all ones.
#include "Channels/NonIpInpChannel.h"
#include "EmulationFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>
#include "DefaultCards.h"

namespace {

constexpr int CsdiIoStd = 1, CsdiSdi = 47, CsdiLines625 = 89;
// 10-bit full frames, compressed.
constexpr int CsdiMode = 0x1100 | 0x2000 | 0x4000;

// A 32-byte aligned word buffer, as the card's DMA takes it.
struct CsdiWords
{
    explicit CsdiWords(size_t words)
        : m_pData(static_cast<unsigned int*>(std::aligned_alloc(64, (words * 4 + 63) / 64 * 64)))
    {
        std::memset(m_pData.get(), 0, words * 4);
    }
    struct Free
    {
        void operator()(unsigned int* p) const { std::free(p); }
    };
    std::unique_ptr<unsigned int, Free> m_pData;
    unsigned int* data() const { return m_pData.get(); }
};

unsigned int CsdiMarker(unsigned int frame)
{
    return 0x3FFFF | (frame << 20);
}

// A word that is never a marker: bit 17 stays clear.
unsigned int CsdiPayload(unsigned int frame, unsigned int i)
{
    return (frame << 24) | (i & 0x1FFFF);
}

// A frame: its marker and then `words - 1` payload words.
std::vector<unsigned int> CsdiFrame(unsigned int frame, size_t words)
{
    std::vector<unsigned int> result(words);
    result[0] = CsdiMarker(frame);
    for (size_t i = 1; i < words; i++)
        result[i] = CsdiPayload(frame, static_cast<unsigned int>(i));
    return result;
}

class KyCompressedSdiLoop : public EmulationFixture
{
protected:
    void SetUp() override
    {
        EmulationFixture::SetUp();
        ASSERT_EQ(NURVO_OK, m_Device.AttachToSerial(Orb0Serial));
        for (int port = 1; port <= 4; port++)
            ASSERT_EQ(NURVO_OK, m_Device.SetIoConfig(port, CsdiIoStd, CsdiSdi, CsdiLines625));
    }
    void TearDown() override
    {
        m_Inp.Detach(0);
        m_Outp.Detach(0);
        m_Device.Detach();
        EmulationFixture::TearDown();
    }
    // Output 3 held with the words in its FIFO, input 1 receiving; then send.
    void SendOnLoop(const std::vector<unsigned int>& line)
    {
        ASSERT_EQ(NURVO_OK, m_Outp.AttachToPort(&m_Device, 3));
        ASSERT_EQ(NURVO_OK, m_Outp.SetTxMode(CsdiMode, 0));
        ASSERT_EQ(NURVO_OK, m_Outp.SetTxControl(TxHold));
        ASSERT_EQ(NURVO_OK, m_Inp.AttachToPort(&m_Device, 1, true));
        ASSERT_EQ(NURVO_OK, m_Inp.SetRxMode(CsdiMode));
        ASSERT_EQ(NURVO_OK, m_Inp.SetRxControl(1));
        CsdiWords source(line.size());
        std::memcpy(source.data(), line.data(), line.size() * 4);
        ASSERT_EQ(NURVO_OK, m_Outp.Write(reinterpret_cast<char*>(source.data()),
                                         static_cast<int>(line.size() * 4)));
        ASSERT_EQ(NURVO_OK, m_Outp.SetTxControl(TxSend));
    }
    KyDevice m_Device;
    KyOutpChannel m_Outp;
    KyInpChannel m_Inp;
};

TEST_F(KyCompressedSdiLoop, FramesOfAnySizeCrossTheLoopWhole)
{
    // Words before the first marker are no frame; small frames come from
    // what an earlier read left over, large ones take several reads; the
    // largest, with the next marker, fills the buffer.
    const size_t capacity = 40000;
    const std::vector<size_t> sizes = {5000, 123, 1, 37000, 2, 9000, 640, 39999, 17};
    std::vector<unsigned int> line(7, 0x1234);
    std::vector<std::vector<unsigned int>> frames;
    for (size_t f = 0; f < sizes.size(); f++)
    {
        frames.push_back(CsdiFrame(static_cast<unsigned int>(f + 1), sizes[f]));
        line.insert(line.end(), frames.back().begin(), frames.back().end());
    }
    // The frame after the last ends it, and the line goes on.
    const std::vector<unsigned int> last = CsdiFrame(0xFF, 3 * capacity);
    line.insert(line.end(), last.begin(), last.end());
    SendOnLoop(line);

    CsdiWords received(capacity);
    for (size_t f = 0; f < frames.size(); f++)
    {
        SCOPED_TRACE(f);
        int size = static_cast<int>(capacity * 4);
        ASSERT_EQ(NURVO_OK, m_Inp.ReadFrame(received.data(), size, 5000));
        ASSERT_EQ(static_cast<int>(frames[f].size() * 4), size);
        EXPECT_EQ(0, std::memcmp(frames[f].data(), received.data(), frames[f].size() * 4));
    }
}

TEST_F(KyCompressedSdiLoop, FramesThatCannotBeReadWholeFail)
{
    struct Case
    {
        const char* m_Name;
        std::vector<unsigned int> m_Line;
        size_t m_Capacity;
        int m_TimeOut;
        NURVO_RESULT m_Expected;
    };
    std::vector<unsigned int> noMarker(200000);
    for (size_t i = 0; i < noMarker.size(); i++)
        noMarker[i] = CsdiPayload(1, static_cast<unsigned int>(i));
    std::vector<unsigned int> cutOff = CsdiFrame(1, 3000);
    cutOff.insert(cutOff.begin(), 5, 0);
    const std::vector<unsigned int> large = [] {
        std::vector<unsigned int> line = CsdiFrame(1, 5000);
        const std::vector<unsigned int> next = CsdiFrame(2, 5000);
        line.insert(line.end(), next.begin(), next.end());
        return line;
    }();
    const Case cases[] = {
        {"no marker on the line", noMarker, 20000, 300, NURVO_E_TIMEOUT},
        {"a frame whose end never comes", cutOff, 5000, 300, NURVO_E_TIMEOUT},
        {"a frame larger than the buffer", large, 1000, 5000, NURVO_E_BUF_TOO_SMALL},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        SendOnLoop(c.m_Line);
        CsdiWords received(c.m_Capacity);
        int size = static_cast<int>(c.m_Capacity * 4);
        EXPECT_EQ(c.m_Expected, m_Inp.ReadFrame(received.data(), size, c.m_TimeOut));
        EXPECT_EQ(0, size);
        ASSERT_EQ(NURVO_OK, m_Inp.Detach(0));
        ASSERT_EQ(NURVO_OK, m_Outp.Detach(0));
    }
}

TEST_F(KyCompressedSdiLoop, CompressedModesNeedTheHuffmanCapability)
{
    struct Case
    {
        int m_Port;
        bool m_Output;
        NURVO_RESULT m_Expected;
    } cases[] = {
        {1, false, NURVO_OK},
        {2, false, NURVO_E_INVALID_MODE},
        {3, true, NURVO_OK},
        {4, true, NURVO_E_INVALID_MODE},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Port);
        if (c.m_Output)
        {
            ASSERT_LT(m_Outp.AttachToPort(&m_Device, c.m_Port), 4096);
            EXPECT_EQ(c.m_Expected, m_Outp.SetTxMode(CsdiMode, 0));
            // The uncompressed mode needs no capability.
            EXPECT_EQ(NURVO_OK, m_Outp.SetTxMode(CsdiMode & ~0x2000, 0));
            ASSERT_EQ(NURVO_OK, m_Outp.Detach(0));
        }
        else
        {
            ASSERT_EQ(NURVO_OK, m_Inp.AttachToPort(&m_Device, c.m_Port, true));
            EXPECT_EQ(c.m_Expected, m_Inp.SetRxMode(CsdiMode));
            EXPECT_EQ(NURVO_OK, m_Inp.SetRxMode(CsdiMode & ~0x2000));
            ASSERT_EQ(NURVO_OK, m_Inp.Detach(0));
        }
    }
}

// The channel's frame search on words put in by hand, with a receive mode
// set without hardware.
class CsdiSearch : public NonIpInpChannel
{
public:
    explicit CsdiSearch(int mode) : NonIpInpChannel(1)
    {
        m_RxMode = mode;
        m_pSdiCache.reset(new unsigned int[700000]);
    }
};

TEST(KyCompressedSdiSearch, TimeStampsStandBeforeTheirMarker)
{
    // A time stamp of all ones is no marker; each frame comes back from its
    // marker on, the next frame's time stamp stays with the next frame.
    struct Case
    {
        int m_Mode;
        int m_Stamps;
    } cases[] = {{CsdiMode, 0}, {CsdiMode | 0x1000000, 1}, {CsdiMode | 0x2000000, 2}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Stamps);
        CsdiSearch search(c.m_Mode);
        std::vector<unsigned int> line;
        std::vector<unsigned int> first = CsdiFrame(1, 6);
        std::vector<unsigned int> second = CsdiFrame(2, 4);
        line.insert(line.end(), static_cast<size_t>(c.m_Stamps), 0xFFFFFFFFu);
        line.insert(line.end(), first.begin(), first.end());
        line.insert(line.end(), static_cast<size_t>(c.m_Stamps), 0xFFFFFFFEu);
        const size_t secondStart = line.size();
        line.insert(line.end(), second.begin(), second.end());
        const size_t nextStart = secondStart - static_cast<size_t>(c.m_Stamps);

        std::vector<unsigned int> buffer = line;
        int count = static_cast<int>(buffer.size());
        bool found = false;
        ASSERT_EQ(NURVO_OK, search.FindFrame(buffer.data(), buffer.data(), count, found));
        ASSERT_TRUE(found);
        ASSERT_EQ(static_cast<int>(first.size()), count);
        EXPECT_TRUE(std::equal(first.begin(), first.end(), buffer.begin()));

        // The rest waits in the cache: the second frame, not yet ended.
        std::vector<unsigned int> out(64);
        count = static_cast<int>(out.size());
        ASSERT_EQ(NURVO_OK, search.GetFrame(out.data(), count, found));
        EXPECT_FALSE(found);
        ASSERT_EQ(static_cast<int>(line.size() - nextStart), count);
        EXPECT_TRUE(std::equal(line.begin() + static_cast<long>(nextStart), line.end(), out.begin()));

        // Held at the buffer's start, the frame ends at the marker of new data.
        out.resize(static_cast<size_t>(count));
        const std::vector<unsigned int> third = CsdiFrame(3, 2);
        out.insert(out.end(), static_cast<size_t>(c.m_Stamps), 7u);
        out.insert(out.end(), third.begin(), third.end());
        const int held = count;
        count = static_cast<int>(out.size());
        ASSERT_EQ(NURVO_OK, search.FindFrame(out.data(), out.data() + held, count, found));
        ASSERT_TRUE(found);
        ASSERT_EQ(static_cast<int>(second.size()), count);
        EXPECT_TRUE(std::equal(second.begin(), second.end(), out.begin()));
        // The cache has nothing ended: a buffer too small for what it holds.
        count = 1;
        EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, search.GetFrame(out.data(), count, found));
    }
}

} // namespace
