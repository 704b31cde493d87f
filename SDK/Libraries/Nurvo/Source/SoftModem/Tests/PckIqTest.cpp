// Packed I/Q frames: rounding, the frame formats of every code, the device
// geometry and the staging of kit blocks in the engine's output FIFO.
#include "SoftModulationTestAccess.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
// Builds the word from separate bytes, so the result depends neither on the host's byte order nor
// on the alignment of p.
uint32_t Le32(const uint8_t* p)
{
    // Only the top byte needs the cast: promoted to int, a value of 128 or more shifted left by 24
    // would not fit.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Reads fields of width bits, most-significant bit first, out of
// little-endian words of wordBits bits.
std::vector<uint32_t> ReadFields(const uint8_t* data, int wordBits, int width, int count)
{
    std::vector<int> bitsOut;
    const int wordBytes = wordBits / 8;
    // Rounds up so that a last, partly used word is still read: 10920 fields of 12 bits make
    // 131040 bits, or 4095 words of 32.
    const int words = (count * width + wordBits - 1) / wordBits;
    for (int w = 0; w < words; ++w)
    {
        uint32_t v = 0;
        // Goes from the highest address down to rebuild the little-endian value. Its bits are then
        // listed from the top, so a field may run on from the lowest bits of one word into the
        // highest bits of the next.
        for (int b = wordBytes - 1; b >= 0; --b)
            v = (v << 8) | data[w * wordBytes + b];
        for (int bit = wordBits - 1; bit >= 0; --bit)
            bitsOut.push_back((v >> bit) & 1);
    }
    std::vector<uint32_t> fields;
    for (int f = 0; f < count; ++f)
    {
        uint32_t v = 0;
        for (int b = 0; b < width; ++b)
            v = (v << 1) | static_cast<uint32_t>(bitsOut[static_cast<size_t>(f * width + b)]);
        fields.push_back(v);
    }
    return fields;
}

// The odd factor 7919 shares no divisor with 65536, so the ramp repeats no value within a frame.
// The first pair is then overwritten with both 16-bit extremes to put saturation into each frame,
// so pairs must be at least 1.
std::vector<short> TestPairs(int pairs)
{
    std::vector<short> v(static_cast<size_t>(pairs) * 2);
    for (size_t k = 0; k < v.size(); ++k)
        v[k] = static_cast<short>(static_cast<int>(k * 7919u % 65536u) - 32768);
    v[0] = 32767;
    v[1] = -32768;
    return v;
}
} // namespace

// Expected values are x / 2^(16 - bits), ties going to the even neighbour, kept as two's
// complement in the low bits. At 14 bits, 6/4 = 1.5 gives 2, 10/4 = 2.5 also gives 2, and -6/4
// gives -2, which is 0x3FFE. 32766/4 = 8191.5 would round to 8192 and is held at 8191, while
// -32768 fits exactly as 0x2000.
TEST(PackAndRoundEven, RoundsHalfToEvenAndSaturates)
{
    struct Case
    {
        short x;
        int bits;
        unsigned short expected;
    } cases[] = {
        {2, 14, 0},          {6, 14, 2},         {-6, 14, 0x3FFE},   {32767, 14, 8191},
        {-32768, 14, 0x2000}, {3, 14, 1},         {1, 14, 0},         {-1, 14, 0},
        {-3, 14, 0x3FFF},    {10, 14, 2},        {-2, 14, 0},        {32766, 14, 8191},
        {128, 8, 0},         {384, 8, 2},        {-128, 8, 0},       {32767, 8, 127},
        {-32768, 8, 0x80},   {32, 10, 0},        {96, 10, 2},        {8, 12, 0},
        {24, 12, 2},         {-24, 12, 0xFFE},   {1234, 16, 1234},   {-1, 16, 0xFFFF},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PackAndRoundEven(c.x, c.bits), c.expected) << c.x << " to " << c.bits << " bits";
}

