// SDI frame geometry of the video standards.
#include "Matrix/SdiFrameProps.h"

namespace {

// Two separate code ranges hold the 4K standards. PerLinkCode must cover the same ranges, because
// SdiVideoProps::Init uses both together.
bool Is4kCode(int code)
{
    return (code >= 50 && code <= 55) || (code >= 62 && code <= 66);
}

// The 1080-line standard of one link of a 4K standard.
int PerLinkCode(int code)
{
    // The order within each range is kept, so a fixed offset is enough: 50 becomes 56 and 55
    // becomes 61, while below 62 becomes 70 and 66 becomes 74.
    if (code >= 50 && code <= 55)
        return code + 6;
    if (code >= 62 && code <= 66)
        return code + 8;
    return code;
}

} // namespace

void SdiFrameProps::Clear()
{
    // A standard of -1 marks the properties as not set up; InitAudioProperties refuses to work on
    // it.
    m_VidStd = KyVideoStandard{-1, 0};
    m_NumLines = -1;
    m_Field1Start = m_Field1End = m_Field1ActStart = m_Field1ActEnd = -1;
    m_Field2Start = m_Field2End = m_Field2ActStart = m_Field2ActEnd = -1;
    m_NumSymbolsActive = m_NumSymbolsVanc = m_NumSymbolsHanc = -1;
    m_NumSymbolsSav = m_NumSymbolsEav = -1;
    m_IsInterlaced = true;
    m_IsFractional = false;
    m_SwitchingLine1 = m_SwitchingLine2 = -1;
    m_AudioRate = -1;
    m_AudioFrameProps.clear();
}

bool SdiFrameProps::Init(const KyVideoStandard& vidStd, int audioRate)
{
    // Clearing first means that every early return below leaves the object without a standard, not
    // with the values of an earlier Init.
    Clear();
    if (vidStd.m_VidStd < 50 || vidStd.m_VidStd > 89)
        return false;
    // One geometry table serves both models; a 4K code describes one link.
    const MxFramePropsSdi frame(vidStd);
    if (!frame.IsValid() || frame.m_Fields.empty())
        return false;
    const MxFramePropsSdi::FieldProps& f1 = frame.m_Fields[0];
    m_NumLines = frame.NumLines();
    m_Field1Start = f1.m_StartLine;
    m_Field1End = f1.m_EndLine;
    m_Field1ActStart = f1.m_VideoStartLine;
    m_Field1ActEnd = f1.m_VideoEndLine;
    m_SwitchingLine1 = f1.m_SwitchingLine;
    // Two fields make the frame interlaced; otherwise the first field describes the whole frame.
    m_IsInterlaced = frame.m_Fields.size() == 2;
    if (m_IsInterlaced)
    {
        const MxFramePropsSdi::FieldProps& f2 = frame.m_Fields[1];
        m_Field2Start = f2.m_StartLine;
        m_Field2End = f2.m_EndLine;
        m_Field2ActStart = f2.m_VideoStartLine;
        m_Field2ActEnd = f2.m_VideoEndLine;
        m_SwitchingLine2 = f2.m_SwitchingLine;
    }
    else
    {
        // Field 2 of a progressive frame has line numbers of 0, while its switching line is -1,
        // the value NumSwitchingLines tests for.
        m_Field2Start = m_Field2End = m_Field2ActStart = m_Field2ActEnd = 0;
        m_SwitchingLine2 = -1;
    }
    m_NumSymbolsActive = frame.LineNumSymbolsVideo();
    m_NumSymbolsVanc = frame.LineNumSymbolsVanc();
    m_NumSymbolsHanc = frame.m_NumSymbolsHanc;
    m_NumSymbolsSav = frame.m_NumSymbolsSav;
    m_NumSymbolsEav = frame.m_NumSymbolsEav;
    // Rates such as 30000/1001 are told by their denominator.
    m_IsFractional = frame.m_Fps.m_Den == 1001;
    // Must come before InitAudioProperties, which reads the frame rate from m_VidStd and counts
    // the switching lines of a valid object.
    m_VidStd = vidStd;
    // A failed set-up leaves no valid properties behind.
    if (InitAudioProperties(audioRate))
        return true;
    Clear();
    return false;
}

