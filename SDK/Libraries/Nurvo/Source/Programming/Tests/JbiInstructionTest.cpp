// The instruction set: stack, arithmetic, control flow, variables, arrays,
// text and exports, in both formats where they differ.
#include "JbiTestBench.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

// A format-2 program with one action A whose one procedure runs body.
std::string Format2(const std::string& declarations, const std::string& body)
{
    // Label P stands directly before the body, so the body starts at code offset 0 and an
    // ErrorAddress can be counted by hand. PSHL takes five bytes: after two of them the next
    // instruction is at 10.
    return "action A : P\nprocedure P required\n" + declarations + "\nP:\n" + body + "\n";
}

// Format 1 has neither action nor procedure lines; the body simply follows the declarations. Those
// are written as in format 2, so one declaration string can serve both builders.
std::string Format1(const std::string& declarations, const std::string& body)
{
    return "format 1\n" + declarations + "\n" + body + "\n";
}

// Runs body followed by EXIT and returns the exit code (the top of the stack).
int32_t Evaluate(const std::string& body, const std::string& declarations = "", int format = 2)
{
    // A new bench and a freshly built program for each call keep the cases apart: what one body
    // writes into a variable or an array cannot reach the next.
    JbiBench bench;
    // EXIT takes its code from the top of the stack, so a body must end with its result there. A
    // body may also leave earlier through an EXIT of its own, as the jump cases do.
    const std::string program = format == 2 ? Format2(declarations, body + "\nEXIT") : Format1(declarations, body + "\nEXIT");
    const JbiOutcome outcome = bench.Run(program);
    // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns void. The
    // body is printed since many cases share this line.
    EXPECT_EQ(outcome.Result, JBI_SUCCESS) << body;
    return outcome.ExitCode;
}

// A body and the value it must leave on top of the stack. Bodies are written without the closing
// EXIT, which Evaluate adds.
struct ValueCase
{
    const char* Body;
    int32_t Value;
};

// The value pushed first is the left operand: 5 then 3 gives 5 - 3 = 2 for SUB, and 3 then 2 gives
// 3 > 2 for GT. Comparisons are signed and yield 1 or 0.
TEST(JbiInstructions, ArithmeticAndLogic)
{
    // Results wrap to 32 bits: 0x10000 * 0x10001 is 0x100010000, of which 0x10000 remains.
    // Division truncates toward zero and MOD takes the sign of the dividend, so -7 and 2 give -3
    // and -1. Shift counts use their low five bits: 32 shifts by 0, 33 by 1, and -1 by 31, which
    // leaves 0 of the 8. SHR copies the sign bit. NOT inverts bits, while INV is logical and turns
    // any nonzero value into 0.
    const ValueCase cases[] = {
        {"PSHL 5\nPSHL 3\nADD", 8},
        {"PSHL 0x7FFFFFFF\nPSHL 1\nADD", INT32_MIN},
        {"PSHL 5\nPSHL 3\nSUB", 2},
        {"PSHL 3\nPSHL 5\nSUB", -2},
        {"PSHL -3\nPSHL 7\nMULT", -21},
        {"PSHL 0x10000\nPSHL 0x10001\nMULT", 0x10000},
        {"PSHL 7\nPSHL 2\nDIV", 3},
        {"PSHL -7\nPSHL 2\nDIV", -3},
        {"PSHL 7\nPSHL -2\nDIV", -3},
        {"PSHL -7\nPSHL 2\nMOD", -1},
        {"PSHL 7\nPSHL -2\nMOD", 1},
        {"PSHL 1\nPSHL 4\nSHL", 16},
        {"PSHL 1\nPSHL 31\nSHL", INT32_MIN},
        {"PSHL 1\nPSHL 32\nSHL", 1},
        {"PSHL 1\nPSHL 33\nSHL", 2},
        {"PSHL -8\nPSHL 1\nSHR", -4},
        {"PSHL 0x80000000\nPSHL 31\nSHR", -1},
        {"PSHL 8\nPSHL -1\nSHR", 0},
        {"PSHL 0\nNOT", -1},
        {"PSHL 0x0F0F\nPSHL 0x00FF\nAND", 0x000F},
        {"PSHL 0x0F0F\nPSHL 0x00FF\nOR", 0x0FFF},
        {"PSHL 0x0F0F\nPSHL 0x00FF\nXOR", 0x0FF0},
        {"PSHL 0\nINV", 1},
        {"PSHL -5\nINV", 0},
        {"PSHL 3\nPSHL 2\nGT", 1},
        {"PSHL 2\nPSHL 3\nGT", 0},
        {"PSHL -1\nPSHL 0\nGT", 0},
        {"PSHL -1\nPSHL 0\nLT", 1},
        {"PSHL 4\nPSHL 4\nLT", 0},
        {"PSHL 4\nPSHL 4\nEQU", 1},
        {"PSHL 4\nPSHL -4\nEQU", 0},
        {"PSHL -5\nABS", 5},
        {"PSHL 0x80000000\nABS", INT32_MIN},
        {"PSH0", 0},
        {"PSHL 0xFFFFFFFF", -1},
        {"NOP\nPSHL 9", 9},
    };
    for (const ValueCase& c : cases)
        EXPECT_EQ(Evaluate(c.Body), c.Value) << c.Body;
}

