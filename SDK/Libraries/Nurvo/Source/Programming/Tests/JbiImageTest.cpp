// CRC check, image recognition, the test assembler's output and the
// compressed array data.
#include "JbiExamples.h"
#include "JbiTestBench.h"
#include "JamAssembler.h"
#include "Programming/JbiCompression.h"
#include "Programming/JbiImage.h"
#include "Programming/JbiPlayer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace {

// 0x906E is the published check value of CRC-16/X-25 for these nine digits, so the algorithm is
// pinned down independently of the images. The two example images then fix the CRC over their
// first 274 and 70 bytes, and the check has to work both with and without places to store the two
// values.
TEST(JbiCrc, MatchesKnownVectors)
{
    const char* text = "123456789";
    EXPECT_EQ(JbiCrc16(reinterpret_cast<const uint8_t*>(text), 9), 0x906E);
    const std::vector<uint8_t> f2 = JbiExampleFormat2();
    const std::vector<uint8_t> f1 = JbiExampleFormat1();
    EXPECT_EQ(JbiCrc16(f2.data(), 0x112), 0xF3AF);
    EXPECT_EQ(JbiCrc16(f1.data(), 0x46), 0x9BD7);

    for (const auto* image : {&f2, &f1})
    {
        unsigned short expected = 0, actual = 0;
        EXPECT_EQ(jbi_check_crc(image->data(), static_cast<long>(image->size()), &expected, &actual), JBI_SUCCESS);
        EXPECT_EQ(expected, actual);
        EXPECT_EQ(jbi_check_crc(image->data(), static_cast<long>(image->size()), nullptr, nullptr), JBI_SUCCESS);
    }
}

TEST(JbiCrc, CoversExactlyTheBytesBeforeTheCrcField)
{
    JamImage image = JamAssemble("PSHL 0\nEXIT\n");
    // Bytes behind the stored CRC are not covered.
    image.Bytes.push_back(0x55);
    EXPECT_EQ(jbi_check_crc(image.Data(), image.Size(), nullptr, nullptr), JBI_SUCCESS);

    // Any byte before the CRC offset is.
    for (uint32_t offset : {0x04u, image.CodeSection, image.CrcOffset - 1})
    {
        JamImage changed = image;
        changed.Bytes[offset] ^= 0x01;
        unsigned short expected = 0, actual = 0;
        EXPECT_EQ(jbi_check_crc(changed.Data(), changed.Size(), &expected, &actual), JBI_CRC_ERROR) << offset;
        EXPECT_NE(expected, actual);
    }
    // So is the stored value itself.
    JamImage changed = image;
    // The second byte of the stored value, so both of its bytes have to be compared.
    changed.Bytes[image.CrcOffset + 1] ^= 0x80;
    EXPECT_EQ(jbi_check_crc(changed.Data(), changed.Size(), nullptr, nullptr), JBI_CRC_ERROR);
}

TEST(JbiCrc, RejectsWhatIsNotAnImage)
{
    const JamImage image = JamAssemble("format 1\nPSHL 0\nEXIT\n");
    struct Case
    {
        const char* Name;
        std::vector<uint8_t> Bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"52 bytes", std::vector<uint8_t>(image.Bytes.begin(), image.Bytes.begin() + 52)});
    std::vector<uint8_t> magic = image.Bytes;
    magic[0] = 'X';
    cases.push_back({"magic", magic});
    std::vector<uint8_t> version = image.Bytes;
    version[3] = 2;
    cases.push_back({"version", version});
    std::vector<uint8_t> outside = image.Bytes;
    // The word is stored high byte first, so +3 is its lowest byte. This sets the whole offset as
    // long as the image is shorter than 256 bytes. The 2-byte CRC would then have one byte inside
    // the image and one outside.
    outside[0x20 + 3] = static_cast<uint8_t>(outside.size() - 1); // field not wholly inside
    cases.push_back({"crc offset", outside});
    for (const Case& c : cases)
        EXPECT_EQ(jbi_check_crc(c.Bytes.data(), static_cast<long>(c.Bytes.size()), nullptr, nullptr), JBI_IO_ERROR)
            << c.Name;
    EXPECT_EQ(jbi_check_crc(nullptr, 100, nullptr, nullptr), JBI_IO_ERROR);
}

// Compares whole images byte for byte. Other tests build their images with the assembler, so a
// failure here can explain failures there.
TEST(JamAssembler, ReproducesTheReferenceImages)
{
    const JamImage f2 = JamAssemble(JbiExampleFormat2Source());
    EXPECT_EQ(f2.Bytes, JbiExampleFormat2());
    const JamImage f1 = JamAssemble(JbiExampleFormat1Source());
    EXPECT_EQ(f1.Bytes, JbiExampleFormat1());
}

TEST(JamAssembler, ReportsErrorsWithTheirLine)
{
    // Each source breaks one rule: an unknown instruction, a missing argument, an undefined label
    // or symbol, an action whose procedure is not declared, actions in format 1, a value too wide
    // for its array (0x1FF needs 9 bits, B has 4) and a name declared twice.
    const char* bad[] = {
        "PSHL 1\nFOO 3\n",
        "PSHL\n",
        "JMP nowhere\n",
        "PSHV missing\n",
        "action A : P\n",
        "format 1\naction A : P\nprocedure P required\nP: PSHL 0\n",
        "bits B[4] = 0x1FF\n",
        "int X\nint X\n",
    };
    for (const char* source : bad)
        EXPECT_THROW(JamAssemble(source), std::runtime_error) << source;
}

