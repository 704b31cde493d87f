/*
 * Checks, completes and merges the settings of matrix rows. The two Validate methods refuse a
 * history or line range that cannot be served and can run on raw settings, since they resolve a
 * count of -1 themselves. Normalize writes the values that depend on the video standard into the
 * object, once, and IsVideoLineConfigured relies on the counts it fills in. The Merge overloads
 * work from the whole row down to its parts, leave both inputs alone and return a new
 * configuration that generally spans what either one asks for.
 */
#include "Matrix/MxRowConfig.h"

#include <algorithm>
#include <cstdio>
#include <numeric>

namespace {

int AlignTo32(int alignment)
{
    // The least common multiple keeps the caller's alignment valid while adding the 32-byte one:
    // 16 becomes 32 and 48 becomes 96. Zero and negative values pass through unchanged.
    return alignment > 0 ? std::lcm(alignment, 32) : alignment;
}

bool MergeSwitch(bool a, bool b)
{
    // On as soon as either side is on.
    return a == b ? a : true;
}

// The span of two line ranges (-1 counts to the end).
void MergeSpan(int startA, int countA, int startB, int countB, int& start, int& count)
{
    start = std::min(startA, startB);
    // An open end has to be tested before the arithmetic, which would take -1 for a real count.
    if (countA == -1 || countB == -1)
        count = -1;
    else
        count = std::max(startA + countA - 1, startB + countB - 1) - start + 1;
}

} // namespace

NURVO_RESULT MxRowConfig::ValidateHistory(int row) const
{
    if (m_RowParam >= 1 && m_RowParam <= MAX_HISTORY)
        return NURVO_OK;
    std::fprintf(stderr, "Nurvo: matrix row %d asks a history of %d frames; a row keeps 1 to %d\n", row,
                 m_RowParam, MAX_HISTORY);
    return NURVO_E_CONFIG;
}

NURVO_RESULT MxRowConfig::ValidateLines(int row, const MxVidStdPropsSdi& props) const
{
    // A count of -1 runs to the end of the field or frame; lines in 64 bits,
    // so that no sum of the row's numbers overflows.
    const auto linesOf = [](int start, int count, int total) {
        // Lines count from 1, so both ends are included: start 21 of 540 leaves 520 lines, and
        // start 541 leaves none.
        return count == -1 ? static_cast<long long>(total) - start + 1 : static_cast<long long>(count);
    };
    if (m_VideoEnable)
    {
        // The line counts are needed even when the row names an invalid pixel format, so a valid
        // one stands in for it here.
        const KyMxPixelFormat format =
            KyMxPixelFormatProps(m_Video.m_PixelFormat).IsValid() ? m_Video.m_PixelFormat : KY_PXFMT_UYVY422_8B;
        const KyMxVideoProps video = props.VideoProps(format);
        // Scaling 2 halves the lines and 3 quarters them.
        const int divisor = m_Video.m_Scaling == 2 ? 2 : m_Video.m_Scaling == 3 ? 4 : 1;
        for (int field = 1; field <= (video.IsInterlaced() ? 2 : 1); field++)
        {
            const int start = field == 1 ? m_Video.m_StartLine1 : m_Video.m_StartLine2;
            const int count = field == 1 ? m_Video.m_NumLines1 : m_Video.m_NumLines2;
            // The integer division drops a partial line: at scaling 3, three lines give 0 and are
            // refused, while four give 1. A progressive standard is tested for field 1 only.
            if (linesOf(start, count, video.NumLines(field)) / divisor >= 1)
                continue;
            std::fprintf(stderr,
                         "Nurvo: matrix row %d asks no lines of video field %d (start %d, count %d, scaling %d); "
                         "a video row needs at least one line in each field\n",
                         row, field, start, count, m_Video.m_Scaling);
            return NURVO_E_CONFIG;
        }
    }
    if (m_RawDataEnable)
    {
        const KyMxRawConfigSdi& raw = m_RawData.m_Sdi;
        // Raw lines count over the whole frame and are not scaled, so one range is enough.
        if (linesOf(raw.m_StartLine, raw.m_NumLines, props.m_FrameProps.NumLines()) < 1)
        {
            std::fprintf(stderr,
                         "Nurvo: matrix row %d asks no raw SDI lines (start %d, count %d); a raw row needs at least "
                         "one line\n",
                         row, raw.m_StartLine, raw.m_NumLines);
            return NURVO_E_CONFIG;
        }
    }
    return NURVO_OK;
}