// INT32_MIN / -1 would be 2147483648, one more than a 32-bit integer holds. MOD reports the same
// overflow although its mathematical remainder is 0.
TEST(JbiInstructions, DivisionFaults)
{
    struct Case
    {
        const char* Body;
        int Result;
    };
    const Case cases[] = {
        {"PSHL 1\nPSHL 0\nDIV", JBI_DIVIDE_BY_ZERO},
        {"PSHL 1\nPSHL 0\nMOD", JBI_DIVIDE_BY_ZERO},
        {"PSHL 0x80000000\nPSHL -1\nDIV", JBI_INTEGER_OVERFLOW},
        {"PSHL 0x80000000\nPSHL -1\nMOD", JBI_INTEGER_OVERFLOW},
    };
    JbiBench bench;
    for (const Case& c : cases)
    {
        // The body has no EXIT; the run must end at the fault itself.
        const JbiOutcome outcome = bench.Run(Format2("", c.Body));
        EXPECT_EQ(outcome.Result, c.Result) << c.Body;
        // Two pushes of five bytes each precede the faulting instruction, and the reported address
        // is that of the instruction and not of the one after it.
        EXPECT_EQ(outcome.ErrorAddress, 10) << c.Body;
    }
}

// Prints the top count values of the stack, top first, separated by blanks.
std::string DumpStack(int count)
{
    // PINT and PCHR only append to the pending text and consume what they take, so the code
    // empties the stack from the top down. The single PRNT at the end turns it all into one
    // message: with 1 below 2, a count of 2 gives "2 1 ".
    std::string code;
    for (int i = 0; i < count; ++i)
        code += "PINT\nPSHL 32\nPCHR\n";
    return code + "PRNT\n";
}

// SWPN n exchanges the top with the value n places below it, and DUPN n pushes a copy of that
// value. With n = 0 SWPN changes nothing and DUPN acts like DUP.
TEST(JbiInstructions, StackMoves)
{
    struct Case
    {
        const char* Body;
        // Must be the full depth the body leaves. A larger count would make PINT underflow, and
        // with a smaller one the closing RET would take a leftover value as its return offset.
        int Shown;
        const char* Printed; // top first
    };
    // In the BCH0 case the letters in the comment run from the bottom of the stack to the top,
    // while Printed runs the other way. Nine values go in and twelve come out, so a reading of the
    // result starts at e = 5 and ends at a = 1.
    const Case cases[] = {
        {"PSHL 1\nPSHL 2\nDUP", 3, "2 2 1 "},
        {"PSHL 1\nPSHL 2\nSWP", 2, "1 2 "},
        {"PSHL 1\nPSHL 2\nPSHL 3\nSWPN 2", 3, "1 2 3 "},
        {"PSHL 1\nPSHL 2\nPSHL 3\nSWPN 0", 3, "3 2 1 "},
        {"PSHL 1\nPSHL 2\nPSHL 3\nDUPN 2", 4, "1 3 2 1 "},
        {"PSHL 1\nPSHL 2\nPSHL 3\nDUPN 0", 4, "3 3 2 1 "},
        {"PSHL 1\nPSHL 2\nPOPT", 1, "1 "},
        // a b c d e f g h i -> a h i d e f g a b c d e
        {"PSHL 1\nPSHL 2\nPSHL 3\nPSHL 4\nPSHL 5\nPSHL 6\nPSHL 7\nPSHL 8\nPSHL 9\nBCH0", 12,
         "5 4 3 2 1 7 6 5 4 9 8 1 "},
    };
    JbiBench bench;
    for (const Case& c : cases)
    {
        // Messages is compared as a whole vector, so it must not hold the output of the previous
        // case.
        bench.Clear();
        const JbiOutcome outcome = bench.Run(Format2("", std::string(c.Body) + "\n" + DumpStack(c.Shown) + "RET"));
        EXPECT_EQ(outcome.Result, JBI_SUCCESS) << c.Body;
        EXPECT_EQ(bench.Messages, std::vector<std::string>{c.Printed}) << c.Body;
    }
}

