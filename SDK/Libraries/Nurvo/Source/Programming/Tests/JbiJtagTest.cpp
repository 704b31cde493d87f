// JTAG: state moves along the path table, scans with padding, capture and
// stop states, waits, and the scan primitives.
#include "JbiExamples.h"
#include "JbiTestBench.h"

#include <gtest/gtest.h>

namespace {

// The position in this list is the state's code: it indexes the rows and columns of Paths and is
// compared with the bench's Tap.State. The order must therefore stay in step with both.
const char* const StateNames[16] = {
    "RESET", "IDLE", "DRSELECT", "DRCAPTURE", "DRSHIFT", "DREXIT1", "DRPAUSE", "DREXIT2",
    "DRUPDATE", "IRSELECT", "IRCAPTURE", "IRSHIFT", "IREXIT1", "IRPAUSE", "IREXIT2", "IRUPDATE",
};

// TMS of the move from the row's state to the column's, first cycle first;
// on the diagonal the extra cycle of a move to the current state.
const char* const Paths[16][16] = {
    {"1", "0", "01", "010", "0100", "0101", "01010", "010101", "01011", "011", "0110", "01100", "01101", "011010", "0110101", "011011"},
    {"111", "0", "1", "10", "100", "101", "1010", "10101", "1011", "11", "110", "1100", "1101", "11010", "110101", "11011"},
    {"11", "0110", "", "0", "00", "01", "010", "0101", "011", "1", "10", "100", "101", "1010", "10101", "1011"},
    {"11111", "110", "111", "", "0", "1", "10", "101", "11", "1111", "11110", "111100", "111101", "1111010", "11110101", "1111011"},
    {"11111", "110", "111", "1110", "0", "1", "10", "101", "11", "1111", "11110", "111100", "111101", "1111010", "11110101", "1111011"},
    {"1111", "10", "11", "110", "011100", "", "0", "01", "1", "111", "1110", "11100", "11101", "111010", "1110101", "111011"},
    {"11111", "110", "111", "1110", "11100", "11101", "0", "1", "11", "1111", "11110", "111100", "111101", "1111010", "11110101", "1111011"},
    {"1111", "10", "11", "110", "1100", "1101", "11010", "", "1", "111", "1110", "11100", "11101", "111010", "1110101", "111011"},
    {"111", "0", "1", "10", "100", "101", "1010", "10101", "", "11", "110", "1100", "1101", "11010", "110101", "11011"},
    {"1", "0110", "0111", "01110", "011100", "011101", "0111010", "01110101", "0111011", "", "0", "00", "01", "010", "0101", "011"},
    {"11111", "110", "111", "1110", "11100", "11101", "111010", "1110101", "111011", "1111", "", "0", "1", "10", "101", "11"},
    {"11111", "110", "111", "1110", "11100", "11101", "111010", "1110101", "111011", "1111", "11110", "0", "1", "10", "101", "11"},
    {"1111", "10", "11", "110", "1100", "1101", "11010", "110101", "11011", "111", "1110", "0111100", "", "0", "01", "1"},
    {"11111", "110", "111", "1110", "11100", "11101", "111010", "1110101", "111011", "1111", "11110", "111100", "111101", "0", "1", "11"},
    {"1111", "10", "11", "110", "1100", "1101", "11010", "110101", "11011", "111", "1110", "11100", "11101", "111010", "", "1"},
    {"111", "0", "1", "10", "100", "101", "1010", "10101", "1011", "11", "110", "1100", "1101", "11010", "110101", ""},
};

std::string JtagFormat2(const std::string& declarations, const std::string& body)
{
    // The added PSHL 0 and EXIT end a body with exit code 0. A body that returns a captured value
    // brings its own EXIT and never reaches them.
    return "action A : P\nprocedure P required\n" + declarations + "\nP:\n" + body + "\nPSHL 0\nEXIT\n";
}

// The exact path matters, not just the state reached. From DRSELECT to IDLE the table has 0110,
// through Capture, Exit1 and Update, although 110 would be shorter; that one would pass through
// Test-Logic-Reset.
TEST(JbiJtag, MovesFollowThePathTable)
{
    JbiBench bench;
    for (int from = 0; from < 16; ++from)
    {
        bench.Clear();
        // Run alone first, to learn how many cycles the start sequence and the move to the row's
        // state take. With false as the last argument the recording ends at the last move of the
        // program.
        ASSERT_EQ(bench.Run(JtagFormat2("", std::string("ST ") + StateNames[from]), "A", {}, false).Result, JBI_SUCCESS);
        const size_t before = bench.Cycles.size();
        for (int to = 0; to < 16; ++to)
        {
            bench.Clear();
            const std::string body = std::string("ST ") + StateNames[from] + "\nST " + StateNames[to];
            ASSERT_EQ(bench.Run(JtagFormat2("", body), "A", {}, false).Result, JBI_SUCCESS);
            // Tms(before) leaves out the cycles counted above, so only the second ST is compared
            // with the table.
            EXPECT_EQ(bench.Tms(before), Paths[from][to]) << StateNames[from] << " to " << StateNames[to];
            EXPECT_EQ(bench.Tap.State, to) << StateNames[from] << " to " << StateNames[to];
            // TDI stays 0 on all these moves.
            EXPECT_EQ(bench.Tdi(), std::string(bench.Cycles.size(), '0'));
        }
    }
    // The first move from the undefined state starts with a reset sequence.
    bench.Clear();
    // The start sequence 111110 already ends in Run-Test/Idle; the last 0 is the extra cycle of a
    // move to the current state.
    bench.Run(JtagFormat2("", "SINT IDLE"), "A", {}, false);
    EXPECT_EQ(bench.Tms(), "1111100");
}

TEST(JbiJtag, InvalidStateCodesFailWithoutClocking)
{
    // Valid codes are 0 to 15. The stop state cases include a scan, so they hold whether the code
    // is refused when it is set or when it is used.
    const char* bodies[] = {"ST 16", "SINT 0xFFFFFFFF", "PSHL 0\nPSHL 0\nPSHL 0\nPSHL 1\nWAIT 16, IDLE",
                            "PSHL 0\nPSHL 0\nPSHL 0\nPSHL 1\nWAIT IDLE, 20", "DSTP 16\nPSHL 4\nPSHL 0\nDSS",
                            "ISTP 99\nPSHL 4\nPSHL 0\nISS"};
    JbiBench bench;
    for (const char* body : bodies)
    {
        bench.Clear();
        const JbiOutcome outcome = bench.Run(JtagFormat2("", body));
        EXPECT_EQ(outcome.Result, JBI_INTERNAL_ERROR) << body;
        // In the WAIT IDLE, 20 case the wait state is valid and one cycle is asked for, yet
        // nothing is clocked: both states are checked before the first move.
        EXPECT_TRUE(bench.Cycles.empty()) << body;
    }
}

TEST(JbiJtag, LiteralScanCapturesThroughBypass)
{
    // All-ones selects BYPASS: the captured bits come back one later.
    JbiBench bench;
    // ISS and DSSC take the count below the value. DSSC replaces only the scanned bits: 0x55 comes
    // back shifted by one as 0xAA, and the upper 24 bits of 0xABCDEF55 remain. The bypass register
    // captures 0, which is the first bit read.
    const std::string body = "PSHL 10\nPSHL 0x3FF\nISS\nPSHL 8\nPSHL 0xABCDEF55\nDSSC\nEXIT";
    // Run without the false argument, so the cycle total below includes six after the last scan,
    // besides the seven of the start sequence up to Run-Test/Idle.
    const JbiOutcome outcome = bench.Run(JtagFormat2("", body));
    EXPECT_EQ(outcome.Result, JBI_SUCCESS);
    EXPECT_EQ(static_cast<uint32_t>(outcome.ExitCode), 0xABCDEFAAu);
    // 4 + 10 + 1 + 3 cycles for the IR scan, 3 + 8 + 1 + 3 for the DR scan.
    EXPECT_EQ(bench.Cycles.size(), 7u + 18u + 15u + 6u);

    bench.Clear();
    // At 32 bits nothing of the old value is left, and its highest bit stays behind in the bypass
    // register.
    const std::string full = "PSHL 10\nPSHL 0x3FF\nISS\nPSHL 32\nPSHL 0x12345678\nDSSC\nEXIT";
    EXPECT_EQ(static_cast<uint32_t>(bench.Run(JtagFormat2("", full)).ExitCode), 0x2468ACF0u);
}

// PAT and ZERO are shifted out, CAP receives. CAP starts as zeros, so bits that a capture leaves
// alone read 0.
const char* const UserArrays = "bits PAT[16] = 0x1234\nbits ZERO[16]\nbits CAP[16]\n";

TEST(JbiJtag, ArrayScansRoundTripThroughADataRegister)
{
    // Select USER, shift a pattern in, then capture it back while shifting
    // zeros.
    struct Case
    {
        const char* Name;
        int Format;
        const char* Body;
        uint32_t Captured;
    };
    // DSC takes the count, then the slice to shift, then the slice to capture into. Sent low index
    // first, 0x1234 enters the register bit-reversed and reads back as 0x2C48. In the last case
    // the first eight bits out of the register, 0x34, land in CAP[11..4], giving 0x0340.
    const Case cases[] = {
        {"format 2", 2,
         "PSHL 16\nPSHL 15\nPSHL 0\nDS PAT\n"
         "PSHL 16\nPSHL 15\nPSHL 0\nPSHL 15\nPSHL 0\nDSC ZERO, CAP",
         0x1234},
        {"format 2, low index first", 2,
         "PSHL 16\nPSHL 0\nPSHL 15\nDS PAT\n"
         "PSHL 16\nPSHL 15\nPSHL 0\nPSHL 15\nPSHL 0\nDSC ZERO, CAP",
         0x2C48},
        {"format 1", 1,
         "PSHL 16\nPSHL 0\nDS PAT\n"
         "PSHL 16\nPSHL 0\nPSHL 0\nDSC ZERO, CAP",
         0x1234},
        {"capture into part of the array", 2,
         "PSHL 16\nPSHL 15\nPSHL 0\nDS PAT\n"
         "PSHL 8\nPSHL 7\nPSHL 0\nPSHL 11\nPSHL 4\nDSC ZERO, CAP",
         0x0340},
    };
    JbiBench bench;
    for (const Case& c : cases)
    {
        // Both formats get the label P. Format 2 needs it for its procedure; in format 1 nothing
        // refers to it.
        std::string program = std::string(c.Format == 1 ? "format 1\n" : "action A : P\nprocedure P required\n")
                            + UserArrays + "P:\nPSHL 10\nPSHL 0x00C\nISS\n" + c.Body;
        // Reads all of CAP as the exit code, in each format's own way: lower and higher index, or
        // start and count.
        program += c.Format == 1 ? "\nPSHL 0\nPSHL 16\nPSHA CAP\nEXIT\n" : "\nPSHL 0\nPSHL 15\nPSHA CAP\nEXIT\n";
        const JbiOutcome outcome = bench.Run(program);
        EXPECT_EQ(outcome.Result, JBI_SUCCESS) << c.Name;
        EXPECT_EQ(static_cast<uint32_t>(outcome.ExitCode), c.Captured) << c.Name;
    }
}

// In the descending form, left 11 and right 4, bit 4 goes out first; in the ascending form the
// order turns round.
TEST(JbiJtag, ReversedSlicesShiftFromTheirHighEnd)
{
    struct Case
    {
        const char* Body;
        const char* Shifted;
    };
    // PAT[11..4] holds 0x23.
    const Case cases[] = {
        {"PSHL 8\nPSHL 11\nPSHL 4\nDS PAT", "11000100"},
        {"PSHL 8\nPSHL 4\nPSHL 11\nDS PAT", "00100011"},
        {"PSHL 4\nPSHL 4\nPSHL 11\nDS PAT", "0011"},
    };
    JbiBench bench;
    for (const Case& c : cases)
    {
        bench.Clear();
        ASSERT_EQ(bench.Run(JtagFormat2(UserArrays, c.Body)).Result, JBI_SUCCESS);
        ASSERT_EQ(bench.BulkCounts.size(), 1u);
        // The shift starts at cycle 10: seven cycles of the start sequence and three from
        // Run-Test/Idle to Shift-DR.
        EXPECT_EQ(bench.Tdi(10, bench.BulkCounts[0]), c.Shifted) << c.Body;
    }
}

// The preamble is shifted first, then the target bits, then the postamble, all in one shift, and
// literals leave from their lowest bit.
TEST(JbiJtag, PaddingSurroundsTheTargetBits)
{
    struct Case
    {
        const char* Name;
        const char* Body;
        const char* Shifted;
        bool Ir;
    };
    // The literal padding forms take the value first and the count on top, the reverse of DSS and
    // ISS: 6 then 3 for DPRL is 110 in three bits, sent as 011, while 4 then 6 for DSS is the
    // value 6 in four bits, sent as 0110. A later padding instruction replaces the earlier one, so
    // a count of 0 removes it. From the arrays, PAT[7..4] is 3 and goes out as 1100.
    const Case cases[] = {
        {"ones and literal", "PSHL 2\nDPR\nPSHL 5\nPSHL 3\nDPOL\nPSHL 4\nPSHL 6\nDSS", "11" "0110" "101", false},
        {"literal and ones", "PSHL 6\nPSHL 3\nDPRL\nPSHL 2\nDPO\nPSHL 4\nPSHL 6\nDSS", "011" "0110" "11", false},
        {"from arrays", "PSHL 7\nPSHL 4\nDPRA PAT\nPSHL 13\nPSHL 12\nDPOA PAT\nPSHL 2\nPSHL 1\nPSHL 0\nDS ZERO",
         "1100" "00" "10", false},
        {"removed", "PSHL 2\nDPR\nPSHL 0\nDPR\nPSHL 4\nPSHL 6\nDSS", "0110", false},
        {"IR ones and literal", "PSHL 3\nIPR\nPSHL 2\nPSHL 2\nIPOL\nPSHL 4\nPSHL 6\nISS", "111" "0110" "01", true},
        {"IR literal and ones", "PSHL 1\nPSHL 1\nIPRL\nPSHL 1\nIPO\nPSHL 4\nPSHL 6\nISS", "1" "0110" "1", true},
        {"IR from arrays", "PSHL 5\nPSHL 4\nIPRA PAT\nPSHL 9\nPSHL 8\nIPOA PAT\nPSHL 4\nPSHL 6\nISS", "11" "0110" "01", true},
        {"DR padding leaves IR scans alone", "PSHL 2\nDPR\nPSHL 4\nPSHL 6\nISS", "0110", true},
    };
    JbiBench bench;
    for (const Case& c : cases)
    {
        bench.Clear();
        ASSERT_EQ(bench.Run(JtagFormat2(UserArrays, c.Body)).Result, JBI_SUCCESS) << c.Name;
        ASSERT_EQ(bench.BulkCounts.size(), 1u) << c.Name;
        // The way to Shift-IR is one cycle longer than to Shift-DR, so IR bits start at 11.
        EXPECT_EQ(bench.Tdi(c.Ir ? 11 : 10, bench.BulkCounts[0]), c.Shifted) << c.Name;
    }
    // Format 1 takes start and count for the array forms.
    bench.Clear();
    ASSERT_EQ(bench.Run("format 1\n" + std::string(UserArrays) + "PSHL 4\nPSHL 4\nDPRA PAT\nPSHL 2\nPSHL 6\nDSS\n"
                        "PSHL 0\nEXIT\n").Result,
              JBI_SUCCESS);
    // Four padding bits and two data bits: PAT from 4 for 4 bits gives 1100, and the low two bits
    // of 6 give 01.
    EXPECT_EQ(bench.Tdi(10, 6), "1100" "01");
}

TEST(JbiJtag, CaptureSkipsThePadding)
{
    // Through bypass with two preamble bits: TDO is TDI one cycle late, so
    // the target's four captured bits are the last preamble bit and the
    // first three data bits.
    JbiBench bench;
    // Shifted are 1 1 and then 0 1 1 0, the low digit of 0x76. TDO delivers 0 1 1 0 1 1, and after
    // the two padding cycles 1 0 1 1 remains, which is 0xD with the lowest bit first. The 7 above
    // it is kept.
    const std::string body = "PSHL 10\nPSHL 0x3FF\nISS\nPSHL 2\nDPR\nPSHL 4\nPSHL 0x76\nDSSC\nEXIT";
    const JbiOutcome outcome = bench.Run(JtagFormat2("", body));
    EXPECT_EQ(outcome.Result, JBI_SUCCESS);
    EXPECT_EQ(outcome.ExitCode, 0x7D);
}

// A scan sets out from Test-Logic-Reset, Run-Test/Idle or a pause state. From Shift-DR it first
// goes to Pause-DR (10) and then takes the way round through Update-DR (11100). After the shift it
// enters the pause state of its own side, and only from there goes on to the stop state.
TEST(JbiJtag, ScansStartFromThePauseStateOfTheirSide)
{
    struct Case
    {
        const char* Name;
        const char* Body;
        const char* Tms;
    };
    // The strings are split by phase. In a four-bit scan 0001 is the shift itself, whose last
    // cycle already leaves for Exit1; the 0 after it enters the pause state, and 110 leads on to
    // Run-Test/Idle.
    const Case cases[] = {
        {"DR scan after an IR scan that stops in Pause-IR",
         "ISTP IRPAUSE\nPSHL 10\nPSHL 0x3FF\nISS\nPSHL 4\nPSHL 0\nDSS",
         "1111100" "1100" "0000000001" "0" "11100" "0001" "0" "110"},
        {"IR scan from Pause-DR", "DSTP DRPAUSE\nPSHL 4\nPSHL 0\nDSS\nPSHL 10\nPSHL 0x3FF\nISS",
         "1111100" "100" "0001" "0" "111100" "0000000001" "0" "110"},
        {"DR scan from Shift-DR", "ST DRSHIFT\nPSHL 4\nPSHL 0\nDSS",
         "111110" "100" "10" "11100" "0001" "0" "110"},
        {"DR scan from Test-Logic-Reset", "ST RESET\nPSHL 4\nPSHL 0\nDSS",
         "111110" "111" "0" "100" "0001" "0" "110"},
        {"stop state Shift-DR", "DSTP DRSHIFT\nPSHL 4\nPSHL 0\nDSS",
         "1111100" "100" "0001" "0" "11100"},
        {"stop state Idle after a pause stop", "DSTP DRPAUSE\nPSHL 4\nPSHL 0\nDSS\nDSTP IDLE\nPSHL 4\nPSHL 0\nDSS",
         "1111100" "100" "0001" "0" "11100" "0001" "0" "110"},
    };
    JbiBench bench;
    for (const Case& c : cases)
    {
        bench.Clear();
        // The expected strings end in the stop state, so the run must add no cycles of its own
        // after it.
        ASSERT_EQ(bench.Run(JtagFormat2("", c.Body), "A", {}, false).Result, JBI_SUCCESS) << c.Name;
        EXPECT_EQ(bench.Tms(), c.Tms) << c.Name;
    }
}

TEST(JbiJtag, EveryScanIsOneBulkShift)
{
    JbiBench bench;
    const std::string body = "PSHL 3\nDPR\nPSHL 12\nPSHL 11\nPSHL 0\nDS PAT\n"
                             "PSHL 16\nPSHL 15\nPSHL 0\nPSHL 15\nPSHL 0\nDSC ZERO, CAP";
    ASSERT_EQ(bench.Run(JtagFormat2(UserArrays, body)).Result, JBI_SUCCESS);
    // Padding set once stays in force for later scans: 3 + 12 = 15 bits, then 3 + 16 = 19.
    EXPECT_EQ(bench.BulkCounts, (std::vector<long>{15, 19}));
    size_t bulk = 0;
    for (const JbiCycle& cycle : bench.Cycles)
    {
        if (!cycle.Bulk)
        {
            // Cycles outside the bulk shifts are state moves, and none of them asks for TDO.
            EXPECT_FALSE(cycle.ReadTdo);
            continue;
        }
        // TDO is wanted only by the capturing scan.
        EXPECT_EQ(cycle.ReadTdo, bulk >= 15);
        // Counts bulk cycles over both scans, so that 15 marks the start of the second. The
        // padding bits of that scan ask for TDO as well.
        ++bulk;
    }
}

TEST(JbiJtag, ScanOfNothingIsAPhaseError)
{
    JbiBench bench;
    // Neither data nor padding is left to shift. The scan is refused before any move, at address
    // 10 after its two arguments.
    JbiOutcome outcome = bench.Run(JtagFormat2("", "PSHL 0\nPSHL 0\nDSS"));
    EXPECT_EQ(outcome.Result, JBI_PHASE_ERROR);
    EXPECT_EQ(outcome.ErrorAddress, 10);
    EXPECT_TRUE(bench.Cycles.empty());
    // Padding alone is something to shift.
    bench.Clear();
    outcome = bench.Run(JtagFormat2("", "PSHL 1\nIPR\nPSHL 0\nPSHL 0\nISS"));
    EXPECT_EQ(outcome.Result, JBI_SUCCESS);
    EXPECT_EQ(bench.BulkCounts, std::vector<long>{1});
}

TEST(JbiJtag, ScanArgumentChecks)
{
    struct Case
    {
        const char* Body;
        int Result;
    };
    // Literals hold at most 32 bits, and a count may not exceed the length of either slice: 15 to
    // 9 has room for seven bits, not eight. The wrong kind of symbol gives two different results:
    // as the source of a scan it is JBI_TYPE_MISMATCH, as the target of a capture
    // JBI_BOUNDS_ERROR.
    const Case cases[] = {
        {"PSHL 33\nPSHL 0\nDSS", JBI_BOUNDS_ERROR},
        {"PSHL -1\nPSHL 0\nISS", JBI_BOUNDS_ERROR},
        {"PSHL 33\nPSHL 0\nDSSC", JBI_BOUNDS_ERROR},
        {"PSHL 0\nPSHL 33\nDPRL", JBI_BOUNDS_ERROR},
        {"PSHL -1\nDPO", JBI_BOUNDS_ERROR},
        {"PSHL 17\nPSHL 15\nPSHL 0\nDS PAT", JBI_BOUNDS_ERROR},
        {"PSHL 4\nPSHL 15\nPSHL -1\nIS PAT", JBI_BOUNDS_ERROR},
        {"PSHL 16\nPSHL 1\nPSHL 16\nDS PAT", JBI_BOUNDS_ERROR},  // reversed slice past the end
        {"PSHL 16\nPSHL 15\nPSHL 0\nPSHL 15\nPSHL 0\nDSC ZERO, PAT", JBI_SUCCESS}, // copy on write
        {"PSHL 17\nPSHL 15\nPSHL 0\nPSHL 15\nPSHL 0\nDSC ZERO, CAP", JBI_BOUNDS_ERROR}, // count above the ranges
        {"PSHL 8\nPSHL 15\nPSHL 0\nPSHL 15\nPSHL 9\nISC ZERO, CAP", JBI_BOUNDS_ERROR},
        {"PSHL 4\nPSHL 3\nPSHL 0\nPSHL 3\nPSHL 0\nDSC ZERO, INTS", JBI_BOUNDS_ERROR}, // capture into an integer array
        {"PSHL 4\nPSHL 19\nPSHL 16\nDPRA PAT", JBI_BOUNDS_ERROR},
        {"PSHL 4\nPSHL 3\nPSHL 0\nDS INTS", JBI_TYPE_MISMATCH},
        {"PSHL 4\nPSHL 3\nPSHL 0\nIS SCALAR", JBI_TYPE_MISMATCH},
        {"PSHL 4\nPSHL 3\nPSHL 0\nPSHL 3\nPSHL 0\nDSC SCALAR, CAP", JBI_TYPE_MISMATCH},
        {"PSHL 3\nPSHL 0\nIPOA SCALAR", JBI_TYPE_MISMATCH},
    };
    // Only results are compared, so the bench is reused without clearing its recordings.
    JbiBench bench;
    for (const Case& c : cases)
        EXPECT_EQ(bench.Run(JtagFormat2(std::string(UserArrays) + "ints INTS[4]\nint SCALAR", c.Body)).Result, c.Result)
            << c.Body;
}

// WAIT in format 2 takes: maximum time, maximum cycles, time, cycles.
std::string Wait(const char* waitState, int cycles, int microseconds, const char* endState)
{
    // The two zeros fill the places of the maxima, which no test here sets. WAIT reads the cycles
    // from the top of the stack, so they are pushed last.
    return "PSHL 0\nPSHL 0\nPSHL " + std::to_string(microseconds) + "\nPSHL " + std::to_string(cycles) + "\nWAIT "
         + waitState + ", " + endState;
}

TEST(JbiJtag, Waits)
{
    struct Case
    {
        const char* Name;
        // A std::string, because Wait builds the text at run time and a pointer into its result
        // would not outlive the initialiser.
        std::string Body;
        const char* Tms;
        std::vector<long> Delays;
    };
    // Cycles hold TMS at the level that keeps the state: 1 in Test-Logic-Reset, 0 in Pause-DR. A
    // time alone moves the TAP only if JTAG was used before; otherwise nothing is clocked. With
    // both counts at zero, or negative, the wait state is not visited. The end state is then still
    // entered if it differs from the wait state; if the two are equal, the TAP stays where it is,
    // here in Pause-DR.
    const Case cases[] = {
        {"cycles and time as the first JTAG use", Wait("IDLE", 5, 100, "IDLE"), "1111100" "00000", {100}},
        {"time only before any JTAG use", Wait("IDLE", 0, 250, "IDLE"), "", {250}},
        {"cycles in Test-Logic-Reset", "ST IDLE\n" + Wait("RESET", 3, 0, "IDLE"), "1111100" "111" "111" "0", {}},
        {"cycles in Pause-DR", Wait("DRPAUSE", 2, 0, "IDLE"), "111110" "1010" "00" "110", {}},
        {"time moves a used TAP", "ST DRPAUSE\n" + Wait("IDLE", 0, 10, "IDLE"), "111110" "1010" "110", {10}},
        {"end state only", "ST IDLE\n" + Wait("IDLE", 0, 0, "DRPAUSE"), "1111100" "1010", {}},
        {"nothing to do", "ST DRPAUSE\n" + Wait("IDLE", 0, 0, "IDLE"), "111110" "1010", {}},
        {"negative counts", "ST IDLE\n" + Wait("IDLE", -5, -7, "IDLE"), "1111100", {}},
        {"time only in a passing state", "ST IDLE\n" + Wait("DRSELECT", 0, 5, "IDLE"), "1111100" "1" "0110", {5}},
    };
    JbiBench bench;
    for (const Case& c : cases)
    {
        bench.Clear();
        ASSERT_EQ(bench.Run(JtagFormat2("", c.Body), "A", {}, false).Result, JBI_SUCCESS) << c.Name;
        EXPECT_EQ(bench.Tms(), c.Tms) << c.Name;
        // A wait that needs no time must record no delay at all, not one of 0.
        EXPECT_EQ(bench.Delays, c.Delays) << c.Name;
    }
    // Format 1 takes only time and cycles.
    bench.Clear();
    // Without the two maxima the time is pushed first and the cycles last: 30 microseconds and 2
    // cycles.
    ASSERT_EQ(bench.Run(std::string("format 1\nPSHL 30\nPSHL 2\nWAIT IDLE, IDLE\nPSHL 0\nEXIT\n"), "A", {}, false)
                  .Result,
              JBI_SUCCESS);
    EXPECT_EQ(bench.Tms(), "1111100" "00");
    EXPECT_EQ(bench.Delays, std::vector<long>{30});
}

// The TAP leaves these states on its next cycle whatever TMS is, so it cannot be clocked while
// waiting there. A time alone is allowed, as the DRSELECT case of the previous test shows.
TEST(JbiJtag, ClockingAWaitInAPassingStateIsAPhaseError)
{
    JbiBench bench;
    for (const char* state : {"DRSELECT", "DRCAPTURE", "DREXIT1", "DREXIT2", "DRUPDATE", "IRUPDATE"})
    {
        bench.Clear();
        const JbiOutcome outcome = bench.Run(JtagFormat2("", Wait(state, 1, 0, "IDLE")));
        EXPECT_EQ(outcome.Result, JBI_PHASE_ERROR) << state;
        // Refused before the start sequence, so not even the reset cycles appear.
        EXPECT_TRUE(bench.Cycles.empty()) << state;
    }
}

// The caller passes a code for where the TAP stands, and the function clocks only the path from
// there. Code 0 uses the path from Run-Test/Idle; 1 and 2 both use the one from a pause state. The
// scan ends in the pause state, with no move to a stop state.
TEST(JbiJtag, ScanPrimitives)
{
    struct Case
    {
        bool Ir;
        int Start;
        const char* Tms;
    };
    const Case cases[] = {
        {false, 0, "100" "0001" "0"},
        {false, 1, "11100" "0001" "0"},
        {false, 2, "11100" "0001" "0"},
        {true, 0, "1100" "0001" "0"},
        {true, 1, "111100" "0001" "0"},
        {true, 2, "111100" "0001" "0"},
    };
    JbiBench bench;
    // 1001 reads the same from either end, so this pattern checks the position of the bits and not
    // their order.
    const unsigned char tdi[1] = {0x09};
    for (const Case& c : cases)
    {
        bench.Clear();
        unsigned char tdo[1] = {0};
        const int rc = c.Ir ? jbi_jtag_irscan(c.Start, 4, tdi, tdo) : jbi_jtag_drscan(c.Start, 4, tdi, tdo);
        EXPECT_EQ(rc, 1);
        EXPECT_EQ(bench.Tms(), c.Tms) << c.Ir << c.Start;
        EXPECT_EQ(bench.BulkCounts, std::vector<long>{4});
        // The string ends with four shift cycles and the one into the pause state, so its length
        // less 5 is the first shift cycle: 8 - 5 = 3 for a DR scan from Run-Test/Idle.
        const size_t entry = std::string(c.Tms).size() - 5;
        EXPECT_EQ(bench.Tdi(entry, 4), "1001");
        EXPECT_TRUE(bench.Cycles[entry].ReadTdo);
    }
    // Any other start code is refused with 0 and without a clock. The null pointer stands for a
    // scan that captures nothing.
    for (int start : {-1, 3, 13})
    {
        bench.Clear();
        EXPECT_EQ(jbi_jtag_drscan(start, 4, tdi, nullptr), 0);
        EXPECT_EQ(jbi_jtag_irscan(start, 4, tdi, nullptr), 0);
        EXPECT_TRUE(bench.Cycles.empty());
    }
}

TEST(JbiJtag, WithoutABulkHookScansClockTheSameCycles)
{
    // The IDCODE read, and scans of a user register with padding and capture.
    const std::string body = "PSHL 3\nDPR\nPSHL 12\nPSHL 11\nPSHL 0\nDS PAT\n"
                             "PSHL 16\nPSHL 15\nPSHL 0\nPSHL 15\nPSHL 0\nDSC ZERO, CAP\n"
                             "PSHL 15\nPSHL 0\nPSHL CAP\nEXPV \"CAP\"";
    // The second program exports CAP, so that the captured bits are compared too and not just the
    // cycles.
    const std::vector<std::string> programs = {JbiExampleFormat2Source(),
                                               JtagFormat2(UserArrays, body)};
    // Runs parallel to programs: entry i is the action started in program i.
    const char* const actions[] = {"READ_IDCODE", "A"};
    for (size_t i = 0; i < programs.size(); ++i)
    {
        JbiBench withHook;
        const JbiOutcome bulk = withHook.Run(programs[i], actions[i]);
        JbiBench without;
        // Has to be set before Run, which then clocks the shifts one cycle at a time.
        without.UseBulkHook = false;
        const JbiOutcome single = without.Run(programs[i], actions[i]);
        ASSERT_EQ(bulk.Result, JBI_SUCCESS) << i;
        // Makes sure that the reference run did use the hook; otherwise two equal runs would be
        // compared and prove nothing.
        EXPECT_FALSE(withHook.BulkCounts.empty()) << i;
        EXPECT_EQ(single.Result, bulk.Result) << i;
        EXPECT_EQ(single.ExitCode, bulk.ExitCode) << i;
        // Compared over the whole run, from the start sequence to the last cycle, so a missing or
        // extra cycle at the edge of a shift shows up here.
        EXPECT_EQ(without.Tms(), withHook.Tms()) << i;
        EXPECT_EQ(without.Tdi(), withHook.Tdi()) << i;
        EXPECT_EQ(without.Messages, withHook.Messages) << i;
        EXPECT_EQ(without.BitExports, withHook.BitExports) << i;
        EXPECT_EQ(without.IntegerExports, withHook.IntegerExports) << i;
    }
    // The IDCODE came through the single cycles.
    JbiBench without;
    without.UseBulkHook = false;
    without.Run(JbiExampleFormat2Source(), "READ_IDCODE");
    // 305419896 is 0x12345678. The loop compares the two ways only with each other; this ties the
    // value read to a known one.
    EXPECT_EQ(without.Messages, std::vector<std::string>{"IDCODE = 305419896"});
}

} // namespace
