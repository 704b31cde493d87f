/*
 * Converts standard-definition SDI frames between compressed, 8-bit, 10-bit packed and 16-bit
 * forms, and forwards black frames, parsing and extraction to one utility object that lives as
 * long as its owner. A conversion first checks the two flags values against each other, then the
 * sizes and pointers, and then takes one of three paths: decompress, compress, or repack between
 * 10-bit and 16-bit. The extraction calls without a frame argument rely on what the utility holds,
 * so a frame has to be parsed first.
 */
#include "Nurvo.h"
#include "Matrix/KySdiCompress.h"
#include "Matrix/KySdiUtility.h"

#include <vector>

using namespace SdSdi;

KySdi::KySdi() : m_pUtility(new KySdiUtility(false)) {}

KySdi::~KySdi()
{
    delete m_pUtility;
}

namespace {

// Whether a flags value names one frame kind, a symbol form or compression.
bool IsFormat(int flags)
{
    // Exactly one kind has to be set: with both, true != true is false, and with neither, false !=
    // false is false too.
    const bool oneKind = ((flags & FullFrame) != 0) != ((flags & ActiveVideo) != 0);
    // Compressed alone passes without a symbol form, so callers still have to compare the forms
    // themselves.
    return oneKind && (flags & (Compressed | SymbolFormBits)) != 0;
}

// The single symbol form of a flags value: 8, 10 or 16; 0 for none, several
// or the most-significant-bit-first form.
int Form(int flags)
{
    switch (flags & SymbolFormBits)
    {
    case Bits8:
        return 8;
    case Bits10:
        return 10;
    case Bits16:
        return 16;
    default:
        return 0;
    }
}

} // namespace

NURVO_RESULT KySdi::ConvertFrame(const unsigned int* in, int& inSize, int inFlags, unsigned int* out, int& outSize,
                                 int outFlags)
{
    if (m_pUtility == nullptr || m_pUtility->Compressor() == nullptr || m_pUtility->Decompressor() == nullptr)
        return NURVO_E_INTERNAL;
    // The line counts have to match because no path changes the number of lines, and compressed to
    // compressed has no path at all.
    if (!IsFormat(inFlags) || !IsFormat(outFlags) || (inFlags & LineCountBits) != (outFlags & LineCountBits) ||
        ((inFlags & outFlags & Compressed) != 0))
        return NURVO_E_UNSUP_CONV;
    // Without a line count no frame size holds.
    if (!HasLineCount(inFlags))
        return NURVO_E_UNSUP_FORMAT;
    // Sizes are judged before pointers, so a null input of size 0 reports an incomplete frame, not
    // an invalid buffer.
    if (inSize == 0)
        return NURVO_E_INCOMP_FRAME;
    if (outSize == 0)
        return NURVO_E_OUTBUF_TOO_SMALL;
    if (in == nullptr || out == nullptr)
        return NURVO_E_INVALID_BUF;
    const bool fullIn = (inFlags & FullFrame) != 0;
    const bool fullOut = (outFlags & FullFrame) != 0;

    if ((inFlags & Compressed) != 0)
    {
        // Only this direction is refused. An active-video stream may become a full frame, since
        // the decompressor fills the horizontal blanking and the inactive lines with 512, 64
        // pairs.
        if (fullIn && !fullOut)
            return NURVO_E_UNSUP_CONV;
        const int outForm = outFlags & SymbolFormBits;
        // 16-bit output takes a stream of either width, as the decompressor shifts 8-bit sums up
        // to 10-bit values: 16 becomes 64. Other outputs need the stream's own form.
        if (outForm != (inFlags & SymbolFormBits) && outForm != Bits16)
            return NURVO_E_UNSUP_CONV;
        if (outSize < KySdiUtility::GetFrameSizeBytes(outFlags))
            return NURVO_E_OUTBUF_TOO_SMALL;
        const KySdiDecompress& decompress = *m_pUtility->Decompressor();
        const uint32_t* stream = reinterpret_cast<const uint32_t*>(in);
        // The decompressor zeroes the input size on entry, so it works on copies and the caller's
        // sizes survive a failure.
        int consumed = inSize;
        int written = outSize;
        bool decoded = false;
        switch (Form(outFlags))
        {
        case 16:
            decoded = decompress.SdiDecompress10bFrameInt(stream, consumed, inFlags, reinterpret_cast<uint16_t*>(out),
                                                          written, outFlags);
            break;
        case 8:
            decoded = decompress.SdiDecompress8bFrame(stream, consumed, inFlags, reinterpret_cast<uint8_t*>(out),
                                                      written, outFlags);
            break;
        case 10:
            decoded = decompress.SdiDecompress10bFrame(stream, consumed, inFlags, reinterpret_cast<uint32_t*>(out),
                                                       written, outFlags);
            break;
        default:
            return NURVO_E_UNSUP_CONV;
        }
        // One result covers a missing start marker, a bad code word and a stream that ends early.
        if (!decoded)
            return NURVO_E_INCOMP_FRAME;
        // The size now counts the whole 32-bit words the frame used, which may be less than the
        // caller passed in.
        inSize = consumed;
        outSize = written;
        // Both sizes are already updated here, whatever the sync check returns.
        return m_pUtility->CheckFrameSync(out, written, outFlags);
    }

    if ((outFlags & Compressed) != 0)
    {
        if (!fullIn && fullOut)
            return NURVO_E_UNSUP_CONV;
        if ((inFlags & SymbolFormBits) != (outFlags & SymbolFormBits))
            return NURVO_E_UNSUP_CONV;
        // The size has to match exactly; a longer input is refused as well.
        if (inSize != KySdiUtility::GetFrameSizeBytes(inFlags))
            return NURVO_E_INCOMP_FRAME;
        const KySdiCompress& compress = *m_pUtility->Compressor();
        uint32_t* stream = reinterpret_cast<uint32_t*>(out);
        // A copy again, because the compressor zeroes the size on entry. The output buffer itself
        // is cleared before coding, so its old contents are lost even when the stream does not
        // fit.
        int written = outSize;
        NURVO_RESULT result;
        switch (Form(inFlags))
        {
        case 8:
            result = compress.SdiCompress8bFrame(reinterpret_cast<const uint8_t*>(in), inSize, inFlags, stream,
                                                 written, outFlags);
            break;
        case 16:
            result = compress.SdiCompress10bFrame(reinterpret_cast<const uint16_t*>(in), inSize, inFlags, stream,
                                                  written, outFlags);
            break;
        case 10:
        {
            // Unpacked for the call into 16-bit symbols.
            const int wideFlags = (inFlags & ~SymbolFormBits) | Bits16;
            // One element per symbol: a full 625-line frame of 1728 symbols a line has 1,080,000,
            // which is 1,350,000 bytes packed and 2,160,000 bytes here.
            std::vector<uint16_t> wide(static_cast<size_t>(KySdiUtility::GetFrameSizeBytes(wideFlags)) / 2);
            int wideBytes = 0;
            result = KySdiUtility::ConvertSdi10ToUInt16(in, inSize, inFlags, wide.data(), wideBytes);
            if (result != NURVO_OK)
                return result;
            if (wideBytes != KySdiUtility::GetFrameSizeBytes(wideFlags))
                return NURVO_E_INTERNAL;
            // The original flags will do, as the compressor reads only the line count and frame
            // kind from them and takes the width from the method called.
            result = compress.SdiCompress10bFrame(wide.data(), wideBytes, inFlags, stream, written, outFlags);
            break;
        }
        default:
            return NURVO_E_UNSUP_CONV;
        }
        if (result != NURVO_OK)
            return result;
        outSize = written;
        return NURVO_OK;
    }

    // Repacking neither adds nor removes blanking, so both sides need the same frame kind.
    if (fullIn != fullOut || ((inFlags | outFlags) & Bits8) != 0)
        return NURVO_E_UNSUP_CONV;
    if (inSize != KySdiUtility::GetFrameSizeBytes(inFlags))
        return NURVO_E_INCOMP_FRAME;
    if (outSize < KySdiUtility::GetFrameSizeBytes(outFlags))
        return NURVO_E_OUTBUF_TOO_SMALL;
    if (Form(inFlags) == 16 && Form(outFlags) == 10)
        return KySdiUtility::ConvertSdiUInt16To10(reinterpret_cast<const unsigned short*>(in), inSize, inFlags, out,
                                                  outSize);
    if (Form(inFlags) == 10 && Form(outFlags) == 16)
        return KySdiUtility::ConvertSdi10ToUInt16(in, inSize, inFlags, reinterpret_cast<unsigned short*>(out),
                                                  outSize);
    // Equal forms, such as 10-bit to 10-bit, end here: there is no plain copy.
    return NURVO_E_UNSUP_CONV;
}

