// The control of the USB modulator built from firmware blocks, against the
// emulated modulator (/dev/usb/Valmor/Yul1 of the default set), and its ring
// buffer on its own.
#include "EmulationFixture.h"

#include "Hal/YulHal.h"
#include "Hal/YulHeronModControl.h"
#include "PeerProgram.h"
#include "YulRequestLog.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

//-----------------------------------------------------------------------------
// The ring buffer

// A ring in plain memory; the test plays the device by moving the read offset.
struct RingFixture
{
    // The memory holds the header, the FIFO and the gap, all zero at the start. For a FIFO of 16
    // bytes the ring is 16 + 4 = 20 bytes long, and the header comes on top.
    explicit RingFixture(uint32_t fifo) : m_Memory(YulTxRing::HeaderSize + fifo + YulTxRing::Gap, 0), m_Ring(m_Memory.data(), fifo)
    {
        m_Ring.Reset(8, 0x40000);
    }
    uint32_t Word(size_t offset) const
    {
        uint32_t value = 0;
        // Copying the four bytes out avoids reading the byte buffer through a uint32_t pointer,
        // with its alignment and aliasing rules.
        std::memcpy(&value, &m_Memory[offset], 4);
        return value;
    }
    // Plays the device: moves the read offset on and wraps it at the ring size, not at the FIFO
    // size, so 16 + 8 becomes 24 % 20 = 4. Nothing checks the count against the load, so a caller
    // must not take more than the ring holds.
    void Consume(uint32_t count)
    {
        uint32_t read = (Word(0) + count) % m_Ring.RingSize();
        std::memcpy(&m_Memory[0], &read, 4);
    }
    // Must stay declared before m_Ring: members are initialised in order of declaration, and the
    // ring is built on this buffer's address.
    std::vector<uint8_t> m_Memory;
    YulTxRing m_Ring;
};

// Pins the header layout by byte offset: read offset at 0, write offset at 4, ring size at 12, and
// at 16 the first value given to Reset. The second one, the exit load, is asked of the ring object
// instead.
TEST(YulTxRing, TheHeaderDescribesTheRing)
{
    RingFixture fixture(16);
    EXPECT_EQ(0u, fixture.Word(0));
    EXPECT_EQ(0u, fixture.Word(4));
    EXPECT_EQ(24u, fixture.Word(8));
    EXPECT_EQ(20u, fixture.Word(12)) << "the FIFO size and the gap";
    EXPECT_EQ(8u, fixture.Word(16));
    EXPECT_EQ(0x40000u, fixture.m_Ring.ExitLoad());
}

// Equal offsets mean an empty ring. Without the gap, a full ring of 16 bytes would bring the write
// offset round to the read offset and look empty too; with 4 spare bytes the two stay apart.
TEST(YulTxRing, AFullRingNeverLooksEmpty)
{
    // FIFO 16 bytes, ring 20. Each step: the device takes some bytes, then the
    // host writes as much as it may.
    RingFixture fixture(16);
    YulTxRing& ring = fixture.m_Ring;
    // 31 characters and the terminating zero fill the array. The writes take at most 16 of them,
    // and what lands in the ring is not compared here, just offsets and loads.
    const char data[32] = "abcdefghijklmnopqrstuvwxyz01234";
    struct Step
    {
        uint32_t m_Consume;
        uint32_t m_Write;
        bool m_Fits;
        // Write offset and load are the values expected after both halves of the step.
        uint32_t m_WriteOffset;
        uint32_t m_Load;
    };
    // The rows build on each other, so their order matters. In the third, the read offset goes to
    // 10 and leaves 6 bytes; writing 10 more takes the write offset to 26 % 20 = 6, and the load
    // is 6 - 10 + 20 = 16.
    const Step steps[] = {
        {0, 16, true, 16, 16},      // fills the FIFO
        {0, 1, false, 16, 16},      // nothing more fits
        {10, 10, true, 6, 16},      // wraps; read 10, write 6: full, not empty
        {0, 1, false, 6, 16},
        {6, 6, true, 12, 16},       // read 16, write 12
        {8, 4, true, 16, 12},       // ends short of the ring's end
        {4, 4, true, 0, 12},        // ends exactly at the ring's end
        {12, 0, true, 0, 0},        // the device took everything
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(std::to_string(step.m_Consume) + "/" + std::to_string(step.m_Write));
        fixture.Consume(step.m_Consume);
        // A write that does not fit is refused whole: the rows with false expect the write offset
        // and the load of the row before.
        EXPECT_EQ(step.m_Fits, ring.Put(data, step.m_Write));
        EXPECT_EQ(step.m_WriteOffset, fixture.Word(4));
        EXPECT_EQ(step.m_Load, ring.Load());
        EXPECT_EQ(16 - step.m_Load, ring.FreeSpace());
        EXPECT_EQ(ring.Load() == 0, fixture.Word(0) == fixture.Word(4)) << "read = write only when empty";
    }
}

