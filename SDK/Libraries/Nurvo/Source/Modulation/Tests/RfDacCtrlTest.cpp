// The AD9129 and AD9789 controllers through a hardware layer that records
// every call the controllers make.
#include "Modulation/Ad9129Ctrl.h"
#include "Modulation/Ad9789Ctrl.h"

#include "MemoryHal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One hardware-layer call: its name and arguments.
struct Call
{
    // Calls are compared by name and by all arguments, so comparing two lists checks the order of
    // the calls as well.
    std::string m_Name;
    std::vector<int64_t> m_Args;
    bool operator==(const Call& other) const { return m_Name == other.m_Name && m_Args == other.m_Args; }
};

// Lets GoogleTest print a readable call when two lists differ. The stream goes back to decimal
// after each argument, because the hex setting would otherwise stay on for later output.
std::ostream& operator<<(std::ostream& out, const Call& call)
{
    out << call.m_Name << "(";
    for (size_t i = 0; i < call.m_Args.size(); ++i)
        out << (i ? ", 0x" : "0x") << std::hex << call.m_Args[i] << std::dec;
    return out << ")";
}

// Stands in for the hardware. The recorded methods go through Record, which logs the call and
// decides whether it fails, so a test can compare the complete sequence or stop it at a chosen
// step.
class RecordingHal : public MemoryHal
{
public:
    NURVO_RESULT ModAd9129Reset() override { return Record("Reset", {}); }
    NURVO_RESULT ModAd9129Write(uint32_t address, uint8_t data) override { return Record("W", {address, data}); }
    NURVO_RESULT ModAd9789Write(uint32_t address, int length, uint8_t* data) override
    {
        // The bytes are copied one by one since the pointer need not stay valid after the call. A
        // write of several bytes remains a single entry, with the address first.
        std::vector<int64_t> args{address};
        for (int i = 0; i < length; ++i)
            args.push_back(data[i]);
        return Record("W", args);
    }
    NURVO_RESULT ModRfClkFreqSelSet(int select) override { return Record("ClkSel", {select}); }
    NURVO_RESULT ModRfFilterSelSet(int select) override
    {
        m_Filter = select;
        return Record("FilterSel", {select});
    }
    // Returns the last selection without recording the read. It therefore doesn't appear in the
    // expected lists, takes no call index, and can't be made to fail through m_FailAt.
    NURVO_RESULT ModRfFilterSelGet(int& select) override
    {
        select = m_Filter;
        return NURVO_OK;
    }
    NURVO_RESULT ModDacIfGainSet(int gain) override { return Record("IfGain", {gain}); }
    NURVO_RESULT ModDacIfModeSet(int mode) override { return Record("IfMode", {mode}); }
    NURVO_RESULT ModDacIfResetDetClear() override { return Record("IfClear", {}); }
    NURVO_RESULT ModDacIfResetDetGet(bool& detected) override
    {
        // The flag stays set for the first m_ResetDetected reads.
        detected = m_ResetDetected-- > 0;
        return Record("IfGet", {});
    }
    NURVO_RESULT ModModTypeSet(int type) override { return Record("ModType", {type}); }
    NURVO_RESULT ModIqMappingSet(int mapping) override { return Record("IqMap", {mapping}); }
    NURVO_RESULT ModOutputLevelOffsetSet(int offset) override { return Record("LevelOffset", {offset}); }
    NURVO_RESULT ModTestPatternSet(int pattern) override { return Record("TestPattern", {pattern}); }
    NURVO_RESULT ModMuteIQ(bool muteI, bool muteQ) override { return Record("Mute", {muteI, muteQ}); }

    // The register writes only.
    std::vector<Call> Writes() const
    {
        std::vector<Call> writes;
        for (const Call& call : m_Calls)
            if (call.m_Name == "W")
                writes.push_back(call);
        return writes;
    }
    int Count(const std::string& name) const
    {
        int n = 0;
        for (const Call& call : m_Calls)
            n += call.m_Name == name;
        return n;
    }

    std::vector<Call> m_Calls;
    // Number of reads that still report a reset. IfGet lowers it each time, and from 0 downwards
    // the flag reads as clear.
    int m_ResetDetected = 0;
    int m_Filter = 0;
    // The first call has index 0, so -1 matches none.
    int m_FailAt = -1;      // the call (index) that fails

private:
    NURVO_RESULT Record(const char* name, std::vector<int64_t> args)
    {
        m_Calls.push_back({name, std::move(args)});
        // The call is stored before the comparison, so the failing call is itself part of the
        // list: m_FailAt = 2 leaves three entries.
        return static_cast<int>(m_Calls.size()) - 1 == m_FailAt ? NURVO_E_DEVICE : NURVO_OK;
    }
};

