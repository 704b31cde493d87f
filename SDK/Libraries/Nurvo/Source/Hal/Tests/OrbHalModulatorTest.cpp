// The PCIe card layer's modulator, RF, DDS and demodulator register
// operations on an emulated card whose port has every block.
#include "Hal/IModControl.h"
#include "OrbHalFixture.h"

#include <functional>

namespace {

// These bases repeat the REGISTERS_* properties that ModCard writes, so both must change together.
// The tests address a register as base plus block offset, for example Mod + 0x54 is 0x1354.
constexpr uint32_t RxBase = 0x1000, Mod = 0x1300, Rf = 0x1400, Spi = 0x1500;
constexpr uint32_t Adc = 0x1600, Iqd = 0x1700, Src = 0x1800, Rpm = 0x1900;

class OrbHalModulatorTest : public OrbHalFixture
{
protected:
    // The sections text goes behind the port's last property, so it can open sections of its own,
    // as the [register ...] entries of the timeout test do. With ifAdc false the port loses only
    // its IFADC capability.
    static std::string ModCard(int typeNumber, const std::string& sections = std::string(),
                               bool ifAdc = true)
    {
        std::string card = Card("", "[port 1]\ncaps = OUTPUT MOD" + std::string(ifAdc ? " IFADC" : "") +
                                        "\nproperty = REGISTERS_RX 0x1000\nproperty = REGISTERS_TX 0x1100\n"
                                        "property = REGISTERS_MOD 0x1300\nproperty = REGISTERS_RF 0x1400\n"
                                        "property = REGISTERS_SPI 0x1500\nproperty = REGISTERS_ADC 0x1600\n"
                                        "property = REGISTERS_IQD 0x1700\nproperty = REGISTERS_SRC 0x1800\n"
                                        "property = REGISTERS_RPM 0x1900\n" + sections);
        // 18 is the length of "type-number = 2100". The text from Card must contain exactly that,
        // because find would otherwise return npos and replace would throw std::out_of_range.
        return card.replace(card.find("type-number = 2100"), 18, "type-number = " + std::to_string(typeNumber));
    }
    // A test may call this repeatedly: the first call writes the card files, later calls rewrite
    // them, and m_Hal then becomes a layer opened on the new description.
    void Load(int typeNumber = 2100, const std::string& sections = std::string(), bool ifAdc = true)
    {
        if (m_Written)
            RewriteCards(ModCard(typeNumber, sections, ifAdc));
        else
            WriteCards(ModCard(typeNumber, sections, ifAdc));
        m_Written = true;
        m_Hal = OpenHal(0, 0);
        ASSERT_NE(nullptr, m_Hal);
    }
    uint32_t Reg(uint32_t offset)
    {
        // The start value keeps a failed read from passing as a plausible content such as 0.
        uint32_t value = 0xDEADBEEF;
        EXPECT_EQ(NURVO_OK, m_Hal->RegRead(offset, value));
        return value;
    }
    void Poke(uint32_t offset, uint32_t value) { ASSERT_EQ(NURVO_OK, m_Hal->RegWrite(offset, value)); }
    // Taking the writes also empties the record for that offset, so tests call this once and drop
    // the result before the operation whose writes they count.
    static std::vector<uint32_t> Writes(uint32_t offset)
    {
        std::vector<uint32_t> writes;
        EXPECT_TRUE(EmuControl::TakeRegisterWrites("/dev/Orb0", offset, writes));
        return writes;
    }