//-----------------------------------------------------------------------------
// The control against the emulated modulator

class YulHeronTest : public EmulationFixture
{
protected:
    // The modulator with the [card] and [modulator] lines given, or the
    // default one.
    void Describe(const std::string& card, const std::string& modulator)
    {
        // The card text lands in [card], ahead of the port, and the modulator text goes last, into
        // [modulator]. Call this before Open, which finds the card by m_Index.
        WriteCards("[card]\nname = heron\nfamily = yul\ntype-number = 315\nserial = 31\n"
                   "property = TEMP_SENS_COUNT 2\nproperty = TEMP_SENS_TYPE 1\n" +
                   card + "\n[port 1]\ncaps = OUTPUT MOD\ntable = MOD_LEVELS 1:10 2:20 3:30\n[modulator]\n" + modulator);
        // The description just written holds a single card, so its index is 0 and not the 1 used
        // with the default set.
        m_Index = 0;
    }
    void Open()
    {
        // The HAL comes first because the control is handed a plain pointer to it; the fixture
        // keeps ownership of both.
        m_pHal.reset(new YulHal);
        ASSERT_EQ(NURVO_OK, m_pHal->Open(m_Index, 0, false));
        m_pControl.reset(new YulHeronModControl(m_pHal.get()));
    }
    void TearDown() override
    {
        // The control goes before the HAL it points to, and both before the base class cleans up.
        // Resetting empty pointers does nothing, so this also works when Open has not run.
        m_pControl.reset();
        m_pHal.reset();
        EmulationFixture::TearDown();
    }
    uint32_t Reg(uint32_t address)
    {
        // Reads through the HAL, past the control, to see what really reached the device. The odd
        // start value keeps a failed read from passing for a register that holds 0.
        uint32_t value = 0xDEADBEEF;
        EXPECT_EQ(NURVO_OK, m_pHal->RegRead(address, value));
        return value;
    }

    int m_Index = 1;
    std::unique_ptr<YulHal> m_pHal;
    std::unique_ptr<YulHeronModControl> m_pControl;
};

// Init succeeds if the temperature error is absent or goes away, and gives NURVO_E_ATTACHED if it
// stays. In that last case the power must not have been switched on.
TEST_F(YulHeronTest, InitChecksTheTemperatureErrorAndSwitchesThePowerOn)
{
    const struct
    {
        const char* m_TempError;
        NURVO_RESULT m_Result;
    } cases[] = {{"no", NURVO_OK}, {"clears", NURVO_OK}, {"stuck", NURVO_E_ATTACHED}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_TempError);
        // The test framework has already run SetUp once, so each case first takes that down and
        // builds a fresh one. The last SetUp is matched by the framework's own TearDown.
        TearDown();
        SetUp();
        Describe(std::string("temp-error = ") + c.m_TempError, "");
        Open();
        YulRequestLog log;
        EXPECT_EQ(c.m_Result, m_pControl->Init(YulHeronModControl::PowerModeHq));
        std::vector<YulRequestLog::Entry> power = log.Of(YUL_IOCTL_POWER_CTRL);
        if (c.m_Result != NURVO_OK)
        {
            EXPECT_TRUE(power.empty());
            continue;
        }
        ASSERT_EQ(1u, power.size());
        // The first word of the request is the switch: 1 for on here, 0 when Uninit switches off.
        EXPECT_EQ(1u, YulRequestLog::Word(power[0].m_In, 0));
        int value = 0;
        EXPECT_EQ(NURVO_OK, m_pControl->GetTxControl(value));
        EXPECT_EQ(YulHeronModControl::TxIdle, value);
        EXPECT_EQ(NURVO_OK, m_pControl->GetTxFifoSize(value));
        EXPECT_EQ(0x1000000, value);
    }
}

