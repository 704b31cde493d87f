/*
 * Finds ancillary packets in a buffer of SDI symbols and decodes SD embedded audio from a single
 * packet. Parse checks the area, requires a timing reference or an end mark at the start, and lets
 * StreamScan walk the words, adding a record to the table of contents for each packet it meets. HD
 * data holds two interleaved streams, scanned one after the other with a stride of 2. The records
 * point into the caller's symbols, so that buffer must stay in place as long as the table is used.
 */
#include "Matrix/AncParser.h"

#include <new>

using AncCode::Is000;
using AncCode::Is3FF;

// The caller owns the parser and must expect null when memory runs out. Standards other than the
// two SD ones get the HD parser.
AncParser* AncParser::Create(const KyVideoStandard& vidStd)
{
    if (vidStd.m_VidStd == NURVO_VIDSTD_525I59_94 || vidStd.m_VidStd == NURVO_VIDSTD_625I50)
        return new (std::nothrow) SdAncParser;
    return new (std::nothrow) HdAncParser;
}

namespace {

// One word stream of a symbol buffer: word k is symbol k × stride + offset.
// Every read is checked against the stream's length.
class StreamScan
{
public:
    StreamScan(const uint16_t* symbols, int numSymbols, int stride, int offset, int numWords)
        : m_pSym(symbols), m_NumSym(numSymbols), m_pWords(symbols + offset), m_Stride(stride),
          m_N(numWords)
    {}

    // Does no range check itself, so callers must test Has first. The index is widened so that k
    // times stride cannot overflow an int.
    unsigned W(int k) const { return m_pWords[static_cast<long long>(k) * m_Stride]; }
    bool Has(int k, int len) const { return k >= 0 && len >= 0 && static_cast<long long>(k) + len <= m_N; }
    bool IsAdf(int k) const { return Has(k, 3) && Is000(W(k)) && Is3FF(W(k + 1)) && Is3FF(W(k + 2)); }
    bool IsTrs(int k) const { return Has(k, 4) && Is3FF(W(k)) && Is000(W(k + 1)) && Is000(W(k + 2)); }
    bool IsEnd(int k) const
    {
        return Has(k, 4) && Is3FF(W(k)) && Is3FF(W(k + 1)) && Is3FF(W(k + 2)) && Is3FF(W(k + 3));
    }
    // Line number of the HD EAV at k (LN0 and LN1 behind the XYZ).
    int EavLine(int k) const { return static_cast<int>(((W(k + 4) >> 2) & 0x7F) | (((W(k + 5) >> 2) & 0xF) << 7)); }

