// SDI frame geometry of the video standards.
#include "Util/MxFramePropsSdi.h"

#include "Util/MxVidStdPropsSdi.h"

#include <algorithm>
#include <cmath>

namespace {

// The values index FAMILIES, so both lists must keep the same order.
enum Family
{
    FAMILY_1080P,
    FAMILY_1080I,
    FAMILY_720P,
    FAMILY_525I,
    FAMILY_625I,
};

struct FamilyGeometry
{
    int m_NumFields;
    MxFramePropsSdi::FieldProps m_Fields[2];
    int m_NumSymbolsEav;
    int m_NumSymbolsSav;
    int m_NumSymbolsVideo;
};

// Each field lists start, end, video start, video end and switching line. 1080I has 540 video
// lines per field, 21 to 560 and 584 to 1123, and 563 + 562 = 1125 lines in all.
const FamilyGeometry FAMILIES[] = {
    {1, {{1, 1125, 42, 1121, 7}, {}}, 16, 8, 3840},                       // 1080P
    {2, {{1, 563, 21, 560, 7}, {564, 1125, 584, 1123, 569}}, 16, 8, 3840},  // 1080I
    {1, {{1, 750, 26, 745, 7}, {}}, 16, 8, 2560},                         // 720P
    {2, {{1, 262, 17, 260, 7}, {263, 525, 280, 522, 270}}, 4, 4, 1440},     // 525I
    {2, {{1, 312, 23, 310, 6}, {313, 625, 336, 623, 319}}, 4, 4, 1440},     // 625I
};

// Family and horizontal-ancillary symbols of the codes 50 to 89.
struct StandardGeometry
{
    Family m_Family;
    int m_NumSymbolsHanc;
};

// Indexed by code minus FIRST_CODE, so rows must stay in code order without gaps. The symbol count
// leaves out EAV and SAV: code 67 has 16 + 1416 + 8 + 3840 = 5280 symbols per line.
const StandardGeometry STANDARDS[] = {
    {FAMILY_1080P, 1416}, {FAMILY_1080P, 1416}, {FAMILY_1080P, 536},  // 50 to 52
    {FAMILY_1080P, 536},  {FAMILY_1080P, 536},  {FAMILY_1080P, 536},  // 53 to 55
    {FAMILY_1080P, 1416}, {FAMILY_1080P, 1416}, {FAMILY_1080P, 536},  // 56 to 58
    {FAMILY_1080P, 536},  {FAMILY_1080P, 536},  {FAMILY_1080P, 536},  // 59 to 61
    {FAMILY_1080P, 1636}, {FAMILY_1080P, 1636}, {FAMILY_1080P, 1416}, // 62 to 64
    {FAMILY_1080P, 536},  {FAMILY_1080P, 536},                        // 65, 66
    {FAMILY_1080I, 1416}, {FAMILY_1080I, 536},  {FAMILY_1080I, 536},  // 67 to 69
    {FAMILY_1080P, 1636}, {FAMILY_1080P, 1636}, {FAMILY_1080P, 1416}, // 70 to 72
    {FAMILY_1080P, 536},  {FAMILY_1080P, 536},                        // 73, 74
    {FAMILY_1080I, 1636}, {FAMILY_1080I, 1636}, {FAMILY_1080I, 1416}, // 75 to 77
    {FAMILY_1080I, 536},  {FAMILY_1080I, 536},                        // 78, 79
    {FAMILY_720P, 5666},  {FAMILY_720P, 5666},  {FAMILY_720P, 5336},  // 80 to 82
    {FAMILY_720P, 4016},  {FAMILY_720P, 4016},  {FAMILY_720P, 1376},  // 83 to 85
    {FAMILY_720P, 716},   {FAMILY_720P, 716},                         // 86, 87
    {FAMILY_525I, 268},   {FAMILY_625I, 280},                         // 88, 89
};
constexpr int FIRST_CODE = 50;
constexpr int LAST_CODE = 89;

// Rounds up for a non-negative num and a positive den; the quotient must fit an int. 1602 over 523
// gives 2124 / 523 = 4.
int CeilDiv(long long num, long long den)
{
    return static_cast<int>((num + den - 1) / den);
}

} // namespace

MxFramePropsSdi::MxFramePropsSdi()
    : m_Fps{0, 1}, m_FramePeriodNs(0), m_NumSymbolsEav(0), m_NumSymbolsHanc(0),
      m_NumSymbolsSav(0), m_NumSymbolsVideo(0)
{}

MxFramePropsSdi::MxFramePropsSdi(const KyVideoStandard& vidStd) : MxFramePropsSdi()
{
    Init(vidStd);
}

