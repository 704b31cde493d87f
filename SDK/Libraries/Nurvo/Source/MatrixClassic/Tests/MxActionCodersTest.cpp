// The WSS, Line 21 and 4K split actions on frame buffers: results, what a
// record becomes after its frame, and which lines a 4K chunk writes.
#include "Matrix/MxDataBufRawSdi.h"
#include "Matrix/MxDataBufVideo.h"
#include "Matrix/Tests/MxDataBufTestFrame.h"
#include "MatrixClassic/MxAction4k.h"
#include "MatrixClassic/MxActionLine21.h"
#include "MatrixClassic/MxActionWss.h"
#include "Matrix/MxUtility.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

using namespace Zod1_0;

namespace {

// Takes over the reference that the pointer already carries and gives it back at the end of the
// scope. The constructor adds no reference, and copying is deleted because a second holder would
// release the same reference twice. The pointer must not be null, since the destructor calls
// Release through it.
template <class T>
struct CoderRef
{
    explicit CoderRef(T* p) : ptr(p) {}
    ~CoderRef() { ptr->Release(); }
    CoderRef(const CoderRef&) = delete;
    CoderRef& operator=(const CoderRef&) = delete;
    T* operator->() const { return ptr; }
    T* get() const { return ptr; }
    T* ptr;
};

// A buffer of its own with memory from the frame.
MxDataBufVideo* CoderVideo(DataBufTestFrame& frame, KyMxPixelFormat f, int w, int h, int start = 1)
{
    // The caller gets the reference of this new object and must release it, by a CoderRef or by
    // hand. Format and size go in before InitDesc, and the start lines after it, because the loop
    // runs over the plane count that the descriptor holds by then.
    MxDataBufVideo* b = new MxDataBufVideo(1);
    KyMxVideoBuf& v = *b->m_pVideo;
    v.m_PixelFormat = f;
    v.m_Width = w;
    v.m_Height = h;
    b->InitDesc();
    for (int p = 0; p < v.m_NumPlanes; p++)
        v.m_Planes[p].m_StartLine = start;
    // A helper that returns a value cannot use the ASSERT macros, so a failed allocation is
    // recorded and the buffer is still returned.
    EXPECT_EQ(NURVO_OK, b->AllocMinSize(&frame));
    return b;
}

// A copy of the first line of plane 0, one byte a pixel, so it suits 8-bit formats with a luma
// plane of their own. Being a copy, it keeps the old content for comparison when the buffer is
// drawn on again.
std::vector<uint8_t> CoderLuma(MxDataBufVideo* b)
{
    const KyMxVideoPlaneBuf& p = b->m_pVideo->m_Planes[0];
    return std::vector<uint8_t>(p.m_pBuf, p.m_pBuf + b->m_pVideo->m_Width);
}

// One line buffer is encoded, checked with the static line decoder, and then fed to the decoder
// action through a luma-only copy. The refusals in between reuse the same actions, with Clear
// before each new run.
TEST(MxActionCoders, WssEncoderAndDecoderResults)
{
    DataBufTestFrame frame;
    frame.m_VidStdProps = MxVidStdPropsSdi(KyVideoStandard{NURVO_VIDSTD_625I50, 0}, -1);
    CoderRef<MxDataBufVideo> line(CoderVideo(frame, KY_PXFMT_YUV422P2_8B, 720, 1, 1));
    KyMxSdWss rec;
    // Kind 1 is the one the encoder draws. The data word 0x0A5B is 2651 and so fits the 14 bits
    // announced.
    rec.m_Type = 1;
    rec.m_Data = 0x0A5B;
    rec.m_NumBits = 14;
    CoderRef<MxActionWssEnc> enc(new MxActionWssEnc(rec));
    enc->AttachData(line.get());
    EXPECT_EQ(NURVO_OK, enc->Run(&frame, true));
    EXPECT_EQ(NURVO_OK, enc->Result());
    KyMxSdWss got;
    // Decoding the line without an action checks the encoder's output apart from the decoder
    // action's own rules on standard and format.
    MxActionWssDec::DecodeLine(got, line->m_pVideo->m_Planes[0].m_pBuf, 720);
    EXPECT_EQ(0x0A5B, got.m_Data);

    // Other kinds are not drawn; the line stays as it was.
    const std::vector<uint8_t> before = CoderLuma(line.get());
    for (int kind : {2, 3, -1})
    {
        // The encoder was built from this record before the change and must still see the new
        // kind, so it has to read the caller's record at run time and not a copy from
        // construction. A refusal shows in Result, while Run itself still returns NURVO_OK.
        rec.m_Type = kind;
        enc->Clear();
        EXPECT_EQ(NURVO_OK, enc->Run(&frame, true));
        EXPECT_EQ(NURVO_E_NOT_SUPPORTED, enc->Result()) << kind;
        EXPECT_TRUE(before == CoderLuma(line.get())) << kind;
    }
    // The record still holds kind -1 here, so NURVO_E_INVALID_BUF instead of NURVO_E_NOT_SUPPORTED
    // also shows that a run with false is answered before the kind is looked at.
    enc->Clear();
    EXPECT_EQ(NURVO_OK, enc->Run(&frame, false));
    EXPECT_EQ(NURVO_E_INVALID_BUF, enc->Result());
    EXPECT_TRUE(enc->IsDone());

    // The decoder reads a Y_8B line, on 625-line frames only.
    CoderRef<MxDataBufVideo> luma(CoderVideo(frame, KY_PXFMT_Y_8B, 720, 1, 1));
    // Both formats store luma as one byte a sample, so the 720 bytes move over unchanged and the
    // decoder gets the line that was drawn above.
    std::memcpy(luma->m_pVideo->m_Planes[0].m_pBuf, line->m_pVideo->m_Planes[0].m_pBuf, 720);
    KyMxSdWss dec;
    // 7 is a marker: it must survive the refused 525-line run, and become 1 once the 625-line run
    // decodes the record.
    dec.m_Type = 7;
    CoderRef<MxActionWssDec> d(new MxActionWssDec(dec));
    d->AttachData(luma.get());
    frame.m_VidStdProps = MxVidStdPropsSdi(KyVideoStandard{NURVO_VIDSTD_525I59_94, 0}, -1);
    EXPECT_EQ(NURVO_OK, d->Run(&frame, true));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, d->Result());
    EXPECT_EQ(7, dec.m_Type);
    frame.m_VidStdProps = MxVidStdPropsSdi(KyVideoStandard{NURVO_VIDSTD_625I50, 0}, -1);
    d->Clear();
    EXPECT_EQ(NURVO_OK, d->Run(&frame, true));
    EXPECT_EQ(NURVO_OK, d->Result());
    EXPECT_EQ(1, dec.m_Type);
    EXPECT_EQ(0x0A5B, dec.m_Data);
    // A buffer of another format is refused.
    d->AttachData(line.get());
    // The two-plane buffer now replaces the luma buffer on the same action. The standard is still
    // the 625-line one, so the format alone accounts for the refusal.
    d->Clear();
    d->Run(&frame, true);
    EXPECT_EQ(NURVO_E_INVALID_BUF, d->Result());
}

