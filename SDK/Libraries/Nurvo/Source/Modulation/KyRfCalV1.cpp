/*
 * Keeps the RF calibration tables of a port, converts them to and from the VPD byte record, and
 * computes a corrected level from them. Reading fetches the record under the port's keyword and
 * hands it to DeSerialize, which sizes the tables before filling them. The sizing methods keep
 * every table at m_NumFrequencies offsets, and Serialize and the interpolation rely on that.
 * RfCalCorrection applies the temperature first, then interpolates over frequency within a table
 * and over power between two tables.
 */
#include "Modulation/KyRfCalV1.h"

#include "Device/IDevice.h"
#include "Xp/XpUtil.h"

#include <cmath>
#include <cstring>

namespace {

// Writes the lowest byte first: 0x1234 in 2 bytes gives 0x34, 0x12. The caller makes sure that the
// vector is long enough.
void PutLe(std::vector<uint8_t>& out, size_t offset, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out[offset + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t GetLe(const std::vector<uint8_t>& in, size_t offset, int bytes)
{
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= static_cast<uint32_t>(in[offset + static_cast<size_t>(i)]) << (8 * i);
    return value;
}

// Each table takes 2 power bytes and one byte per frequency: 2 tables of 10 frequencies give 15 +
// 2 * 12 = 39.
size_t RecordSize(unsigned tables, unsigned frequencies)
{
    return KyRfCalV1::HeaderSize + static_cast<size_t>(tables) * (frequencies + 2);
}

} // namespace

KyRfCalV1::KyRfCalV1() : m_Name("RFCAL")
{
    RfCalZero();
}

void KyRfCalV1::RfCalZero()
{
    m_RefTemperature = 0;
    m_TempCoefficient = 0;
    m_StartFrequency = 0;
    m_FrequencyStep = 0;
    m_Reserved1 = 0;
    m_Reserved2 = 0;
    m_NumTables = 0;
    m_NumFrequencies = 0;
    m_Tables.clear();
}

NURVO_RESULT KyRfCalV1::RfCalName(const char* name)
{
    if (name == nullptr)
        return NURVO_E_INVALID_ARG;
    // The limit keeps the keyword within the 16-byte buffers used for it: "P", a two-digit port,
    // "_", 8 characters and "_V1" make 15, plus the terminating zero.
    if (std::strlen(name) > MaxNameLength)
        return NURVO_E_BUF_TOO_SMALL;
    m_Name = name;
    return NURVO_OK;
}

NURVO_RESULT KyRfCalV1::RfCalKeyword(int port, char* buffer, int length) const
{
    if (buffer == nullptr)
        return NURVO_E_INVALID_ARG;
    return XpUtil::Sprintf(buffer, length, "P%d_%s_V1", port, m_Name.c_str());
}

// New tables get offsets for the current frequency count, so tables and frequencies can be set in
// either order. A smaller n drops tables from the end; the remaining ones keep their data.
unsigned char KyRfCalV1::RfCalNTables(unsigned char n)
{
    cFrequencyTable added;
    added.m_Offsets.assign(m_NumFrequencies, 0);
    m_Tables.resize(n, added);
    m_NumTables = n;
    return n;
}

unsigned short KyRfCalV1::RfCalNFrequency(unsigned short n)
{
    for (cFrequencyTable& table : m_Tables)
        table.m_Offsets.resize(n, 0);
    m_NumFrequencies = n;
    return n;
}

short KyRfCalV1::RfCalPower(unsigned char table) const
{
    return table < m_Tables.size() ? m_Tables[table].m_Power : 0;
}

short KyRfCalV1::RfCalPower(unsigned char table, short power)
{
    if (table >= m_Tables.size())
        return 0;
    m_Tables[table].m_Power = power;
    return power;
}

signed char KyRfCalV1::RfCalOffset(unsigned char table, unsigned short index) const
{
    if (table >= m_Tables.size() || index >= m_Tables[table].m_Offsets.size())
        return 0;
    return m_Tables[table].m_Offsets[index];
}

signed char KyRfCalV1::RfCalOffset(unsigned char table, unsigned short index, signed char value)
{
    if (table >= m_Tables.size() || index >= m_Tables[table].m_Offsets.size())
        return 0;
    m_Tables[table].m_Offsets[index] = value;
    return value;
}

std::vector<uint8_t> KyRfCalV1::Serialize() const
{
    std::vector<uint8_t> record(RecordSize(m_NumTables, m_NumFrequencies), 0);
    uint32_t coefficient = 0;
    // Copies the bit pattern of the float; a cast would convert the number and lose its fraction.
    std::memcpy(&coefficient, &m_TempCoefficient, 4);
    record[0] = m_RefTemperature;
    PutLe(record, 1, coefficient, 4);
    record[5] = m_NumTables;
    PutLe(record, 6, m_StartFrequency, 2);
    record[8] = m_FrequencyStep;
    PutLe(record, 9, m_NumFrequencies, 2);
    PutLe(record, 11, static_cast<uint16_t>(m_Reserved1), 2);
    PutLe(record, 13, static_cast<uint16_t>(m_Reserved2), 2);
    size_t at = HeaderSize;
    for (const cFrequencyTable& table : m_Tables)
    {
        PutLe(record, at, static_cast<uint16_t>(table.m_Power), 2);
        at += 2;
        for (int8_t offset : table.m_Offsets)
            record[at++] = static_cast<uint8_t>(offset);
    }
    return record;
}

// Sizes the tables from the header before filling them. A step of 0 is refused as soon as there is
// one frequency. A record refused after the header was read leaves its header fields in the
// object, so callers must go by the result.
NURVO_RESULT KyRfCalV1::DeSerialize(const std::vector<uint8_t>& record)
{
    RfCalZero();
    if (record.size() < static_cast<size_t>(HeaderSize))
        return NURVO_E_EEPROM_FORMAT;
    const uint32_t coefficient = GetLe(record, 1, 4);
    m_RefTemperature = record[0];
    std::memcpy(&m_TempCoefficient, &coefficient, 4);
    RfCalNTables(record[5]);
    m_StartFrequency = static_cast<uint16_t>(GetLe(record, 6, 2));
    m_FrequencyStep = record[8];
    RfCalNFrequency(static_cast<uint16_t>(GetLe(record, 9, 2)));
    m_Reserved1 = static_cast<int16_t>(GetLe(record, 11, 2));
    m_Reserved2 = static_cast<int16_t>(GetLe(record, 13, 2));
    // The exact size match has to come before the loop below, which reads record without further
    // bounds checks.
    if (record.size() != RecordSize(m_NumTables, m_NumFrequencies))
        return NURVO_E_EEPROM_FORMAT;
    // The frequency position divides by the step.
    if (m_FrequencyStep == 0 && m_NumFrequencies > 0)
        return NURVO_E_EEPROM_FORMAT;
    size_t at = HeaderSize;
    for (cFrequencyTable& table : m_Tables)
    {
        table.m_Power = static_cast<int16_t>(GetLe(record, at, 2));
        at += 2;
        for (int8_t& offset : table.m_Offsets)
            offset = static_cast<int8_t>(record[at++]);
    }
    return NURVO_OK;
}

NURVO_RESULT KyRfCalV1::RfCalReadVpd(IDevice* device, unsigned port)
{
    RfCalZero();
    if (device == nullptr)
        return NURVO_E_INVALID_ARG;
    char keyword[16];
    NURVO_RESULT result = RfCalKeyword(static_cast<int>(port), keyword, sizeof(keyword));
    if (result != NURVO_OK)
        return result;
    int size = 0;
    // The call without a buffer serves to learn the item's size, which then sets the buffer for
    // the second call.
    result = device->VpdRead(keyword, nullptr, size);
    if (result != NURVO_OK)
        return result;
    if (size < HeaderSize)
        return NURVO_E_EEPROM_FORMAT;
    std::vector<uint8_t> record(static_cast<size_t>(size), 0);
    result = device->VpdRead(keyword, reinterpret_cast<char*>(record.data()), size);
    if (result != NURVO_OK)
        return result;
    // The second read may report another size than the first, so it is checked again and the
    // record is cut to what was reported.
    if (size < HeaderSize)
        return NURVO_E_EEPROM_FORMAT;
    record.resize(static_cast<size_t>(size));
    return DeSerialize(record);
}

NURVO_RESULT KyRfCalV1::RfCalDeleteVpd(IDevice* device, unsigned port) const
{
    return WithKeyword(device, port, [](IDevice& target, const char* keyword) { return target.VpdDelete(keyword); });
}

double KyRfCalV1::TableValue(const cFrequencyTable& table, unsigned frequency) const
{
    // Needs at least one offset in the table, which RfCalCorrection checks. Frequencies outside
    // the grid take the nearest end value. With start 100, step 10 and 3 offsets, 115 gives q = 1
    // and f0 = 110, halfway between offsets 1 and 2, while 125 gives q = 2 and takes the last
    // offset.
    const unsigned n = m_NumFrequencies;
    if (frequency < m_StartFrequency || m_FrequencyStep == 0)
        return table.m_Offsets[0];
    const unsigned q = (frequency - m_StartFrequency) / m_FrequencyStep;
    if (q + 1 >= n)
        return table.m_Offsets[n - 1];
    const unsigned f0 = m_StartFrequency + q * m_FrequencyStep;
    if (frequency == f0)
        return table.m_Offsets[q];
    const double o0 = table.m_Offsets[q];
    const double o1 = table.m_Offsets[q + 1];
    return o0 + (o1 - o0) / m_FrequencyStep * (static_cast<double>(frequency) - f0);
}

int KyRfCalV1::RfCalCorrection(int level, unsigned frequency, int temperature) const
{
    // Adding 0.5 before floor rounds to the nearest integer, also for negative values. A
    // coefficient of 0.25 at 10 degrees above the reference adds 0.25 * 10 * 10 = 25.
    const int corrected =
        level + static_cast<int>(std::floor(static_cast<double>(m_TempCoefficient) * 10.0 *
                                                (temperature - static_cast<int>(m_RefTemperature)) +
                                            0.5));
    if (m_Tables.empty() || m_NumFrequencies == 0)
        return corrected;
    const cFrequencyTable* lower = nullptr;
    const cFrequencyTable* upper = nullptr;
    // Finds the nearest table at or below the level and the nearest at or above it. The strict
    // comparisons keep the first of several tables with equal power, so an exact hit yields the
    // same table for both.
    for (const cFrequencyTable& table : m_Tables)
    {
        if (table.m_Power <= corrected && (lower == nullptr || table.m_Power > lower->m_Power))
            lower = &table;
        if (table.m_Power >= corrected && (upper == nullptr || table.m_Power < upper->m_Power))
            upper = &table;
    }
    // Beyond the lowest or highest table one side stays empty; using the other for both holds the
    // end value instead of extrapolating.
    if (lower == nullptr)
        lower = upper;
    if (upper == nullptr)
        upper = lower;
    const double low = TableValue(*lower, frequency);
    double value = low;
    // Different tables here have different powers, so the divisor is not 0. With tables at -300
    // and -200 giving 4 and 8, a level of -250 gets 4 + 4 / 100 * 50 = 6 and returns -244.
    if (lower != upper)
        value = low + (TableValue(*upper, frequency) - low) / (upper->m_Power - lower->m_Power) *
                          (corrected - lower->m_Power);
    return corrected + static_cast<int>(std::floor(value + 0.5));
}
