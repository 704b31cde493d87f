// Video standards with their link standards.
#include "MatrixMemoryless/MxVidStdPropsSdi.h"

namespace {

// The 1080-line standard that one link carries of a 4K standard.
int PerLinkStandard(int code)
{
    // Codes 50 to 55 map to 56 to 61 and codes 62 to 66 to 70 to 74, each with the same frame rate
    // in Fps: 50 and 56 both give 50/1.
    if (code >= 50 && code <= 55)
        return code + 6;
    if (code >= 62 && code <= 66)
        return code + 8;
    return code;
}

} // namespace

MxVidStdPropsSdi::MxVidStdPropsSdi() : m_LinkStd(-1) {}

MxVidStdPropsSdi::MxVidStdPropsSdi(const KyVideoStandard& vidStd, int linkStd)
    : MxVidStdPropsSdi()
{
    Init(vidStd, linkStd);
}

bool MxVidStdPropsSdi::Init(const KyVideoStandard& vidStd, int linkStd)
{
    // Clearing the standard first means a refused Init leaves no earlier standard behind.
    // m_LinkStd keeps its old value in that case.
    m_VidStd = KyVideoStandard();
    if (vidStd.m_VidStd == -1 || NurvoIsVideoStandardValid(vidStd) != NURVO_OK
        || NurvoIsVideoLinkStandardValid(linkStd) != NURVO_OK
        || (Is4k(vidStd) && linkStd == -1))
        return false;
    // The frame properties describe what one link carries, so a 4K standard is replaced by its
    // 1080-line counterpart, while m_VidStd keeps the 4K code.
    KyVideoStandard perLink = vidStd;
    if (Is4k(vidStd))
        perLink = KyVideoStandard{PerLinkStandard(vidStd.m_VidStd), 0};
    if (!m_FrameProps.Init(perLink))
        return false;
    m_LinkStd = linkStd;
    m_VidStd = vidStd;
    return true;
}

KyFractionInt MxVidStdPropsSdi::Fps(const KyVideoStandard& vidStd)
{
    // Fractional rates stay exact as a ratio: 60000/1001 is about 59.94. An unlisted code gives
    // 0/1, so a caller must check the numerator before dividing by the rate.
    switch (vidStd.m_VidStd)
    {
    case 50: case 51: case 56: case 57: case 85:
        return {50, 1};
    case 52: case 53: case 58: case 59: case 86:
        return {60000, 1001};
    case 54: case 55: case 60: case 61: case 87:
        return {60, 1};
    case 62: case 70: case 75: case 80:
        return {24000, 1001};
    case 63: case 71: case 76: case 81:
        return {24, 1};
    case 64: case 67: case 72: case 77: case 82: case 89:
        return {25, 1};
    case 65: case 68: case 73: case 78: case 83: case 88:
        return {30000, 1001};
    case 66: case 69: case 74: case 79: case 84:
        return {30, 1};
    default:
        return {0, 1};
    }
}

bool MxVidStdPropsSdi::Is4k(const KyVideoStandard& vidStd)
{
    const int code = vidStd.m_VidStd;
    return (code >= 50 && code <= 55) || (code >= 62 && code <= 66);
}

bool MxVidStdPropsSdi::Is4k_2SI() const
{
    // A standard that is not 4K answers false here and in Is4k_SquareDivision, whatever its link
    // standard.
    return Is4k() && (m_LinkStd == 0 || m_LinkStd == 2 || m_LinkStd == 3);
}

bool MxVidStdPropsSdi::Is4k_SquareDivision() const
{
    return Is4k() && m_LinkStd == 1;
}
