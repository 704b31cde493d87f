// Register-level defaults of the hardware-layer base, over a layer whose
// register windows are plain memory.
#include "MemoryHal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using W = MemoryHal::Window;

// A register background whose bits outside a field must survive a write.
constexpr uint32_t PATTERN = 0xA5A5A5A5;

// Predicts a register after a field write, independently of the layer under test. Bits of the
// value outside the mask are dropped: WithField(0xA5A5A5A5, 0xF00, 8, 12) is 0xA5A5ACA5.
uint32_t WithField(uint32_t word, uint32_t mask, int shift, uint32_t value)
{
    return (word & ~mask) | ((value << shift) & mask);
}

// Registers are compared as text so that a failed check prints eight hex digits instead of a
// decimal number. The text needs 11 characters with its terminator, so 16 are enough.
std::string Hex(uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", v);
    return text;
}

} // namespace

//-----------------------------------------------------------------------------
// LEDs

TEST(KyHalLeds, OverrideAndColoursFollowTheState)
{
    // States 1, 2 and 3 light A, B or both. The other states listed take the LED over and keep
    // both colours dark, even the unknown ones 6 and -1. State 5 behaves differently and has its
    // own test below.
    struct Case
    {
        int m_State;
        bool m_Override, m_A, m_B;
    } cases[] = {
        {0, true, false, false}, {1, true, true, false},  {2, true, false, true},
        {3, true, true, true},   {4, true, false, false}, {6, true, false, false},
        {-1, true, false, false},
    };
    // The three LEDs share one layout: the override at m_Bit and the two colours in the next two
    // bits. Just the window, the offset and the first bit differ.
    struct Led
    {
        const char* m_Name;
        std::function<NURVO_RESULT(MemoryHal&, int)> m_Set;
        W m_Window;
        uint32_t m_Offset;
        int m_Bit;
    } leds[] = {
        {"general", [](MemoryHal& h, int s) { return h.LedControl(s); }, MemoryHal::GENERAL, 0x00, 24},
        {"rx", [](MemoryHal& h, int s) { return h.RxLedControl(s); }, MemoryHal::RX, 0x04, 19},
        {"tx", [](MemoryHal& h, int s) { return h.TxLedControl(s); }, MemoryHal::TX, 0x04, 19},
    };
    // The zero background shows that the right bits are set, the all-ones background that the
    // others of the three are cleared and the rest of the register is kept.
    for (const Led& led : leds)
        for (uint32_t background : {0u, ~0u})
            for (const Case& c : cases)
            {
                SCOPED_TRACE(::testing::Message() << led.m_Name << " state " << c.m_State
                                                  << " background " << Hex(background));
                MemoryHal hal;
                hal.SetReg(led.m_Window, led.m_Offset, background);
                ASSERT_EQ(NURVO_OK, led.m_Set(hal, c.m_State));
                // All three bits are cleared first and then built up from the case. Receive LED
                // state 2 on a zero background gives bits 19 and 21, that is 0x00280000.
                uint32_t expected = background & ~(7u << led.m_Bit);
                expected |= (c.m_Override ? 1u : 0u) << led.m_Bit;
                expected |= (c.m_A ? 1u : 0u) << (led.m_Bit + 1);
                expected |= (c.m_B ? 1u : 0u) << (led.m_Bit + 2);
                EXPECT_EQ(Hex(expected), Hex(hal.Reg(led.m_Window, led.m_Offset)));
            }
}

TEST(KyHalLeds, StateFiveReleasesOnlyTheOverride)
{
    MemoryHal hal;
    // Override and both colours start out set. State 5 clears bit 24 alone, so 0x07FF00FF becomes
    // 0x06FF00FF with the colour bits still in place.
    hal.SetReg(MemoryHal::GENERAL, 0x00, 0x07000000 | 0x00FF00FF);
    ASSERT_EQ(NURVO_OK, hal.LedControl(5));
    EXPECT_EQ(Hex(0x06FF00FF), Hex(hal.Reg(MemoryHal::GENERAL, 0x00)));
    // The same on the transmit LED, whose override is bit 19: 0x00380000 becomes 0x00300000.
    hal.SetReg(MemoryHal::TX, 0x04, 0x00380000);
    ASSERT_EQ(NURVO_OK, hal.TxLedControl(5));
    EXPECT_EQ(Hex(0x00300000), Hex(hal.Reg(MemoryHal::TX, 0x04)));
}

//-----------------------------------------------------------------------------
// FIFO sizes

TEST(KyHalFifo, MaximumSizeCodesGiveSizesAndAreReadOnce)
{
    const int MiB = 1024 * 1024;
    // Codes 0 to 4 stand for 8 MiB shifted left by the code, so code 3 gives 64 MiB. The codes
    // above that tried here, 5 and 15, fall back to 8 MiB.
    struct Case
    {
        uint32_t m_Code;
        int m_Size;
    } cases[] = {{0, 8 * MiB}, {1, 16 * MiB}, {2, 32 * MiB}, {3, 64 * MiB},
                 {4, 128 * MiB}, {5, 8 * MiB}, {15, 8 * MiB}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Code);
        MemoryHal hal;
        // The code occupies bits 4 to 7. PATTERN fills the rest of the receive register to show
        // that the other bits don't affect the size.
        hal.SetReg(MemoryHal::RX, 0x08, (PATTERN & ~0xF0u) | c.m_Code << 4);
        hal.SetReg(MemoryHal::TX, 0x08, c.m_Code << 4);
        int rx = 0, tx = 0;
        ASSERT_EQ(NURVO_OK, hal.RxFifoMaxSizeGet(rx));
        ASSERT_EQ(NURVO_OK, hal.TxFifoSizeMaxGet(tx));
        EXPECT_EQ(c.m_Size, rx);
        EXPECT_EQ(c.m_Size, tx);
        // The first successful read stores the size in these members, and later calls answer from
        // them.
        EXPECT_EQ(c.m_Size, hal.m_RxFifoMaxSize);
        EXPECT_EQ(c.m_Size, hal.m_TxFifoMaxSize);

        // The second answer comes from the cache.
        hal.ClearAccesses();
        // The register now holds code 4, so a second read would give 128 MiB. For the case that
        // already is code 4 the sizes can't tell the difference, and the empty access list below
        // is the proof.
        hal.SetReg(MemoryHal::RX, 0x08, 0x40);
        rx = tx = 0;
        ASSERT_EQ(NURVO_OK, hal.RxFifoMaxSizeGet(rx));
        ASSERT_EQ(NURVO_OK, hal.TxFifoSizeMaxGet(tx));
        EXPECT_EQ(c.m_Size, rx);
        EXPECT_EQ(c.m_Size, tx);
        EXPECT_TRUE(hal.Accesses().empty());
    }
}

TEST(KyHalFifo, FailedReadLeavesTheCacheEmpty)
{
    MemoryHal hal;
    hal.SetReg(MemoryHal::RX, 0x08, 0x20);
    // Accesses are counted from 0, so this makes the very first one fail.
    hal.FailAccess(0, NURVO_E_DEV_DRIVER);
    int size = 7;
    EXPECT_EQ(NURVO_E_DEV_DRIVER, hal.RxFifoMaxSizeGet(size));
    EXPECT_EQ(7, size);
    // -1 marks a size that hasn't been read. Caching anything after a failure would stop the next
    // call from reading again, which here succeeds with code 2, 32 MiB.
    EXPECT_EQ(-1, hal.m_RxFifoMaxSize);
    EXPECT_EQ(NURVO_OK, hal.RxFifoMaxSizeGet(size));
    EXPECT_EQ(32 * 1024 * 1024, size);
}

// No mask or shift is applied to these registers: the numbers come back as they were stored, and
// the transmit size is written as given.
TEST(KyHalFifo, LoadsAndTransmitSizeAreWholeRegisters)
{
    MemoryHal hal;
    hal.SetReg(MemoryHal::RX, 0x18, 123456);
    hal.SetReg(MemoryHal::TX, 0x18, 654321);
    int rx = 0, tx = 0, size = 0;
    EXPECT_EQ(NURVO_OK, hal.RxFifoLoadGet(rx));
    EXPECT_EQ(NURVO_OK, hal.TxFifoLoadGet(tx));
    EXPECT_EQ(123456, rx);
    EXPECT_EQ(654321, tx);
    EXPECT_EQ(NURVO_OK, hal.TxFifoSizeSet(0x01000000));
    EXPECT_EQ(0x01000000u, hal.Reg(MemoryHal::TX, 0x14));
    EXPECT_EQ(NURVO_OK, hal.TxFifoSizeGet(size));
    EXPECT_EQ(0x01000000, size);
}

//-----------------------------------------------------------------------------
// Single-field operations: each writes its field, keeps every other bit, and
// reads the field back.

