// The block register accessor and the board-level blocks: USB 3 board
// control, memoryless FIFO, USB 3 controller, memoryless receiver, encoder
// audio selector, fan controller and fan monitor.
#include "BlockTestHal.h"

#include "Hal/FanController.h"
#include "Hal/MemLessFifo.h"
#include "Hal/TsRxMemless.h"
#include "Hal/Usb3BoardControl.h"
#include "Hal/VexorAudioSelector.h"
#include "Hal/Yul3xxFx3.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Not zero, so an address built without the block base fails the comparisons.
constexpr uint32_t Base = 0x500;

TEST(BlockRegAccess, FieldsAreCutAndShiftedIntoTheirRegister)
{
    BlockTestHal hal;
    BlockRegAccess access(Base, &hal);
    struct Case
    {
        _KyFwField m_Field;
        uint32_t m_Value;
        BlockTestHal::Kind m_Kind;
        uint32_t m_Written;
        uint32_t m_Mask;
    };
    // A field lists offset, lowest bit and width, then a flag. Value 0x7F is cut to six bits and
    // gives 0x3F; 0x5 at bit 8 gives 0x500. With the flag at 1, or a width of 32, a plain write of
    // the shifted word is expected. The last row expects a masked write, whose value is logged
    // unshifted as 0x9 beside mask 0xF0.
    const Case cases[] = {
        {{4, 0, 6, 1, FWB_READ_WRITE}, 0x7F, BlockTestHal::WRITE, 0x3F, 0},
        {{4, 8, 3, 1, FWB_READ_WRITE}, 0x5, BlockTestHal::WRITE, 0x500, 0},
        {{8, 0, 32, 0, FWB_READ_WRITE}, 0xDEADBEEF, BlockTestHal::WRITE, 0xDEADBEEF, 0},
        {{8, 4, 4, 0, FWB_READ_WRITE}, 0x9, BlockTestHal::MASKED_WRITE, 0x9, 0xF0},
    };
    for (const Case& c : cases)
    {
        hal.ClearLog();
        ASSERT_EQ(NURVO_OK, access.Write(c.m_Field, c.m_Value));
        ASSERT_EQ(1u, hal.Log().size());
        const BlockTestHal::Access& done = hal.Log()[0];
        EXPECT_EQ(c.m_Kind, done.m_Kind);
        EXPECT_EQ(Base + static_cast<uint32_t>(c.m_Field.m_Offset), done.m_Address);
        EXPECT_EQ(c.m_Written, done.m_Value);
        EXPECT_EQ(c.m_Mask, done.m_Mask);
        if (c.m_Kind == BlockTestHal::MASKED_WRITE)
        {
            EXPECT_EQ(4u, done.m_Shift);
        }
    }

    // Clears write ones into exactly the field's bits.
    hal.ClearLog();
    // Bit 3 alone gives 1 << 3 = 0x8. Width 32 is a case of its own because shifting a 32-bit one
    // by 32 is undefined in C++.
    ASSERT_EQ(NURVO_OK, access.Clear({12, 3, 1, 0, FWB_READ_W1C}));
    ASSERT_EQ(NURVO_OK, access.Clear({12, 0, 32, 0, FWB_READ_W1C}));
    ASSERT_EQ(2u, hal.Log().size());
    EXPECT_EQ(0x8u, hal.Log()[0].m_Value);
    EXPECT_EQ(0xFFFFFFFFu, hal.Log()[1].m_Value);

    hal.SetReg(Base + 16, 0xABCD1234);
    uint32_t value = 0;
    // Twelve bits from bit 8: 0xABCD1234 >> 8 is 0xABCD12, and its low twelve bits are 0xD12.
    ASSERT_EQ(NURVO_OK, access.Read({16, 8, 12, 0, FWB_READ_ONLY}, value));
    EXPECT_EQ(0xD12u, value);
    ASSERT_EQ(NURVO_OK, access.Read({16, 0, 32, 0, FWB_READ_ONLY}, value));
    EXPECT_EQ(0xABCD1234u, value);
    int asInt = -1;
    ASSERT_EQ(NURVO_OK, access.Read({16, 28, 4, 0, FWB_READ_ONLY}, asInt));
    EXPECT_EQ(0xA, asInt);
    hal.FailAccess(0, NURVO_E_DEV_DRIVER);
    EXPECT_EQ(NURVO_E_DEV_DRIVER, access.Read({16, 0, 32, 0, FWB_READ_ONLY}, asInt));
    EXPECT_EQ(0xA, asInt) << "a failed read leaves the output";

    // A bulk write addresses from the block base.
    hal.ClearLog();
    FieldDataPair pairs[2] = {{12, 1}, {8, 2}};
    ASSERT_EQ(NURVO_OK, access.WriteBulk(pairs, 2));
    ASSERT_EQ(2u, hal.LogOf(BlockTestHal::BULK_WRITE).size());
    EXPECT_EQ(Base + 12, hal.Log()[0].m_Address);
    EXPECT_EQ(Base + 8, hal.Log()[1].m_Address);
    EXPECT_EQ(NURVO_E_INVALID_ARG, access.WriteBulk(pairs, -1));
}

