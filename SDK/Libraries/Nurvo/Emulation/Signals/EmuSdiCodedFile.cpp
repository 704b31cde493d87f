/*
 * Turns the bytes of a coded SDI file into a plain array of coded lines, then unpacks or checks
 * those lines link by link. The private Parse walks the frames, takes the geometry from the first,
 * holds the others to it, and strips header areas and line prefixes so that a line is found by
 * multiplication alone. UnpackLink and CheckLines rely on that layout and on a link frame that
 * Carries accepts. For 4K both must pick one link's words out of a shared active part, which
 * LinkActive does on unpacked words.
 */
#include "Signals/EmuSdiCodedFile.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {

uint32_t Get16(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0] | p[1] << 8);
}

// Needs n not negative and a positive: 20 bytes become 24 at alignment 8 and 64 at alignment 64.
int RoundUp(int64_t n, int a)
{
    return static_cast<int>((n + a - 1) / a * a);
}

// Bytes of n symbols packed 10 bits each.
int64_t PackedBytes(int64_t n)
{
    return (n * 10 + 7) / 8;
}

// A section of units x A bytes holds its symbols with less than A bytes of
// padding.
bool SectionFits(int64_t units, int symbols, int alignment)
{
    // For example, 100 symbols pack into 125 bytes. At alignment 64, two units (128 bytes) fit;
    // one is too short, and three (192) exceed the limit of 189.
    const int64_t bytes = units * alignment;
    const int64_t packed = PackedBytes(symbols);
    return symbols > 0 && bytes >= packed && bytes < packed + alignment;
}

} // namespace

bool EmuSdiCodedFile::Parse(const uint8_t* data, size_t size, int alignment, std::string& error)
{
    return Parse(data, size, alignment, error, nullptr);
}

bool EmuSdiCodedFile::Parse(std::vector<uint8_t>&& bytes, int alignment, std::string& error)
{
    std::vector<uint8_t> own;
    // The bytes move to a local first, because the private Parse resets the whole object, m_Lines
    // included. The caller's vector is left empty even when parsing fails.
    own.swap(bytes);
    if (!Parse(own.data(), own.size(), alignment, error, own.data()))
        return false;
    // Cuts off what remains behind the last moved line. This can only shrink the vector, since the
    // lines never take more room than the file did.
    own.resize(m_LinesAt + static_cast<size_t>(NumFrames()) * static_cast<size_t>(m_NumLines) * LineSize());
    m_Lines.swap(own);
    return true;
}

std::vector<uint8_t> EmuSdiCodedFile::Release()
{
    std::vector<uint8_t> bytes;
    // Swapped out before the reset, which would otherwise discard them. After a successful Parse
    // these are the rearranged lines, no longer the file's original layout.
    bytes.swap(m_Lines);
    *this = EmuSdiCodedFile();
    return bytes;
}