namespace {

// One row of the field table. Mask and shift let the test work out the expected register by
// itself, so they must describe the real layout and not be taken from the layer. Values must fit
// the field, because they are compared with what the getter returns.
struct FieldOp
{
    const char* m_Name;
    W m_Window;
    uint32_t m_Offset;
    uint32_t m_Mask;
    int m_Shift;
    std::function<NURVO_RESULT(MemoryHal&, int)> m_Set;
    std::function<NURVO_RESULT(MemoryHal&, int&)> m_Get;  // null when there is none
    std::vector<int> m_Values;                             // accepted values, stored unchanged
};

// Wraps a KyHal getter with any output type in a callable with an int output, so that getters for
// bool, int and uint32_t fit in one table. The parameter type also selects the one-argument form
// of an overloaded name such as GpsTimeGet. The caller's variable is assigned on success alone, so
// it keeps its old value after a failure.
template <class T>
std::function<NURVO_RESULT(MemoryHal&, int&)> Getter(NURVO_RESULT (KyHal::*get)(T&))
{
    return [get](MemoryHal& h, int& v) {
        T value{};
        const NURVO_RESULT result = (h.*get)(value);
        if (result == NURVO_OK)
            v = static_cast<int>(value);
        return result;
    };
}

// The counterpart for setters. The cast turns a table value into the setter's own type, so 1
// becomes true for a bool parameter, and -1 becomes 0xFFFFFFFF where the parameter is unsigned.
template <class T>
std::function<NURVO_RESULT(MemoryHal&, int)> Setter(NURVO_RESULT (KyHal::*set)(T))
{
    return [set](MemoryHal& h, int v) { return (h.*set)(static_cast<T>(v)); };
}

// Some rows overlap: the code rate uses bits 8 to 11 of MOD 0x28 and the interpolation mode bits 9
// to 11, and the two RF 0x3C rows both start at bit 12. Rows therefore can't be run one after the
// other on a shared layer. Rows without a getter pass nullptr, and the test skips the read-back
// for them.
std::vector<FieldOp> FieldOps()
{
    return {
        {"RxControl", MemoryHal::RX, 0x04, 0x20, 5, Setter(&KyHal::RxControlSet),
         Getter<int>(&KyHal::RxControlGet), {0, 1}},
        {"RxPolarityControl", MemoryHal::RX, 0x04, 0xC, 2, Setter(&KyHal::RxPolarityControl),
         nullptr, {0, 2, 3}},
        {"ModChannelLevel", MemoryHal::MOD, 0x30, ~0u, 0, Setter(&KyHal::ModChannelLevelSet),
         Getter<uint32_t>(&KyHal::ModChannelLevelGet), {0, 1, 0x7FFFFFFF, -1}},
        {"ModOutputGlobalGain", MemoryHal::MOD, 0x34, ~0u, 0,
         Setter(&KyHal::ModOutputGlobalGainSet), Getter<uint32_t>(&KyHal::ModOutputGlobalGainGet),
         {0, 0x12345678}},
        {"ModCodeRate", MemoryHal::MOD, 0x28, 0xF00, 8, Setter(&KyHal::ModCodeRateSet),
         Getter<int>(&KyHal::ModCodeRateGet), {0, 1, 5, 12}},
        {"ModDataDirectMode", MemoryHal::MOD, 0x10, 1u << 17, 17,
         Setter(&KyHal::ModDataDirectModeSet), Getter<bool>(&KyHal::ModDataDirectModeGet), {0, 1}},
        {"ModIntPolMode", MemoryHal::MOD, 0x28, 0xE00, 9, Setter(&KyHal::ModIntPolModeSet),
         Getter<int>(&KyHal::ModIntPolModeGet), {0, 1}},
        {"ModOutputLevel", MemoryHal::MOD, 0x28, 0xFF0000, 16, Setter(&KyHal::ModOutputLevelSet),
         Getter<int>(&KyHal::ModOutputLevelGet), {0, 1, 0x80, 0xFF}},
        {"ModSpectralInv", MemoryHal::MOD, 0x28, 1u << 25, 25, Setter(&KyHal::ModSpectralInv),
         nullptr, {0, 1}},
        {"ModTestPattern", MemoryHal::MOD, 0x28, 0xF0000000, 28,
         Setter(&KyHal::ModTestPatternSet), Getter<int>(&KyHal::ModTestPatternGet),
         {0, 1, 2, 3, 4, 5}},
        {"ModPhaseNoiseControl", MemoryHal::MOD, 0x20, 1, 0,
         Setter(&KyHal::ModPhaseNoiseControlSet), Getter<bool>(&KyHal::ModPhaseNoiseControlGet),
         {0, 1}},
        {"ModPhaseNoiseGain", MemoryHal::MOD, 0x54, 0x1F, 0, Setter(&KyHal::ModPhaseNoiseGainSet),
         Getter<int>(&KyHal::ModPhaseNoiseGainGet), {0, 16, 31}},
        {"ModDacIfMode", MemoryHal::RF, 0x30, 0x3, 0, Setter(&KyHal::ModDacIfModeSet),
         Getter<int>(&KyHal::ModDacIfModeGet), {0, 1}},
        {"ModDacIfGain", MemoryHal::RF, 0x30, 0x4, 2, Setter(&KyHal::ModDacIfGainSet),
         Getter<int>(&KyHal::ModDacIfGainGet), {0, 1}},
        {"ModSingleAttn", MemoryHal::RF, 0x3C, 0x3F000, 12, Setter(&KyHal::ModSingleAttnSet),
         Getter<int>(&KyHal::ModSingleAttnGet), {0, 1, 63}},
        {"ModOutputLevelForDacVga", MemoryHal::RF, 0x3C, 0x3FF000, 12,
         Setter(&KyHal::ModOutputLevelForDacVgaSet),
         Getter<int>(&KyHal::ModOutputLevelForDacVgaGet), {0, 1, 1023}},
        {"SfnEnable", MemoryHal::MOD, 0x60, 1, 0, Setter(&KyHal::SfnEnableSet),
         Getter<bool>(&KyHal::SfnEnableGet), {0, 1}},
        {"SfnAllowedTimeDiff", MemoryHal::MOD, 0x60, 0xFFFFF0, 4,
         Setter(&KyHal::SfnAllowedTimeDiffSet), Getter<int>(&KyHal::SfnAllowedTimeDiffGet),
         {0, 1, 0xFFFFF}},
    };
}

} // namespace

TEST(KyHalFields, SetChangesOnlyItsFieldAndGetReadsItBack)
{
    // Each combination of field, background and value runs on a layer of its own, so that no row
    // sees the registers left by another.
    for (const FieldOp& op : FieldOps())
        for (uint32_t background : {0u, PATTERN, ~0u})
            for (int value : op.m_Values)
            {
                SCOPED_TRACE(::testing::Message() << op.m_Name << " value " << value
                                                  << " background " << Hex(background));
                MemoryHal hal;
                hal.SetReg(op.m_Window, op.m_Offset, background);
                ASSERT_EQ(NURVO_OK, op.m_Set(hal, value));
                // An output level of 0x80 over PATTERN must leave 0xA580A5A5: bits 16 to 23 are
                // replaced and the rest stays.
                EXPECT_EQ(Hex(WithField(background, op.m_Mask, op.m_Shift,
                                        static_cast<uint32_t>(value))),
                          Hex(hal.Reg(op.m_Window, op.m_Offset)));
                if (op.m_Get)
                {
                    int read = -12345;
                    ASSERT_EQ(NURVO_OK, op.m_Get(hal, read));
                    EXPECT_EQ(value, read);
                }
            }
}

TEST(KyHalFields, ValuesWiderThanTheFieldDoNotReachItsNeighbours)
{
    // The layer cuts the value to the field even over a family whose masked
    // write would spill the extra bits.
    struct Case
    {
        // The expected value is the argument cut to the width of the field: 0x25 in five bits
        // leaves 5, 67 in six bits leaves 3, 1029 in ten bits leaves 5, and -1 fills the field
        // with ones.
        const char* m_Name;
        std::function<NURVO_RESULT(MemoryHal&)> m_Set;
        W m_Window;
        uint32_t m_Offset;
        uint32_t m_Expected;  // register value from zero
    } cases[] = {
        {"ModPhaseNoiseGain 0x25", [](MemoryHal& h) { return h.ModPhaseNoiseGainSet(0x25); },
         MemoryHal::MOD, 0x54, 0x05},
        {"ModOutputLevelOffset -1", [](MemoryHal& h) { return h.ModOutputLevelOffsetSet(-1); },
         MemoryHal::MOD, 0x2C, 0x0F},
        {"ModOutputLevel 0x1FF", [](MemoryHal& h) { return h.ModOutputLevelSet(0x1FF); },
         MemoryHal::MOD, 0x28, 0xFF0000},
        {"ModSingleAttn 64", [](MemoryHal& h) { return h.ModSingleAttnSet(64 + 3); },
         MemoryHal::RF, 0x3C, 3u << 12},
        {"ModOutputLevelForDacVga 1024",
         [](MemoryHal& h) { return h.ModOutputLevelForDacVgaSet(1024 + 5); }, MemoryHal::RF,
         0x3C, 5u << 12},
        {"SfnAllowedTimeDiff -1", [](MemoryHal& h) { return h.SfnAllowedTimeDiffSet(-1); },
         MemoryHal::MOD, 0x60, 0xFFFFF0},
    };
    // Both rounds expect the same registers. With an exact masked write the mask alone would hide
    // a missing cut, so the loose round is the one that proves the value is cut before it is
    // handed on.
    for (bool loose : {false, true})
        for (const Case& c : cases)
        {
            SCOPED_TRACE(::testing::Message() << c.m_Name << (loose ? " loose" : " exact"));
            MemoryHal hal;
            hal.m_LooseMaskedWrite = loose;
            ASSERT_EQ(NURVO_OK, c.m_Set(hal));
            EXPECT_EQ(Hex(c.m_Expected), Hex(hal.Reg(c.m_Window, c.m_Offset)));
        }
}

TEST(KyHalFields, OutputLevelOffsetIsAFourBitSignedNumber)
{
    // The range covers the sixteen values four bits can hold. -3 is stored as 0xD and must be
    // sign-extended on reading, or it would come back as 13.
    for (int value = -8; value <= 7; value++)
    {
        SCOPED_TRACE(value);
        MemoryHal hal;
        hal.SetReg(MemoryHal::MOD, 0x2C, PATTERN);
        ASSERT_EQ(NURVO_OK, hal.ModOutputLevelOffsetSet(value));
        // The conversion to unsigned turns a negative value into its two's complement, and the 0xF
        // mask keeps the low four bits. The upper 28 bits must still be those of PATTERN.
        EXPECT_EQ(Hex(WithField(PATTERN, 0xF, 0, static_cast<uint32_t>(value))),
                  Hex(hal.Reg(MemoryHal::MOD, 0x2C)));
        int read = 99;
        ASSERT_EQ(NURVO_OK, hal.ModOutputLevelOffsetGet(read));
        EXPECT_EQ(value, read);
    }
}