TEST(PckIqFrame, EveryCodeHasItsGeometryAndComponentOrder)
{
    struct Case
    {
        int code;
        int bits;
        bool iFirst;
        int headerBytes;
        int wordBits;
        int frameBytes;
        int pairs;
        long long ratioNum, ratioDen;
    } cases[] = {
        {1, 16, false, 16, 32, 8176, 2040, 65280, 65408},
        {2, 14, false, 16, 32, 8192, 2336, 74752, 65536},
        {3, 12, false, 16, 32, 8176, 2720, 87040, 65408},
        {4, 12, true, 4, 32, 16384, 5460, 174720, 131072},
        {5, 10, false, 16, 32, 8176, 3264, 104448, 65408},
        {6, 10, true, 2, 16, 8192, 3276, 104832, 65536},
        {7, 8, false, 16, 32, 8192, 4088, 130816, 65536},
        {8, 16, true, 16, 32, 8176, 2040, 65280, 65408},
        {9, 14, true, 16, 32, 8192, 2336, 74752, 65536},
        {10, 12, true, 16, 32, 8176, 2720, 87040, 65408},
        {11, 10, true, 16, 32, 8176, 3264, 104448, 65408},
        {12, 8, true, 16, 32, 8192, 4088, 130816, 65536},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.code);
        const PckIqFormat* f = PckIqFormat::Get(c.code);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->m_FrameBytes, c.frameBytes);
        EXPECT_EQ(f->m_PairsPerFrame, c.pairs);
        // The ratio is unpacked bits to frame bits, header included. Code 1 has 2040 * 32 = 65280
        // over 8176 * 8 = 65408, slightly below 1 because 16-bit components save nothing to make
        // up for the header.
        EXPECT_TRUE(f->PackingRatio() == KyFraction(c.ratioNum, c.ratioDen));
        // Header plus components fill the frame exactly.
        EXPECT_EQ(c.headerBytes + c.pairs * 2 * c.bits / 8, c.frameBytes);

        SoftModulation engine;
        ASSERT_EQ(engine.InitPckRoundingTable(c.code), NURVO_OK);
        std::vector<short> in = TestPairs(c.pairs);
        // The extra bytes hold a guard pattern; the first one past the frame shows an overrun.
        std::vector<uint8_t> frame(static_cast<size_t>(c.frameBytes) + 8, 0xEE);
        ASSERT_EQ(engine.ConvertToPckIqFrame(in.data(), frame.data(), c.pairs, c.code, true, 123456789),
                  NURVO_OK);
        EXPECT_EQ(frame[static_cast<size_t>(c.frameBytes)], 0xEE) << "wrote past the frame";

        if (c.headerBytes == 16)
        {
            EXPECT_EQ(Le32(&frame[0]), 0x789A8765u);
            // The second word has the pair count in its upper half, the time-stamp flag in bit 8
            // and the component width in the low byte.
            EXPECT_EQ(Le32(&frame[4]), static_cast<uint32_t>(c.pairs) * 65536 + 256 + c.bits);
            EXPECT_EQ(Le32(&frame[8]), 123456789u);
            EXPECT_EQ(Le32(&frame[12]), 0u);
        }
        else if (c.headerBytes == 4)
            EXPECT_EQ(Le32(&frame[0]), 0x789A8765u);
        else
            EXPECT_EQ(frame[0] | (frame[1] << 8), 0x789B);

        // The word size matters for code 6: its 2-byte header leaves 8190 bytes, which is 4095
        // words of 16 bits but no whole number of 32-bit words.
        std::vector<uint32_t> fields =
            ReadFields(&frame[static_cast<size_t>(c.headerBytes)], c.wordBits, c.bits, c.pairs * 2);
        for (int p = 0; p < c.pairs; ++p)
        {
            const uint32_t i = PackAndRoundEven(in[static_cast<size_t>(2 * p)], c.bits);
            const uint32_t q = PackAndRoundEven(in[static_cast<size_t>(2 * p + 1)], c.bits);
            const uint32_t first = fields[static_cast<size_t>(2 * p)];
            const uint32_t second = fields[static_cast<size_t>(2 * p + 1)];
            ASSERT_EQ(first, c.iFirst ? i : q) << "pair " << p;
            ASSERT_EQ(second, c.iFirst ? q : i) << "pair " << p;
        }
    }
}

