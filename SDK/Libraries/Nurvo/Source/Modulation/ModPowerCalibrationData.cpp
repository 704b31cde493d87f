/*
 * Keeps a table of calibration values, one row per attenuation and one column per frequency, and
 * converts it to and from a big-endian byte record. Two small grid descriptions translate between
 * frequencies or attenuations and table positions, and the rest of the class relies on them for
 * sizing and lookup. A table has to exist first, either laid out by SetCalibrationConfig and
 * filled through AddMeasuredAttn, or loaded by ReadFromVpd through DeSerialize. Until then the
 * lookups find no row and return NURVO_E_INIT_ERROR. Queries read a stored slot, interpolate
 * between neighbouring frequencies, or search the rows for the attenuation that best meets a
 * target.
 */
#include "Modulation/ModPowerCalibrationData.h"

#include "Device/IDevice.h"
#include "Xp/Xp.h"

#include <cmath>
#include <cstdio>

namespace {

void PutBe(std::vector<unsigned char>& out, short value)
{
    // Going through uint16_t keeps the shift off negative numbers; -2 is stored as FF FE.
    out.push_back(static_cast<unsigned char>(static_cast<uint16_t>(value) >> 8));
    out.push_back(static_cast<unsigned char>(value));
}

// Does no bounds check, so the caller must ensure that offset + 1 lies inside the buffer. The cast
// back to short restores the sign.
short GetBe(const std::vector<unsigned char>& in, size_t offset)
{
    return static_cast<short>(static_cast<uint16_t>(in[offset] << 8 | in[offset + 1]));
}

} // namespace

//-----------------------------------------------------------------------------
// Grids

int ModPowerCalibrationData::FrequencyParams::NumSequenceItems() const
{
    // A zero step describes no sequence, and returning here also avoids the division by zero
    // below.
    if (m_Step == 0)
        return 0;
    // The remainder is removed so that only whole steps count: SeqStart 2410, Stop 2475, Step 20
    // gives (2475 - 5 - 2410) / 20 + 1 = 4 items, the last being 2470.
    return (m_Stop - ((m_Stop - m_SeqStart) % m_Step) - m_SeqStart) / m_Step + 1;
}

int ModPowerCalibrationData::FrequencyParams::NumFrequencies() const
{
    if (m_Step == 0)
        return 0;
    // Start and Stop may lie outside the regular sequence and then take a slot of their own. With
    // Start 2400 added to the example above, the total is 4 + 1 + 1 = 6.
    return NumSequenceItems() + (m_Start < m_SeqStart ? 1 : 0) +
           (m_Stop > m_Stop - (m_Stop % m_Step) + (m_SeqStart % m_Step) ? 1 : 0);
}

int ModPowerCalibrationData::FrequencyParams::IndexToFreq(int index) const
{
    if (index == 0)
        return m_Start;
    // The last slot belongs to Stop even when it is off the step pattern, so this has to come
    // before the arithmetic below.
    if (index == NumFrequencies() - 1)
        return m_Stop;
    if (m_Start == m_SeqStart)
        return m_Start + index * m_Step;
    // Slot 0 is taken by a separate Start, which shifts the sequence by one: with Start 2400,
    // SeqStart 2410 and Step 20, index 3 gives 2410 + 2 * 20 = 2450.
    return m_SeqStart + (index - 1) * m_Step;
}

// Inverse of IndexToFreq, with -1 as the answer for a frequency that is rejected. Start and Stop
// are matched first because they need not fit the step pattern.
int ModPowerCalibrationData::FrequencyParams::FreqToIndex(int frequency) const
{
    if (frequency == m_Start)
        return 0;
    if (frequency == m_Stop)
        return NumFrequencies() - 1;
    // The zero step test must stay ahead of the modulo that follows.
    if (frequency < m_Start || frequency > m_Stop || m_Step == 0)
        return -1;
    if ((frequency - m_SeqStart) % m_Step != 0)
        return -1;
    return (frequency - m_SeqStart) / m_Step + (m_Start != m_SeqStart ? 1 : 0);
}

