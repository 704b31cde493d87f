// The PCIe card layer: the receive and transmit port operations of the ASI
// and SDI ports (flags, resets, rates, status, LEDs, transmit fail-safe, rate
// locking, loop-back data and the simultaneous start of several transmit
// ports).
//
// Flags, fail-safe and the receive rate go through the port's receive and
// transmit requests; the rest reads and writes the port's receive block (X),
// transmit block (T) and the general registers (G).
#include "Hal/OrbHal.h"

#include <cstring>

namespace {

// Drives one port of the card along two routes. Flags, transmit fail-safe, the receive rate and
// the genref state are packed into a PortCmd and handed to the driver through Request, while the
// other operations read or write registers directly through the block accessors. Single-bit
// settings use masked writes, which read the word, change the bits under the mask and write it
// back, so neighbouring fields survive. Model number and firmware version decide which register a
// reset goes to and which status fields exist. Getters fill their outputs only once the reads they
// need have succeeded.
constexpr uint32_t Bit(unsigned n)
{
    return 1u << n;
}

// General register: the older models reset their ports here.
constexpr uint32_t GenControlReg = 0x00;
constexpr uint32_t GenResetBit = Bit(2);
constexpr uint32_t GenExtClkFreqReg = 0x64;

// Receive block.
constexpr uint32_t RxControlReg = 0x04;
constexpr uint32_t RxStatusReg = 0x08;
constexpr uint32_t RxClkFreqReg = 0x14;
constexpr uint32_t RxLoopBackReg = 0x1C;
constexpr uint32_t RxLoopBackDataReg = 0x20;
constexpr uint32_t RxViolCountReg = 0x34;
constexpr uint32_t RxFifoResetBit = Bit(22);
constexpr uint32_t RxFullResetBit = Bit(23);
constexpr uint32_t RxStatusFlagBit = Bit(24);
constexpr uint32_t RxEqualiseBit = Bit(4);
constexpr uint32_t RxLedShift = 20;

// Transmit block.
constexpr uint32_t TxControlReg = 0x04;
constexpr uint32_t TxRateLockReg = 0x10;
constexpr uint32_t TxLoopBackReg = 0x1C;
constexpr uint32_t TxPhaseModReg = 0x2C;
constexpr uint32_t TxFifoResetBit = Bit(22);
constexpr uint32_t TxFullResetBit = Bit(23);
constexpr uint32_t TxPowerBit = Bit(17);
constexpr uint32_t TxRateLockBit = Bit(29);
// Bits 6:5 of the transmit control word, the two-bit field MultiPortTxControlSet replaces; its
// shift of 5 must stay in step with this mask.
constexpr uint32_t TxControlMask = Bit(5) | Bit(6);

// Fixed answer of TxExitLoadGet; no register is read for it.
constexpr int TxExitLoad = 204;

// Reset and status models: product facts of the older cards.
constexpr int RxFullResetOnlyModels[] = {2111, 2112};
constexpr int RxOldModels[] = {2100, 2102};    // general reset up to firmware 3
// Concerns the FIFO reset only: a full reset of this model goes through the receive block whatever
// the firmware.
constexpr int RxOldFifoResetModel = 2107;       // general FIFO reset up to firmware 0
constexpr int RxStatusModel = 2102;
// The firmware limits of these two models apply to the FIFO reset; TxReset sends their full reset
// to the general register at any firmware.
constexpr int TxOldModel1 = 2101;               // general reset up to firmware 2
constexpr int TxOldModel2 = 2105;               // general reset up to firmware 4

template <size_t N>
bool IsOneOf(const int (&models)[N], int type)
{
    for (int model : models)
        if (model == type)
            return true;
    return false;
}

// Keeps bits 1 to 3 and drops the rest, so 0x1F becomes 0x0E. The bit positions are the same on
// both sides, which is why the reverse function uses the same mask.
int OrbRxFlagsToKyRxFlags(int flags)
{
    return flags & 0xE;
}

int KyRxFlagsToOrbRxFlags(int flags)
{
    return flags & 0xE;
}

// Keeps bits 1, 2, 3 and 5. Bit 4 is dropped on the way, so 0x3F becomes 0x2E.
int OrbTxFlagsToKyTxFlags(int flags)
{
    return flags & 0x2E;
}

int KyTxFlagsToOrbTxFlags(int flags)
{
    return flags & 0x2E;
}

// Packet-size (kind 3) and symbol-status (kind 12) fields of the receive
// status word.
int KyRxStatusToOrbRxStatus(int kind, int status, bool flag)
{
    // The flag changes which codes of the packet-size field are valid: with it set 0, 1 and 2 pass
    // and 3 gives -1; with it clear 0, 2 and 3 pass and 1 gives -1. The symbol status accepts 0 to
    // 2 whatever the flag.
    if (kind == 12 || (kind == 3 && flag))
        return status >= 0 && status <= 2 ? status : -1;
    if (kind == 3)
        return status == 0 || status == 2 || status == 3 ? status : -1;
    return -1;
}

} // namespace

