// The PCIe card layer: the register operations of the modulator, RF, DDS,
// ADC, I/Q-demodulator, sample-rate-converter and RF-power-meter blocks.
//
// M, F, T and P below are the modulator, RF, transmit and SPI blocks; A, Q, S
// and R the offsets of the ADC, I/Q-demodulator, sample-rate-converter and
// RF-power-meter blocks in the general register window. A masked write keeps
// the other bits of its register and drops the bits of a value that do not
// fit its field.
#include "Hal/OrbHal.h"

#include "Hal/RegBlock.h"
#include "Hal/IModControl.h"
#include "Xp/XpUtil.h"

// The one type number for which ModPowerEnable touches its register; on other models that call
// does nothing and reports success.
const int OrbHal::m_ModPowerModel = 2111;

namespace {


// Waits on control bits: 1 ms between looks, at most this many looks.
constexpr int ControlWaitPolls = 500;

// Modulator block.
constexpr uint32_t ModNoiseTypeReg = 0x24;
// Shared by two settings: the multiplier in bits 3:0 and the flag of ModUserLevelLikePlover in bit
// 24, so both setters go through masked writes.
constexpr uint32_t ModMultiplierReg = 0x28;
constexpr uint32_t ModNoiseLevelReg = 0x2C;
// The I/Q map and the filter each work through a control and data register pair. The control word
// carries the entry or set number from bit 4 upward and a command in the low four bits; bit 0
// reads back as 1 once the block can go on.
constexpr uint32_t ModIqMapCtrlReg = 0x44;
constexpr uint32_t ModIqMapDataReg = 0x48;
constexpr uint32_t ModFilterCtrlReg = 0x4C;
constexpr uint32_t ModFilterDataReg = 0x50;
// Also takes the command word of ModDdsPhaseIncrSet and ModDdsPhaseIncrGet, with ModNcoLowReg as
// their data register.
constexpr uint32_t ModTestToneReg = 0x54;
constexpr uint32_t ModNcoLowReg = 0x58;
constexpr uint32_t ModNcoHighReg = 0x5C;
constexpr uint32_t ModSrcCtrRegs[4] = {0x68, 0x6C, 0x70, 0x74};

// RF block.
constexpr uint32_t RfPllReg = 0x38;
// Holds the attenuator fields of both the triple and the dual layout, and the PLL lock bits from
// bit 28 upward.
constexpr uint32_t RfAttnReg = 0x3C;
constexpr uint32_t RfCtrlReg = 0x40;
constexpr uint32_t RfNlcRegs[2] = {0x6C, 0x70};

// Transmit block: DDS ready.
constexpr uint32_t TxDdsReadyReg = 0x54;

// SPI block.
constexpr uint32_t SpiCtrlReg = 0x00;
constexpr uint32_t SpiStatusReg = 0x04;
constexpr uint32_t SpiDataReg = 0x08;

// Offsets inside the ADC, I/Q-demodulator, converter and power-meter blocks.
constexpr uint32_t AdcCtrlReg = 0x00;
constexpr uint32_t AdcStepsReg = 0x0C;
constexpr uint32_t AdcSpiAddrReg = 0x30;
constexpr uint32_t AdcSpiDataReg = 0x34;
constexpr uint32_t AdcLockReg = 0x40;
constexpr uint32_t IqdLpfCtrlReg = 0x10;
constexpr uint32_t IqdLpfDataReg = 0x14;
constexpr uint32_t IqdScaleReg = 0x08;
constexpr uint32_t RpmCtrlReg = 0x00;
constexpr uint32_t RpmValueReg = 0x04;

// Counted from the start of the register window itself, not from one of the blocks.
constexpr uint32_t ModPowerReg = 0x30;
constexpr uint32_t RxAdcRateReg = 0x04;

// Turns the low bits of a register word into a signed number and ignores whatever stands above
// them. The width must be 1 to 31.
int32_t SignExtend(uint32_t word, unsigned bits)
{
    // Flipping the sign bit and then subtracting its weight extends the sign without a branch.
    // With 16 bits, 0xFFFE becomes 0x7FFE, and less 0x8000 that is -2; 0x0005 becomes 0x8005 and
    // comes back as 5.
    const uint32_t sign = 1u << (bits - 1);
    const uint32_t value = word & ((sign << 1) - 1);
    return static_cast<int32_t>(value ^ sign) - static_cast<int32_t>(sign);
}

} // namespace

//-----------------------------------------------------------------------------
// Helpers

OrbHal::Block OrbHal::GeneralBlock(int offset) const
{
    // A negative offset gives a null block, as does a null window, so no pointer is ever formed
    // below the start of the window.
    return offset >= 0 && m_pWindow != nullptr ? m_pWindow + offset : nullptr;
}

// Reads one field and shifts it down to bit 0. The caller's value is left as it was when the read
// fails.
NURVO_RESULT OrbHal::FieldRead(Block block, uint32_t offset, uint32_t mask, uint32_t& value) const
{
    // The shift is the number of zero bits below the mask, so a mask of 0x00FF0000 gives 16. The
    // mask must not be zero, because __builtin_ctz has no defined result for it.
    uint32_t word = 0;
    const NURVO_RESULT result = BlockRead(block, offset, word);
    if (!NurvoFailed(result))
        value = RegFieldGet(word, mask, static_cast<uint32_t>(__builtin_ctz(mask)));
    return result;
}

// Read, change, write back: this is what lets several settings share a register. A full mask such
// as ~0u still reads first, so a failed read means that nothing is written.
NURVO_RESULT OrbHal::FieldWrite(Block block, uint32_t offset, uint32_t mask, uint32_t value) const
{
    uint32_t word = 0;
    const NURVO_RESULT result = BlockRead(block, offset, word);
    if (NurvoFailed(result))
        return result;
    return BlockWrite(block, offset,
                      RegFieldSet(word, mask, static_cast<uint32_t>(__builtin_ctz(mask)), value));
}

