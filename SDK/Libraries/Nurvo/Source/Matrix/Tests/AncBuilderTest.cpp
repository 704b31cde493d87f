// Tests of the ancillary-data builders: timing and blanking of an empty frame,
// added packets checked word by word against an independent parity and
// checksum and parsed back, received packets deleted or removed, the payload
// identifier, range and size handling of BuildVanc and GetBuf.
#include "Matrix/AncBuilder.h"
#include "Matrix/AncParser.h"
#include "Matrix/HdSdiUtil.h"
#include "Matrix/Tests/AncTestData.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

namespace {

using namespace AncTest;

Words Built(AncBuilder& b)
{
    uint16_t* buf = nullptr;
    int size = 0;
    EXPECT_EQ(b.GetBuf(buf, size, 2), NURVO_OK);
    return Words(buf, buf + size / 2);
}

struct Frame
{
    explicit Frame(int code, int space = 2)
        : m_Props(KyVideoStandard{code, 0}), m_Builder(AncBuilder::Create(m_Props, space)),
          m_Parser(AncParser::Create(KyVideoStandard{code, 0})), m_Cache(m_Props)
    {
        EXPECT_EQ(m_Builder->Init(0x80), NURVO_OK);
        m_Cache.SetFrame(0);
    }
    // Builds and returns the symbols.
    Words Build(int vpidMode = 0)
    {
        EXPECT_EQ(m_Builder->Build(m_Cache, false, vpidMode, KyVideoStandard(), 0), NURVO_OK);
        return Built(*m_Builder);
    }
    // Makes the cache hold symbols as the frame's received HANC.
    void Receive(const Words& hanc)
    {
        m_Channel.m_Hanc = hanc;
        m_Cache.SetFrame(m_Cache.m_Frame + 1);
        ASSERT_EQ(m_Cache.Cache(&m_Channel, m_Parser.get()), NURVO_OK);
    }
    MxFramePropsSdi m_Props;
    std::unique_ptr<AncBuilder> m_Builder;
    std::unique_ptr<AncParser> m_Parser;
    AncCachePcie m_Cache;
    MemChannel m_Channel;
};

AncPacket MakePacket(int did, int sdid, int line, const Words& user)
{
    AncPacket p;
    p.Create(user.data(), static_cast<int>(user.size()));
    p.m_Did = did;
    p.m_SdidOrDbn = sdid;
    p.m_Line = line;
    return p;
}

TEST(AncBuilderTest, EmptyHdFrameIsTimingAndBlanking)
{
    Frame f(NURVO_VIDSTD_1080I50);
    const int spl = f.m_Props.LineNumSymbolsHanc(true);
    AncCacheEmpty empty(f.m_Props);
    ASSERT_EQ(f.m_Builder->Build(empty, false, 0, KyVideoStandard(), 0), NURVO_OK);
    const Words w = Built(*f.m_Builder);
    ASSERT_EQ(w.size(), static_cast<size_t>(1125 * spl));
    for (int line = 1; line <= 1125; line++)
    {
        const uint16_t* l = &w[static_cast<size_t>(line - 1) * spl];
        const uint16_t ln0 = static_cast<uint16_t>(((line & 0x7F) << 2) | ((line & 0x40) ? 0 : 0x200));
        const uint16_t ln1 = static_cast<uint16_t>((((line >> 7) & 0xF) << 2) | 0x200);
        const uint16_t eav = static_cast<uint16_t>(f.m_Props.ComputeStatusWord(line, true));
        const uint16_t sav = static_cast<uint16_t>(f.m_Props.ComputeStatusWord(line, false));
        const uint16_t head[8] = {0x3FF, 0, 0, eav, ln0, ln1, 0, 0};
        for (int k = 0; k < 8; k++)
        {
            ASSERT_EQ(l[2 * k], head[k]) << line << " " << k;
            ASSERT_EQ(l[2 * k + 1], head[k]) << line << " " << k;
        }
        for (int i = 16; i < spl - 8; i++)
            ASSERT_EQ(l[i], i % 2 ? 0x040 : 0x200) << line << " " << i;
        const uint16_t tail[4] = {0x3FF, 0, 0, sav};
        for (int k = 0; k < 4; k++)
            ASSERT_EQ(l[spl - 8 + 2 * k], tail[k]) << line;
    }
    EXPECT_EQ(w[9 * spl + 6], 0x2D8);
    EXPECT_EQ(w[10 * spl - 2], 0x2AC);
    EXPECT_EQ(w[20 * spl + 6], 0x274);
    EXPECT_EQ(w[21 * spl - 2], 0x200);
    EXPECT_EQ(w[1124 * spl + 8], 0x194);
    EXPECT_EQ(w[1124 * spl + 10], 0x220);
}

TEST(AncBuilderTest, EmptySdFrameIsTimingAndBlanking)
{
    Frame f(NURVO_VIDSTD_625I50);
    AncCacheEmpty empty(f.m_Props);
    ASSERT_EQ(f.m_Builder->Build(empty, false, 0, KyVideoStandard(), 0), NURVO_OK);
    const Words w = Built(*f.m_Builder);
    ASSERT_EQ(w.size(), 625u * 288u);
    for (int line = 1; line <= 625; line++)
    {
        const uint16_t* l = &w[static_cast<size_t>(line - 1) * 288];
        ASSERT_EQ(l[3], f.m_Props.ComputeStatusWord(line, true));
        ASSERT_EQ(l[287], f.m_Props.ComputeStatusWord(line, false));
        ASSERT_EQ(l[0], 0x3FF);
        ASSERT_EQ(l[284], 0x3FF);
        for (int i = 4; i < 284; i++)
            ASSERT_EQ(l[i], i % 2 ? 0x040 : 0x200);
    }
    // No fill: each line is EAV and SAV only.
    ASSERT_EQ(f.m_Builder->Build(empty, true, 0, KyVideoStandard(), 0), NURVO_OK);
    EXPECT_EQ(Built(*f.m_Builder).size(), 625u * 8u);
}

// Every packet of a parsed area: its words, its line and stream.
struct Found
{
    int m_Line, m_Stream;
    Words m_Words;
};

std::vector<Found> FoundPackets(AncParser& parser, const Words& w, int space, bool hd)
{
    AncCacheToc toc;
    EXPECT_EQ(parser.Parse(w.data(), static_cast<int>(w.size()), 0x80, space, toc, 1, 0), NURVO_OK);
    int n = 0;
    const AncPktInfo* recs = toc.GetAllPackets(n);
    std::vector<Found> out;
    for (int i = 0; i < n; i++)
    {
        Found f{recs[i].m_Line, recs[i].m_Stream, {}};
        EXPECT_EQ(recs[i].m_Space, space);
        for (int k = 0; k < recs[i].m_Length; k++)
        {
            const size_t idx = hd ? 2 * static_cast<size_t>(recs[i].m_Position + k) + (recs[i].m_Stream == 2)
                                  : static_cast<size_t>(recs[i].m_Position + k);
            if (idx < w.size())
                f.m_Words.push_back(w[idx]);
        }
        out.push_back(f);
    }
    return out;
}

TEST(AncBuilderTest, AddedPacketsOfARandomFrameComeOutWordExact)
{
    Frame f(NURVO_VIDSTD_1080I50);
    std::mt19937 rng(4711);
    const int room = (f.m_Props.LineNumSymbolsHanc(true) - 8) / 2 - 8;
    std::vector<int> used(2 * 1126, 0);
    std::map<std::pair<int, int>, std::vector<Words>> expect;   // (line, stream) -> packets in order
    const int counts[] = {0, 1, 254, 255};
    for (int i = 0; i < 1000; i++)
    {
        const int dc = i < 40 ? counts[i % 4] : static_cast<int>(rng() % 256);
        int line, stream;
        do
        {
            line = 1 + static_cast<int>(rng() % 1125);
            stream = 1 + static_cast<int>(rng() % 2);
        } while (used[2 * line + stream - 1] + dc + 7 > room);
        used[2 * line + stream - 1] += dc + 7;
        const bool type1 = rng() % 2;
        const int did = type1 ? 0x80 + static_cast<int>(rng() % 0x60) : 0x40 + static_cast<int>(rng() % 0x3F);
        const int sdid = static_cast<int>(rng() % 256);
        Words user;
        for (int k = 0; k < dc; k++)
            user.push_back(static_cast<uint16_t>(4 + rng() % 0x3F8));   // never a 0x000 or 0x3FF
        ASSERT_EQ(f.m_Cache.AddPacket(MakePacket(did, sdid, line, user), 2, stream), NURVO_OK);
        expect[{line, stream}].push_back(Packet(did, sdid, user));
    }
    const Words w = f.Build();
    const std::vector<Found> found = FoundPackets(*f.m_Parser, w, 2, true);
    ASSERT_EQ(found.size(), 1000u);
    std::map<std::pair<int, int>, size_t> next;
    for (const Found& p : found)
    {
        const std::vector<Words>& list = expect[{p.m_Line, p.m_Stream}];
        size_t& i = next[{p.m_Line, p.m_Stream}];
        ASSERT_LT(i, list.size());
        const Words& want = list[i++];
        ASSERT_EQ(p.m_Words, want) << "line " << p.m_Line << " stream " << p.m_Stream;
        // Independent checks of the parity words and the checksum.
        for (int k = 3; k < 6; k++)
            EXPECT_EQ(p.m_Words[k], Par(p.m_Words[k] & 0xFF));
        EXPECT_EQ(p.m_Words.back(), Checksum(&p.m_Words[3], static_cast<int>(p.m_Words.size()) - 4));
    }
}

TEST(AncBuilderTest, AddedSdPacketsAndWordsOutsideTenBits)
{
    Frame f(NURVO_VIDSTD_525I59_94);
    ASSERT_EQ(f.m_Cache.AddPacket(MakePacket(0x60, 0x60, 12, {0xFD01, 0x0102}), 2, -1), NURVO_OK);
    ASSERT_EQ(f.m_Cache.AddPacket(MakePacket(0x61, 0x01, 20, {Par(1)}), 4, -1), NURVO_OK);
    const Words w = f.Build();
    const std::vector<Found> found = FoundPackets(*f.m_Parser, w, 2, false);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].m_Line, 12);
    // Sent as 10-bit words, and the checksum covers what is sent.
    EXPECT_EQ(found[0].m_Words, Packet(0x60, 0x60, {0x101, 0x102}));

    // More than 255 user words cannot be written with an agreeing DC.
    AncPacket big;
    big.Create(256);
    big.m_NumUserWords = 256;
    uint16_t area[300];
    AncBuilder::Out out{area, 0, 300};
    EXPECT_EQ(f.m_Builder->AddPacket(big, out), -1);
    EXPECT_EQ(out.m_Pos, 0);
    AncPacket fits = MakePacket(0x61, 1, 1, Words(255, 0x200));
    AncBuilder::Out small{area, 0, 261};
    EXPECT_EQ(f.m_Builder->AddPacket(fits, small), -1);
    AncBuilder::Out exact{area, 0, 262};
    EXPECT_EQ(f.m_Builder->AddPacket(fits, exact), 262);
}