//-----------------------------------------------------------------------------
// Requests of the receive and transmit port commands

namespace {

// Input block shared by the receive and transmit commands. Port and arguments are stored
// unchecked, and a command without arguments sends zeros in their place.
struct PortCmd
{
    _OrbIoctlPortCmdInput m_In;
    PortCmd(uint32_t command, int port, int32_t arg0 = 0, int32_t arg1 = 0)
    {
        // The whole structure is sent to the driver, so it is cleared first; otherwise fields not
        // set below would carry stack contents.
        std::memset(&m_In, 0, sizeof(m_In));
        m_In.m_Hdr.m_Cmd = command;
        m_In.m_Hdr.m_PortIndex = port;
        m_In.m_Arg[0] = arg0;
        m_In.m_Arg[1] = arg1;
    }
};

} // namespace

// Both words come from one request. On failure the caller's variables keep their old values.
NURVO_RESULT OrbHal::RxFlagsGet(int& status, int& latched)
{
    PortCmd cmd(ORB_RX_CMD_FLAGS_GET, m_PortIndex);
    _OrbIoctlFlagsOutput out = {};
    const NURVO_RESULT result =
        Request(ORB_IOCTL_RX_CMD, &cmd.m_In, sizeof(cmd.m_In), &out, sizeof(out));
    if (NurvoFailed(result))
        return result;
    status = OrbRxFlagsToKyRxFlags(out.m_Status);
    latched = OrbRxFlagsToKyRxFlags(out.m_Latched);
    return result;
}

// Flags outside the receive mask are removed before the request, so asking for only such flags
// still sends a request, with 0 as its argument.
NURVO_RESULT OrbHal::RxClearFlags(int flags)
{
    PortCmd cmd(ORB_RX_CMD_FLAGS_CLEAR, m_PortIndex, KyRxFlagsToOrbRxFlags(flags));
    return Request(ORB_IOCTL_RX_CMD, &cmd.m_In, sizeof(cmd.m_In), nullptr, 0);
}

NURVO_RESULT OrbHal::RxTsRateBpsGet(int& rate)
{
    PortCmd cmd(ORB_RX_CMD_TS_RATE_GET, m_PortIndex);
    int32_t out = 0;
    const NURVO_RESULT result =
        Request(ORB_IOCTL_RX_CMD, &cmd.m_In, sizeof(cmd.m_In), &out, sizeof(out));
    if (!NurvoFailed(result))
        rate = out;
    return result;
}

// Takes the port as an argument instead of using the object's own, so one port object can ask
// about another port.
NURVO_RESULT OrbHal::RxGenrefStateGet(int port, bool& enabled, bool& locked)
{
    PortCmd cmd(ORB_RX_CMD_GENREF_STATE_GET, port);
    int32_t out[2] = {0, 0};
    const NURVO_RESULT result =
        Request(ORB_IOCTL_RX_CMD, &cmd.m_In, sizeof(cmd.m_In), out, sizeof(out));
    if (!NurvoFailed(result))
    {
        // The reply holds the locked state first and the enabled state second, the reverse of the
        // parameter order.
        enabled = out[1] != 0;
        locked = out[0] != 0;
    }
    return result;
}

