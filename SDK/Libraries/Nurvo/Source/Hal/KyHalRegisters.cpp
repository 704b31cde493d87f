// Register-level defaults of the hardware-layer base: receiver, transmitter,
// modulator, SFN, GPS, LED and RF-DAC operations over the family's register
// windows, and the reference-clock counter.
//
// Every window access that fails ends the operation with its code; the
// outputs of a failed get are left alone. Arguments and field values outside
// a translation table are refused before any access.
#include "Hal/KyHal.h"
#include "Hal/RegBlock.h"
#include "Xp/XpUtil.h"

#include <cstring>

namespace {

// n must lie in 0 to 31, because shifting a 32-bit value by 32 or more is undefined.
constexpr uint32_t Bit(int n) { return 1u << n; }

// Mask of the bits lowest to highest.
constexpr uint32_t Bits(int lowest, int highest)
{
    // A highest bit of 31 takes the all-ones branch, since Bit(32) would shift out of range. For
    // Bits(4, 7) the left side is 0x100 - 1 = 0xFF and the right side drops bits 0 to 3, leaving
    // 0xF0.
    return (highest >= 31 ? ~0u : (Bit(highest + 1) - 1)) & ~(Bit(lowest) - 1);
}

// Returns a changed copy; the caller has to assign the result and write it back for the register
// to change.
uint32_t SetBit(uint32_t word, int n, bool on) { return on ? word | Bit(n) : word & ~Bit(n); }

bool HasBit(uint32_t word, int n) { return (word & Bit(n)) != 0; }

// A translation between field values and the library's values.
struct Translation
{
    int m_Field;
    int m_Value;
};

template <size_t N>
bool FieldToValue(const Translation (&table)[N], uint32_t field, int& value)
{
    // The first entry with the field wins. Without a match value is not touched, which is how an
    // unknown field leaves a getter's output as it was.
    for (const Translation& entry : table)
        if (static_cast<uint32_t>(entry.m_Field) == field)
        {
            value = entry.m_Value;
            return true;
        }
    return false;
}

template <size_t N>
auto StoreTranslated(const Translation (&table)[N], int& out)
{
    // The lambda holds references to the table and the output, so both must outlive it. Callers
    // pass it straight into a read that completes before they return.
    return [&table, &out](uint32_t field) { return FieldToValue(table, field, out); };
}

template <size_t N>
bool ValueToField(const Translation (&table)[N], int value, uint32_t& field)
{
    // The first entry with the value wins. Several values may share one field, as in the
    // modulation SET tables, so a value that was set can read back as a different one.
    for (const Translation& entry : table)
        if (entry.m_Value == value)
        {
            field = static_cast<uint32_t>(entry.m_Field);
            return true;
        }
    return false;
}

// Field maps for WinReadFieldWith: each stores the value of a field in an
// output and answers false for a field it does not know.
template <class T>
auto Store(T& out)
{
    // Accepts any field, so the mask of the read is the only bound on the result. With a bool
    // output, a nonzero field becomes true.
    return [&out](uint32_t field) {
        out = static_cast<T>(field);
        return true;
    };
}

auto StoreUpTo(uint32_t max, int& out)
{
    return [max, &out](uint32_t field) {
        // The check comes before the store, so a refused field leaves the output alone.
        if (field > max)
            return false;
        out = static_cast<int>(field);
        return true;
    };
}

// FIFO maximum-size codes: 8 MiB times a power of two; unknown codes 8 MiB.
int FifoSizeOfCode(uint32_t code)
{
    const int base = 8 * 1024 * 1024;
    // Code 3 gives 8 MiB << 3 = 64 MiB. The limit of 4 also keeps the shift within int, as the
    // largest result is 128 MiB.
    return code <= 4 ? base << code : base;
}

// Receive mode code: bits 0-1 and bit 4 (bit 3 for transmit) as bit 2.
uint32_t ModeCode(uint32_t word, int highBit)
{
    // Receive word 0x11 with highBit 4 gives 1 | (1 << 2) = 5, which RX_TS_MODES turns into mode
    // 24.
    return (word & 0x3) | ((word >> highBit) & 1u) << 2;
}

uint32_t WithModeCode(uint32_t word, int highBit, uint32_t code)
{
    // Inverse of ModeCode. The remaining bits of the word survive, which matters because the mode
    // shares its register with unrelated controls. Code 5 puts 1 in bits 0-1 and sets highBit.
    word = (word & ~0x3u) | (code & 0x3);
    return SetBit(word, highBit, (code & 0x4) != 0);
}

// Receive transport-stream modes; code 4 (mode 21) can be set but does not
// read back.
const Translation RX_TS_MODES[] = {{0, 17}, {1, 18}, {2, 19}, {3, 20}, {4, 21}, {5, 24}, {7, 25}};
// Transmit transport-stream modes.
const Translation TX_TS_MODES[] = {{0, 17}, {1, 19}, {2, 20}, {3, 23}, {4, 18}, {5, 24}, {6, 21}};

// The two RX_MODE flags are carried in the same int as the mode number, far above it, and stand
// for bits 7 and 8 of receive word 0x04.
constexpr int RX_MODE_FLAG_1 = 0x1000000;
constexpr int RX_MODE_FLAG_2 = 0x2000000;
// Covers bits 8 to 12, so the two SDI flags at bits 13 and 14 fall outside and do not disturb a
// comparison with SDI_MODE_0 or SDI_MODE_1.
constexpr int SDI_MODE_MASK = 0x1F00;
constexpr int SDI_MODE_0 = 0x1100;
constexpr int SDI_MODE_1 = 0x1200;
constexpr int SDI_FLAG_A = 0x4000;
constexpr int SDI_FLAG_B = 0x2000;

// Library values 1, 5 and 6 have no field and are refused by the setter; fields above 5 are
// refused by the getter.
const Translation IQ_MAPPINGS[] = {{0, 0}, {1, 2}, {2, 3}, {3, 4}, {4, 7}, {5, 8}};
const Translation ROLL_OFFS[] = {{0, 5}, {1, 6}, {2, 7}, {3, 8}, {4, 2}};

// Modulation types of the three register layouts.
const Translation MOD_TYPE_SHORT_GET[] = {{0, 0}, {8, 10}, {9, 11}, {10, 12}, {14, 13}, {15, 14}};
// Fields 1, 2 and anything above 13 have no entry, so reading them fails instead of yielding a
// type.
const Translation MOD_TYPE_WIDE_GET[] = {{0, 0},   {3, 3},   {4, 4},   {5, 5},   {6, 6},
                                         {7, 7},   {8, 8},   {9, 10},  {10, 11}, {11, 12},
                                         {12, 13}, {13, 14}};
const Translation MOD_TYPE_OTHER_GET[] = {{0, 0}, {1, 1}, {3, 3}, {4, 4}, {5, 5},   {6, 6},
                                          {7, 7}, {8, 8}, {9, 9}, {14, 13}, {15, 14}};
// Types 14 to 17 share field 13, which MOD_TYPE_WIDE_GET reads back as 14. Type 9 has no entry,
// because field 9 stands for type 10 in this layout.
const Translation MOD_TYPE_WIDE_SET[] = {{0, 0},   {3, 3},   {4, 4},   {5, 5},   {6, 6},
                                         {7, 7},   {8, 8},   {9, 10},  {10, 11}, {11, 12},
                                         {12, 13}, {13, 14}, {13, 15}, {13, 16}, {13, 17}};
// Types 8 and 10 share field 8, 9 and 11 share field 9, and 14 and 16 share field 15. What reads
// back depends on the model: field 8 is type 10 through MOD_TYPE_SHORT_GET but type 8 through
// MOD_TYPE_OTHER_GET.
const Translation MOD_TYPE_OTHER_SET[] = {{0, 0},  {1, 1},   {3, 3},   {4, 4},   {5, 5},
                                          {6, 6},  {7, 7},   {8, 8},   {9, 9},   {8, 10},
                                          {9, 11}, {10, 12}, {14, 13}, {15, 14}, {15, 16}};

// SFN status counters: the flag of each and the counter's lowest bit.
const struct
{
    // The flag is what callers see; its value does not follow from the counter's position. Flag
    // 0x40, for instance, belongs to the counter in bits 12 to 15.
    int m_Flag;
    int m_Shift;
} SFN_COUNTERS[] = {{0x01, 4}, {0x02, 8}, {0x40, 12}, {0x80, 16}};

// RF DAC serial ports.
constexpr uint32_t AD9129_REG = 0x34;
// Ready bit, command and data byte share the one register, so a new command has to wait for this
// bit first.
constexpr uint32_t AD9129_READY = Bit(18);
constexpr uint32_t AD9129_START = 0x10000;
constexpr uint32_t AD9129_READ = 0x8000;
constexpr uint32_t AD9129_RESET = 0x20000;
// Control and data are separate registers on this port: data is loaded first, then the start bit
// goes out with the address in the control word.
constexpr uint32_t AD9789_CTRL = 0x50;
constexpr uint32_t AD9789_DATA = 0x54;
constexpr uint32_t AD9789_READY = Bit(0);
constexpr uint32_t AD9789_START = 0x2;
constexpr uint32_t AD9789_MAX_ADDRESS = 83;

} // namespace

