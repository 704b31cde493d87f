// An SDI frame of the card: symbols packed in the transfer formats and back,
// and a written frame whose CRCs and checksums come when it is settled.
#include "Signals/EmuSdiFrame.h"

#include "GuardedBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace EmuSdiFrameTests {

// The 10-bit formats bit by bit: 64 least significant bit first, 256 most
// significant bit first, ending on a whole 32-bit word.
std::vector<uint8_t> Reference(const std::vector<uint16_t>& symbols, int format)
{
    std::vector<uint8_t> out(static_cast<size_t>(EmuSdiFrame::RunBytes(static_cast<int64_t>(symbols.size()), format)));
    for (size_t i = 0; i < symbols.size(); i++)
        for (int b = 0; b < 10; b++)
        {
            const size_t bit = i * 10 + static_cast<size_t>(b);
            const int value = format == 64 ? (symbols[i] >> b) & 1 : (symbols[i] >> (9 - b)) & 1;
            if (value != 0)
                out[bit / 8] |= static_cast<uint8_t>(format == 64 ? 1 << (bit % 8) : 0x80 >> (bit % 8));
        }
    return out;
}

TEST(EmuSdiFrame, PackedFormatsRoundTrip)
{
    for (int count : {1, 8, 12, 13, 15, 16, 17, 24, 37, 1440, 3840, 3960})
        for (int format : {32, 64, 128, 256})
        {
            SCOPED_TRACE(testing::Message() << count << " symbols, format " << format);
            std::vector<uint16_t> symbols(static_cast<size_t>(count));
            for (int i = 0; i < count; i++)
                symbols[static_cast<size_t>(i)] = static_cast<uint16_t>((i * 397 + 11) & 0x3FF);
            std::vector<uint8_t> packed(static_cast<size_t>(EmuSdiFrame::RunBytes(count, format)), 0xAA);
            EmuSdiFrame::Pack(symbols.data(), count, format, packed.data());
            if (format == 64 || format == 256)
            {
                EXPECT_EQ(packed.size() % 4, 0u);
                EXPECT_EQ(packed, Reference(symbols, format));
            }
            if (format == 64)
            {
                // Without padding: the symbols' bits, the rest of the last
                // byte and what follows as they were.
                std::vector<uint8_t> run(packed.size(), 0xAA), want = Reference(symbols, 64);
                EmuSdiFrame::Pack10(symbols.data(), count, run.data());
                const size_t bits = static_cast<size_t>(count) * 10;
                for (size_t b = bits; b < 8 * want.size(); b++)
                    want[b / 8] |= static_cast<uint8_t>(0xAA & (1 << (b % 8)));
                EXPECT_EQ(run, want);
                // From a buffer that ends with the symbols' last byte.
                std::vector<uint8_t> exact(packed.begin(), packed.begin() + (count * 10 + 7) / 8);
                std::vector<uint16_t> back(symbols.size());
                EmuSdiFrame::Unpack10(exact.data(), count, back.data());
                EXPECT_EQ(back, symbols);
                // Pack10 writes the symbols' bytes only.
                GuardedBuffer bounded(exact.size(), GuardedBuffer::AT_END);
                std::fill(bounded.Data(), bounded.Data() + exact.size(), 0);
                EmuSdiFrame::Pack10(symbols.data(), count, bounded.Data());
                EXPECT_TRUE(std::equal(exact.begin(), exact.end(), bounded.Data()));
            }
            std::vector<uint16_t> back(symbols.size());
            EmuSdiFrame::Unpack(packed.data(), count, format, back.data());
            if (format == 32)
                for (uint16_t& s : symbols)
                    s &= 0x3FC;
            EXPECT_EQ(back, symbols);
            // Between guard pages: no byte before or after the run is read
            // or written.
            for (auto placement : {GuardedBuffer::AT_END, GuardedBuffer::AT_START})
            {
                GuardedBuffer bytes(packed.size(), placement);
                EmuSdiFrame::Pack(symbols.data(), count, format, bytes.Data());
                EXPECT_TRUE(std::equal(packed.begin(), packed.end(), bytes.Data()));
                GuardedBuffer words(symbols.size() * sizeof(uint16_t), placement);
                auto* unpacked = reinterpret_cast<uint16_t*>(words.Data());
                EmuSdiFrame::Unpack(bytes.Data(), count, format, unpacked);
                EXPECT_TRUE(std::equal(symbols.begin(), symbols.end(), unpacked));
            }
        }
}

