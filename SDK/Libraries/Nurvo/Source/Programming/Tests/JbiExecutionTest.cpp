// Running images: formats, actions, procedure chains, the init list, the
// outcome values and the final JTAG reset.
#include "JbiExamples.h"
#include "JbiTestBench.h"

#include <gtest/gtest.h>

namespace {

// Runs images on a bench that records messages and TAP cycles, then compares these with the
// result, format and exit code. The first test pins the exact TMS and TDI sequence of a scan,
// while most later ones have procedures print their names, so the message list shows which ran and
// in what order. Tests that run several programs clear the bench where recorded output must not
// mix. Format 1 and format 2 are contrasted throughout: the first takes init entries as variable
// values, the second as switches for procedures.
TEST(JbiExecute, RunsTheIdcodeExampleCycleByCycle)
{
    JbiBench bench;
    // 0x12345678 is 305419896 in decimal, the number expected in the message below.
    bench.Tap.IdCode = 0x12345678;
    // The spelling differs in case from the action in the image, which shows that action names are
    // matched without regard to case.
    const JbiOutcome outcome = bench.Run(JbiExampleFormat2(), "read_IDCODE");
    EXPECT_EQ(outcome.Result, JBI_SUCCESS);
    EXPECT_EQ(outcome.ExitCode, 0);
    EXPECT_EQ(outcome.Format, 2);
    EXPECT_EQ(outcome.ErrorAddress, -1); // untouched
    EXPECT_EQ(bench.Messages, std::vector<std::string>{"IDCODE = 305419896"});

    // The pieces checked below add up to the total: 7 + 4 + 10 + 1 + 3 + 3 + 32 + 4 + 6 = 70. A
    // changed step shifts the offsets of all later ones.
    ASSERT_EQ(bench.Cycles.size(), 70u);
    // Five cycles with TMS high reach Test-Logic-Reset from any state. The first low cycle enters
    // Idle and the second stays there.
    EXPECT_EQ(bench.Tms(0, 7), "1111100");  // reset, extra Idle cycle
    EXPECT_EQ(bench.Tms(7, 4), "1100");     // Idle to Shift-IR
    // TMS stays low for nine bits and goes high with the tenth, so the last bit is shifted on the
    // same clock that leaves Shift-IR.
    EXPECT_EQ(bench.Tms(11, 10), "0000000001");
    EXPECT_EQ(bench.Tdi(11, 10), "0110000000"); // 0x006, bit 0 first
    EXPECT_EQ(bench.Tms(21, 1), "0");       // Exit1-IR to Pause-IR
    // From Pause-IR the path runs through Exit2-IR and Update-IR to Idle. The update is what makes
    // the new instruction take effect before the data scan.
    EXPECT_EQ(bench.Tms(22, 3), "110");     // to the IR stop state Idle
    EXPECT_EQ(bench.Tms(25, 3), "100");     // Idle to Shift-DR
    // The 32-bit register follows the same pattern: 31 bits with TMS low, and the last one shifted
    // while leaving Shift-DR.
    EXPECT_EQ(bench.Tms(28, 32), std::string(31, '0') + "1");
    EXPECT_EQ(bench.Tms(60, 4), "0110");    // pause, then Idle
    EXPECT_EQ(bench.Tms(64, 6), "111110");  // final reset
    // Apart from the instruction at cycles 11 to 20, TDI is low throughout, including the whole
    // data scan: 11 + 10 + 49 = 70.
    EXPECT_EQ(bench.Tdi(), std::string(11, '0') + "0110000000" + std::string(49, '0'));
    // Each scan hands its bits over in one bulk shift, 10 for the instruction and 32 for the data;
    // the cycles between them are clocked singly.
    EXPECT_EQ(bench.BulkCounts, (std::vector<long>{10, 32}));
    for (size_t i = 0; i < bench.Cycles.size(); ++i)
    {
        // TDO is read only while shifting with capture.
        EXPECT_EQ(bench.Cycles[i].ReadTdo, i >= 28 && i < 60) << i;
        EXPECT_EQ(bench.Cycles[i].Bulk, (i >= 11 && i < 21) || (i >= 28 && i < 60)) << i;
    }
    EXPECT_EQ(bench.Tap.State, JBI_IDLE);

    bench.Clear();
    // With the TAP simulation off the capture reads 32 zero bits, so the message shows that the
    // printed number really comes from TDO.
    bench.Simulate = false; // TDO always 0
    EXPECT_EQ(bench.Run(JbiExampleFormat2(), "READ_IDCODE").Result, JBI_SUCCESS);
    EXPECT_EQ(bench.Messages, std::vector<std::string>{"IDCODE = 0"});
}

TEST(JbiExecute, Format2NeedsAKnownAction)
{
    JbiBench bench;
    // Covers a missing name, an empty one, a mere prefix and a name with one letter too many, so
    // only a complete match is accepted.
    for (const char* action : {static_cast<const char*>(nullptr), "", "READ", "READ_IDCODEX"})
    {
        bench.Clear();
        const JbiOutcome outcome = bench.Run(JbiExampleFormat2(), action);
        EXPECT_EQ(outcome.Result, JBI_ACTION_NOT_FOUND) << (action ? action : "null");
        // The format is known before the action is looked up, so it is reported even though the
        // run fails. The exit code and the error address stay at -1.
        EXPECT_EQ(outcome.Format, 2);
        EXPECT_EQ(outcome.ErrorAddress, -1);
        EXPECT_EQ(outcome.ExitCode, -1);
        EXPECT_TRUE(bench.Cycles.empty());
    }
}

TEST(JbiExecute, Format1IgnoresTheActionAndNeedsNoTap)
{
    JbiBench bench;
    // The image has no action called PROGRAM, yet both calls give the same result, so a format-1
    // run never looks the name up.
    for (const char* action : {static_cast<const char*>(nullptr), "PROGRAM"})
    {
        bench.Clear();
        const JbiOutcome outcome = bench.Run(JbiExampleFormat1(), action);
        EXPECT_EQ(outcome.Result, JBI_SUCCESS);
        EXPECT_EQ(outcome.Format, 1);
        EXPECT_EQ(outcome.ExitCode, 0);
        EXPECT_EQ(bench.Messages, std::vector<std::string>{"HELLO"});
        EXPECT_TRUE(bench.Cycles.empty()); // no final reset of an unused TAP
    }
}

TEST(JbiExecute, ReportsTheFormatOfEveryImageLongerThan52Bytes)
{
    JbiBench bench;
    std::vector<uint8_t> image = JbiExampleFormat1();
    // Spoils the first byte so that the image is rejected, while the byte that tells the format
    // stays intact.
    image[0] = 'X';
    EXPECT_EQ(bench.Run(image).Format, 1);
    EXPECT_EQ(bench.Run(image).Result, JBI_IO_ERROR);
    // Byte 3 alone turns the reported format from 1 to 2, although the image is still refused.
    image[3] = 0x03;
    EXPECT_EQ(bench.Run(image).Format, 2);
    // Exactly 52 bytes is not enough: the format then reads 0, with the same error as before.
    image.resize(52);
    EXPECT_EQ(bench.Run(image).Format, 0);
    EXPECT_EQ(bench.Run(image).Result, JBI_IO_ERROR);
    // A null image is refused even though the size given, 100, would be long enough.
    EXPECT_EQ(jbi_execute(nullptr, 100, nullptr, 0, "A", nullptr, 1, nullptr, nullptr, nullptr), JBI_IO_ERROR);
}

TEST(JbiExecute, OutputsMayBeNull)
{
    JbiBench bench;
    const std::vector<uint8_t> image = JbiExampleFormat2();
    // All pointers for results and the init list are null, and the run still has to complete with
    // success.
    EXPECT_EQ(jbi_execute(image.data(), static_cast<long>(image.size()), nullptr, 0, "READ_IDCODE", nullptr, 1,
                          nullptr, nullptr, nullptr),
              JBI_SUCCESS);
}

// Procedures that print their names, in one chain.
const char* const ChainProgram = R"(
action A : REQ OPT REC REC3 ODD
procedure REQ required
procedure OPT optional
procedure REC recommended
procedure REC3 3
procedure ODD 0x81          ; only the two low bits count: optional
REQ:  PSTR "REQ"
      PRNT
      RET
OPT:  PSTR "OPT"
      PRNT
      RET
REC:  PSTR "REC"
      PRNT
      RET
REC3: PSTR "REC3"
      PRNT
      RET
ODD:  PSTR "ODD"
      PRNT
      RET
)";

