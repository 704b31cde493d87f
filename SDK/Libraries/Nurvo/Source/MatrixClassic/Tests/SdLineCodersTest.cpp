// WSS and Line 21 lines: drawn by the encoders, read back by the decoders and
// by outside decoders (libzvbi's raw decoder; FFmpeg's readeia608).
#include "MatrixClassic/MxActionLine21.h"
#include "MatrixClassic/MxActionWss.h"
#include "PeerCheck.h"
#include "PeerProgram.h"
#include "SdLineZvbi.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace Zod1_0;

namespace {

constexpr int kSdWidth = 720;

struct SdLine
{
    std::vector<uint8_t> luma = std::vector<uint8_t>(kSdWidth, 0xEE);
    std::vector<uint8_t> chroma = std::vector<uint8_t>(kSdWidth, 0xEE);
};

SdLine WssLine(int type, int data, int bits)
{
    KyMxSdWss w;
    w.m_Type = type;
    w.m_Data = data;
    w.m_NumBits = bits;
    SdLine l;
    MxActionWssEnc::EncodeLine(w, l.luma.data(), l.chroma.data(), kSdWidth);
    return l;
}

SdLine Line21(int b1, int b2, bool valid)
{
    KyMxLine21 r;
    r.m_Byte1 = b1;
    r.m_Byte2 = b2;
    r.m_Valid = valid;
    SdLine l;
    MxActionLine21Enc::EncodeLine(r, l.luma.data(), l.chroma.data(), kSdWidth);
    return l;
}

// Every 14-bit word with bit 13 clear comes back from the encoder's line,
// through the decoder and through libzvbi; with bit 13 set the last half
// runs into the black tail and the decoder reports 11 bits.
TEST(SdLineWss, EveryWordRoundTripsAndZvbiAgrees)
{
    const bool zvbi = OptionalPeer(HaveZvbi(), "libzvbi (libzvbi-dev) to decode WSS lines");
#if defined(NURVO_HAVE_ZVBI)
    SdZvbi peer(625, 23, 132, VBI_SLICED_WSS_625);
    ASSERT_NE(0u, peer.services);
#endif
    int sliced = 0;
    for (int word = 0; word < (1 << 14); word++)
    {
        const SdLine l = WssLine(1, word, 14);
        KyMxSdWss got;
        MxActionWssDec::DecodeLine(got, l.luma.data(), kSdWidth);
        ASSERT_EQ(1, got.m_Type) << word;
        if (word & 0x2000)
        {
            ASSERT_EQ(11, got.m_NumBits) << word;
            ASSERT_EQ(word & 0x7FF, got.m_Data) << word;
            continue;
        }
        ASSERT_EQ(14, got.m_NumBits) << word;
        ASSERT_EQ(word, got.m_Data) << word;
        for (uint8_t c : l.chroma)
            ASSERT_EQ(128, c);
#if defined(NURVO_HAVE_ZVBI)
        uint8_t b[2];
        ASSERT_TRUE(peer.Decode(l.luma, b)) << word;
        ASSERT_EQ(word, b[0] | ((b[1] & 0x3F) << 8)) << word;
        sliced++;
#endif
    }
    if (zvbi)
    {
        EXPECT_EQ(1 << 13, sliced);
    }
}

TEST(SdLineWss, LineShapeAndLimits)
{
    // Black lead, then the first run of 5 elements spans 13 samples.
    SdLine l = WssLine(1, 0x1234, 14);
    for (int i = 0; i < 15; i++)
        EXPECT_EQ(16, l.luma[size_t(i)]) << i;
    EXPECT_EQ(118, l.luma[15]);
    for (int i = 16; i < 27; i++)
        EXPECT_EQ(169, l.luma[size_t(i)]) << i;
    EXPECT_EQ(118, l.luma[27]);
    EXPECT_EQ(16, l.luma[kSdWidth - 1]);

    // Kind 0, or no bits: a black line.
    for (const SdLine& b : {WssLine(0, 0x3FF, 14), WssLine(1, 0x3FF, 0)})
        for (int i = 0; i < kSdWidth; i++)
        {
            ASSERT_EQ(16, b.luma[size_t(i)]) << i;
            ASSERT_EQ(128, b.chroma[size_t(i)]) << i;
        }

    // A bit count past the 32-bit word sends 32 bits; a short line is never
    // written past its width.
    for (int bits : {32, 33, 1000, 1 << 30})
    {
        SCOPED_TRACE(bits);
        std::vector<uint8_t> y(400, 0xEE), c(400, 0xEE);
        KyMxSdWss w;
        w.m_Type = 1;
        w.m_Data = -1;
        w.m_NumBits = bits;
        MxActionWssEnc::EncodeLine(w, y.data(), c.data(), 300);
        for (size_t i = 300; i < y.size(); i++)
        {
            ASSERT_EQ(0xEE, y[i]) << i;
            ASSERT_EQ(0xEE, c[i]) << i;
        }
        const SdLine full = WssLine(1, -1, bits);
        KyMxSdWss got;
        MxActionWssDec::DecodeLine(got, full.luma.data(), kSdWidth);
        EXPECT_EQ(1, got.m_Type);
        EXPECT_EQ(14, got.m_NumBits);
        EXPECT_EQ(0x3FFF, got.m_Data);
    }
}

// Noise, and lines that break off early, decode to nothing or to at most
// 14 bits, never reading past the line.
TEST(SdLineWss, DecoderCopesWithNoiseAndShortLines)
{
    std::mt19937 rng(11);
    for (int n = 0; n < 200; n++)
    {
        std::vector<uint8_t> y(kSdWidth);
        for (uint8_t& s : y)
            s = (rng() & 1) ? 169 : 16;
        KyMxSdWss got;
        got.m_Type = 5;
        MxActionWssDec::DecodeLine(got, y.data(), kSdWidth);
        ASSERT_LE(got.m_NumBits, 14);
    }
    const SdLine l = WssLine(1, 0x155, 14);
    for (int width : {0, 1, 15, 100, 200})
    {
        std::vector<uint8_t> y(l.luma.begin(), l.luma.begin() + width);
        KyMxSdWss got;
        MxActionWssDec::DecodeLine(got, y.data(), width);
        EXPECT_EQ(0, got.m_Type) << width;
    }
}

// Byte pairs of the caption data channel, and random ones with odd parity.
std::vector<std::pair<int, int>> Line21Pairs()
{
    std::vector<std::pair<int, int>> pairs = {{0x14, 0x2C}, {0xC1, 0xC2}, {0x80, 0x80}};
    std::mt19937 rng(21);
    auto odd = [](int b) {
        b &= 0x7F;
        return __builtin_popcount(unsigned(b)) % 2 ? b : b | 0x80;
    };
    for (int i = 0; i < 1000; i++)
        pairs.emplace_back(odd(int(rng())), odd(int(rng())));
    return pairs;
}

TEST(SdLine21, PairsRoundTripAndZvbiAgrees)
{
    const bool zvbi = OptionalPeer(HaveZvbi(), "libzvbi (libzvbi-dev) to decode Line 21");
#if defined(NURVO_HAVE_ZVBI)
    SdZvbi peer(525, 21, 122, VBI_SLICED_CAPTION_525);
    ASSERT_NE(0u, peer.services);
#endif
    int sliced = 0;
    for (const auto& p : Line21Pairs())
    {
        SCOPED_TRACE(testing::Message() << std::hex << p.first << " " << p.second);
        const SdLine l = Line21(p.first, p.second, true);
        KyMxLine21 got;
        MxActionLine21Dec::DecodeLine(got, l.luma.data(), kSdWidth);
        ASSERT_TRUE(got.m_Valid);
        ASSERT_EQ(p.first, got.m_Byte1);
        ASSERT_EQ(p.second, got.m_Byte2);
#if defined(NURVO_HAVE_ZVBI)
        uint8_t b[2];
        ASSERT_TRUE(peer.Decode(l.luma, b));
        ASSERT_EQ(p.first, b[0]);
        ASSERT_EQ(p.second, b[1]);
        sliced++;
#endif
    }
    if (zvbi)
    {
        EXPECT_EQ(int(Line21Pairs().size()), sliced);
    }
}

// One readeia608 run over a file of all the lines, one line a frame.
TEST(SdLine21, FfmpegReadsTheSamePairs)
{
    NURVO_REQUIRE_PEER_PARTS(MissingFfmpegPart({"filter=readeia608", "filter=metadata"}));
    char dir[] = "/tmp/nurvo-line21-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    const std::string raw = std::string(dir) + "/lines.raw", meta = std::string(dir) + "/meta.txt";
    const std::vector<std::pair<int, int>> pairs = Line21Pairs();
    {
        FILE* f = std::fopen(raw.c_str(), "wb");
        ASSERT_NE(nullptr, f);
        for (const auto& p : pairs)
        {
            const SdLine l = Line21(p.first, p.second, true);
            ASSERT_EQ(size_t(kSdWidth), std::fwrite(l.luma.data(), 1, l.luma.size(), f));
        }
        std::fclose(f);
    }
    const std::string cmd = "ffmpeg -nostdin -loglevel error -f rawvideo -pix_fmt gray -s 720x1 -i " + raw
                            + " -vf readeia608,metadata=mode=print:file=" + meta + " -f null - >/dev/null 2>&1";
    const int rc = std::system(cmd.c_str());
    const std::string text = ReadText(meta);
    (void)std::system(("rm -rf '" + std::string(dir) + "'").c_str());
    ASSERT_EQ(0, rc);
    std::istringstream in(text);
    std::string line;
    std::vector<int> codes;
    const std::string key = "lavfi.readeia608.0.cc=0x";
    while (std::getline(in, line))
        if (line.compare(0, key.size(), key) == 0)
            codes.push_back(int(std::strtol(line.c_str() + key.size(), nullptr, 16)));
    ASSERT_EQ(pairs.size(), codes.size());
    for (size_t i = 0; i < pairs.size(); i++)
        ASSERT_EQ(pairs[i].first * 256 + pairs[i].second, codes[i]) << i;
}

// Without data the line still carries the clock run-in and nothing
// decodes from it; the decoder leaves the record as it was.
TEST(SdLine21, LineWithoutDataKeepsRunIn)
{
    const SdLine l = Line21(0x14, 0x2C, false);
    int crossings = 0;
    for (int i = 1; i < kSdWidth; i++)
        crossings += (l.luma[size_t(i)] >= 64) != (l.luma[size_t(i - 1)] >= 64);
    EXPECT_EQ(14, crossings);  // seven cycles
    for (int i = 221; i < kSdWidth; i++)
        ASSERT_EQ(1, l.luma[size_t(i)]) << i;
    KyMxLine21 got;
    got.m_Byte1 = 0x55;
    MxActionLine21Dec::DecodeLine(got, l.luma.data(), kSdWidth);
    EXPECT_FALSE(got.m_Valid);
    EXPECT_EQ(0x55, got.m_Byte1);
#if defined(NURVO_HAVE_ZVBI)
    SdZvbi peer(525, 21, 122, VBI_SLICED_CAPTION_525);
    uint8_t b[2];
    EXPECT_FALSE(peer.Decode(l.luma, b));
#endif
    // Noise stops at 32 bits and never reads past the line.
    std::mt19937 rng(5);
    for (int n = 0; n < 200; n++)
    {
        SdLine d = Line21(int(rng() & 0xFF), int(rng() & 0xFF), true);
        for (int i = 300; i < kSdWidth; i++)
            d.luma[size_t(i)] = (rng() & 1) ? 117 : 1;
        KyMxLine21 r;
        MxActionLine21Dec::DecodeLine(r, d.luma.data(), kSdWidth);
        std::vector<uint8_t> shortLine(d.luma.begin(), d.luma.begin() + 250);
        MxActionLine21Dec::DecodeLine(r, shortLine.data(), 250);
    }
}

} // namespace