// The line CRC words of an HD line bit by bit: per stream its active
// symbols, then its first six EAV words.
std::vector<uint16_t> ReferenceCrcs(const EmuSdiFrame& frame, int line)
{
    const uint16_t* words = frame.Line(line);
    const int active = frame.ActiveStart();
    const int count = frame.LineSymbols() - active;
    std::vector<uint16_t> crcs(4);
    for (int stream = 0; stream < 2; stream++)
    {
        uint32_t crc = 0;
        auto add = [&crc](uint16_t word) {
            crc ^= word & 0x3FFu;
            for (int b = 0; b < 10; b++)
                crc = (crc & 1) != 0 ? (crc >> 1) ^ 0x23000u : crc >> 1;
        };
        for (int i = stream; i < count; i += 2)
            add(words[active + i]);
        for (int i = stream; i < 12; i += 2)
            add(words[i]);
        for (int half = 0; half < 2; half++)
        {
            const uint32_t bits = (crc >> (9 * half)) & 0x1FF;
            crcs[static_cast<size_t>(2 * half + stream)] = static_cast<uint16_t>(bits | ((~bits & 0x100) << 1));
        }
    }
    return crcs;
}

TEST(EmuSdiFrame, WrittenLinesGetTheirCrcsAndChecksumsWhenSettled)
{
    const MxFramePropsSdi props(KyVideoStandard{NURVO_VIDSTD_1080I50, 0});
    EmuSdiFrame frame(props);
    frame.MakeBlack();
    const int picture = 100, vanc = 9;
    ASSERT_FALSE(props.IsVancLine(picture));
    ASSERT_TRUE(props.IsVancLine(vanc));
    // A picture line changed, and a packet on a VANC line's active area
    // (luma stream) with a wrong checksum.
    frame.Line(picture)[frame.ActiveStart() + 1] = 0x3AC;
    const uint16_t packet[7] = {0x000, 0x3FF, 0x3FF, 0x150, 0x101, 0x101, 0x000};
    for (int i = 0; i < 7; i++)
        frame.Line(vanc)[frame.ActiveStart() + 1 + 2 * i] = packet[i];
    frame.Written(picture, picture);
    frame.Written(vanc, vanc);
    EmuSdiFrame expected(frame);
    expected.FixLines(1, props.NumLines());
    const uint16_t* crc = frame.Line(picture) + 12;
    const uint16_t* wanted = expected.Line(picture) + 12;
    ASSERT_NE(std::vector<uint16_t>(crc, crc + 4), std::vector<uint16_t>(wanted, wanted + 4));
    // A copy keeps what is still to be settled.
    EmuSdiFrame copy(frame);
    // A read of the active area settles only the lines whose active area
    // carries ancillary data.
    frame.Settle(1, props.NumLines(), true);
    const int checksum = frame.ActiveStart() + 1 + 2 * 7;
    EXPECT_EQ(frame.Line(vanc)[checksum], 0x152);   // 0x150 + 0x101 + 0x101 + 0, bit 9 the inverse of bit 8
    EXPECT_NE(std::vector<uint16_t>(crc, crc + 4), std::vector<uint16_t>(wanted, wanted + 4));
    // So does a read that does not cover the CRC words (HANC alone).
    frame.Settle(picture, picture, false, false);
    EXPECT_NE(std::vector<uint16_t>(crc, crc + 4), std::vector<uint16_t>(wanted, wanted + 4));
    frame.Settle(picture, picture);
    EXPECT_EQ(std::vector<uint16_t>(crc, crc + 4), std::vector<uint16_t>(wanted, wanted + 4));
    EXPECT_EQ(std::vector<uint16_t>(wanted, wanted + 4), ReferenceCrcs(expected, picture));
    EXPECT_EQ(std::vector<uint16_t>(expected.Line(vanc) + 12, expected.Line(vanc) + 16), ReferenceCrcs(expected, vanc));
    copy.Settle(1, props.NumLines());
    for (int line = 1; line <= props.NumLines(); line++)
        ASSERT_EQ(std::vector<uint16_t>(copy.Line(line), copy.Line(line) + copy.LineSymbols()),
                  std::vector<uint16_t>(expected.Line(line), expected.Line(line) + expected.LineSymbols()))
            << line;
}