// Appends to the vector without clearing it, in the same order as the table columns.
void ModPowerCalibrationData::FrequencyParams::GetFrequencies(std::vector<short>& frequencies) const
{
    frequencies.push_back(m_Start);
    // Start is skipped because it was already added, and the loop ends before Stop because Stop is
    // added afterwards. The int counter can pass the range of short without wrapping.
    if (m_Step > 0)
        for (int f = m_SeqStart; f < m_Stop; f += m_Step)
            if (f != m_Start)
                frequencies.push_back(static_cast<short>(f));
    frequencies.push_back(m_Stop);
}

// A single attenuation is described by equal Start and Stop with a zero step. Otherwise Stop gets
// an additional entry when it is no multiple of Step: 0 to 25 in steps of 10 yields 0, 10, 20 and
// 25, so 4.
int ModPowerCalibrationData::AttenuationParams::NumAttn() const
{
    if (m_Start == m_Stop && m_Step == 0)
        return 1;
    if (m_Step == 0)
        return 0;
    const int s = m_Stop - (m_Stop % m_Step);
    return (s - m_Start) / m_Step + 1 + (m_Stop > s ? 1 : 0);
}

int ModPowerCalibrationData::AttenuationParams::IndexToAttn(int index) const
{
    // Without this case, index 3 of the 0 to 25 grid would give 30 instead of 25.
    if (index == NumAttn() - 1)
        return m_Stop;
    return m_Start + index * m_Step;
}

int ModPowerCalibrationData::AttenuationParams::AttnToIndex(int attenuation) const
{
    // A one-point grid has only row 0, so the step is never used as a divisor here.
    if ((m_Start == m_Stop && m_Step == 0) || attenuation == m_Start)
        return 0;
    if (attenuation == m_Stop)
        return NumAttn() - 1;
    if (m_Step != 0 && (attenuation - m_Start) % m_Step == 0)
        return (attenuation - m_Start) / m_Step;
    return -1;
}

void ModPowerCalibrationData::AttenuationParams::GetAttenuations(std::vector<short>& attenuations) const
{
    // A zero step adds nothing in the loop, leaving Stop as the sole entry of a one-point grid.
    if (m_Step > 0)
        for (int a = m_Start; a < m_Stop; a += m_Step)
            attenuations.push_back(static_cast<short>(a));
    attenuations.push_back(m_Stop);
}

bool ModPowerCalibrationData::AttenuationParams::Valid() const
{
    return m_Start <= m_Stop && (m_Step != 0 || m_Start == m_Stop);
}

//-----------------------------------------------------------------------------

void ModPowerCalibrationData::Clear()
{
    // Version, maximum attenuation and IQ prescale are not reset here; SetCalibrationConfig and
    // DeSerialize overwrite them.
    m_Values.clear();
    m_FreqParams = FrequencyParams();
    m_AttnParams = AttenuationParams();
    m_MeasurementByte = 0;
    m_MeasuredCount = 0;
    m_MeanCount = 0;
    m_Mean = 0;
}

NURVO_RESULT ModPowerCalibrationData::SetCalibrationConfig(const FrequencyParams& frequencies,
                                                           const AttenuationParams& attenuations, short maxAttn,
                                                           signed char version)
{
    // Both grids are checked before Clear, so a rejected configuration leaves the current table
    // untouched.
    if (frequencies.m_SeqStart < frequencies.m_Start || frequencies.m_Step == 0 ||
        frequencies.m_SeqStart > frequencies.m_Stop || frequencies.NumSequenceItems() <= 0)
        return NURVO_E_INVALID_PARS;
    if (attenuations.m_Stop < attenuations.m_Start ||
        (attenuations.m_Start == attenuations.m_Stop && attenuations.m_Step != 0) || !attenuations.Valid())
        return NURVO_E_INVALID_PARS;
    Clear();
    const int nf = frequencies.NumFrequencies();
    // Creates every row at full width up front, which lets AddMeasuredAttn write by index and
    // recognise slots that have not been filled.
    for (int i = 0; i < attenuations.NumAttn(); ++i)
        m_Values[static_cast<short>(attenuations.IndexToAttn(i))] = std::vector<short>(nf, NotMeasured);
    m_FreqParams = frequencies;
    m_AttnParams = attenuations;
    m_MaxAttn = maxAttn;
    m_Version = static_cast<uint8_t>(version);
    m_IqPrescale = 28000;
    return NURVO_OK;
}