// Type numbers of the modulation-type register layouts.
const int KyHal::m_ModTypeShortFieldModels[2] = {2107, 2115};
// This model keeps the type in six bits, 16 to 21 of modulator word 0x2C; the others use four
// bits, 4 to 7 of word 0x28.
const int KyHal::m_ModTypeWideFieldModel = 2116;

//-----------------------------------------------------------------------------
// Window access

NURVO_RESULT KyHal::WinRead(Window window, uint32_t offset, uint32_t& value)
{
    switch (window)
    {
    case Window::General: return RegRead(offset, value);
    case Window::Rx: return RxRegRead(offset, value);
    case Window::Tx: return TxRegRead(offset, value);
    case Window::Mod: return ModRegRead(offset, value);
    case Window::Rf: return RfRegRead(offset, value);
    case Window::Gps: return GpsRegRead(offset, value);
    }
    // Reached when window is none of the six enumerators. With no default label in the switch, a
    // compiler can warn about an enumerator added later and not handled.
    return NURVO_E_INTERNAL;
}

NURVO_RESULT KyHal::WinWrite(Window window, uint32_t offset, uint32_t value)
{
    switch (window)
    {
    case Window::General: return RegWrite(offset, value);
    case Window::Rx: return RxRegWrite(offset, value);
    case Window::Tx: return TxRegWrite(offset, value);
    case Window::Mod: return ModRegWrite(offset, value);
    case Window::Rf: return RfRegWrite(offset, value);
    case Window::Gps: return GpsRegWrite(offset, value);
    }
    return NURVO_E_INTERNAL;
}

// Field counterpart of WinRead: mask is given in register position and shift is its lowest bit, so
// Bits(4, 7) goes with shift 4.
NURVO_RESULT KyHal::WinReadField(Window window, uint32_t offset, uint32_t mask, uint32_t shift,
                                 uint32_t& value)
{
    switch (window)
    {
    case Window::General: return RegReadMasked(offset, mask, shift, value);
    case Window::Rx: return RxRegReadMasked(offset, mask, shift, value);
    case Window::Tx: return TxRegReadMasked(offset, mask, shift, value);
    case Window::Mod: return ModRegReadMasked(offset, mask, shift, value);
    case Window::Rf: return RfRegReadMasked(offset, mask, shift, value);
    case Window::Gps: return GpsRegReadMasked(offset, mask, shift, value);
    }
    return NURVO_E_INTERNAL;
}

NURVO_RESULT KyHal::WinWriteField(Window window, uint32_t offset, uint32_t mask, uint32_t shift,
                                  uint32_t value)
{
    // Fitting happens once, before the window is chosen, so whichever window is addressed gets the
    // same fitted value. Setters without a range check of their own rely on this step.
    value = RegFieldFit(mask, shift, value);
    switch (window)
    {
    case Window::General: return RegWriteMasked(offset, mask, shift, value);
    case Window::Rx: return RxRegWriteMasked(offset, mask, shift, value);
    case Window::Tx: return TxRegWriteMasked(offset, mask, shift, value);
    case Window::Mod: return ModRegWriteMasked(offset, mask, shift, value);
    case Window::Rf: return RfRegWriteMasked(offset, mask, shift, value);
    case Window::Gps: return GpsRegWriteMasked(offset, mask, shift, value);
    }
    return NURVO_E_INTERNAL;
}

// Joins a field read with a map that stores the result. The map runs after a successful read, so a
// failed access cannot alter the output captured by it.
template <class Map>
NURVO_RESULT KyHal::WinReadFieldWith(Window window, uint32_t offset, uint32_t mask,
                                     uint32_t shift, Map map)
{
    uint32_t field;
    const NURVO_RESULT result = WinReadField(window, offset, mask, shift, field);
    if (NurvoFailed(result))
        return result;
    // A field the map does not know is reported as an internal error, although the register access
    // itself succeeded.
    return map(field) ? NURVO_OK : NURVO_E_INTERNAL;
}

