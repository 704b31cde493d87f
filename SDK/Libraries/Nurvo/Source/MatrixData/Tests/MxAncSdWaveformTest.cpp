// SD vertical-interval waveforms: video index, VITC and teletext written by
// the builder, read back by the parser and by outside decoders (FFmpeg's
// readvitc, libzvbi).
#include "MatrixData/MxAncParser.h"
#include "MatrixData/Tests/MxAncTestRig.h"
#include "PeerCheck.h"
#include "PeerProgram.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <cstring>

#if defined(NURVO_HAVE_ZVBI)
#include <libzvbi.h>
#endif

namespace {

// Builds and parses single SD VANC lines of a rig's frame.
struct SdLineRig
{
    // The constructor's initialisers call m_Rig.Props(), and members are built in the order they
    // are declared, so m_Rig has to stay ahead of the buffer, the builder and the parser.
    MxAncTestRig m_Rig;
    MxAncTestBuf m_Buf;
    std::unique_ptr<MxAncBuilder> m_Builder;
    MxAncBuilder::MxBuildContext m_Ctx;
    std::unique_ptr<MxAncParser> m_Parser;
    MxAncParser::MxParseContext m_ParseCtx;

    explicit SdLineRig(int std)
        : m_Rig(std), m_Buf(m_Rig.Props(), 4, false, 1, 1), m_Builder(MxAncBuilder::Create(m_Rig.Props())),
          m_Parser(MxAncParser::Create(m_Rig.Props()))
    {
        m_Rig.m_Config.m_AuxDataEnable = true;
    }
    bool Is525() const { return m_Rig.Props().NumLines() == 525; }

    // Builds one line of interleaved words, chroma at even and luma at odd indices, and returns
    // it. The build context is attached to the frame on the first call only. Tests change the
    // frame's records between calls and rely on the builder seeing those changes through the same
    // context.
    std::vector<uint16_t> Build(int line)
    {
        if (!m_Ctx.m_Initialized)
        {
            // EXPECT and not ASSERT, because GoogleTest's ASSERT macros return without a value and
            // so do not compile in a function that returns one.
            EXPECT_EQ(NURVO_OK, m_Ctx.NewFrame(m_Rig.m_Frame, m_Buf.m_Desc));
        }
        // 0xFFFF cannot be a 10-bit video word, so a word the builder leaves untouched stands out
        // in the comparisons.
        std::vector<uint16_t> words(1440, 0xFFFF);
        int count = 1440;
        m_Ctx.m_CurLine = line;
        EXPECT_EQ(NURVO_OK, m_Builder->BuildLine(m_Ctx, words.data(), nullptr, count, false));
        return words;
    }

    // Parses one line through the parser's line walk. What it finds lands in the records of the
    // rig's own frame, the same ones Build reads, so a test must copy or regenerate what it
    // expects before comparing.
    NURVO_RESULT Parse(int line, const std::vector<uint16_t>& words)
    {
        if (!m_ParseCtx.m_Initialized)
        {
            EXPECT_EQ(NURVO_OK, m_ParseCtx.SetData(m_Rig.m_Frame, m_Buf.m_Desc));
        }
        m_ParseCtx.m_CurLine = line;
        return m_Parser->ParseLine(m_ParseCtx, words.data(), nullptr, static_cast<int>(words.size()));
    }