    std::unique_ptr<OrbHal> m_Hal;
    bool m_Written = false;
};

// One field: the operation on a register full of ones keeps every other bit
// and leaves only the field's value (limited to the field).
TEST_F(OrbHalModulatorTest, FieldsChangeOnlyTheirBits)
{
    Load();
    // Several values are wider than their field: 0x1A5 leaves 0xA5 in the low byte, and 0x43
    // leaves 3 in a six-bit field, so the attenuators 1, 2 and 3 pack to 0x3081. Noise range 2
    // lands in bits 12 to 14 and its level, cut to 0xAB, in bits 4 to 11.
    const struct
    {
        const char* m_Name;
        uint32_t m_Reg;
        std::function<NURVO_RESULT(OrbHal&)> m_Set;
        // Not every encoding is direct. Spectral inversion true clears bit 25, and "pll ab" puts 5
        // in bits 0 to 4, bits 0 to 8 of 0x5AA in bits 5 to 13, and bit 9 of 0x5AA, which is 0, in
        // bit 18.
        uint32_t m_Expected;
    } cases[] = {
        {"adc capture off", Adc + 0x00, [](OrbHal& h) { return h.DemodAdcCaptEnableSet(false); }, ~1u},
        {"adc gain off", Adc + 0x00, [](OrbHal& h) { return h.DemodAdcGainCtrlEnableSet(false); }, ~(1u << 4)},
        {"adc offset off", Adc + 0x00, [](OrbHal& h) { return h.DemodAdcOffsCtrlEnableSet(false); }, ~(1u << 12)},
        {"unlock steps", Adc + 0x0C, [](OrbHal& h) { return h.DemodAdcUnlockStepsSet(0x1A5); }, 0xFFFFFFA5},
        {"lock steps", Adc + 0x0C, [](OrbHal& h) { return h.DemodAdcLockStepsSet(0x12); }, 0xFF12FFFF},
        {"rpm k", Rpm + 0x00, [](OrbHal& h) { return h.DemodRpmKvalSet(0x15); }, 0xFFF5FFFF},
        {"rpm update", Rpm + 0x00, [](OrbHal& h) { return h.DemodRpmUpdateWinSet(3); }, 0xFF3FFFFF},
        {"rpm idle", Rpm + 0x00, [](OrbHal& h) { return h.DemodRpmIdleWinSet(0x42); }, 0x42FFFFFF},
        {"src rate", Src + 0x10, [](OrbHal& h) { return h.DemodSrcRateFracSet(0x1234); }, 0x1234},
        {"multiplier", Mod + 0x28, [](OrbHal& h) { return h.ModMultiplierSet(0x13); }, 0xFFFFFFF3},
        {"plover level", Mod + 0x28, [](OrbHal& h) { return h.ModUserLevelLikePlover(false); }, ~(1u << 24)},
        {"noise", Mod + 0x2C, [](OrbHal& h) { return h.ModNoiseRangeAndLevelSet(2, 0x1AB); }, 0xFFFFAABF},
        {"test tone", Mod + 0x54, [](OrbHal& h) { return h.ModTestToneSet(false, 5); }, 0x97FFFFFF},
        {"triple attn", Rf + 0x3C, [](OrbHal& h) { return h.ModTripleAttnSet(1, 2, 0x43); }, 0xFFFC3081},
        {"spectral inversion", Rf + 0x38, [](OrbHal& h) { return h.ModRfSpectralInv(true); }, ~(1u << 25)},
        {"amp power", Rf + 0x40, [](OrbHal& h) { return h.ModRfAmpPowerSet(false); }, ~(1u << 4)},
        {"rf filter", Rf + 0x40, [](OrbHal& h) { return h.ModRfFilterSelSet(1); }, 0xFFFFFFF7},
        {"pll ifm", Rf + 0x38, [](OrbHal& h) { return h.ModRfPllIfmSet(0x1A5, 0x1123, 0x2456); }, 0xA5123456},
        {"pll ab", Rf + 0x38, [](OrbHal& h) { return h.ModRfPllAbSet(0x25, 0x5AA); }, 0xFFFBF545},
    };
    for (const auto& c : cases)
    {
        // Several cases share a register, so each one refills it; bits cleared by an earlier case
        // would otherwise spoil the next comparison.
        Poke(c.m_Reg, 0xFFFFFFFF);
        EXPECT_EQ(NURVO_OK, c.m_Set(*m_Hal)) << c.m_Name;
        EXPECT_EQ(c.m_Expected, Reg(c.m_Reg)) << c.m_Name;
    }
}

TEST_F(OrbHalModulatorTest, ValueMappingsAndRefusals)
{
    Load();
    int value = 0;
    // Type 0 does not survive the round trip: it leaves bit 31 set, which the getter reports as 1.
    ASSERT_EQ(NURVO_OK, m_Hal->ModNoiseTypeSet(0));
    EXPECT_EQ(1u << 31, Reg(Mod + 0x24));
    ASSERT_EQ(NURVO_OK, m_Hal->ModNoiseTypeGet(value));
    EXPECT_EQ(1, value);
    ASSERT_EQ(NURVO_OK, m_Hal->ModNoiseTypeSet(2));
    ASSERT_EQ(NURVO_OK, m_Hal->ModNoiseTypeGet(value));
    EXPECT_EQ(2, value);

    // Bit 7 lies outside the clock field and must survive both calls: the refused 2000 leaves 0x80
    // alone, and 2400 adds only bit 1, giving 0x82.
    Poke(Rf + 0x40, 0x80);
    EXPECT_EQ(NURVO_E_INVALID_ARG, m_Hal->ModRfClkFreqSelSet(2000));
    EXPECT_EQ(0x80u, Reg(Rf + 0x40));
    ASSERT_EQ(NURVO_OK, m_Hal->ModRfClkFreqSelSet(2400));
    EXPECT_EQ(0x82u, Reg(Rf + 0x40));
    ASSERT_EQ(NURVO_OK, m_Hal->ModRfClkFreqSelGet(value));
    EXPECT_EQ(2400, value);
    EXPECT_EQ(NURVO_E_INVALID_ARG, m_Hal->ModRfFilterSelSet(3));
    // 0xC puts 3 in the filter bits 2 and 3. The setter refuses that selection, and the getter
    // reports it as an error too.
    Poke(Rf + 0x40, 0xC);
    EXPECT_EQ(NURVO_E_INVALID_ARG, m_Hal->ModRfFilterSelGet(value));

    // The PLL lock bits of each model.
    Poke(Rf + 0x3C, 0x50000000);
    // The lock bits in both registers are set together, and each getter picks its own: the Plover
    // one returns the number 5 found from bit 28 up, the others a plain 1.
    Poke(Rf + 0x38, 1u << 17);
    const struct
    {
        NURVO_RESULT (OrbHal::*m_Get)(int&);
        int m_Expected;
    } locks[] = {{&OrbHal::ModRfPllLockLikePloverGet, 5}, {&OrbHal::ModRfPllLockLikeFalconGet, 1},
                 {&OrbHal::ModRfPllLockLikeMerlinGet, 1}, {&OrbHal::ModRfPllLockLikeWrenGet, 1},
                 {&OrbHal::ModRfPllLockLikeEgretGet, 1}};
    for (const auto& lock : locks)
    {
        value = -1;
        // The raw pointer is needed because unique_ptr has no ->* operator, and the inner
        // parentheses because a call binds tighter than ->*.
        EXPECT_EQ(NURVO_OK, (m_Hal.get()->*lock.m_Get)(value));
        EXPECT_EQ(lock.m_Expected, value);
    }

    // Sample rates of the IF ADC.
    Poke(RxBase + 0x04, 0xF0);
    // The rate is stored as a code in the low bits, so 0xF0 becomes 0xF2. An unknown rate is
    // refused with the register left as it was.
    EXPECT_EQ(NURVO_OK, m_Hal->RxAdcSampleRateSet(20647059));
    EXPECT_EQ(0xF2u, Reg(RxBase + 0x04));
    EXPECT_EQ(NURVO_E_INVALID_MODE, m_Hal->RxAdcSampleRateSet(12345));
    EXPECT_EQ(0xF2u, Reg(RxBase + 0x04));
}

TEST_F(OrbHalModulatorTest, SampleRateNeedsAnIfAdc)
{
    Load(2100, "", false);
    EXPECT_EQ(NURVO_E_INVALID_MODE, m_Hal->RxAdcSampleRateSet(27000000));
}

TEST_F(OrbHalModulatorTest, ReadBacksOfSplitFields)
{
    Load();
    ASSERT_EQ(NURVO_OK, m_Hal->ModNlcCtrlSet(true, 1, 2, 3, 4));
    const uint32_t first = Reg(Rf + 0x6C);
    const uint32_t second = Reg(Rf + 0x70);
    bool on = false;
    int a = 0, b = 0, c = 0, d = 0;
    ASSERT_EQ(NURVO_OK, m_Hal->ModNlcCtrlGet(on, a, b, c, d));
    EXPECT_TRUE(on);
    EXPECT_EQ(1, a);
    EXPECT_EQ(2, b);
    EXPECT_EQ(3, c);
    EXPECT_EQ(4, d);
    // Reading back must not disturb the registers, so both are compared with the copies taken
    // before the getter ran.
    EXPECT_EQ(first, Reg(Rf + 0x6C));
    EXPECT_EQ(second, Reg(Rf + 0x70));

    Poke(Rf + 0x38, 0);
    // 0x1F and 0x3FF come back whole, and -2 shows that the third value is sign-extended when
    // read.
    ASSERT_EQ(NURVO_OK, m_Hal->ModRfPllAbrSet(0x1F, 0x3FF, -2));
    int r = 0;
    ASSERT_EQ(NURVO_OK, m_Hal->ModRfPllAbrGet(a, b, r));
    EXPECT_EQ(0x1F, a);
    EXPECT_EQ(0x3FF, b);
    EXPECT_EQ(-2, r);

    // The 48-bit value cannot fit one 32-bit register, so a lost or swapped part would show in the
    // value read back.
    ASSERT_EQ(NURVO_OK, m_Hal->ModNcoPhaseIncrSet(0x123456789ABCull));
    uint64_t increment = 0;
    ASSERT_EQ(NURVO_OK, m_Hal->ModNcoPhaseIncrGet(increment));
    EXPECT_EQ(0x123456789ABCull, increment);
    int saturation = 0;
    ASSERT_EQ(NURVO_OK, m_Hal->ModSaturationCountGet(saturation));
    EXPECT_EQ(0x1234, saturation);
    ASSERT_EQ(NURVO_OK, m_Hal->ModSaturationCountClear());
    EXPECT_EQ(0u, Reg(Mod + 0x5C));

    uint32_t counters[4] = {};
    // The first counter keeps only four bits, so 0x1F comes back as 0xF.
    ASSERT_EQ(NURVO_OK, m_Hal->ModSrcCtrSet(0x1F, 2, 3, 4));
    ASSERT_EQ(NURVO_OK, m_Hal->ModSrcCtrGet(counters[0], counters[1], counters[2], counters[3]));
    EXPECT_EQ(0xFu, counters[0]);
    EXPECT_EQ(4u, counters[3]);
}

TEST_F(OrbHalModulatorTest, FilterCoefficientsAreReversedAndSignExtended)
{
    for (int type : {2100, OrbHal::m_GpsModel})
    {
        Load(type);
        // The coefficient width depends on the model. With 16 bits, 0xFFFF reads as -1 and 0x3FFFF
        // is cut to the same pattern. The GPS model keeps more bits, so 0xFFFF stays 65535 while
        // 0x3FFFF still reads as -1.
        int written[3] = {0xFFFF, 0x3FFFF, 7};
        ASSERT_EQ(NURVO_OK, m_Hal->ModFilterCoefsSet(3, written, 3));
        int read[3] = {};
        ASSERT_EQ(NURVO_OK, m_Hal->ModFilterCoefsGet(3, read, 3));
        if (type == OrbHal::m_GpsModel)
        {
            EXPECT_EQ(0xFFFF, read[0]);
            EXPECT_EQ(-1, read[1]);
        }
        else
        {
            EXPECT_EQ(-1, read[0]);
            EXPECT_EQ(-1, read[1]);
        }
        EXPECT_EQ(7, read[2]);
        // The set stays apart from the others.
        int other[3] = {9, 9, 9};
        ASSERT_EQ(NURVO_OK, m_Hal->ModFilterCoefsGet(2, other, 3));
        EXPECT_NE(7, other[2]);
        // Closes the layer before the next round rewrites the card files it was opened on.
        m_Hal.reset();
    }
}

TEST_F(OrbHalModulatorTest, IqMapPointsRoundTrip)
{
    Load();
    // The points include both signed 16-bit limits and a pair of negative halves, so a sign
    // spilling from one half into the other would change a value.
    KyIqData points[3] = {{-1, 2}, {0x7FFF, -0x8000}, {-300, -400}};
    ASSERT_EQ(NURVO_OK, m_Hal->ModIqMapTableSet(points, 3));
    KyIqData read[3] = {};
    ASSERT_EQ(NURVO_OK, m_Hal->ModIqMapTableGet(read, 3));
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(points[i].m_I, read[i].m_I) << i;
        EXPECT_EQ(points[i].m_Q, read[i].m_Q) << i;
    }
}

