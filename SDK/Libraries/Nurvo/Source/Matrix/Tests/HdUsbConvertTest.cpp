/*
 * Checks the packing, unpacking, copying, scaling and blanking-fill routines for 10-bit video
 * symbols against slow, plain models of the same work. The unpacking and copy tests feed seeded
 * random bytes to a routine and compare the result with the bit-by-bit helpers at the top, while
 * the scaling test builds its own picture and works out the expected frames in place. Output
 * buffers are often prefilled with 0xEE, so a byte left unwritten or written past the end shows
 * up. Each test makes its own data and shares no state with the others, so they can run in any
 * order.
 */
#include "GuardedBuffer.h"
#include "Matrix/HdUsbConvert.h"
#include "Matrix/KySdiSymbolPtr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// Reference packing, bit by bit, least significant bit first.
uint16_t UsbcRefGet(const std::vector<uint8_t>& buf, int64_t bit)
{
    // Bits are numbered from the lowest bit of byte 0. With bit = 6, the symbol's two low bits are
    // bits 6 and 7 of byte 0 and its eight high bits are the whole of byte 1. There is no bounds
    // check, so the buffer must hold bit + 9.
    uint16_t v = 0;
    for (int b = 0; b < 10; b++)
        if ((buf[static_cast<size_t>((bit + b) / 8)] >> ((bit + b) % 8)) & 1)
            v = static_cast<uint16_t>(v | (1u << b));
    return v;
}

// Writes the low ten bits of v by clearing as well as setting, so old contents of the symbol don't
// matter and neighbouring bits in the shared bytes stay as they were.
void UsbcRefPut(std::vector<uint8_t>& buf, int64_t bit, uint16_t v)
{
    for (int b = 0; b < 10; b++)
    {
        uint8_t& byte = buf[static_cast<size_t>((bit + b) / 8)];
        const uint8_t mask = static_cast<uint8_t>(1u << ((bit + b) % 8));
        byte = static_cast<uint8_t>(((v >> b) & 1) ? (byte | mask) : (byte & ~mask));
    }
}

std::vector<uint8_t> UsbcRandomBytes(size_t n, unsigned seed)
{
    // A fixed seed makes mt19937 give the same sequence on each run, so a failing case can be
    // repeated.
    std::mt19937 rng(seed);
    std::vector<uint8_t> out(n);
    for (auto& b : out)
        b = static_cast<uint8_t>(rng());
    return out;
}

} // namespace

// Every source bit offset, counts around the 16-symbol groups and a source
// that is not 4-byte aligned: each unpacker agrees with the bit reference.
TEST(HdUsbConvert, UnpackersMatchTheBitReference)
{
    const std::vector<uint8_t> source = UsbcRandomBytes(200, 7);
    for (int misalign = 0; misalign < 4; misalign++)
        for (int offset = 0; offset < 12; offset++)
            for (int count : {0, 1, 15, 16, 17, 33, 100})
            {
                SCOPED_TRACE(::testing::Message() << "misalign " << misalign << " offset " << offset << " count "
                                                  << count);
                std::vector<uint8_t> copy(source.begin() + misalign, source.end());
                // The same bytes are placed 0 to 3 bytes into a larger buffer, which shifts the
                // source address while copy keeps an unshifted view for the reference. The
                // furthest read, offset 11 plus 100 symbols, ends within 127 bytes, well inside
                // the data.
                std::vector<uint8_t> in(source.size() + 4);
                std::memcpy(in.data() + misalign, copy.data(), copy.size());
                const uint8_t* src = in.data() + misalign;
                // Both outputs have room beyond count symbols, filled with 0xEE. The checks after
                // the loop use it to catch an overrun, and with count 0 they prove that nothing
                // was written at all.
                std::vector<uint8_t> w16(2 * static_cast<size_t>(count) + 2, 0xEE), w8(static_cast<size_t>(count) + 1, 0xEE);
                Convert10BTo16B(w16.data(), src, count, offset);
                Convert10BTo8B(w8.data(), src, count, offset);
                for (int i = 0; i < count; i++)
                {
                    const uint16_t want = UsbcRefGet(copy, offset + 10 * i);
                    // The 16-bit form stores the low byte first, whatever the host's byte order.
                    // The 8-bit form keeps the top eight of the ten bits, so 0x3FF becomes 0xFF.
                    ASSERT_EQ(want, w16[2 * i] | w16[2 * i + 1] << 8) << i;
                    ASSERT_EQ(want >> 2, w8[static_cast<size_t>(i)]) << i;
                }
                EXPECT_EQ(0xEE, w16[2 * static_cast<size_t>(count)]);
                EXPECT_EQ(0xEE, w8[static_cast<size_t>(count)]);
            }
}

