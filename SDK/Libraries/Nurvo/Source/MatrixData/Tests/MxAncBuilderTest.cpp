// Matrix ANC builder: timing references, payload identifier, packets of the
// table of contents, blanking, and whole-frame against line-by-line builds.
#include "MatrixData/Tests/MxAncTestRig.h"

#include <gtest/gtest.h>

#include <memory>
#include <algorithm>
#include <tuple>

namespace {

// The caller owns the builder that Create returns, and each call makes a separate one, so no
// builder is shared between two builds.
std::unique_ptr<MxAncBuilder> NewBuilder(const MxAncTestRig& rig)
{
    return std::unique_ptr<MxAncBuilder>(MxAncBuilder::Create(rig.Props()));
}

// Whole-frame build of the classic engine, with a context initialised for
// the memoryless engine so that both write the payload identifier.
NURVO_RESULT BuildFrame(MxAncTestRig& rig, MxAncTestBuf& buf, MxAncBuilder::MxBuildContext& ctx,
                        bool initAsMemoryless = true)
{
    std::unique_ptr<MxAncBuilder> builder = NewBuilder(rig);
    // A negative link index is taken as 0, so such a descriptor uses the first table of contents.
    const int link = std::max(buf.m_Desc.m_LinkIndex, 0);
    if (initAsMemoryless && !ctx.m_Initialized)
    {
        // Init has to precede NewFrame, and it is skipped for a context that is already
        // initialised. EXPECT is used because the ASSERT macros return without a value, which a
        // function with a result does not allow.
        EXPECT_EQ(NURVO_OK, ctx.Init(rig.m_Frame.m_VidStdProps, rig.m_Config, link, false));
    }
    // Tests add packets in any order of lines, so the table is sorted before the frame is handed
    // to the context.
    rig.m_Toc[link].SortEntries();
    NURVO_RESULT r = ctx.NewFrame(rig.m_Frame, buf.m_Desc, rig.m_Toc[link], rig.m_AudioPtrs,
                                  rig.m_Frame.m_Audio.m_Services, rig.m_Frame.m_TeletextPackets);
    if (r != NURVO_OK)
        return r;
    return builder->Build(ctx);
}

// Line-by-line build of the memoryless engine: each line's words, per plane.
std::vector<std::vector<uint16_t>> BuildLines(MxAncTestRig& rig, int kind, bool compact, int first,
                                              int count, std::vector<int>* counts = nullptr)
{
    std::unique_ptr<MxAncBuilder> builder = NewBuilder(rig);
    // Only the descriptor of this buffer is used, for the number of lines, planes and symbols per
    // line. The words themselves go to the local vectors below.
    MxAncTestBuf desc(rig.Props(), kind, compact, first, count);
    MxAncBuilder::MxBuildContext ctx;
    rig.m_Toc[0].SortEntries();
    EXPECT_EQ(NURVO_OK, ctx.NewFrame(rig.m_Frame, desc.m_Desc));
    // For kind 2 the audio is prepared once, with the current line set to 1, before the first call
    // of BuildLine. The loop below then sets the line anew for each call.
    if (kind == 2)
    {
        ctx.m_CurLine = 1;
        EXPECT_EQ(NURVO_OK, builder->PreProcessAudio(ctx));
    }
    std::vector<std::vector<uint16_t>> planes(static_cast<size_t>(desc.m_Desc.m_Buf.m_NumPlanes));
    const int spl = desc.m_Desc.m_SymbolsPerLine;
    for (int line = first; line < first + desc.m_Desc.m_Buf.m_NumLines; line++)
    {
        // The fill value 0xFFFF does not fit in a 10-bit word, so a word that BuildLine counts but
        // does not write shows up in a comparison. Each vector has room for the symbols of both
        // planes.
        std::vector<uint16_t> p0(static_cast<size_t>(spl), 0xFFFF), p1(static_cast<size_t>(spl), 0xFFFF);
        // On entry the count is the room available, on return the number of symbols written, so it
        // must be reset for each line.
        int c = spl;
        ctx.m_CurLine = line;
        EXPECT_EQ(NURVO_OK, builder->BuildLine(ctx, p0.data(), p1.data(), c, compact));
        if (counts)
            counts->push_back(c);
        // With two planes the count covers both of them: 68 symbols are 34 words in each plane.
        const int per = desc.m_Desc.m_Buf.m_NumPlanes == 2 ? c / 2 : c;
        planes[0].insert(planes[0].end(), p0.begin(), p0.begin() + per);
        if (desc.m_Desc.m_Buf.m_NumPlanes == 2)
            planes[1].insert(planes[1].end(), p1.begin(), p1.begin() + per);
    }
    return planes;
}

TEST(MxAncBuilder, TimingReferences)
{
    MxAncTestRig rig(NURVO_VIDSTD_1080I59_94);
    MxAncTestBuf buf(rig.Props(), 2, false);
    MxAncBuilder::MxBuildContext ctx;
    ASSERT_EQ(NURVO_OK, BuildFrame(rig, buf, ctx));
    const int half = buf.Half();
    struct Case
    {
        int line;
        uint16_t eav, sav, ln0, ln1;
    };
    const Case cases[] = {
        {10, 0x2D8, 0x2AC, 0x228, 0x200}, {21, 0x274, 0x200, 0x254, 0x200},
        {600, 0x368, 0x31C, 0x160, 0x210}, {64, 0x274, 0x200, 0x100, 0x200},
        {1125, 0x3C4, 0x3B0, 0x194, 0x220},
    };
    for (const Case& c : cases)
        for (int p = 0; p < 2; p++)
        {
            const uint16_t* w = buf.Line(p, c.line);
            const std::vector<uint16_t> eav(w, w + 8), sav(w + half - 4, w + half);
            // The EAV takes eight words per plane: four of timing reference, two of line number,
            // and two that are expected to stay at 0x200.
            EXPECT_EQ((std::vector<uint16_t>{0x3FF, 0x000, 0x000, c.eav, c.ln0, c.ln1, 0x200, 0x200}), eav)
                << "line " << c.line << " plane " << p;
            EXPECT_EQ((std::vector<uint16_t>{0x3FF, 0x000, 0x000, c.sav}), sav) << "line " << c.line;
            // Blanking: Y 0x040, C 0x200.
            if (c.line != 10)
            {
                EXPECT_EQ(p == 0 ? 0x040 : 0x200, w[8]) << c.line;
            }
            EXPECT_EQ(p == 0 ? 0x040 : 0x200, w[half - 5]) << c.line;
        }
    // A full-length build counts exactly 1125 lines, with nothing added after the last one.
    EXPECT_EQ(buf.m_Desc.m_SymbolsPerLine * 1125, buf.m_Desc.GetNumSymbols());

    // SD: EAV and SAV of 4 words, blanking pairs 0x200, 0x040.
    MxAncTestRig sd(NURVO_VIDSTD_625I50);
    MxAncTestBuf sdBuf(sd.Props(), 2, false);
    MxAncBuilder::MxBuildContext sdCtx;
    ASSERT_EQ(NURVO_OK, BuildFrame(sd, sdBuf, sdCtx));
    const uint16_t* w = sdBuf.Line(0, 1);
    EXPECT_EQ((std::vector<uint16_t>{0x3FF, 0x000, 0x000, 0x2D8, 0x200, 0x040}), std::vector<uint16_t>(w, w + 6));
    EXPECT_EQ((std::vector<uint16_t>{0x3FF, 0x000, 0x000, 0x2AC}),
              std::vector<uint16_t>(w + sdBuf.Half() - 4, w + sdBuf.Half()));
}

// Every payload identifier packet of a built HANC buffer: (line, stream, value).
std::vector<std::tuple<int, int, uint32_t>> FindVpids(const MxAncTestBuf& buf, const MxAncTestRig& rig)
{
    std::vector<std::tuple<int, int, uint32_t>> found;
    const bool levelB = rig.Props().Is3gLevelB();
    for (int line = buf.m_Desc.m_Buf.m_StartLine; line < buf.m_Desc.m_Buf.m_StartLine + buf.m_Desc.m_Buf.m_NumLines; line++)
        for (int p = 0; p < buf.m_Desc.m_Buf.m_NumPlanes; p++)
        {
            const uint16_t* w = buf.Line(p, line);
            // The packet is 11 words long: three of preamble, DID, SDID, data count, four of
            // payload and a checksum. The bound keeps all of it within the line, so the reads up
            // to i + 9 stay inside. Data count and checksum are not examined.
            for (int i = 0; i + 11 <= buf.Half(); i++)
                if (w[i] == 0 && w[i + 1] == 0x3FF && w[i + 2] == 0x3FF && w[i + 3] == 0x241 && w[i + 4] == 0x101)
                {
                    // The masks drop the two parity bits of each word. The top byte is cast before
                    // its shift, so that a value of 0x80 or more does not shift into the sign of
                    // an int.
                    const uint32_t v = (w[i + 6] & 0xFF) | (w[i + 7] & 0xFF) << 8 | (w[i + 8] & 0xFF) << 16
                        | static_cast<uint32_t>(w[i + 9] & 0xFF) << 24;
                    // In level B the lines alternate between the links, and the frame number
                    // decides which comes first: in an odd frame the even lines belong to link B,
                    // in an even frame the odd ones.
                    const bool linkB = levelB && ((rig.m_Frame.m_FrameNo & 1) != (line & 1));
                    // Within a line plane 0 is searched before plane 1, so stream 2 comes before
                    // stream 1 in the result. The expected lists depend on this order. A single
                    // plane reports stream -1.
                    const int stream = buf.m_Desc.m_Buf.m_NumPlanes == 1 ? -1
                        : p == 0 ? (linkB ? 8 : 2) : (linkB ? 4 : 1);
                    found.emplace_back(line, stream, v);
                }
        }
    return found;
}

TEST(MxAncBuilder, PayloadIdentifier)
{
    {
        MxAncTestRig rig(NURVO_VIDSTD_1080I50);
        MxAncTestBuf buf(rig.Props(), 2, false);
        MxAncBuilder::MxBuildContext ctx;
        ASSERT_EQ(NURVO_OK, BuildFrame(rig, buf, ctx));
        const uint32_t v = static_cast<uint32_t>(ctx.m_VpidA);
        // An interlaced frame carries the identifier once per field, in the Y stream only.
        EXPECT_EQ((std::vector<std::tuple<int, int, uint32_t>>{{10, 2, v}, {572, 2, v}}), FindVpids(buf, rig));
        // The packet follows the EAV.
        EXPECT_EQ(0x000, buf.Line(0, 10)[8]);
    }
    {
        // Level A: both streams.
        MxAncTestRig rig(NURVO_VIDSTD_1080P50);
        MxAncTestBuf buf(rig.Props(), 2, false);
        MxAncBuilder::MxBuildContext ctx;
        ASSERT_EQ(NURVO_OK, BuildFrame(rig, buf, ctx));
        const uint32_t v = static_cast<uint32_t>(ctx.m_VpidA);
        EXPECT_EQ((std::vector<std::tuple<int, int, uint32_t>>{{10, 2, v}, {10, 1, v}}), FindVpids(buf, rig));
    }
    {
        // Level B: the Y stream of each link, link B with its own value.
        MxAncTestRig rig(NURVO_VIDSTD_1080P50B);
        // With an odd frame number FindVpids assigns the even lines to link B.
        rig.m_Frame.m_FrameNo = 1;
        rig.m_Frame.m_LevelBField = 2;
        MxAncTestBuf buf(rig.Props(), 2, false);
        MxAncBuilder::MxBuildContext ctx;
        ASSERT_EQ(NURVO_OK, BuildFrame(rig, buf, ctx));
        // If both links had the same value, the comparison in the loop could not tell them apart.
        ASSERT_NE(ctx.m_VpidA, ctx.m_VpidB);
        const auto found = FindVpids(buf, rig);
        // The counters make the test fail when a link has no identifier at all, which the loop
        // alone would let pass.
        int a = 0, b = 0;
        for (const auto& f : found)
        {
            const int stream = std::get<1>(f);
            ASSERT_TRUE(stream == 2 || stream == 8) << stream;
            EXPECT_EQ(static_cast<uint32_t>(stream == 2 ? ctx.m_VpidA : ctx.m_VpidB), std::get<2>(f));
            (stream == 2 ? a : b)++;
        }
        EXPECT_GT(a, 0);
        EXPECT_GT(b, 0);
    }
    {
        // A configured value; its bytes go least significant first.
        MxAncTestRig rig(NURVO_VIDSTD_625I50);
        rig.m_Config.m_AuxDataEnable = true;
        rig.m_Config.m_AuxData.m_Vpids = {{0x01020304, 0}};
        MxAncTestBuf buf(rig.Props(), 2, false);
        MxAncBuilder::MxBuildContext ctx;
        ASSERT_EQ(NURVO_OK, BuildFrame(rig, buf, ctx));
        const uint16_t* w = buf.Line(0, 9);   // 625: switching line 6
        // The payload starts at word 10, after four words of EAV, three of preamble, DID, SDID and
        // data count. Bit 8 is even parity and bit 9 its inverse: 0x04 has one bit set and becomes
        // 0x104, 0x03 has two and becomes 0x203.
        EXPECT_EQ((std::vector<uint16_t>{0x104, 0x203, 0x102, 0x101}), std::vector<uint16_t>(w + 10, w + 14));
        // Not inserted when the row says so, nor by the classic engine.
        rig.m_Config.m_AuxData.m_NoVpidInsert = true;
        // BuildFrame calls Init only on a fresh context, so a new one is needed for the changed
        // row configuration.
        MxAncBuilder::MxBuildContext off;
        ASSERT_EQ(NURVO_OK, BuildFrame(rig, buf, off));
        // The buffer still held the identifier of the build before, so an empty result also shows
        // that blanking was written over it.
        EXPECT_TRUE(FindVpids(buf, rig).empty());
        rig.m_Config.m_AuxData.m_NoVpidInsert = false;
        MxAncBuilder::MxBuildContext classic;
        ASSERT_EQ(NURVO_OK, BuildFrame(rig, buf, classic, false));
        EXPECT_TRUE(FindVpids(buf, rig).empty());
    }
}

TEST(MxAncBuilder, TocPackets)
{
    MxAncTestRig rig(NURVO_VIDSTD_625I50);
    // Line 20: 280 words between EAV and SAV. A packet of 261 words leaves 19:
    // the 20-word packet after it is dropped, and so is the small one after
    // that.
    ASSERT_EQ(NURVO_OK, rig.AddPacket(0x50, 1, 20, std::vector<uint16_t>(254, 0x111), 2, -1));
    ASSERT_EQ(NURVO_OK, rig.AddPacket(0x51, 1, 20, std::vector<uint16_t>(13, 0x122), 2, -1));
    // Without payload this packet is seven words long and would fit in the 19 that are left. It is
    // dropped all the same, because the line takes no more packets once one did not fit.
    ASSERT_EQ(NURVO_OK, rig.AddPacket(0x52, 1, 20, {}, 2, -1));
    // Line 30: a deleted packet, a removed one and one of an earlier line
    // added later.
    ASSERT_EQ(NURVO_OK, rig.AddPacket(0x60, 2, 30, {0x201, 0x202}, 2, -1));
    ASSERT_EQ(NURVO_OK, rig.AddPacket(0x61, 2, 30, {0x203}, 2, -1));
    ASSERT_EQ(NURVO_OK, rig.AddPacket(0x62, 2, 25, {0x204}, 2, -1));
    // The last argument selects the outcome: with 1 the packet keeps its place and length but gets
    // DID 0x080, with 0 it disappears from the output.
    rig.m_Toc[0].DelPackets(0x60, 2, 30, 30, 2, -1, 1);
    rig.m_Toc[0].DelPackets(0x61, 2, 30, 30, 2, -1, 0);
    // VANC line 40.
    ASSERT_EQ(NURVO_OK, rig.AddPacket(0x70, 3, 40, {0x205}, 4, -1));

    MxAncTestBuf hanc(rig.Props(), 2, false);
    MxAncBuilder::MxBuildContext ctx;
    ASSERT_EQ(NURVO_OK, BuildFrame(rig, hanc, ctx));
    const uint16_t* w = hanc.Line(0, 20);
    EXPECT_EQ(0x250, w[7]);                 // DID of the first packet
    // Word 264 is the last of the 261 words that start after the EAV, so the long packet is
    // written whole.
    EXPECT_EQ(0x0CC, w[4 + 260]);
    // These are the 19 words from 265 to 283, up to the SAV.
    for (int i = 4 + 261; i < hanc.Half() - 4; i++)
        ASSERT_TRUE(w[i] == 0x200 || w[i] == 0x040) << i;
    EXPECT_EQ(0x3FF, w[hanc.Half() - 4]);
    w = hanc.Line(0, 30);
    EXPECT_EQ((std::vector<uint16_t>{0x000, 0x3FF, 0x3FF, 0x080, 0x102, 0x102, 0x201, 0x202, 0x0CC}),
              std::vector<uint16_t>(w + 4, w + 13));
    // The packet before fills words 4 to 12. Blanking goes by the position in the line and not by
    // the end of the packet, so the odd word 13 is 0x040.
    EXPECT_EQ(0x040, w[13]);                // the removed packet is not written
    EXPECT_EQ(0x162, hanc.Line(0, 25)[7]);

    MxAncTestBuf vanc(rig.Props(), 4, false, 23, 30);
    MxAncBuilder::MxBuildContext vctx;
    ASSERT_EQ(NURVO_OK, BuildFrame(rig, vanc, vctx));
    // Lines of kind 4 have no EAV in the buffer: the packet begins at word 0 and its DID is word
    // 3.
    EXPECT_EQ(0x170, vanc.Line(0, 40)[3]);
    EXPECT_EQ(0x200, vanc.Line(0, 41)[0]);
    EXPECT_EQ(1440 * 30, vanc.m_Desc.GetNumSymbols());
}

TEST(MxAncBuilder, CompactHdLine)
{
    MxAncTestRig rig(NURVO_VIDSTD_1080I50);
    ASSERT_EQ(NURVO_OK, rig.AddPacket(0x50, 1, 20, std::vector<uint16_t>(15, 0x111), 2, 2));
    ASSERT_EQ(NURVO_OK, rig.AddPacket(0x51, 1, 20, std::vector<uint16_t>(3, 0x122), 2, 1));
    std::vector<int> counts;
    const auto planes = BuildLines(rig, 2, true, 20, 1, &counts);
    ASSERT_EQ(1u, counts.size());
    // The Y packet has 15 + 7 = 22 words and ends at word 30 after the EAV of eight. The C packet
    // has only 10 and ends at word 18, so C is padded with 0x200 from 18 to 29, and both planes
    // then put their SAV at the same place.
    EXPECT_EQ(2 * (30 + 4), counts[0]);
    const std::vector<uint16_t>& c = planes[1];
    ASSERT_EQ(34u, c.size());
    for (int i = 18; i < 30; i++)
        EXPECT_EQ(0x200, c[static_cast<size_t>(i)]) << i;
    EXPECT_EQ((std::vector<uint16_t>{0x3FF, 0x000, 0x000, 0x2AC}), std::vector<uint16_t>(c.begin() + 30, c.end()));
    EXPECT_EQ(0x3FF, planes[0][30]);

    // The whole-frame form steps back over the SAV and writes it again.
    MxAncTestBuf buf(rig.Props(), 2, true, 20, 2);
    MxAncBuilder::MxBuildContext ctx;
    ASSERT_EQ(NURVO_OK, BuildFrame(rig, buf, ctx));
    EXPECT_EQ(std::vector<uint16_t>(c.begin(), c.end()), std::vector<uint16_t>(buf.m_Words[1].begin(), buf.m_Words[1].begin() + 34));
    // Line 21 (12 words a plane), then the end marker.
    EXPECT_EQ((std::vector<uint16_t>{0x3FF, 0x3FF, 0x3FF, 0x3FF}),
              std::vector<uint16_t>(buf.m_Words[0].begin() + 34 + 12, buf.m_Words[0].begin() + 34 + 16));
    EXPECT_EQ(2 * (34 + 16), buf.m_Desc.GetNumSymbols());
}

TEST(MxAncBuilder, NotInitialised)
{
    MxAncTestRig rig(NURVO_VIDSTD_1080I50);
    MxAncTestBuf buf(rig.Props(), 2, false);
    std::unique_ptr<MxAncBuilder> builder = NewBuilder(rig);
    MxAncBuilder::MxBuildContext ctx;
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, builder->Build(ctx));
    int count = 100;
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, builder->BuildLine(ctx, buf.m_Words[0].data(), buf.m_Words[1].data(), count, false));
    // The buffer keeps its fill value, so neither of the two refused calls wrote to its first
    // word.
    EXPECT_EQ(0xFFFF, buf.m_Words[0][0]);
    // A frame without a row configuration.
    rig.m_Frame.m_RowConfig = nullptr;
    EXPECT_EQ(NURVO_E_INTERNAL, ctx.NewFrame(rig.m_Frame, buf.m_Desc));
    rig.m_Frame.m_RowConfig = &rig.m_Config;    // the frame releases it
    // An invalid standard.
    MxAncBuilder::MxBuildContext bad;
    EXPECT_EQ(NURVO_E_NO_VIDSTD, bad.Init(MxVidStdPropsSdi(), rig.m_Config, 0, false));
}