NURVO_RESULT ModPowerCalibrationData::AddMeasuredAttn(short frequency, short attenuation, short value,
                                                      signed char measurementByte)
{
    // The attenuation must match a configured row exactly; there is no rounding to the nearest
    // one.
    auto entry = m_Values.find(attenuation);
    if (entry == m_Values.end())
        return NURVO_E_INIT_ERROR;
    const int index = m_FreqParams.FreqToIndex(frequency);
    if (index < 0 || static_cast<size_t>(index) >= entry->second.size())
        return NURVO_E_INVALID_FREQ;
    short& stored = entry->second[static_cast<size_t>(index)];
    // Writing over a filled slot does not raise the count again.
    if (stored == NotMeasured)
        ++m_MeasuredCount;
    stored = value;
    // A NoValue result occupies its slot but must not influence the averaged measurement byte.
    if (value == NoValue)
        return NURVO_OK;
    // Running mean that needs no sample history: a mean of 10 over 2 samples followed by 13
    // becomes (2 * 10 + 13) / 3 = 11. Repeated measurements of one slot each add a sample.
    m_Mean = (m_MeanCount * m_Mean + measurementByte) / (m_MeanCount + 1);
    ++m_MeanCount;
    m_MeasurementByte = static_cast<int8_t>(std::round(m_Mean));
    return NURVO_OK;
}

// Returns the raw slot, so the caller has to expect NotMeasured and NoValue. On failure the output
// is left unchanged.
NURVO_RESULT ModPowerCalibrationData::GetMeasuredAttn(short frequency, short attenuation, short& value) const
{
    auto entry = m_Values.find(attenuation);
    if (entry == m_Values.end())
        return NURVO_E_INIT_ERROR;
    const int index = m_FreqParams.FreqToIndex(frequency);
    if (index < 0 || static_cast<size_t>(index) >= entry->second.size())
        return NURVO_E_INTERNAL;
    value = entry->second[static_cast<size_t>(index)];
    return NURVO_OK;
}

// Interpolates along frequency only; the attenuation must be an existing row. Frequencies outside
// the grid take the value of the nearest edge column.
NURVO_RESULT ModPowerCalibrationData::GetInterpolAttn(short frequency, short attenuation, short& value) const
{
    auto entry = m_Values.find(attenuation);
    const int nf = m_FreqParams.NumFrequencies();
    if (entry == m_Values.end() || nf <= 0 || entry->second.size() != static_cast<size_t>(nf))
        return NURVO_E_INIT_ERROR;
    const std::vector<short>& values = entry->second;
    if (frequency < m_FreqParams.IndexToFreq(0))
    {
        value = values[0];
        return NURVO_OK;
    }
    if (frequency > m_FreqParams.IndexToFreq(nf - 1))
    {
        value = values[static_cast<size_t>(nf - 1)];
        return NURVO_OK;
    }
    int j = 0;
    // Finds the last column at or below the frequency; it and its right neighbour bracket the
    // request.
    for (int i = 0; i < nf; ++i)
        if (m_FreqParams.IndexToFreq(i) <= frequency)
            j = i;
    std::vector<Coordinate> points;
    // Columns holding NoValue are left out. With one point left its value is used unchanged, and
    // with none the result is 0.
    for (int i = j; i <= j + 1 && i < nf; ++i)
        if (values[static_cast<size_t>(i)] != NoValue)
            points.push_back({static_cast<double>(m_FreqParams.IndexToFreq(i)),
                              static_cast<double>(values[static_cast<size_t>(i)])});
    // Truncates toward zero: 100 at 2410 and 111 at 2430 give 105.5 at 2420, which becomes 105.
    value = static_cast<short>(std::trunc(LagrangeIntPol(points, frequency)));
    return NURVO_OK;
}

