// The memoryless input line processor on coded frames built in memory: the
// pictures, raw lines and lines-done counts it produces.
#include "MatrixMemoryless/MxCodedFramePropsSdi.h"
#include "MatrixMemoryless/MxPreProcessMemlessLineProcessor.h"
#include "MatrixMemoryless/Tests/MxCodedFrameRig.h"
#include "MxMemlessTestRig.h"
#include "MatrixData/MxAncBuilder.h"
#include "MatrixData/Tests/MxAncTestRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// One row's frame, a pool and a line processor set up for them.
struct LpRig
{
    // Keeps a reference to the coded frame, so that frame has to outlive the rig. The cache is
    // built from the coded frame's own standards, so the row's frame and the coded lines describe
    // the same raster.
    LpRig(const KyMxRowConfig& config, LpCodedFrame& coded, size_t workers = 4)
        : m_Coded(coded), m_Cache(MemlessCache(config, coded.m_Props.m_VidStd.m_VidStd, coded.m_Props.m_LinkStd, 1, 0)),
          m_Pool("MxPreProc Worker", workers)
    {
        // The cast leaves a null result null. Frame() then returns null too, and the tests that
        // check this do so before they call Init().
        m_Collection = static_cast<MxFrameCollection*>(m_Cache->GetFree(0, KY_FRMSTATUS_OK, MX_FRAMETYPE_REGULAR));
        m_Pool.Start(KyMxSchedulingArgs{{}, 0, 0});
    }
    ~LpRig()
    {
        // The order matters: the line processor was given the pool and the frame by reference in
        // Init(), so it goes first, then the workers stop, and only then is the collection
        // released. The cache is a member and still exists at that point.
        m_Lp.reset();
        m_Pool.Stop();
        if (m_Collection != nullptr)
            m_Collection->Release();
    }
    MxFrame* Frame() const { return m_Collection != nullptr ? m_Collection->Frame(0) : nullptr; }
    // Dereferences Frame(), so the collection must have been obtained. Each call replaces the line
    // processor with a new one.
    NURVO_RESULT Init()
    {
        m_Lp.reset(new MxPreProcessMemless::LineProcessor());
        return m_Lp->Init(m_Pool, m_Coded.m_Props, *Frame()->m_RowConfig, *Frame());
    }
    // Feeds every coded line; the lines done after the last one.
    int RunFrame()
    {
        // Lines are numbered from 1 for the processor and from 0 in the coded frame, hence t + 1
        // beside Desc(t). The result is taken from the last ProcessLine() call, before
        // FinalizeFrame(), so a caller that expects the full line count also demands that the last
        // line leaves nothing pending.
        EXPECT_EQ(NURVO_OK, m_Lp->OnNewFrame(Frame()));
        std::pair<int, int> done{0, 0};
        int prev = 0;
        for (int t = 0; t < m_Coded.m_NumLines; t++)
        {
            done = m_Lp->ProcessLine(t + 1, m_Coded.Desc(t));
            // The lines done may lag behind the lines fed while tasks are running, but they must
            // not go backwards or run ahead of the input.
            EXPECT_GE(done.first, prev) << "line " << t + 1;
            EXPECT_LE(done.first, t + 1) << "line " << t + 1;
            prev = done.first;
        }
        EXPECT_EQ(NURVO_OK, m_Lp->FinalizeFrame());
        return done.first;
    }

    LpCodedFrame& m_Coded;
    std::unique_ptr<MxFrameCollCache> m_Cache;
    MxFrameCollection* m_Collection = nullptr;
    MxThreadPool m_Pool;
    std::unique_ptr<MxPreProcessMemless::LineProcessor> m_Lp;
};

KyMxRowConfig LpVideoRow(KyMxPixelFormat format)
{
    KyMxRowConfig c;
    c.m_Enable = true;
    c.m_VideoEnable = true;
    c.m_Video.m_PixelFormat = format;
    return c;
}

// The coded lines of each field's video lines, in picture order.
std::vector<std::vector<int>> VideoLines(const MxPreProcessMemless::LineProcessor& lp)
{
    // The result has two entries even when a field has no video lines; that entry is then empty
    // and loops over it do nothing.
    std::vector<std::vector<int>> fields(2);
    for (size_t t = 0; t < lp.LineTraits().size(); t++)
    {
        const MxCodedLineTraits& e = lp.LineTraits()[t];
        if (!e.m_IsVideo)
            continue;
        std::vector<int>& f = fields[static_cast<size_t>(e.m_Field)];
        if (static_cast<int>(f.size()) <= e.m_LineInField)
            f.resize(static_cast<size_t>(e.m_LineInField) + 1, -1);
        f[static_cast<size_t>(e.m_LineInField)] = static_cast<int>(t);
    }
    return fields;
}

