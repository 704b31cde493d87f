/*
 * Builds coded SDI frames from 4:2:2 10-bit pictures and ancillary packets, writes them to files,
 * and gets pictures and packets back out. For writing, LinkFrames makes one SDI frame a link (four
 * for 4K, else one), and SdiCodedFrame packs their lines behind a frame header. For reading,
 * SdiCodedFileReader steps through a file frame by frame, while SdiCodedPicture and
 * SdiCodedPackets unpack the links of a given frame. Both directions share LinkRow and ToPicture,
 * so a change to either moves pixels in writing and reading alike.
 */
#include "SdiCodedFiles.h"

#include "MatrixMemoryless/MxChannelMemless.h"
#include "MatrixMemoryless/MxCodedFramePropsSdi.h"

#include <algorithm>
#include <cstring>

namespace {

enum class Division
{
    Single,
    TwoSample,
    Square,
};

Division DivisionOf(const MxVidStdPropsSdi& props)
{
    if (!props.Is4k())
        return Division::Single;
    return props.Is4k_SquareDivision() ? Division::Square : Division::TwoSample;
}

int NumLinks(const MxVidStdPropsSdi& props)
{
    return props.Is4k() ? 4 : 1;
}

// The row of a link's picture that an SDI line carries; -1 for a line
// without video.
int LinkRow(const MxFramePropsSdi& frame, int line)
{
    if (!frame.IsVideoLine(line))
        return -1;
    const int field = frame.Line2Field(line);
    const int row = line - frame.FieldVideoStartLine(field);
    if (!frame.IsInterlaced())
        return row;
    // Field 1 fills the even rows and field 2 the odd ones: the third video line of field 2 has
    // row 2 and gives 2 * 2 + 1 = 5.
    return field == 1 ? 2 * row : 2 * row + 1;
}

// Where pixel pair p of row j of link l's picture (pairs x rows of
// each link) lies in the whole picture: pair q of row y.
void ToPicture(Division division, int link, int p, int j, int pairs, int rows, int& q, int& y)
{
    switch (division)
    {
    case Division::Single:
        q = p;
        y = j;
        return;
    case Division::TwoSample:
        // Links 0 and 1 share the even rows and links 2 and 3 the odd ones, taking turns at the
        // pixel pairs: p = 5, j = 10 of link 3 gives pair 11 of row 21.
        q = 2 * p + (link % 2);
        y = 2 * j + link / 2;
        return;
    case Division::Square:
        // Each link holds one quadrant: with 960 pairs and 1080 rows, p = 5, j = 10 of link 3
        // gives pair 965 of row 1090.
        q = p + (link % 2) * pairs;
        y = j + (link / 2) * rows;
        return;
    }
}

int RoundUp(int n, int a)
{
    return (n + a - 1) / a * a;
}

// Packs n 10-bit symbols into bytes of the section, zeros after them.
void PackSection(const uint16_t* symbols, int n, uint8_t* out, int bytes)
{
    std::vector<uint8_t> packed(static_cast<size_t>(EmuSdiFrame::LineBytes(n, 64)));
    EmuSdiFrame::Pack(symbols, n, 64, packed.data());
    const size_t used = std::min(packed.size(), static_cast<size_t>(bytes));
    std::memcpy(out, packed.data(), used);
    std::memset(out + used, 0, static_cast<size_t>(bytes) - used);
}

// Area of a packet: start word and words of one line.
void AreaOf(const EmuSdiFrame& sdi, bool hanc, int& start, int& count)
{
    const MxFramePropsSdi& props = sdi.Props();
    start = hanc ? sdi.HancStart() : sdi.ActiveStart();
    count = hanc ? props.m_NumSymbolsHanc : props.m_NumSymbolsVideo;
}

// In HD two streams alternate word by word, and m_Position counts within one of them: position 10
// of stream 1 starts at word 2 * 10 + 1 = 21 and goes on at 23. The user words are written as
// given, so the caller supplies all ten bits. The count word keeps eight bits, so a packet may
// hold at most 255 user words. Words beyond the area are dropped.
void PutPacket(EmuSdiFrame& sdi, const SdiAncPacket& packet)
{
    int start = 0, count = 0;
    AreaOf(sdi, packet.m_Hanc, start, count);
    const int step = sdi.IsHd() ? 2 : 1;
    const int stream = sdi.IsHd() ? packet.m_Stream : 0;
    std::vector<uint16_t> words = {0x000, 0x3FF, 0x3FF, SdiAncWord(packet.m_Did), SdiAncWord(packet.m_Sdid),
                                   SdiAncWord(static_cast<int>(packet.m_Words.size()))};
    words.insert(words.end(), packet.m_Words.begin(), packet.m_Words.end());
    words.push_back(0x200);         // checksum, made by FixTimingAndChecksums
    uint16_t* line = sdi.Line(packet.m_Line);
    for (size_t i = 0; i < words.size(); ++i)
    {
        const int at = step * (packet.m_Position + static_cast<int>(i)) + stream;
        if (at < count)
            line[start + at] = words[i];
    }
}

// The SDI frames of the links of a picture with its packets.
std::vector<EmuSdiFrame> LinkFrames(const MxVidStdPropsSdi& props, const Yuv422p10Picture& picture,
                                    const std::vector<SdiAncPacket>& packets,
                                    const std::function<void(int, EmuSdiFrame&)>& spoil)
{
    const MxFramePropsSdi& link = props.m_FrameProps;
    const Division division = DivisionOf(props);
    const int pairs = link.LineNumSymbolsVideo() / 4;
    const int rows = link.NumLinesVideo(3);
    std::vector<EmuSdiFrame> frames;
    for (int l = 0; l < NumLinks(props); ++l)
    {
        EmuSdiFrame sdi(link);
        sdi.MakeBlack();
        for (int k = 1; k <= link.NumLines(); ++k)
        {
            const int j = LinkRow(link, k);
            if (j < 0)
                continue;
            uint16_t* words = sdi.Line(k) + sdi.ActiveStart();
            for (int p = 0; p < pairs; ++p)
            {
                int q = 0, y = 0;
                ToPicture(division, l, p, j, pairs, rows, q, y);
                // A picture smaller than the format leaves the remaining pixels at the black set
                // above.
                if (y >= picture.m_Height || 2 * q + 1 >= picture.m_Width)
                    continue;
                const size_t row = static_cast<size_t>(y);
                const size_t half = static_cast<size_t>(picture.m_Width / 2);
                words[4 * p] = picture.m_Cb[row * half + static_cast<size_t>(q)];
                words[4 * p + 1] = picture.m_Y[row * static_cast<size_t>(picture.m_Width) + static_cast<size_t>(2 * q)];
                words[4 * p + 2] = picture.m_Cr[row * half + static_cast<size_t>(q)];
                words[4 * p + 3] = picture.m_Y[row * static_cast<size_t>(picture.m_Width) + static_cast<size_t>(2 * q + 1)];
            }
        }
        for (const SdiAncPacket& packet : packets)
            if (packet.m_Link == l && packet.m_Line >= 1 && packet.m_Line <= link.NumLines())
                PutPacket(sdi, packet);
        // This comes after the pixels and packets, which the checksums have to cover, and before
        // spoil, whose changes it could otherwise overwrite.
        sdi.FixTimingAndChecksums();
        if (spoil)
            spoil(l, sdi);
        frames.push_back(std::move(sdi));
    }
    return frames;
}

} // namespace

