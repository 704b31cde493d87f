/*
 * Works out, for one video standard and one row's rules, what each coded line of a frame carries:
 * its SDI line, field, HANC, VANC, video or raw VBI, and where collected data is flushed. The main
 * function walks the coded lines once in order and counts VANC and video lines as it goes; for 4K
 * it also spreads them over two pairs of links. The square division runs afterwards on the
 * finished table and only renumbers video lines.
 */
#include "MatrixMemoryless/MxCodedLineTraits.h"

#include "MatrixMemoryless/MxCodedFramePropsSdi.h"

#include <algorithm>

void MxBuildCodedLineTraits(const MxVidStdPropsSdi& props, const MxCodedLineRules& rules,
                            std::vector<MxCodedLineTraits>& traits, int& numVideoLines, bool& anyVanc)
{
    const MxCodedFramePropsSdi coded(props);
    const int n = coded.IsValid() ? coded.NumLines() : 0;
    const int sdiLines = props.m_FrameProps.NumLines();
    // Coded lines per SDI line: 2250 over 1125 gives 2 for 4K, other standards give 1. The
    // fallback of 1 also keeps the divisions below defined.
    const int u = (sdiLines > 0 && n >= sdiLines) ? n / sdiLines : 1;
    const bool is4k = props.Is4k();
    const bool raw = rules.m_Raw;
    traits.assign(static_cast<size_t>(n), MxCodedLineTraits());
    int vancSeen = 0, videoSeen = 0, videoSeenField[3] = {0, 0, 0};
    anyVanc = false;
    for (int t = 0; t < n; t++)
    {
        const int c = t + 1;
        MxCodedLineTraits& e = traits[static_cast<size_t>(t)];
        e.m_SdiLineIdx = t / u;
        e.m_SdiLine = t / u + 1;
        e.m_IsSecondHalf = is4k && c % u == 0;
        const int f = coded.Line2Field(c) == 2 ? 2 : 1;
        e.m_Field = f == 2 ? 1 : 0;
        e.m_LastOfField = e.m_FlushField = c == coded.FieldEndLine(f);
        e.m_LastOfFrame = e.m_FlushFrame = c == n;
        e.m_IsRaw = raw;
        e.m_HasHanc = !raw;
        const std::vector<int>* list = rules.m_pRawVbiLines;
        const bool rawVbi = rules.m_RawVbi &&
            (list == nullptr || list->empty() || std::find(list->begin(), list->end(), e.m_SdiLine) != list->end());
        if (coded.IsVancLine(c))
        {
            anyVanc = true;
            e.m_IsVanc = !raw;
            e.m_VancIdx = vancSeen / u;
            e.m_LastVanc = e.m_FlushVanc = !coded.IsVancLine(c + 1);
            e.m_IsRawVbi = rawVbi;
            vancSeen++;
        }
        if (coded.IsVideoLine(c))
        {
            e.m_IsVideo = !raw;
            e.m_VideoIdx = videoSeen++;
            e.m_LineInField = videoSeenField[f]++;
            const int vf = (c >= coded.FieldStartLine(1) && c <= coded.FieldEndLine(1)) ? 1 : 2;
            e.m_LastVideo = e.m_FlushVideo = c == coded.FieldVideoEndLine(vf);
            e.m_IsRawVbi = rawVbi;
        }
        if (rules.m_Wss)
            e.m_IsWss = c == coded.FieldVideoStartLine(1) || c == coded.FieldVideoStartLine(2);
        // Line 21 is the coded line after each field's first video line.
        if (rules.m_Line21)
            e.m_IsLine21 = t == coded.FieldVideoStartLine(1) || t == coded.FieldVideoStartLine(2);
        if (is4k)
        {
            e.m_Links = (t % 2 != 0) ? std::vector<int>{2, 3} : std::vector<int>{0, 1};
            // Links 0 and 1 close their batches one line earlier.
            if (t > 0)
            {
                MxCodedLineTraits& prev = traits[static_cast<size_t>(t - 1)];
                prev.m_FlushFrame = prev.m_FlushFrame || e.m_FlushFrame;
                prev.m_FlushField = prev.m_FlushField || e.m_FlushField;
                prev.m_FlushVanc = prev.m_FlushVanc || e.m_FlushVanc;
                prev.m_FlushVideo = prev.m_FlushVideo || e.m_FlushVideo;
            }
        }
        else
            e.m_Links = {0};
    }
    numVideoLines = videoSeen;
}

void MxSquareDivideVideoLines(std::vector<MxCodedLineTraits>& traits, int numVideoLines)
{
    const int k = numVideoLines;
    for (MxCodedLineTraits& e : traits)
    {
        if (e.m_VideoIdx < 0)
            continue;
        const bool odd = (e.m_VideoIdx % 2) != 0;
        // With 2160 video lines, index 4 goes to 2 and index 5 to 2 + 1080 = 1082. The table is
        // renumbered in place, so a second call would shuffle it again.
        e.m_VideoIdx = e.m_VideoIdx / 2 + (odd ? k / 2 : 0);
        e.m_LineInField = e.m_LineInField / 2 + (odd ? k / 2 : 0);
    }
}
