// Tests of the ancillary-data parsers on hand-made SD and HD areas: packets
// found per line and stream, line numbers from HD EAVs, the start and end
// conditions, 8-bit words, packets cut by the buffer's end, single packets
// read back and the channels of HD audio packets.
#include "Matrix/AncParser.h"
#include "Matrix/Tests/AncTestData.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace AncTest;

// Runs the SD and HD parsers over hand-made word areas and checks the records they leave in a
// table of contents. Most tests go through this helper, which parses into a local table and
// returns copies of its records; without a result pointer it also expects success. The copies
// still refer to the words passed in, so those must outlive them. Tests that read a packet back
// set a symbol pointer on the area, move it by a record's position and hand it to GetPacket, while
// the audio tests point at a packet directly.
std::vector<AncPktInfo> ParsedRecords(AncParser& parser, const Words& w, int space, int firstLine,
                                      NURVO_RESULT* result = nullptr, int start = 0)
{
    AncCacheToc toc;
    const NURVO_RESULT res =
        parser.Parse(w.data(), static_cast<int>(w.size()), 0x80, space, toc, firstLine, start);
    if (result)
        *result = res;
    else
        EXPECT_EQ(res, NURVO_OK);
    int n = 0;
    const AncPktInfo* recs = toc.GetAllPackets(n);
    return std::vector<AncPktInfo>(recs, recs + n);
}

TEST(AncParserTest, CreateChoosesByStandard)
{
    // The two interlaced SD standards get the SD parser. The HD list includes a progressive
    // 720-line and a 1080P50B standard, so the choice does not hang on interlace or on one line
    // count.
    for (int code : {NURVO_VIDSTD_525I59_94, NURVO_VIDSTD_625I50})
    {
        std::unique_ptr<AncParser> p(AncParser::Create(KyVideoStandard{code, 0}));
        EXPECT_NE(dynamic_cast<SdAncParser*>(p.get()), nullptr);
    }
    for (int code : {NURVO_VIDSTD_1080I50, NURVO_VIDSTD_720P50, NURVO_VIDSTD_1080P50B})
    {
        std::unique_ptr<AncParser> p(AncParser::Create(KyVideoStandard{code, 0}));
        EXPECT_NE(dynamic_cast<HdAncParser*>(p.get()), nullptr);
    }
}

TEST(AncParserTest, SdHancPacketsOnConsecutiveLines)
{
    SdAncParser parser;
    const Words a = Packet(0x60, 0x60, {Par(1), Par(2), Par(3)});
    const Words b = Packet(0x61, 0x01, {});
    // Two filler words before the packet show that the parser searches the line: the packet starts
    // at 4 + 2 = 6 and not right behind the EAV.
    Words l1 = {0x200, 0x040};
    Append(l1, a);
    const Words w = SdHanc({l1, b});
    const std::vector<AncPktInfo> recs = ParsedRecords(parser, w, 2, 5);
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].m_Did, 0x60);
    EXPECT_EQ(recs[0].m_SdidOrDbn, 0x60);
    // The length covers the whole packet: 7 words of framing and 3 user words.
    EXPECT_EQ(recs[0].m_Length, 10);
    EXPECT_EQ(recs[0].m_Line, 5);
    EXPECT_EQ(recs[0].m_Position, 6);
    EXPECT_EQ(recs[0].m_Stream, -1);
    EXPECT_EQ(recs[0].m_Space, 2);
    // The record points into the caller's words and does not copy them.
    EXPECT_EQ(recs[0].m_pBuf, w.data());
    EXPECT_EQ(recs[0].m_BufLen, static_cast<int>(w.size()));
    EXPECT_EQ(recs[1].m_Line, 6);
    // An SD 625 HANC line has 288 words here, so the second line's packet lies behind 288 words
    // and a 4-word EAV.
    EXPECT_EQ(recs[1].m_Position, 288 + 4);
    EXPECT_EQ(recs[1].m_Length, 7);
    EXPECT_FALSE(recs[1].m_Deleted || recs[1].m_Removed);
}