TEST_F(OrbHalModulatorTest, DdsCommandsAndSerialBytes)
{
    Load();
    ASSERT_EQ(NURVO_OK, m_Hal->ModDdsPhaseIncrSet(0x1234));
    EXPECT_EQ(0x1234u, Reg(Mod + 0x58));
    EXPECT_EQ(0x4002Eu, Reg(Mod + 0x54));
    int increment = 0;
    ASSERT_EQ(NURVO_OK, m_Hal->ModDdsPhaseIncrGet(increment));
    // Set and get leave command words that differ in two bits: bit 5 is set after a write
    // (0x4002E), bit 4 after a read (0x4001E).
    EXPECT_EQ(0x4001Eu, Reg(Mod + 0x54));

    Writes(Spi + 0x08);
    // The address byte goes out first and loses bit 5, so 0x24 becomes 0x04. Then follow the two
    // low bytes of the value, higher one first: 0x33, 0x44.
    ASSERT_EQ(NURVO_OK, m_Hal->DvbSpiDdsWrite(0x24, 0x11223344, 2));
    std::vector<uint32_t> bytes = Writes(Spi + 0x08);
    ASSERT_EQ(3u, bytes.size());
    EXPECT_EQ(0x04u, bytes[0] & 0xFF);
    EXPECT_EQ(0x33u, bytes[1] & 0xFF);
    EXPECT_EQ(0x44u, bytes[2] & 0xFF);
    for (int count : {0, 5})
        EXPECT_EQ(NURVO_E_INVALID_ARG, m_Hal->DvbSpiDdsWrite(4, 1, count));
    ASSERT_EQ(NURVO_OK, m_Hal->DvbSpiDdsCtrlFunctionReg2Set(0xAABBCCDD));
    bytes = Writes(Spi + 0x08);
    // One address byte and three data bytes: the top byte 0xAA is not sent. The exact count also
    // shows that the refused calls above wrote nothing.
    ASSERT_EQ(4u, bytes.size());
    EXPECT_EQ(0x01u, bytes[0] & 0xFF);
    EXPECT_EQ(0xBBu, bytes[1] & 0xFF);

    Writes(Adc + 0x30);
    Writes(Adc + 0x34);
    ASSERT_EQ(NURVO_OK, m_Hal->DemodAdcSpiWrite(0x12, 0x34));
    bytes = Writes(Adc + 0x34);
    ASSERT_EQ(1u, bytes.size());
    EXPECT_EQ(0x34u, bytes[0] & 0xFF);
    bytes = Writes(Adc + 0x30);
    ASSERT_EQ(1u, bytes.size());
    EXPECT_EQ(0x12u, bytes[0] & 0xFF);
}

