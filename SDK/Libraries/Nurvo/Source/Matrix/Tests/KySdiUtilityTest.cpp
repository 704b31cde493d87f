// The SD-SDI frame utility on frames built by hand: frame sizes, the
// frame-sync check, the ancillary-packet walk and what it may read, audio,
// black frames, the 10-bit and 16-bit conversions and the symbol pointers.
#include "Nurvo.h"
#include "Matrix/KySdiSymbolPtr.h"
#include "Matrix/KySdiUtility.h"
#include "SdSdiTestFrame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// Checks KySdiUtility and the symbol pointers against frames whose contents and sizes are known to
// the symbol. Most tests build a frame, pack it into an exactly sized heap copy, parse it and then
// ask for packets, picture or audio; ParseFrame must come first, as the later calls answer from
// its result. Damaged frames and hand-made table entries probe the limits, with the error code
// showing which check answered. Sizes and masks are passed in and overwritten by the calls, so the
// loops set them again for each case.
constexpr int UtFull = 0x01, UtActive = 0x02, UtCompressed = 0x04, Ut625 = 0x08, Ut525 = 0x10, Ut8 = 0x20,
              Ut10 = 0x40, Ut16 = 0x80;

// A heap copy of exactly the bytes, so that the sanitizers see any read past
// them.
struct UtExact
{
    explicit UtExact(const std::vector<uint8_t>& bytes) : m_Size(static_cast<int>(bytes.size()))
    {
        // Rounded up to whole words, as the library takes word pointers: 1126125 bytes become
        // 281532 words. Up to three bytes after the input stay uninitialised.
        m_pData.reset(new unsigned int[(bytes.size() + 3) / 4]);
        std::memcpy(m_pData.get(), bytes.data(), bytes.size());
    }
    // Only the first size bytes are meant; the rest of the last word is never
    // handed out as part of the input.
    const unsigned int* Words() const { return m_pData.get(); }
    std::unique_ptr<unsigned int[]> m_pData;
    // In bytes, not in the words of the array.
    int m_Size;
};

