// The memoryless output line processor and its conversion tasks on frames
// in memory: the coded lines they write (picture, embedded audio and
// packets read back by the input line processor, blanking, timing
// references, raw lines) and the lines-done counts.
#include "MatrixData/MxAncBuilder.h"
#include "MatrixMemoryless/MxPostProcessMemlessLineProcessor.h"
#include "MatrixMemoryless/MxPreProcessMemlessLineProcessor.h"
#include "MatrixMemoryless/Tests/MxTxFrameRig.h"
#include "GuardedBuffer.h"
#include "SanitizedBuild.h"
#include "PixelConversion/PxCnvScriptGen.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// The output modes are set to encode whatever the three flags say, so the flags alone decide which
// essences a row carries. The same configuration also serves the receiving side, where the
// round-trip test changes just the audio mode.
KyMxRowConfig TxRow(bool video, bool audio, bool aux)
{
    KyMxRowConfig c;
    c.m_Enable = true;
    c.m_VideoEnable = video;
    c.m_Video.m_PixelFormat = KY_PXFMT_V210;
    c.m_AudioEnable = audio;
    c.m_AudioDefault.m_Enable = audio;
    c.m_AudioDefault.m_OutputMode = KY_MXOUTMODE_ENCODE;
    c.m_AuxDataEnable = aux;
    c.m_AuxData.m_Sdi.m_AncPackets.m_Enable = aux;
    c.m_AuxData.m_Sdi.m_AncPackets.m_OutputMode = KY_MXOUTMODE_ENCODE;
    return c;
}

// Random V210 words into every video line of the frame's output buffers.
void FillPicture(MxFrame& frame, unsigned seed, int words)
{
    // The generator starts anew from the seed on each call, so two frames filled with the same
    // seed and word count get the same picture. The comparison of one worker with many rests on
    // this.
    std::mt19937 rng(seed);
    MxEncData* enc = frame.Enc();
    for (int f = 0; f < 2; f++)
    {
        // A field without a buffer is skipped, so callers need not know whether the standard has
        // one field or two.
        if (enc->m_VideoBuf[f] == nullptr)
            continue;
        KyMxVideoLine line;
        // The loop has no line count of its own: it ends at the first index GetVideoLine refuses.
        for (int l = 0; enc->GetVideoLine(f, l, line) == NURVO_OK; l++)
        {
            uint8_t* p = line.m_Planes[0].m_pData;
            for (int w = 0; w < words; w++)
            {
                // A V210 word packs three 10-bit symbols and leaves its top two bits unused, hence
                // the 30-bit mask. Callers therefore pass the active symbols divided by three as
                // the word count; 3840 symbols make 1280 words.
                const uint32_t v = rng() & 0x3FFFFFFFu;
                std::memcpy(p + 4 * w, &v, 4);
            }
        }
    }
    frame.m_VideoValid = true;
}

// 16 channels of samples, one two-channel service per pair.
std::vector<std::vector<int32_t>> FillAudio(MxFrame& frame, unsigned seed)
{
    std::mt19937 rng(seed);
    const int count = frame.m_VidStdProps.m_FrameProps.m_AudioProps.m_FrameSeq[0].m_NumSamples;
    std::vector<std::vector<int32_t>> sent;
    for (size_t ch = 0; ch < frame.m_Audio.m_Channels.size(); ch++)
    {
        KyMxAudioChannel& c = frame.m_Audio.m_Channels[ch];
        sent.emplace_back();
        // The frame's sample count is cut to what the channel's buffer can hold, and the number
        // really written becomes m_NumSamples below.
        for (int i = 0; i < count && i < c.m_MaxNumSamples; i++)
        {
            // Samples are 24 bits wide and sit in the upper bits of the 32-bit word. The low byte
            // stays zero, as embedded audio has no place for it.
            sent.back().push_back(static_cast<int32_t>(rng() & 0xFFFFFF00u));
            c.m_pSamples[i] = sent.back().back();
        }
        c.m_NumSamples = static_cast<int>(sent.back().size());
        c.m_Valid = true;
    }
    // Channels are paired in order: s = 0 gives service 0 with channels 0 and 1, s = 14 gives
    // service 7 with channels 14 and 15. Writing the test as s + 1 < size leaves out an odd last
    // channel and also holds for an empty list, where size - 1 would wrap round.
    for (size_t s = 0; s + 1 < frame.m_Audio.m_Channels.size() && s / 2 < frame.m_Audio.m_Services.size(); s += 2)
    {
        KyMxAudioService& service = frame.m_Audio.m_Services[s / 2];
        service.m_Valid = true;
        service.m_Channels = {static_cast<int>(s), static_cast<int>(s) + 1};
        service.m_SampleRate = 48000;
    }
    frame.m_AudioValid = true;
    return sent;
}