NURVO_RESULT KySdi::CreateBlackFrame(unsigned int* frame, int& size, int flags)
{
    if (m_pUtility == nullptr)
        return NURVO_E_INTERNAL;
    return KySdiUtility::CreateBlackFrame(frame, size, flags);
}

NURVO_RESULT KySdi::ParseFrame(const unsigned int* frame, int size, int flags, int options, KySdiTocEntry*& toc,
                               int& numEntries)
{
    if (m_pUtility == nullptr)
        return NURVO_E_INTERNAL;
    return m_pUtility->ParseFrame(frame, size, flags, options, toc, numEntries);
}

NURVO_RESULT KySdi::GetTableOfContents(KySdiTocEntry*& toc, int& numEntries)
{
    if (m_pUtility == nullptr)
        return NURVO_E_INTERNAL;
    return m_pUtility->GetTableOfContents(toc, numEntries);
}

NURVO_RESULT KySdi::GetActiveVideo(const KySdiTocEntry& entry, unsigned short* buffer, int& size)
{
    if (m_pUtility == nullptr)
        return NURVO_E_INTERNAL;
    return m_pUtility->GetActiveVideo(entry, buffer, size);
}

// Has no table entry or frame to name the source, so it depends on the frame parsed before.
NURVO_RESULT KySdi::GetActiveVideo(unsigned short* buffer, int& size, int field, int stride)
{
    if (m_pUtility == nullptr)
        return NURVO_E_INTERNAL;
    return m_pUtility->GetActiveVideo(buffer, size, field, stride);
}

NURVO_RESULT KySdi::GetAncillaryData(const KySdiTocEntry& entry, unsigned short* buffer, int& size)
{
    if (m_pUtility == nullptr)
        return NURVO_E_INTERNAL;
    return m_pUtility->GetAncillaryData(entry, buffer, size);
}

// The channel mask and size are passed on by reference, so the utility can change the caller's
// values.
NURVO_RESULT KySdi::GetAudio(int didWord, int& channelMask, short* buffer, int& size)
{
    if (m_pUtility == nullptr)
        return NURVO_E_INTERNAL;
    return m_pUtility->GetAudio(didWord, channelMask, buffer, size);
}