// Bit 8 makes the number of ones in bits 0-8 even, and bit 9 is its inverse: 0x61 has three ones
// and becomes 0x161, 0x60 has two and becomes 0x260. As the top two bits differ, the result cannot
// be 0x000 or 0x3FF, the words that start a packet.
uint16_t SdiAncWord(int value)
{
    uint32_t v = static_cast<uint32_t>(value) & 0xFF;
    uint32_t parity = v;
    parity ^= parity >> 4;
    parity ^= parity >> 2;
    parity ^= parity >> 1;
    const uint32_t b8 = parity & 1;
    return static_cast<uint16_t>(v | b8 << 8 | (b8 ^ 1) << 9);
}

// Ten-bit SDI reserves the codes 0-3 and 1020-1023 for timing and packet start words, so samples
// are held to 4..1019; 1023 becomes 1019.
void SdiLegalPicture(Yuv422p10Picture& picture)
{
    for (std::vector<uint16_t>* plane : {&picture.m_Y, &picture.m_Cb, &picture.m_Cr})
        for (uint16_t& v : *plane)
            v = std::min<uint16_t>(std::max<uint16_t>(v, 4), 1019);
}

std::vector<uint8_t> SdiCodedFrame(const MxVidStdPropsSdi& props, int alignment, const Yuv422p10Picture& picture,
                                   const std::vector<SdiAncPacket>& packets, uint16_t frameNumber,
                                   const std::function<void(int link, EmuSdiFrame&)>& spoil)
{
    CodedLineProps lp;
    int numLines = 0, a = 0;
    if (MxChannelMemless::InitCodedLineGeometry(props, alignment * 8, true, 1 << 20, lp, numLines, a) != NURVO_OK)
        return {};
    const std::vector<EmuSdiFrame> links = LinkFrames(props, picture, packets, spoil);
    const MxCodedFramePropsSdi coded(props);
    const bool is4k = props.Is4k();
    MxChannelMemless::TxFrameHeader header;
    header.Init(MxCodedFramePropsSdi::ToDefaultCodedLineFormat(props.m_VidStd), numLines, lp, a);
    header.m_FrameNumber = frameNumber;
    const int area = RoundUp(MxChannelMemless::TX_HEADER_SIZE, a);
    std::vector<uint8_t> bytes(static_cast<size_t>(area) + static_cast<size_t>(numLines) * lp.m_LineSize, 0);
    header.Encode(bytes.data());
    const int sections = lp.m_NumHancSections;
    const int hanc = lp.m_HancSections[0].m_NumSymbols;
    const int video = lp.m_VideoSection.m_NumSymbols;
    const int half = video / sections;
    std::vector<uint16_t> active(static_cast<size_t>(video));
    for (int t = 0; t < numLines; ++t)
    {
        uint8_t* line = bytes.data() + area + static_cast<size_t>(t) * lp.m_LineSize;
        const int first = is4k ? 2 * (t % 2) : 0;
        const int k = is4k ? t / 2 + 1 : t + 1;
        // On these lines pair p of section s goes to place 2 * p + s: p = 2, s = 1 puts words 8-11
        // of the link's active part at 20-23.
        const bool pairs = is4k && props.m_FrameProps.IsVideoLine(k);
        // IsVancLine is asked about the coded line counted from 1, not about the SDI line k.
        if (lp.m_PrefixSize > 0)
            line[0] = coded.IsVancLine(t + 1) ? 1 : 0;
        uint8_t* at = line + lp.m_PrefixSize;
        for (int s = 0; s < sections; ++s)
        {
            const uint16_t* words = links[static_cast<size_t>(first + s)].Line(k);
            PackSection(words, hanc, at, lp.m_HancSections[s].m_NumBytes);
            at += lp.m_HancSections[s].m_NumBytes;
            // Video lines alternate the links' sample pairs; the VANC space
            // holds one link's half after the other.
            if (pairs)
                for (int p = 0; p < half / 4; ++p)
                    std::memcpy(active.data() + 4 * (2 * p + s), words + hanc + 4 * p, 4 * sizeof(uint16_t));
            else
                std::memcpy(active.data() + s * half, words + hanc, sizeof(uint16_t) * static_cast<size_t>(half));
        }
        PackSection(active.data(), video, at, lp.m_VideoSection.m_NumBytes);
    }
    return bytes;
}

