// JTAG programming runs on the emulated card's JTAG chain: every JTAG kind,
// network-attached devices through register command lists, the interface
// choice, start-up failures, the player's outcomes and the progress phases.
#include "Device/IDevice.h"
#include "EmulationFixture.h"
#include "Hal/OrbHal.h"
#include "JamAssembler.h"
#include "JamDesignProgram.h"
#include "JtagTestDevice.h"
#include "Programming/JtagProgramming.h"

#include <cstdio>
#include <memory>

namespace {

// Drives EepromExecuteJtag from end to end: Jam programs written as text are assembled, played
// into an emulated card and judged by what they leave behind. A test first writes its own card
// description if it needs one, then opens the card and then runs actions on it. The callbacks fill
// a Report that starts empty for each run, while JtagTestDevice sits between the code under test
// and the HAL to count accesses, inject failures and record LED phases and command lists.
// Registers and the memory file are read past that device, so checks do not disturb its counts.
constexpr uint32_t DesignRegister = 0xF8;
// Four distinct words; tests read the first back through DesignRegister as proof that the card
// holds the design.
const std::vector<uint32_t> Design = {0x1234ABCD, 0x0BADF00D, 0x55AA55AA, 0x00000001};

// What a run sent to the callbacks.
struct Report
{
    std::vector<std::wstring> m_Messages;
    std::vector<int> m_Progress;

    // Static, because the callback is a plain function pointer; the Report travels as the context
    // argument.
    static void OnMessage(void* context, const wchar_t* text)
    {
        static_cast<Report*>(context)->m_Messages.push_back(text);
    }
    static void OnProgress(void* context, int percentage)
    {
        static_cast<Report*>(context)->m_Progress.push_back(percentage);
    }
    std::wstring Last() const { return m_Messages.empty() ? L"" : m_Messages.back(); }
};

// The jtagKeys go last and so fall into the [jtag] section; each must bring its own line end.
std::string OrbCard(int typeNumber, int kind, uint32_t controlRegister, const std::string& jtagKeys = "")
{
    char text[512];
    std::snprintf(text, sizeof(text),
                  "[card]\nname = jtag\nfamily = orb\ntype-number = %d\nserial = 1\n"
                  "property = DMA_READ_UP_TO_LAST_BYTE 1\n[port 1]\ncaps = ASI\n"
                  "[jtag]\nkind = %d\ncontrol-register = 0x%X\ndesign-register = 0x%X\n",
                  typeNumber, kind, controlRegister, DesignRegister);
    return text + jtagKeys;
}

class JtagProgrammingTest : public EmulationFixture
{
protected:
    // Opens the first card (the default card set unless cards were written).
    void Open(int category, int typeNumber, int primary, int secondary = 0)
    {
        m_pHal.reset(new OrbHal);
        ASSERT_EQ(NURVO_OK, m_pHal->Open(0, -1, false));
        m_pDevice.reset(new JtagTestDevice(*m_pHal, category, typeNumber, primary, secondary));
    }
    NURVO_RESULT Run(const JamImage& image, const char* action, bool verify = true, bool bypass = false)
    {
        // A fresh report, so a test sees the messages and progress of its last run only.
        m_Report = Report();
        NURVO_RESULT result = EepromExecuteJtag(m_pDevice.get(), image.Data(), static_cast<uint32_t>(image.Size()),
                                                action, &m_Report, &Report::OnMessage, &Report::OnProgress, verify,
                                                bypass);
        // An EXPECT, as ASSERT cannot be used in a function that returns a value.
        EXPECT_EQ("", m_pDevice->m_ListErrors);
        return result;
    }
    // Reads through the HAL and not through m_pDevice, so failures injected there do not reach it
    // and m_Accesses does not count it.
    uint32_t Register(uint32_t offset)
    {
        uint32_t value = 0;
        EXPECT_EQ(NURVO_OK, m_pHal->RegRead(offset, value));
        return value;
    }
    // A word of the configuration memory, from the card's image file.
    uint32_t MemoryWord(uint32_t address) const
    {
        std::FILE* file = std::fopen(PathOf("jtag.jtag").c_str(), "rb");
        uint8_t bytes[4] = {};
        EXPECT_NE(nullptr, file);
        if (file != nullptr)
        {
            // Addresses count words of four bytes: word 3 starts at byte 12.
            std::fseek(file, static_cast<long>(address * 4), SEEK_SET);
            EXPECT_EQ(4u, std::fread(bytes, 1, 4, file));
            std::fclose(file);
        }
        return uint32_t(bytes[0]) | (uint32_t(bytes[1]) << 8) | (uint32_t(bytes[2]) << 16) |
               (uint32_t(bytes[3]) << 24);
    }

