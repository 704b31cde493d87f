#include "Channels/SpiOutpChannel.h"

#include "Channels/ChannelCodes.h"
#include "Channels/ChannelFactory.h"

using namespace ChannelCodes;

namespace {

constexpr int GroupSpiClkSel = 5;
constexpr int GroupSpiMode = 6;
constexpr int GroupSpiStd = 7;
constexpr int ValueSpiClkInt = 99;
constexpr int ValueSpiFixedClk = 100;
constexpr int ValueSpiDvbMode = 101;
constexpr int ValueSpiSer8B = 102;
constexpr int ValueSpiSer10B = 103;
constexpr int ValueSpiLvTtl = 106;
constexpr int CapSpiClkExt = 212;
constexpr int CapSpiClkInt = 213;
constexpr long long MaxDdsClock = 1890000000;      // 0.1 Hz: 189 MHz
constexpr long long SdiClock = 270000000;          // 0.1 Hz: 27 MHz

} // namespace

uint32_t SpiOutpChannel::TuningWord(long long frequency)
{
    const unsigned long long a = (static_cast<unsigned long long>(frequency) << 25) / 14765625ULL;
    return static_cast<uint32_t>((a + 1) / 2);
}

long long SpiOutpChannel::ClockOfWord(uint32_t word)
{
    return static_cast<long long>((static_cast<unsigned long long>(word) * 7560000000ULL + (1ULL << 32)) >> 33);
}

NURVO_RESULT SpiOutpChannel::SetIntClkFreq(long long frequency)
{
    if (frequency < 0 || frequency > MaxDdsClock)
        return NURVO_E_INVALID_ARG;
    const uint32_t word = TuningWord(frequency);
    NURVO_RESULT result = m_pHal->DvbSpiDdsFreqTuningWord0Set(word);
    if (result >= 4096 || (result = m_pHal->DvbSpiDdsIoUpdate()) >= 4096)
        return result;
    m_Clock = static_cast<int>(ClockOfWord(word));
    return NURVO_OK;
}

NURVO_RESULT SpiOutpChannel::SpiClk2Rate(unsigned int clock, unsigned int& rate)
{
    const unsigned long long c = clock;
    switch (m_SpiMode)
    {
    case ValueSpiFixedClk:
    case ValueSpiDvbMode: rate = static_cast<unsigned int>((8 * c + 5) / 10); return NURVO_OK;
    case ValueSpiSer8B: rate = static_cast<unsigned int>((c + 5) / 10); return NURVO_OK;
    case ValueSpiSer10B: rate = static_cast<unsigned int>((2 * c + 12) / 25); return NURVO_OK;
    default: return NURVO_E_INVALID_MODE;
    }
}

NURVO_RESULT SpiOutpChannel::CheckSdiClock()
{
    if (m_SpiClkSel != ValueSpiClkInt)
        return NURVO_E_INVALID_SPICLKSEL;
    if (m_SpiMode != ValueSpiDvbMode)
        return NURVO_E_INVALID_SPIMODE;
    return SetIntClkFreq(SdiClock);
}

NURVO_RESULT SpiOutpChannel::InitOutpChannel(IDevice* device)
{
    m_Clock = 0;
    NURVO_RESULT result = NonIpOutpChannel::InitOutpChannel(device);
    if (result >= 4096)
        return result;
    if ((result = m_pDevice->GetIoConfig(m_Port, GroupSpiMode, m_SpiMode)) < 4096 &&
        (result = m_pDevice->GetIoConfig(m_Port, GroupSpiStd, m_SpiStd)) < 4096 &&
        (result = m_pDevice->GetIoConfig(m_Port, GroupSpiClkSel, m_SpiClkSel)) < 4096 &&
        (result = m_pHal->DvbSpiDdsCtrlFunctionReg1Set(0x202)) < 4096 &&
        (result = m_pHal->DvbSpiDdsCtrlFunctionReg2Set(0x74)) < 4096)
        result = SetIntClkFreq(0);
    if (m_IoStd == VALUE_SDI || m_IoStd == VALUE_SPISDI)
        return CheckSdiClock();
    return result;
}

NURVO_RESULT SpiOutpChannel::SetIoConfig(int group, int value, int subValue, long long parXtra0,
                                         long long parXtra1)
{
    NURVO_RESULT result = NonIpOutpChannel::SetIoConfig(group, value, subValue, parXtra0, parXtra1);
    if (result >= 4096)
        return result;
    if (group == GroupSpiMode)
        m_SpiMode = value;
    else if (group == GroupSpiStd)
        m_SpiStd = value;
    else if (group == GroupSpiClkSel)
        m_SpiClkSel = value;
    if (m_IoStd == VALUE_SDI || m_IoStd == VALUE_SPISDI)
    {
        result = CheckSdiClock();
        if (result >= 4096)
            return result;
    }
    return NURVO_OK;
}

NURVO_RESULT SpiOutpChannel::GetSpiClk(int& hz)
{
    hz = m_Clock / 10;
    return NURVO_OK;
}