bool WriteSdiCodedFile(const std::string& path, const MxVidStdPropsSdi& props, int alignment,
                       const std::vector<Yuv422p10Picture>& pictures,
                       const std::function<std::vector<SdiAncPacket>(int frame)>& packets)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    bool ok = true;
    for (size_t i = 0; i < pictures.size() && ok; ++i)
    {
        const std::vector<SdiAncPacket> frame = packets ? packets(static_cast<int>(i)) : std::vector<SdiAncPacket>();
        const std::vector<uint8_t> bytes =
            SdiCodedFrame(props, alignment, pictures[i], frame, static_cast<uint16_t>(i));
        ok = !bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    }
    // fclose stands first so that the file is closed after a failure too; it also reports buffered
    // data that could not be written.
    return std::fclose(file) == 0 && ok;
}

// Reverses LinkFrames. For a file of another format or a frame out of range the picture comes back
// as constructed, in the full size for props; in 4K that is twice a link's width and height.
Yuv422p10Picture SdiCodedPicture(const EmuSdiCodedFile& file, int frame, const MxVidStdPropsSdi& props)
{
    const MxFramePropsSdi& link = props.m_FrameProps;
    const Division division = DivisionOf(props);
    const int pairs = link.LineNumSymbolsVideo() / 4;
    const int rows = link.NumLinesVideo(3);
    const int scale = props.Is4k() ? 2 : 1;
    Yuv422p10Picture picture(2 * pairs * scale, rows * scale);
    if (!file.Carries(link) || frame < 0 || frame >= file.NumFrames())
        return picture;
    EmuSdiFrame sdi(link);
    for (int l = 0; l < NumLinks(props); ++l)
    {
        file.UnpackLink(frame, l, sdi);
        for (int k = 1; k <= link.NumLines(); ++k)
        {
            const int j = LinkRow(link, k);
            if (j < 0)
                continue;
            const uint16_t* words = sdi.Line(k) + sdi.ActiveStart();
            for (int p = 0; p < pairs; ++p)
            {
                int q = 0, y = 0;
                ToPicture(division, l, p, j, pairs, rows, q, y);
                picture.Cb(q, y) = words[4 * p];
                picture.Y(2 * q, y) = words[4 * p + 1];
                picture.Cr(q, y) = words[4 * p + 2];
                picture.Y(2 * q + 1, y) = words[4 * p + 3];
            }
        }
    }
    return picture;
}

