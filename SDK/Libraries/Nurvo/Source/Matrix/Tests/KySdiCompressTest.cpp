// SD-SDI frame compression: the code words, stream sizes, the checks of
// ConvertFrame, and streams that are cut short, damaged or too large for
// their output.
#include "Nurvo.h"
#include "Matrix/KySdiCompress.h"
#include "Matrix/KySdiUtility.h"
#include "SdSdiTestFrame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Exercises the SD-SDI frame coder mostly through ConvertFrame, using frames built in memory and
// compared after a round trip. Each flag is one bit, and a call joins what the buffer covers, its
// line count and its symbol form with or. CzForm turns a frame's symbols into bytes, CzCompress
// makes a stream from them, and the tests decode, cut or alter that stream. CzRepeated builds
// streams from raw code words, and CzExact copies a stream into a block without spare room. The
// two size arguments work both ways: capacity or input size goes in, and the bytes written or read
// come back.
constexpr int CzFull = 0x01, CzActive = 0x02, CzCompressed = 0x04, Cz625 = 0x08, Cz525 = 0x10, Cz8 = 0x20,
              Cz10 = 0x40, Cz16 = 0x80;

// The code word of a difference as '0' and '1', first bit first.
std::string CzCodeText(const KySdiCompress& compress, int diff)
{
    // Bit 0 of m_Bits is the bit sent first, so the text reads from the low end up. A stored 0x2
    // with length 4 gives "0100", the word for +1.
    const KySdiCompress::Code& code = compress.CodeOf(diff);
    std::string text;
    for (int i = 0; i < code.m_Length; i++)
        text += ((code.m_Bits >> i) & 1) != 0 ? '1' : '0';
    return text;
}