// Reads a whole word and converts it to the output's type. For an int output, words from
// 0x80000000 upward come out negative.
template <class T>
NURVO_RESULT KyHal::WinReadAs(Window window, uint32_t offset, T& value)
{
    uint32_t word;
    const NURVO_RESULT result = WinRead(window, offset, word);
    if (NurvoFailed(result))
        return result;
    value = static_cast<T>(word);
    return NURVO_OK;
}

template <class Map>
NURVO_RESULT KyHal::GpsReadFieldWith(uint32_t offset, uint32_t mask, uint32_t shift, Map map)
{
    // Checked before any access, so layers without the GPS block never touch the GPS window
    // through this helper.
    if (!m_HasGpsRegs)
        return NURVO_E_NOT_SUPPORTED;
    return WinReadFieldWith(Window::Gps, offset, mask, shift, map);
}

//-----------------------------------------------------------------------------
// LEDs: state 5 releases the override; any other state overrides with colour
// A for 1 and 3 and colour B for 2 and 3.

NURVO_RESULT KyHal::SetLed(Window window, uint32_t offset, int overrideBit, int state)
{
    uint32_t word;
    NURVO_RESULT result = WinRead(window, offset, word);
    if (NurvoFailed(result))
        return result;
    // Releasing clears the override bit and leaves the two colour bits as they were.
    if (state == 5)
        word = SetBit(word, overrideBit, false);
    else
    {
        // The override and colours A and B are three adjacent bits. With overrideBit 19, state 3
        // sets bits 19, 20 and 21; a state such as 0 sets bit 19 and clears the other two, forcing
        // the LED dark.
        word = SetBit(word, overrideBit, true);
        word = SetBit(word, overrideBit + 1, state == 1 || state == 3);
        word = SetBit(word, overrideBit + 2, state == 2 || state == 3);
    }
    return WinWrite(window, offset, word);
}

// The general LED uses bits 24 to 26 of word 0x00, while the receive and transmit LEDs use bits 19
// to 21 of their own word 0x04.
NURVO_RESULT KyHal::LedControl(int state) { return SetLed(Window::General, 0x00, 24, state); }

NURVO_RESULT KyHal::RxLedControl(int state) { return SetLed(Window::Rx, 0x04, 19, state); }

NURVO_RESULT KyHal::TxLedControl(int state) { return SetLed(Window::Tx, 0x04, 19, state); }

//-----------------------------------------------------------------------------
// FIFO sizes

NURVO_RESULT KyHal::FifoMaxSizeGet(Window window, int& cache, int& size)
{
    // -1 marks a size not read yet. The register is read once per direction; a failed read leaves
    // the cache at -1, so the next call tries again.
    if (cache == -1)
    {
        uint32_t code;
        const NURVO_RESULT result = WinReadField(window, 0x08, Bits(4, 7), 4, code);
        if (NurvoFailed(result))
            return result;
        cache = FifoSizeOfCode(code);
    }
    size = cache;
    return NURVO_OK;
}

NURVO_RESULT KyHal::RxFifoMaxSizeGet(int& size)
{
    return FifoMaxSizeGet(Window::Rx, m_RxFifoMaxSize, size);
}

NURVO_RESULT KyHal::TxFifoSizeMaxGet(int& size)
{
    return FifoMaxSizeGet(Window::Tx, m_TxFifoMaxSize, size);
}

//-----------------------------------------------------------------------------
// Receiver

NURVO_RESULT KyHal::RxControlGet(int& control)
{
    return WinReadFieldWith(Window::Rx, 0x04, Bit(5), 5, Store(control));
}

NURVO_RESULT KyHal::RxControlSet(int control)
{
    // Word 0x04 of the receive window also holds the mode, polarity, antenna power and LED bits,
    // so the control bit is changed through a masked write.
    if (control != 0 && control != 1)
        return NURVO_E_INTERNAL;
    return WinWriteField(Window::Rx, 0x04, Bit(5), 5, static_cast<uint32_t>(control));
}

NURVO_RESULT KyHal::RxPolarityControl(int polarity)
{
    // Value 1 is refused although it would fit the two-bit field. The error is the invalid-mode
    // code, not the internal error RxControlSet gives.
    if (polarity != 0 && polarity != 2 && polarity != 3)
        return NURVO_E_INVALID_MODE;
    return WinWriteField(Window::Rx, 0x04, Bits(2, 3), 2, static_cast<uint32_t>(polarity));
}

NURVO_RESULT KyHal::DemodAntPowerSet(int power)
{
    // Power value 1 sets the bit; any other value clears it instead of being refused.
    return WinWriteField(Window::Rx, 0x04, Bit(6), 6, power == 1);
}

NURVO_RESULT KyHal::RxSdi10BitModeSet(bool tenBit)
{
    uint32_t word;
    const NURVO_RESULT result = RxRegRead(0x04, word);
    if (NurvoFailed(result))
        return result;
    // Bit 25 is the same bit RxModeSdiSet writes from SDI_FLAG_A, so whichever of the two calls
    // comes last decides it.
    return RxRegWrite(0x04, SetBit(word, 25, tenBit));
}

NURVO_RESULT KyHal::RxLoopBackModeSet(int mode)
{
    return WinWriteField(Window::Rx, 0x1C, Bit(8), 8, mode == 1);
}

NURVO_RESULT KyHal::RxAsiStatusGet(int& status1, int& status2, int& status3)
{
    uint32_t word;
    const NURVO_RESULT result = RxRegRead(0x08, word);
    if (NurvoFailed(result))
        return result;
    // The three status bits come from a single read, so they describe the same moment.
    status1 = HasBit(word, 15);
    status2 = HasBit(word, 16);
    status3 = HasBit(word, 17);
    return NURVO_OK;
}

NURVO_RESULT KyHal::RxFifoLoadGet(int& load)
{
    return WinReadAs(Window::Rx, 0x18, load);
}

NURVO_RESULT KyHal::RxModeTsGet(int& mode)
{
    mode = 0;
    uint32_t word;
    const NURVO_RESULT result = RxRegRead(0x04, word);
    if (NurvoFailed(result))
        return result;
    const uint32_t code = ModeCode(word, 4);
    int value;
    // Code 4 is in the table for the setter's sake and has to be excluded here by hand; code 6 has
    // no entry and fails in the lookup.
    if (code == 4 || !FieldToValue(RX_TS_MODES, code, value))
        return NURVO_E_INVALID_MODE;
    // Code 3, mode 20, is reported without flags whatever bits 7 and 8 hold. For the others, word
    // 0x82 gives code 2, mode 19, and bit 7 adds RX_MODE_FLAG_1, making 0x1000013.
    if (code != 3)
    {
        if (HasBit(word, 7))
            value |= RX_MODE_FLAG_1;
        // Bit 8 counts as a flag only on layers with m_TimeStamp64.
        if (HasBit(word, 8) && m_TimeStamp64)
            value |= RX_MODE_FLAG_2;
    }
    mode = value;
    return NURVO_OK;
}