bool SdiFrameProps::InitAudioProperties(int audioRate)
{
    if (m_VidStd.m_VidStd == -1)
        return false;
    const KyFraction rate = FramePerSec(m_VidStd);
    // Frames of 1125 lines at 50 or more per second carry twice the audio of the others: 8 groups
    // and 32 channels instead of 4 and 16.
    const bool wide = m_NumLines == 1125 && !(rate < KyFraction(50));
    m_MaxAudioGroups = wide ? 8 : 4;
    m_MaxAudioChannels = wide ? 32 : 16;
    m_AudioRate = audioRate;
    m_AudioFrameProps.clear();
    // Only audio rate code 1 has a sample sequence. With any other code Init fails and clears the
    // object.
    if (audioRate != 1)
        return false;

    // 48000 / rate samples per frame as p / q: q frames carry p samples.
    const KyFraction perFrame = KyFraction(48000) / rate;
    const long long p = perFrame.m_Num;
    const long long q = perFrame.m_Den;
    const long long hi = (p + q - 1) / q;
    const long long lo = p / q;
    long long left = p;
    const int code = m_VidStd.m_VidStd;
    const bool levelB = m_NumLines == 1125 && (code == 57 || code == 59 || code == 61);
    const int lines = m_NumLines - NumSwitchingLines();
    for (long long i = 1; i <= q; i++)
    {
        // Odd frames take the larger count, even ones the smaller, unless the samples left fill
        // all remaining frames at the larger count. For p / q = 4004 / 5 (59.94 frames per second)
        // this gives 801, 800, 801, 801, 801: at frame 4, 2 * 801 is exactly the 1602 left. The
        // counts add up to p, so the sequence can repeat without drift.
        const long long samples = (i % 2 == 1 || (q - i + 1) * hi <= left) ? hi : lo;
        left -= samples;
        int linesOfFrame = lines;
        // For these codes a frame of the sequence gets half of the lines, and odd frames get one
        // more. With 1123 usable lines that is 562, then 561.
        if (levelB)
            linesOfFrame = lines / 2 + ((i - 1) % 2 == 0 ? 1 : 0);
        AudioFrameProps frame;
        frame.m_NumSamples = static_cast<int>(samples);
        // Rounded up, as the samples must fit even if they do not divide evenly: 1920 samples over
        // 1123 lines need up to 2 on a line.
        frame.m_MaxSamplesPerLine = static_cast<int>((samples + linesOfFrame - 1) / linesOfFrame);
        m_AudioFrameProps.push_back(frame);
    }
    return true;
}

int SdiFrameProps::FieldStartLine(int field) const
{
    if (!IsValid())
        return 0;
    if (field == 1)
        return m_Field1Start;
    // Unlike the 0 for invalid properties, a field the frame does not have gives -1. Field 2
    // exists only in an interlaced frame.
    return field == 2 && m_IsInterlaced ? m_Field2Start : -1;
}

int SdiFrameProps::FieldEndLine(int field) const
{
    if (!IsValid())
        return -1;
    if (field == 1)
        return m_Field1End;
    return field == 2 && m_IsInterlaced ? m_Field2End : -1;
}

int SdiFrameProps::FieldActVidStartLine(int field) const
{
    if (!IsValid())
        return 0;
    if (field == 1)
        return m_Field1ActStart;
    // A missing field starts at 0 here and ends at -1 in FieldActVidEndLine, so a loop from start
    // to end does not run.
    return field == 2 && m_IsInterlaced ? m_Field2ActStart : 0;
}

int SdiFrameProps::FieldActVidEndLine(int field) const
{
    if (!IsValid())
        return -1;
    if (field == 1)
        return m_Field1ActEnd;
    return field == 2 && m_IsInterlaced ? m_Field2ActEnd : -1;
}

int SdiFrameProps::NumVideoLines(int field) const
{
    if (!IsValid())
        return -1;
    if (field == 1)
        return m_Field1ActEnd - m_Field1ActStart + 1;
    if (field == 2 && m_IsInterlaced)
        return m_Field2ActEnd - m_Field2ActStart + 1;
    return -1;
}

int SdiFrameProps::NumVancLines(int field) const
{
    if (!IsValid())
        return -1;
    const int field1 = (m_Field1End - m_Field1Start) - (m_Field1ActEnd - m_Field1ActStart);
    const int field2 = (m_Field2End - m_Field2Start) - (m_Field2ActEnd - m_Field2ActStart);
    if (field == 1)
        return field1;
    if (field == 2)
        return m_IsInterlaced ? field2 : -1;
    // 3 asks for the whole frame, which in a progressive one is field 1 alone.
    if (field == 3)
        return m_IsInterlaced ? field1 + field2 : field1;
    return -1;
}