// A record is sent in one frame; the next frame carries only the run-in
// unless the application sets it again.
TEST(MxActionCoders, Line21RecordIsSentOnce)
{
    DataBufTestFrame frame;
    frame.m_VidStdProps = MxVidStdPropsSdi(KyVideoStandard{NURVO_VIDSTD_525I59_94, 0}, -1);
    CoderRef<MxDataBufVideo> line(CoderVideo(frame, KY_PXFMT_YUV422P2_8B, 720, 1, 2));
    KyMxLine21 rec;
    rec.m_Byte1 = 0x14;
    rec.m_Byte2 = 0x2C;
    rec.m_Valid = true;
    CoderRef<MxActionLine21Enc> enc(new MxActionLine21Enc(rec));
    enc->AttachData(line.get());
    CoderRef<MxDataBufVideo> luma(CoderVideo(frame, KY_PXFMT_Y_8B, 720, 1, 2));
    KyMxLine21 got;
    CoderRef<MxActionLine21Dec> dec(new MxActionLine21Dec(got));
    dec->AttachData(luma.get());
    // Frame 0 sends 0x14 0x2C, frame 1 has no valid record to send, and frame 2 sends 0x94 0x2C
    // after the record is set again. The decoder must therefore report valid, not valid, valid.
    for (int f = 0; f < 3; f++)
    {
        SCOPED_TRACE(f);
        enc->Clear();
        dec->Clear();
        // The comma keeps both assignments under the condition. The second byte is not set again,
        // so finding 0x2C in frame 2 shows that sending left it in the record.
        if (f == 2)
            rec.m_Valid = true, rec.m_Byte1 = 0x94;
        EXPECT_EQ(NURVO_OK, enc->Run(&frame, true));
        EXPECT_EQ(NURVO_OK, enc->Result());
        // The encoder marks the record as sent by clearing the flag in the caller's own struct. In
        // frame 1 the flag is already clear, and the run still has to succeed.
        EXPECT_FALSE(rec.m_Valid);
        std::memcpy(luma->m_pVideo->m_Planes[0].m_pBuf, line->m_pVideo->m_Planes[0].m_pBuf, 720);
        // The decoder writes into this object, so it is reset in place; otherwise the valid flag
        // of frame 0 could pass for a result of frame 1.
        got = KyMxLine21();
        EXPECT_EQ(NURVO_OK, dec->Run(&frame, true));
        EXPECT_EQ(f != 1, got.m_Valid);
        if (f != 1)
        {
            EXPECT_EQ(f == 2 ? 0x94 : 0x14, got.m_Byte1);
            EXPECT_EQ(0x2C, got.m_Byte2);
        }
    }
}