    // Scans from k for packets and timing references; sd selects the SD
    // handling of timing references.
    NURVO_RESULT Run(int k, int line, bool sd, int space, int stream, AncCacheToc& toc) const;

private:
    // The whole buffer, both streams included, is kept for the records; m_N counts the words of
    // this stream alone.
    const uint16_t* m_pSym;
    int m_NumSym;
    const uint16_t* m_pWords;
    int m_Stride;
    int m_N;
};

NURVO_RESULT StreamScan::Run(int k, int line, bool sd, int space, int stream, AncCacheToc& toc) const
{
    for (;;)
    {
        // The first three words of an ADF, a timing reference and an end mark all match 0x000 or
        // 0x3FF. If word k + 2 matches neither, none of them can start at k, k + 1 or k + 2, so
        // the scan may skip three words.
        const int t = k + 2;
        if (!Has(t, 1))
            return NURVO_OK;
        if (!Is000(W(t)) && !Is3FF(W(t)))
        {
            k += 3;
            continue;
        }
        int j = t - 2;
        enum { NONE, ADF, TRS, END } kind = NONE;
        for (; j <= t && kind == NONE; j++)
        {
            if (IsAdf(j))
                kind = ADF;
            else if (IsEnd(j))
                kind = END;
            else if (IsTrs(j))
                kind = TRS;
        }
        // The loop increments j once more after a match; this steps back to where the pattern
        // starts.
        j--;
        if (kind == NONE)
        {
            k += 3;
            continue;
        }
        if (kind == END)
            return NURVO_OK;
        if (kind == ADF)
        {
            // The DID, SDID and DC words must be readable before a record can be built.
            if (!Has(j, 6))
                return NURVO_OK;
            AncPktInfo info;
            info.m_pBuf = m_pSym;
            info.m_BufLen = m_NumSym;
            info.m_Position = j;
            // The low 8 bits carry the value; masking drops the two upper bits of the 10-bit word.
            info.m_Did = static_cast<int>(W(j + 3) & 0xFF);
            info.m_SdidOrDbn = static_cast<int>(W(j + 4) & 0xFF);
            info.m_Length = static_cast<int>(W(j + 5) & 0xFF) + 7;
            info.m_Line = line;
            info.m_Stream = stream;
            info.m_Space = space;
            const NURVO_RESULT res = toc.AddPacket(info);
            if (res != NURVO_OK)
                return res;
            // The cut packet is already in the table, so users of a record must check its length
            // against m_BufLen.
            if (!Has(j, info.m_Length))
                return NURVO_OK;    // cut by the buffer's end
            // Resuming behind the checksum keeps user words from being taken for a packet or
            // timing reference. A DC of 24 moves the scan 31 words on.
            k = j + info.m_Length;
            continue;
        }
        // A timing reference.
        if (sd)
        {
            if (space == AncCode::SPACE_HANC)
            {
                // In HANC data the reference closing one line is followed directly by the one
                // opening the next, 8 words in all. Without the second, the area has ended. VANC
                // data has a single reference of 4 words between lines.
                if (!IsTrs(j + 4))
                    return NURVO_OK;
                k = j + 8;
            }
            else
                k = j + 4;
            line++;
            continue;
        }
        if (space == AncCode::SPACE_HANC)
        {
            // The next line must open with an EAV, recognised by its H bit (0x40). Eight words are
            // required because the line number and CRC words follow the four of the EAV.
            if (!Has(j + 4, 8) || !IsTrs(j + 4) || !(W(j + 7) & 0x40))
                return NURVO_OK;
            line = EavLine(j + 4);
            k = j + 12;
            continue;
        }
        // Bit 9 of an XYZ word is fixed at 1, so a zero here means this is no real timing
        // reference.
        if (!(W(j + 3) & 0x200))
            return NURVO_E_OUT_OF_SYNC;
        line++;
        k = j + 4;
    }
}

NURVO_RESULT CheckArea(const uint16_t* symbols, int n, int start, int minRoom)
{
    if (!symbols)
        return NURVO_E_INVALID_BUF;
    // Checked before the subtraction below, which therefore cannot go negative.
    if (start < 0 || start > n)
        return NURVO_E_INVALID_ARG;
    // The room behind the start, not the buffer, must hold a timing reference.
    if (n - start <= minRoom)
        return NURVO_E_INVALID_SIZE;
    return NURVO_OK;
}

} // namespace

NURVO_RESULT SdAncParser::Parse(const uint16_t* symbols, int n, int /*format*/, int space,
                                AncCacheToc& toc, int firstLine, int start)
{
    const NURVO_RESULT res = CheckArea(symbols, n, start, 4);
    if (res != NURVO_OK)
        return res;
    const StreamScan scan(symbols, n, 1, 0, n);
    // An end mark at the very start is an empty area, which succeeds without adding records.
    if (scan.IsEnd(start))
        return NURVO_OK;
    if (!scan.IsTrs(start))
        return NURVO_E_OUT_OF_SYNC;
    return scan.Run(start + 4, firstLine, true, space, AncCode::STREAM_SD, toc);
}

NURVO_RESULT HdAncParser::Parse(const uint16_t* symbols, int n, int format, int space,
                                AncCacheToc& toc, int firstLine, int start)
{
    // If chroma fails, luma is not scanned, and chroma records added so far stay in the table.
    const NURVO_RESULT res = Parse(symbols, n, format, space, toc, AncCode::STREAM_CHROMA, firstLine, start);
    if (res != NURVO_OK)
        return res;
    return Parse(symbols, n, format, space, toc, AncCode::STREAM_LUMA, firstLine, start);
}