TEST(AncParserTest, StartAndEndConditions)
{
    SdAncParser sd;
    HdAncParser hd;
    AncCacheToc toc;
    // An area of nothing but 0x3FF is the regular end of data: the parse succeeds and lists no
    // packet.
    const Words end(16, 0x3FF);
    EXPECT_EQ(sd.Parse(end.data(), 16, 0x80, 2, toc, 1, 0), NURVO_OK);
    EXPECT_EQ(hd.Parse(end.data(), 16, 0x80, 2, toc, 1, 0), NURVO_OK);
    int n = -1;
    toc.GetAllPackets(n);
    EXPECT_EQ(n, 0);

    // Words without any timing reference are a sync error, unlike the end pattern above.
    Words blank(64, 0x200);
    EXPECT_EQ(sd.Parse(blank.data(), 64, 0x80, 2, toc, 1, 0), NURVO_E_OUT_OF_SYNC);
    EXPECT_EQ(hd.Parse(blank.data(), 64, 0x80, 4, toc, 1, 0), NURVO_E_OUT_OF_SYNC);
    EXPECT_EQ(sd.Parse(nullptr, 64, 0x80, 2, toc, 1, 0), NURVO_E_INVALID_BUF);
    EXPECT_EQ(hd.Parse(nullptr, 64, 0x80, 2, toc, 1, 0), NURVO_E_INVALID_BUF);
    // One timing reference takes 4 words in SD and 8 in HD, where both streams carry one. Areas of
    // just that size are still refused.
    EXPECT_EQ(sd.Parse(blank.data(), 4, 0x80, 2, toc, 1, 0), NURVO_E_INVALID_SIZE);
    EXPECT_EQ(hd.Parse(blank.data(), 8, 0x80, 2, toc, 1, 0), NURVO_E_INVALID_SIZE);
    // The room behind the start is what must hold a timing reference: a
    // start at the end of the valid symbols reads nothing behind them.
    EXPECT_EQ(sd.Parse(blank.data(), 64, 0x80, 4, toc, 1, 64), NURVO_E_INVALID_SIZE);
    // Starting at 61 leaves 3 of the 64 words, and 58 leaves 6 for HD: too few for a timing
    // reference. A start of 65 lies beyond the data and is a wrong argument instead.
    EXPECT_EQ(sd.Parse(blank.data(), 64, 0x80, 4, toc, 1, 61), NURVO_E_INVALID_SIZE);
    EXPECT_EQ(hd.Parse(blank.data(), 64, 0x80, 4, toc, 1, 58), NURVO_E_INVALID_SIZE);
    EXPECT_EQ(sd.Parse(blank.data(), 64, 0x80, 4, toc, 1, 65), NURVO_E_INVALID_ARG);
    // An HD HANC area must start on an EAV (H set), VANC on bit 9.
    const Words sav = Interleave(Trs(0x2AC), Trs(0x2AC));
    // 0x2AC is an SAV, with H clear. Padding to 32 words makes the area long enough, so the
    // refusal comes from the timing reference and not from the size.
    Words hdSav = sav;
    hdSav.resize(32, 0x200);
    EXPECT_EQ(hd.Parse(hdSav.data(), 32, 0x80, 2, toc, 1, 0), NURVO_E_OUT_OF_SYNC);
    // 0x0AC is 0x2AC without bit 9; the other bits are those of a normal SAV in vertical blanking.
    Words noBit9 = Interleave(Trs(0x0AC), Trs(0x0AC));
    noBit9.resize(32, 0x200);
    EXPECT_EQ(hd.Parse(noBit9.data(), 32, 0x80, 4, toc, 1, 0), NURVO_E_OUT_OF_SYNC);
}

TEST(AncParserTest, TheRecordAfterAFullTableEndsTheParseUnlisted)
{
    // An SD HANC area of 16,385 empty packets, 40 a line: the parse records
    // 16,384, answers NURVO_E_INTERNAL on the next and lists nothing of it.
    const int total = AncCacheToc::CAPACITY + 1;
    std::vector<Words> lines;
    for (int i = 0; i < total; i++)
    {
        // 40 packets of 7 words take 280 words, which with the 4-word EAV still fit into a line of
        // 288.
        if (i % 40 == 0)
            lines.emplace_back();
        Append(lines.back(), Packet(0x61, 0x01, {}));
    }
    const Words w = SdHanc(lines);
    SdAncParser parser;
    AncCacheToc toc;
    EXPECT_EQ(parser.Parse(w.data(), static_cast<int>(w.size()), 0x80, 2, toc, 1, 0), NURVO_E_INTERNAL);
    int n = 0;
    toc.GetAllPackets(n);
    EXPECT_EQ(n, AncCacheToc::CAPACITY);
    const int lastLine = 1 + (total - 1) / 40;
    EXPECT_EQ(toc.GetLine(lastLine, 2, -1).size(), static_cast<size_t>((total - 1) % 40));
    EXPECT_EQ(toc.GetLine(lastLine - 1, 2, -1).size(), 40u);
}

