// The argument rules of the public channels' operations and the NCO words
// that rates program, on the emulated classic card.
#include "Channels/NonIpOutpChannel.h"
#include "Channels/OutpChannel.h"
#include "EmulationFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include "DefaultCards.h"

namespace {

// Drives an input on port 1 and outputs on ports 3 and 4 of the emulated card, checking which
// calls are refused, with which result, and what accepted rates leave in the transmit registers.
// The fixture writes the changed card description first, then attaches the device and the two
// shared channels; port 4 is attached only by the tests that need it. OutpProbe reads registers
// back through the channel's own implementation. The last test needs no card, since it calls
// static conversions.
constexpr uint32_t TxNcoReg = 0x0C;
constexpr uint32_t TxPhaseModReg = 0x2C;

// The default card; output 4 clocked from the external clock by a ratio.
std::string Cards()
{
    std::string cards = EmuControl::DefaultDescription();
    const std::string from = "caps = INPUT OUTPUT ASI SDI FAILSAFE\n";
    // Only the first match is changed. If the default description no longer holds this text, find
    // returns npos and replace throws std::out_of_range, so changes to that description must be
    // followed here.
    cards.replace(cards.find(from), from.size(),
                  "caps = INPUT OUTPUT ASI SDI FAILSAFE EXTRATIO\n"
                  "property = HARDWARE_HAS_PQNCO 1\n");
    const std::string rateSel = "io-config = TSRATESEL INTTSRATE\nio-config = GENREF FALSE\n"
                                "io-config = GENLOCKED FALSE\nio-config = FAILSAFE FALSE\n";
    // The capability added above and this selection belong together: port 4 must both offer the
    // external ratio and be set to it before SetTsRateRatio is accepted.
    cards.replace(cards.find(rateSel), rateSel.size(),
                  "io-config = TSRATESEL EXTRATIO\nio-config = GENREF FALSE\n"
                  "io-config = GENLOCKED FALSE\nio-config = FAILSAFE FALSE\n");
    return cards;
}

// Gives the implementation's transmit registers to the test.
class OutpProbe : public KyOutpChannel
{
public:
    uint32_t TxReg(uint32_t offset)
    {
        unsigned int value = 0;
        // Goes through m_pOutp, so the channel must be attached first. A failed read is reported
        // and yields 0.
        EXPECT_EQ(NURVO_OK, m_pOutp->TxRegRead(offset, value));
        return value;
    }
};

class KyChannelRules : public EmulationFixture
{
protected:
    void SetUp() override
    {
        EmulationFixture::SetUp();
        WriteCards(Cards());
        ASSERT_EQ(NURVO_OK, m_Device.AttachToSerial(Orb0Serial));
        ASSERT_EQ(NURVO_OK, m_Outp.AttachToPort(&m_Device, 3));
        ASSERT_EQ(NURVO_OK, m_Inp.AttachToPort(&m_Device, 1, true));
    }
    void TearDown() override
    {
        // Channels go before the device they were attached through, and the device before the
        // emulation. Results are ignored because a failed set-up or a test may have left a channel
        // detached.
        m_Inp.Detach(0);
        m_Outp.Detach(0);
        m_Device.Detach();
        EmulationFixture::TearDown();
    }
    KyDevice m_Device;
    OutpProbe m_Outp;
    KyInpChannel m_Inp;
};

TEST_F(KyChannelRules, ArgumentsAreCheckedBeforeAnythingIsDone)
{
    int max = 0;
    ASSERT_EQ(NURVO_OK, m_Outp.GetFifoSizeMax(max));
    // Aligned to 4 so that buffer + 1 is certain to be misaligned and the plain buffer is not at
    // fault in the other cases.
    alignas(4) char buffer[64] = {};
    unsigned int frame[4] = {};
    int frameSize = sizeof(frame);
    // Each refusal has one cause. The idle channel still answers a misaligned or 6-byte write with
    // a buffer error, so arguments are checked before state. As max itself is accepted, max + 16
    // keeps the 16-byte step and can fail only on the upper limit; 100 = 6 * 16 + 4 fails on the
    // step.
    struct Case
    {
        const char* m_Name;
        std::function<NURVO_RESULT()> m_Call;
        NURVO_RESULT m_Result;
    } cases[] = {
        {"Write -1", [&] { return m_Outp.Write(buffer, -1); }, NURVO_E_INVALID_SIZE},
        {"Write idle", [&] { return m_Outp.Write(buffer, 8); }, NURVO_E_IDLE},
        {"Write misaligned", [&] { return m_Outp.Write(buffer + 1, 8); }, NURVO_E_INVALID_BUF},
        {"Write odd length", [&] { return m_Outp.Write(buffer, 6); }, NURVO_E_INVALID_BUF},
        {"SetFifoSize 8", [&] { return m_Outp.SetFifoSize(8); }, NURVO_E_INVALID_SIZE},
        {"SetFifoSize 100", [&] { return m_Outp.SetFifoSize(100); }, NURVO_E_INVALID_SIZE},
        {"SetFifoSize max+16", [&] { return m_Outp.SetFifoSize(max + 16); }, NURVO_E_INVALID_SIZE},
        {"SetFifoSize max", [&] { return m_Outp.SetFifoSize(max); }, NURVO_OK},
        {"SetRxMode 0x1010", [&] { return m_Inp.SetRxMode(0x1010); }, NURVO_E_INVALID_MODE},
        {"SetTxMode 0x1010", [&] { return m_Outp.SetTxMode(0x1010, 0); }, NURVO_E_INVALID_MODE},
        {"SetTxMode 22", [&] { return m_Outp.SetTxMode(0x16, 0); }, NURVO_E_INVALID_MODE},
        {"SetTxMode raw", [&] { return m_Outp.SetTxMode(0x18, 0); }, NURVO_E_INVALID_MODE},
        {"ReadFrame 0", [&] { return m_Inp.ReadFrame(frame, frameSize, 0); }, NURVO_E_INVALID_TIMEOUT},
        {"ReadFrame ASI", [&] { return m_Inp.ReadFrame(frame, frameSize, 10); }, NURVO_E_NOT_SDI_MODE},
        {"Read -2", [&] { return m_Inp.Read(buffer, 8, -2); }, NURVO_E_INVALID_TIMEOUT},
        {"Read beyond FIFO", [&] { return m_Inp.Read(buffer, 0x7FFFFFF0, 10); }, NURVO_E_INVALID_SIZE},
        {"LedControl 4", [&] { return m_Inp.LedControl(4); }, NURVO_E_INVALID_MODE},
        {"PolarityControl 1", [&] { return m_Inp.PolarityControl(1); }, NURVO_E_INVALID_MODE},
        {"I2CRead null", [&] { return m_Inp.I2CRead(0x50, nullptr, 1); }, NURVO_E_INVALID_BUF},
        {"GetIoConfig IODIR", [&] { int v; return m_Outp.GetIoConfig(0, v); }, NURVO_OK},
        {"SetTsRateBps 0 denominator", [&] { return m_Outp.SetTsRateBps(KyFractionInt{1, 0}); }, NURVO_E_INVALID_ARG},
        {"SfnDelay 0 denominator",
         [&] { int d; return m_Outp.GetSfnMinTriggerModeDelay(KyFractionInt{1, 0}, d); }, NURVO_E_INVALID_ARG},
        {"Statistic unknown", [&] { bool b; return m_Inp.GetStatistic(4, b); }, NURVO_E_INVALID_ARG},
    };
    // The calls run here, in table order, and act on the shared channels through captured
    // references.
    for (const Case& c : cases)
        EXPECT_EQ(c.m_Result, c.m_Call()) << c.m_Name;
    // It went in as 16, the size of the frame buffer.
    EXPECT_EQ(0, frameSize) << "a failed frame read has no frame";

    // A detached channel still checks its arguments first.
    KyOutpChannel detached;
    EXPECT_EQ(NURVO_E_INVALID_SIZE, detached.Write(buffer, -1));
    EXPECT_EQ(NURVO_E_INVALID_ARG, detached.SetTsRateBps(KyFractionInt{1, 0}));
    // The same arguments gave the idle error on the attached channel; here the missing attachment
    // is found first.
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, detached.Write(buffer, 8));
    KyInpChannel detachedInp;
    // Reading nothing succeeds even without an attachment.
    EXPECT_EQ(NURVO_OK, detachedInp.Read(buffer, 0, -1));
    EXPECT_EQ(NURVO_E_INVALID_BUF, detachedInp.I2CRead(0x50, nullptr, 1));
}