    // The cast is unchecked: it holds only while the rig is made with an SD standard, as with the
    // 525 and 625 line standards used here.
    MxSdAncParser& Sd() { return static_cast<MxSdAncParser&>(*m_Parser); }
};

TEST(MxAncSdWaveform, VideoIndex)
{
    SdLineRig rig(NURVO_VIDSTD_625I50);
    KyMxAuxConfigSdi& aux = rig.m_Rig.m_Config.m_AuxData.m_Sdi;
    aux.m_VideoIndex.m_OutputMode = static_cast<KyMxOutputMode>(0);
    aux.m_VideoIndex.m_Enable = true;
    aux.m_VideoIndex.m_Line1 = 19;
    aux.m_VideoIndex.m_Line2 = 332;
    KyMxSdVideoIndex* index = rig.m_Rig.m_Frame.m_VideoIndex;
    // Sets a single bit, the lowest of the first byte. It must show up in the first chroma word
    // alone, as 0x204 against 0x200 for a zero bit.
    index[0].m_Data[0] = 1;
    index[0].m_Valid = true;
    // Default lines: field 1 on 19, field 2 on 332.
    std::vector<uint16_t> w = rig.Build(19);
    EXPECT_EQ(0x204, w[0]);
    for (int i = 1; i < 720; i++)
        ASSERT_EQ(0x200, w[static_cast<size_t>(2 * i)]) << i;
    // The index travels in chroma only, so luma stays at black over the whole line.
    for (int i = 0; i < 720; i++)
        ASSERT_EQ(0x040, w[static_cast<size_t>(2 * i + 1)]) << i;
    KyMxSdVideoIndex read;
    MxAncParser::MxParseContext& pc = rig.m_ParseCtx;
    // ParseRp186 is called directly here, past the rig's Parse, so the context has to be attached
    // to the frame by hand and given its line.
    ASSERT_EQ(NURVO_OK, pc.SetData(rig.m_Rig.m_Frame, rig.m_Buf.m_Desc));
    pc.m_CurLine = 19;
    EXPECT_EQ(NURVO_OK, rig.Sd().ParseRp186(pc, w.data(), w.data() + w.size(), read));
    EXPECT_TRUE(read.m_Valid);
    EXPECT_EQ(19, read.m_Line);
    EXPECT_EQ(1, read.m_Data[0]);

    // A fixed seed lets the same 90 bytes be drawn again further down. That is needed because the
    // parser writes its result into index[1], the record the line was built from.
    std::mt19937 rng(186);
    for (unsigned char& b : index[1].m_Data)
        b = static_cast<unsigned char>(rng());
    index[1].m_Valid = true;
    w = rig.Build(332);
    // Parsed on its line through the parser's line walk.
    ASSERT_EQ(NURVO_OK, rig.Parse(332, w));
    EXPECT_TRUE(index[1].m_Valid);
    EXPECT_EQ(332, index[1].m_Line);
    KyMxSdVideoIndex expect;
    rng.seed(186);
    for (unsigned char& b : expect.m_Data)
        b = static_cast<unsigned char>(rng());
    // 90 bytes are 720 bits, one for each of the line's 720 chroma samples.
    EXPECT_EQ(0, std::memcmp(expect.m_Data, index[1].m_Data, 90));

    // No bit set: not valid; a chroma word out of range: invalid ANC.
    std::vector<uint16_t> blank(1440);
    // Even indices are chroma and odd ones luma, so this is a plain black line, in which each
    // chroma word reads as a zero bit.
    for (size_t i = 0; i < blank.size(); i++)
        blank[i] = (i & 1) ? 0x040 : 0x200;
    EXPECT_EQ(NURVO_OK, rig.Sd().ParseRp186(pc, blank.data(), blank.data() + 1440, read));
    EXPECT_FALSE(read.m_Valid);
    EXPECT_EQ(-1, read.m_Line);
    // Index 100 is even, so this hits chroma sample 50. 0x208 lies above 0x204, the word that
    // stands for a one.
    blank[100] = 0x208;
    EXPECT_EQ(NURVO_E_INVALID_ANC, rig.Sd().ParseRp186(pc, blank.data(), blank.data() + 1440, read));
    EXPECT_EQ(NURVO_E_INVALID_ANC, rig.Sd().ParseRp186(pc, blank.data(), blank.data() + 1000, read));
}

// Draws a code whose fields stay in range: frames run from 0 to 24, which is valid at both 25 and
// 30 frames a second, and the group flags take three bits. The drop-frame and field-mark members
// keep their defaults. The order of the draws decides which codes a seed gives.
KyVitcInfo RandomCode(std::mt19937& rng)
{
    KyVitcInfo info;
    info.m_Hours = static_cast<int>(rng() % 24);
    info.m_Minutes = static_cast<int>(rng() % 60);
    info.m_Seconds = static_cast<int>(rng() % 60);
    info.m_Frames = static_cast<int>(rng() % 25);
    info.m_ColorFrame = static_cast<int>(rng() % 2);
    info.m_BinaryGroupFlags = static_cast<int>(rng() % 8);
    info.m_UserBits = static_cast<int>(rng());
    return info;
}

// Compares the decoded time code only. Validity and line number belong to the record around it and
// are checked separately by the tests.
bool SameCode(const KyVitcInfo& a, const KyVitcInfo& b)
{
    return a.m_Hours == b.m_Hours && a.m_Minutes == b.m_Minutes && a.m_Seconds == b.m_Seconds
        && a.m_Frames == b.m_Frames && a.m_DropFrame == b.m_DropFrame && a.m_ColorFrame == b.m_ColorFrame
        && a.m_FieldMark == b.m_FieldMark && a.m_BinaryGroupFlags == b.m_BinaryGroupFlags
        && a.m_UserBits == b.m_UserBits;
}

TEST(MxAncSdWaveform, VitcLine)
{
    SdLineRig rig(NURVO_VIDSTD_625I50);
    KyMxAuxConfigSdi& aux = rig.m_Rig.m_Config.m_AuxData.m_Sdi;
    aux.m_Vitc.m_OutputMode = static_cast<KyMxOutputMode>(1);
    std::mt19937 rng(12);
    KyMxSdVitc& rec = rig.m_Rig.m_Frame.m_Vitc[0];
    ASSERT_EQ(NURVO_OK, rec.SetVitcInfo(RandomCode(rng)));
    const std::vector<uint16_t> w = rig.Build(9);
    // Samples 0 to 24 are still black; the waveform first leaves black at sample 25, whose luma
    // word is w[51].
    for (int i = 0; i < 25; i++)
    {
        ASSERT_EQ(0x200, w[static_cast<size_t>(2 * i)]);
        ASSERT_EQ(0x040, w[static_cast<size_t>(2 * i + 1)]);
    }
    // The rising edge at samples 25, 26 and 27 reads 168, 416 and 664, in even steps of 248. It
    // does not depend on the random code, since VITC opens with a fixed sync bit of one.
    EXPECT_EQ(0x0A8, w[51]);
    EXPECT_EQ(416, w[53]);
    EXPECT_EQ(664, w[55]);
    // 26 + 675 + 2 samples of waveform, then black to the end of the line.
    EXPECT_EQ(0x040, w[2 * 703 + 1]);
    EXPECT_EQ(0x040, w[1439]);
    for (size_t i = 0; i < w.size(); i += 2)
        ASSERT_EQ(0x200, w[i]) << i;

    // Read back by the parser, and a lead-in one sample short is no VITC.
    KyMxSdVitc read;
    MxAncParser::MxParseContext& pc = rig.m_ParseCtx;
    ASSERT_EQ(NURVO_OK, pc.SetData(rig.m_Rig.m_Frame, rig.m_Buf.m_Desc));
    pc.m_CurLine = 9;
    EXPECT_EQ(NURVO_OK, rig.Sd().ParseVitc(pc, w.data(), w.data() + w.size(), read));
    ASSERT_TRUE(read.m_Valid);
    EXPECT_EQ(9, read.m_Line);
    EXPECT_TRUE(SameCode(rec.m_Info, read.m_Info));
    // Dropping 14 words removes seven chroma and luma pairs, which moves the first raised sample
    // from 25 to 18. The number must be even, or chroma and luma would swap places. The seven
    // black pairs added at the end bring the line back to 1440 words.
    std::vector<uint16_t> shortLead(w.begin() + 14, w.end());
    shortLead.insert(shortLead.end(), {0x200, 0x040, 0x200, 0x040, 0x200, 0x040, 0x200, 0x040, 0x200, 0x040,
                                       0x200, 0x040, 0x200, 0x040});
    EXPECT_EQ(NURVO_OK, rig.Sd().ParseVitc(pc, shortLead.data(), shortLead.data() + 1440, read));
    EXPECT_FALSE(read.m_Valid);
    EXPECT_EQ(-1, read.m_Line);
    // A line too short for a waveform is left blank and nothing is written
    // past it.
    std::vector<uint16_t> small(1300 + 4, 0xFFFF);
    int count = 1300;
    rig.m_Ctx.m_CurLine = 9;
    ASSERT_EQ(NURVO_OK, rig.m_Builder->BuildLine(rig.m_Ctx, small.data(), nullptr, count, false));
    EXPECT_EQ(0x040, small[1299]);
    EXPECT_EQ(0xFFFF, small[1300]);
}

// Sends 1000 random codes per standard through the builder and reads each back with the parser.
// The same lines are also gathered as 8-bit video frames, which FFmpeg decodes in one run at the
// end. Without FFmpeg the parser half still runs.
TEST(MxAncSdWaveform, VitcRoundTripAndReadvitc)
{
    const bool ffmpeg = OptionalPeer(MissingFfmpegPart({"filter=readvitc", "filter=metadata"}).empty(), "ffmpeg's readvitc filter");
    for (int std : {NURVO_VIDSTD_625I50, NURVO_VIDSTD_525I59_94})
    {
        SdLineRig rig(std);
        KyMxAuxConfigSdi& aux = rig.m_Rig.m_Config.m_AuxData.m_Sdi;
        aux.m_Vitc.m_OutputMode = static_cast<KyMxOutputMode>(0);
        aux.m_Vitc.m_Enable = true;
        const int line1 = rig.Is525() ? 11 : 9, line2 = rig.Is525() ? 274 : 322;
        aux.m_Vitc.m_Line1 = line1;     // the parser has no default lines
        aux.m_Vitc.m_Line2 = line2;
        std::mt19937 rng(static_cast<unsigned>(std));
        constexpr int CODES = 1000;
        std::vector<KyVitcInfo> codes;
        std::vector<unsigned char> raw;     // 720x48 UYVY frames
        for (int n = 0; n < CODES; n++)
        {
            KyVitcInfo code = RandomCode(rng);
            if (rig.Is525())
                code.m_Frames %= 30;
            codes.push_back(code);
            KyMxSdVitc& rec = rig.m_Rig.m_Frame.m_Vitc[n & 1];
            ASSERT_EQ(NURVO_OK, rec.SetVitcInfo(code));
            // Clears the other field's record so that the frame holds a single code. Even n uses
            // record 0 on line1, odd n record 1 on line2.
            rig.m_Rig.m_Frame.m_Vitc[(n & 1) ^ 1] = KyMxSdVitc();
            const int line = (n & 1) ? line2 : line1;
            const std::vector<uint16_t> w = rig.Build(line);
            // The parser reads the record back on the same line.
            const KyMxSdVitc written = rec;
            // The record is emptied before parsing, so a match can come only from the words of the
            // line.
            rec = KyMxSdVitc();
            ASSERT_EQ(NURVO_OK, rig.Parse(line, w));
            ASSERT_TRUE(rec.m_Valid) << n;
            ASSERT_EQ(line, rec.m_Line);
            ASSERT_TRUE(SameCode(written.m_Info, rec.m_Info)) << n;
            // The frame's first 48 lines, the code on its field-1 line.
            const size_t frame = raw.size();
            raw.resize(frame + 720 * 2 * 48);
            // 0x80 and 0x10 are the black words 0x200 and 0x040 cut to 8 bits by the same shift of
            // two that is used for the built line.
            for (size_t i = frame; i < raw.size(); i += 2)
            {
                raw[i] = 0x80;
                raw[i + 1] = 0x10;
            }
            for (size_t i = 0; i < 1440; i++)
                raw[frame + static_cast<size_t>(line1 - 1) * 1440 + i] = static_cast<unsigned char>(w[i] >> 2);
        }
        if (!ffmpeg)
            continue;
        const std::string dir = ::testing::TempDir();
        const std::string in = dir + "nurvo_vitc_" + std::to_string(std) + ".uyvy";
        const std::string out = dir + "nurvo_vitc_" + std::to_string(std) + ".txt";
        {
            // The inner block closes the stream, which flushes the frames to disk before FFmpeg
            // opens the file.
            std::ofstream f(in, std::ios::binary);
            f.write(reinterpret_cast<const char*>(raw.data()), static_cast<std::streamsize>(raw.size()));
        }
        // Removes what an earlier run may have left, so that old results cannot be read as this
        // run's.
        std::remove(out.c_str());
        const std::string rate = rig.Is525() ? "30000/1001" : "25";
        const std::string command = "ffmpeg -v error -nostdin -f rawvideo -pix_fmt uyvy422 -s 720x48 -r " + rate
            + " -i " + in + " -vf readvitc,metadata=mode=print:file=" + out + " -f null - 2>&1";
        ASSERT_EQ(0, std::system(command.c_str())) << command;
        std::ifstream f(out);
        std::string text;
        int frame = -1, found = 0;
        std::vector<std::string> tc(CODES);
        while (std::getline(f, text))
        {
            // The metadata filter prints a line with the frame number and then that frame's keys,
            // so each time code belongs to the last number seen. The offsets 6 and 22 are the
            // lengths of the two prefixes.
            if (text.rfind("frame:", 0) == 0)
                frame = std::atoi(text.c_str() + 6);
            else if (text == "lavfi.readvitc.found=1")
                found++;
            else if (text.rfind("lavfi.readvitc.tc_str=", 0) == 0 && frame >= 0 && frame < CODES)
                tc[static_cast<size_t>(frame)] = text.substr(22);
        }
        std::remove(in.c_str());
        std::remove(out.c_str());
        EXPECT_EQ(CODES, found) << std;
        for (int n = 0; n < CODES; n++)
        {
            const KyVitcInfo& c = codes[static_cast<size_t>(n)];
            char expect[32];
            std::snprintf(expect, sizeof(expect), "%02d:%02d:%02d:%02d", c.m_Hours, c.m_Minutes, c.m_Seconds,
                          c.m_Frames);
            ASSERT_EQ(expect, tc[static_cast<size_t>(n)]) << "standard " << std << " frame " << n;
        }
    }
}

// All of the bytes are random, with no regard to teletext's own address and parity coding, so the
// tests compare raw bytes and not page content.
KyMxTeletextPacket RandomPacket(std::mt19937& rng, int line)
{
    KyMxTeletextPacket p;
    p.m_Line = line;
    for (unsigned char& b : p.m_Data)
        b = static_cast<unsigned char>(rng());
    return p;
}

TEST(MxAncSdWaveform, LineTooShortForTheWaveform)
{
    // A waveform that does not fit the words the line is given is not begun:
    // the line is blanked and nothing is written past it.
    enum Kind
    {
        VIDEO_INDEX,
        TELETEXT,
        VITC
    };
    struct Case
    {
        Kind kind;
        int line;
        int count;
        bool fits;
    };
    // The video index uses all 720 samples, so it needs 1440 words and fails at 1438. VITC ends
    // after 703 samples, so 1406 words are just enough and 1404 are one sample short. The count of
    // 3 covers an odd length.
    const Case cases[] = {
        {VIDEO_INDEX, 19, 1440, true}, {VIDEO_INDEX, 19, 1438, false}, {VIDEO_INDEX, 19, 700, false},
        {TELETEXT, 7, 1440, true},     {TELETEXT, 7, 1438, false},     {TELETEXT, 7, 700, false},
        {VITC, 9, 1406, true},         {VITC, 9, 1404, false},         {VITC, 9, 3, false},
    };
    std::mt19937 rng(111);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " count " << c.count);
        // A new rig for each case keeps the settings and records of one waveform from reaching the
        // next.
        SdLineRig rig(NURVO_VIDSTD_625I50);
        KyMxAuxConfigSdi& aux = rig.m_Rig.m_Config.m_AuxData.m_Sdi;
        switch (c.kind)
        {
        case VIDEO_INDEX:
            aux.m_VideoIndex.m_OutputMode = static_cast<KyMxOutputMode>(0);
            aux.m_VideoIndex.m_Enable = true;
            aux.m_VideoIndex.m_Line1 = c.line;
            rig.m_Rig.m_Frame.m_VideoIndex[0].m_Data[0] = 1;
            rig.m_Rig.m_Frame.m_VideoIndex[0].m_Valid = true;
            break;
        case TELETEXT:
            aux.m_Teletext.m_OutputMode = static_cast<KyMxOutputMode>(0);
            aux.m_Teletext.m_Enable = true;
            rig.m_Rig.m_Frame.m_TeletextPackets = {RandomPacket(rng, c.line)};
            break;
        case VITC:
            aux.m_Vitc.m_OutputMode = static_cast<KyMxOutputMode>(1);
            ASSERT_EQ(NURVO_OK, rig.m_Rig.m_Frame.m_Vitc[0].SetVitcInfo(RandomCode(rng)));
            break;
        }
        ASSERT_EQ(NURVO_OK, rig.m_Ctx.NewFrame(rig.m_Rig.m_Frame, rig.m_Buf.m_Desc));
        // One word more than a full line, so that w[count] exists as a guard even when the count
        // is 1440.
        std::vector<uint16_t> w(1440 + 1, 0xFFFF);
        int count = c.count;
        rig.m_Ctx.m_CurLine = c.line;
        ASSERT_EQ(NURVO_OK, rig.m_Builder->BuildLine(rig.m_Ctx, w.data(), nullptr, count, false));
        EXPECT_EQ(0xFFFF, w[static_cast<size_t>(c.count)]);
        // Blanking: one 0x040 for an odd count, then pairs 0x200 0x040.
        std::vector<uint16_t> blank;
        // An odd line still ends on luma: a count of 3 gives 0x040, 0x200, 0x040.
        if (c.count & 1)
            blank.push_back(0x040);
        while (static_cast<int>(blank.size()) < c.count)
            blank.insert(blank.end(), {0x200, 0x040});
        const std::vector<uint16_t> got(w.begin(), w.begin() + c.count);
        // One comparison covers both outcomes: a waveform that fits must differ from black, and
        // one that does not must leave exactly black.
        EXPECT_EQ(!c.fits, got == blank);
    }
}