// The words of every line of a frame, as they stand.
std::vector<uint16_t> Words(const EmuSdiFrame& frame)
{
    std::vector<uint16_t> words;
    for (int line = 1; line <= frame.Props().NumLines(); line++)
        words.insert(words.end(), frame.Line(line), frame.Line(line) + frame.LineSymbols());
    return words;
}

TEST(EmuSdiFrame, CopiesTakeTheirLinesAsTheyAreUsedAndLeaveTheFrameCopied)
{
    const MxFramePropsSdi props(KyVideoStandard{NURVO_VIDSTD_1080I50, 0});
    auto source = std::make_shared<EmuSdiFrame>(props);
    source->MakeBlack();
    // Still to be settled when it is copied: a changed picture line and a
    // VANC packet with a wrong checksum.
    const int picture = 100, vanc = 9, hanc = 300, gathered = 400, same = 500, hancOnly = 600;
    source->Line(picture)[source->ActiveStart() + 7] = 0x3AC;
    const uint16_t packet[7] = {0x000, 0x3FF, 0x3FF, 0x150, 0x101, 0x101, 0x000};
    for (int i = 0; i < 7; i++)
        source->Line(vanc)[source->ActiveStart() + 1 + 2 * i] = packet[i];
    source->Written(picture, picture);
    source->Written(vanc, vanc);
    const EmuSdiFrame original(*source);
    // What a whole copy holds after the same writes.
    EmuSdiFrame expected(*source);
    auto copy = EmuSdiFrame::Copy(source);
    const int active = props.m_NumSymbolsVideo;
    const int hancFrom = copy->HancStart() + 4, hancTo = copy->HancStart() + 20;
    auto write = [&](EmuSdiFrame& frame, bool lazy) {
        // A whole active area, part of a HANC, and single words (a gather).
        uint16_t* words = lazy ? frame.LineForWrite(picture, frame.ActiveStart(), frame.LineSymbols())
                               : frame.Line(picture);
        for (int i = 0; i < active; i++)
            words[frame.ActiveStart() + i] = static_cast<uint16_t>(0x40 + (i * 13) % 0x380);
        words = lazy ? frame.LineForWrite(hanc, hancFrom, hancTo) : frame.Line(hanc);
        for (int i = hancFrom; i < hancTo; i++)
            words[i] = static_cast<uint16_t>(0x100 + i);
        if (lazy)
            frame.Wrote(hanc, hancFrom, hancTo);
        frame.Line(gathered)[frame.ActiveStart() + 3] = 0x2AB;
        // What the frame copied holds, settled and not.
        for (int line : {same, vanc})
        {
            words = lazy ? frame.LineForWrite(line, frame.ActiveStart(), frame.LineSymbols()) : frame.Line(line);
            std::copy(source->Line(line) + frame.ActiveStart(), source->Line(line) + frame.LineSymbols(),
                      words + frame.ActiveStart());
            if (lazy)
                frame.Wrote(line, frame.ActiveStart(), frame.LineSymbols());
            frame.Written(line, line);
        }
        if (lazy)
            frame.Wrote(picture, frame.ActiveStart(), frame.LineSymbols());
        // Whole HANCs: after the active area, as the frame copied holds it,
        // and alone, new (the EAV and the active area stay to be taken).
        for (int line : {picture, hancOnly})
        {
            words = lazy ? frame.LineForWrite(line, frame.HancStart(), frame.SavStart()) : frame.Line(line);
            for (int i = frame.HancStart(); i < frame.SavStart(); i++)
                words[i] = line == picture ? source->Line(line)[i] : static_cast<uint16_t>(0x200 + i % 0x100);
            if (lazy)
                frame.Wrote(line, frame.HancStart(), frame.SavStart());
            frame.Written(line, line);
        }
        frame.Written(picture, picture);
        frame.Written(hanc, hanc);
        frame.Written(gathered, gathered);
    };
    write(expected, false);
    write(*copy, true);
    // A copy of another such copy, before anything is settled.
    auto first = EmuSdiFrame::Copy(source);
    write(*first, true);
    auto second = EmuSdiFrame::Copy(first);
    // A read before settling takes the parts a write left.
    const EmuSdiFrame& unsettled = *copy;
    EXPECT_TRUE(std::equal(unsettled.Line(hancOnly), unsettled.Line(hancOnly) + unsettled.LineSymbols(),
                           static_cast<const EmuSdiFrame&>(expected).Line(hancOnly)));
    expected.Settle(1, props.NumLines());
    copy->Settle(1, props.NumLines());
    second->Settle(1, props.NumLines());
    EXPECT_EQ(Words(*copy), Words(expected));
    EXPECT_EQ(Words(*second), Words(expected));
    EXPECT_EQ(expected.Line(vanc)[expected.ActiveStart() + 1 + 2 * 7], 0x152);
    // The frame copied still settles to what it held.
    source->Settle(1, props.NumLines());
    original.Settle(1, props.NumLines());
    EXPECT_EQ(Words(*source), Words(original));
    EXPECT_NE(Words(original), Words(expected));
}