// Builds the entry that a register write leaves behind, with the address in front of the data.
// Both controllers' writes are recorded as "W", so it serves the tests of both.
Call W(int64_t address, std::vector<int64_t> bytes)
{
    bytes.insert(bytes.begin(), address);
    return {"W", bytes};
}

//-----------------------------------------------------------------------------
// AD9129

TEST(Ad9129Ctrl, EveryOperationNeedsTheHardwareLayer)
{
    // Init is left out on purpose; each operation has to notice that it has no hardware layer
    // instead of using a null pointer.
    Ad9129Ctrl dac;
    int value = 0;
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, dac.SetMode(0));
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, dac.FullReset());
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, dac.GetDacClkFreq(value));
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, dac.SetFullScaleCurrent(9400));
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, dac.ResetDac());
}

TEST(Ad9129Ctrl, ModeStartsTheDacInTheRecordedOrder)
{
    RecordingHal hal;
    Ad9129Ctrl dac;
    ASSERT_EQ(NURVO_OK, dac.Init(&hal));
    ASSERT_EQ(NURVO_OK, dac.SetMode(1));
    // The clock is selected and the old reset flag cleared before the chip is reset. The four
    // writes to register 0 that follow belong to the reset itself, ahead of the start-up table.
    std::vector<Call> expected = {{"ClkSel", {1600}}, {"IfClear", {}}, {"Reset", {}}};
    for (int64_t value : {0x00, 0x00, 0x24, 0x00})
        expected.push_back({"W", {0x00, value}});
    // The order counts, and so do the repeats: registers 0x01, 0x11, 0x30 and 0x33 are written
    // more than once with different values, so the pairs can't be sorted or merged.
    const int64_t startUp[][2] = {{0x00, 0x00}, {0x30, 0x5C}, {0x0C, 0x64}, {0x0B, 0x39}, {0x01, 0x68},
                                  {0x34, 0x5D}, {0x01, 0x48}, {0x33, 0x13}, {0x33, 0xD8}, {0x33, 0xD0},
                                  {0x0D, 0x06}, {0x0A, 0xC0}, {0x18, 0xA0}, {0x20, 0xC6}, {0x21, 0x03},
                                  {0x30, 0x46}, {0x12, 0x20}, {0x11, 0x81}, {0x11, 0x01}, {0x01, 0x00}};
    for (const auto& write : startUp)
        expected.push_back({"W", {write[0], write[1]}});
    // The flag is cleared again after start-up so that the IfGet at the end reports what happened
    // since. Register 0x19 and the filter selection both receive the mode number.
    expected.push_back({"IfClear", {}});
    expected.push_back({"W", {0x19, 1}});
    expected.push_back({"FilterSel", {1}});
    expected.push_back({"IfGet", {}});
    EXPECT_EQ(expected, hal.m_Calls);
    int mhz = 0;
    ASSERT_EQ(NURVO_OK, dac.GetDacClkFreq(mhz));
    EXPECT_EQ(1600, mhz);
    EXPECT_TRUE(dac.GetDacMixMode());
}

TEST(Ad9129Ctrl, InterfaceThatSettlesLateOrNever)
{
    struct Case
    {
        int m_Detected;
        NURVO_RESULT m_Result;
        // One attempt is the whole sequence with a new chip reset. If the flag is set for 4 reads,
        // the fifth attempt succeeds; with 5 reads all five attempts are used up and the result is
        // a timeout.
        int m_Attempts;
    } cases[] = {{4, NURVO_OK, 5}, {5, NURVO_E_TIMEOUT, 5}, {0, NURVO_OK, 1}};
    for (const Case& c : cases)
    {
        RecordingHal hal;
        hal.m_ResetDetected = c.m_Detected;
        Ad9129Ctrl dac;
        dac.Init(&hal);
        EXPECT_EQ(c.m_Result, dac.SetMode(2)) << c.m_Detected;
        EXPECT_EQ(c.m_Attempts, hal.Count("Reset")) << c.m_Detected;
        EXPECT_EQ(c.m_Attempts, hal.Count("IfGet")) << c.m_Detected;
    }
}