// A frame with packets, audio and SD records, built both ways.
void FillFrame(MxAncTestRig& rig)
{
    rig.m_Config.m_AudioEnable = true;
    const bool sd = rig.IsSd();
    const int groups = rig.Props().m_AudioProps.m_NumAudioGroups;
    const int n = rig.Props().m_AudioProps.m_FrameSeq[0].m_NumSamples;
    for (int c = 0; c < 4 * groups; c++)
    {
        std::vector<int32_t> s(static_cast<size_t>(n));
        // The arithmetic is unsigned, so it wraps without undefined behaviour. The term with c
        // gives each channel its own sequence, which makes exchanged channels visible, and the
        // shift leaves the low eight bits zero.
        for (int i = 0; i < n; i++)
            s[static_cast<size_t>(i)] = static_cast<int32_t>((i * 7919u + c * 104729u) << 8);
        rig.SetSamples(c, s);
        rig.m_AudioBufs[static_cast<size_t>(c)].m_Mode = 0;
    }
    std::vector<int> all;
    for (int c = 0; c < 4 * groups; c++)
        all.push_back(c);
    rig.AddService(all);
    // SD has a single plane and takes stream -1, while the other standards get the packet in both
    // streams. All of these lines exist even in the smallest standard tested, with 525 lines.
    for (int line : {9, 15, 40, 300})
        for (int s : sd ? std::vector<int>{-1} : std::vector<int>{1, 2})
            rig.AddPacket(0x61, 0x02, line, {0x101, 0x102, 0x203}, 2, s);
    rig.AddPacket(0x41, 0x05, 12, {0x201}, 4, sd ? -1 : 2);
}