// The sizes follow from the raster. A full 625-line frame has 625 * 1728 = 1080000 symbols; an
// active one keeps 576 lines of SAV plus picture, 576 * 1444 = 831744.
TEST(KySdiUtility, FrameSizesOfEveryFormat)
{
    const struct
    {
        int m_Flags;
        // One byte per symbol in 8 bits, two in 16. Ten bits take 10/8 bytes, rounded up to a
        // whole word: 900900 symbols give 1126125, reported as 1126128. Without a form flag the
        // size is that of 10 bits, with both line flags 625 wins, and without a line flag the
        // result is negative.
        int m_Bytes;
    } cases[] = {
        {UtFull | Ut625 | Ut8, 1080000},    {UtActive | Ut625 | Ut8, 831744},   {UtFull | Ut525 | Ut8, 900900},
        {UtActive | Ut525 | Ut8, 703228},   {UtFull | Ut625 | Ut16, 2160000},   {UtActive | Ut625 | Ut16, 1663488},
        {UtFull | Ut525 | Ut16, 1801800},   {UtActive | Ut525 | Ut16, 1406456}, {UtFull | Ut625 | Ut10, 1350000},
        {UtActive | Ut625 | Ut10, 1039680}, {UtFull | Ut525 | Ut10, 1126128},  {UtActive | Ut525 | Ut10, 879036},
        {0x11, 1126128},                    {Ut625 | Ut525 | Ut8 | UtFull, 1080000},
        {UtFull, -1},                       {UtFull | Ut16, -2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.m_Bytes, KySdiUtility::GetFrameSizeBytes(c.m_Flags)) << std::hex << c.m_Flags;
}

// Starts from a frame that passes in 8 and 10 bits, then changes the size, the pointer, the flags
// and single symbols to see each refused with its own code.
TEST(KySdiUtility, FrameSyncWantsTheFourTimingReferences)
{
    const SdTestFrame t = SdTestBuild(true, SdTestPattern(576));
    const std::vector<uint8_t> ten = SdTestPack10(t.m_Symbols);
    const std::vector<uint8_t> eight = SdTestTo8(t.m_Symbols);
    KySdiUtility utility(true);
    const int flags8 = UtFull | Ut625 | Ut8;
    const UtExact exact8(eight);
    EXPECT_EQ(NURVO_OK, utility.CheckFrameSync(exact8.Words(), exact8.m_Size, flags8));
    EXPECT_EQ(NURVO_OK, utility.CheckFrameSync(reinterpret_cast<const unsigned int*>(ten.data()),
                                               static_cast<int>(ten.size()), UtFull | Ut625 | Ut10));
    EXPECT_EQ(NURVO_E_INVALID_SIZE, utility.CheckFrameSync(exact8.Words(), exact8.m_Size - 1, flags8));
    EXPECT_EQ(NURVO_E_INVALID_BUF, utility.CheckFrameSync(nullptr, exact8.m_Size, flags8));
    // No line count: no frame size to hold the buffer to.
    EXPECT_EQ(NURVO_E_UNSUP_FORMAT, utility.CheckFrameSync(exact8.Words(), exact8.m_Size, UtFull | Ut8));
    // Each of the four references damaged in turn: line 1's EAV and SAV,
    // the last line's EAV and SAV (F, V and H bits, then the preamble).
    const size_t last = 624 * 1728;
    const struct
    {
        // Index into the 8-bit frame, where a symbol is a byte. Within a line the EAV starts at 0
        // and the SAV at 284, and the fourth symbol of each holds the F, V and H bits.
        size_t m_Symbol;
        uint8_t m_Value;
    } damages[] = {{3, 0x80 | 0x40 | 0x10}, {284 + 3, 0x80 | 0x10}, {last + 3, 0x80 | 0x10}, {last + 284 + 3, 0x80 | 0x40},
                   {0, 0xFE},               {last + 1, 0x01}};
    for (const auto& d : damages)
    {
        // A fresh copy for each case, so that one damaged symbol alone has to be enough for the
        // refusal.
        std::vector<uint8_t> bad = eight;
        bad[d.m_Symbol] = d.m_Value;
        const UtExact exact(bad);
        EXPECT_EQ(NURVO_E_OUT_OF_SYNC, utility.CheckFrameSync(exact.Words(), exact.m_Size, flags8)) << d.m_Symbol;
    }
    // An active-video frame starts with the SAV of its first line.
    const UtExact active(SdTestTo8(SdTestActiveOnly(t)));
    EXPECT_EQ(NURVO_OK, utility.CheckFrameSync(active.Words(), active.m_Size, UtActive | Ut625 | Ut8));
}

// Runs a table of flags, options and sizes against one 525-line frame in three forms, then checks
// what stays readable after a parse and after a failed one.
TEST(KySdiUtility, ParseRefusesFormatsOptionsAndSizes)
{
    const SdTestFrame t = SdTestBuild(false, SdTestPattern(487));
    const UtExact eight(SdTestTo8(t.m_Symbols));
    const UtExact ten(SdTestPack10(t.m_Symbols));
    const UtExact wide(SdTestTo16(t.m_Symbols));
    KySdiUtility utility(true);
    KySdiTocEntry* toc = nullptr;
    int entries = -1;
    const struct
    {
        const UtExact* m_Frame;
        // Added to the size that is claimed, not to the buffer. The deltas are zero or negative,
        // so the claim stays inside the data. A claim of one byte less still covers all symbols of
        // the 10-bit frame, yet it is refused because the padded size is wanted.
        int m_SizeDelta, m_Flags, m_Options;
        NURVO_RESULT m_Expected;
    } cases[] = {
        {&eight, 0, UtFull | Ut525 | Ut8, 1, NURVO_OK},
        {&eight, 0, UtFull | Ut525 | Ut8, 3, NURVO_E_NOT_SUPPORTED},
        {&wide, 0, UtFull | Ut525 | Ut16, 1, NURVO_E_UNSUP_FORMAT},
        {&ten, 0, UtActive | Ut525 | Ut10, 1, NURVO_E_UNSUP_FORMAT},
        {&ten, 0, UtFull | Ut525 | Ut10 | UtCompressed, 1, NURVO_E_UNSUP_FORMAT},
        {&ten, -1, UtFull | Ut525 | Ut10, 3, NURVO_E_INVALID_SIZE},
        {&ten, 0, UtFull | Ut10, 3, NURVO_E_INVALID_SIZE},
        {&ten, -4, UtFull | Ut525 | Ut10, 3, NURVO_E_INVALID_SIZE},
        {&ten, 0, UtFull | Ut525 | Ut10, 3, NURVO_OK},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << std::hex << c.m_Flags << " options " << c.m_Options << " delta "
                                        << std::dec << c.m_SizeDelta);
        // A 10-bit frame without a line count fails here as a wrong size, while the sync check
        // calls the same lack an unsupported format.
        EXPECT_EQ(c.m_Expected,
                  utility.ParseFrame(c.m_Frame->Words(), c.m_Frame->m_Size + c.m_SizeDelta, c.m_Flags, c.m_Options,
                                     toc, entries));
    }
    // 8-bit frames list active lines only.
    ASSERT_EQ(NURVO_OK, utility.ParseFrame(eight.Words(), eight.m_Size, UtFull | Ut525 | Ut8, 1, toc, entries));
    // One entry for each active line of the 525-line raster.
    EXPECT_EQ(487, entries);
    // An 8-bit parse lists no packets, so the answer is that there is no such data, even though no
    // buffer is given.
    EXPECT_EQ(NURVO_E_NO_SUCH_DATA, utility.GetAudio(SdTestAudioDid, entries, nullptr, entries));
    EXPECT_EQ(NURVO_E_INVALID_BUF, utility.ParseFrame(nullptr, ten.m_Size, UtFull | Ut525 | Ut10, 3, toc, entries));
    // The refused parse just before has also dropped the earlier table: a failed ParseFrame leaves
    // no frame behind.
    EXPECT_EQ(NURVO_E_NO_FRAME, utility.GetTableOfContents(toc, entries));
}