TEST_F(KyChannelRules, FailsafeTimeOutsAreWholeMultiplesOf20)
{
    // Port 4 has the fail-safe; once it is on, the attach says so.
    KyOutpChannel port4;
    // Has to come before the attach, because the fail-safe is reported in the result of
    // AttachToPort. For the same reason the input is detached and attached again below.
    ASSERT_EQ(NURVO_OK, m_Device.SetIoConfig(4, 13, 18));
    ASSERT_EQ(NURVO_OK_FAILSAFE, port4.AttachToPort(&m_Device, 4));
    ASSERT_EQ(NURVO_OK, m_Inp.Detach(0));
    EXPECT_EQ(NURVO_OK_FAILSAFE, m_Inp.AttachToPort(&m_Device, 1, true))
        << "an input sees any port's fail-safe";
    // The remainder is dropped towards zero: 59 / 20 = 2 gives 40, -59 gives -40 and not -60, and
    // 19 gives 0.
    struct Case
    {
        int m_TimeOut;
        int m_Stored;
    } cases[] = {{59, 40}, {-59, -40}, {20, 20}, {19, 0}};
    for (const Case& c : cases)
    {
        ASSERT_EQ(NURVO_OK, port4.SetFailsafeConfig(true, c.m_TimeOut));
        bool enable = false;
        int timeOut = 0;
        ASSERT_EQ(NURVO_OK, port4.GetFailsafeConfig(enable, timeOut));
        EXPECT_TRUE(enable);
        EXPECT_EQ(c.m_Stored, timeOut) << c.m_TimeOut;
    }
    // Alive until the time-out passes without a sign of life.
    ASSERT_EQ(NURVO_OK, port4.SetFailsafeConfig(true, 60000));
    ASSERT_EQ(NURVO_OK, port4.SetFailsafeAlive());
    bool alive = false;
    ASSERT_EQ(NURVO_OK, port4.GetFailsafeAlive(alive));
    EXPECT_TRUE(alive);
    ASSERT_EQ(NURVO_OK, port4.SetFailsafeConfig(true, 0));
    ASSERT_EQ(NURVO_OK, port4.SetFailsafeAlive());
    // Starts with alive still true from the check above and polls until the status turns false; it
    // has no limit of its own.
    while (alive)
        ASSERT_EQ(NURVO_OK, port4.GetFailsafeAlive(alive));
    // Port 3 has no fail-safe.
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, m_Outp.GetFailsafeAlive(alive));
}