TEST(AncBuilderTest, DeletedPacketKeepsItsLengthAndRemovedOneDisappears)
{
    for (int code : {NURVO_VIDSTD_1080I50, NURVO_VIDSTD_625I50})
    {
        Frame f(code);
        const bool hd = f.m_Props.IsHd();
        const int stream = hd ? 2 : -1;
        const Words user = {Par(1), Par(2), Par(3)};
        ASSERT_EQ(f.m_Cache.AddPacket(MakePacket(0x60, 0x60, 30, user), 2, stream), NURVO_OK);
        ASSERT_EQ(f.m_Cache.AddPacket(MakePacket(0x88, 0x05, 31, user), 2, stream), NURVO_OK);
        ASSERT_EQ(f.m_Cache.AddPacket(MakePacket(0x62, 0x02, 32, user), 2, stream), NURVO_OK);
        f.Receive(f.Build());
        ASSERT_EQ(f.m_Cache.DelPacket(0x60, 0x60, 2, stream, 1, 1125, 1), NURVO_OK);
        // Type 1 by DID, whatever DBN is given.
        ASSERT_EQ(f.m_Cache.DelPacket(0x88, 0x99, 2, stream, 1, 1125, 2), NURVO_OK);
        const std::vector<Found> found = FoundPackets(*f.m_Parser, f.Build(), 2, hd);
        ASSERT_EQ(found.size(), 2u) << code;
        Words deleted = Packet(0x60, 0x60, user);
        deleted[3] = 0x180;
        EXPECT_EQ(found[0].m_Words, deleted);
        EXPECT_EQ(found[0].m_Line, 30);
        EXPECT_EQ(found[1].m_Words, Packet(0x62, 0x02, user));
        EXPECT_EQ(found[1].m_Line, 32);
    }
}