// The receiving side of a frame: an input row's frame and its line processor.
struct RxSide
{
    // The cache takes its standard and link from the coded frame, so both sides agree on the line
    // layout. It makes a single regular collection, which this object holds from here until its
    // destructor.
    RxSide(const KyMxRowConfig& config, TxCodedFrame& coded)
        : m_Cache(MemlessCache(config, coded.m_Props.m_VidStd.m_VidStd, coded.m_Props.m_LinkStd, 1, 0)),
          m_Pool("MxPreProc Worker", 2)
    {
        m_Collection = static_cast<MxFrameCollection*>(m_Cache->GetFree(0, KY_FRMSTATUS_OK, MX_FRAMETYPE_REGULAR));
        m_Pool.Start(KyMxSchedulingArgs{{}, 0, 0});
    }
    // The order matters: the line processor was initialised with the pool and the frame, so it
    // goes first, then the pool's threads stop, and just then is the collection given back. The
    // cache is a member and outlives this body, so the release still finds it.
    ~RxSide()
    {
        m_Lp.reset();
        m_Pool.Stop();
        if (m_Collection != nullptr)
            m_Collection->Release();
    }
    MxFrame* Frame() const { return m_Collection->Frame(0); }
    void Receive(TxCodedFrame& coded)
    {
        // Each call makes a new processor, so nothing carries over from an earlier reception.
        // Lines are then fed in order, numbered from 1, while the coded frame indexes them from 0.
        m_Lp.reset(new MxPreProcessMemless::LineProcessor());
        ASSERT_EQ(NURVO_OK, m_Lp->Init(m_Pool, coded.m_Props, *Frame()->m_RowConfig, *Frame()));
        ASSERT_EQ(NURVO_OK, m_Lp->OnNewFrame(Frame()));
        for (int t = 0; t < coded.m_NumLines; t++)
            m_Lp->ProcessLine(t + 1, coded.Desc(t, true));
        ASSERT_EQ(NURVO_OK, m_Lp->FinalizeFrame());
    }

    std::unique_ptr<MxFrameCollCache> m_Cache;
    MxFrameCollection* m_Collection = nullptr;
    MxThreadPool m_Pool;
    std::unique_ptr<MxPreProcessMemless::LineProcessor> m_Lp;
};

// Symbols of a coded HANC section: the timing references and blanking.
void ExpectHancFrame(TxCodedFrame& coded, int t, int s, bool hd)
{
    // In HD the luma and chroma streams are interleaved, so each timing reference word appears
    // twice and k is 2. The SAV then fills the last 8 symbols: two 0x3FF at n - 8 and the first
    // zeros at n - 6. In SD it fills the last 4, with 0x3FF at n - 4 and zero at n - 3. The XYZ
    // words are not compared here.
    const uint8_t* h = coded.Hanc(t, s);
    const int n = coded.m_HancSymbols;
    const int k = hd ? 2 : 1;
    for (int i = 0; i < k; i++)
    {
        ASSERT_EQ(0x3FFu, LpGet10(h, i)) << "EAV, line " << t + 1;
        ASSERT_EQ(0x3FFu, LpGet10(h, n - 4 * k + i)) << "SAV, line " << t + 1;
        ASSERT_EQ(0u, LpGet10(h, n - 3 * k + i)) << "SAV, line " << t + 1;
    }
}

} // namespace