// Polls until the masked bits reach the wanted state. With a mask of several bits, set means at
// least one of them is 1, and clear means that all are 0. A failed read ends the wait at once with
// its own error.
NURVO_RESULT OrbHal::WaitBits(Block block, uint32_t offset, uint32_t mask, bool set) const
{
    // The first look comes before any sleep, so a bit already in place costs no delay. The timeout
    // is tested after the look and before the sleep: 500 sleeps of 1 ms fit in, with one last look
    // after the final one.
    for (int poll = 0;; ++poll)
    {
        uint32_t word = 0;
        const NURVO_RESULT result = BlockRead(block, offset, word);
        if (NurvoFailed(result))
            return result;
        if (((word & mask) != 0) == set)
            return NURVO_OK;
        if (poll == ControlWaitPolls)
            return NURVO_E_TIMEOUT;
        XpUtil::Sleep(1);
    }
}

//-----------------------------------------------------------------------------
// Demodulator ADC, I/Q demodulator, sample-rate converter, RF power meter

#define ORB_HAL_FIELD_SET(Name, Type, BlockExpr, Offset, Mask)                                    \
    NURVO_RESULT OrbHal::Name(Type value)                                                          \
    {                                                                                              \
        return FieldWrite(BlockExpr, Offset, Mask, static_cast<uint32_t>(value));                  \
    }
// The getter goes through a local field so that the caller's value changes only on success. The
// field arrives as an unsigned number, without sign extension.
#define ORB_HAL_FIELD_GET(Name, BlockExpr, Offset, Mask)                                          \
    NURVO_RESULT OrbHal::Name(int& value)                                                          \
    {                                                                                              \
        uint32_t field = 0;                                                                        \
        const NURVO_RESULT result = FieldRead(BlockExpr, Offset, Mask, field);                     \
        if (!NurvoFailed(result))                                                                  \
            value = static_cast<int>(field);                                                       \
        return result;                                                                             \
    }

// Each line below expands to one complete method. The block is worked out from its offset on every
// call, not stored. The enable and mode bits 0, 4, 8 and 12 share AdcCtrlReg, and the two step
// counts share AdcStepsReg, so their masks must not overlap; a mask of ~0u means that the value
// fills the whole register.
ORB_HAL_FIELD_SET(DemodAdcCaptEnableSet, bool, GeneralBlock(m_AdcRegsOffset), AdcCtrlReg, RegBit(0))
ORB_HAL_FIELD_SET(DemodAdcGainCtrlEnableSet, bool, GeneralBlock(m_AdcRegsOffset), AdcCtrlReg, RegBit(4))
ORB_HAL_FIELD_SET(DemodAdcTestModeSet, int, GeneralBlock(m_AdcRegsOffset), AdcCtrlReg, RegBit(8))
ORB_HAL_FIELD_SET(DemodAdcOffsCtrlEnableSet, bool, GeneralBlock(m_AdcRegsOffset), AdcCtrlReg, RegBit(12))
ORB_HAL_FIELD_SET(DemodAdcUnlockStepsSet, int, GeneralBlock(m_AdcRegsOffset), AdcStepsReg, RegBits(7, 0))
ORB_HAL_FIELD_SET(DemodAdcLockStepsSet, int, GeneralBlock(m_AdcRegsOffset), AdcStepsReg, RegBits(23, 16))
ORB_HAL_FIELD_SET(DemodAdcTWindowSet, int, GeneralBlock(m_AdcRegsOffset), 0x10, ~0u)
ORB_HAL_FIELD_SET(DemodAdcOvflThresholdSet, int, GeneralBlock(m_AdcRegsOffset), 0x14, ~0u)
ORB_HAL_FIELD_SET(DemodAdcWorkThresholdSet, int, GeneralBlock(m_AdcRegsOffset), 0x18, ~0u)
ORB_HAL_FIELD_SET(DemodAdcMsWindowSet, int, GeneralBlock(m_AdcRegsOffset), 0x20, ~0u)
ORB_HAL_FIELD_SET(DemodAdcOffsWindowSet, int, GeneralBlock(m_AdcRegsOffset), 0x28, ~0u)
ORB_HAL_FIELD_GET(DemodAdcLockGet, GeneralBlock(m_AdcRegsOffset), AdcLockReg, RegBit(0))
ORB_HAL_FIELD_SET(DemodIqdBypassEnableSet, bool, GeneralBlock(m_IqdRegsOffset), 0x00, RegBit(0))
ORB_HAL_FIELD_SET(DemodIqdNcoIncrSet, int, GeneralBlock(m_IqdRegsOffset), 0x04, ~0u)
ORB_HAL_FIELD_SET(DemodSrcEnableSet, bool, GeneralBlock(m_SrcRegsOffset), 0x00, RegBit(0))
ORB_HAL_FIELD_SET(DemodSrcRateFracSet, int, GeneralBlock(m_SrcRegsOffset), 0x10, ~0u)
ORB_HAL_FIELD_SET(DemodRpmMeasEnableSet, bool, GeneralBlock(m_RpmRegsOffset), RpmCtrlReg, RegBit(0))
ORB_HAL_FIELD_SET(DemodRpmKvalSet, int, GeneralBlock(m_RpmRegsOffset), RpmCtrlReg, RegBits(19, 16))
ORB_HAL_FIELD_SET(DemodRpmUpdateWinSet, int, GeneralBlock(m_RpmRegsOffset), RpmCtrlReg, RegBits(23, 20))
ORB_HAL_FIELD_SET(DemodRpmIdleWinSet, int, GeneralBlock(m_RpmRegsOffset), RpmCtrlReg, RegBits(31, 24))
ORB_HAL_FIELD_GET(DemodRpmPowerGet, GeneralBlock(m_RpmRegsOffset), RpmValueReg, RegBits(7, 0))
ORB_HAL_FIELD_GET(DemodRpmTempGet, GeneralBlock(m_RpmRegsOffset), RpmValueReg, RegBits(23, 16))