TEST(PckIqFrame, PinnedBytes)
{
    SoftModulation engine;
    // Code 3, 8 pairs, time-stamped: header words and Q0, I0, Q1 as 12-bit
    // fields from the top of the first word.
    ASSERT_EQ(engine.InitPckRoundingTable(3), NURVO_OK);
    // Eight pairs of 12-bit components take 192 bits, exactly six words. The inputs are multiples
    // of 16, so rounding plays no part in the pinned fields.
    std::vector<short> in(16, 0);
    in[0] = 0x0010;  // I0 -> 1
    in[1] = 0x0020;  // Q0 -> 2
    in[2] = 0x0030;  // I1 -> 3
    in[3] = 0x0040;  // Q1 -> 4
    uint8_t f3[16 + 8 * 3] = {};
    ASSERT_EQ(engine.ConvertToPckIqFrame(in.data(), f3, 8, 3, true, 5000), NURVO_OK);
    EXPECT_EQ(Le32(f3 + 0), 0x789A8765u);
    EXPECT_EQ(Le32(f3 + 4), 8u * 65536 + 256 + 12);
    EXPECT_EQ(Le32(f3 + 8), 5000u);
    EXPECT_EQ(Le32(f3 + 12), 0u);
    EXPECT_EQ(Le32(f3 + 16), 0x00200100u | 0x0);  // Q0=002, I0=001, Q1's top 8 bits=00
    EXPECT_EQ(Le32(f3 + 20) >> 28, 4u);            // the rest of Q1 (0x004)

    // Without a time stamp: bit 8 clear and the stamp word 0.
    ASSERT_EQ(engine.ConvertToPckIqFrame(in.data(), f3, 8, 3, false, 5000), NURVO_OK);
    EXPECT_EQ(Le32(f3 + 4), 8u * 65536 + 12);
    // The buffer still holds 5000 from the call before, so this passes only if the word is
    // actively cleared. The stamp argument is given again and must be ignored.
    EXPECT_EQ(Le32(f3 + 8), 0u);

    // Code 1: each word is the kit's pair as it lies in memory.
    const short pair[2] = {0x1234, -2};
    uint8_t f1[16 + 4];
    ASSERT_EQ(engine.ConvertToPckIqFrame(pair, f1, 1, 1, false, 0), NURVO_OK);
    EXPECT_EQ(std::memcmp(f1 + 16, pair, 4), 0);
    // Code 8: I in the upper half.
    ASSERT_EQ(engine.ConvertToPckIqFrame(pair, f1, 1, 8, false, 0), NURVO_OK);
    EXPECT_EQ(Le32(f1 + 16), 0x1234FFFEu);

    // Code 12: two pairs per word, I first, 8 bits each.
    ASSERT_EQ(engine.InitPckRoundingTable(12), NURVO_OK);
    const short two[4] = {0x0100, 0x0200, -0x0100, 0x7FFF};
    uint8_t f12[16 + 4];
    ASSERT_EQ(engine.ConvertToPckIqFrame(two, f12, 2, 12, false, 0), NURVO_OK);
    // 0x7FFF / 256 rounds to 128 and saturates to 0x7F; -0x0100 becomes -1, or 0xFF.
    EXPECT_EQ(Le32(f12 + 16), 0x0102FF7Fu);
}

TEST(PckIqFrame, RefusedCodesAndPairCounts)
{
    SoftModulation engine;
    std::vector<short> in(2 * 5000, 0);
    std::vector<uint8_t> frame(20000, 0xEE);
    struct Case
    {
        int code;
        int pairs;
    } refused[] = {{0, 1}, {13, 8}, {-1, 8}, {2, 12}, {3, 6}, {5, 12}, {7, 3}, {4, 2}, {6, 6}, {7, 4090}, {1, -1}};
    // Most of the positive counts would end inside a word: 12 pairs of code 2 are 336 bits, or
    // 10.5 words. 4090 pairs of code 7 do fill whole words but exceed the 4088 a frame holds. Code
    // 0 is refused here although it has a format entry for the device geometry.
    for (const Case& c : refused)
        EXPECT_EQ(engine.ConvertToPckIqFrame(in.data(), frame.data(), c.pairs, c.code, false, 0),
                  NURVO_E_INVALID_ARG)
            << "code " << c.code << ", " << c.pairs << " pairs";
    // A refused count still leaves the header.
    std::fill(frame.begin(), frame.end(), 0xEE);
    ASSERT_EQ(engine.ConvertToPckIqFrame(in.data(), frame.data(), 12, 2, false, 0), NURVO_E_INVALID_ARG);
    EXPECT_EQ(Le32(&frame[0]), 0x789A8765u);
    EXPECT_EQ(Le32(&frame[4]), 12u * 65536 + 14);
    // The first byte after the header is untouched, so the refusal comes before any component is
    // packed there.
    EXPECT_EQ(frame[16], 0xEE);

    EXPECT_EQ(engine.InitPckRoundingTable(13), NURVO_E_INTERNAL);
    EXPECT_EQ(engine.InitPckRoundingTable(-1), NURVO_E_INTERNAL);
    EXPECT_EQ(PckIqFormat::Get(13), nullptr);
}