// V210: the symbols in stream order, three to a little-endian 32-bit word,
// four words to six pixels.
uint32_t V210Word(LpCodedFrame& coded, int t, int word)
{
    // Word 1, for example, takes symbols 3, 4 and 5 at bits 0, 10 and 20. Symbols past the active
    // part count as zero: with four active symbols, word 1 would hold symbol 3 and twenty zero
    // bits.
    uint32_t w = 0;
    for (int k = 0; k < 3; k++)
    {
        const int i = word * 3 + k;
        if (i < coded.m_ActiveSymbols)
            w |= static_cast<uint32_t>(LpGet10(coded.Active(t), i)) << (10 * k);
    }
    return w;
}

// Checks the frame's picture against the coded lines' active symbols;
// `checked` counts the lines checked.
void ExpectPicture(LpRig& rig, KyMxPixelFormat format, int& checked)
{
    // The ASSERT macros leave only this helper, not the calling test. Callers therefore compare
    // `checked` with the expected number of lines, which also catches a picture for which no lines
    // were found at all.
    MxDecData* dec = rig.Frame()->Dec();
    const std::vector<std::vector<int>> fields = VideoLines(*rig.m_Lp);
    for (int f = 0; f < 2; f++)
    {
        const std::vector<int>& lines = fields[static_cast<size_t>(f)];
        for (size_t k = 0; k < lines.size(); k++)
        {
            ASSERT_GE(lines[k], 0);
            KyMxVideoLine out;
            ASSERT_EQ(NURVO_OK, dec->GetVideoLine(f, static_cast<int>(k), out)) << "field " << f << " line " << k;
            const uint8_t* p = out.m_Planes[0].m_pData;
            const int t = lines[k];
            if (format == KY_PXFMT_V210)
            {
                // Rounds up so that a last, partly filled word is compared as well: four symbols
                // need two words.
                const int words = (rig.m_Coded.m_ActiveSymbols + 2) / 3;
                for (int w = 0; w < words; w++)
                {
                    // The word is put together byte by byte, which works at any alignment and host
                    // byte order. The top byte is made unsigned before its shift, as a value of
                    // 0x80 or more would otherwise run into the sign bit of an int.
                    const uint32_t got = p[4 * w] | p[4 * w + 1] << 8 | p[4 * w + 2] << 16
                        | static_cast<uint32_t>(p[4 * w + 3]) << 24;
                    // Three symbols use 30 bits; the mask leaves the two spare top bits out of the
                    // comparison.
                    ASSERT_EQ(V210Word(rig.m_Coded, t, w), got & 0x3FFFFFFFu) << "field " << f << " line " << k << " word " << w;
                }
            }
            else
            {
                for (int i = 0; i < rig.m_Coded.m_ActiveSymbols; i++)
                {
                    // A difference of one is accepted because the 8-bit conversion may round where
                    // the shift truncates: symbol 515 gives 128 here, while rounding 128.75 gives
                    // 129.
                    const int want = static_cast<int>(LpGet10(rig.m_Coded.Active(t), i) >> 2);
                    ASSERT_LE(std::abs(want - static_cast<int>(p[i])), 1) << "line " << k << " symbol " << i;
                }
            }
            checked++;
        }
    }
}

} // namespace

TEST(MxPreProcessMemlessLine, PicturesMatchTheCodedLines)
{
    struct Case
    {
        int code;
        int linkStd;
        KyMxPixelFormat format;
        size_t workers;
    };
    // The cases vary the worker count along with the format and scan, so both a single worker and
    // several workers finishing out of order must give the same picture.
    const Case cases[] = {
        {NURVO_VIDSTD_1080P50, -1, KY_PXFMT_V210, 4},
        {NURVO_VIDSTD_1080P50, -1, KY_PXFMT_UYVY422_8B, 1},
        {NURVO_VIDSTD_1080I50, -1, KY_PXFMT_V210, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "standard " << c.code << " link " << c.linkStd << " format " << c.format);
        LpCodedFrame coded(c.code, c.linkStd);
        LpRig rig(LpVideoRow(c.format), coded, c.workers);
        ASSERT_NE(nullptr, rig.Frame());
        ASSERT_EQ(NURVO_OK, rig.Init());
        // Twice: the tasks are recycled between frames.
        for (int frame = 0; frame < 2; frame++)
            EXPECT_EQ(coded.m_NumLines, rig.RunFrame());
        int checked = 0;
        ExpectPicture(rig, c.format, checked);
        // A coded frame of two sections has twice the video lines of the standard's own count. The
        // total is compared here because ExpectPicture() would pass without complaint over an
        // empty line list.
        EXPECT_EQ(rig.Frame()->m_VidStdProps.m_FrameProps.NumLinesVideo(3) * (coded.m_Sections == 2 ? 2 : 1), checked);
    }
}