TEST(AncBuilderTest, ReceivedPacketCutByItsBufferIsLeftOut)
{
    Frame f(NURVO_VIDSTD_625I50);
    ASSERT_EQ(f.m_Cache.AddPacket(MakePacket(0x60, 0x60, 625, Words(20, 0x200)), 2, -1), NURVO_OK);
    Words w = f.Build();
    w.resize(w.size() - 288 + 20);     // the last line's packet loses its end
    f.Receive(w);
    ASSERT_EQ(f.m_Cache.m_Toc.GetLine(625, 2, -1).size(), 1u);
    const Words out = f.Build();
    EXPECT_TRUE(FoundPackets(*f.m_Parser, out, 2, false).empty());
    EXPECT_EQ(out.size(), 625u * 288u);
}

TEST(AncBuilderTest, PayloadIdentifierModes)
{
    struct Case
    {
        int m_Code;
        std::vector<int> m_Lines;
    };
    const Case cases[] = {
        {NURVO_VIDSTD_1080I50, {10, 572}},
        {NURVO_VIDSTD_720P50, {10}},
        {NURVO_VIDSTD_1080P50B, {20, 21}},
        {NURVO_VIDSTD_625I50, {9, 322}},
    };
    for (const Case& c : cases)
    {
        Frame f(c.m_Code);
        const bool hd = f.m_Props.IsHd();
        const std::vector<Found> two = FoundPackets(*f.m_Parser, f.Build(2), 2, hd);
        std::vector<int> lines;
        for (const Found& p : two)
        {
            lines.push_back(p.m_Line);
            EXPECT_EQ(p.m_Stream, hd ? 2 : -1);
            ASSERT_EQ(p.m_Words.size(), 11u);
            EXPECT_EQ(p.m_Words[3], Par(0x41));
            EXPECT_EQ(p.m_Words[4], Par(0x01));
            const bool second = f.m_Props.Is3gLevelB() && p.m_Line == 20;
            const unsigned vpid = static_cast<unsigned>(
                HdSdiUtil::ComputeVpid(f.m_Props.m_VidStd, 0, 0, second));
            for (int i = 0; i < 4; i++)
                EXPECT_EQ(p.m_Words[6 + i], Par(static_cast<int>(vpid >> (8 * i)))) << c.m_Code;
        }
        EXPECT_EQ(lines, c.m_Lines) << c.m_Code;
        // Mode 1 removes the received identifiers and inserts none; mode 0
        // leaves them alone.
        f.Receive(f.Build(2));
        EXPECT_EQ(FoundPackets(*f.m_Parser, f.Build(0), 2, hd).size(), c.m_Lines.size());
        EXPECT_TRUE(FoundPackets(*f.m_Parser, f.Build(1), 2, hd).empty()) << c.m_Code;
    }
}