// One line's HANC of the frame replaced by the packets given, placed at the
// symbols given.
struct UtPlaced
{
    // Counted from the first symbol of the EAV, so the first place for a packet is 4.
    int m_At;
    std::vector<uint16_t> m_Packet;
};

// Built on first use and shared by the tests; whoever wants to change symbols copies it first.
const SdTestFrame& UtFrame625()
{
    static const SdTestFrame frame = SdTestBuild(true, SdTestPattern(576));
    return frame;
}

std::vector<uint16_t> UtFrameWithHanc(int line, const std::vector<UtPlaced>& packets)
{
    // A copy, so the shared frame keeps its own packets.
    SdTestFrame t = UtFrame625();
    // Lines are numbered from 1 and hold 1728 symbols each.
    uint16_t* s = t.m_Symbols.data() + static_cast<size_t>(line - 1) * 1728;
    // Overwrites everything between EAV and SAV with blanking levels, 512 at even symbols and 64
    // at odd ones, so that no packet from the built frame is left on the line.
    for (int i = 4; i < 284; i++)
        s[i] = (i % 2) == 0 ? 512 : 64;
    // Packets are written in the order given and are cut at the end of the line, not at the SAV.
    // One that is too long would overwrite the SAV, so the cases shorten theirs.
    for (const UtPlaced& p : packets)
        for (size_t i = 0; i < p.m_Packet.size() && p.m_At + i < 1728; i++)
            s[p.m_At + i] = p.m_Packet[i];
    return t.m_Symbols;
}

// Packets of the line, as (start symbol, data count).
std::vector<std::pair<int, int>> UtPacketsOf(KySdiUtility& utility, const UtExact& frame, int line, int type)
{
    KySdiTocEntry* toc = nullptr;
    int entries = 0;
    // Options 2 lists packets without active lines. The check is not fatal because the function
    // returns a value; after a failed parse the loop works with whatever count is there.
    EXPECT_EQ(NURVO_OK, utility.ParseFrame(frame.Words(), frame.m_Size, UtFull | Ut625 | Ut10, 2, toc, entries));
    std::vector<std::pair<int, int>> found;
    for (int i = 0; i < entries; i++)
        if (toc[i].m_Line == line && toc[i].m_EntryType == type)
            found.emplace_back(toc[i].m_StartSymbol, toc[i].m_DataCount);
    return found;
}

// The walk starts right after the EAV and goes on as long as a packet begins where the last one
// ended. Each case places packets around one of the limits and lists those that must be found.
TEST(KySdiUtility, PacketsAreTakenOnlyWholeInsideTheirArea)
{
    // The finished packet is seven words longer than its data. Ten data words make 17, so a packet
    // at 4 ends at 20 and the next must start at 21. With 133 data words it is 140 long, and two
    // of them fill 4 to 283.
    auto packet = [](int dataCount) {
        return SdTestPacket(0x50, 0x01, std::vector<uint16_t>(static_cast<size_t>(dataCount), 0x200));
    };
    const std::vector<uint16_t> small = packet(10);
    // A header whose data count (255) runs past SAV.
    std::vector<uint16_t> header(small.begin(), small.begin() + 6);
    // SdTestAnc8 makes the count word, so the header is well formed and only its claim is too
    // large: from 144 it would end far behind the SAV at 284.
    header[5] = SdTestAnc8(255);
    const int line = 600;
    const struct
    {
        const char* m_Name;
        std::vector<UtPlaced> m_Packets;
        std::vector<std::pair<int, int>> m_Expected;
    } cases[] = {
        {"back to back", {{4, small}, {21, small}}, {{4, 10}, {21, 10}}},
        {"after a gap", {{4, small}, {22, small}}, {{4, 10}}},
        {"not from the start", {{5, small}}, {}},
        {"two ending at SAV", {{4, packet(133)}, {144, packet(133)}}, {{4, 133}, {144, 133}}},
        {"the second one past SAV",
         {{4, packet(133)}, {144, [&] {
              // The count still says 134, which needs 141 words, but just 140 are written. The SAV
              // at 284 stays whole, so the refusal comes from the count alone.
              std::vector<uint16_t> p = packet(134);
              p.resize(140);
              return p;
          }()}},
         {{4, 133}}},
        {"data count past SAV", {{4, packet(133)}, {144, header}}, {{4, 133}}},
        {"header across SAV",
         {{4, packet(133)}, {144, packet(128)}, {279, std::vector<uint16_t>(small.begin(), small.begin() + 5)}},
         {{4, 133}, {144, 128}}},
    };
    KySdiUtility utility(true);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        // Packed and copied to its exact size for each case, so a walk that leaves the frame is
        // seen by the sanitizers.
        const UtExact frame(SdTestPack10(UtFrameWithHanc(line, c.m_Packets)));
        EXPECT_EQ(c.m_Expected, UtPacketsOf(utility, frame, line, 2));
    }

    // The frame's last line, a blanking line: six packets back to back fill
    // its active part; with the last one a word longer, that one runs past
    // the frame's end (an exact heap copy) and is not taken.
    for (int lastCount : {233, 234})
    {
        SCOPED_TRACE(lastCount);
        SdTestFrame t = UtFrame625();
        uint16_t* s = t.m_Symbols.data() + static_cast<size_t>(624) * 1728;
        for (int k = 0; k < 6; k++)
        {
            // 233 data words make 240 symbols, and six of those from symbol 288 end at 1728, the
            // last symbol of the frame.
            std::vector<uint16_t> p = packet(233);
            // Only the count word changes. The sixth packet then claims 241 words where 240 are
            // left.
            p[5] = SdTestAnc8(k == 5 ? lastCount : 233);
            std::copy(p.begin(), p.end(), s + 288 + 240 * k);
        }
        const UtExact frame(SdTestPack10(t.m_Symbols));
        EXPECT_EQ(lastCount == 233 ? 6u : 5u, UtPacketsOf(utility, frame, 625, 3).size());
    }
}

