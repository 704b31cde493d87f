// The SPI channels on the emulated classic I/O card, whose SPI output 6
// (DVB mode, internal clock) feeds SPI input 7 at the rate of its DDS.
#include "Channels/SpiOutpChannel.h"
#include "EmulationFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>
#include "DefaultCards.h"

namespace {

// Follows an SPI rate from the public call to the line. The output turns a rate into a clock, the
// clock into a tuning word, and writes that word byte by byte to this register, where the fixture
// reads it back. Input 7 then serves as the independent check, comparing the bytes received and
// the rate it measures with what the output was given. The calls keep an order: mode first, then
// clock, then rate, as each limits the next.
constexpr uint32_t DdsData = 0x2308;        // the SPI block's data register of port 6

TEST(SpiOutpChannel, TuningWordsAndTheClockTheyMake)
{
    struct Case
    {
        long long m_Clock;      // 0.1 Hz
        // Half of the 32-bit range stands for 189 MHz, so the word is clock * 2^32 / 3780000000,
        // rounded to nearest: 47500000 gives 53971149.88, hence 53971150.
        uint32_t m_Word;
        // The way back rounds too: 1 Hz becomes word 11, which is 9.68 tenths of a hertz and is
        // returned as 10.
        long long m_Made;
    } const cases[] = {{270000000, 306783378, 270000000}, {1890000000, 2147483648u, 1890000000},
                       {10, 11, 10}, {47500000, 53971150, 47500000}, {0, 0, 0}};
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.m_Word, SpiOutpChannel::TuningWord(c.m_Clock)) << c.m_Clock;
        EXPECT_EQ(c.m_Made, SpiOutpChannel::ClockOfWord(c.m_Word)) << c.m_Clock;
    }
}

class KySpiChannelTest : public EmulationFixture
{
protected:
    void SetUp() override
    {
        EmulationFixture::SetUp();
        ASSERT_EQ(NURVO_OK, m_Device.AttachToSerial(Orb3Serial));
    }
    // The channels were attached through m_Device, so they are detached before it.
    void TearDown() override
    {
        m_Inp.Detach(0);
        m_Outp.Detach(0);
        m_Device.Detach();
        EmulationFixture::TearDown();
    }
    // The tuning word the DDS got last (address byte 4, then four bytes).
    uint32_t LastTuningWord()
    {
        std::vector<uint32_t> writes;
        EXPECT_TRUE(EmuControl::TakeRegisterWrites("/dev/Orb3", DdsData, writes));
        // Searches from the end for the newest transfer; i-- > 0 stops at 0 without wrapping the
        // unsigned index. An address counts only with four bytes after it, so the first index
        // tried is size - 5. The bytes 03 37 88 CE, most significant first, make 53971150.
        for (size_t i = writes.size(); i-- > 0;)
            if (i + 4 < writes.size() && (writes[i] & 0x1F) == 4)
                return (writes[i + 1] & 0xFF) << 24 | (writes[i + 2] & 0xFF) << 16 | (writes[i + 3] & 0xFF) << 8 |
                       (writes[i + 4] & 0xFF);
        // No complete transfer was found; the value differs from the word the test expects.
        return 0xFFFFFFFF;
    }

    KyDevice m_Device;
    KyOutpChannel m_Outp;
    KyInpChannel m_Inp;
};