// A line's active area in format 32: copied where the line keeps it as
// written, else packed from its symbols (what a DMA read gives).
std::vector<uint8_t> Active8(const EmuSdiFrame& frame, int line)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(frame.Props().m_NumSymbolsVideo));
    if (!frame.ReadActive8(line, bytes.data()))
        EmuSdiFrame::Pack(frame.Line(line) + frame.ActiveStart(), static_cast<int>(bytes.size()), 32, bytes.data());
    return bytes;
}

// A packet with a wrong checksum written over part of the luma stream of a
// VANC line's active area.
void WriteBadVancPacket(EmuSdiFrame& frame, int line)
{
    const uint16_t packet[7] = {0x000, 0x3FF, 0x3FF, 0x150, 0x101, 0x101, 0x000};
    const int from = frame.ActiveStart() + 1, to = from + 14;
    uint16_t* words = frame.LineForWrite(line, from, to);
    for (int i = 0; i < 7; i++)
        words[from + 2 * i] = packet[i];
    frame.Wrote(line, from, to);
    frame.Written(line, line);
}

// A whole HANC written over a line.
void WriteHanc(EmuSdiFrame& frame, int line)
{
    uint16_t* words = frame.LineForWrite(line, frame.HancStart(), frame.SavStart());
    for (int i = frame.HancStart(); i < frame.SavStart(); i++)
        words[i] = static_cast<uint16_t>(0x200 + i % 0x100);
    frame.Wrote(line, frame.HancStart(), frame.SavStart());
    frame.Written(line, line);
}

// The line of two frames, settled for a read of the active area and then
// whole, is the same.
::testing::AssertionResult SameSettledLine(const EmuSdiFrame& a, const EmuSdiFrame& b, int line)
{
    a.Settle(line, line, true);
    b.Settle(line, line, true);
    if (Active8(a, line) != Active8(b, line))
        return ::testing::AssertionFailure() << "active areas differ";
    a.Settle(line, line);
    b.Settle(line, line);
    if (!std::equal(a.Line(line), a.Line(line) + a.LineSymbols(), b.Line(line)))
        return ::testing::AssertionFailure() << "settled lines differ";
    return ::testing::AssertionSuccess();
}