NURVO_RESULT OrbHal::DemodAdcSpiWrite(uint8_t address, uint8_t data)
{
    // Bit 8 of the address register must be clear before either register is touched. The data goes
    // in first and the address last, and the address write keeps to bits 7:0 so that it leaves bit
    // 8 alone. The call does not look at bit 8 again afterwards; the next call does so before it
    // writes.
    const Block adc = GeneralBlock(m_AdcRegsOffset);
    NURVO_RESULT result = WaitBits(adc, AdcSpiAddrReg, RegBit(8), false);
    if (!NurvoFailed(result))
        result = FieldWrite(adc, AdcSpiDataReg, RegBits(7, 0), data);
    if (!NurvoFailed(result))
        result = FieldWrite(adc, AdcSpiAddrReg, RegBits(7, 0), address);
    return result;
}

NURVO_RESULT OrbHal::DemodIqdLpfCoefsSet(const int* coefs, int count)
{
    // An empty list may come with a null pointer; the control steps below then still run, with no
    // data between them.
    if (count < 0 || (coefs == nullptr && count > 0))
        return NURVO_E_INVALID_ARG;
    // Bits 6:4 and bit 3 are cleared before the data, and bit 1 is set only after the last
    // coefficient. An error on the way stops the sequence, so bit 1 is not set by this call after
    // an incomplete load.
    const Block iqd = GeneralBlock(m_IqdRegsOffset);
    NURVO_RESULT result = FieldWrite(iqd, IqdLpfCtrlReg, RegBits(6, 4), 0);
    if (!NurvoFailed(result))
        result = FieldWrite(iqd, IqdLpfCtrlReg, RegBit(3), 0);
    // All coefficients go to the same register, so only the order of the writes tells them apart.
    // They run first to last here, unlike in ModFilterCoefsSet.
    for (int i = 0; i < count && !NurvoFailed(result); ++i)
        result = BlockWrite(iqd, IqdLpfDataReg, static_cast<uint32_t>(coefs[i]));
    if (!NurvoFailed(result))
        result = FieldWrite(iqd, IqdLpfCtrlReg, RegBit(1), 1);
    return result;
}

NURVO_RESULT OrbHal::DemodIqdLpfScaleFactorSet(int factor)
{
    // The factor is written first and bit 16 is set in a separate, last step: a factor of 0x4000
    // leaves 0x14000 in the register. The first write is unmasked, so bits of the factor above 16
    // reach the register too.
    const Block iqd = GeneralBlock(m_IqdRegsOffset);
    NURVO_RESULT result = BlockWrite(iqd, IqdScaleReg, static_cast<uint32_t>(factor));
    if (!NurvoFailed(result))
        result = FieldWrite(iqd, IqdScaleReg, RegBits(15, 0), static_cast<uint32_t>(factor));
    if (!NurvoFailed(result))
        result = FieldWrite(iqd, IqdScaleReg, RegBit(16), 1);
    return result;
}

// Accepts exact rates only and turns them into a two-bit code; 27000000 gives 1, for example,
// while 27000001 is refused. A known rate on a card without the IF ADC gets the same error as an
// unknown rate, and neither case touches the register.
NURVO_RESULT OrbHal::RxAdcSampleRateSet(int rate)
{
    uint32_t code = 0;
    switch (rate)
    {
    case 0: code = 0; break;
    case 27000000: code = 1; break;
    case 20647059: code = 2; break;
    case 13500000: code = 3; break;
    default: return NURVO_E_INVALID_MODE;
    }
    if (!m_HasIfAdc)
        return NURVO_E_INVALID_MODE;
    return FieldWrite(m_pRxRegs, RxAdcRateReg, RegBits(1, 0), code);
}

//-----------------------------------------------------------------------------
// Modulator block

NURVO_RESULT OrbHal::ModNoiseTypeGet(int& type)
{
    // The bit is inverted against the numbering: set means type 1, clear means type 2.
    // ModNoiseTypeSet mirrors this, and treats each value other than 2 as type 1.
    uint32_t bit = 0;
    const NURVO_RESULT result = FieldRead(m_pModRegs, ModNoiseTypeReg, RegBit(31), bit);
    if (!NurvoFailed(result))
        type = bit != 0 ? 1 : 2;
    return result;
}

NURVO_RESULT OrbHal::ModNoiseTypeSet(int type)
{
    return FieldWrite(m_pModRegs, ModNoiseTypeReg, RegBit(31), type == 2 ? 0 : 1);
}

ORB_HAL_FIELD_GET(ModMultiplierGet, m_pModRegs, ModMultiplierReg, RegBits(3, 0))
ORB_HAL_FIELD_SET(ModMultiplierSet, int, m_pModRegs, ModMultiplierReg, RegBits(3, 0))
ORB_HAL_FIELD_SET(ModUserLevelLikePlover, bool, m_pModRegs, ModMultiplierReg, RegBit(24))