NURVO_RESULT OrbHal::TxFlagsGet(int& status, int& latched)
{
    PortCmd cmd(ORB_TX_CMD_FLAGS_GET, m_PortIndex);
    _OrbIoctlFlagsOutput out = {};
    const NURVO_RESULT result =
        Request(ORB_IOCTL_TX_CMD, &cmd.m_In, sizeof(cmd.m_In), &out, sizeof(out));
    if (NurvoFailed(result))
        return result;
    status = OrbTxFlagsToKyTxFlags(out.m_Status);
    latched = OrbTxFlagsToKyTxFlags(out.m_Latched);
    return result;
}

NURVO_RESULT OrbHal::TxClearFlags(int flags)
{
    PortCmd cmd(ORB_TX_CMD_FLAGS_CLEAR, m_PortIndex, KyTxFlagsToOrbTxFlags(flags));
    return Request(ORB_IOCTL_TX_CMD, &cmd.m_In, sizeof(cmd.m_In), nullptr, 0);
}

// The enable state travels as argument 0 and the timeout as argument 1. The timeout is passed on
// unchanged, also when disabling.
NURVO_RESULT OrbHal::TxFailsafeConfigSet(int port, bool enable, int timeout)
{
    PortCmd cmd(ORB_TX_CMD_FAILSAFE_CONFIG, port, enable ? 1 : 0, timeout);
    return Request(ORB_IOCTL_TX_CMD, &cmd.m_In, sizeof(cmd.m_In), nullptr, 0);
}

NURVO_RESULT OrbHal::TxFailsafeConfigSet(bool enable, int timeout)
{
    return TxFailsafeConfigSet(m_PortIndex, enable, timeout);
}

NURVO_RESULT OrbHal::TxFailsafeAliveSet(int port)
{
    PortCmd cmd(ORB_TX_CMD_FAILSAFE_ALIVE, port);
    return Request(ORB_IOCTL_TX_CMD, &cmd.m_In, sizeof(cmd.m_In), nullptr, 0);
}

NURVO_RESULT OrbHal::TxFailsafeAliveSet()
{
    return TxFailsafeAliveSet(m_PortIndex);
}

NURVO_RESULT OrbHal::TxFailsafeInfoGet(int port, bool& enable, int& timeout, bool& alive)
{
    PortCmd cmd(ORB_TX_CMD_FAILSAFE_INFO, port);
    _OrbIoctlFailsafeInfoOutput out = {};
    const NURVO_RESULT result =
        Request(ORB_IOCTL_TX_CMD, &cmd.m_In, sizeof(cmd.m_In), &out, sizeof(out));
    if (NurvoFailed(result))
        return result;
    enable = out.m_Enable != 0;
    timeout = out.m_Timeout;
    alive = out.m_Alive != 0;
    return result;
}

NURVO_RESULT OrbHal::TxFailsafeInfoGet(bool& enable, int& timeout, bool& alive)
{
    return TxFailsafeInfoGet(m_PortIndex, enable, timeout, alive);
}

//-----------------------------------------------------------------------------
// Receive block

NURVO_RESULT OrbHal::RxEqualise(int mode)
{
    return RxRegWriteMasked(RxControlReg, RxEqualiseBit, 4, mode == 1 ? 1 : 0);
}

// A positive reading is returned with 3 added, so 1000 gives 1003. Zero stays zero, so a stopped
// count is not reported as 3, and a word with the top bit set comes out negative and unadjusted.
NURVO_RESULT OrbHal::RxClkFrequencyGet(int& frequency)
{
    uint32_t value = 0;
    const NURVO_RESULT result = RxRegRead(RxClkFreqReg, value);
    if (NurvoFailed(result))
        return result;
    const int hz = static_cast<int>(value);
    frequency = hz > 0 ? hz + 3 : hz;
    return NURVO_OK;
}