TEST(AncBuilderTest, BuildVancRangesAndFailingLines)
{
    Frame f(NURVO_VIDSTD_1080I50, 4);
    const int spl = f.m_Props.LineNumSymbolsVanc();
    ASSERT_EQ(f.m_Builder->BuildVanc(f.m_Cache, 1, 20), NURVO_OK);
    EXPECT_EQ(Built(*f.m_Builder).size(), static_cast<size_t>(20 * spl));
    // Always from the buffer's start.
    ASSERT_EQ(f.m_Builder->BuildVanc(f.m_Cache, 5, 3), NURVO_OK);
    EXPECT_EQ(Built(*f.m_Builder).size(), static_cast<size_t>(3 * spl));
    ASSERT_EQ(f.m_Builder->BuildVanc(f.m_Cache, 1, 1125), NURVO_OK);
    for (const auto& r : {std::pair<int, int>{0, 5}, {1120, 7}, {1, -1}, {1126, 1}})
        EXPECT_EQ(f.m_Builder->BuildVanc(f.m_Cache, r.first, r.second), NURVO_E_INVALID_ARG);
    // A line whose packets do not fit fails with its own code.
    for (int i = 0; i < 8; i++)
        ASSERT_EQ(f.m_Cache.AddPacket(MakePacket(0x61, 0x01, 3, Words(255, 0x200)), 4, 2), NURVO_OK);
    EXPECT_EQ(f.m_Builder->BuildVanc(f.m_Cache, 1, 5), NURVO_E_BUF_TOO_SMALL);
    EXPECT_EQ(f.m_Builder->Build(f.m_Cache, false, 0, KyVideoStandard(), 0), NURVO_E_BUF_TOO_SMALL);

    // A VANC build covers the VANC lines only, with the added packets in
    // their streams.
    f.m_Cache.SetFrame(99);
    ASSERT_EQ(f.m_Cache.AddPacket(MakePacket(0x61, 0x01, 9, {Par(5)}), 4, 1), NURVO_OK);
    const Words w = f.Build();
    EXPECT_EQ(w.size(), static_cast<size_t>(f.m_Props.NumLinesVanc(3) * spl));
    const int line9 = 8 * spl;
    const Words pkt = Packet(0x61, 0x01, {Par(5)});
    for (size_t k = 0; k < pkt.size(); k++)
        EXPECT_EQ(w[line9 + 2 * k], pkt[k]);
    EXPECT_EQ(w[line9 + 1], 0x040);
}

