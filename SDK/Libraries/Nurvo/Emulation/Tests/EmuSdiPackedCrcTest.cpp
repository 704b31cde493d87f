// HD line CRCs and receive checks straight from packed symbols, against
// the same on the words unpacked.
#include "Signals/EmuSdiPackedCrc.h"

#include "GuardedBuffer.h"
#include "Nurvo.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// Checks EmuSdiPackedCrc and EmuSdiPackedLineCheck, which work on 10-bit symbols still packed four
// to five bytes, against EmuSdiFrame, which works on one word per symbol. Lines of pseudo-random
// words get correct check words from FixLine, are packed into exactly sized buffers and go through
// the packed code. The results must equal the words FixLine wrote or the counts of CheckLine. The
// fixture caps the vector width before a test and puts the old cap back afterwards, and guarded
// copies of the same bytes catch reads outside the input.
struct RandomWords
{
    uint32_t m_State = 12345;
    uint16_t Next()
    {
        // A linear congruential step from a fixed seed, so each run sees the same words. The
        // result is taken from bits 12 to 21, because the lowest bits of such a generator repeat
        // after very short periods.
        m_State = m_State * 1103515245u + 12345u;
        return static_cast<uint16_t>((m_State >> 12) & 0x3FF);
    }
};

// The symbols packed into exactly the bytes they take.
std::vector<uint8_t> Packed(const uint16_t* words, int count)
{
    // The count must be a multiple of four, since the division drops a remainder: 12 symbols give
    // 15 bytes, but 14 would also give 15.
    std::vector<uint8_t> bytes(static_cast<size_t>(count) / 4 * 5);
    EmuSdiFrame::Pack10(words, count, bytes.data());
    return bytes;
}

} // namespace

// Each path the processor has in turn: the widest, 256-bit vectors, the
// table.
class EmuSdiPackedCrcWidePaths : public ::testing::TestWithParam<int>
{
protected:
    // CapWide hands back the cap it replaces. The cap is static state that outlives the test, so
    // without the restore in TearDown it would also limit tests that run later in the process.
    void SetUp() override { m_Before = EmuSdiPackedCrc::CapWide(GetParam()); }
    void TearDown() override { EmuSdiPackedCrc::CapWide(m_Before); }
    int m_Before = 512;
};

using EmuSdiPackedCrcPath = EmuSdiPackedCrcWidePaths;

TEST_P(EmuSdiPackedCrcPath, LineCrcsAreThoseOfTheWordsUnpacked)
{
    const MxFramePropsSdi base(KyVideoStandard{NURVO_VIDSTD_1080P50, 0});
    ASSERT_TRUE(base.IsValid());
    const int line = 600;
    ASSERT_TRUE(base.IsVideoLine(line));
    // The index of the first active word. The words before it are handed to LineCrcs unpacked, and
    // only those from here on are packed.
    const int activeStart = base.m_NumSymbolsEav + base.m_NumSymbolsHanc + base.m_NumSymbolsSav;
    RandomWords noise;
    // Around the wide steps of four and eight groups, and whole lines.
    for (int groups : {1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 100, 960, 963})
    {
        SCOPED_TRACE(groups);
        MxFramePropsSdi props = base;
        // A group is four symbols in five bytes, so 3 groups make 12 symbols and 15 bytes. Only
        // the active length changes; the start of the line keeps its layout.
        props.m_NumSymbolsVideo = 4 * groups;
        // Two links' lines of random words, their CRC words written.
        std::vector<uint16_t> links[2];
        for (std::vector<uint16_t>& words : links)
        {
            words.resize(static_cast<size_t>(activeStart + props.m_NumSymbolsVideo));
            for (uint16_t& word : words)
                word = noise.Next();
            EmuSdiFrame::FixLine(props, line, words.data());
        }
        // One link's active part alone, and the two links' groups
        // alternating, each in exactly its bytes.
        const std::vector<uint8_t> one = Packed(links[0].data() + activeStart, props.m_NumSymbolsVideo);
        // Group g of a link starts at byte 10 * g + 5 * link, so group 2 of the second link lies
        // at bytes 25 to 29.
        std::vector<uint8_t> both(static_cast<size_t>(groups) * 10);
        for (int link = 0; link < 2; ++link)
        {
            const std::vector<uint8_t> own = Packed(links[link].data() + activeStart, props.m_NumSymbolsVideo);
            for (int g = 0; g < groups; ++g)
                std::copy(own.begin() + 5 * g, own.begin() + 5 * g + 5, both.begin() + 10 * g + 5 * link);
        }
        uint16_t crcs[4];
        // The third argument is the distance in bytes from one group to the next, 5 for a link on
        // its own. The expected CRCs are words 12 to 15 of the line, where FixLine put them.
        EmuSdiPackedCrc::LineCrcs(one.data(), groups, 5, links[0].data(), crcs);
        EXPECT_EQ(std::vector<uint16_t>(crcs, crcs + 4), std::vector<uint16_t>(links[0].begin() + 12, links[0].begin() + 16));
        for (int link = 0; link < 2; ++link)
        {
            // With a distance of 10 the groups of the other link are stepped over. For the second
            // link the last group ends exactly at the buffer's end, so a full step of 10 bytes is
            // not there to be read after it.
            EmuSdiPackedCrc::LineCrcs(both.data() + 5 * link, groups, 10, links[link].data(), crcs);
            EXPECT_EQ(std::vector<uint16_t>(crcs, crcs + 4),
                      std::vector<uint16_t>(links[link].begin() + 12, links[link].begin() + 16))
                << "link " << link;
        }
        // Between guard pages: no byte before or after the groups is read.
        for (auto placement : {GuardedBuffer::AT_END, GuardedBuffer::AT_START})
        {
            GuardedBuffer guarded(one.size(), placement);
            std::copy(one.begin(), one.end(), guarded.Data());
            EmuSdiPackedCrc::LineCrcs(guarded.Data(), groups, 5, links[0].data(), crcs);
            EXPECT_EQ(std::vector<uint16_t>(crcs, crcs + 4),
                      std::vector<uint16_t>(links[0].begin() + 12, links[0].begin() + 16))
                << "guarded, placement " << placement;
        }
    }
}

