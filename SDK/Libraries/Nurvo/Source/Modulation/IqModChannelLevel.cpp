// Output level, attenuation, power measurement, test signals, filter and
// transmit control of the I/Q modulator.
#include "Modulation/IqModChannel.h"

#include "Device/IDevice.h"
#include "Modulation/Ad9163Ctrl.h"
#include "Proxies/KyPalCDMAC.h"
#include "Proxies/KyPalFifo.h"
#include "Proxies/KyProxyBusBlocks.h"
#include "Proxies/KyProxyIqBlocks.h"
#include "Proxies/KyProxyModelBlocks.h"
#include "Xp/XpUtil.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Used twice in MeasurePowerLevel: once after the RF switch has moved and once after each reading.
constexpr int PowerMeterWaitMs = 10;
// In 0.01 dB, so 9.04 dB. SetOutputLevel takes it off the attenuation except while a test pattern
// is on.
constexpr int LevelOffset = 904;

// Runs the steps in order; the first failure ends them.
NURVO_RESULT RunSteps(std::initializer_list<std::function<NURVO_RESULT()>> steps)
{
    // Steps already done are not undone when a later one fails, so callers record a new state only
    // after NURVO_OK.
    for (const auto& step : steps)
    {
        const NURVO_RESULT result = step();
        if (result != NURVO_OK)
            return result;
    }
    return NURVO_OK;
}

// The step counts of the three attenuators for n 0.5 dB steps.
void SplitSteps(int n, bool halfFirst, int& first, int& second, int& third)
{
    // The three counts add up to n, and with n from 0 to 189 none exceeds 63. Up to 35 steps the
    // third attenuator stays at 0. Without halfFirst the caller's value of first is kept and must
    // lie between 0 and n.
    if (n <= 35)
    {
        first = halfFirst ? n / 2 : first;
        second = n - first;
        third = 0;
    }
    else if (n <= 98)
    {
        // The first two stay at 17 and 18 while the third takes the rest: n = 36 gives 17, 18, 1
        // and n = 98 gives 17, 18, 63.
        first = 17;
        second = 18;
        third = n - 35;
    }
    else
    {
        // The third is at its end, so the first two share what is left: n = 99 gives 18, 18, 63
        // and n = 189 gives 63 for each.
        third = 63;
        first = (n - 63) / 2;
        second = n - 63 - first;
    }
}

} // namespace

//-----------------------------------------------------------------------------
// Level

int IqModChannel::GetMaxLevel(double rfFreqMhz, int mode)
{
    // The unsigned cast also catches negative modes.
    if (static_cast<unsigned>(mode) > 1)
        return 0;
    // In 0.1 dBm. Above 1000 MHz the maximum is 7 dB lower: -20 becomes -90, while at exactly 1000
    // MHz it is still -20.
    return m_RfMaxLevel - (rfFreqMhz > 1000.0 ? 70 : 0);
}

void IqModChannel::GetAtnValues(int attn, int& first, int& second, int& third)
{
    // Works in steps of 50, which is 0.5 dB; a remainder below that is dropped. An attenuation of
    // 4000 gives 80 steps, split into 17, 18 and 45, and comes back as 850, 900 and 2250.
    const int n = attn / 50;
    first = attn / 100;
    SplitSteps(n, false, first, second, third);
    first *= 50;
    second *= 50;
    third *= 50;
}

NURVO_RESULT IqModChannel::GetInterpolAttn(const ModPowerCalibrationData& cal, short rfFreqMhz, short attn,
                                           short& value)
{
    value = 0;
    if (attn == 0)
        return NURVO_OK;
    // Each set bit of the step count stands for one section, from 50 for bit 0 to 1600 for bit 5.
    // An attn of 350 is 7 steps, so the calibrated values of the 50, 100 and 200 sections are
    // added.
    const int n = attn / 50;
    int sum = 0;
    for (int b = 0; b < 6; ++b)
        if (n & (1 << b))
        {
            short part = 0;
            const NURVO_RESULT result = cal.GetInterpolAttn(rfFreqMhz, static_cast<short>((1 << b) * 50), part);
            if (result != NURVO_OK)
                return result;
            sum += part;
        }
    value = static_cast<short>(sum);
    return NURVO_OK;
}

