// Matrix ANC parser: packet scan, table of contents, audio round trips with
// the builder, audio control, frame-sequence tracking and malformed buffers.
#include "MatrixData/MxAncParser.h"
#include "MatrixData/Tests/MxAncTestRig.h"
#include "GstPrivate.h"
#include "PeerCheck.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

#if defined(NURVO_HAVE_GSTVIDEO)
#include <gst/gst.h>
#include <gst/video/video.h>
#endif

namespace {

// Receiving side of a test. The parser and its context live as long as the rig, so what the
// context learns from one frame, such as the audio sequence position, is there for the next Parse
// call. A test that needs a fresh state makes a new rig.
struct ParseRig
{
    MxAncTestRig m_Rig;
    std::unique_ptr<MxAncParser> m_Parser;
    MxAncParser::MxParseContext m_Ctx;

    explicit ParseRig(int std) : m_Rig(std), m_Parser(MxAncParser::Create(m_Rig.Props()))
    {
        // Channels start without samples and not valid, so what a test finds in them later was put
        // there by the parser. Mode 1 keeps whole AES3 words, which lets tests compare the status
        // bits as well as the audio bits.
        for (size_t c = 0; c < m_Rig.m_AudioBufs.size(); c++)
        {
            m_Rig.SetSamples(static_cast<int>(c), {}, 4096);
            m_Rig.m_Frame.m_Audio.m_Channels[c].m_Valid = false;
            m_Rig.m_AudioBufs[c].m_Mode = 1;
        }
    }
    // Call this between frames parsed with the same rig, so that the sample counts of the next
    // frame start from zero. It leaves m_Ctx alone on purpose of the sequence checks: the group
    // states must carry over from frame to frame.
    void ClearAudio()
    {
        for (KyMxAudioChannel& ch : m_Rig.m_Frame.m_Audio.m_Channels)
        {
            ch.m_NumSamples = 0;
            ch.m_Valid = false;
        }
        for (MxAncToc& toc : m_Rig.m_Toc)
            toc.Clear();
    }
    // Binds the buffer to the first table of contents and parses it. A failure of SetData is
    // returned as it is and the parser is then not run.
    NURVO_RESULT Parse(MxAncTestBuf& buf)
    {
        const NURVO_RESULT r = m_Ctx.SetData(m_Rig.m_Frame, buf.m_Desc, m_Rig.m_Toc[0], m_Rig.m_AudioPtrs,
                                             m_Rig.m_Frame.m_Audio.m_Services);
        return r != NURVO_OK ? r : m_Parser->Parse(m_Ctx);
    }
};

// Sending side of a test. Fill m_Rig with samples, services and packets first, then call Build.
// The context is kept between calls, so consecutive frames are built by one and the same context.
struct BuildRig
{
    MxAncTestRig m_Rig;
    std::unique_ptr<MxAncBuilder> m_Builder;
    MxAncBuilder::MxBuildContext m_Ctx;
    explicit BuildRig(int std) : m_Rig(std), m_Builder(MxAncBuilder::Create(m_Rig.Props())) {}
    // The classic engine's whole-frame build (its hardware sends the payload
    // identifier), or the memoryless engine's line by line build of a
    // fixed-length buffer (payload identifiers included).
    NURVO_RESULT Build(MxAncTestBuf& buf, bool lineByLine = false)
    {
        // Packets may have been added in any order, so the entries are sorted before either kind
        // of build reads them.
        m_Rig.m_Toc[0].SortEntries();
        if (!lineByLine)
        {
            const NURVO_RESULT r = m_Ctx.NewFrame(m_Rig.m_Frame, buf.m_Desc, m_Rig.m_Toc[0], m_Rig.m_AudioPtrs,
                                                  m_Rig.m_Frame.m_Audio.m_Services, m_Rig.m_Frame.m_TeletextPackets);
            return r != NURVO_OK ? r : m_Builder->Build(m_Ctx);
        }
        NURVO_RESULT r = m_Ctx.NewFrame(m_Rig.m_Frame, buf.m_Desc);
        if (r != NURVO_OK)
            return r;
        // The line loop takes its range and plane count from the descriptor, so a buffer that
        // covers only some of the lines is built for just those lines.
        const MxAncBuf& b = buf.m_Desc.m_Buf;
        // Type 2 is horizontal ancillary data, the kind that carries audio. Its audio is prepared
        // once, with the current line at 1, before the first BuildLine call.
        if (b.m_AncType == 2)
        {
            m_Ctx.m_CurLine = 1;
            if ((r = m_Builder->PreProcessAudio(m_Ctx)) != NURVO_OK)
                return r;
        }
        for (int line = b.m_StartLine; line < b.m_StartLine + b.m_NumLines; line++)
        {
            // Set afresh for each line, so a value changed during one BuildLine call cannot reach
            // the next.
            int count = buf.m_Desc.m_SymbolsPerLine;
            m_Ctx.m_CurLine = line;
            // With a single plane, as in SD, there is no second pointer to give and null stands in
            // its place.
            uint16_t* p1 = b.m_NumPlanes > 1 ? const_cast<uint16_t*>(buf.Line(1, line)) : nullptr;
            if ((r = m_Builder->BuildLine(m_Ctx, const_cast<uint16_t*>(buf.Line(0, line)), p1, count, false))
                != NURVO_OK)
                return r;
        }
        // BuildLine fills one line at a time, so the size of the whole buffer is set here: lines
        // times symbols per line. Without it the parser would not be told how much data the loop
        // produced.
        buf.m_Desc.SetNumSymbols(b.m_NumLines * buf.m_Desc.m_SymbolsPerLine);
        return NURVO_OK;
    }
};

// Sends random AES3 words through builder and parser for 100 consecutive frames of each case and
// compares every sample. One context on each side lasts for the whole case, so the sequence
// tracking is tested along with the data.
TEST(MxAncParser, AudioRoundTrip)
{
    struct Case
    {
        int std;
        bool compact;
        bool lineByLine;   // memoryless build, with payload identifiers
    };
    const Case cases[] = {
        {NURVO_VIDSTD_525I59_94, false, false},   {NURVO_VIDSTD_625I50, false, false},
        {NURVO_VIDSTD_1080I50, true, false},      {NURVO_VIDSTD_1080I59_94, false, false},
        {NURVO_VIDSTD_720P50, false, false},      {NURVO_VIDSTD_1080P59_94, true, false},
        {NURVO_VIDSTD_1080P59_94B, false, false}, {NURVO_VIDSTD_1080P59_94B, true, false},
        {NURVO_VIDSTD_1080I50, false, true},      {NURVO_VIDSTD_1080P59_94B, false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "standard " << c.std << " compact " << c.compact << " line by line "
                                        << c.lineByLine);
        BuildRig tx(c.std);
        ParseRig rx(c.std);
        const MxFramePropsSdi& props = tx.m_Rig.Props();
        const bool sd = props.IsSd(), levelB = props.Is3gLevelB();
        const int channels = static_cast<int>(tx.m_Rig.m_Frame.m_Audio.m_Channels.size());
        const auto& seq = props.m_AudioProps.m_FrameSeq;
        const int n = static_cast<int>(seq.size());
        tx.m_Rig.m_Config.m_AudioEnable = true;
        std::vector<int> all;
        for (int ch = 0; ch < channels; ch++)
        {
            all.push_back(ch);
            tx.m_Rig.m_AudioBufs[static_cast<size_t>(ch)].m_Mode = 1;   // AES3 words as they are
        }
        // All channels go into one service at 96000. The rate is read back further down from the
        // audio control packets, where the standard has them.
        tx.m_Rig.AddService(all, 96000);
        // Seeding with the standard gives the same samples on every run, so a failure can be
        // repeated.
        std::mt19937 rng(static_cast<unsigned>(c.std));
        // SD keeps Z, the 20 most significant audio bits, V, U and C.
        const uint32_t mask = sd ? 0x7FFFFF08u : 0xFFFFFFFFu;
        for (int frame = 1; frame <= 100; frame++)
        {
            tx.m_Rig.m_Frame.m_FrameNo = frame;
            rx.m_Rig.m_Frame.m_FrameNo = frame;
            // Level B alternates between the two layouts, 2 on odd frames and 1 on even ones;
            // other standards use 0. Both sides get the same value here, so the parser has nothing
            // to correct.
            const int layout = levelB ? ((frame & 1) ? 2 : 1) : 0;
            tx.m_Rig.m_Frame.m_LevelBField = layout;
            rx.m_Rig.m_Frame.m_LevelBField = layout;
            // The frame number picks the place in the sample count sequence. With a sequence of 5,
            // frame 1 takes entry 1, frame 4 entry 4 and frame 5 entry 0 again.
            const int count = seq[static_cast<size_t>(frame % n)].m_NumSamples;
            std::vector<std::vector<int32_t>> sent(static_cast<size_t>(channels));
            for (int i = 0; i < count; i++)
            {
                // About one sample in eight carries the Z bit. It is drawn once per sample index,
                // outside the channel loop. The low four bits of each random word are cleared
                // first, so bit 3 is Z alone and bits 0 to 2 stay zero.
                const uint32_t z = (rng() & 7) == 0 ? 0x8 : 0;   // on every channel of a set
                for (int ch = 0; ch < channels; ch++)
                    sent[static_cast<size_t>(ch)].push_back(static_cast<int32_t>((rng() & ~0xFu) | z));
            }
            for (int ch = 0; ch < channels; ch++)
                tx.m_Rig.SetSamples(ch, sent[static_cast<size_t>(ch)]);
            MxAncTestBuf buf(props, 2, c.compact);
            ASSERT_EQ(NURVO_OK, tx.Build(buf, c.lineByLine));
            // Must come before each Parse, or the counts and table entries of the previous frame
            // would still be there when this frame is checked.
            rx.ClearAudio();
            ASSERT_EQ(NURVO_OK, rx.Parse(buf)) << c.std << " frame " << frame;
            ASSERT_EQ(layout, rx.m_Rig.m_Frame.m_LevelBField) << " frame " << frame;
            for (int ch = 0; ch < channels; ch++)
            {
                const KyMxAudioChannel& got = rx.m_Rig.m_Frame.m_Audio.m_Channels[static_cast<size_t>(ch)];
                ASSERT_EQ(count, got.m_NumSamples) << c.std << " frame " << frame << " channel " << ch;
                // Both words are masked before the comparison. For SD, mask 0x7FFFFF08 leaves out
                // bit 31, the parity, and bits 4 to 7, the lowest four of the 24 audio bits.
                for (int i = 0; i < count; i++)
                    ASSERT_EQ(static_cast<uint32_t>(sent[static_cast<size_t>(ch)][static_cast<size_t>(i)]) & mask,
                              static_cast<uint32_t>(got.m_pSamples[i]) & mask)
                        << c.std << " frame " << frame << " channel " << ch << " sample " << i;
            }
            // The expected position counts from 1 while the sequence index counts from 0. For a
            // sequence of 5, frame 1 gives position 2, frame 4 gives 5 and frame 5 gives 1. Lock
            // comes at the last position, so from frame 4 onwards; a sequence of one entry is
            // locked from the first frame.
            for (const MxAncParser::MxAudioGroupParseState& g : rx.m_Ctx.m_AudioGroups)
            {
                EXPECT_EQ(frame % n + 1, g.m_ExpectedSeq) << c.std << " frame " << frame;
                EXPECT_EQ(frame >= n - 1, g.m_Locked) << c.std << " frame " << frame;
                // The control packet's rate and active channels are checked for the HD and 3G
                // standards only. Mask 0xF means that all four channels of the group are active.
                if (!sd)
                {
                    EXPECT_TRUE(g.m_CtrlReceived);
                    EXPECT_EQ(96000, g.m_SampleRate);
                    EXPECT_EQ(0xF, g.m_ActiveChannels);
                }
            }
        }
    }
}

// Tries every pairing of the layout sent with the layout stored at the receiver, for each set of
// identifiers. The frame number equals the layout here, while AudioRoundTrip pairs odd frames with
// layout 2, so together they show that the layout does not follow from the parity of the frame
// number.
TEST(MxAncParser, LevelBLayoutFromPayloadIdentifier)
{
    // Only the identifier of a link's first stream tells the layout; the
    // second stream's, on the other parity, must not turn it round.
    struct Ids
    {
        int a, b;   // 0: the computed ones, -1: none sent
    };
    const Ids ids[] = {
        {0, 0},
        {-1, -1},
        // Quad-link level B, links 0 and 1: link in bits 31-30, stream in bit 29.
        {0x01004A98, 0x21004A98},
        {0x41004A98, 0x61004A98},
    };
    for (const Ids& id : ids)
    {
        for (int sent : {1, 2})
        {
            for (int stored : {1, 2})
            {
                SCOPED_TRACE(testing::Message() << std::hex << "ids " << id.a << " sent " << sent << " stored " << stored);
                BuildRig tx(NURVO_VIDSTD_1080P59_94B);
                tx.m_Rig.m_Config.m_AudioEnable = true;
                // With 0 the auxiliary settings stay untouched and the builder works out the
                // identifiers. With -1 insertion is turned off, and any other value is given to
                // the builder as the pair for the two streams.
                if (id.a != 0)
                {
                    tx.m_Rig.m_Config.m_AuxDataEnable = true;
                    if (id.a == -1)
                        tx.m_Rig.m_Config.m_AuxData.m_NoVpidInsert = true;
                    else
                        tx.m_Rig.m_Config.m_AuxData.m_Vpids = {{id.a, id.b}};
                }
                const auto& seq = tx.m_Rig.Props().m_AudioProps.m_FrameSeq;
                // The count is taken from the sequence by frame number, as in AudioRoundTrip, so
                // that the number of samples fits the frame that is built.
                const int count = seq[static_cast<size_t>(sent) % seq.size()].m_NumSamples;
                tx.m_Rig.SetSamples(0, std::vector<int32_t>(static_cast<size_t>(count), 0x1230));
                tx.m_Rig.AddService({0, 1, 2, 3});
                tx.m_Rig.m_Frame.m_FrameNo = sent;
                tx.m_Rig.m_Frame.m_LevelBField = sent;
                MxAncTestBuf buf(tx.m_Rig.Props(), 2, false);
                ASSERT_EQ(NURVO_OK, tx.Build(buf, true));
                // Both links' identifiers are on the wire.
                int seen[2] = {0, 0};
                // Searches plane 0 of each line for a packet with DID 0x41 and SDID 0x01, the
                // payload identifier. The scan starts after the eight words of EAV, line number
                // and CRC, and the bound on i keeps w[9] inside the line.
                for (int line = 1; line <= 1125; line++)
                    for (int i = 8; i + 10 < buf.Half(); i++)
                    {
                        const uint16_t* w = buf.Line(0, line) + i;
                        if (w[0] == 0x000 && w[1] == 0x3FF && w[2] == 0x3FF && w[3] == 0x241 && w[4] == 0x101)
                        {
                            // The identifier is put together from the low bytes of four user
                            // words, lowest byte first; w[5], the data count, is passed over. For
                            // 0x21004A98 the bytes are 0x98, 0x4A, 0x00 and 0x21. A match with the
                            // second identifier counts in seen[1], anything else in seen[0].
                            const uint32_t v = (w[6] & 0xFFu) | (w[7] & 0xFFu) << 8 | (w[8] & 0xFFu) << 16
                                | (w[9] & 0xFFu) << 24;
                            seen[v == static_cast<uint32_t>(tx.m_Ctx.m_VpidInsertB) ? 1 : 0]++;
                        }
                    }
                EXPECT_EQ(id.a != -1, seen[0] > 0);
                EXPECT_EQ(id.a != -1, seen[1] > 0);

                ParseRig rx(NURVO_VIDSTD_1080P59_94B);
                rx.m_Rig.m_Frame.m_FrameNo = sent;
                rx.m_Rig.m_Frame.m_LevelBField = stored;
                ASSERT_EQ(NURVO_OK, rx.Parse(buf));
                // Without identifiers the stored layout stands, even on the
                // first frame of a context.
                EXPECT_EQ(id.a != -1 ? sent : stored, rx.m_Rig.m_Frame.m_LevelBField);
                // Audio read with the wrong layout is dropped; with the right one kept.
                const KyMxAudioChannel& got = rx.m_Rig.m_Frame.m_Audio.m_Channels[0];
                // The identifier corrects the stored layout but does not rescue this frame's
                // audio. With 1 sent and 2 stored, the field reads 1 after the parse, yet the
                // channel has no samples and is not valid.
                EXPECT_EQ(stored == sent ? count : 0, got.m_NumSamples);
                EXPECT_EQ(stored == sent, got.m_Valid);
            }
        }
    }
}

// Feeds a whole-frame build to the parser one line at a time. The order of calls is SetData once,
// then m_CurLine and ParseLine for each line, then ParseDone, after which the audio and the packet
// list are checked.
TEST(MxAncParser, LineByLineParse)
{
    BuildRig tx(NURVO_VIDSTD_1080I59_94);
    tx.m_Rig.m_Config.m_AudioEnable = true;
    // 1602 is the larger of the two sample counts a frame has at 59.94 fields per second. The
    // multiplier spreads the index over all bits, so a lost or swapped sample shows, and the low
    // four bits are cleared because they hold no audio.
    std::vector<int32_t> words(1602);
    for (size_t i = 0; i < words.size(); i++)
        words[i] = static_cast<int32_t>(i * 2654435761u) & ~0xF;
    // Channel 5 is the second of its group, so the test also covers a channel that is neither in
    // the first group nor at the start of its own.
    tx.m_Rig.SetSamples(5, words);
    tx.m_Rig.m_AudioBufs[5].m_Mode = 1;
    tx.m_Rig.AddService({4, 5, 6, 7});
    ASSERT_EQ(NURVO_OK, tx.m_Rig.AddPacket(0x61, 0x01, 30, {0x111, 0x122}, 2, 2));
    MxAncTestBuf buf(tx.m_Rig.Props(), 2, false);
    ASSERT_EQ(NURVO_OK, tx.Build(buf));

    ParseRig rx(NURVO_VIDSTD_1080I59_94);
    rx.m_Rig.m_Config.m_AuxDataEnable = true;
    ASSERT_EQ(NURVO_OK, rx.m_Ctx.SetData(rx.m_Rig.m_Frame, buf.m_Desc));
    for (int line = 1; line <= 1125; line++)
    {
        rx.m_Ctx.m_CurLine = line;
        // The first region is plane 1 (C), the second plane 0 (Y).
        ASSERT_EQ(NURVO_OK, rx.m_Parser->ParseLine(rx.m_Ctx, buf.Line(1, line), buf.Line(0, line),
                                                   buf.m_Desc.m_SymbolsPerLine))
            << line;
    }
    // Closes the frame after the last line; the sample count and the table of contents are read
    // only after this call.
    ASSERT_EQ(NURVO_OK, rx.m_Parser->ParseDone(rx.m_Ctx));
    const KyMxAudioChannel& got = rx.m_Rig.m_Frame.m_Audio.m_Channels[5];
    ASSERT_EQ(1602, got.m_NumSamples);
    EXPECT_EQ(0, std::memcmp(words.data(), got.m_pSamples, words.size() * 4));
    KyMxAncPacket p[2];
    // The count goes in as the room in the array and comes back as the number found. Room for two
    // lets a packet listed twice show up in the count.
    int count = 2;
    ASSERT_EQ(NURVO_OK, rx.m_Rig.m_Toc[0].GetPackets(0x61, 0x01, p, count, 2, -1, -1, -1));
    ASSERT_EQ(1, count);
    EXPECT_EQ(30, p[0].m_Line);
    EXPECT_EQ(0x122, p[0].m_pUdw[1]);
    // After the 8-word EAV and after the active video of its stream.
    EXPECT_EQ(1920 + 8, p[0].m_Position);
}

// One SD HANC line (EAV, words, SAV) in a buffer of exactly that size.
std::vector<uint16_t> SdHancLine(const std::vector<uint16_t>& body)
{
    // Four words of EAV come first, so word k of the body is word 4 + k of the line. The exact
    // size means that a read past the SAV leaves the vector, where a memory checker can catch it.
    std::vector<uint16_t> line = {0x3FF, 0x000, 0x000, 0x274};
    line.insert(line.end(), body.begin(), body.end());
    line.insert(line.end(), {0x3FF, 0x000, 0x000, 0x200});
    return line;
}

// Checks what the scan records for each packet on one SD line, and that damaged lines end with an
// out-of-sync error.
TEST(MxAncParser, PacketScan)
{
    ParseRig rx(NURVO_VIDSTD_625I50);
    rx.m_Rig.m_Config.m_AuxDataEnable = true;
    MxAncTestBuf desc(rx.m_Rig.Props(), 2, false, 20, 1);
    ASSERT_EQ(NURVO_OK, rx.m_Ctx.SetData(rx.m_Rig.m_Frame, desc.m_Desc));
    rx.m_Ctx.m_CurLine = 20;
    // An 8-bit source (bits 0-1 zero), a deleted packet, then an ordinary one.
    const std::vector<uint16_t> line = SdHancLine({0x040, 0x000, 0x3FC, 0x3FC, 0x184, 0x008, 0x002, 0x100, 0x200,
                                                   0x0CC, 0x200, 0x000, 0x3FF, 0x3FF, 0x180, 0x101, 0x101, 0x2AA,
                                                   0x0CC, 0x000, 0x3FF, 0x3FF, 0x161, 0x101, 0x100, 0x0CC, 0x040});
    ASSERT_EQ(NURVO_OK, rx.m_Parser->ParseLine(rx.m_Ctx, line.data(), nullptr, static_cast<int>(line.size())));
    const auto& list = rx.m_Rig.m_Toc[0].m_Hanc;
    ASSERT_EQ(3u, list.size());
    EXPECT_EQ(0x84, list[0].m_Did);
    EXPECT_EQ(0x08, list[0].m_SdidOrDbn);
    // Three flag words, DID, SDID, data count, two user words and the checksum make nine.
    EXPECT_EQ(9, list[0].m_NumWords);
    // The flag starts at word 1 of the body, which is word 5 of the line after the four EAV words.
    // Positions go on from the 1440 words of active video, hence 1445.
    EXPECT_EQ(1440 + 5, list[0].m_HorPos);
    EXPECT_FALSE(list[0].m_Removed);
    EXPECT_EQ(0x80, list[1].m_Did);
    // DID 0x80 marks a deleted packet. It keeps its entry in the list, marked as removed, so code
    // that walks the list has to look at the mark.
    EXPECT_TRUE(list[1].m_Removed);
    EXPECT_EQ(0x61, list[2].m_Did);
    EXPECT_EQ(20, list[2].m_Line);

    // A data count past the region; a line without its SAV.
    std::vector<uint16_t> cut = SdHancLine({0x000, 0x3FF, 0x3FF, 0x161, 0x101, 0x105, 0x101});
    EXPECT_EQ(NURVO_E_OUT_OF_SYNC, rx.m_Parser->ParseLine(rx.m_Ctx, cut.data(), nullptr, static_cast<int>(cut.size())));
    // Six words with an EAV but no SAV: the line must be refused even though it holds no packet.
    std::vector<uint16_t> noSav = {0x3FF, 0x000, 0x000, 0x274, 0x040, 0x040};
    EXPECT_EQ(NURVO_E_OUT_OF_SYNC, rx.m_Parser->ParseLine(rx.m_Ctx, noSav.data(), nullptr, 6));
}

TEST(MxAncParser, SdAudioByWholeTriplets)
{
    // SD audio user words are taken three at a time; words left over at the
    // end of a data count that is not a multiple of 3 are no sample, and the
    // scan goes on after the packet's checksum.
    struct Case
    {
        int dc;
        int samples[4];   // per channel
    };
    // Each whole triplet is one sample and goes to the channel named in its first word. A count of
    // 14 gives four samples and two words left over; 5 gives one sample for channel 0 and two left
    // over; 2 gives none.
    const Case cases[] = {
        {12, {1, 1, 1, 1}}, {13, {1, 1, 1, 1}}, {14, {1, 1, 1, 1}}, {2, {0, 0, 0, 0}}, {5, {1, 0, 0, 0}},
        {8, {1, 1, 0, 0}},
    };
    std::mt19937 rng(272);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "data count " << c.dc);
        ParseRig rx(NURVO_VIDSTD_625I50);
        rx.m_Rig.m_Config.m_AuxDataEnable = true;
        MxAncTestBuf desc(rx.m_Rig.Props(), 2, false, 20, 1);
        ASSERT_EQ(NURVO_OK, rx.m_Ctx.SetData(rx.m_Rig.m_Frame, desc.m_Desc));
        rx.m_Ctx.m_CurLine = 20;
        std::vector<uint16_t> body = {0x000, 0x3FF, 0x3FF, 0x2FF, 0x101, PARITY_TABLE256[c.dc]};
        uint32_t first = 0;
        for (int k = 0; k < c.dc; k++)
        {
            // Nine random bits, with bit 9 set below to the inverse of bit 8. Each word then lies
            // between 0x100 and 0x2FF, so the random data can never look like the 0x000 and 0x3FF
            // of a flag or timing reference.
            uint16_t x = static_cast<uint16_t>(rng() & 0x1FF);
            if (k % 3 == 0)
                x = static_cast<uint16_t>((x & ~0x6) | ((k / 3) & 3) << 1);   // channel
            if (k % 3 == 2)
                x &= static_cast<uint16_t>(~0x20);   // V clear
            x |= static_cast<uint16_t>((~x & 0x100) << 1);
            body.push_back(x);
        }
        // Builds the AES3 word expected from the first triplet, which follows the six header
        // words. Bits 3 to 8 of the first word go to bits 8 to 13 and its bit 0, Z, to bit 3; nine
        // bits of the second go to bits 14 to 22; the third fills bits 23 to 31, and its bit 9
        // falls off the top of the 32-bit value.
        if (c.dc >= 3)
            first = ((body[6] & 0x1F8u) << 5) | ((body[6] & 1u) << 3) | ((body[7] & 0x1FFu) << 14)
                | (static_cast<uint32_t>(body[8]) << 23);
        body.push_back(0x0CC);
        body.insert(body.end(), {0x000, 0x3FF, 0x3FF, 0x161, 0x101, 0x101, 0x2AA, 0x0CC});
        const std::vector<uint16_t> line = SdHancLine(body);
        ASSERT_EQ(NURVO_OK, rx.m_Parser->ParseLine(rx.m_Ctx, line.data(), nullptr, static_cast<int>(line.size())));
        for (int ch = 0; ch < 4; ch++)
            EXPECT_EQ(c.samples[ch], rx.m_Rig.m_Frame.m_Audio.m_Channels[static_cast<size_t>(ch)].m_NumSamples) << ch;
        if (c.dc >= 3)
        {
            EXPECT_EQ(first, static_cast<uint32_t>(rx.m_Rig.m_Frame.m_Audio.m_Channels[0].m_pSamples[0]));
        }
        // The packet after it is found where it is.
        const auto& list = rx.m_Rig.m_Toc[0].m_Hanc;
        // Only the last entry is checked, since the point is where the scan resumes. A wrong step
        // over the leftover words would miss this packet or read another user word.
        ASSERT_FALSE(list.empty());
        EXPECT_EQ(0x61, list.back().m_Did);
        // Index 6 is the first user word, after three flag words, DID, SDID and data count.
        EXPECT_EQ(0x2AA, list.back().m_pWords[6]);
    }
}