TEST(KyHalFields, OutOfTableValuesAreRefusedWithoutAccess)
{
    // The error code depends on the operation: polarity and transport stream modes answer
    // NURVO_E_INVALID_MODE, the AD9789 write NURVO_E_INVALID_PARS, and the other setters
    // NURVO_E_INTERNAL. The values lie mostly just outside the accepted range, such as 0 and 4 for
    // a transmit control that takes 1 to 3.
    struct Case
    {
        const char* m_Name;
        std::function<NURVO_RESULT(MemoryHal&)> m_Call;
        NURVO_RESULT m_Expected;
    } cases[] = {
        {"RxControlSet 2", [](MemoryHal& h) { return h.RxControlSet(2); }, NURVO_E_INTERNAL},
        {"RxControlSet -1", [](MemoryHal& h) { return h.RxControlSet(-1); }, NURVO_E_INTERNAL},
        {"RxPolarityControl 1", [](MemoryHal& h) { return h.RxPolarityControl(1); },
         NURVO_E_INVALID_MODE},
        {"RxPolarityControl 4", [](MemoryHal& h) { return h.RxPolarityControl(4); },
         NURVO_E_INVALID_MODE},
        {"TxControlSet 0", [](MemoryHal& h) { return h.TxControlSet(0); }, NURVO_E_INTERNAL},
        {"TxControlSet 4", [](MemoryHal& h) { return h.TxControlSet(4); }, NURVO_E_INTERNAL},
        {"ModCodeRateSet 13", [](MemoryHal& h) { return h.ModCodeRateSet(13); },
         NURVO_E_INTERNAL},
        {"ModCodeRateSet -1", [](MemoryHal& h) { return h.ModCodeRateSet(-1); },
         NURVO_E_INTERNAL},
        {"ModIntPolModeSet 2", [](MemoryHal& h) { return h.ModIntPolModeSet(2); },
         NURVO_E_INTERNAL},
        {"ModIqMappingSet 1", [](MemoryHal& h) { return h.ModIqMappingSet(1); },
         NURVO_E_INTERNAL},
        {"ModIqMappingSet 9", [](MemoryHal& h) { return h.ModIqMappingSet(9); },
         NURVO_E_INTERNAL},
        {"ModRollOffFactorSet 3", [](MemoryHal& h) { return h.ModRollOffFactorSet(3); },
         NURVO_E_INTERNAL},
        {"ModTestPatternSet 6", [](MemoryHal& h) { return h.ModTestPatternSet(6); },
         NURVO_E_INTERNAL},
        {"ModDacIfModeSet 2", [](MemoryHal& h) { return h.ModDacIfModeSet(2); },
         NURVO_E_INTERNAL},
        {"ModDacIfGainSet 2", [](MemoryHal& h) { return h.ModDacIfGainSet(2); },
         NURVO_E_INTERNAL},
        {"ModModTypeSet 2", [](MemoryHal& h) { return h.ModModTypeSet(2); }, NURVO_E_INTERNAL},
        {"RxModeTsSet 22", [](MemoryHal& h) { return h.RxModeTsSet(22); }, NURVO_E_INVALID_MODE},
        {"RxModeTsSet 23", [](MemoryHal& h) { return h.RxModeTsSet(23); }, NURVO_E_INVALID_MODE},
        {"RxModeTsSet 0", [](MemoryHal& h) { return h.RxModeTsSet(0x1000000); },
         NURVO_E_INVALID_MODE},
        {"TxModeTsSet 22", [](MemoryHal& h) { return h.TxModeTsSet(22, 0); },
         NURVO_E_INVALID_MODE},
        {"TxModeTsSet 25", [](MemoryHal& h) { return h.TxModeTsSet(25, 0); },
         NURVO_E_INVALID_MODE},
        {"ModAd9789Write length 0",
         [](MemoryHal& h) {
             // The buffer holds four bytes although none is to be written, which leaves the length
             // of 0 as the sole reason for refusal.
             uint8_t d[4] = {};
             return h.ModAd9789Write(0, 0, d);
         },
         NURVO_E_INVALID_PARS},
        {"ModAd9789Write length 5",
         [](MemoryHal& h) {
             // The buffer really has five bytes, so the refusal is due to the limit of four per
             // transfer and not to missing data.
             uint8_t d[5] = {};
             return h.ModAd9789Write(0, 5, d);
         },
         NURVO_E_INVALID_PARS},
        {"ModAd9789Write address 84",
         [](MemoryHal& h) {
             // The last register that can be written is 83, so even a single byte at 84 is out of
             // range.
             uint8_t d[1] = {};
             return h.ModAd9789Write(84, 1, d);
         },
         NURVO_E_INVALID_PARS},
        {"ModAd9789Write no data", [](MemoryHal& h) { return h.ModAd9789Write(0, 1, nullptr); },
         NURVO_E_INVALID_PARS},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        MemoryHal hal;
        EXPECT_EQ(c.m_Expected, c.m_Call(hal));
        // The check has to come before the first access. A setter that read the register first and
        // refused afterwards would fail here.
        EXPECT_TRUE(hal.Accesses().empty());
    }
}

//-----------------------------------------------------------------------------
// Translated fields

namespace {

// The register code comes first and the caller's value second, in the write tables as well as the
// read tables. {4, 2} in a write table therefore means that setting 2 must store code 4.
struct Pair
{
    uint32_t m_Field;
    int m_Value;
};

// Reads and writes have separate tables because a translation need not be one to one: transmit
// control codes 0 and 2 both read as 1. A row without a setter has an empty write table, so its
// null setter isn't called.
struct TranslatedField
{
    const char* m_Name;
    W m_Window;
    uint32_t m_Offset;
    uint32_t m_Mask;
    int m_Shift;
    std::function<NURVO_RESULT(MemoryHal&, int&)> m_Get;
    std::vector<Pair> m_Reads;            // field read -> value
    // Codes that no value belongs to. The getter has to fail on them. The list gives samples and
    // need not be complete.
    std::vector<uint32_t> m_UnknownFields;
    std::function<NURVO_RESULT(MemoryHal&, int)> m_Set;
    std::vector<Pair> m_Writes;           // value -> field written
};

// The codes don't simply follow the values: roll-off codes 0 to 3 mean 5 to 8 while code 4 means
// 2, and a set 10 MHz status bit reads as 2, not 1. The rows with a null setter have their writes
// covered in FieldOps, apart from the GPS status, which is just read.
std::vector<TranslatedField> TranslatedFields()
{
    return {
        {"IqMapping", MemoryHal::MOD, 0x28, 0xF, 0, Getter<int>(&KyHal::ModIqMappingGet),
         {{0, 0}, {1, 2}, {2, 3}, {3, 4}, {4, 7}, {5, 8}}, {6, 15},
         Setter(&KyHal::ModIqMappingSet),
         {{0, 0}, {1, 2}, {2, 3}, {3, 4}, {4, 7}, {5, 8}}},
        {"RollOff", MemoryHal::MOD, 0x28, 0xF000, 12, Getter<int>(&KyHal::ModRollOffFactorGet),
         {{0, 5}, {1, 6}, {2, 7}, {3, 8}, {4, 2}}, {5, 15},
         Setter(&KyHal::ModRollOffFactorSet),
         {{4, 2}, {0, 5}, {1, 6}, {2, 7}, {3, 8}}},
        {"CodeRate", MemoryHal::MOD, 0x28, 0xF00, 8, Getter<int>(&KyHal::ModCodeRateGet),
         {{0, 0}, {12, 12}}, {13, 15}, nullptr, {}},
        {"IntPolMode", MemoryHal::MOD, 0x28, 0xE00, 9, Getter<int>(&KyHal::ModIntPolModeGet),
         {{0, 0}, {1, 1}}, {2, 7}, nullptr, {}},
        {"TestPattern", MemoryHal::MOD, 0x28, 0xF0000000, 28,
         Getter<int>(&KyHal::ModTestPatternGet), {{5, 5}}, {6, 15}, nullptr, {}},
        {"DacIfMode", MemoryHal::RF, 0x30, 0x3, 0, Getter<int>(&KyHal::ModDacIfModeGet),
         {{1, 1}}, {2, 3}, nullptr, {}},
        {"TxControl", MemoryHal::TX, 0x04, 0x60, 5, Getter<int>(&KyHal::TxControlGet),
         {{0, 1}, {1, 2}, {2, 1}, {3, 3}}, {}, Setter(&KyHal::TxControlSet),
         {{0, 1}, {1, 2}, {3, 3}}},
        {"Gps10MHzStatus", MemoryHal::GPS, 0x04, 0x2, 1, Getter<int>(&KyHal::Gps10MHzStatusGet),
         {{0, 0}, {1, 2}}, {}, nullptr, {}},
    };
}

} // namespace

TEST(KyHalTranslations, FieldsTranslateBothWaysAndUnknownFieldsFail)
{
    for (const TranslatedField& t : TranslatedFields())
    {
        SCOPED_TRACE(t.m_Name);
        for (const Pair& read : t.m_Reads)
        {
            SCOPED_TRACE(::testing::Message() << "field " << read.m_Field);
            MemoryHal hal;
            // The GPS row needs this flag, since its getter answers NURVO_E_NOT_SUPPORTED without
            // it. The loop for unknown codes can do without, as that row has none.
            hal.m_HasGpsRegs = true;
            // The code is placed in the middle of PATTERN, so a getter that forgot its mask would
            // pick up neighbouring bits and miss the expected value.
            hal.SetReg(t.m_Window, t.m_Offset, WithField(PATTERN, t.m_Mask, t.m_Shift, read.m_Field));
            int value = -99;
            ASSERT_EQ(NURVO_OK, t.m_Get(hal, value));
            EXPECT_EQ(read.m_Value, value);
        }
        for (uint32_t field : t.m_UnknownFields)
        {
            SCOPED_TRACE(::testing::Message() << "unknown field " << field);
            MemoryHal hal;
            hal.SetReg(t.m_Window, t.m_Offset, WithField(0, t.m_Mask, t.m_Shift, field));
            int value = -99;
            EXPECT_EQ(NURVO_E_INTERNAL, t.m_Get(hal, value));
            // An unknown code must leave the caller's variable as it was, not fill it with the raw
            // code.
            EXPECT_EQ(-99, value);
        }
        for (const Pair& write : t.m_Writes)
        {
            SCOPED_TRACE(::testing::Message() << "value " << write.m_Value);
            MemoryHal hal;
            hal.SetReg(t.m_Window, t.m_Offset, PATTERN);
            // The result is compared as a whole register, which checks the code written and the
            // untouched neighbours at once.
            ASSERT_EQ(NURVO_OK, t.m_Set(hal, write.m_Value));
            EXPECT_EQ(Hex(WithField(PATTERN, t.m_Mask, t.m_Shift, write.m_Field)),
                      Hex(hal.Reg(t.m_Window, t.m_Offset)));
        }
    }
}