TEST(EmuSdiFrame, ActiveAreasWrittenInFormat32ReadAsTheirSymbols)
{
    // Each step on a frame kept as the host wrote it and on one given the
    // same writes as symbols.
    const MxFramePropsSdi props(KyVideoStandard{NURVO_VIDSTD_1080I50, 0});
    const int video = props.m_NumSymbolsVideo;
    const int picture = 100, vanc = 9, changed = 200, partial = 220, symbols = 300, untouched = 400, sourceOnly = 500;
    ASSERT_TRUE(props.IsVancLine(vanc));
    auto pattern = [video](int seed) {
        std::vector<uint8_t> bytes(static_cast<size_t>(video));
        for (int i = 0; i < video; i++)
            bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(16 + (i * 7 + seed * 31) % 224);
        return bytes;
    };
    struct Pipe
    {
        bool m_Kept;
        std::shared_ptr<EmuSdiFrame> m_Source, m_Copy, m_Second;
        void Write8(EmuSdiFrame& frame, int line, const std::vector<uint8_t>& bytes) const
        {
            if (m_Kept)
                frame.WriteActive8(line, bytes.data());
            else
            {
                uint16_t* words = frame.LineForWrite(line, frame.ActiveStart(), frame.LineSymbols());
                EmuSdiFrame::Unpack(bytes.data(), static_cast<int>(bytes.size()), 32, words + frame.ActiveStart());
                frame.Wrote(line, frame.ActiveStart(), frame.LineSymbols());
            }
            frame.Written(line, line);
        }
    };
    Pipe pipes[2] = {{true, {}, {}, {}}, {false, {}, {}, {}}};
    for (Pipe& p : pipes)
    {
        p.m_Source = std::make_shared<EmuSdiFrame>(props);
        EmuSdiFrame& source = *p.m_Source;
        source.MakeBlack();
        for (int line : {picture, vanc, changed, partial, symbols, sourceOnly})
            p.Write8(source, line, pattern(line));
        // A partial write after it.
        WriteBadVancPacket(source, vanc);
    }
    EmuSdiFrame& kept = *pipes[0].m_Source;
    EmuSdiFrame& ref = *pipes[1].m_Source;
    // Reads in the same format and, before and after settling, as symbols.
    std::vector<uint8_t> out(static_cast<size_t>(video));
    EXPECT_TRUE(kept.ReadActive8(picture, out.data()));
    EXPECT_FALSE(ref.ReadActive8(picture, out.data()));
    for (int line : {picture, vanc, changed, untouched})
    {
        kept.Settle(line, line, true);
        ref.Settle(line, line, true);
        EXPECT_EQ(Active8(kept, line), Active8(ref, line)) << line;
    }
    EXPECT_EQ(kept.Line(vanc)[kept.ActiveStart() + 1 + 2 * 7], 0x152);
    EXPECT_TRUE(std::equal(kept.Line(picture) + kept.HancStart(), kept.Line(picture) + kept.LineSymbols(),
                           static_cast<const EmuSdiFrame&>(ref).Line(picture) + ref.HancStart()));
    const EmuSdiFrame original(kept);
    // Copies: the same bytes again, new bytes, a whole active area as
    // symbols over one kept as written, a whole HANC; then a copy of the
    // copy.
    for (Pipe& p : pipes)
    {
        p.m_Copy = EmuSdiFrame::Copy(p.m_Source);
        EmuSdiFrame& copy = *p.m_Copy;
        p.Write8(copy, picture, pattern(picture));
        p.Write8(copy, changed, pattern(changed + 1));
        // Lines written the same again, then changed elsewhere: a new EAV
        // (its CRCs cover the active area again), words inside the active
        // area.
        p.Write8(copy, partial, pattern(partial));
        uint16_t* eav = copy.LineForWrite(picture, 0, copy.HancStart());
        eav[8] = static_cast<uint16_t>(eav[8] ^ 0x004);
        copy.Wrote(picture, 0, copy.HancStart());
        const int inside = copy.ActiveStart() + 5;
        uint16_t* some = copy.LineForWrite(partial, inside, inside + 4);
        for (int i = inside; i < inside + 4; i++)
            some[i] = static_cast<uint16_t>(0x123 + i % 7);
        copy.Wrote(partial, inside, inside + 4);
        copy.Written(partial, partial);
        // Over lines the copied frame holds as symbols (black): the same,
        // and with one byte changed in the second block or at the end.
        std::vector<uint8_t> black(static_cast<size_t>(video));
        for (int i = 0; i < video; i++)
            black[static_cast<size_t>(i)] = (i & 1) == 0 ? 0x80 : 0x10;
        p.Write8(copy, untouched, black);
        for (int at : {70, video - 1})
        {
            std::vector<uint8_t> bytes = black;
            bytes[static_cast<size_t>(at)] = 0x81;
            p.Write8(copy, at == 70 ? untouched + 1 : untouched + 2, bytes);
        }
        uint16_t* words = copy.LineForWrite(symbols, copy.ActiveStart(), copy.LineSymbols());
        for (int i = copy.ActiveStart(); i < copy.LineSymbols(); i++)
            words[i] = static_cast<uint16_t>(0x40 + (i * 13) % 0x380);
        copy.Wrote(symbols, copy.ActiveStart(), copy.LineSymbols());
        copy.Written(symbols, symbols);
        WriteHanc(copy, picture);
        p.m_Second = EmuSdiFrame::Copy(p.m_Copy);
    }
    // The copy of the copy first: its lines come from lines of the copy
    // still kept as written.
    for (int line = 1; line <= props.NumLines(); line += line < 520 ? 1 : 97)
    {
        for (auto frame : {&Pipe::m_Second, &Pipe::m_Copy})
        {
            const EmuSdiFrame& a = *(pipes[0].*frame);
            const EmuSdiFrame& b = *(pipes[1].*frame);
            ASSERT_TRUE(SameSettledLine(a, b, line)) << line;
            EXPECT_EQ(a.CheckLine(line).m_Crcs, 0u) << line;
            EXPECT_EQ(a.CheckLine(line).Total(), b.CheckLine(line).Total()) << line;
        }
    }
    pipes[0].m_Second->Settle(1, props.NumLines());
    pipes[1].m_Second->Settle(1, props.NumLines());
    EXPECT_EQ(Words(*pipes[0].m_Second), Words(*pipes[1].m_Second));
    // The frame copied holds what it held.
    kept.Settle(1, props.NumLines());
    ref.Settle(1, props.NumLines());
    original.Settle(1, props.NumLines());
    EXPECT_EQ(Words(kept), Words(original));
    EXPECT_EQ(Words(kept), Words(ref));
    EXPECT_EQ(Active8(kept, changed), pattern(changed));
    EXPECT_NE(Words(kept), Words(*pipes[0].m_Copy));
}