TEST(MxAncParser, CompactVanc)
{
    // A timing reference before each line's packets, the end marker after.
    ParseRig rx(NURVO_VIDSTD_625I50);
    rx.m_Rig.m_Config.m_AuxDataEnable = true;
    std::vector<uint16_t> words = {0x3FF, 0x000, 0x000, 0x2AC, 0x000, 0x3FF, 0x3FF, 0x161, 0x101, 0x100, 0x0CC,
                                   0x3FF, 0x000, 0x000, 0x2AC, 0x3FF, 0x000, 0x000, 0x2AC,
                                   0x000, 0x3FF, 0x3FF, 0x162, 0x101, 0x101, 0x233, 0x0CC,
                                   0x3FF, 0x3FF, 0x3FF, 0x3FF};
    MxAncTestBuf buf(rx.m_Rig.Props(), 4, true, 10, 5);
    // The plane is pointed at the local vector in place of the buffer's own storage, so the vector
    // has to outlive every Parse of this buffer.
    buf.m_Desc.m_Buf.m_Planes[0].m_pBuf = reinterpret_cast<unsigned char*>(words.data());
    buf.m_Desc.m_Buf.m_Planes[0].m_NumSymbols = static_cast<int>(words.size());
    ASSERT_EQ(NURVO_OK, rx.Parse(buf));
    const auto& list = rx.m_Rig.m_Toc[0].m_Vanc;
    ASSERT_EQ(2u, list.size());
    EXPECT_EQ(10, list[0].m_Line);
    EXPECT_EQ(12, list[1].m_Line);
    EXPECT_EQ(0x233, list[1].m_pWords[6]);
    // Without the end marker the walk fails at the end.
    words.resize(words.size() - 4);
    // Shrinking a vector does not move its storage, so the plane pointer set above still holds and
    // only the word count needs to be set again.
    buf.m_Desc.m_Buf.m_Planes[0].m_NumSymbols = static_cast<int>(words.size());
    EXPECT_EQ(NURVO_E_OUT_OF_SYNC, rx.Parse(buf));
}