TEST(Usb3BoardControl, IdentityOfTheLoadedFirmware)
{
    BlockTestHal hal;
    Usb3BoardControl board(0, &hal);
    IGenBoardControl& control = board;
    // The bits above the type number are filled with 0xAB to show that they are cut off.
    hal.SetReg(4, 0xAB0013B);
    // One byte per number from the bottom: 07 version, 02 variant, 03 build. The top byte 0x11
    // must not reach any of them.
    hal.SetReg(8, 0x11030207);
    int value = -1;
    ASSERT_EQ(NURVO_OK, control.GetTypeNumber(value));
    EXPECT_EQ(0x013B, value);
    ASSERT_EQ(NURVO_OK, control.GetFwVersion(value));
    EXPECT_EQ(7, value);
    ASSERT_EQ(NURVO_OK, control.GetFwVariant(value));
    EXPECT_EQ(2, value);
    ASSERT_EQ(NURVO_OK, control.GetFwBuildNum(value));
    EXPECT_EQ(3, value);
    hal.ClearLog();
    ASSERT_EQ(NURVO_OK, control.FwReset());
    ASSERT_EQ(1u, hal.Log().size());
    EXPECT_EQ(BlockTestHal::WRITE, hal.Log()[0].m_Kind);
    EXPECT_EQ(12u, hal.Log()[0].m_Address);
    EXPECT_EQ(1u, hal.Log()[0].m_Value);
}