// The entries are filled in by hand instead of taken from the table, so the calls have to check
// line, start and count themselves before reading.
TEST(KySdiUtility, EntriesAreReadOnlyInsideTheirLine)
{
    const SdTestFrame t = SdTestBuild(true, SdTestPattern(576));
    const UtExact frame(SdTestPack10(t.m_Symbols));
    KySdiUtility utility(true);
    unsigned short words[2048];
    int size = 2048;
    KySdiTocEntry entry;
    entry.m_EntryType = 1;
    // Before the first parse there is no frame an entry could refer to.
    EXPECT_EQ(NURVO_E_NO_FRAME, utility.GetActiveVideo(entry, words, size));
    KySdiTocEntry* toc = nullptr;
    int entries = 0;
    ASSERT_EQ(NURVO_OK, utility.ParseFrame(frame.Words(), frame.m_Size, UtFull | Ut625 | Ut10, 3, toc, entries));
    const struct
    {
        // Start and count are in symbols, and a line ends at 1728: 289 + 1440 is one too many, and
        // so is 1700 + 100. The count 4098 also passes the end of the line, but it needs 2049
        // words where 2048 fit, and the size error shows that capacity is judged first.
        int m_Type, m_Line, m_Start, m_Count;
        NURVO_RESULT m_Expected;
    } cases[] = {
        {1, 23, 288, 1440, NURVO_OK},
        {1, 626, 288, 1440, NURVO_E_INVALID_ARG},
        {1, 0, 288, 1440, NURVO_E_INVALID_ARG},
        {1, 625, 289, 1440, NURVO_E_INVALID_ARG},
        {1, 625, -2, 1440, NURVO_E_INVALID_ARG},
        {1, 23, 288, 2048 * 2 + 2, NURVO_E_INVALID_SIZE},
        {2, 625, 1700, 100, NURVO_E_INVALID_ARG},
        {3, 625, 4, 300, NURVO_OK},
        {2, 625, 4, -5, NURVO_E_INVALID_ARG},
        {4, 625, 4, 4, NURVO_E_INVALID_TYPE},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.m_Type << " line " << c.m_Line << " at " << c.m_Start);
        KySdiTocEntry e;
        e.m_EntryType = c.m_Type;
        e.m_Line = c.m_Line;
        e.m_Field = 1;
        e.m_StartSymbol = c.m_Start;
        e.m_SymbolCount = c.m_Count;
        size = 2048;
        // Active lines and packets have separate readers; type 4 goes to the packet reader, which
        // does not know it.
        EXPECT_EQ(c.m_Expected, c.m_Type == 1 ? utility.GetActiveVideo(e, words, size)
                                              : utility.GetAncillaryData(e, words, size));
    }
}