TEST(JbiExecute, InitListEnablesAndDisablesProcedures)
{
    struct Case
    {
        std::vector<std::string> Init;
        // Names in the order of the action's chain, not in the order of the init entries.
        std::vector<std::string> Runs;
    };
    // With an empty list, required and recommended procedures run and optional ones do not. The
    // value 3 of REC3 acts like recommended, and 0x81 & 3 = 1 makes ODD optional. An entry is
    // split at its first '=', so "REC=0=1" has the value 0 and turns REC off.
    const Case cases[] = {
        {{}, {"REQ", "REC", "REC3"}},
        {{"OPT=1"}, {"REQ", "OPT", "REC", "REC3"}},
        {{"opt=12x"}, {"REQ", "OPT", "REC", "REC3"}},   // digits up to the first other character
        {{"OPT=0"}, {"REQ", "REC", "REC3"}},
        {{"OPT=abc", "OPT=-5"}, {"REQ", "REC", "REC3"}}, // no digits: 0
        {{"rec=0", "REC3=0"}, {"REQ"}},
        {{"REC=0", "REC=1"}, {"REQ", "REC", "REC3"}},    // marks accumulate: on wins
        {{"OPT=0", "OPT=1"}, {"REQ", "OPT", "REC", "REC3"}},
        {{"REQ=0"}, {"REQ", "REC", "REC3"}},              // required ignores the list
        {{"OPT", "=1", "REC=0=1"}, {"REQ", "REC3"}},      // no '=': ignored
        {{"ODD=1"}, {"REQ", "REC", "REC3", "ODD"}},
        {{"OPTX=1", "OP=1"}, {"REQ", "REC", "REC3"}},
    };
    JbiBench bench;
    for (const Case& c : cases)
    {
        bench.Clear();
        const JbiOutcome outcome = bench.Run(std::string(ChainProgram), "A", c.Init);
        EXPECT_EQ(outcome.Result, JBI_SUCCESS);
        EXPECT_EQ(outcome.ExitCode, 0);
        // Joins the entries into a label, so that a failure shows which case it belongs to.
        std::string init;
        for (const std::string& entry : c.Init)
            init += entry + " ";
        EXPECT_EQ(bench.Messages, c.Runs) << init;
    }
}