// Combines a row of STANDARDS with its family's row. Clearing first means that every early return
// leaves the object invalid, even if it held a valid standard before.
bool MxFramePropsSdi::Init(const KyVideoStandard& vidStd)
{
    Clear();
    // The code range is checked as well as the validity, because the code becomes an index into
    // STANDARDS below.
    if (vidStd.m_VidStd == -1 || NurvoIsVideoStandardValid(vidStd) != NURVO_OK
        || vidStd.m_VidStd < FIRST_CODE || vidStd.m_VidStd > LAST_CODE)
        return false;
    const KyFractionInt fps = MxVidStdPropsSdi::Fps(vidStd);
    if (fps.m_Num == 0)
        return false;
    m_Fps = fps;
    // Rounded up to whole nanoseconds: 30000/1001 gives 33366667. The product needs 64 bits, as
    // 1000000000 * 1001 overflows an int.
    m_FramePeriodNs = CeilDiv(1000000000LL * fps.m_Den, fps.m_Num);

    const StandardGeometry& standard = STANDARDS[vidStd.m_VidStd - FIRST_CODE];
    const FamilyGeometry& family = FAMILIES[standard.m_Family];
    m_Fields.assign(family.m_Fields, family.m_Fields + family.m_NumFields);
    // These variants only start the video earlier; the end lines stay. 525I then has 256 video
    // lines per field (5 to 260, 267 to 522) instead of 244 and 243, and 625I has 304 instead of
    // 288.
    if (standard.m_Family == FAMILY_525I && vidStd.m_Variant == 1)
    {
        m_Fields[0].m_VideoStartLine = 5;
        m_Fields[1].m_VideoStartLine = 267;
    }
    else if (standard.m_Family == FAMILY_625I && vidStd.m_Variant == 2)
    {
        m_Fields[0].m_VideoStartLine = 7;
        m_Fields[1].m_VideoStartLine = 320;
    }
    m_NumSymbolsEav = family.m_NumSymbolsEav;
    m_NumSymbolsHanc = standard.m_NumSymbolsHanc;
    m_NumSymbolsSav = family.m_NumSymbolsSav;
    m_NumSymbolsVideo = family.m_NumSymbolsVideo;

    // Must come before InitAudioProps, which refuses invalid properties and, through Is3g and
    // Is4k, reads the standard as well as the fields and rate set above.
    m_VidStd = vidStd;
    if (!InitAudioProps())
        Clear();
    return IsValid();
}

// Validity rests on the code alone. NumLines, the symbol counts and other queries that do not test
// IsValid keep answering from the last geometry.
void MxFramePropsSdi::Clear()
{
    m_VidStd.m_VidStd = -1;
    m_VidStd.m_Variant = 0;
}

bool MxFramePropsSdi::IsFractional() const
{
    return IsValid() && m_Fps.m_Den == 1001;
}

bool MxFramePropsSdi::IsInterlaced() const
{
    return IsValid() && m_Fields.size() == 2;
}

// Segmented frames have the field layout of 1080I, so only the code tells them from interlaced
// video.
bool MxFramePropsSdi::IsPsF() const
{
    return IsInterlaced() && m_VidStd.m_VidStd >= 75 && m_VidStd.m_VidStd <= 79;
}

bool MxFramePropsSdi::IsSd() const
{
    return IsValid() && NumLines() <= 625;
}

bool MxFramePropsSdi::IsHd() const
{
    return IsValid() && !IsSd();
}

bool MxFramePropsSdi::Is4k() const
{
    return IsValid() && MxVidStdPropsSdi::Is4k(m_VidStd);
}

// 4K entries must be excluded by code because they describe one 1125-line link and can have the
// same rates. The division drops the fraction: 60000/1001 becomes 59, still at least 50.
bool MxFramePropsSdi::Is3g() const
{
    return IsValid() && !Is4k() && NumLines() == 1125 && m_Fps.m_Den != 0
        && m_Fps.m_Num / m_Fps.m_Den >= 50;
}

bool MxFramePropsSdi::Is3gLevelB() const
{
    const int code = m_VidStd.m_VidStd;
    return Is3g() && (code == 57 || code == 59 || code == 61);
}

// Takes field numbers from 1 and returns null for a field the frame lacks, so callers can loop
// over 1 and 2 for progressive frames too. The pointer refers into m_Fields and is lost when Init
// assigns that again.
const MxFramePropsSdi::FieldProps* MxFramePropsSdi::Field(int field) const
{
    if (field == 1 && !m_Fields.empty())
        return &m_Fields[0];
    if (field == 2 && IsInterlaced())
        return &m_Fields[1];
    return nullptr;
}

