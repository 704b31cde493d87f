/*
 * Checks, parses, builds and repacks SD-SDI frames held in caller memory. ParseFrame stores the
 * frame pointer, flags and options, then walks each line's timing references and fills a table of
 * active-video lines and ancillary packets. The getters need that parsed frame and read the
 * caller's memory again through the table, so the frame must stay alive and unchanged until the
 * next parse. The sync check, the black-frame builder and the conversions use no parsed state and
 * take their format from the flags passed in.
 */
#include "Matrix/KySdiUtility.h"
#include "Matrix/KySdiCompress.h"
#include "Matrix/SdiFrameProps.h"

#include <cstring>
#include <vector>

using namespace SdSdi;

KySdiUtility::KySdiUtility(bool withoutCodec)
{
    if (!withoutCodec)
    {
        m_pCompress.reset(new KySdiCompress());
        m_pDecompress.reset(new KySdiDecompress());
    }
}

// Defined here because the unique_ptr members need the complete codec types to delete them, and
// the header only forward-declares those.
KySdiUtility::~KySdiUtility() {}

bool KySdiUtility::CheckPreamble(const KySdiSymbolPtr& ptr, int flags, unsigned& xyz)
{
    if (!ptr.Holds(0, TrsSymbols))
        return false;
    // Symbols are compared on a 10-bit scale, so an 8-bit 0xFF reads as 0x3FC (255 * 4).
    const unsigned ones = SymbolBits(flags) == 8 ? 0x3FC : 0x3FF;
    if (ptr.Get16bSymbol(0) != ones || ptr.Get16bSymbol(1) != 0 || ptr.Get16bSymbol(2) != 0)
        return false;
    xyz = ptr.Get16bSymbol(3);
    return true;
}

NURVO_RESULT KySdiUtility::CheckFrameSync(const unsigned int* frame, int size, int flags) const
{
    if (frame == nullptr)
        return NURVO_E_INVALID_BUF;
    // Without a line count the frame size (-1) would pass any size test.
    if (!HasLineCount(flags))
        return NURVO_E_UNSUP_FORMAT;
    // A larger buffer is accepted here, while ParseFrame wants the exact size.
    if (size < FrameSizeBytes(flags))
        return NURVO_E_INVALID_SIZE;
    KySdiSymbolPtr ptr(const_cast<unsigned int*>(frame), static_cast<int>(FrameSymbols(flags)), SymbolBits(flags));
    unsigned xyz = 0;
    // An active-only frame has no EAV to look at, so a timing reference at its first symbol is
    // enough and the XYZ bits are not tested.
    if ((flags & ActiveVideo) != 0 && (flags & FullFrame) == 0)
        return CheckPreamble(ptr, flags, xyz) ? NURVO_OK : NURVO_E_OUT_OF_SYNC;
    const Geometry& g = GeometryOf(flags);
    // Index of the last line's first symbol: with 525 lines of 1716 symbols, 1716 * 524 = 899184.
    const int last = g.m_LineSymbols * (g.m_Lines - 1);
    // EAV and blanking SAV of field 1 on line 1, of field 2 on the last line.
    const struct
    {
        int m_Symbol;
        unsigned m_Mask;
        unsigned m_Value;
    } checks[] = {
        {0, 0x140, 0x040},
        {g.m_Sav, 0x1C0, 0x080},
        {last, 0x140, 0x140},
        {last + g.m_Sav, 0x1C0, 0x180},
    };
    for (const auto& c : checks)
    {
        ptr.SetIndex(c.m_Symbol);
        if (!CheckPreamble(ptr, flags, xyz) || (xyz & c.m_Mask) != c.m_Value)
            return NURVO_E_OUT_OF_SYNC;
    }
    return NURVO_OK;
}

// Keeps the table's memory for the next parse. The null frame pointer is what makes the getters
// answer NURVO_E_NO_FRAME.
void KySdiUtility::Forget()
{
    m_pFrame = nullptr;
    m_FrameSize = 0;
    m_Flags = 0;
    m_Options = 0;
    m_NumEntries = 0;
}