TEST(KyHalTranslations, TransmitControlOneDependsOnNullPacketSupport)
{
    // Control 1 is stored as code 2 (bit 6) where null packets are supported and as code 0 where
    // they aren't. Either way it has to read back as 1.
    for (bool txNull : {false, true})
    {
        MemoryHal hal;
        hal.m_HwSupportsTxNull = txNull;
        hal.SetReg(MemoryHal::TX, 0x04, ~0u);
        ASSERT_EQ(NURVO_OK, hal.TxControlSet(1));
        // Starting from all ones, bits 5 and 6 must both be cleared before bit 6 may be set again:
        // the result is 0xFFFFFFDF with support and 0xFFFFFF9F without.
        EXPECT_EQ(Hex(~0x60u | (txNull ? 0x40u : 0u)), Hex(hal.Reg(MemoryHal::TX, 0x04)));
        int control = 0;
        ASSERT_EQ(NURVO_OK, hal.TxControlGet(control));
        EXPECT_EQ(1, control);
    }
}

TEST(KyHalTranslations, ModulationTypeLayoutsDependOnTheModel)
{
    // A layout is chosen by the type number and decides the register, the position of the field
    // and the translation. Its pairs are {code, value} as in the tables above, for the writes too.
    struct Layout
    {
        const char* m_Name;
        int m_TypeNumber;
        uint32_t m_Offset;
        uint32_t m_Mask;
        int m_Shift;
        std::vector<Pair> m_Reads;
        std::vector<uint32_t> m_UnknownFields;
        std::vector<Pair> m_Writes;
        std::vector<int> m_Refused;
    };
    // Several values share a code: 8 and 10 are both stored as 8, 9 and 11 as 9, and 14 and 16 as
    // 15. What such a code reads as depends on the model: code 8 is 10 on the short-field models
    // and 8 on the other models.
    const std::vector<Pair> COMMON_WRITES = {
        {0, 0}, {1, 1}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 8}, {9, 9},
        {8, 10}, {9, 11}, {10, 12}, {14, 13}, {15, 14}, {15, 16}};
    const std::vector<int> COMMON_REFUSED = {-1, 2, 15, 17, 18};
    // The wide-field model uses six bits of 0x2C and skips value 9, so that from there the codes
    // run one behind the values: 10 is stored as 9 and 13 as 12. Values 14 to 17 all become code
    // 13, which reads as 14. The other layouts use four bits of 0x28.
    const Layout layouts[] = {
        {"short field", MemoryHal::m_ModTypeShortFieldModels[0], 0x28, 0xF0, 4,
         {{0, 0}, {8, 10}, {9, 11}, {10, 12}, {14, 13}, {15, 14}},
         {1, 2, 3, 7, 11, 12, 13},
         COMMON_WRITES, COMMON_REFUSED},
        {"second short field", MemoryHal::m_ModTypeShortFieldModels[1], 0x28, 0xF0, 4,
         {{0, 0}, {8, 10}, {15, 14}}, {1}, COMMON_WRITES, COMMON_REFUSED},
        {"wide field", MemoryHal::m_ModTypeWideFieldModel, 0x2C, 0x3F0000, 16,
         {{0, 0}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 8}, {9, 10}, {10, 11},
          {11, 12}, {12, 13}, {13, 14}},
         {1, 2, 14, 63},
         {{0, 0}, {3, 3}, {4, 4}, {8, 8}, {9, 10}, {10, 11}, {11, 12}, {12, 13},
          {13, 14}, {13, 15}, {13, 16}, {13, 17}},
         {-1, 1, 2, 9, 18}},
        {"other models", -1, 0x28, 0xF0, 4,
         {{0, 0}, {1, 1}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 8}, {9, 9},
          {14, 13}, {15, 14}},
         {2, 10, 11, 12, 13},
         COMMON_WRITES, COMMON_REFUSED},
    };
    for (const Layout& l : layouts)
    {
        SCOPED_TRACE(l.m_Name);
        for (const Pair& read : l.m_Reads)
        {
            SCOPED_TRACE(::testing::Message() << "field " << read.m_Field);
            MemoryHal hal;
            // The type number must be in place before the call, because the getter picks the
            // layout by it.
            hal.m_TypeNumber = l.m_TypeNumber;
            hal.SetReg(MemoryHal::MOD, l.m_Offset, WithField(PATTERN, l.m_Mask, l.m_Shift, read.m_Field));
            int value = -99;
            ASSERT_EQ(NURVO_OK, hal.ModModTypeGet(value));
            EXPECT_EQ(read.m_Value, value);
        }
        for (uint32_t field : l.m_UnknownFields)
        {
            SCOPED_TRACE(::testing::Message() << "unknown field " << field);
            MemoryHal hal;
            hal.m_TypeNumber = l.m_TypeNumber;
            hal.SetReg(MemoryHal::MOD, l.m_Offset, WithField(0, l.m_Mask, l.m_Shift, field));
            int value = -99;
            EXPECT_EQ(NURVO_E_INTERNAL, hal.ModModTypeGet(value));
            // As with the simpler translated fields, a code without a meaning leaves the output
            // alone.
            EXPECT_EQ(-99, value);
        }
        for (const Pair& write : l.m_Writes)
        {
            SCOPED_TRACE(::testing::Message() << "value " << write.m_Value);
            MemoryHal hal;
            hal.m_TypeNumber = l.m_TypeNumber;
            // Both candidate registers are filled, so a write that went to the wrong one shows up
            // in the check of the other.
            hal.SetReg(MemoryHal::MOD, 0x28, PATTERN);
            hal.SetReg(MemoryHal::MOD, 0x2C, PATTERN);
            ASSERT_EQ(NURVO_OK, hal.ModModTypeSet(write.m_Value));
            EXPECT_EQ(Hex(WithField(PATTERN, l.m_Mask, l.m_Shift, write.m_Field)),
                      Hex(hal.Reg(MemoryHal::MOD, l.m_Offset)));
            // This picks the register the layout doesn't use, which must still hold PATTERN.
            EXPECT_EQ(Hex(PATTERN), Hex(hal.Reg(MemoryHal::MOD, l.m_Offset == 0x28 ? 0x2C : 0x28)));
        }
        for (int value : l.m_Refused)
        {
            SCOPED_TRACE(::testing::Message() << "refused " << value);
            MemoryHal hal;
            hal.m_TypeNumber = l.m_TypeNumber;
            // What is refused depends on the layout: 1 is valid for the four-bit layouts but not
            // for the wide one, while 17 is the reverse.
            EXPECT_EQ(NURVO_E_INTERNAL, hal.ModModTypeSet(value));
            EXPECT_TRUE(hal.Accesses().empty());
        }
    }
}

//-----------------------------------------------------------------------------
// Receiver

TEST(KyHalReceiver, SingleBitControls)
{
    MemoryHal hal;
    // The steps build on each other: what one call leaves in 0x04 is the background of the next,
    // so the order of the calls and their expected values belong together.
    hal.SetReg(MemoryHal::RX, 0x04, PATTERN);
    hal.SetReg(MemoryHal::RX, 0x1C, PATTERN);
    ASSERT_EQ(NURVO_OK, hal.DemodAntPowerSet(1));
    EXPECT_EQ(Hex(PATTERN | 0x40), Hex(hal.Reg(MemoryHal::RX, 0x04)));
    // Antenna power is bit 6, which 1 sets and 2 clears. PATTERN has that bit clear, so after this
    // call the register is back at its starting value.
    ASSERT_EQ(NURVO_OK, hal.DemodAntPowerSet(2));
    EXPECT_EQ(Hex(PATTERN & ~0x40u), Hex(hal.Reg(MemoryHal::RX, 0x04)));
    // The 10-bit mode is bit 25, also clear in PATTERN, so setting it must change the word and
    // clearing it must restore it.
    ASSERT_EQ(NURVO_OK, hal.RxSdi10BitModeSet(true));
    EXPECT_EQ(Hex((PATTERN & ~0x40u) | 1u << 25), Hex(hal.Reg(MemoryHal::RX, 0x04)));
    ASSERT_EQ(NURVO_OK, hal.RxSdi10BitModeSet(false));
    EXPECT_EQ(Hex(PATTERN & ~0x40u & ~(1u << 25)), Hex(hal.Reg(MemoryHal::RX, 0x04)));
    // Loop-back is bit 8, which PATTERN already has set. This call must therefore leave the word
    // as it is, and the value 3 below is what clears the bit.
    ASSERT_EQ(NURVO_OK, hal.RxLoopBackModeSet(1));
    EXPECT_EQ(Hex(PATTERN | 0x100), Hex(hal.Reg(MemoryHal::RX, 0x1C)));
    ASSERT_EQ(NURVO_OK, hal.RxLoopBackModeSet(3));
    EXPECT_EQ(Hex(PATTERN & ~0x100u), Hex(hal.Reg(MemoryHal::RX, 0x1C)));
}

TEST(KyHalReceiver, AsiStatusIsThreeBitsOfOneRead)
{
    for (uint32_t bits = 0; bits < 8; bits++)
    {
        MemoryHal hal;
        // The three flags are bits 15 to 17. The constant sets bits 0 to 14 and 22 to 23, so a
        // wrong shift or mask brings foreign ones into the result.
        hal.SetReg(MemoryHal::RX, 0x08, bits << 15 | 0x00C07FFF);
        int a = -1, b = -1, c = -1;
        ASSERT_EQ(NURVO_OK, hal.RxAsiStatusGet(a, b, c));
        EXPECT_EQ(static_cast<int>(bits & 1), a);
        EXPECT_EQ(static_cast<int>(bits >> 1 & 1), b);
        EXPECT_EQ(static_cast<int>(bits >> 2 & 1), c);
        // A single access means that the three flags come from the same moment. Three separate
        // reads could mix different states.
        EXPECT_EQ(1u, hal.Accesses().size());
    }
}