// The member pointer lets the four public line getters share one lookup and one result, -1, for a
// missing field.
int MxFramePropsSdi::FieldLine(int field, int FieldProps::*line) const
{
    const FieldProps* props = Field(field);
    return props ? props->*line : -1;
}

int MxFramePropsSdi::FieldStartLine(int field) const
{
    return FieldLine(field, &FieldProps::m_StartLine);
}

int MxFramePropsSdi::FieldEndLine(int field) const
{
    return FieldLine(field, &FieldProps::m_EndLine);
}

int MxFramePropsSdi::FieldVideoStartLine(int field) const
{
    return FieldLine(field, &FieldProps::m_VideoStartLine);
}

int MxFramePropsSdi::FieldVideoEndLine(int field) const
{
    return FieldLine(field, &FieldProps::m_VideoEndLine);
}

int MxFramePropsSdi::NumLines() const
{
    int lines = 0;
    for (const FieldProps& field : m_Fields)
        if (field.m_StartLine >= 1 && field.m_EndLine >= field.m_StartLine)
            lines += field.m_EndLine - field.m_StartLine + 1;
    return lines;
}

int MxFramePropsSdi::NumLinesHanc() const
{
    return IsValid() ? NumLines() : 0;
}

namespace {

int FieldLines(const MxFramePropsSdi::FieldProps& field)
{
    return (field.m_StartLine >= 1 && field.m_EndLine >= field.m_StartLine)
        ? field.m_EndLine - field.m_StartLine + 1 : 0;
}

int FieldVideoLines(const MxFramePropsSdi::FieldProps& field)
{
    return (field.m_VideoStartLine >= 1 && field.m_VideoEndLine >= field.m_VideoStartLine)
        ? field.m_VideoEndLine - field.m_VideoStartLine + 1 : 0;
}

} // namespace

int MxFramePropsSdi::NumLinesVideo(int fieldMask) const
{
    int lines = 0;
    for (size_t i = 0; i < m_Fields.size() && i < 2; i++)
        if (fieldMask & (1 << i))
            lines += FieldVideoLines(m_Fields[i]);
    return lines;
}

// Counts a field's lines before and after its video. For 1080I, mask 1 gives 563 - 540 = 23, mask
// 2 gives 562 - 540 = 22 and mask 3 gives 45.
int MxFramePropsSdi::NumLinesVanc(int fieldMask) const
{
    if (!IsValid())
        return 0;
    int lines = 0;
    for (size_t i = 0; i < m_Fields.size() && i < 2; i++)
        if (fieldMask & (1 << i))
            lines += std::max(0, FieldLines(m_Fields[i]) - FieldVideoLines(m_Fields[i]));
    return lines;
}

int MxFramePropsSdi::NumSwitchingLines() const
{
    int count = 0;
    for (const FieldProps& field : m_Fields)
        if (field.m_SwitchingLine != -1)
            count++;
    return count;
}

bool MxFramePropsSdi::IsSwitchingLine(int line) const
{
    if (!IsValid())
        return false;
    for (int field = 1; field <= 2; field++)
    {
        const FieldProps* props = Field(field);
        if (props && props->m_SwitchingLine == line)
            return true;
    }
    return false;
}

bool MxFramePropsSdi::IsVideoLine(int line) const
{
    if (!IsValid())
        return false;
    for (int field = 1; field <= 2; field++)
    {
        const FieldProps* props = Field(field);
        if (props && InVideo(*props, line))
            return true;
    }
    return false;
}

// The field holding the line decides the answer. A line outside both fields is neither video nor
// VANC.
bool MxFramePropsSdi::IsVancLine(int line) const
{
    if (!IsValid())
        return false;
    for (int field = 1; field <= 2; field++)
    {
        const FieldProps* props = Field(field);
        if (props && InField(*props, line))
            return !InVideo(*props, line);
    }
    return false;
}

int MxFramePropsSdi::Line2Field(int line) const
{
    if (!IsValid() || line > NumLines())
        return -1;
    const FieldProps* first = Field(1);
    return (first && InField(*first, line)) ? 1 : 2;
}

// Bit 9 is set, F, V and H sit in bits 8 to 6, and bits 5 to 2 are parity bits derived from them.
// The EAV of a field 1 video line gives 0x274; on a VANC line V is set too and it gives 0x2D8.
int MxFramePropsSdi::ComputeStatusWord(int line, bool eav) const
{
    const int f = Line2Field(line) == 2 ? 1 : 0;
    const int v = IsVancLine(line) ? 1 : 0;
    const int h = eav ? 1 : 0;
    return 0x200 | (f << 8) | (v << 7) | (h << 6) | ((v ^ h) << 5) | ((f ^ h) << 4)
        | ((f ^ v) << 3) | ((f ^ v ^ h) << 2);
}