// Needs counts that are already resolved: with -1 still in place no line can lie in the range, so
// call Normalize first.
bool MxRowConfig::IsVideoLineConfigured(int field, int line) const
{
    const int start = field == 1 ? m_Video.m_StartLine1 : m_Video.m_StartLine2;
    const int count = field == 1 ? m_Video.m_NumLines1 : m_Video.m_NumLines2;
    return line >= start && line < start + count;
}

void MxRowConfig::Normalize(const MxVidStdPropsSdi& props)
{
    // Later calls return at once, even with another standard, so the first standard given decides
    // the values.
    if (m_Normalized)
        return;
    if (m_VideoEnable)
    {
        const KyMxVideoProps video = props.VideoProps(m_Video.m_PixelFormat);
        // Turns the open count into a real one: start 21 in a field of 540 lines becomes 520.
        if (m_Video.m_NumLines1 == -1)
            m_Video.m_NumLines1 = video.NumLines(1) - m_Video.m_StartLine1 + 1;
        // On a progressive standard the second field's count is left as it was, -1 included.
        if (video.IsInterlaced() && m_Video.m_NumLines2 == -1)
            m_Video.m_NumLines2 = video.NumLines(2) - m_Video.m_StartLine2 + 1;
        m_Video.m_LineAlignment = AlignTo32(m_Video.m_LineAlignment);
        m_Video.m_BufAlignment = AlignTo32(m_Video.m_BufAlignment);
        // The buffer start must be aligned at least as strictly as the lines in it: 128 for lines
        // and 32 for the buffer gives 128 for both.
        if (m_Video.m_LineAlignment > m_Video.m_BufAlignment)
            m_Video.m_BufAlignment = m_Video.m_LineAlignment;
    }
    if (m_RawDataEnable)
    {
        KyMxRawConfigSdi& raw = m_RawData.m_Sdi;
        if (raw.m_NumLines == -1)
            raw.m_NumLines = props.m_FrameProps.NumLines() - raw.m_StartLine + 1;
        raw.m_LineAlignment = AlignTo32(raw.m_LineAlignment);
    }
    // The line numbers below apply to SD only, with one set for the 525-line standard and another
    // for the rest. A line the caller chose is kept, as only -1 is replaced.
    const bool sd = props.m_FrameProps.IsSd();
    if (m_AuxDataEnable && sd)
    {
        KyMxAuxConfigSdi& aux = m_AuxData.m_Sdi;
        const bool is525 = props.IsVidStd(NURVO_VIDSTD_525I59_94);
        if (aux.m_VideoIndex.m_Line1 == -1)
            aux.m_VideoIndex.m_Line1 = is525 ? 11 : 19;
        if (aux.m_VideoIndex.m_Line2 == -1)
            aux.m_VideoIndex.m_Line2 = is525 ? 274 : 332;
        if (aux.m_Vitc.m_Line1 == -1)
            aux.m_Vitc.m_Line1 = is525 ? 11 : 9;
        if (aux.m_Vitc.m_Line2 == -1)
            aux.m_Vitc.m_Line2 = is525 ? 274 : 322;
        // An empty list stands for every line of the standard's VANC areas: an area that starts at
        // 10 with 3 lines adds 10, 11 and 12. A list that has entries is left alone.
        if (aux.m_RawVbiLines.empty())
            for (const KyMxVancProps& area : props.VancProps(KY_PXFMT_UYVY422_10B))
                for (int l = 0; l < area.m_NumLines; l++)
                    aux.m_RawVbiLines.push_back(area.m_StartLine + l);
    }
    // Here the switches are overwritten, not just filled in. Packets go on for every standard,
    // while the other services follow SD, so one that was switched on by hand goes off on an HD
    // row.
    if (m_AuxDataEnable && m_AuxData.m_AllDefaults)
    {
        KyMxAuxConfigSdi& aux = m_AuxData.m_Sdi;
        aux.m_AncPackets.m_Enable = true;
        aux.m_VideoIndex.m_Enable = sd;
        aux.m_Wss.m_Enable = sd;
        aux.m_Line21.m_Enable = sd;
        aux.m_Teletext.m_Enable = sd;
        aux.m_Vitc.m_Enable = sd;
        aux.m_RawVbi.m_Enable = sd;
    }
    m_Normalized = true;
}