TEST_F(KySpiChannelTest, DvbModeRateDrivesTheDdsAndTheLoopIsByteExact)
{
    ASSERT_EQ(NURVO_OK, m_Outp.AttachToPort(&m_Device, 6));
    // Starts at -1 so that the 0 of an output without a rate is known to come from the call.
    int hz = -1;
    ASSERT_EQ(NURVO_OK, m_Outp.GetSpiClk(hz));
    EXPECT_EQ(0, hz);
    ASSERT_EQ(NURVO_OK, m_Outp.SetTxMode(0x11, 0));
    ASSERT_EQ(NURVO_OK, m_Outp.SetTsRateBps(38000000));
    // DVB mode moves one byte per clock: 38000000 / 8 is 4750000 Hz, or 47500000 in tenths of a
    // hertz.
    EXPECT_EQ(SpiOutpChannel::TuningWord(47500000), LastTuningWord());
    ASSERT_EQ(NURVO_OK, m_Outp.GetSpiClk(hz));
    EXPECT_EQ(4750000, hz);
    int rate = 0;
    ASSERT_EQ(NURVO_OK, m_Outp.GetTsRateBps(rate));
    EXPECT_EQ(38000000, rate);
    // In DVB mode the clock follows the rate only.
    EXPECT_EQ(NURVO_E_INVALID_MODE, m_Outp.SetSpiClk(1000000));
    EXPECT_EQ(NURVO_E_INVALID_MODE, m_Outp.SetTxMode(0x16, 0));
    EXPECT_EQ(NURVO_E_INVALID_STREAMFMT, m_Outp.SetTxMode(0x1100, 0));
    EXPECT_EQ(NURVO_OK, m_Outp.SetTxMode(0x17, 0));
    // The accepted 0x17 replaced the mode, so 0x11 is restored before the output leaves idle.
    ASSERT_EQ(NURVO_OK, m_Outp.SetTxMode(0x11, 0));
    ASSERT_EQ(NURVO_OK, m_Outp.SetTxControl(2));

    ASSERT_EQ(NURVO_OK, m_Inp.AttachToPort(&m_Device, 7, true));
    ASSERT_EQ(NURVO_OK, m_Inp.SetRxMode(17));
    // The input receives before the output sends; otherwise the first bytes would be missing and
    // the comparison would be shifted.
    ASSERT_EQ(NURVO_OK, m_Inp.SetRxControl(1));
    const size_t size = 188 * 4096;
    std::vector<char> source(size);
    // Each 188-byte packet starts with the sync byte 0x47. The i * 13 / 188 term shifts the
    // payload from packet to packet: byte 1 is 1 and byte 189 is 13 + 189 = 202, so a lost or
    // repeated packet shows.
    for (size_t i = 0; i < size; ++i)
        source[i] = i % 188 == 0 ? 0x47 : static_cast<char>(i * 13 / 188 + i);
    // aligned_alloc wants a size that is a multiple of the alignment; 188 * 4096 is 64 * 12032.
    char* out = static_cast<char*>(std::aligned_alloc(64, size));
    char* in = static_cast<char*>(std::aligned_alloc(64, size));
    std::memcpy(out, source.data(), size);
    // The reader only stores its first error and stops; the test thread checks it after the join.
    std::atomic<NURVO_RESULT> readResult{NURVO_OK};
    // Reading runs beside writing, so the data can be taken off while more is sent. It takes 64
    // reads of 64 packets against 32 writes of 128.
    std::thread reader([&] {
        const size_t chunk = 188 * 64;
        for (size_t done = 0; done < size; done += chunk)
        {
            const NURVO_RESULT result = m_Inp.Read(in + done, static_cast<int>(chunk), 2000);
            if (result != NURVO_OK)
            {
                readResult = result;
                return;
            }
        }
    });
    ASSERT_EQ(NURVO_OK, m_Outp.SetTxControl(3));
    const size_t chunk = 188 * 128;
    for (size_t done = 0; done < size; done += chunk)
        ASSERT_EQ(NURVO_OK, m_Outp.Write(out + done, static_cast<int>(chunk)));
    reader.join();
    EXPECT_EQ(NURVO_OK, readResult.load());
    EXPECT_EQ(0, std::memcmp(out, in, size));
    std::free(out);
    std::free(in);
}

