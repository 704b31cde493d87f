// What an output buffer that nothing feeds receives: raw blanking frames in
// every symbol coding, the empty ancillary area, black video; and that a
// failure stays the action's result.
#include "Matrix/AncBuilder.h"
#include "Matrix/AncCache.h"
#include "Matrix/MxDataBufAnc.h"
#include "Matrix/MxDataBufRawSdi.h"
#include "Matrix/MxDataBufVideo.h"
#include "MatrixClassic/MxActionInit.h"
#include "MxFrameTestRig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace Zod1_0;
using MxFrameTest::Rig;

namespace {

// Symbol k of a line in a raw coding, read bit by bit.
unsigned InitTestSymbol(const unsigned char* line, int k, KyMxPixelFormat format)
{
    switch (format)
    {
    case KY_PXFMT_UYVY422_8B:
        // Scaled to ten bits, the low two read as zero: 0xFF becomes 0x3FC, not 0x3FF. Callers
        // therefore drop those two bits from what they compare.
        return unsigned(line[k]) << 2;
    case KY_PXFMT_UYVY422_16B:
        return unsigned(line[2 * k]) | (unsigned(line[2 * k + 1]) << 8);
    default:
        break;
    }
    // Of the packed codings, KY_PXFMT_UYVY422_10B fills each byte from its lowest bit, the other
    // one from its highest.
    const bool msb = format != KY_PXFMT_UYVY422_10B;
    unsigned v = 0;
    for (int i = 0; i < 10; i++)
    {
        // Bit position in the line. Symbol 1 starts at j = 10, which is byte 1: bit 2 of it when
        // counted from the low end, bit 5 when the high bit comes first.
        const int j = 10 * k + i;
        const int bit = msb ? (line[j / 8] >> (7 - j % 8)) & 1 : (line[j / 8] >> (j % 8)) & 1;
        v |= unsigned(bit) << (msb ? 9 - i : i);
    }
    return v;
}

// The XYZ word of a 1080i50 line, worked out here from the field and
// blanking intervals of the standard.
unsigned InitTestXyz1080i(int line, bool eav)
{
    const unsigned f = line >= 564 ? 1 : 0;
    const unsigned v = (line <= 20 || (line >= 561 && line <= 583) || line >= 1124) ? 1 : 0;
    const unsigned h = eav ? 1 : 0;
    return 0x200 | (f << 8) | (v << 7) | (h << 6) | ((v ^ h) << 5) | ((f ^ h) << 4) | ((f ^ v) << 3)
           | ((f ^ v ^ h) << 2);
}

// Builds one enabled output row and lends its first frame to the test. The rig is declared before
// the collection, so the collection is destroyed first, while the rig it was built from still
// exists.
struct InitRig
{
    explicit InitRig(int vidStd) : m_Rig(false, true)
    {
        KyMxRowConfig c;
        c.m_Enable = true;
        m_pColl = m_Rig.Build(c, vidStd, MX_FRAMEBUF_OUTPUT);
        m_pFrame = m_pColl->Frames()[0];
    }
    Rig m_Rig;
    std::unique_ptr<MxFrameCollection> m_pColl;
    // Borrowed from m_pColl and valid as long as that lives.
    MxFrameImpl* m_pFrame;
};

} // namespace