TEST(Ad9129Ctrl, FailingStepEndsTheSequenceAndInvalidModeTouchesNothing)
{
    RecordingHal hal;
    hal.m_FailAt = 2;   // the DAC reset
    Ad9129Ctrl dac;
    dac.Init(&hal);
    EXPECT_EQ(NURVO_E_DEVICE, dac.SetMode(0));
    // Calls 0 and 1 are the clock selection and the flag clear, so the reset is the third and
    // last. A failing call is returned at once, unlike a detected reset, which leads to another
    // attempt.
    EXPECT_EQ(3u, hal.m_Calls.size());
    hal.m_Calls.clear();
    EXPECT_EQ(NURVO_E_INVALID_ARG, dac.SetMode(3));
    EXPECT_EQ(NURVO_E_INVALID_ARG, dac.SetMode(-1));
    // The mode is checked before the first hardware call, so a bad argument can't leave the DAC
    // half configured.
    EXPECT_TRUE(hal.m_Calls.empty());
}

TEST(Ad9129Ctrl, FullScaleCurrentCodes)
{
    // The current becomes a 10-bit code, with the low 8 bits in register 0x20 and the top 2 in
    // 0x21. 9400 gives code 0, and 34200 gives 0x3FF, written as 0xFF and 0x03. Values outside
    // this range are refused without a write.
    const struct
    {
        int m_Value;
        NURVO_RESULT m_Result;
        std::vector<Call> m_Writes;
    } cases[] = {
        {9400, NURVO_OK, {W(0x20, {0x00}), W(0x21, {0x00})}},
        {34200, NURVO_OK, {W(0x20, {0xFF}), W(0x21, {0x03})}},
        {34230, NURVO_E_INVALID_ARG, {}},
        {9000, NURVO_E_INVALID_ARG, {}},
    };
    for (const auto& c : cases)
    {
        RecordingHal hal;
        Ad9129Ctrl dac;
        dac.Init(&hal);
        EXPECT_EQ(c.m_Result, dac.SetFullScaleCurrent(c.m_Value)) << c.m_Value;
        EXPECT_EQ(c.m_Writes, hal.Writes()) << c.m_Value;
    }
}

TEST(Ad9129Ctrl, FullResetEndsInModeZeroAndModesMapToFrequencies)
{
    RecordingHal hal;
    Ad9129Ctrl dac;
    dac.Init(&hal);
    ASSERT_EQ(NURVO_OK, dac.FullReset());
    // The chip is reset twice, once by the full reset itself and once more by the switch to mode 0
    // that ends it.
    EXPECT_EQ(2, hal.Count("Reset"));
    EXPECT_EQ(1, hal.Count("IfMode"));
    // Reset and start-up (25 calls), then the interface, then mode 0.
    ASSERT_GT(hal.m_Calls.size(), 28u);
    EXPECT_EQ((std::vector<Call>{{"IfClear", {}}, {"IfMode", {0}}, {"IfGain", {1}}, {"ClkSel", {2400}}}),
              std::vector<Call>(hal.m_Calls.begin() + 25, hal.m_Calls.begin() + 29));
    int mode = -1;
    ASSERT_EQ(NURVO_OK, dac.GetMode(mode));
    EXPECT_EQ(0, mode);
    EXPECT_FALSE(dac.GetDacMixMode());
    // GetMode derives the mode from the filter selection held by the hardware layer. A selection
    // that belongs to no mode still returns NURVO_OK with mode -1, while GetDacClkFreq then
    // reports NURVO_E_NOT_INITIALIZED.
    hal.m_Filter = 7;
    EXPECT_EQ(NURVO_OK, dac.GetMode(mode));
    EXPECT_EQ(-1, mode);
    int mhz = 0;
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, dac.GetDacClkFreq(mhz));

    // The lower limit belongs to the mode: 1000 is already mode 1 and 1400 already mode 2. The
    // upper limit of 1400 that Mode2RfFreq returns for mode 1 is therefore not part of that mode.
    const int frequencies[][2] = {{999, 0}, {1000, 1}, {1399, 1}, {1400, 2}};
    for (const auto& f : frequencies)
    {
        ASSERT_EQ(NURVO_OK, Ad9129Ctrl::RfFreq2Mode(f[0], mode));
        EXPECT_EQ(f[1], mode) << f[0];
    }
    int low = 0, high = 0;
    ASSERT_EQ(NURVO_OK, Ad9129Ctrl::Mode2RfFreq(1, low, high));
    EXPECT_EQ(1000, low);
    EXPECT_EQ(1400, high);
    EXPECT_EQ(NURVO_E_INVALID_ARG, Ad9129Ctrl::Mode2RfFreq(3, low, high));
}