TEST(MxAncParser, StoredPacketsNotRepeated)
{
    // Received packets stored with insertion mode 2 are marked removed, so a
    // frame built from that table of contents does not send them again.
    BuildRig tx(NURVO_VIDSTD_1080I50);
    ASSERT_EQ(NURVO_OK, tx.m_Rig.AddPacket(0x61, 0x01, 40, {0x111}, 2, 2));
    ASSERT_EQ(NURVO_OK, tx.m_Rig.AddPacket(0x62, 0x01, 40, {0x122}, 2, 1));
    MxAncTestBuf buf(tx.m_Rig.Props(), 2, true);
    ASSERT_EQ(NURVO_OK, tx.Build(buf));

    // Runs the same received frame through both modes. Mode 1 is the counterpart that shows the
    // packets do go out again when they are not marked.
    for (int mode : {1, 2})
    {
        BuildRig echo(NURVO_VIDSTD_1080I50);
        echo.m_Rig.m_Config.m_AuxDataEnable = true;
        echo.m_Rig.m_Config.m_AuxData.m_Sdi.m_AncPackets.m_OutputMode = static_cast<KyMxOutputMode>(mode);
        echo.m_Rig.m_Config.m_AuxData.m_Sdi.m_AncPackets.m_Enable = true;
        std::unique_ptr<MxAncParser> parser(MxAncParser::Create(echo.m_Rig.Props()));
        MxAncParser::MxParseContext ctx;
        ASSERT_EQ(NURVO_OK, ctx.SetData(echo.m_Rig.m_Frame, buf.m_Desc));
        ASSERT_EQ(NURVO_OK, parser->Parse(ctx));
        // Both packets are listed in either mode, so mode 2 changes what is sent again and not
        // what is recorded.
        ASSERT_EQ(2u, echo.m_Rig.m_Toc[0].m_Hanc.size());
        EXPECT_EQ(2, echo.m_Rig.m_Toc[0].m_Hanc[0].m_Stream);
        EXPECT_EQ(1, echo.m_Rig.m_Toc[0].m_Hanc[1].m_Stream);
        MxAncTestBuf out(echo.m_Rig.Props(), 2, false);
        ASSERT_EQ(NURVO_OK, echo.Build(out));
        int found = 0;
        for (int p = 0; p < 2; p++)
            for (int i = 8; i < out.Half() - 4; i++)
                found += out.Line(p, 40)[i] == 0x3FF && out.Line(p, 40)[i - 1] == 0x000;
        EXPECT_EQ(mode == 2 ? 0 : 2, found) << mode;
    }
}