// The words of one stream of a line of a built area (fill on: every line
// of the area has its full length).
Words StreamOfLine(const Frame& f, const Words& built, int space, int line, int stream)
{
    const bool hanc = space == 2;
    const int spl = hanc ? f.m_Props.LineNumSymbolsHanc(true) : f.m_Props.LineNumSymbolsVanc();
    int index = 0;
    for (int l = 1; l < line; l++)
        index += hanc || f.m_Props.IsVancLine(l) ? 1 : 0;
    const size_t from = static_cast<size_t>(index) * spl;
    Words out;
    const bool hd = f.m_Props.IsHd();
    for (size_t k = hd && stream == 2 ? 1 : 0; k < static_cast<size_t>(spl) && from + k < built.size();
         k += hd ? 2 : 1)
        out.push_back(built[from + k]);
    return out;
}

// Words of a stream an empty line of the area has for packets.
int EmptyRoom(const Frame& f, int space)
{
    if (space == 4)
        return f.m_Props.LineNumSymbolsVanc() / (f.m_Props.IsHd() ? 2 : 1);
    if (f.m_Props.IsHd())
        return (f.m_Props.LineNumSymbolsHanc(true) - 8) / 2 - 8;
    return f.m_Props.LineNumSymbolsHanc(true) - 8;
}