KySdiSymbolPtr KySdiUtility::FramePtr() const
{
    return KySdiSymbolPtr(const_cast<unsigned int*>(m_pFrame), static_cast<int>(FrameSymbols(m_Flags)),
                          SymbolBits(m_Flags));
}

NURVO_RESULT KySdiUtility::ParseFrame(const unsigned int* frame, int size, int flags, int options,
                                      KySdiTocEntry*& toc, int& numEntries)
{
    // Runs before any check, so a rejected call also drops the previous frame instead of leaving
    // its entries readable.
    Forget();
    if (frame == nullptr)
        return NURVO_E_INVALID_BUF;
    if ((flags & (Bits8 | Bits10)) == 0 || (flags & FullFrame) == 0 || (flags & Compressed) != 0 ||
        SymbolBits(flags) == 16)
        return NURVO_E_UNSUP_FORMAT;
    // Packets are recognised only in 10-bit symbols, so an 8-bit frame can be asked for active
    // video and nothing else.
    if (SymbolBits(flags) == 8 && options != 1)
        return NURVO_E_NOT_SUPPORTED;
    if (size != FrameSizeBytes(flags))
        return NURVO_E_INVALID_SIZE;
    m_pFrame = frame;
    m_FrameSize = size;
    m_Flags = flags;
    m_Options = options;
    // The members must be set first, because the walk reads them. They stay set when it fails, and
    // the entries found so far are handed out together with the error.
    const NURVO_RESULT result = CreateTableOfContents();
    toc = m_pToc.get();
    numEntries = m_NumEntries;
    return result;
}

NURVO_RESULT KySdiUtility::GetTableOfContents(KySdiTocEntry*& toc, int& numEntries)
{
    if (m_pFrame == nullptr)
        return NURVO_E_NO_FRAME;
    // The caller gets the utility's own table, which the next ParseFrame overwrites.
    toc = m_pToc.get();
    numEntries = m_NumEntries;
    return NURVO_OK;
}

void KySdiUtility::Append(const KySdiTocEntry& entry)
{
    // A full table drops further entries.
    if (m_NumEntries < m_TocCapacity)
        m_pToc[m_NumEntries++] = entry;
}

bool KySdiUtility::CreateAncDataTocEntry(KySdiSymbolPtr& ptr, int type, int areaEnd, KySdiTocEntry& entry) const
{
    if (ptr.BitsPerSymbol() == 8)
        return false;
    // The flag, DID, SDID and data count inside the area, then every word up
    // to the checksum.
    const int at = ptr.Index();
    // Six words cover the three flag words, DID, SDID and data count; they must be present before
    // the count can be read.
    if (at + 6 > areaEnd || !ptr.Holds(0, 6))
        return false;
    if (ptr.Get16bSymbol(0) != 0 || ptr.Get16bSymbol(1) != 0x3FF || ptr.Get16bSymbol(2) != 0x3FF)
        return false;
    // The low 8 bits hold the count and the two above them are dropped, so a packet has at most
    // 255 user words.
    const int dataCount = ptr.Get16bSymbol(5) & 0xFF;
    // Seven is the six header words plus the checksum. A packet at 10 with 5 user words ends at
    // 22, so areaEnd must be at least 22.
    if (at + 7 + dataCount > areaEnd)
        return false;
    const Geometry& g = GeometryOf(m_Flags);
    entry.m_EntryType = type;
    entry.m_Line = m_Line;
    entry.m_Field = m_Field;
    entry.m_StartSymbol = at - (m_Line - 1) * g.m_LineSymbols;
    // The DID keeps all its bits, unlike the SDID, and GetAudio compares this full word.
    entry.m_Did = ptr.Get16bSymbol(3);
    entry.m_Sdid = ptr.Get16bSymbol(4) & 0xFF;
    entry.m_DataCount = dataCount;
    // A DID whose low byte is 0x80 or more marks a type 1 packet, which carries a block number
    // where type 2 has the SDID.
    entry.m_PacketType = (entry.m_Did & 0xFF) >= 0x80 ? 1 : 2;
    // Counts DID, SDID, data count, user words and checksum, but not the three flag words;
    // GetAncillaryData skips those to match.
    entry.m_SymbolCount = dataCount + 4;
    ptr.Advance(7 + dataCount);
    return true;
}

