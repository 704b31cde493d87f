// Malformed and hostile images: every layout fault, bad reference and
// resource limit ends the run with a clear result code.
#include "JbiExamples.h"
#include "JbiTestBench.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <set>

namespace {

// Base image for the layout and bit-flip tests. Action A links three procedures, so that the links
// between their records can be broken. The data section holds three kinds of initialised array:
// INIT takes 2 bytes, TABLE 2 x 4 = 8, and PACKED follows at offset 10 as a 4-byte length and its
// compressed stream. The cases find fields by these sizes and by the order of declaration, so a
// change here can move the bytes they edit.
const char* const LayoutProgram = R"(
action A : P0 P1 P2
procedure P0 required
procedure P1 recommended
procedure P2 required
bits INIT[16] = 0x1234
ints TABLE[2] = 5, 6
bits PACKED[64] compressed = bytes:0102030401020304
P0: PSTR "P0"
    PRNT
    RET
P1: RET
P2: PSHL 0
    EXIT
)";

// One edit to a freshly assembled image, with the result code and error address the run must then
// give. The case tables fill the fields by position, so their order matters.
struct LayoutCase
{
    const char* Name;
    std::function<void(JamImage&)> Mutate;
    int Result;
    long ErrorAddress; // -1: not set
};

// Assembles the program anew for each case, so that no edit carries over into the next, but keeps
// one bench throughout, so a failed run must leave the player able to run again. Format 1 programs
// are also run with action "A", although they declare no actions; their unchanged image still has
// to succeed.
void RunLayoutCases(const std::vector<LayoutCase>& cases, const std::string& program, const std::vector<std::string>& init = {})
{
    JbiBench bench;
    for (const LayoutCase& c : cases)
    {
        JamImage image = JamAssemble(program);
        c.Mutate(image);
        const JbiOutcome outcome = bench.Run(image, "A", init);
        EXPECT_EQ(outcome.Result, c.Result) << c.Name;
        EXPECT_EQ(outcome.ErrorAddress, c.ErrorAddress) << c.Name;
    }
}

TEST(JbiHostile, Format2LayoutMustFitTheImage)
{
    // A count no small image can hold: 0x10000000 procedure records of 13 bytes would take 3.25
    // GiB.
    const uint32_t huge = 0x10000000;
    // Procedure records are 13 bytes, with the next index at +4 and the entry at +9, so P1 starts
    // at 13 and P2 at 26. With three procedures, 3 is the first index outside the table. Pointing
    // P2 back to 1 gives P0, P1, P2, P1, and the second visit to P1 ends the run. Data byte 2 + 8
    // + 1 is the second length byte of PACKED, which turns 8 into 0x1008 = 4104 bytes, more than
    // its stream yields. Faults in the layout leave the address at -1; a bad entry reports itself.
    const std::vector<LayoutCase> cases = {
        {"unchanged", [](JamImage&) {}, JBI_SUCCESS, -1},
        {"header cut short", [](JamImage& i) { i.Bytes.resize(60); }, JBI_IO_ERROR, -1},
        {"string table outside", [](JamImage& i) { i.SetWord(0x0C, i.Size() + 1); }, JBI_IO_ERROR, -1},
        {"code ends outside", [](JamImage& i) { i.SetWord(0x24, i.Size() + 10); }, JBI_IO_ERROR, -1},
        {"code starts after its end", [](JamImage& i) { i.SetWord(0x20, i.DebugSection + 1); }, JBI_IO_ERROR, -1},
        {"data section outside", [](JamImage& i) { i.SetWord(0x1C, 0xFFFFFFF0); }, JBI_IO_ERROR, -1},
        {"too many symbols", [=](JamImage& i) { i.SetWord(0x40, huge); }, JBI_IO_ERROR, -1},
        {"too many actions", [=](JamImage& i) { i.SetWord(0x30, huge); }, JBI_IO_ERROR, -1},
        {"too many procedures", [=](JamImage& i) { i.SetWord(0x34, huge); }, JBI_IO_ERROR, -1},
        {"action table outside", [](JamImage& i) { i.SetWord(0x04, i.Size() - 4); }, JBI_IO_ERROR, -1},
        {"procedure table outside", [](JamImage& i) { i.SetWord(0x08, 0xFFFFFFFF); }, JBI_IO_ERROR, -1},
        {"initialised bits outside",
         [](JamImage& i) { i.SetWord(i.SymbolRecord("INIT") + 5, 0x7FFFFFFF); }, JBI_IO_ERROR, -1},
        {"initialised integers outside",
         [](JamImage& i) { i.SetWord(i.SymbolRecord("TABLE") + 9, 0x40000000); }, JBI_IO_ERROR, -1},
        {"compressed data outside",
         [](JamImage& i) { i.SetWord(i.SymbolRecord("PACKED") + 5, 0xFFFFFF00); }, JBI_IO_ERROR, -1},
        {"compressed data longer than the stream",
         [](JamImage& i) { i.Bytes[i.DataSection + 2 + 8 + 1] = 0x10; }, JBI_UNEXPECTED_EOF, -1},
        {"compressed data without its length",
         [](JamImage& i) { i.SetWord(i.SymbolRecord("PACKED") + 5, static_cast<uint32_t>(i.Size() - 2 - i.DataSection)); },
         JBI_UNEXPECTED_EOF, -1},
        {"action name outside the strings", [](JamImage& i) { i.SetWord(i.ActionTable, 0x00FFFFFF); },
         JBI_ILLEGAL_SYMBOL, -1},
        {"first procedure outside the table", [](JamImage& i) { i.SetWord(i.ActionTable + 8, 3); },
         JBI_SCOPE_ERROR, -1},
        {"next procedure outside the table", [](JamImage& i) { i.SetWord(i.ProcedureTable + 13 + 4, 7); },
         JBI_SCOPE_ERROR, -1},
        {"procedure chain loops", [](JamImage& i) { i.SetWord(i.ProcedureTable + 26 + 4, 1); },
         JBI_REDEFINED_SYMBOL, -1},
        {"procedure entry outside the code",
         [](JamImage& i) { i.SetWord(i.ProcedureTable + 26 + 9, 0x1000); }, JBI_BOUNDS_ERROR, 0x1000},
    };
    RunLayoutCases(cases, LayoutProgram);
}