// Pins words at the edges of the code groups, where an offset by one would show first. Up to
// magnitude 4 the last two bits hold magnitude - 1, and from 5 to 20 the last four hold magnitude
// - 5. Above 20 the first four bits give the sign, and the rest is an offset from 21, 26 or 138 in
// words of 8, 12 or 16 bits.
TEST(KySdiCompress, CodeWordsOfTheTables)
{
    const KySdiCompress compress;
    // Worked case for 100: after 1110 come eight bits holding 0x50 + (100 - 26) = 0x9A, which is
    // 1001 1010. For 1023 twelve bits hold 0xC00 + (1023 - 138) = 0xF75, giving 1110 1111 0111
    // 0101.
    const struct
    {
        int m_Diff;
        const char* m_Code;
    } cases[] = {
        {0, "00"},
        {1, "0100"},
        {4, "0111"},
        {-1, "1000"},
        {-4, "1011"},
        {5, "11000000"},
        {20, "11001111"},
        {-5, "11010000"},
        {-20, "11011111"},
        {21, "11100000"},
        {25, "11100100"},
        {-23, "11110010"},
        {26, "111001010000"},
        {41, "111001011111"},
        {42, "111001100000"},
        {100, "111010011010"},
        {137, "111010111111"},
        {-122, "111110110000"},
        {138, "1110110000000000"},
        {-138, "1111110000000000"},
        {393, "1110110011111111"},
        {394, "1110110100000000"},
        {650, "1110111000000000"},
        {906, "1110111100000000"},
        {1023, "1110111101110101"},
        {-1023, "1111111101110101"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.m_Code, CzCodeText(compress, c.m_Diff)) << c.m_Diff;
    // Only the low 6 bits are mirrored: 110100 becomes 001011, which is 0x0B.
    EXPECT_EQ(0x0Bu, KySdiCompress::ReverseBits(0x34, 6));
}

// A frame of the standard in the form, as bytes.
std::vector<uint8_t> CzForm(const std::vector<uint16_t>& symbols, int form)
{
    // A form other than Cz8 or Cz10 falls through to 16-bit symbols, so callers must pass exactly
    // one form bit and no other flags.
    return form == Cz8 ? SdTestTo8(symbols) : form == Cz10 ? SdTestPack10(symbols) : SdTestTo16(symbols);
}

// The hand-built frame with only blanking in its HANC and active video.
SdTestFrame CzBlankingFrame(bool is625)
{
    // The zero picture handed to SdTestBuild does not matter, since the loop below overwrites it.
    // Symbols 0 to 3 and the four from m_Sav are skipped to keep the timing references. Even
    // positions get the chroma blanking level 512 and odd ones the luma level 64, so neighbouring
    // samples of a component do not differ.
    const SdTestRaster& r = SdTestRasterOf(is625);
    SdTestFrame t = SdTestBuild(is625, std::vector<uint8_t>(static_cast<size_t>(r.m_ActiveLines) * 1440));
    for (int line = 1; line <= r.m_Lines; line++)
        for (int i = 4; i < r.m_LineSymbols; i++)
            if (i < r.m_Sav || i >= r.m_Sav + 4)
                t.m_Symbols[static_cast<size_t>(line - 1) * r.m_LineSymbols + i] = (i % 2) == 0 ? 512 : 64;
    return t;
}

// The caller must pass flags that ConvertFrame accepts, with CzCompressed in outFlags. A failed
// call is recorded but does not stop the test, which is why a caller that indexes the stream
// checks first that it is not empty.
std::vector<unsigned int> CzCompress(KySdi& sdi, const std::vector<uint8_t>& input, int inFlags, int outFlags)
{
    // Room for the longest stream: 16 bits a symbol.
    std::vector<unsigned int> stream(2160000 / 4 + 1);
    // Both are variables because ConvertFrame writes back through them: out enters as the capacity
    // in bytes and returns as the stream's length, which the resize below relies on.
    int in = static_cast<int>(input.size()), out = static_cast<int>(stream.size() * 4);
    EXPECT_EQ(NURVO_OK, sdi.ConvertFrame(reinterpret_cast<const unsigned int*>(input.data()), in, inFlags,
                                         stream.data(), out, outFlags));
    stream.resize(static_cast<size_t>(out) / 4);
    return stream;
}

// Checks sizes that can be worked out by hand, then decodes one active-video stream to both an
// active and a full output.
TEST(KySdiCompress, StreamSizesOfBlankingFrames)
{
    KySdi sdi;
    // 18 marker bits and 2 bits for each of 625 x (280 + 1440) samples.
    const SdTestFrame blank625 = CzBlankingFrame(true);
    for (int form : {Cz10, Cz16, Cz8})
    {
        // The sum is 18 + 2 x 1,075,000 = 2,150,018 bits, or 67,188.06 words. It rounds up to
        // 67,189 words, which is 268,756 bytes. The symbol form does not change it, because a zero
        // difference takes 2 bits in each form.
        const std::vector<unsigned int> stream =
            CzCompress(sdi, CzForm(blank625.m_Symbols, form), CzFull | Cz625 | form, CzFull | Cz625 | form | CzCompressed);
        EXPECT_EQ(268756u, stream.size() * 4) << form;
        ASSERT_FALSE(stream.empty());
        // The low 18 bits are the marker's ones. The 14 zero bits above them are the first seven
        // "00" words, so the first samples are already predicted from the blanking level.
        EXPECT_EQ(0x3FFFFu, stream[0]);
    }

    // A compressed active-video 525-line frame: 879,036 bytes of active video,
    // or 1,126,128 bytes of full frame with blanking around it.
    const SdTestFrame t = SdTestBuild(false, SdTestPattern(487));
    // The input is a full frame but the stream covers active video only, so whatever lay outside
    // the active picture is lost here and has to be filled in by the decoder.
    const std::vector<unsigned int> stream =
        CzCompress(sdi, CzForm(t.m_Symbols, Cz10), CzFull | Cz525 | Cz10, CzActive | Cz525 | Cz10 | CzCompressed);
    const struct
    {
        int m_OutFlags;
        int m_Bytes;
    } cases[] = {{CzActive | Cz525 | Cz10, 879036}, {CzFull | Cz525 | Cz10, 1126128}};
    for (const auto& c : cases)
    {
        // Two spare words hold a known pattern. The capacity passed includes them, so the decoder
        // must stop at the frame's own length rather than at the end of the buffer.
        std::vector<unsigned int> out(c.m_Bytes / 4 + 2, 0xEEEEEEEE);
        int in = static_cast<int>(stream.size() * 4), size = static_cast<int>(out.size() * 4);
        ASSERT_EQ(NURVO_OK, sdi.ConvertFrame(stream.data(), in, CzActive | Cz525 | Cz10 | CzCompressed, out.data(), size,
                                             c.m_OutFlags));
        EXPECT_EQ(c.m_Bytes, size);
        EXPECT_EQ(0xEEEEEEEEu, out[c.m_Bytes / 4]);
        // The picture and blanking of the hand-built frame.
        SdTestFrame expected = t;
        const SdTestRaster& r = SdTestRasterOf(false);
        // Builds what the decoder should produce: horizontal blanking is reset on each line, and
        // the picture part is reset just on lines that are not active. The timing references stay
        // as they were in the source frame.
        for (int line = 1; line <= r.m_Lines; line++)
            for (int i = 4; i < r.m_LineSymbols; i++)
                if (i < r.m_Sav || (i >= r.m_Sav + 4 && !SdTestIsActive(r, line)))
                    expected.m_Symbols[static_cast<size_t>(line - 1) * r.m_LineSymbols + i] = (i % 2) == 0 ? 512 : 64;
        const std::vector<uint8_t> bytes = (c.m_OutFlags & CzFull) != 0 ? SdTestPack10(expected.m_Symbols)
                                                                         : SdTestPack10(SdTestActiveOnly(expected));
        // The full frame is 525 x 1716 x 10 bits = 1,126,125 bytes, padded to 1,126,128 to end on
        // a word. The sizes must agree before memcmp, which compares the padding too.
        ASSERT_EQ(static_cast<size_t>(c.m_Bytes), bytes.size());
        EXPECT_EQ(0, std::memcmp(bytes.data(), out.data(), bytes.size()));
    }
}

// Differences of every size in a random mix, so that runs of short code
// words are cut by long ones at every bit position: the frame comes back.
TEST(KySdiCompress, FramesOfMixedDifferencesRoundTrip)
{
    KySdi sdi;
    // A fixed seed, with plain remainders instead of a library distribution, gives the same frame
    // on each run and platform.
    std::mt19937 random(11);
    for (bool is625 : {true, false})
    {
        SCOPED_TRACE(is625 ? "625" : "525");
        const SdTestRaster& r = SdTestRasterOf(is625);
        SdTestFrame t = CzBlankingFrame(is625);
        for (int line = 1; line <= r.m_Lines; line++)
        {
            uint16_t* s = t.m_Symbols.data() + static_cast<size_t>(line - 1) * r.m_LineSymbols;
            // Symbols 4 to 7 keep their blanking values as starting points, since each step below
            // reads the symbol four places back. After the second timing reference the steps start
            // from that reference's own symbols, which adds some large jumps.
            for (int i = 8; i < r.m_LineSymbols; i++)
            {
                if (i >= r.m_Sav && i < r.m_Sav + 4)
                    continue;
                const int pick = static_cast<int>(random() % 20);
                // Of 20 picks, 12 give steps up to 2, four up to 20, three up to 137 and one up to
                // 1023. The limits 20 and 137 are the largest magnitudes of the 8-bit and 12-bit
                // groups reached from them, so short words dominate but long ones keep appearing.
                const int range = pick < 12 ? 2 : pick < 16 ? 20 : pick < 19 ? 137 : 1023;
                const int d = static_cast<int>(random() % (2 * range + 1)) - range;
                // The mask keeps the sum a 10-bit symbol: 1000 + 100 becomes 76, and 10 - 200
                // becomes 834. A small step can therefore turn into a large difference when it
                // crosses the end of the range.
                s[i] = static_cast<uint16_t>((s[i - 4] + d) & 0x3FF);
            }
        }
        const int flags = CzFull | (is625 ? Cz625 : Cz525);
        const std::vector<unsigned int> stream =
            CzCompress(sdi, CzForm(t.m_Symbols, Cz10), flags | Cz10, flags | Cz10 | CzCompressed);
        for (int form : {Cz10, Cz16})
        {
            const std::vector<uint8_t> expected = CzForm(t.m_Symbols, form);
            std::vector<uint8_t> out(expected.size() + 4, 0xEE);
            int in = static_cast<int>(stream.size() * 4), size = static_cast<int>(out.size());
            ASSERT_EQ(NURVO_OK, sdi.ConvertFrame(stream.data(), in, flags | Cz10 | CzCompressed,
                                                 reinterpret_cast<unsigned int*>(out.data()), size, flags | form));
            // The decoder reports the bytes it read. For a complete frame that must be the whole
            // stream, including the last, partly filled word.
            EXPECT_EQ(static_cast<int>(stream.size() * 4), in);
            ASSERT_EQ(static_cast<int>(expected.size()), size);
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin())) << form;
        }
    }
}

