// The PCIe card layer: HD-SDI ports (the receive block X and its GS29xx
// serializer), the genlock (general registers G and the genlock requests),
// the matrix and HD channel commands, encoder/decoder port sharing and SDI
// audio extraction.
#include "Hal/OrbHal.h"

#include "Hal/RegBlock.h"
#include "Util/Int128.h"
#include "Xp/XpUtil.h"

#include <cstring>
#include <memory>
#include <new>

namespace {


// Receive block.
constexpr uint32_t HdCtrlReg = 0x00;
constexpr uint32_t HdCmdReg = 0x04;
constexpr uint32_t HdStatusReg = 0x08;
constexpr uint32_t HdLedReg = 0x0C;
// Each section owns four consecutive words, so section 0 covers 0x44 to 0x50 and section 1 covers
// 0x54 to 0x60, ending right before the frame configuration at 0x64. HdSectionWrite adds 4 times
// the word index to these bases.
constexpr uint32_t HdSectionRegs[2] = {0x44, 0x54};    // begin, end, start, rows
// First of five consecutive words. HdFrameConfig1Set uses this one, and HdFrameConfigSet derives
// the others up to 0x74 from it.
constexpr uint32_t HdFrameConfigReg = 0x64;
constexpr uint32_t HdTsRateReg = 0x7C;
constexpr uint32_t HdGs29xxReg = 0x80;

// General registers of the genlock.
constexpr uint32_t GenlCtrlReg = 0x00;
constexpr uint32_t GenlCmdReg = 0x04;
constexpr uint32_t GenlRepeatCountReg = 0x08;
constexpr uint32_t GenlLedReg = 0x0C;
// Low half of a 64-bit counter; the high half is the next word, at 0x14.
constexpr uint32_t GenlRefFrameReg = 0x10;

// The rate register holds a rate as a fraction of this clock scaled by 2^32, so half the clock,
// 108000000, is stored as 0x80000000.
constexpr int64_t TsRateClock = 216000000;
// Number of Sleep(1) calls HdGs29xxSpiAccess makes before it gives up. The register is read once
// more after the last sleep, which makes eleven reads at the most.
constexpr int Gs29xxSleeps = 10;

// Codes 1 to 3 pass through and anything else becomes 0, so the cast to KyAspectRatio in
// DetectedVidStd never sees a code outside 0 to 3.
int AspectRatioOf(int driverCode) { return driverCode >= 1 && driverCode <= 3 ? driverCode : 0; }

// Used in both directions, for modes sent to the driver and for modes read back. Values other than
// 1 and 2 collapse to 0 instead of causing an error.
int AudExtractModeOf(int mode) { return mode == 1 || mode == 2 ? mode : 0; }

} // namespace

//-----------------------------------------------------------------------------
// Receive-block fields

#define ORB_HAL_RX_FIELD_SET(Name, Type, Offset, Mask)                                            \
    NURVO_RESULT OrbHal::Name(Type value)                                                          \
    {                                                                                              \
        return FieldWrite(m_pRxRegs, Offset, Mask, static_cast<uint32_t>(value));                  \
    }
// The generated getter goes through a local, so the caller's value stays as it was when the read
// fails.
#define ORB_HAL_RX_FIELD_GET(Name, Offset, Mask)                                                  \
    NURVO_RESULT OrbHal::Name(int& value)                                                          \
    {                                                                                              \
        uint32_t field = 0;                                                                        \
        const NURVO_RESULT result = FieldRead(m_pRxRegs, Offset, Mask, field);                     \
        if (!NurvoFailed(result))                                                                  \
            value = static_cast<int>(field);                                                       \
        return result;                                                                             \
    }

// HdCtrlReg is shared: besides the bits below it carries the direction in bit 0, the
// receive/transmit control in bits 16:15, the ASI inversion in bits 19:18 and the transport-stream
// mode in bits 25:21. A setter must therefore touch only its own field, which is why these go
// through a masked FieldWrite and not a plain BlockWrite.
ORB_HAL_RX_FIELD_SET(HdIoEnable, bool, HdCtrlReg, RegBit(1))
ORB_HAL_RX_FIELD_SET(HdIoReset, bool, HdCtrlReg, RegBit(2))
ORB_HAL_RX_FIELD_SET(HdIoBypassEq, bool, HdCtrlReg, RegBit(3))
ORB_HAL_RX_FIELD_GET(HdIoPortGet, HdCtrlReg, RegBits(7, 4))
ORB_HAL_RX_FIELD_SET(HdTxNoEavEnable, bool, HdCtrlReg, RegBit(26))
ORB_HAL_RX_FIELD_SET(HdTxNoSavEnable, bool, HdCtrlReg, RegBit(27))
ORB_HAL_RX_FIELD_GET(HdRxLockGet, HdStatusReg, RegBit(9))
ORB_HAL_RX_FIELD_GET(HdRxClkDetGet, HdStatusReg, RegBit(10))
ORB_HAL_RX_FIELD_GET(HdAsiRxInvGet, HdStatusReg, RegBit(27))
ORB_HAL_RX_FIELD_GET(HdRxTsRateBpsGet, HdTsRateReg, ~0u)

NURVO_RESULT OrbHal::HdIoDirGet(int& dir)
{
    uint32_t bit = 0;
    const NURVO_RESULT result = FieldRead(m_pRxRegs, HdCtrlReg, RegBit(0), bit);
    // The register bit and the direction code differ: a set bit is direction 1 and a clear bit is
    // direction 2. HdIoDirSet is the inverse, and there any code other than 1 clears the bit.
    if (!NurvoFailed(result))
        dir = bit != 0 ? 1 : 2;
    return result;
}

NURVO_RESULT OrbHal::HdIoDirSet(int dir) { return FieldWrite(m_pRxRegs, HdCtrlReg, RegBit(0), dir == 1 ? 1 : 0); }

NURVO_RESULT OrbHal::HdRxTxControlGet(int& control)
{
    uint32_t field = 0;
    const NURVO_RESULT result = FieldRead(m_pRxRegs, HdCtrlReg, RegBits(16, 15), field);
    if (NurvoFailed(result))
        return result;
    // The two-bit field can hold 3, but only 0 to 2 are valid control codes. HdRxTxControlSet
    // refuses the same range, so a 3 is reported as an error and control keeps its old value.
    if (field > 2)
        return NURVO_E_INTERNAL;
    control = static_cast<int>(field);
    return result;
}