TEST(MxAncBuilder, LineByLineEqualsWholeFrame)
{
    // The loop variable hides the namespace name only for plain use. A name before :: is looked up
    // among namespaces and types, so std::vector still works inside the loop.
    for (int std : {NURVO_VIDSTD_1080I59_94, NURVO_VIDSTD_720P50, NURVO_VIDSTD_1080P59_94B, NURVO_VIDSTD_625I50,
                    NURVO_VIDSTD_525I59_94})
        for (bool compact : {false, true})
        {
            MxAncTestRig rig(std);
            if (rig.IsSd() && compact)
                continue;   // SD lines are built at their full length
            rig.m_Frame.m_FrameNo = 1;
            rig.m_Frame.m_LevelBField = rig.Props().Is3gLevelB() ? 2 : 0;
            FillFrame(rig);
            for (int kind : {2, 4})
            {
                if (compact && kind == 4)
                    continue;   // compact VANC lines are equalised per line only
                const int first = kind == 2 ? 1 : 9, count = kind == 2 ? rig.Props().NumLines() : 12;
                MxAncTestBuf buf(rig.Props(), kind, compact, first, count);
                MxAncBuilder::MxBuildContext ctx;
                ASSERT_EQ(NURVO_OK, BuildFrame(rig, buf, ctx));
                const auto lines = BuildLines(rig, kind, compact, first, count);
                for (int p = 0; p < buf.m_Desc.m_Buf.m_NumPlanes; p++)
                {
                    // The whole-frame buffer is cut to the length of the joined lines, which
                    // leaves the end marker of a compact build out of the comparison.
                    std::vector<uint16_t> whole(buf.m_Words[p].begin(),
                                                buf.m_Words[p].begin() + static_cast<long>(lines[static_cast<size_t>(p)].size()));
                    const auto& part = lines[static_cast<size_t>(p)];
                    // This form of std::mismatch needs a second range at least as long as the
                    // first, which the cut above provides. The result equals part.size() when
                    // there is no difference, and otherwise is the index that the message prints.
                    const size_t at = static_cast<size_t>(
                        std::mismatch(part.begin(), part.end(), whole.begin()).first - part.begin());
                    ASSERT_EQ(part.size(), at) << std << " kind " << kind << " compact " << compact << " plane " << p
                                               << " first difference at word " << at << ": "
                                               << (at < part.size() ? part[at] : -1) << " / "
                                               << (at < whole.size() ? whole[at] : -1)
                                               << " line " << first + static_cast<int>(at) / (buf.Half());
                }
            }
        }
}

} // namespace