// A two-sample-interleave chunk from picture line 9 over 8 lines writes link
// lines 5 to 8 of every link and nothing else.
TEST(MxActionCoders, Split4kChunkWritesItsLinkLines)
{
    DataBufTestFrame frame;
    frame.m_VidStdProps = MxVidStdPropsSdi(KyVideoStandard{NURVO_VIDSTD_2160P50, 0}, 0);
    ASSERT_TRUE(frame.m_VidStdProps.Is4k_2SI());
    CoderRef<MxDataBufVideo> pic(CoderVideo(frame, KY_PXFMT_UYVY422_8B, 3840, 2160));
    const KyMxVideoPlaneBuf& pp = pic->m_pVideo->m_Planes[0];
    // The four bytes of a UYVY sample pair share one value, made of the zero-based line and the
    // pair's index, modulo 256. Line index 8, byte 8 gives 56 + 2 = 58. A pair taken from the
    // wrong line or the neighbouring position thus changes the value.
    for (int l = 0; l < 2160; l++)
        for (int k = 0; k < 7680; k++)
            pp.m_pBuf[int64_t(l) * pp.m_Stride + k] = uint8_t(l * 7 + k / 4);
    std::vector<MxDataBufVideo*> links;
    CoderRef<MxActionSplit4k> split(new MxActionSplit4k(pic.get(), 9, 8));
    for (int k = 0; k < 4; k++)
    {
        links.push_back(CoderVideo(frame, KY_PXFMT_UYVY422_8B, 1920, 1080));
        KyMxVideoPlaneBuf& lp = links.back()->m_pVideo->m_Planes[0];
        // 0xEE marks bytes that the split has not written; the check on lines outside the chunk
        // looks for it.
        std::memset(lp.m_pBuf, 0xEE, size_t(lp.m_Stride) * 1080);
        split->AddOutputBuf(links.back());
    }
    // This has to come before Run and before the look at m_pPreTf, which belongs to the transforms
    // set up here.
    ASSERT_EQ(NURVO_OK, split->ComputeTransforms(&frame));
    EXPECT_TRUE(split->m_pPreTf->m_PointerMagic);
    ASSERT_EQ(NURVO_OK, split->Run(&frame, true));
    for (int k = 0; k < 4; k++)
    {
        const KyMxVideoPlaneBuf& lp = links[size_t(k)]->m_pVideo->m_Planes[0];
        for (int l = 1; l <= 1080; l++)
        {
            const uint8_t* row = lp.m_pBuf + int64_t(l - 1) * lp.m_Stride;
            if (l < 5 || l > 8)
            {
                ASSERT_EQ(0xEE, row[0]) << "link " << k << " line " << l;
                continue;
            }
            // Link k, line l: picture line 2l - 1 (links 0, 1) or 2l (2, 3);
            // its sample pairs of the link's parity.
            const int picLine = k < 2 ? 2 * l - 1 : 2 * l;
            for (int g = 0; g < 960; g += 97)
                ASSERT_EQ(uint8_t((picLine - 1) * 7 + 2 * g + (k % 2)), row[4 * g]) << k << " " << l << " " << g;
        }
    }
    for (MxDataBufVideo* b : links)
        b->Release();
    // Here the error is the return value of Run itself, unlike the WSS encoder, whose Run returns
    // NURVO_OK and leaves the error to Result.
    EXPECT_EQ(NURVO_E_INTERNAL, split->Run(&frame, false));
}