// Runs a table of flag and size combinations against the result each must give, then looks closely
// at the one conversion from 8 bits to 16. The accepted rows show that a rejected neighbour fails
// for its own difference and not for a bad buffer.
TEST(KySdiCompress, ConvertFrameChecksItsFormats)
{
    KySdi sdi;
    const SdTestFrame t = SdTestBuild(true, SdTestPattern(576));
    const std::vector<uint8_t> ten = CzForm(t.m_Symbols, Cz10);
    const std::vector<uint8_t> eight = CzForm(t.m_Symbols, Cz8);
    const std::vector<unsigned int> stream10 = CzCompress(sdi, ten, CzFull | Cz625 | Cz10, CzFull | Cz625 | Cz10 | CzCompressed);
    const std::vector<unsigned int> stream8 = CzCompress(sdi, eight, CzFull | Cz625 | Cz8, CzFull | Cz625 | Cz8 | CzCompressed);
    std::vector<unsigned int> out(2160000 / 4 + 1);
    const int room = static_cast<int>(out.size() * 4);
    // The sizes sit just under a limit where that is the point: 1,349,999 is one byte less than
    // 625 x 1728 symbols of 10 bits, and 2,159,996 is one word less than the same frame in 16
    // bits.
    const struct
    {
        const char* m_Name;
        const void* m_In;
        int m_InSize, m_InFlags, m_Capacity, m_OutFlags;
        NURVO_RESULT m_Expected;
    } cases[] = {
        {"8-bit stream to 16-bit", stream8.data(), static_cast<int>(stream8.size() * 4), CzFull | Cz625 | Cz8 | CzCompressed,
         room, CzFull | Cz625 | Cz16, NURVO_OK},
        {"10-bit stream to 8-bit", stream10.data(), static_cast<int>(stream10.size() * 4),
         CzFull | Cz625 | Cz10 | CzCompressed, room, CzFull | Cz625 | Cz8, NURVO_E_UNSUP_CONV},
        {"full stream to active video", stream10.data(), static_cast<int>(stream10.size() * 4),
         CzFull | Cz625 | Cz10 | CzCompressed, room, CzActive | Cz625 | Cz10, NURVO_E_UNSUP_CONV},
        {"output one byte short", stream10.data(), static_cast<int>(stream10.size() * 4),
         CzFull | Cz625 | Cz10 | CzCompressed, 1349999, CzFull | Cz625 | Cz10, NURVO_E_OUTBUF_TOO_SMALL},
        {"10-bit frame a word short", ten.data(), static_cast<int>(ten.size()) - 4, CzFull | Cz625 | Cz10, room,
         CzFull | Cz625 | Cz10 | CzCompressed, NURVO_E_INCOMP_FRAME},
        {"active input to full stream", ten.data(), static_cast<int>(ten.size()), CzActive | Cz625 | Cz10, room,
         CzFull | Cz625 | Cz10 | CzCompressed, NURVO_E_UNSUP_CONV},
        {"forms differ", ten.data(), static_cast<int>(ten.size()), CzFull | Cz625 | Cz10, room,
         CzFull | Cz625 | Cz16 | CzCompressed, NURVO_E_UNSUP_CONV},
        {"both compressed", stream10.data(), static_cast<int>(stream10.size() * 4), CzFull | Cz625 | Cz10 | CzCompressed,
         room, CzFull | Cz625 | Cz10 | CzCompressed, NURVO_E_UNSUP_CONV},
        {"full and active", ten.data(), static_cast<int>(ten.size()), CzFull | CzActive | Cz625 | Cz10, room,
         CzFull | Cz625 | Cz16, NURVO_E_UNSUP_CONV},
        {"line counts differ", ten.data(), static_cast<int>(ten.size()), CzFull | Cz625 | Cz10, room,
         CzFull | Cz525 | Cz16, NURVO_E_UNSUP_CONV},
        {"no symbol form", ten.data(), static_cast<int>(ten.size()), CzFull | Cz625, room, CzFull | Cz625 | Cz16,
         NURVO_E_UNSUP_CONV},
        {"no line count", ten.data(), static_cast<int>(ten.size()), CzFull | Cz10, room, CzFull | Cz16,
         NURVO_E_UNSUP_FORMAT},
        {"empty input", ten.data(), 0, CzFull | Cz625 | Cz10, room, CzFull | Cz625 | Cz16, NURVO_E_INCOMP_FRAME},
        {"no capacity", ten.data(), static_cast<int>(ten.size()), CzFull | Cz625 | Cz10, 0, CzFull | Cz625 | Cz16,
         NURVO_E_OUTBUF_TOO_SMALL},
        {"8-bit to 16-bit", eight.data(), static_cast<int>(eight.size()), CzFull | Cz625 | Cz8, room,
         CzFull | Cz625 | Cz16, NURVO_E_UNSUP_CONV},
        {"10-bit to 10-bit", ten.data(), static_cast<int>(ten.size()), CzFull | Cz625 | Cz10, room,
         CzFull | Cz625 | Cz10, NURVO_E_UNSUP_CONV},
        {"full to active", ten.data(), static_cast<int>(ten.size()), CzFull | Cz625 | Cz10, room,
         CzActive | Cz625 | Cz16, NURVO_E_UNSUP_CONV},
        {"16-bit output short", ten.data(), static_cast<int>(ten.size()), CzFull | Cz625 | Cz10, 2159996,
         CzFull | Cz625 | Cz16, NURVO_E_OUTBUF_TOO_SMALL},
        {"10-bit to 16-bit", ten.data(), static_cast<int>(ten.size()), CzFull | Cz625 | Cz10, room,
         CzFull | Cz625 | Cz16, NURVO_OK},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        // Fresh copies for each row, since ConvertFrame may change both values and the table is
        // constant.
        int in = c.m_InSize, size = c.m_Capacity;
        EXPECT_EQ(c.m_Expected, sdi.ConvertFrame(static_cast<const unsigned int*>(c.m_In), in, c.m_InFlags, out.data(),
                                                 size, c.m_OutFlags));
    }
    // The 8-bit stream in 16-bit symbols: the 8-bit samples shifted up.
    int in = static_cast<int>(stream8.size() * 4), size = room;
    ASSERT_EQ(NURVO_OK, sdi.ConvertFrame(stream8.data(), in, CzFull | Cz625 | Cz8 | CzCompressed, out.data(), size,
                                         CzFull | Cz625 | Cz16));
    // The timing references are made again in 10 bits.
    std::vector<uint16_t> upper(t.m_Symbols);
    // A 625-line row has 1728 symbols, with timing references starting at 0 and 284. Their first
    // symbol is 0x3FF and must keep its low two bits, while an ordinary sample such as 0x3FF would
    // come back as 0x3FC. The other three reference symbols have those bits clear, so masking them
    // changes nothing.
    for (size_t i = 0; i < upper.size(); i++)
        if (i % 1728 != 0 && i % 1728 != 284)
            upper[i] &= 0x3FC;
    EXPECT_EQ(0, std::memcmp(SdTestTo16(upper).data(), out.data(), 2160000));
}