TEST(MxPostProcessMemlessLine, FramesRoundTripThroughTheInputSide)
{
    struct Case
    {
        int code;
        int linkStd;
        size_t workers;
    };
    // The cases cover a progressive picture, an interlaced one with a single worker, and a
    // 2160-line picture whose coded lines may hold several sections.
    const Case cases[] = {
        {NURVO_VIDSTD_1080P50, -1, 4},
        {NURVO_VIDSTD_1080I50, -1, 1},
        {NURVO_VIDSTD_2160P50, NURVO_VIDLNK_4K_SMPTE425, 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "standard " << c.code << " link " << c.linkStd);
        // The coded frame is declared before the rig that writes into it, so it is destroyed after
        // it.
        TxCodedFrame coded(c.code, c.linkStd);
        const KyMxRowConfig row = TxRow(true, true, true);
        TxRig tx(row, coded, c.workers);
        ASSERT_NE(nullptr, tx.Frame());
        ASSERT_EQ(NURVO_OK, tx.Init());
        MxFrame& frame = *tx.Frame();
        std::vector<uint16_t> vancWords = {0, 1, 2, 3}, hancWords(8);
        for (size_t i = 0; i < hancWords.size(); i++)
            hancWords[i] = static_cast<uint16_t>(0x80 + i);
        // Twice: the tasks are recycled and the builders start anew.
        std::vector<std::vector<int32_t>> sent;
        // The checks behind this loop see the second frame alone, since both passes write the same
        // coded memory. The sent samples and vancWords likewise keep their values from the last
        // pass.
        for (int n = 0; n < 2; n++)
        {
            frame.Clear();
            frame.m_FrameNo = n;
            FillPicture(frame, static_cast<unsigned>(c.code + n), coded.m_ActiveSymbols / 3);
            sent = FillAudio(frame, static_cast<unsigned>(n + 1));
            // The frame number in the first word makes the packets of the two frames differ, so a
            // packet left over from the first frame would fail the comparison of user words below.
            vancWords[0] = static_cast<uint16_t>(n);
            KyMxAncPacket vanc, hanc;
            vanc.m_Did = 0x50;
            vanc.m_SdidOrDbn = 0x01;
            vanc.m_Dc = static_cast<int>(vancWords.size());
            vanc.m_pUdw = vancWords.data();
            vanc.m_Line = 12;
            hanc = vanc;
            hanc.m_Did = 0x51;
            hanc.m_SdidOrDbn = 0x02;
            hanc.m_Dc = static_cast<int>(hancWords.size());
            hanc.m_pUdw = hancWords.data();
            hanc.m_Line = 30;
            // The second argument names the area the packet goes to: 4 for VANC, 2 for HANC. The
            // read-back below asks for the same values.
            ASSERT_EQ(NURVO_OK, frame.AncAddPacket(vanc, 4, 2, 0));
            ASSERT_EQ(NURVO_OK, frame.AncAddPacket(hanc, 2, 2, 0));
            frame.m_AuxDataValid = true;
            EXPECT_EQ(coded.m_NumLines, tx.RunFrame());
            EXPECT_TRUE(tx.m_CountsOk);
        }
        // Every line has its timing references in its sections and no old bytes.
        const bool hd = !coded.m_Props.m_FrameProps.IsSd();
        for (int t = 0; t < coded.m_NumLines; t++)
            for (int s = 0; s < coded.m_Sections; s++)
                ExpectHancFrame(coded, t, s, hd);
        // Coded lines without a prefix skip this check through the loop condition. Where there is
        // a prefix, its first byte tells VANC lines (1) from the others (0).
        for (int t = 0; coded.m_Prefix > 0 && t < coded.m_NumLines; t++)
        {
            ASSERT_EQ(tx.m_Lp->LineTraits()[static_cast<size_t>(t)].m_IsVanc ? 1 : 0, coded.Line(t)[0]) << t;
        }

        KyMxRowConfig in = TxRow(true, true, true);
        // The audio mode is the one setting in which the receiving row differs from the sending
        // one.
        in.m_AudioDefault.m_OutputMode = KY_MXOUTMODE_COPY;
        RxSide rx(in, coded);
        rx.Receive(coded);
        MxFrame& got = *rx.Frame();
        // The picture.
        int lines = 0;
        for (int f = 0; f < 2; f++)
        {
            KyMxVideoLine a, b;
            // The count of compared lines is kept across both fields. Without the check after the
            // loop, a GetVideoLine that failed at once would let the picture test pass with
            // nothing compared.
            for (int l = 0; frame.Enc()->GetVideoLine(f, l, a) == NURVO_OK; l++, lines++)
            {
                ASSERT_EQ(NURVO_OK, got.Dec()->GetVideoLine(f, l, b));
                for (int w = 0; w < coded.m_ActiveSymbols / 3; w++)
                {
                    uint32_t x, y;
                    std::memcpy(&x, a.m_Planes[0].m_pData + 4 * w, 4);
                    std::memcpy(&y, b.m_Planes[0].m_pData + 4 * w, 4);
                    // Just the 30 bits that carry symbols are compared; the two spare bits of a
                    // V210 word mean nothing.
                    ASSERT_EQ(x & 0x3FFFFFFFu, y & 0x3FFFFFFFu) << "field " << f << " line " << l << " word " << w;
                }
            }
        }
        EXPECT_EQ(coded.m_Props.m_FrameProps.NumLinesVideo(3) * coded.m_Sections, lines);
        // The samples of every channel, with their services.
        ASSERT_EQ(sent.size(), got.m_Audio.m_Channels.size());
        for (size_t ch = 0; ch < sent.size(); ch++)
        {
            const KyMxAudioChannel& g = got.m_Audio.m_Channels[ch];
            ASSERT_TRUE(g.m_Valid) << "channel " << ch;
            ASSERT_EQ(static_cast<int>(sent[ch].size()), g.m_NumSamples) << "channel " << ch;
            // Just the upper 24 bits travel in the embedded audio, so the low byte is masked on
            // both sides.
            for (size_t i = 0; i < sent[ch].size(); i++)
                ASSERT_EQ(sent[ch][i] & ~0xFF, g.m_pSamples[i] & ~0xFF) << "channel " << ch << " sample " << i;
        }
        // A service counts when it is valid and has exactly two channels, which gives one for each
        // pair that FillAudio set up, such as 8 for 16 channels.
        int services = 0;
        for (const KyMxAudioService& s : got.m_Audio.m_Services)
            services += s.m_Valid && s.m_Channels.size() == 2 ? 1 : 0;
        EXPECT_EQ(static_cast<int>(sent.size()) / 2, services);
        // The packets on their lines.
        for (int kind : {4, 2})
        {
            // There is room for four packets although one is expected: num goes in as the capacity
            // and comes back as the number found, so a packet sent twice would show as 2 instead
            // of being cut off.
            KyMxAncPacket packets[4];
            int num = 4;
            ASSERT_EQ(NURVO_OK, got.AncGetPacket(kind == 4 ? 0x50 : 0x51, kind == 4 ? 0x01 : 0x02, packets, num,
                                                 kind, 2, 0, -1, -1));
            ASSERT_EQ(1, num) << "area " << kind;
            EXPECT_EQ(kind == 4 ? 12 : 30, packets[0].m_Line);
            const std::vector<uint16_t>& want = kind == 4 ? vancWords : hancWords;
            ASSERT_EQ(static_cast<int>(want.size()), packets[0].m_Dc);
            // The upper two bits of a 10-bit ancillary word carry parity for 8-bit data and are
            // masked off. Sent as 0x80, a word with its parity reads 0x180 and still compares
            // equal.
            for (size_t i = 0; i < want.size(); i++)
                EXPECT_EQ(want[i] & 0xFF, packets[0].m_pUdw[i] & 0xFF) << "word " << i;
        }
    }
}