NURVO_RESULT OrbHal::ModNoiseRangeAndLevelGet(int& range, int& level)
{
    // One read serves both fields, so range and level belong to the same moment. A word of 0x3A50
    // gives range 3 and level 0xA5, which is 165.
    uint32_t word = 0;
    const NURVO_RESULT result = BlockRead(m_pModRegs, ModNoiseLevelReg, word);
    if (NurvoFailed(result))
        return result;
    range = static_cast<int>(RegFieldGet(word, RegBits(14, 12), 12));
    level = static_cast<int>(RegFieldGet(word, RegBits(11, 4), 4));
    return result;
}

NURVO_RESULT OrbHal::ModNoiseRangeAndLevelSet(int range, int level)
{
    // Two masked writes, range first: between them the register holds the new range with the old
    // level, and it stays that way if the second write fails.
    NURVO_RESULT result = FieldWrite(m_pModRegs, ModNoiseLevelReg, RegBits(14, 12), static_cast<uint32_t>(range));
    if (!NurvoFailed(result))
        result = FieldWrite(m_pModRegs, ModNoiseLevelReg, RegBits(11, 4), static_cast<uint32_t>(level));
    return result;
}

NURVO_RESULT OrbHal::ModTestToneGet(bool& on, int& value)
{
    // A word of 0x54000000 has bit 30 set and 0101 in bits 29:26, so it reads as on with value 5.
    uint32_t word = 0;
    const NURVO_RESULT result = BlockRead(m_pModRegs, ModTestToneReg, word);
    if (NurvoFailed(result))
        return result;
    on = (word & RegBit(30)) != 0;
    value = static_cast<int>(RegFieldGet(word, RegBits(29, 26), 26));
    return result;
}

NURVO_RESULT OrbHal::ModTestToneSet(bool on, int value)
{
    NURVO_RESULT result = FieldWrite(m_pModRegs, ModTestToneReg, RegBit(30), on ? 1 : 0);
    if (!NurvoFailed(result))
        result = FieldWrite(m_pModRegs, ModTestToneReg, RegBits(29, 26), static_cast<uint32_t>(value));
    return result;
}

// Joins the 64-bit increment from two 32-bit registers, low word first. The result is stored only
// when both reads succeed.
NURVO_RESULT OrbHal::ModNcoPhaseIncrGet(uint64_t& increment)
{
    uint32_t low = 0;
    uint32_t high = 0;
    NURVO_RESULT result = BlockRead(m_pModRegs, ModNcoLowReg, low);
    if (!NurvoFailed(result))
        result = BlockRead(m_pModRegs, ModNcoHighReg, high);
    if (!NurvoFailed(result))
        increment = (uint64_t(high) << 32) | low;
    return result;
}

NURVO_RESULT OrbHal::ModNcoPhaseIncrSet(uint64_t increment)
{
    // The low word goes out before the high one: 0x123456789 is written as 0x23456789 and then 1.
    // If the second write fails, the new low word stays beside the old high word.
    NURVO_RESULT result = BlockWrite(m_pModRegs, ModNcoLowReg, static_cast<uint32_t>(increment));
    if (!NurvoFailed(result))
        result = BlockWrite(m_pModRegs, ModNcoHighReg, static_cast<uint32_t>(increment >> 32));
    return result;
}

NURVO_RESULT OrbHal::ModSaturationCountGet(int& count)
{
    uint32_t word = 0;
    const NURVO_RESULT result = BlockRead(m_pModRegs, ModNcoHighReg, word);
    if (!NurvoFailed(result))
        count = static_cast<int>(word);
    return result;
}

NURVO_RESULT OrbHal::ModSaturationCountClear() { return BlockWrite(m_pModRegs, ModNcoHighReg, 0); }

NURVO_RESULT OrbHal::ModSrcCtrGet(uint32_t& c1, uint32_t& c2, uint32_t& c3, uint32_t& c4)
{
    // The words are collected first, so the four outputs change only when every read has worked.
    // Only c1 is cut, to the four bits its field has; the others are whole registers.
    uint32_t words[4] = {};
    for (int i = 0; i < 4; ++i)
    {
        const NURVO_RESULT result = BlockRead(m_pModRegs, ModSrcCtrRegs[i], words[i]);
        if (NurvoFailed(result))
            return result;
    }
    c1 = words[0] & 0xF;
    c2 = words[1];
    c3 = words[2];
    c4 = words[3];
    return NURVO_OK;
}

NURVO_RESULT OrbHal::ModSrcCtrSet(uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4)
{
    // The first register is shared with other bits and needs the masked write; the remaining three
    // are overwritten whole.
    NURVO_RESULT result = FieldWrite(m_pModRegs, ModSrcCtrRegs[0], RegBits(3, 0), c1);
    const uint32_t rest[3] = {c2, c3, c4};
    for (int i = 0; i < 3 && !NurvoFailed(result); ++i)
        result = BlockWrite(m_pModRegs, ModSrcCtrRegs[i + 1], rest[i]);
    return result;
}