int SdiFrameProps::NumHancLines(int field) const
{
    if (!IsValid())
        return -1;
    // All lines of the field count, with or without picture, unlike in NumVancLines.
    const int field1 = m_Field1End - m_Field1Start + 1;
    const int field2 = m_Field2End - m_Field2Start + 1;
    if (field == 1)
        return field1;
    if (field == 2)
        return m_IsInterlaced ? field2 : -1;
    if (field == 3)
        return m_IsInterlaced ? field1 + field2 : field1;
    return -1;
}

int SdiFrameProps::NumSwitchingLines() const
{
    if (!IsValid())
        return -1;
    return m_SwitchingLine2 != -1 ? 2 : 1;
}

int SdiFrameProps::Line2Field(int line) const
{
    if (!IsValid() || line > m_NumLines)
        return -1;
    return (line < m_Field1Start || line > m_Field1End) ? 2 : 1;
}

bool SdiFrameProps::IsVancLine(int line) const
{
    if (line < m_Field1ActStart)
        return true;
    // An interlaced frame has three stretches without picture: before the picture of field 1,
    // between the two pictures and after that of field 2.
    if (m_IsInterlaced)
        return line > m_Field2ActEnd || (line > m_Field1ActEnd && line < m_Field2ActStart);
    return line > m_Field1ActEnd;
}

unsigned short SdiFrameProps::ComputeStatusWord(int line, bool eav) const
{
    const unsigned f = Line2Field(line) == 2 ? 1 : 0;
    const unsigned v = IsVancLine(line) ? 1 : 0;
    const unsigned h = eav ? 1 : 0;
    // Bit 9 is fixed at 1, bits 8 to 6 hold field, vertical blanking and EAV, and bits 5 to 2 are
    // check bits made from those three. The EAV of a picture line in field 1 gives 0x274 and its
    // SAV 0x200; the EAV of a blanking line in field 1 gives 0x2D8.
    return static_cast<unsigned short>(0x200 | f << 8 | v << 7 | h << 6 | (v ^ h) << 5
                                       | (f ^ h) << 4 | (f ^ v) << 3 | (f ^ v ^ h) << 2);
}

KyFraction SdiFrameProps::FramePerSec(const KyVideoStandard& vidStd)
{
    const int code = vidStd.m_VidStd;
    if (code < 50 || code > 89)
        return KyFraction(-1, 1);
    // The variant plays no part in the rate, so it is replaced by 0 for the lookup.
    const KyFractionInt fps = MxVidStdPropsSdi::Fps(KyVideoStandard{code, 0});
    return KyFraction(fps.m_Num, fps.m_Den);
}

KyFraction SdiFrameProps::FramePerSec() const
{
    return IsValid() ? FramePerSec(m_VidStd) : KyFraction(-1, 1);
}

KyFraction SdiFrameProps::PicturePerSec() const
{
    if (!IsValid())
        return KyFraction(-1, 1);
    // Each field counts as a picture: 25 interlaced frames per second make 50.
    return m_IsInterlaced ? FramePerSec() * KyFraction(2) : FramePerSec();
}

KyFraction SdiFrameProps::FrameSampleRateHz() const
{
    if (!IsValid())
        return KyFraction(-1, 1);
    // Two symbols, one luma and one chroma, make one sample period. A line of 5280 symbols gives
    // 2640, and 2640 * 1125 * 25 is 74250000 Hz.
    return KyFraction(LineNumSymbols() / 2) * KyFraction(m_NumLines) * FramePerSec();
}

KyFraction SdiFrameProps::AudioSampleRateHz(int audioRate)
{
    return audioRate == 1 ? KyFraction(48000, 1) : KyFraction(-1, 1);
}

KyFraction SdiFrameProps::AudioSampleRateHz() const
{
    // The code 1 can be fixed here because Init succeeds with no other audio rate.
    return IsValid() ? AudioSampleRateHz(1) : KyFraction(-1, 1);
}

KyFraction SdiFrameProps::AudioClockPhaseIncr() const
{
    // Video sample periods per audio sample, kept as an exact fraction: 74250000 / 48000 is 12375
    // / 8.
    return FrameSampleRateHz() / AudioSampleRateHz();
}