// A link's HANC lines are built in turn whichever worker runs them and
// whenever the stage's thread collects them: the coded frames with eight
// workers equal those of one, byte for byte, frame after frame.
TEST(MxPostProcessMemlessLine, ManyWorkersWriteWhatOneWrites)
{
    struct Case
    {
        int code;
        int linkStd;
        int frames;
    };
    // The sanitized build, many times slower, sends one 2160p frame.
    const Case cases[] = {
        {NURVO_VIDSTD_1080P50, -1, 2},
        {NURVO_VIDSTD_2160P50, NURVO_VIDLNK_4K_SMPTE425, NurvoSanitizedBuild ? 1 : 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "standard " << c.code);
        // Each rig writes into its own coded frame of the same standard, from rows configured
        // alike, so the number of workers is the one difference between them.
        TxCodedFrame one(c.code, c.linkStd), many(c.code, c.linkStd);
        TxRig a(TxRow(true, true, true), one, 1), b(TxRow(true, true, true), many, 8);
        ASSERT_NE(nullptr, a.Frame());
        ASSERT_NE(nullptr, b.Frame());
        ASSERT_EQ(NURVO_OK, a.Init());
        ASSERT_EQ(NURVO_OK, b.Init());
        // Twice: the second frame's chains start behind the first's.
        for (int n = 0; n < c.frames; n++)
        {
            // Both rigs get the same seeds and frame number, so any difference in the output must
            // come from how the work was spread over the threads.
            for (TxRig* rig : {&a, &b})
            {
                MxFrame& frame = *rig->Frame();
                frame.Clear();
                frame.m_FrameNo = n;
                FillPicture(frame, static_cast<unsigned>(n + 5), one.m_ActiveSymbols / 3);
                FillAudio(frame, static_cast<unsigned>(n + 9));
                EXPECT_EQ(one.m_NumLines, rig->RunFrame());
                EXPECT_TRUE(rig->m_CountsOk);
            }
            ASSERT_EQ(one.m_Mem.size(), many.m_Mem.size());
            size_t diff = 0;
            // The search stops at the first differing byte, or at the size of the memory when
            // there is none. That offset divided by the line size gives the coded line in the
            // failure message, counted from 0.
            while (diff < one.m_Mem.size() && one.m_Mem[diff] == many.m_Mem[diff])
                diff++;
            ASSERT_EQ(one.m_Mem.size(), diff) << "frame " << n << ": first difference in coded line "
                                              << diff / static_cast<size_t>(one.m_LineSize);
        }
    }
}