// Asks the same parsed frame for several channel masks and rebuilds the expected sequence from the
// sample generator, leaving out the sample marked invalid.
TEST(KySdiUtility, AudioOfTheChannelsAskedForInWholeSamples)
{
    // Sample 7 of channel 0 is marked invalid.
    const SdTestFrame t = SdTestBuild(false, SdTestPattern(487), 7);
    const UtExact frame(SdTestPack10(t.m_Symbols));
    KySdiUtility utility(true);
    KySdiTocEntry* toc = nullptr;
    int entries = 0;
    ASSERT_EQ(NURVO_OK, utility.ParseFrame(frame.Words(), frame.m_Size, UtFull | Ut525 | Ut10, 2, toc, entries));
    std::vector<short> samples(8000);
    const struct
    {
        int m_Mask;
        std::vector<int> m_Channels;
    } cases[] = {{0x5, {0, 2}}, {0x2, {1}}, {0xF, {0, 1, 2, 3}}, {0x8, {3}}, {0x0, {}}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_Mask);
        // A copy, because the call replaces the mask with the channels it found.
        int mask = c.m_Mask;
        int size = static_cast<int>(samples.size());
        ASSERT_EQ(NURVO_OK, utility.GetAudio(SdTestAudioDid, mask, samples.data(), size));
        int expectedMask = 0;
        size_t expectedCount = 0;
        for (int ch : c.m_Channels)
        {
            expectedMask |= 1 << ch;
            // The expected list of channel 0 is one shorter, as its invalid sample is not handed
            // out.
            expectedCount += t.m_Expected[ch].size();
        }
        EXPECT_EQ(expectedMask, mask);
        ASSERT_EQ(expectedCount, static_cast<size_t>(size));
        // Packet order: sample by sample, channel by channel.
        std::vector<short> expected;
        // The invalid sample leaves no gap. With mask 0xF, sample 7 gives three values instead of
        // four, and everything after it moves up by one.
        for (int j = 0; j < SdTestRasterOf(false).m_FrameSamples; j++)
            for (int ch : c.m_Channels)
                if (!(ch == 0 && j == 7))
                    expected.push_back(static_cast<short>(SdTestSample16(ch, j)));
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), samples.begin()));
    }
    // A full buffer says so after filling it.
    int mask = 0xF;
    // Room for ten samples of many: these are written, the size stays at 10, and the code says
    // there was more.
    int size = 10;
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, utility.GetAudio(SdTestAudioDid, mask, samples.data(), size));
    EXPECT_EQ(10, size);
    // Another group's DID: nothing.
    mask = 0xF;
    // Set again because the previous call left 10 in it.
    size = static_cast<int>(samples.size());
    EXPECT_EQ(NURVO_OK, utility.GetAudio(0x1FD, mask, samples.data(), size));
    EXPECT_EQ(0, size);
    EXPECT_EQ(0, mask);
}

// A packet whose data count is no multiple of three: its whole samples only.
TEST(KySdiUtility, AudioReadsWholeSamplesOfAPacket)
{
    // An audio sample takes three packet words.
    uint16_t first[3], second[3];
    SdTestAudioWords(0, 5000, false, first);
    SdTestAudioWords(0, 5001, false, second);
    // Five words hold one whole sample and two thirds of the next, which must not be read as a
    // sample.
    const std::vector<uint16_t> user = {first[0], first[1], first[2], second[0], second[1]};
    const UtExact frame(SdTestPack10(UtFrameWithHanc(600, {{4, SdTestPacket(0xFF, 0x01, user)}})));
    KySdiUtility utility(true);
    KySdiTocEntry* toc = nullptr;
    int entries = 0;
    ASSERT_EQ(NURVO_OK, utility.ParseFrame(frame.Words(), frame.m_Size, UtFull | Ut625 | Ut10, 2, toc, entries));
    std::vector<short> samples(4000);
    int mask = 0x1;
    int size = static_cast<int>(samples.size());
    ASSERT_EQ(NURVO_OK, utility.GetAudio(SdTestAudioDid, mask, samples.data(), size));
    ASSERT_EQ(1921, size);
    EXPECT_EQ(SdTestSample16(0, 5000), samples[1920]);
}

