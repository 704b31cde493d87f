/*
 * Answers questions about a video standard's number, height and frame rate, keeping no state
 * between calls.
 */
#include "Encoder/EncVidStd.h"

#include <cmath>

namespace EncVidStd {

NURVO_RESULT Info(int vidStd, KyVidStdInfo& info)
{
    KyVideoStandard std;
    std.m_VidStd = vidStd;
    return NurvoGetVidStdInfo(std, -1, info);
}

bool IsEncodable(int vidStd)
{
    return (vidStd >= NURVO_VIDSTD_1080I50 && vidStd <= NURVO_VIDSTD_1080P30) ||
           (vidStd >= NURVO_VIDSTD_720P23_98 && vidStd <= NURVO_VIDSTD_625I50);
}

int Height(const KyVidStdInfo& info)
{
    return info.m_Height == 487 ? 480 : info.m_Height;
}

bool NearRate(double f, const double* rates, int count)
{
    // The narrow tolerance keeps 23.976 and 24 apart, yet accepts exact fractions: 30000/1001 is
    // about 29.97003 and matches 29.97.
    for (int i = 0; i < count; ++i)
        if (f > rates[i] - 0.001 && f < rates[i] + 0.001)
            return true;
    return false;
}

bool IsFilmOrVideoRate(double f)
{
    static const double Rates[] = {23.976, 24.0, 25.0, 29.97, 30.0};
    return NearRate(f, Rates, 5);
}

} // namespace EncVidStd
