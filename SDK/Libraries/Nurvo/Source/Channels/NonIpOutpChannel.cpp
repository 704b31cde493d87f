// Output channel over the hardware layer of a classic device.
#include "Channels/NonIpOutpChannel.h"

#include "Channels/ChannelCodes.h"
#include "Channels/ChannelFactory.h"
#include "NetDevice/ZepHal.h"

using namespace ChannelCodes;

namespace {

// Sends data through one port by passing requests to m_pHal, and turns bit rates into values of
// the port's rate NCO. InitOutpChannel comes first: it takes exclusive access, caches direction,
// I/O standard and rate source, and sets the transmitter idle. Later calls follow these cached
// values, which SetIoConfig keeps current: the standard selects TS or SDI mode requests, and the
// rate source decides which rate methods may run. SetTsRate and SetTsRateRatio end in NCO values,
// except on network devices, where SetTsRate hands the plain rate to IZepHal.
constexpr int ExclAcquire = 1;
constexpr int ExclRelease = 2;
constexpr int TxIdle = 1;
// This is 216000000 times 188, plus 187. The remainder admits rates rounded up, such as 199058824
// with 204-byte packets, whose product is 40608000096.
constexpr uint64_t MaxRateTimesPacketSize = 40608000187ull;

} // namespace

NonIpOutpChannel::NonIpOutpChannel(int port) : OutpChannel(port)
{
    m_DirectWrite = true;
}

NonIpOutpChannel::~NonIpOutpChannel()
{
    if (m_Exclusive && m_pHal != nullptr)
        m_pHal->ExclusiveAccess(ExclRelease, -1);
}

NURVO_RESULT NonIpOutpChannel::InitOutpChannel(IDevice* device)
{
    NURVO_RESULT result = OutpChannel::InitOutpChannel(device);
    if (result >= 4096)
        return result;
    if (m_pHal != nullptr)
    {
        result = m_pHal->ExclusiveAccess(ExclAcquire, -1);
        if (result >= 4096)
            return result;
        // Set as soon as access is granted, so the destructor returns it even if OpenPort or a
        // later step fails.
        m_Exclusive = true;
        result = m_pHal->OpenPort(m_Port, true);
        if (result >= 4096)
            return result;
    }
    else
        m_Exclusive = true;

    bool pqNco = false;
    m_HasPqNco = device->PropertyGetBool("HARDWARE_HAS_PQNCO", m_Port, pqNco) < 4096 && pqNco;

    int subValue = -1;
    result = device->GetIoConfig(m_Port, GROUP_IODIR, m_IoDir);
    if (result < 4096)
        result = device->GetIoConfig(m_Port, GROUP_TSRATESEL, m_TsRateSel);
    if (result < 4096)
        result = device->GetIoConfig(m_Port, GROUP_IOSTD, m_IoStd, subValue);
    if (result >= 4096)
        return result;
    if (m_IoStd == VALUE_SDI)
        m_IoStdSub = subValue;
    if (m_IoDir != VALUE_OUTPUT)
        return NURVO_E_NO_KY_OUTPUT;

    // The transmitter goes idle before mode, loop-back and FIFO size are touched. The start mode
    // is 0x1100 for SDI and 0x11 for TS; SetTsRate refuses a cached mode that lacks bit 0x10, as
    // 0x1100 does.
    SetTxControl(TxIdle);
    if (HasTxMode())
        SetTxMode(IsSdiStd(m_IoStd) ? 0x1100 : 0x11, 0);
    Reset(0);
    SetLoopBackMode(0);
    SetFifoSizeTyp();
    m_RefClkHz = static_cast<int>(device->RefClkFreqHz());
    if (m_TsRateSel == VALUE_EXTTSRATE && m_HasPqNco)
        return SetTsRateRatioInternal(1, 1);
    return NURVO_OK;
}