// Two HD HANC lines, 9 and 10, each with a packet in both streams.
Words HdHancLines(int first)
{
    // The streams are built apart and interleaved at the end, chroma first. Each line takes 64
    // words per stream: 60 with the EAV, packet and filler, then a 4-word SAV.
    Words c, y;
    for (int line = first; line < first + 2; line++)
    {
        Words lc = HdEav(line), ly = HdEav(line);
        Append(lc, Packet(0xE7, line, {Par(line)}));
        // Two filler words put the luma packet at 10 while the chroma packet is at 8, so a mix-up
        // of the streams shows in the positions.
        Append(ly, {0x040, 0x040});
        Append(ly, Packet(0x41, 0x01, {Par(1), Par(2), Par(3), Par(4)}));
        lc.resize(60, 0x200);
        ly.resize(60, 0x040);
        Append(lc, Trs(0x2AC));
        Append(ly, Trs(0x2AC));
        Append(c, lc);
        Append(y, ly);
    }
    return Interleave(c, y);
}

TEST(AncParserTest, HdHancTakesLineNumbersFromTheEavs)
{
    HdAncParser parser;
    const Words w = HdHancLines(9);
    for (int firstLine : {1, 9, 400})
    {
        const std::vector<AncPktInfo> recs = ParsedRecords(parser, w, 2, firstLine);
        ASSERT_EQ(recs.size(), 4u);
        // Chroma first, then luma.
        EXPECT_EQ(recs[0].m_Stream, 1);
        EXPECT_EQ(recs[0].m_Line, 9);
        EXPECT_EQ(recs[0].m_Position, 8);
        EXPECT_EQ(recs[0].m_SdidOrDbn, 9);
        EXPECT_EQ(recs[1].m_Line, 10);
        EXPECT_EQ(recs[1].m_Position, 64 + 8);
        EXPECT_EQ(recs[2].m_Stream, 2);
        EXPECT_EQ(recs[2].m_Did, 0x41);
        EXPECT_EQ(recs[2].m_Line, 9);
        EXPECT_EQ(recs[2].m_Position, 10);
        EXPECT_EQ(recs[3].m_Line, 10);
    }
    // Line 1125 from its line-number words.
    const std::vector<AncPktInfo> last = ParsedRecords(parser, HdHancLines(1124), 2, 1);
    ASSERT_EQ(last.size(), 4u);
    // 1125 needs bits in both line-number words, so a parser that read just the first would give a
    // smaller number.
    EXPECT_EQ(last[1].m_Line, 1125);
}

TEST(AncParserTest, HdVancCountsLinesAndRefusesABadStatusWord)
{
    HdAncParser parser;
    Words c, y;
    for (int i = 0; i < 3; i++)
    {
        Append(c, Trs(0x2AC));
        Append(y, Trs(0x2AC));
        // The packet has 8 words, so each line takes 4 + 8 = 12 words per stream.
        Words pc = Packet(0x61, 0x01, {Par(i)});
        Append(c, pc);
        Append(y, Words(pc.size(), 0x040));
    }
    Words w = Interleave(c, y);
    const std::vector<AncPktInfo> recs = ParsedRecords(parser, w, 4, 20);
    ASSERT_EQ(recs.size(), 3u);
    // VANC lines here start with an SAV, which carries no line number. The parser counts up from
    // the first line it is given, so the three lines are 20, 21 and 22.
    EXPECT_EQ(recs[0].m_Line, 20);
    EXPECT_EQ(recs[2].m_Line, 22);
    EXPECT_EQ(recs[2].m_Space, 4);
    // A later timing reference without bit 9 in its XYZ.
    w[2 * (4 + 8) + 2 * 3] = 0x0AC;
    // The word changed above is number 2 * 12 + 2 * 3 = 30, the chroma XYZ of the second line. The
    // parse therefore starts well and fails on the way.
    NURVO_RESULT res = NURVO_OK;
    ParsedRecords(parser, w, 4, 20, &res);
    EXPECT_EQ(res, NURVO_E_OUT_OF_SYNC);
}

