/*
 * Turns typed calls on the single-model blocks into driver requests and the replies back into
 * typed values. A call names its block by ioctl code and the operation by a command number that is
 * local to that block, so the same number means different things in different classes. Setters
 * check or convert their arguments before anything is sent; getters that decode by hand read into
 * local words, test the result and the codes, and then write the caller's references. The proxies
 * keep no copies of settings here: state lives in the device, and a get asks the driver again.
 */
#include "Proxies/KyProxyModelBlocks.h"

#include <cmath>
#include <limits>

namespace {

// n / d rounded to the nearest integer, halves away from zero (n, d > 0).
int64_t RoundedQuotient(int64_t n, int64_t d)
{
    // Adding half the divisor before the truncating division does the rounding; doubling both
    // sides keeps that half exact for odd d. For n = 5, d = 3 this is (10 + 3) / 6 = 2. A negative
    // n would round wrongly, because integer division truncates towards zero.
    return (2 * n + d) / (2 * d);
}

} // namespace

//-----------------------------------------------------------------------------
// KyProxyIO_Kestrel

NURVO_RESULT KyProxyIO_Kestrel::DacReset()
{
    return Command(KY_IOCTL_IO_KESTREL, 0);
}

NURVO_RESULT KyProxyIO_Kestrel::Get10MhzClockSelect(ClockSelect10Mhz& select)
{
    // The last two arguments are the lowest and highest enumerator. A further clock source has to
    // be added here and in Set10MhzClockSelect alike.
    return GetEnum(KY_IOCTL_IO_KESTREL, 1, select, CLOCK_SELECT_10MHZ_0, CLOCK_SELECT_10MHZ_1);
}

NURVO_RESULT KyProxyIO_Kestrel::GetCalibrationSwitch(bool& calibrationPath, bool& outputPath)
{
    // Both switch positions come from one request, so they belong to the same moment. The words
    // are held locally because the outputs are bool and must stay untouched when the request
    // fails.
    int32_t words[2];
    NURVO_RESULT result = GetFields(KY_IOCTL_IO_KESTREL, 2, words[0], words[1]);
    if (result == NURVO_OK)
    {
        // Exactly 1 counts as set; a word of 2 would read as false. This is stricter than the
        // nonzero test used for the flags of the statistics and demodulator blocks.
        calibrationPath = words[0] == 1;
        outputPath = words[1] == 1;
    }
    return result;
}

NURVO_RESULT KyProxyIO_Kestrel::GetClockGenStatus(bool& locked)
{
    return GetFlag(KY_IOCTL_IO_KESTREL, 3, locked);
}

NURVO_RESULT KyProxyIO_Kestrel::GetDacTxEnable(bool& enabled)
{
    return GetFlag(KY_IOCTL_IO_KESTREL, 4, enabled);
}

NURVO_RESULT KyProxyIO_Kestrel::GetOnePpsTermination(bool& terminated)
{
    return GetFlag(KY_IOCTL_IO_KESTREL, 5, terminated);
}

NURVO_RESULT KyProxyIO_Kestrel::Set10MhzClockSelect(ClockSelect10Mhz select)
{
    return SetEnum(KY_IOCTL_IO_KESTREL, 6, select, CLOCK_SELECT_10MHZ_0, CLOCK_SELECT_10MHZ_1);
}

NURVO_RESULT KyProxyIO_Kestrel::SetCalibrationSwitch(bool calibrationPath, bool outputPath)
{
    // The two positions travel together, in the order GetCalibrationSwitch reads them. A caller
    // who wants to change one has to pass the current value of the other.
    const int32_t words[2] = {calibrationPath ? 1 : 0, outputPath ? 1 : 0};
    return SetWords(KY_IOCTL_IO_KESTREL, 7, words, 2);
}

NURVO_RESULT KyProxyIO_Kestrel::SetDacTxEnable(bool enable)
{
    return SetWord(KY_IOCTL_IO_KESTREL, 8, enable ? 1 : 0);
}

NURVO_RESULT KyProxyIO_Kestrel::SetOnePpsTermination(bool terminate)
{
    return SetWord(KY_IOCTL_IO_KESTREL, 9, terminate ? 1 : 0);
}