TEST(MxPreProcessMemlessLine, RawRowsWriteOnlyTheirLines)
{
    struct Case
    {
        KyMxPixelFormat format;
        int bits;
        int start;
        int count;
    };
    const Case cases[] = {
        {KY_PXFMT_UYVY422_10B, 10, 1, 1125},
        {KY_PXFMT_UYVY422_10B, 10, 10, 20},
        {KY_PXFMT_UYVY422_16B, 16, 1120, 6},
        {KY_PXFMT_UYVY422_8B, 8, 3, 5},
    };
    LpCodedFrame coded(NURVO_VIDSTD_1080P50, -1);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "format " << c.format << " lines " << c.start << "+" << c.count);
        KyMxRowConfig config;
        config.m_Enable = true;
        config.m_RawDataEnable = true;
        config.m_RawData.m_Sdi.m_Format = c.format;
        config.m_RawData.m_Sdi.m_StartLine = c.start;
        config.m_RawData.m_Sdi.m_NumLines = c.count;
        LpRig rig(config, coded, 3);
        ASSERT_NE(nullptr, rig.Frame());
        const KyMxRawDataSdi& raw = rig.Frame()->m_RawData;
        // The offsets worked out below rest on the frame having taken over the configured range
        // unchanged.
        ASSERT_EQ(c.start, raw.m_StartLine);
        ASSERT_EQ(c.count, raw.m_NumLines);
        ASSERT_EQ(NURVO_OK, rig.Init());
        // A guard pattern: what lies outside the row's lines stays as it is.
        std::vector<uint8_t> guard(static_cast<size_t>(raw.m_BufSize), 0xA5);
        // The pattern goes in after Init() and before the lines are fed, so each byte that differs
        // afterwards was written during the run.
        std::copy(guard.begin(), guard.end(), raw.m_pBuf);
        EXPECT_EQ(coded.m_NumLines, rig.RunFrame());
        // A raw line is the whole coded line, the horizontal blanking symbols followed by the
        // active ones, not just the picture part.
        const int symbols = coded.m_HancSymbols + coded.m_ActiveSymbols;
        const int64_t lineBits = static_cast<int64_t>(symbols) * c.bits;
        for (int l = 0; l < c.count; l++)
        {
            const int t = c.start + l - 1;
            for (int i = 0; i < symbols; i++)
            {
                // Lines and symbols are packed without padding, and the first requested line
                // starts at bit 0 of the buffer. In the 10-bit case symbol 3 of the first line
                // starts at bit 30, so it is read from byte 3 with a shift of 6. Offsets there are
                // even, so the shift is at most 6 and two bytes always hold the ten bits.
                const int64_t bit = l * lineBits + static_cast<int64_t>(i) * c.bits;
                const uint8_t* p = raw.m_pBuf + bit / 8;
                unsigned got;
                if (c.bits == 10)
                    got = static_cast<unsigned>(((p[0] | p[1] << 8) >> (bit % 8)) & 0x3FF);
                else if (c.bits == 16)
                    got = static_cast<unsigned>(p[0] | p[1] << 8);
                else
                    got = p[0];
                const unsigned sym = coded.LineSymbol(t, i);
                // Raw 8-bit output has to be the plain truncation, with no tolerance for rounding
                // as in the picture check.
                const unsigned want = c.bits == 8 ? sym >> 2 : sym;
                ASSERT_EQ(want, got) << "line " << t + 1 << " symbol " << i;
            }
        }
        // Rounded up to whole bytes, so a byte shared by the last symbol and unused bits is not
        // taken for guard area.
        const int64_t used = (c.count * lineBits + 7) / 8;
        for (int64_t b = used; b < raw.m_BufSize; b++)
            ASSERT_EQ(0xA5, raw.m_pBuf[b]) << "byte " << b << " beyond the row's lines";
    }
}