// Copy outranks encode, and encode outranks none, whichever side asks for it.
KyMxOutputMode MxRowConfig::Merge(KyMxOutputMode a, KyMxOutputMode b)
{
    if (a == KY_MXOUTMODE_COPY || b == KY_MXOUTMODE_COPY)
        return KY_MXOUTMODE_COPY;
    if (a == KY_MXOUTMODE_ENCODE || b == KY_MXOUTMODE_ENCODE)
        return KY_MXOUTMODE_ENCODE;
    return KY_MXOUTMODE_NONE;
}

KyMxAuxObjConfig MxRowConfig::Merge(const KyMxAuxObjConfig& a, const KyMxAuxObjConfig& b)
{
    KyMxAuxObjConfig r;
    r.m_Enable = MergeSwitch(a.m_Enable, b.m_Enable);
    r.m_OutputMode = Merge(a.m_OutputMode, b.m_OutputMode);
    return r;
}

KyMxAuxObjConfigVideoIndex MxRowConfig::Merge(const KyMxAuxObjConfigVideoIndex& a,
                                              const KyMxAuxObjConfigVideoIndex& b)
{
    KyMxAuxObjConfigVideoIndex r;
    // The casts select the overload for the shared base part. Without them the call would resolve
    // to this same function and recurse without end.
    static_cast<KyMxAuxObjConfig&>(r) = Merge(static_cast<const KyMxAuxObjConfig&>(a),
                                              static_cast<const KyMxAuxObjConfig&>(b));
    // The first configuration's line wins when both name one; the second is used only where the
    // first has -1.
    r.m_Line1 = a.m_Line1 != -1 ? a.m_Line1 : b.m_Line1;
    r.m_Line2 = a.m_Line2 != -1 ? a.m_Line2 : b.m_Line2;
    return r;
}

KyMxAuxObjConfigVitc MxRowConfig::Merge(const KyMxAuxObjConfigVitc& a, const KyMxAuxObjConfigVitc& b)
{
    KyMxAuxObjConfigVitc r;
    static_cast<KyMxAuxObjConfig&>(r) = Merge(static_cast<const KyMxAuxObjConfig&>(a),
                                              static_cast<const KyMxAuxObjConfig&>(b));
    // Same precedence as for the video index, separately for each field's line.
    r.m_Line1 = a.m_Line1 != -1 ? a.m_Line1 : b.m_Line1;
    r.m_Line2 = a.m_Line2 != -1 ? a.m_Line2 : b.m_Line2;
    return r;
}