TEST(JbiHostile, NamesAreCheckedWhenTheyAreUsed)
{
    // A recommended procedure's name is read only for the init list.
    const std::vector<LayoutCase> cases = {
        {"procedure name outside the strings", [](JamImage& i) { i.SetWord(i.ProcedureTable + 13, 0x00FFFFFF); },
         JBI_ILLEGAL_SYMBOL, -1},
    };
    // The init list names P1, which forces the lookup that reads the damaged name.
    RunLayoutCases(cases, LayoutProgram, {"P1=0"});
    // The same damage without an init list must not matter, which ties the check to the use of the
    // name and not to loading. P0 is required, and its name is not needed to run it.
    const std::vector<LayoutCase> unused = {
        {"procedure name unused", [](JamImage& i) { i.SetWord(i.ProcedureTable + 13, 0x00FFFFFF); }, JBI_SUCCESS, -1},
        {"required procedure's name", [](JamImage& i) { i.SetWord(i.ProcedureTable, 0x00FFFFFF); }, JBI_SUCCESS, -1},
    };
    RunLayoutCases(unused, LayoutProgram);

    // Format 1 reads symbol names only for the init list, and only as far
    // as the comparison needs: a name that matches up to the end of the
    // image is unterminated.
    const std::string format1 = "format 1\nint X\nPSHL 0\nEXIT\n";
    // The name offset starts at byte +1 of a format 1 symbol record. 0xFF there puts the name far
    // beyond the image.
    const std::vector<LayoutCase> format1Cases = {
        {"symbol name outside the strings", [](JamImage& i) { i.Bytes[i.SymbolTable + 1] = 0xFF; },
         JBI_ILLEGAL_SYMBOL, -1},
        {"symbol name unterminated",
         [](JamImage& i) {
             // Cuts the image where the CRC field began, so that the byte before it becomes the
             // last one. This has to come first, because the next steps use the new size.
             i.Bytes.resize(i.CrcOffset);
             // Makes the string table start at the last byte of the image. With the name offset
             // set to 0 below, the name of the symbol starts there too.
             i.SetWord(0x04, static_cast<uint32_t>(i.Size() - 1));
             i.Bytes[i.SymbolTable + 1] = 0;
             i.Bytes[i.SymbolTable + 2] = 0;
             // The name now matches the "X" of the init list, but the image ends where its
             // terminator should be. The comparison has to stop there and not read on.
             i.Bytes.back() = 'X';
         },
         JBI_ILLEGAL_SYMBOL, -1},
    };
    RunLayoutCases(format1Cases, format1, {"X=1"});
}