// Shows that an HD audio packet with the wrong data count is passed over without losing the good
// one behind it, and that the control packet on the other plane sets the state of its group.
TEST(MxAncParser, AudioPacketChecks)
{
    ParseRig rx(NURVO_VIDSTD_1080I50);
    MxAncTestBuf desc(rx.m_Rig.Props(), 2, false, 30, 1);
    ASSERT_EQ(NURVO_OK, rx.m_Ctx.SetData(rx.m_Rig.m_Frame, desc.m_Desc));
    // C plane: an audio packet of 23 words (skipped), then a good one.
    std::vector<uint16_t> c = {0x3FF, 0x000, 0x000, 0x274, 0x278, 0x200, 0x200, 0x200};
    std::vector<uint16_t> bad = {0x000, 0x3FF, 0x3FF, 0x2E7, 0x101, 0x117};
    // Six header words are followed by the 23 user words announced by 0x117 and one checksum word,
    // so the good packet starts right where this one ends.
    bad.resize(bad.size() + 23 + 1, 0x200);
    std::vector<uint16_t> good = {0x000, 0x3FF, 0x3FF, 0x2E7, 0x101, 0x218, 0x200, 0x200};
    // Two clock words, four words for each of four channels and six ECC words make the 24
    // announced by 0x218. Only the first word of a channel differs from zero: for channel 2 it
    // carries 0x12, and the sample read back is 0x12.
    for (int ch = 0; ch < 4; ch++)
        good.insert(good.end(), {PARITY_TABLE256[0x10 + ch], 0x200, 0x200, 0x200});
    // The six ECC words and the checksum are plain filler, so this test also relies on the samples
    // being kept when those words do not fit the data.
    good.resize(good.size() + 7, 0x200);
    c.insert(c.end(), bad.begin(), bad.end());
    c.insert(c.end(), good.begin(), good.end());
    // Y plane: audio control of group 0 with the rate word 0x209.
    std::vector<uint16_t> y = {0x3FF, 0x000, 0x000, 0x274, 0x278, 0x200, 0x200, 0x200,
                               0x000, 0x3FF, 0x3FF, 0x1E3, 0x200, 0x10B, 0x203, 0x209, 0x103};
    // Eight user words and the checksum remain: the data count 0x10B announces 11 user words, and
    // three of them are given above.
    y.resize(y.size() + 9, 0x200);
    // Both planes are padded to the same length before the SAV, because ParseLine gets a single
    // count for the two of them, here 2 * n.
    const size_t n = std::max(c.size(), y.size()) + 4;
    c.resize(n - 4, 0x200);
    y.resize(n - 4, 0x040);
    for (auto* v : {&c, &y})
        v->insert(v->end(), {0x3FF, 0x000, 0x000, 0x200});
    ASSERT_EQ(NURVO_OK, rx.m_Parser->ParseLine(rx.m_Ctx, c.data(), y.data(), static_cast<int>(2 * n)));
    for (int ch = 0; ch < 4; ch++)
    {
        const KyMxAudioChannel& got = rx.m_Rig.m_Frame.m_Audio.m_Channels[static_cast<size_t>(ch)];
        ASSERT_EQ(1, got.m_NumSamples) << ch;
        EXPECT_EQ(0x10 + ch, got.m_pSamples[0]);
    }
    const MxAncParser::MxAudioGroupParseState& g = rx.m_Ctx.m_AudioGroups[0];
    // Frame number 3 comes from 0x203 and active channels 3 from 0x103. In the rate word 0x209,
    // the low bits 1001 hold the asynchronous flag in bit 0 and code 4, for 96000, in the three
    // bits above it.
    EXPECT_TRUE(g.m_CtrlReceived);
    EXPECT_EQ(3, g.m_AudioFrameNo);
    EXPECT_EQ(96000, g.m_SampleRate);
    EXPECT_FALSE(g.m_Sync);
    EXPECT_EQ(3, g.m_ActiveChannels);
}