NURVO_RESULT SpiOutpChannel::SetSpiClk(int hz)
{
    if (m_SpiMode == ValueSpiDvbMode)
        return NURVO_E_INVALID_MODE;
    if (hz < 0 || hz > 108000000)
        return NURVO_E_INVALID_ARG;
    if (m_SpiStd == ValueSpiLvTtl && hz > 27000000)
        return NURVO_E_INVALID_ARG;
    return SetIntClkFreq(static_cast<long long>(hz) * 10);
}

NURVO_RESULT SpiOutpChannel::CheckTsRateSel() const
{
    if (m_IoStd != VALUE_SPI)
        return NURVO_E_INVALID_MODE;
    if (m_TsRateSel != VALUE_INTTSRATE)
        return NURVO_E_INVALID_TSRATESEL;
    return NURVO_OK;
}

NURVO_RESULT SpiOutpChannel::GetTsRate(int& rate)
{
    if (!HasCap(m_PortCaps, CapSpiClkExt) && !HasCap(m_PortCaps, CapSpiClkInt))
        return NonIpOutpChannel::GetTsRate(rate);
    NURVO_RESULT result = CheckTsRateSel();
    if (result != NURVO_OK)
        return result;
    if (m_Clock == 0)
    {
        rate = 0;
        return NURVO_OK;
    }
    unsigned int lineRate = 0;
    unsigned int increment = 0;
    unsigned int modulus = 0;
    if ((result = SpiClk2Rate(static_cast<unsigned int>(m_Clock), lineRate)) >= 4096 ||
        (result = GetTsRateRatioInternal(increment, modulus)) >= 4096)
        return result;
    if (modulus == 0)
        return NURVO_E_INVALID_RATE;
    rate = static_cast<int>(static_cast<unsigned long long>(lineRate) * increment / modulus);
    return NURVO_OK;
}

NURVO_RESULT SpiOutpChannel::SetTsRate(int rate)
{
    if (!HasCap(m_PortCaps, CapSpiClkExt) && !HasCap(m_PortCaps, CapSpiClkInt))
        return NonIpOutpChannel::SetTsRate(rate);
    NURVO_RESULT result = CheckTsRateSel();
    if (result != NURVO_OK)
        return result;
    const long long maximum = m_SpiStd == ValueSpiLvTtl ? 216000000LL : 864000000LL;
    if (rate < 0 || rate > maximum)
        return NURVO_E_INVALID_RATE;
    const long long lineRate = (static_cast<long long>(rate) * TxMode2PacketSize(m_TxMode) + 94) / 188;
    if (m_SpiMode == ValueSpiDvbMode)
    {
        // One byte per clock: the byte clock in 0.1 Hz.
        const long long clock = (5 * lineRate + 2) / 4;
        if (clock > 0xFFFFFFFFLL)
            return NURVO_E_INVALID_RATE;
        if ((result = SetIntClkFreq(clock)) >= 4096)
            return result;
        return SetTsRateRatioInternal(1, 1);
    }
    unsigned int clockRate = 0;
    if ((result = SpiClk2Rate(static_cast<unsigned int>(m_Clock), clockRate)) >= 4096)
        return result;
    // The NCO passes lineRate of every clockRate bit periods.
    if (clockRate == 0 || lineRate > clockRate)
        return NURVO_E_INVALID_RATE;
    return SetTsRateRatioInternal(static_cast<unsigned int>(lineRate), clockRate);
}

NURVO_RESULT SpiOutpChannel::SetTxMode(int txMode, int stuffing)
{
    NURVO_RESULT result;
    if ((txMode & 0x10) != 0)
    {
        if (m_IoStd != VALUE_SPI)
            return NURVO_E_INVALID_STREAMFMT;
        const int format = txMode & 0x1F;
        if ((format < 17 || format > 21) && format != 23)
            return NURVO_E_INVALID_MODE;
        if ((txMode & 0x40) != 0 && !HasCap(m_PortCaps, CAP_TXONTIME))
            return NURVO_E_INVALID_MODE;
        const bool internal = m_TsRateSel == VALUE_INTTSRATE;
        int rate = 0;
        if (internal && (result = GetTsRate(rate)) >= 4096)
            return result;
        if ((result = m_pHal->TxModeTsSet(txMode, stuffing)) >= 4096)
            return result;
        m_TxMode = txMode;
        // The packet size may have changed.
        if (internal && (result = SetTsRate(rate)) >= 4096)
            return result;
        return NURVO_OK;
    }
    if ((txMode & 0x1000) == 0)
        return NURVO_E_INVALID_MODE;
    if (m_IoStd != VALUE_SPISDI)
        return NURVO_E_INVALID_STREAMFMT;
    if (((txMode & 0x1F00) != 0x1100 && (txMode & 0x1F00) != 0x1200) || (txMode & 0x40) != 0)
        return NURVO_E_INVALID_MODE;
    if ((result = m_pHal->TxModeSdiSet(txMode, stuffing)) >= 4096)
        return result;
    m_TxMode = txMode;
    return NURVO_OK;
}

NURVO_RESULT SpiOutpChannel::GetTargetId(int& present, int& targetId)
{
    return m_pHal->TargetIdGet(present, targetId);
}

NURVO_RESULT SpiOutpChannel::SetPower(int power)
{
    return m_pHal->TxPowerSet(power);
}