// The choice depends on the firmware already running as well as on the rate: 46 million gives
// variant 3 on a fresh board, but keeps variant 2 if that is loaded. The steps therefore have to
// run in this order, on one open device.
TEST_F(YulHeronTest, PrepareFirmwareChoosesTheVariantBySampleRate)
{
    Open();
    const struct
    {
        int m_PowerMode;
        bool m_Ofdm;
        long long m_Rate;
        int m_Variant;
        bool m_Loads;
        uint32_t m_Synthesiser;     // in steps of 100 MHz
    } steps[] = {
        {94, false, 46000000, 3, true, 46},     // high rate: variant 3
        {94, false, 46000000, 3, false, 46},    // running already
        {94, true, 44000000, 2, true, 46},      // below 45 million: variant 2
        {94, false, 46000000, 2, false, 46},    // variant 2 keeps up to 47.92 million
        {94, false, 48000000, 3, true, 46},
        {94, false, 44000000, 2, true, 46},
        {95, true, 44000000, 1, true, 42},      // low power: OFDM 1, else 0
        {95, false, 60000000, 0, true, 42},
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(std::to_string(step.m_PowerMode) + " " + std::to_string(step.m_Rate));
        // Init is how the power mode gets in, so it runs in every step. It leaves the loaded
        // firmware alone, or the steps that expect no load would fail.
        ASSERT_EQ(NURVO_OK, m_pControl->Init(step.m_PowerMode));
        YulRequestLog log;
        ASSERT_EQ(NURVO_OK, m_pControl->PrepareFirmware(step.m_Ofdm, KyFraction(step.m_Rate)));
        int variant = -1;
        ASSERT_EQ(NURVO_OK, m_pControl->GetFwVariant(variant));
        EXPECT_EQ(step.m_Variant, variant);
        EXPECT_EQ(step.m_Loads ? 1u : 0u, log.Of(YUL_IOCTL_LOAD_FW_VARIANT).size());
        // The register counts in 100 MHz, so 46 stands for 4.6 GHz and 42 for 4.2 GHz.
        EXPECT_EQ(step.m_Synthesiser, Reg(0x414));
        // Bits 8 to 15 of this register carry the variant, so the board itself confirms what the
        // control reports.
        EXPECT_EQ(static_cast<uint32_t>(variant), (Reg(0x008) >> 8) & 0xFF) << "the board runs it";
    }
    // Init accepts an unknown power mode; it is PrepareFirmware, having to choose a variant for
    // it, that turns it down.
    ASSERT_EQ(NURVO_OK, m_pControl->Init(7));
    EXPECT_EQ(NURVO_E_INVALID_MODE, m_pControl->PrepareFirmware(false, KyFraction(10000000)));
}

// With -1 polls the emulated synthesiser stays unlocked. Init does not depend on the lock and
// succeeds; InitChannel reads the lock register ten times, then gives up, and PrepareFirmware
// fails with the same error.
TEST_F(YulHeronTest, ASynthesiserThatNeverLocksFailsTheSetUp)
{
    Describe("", "pll-lock-polls = -1\n");
    Open();
    ASSERT_EQ(NURVO_OK, m_pControl->Init(YulHeronModControl::PowerModeHq));
    YulRequestLog log;
    EXPECT_EQ(NURVO_E_INIT_ERROR, m_pControl->InitChannel(YulHeronModControl::PowerModeHq));
    size_t lockReads = 0;
    for (const YulRequestLog::Entry& entry : log.Of(YUL_IOCTL_REG_READ))
        lockReads += YulRequestLog::Word(entry.m_In, 0) == 0x418 ? 1 : 0;
    EXPECT_EQ(10u, lockReads);
    // The reset is released only after a lock, so a failed set-up must leave this register at 1.
    EXPECT_EQ(1u, Reg(0x424)) << "the DAC stays in reset";
    EXPECT_EQ(NURVO_E_INIT_ERROR, m_pControl->PrepareFirmware(false, KyFraction(10000000)));
}