// Overflow and underflow share one result code, JBI_STACK_OVERFLOW; only the error address tells
// which instruction was at fault.
TEST(JbiInstructions, StackLimitsAndUnderflow)
{
    JbiBench bench;
    // 127 values are usable; the 128th push fails at that push.
    std::string pushes;
    // Exactly fills the usable stack, so that each of the two programs below differs only in the
    // instruction that follows.
    for (int i = 0; i < 127; ++i)
        pushes += "PSHL 1\n";
    JbiOutcome outcome = bench.Run(Format2("", pushes + "PSHL 0\nEXIT"));
    EXPECT_EQ(outcome.Result, JBI_STACK_OVERFLOW);
    // The 128th push comes after 127 pushes of five bytes, at 635.
    EXPECT_EQ(outcome.ErrorAddress, 127 * 5);
    // A full stack is still usable: ADD takes two values and pushes one, so it needs no free
    // place. 1 + 1 gives the exit code 2.
    outcome = bench.Run(Format2("", pushes + "ADD\nEXIT"));
    EXPECT_EQ(outcome.Result, JBI_SUCCESS);
    EXPECT_EQ(outcome.ExitCode, 2);

    struct Case
    {
        const char* Body;
        long Address;
    };
    // Each body supplies too few values, mostly one less than needed: BCH0 gets eight of nine,
    // CMPS and the format 2 WAIT three of four, NEXT two of three. The DUPN index 0xFFFFFFFF must
    // be refused as too deep and must not wrap round to a valid place.
    const Case underflows[] = {
        {"ADD", 0},
        {"PSHL 1\nSWP", 5},
        {"PSHL 1\nSWPN 1", 5},
        {"PSHL 1\nDUPN 0xFFFFFFFF", 5},
        {"PSHL 1\nPSHL 1\nPSHL 1\nPSHL 1\nPSHL 1\nPSHL 1\nPSHL 1\nPSHL 1\nBCH0", 40},
        {"EXIT", 0},
        {"PSHL 1\nPSHL 2\nPSHL 3\nCMPS", 15},
        {"PSHL 1\nPSHL 2\nNEXT X", 10},
        {"PSHL 1\nPSHL 2\nPSHL 3\nWAIT IDLE, IDLE", 15},
        {"PINT", 0},
        {"POPT", 0},
    };
    for (const Case& c : underflows)
    {
        // X is there for the NEXT case; the other bodies ignore it.
        outcome = bench.Run(Format2("int X", c.Body));
        EXPECT_EQ(outcome.Result, JBI_STACK_OVERFLOW) << c.Body;
        EXPECT_EQ(outcome.ErrorAddress, c.Address) << c.Body;
    }
    // Format 1 has no procedures: RET on an empty stack is an underflow.
    outcome = bench.Run(Format1("", "RET"));
    EXPECT_EQ(outcome.Result, JBI_STACK_OVERFLOW);
}

// Each path pushes a different value, so the exit code shows which one ran. JMPZ jumps on 0 and
// falls through on 5.
TEST(JbiInstructions, ControlFlow)
{
    const ValueCase cases[] = {
        {"JMP SKIP\nPSHL 1\nEXIT\nSKIP: PSHL 2", 2},
        {"PSHL 0\nJMPZ SKIP\nPSHL 1\nEXIT\nSKIP: PSHL 2", 2},
        {"PSHL 5\nJMPZ SKIP\nPSHL 1\nEXIT\nSKIP: PSHL 2", 1},
        // Subroutine: the return point is pushed as a code offset.
        {"PSHL BACK\nJMP SUB\nBACK: PSHL 3\nEXIT\nSUB: RET", 3},
    };
    for (const ValueCase& c : cases)
        EXPECT_EQ(Evaluate(c.Body), c.Value) << c.Body;
}

TEST(JbiInstructions, CallPushesTheImageOffset)
{
    // CALL leaves the image offset of the following instruction, which a
    // RET takes as a code offset.
    const JamImage image = JamAssemble(Format2("", "CALL SUB\nPSHL 1\nEXIT\nSUB: EXIT"));
    JbiBench bench;
    const JbiOutcome outcome = bench.Run(image);
    EXPECT_EQ(outcome.Result, JBI_SUCCESS);
    // CALL takes five bytes, so the instruction after it is at code offset 5; in the image that is
    // CodeSection + 5.
    EXPECT_EQ(outcome.ExitCode, static_cast<int>(image.CodeSection + 5));

    const JbiOutcome back = bench.Run(Format2("", "CALL SUB\nPSHL 1\nEXIT\nSUB: RET"));
    EXPECT_EQ(back.Result, JBI_BOUNDS_ERROR); // the image offset lies behind this short code
    // CALL and PSHL take five bytes each and EXIT one, which puts the RET of SUB at 11.
    EXPECT_EQ(back.ErrorAddress, 11);
}