TEST(MxPreProcessMemlessLine, NoFrameAndNoTask)
{
    LpCodedFrame coded(NURVO_VIDSTD_1080P50, -1);
    LpRig rig(LpVideoRow(KY_PXFMT_V210), coded, 1);
    ASSERT_EQ(NURVO_OK, rig.Init());
    // Without a frame the line is ignored.
    EXPECT_EQ(std::make_pair(0, 0), rig.m_Lp->ProcessLine(50, coded.Desc(49)));
    // A null frame is refused with an error code, and finalizing with no frame under way is still
    // accepted.
    EXPECT_EQ(NURVO_E_INVALID_FRAME, rig.m_Lp->OnNewFrame(nullptr));
    EXPECT_EQ(NURVO_OK, rig.m_Lp->FinalizeFrame());
    // A stopped pool takes no task: the frame fails, nothing throws.
    ASSERT_EQ(NURVO_OK, rig.m_Lp->OnNewFrame(rig.Frame()));
    // The pool stops after OnNewFrame(), so the frame is already under way when its tasks can no
    // longer be scheduled. The rig's destructor stops the pool once more.
    rig.m_Pool.Stop();
    for (int t = 0; t < coded.m_NumLines; t++)
        EXPECT_NO_THROW(rig.m_Lp->ProcessLine(t + 1, coded.Desc(t)));
    // The failure does not show in this return value. It is recorded on the frame, in its status
    // and in its video flag.
    EXPECT_EQ(NURVO_OK, rig.m_Lp->FinalizeFrame());
    EXPECT_EQ(KY_FRMSTATUS_ERROR_INTERNAL, rig.Frame()->m_Status);
    EXPECT_FALSE(rig.Frame()->m_VideoValid);
}