TEST(MxPostProcessMemlessLine, RowWithoutVideoSendsBlackPictures)
{
    TxCodedFrame coded(NURVO_VIDSTD_1080I50, -1);
    TxRig tx(TxRow(false, true, false), coded, 2);
    ASSERT_EQ(NURVO_OK, tx.Init());
    FillAudio(*tx.Frame(), 3);
    EXPECT_EQ(coded.m_NumLines, tx.RunFrame());
    for (int t = 0; t < coded.m_NumLines; t++)
    {
        ExpectHancFrame(coded, t, 0, true);
        // Active parts of lines outside the picture are left out, but the timing references above
        // are checked on each line.
        if (!tx.m_Lp->LineTraits()[static_cast<size_t>(t)].m_IsVideo)
            continue;
        // Symbols alternate chroma first, then luma, so black reads 0x200 at even places and 0x040
        // at odd ones.
        for (int i = 0; i < coded.m_ActiveSymbols; i++)
            ASSERT_EQ((i & 1) ? 0x040u : 0x200u, LpGet10(coded.Active(t), i)) << "line " << t + 1 << " symbol " << i;
    }
}

TEST(MxPostProcessMemlessLine, RawRows)
{
    // 10 and 16 bits go out as written, 8 bits with the timing references
    // repaired; lines outside the row's raw lines go out black.
    struct Case
    {
        KyMxPixelFormat format;
        int start;
        int count;
    };
    const Case cases[] = {
        {KY_PXFMT_UYVY422_10B, 1, 1125},
        {KY_PXFMT_UYVY422_16B, 1, 1125},
        {KY_PXFMT_UYVY422_8B, 1, 1125},
        {KY_PXFMT_UYVY422_10B, 10, 20},
    };
    TxCodedFrame coded(NURVO_VIDSTD_1080P50, -1);
    // This 16-bit black frame has two uses: it supplies the HANC part of the raw input, and it is
    // the expected output wherever the input does not reach.
    KyMxRawDataSdi black;
    std::vector<uint8_t> blackMem(static_cast<size_t>(coded.m_HancSymbols + coded.m_ActiveSymbols) * 1125 * 2);
    black.m_pBuf = blackMem.data();
    black.m_BufSize = static_cast<int>(blackMem.size());
    black.m_Format = KY_PXFMT_UYVY422_16B;
    ASSERT_EQ(NURVO_OK, black.InitBuf(KY_MXPATTERN_BLACK, LpStd(NURVO_VIDSTD_1080P50), -1));
    const int symbols = coded.m_HancSymbols + coded.m_ActiveSymbols;
    auto blackSymbol = [&](int line, int i) { return blackMem[2 * (static_cast<size_t>(line - 1) * symbols + i)] |
                                                     blackMem[2 * (static_cast<size_t>(line - 1) * symbols + i) + 1] << 8; };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "format " << c.format << " lines " << c.start << "+" << c.count);
        KyMxRowConfig config;
        config.m_Enable = true;
        config.m_RawDataEnable = true;
        config.m_RawData.m_Sdi.m_Format = c.format;
        config.m_RawData.m_Sdi.m_StartLine = c.start;
        config.m_RawData.m_Sdi.m_NumLines = c.count;
        TxRig tx(config, coded, 3);
        ASSERT_EQ(NURVO_OK, tx.Init());
        KyMxRawDataSdi& raw = tx.Frame()->m_RawData;
        // The black frame, every active word marked with its line and place.
        const int bits = c.format == KY_PXFMT_UYVY422_10B ? 10 : (c.format == KY_PXFMT_UYVY422_16B ? 16 : 8);
        auto mark = [&](int line, int i) { return static_cast<unsigned>(((line * 7 + i) % 876) + 64); };
        for (int l = 0; l < raw.m_NumLines; l++)
        {
            const int line = raw.m_StartLine + l;
            for (int i = 0; i < symbols; i++)
            {
                unsigned v = static_cast<unsigned>(blackSymbol(line, i));
                if (i >= coded.m_HancSymbols)
                    v = mark(line, i);
                // The buffer begins with the row's first raw line, so the offset uses l and not
                // the SDI line number. The byte pointer serves the 8-bit and 16-bit formats;
                // 10-bit symbols can straddle bytes and are set by symbol index instead.
                const int64_t bit = (static_cast<int64_t>(l) * symbols + i) * bits;
                uint8_t* p = raw.m_pBuf + bit / 8;
                if (bits == 10)
                    LpSet10(raw.m_pBuf, l * symbols + i, v);
                else if (bits == 16)
                {
                    p[0] = static_cast<uint8_t>(v);
                    p[1] = static_cast<uint8_t>(v >> 8);
                }
                else
                    p[0] = static_cast<uint8_t>(v >> 2);
            }
        }
        tx.Frame()->m_RawDataValid = true;
        EXPECT_EQ(coded.m_NumLines, tx.RunFrame());
        for (int t = 0; t < coded.m_NumLines; t++)
        {
            const int line = t + 1;
            const bool in = line >= c.start && line < c.start + c.count;
            for (int i = 0; i < symbols; i++)
            {
                const unsigned got = i < coded.m_HancSymbols ? LpGet10(coded.Hanc(t), i)
                                                             : LpGet10(coded.Active(t), i - coded.m_HancSymbols);
                // The expectation starts as black and is changed just inside the raw lines. With 8
                // bits the low two bits are lost, so an active mark of 698 is stored as 174 and
                // returns as 696. In the HANC part 0x3FF is stored as 0xFF, which would widen to
                // 0x3FC; such symbols are expected back as 0x3FF, the rest with their low bits
                // zero.
                unsigned want = static_cast<unsigned>(blackSymbol(line, i));
                if (in && i >= coded.m_HancSymbols)
                    want = bits == 8 ? mark(line, i) & ~3u : mark(line, i);
                else if (in && bits == 8)
                    want = (want & ~3u) | ((want & 0x3FC) == 0x3FC ? 3 : 0);
                ASSERT_EQ(want, got) << "line " << line << " symbol " << i;
            }
        }
    }
}

