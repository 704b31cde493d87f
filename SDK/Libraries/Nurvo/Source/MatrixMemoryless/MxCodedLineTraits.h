// What one coded line of a frame carries and where its data goes.
#ifndef NURVO_MATRIXMEMORYLESS_MXCODEDLINETRAITS_H
#define NURVO_MATRIXMEMORYLESS_MXCODEDLINETRAITS_H

#include <vector>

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

#endif // NURVO_MATRIXMEMORYLESS_MXCODEDLINETRAITS_H