// Reads field 2 with different strides and capacities to pin down which combinations are refused
// and how many words are reported as used.
TEST(KySdiUtility, ActiveVideoOfAFieldWithStrides)
{
    const SdTestFrame t = SdTestBuild(true, SdTestPattern(576));
    const UtExact frame(SdTestPack10(t.m_Symbols));
    KySdiUtility utility(true);
    KySdiTocEntry* toc = nullptr;
    int entries = 0;
    std::vector<unsigned short> words(288 * 1000);
    int size = static_cast<int>(words.size());
    ASSERT_EQ(NURVO_OK, utility.ParseFrame(frame.Words(), frame.m_Size, UtFull | Ut625 | Ut10, 2, toc, entries));
    // The parse before this listed packets only, so there are no active lines to copy.
    EXPECT_EQ(NURVO_E_NO_SUCH_DATA, utility.GetActiveVideo(words.data(), size, 1, -1));
    ASSERT_EQ(NURVO_OK, utility.ParseFrame(frame.Words(), frame.m_Size, UtFull | Ut625 | Ut10, 1, toc, entries));
    const struct
    {
        // Both in words. Stride -1 packs the 288 rows at 720 words each, and stride 0 is accepted
        // with nothing counted as used.
        int m_Capacity, m_Stride;
        NURVO_RESULT m_Expected;
        // The number of rows times the stride, so the unused tail of the last row counts as well:
        // 288 * 1000.
        int m_Used;
    } cases[] = {
        {288 * 720, -1, NURVO_OK, 288 * 720},
        {288 * 720 - 1, -1, NURVO_E_INVALID_SIZE, 0},
        {287 * 1000 + 720, 1000, NURVO_E_INVALID_BUF, 0},   // the last stride runs past the buffer
        {288 * 1000, 1000, NURVO_OK, 288 * 1000},
        {287 * 1000 + 719, 1000, NURVO_E_INVALID_SIZE, 0},
        {289 * 720, 0, NURVO_OK, 0},
        {289 * 720, -2, NURVO_E_INVALID_ARG, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.m_Capacity << " stride " << c.m_Stride);
        size = c.m_Capacity;
        // With stride 1000 the last row begins at 287000. One word short of that row is a size
        // error; a whole row without the rest of its stride is a buffer error.
        EXPECT_EQ(c.m_Expected, utility.GetActiveVideo(words.data(), size, 2, c.m_Stride));
        if (c.m_Expected == NURVO_OK)
        {
            EXPECT_EQ(c.m_Used, size);
        }
    }
    // Field 2's first line is picture row 1.
    size = static_cast<int>(words.size());
    ASSERT_EQ(NURVO_OK, utility.GetActiveVideo(words.data(), size, 2, -1));
    const std::vector<uint8_t> picture = SdTestPattern(576);
    EXPECT_EQ(0, std::memcmp(picture.data() + 1440, words.data(), 1440));
    // The next row of the field is picture row 3, since the fields alternate; in the packed output
    // it follows after 720 words.
    EXPECT_EQ(0, std::memcmp(picture.data() + 3 * 1440, words.data() + 720, 1440));
}

// KySdi makes the frame, KySdiUtility checks its sync, and the built frame with everything but the
// timing references blanked gives the expected bytes.
TEST(KySdiUtility, BlackFramesInEightAndTenBits)
{
    KySdi sdi;
    KySdiUtility utility(true);
    const struct
    {
        int m_Flags;
        // The bytes of the symbols alone. For 525 lines in 10 bits that is three less than the
        // buffer that has to be provided.
        int m_Written;
    } cases[] = {{UtFull | Ut625 | Ut10, 1350000},
                 {UtFull | Ut525 | Ut10, 1126125},
                 {UtFull | Ut625 | Ut8, 1080000},
                 {UtFull | Ut525 | Ut8, 900900}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_Flags);
        const bool is625 = (c.m_Flags & Ut625) != 0;
        const int frameBytes = KySdiUtility::GetFrameSizeBytes(c.m_Flags);
        // A filler that is not blanking, so words left unwritten fail the comparison, which also
        // covers the padding.
        std::vector<unsigned int> frame(static_cast<size_t>(frameBytes) / 4, 0xDEADBEEF);
        // One byte below the frame size, to be refused although for 525 lines the symbols would
        // still fit.
        int size = frameBytes - 1;
        EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, sdi.CreateBlackFrame(frame.data(), size, c.m_Flags));
        size = frameBytes;
        ASSERT_EQ(NURVO_OK, sdi.CreateBlackFrame(frame.data(), size, c.m_Flags));
        EXPECT_EQ(c.m_Written, size);
        EXPECT_EQ(NURVO_OK, utility.CheckFrameSync(frame.data(), frameBytes, c.m_Flags));
        // The hand-built frame without packets, audio or picture: blanking.
        const SdTestRaster& r = SdTestRasterOf(is625);
        // The zero picture is a placeholder; the loop below writes blanking over it.
        SdTestFrame black = SdTestBuild(is625, std::vector<uint8_t>(static_cast<size_t>(r.m_ActiveLines) * 1440));
        // Symbols 0 to 3 and the four from m_Sav are left alone, because the timing references
        // differ from line to line.
        for (int line = 1; line <= r.m_Lines; line++)
            for (int i = 4; i < r.m_LineSymbols; i++)
                if (i < r.m_Sav || i >= r.m_Sav + 4)
                    black.m_Symbols[static_cast<size_t>(line - 1) * r.m_LineSymbols + i] = (i % 2) == 0 ? 512 : 64;
        const std::vector<uint8_t> expected =
            (c.m_Flags & Ut8) != 0 ? SdTestTo8(black.m_Symbols) : SdTestPack10(black.m_Symbols);
        ASSERT_EQ(static_cast<size_t>(frameBytes), expected.size());
        EXPECT_EQ(0, std::memcmp(expected.data(), frame.data(), expected.size()));
    }
    // Larger than any frame size in the table above, so the refusals below are about the format
    // and not about room.
    std::vector<unsigned int> frame(600000);
    int size = 2400000;
    EXPECT_EQ(NURVO_E_UNSUP_FORMAT, sdi.CreateBlackFrame(frame.data(), size, UtFull | Ut625 | Ut16));
    EXPECT_EQ(NURVO_E_UNSUP_FORMAT, sdi.CreateBlackFrame(frame.data(), size, UtActive | Ut625 | Ut10));
    EXPECT_EQ(NURVO_E_UNSUP_FORMAT, sdi.CreateBlackFrame(frame.data(), size, UtFull | Ut625 | Ut10 | UtCompressed));
    EXPECT_EQ(NURVO_E_UNSUP_FORMAT, sdi.CreateBlackFrame(frame.data(), size, UtFull | Ut10));
    EXPECT_EQ(NURVO_E_INVALID_BUF, sdi.CreateBlackFrame(nullptr, size, UtFull | Ut625 | Ut10));
}