TEST(MxPreProcessMemlessLine, AncillaryPacketsAndAudio)
{
    const int code = NURVO_VIDSTD_1080I50;
    LpCodedFrame coded(code, -1);
    const MxFramePropsSdi& fp = coded.m_Props.m_FrameProps;
    // HANC with embedded audio and a packet, VANC with a packet, built for
    // the whole frame by the ancillary builder.
    MxAncTestRig tx(code);
    tx.m_Config.m_AudioEnable = true;
    tx.m_Config.m_AuxDataEnable = true;
    const int count = fp.m_AudioProps.m_FrameSeq[0].m_NumSamples;
    // The fixed seed gives the same samples on each run, so a mismatch can be reproduced.
    std::mt19937 rng(5);
    std::vector<int> all;
    std::vector<std::vector<int32_t>> sent(tx.m_AudioBufs.size());
    for (size_t ch = 0; ch < tx.m_AudioBufs.size(); ch++)
    {
        tx.m_AudioBufs[ch].m_Mode = 1;
        // The mask keeps 24 bits of audio, in bits 4 to 27, and clears the four bits on either
        // side. The receiving side is compared with these bits moved to the top of the word.
        for (int i = 0; i < count; i++)
            sent[ch].push_back(static_cast<int32_t>(rng() & 0x0FFFFFF0u));
        tx.SetSamples(static_cast<int>(ch), sent[ch]);
        all.push_back(static_cast<int>(ch));
    }
    tx.AddService(all, 48000, 1);
    // The payloads count upwards from different starts, 0x10 to 0x2F and 0x80 to 0x87, so a
    // shifted, lost or swapped word shows up in the comparison.
    std::vector<uint16_t> vancWords(32), hancWords(8);
    for (size_t i = 0; i < vancWords.size(); i++)
        vancWords[i] = static_cast<uint16_t>(0x10 + i);
    for (size_t i = 0; i < hancWords.size(); i++)
        hancWords[i] = static_cast<uint16_t>(0x80 + i);
    // The 4 and the 2 after the payload are the same kind numbers that the VANC and HANC buffers
    // are made with and that select the list of found packets at the end of the test.
    ASSERT_EQ(NURVO_OK, tx.AddPacket(0x50, 0x01, 12, vancWords, 4, 2));
    ASSERT_EQ(NURVO_OK, tx.AddPacket(0x51, 0x02, 30, hancWords, 2, 2));
    tx.m_Toc[0].SortEntries();
    std::unique_ptr<MxAncBuilder> builder(MxAncBuilder::Create(fp));
    MxAncTestBuf hanc(fp, 2, false);
    MxAncTestBuf vanc(fp, 4, false, 1, fp.NumLines());
    for (MxAncTestBuf* buf : {&hanc, &vanc})
    {
        // Each buffer gets a build context of its own, while both builds draw on the same packet
        // table and audio. The kind of the buffer decides which part of them ends up in it.
        MxAncBuilder::MxBuildContext bctx;
        ASSERT_EQ(NURVO_OK, bctx.NewFrame(tx.m_Frame, buf->m_Desc, tx.m_Toc[0], tx.m_AudioPtrs,
                                          tx.m_Frame.m_Audio.m_Services, tx.m_Frame.m_TeletextPackets));
        ASSERT_EQ(NURVO_OK, builder->Build(bctx));
    }
    // Into the coded lines: chroma and luma words interleaved.
    for (int t = 0; t < coded.m_NumLines; t++)
    {
        const int line = t + 1;
        for (int i = 0; i < hanc.Half(); i++)
        {
            // Even symbols take chroma from the buffer's line half 1, odd ones luma from half 0.
            // The mask keeps the ten bits a coded symbol has room for.
            LpSet10(coded.Line(t), 2 * i, hanc.Line(1, line)[i] & 0x3FF);
            LpSet10(coded.Line(t), 2 * i + 1, hanc.Line(0, line)[i] & 0x3FF);
        }
        // Only vertical blanking lines have their active part overwritten; on the other lines it
        // stays as the coded frame was built.
        if (fp.IsVancLine(line))
            for (int i = 0; i < vanc.Half(); i++)
            {
                LpSet10(coded.Active(t), 2 * i, vanc.Line(1, line)[i] & 0x3FF);
                LpSet10(coded.Active(t), 2 * i + 1, vanc.Line(0, line)[i] & 0x3FF);
            }
    }

    LpRig rig(MemlessFullRow(), coded, 4);
    ASSERT_NE(nullptr, rig.Frame());
    ASSERT_EQ(NURVO_OK, rig.Init());
    // Confirms that this row really switches both ancillary paths on, since the audio and packet
    // checks below depend on them.
    EXPECT_TRUE(rig.m_Lp->m_HancOn);
    EXPECT_TRUE(rig.m_Lp->m_VancOn);
    EXPECT_EQ(coded.m_NumLines, rig.RunFrame());

    MxFrame* frame = rig.Frame();
    // Compares the channels that both sides have; the smaller of the two counts is the limit.
    for (size_t ch = 0; ch < sent.size() && ch < frame->m_Audio.m_Channels.size(); ch++)
    {
        const KyMxAudioChannel& got = frame->m_Audio.m_Channels[ch];
        ASSERT_TRUE(got.m_Valid) << "channel " << ch;
        ASSERT_EQ(count, got.m_NumSamples) << "channel " << ch;
        // Sent samples sit in bits 4 to 27, received ones in bits 8 to 31. A sent 0x01234560 is
        // thus expected as 0x12345600.
        for (int i = 0; i < count; i++)
            ASSERT_EQ(static_cast<uint32_t>(sent[ch][static_cast<size_t>(i)]) << 4 & 0xFFFFFF00u,
                      static_cast<uint32_t>(got.m_pSamples[i]))
                << "channel " << ch << " sample " << i;
    }
    ASSERT_FALSE(frame->m_Audio.m_Services.empty());
    EXPECT_TRUE(frame->m_Audio.m_Services[0].m_Valid);

    const MxAncToc* toc = frame->m_pCommon->m_AncToc[0];
    ASSERT_NE(nullptr, toc);
    struct Want
    {
        int kind, did, sdid, line;
        const std::vector<uint16_t>* words;
    };
    for (const Want& w : {Want{4, 0x50, 0x01, 12, &vancWords}, Want{2, 0x51, 0x02, 30, &hancWords}})
    {
        SCOPED_TRACE(testing::Message() << "DID " << w.did);
        int found = 0;
        for (const MxAncToc::MxTocEntry& e : toc->List(w.kind))
        {
            // The table keeps 10-bit words whose upper two bits are parity, so only the low eight
            // bits are compared with the identifiers.
            if ((e.m_Did & 0xFF) != w.did || (e.m_SdidOrDbn & 0xFF) != w.sdid)
                continue;
            found++;
            EXPECT_EQ(w.line, e.m_Line);
            // Seven words surround the payload: three of header flag, the two identifiers and the
            // data count before it, and the checksum after it. The 32-word packet is thus 39 words
            // long, and its payload starts at index 6.
            ASSERT_EQ(static_cast<int>(w.words->size()) + 7, e.m_NumWords);
            for (size_t i = 0; i < w.words->size(); i++)
                EXPECT_EQ((*w.words)[i] & 0xFF, e.m_pWords[6 + i] & 0xFF) << "word " << i;
        }
        // Exactly one match is required, so a packet reported twice fails as much as a lost one.
        EXPECT_EQ(1, found);
    }
}