// In each row a transfer is 32 chunks and the FIFO 8 transfers. A chunk holds whole frames: two of
// 8176 bytes give 16352 for code 1, while a single 16384-byte frame fills it for code 4.
TEST(PckIqFormat, DeviceWriteGeometry)
{
    struct Case
    {
        int code, chunk, transfer, fifo;
    } cases[] = {
        {7, 16384, 524288, 4194304},
        {1, 16352, 523264, 4186112},
        {4, 16384, 524288, 4194304},
        {0, 16384, 524288, 4194304},
        {2, 16384, 524288, 4194304},
    };
    for (const Case& c : cases)
    {
        const PckIqFormat* f = PckIqFormat::Get(c.code);
        EXPECT_EQ(f->ChunkSize(), c.chunk) << c.code;
        EXPECT_EQ(f->TransferSize(), c.transfer) << c.code;
        EXPECT_EQ(f->OutputFifoSize(), c.fifo) << c.code;
    }
}

namespace
{
// Unpacked kit bytes of pairs pairs whose I is the running pair index.
std::vector<uint8_t> KitBlock(int firstPair, int pairs)
{
    std::vector<uint8_t> b(static_cast<size_t>(pairs) * 4);
    for (int p = 0; p < pairs; ++p)
    {
        // The factor 16 leaves the low four bits zero, so packing to 12 bits returns the pair
        // index modulo 4096 without rounding. From pair 2048 on the product no longer fits a short
        // and wraps, so tests must apply the same cast to their expected values.
        const short i = static_cast<short>((firstPair + p) * 16);
        const short q = static_cast<short>(-(firstPair + p) * 16);
        std::memcpy(&b[static_cast<size_t>(p) * 4], &i, 2);
        std::memcpy(&b[static_cast<size_t>(p) * 4 + 2], &q, 2);
    }
    return b;
}

// Copies the whole load first, then empties the FIFO. The release loop takes whatever length each
// call reports, so it does not rely on getting the load in one piece.
std::vector<uint8_t> ReadAll(ModFifo& fifo)
{
    std::vector<uint8_t> out(static_cast<size_t>(fifo.GetLoad()));
    if (!out.empty())
    {
        EXPECT_EQ(fifo.Peek(out.data(), static_cast<int>(out.size())), NURVO_OK);
        uint8_t* p;
        int n;
        while (fifo.GetReadPtr(p, n, 1, 0) == NURVO_OK)
            fifo.ReleaseReadPtr(n);
    }
    return out;
}
} // namespace

TEST(SwmWriteSyms, Code0PassesBytesUnchangedInAnyBlockLength)
{
    SoftModulation engine;
    SoftModulationTestAccess a(engine);
    ASSERT_EQ(a.Setup(0), NURVO_OK);
    ASSERT_EQ(a.Allocate(), NURVO_OK);
    std::vector<uint8_t> all = KitBlock(0, 1000);
    int pos = 0;
    // The lengths add up to 4000 bytes, the full 1000 pairs, and start with a single pair.
    for (int len : {4, 12, 400, 3584})
    {
        SoftModulation::SwmWriteSyms(&engine, &all[static_cast<size_t>(pos)], len, nullptr);
        pos += len;
    }
    std::vector<uint8_t> out = ReadAll(a.OFifo());
    EXPECT_EQ(out, all);
}