KyMxAuxDataConfig MxRowConfig::Merge(const KyMxAuxDataConfig& a, const KyMxAuxDataConfig& b)
{
    KyMxAuxDataConfig r;
    r.m_AllDefaults = MergeSwitch(a.m_AllDefaults, b.m_AllDefaults);
    r.m_Type = a.m_Type;
    // The SDI part is merged only for type 0; for any other type it keeps its defaults. The type
    // itself comes from the first configuration.
    if (a.m_Type != 0)
        return r;
    r.m_Sdi.m_AncPackets = Merge(a.m_Sdi.m_AncPackets, b.m_Sdi.m_AncPackets);
    r.m_Sdi.m_VideoIndex = Merge(a.m_Sdi.m_VideoIndex, b.m_Sdi.m_VideoIndex);
    r.m_Sdi.m_Wss = Merge(a.m_Sdi.m_Wss, b.m_Sdi.m_Wss);
    r.m_Sdi.m_Line21 = Merge(a.m_Sdi.m_Line21, b.m_Sdi.m_Line21);
    r.m_Sdi.m_Vitc = Merge(a.m_Sdi.m_Vitc, b.m_Sdi.m_Vitc);
    return r;
}

KyMxAudioConfig MxRowConfig::Merge(const KyMxAudioConfig& a, const KyMxAudioConfig& b)
{
    KyMxAudioConfig r;
    // The index is not compared here: the list overload pairs only entries with equal indices
    // before it calls this one.
    r.m_Index = a.m_Index;
    r.m_Enable = MergeSwitch(a.m_Enable, b.m_Enable);
    r.m_OutputMode = Merge(a.m_OutputMode, b.m_OutputMode);
    // Mode 1 wins over 0, and 0 over 2; with none of these on either side the default stays.
    if (a.m_Mode == 1 || b.m_Mode == 1)
        r.m_Mode = 1;
    else if (a.m_Mode == 0 || b.m_Mode == 0)
        r.m_Mode = 0;
    else if (a.m_Mode == 2 || b.m_Mode == 2)
        r.m_Mode = 2;
    return r;
}

// Walks both lists in step, so both must be sorted by rising index; otherwise an index could
// appear twice in the result. Indices 0, 2 and 1, 2 give 0, 1 and one merged 2.
std::vector<KyMxAudioConfig> MxRowConfig::Merge(const std::vector<KyMxAudioConfig>& a,
                                                const std::vector<KyMxAudioConfig>& b)
{
    std::vector<KyMxAudioConfig> r;
    size_t i = 0, j = 0;
    while (i < a.size() || j < b.size())
    {
        // The end tests come first in each condition, so that neither list is read past its last
        // entry.
        if (j == b.size() || (i < a.size() && a[i].m_Index < b[j].m_Index))
            r.push_back(a[i++]);
        else if (i == a.size() || b[j].m_Index < a[i].m_Index)
            r.push_back(b[j++]);
        else
            r.push_back(Merge(a[i++], b[j++]));
    }
    return r;
}

KyMxRawConfigSdi MxRowConfig::Merge(const KyMxRawConfigSdi& a, const KyMxRawConfigSdi& b)
{
    KyMxRawConfigSdi r;
    // Two rows that disagree on the format share a 10-bit one.
    r.m_Format = a.m_Format == b.m_Format ? a.m_Format : KY_PXFMT_UYVY422_10B;
    MergeSpan(a.m_StartLine, a.m_NumLines, b.m_StartLine, b.m_NumLines, r.m_StartLine, r.m_NumLines);
    r.m_LineAlignment = std::max(a.m_LineAlignment, b.m_LineAlignment);
    return r;
}

KyMxRawConfig MxRowConfig::Merge(const KyMxRawConfig& a, const KyMxRawConfig& b)
{
    KyMxRawConfig r;
    r.m_Type = a.m_Type;
    // As with the auxiliary data, only type 0 has its SDI settings merged.
    if (a.m_Type == 0)
        r.m_Sdi = Merge(a.m_Sdi, b.m_Sdi);
    return r;
}