    // Declared before the device that is built on it, so it is destroyed after the device.
    std::unique_ptr<OrbHal> m_pHal;
    std::unique_ptr<JtagTestDevice> m_pDevice;
    Report m_Report;
};

//-----------------------------------------------------------------------------
// A design through every way to the chain

struct Way
{
    const char* m_Name;
    const char* m_Cards; // null: the default card set (kind 4)
    int m_Category;
    int m_TypeNumber;
    int m_Primary;
    int m_Secondary;
    bool m_Led;
};

class JtagWayTest : public JtagProgrammingTest, public ::testing::WithParamInterface<Way>
{
};

// These strings live at namespace scope because Ways keeps their c_str pointers; they must stand
// above it, as initialisation follows the order of definition.
const std::string Legacy28 = OrbCard(JtagLegacyModels[0].m_TypeNumber, 1, JtagLegacyModels[0].m_ControlRegister);
const std::string Legacy60 = OrbCard(JtagLegacyModels[1].m_TypeNumber, 1, JtagLegacyModels[1].m_ControlRegister);
const std::string Kind2 = OrbCard(2100, 2, 8);
const std::string Kind4 = OrbCard(2100, 4, 8);

const Way Ways[] = {
    {"Legacy28", Legacy28.c_str(), KY_CATEGORY_PCIE, JtagLegacyModels[0].m_TypeNumber, 1, 0, true},
    {"Legacy60WithoutLed", Legacy60.c_str(), KY_CATEGORY_PCIE, JtagLegacyModels[1].m_TypeNumber, 1, 0, false},
    {"Kind2AsSecondary", Kind2.c_str(), KY_CATEGORY_PCIE, 2100, 256, 2, true},
    {"Kind4", Kind4.c_str(), KY_CATEGORY_PCIE, 2100, 4, 0, true},
    {"Kind4OfTheDefaultCard", nullptr, KY_CATEGORY_PCIE, 2144, 4096, 4, true},
    {"NetworkCommandLists", nullptr, KY_CATEGORY_NETWORK, 3150, 4, 0, true},
};

// The names become part of the test names, so each must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Ways, JtagWayTest, ::testing::ValuesIn(Ways),
                         [](const ::testing::TestParamInfo<Way>& info) { return info.param.m_Name; });