// Reads one coefficient set back through the control and data register pair. On an error part of
// the way, the entries from the end of the array that were already read stay filled in.
NURVO_RESULT OrbHal::ModFilterCoefsGet(int set, int* coefs, int count)
{
    if (count < 0 || (coefs == nullptr && count > 0))
        return NURVO_E_INVALID_ARG;
    // The set number is cut to 0 to 7 and placed from bit 4 upward. Set 2 gives k = 32, so the
    // commands are 36 and 42; set 9 wraps round to set 1.
    const uint32_t k = static_cast<uint32_t>(set & 7) * 16;
    NURVO_RESULT result = WaitBits(m_pModRegs, ModFilterCtrlReg, RegBit(0), true);
    if (!NurvoFailed(result))
        result = BlockWrite(m_pModRegs, ModFilterCtrlReg, k + 4);
    // Bit 0 must be back at 1 after each command: the k + 10 command may not overtake k + 4, and
    // the data register may not be read before k + 10 is done.
    if (!NurvoFailed(result))
        result = WaitBits(m_pModRegs, ModFilterCtrlReg, RegBit(0), true);
    if (!NurvoFailed(result))
        result = BlockWrite(m_pModRegs, ModFilterCtrlReg, k + 10);
    if (!NurvoFailed(result))
        result = WaitBits(m_pModRegs, ModFilterCtrlReg, RegBit(0), true);
    // The width decides where the sign bit sits: the GPS model uses 18 bits per coefficient, the
    // others 16. With the wrong width, negative coefficients would come back wrong.
    const unsigned bits = m_TypeNumber == m_GpsModel ? 18 : 16;
    // The data register delivers the last coefficient first, so the index runs down.
    // ModFilterCoefsSet writes in the same direction, which keeps a set read back in the caller's
    // order.
    for (int i = count - 1; i >= 0 && !NurvoFailed(result); --i)
    {
        uint32_t word = 0;
        result = BlockRead(m_pModRegs, ModFilterDataReg, word);
        if (!NurvoFailed(result))
            coefs[i] = SignExtend(word, bits);
    }
    return result;
}

NURVO_RESULT OrbHal::ModFilterCoefsSet(int set, int* coefs, int count)
{
    if (count < 0 || (coefs == nullptr && count > 0))
        return NURVO_E_INVALID_ARG;
    // Same numbering and same opening command k + 4 as in ModFilterCoefsGet. The closing k + 2
    // comes only after all the data, and is left out when a write fails.
    const uint32_t k = static_cast<uint32_t>(set & 7) * 16;
    NURVO_RESULT result = WaitBits(m_pModRegs, ModFilterCtrlReg, RegBit(0), true);
    if (!NurvoFailed(result))
        result = BlockWrite(m_pModRegs, ModFilterCtrlReg, k + 4);
    if (!NurvoFailed(result))
        result = WaitBits(m_pModRegs, ModFilterCtrlReg, RegBit(0), true);
    // Last coefficient first. The whole 32-bit word is written, so a negative coefficient carries
    // its sign into the bits above the field.
    for (int i = count - 1; i >= 0 && !NurvoFailed(result); --i)
        result = BlockWrite(m_pModRegs, ModFilterDataReg, static_cast<uint32_t>(coefs[i]));
    if (!NurvoFailed(result))
        result = BlockWrite(m_pModRegs, ModFilterCtrlReg, k + 2);
    return result;
}

NURVO_RESULT OrbHal::ModIqMapTableGet(KyIqData* table, int count)
{
    if (count < 0 || (table == nullptr && count > 0))
        return NURVO_E_INVALID_ARG;
    NURVO_RESULT result = WaitBits(m_pModRegs, ModIqMapCtrlReg, RegBit(0), true);
    for (int i = 0; i < count && !NurvoFailed(result); ++i)
    {
        // Each entry has its own command, index times 16 plus 10; entry 3 gives 58. The wait for
        // bit 0 must come between this command and the data read, or the word may not yet belong
        // to this entry.
        result = BlockWrite(m_pModRegs, ModIqMapCtrlReg, static_cast<uint32_t>(i) * 16 + 10);
        if (!NurvoFailed(result))
            result = WaitBits(m_pModRegs, ModIqMapCtrlReg, RegBit(0), true);
        uint32_t word = 0;
        if (!NurvoFailed(result))
            result = BlockRead(m_pModRegs, ModIqMapDataReg, word);
        if (!NurvoFailed(result))
        {
            table[i].m_I = SignExtend(word, 16);
            table[i].m_Q = static_cast<int32_t>(word) >> 16;
        }
    }
    return result;
}

NURVO_RESULT OrbHal::ModIqMapTableSet(KyIqData* table, int count)
{
    if (count < 0 || (table == nullptr && count > 0))
        return NURVO_E_INVALID_ARG;
    NURVO_RESULT result = WaitBits(m_pModRegs, ModIqMapCtrlReg, RegBit(0), true);
    for (int i = 0; i < count && !NurvoFailed(result); ++i)
    {
        const uint32_t word = (static_cast<uint32_t>(table[i].m_I) & 0xFFFF) |
                              (static_cast<uint32_t>(table[i].m_Q) << 16);
        // Here the data goes first and the command, index times 16 plus 2, follows. In
        // ModIqMapTableGet the command comes first, because there it fetches the data.
        result = BlockWrite(m_pModRegs, ModIqMapDataReg, word);
        if (!NurvoFailed(result))
            result = BlockWrite(m_pModRegs, ModIqMapCtrlReg, static_cast<uint32_t>(i) * 16 + 2);
    }
    return result;
}

//-----------------------------------------------------------------------------
// DDS

NURVO_RESULT OrbHal::DdsWaitReady() { return WaitBits(m_pTxRegs, TxDdsReadyReg, RegBit(0), true); }

// Puts the increment in the data register and then writes the command word, once the DDS reports
// ready. It returns without waiting for the command to finish; the next call of this pair starts
// with that wait.
NURVO_RESULT OrbHal::ModDdsPhaseIncrSet(int increment)
{
    NURVO_RESULT result = DdsWaitReady();
    if (!NurvoFailed(result))
        result = BlockWrite(m_pModRegs, ModNcoLowReg, static_cast<uint32_t>(increment));
    if (!NurvoFailed(result))
        result = BlockWrite(m_pModRegs, ModTestToneReg, 0x4002E);
    return result;
}