// Finds packets by their start words and lists them by link, line, HANC before the active part,
// stream and position, which need not be the order in which they were put in.
std::vector<SdiAncPacket> SdiCodedPackets(const EmuSdiCodedFile& file, int frame, const MxVidStdPropsSdi& props)
{
    std::vector<SdiAncPacket> packets;
    const MxFramePropsSdi& link = props.m_FrameProps;
    if (!file.Carries(link) || frame < 0 || frame >= file.NumFrames())
        return packets;
    EmuSdiFrame sdi(link);
    const int step = sdi.IsHd() ? 2 : 1;
    for (int l = 0; l < NumLinks(props); ++l)
    {
        file.UnpackLink(frame, l, sdi);
        for (int k = 1; k <= link.NumLines(); ++k)
            for (bool hanc : {true, false})
            {
                if (!hanc && !link.IsVancLine(k))
                    continue;
                int start = 0, count = 0;
                AreaOf(sdi, hanc, start, count);
                const uint16_t* line = sdi.Line(k) + start;
                for (int stream = 0; stream < step; ++stream)
                {
                    const int words = (count - stream + step - 1) / step;
                    auto word = [&](int i) { return line[step * i + stream]; };
                    for (int i = 0; i + 6 < words; ++i)
                    {
                        if (word(i) != 0x000 || word(i + 1) != 0x3FF || word(i + 2) != 0x3FF)
                            continue;
                        const int dc = word(i + 5) & 0xFF;
                        // The checksum sits at i + 6 + dc. A packet whose checksum would lie past
                        // the end is not returned, and the search of this stream in this area
                        // stops.
                        if (i + 6 + dc >= words)
                            break;
                        SdiAncPacket packet;
                        packet.m_Did = word(i + 3) & 0xFF;
                        packet.m_Sdid = word(i + 4) & 0xFF;
                        for (int w = 0; w < dc; ++w)
                            packet.m_Words.push_back(word(i + 6 + w));
                        packet.m_Line = k;
                        packet.m_Hanc = hanc;
                        packet.m_Link = l;
                        packet.m_Stream = step == 2 ? stream : 0;
                        packet.m_Position = i;
                        packets.push_back(packet);
                        // Together with the loop's ++i this steps over the 7 + dc words of the
                        // packet: with dc = 2 a packet at 10 ends at 18, and the search goes on at
                        // 19.
                        i += 6 + dc;
                    }
                }
            }
    }
    return packets;
}