TEST(JbiExecute, ProgrammingFlagsOfTheGlueSelectTheirProcedures)
{
    const std::string program = R"(
action PROGRAM : DO_ERASE DO_PROGRAM DO_VERIFY DO_SECURE
procedure DO_ERASE required
procedure DO_PROGRAM required
procedure DO_VERIFY recommended
procedure DO_SECURE optional
DO_ERASE:   PSTR "erasing"
            PRNT
            RET
DO_PROGRAM: PSTR "programming"
            PRNT
            RET
DO_VERIFY:  PSTR "verifying"
            PRNT
            RET
DO_SECURE:  PSTR "securing"
            PRNT
            RET
)";
    JbiBench bench;
    // The lower-case entries still find their procedures. Verifying is recommended and so can be
    // switched off, and securing is optional and has to be switched on.
    bench.Run(program, "PROGRAM", {"do_secure=1", "do_verify=0"});
    EXPECT_EQ(bench.Messages, (std::vector<std::string>{"erasing", "programming", "securing"}));
    bench.Clear();
    // The second run passes no list and falls back to the defaults: the switches of the previous
    // run are not remembered.
    bench.Run(program, "program");
    EXPECT_EQ(bench.Messages, (std::vector<std::string>{"erasing", "programming", "verifying"}));
}