// The marker, then one code word (bits first bit first) over and over.
std::vector<unsigned int> CzRepeated(uint32_t code, int length, size_t words)
{
    // Expects a code that fits in length bits, with its first bit at bit 0, and a length above 0,
    // or the inner loop would not end. The last code may be cut off at the final word.
    std::vector<unsigned int> stream(words);
    uint64_t acc = 0x3FFFF;
    int count = 18;
    for (size_t w = 0; w < words; w++)
    {
        // Topping up until 32 bits are ready keeps the accumulator within 64 bits: with 16-bit
        // codes it holds at most 47. The first word takes the 18 marker bits and 14 bits of the
        // first code, and the remaining 2 bits carry over.
        while (count < 32)
        {
            acc |= static_cast<uint64_t>(code) << count;
            count += length;
        }
        stream[w] = static_cast<unsigned int>(acc);
        acc >>= 32;
        count -= 32;
    }
    return stream;
}

// The stream in a heap block of exactly its bytes.
std::unique_ptr<unsigned int[]> CzExact(const std::vector<unsigned int>& stream, size_t words)
{
    // words must not exceed the stream's size. A vector that was resized down keeps its larger
    // allocation, so a read past its end could go unnoticed. Here the block ends with the last
    // word, and a memory checker can catch such a read.
    std::unique_ptr<unsigned int[]> copy(new unsigned int[words]);
    std::memcpy(copy.get(), stream.data(), words * 4);
    return copy;
}