NURVO_RESULT KyHal::RxModeTsSet(int mode)
{
    uint32_t code;
    // The low five bits select the mode, so the flags do not affect the lookup. The check precedes
    // the read, so a refused mode causes no register access.
    if (!ValueToField(RX_TS_MODES, mode & 0x1F, code))
        return NURVO_E_INVALID_MODE;
    uint32_t word;
    const NURVO_RESULT result = RxRegRead(0x04, word);
    if (NurvoFailed(result))
        return result;
    // All changes are collected in one copy of the word, so mode and flags reach the register in a
    // single write and the other bits keep their values.
    word = WithModeCode(word, 4, code);
    word = SetBit(word, 7, (mode & RX_MODE_FLAG_1) != 0);
    word = SetBit(word, 8, (mode & RX_MODE_FLAG_2) != 0);
    return RxRegWrite(0x04, word);
}

NURVO_RESULT KyHal::RxModeSdiGet(int& mode)
{
    uint32_t word;
    const NURVO_RESULT result = RxRegRead(0x04, word);
    if (NurvoFailed(result))
        return result;
    const uint32_t code = ModeCode(word, 4);
    // Unlike the transport-stream getter, a code other than 0 or 1 is no error here: the mode part
    // becomes 0 and the flags are still added.
    int value = code == 0 ? SDI_MODE_0 : code == 1 ? SDI_MODE_1 : 0;
    // Without m_SdiTime neither of the two time-related bits is reported; with it, bit 8 still
    // needs m_TimeStamp64.
    if (m_SdiTime)
    {
        if (HasBit(word, 7))
            value |= RX_MODE_FLAG_1;
        if (HasBit(word, 8) && m_TimeStamp64)
            value |= RX_MODE_FLAG_2;
    }
    if (HasBit(word, 25))
        value |= SDI_FLAG_A;
    if (HasBit(word, 26))
        value |= SDI_FLAG_B;
    mode = value;
    return NURVO_OK;
}

NURVO_RESULT KyHal::RxModeSdiSet(int mode)
{
    uint32_t word;
    const NURVO_RESULT result = RxRegRead(0x04, word);
    if (NurvoFailed(result))
        return result;
    // Anything but SDI_MODE_1 selects code 0; no mode is refused. Mode 0x5200 masks to 0x1200 and
    // gives code 1, and its 0x4000 then sets bit 25.
    word = WithModeCode(word, 4, (mode & SDI_MODE_MASK) == SDI_MODE_1 ? 1 : 0);
    word = SetBit(word, 25, (mode & SDI_FLAG_A) != 0);
    word = SetBit(word, 26, (mode & SDI_FLAG_B) != 0);
    word = SetBit(word, 7, (mode & RX_MODE_FLAG_1) != 0);
    word = SetBit(word, 8, (mode & RX_MODE_FLAG_2) != 0);
    return RxRegWrite(0x04, word);
}

//-----------------------------------------------------------------------------
// Transmitter

NURVO_RESULT KyHal::TxControlGet(int& control)
{
    return WinReadFieldWith(Window::Tx, 0x04, Bits(5, 6), 5, [&control](uint32_t field) {
        // Fields 0 and 2 both mean control 1, matching TxControlSet, which picks one or the other
        // by hardware support.
        control = field == 1 ? 2 : field == 3 ? 3 : 1;
        return true;
    });
}

NURVO_RESULT KyHal::TxControlSet(int control)
{
    uint32_t field;
    switch (control)
    {
    // Control 1 has two encodings: field 2 where m_HwSupportsTxNull is set, otherwise 0. Both read
    // back as 1.
    case 1: field = m_HwSupportsTxNull ? 2 : 0; break;
    case 2: field = 1; break;
    case 3: field = 3; break;
    default: return NURVO_E_INTERNAL;
    }
    return WinWriteField(Window::Tx, 0x04, Bits(5, 6), 5, field);
}

NURVO_RESULT KyHal::TxPolaritySet(int polarity)
{
    // Polarity 1 sets the bit; any other value clears it.
    return WinWriteField(Window::Tx, 0x04, Bit(24), 24, polarity == 1);
}

NURVO_RESULT KyHal::TxNcoPhaseIncrGet(uint32_t& increment)
{
    return TxRegRead(0x0C, increment);
}

NURVO_RESULT KyHal::TxNcoPhaseIncrSet(uint32_t increment)
{
    return TxRegWrite(0x0C, increment);
}

NURVO_RESULT KyHal::TxFifoSizeGet(int& size)
{
    return WinReadAs(Window::Tx, 0x14, size);
}

NURVO_RESULT KyHal::TxFifoSizeSet(int size)
{
    return TxRegWrite(0x14, static_cast<uint32_t>(size));
}

NURVO_RESULT KyHal::TxFifoLoadGet(int& load)
{
    return WinReadAs(Window::Tx, 0x18, load);
}

NURVO_RESULT KyHal::TxModeTsGet(int& mode, int& second)
{
    uint32_t word;
    const NURVO_RESULT result = TxRegRead(0x04, word);
    if (NurvoFailed(result))
        return result;
    int value;
    // Transmit keeps the high mode bit at bit 3, not bit 4 as receive does. Word 0x0C gives code
    // 4, mode 18, and bit 2 then adds 0x20, so the result is 0x32.
    if (!FieldToValue(TX_TS_MODES, ModeCode(word, 3), value))
        return NURVO_E_INVALID_MODE;
    if (HasBit(word, 2))
        value |= 0x20;
    if (HasBit(word, 28) && m_TxOnTime)
        value |= 0x40;
    mode = value;
    // Bit 4 is part of the mode code on the receive side but an independent setting here, returned
    // apart from the mode.
    second = HasBit(word, 4);
    return NURVO_OK;
}

NURVO_RESULT KyHal::TxModeTsSet(int mode, int second)
{
    uint32_t code;
    // Only the low five bits are looked up; 0x20 and 0x40 travel as separate bits of the word.
    if (!ValueToField(TX_TS_MODES, mode & 0x1F, code))
        return NURVO_E_INVALID_MODE;
    uint32_t word;
    const NURVO_RESULT result = TxRegRead(0x04, word);
    if (NurvoFailed(result))
        return result;
    word = WithModeCode(word, 3, code);
    word = SetBit(word, 2, (mode & 0x20) != 0);
    // Without m_TxOnTime bit 28 is written as 0 even when 0x40 was asked for, and the call still
    // succeeds.
    word = SetBit(word, 28, (mode & 0x40) != 0 && m_TxOnTime);
    word = SetBit(word, 4, second != 0);
    return TxRegWrite(0x04, word);
}