TEST(KyHalReceiver, TransportStreamModeFromTheRegister)
{
    // Bits 0, 1 and 4 select the mode. Bit 7 adds 0x1000000, and bit 8 adds 0x2000000 if 64-bit
    // time stamps are supported. In 0x1B1, bits 4 and 0 give mode 24, bits 7 and 8 give both
    // flags, and bit 5 is ignored.
    struct Case
    {
        uint32_t m_Word;
        bool m_TimeStamp64;
        NURVO_RESULT m_Result;
        int m_Mode;
    } cases[] = {
        {0x000, false, NURVO_OK, 17},
        {0x001, false, NURVO_OK, 18},
        {0x002, false, NURVO_OK, 19},
        {0x003, false, NURVO_OK, 20},
        {0x011, false, NURVO_OK, 24},
        {0x013, false, NURVO_OK, 25},
        {0x010, false, NURVO_E_INVALID_MODE, 0},
        {0x012, false, NURVO_E_INVALID_MODE, 0},
        {0x080, false, NURVO_OK, 17 | 0x1000000},
        {0x100, false, NURVO_OK, 17},
        {0x100, true, NURVO_OK, 17 | 0x2000000},
        {0x180, true, NURVO_OK, 17 | 0x3000000},
        {0x1B1, true, NURVO_OK, 24 | 0x3000000},
        // mode 20 never carries flags
        {0x183, true, NURVO_OK, 20},
        // bits outside the mode field do not matter
        {0xFE00006C, false, NURVO_OK, 17},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Hex(c.m_Word));
        MemoryHal hal;
        hal.m_TimeStamp64 = c.m_TimeStamp64;
        hal.SetReg(MemoryHal::RX, 0x04, c.m_Word);
        // The failing rows expect 0 and not this -1: the receive getter sets its output even when
        // it reports an invalid mode.
        int mode = -1;
        EXPECT_EQ(c.m_Result, hal.RxModeTsGet(mode));
        EXPECT_EQ(c.m_Mode, mode);
    }
}

TEST(KyHalReceiver, TransportStreamModeIntoTheRegister)
{
    // The writing side of the same bits. 25 | 0x3000000 becomes 0x013 for the mode plus 0x180 for
    // the two flags, 0x193 in all.
    struct Case
    {
        int m_Mode;
        uint32_t m_Bits;  // mode bits 0, 1, 4, 7 and 8 after the write
    } cases[] = {
        {17, 0x000}, {18, 0x001}, {19, 0x002}, {20, 0x003}, {21, 0x010}, {24, 0x011},
        {25, 0x013}, {17 | 0x1000000, 0x080}, {19 | 0x2000000, 0x102},
        {25 | 0x3000000, 0x193}, {21 | 0x20, 0x010} /* only the low five bits select */,
    };
    // These are the bits the setter owns. Bits left over from the previous mode must go as well:
    // mode 17 over all ones has to give 0xFFFFFE6C.
    const uint32_t MODE_BITS = 0x193;
    for (uint32_t background : {0u, ~0u})
        for (const Case& c : cases)
        {
            SCOPED_TRACE(::testing::Message() << std::hex << c.m_Mode << " on " << background);
            MemoryHal hal;
            hal.SetReg(MemoryHal::RX, 0x04, background);
            ASSERT_EQ(NURVO_OK, hal.RxModeTsSet(c.m_Mode));
            EXPECT_EQ(Hex((background & ~MODE_BITS) | c.m_Bits), Hex(hal.Reg(MemoryHal::RX, 0x04)));
        }
}

TEST(KyHalReceiver, SdiModeFromTheRegister)
{
    // Bit 0 chooses between 0x1100 and 0x1200, and a set bit 1 or bit 4 means that no SDI mode is
    // active, which is reported as mode 0 with success. The flag of bit 7 needs m_SdiTime, and
    // that of bit 8 needs m_TimeStamp64 as well. Bits 25 and 26 map crosswise, to 0x4000 and
    // 0x2000.
    struct Case
    {
        uint32_t m_Word;
        bool m_SdiTime;
        bool m_TimeStamp64;
        int m_Mode;
    } cases[] = {
        {0x000, false, false, 0x1100},
        {0x001, false, false, 0x1200},
        {0x002, false, false, 0},
        {0x010, false, false, 0},
        {0x180, false, true, 0x1100},
        {0x180, true, false, 0x1100 | 0x1000000},
        {0x180, true, true, 0x1100 | 0x3000000},
        {0x100, true, true, 0x1100 | 0x2000000},
        {1u << 25, false, false, 0x1100 | 0x4000},
        {1u << 26 | 1, false, false, 0x1200 | 0x2000},
        {3u << 25 | 0x181, true, true, 0x1200 | 0x6000 | 0x3000000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << Hex(c.m_Word) << " sdi time " << c.m_SdiTime
                                          << " ts64 " << c.m_TimeStamp64);
        MemoryHal hal;
        // Both capabilities are set explicitly for each case, so the result doesn't depend on the
        // defaults of the layer.
        hal.m_SdiTime = c.m_SdiTime;
        hal.m_TimeStamp64 = c.m_TimeStamp64;
        hal.SetReg(MemoryHal::RX, 0x04, c.m_Word);
        int mode = -1;
        ASSERT_EQ(NURVO_OK, hal.RxModeSdiGet(mode));
        EXPECT_EQ(c.m_Mode, mode);
    }
}

TEST(KyHalReceiver, SdiModeIntoTheRegister)
{
    // Only 0x1200 sets bit 0, so 0x1300 is written the same way as 0x1100. 0x4000 goes to bit 25
    // and 0x2000 to bit 26, the reverse of what RxModeSdiGet does.
    struct Case
    {
        int m_Mode;
        uint32_t m_Bits;
    } cases[] = {
        {0x1100, 0x000},
        {0x1200, 0x001},
        {0x1300, 0x000},
        {0x1200 | 0x4000, 0x001 | 1u << 25},
        {0x1100 | 0x2000, 1u << 26},
        {0x1200 | 0x1000000, 0x081},
        {0x1100 | 0x2000000, 0x100},
    };
    // The mask includes bits 1 and 4, which no case here sets. They must be cleared, because
    // either one left from a transport stream mode would make RxModeSdiGet report 0.
    const uint32_t SDI_BITS = 0x193 | 3u << 25;
    for (uint32_t background : {0u, ~0u})
        for (const Case& c : cases)
        {
            SCOPED_TRACE(::testing::Message() << std::hex << c.m_Mode << " on " << background);
            MemoryHal hal;
            hal.SetReg(MemoryHal::RX, 0x04, background);
            ASSERT_EQ(NURVO_OK, hal.RxModeSdiSet(c.m_Mode));
            EXPECT_EQ(Hex((background & ~SDI_BITS) | c.m_Bits), Hex(hal.Reg(MemoryHal::RX, 0x04)));
        }
}

//-----------------------------------------------------------------------------
// Transmitter

TEST(KyHalTransmitter, TransportStreamModeBothWays)
{
    // Bits 0, 1 and 3 hold the mode code. Of the remaining mode bits, bit 2 adds 0x20 to the mode,
    // bit 28 adds 0x40, and bit 4 comes back separately as the second output.
    struct Case
    {
        uint32_t m_Code;  // bits 0-1 and bit 3
        int m_Mode;
    } cases[] = {{0x0, 17}, {0x1, 19}, {0x2, 20}, {0x3, 23}, {0x8, 18}, {0x9, 24}, {0xA, 21}};
    // The code, the three flag bits and nothing else. PATTERN supplies the remaining bits, which
    // must survive the write.
    const uint32_t MODE_BITS = 0x1000001F;
    for (bool onTime : {false, true})
        for (const Case& c : cases)
            for (uint32_t flags : {0u, 0x4u, 0x10000000u, 0x10000014u})
            {
                SCOPED_TRACE(::testing::Message() << c.m_Mode << " flags " << Hex(flags)
                                                  << " on time " << onTime);
                MemoryHal hal;
                hal.m_TxOnTime = onTime;
                hal.SetReg(MemoryHal::TX, 0x04, (PATTERN & ~MODE_BITS) | c.m_Code | flags);
                int mode = 0, second = -1;
                ASSERT_EQ(NURVO_OK, hal.TxModeTsGet(mode, second));
                // With code 0x9, flags 0x10000014 and on-time support, the mode is 24 | 0x20 |
                // 0x40, or 0x78, and the second output is 1.
                int expected = c.m_Mode;
                if (flags & 0x4)
                    expected |= 0x20;
                // The bit in the register isn't enough: without on-time support it is ignored, and
                // the mode comes back without 0x40.
                if ((flags & 0x10000000) && onTime)
                    expected |= 0x40;
                EXPECT_EQ(expected, mode);
                EXPECT_EQ((flags & 0x10) ? 1 : 0, second);

                // Writing it back gives the same bits, apart from the on-time
                // flag of hardware without it.
                hal.SetReg(MemoryHal::TX, 0x04, PATTERN);
                ASSERT_EQ(NURVO_OK, hal.TxModeTsSet(mode, second));
                uint32_t written = flags;
                // Without support the getter dropped the flag, so the mode written back no longer
                // carries it and bit 28 must end up clear.
                if (!onTime)
                    written &= ~0x10000000u;
                EXPECT_EQ(Hex((PATTERN & ~MODE_BITS) | c.m_Code | written),
                          Hex(hal.Reg(MemoryHal::TX, 0x04)));
            }

    MemoryHal hal;
    // Bit 3 with both low bits set is the one code without a mode. Here the mode output stays at
    // -1, whereas the receive getter sets it to 0 in such a case.
    hal.SetReg(MemoryHal::TX, 0x04, 0xB);
    int mode = -1, second = -1;
    EXPECT_EQ(NURVO_E_INVALID_MODE, hal.TxModeTsGet(mode, second));
    EXPECT_EQ(-1, mode);
}

TEST(KyHalTransmitter, SdiModeBothWays)
{
    // Bit 1 or bit 3 means a mode other than SDI and gives 0 with success. The size flags sit at
    // bits 26 (0x4000) and 30 (0x2000), not at the receiver's places, and bit 4 is again the
    // second output.
    struct Case
    {
        uint32_t m_Word;
        int m_Mode;
        int m_Second;
    } cases[] = {
        {0x0, 0x1100, 0},
        {0x1, 0x1200, 0},
        {0x2, 0, 0},
        {0x8, 0, 0},
        {0x10, 0x1100, 1},
        {1u << 26 | 1, 0x1200 | 0x4000, 0},
        {1u << 30, 0x1100 | 0x2000, 0},
        {1u << 30 | 1u << 26 | 0x11, 0x1200 | 0x6000, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Hex(c.m_Word));
        MemoryHal hal;
        hal.SetReg(MemoryHal::TX, 0x04, c.m_Word);
        int mode = -1, second = -1;
        ASSERT_EQ(NURVO_OK, hal.TxModeSdiGet(mode, second));
        EXPECT_EQ(c.m_Mode, mode);
        EXPECT_EQ(c.m_Second, second);
    }

    // 0x1B covers bits 0, 1, 3 and 4. Bit 2 is left out on purpose in the expected value: it has
    // to keep its state, unlike in the transport stream setter.
    const uint32_t SDI_BITS = 0x1B | 1u << 26 | 1u << 30;
    MemoryHal hal;
    // The all-ones start checks the clearing: just bits 0 and 30 may remain out of SDI_BITS.
    hal.SetReg(MemoryHal::TX, 0x04, ~0u);
    ASSERT_EQ(NURVO_OK, hal.TxModeSdiSet(0x1200 | 0x2000, 0));
    EXPECT_EQ(Hex(~SDI_BITS | 0x1 | 1u << 30), Hex(hal.Reg(MemoryHal::TX, 0x04)));
    // The zero start checks the setting: the second argument goes to bit 4 and 0x4000 to bit 26,
    // while 0x1100 needs no bit.
    hal.SetReg(MemoryHal::TX, 0x04, 0);
    ASSERT_EQ(NURVO_OK, hal.TxModeSdiSet(0x1100 | 0x4000, 1));
    EXPECT_EQ(Hex(0x10 | 1u << 26), Hex(hal.Reg(MemoryHal::TX, 0x04)));
}