NURVO_RESULT NonIpOutpChannel::SetIoConfig(int group, int value, int subValue,
                                           long long parXtra0, long long parXtra1)
{
    NURVO_RESULT result = OutpChannel::SetIoConfig(group, value, subValue, parXtra0, parXtra1);
    if (result >= 4096)
        return result;
    if (group == GROUP_IOSTD)
    {
        m_IoStd = value;
        int stuffing = 0;
        // Read after m_IoStd changes, because GetTxMode picks its request by it; SetTsRate later
        // tests the cached mode.
        GetTxMode(m_TxMode, stuffing);
        if (IsSdiStd(value))
            m_IoStdSub = subValue;
    }
    else if (group == GROUP_TSRATESEL)
    {
        m_TsRateSel = value;
        if (m_HasPqNco)
        {
            unsigned int increment = 0;
            unsigned int modulus = 0;
            // The pair is read first so that the internal case knows whether a modulus is set.
            // Going internal clears it to 0, the value SetTsRate uses; an external TS rate gets
            // the ratio 1/1 instead.
            result = GetTsRateRatioInternal(increment, modulus);
            if (value == VALUE_EXTTSRATE)
                return SetTsRateRatioInternal(1, 1);
            if (value == VALUE_INTTSRATE && result < 4096 && modulus != 0)
                return m_pHal->TxNcoPhaseModSet(0);
        }
    }
    else if (group == GROUP_IODIR)
        m_IoDir = value;
    return result;
}

//-----------------------------------------------------------------------------
// Transmit requests of the hardware layer