NURVO_RESULT OrbHal::RxViolCountGet(int& count)
{
    // Refused before the register is touched, leaving count unchanged.
    if (m_TypeNumber == RxStatusModel)
        return NURVO_E_NOT_SUPPORTED;
    uint32_t value = 0;
    const NURVO_RESULT result = RxRegRead(RxViolCountReg, value);
    if (!NurvoFailed(result))
        count = static_cast<int>(value);
    return result;
}

// Needs two registers: the control word supplies the flag that tells how the packet-size bits of
// the status word are to be read. Both are read before any output is written.
NURVO_RESULT OrbHal::RxStatusGet(int& packetSize, int& second, int& clkDet)
{
    uint32_t control = 0;
    NURVO_RESULT result = RxRegRead(RxControlReg, control);
    if (NurvoFailed(result))
        return result;
    uint32_t word = 0;
    result = RxRegRead(RxStatusReg, word);
    if (NurvoFailed(result))
        return result;
    const bool flag = (control & RxStatusFlagBit) != 0;
    packetSize = KyRxStatusToOrbRxStatus(3, static_cast<int>(word & 3), flag);
    clkDet = (word & Bit(14)) != 0 ? 1 : 0;
    // Bits 3:2 are decoded only for this model; other models report -1, the same value as an
    // invalid code.
    second = m_TypeNumber == RxStatusModel
        ? KyRxStatusToOrbRxStatus(12, static_cast<int>((word >> 2) & 3), flag)
        : -1;
    return NURVO_OK;
}

NURVO_RESULT OrbHal::RxLedControl(int state)
{
    // Without LED registers of its own the card leaves the request to the base class, which then
    // also judges the state value.
    if (!m_HasRxLedRegs)
        return KyHal::RxLedControl(state);
    uint32_t bits;
    switch (state)
    {
    case 0:
    // States 0 and 5 both clear the two LED bits.
    case 5: bits = 0; break;
    case 1: bits = 1; break;
    case 2: bits = 2; break;
    case 3: bits = 3; break;
    default: return NURVO_E_INVALID_ARG;
    }
    // The LED field lies in bits 21:20 of a general register, not in the receive block, so the
    // offset counts from the start of the window.
    return RegWriteMasked(static_cast<uint32_t>(m_RxLedRegsOffset), 3u << RxLedShift, RxLedShift,
                          bits);
}

// The order of the tests matters: the model cases come before the kind is looked at, so those
// cards are reset for any kind, even an unknown one. On the remaining cards kind 1 is a full
// reset, kind 0 a FIFO reset, and other values do nothing and return success.
NURVO_RESULT OrbHal::RxReset(int kind)
{
    const int type = m_TypeNumber;
    if (IsOneOf(RxFullResetOnlyModels, type))
        return RxRegWriteMasked(RxControlReg, RxFullResetBit, 23, 1);
    if (IsOneOf(RxOldModels, type) && m_FirmwareVersion <= 3)
        return RegWriteMasked(GenControlReg, GenResetBit, 2, 1);
    if (kind == 1)
        return RxRegWriteMasked(RxControlReg, RxFullResetBit, 23, 1);
    if (kind == 0)
    {
        if (type == RxOldFifoResetModel && m_FirmwareVersion <= 0)
            return RegWriteMasked(GenControlReg, GenResetBit, 2, 1);
        return RxRegWriteMasked(RxControlReg, RxFifoResetBit, 22, 1);
    }
    return NURVO_OK;
}