// The unpackers read no byte beyond the last symbol's bits: 17 symbols from
// bit 6 end at bit 175, the last bit of byte 21.
TEST(HdUsbConvert, UnpackersStayWithinTheSymbolsBits)
{
    for (GuardedBuffer::Placement place : {GuardedBuffer::AT_END, GuardedBuffer::AT_START})
    {
        GuardedBuffer src(22, place);
        std::memset(src.Data(), 0xA5, 22);
        uint8_t out16[34];
        uint8_t out8[17];
        Convert10BTo16B(out16, src.Data(), 17, 6);
        Convert10BTo8B(out8, src.Data(), 17, 6);
        // The output values are not compared here; these calls only have to finish. The copy needs
        // 3 + 170 bits, or 22 bytes, so dst has room to spare.
        uint8_t dst[40] = {};
        Copy10BTo10B(dst, 3, src.Data(), 17, 6);
        SUCCEED();
    }
    // Packing 16 symbols writes exactly 20 bytes, 17 symbols 22.
    for (int count : {16, 17})
    {
        // Rounds the bit count up to whole bytes: 160 bits give 20, and 170 bits give 22 with six
        // bits left over.
        const size_t bytes = (static_cast<size_t>(count) * 10 + 7) / 8;
        GuardedBuffer dst(bytes, GuardedBuffer::AT_END);
        std::vector<uint8_t> in(2 * static_cast<size_t>(count));
        // The low byte wraps at 256 and the high byte stays below 4, so each input already fits in
        // ten bits. Symbol 7 has low byte 259 - 256 = 3 and high byte 3, which makes 0x303.
        for (int i = 0; i < count; i++)
            in[2 * static_cast<size_t>(i)] = static_cast<uint8_t>(i * 37), in[2 * static_cast<size_t>(i) + 1] = static_cast<uint8_t>(i % 4);
        Convert16BTo10B(dst.Data(), in.data(), count);
        std::vector<uint8_t> check(dst.Data(), dst.Data() + bytes);
        check.resize(bytes + 2);
        for (int i = 0; i < count; i++)
            EXPECT_EQ((in[2 * static_cast<size_t>(i)] | in[2 * static_cast<size_t>(i) + 1] << 8) & 0x3FF, UsbcRefGet(check, 10 * i));
    }
}

// Copies keep the destination bits below the offset, for equal and unequal
// bit positions within the byte.
TEST(HdUsbConvert, CopyKeepsLowerBitsAndCopiesExactly)
{
    const std::vector<uint8_t> source = UsbcRandomBytes(120, 3);
    for (int srcOffset : {0, 2, 5, 8, 13})
        for (int dstOffset : {0, 2, 5, 7, 13})
            for (int count : {1, 7, 16, 40})
            {
                std::vector<uint8_t> dst(80, 0);
                dst[0] = 0xFF;
                dst[1] = 0xFF;
                // Marks the bits below the offset in its first byte. For offset 13 the mask is
                // 0x1F: byte 0 stays 0xFF, byte 1 becomes 0x1F and the rest are zero. For offset 0
                // nothing is kept.
                const uint8_t keepMask = static_cast<uint8_t>((1u << (dstOffset % 8)) - 1);
                std::vector<uint8_t> before = dst;
                for (size_t i = static_cast<size_t>(dstOffset) / 8; i < dst.size(); i++)
                    before[i] = i == static_cast<size_t>(dstOffset) / 8 ? static_cast<uint8_t>(before[i] & keepMask) : 0;
                dst = before;
                Copy10BTo10B(dst.data(), dstOffset, source.data(), count, srcOffset);
                // The expected buffer starts from the same contents as dst, so the comparison
                // covers the kept low bits and the zero bits after the last symbol as well as the
                // copied ones.
                std::vector<uint8_t> want = before;
                want.resize(dst.size() + 2);
                for (int i = 0; i < count; i++)
                    UsbcRefPut(want, dstOffset + 10 * i, UsbcRefGet(source, srcOffset + 10 * i));
                want.resize(dst.size());
                ASSERT_EQ(want, dst) << srcOffset << " " << dstOffset << " " << count;
            }
}