NURVO_RESULT KyProxyIO_Kestrel::InitClockGen()
{
    return Command(KY_IOCTL_IO_KESTREL, 10);
}

//-----------------------------------------------------------------------------
// KyProxyATTNCTRL_Kestrel: the three settings travel last attenuator first.

NURVO_RESULT KyProxyATTNCTRL_Kestrel::GetAttenuators(unsigned char& first, unsigned char& second,
                                                     unsigned char& third)
{
    // One byte per attenuator. A reply of 10, 20, 30 means third = 10, second = 20, first = 30,
    // and SetAttenuators must keep the same reversed order or a get followed by a set would
    // exchange the outer two.
    KyProxyBuffer reply(3);
    NURVO_RESULT result = Query(KY_IOCTL_ATTNCTRL_KESTREL, 0, nullptr, 0, reply);
    if (result == NURVO_OK)
    {
        third = reply.Data()[0];
        second = reply.Data()[1];
        first = reply.Data()[2];
    }
    return result;
}

NURVO_RESULT KyProxyATTNCTRL_Kestrel::SetAttenuators(unsigned char first, unsigned char second,
                                                     unsigned char third)
{
    // The arguments are unsigned, so the upper bound is the whole range check. One bad value
    // refuses the call before any attenuator is changed.
    if (first > MAX_STEPS || second > MAX_STEPS || third > MAX_STEPS)
        return NURVO_E_INVALID_ARG;
    // The payload starts at byte 16, behind the request header. Four bytes are reserved for three
    // settings; byte 19 is not written here.
    KyProxyRequest request = NewRequest(1, 4);
    if (request.Valid())
    {
        request.Data()[16] = third;
        request.Data()[17] = second;
        request.Data()[18] = first;
    }
    return Send(KY_IOCTL_ATTNCTRL_KESTREL, request, nullptr);
}

//-----------------------------------------------------------------------------
// KyProxyAD5320_Osprey

NURVO_RESULT KyProxyAD5320_Osprey::GetGainControl(DacGainMode& mode, int& value)
{
    int32_t words[2];
    NURVO_RESULT result = GetFields(KY_IOCTL_AD5320_OSPREY, 0, words[0], words[1]);
    if (result != NURVO_OK)
        return result;
    // The word is checked before the cast so that mode can hold nothing but a declared enumerator.
    // Both outputs are written after the check, so they change together or not at all.
    if (words[0] != DAC_GAIN_MODE_0 && words[0] != DAC_GAIN_MODE_1)
        return NURVO_E_DEV_DRIVER;
    mode = static_cast<DacGainMode>(words[0]);
    value = words[1];
    return NURVO_OK;
}

NURVO_RESULT KyProxyAD5320_Osprey::GetGainCtrlPars(int& par1, int& par2, int& par3, int& par4, unsigned& par5)
{
    return GetFields(KY_IOCTL_AD5320_OSPREY, 1, par1, par2, par3, par4, par5);
}

NURVO_RESULT KyProxyAD5320_Osprey::GetGainStatus(DacGainStatus& status, int& value)
{
    int32_t words[2];
    NURVO_RESULT result = GetFields(KY_IOCTL_AD5320_OSPREY, 2, words[0], words[1]);
    if (result != NURVO_OK)
        return result;
    // The same guard as in GetGainControl: an unknown status code is reported as a driver error
    // and leaves status and value as they were.
    if (words[0] != DAC_GAIN_STATUS_0 && words[0] != DAC_GAIN_STATUS_1)
        return NURVO_E_DEV_DRIVER;
    status = static_cast<DacGainStatus>(words[0]);
    value = words[1];
    return NURVO_OK;
}

NURVO_RESULT KyProxyAD5320_Osprey::GetOperationalMode(KyOperationalMode& mode)
{
    // The final false is what excludes standby for this block. The getter and the setter have to
    // pass the same choice.
    return GetOpMode(KY_IOCTL_AD5320_OSPREY, 3, mode, false);
}

NURVO_RESULT KyProxyAD5320_Osprey::SetGainControl(DacGainMode mode, int value)
{
    if (mode != DAC_GAIN_MODE_0 && mode != DAC_GAIN_MODE_1)
        return NURVO_E_INVALID_ARG;
    const int32_t words[2] = {mode, value};
    return SetWords(KY_IOCTL_AD5320_OSPREY, 4, words, 2);
}