TEST(EmuSdiFrame, ABlackFrameAlsoKeptInFormat32GivesItsCopiesTheSameLines)
{
    // The same writes over copies of black held as symbols only and of
    // black also kept as bytes.
    const MxFramePropsSdi props(KyVideoStandard{NURVO_VIDSTD_1080I50, 0});
    const int video = props.m_NumSymbolsVideo;
    const int vanc = 9, same = 100, early = 101, last = 102, hanc = 200, odd = 300;
    ASSERT_TRUE(props.IsVancLine(vanc));
    std::vector<uint8_t> black(static_cast<size_t>(video));
    for (int i = 0; i < video; i++)
        black[static_cast<size_t>(i)] = (i & 1) == 0 ? 0x80 : 0x10;
    auto kept = std::make_shared<EmuSdiFrame>(props);
    auto ref = std::make_shared<EmuSdiFrame>(props);
    for (auto& frame : {kept, ref})
    {
        frame->MakeBlack();
        // A line whose symbols are not whole bytes stays symbols.
        frame->Line(odd)[frame->ActiveStart() + 3] = 0x201;
        frame->FixLines(odd, odd);
    }
    kept->KeepActive8();
    std::vector<uint8_t> out(static_cast<size_t>(video));
    EXPECT_TRUE(kept->ReadActive8(same, out.data()));
    EXPECT_EQ(out, black);
    EXPECT_FALSE(kept->ReadActive8(odd, out.data()));
    EXPECT_FALSE(ref->ReadActive8(same, out.data()));
    std::shared_ptr<EmuSdiFrame> copies[2], seconds[2];
    for (int k = 0; k < 2; k++)
    {
        copies[k] = EmuSdiFrame::Copy(k == 0 ? kept : ref);
        EmuSdiFrame& copy = *copies[k];
        auto write8 = [&copy](int line, const std::vector<uint8_t>& bytes) {
            copy.WriteActive8(line, bytes.data());
            copy.Written(line, line);
        };
        // Black again, black with a byte changed early or last, a VANC line
        // written black and then given a packet with a wrong checksum, a
        // HANC, and the line held as symbols written black.
        write8(same, black);
        for (int line : {early, last})
        {
            std::vector<uint8_t> bytes = black;
            bytes[static_cast<size_t>(line == early ? 70 : video - 1)] = 0x81;
            write8(line, bytes);
        }
        write8(vanc, black);
        WriteBadVancPacket(copy, vanc);
        WriteHanc(copy, hanc);
        write8(odd, black);
        seconds[k] = EmuSdiFrame::Copy(copies[k]);
    }
    for (int line = 1; line <= props.NumLines(); line += line < 320 ? 1 : 89)
        for (auto* frames : {seconds, copies})
        {
            ASSERT_TRUE(SameSettledLine(*frames[0], *frames[1], line)) << line;
            EXPECT_EQ(frames[0]->CheckLine(line).Total(), 0u) << line;
        }
    EXPECT_EQ(copies[0]->Line(vanc)[copies[0]->ActiveStart() + 1 + 2 * 7], 0x152);
    // The black frames are unchanged.
    EXPECT_EQ(Words(*kept), Words(*ref));
    EXPECT_EQ(Active8(*kept, odd), Active8(*ref, odd));
}

} // namespace EmuSdiFrameTests