KyMxVideoConfig MxRowConfig::Merge(const KyMxVideoConfig& a, const KyMxVideoConfig& b,
                                   KyMxPixelFormat fallback)
{
    KyMxVideoConfig r;
    // Each field has its own span, so the two fields may end up with different ranges.
    MergeSpan(a.m_StartLine1, a.m_NumLines1, b.m_StartLine1, b.m_NumLines1, r.m_StartLine1, r.m_NumLines1);
    MergeSpan(a.m_StartLine2, a.m_NumLines2, b.m_StartLine2, b.m_NumLines2, r.m_StartLine2, r.m_NumLines2);
    // The least reduced picture wins: full size (1) over half (2), and half over quarter (3).
    if (a.m_Scaling == 1 || b.m_Scaling == 1)
        r.m_Scaling = 1;
    else if (a.m_Scaling == 2 || b.m_Scaling == 2)
        r.m_Scaling = 2;
    else
        r.m_Scaling = 3;
    r.m_LineAlignment = std::max(a.m_LineAlignment, b.m_LineAlignment);
    r.m_BufAlignment = std::max(a.m_BufAlignment, b.m_BufAlignment);
    // The caller decides which format serves two rows that differ; the row merge passes 10-bit
    // UYVY.
    r.m_PixelFormat = a.m_PixelFormat == b.m_PixelFormat ? a.m_PixelFormat : fallback;
    return r;
}

KyMxRowConfig MxRowConfig::Merge(const KyMxRowConfig& a, const KyMxRowConfig& b)
{
    // A disabled row contributes nothing: the enabled one is returned as it is, and with both
    // disabled the first one is.
    if (!a.m_Enable || !b.m_Enable)
    {
        KyMxRowConfig r = (!a.m_Enable && b.m_Enable) ? b : a;
        return r;
    }
    KyMxRowConfig r;
    r.m_Enable = true;
    // The longer history covers both rows: 3 and 8 frames give 8.
    r.m_RowParam = std::max(a.m_RowParam, b.m_RowParam);

    // Each part: merged when both use it, else taken from the one that does,
    // else a's (off).
    auto pick = [](bool ea, bool eb, auto& out, bool& outEnable, const auto& pa, const auto& pb, auto merge) {
        if (ea && eb)
            out = merge(pa, pb);
        else
            out = (eb && !ea) ? pb : pa;
        outEnable = ea || eb;
    };
    // Merge is an overloaded name, from which the generic parameter cannot be deduced, so a small
    // lambda selects the overload each time.
    pick(a.m_RawDataEnable, b.m_RawDataEnable, r.m_RawData, r.m_RawDataEnable, a.m_RawData, b.m_RawData,
         [](const KyMxRawConfig& x, const KyMxRawConfig& y) { return Merge(x, y); });
    pick(a.m_VideoEnable, b.m_VideoEnable, r.m_Video, r.m_VideoEnable, a.m_Video, b.m_Video,
         [](const KyMxVideoConfig& x, const KyMxVideoConfig& y) { return Merge(x, y, KY_PXFMT_UYVY422_10B); });
    // One switch governs both the default audio settings and the list of audio entries, so the two
    // are picked under the same condition.
    pick(a.m_AudioEnable, b.m_AudioEnable, r.m_AudioDefault, r.m_AudioEnable, a.m_AudioDefault,
         b.m_AudioDefault, [](const KyMxAudioConfig& x, const KyMxAudioConfig& y) { return Merge(x, y); });
    // Receives the switch for the list and is then dropped; the call above has already set the
    // row's audio switch from the same two values.
    bool audioListEnable = false;
    pick(a.m_AudioEnable, b.m_AudioEnable, r.m_Audio, audioListEnable, a.m_Audio, b.m_Audio,
         [](const std::vector<KyMxAudioConfig>& x, const std::vector<KyMxAudioConfig>& y) { return Merge(x, y); });
    pick(a.m_AuxDataEnable, b.m_AuxDataEnable, r.m_AuxData, r.m_AuxDataEnable, a.m_AuxData, b.m_AuxData,
         [](const KyMxAuxDataConfig& x, const KyMxAuxDataConfig& y) { return Merge(x, y); });
    return r;
}