// The control compares a table with the one it wrote last and skips the transfer if count and
// values agree. Loading other firmware makes that memory void, because the tables must then reach
// the device again.
TEST_F(YulHeronTest, TablesAreWrittenOnlyWhenTheyChange)
{
    Open();
    ASSERT_EQ(NURVO_OK, m_pControl->Init(YulHeronModControl::PowerModeHq));
    ASSERT_EQ(NURVO_OK, m_pControl->PrepareFirmware(false, KyFraction(10000000)));
    FiltCoeff taps[3] = {{0, 100}, {1, -200}, {2, 300}};
    KyIqData points[2] = {{100, -100}, {-32768, 32767}};
    YulRequestLog log;
    ASSERT_EQ(NURVO_OK, m_pControl->SetFilterCoeffs(taps, 3));
    ASSERT_EQ(NURVO_OK, m_pControl->SetFilterCoeffs(taps, 3));
    ASSERT_EQ(NURVO_OK, m_pControl->SetIqMap(points, 2));
    ASSERT_EQ(NURVO_OK, m_pControl->SetIqMap(points, 2));
    EXPECT_EQ(2u, log.Of(YUL_IOCTL_REG_BULK_WRITE).size()) << "each table once";
    // One changed value out of three is enough for a new write of the table.
    taps[1].m_Value = -201;
    ASSERT_EQ(NURVO_OK, m_pControl->SetFilterCoeffs(taps, 3));
    EXPECT_EQ(3u, log.Of(YUL_IOCTL_REG_BULK_WRITE).size());
    // The two remaining taps are unchanged, so it is the count alone that forces this write.
    ASSERT_EQ(NURVO_OK, m_pControl->SetFilterCoeffs(taps, 2));
    EXPECT_EQ(4u, log.Of(YUL_IOCTL_REG_BULK_WRITE).size()) << "another count";

    FiltCoeff read[2] = {};
    ASSERT_EQ(NURVO_OK, m_pControl->GetFilterCoeffs(read, 2));
    EXPECT_EQ(100, read[0].m_Value);
    EXPECT_EQ(-201, read[1].m_Value);
    // The second point holds both ends of the signed 16-bit range, which would show a lost sign or
    // swapped halves on the way back.
    KyIqData map[2] = {};
    ASSERT_EQ(NURVO_OK, m_pControl->GetIqMap(map, 2));
    EXPECT_EQ(-32768, map[1].m_I);
    EXPECT_EQ(32767, map[1].m_Q);

    // New firmware: the tables are written again.
    ASSERT_EQ(NURVO_OK, m_pControl->PrepareFirmware(false, KyFraction(48000000)));
    log.Clear();
    ASSERT_EQ(NURVO_OK, m_pControl->SetFilterCoeffs(taps, 2));
    ASSERT_EQ(NURVO_OK, m_pControl->SetIqMap(points, 2));
    EXPECT_EQ(2u, log.Of(YUL_IOCTL_REG_BULK_WRITE).size());
    EXPECT_EQ(NURVO_E_INVALID_ARG, m_pControl->SetFilterCoeffs(nullptr, 2));
}

