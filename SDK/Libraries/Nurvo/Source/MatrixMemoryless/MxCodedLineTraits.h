// What one coded line of a frame carries and where its data goes.
#ifndef NURVO_MATRIXMEMORYLESS_MXCODEDLINETRAITS_H
#define NURVO_MATRIXMEMORYLESS_MXCODEDLINETRAITS_H

#include <vector>

class MxVidStdPropsSdi;

struct MxCodedLineTraits
{
    int m_SdiLine = -1;             // 1-based SDI line
    bool m_IsSecondHalf = false;    // 4K: last coded line of its SDI line
    int m_Field = 0;                // 0 field 1, 1 field 2
    bool m_LastOfField = false;
    bool m_FlushField = false;
    bool m_LastOfFrame = false;
    bool m_FlushFrame = false;
    bool m_IsRaw = false;
    bool m_HasHanc = false;
    bool m_IsVanc = false;
    bool m_LastVanc = false;
    bool m_FlushVanc = false;
    bool m_IsVideo = false;
    bool m_LastVideo = false;
    bool m_FlushVideo = false;
    bool m_IsWss = false;
    bool m_IsLine21 = false;
    bool m_IsRawVbi = false;
    std::vector<int> m_Links;       // logical links whose HANC and VANC take the line
    int m_SdiLineIdx = -1;
    int m_VancIdx = -1;
    int m_VideoIdx = -1;
    int m_LineInField = -1;
};

// What a row asks of the coded lines of its frames.
struct MxCodedLineRules
{
    bool m_Raw = false;                         // whole raw lines
    bool m_RawVbi = false;                      // raw VBI lines on the listed lines
    const std::vector<int>* m_pRawVbiLines = nullptr;   // empty or null: every line
    bool m_Wss = false;                         // the first video line of each field
    bool m_Line21 = false;                      // the coded line after it
};

// The traits of every coded line of a frame of the standard; the number of
// video lines and whether any line is a VANC line.
void MxBuildCodedLineTraits(const MxVidStdPropsSdi& props, const MxCodedLineRules& rules,
                            std::vector<MxCodedLineTraits>& traits, int& numVideoLines, bool& anyVanc);
// 4K square division: even video lines fill the top half of the picture,
// odd ones the bottom half.
void MxSquareDivideVideoLines(std::vector<MxCodedLineTraits>& traits, int numVideoLines);

#endif // NURVO_MATRIXMEMORYLESS_MXCODEDLINETRAITS_H