NURVO_RESULT OrbHal::HdRxTxControlSet(int control)
{
    if (control < 0 || control > 2)
        return NURVO_E_INTERNAL;
    return FieldWrite(m_pRxRegs, HdCtrlReg, RegBits(16, 15), static_cast<uint32_t>(control));
}

NURVO_RESULT OrbHal::HdAsiInvertRxSet(int invert)
{
    // Valid codes are 0, 2 and 3, which go unchanged into the two-bit field; 1 is refused here and
    // is accepted by HdAsiInvertTxSet instead.
    if (invert != 0 && invert != 2 && invert != 3)
        return NURVO_E_INVALID_MODE;
    return FieldWrite(m_pRxRegs, HdCtrlReg, RegBits(19, 18), static_cast<uint32_t>(invert));
}

NURVO_RESULT OrbHal::HdAsiInvertTxSet(int invert)
{
    if (invert != 0 && invert != 1)
        return NURVO_E_INVALID_MODE;
    return FieldWrite(m_pRxRegs, HdCtrlReg, RegBits(19, 18), static_cast<uint32_t>(invert));
}

NURVO_RESULT OrbHal::HdRepeatFrame() { return FieldWrite(m_pRxRegs, HdCmdReg, RegBit(0), 0); }
NURVO_RESULT OrbHal::HdRealign() { return FieldWrite(m_pRxRegs, HdCmdReg, RegBit(1), 0); }

NURVO_RESULT OrbHal::HdAsiRxPacketSizeGet(int& size)
{
    uint32_t field = 0;
    const NURVO_RESULT result = FieldRead(m_pRxRegs, HdStatusReg, RegBits(26, 25), field);
    if (NurvoFailed(result))
        return result;
    // Of the four values the two bits can hold, 1 is not a valid packet size code. The others are
    // returned as raw codes, not as a byte count.
    if (field == 1)
        return NURVO_E_INTERNAL;
    size = static_cast<int>(field);
    return result;
}

// Shared by the port LED and the genlock LED, which differ only in block and offset. State 5 just
// clears bit 0 and leaves the pattern bits alone. Other states first write bits 2, 1 and 3 and
// then set bit 0, so bit 0 is set only after the whole pattern has been written without an error.
NURVO_RESULT OrbHal::HdLedBits(Block block, uint32_t offset, int state) const
{
    if (state == 5)
        return FieldWrite(block, offset, RegBit(0), 0);
    // Each row pairs a register bit with its wanted value. State 3 sets both bit 2 and bit 1,
    // state 4 sets bit 3 alone, and a state that matches no row, such as 0, clears all three.
    // Clearing matters as much as setting, because the previous state's bits would otherwise stay
    // on.
    const uint32_t bits[3][2] = {
        {RegBit(2), state == 2 || state == 3},
        {RegBit(1), state == 1 || state == 3},
        {RegBit(3), state == 4},
    };
    for (const auto& bit : bits)
    {
        const NURVO_RESULT result = FieldWrite(block, offset, bit[0], bit[1]);
        if (NurvoFailed(result))
            return result;
    }
    return FieldWrite(block, offset, RegBit(0), 1);
}

NURVO_RESULT OrbHal::HdLedControl(int state) { return HdLedBits(m_pRxRegs, HdLedReg, state); }

NURVO_RESULT OrbHal::HdSectionWrite(int section, uint32_t index, uint32_t value)
{
    if (section != 0 && section != 1)
        return NURVO_E_INTERNAL;
    // The word index is 0 for begin, 1 for end, 2 for start and 3 for the row configuration. It is
    // not checked here, and an index of 4 would reach the next section or the frame configuration.
    // Section 1 with index 3 gives 0x54 + 12 = 0x60.
    return BlockWrite(m_pRxRegs, HdSectionRegs[section] + 4 * index, value);
}

NURVO_RESULT OrbHal::HdSectionBeginAddrSet(int section, unsigned address) { return HdSectionWrite(section, 0, address); }
NURVO_RESULT OrbHal::HdSectionEndAddrSet(int section, unsigned address) { return HdSectionWrite(section, 1, address); }
NURVO_RESULT OrbHal::HdSectionStartAddrSet(int section, unsigned address) { return HdSectionWrite(section, 2, address); }

NURVO_RESULT OrbHal::HdSectionRowConfigSet(int section, int value1, int value2)
{
    // Both numbers share one word, value2 in the upper half and value1 in the lower, so 3 and 5
    // give 0x00050003. The mask on value1 keeps a negative number from spilling its sign bits into
    // value2's half.
    return HdSectionWrite(section, 3, (static_cast<uint32_t>(value2) << 16) | (static_cast<uint32_t>(value1) & 0xFFFF));
}

NURVO_RESULT OrbHal::HdFrameConfig1Set(int value1, bool value2)
{
    // The first frame word has its own setter because its upper part is a single flag in bit 16,
    // not a 16-bit number as in the other four.
    NURVO_RESULT result = FieldWrite(m_pRxRegs, HdFrameConfigReg, RegBits(15, 0), static_cast<uint32_t>(value1));
    if (!NurvoFailed(result))
        result = FieldWrite(m_pRxRegs, HdFrameConfigReg, RegBit(16), value2 ? 1 : 0);
    return result;
}

NURVO_RESULT OrbHal::HdFrameConfigSet(int index, int value1, int value2)
{
    // The index counts from 1, so index 2 addresses 0x68 and index 5 addresses 0x74. The two
    // halves are written separately; if the second write fails, the first half already holds its
    // new value.
    const uint32_t offset = HdFrameConfigReg + 4 * static_cast<uint32_t>(index - 1);
    NURVO_RESULT result = FieldWrite(m_pRxRegs, offset, RegBits(15, 0), static_cast<uint32_t>(value1));
    if (!NurvoFailed(result))
        result = FieldWrite(m_pRxRegs, offset, RegBits(31, 16), static_cast<uint32_t>(value2));
    return result;
}