// Drives the sequence tracking directly, with hand-set sample counts in place of parsed audio, so
// that each step of gaining and losing lock can be checked by itself.
TEST(MxAncParser, FrameSequenceLock)
{
    ParseRig rx(NURVO_VIDSTD_1080I59_94);
    MxAncTestBuf desc(rx.m_Rig.Props(), 2, false, 1, 1);
    ASSERT_EQ(NURVO_OK, rx.m_Ctx.SetData(rx.m_Rig.m_Frame, desc.m_Desc));
    KyMxAudioChannel& first = rx.m_Rig.m_Frame.m_Audio.m_Channels[0];
    const MxAncParser::MxAudioGroupParseState& g = rx.m_Ctx.m_AudioGroups[0];
    // One full cycle of sample counts, 8008 in five frames. The position follows from the first
    // frame on, but lock is reported only with the fifth.
    const int counts[] = {1602, 1601, 1602, 1601, 1602};
    for (int i = 0; i < 5; i++)
    {
        first.m_Valid = true;
        first.m_NumSamples = counts[i];
        ASSERT_EQ(NURVO_OK, rx.m_Parser->DeduceAudioFrameNumber(rx.m_Ctx));
        EXPECT_EQ(i + 1, g.m_ExpectedSeq);
        EXPECT_EQ(i == 4, g.m_Locked) << i;
    }
    // 1600 is no count of this sequence, so one such frame is enough to lose the lock.
    first.m_NumSamples = 1600;
    ASSERT_EQ(NURVO_OK, rx.m_Parser->DeduceAudioFrameNumber(rx.m_Ctx));
    EXPECT_EQ(2, g.m_ExpectedSeq);
    EXPECT_FALSE(g.m_Locked);
}