TEST(KyHalTransmitter, PolarityAndPhaseIncrement)
{
    MemoryHal hal;
    hal.SetReg(MemoryHal::TX, 0x04, PATTERN);
    // Polarity is bit 24, which 1 sets and 2 clears. PATTERN already has it set, so the first call
    // must leave the word unchanged and the second must clear that bit.
    ASSERT_EQ(NURVO_OK, hal.TxPolaritySet(1));
    EXPECT_EQ(Hex(PATTERN | 1u << 24), Hex(hal.Reg(MemoryHal::TX, 0x04)));
    ASSERT_EQ(NURVO_OK, hal.TxPolaritySet(2));
    EXPECT_EQ(Hex(PATTERN & ~(1u << 24)), Hex(hal.Reg(MemoryHal::TX, 0x04)));
    // The increment takes all 32 bits. Its top bit is set here, so any detour through a narrower
    // field would show.
    ASSERT_EQ(NURVO_OK, hal.TxNcoPhaseIncrSet(0x89ABCDEF));
    uint32_t increment = 0;
    ASSERT_EQ(NURVO_OK, hal.TxNcoPhaseIncrGet(increment));
    EXPECT_EQ(0x89ABCDEFu, increment);
    EXPECT_EQ(0x89ABCDEFu, hal.Reg(MemoryHal::TX, 0x0C));
}

TEST(KyHalTransmitter, LoopBackData)
{
    std::vector<uint32_t> words = {0x04030201, 0x08070605, 0x0C0B0A09};

    // Not enabled, or no width known.
    {
        MemoryHal hal;
        // The member gives the width of a loop-back read: 1 for 32-bit words, 0 or 2 for bytes,
        // and -1 when it isn't known.
        hal.m_LoopBack32bTx = 1;
        char buffer[4];
        // Loop-back is enabled by bit 8 of 0x1C, which is still clear. This error comes even
        // though the width is known.
        EXPECT_EQ(NURVO_E_NO_LOOPBACK, hal.ReadLoopBackData(buffer, 4));
        hal.SetReg(MemoryHal::TX, 0x1C, 0x100);
        hal.m_LoopBack32bTx = -1;
        EXPECT_EQ(NURVO_E_NOT_SUPPORTED, hal.ReadLoopBackData(buffer, 4));
    }
    // 32-bit words, native byte order; a short tail writes nothing beyond
    // the length.
    for (int length : {12, 6})
    {
        SCOPED_TRACE(length);
        MemoryHal hal;
        hal.m_LoopBack32bTx = 1;
        hal.SetReg(MemoryHal::TX, 0x1C, 0x100);
        // The script hands out one word per read of the data register at 0x20, as a FIFO would.
        hal.ScriptReads(MemoryHal::TX, 0x20, words);
        char buffer[16];
        // Length 6 takes one whole word and two bytes of the next. Copying that second word whole
        // would overwrite the 0x55 at buffer[6].
        std::memset(buffer, 0x55, sizeof(buffer));
        ASSERT_EQ(NURVO_OK, hal.ReadLoopBackData(buffer, length));
        EXPECT_EQ(0, std::memcmp(buffer, words.data(), length));
        EXPECT_EQ(0x55, buffer[length]);
    }
    // Bytes: the low eight bits of one read each.
    for (int width : {0, 2})
    {
        MemoryHal hal;
        hal.m_LoopBack32bTx = width;
        hal.SetReg(MemoryHal::TX, 0x1C, 0x100);
        // The scripted words carry extra bits above the low byte. 0x1AA must arrive as 0xAA, and
        // the fourth byte of the buffer must stay untouched.
        hal.ScriptReads(MemoryHal::TX, 0x20, {0x1AA, 0x2BB, 0x3CC});
        char buffer[4] = {0, 0, 0, 0x55};
        ASSERT_EQ(NURVO_OK, hal.ReadLoopBackData(buffer, 3));
        EXPECT_EQ(std::string("\xAA\xBB\xCC\x55", 4), std::string(buffer, 4));
    }
    // A failed read ends it; the bytes already read stay.
    {
        MemoryHal hal;
        hal.m_LoopBack32bTx = 0;
        hal.SetReg(MemoryHal::TX, 0x1C, 0x100);
        hal.ScriptReads(MemoryHal::TX, 0x20, {0x11, 0x22, 0x33});
        // Access 0 reads the enable bit and accesses 1 to 3 the data, so the third byte is the one
        // that fails.
        hal.FailAccess(3, NURVO_E_DEV_DRIVER);
        char buffer[3] = {0, 0, 0};
        EXPECT_EQ(NURVO_E_DEV_DRIVER, hal.ReadLoopBackData(buffer, 3));
        // The explicit length is needed because the expected text ends in a zero byte, at which a
        // plain string literal would be cut off.
        EXPECT_EQ(std::string("\x11\x22\x00", 3), std::string(buffer, 3));
    }
}

//-----------------------------------------------------------------------------
// Modulator I/Q muting and reset detection

TEST(KyHalModulator, MuteSetsBothBitsInOneReadModifyWrite)
{
    for (int i = 0; i < 4; i++)
    {
        // The two low bits of i run through the four combinations of the mutes, which belong to
        // bits 26 and 27.
        const bool first = i & 1, second = i & 2;
        MemoryHal hal;
        hal.SetReg(MemoryHal::MOD, 0x28, PATTERN);
        ASSERT_EQ(NURVO_OK, hal.ModMuteIQ(first, second));
        uint32_t expected = PATTERN & ~(3u << 26);
        expected |= (first ? 1u : 0u) << 26 | (second ? 1u : 0u) << 27;
        EXPECT_EQ(Hex(expected), Hex(hal.Reg(MemoryHal::MOD, 0x28)));
        // One write for both bits means that the two channels change together. Two writes would
        // leave a moment with just one of them switched.
        EXPECT_EQ(1u, hal.AccessesOf(MemoryHal::WRITE).size());
    }
}

TEST(KyHalModulator, DacResetDetection)
{
    MemoryHal hal;
    // The detection flag is bit 5 of RF 0x30. It is tested alone here, and further down as the one
    // clear bit among ones.
    hal.SetReg(MemoryHal::RF, 0x30, 0x20);
    bool detected = false;
    ASSERT_EQ(NURVO_OK, hal.ModDacIfResetDetGet(detected));
    EXPECT_TRUE(detected);
    hal.SetReg(MemoryHal::RF, 0x30, PATTERN & ~0x20u);
    // Clearing is done by writing a one to the flag, with the other bits of the register kept.
    ASSERT_EQ(NURVO_OK, hal.ModDacIfResetDetClear());
    EXPECT_EQ(Hex(PATTERN | 0x20), Hex(hal.Reg(MemoryHal::RF, 0x30)));
    // The window is plain memory and keeps the one just written, so the flag still reads as
    // detected. This confirms the write and says nothing about how the device reacts.
    ASSERT_EQ(NURVO_OK, hal.ModDacIfResetDetGet(detected));
    EXPECT_TRUE(detected);
    hal.SetReg(MemoryHal::RF, 0x30, ~0x20u);
    ASSERT_EQ(NURVO_OK, hal.ModDacIfResetDetGet(detected));
    EXPECT_FALSE(detected);
}

//-----------------------------------------------------------------------------
// RF DAC serial access

TEST(KyHalRfDac, ReadyWaitPollsABoundedNumberOfTimes)
{
    const uint32_t READY = 1u << 18;
    // The wait makes at most 101 reads. A device that is ready on the last of them still counts as
    // ready, while after 101 busy reads the script's final ready word is no longer fetched.
    struct Case
    {
        int m_NotReadyReads;  // reads before the ready bit shows
        NURVO_RESULT m_Result;
        size_t m_Reads;
    } cases[] = {{0, NURVO_OK, 1}, {1, NURVO_OK, 2}, {50, NURVO_OK, 51},
                 {100, NURVO_OK, 101}, {101, NURVO_E_TIMEOUT, 101}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_NotReadyReads);
        MemoryHal hal;
        // The busy words have every bit except 18 set, so a wait that tested another bit would end
        // too early.
        std::vector<uint32_t> script(c.m_NotReadyReads, ~READY);
        script.push_back(READY);
        hal.ScriptReads(MemoryHal::RF, 0x34, script);
        EXPECT_EQ(c.m_Result, hal.ModAd9129SpiWait());
        EXPECT_EQ(c.m_Reads, hal.Accesses().size());
    }

    MemoryHal hal;
    // The register stays at zero, so the wait goes on until the fourth access fails. A failed
    // access isn't recorded, hence three entries, and the driver's error must come back instead of
    // a timeout.
    hal.FailAccess(3, NURVO_E_DEV_DRIVER);
    EXPECT_EQ(NURVO_E_DEV_DRIVER, hal.ModAd9129SpiWait());
    EXPECT_EQ(3u, hal.Accesses().size());
}