NURVO_RESULT HdAncParser::Parse(const uint16_t* symbols, int n, int /*format*/, int space,
                                AncCacheToc& toc, int stream, int firstLine, int start)
{
    NURVO_RESULT res = CheckArea(symbols, n, start, 8);
    if (res != NURVO_OK)
        return res;
    if (stream != AncCode::STREAM_CHROMA && stream != AncCode::STREAM_LUMA)
        return NURVO_E_INVALID_STREAM;
    // Chroma takes the even symbols and luma the odd ones, so each stream has n / 2 words.
    const StreamScan scan(symbols, n, 2, stream == AncCode::STREAM_LUMA ? 1 : 0, n / 2);
    // start counts symbols while the scan counts words of one stream: symbol 4400 is word 2200.
    const int k0 = start / 2;
    if (scan.IsEnd(k0))
        return NURVO_OK;
    if (!scan.IsTrs(k0))
        return NURVO_E_OUT_OF_SYNC;
    // For HANC firstLine is ignored, as the opening EAV carries the number. The check for 8 words
    // must come before EavLine reads words 4 and 5.
    if (space == AncCode::SPACE_HANC)
    {
        if (!(scan.W(k0 + 3) & 0x40))
            return NURVO_E_OUT_OF_SYNC;
        if (!scan.Has(k0, 8))
            return NURVO_OK;
        return scan.Run(k0 + 8, scan.EavLine(k0), false, space, stream, toc);
    }
    if (!(scan.W(k0 + 3) & 0x200))
        return NURVO_E_OUT_OF_SYNC;
    return scan.Run(k0 + 4, firstLine, false, space, stream, toc);
}

// ptr must stand on the packet's ADF. count is the buffer's room in samples on input, not bytes,
// and the samples written on output; mask goes from channels wanted to channels delivered. Both
// are left unchanged on an error.
NURVO_RESULT SdAncParser::GetAudio(void* buffer, int& count, int& mask, int format,
                                   KySdiSymbolPtr16bBase<SdiSymbolPropSD> ptr)
{
    if (!buffer)
        return NURVO_E_INVALID_BUF;
    const int left = ptr.NumLeft();
    if (left < 6 || !Is000(ptr[0]) || !Is3FF(ptr[1]) || !Is3FF(ptr[2]))
        return NURVO_E_INTERNAL;
    const int dc = ptr[5] & 0xFF;
    const int bytes = format == 0 ? 2 : format == 1 ? 3 : 4;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    int written = 0;
    int delivered = 0;
    // Whole triplets inside the user words and the buffer only.
    for (int i = 0; 3 * i + 3 <= dc && 6 + 3 * i + 3 <= left; i++)
    {
        const unsigned w1 = ptr[6 + 3 * i], w2 = ptr[7 + 3 * i], w3 = ptr[8 + 3 * i];
        // A set validity bit marks the sample as invalid. It is left out rather than replaced by
        // silence, so later samples move up in the output.
        if (w3 & 0x20)
            continue;
        const int bit = 1 << ((w1 >> 1) & 3);
        if (!(mask & bit))
            continue;
        if (written >= count)
            return NURVO_E_BUF_TOO_SMALL;
        // The 20-bit sample fills the upper bits of a 24-bit value. Words 0x00A, 0x001 and 0x010
        // are channel index 1 with 0x10 + 0x400 + 0x800000 = 0x800410, which the 16-bit format
        // stores as 0x8004.
        const uint32_t v24 = ((w2 & 0x1FF) << 10) | (((w1 >> 3) & 0x3F) << 4) | ((w3 & 0x1F) << 19);
        AncCode::PutSample(out + written * bytes, v24, bytes);
        written++;
        delivered |= bit;
    }
    count = written;
    mask = delivered;
    return NURVO_OK;
}