// Which 4K pairs need an intermediate: splits convert first only where the
// kernel cannot read the user's format; merges write the user's buffer
// directly where a kernel writes its format and size.
TEST(MxActionCoders, Split4kAndCombine4kIntermediates)
{
    // One pairing of a user's format with a link format. For a split, direct means that the
    // intermediate has the user's format; for a merge, that the intermediate is the user's buffer
    // itself and no post transform exists.
    struct Case
    {
        bool split;
        KyMxPixelFormat user, link;
        int linkStd;
        int userWidth;
        bool direct;
    };
    // Link standard 0 is two-sample interleave and 1 is square division. The same 16-bit to 10-bit
    // UYVY pair flips with it: the split is direct under 1 alone, the merge under 0 alone. In the
    // last row the formats match, but the user's width of 1920 equals the link's instead of twice
    // it, so an intermediate is still needed.
    const Case cases[] = {
        {true, KY_PXFMT_YUV422P_16B, KY_PXFMT_UYVY422_10B, 0, 3840, true},
        {true, KY_PXFMT_YUV422P_16B, KY_PXFMT_UYVY422_10B, 1, 3840, true},
        {true, KY_PXFMT_UYVY422_16B, KY_PXFMT_UYVY422_10B, 1, 3840, true},
        {true, KY_PXFMT_UYVY422_16B, KY_PXFMT_UYVY422_10B, 0, 3840, false},
        {false, KY_PXFMT_UYVY422_16B, KY_PXFMT_UYVY422_10B, 0, 3840, true},
        {false, KY_PXFMT_UYVY422_16B, KY_PXFMT_UYVY422_10B, 1, 3840, false},
        {false, KY_PXFMT_UYVY422_10B, KY_PXFMT_UYVY422_10B, 1, 1920, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << (c.split ? "split " : "merge ") << c.user << " link " << c.link
                                        << " standard " << c.linkStd << " width " << c.userWidth);
        DataBufTestFrame frame;
        frame.m_VidStdProps = MxVidStdPropsSdi(KyVideoStandard{NURVO_VIDSTD_2160P50, 0}, c.linkStd);
        CoderRef<MxDataBufVideo> user(CoderVideo(frame, c.user, c.userWidth, 16));
        // One link of half the user's 16 lines is enough, as the transforms are computed here but
        // not run.
        CoderRef<MxDataBufVideo> link(CoderVideo(frame, c.link, 1920, 8));
        if (c.split)
        {
            CoderRef<MxActionSplit4k> a(new MxActionSplit4k(user.get(), 1, 16));
            a->AddOutputBuf(link.get());
            ASSERT_EQ(NURVO_OK, a->ComputeTransforms(&frame));
            EXPECT_EQ(c.direct, a->m_pIntermediate->m_pVideo->m_PixelFormat == c.user);
            EXPECT_EQ(c.direct, a->m_pPreTf->m_PointerMagic);
        }
        else
        {
            CoderRef<MxActionCombine4k> a(new MxActionCombine4k(user.get()));
            a->AddInputBuf(link.get());
            ASSERT_EQ(NURVO_OK, a->ComputeTransforms(&frame));
            EXPECT_EQ(c.direct, a->m_pIntermediate == user.get());
            EXPECT_EQ(c.direct, a->m_pPostTf == nullptr);
        }
    }
}