TEST(MxPreProcessMemlessLine, QuadLinkCodedFrame)
{
    // A 4K coded frame: links {0, 1} on even and {2, 3} on odd coded lines,
    // batches closed on the last line of the frame and the line before it,
    // every line reported done at the end of the frame.
    for (int linkStd : {NURVO_VIDLNK_4K_SMPTE425, NURVO_VIDLNK_4K_SMPTE425B})
    {
        SCOPED_TRACE(testing::Message() << "link " << linkStd);
        LpCodedFrame coded(NURVO_VIDSTD_2160P50, linkStd);
        ASSERT_EQ(2250, coded.m_NumLines);
        KyMxRowConfig config = LpVideoRow(KY_PXFMT_V210);
        config.m_AuxDataEnable = true;
        config.m_AuxData.m_Sdi.m_AncPackets.m_Enable = true;
        LpRig rig(config, coded, 4);
        ASSERT_NE(nullptr, rig.Frame());
        ASSERT_EQ(NURVO_OK, rig.Init());
        const std::vector<MxCodedLineTraits>& traits = rig.m_Lp->LineTraits();
        ASSERT_EQ(2250u, traits.size());
        for (size_t t = 0; t < traits.size(); t++)
        {
            EXPECT_EQ((t % 2) ? std::vector<int>({2, 3}) : std::vector<int>({0, 1}), traits[t].m_Links) << t;
            EXPECT_EQ(static_cast<int>(t / 2) + 1, traits[t].m_SdiLine) << t;
            EXPECT_EQ(t % 2 == 1, traits[t].m_IsSecondHalf) << t;
        }
        // Each pair of links meets its own last line: index 2248 for links 0 and 1, index 2249 for
        // links 2 and 3. Both therefore close their batches, but only the frame's final line may
        // be called the last.
        EXPECT_TRUE(traits[2249].m_FlushFrame);
        EXPECT_TRUE(traits[2248].m_FlushFrame);
        EXPECT_FALSE(traits[2248].m_LastOfFrame);
        // Active lines 42 to 1121 of each link: coded lines 83 to 2242.
        EXPECT_FALSE(traits[81].m_IsVideo);
        EXPECT_TRUE(traits[82].m_IsVideo);
        EXPECT_TRUE(traits[2241].m_IsVideo);
        EXPECT_TRUE(traits[2241].m_LastVideo);
        // As at the end of the frame, the last video line of the even indices closes its batch one
        // line before the overall last video line.
        EXPECT_TRUE(traits[2240].m_FlushVideo);
        EXPECT_TRUE(traits[81].m_IsVanc);
        // One list of horizontal ancillary data for each of the four links.
        EXPECT_EQ(4u, rig.m_Lp->m_HancLists.size());
        EXPECT_EQ(linkStd == NURVO_VIDLNK_4K_SMPTE425B, rig.m_Lp->m_SquareDivision);
        if (linkStd == NURVO_VIDLNK_4K_SMPTE425B)
        {
            // Even coded video lines fill the top half, odd ones the bottom.
            EXPECT_EQ(0, traits[82].m_LineInField);
            // An even index t maps to picture line (t - 82) / 2, and the odd index after it to the
            // same line plus 1080.
            EXPECT_EQ(1080, traits[83].m_LineInField);
            EXPECT_EQ(1, traits[84].m_LineInField);
        }
        for (int frame = 0; frame < 2; frame++)
            EXPECT_EQ(coded.m_NumLines, rig.RunFrame());
    }
}

namespace {

// A script whose run fails the way a kernel's allocation might.
class LpThrowingScript : public PixelConversions::PxCnvScript
{
public:
    RunReport Run(const PixelConversions::PxCnvInOut&) override { throw std::runtime_error("run failed"); }
};

} // namespace

TEST(MxPreProcessMemlessLine, FailingTaskFailsOnlyItsFrame)
{
    LpCodedFrame coded(NURVO_VIDSTD_1080P50, -1);
    LpRig rig(LpVideoRow(KY_PXFMT_V210), coded, 2);
    ASSERT_NE(nullptr, rig.Frame());
    ASSERT_EQ(NURVO_OK, rig.Init());
    // The tasks are in place once Init() has succeeded, so the script is exchanged after it and
    // before the first frame.
    auto& task = *rig.m_Lp->m_VideoPool.m_Tasks[0];
    // Despite its name, this pointer starts with the failing script. The swap puts that into the
    // task and leaves the working script here, to be swapped back for the second run.
    std::unique_ptr<PixelConversions::PxCnvScript> good(new LpThrowingScript());
    good.swap(task.m_Script);
    // The exception stays inside: the frame is marked, every line is still
    // given back, the next frame runs.
    EXPECT_NO_THROW(EXPECT_EQ(coded.m_NumLines, rig.RunFrame()));
    EXPECT_EQ(KY_FRMSTATUS_ERROR_INTERNAL, rig.Frame()->m_Status);
    good.swap(task.m_Script);
    // Both runs use the same frame, so its status is set back by hand. The final check then tells
    // about the second run alone.
    rig.Frame()->m_Status = KY_FRMSTATUS_OK;
    EXPECT_EQ(coded.m_NumLines, rig.RunFrame());
    EXPECT_EQ(KY_FRMSTATUS_OK, rig.Frame()->m_Status);
}