NURVO_RESULT KyHal::TxModeSdiGet(int& mode, int& second)
{
    uint32_t word;
    const NURVO_RESULT result = TxRegRead(0x04, word);
    if (NurvoFailed(result))
        return result;
    const uint32_t code = ModeCode(word, 3);
    // A code other than 0 or 1 gives a mode part of 0, not an error, as in RxModeSdiGet.
    int value = code == 0 ? SDI_MODE_0 : code == 1 ? SDI_MODE_1 : 0;
    // The SDI flags sit at bits 26 and 30 here, against 25 and 26 on the receive side, so the two
    // layouts cannot share code with fixed bit numbers.
    if (HasBit(word, 26))
        value |= SDI_FLAG_A;
    if (HasBit(word, 30))
        value |= SDI_FLAG_B;
    mode = value;
    second = HasBit(word, 4);
    return NURVO_OK;
}

NURVO_RESULT KyHal::TxModeSdiSet(int mode, int second)
{
    uint32_t word;
    const NURVO_RESULT result = TxRegRead(0x04, word);
    if (NurvoFailed(result))
        return result;
    // Any mode other than SDI_MODE_1 becomes code 0. Bits 2 and 28, which the transport-stream
    // setter uses, keep their former values.
    word = WithModeCode(word, 3, (mode & SDI_MODE_MASK) == SDI_MODE_1 ? 1 : 0);
    word = SetBit(word, 26, (mode & SDI_FLAG_A) != 0);
    word = SetBit(word, 30, (mode & SDI_FLAG_B) != 0);
    word = SetBit(word, 4, second != 0);
    return TxRegWrite(0x04, word);
}