// Needs two waits: one before the command, so that it does not run into an earlier one, and one
// after it, before the data register is read. The caller's value changes only if all steps
// succeed.
NURVO_RESULT OrbHal::ModDdsPhaseIncrGet(int& increment)
{
    NURVO_RESULT result = DdsWaitReady();
    if (!NurvoFailed(result))
        result = BlockWrite(m_pModRegs, ModTestToneReg, 0x4001E);
    if (!NurvoFailed(result))
        result = DdsWaitReady();
    uint32_t word = 0;
    if (!NurvoFailed(result))
        result = BlockRead(m_pModRegs, ModNcoLowReg, word);
    if (!NurvoFailed(result))
        increment = static_cast<int>(word);
    return result;
}

// Sends one register number and then count bytes of value over the SPI block, the highest byte
// first. A bad count is refused before anything is sent; a later error leaves the transfer cut
// short.
NURVO_RESULT OrbHal::DvbSpiDdsWrite(uint8_t reg, uint32_t value, int count)
{
    if (count < 1 || count > 4)
        return NURVO_E_INVALID_ARG;
    NURVO_RESULT result = WaitBits(m_pSpiRegs, SpiStatusReg, RegBit(0), false);
    if (!NurvoFailed(result))
        result = FieldWrite(m_pSpiRegs, SpiDataReg, RegBits(7, 0), reg & 0x1Fu);
    // Status bit 0 must be clear before each byte. With count 3 and value 0x123456 the bytes are
    // 0x12, 0x34 and 0x56, and bits 31:24 of the value are not sent. The limit of 4 keeps the
    // shift at 24 or less.
    for (int i = count - 1; i >= 0 && !NurvoFailed(result); --i)
    {
        result = WaitBits(m_pSpiRegs, SpiStatusReg, RegBit(0), false);
        if (!NurvoFailed(result))
            result = FieldWrite(m_pSpiRegs, SpiDataReg, RegBits(7, 0), (value >> (8 * i)) & 0xFF);
    }
    return result;
}

// The byte count belongs to the register number: register 1 takes three bytes, the other two take
// four. None of these calls DvbSpiDdsIoUpdate, so a caller can write several registers before one
// update.
NURVO_RESULT OrbHal::DvbSpiDdsCtrlFunctionReg1Set(uint32_t value) { return DvbSpiDdsWrite(0, value, 4); }
NURVO_RESULT OrbHal::DvbSpiDdsCtrlFunctionReg2Set(uint32_t value) { return DvbSpiDdsWrite(1, value, 3); }
NURVO_RESULT OrbHal::DvbSpiDdsFreqTuningWord0Set(uint32_t value) { return DvbSpiDdsWrite(4, value, 4); }

NURVO_RESULT OrbHal::DvbSpiDdsIoUpdate()
{
    // DvbSpiDdsWrite returns right after handing over its last byte, so this wait is what keeps
    // the update from overtaking it.
    NURVO_RESULT result = WaitBits(m_pSpiRegs, SpiStatusReg, RegBit(0), false);
    if (!NurvoFailed(result))
        result = FieldWrite(m_pSpiRegs, SpiCtrlReg, RegBit(3), 1);
    return result;
}

//-----------------------------------------------------------------------------
// RF block

NURVO_RESULT OrbHal::ModRfPllLockLikeWrenGet(int& lock)
{
    uint32_t bit = 0;
    const NURVO_RESULT result = FieldRead(m_pRfRegs, RfPllReg, RegBit(17), bit);
    if (!NurvoFailed(result))
        lock = bit != 0 ? 1 : 0;
    return result;
}

NURVO_RESULT OrbHal::ModRfPllLockLikeEgretGet(int& lock) { return ModRfPllLockLikeWrenGet(lock); }

NURVO_RESULT OrbHal::ModRfSpectralInv(bool invert)
{
    // The bit works the other way round: inverting clears it. Bit 25 also lies inside r of
    // ModRfPllAbrSet and i of ModRfPllIfmSet, so those setters overwrite it.
    return FieldWrite(m_pRfRegs, RfPllReg, RegBit(25), invert ? 0 : 1);
}

NURVO_RESULT OrbHal::ModTripleAttnGet(int& a, int& b, int& c)
{
    // Three six-bit fields side by side: 0x3081 reads as a = 1, b = 2 and c = 3.
    uint32_t word = 0;
    const NURVO_RESULT result = BlockRead(m_pRfRegs, RfAttnReg, word);
    if (NurvoFailed(result))
        return result;
    a = static_cast<int>(RegFieldGet(word, RegBits(5, 0), 0));
    b = static_cast<int>(RegFieldGet(word, RegBits(11, 6), 6));
    c = static_cast<int>(RegFieldGet(word, RegBits(17, 12), 12));
    return result;
}

NURVO_RESULT OrbHal::ModTripleAttnSet(int a, int b, int c)
{
    // Each attenuator is a separate read and write, so an error leaves the earlier ones already
    // changed.
    NURVO_RESULT result = FieldWrite(m_pRfRegs, RfAttnReg, RegBits(5, 0), static_cast<uint32_t>(a));
    if (!NurvoFailed(result))
        result = FieldWrite(m_pRfRegs, RfAttnReg, RegBits(11, 6), static_cast<uint32_t>(b));
    if (!NurvoFailed(result))
        result = FieldWrite(m_pRfRegs, RfAttnReg, RegBits(17, 12), static_cast<uint32_t>(c));
    return result;
}

NURVO_RESULT OrbHal::ModDualAttnGet(int& a, int& b)
{
    uint32_t word = 0;
    const NURVO_RESULT result = BlockRead(m_pRfRegs, RfAttnReg, word);
    if (NurvoFailed(result))
        return result;
    // Here a has only four bits, in 22:19, while b uses the same bits 17:12 as c of the triple
    // layout; setting one changes what the other reads.
    a = static_cast<int>(RegFieldGet(word, RegBits(22, 19), 19));
    b = static_cast<int>(RegFieldGet(word, RegBits(17, 12), 12));
    return result;
}