// Feeds the decoder streams that end early, have a broken marker, hold invalid words or carry
// random bit flips. It must report an incomplete frame instead of reading on, apart from the
// flips, where a full frame may still come out.
TEST(KySdiCompress, CutAndDamagedStreamsAreIncomplete)
{
    KySdi sdi;
    const SdTestFrame t = SdTestBuild(false, SdTestPattern(487));
    const int flags = CzFull | Cz525 | Cz10;
    const std::vector<unsigned int> stream = CzCompress(sdi, CzForm(t.m_Symbols, Cz10), flags, flags | CzCompressed);
    std::vector<unsigned int> out(1126128 / 4);
    // Cut anywhere, the stream (an exact heap block) ends before its frame.
    for (size_t words : {size_t{1}, size_t{2}, size_t{100}, stream.size() / 2, stream.size() - 1})
    {
        SCOPED_TRACE(words);
        const auto exact = CzExact(stream, words);
        int in = static_cast<int>(words * 4), size = static_cast<int>(out.size() * 4);
        EXPECT_EQ(NURVO_E_INCOMP_FRAME, sdi.ConvertFrame(exact.get(), in, flags | CzCompressed, out.data(), size, flags));
    }
    // Sizes not a whole number of words read only the whole ones.
    {
        const auto exact = CzExact(stream, stream.size());
        // One byte less leaves size - 1 whole words, so the last word counts as missing although
        // it is present in the block.
        int in = static_cast<int>(stream.size() * 4) - 1, size = static_cast<int>(out.size() * 4);
        EXPECT_EQ(NURVO_E_INCOMP_FRAME, sdi.ConvertFrame(exact.get(), in, flags | CzCompressed, out.data(), size, flags));
    }
    // The marker with its first bit clear.
    std::vector<unsigned int> marked = stream;
    // Bit 0 is the first bit of the stream, so the marker now starts with 0 while the codes after
    // it are intact.
    marked[0] &= ~1u;
    int in = static_cast<int>(marked.size() * 4), size = static_cast<int>(out.size() * 4);
    EXPECT_EQ(NURVO_E_INCOMP_FRAME, sdi.ConvertFrame(marked.data(), in, flags | CzCompressed, out.data(), size, flags));
    // Codes of 16 bits all the way exhaust the stream; 1111 1111 followed by
    // an offset above 117 is no code word (magnitude above 1023).
    const uint32_t longest = KySdiCompress().CodeOf(-1023).m_Bits;
    // 100,000 words hold fewer than 200,000 codes of 16 bits, far short of the 525-line frame's
    // samples, so even the valid word for -1023 runs out. 0xFF76 is written first bit first and
    // needs reversing: its offset is 0x76 = 118, which would mean 906 + 118 = 1024, the first
    // magnitude past the limit.
    for (uint32_t code : {longest, 0xFFFFu, KySdiCompress::ReverseBits(0xFF76, 16)})
    {
        SCOPED_TRACE(code);
        const std::vector<unsigned int> escapes = CzRepeated(code, 16, 100000);
        const auto exactEscapes = CzExact(escapes, escapes.size());
        in = static_cast<int>(escapes.size() * 4);
        size = static_cast<int>(out.size() * 4);
        EXPECT_EQ(NURVO_E_INCOMP_FRAME,
                  sdi.ConvertFrame(exactEscapes.get(), in, flags | CzCompressed, out.data(), size, flags));
    }
    // Random damage: whatever the result, the sanitizers see no read outside.
    std::mt19937 random(7);
    for (int round = 0; round < 20; round++)
    {
        std::vector<unsigned int> damaged = stream;
        // Starting at word 1 leaves the marker whole, so decoding gets as far as the codes. The
        // flips within a round may land on the same bit and cancel.
        for (int flips = 0; flips < 8; flips++)
            damaged[1 + random() % (damaged.size() - 1)] ^= 1u << (random() % 32);
        const auto exact = CzExact(damaged, damaged.size());
        in = static_cast<int>(damaged.size() * 4);
        size = static_cast<int>(out.size() * 4);
        const NURVO_RESULT result = sdi.ConvertFrame(exact.get(), in, flags | CzCompressed, out.data(), size, flags);
        // Either result is legitimate. A flip that turns 0100 into 0101 changes +1 to +2 but keeps
        // the length, so the frame still completes; one that changes a word's length shifts the
        // codes after it.
        EXPECT_TRUE(result == NURVO_OK || result == NURVO_E_INCOMP_FRAME) << result;
        // The reported count of bytes read must not go beyond the input, even when the damage
        // makes the codes longer.
        EXPECT_LE(in, static_cast<int>(damaged.size() * 4));
    }
}