bool EmuSdiCodedFile::Parse(const uint8_t* data, size_t size, int alignment, std::string& error, uint8_t* inPlace)
{
    *this = EmuSdiCodedFile();
    if (alignment < 1 || alignment > 4096 || (alignment & (alignment - 1)) != 0)
    {
        error = "the stream alignment is a power of two from 1 to 4096 bytes";
        return false;
    }
    if (size > MaxBytes)
    {
        error = "the file is larger than 1 GiB";
        return false;
    }
    const int area = RoundUp(HeaderSize, alignment);
    size_t at = 0;
    int64_t txLine = 0;
    // In place the lines move down to the first header area's end: each
    // frame's lines end before the next frame's header.
    size_t to = static_cast<size_t>(area);
    if (inPlace != nullptr)
        m_LinesAt = to;
    else
        m_Lines.reserve(size);
    while (at < size)
    {
        const std::string where = "frame " + std::to_string(m_FrameNumbers.size()) + ": ";
        // The area is at least HeaderSize bytes, so this check also covers the field reads below,
        // made before the marker is judged.
        if (size - at < static_cast<size_t>(area))
        {
            error = where + "the file ends within a frame header";
            return false;
        }
        const uint8_t* h = data + at;
        const uint32_t marker = Get16(h) | Get16(h + 2) << 16;
        const int format = h[4] >> 4;
        const int lines = static_cast<int>(Get16(h + 10));
        const int hancUnits = static_cast<int>(Get16(h + 12));
        const int hancSymbols = static_cast<int>(Get16(h + 14));
        const int videoUnits = static_cast<int>(Get16(h + 16));
        const int videoSymbols = static_cast<int>(Get16(h + 18));
        if (marker != SyncMarker)
        {
            error = where + "no frame header (sync marker)";
            return false;
        }
        // No frame number yet means this is the first frame; its geometry becomes the reference,
        // and later frames must match it exactly because FrameLines uses one size for all.
        if (m_FrameNumbers.empty())
        {
            if (format > 1 || lines < 1 || !SectionFits(hancUnits, hancSymbols, alignment) ||
                !SectionFits(videoUnits, videoSymbols, alignment))
            {
                error = where + "a coded line format, line count or section size no card writes at this alignment";
                return false;
            }
            m_Alignment = alignment;
            m_CodedLineFormat = format;
            m_NumLines = lines;
            m_HancSymbols = hancSymbols;
            m_HancBytes = hancUnits * alignment;
            m_VideoSymbols = videoSymbols;
            m_VideoBytes = videoUnits * alignment;
            // LineSize() and Is4k() read the members set just above, so this comes last. A 4K
            // prefix takes 4 bytes at alignment 1 and 64 at alignment 64.
            txLine = (Is4k() ? RoundUp(4, alignment) : 0) + LineSize();
        }
        else if (format != m_CodedLineFormat || lines != m_NumLines || hancSymbols != m_HancSymbols ||
                 hancUnits * alignment != m_HancBytes || videoSymbols != m_VideoSymbols ||
                 videoUnits * alignment != m_VideoBytes)
        {
            error = where + "another geometry than the first frame's";
            return false;
        }
        // Kept in 64 bits: the 16-bit header fields allow up to 65535 lines, whose total can
        // exceed an int.
        const int64_t frameBytes = area + txLine * lines;
        if (static_cast<int64_t>(size - at) < frameBytes)
        {
            error = where + "the file ends within the frame's lines";
            return false;
        }
        // Added only once the frame is known to be complete, as NumFrames() counts these entries.
        m_FrameNumbers.push_back(static_cast<uint16_t>(Get16(h + 8)));
        const uint8_t* line = h + area;
        const size_t rxLine = static_cast<size_t>(LineSize());
        for (int i = 0; i < lines; ++i, line += txLine)
        {
            const uint8_t* from = line + (txLine - static_cast<int64_t>(rxLine));
            if (inPlace == nullptr)
                m_Lines.insert(m_Lines.end(), from, line + txLine);
            else
            {
                // Without prefixes the first frame's lines already lie in place. At alignment 64
                // the second frame's then move down 64 bytes and the third's 128, less than a
                // usual line, so source and target can overlap and memmove is needed.
                if (inPlace + to != from)
                    std::memmove(inPlace + to, from, rxLine);
                to += rxLine;
            }
        }
        at += static_cast<size_t>(frameBytes);
    }
    if (m_FrameNumbers.empty())
    {
        error = "the file holds no frame";
        return false;
    }
    return true;
}

bool EmuSdiCodedFile::Carries(const MxFramePropsSdi& link) const
{
    // A 4K frame spreads each link line over two coded lines, so links of 1125 lines need 2250
    // here. The HANC count is per section and runs from the EAV through the SAV.
    const int sections = NumSections();
    return link.IsValid() && m_NumLines == sections * link.NumLines() &&
           m_HancSymbols == link.LineNumSymbolsHanc(true) && m_VideoSymbols == sections * link.LineNumSymbolsVideo();
}

void EmuSdiCodedFile::LinkActive(const uint16_t* active, int section, bool videoLine, uint16_t* out) const
{
    const int sections = NumSections();
    const int half = m_VideoSymbols / sections;
    // On video lines section 1 takes words 4-7, 12-15 and so on; on other lines it takes the
    // second half in one piece. A single section copies everything.
    if (sections == 2 && videoLine)
    {
        // Pair p of the link is pair 2p + section of the line.
        for (int p = 0; p < half / 4; ++p)
            std::memcpy(out + 4 * p, active + 4 * (2 * p + section), 4 * sizeof(uint16_t));
    }
    else
        std::memcpy(out, active + section * half, sizeof(uint16_t) * static_cast<size_t>(half));
}

void EmuSdiCodedFile::UnpackLink(int frame, int link, EmuSdiFrame& sdi) const
{
    // The frame must be in range, and link must be 0 unless the file is 4K.
    const int sections = NumSections();
    const int section = link % 2;
    std::vector<uint16_t> active(static_cast<size_t>(m_VideoSymbols));
    const MxFramePropsSdi& props = sdi.Props();
    for (int k = 1; k <= props.NumLines(); ++k)
    {
        const int coded = sections == 2 ? 2 * (k - 1) + link / 2 : k - 1;
        if (coded >= m_NumLines)
            break;
        const uint8_t* line = FrameLines(frame) + static_cast<size_t>(coded) * static_cast<size_t>(LineSize());
        uint16_t* words = sdi.Line(k);
        EmuSdiFrame::Unpack(line + section * m_HancBytes, m_HancSymbols, 64, words);
        EmuSdiFrame::Unpack(line + sections * m_HancBytes, m_VideoSymbols, 64, active.data());
        LinkActive(active.data(), section, props.IsVideoLine(k), words + m_HancSymbols);
    }
}