TEST_P(JtagWayTest, ProgramsVerifiesAndErasesTheDesign)
{
    const Way& way = GetParam();
    if (way.m_Cards != nullptr)
        WriteCards(way.m_Cards);
    Open(way.m_Category, way.m_TypeNumber, way.m_Primary, way.m_Secondary);
    JamImage image = JamAssemble(JamDesignProgram(Design));
    // Fixes the starting state: a design already in the memory would otherwise look like a
    // successful run.
    ASSERT_EQ(0xFFFFFFFFu, Register(DesignRegister)) << "an erased configuration memory";

    ASSERT_EQ(NURVO_OK, Run(image, "PROGRAM"));
    EXPECT_EQ(Design[0], Register(DesignRegister)) << "the card reports the programmed design";
    const std::vector<std::wstring> messages = {
        L"Prepare upgrading...",        L"Erasing previous firmware...",
        L"Programming new firmware...", L"Verifying new firmware...",
        L"Firmware has been updated successfully",
    };
    EXPECT_EQ(messages, m_Report.m_Messages);
    ASSERT_GE(m_Report.m_Progress.size(), 6u);
    EXPECT_EQ((std::vector<int>{0, 3, 4, 4}), std::vector<int>(m_Report.m_Progress.begin(), m_Report.m_Progress.begin() + 4));
    EXPECT_EQ(100, m_Report.m_Progress.back());
    EXPECT_EQ(0u, Register(8) & 0x20) << "the chain is released";
    if (way.m_Led)
    {
        ASSERT_FALSE(m_pDevice->m_Leds.empty());
        EXPECT_EQ(3, m_pDevice->m_Leds.front());
        EXPECT_EQ(5, m_pDevice->m_Leds.back());
    }
    else
        EXPECT_TRUE(m_pDevice->m_Leds.empty());
    // Command lists must appear for the network category and must not for PCIe.
    EXPECT_EQ(way.m_Category == KY_CATEGORY_NETWORK, !m_pDevice->m_Lists.empty());

    // Verify passes on the programmed memory and must fail once it is erased, which shows that the
    // action really compares.
    ASSERT_EQ(NURVO_OK, Run(image, "VERIFY"));
    ASSERT_EQ(NURVO_OK, Run(image, "ERASE"));
    EXPECT_EQ(0xFFFFFFFFu, Register(DesignRegister));
    EXPECT_EQ(NURVO_E_INTERNAL, Run(image, "VERIFY"));
    EXPECT_EQ(L"ERROR Exit code = 11... Device verify failure", m_Report.Last());
}

//-----------------------------------------------------------------------------
// Failures of the chain and of the image: never a success

TEST_F(JtagProgrammingTest, FaultsOfTheChainFailTheRun)
{
    struct Case
    {
        const char* m_Name;
        const char* m_JtagKeys;
        uint32_t m_Idcode;
        NURVO_RESULT m_Result;
        const wchar_t* m_Message;
    };
    // The first program is built for an identity the card does not answer with, so it ends with
    // exit code 6. The three memory faults keep the right identity and surface at the verify step
    // as exit code 11, the hanging memory included.
    const Case cases[] = {
        {"another device on the chain", "", 0x01234567, NURVO_E_INTERNAL,
         L"ERROR Exit code = 6... Unrecognized device"},
        {"a cell that does not program", "stuck = 4 0x02\n", JamDesignDefaultIdcode, NURVO_E_INTERNAL,
         L"ERROR Exit code = 11... Device verify failure"},
        {"a memory cut while programming", "cut-after = 2\n", JamDesignDefaultIdcode, NURVO_E_INTERNAL,
         L"ERROR Exit code = 11... Device verify failure"},
        {"a memory that stays busy", "hang-after = 1\n", JamDesignDefaultIdcode, NURVO_E_INTERNAL,
         L"ERROR Exit code = 11... Device verify failure"},
    };
    for (const Case& each : cases)
    {
        SCOPED_TRACE(each.m_Name);
        WriteCards(OrbCard(2100, 4, 8, each.m_JtagKeys));
        Open(KY_CATEGORY_PCIE, 2100, 4);
        EXPECT_EQ(each.m_Result, Run(JamAssemble(JamDesignProgram(Design, each.m_Idcode)), "PROGRAM"));
        EXPECT_EQ(each.m_Message, m_Report.Last());
        // The device goes before the HAL it is built on, and both before the fixture is torn down.
        // SetUp then gives the next case a fresh emulation and pairs with the TearDown that the
        // framework calls at the end.
        m_pDevice.reset();
        m_pHal.reset();
        TearDown();
        SetUp();
    }
}

TEST_F(JtagProgrammingTest, NoFailingRegisterAccessPassesForSuccess)
{
    WriteCards(OrbCard(2100, 4, 8));
    Open(KY_CATEGORY_PCIE, 2100, 4);
    // One word keeps the access count low; the loop below replays the whole program once per
    // access, so the work grows with its square.
    const JamImage image = JamAssemble(JamDesignProgram({0x12345678}));
    ASSERT_EQ(NURVO_OK, Run(image, "PROGRAM"));
    // The device is new and has done a single run, so this is the count of one full successful run
    // and with it the range of accesses that can be made to fail.
    const int accesses = m_pDevice->m_Accesses;
    ASSERT_GT(accesses, 0);
    // Every access, in turn, fails once: the chain missed a cycle or the
    // player a TDO bit, or the chain was not given back.
    for (int access = 0; access < accesses; ++access)
    {
        // m_FailAccess is an index counted from the start of a run, so the counter has to restart
        // with it.
        m_pDevice->m_Accesses = 0;
        m_pDevice->m_FailAccess = access;
        EXPECT_NE(NURVO_OK, Run(image, "PROGRAM")) << "access " << access;
    }
}