// A target outside the code is refused at the transfer itself, so the error address is that of the
// jump and not of the target. Negative values count as outside too.
TEST(JbiInstructions, TransfersMustStayInTheCode)
{
    struct Case
    {
        const char* Body;
        long Address;
    };
    const Case cases[] = {
        {"JMP 1000", 0},
        {"PSHL 0\nJMPZ 1000", 5},
        {"CALL 0x7FFFFFFF", 0},
        {"PSHL 1000\nRET", 5},
        {"PSHL -1\nRET", 5},
        {"PSHL 0\nRET", 5}, // a return to offset 0 is refused
        {"PSHL 1000\nPSHL 5\nPSHL 1\nNEXT I", 15},
    };
    JbiBench bench;
    for (const Case& c : cases)
    {
        const JbiOutcome outcome = bench.Run(Format2("int I", c.Body));
        EXPECT_EQ(outcome.Result, JBI_BOUNDS_ERROR) << c.Body;
        EXPECT_EQ(outcome.ErrorAddress, c.Address) << c.Body;
    }
}

// FOR I = start TO end STEP step: prints I each time.
std::string ForLoop(int start, int end, int step)
{
    return "PSHL " + std::to_string(start) + "\nPOPV I\nPSHL TOP\nPSHL " + std::to_string(end) + "\nPSHL "
         + std::to_string(step) + "\nTOP: PSHV I\nPINT\nPSHL 32\nPCHR\nNEXT I\nPRNT\nPSHV I\nEXIT";
}

TEST(JbiInstructions, NextTestsBeforeItSteps)
{
    struct Case
    {
        int Start, End, Step;
        const char* Printed;
        int Last;
    };
    const Case cases[] = {
        {1, 3, 1, "1 2 3 ", 3},
        {5, 3, 1, "5 ", 5},    // the body runs once even past the end
        {3, 1, -1, "3 2 1 ", 1},
        {0, 10, 4, "0 4 8 12 ", 12},
        {7, 7, 0, "7 ", 7},
    };
    JbiBench bench;
    for (const Case& c : cases)
    {
        bench.Clear();
        const JbiOutcome outcome = bench.Run(Format2("int I", ForLoop(c.Start, c.End, c.Step)));
        EXPECT_EQ(outcome.Result, JBI_SUCCESS);
        EXPECT_EQ(bench.Messages, std::vector<std::string>{c.Printed}) << c.Start << " " << c.End;
        EXPECT_EQ(outcome.ExitCode, c.Last);
    }
}

TEST(JbiInstructions, ScalarVariables)
{
    // POPV takes the value off the stack, so the PSHV has to fetch it from the variable again.
    EXPECT_EQ(Evaluate("PSHL 7\nPOPV X\nPSHV X", "int X"), 7);
    EXPECT_EQ(Evaluate("PSHV X", "int X = -4"), -4);
    EXPECT_EQ(Evaluate("PSHV B", "bool B = 1"), 1);
    // The read-only bit does not stop POPV.
    EXPECT_EQ(Evaluate("PSHL 9\nPOPV C\nPSHV C", "const C = 5"), 9);
    EXPECT_EQ(Evaluate("PSHL 7\nPOPV X\nPSHV X", "int X", 1), 7);
}