TEST_F(KySpiChannelTest, TheLineRunsAtTheRateTheOutputIsProgrammedFor)
{
    // The input measures the line that output 6 drives: its DDS clock (a
    // byte per clock in DVB mode, a bit in the serial modes, ten bits a byte
    // in 10-bit serial) passed by the NCO.
    ASSERT_EQ(NURVO_OK, m_Outp.AttachToPort(&m_Device, 6));
    ASSERT_EQ(NURVO_OK, m_Inp.AttachToPort(&m_Device, 7, true));
    constexpr int SpiMode = 6;
    constexpr int DvbMode = 101, Ser8b = 102, Ser10b = 103;
    struct Case
    {
        const char* m_Name;
        int m_Mode;
        // Left out in DVB mode, which refuses a clock of its own.
        int m_ClockHz;                  // set unless 0
        int m_Rate;
    } const cases[] = {
        {"DVB mode at 38 Mb/s", DvbMode, 0, 38000000},
        {"DVB mode at 5 Mb/s", DvbMode, 0, 5000000},
        {"8-bit serial, 100 MHz clock, 30 Mb/s", Ser8b, 100000000, 30000000},
        {"10-bit serial, 100 MHz clock, 60 Mb/s", Ser10b, 100000000, 60000000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        // The case before left the output at control 2, so it goes back to idle before the mode
        // changes.
        ASSERT_EQ(NURVO_OK, m_Outp.SetTxControl(1));
        ASSERT_EQ(NURVO_OK, m_Outp.SetIoConfig(SpiMode, c.m_Mode));
        if (c.m_ClockHz != 0)
        {
            ASSERT_EQ(NURVO_OK, m_Outp.SetSpiClk(c.m_ClockHz));
        }
        // Comes after the clock, which bounds the rate in the serial modes. At 60 Mb/s the 10-bit
        // mode needs 75 million of the 100 million clocks a second.
        ASSERT_EQ(NURVO_OK, m_Outp.SetTsRateBps(c.m_Rate));
        ASSERT_EQ(NURVO_OK, m_Outp.SetTxControl(2));
        int rate = 0;
        ASSERT_EQ(NURVO_OK, m_Inp.GetTsRateBps(rate));
        // Allows 10 parts in a million, which is 380 b/s at 38 Mb/s.
        EXPECT_NEAR(c.m_Rate, rate, c.m_Rate / 100000);
    }
}

TEST_F(KySpiChannelTest, ModeAndStandardSetTheLimits)
{
    ASSERT_EQ(NURVO_OK, m_Outp.AttachToPort(&m_Device, 6));
    constexpr int SpiMode = 6, SpiStd = 7;
    constexpr int DvbMode = 101, Ser8b = 102, Ser10b = 103, Lvds1 = 104, LvTtl = 106;
    struct Case
    {
        const char* m_Name;
        // In 10-bit serial a byte takes ten clocks, so 100 MHz carries 100 * 8 / 10 = 80 Mb/s. The
        // DVB limits are eight bits at the highest clock: 27 MHz gives 216 Mb/s and 108 MHz gives
        // 864 Mb/s.
        int m_Mode;
        int m_Std;
        int m_ClockHz;                  // set first unless 0
        NURVO_RESULT m_ClockResult;
        int m_Rate;
        NURVO_RESULT m_RateResult;
    } const cases[] = {
        {"8-bit serial at 100 MHz carries 100 Mb/s", Ser8b, Lvds1, 100000000, NURVO_OK, 100000000, NURVO_OK},
        {"8-bit serial: no more than the clock", Ser8b, Lvds1, 100000000, NURVO_OK, 100000001, NURVO_E_INVALID_RATE},
        {"10-bit serial at 100 MHz carries 80 Mb/s", Ser10b, Lvds1, 100000000, NURVO_OK, 80000000, NURVO_OK},
        {"10-bit serial: 80 Mb/s and no more", Ser10b, Lvds1, 100000000, NURVO_OK, 80000001, NURVO_E_INVALID_RATE},
        {"serial clock up to 108 MHz", Ser8b, Lvds1, 108000001, NURVO_E_INVALID_ARG, 38000000, NURVO_OK},
        {"LVTTL clock up to 27 MHz", Ser8b, LvTtl, 27000001, NURVO_E_INVALID_ARG, 27000000, NURVO_OK},
        {"LVTTL rate up to 216 Mb/s", DvbMode, LvTtl, 0, NURVO_OK, 216000001, NURVO_E_INVALID_RATE},
        {"LVDS rate up to 864 Mb/s", DvbMode, Lvds1, 0, NURVO_OK, 864000001, NURVO_E_INVALID_RATE},
        {"DVB mode: the clock follows the rate", DvbMode, Lvds1, 1000000, NURVO_E_INVALID_MODE, 38000000, NURVO_OK},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        ASSERT_EQ(NURVO_OK, m_Outp.SetIoConfig(SpiMode, c.m_Mode));
        ASSERT_EQ(NURVO_OK, m_Outp.SetIoConfig(SpiStd, c.m_Std));
        int value = -1;
        int sub = -1;
        // Reads the mode back through the device, so the channel's setting is seen to reach the
        // port.
        ASSERT_EQ(NURVO_OK, m_Device.GetIoConfig(6, SpiMode, value, sub));
        EXPECT_EQ(c.m_Mode, value);
        if (c.m_ClockHz != 0)
        {
            EXPECT_EQ(c.m_ClockResult, m_Outp.SetSpiClk(c.m_ClockHz));
        }
        // After a refused clock a permitted one is set, so the rate check does not depend on the
        // case before. DVB mode is left out because it takes no clock.
        if (c.m_ClockResult != NURVO_OK && c.m_Mode != DvbMode)
        {
            ASSERT_EQ(NURVO_OK, m_Outp.SetSpiClk(c.m_Std == LvTtl ? 27000000 : 100000000));
        }
        EXPECT_EQ(c.m_RateResult, m_Outp.SetTsRateBps(c.m_Rate));
    }
    // The input takes the modes it has too.
    ASSERT_EQ(NURVO_OK, m_Inp.AttachToPort(&m_Device, 7, true));
    EXPECT_EQ(NURVO_OK, m_Inp.SetIoConfig(SpiMode, Ser10b));
    // A group and value the SPI input does not have are refused, so the success above is not mere
    // acceptance of everything.
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, m_Inp.SetIoConfig(5, 99));
}

} // namespace