TEST_F(KyChannelRules, RatesProgramTheNcoTheCardRuns)
{
    ASSERT_EQ(NURVO_OK, m_Outp.SetTxMode(0x11, 0));
    // The increment is the rate's share of 216000000 in units of 2^32: 27000000 is one eighth,
    // which gives 2^29.
    struct Case
    {
        int m_Rate;
        uint32_t m_Increment;
    } cases[] = {
        {27000000, 1u << 29},
        {0, 0},
        // The top rate would need 2^32: the largest increment instead.
        {216000000, 0xFFFFFFFFu},
    };
    for (const Case& c : cases)
    {
        ASSERT_EQ(NURVO_OK, m_Outp.SetTsRateBps(c.m_Rate)) << c.m_Rate;
        EXPECT_EQ(c.m_Increment, m_Outp.TxReg(TxNcoReg)) << c.m_Rate;
    }
    // The loop ended on the top rate, so a rate with an exact increment is set again before
    // reading back.
    ASSERT_EQ(NURVO_OK, m_Outp.SetTsRateBps(27000000));
    int rate = 0;
    ASSERT_EQ(NURVO_OK, m_Outp.GetTsRateBps(rate));
    EXPECT_EQ(27000000, rate);
    EXPECT_EQ(NURVO_E_INVALID_TSRATESEL, m_Outp.SetTsRateBps(216000001));

    // Output 4 runs at a ratio of the external clock.
    OutpProbe port4;
    ASSERT_EQ(NURVO_OK, port4.AttachToPort(&m_Device, 4));
    ASSERT_EQ(NURVO_OK, port4.SetTxMode(0x11, 0));
    // A ratio programs two registers, the increment and the phase modulus, so both are checked.
    ASSERT_EQ(NURVO_OK, port4.SetTsRateRatio(1, 1));
    EXPECT_EQ(0x10000000u, port4.TxReg(TxNcoReg));
    EXPECT_EQ(0x80000000u, port4.TxReg(TxPhaseModReg));
    EXPECT_EQ(NURVO_E_INVALID_ARG, port4.SetTsRateRatio(9, 1));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, m_Outp.SetTsRateRatio(1, 1)) << "no ratio on port 3";
}

TEST(NonIpOutpChannel, IncrementsAndRatesConvertBothWays)
{
    struct Case
    {
        int64_t m_Rate;
        int m_PacketSize;
        uint32_t m_Increment;
    } cases[] = {
        {27000000, 188, 1u << 29},
        // 204-byte packets: the line runs 204/188 faster.
        {27000000, 204, 582562053u},
        {216000000, 188, 0xFFFFFFFFu},
        {0, 192, 0},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.m_Increment, NonIpOutpChannel::RateToIncrement(c.m_Rate, c.m_PacketSize))
            << c.m_Rate;
        // The capped increment is not the exact image of its rate, so it is left out of the way
        // back. For the others one step is worth about 0.05 bit/s, well within the tolerance of 1.
        if (c.m_Increment != 0xFFFFFFFFu)
        {
            EXPECT_NEAR(static_cast<double>(c.m_Rate),
                        NonIpOutpChannel::RateOfIncrement(c.m_Increment, c.m_PacketSize), 1.0);
        }
    }
    EXPECT_EQ(192, OutpChannel::TxMode2PacketSize(0x32));
    // This is the size of the packet as handed in: the line coder takes 204 bytes in this mode
    // although it sends 188 of them.
    EXPECT_EQ(204, OutpChannel::TxMode2PacketSize(0x15));
    EXPECT_EQ(188, OutpChannel::TxMode2PacketSize(0x1100));
}

} // namespace