TEST(JbiInstructions, IntegerArrays)
{
    // T has initial data and W has none. WO and IW are given as raw symbol lines to set their
    // attributes directly.
    const std::string arrays = "ints T[3] = 10, 20, -30\nints W[4]\n"
                               "symbol WO attr=0x18 size=2\nsymbol IW attr=0x1D size=2 data=bytes:0000000500000006";
    // PSHE takes an index; POPE takes an index from the top and the value below it. In the copy
    // case T[0] becomes 7 and T[2] is still -30, together -23, so the copy carries the untouched
    // elements along. The IW case shows the same: element 0 is written, and element 1 still reads
    // 6.
    const ValueCase cases[] = {
        {"PSHL 2\nPSHE T", -30},
        {"PSHL 42\nPSHL 3\nPOPE W\nPSHL 3\nPSHE W", 42},
        {"PSHL 0\nPSHE W", 0},
        // The first write makes a writable copy of initial data.
        {"PSHL 7\nPSHL 0\nPOPE T\nPSHL 0\nPSHE T\nPSHL 2\nPSHE T\nADD", -23},
        // Initialised and marked writable: readable only after a write.
        {"PSHL 1\nPSHL 0\nPOPE IW\nPSHL 1\nPSHE IW", 6},
    };
    for (const ValueCase& c : cases)
        EXPECT_EQ(Evaluate(c.Body, arrays), c.Value) << c.Body;

    struct Fault
    {
        const char* Body;
        int Format;
    };
    // An index error, a forbidden access and a symbol of the wrong kind share JBI_BOUNDS_ERROR. T
    // holds elements 0 to 2 and W 0 to 3, so 3 and 4 are the first indexes past their ends.
    const Fault faults[] = {
        {"PSHL 0\nPSHE WO", 2},          // write-only
        {"PSHL 0\nPSHE IW", 2},          // not yet written
        {"PSHL 1\nPSHL 0\nPOPE T", 1},   // no copies in format 1
        {"PSHL 1\nPSHL 0\nPOPE IW", 1},
        {"PSHL 3\nPSHE T", 2},           // index checks
        {"PSHL -1\nPSHE T", 2},
        {"PSHL 1\nPSHL 4\nPOPE W", 2},
        {"PSHL 0\nPSHE X", 2},           // not an integer array
        {"PSHL 0\nPSHL 0\nPOPE BITS", 2},
    };
    JbiBench bench;
    for (const Fault& f : faults)
    {
        // X and BITS are symbols of the wrong kind for PSHE and POPE.
        const std::string declarations = arrays + "\nint X\nbits BITS[8]";
        const JbiOutcome outcome =
            bench.Run(f.Format == 2 ? Format2(declarations, f.Body) : Format1(declarations, f.Body));
        EXPECT_EQ(outcome.Result, JBI_BOUNDS_ERROR) << f.Body << " format " << f.Format;
    }
    // Format 1 refuses writes only where a copy of initial data would be needed; an array without
    // such data is writable.
    EXPECT_EQ(Evaluate("PSHL 0x55\nPSHL 1\nPOPE W\nPSHL 1\nPSHE W", "ints W[2]", 1), 0x55);
}

// Index 0 is the lowest bit of the literal, so B[3..0] is 3 and B[15..12] is 0xA. B has initial
// data, W starts as zeros and Z is compressed.
const char* const BitArrays = "bits B[16] = 0xA5C3\nbits W[16]\nbits Z[8] compressed = 0xF0\n";

// Format 2 takes the lower index and then the higher; format 1 takes a start and a count. The
// slice B[11..4] is therefore 4, 11 in one and 4, 8 in the other, and reads (0xA5C3 >> 4) & 0xFF =
// 0x5C in both.
TEST(JbiInstructions, BooleanSlicesToAndFromIntegers)
{
    struct Case
    {
        const char* Body;
        int Format;
        int32_t Value;
    };
    // POPA expects the value below the two slice numbers. Value bits beyond the slice are dropped:
    // 0xFFFFFFFF into B[3..0] changes only the low digit, 0xA5C3 to 0xA5CF.
    const Case cases[] = {
        {"PSHL 4\nPSHL 11\nPSHA B", 2, 0x5C},    // B[11..4]
        {"PSHL 0\nPSHL 15\nPSHA B", 2, 0xA5C3},
        {"PSHL 15\nPSHL 15\nPSHA B", 2, 1},
        {"PSHL 4\nPSHL 8\nPSHA B", 1, 0x5C},     // start 4, count 8
        {"PSHL 0\nPSHL 7\nPSHA Z", 2, 0xF0},     // compressed data reads
        {"PSHL 0xAB\nPSHL 4\nPSHL 11\nPOPA W\nPSHL 0\nPSHL 15\nPSHA W", 2, 0x0AB0},
        {"PSHL 0xAB\nPSHL 4\nPSHL 8\nPOPA W\nPSHL 0\nPSHL 16\nPSHA W", 1, 0x0AB0},
        {"PSHL 0xFFFFFFFF\nPSHL 0\nPSHL 3\nPOPA B\nPSHL 0\nPSHL 15\nPSHA B", 2, 0xA5CF}, // copy on write
    };
    for (const Case& c : cases)
        EXPECT_EQ(Evaluate(c.Body, BitArrays, c.Format), c.Value) << c.Body;

    struct Fault
    {
        const char* Body;
        int Format;
    };
    // A slice holds 1 to 32 bits. Bits 8 to 16 of B fail because its last index is 15.
    const Fault faults[] = {
        {"PSHL 5\nPSHL 4\nPSHA B", 2},            // higher below lower
        {"PSHL 0\nPSHL 32\nPSHA W", 2},           // 33 bits
        {"PSHL 8\nPSHL 16\nPSHA B", 2},           // past the end
        {"PSHL 0\nPSHL 0\nPSHA X", 2},            // not a Boolean array
        {"PSHL 1\nPSHL 5\nPSHL 4\nPOPA W", 2},    // no reversed slices
        {"PSHL 1\nPSHL 0\nPSHL 32\nPOPA W", 2},
        {"PSHL 1\nPSHL 0\nPSHL 0\nPOPA Z", 2},    // compressed data is read-only
        {"PSHL 1\nPSHL 0\nPSHL 1\nPOPA Z", 1},
        {"PSHL 1\nPSHL 0\nPSHL 1\nPOPA B", 1},    // no copies in format 1
        {"PSHL 1\nPSHL 0\nPSHL 0\nPSHA B", 1},    // count 0
    };
    JbiBench bench;
    for (const Fault& f : faults)
    {
        const std::string declarations = std::string(BitArrays) + "int X";
        const JbiOutcome outcome =
            bench.Run(f.Format == 2 ? Format2(declarations, f.Body) : Format1(declarations, f.Body));
        EXPECT_EQ(outcome.Result, JBI_BOUNDS_ERROR) << f.Body << " format " << f.Format;
    }
}