NURVO_RESULT KyProxyAD5320_Osprey::SetGainCtrlPars(int par1, int par2, int par3, int par4, unsigned par5)
{
    // The unsigned fifth parameter keeps its bit pattern in the signed word: 4294967295 travels as
    // -1, and GetGainCtrlPars reads it back as unsigned.
    const int32_t words[5] = {par1, par2, par3, par4, static_cast<int32_t>(par5)};
    return SetWords(KY_IOCTL_AD5320_OSPREY, 5, words, 5);
}

NURVO_RESULT KyProxyAD5320_Osprey::SetOperationalMode(KyOperationalMode mode)
{
    return SetOpMode(KY_IOCTL_AD5320_OSPREY, 6, mode, false);
}

//-----------------------------------------------------------------------------
// KyProxyADS4246_Osprey, KyProxyDATASTMUX_Osprey

NURVO_RESULT KyProxyADS4246_Osprey::GetOperationalMode(KyOperationalMode& mode)
{
    return GetOpMode(KY_IOCTL_ADS4246_OSPREY, 0, mode, false);
}

NURVO_RESULT KyProxyADS4246_Osprey::SetOperationalMode(KyOperationalMode mode)
{
    return SetOpMode(KY_IOCTL_ADS4246_OSPREY, 1, mode, false);
}

NURVO_RESULT KyProxyDATASTMUX_Osprey::GetSelection(StMuxSelect& select)
{
    return GetEnum(KY_IOCTL_DATASTMUX_OSPREY, 0, select, ST_MUX_SELECT_0, ST_MUX_SELECT_1);
}

NURVO_RESULT KyProxyDATASTMUX_Osprey::SetSelection(StMuxSelect select)
{
    return SetEnum(KY_IOCTL_DATASTMUX_OSPREY, 1, select, ST_MUX_SELECT_0, ST_MUX_SELECT_1);
}

//-----------------------------------------------------------------------------
// KyProxyIQFIR_Osprey

NURVO_RESULT KyProxyIQFIR_Osprey::GetConfig(int& first, int& second)
{
    return GetFields(KY_IOCTL_IQFIR_OSPREY, 0, first, second);
}

NURVO_RESULT KyProxyIQFIR_Osprey::GetCoefficients(int count, std::vector<int>& coefficients)
{
    return GetCoefficientWords(KY_IOCTL_IQFIR_OSPREY, 1, count, coefficients);
}

NURVO_RESULT KyProxyIQFIR_Osprey::SetCoefficients(const std::vector<int>& coefficients)
{
    return SetCoefficientWords(KY_IOCTL_IQFIR_OSPREY, 2, coefficients);
}

//-----------------------------------------------------------------------------
// KyProxyIQCGRAB_Osprey