// Format 1 has its own header positions, as the edits show: string table at 0x04, symbol table at
// 0x10, end of code at 0x1C and symbol count at 0x30. A symbol table five bytes before the end
// starts inside the image but has no room for the records of X and B, so checking the start alone
// is not enough.
TEST(JbiHostile, Format1LayoutMustFitTheImage)
{
    const std::vector<LayoutCase> cases = {
        {"unchanged", [](JamImage&) {}, JBI_SUCCESS, -1},
        {"code ends outside", [](JamImage& i) { i.SetWord(0x1C, i.Size() + 1); }, JBI_IO_ERROR, -1},
        {"symbol table outside", [](JamImage& i) { i.SetWord(0x10, i.Size() - 5); }, JBI_IO_ERROR, -1},
        {"too many symbols", [](JamImage& i) { i.SetWord(0x30, 0x01000000); }, JBI_IO_ERROR, -1},
        {"string table outside", [](JamImage& i) { i.SetWord(0x04, 0xFFFFFFFF); }, JBI_IO_ERROR, -1},
    };
    RunLayoutCases(cases, "format 1\nint X\nbits B[8] = 0x55\nPSHL 0\nEXIT\n");
}

// Addresses count from the start of the code, and PSHL takes five bytes, an opcode and a 4-byte
// argument. The top two bits of an opcode give its number of arguments: 0x40 needs 4 bytes but has
// 2, and 0xC0 needs 12 but has fewer. An instruction cut short is a syntax error at its own
// opcode, while running out exactly between two instructions is an unexpected end.
TEST(JbiHostile, ExecutionMustStayInsideTheCode)
{
    struct Case
    {
        const char* Body;
        int Result;
        long Address;
    };
    const Case cases[] = {
        {"PSHL 1", JBI_UNEXPECTED_EOF, 5},           // falls off the end
        {"NOP\n.byte 0x40 0x00 0x00", JBI_SYNTAX_ERROR, 1},
        {".byte 0xC0 0 0 0 0 0 0 0 0 0 0 0", JBI_SYNTAX_ERROR, 0},
        {"PSTR 0x7FFFFFFF", JBI_BOUNDS_ERROR, 0},
        {"PSHL 1\nEXPT 0x7FFFFFFF", JBI_BOUNDS_ERROR, 5},
    };
    JbiBench bench;
    for (const Case& c : cases)
    {
        const JbiOutcome outcome = bench.Run("action A : P\nprocedure P required\nP:\n" + std::string(c.Body) + "\n");
        EXPECT_EQ(outcome.Result, c.Result) << c.Body;
        EXPECT_EQ(outcome.ErrorAddress, c.Address) << c.Body;
    }
    // Format 1 starts at the first byte: an empty code section ends at once.
    const JbiOutcome empty = bench.Run(std::string("format 1\nint X\n"));
    EXPECT_EQ(empty.Result, JBI_UNEXPECTED_EOF);
    EXPECT_EQ(empty.ErrorAddress, 0);
}

TEST(JbiHostile, SymbolReferencesMustExist)
{
    // Each instruction with enough values below it and a symbol index
    // outside the table; the instruction follows six pushes.
    const char* instructions[] = {
        "PSHV 99",      "POPV 99",       "PSHE 99",         "POPE 99",         "PSHA 99",
        "POPA 99",      "DS 99",         "IS 99",           "DPRA 99",         "DPOA 99",
        "IPRA 99",      "IPOA 99",       "DYNA 99",         "NEXT 99",         "COPY 99, B",
        "COPY B, 99",   "DSC 99, B",     "DSC B, 99",       "ISC 99, B",       "ISC B, 99",
        "CMPA 99, B, B", "CMPA B, 99, B", "CMPA B, B, 99",
    };
    JbiBench bench;
    for (const char* instruction : instructions)
    {
        const std::string program = "action A : P\nprocedure P required\nbits B[8]\nP:\n"
                                    "PSHL 0\nPSHL 0\nPSHL 0\nPSHL 0\nPSHL 0\nPSHL 0\n"
                                  + std::string(instruction) + "\nPSHL 0\nEXIT\n";
        // The program goes on to a normal exit after the tested instruction, so a reference that
        // slips through ends in success and fails the test.
        const JbiOutcome outcome = bench.Run(program);
        EXPECT_EQ(outcome.Result, JBI_UNDEFINED_SYMBOL) << instruction;
        // Six pushes of five bytes put the instruction at 30. This also shows that the pushes
        // themselves ran without error.
        EXPECT_EQ(outcome.ErrorAddress, 30) << instruction;
    }
}