TEST(JbiCompression, DecodesTheWorkedExample)
{
    // The length 11 comes first, low byte first, then bits from the lowest up. Tag 0 brings three
    // literal bytes, "ABC". Tag 1 brings distance 3 in 2 bits and length 6 in 8 bits; this copy
    // reads bytes it has just written itself, so it must go byte by byte. A last literal group
    // gives "XY" and is cut off because the output is full.
    const std::vector<uint8_t> packed = {0x0B, 0x00, 0x00, 0x00, 0x82, 0x84, 0x86, 0x6E, 0x00, 0x2B, 0x0B};
    uint32_t length = 0;
    ASSERT_EQ(JbiUncompressedLength(packed.data(), packed.size(), length), JBI_SUCCESS);
    ASSERT_EQ(length, 11u);
    std::vector<uint8_t> out(length);
    for (int format : {1, 2})
    {
        ASSERT_EQ(JbiUncompress(packed.data(), packed.size(), out.data(), length, format), JBI_SUCCESS);
        EXPECT_EQ(std::string(out.begin(), out.end()), "ABCABCABCXY");
    }
}

// The width is the number of bits needed to write the reach, so it grows at each power of two:
// 4095 takes 12 bits, 4096 takes 13. A reach of 0 still takes one bit.
TEST(JbiCompression, DistanceWidthFollowsTheReach)
{
    struct Case
    {
        uint32_t Reach;
        unsigned Bits;
    };
    const Case cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 2}, {4, 3}, {4095, 12}, {4096, 13}, {8191, 13}, {8192, 14}};
    for (const Case& c : cases)
        EXPECT_EQ(JbiDistanceBits(c.Reach), c.Bits) << c.Reach;
}

std::vector<uint8_t> MixedData(size_t size, unsigned seed)
{
    // Runs, repeats at long distances and noise, so that both literal
    // groups and back-references of every width occur.
    std::mt19937 random(seed);
    // The generator's sequence is fixed by the C++ standard, so a seed gives the same data on each
    // platform.
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; ++i)
    {
        // Changes the kind every 700 bytes: noise, then runs of 50 equal bytes, then a repeat from
        // 8,000 bytes back. Before position 8000 there is nothing to repeat, so values from 0 to 3
        // stand in.
        const unsigned kind = (i / 700) % 3;
        if (kind == 0)
            data[i] = static_cast<uint8_t>(random());
        else if (kind == 1)
            data[i] = static_cast<uint8_t>(i / 50);
        else
            data[i] = i >= 8000 ? data[i - 8000] : static_cast<uint8_t>(random() & 3);
    }
    return data;
}

TEST(JbiCompression, RoundTripsLargeDataInBothFormats)
{
    const std::vector<uint8_t> data = MixedData(20000, 7);
    for (int format : {1, 2})
    {
        const std::vector<uint8_t> packed = JamCompress(data, format);
        // Shows that back-references are really used. A literal group spends 25 bits on 24 bits of
        // data, so literals alone would make the stream longer than the input.
        EXPECT_LT(packed.size(), data.size());
        std::vector<uint8_t> out(data.size());
        ASSERT_EQ(JbiUncompress(packed.data(), packed.size(), out.data(), static_cast<uint32_t>(out.size()), format),
                  JBI_SUCCESS);
        EXPECT_EQ(out, data) << "format " << format;
    }
}

TEST(JbiCompression, StreamsAreTiedToTheirFormat)
{
    // Past 8192 bytes the distance field is 14 bits wide in format 1 and 13
    // in format 2, so a stream decodes only under its own format.
    std::vector<uint8_t> data = MixedData(12000, 3);
    const std::vector<uint8_t> packed = JamCompress(data, 1);
    std::vector<uint8_t> out(data.size());
    const int rc = JbiUncompress(packed.data(), packed.size(), out.data(), static_cast<uint32_t>(out.size()), 2);
    // The stream carries no mark of its format. Read with the wrong width, the bits after a
    // distance field are out of step, which may end in an error or just in wrong bytes; both
    // count.
    EXPECT_TRUE(rc != JBI_SUCCESS || out != data);
}

TEST(JbiCompression, RejectsBrokenStreams)
{
    struct Case
    {
        const char* Name;
        std::vector<uint8_t> Bytes;
        int Result;
    };
    // In the last case the two literal groups take 50 bits and so end two bits into 0x7C. Its next
    // bits are tag 1 and distance 111 = 7, one more than the 6 bytes written so far.
    const Case cases[] = {
        {"no length", {0x01, 0x00}, JBI_UNEXPECTED_EOF},
        {"stream ends early", {0x05, 0x00, 0x00, 0x00, 0x82}, JBI_UNEXPECTED_EOF},
        // Tag 1, distance 1 (1 bit), length 3, before anything was written.
        {"copy before the start", {0x03, 0x00, 0x00, 0x00, 0x0F, 0x00}, JBI_IO_ERROR},
        // Two literal groups (6 bytes), then tag 1, distance 7 (3 bits),
        // length 1: reaches before the start.
        {"copy too far back", {0x0A, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0x7C, 0x00}, JBI_IO_ERROR},
    };
    for (const Case& c : cases)
    {
        uint32_t length = 0;
        int rc = JbiUncompressedLength(c.Bytes.data(), c.Bytes.size(), length);
        // Without a length there is no size for the output buffer, so that case ends with the
        // first call. The others get as far as decoding.
        if (rc == JBI_SUCCESS)
        {
            std::vector<uint8_t> out(length);
            rc = JbiUncompress(c.Bytes.data(), c.Bytes.size(), out.data(), length, 2);
        }
        EXPECT_EQ(rc, c.Result) << c.Name;
    }
}

} // namespace