// Symbol k of a raw line in 16-bit words or 10-bit packed, least
// significant bit first.
struct RawSymbols
{
    // A stride that is not positive is no byte distance, so the line length is then derived from
    // format and width. The struct keeps a reference to the descriptor, which must outlive it.
    explicit RawSymbols(const KyMxRawDataSdi& r)
        : raw(r), stride(r.m_Stride > 0 ? r.m_Stride : MxUtility::ToStride(r.m_Format, 0, r.m_LineWidth, -1))
    {
    }
    uint8_t* Line(int l) const { return raw.m_pBuf + int64_t(l) * stride; }
    // Lines and symbols count from zero at the start of the buffer, not from the frame's line
    // numbers. The 16-bit case puts the low byte first. In the packed case symbol k starts at bit
    // 10k: symbol 1 takes bits 10 to 19, which are the upper six bits of byte 1 and the lower four
    // of byte 2.
    int Get(int l, int k) const
    {
        const uint8_t* p = Line(l);
        if (raw.m_Format == KY_PXFMT_UYVY422_16B)
            return p[2 * k] | (p[2 * k + 1] << 8);
        int v = 0;
        for (int b = 0; b < 10; b++)
        {
            const int j = 10 * k + b;
            v |= ((p[j / 8] >> (j % 8)) & 1) << b;
        }
        return v;
    }
    void Set(int l, int k, int v) const
    {
        uint8_t* p = Line(l);
        if (raw.m_Format == KY_PXFMT_UYVY422_16B)
        {
            p[2 * k] = uint8_t(v);
            p[2 * k + 1] = uint8_t(v >> 8);
            return;
        }
        for (int b = 0; b < 10; b++)
        {
            const int j = 10 * k + b;
            // Neighbouring symbols share bytes, so each step clears and sets a single bit and
            // leaves the others as they are.
            p[j / 8] = uint8_t((p[j / 8] & ~(1 << (j % 8))) | (((v >> b) & 1) << (j % 8)));
        }
    }
    const KyMxRawDataSdi& raw;
    int stride;
};