// Finds the attenuation whose interpolated value comes closest to target without exceeding it. The
// output is the attenuation itself, not a row index.
NURVO_RESULT ModPowerCalibrationData::FindAttnIdLessOrEqual(short frequency, short target, short limit,
                                                            short& attenuation) const
{
    attenuation = 0;
    short base = 0;
    NURVO_RESULT result = GetInterpolAttn(frequency, static_cast<short>(m_AttnParams.IndexToAttn(0)), base);
    if (result != NURVO_OK)
        return result;
    // If the first row already exceeds the target, the search ends successfully with attenuation
    // 0.
    if (base > target)
        return NURVO_OK;
    bool found = false;
    int best = 0;
    for (int i = 0; i < m_AttnParams.NumAttn(); ++i)
    {
        const short a = static_cast<short>(m_AttnParams.IndexToAttn(i));
        short v = 0;
        result = GetInterpolAttn(frequency, a, v);
        if (result != NURVO_OK)
            return result;
        // All rows up to the limit are compared, so values need not rise steadily. For target 100,
        // values 0, 48, 97 and 120 leave gaps of 100, 52 and 3, and the third row wins; on a tie
        // the earlier row stays.
        if (v <= target && (!found || target - v < best))
        {
            found = true;
            best = target - v;
            attenuation = a;
        }
        // Tested after scoring, so the first row at or above the limit still takes part.
        if (a >= limit)
            break;
    }
    return NURVO_OK;
}

// Sums each y weighted by a factor that is 1 at its own x and 0 at the other points. The x values
// must differ, or the division is by zero.
double ModPowerCalibrationData::LagrangeIntPol(std::vector<Coordinate>& points, double x)
{
    double sum = 0;
    for (size_t i = 0; i < points.size(); ++i)
    {
        double term = points[i].y;
        for (size_t j = 0; j < points.size(); ++j)
            if (j != i)
                term *= (x - points[j].x) / (points[i].x - points[j].x);
        sum += term;
    }
    return sum;
}

//-----------------------------------------------------------------------------
// Record

NURVO_RESULT ModPowerCalibrationData::Serialize(std::vector<unsigned char>& record) const
{
    record.push_back(m_Version);
    record.push_back(static_cast<unsigned char>(m_MeasurementByte));
    // This order is the record layout: the nine shorts fill bytes 2 to 19, and DeSerialize reads
    // them at fixed offsets.
    for (short field : {m_MaxAttn, m_IqPrescale, m_FreqParams.m_Start, m_FreqParams.m_Stop, m_FreqParams.m_SeqStart,
                        m_FreqParams.m_Step, m_AttnParams.m_Start, m_AttnParams.m_Stop, m_AttnParams.m_Step})
        PutBe(record, field);
    // Rows carry no attenuation label, so they must be written in the order IndexToAttn produces,
    // which is how DeSerialize assigns them.
    for (const auto& entry : m_Values)
        for (short value : entry.second)
            PutBe(record, value);
    return NURVO_OK;
}