void KySdiUtility::CollectPackets(KySdiSymbolPtr& ptr, int type, int areaEnd)
{
    KySdiTocEntry entry;
    // Packets must follow each other from the start of the area: the first position without a
    // complete packet ends the search, even if another comes later.
    while (CreateAncDataTocEntry(ptr, type, areaEnd, entry))
        Append(entry);
}

NURVO_RESULT KySdiUtility::CreateTableOfContents()
{
    // Allocated at the first parse and reused by later ones.
    if (!m_pToc)
        m_pToc.reset(new KySdiTocEntry[TocCapacity]);
    m_NumEntries = 0;
    const Geometry& g = GeometryOf(m_Flags);
    KySdiSymbolPtr ptr = FramePtr();
    for (int line = 1; line <= g.m_Lines; line++)
    {
        m_Line = line;
        const int base = (line - 1) * g.m_LineSymbols;
        unsigned xyz = 0;
        ptr.SetIndex(base);
        // Each line must open with an EAV, so the 0x040 bit has to be set.
        if (!CheckPreamble(ptr, m_Flags, xyz) || (xyz & 0x040) == 0)
            return NURVO_E_OUT_OF_SYNC;
        // The field comes from the EAV; the SAV of the same line must agree with it below.
        m_Field = ((xyz >> 8) & 1) + 1;
        if ((m_Options & 0x02) != 0)
        {
            ptr.SetIndex(base + TrsSymbols);
            // Entry type 2 is the area between the EAV and the SAV.
            CollectPackets(ptr, 2, base + g.m_Sav);
        }
        ptr.SetIndex(base + g.m_Sav);
        if (!CheckPreamble(ptr, m_Flags, xyz))
            return NURVO_E_OUT_OF_SYNC;
        const unsigned fvh = xyz & 0x1C0;
        // A blanking SAV of this field: 0x080 for field 1, 0x180 for field 2. The rest of such a
        // line is searched for packets of entry type 3 and gets no active-video entry.
        if (fvh == (m_Field == 1 ? 0x080u : 0x180u))
        {
            if ((m_Options & 0x02) != 0)
            {
                ptr.SetIndex(base + g.m_Sav + TrsSymbols);
                CollectPackets(ptr, 3, base + g.m_LineSymbols);
            }
            continue;
        }
        // What remains must be an active SAV of the same field; a set 0x040 bit or the other
        // field's bit ends the parse here.
        if (fvh != (m_Field == 1 ? 0x000u : 0x100u))
            return NURVO_E_OUT_OF_SYNC;
        if ((m_Options & 0x01) != 0)
        {
            KySdiTocEntry entry;
            entry.m_EntryType = 1;
            entry.m_Line = line;
            entry.m_Field = m_Field;
            entry.m_StartSymbol = g.m_Sav + TrsSymbols;
            entry.m_SymbolCount = ActiveSymbols;
            Append(entry);
        }
    }
    return NURVO_OK;
}

bool KySdiUtility::InFrame(const KySdiTocEntry& entry, int first, int count) const
{
    const Geometry& g = GeometryOf(m_Flags);
    // The sum is taken in 64 bits so that large values in a caller's entry cannot wrap and pass
    // the test.
    return entry.m_Line >= 1 && entry.m_Line <= g.m_Lines && first >= 0 && count >= 0 &&
           static_cast<int64_t>(first) + count <= g.m_LineSymbols;
}