// Scaling of a 1,080-line frame of 3,840 symbols a line (and of 40) by 2:
// 540 lines of 1,920 bytes; chroma from the lower line of each block, luma the truncated
// mean of four samples. The 10-bit and 8-bit forms give the same result
// from the same picture.
TEST(HdUsbConvert, ScalingByTwoAndFour)
{
    // A line of 5 group pairs leaves one pair beside the pairs done two at a
    // time.
    for (const int symbols : {3840, 40})
    {
        SCOPED_TRACE(symbols);
        const int lines = 1080;
        std::vector<uint16_t> picture(static_cast<size_t>(lines) * symbols);
        std::mt19937 rng(11);
        // Values run from 4 to 1019, so the picture never holds the codes 0x000 or 0x3FF.
        for (auto& s : picture)
            s = static_cast<uint16_t>(4 + rng() % 1016);
        std::vector<uint8_t> packed(picture.size() * 10 / 8 + 8, 0), bytes(picture.size());
        for (size_t i = 0; i < picture.size(); i++)
        {
            // Even bit positions: each symbol touches two bytes.
            const size_t bit = 10 * i;
            // Symbol 1 starts at bit 10: its low six bits go to the top of byte 1 and its high
            // four to the bottom of byte 2. OR is enough because the buffer starts at zero.
            packed[bit / 8] = static_cast<uint8_t>(packed[bit / 8] | (picture[i] << (bit % 8)));
            packed[bit / 8 + 1] = static_cast<uint8_t>(packed[bit / 8 + 1] | (picture[i] >> (8 - bit % 8)));
            bytes[i] = static_cast<uint8_t>(picture[i] >> 2);
        }
        for (int scale : {2, 4})
        {
            // One output group of four bytes uses 4 * scale symbols of a line. 40 symbols don't
            // divide into groups of 16, so that width is tested by 2 only.
            if (symbols % (4 * scale) != 0)
                continue;
            SCOPED_TRACE(scale);
            const int outLines = lines / scale, outBytes = symbols / scale;
            std::vector<uint8_t> want(static_cast<size_t>(outLines) * outBytes);
            // The 8-bit frame has its own expectation because dropping two bits before averaging
            // can change the result. Samples 7, 7, 7 and 11 average to 8, which gives 2, but their
            // bytes 1, 1, 1 and 2 average to 1.
            std::vector<uint8_t> want8 = want;
            for (int r = 0; r < outLines; r++)
                for (int g = 0; g < outBytes / 4; g++)
                {
                    const size_t lastRow = static_cast<size_t>(r * scale + scale - 1) * symbols;
                    const size_t base = static_cast<size_t>(g) * 4 * scale;
                    unsigned y1 = 0, y2 = 0, y1b = 0, y2b = 0;
                    for (int k = 0; k < scale; k++)
                        for (int j = 0; j < scale; j++)
                        {
                            const size_t row = static_cast<size_t>(r * scale + k) * symbols + base;
                            // Luma sits at the odd positions. At scale 2 the first output luma
                            // takes positions 1 and 3 of the group and the second takes 5 and 7,
                            // on both rows; at scale 4 each sums 16 samples.
                            y1 += picture[row + 1 + 2 * j];
                            y2 += picture[row + 1 + 2 * (scale + j)];
                            y1b += bytes[row + 1 + 2 * j];
                            y2b += bytes[row + 1 + 2 * (scale + j)];
                        }
                    uint8_t* out = &want[static_cast<size_t>(r) * outBytes + 4 * g];
                    out[0] = static_cast<uint8_t>(picture[lastRow + base] >> 2);
                    out[1] = static_cast<uint8_t>((y1 / scale / scale) >> 2);
                    out[2] = static_cast<uint8_t>(picture[lastRow + base + 2] >> 2);
                    out[3] = static_cast<uint8_t>((y2 / scale / scale) >> 2);
                    uint8_t* out8 = &want8[static_cast<size_t>(r) * outBytes + 4 * g];
                    out8[0] = bytes[lastRow + base];
                    out8[1] = static_cast<uint8_t>(y1b / scale / scale);
                    out8[2] = bytes[lastRow + base + 2];
                    out8[3] = static_cast<uint8_t>(y2b / scale / scale);
                }
            std::vector<uint8_t> got(want.size(), 0xEE);
            // Packed lines follow each other without a gap, so the next one starts symbols * 10
            // bits on. For 40 symbols that is 50 bytes, which is not a multiple of four.
            Convert10BTo8BScaled(got.data(), packed.data(), scale, lines, symbols, 0, symbols * 10);
            EXPECT_EQ(want, got);
            // Refilled so that results left by the first converter can't satisfy the second check.
            std::fill(got.begin(), got.end(), 0xEE);
            Scale8BFrame(got.data(), bytes.data(), scale, lines, symbols, symbols);
            EXPECT_EQ(want8, got);
        }
    }
}