TEST_F(JtagProgrammingTest, OutcomesOfThePlayer)
{
    struct Case
    {
        const char* m_Name;
        std::string m_Source;
        const char* m_Action;
        const wchar_t* m_Message;
    };
    const std::string design = JamDesignProgram(Design);
    // A null or empty action is refused for an image with actions, but the format 1 image with a
    // null action still runs to its exit code. In the failing program the two PSHL fill addresses
    // 0 to 9, five bytes each, which puts DIV at 10. For the exit codes, 3 has a text in format 1
    // and 8 has none, while in format 2 code 17 has one and 18 has none.
    const Case cases[] = {
        {"an action the image does not hold", design, "BLANK_CHECK",
         L"ERROR: action \"BLANK_CHECK\" not supported"},
        {"no action", design, nullptr, L"ERROR: no action specified"},
        {"an empty action", design, "", L"ERROR: no action specified"},
        {"a failing instruction", "action A : P\nprocedure P required\nP: PSHL 1\nPSHL 0\nDIV\nRET\n", "A",
         L"ERROR at address 10: divide by zero"},
        {"format 1 exit code 3", "format 1\nPSHL 3\nEXIT\n", "PROGRAM",
         L"ERROR Exit code = 3... Device revision is not supported"},
        {"format 1 exit code 8", "format 1\nPSHL 8\nEXIT\n", nullptr, L"ERROR Exit code = 8... Unknown exit code"},
        {"format 2 exit code 17", "action A : P\nprocedure P required\nP: PSHL 17\nEXIT\n", "A",
         L"ERROR Exit code = 17... Performing system test failure"},
        {"format 2 exit code 18", "action A : P\nprocedure P required\nP: PSHL 18\nEXIT\n", "A",
         L"ERROR Exit code = 18... Unknown exit code"},
    };
    Open(KY_CATEGORY_PCIE, 2144, 4);
    for (const Case& each : cases)
    {
        SCOPED_TRACE(each.m_Name);
        EXPECT_EQ(NURVO_E_INTERNAL, Run(JamAssemble(each.m_Source), each.m_Action));
        EXPECT_EQ(each.m_Message, m_Report.Last());
        EXPECT_EQ(5, m_pDevice->m_Leds.back()) << "the chain is released";
        EXPECT_EQ(0u, Register(8) & 0x20);
    }
}