// Line numbers derived from the data must not run past the frame, whether they are counted from
// timing references or read from the line itself.
TEST(MxAncParser, BufferWithMoreLinesThanTheFrame)
{
    // Compact SD HANC: every timing reference counts a line.
    ParseRig sd(NURVO_VIDSTD_625I50);
    std::vector<uint16_t> words;
    // 700 lines' worth of references, each an EAV with its SAV, are more than the 625 lines of the
    // frame.
    for (int i = 0; i < 700; i++)
        words.insert(words.end(), {0x3FF, 0x000, 0x000, 0x274, 0x3FF, 0x000, 0x000, 0x200});
    MxAncTestBuf sdBuf(sd.m_Rig.Props(), 2, true);
    sdBuf.m_Desc.m_Buf.m_Planes[0].m_pBuf = reinterpret_cast<unsigned char*>(words.data());
    sdBuf.m_Desc.m_Buf.m_Planes[0].m_NumSymbols = static_cast<int>(words.size());
    EXPECT_EQ(NURVO_E_OUT_OF_SYNC, sd.Parse(sdBuf));

    // HD: line numbers from the LN words, one beyond the frame.
    ParseRig hd(NURVO_VIDSTD_1080I50);
    std::vector<uint16_t> y = {0x3FF, 0x000, 0x000, 0x274, 0x200 | ((1126 & 0x7F) << 2), 0x200 | ((1126 >> 5) & 0x3C),
                               0x200, 0x200, 0x3FF, 0x000, 0x000, 0x200};
    std::vector<uint16_t> c = y;
    MxAncTestBuf hdBuf(hd.m_Rig.Props(), 2, false, 1, 1);
    hdBuf.m_Desc.m_Buf.m_Planes[0].m_pBuf = reinterpret_cast<unsigned char*>(y.data());
    hdBuf.m_Desc.m_Buf.m_Planes[1].m_pBuf = reinterpret_cast<unsigned char*>(c.data());
    hdBuf.m_Desc.m_Buf.m_Planes[0].m_NumSymbols = hdBuf.m_Desc.m_Buf.m_Planes[1].m_NumSymbols = 12;
    EXPECT_EQ(NURVO_E_OUT_OF_SYNC, hd.Parse(hdBuf));
    // The caller's line number is a valid one here, but the line number words still say 1126 and
    // the line is refused. The count of 24 covers the 12 words of each plane.
    hd.m_Ctx.m_CurLine = 1;
    EXPECT_EQ(NURVO_E_OUT_OF_SYNC, hd.m_Parser->ParseLine(hd.m_Ctx, c.data(), y.data(), 24));
}

} // namespace