namespace {

bool Same(const KyFraction& a, const KyFraction& b)
{
    // Compares the parts, not the values, so both fractions must be in the same reduced form: 1/2
    // and 2/4 would count as different.
    return a.m_Num == b.m_Num && a.m_Den == b.m_Den;
}

} // namespace

bool SdiFrameProps::operator==(const MxFramePropsSdi& other) const
{
    if (IsValid() != other.IsValid())
        return false;
    // Two objects without a standard are equal, whatever their other members hold.
    if (!IsValid())
        return true;
    // The sizes must match before the loop below, which uses one index for both sequences.
    if (m_IsInterlaced != other.IsInterlaced()
        || m_AudioFrameProps.size() != other.m_AudioProps.m_FrameSeq.size())
        return false;
    for (size_t i = 0; i < m_AudioFrameProps.size(); i++)
    {
        const MxFramePropsSdi::AudioProps::FrameSequenceProps& seq = other.m_AudioProps.m_FrameSeq[i];
        if (m_AudioFrameProps[i].m_NumSamples != seq.m_NumSamples
            || m_AudioFrameProps[i].m_MaxSamplesPerLine != seq.m_MaxSamplesPerLine)
            return false;
    }
    if (!Same(AudioClockPhaseIncr(), other.AudioClockPhaseIncr())
        || !Same(AudioSampleRateHz(), KyFraction(48000)) || m_NumLines != other.NumLines())
        return false;
    // Comparing line by line checks the field borders, the blanking and the switching lines
    // through what the two models answer, not through how they store it.
    for (int line = 1; line <= m_NumLines; line++)
    {
        const bool switching = line == m_SwitchingLine1 || (m_IsInterlaced && line == m_SwitchingLine2);
        if (ComputeStatusWord(line, true) != other.ComputeStatusWord(line, true)
            || ComputeStatusWord(line, false) != other.ComputeStatusWord(line, false)
            || switching != other.IsSwitchingLine(line) || IsVancLine(line) != other.IsVancLine(line)
            || Line2Field(line) != other.Line2Field(line))
            return false;
    }
    for (int field = 1; field <= (m_IsInterlaced ? 2 : 1); field++)
    {
        // The other model takes a bit mask of fields: field 1 is mask 1 and field 2 is mask 2.
        const int mask = 1 << (field - 1);
        if (FieldStartLine(field) != other.FieldStartLine(field)
            || FieldEndLine(field) != other.FieldEndLine(field)
            || FieldActVidStartLine(field) != other.FieldVideoStartLine(field)
            || FieldActVidEndLine(field) != other.FieldVideoEndLine(field)
            || NumVancLines(field) != other.NumLinesVanc(mask)
            || NumVideoLines(field) != other.NumLinesVideo(mask))
            return false;
    }
    // Codes 88 and 89 are the ones expected not to be HD.
    const int code = m_VidStd.m_VidStd;
    return LineNumSymbols() == other.LineNumSymbols()
        && static_cast<long long>(LineNumSymbols()) * m_NumLines == other.FrameNumSymbols()
        && m_NumSymbolsActive == other.LineNumSymbolsVideo()
        && m_NumSymbolsVanc == other.LineNumSymbolsVanc()
        && m_NumSymbolsHanc == other.LineNumSymbolsHanc(false)
        && m_NumSymbolsSav + m_NumSymbolsEav + m_NumSymbolsHanc == other.LineNumSymbolsHanc(true)
        && m_NumSymbolsSav == other.m_NumSymbolsSav && m_NumSymbolsEav == other.m_NumSymbolsEav
        && Same(FramePerSec(), KyFraction(other.m_Fps.m_Num, other.m_Fps.m_Den))
        && Same(FrameSampleRateHz(), other.FrameSampleRateHz())
        && m_IsFractional == other.IsFractional()
        && m_MaxAudioGroups == other.m_AudioProps.m_NumAudioGroups
        && m_MaxAudioChannels == other.m_AudioProps.m_NumAudioChannels
        && m_VidStd.m_VidStd == other.m_VidStd.m_VidStd
        && m_VidStd.m_Variant == other.m_VidStd.m_Variant
        && (code != 88 && code != 89) == other.IsHd() && NumHancLines(3) == other.NumLinesHanc()
        && NumSwitchingLines() == other.NumSwitchingLines();
}

//-----------------------------------------------------------------------------
// SdiVideoProps

void SdiVideoProps::Clear()
{
    m_FrameProps.Clear();
    m_VidStd = KyVideoStandard{-1, 0};
}