using EmuSdiPackedLineCheckPath = EmuSdiPackedCrcWidePaths;

TEST_P(EmuSdiPackedLineCheckPath, CountsWhatTheUnpackedCheckCounts)
{
    for (int vidStd : {NURVO_VIDSTD_1080P50, NURVO_VIDSTD_1080I50, NURVO_VIDSTD_720P50})
    {
        SCOPED_TRACE(vidStd);
        const MxFramePropsSdi props(KyVideoStandard{vidStd, 0});
        const EmuSdiPackedLineCheck check(props);
        // The skip returns from the whole test, so the standards later in the list are not tried
        // either.
        if (!check.Handles())
            GTEST_SKIP() << "the packed check is not the faster on this processor (no wide carry-less products)";
        const int hancSymbols = props.LineNumSymbolsHanc(true);
        const int savStart = props.m_NumSymbolsEav + props.m_NumSymbolsHanc;
        EmuSdiFrame frame(props);
        frame.MakeBlack();
        RandomWords noise;
        // The first and last lines and some between them; the middle one is 562 for a standard of
        // 1125 lines.
        for (int line : {1, 2, 21, 42, props.NumLines() / 2, props.NumLines()})
        {
            SCOPED_TRACE(line);
            std::vector<uint16_t> sent(frame.Line(line), frame.Line(line) + frame.LineSymbols());
            // The values run from 0x040 to 0x3BF, which keeps the noise clear of the codes at both
            // ends of the 10-bit range that are reserved for timing references. FixLine has to
            // come after this, as the CRCs depend on the active words.
            for (int i = hancSymbols; i < frame.LineSymbols(); ++i)
                sent[static_cast<size_t>(i)] = static_cast<uint16_t>(0x040 + noise.Next() % 0x380);
            EmuSdiFrame::FixLine(props, line, sent.data());
            // As sent, then one word spoilt: EAV, SAV of the other stream,
            // a line number, a CRC word, an active word, a HANC word (none).
            for (int spoilt : {-1, 1, savStart + 7, 9, 14, hancSymbols + 77, props.m_NumSymbolsEav + 5})
            {
                SCOPED_TRACE(spoilt);
                std::vector<uint16_t> words = sent;
                // Flips a single bit. The CRC words are not written again, so a changed word that
                // they cover no longer agrees with them.
                if (spoilt >= 0)
                    words[static_cast<size_t>(spoilt)] ^= 0x004;
                const std::vector<uint8_t> hanc = Packed(words.data(), hancSymbols);
                const std::vector<uint8_t> active = Packed(words.data() + hancSymbols, props.m_NumSymbolsVideo);
                const EmuSdiFrame::LineErrors expected = EmuSdiFrame::CheckLine(props, line, words.data());
                const EmuSdiFrame::LineErrors found = check.Check(line, hanc.data(), active.data(), 5);
                EXPECT_EQ(found.m_TimingRefs, expected.m_TimingRefs);
                EXPECT_EQ(found.m_LineNumbers, expected.m_LineNumbers);
                EXPECT_EQ(found.m_Crcs, expected.m_Crcs);
                // A check against a known answer, since the comparisons above would also hold if
                // both checks found nothing. Only the untouched line and the one with a changed
                // HANC word, which no check word covers, may come out without errors.
                EXPECT_EQ(found.Total() == 0, spoilt < 0 || spoilt == props.m_NumSymbolsEav + 5);
                // The same between guard pages.
                for (auto placement : {GuardedBuffer::AT_END, GuardedBuffer::AT_START})
                {
                    GuardedBuffer gHanc(hanc.size(), placement), gActive(active.size(), placement);
                    std::copy(hanc.begin(), hanc.end(), gHanc.Data());
                    std::copy(active.begin(), active.end(), gActive.Data());
                    EXPECT_EQ(check.Check(line, gHanc.Data(), gActive.Data(), 5).Total(), found.Total())
                        << "guarded, placement " << placement;
                }
            }
        }
    }
}

// Both suite names stand for the same fixture class; having two names lets each test have its own
// list of caps.
INSTANTIATE_TEST_SUITE_P(EmuSdiPackedCrc, EmuSdiPackedCrcPath, ::testing::Values(512, 256, 0));
INSTANTIATE_TEST_SUITE_P(EmuSdiPackedLineCheck, EmuSdiPackedLineCheckPath, ::testing::Values(512, 256));