// Converts the same symbols in both directions from exactly sized inputs, with filler behind each
// output to show writes past its end.
TEST(KySdiUtility, TenAndSixteenBitConversionsReadOnlyTheirInput)
{
    const SdTestFrame t = SdTestBuild(false, SdTestPattern(487));
    const std::vector<uint8_t> ten = SdTestPack10(t.m_Symbols);
    const std::vector<uint8_t> wide = SdTestTo16(t.m_Symbols);
    const int flags = UtFull | Ut525 | Ut10;
    // Exactly the symbols' bytes (1,126,125), in a heap copy of that size.
    const UtExact exact(std::vector<uint8_t>(ten.begin(), ten.begin() + 1126125));
    std::vector<unsigned short> out(wide.size() / 2 + 4, 0xEEEE);
    int bytes = 0;
    ASSERT_EQ(NURVO_OK, KySdiUtility::ConvertSdi10ToUInt16(exact.Words(), exact.m_Size, flags, out.data(), bytes));
    // Two bytes for each of the 900900 symbols.
    EXPECT_EQ(1801800, bytes);
    EXPECT_EQ(0, std::memcmp(wide.data(), out.data(), wide.size()));
    EXPECT_EQ(0xEEEE, out[wide.size() / 2]);
    EXPECT_EQ(NURVO_E_INVALID_SIZE,
              KySdiUtility::ConvertSdi10ToUInt16(exact.Words(), exact.m_Size - 1, flags, out.data(), bytes));
    EXPECT_EQ(NURVO_E_UNSUP_FORMAT,
              KySdiUtility::ConvertSdi10ToUInt16(exact.Words(), exact.m_Size, UtFull | Ut10, out.data(), bytes));

    const UtExact exactWide(wide);
    // One word more than the padded frame, as the guard checked below.
    std::vector<unsigned int> packed(ten.size() / 4 + 1, 0xEEEEEEEE);
    ASSERT_EQ(NURVO_OK, KySdiUtility::ConvertSdiUInt16To10(reinterpret_cast<const unsigned short*>(exactWide.Words()),
                                                           exactWide.m_Size, flags, packed.data(), bytes));
    EXPECT_EQ(1126125, bytes);
    // Compares the padded length, so the three bytes after the reported 1126125 must match too.
    EXPECT_EQ(0, std::memcmp(ten.data(), packed.data(), ten.size()));
    EXPECT_EQ(0xEEEEEEEE, packed[ten.size() / 4]);
    EXPECT_EQ(NURVO_E_INVALID_SIZE,
              KySdiUtility::ConvertSdiUInt16To10(reinterpret_cast<const unsigned short*>(exactWide.Words()),
                                                 exactWide.m_Size - 1, flags, packed.data(), bytes));

    // The upper 8 bits of sixteen symbols at a time.
    unsigned short eight[8];
    int size = 8;
    ASSERT_EQ(NURVO_OK, KySdiUtility::ConvertTwo10bTo16b(exact.Words(), 16, eight, size));
    EXPECT_EQ(8, size);
    // The first symbol of a pair goes to the low byte and the second to the high byte. The frame
    // opens with 0x3FF and 0x000, so the first word is 0x00FF.
    for (int i = 0; i < 8; i++)
        EXPECT_EQ((t.m_Symbols[2 * i] >> 2) | (t.m_Symbols[2 * i + 1] >> 2) << 8, eight[i]) << i;
    size = 7;
    EXPECT_EQ(NURVO_E_INVALID_SIZE, KySdiUtility::ConvertTwo10bTo16b(exact.Words(), 16, eight, size));
    size = 8;
    // Twelve symbols need no more than six words, so here it is the symbol count that is refused.
    EXPECT_EQ(NURVO_E_INVALID_SIZE, KySdiUtility::ConvertTwo10bTo16b(exact.Words(), 12, eight, size));
}

