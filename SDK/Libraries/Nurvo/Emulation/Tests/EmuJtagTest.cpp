// The emulated JTAG chain of the classic card through the PCIe card layer:
// the TAP driven cycle by cycle through the control register (kinds 2 and 4)
// and by hardware bulk shifts (kind 4), and a Jam program that erases,
// programs and verifies the configuration memory through the player.
#include "Flash/EmuJtag.h"
#include "EmulationFixture.h"
#include "FlashTestDrivers.h"
#include "JamAssembler.h"
#include "JamDesignProgram.h"
#include "Programming/JbiPlayer.h"

namespace {

constexpr uint32_t DefaultIdcode = 0x0A5C30DD;

// Drives the chain through the control register (0x08) and, for kind 4, the
// data register (0x1C).
class TapDriver
{
public:
    TapDriver(OrbHal& hal, int kind) : m_Hal(hal), m_Kind(kind) { m_Hal.RegWrite(0x08, 0x20); }

    int Cycle(int tms, int tdi)
    {
        if (m_Kind == 4)
            WaitRegister(m_Hal, 0x08, 0x40, 0, 1000);
        uint32_t control = 0;
        m_Hal.RegRead(0x08, control);
        uint32_t word = 0x20 | (tms ? 0x04u : 0) | (tdi ? 0x10u : 0);
        if (m_Kind == 4)
            m_Hal.RegWrite(0x08, word | 0x08);
        else
        {
            m_Hal.RegWrite(0x08, word);
            m_Hal.RegWrite(0x08, word | 0x08);
            m_Hal.RegWrite(0x08, word);
        }
        return (control & 0x02) ? 1 : 0;
    }
    void Moves(const char* tms)
    {
        for (; *tms != '\0'; ++tms)
            Cycle(*tms == '1', 0);
    }
    // Shifts count bits of value, TMS high with the last; returns TDO.
    uint64_t Shift(int count, uint64_t value)
    {
        uint64_t out = 0;
        for (int i = 0; i < count; ++i)
            out |= static_cast<uint64_t>(Cycle(i == count - 1, static_cast<int>((value >> i) & 1))) << i;
        return out;
    }
    // From Run-Test/Idle: an IR scan, then back to Run-Test/Idle.
    uint64_t Instruction(uint32_t code)
    {
        Moves("1100");
        uint64_t captured = Shift(EmuJtagTap::IrLength, code);
        Moves("10");
        return captured;
    }
    uint64_t Data(int count, uint64_t value)
    {
        Moves("100");
        uint64_t out = Shift(count, value);
        Moves("10");
        return out;
    }

private:
    OrbHal& m_Hal;
    int m_Kind;
};

class EmuJtagTest : public EmulationFixture, public ::testing::WithParamInterface<int>
{
};

class EmuJamTest : public EmulationFixture
{
};

INSTANTIATE_TEST_SUITE_P(Kinds, EmuJtagTest, ::testing::Values(2, 4),
                         [](const ::testing::TestParamInfo<int>& info) { return "kind" + std::to_string(info.param); });

TEST_P(EmuJtagTest, IdcodeAndBypassThroughTheControlRegister)
{
    // Kind 4 is the chain of the default card; kind 2 one of a card of its own.
    if (GetParam() == 2)
        WriteCards("[card]\nname = jtag\nfamily = orb\ntype-number = 2100\nserial = 1\n"
                   "property = DMA_READ_UP_TO_LAST_BYTE 1\n[port 1]\ncaps = ASI\n[jtag]\nkind = 2\n");
    std::unique_ptr<OrbHal> hal = OpenOrbHal(0);
    ASSERT_NE(nullptr, hal);
    TapDriver tap(*hal, GetParam());

    // Without the enable bit nothing is clocked.
    hal->RegWrite(0x08, 0);
    hal->RegWrite(0x08, 0x0C);
    hal->RegWrite(0x08, 0x00);
    hal->RegWrite(0x08, 0x20);

    tap.Moves("111110");
    // Test-Logic-Reset selected IDCODE.
    EXPECT_EQ(DefaultIdcode, tap.Data(32, 0));
    EXPECT_EQ(1u, tap.Instruction(EmuJtagTap::Bypass)) << "the instruction register captures ...0001";
    // BYPASS delays TDI by one bit, the first bit out being the captured 0.
    EXPECT_EQ(0x1B3u << 1, tap.Data(10, 0x1B3));
    tap.Instruction(EmuJtagTap::Idcode);
    EXPECT_EQ(DefaultIdcode, tap.Data(32, 0));
    // An unknown instruction selects BYPASS too.
    tap.Instruction(0x155);
    EXPECT_EQ(0x2u, tap.Data(2, 1));
}

TEST_F(EmuJamTest, BulkShiftsOfKind4)
{
    std::unique_ptr<OrbHal> hal = OpenOrbHal(0);
    ASSERT_NE(nullptr, hal);
    TapDriver tap(*hal, 4);
    tap.Moves("111110100");     // reset, Run-Test/Idle, Shift-DR
    // 32 bits with TMS high on the last: the IDCODE comes back.
    ASSERT_EQ(NURVO_OK, hal->RegWrite(0x08, 0x20 | (32u << 8) | 0x04));
    ASSERT_EQ(NURVO_OK, hal->RegWrite(0x1C, 0));
    uint32_t tdo = 0;
    ASSERT_EQ(NURVO_OK, hal->RegRead(0x1C, tdo));
    EXPECT_EQ(DefaultIdcode, tdo);
    // The TAP is in Exit1-DR now: two cycles reach Run-Test/Idle, and a scan
    // of IDCODE in two pieces (24 bits, then 8 with TMS) gives it again.
    tap.Moves("10100");
    ASSERT_EQ(NURVO_OK, hal->RegWrite(0x08, 0x20 | (24u << 8)));
    ASSERT_EQ(NURVO_OK, hal->RegWrite(0x1C, 0));
    uint32_t low = 0;
    hal->RegRead(0x1C, low);
    ASSERT_EQ(NURVO_OK, hal->RegWrite(0x08, 0x20 | (8u << 8) | 0x04));
    ASSERT_EQ(NURVO_OK, hal->RegWrite(0x1C, 0));
    uint32_t high = 0;
    hal->RegRead(0x1C, high);
    EXPECT_EQ(DefaultIdcode, low | (high << 24));
}

//-----------------------------------------------------------------------------
// A Jam program through the player, with hooks onto the registers

OrbHal* g_pJtagHal = nullptr;
bool g_ChainBusy = false;

// Waits for the busy bit; a chain that stays busy is not waited for again.
void WaitChain()
{
    if (!g_ChainBusy && WaitRegister(*g_pJtagHal, 0x08, 0x40, 0, 200) != NURVO_OK)
        g_ChainBusy = true;
}

int JtagIo(int tms, int tdi, int readTdo)
{
    WaitChain();
    uint32_t base = 0x20;
    int tdo = 0;
    if (readTdo)
    {
        g_pJtagHal->RegRead(0x08, base);
        tdo = (base & 0x02) ? 1 : 0;
    }
    g_pJtagHal->RegWrite(0x08, (base & ~0x14u) | (tms ? 0x04u : 0) | (tdi ? 0x10u : 0) | 0x08);
    return tdo;
}

void JtagIoCount(long count, const unsigned char* tdi, unsigned char* tdo)
{
    for (long done = 0; done < count; done += 32)
    {
        long bits = count - done < 32 ? count - done : 32;
        uint32_t word = 0;
        for (long i = 0; i < bits; ++i)
            word |= static_cast<uint32_t>((tdi[(done + i) / 8] >> ((done + i) % 8)) & 1) << i;
        bool last = done + bits == count;
        WaitChain();
        g_pJtagHal->RegWrite(0x08, 0x20 | (static_cast<uint32_t>(bits) << 8) | (last ? 0x04u : 0));
        g_pJtagHal->RegWrite(0x1C, word);
        if (tdo != nullptr)
        {
            uint32_t out = 0;
            g_pJtagHal->RegRead(0x1C, out);
            for (long i = 0; i < bits; ++i)
                if ((out >> i) & 1)
                    tdo[(done + i) / 8] |= static_cast<unsigned char>(1u << ((done + i) % 8));
        }
    }
}

const std::vector<uint32_t> Design = {0x1234ABCD, 0x0BADF00D, 0x55AA55AA, 0x00000001};

struct JamRun
{
    int m_Result = -1;
    int m_ExitCode = -1;
};

JamRun RunJam(OrbHal& hal, const JamImage& image, const char* action)
{
    g_pJtagHal = &hal;
    g_ChainBusy = false;
    JbiHooks hooks = {};
    hooks.jbi_jtag_io = &JtagIo;
    hooks.jbi_jtag_io_cnt = &JtagIoCount;
    jbi_set_hooks(&hooks);
    hal.RegWrite(0x08, 0x20);
    JamRun run;
    long errorAddress = 0;
    int format = 0;
    run.m_Result = jbi_execute(image.Data(), image.Size(), nullptr, 0, action, nullptr, 1, &errorAddress,
                               &run.m_ExitCode, &format);
    jbi_set_hooks(nullptr);
    hal.RegWrite(0x08, 0);
    g_pJtagHal = nullptr;
    return run;
}

TEST_F(EmuJamTest, AJamProgramErasesProgramsAndVerifiesTheDesign)
{
    JamImage image = JamAssemble(JamDesignProgram(Design));
    std::unique_ptr<OrbHal> hal = OpenOrbHal(0);
    ASSERT_NE(nullptr, hal);
    uint32_t design = 0;
    ASSERT_EQ(NURVO_OK, hal->RegRead(0xF8, design));
    EXPECT_EQ(0xFFFFFFFFu, design) << "an erased configuration memory";

    JamRun run = RunJam(*hal, image, "VERIFY");
    EXPECT_EQ(JBI_SUCCESS, run.m_Result);
    EXPECT_EQ(11, run.m_ExitCode) << "nothing programmed yet";

    run = RunJam(*hal, image, "PROGRAM");
    EXPECT_EQ(JBI_SUCCESS, run.m_Result);
    EXPECT_EQ(0, run.m_ExitCode);
    ASSERT_EQ(NURVO_OK, hal->RegRead(0xF8, design));
    EXPECT_EQ(0x1234ABCDu, design) << "the card reports the programmed design";

    // The design outlives the process.
    hal.reset();
    Reload();
    hal = OpenOrbHal(0);
    ASSERT_NE(nullptr, hal);
    ASSERT_EQ(NURVO_OK, hal->RegRead(0xF8, design));
    EXPECT_EQ(0x1234ABCDu, design);
    run = RunJam(*hal, image, "VERIFY");
    EXPECT_EQ(0, run.m_ExitCode);

    run = RunJam(*hal, image, "ERASE");
    EXPECT_EQ(0, run.m_ExitCode);
    ASSERT_EQ(NURVO_OK, hal->RegRead(0xF8, design));
    EXPECT_EQ(0xFFFFFFFFu, design);
}

TEST_F(EmuJamTest, FaultsOfTheConfigurationMemoryFailTheRun)
{
    struct Case
    {
        const char* m_Keys;
        int m_ExitCode;
    };
    const Case cases[] = {
        {"stuck = 4 0x02", 11},    // bit 1 of word 1 does not program: verify fails
        {"cut-after = 2", 11},     // the second word is cut and the chain dies
    };
    JamImage image = JamAssemble(JamDesignProgram(Design));
    for (const Case& each : cases)
    {
        SCOPED_TRACE(each.m_Keys);
        WriteCards("[card]\nname = jtag\nfamily = orb\ntype-number = 2100\nserial = 1\n"
                   "property = DMA_READ_UP_TO_LAST_BYTE 1\n[port 1]\ncaps = ASI\n[jtag]\ndesign-register = 0x40\n" +
                   std::string(each.m_Keys) + "\n");
        std::unique_ptr<OrbHal> hal = OpenOrbHal(0);
        ASSERT_NE(nullptr, hal);
        JamRun run = RunJam(*hal, image, "PROGRAM");
        EXPECT_EQ(JBI_SUCCESS, run.m_Result);
        EXPECT_EQ(each.m_ExitCode, run.m_ExitCode);
        hal.reset();
        TearDown();
        SetUp();
    }
}

} // namespace