// Differences that run out of the 10-bit range wrap, so that a packed output
// keeps every symbol to its own 10 bits.
TEST(KySdiCompress, SumsOutsideTheRangeWrapToTenBits)
{
    KySdi sdi;
    // Marker, then +1023 (1110 1111 0111 0101, 16 bits) for ever.
    const size_t words = 2160000 / 4;
    // The stream is long enough for a whole frame: 625 x 1720 codes of 16 bits plus the marker
    // come to just over 2,150,002 bytes, and 2,160,000 are supplied.
    const std::vector<unsigned int> stream = CzRepeated(KySdiCompress().CodeOf(1023).m_Bits, 16, words);
    const int flags = CzFull | Cz625;
    std::vector<unsigned short> wide(2160000 / 2);
    int in = static_cast<int>(words * 4), size = 2160000;
    ASSERT_EQ(NURVO_OK, sdi.ConvertFrame(stream.data(), in, flags | Cz10 | CzCompressed,
                                         reinterpret_cast<unsigned int*>(wide.data()), size, flags | Cz16));
    // Counts symbols above 1023 over the whole frame, which gives one failure with a total instead
    // of one for each symbol.
    int outside = 0;
    for (unsigned short s : wide)
        outside += s > 0x3FF;
    EXPECT_EQ(0, outside);
    // Y 64 + 1023 wraps to 63, then 63 + 1023 to 62.
    EXPECT_EQ(63, wide[5]);
    // Symbols 0 to 3 are the timing reference and luma sits at odd positions, so 5 and 7 are the
    // first two luma samples. The second builds on the wrapped 63, not on the unwrapped sum 1087.
    EXPECT_EQ(62, wide[7]);
    // The same into the packed form gives the same symbols.
    std::vector<unsigned int> packed(1350000 / 4);
    in = static_cast<int>(words * 4);
    size = 1350000;
    ASSERT_EQ(NURVO_OK, sdi.ConvertFrame(stream.data(), in, flags | Cz10 | CzCompressed, packed.data(), size,
                                         flags | Cz10));
    std::vector<unsigned int> unpacked(2160000 / 4);
    in = 1350000;
    size = 2160000;
    // Unpacking brings both outputs to the same 16-bit form. Had a sum spilled past 10 bits while
    // packing, it would have disturbed the neighbouring symbol and the comparison would fail.
    ASSERT_EQ(NURVO_OK, sdi.ConvertFrame(packed.data(), in, flags | Cz10, unpacked.data(), size, flags | Cz16));
    EXPECT_EQ(0, std::memcmp(wide.data(), unpacked.data(), 2160000));
}