// P0 is the first procedure declared, number zero. When it heads the chain and is skipped, the run
// ends at once with success, and even the required P1 does not run. The other two runs show that
// P1 works when P0 is enabled or when the chain starts at P1.
TEST(JbiExecute, ChainStartingWithASkippedProcedureZeroRunsNothing)
{
    const std::string program = R"(
action FIRST0 : P0 P1
action SECOND : P1
procedure P0 optional
procedure P1 required
P0: PSTR "P0"
    PRNT
    RET
P1: PSTR "P1"
    PRNT
    RET
)";
    JbiBench bench;
    JbiOutcome outcome = bench.Run(program, "FIRST0");
    EXPECT_EQ(outcome.Result, JBI_SUCCESS);
    EXPECT_EQ(outcome.ExitCode, 0);
    EXPECT_TRUE(bench.Messages.empty());
    bench.Clear();
    bench.Run(program, "FIRST0", {"P0=1"});
    EXPECT_EQ(bench.Messages, (std::vector<std::string>{"P0", "P1"}));
    bench.Clear();
    bench.Run(program, "SECOND");
    EXPECT_EQ(bench.Messages, std::vector<std::string>{"P1"});
}

// The counterpart to the test above: action B starts at P1, which is not number zero, so skipped
// procedures at its head are passed over until an enabled one is found.
TEST(JbiExecute, SkippedFirstProceduresAndEmptyRuns)
{
    const std::string program = R"(
action A : P0 P1 P2 P3
procedure P0 required
procedure P1 optional
procedure P2 optional
procedure P3 optional
action B : P1 P2 P3
P0: PSTR "P0"
    PRNT
    RET
P1: PSTR "P1"
    PRNT
    RET
P2: PSTR "P2"
    PRNT
    RET
P3: PSTR "P3"
    PRNT
    RET
)";
    JbiBench bench;
    bench.Run(program, "B", {"P3=1"});
    EXPECT_EQ(bench.Messages, std::vector<std::string>{"P3"});
    bench.Clear();
    // With all three procedures optional and none enabled, nothing runs, and this counts as
    // success with exit code 0.
    const JbiOutcome outcome = bench.Run(program, "B");
    EXPECT_EQ(outcome.Result, JBI_SUCCESS);
    EXPECT_EQ(outcome.ExitCode, 0);
    EXPECT_TRUE(bench.Messages.empty());
    bench.Clear();
    // Here the gaps lie inside and at the end of the chain: P1 and P3 are skipped, P2 still
    // follows P0.
    bench.Run(program, "A", {"P2=1"});
    EXPECT_EQ(bench.Messages, (std::vector<std::string>{"P0", "P2"}));
}

TEST(JbiExecute, StateCarriesOverBetweenProceduresAndExitEndsTheRun)
{
    const std::string program = R"(
action A : SET SHOW STOP NEVER
procedure SET required
procedure SHOW required
procedure STOP required
procedure NEVER required
int X
SET:   PSHL 41
       POPV X
       PSTR "x="        ; printed by the next procedure
       RET
SHOW:  PSHV X
       PSHL 1
       ADD
       PINT
       PRNT
       RET
STOP:  PSHL 7
       EXIT
NEVER: PSTR "never"
       PRNT
       RET
)";
    JbiBench bench;
    const JbiOutcome outcome = bench.Run(program);
    EXPECT_EQ(outcome.Result, JBI_SUCCESS);
    // The program's own exit code is separate from the player's result: EXIT with 7 is a
    // successful run, and the rest of the chain is dropped.
    EXPECT_EQ(outcome.ExitCode, 7);
    // X is stored as 41 by SET and printed as 41 + 1 = 42 by SHOW. The text "x=" also survives the
    // change of procedure, so both end up in a single message.
    EXPECT_EQ(bench.Messages, std::vector<std::string>{"x=42"});
}

TEST(JbiExecute, Format1InitListPresetsVariables)
{
    const std::string program = R"(
format 1
int DO_PROGRAM = 1
int COUNT
bool Flag = 1
bits ARR[8]
    PSHV DO_PROGRAM
    PINT
    PSHV COUNT
    PINT
    PSHV Flag
    PINT
    PRNT
    PSHL 0
    EXIT
)";
    struct Case
    {
        std::vector<std::string> Init;
        // DO_PROGRAM, COUNT and Flag printed back to back. "0251" is thus 0, 25 and 1. For the
        // failing case the text serves only as a label.
        const char* Printed;
        int Result;
    };
    // The first case shows the declared values, with COUNT at 0 for lack of one. Names match
    // without regard to case, while the unknown OTHER and the entry without '=' are ignored.
    const Case cases[] = {
        {{}, "101", JBI_SUCCESS},
        {{"do_program=0", "COUNT=25"}, "0251", JBI_SUCCESS},
        {{"COUNT=3", "count=4"}, "141", JBI_SUCCESS},       // the later entry wins
        {{"FLAG=0", "OTHER=9", "COUNT"}, "100", JBI_SUCCESS},
        {{"ARR=1"}, "", JBI_TYPE_MISMATCH},                  // an array cannot be preset
    };
    JbiBench bench;
    for (const Case& c : cases)
    {
        bench.Clear();
        const JbiOutcome outcome = bench.Run(program, nullptr, c.Init);
        EXPECT_EQ(outcome.Result, c.Result) << c.Printed;
        // Messages are compared only after success, since the rejected array preset leaves no
        // printed line to expect.
        if (c.Result == JBI_SUCCESS)
        {
            EXPECT_EQ(bench.Messages, std::vector<std::string>{c.Printed});
        }
    }
}