TEST(SwmWriteSyms, ShortBlocksAreStagedWithTheFirstStagedPairsStamp)
{
    SoftModulation engine;
    SoftModulationTestAccess a(engine);
    ASSERT_EQ(a.Setup(3), NURVO_OK);
    ASSERT_EQ(a.Allocate(), NURVO_OK);
    // 1,000,000 samples/s: one pair is 1,000 ns; start at x.25 s.
    a.SetSfnMode1(KyFraction(1000000, 1), 1700000000, KyFraction(1, 4), 0);
    const int perFrame = 2720;

    // 1.5 frames, then 0.5 frame, then 0.25 frame.
    const int b1 = perFrame * 3 / 2, b2 = perFrame / 2, b3 = perFrame / 4;
    std::vector<uint8_t> k1 = KitBlock(0, b1), k2 = KitBlock(b1, b2), k3 = KitBlock(b1 + b2, b3);
    engine.SwmWriteSyms(k1.data(), static_cast<int>(k1.size()), nullptr);
    EXPECT_EQ(a.OFifo().GetLoad(), 8176);
    // The first block has 4080 pairs: 2720 go out as a frame and 1360 wait, at 4 bytes each. The
    // second block brings exactly the 1360 missing pairs, and the third stays staged because it
    // cannot fill a frame.
    EXPECT_EQ(a.StagedBytes(), perFrame / 2 * 4);
    engine.SwmWriteSyms(k2.data(), static_cast<int>(k2.size()), nullptr);
    EXPECT_EQ(a.StagedBytes(), 0);
    engine.SwmWriteSyms(k3.data(), static_cast<int>(k3.size()), nullptr);
    EXPECT_EQ(a.StagedBytes(), b3 * 4);

    std::vector<uint8_t> out = ReadAll(a.OFifo());
    ASSERT_EQ(out.size(), 2u * 8176);
    // First frame: pair 0 at .25 s. Second frame: pair 2720 (staged from the
    // first block's tail), 2.72 ms later.
    EXPECT_EQ(Le32(&out[4]) & 0x1FF, 256u + 12);
    // The stamp counts nanoseconds within the second, so the whole seconds of the start time do
    // not appear in it.
    EXPECT_EQ(Le32(&out[8]), 250000000u);
    // Taking the time of the block that completes the frame, which starts at pair 4080, would give
    // 254,080,000 instead of 252,720,000.
    EXPECT_EQ(Le32(&out[8176 + 8]), 250000000u + 2720u * 1000u);
    // The second frame holds pairs 2720.. in order across the staging join.
    std::vector<uint32_t> fields = ReadFields(&out[8176 + 16], 32, 12, perFrame * 2);
    for (int p = 0; p < perFrame; ++p)
    {
        const int pair = perFrame + p;
        ASSERT_EQ(fields[static_cast<size_t>(2 * p + 1)], PackAndRoundEven(static_cast<short>(pair * 16), 12))
            << p;
    }
}

TEST(SwmWriteSyms, Mode1StampsNextBlockOneBlockDurationLater)
{
    SoftModulation engine;
    SoftModulationTestAccess a(engine);
    ASSERT_EQ(a.Setup(7), NURVO_OK);
    ASSERT_EQ(a.Allocate(), NURVO_OK);
    // 64/7 MHz, offset 0.1 ms, starting at a whole second.
    a.SetSfnMode1(KyFraction(64000000, 7), 100, KyFraction(0, 1), 100000);
    // Each block is exactly two frames, so nothing is staged and the third frame's stamp depends
    // on the time carried over from the first call.
    std::vector<uint8_t> block = KitBlock(0, 4088 * 2);
    engine.SwmWriteSyms(block.data(), static_cast<int>(block.size()), nullptr);
    engine.SwmWriteSyms(block.data(), static_cast<int>(block.size()), nullptr);
    std::vector<uint8_t> out = ReadAll(a.OFifo());
    ASSERT_EQ(out.size(), 4u * 8192);
    // One pair lasts 109.375 ns, so a frame of 4088 pairs lasts exactly 447,125 ns. The four
    // stamps are 100,000, 547,125, 994,250 and 1,441,375. Adding 64 before dividing by 128 rounds
    // to the nearest nanosecond in integer arithmetic.
    auto expected = [](long long pair) {
        // 100,000 ns + pair * 7 / 64 us, rounded to whole ns.
        return static_cast<uint32_t>(100000 + (pair * 7000 * 2 + 64) / (64 * 2));
    };
    for (int f = 0; f < 4; ++f)
        EXPECT_EQ(Le32(&out[static_cast<size_t>(f) * 8192 + 8]), expected(4088LL * f)) << f;
}