NURVO_RESULT OrbHal::ModDualAttnSet(int a, int b)
{
    NURVO_RESULT result = FieldWrite(m_pRfRegs, RfAttnReg, RegBits(22, 19), static_cast<uint32_t>(a));
    if (!NurvoFailed(result))
        result = FieldWrite(m_pRfRegs, RfAttnReg, RegBits(17, 12), static_cast<uint32_t>(b));
    return result;
}

NURVO_RESULT OrbHal::ModRfPllLockLikePloverGet(int& lock)
{
    uint32_t word = 0;
    const NURVO_RESULT result = BlockRead(m_pRfRegs, RfAttnReg, word);
    // Three lock bits come back together, so the result runs from 0 to 7, where the Falcon variant
    // returns only the lowest of them as 0 or 1.
    if (!NurvoFailed(result))
        lock = static_cast<int>((word >> 28) & 7);
    return result;
}

NURVO_RESULT OrbHal::ModRfPllLockLikeFalconGet(int& lock)
{
    uint32_t word = 0;
    const NURVO_RESULT result = BlockRead(m_pRfRegs, RfAttnReg, word);
    if (!NurvoFailed(result))
        lock = static_cast<int>((word >> 28) & 1);
    return result;
}

NURVO_RESULT OrbHal::ModRfPllLockLikeMerlinGet(int& lock) { return ModRfPllLockLikeFalconGet(lock); }

NURVO_RESULT OrbHal::ModRfClkFreqSelGet(int& mhz)
{
    uint32_t bit = 0;
    const NURVO_RESULT result = FieldRead(m_pRfRegs, RfCtrlReg, RegBit(1), bit);
    if (!NurvoFailed(result))
        mhz = bit != 0 ? 2400 : 1600;
    return result;
}

NURVO_RESULT OrbHal::ModRfClkFreqSelSet(int mhz)
{
    if (mhz != 1600 && mhz != 2400)
        return NURVO_E_INVALID_ARG;
    return FieldWrite(m_pRfRegs, RfCtrlReg, RegBit(1), mhz == 2400 ? 1 : 0);
}

NURVO_RESULT OrbHal::ModRfFilterSelGet(int& filter)
{
    uint32_t field = 0;
    const NURVO_RESULT result = FieldRead(m_pRfRegs, RfCtrlReg, RegBits(3, 2), field);
    if (NurvoFailed(result))
        return result;
    // The field can hold 3 but only 0 to 2 are valid, matching ModRfFilterSelSet. In that case the
    // error is about what the register holds, and the caller's value stays unchanged.
    if (field == 3)
        return NURVO_E_INVALID_ARG;
    filter = static_cast<int>(field);
    return result;
}

NURVO_RESULT OrbHal::ModRfFilterSelSet(int filter)
{
    if (filter < 0 || filter > 2)
        return NURVO_E_INVALID_ARG;
    return FieldWrite(m_pRfRegs, RfCtrlReg, RegBits(3, 2), static_cast<uint32_t>(filter));
}

NURVO_RESULT OrbHal::ModRfAmpPowerGet(bool& on)
{
    uint32_t bit = 0;
    const NURVO_RESULT result = FieldRead(m_pRfRegs, RfCtrlReg, RegBit(4), bit);
    if (!NurvoFailed(result))
        on = bit != 0;
    return result;
}

NURVO_RESULT OrbHal::ModRfAmpPowerSet(bool on) { return FieldWrite(m_pRfRegs, RfCtrlReg, RegBit(4), on ? 1 : 0); }

NURVO_RESULT OrbHal::ModNlcCtrlGet(bool& on, int& a, int& b, int& c, int& d)
{
    uint32_t first = 0;
    uint32_t second = 0;
    NURVO_RESULT result = BlockRead(m_pRfRegs, RfNlcRegs[0], first);
    if (!NurvoFailed(result))
        result = BlockRead(m_pRfRegs, RfNlcRegs[1], second);
    if (NurvoFailed(result))
        return result;
    // Nothing is stored until both registers have been read. The four values are 14 bits wide and
    // come back unsigned, so a -1 given to ModNlcCtrlSet is read as 16383.
    a = static_cast<int>(RegFieldGet(first, RegBits(13, 0), 0));
    b = static_cast<int>(RegFieldGet(first, RegBits(27, 14), 14));
    c = static_cast<int>(RegFieldGet(second, RegBits(13, 0), 0));
    d = static_cast<int>(RegFieldGet(second, RegBits(27, 14), 14));
    on = (second & RegBit(28)) != 0;
    return result;
}

NURVO_RESULT OrbHal::ModNlcCtrlSet(bool on, int a, int b, int c, int d)
{
    // The order of this table is the order of the writes: the on bit comes last, so that all four
    // values are in place when it is switched on. The first error ends the loop, and fields
    // written before it keep their new values.
    const struct
    {
        uint32_t m_Reg;
        uint32_t m_Mask;
        uint32_t m_Value;
    } fields[] = {
        {RfNlcRegs[0], RegBits(13, 0), static_cast<uint32_t>(a)},
        {RfNlcRegs[0], RegBits(27, 14), static_cast<uint32_t>(b)},
        {RfNlcRegs[1], RegBits(13, 0), static_cast<uint32_t>(c)},
        {RfNlcRegs[1], RegBits(27, 14), static_cast<uint32_t>(d)},
        {RfNlcRegs[1], RegBit(28), on ? 1u : 0u},
    };
    for (const auto& field : fields)
    {
        const NURVO_RESULT result = FieldWrite(m_pRfRegs, field.m_Reg, field.m_Mask, field.m_Value);
        if (NurvoFailed(result))
            return result;
    }
    return NURVO_OK;
}