TEST(KyHalRfDac, Ad9129WriteReadAndReset)
{
    const uint32_t READY = 1u << 18;
    {
        MemoryHal hal;
        hal.SetReg(MemoryHal::RF, 0x34, READY);
        // The address is cut to seven bits, so 0x1A5 becomes 0x25. With the data byte and bit 16,
        // which starts the transfer, the word is 0x1253C.
        ASSERT_EQ(NURVO_OK, hal.ModAd9129Write(0x1A5, 0x3C));
        auto writes = hal.AccessesOf(MemoryHal::WRITE);
        ASSERT_EQ(1u, writes.size());
        EXPECT_EQ(0x34u, writes[0].m_Offset);
        EXPECT_EQ(Hex(0x25 << 8 | 0x3C | 0x10000), Hex(writes[0].m_Value));
    }
    {
        MemoryHal hal;
        // ready, then ready again after the request with the data byte
        hal.ScriptReads(MemoryHal::RF, 0x34, {READY, 0, READY | 0x5A});
        // The script's zero makes the device busy once after the request, so the read has to poll
        // again before it takes the byte. The byte is in the low eight bits of the same word that
        // shows the ready bit.
        uint8_t data = 0;
        ASSERT_EQ(NURVO_OK, hal.ModAd9129Read(0x7F, data));
        EXPECT_EQ(0x5A, data);
        auto writes = hal.AccessesOf(MemoryHal::WRITE);
        ASSERT_EQ(1u, writes.size());
        // Bit 15 marks the request as a read, on top of bit 16 that a write has too. For address
        // 0x7F this gives 0x1FF00.
        EXPECT_EQ(Hex(0x7F << 8 | 0x18000), Hex(writes[0].m_Value));
    }
    {
        MemoryHal hal;
        hal.ScriptReads(MemoryHal::RF, 0x34, {READY});
        ASSERT_EQ(NURVO_OK, hal.ModAd9129Reset());
        // Unlike a write, the reset doesn't wait for the device beforehand. It sets bit 17 at once
        // and waits afterwards.
        ASSERT_EQ(2u, hal.Accesses().size());
        EXPECT_EQ(MemoryHal::WRITE, hal.Accesses()[0].m_Kind);
        EXPECT_EQ(0x20000u, hal.Accesses()[0].m_Value);
        EXPECT_EQ(MemoryHal::READ, hal.Accesses()[1].m_Kind);
    }
}

TEST(KyHalRfDac, Ad9789WriteSendsDataThenControl)
{
    // Data bytes are packed with the first one lowest. The control word holds the address of the
    // last byte in the upper half, the length less one from bit 2, and bit 1: three bytes at 0x19
    // give 0x1B << 16 | 2 << 2 | 2.
    struct Case
    {
        uint32_t m_Address;
        std::vector<uint8_t> m_Data;
        uint32_t m_DataWord;
        uint32_t m_Control;
    } cases[] = {
        {0x10, {0xAB}, 0x000000AB, 0x10 << 16 | 0x2},
        {0x19, {0x01, 0x02, 0x03}, 0x00030201, 0x1B << 16 | 2 << 2 | 0x2},
        {80, {0x11, 0x22, 0x33, 0x44}, 0x44332211, 83 << 16 | 3 << 2 | 0x2},
        {83, {0xFF}, 0xFF, 83 << 16 | 0x2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Address);
        MemoryHal hal;
        // One ready answer is for the wait before the data and one for the wait after the control
        // word.
        hal.ScriptReads(MemoryHal::RF, 0x50, {1, 1});
        std::vector<uint8_t> data = c.m_Data;
        ASSERT_EQ(NURVO_OK,
                  hal.ModAd9789Write(c.m_Address, static_cast<int>(data.size()), data.data()));
        auto writes = hal.AccessesOf(MemoryHal::WRITE);
        // The data word at 0x54 has to be written before the control word at 0x50 that refers to
        // it.
        ASSERT_EQ(2u, writes.size());
        EXPECT_EQ(0x54u, writes[0].m_Offset);
        EXPECT_EQ(Hex(c.m_DataWord), Hex(writes[0].m_Value));
        EXPECT_EQ(0x50u, writes[1].m_Offset);
        EXPECT_EQ(Hex(c.m_Control), Hex(writes[1].m_Value));
        EXPECT_EQ(4u, hal.Accesses().size());  // wait, data, control, wait
    }

    MemoryHal hal;
    // A device that stays busy for 101 reads ends the call with a timeout, and neither the data
    // nor the control word may have been written.
    std::vector<uint32_t> busy(101, 0);
    hal.ScriptReads(MemoryHal::RF, 0x50, busy);
    uint8_t byte = 1;
    EXPECT_EQ(NURVO_E_TIMEOUT, hal.ModAd9789Write(0, 1, &byte));
    EXPECT_TRUE(hal.AccessesOf(MemoryHal::WRITE).empty());
}

//-----------------------------------------------------------------------------
// SFN

TEST(KyHalSfn, StatusFlagsFromTheFourCounters)
{
    // Bit 0 is the status. The four-bit counters at bits 4, 8, 12 and 16 each raise a flag when
    // they aren't zero: 0x01, 0x02, 0x40 and 0x80. 0xFFFF1 therefore gives status 1 and flags
    // 0xC3, and bits from 20 up are ignored.
    struct Case
    {
        uint32_t m_Word;
        int m_Status;
        int m_Flags;
    } cases[] = {
        {0x00000, 0, 0},    {0x00001, 1, 0},    {0x00010, 0, 0x01}, {0x00F00, 0, 0x02},
        {0x01000, 0, 0x40}, {0x80000, 0, 0x80}, {0xFFFF1, 1, 0xC3}, {0xFFF00000, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Hex(c.m_Word));
        MemoryHal hal;
        hal.SetReg(MemoryHal::MOD, 0x64, c.m_Word);
        int status = -1, flags = -1;
        ASSERT_EQ(NURVO_OK, hal.SfnStatusFlagsGet(status, flags));
        EXPECT_EQ(c.m_Status, status);
        EXPECT_EQ(c.m_Flags, flags);
    }

    // A failed read stops with what was found so far.
    MemoryHal hal;
    hal.SetReg(MemoryHal::MOD, 0x64, 0xFFFF1);
    // The status and each counter are read separately. Accesses 0 to 2 deliver the status and two
    // counters, so the flags stop at 0x03 when access 3 fails.
    hal.FailAccess(3, NURVO_E_DEV_DRIVER);
    int status = -1, flags = -1;
    EXPECT_EQ(NURVO_E_DEV_DRIVER, hal.SfnStatusFlagsGet(status, flags));
    EXPECT_EQ(1, status);
    EXPECT_EQ(0x03, flags);
}

TEST(KyHalSfn, ClearWritesOnlyTheCountersAsked)
{
    // Flags select counters by the same bits that SfnStatusFlagsGet reports: 0x41 clears those at
    // bits 4 and 12. Other bits are ignored, so 0x3E reaches just the counter at bit 8 through its
    // 0x02.
    struct Case
    {
        int m_Flags;
        std::vector<uint32_t> m_Shifts;
    } cases[] = {
        {0x00, {}}, {0x41, {4, 12}}, {0xC3, {4, 8, 12, 16}}, {0x80, {16}}, {0x3E, {8}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Flags);
        MemoryHal hal;
        // The counters start at zero because a counter is cleared by writing ones to it. In plain
        // memory those ones remain and show which counters were addressed.
        hal.SetReg(MemoryHal::MOD, 0x64, PATTERN & ~0xFFFF0u);
        ASSERT_EQ(NURVO_OK, hal.SfnStatusFlagsClear(c.m_Flags));
        auto writes = hal.AccessesOf(MemoryHal::WRITE_MASKED);
        ASSERT_EQ(c.m_Shifts.size(), writes.size());
        // The expected word collects the ones of the selected counters, so the final comparison
        // also shows that the counters not asked for are still zero.
        uint32_t expected = PATTERN & ~0xFFFF0u;
        for (size_t i = 0; i < writes.size(); i++)
        {
            EXPECT_EQ(c.m_Shifts[i], writes[i].m_Shift);
            EXPECT_EQ(0xFu << c.m_Shifts[i], writes[i].m_Mask);
            expected |= 0xFu << c.m_Shifts[i];
        }
        EXPECT_EQ(Hex(expected), Hex(hal.Reg(MemoryHal::MOD, 0x64)));
        if (c.m_Flags == 0)
        {
            // With no flag set there is nothing to clear, and not even a read is allowed.
            EXPECT_TRUE(hal.Accesses().empty());
        }
    }

    MemoryHal hal;
    // The second of four writes fails. One recorded access means that the first went through and
    // that the two after the failure weren't tried.
    hal.FailAccess(1, NURVO_E_DEV_DRIVER);
    EXPECT_EQ(NURVO_E_DEV_DRIVER, hal.SfnStatusFlagsClear(0xC3));
    EXPECT_EQ(1u, hal.Accesses().size());
}

TEST(KyHalSfn, MaximumTimeDifferenceIsAWholeRegister)
{
    MemoryHal hal;
    hal.SetReg(MemoryHal::MOD, 0x78, 0x00ABCDEF);
    int diff = 0;
    ASSERT_EQ(NURVO_OK, hal.SfnMaxTimeDiffGet(diff));
    EXPECT_EQ(0x00ABCDEF, diff);
}

//-----------------------------------------------------------------------------
// GPS

TEST(KyHalGps, EveryOperationNeedsTheGpsBlock)
{
    MemoryHal hal;
    int a = -1, b = -1;
    // The tolerance is tried with 1 and with 7. The 7 is out of range but gets the same answer, so
    // the block must be checked for before the argument.
    const std::vector<std::function<NURVO_RESULT()>> calls = {
        [&] { return hal.Gps10MHzStatusGet(a); }, [&] { return hal.Gps1ppsErrorsClear(); },
        [&] { return hal.Gps1ppsErrorsGet(a); },  [&] { return hal.Gps1ppsStatusGet(a); },
        [&] { return hal.Gps1ppsToleranceGet(a); }, [&] { return hal.Gps1ppsToleranceSet(1); },
        [&] { return hal.Gps1ppsToleranceSet(7); }, [&] { return hal.GpsTimeGet(a); },
        [&] { return hal.GpsTimeGet(a, b); },
    };
    for (size_t n = 0; n < calls.size(); n++)
    {
        SCOPED_TRACE(n);
        EXPECT_EQ(NURVO_E_NOT_SUPPORTED, calls[n]());
    }
    EXPECT_TRUE(hal.Accesses().empty());
    EXPECT_EQ(-1, a);
}