namespace {

// A task's script that runs only once its gate opens.
class LpGatedScript : public PixelConversions::PxCnvScript
{
public:
    // Takes over the wrapped script. The gate is a shared future, which can be waited on again
    // each time the task is reused.
    LpGatedScript(std::unique_ptr<PixelConversions::PxCnvScript> inner, std::shared_future<void> gate)
        : m_Inner(std::move(inner)), m_Gate(std::move(gate))
    {
    }
    RunReport Run(const PixelConversions::PxCnvInOut& io) override
    {
        // Blocks the worker that picked up the task, leaving the others free. Once the gate is
        // open the wait returns at once, so later runs behave like the wrapped script.
        m_Gate.wait();
        return m_Inner->Run(io);
    }

private:
    std::unique_ptr<PixelConversions::PxCnvScript> m_Inner;
    std::shared_future<void> m_Gate;
};

} // namespace

// The first video task of a frame is held back: the video tasks scheduled
// after it finish and take lines again, the lines done stop before the
// held task's lines until it has run, and the picture comes out whole.
TEST(MxPreProcessMemlessLine, VideoTasksBehindASlowOneTakeLinesAgain)
{
    LpCodedFrame coded(NURVO_VIDSTD_1080P50, -1);
    LpRig rig(LpVideoRow(KY_PXFMT_V210), coded, 4);
    ASSERT_NE(nullptr, rig.Frame());
    ASSERT_EQ(NURVO_OK, rig.Init());
    auto& task = *rig.m_Lp->m_VideoPool.m_Tasks[0];
    std::promise<void> open;
    // The task's own script moves into the wrapper, which leaves the task without one until the
    // next statement hands it the wrapper.
    std::unique_ptr<PixelConversions::PxCnvScript> gated(new LpGatedScript(std::move(task.m_Script), open.get_future().share()));
    task.m_Script = std::move(gated);
    // Should the line processor wait for the held task, the gate opens
    // after a while and the check below fails instead of the test hanging.
    std::atomic<bool> opened{false};
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    // The watchdog holds the mutex when it opens the gate, and the test takes the same mutex
    // before it does so. Whichever comes second sees `opened` or `done` and leaves the promise
    // alone, because setting its value twice would throw.
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(m);
        if (!cv.wait_for(lock, std::chrono::seconds(30), [&] { return done; }))
        {
            opened = true;
            open.set_value();
        }
    });
    const int firstVideo = VideoLines(*rig.m_Lp)[0][0] + 1;
    // Three times the video tasks after the held one.
    const int held = firstVideo + 3 * MxPreProcessMemless::LineProcessor::kNumVideoTasks *
                                      MxPreProcessMemless::LineProcessor::kMaxLinesPerTask;
    // RunFrame() is no use here, because the lines done have to be examined halfway through the
    // frame. The same sequence of calls is written out instead.
    ASSERT_EQ(NURVO_OK, rig.m_Lp->OnNewFrame(rig.Frame()));
    std::pair<int, int> lines{0, 0};
    for (int t = 0; t < held; t++)
        lines = rig.m_Lp->ProcessLine(t + 1, coded.Desc(t));
    EXPECT_FALSE(opened) << "the line processor waited for the held task";
    EXPECT_EQ(firstVideo - 1, lines.first);
    {
        std::lock_guard<std::mutex> lock(m);
        done = true;
        if (!opened)
            open.set_value();
    }
    cv.notify_all();
    // The thread has to be joined before its object goes out of scope, and it uses local variables
    // of this test by reference.
    watchdog.join();
    for (int t = held; t < coded.m_NumLines; t++)
        lines = rig.m_Lp->ProcessLine(t + 1, coded.Desc(t));
    EXPECT_EQ(NURVO_OK, rig.m_Lp->FinalizeFrame());
    EXPECT_EQ(coded.m_NumLines, lines.first);
    EXPECT_EQ(KY_FRMSTATUS_OK, rig.Frame()->m_Status);
    int checked = 0;
    ExpectPicture(rig, KY_PXFMT_V210, checked);
    EXPECT_EQ(rig.Frame()->m_VidStdProps.m_FrameProps.NumLinesVideo(3), checked);
    // And the next frame, with the tasks in another order.
    EXPECT_EQ(coded.m_NumLines, rig.RunFrame());
}