// The first part checks the accepted sizes, the second the life of the ring between leaving idle
// and returning to it, the third a ring that fills up while the device holds.
TEST_F(YulHeronTest, FifoSizeAndTheTransmitStates)
{
    Open();
    ASSERT_EQ(NURVO_OK, m_pControl->Init(YulHeronModControl::PowerModeHq));
    const struct
    {
        int m_Size;
        NURVO_RESULT m_Result;
        // The size in force afterwards. A refused size changes nothing; -1 selects the largest.
        // The limits 0x200000 and 0x1000000 are themselves allowed, and one byte beyond either is
        // refused. The last accepted size, 0x200000, is what the rest of the test relies on.
        int m_Kept;
    } sizes[] = {{-1, NURVO_OK, 0x1000000}, {0x1FFFFF, NURVO_E_INVALID_SIZE, 0x1000000},
                 {0x200000, NURVO_OK, 0x200000}, {0x1000001, NURVO_E_INVALID_SIZE, 0x200000}};
    for (const auto& c : sizes)
    {
        EXPECT_EQ(c.m_Result, m_pControl->SetTxFifoSize(c.m_Size)) << c.m_Size;
        int size = 0;
        m_pControl->GetTxFifoSize(size);
        EXPECT_EQ(c.m_Kept, size);
    }
    int max = 0;
    EXPECT_EQ(NURVO_OK, m_pControl->GetTxFifoSizeMax(max));
    EXPECT_EQ(0x1000000, max);
    char data[16] = {};
    int written = -1;
    EXPECT_EQ(NURVO_E_INTERNAL, m_pControl->Write(data, 16, &written)) << "idle";
    // The count started at -1, so the 0 shows that Write sets it even when it fails.
    EXPECT_EQ(0, written);

    // Leaving idle sets the ring up with the transfer parameters of the rate.
    const struct
    {
        int m_Rate;
        uint32_t m_Transfer;
        uint32_t m_ExitLoad;
    } rates[] = {{-1, 8, 0x40000}, {0, 8, 0x40000}, {20000000, 8, 0x40000}, {5242880, 4, 0x40000}, {1000000, 1, 196 * 1024}};
    for (const auto& c : rates)
    {
        SCOPED_TRACE(c.m_Rate);
        YulRequestLog log;
        ASSERT_EQ(NURVO_OK, m_pControl->SetTxControl(YulHeronModControl::TxHold, c.m_Rate));
        std::vector<YulRequestLog::Entry> shared = log.Of(YUL_IOCTL_SHARED_BUF_CMD);
        ASSERT_EQ(1u, shared.size());
        EXPECT_EQ(YUL_SHBUF_CMD_ALLOC, YulRequestLog::Word(shared[0].m_In, 0));
        // The 28 bytes on top of the FIFO are the 24 of the header and the 4 of the gap.
        EXPECT_EQ(0x200000u + 28, YulRequestLog::Word(shared[0].m_In, offsetof(_YulIoctlSharedBufInput, m_Size)));
        uint64_t address = 0;
        std::memcpy(&address, &shared[0].m_In[offsetof(_YulIoctlSharedBufInput, m_BufferAddress)], 8);
        ASSERT_NE(0u, address);
        EXPECT_EQ(0u, address % 4096) << "page-aligned";
        // The request carries an address in this process, so the test can read the ring's header
        // straight from the memory the control allocated.
        const uint8_t* header = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address));
        uint32_t transfer = 0;
        std::memcpy(&transfer, header + 16, 4);
        EXPECT_EQ(c.m_Transfer, transfer);
        int exitLoad = 0;
        ASSERT_EQ(NURVO_OK, m_pControl->GetExitLoad(exitLoad));
        EXPECT_EQ(static_cast<int>(c.m_ExitLoad), exitLoad);
        EXPECT_EQ(0x200000u + 4, Reg(0x20C)) << "the device sees the ring";
        // The ring was allocated for the present size, so the size is locked until the control is
        // idle again.
        EXPECT_EQ(NURVO_E_NOT_IDLE, m_pControl->SetTxFifoSize(0x400000));
        // Each round must end in idle: the next one expects a new allocation with its own
        // parameters.
        ASSERT_EQ(NURVO_OK, m_pControl->SetTxControl(YulHeronModControl::TxIdle, -1));
        EXPECT_EQ(2u, log.Of(YUL_IOCTL_SHARED_BUF_CMD).size()) << "freed again";
        EXPECT_EQ(0u, Reg(0x20C));
    }

    // Holding: the device takes nothing; the ring fills to the FIFO size.
    ASSERT_EQ(NURVO_OK, m_pControl->SetTxControl(YulHeronModControl::TxHold, -1));
    // Exactly the FIFO size. It fits whole because the ring is 4 bytes longer, and the single byte
    // tried afterwards is refused with nothing written.
    std::vector<char> block(0x200000, 'x');
    ASSERT_EQ(NURVO_OK, m_pControl->Write(block.data(), static_cast<int>(block.size()), &written));
    EXPECT_EQ(0x200000, written);
    int load = 0;
    ASSERT_EQ(NURVO_OK, m_pControl->GetTxFifoLoad(load));
    EXPECT_EQ(0x200000, load);
    EXPECT_EQ(NURVO_E_BUF_TOO_LARGE, m_pControl->Write(data, 1, &written));
    EXPECT_EQ(0, written);
    EXPECT_EQ(NURVO_E_INVALID_ARG, m_pControl->SetTxControl(7, -1));
}

