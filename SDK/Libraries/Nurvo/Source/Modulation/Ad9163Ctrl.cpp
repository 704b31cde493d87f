/*
 * Starts and controls an RF DAC with a JESD serial link through single-register SPI transfers,
 * plus an I/O block for the reset and the transmit enable. Init resets the chip, checks its
 * identity and then runs a fixed list of steps that ends with the output switched on. Register
 * helpers build bit changes, tables and multi-byte words from the two SPI primitives, and a failed
 * transfer ends the sequence it belongs to. Output frequencies become 48-bit tuning words by exact
 * 128-bit integer arithmetic. Bit changes are a read followed by a write with no lock here, so
 * calls from several threads must be kept apart.
 */
#include "Modulation/Ad9163Ctrl.h"

#include "Proxies/KyProxyBusBlocks.h"
#include "Proxies/KyProxyModelBlocks.h"
#include "Xp/XpUtil.h"

#include <algorithm>
#include <functional>

namespace {

// Order matters: 0x0D2 is written twice so that its bit 7 goes from 0 to 1, and 0x604, which
// InitSequence reads back, comes last.
const unsigned short BOOT_TBL[][2] = {
    {0x0D2, 0x52}, {0x0D2, 0xD2}, {0x606, 0x02}, {0x607, 0x00}, {0x604, 0x01},
};
const unsigned short INIT_TBL[][2] = {
    {0x058, 0x03}, {0x090, 0x1E}, {0x080, 0x00}, {0x040, 0x00}, {0x09E, 0x85}, {0x091, 0xE9},
};
// The first row clears 0x300, whose bit 0 is the link enable, so the link is off while it is being
// configured.
const unsigned short SERDES_COUNTERS_TBL[][2] = {
    {0x300, 0x00}, {0x480, 0x38}, {0x481, 0x38}, {0x482, 0x38}, {0x483, 0x38},
    {0x484, 0x38}, {0x485, 0x38}, {0x486, 0x38}, {0x487, 0x38},
};

// The tuning word is a fraction of the DAC clock in units of 1/2^48, so a valid word is below this
// value.
constexpr uint64_t Ftw48 = 1ull << 48;
// Polls are 1 ms apart, so a wait gives up after roughly 100 ms plus the transfer time.
constexpr int PollCount = 100;

// Euclid's algorithm. For 12 and 18 the pair becomes (18, 12), (12, 6), (6, 0) and the result is
// 6. If one argument is 0, the other is returned.
uint64_t Gcd(uint64_t a, uint64_t b)
{
    while (b != 0)
    {
        const uint64_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

} // namespace

//-----------------------------------------------------------------------------
// 128-bit arithmetic

void Mult128(uint64_t a, uint64_t b, uint64_t& hi, uint64_t& lo)
{
    // Long multiplication on 32-bit halves, since a 64-bit product would lose its upper part: a *
    // b = hh * 2^64 + (lh + hl) * 2^32 + ll.
    const uint64_t aLo = a & 0xFFFFFFFFull, aHi = a >> 32;
    const uint64_t bLo = b & 0xFFFFFFFFull, bHi = b >> 32;
    const uint64_t ll = aLo * bLo;
    const uint64_t lh = aLo * bHi;
    const uint64_t hl = aHi * bLo;
    const uint64_t hh = aHi * bHi;
    // Three terms below 2^32 cannot overflow 64 bits, and what exceeds 32 bits is the carry into
    // hi. With a and b both 2^64 - 1, middle is 2^32, so lo becomes 1 and hi 2^64 - 2.
    const uint64_t middle = (ll >> 32) + (lh & 0xFFFFFFFFull) + (hl & 0xFFFFFFFFull);
    lo = (middle << 32) | (ll & 0xFFFFFFFFull);
    hi = hh + (lh >> 32) + (hl >> 32) + (middle >> 32);
}

void Rshift128(uint64_t& hi, uint64_t& lo)
{
    // lo goes first because it needs bit 0 of hi before hi is shifted: hi 1, lo 0 becomes hi 0, lo
    // 2^63.
    lo = (lo >> 1) | (hi << 63);
    hi >>= 1;
}

void Div128(uint64_t aHi, uint64_t aLo, uint64_t bHi, uint64_t bLo, uint64_t* qHi, uint64_t* qLo, uint64_t* rem)
{
    // Division by zero leaves the outputs as they were, so callers must preset them or rule out a
    // zero divisor.
    if (bHi == 0 && bLo == 0)
        return;
    uint64_t quotientHi = 0, quotientLo = 0;
    uint64_t remHi = 0, remLo = 0;
    // Binary long division, from the top bit down. For 7 / 2 the last three rounds bring the
    // remainder to 1, 3 and 3; the divisor fits in the last two, which gives quotient 3 and
    // remainder 1.
    for (int bit = 127; bit >= 0; --bit)
    {
        // remainder = remainder << 1 | bit of a
        remHi = (remHi << 1) | (remLo >> 63);
        remLo = (remLo << 1) | ((bit >= 64 ? aHi >> (bit - 64) : aLo >> bit) & 1);
        if (remHi > bHi || (remHi == bHi && remLo >= bLo))
        {
            // The borrow must be taken before remLo changes, as it compares the old value.
            const uint64_t borrow = remLo < bLo ? 1 : 0;
            remLo -= bLo;
            remHi -= bHi + borrow;
            if (bit >= 64)
                quotientHi |= 1ull << (bit - 64);
            else
                quotientLo |= 1ull << bit;
        }
    }
    if (qHi != nullptr)
        *qHi = quotientHi;
    if (qLo != nullptr)
        *qLo = quotientLo;
    // Only the low 64 bits are handed out, which is the whole remainder whenever bHi is 0, as it
    // is for the NCO calculations.
    if (rem != nullptr)
        *rem = remLo;
}

NURVO_RESULT NcoCalcFreqIntMain(uint64_t ftw, uint64_t& hz)
{
    uint64_t hi = 0, lo = 0;
    Mult128(ftw, Ad9163Ctrl::DacClockHz, hi, lo);
    uint64_t qLo = 0;
    // Computes ftw * clock / 2^48 and drops the fraction, so a word that was itself rounded down
    // can read back 1 Hz low. GetNco adds the fractional part to avoid that.
    Div128(hi, lo, 0, Ftw48, nullptr, &qLo, nullptr);
    hz = qLo;
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// Register access

NURVO_RESULT Ad9163Ctrl::SpiRegWrite(unsigned short address, unsigned char value)
{
    if (m_pSpi == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    // The address goes out high byte first with its top bit clear, which marks a write; SpiRegRead
    // sets that bit. Register 0x281 is sent as 0x02 0x81 here and as 0x82 0x81 for a read.
    const unsigned char bytes[3] = {static_cast<unsigned char>((address >> 8) & 0x7F),
                                    static_cast<unsigned char>(address & 0xFF), value};
    return m_pSpi->Write(3, bytes);
}

NURVO_RESULT Ad9163Ctrl::SpiRegRead(unsigned short address, unsigned char& value)
{
    if (m_pSpi == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    const unsigned char bytes[2] = {static_cast<unsigned char>(((address >> 8) & 0x7F) | 0x80),
                                    static_cast<unsigned char>(address & 0xFF)};
    unsigned char byte = 0;
    int read = 0;
    const NURVO_RESULT result = m_pSpi->WriteRead(2, bytes, 1, &byte, read);
    if (result != NURVO_OK)
        return result;
    // A transfer can succeed without delivering the byte; value is then left alone.
    if (read != 1)
        return NURVO_E_DEVICE;
    value = byte;
    return NURVO_OK;
}

NURVO_RESULT Ad9163Ctrl::Update(unsigned short address, unsigned char keep, unsigned char bits)
{
    unsigned char value = 0;
    const NURVO_RESULT result = SpiRegRead(address, value);
    if (result != NURVO_OK)
        return result;
    // Bits in keep survive and bits are then added: 0xA3 with keep 0xE0 and bits 0x05 becomes
    // 0xA5. With keep 0xFF nothing is cleared.
    return SpiRegWrite(address, static_cast<unsigned char>((value & keep) | bits));
}

NURVO_RESULT Ad9163Ctrl::SetBit(unsigned short address, int bit, bool on)
{
    // bit must be 0 to 7. Bit 3 gives mask 0x08 and keep 0xF7.
    const unsigned char mask = static_cast<unsigned char>(1u << bit);
    return Update(address, static_cast<unsigned char>(~mask), on ? mask : 0);
}

NURVO_RESULT Ad9163Ctrl::WriteTable(const unsigned short (*table)[2], size_t count)
{
    // Stops at the first failure; rows before it stay written.
    for (size_t i = 0; i < count; ++i)
    {
        const NURVO_RESULT result = SpiRegWrite(table[i][0], static_cast<unsigned char>(table[i][1]));
        if (result != NURVO_OK)
            return result;
    }
    return NURVO_OK;
}

NURVO_RESULT Ad9163Ctrl::WriteBytes(unsigned short first, unsigned long long value, int count)
{
    // The lowest byte goes to the lowest address: 0x010203 with count 3 puts 0x03 at first and
    // 0x01 at first + 2. Higher bits of value are dropped.
    for (int i = 0; i < count; ++i)
    {
        const NURVO_RESULT result =
            SpiRegWrite(static_cast<unsigned short>(first + i), static_cast<unsigned char>(value >> (8 * i)));
        if (result != NURVO_OK)
            return result;
    }
    return NURVO_OK;
}

NURVO_RESULT Ad9163Ctrl::ReadBytes(unsigned short first, unsigned long long& value, int count)
{
    unsigned long long word = 0;
    // Runs from the highest address down, so each shift makes room for the next lower byte. The
    // caller's value changes only when all reads succeeded.
    for (int i = count - 1; i >= 0; --i)
    {
        unsigned char byte = 0;
        const NURVO_RESULT result = SpiRegRead(static_cast<unsigned short>(first + i), byte);
        if (result != NURVO_OK)
            return result;
        word = (word << 8) | byte;
    }
    value = word;
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// Start-up

NURVO_RESULT Ad9163Ctrl::InitSequence()
{
    NURVO_RESULT result = WriteTable(BOOT_TBL, sizeof(BOOT_TBL) / sizeof(BOOT_TBL[0]));
    if (result != NURVO_OK)
        return result;
    XpUtil::Sleep(1);
    unsigned char boot = 0;
    if ((result = SpiRegRead(0x604, boot)) != NURVO_OK)
        return result;
    // Bit 1 of 0x604 must be set after the boot writes; without it INIT_TBL is not sent.
    if ((boot & 0x02) == 0)
        return NURVO_E_NOT_INITIALIZED;
    return WriteTable(INIT_TBL, sizeof(INIT_TBL) / sizeof(INIT_TBL[0]));
}

// False stands for a failed read as well as for no lock in time, and Init reports both as
// NURVO_E_DEVICE.
bool Ad9163Ctrl::WaitDacDllLocked()
{
    for (int i = 0; i < PollCount; ++i)
    {
        unsigned char value = 0;
        if (SpiRegRead(0x092, value) != NURVO_OK)
            return false;
        if ((value & 0x01) != 0)
            return true;
        XpUtil::Sleep(1);
    }
    return false;
}

NURVO_RESULT Ad9163Ctrl::Init(KyProxyIO_Kestrel* io, KyProxySPIM* spi, unsigned char linkDelay0,
                              unsigned char linkDelay1)
{
    m_pIo = io;
    m_pSpi = spi;
    if (io == nullptr || spi == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    NURVO_RESULT result = io->DacReset();
    if (result != NURVO_OK)
        return result;
    XpUtil::Sleep(100);
    if ((result = SpiRegWrite(0x000, 0x00)) != NURVO_OK || (result = InitSequence()) != NURVO_OK)
        return result;
    unsigned char idHigh = 0, idLow = 0;
    if ((result = SpiRegRead(0x005, idHigh)) != NURVO_OK || (result = SpiRegRead(0x004, idLow)) != NURVO_OK)
        return result;
    // The identity is checked before the longer set-up, so a wrong or absent chip ends here.
    if ((idHigh << 8 | idLow) != ProductId)
        return NURVO_E_DEVICE;
    if ((result = SpiRegWrite(0x000, 0x81)) != NURVO_OK)
        return result;
    XpUtil::Sleep(1);
    // The boot sequence runs again after the 0x81 write to register 0x000, and its own check must
    // pass a second time.
    if ((result = InitSequence()) != NURVO_OK)
        return result;
    if (!WaitDacDllLocked())
        return NURVO_E_DEVICE;
    // JesdConfigDataPath uses only m_L of these values.
    const jesd_param_t link = {1, 4, 2, 1, 0, 32, 16, 16, {0, 0, 0, 0, 0, 0}};
    // The order is part of the set-up. The link settings lie between soft reset mode on and off,
    // the SERDES PLL must lock before the link is enabled, and EnableTransmit, which needs
    // SetTransmitPinMode first, comes last so that the output starts only after all else
    // succeeded. The lambdas capture locals by reference and must not outlive this call.
    const std::function<NURVO_RESULT()> steps[] = {
        [&]() { return SpiRegWrite(0x152, 0x00); },
        [&]() { return JesdConfigDataPath(link); },
        [&]() { return JesdEnableDataBlock(); },
        [&]() { return JesdEnableSoftResetMode(true); },
        [&]() { return JesdSetSubClass1(); },
        [&]() { return JesdSetVersionB(); },
        [&]() { return JesdEnableScrambler(false); },
        [&]() { return JesdEnableSoftResetMode(false); },
        [&]() { return PowerDownUnusedLanes(0xFE); },
        [&]() { return CalibSerdesPhyTermination(); },
        [&]() { return OverrideSerdesPLLDefaults(); },
        [&]() { return ResetCDR(); },
        [&]() { return SetSyncDuration(2, 2); },
        [&]() { return SetLinkDelay(linkDelay0, linkDelay1); },
        [&]() { return EnableSerdesPll(); },
        [&]() { return WaitPllLock(); },
        [&]() { return SetSysRefMode(SYSREF_MODE_2, 0); },
        [&]() { return JesdEnableLink(true); },
        [&]() { return SetTransmitPinMode(); },
        [&]() { return EnableBw90Filter(true); },
        [&]() { return EnableFir85(true); },
        [&]() { return EnableInverseSync(false); },
        [&]() { return ClkAdjustPhase(false, 23); },
        [&]() { return SetNco(474000000); },
        [&]() { return SetFullScaleCurrent(40); },
        [&]() { return EnableTransmit(true); },
    };
    for (const auto& step : steps)
        if ((result = step()) != NURVO_OK)
            return result;
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// JESD link

NURVO_RESULT Ad9163Ctrl::JesdConfigDataPath(const jesd_param_t& parameters)
{
    NURVO_RESULT result =
        WriteTable(SERDES_COUNTERS_TBL, sizeof(SERDES_COUNTERS_TBL) / sizeof(SERDES_COUNTERS_TBL[0]));
    // m_L goes into the upper half of the byte: m_L = 1 gives 0x18.
    if (result != NURVO_OK ||
        (result = SpiRegWrite(0x110, static_cast<unsigned char>(parameters.m_L * 16 + 8))) != NURVO_OK ||
        (result = Update(0x230, 0xF9, 0x20)) != NURVO_OK)
        return result;
    unsigned char value = 0;
    // Both writes derive from one read: the first clears bits 0 and 1, the second also clears bit
    // 2. A value of 0xFF is followed by 0xFC, then 0xF8.
    if ((result = SpiRegRead(0x289, value)) != NURVO_OK ||
        (result = SpiRegWrite(0x289, static_cast<unsigned char>(value & 0xFC))) != NURVO_OK ||
        (result = SpiRegWrite(0x289, static_cast<unsigned char>(value & 0xF8))) != NURVO_OK)
        return result;
    return Update(0x084, 0xCF, 0x00);
}

NURVO_RESULT Ad9163Ctrl::JesdEnableDataBlock()
{
    return SpiRegWrite(0x200, 0x00);
}

NURVO_RESULT Ad9163Ctrl::JesdEnableSoftResetMode(bool on)
{
    return SetBit(0x475, 3, on);
}

NURVO_RESULT Ad9163Ctrl::JesdSetSubClass1()
{
    return Update(0x458, 0x1F, 0x20);
}

NURVO_RESULT Ad9163Ctrl::JesdSetVersionB()
{
    return Update(0x459, 0x1F, 0x20);
}

NURVO_RESULT Ad9163Ctrl::JesdEnableScrambler(bool on)
{
    return SetBit(0x453, 7, on);
}

NURVO_RESULT Ad9163Ctrl::JesdEnableLink(bool on)
{
    return SetBit(0x300, 0, on);
}

NURVO_RESULT Ad9163Ctrl::JesdGetLinkStatus(ad916x_jesd_link_stat_t& status)
{
    // Collected in a local so that the caller never gets a mix of old and new bytes when a read
    // fails.
    ad916x_jesd_link_stat_t read = {};
    for (int i = 0; i < 4; ++i)
    {
        const NURVO_RESULT result = SpiRegRead(static_cast<unsigned short>(0x470 + i), read.m_Status[i]);
        if (result != NURVO_OK)
            return result;
    }
    status = read;
    return NURVO_OK;
}

NURVO_RESULT Ad9163Ctrl::PowerDownUnusedLanes(unsigned char mask)
{
    // Overwrites the whole register without a read; Init's 0xFE leaves only bit 0 clear.
    return SpiRegWrite(0x201, mask);
}

NURVO_RESULT Ad9163Ctrl::CalibSerdesPhyTermination()
{
    const NURVO_RESULT result = SetBit(0x2A7, 0, true);
    return result != NURVO_OK ? result : SetBit(0x2AE, 0, true);
}

NURVO_RESULT Ad9163Ctrl::OverrideSerdesPLLDefaults()
{
    return SpiRegWrite(0x29E, 0x1F);
}

NURVO_RESULT Ad9163Ctrl::ResetCDR()
{
    // The reset is a pulse: bit 0 goes low, then high. If the second step fails, the bit stays
    // low.
    const NURVO_RESULT result = SetBit(0x206, 0, false);
    return result != NURVO_OK ? result : SetBit(0x206, 0, true);
}

NURVO_RESULT Ad9163Ctrl::SetSyncDuration(unsigned char a, unsigned char b)
{
    // a takes the upper four bits and b the lower: 2 and 2 give 0x22. b must stay below 16 or it
    // runs into a.
    return SpiRegWrite(0x312, static_cast<unsigned char>(a * 16 + b));
}

NURVO_RESULT Ad9163Ctrl::SetLinkDelay(unsigned char delay0, unsigned char delay1)
{
    // Delays are cut to five bits without an error, so 33 is written as 1. SetLmfcDelay refuses
    // such values instead.
    const NURVO_RESULT result = Update(0x304, 0xE0, static_cast<unsigned char>(delay0 & 0x1F));
    return result != NURVO_OK ? result : Update(0x306, 0xE0, static_cast<unsigned char>(delay1 & 0x1F));
}

NURVO_RESULT Ad9163Ctrl::SetLmfcDelay(unsigned char delay0, unsigned char delay1)
{
    if (delay0 >= 32 || delay1 >= 32)
        return NURVO_E_INVALID_ARG;
    return SetLinkDelay(delay0, delay1);
}

NURVO_RESULT Ad9163Ctrl::EnableSerdesPll()
{
    return Update(0x280, 0xFF, 0x03);
}

NURVO_RESULT Ad9163Ctrl::GetPllLock(bool& locked)
{
    unsigned char value = 0;
    const NURVO_RESULT result = SpiRegRead(0x281, value);
    if (result == NURVO_OK)
        locked = (value & 0x01) != 0;
    return result;
}

NURVO_RESULT Ad9163Ctrl::WaitPllLock()
{
    for (int i = 0; i < PollCount; ++i)
    {
        bool locked = false;
        const NURVO_RESULT result = GetPllLock(locked);
        // A failed read ends the wait at once with its own error, so NURVO_E_TIMEOUT means that
        // the reads worked but no lock was seen.
        if (result != NURVO_OK)
            return result;
        if (locked)
            return NURVO_OK;
        XpUtil::Sleep(1);
    }
    return NURVO_E_TIMEOUT;
}

//-----------------------------------------------------------------------------
// SYSREF

NURVO_RESULT Ad9163Ctrl::SetSysRefMode(ad916x_jesd_sysref_mode_t mode, unsigned char count)
{
    // A count above 28 is written as 28, not refused.
    NURVO_RESULT result = Update(0x039, 0xFF, std::min<unsigned char>(count, 28));
    if (result != NURVO_OK)
        return result;
    unsigned char bits = 0;
    switch (mode)
    {
    case SYSREF_MODE_1: bits = 2; break;
    case SYSREF_MODE_2: bits = 1; break;
    case SYSREF_MODE_3: bits = 0; break;
    default:
    {
        // For an unknown mode the read lets a bus error take precedence over NURVO_E_DEVICE.
        // Register 0x039 has been written by then.
        unsigned char value = 0;
        result = SpiRegRead(0x03A, value);
        return result != NURVO_OK ? result : NURVO_E_DEVICE;
    }
    }
    return Update(0x03A, 0xFF, bits);
}

NURVO_RESULT Ad9163Ctrl::JesdGetSysRefStatus(unsigned char& count, unsigned short& phaseA, unsigned short& phaseB)
{
    // The measurement switches the SYSREF mode, so it is not a passive read. An error before the
    // last line returns without the call for mode 2, the mode Init uses.
    NURVO_RESULT result = SetSysRefMode(SYSREF_MODE_3, 4);
    if (result != NURVO_OK || (result = SpiRegWrite(0x036, 0x00)) != NURVO_OK ||
        (result = SpiRegWrite(0x034, 0x00)) != NURVO_OK)
        return result;
    unsigned char r34 = 0, r35 = 0, r36 = 0, r37 = 0, r38 = 0;
    if ((result = SpiRegRead(0x036, r36)) != NURVO_OK || (result = SpiRegRead(0x035, r35)) != NURVO_OK ||
        (result = SpiRegRead(0x034, r34)) != NURVO_OK || (result = SpiRegRead(0x038, r38)) != NURVO_OK ||
        (result = SpiRegRead(0x037, r37)) != NURVO_OK)
        return result;
    count = r36;
    // Each phase has 12 bits, four of them from the upper register: 0x03 and 0x21 give 0x321. The
    // outputs are set even if the mode change that follows fails.
    phaseB = static_cast<unsigned short>((r35 & 0x0F) * 256 + r34);
    phaseA = static_cast<unsigned short>((r38 & 0x0F) * 256 + r37);
    return SetSysRefMode(SYSREF_MODE_2, 0);
}

NURVO_RESULT Ad9163Ctrl::GetSysrefPhaseDelay(int& ps)
{
    unsigned char count = 0;
    unsigned short phaseA = 0, phaseB = 0;
    const NURVO_RESULT result = JesdGetSysRefStatus(count, phaseA, phaseB);
    if (result != NURVO_OK)
        return result;
    int bits = 0;
    // The delay is the number of set bits, not the value of the word: 0x00F counts as 4 DAC clock
    // periods.
    for (int b = 0; b < 12; ++b)
        bits += (phaseA >> b) & 1;
    // Multiplying before dividing means that rounding happens once and not per period. The product
    // is at most 12 * 10^12, well within 64 bits.
    ps = static_cast<int>(KyFraction(bits * 1000000000000LL, static_cast<long long>(DacClockHz)).Round());
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// Output

NURVO_RESULT Ad9163Ctrl::SetTransmitPinMode()
{
    return Update(0x03F, 0xF0, 0x02);
}

NURVO_RESULT Ad9163Ctrl::EnableTransmit(bool on)
{
    unsigned char value = 0;
    const NURVO_RESULT result = SpiRegRead(0x03F, value);
    if (result != NURVO_OK)
        return result;
    // SetTransmitPinMode must have set bit 1 first; without it even switching off is refused. The
    // switching itself goes through the I/O block, not SPI.
    if ((value & 0x02) == 0)
        return NURVO_E_INTERNAL;
    return m_pIo->SetDacTxEnable(on);
}

NURVO_RESULT Ad9163Ctrl::EnableBw90Filter(bool on)
{
    return SetBit(0x111, 4, on);
}

NURVO_RESULT Ad9163Ctrl::EnableFir85(bool on)
{
    return SetBit(0x111, 0, on);
}

NURVO_RESULT Ad9163Ctrl::EnableInverseSync(bool on)
{
    return SetBit(0x111, 7, on);
}

NURVO_RESULT Ad9163Ctrl::ClkAdjustPhase(bool on, unsigned char phase)
{
    if (phase > 31)
        return NURVO_E_INTERNAL;
    // phase fills bits 0 to 4 and on is bit 5; bits 6 and 7 are kept. Phase 23 is 0x17 when off
    // and 0x37 when on.
    return Update(0x07F, 0xC0, static_cast<unsigned char>((on ? 0x20 : 0x00) | phase));
}

NURVO_RESULT Ad9163Ctrl::SetFullScaleCurrent(unsigned char milliamperes)
{
    if (milliamperes < 8 || milliamperes > 40)
        return NURVO_E_INVALID_ARG;
    // Maps 8 to 40 onto 0 to 1023, rounding down. 20 gives 12 * 1023 / 32 = 383, stored as 3 in
    // the low two bits of 0x041 and 95 in 0x042.
    const int code = (milliamperes - 8) * 1023 / 32;
    const NURVO_RESULT result = Update(0x041, 0xFC, static_cast<unsigned char>(code & 0x03));
    return result != NURVO_OK ? result : SpiRegWrite(0x042, static_cast<unsigned char>(code >> 2));
}

//-----------------------------------------------------------------------------
// NCO

NURVO_RESULT Ad9163Ctrl::SetNcoFtw(unsigned long long ftw, unsigned long long delta, unsigned long long modulus)
{
    unsigned char control = 0;
    NURVO_RESULT result = SpiRegRead(0x113, control);
    if (result != NURVO_OK)
        return result;
    // Bit 0 is held low while the words are written one byte at a time and raised only when they
    // are complete.
    control = static_cast<unsigned char>(control & ~0x01);
    if ((result = SpiRegWrite(0x113, control)) != NURVO_OK || (result = WriteBytes(0x114, ftw, 6)) != NURVO_OK)
        return result;
    // With modulus 0 the delta and modulus registers keep their old contents. SetNco clears bit 2
    // of 0x111 for that case, and GetNco then ignores them.
    if (modulus != 0 &&
        ((result = WriteBytes(0x12A, delta, 6)) != NURVO_OK || (result = WriteBytes(0x124, modulus, 6)) != NURVO_OK))
        return result;
    if ((result = SpiRegWrite(0x113, static_cast<unsigned char>(control | 0x01))) != NURVO_OK ||
        (result = SpiRegRead(0x113, control)) != NURVO_OK)
        return result;
    // Bit 1 is read once, without polling, and must be set for the new word to count as accepted.
    return (control & 0x02) != 0 ? NURVO_OK : NURVO_E_INTERNAL;
}

NURVO_RESULT Ad9163Ctrl::GetNcoFtw(unsigned long long* ftw, unsigned long long* delta, unsigned long long* modulus)
{
    unsigned long long word = 0;
    NURVO_RESULT result = ReadBytes(0x114, word, 6);
    if (result != NURVO_OK)
        return result;
    // A null pointer skips that value and its six reads. Outputs are filled in turn, so ftw may
    // already be set when a later read fails.
    if (ftw != nullptr)
        *ftw = word;
    if (delta != nullptr)
    {
        if ((result = ReadBytes(0x12A, word, 6)) != NURVO_OK)
            return result;
        *delta = word;
    }
    if (modulus != nullptr)
    {
        if ((result = ReadBytes(0x124, word, 6)) != NURVO_OK)
            return result;
        *modulus = word;
    }
    return NURVO_OK;
}

NURVO_RESULT Ad9163Ctrl::SetNco(long long hz)
{
    const uint64_t frequency = static_cast<uint64_t>(hz);
    uint64_t doubled = frequency;
    // Doubling reaches the clock exactly only when clock / frequency is a power of two. The word
    // is then exact without a fraction: a quarter of the clock gives 2^48 / 4 = 2^46.
    while (doubled != 0 && doubled < DacClockHz)
        doubled *= 2;
    NURVO_RESULT result = NURVO_OK;
    if (frequency != 0 && doubled == DacClockHz)
    {
        if ((result = Update(0x111, static_cast<unsigned char>(~0x04), 0x40)) != NURVO_OK)
            return result;
        return SetNcoFtw(Ftw48 / (DacClockHz / frequency), 0, 0);
    }
    uint64_t hi = 0, lo = 0;
    Mult128(frequency, Ftw48, hi, lo);
    uint64_t qHi = 0, qLo = 0, rem = 0;
    Div128(hi, lo, 0, DacClockHz, &qHi, &qLo, &rem);
    // Catches frequencies above the clock, and negative ones, which became huge in the unsigned
    // cast.
    if (qHi != 0 || qLo > Ftw48 - 1)
        return NURVO_E_INTERNAL;
    // The remainder is kept as the fraction delta / modulus, equal to rem / clock in lowest terms.
    // A remainder of 0, as for 0 Hz, gives 0 / 1.
    const uint64_t g = rem == 0 ? DacClockHz : Gcd(rem, DacClockHz);
    if ((result = Update(0x111, 0xFF, 0x44)) != NURVO_OK)
        return result;
    return SetNcoFtw(qLo, rem / g, DacClockHz / g);
}

NURVO_RESULT Ad9163Ctrl::GetNco(long long& hz)
{
    unsigned char control = 0;
    NURVO_RESULT result = SpiRegRead(0x111, control);
    if (result != NURVO_OK)
        return result;
    unsigned long long ftw = 0, delta = 0, modulus = 0;
    // Bit 2 of 0x111 is what SetNco sets when delta and modulus apply.
    const bool fractional = (control & 0x04) != 0;
    result = fractional ? GetNcoFtw(&ftw, &delta, &modulus) : GetNcoFtw(&ftw, nullptr, nullptr);
    if (result != NURVO_OK)
        return result;
    uint64_t frequency = 0;
    if (fractional && delta != 0 && modulus != 0)
    {
        // Reverses SetNco: delta * clock / modulus restores the remainder, and adding it to ftw *
        // clock before the division by 2^48 gives back the exact frequency in whole Hz.
        uint64_t hi = 0, lo = 0;
        Mult128(delta, DacClockHz, hi, lo);
        uint64_t part = 0;
        Div128(hi, lo, 0, modulus, nullptr, &part, nullptr);
        Mult128(ftw, DacClockHz, hi, lo);
        const uint64_t sum = lo + part;
        // An unsigned sum smaller than one of its terms has wrapped, so 1 is carried into hi.
        hi += sum < lo ? 1 : 0;
        Div128(hi, sum, 0, Ftw48, nullptr, &frequency, nullptr);
    }
    else
        NcoCalcFreqIntMain(ftw, frequency);
    hz = static_cast<long long>(frequency);
    return NURVO_OK;
}