// Reads one line through its entry. The entry may come from the caller, so its type and range are
// checked before the frame is touched.
NURVO_RESULT KySdiUtility::GetActiveVideo(const KySdiTocEntry& entry, unsigned short* buffer, int& size)
{
    if (m_pFrame == nullptr)
        return NURVO_E_NO_FRAME;
    if (buffer == nullptr)
        return NURVO_E_INVALID_BUF;
    if (entry.m_EntryType != 1)
        return NURVO_E_INVALID_TYPE;
    // Two symbols make one word, so an entry of 1440 symbols needs room for 720 words.
    const int words = entry.m_SymbolCount / 2;
    if (size < words)
        return NURVO_E_INVALID_SIZE;
    if (!InFrame(entry, entry.m_StartSymbol, entry.m_SymbolCount))
        return NURVO_E_INVALID_ARG;
    KySdiSymbolPtr ptr = FramePtr();
    ptr.SetIndex((entry.m_Line - 1) * GeometryOf(m_Flags).m_LineSymbols + entry.m_StartSymbol);
    for (int w = 0; w < words; w++)
        buffer[w] = static_cast<unsigned short>(ptr.Get16bSymbol(2 * w) >> 2 | (ptr.Get16bSymbol(2 * w + 1) >> 2) << 8);
    size = words;
    return NURVO_OK;
}

// Collects the lines of one field in table order by calling the single-entry overload for each. A
// stride of -1 packs the lines; otherwise the stride is the distance in words between line starts.
NURVO_RESULT KySdiUtility::GetActiveVideo(unsigned short* buffer, int& size, int field, int stride)
{
    if (m_pFrame == nullptr)
        return NURVO_E_NO_FRAME;
    if ((m_Options & 0x01) == 0 || m_NumEntries == 0)
        return NURVO_E_NO_SUCH_DATA;
    if (buffer == nullptr)
        return NURVO_E_INVALID_BUF;
    if (stride < -1)
        return NURVO_E_INVALID_ARG;
    // Words of the buffer left from the next line on; below 0 once the
    // strides have run past its end.
    int64_t left = size;
    int64_t offset = 0;
    for (int i = 0; i < m_NumEntries; i++)
    {
        const KySdiTocEntry& entry = m_pToc[i];
        if (entry.m_EntryType != 1 || entry.m_Field != field)
            continue;
        int words = left < 0 ? 0 : static_cast<int>(left);
        // Once the strides have passed the end, the capacity is 0 and the buffer start is passed,
        // so no pointer outside the buffer is formed and the call fails on its size check.
        const NURVO_RESULT result = GetActiveVideo(entry, buffer + (left < 0 ? 0 : offset), words);
        if (result != NURVO_OK)
            return result;
        const int64_t step = stride == -1 ? words : stride;
        offset += step;
        left -= step;
    }
    // The stride after the last line counts too: two lines of 720 words at stride 1024 need 2048
    // words, and with 1744 left ends at -304.
    if (left < 0)
        return NURVO_E_INVALID_BUF;
    // Equals the sum of all steps; a field without entries gives 0 and NURVO_OK.
    size = static_cast<int>(size - left);
    return NURVO_OK;
}

NURVO_RESULT KySdiUtility::GetAncillaryData(const KySdiTocEntry& entry, unsigned short* buffer, int& size)
{
    if (m_pFrame == nullptr)
        return NURVO_E_NO_FRAME;
    if (buffer == nullptr)
        return NURVO_E_INVALID_BUF;
    if (SymbolBits(m_Flags) == 8)
        return NURVO_E_UNSUP_FORMAT;
    if (entry.m_EntryType != 2 && entry.m_EntryType != 3)
        return NURVO_E_INVALID_TYPE;
    if (size < entry.m_SymbolCount)
        return NURVO_E_INVALID_SIZE;
    // Steps over the three flag words, so the output starts with the DID and ends with the
    // checksum.
    const int first = entry.m_StartSymbol + 3;
    if (!InFrame(entry, first, entry.m_SymbolCount))
        return NURVO_E_INVALID_ARG;
    KySdiSymbolPtr ptr = FramePtr();
    ptr.SetIndex((entry.m_Line - 1) * GeometryOf(m_Flags).m_LineSymbols + first);
    for (int i = 0; i < entry.m_SymbolCount; i++)
        buffer[i] = ptr.Get16bSymbol(i);
    size = entry.m_SymbolCount;
    return NURVO_OK;
}