// Feeds the buffer into the loop-back data register, one element per write. Loop-back must already
// be enabled in bit 8 of the receive block's loop-back register. A length of 0 succeeds even with
// a null buffer, and a failed write ends the loop with the earlier elements already delivered.
NURVO_RESULT OrbHal::WriteLoopBackData(char* buffer, int length)
{
    uint32_t enabled = 0;
    NURVO_RESULT result = RxRegReadMasked(RxLoopBackReg, Bit(8), 8, enabled);
    if (NurvoFailed(result))
        return result;
    if (enabled == 0)
        return NURVO_E_NO_LOOPBACK;
    if (m_LoopBack32bRx == -1)
        return NURVO_E_NOT_SUPPORTED;
    if (length < 0 || (buffer == nullptr && length > 0))
        return NURVO_E_INVALID_ARG;
    int step;
    // The element width follows the card: 4 bytes with 32-bit loop-back, otherwise 2 with an IF
    // ADC and 1 without.
    if (m_LoopBack32bRx == 1)
        step = 4;
    else
        step = m_HasIfAdc ? 2 : 1;
    // Only whole elements are accepted: 6 bytes fit a step of 2 but are refused with a step of 4.
    // This also keeps the copies below inside the buffer.
    if (length % step != 0)
        return NURVO_E_INVALID_SIZE;
    for (int done = 0; done < length; done += step)
    {
        uint32_t word = 0;
        if (step == 4)
            std::memcpy(&word, buffer + done, 4);
        else if (step == 2)
        {
            uint16_t half;
            // Copied instead of read through a cast pointer, because the caller's buffer need not
            // be aligned.
            std::memcpy(&half, buffer + done, 2);
            word = half;
        }
        else
            word = static_cast<uint8_t>(buffer[done]);
        result = RxRegWrite(RxLoopBackDataReg, word);
        if (NurvoFailed(result))
            return result;
    }
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// Transmit block

NURVO_RESULT OrbHal::TxNcoPhaseModGet(uint32_t& modulo)
{
    return TxRegRead(TxPhaseModReg, modulo);
}

NURVO_RESULT OrbHal::TxNcoPhaseModSet(uint32_t modulo)
{
    return TxRegWrite(TxPhaseModReg, modulo);
}

NURVO_RESULT OrbHal::TxPowerSet(int mode)
{
    return TxRegWriteMasked(TxControlReg, TxPowerBit, 17, mode == 1 ? 1 : 0);
}

NURVO_RESULT OrbHal::TxRateLock2InputGet(bool& lock, int& port)
{
    uint32_t control = 0;
    NURVO_RESULT result = TxRegRead(TxControlReg, control);
    if (NurvoFailed(result))
        return result;
    uint32_t word = 0;
    result = TxRegRead(TxRateLockReg, word);
    if (NurvoFailed(result))
        return result;
    // The lock state and the source port live in different registers. The port field is reported
    // even when the lock is off.
    lock = (control & TxRateLockBit) != 0;
    port = static_cast<int>((word >> 4) & 0xF);
    return NURVO_OK;
}

// Both registers are read before either is written, so a failed read leaves the port's settings as
// they were.
NURVO_RESULT OrbHal::TxRateLock2InputSet(bool lock, int port)
{
    uint32_t control = 0;
    NURVO_RESULT result = TxRegRead(TxControlReg, control);
    if (NurvoFailed(result))
        return result;
    uint32_t word = 0;
    result = TxRegRead(TxRateLockReg, word);
    if (NurvoFailed(result))
        return result;
    // The port goes into bits 7:4 unmasked: a wider value reaches the bits
    // above, as the card expects.
    const uint32_t source = static_cast<uint32_t>(lock ? port : m_PortIndex);
    control = lock ? control | TxRateLockBit : control & ~TxRateLockBit;
    // Only bits 7:4 are cleared first: a word of 0x125 with source 3 becomes 0x135.
    word = (word & ~0xF0u) | (source << 4);
    result = TxRegWrite(TxControlReg, control);
    if (NurvoFailed(result))
        return result;
    return TxRegWrite(TxRateLockReg, word);
}

NURVO_RESULT OrbHal::TxLoopBackModeSet(int mode)
{
    return TxRegWriteMasked(TxLoopBackReg, Bit(8), 8, mode == 1 ? 1 : 0);
}

NURVO_RESULT OrbHal::TxExitLoadGet(int& load)
{
    load = TxExitLoad;
    return NURVO_OK;
}

NURVO_RESULT OrbHal::TxExtClkFreqGet(int& frequency)
{
    // Cards without the frequency register answer with the receive rate from the driver instead,
    // and that value gets no adjustment.
    if (!m_HasExtClkFreq)
        return RxTsRateBpsGet(frequency);
    uint32_t value = 0;
    const NURVO_RESULT result = RegRead(GenExtClkFreqReg, value);
    if (NurvoFailed(result))
        return result;
    // Same adjustment as in RxClkFrequencyGet, with 0 kept as 0.
    frequency = value != 0 ? static_cast<int>(value) + 3 : 0;
    return NURVO_OK;
}

NURVO_RESULT OrbHal::TxReset(int kind)
{
    const int type = m_TypeNumber;
    const bool oldModel = type == TxOldModel1 || type == TxOldModel2;
    if (kind == 0)
    {
        // Newer firmware of these models resets the FIFO through the transmit block: model 2101
        // uses the general register at firmware 2 and the block at firmware 3.
        if ((type == TxOldModel1 && m_FirmwareVersion <= 2) ||
            (type == TxOldModel2 && m_FirmwareVersion <= 4))
            RegWriteMasked(GenControlReg, GenResetBit, 2, 1);
        else
            TxRegWriteMasked(TxControlReg, TxFifoResetBit, 22, 1);
    }
    else if (kind == 1)
    {
        if (oldModel)
            RegWriteMasked(GenControlReg, GenResetBit, 2, 1);
        else
            TxRegWriteMasked(TxControlReg, TxFullResetBit, 23, 1);
    }
    return NURVO_OK;
}

// Sets the two-bit control field of several ports in three passes: find the blocks, prepare the
// words, write them. An empty list succeeds without any register access.
NURVO_RESULT OrbHal::MultiPortTxControlSet(std::vector<int>& ports, int control)
{
    uint32_t field;
    switch (control)
    {
    // Controls 1, 2 and 3 map to field values 0, 1 and 3; the field value 2 is not produced here.
    case 1: field = 0; break;
    case 2: field = 1; break;
    case 3: field = 3; break;
    default: return NURVO_E_INTERNAL;
    }
    // Every block first, so that no port changes unless all are known.
    std::vector<uint32_t> blocks;
    blocks.reserve(ports.size());
    for (int port : ports)
    {
        uint64_t value = 0;
        const NURVO_RESULT result =
            PropertyGet("REGISTERS_TX", KyPropScope(port), PROPERTY_VALUE_TYPE_UINT16, value);
        if (NurvoFailed(result))
            return result;
        // The property gives the block's offset in the register window. The general accessors are
        // used with it because the transmit accessors reach only this object's own block.
        blocks.push_back(static_cast<uint32_t>(value));
    }
    std::vector<uint32_t> words(blocks.size());
    for (size_t i = 0; i < blocks.size(); ++i)
    {
        uint32_t word = 0;
        const NURVO_RESULT result = RegRead(blocks[i] + TxControlReg, word);
        if (NurvoFailed(result))
            return result;
        // Both bits are cleared before the new field goes in, so control 2 turns 0x60 into 0x20
        // instead of leaving bit 6 set.
        words[i] = (word & ~TxControlMask) | (field << 5);
    }
    // With the words ready, this loop does nothing but write, which keeps the ports' changes close
    // together. A read added here would spread them apart.
    for (size_t i = 0; i < blocks.size(); ++i)
    {
        const NURVO_RESULT result = RegWrite(blocks[i] + TxControlReg, words[i]);
        if (NurvoFailed(result))
            return result;
    }
    return NURVO_OK;
}