// The stream is nearly five times as long as the ring of 0x200000 + 4 bytes, so the offsets wrap
// four times while both sides are at work.
TEST_F(YulHeronTest, TenMegabytesArriveInOrderWhileTheDeviceTakesThem)
{
    Describe("", "stream-rate = 50000000\ncapture = samples.bin\n");
    Open();
    ASSERT_EQ(NURVO_OK, m_pControl->Init(YulHeronModControl::PowerModeHq));
    ASSERT_EQ(NURVO_OK, m_pControl->SetTxFifoSize(0x200000));
    ASSERT_EQ(NURVO_OK, m_pControl->SetTxControl(YulHeronModControl::TxSend, -1));

    // A pattern that does not repeat with the ring's size.
    const size_t total = 10 * 1000 * 1000;
    std::vector<char> stream(total);
    uint32_t state = 12345;
    for (size_t i = 0; i < total; ++i)
    {
        // The unsigned product wraps at 32 bits by definition. The top byte is used because the
        // low bits of such a generator repeat after short periods.
        state = state * 1103515245u + 12345u;
        stream[i] = static_cast<char>(state >> 24);
    }
    // One deadline covers sending and draining, so a device that stops taking data ends in a
    // failed assertion and not in an endless loop.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    size_t sent = 0;
    while (sent < total && std::chrono::steady_clock::now() < deadline)
    {
        int load = 0;
        ASSERT_EQ(NURVO_OK, m_pControl->GetTxFifoLoad(load));
        // The device can only lower the load between this reading and the write, so the room found
        // here is a lower bound and the whole chunk must be accepted.
        const size_t room = 0x200000 - static_cast<size_t>(load);
        // 300007 does not divide the ring's length, so chunks run across its end and have to be
        // split there.
        const size_t chunk = std::min<size_t>({total - sent, room, 300007});
        if (chunk == 0)
        {
            ::usleep(500);      // the device empties the ring at its own pace
            continue;
        }
        int written = 0;
        ASSERT_EQ(NURVO_OK, m_pControl->Write(&stream[sent], static_cast<int>(chunk), &written));
        ASSERT_EQ(static_cast<int>(chunk), written);
        sent += chunk;
    }
    ASSERT_EQ(total, sent);
    // Starts at 1 to enter the loop. The ring has to drain before the switch to idle, which frees
    // it along with whatever it still holds.
    int load = 1;
    while (load != 0 && std::chrono::steady_clock::now() < deadline)
    {
        ASSERT_EQ(NURVO_OK, m_pControl->GetTxFifoLoad(load));
        if (load != 0)
            ::usleep(500);
    }
    ASSERT_EQ(0, load);
    ASSERT_EQ(NURVO_OK, m_pControl->SetTxControl(YulHeronModControl::TxIdle, -1));

    std::vector<char> arrived = ReadFile(PathOf("samples.bin"));
    ASSERT_EQ(total, arrived.size()) << "nothing lost";
    EXPECT_TRUE(arrived == stream) << "every byte in order";
}

TEST_F(YulHeronTest, FrequencySampleRateAndTheVariantWhileSending)
{
    Open();
    ASSERT_EQ(NURVO_OK, m_pControl->Init(YulHeronModControl::PowerModeHq));
    ASSERT_EQ(NURVO_OK, m_pControl->PrepareFirmware(false, KyFraction(20000000)));
    ASSERT_EQ(NURVO_OK, m_pControl->SetRfFrequency(474e6));
    double hz = 0;
    ASSERT_EQ(NURVO_OK, m_pControl->GetRfFrequency(hz));
    EXPECT_NEAR(474e6, hz, 1.0);

    ASSERT_EQ(NURVO_OK, m_pControl->SetSampleRate(KyFraction(20000000)));
    KyFraction rate;
    ASSERT_EQ(NURVO_OK, m_pControl->GetSampleRate(rate));
    EXPECT_NEAR(20e6, static_cast<double>(rate), 1.0);
    // Variant 2 divides the converter's clock by 4: 4.6 GHz / 24 / 4 / 20 MHz = 115 / 48.
    EXPECT_NEAR(4294967296.0 * 48 / 115, static_cast<double>(Reg(0x354)), 1.0);
    EXPECT_EQ(NURVO_E_INVALID_RATE, m_pControl->SetSampleRate(KyFraction(0)));

    // Outside idle a new rate is accepted only if the loaded firmware can deliver it: 50 million
    // would need a reload and is refused, 46 million stays below the limit of variant 2.
    ASSERT_EQ(NURVO_OK, m_pControl->SetTxControl(YulHeronModControl::TxHold, -1));
    EXPECT_EQ(NURVO_E_NOT_IDLE, m_pControl->SetSampleRate(KyFraction(50000000))) << "needs variant 3";
    EXPECT_EQ(NURVO_OK, m_pControl->SetSampleRate(KyFraction(46000000))) << "variant 2 still serves";
}