NURVO_RESULT OrbHal::HdFrameConfig2Set(int value1, int value2) { return HdFrameConfigSet(2, value1, value2); }
NURVO_RESULT OrbHal::HdFrameConfig3Set(int value1, int value2) { return HdFrameConfigSet(3, value1, value2); }
NURVO_RESULT OrbHal::HdFrameConfig4Set(int value1, int value2) { return HdFrameConfigSet(4, value1, value2); }
NURVO_RESULT OrbHal::HdFrameConfig5Set(int value1, int value2) { return HdFrameConfigSet(5, value1, value2); }

NURVO_RESULT OrbHal::HdTxTsRateGet(int& rate)
{
    uint32_t word = 0;
    const NURVO_RESULT result = BlockRead(m_pRxRegs, HdTsRateReg, word);
    // Undoes the scaling of HdTxTsRateSet. The word is widened to 64 bits first, since the product
    // with the clock does not fit in 32. A word of 0x20000000 gives 27000000.
    if (!NurvoFailed(result))
        rate = static_cast<int>(static_cast<int64_t>(word) * TsRateClock >> 32);
    return result;
}

NURVO_RESULT OrbHal::HdTxTsRateSet(int rate)
{
    // Computes rate * 2^32 / 216000000, so 27000000 becomes 0x20000000. The rate has to be
    // non-negative and below the clock for the quotient to fit the 32-bit register. The division
    // rounds down, so a rate that does not divide evenly can read back one lower: 1 is stored as
    // 19 and reads back as 0.
    const Int128 word = (static_cast<Int128>(rate) << 32) / TsRateClock;
    return BlockWrite(m_pRxRegs, HdTsRateReg, static_cast<uint32_t>(word));
}

// Transport-stream modes: the library's mode codes 17-20 and 25 in bits
// 23:21; bit 24 of a mode in bit 24, bit 25 in bits 24 and 25.
NURVO_RESULT OrbHal::HdRxModeTsSet(int mode)
{
    uint32_t code = 0;
    // Only the low five bits select the mode; bits 24 and 25 are handled further down. An unknown
    // mode returns before the register is touched.
    switch (mode & 0x1F)
    {
    case 17: code = 0; break;
    case 18: code = 1; break;
    case 19: code = 2; break;
    case 20: code = 3; break;
    case 25: code = 7; break;
    default: return NURVO_E_INVALID_MODE;
    }
    uint32_t word = 0;
    const NURVO_RESULT result = BlockRead(m_pRxRegs, HdCtrlReg, word);
    if (NurvoFailed(result))
        return result;
    // The whole field from bit 21 to bit 25 is cleared first, so no option bit survives from the
    // previous mode. The new word is built in memory and written once, so the block does not pass
    // through a half-changed mode. Mode 19 with bit 24 set adds 2 << 21 and bit 24, that is
    // 0x01400000.
    word = (word & ~RegBits(25, 21)) | (code << 21);
    if (mode & (1 << 24))
        word |= RegBit(24);
    // Bit 25 of the mode implies register bit 24 as well, because HdRxModeTsGet looks at bit 25
    // only when bit 24 is set.
    if (mode & (1 << 25))
        word |= RegBit(24) | RegBit(25);
    return BlockWrite(m_pRxRegs, HdCtrlReg, word);
}

NURVO_RESULT OrbHal::HdRxModeTsGet(int& mode)
{
    uint32_t word = 0;
    const NURVO_RESULT result = BlockRead(m_pRxRegs, HdCtrlReg, word);
    if (NurvoFailed(result))
        return result;
    // Inverse of the switch in HdRxModeTsSet, indexed by the three code bits. Codes 4 to 6 have no
    // mode and are marked -1, which ends in an error with the caller's mode unchanged. The two
    // tables have to be changed together.
    static const int Modes[8] = {17, 18, 19, 20, -1, -1, -1, 25};
    const int code = Modes[RegFieldGet(word, RegBits(23, 21), 21)];
    if (code < 0)
        return NURVO_E_INVALID_MODE;
    mode = code;
    // Register bit 24 says that one of the two options is on and bit 25 says which one, so exactly
    // one mode bit is reported. A mode set with both bits 24 and 25 therefore reads back with bit
    // 25 only.
    if (word & RegBit(24))
        mode |= (word & RegBit(25)) ? (1 << 25) : (1 << 24);
    return result;
}

// One register serves for both the command and the reply. The command is written, then the same
// register is polled until bit 31 shows completion, and the low 16 bits are returned as the data.
// Both command words built by the callers have bit 31 clear, so a command itself does not look
// like a finished reply. On timeout or a register error value is not changed.
NURVO_RESULT OrbHal::HdGs29xxSpiAccess(uint32_t command, int& value)
{
    NURVO_RESULT result = BlockWrite(m_pRxRegs, HdGs29xxReg, command);
    if (NurvoFailed(result))
        return result;
    for (int sleeps = 0;; ++sleeps)
    {
        uint32_t word = 0;
        result = BlockRead(m_pRxRegs, HdGs29xxReg, word);
        if (NurvoFailed(result))
            return result;
        if (word & RegBit(31))
        {
            value = static_cast<int>(word & 0xFFFF);
            return NURVO_OK;
        }
        // Checked after the read, so a reply that arrives during the last sleep is still picked
        // up.
        if (sleeps == Gs29xxSleeps)
            return NURVO_E_TIMEOUT;
        XpUtil::Sleep(1);
    }
}

NURVO_RESULT OrbHal::HdGs29xxSpiRead(int reg, int& value)
{
    // The top nibble 7 marks a read and the register number occupies bits 27:16, so register 0x123
    // gives 0x71230000. The mask keeps a larger number from altering the top nibble.
    return HdGs29xxSpiAccess(0x70000000u | ((static_cast<uint32_t>(reg) << 16) & 0xFFF0000u), value);
}

NURVO_RESULT OrbHal::HdGs29xxSpiWrite(int reg, int value)
{
    // A write is completed by the same polling as a read, so its success means that bit 31 was
    // seen. The 16 bits that come back are dropped.
    int ignored = 0;
    return HdGs29xxSpiAccess(0x50000000u | ((static_cast<uint32_t>(reg) << 16) & 0xFFF0000u) |
                                 (static_cast<uint32_t>(value) & 0xFFFF),
                             ignored);
}