// Gathers 16-bit samples from packets with the given DID word, in table order. channelMask selects
// channels 0 to 3 by bit on input and returns those stored; size is the capacity in samples, then
// the number written.
NURVO_RESULT KySdiUtility::GetAudio(int didWord, int& channelMask, short* buffer, int& size)
{
    if (m_pFrame == nullptr)
        return NURVO_E_NO_FRAME;
    if ((m_Options & 0x06) == 0 || m_NumEntries == 0)
        return NURVO_E_NO_SUCH_DATA;
    if (buffer == nullptr)
        return NURVO_E_INVALID_BUF;
    if (SymbolBits(m_Flags) == 8)
        return NURVO_E_UNSUP_FORMAT;
    const int lineSymbols = GeometryOf(m_Flags).m_LineSymbols;
    KySdiSymbolPtr ptr = FramePtr();
    int stored = 0;
    int found = 0;
    NURVO_RESULT result = NURVO_OK;
    for (int i = 0; i < m_NumEntries && result == NURVO_OK; i++)
    {
        const KySdiTocEntry& entry = m_pToc[i];
        if ((entry.m_EntryType != 2 && entry.m_EntryType != 3) || entry.m_Did != didWord)
            continue;
        // Whole samples of three words inside the packet's user words.
        const int first = entry.m_StartSymbol + 6;
        const int samples = entry.m_DataCount / 3;
        // The table is handed out writable, so its entries are checked again; one that leaves its
        // line is skipped without an error.
        if (!InFrame(entry, first, samples * 3))
            continue;
        ptr.SetIndex((entry.m_Line - 1) * lineSymbols + first);
        for (int s = 0; s < samples; s++, ptr.Advance(3))
        {
            const unsigned x = ptr.Get16bSymbol(0), x1 = ptr.Get16bSymbol(1), x2 = ptr.Get16bSymbol(2);
            // A set validity bit marks the sample as unusable, so it is left out and the later
            // ones move up.
            if ((x2 & 0x20) != 0)
                continue;
            const int channel = (x >> 1) & 3;
            if ((channelMask & (1 << channel)) == 0)
                continue;
            if (stored >= size)
            {
                result = NURVO_E_BUF_TOO_SMALL;
                break;
            }
            // Keeps the upper 16 of the sample's 20 bits: 2 from the first word, 9 from the second
            // and 5 from the third. With all of them set, 0x3, 0x7FC and 0xF800 combine to 0xFFFF,
            // which is -1.
            buffer[stored++] = static_cast<short>(((x >> 7) & 0x3) | (x1 & 0x1FF) << 2 | (x2 & 0x1F) << 11);
            found |= 1 << channel;
        }
    }
    // Also set when the buffer ran full, so the samples stored until then can be used.
    channelMask = found;
    size = stored;
    return result;
}

NURVO_RESULT KySdiUtility::CreateBlackFrame(unsigned int* frame, int& size, int flags)
{
    if (frame == nullptr)
        return NURVO_E_INVALID_BUF;
    if (size < FrameSizeBytes(flags))
        return NURVO_E_BUF_TOO_SMALL;
    const bool activeOnly = (flags & ActiveVideo) != 0 && (flags & FullFrame) == 0;
    if (!HasLineCount(flags) || (flags & Compressed) != 0 || activeOnly || SymbolBits(flags) == 16)
        return NURVO_E_UNSUP_FORMAT;
    // Clears the whole capacity given, so bytes after the frame are zero as well.
    std::memset(frame, 0, static_cast<size_t>(size));
    const Geometry& g = GeometryOf(flags);
    SdiFrameProps props;
    props.Init(VideoStandard(g), 1);
    const int bits = SymbolBits(flags);
    // Each line fills whole bytes: 1716 symbols of 10 bits take 2145.
    const int lineBytes = g.m_LineSymbols * bits / 8;
    std::vector<uint16_t> symbols(static_cast<size_t>(g.m_LineSymbols));
    // One line serves as the template for all: even symbols are chroma, odd ones luma. The loop
    // below rewrites just the two timing references.
    for (int s = TrsSymbols; s < g.m_LineSymbols; s++)
        symbols[s] = (s % 2) == 0 ? 512 : 64;
    uint8_t* out = reinterpret_cast<uint8_t*>(frame);
    for (int line = 1; line <= g.m_Lines; line++, out += lineBytes)
    {
        for (int at : {0, g.m_Sav})
        {
            symbols[at] = 0x3FF;
            symbols[at + 1] = 0;
            symbols[at + 2] = 0;
            symbols[at + 3] = props.ComputeStatusWord(line, at == 0);
        }
        if (bits == 8)
            for (int s = 0; s < g.m_LineSymbols; s++)
                out[s] = static_cast<uint8_t>(symbols[s] >> 2);
        else
            Pack10(symbols.data(), g.m_LineSymbols, out);
    }
    size = g.m_Lines * lineBytes;
    return NURVO_OK;
}