TEST_F(YulHeronTest, RfModesLevelsAndTheBlocksBehind)
{
    Open();
    ASSERT_EQ(NURVO_OK, m_pControl->Init(YulHeronModControl::PowerModeHq));
    const struct
    {
        int m_Selector;
        int m_Mode;
        NURVO_RESULT m_Result;
        // Both registers keep their values from row to row. Selector 256 changes the scaler and
        // leaves pattern 5 in place, and the two refused rows leave both as they were.
        uint32_t m_Pattern;
        uint32_t m_Scaler;      // register 4 of the I/Q scaler
    } modes[] = {
        {0, 1, NURVO_OK, 0, 0x6},     {0, 0, NURVO_OK, 0, 0x0},     {0, 2, NURVO_OK, 3, 0x0},
        {0, 3, NURVO_OK, 4, 0x0},     {0, 4, NURVO_OK, 5, 0x0},     {256, 1, NURVO_OK, 5, 0x1},
        {0, 5, NURVO_E_NOT_SUPPORTED, 5, 0x1}, {1, 0, NURVO_E_NOT_SUPPORTED, 5, 0x1},
    };
    for (const auto& c : modes)
    {
        SCOPED_TRACE(std::to_string(c.m_Selector) + " " + std::to_string(c.m_Mode));
        EXPECT_EQ(c.m_Result, m_pControl->SetRfMode(c.m_Selector, c.m_Mode));
        EXPECT_EQ(c.m_Pattern, Reg(0x324));
        EXPECT_EQ(c.m_Scaler, Reg(0x364));
    }

    // The attenuator takes maximum minus wanted level, and never wraps.
    const struct
    {
        double m_Max;
        double m_Level;
        // Steps of half a dB, rounded and capped at 63: 10.25 dB gives 20.5, so 21. 40 dB would be
        // 80 steps; cut to six bits that would be 16, far too loud, hence the cap.
        uint32_t m_Steps;
    } levels[] = {{0.0, -10.25, 21}, {0.0, 0.0, 0}, {0.0, -31.5, 63}, {0.0, -40.0, 63}, {-3.0, -60.0, 63}};
    for (const auto& c : levels)
    {
        ASSERT_EQ(NURVO_OK, m_pControl->SetOutputLevel(c.m_Max, c.m_Level, 474.0)) << c.m_Level;
        EXPECT_EQ(c.m_Steps, Reg(0x404)) << c.m_Level;
    }

    // The noise reference is the modulation's level offset plus 6 dB.
    ASSERT_EQ(NURVO_OK, m_pControl->SetSnr(1, 30.0, -6.0));
    // The mode sits above the low byte, the noise setting in it.
    EXPECT_EQ((1u << 8) | 45u, Reg(0x344));
    int mode = 0;
    double snr = 0;
    ASSERT_EQ(NURVO_OK, m_pControl->GetSnr(mode, snr));
    EXPECT_EQ(1, mode);

    ASSERT_EQ(NURVO_OK, m_pControl->SetHwModType(12));
    int type = 0;
    ASSERT_EQ(NURVO_OK, m_pControl->GetHwModType(type));
    EXPECT_EQ(12, type);
    // The variables start at the opposite of at least one expected answer, so a getter that writes
    // nothing is noticed.
    bool muteI = true;
    bool muteQ = true;
    ASSERT_EQ(NURVO_OK, m_pControl->SetMute(true, false));
    ASSERT_EQ(NURVO_OK, m_pControl->GetMute(muteI, muteQ));
    EXPECT_TRUE(muteI);
    EXPECT_FALSE(muteQ);
    bool inverted = false;
    ASSERT_EQ(NURVO_OK, m_pControl->GetSpectrumInv(inverted));
    EXPECT_TRUE(inverted);
    EXPECT_EQ(NURVO_OK, m_pControl->SetTestPattern(2));
    // The same register the RF modes use for their patterns: the 2 replaces the 5 left by the mode
    // table.
    EXPECT_EQ(2u, Reg(0x324));
    EXPECT_EQ(NURVO_E_NOT_IMPLEMENTED, m_pControl->TxLedControl(1));
    int txMode = 0;
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, m_pControl->GetTxMode(txMode, txMode));
    EXPECT_TRUE(m_pControl->RestoreOutpLvlRequired());
}

// First lets an underflow happen, then checks that a reset brings everything back: state idle,
// device stopped, ring freed, and both the current and the latched flags cleared.
TEST_F(YulHeronTest, TransmitFlagsAndTheReset)
{
    Describe("", "stream-rate = 0\n");
    Open();
    ASSERT_EQ(NURVO_OK, m_pControl->Init(YulHeronModControl::PowerModeHq));
    ASSERT_EQ(NURVO_OK, m_pControl->SetTxFifoSize(0x200000));
    ASSERT_EQ(NURVO_OK, m_pControl->SetTxControl(YulHeronModControl::TxSend, -1));
    // Sending from an empty ring: the FIFO reports an underflow.
    int flags = 0;
    int latched = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The flag appears some time after sending starts, so the test polls for it, for 30 seconds at
    // most.
    while (flags == 0 && std::chrono::steady_clock::now() < deadline)
    {
        ASSERT_EQ(NURVO_OK, m_pControl->GetTxFlags(flags, latched));
        if (flags == 0)
            ::usleep(500);
    }
    EXPECT_EQ(2, flags);
    EXPECT_EQ(2, latched);

    YulRequestLog log;
    ASSERT_EQ(NURVO_OK, m_pControl->TxReset(0));
    int state = 0;
    ASSERT_EQ(NURVO_OK, m_pControl->GetTxControl(state));
    EXPECT_EQ(YulHeronModControl::TxIdle, state);
    EXPECT_EQ(1u, log.Of(YUL_IOCTL_TX_RESET).size());
    std::vector<YulRequestLog::Entry> control = log.Of(YUL_IOCTL_MOD_TX_CONTROL);
    ASSERT_EQ(1u, control.size());
    EXPECT_EQ(0u, YulRequestLog::Word(control[0].m_In, 4)) << "the device stops";
    EXPECT_EQ(1u, log.Of(YUL_IOCTL_SHARED_BUF_CMD).size()) << "the ring is freed";
    ASSERT_EQ(NURVO_OK, m_pControl->GetTxFlags(flags, latched));
    EXPECT_EQ(0, latched);
    EXPECT_EQ(0, flags);
    int load = -1;
    // With the ring gone, load and exit load are still answered, as 0 and without an error.
    ASSERT_EQ(NURVO_OK, m_pControl->GetTxFifoLoad(load));
    EXPECT_EQ(0, load);
    ASSERT_EQ(NURVO_OK, m_pControl->GetExitLoad(load));
    EXPECT_EQ(0, load);
}