//-----------------------------------------------------------------------------
// Genlock registers

NURVO_RESULT OrbHal::HdGenlRefSourceGet(int& source)
{
    uint32_t field = 0;
    const NURVO_RESULT result = FieldRead(m_pWindow, GenlCtrlReg, RegBits(3, 0), field);
    if (!NurvoFailed(result))
        source = static_cast<int>(field);
    return result;
}

NURVO_RESULT OrbHal::HdGenlRefSourceSet(int source)
{
    return FieldWrite(m_pWindow, GenlCtrlReg, RegBits(3, 0), static_cast<uint32_t>(source));
}

NURVO_RESULT OrbHal::HdGenlAsyncResetSet(bool reset) { return FieldWrite(m_pWindow, GenlCtrlReg, RegBit(4), reset ? 1 : 0); }
NURVO_RESULT OrbHal::HdGenlRepeatFrame() { return FieldWrite(m_pWindow, GenlCmdReg, RegBit(0), 1); }
NURVO_RESULT OrbHal::HdGenlLedControl(int state) { return HdLedBits(m_pWindow, GenlLedReg, state); }
// Writes ones over the same 16 bits that HdGenlRepeatFrameCountGet reads.
NURVO_RESULT OrbHal::HdGenlRepeatFrameCountClear() { return BlockWrite(m_pWindow, GenlRepeatCountReg, 0xFFFF); }

NURVO_RESULT OrbHal::HdGenlRepeatFrameCountGet(int& count)
{
    uint32_t field = 0;
    const NURVO_RESULT result = FieldRead(m_pWindow, GenlRepeatCountReg, RegBits(15, 0), field);
    if (!NurvoFailed(result))
        count = static_cast<int>(field);
    return result;
}

NURVO_RESULT OrbHal::HdGenlReferenceFrameGet(int64_t& frame)
{
    uint32_t low = 0;
    uint32_t high = 0;
    NURVO_RESULT result = BlockRead(m_pWindow, GenlRefFrameReg, low);
    if (!NurvoFailed(result))
        result = BlockRead(m_pWindow, GenlRefFrameReg + 4, high);
    // The high word is widened before the shift, as shifting a 32-bit value by 32 is undefined.
    // The frame is assigned only when both reads succeeded, so the caller never gets half of it.
    if (!NurvoFailed(result))
        frame = static_cast<int64_t>((uint64_t(high) << 32) | low);
    return result;
}

//-----------------------------------------------------------------------------
// Genlock and reference requests

NURVO_RESULT OrbHal::GetGenlockState(int& state, int& vidStd)
{
    _OrbIoctlGenlockStateOutput output = {};
    const NURVO_RESULT result =
        Request(ORB_IOCTL_GET_GENLOCK_STATE, nullptr, 0, &output, sizeof(output));
    if (NurvoFailed(result))
        return result;
    // States 2 and 3 are passed on and every other driver value is reported as 1, so callers have
    // to deal with three states only.
    state = output.m_State == 2 || output.m_State == 3 ? output.m_State : 1;
    vidStd = KyVidStd2NurvoVidStd(output.m_VidStd);
    return result;
}

NURVO_RESULT OrbHal::GenRefPropsGet(KyGenRefProps& props)
{
    _OrbIoctlCmdHdr input = {ORB_GEN_CMD_GENREF_PROPS_GET, m_PortIndex};
    _OrbIoctlGenRefProps output = {};
    const NURVO_RESULT result = Request(ORB_IOCTL_GEN_CMD, &input, sizeof(input), &output, sizeof(output));
    if (NurvoFailed(result))
        return result;
    // An unknown state is refused before any member of props is written, so on failure the
    // caller's structure is untouched. GenRefPropsNotify applies the same range to what it sends.
    if (output.m_State < 0 || output.m_State > 2)
        return NURVO_E_INTERNAL;
    props.m_Port = output.m_PortIndex;
    props.m_State = output.m_State;
    props.m_VidStd = KyVidStd2NurvoVidStd(output.m_VidStd);
    props.m_VidStd2 = KyVidStd2NurvoVidStd(output.m_VidStd2);
    props.m_Word5 = output.m_Word5;
    props.m_Word6 = output.m_Word6;
    return result;
}

NURVO_RESULT OrbHal::GenRefPropsNotify(const KyGenRefProps& props)
{
    if (props.m_State < 0 || props.m_State > 2)
        return NURVO_E_INTERNAL;
    // The request is the command header followed directly by the properties, sent as one buffer.
    // The initializers are positional and have to follow the member order of _OrbIoctlGenRefProps.
    // The video standards are converted to driver codes here, the reverse of GenRefPropsGet.
    struct
    {
        _OrbIoctlCmdHdr m_Hdr;
        _OrbIoctlGenRefProps m_Props;
    } input = {{ORB_GEN_CMD_GENREF_PROPS_NOTIFY, m_PortIndex},
               {props.m_Port, props.m_State, NurvoVidStd2KyVidStd(props.m_VidStd),
                NurvoVidStd2KyVidStd(props.m_VidStd2), props.m_Word5, props.m_Word6}};
    const NURVO_RESULT result = Request(ORB_IOCTL_GEN_CMD, &input, sizeof(input), nullptr, 0);
    // A non-failing result is flattened to plain NURVO_OK, whereas GenRefPropsGet hands the code
    // from Request through unchanged. The other commands without a reply follow the same pattern.
    return NurvoFailed(result) ? result : NURVO_OK;
}

NURVO_RESULT OrbHal::DetectedVidStd(int port, KyVideoStandard& vidStd, unsigned& value1,
                                    unsigned& value2, KyAspectRatio& aspectRatio)
{
    // The port comes from the caller and not from m_PortIndex, so one object can ask about another
    // port.
    _OrbIoctlCmdHdr input = {ORB_GEN_CMD_DETECTED_VIDSTD, port};
    _OrbIoctlDetectedVidStdOutput output = {};
    const NURVO_RESULT result = Request(ORB_IOCTL_GEN_CMD, &input, sizeof(input), &output, sizeof(output));
    if (NurvoFailed(result))
        return result;
    vidStd.m_VidStd = KyVidStd2NurvoVidStd(output.m_VidStd);
    vidStd.m_Variant = 0;
    value1 = static_cast<unsigned>(output.m_Value1);
    value2 = static_cast<unsigned>(output.m_Value2);
    aspectRatio = static_cast<KyAspectRatio>(AspectRatioOf(output.m_AspectRatio));
    return result;
}