// Blanking fills: SD 0x200/0x040 by position; HD pairs (C, Y) with the
// missing words of the shorter stream filled.
TEST(HdUsbConvert, AncDataInsertion)
{
    const uint16_t data[] = {0x000, 0x3FF, 0x3FF, 0x141, 0x101};
    std::vector<uint8_t> out(64, 0);
    KySdiSymbolPtr sd(out.data(), 32, 16);
    InsertAncDataSd(sd, data, 5, 8);
    // The five data words are followed by fill up to eight, chosen by position: 0x200 at even
    // index 6, 0x040 at odd indexes 5 and 7.
    const uint16_t wantSd[] = {0x000, 0x3FF, 0x3FF, 0x141, 0x101, 0x040, 0x200, 0x040};
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(wantSd[i], out[2 * i] | out[2 * i + 1] << 8) << i;
    EXPECT_EQ(8, sd.Index());

    const uint16_t y[] = {0x11, 0x12, 0x13};
    const uint16_t c[] = {0x21};
    std::fill(out.begin(), out.end(), 0);
    KySdiSymbolPtr hd(out.data(), 32, 16);
    InsertAncDataHd(hd, y, 3, c, 1, 8);
    // The total of 8 counts both streams, making four pairs with C first. C runs out after one
    // word and continues as 0x200; Y runs out after three and ends with 0x040.
    const uint16_t wantHd[] = {0x21, 0x11, 0x200, 0x12, 0x200, 0x13, 0x200, 0x040};
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(wantHd[i], out[2 * i] | out[2 * i + 1] << 8) << i;
}

TEST(HdUsbConvert, TransferSizeRule)
{
    struct Case
    {
        int64_t symbols;
        int format;
        // Expected sizes are the symbol data rounded up to a multiple of 32 bytes. At format 64 a
        // symbol takes ten bits: 25 symbols need 31.25 bytes and fit in 32, while 26 need 32.5 and
        // take 64. Format 32 counts one byte per symbol and format 128 two.
        int bytes;
    } cases[] = {{0, 64, 0}, {1, 32, 32}, {32, 32, 32}, {33, 32, 64}, {16, 128, 32}, {17, 128, 64},
                 {25, 64, 32}, {26, 64, 64}, {3840, 64, 4800}, {1000, 256, 1280}};
    for (const Case& c : cases)
        EXPECT_EQ(c.bytes, HdUsbTransferBytes(c.symbols, c.format)) << c.symbols << " " << c.format;
}