NURVO_RESULT ModPowerCalibrationData::DeSerialize(const std::vector<unsigned char>& record)
{
    // The old table is dropped before any check, so a format error leaves no rows behind.
    Clear();
    if (record.size() < static_cast<size_t>(HeaderSize))
        return NURVO_E_EEPROM_FORMAT;
    m_Version = record[0];
    m_MeasurementByte = static_cast<int8_t>(record[1]);
    m_MaxAttn = GetBe(record, 2);
    m_IqPrescale = GetBe(record, 4);
    FrequencyParams frequencies;
    frequencies.m_Start = GetBe(record, 6);
    frequencies.m_Stop = GetBe(record, 8);
    frequencies.m_SeqStart = GetBe(record, 10);
    frequencies.m_Step = GetBe(record, 12);
    if (frequencies.m_Start > frequencies.m_SeqStart || frequencies.m_Stop < frequencies.m_SeqStart ||
        frequencies.m_Step == 0 || frequencies.NumSequenceItems() <= 0)
        return NURVO_E_EEPROM_FORMAT;
    m_FreqParams = frequencies;
    AttenuationParams attenuations;
    attenuations.m_Start = GetBe(record, 14);
    attenuations.m_Stop = GetBe(record, 16);
    attenuations.m_Step = GetBe(record, 18);
    if (attenuations.m_Start > attenuations.m_Stop || attenuations.NumAttn() <= 0 || !attenuations.Valid())
        return NURVO_E_EEPROM_FORMAT;
    m_AttnParams = attenuations;
    const int64_t nf = frequencies.NumFrequencies();
    const int64_t na = attenuations.NumAttn();
    // The length must match exactly: 6 frequencies and 4 attenuations need 48 bytes after the
    // header. This also keeps the unchecked reads below within the record, and the 64-bit product
    // cannot overflow.
    if (nf <= 0 || static_cast<int64_t>(record.size()) != HeaderSize + 2 * nf * na)
        return NURVO_E_EEPROM_FORMAT;
    size_t at = HeaderSize;
    for (int64_t i = 0; i < na; ++i)
    {
        std::vector<short>& values = m_Values[static_cast<short>(attenuations.IndexToAttn(static_cast<int>(i)))];
        values.assign(static_cast<size_t>(nf), 0);
        for (short& value : values)
        {
            value = GetBe(record, at);
            at += 2;
            // Each loaded slot counts as measured, whatever value it holds.
            ++m_MeasuredCount;
        }
    }
    return NURVO_OK;
}

// Builds the per-port storage key, for example "abc" and port 2 give "abc_P2".
std::string ModPowerCalibrationData::Keyword(int port, const std::string& name)
{
    return name + "_P" + std::to_string(port);
}

NURVO_RESULT ModPowerCalibrationData::ReadFromVpd(IDevice& device, int port, std::string name)
{
    const std::string keyword = Keyword(port, name);
    Clear();
    int size = 0;
    // The first call passes no buffer and serves to obtain the size for the allocation; the second
    // fetches the data.
    NURVO_RESULT result = device.VpdRead(keyword.c_str(), nullptr, size);
    if (result != NURVO_OK)
        return result;
    if (size < 15)
        return NURVO_E_EEPROM_FORMAT;
    std::vector<unsigned char> record(static_cast<size_t>(size), 0);
    result = device.VpdRead(keyword.c_str(), reinterpret_cast<char*>(record.data()), size);
    if (result != NURVO_OK)
        return result;
    // Trims to the size reported by the second read, since DeSerialize insists on an exact length.
    record.resize(static_cast<size_t>(size));
    return DeSerialize(record);
}

void ModPowerCalibrationData::DbgAttnValues(int port, std::string name) const
{
    char line[128];
    // A long name is cut to fit the buffer rather than overrunning it.
    std::snprintf(line, sizeof(line), "------------------- %s_P%d-------------------\n", name.c_str(), port);
    Xp::Instance()->DbgPrint(line);
    std::vector<short> frequencies;
    m_FreqParams.GetFrequencies(frequencies);
    for (const auto& entry : m_Values)
        for (size_t i = 0; i < entry.second.size(); ++i)
        {
            // Columns pair with the frequency list by position; a column beyond the end of that
            // list is printed with frequency 0.
            std::snprintf(line, sizeof(line), "fr:%4d attn:%4d meas:%5d\n",
                          i < frequencies.size() ? frequencies[i] : 0, entry.first, entry.second[i]);
            Xp::Instance()->DbgPrint(line);
        }
}