// Compresses one frame into buffers that are too small, then into one of exactly the stream's
// length, which must succeed. This fixes the limit to the word: a coder that demanded spare room
// would fail the last call.
TEST(KySdiCompress, CompressionStopsAtTheOutputCapacity)
{
    KySdi sdi;
    const SdTestFrame t = SdTestBuild(true, SdTestPattern(576));
    const int flags = CzFull | Cz625 | Cz16;
    const std::vector<uint8_t> input = CzForm(t.m_Symbols, Cz16);
    const std::vector<unsigned int> stream = CzCompress(sdi, input, flags, flags | CzCompressed);
    for (size_t capacity : {stream.size() - 1, stream.size() / 3, size_t{1}})
    {
        SCOPED_TRACE(capacity);
        // capacity counts words. The four extra words are not included in the size passed, so a
        // changed pattern there means the coder wrote past its limit before giving up.
        std::vector<unsigned int> out(capacity + 4, 0xEEEEEEEE);
        int in = static_cast<int>(input.size()), size = static_cast<int>(capacity * 4);
        EXPECT_EQ(NURVO_E_OUTBUF_TOO_SMALL, sdi.ConvertFrame(reinterpret_cast<const unsigned int*>(input.data()), in,
                                                             flags, out.data(), size, flags | CzCompressed));
        for (size_t i = capacity; i < out.size(); i++)
            EXPECT_EQ(0xEEEEEEEEu, out[i]) << i;
    }
    int in = static_cast<int>(input.size()), size = static_cast<int>(stream.size() * 4);
    std::vector<unsigned int> out(stream.size());
    EXPECT_EQ(NURVO_OK, sdi.ConvertFrame(reinterpret_cast<const unsigned int*>(input.data()), in, flags, out.data(),
                                         size, flags | CzCompressed));
    EXPECT_EQ(stream, out);
}