int MxFramePropsSdi::LineNumSymbolsHanc(bool withTimingRefs) const
{
    return m_NumSymbolsHanc + (withTimingRefs ? m_NumSymbolsEav + m_NumSymbolsSav : 0);
}

int MxFramePropsSdi::LineNumSymbols() const
{
    return LineNumSymbolsHanc(true) + m_NumSymbolsVideo;
}

int MxFramePropsSdi::FrameNumSymbols() const
{
    return NumLines() * LineNumSymbols();
}

// Halving loses nothing because every line length from the tables is even. For 1080I at 25 frames,
// 5280 * 1125 / 2 * 25 gives 74250000.
KyFraction MxFramePropsSdi::FrameSampleRateHz() const
{
    if (!IsValid())
        return KyFraction(-1, 1);
    return KyFraction(FrameNumSymbols() / 2) * KyFraction(m_Fps.m_Num, m_Fps.m_Den);
}

KyFraction MxFramePropsSdi::AudioClockPhaseIncr() const
{
    if (!IsValid())
        return KyFraction(-1, 1);
    // Sample clocks of one stream per 48 kHz sample.
    return FrameSampleRateHz() / KyFraction(48000);
}

// Derives everything from the rate, the fields and the code, so those must be set first. The
// cadence is rebuilt from empty, so calling it again does not lengthen it.
bool MxFramePropsSdi::InitAudioProps()
{
    if (!IsValid())
        return false;
    // Eight groups go with 1080P at 50 frames per second or more, whether the code is a 3G one or
    // a 4K one describing a single link.
    const bool wide = Is3g() || (Is4k() && m_Fps.m_Num >= 50LL * m_Fps.m_Den);
    m_AudioProps.m_NumAudioGroups = wide ? 8 : 4;
    m_AudioProps.m_NumAudioChannels = wide ? 32 : 16;

    // 48000 samples per second over the cadence of q frames holding p samples.
    const KyFraction samples = KyFraction(48000) * KyFraction(m_Fps.m_Den, m_Fps.m_Num);
    // Samples per frame as p/q in lowest terms, so q is the shortest cadence with a whole number
    // of samples. 30000/1001 gives 8008/5, five frames of 1602 or 1601; 25 gives 1920/1, a single
    // frame.
    const long long p = samples.m_Num;
    const long long q = samples.m_Den;
    const long long ceilS = (p + q - 1) / q;
    const long long floorS = p / q;
    m_AudioProps.m_FrameSeq.clear();
    long long remaining = p;
    // What the frames still to come would hold if each took the larger count. Once this is no more
    // than the remainder, no later frame can take the smaller count without losing samples.
    long long budget = q * ceilS;
    for (long long i = 1; i <= q; i++)
    {
        // Odd frames take the larger count, even ones the smaller while the budget allows. 8008/5
        // gives 1602, 1601, 1602, 1601, 1602. For 4004/5 the budget and the remainder meet at 2403
        // after two frames, giving 801, 800, 801, 801, 801.
        const long long taken = (i % 2 == 1 || budget <= remaining) ? ceilS : floorS;
        remaining -= taken;
        budget -= ceilS;
        AudioProps::FrameSequenceProps frame;
        frame.m_NumSamples = static_cast<int>(taken);
        m_AudioProps.m_FrameSeq.push_back(frame);
    }

    // Switching lines are left out of the lines that share the samples. 525I has 525 - 2 = 523, so
    // a frame of 1602 samples needs up to 4 on a line.
    const int lines = NumLines() - NumSwitchingLines();
    for (size_t j = 0; j < m_AudioProps.m_FrameSeq.size(); j++)
    {
        int linesOfFrame = lines;
        // The 1124 usable lines are split in two, and the frames of the cadence alternate between
        // 563 and 562.
        if (Is3gLevelB())
            linesOfFrame = (j % 2 == 0) ? lines / 2 + 1 : lines / 2;
        AudioProps::FrameSequenceProps& frame = m_AudioProps.m_FrameSeq[j];
        frame.m_MaxSamplesPerLine = CeilDiv(frame.m_NumSamples, linesOfFrame);
    }
    return true;
}

//-----------------------------------------------------------------------------
// Detection from measurements