TEST(JbiInstructions, CopyBetweenBooleanArrays)
{
    // Pushed: destination left, destination right, source left, source right.
    const ValueCase cases[] = {
        {"PSHL 7\nPSHL 0\nPSHL 11\nPSHL 4\nCOPY B, W\nPSHL 0\nPSHL 7\nPSHA W", 0x5C},
        {"PSHL 0\nPSHL 7\nPSHL 11\nPSHL 4\nCOPY B, W\nPSHL 0\nPSHL 7\nPSHA W", 0x3A}, // reversed
        {"PSHL 7\nPSHL 0\nPSHL 4\nPSHL 11\nCOPY B, W\nPSHL 0\nPSHL 7\nPSHA W", 0x3A},
        {"PSHL 0\nPSHL 7\nPSHL 4\nPSHL 11\nCOPY B, W\nPSHL 0\nPSHL 7\nPSHA W", 0x5C}, // both ascending
        {"PSHL 7\nPSHL 0\nPSHL 15\nPSHL 0\nCOPY B, W\nPSHL 0\nPSHL 15\nPSHA W", 0xC3}, // the smaller range
        {"PSHL 15\nPSHL 8\nPSHL 7\nPSHL 0\nCOPY Z, B\nPSHL 0\nPSHL 15\nPSHA B", 0xF0C3},
        // Within one array.
        {"PSHL 3\nPSHL 0\nPSHL 15\nPSHL 12\nCOPY B, B\nPSHL 0\nPSHL 15\nPSHA B", 0xA5CA},
    };
    // Each case starts from the declared arrays again, so the bits of W outside the destination
    // are known to be 0.
    for (const ValueCase& c : cases)
        EXPECT_EQ(Evaluate(c.Body, BitArrays), c.Value) << c.Body;
    // Format 1: destination start, source start, count.
    EXPECT_EQ(Evaluate("PSHL 2\nPSHL 4\nPSHL 8\nCOPY B, W\nPSHL 0\nPSHL 16\nPSHA W", BitArrays, 1), 0x5C << 2);

    // Two descending ranges may differ in length, and the smaller counts; two ascending ones, here
    // 4 and 8 bits long, may not.
    const char* faults[] = {
        "PSHL 0\nPSHL 3\nPSHL 4\nPSHL 11\nCOPY B, W", // ascending ranges of different length
        "PSHL 7\nPSHL 0\nPSHL 7\nPSHL 0\nCOPY B, Z",  // compressed destination
        "PSHL 16\nPSHL 9\nPSHL 7\nPSHL 0\nCOPY B, W", // past the end
    };
    JbiBench bench;
    for (const char* body : faults)
        EXPECT_EQ(bench.Run(Format2(BitArrays, body)).Result, JBI_BOUNDS_ERROR) << body;
    // The destination B has initial data, which format 1 cannot copy to writable storage.
    EXPECT_EQ(bench.Run(Format1(BitArrays, "PSHL 0\nPSHL 0\nPSHL 8\nCOPY W, B")).Result, JBI_BOUNDS_ERROR);
}

