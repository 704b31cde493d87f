/*
 * Builds the program text by splicing decimal numbers into one fixed template. The three actions
 * share code through entry labels, so the check, erase and verify steps are written once. Both
 * word loops keep their index in I, starting from 0 and ending when it reaches the design's size.
 * PROGRAM verifies before DO_SECURE, which then writes a zero word at its own address.
 */
#include "JamDesignProgram.h"

std::string JamDesignProgram(const std::vector<uint32_t>& design, uint32_t idcode, int programWaitCycles)
{
    std::string words;
    // The separator goes before each word but the first, so {1, 2} becomes "1, 2"; an empty design
    // would leave the DESIGN initialiser without a value.
    for (uint32_t word : design)
        words += (words.empty() ? "" : ", ") + std::to_string(word);
    const std::string count = std::to_string(design.size());
    return R"(
format 2
action PROGRAM : DO_CHECK_ID DO_ERASE DO_PROGRAM DO_VERIFY DO_SECURE
action VERIFY : VERIFY_CHECK_ID VERIFY_ONLY
action ERASE : ERASE_CHECK_ID ERASE_ONLY
procedure DO_CHECK_ID required
procedure DO_ERASE required
procedure DO_PROGRAM required
procedure DO_VERIFY recommended
procedure DO_SECURE optional
procedure VERIFY_CHECK_ID required entry=DO_CHECK_ID
procedure ERASE_CHECK_ID required entry=DO_CHECK_ID
procedure VERIFY_ONLY required entry=DO_VERIFY
procedure ERASE_ONLY required entry=DO_ERASE
ints DESIGN[)" + count + "] = " + words + R"(
int I

DO_CHECK_ID:
    PSTR "Checking the IDCODE"
    PRNT
    PSHL 10
    PSHL 0x006          ; IDCODE
    ISS
    PSHL 32
    PSHL 0
    DSSC
    PSHL )" + std::to_string(idcode) + R"(
    EQU
    JMPZ WRONG_DEVICE
    RET
WRONG_DEVICE:
    PSHL 6              ; unrecognised device
    EXIT

DO_ERASE:
    PSTR "Erasing the configuration memory"
    PRNT
    PSHL 10
    PSHL 0x2F2          ; CFG_ERASE
    ISS
    RET

DO_PROGRAM:
    PSTR "Programming the configuration memory"
    PRNT
    PSHL 0
    PSHL 0
    PSHL 0
    PSHL )" + std::to_string(programWaitCycles) + R"(
    WAIT IDLE, IDLE
    PSHL 10
    PSHL 0x2F4          ; CFG_ADDRESS 0
    ISS
    PSHL 16
    PSHL 0
    DSS
    PSHL 10
    PSHL 0x2F6          ; CFG_PROGRAM, word by word
    ISS
    PSHL 0
    POPV I
NEXT_WORD:
    PSHV I
    PSHL )" + count + R"(
    LT
    JMPZ PROGRAMMED
    PSHL 32
    PSHV I
    PSHE DESIGN
    DSS
    PSHV I
    PSHL 1
    ADD
    POPV I
    JMP NEXT_WORD
PROGRAMMED:
    RET

DO_VERIFY:
    PSTR "Verifying the configuration memory"
    PRNT
    PSHL 10
    PSHL 0x2F4
    ISS
    PSHL 16
    PSHL 0
    DSS
    PSHL 10
    PSHL 0x2F8          ; CFG_VERIFY: capture, compare, next
    ISS
    PSHL 0
    POPV I
CHECK_WORD:
    PSHV I
    PSHL )" + count + R"(
    LT
    JMPZ VERIFIED
    PSHL 32
    PSHL 0
    DSSC
    PSHV I
    PSHE DESIGN
    EQU
    JMPZ MISMATCH
    PSHV I
    PSHL 1
    ADD
    POPV I
    JMP CHECK_WORD
MISMATCH:
    PSHL 11             ; device verify failure
    EXIT
VERIFIED:
    RET

DO_SECURE:
    PSHL 10
    PSHL 0x2F4
    ISS
    PSHL 16
    PSHL )" + std::to_string(JamDesignSecureWordAddress) + R"(
    DSS
    PSHL 10
    PSHL 0x2F6
    ISS
    PSHL 32
    PSHL 0
    DSS
    RET
)";
}