// The code depends on the instruction as well as on the mismatch: reading array B as a scalar is a
// type mismatch, but storing into it or using it as a loop variable has a code of its own. Growing
// INIT from 8 to 99 elements is refused because an initialised array is constant.
TEST(JbiHostile, ScalarsAndArraysAreNotInterchangeable)
{
    struct Case
    {
        const char* Body;
        int Result;
    };
    const Case cases[] = {
        {"PSHV B", JBI_TYPE_MISMATCH},
        {"PSHL 1\nPOPV B", JBI_POP_UNEXPECTED},
        {"PSHL 0\nPSHL 5\nPSHL 1\nNEXT B", JBI_NEXT_UNEXPECTED},
        {"PSHL 9\nDYNA S", JBI_TYPE_MISMATCH},
        {"PSHL 99\nDYNA INIT", JBI_ASSIGN_TO_CONST},
        {"PSHL 0\nPSHL 7\nPSHL 0\nPSHL 7\nCOPY S, B", JBI_TYPE_MISMATCH},
        {"PSHL 0\nPSHL 7\nPSHL 0\nPSHL 7\nPSHL 0\nPSHL 7\nCMPA B, B, S", JBI_TYPE_MISMATCH},
        {"PSHL 7\nPSHL 0\nPSHL S\nEXPV \"K\"", JBI_TYPE_MISMATCH},
    };
    JbiBench bench;
    for (const Case& c : cases)
    {
        const JbiOutcome outcome = bench.Run("action A : P\nprocedure P required\nbits B[8]\nint S\nbits INIT[8] = 0x1\nP:\n"
                                             + std::string(c.Body) + "\nPSHL 0\nEXIT\n");
        EXPECT_EQ(outcome.Result, c.Result) << c.Body;
    }
}

TEST(JbiHostile, UnsupportedAndUndefinedOpcodes)
{
    // Opcodes the player carries out. The loop expects each value not listed here to be refused,
    // so an opcode added to the player has to be added here as well.
    const std::set<int> supported = {
        0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
        0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x1C, 0x1D, 0x1E, 0x1F, 0x20, 0x21, 0x22,
        0x23, 0x24, 0x25, 0x26, 0x27, 0x2C, 0x2D, 0x2F, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x47, 0x48,
        0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
        0x59, 0x5A, 0x5C, 0x80, 0x82, 0x83, 0x84, 0xC0,
    };
    JbiBench bench;
    for (int opcode = 0; opcode < 256; ++opcode)
    {
        if (supported.count(opcode) != 0)
            continue;
        // Supplies as many zero arguments as the top two bits ask for, so that the instruction is
        // complete and the opcode is its one fault. For example, 0x81 >> 6 = 2, so it gets two.
        std::string op = "OP " + std::to_string(opcode);
        for (int i = 0; i < (opcode >> 6); ++i)
            op += " 0";
        bench.Clear();
        const JbiOutcome outcome =
            bench.Run("action A : P\nprocedure P required\nP:\nPSHL 0\n" + op + "\nPSHL 0\nEXIT\n");
        EXPECT_EQ(outcome.Result, JBI_ILLEGAL_OPCODE) << opcode;
        // The PSHL before it takes bytes 0 to 4.
        EXPECT_EQ(outcome.ErrorAddress, 5) << opcode;
    }
}