// A variable and an init entry share the name V, but in format 2 the entries address procedures
// only, so the declared 3 is printed and not 9.
TEST(JbiExecute, Format2InitListLeavesVariablesAlone)
{
    JbiBench bench;
    bench.Run(std::string("action A : P\nprocedure P required\nint V = 3\nP: PSHV V\nPINT\nPRNT\nRET\n"), "A",
              {"V=9"});
    EXPECT_EQ(bench.Messages, std::vector<std::string>{"3"});
}

TEST(JbiExecute, FinalResetOnlyForAUsedTapAndWhenAskedFor)
{
    // Moves the TAP to DRPAUSE and then divides by zero, so the run ends with an error while the
    // TAP is away from Idle.
    const std::string used = "action A : P\nprocedure P required\nP: ST DRPAUSE\nPSHL 0\nPSHL 0\nDIV\n";
    JbiBench bench;
    // Even after an error the used TAP is reset.
    EXPECT_EQ(bench.Run(used).Result, JBI_DIVIDE_BY_ZERO);
    // Three parts: the first reset, the path from Idle through Select-DR, Capture-DR and Exit1-DR
    // to Pause-DR, and the final reset.
    EXPECT_EQ(bench.Tms(), "111110" "1010" "111110");
    EXPECT_EQ(bench.Tap.State, JBI_IDLE);

    bench.Clear();
    // The last argument turns the final reset off, so the TAP remains in the state the program
    // left it in.
    bench.Run(used, "A", {}, false);
    EXPECT_EQ(bench.Tms(), "111110" "1010");
    EXPECT_EQ(bench.Tap.State, JBI_DRPAUSE);

    bench.Clear();
    // No JTAG instruction is executed here, so neither the first nor the final reset is clocked.
    bench.Run(std::string("action A : P\nprocedure P required\nP: PSHL 0\nEXIT\n"));
    EXPECT_TRUE(bench.Cycles.empty());
}

TEST(JbiExecute, WorkingStorageComesFromTheAllocationHook)
{
    JbiBench bench;
    bench.Run(JbiExampleFormat2(), "READ_IDCODE");
    // Only shows that the hook is used at all; the number of allocations is left open, so it may
    // change freely.
    EXPECT_GT(bench.Allocations, 0u);
}

TEST(JbiExecute, ResultTextsCoverEveryCode)
{
    EXPECT_STREQ(jbi_error_text(0), "success");
    EXPECT_STREQ(jbi_error_text(JBI_OUT_OF_MEMORY), "out of memory");
    EXPECT_STREQ(jbi_error_text(JBI_CRC_ERROR), "CRC mismatch");
    EXPECT_STREQ(jbi_error_text(JBI_BOUNDS_ERROR), "bounds error");
    EXPECT_STREQ(jbi_error_text(JBI_USER_ABORT), "execution cancelled");
    EXPECT_STREQ(jbi_error_text(JBI_ACTION_NOT_FOUND), "action not found");
    // Codes 0 to 24 must each have a text, and the neighbours -1 and 25 must give null. Adding a
    // result code means moving both this limit and the 25 below.
    for (int code = 0; code <= 24; ++code)
        EXPECT_NE(jbi_error_text(code), nullptr) << code;
    EXPECT_EQ(jbi_error_text(-1), nullptr);
    EXPECT_EQ(jbi_error_text(25), nullptr);
}

} // namespace