TEST(AncParserTest, EightBitWordsParseLikeTenBitOnes)
{
    SdAncParser sd;
    HdAncParser hd;
    Words sdw = SdHanc({Packet(0x60, 0x60, {Par(7)}), Packet(0x80, 1, {})});
    Words hdw = HdHancLines(9);
    for (Words* w : {&sdw, &hdw})
    {
        AncParser& parser = w == &sdw ? static_cast<AncParser&>(sd) : hd;
        const std::vector<AncPktInfo> ten = ParsedRecords(parser, *w, 2, 1);
        Words eight = *w;
        // Clearing the two low bits turns 0x3FF into 0x3FC, as 8-bit equipment delivers it. Packet
        // headers and timing references must still be recognised.
        for (uint16_t& s : eight)
            s &= 0x3FC;
        const std::vector<AncPktInfo> recs = ParsedRecords(parser, eight, 2, 1);
        ASSERT_EQ(recs.size(), ten.size());
        // Two empty lists would have equal sizes and pass the loop without a single comparison.
        ASSERT_FALSE(recs.empty());
        for (size_t i = 0; i < recs.size(); i++)
        {
            EXPECT_EQ(recs[i].m_Position, ten[i].m_Position);
            EXPECT_EQ(recs[i].m_Line, ten[i].m_Line);
            // The low two bits of the DID are lost in 8-bit words, so both sides are compared
            // without them.
            EXPECT_EQ(recs[i].m_Did & 0xFC, ten[i].m_Did & 0xFC);
        }
    }
}

TEST(AncParserTest, PacketCutByTheBufferEndIsRecordedAndReadUpToTheEnd)
{
    SdAncParser parser;
    Words w = Trs(0x2D8);
    const Words pkt = Packet(0x62, 0x02, {Par(1), Par(2), Par(3), Par(4), Par(5)});
    Append(w, pkt);
    w.resize(w.size() - 3);     // checksum and two user words missing
    const std::vector<AncPktInfo> recs = ParsedRecords(parser, w, 2, 1);
    ASSERT_EQ(recs.size(), 1u);
    // The length comes from the data count, 7 + 5 = 12, although 9 of the packet's words are in
    // the buffer. Code that uses m_Length must check it against the buffer's end.
    EXPECT_EQ(recs[0].m_Length, 12);

    AncPacket p;
    KySdiSymbolPtr16bBase<SdiSymbolPropSD> ptr(w.data(), static_cast<int>(w.size()));
    ptr += recs[0].m_Position;
    ASSERT_EQ(AncParser::GetPacket(p, ptr), NURVO_OK);
    EXPECT_EQ(p.m_Did, 0x62);
    EXPECT_EQ(p.m_SdidOrDbn, 0x02);
    // Of 9 words, 6 are the header up to the data count, which leaves 3 user words.
    EXPECT_EQ(p.m_NumUserWords, 3);
    EXPECT_EQ(p.m_pUserWords[2], Par(3));
    // -1 says that the checksum was not in the buffer. The line is -1 too, since the words of a
    // packet do not tell it.
    EXPECT_EQ(p.m_Checksum, -1);
    EXPECT_EQ(p.m_Line, -1);

    // A whole packet, and one whose header is cut.
    Words whole = pkt;
    KySdiSymbolPtr16bBase<SdiSymbolPropSD> all(whole.data(), static_cast<int>(whole.size()));
    ASSERT_EQ(AncParser::GetPacket(p, all), NURVO_OK);
    EXPECT_EQ(p.m_NumUserWords, 5);
    // The checksum is kept as its nine low bits, without bit 9 of the word.
    EXPECT_EQ(p.m_Checksum, pkt.back() & 0x1FF);
    // Five words end before the data count, so the packet's extent is unknown and the read is
    // refused.
    KySdiSymbolPtr16bBase<SdiSymbolPropSD> head(whole.data(), 5);
    EXPECT_EQ(AncParser::GetPacket(p, head), NURVO_E_INTERNAL);
    // One word late, the pointer is no longer on the first header word, and GetPacket does not
    // search for it.
    KySdiSymbolPtr16bBase<SdiSymbolPropSD> off(whole.data() + 1, 10);
    EXPECT_EQ(AncParser::GetPacket(p, off), NURVO_E_INTERNAL);
}