TEST(MxPostProcessMemlessLine, StoppedPoolAndNoFrame)
{
    TxCodedFrame coded(NURVO_VIDSTD_1080P50, -1);
    TxRig tx(TxRow(true, true, true), coded, 1);
    ASSERT_EQ(NURVO_OK, tx.Init());
    // Without a frame the line is ignored.
    EXPECT_EQ(std::make_pair(0, 0), tx.m_Lp->ProcessLine(50, coded.Desc(49)));
    EXPECT_EQ(NURVO_E_INVALID_FRAME, tx.m_Lp->OnNewFrame(nullptr));
    // A stopped pool takes no task: every line counts as done, nothing throws.
    tx.m_Pool.Stop();
    int done = 0;
    // The assignment sits inside the macro, so done keeps its 0 if RunFrame throws and the count
    // below fails as well.
    EXPECT_NO_THROW(done = tx.RunFrame());
    EXPECT_EQ(coded.m_NumLines, done);
    EXPECT_EQ(NURVO_OK, tx.m_Lp->CancelAllTasks());
}

TEST(MxPostProcessMemlessLine, ZeroCopyFramesKeepTheirLines)
{
    TxCodedFrame coded(NURVO_VIDSTD_1080P50, -1);
    KyMxRowConfig row = TxRow(true, false, false);
    row.m_Video.m_PixelFormat = KY_PXFMT_UYVY422_10B;
    row.m_Video.m_ZeroCopy = true;
    TxRig tx(row, coded, 2, 1);
    ASSERT_EQ(NURVO_OK, tx.Init());
    // A frame the stage mapped: the callbacks wrote the coded lines.
    std::vector<uint8_t> before(coded.m_Mem);
    tx.Frame()->m_ZeroCopyMapped = true;
    FillPicture(*tx.Frame(), 9, coded.m_ActiveBytes / 4);
    EXPECT_EQ(coded.m_NumLines, tx.RunFrame());
    for (int t = 0; t < coded.m_NumLines; t++)
    {
        if (tx.m_Lp->LineTraits()[static_cast<size_t>(t)].m_IsVideo)
        {
            ASSERT_EQ(0, std::memcmp(before.data() + (coded.Active(t) - coded.m_Mem.data()), coded.Active(t),
                                     static_cast<size_t>(coded.m_ActiveBytes)))
                << "line " << t + 1;
        }
    }
    // A frame that was not mapped, and a pre-initialised one, are converted.
    tx.Frame()->m_ZeroCopyMapped = false;
    EXPECT_EQ(coded.m_NumLines, tx.RunFrame());
    KyMxVideoLine user;
    ASSERT_EQ(NURVO_OK, tx.Frame()->Enc()->GetVideoLine(0, 0, user));
    const int first = coded.m_Coded.FieldVideoStartLine(1) - 1;
    // Frame and coded line share the same packed 10-bit layout, so a converted line equals its
    // source byte for byte: 1920 * 2 symbols * 10 bits / 8 = 4800 bytes. The start line counts
    // from 1, hence the - 1 above.
    EXPECT_EQ(0, std::memcmp(user.m_Planes[0].m_pData, coded.Active(first), 4800));
    IMxFrameCollection* pre = tx.m_Cache->GetFree(0, KY_FRMSTATUS_OK, MX_FRAMETYPE_PREINIT);
    ASSERT_NE(nullptr, pre);
    MxFrame* black = static_cast<MxFrameCollection*>(pre)->Frame(0);
    // The mapped flag is set here too, to show that a pre-initialised frame is converted in spite
    // of it. The fill with 0xEE beforehand keeps the black expected below from being left over
    // from an earlier run.
    black->m_ZeroCopyMapped = true;
    std::fill(coded.m_Mem.begin(), coded.m_Mem.end(), 0xEE);
    EXPECT_EQ(coded.m_NumLines, tx.RunFrame(black));
    EXPECT_EQ(0x200u, LpGet10(coded.Active(first), 0));
    EXPECT_EQ(0x040u, LpGet10(coded.Active(first), 1));
    // This collection was taken from the cache by hand, so it must go back before the rig and its
    // cache are destroyed.
    pre->Release();
}