namespace {

// The symbols of a conversion's frame when its input holds them (inBits a
// symbol; every frame has a multiple of four symbols).
NURVO_RESULT ConversionSymbols(const void* frame, const void* out, int size, int flags, int inBits,
                               int64_t& symbols)
{
    if (frame == nullptr || out == nullptr)
        return NURVO_E_INVALID_BUF;
    if (!HasLineCount(flags))
        return NURVO_E_UNSUP_FORMAT;
    symbols = FrameSymbols(flags);
    return size < symbols * inBits / 8 ? NURVO_E_INVALID_SIZE : NURVO_OK;
}

} // namespace

NURVO_RESULT KySdiUtility::ConvertSdi10ToUInt16(const unsigned int* frame, int size, int flags, unsigned short* out,
                                                int& outBytes)
{
    int64_t symbols = 0;
    const NURVO_RESULT result = ConversionSymbols(frame, out, size, flags, 10, symbols);
    if (result != NURVO_OK)
        return result;
    Unpack10(reinterpret_cast<const uint8_t*>(frame), symbols, out);
    outBytes = static_cast<int>(symbols * 2);
    return NURVO_OK;
}

NURVO_RESULT KySdiUtility::ConvertSdiUInt16To10(const unsigned short* frame, int size, int flags, unsigned int* out,
                                                int& outBytes)
{
    int64_t symbols = 0;
    const NURVO_RESULT result = ConversionSymbols(frame, out, size, flags, 16, symbols);
    if (result != NURVO_OK)
        return result;
    const int64_t bytes = symbols * 10 / 8;
    uint8_t* o = reinterpret_cast<uint8_t*>(out);
    Pack10(frame, symbols, o);
    // The last word's bits after the frame are zero.
    std::memset(o + bytes, 0, static_cast<size_t>((bytes + 3) / 4 * 4 - bytes));
    outBytes = static_cast<int>(bytes);
    return NURVO_OK;
}

NURVO_RESULT KySdiUtility::ConvertTwo10bTo16b(const unsigned int* symbols, int count, unsigned short* out, int& size)
{
    if (symbols == nullptr || out == nullptr)
        return NURVO_E_INVALID_BUF;
    // 16 symbols of 10 bits are 20 bytes, exactly five 32-bit words, so the input always ends on a
    // word boundary.
    if (count < 0 || count % 16 != 0 || size < count / 2)
        return NURVO_E_INVALID_SIZE;
    const uint8_t* in = reinterpret_cast<const uint8_t*>(symbols);
    uint16_t group[4];
    // Four symbols take five input bytes and give two output words.
    for (int i = 0; i < count; i += 4, in += 5)
    {
        Unpack10(in, 4, group);
        out[i / 2] = static_cast<unsigned short>(group[0] >> 2 | (group[1] >> 2) << 8);
        out[i / 2 + 1] = static_cast<unsigned short>(group[2] >> 2 | (group[3] >> 2) << 8);
    }
    size = count / 2;
    return NURVO_OK;
}