//-----------------------------------------------------------------------------
// Encoder/decoder sharing

NURVO_RESULT OrbHal::EnDecGet(uint32_t command, int& value)
{
    _OrbIoctlCmdHdr input = {command, m_PortIndex};
    int32_t output = 0;
    const NURVO_RESULT result = Request(ORB_IOCTL_ENDEC_CMD, &input, sizeof(input), &output, sizeof(output));
    if (!NurvoFailed(result))
        value = output;
    return result;
}

NURVO_RESULT OrbHal::EnDecSet(uint32_t command, int value)
{
    _OrbIoctlPortCmdInput input = {{command, m_PortIndex}, {value, 0}};
    // The length is 12 and not sizeof(input): the command, the port and the value are sent, and
    // the zero behind them is left out. MatrixCommand sends the same shape.
    const NURVO_RESULT result = Request(ORB_IOCTL_ENDEC_CMD, &input, 12, nullptr, 0);
    return NurvoFailed(result) ? result : NURVO_OK;
}

NURVO_RESULT OrbHal::EnDecSourcePortGet(int& port) { return EnDecGet(ORB_ENDEC_CMD_SOURCE_PORT_GET, port); }
NURVO_RESULT OrbHal::EnDecSourcePortSet(int port) { return EnDecSet(ORB_ENDEC_CMD_SOURCE_PORT_SET, port); }

NURVO_RESULT OrbHal::EnDecVidStdGet(int& vidStd)
{
    // The driver's code is kept apart from the library's code. The conversion runs only after a
    // successful request, so vidStd is unchanged on failure.
    int code = -1;
    const NURVO_RESULT result = EnDecGet(ORB_ENDEC_CMD_VIDSTD_GET, code);
    if (!NurvoFailed(result))
        vidStd = KyVidStd2NurvoVidStd(code);
    return result;
}

NURVO_RESULT OrbHal::EnDecVidStdSet(int vidStd)
{
    return EnDecSet(ORB_ENDEC_CMD_VIDSTD_SET, NurvoVidStd2KyVidStd(vidStd));
}

//-----------------------------------------------------------------------------
// Matrix and HD channel commands

NURVO_RESULT OrbHal::MatrixCommand(uint32_t command, int32_t word, void* reply, unsigned replySize)
{
    _OrbIoctlPortCmdInput input = {{command, m_PortIndex}, {word, 0}};
    const NURVO_RESULT result = Request(ORB_IOCTL_MATRIX_CMD, &input, 12, reply, replySize);
    // Without a reply buffer success is reported as NURVO_OK; with one, the code from Request is
    // returned as it is. Failures pass through in both cases.
    return NurvoFailed(result) || reply != nullptr ? result : NURVO_OK;
}

NURVO_RESULT OrbHal::HdWaitFrame(int port, int64_t& frame, int timeoutMs)
{
    // The -1 fills the field in which the extended overload sends its inOut value. Both overloads
    // wait on the port given by the caller, not on m_PortIndex.
    _OrbIoctlMatrixWaitFrameInput input = {{ORB_MATRIX_CMD_WAIT_FRAME, port}, -1, timeoutMs, 0};
    int64_t output = 0;
    const NURVO_RESULT result = Request(ORB_IOCTL_MATRIX_CMD, &input, sizeof(input), &output, sizeof(output));
    if (!NurvoFailed(result))
        frame = output;
    return result;
}

NURVO_RESULT OrbHal::HdWaitFrame(int port, int64_t& frame, int timeoutMs, int64_t& value1,
                                 int64_t& value2, int64_t& inOut, int& value3)
{
    // inOut is sent with the request and replaced by the driver's answer. As with the other
    // outputs, this happens only on success, so after a failed wait the caller still has the value
    // it passed in.
    _OrbIoctlMatrixWaitFrameInput input = {{ORB_MATRIX_CMD_WAIT_FRAME_EXT, port}, inOut, timeoutMs, 0};
    _OrbIoctlMatrixWaitFrameExtOutput output = {};
    const NURVO_RESULT result = Request(ORB_IOCTL_MATRIX_CMD, &input, sizeof(input), &output, sizeof(output));
    if (NurvoFailed(result))
        return result;
    frame = output.m_Frame;
    value1 = output.m_Value1;
    value2 = output.m_Value2;
    inOut = output.m_InOut;
    value3 = output.m_Value3;
    return result;
}

NURVO_RESULT OrbHal::HdMatrixStop()
{
    _OrbIoctlCmdHdr input = {ORB_MATRIX_CMD_STOP, m_PortIndex};
    const NURVO_RESULT result = Request(ORB_IOCTL_MATRIX_CMD, &input, sizeof(input), nullptr, 0);
    return NurvoFailed(result) ? result : NURVO_OK;
}

NURVO_RESULT OrbHal::HdMatrixCurrFrameGet(int64_t& frame)
{
    _OrbIoctlCmdHdr input = {ORB_MATRIX_CMD_CURR_FRAME, m_PortIndex};
    int64_t output = 0;
    const NURVO_RESULT result = Request(ORB_IOCTL_MATRIX_CMD, &input, sizeof(input), &output, sizeof(output));
    if (!NurvoFailed(result))
        frame = output;
    return result;
}

NURVO_RESULT OrbHal::HdMatrixAttachToRow(int row) { return MatrixCommand(ORB_MATRIX_CMD_ATTACH_TO_ROW, row, nullptr, 0); }
NURVO_RESULT OrbHal::HdFifoSizeSet(int size) { return MatrixCommand(ORB_MATRIX_CMD_FIFO_SIZE_SET, size, nullptr, 0); }

NURVO_RESULT OrbHal::MatrixWordGet(uint32_t command, int& value)
{
    _OrbIoctlCmdHdr input = {command, m_PortIndex};
    int32_t output = 0;
    const NURVO_RESULT result = Request(ORB_IOCTL_MATRIX_CMD, &input, sizeof(input), &output, sizeof(output));
    if (!NurvoFailed(result))
        value = output;
    return result;
}