TEST(MemLessFifo, TransmitControlAndFlags)
{
    BlockTestHal hal;
    MemLessFifo block(0x200, &hal);
    IMemLessFifo& fifo = block;
    const struct
    {
        uint32_t m_Field;
        NURVO_RESULT m_Result;
        int m_Control;
    } reads[] = {{0, NURVO_OK, 1}, {1, NURVO_OK, 2}, {2, NURVO_E_INTERNAL, -5}, {3, NURVO_OK, 3}};
    // The field is two bits wide from bit 1. Fields 0, 1 and 3 map to controls 1, 2 and 3; field 2
    // has no control, so the call fails and the preset -5 remains.
    for (const auto& c : reads)
    {
        hal.SetReg(0x204, c.m_Field << 1);
        int control = -5;
        EXPECT_EQ(c.m_Result, fifo.GetTxControl(control)) << c.m_Field;
        EXPECT_EQ(c.m_Control, control) << c.m_Field;
    }
    const struct
    {
        int m_Control;
        NURVO_RESULT m_Result;
        uint32_t m_Field;
    } writes[] = {{1, NURVO_OK, 0}, {2, NURVO_OK, 1}, {3, NURVO_OK, 3}, {0, NURVO_E_INTERNAL, 0}, {4, NURVO_E_INTERNAL, 0}};
    for (const auto& c : writes)
    {
        hal.ClearLog();
        EXPECT_EQ(c.m_Result, fifo.SetTxControl(c.m_Control)) << c.m_Control;
        if (c.m_Result != NURVO_OK)
        {
            // A control outside 1 to 3 is refused before the register is touched.
            EXPECT_TRUE(hal.Log().empty());
            continue;
        }
        ASSERT_EQ(1u, hal.LogOf(BlockTestHal::MASKED_WRITE).size());
        EXPECT_EQ(c.m_Field, hal.Log()[0].m_Value);
        EXPECT_EQ(0x6u, hal.Log()[0].m_Mask);
    }

    int flags = -1;
    // Bit 0 of the register is reported as flag value 2, so the driver translates between the two.
    // In the -1 passed to ClearFlags below, flag 2 is set too, which becomes a write of 1.
    hal.SetReg(0x208, 1);
    ASSERT_EQ(NURVO_OK, fifo.GetFlags(flags));
    EXPECT_EQ(2, flags);
    hal.ClearLog();
    EXPECT_EQ(NURVO_OK, fifo.ClearFlags(1));
    EXPECT_TRUE(hal.Log().empty()) << "flag 1 is not the FIFO's";
    ASSERT_EQ(NURVO_OK, fifo.ClearFlags(-1));
    ASSERT_EQ(1u, hal.Log().size());
    EXPECT_EQ(0x208u, hal.Log()[0].m_Address);
    EXPECT_EQ(1u, hal.Log()[0].m_Value);

    // Bit 24 is set, so a size cut to 24 bits would read as 4.
    hal.SetReg(0x20C, 0x1000004);
    hal.SetReg(0x210, 77);
    int size = 0;
    int load = 0;
    ASSERT_EQ(NURVO_OK, fifo.GetFifoSize(size));
    ASSERT_EQ(NURVO_OK, fifo.GetFifoLoad(load));
    EXPECT_EQ(0x1000004, size);
    EXPECT_EQ(77, load);
    hal.ClearLog();
    ASSERT_EQ(NURVO_OK, fifo.ClearFifo());
    EXPECT_EQ(1u, hal.LogOf(BlockTestHal::MASKED_WRITE).size());
}

TEST(Yul3xxFx3, TemperaturesAndTheirError)
{
    BlockTestHal hal;
    Yul3xxFx3 controller(0x1000000, &hal);
    // One word carries both readings, index 0 in the low half and index 1 in the high half.
    hal.SetReg(0x1000020, (38u << 16) | 43u);
    hal.SetReg(0x1000024, 1);
    int temperature = 0;
    ASSERT_EQ(NURVO_OK, controller.GetTemperature(0, temperature));
    EXPECT_EQ(43, temperature);
    ASSERT_EQ(NURVO_OK, controller.GetTemperature(1, temperature));
    EXPECT_EQ(38, temperature);
    hal.ClearLog();
    EXPECT_EQ(NURVO_E_INVALID_ARG, controller.GetTemperature(2, temperature));
    // The index is checked before the hardware is read.
    EXPECT_TRUE(hal.Log().empty());
    bool error = false;
    ASSERT_EQ(NURVO_OK, controller.GetTempError(error));
    EXPECT_TRUE(error);
    ASSERT_EQ(NURVO_OK, controller.ClearTempError());
    // The test layer stores the written word instead of clearing bits, so the 1 stays visible.
    EXPECT_EQ(1u, hal.Reg(0x1000024)) << "write one to clear";
}