// The raw split action of a two-sample-interleave frame hands 4K symbol
// 4k + p of every line to symbol k of the same line of link 3, 1, 2, 0 for
// p = 0 .. 3, in 10-bit packed and 16-bit symbols; the combine action puts
// the frame back together.
TEST(MxActionCoders, Raw4kSplitActionInterleavesTheSymbolsOverTheLinks)
{
    struct Case { KyMxPixelFormat format; int startLine; int numLines; };
    const Case cases[] = {
        {KY_PXFMT_UYVY422_10B, 1, 3},
        {KY_PXFMT_UYVY422_16B, 40, 4},
        {KY_PXFMT_UYVY422_10B, 1123, 3},    // the last lines of the frame
    };
    // Indexed by the symbol's position p within its group of four; the value is the link that
    // carries it.
    const int LinkOf[4] = {3, 1, 2, 0};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "format " << c.format << " lines " << c.startLine << "+" << c.numLines);
        DataBufTestFrame frame;
        frame.m_VidStdProps = MxVidStdPropsSdi(KyVideoStandard{NURVO_VIDSTD_2160P50, 0}, 0);
        const MxFramePropsSdi& props = frame.m_VidStdProps.m_FrameProps;
        KyMxRawConfigSdi config;
        config.m_Format = c.format;
        config.m_StartLine = c.startLine;
        config.m_NumLines = c.numLines;
        // Builds a raw buffer wide enough for the given number of links: 4 for the whole frame, 1
        // for a single link. The caller owns the reference returned.
        auto raw = [&](int links) {
            auto* b = new MxDataBufRawSdi();
            EXPECT_EQ(NURVO_OK, b->InitDesc(config, props, links));
            EXPECT_EQ(NURVO_OK, b->AllocMinSize(&frame));
            return b;
        };
        CoderRef<MxDataBufRawSdi> src(raw(4));
        const RawSymbols in(*src->m_pRaw);
        const int symbols = 4 * props.LineNumSymbols();
        // m_LineWidth counts pairs of symbols, hence the factor of two.
        ASSERT_EQ(2 * src->m_pRaw->m_LineWidth, symbols);
        // Seeding with the start line makes each case repeatable while the cases differ. The mask
        // keeps values to ten bits, so they fit the packed format as well as the 16-bit one.
        std::mt19937 rng(unsigned(c.startLine));
        for (int l = 0; l < c.numLines; l++)
            for (int k = 0; k < symbols; k++)
                in.Set(l, k, int(rng() & 0x3FF));

        CoderRef<MxActionSplit4kRaw> split(new MxActionSplit4kRaw(src.get()));
        std::vector<MxDataBufRawSdi*> links;
        for (int k = 0; k < 4; k++)
        {
            links.push_back(raw(1));
            const KyMxRawDataSdi& r = *links.back()->m_pRaw;
            std::memset(r.m_pBuf, 0xEE, size_t(r.m_BufSize));
            split->AddOutputBuf(links.back());
        }
        ASSERT_EQ(NURVO_OK, split->ComputeTransforms(&frame));
        EXPECT_TRUE(split->m_pPreTf->m_PointerMagic);
        EXPECT_EQ(NURVO_OK, split->Run(&frame, true));
        ASSERT_EQ(NURVO_OK, split->Result());
        for (int p = 0; p < 4; p++)
        {
            const RawSymbols out(*links[size_t(LinkOf[p])]->m_pRaw);
            // Each link line holds a quarter of the frame's symbols. With p = 2, link symbol 5
            // must be frame symbol 22, found on link 2.
            for (int l = 0; l < c.numLines; l++)
                for (int k = 0; k < symbols / 4; k++)
                    ASSERT_EQ(in.Get(l, 4 * k + p), out.Get(l, k)) << "link " << LinkOf[p] << " line " << l
                                                                   << " symbol " << k;
        }

        CoderRef<MxDataBufRawSdi> back(raw(4));
        // The target starts from zeros, so a match with the source has to come from the merge,
        // which takes the split's four outputs as its inputs in link order.
        std::memset(back->m_pRaw->m_pBuf, 0, size_t(back->m_pRaw->m_BufSize));
        CoderRef<MxActionCombine4kRaw> merge(new MxActionCombine4kRaw(back.get()));
        for (MxDataBufRawSdi* b : links)
            merge->AddInputBuf(b);
        ASSERT_EQ(NURVO_OK, merge->ComputeTransforms(&frame));
        EXPECT_EQ(NURVO_OK, merge->Run(&frame, true));
        EXPECT_EQ(NURVO_OK, merge->Result());
        EXPECT_EQ(0, std::memcmp(src->m_pRaw->m_pBuf, back->m_pRaw->m_pBuf, size_t(src->m_pRaw->m_BufSize)));

        split->Clear();
        EXPECT_EQ(NURVO_E_INTERNAL, split->Run(&frame, false));
        for (MxDataBufRawSdi* b : links)
            b->Release();
    }
}