TEST_F(JtagProgrammingTest, ImagesWithoutAValidCrcAreNotRun)
{
    JamImage image = JamAssemble(JamDesignProgram(Design));
    JamImage changed = image;
    changed.Bytes[image.CodeSection] ^= 0x01;
    JamImage tail = image;
    // Cuts the image right behind the two CRC bytes, so the byte added next is the only one after
    // them.
    tail.Bytes.resize(tail.CrcOffset + 2);
    tail.Bytes.push_back(0x5A); // a byte behind the CRC is not covered
    const std::vector<uint8_t> shortImage(image.Bytes.begin(), image.Bytes.begin() + 52);

    Open(KY_CATEGORY_PCIE, 2144, 4);
    EXPECT_EQ(NURVO_OK, Run(tail, "PROGRAM"));
    // Erasing here gives the later 0xFFFFFFFF check its meaning: a rejected image that still
    // programmed something would show.
    ASSERT_EQ(NURVO_OK, Run(image, "ERASE"));

    for (const std::vector<uint8_t>* bytes : std::vector<const std::vector<uint8_t>*>{&changed.Bytes, &shortImage})
    {
        // The raw bytes are passed without going through Run, so the report has to be cleared by
        // hand.
        m_Report = Report();
        m_pDevice->m_Leds.clear();
        EXPECT_EQ(NURVO_E_INVALID_BUF,
                  EepromExecuteJtag(m_pDevice.get(), bytes->data(), static_cast<uint32_t>(bytes->size()), "PROGRAM",
                                    &m_Report, &Report::OnMessage, &Report::OnProgress, true, false));
        EXPECT_EQ((std::vector<std::wstring>{L"Prepare upgrading...", L"CRC MISMATCH"}), m_Report.m_Messages);
        // Phases 3 and 5 appear even for a rejected image, as the chain is taken and given back
        // around the CRC check; a chain that cannot be taken leaves no phases.
        EXPECT_EQ((std::vector<int>{3, 5}), m_pDevice->m_Leds);
        EXPECT_EQ(0u, Register(8) & 0x20);
        EXPECT_EQ(0xFFFFFFFFu, Register(DesignRegister));
    }
    m_Report = Report();
    EXPECT_EQ(NURVO_E_INVALID_BUF, EepromExecuteJtag(m_pDevice.get(), nullptr, 0, "PROGRAM", &m_Report,
                                                     &Report::OnMessage, nullptr, true, false));
    EXPECT_EQ(L"CRC MISMATCH", m_Report.Last());
}

//-----------------------------------------------------------------------------
// The interface and the chain at start-up

TEST_F(JtagProgrammingTest, WithoutAUsableJtagInterfaceNothingRuns)
{
    struct Case
    {
        const char* m_Name;
        int m_TypeNumber;
        int m_Primary;
        int m_Secondary;
        NURVO_RESULT m_InterfaceResult;
        NURVO_RESULT m_Result;
    };
    // In the first four cases neither the primary nor the secondary interface can be used on the
    // model; interface 1 counts only for models in the legacy table, in either position. In the
    // last case interface 4 would do, but the query fails and its error comes back unchanged.
    const Case cases[] = {
        {"no JTAG interface", 2144, 256, 64, NURVO_OK, NURVO_E_NOT_SUPPORTED},
        {"no interface at all", 2144, 0, 0, NURVO_OK, NURVO_E_NOT_SUPPORTED},
        {"interface 1 on a model outside the legacy table", 2144, 1, 0, NURVO_OK, NURVO_E_NOT_SUPPORTED},
        {"interface 1 as secondary outside the legacy table", 2144, 4096, 1, NURVO_OK, NURVO_E_NOT_SUPPORTED},
        {"the interface query fails", 2144, 4, 0, NURVO_E_INTERNAL, NURVO_E_INTERNAL},
    };
    JamImage image = JamAssemble(JamDesignProgram(Design));
    for (const Case& each : cases)
    {
        SCOPED_TRACE(each.m_Name);
        Open(KY_CATEGORY_PCIE, each.m_TypeNumber, each.m_Primary, each.m_Secondary);
        m_pDevice->m_InterfaceResult = each.m_InterfaceResult;
        EXPECT_EQ(each.m_Result, Run(image, "PROGRAM"));
        // The interface is chosen before anything is reported, so not even the preparing text or
        // progress 0 is sent.
        EXPECT_TRUE(m_Report.m_Messages.empty());
        EXPECT_TRUE(m_Report.m_Progress.empty());
        EXPECT_EQ(0, m_pDevice->m_Accesses);
        EXPECT_TRUE(m_pDevice->m_Leds.empty());
    }
}