NURVO_RESULT KyHal::ReadLoopBackData(char* buffer, int length)
{
    uint32_t enabled;
    // Loop-back has to be enabled in the transmit window before data is read; with the bit clear
    // the call ends before touching the data register.
    NURVO_RESULT result = WinReadField(Window::Tx, 0x1C, Bit(8), 8, enabled);
    if (NurvoFailed(result))
        return result;
    if (enabled == 0)
        return NURVO_E_NO_LOOPBACK;
    // -1 means the layer has no known loop-back width; 1 selects whole words and other values
    // select single bytes.
    if (m_LoopBack32bTx == -1)
        return NURVO_E_NOT_SUPPORTED;
    // A null buffer is accepted when length is 0 or less, since nothing is then copied.
    if (buffer == nullptr && length > 0)
        return NURVO_E_INVALID_ARG;

    // 32-bit words fill four bytes each; a short tail takes the first bytes
    // of one more word. Otherwise each read fills one byte.
    const int step = m_LoopBack32bTx == 1 ? 4 : 1;
    // The same offset is read on each pass. In word mode a length of 6 takes two reads: the first
    // fills bytes 0 to 3, the second gives its first two bytes to 4 and 5. After a failed read,
    // the bytes copied so far stay in the buffer.
    for (int done = 0; done < length; done += step)
    {
        uint32_t word;
        result = TxRegRead(0x20, word);
        if (NurvoFailed(result))
            return result;
        if (step == 4)
            std::memcpy(buffer + done, &word, length - done < 4 ? length - done : 4);
        else
            buffer[done] = static_cast<char>(word & 0xFF);
    }
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// Modulator

NURVO_RESULT KyHal::ModChannelLevelGet(uint32_t& level)
{
    // The field is the entire word, hence the all-ones mask and zero shift; the access still goes
    // through the masked register calls.
    return WinReadField(Window::Mod, 0x30, ~0u, 0, level);
}

NURVO_RESULT KyHal::ModChannelLevelSet(uint32_t level)
{
    return WinWriteField(Window::Mod, 0x30, ~0u, 0, level);
}

NURVO_RESULT KyHal::ModOutputGlobalGainGet(uint32_t& gain)
{
    return WinReadField(Window::Mod, 0x34, ~0u, 0, gain);
}

NURVO_RESULT KyHal::ModOutputGlobalGainSet(uint32_t gain)
{
    return WinWriteField(Window::Mod, 0x34, ~0u, 0, gain);
}

NURVO_RESULT KyHal::ModCodeRateGet(int& rate)
{
    // Four bits could hold 13 to 15 as well; those are reported as an internal error.
    return WinReadFieldWith(Window::Mod, 0x28, Bits(8, 11), 8, StoreUpTo(12, rate));
}

NURVO_RESULT KyHal::ModCodeRateSet(int rate)
{
    if (rate < 0 || rate > 12)
        return NURVO_E_INTERNAL;
    return WinWriteField(Window::Mod, 0x28, Bits(8, 11), 8, static_cast<uint32_t>(rate));
}

NURVO_RESULT KyHal::ModDataDirectModeGet(bool& direct)
{
    return WinReadFieldWith(Window::Mod, 0x10, Bit(17), 17, Store(direct));
}

NURVO_RESULT KyHal::ModDataDirectModeSet(bool direct)
{
    return WinWriteField(Window::Mod, 0x10, Bit(17), 17, direct);
}

NURVO_RESULT KyHal::ModIntPolModeGet(int& mode)
{
    // Bits 9 to 11 lie inside the code-rate field at bits 8 to 11 of the same word. A code rate of
    // 3, binary 0011, therefore reads here as mode 1, and setting either value changes the other.
    return WinReadFieldWith(Window::Mod, 0x28, Bits(9, 11), 9, StoreUpTo(1, mode));
}

NURVO_RESULT KyHal::ModIntPolModeSet(int mode)
{
    if (mode != 0 && mode != 1)
        return NURVO_E_INTERNAL;
    // Bit 8, the lowest code-rate bit, stays outside the mask and is kept.
    return WinWriteField(Window::Mod, 0x28, Bits(9, 11), 9, static_cast<uint32_t>(mode));
}

NURVO_RESULT KyHal::ModIqMappingGet(int& mapping)
{
    return WinReadFieldWith(Window::Mod, 0x28, Bits(0, 3), 0, StoreTranslated(IQ_MAPPINGS, mapping));
}

NURVO_RESULT KyHal::ModIqMappingSet(int mapping)
{
    uint32_t field;
    if (!ValueToField(IQ_MAPPINGS, mapping, field))
        return NURVO_E_INTERNAL;
    return WinWriteField(Window::Mod, 0x28, Bits(0, 3), 0, field);
}

NURVO_RESULT KyHal::ModRollOffFactorGet(int& rollOff)
{
    return WinReadFieldWith(Window::Mod, 0x28, Bits(12, 15), 12,
                            StoreTranslated(ROLL_OFFS, rollOff));
}

NURVO_RESULT KyHal::ModRollOffFactorSet(int rollOff)
{
    uint32_t field;
    // Values 5 to 8 map to fields 0 to 3 and value 2 to field 4; anything else is refused before
    // the register is touched.
    if (!ValueToField(ROLL_OFFS, rollOff, field))
        return NURVO_E_INTERNAL;
    return WinWriteField(Window::Mod, 0x28, Bits(12, 15), 12, field);
}

NURVO_RESULT KyHal::ModOutputLevelGet(int& level)
{
    return WinReadFieldWith(Window::Mod, 0x28, Bits(16, 23), 16, Store(level));
}

NURVO_RESULT KyHal::ModOutputLevelSet(int level)
{
    // No range check is made here; fitting the level to the eight-bit field is left to
    // WinWriteField.
    return WinWriteField(Window::Mod, 0x28, Bits(16, 23), 16, static_cast<uint32_t>(level));
}

NURVO_RESULT KyHal::ModSpectralInv(bool invert)
{
    return WinWriteField(Window::Mod, 0x28, Bit(25), 25, invert);
}

NURVO_RESULT KyHal::ModMuteIQ(bool muteI, bool muteQ)
{
    uint32_t word;
    const NURVO_RESULT result = ModRegRead(0x28, word);
    if (NurvoFailed(result))
        return result;
    word = SetBit(word, 26, muteI);
    word = SetBit(word, 27, muteQ);
    return ModRegWrite(0x28, word);
}

NURVO_RESULT KyHal::ModTestPatternGet(int& pattern)
{
    return WinReadFieldWith(Window::Mod, 0x28, Bits(28, 31), 28, StoreUpTo(5, pattern));
}

NURVO_RESULT KyHal::ModTestPatternSet(int pattern)
{
    if (pattern < 0 || pattern > 5)
        return NURVO_E_INTERNAL;
    return WinWriteField(Window::Mod, 0x28, Bits(28, 31), 28, static_cast<uint32_t>(pattern));
}

NURVO_RESULT KyHal::ModOutputLevelOffsetGet(int& offset)
{
    return WinReadFieldWith(Window::Mod, 0x2C, Bits(0, 3), 0, [&offset](uint32_t field) {
        // The field is a four-bit two's-complement number from -8 to 7: 0xD has bit 3 set and
        // becomes 13 - 16 = -3.
        offset = (field & 0x8) ? static_cast<int>(field) - 16 : static_cast<int>(field);
        return true;
    });
}

NURVO_RESULT KyHal::ModOutputLevelOffsetSet(int offset)
{
    // Keeping the low four bits yields the two's-complement field, so -3 becomes 0xD. Offsets
    // outside -8 to 7 wrap.
    return WinWriteField(Window::Mod, 0x2C, Bits(0, 3), 0, static_cast<uint32_t>(offset) & 0xF);
}

NURVO_RESULT KyHal::ModPhaseNoiseControlGet(bool& enable)
{
    return WinReadFieldWith(Window::Mod, 0x20, Bit(0), 0, Store(enable));
}

NURVO_RESULT KyHal::ModPhaseNoiseControlSet(bool enable)
{
    return WinWriteField(Window::Mod, 0x20, Bit(0), 0, enable);
}

NURVO_RESULT KyHal::ModPhaseNoiseGainGet(int& gain)
{
    return WinReadFieldWith(Window::Mod, 0x54, Bits(0, 4), 0, Store(gain));
}

NURVO_RESULT KyHal::ModPhaseNoiseGainSet(int gain)
{
    return WinWriteField(Window::Mod, 0x54, Bits(0, 4), 0, static_cast<uint32_t>(gain));
}

bool KyHal::IsModel(const int* models, int count) const
{
    // Compares against the layer's own type number; a count of 0 gives false.
    for (int i = 0; i < count; i++)
        if (models[i] == m_TypeNumber)
            return true;
    return false;
}

NURVO_RESULT KyHal::ModModTypeGet(int& modType)
{
    // The table has to match the layout, because the same field number means different types: 9 is
    // type 10 in the wide layout, 11 in the short one and 9 in the remaining one.
    if (m_TypeNumber == m_ModTypeWideFieldModel)
        return WinReadFieldWith(Window::Mod, 0x2C, Bits(16, 21), 16,
                                StoreTranslated(MOD_TYPE_WIDE_GET, modType));
    if (IsModel(m_ModTypeShortFieldModels, 2))
        return WinReadFieldWith(Window::Mod, 0x28, Bits(4, 7), 4,
                                StoreTranslated(MOD_TYPE_SHORT_GET, modType));
    return WinReadFieldWith(Window::Mod, 0x28, Bits(4, 7), 4,
                            StoreTranslated(MOD_TYPE_OTHER_GET, modType));
}

NURVO_RESULT KyHal::ModModTypeSet(int modType)
{
    uint32_t field;
    if (m_TypeNumber == m_ModTypeWideFieldModel)
    {
        if (!ValueToField(MOD_TYPE_WIDE_SET, modType, field))
            return NURVO_E_INTERNAL;
        return WinWriteField(Window::Mod, 0x2C, Bits(16, 21), 16, field);
    }
    // Short-field models share this table with all the others; they differ from them when reading
    // back, not when writing.
    if (!ValueToField(MOD_TYPE_OTHER_SET, modType, field))
        return NURVO_E_INTERNAL;
    return WinWriteField(Window::Mod, 0x28, Bits(4, 7), 4, field);
}

NURVO_RESULT KyHal::ModDacIfModeGet(int& mode)
{
    // This setting lives in the RF window although it belongs to the modulator calls. Fields 2 and
    // 3 fit the mask but are refused.
    return WinReadFieldWith(Window::Rf, 0x30, Bits(0, 1), 0, StoreUpTo(1, mode));
}

NURVO_RESULT KyHal::ModDacIfModeSet(int mode)
{
    if (mode != 0 && mode != 1)
        return NURVO_E_INTERNAL;
    return WinWriteField(Window::Rf, 0x30, Bits(0, 1), 0, static_cast<uint32_t>(mode));
}

NURVO_RESULT KyHal::ModDacIfGainGet(int& gain)
{
    return WinReadFieldWith(Window::Rf, 0x30, Bit(2), 2, Store(gain));
}

NURVO_RESULT KyHal::ModDacIfGainSet(int gain)
{
    if (gain != 0 && gain != 1)
        return NURVO_E_INTERNAL;
    return WinWriteField(Window::Rf, 0x30, Bit(2), 2, static_cast<uint32_t>(gain));
}

NURVO_RESULT KyHal::ModDacIfResetDetGet(bool& detected)
{
    return WinReadFieldWith(Window::Rf, 0x30, Bit(5), 5, Store(detected));
}

NURVO_RESULT KyHal::ModDacIfResetDetClear()
{
    // The detection is cleared by writing a one to its bit, not a zero.
    return WinWriteField(Window::Rf, 0x30, Bit(5), 5, 1);
}

NURVO_RESULT KyHal::ModSingleAttnGet(int& attn)
{
    // This six-bit field is the lower part of the ten-bit field at bits 12 to 21 used by the DAC
    // and VGA level, so writing one changes what the other reads.
    return WinReadFieldWith(Window::Rf, 0x3C, Bits(12, 17), 12, Store(attn));
}

NURVO_RESULT KyHal::ModSingleAttnSet(int attn)
{
    return WinWriteField(Window::Rf, 0x3C, Bits(12, 17), 12, static_cast<uint32_t>(attn));
}

NURVO_RESULT KyHal::ModOutputLevelForDacVgaGet(int& level)
{
    return WinReadFieldWith(Window::Rf, 0x3C, Bits(12, 21), 12, Store(level));
}

NURVO_RESULT KyHal::ModOutputLevelForDacVgaSet(int level)
{
    return WinWriteField(Window::Rf, 0x3C, Bits(12, 21), 12, static_cast<uint32_t>(level));
}

//-----------------------------------------------------------------------------
// RF DAC serial access

// Waits for the ready bit: one look, 50 more at once, then 50 more with a
// 1 ms pause before each.
NURVO_RESULT KyHal::RfSerialWait(uint32_t offset, uint32_t readyMask)
{
    const int IMMEDIATE_POLLS = 1 + 50;
    const int SLEEPING_POLLS = 50;
    for (int poll = 0; poll < IMMEDIATE_POLLS + SLEEPING_POLLS; poll++)
    {
        // The first 51 reads run back to back so that a short transfer costs no sleep. A port that
        // stays busy is read 101 times in all, with at least about 50 ms of pauses, before the
        // timeout.
        if (poll >= IMMEDIATE_POLLS)
            XpUtil::Sleep(1);
        uint32_t word;
        const NURVO_RESULT result = RfRegRead(offset, word);
        // A failed read ends the wait at once with its own code; it is not retried.
        if (NurvoFailed(result))
            return result;
        if ((word & readyMask) != 0)
            return NURVO_OK;
    }
    return NURVO_E_TIMEOUT;
}

NURVO_RESULT KyHal::ModAd9129SpiWait() { return RfSerialWait(AD9129_REG, AD9129_READY); }

NURVO_RESULT KyHal::ModAd9129Write(uint32_t address, uint8_t data)
{
    // The wait comes before the command because the previous one may still be running. Nothing
    // waits afterwards; the next call on this port does that.
    const NURVO_RESULT result = ModAd9129SpiWait();
    if (NurvoFailed(result))
        return result;
    // The address is cut to seven bits. Address 0x12 with data 0x34 gives 0x1200 | 0x34 | 0x10000
    // = 0x11234.
    return RfRegWrite(AD9129_REG, (address & 0x7F) << 8 | data | AD9129_START);
}

NURVO_RESULT KyHal::ModAd9129Read(uint32_t address, uint8_t& data)
{
    NURVO_RESULT result = ModAd9129SpiWait();
    if (NurvoFailed(result))
        return result;
    // Start and read bits go out together with no data byte: address 0x12 gives 0x19200.
    result = RfRegWrite(AD9129_REG, (address & 0x7F) << 8 | AD9129_START | AD9129_READ);
    if (NurvoFailed(result))
        return result;
    // The second wait is essential, since the low byte holds the answer only once the transfer has
    // finished.
    result = ModAd9129SpiWait();
    if (NurvoFailed(result))
        return result;
    return WinReadFieldWith(Window::Rf, AD9129_REG, Bits(0, 7), 0, Store(data));
}

NURVO_RESULT KyHal::ModAd9129Reset()
{
    // Unlike read and write, a reset does not wait for the port first, so it can be issued while
    // the port is busy; the wait afterwards covers the reset itself.
    const NURVO_RESULT result = RfRegWrite(AD9129_REG, AD9129_RESET);
    if (NurvoFailed(result))
        return result;
    return ModAd9129SpiWait();
}

NURVO_RESULT KyHal::ModAd9789Write(uint32_t address, int length, uint8_t* data)
{
    if (length < 1 || length > 4 || address > AD9789_MAX_ADDRESS || data == nullptr)
        return NURVO_E_INVALID_PARS;
    NURVO_RESULT result = RfSerialWait(AD9789_CTRL, AD9789_READY);
    if (NurvoFailed(result))
        return result;
    // The first byte lands in the lowest bits: data 0xAA, 0xBB makes 0xBBAA. Unused high bytes
    // stay zero.
    uint32_t word = 0;
    for (int i = 0; i < length; i++)
        word |= static_cast<uint32_t>(data[i]) << (8 * i);
    // Data must be in place before the control word, because that word carries the start bit.
    result = RfRegWrite(AD9789_DATA, word);
    if (NurvoFailed(result))
        return result;
    const uint32_t last = static_cast<uint32_t>(length - 1);
    // The control word names the address of the last byte and the length less one. Address 0x10
    // with length 2 gives 0x11 << 16 | 1 << 2 | 2 = 0x110006.
    result = RfRegWrite(AD9789_CTRL, (address + last) << 16 | last << 2 | AD9789_START);
    if (NurvoFailed(result))
        return result;
    // Waits for completion, so success means the port has reported ready again after the transfer,
    // which ModAd9129Write does not promise.
    return RfSerialWait(AD9789_CTRL, AD9789_READY);
}

//-----------------------------------------------------------------------------
// SFN

NURVO_RESULT KyHal::SfnEnableGet(bool& enable)
{
    return WinReadFieldWith(Window::Mod, 0x60, Bit(0), 0, Store(enable));
}

NURVO_RESULT KyHal::SfnEnableSet(bool enable)
{
    return WinWriteField(Window::Mod, 0x60, Bit(0), 0, enable);
}

NURVO_RESULT KyHal::SfnAllowedTimeDiffGet(int& timeDiff)
{
    // Twenty bits wide, so the result lies between 0 and 0xFFFFF; it shares word 0x60 with the
    // enable bit.
    return WinReadFieldWith(Window::Mod, 0x60, Bits(4, 23), 4, Store(timeDiff));
}

NURVO_RESULT KyHal::SfnAllowedTimeDiffSet(int timeDiff)
{
    return WinWriteField(Window::Mod, 0x60, Bits(4, 23), 4, static_cast<uint32_t>(timeDiff));
}

NURVO_RESULT KyHal::SfnMaxTimeDiffGet(int& timeDiff)
{
    return WinReadAs(Window::Mod, 0x78, timeDiff);
}

NURVO_RESULT KyHal::SfnStatusFlagsGet(int& status, int& flags)
{
    status = 0;
    flags = 0;
    uint32_t field;
    NURVO_RESULT result = WinReadField(Window::Mod, 0x64, Bit(0), 0, field);
    if (NurvoFailed(result))
        return result;
    status = static_cast<int>(field);
    // Each counter is fetched by its own read, so status and flags are not one snapshot and a
    // counter may move between reads.
    for (const auto& counter : SFN_COUNTERS)
    {
        result = WinReadField(Window::Mod, 0x64, Bits(counter.m_Shift, counter.m_Shift + 3),
                              counter.m_Shift, field);
        if (NurvoFailed(result))
            return result;
        // Callers learn that a counter is nonzero, not its count: 3 in bits 12 to 15 simply raises
        // flag 0x40.
        if (field != 0)
            flags |= counter.m_Flag;
    }
    return NURVO_OK;
}

NURVO_RESULT KyHal::SfnStatusFlagsClear(int flags)
{
    for (const auto& counter : SFN_COUNTERS)
    {
        // Flags outside the table are ignored, and a value of 0 succeeds without any register
        // access.
        if ((flags & counter.m_Flag) == 0)
            continue;
        // A counter is cleared by writing ones to all four of its bits. If a write fails, the
        // counters handled before it have already been written.
        const NURVO_RESULT result =
            WinWriteField(Window::Mod, 0x64, Bits(counter.m_Shift, counter.m_Shift + 3),
                          counter.m_Shift, 0xF);
        if (NurvoFailed(result))
            return result;
    }
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// GPS: only on layers whose family found the GPS register block

NURVO_RESULT KyHal::Gps1ppsToleranceGet(int& tolerance)
{
    return GpsReadFieldWith(0x00, Bits(0, 1), 0, Store(tolerance));
}

NURVO_RESULT KyHal::Gps1ppsToleranceSet(int tolerance)
{
    // Support is checked before the argument, so a layer without GPS answers not supported even
    // for a bad tolerance.
    if (!m_HasGpsRegs)
        return NURVO_E_NOT_SUPPORTED;
    if (tolerance < 0 || tolerance > 3)
        return NURVO_E_INTERNAL;
    return WinWriteField(Window::Gps, 0x00, Bits(0, 1), 0, static_cast<uint32_t>(tolerance));
}

NURVO_RESULT KyHal::Gps1ppsStatusGet(int& status)
{
    return GpsReadFieldWith(0x04, Bit(0), 0, Store(status));
}

NURVO_RESULT KyHal::Gps10MHzStatusGet(int& status)
{
    return GpsReadFieldWith(0x04, Bit(1), 1, [&status](uint32_t field) {
        // Reports 2 or 0, not 1 or 0, so the result must not be compared with 1.
        status = field != 0 ? 2 : 0;
        return true;
    });
}

NURVO_RESULT KyHal::Gps1ppsErrorsGet(int& errors)
{
    return GpsReadFieldWith(0x04, Bits(4, 7), 4, Store(errors));
}

NURVO_RESULT KyHal::Gps1ppsErrorsClear()
{
    if (!m_HasGpsRegs)
        return NURVO_E_NOT_SUPPORTED;
    // As with the SFN counters, the error count is cleared by writing ones to its four bits.
    return WinWriteField(Window::Gps, 0x04, Bits(4, 7), 4, 0xF);
}

NURVO_RESULT KyHal::GpsTimeGet(int& time)
{
    if (!m_HasGpsRegs)
        return NURVO_E_NOT_SUPPORTED;
    // A single read without the guard check; the overload with a guard output is the one that
    // verifies consistency.
    return WinReadAs(Window::Gps, 0x08, time);
}

// The time is consistent when the guard word reads the same before and after.
NURVO_RESULT KyHal::GpsTimeGet(int& time, int& guard)
{
    if (!m_HasGpsRegs)
        return NURVO_E_NOT_SUPPORTED;
    const int ATTEMPTS = 4;
    // The time is read between two reads of the guard. If they give 41 and then 42, the time could
    // belong to either side, so the round is repeated; 42 and 42 ends it. Four mismatches in a row
    // give a device error.
    for (int attempt = 0; attempt < ATTEMPTS; attempt++)
    {
        uint32_t before, word, after;
        NURVO_RESULT result = GpsRegRead(0x0C, before);
        if (NurvoFailed(result))
            return result;
        result = GpsRegRead(0x08, word);
        if (NurvoFailed(result))
            return result;
        time = static_cast<int>(word);
        result = GpsRegRead(0x0C, after);
        if (NurvoFailed(result))
            return result;
        guard = static_cast<int>(after);
        if (before == after)
            return NURVO_OK;
    }
    return NURVO_E_DEVICE;
}

//-----------------------------------------------------------------------------
// Reference clock: 54 MHz ticks since 1970-01-01 00:00:00 UTC, from the
// system clock, rounded down.

NURVO_RESULT KyHal::GetRefClkCnt(uint64_t& count)
{
    KyDateTime now;
    now.FromUtcNow();
    const KyFraction ticks = now.m_Time * KyFraction(54000000);
    // Integer division cuts toward zero, which for a negative count would round up. The comparison
    // below corrects that: -5/2 is cut to -2, and since -5/2 is less than -2 the result becomes
    // -3.
    long long whole = ticks.m_Num / ticks.m_Den;
    if (ticks < KyFraction(whole))
        whole--;
    count = static_cast<uint64_t>(whole);
    return NURVO_OK;
}

NURVO_RESULT KyHal::GetRefClkCnt(int& count)
{
    uint64_t count64;
    const NURVO_RESULT result = GetRefClkCnt(count64);
    if (NurvoFailed(result))
        return result;
    // Keeps the low 32 bits, so the count wraps about every 79.5 seconds (2^32 / 54,000,000) and
    // is negative for the upper half of each cycle. Differences should be taken in unsigned
    // arithmetic.
    count = static_cast<int>(static_cast<uint32_t>(count64));
    return NURVO_OK;
}