// Control bits that never come give up after their bounded wait, with
// nothing written after the wait.
TEST_F(OrbHalModulatorTest, ControlBitsThatNeverComeTimeOut)
{
    // The first three registers always read 0, so a bit that must become set never does. The last
    // two always read with a bit set, so a wait for it to clear cannot end.
    Load(2100, "[register 0x1154]\nreads = 0\n[register 0x134C]\nreads = 0\n[register 0x1344]\nreads = 0\n"
               "[register 0x1504]\nreads = 1\n[register 0x1630]\nreads = 0x100\n");
    Poke(Mod + 0x58, 0x77);
    EXPECT_EQ(NURVO_E_TIMEOUT, m_Hal->ModDdsPhaseIncrSet(5));
    EXPECT_EQ(0x77u, Reg(Mod + 0x58));
    int coefs[2] = {1, 2};
    EXPECT_EQ(NURVO_E_TIMEOUT, m_Hal->ModFilterCoefsSet(0, coefs, 2));
    KyIqData point = {1, 1};
    EXPECT_EQ(NURVO_E_TIMEOUT, m_Hal->ModIqMapTableSet(&point, 1));
    Writes(Spi + 0x08);
    EXPECT_EQ(NURVO_E_TIMEOUT, m_Hal->DvbSpiDdsFreqTuningWord0Set(1));
    EXPECT_TRUE(Writes(Spi + 0x08).empty());
    EXPECT_EQ(NURVO_E_TIMEOUT, m_Hal->DemodAdcSpiWrite(1, 2));
}

