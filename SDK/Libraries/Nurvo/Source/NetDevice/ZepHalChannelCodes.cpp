// The channel side of the network-device layer: the tables between the
// library's codes and the device's, and the demodulator figures computed
// from the device's answers.
#include "NetDevice/ZepHal.h"

#include <cmath>
#include <iterator>

// Settings: the receiver model with the extended statistic set, and the two
// models whose firmware up to version 12 lacks a receive polarity and a
// transmit flag.
const int ZepHal::ExtendedStatisticsModel = 2139;
const int ZepHal::NoRxPolarity3Model = 2138;
const int ZepHal::NoTxFlag40Model = 2136;

namespace {

// One row of a translation table. The tables are searched in either direction from the top, so
// where a number occurs twice the first row wins.
struct CodePair
{
    int m_Ky;
    int m_Zep;
};

// Library receive modes and the device's codes (low three bits).
const CodePair RxModes[] = {{17, 0}, {18, 1}, {19, 2}, {20, 3}, {23, 5}, {25, 7}};
// The flags lie outside the bits used for the table lookup, so they are translated one by one and
// added to the result.
const int RxModeFlag = 0x1000000;
const int ZepRxModeFlag = 0x08;

// Library transmit modes and the device's codes (low four bits).
const CodePair TxModes[] = {{17, 0}, {18, 4}, {19, 1}, {20, 2}, {21, 6}, {23, 3}};
// The first library bit above the 0x1F mask that selects the table row.
const int TxModeFlag20 = 0x20;
const int TxModeFlag40 = 0x40;
const int ZepTxModeFlag20 = 0x10;
const int ZepTxModeFlag40 = 0x400;

// Library transmit control (1 idle, 2 hold, 3 send) and the device's.
const CodePair TxControls[] = {{1, 0}, {2, 1}, {3, 3}};

// Returns false and leaves zep unchanged if the table has no such row.
bool ToZep(const CodePair* table, size_t n, int ky, int& zep)
{
    for (size_t i = 0; i < n; i++)
        if (table[i].m_Ky == ky)
        {
            zep = table[i].m_Zep;
            return true;
        }
    return false;
}

bool ToKy(const CodePair* table, size_t n, int zep, int& ky)
{
    for (size_t i = 0; i < n; i++)
        if (table[i].m_Zep == zep)
        {
            ky = table[i].m_Ky;
            return true;
        }
    return false;
}

// Statistic identifiers that are the same on both sides.
bool SameOnDevice(int id)
{
    // Both ranges include their ends and rely on the order of the library's identifiers: one
    // inserted inside a range would be passed to the device untranslated.
    return (id >= NURVO_STAT_BER_PREBCH && id <= NURVO_STAT_ROLLOFF) || id == NURVO_STAT_LOCK ||
           (id >= NURVO_STAT_FEC_LOCK && id <= NURVO_STAT_SPECTRUM_INV);
}

// Each identifier here has a device number of its own, unlike in the basic table.
const CodePair ExtendedStatistics[] = {
    {NURVO_STAT_AGC1, 3},          {NURVO_STAT_AGC2, 4},         {NURVO_STAT_BADPCKCNT, 2},
    {NURVO_STAT_RFLVL_CHAN, 5},    {NURVO_STAT_RFLVL_UNCALIB, 7}, {NURVO_STAT_RS, 8},
    {NURVO_STAT_BER_POSTBCH, 262}, {NURVO_STAT_BER_POSTLDPC, 263}, {NURVO_STAT_BER_POSTVIT, 257},
    {NURVO_STAT_BER_PRERS, 260},   {NURVO_STAT_BER_PREVIT, 256}, {NURVO_STAT_CNR, 261},
    {NURVO_STAT_MER, 259},         {NURVO_STAT_SNR, 258},
};

// Not usable backwards: 257 stands for two bit error rates, and 258 for both CNR and SNR. That is
// why a separate table leads back from the device's numbers.
const CodePair BasicStatistics[] = {
    {NURVO_STAT_AGC1, 3},          {NURVO_STAT_AGC2, 4},        {NURVO_STAT_BER_POSTVIT, 257},
    {NURVO_STAT_BER_PRERS, 257},   {NURVO_STAT_BER_PREVIT, 256}, {NURVO_STAT_CNR, 258},
    {NURVO_STAT_MER, 259},         {NURVO_STAT_SNR, 258},
};

// The device's identifiers back, for every model.
const CodePair DeviceStatistics[] = {
    {NURVO_STAT_BADPCKCNT, 2},     {NURVO_STAT_AGC1, 3},          {NURVO_STAT_AGC2, 4},
    {NURVO_STAT_RFLVL_CHAN, 5},    {NURVO_STAT_RFLVL_UNCALIB, 7}, {NURVO_STAT_RS, 8},
    {NURVO_STAT_BER_PREVIT, 256},  {NURVO_STAT_BER_POSTVIT, 257}, {NURVO_STAT_SNR, 258},
    {NURVO_STAT_MER, 259},         {NURVO_STAT_BER_PRERS, 260},   {NURVO_STAT_CNR, 261},
    {NURVO_STAT_BER_POSTBCH, 262}, {NURVO_STAT_BER_POSTLDPC, 263},
};

// Signal-to-noise each code rate of a demodulation mode type needs.
struct Threshold
{
    int m_ModType;
    int m_CodeRate;
    double m_Snr;
};

// Combinations not listed have no margin. A negative entry means that the mode still works with
// the signal below the noise.
const Threshold Thresholds[] = {
    {0, 0, 4.5},     {0, 1, 5},       {0, 2, 5.5},     {0, 4, 6},       {0, 6, 6.4},
    {32, 0, 1},      {32, 1, 3.1},    {32, 2, 4.03},   {32, 3, 4.68},   {32, 4, 5.18},
    {32, 7, -2.35},  {32, 8, -1.24},  {32, 9, -0.3},   {32, 10, 2.23},  {32, 11, 6.2},
    {32, 12, 6.42},  {33, 1, 6.62},   {33, 2, 7.91},   {33, 4, 9.35},   {33, 10, 5.5},
    {33, 11, 10.69}, {33, 12, 10.98}, {34, 1, 8.97},   {34, 2, 10.21},  {34, 3, 11.03},
    {34, 4, 11.61},  {34, 11, 12.89}, {34, 12, 13.13}, {35, 2, 12.73},  {35, 3, 13.64},
    {35, 4, 14.28},  {35, 11, 15.69}, {35, 12, 16.05},
};

// Has an error code of its own in EbN0, apart from the one for types that are merely unknown.
const int ModTypeWithoutEbN0 = 37;

} // namespace