TEST(AncParserTest, GetPacketReadsOneStreamOfInterleavedData)
{
    const Words w = HdHancLines(9);
    // The luma words are the odd ones, so the pointer starts at word 1 and spans half the words.
    // It steps within its own stream: moving it by 10 reaches word 1 + 2 * 10 = 21 of the area.
    KySdiSymbolPtr16bBase<SdiSymbolPropHD> luma(const_cast<uint16_t*>(w.data()) + 1,
                                                static_cast<int>(w.size() / 2));
    luma += 10;
    AncPacket p;
    ASSERT_EQ(AncParser::GetPacket(p, luma), NURVO_OK);
    EXPECT_EQ(p.m_Did, 0x41);
    ASSERT_EQ(p.m_NumUserWords, 4);
    EXPECT_EQ(p.m_pUserWords[3], Par(4));
}

TEST(AncParserTest, SdAudioStopsAtTheLastWholeTripletAndTheBuffersEnd)
{
    // DC 7: two triplets and a word; a third triplet would take that word,
    // the checksum and the word behind the pointer's buffer (V clear there).
    Words user = SdTriplet(0, 0x111110);
    Append(user, SdTriplet(2, 0x222220));
    user.push_back(SdTriplet(1, 0)[0]);
    Words w = Packet(0xFF, 1, user);
    // The length is taken before the extra word is pushed, so that word lies in memory behind the
    // pointer's buffer and must not be read.
    const int n = static_cast<int>(w.size());
    w.push_back(0x200);
    uint8_t out[16] = {};
    // count goes in as the room in samples and comes back as the samples written. The mask works
    // likewise for wanted and found channels, so both are set again before each call that relies
    // on them.
    int count = 4, mask = 0xF;
    KySdiSymbolPtr16bBase<SdiSymbolPropSD> ptr(w.data(), n);
    ASSERT_EQ(SdAncParser::GetAudio(out, count, mask, 1, ptr), NURVO_OK);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(mask, 0x5);
    EXPECT_EQ(out[3] | (out[4] << 8) | (out[5] << 16), 0x222220);
    // A DC that runs past the buffer: only the triplets inside it.
    count = 4;
    mask = 0xF;
    // Six header words and four user words: one whole triplet and the first word of the next.
    KySdiSymbolPtr16bBase<SdiSymbolPropSD> cut(w.data(), 6 + 4);
    ASSERT_EQ(SdAncParser::GetAudio(out, count, mask, 1, cut), NURVO_OK);
    EXPECT_EQ(count, 1);
    // No room for the samples, and no buffer.
    count = 1;
    // Room for one sample while the packet has two whole triplets.
    mask = 0xF;
    EXPECT_EQ(SdAncParser::GetAudio(out, count, mask, 1, ptr), NURVO_E_BUF_TOO_SMALL);
    EXPECT_EQ(SdAncParser::GetAudio(nullptr, count, mask, 1, ptr), NURVO_E_INVALID_BUF);
}

TEST(AncParserTest, HdAudioChannelsAreThoseWithoutV)
{
    const uint32_t v[4] = {1, 2, 3, 4};
    Words pkt = HdAudioPacket(0xE7, v, 0x3);
    KySdiSymbolPtr16bBase<SdiSymbolPropHDSplit> ptr(pkt.data(), static_cast<int>(pkt.size()));
    int mask = 0;
    ASSERT_EQ(HdAncParser::GetAudioChannels(ptr, mask), NURVO_OK);
    EXPECT_EQ(mask, 0x3);
    // The pointer is moved past the six header words and two more user words, to where the
    // channels' samples start. A caller can read on from there.
    EXPECT_EQ(ptr.Index(), 8);

    // Word 5 is the data count. An HD audio packet must have 24 user words, so 23 is refused
    // before the channels are looked at.
    pkt[5] = Par(23);
    KySdiSymbolPtr16bBase<SdiSymbolPropHDSplit> bad(pkt.data(), static_cast<int>(pkt.size()));
    EXPECT_EQ(HdAncParser::GetAudioChannels(bad, mask), NURVO_E_INTERNAL);
    pkt[5] = Par(24);
    // A whole packet has 7 + 24 = 31 words. Cut to 30 it lacks just its checksum and is refused
    // all the same.
    KySdiSymbolPtr16bBase<SdiSymbolPropHDSplit> cut(pkt.data(), 30);
    EXPECT_EQ(HdAncParser::GetAudioChannels(cut, mask), NURVO_E_INTERNAL);
}

} // namespace