TEST(TsRxMemless, TheBlockOfThePortsReceiveRegisters)
{
    BlockTestHal hal;
    TsRxMemless receiver;
    bool enable = false;
    // Unlike the blocks above, this one gets its address in Init and refuses calls until then.
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, receiver.GetReceiveEnable(enable));
    hal.SetProperty("REGISTERS_RX", 0x12800);
    receiver.Init(&hal, 2);
    ASSERT_FALSE(hal.PropertyScopes().empty());
    EXPECT_EQ(2, hal.PropertyScopes().back().m_Port);
    const uint32_t base = 0x2800;       // the value's low 16 bits
    ASSERT_EQ(NURVO_OK, receiver.SetReceiveEnable(true));
    ASSERT_EQ(NURVO_OK, receiver.SetSyncMode(3));
    // Enable is bit 0 and the mode sits at bit 1: 1 | (3 << 1) = 7.
    EXPECT_EQ(0x7u, hal.Reg(base + 8));
    ASSERT_EQ(NURVO_OK, receiver.ClearMaxFifoLoad());
    // Adds bit 3 to the 7 already there, leaving enable and mode as they were.
    EXPECT_EQ(0xFu, hal.Reg(base + 8));

    const struct
    {
        uint32_t m_Field;
        NURVO_RESULT m_Result;
    } sizes[] = {{0, NURVO_OK}, {1, NURVO_E_INTERNAL}, {2, NURVO_OK}, {3, NURVO_OK}};
    for (const auto& c : sizes)
    {
        hal.SetReg(base + 12, c.m_Field << 1);
        int size = -1;
        EXPECT_EQ(c.m_Result, receiver.GetPacketSize(size)) << c.m_Field;
        if (c.m_Result == NURVO_OK)
        {
            EXPECT_EQ(static_cast<int>(c.m_Field), size);
        }
    }
    // Each load has 15 bits. Bits 15 and 31 are set as well and must not show up in 0x777 or
    // 0x1234.
    hal.SetReg(base + 24, (0x1234u << 16) | 0x0777u | 0x80008000u);
    int load = 0;
    ASSERT_EQ(NURVO_OK, receiver.GetCurrentFifoLoad(load));
    EXPECT_EQ(0x777, load);
    ASSERT_EQ(NURVO_OK, receiver.GetMaxFifoLoad(load));
    EXPECT_EQ(0x1234, load);

    // Without the property the block sits at 0.
    BlockTestHal bare;
    // A second Init moves the same object to another layer and base.
    receiver.Init(&bare, 0);
    ASSERT_EQ(NURVO_OK, receiver.SetReceiveEnable(true));
    EXPECT_EQ(1u, bare.Reg(8));
}

TEST(VexorAudioSelector, EightSelectionsOfThreeBits)
{
    BlockTestHal hal;
    hal.SetProperty("REGISTERS_FWB", 0x600);
    VexorAudioSelector selector;
    selector.Init(&hal, 0);
    // A vector of seven is refused in both directions without a register access, so the caller
    // must size the vector before reading.
    std::vector<int> seven(7, 1);
    hal.ClearLog();
    EXPECT_EQ(NURVO_E_INVALID_ARG, selector.SetAudioSelection(seven));
    EXPECT_EQ(NURVO_E_INVALID_ARG, selector.GetAudioSelection(seven));
    EXPECT_TRUE(hal.Log().empty());

    std::vector<int> selection = {1, 2, 3, 4, 5, 6, 7, 0};
    ASSERT_EQ(NURVO_OK, selector.SetAudioSelection(selection));
    uint32_t expected = 0;
    // Entry i occupies three bits from 8 + 3 * i: entry 0 starts at bit 8 and entry 7 ends at bit
    // 31, filling the word.
    for (int i = 0; i < 8; ++i)
        expected |= static_cast<uint32_t>(selection[static_cast<size_t>(i)]) << (8 + 3 * i);
    EXPECT_EQ(expected, hal.Reg(0x60C));
    std::vector<int> read(8, -9);
    ASSERT_EQ(NURVO_OK, selector.GetAudioSelection(read));
    EXPECT_EQ(selection, read);

    // Single failures do not fail the operation.
    hal.FailAccess(2, NURVO_E_DEV_DRIVER);
    // Each entry is a read of its own. The third one fails and leaves -1 in entry 2, and the
    // reading goes on, so entry 3 is 4 again.
    ASSERT_EQ(NURVO_OK, selector.GetAudioSelection(read));
    EXPECT_EQ(-1, read[2]);
    EXPECT_EQ(4, read[3]);

    bool present = false;
    hal.SetReg(0x608, 1);
    EXPECT_EQ(NURVO_OK, selector.Get12VPrecense(present));
    EXPECT_TRUE(present);
    // Here a failed read is reported as success with false, so the caller cannot tell it from a
    // register bit of 0.
    hal.FailAccess(0, NURVO_E_DEV_DRIVER);
    EXPECT_EQ(NURVO_OK, selector.Get12VPrecense(present));
    EXPECT_FALSE(present);
}