TEST_F(OrbHalModulatorTest, LowPassFilterAndScaleSequences)
{
    Load();
    // Starting from all ones in the low byte shows which bits the load clears: 3 to 6, leaving
    // 0x87. The data register then holds the last coefficient, -6, in two's complement.
    Poke(Iqd + 0x10, 0xFF);
    const int coefs[2] = {5, -6};
    ASSERT_EQ(NURVO_OK, m_Hal->DemodIqdLpfCoefsSet(coefs, 2));
    EXPECT_EQ(0x87u, Reg(Iqd + 0x10));
    EXPECT_EQ(static_cast<uint32_t>(-6), Reg(Iqd + 0x14));
    ASSERT_EQ(NURVO_OK, m_Hal->DemodIqdLpfScaleFactorSet(0x123456));
    // The scale factor reads back with bit 16 set in addition: 0x123456 becomes 0x133456.
    EXPECT_EQ(0x133456u, Reg(Iqd + 0x08));
}

// The power meter reports power and temperature while it measures; the
// read-back register is read only.
TEST_F(OrbHalModulatorTest, PowerMeterReadBack)
{
    Load();
    // The last case repeats the first to show that power falls back to 0 once measuring stops,
    // while the temperature stays readable throughout.
    const struct
    {
        bool m_Measuring;
        int m_Power;
    } cases[] = {{false, 0}, {true, 0x5C}, {false, 0}};
    for (const auto& c : cases)
    {
        ASSERT_EQ(NURVO_OK, m_Hal->DemodRpmMeasEnableSet(c.m_Measuring));
        int power = -1;
        int temperature = -1;
        ASSERT_EQ(NURVO_OK, m_Hal->DemodRpmPowerGet(power));
        ASSERT_EQ(NURVO_OK, m_Hal->DemodRpmTempGet(temperature));
        EXPECT_EQ(c.m_Power, power) << c.m_Measuring;
        EXPECT_EQ(41, temperature) << c.m_Measuring;
    }
    ASSERT_EQ(NURVO_OK, m_Hal->DemodRpmMeasEnableSet(true));
    Poke(Rpm + 0x04, 0);
    // The write is accepted but has no effect. The word still has bit 31 set, the temperature 41
    // (0x29) in bits 16 to 23 and the power 0x5C at the bottom.
    EXPECT_EQ(0x80290000u | 0x5C, Reg(Rpm + 0x04));
}