NURVO_RESULT KyProxyIQCGRAB_Osprey::GetIqConstPoints(int selector, int count, std::vector<KyConstelPoint>& points)
{
    // The size is computed in 64 bits, so a large count cannot wrap round to a small buffer. The
    // sign test must come first: -1 converted to unsigned gives 4 * (2^64 - 1) + 4, which wraps to
    // 0 and would pass the limit.
    if (count < 0 || 4 + 4 * static_cast<uint64_t>(count) > KY_MAX_REQUEST_SIZE)
        return NURVO_E_INVALID_ARG;
    // Clearing before the allocation and the query means that a failure in either hands back no
    // stale points. The vector is sized again once the reply has arrived.
    points.clear();
    KyProxyBuffer reply(4 + 4 * static_cast<size_t>(count));
    if (!reply.Valid())
        return NURVO_E_OUT_OF_MEM;
    const int32_t words[2] = {selector, count};
    NURVO_RESULT result = Query(KY_IOCTL_IQCGRAB_OSPREY, 0, words, 2, reply);
    if (result != NURVO_OK)
        return result;
    points.resize(static_cast<size_t>(count));
    for (size_t i = 0; i < points.size(); ++i)
    {
        // Points start behind a leading 4-byte word and take four bytes, X before Y, both signed
        // 16-bit. Point 2 therefore has X at byte 12 and Y at byte 14.
        points[i].m_X = reply.Get<int16_t>(4 + 4 * i);
        points[i].m_Y = reply.Get<int16_t>(6 + 4 * i);
    }
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// KyProxyIQPWR_Osprey

NURVO_RESULT KyProxyIQPWR_Osprey::GetEstPower(unsigned& power)
{
    // The power is passed on as the block reports it, with no scaling here.
    return GetFields(KY_IOCTL_IQPWR_OSPREY, 0, power);
}

NURVO_RESULT KyProxyIQPWR_Osprey::GetEstWindow(int& window)
{
    return GetWord(KY_IOCTL_IQPWR_OSPREY, 1, window);
}

NURVO_RESULT KyProxyIQPWR_Osprey::SetEstWindow(int window)
{
    return SetWord(KY_IOCTL_IQPWR_OSPREY, 2, window);
}

//-----------------------------------------------------------------------------
// KyProxyIQSRCOsprey_Osprey: factor 2^(code + 1) while division is enabled.

NURVO_RESULT KyProxyIQSRCOsprey_Osprey::GetDivisionFactor(int& factor)
{
    // The first word tells whether division is enabled, the second holds the code. With division
    // disabled the code is not looked at and the factor is 1.
    int32_t words[2];
    NURVO_RESULT result = GetFields(KY_IOCTL_IQSRCOSPREY_OSPREY, 0, words[0], words[1]);
    if (result != NURVO_OK)
        return result;
    if (words[0] == 0)
    {
        factor = 1;
        return NURVO_OK;
    }
    // The check must precede the shift: a negative or very large shift count is undefined. Codes 0
    // to 4 give the factors 2, 4, 8, 16 and 32.
    if (words[1] < 0 || words[1] > 4)
        return NURVO_E_DEV_DRIVER;
    factor = 2 << words[1];
    return NURVO_OK;
}

NURVO_RESULT KyProxyIQSRCOsprey_Osprey::SetDivisionFactor(int factor)
{
    // These initial words, disabled with code 0, are what factor 1 sends.
    int32_t words[2] = {0, 0};
    if (factor != 1)
    {
        int code = 0;
        // Searches for the code whose power of two equals the factor. Factor 8 stops at code 2; 0,
        // 6 or 64 match nothing, run the code up to 5 and are refused below.
        while (code <= 4 && (2 << code) != factor)
            ++code;
        if (code > 4)
            return NURVO_E_INVALID_ARG;
        words[0] = 1;
        words[1] = code;
    }
    return SetWords(KY_IOCTL_IQSRCOSPREY_OSPREY, 1, words, 2);
}

//-----------------------------------------------------------------------------
// KyProxyS2STATS_Osprey

NURVO_RESULT KyProxyS2STATS_Osprey::ClearStatistics()
{
    return Command(KY_IOCTL_S2STATS_OSPREY, 0);
}

NURVO_RESULT KyProxyS2STATS_Osprey::GetOperationalMode(KyOperationalMode& mode)
{
    return GetOpMode(KY_IOCTL_S2STATS_OSPREY, 1, mode, false);
}

NURVO_RESULT KyProxyS2STATS_Osprey::GetStatisticsStatus(int& count1, int& count2, bool& flag)
{
    int32_t words[3];
    NURVO_RESULT result = GetFields(KY_IOCTL_S2STATS_OSPREY, 2, words[0], words[1], words[2]);
    if (result == NURVO_OK)
    {
        count1 = words[0];
        count2 = words[1];
        flag = words[2] != 0;
    }
    return result;
}

NURVO_RESULT KyProxyS2STATS_Osprey::ReadStatistics(std::vector<S2FrameStatus>& frames, int count)
{
    // Size of one frame record in the reply: five single-byte fields, three bytes that are not
    // read, and a 32-bit value at offset 8.
    constexpr size_t RECORD = 12;
    // The same 64-bit size check as in GetIqConstPoints, with the negative count ruled out before
    // the conversion to unsigned.
    if (count < 0 || 4 + RECORD * static_cast<uint64_t>(count) > KY_MAX_REQUEST_SIZE)
        return NURVO_E_INVALID_ARG;
    frames.clear();
    KyProxyBuffer reply(4 + RECORD * static_cast<size_t>(count));
    if (!reply.Valid())
        return NURVO_E_OUT_OF_MEM;
    const int32_t words[1] = {count};
    NURVO_RESULT result = Query(KY_IOCTL_S2STATS_OSPREY, 3, words, 1, reply);
    if (result != NURVO_OK)
        return result;
    // The reply begins with its own record count. A different number fails the call as a whole, so
    // the caller never gets a partly filled list.
    if (reply.Get<int32_t>(0) != count)
        return NURVO_E_DEV_DRIVER;
    frames.resize(static_cast<size_t>(count));
    for (size_t i = 0; i < frames.size(); ++i)
    {
        // Records follow the 4-byte count: record 0 starts at byte 4 and record 1 at byte 16, with
        // its 32-bit value at byte 24.
        const unsigned char* record = reply.Data() + 4 + RECORD * i;
        frames[i].m_Value1 = record[0];
        frames[i].m_Value2 = record[1];
        frames[i].m_Flag3 = record[2] != 0;
        frames[i].m_Flag4 = record[3] != 0;
        // Any byte other than 1 becomes 0, which keeps the field to the two values its declaration
        // promises.
        frames[i].m_Value5 = record[4] == 1 ? 1 : 0;
        frames[i].m_Value6 = reply.Get<int32_t>(4 + RECORD * i + 8);
    }
    return NURVO_OK;
}

NURVO_RESULT KyProxyS2STATS_Osprey::SetOperationalMode(KyOperationalMode mode)
{
    return SetOpMode(KY_IOCTL_S2STATS_OSPREY, 4, mode, false);
}

//-----------------------------------------------------------------------------
// KyProxyS2CRDEMOD_Osprey

NURVO_RESULT KyProxyS2CRDEMOD_Osprey::GetOperationalMode(KyOperationalMode& mode)
{
    return GetOpMode(KY_IOCTL_S2CRDEMOD_OSPREY, 0, mode, false);
}

NURVO_RESULT KyProxyS2CRDEMOD_Osprey::GetRollOff(int& rollOff)
{
    int32_t code = 0;
    NURVO_RESULT result = GetWord(KY_IOCTL_S2CRDEMOD_OSPREY, 1, code);
    if (result != NURVO_OK)
        return result;
    // Block codes 0-5 and -1, in the order of the modulation parameters' codes.
    static const int ROLL_OFFS[6] = {0x800, 0x700, 0x600, 0x500, 0x400, 0x300};
    // Code -1 is handled apart because it cannot index the table. Code 0 gives 0x800 and code 5
    // gives 0x300; other codes fail and leave rollOff unchanged.
    if (code == -1)
        rollOff = 0xFF00;
    else if (code >= 0 && code <= 5)
        rollOff = ROLL_OFFS[code];
    else
        return NURVO_E_DEV_DRIVER;
    return NURVO_OK;
}

NURVO_RESULT KyProxyS2CRDEMOD_Osprey::GetSnr(double& snr)
{
    uint32_t signal = 0;
    uint32_t noise = 0;
    NURVO_RESULT result = GetFields(KY_IOCTL_S2CRDEMOD_OSPREY, 2, signal, noise);
    if (result != NURVO_OK)
        return result;
    // Zero noise is tested first, so a reply with both words zero gives the upper limit. The two
    // limits are the extremes of a 32-bit int and keep the formula clear of a division by zero and
    // the logarithm of zero. Equal signal and noise give 10 * log10(16384), about 42.1 dB.
    if (noise == 0)
        snr = 2147483647.0;
    else if (signal == 0)
        snr = -2147483648.0;
    else
        snr = 10.0 * std::log10(16384.0 * signal / noise);
    return NURVO_OK;
}

namespace {

// The block's spectrum-inversion values: 1 and 2 exchanged.
int SwapInversion(int value)
{
    // The exchange is its own inverse, so the getter and the setter can share it. Zero passes
    // through unchanged.
    return value == 1 ? 2 : value == 2 ? 1 : value;
}

} // namespace

NURVO_RESULT KyProxyS2CRDEMOD_Osprey::GetSpectrumInversion(CrS2SpecInv& inversion)
{
    // The word stays a plain integer while it is in the block's numbering. The range check can
    // come before the exchange, since swapping 1 and 2 stays within 0 to 2.
    int32_t word = 0;
    NURVO_RESULT result = GetEnum(KY_IOCTL_S2CRDEMOD_OSPREY, 3, word, CR_S2_SPEC_INV_0, CR_S2_SPEC_INV_2);
    if (result == NURVO_OK)
        inversion = static_cast<CrS2SpecInv>(SwapInversion(word));
    return result;
}

NURVO_RESULT KyProxyS2CRDEMOD_Osprey::GetStatus(CrS2Status& status)
{
    int32_t words[4];
    NURVO_RESULT result = GetFields(KY_IOCTL_S2CRDEMOD_OSPREY, 4, words[0], words[1], words[2], words[3]);
    if (result == NURVO_OK)
    {
        status.m_Flag1 = words[0] != 0;
        status.m_Value2 = words[1] != 0 ? 1 : 0;
        status.m_Flag3 = words[2] != 0;
        status.m_Value4 = words[3];
    }
    return result;
}

NURVO_RESULT KyProxyS2CRDEMOD_Osprey::GetSymbolRate(int sampleRate, int& symbolRate)
{
    int32_t words[4];
    NURVO_RESULT result = GetFields(KY_IOCTL_S2CRDEMOD_OSPREY, 5, words[0], words[1], words[2], words[3]);
    if (result != NURVO_OK)
        return result;
    const int32_t decimation = words[0];
    const int32_t ratio = words[3];
    // A ratio or decimation that is not positive is reported as symbol rate 0 with success, so
    // callers must treat 0 as no rate. It also keeps the divisor below above zero.
    if (ratio <= 0 || decimation <= 0)
    {
        symbolRate = 0;
        return NURVO_OK;
    }
    // The ratio is sample rate over decimated symbol rate, scaled by 65536. At 100 MHz with
    // decimation 1 and ratio 262144, which is 4.0, the rate is 25000000.
    double rate = std::trunc(sampleRate / (ratio * std::ldexp(1.0, -16) * decimation));
    // A ratio too small for the sample rate gives a rate no int can hold.
    if (!(rate >= std::numeric_limits<int>::min() && rate <= std::numeric_limits<int>::max()))
        return NURVO_E_DEV_DRIVER;
    symbolRate = static_cast<int>(rate);
    return NURVO_OK;
}

NURVO_RESULT KyProxyS2CRDEMOD_Osprey::SetOperationalMode(KyOperationalMode mode)
{
    return SetOpMode(KY_IOCTL_S2CRDEMOD_OSPREY, 6, mode, false);
}

NURVO_RESULT KyProxyS2CRDEMOD_Osprey::SetSpectrumInversion(CrS2SpecInv inversion)
{
    if (inversion < CR_S2_SPEC_INV_0 || inversion > CR_S2_SPEC_INV_2)
        return NURVO_E_INVALID_ARG;
    return SetWord(KY_IOCTL_S2CRDEMOD_OSPREY, 7, SwapInversion(inversion));
}

NURVO_RESULT KyProxyS2CRDEMOD_Osprey::SymbolRateWords(int sampleRate, int symbolRate, int32_t words[3])
{
    // The limits fit together: at the highest sample rate and decimation 256, a symbol rate of
    // 80001 gives 125 * 80001 * 256 = 2560032000, just above 16 * 160000000 = 2560000000, while
    // 80000 would only equal it. Changing one limit means checking the others.
    if (symbolRate < MIN_SYMBOL_RATE || symbolRate > MAX_SYMBOL_RATE || sampleRate < 1 ||
        sampleRate > MAX_SAMPLE_RATE)
        return NURVO_E_INVALID_SYMRATE;
    // Widened because the products below exceed 32 bits; the positive lower limits also meet the
    // precondition of RoundedQuotient.
    const int64_t f = sampleRate;
    const int64_t r = symbolRate;
    // The first decimation d of 1, 2, 4, ..., 256 with F / (R d) below 7.8125
    // (125 / 16), compared exactly.
    for (int64_t d = 1; d <= 256; d *= 2)
        if (16 * f < 125 * r * d)
        {
            // For 100 MHz and 1 MHz, decimation 8 gives 12.5, which is too high, and 16 gives
            // 6.25. The words are then 16, 409600 and 20972, the last rounded up from 20971.52.
            words[0] = static_cast<int32_t>(d);
            words[1] = static_cast<int32_t>(RoundedQuotient(65536 * f, r * d));
            words[2] = static_cast<int32_t>(RoundedQuotient(131072 * r * d, f));
            return NURVO_OK;
        }
    return NURVO_E_INVALID_SYMRATE;
}

NURVO_RESULT KyProxyS2CRDEMOD_Osprey::SetSymbolRate(int sampleRate, int symbolRate)
{
    // Rates are checked and converted first, so a refused pair sends nothing and the core keeps
    // its setting.
    int32_t words[3];
    NURVO_RESULT result = SymbolRateWords(sampleRate, symbolRate, words);
    if (result != NURVO_OK)
        return result;
    return SetWords(KY_IOCTL_S2CRDEMOD_OSPREY, 8, words, 3);
}

NURVO_RESULT KyProxyS2CRDEMOD_Osprey::SoftReset()
{
    return Command(KY_IOCTL_S2CRDEMOD_OSPREY, 9);
}

NURVO_RESULT KyProxyS2CRDEMOD_Osprey::GetCounters(unsigned& counter1, unsigned& counter2, unsigned& counter3,
                                                  unsigned& counter4, unsigned& counter5)
{
    return GetFields(KY_IOCTL_S2CRDEMOD_OSPREY, 10, counter1, counter2, counter3, counter4, counter5);
}

NURVO_RESULT KyProxyS2CRDEMOD_Osprey::GetFreqOffset(int sampleRate, int& offset)
{
    int32_t words[3];
    NURVO_RESULT result = GetFields(KY_IOCTL_S2CRDEMOD_OSPREY, 11, words[0], words[1], words[2]);
    if (result != NURVO_OK)
        return result;
    const int32_t divisor = words[2];
    // A zero divisor would make the division below meaningless, so it fails with its own code and
    // offset stays as it was.
    if (divisor == 0)
        return NURVO_E_INTERNAL;
    // The raw offset is a 20-bit two's complement number.
    uint32_t raw = static_cast<uint32_t>(words[0]);
    // Bit 19 is the sign, and copying it into the upper twelve bits makes a 32-bit negative
    // number: 0xFFFFF becomes -1 and 0x80000 becomes -524288.
    if ((raw & 0x80000u) != 0)
        raw |= 0xFFF00000u;
    const int32_t value = static_cast<int32_t>(raw);
    // The product runs in double from the first factor on, so a large sample rate cannot overflow
    // an int. A value of 262144 is a quarter; at 100 MHz with divisor 4 the offset is 6250000.
    offset = static_cast<int>(std::round(value * std::ldexp(1.0, -20) * sampleRate / divisor));
    return NURVO_OK;
}

NURVO_RESULT KyProxyS2CRDEMOD_Osprey::DemodReset()
{
    return Command(KY_IOCTL_S2CRDEMOD_OSPREY, 12);
}

NURVO_RESULT KyProxyS2CRDEMOD_Osprey::GetPlInformation(CrS2PlMode& mode, unsigned& value)
{
    // Read as unsigned so that one upper bound is enough: a negative mode would arrive as a very
    // large number and be refused.
    uint32_t words[2];
    NURVO_RESULT result = GetFields(KY_IOCTL_S2CRDEMOD_OSPREY, 13, words[0], words[1]);
    if (result != NURVO_OK)
        return result;
    // Value first, mode second in the reply.
    if (words[1] > CR_S2_PL_MODE_2)
        return NURVO_E_DEV_DRIVER;
    value = words[0];
    mode = static_cast<CrS2PlMode>(words[1]);
    return NURVO_OK;
}

NURVO_RESULT KyProxyS2CRDEMOD_Osprey::SetPlInformation(CrS2PlMode mode, unsigned value)
{
    if (mode < CR_S2_PL_MODE_0 || mode > CR_S2_PL_MODE_2)
        return NURVO_E_INVALID_ARG;
    // Mode goes first here, the reverse of the reply that GetPlInformation decodes.
    const int32_t words[2] = {mode, static_cast<int32_t>(value)};
    return SetWords(KY_IOCTL_S2CRDEMOD_OSPREY, 14, words, 2);
}