// Two-sample-interleave chunks, odd and even first lines, with their outputs
// in the order the encode part adds them (links 2, 3, 0, 1 for an even
// start, also of a single line): every link line of the chunk holds its picture line's sample
// pairs, and no other line is written.
TEST(MxActionCoders, Split4kChunksOfEitherParityWriteTheirLinkLines)
{
    struct Case { int first; int lines; };
    const Case cases[] = {
        {9, 8}, {10, 8}, {10, 7}, {1, 1}, {2, 1}, {2152, 9}, {2153, 8}, {1, 2160},
    };
    DataBufTestFrame frame;
    frame.m_VidStdProps = MxVidStdPropsSdi(KyVideoStandard{NURVO_VIDSTD_2160P50, 0}, 0);
    CoderRef<MxDataBufVideo> pic(CoderVideo(frame, KY_PXFMT_UYVY422_8B, 3840, 2160));
    const KyMxVideoPlaneBuf& pp = pic->m_pVideo->m_Planes[0];
    // The term byte / 251 keeps the pattern from repeating every 256 bytes: bytes 0 and 256 of a
    // line differ by one, where byte * 7 alone would give the same value for both.
    auto value = [](int picLine, int byte) { return uint8_t(picLine * 131 + byte * 7 + byte / 251); };
    for (int l = 1; l <= 2160; l++)
        for (int k = 0; k < 7680; k++)
            pp.m_pBuf[int64_t(l - 1) * pp.m_Stride + k] = value(l, k);
    std::vector<MxDataBufVideo*> links;
    for (int k = 0; k < 4; k++)
        links.push_back(CoderVideo(frame, KY_PXFMT_UYVY422_8B, 1920, 1080));
    std::vector<uint8_t> expect(3840);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "chunk " << c.first << "+" << c.lines);
        for (MxDataBufVideo* b : links)
        {
            // The four link buffers serve every case, so the marks are renewed each time; lines
            // written by the previous chunk would otherwise look like stray writes.
            KyMxVideoPlaneBuf& lp = b->m_pVideo->m_Planes[0];
            std::memset(lp.m_pBuf, 0xEE, size_t(lp.m_Stride) * 1080);
        }
        CoderRef<MxActionSplit4k> split(new MxActionSplit4k(pic.get(), c.first, c.lines));
        const bool even = c.first % 2 == 0;
        // The order of adding differs with parity, but links keeps its own numbering, so the
        // checks below are the same for both.
        for (int k : even ? std::vector<int>{2, 3, 0, 1} : std::vector<int>{0, 1, 2, 3})
            split->AddOutputBuf(links[size_t(k)]);
        ASSERT_EQ(NURVO_OK, split->ComputeTransforms(&frame));
        ASSERT_EQ(NURVO_OK, split->Run(&frame, true));
        for (int k = 0; k < 4; k++)
        {
            const KyMxVideoPlaneBuf& lp = links[size_t(k)]->m_pVideo->m_Planes[0];
            for (int l = 1; l <= 1080; l++)
            {
                const uint8_t* row = lp.m_pBuf + int64_t(l - 1) * lp.m_Stride;
                // Links 0 and 1 carry the odd picture lines, 2 and 3 the even.
                const int picLine = k < 2 ? 2 * l - 1 : 2 * l;
                if (picLine < c.first || picLine >= c.first + c.lines)
                {
                    ASSERT_EQ(0xEE, row[0]) << "link " << k << " line " << l;
                    // The last byte of the 3840-byte line is checked too, which catches a stray
                    // write that reaches just the end of a line.
                    ASSERT_EQ(0xEE, row[3839]) << "link " << k << " line " << l;
                    continue;
                }
                // Link byte j: byte j % 4 of pair 2 (j / 4) + k % 2.
                for (int j = 0; j < 3840; j++)
                    expect[size_t(j)] = value(picLine, 4 * (2 * (j / 4) + k % 2) + j % 4);
                // For link 3, byte 5 lies in group 1, so it comes from pair 3 of the picture line,
                // byte 4 * 3 + 1 = 13.
                ASSERT_EQ(0, std::memcmp(expect.data(), row, expect.size())) << "link " << k << " line " << l;
            }
        }
    }
    for (MxDataBufVideo* b : links)
        b->Release();
}