namespace {

constexpr int SDI_RATE_6G = 3;
constexpr int SDI_RATE_12G = 4;

// The candidate frames in the order detection tries them; every entry is
// built with variant 0, so 4K entries describe one link.
const std::vector<MxFramePropsSdi>& FrameTable()
{
    // Built once, on first use. The order matters because Deduce returns the first match: 4K codes
    // come last, since one of their links has the same geometry and rate as a 1080P code.
    static const std::vector<MxFramePropsSdi> table = [] {
        std::vector<int> codes = {88, 89};
        for (int code = 80; code <= 87; code++)
            codes.push_back(code);
        for (int code = 70; code <= 79; code++)
            codes.push_back(code);
        for (int code : {67, 68, 69, 56, 57, 58, 59, 60, 61, 50, 51, 52, 53, 54, 55, 62, 63, 64,
                         65, 66})
            codes.push_back(code);
        std::vector<MxFramePropsSdi> frames;
        for (int code : codes)
            frames.emplace_back(KyVideoStandard{code, 0});
        return frames;
    }();
    return table;
}

// The tolerance is one part in 10000. At 30 that is 0.003, while 29.97 lies about 0.03 away, so
// whole and fractional rates stay apart.
bool RateMatches(const KyFractionInt& fps, double frameRate)
{
    if (fps.m_Den == 0)
        return std::fabs(frameRate) == 0.0;
    const double nominal = static_cast<double>(fps.m_Num) / fps.m_Den;
    return std::fabs(frameRate - nominal) <= nominal / 10000.0;
}

bool EntryMatches(const MxFramePropsSdi& frame, int field1Lines, int field2Lines, int hancSymbols,
                  int activeSymbols, double frameRate, bool levelB, int vpid, int sdiRate)
{
    if (!frame.IsValid() || !frame.HasGeometry(field1Lines, field2Lines, hancSymbols, activeSymbols))
        return false;
    if (frame.IsInterlaced() && field2Lines == 0)
        return false;
    // Both levels have the same geometry and rate, so only the flag separates code 56 from 57.
    if (frame.Is3g() && frame.Is3gLevelB() != levelB)
        return false;
    if (!RateMatches(frame.m_Fps, frameRate))
        return false;
    const int code = frame.m_VidStd.m_VidStd;
    // Without an identifier, 77 to 79 cannot be told from 67 to 69, so the interlaced codes win.
    // 75 and 76 may match, as no interlaced code has their rates.
    if (frame.IsHd() && frame.IsPsF() && code != 75 && code != 76 && vpid == 0)
        return false;
    if (vpid != 0 && !frame.IsSd())
    {
        // With an identifier present, segmented frames are left to the identifier lookup in
        // Deduce.
        if (frame.IsPsF())
            return false;
        if (frame.IsInterlaced() && (vpid & 0xC000) != 0)
            return false;
        if (frame.Is3g() && frame.Is3gLevelB() != ((vpid & 0xFF) == 0x8A))
            return false;
    }
    // One link of a 4K standard measures like 1080P, so at these rates the 1080P entries, which
    // come earlier in the table, have to be ruled out.
    if ((sdiRate == SDI_RATE_6G || sdiRate == SDI_RATE_12G) && !frame.Is4k())
        return false;
    return true;
}

} // namespace

// The second field is checked through the total. 1080I at 25 matches 563, 562, 1440 and 3840,
// where 1440 is 1416 plus the 24 timing-reference symbols.
bool MxFramePropsSdi::HasGeometry(int field1Lines, int field2Lines, int hancSymbols,
                                  int activeSymbols) const
{
    return LineNumSymbolsHanc(true) == hancSymbols && LineNumSymbolsVideo() == activeSymbols
        && FieldEndLine(1) - FieldStartLine(1) + 1 == field1Lines
        && NumLines() == field1Lines + field2Lines;
}

MxFramePropsSdi MxFramePropsSdi::Deduce(int field1Lines, int field2Lines, int hancSymbols,
                                        int activeSymbols, double frameRate, bool levelB, int vpid,
                                        int /*spare*/, int sdiRate)
{
    for (const MxFramePropsSdi& frame : FrameTable())
        if (EntryMatches(frame, field1Lines, field2Lines, hancSymbols, activeSymbols, frameRate,
                         levelB, vpid, sdiRate))
            return frame;
    // Reached when no table entry fits, as for segmented frames with an identifier. Only the
    // geometry has to agree here; the measured rate and the level-B flag are not compared.
    if (vpid != 0)
    {
        const MxVidStdPropsSdi named = MxVidStdPropsSdi::FromSmpte352(vpid);
        if (named.IsValid()
            && named.m_FrameProps.HasGeometry(field1Lines, field2Lines, hancSymbols, activeSymbols))
            return named.m_FrameProps;
    }
    return MxFramePropsSdi();
}