TEST_F(JtagProgrammingTest, AChainThatCannotBeTakenIsLeftAsItWas)
{
    JamImage image = JamAssemble(JamDesignProgram(Design));
    Open(KY_CATEGORY_PCIE, 2144, 4);
    // The failing read stops the run while it takes the chain, and its code comes back unchanged
    // instead of a general error.
    m_pDevice->m_ReadResult = NURVO_E_COMMUNICATION;
    EXPECT_EQ(NURVO_E_COMMUNICATION, Run(image, "PROGRAM"));
    EXPECT_EQ((std::vector<std::wstring>{L"Prepare upgrading...", L"Error reading register",
                                         L"ERROR INITIALISING HARDWARE"}),
              m_Report.m_Messages);

    m_pDevice->m_ReadResult = NURVO_OK;
    // Reads work again, so this run gets as far as a write.
    m_pDevice->m_WriteResult = NURVO_E_DEV_DRIVER;
    EXPECT_EQ(NURVO_E_DEV_DRIVER, Run(image, "PROGRAM"));
    EXPECT_EQ((std::vector<std::wstring>{L"Prepare upgrading...", L"Error writing register",
                                         L"ERROR INITIALISING HARDWARE"}),
              m_Report.m_Messages);
    EXPECT_TRUE(m_pDevice->m_Leds.empty());
    EXPECT_EQ(0xFFFFFFFFu, Register(DesignRegister));
}

TEST_F(JtagProgrammingTest, AChainBusyFromTheStartIsNotDriven)
{
    // The first program operation hangs the memory; the next run finds the
    // chain busy.
    WriteCards(OrbCard(2100, 4, 8, "hang-after = 0\n"));
    // Both runs use the same open card, because the busy state left by the first is what the
    // second has to meet.
    Open(KY_CATEGORY_PCIE, 2100, 4);
    JamImage image = JamAssemble(JamDesignProgram(Design));
    EXPECT_EQ(NURVO_E_INTERNAL, Run(image, "PROGRAM"));
    EXPECT_EQ(NURVO_E_TIMEOUT, Run(image, "PROGRAM"));
    EXPECT_EQ((std::vector<std::wstring>{L"Prepare upgrading...", L"JTAG chain busy", L"ERROR INITIALISING HARDWARE"}),
              m_Report.m_Messages);
}

//-----------------------------------------------------------------------------
// Init list, bypass and verify

TEST(JtagInitListTest, FollowsVerifyBypassAndTheModel)
{
    struct Case
    {
        bool m_Verify;
        bool m_Bypass;
        int m_TypeNumber;
        std::vector<std::string> m_List;
    };
    // Order counts, as whole vectors are compared. Bypass drops do_secure=1 and appends two
    // entries of its own, a run without verify adds do_verify=0, and the real-time model gets one
    // more entry at the end.
    const Case cases[] = {
        {true, false, 2144, {"do_secure=1"}},
        {false, false, 2144, {"do_secure=1", "do_verify=0"}},
        {true, true, 2144, {"do_bypass_cfm=1", "do_bypass_ufm=1"}},
        {false, true, 2144, {"do_verify=0", "do_bypass_cfm=1", "do_bypass_ufm=1"}},
        {true, false, JtagRealTimeIspModel, {"do_secure=1", "do_real_time_isp=1"}},
    };
    for (const Case& each : cases)
        EXPECT_EQ(each.m_List, JtagInitList(each.m_Verify, each.m_Bypass, each.m_TypeNumber))
            << each.m_Verify << each.m_Bypass << each.m_TypeNumber;
}

TEST_F(JtagProgrammingTest, VerifyAndBypassReachTheProgram)
{
    WriteCards(OrbCard(2100, 4, 8));
    Open(KY_CATEGORY_PCIE, 2100, 4);
    JamImage image = JamAssemble(JamDesignProgram(Design));

    // Without verify the recommended verify step is skipped; without bypass
    // the optional security step runs.
    ASSERT_EQ(NURVO_OK, Run(image, "PROGRAM", false, false));
    EXPECT_EQ((std::vector<std::wstring>{L"Prepare upgrading...", L"Erasing previous firmware...",
                                         L"Programming new firmware...", L"Firmware has been updated successfully"}),
              m_Report.m_Messages);
    // The security step programs this word to 0, and the next run relies on that.
    EXPECT_EQ(0u, MemoryWord(JamDesignSecureWordAddress));

    // Starts from the secured memory: the erase turns the word back to ones, and only a skipped
    // security step leaves it so.
    ASSERT_EQ(NURVO_OK, Run(image, "PROGRAM", true, true));
    EXPECT_EQ(L"Bypass enabled.", m_Report.m_Messages.at(1));
    EXPECT_EQ(L"Verifying new firmware...", m_Report.m_Messages.at(4));
    EXPECT_EQ(0xFFFFFFFFu, MemoryWord(JamDesignSecureWordAddress)) << "bypass leaves the security step out";
    EXPECT_EQ(Design[0], Register(DesignRegister));
}

