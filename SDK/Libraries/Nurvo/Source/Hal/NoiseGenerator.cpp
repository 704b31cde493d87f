/*
 * Converts between a signal-to-noise ratio in dB and the two register fields, shift and level,
 * that set the noise strength. SetSnr picks the coarse 6 dB shift first and lets the level cover
 * the rest; GetSnr applies the level law to the fields read back. A shift of 0 stands for noise
 * off in both directions.
 */
#include "Hal/NoiseGenerator.h"

#include <cmath>

namespace {

// Indexes into the table below, so both have to keep the same order.
enum Field
{
    NOISE_ID,
    NOISE_VERSION,
    NOISE_LEVEL,
    NOISE_SHIFT,
    NOISE_REG8,
    NOISE_REG8_LOW,
    NOISE_REG8_HIGH,
};

const _KyFwField FwbAwgnGenerator[] = {
    FWB_BLOCK_ID,
    FWB_BLOCK_VERSION,
    {4, 0, 8, 0, FWB_READ_WRITE},
    {4, 8, 3, 0, FWB_READ_WRITE},
    {8, 0, 32, 1, FWB_READ_ONLY},
    {8, 0, 16, 0, FWB_READ_ONLY},
    {8, 16, 16, 0, FWB_READ_ONLY},
};

// The generator's level law: SNR = FullScale - 6 x shift - LevelSlope x ln(level).
constexpr double FullScale = 69.5;
constexpr double ShiftDb = 6.0;
constexpr double LevelSlope = 8.6;
constexpr double Headroom = 27.9;
constexpr double Offset = 0.6;
constexpr int MaxShift = 6;

} // namespace

NURVO_RESULT NoiseGenerator::GetSnr(int& mode, double& snr)
{
    uint32_t shift = 0;
    uint32_t level = 0;
    NURVO_RESULT result = m_Access.Read(FwbAwgnGenerator[NOISE_SHIFT], shift);
    if (!NurvoFailed(result))
        result = m_Access.Read(FwbAwgnGenerator[NOISE_LEVEL], level);
    if (NurvoFailed(result))
        return result;
    if (shift == 0)
    {
        mode = 0;
        snr = 0.0;
        return result;
    }
    mode = 1;
    snr = level == 0 ? 0.0 : FullScale - ShiftDb * shift - LevelSlope * std::log(double(level));
    return result;
}

NURVO_RESULT NoiseGenerator::SetSnr(int mode, double snr, double reference)
{
    uint32_t shift = 0;
    uint32_t level = 255;
    if (mode == 1)
    {
        const double d = snr - reference + Offset;
        const double s = (Headroom - d) / ShiftDb;
        // Keeps a NaN or infinite input away from the integer conversions.
        if (!std::isfinite(s))
            return NURVO_E_INVALID_ARG;
        // Within the limits of 1 and 6 the truncation leaves a level of about 126 to 253. For SNR
        // 10 and reference 0, d is 10.6 and s is 2.88, giving shift 2 and level 233.
        int steps = s >= MaxShift ? MaxShift : s > 1.0 ? static_cast<int>(s) : 1;
        shift = static_cast<uint32_t>(steps);
        const double whole = std::trunc(std::exp((FullScale - ShiftDb * steps - d) / LevelSlope));
        level = whole > 254.0 ? 255 : whole <= 0.0 ? 1 : static_cast<uint32_t>(whole);
    }
    else if (mode != 0)
        return NURVO_E_INVALID_MODE;
    NURVO_RESULT result = m_Access.Write(FwbAwgnGenerator[NOISE_SHIFT], shift);
    if (NurvoFailed(result))
        return result;
    return m_Access.Write(FwbAwgnGenerator[NOISE_LEVEL], level);
}