NURVO_RESULT OrbHal::HdFifoLoadGet(int& load) { return MatrixWordGet(ORB_MATRIX_CMD_FIFO_LOAD, load); }
NURVO_RESULT OrbHal::HdFifoSizeGet(int& size) { return MatrixWordGet(ORB_MATRIX_CMD_FIFO_SIZE, size); }
NURVO_RESULT OrbHal::HdFifoSizeMaxGet(int& size) { return MatrixWordGet(ORB_MATRIX_CMD_FIFO_SIZE_MAX, size); }

// The ASI control value word holds only the listed values; another value
// is refused rather than sent.
NURVO_RESULT OrbHal::HdAsiRxCtrlSet(int control)
{
    // Receive control goes out as given, while HdAsiTxCtrlSet first translates its codes. Both end
    // in the same ORB_MATRIX_CMD_ASI_CONTROL word of the port, so the later call replaces what the
    // earlier one sent.
    if (control != 0 && control != 1)
        return NURVO_E_INVALID_ARG;
    return MatrixCommand(ORB_MATRIX_CMD_ASI_CONTROL, control, nullptr, 0);
}

NURVO_RESULT OrbHal::HdAsiTxCtrlSet(int control)
{
    int value = -1;
    // Transmit codes 1, 2 and 3 become the driver words 0, 1 and 3, so the word 2 is never sent.
    // The initial -1 does not reach the driver either, since the default branch returns first.
    switch (control)
    {
    case 1: value = 0; break;
    case 2: value = 1; break;
    case 3: value = 3; break;
    default: return NURVO_E_INVALID_ARG;
    }
    return MatrixCommand(ORB_MATRIX_CMD_ASI_CONTROL, value, nullptr, 0);
}

NURVO_RESULT OrbHal::HdMatrixGetBufConf(int& vidStd, int& value)
{
    _OrbIoctlCmdHdr input = {ORB_MATRIX_CMD_BUF_CONFIG, m_PortIndex};
    int32_t output[2] = {};
    const NURVO_RESULT result = Request(ORB_IOCTL_MATRIX_CMD, &input, sizeof(input), output, sizeof(output));
    if (NurvoFailed(result))
        return result;
    vidStd = KyVidStd2NurvoVidStd(output[0]);
    value = output[1];
    return result;
}

NURVO_RESULT OrbHal::HdMatrixNextFrameSet(int64_t frame)
{
    struct
    {
        _OrbIoctlCmdHdr m_Hdr;
        int64_t m_Frame;
    } input = {{ORB_MATRIX_CMD_NEXT_FRAME, m_PortIndex}, frame};
    const NURVO_RESULT result = Request(ORB_IOCTL_MATRIX_CMD, &input, sizeof(input), nullptr, 0);
    return NurvoFailed(result) ? result : NURVO_OK;
}

NURVO_RESULT OrbHal::HdMatrixFrameInfoGet(int64_t frame, int64_t& value1, int64_t& value2)
{
    struct
    {
        _OrbIoctlCmdHdr m_Hdr;
        int64_t m_Frame;
    } input = {{ORB_MATRIX_CMD_FRAME_INFO, m_PortIndex}, frame};
    // The driver answers with two 64-bit values, copied out only after success.
    int64_t output[2] = {};
    const NURVO_RESULT result = Request(ORB_IOCTL_MATRIX_CMD, &input, sizeof(input), output, sizeof(output));
    if (NurvoFailed(result))
        return result;
    value1 = output[0];
    value2 = output[1];
    return result;
}

NURVO_RESULT OrbHal::HdMatrixStart(int64_t startFrame, bool flag1, bool flag2, int value1,
                                   unsigned value2, unsigned value3, bool flag3)
{
    _OrbIoctlMatrixStartInput input = {};
    input.m_Hdr = {ORB_MATRIX_CMD_START, m_PortIndex};
    input.m_StartFrame = startFrame;
    // flag1 is inverted: bit 0 is set when flag1 is false. With all three flags false the word is
    // 1, and with flag1 and flag2 true and flag3 false it is 2.
    input.m_Flags = (flag1 ? 0u : 1u) | (flag2 ? 2u : 0u) | (flag3 ? 4u : 0u);
    // The word order differs from the parameter order: value2 and value3 come first and value1
    // goes last.
    input.m_Words[0] = value2;
    input.m_Words[1] = value3;
    input.m_Words[2] = static_cast<uint32_t>(value1);
    const NURVO_RESULT result = Request(ORB_IOCTL_MATRIX_CMD, &input, sizeof(input), nullptr, 0);
    return NurvoFailed(result) ? result : NURVO_OK;
}