TEST(MxPreProcessMemlessLine, SdRawVbiAndWssLines)
{
    LpCodedFrame coded(NURVO_VIDSTD_625I50, -1);
    KyMxRowConfig config = LpVideoRow(KY_PXFMT_UYVY422_8B);
    config.m_AuxDataEnable = true;
    config.m_AuxData.m_Sdi.m_Wss.m_Enable = true;
    config.m_AuxData.m_Sdi.m_RawVbi.m_Enable = true;
    config.m_AuxData.m_Sdi.m_RawVbiLines = {10, 23, 320};
    LpRig rig(config, coded, 2);
    ASSERT_NE(nullptr, rig.Frame());
    ASSERT_EQ(NURVO_OK, rig.Init());
    const std::vector<MxCodedLineTraits>& traits = rig.m_Lp->LineTraits();
    const MxFramePropsSdi& fp = coded.m_Props.m_FrameProps;
    // Goes through all lines, not just the wanted ones, so a flag set on an additional line fails
    // too.
    for (size_t t = 0; t < traits.size(); t++)
    {
        const int line = static_cast<int>(t) + 1;
        EXPECT_EQ(line == fp.FieldVideoStartLine(1) || line == fp.FieldVideoStartLine(2), traits[t].m_IsWss) << line;
        EXPECT_EQ(line == 10 || line == 23 || line == 320, traits[t].m_IsRawVbi) << line;
    }
    EXPECT_EQ(coded.m_NumLines, rig.RunFrame());
    // Every listed line that the frame holds is valid and, as 16-bit
    // symbols, the coded line's active part.
    const auto& lines = rig.Frame()->m_pCommon->m_RawVbiLines;
    // Entries are keyed by line number, counted from 1, and point to the line's buffer.
    ASSERT_EQ(3u, lines.size());
    for (const auto& entry : lines)
    {
        SCOPED_TRACE(testing::Message() << "line " << entry.first);
        const KyMxRawVbiLine& vbi = *entry.second;
        EXPECT_EQ(1, vbi.m_Valid);
        ASSERT_NE(nullptr, vbi.m_pBuf);
        const int t = entry.first - 1;
        for (int i = 0; i < vbi.m_NumSymbols && i < coded.m_ActiveSymbols; i++)
        {
            // Each 10-bit symbol lies unshifted in a little-endian 16-bit word: 0x2A5 is stored as
            // A5 02. All ten bits survive although this row's picture is only 8-bit.
            const unsigned got = vbi.m_pBuf[2 * i] | vbi.m_pBuf[2 * i + 1] << 8;
            ASSERT_EQ(LpGet10(coded.Active(t), i), got) << "symbol " << i;
        }
    }
}

TEST(MxPreProcessMemlessLine, ZeroCopyLinesPointIntoTheRing)
{
    LpCodedFrame coded(NURVO_VIDSTD_1080I50, -1);
    KyMxRowConfig config = LpVideoRow(KY_PXFMT_UYVY422_10B);
    // Lines are handed out in place of being converted, so the row's pixel format has to be the
    // packing that the coded lines already have.
    config.m_Video.m_ZeroCopy = true;
    LpRig rig(config, coded, 2);
    ASSERT_NE(nullptr, rig.Frame());
    ASSERT_EQ(NURVO_OK, rig.Init());
    // The picture's own memory is left as it is.
    MxDecData* dec = rig.Frame()->Dec();
    KyMxVideoLine before;
    // Fetched before the run, while the line still lies in the frame's own memory. `before` keeps
    // that address for the final comparison, after GetVideoLine() has begun to return addresses in
    // the coded lines.
    ASSERT_EQ(NURVO_OK, dec->GetVideoLine(0, 0, before));
    std::vector<uint8_t> own(before.m_Planes[0].m_pData, before.m_Planes[0].m_pData + 64);
    EXPECT_EQ(coded.m_NumLines, rig.RunFrame());
    const std::vector<std::vector<int>> fields = VideoLines(*rig.m_Lp);
    for (int f = 0; f < 2; f++)
        for (size_t k = 0; k < fields[static_cast<size_t>(f)].size(); k++)
        {
            KyMxVideoLine out;
            ASSERT_EQ(NURVO_OK, dec->GetVideoLine(f, static_cast<int>(k), out));
            // Compares addresses, not contents: each picture line must start exactly at its coded
            // line's active part. Such lines can be read only as long as the coded frame's memory
            // exists.
            ASSERT_EQ(coded.Active(fields[static_cast<size_t>(f)][k]), out.m_Planes[0].m_pData) << f << " " << k;
        }
    // Reads through the old address again; the first 64 bytes there must match the copy taken
    // before the run.
    EXPECT_TRUE(std::equal(own.begin(), own.end(), before.m_Planes[0].m_pData));
}