TEST(MxActionInit, HdRawBufferGetsTheBlankingFrameWithLineNumbersAndTimingWordsOnEveryLine)
{
    InitRig rig(NURVO_VIDSTD_1080I50);
    // The head is the start of a line, two symbols of 0x3FF and then zeros, as bytes. Twenty
    // one-bits make FF FF 0F when bytes fill from the low bit and FF FF F0 from the high bit; in
    // 16 bits each symbol is FF 03.
    struct Case { KyMxPixelFormat format; unsigned char head[5]; };
    const Case cases[] = {
        {KY_PXFMT_UYVY422_10B, {0xFF, 0xFF, 0x0F, 0x00, 0x00}},
        {KY_PXFMT_UYVY422_10B_NBO, {0xFF, 0xFF, 0xF0, 0x00, 0x00}},
        {KY_PXFMT_UYVY422_16B, {0xFF, 0x03, 0xFF, 0x03, 0x00}},
        {KY_PXFMT_UYVY422_8B, {0xFF, 0xFF, 0x00, 0x00, 0x00}},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.format);
        KyMxRawConfigSdi config;
        config.m_Format = k.format;
        config.m_NumLines = 1125;
        auto* buf = new MxDataBufRawSdi();
        ASSERT_EQ(buf->InitDesc(config, rig.m_pFrame->m_VidStdProps.m_FrameProps, 1), NURVO_OK);
        auto* init = new MxActionInit();
        init->AttachData(buf);
        // The action allocates for the buffer attached to it, so the buffer is described and
        // attached before this call.
        ASSERT_EQ(init->AllocDataBuf(rig.m_pFrame), NURVO_OK);
        KyMxRawDataSdi& raw = *buf->m_pRaw;
        // A pattern that is neither blanking nor a timing word, so a symbol the action leaves
        // unwritten fails the comparison.
        std::memset(raw.m_pBuf, 0x5A, size_t(raw.m_BufSize));
        EXPECT_EQ(init->Execute(rig.m_pFrame, true), NURVO_OK);
        EXPECT_TRUE(init->IsDone());
        // Bytes of a line without padding: 5280 symbols take 5280 bytes in 8 bits, 10560 in 16
        // bits and 5280 * 10 / 8 = 6600 when packed. Used when the buffer states no stride.
        const int natural = k.format == KY_PXFMT_UYVY422_8B ? 5280 : k.format == KY_PXFMT_UYVY422_16B ? 10560 : 6600;
        const size_t stride = size_t(raw.m_Stride > 0 ? raw.m_Stride : natural);
        ASSERT_GE(size_t(raw.m_BufSize), stride * 1125);
        // Symbols of horizontal blanking and of active picture. With the 16 symbols from EAV to
        // the end of the checksum words and the 8 of SAV they fill the line: 16 + 1416 + 8 + 3840
        // = 5280.
        const int h = 1416, v = 3840;
        for (int l = 1; l <= 1125; l++)
        {
            const unsigned char* line = raw.m_pBuf + size_t(l - 1) * stride;
            ASSERT_EQ(std::memcmp(line, k.head, 5), 0) << l;
            const unsigned shift = k.format == KY_PXFMT_UYVY422_8B ? 2 : 0;
            auto sym = [&](int i) { return InitTestSymbol(line, i, k.format) >> shift; };
            const unsigned ln0 = (l & 0x40) == 0 ? (((l & 0x7F) << 2) | 0x200) : ((l & 0x7F) << 2);
            const unsigned ln1 = 0x200 | (((l >> 7) & 0xF) << 2);
            // Each word appears twice because the chroma and luma streams alternate symbol by
            // symbol. The last four, the checksum positions, are expected to be zero.
            const unsigned want[16] = {0x3FF, 0x3FF, 0, 0, 0, 0, InitTestXyz1080i(l, true), InitTestXyz1080i(l, true),
                                       ln0, ln0, ln1, ln1, 0, 0, 0, 0};
            for (int i = 0; i < 16; i++)
                ASSERT_EQ(sym(i), want[i] >> shift) << "line " << l << " symbol " << i;
            const unsigned sav[8] = {0x3FF, 0x3FF, 0, 0, 0, 0, InitTestXyz1080i(l, false), InitTestXyz1080i(l, false)};
            for (int i = 0; i < 8; i++)
                ASSERT_EQ(sym(16 + h + i), sav[i] >> shift) << "line " << l << " SAV " << i;
            // The first two and the last symbol of both blanking areas, enough to catch a wrong
            // start, swapped chroma and luma, or a run that stops short.
            for (int i : {16, 17, 16 + h - 1, 24 + h, 25 + h, 24 + h + v - 1})
            {
                // Counted from the start of its own area, so even is chroma (0x200) and odd is
                // luma (0x040) in both.
                const int rel = i < 16 + h ? i - 16 : i - 24 - h;
                ASSERT_EQ(sym(i), ((rel & 1) == 0 ? 0x200u : 0x040u) >> shift) << "line " << l << " symbol " << i;
            }
        }
        init->Release();
        buf->Release();
    }
}