TEST(JbiHostile, StepLimitStopsEndlessLoops)
{
    JbiBench bench;
    JbiLimits limits = jbi_default_limits();
    // The NOPs at 0, 1 and 2 use up the three steps, so the run stops at 3, before it could fall
    // off the end at 4.
    limits.MaxSteps = 3;
    jbi_set_limits(&limits);
    JbiOutcome outcome = bench.Run(std::string("action A : P\nprocedure P required\nP: NOP\nNOP\nNOP\nNOP\n"));
    EXPECT_EQ(outcome.Result, JBI_USER_ABORT);
    EXPECT_EQ(outcome.ErrorAddress, 3);

    limits.MaxSteps = 100000;
    jbi_set_limits(&limits);
    outcome = bench.Run(std::string("action A : P\nprocedure P required\nP: JMP P\n"));
    EXPECT_EQ(outcome.Result, JBI_USER_ABORT);
    EXPECT_EQ(outcome.ErrorAddress, 0);

    // Bulk work counts one step per 4 bytes: two 8 KiB arrays cost 4,096
    // steps to clear, their copy 2,048 more.
    limits.MaxSteps = 5000;
    jbi_set_limits(&limits);
    outcome = bench.Run(std::string("action A : P\nprocedure P required\nbits X[65536]\nbits Y[65536]\n"
                                    "P: PSHL 65535\nPSHL 0\nPSHL 65535\nPSHL 0\nCOPY X, Y\nPSHL 0\nEXIT\n"));
    EXPECT_EQ(outcome.Result, JBI_USER_ABORT);
    EXPECT_EQ(outcome.ErrorAddress, 20);
    // Now clearing the arrays is already too much. No instruction has run yet, so there is no
    // address to report.
    limits.MaxSteps = 4000;
    jbi_set_limits(&limits);
    outcome = bench.Run(std::string("action A : P\nprocedure P required\nbits X[65536]\nbits Y[65536]\nP: RET\n"));
    EXPECT_EQ(outcome.Result, JBI_USER_ABORT);
    EXPECT_EQ(outcome.ErrorAddress, -1);
}

TEST(JbiHostile, TckAndDelayLimits)
{
    JbiBench bench;
    JbiLimits limits = jbi_default_limits();
    limits.MaxTckCycles = 1000;
    jbi_set_limits(&limits);
    // The wait's cycles are refused as a whole; the TAP still gets its
    // final reset.
    JbiOutcome outcome = bench.Run(std::string(
        "action A : P\nprocedure P required\nP: PSHL 0\nPSHL 0\nPSHL 0\nPSHL 1000000\nWAIT IDLE, IDLE\n"));
    EXPECT_EQ(outcome.Result, JBI_USER_ABORT);
    EXPECT_EQ(outcome.ErrorAddress, 20);
    // The first seven clocks come before the wait and the last six are the final reset, 13 in all
    // instead of a million. Five clocks with TMS high reach the reset state from any TAP state,
    // and a low one then moves on to idle.
    EXPECT_EQ(bench.Tms(), "1111100" "111110");

    bench.Clear();
    // A shift of 2000 bits needs more than the 1000 cycles allowed. It has to be refused before
    // any bulk data goes out, not partway through.
    outcome = bench.Run(std::string("action A : P\nprocedure P required\nbits X[2000]\n"
                                    "P: PSHL 2000\nPSHL 1999\nPSHL 0\nDS X\n"));
    EXPECT_EQ(outcome.Result, JBI_USER_ABORT);
    EXPECT_TRUE(bench.BulkCounts.empty());

    limits = jbi_default_limits();
    limits.MaxDelayMicroseconds = 1000000;
    jbi_set_limits(&limits);
    bench.Clear();
    // The limit covers the sum of the delays: each wait of 600,000 microseconds would pass alone,
    // but together they make 1,200,000. The third value pushed is the delay and the fourth the
    // cycle count.
    outcome = bench.Run(std::string("action A : P\nprocedure P required\nP: PSHL 0\nPSHL 0\nPSHL 600000\nPSHL 0\n"
                                    "WAIT IDLE, IDLE\nPSHL 0\nPSHL 0\nPSHL 600000\nPSHL 0\nWAIT IDLE, IDLE\n"));
    EXPECT_EQ(outcome.Result, JBI_USER_ABORT);
    // Four pushes (20 bytes), a WAIT with two arguments (9) and four more pushes (20) put the
    // second WAIT at 49.
    EXPECT_EQ(outcome.ErrorAddress, 49);
    EXPECT_EQ(bench.Delays, std::vector<long>{600000});
}