SdiCodedFileReader::~SdiCodedFileReader()
{
    if (m_pFile != nullptr)
        std::fclose(m_pFile);
}

bool SdiCodedFileReader::Open(const std::string& path)
{
    if (m_pFile != nullptr)
        std::fclose(m_pFile);
    m_pFile = std::fopen(path.c_str(), "rb");
    m_Error = m_pFile == nullptr ? "cannot open " + path : std::string();
    return m_pFile != nullptr;
}

// Reads a frame in two steps, since the header tells how long the rest is. False with an empty
// m_Error is the regular end of the file; a text there names what went wrong. m_Prefixes is
// renewed after a successful parse, so after false it still holds the values from before.
bool SdiCodedFileReader::Next()
{
    m_Error.clear();
    if (m_pFile == nullptr || m_Alignment < 1)
    {
        m_Error = "no file";
        return false;
    }
    const int area = RoundUp(MxChannelMemless::TX_HEADER_SIZE, m_Alignment);
    m_Bytes.assign(static_cast<size_t>(area), 0);
    const size_t got = std::fread(m_Bytes.data(), 1, m_Bytes.size(), m_pFile);
    if (got == 0)
        return false;
    if (got != m_Bytes.size())
    {
        m_Error = "the file ends within a frame header";
        return false;
    }
    MxChannelMemless::TxFrameHeader header;
    header.Decode(m_Bytes.data());
    const int sections = header.m_CodedLineFormat == 1 ? 2 : 1;
    const int prefix = sections == 2 ? RoundUp(4, m_Alignment) : 0;
    // The units count blocks of m_Alignment bytes: with alignment 16, two HANC sections of 10
    // units and 100 video units, a line has 16 + 120 * 16 = 1936 bytes.
    const size_t line = static_cast<size_t>(prefix) +
                        static_cast<size_t>(sections * header.m_HancUnits + header.m_VideoUnits) * m_Alignment;
    const size_t rest = line * header.m_NumLines;
    m_Bytes.resize(m_Bytes.size() + rest);
    if (std::fread(m_Bytes.data() + area, 1, rest, m_pFile) != rest)
    {
        m_Error = "the file ends within a frame";
        return false;
    }
    if (!m_Frame.Parse(m_Bytes.data(), m_Bytes.size(), m_Alignment, m_Error))
        return false;
    m_Prefixes.clear();
    // Takes the first byte of each line's prefix, where SdiCodedFrame puts 1 for a VANC line and 0
    // for others.
    if (prefix > 0)
        for (size_t t = 0; t < header.m_NumLines; ++t)
            m_Prefixes.push_back(m_Bytes[static_cast<size_t>(area) + t * line]);
    return true;
}
