// Matrix ANC audio embedding: timing, packet formats, ECC, audio control and
// the 3G level-B link split.
#include "MatrixData/MxAncParser.h"
#include "MatrixData/Tests/MxAncTestRig.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <memory>
#include <numeric>
#include <random>

namespace {

// One packet as found in the buffer, starting with its three flag words. The DID is therefore
// words[3], the block number words[4], the data count words[5], and the data start at words[6].
struct EmbedPacket
{
    int line;
    int plane;
    std::vector<uint16_t> words;
};

// Every packet of a fixed-length HANC buffer.
std::vector<EmbedPacket> ScanPackets(const MxAncTestBuf& buf)
{
    std::vector<EmbedPacket> found;
    for (int line = buf.m_Desc.m_Buf.m_StartLine; line < buf.m_Desc.m_Buf.m_StartLine + buf.m_Desc.m_Buf.m_NumLines; line++)
        for (int p = 0; p < buf.m_Desc.m_Buf.m_NumPlanes; p++)
        {
            const uint16_t* w = buf.Line(p, line);
            const int n = buf.Half();
            // Seven words are the shortest possible packet: three flag words, DID, block number,
            // data count and checksum. The bound also keeps the look at w[i + 5] inside the line.
            for (int i = 0; i + 7 <= n;)
            {
                if (w[i] == 0 && w[i + 1] == 0x3FF && w[i + 2] == 0x3FF)
                {
                    // The count is in the low eight bits, with parity above them: 0x218 gives 24
                    // data words and a packet of 31.
                    const int size = (w[i + 5] & 0xFF) + 7;
                    // A packet that claims to go on past the end of the line is kept but cut
                    // short, so the size checks of the tests notice it.
                    found.push_back({line, p, std::vector<uint16_t>(w + i, w + std::min(i + size, n))});
                    // Jumps over the whole packet, so data words are not searched for flags.
                    i += size;
                }
                else
                    i++;
            }
        }
    return found;
}

// All channels of the link's groups filled with counting PCM samples.
void FillAudio(MxAncTestRig& rig, int frame, int rate = 48000, int mode = 0)
{
    rig.m_Config.m_AudioEnable = true;
    // The tests call this once per frame on the same rig; without clearing, the services would
    // pile up.
    rig.m_Frame.m_Audio.m_Services.clear();
    const auto& seq = rig.Props().m_AudioProps.m_FrameSeq;
    // The number of samples per frame follows a repeating sequence, because 48000 does not divide
    // evenly at every frame rate. The frame number wraps around its length and must not be
    // negative here.
    const int n = seq[static_cast<size_t>(frame % static_cast<int>(seq.size()))].m_NumSamples;
    const int channels = static_cast<int>(rig.m_Frame.m_Audio.m_Channels.size());
    std::vector<int> all;
    for (int c = 0; c < channels; c++)
    {
        std::vector<int32_t> s(static_cast<size_t>(n));
        // Each value tells sample and channel apart within a frame and sits in the upper 24 bits:
        // sample 2 of channel 3 in frame 0 is 131, stored as 131 << 8 = 33536.
        for (int i = 0; i < n; i++)
            s[static_cast<size_t>(i)] = static_cast<int32_t>(static_cast<uint32_t>(frame * 100000 + i * 64 + c) << 8);
        rig.SetSamples(c, s);
        rig.m_AudioBufs[static_cast<size_t>(c)].m_Mode = mode;
        all.push_back(c);
    }
    rig.AddService(all, rate);
}

// Joins a rig with a builder and one context. The context lives as long as this object, so what it
// carries from frame to frame continues over repeated calls of Build; a test wanting a fresh start
// makes a new one.
struct FrameBuilder
{
    // Held by reference, so the rig has to outlive this object, and changes a test makes to the
    // rig's frame take effect at the next Build.
    MxAncTestRig& m_Rig;
    std::unique_ptr<MxAncBuilder> m_Builder;
    MxAncBuilder::MxBuildContext m_Ctx;
    explicit FrameBuilder(MxAncTestRig& rig) : m_Rig(rig), m_Builder(MxAncBuilder::Create(rig.Props())) {}
    NURVO_RESULT Build(MxAncTestBuf& buf)
    {
        // Loads the frame into the context first. If that fails its result is returned and nothing
        // is built, since the builder works from the context.
        const NURVO_RESULT r = m_Ctx.NewFrame(m_Rig.m_Frame, buf.m_Desc, m_Rig.m_Toc[0], m_Rig.m_AudioPtrs,
                                              m_Rig.m_Frame.m_Audio.m_Services, m_Rig.m_Frame.m_TeletextPackets);
        return r != NURVO_OK ? r : m_Builder->Build(m_Ctx);
    }
};

TEST(MxAncAudioEmbed, Timing1080i50)
{
    MxAncTestRig rig(NURVO_VIDSTD_1080I50);
    FillAudio(rig, 0);
    FrameBuilder fb(rig);
    MxAncTestBuf buf(rig.Props(), 2, false);
    ASSERT_EQ(NURVO_OK, fb.m_Ctx.NewFrame(rig.m_Frame, buf.m_Desc));
    const MxAncBuilder::MxAudioGroupEmbedState& g = fb.m_Ctx.m_AudioGroups[0];
    // The 74.25 MHz clock gives 74250000 / 48000 = 1546.875 clocks a sample; the start offset
    // checked below is one clock less.
    EXPECT_DOUBLE_EQ(1546.875, g.m_ClocksPerSample);
    EXPECT_EQ(2640, g.m_ClocksPerLine);
    EXPECT_DOUBLE_EQ(1545.875, g.m_FrameStartOffset);
    // The states checked in the loop are expected after this call, which needs the frame loaded by
    // NewFrame.
    ASSERT_EQ(NURVO_OK, fb.m_Builder->PreProcessAudio(fb.m_Ctx));
    for (MxAncBuilder::MxAudioGroupEmbedState& s : fb.m_Ctx.m_AudioGroups)
    {
        EXPECT_TRUE(s.m_Active);
        // All four channels of each group have samples, hence four bits set.
        EXPECT_EQ(0xF, s.m_ActiveMask);
        EXPECT_EQ(1, s.m_SeqNum);
        // A 25 Hz frame holds 48000 / 25 = 1920 samples, and none has been used yet.
        EXPECT_EQ(1920, s.m_NumLeft);
        EXPECT_EQ(2640, s.m_LineEndClock);
        // A line of 2640 clocks spans about 1.7 sample periods, so just one whole sample is due on
        // the first line.
        EXPECT_EQ(1, fb.m_Builder->ComputeNumAudioSamplesToInsert(s));
    }
}

TEST(MxAncAudioEmbed, SamplesPerFrameFollowTheSequence)
{
    for (int std : {NURVO_VIDSTD_525I59_94, NURVO_VIDSTD_625I50, NURVO_VIDSTD_1080I59_94, NURVO_VIDSTD_720P50})
    {
        MxAncTestRig rig(std);
        FrameBuilder fb(rig);
        const auto& seq = rig.Props().m_AudioProps.m_FrameSeq;
        // Ten frames go twice through a five-frame sequence, so the wrap from its end to its start
        // is covered too. The builder is kept across them.
        for (int frame = 0; frame < 10; frame++)
        {
            rig.m_Frame.m_FrameNo = frame;
            FillAudio(rig, frame);
            MxAncTestBuf buf(rig.Props(), 2, false);
            ASSERT_EQ(NURVO_OK, fb.Build(buf));
            std::map<int, int> perDid;
            int before = 0;
            for (const EmbedPacket& p : ScanPackets(buf))
            {
                // These four DIDs carry audio control packets in HD; counting them would spoil the
                // sample totals. The SD audio DIDs lie outside this range.
                const int did = p.words[3] & 0xFF;
                if (did == 0xE3 || did == 0xE2 || did == 0xE1 || did == 0xE0)
                    continue;   // audio control
                // SD: 12 words a sample set; HD: one set a packet.
                perDid[did] += rig.IsSd() ? (p.words[5] & 0xFF) / 12 : 1;
                // No audio on the line after a switching line.
                EXPECT_FALSE(rig.Props().IsSwitchingLine(p.line - 1)) << p.line;
                before++;
            }
            // One DID per audio group, so four are expected whatever the standard.
            ASSERT_EQ(4u, perDid.size()) << std;
            const int expect = seq[static_cast<size_t>(frame % static_cast<int>(seq.size()))].m_NumSamples;
            for (const auto& d : perDid)
                EXPECT_EQ(expect, d.second) << "standard " << std << " frame " << frame << " DID " << d.first;
        }
    }
}

// Bit-serial ST 299 ECC: per bit lane, the remainder of the message times
// x^6 divided by (x + 1)(x^5 + x^2 + 1), the first word the highest power.
std::vector<uint16_t> BitSerialEcc(const std::vector<uint16_t>& words)
{
    const unsigned g = 0x6F;    // x^6 + x^5 + x^3 + x^2 + x + 1
    // One collected byte per ECC word; each bit lane adds its own bit to all six.
    unsigned ecc[6] = {};
    // Only the low eight bits of a word are covered, each as a separate stream of bits; the two
    // bits above do not enter the code.
    for (int lane = 0; lane < 8; lane++)
    {
        unsigned r = 0;
        for (uint16_t w : words)
        {
            const unsigned in = (w >> lane) & 1;
            // Combining the input with the register's top bit, rather than shifting it in at the
            // bottom, gives the multiplication by x^6 without feeding six extra zeros. A single 1
            // into an empty register leaves 0x2F.
            const unsigned fb = in ^ ((r >> 5) & 1);
            r = (r << 1) & 0x3F;
            if (fb)
                r ^= g & 0x3F;
        }
        // The highest power goes into the first ECC word. A register of 0x2F, binary 101111, sets
        // the lane's bit in every word but the second.
        for (int k = 0; k < 6; k++)
            ecc[k] |= ((r >> (5 - k)) & 1) << lane;
    }
    std::vector<uint16_t> out;
    for (unsigned e : ecc)
        out.push_back(PARITY_TABLE256[e]);
    return out;
}

// Checks the layout of HD audio and control packets for a frame with one silent channel and a
// group at another rate. Channels 12 to 15 belong to no service, which is why three groups are
// expected at the end.
TEST(MxAncAudioEmbed, HdPackets)
{
    MxAncTestRig rig(NURVO_VIDSTD_1080I50);
    FillAudio(rig, 0);
    // Channel 2 without samples, and a 96 kHz group 1.
    rig.m_Frame.m_Audio.m_Channels[2].m_NumSamples = 0;
    // Rewrites the service made by FillAudio, which held all channels, so that channels 4 to 7 are
    // free for one of their own.
    rig.m_Frame.m_Audio.m_Services[0].m_Channels = {0, 1, 2, 3, 8, 9, 10, 11};
    rig.AddService({4, 5, 6, 7}, 96000);
    FrameBuilder fb(rig);
    MxAncTestBuf buf(rig.Props(), 2, false);
    ASSERT_EQ(NURVO_OK, fb.Build(buf));
    int audio = 0, control = 0;
    int dbn = 0;
    for (const EmbedPacket& p : ScanPackets(buf))
    {
        const int did = p.words[3] & 0xFF;
        if (did == 0xE7)
        {
            // Six header words, 24 data words and one checksum. The data are two words ahead of
            // the samples, four words for each of four channels, and six ECC words.
            ASSERT_EQ(31u, p.words.size());
            EXPECT_EQ(1, p.plane);                  // C stream
            EXPECT_EQ(0x218, p.words[5]);
            // The ECC covers the packet from its first flag word up to the last sample word, so
            // header and flags count too.
            const std::vector<uint16_t> head(p.words.begin(), p.words.begin() + 24);
            EXPECT_EQ(BitSerialEcc(head), std::vector<uint16_t>(p.words.begin() + 24, p.words.begin() + 30));
            // Channel 2 starts at word 8 + 2 * 4 = 16. Its place in the packet is kept although it
            // has no samples, filled with zero audio and a correct parity bit.
            EXPECT_EQ((std::vector<uint16_t>{0x200, 0x200, 0x200, 0x290}),
                      std::vector<uint16_t>(p.words.begin() + 16, p.words.begin() + 20));
            EXPECT_EQ(0x0CC, p.words[30]);
            // The block counter runs 1 to 255, never 0.
            const int d = p.words[4] & 0xFF;
            // With the previous number 0 this expects 1, with 254 it expects 255, and with 255 it
            // expects 1 again.
            EXPECT_EQ(dbn % 255 + 1, d);
            dbn = d;
            audio++;
        }
        else if (did >= 0xE0 && did <= 0xE3)
        {
            ASSERT_EQ(18u, p.words.size());
            EXPECT_EQ(0, p.plane);                  // Y stream
            EXPECT_EQ(0x201, p.words[6]);           // AF of sequence number 1
            EXPECT_EQ(did == 0xE2 ? 0x208 : 0x200, p.words[7]);
            // The low four bits show which channels are active: 0xB is 1011, all but channel 2,
            // and 0xF is all four. Bit 8 makes the parity even, so the three ones of 0xB set it,
            // and bit 9 is its opposite.
            EXPECT_EQ(did == 0xE3 ? 0x10B : 0x20F, p.words[8]) << std::hex << did;   // ACT
            control++;
        }
    }
    // One packet carries one sample of the group, so the packets add up to the 1920 samples of the
    // frame.
    EXPECT_EQ(1920, audio);
    EXPECT_EQ(2 * 3, control);  // two switching lines, three groups
}

// Calls the packet writers directly on a hand-made state, to reach counter values and tight
// buffers that would be tedious to produce with whole frames. Each writer advances the position it
// is given, or leaves it alone if the packet does not fit.
TEST(MxAncAudioEmbed, ControlWordsAndCounterWrap)
{
    MxAncTestRig rig(NURVO_VIDSTD_1080I50);
    MxHdAncBuilder builder(rig.Props());
    MxAncBuilder::MxBuildContext ctx;
    ASSERT_EQ(NURVO_OK, ctx.Init(rig.m_Frame.m_VidStdProps, rig.m_Config, 0, false));
    // The same stream number by which the level-B test knows the first plane of link A.
    ctx.m_CurStream = 2;
    MxAncBuilder::MxAudioGroupEmbedState& g = ctx.m_AudioGroups[0];
    g.m_Active = true;
    // Channels 0 and 2 only; the mask reappears in word 8 as 0x205.
    g.m_ActiveMask = 5;
    std::vector<uint16_t> w(40, 0xFFFF);
    // The sequence number fills nine bits and bit 9 is the opposite of bit 8, not a parity. So
    // 300, which is 0x12C with bit 8 set, stays 0x12C, while 255 becomes 0x2FF.
    for (const auto& c : {std::make_pair(1, 0x201), std::make_pair(300, 0x12C), std::make_pair(255, 0x2FF)})
    {
        g.m_SeqNum = c.first;
        uint16_t* cur = w.data();
        ASSERT_EQ(NURVO_OK, builder.EmbedAudioControl(cur, w.data() + 18, ctx));
        EXPECT_EQ(18, cur - w.data());
        EXPECT_EQ(c.second, w[6]) << c.first;
        EXPECT_EQ(0x205, w[8]);
    }
    // Not enough room: nothing written.
    uint16_t* cur = w.data();
    // A control packet takes 18 words and the limit allows 17, so the call succeeds without moving
    // the position.
    ASSERT_EQ(NURVO_OK, builder.EmbedAudioControl(cur, w.data() + 17, ctx));
    EXPECT_EQ(w.data(), cur);

    g.m_Dbn = 255;
    g.m_ClocksPerLine = 2640;
    // The stored number is used before it is advanced: 255 is still written, then the counter goes
    // on with 1, leaving out 0.
    for (int expect : {255, 1, 2})
    {
        cur = w.data();
        // The limit leaves exactly the 31 words of a packet for one sample, so a bound that is off
        // by one shows here or in the 30-word call below.
        builder.EmbedAudio(cur, w.data() + 31, 1, g);
        EXPECT_EQ(31, cur - w.data());
        EXPECT_EQ(expect, w[4] & 0xFF);
    }
    cur = w.data();
    builder.EmbedAudio(cur, w.data() + 30, 1, g);
    EXPECT_EQ(w.data(), cur);
}

TEST(MxAncAudioEmbed, SdPackets)
{
    MxAncTestRig rig(NURVO_VIDSTD_625I50);
    MxSdAncBuilder builder(rig.Props());
    MxAncBuilder::MxBuildContext ctx;
    ASSERT_EQ(NURVO_OK, ctx.Init(rig.m_Frame.m_VidStdProps, rig.m_Config, 0, false));
    MxAncBuilder::MxAudioGroupEmbedState& g = ctx.m_AudioGroups[0];
    // Channel 0 with AES3 words (Z on the first), the others without samples.
    const int32_t words[3] = {static_cast<int32_t>(0x8u | 0xABCDE0u << 4 | 1u << 30), 0x12345670, 0x7654320};
    KyMxAudioChannel record;
    // The record's pointer is not const, hence the cast; the words are meant as input only.
    record.m_pSamples = const_cast<int32_t*>(words);
    record.m_MaxNumSamples = record.m_NumSamples = 3;
    g.m_Channels[0].Init(record, false);
    std::vector<uint16_t> w(60, 0xFFFF);
    uint16_t* cur = w.data();
    ASSERT_EQ(NURVO_OK, builder.EmbedAudio(cur, w.data() + 60, 3, g));
    // Six header words, three sets of four channels with three words each, and the checksum: 43 in
    // all.
    ASSERT_EQ(6 + 36 + 1, cur - w.data());
    EXPECT_EQ(0x2FF, w[3]);
    // The data count is 36, or 0x24. Its two ones are already even, so bit 8 stays clear and bit 9
    // is set.
    EXPECT_EQ(0x224, w[5]);
    EXPECT_EQ(0x0CC, w[42]);
    // Channels 1-3 of the first set without samples.
    EXPECT_EQ((std::vector<uint16_t>{0x202, 0x200, 0x220, 0x204, 0x200, 0x220, 0x206, 0x200, 0x120}),
              std::vector<uint16_t>(w.begin() + 9, w.begin() + 18));
    // Channel 0: Z, the 20 most significant audio bits, C and even parity.
    const uint32_t e = (w[6] & 0x1FF) | (w[7] & 0x1FF) << 9 | (w[8] & 0x1FF) << 18;
    // Joining three nine-bit words gives 27 bits: Z in bit 0, the channel number in bits 1 and 2,
    // audio from bit 3 to 22, and the channel-status bit in bit 25.
    EXPECT_EQ(1u, e & 1);
    // SD carries 20 bits, so the lowest four of the 24-bit sample 0xABCDE0 are dropped.
    EXPECT_EQ(0xABCDEu, (e >> 3) & 0xFFFFF);
    EXPECT_EQ(1u, (e >> 25) & 1);
    // The parity bit is part of the 27 bits, so together they must hold an even number of ones.
    EXPECT_EQ(0, __builtin_popcount(e) & 1);
    // Bit 9 has to be the opposite of bit 8 in all 36 data words, which keeps them clear of the
    // values reserved for flags.
    for (int i = 6; i < 42; i++)
        EXPECT_NE((w[static_cast<size_t>(i)] >> 8) & 1, (w[static_cast<size_t>(i)] >> 9) & 1) << i;
    // A channel without samples in channel 0's place.
    MxAncBuilder::MxAudioGroupEmbedState empty = ctx.m_AudioGroups[1];
    cur = w.data();
    // This group's channels were not given a record, and the packet is still written, with zero
    // audio for every channel.
    ASSERT_EQ(NURVO_OK, builder.EmbedAudio(cur, w.data() + 60, 1, empty));
    EXPECT_EQ((std::vector<uint16_t>{0x200, 0x200, 0x120}), std::vector<uint16_t>(w.begin() + 6, w.begin() + 9));
    // No room for the packet: nothing written.
    cur = w.data();
    // One set needs 6 + 12 + 1 = 19 words and only 18 are left.
    ASSERT_EQ(NURVO_OK, builder.EmbedAudio(cur, w.data() + 18, 1, empty));
    EXPECT_EQ(w.data(), cur);
}

TEST(MxAncAudioEmbed, SamplesThatDoNotFitStayDue)
{
    // Line by line, with lines 30-32 given room for their timing references
    // and 16 words only: no audio packet fits there, and the samples due on
    // them follow on later lines, none lost or repeated.
    for (int std : {NURVO_VIDSTD_625I50, NURVO_VIDSTD_1080I50})
    {
        SCOPED_TRACE(testing::Message() << "standard " << std);
        MxAncTestRig rig(std);
        FillAudio(rig, 0);
        const bool sd = rig.IsSd();
        const int n = rig.Props().m_AudioProps.m_FrameSeq[0].m_NumSamples;
        // What one run over all lines of a frame produced, collected in a form that lets two runs
        // be compared even where a sample was sent on a different line.
        struct Result
        {
            std::map<int, std::vector<uint16_t>> samples;   // DID -> sample words in order
            std::map<int, int> sets;                         // DID -> sample sets
            std::vector<int> setsOnLine;
        };
        auto build = [&](bool starve) {
            Result res;
            FrameBuilder fb(rig);
            MxAncTestBuf desc(rig.Props(), 2, false);
            EXPECT_EQ(NURVO_OK, fb.m_Ctx.NewFrame(rig.m_Frame, desc.m_Desc));
            EXPECT_EQ(NURVO_OK, fb.m_Builder->PreProcessAudio(fb.m_Ctx));
            const int spl = desc.m_Desc.m_SymbolsPerLine;
            const int planes = sd ? 1 : 2;
            // Room for all planes together: 8 + 16 = 24 words in SD and 2 * (12 + 16) = 56 in HD.
            // The smallest audio packet takes 19 words in SD and 31 in HD, so neither fits in the
            // 16 that remain.
            const int tight = planes * ((sd ? 8 : 12) + 16);
            for (int line = 1; line <= rig.Props().NumLines(); line++)
            {
                // One word more than a line holds; it keeps 0xFFFF unless the builder writes too
                // far.
                std::vector<uint16_t> w[2] = {std::vector<uint16_t>(static_cast<size_t>(spl) + 1, 0xFFFF),
                                              std::vector<uint16_t>(static_cast<size_t>(spl) + 1, 0xFFFF)};
                int count = starve && line >= 30 && line <= 32 ? tight : spl;
                // Kept apart because count is handed to BuildLine as a variable that can change,
                // while the checks below need the room originally given.
                const int given = count;
                // The test replaces the loop over the lines, so it has to tell the context which
                // line comes next.
                fb.m_Ctx.m_CurLine = line;
                EXPECT_EQ(NURVO_OK, fb.m_Builder->BuildLine(fb.m_Ctx, w[0].data(), w[1].data(), count, false));
                int onLine = 0;
                for (int p = 0; p < planes; p++)
                {
                    // In HD the count covers both planes, so each of them ends at half of it.
                    const int end = given / planes;
                    EXPECT_EQ(0xFFFF, w[p][static_cast<size_t>(end)]) << "line " << line << " written past its end";
                    for (int i = 0; i + 7 <= end; i++)
                    {
                        const uint16_t* x = w[p].data() + i;
                        if (x[0] != 0 || x[1] != 0x3FF || x[2] != 0x3FF)
                            continue;
                        const int did = x[3] & 0xFF, dc = x[5] & 0xFF;
                        // Only audio DIDs are counted; control packets have others and carry no
                        // samples.
                        const bool audio = sd ? (did == 0xFF || did == 0xFD || did == 0xFB || did == 0xF9)
                                              : (did >= 0xE4 && did <= 0xE7);
                        if (audio)
                        {
                            const int k = sd ? dc / 12 : 1;
                            // SD samples start right after the header. In HD two more words come
                            // before them; these are left out because they depend on the sample's
                            // timing within the line and may differ between the runs.
                            const uint16_t* from = x + (sd ? 6 : 8);
                            res.samples[did].insert(res.samples[did].end(), from, from + (sd ? dc : 16));
                            res.sets[did] += k;
                            onLine += k;
                        }
                        // Together with the i++ of the loop this moves on by 7 + dc, the full
                        // length of the packet.
                        i += 6 + dc;
                    }
                }
                res.setsOnLine.push_back(onLine);
            }
            return res;
        };
        const Result ref = build(false), cut = build(true);
        ASSERT_EQ(4u, ref.sets.size());
        for (int line = 30; line <= 32; line++)
        {
            EXPECT_GT(ref.setsOnLine[static_cast<size_t>(line - 1)], 0) << line;
            EXPECT_EQ(0, cut.setsOnLine[static_cast<size_t>(line - 1)]) << line;
        }
        // The following lines catch up (one line carries at most its share).
        const auto after = [](const Result& r) {
            return std::accumulate(r.setsOnLine.begin() + 32, r.setsOnLine.begin() + 80, 0);
        };
        EXPECT_GT(after(cut), after(ref));
        // Equal totals show that nothing was lost or sent twice, and equal words that the order
        // was kept through the delay.
        for (const auto& g : ref.sets)
        {
            EXPECT_EQ(n, g.second) << std::hex << g.first;
            EXPECT_EQ(n, cut.sets.at(g.first)) << std::hex << g.first;
            EXPECT_TRUE(ref.samples.at(g.first) == cut.samples.at(g.first)) << std::hex << g.first;
        }
    }
}

TEST(MxAncAudioEmbed, LevelBLinks)
{
    MxAncTestRig rig(NURVO_VIDSTD_1080P50B);
    // The odd frame number decides which lines belong to which link in the check below.
    rig.m_Frame.m_FrameNo = 1;
    rig.m_Frame.m_LevelBField = 2;
    FillAudio(rig, 0);
    FrameBuilder fb(rig);
    MxAncTestBuf buf(rig.Props(), 2, false);
    ASSERT_EQ(NURVO_OK, fb.Build(buf));
    // Four groups for each of the two links. The second four use the same DIDs again, so group 5
    // has 0xE6 just like group 1.
    ASSERT_EQ(8u, fb.m_Ctx.m_AudioGroups.size());
    EXPECT_EQ(0xE6, fb.m_Ctx.m_AudioGroups[5].m_DidInfo.m_Did);
    std::map<std::pair<int, int>, int> byStream;   // (DID, stream) -> packets
    for (const EmbedPacket& p : ScanPackets(buf))
    {
        // Lines alternate between the links. In frame 1 odd lines belong to link A and even ones
        // to link B; with an even frame number it would be the other way round.
        const bool linkB = (rig.m_Frame.m_FrameNo & 1) != (p.line & 1);
        // Each stream has a number of its own: 1 and 2 are the second and first plane of link A, 4
        // and 8 those of link B.
        const int stream = p.plane == 0 ? (linkB ? 8 : 2) : (linkB ? 4 : 1);
        byStream[{p.words[3] & 0xFF, stream}]++;
    }
    const int n = rig.Props().m_AudioProps.m_FrameSeq[0].m_NumSamples;
    for (int did : {0xE7, 0xE6, 0xE5, 0xE4})
    {
        EXPECT_EQ(n, (byStream[{did, 1}])) << std::hex << did;
        EXPECT_EQ(n, (byStream[{did, 4}])) << std::hex << did;
    }
    // Looking up an absent key creates it with 0, so this also holds if no such packet was found.
    EXPECT_EQ(0, (byStream[{0xA6, 4}]));
    EXPECT_GT((byStream[{0xE3, 2}]), 0);
    EXPECT_GT((byStream[{0xE3, 8}]), 0);
}

TEST(MxAncAudioEmbed, PcmToAes3)
{
    // PCM samples become AES3 words: the 24 audio bits, the channel-status
    // bit of the sample's place in the 192-sample block (continued from frame
    // to frame), Z at the block start of channels 0 and 2, even parity.
    MxAncTestRig tx(NURVO_VIDSTD_1080I59_94);
    MxAncTestRig rx(NURVO_VIDSTD_1080I59_94);
    tx.m_Config.m_AudioEnable = true;
    tx.AddService({0, 1, 2, 3});
    for (int c = 0; c < 4; c++)
    {
        KyMxAudioChannelStatus& status = tx.m_Frame.m_Audio.m_Channels[static_cast<size_t>(c)].m_Status;
        // Gives every byte of a status block and every channel different contents, so a wrong bit
        // position or a swapped channel shows.
        for (int b = 0; b < 24; b++)
            status.m_Data[b] = static_cast<unsigned char>(b * 37 + c * 11 + 5);
    }
    for (size_t c = 0; c < rx.m_AudioBufs.size(); c++)
    {
        // No samples yet, but room for 2000 in each channel, more than a frame has at this rate.
        rx.SetSamples(static_cast<int>(c), {}, 2000);
        // Mode 1 makes the receiver deliver whole AES3 words instead of plain PCM, so the status,
        // Z and parity bits can be looked at.
        rx.m_AudioBufs[c].m_Mode = 1;
    }
    // Made once before the loop, since the place in the 192-sample block has to carry over from
    // one frame to the next.
    FrameBuilder fb(tx);
    std::unique_ptr<MxAncParser> parser(MxAncParser::Create(rx.Props()));
    MxAncParser::MxParseContext pc;
    int index = 0;  // the status bit of each frame's first sample
    for (int frame = 0; frame < 3; frame++)
    {
        tx.m_Frame.m_FrameNo = frame;
        const int n = tx.Props().m_AudioProps.m_FrameSeq[static_cast<size_t>(frame)].m_NumSamples;
        for (int c = 0; c < 4; c++)
        {
            std::vector<int32_t> pcm(static_cast<size_t>(n));
            for (int i = 0; i < n; i++)
                pcm[static_cast<size_t>(i)] = static_cast<int32_t>((i * 2654435761u) ^ (c * 40503u));
            // Saved before and put back after SetSamples, so the status block is the same in each
            // frame whatever that call does to the channel's record.
            const KyMxAudioChannelStatus status = tx.m_Frame.m_Audio.m_Channels[static_cast<size_t>(c)].m_Status;
            tx.SetSamples(c, pcm);
            tx.m_Frame.m_Audio.m_Channels[static_cast<size_t>(c)].m_Status = status;
            tx.m_AudioBufs[static_cast<size_t>(c)].m_Mode = 0;
        }
        MxAncTestBuf buf(tx.Props(), 2, false);
        ASSERT_EQ(NURVO_OK, fb.Build(buf));
        // Cleared before each parse, so the count compared below belongs to this frame alone.
        for (KyMxAudioChannel& ch : rx.m_Frame.m_Audio.m_Channels)
            ch.m_NumSamples = 0;
        ASSERT_EQ(NURVO_OK, pc.SetData(rx.m_Frame, buf.m_Desc, rx.m_Toc[0], rx.m_AudioPtrs, rx.m_Frame.m_Audio.m_Services));
        ASSERT_EQ(NURVO_OK, parser->Parse(pc));
        for (int c = 0; c < 4; c++)
        {
            const KyMxAudioChannel& in = tx.m_Frame.m_Audio.m_Channels[static_cast<size_t>(c)];
            const KyMxAudioChannel& got = rx.m_Frame.m_Audio.m_Channels[static_cast<size_t>(c)];
            ASSERT_EQ(n, got.m_NumSamples);
            for (int i = 0; i < n; i++)
            {
                const uint32_t w = static_cast<uint32_t>(got.m_pSamples[i]);
                const uint32_t s = static_cast<uint32_t>(in.m_pSamples[i]);
                const int k = (index + i) % 192;
                // PCM has its 24 bits at the top of the word, from bit 8; in the AES3 word they
                // start at bit 4.
                ASSERT_EQ((s >> 8) & 0xFFFFFF, (w >> 4) & 0xFFFFFF) << c << " " << i;
                // The status bits are read from the highest bit of each byte down: place 0 is bit
                // 7 of byte 0 and place 10 is bit 5 of byte 1.
                ASSERT_EQ(static_cast<uint32_t>((in.m_Status.m_Data[k / 8] >> (7 - k % 8)) & 1), (w >> 30) & 1) << i;
                ASSERT_EQ(k == 0 && (c == 0 || c == 2), (w & 0x8) != 0) << c << " " << i;
                // The parity spans bits 4 to 31. The four bits below, with the Z mark among them,
                // are masked off.
                ASSERT_EQ(0, __builtin_popcount(w & 0xFFFFFFF0u) & 1) << i;
                ASSERT_EQ(0u, (w >> 28) & 3);   // V and U clear
            }
        }
        // A frame's length is no multiple of 192, so the block start moves: 1602 samples from
        // place 0 on leave the next frame at place 66.
        index = (index + n) % 192;
    }
}

// The AES3 words the frame's preparation makes for every channel, word by
// word against PcmToAes3 from the same status bit on: random samples (every
// parity) and status blocks, over frames whose lengths move the block start.
TEST(MxAncAudioEmbed, FrameWordsEqualThoseOfOneSampleAtATime)
{
    MxAncTestRig rig(NURVO_VIDSTD_1080I59_94);
    FillAudio(rig, 0);
    // Takes the smaller of the two counts, so no channel is used that either the frame or the
    // standard lacks.
    const int channels = std::min(static_cast<int>(rig.m_Frame.m_Audio.m_Channels.size()),
                                  rig.Props().m_AudioProps.m_NumAudioChannels);
    std::mt19937 rng(21);
    std::vector<KyMxAudioChannelStatus> status(static_cast<size_t>(channels));
    for (KyMxAudioChannelStatus& st : status)
        for (unsigned char& b : st.m_Data)
            b = static_cast<unsigned char>(rng());
    FrameBuilder fb(rig);
    // A second builder makes the expected words, so its status parser and channel states do not
    // disturb those of the builder under test.
    std::unique_ptr<MxAncBuilder> ref(MxAncBuilder::Create(rig.Props()));
    // Kept over all frames, because each state remembers the place in the status block where its
    // channel goes on.
    std::vector<MxAncBuilder::MxAudioChannelEmbedState> refStates(static_cast<size_t>(channels));
    MxAncTestBuf buf(rig.Props(), 2, false);
    for (int frame = 0; frame < 4; frame++)
    {
        const int n = rig.Props().m_AudioProps.m_FrameSeq[static_cast<size_t>(frame)].m_NumSamples;
        std::vector<std::vector<int32_t>> pcm(static_cast<size_t>(channels));
        for (int c = 0; c < channels; c++)
        {
            for (int i = 0; i < n; i++)
                pcm[static_cast<size_t>(c)].push_back(static_cast<int32_t>(rng()));
            rig.SetSamples(c, pcm[static_cast<size_t>(c)]);
            rig.m_Frame.m_Audio.m_Channels[static_cast<size_t>(c)].m_Status = status[static_cast<size_t>(c)];
        }
        rig.m_Frame.m_FrameNo = frame;
        ASSERT_EQ(NURVO_OK, fb.m_Ctx.NewFrame(rig.m_Frame, buf.m_Desc));
        // Stops after the preparation and builds no line, so all words of the frame are still
        // waiting in the channel states.
        ASSERT_EQ(NURVO_OK, fb.m_Builder->PreProcessAudio(fb.m_Ctx));
        for (int c = 0; c < channels; c++)
        {
            SCOPED_TRACE(::testing::Message() << "frame " << frame << " channel " << c);
            // Groups hold four channels each: channel 6 is channel 2 of group 1.
            const MxAncBuilder::MxAudioChannelEmbedState& got =
                fb.m_Ctx.m_AudioGroups[static_cast<size_t>(c / 4)].m_Channels[c % 4];
            ASSERT_EQ(n, got.m_NumLeft);
            // The reference builder has one status parser for all channels, so it has to be
            // pointed at the right block before each channel's samples.
            ref->m_StatusParser.Attach(status[static_cast<size_t>(c)]);
            for (int i = 0; i < n; i++)
                ASSERT_EQ(ref->PcmToAes3(pcm[static_cast<size_t>(c)][static_cast<size_t>(i)], c % 4,
                                         refStates[static_cast<size_t>(c)]),
                          static_cast<uint32_t>(got.m_pNext[i]))
                    << i;
        }
    }
}

TEST(MxAncAudioEmbed, FrameNumberWithoutAbsoluteValue)
{
    MxAncTestRig rig(NURVO_VIDSTD_1080I59_94);
    FillAudio(rig, 0);
    // The lowest 64-bit number has no positive counterpart, so simply negating it would overflow.
    rig.m_Frame.m_FrameNo = INT64_MIN;
    FrameBuilder fb(rig);
    MxAncTestBuf buf(rig.Props(), 2, false);
    ASSERT_EQ(NURVO_OK, fb.Build(buf));
    // 2^63 mod 5 is 3.
    EXPECT_EQ(4, fb.m_Ctx.m_AudioGroups[0].m_SeqNum);
    // The place follows from the absolute value: 7 mod 5 is 2, and counting from 1 gives 3.
    // Wrapping -7 upwards instead would give 4.
    rig.m_Frame.m_FrameNo = -7;
    ASSERT_EQ(NURVO_OK, fb.Build(buf));
    EXPECT_EQ(3, fb.m_Ctx.m_AudioGroups[0].m_SeqNum);
    // A service's own number within the sequence wins.
    rig.m_Frame.m_Audio.m_Services[0].m_AudioFrameNo = 5;
    ASSERT_EQ(NURVO_OK, fb.Build(buf));
    // The frame number is still -7 here, which alone would give 3, so the 5 can only come from the
    // service.
    EXPECT_EQ(5, fb.m_Ctx.m_AudioGroups[0].m_SeqNum);
}

} // namespace
