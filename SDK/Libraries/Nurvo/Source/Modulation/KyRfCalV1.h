// RF-level calibration of one port, kept as one keyword item in the device's
// VPD: a temperature correction, a regular frequency grid and offset tables,
// each measured at one power level.
//
// VPD record (little-endian): reference temperature (1), coefficient (4,
// IEEE-754 single), number of tables T (1), start frequency in MHz (2),
// frequency step in MHz (1), number of frequencies N (2), two reserved words
// (2 each), then per table its power (2) and N offset bytes: 15 + T (N + 2)
// bytes under the keyword "P<port>_<name>_V1".
//
// Plain data: the owner serialises access.
#ifndef NURVO_MODULATION_KYRFCALV1_H
#define NURVO_MODULATION_KYRFCALV1_H

#include "Nurvo.h"

#include <cstdint>
#include <string>
#include <vector>

class IDevice;
class KyDeviceInt;

class KyRfCalV1
{
public:
    struct cFrequencyTable
    {
        int16_t m_Power = 0;
        std::vector<int8_t> m_Offsets;
    };

    static constexpr int HeaderSize = 15;
    static constexpr int MaxNameLength = 8;

    KyRfCalV1();

    // Everything but the name becomes 0; the tables go.
    void RfCalZero();
    NURVO_RESULT RfCalName(const char* name);
    NURVO_RESULT RfCalKeyword(int port, char* buffer, int length) const;

    unsigned char RfCalNTables() const { return m_NumTables; }
    // Resizes the table list (new tables: power 0, N zero offsets).
    unsigned char RfCalNTables(unsigned char n);
    unsigned short RfCalNFrequency() const { return m_NumFrequencies; }
    // Resizes every table's offsets (new offsets 0).
    unsigned short RfCalNFrequency(unsigned short n);
    // 0 (and no change) for a table or index that does not exist.
    short RfCalPower(unsigned char table) const;
    short RfCalPower(unsigned char table, short power);
    signed char RfCalOffset(unsigned char table, unsigned short index) const;
    signed char RfCalOffset(unsigned char table, unsigned short index, signed char value);

    NURVO_RESULT RfCalReadVpd(IDevice* device, unsigned port);
    NURVO_RESULT RfCalWriteVpd(KyDeviceInt* device, unsigned port) const;
    NURVO_RESULT RfCalDeleteVpd(IDevice* device, unsigned port) const;

    // The level corrected for temperature, frequency (MHz) and level.
    int RfCalCorrection(int level, unsigned frequency, int temperature) const;

    // The VPD record of the current contents; a record into the object
    // (NURVO_E_EEPROM_FORMAT for a short or mis-sized record, or one with a
    // frequency step of 0 and more than one frequency).
    std::vector<uint8_t> Serialize() const;
    NURVO_RESULT DeSerialize(const std::vector<uint8_t>& record);

    uint8_t m_RefTemperature = 0;
    float m_TempCoefficient = 0;
    uint16_t m_StartFrequency = 0;
    uint8_t m_FrequencyStep = 0;
    int16_t m_Reserved1 = 0;
    int16_t m_Reserved2 = 0;

private:
    // Forms the port's keyword and runs the transfer on the device with it.
    template <class D, class Transfer>
    NURVO_RESULT WithKeyword(D* device, unsigned port, Transfer transfer) const;
    double TableValue(const cFrequencyTable& table, unsigned frequency) const;

    uint8_t m_NumTables = 0;
    uint16_t m_NumFrequencies = 0;
    std::string m_Name;
    std::vector<cFrequencyTable> m_Tables;
};

template <class D, class Transfer>
NURVO_RESULT KyRfCalV1::WithKeyword(D* device, unsigned port, Transfer transfer) const
{
    if (device == nullptr)
        return NURVO_E_INVALID_ARG;
    char keyword[16];
    const NURVO_RESULT result = RfCalKeyword(static_cast<int>(port), keyword, sizeof(keyword));
    return result != NURVO_OK ? result : transfer(*device, keyword);
}

#endif // NURVO_MODULATION_KYRFCALV1_H