NURVO_RESULT NonIpOutpChannel::ClearFlags(int flags)
{
    return m_pHal != nullptr ? m_pHal->TxClearFlags(flags) : NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT NonIpOutpChannel::GetExitLoad(int& load)
{
    return m_pHal != nullptr ? m_pHal->TxExitLoadGet(load) : NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT NonIpOutpChannel::WaitUntilSend()
{
    if (m_Category == KY_CATEGORY_NETWORK)
    {
        // A network device is flushed before the common wait, and a failed flush ends the call
        // without waiting.
        IZepHal* zep = dynamic_cast<IZepHal*>(m_pHal);
        const NURVO_RESULT result = zep != nullptr ? zep->TxFlush() : NURVO_E_NOT_SUPPORTED;
        if (result >= 4096)
            return result;
    }
    return OutpChannel::WaitUntilSend();
}

NURVO_RESULT NonIpOutpChannel::GetExtClkFreq(int& frequency)
{
    if (m_TsRateSel != VALUE_EXTTSRATE && m_TsRateSel != VALUE_EXTRATIO)
        return NURVO_E_INVALID_MODE;
    return m_pHal != nullptr ? m_pHal->TxExtClkFreqGet(frequency) : NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT NonIpOutpChannel::GetFifoLoad(int& load)
{
    return m_pHal != nullptr ? m_pHal->TxFifoLoadGet(load) : NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT NonIpOutpChannel::GetFifoSize(int& size)
{
    return m_pHal != nullptr ? m_pHal->TxFifoSizeGet(size) : NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT NonIpOutpChannel::GetFifoSizeMax(int& size)
{
    return m_pHal != nullptr ? m_pHal->TxFifoSizeMaxGet(size) : NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT NonIpOutpChannel::GetFifoSizeTyp(int& size)
{
    return GetFifoSizeMax(size);
}

NURVO_RESULT NonIpOutpChannel::GetFlags(int& status, int& latched)
{
    return m_pHal != nullptr ? m_pHal->TxFlagsGet(status, latched) : NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT NonIpOutpChannel::SetFifoSize(int size)
{
    return m_pHal != nullptr ? m_pHal->TxFifoSizeSet(size) : NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT NonIpOutpChannel::GetTxControl(int& control)
{
    // -1 means that the state is not known yet; only then is the hardware layer asked, and its
    // answer is cached.
    if (m_TxControl != -1)
    {
        control = m_TxControl;
        return NURVO_OK;
    }
    if (m_pHal == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    const NURVO_RESULT result = m_pHal->TxControlGet(m_TxControl);
    control = m_TxControl;
    return result;
}

NURVO_RESULT NonIpOutpChannel::SetTxControl(int control)
{
    if (m_pHal == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    const NURVO_RESULT result = m_pHal->TxControlSet(control);
    if (result < 4096)
        m_TxControl = control;
    return result;
}

NURVO_RESULT NonIpOutpChannel::SetTxPolarity(int polarity)
{
    if (polarity != 0 && !HasCap(m_PortCaps, CAP_ASIPOL))
        return NURVO_E_NOT_SUPPORTED;
    return m_pHal != nullptr ? m_pHal->TxPolaritySet(polarity) : NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT NonIpOutpChannel::LedControl(int state)
{
    if (!HasCap(m_PortCaps, CAP_INPUT) || !HasCap(m_PortCaps, CAP_OUTPUT))
        return NURVO_E_NOT_SUPPORTED;
    return m_pHal != nullptr ? m_pHal->TxLedControl(state) : NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT NonIpOutpChannel::SetLoopBackMode(int mode)
{
    return OutpChannel::SetLoopBackMode(mode);
}

NURVO_RESULT NonIpOutpChannel::Write(char* buffer, int numBytes)
{
    if (numBytes == 0)
        return NURVO_OK;
    return m_pHal != nullptr ? m_pHal->Write(buffer, numBytes, nullptr) : NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT NonIpOutpChannel::Reset(int mode)
{
    if (m_pHal == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    NURVO_RESULT result = m_pHal->TxReset(mode);
    // Goes through SetTxControl rather than m_pHal, so that the cached control value becomes idle
    // too. Flags are cleared last, so those raised by the reset go as well.
    if (result < 4096)
        result = SetTxControl(TxIdle);
    if (result < 4096)
        result = m_pHal->TxClearFlags(-1);
    return result;
}

NURVO_RESULT NonIpOutpChannel::GetTxMode(int& txMode, int& stuffMode)
{
    if (m_pHal == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    if (m_IoStd == VALUE_ASI || m_IoStd == VALUE_MOD || m_IoStd == VALUE_SPI)
        return m_pHal->TxModeTsGet(txMode, stuffMode);
    if (m_IoStd == VALUE_SDI || m_IoStd == VALUE_SPISDI)
        return m_pHal->TxModeSdiGet(txMode, stuffMode);
    return NURVO_E_INVALID_STREAMFMT;
}

//-----------------------------------------------------------------------------
// Rate NCO

uint32_t NonIpOutpChannel::RateToIncrement(int64_t rate, int packetSize)
{
    const uint64_t r = static_cast<uint64_t>(rate);
    uint64_t increment;
    // An increment of 2^32 would stand for a rate of 216000000 with 188-byte packets, so the
    // default branch computes rate * 2^23 / 421875: a rate of 421875 gives 8388608. The other
    // branches multiply this by 192/188 and 204/188 in reduced form. Each computes twice the
    // value, adds 1 and halves, which rounds to nearest. A rate of 216000000 reaches 2^32 and is
    // capped below.
    switch (packetSize)
    {
    case 192: increment = ((r * 3 * (1ull << 28)) / 19828125 + 1) / 2; break;
    case 204: increment = ((r * 17 * (1ull << 24)) / 6609375 + 1) / 2; break;
    default: increment = ((r << 24) / 421875 + 1) / 2; break;
    }
    // The register has 32 bits: the top rate is the largest increment, not 0.
    return increment > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(increment);
}

int NonIpOutpChannel::RateOfIncrement(uint32_t increment, int packetSize)
{
    const uint64_t i = increment;
    uint64_t rate;
    // Inverse of RateToIncrement with the same rounding: with 188-byte packets the capped
    // increment 0xFFFFFFFF reads back as 216000000. The products need 64 bits.
    switch (packetSize)
    {
    case 192: rate = ((i * 39656250) / (3 * (1ull << 27)) + 1) / 2; break;
    case 204: rate = ((i * 13218750) / (17 * (1ull << 23)) + 1) / 2; break;
    default: rate = ((i * 843750) / (1ull << 23) + 1) / 2; break;
    }
    return static_cast<int>(rate);
}

NURVO_RESULT NonIpOutpChannel::SetTsRateRatioInternal(unsigned int increment, unsigned int modulus)
{
    if (!m_HasPqNco || m_pHal == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    if (modulus != 0)
    {
        // Caps the ratio at 1, which also keeps the shifts below from pushing bits out of the
        // increment.
        if (increment > modulus)
            increment = modulus;
        // Both values move up together until the modulus has its top bit set, which keeps their
        // ratio: 1 and 1 become 0x80000000 each. A modulus of 0 must skip this, as the loop would
        // never end; SetTsRate passes 0 with a finished increment.
        while ((modulus & 0x80000000u) == 0)
        {
            modulus <<= 1;
            increment <<= 1;
        }
    }
    const NURVO_RESULT result = m_pHal->TxNcoPhaseModSet(modulus);
    if (result >= 4096)
        return result;
    return m_pHal->TxNcoPhaseIncrSet(increment);
}

NURVO_RESULT NonIpOutpChannel::GetTsRateRatioInternal(unsigned int& increment,
                                                      unsigned int& modulus)
{
    if (!m_HasPqNco || m_pHal == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    uint32_t value = 0;
    NURVO_RESULT result = m_pHal->TxNcoPhaseIncrGet(value);
    if (result >= 4096)
        return result;
    increment = value;
    result = m_pHal->TxNcoPhaseModGet(value);
    if (result < 4096)
        modulus = value;
    return result;
}

NURVO_RESULT NonIpOutpChannel::SetTsRateRatio(int numerator, int denominator)
{
    if (!m_HasPqNco)
        return NURVO_E_NOT_SUPPORTED;
    if (m_TsRateSel != VALUE_EXTRATIO)
        return NURVO_E_INVALID_TSRATESEL;
    if (denominator < 1 || numerator < 0 || static_cast<int64_t>(numerator) > 8ll * denominator)
        return NURVO_E_INVALID_ARG;
    uint64_t num = static_cast<uint64_t>(numerator);
    uint64_t den = static_cast<uint64_t>(denominator);
    // Scales the fraction for precision within 32 bits: 1/1 doubles 27 times to 2^27 each, and den
    // * 8 is then 2^30. A numerator of 0 still ends the doubling, since den grows past its limit.
    // Large inputs are halved only until den * 8 fits.
    if (den > 0x7FFFFFF || num > 0x3FFFFFFF)
    {
        while (den > 0xFFFFFFF)
        {
            num /= 2;
            den /= 2;
        }
    }
    else
    {
        do
        {
            num *= 2;
            den *= 2;
        } while (num <= 0x3FFFFFFF && den <= 0x7FFFFFF);
    }
    int txMode = 0;
    int stuffing = 0;
    const NURVO_RESULT result = GetTxMode(txMode, stuffing);
    if (result >= 4096)
        return result;
    const uint64_t packetSize = static_cast<uint64_t>(TxMode2PacketSize(txMode));
    // The ratio is scaled by packet size over 188, with 94 added to round: 1/1 with 188-byte
    // packets gives 2^27 over 2^30, one eighth of full scale. At 8/1 with 204 bytes the increment
    // exceeds the modulus, and SetTsRateRatioInternal cuts it.
    return SetTsRateRatioInternal(static_cast<unsigned int>((num * packetSize + 94) / 188),
                                  static_cast<unsigned int>(den * 8));
}

NURVO_RESULT NonIpOutpChannel::SetTsRate(int rate)
{
    if (m_TxMode != -1 && (m_TxMode & 0x10) == 0)
        return NURVO_E_INVALID_MODE;
    if (m_TsRateSel != VALUE_INTTSRATE)
        return NURVO_E_INVALID_TSRATESEL;
    if (m_pHal == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    // A network device paces the stream itself.
    if (m_Category == KY_CATEGORY_NETWORK)
    {
        IZepHal* zep = dynamic_cast<IZepHal*>(m_pHal);
        return zep != nullptr ? zep->TxTsBitrateSet(rate) : NURVO_E_NOT_SUPPORTED;
    }
    int txMode = 0;
    int stuffing = 0;
    const NURVO_RESULT result = GetTxMode(txMode, stuffing);
    if (result >= 4096)
        return result;
    const int packetSize = TxMode2PacketSize(txMode);
    // A negative rate is sorted out before the cast, which would make it huge. The product limit
    // lowers the top rate for longer packets: 216000000 at 188 bytes, 211500000 at 192.
    if (rate < 0 ||
        static_cast<uint64_t>(rate) * static_cast<uint64_t>(packetSize) > MaxRateTimesPacketSize)
        return NURVO_E_INVALID_TSRATESEL;
    const uint32_t increment = RateToIncrement(rate, packetSize);
    // With modulus 0 the increment is written unscaled, and a modulus left from a ratio is
    // overwritten.
    if (m_HasPqNco)
        return SetTsRateRatioInternal(increment, 0);
    return m_pHal->TxNcoPhaseIncrSet(increment);
}

NURVO_RESULT NonIpOutpChannel::GetTsRate(int& rate)
{
    if (m_TsRateSel != VALUE_INTTSRATE)
        return NURVO_E_INVALID_TSRATESEL;
    if (m_pHal == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    if (m_Category == KY_CATEGORY_NETWORK)
    {
        IZepHal* zep = dynamic_cast<IZepHal*>(m_pHal);
        return zep != nullptr ? zep->TxTsBitrateGet(rate) : NURVO_E_NOT_SUPPORTED;
    }
    int txMode = 0;
    int stuffing = 0;
    NURVO_RESULT result = GetTxMode(txMode, stuffing);
    if (result >= 4096)
        return result;
    uint32_t increment = 0;
    result = m_pHal->TxNcoPhaseIncrGet(increment);
    if (result >= 4096)
        return result;
    // The packet size of the current mode matters: increment 0x80000000 reads as 108000000 with
    // 188-byte packets but as 99529412 with 204-byte ones.
    rate = RateOfIncrement(increment, TxMode2PacketSize(txMode));
    return NURVO_OK;
}
