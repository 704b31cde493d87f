/*
 * Reads and writes the spectrum inversion, mute, level offset and gain of a hardware block as
 * register fields. Each method picks its row of one field table by enumerator and hands it to
 * m_Access, converting between the raw field and the caller's value where they differ. The class
 * holds no copy of the settings itself, and access errors go back to the caller.
 */
#include "Hal/IqScaler.h"

#include <cmath>

namespace {

// Indexes FwbIqScaler, so the enumerators and the table rows must stay in the same order.
enum Field
{
    SCALER_ID,
    SCALER_VERSION,
    SCALER_SPECTRUM_INV,
    // Spans the two bits that the next two fields address singly, so one access covers both mutes.
    SCALER_MUTE,
    SCALER_MUTE_FIRST,
    SCALER_MUTE_SECOND,
    SCALER_LEVEL_OFFSET,
    SCALER_GAIN,
};

const _KyFwField FwbIqScaler[] = {
    FWB_BLOCK_ID,
    FWB_BLOCK_VERSION,
    {4, 0, 1, 0, FWB_READ_WRITE},
    {4, 1, 2, 0, FWB_READ_WRITE},
    {4, 1, 1, 0, FWB_READ_WRITE},
    {4, 2, 1, 0, FWB_READ_WRITE},
    {8, 0, 18, 1, FWB_READ_WRITE},
    {12, 0, 16, 1, FWB_READ_WRITE},
};

constexpr double UnityGain = 32768.0;
constexpr double MaxGainField = 65535.0;
constexpr uint32_t OffsetMask = 0x3FFFF;
constexpr uint32_t OffsetSign = 0x20000;

} // namespace

NURVO_RESULT IqScaler::GetMute(bool& first, bool& second)
{
    uint32_t field = 0;
    NURVO_RESULT result = m_Access.Read(FwbIqScaler[SCALER_MUTE], field);
    if (!NurvoFailed(result))
    {
        first = (field & 1) != 0;
        second = (field & 2) != 0;
    }
    return result;
}

NURVO_RESULT IqScaler::SetMute(bool first, bool second)
{
    return m_Access.Write(FwbIqScaler[SCALER_MUTE], (first ? 1u : 0u) + (second ? 2u : 0u));
}

NURVO_RESULT IqScaler::GetSpectrumInv(bool& inverted)
{
    return m_Access.Read(FwbIqScaler[SCALER_SPECTRUM_INV], inverted);
}

NURVO_RESULT IqScaler::SetSpectrumInv(bool inverted)
{
    return m_Access.Write(FwbIqScaler[SCALER_SPECTRUM_INV], inverted ? 1 : 0);
}

NURVO_RESULT IqScaler::GetOutputLevelOffset(int& offset)
{
    uint32_t field = 0;
    NURVO_RESULT result = m_Access.Read(FwbIqScaler[SCALER_LEVEL_OFFSET], field);
    // Sign-extends 18 bits: 0x3FFFF is 262143, less 262144 gives -1. On failure the caller's
    // offset stays untouched.
    if (!NurvoFailed(result))
        offset = (field & OffsetSign) ? static_cast<int>(field) - static_cast<int>(OffsetMask + 1) : static_cast<int>(field);
    return result;
}

NURVO_RESULT IqScaler::SetOutputLevelOffset(int offset)
{
    // Only -131072 to 131071 reads back unchanged.
    return m_Access.Write(FwbIqScaler[SCALER_LEVEL_OFFSET], static_cast<uint32_t>(offset) & OffsetMask);
}

NURVO_RESULT IqScaler::GetOutputGain(double& dB)
{
    uint32_t field = 0;
    NURVO_RESULT result = m_Access.Read(FwbIqScaler[SCALER_GAIN], field);
    // A zero field gives minus infinity.
    if (!NurvoFailed(result))
        dB = 20.0 * std::log10(field / UnityGain);
    return result;
}

NURVO_RESULT IqScaler::SetOutputGain(double dB)
{
    // NaN would fail the limit comparison below and reach the integer cast, which is undefined for
    // it.
    if (std::isnan(dB))
        return NURVO_E_INVALID_ARG;
    // The field must not wrap: more than the largest gain is the largest.
    const double field = std::trunc(std::pow(10.0, dB / 20.0) * UnityGain);
    // For example, -6 dB gives 16422 after truncation.
    return m_Access.Write(FwbIqScaler[SCALER_GAIN], field >= MaxGainField ? 0xFFFFu : static_cast<uint32_t>(field));
}