bool SdiVideoProps::Init(const KyVideoStandard& vidStd, int linkStd)
{
    Clear();
    const bool is4k = Is4kCode(vidStd.m_VidStd);
    // A 4K standard needs a link standard from 0 to 3; for the rest it must be -1, so a link
    // standard given by mistake is refused.
    if (is4k ? (linkStd < 0 || linkStd > 3) : linkStd != -1)
        return false;
    const KyVideoStandard perLink =
        is4k ? KyVideoStandard{PerLinkCode(vidStd.m_VidStd), 0} : vidStd;
    // The frame properties describe one link, not the whole 4K picture. m_VidStd is set only after
    // they succeed, so a failure leaves it at -1.
    if (!m_FrameProps.Init(perLink, 1))
        return false;
    m_VidStd = vidStd;
    m_LinkStd = linkStd;
    if (is4k)
    {
        // A 1920-pixel link has 3840 active symbols, two per pixel. The 4K picture is twice as
        // wide as the link, so the two factors cancel and the symbol count is the width.
        m_Width = m_FrameProps.m_NumSymbolsActive;
        m_Height = 2 * m_FrameProps.NumVideoLines(1);
    }
    else
    {
        // Here the symbols are those of the picture itself: 3840 of them are 1920 pixels. The
        // height adds both fields, such as 540 + 540.
        m_Width = m_FrameProps.m_NumSymbolsActive / 2;
        m_Height = m_FrameProps.NumVideoLines(1)
            + (m_FrameProps.m_IsInterlaced ? m_FrameProps.NumVideoLines(2) : 0);
    }
    return true;
}

int SdiVideoProps::NumVideoLines(int field) const
{
    // The 4K picture is treated as one piece, so its full height is returned for any field number.
    if (Is4kCode(m_VidStd.m_VidStd))
        return m_Height;
    return m_FrameProps.NumVideoLines(field);
}

bool SdiVideoProps::operator==(const MxVidStdPropsSdi& other) const
{
    if (IsValid() != other.IsValid())
        return false;
    if (!IsValid())
        return true;
    const int code = m_VidStd.m_VidStd;
    const bool is4k = Is4kCode(code);
    // Link standard 1 divides the picture into squares; 0, 2 and 3 are the two-sample kinds.
    // Outside 4K both flags stay false.
    const bool twoSample = is4k && (m_LinkStd == 0 || m_LinkStd == 2 || m_LinkStd == 3);
    const bool square = is4k && m_LinkStd == 1;
    // 3G and level B are properties of one link's frame (2160p50 on four
    // links: four 1080p50 links).
    const int linkCode = m_FrameProps.m_VidStd.m_VidStd;
    const bool is3g = linkCode >= 56 && linkCode <= 61;
    // Within the 3G codes 56 to 61 the odd ones are level B. A 4K code 51 has link code 57 and so
    // counts as level B.
    const bool levelB = is3g && (linkCode == 57 || linkCode == 59 || linkCode == 61);
    const bool hd = code != 88 && code != 89;
    // The picture as the frame-piece model sees it.
    const KyMxVideoProps picture = other.VideoProps(KY_PXFMT_UYVY422_10B);
    if (!picture.IsValid())
        return false;
    if (twoSample != other.Is4k_2SI() || square != other.Is4k_SquareDivision()
        || is3g != other.m_FrameProps.Is3g() || levelB != other.m_FrameProps.Is3gLevelB()
        || is4k != other.Is4k() || hd != other.m_FrameProps.IsHd()
        || !hd != other.m_FrameProps.IsSd()
        || m_FrameProps.m_IsInterlaced != other.m_FrameProps.IsInterlaced()
        || m_FrameProps != other.m_FrameProps || m_Height != picture.m_NumLines
        || m_Width != picture.m_Width || m_LinkStd != other.m_LinkStd
        || NumLinks() != other.NumLogicalLinks() || code != other.m_VidStd.m_VidStd
        || m_VidStd.m_Variant != other.m_VidStd.m_Variant)
        return false;
    // The picture decides how many fields are compared, and its list starts at 0 while
    // NumVideoLines counts fields from 1.
    const int fields = static_cast<int>(picture.m_Fields.size());
    for (int field = 1; field <= fields; field++)
        if (NumVideoLines(field) != picture.m_Fields[field - 1].m_NumLines)
            return false;
    return true;
}