TEST(JbiHostile, MemoryLimit)
{
    struct Case
    {
        const char* Name;
        std::string Program;
        long Address;
    };
    const std::string head = "action A : P\nprocedure P required\n";
    // Several sizes are chosen so that 32-bit arithmetic would hide them: (0xFFFFFFFF + 7) / 8 and
    // 0x40000000 x 4 both wrap around to 0. Storage for declared symbols is refused before any
    // code runs, hence -1; DYNA and DPR fail at 5, behind their push.
    const Case cases[] = {
        {"Boolean array of 2^32 - 1 bits", head + "bits HUGE[0xFFFFFFFF]\nP: RET\n", -1},
        {"integer array of 2^30 elements", head + "ints HUGE[0x40000000]\nP: RET\n", -1},
        {"compressed data of 4 GiB", head + "symbol Z attr=0x0E size=8 data=bytes:FFFFFFFF00000000\nP: RET\n", -1},
        {"growing to 2^31 elements", head + "ints G[1]\nP: PSHL 0x7FFFFFFF\nDYNA G\n", 5},
        {"padding of 2^31 bits", head + "P: PSHL 0x7FFFFFFF\nDPR\n", 5},
    };
    JbiBench bench;
    for (const Case& c : cases)
    {
        const JbiOutcome outcome = bench.Run(c.Program);
        EXPECT_EQ(outcome.Result, JBI_OUT_OF_MEMORY) << c.Name;
        EXPECT_EQ(outcome.ErrorAddress, c.Address) << c.Name;
    }

    // The limit counts all storage alive at one time.
    JbiLimits limits = jbi_default_limits();
    // 20,000 bits take 2,500 bytes, so one array fits into 4,096 but two, with 5,000, do not.
    limits.MaxMemoryBytes = 4096;
    jbi_set_limits(&limits);
    EXPECT_EQ(bench.Run(head + "bits X[20000]\nP: PSHL 0\nEXIT\n").Result, JBI_SUCCESS);
    EXPECT_EQ(bench.Run(head + "bits X[20000]\nbits Y[20000]\nP: PSHL 0\nEXIT\n").Result, JBI_OUT_OF_MEMORY);
}

// Allocation hook that refuses each request, whatever its size.
void* NoMemory(unsigned int)
{
    return nullptr;
}

TEST(JbiHostile, FailingAllocationHook)
{
    JbiHooks hooks = {};
    hooks.jbi_malloc = &NoMemory;
    jbi_set_hooks(&hooks);
    const std::vector<uint8_t> image = JbiExampleFormat2();
    // Calls the player directly, without a bench, while NoMemory is the allocation hook.
    EXPECT_EQ(jbi_execute(image.data(), static_cast<long>(image.size()), nullptr, 0, "READ_IDCODE", nullptr, 1,
                          nullptr, nullptr, nullptr),
              JBI_OUT_OF_MEMORY);
    // Ends the use of NoMemory, which would otherwise make later tests in the same process fail.
    // The check above is an EXPECT, which does not leave the test, so this line is reached even
    // when it fails.
    jbi_set_hooks(nullptr);
}

TEST(JbiHostile, SurvivesEverySingleBitFlip)
{
    // Each flipped bit makes a different malformed image; none may crash,
    // hang or leave memory behind, and each ends with a defined result.
    JbiBench bench;
    // A flipped bit can turn a small count into billions. Tight limits keep each of the many runs
    // short and its storage small.
    JbiLimits limits = jbi_default_limits();
    limits.MaxMemoryBytes = 1 << 20;
    limits.MaxSteps = 10000;
    limits.MaxTckCycles = 10000;
    limits.MaxDelayMicroseconds = 1000;
    jbi_set_limits(&limits);
    const std::vector<std::pair<std::vector<uint8_t>, const char*>> images = {
        {JbiExampleFormat2(), "READ_IDCODE"}, {JbiExampleFormat1(), nullptr}, {JamAssemble(LayoutProgram).Bytes, "A"}};
    for (const auto& [original, action] : images)
    {
        for (size_t bit = 0; bit < original.size() * 8; ++bit)
        {
            std::vector<uint8_t> image = original;
            // Counts bits from the lowest of each byte: bit 10 is byte 1, mask 0x04.
            image[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
            // The result is ignored because it depends on where the bit lies: a damaged magic
            // gives an I/O error, damaged code a CRC error. The call just has to return.
            jbi_check_crc(image.data(), static_cast<long>(image.size()), nullptr, nullptr);
            bench.Clear();
            const JbiOutcome outcome = bench.Run(image, action);
            // Result codes run from 0 to 24. Success is allowed, since some bits, such as those of
            // an unused name, do not affect the run.
            EXPECT_GE(outcome.Result, 0) << bit;
            EXPECT_LE(outcome.Result, 24) << bit;
        }
    }
}

} // namespace