EmuSdiFrame::LineErrors EmuSdiCodedFile::CheckLines(int frame, const MxFramePropsSdi& link) const
{
    return CheckLines(frame, EmuSdiPackedLineCheck(link));
}

EmuSdiFrame::LineErrors EmuSdiCodedFile::CheckLines(int frame, const EmuSdiPackedLineCheck& check, int first,
                                                    int end) const
{
    EmuSdiFrame::LineErrors errors;
    const MxFramePropsSdi& link = check.Link();
    // A frame out of range or a link frame that does not match gives the same result as a frame
    // without errors, so callers ask Carries first.
    if (frame < 0 || frame >= NumFrames() || !Carries(link))
        return errors;
    first = std::max(first, 0);
    // Coded lines are checked independently, so the counts of adjoining ranges add up to those of
    // the whole frame.
    end = end < 0 ? m_NumLines : std::min(end, m_NumLines);
    const int sections = NumSections();
    if (check.Handles())
    {
        // HD: the CRCs from the packed active words (4K video lines: the
        // link's groups alternate with the other link's).
        const int half = m_VideoSymbols / sections;
        for (int coded = first; coded < end; ++coded)
        {
            const uint8_t* line = FrameLines(frame) + static_cast<size_t>(coded) * static_cast<size_t>(LineSize());
            const int k = coded / sections + 1;
            const bool pairs = sections == 2 && link.IsVideoLine(k);
            for (int section = 0; section < sections; ++section)
            {
                // Four words take five bytes. On 4K video lines section 1 therefore starts 5 bytes
                // in and steps by 10; on other lines it starts after the first half, 4800 bytes in
                // for a half of 3840 words.
                const uint8_t* active = line + sections * m_HancBytes +
                                        (pairs ? 5 * section : static_cast<ptrdiff_t>(section) * half / 4 * 5);
                const EmuSdiFrame::LineErrors found =
                    check.Check(k, line + section * m_HancBytes, active, pairs ? 10 : 5);
                errors.m_TimingRefs += found.m_TimingRefs;
                errors.m_LineNumbers += found.m_LineNumbers;
                errors.m_Crcs += found.m_Crcs;
            }
        }
        return errors;
    }
    // A coded line at a time, each of its sections a line of its link: the
    // timing references (EAV, and SAV from the group of four holding it)
    // and the active words the CRCs cover; the HANC words between are not
    // read.
    const int eav = link.m_NumSymbolsEav;
    // Unpacking must start on a byte boundary, which every fourth symbol has. If the SAV began at
    // symbol 286, reading would start at 284, byte 355.
    const int savGroup = (eav + link.m_NumSymbolsHanc) / 4 * 4;
    std::vector<uint16_t> words(static_cast<size_t>(link.LineNumSymbols()));
    std::vector<uint16_t> active(static_cast<size_t>(m_VideoSymbols));
    for (int coded = first; coded < end; ++coded)
    {
        const uint8_t* line = FrameLines(frame) + static_cast<size_t>(coded) * static_cast<size_t>(LineSize());
        const int k = coded / sections + 1;
        // A single section unpacks straight into its place in the line; two sections need the
        // detour through active to be separated.
        uint16_t* video = sections == 1 ? words.data() + m_HancSymbols : active.data();
        EmuSdiFrame::Unpack10(line + sections * m_HancBytes, m_VideoSymbols, video);
        for (int section = 0; section < sections; ++section)
        {
            const uint8_t* hanc = line + section * m_HancBytes;
            // The buffer is reused, so the HANC words between EAV and SAV may be left over from
            // another line; CheckLine does not look at them.
            EmuSdiFrame::Unpack10(hanc, eav, words.data());
            EmuSdiFrame::Unpack10(hanc + savGroup / 4 * 5, m_HancSymbols - savGroup, words.data() + savGroup);
            if (sections == 2)
                LinkActive(active.data(), section, link.IsVideoLine(k), words.data() + m_HancSymbols);
            const EmuSdiFrame::LineErrors found = EmuSdiFrame::CheckLine(link, k, words.data());
            errors.m_TimingRefs += found.m_TimingRefs;
            errors.m_LineNumbers += found.m_LineNumbers;
            errors.m_Crcs += found.m_Crcs;
        }
    }
    return errors;
}