// Two inputs that differ just in the six bits above each 10-bit value must give identical streams.
TEST(KySdiCompress, SixteenBitInputIsTakenAsTenBitValues)
{
    KySdi sdi;
    const SdTestFrame t = SdTestBuild(true, SdTestPattern(576));
    std::vector<uint16_t> noisy(t.m_Symbols);
    // The multiplier varies the upper bits from symbol to symbol: symbol 1 gets 0x9C00 and symbol
    // 2 gets 0x3C00. The low ten bits stay as they were.
    for (size_t i = 0; i < noisy.size(); i++)
        noisy[i] = static_cast<uint16_t>(noisy[i] | ((i * 0x9E37) & 0xFC00));
    const int flags = CzFull | Cz625 | Cz16;
    EXPECT_EQ(CzCompress(sdi, SdTestTo16(t.m_Symbols), flags, flags | CzCompressed),
              CzCompress(sdi, SdTestTo16(noisy), flags, flags | CzCompressed));
}

// An active-video input holds only its active lines: it codes the same
// stream as the full frame, and reads nothing past its own end.
TEST(KySdiCompress, ActiveVideoInputCodesItsOwnLines)
{
    KySdi sdi;
    for (bool is625 : {true, false})
    {
        SCOPED_TRACE(is625);
        const SdTestFrame t = SdTestBuild(is625, SdTestPattern(SdTestRasterOf(is625).m_ActiveLines));
        const int lines = is625 ? Cz625 : Cz525;
        for (int form : {Cz8, Cz16, Cz10})
        {
            SCOPED_TRACE(form);
            const std::vector<uint8_t> active = CzForm(SdTestActiveOnly(t), form);
            // The reference stream comes from the full frame, with the same form on both sides
            // because ConvertFrame rejects a compression that changes the form.
            const std::vector<unsigned int> fromFull =
                CzCompress(sdi, CzForm(t.m_Symbols, form), CzFull | lines | form, CzActive | lines | form | CzCompressed);
            // An exact heap copy of the active frame.
            std::unique_ptr<uint8_t[]> exact(new uint8_t[active.size()]);
            std::memcpy(exact.get(), active.data(), active.size());
            std::vector<unsigned int> stream(2160000 / 4);
            int in = static_cast<int>(active.size()), size = static_cast<int>(stream.size() * 4);
            ASSERT_EQ(NURVO_OK, sdi.ConvertFrame(reinterpret_cast<const unsigned int*>(exact.get()), in,
                                                 CzActive | lines | form, stream.data(), size,
                                                 CzActive | lines | form | CzCompressed));
            stream.resize(static_cast<size_t>(size) / 4);
            // Comparing the vectors checks length and contents together, after the resize has
            // dropped the unused words.
            EXPECT_EQ(fromFull, stream);
        }
    }
}

} // namespace