TEST(KyHalGps, StatusToleranceAndErrors)
{
    MemoryHal hal;
    hal.m_HasGpsRegs = true;
    // One register holds three things: bit 0 the 1PPS status, bit 1 the 10 MHz status and bits 4
    // to 7 the error count. 0xA1 reads as 1, 0 and 0xA.
    hal.SetReg(MemoryHal::GPS, 0x04, 0x000000A1);
    int value = -1;
    ASSERT_EQ(NURVO_OK, hal.Gps1ppsStatusGet(value));
    EXPECT_EQ(1, value);
    ASSERT_EQ(NURVO_OK, hal.Gps10MHzStatusGet(value));
    EXPECT_EQ(0, value);
    ASSERT_EQ(NURVO_OK, hal.Gps1ppsErrorsGet(value));
    EXPECT_EQ(0xA, value);
    // The error counter starts at zero, so the ones written to clear it are visible. The rest of
    // PATTERN must be kept.
    hal.SetReg(MemoryHal::GPS, 0x04, PATTERN & ~0xF0u);
    ASSERT_EQ(NURVO_OK, hal.Gps1ppsErrorsClear());
    EXPECT_EQ(Hex(PATTERN | 0xF0), Hex(hal.Reg(MemoryHal::GPS, 0x04)));

    // The tolerance is a two-bit field, so these are the four values it can hold. 4 and -1 are
    // refused further down without an access.
    for (int tolerance = 0; tolerance <= 3; tolerance++)
    {
        hal.SetReg(MemoryHal::GPS, 0x00, PATTERN);
        ASSERT_EQ(NURVO_OK, hal.Gps1ppsToleranceSet(tolerance));
        EXPECT_EQ(Hex(WithField(PATTERN, 3, 0, tolerance)), Hex(hal.Reg(MemoryHal::GPS, 0x00)));
        ASSERT_EQ(NURVO_OK, hal.Gps1ppsToleranceGet(value));
        EXPECT_EQ(tolerance, value);
    }
    hal.ClearAccesses();
    EXPECT_EQ(NURVO_E_INTERNAL, hal.Gps1ppsToleranceSet(4));
    EXPECT_EQ(NURVO_E_INTERNAL, hal.Gps1ppsToleranceSet(-1));
    EXPECT_TRUE(hal.Accesses().empty());

    hal.SetReg(MemoryHal::GPS, 0x08, 86399);
    ASSERT_EQ(NURVO_OK, hal.GpsTimeGet(value));
    EXPECT_EQ(86399, value);
}

TEST(KyHalGps, TimeWithGuardRetriesUntilTheGuardHolds)
{
    // Each try reads the guard, the time and the guard again, and a time counts only if both
    // guards agree. In the second case 7 and 8 differ, so 100 is dropped and the next try gives
    // 101 between two equal guards.
    struct Case
    {
        std::vector<uint32_t> m_Guards;  // successive reads of the guard word
        std::vector<uint32_t> m_Times;
        NURVO_RESULT m_Result;
        int m_Time;
        int m_Guard;
    } cases[] = {
        {{7, 7}, {100}, NURVO_OK, 100, 7},
        {{7, 8, 8, 8}, {100, 101}, NURVO_OK, 101, 8},
        {{1, 2, 3, 4, 5, 6, 7, 7}, {10, 11, 12, 13}, NURVO_OK, 13, 7},
        {{1, 2, 3, 4, 5, 6, 7, 8}, {10, 11, 12, 13}, NURVO_E_DEVICE, 13, 8},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Guards.size());
        MemoryHal hal;
        hal.m_HasGpsRegs = true;
        // Guard and time have separate scripts, so a try takes two guard values for each time
        // value. This is why the cases list twice as many guards as times.
        hal.ScriptReads(MemoryHal::GPS, 0x0C, c.m_Guards);
        hal.ScriptReads(MemoryHal::GPS, 0x08, c.m_Times);
        int time = -1, guard = -1;
        // There are at most four tries. When the fourth fails too, the result is NURVO_E_DEVICE,
        // but the outputs still hold the time and guard read last, 13 and 8.
        EXPECT_EQ(c.m_Result, hal.GpsTimeGet(time, guard));
        EXPECT_EQ(c.m_Time, time);
        EXPECT_EQ(c.m_Guard, guard);
        // The total shows that no try is made beyond the one that succeeded: eight guards and four
        // times are twelve accesses, two and one are three.
        EXPECT_EQ(c.m_Guards.size() + c.m_Times.size(), hal.Accesses().size());
    }
}

//-----------------------------------------------------------------------------
// Failures of the window accesses

TEST(KyHalFailures, FailedAccessEndsTheOperationAndLeavesItsOutputs)
{
    // Getters write to the int so that the test can see whether it was changed. Setters ignore it,
    // and for them the test is about the writes that must not happen.
    struct Case
    {
        const char* m_Name;
        std::function<NURVO_RESULT(MemoryHal&, int&)> m_Call;
    };
    const std::vector<Case> cases = {
        {"RxControlGet", Getter<int>(&KyHal::RxControlGet)},
        {"RxFifoLoadGet", Getter<int>(&KyHal::RxFifoLoadGet)},
        {"RxModeSdiGet", Getter<int>(&KyHal::RxModeSdiGet)},
        {"TxControlGet", Getter<int>(&KyHal::TxControlGet)},
        {"TxFifoSizeGet", Getter<int>(&KyHal::TxFifoSizeGet)},
        {"ModCodeRateGet", Getter<int>(&KyHal::ModCodeRateGet)},
        {"ModModTypeGet", Getter<int>(&KyHal::ModModTypeGet)},
        {"ModOutputLevelOffsetGet", Getter<int>(&KyHal::ModOutputLevelOffsetGet)},
        {"ModChannelLevelGet", Getter<uint32_t>(&KyHal::ModChannelLevelGet)},
        {"ModDacIfResetDetGet", Getter<bool>(&KyHal::ModDacIfResetDetGet)},
        {"SfnMaxTimeDiffGet", Getter<int>(&KyHal::SfnMaxTimeDiffGet)},
        {"GpsTimeGet", Getter<int>(&KyHal::GpsTimeGet)},
        {"Gps1ppsErrorsGet", Getter<int>(&KyHal::Gps1ppsErrorsGet)},
        {"TxModeTsGet",
         [](MemoryHal& h, int& v) {
             int second = 0;
             return h.TxModeTsGet(v, second);
         }},
        {"ModAd9129Read",
         [](MemoryHal& h, int& v) {
             uint8_t data = 0;
             const NURVO_RESULT r = h.ModAd9129Read(0, data);
             // Copying on success alone matches what the Getter wrapper does, so this row can be
             // checked like the others.
             if (r == NURVO_OK)
                 v = data;
             return r;
         }},
        {"LedControl", [](MemoryHal& h, int&) { return h.LedControl(1); }},
        {"RxModeTsSet", [](MemoryHal& h, int&) { return h.RxModeTsSet(17); }},
        {"ModMuteIQ", [](MemoryHal& h, int&) { return h.ModMuteIQ(true, true); }},
        {"ModCodeRateSet", [](MemoryHal& h, int&) { return h.ModCodeRateSet(3); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        MemoryHal hal;
        hal.m_HasGpsRegs = true;
        // Every register gets bits 18 and 0, so the RF DAC shows as ready. A call that carried on
        // after the failure would then go through to its writes instead of stopping in a busy
        // wait.
        for (W w : {MemoryHal::GENERAL, MemoryHal::RX, MemoryHal::TX, MemoryHal::MOD,
                    MemoryHal::RF, MemoryHal::GPS})
            for (uint32_t offset = 0; offset < MemoryHal::WINDOW_SIZE; offset += 4)
                hal.SetReg(w, offset, 1u << 18 | 1);
        // Access 0 is the first one of the call, whether that is the ready poll, a plain read or
        // the read part of a read-modify-write.
        hal.FailAccess(0, NURVO_E_DEV_DRIVER);
        int output = 12345;
        EXPECT_EQ(NURVO_E_DEV_DRIVER, c.m_Call(hal, output));
        EXPECT_EQ(12345, output);
        // A setter that wrote after its failed read would store a word built from nothing and
        // destroy the neighbouring fields, so both kinds of write must be absent.
        EXPECT_TRUE(hal.AccessesOf(MemoryHal::WRITE).empty());
        EXPECT_TRUE(hal.AccessesOf(MemoryHal::WRITE_MASKED).empty());
    }
}

//-----------------------------------------------------------------------------
// Reference clock

TEST(KyHalRefClk, CountsFiftyFourMegahertzTicksOfTheSystemClock)
{
    using namespace std::chrono;
    MemoryHal hal;
    // The count is taken between two samples of the same clock, which gives a lower and an upper
    // limit without a fixed time in the test.
    const auto before = duration_cast<microseconds>(system_clock::now().time_since_epoch());
    uint64_t count = 0;
    ASSERT_EQ(NURVO_OK, hal.GetRefClkCnt(count));
    const auto after = duration_cast<microseconds>(system_clock::now().time_since_epoch());
    // 54 MHz is 54 ticks per microsecond. The samples are cut to whole microseconds, so one
    // microsecond, 54 ticks, is allowed on either side.
    EXPECT_GE(count, static_cast<uint64_t>(before.count()) * 54 - 54);
    EXPECT_LE(count, static_cast<uint64_t>(after.count()) * 54 + 54);
    // The default count comes from the system clock alone and needs no register.
    EXPECT_TRUE(hal.Accesses().empty());
}

TEST(KyHalRefClk, ThirtyTwoBitFormTakesTheLowWordOfTheFamilysCounter)
{
    // The override of the 64-bit form would hide the int form of the same name, so the
    // using-declaration brings it back into view. The int form is the one under test and must go
    // through the override.
    class FixedCounterHal : public MemoryHal
    {
    public:
        using KyHal::GetRefClkCnt;
        NURVO_RESULT GetRefClkCnt(uint64_t& count) override
        {
            count = m_Count;
            return m_Result;
        }
        // The high word 0x12 must be dropped. The low word has its top bit set, so the int result
        // is negative, -2023406815.
        uint64_t m_Count = 0x0000001287654321ULL;
        NURVO_RESULT m_Result = NURVO_OK;
    } hal;
    int count = 0;
    ASSERT_EQ(NURVO_OK, hal.GetRefClkCnt(count));
    EXPECT_EQ(static_cast<int>(0x87654321u), count);
    // The error of the 64-bit form must be passed on. The override sets its own count even then,
    // but the caller's 5 must not be replaced.
    hal.m_Result = NURVO_E_DEV_DRIVER;
    count = 5;
    EXPECT_EQ(NURVO_E_DEV_DRIVER, hal.GetRefClkCnt(count));
    EXPECT_EQ(5, count);
}