NURVO_RESULT IqModChannel::SetDefaultOutputLevel(double maxLevel, double level)
{
    if (m_pAttnCtrl == nullptr || m_pIqMisc == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    // From here on levels are whole numbers in 0.01 dB, cut towards zero.
    const int m = static_cast<int>(std::trunc(100 * level));
    const int d = static_cast<int>(std::trunc(100 * maxLevel));
    // Brings the level to the 0.5 dB grid. Above zero it rounds up once the remainder reaches 10,
    // so 110 becomes 150 and 109 becomes 100; at or below zero it cuts towards zero, so -130
    // becomes -100.
    const int q = m > 0 ? ((m + 40) / 50) * 50 : (m / 50) * 50;
    int n = 14 - d / 50 - q / 50;
    // 189 is three attenuators at 63 steps. The limit comes before r is computed, so what they
    // cannot take ends up in the digital gain.
    if (n > 189)
        n = 189;
    // r is the digital gain in 0.01 dB that goes with n steps. The total attenuation, 50 * n - r,
    // is d - m + 736 whatever n is.
    int r = 50 * n + m - d - 736;
    // A gain above one is avoided by trading: one step less attenuation for 0.5 dB less gain. For
    // maxLevel -2 and level -10, n = 38 and r = 364 become n = 30 and r = -36, in total 15.36 dB
    // both times.
    while (r > 0)
    {
        --n;
        r -= 50;
    }
    int first = 0, second = 0, third = 0;
    // A level beyond reach gets no attenuation and full gain.
    if (n < 0)
        r = 0;
    else
        SplitSteps(n, true, first, second, third);
    const NURVO_RESULT result = m_pAttnCtrl->SetAttenuators(static_cast<unsigned char>(first),
                                                            static_cast<unsigned char>(second),
                                                            static_cast<unsigned char>(third));
    if (result != NURVO_OK)
        return result;
    // 65536 is a gain of one. With r = -36 the result is 62875.
    return m_pIqMisc->SetOutputLevel(r == 0 ? 65536 : static_cast<int>(std::trunc(std::pow(10.0, r / 2000.0) * 65536)));
}

NURVO_RESULT IqModChannel::SetOutputLevel(double maxLevel, double level, double rfFreqMhz)
{
    // Without both calibration tables the level comes from fixed numbers.
    if (!m_LevelTablesOk)
        return SetDefaultOutputLevel(maxLevel, level);
    if (m_pAttnCtrl == nullptr || m_pIqMisc == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    const short f = static_cast<short>(rfFreqMhz);
    int e = 0, offset = 0;
    if (!m_TestPatternOn)
    {
        // How far the wanted maximum lies above the port's own at this frequency, in 0.01 dB. With
        // m_RfMaxLevel at -20, a maxLevel of -2 at 1500 MHz gives 700. A test pattern leaves this
        // and the offset at 0.
        e = static_cast<int>(std::trunc((maxLevel - GetMaxLevel(rfFreqMhz, 0) / 10.0) * 100));
        offset = LevelOffset;
    }
    short loss = 0;
    NURVO_RESULT result = m_LossCal.GetInterpolAttn(f, 0, loss);
    if (result != NURVO_OK)
        return result;
    // The attenuation still needed after the path's own loss. With e = 700, level -30, offset 904
    // and a loss of 300 it is 2496, or 24.96 dB.
    int h = e - static_cast<int>(std::trunc(100 * level)) - offset - loss;
    // A negative value would ask for gain, which the attenuators cannot give.
    if (h < 0)
        h = 0;
    short id = 0;
    // m_LevelRange is in 0.1 dB, hence the factor 10: 700 becomes 7000.
    result = m_AttnCal.FindAttnIdLessOrEqual(f, static_cast<short>(h), static_cast<short>(m_LevelRange * 10), id);
    if (result != NURVO_OK)
        return result;
    int first = 0, second = 0, third = 0;
    GetAtnValues(id, first, second, third);
    result = m_pAttnCtrl->SetAttenuators(static_cast<unsigned char>(first / 50), static_cast<unsigned char>(second / 50),
                                         static_cast<unsigned char>(third / 50));
    if (result != NURVO_OK)
        return result;
    // What the attenuators are calibrated to give at this frequency, as opposed to the nominal id.
    // It stays 0 when none is switched in.
    short t = 0;
    if (id != 0 && (result = GetInterpolAttn(m_AttnCal, f, id, t)) != NURVO_OK)
        return result;
    // The digital gain makes up the difference between the wanted h and t. With id 0 and h = 30
    // the gain is 63311, which is 0.3 dB below full.
    return m_pIqMisc->SetOutputLevel(static_cast<int>(std::trunc(std::pow(10.0, -(h - t) / 2000.0) * 65536)));
}

NURVO_RESULT IqModChannel::SetAttnControl(int type, int* values)
{
    // values must hold five entries: output level, DAC full-scale current and the three attenuator
    // steps. The steps are checked before anything is written, so a bad one changes no hardware.
    // Of the current only the low 8 bits are used.
    if (type != 5 || values == nullptr)
        return NURVO_E_INVALID_ARG;
    for (int i = 2; i <= 4; ++i)
        if (static_cast<unsigned>(values[i]) > 63)
            return NURVO_E_INVALID_ARG;
    if (m_pDacCtrl == nullptr || m_pIqMisc == nullptr || m_pAttnCtrl == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    return RunSteps({
        [&]() { return m_pDacCtrl->SetFullScaleCurrent(static_cast<unsigned char>(values[1] & 0xFF)); },
        [&]() { return m_pIqMisc->SetOutputLevel(values[0]); },
        [&]() {
            return m_pAttnCtrl->SetAttenuators(static_cast<unsigned char>(values[2]),
                                               static_cast<unsigned char>(values[3]),
                                               static_cast<unsigned char>(values[4]));
        },
    });
}

NURVO_RESULT IqModChannel::SetSnr(int mode, double snr, double levelOffset)
{
    if (m_pIqMisc == nullptr || m_pIqNoise == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    // Mode 0 turns the noise off: the level goes to 0 before the generator is idled. Other modes
    // set the level first and then start the generator, so it does not run at an old level.
    if (mode == 0)
    {
        const NURVO_RESULT result = m_pIqMisc->SetNoiseLevel(0);
        return result != NURVO_OK ? result : m_pIqNoise->SetOperationalMode(KY_OPMODE_IDLE);
    }
    // The noise falls by a factor of 10 for each 20 dB of t. With snr 23.7 and no offset the level
    // is 26214; at t of 0 or less it stays at the maximum of 262143.
    const double t = snr - 3.7 - levelOffset;
    const double e = t > 0 ? t / 20 : 0;
    const NURVO_RESULT result = m_pIqMisc->SetNoiseLevel(static_cast<int>(std::trunc(262143 / std::pow(10.0, e))));
    return result != NURVO_OK ? result : m_pIqNoise->SetOperationalMode(KY_OPMODE_RUN);
}

//-----------------------------------------------------------------------------
// RF path, mute, test signals, spectrum, filter

NURVO_RESULT IqModChannel::RfSwitch(switch_mode_t mode)
{
    if (m_pIo == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    // The two flags select the power meter and the output, and no position sets both.
    switch (mode)
    {
    case SWITCH_OPEN: return m_pIo->SetCalibrationSwitch(false, false);
    case SWITCH_POWER_METER: return m_pIo->SetCalibrationSwitch(true, false);
    case SWITCH_OUTPUT: return m_pIo->SetCalibrationSwitch(false, true);
    default: return NURVO_E_INVALID_ARG;
    }
}

NURVO_RESULT IqModChannel::SetMute(bool muteI, bool muteQ)
{
    if (m_pIqMisc == nullptr || m_pAttnCtrl == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    // Only unmuting asks for the level again, so the flag starts out false.
    m_RestoreLevel = false;
    NURVO_RESULT result = NURVO_OK;
    if (muteI && muteQ)
    {
        if ((result = m_pAttnCtrl->SetAttenuators(63, 63, 63)) != NURVO_OK)
            return result;
        result = RfSwitch(SWITCH_OPEN);
    }
    else
    {
        // A previous full mute may have left the attenuators at 63 and this method does not
        // restore them, so RestoreOutpLvlRequired tells the caller to set the level again.
        m_RestoreLevel = true;
        result = RfSwitch(SWITCH_OUTPUT);
    }
    if (result != NURVO_OK)
        return result;
    return m_pIqMisc->SetIqMute(muteI, muteQ);
}

NURVO_RESULT IqModChannel::GetMute(bool& muteI, bool& muteQ)
{
    if (m_pIqMisc == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    return m_pIqMisc->GetIqMute(muteI, muteQ);
}

bool IqModChannel::RestoreOutpLvlRequired()
{
    return m_RestoreLevel;
}

NURVO_RESULT IqModChannel::SetRfMode(int selector, int value)
{
    // Selector 256 only changes the inversion. Selector 0 chooses the output: 0 is normal, 1 is
    // muted, and 2 to 4 are test patterns.
    if (selector == 256)
        return SetSpectrumInv(value != 0);
    if (selector != 0)
        return NURVO_E_NOT_SUPPORTED;
    if (m_pIqMisc == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    // The chain has to run for a pattern, so it is switched before the pattern is chosen. This
    // fails during sending if the pattern state would change.
    NURVO_RESULT result = EnableTestPatternOutput(value >= 2 && value <= 4);
    if (result != NURVO_OK)
        return result;
    if (static_cast<unsigned>(value) > 4)
        return NURVO_E_NOT_SUPPORTED;
    const int patterns[5] = {0, 0, 3, 4, 5};
    if ((result = m_pIqMisc->SetTestPattern(static_cast<KyProxyIQMISC::IqTestPattern>(patterns[value]))) != NURVO_OK)
        return result;
    return SetMute(value == 1, value == 1);
}

NURVO_RESULT IqModChannel::EnableTestPatternOutput(bool on)
{
    if (on == m_TestPatternOn)
        return NURVO_OK;
    // While sending, the chain carries data and cannot be handed over to a pattern or taken back.
    if (m_TxControl == 3)
        return NURVO_E_IDLE;
    if (m_pIqSync == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    NURVO_RESULT result = NURVO_OK;
    if (on)
        result = RunSteps({
            [&]() { return m_TxControl == 1 ? m_pIqSync->SetOperationalMode(KY_OPMODE_STANDBY) : NURVO_OK; },
            [&]() { return m_pIqJesd->SetOperationalMode(KY_OPMODE_RUN); },
            [&]() { return m_pIqMisc->SetOperationalMode(KY_OPMODE_RUN); },
            [&]() { return m_pIqUp->SetOperationalMode(KY_OPMODE_RUN); },
            [&]() { return m_pIqSync->SetOperationalMode(KY_OPMODE_RUN); },
        });
    else
        result = RunSteps({
            [&]() { return m_pIqSync->SetOperationalMode(KY_OPMODE_IDLE); },
            [&]() { return m_pIqUp->SetOperationalMode(KY_OPMODE_IDLE); },
            [&]() { return m_pIqMisc->SetOperationalMode(KY_OPMODE_IDLE); },
            [&]() { return m_pIqJesd->SetOperationalMode(KY_OPMODE_IDLE); },
            [&]() { return m_TxControl == 2 ? m_pIqSync->SetOperationalMode(KY_OPMODE_STANDBY) : NURVO_OK; },
        });
    // The transmit steps read this flag to leave the pattern's blocks alone, so it changes only
    // when the whole sequence went through.
    if (result == NURVO_OK)
        m_TestPatternOn = on;
    return result;
}

NURVO_RESULT IqModChannel::SetSpectrumInv(bool inverted)
{
    if (m_pIqMisc == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    // The RF path inverts the spectrum once more.
    return m_pIqMisc->SetSpectrumInversion(!inverted);
}

NURVO_RESULT IqModChannel::GetSpectrumInv(bool& inverted)
{
    if (m_pIqMisc == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    bool block = false;
    const NURVO_RESULT result = m_pIqMisc->GetSpectrumInversion(block);
    // Undoes the negation in SetSpectrumInv, so callers read back what they set. On failure
    // inverted is left as it was.
    if (result == NURVO_OK)
        inverted = !block;
    return result;
}

NURVO_RESULT IqModChannel::SetFilterCoeffs(FiltCoeff* coeffs, int count)
{
    if (m_pIqFir == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    if (count < 0 || (count > 0 && coeffs == nullptr))
        return NURVO_E_INVALID_ARG;
    int first = 0, second = 0;
    const NURVO_RESULT result = m_pIqFir->GetConfig(first, second);
    if (result != NURVO_OK)
        return result;
    std::vector<int> values(static_cast<size_t>(count));
    // The block gets the coefficients back to front: 1, 2, 3 is written as 3, 2, 1.
    for (int k = 0; k < count; ++k)
        values[static_cast<size_t>(count - 1 - k)] = coeffs[k].m_Value;
    return m_pIqFir->SetCoefficients(values);
}

NURVO_RESULT IqModChannel::GetFilterCoeffs(FiltCoeff* coeffs, int count)
{
    if (m_pIqFir == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    if (count < 0 || (count > 0 && coeffs == nullptr))
        return NURVO_E_INVALID_ARG;
    std::vector<int> values;
    const NURVO_RESULT result = m_pIqFir->GetCoefficients(count, values);
    if (result != NURVO_OK)
        return result;
    // If fewer values come back than asked for, the remaining entries keep their old contents.
    for (int i = 0; i < count && static_cast<size_t>(i) < values.size(); ++i)
        coeffs[i] = {i, values[static_cast<size_t>(i)]};
    return NURVO_OK;
}

NURVO_RESULT IqModChannel::SetHwModType(int type)
{
    if (m_pIqUnpck == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    // Type 13 uses packet mode 0 and types 14 to 17 packet mode 1. Another type is refused and
    // leaves the recorded type alone.
    KyProxyIQUNPCK::IqPacketMode mode = KyProxyIQUNPCK::IQ_PACKET_MODE_0;
    if (type == 13)
        mode = KyProxyIQUNPCK::IQ_PACKET_MODE_0;
    else if (type >= 14 && type <= 17)
        mode = KyProxyIQUNPCK::IQ_PACKET_MODE_1;
    else
        return NURVO_E_INTERNAL;
    m_HwModType = type;
    return m_pIqUnpck->SetPacketMode(mode);
}

NURVO_RESULT IqModChannel::GetHwModType(int& type)
{
    // -1 until SetHwModType has accepted a type.
    type = m_HwModType;
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// Power measurement

NURVO_RESULT IqModChannel::GetAdcPowerMeter(unsigned int& adc)
{
    if (m_pPowerSpi == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    const unsigned char start[2] = {0xFF, 0xFF};
    // A reading takes two transfers: this write, then one that clocks out two zero bytes while the
    // result comes in.
    NURVO_RESULT result = m_pPowerSpi->Write(2, start);
    if (result != NURVO_OK)
        return result;
    const unsigned char zeros[2] = {0x00, 0x00};
    unsigned char reading[2] = {};
    int read = 0;
    if ((result = m_pPowerSpi->WriteRead(2, zeros, 2, reading, read)) != NURVO_OK)
        return result;
    if (read != 2)
        return NURVO_E_INTERNAL;
    // Low byte first: 0x34, 0x12 is 0x1234, or 4660.
    adc = reading[0] + 256u * reading[1];
    return NURVO_OK;
}

NURVO_RESULT IqModChannel::MeasurePowerLevel(double& dbm, unsigned int& adc, int count)
{
    if (count < 0)
        return NURVO_E_INVALID_ARG;
    NURVO_RESULT result = RfSwitch(SWITCH_POWER_METER);
    if (result != NURVO_OK)
        return result;
    // Lets the signal settle after the switch before the first reading.
    XpUtil::Sleep(PowerMeterWaitMs);
    // 16-bit readings fit in this sum for up to 65537 of them.
    uint32_t sum = 0;
    for (int i = 0; i < count; ++i)
    {
        unsigned int reading = 0;
        if ((result = GetAdcPowerMeter(reading)) != NURVO_OK)
        {
            adc = static_cast<unsigned>(std::trunc(static_cast<double>(sum) / count + 0.5));
            RfSwitch(SWITCH_OUTPUT);
            return result;
        }
        sum += reading;
        XpUtil::Sleep(PowerMeterWaitMs);
    }
    // Without readings the meter reads 0.
    adc = count == 0 ? 0 : static_cast<unsigned>(std::trunc(static_cast<double>(sum) / count + 0.5));
    // Puts RF back on the output, as the failure path above does too. The result of the switch
    // does not change that of the measurement.
    RfSwitch(SWITCH_OUTPUT);
    // Scales the reading to a range of 3.0 and applies the calibration line. With the default
    // slope and offset, 32768 is 1.5 and gives about -25.55 dBm. Without readings dbm equals the
    // offset.
    dbm = adc * 3.0 / 65536 * m_PowerSlope + m_PowerOffset;
    return NURVO_OK;
}

NURVO_RESULT IqModChannel::ReadPowerValue(const char* prefix, double& value)
{
    // The one-based port ends the keyword, as in SCC_PWR_P1.
    const std::string keyword = prefix + std::to_string(m_Port);
    int length = 0;
    // A null buffer asks for the length only, so an item of another size is refused before it
    // could overrun the 8 bytes.
    NURVO_RESULT result = m_pDevice->VpdRead(keyword.c_str(), nullptr, length);
    if (result != NURVO_OK)
        return result;
    if (length != 8)
        return NURVO_E_EEPROM_FORMAT;
    unsigned char bytes[8] = {};
    if ((result = m_pDevice->VpdRead(keyword.c_str(), reinterpret_cast<char*>(bytes), length)) != NURVO_OK)
        return result;
    if (length != 8)
        return NURVO_E_EEPROM_FORMAT;
    // The item is a double stored low byte first. Building it from the top byte down gives the
    // same result on a host of either byte order, and memcpy moves the bits without a pointer
    // cast.
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i)
        bits = bits << 8 | bytes[i];
    std::memcpy(&value, &bits, sizeof(value));
    return NURVO_OK;
}

NURVO_RESULT IqModChannel::InitPowerMeasureValues()
{
    if (m_pDevice == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    double slope = 0, offset = 0;
    NURVO_RESULT result = ReadPowerValue("SCC_PWR_P", slope);
    if (result != NURVO_OK)
        return result;
    // Each value takes effect as soon as it is read; before that the member keeps its default.
    m_PowerSlope = slope;
    if ((result = ReadPowerValue("ICC_PWR_P", offset)) != NURVO_OK)
        return result;
    m_PowerOffset = offset;
    return NURVO_OK;
}

NURVO_RESULT IqModChannel::InitRfLevelTables()
{
    if (m_pDevice == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    // Both tables are needed. A missing loss table ends the attempt before the attenuator table is
    // read.
    const NURVO_RESULT result = m_LossCal.ReadFromVpd(*m_pDevice, m_Port, "RFCAL_LOSS");
    return result != NURVO_OK ? result : m_AttnCal.ReadFromVpd(*m_pDevice, m_Port, "RFCAL_ATTN");
}

NURVO_RESULT IqModChannel::RfPllLockGet(int& locked)
{
    if (m_pIo == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    bool lock = false;
    const NURVO_RESULT result = m_pIo->GetClockGenStatus(lock);
    // locked changes only when the status could be read.
    if (result == NURVO_OK)
        locked = lock ? 1 : 0;
    return result;
}

//-----------------------------------------------------------------------------
// Transmit control

NURVO_RESULT IqModChannel::IdleToHold()
{
    // A running test pattern owns the synchronisation block, which is then left in run mode.
    const bool chain = !m_TestPatternOn;
    // Prepares the buffers: the DMA channel is flushed before it starts to send, the DDR FIFO
    // runs, and the burst FIFO waits in standby. The proxies are not checked here; SetTxControl
    // does so before it calls this.
    const NURVO_RESULT result = RunSteps({
        [&]() { return m_pCdmacTx->IssueChannelFlush(); },
        [&]() { return m_pCdmacTx->SetTxControl(KyPalCDMAC_Tx::TX_SEND); },
        [&]() { return m_pBurstFifoTx->SetOperationalMode(KY_OPMODE_STANDBY); },
        [&]() { return m_pDdrFifoTx->SetOperationalMode(KY_OPMODE_RUN); },
        [&]() { return chain ? m_pIqSync->SetOperationalMode(KY_OPMODE_STANDBY) : NURVO_OK; },
    });
    // After a failure the state stays idle, so the next attempt begins again with the flush.
    if (result == NURVO_OK)
        m_TxControl = 2;
    return result;
}

NURVO_RESULT IqModChannel::HoldToSend()
{
    // Starts the link first, then the blocks from the FIFOs onwards, and the synchronisation last.
    // The FIFO maximum and flag 2 are cleared at the end, so that events during the start do not
    // count.
    const NURVO_RESULT result = RunSteps({
        [&]() { return m_pIqJesd->SetOperationalMode(KY_OPMODE_RUN); },
        [&]() { return m_pCdmacTx->ClearReorderBufMinMax(); },
        [&]() { return m_pBurstFifoTx->SetOperationalMode(KY_OPMODE_RUN); },
        [&]() { return m_pDdrFifoTx->SetOperationalMode(KY_OPMODE_RUN); },
        [&]() { return m_pIqUnpck->SetOperationalMode(KY_OPMODE_RUN); },
        [&]() { return m_pIqDataCdc->SetOperationalMode(KY_OPMODE_RUN); },
        [&]() { return m_pTimeStampCdc->SetOperationalMode(KY_OPMODE_RUN); },
        [&]() { return m_pIqFir->SetOperationalMode(KY_OPMODE_RUN); },
        [&]() { return m_pIqMisc->SetOperationalMode(KY_OPMODE_RUN); },
        [&]() { return m_pIqUp->SetOperationalMode(KY_OPMODE_RUN); },
        [&]() { return m_pIqSync->SetOperationalMode(KY_OPMODE_RUN); },
        [&]() { return m_pBurstFifoTx->ClearFifoMax(true, true); },
        [&]() { return m_pBurstFifoTx->ClearFlags(2); },
    });
    if (result == NURVO_OK)
        m_TxControl = 3;
    return result;
}

NURVO_RESULT IqModChannel::SendToHold()
{
    // A pattern switched on in hold stays on while sending. The blocks it needs (synchronisation,
    // up-sampler, misc and link) then keep running here.
    const bool chain = !m_TestPatternOn;
    // Holds the synchronisation first and stops the link last, the reverse of HoldToSend. The
    // FIFOs return to the modes that IdleToHold gives them.
    const NURVO_RESULT result = RunSteps({
        [&]() { return chain ? m_pIqSync->SetOperationalMode(KY_OPMODE_STANDBY) : NURVO_OK; },
        [&]() { return chain ? m_pIqUp->SetOperationalMode(KY_OPMODE_IDLE) : NURVO_OK; },
        [&]() { return chain ? m_pIqMisc->SetOperationalMode(KY_OPMODE_IDLE) : NURVO_OK; },
        [&]() { return m_pIqFir->SetOperationalMode(KY_OPMODE_IDLE); },
        [&]() { return m_pTimeStampCdc->SetOperationalMode(KY_OPMODE_IDLE); },
        [&]() { return m_pIqDataCdc->SetOperationalMode(KY_OPMODE_IDLE); },
        [&]() { return m_pIqUnpck->SetOperationalMode(KY_OPMODE_IDLE); },
        [&]() { return m_pBurstFifoTx->SetOperationalMode(KY_OPMODE_STANDBY); },
        [&]() { return m_pDdrFifoTx->SetOperationalMode(KY_OPMODE_RUN); },
        [&]() { return chain ? m_pIqJesd->SetOperationalMode(KY_OPMODE_IDLE) : NURVO_OK; },
    });
    if (result == NURVO_OK)
        m_TxControl = 2;
    return result;
}

NURVO_RESULT IqModChannel::HoldToIdle()
{
    const bool chain = !m_TestPatternOn;
    // The DMA layer is idled before the flush, and flag 2 is cleared last, once everything has
    // stopped.
    const NURVO_RESULT result = RunSteps({
        [&]() { return chain ? m_pIqSync->SetOperationalMode(KY_OPMODE_IDLE) : NURVO_OK; },
        [&]() { return m_pBurstFifoTx->SetOperationalMode(KY_OPMODE_IDLE); },
        [&]() { return m_pDdrFifoTx->SetOperationalMode(KY_OPMODE_IDLE); },
        [&]() { return m_pCdmacTx->SetTxControl(KyPalCDMAC_Tx::TX_IDLE); },
        [&]() { return m_pCdmacTx->IssueChannelFlush(); },
        [&]() { return m_pBurstFifoTx->ClearFlags(2); },
    });
    if (result == NURVO_OK)
        m_TxControl = 1;
    return result;
}

NURVO_RESULT IqModChannel::SetTxControl(int state, int)
{
    // Setting the current state again is a success and touches no hardware, also before Init.
    if (state == m_TxControl)
        return NURVO_OK;
    if (m_pCdmacTx == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    NURVO_RESULT result = NURVO_OK;
    // The states are 1 for idle, 2 for hold and 3 for send. Going from 1 to 3 or back passes
    // through hold, and if the second half fails the port stays in hold with m_TxControl at 2.
    switch (m_TxControl)
    {
    case 1:
        result = IdleToHold();
        if (result == NURVO_OK && state == 3)
            result = HoldToSend();
        break;
    case 3:
        result = SendToHold();
        if (result == NURVO_OK && state == 1)
            result = HoldToIdle();
        break;
    default:
        result = state == 3 ? HoldToSend() : HoldToIdle();
        break;
    }
    return result;
}

NURVO_RESULT IqModChannel::GetTxControl(int& state)
{
    state = m_TxControl;
    return NURVO_OK;
}

NURVO_RESULT IqModChannel::TxReset(int type)
{
    // Types 0 and 1 are treated alike. In an idle port only the flag is cleared.
    if (static_cast<unsigned>(type) > 1)
        return NURVO_E_INVALID_MODE;
    const NURVO_RESULT result = SetTxControl(1, -1);
    return result != NURVO_OK ? result : ClearTxFlags(2);
}

//-----------------------------------------------------------------------------
// Data and FIFO

NURVO_RESULT IqModChannel::Write(char* buffer, int length, int* written)
{
    // Set first, so that failures also report 0 bytes.
    if (written != nullptr)
        *written = 0;
    // In idle the DMA layer does not send, so data is taken only in hold and send.
    if (m_TxControl == 1)
        return NURVO_E_INTERNAL;
    if (m_pCdmacTx == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    int free = 0;
    NURVO_RESULT result = m_pCdmacTx->GetFree(free);
    if (result != NURVO_OK)
        return result;
    // All or nothing: if the block does not fit whole, nothing is written and the caller can try
    // again later.
    if (free < length)
        return NURVO_E_BUF_TOO_LARGE;
    result = m_pCdmacTx->Write(reinterpret_cast<const unsigned char*>(buffer), length);
    if (result == NURVO_OK && written != nullptr)
        *written = length;
    return result;
}

NURVO_RESULT IqModChannel::GetTxFifoLoad(int& bytes)
{
    // In idle the load is 0 by definition and no hardware is read.
    if (m_TxControl == 1)
    {
        bytes = 0;
        return NURVO_OK;
    }
    if (m_pCdmacTx == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    int ddr = 0, burst = 0, dma = 0;
    NURVO_RESULT result = m_pDdrFifoTx->GetFifoLoad(ddr);
    if (result == NURVO_OK)
        result = m_pBurstFifoTx->GetBurstFifoLoad(burst);
    if (result == NURVO_OK)
        result = m_pCdmacTx->GetLoad(dma);
    if (result != NURVO_OK)
        return result;
    // Adds up what waits in the DDR FIFO, the burst FIFO and the DMA buffer, in 64 bits so that
    // the sum cannot overflow. The result is limited to the set size: 1200000 bytes with a size of
    // 1000000 are reported as 1000000.
    const long long total = static_cast<long long>(ddr) + burst + dma;
    bytes = static_cast<int>(total < m_TxFifoSize ? total : m_TxFifoSize);
    return NURVO_OK;
}

NURVO_RESULT IqModChannel::SetTxFifoSize(int bytes)
{
    if (bytes > TxFifoSizeMax)
        return NURVO_E_INVALID_SIZE;
    // Only the load reported by GetTxFifoLoad follows this size; Write goes by the free space of
    // the DMA layer.
    m_TxFifoSize = bytes;
    return NURVO_OK;
}

NURVO_RESULT IqModChannel::GetTxFifoSize(int& bytes)
{
    bytes = m_TxFifoSize;
    return NURVO_OK;
}

NURVO_RESULT IqModChannel::GetTxFifoSizeMax(int& bytes)
{
    bytes = TxFifoSizeMax;
    return NURVO_OK;
}

NURVO_RESULT IqModChannel::GetTxFlags(int& status, int& latched)
{
    if (m_pBurstFifoTx == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    // The flags are those of the burst FIFO, the same block that ClearTxFlags and the transmit
    // steps clear.
    return m_pBurstFifoTx->GetFlags(status, latched);
}

NURVO_RESULT IqModChannel::ClearTxFlags(int flags)
{
    if (m_pBurstFifoTx == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    return m_pBurstFifoTx->ClearFlags(flags);
}

NURVO_RESULT IqModChannel::GetExitLoad(int& load)
{
    load = 0;
    return NURVO_OK;
}

NURVO_RESULT IqModChannel::SetTxMode(int, int)
{
    // Any mode is accepted and has no effect on this port.
    return NURVO_OK;
}