// The line a packet given without a line goes out on: the first of its area
// whose stream still has room for it behind the line's own content (embedded
// audio, the payload identifier, packets added for the line); none when no
// line has. The search leaves the builder as it was: its next frames come out
// as those of a twin that never searched.
TEST(AncBuilderTest, FindLineWithRoomIsTheFirstLineThePacketCanGoOutOn)
{
    struct Case
    {
        const char* m_Name;
        int m_Code, m_Space, m_Stream, m_VpidMode, m_AudioGroups;
        // Lines fillFrom..fillTo of the area carry packets that leave it
        // leave words; line leaveAt leaves leaveThere.
        int m_FillFrom, m_FillTo, m_Leave, m_LeaveAt, m_LeaveThere;
        int m_Dc, m_Line;
    };
    constexpr int None = -1;
    const Case cases[] = {
        // One or two audio packets of 31 words in the chroma stream of every
        // HANC line (268 words) but the one after the switching line.
        {"HD audio, chroma", NURVO_VIDSTD_1080I59_94, 2, 1, 0, 1, 0, 0, 0, 0, 0, 255, 8},
        {"HD audio, luma", NURVO_VIDSTD_1080I59_94, 2, 2, 0, 1, 0, 0, 0, 0, 0, 255, 1},
        {"SD audio", NURVO_VIDSTD_625I50, 2, -1, 0, 1, 0, 0, 0, 0, 0, 255, 7},
        // The payload identifier goes behind the added packets of SD line 9.
        {"SD identifier", NURVO_VIDSTD_625I50, 2, -1, 2, 0, 1, 9, 5, 9, 15, 1, 10},
        // In HD it goes before them in the luma stream of line 10.
        {"HD identifier", NURVO_VIDSTD_1080I50, 2, 2, 2, 0, 1, 10, 5, 10, 15, 1, 11},
        {"HD identifier, chroma", NURVO_VIDSTD_1080I50, 2, 1, 2, 0, 1, 10, 5, 10, 15, 1, 10},
        {"VANC, the last line", NURVO_VIDSTD_1080I50, 4, 2, 0, 0, 1, 1124, 50, 0, 0, 100, 1125},
        {"VANC, no line", NURVO_VIDSTD_1080I50, 4, 2, 0, 0, 1, 1125, 50, 0, 0, 100, None},
        {"SD VANC, the last line", NURVO_VIDSTD_625I50, 4, -1, 0, 0, 1, 624, 50, 0, 0, 100, 625},
        {"HANC, the last line", NURVO_VIDSTD_720P50, 2, 1, 0, 0, 1, 749, 0, 0, 0, 0, 750},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        Frame f(c.m_Code, c.m_Space);
        std::unique_ptr<AncBuilder> twin(AncBuilder::Create(f.m_Props, c.m_Space));
        ASSERT_EQ(twin->Init(0x80), NURVO_OK);
        const int groups[2] = {AncCode::GROUP1, AncCode::GROUP2};
        const int samples = f.m_Props.m_AudioProps.m_FrameSeq[0].m_NumSamples;
        const std::vector<uint8_t> pcm(static_cast<size_t>(samples) * 4 * 4, 0x5A);
        for (int g = 0; g < c.m_AudioGroups; g++)
            ASSERT_EQ(f.m_Cache.AddAudio(groups[g], 0xF, pcm.data(), samples, 2), NURVO_OK);
        const int room = EmptyRoom(f, c.m_Space);
        for (int line = c.m_FillFrom; line >= 1 && line <= c.m_FillTo; line++)
        {
            if (c.m_Space == 4 && !f.m_Props.IsVancLine(line))
                continue;
            int left = room - (line == c.m_LeaveAt ? c.m_LeaveThere : c.m_Leave);
            for (int i = 0; left >= 7; i++)
            {
                const int dc = std::min(255, left - 7);
                ASSERT_EQ(f.m_Cache.AddPacket(MakePacket(0x70, i, line, Words(dc, 0x200)), c.m_Space, c.m_Stream),
                          NURVO_OK);
                left -= dc + 7;
            }
        }
        const Words user(static_cast<size_t>(c.m_Dc), Par(0x33));
        const int line =
            f.m_Builder->FindLineWithRoom(f.m_Cache, false, c.m_VpidMode, KyVideoStandard(), 0, c.m_Stream, c.m_Dc + 7);
        EXPECT_EQ(c.m_Line, line);
        // Two frames of each builder come out alike.
        for (int frame = 0; frame < 2; frame++)
        {
            ASSERT_EQ(twin->Build(f.m_Cache, false, c.m_VpidMode, KyVideoStandard(), 0), NURVO_OK);
            EXPECT_TRUE(Built(*twin) == f.Build(c.m_VpidMode)) << "frame " << frame;
        }
        if (line < 1)
            continue;
        // On the line found the packet goes out; on none of the area lines
        // before it (the last eight) can it.
        auto& added = f.m_Cache.m_NewPackets[AncPktId::LineKey(line, c.m_Space, c.m_Stream)];
        added.push_back(MakePacket(0x71, 0x02, line, user));
        const Words built = f.Build(c.m_VpidMode);
        const Words words = StreamOfLine(f, built, c.m_Space, line, c.m_Stream);
        const Words packet = Packet(0x71, 0x02, user);
        EXPECT_NE(std::search(words.begin(), words.end(), packet.begin(), packet.end()), words.end());
        added.pop_back();
        int tried = 0;
        for (int before = line - 1; before >= 1 && tried < 8; before--)
        {
            if (c.m_Space == 4 && !f.m_Props.IsVancLine(before))
                continue;
            tried++;
            auto& other = f.m_Cache.m_NewPackets[AncPktId::LineKey(before, c.m_Space, c.m_Stream)];
            other.push_back(MakePacket(0x71, 0x02, before, user));
            EXPECT_NE(f.m_Builder->Build(f.m_Cache, false, c.m_VpidMode, KyVideoStandard(), 0), NURVO_OK)
                << "line " << before;
            other.pop_back();
        }
    }
}