//-----------------------------------------------------------------------------
// Progress phases

TEST_F(JtagProgrammingTest, PrintTextsStartPhasesThatReportProgress)
{
    // "ERASING" (any case) starts the erase phase: 14,500 cycles expected,
    // reported every 1,000 from 4 to 18. Any other text ends tracking and is
    // not shown.
    const char* const source = R"(
action A : P
procedure P required
P:
    PSTR "ERASING everything"
    PRNT
    PSHL 0
    PSHL 0
    PSHL 0
    PSHL 16001
    WAIT IDLE, IDLE
    PSTR "Done"
    PRNT
    PSHL 0
    PSHL 0
    PSHL 0
    PSHL 5000
    WAIT IDLE, IDLE
    RET
)";
    Open(KY_CATEGORY_PCIE, 2144, 4);
    ASSERT_EQ(NURVO_OK, Run(JamAssemble(source), "A"));
    EXPECT_EQ((std::vector<std::wstring>{L"Prepare upgrading...", L"Erasing previous firmware...",
                                         L"Firmware has been updated successfully"}),
              m_Report.m_Messages);
    // The first four values come before the first report of counted cycles. The 16,001 cycles then
    // give 16 reports: after 1,000 cycles 4 + 14 * 1,000 / 14,500 is still 4, after 2,000 it is 5,
    // after 15,000 it is 18, and after 16,000 it stays at 18, the end of the phase. The 5,000
    // cycles after "Done" add no value, so 100 follows directly.
    const std::vector<int> progress = {0, 3, 4, 4, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 18, 100};
    EXPECT_EQ(progress, m_Report.m_Progress);
    // The LED changes phase every 10,002 cycles: 3 at the start, 1 and 0 on
    // the way, 5 at the end.
    EXPECT_EQ((std::vector<int>{3, 1, 0, 5}), m_pDevice->m_Leds);
}

//-----------------------------------------------------------------------------
// Bulk shifts as register command lists