TEST(MxActionInit, SdRawBlankingStaysInsideEveryLineAndTheBuffer)
{
    InitRig rig(NURVO_VIDSTD_625I50);
    const MxFramePropsSdi& props = rig.m_pFrame->m_VidStdProps.m_FrameProps;
    const int symbols = props.LineNumSymbols();
    ASSERT_EQ(symbols, 1728);
    // lineBytes is what 1728 symbols occupy in the format, for example 1728 * 10 / 8 = 2160, while
    // stride is the distance between line starts. The two differ in the cases that test padding
    // and truncation.
    struct Case { KyMxPixelFormat format; int lineBytes; int stride; int lines; int bufSize; };
    const Case cases[] = {
        // Lines packed, the buffer holding exactly the frame.
        {KY_PXFMT_UYVY422_10B, 2160, 2160, 625, 2160 * 625},
        // Lines 64 bytes apart beyond their symbols.
        {KY_PXFMT_UYVY422_16B, 3456, 3520, 10, 3520 * 10},
        // A stride shorter than a line, and a buffer ending inside a line.
        {KY_PXFMT_UYVY422_10B_NBO, 2160, 1000, 7, 6500},
        {KY_PXFMT_UYVY422_8B, 1728, 1728, 3, 1728 * 2 + 100},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.format);
        // Exactly the buffer's size on the heap: the sanitizer sees any
        // write past its end.
        std::unique_ptr<unsigned char[]> memory(new unsigned char[size_t(k.bufSize)]);
        // Marks the bytes that must stay untouched, such as the 64 after each line of the 16-bit
        // case.
        std::memset(memory.get(), 0xA5, size_t(k.bufSize));
        KyMxRawDataSdi raw;
        raw.m_pBuf = memory.get();
        raw.m_BufSize = k.bufSize;
        raw.m_Stride = k.stride;
        raw.m_StartLine = 1;
        raw.m_NumLines = k.lines;
        raw.m_Format = k.format;
        // Called directly, without an action, so that the test can choose strides and sizes an
        // allocation might not produce.
        ASSERT_EQ(MxActionInit::WriteBlankingFrame(raw, props), NURVO_OK);
        const unsigned shift = k.format == KY_PXFMT_UYVY422_8B ? 2 : 0;
        for (int l = 0; l < k.lines; l++)
        {
            const int64_t start = int64_t(l) * k.stride;
            if (start >= k.bufSize)
                break;
            const unsigned char* line = memory.get() + start;
            // Bytes this line may use before the next line or the end of the buffer. In the 8-bit
            // case the third line starts at 3456 of 3556 bytes, so its room is 100 and the symbol
            // checks are skipped.
            const int64_t room = std::min<int64_t>(k.stride, k.bufSize - start);
            // Symbols that fit whole are what an SD line holds.
            if (room >= k.lineBytes)
            {
                // Video lines count from 1, the loop from 0.
                const unsigned e = unsigned(props.ComputeStatusWord(l + 1, true));
                const unsigned s = unsigned(props.ComputeStatusWord(l + 1, false));
                EXPECT_EQ(InitTestSymbol(line, 0, k.format) >> shift, 0x3FFu >> shift);
                // Shifting down and up again clears the two bits an 8-bit symbol cannot hold; for
                // the other formats the shift is 0.
                EXPECT_EQ(InitTestSymbol(line, 3, k.format), e >> shift << shift);
                EXPECT_EQ(InitTestSymbol(line, 4, k.format), 0x200u >> shift << shift);
                // An SD line is 4 symbols of EAV, 280 of blanking, 4 of SAV and 1440 of picture,
                // 1728 together. SAV thus starts at symbol 284 and its status word is symbol 287.
                EXPECT_EQ(InitTestSymbol(line, 4 + 280, k.format) >> shift, 0x3FFu >> shift);
                EXPECT_EQ(InitTestSymbol(line, 4 + 280 + 3, k.format), s >> shift << shift);
                EXPECT_EQ(InitTestSymbol(line, symbols - 1, k.format), 0x040u >> shift << shift);
            }
            // Nothing between the line's end and the next line.
            for (int64_t b = k.lineBytes; b < room; b++)
                ASSERT_EQ(line[b], 0xA5) << "line " << l << " byte " << b;
        }
    }
}