// The received packets that go out take their room; removed ones give it
// back.
TEST(AncBuilderTest, FindLineWithRoomCountsTheReceivedPacketsThatGoOut)
{
    Frame f(NURVO_VIDSTD_625I50);
    ASSERT_EQ(f.m_Cache.AddPacket(MakePacket(0x60, 0x60, 1, Words(255, 0x200)), 2, -1), NURVO_OK);
    f.Receive(f.Build());
    ASSERT_EQ(f.m_Cache.m_Toc.GetLine(1, 2, -1).size(), 1u);
    EXPECT_EQ(f.m_Builder->FindLineWithRoom(f.m_Cache, false, 0, KyVideoStandard(), 0, -1, 30), 2);
    EXPECT_EQ(f.m_Builder->FindLineWithRoom(f.m_Cache, false, 0, KyVideoStandard(), 0, -1, 18), 1);
    ASSERT_EQ(f.m_Cache.DelPacket(0x60, 0x60, 2, -1, 1, 1, 2), NURVO_OK);
    EXPECT_EQ(f.m_Builder->FindLineWithRoom(f.m_Cache, false, 0, KyVideoStandard(), 0, -1, 262), 1);
    // A deleted one still goes out, with its length.
    ASSERT_EQ(f.m_Cache.DelPacket(0x60, 0x60, 2, -1, 1, 1, 1), NURVO_OK);
    EXPECT_EQ(f.m_Builder->FindLineWithRoom(f.m_Cache, false, 0, KyVideoStandard(), 0, -1, 30), 2);
}

TEST(AncBuilderTest, InitAndGetBufHandling)
{
    MxFramePropsSdi invalid;
    SdAncBuilder none(invalid, 2);
    EXPECT_EQ(none.Init(0x80), NURVO_E_NO_VIDSTD);
    AncCacheEmpty emptyInvalid(invalid);
    EXPECT_EQ(none.Build(emptyInvalid, false, 0, KyVideoStandard(), 0), NURVO_E_NO_VIDSTD);

    const MxFramePropsSdi props(KyVideoStandard{NURVO_VIDSTD_625I50, 0});
    SdAncBuilder b(props, 2);
    AncCacheEmpty empty(props);
    EXPECT_EQ(b.Build(empty, false, 0, KyVideoStandard(), 0), NURVO_E_INVALID_BUF);
    ASSERT_EQ(b.Init(0x80), NURVO_OK);
    uint16_t* first = b.m_pOutBuf;
    ASSERT_EQ(b.Init(0x80), NURVO_OK);
    EXPECT_EQ(b.m_pOutBuf, first);
    ASSERT_EQ(b.Build(empty, false, 0, KyVideoStandard(), 0), NURVO_OK);
    uint16_t* buf = nullptr;
    int size = 0;
    EXPECT_EQ(b.GetBuf(buf, size, 0), NURVO_E_INVALID_ARG);
    ASSERT_EQ(b.GetBuf(buf, size, 32), NURVO_OK);
    EXPECT_EQ(size, 625 * 288 * 2);
    // A 10-bit format reports ten bits per symbol; the 16-bit symbols stay
    // whole behind the reported size (its padding does not zero them).
    ASSERT_EQ(b.Init(0x40), NURVO_OK);
    ASSERT_EQ(b.Build(empty, false, 0, KyVideoStandard(), 0), NURVO_OK);
    ASSERT_EQ(b.GetBuf(buf, size, 1024), NURVO_OK);
    EXPECT_EQ(size, (625 * 288 * 10 / 8 + 1023) / 1024 * 1024);
    for (int i = 0; i < 625 * 288; i += 288)
        ASSERT_EQ(buf[i], 0x3FF);
    for (int i = 4; i < 284; i++)
        ASSERT_EQ(buf[(625 * 288 * 10 / 16 / 288) * 288 + i], i % 2 ? 0x040 : 0x200);
    // An alignment the buffer cannot hold.
    EXPECT_EQ(b.GetBuf(buf, size, 1 << 30), NURVO_E_INTERNAL);
}

} // namespace