TEST(JbiInstructions, MaskedCompares)
{
    // B and C differ only in bits 2 and 3 (digits 3 and F). M masks the low digit out, so they
    // compare equal; N looks at nothing else, so they differ.
    const std::string arrays = std::string(BitArrays) + "bits C[16] = 0xA5CF\nbits M[16] = 0xFFF0\nbits N[16] = 0x000F";
    // Format 2 pushes mask left, mask right, second left and right, first
    // left and right.
    const ValueCase cases[] = {
        {"PSHL 15\nPSHL 0\nPSHL 15\nPSHL 0\nPSHL 15\nPSHL 0\nCMPA B, C, M", 1},
        {"PSHL 15\nPSHL 0\nPSHL 15\nPSHL 0\nPSHL 15\nPSHL 0\nCMPA B, C, N", 0},
        {"PSHL 3\nPSHL 0\nPSHL 15\nPSHL 4\nPSHL 15\nPSHL 4\nCMPA B, C, N", 1}, // the smallest range counts
        // Values: count, mask, b, a.
        {"PSHL 8\nPSHL 0xF0\nPSHL 0x1F\nPSHL 0x2F\nCMPS", 0},
        {"PSHL 8\nPSHL 0x0F\nPSHL 0x1F\nPSHL 0x2F\nCMPS", 1},
        {"PSHL 4\nPSHL 0xF0\nPSHL 0x1F\nPSHL 0x2F\nCMPS", 0}, // the count does not narrow the mask
    };
    // For CMPS, 0x1F and 0x2F differ in 0x30: mask 0xF0 sees that and gives 0, mask 0x0F does not
    // and gives 1.
    for (const ValueCase& c : cases)
        EXPECT_EQ(Evaluate(c.Body, arrays), c.Value) << c.Body;
    // Format 1: count, mask start, second start, first start.
    EXPECT_EQ(Evaluate("PSHL 16\nPSHL 0\nPSHL 0\nPSHL 0\nCMPA B, C, M", arrays, 1), 1);
    // With a count of 4 only the low digits are compared, and N covers all of them.
    EXPECT_EQ(Evaluate("PSHL 4\nPSHL 0\nPSHL 0\nPSHL 0\nCMPA B, C, N", arrays, 1), 0);

    // CMPS accepts counts from 1 to 32, and both neighbours of that range are tried. The pair
    // pushed last belongs to the first array, so 16, 1 runs past the end of B.
    const char* faults[] = {
        "PSHL 0\nPSHL 0\nPSHL 0\nPSHL 0\nCMPS",
        "PSHL 33\nPSHL 0\nPSHL 0\nPSHL 0\nCMPS",
        "PSHL 0\nPSHL 1\nPSHL 0\nPSHL 1\nPSHL 0\nPSHL 1\nCMPA B, C, M", // ascending ranges
        "PSHL 15\nPSHL 0\nPSHL 15\nPSHL 0\nPSHL 16\nPSHL 1\nCMPA B, C, M", // past the end
    };
    JbiBench bench;
    for (const char* body : faults)
        EXPECT_EQ(bench.Run(Format2(arrays, body)).Result, JBI_BOUNDS_ERROR) << body;
}

TEST(JbiInstructions, GrowingArrays)
{
    const std::string arrays = "bits D[8]\nints I[2]\nbits B[8] = 0x5A\nint S";
    // DYNA takes the new size. In the second case bit 39 of the grown D is set, and the slice from
    // 8 to 39 puts it at bit 31, hence INT32_MIN. In the third, I[1] held 5 before the growth and
    // adds 0 after it.
    const ValueCase cases[] = {
        // Grown storage is zero and the old contents are gone.
        {"PSHL 0xFF\nPSHL 0\nPSHL 7\nPOPA D\nPSHL 40\nDYNA D\nPSHL 0\nPSHL 31\nPSHA D", 0},
        {"PSHL 40\nDYNA D\nPSHL 1\nPSHL 39\nPSHL 39\nPOPA D\nPSHL 8\nPSHL 39\nPSHA D", INT32_MIN},
        {"PSHL 5\nPSHL 1\nPOPE I\nPSHL 100\nDYNA I\nPSHL 99\nPSHE I\nPSHL 1\nPSHE I\nADD", 0},
        // Not larger: nothing changes.
        {"PSHL 5\nPSHL 1\nPOPE I\nPSHL 1\nDYNA I\nPSHL 1\nPSHE I", 5},
    };
    for (const ValueCase& c : cases)
        EXPECT_EQ(Evaluate(c.Body, arrays), c.Value) << c.Body;

    JbiBench bench;
    // Growing would discard the contents, and B still stands on its initial data, so DYNA refuses
    // it. The last program below writes to B first and then succeeds.
    EXPECT_EQ(bench.Run(Format2(arrays, "PSHL 100\nDYNA B")).Result, JBI_ASSIGN_TO_CONST);
    EXPECT_EQ(bench.Run(Format2(arrays, "PSHL 100\nDYNA S")).Result, JBI_TYPE_MISMATCH);
    // After its writable copy an initialised array may grow.
    EXPECT_EQ(bench.Run(Format2(arrays, "PSHL 1\nPSHL 0\nPSHL 0\nPOPA B\nPSHL 100\nDYNA B\nPSHL 0\nEXIT")).Result,
              JBI_SUCCESS);
}