TEST_F(OrbHalModulatorTest, PowerModelAndMultiModulatorLevel)
{
    for (int type : {OrbHal::m_ModPowerModel, 2100})
    {
        Load(type);
        Poke(0x30, 0x2F);
        ASSERT_EQ(NURVO_OK, m_Hal->ModPowerEnable(true));
        // The power model swaps bit 5 for bit 4, turning 0x2F into 0x1F; the other model reports
        // success and leaves the register alone.
        EXPECT_EQ(type == OrbHal::m_ModPowerModel ? 0x1Fu : 0x2Fu, Reg(0x30)) << type;
        m_Hal.reset();
    }
    Load();
    OrbRequestLog log;
    ASSERT_EQ(NURVO_OK, m_Hal->MultiModRfLevelSet(1, 2, 3, 4, 5, 6));
    std::vector<OrbLoggedRequest> requests = log.Of(ORB_IOCTL_MULTIMOD_CMD);
    ASSERT_EQ(1u, requests.size());
    // The six levels follow the command and a zero word as 32-bit values from byte 8, so the last
    // one sits at byte 28 of the 40.
    ASSERT_EQ(40u, requests[0].m_In.size());
    EXPECT_EQ(0u, requests[0].Command());
    EXPECT_EQ(0, requests[0].Word<int32_t>(4));
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(i + 1, requests[0].Word<int32_t>(8 + 4 * static_cast<size_t>(i)));
}

} // namespace