// Translates the library's transfer setup into driver codes, for both the size query and the
// transfer itself. Each selector is range-checked and an unknown one gives NURVO_E_INTERNAL. In
// that case pars is only partly filled and must not be sent; both callers return at once.
NURVO_RESULT OrbHal::InitOrbIoctlMatrixCmdDmaCommonPars(const KyMatrixMemTrSetup& setup,
                                                        _OrbIoctlMatrixCmdDmaCommonPars& pars)
{
    pars = {};
    pars.m_Field0 = static_cast<uint64_t>(setup.m_Frame);
    pars.m_Field1 = static_cast<uint32_t>(setup.m_StartLine);
    pars.m_Field2 = static_cast<uint32_t>(setup.m_NumLines);
    // The driver numbers the transfer types differently, for example 3 becomes 4 and 4 becomes 7.
    // Types 5 and 6 return right here: their format, mode, scaling, stream and stride are neither
    // checked nor passed on, and those fields keep the zeros from the reset above.
    switch (setup.m_TrType)
    {
    case 0: pars.m_TransferType = 0; break;
    case 1: pars.m_TransferType = 1; break;
    case 2: pars.m_TransferType = 2; break;
    case 3: pars.m_TransferType = 4; break;
    case 4: pars.m_TransferType = 7; break;
    case 5: pars.m_TransferType = 3; return NURVO_OK;
    case 6: pars.m_TransferType = 5; return NURVO_OK;
    default: return NURVO_E_INTERNAL;
    }
    // The sample size is sent as an index, with 32, 64, 128 and 256 becoming 0 to 3.
    switch (setup.m_DataFormat)
    {
    case 32: pars.m_SampleSize = 0; break;
    case 64: pars.m_SampleSize = 1; break;
    case 128: pars.m_SampleSize = 2; break;
    case 256: pars.m_SampleSize = 3; break;
    default: return NURVO_E_INTERNAL;
    }
    if (setup.m_Mode < 0 || setup.m_Mode > 4)
        return NURVO_E_INTERNAL;
    // Mode 4 is expressed by the first word alone, as {1, 0}. Modes 0 to 3 leave the first word at
    // 0 and put the mode in the second, so mode 2 gives {0, 2}.
    pars.m_DataKind[0] = setup.m_Mode == 4 ? 1 : 0;
    pars.m_DataKind[1] = setup.m_Mode == 4 ? 0 : static_cast<uint32_t>(setup.m_Mode);
    if (setup.m_Scaling < 1 || setup.m_Scaling > 3)
        return NURVO_E_INTERNAL;
    // Go by the assignments here, as the names on the two sides do not line up: m_Scaling, 1 to 3,
    // is stored from 0 in m_LineMode, and m_Stream goes through the table into the driver's
    // m_Scaling. Stream 3, for example, is sent as 6.
    pars.m_LineMode = static_cast<uint32_t>(setup.m_Scaling - 1);
    static const uint32_t Streams[5] = {0, 2, 1, 6, 5};
    if (setup.m_Stream < 0 || setup.m_Stream > 4)
        return NURVO_E_INTERNAL;
    pars.m_Scaling = Streams[setup.m_Stream];
    pars.m_Field10 = static_cast<uint32_t>(setup.m_Stride);
    return NURVO_OK;
}

NURVO_RESULT OrbHal::HdMatrixGetReqDmaSize(const KyMatrixMemTrSetup& setup, int& size)
{
    _OrbIoctlMatrixDmaSizeInput input = {};
    input.m_Hdr = {ORB_MATRIX_CMD_REQ_DMA_SIZE, m_PortIndex};
    // The size is asked for with the same translated parameters that a transfer would use, so a
    // setup refused there is refused here too, before any request.
    NURVO_RESULT result = InitOrbIoctlMatrixCmdDmaCommonPars(setup, input.m_Pars);
    if (NurvoFailed(result))
        return result;
    int32_t output = 0;
    result = Request(ORB_IOCTL_MATRIX_CMD, &input, sizeof(input), &output, sizeof(output));
    if (!NurvoFailed(result))
        size = output;
    return result;
}

// One matrix transfer; a type-5 read and a type-6 write go on for the rest
// until the length is done. A request that reports more than was asked, or
// a continuation that moves nothing, is a driver fault.
NURVO_RESULT OrbHal::HdMatrixTransfer(bool read, char* buffer, int& length,
                                      const KyMatrixMemTrSetup& setup)
{
    // An alignment of 0 is treated as 1, which avoids a division by zero and accepts any address
    // and length.
    const uint32_t align = m_DmaAlignment != 0 ? m_DmaAlignment : 1;
    if (buffer == nullptr || reinterpret_cast<uintptr_t>(buffer) % align != 0)
        return NURVO_E_INVALID_BUF;
    // The sign is tested first, because the cast would turn a negative length into a large
    // positive one. A length of 0 passes and still sends one request.
    if (length < 0 || static_cast<uint32_t>(length) % align != 0)
        return NURVO_E_INVALID_SIZE;
    _OrbIoctlMatrixTransferInput input = {};
    input.m_Hdr = {read ? ORB_MATRIX_CMD_READ : ORB_MATRIX_CMD_WRITE, m_PortIndex};
    NURVO_RESULT result = InitOrbIoctlMatrixCmdDmaCommonPars(setup, input.m_Pars);
    if (NurvoFailed(result))
        return result;
    input.m_SetupField11 = setup.m_Extra;
    // The repeating type depends on the direction. A read with type 6 or a write with type 5 is
    // sent once, like the remaining types.
    const bool repeat = read ? setup.m_TrType == 5 : setup.m_TrType == 6;

    // The reply area is allocated once on the heap, zero-filled, and reused for each request. The
    // nothrow form turns a failed allocation into an error code instead of an exception.
    std::unique_ptr<uint8_t[]> output(new (std::nothrow) uint8_t[ORB_MATRIX_OUTPUT_SIZE]());
    if (!output)
        return NURVO_E_OUT_OF_MEM;
    int total = 0;
    for (int requests = 0;; ++requests)
    {
        // Only the address and the remaining length change between requests; the setup parameters
        // stay the same. With a length of 4096 and 1024 bytes moved by the first request, the
        // second starts at buffer + 1024 and asks for 3072.
        input.m_BufferAddress = reinterpret_cast<uintptr_t>(buffer + total);
        input.m_Length = length - total;
        result = Request(ORB_IOCTL_MATRIX_CMD, &input, sizeof(input), output.get(), ORB_MATRIX_OUTPUT_SIZE);
        if (NurvoFailed(result))
            return result;
        // The first four bytes of the reply are the byte count. They are copied out because the
        // reply is a plain byte array.
        int32_t count = 0;
        std::memcpy(&count, output.get(), sizeof(count));
        // The count is checked before it is added, so total can never pass length and the next
        // address stays inside the buffer. A zero count is accepted on the first request but not
        // on a continuation, where it could otherwise loop forever.
        if (count < 0 || count > length - total || (requests > 0 && count == 0))
            return NURVO_E_DEV_DRIVER;
        total += count;
        if (!repeat || total == length)
            break;
    }
    // length becomes the number of bytes actually moved, which for a single request can be less
    // than was asked. On an error it keeps the requested value, even if earlier requests of the
    // same call already moved data.
    length = total;
    return NURVO_OK;
}

NURVO_RESULT OrbHal::HdMatrixRead(char* buffer, int& length, const KyMatrixMemTrSetup& setup)
{
    return HdMatrixTransfer(true, buffer, length, setup);
}

NURVO_RESULT OrbHal::HdMatrixWrite(char* buffer, int& length, const KyMatrixMemTrSetup& setup)
{
    return HdMatrixTransfer(false, buffer, length, setup);
}