//-----------------------------------------------------------------------------
// AD9789

TEST(Ad9789Ctrl, InitWritesTheStartUpTable)
{
    // The alternative clock changes three registers of the table, 0x21, 0x22 and 0x23. The rest,
    // including the order, is the same for both.
    for (bool alt : {false, true})
    {
        RecordingHal hal;
        Ad9789Ctrl dac;
        ASSERT_EQ(NURVO_OK, dac.Init(&hal, alt));
        std::vector<Call> expected = {
            W(0x00, {0x18}), W(0x05, {0x00}), W(0x22, {alt ? 0x2F : 0x4F}), W(0x23, {alt ? 0x24 : 0x07}),
            W(0x2F, {0x80}), W(0x31, {0xF0}), W(0x32, {0x9E}), W(0x3E, {0x38}), W(0x24, {0x00}), W(0x24, {0x80}),
            W(0x2F, {0xCE}), W(0x33, {0x42}), W(0x39, {0x4E, 0x6C}), W(0x03, {0x00}), W(0x04, {0xFF}),
            W(0x03, {0x0C}), W(0x2F, {0x43}), W(0x33, {0x4B}), W(0x33, {0x43}), W(0x20, {0xC0}),
            W(0x21, {alt ? 0xE1 : 0xE0}), W(0x06, {0x10}), W(0x07, {0x24}), W(0x08, {0x36}), W(0x09, {0x20}),
            W(0x0A, {0xC2}), W(0x0B, {0xF5}), W(0x0C, {0x28})};
        for (int r = 0x0D; r <= 0x15; ++r)
            expected.push_back(W(r, {0}));
        for (int r = 0x16; r <= 0x18; ++r)
            expected.push_back(W(r, {0xFF}));
        const int tail[] = {0x5A, 0x2A, 0xAE, 0x8F, 0x32, 0x80};
        for (int i = 0; i < 6; ++i)
            expected.push_back(W(0x19 + i, {tail[i]}));
        expected.push_back(W(0x25, {0x80}));
        for (int r = 0x26; r <= 0x29; ++r)
            expected.push_back(W(r, {0}));
        expected.push_back(W(0x36, {0}));
        expected.push_back(W(0x38, {0}));
        expected.push_back(W(0x3C, {0xCE, 0x01}));
        expected.push_back(W(0x03, {0x04}));
        expected.push_back(W(0x04, {0xFF}));
        expected.push_back(W(0x05, {0x01}));
        // Compares all calls and not just the writes, so Init must not make a different kind of
        // hardware call either.
        EXPECT_EQ(expected, hal.m_Calls) << alt;
    }
}

TEST(Ad9789Ctrl, RatesFrequenciesAndRollOff)
{
    RecordingHal hal;
    Ad9789Ctrl dac;
    ASSERT_EQ(NURVO_OK, dac.Init(&hal, false));
    // Drops the calls made by Init, so the lists below hold the writes of a single operation.
    hal.m_Calls.clear();
    ASSERT_EQ(NURVO_OK, dac.SetModulationRate(6875000, 3));
    // The two 3-byte values form a ratio, low byte first. 4687500 / 6875000 = 0.6818, and 0.6818 *
    // 0xFFFFFF gives 0xAE8BA2, written as A2, 8B, AE over FF, FF, FF.
    EXPECT_EQ((std::vector<Call>{W(0x19, {0xA2, 0x8B, 0xAE}), W(0x16, {0xFF, 0xFF, 0xFF}), W(0x1E, {0x80})}),
              hal.m_Calls);
    hal.m_Calls.clear();
    ASSERT_EQ(NURVO_OK, dac.SetRfControl(474000000.0));
    // The pair at 0x1C is the frequency as a fraction of the 2400 MHz clock: 474 / 2400 * 65536 =
    // 12943 = 0x328F, low byte first.
    EXPECT_EQ((std::vector<Call>{W(0x0A, {0xBF, 0xF5, 0x28}), W(0x1C, {0x8F, 0x32}), W(0x1E, {0x80})}),
              hal.m_Calls);
    hal.m_Calls.clear();
    EXPECT_EQ(NURVO_E_INTERNAL, dac.SetRollOff(9));
    // The bad roll-off is refused before the register is touched, so the next call still starts
    // from the start-up value 0x24.
    EXPECT_TRUE(hal.m_Calls.empty());
    ASSERT_EQ(NURVO_OK, dac.SetRollOff(6));
    EXPECT_EQ((std::vector<Call>{W(0x07, {0x34})}), hal.m_Calls);     // 0x24 with bits 4-5 = 3
    hal.m_Calls.clear();
    // The values just outside the range: 4687500 is the lowest rate, where the ratio reaches 1,
    // and 9375000, twice that, is already too high.
    for (int rate : {4687499, 9375000})
        EXPECT_EQ(NURVO_E_INVALID_RATE, dac.SetModulationRate(rate, 1)) << rate;
    EXPECT_TRUE(hal.m_Calls.empty());
}