TEST(MxActionInit, AncBuffersGetTheEmptyAreaOfTheBuilder)
{
    InitRig rig(NURVO_VIDSTD_1080I50);
    const MxVidStdPropsSdi& std = rig.m_pFrame->m_VidStdProps;
    const std::vector<KyMxVancProps> areas = std.VancProps(KY_PXFMT_UYVY422_16B);
    ASSERT_FALSE(areas.empty());
    auto* buf = new MxDataBufAnc();
    ASSERT_EQ(buf->InitDesc(areas[0], 0), NURVO_OK);
    auto* init = new MxActionInit();
    init->AttachData(buf);
    ASSERT_EQ(init->AllocDataBuf(rig.m_pFrame), NURVO_OK);
    EXPECT_EQ(init->Execute(rig.m_pFrame, true), NURVO_OK);

    // The expected content comes from a second builder run over the same lines with an empty
    // cache, so the test compares against the builder instead of fixed bytes.
    std::unique_ptr<AncBuilder> builder(AncBuilder::Create(std.m_FrameProps, 4));
    AncCacheEmpty cache(std.m_FrameProps);
    ASSERT_EQ(builder->Init(128), NURVO_OK);
    ASSERT_EQ(builder->BuildVanc(cache, buf->m_Buf.m_StartLine, buf->m_Buf.m_NumLines), NURVO_OK);
    uint16_t* words = nullptr;
    int size = 0;
    ASSERT_EQ(builder->GetBuf(words, size, 32), NURVO_OK);
    ASSERT_GT(size, 0);
    // The builder reports bytes; a symbol here is a 16-bit word.
    EXPECT_EQ(buf->GetNumSymbols(), size / 2);
    EXPECT_EQ(std::memcmp(buf->m_Buf.m_Planes[0].m_pBuf, words, size_t(size)), 0);
    init->Release();
    buf->Release();
}

TEST(MxActionInit, RunsOnceAndKeepsAFailureAsItsResult)
{
    InitRig rig(NURVO_VIDSTD_1080I50);
    const std::vector<KyMxVancProps> areas = rig.m_pFrame->m_VidStdProps.VancProps(KY_PXFMT_UYVY422_16B);
    // A described ANC buffer without memory: the area cannot be written.
    auto* buf = new MxDataBufAnc();
    ASSERT_EQ(buf->InitDesc(areas[0], 0), NURVO_OK);
    auto* init = new MxActionInit();
    init->AttachData(buf);
    // Invalid input does not count as the single run.
    EXPECT_EQ(init->Execute(rig.m_pFrame, false), NURVO_E_INTERNAL);
    EXPECT_FALSE(init->IsInitialized());
    // The first run with valid input is the one that counts, even though it fails for lack of
    // memory.
    const NURVO_RESULT failed = init->Execute(rig.m_pFrame, true);
    EXPECT_GE(failed, 4096);
    EXPECT_TRUE(init->IsInitialized());
    for (int frame = 0; frame < 3; frame++)
    {
        // For an ordinary action this resets completion between frames. Here the action stays
        // done, so dependents in later frames still find the first result.
        init->Clear();
        EXPECT_TRUE(init->IsDone());        // the event is never reset
        // The stored failure is returned again instead of NURVO_OK, so a buffer that was never
        // written is not taken for a good one.
        EXPECT_EQ(init->Execute(rig.m_pFrame, true), failed);
        EXPECT_EQ(init->Result(), failed);
    }
    init->Release();
    buf->Release();

    // A video buffer gets black once.
    auto* video = new MxDataBufVideo(1);
    KyMxVideoConfig config;
    config.m_NumLines1 = 4;
    config.m_PixelFormat = KY_PXFMT_UYVY422_8B;
    ASSERT_EQ(video->InitDesc(config, rig.m_pFrame->m_VidStdProps.VideoProps(KY_PXFMT_UYVY422_8B)), NURVO_OK);
    auto* vinit = new MxActionInit();
    vinit->AttachData(video);
    ASSERT_EQ(vinit->AllocDataBuf(rig.m_pFrame), NURVO_OK);
    EXPECT_EQ(vinit->Execute(rig.m_pFrame, true), NURVO_OK);
    // In UYVY order the first byte is chroma, neutral at 0x80, and the second is luma, black at
    // 0x10.
    const unsigned char* p = video->m_pVideo->m_Planes[0].m_pBuf;
    EXPECT_EQ(p[0], 0x80);
    EXPECT_EQ(p[1], 0x10);
    vinit->Release();
    video->Release();
}