TEST(JbiInstructions, MessageText)
{
    struct Case
    {
        const char* Body;
        const char* Printed;
    };
    // PCHR uses the low eight bits and replaces whatever is not 1 to 127 with 0x7F: 0x141 becomes
    // 0x41, 'A', while 0, 200 and -1 become 0x7F. PRNT without any text still delivers an empty
    // message.
    const Case cases[] = {
        {"PSTR \"A=\"\nPSHL -12\nPINT\nPSHL 66\nPCHR\nPRNT", "A=-12B"},
        {"PSHL 0\nPINT\nPRNT", "0"},
        {"PSHL 0x80000000\nPINT\nPRNT", "-2147483648"},
        {"PSHL 0x141\nPCHR\nPSHL 0\nPCHR\nPSHL 200\nPCHR\nPSHL -1\nPCHR\nPRNT", "A\x7F\x7F\x7F"},
        {"PRNT", ""},
    };
    JbiBench bench;
    for (const Case& c : cases)
    {
        bench.Clear();
        EXPECT_EQ(bench.Run(Format2("", std::string(c.Body) + "\nPSHL 0\nEXIT")).Result, JBI_SUCCESS);
        EXPECT_EQ(bench.Messages, std::vector<std::string>{c.Printed}) << c.Body;
    }

    // Text without PRNT is never shown.
    bench.Clear();
    bench.Run(Format2("", "PSTR \"lost\"\nPSHL 0\nEXIT"));
    EXPECT_TRUE(bench.Messages.empty());

    // At most 1,024 characters, whatever appends them.
    for (const char* piece : {"PSTR \"abcdefgh\"", "PSHL 1234567\nPINT", "PSHL 88\nPCHR"})
    {
        bench.Clear();
        const std::string body = "PSHL 0\nPOPV I\nPSHL TOP\nPSHL 1100\nPSHL 1\nTOP: " + std::string(piece)
                               + "\nNEXT I\nPRNT\nPSHL 0\nEXIT";
        EXPECT_EQ(bench.Run(Format2("int I", body)).Result, JBI_SUCCESS);
        // ASSERT, because the next line indexes Messages[0].
        ASSERT_EQ(bench.Messages.size(), 1u);
        EXPECT_EQ(bench.Messages[0].size(), 1024u) << piece;
    }
}

TEST(JbiInstructions, Exports)
{
    JbiBench bench;
    // EXPV takes the higher index, the lower index and the symbol, which PSHL pushes by name. The
    // text starts with the lowest bit: B[11..4] is 0x5C, binary 01011100, and is exported as
    // 00111010.
    const std::string body = "PSHL 42\nEXPT \"ANSWER\"\nPSHL 11\nPSHL 4\nPSHL B\nEXPV \"BITS\"\n"
                             "PSHL 7\nPSHL 7\nPSHL Z\nEXPV \"ONE\"\nPSHL 0\nEXIT";
    ASSERT_EQ(bench.Run(Format2(BitArrays, body)).Result, JBI_SUCCESS);
    EXPECT_EQ(bench.IntegerExports, (std::vector<std::pair<std::string, long>>{{"ANSWER", 42}}));
    EXPECT_EQ(bench.BitExports,
              (std::vector<std::pair<std::string, std::string>>{{"BITS", "00111010"}, {"ONE", "1"}}));

    bench.Clear();
    // The two indexes are swapped here; EXPV, unlike COPY, takes no ascending range.
    EXPECT_EQ(bench.Run(Format2(BitArrays, "PSHL 4\nPSHL 11\nPSHL B\nEXPV \"BITS\"")).Result, JBI_BOUNDS_ERROR);
    EXPECT_EQ(bench.Run(Format2(BitArrays, "PSHL 11\nPSHL 4\nPSHL 99\nEXPV \"BITS\"")).Result, JBI_UNDEFINED_SYMBOL);
    EXPECT_EQ(bench.Run(Format1(BitArrays, "PSHL 7\nEXPT \"F1\"\nPSHL 0\nEXIT")).Result, JBI_SUCCESS);
    EXPECT_EQ(bench.IntegerExports.back(), (std::pair<std::string, long>{"F1", 7}));
    const JbiOutcome outcome = bench.Run(Format1(BitArrays, "PSHL 1\nPSHL 0\nPSHL 0\nEXPV \"X\""));
    EXPECT_EQ(outcome.Result, JBI_ILLEGAL_OPCODE);
    // Three pushes precede EXPV, which format 1 does not know.
    EXPECT_EQ(outcome.ErrorAddress, 15);
    // Holds for the whole run of programs since Clear, so the refused EXPV calls have exported
    // nothing.
    EXPECT_TRUE(bench.BitExports.empty());
}

} // namespace