TEST(MxAncSdWaveform, Teletext)
{
    SdLineRig rig(NURVO_VIDSTD_625I50);
    KyMxAuxConfigSdi& aux = rig.m_Rig.m_Config.m_AuxData.m_Sdi;
    aux.m_Teletext.m_OutputMode = static_cast<KyMxOutputMode>(0);
    aux.m_Teletext.m_Enable = true;
    std::vector<KyMxTeletextPacket>& list = rig.m_Rig.m_Frame.m_TeletextPackets;

    // Packets only for other lines: the line is blanked.
    std::mt19937 rng(42);
    list = {RandomPacket(rng, 8)};
    std::vector<uint16_t> w = rig.Build(7);
    for (size_t i = 0; i < w.size(); i++)
        ASSERT_EQ((i & 1) ? 0x040 : 0x200, w[i]) << i;

#if defined(NURVO_HAVE_ZVBI)
    vbi_raw_decoder rd;
    vbi_raw_decoder_init(&rd);
    rd.scanning = 625;
    rd.sampling_format = VBI_PIXFMT_YUV420;
    rd.sampling_rate = 13500000;
    rd.bytes_per_line = 720;
    // For libzvbi this is the distance in samples from the line's sync edge to the first sample of
    // a row.
    rd.offset = 128;
    rd.start[0] = 7;
    rd.count[0] = 16;
    rd.start[1] = 320;
    rd.count[1] = 16;
    rd.interlaced = FALSE;
    rd.synchronous = TRUE;
    // The call returns the set of services it can decode with these parameters; zero would mean
    // teletext is not among them.
    ASSERT_NE(0u, vbi_raw_decoder_add_services(&rd, VBI_SLICED_TELETEXT_B, 0));
    const bool zvbi = true;
#else
    const bool zvbi = OptionalPeer(false, "libzvbi (libzvbi-dev) to decode teletext");
#endif
    std::vector<int> lines;
    for (int l = 7; l <= 22; l++)
        lines.push_back(l);
    for (int l = 320; l <= 335; l++)
        lines.push_back(l);
    constexpr int PACKETS = 1000;
    int decoded = 0, sliced = 0;
    // Each round sends 32 packets, one per line, so the loop ends after 32 rounds with 1024
    // packets.
    for (int done = 0; done < PACKETS;)
    {
        list.clear();
        for (int l : lines)
            list.push_back(RandomPacket(rng, l));
        const std::vector<KyMxTeletextPacket> sent = list;
        std::vector<uint8_t> raw(lines.size() * 720);
        std::vector<KyMxTeletextPacket> got;
        for (size_t k = 0; k < lines.size(); k++)
        {
            w = rig.Build(lines[k]);
            // Teletext is carried in luma, so only the odd words are kept, cut to the 8 bits a
            // sample that the decoder expects.
            for (int i = 0; i < 720; i++)
                raw[k * 720 + static_cast<size_t>(i)] = static_cast<uint8_t>(w[static_cast<size_t>(2 * i + 1)] >> 2);
            // The parser decodes the same line.
            MxAncParser::MxParseContext& pc = rig.m_ParseCtx;
            if (!pc.m_Initialized)
            {
                ASSERT_EQ(NURVO_OK, pc.SetData(rig.m_Rig.m_Frame, rig.m_Buf.m_Desc));
            }
            // Parsed packets go to a list of their own, since the frame's list is still the
            // builder's source for the lines to come. The list is new in each round, so the
            // pointer must be set again.
            pc.m_pTeletext = &got;
            pc.m_CurLine = lines[k];
            ASSERT_EQ(NURVO_OK, rig.Sd().ParseTeletext(pc, w.data(), w.data() + w.size()));
        }
        // Packets are appended as lines are parsed, in the order they were sent, so the two lists
        // can be compared index by index.
        ASSERT_EQ(sent.size(), got.size());
        for (size_t k = 0; k < sent.size(); k++)
        {
            ASSERT_EQ(sent[k].m_Line, got[k].m_Line);
            ASSERT_EQ(0, std::memcmp(sent[k].m_Data, got[k].m_Data, 42)) << "line " << sent[k].m_Line;
            decoded++;
        }
#if defined(NURVO_HAVE_ZVBI)
        // At most one result comes back for each of the 32 rows, so 64 entries are enough.
        vbi_sliced out[64];
        const int n = vbi_raw_decode(&rd, raw.data(), out);
        for (int i = 0; i < n; i++)
        {
            const int line = static_cast<int>(out[i].line);
            for (const KyMxTeletextPacket& p : sent)
                if (p.m_Line == line)
                {
                    ASSERT_EQ(0, std::memcmp(p.m_Data, out[i].data, 42)) << "line " << line;
                    sliced++;
                }
        }
#endif
        done += static_cast<int>(lines.size());
    }
    EXPECT_GE(decoded, PACKETS);
    if (zvbi)
    {
        // Equal counts mean that libzvbi found a packet on each line the parser decoded, besides
        // the bytes agreeing.
        EXPECT_EQ(decoded, sliced);
    }
#if defined(NURVO_HAVE_ZVBI)
    vbi_raw_decoder_destroy(&rd);
#endif
}

} // namespace