namespace {

// Checks the parser against packets written by an independent encoder. The line is taken apart
// into luma and chroma words by hand, so no unpacking code of this library stands between the two.
TEST(MxAncParser, PacketsOfGStreamersEncoder)
{
#if !defined(NURVO_HAVE_GSTVIDEO)
    NURVO_PEER_MISSING() << "GStreamer's video library (libgstreamer-plugins-base1.0-dev) is not installed";
#else
    // libgstvideo's encoder only: no plugin is loaded.
    std::string error;
    ASSERT_TRUE(InitPrivateGst({}, &error)) << error;
    constexpr int WIDTH = 1920;
    GstVideoVBIEncoder* enc = gst_video_vbi_encoder_new(GST_VIDEO_FORMAT_v210, WIDTH);
    ASSERT_NE(nullptr, enc);
    std::mt19937 rng(2110);
    struct Sent
    {
        int did, sdid;
        std::vector<uint8_t> data;
    };
    std::vector<Sent> sent;
    for (int k = 0; k < 6; k++)
    {
        // The payload grows by 30 bytes a packet, from 8 up to 158, and each packet has its own
        // DID and SDID, so a packet missed or out of order shows. With seven more words each, the
        // six take 540 words, well within the line.
        Sent s{0x41 + k, 0x01 + k, std::vector<uint8_t>(static_cast<size_t>(8 + 30 * k))};
        for (uint8_t& b : s.data)
            b = static_cast<uint8_t>(rng());
        ASSERT_TRUE(gst_video_vbi_encoder_add_ancillary(enc, FALSE, static_cast<guint8>(s.did),
                                                        static_cast<guint8>(s.sdid), s.data.data(),
                                                        static_cast<guint>(s.data.size())));
        sent.push_back(s);
    }
    // v210 packs 48 pixels into 128 bytes and rows are rounded up to whole blocks: 1920 pixels are
    // 40 blocks, or 5120 bytes.
    const size_t stride = (WIDTH + 47) / 48 * 128;
    std::vector<uint8_t> line(stride);
    gst_video_vbi_encoder_write_line(enc, line.data());
    gst_video_vbi_encoder_free(enc);
    // v210: three 10-bit words a 32-bit word, Cb Y Cr Y ...
    std::vector<uint16_t> y(WIDTH), c(WIDTH);
    for (int i = 0; i < 2 * WIDTH; i++)
    {
        // Word i lies in 32-bit group i / 3, at bit 10 * (i % 3). Word 4, for example, is in the
        // group at byte 4, bits 10 to 19; being even, it is chroma and goes to c[2].
        const size_t at = static_cast<size_t>(i / 3) * 4;
        const uint32_t v = line[at] | line[at + 1] << 8 | line[at + 2] << 16 | static_cast<uint32_t>(line[at + 3]) << 24;
        const uint16_t w = static_cast<uint16_t>((v >> (10 * (i % 3))) & 0x3FF);
        (i & 1 ? y : c)[static_cast<size_t>(i / 2)] = w;
    }

    ParseRig rx(NURVO_VIDSTD_1080I50);
    rx.m_Rig.m_Config.m_AuxDataEnable = true;
    // Type 4 is vertical ancillary data. Its line is passed as the 1920 words of each plane, with
    // no EAV or SAV around them.
    MxAncTestBuf desc(rx.m_Rig.Props(), 4, false, 9, 1);
    ASSERT_EQ(NURVO_OK, rx.m_Ctx.SetData(rx.m_Rig.m_Frame, desc.m_Desc));
    rx.m_Ctx.m_CurLine = 9;
    ASSERT_EQ(NURVO_OK, rx.m_Parser->ParseLine(rx.m_Ctx, c.data(), y.data(), 2 * WIDTH));
    // Room for ten when six are sent, so packets that the parser might find by mistake would show
    // up in the count.
    std::vector<KyMxAncPacket> got(10);
    int count = 10;
    ASSERT_EQ(NURVO_OK, rx.m_Rig.m_Toc[0].GetPackets(-1, -1, got.data(), count, 4, -1, -1, -1));
    ASSERT_EQ(static_cast<int>(sent.size()), count);
    for (int k = 0; k < count; k++)
    {
        const KyMxAncPacket& p = got[static_cast<size_t>(k)];
        const Sent& s = sent[static_cast<size_t>(k)];
        EXPECT_EQ(s.did, p.m_Did);
        EXPECT_EQ(s.sdid, p.m_SdidOrDbn);
        ASSERT_EQ(static_cast<int>(s.data.size()), p.m_Dc);
        // The encoder was given bytes while the parser points at 10-bit words, so each byte is
        // compared in its form with the parity bits added.
        for (int i = 0; i < p.m_Dc; i++)
            ASSERT_EQ(PARITY_TABLE256[s.data[static_cast<size_t>(i)]], p.m_pUdw[i]) << k << " " << i;
    }
#endif
}

} // namespace