// RF PLL: a in bits 4:0, b in bits 13:5 with its bit 9 in bit 18, r in bits
// 31:19; i, f and m in bits 31:24, 23:12 and 11:0. Each value is limited to
// its field.
NURVO_RESULT OrbHal::ModRfPllAbGet(int& a, int& b)
{
    uint32_t word = 0;
    const NURVO_RESULT result = BlockRead(m_pRfRegs, RfPllReg, word);
    if (NurvoFailed(result))
        return result;
    a = static_cast<int>(word & 0x1F);
    // The nine low bits of b and its separate top bit are put together again: 188 in bits 13:5
    // with bit 18 set gives 188 + 512 = 700.
    b = static_cast<int>(((word >> 5) & 0x1FF) | (((word >> 18) & 1) << 9));
    return result;
}

NURVO_RESULT OrbHal::ModRfPllAbSet(int a, int b)
{
    NURVO_RESULT result = FieldWrite(m_pRfRegs, RfPllReg, RegBits(4, 0), static_cast<uint32_t>(a));
    if (NurvoFailed(result))
        return result;
    // The register is read again after a has been written, so that the new a survives the write of
    // b below.
    uint32_t word = 0;
    result = BlockRead(m_pRfRegs, RfPllReg, word);
    if (NurvoFailed(result))
        return result;
    const uint32_t value = static_cast<uint32_t>(b);
    // Both parts of b change in one write, so the register never holds half of an old value. For b
    // = 700, 188 goes to bits 13:5 and 1 to bit 18; 1024 and above lose their upper bits.
    word = (word & ~(RegBits(13, 5) | RegBit(18))) | ((value & 0x1FF) << 5) | (((value >> 9) & 1) << 18);
    return BlockWrite(m_pRfRegs, RfPllReg, word);
}

NURVO_RESULT OrbHal::ModRfPllAbrGet(int& a, int& b, int& r)
{
    NURVO_RESULT result = ModRfPllAbGet(a, b);
    uint32_t word = 0;
    if (!NurvoFailed(result))
        result = BlockRead(m_pRfRegs, RfPllReg, word);
    // The signed shift makes r a 13-bit signed number from -4096 to 4095, so 5000 written by
    // ModRfPllAbrSet reads back as -3192. If this second read fails, a and b have already been
    // stored.
    if (!NurvoFailed(result))
        r = static_cast<int32_t>(word) >> 19;
    return result;
}

NURVO_RESULT OrbHal::ModRfPllAbrSet(int a, int b, int r)
{
    NURVO_RESULT result = ModRfPllAbSet(a, b);
    if (!NurvoFailed(result))
        result = FieldWrite(m_pRfRegs, RfPllReg, RegBits(31, 19), static_cast<uint32_t>(r));
    return result;
}

NURVO_RESULT OrbHal::ModRfPllIfmGet(int& i, int& f, int& m)
{
    uint32_t word = 0;
    const NURVO_RESULT result = BlockRead(m_pRfRegs, RfPllReg, word);
    if (NurvoFailed(result))
        return result;
    // Only i is signed, again through the shift: 200 written by ModRfPllIfmSet reads back as -56.
    // f and m are unsigned, 0 to 4095.
    i = static_cast<int32_t>(word) >> 24;
    f = static_cast<int>(RegFieldGet(word, RegBits(23, 12), 12));
    m = static_cast<int>(RegFieldGet(word, RegBits(11, 0), 0));
    return result;
}

NURVO_RESULT OrbHal::ModRfPllIfmSet(int i, int f, int m)
{
    NURVO_RESULT result = FieldWrite(m_pRfRegs, RfPllReg, RegBits(31, 24), static_cast<uint32_t>(i));
    if (!NurvoFailed(result))
        result = FieldWrite(m_pRfRegs, RfPllReg, RegBits(23, 12), static_cast<uint32_t>(f));
    if (!NurvoFailed(result))
        result = FieldWrite(m_pRfRegs, RfPllReg, RegBits(11, 0), static_cast<uint32_t>(m));
    return result;
}

//-----------------------------------------------------------------------------
// Power and multi-modulator level

NURVO_RESULT OrbHal::ModPowerEnable(bool enable)
{
    // Models without this switch report success, so callers need not check the type themselves.
    if (m_TypeNumber != m_ModPowerModel)
        return NURVO_OK;
    // The two-bit field takes 1 or 0, so bit 5 is cleared in both cases. The sleep gives the
    // change 1 ms before the caller goes on.
    FieldWrite(m_pWindow, ModPowerReg, RegBits(5, 4), enable ? 1 : 0);
    XpUtil::Sleep(1);
    return NURVO_OK;
}

NURVO_RESULT OrbHal::MultiModRfLevelSet(int v1, int v2, int v3, int v4, int v5, int v6)
{
    // Starting from zeros leaves no stray stack contents in the request. The header names the
    // port, and the six values go out in argument order in a single request without a reply
    // buffer.
    _OrbIoctlMultiModInput input = {};
    input.m_Hdr = {0, m_PortIndex};
    const int values[6] = {v1, v2, v3, v4, v5, v6};
    for (int i = 0; i < 6; ++i)
        input.m_Values[i] = values[i];
    return Request(ORB_IOCTL_MULTIMOD_CMD, &input, sizeof(input), nullptr, 0);
}

#undef ORB_HAL_FIELD_SET
#undef ORB_HAL_FIELD_GET