TEST(MxPostProcessMemlessLine, LineTraitsOfTheOutputSide)
{
    // Every line that is not raw has HANC and VANC or video, whatever the
    // row enables; WSS and line 21 only with video and their mode 0.
    struct Case
    {
        int code;
        bool video;
        int wssLine;        // 0: none
        int line21Line;
    };
    const Case cases[] = {
        {NURVO_VIDSTD_625I50, true, 23, 0},
        {NURVO_VIDSTD_625I50, false, 0, 0},
        {NURVO_VIDSTD_525I59_94, true, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "standard " << c.code << " video " << c.video);
        TxCodedFrame coded(c.code, -1);
        KyMxRowConfig row = TxRow(c.video, false, true);
        // Both services ask for encoding in every case, so the standard and the video flag alone
        // decide which lines are marked.
        row.m_AuxData.m_Sdi.m_Wss.m_OutputMode = KY_MXOUTMODE_ENCODE;
        row.m_AuxData.m_Sdi.m_Line21.m_OutputMode = KY_MXOUTMODE_ENCODE;
        TxRig tx(row, coded, 1);
        ASSERT_EQ(NURVO_OK, tx.Init());
        const std::vector<MxCodedLineTraits>& traits = tx.m_Lp->LineTraits();
        int wss = 0, line21 = 0;
        for (size_t t = 0; t < traits.size(); t++)
        {
            EXPECT_TRUE(traits[t].m_HasHanc);
            // The order of the conditions matters: the count must rise before wssLine is tested,
            // or cases without an expected line would never count. Just the first marked line is
            // compared with wssLine.
            if (traits[t].m_IsWss && wss++ == 0 && c.wssLine > 0)
            {
                EXPECT_EQ(c.wssLine, traits[t].m_SdiLine);
            }
            line21 += traits[t].m_IsLine21 ? 1 : 0;
        }
        const bool is625 = c.code == NURVO_VIDSTD_625I50;
        EXPECT_EQ(c.video && is625 ? 2 : 0, wss);
        EXPECT_EQ(c.video && !is625 ? 2 : 0, line21);
        EXPECT_EQ(coded.m_NumLines, tx.RunFrame());
    }
}

namespace {

// A builder that builds only n symbols of every line.
class ShortBuilder : public MxHdAncBuilder
{
public:
    // The using declaration that follows keeps the base class's other BuildLine overloads visible,
    // which the override would otherwise hide.
    ShortBuilder(const MxFramePropsSdi& props, int n) : MxHdAncBuilder(props), m_N(n) {}
    using MxHdAncBuilder::BuildLine;
    // Plane 0 gets 0x100 upwards and plane 1 gets 0x180 upwards, so a symbol's value tells its
    // plane and place. For 40 symbols that is 0x100 to 0x113 and 0x180 to 0x193. With m_N = -1
    // nothing is written, the count is -1 and the build fails.
    NURVO_RESULT BuildLine(MxBuildContext&, uint16_t* p0, uint16_t* p1, int& count, bool) override
    {
        for (int i = 0; i < m_N / 2; i++)
        {
            p0[i] = static_cast<uint16_t>(0x100 + i);
            p1[i] = static_cast<uint16_t>(0x180 + i);
        }
        count = m_N;
        return m_N >= 0 ? NURVO_OK : NURVO_E_INTERNAL;
    }
    int m_N;
};

} // namespace