TEST_F(YulHeronTest, TablesOfThePortGrowToTheirSize)
{
    Describe("", "");
    Open();
    YulRequestLog log;
    // Starting from no array and capacity 0 makes the control allocate. The first request learns
    // that there are three entries, the second fetches them into an array of that size.
    _KyTableEntry* entries = nullptr;
    int capacity = 0;
    int count = 0;
    ASSERT_EQ(NURVO_OK, m_pControl->GetTable(0, 2, "MOD_LEVELS", entries, capacity, count));
    ASSERT_NE(nullptr, entries);
    EXPECT_EQ(3, capacity);
    EXPECT_EQ(3, count);
    EXPECT_EQ(30, entries[2].m_Value);
    std::vector<YulRequestLog::Entry> sent = log.Of(YUL_IOCTL_GET_TABLE);
    ASSERT_EQ(2u, sent.size()) << "once to learn the size, once to read";
    EXPECT_EQ(2u, YulRequestLog::Word(sent[0].m_In, offsetof(_YulIoctlGetTableInput, m_Filter))) << "the firmware variant";
    EXPECT_EQ(NURVO_E_NOT_FOUND, m_pControl->GetTable(0, 2, "NONE", entries, capacity, count));
    // The array belongs to the caller, who releases it with delete[], also after the later lookup
    // that failed.
    delete[] entries;
}

TEST_F(YulHeronTest, PropertiesOfTheLoadedFirmware)
{
    Open();
    const struct
    {
        int m_Variant;
        int m_Packing;
        bool m_RollOff;
        bool m_LpFilter;
    } variants[] = {{0, 8, true, false}, {1, 8, false, false}, {2, 56, true, true}, {3, 8, true, true}};
    for (const auto& c : variants)
    {
        ASSERT_EQ(NURVO_OK, m_pControl->SetFwVariant(c.m_Variant));
        EXPECT_EQ(c.m_Packing, m_pControl->GetPropSuppIqPacking()) << c.m_Variant;
        EXPECT_EQ(c.m_RollOff, m_pControl->GetPropHasProgRollOff()) << c.m_Variant;
        EXPECT_EQ(c.m_LpFilter, m_pControl->GetPropHasProgLpFilter()) << c.m_Variant;
    }
    ASSERT_EQ(NURVO_OK, m_pControl->Init(YulHeronModControl::PowerModeLow));
    // Predicts from the power mode and the OFDM flag, not from what is loaded. Variant 3, left by
    // the loop, has the roll-off, yet the answer is false because low power with OFDM would choose
    // variant 1. At high quality both candidates, 2 and 3, have it.
    EXPECT_FALSE(m_pControl->GetPropWillHaveProgRollOff(true));
    EXPECT_TRUE(m_pControl->GetPropWillHaveProgRollOff(false));
    ASSERT_EQ(NURVO_OK, m_pControl->Init(YulHeronModControl::PowerModeHq));
    EXPECT_TRUE(m_pControl->GetPropWillHaveProgRollOff(true));

    YulRequestLog log;
    ASSERT_EQ(NURVO_OK, m_pControl->Uninit());
    std::vector<YulRequestLog::Entry> power = log.Of(YUL_IOCTL_POWER_CTRL);
    ASSERT_EQ(1u, power.size());
    EXPECT_EQ(0u, YulRequestLog::Word(power[0].m_In, 0)) << "switched off";
}

} // namespace