// Raw 4K frames are split and merged for two-sample interleave only: square
// division fails every frame.
TEST(MxActionCoders, Raw4kSquareDivisionFails)
{
    for (int linkStd : {0, 1})
    {
        SCOPED_TRACE(linkStd);
        DataBufTestFrame frame;
        frame.m_VidStdProps = MxVidStdPropsSdi(KyVideoStandard{NURVO_VIDSTD_2160P50, 0}, linkStd);
        // Five blocks, the frame in 0 and the links in 1 to 4. Each has room for a whole frame of
        // 4 lines of 4 * 2200 pairs, 70400 words; a link uses a quarter of it. The buffers point
        // into these vectors, so mem must keep its size and outlive them.
        std::vector<std::vector<uint16_t>> mem(5, std::vector<uint16_t>(size_t(2) * 4 * 2200 * 4, 0));
        auto raw = [&mem](int i, int pairs) {
            MxDataBufRawSdi* b = new MxDataBufRawSdi();
            KyMxRawDataSdi& r = *b->m_pRaw;
            r.m_Format = KY_PXFMT_UYVY422_16B;
            r.m_pBuf = reinterpret_cast<unsigned char*>(mem[size_t(i)].data());
            r.m_BufSize = int(mem[size_t(i)].size() * 2);
            r.m_LineWidth = pairs;
            r.m_StartLine = 1;
            r.m_NumLines = 4;
            // With -1 the lines follow each other without padding, so a line takes four bytes for
            // each pair.
            r.m_Stride = -1;
            // The memory belongs to mem, so the buffer is marked as external.
            b->SetBufExternal();
            return b;
        };
        for (size_t k = 0; k < mem[0].size(); k++)
            mem[0][k] = uint16_t(k & 0x3FF);
        // The same frame buffer is the source of the split and the target of the merge, which is
        // why its content is saved and cleared between the two.
        CoderRef<MxDataBufRawSdi> frameBuf(raw(0, 4 * 2200));
        CoderRef<MxActionCombine4kRaw> merge(new MxActionCombine4kRaw(frameBuf.get()));
        std::vector<MxDataBufRawSdi*> links;
        for (int l = 1; l <= 4; l++)
        {
            links.push_back(raw(l, 2200));
            merge->AddInputBuf(links.back());
        }
        // Split: the four link buffers from the frame, through the shared
        // intermediate.
        const KyPlaneDescs in{MxActionTf::PlaneOf(*frameBuf->m_pRaw)};
        KyPlaneDescs out;
        for (MxDataBufRawSdi* b : links)
            out.push_back(MxActionTf::PlaneOf(*b->m_pRaw));
        // This static call fills the link memory that the merge reads as its inputs, so it has to
        // run before the merge does.
        EXPECT_EQ(linkStd == 0 ? NURVO_OK : NURVO_E_NOT_SUPPORTED,
                  MxActionSplit4kRaw::DoPxFmtTransform(in, KY_PXFMT_UYVY422_16B, out, KY_PXFMT_UYVY422_16B, linkStd));
        const std::vector<uint16_t> original = mem[0];
        // Clearing the frame means that equal content afterwards must have come back from the
        // links.
        std::fill(mem[0].begin(), mem[0].end(), 0);
        ASSERT_EQ(NURVO_OK, merge->ComputeTransforms(&frame));
        merge->Run(&frame, true);
        // The transforms are set up without error for either standard; for square division the
        // refusal appears in the result of the run.
        EXPECT_EQ(linkStd == 0 ? NURVO_OK : NURVO_E_NOT_SUPPORTED, merge->Result());
        if (linkStd == 0)
        {
            EXPECT_TRUE(original == mem[0]);
        }
        for (MxDataBufRawSdi* b : links)
            b->Release();
    }
}

} // namespace