TEST_F(JtagProgrammingTest, ShiftsOfNetworkDevicesAreCommandLists)
{
    // A scan through BYPASS of each length; the TDO bits must come back one
    // bit late, which the program checks bit by bit.
    auto program = [](int bits) {
        // The instruction scan loads ten ones, which selects BYPASS. The data scan sends D and
        // captures C, and the loop from I = 1 compares C[I] with D[I - 1], leaving with exit code
        // 11 at the first difference. The repeated digit B is 1011 in binary and so not constant,
        // which makes a missing delay visible.
        std::string n = std::to_string(bits);
        std::string top = std::to_string(bits - 1);
        return "action A : P\nprocedure P required\nbits D[" + n + "] = 0x" + std::string((bits + 3) / 4, 'B') +
               "\nbits C[" + n + "]\nint I\nP:\n    PSHL 10\n    PSHL 0x3FF\n    ISS\n    PSHL " + n +
               "\n    PSHL " + top + "\n    PSHL 0\n    PSHL " + top + "\n    PSHL 0\n    DSC D, C\n"
               "    PSHL 1\n    POPV I\nLOOP:\n    PSHV I\n    PSHL " + n + "\n    LT\n    JMPZ DONE\n"
               "    PSHV I\n    DUP\n    PSHA C\n    PSHV I\n    PSHL 1\n    SUB\n    DUP\n    PSHA D\n    EQU\n    JMPZ BAD\n"
               "    PSHV I\n    PSHL 1\n    ADD\n    POPV I\n    JMP LOOP\nBAD:\n    PSHL 11\n    EXIT\n"
               "DONE:\n    RET\n";
    };
    struct Case
    {
        int m_Bits;
        // Per record: opcode, offset, values (control words, or the count of
        // data words).
        std::vector<std::vector<uint32_t>> m_Records;
    };
    // A scan sends its full words under control 0x2020 and the last word apart, with bit 0x04 set
    // for TMS at the end. The upper byte is the number of bits per word: 33 bits leave 1 after one
    // full word (0x0124), 70 leave 6 after two (0x0624), and 64 end in a full 32 (0x2024). A data
    // record takes up to 255 words, so the 299 words that precede the last one of 9600 bits split
    // into 255 and 44.
    const Case cases[] = {
        {33, {{18, 8, 0x2020}, {24, 28, 1}, {18, 8, 0x0124}, {24, 28, 1}}},
        {64, {{18, 8, 0x2020}, {24, 28, 1}, {18, 8, 0x2024}, {24, 28, 1}}},
        {70, {{18, 8, 0x2020}, {24, 28, 2}, {18, 8, 0x0624}, {24, 28, 1}}},
        {9600, {{18, 8, 0x2020}, {24, 28, 255}, {24, 28, 44}, {18, 8, 0x2024}, {24, 28, 1}}},
    };
    Open(KY_CATEGORY_NETWORK, 3150, 4);
    for (const Case& each : cases)
    {
        SCOPED_TRACE(each.m_Bits);
        m_pDevice->m_Lists.clear();
        ASSERT_EQ(NURVO_OK, Run(JamAssemble(program(each.m_Bits)), "A")) << m_Report.Last().c_str();
        // The instruction scan's list, then the data scan's.
        ASSERT_EQ(2u, m_pDevice->m_Lists.size());
        const std::vector<JtagCommandRecord>* scan = &m_pDevice->m_Lists[1];
        ASSERT_NE(nullptr, scan);
        ASSERT_EQ(each.m_Records.size(), scan->size());
        for (size_t i = 0; i < scan->size(); ++i)
        {
            const JtagCommandRecord& record = (*scan)[i];
            EXPECT_EQ(each.m_Records[i][0], record.m_Opcode) << i;
            EXPECT_EQ(each.m_Records[i][1], record.m_Offset) << i;
            // Control records are compared by value and data records by word count, since the
            // program itself already checks the captured bits.
            if (record.m_Offset == 8)
                EXPECT_EQ((std::vector<uint32_t>{each.m_Records[i][2]}), record.m_Values) << i;
            else
                EXPECT_EQ(each.m_Records[i][2], record.m_Values.size()) << i;
        }
    }
}

TEST_F(JtagProgrammingTest, LongShiftsAreSplitIntoSeveralLists)
{
    // 200,000 bits: 6,250 words, more than one list holds.
    const char* const source = R"(
action A : P
procedure P required
bits Z[200000]
P:
    PSHL 10
    PSHL 0x3FF
    ISS
    PSHL 200000
    PSHL 199999
    PSHL 0
    DS Z
    RET
)";
    Open(KY_CATEGORY_NETWORK, 3150, 4);
    ASSERT_EQ(NURVO_OK, Run(JamAssemble(source), "A"));
    // The instruction scan's list, then the data scan's lists.
    ASSERT_GE(m_pDevice->m_Lists.size(), 3u);
    size_t words = 0;
    std::vector<uint32_t> controls;
    for (size_t i = 1; i < m_pDevice->m_Lists.size(); ++i)
    {
        const std::vector<JtagCommandRecord>& list = m_pDevice->m_Lists[i];
        EXPECT_EQ(8u, list.front().m_Offset) << "each list starts with a control record";
        for (const JtagCommandRecord& record : list)
            if (record.m_Offset == 28)
                words += record.m_Values.size();
            else
                controls.push_back(record.m_Values.at(0));
    }
    // 200,000 / 32 is exactly 6,250, so the final word is full and its control carries 32 bits.
    EXPECT_EQ(6250u, words);
    EXPECT_EQ(0x2024u, controls.back()) << "TMS with the last bit only";
    // With the closing word removed, each remaining control must be 0x2020: a TMS bit at a list
    // boundary would end the scan early.
    controls.pop_back();
    for (uint32_t control : controls)
        EXPECT_EQ(0x2020u, control);
}

} // namespace