TEST(FanBlocks, RotationRatesAndFanRate)
{
    BlockTestHal hal;
    FanController controller(0x700, &hal);
    hal.SetReg(0x704, 1000u | (1000u << 10));
    hal.SetReg(0x70C, 1234);
    int rpm = 0;
    ASSERT_EQ(NURVO_OK, controller.GetMeasuredRotationRate(rpm));
    EXPECT_EQ(1220, rpm);
    // Only the number below bit 10 is set now; the one above it is 0. The call still succeeds and
    // gives 0.
    hal.SetReg(0x704, 500);
    ASSERT_EQ(NURVO_OK, controller.GetMeasuredRotationRate(rpm));
    EXPECT_EQ(0, rpm) << "no time base, no rate";

    const struct
    {
        double m_Percent;
        NURVO_RESULT m_Result;
        uint32_t m_Field;
    } rates[] = {{35.0, NURVO_OK, 0}, {100.0, NURVO_OK, 2047}, {67.5, NURVO_OK, 1023},
                 {34.9, NURVO_E_INVALID_ARG, 0}, {100.1, NURVO_E_INVALID_ARG, 0}};
    // The range 35 to 100 percent is spread over 0 to 2047 in the upper half of the register. For
    // 67.5 that is 32.5 / 65 * 2047 = 1023.5, cut to 1023. Rates outside the range leave the
    // register at the 0 set here.
    for (const auto& c : rates)
    {
        hal.SetReg(0x708, 0);
        EXPECT_EQ(c.m_Result, controller.SetCurrentFanRate(c.m_Percent)) << c.m_Percent;
        EXPECT_EQ(c.m_Field, hal.Reg(0x708) >> 16) << c.m_Percent;
    }
    hal.SetReg(0x708, 2047u << 16);
    double percent = 0;
    ASSERT_EQ(NURVO_OK, controller.GetCurrentFanRate(percent));
    EXPECT_DOUBLE_EQ(100.0, percent);

    // Multiplier and divisor from the device's properties.
    BlockTestHal scaled;
    scaled.SetProperty("FAN_RPM_MULTIPLIER", 3);
    scaled.SetProperty("FAN_RPM_DIVISOR", 2);
    FanMonitor monitor(0x800, &scaled);
    scaled.SetReg(0x804, 1000u | (1000u << 10));
    scaled.SetReg(0x80C, 1234);
    ASSERT_EQ(NURVO_OK, monitor.GetMeasuredRotationRate(rpm));
    // The unscaled 1220 from above times 3 / 2.
    EXPECT_EQ(1830, rpm);
    ASSERT_EQ(NURVO_OK, monitor.SetMinimumRotationRate(900));
    // The setter scales the other way, 900 * 2 / 3 = 600, and the getter brings back 600 * 3 / 2 =
    // 900.
    EXPECT_EQ(600u, scaled.Reg(0x808));
    ASSERT_EQ(NURVO_OK, monitor.GetMinimumRotationRate(rpm));
    EXPECT_EQ(900, rpm);
    EXPECT_EQ(NURVO_E_INVALID_ARG, monitor.SetMinimumRotationRate(-1));

    BlockTestHal zero;
    zero.SetProperty("FAN_RPM_DIVISOR", 0);
    FanMonitor guarded(0x800, &zero);
    // No multiplier is set either, and 300 comes back unchanged.
    zero.SetReg(0x808, 300);
    ASSERT_EQ(NURVO_OK, guarded.GetMinimumRotationRate(rpm));
    EXPECT_EQ(300, rpm) << "a divisor of 0 counts as 1";
}

} // namespace