// The low five bits choose the row and the flag is added. For example 0x1000013 has the low bits
// 19, which gives 2, and with the flag 0x08 the code is 10. Other bits of the mode are ignored.
NURVO_RESULT ZepHal::KyToZepRxMode(int mode, int& code)
{
    if (!ToZep(RxModes, std::size(RxModes), mode & 0x1F, code))
        return NURVO_E_DEV_DRIVER;
    if (mode & RxModeFlag)
        code |= ZepRxModeFlag;
    return NURVO_OK;
}

// The codes 4 and 6 have no library mode and give an error. The local m keeps the caller's mode
// unchanged in that case.
NURVO_RESULT ZepHal::ZepToKyRxMode(int code, int& mode)
{
    int m = 0;
    if (!ToKy(RxModes, std::size(RxModes), code & 0x07, m))
        return NURVO_E_DEV_DRIVER;
    mode = m | ((code & ZepRxModeFlag) ? RxModeFlag : 0);
    return NURVO_OK;
}

// For example 0x73 is mode 19 with both flags: the row gives 1, the flags add 0x10 and 0x400, and
// the code is 0x411. ZepToKyTxMode turns it back into 0x73.
NURVO_RESULT ZepHal::KyToZepTxMode(int mode, int& code)
{
    if (!ToZep(TxModes, std::size(TxModes), mode & 0x1F, code))
        return NURVO_E_DEV_DRIVER;
    if (mode & TxModeFlag20)
        code |= ZepTxModeFlag20;
    if (mode & TxModeFlag40)
        code |= ZepTxModeFlag40;
    return NURVO_OK;
}

NURVO_RESULT ZepHal::ZepToKyTxMode(int code, int& mode)
{
    int m = 0;
    if (!ToKy(TxModes, std::size(TxModes), code & 0x0F, m))
        return NURVO_E_DEV_DRIVER;
    mode = m | ((code & ZepTxModeFlag20) ? TxModeFlag20 : 0) |
           ((code & ZepTxModeFlag40) ? TxModeFlag40 : 0);
    return NURVO_OK;
}