#if defined(__SANITIZE_ADDRESS__)
#define MX_ANC_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature test sits in an #if of its own because a compiler without __has_feature could not
// parse it as part of the #elif condition.
#define MX_ANC_LEAK_CHECK 1
#endif
#endif

#if defined(NURVO_HAVE_GSTVIDEO) && defined(MX_ANC_LEAK_CHECK)
#include <sanitizer/lsan_interface.h>

#include <cstdlib>
#include <cstring>

namespace {

// A block that only a scrambled copy of its address refers to, as a leak of
// our own code: the leak check cannot find it until it is given back.
class HiddenBlock
{
public:
    // Only the inverted address outlives the call. Without noinline the plain pointer could stay
    // in a register or stack slot of the caller, where the leak check would find it and count the
    // block as still in use.
    __attribute__((noinline)) void Leak() { m_Scrambled = ~reinterpret_cast<uintptr_t>(new char[4096]); }
    void GiveBack() { delete[] reinterpret_cast<char*>(~m_Scrambled); }

private:
    // Being volatile, it is really stored and read back, so the compiler cannot keep the plain
    // address around for GiveBack.
    volatile uintptr_t m_Scrambled = 0;
};

// GStreamer in the test process leaves nothing the leak check reports (with
// the machine's plugins it left GLib's first quark table, 16 KiB), and the
// leak check still reports a leak of our own.
TEST(MxAncParser, GStreamerLeavesNoLeakAndOurOwnLeakIsStillReported)
{
    // With leak checking off, the deliberate leak further down would not be reported and the test
    // would fail for no good reason, so it is skipped.
    const char* options = std::getenv("ASAN_OPTIONS");
    if (options != nullptr && std::strstr(options, "detect_leaks=0") != nullptr)
        GTEST_SKIP() << "leak checking is off (ASAN_OPTIONS)";
    std::string error;
    ASSERT_TRUE(InitPrivateGst({}, &error)) << error;
    GstVideoVBIEncoder* enc = gst_video_vbi_encoder_new(GST_VIDEO_FORMAT_v210, 1920);
    ASSERT_NE(nullptr, enc);
    gst_video_vbi_encoder_free(enc);
    // The recoverable check returns non-zero when it finds leaks and lets the process go on, so it
    // can be called again after the deliberate leak.
    EXPECT_EQ(0, __lsan_do_recoverable_leak_check());

    HiddenBlock block;
    block.Leak();
    EXPECT_EQ(1, __lsan_do_recoverable_leak_check());
    // The block has to be freed before the process ends, or the leak check at exit would report it
    // and fail the whole run. The last check confirms that nothing remains.
    block.GiveBack();
    EXPECT_EQ(0, __lsan_do_recoverable_leak_check());
}

} // namespace
#endif