TEST(MxPostProcessMemlessLine, HancLinesTheBuilderLeavesShort)
{
    // The reference goes to the section's last 8 symbols, blanking fills
    // the gap; with fewer than 8 symbols built (or a failed build) the
    // section is all blanking with the line's reference at its end, and
    // nothing is written outside the line.
    const MxVidStdPropsSdi props(LpStd(NURVO_VIDSTD_1080P50), -1);
    const MxFramePropsSdi& fp = props.m_FrameProps;
    const int symbols = fp.LineNumSymbolsHanc(true);
    // Symbols are packed at 10 bits and the size is rounded up to whole bytes. The line buffer
    // gets exactly this size, so a write past the last symbol's byte leaves it.
    const int bytes = (symbols * 10 + 7) / 8;
    KyMxRowConfig rowConfig = TxRow(false, true, false);
    MxRowConfig config(rowConfig);
    for (int n : {40, 6, 0, -1})
    {
        // Each length runs with the line at either end of its guarded buffer, to cover writes
        // before the line as well as behind it.
        for (GuardedBuffer::Placement where : {GuardedBuffer::AT_START, GuardedBuffer::AT_END})
        {
            SCOPED_TRACE(testing::Message() << "built " << n << " placement " << where);
            ShortBuilder builder(fp, n);
            MxAncBuilder::MxBuildContext ctx;
            std::vector<uint16_t> planes[2] = {std::vector<uint16_t>(symbols), std::vector<uint16_t>(symbols)};
            MxDataBufAnc buf;
            buf.m_Buf.m_NumPlanes = 2;
            buf.m_Buf.m_AncType = 2;
            for (int p = 0; p < 2; p++)
            {
                buf.m_Buf.m_Planes[p].m_pBuf = reinterpret_cast<unsigned char*>(planes[p].data());
                buf.m_Buf.m_Planes[p].m_BufSize = symbols * 2;
            }
            ctx.m_pAncBuf = &buf;
            // Two symbols make a pixel, so both pieces are symbols / 2 wide. The script joins the
            // two 16-bit planes the builder fills into the packed 10-bit layout of the coded line.
            const KyMxFramePieceProps in(KyMxFramePieceProps::PIECE_HANC, KY_PXFMT_YUV422P2_16B, symbols / 2, 1, 1);
            const KyMxFramePieceProps out(KyMxFramePieceProps::PIECE_HANC, KY_PXFMT_UYVY422_10B, symbols / 2, 1, 1);
            PixelConversions::PxCnvScriptGen gen;
            PixelConversions::PxCnvScriptGen::ScriptParamaters params;
            params.m_InPiece = in;
            params.m_OutPiece = out;
            auto* script = new PixelConversions::PxCnvScript();
            ASSERT_EQ(NURVO_OK, gen.Generate(params, *script));
            MxPostProcessMemless::PxCnvTaskHanc task(script, nullptr, 0, &builder, &ctx);
            ASSERT_EQ(NURVO_OK, task.Init(props, config, 32, false));
            GuardedBuffer line(static_cast<size_t>(bytes), where);
            // The fill makes any symbol the task leaves unwritten differ from the expected values.
            std::memset(line.Data(), 0xEE, line.Size());
            MxCodedLineTraits traits;
            traits.m_SdiLine = 21;
            task.EnqueueLine(traits, line.Data(), symbols);
            // The task runs directly on this thread, without a pool. It reports one line done even
            // when the build failed, so the count of finished lines stays complete.
            const auto report = task.Run();
            EXPECT_EQ(1, report.first.m_NumLinesOut);
            const int built = n >= 8 ? n : 0;
            // For 40 symbols this covers 0 to 31, which stay where they were built: plane 1 at
            // even places, plane 0 at odd ones. The last pair is 0x18F and 0x10F. When built is 0
            // the bound is negative and the loop does not run.
            for (int i = 0; i < built - 8; i += 2)
            {
                ASSERT_EQ(0x180u + i / 2, LpGet10(line.Data(), i)) << i;
                ASSERT_EQ(0x100u + i / 2, LpGet10(line.Data(), i + 1)) << i;
            }
            // Blanking starts where the last eight built symbols stood, at 32 for 40 built, and
            // runs up to the reference. With nothing built it starts at 0.
            for (int i = std::max(0, built - 8); i < symbols - 8; i++)
                ASSERT_EQ((i & 1) ? 0x040u : 0x200u, LpGet10(line.Data(), i)) << "symbol " << i;
            // The builder's last eight symbols stand for its timing reference and are found again
            // at the section's end. For 40 built these are symbols 32 to 39, so the values run
            // 0x190, 0x110 up to 0x193, 0x113.
            if (built >= 8)
                for (int i = 0; i < 8; i++)
                    ASSERT_EQ(LpGet10(line.Data(), symbols - 8 + i) & 0x3FF,
                              static_cast<unsigned>(i % 2 == 0 ? 0x180 + (built - 8 + i) / 2 : 0x100 + (built - 8 + i) / 2))
                        << "moved symbol " << i;
            else
            {
                const unsigned xyz = static_cast<unsigned>(MxAncBuilder::ComputeXyzWord(fp, 21, false));
                const unsigned want[8] = {0x3FF, 0x3FF, 0, 0, 0, 0, xyz, xyz};
                for (int i = 0; i < 8; i++)
                    ASSERT_EQ(want[i], LpGet10(line.Data(), symbols - 8 + i)) << "reference symbol " << i;
            }
        }
    }
}