// Unlike the modes, a control value is compared whole, without a mask, so a single extra bit makes
// it invalid.
NURVO_RESULT ZepHal::KyToZepTxControl(int control, int& code)
{
    return ToZep(TxControls, std::size(TxControls), control, code) ? NURVO_OK
                                                                     : NURVO_E_DEV_DRIVER;
}

NURVO_RESULT ZepHal::ZepToKyTxControl(int code, int& control)
{
    return ToKy(TxControls, std::size(TxControls), code, control) ? NURVO_OK
                                                                   : NURVO_E_DEV_DRIVER;
}

// Returns 0 when the chosen table has no row for the identifier. The same identifier can give
// different numbers: CNR is 261 with the extended set and 258 without it.
int ZepHal::KyToZepStatisticType(int id, bool extended)
{
    int zep = 0;
    if (extended)
    {
        if (SameOnDevice(id))
            return id;
        return ToZep(ExtendedStatistics, std::size(ExtendedStatistics), id, zep) ? zep : 0;
    }
    return ToZep(BasicStatistics, std::size(BasicStatistics), id, zep) ? zep : 0;
}

// One table serves all models, so 257 comes back as the post-Viterbi rate even if the basic set
// was asked for the pre-Reed-Solomon one.
int ZepHal::ZepToKyStatisticType(int id)
{
    if (SameOnDevice(id))
        return id;
    int ky = 0;
    return ToKy(DeviceStatistics, std::size(DeviceStatistics), id, ky) ? ky : 0;
}

bool ZepHal::HasExtendedStatistics(int typeNumber, int firmwareVersion)
{
    return typeNumber == ExtendedStatisticsModel && firmwareVersion >= 12;
}

// Brings the two firmware layouts of one model to a common set of bits, 0x01, 0x08 and 0x10. Other
// models' values pass unchanged.
int ZepHal::ConvertDemodParXtra1(int typeNumber, int firmwareVersion, int value)
{
    if (typeNumber != ExtendedStatisticsModel)
        return value;
    int converted = 0;
    if (firmwareVersion >= 12)
    {
        // The newer layout has three fields of two bits. For the first and third only the value 1
        // counts, for the second any value but 0. For example 0x15 holds 1 in each field and
        // becomes 0x19.
        if ((value & 0x03) == 1)
            converted |= 0x01;
        if (value & 0x0C)
            converted |= 0x08;
        if (((value >> 4) & 0x03) == 1)
            converted |= 0x10;
    }
    else
    {
        converted |= value & 0x01;
        if (value & 0x02)
            converted |= 0x08;
        // This bit is inverted in the older layout: 0 becomes 0x10, and 0x03 becomes 0x19.
        if ((value & 0x04) == 0)
            converted |= 0x10;
    }
    return converted;
}

// The margin is how far the measured value lies above the needed one, and is negative below it.
// Type 33 with code rate 2 needs 7.91, so a measured 10 gives 2.09. Without a matching row margin
// is not written.
NURVO_RESULT ZepHal::LinkMargin(int modType, int codeRate, double snr, double& margin)
{
    for (const Threshold& t : Thresholds)
        if (t.m_ModType == modType && t.m_CodeRate == codeRate)
        {
            margin = snr - t.m_Snr;
            return NURVO_OK;
        }
    return NURVO_E_NOT_LOCKED;
}

NURVO_RESULT ZepHal::EbN0(int modType, double esN0Db, double& ebN0Db)
{
    if (modType == ModTypeWithoutEbN0)
        return NURVO_E_INVALID_MODTYPE;
    // The number of constellation points gives the bits per symbol: 4, 8, 16 and 32 points carry
    // 2, 3, 4 and 5 bits. For type 33 the subtraction is 10 log10 of 3, about 4.77, so 10 dB
    // becomes about 5.23 dB. The code rate does not enter.
    int points;
    switch (modType)
    {
    case 0:
    case 32: points = 4; break;
    case 33: points = 8; break;
    case 34: points = 16; break;
    case 35: points = 32; break;
    default: return NURVO_E_NOT_LOCKED;
    }
    // Both are in dB: the energy per bit is that per symbol less
    // 10 log10 of the bits per symbol.
    ebN0Db = esN0Db - 10.0 * std::log10(std::log2(static_cast<double>(points)));
    return NURVO_OK;
}
