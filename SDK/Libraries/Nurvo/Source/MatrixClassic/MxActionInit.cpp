/*
 * Gives a buffer its neutral content by the type of the attached data. Video is filled by the
 * video buffer itself, ancillary data comes from a builder run over an empty cache, and raw SDI
 * lines are composed symbol by symbol through a line writer that packs them into the pixel
 * format's coding. Execute does this work once and afterwards repeats the stored result, so the
 * frame and the buffer must be in place at the first execution with valid input.
 */
#include "MatrixClassic/MxActionInit.h"

#include "Matrix/AncBuilder.h"
#include "Matrix/AncCache.h"
#include "Matrix/MxDataBufAnc.h"
#include "Matrix/MxDataBufRawSdi.h"
#include "Matrix/MxDataBufVideo.h"
#include "MatrixClassic/MxFrameImpl.h"

#include <cstring>
#include <memory>

namespace Zod1_0 {

namespace {

// Symbol codings of the raw pixel formats.
enum class RawCoding { None, Bits8, Bits16, Packed10Lsb, Packed10Msb };

RawCoding CodingOf(KyMxPixelFormat format)
{
    switch (format)
    {
    case KY_PXFMT_UYVY422_8B:
    case KY_PXFMT_YUYV422_8B:
        return RawCoding::Bits8;
    case KY_PXFMT_UYVY422_16B:
    case KY_PXFMT_YUYV422_16B:
        return RawCoding::Bits16;
    case KY_PXFMT_UYVY422_10B:
    case KY_PXFMT_YUYV422_10B:
        return RawCoding::Packed10Lsb;
    default:
        break;
    }
    // The formats named above have already returned, so these numeric ranges cannot override their
    // coding.
    const int f = static_cast<int>(format);
    if (f == 3 || (f >= 7 && f <= 14) || f == 16)
        return RawCoding::Packed10Msb;
    return RawCoding::None;
}

// Writes 10-bit symbols one after another into at most `capacity` bytes.
class RawLineWriter
{
public:
    RawLineWriter(unsigned char* line, int64_t capacity, RawCoding coding)
        : m_pLine(line), m_Capacity(capacity), m_Coding(coding)
    {
    }

    // Only the low 10 bits of a symbol count. The 8-bit coding drops the lowest two of them, so
    // 0x200 becomes 0x80 and 0x040 becomes 0x10.
    void Put(unsigned v)
    {
        v &= 0x3FF;
        switch (m_Coding)
        {
        case RawCoding::Bits8:
            Emit(static_cast<unsigned char>(v >> 2));
            break;
        case RawCoding::Bits16:
            Emit(static_cast<unsigned char>(v & 0xFF));
            Emit(static_cast<unsigned char>(v >> 8));
            break;
        // The first symbol takes the lowest bits: 0x3FF followed by 0 emits 0xFF, then 0x03, and
        // leaves 4 bits waiting for the next symbol.
        case RawCoding::Packed10Lsb:
            m_Acc |= static_cast<uint64_t>(v) << m_NumBits;
            m_NumBits += 10;
            while (m_NumBits >= 8)
            {
                Emit(static_cast<unsigned char>(m_Acc & 0xFF));
                m_Acc >>= 8;
                m_NumBits -= 8;
            }
            break;
        // The first symbol takes the highest bits: 0x3FF followed by 0 emits 0xFF, then 0xC0, and
        // leaves 4 bits waiting.
        case RawCoding::Packed10Msb:
            m_Acc = (m_Acc << 10) | v;
            m_NumBits += 10;
            while (m_NumBits >= 8)
            {
                Emit(static_cast<unsigned char>((m_Acc >> (m_NumBits - 8)) & 0xFF));
                m_NumBits -= 8;
            }
            // Drops the bits already emitted, so that the accumulator holds just the waiting ones
            // before the next shift.
            m_Acc &= (uint64_t(1) << m_NumBits) - 1;
            break;
        case RawCoding::None:
            break;
        }
    }
    // Writes the bits of a last partial byte.
    void Flush()
    {
        // The 8-bit and 16-bit codings never leave waiting bits and return here. The packed ones
        // pad the last byte with zeros, above the data for Lsb and below it for Msb.
        if (m_NumBits == 0)
            return;
        if (m_Coding == RawCoding::Packed10Lsb)
            Emit(static_cast<unsigned char>(m_Acc & 0xFF));
        else if (m_Coding == RawCoding::Packed10Msb)
            Emit(static_cast<unsigned char>((m_Acc << (8 - m_NumBits)) & 0xFF));
        m_NumBits = 0;
        m_Acc = 0;
    }
    bool Full() const { return m_Pos >= m_Capacity; }

private:
    void Emit(unsigned char b)
    {
        if (m_Pos < m_Capacity)
            m_pLine[m_Pos] = b;
        // The position advances even when the byte is dropped, so a line that is too long is cut
        // off at its capacity and Full stays true.
        m_Pos++;
    }