//-----------------------------------------------------------------------------
// SDI audio and SMPTE 2020 data

NURVO_RESULT OrbHal::AudChanExtractModeSet(int port, const std::vector<KyAudExtractMode>& modes)
{
    // More than eight modes are refused as a whole, not cut short. An empty vector is allowed and
    // sends a count of 0.
    if (modes.size() > 8)
        return NURVO_E_INVALID_ARG;
    _OrbIoctlExtractModesSetInput input = {};
    // Port -1 stands for this object's own port; any other number is sent as it is.
    // AudChanExtractModeGet does the same.
    input.m_Hdr = {ORB_SDIAV_CMD_EXTRACT_MODES_SET, port == -1 ? m_PortIndex : port};
    input.m_Count = static_cast<int32_t>(modes.size());
    for (size_t i = 0; i < modes.size(); ++i)
    {
        // The position in the vector is the channel index, so modes[3] applies to channel 3.
        input.m_ChannelIndex[i] = static_cast<int32_t>(i);
        input.m_Modes[i] = AudExtractModeOf(modes[i]);
    }
    const NURVO_RESULT result = Request(ORB_IOCTL_SDIAV_CMD, &input, sizeof(input), nullptr, 0);
    return NurvoFailed(result) ? result : NURVO_OK;
}

NURVO_RESULT OrbHal::AudChanExtractModeGet(int port, std::vector<KyAudExtractMode>& modes)
{
    _OrbIoctlCmdHdr input = {ORB_SDIAV_CMD_EXTRACT_MODES_GET, port == -1 ? m_PortIndex : port};
    _OrbIoctlExtractModesOutput output = {};
    const NURVO_RESULT result = Request(ORB_IOCTL_SDIAV_CMD, &input, sizeof(input), &output, sizeof(output));
    if (NurvoFailed(result))
        return result;
    // The limit comes from the reply array itself. The driver's count is checked against it before
    // it is used to size the vector and to index the array, and modes is resized only after that.
    const int room = static_cast<int>(sizeof(output.m_Modes) / sizeof(output.m_Modes[0]));
    if (output.m_Count < 0 || output.m_Count > room)
        return NURVO_E_DEV_DRIVER;
    modes.resize(static_cast<size_t>(output.m_Count));
    for (int i = 0; i < output.m_Count; ++i)
        modes[static_cast<size_t>(i)] = static_cast<KyAudExtractMode>(AudExtractModeOf(output.m_Modes[i]));
    return result;
}

NURVO_RESULT OrbHal::GetAudChanStatus(int port, std::vector<KyAudChanStatus>& status)
{
    // The port is sent unchanged; -1 is not replaced by the own port here, unlike in the extract
    // mode methods.
    _OrbIoctlCmdHdr input = {ORB_GEN_CMD_AUDIO_CHAN_STATUS, port};
    std::unique_ptr<_OrbIoctlAudChanStatusOutput> output(new (std::nothrow) _OrbIoctlAudChanStatusOutput());
    if (!output)
        return NURVO_E_OUT_OF_MEM;
    const NURVO_RESULT result = Request(ORB_IOCTL_GEN_CMD, &input, sizeof(input), output.get(), sizeof(*output));
    if (NurvoFailed(result))
        return result;
    // The count is unsigned, so this one upper bound is enough to keep the loop inside the reply's
    // entries.
    if (output->m_Count > static_cast<uint32_t>(ORB_AUDIO_CHAN_MAX))
        return NURVO_E_DEV_DRIVER;
    status.resize(output->m_Count);
    for (uint32_t i = 0; i < output->m_Count; ++i)
    {
        const _OrbIoctlAudChanStatusEntry& entry = output->m_Entries[i];
        KyAudChanStatus& chan = status[i];
        chan.m_ChanIdx = entry.m_Channel;
        chan.m_Valid = entry.m_Valid != 0;
        chan.m_Value = entry.m_Word3;
        // Driver kinds 1 and 2 are kept, -1 becomes 3 and anything else becomes 0.
        chan.m_Kind = entry.m_Kind == 1 ? 1 : entry.m_Kind == 2 ? 2 : entry.m_Kind == -1 ? 3 : 0;
        // The length is checked for each entry before the copy, as it decides how many bytes are
        // written to m_Data. A bad entry ends the call when status has already been resized and
        // the earlier channels filled in, so on failure its contents must not be used.
        if (entry.m_DataLength < 0 || entry.m_DataLength > ORB_AUDIO_CHAN_DATA_SIZE)
            return NURVO_E_DEV_DRIVER;
        chan.m_DataLength = entry.m_DataLength;
        std::memcpy(chan.m_Data, entry.m_Data, static_cast<size_t>(entry.m_DataLength));
    }
    return result;
}

NURVO_RESULT OrbHal::SdiAvRxGetSmpte2020(int port, unsigned char* buffer, int size, int& length)
{
    // The buffer must have room for the largest packet even if the one waiting is shorter, since
    // its length is known only after the driver has answered. A null buffer gives the same error.
    if (buffer == nullptr || size < ORB_SMPTE2020_MAX_LENGTH)
        return NURVO_E_BUF_TOO_SMALL;
    _OrbIoctlCmdHdr input = {ORB_SDIAV_CMD_SMPTE2020_READ, port};
    std::unique_ptr<_OrbIoctlSmpte2020Output> output(new (std::nothrow) _OrbIoctlSmpte2020Output());
    if (!output)
        return NURVO_E_OUT_OF_MEM;
    const NURVO_RESULT result = Request(ORB_IOCTL_SDIAV_CMD, &input, sizeof(input), output.get(), sizeof(*output));
    if (NurvoFailed(result))
        return result;
    // The reported length is checked against both the reply's data area and the caller's buffer
    // before the copy. length is set only after that, so a failed call leaves both length and
    // buffer as they were.
    if (output->m_Length < 0 || output->m_Length > ORB_SMPTE2020_MAX_LENGTH || output->m_Length > size)
        return NURVO_E_DEV_DRIVER;
    length = output->m_Length;
    std::memcpy(buffer, output->m_Data, static_cast<size_t>(length));
    return result;
}

#undef ORB_HAL_RX_FIELD_SET
#undef ORB_HAL_RX_FIELD_GET