TEST(Ad9789Ctrl, AlternativeClockHalvesHighSampleRates)
{
    RecordingHal hal;
    Ad9789Ctrl dac;
    ASSERT_EQ(NURVO_OK, dac.Init(&hal, true));
    hal.m_Calls.clear();
    ASSERT_EQ(NURVO_OK, dac.SetModulationRate(12000000, 1));
    // With the alternative clock a rate of 12000000 is reached through register 0x06, which goes
    // from 0x10 to 0xD0. The ratio becomes 9375000 / 12000000 = 0.78125, and 0.78125 * 0xFFFFFF is
    // cut to 0xC7FFFF.
    EXPECT_EQ((std::vector<Call>{W(0x06, {0xD0}), W(0x19, {0xFF, 0xFF, 0xC7}), W(0x16, {0xFF, 0xFF, 0xFF}),
                                 W(0x1E, {0x80})}),
              hal.m_Calls);
    // The upper limit here is twice that of the normal clock, and again the limit itself is
    // refused.
    EXPECT_EQ(NURVO_E_INVALID_RATE, dac.SetModulationRate(18750000, 1));
}

TEST(Ad9789Ctrl, ModeAndTestSignalsUseShadowAndLayer)
{
    RecordingHal hal;
    Ad9789Ctrl dac;
    ASSERT_EQ(NURVO_OK, dac.Init(&hal, false));
    hal.m_Calls.clear();
    ASSERT_EQ(NURVO_OK, dac.SetModTypeIqMap(4, 5, 0));
    // Register 0x07 held 0x24 after Init and keeps its upper digit 2 from the shadow copy.
    // Registers 0x06 and 0x21 are written again with the values they already had.
    EXPECT_EQ((std::vector<Call>{W(0x07, {0x23}), {"ModType", {5}}, W(0x06, {0x10}), W(0x21, {0xE0}),
                                 {"LevelOffset", {3}}}),
              hal.m_Calls);
    hal.m_Calls.clear();
    ASSERT_EQ(NURVO_OK, dac.SetRfMode(0, 1));
    EXPECT_EQ((std::vector<Call>{W(0x05, {0x00}), {"TestPattern", {0}}, {"Mute", {1, 1}}}), hal.m_Calls);
    hal.m_Calls.clear();
    ASSERT_EQ(NURVO_OK, dac.SetRfMode(0, 3));
    EXPECT_EQ((std::vector<Call>{W(0x05, {0x01}), {"TestPattern", {4}}, {"Mute", {0, 0}}}), hal.m_Calls);
    hal.m_Calls.clear();
    ASSERT_EQ(NURVO_OK, dac.SetScale(3, 2.0));
    // 108 is twice the 0x36 = 54 that Init writes to register 0x08.
    EXPECT_EQ((std::vector<Call>{W(0x09, {0x20}), W(0x08, {108})}), hal.m_Calls);
}

TEST(Ad9789Ctrl, FailingWriteEndsTheOperationWithItsResult)
{
    RecordingHal hal;
    hal.m_FailAt = 3;
    Ad9789Ctrl dac;
    EXPECT_EQ(NURVO_E_DEVICE, dac.Init(&hal, false));
    // Index 3 is the fourth write. Init stops there, returns the error of the layer unchanged and
    // doesn't write the rest of the table.
    EXPECT_EQ(4u, hal.m_Calls.size());
}

} // namespace