// Writes one symbol into a patterned buffer at eight successive indices, reads it back and, for
// the packed forms, compares every bit of the buffer.
TEST(KySdiSymbolPtr, SymbolsInEveryFormChangeOnlyTheirBits)
{
    const struct
    {
        // The offset is in bits from the start of the buffer, so a packed symbol need not begin on
        // a byte.
        int m_Bits, m_Flags, m_Offset;
    } cases[] = {{10, 0, 0}, {10, 0, 3}, {10, 0, 7}, {10, KySdiSymbolPtr::MsbFirst, 0},
                 {10, KySdiSymbolPtr::MsbFirst, 5}, {16, 0, 0}, {8, 0, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.m_Bits << " bits, flags " << c.m_Flags << " offset " << c.m_Offset);
        for (int index = 0; index < 8; index++)
        {
            uint8_t before[32];
            // The bytes differ from one another, so a symbol written to the wrong place is
            // unlikely to go unnoticed.
            for (int i = 0; i < 32; i++)
                before[i] = static_cast<uint8_t>(0xA5 ^ (i * 37));
            uint8_t after[32];
            std::memcpy(after, before, 32);
            KySdiSymbolPtr ptr(after, 16, c.m_Bits, c.m_Flags, c.m_Offset);
            ptr.SetIndex(index);
            // A different value for each index; it stays below 0x400 and so fits into 10 bits.
            const uint16_t value = static_cast<uint16_t>(0x2B7 ^ (index * 0x55));
            // Position 1 counts from the index just set, so this writes symbol index + 1.
            ptr.Set16bSymbol(1, value);
            // The same symbol reads back (8-bit: its upper 8 bits).
            EXPECT_EQ(c.m_Bits == 8 ? (value & 0x3FC) : value, ptr.Get16bSymbol(1));
            int changed = 0;
            for (int i = 0; i < 32; i++)
                changed += __builtin_popcount(before[i] ^ after[i]);
            // An upper limit, not an equality, because some of the new bits may already have had
            // their value.
            EXPECT_LE(changed, c.m_Bits);
            if (c.m_Bits != 10)
                continue;
            // In the packed forms the 10 bits of the symbol hold the value and
            // every other bit is unchanged.
            const bool msb = (c.m_Flags & KySdiSymbolPtr::MsbFirst) != 0;
            // With offset 3 and index 0 the symbol takes bits 13 to 22 of the buffer.
            const int first = c.m_Offset + 10 * (index + 1);
            int mismatch = 0;
            for (int k = 0; k < 256; k++)
            {
                const int byte = k / 8;
                // Bit k is counted from the low end of each byte, or from the high end when the
                // most significant bit comes first.
                const int bit = msb ? 7 - k % 8 : k % 8;
                if (k >= first && k < first + 10)
                {
                    // Most significant first means the first bit of the symbol is its bit 9;
                    // otherwise it is bit 0.
                    const int symbolBit = msb ? 9 - (k - first) : k - first;
                    mismatch += ((after[byte] >> bit) & 1) != ((value >> symbolBit) & 1);
                }
                else
                    mismatch += ((before[byte] ^ after[byte]) >> bit) & 1;
            }
            EXPECT_EQ(0, mismatch);
        }
    }
    // A symbol pointer reads an 8-bit byte as its upper bits.
    uint8_t bytes[4] = {0xFF, 0x00, 0x00, 0xB6};
    // Each byte is shifted up by two, so 0xB6 reads as 0x2D8 and 0xFF as 0x3FC, with the two low
    // bits zero.
    KySdiSymbolPtr eight(bytes, 4, 8);
    EXPECT_EQ(0x3FC, eight.Get16bSymbol(0));
    EXPECT_EQ(0x2D8, eight.Get16bSymbol(3));
}

// The words hold their own index, so each value read shows which word the layout picked.
TEST(KySdiSymbolPtr16bBase, StreamsOfTheThreeLayouts)
{
    uint16_t words[12];
    for (int i = 0; i < 12; i++)
        words[i] = static_cast<uint16_t>(i);
    // In this layout neighbouring symbols are two words apart: from words + 1, symbol 2 is word 5.
    // Index and NumLeft count symbols, so two steps leave four of six.
    KySdiSymbolPtr16bBase<SdiSymbolPropHD> hd(words + 1, 6);
    EXPECT_EQ(-1, hd.m_LastValue);
    EXPECT_EQ(0, hd.m_StartIdx);
    EXPECT_EQ(1, hd[0]);
    EXPECT_EQ(5, hd[2]);
    hd += 2;
    EXPECT_EQ(2, hd.Index());
    EXPECT_EQ(4, hd.NumLeft());
    EXPECT_EQ(5, *hd);
    KySdiSymbolPtr16bBase<SdiSymbolPropSD> sd(words, 12);
    ++sd;
    EXPECT_EQ(1, *sd);
    EXPECT_EQ(11, sd.NumLeft());
    // Here symbols follow each other word by word, as in the SD layout.
    KySdiSymbolPtr16bBase<SdiSymbolPropHDSplit> split(words, 12);
    EXPECT_EQ(3, split[3]);
    const KySdiSymbolPtr16bBase<SdiSymbolPropSD> none;
    EXPECT_EQ(nullptr, none.m_pStart);
    EXPECT_EQ(0, none.m_NumSymbols);
}

} // namespace