    unsigned char* m_pLine;
    int64_t m_Capacity;
    RawCoding m_Coding;
    int64_t m_Pos = 0;
    uint64_t m_Acc = 0;
    int m_NumBits = 0;
};

// Blanking in 10-bit video levels, 0x200 for chroma and 0x040 for luma. Each call starts again
// with chroma, and the loop ends early once the line is full.
void PutAlternating(RawLineWriter& w, int count)
{
    for (int i = 0; i < count && !w.Full(); i++)
        w.Put((i & 1) == 0 ? 0x200 : 0x040);
}

// Packed lines are rounded up to whole bytes: 5 symbols are 50 bits and need 57 / 8 = 7 bytes.
int64_t NaturalLineBytes(RawCoding coding, int symbols)
{
    switch (coding)
    {
    case RawCoding::Bits8:
        return symbols;
    case RawCoding::Bits16:
        return int64_t(symbols) * 2;
    default:
        return (int64_t(symbols) * 10 + 7) / 8;
    }
}

} // namespace

NURVO_RESULT MxActionInit::WriteBlankingFrame(KyMxRawDataSdi& raw, const MxFramePropsSdi& props)
{
    const RawCoding coding = CodingOf(raw.m_Format);
    if (coding == RawCoding::None)
        return NURVO_E_NOT_SUPPORTED;
    if (!props.IsValid() || raw.m_pBuf == nullptr || raw.m_BufSize <= 0)
        return NURVO_E_INVALID_BUF;
    const bool sd = props.IsSd();
    const int h = props.m_NumSymbolsHanc;
    const int v = props.LineNumSymbolsVideo();
    // SD has 4 symbols for each timing reference. HD has 8 for each, as both channels are
    // interleaved, and the first is followed by 4 line number and 4 CRC symbols, which makes 16.
    const int lineSymbols = sd ? 4 + h + 4 + v : 16 + h + 8 + v;
    const int64_t stride = raw.m_Stride > 0 ? raw.m_Stride : NaturalLineBytes(coding, lineSymbols);
    for (int i = 0; i < raw.m_NumLines; i++)
    {
        const int64_t start = int64_t(i) * stride;
        // A buffer shorter than the announced lines ends the loop without an error; a last line
        // that fits only in part is clipped by its capacity.
        if (start >= raw.m_BufSize)
            break;
        const int64_t capacity = std::min<int64_t>(stride, raw.m_BufSize - start);
        const int l = raw.m_StartLine + i;
        RawLineWriter w(raw.m_pBuf + start, capacity, coding);
        const unsigned e = static_cast<unsigned>(props.ComputeStatusWord(l, true));
        const unsigned s = static_cast<unsigned>(props.ComputeStatusWord(l, false));
        if (sd)
        {
            for (unsigned x : {0x3FFu, 0u, 0u, e})
                w.Put(x);
            PutAlternating(w, h);
            for (unsigned x : {0x3FFu, 0u, 0u, s})
                w.Put(x);
        }
        else
        {
            for (unsigned x : {0x3FFu, 0x3FFu, 0u, 0u, 0u, 0u, e, e})
                w.Put(x);
            const unsigned ln0 = (l & 0x40) == 0 ? (((l & 0x7F) << 2) | 0x200) : ((l & 0x7F) << 2);
            const unsigned ln1 = 0x200 | (((l >> 7) & 0xF) << 2);
            for (unsigned x : {ln0, ln0, ln1, ln1, 0u, 0u, 0u, 0u})
                w.Put(x);
            PutAlternating(w, h);
            for (unsigned x : {0x3FFu, 0x3FFu, 0u, 0u, 0u, 0u, s, s})
                w.Put(x);
        }
        PutAlternating(w, v);
        w.Flush();
    }
    return NURVO_OK;
}

// Builds the empty area in the builder's own memory and copies it into plane 0 only after every
// step has succeeded, so a failure leaves both the plane and the symbol count as they were.
NURVO_RESULT MxActionInit::InitAnc(MxFrameImpl* frame)
{
    auto* buf = static_cast<MxDataBufAnc*>(m_pData);
    const MxFramePropsSdi& props = frame->m_VidStdProps.m_FrameProps;
    const int type = buf->m_Buf.m_AncType;
    std::unique_ptr<AncBuilder> builder(AncBuilder::Create(props, type));
    if (builder == nullptr)
        return NURVO_E_OUT_OF_MEM;
    AncCacheEmpty cache(props);
    NURVO_RESULT r = builder->Init(128);
    if (r >= 4096)
        return r;
    if (type == MxDataBufAnc::ANC_HANC)
        r = builder->Build(cache, buf->m_Buf.m_Stream != 0, 0, KyVideoStandard(), -1);
    else
        r = builder->BuildVanc(cache, buf->m_Buf.m_StartLine, buf->m_Buf.m_NumLines);
    if (r >= 4096)
        return r;
    uint16_t* words = nullptr;
    int size = 0;
    r = builder->GetBuf(words, size, 32);
    if (r >= 4096)
        return r;
    MxAncBuf::Plane& plane = buf->m_Buf.m_Planes[0];
    if (words == nullptr || size < 0 || plane.m_pBuf == nullptr || size > plane.m_BufSize)
        return NURVO_E_BUF_TOO_SMALL;
    std::memcpy(plane.m_pBuf, words, static_cast<size_t>(size));
    // The size is in bytes and a symbol takes one 16-bit word, hence the half.
    buf->SetNumSymbols(size / 2);
    return NURVO_OK;
}

NURVO_RESULT MxActionInit::Execute(MxFrameImpl* frame, bool inputValid)
{
    if (m_Initialized)
        return Complete(Result());
    // This return and the one for an unknown data type leave m_Initialized false, so a later
    // execution can still do the work.
    if (!inputValid || frame == nullptr)
        return Complete(NURVO_E_INTERNAL);
    NURVO_RESULT result;
    switch (m_pData != nullptr ? m_pData->Type() : 0)
    {
    case MX_DATABUF_VIDEO:
        result = static_cast<MxDataBufVideo*>(m_pData)->m_pVideo->InitBuf(KY_MXPATTERN_BLACK);
        break;
    case MX_DATABUF_ANC:
        result = InitAnc(frame);
        break;
    case MX_DATABUF_RAWSDI:
        result = WriteBlankingFrame(*static_cast<MxDataBufRawSdi*>(m_pData)->m_pRaw,
                                    frame->m_VidStdProps.m_FrameProps);
        break;
    default:
        return Complete(NURVO_E_INTERNAL);
    }
    // Initialised also after a failure: its events are never cleared, so a
    // retry would not be waited for; the failure stays its result.
    m_Initialized = true;
    return Complete(result);
}

} // namespace Zod1_0
