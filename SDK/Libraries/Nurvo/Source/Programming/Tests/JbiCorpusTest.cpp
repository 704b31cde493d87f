// The seed corpus of the player's fuzzer: small assembled images that
// together use every supported instruction. The test checks that each seed
// runs and that the committed files match their sources; with
// NURVO_WRITE_JBI_CORPUS=1 in the environment it rewrites the files.
#include "JbiExamples.h"
#include "JbiTestBench.h"
#include "PeerProgram.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace {

// Pairs a file name with assembler source and takes each pair through assembly, a CRC check, a run
// and a comparison with the stored bytes. Seeds supplies the pairs, and the test does the rest
// with one bench that is cleared before each run. Writing mode goes through the same checks and
// differs only in the last step, where it stores the image instead of comparing it. The files
// depend on the assembler as well as on the sources, so a change in either calls for a rewrite.
struct Seed
{
    // Stem of the file name: "idcode" is stored as idcode.jbc. Names must be unique, or two seeds
    // would share one file.
    const char* Name;
    std::string Source;
};

// Each source must run to success with exit code 0, because the test demands both. A format-2
// source also needs an action called PROGRAM, since that is the one the test starts.
std::vector<Seed> Seeds()
{
    std::string idcode = JbiExampleFormat2Source();
    // The 18 characters replaced are exactly "action READ_IDCODE" (6 + 1 + 11). Should the example
    // stop containing that text, find returns npos and replace throws std::out_of_range, so the
    // mismatch cannot pass unnoticed.
    idcode.replace(idcode.find("action READ_IDCODE"), 18, "action PROGRAM");
    return {
        {"idcode", idcode},
        {"hello-format1", JbiExampleFormat1Source()},
        {"procedures", R"(
action PROGRAM "Program the device" : DO_BLANKCHECK DO_PROGRAM DO_VERIFY DO_SECURE
action VERIFY : DO_VERIFY DO_SECURE
procedure DO_BLANKCHECK optional
procedure DO_PROGRAM required
procedure DO_VERIFY recommended
procedure DO_SECURE optional
int DONE
note CREATOR "assembler"
DO_BLANKCHECK: PSTR "erasing"
               PRNT
               RET
DO_PROGRAM:    PSTR "programming"
               PRNT
               PSHV DONE
               PSHL 1
               ADD
               POPV DONE
               RET
DO_VERIFY:     PSTR "verifying"
               PRNT
               RET
DO_SECURE:     PSHV DONE
               EXPT "DONE"
               RET
)"},
        {"arithmetic", R"(
action PROGRAM : P
procedure P required
int I
int SUM
const LIMIT = 4
P:    PSHL 7
      PSHL 3
      ADD
      PSHL 2
      SUB
      PSHL -3
      MULT
      PSHL 4
      DIV
      PSHL 5
      MOD
      PSHL 3
      SHL
      PSHL 1
      SHR
      NOT
      PSHL 0x0F
      AND
      PSHL 0x30
      OR
      PSHL 0x11
      XOR
      INV
      PSHL 2
      GT
      PSHL 3
      LT
      PSHL 1
      EQU
      ABS
      POPT
      PSH0
      DUP
      SWP
      PSHL 1
      PSHL 2
      PSHL 3
      PSHL 4
      PSHL 5
      PSHL 6
      PSHL 7
      BCH0
      SWPN 3
      DUPN 2
      PSHL 8
      PSHL 0xFF
      PSHL 0x12
      PSHL 0x13
      CMPS
      PINT
      NOP
      PSHL 0
      POPV I
      PSHL LOOP
      PSHV LIMIT
      PSHL 1
LOOP: PSHV I
      PSHV SUM
      ADD
      POPV SUM
      NEXT I
      PSHL BACK
      JMP SUB
BACK: PSHV SUM
      JMPZ SKIP
      PSTR "sum "
      PSHV SUM
      PINT
      PSHL 33
      PCHR
      PRNT
SKIP: PSHV SUM
      EXPT "SUM"
      PSHL 0
      EXIT
SUB:  RET
)"},
        {"arrays", R"(
action PROGRAM : P
procedure P required
ints TABLE[3] = 1, 2, 3
ints WORK[4]
bits B[16] = 0xA5C3
bits W[16]
bits M[16] = 0xFFFF
bits Z[32] compressed = 0x00FF00FF
P:  PSHL 9
    PSHL 1
    POPE TABLE
    PSHL 1
    PSHE TABLE
    PSHL 0
    POPE WORK
    PSHL 0xAB
    PSHL 4
    PSHL 11
    POPA W
    PSHL 7
    PSHL 0
    PSHL 11
    PSHL 4
    COPY B, W
    PSHL 15
    PSHL 0
    PSHL 15
    PSHL 0
    PSHL 15
    PSHL 0
    CMPA B, W, M
    POPT
    PSHL 8
    PSHL 23
    PSHA Z
    POPT
    PSHL 40
    DYNA W
    PSHL 11
    PSHL 4
    PSHL B
    EXPV "SLICE"
    PSHL 0
    EXIT
)"},
        {"jtag", R"(
action PROGRAM : P
procedure P required
bits IR[10] = 0x3FF
bits DATA[16] = 0x1234
bits CAP[16]
P:  PSHL 1
    DPR
    PSHL 1
    PSHL 1
    DPRL
    PSHL 1
    DPO
    PSHL 0
    PSHL 1
    DPOL
    PSHL 1
    IPR
    PSHL 1
    PSHL 1
    IPRL
    PSHL 0
    IPO
    PSHL 0
    PSHL 0
    IPOL
    PSHL 1
    PSHL 0
    DPRA DATA
    PSHL 3
    PSHL 2
    DPOA DATA
    PSHL 2
    PSHL 2
    IPRA DATA
    PSHL 0
    PSHL 0
    IPOA DATA
    PSHL 10
    PSHL 9
    PSHL 0
    IS IR
    PSHL 8
    PSHL 0x55
    DSS
    PSHL 8
    PSHL 0x55
    DSSC
    POPT
    PSHL 10
    PSHL 0x3FF
    ISS
    PSHL 10
    PSHL 0x3FF
    ISSC
    POPT
    DSTP DRPAUSE
    ISTP IRPAUSE
    PSHL 16
    PSHL 0
    PSHL 15
    DS DATA
    PSHL 16
    PSHL 15
    PSHL 0
    PSHL 15
    PSHL 0
    DSC DATA, CAP
    PSHL 10
    PSHL 9
    PSHL 0
    PSHL 9
    PSHL 0
    ISC IR, CAP
    SINT DRSELECT
    ST IDLE
    PSHL 0
    PSHL 0
    PSHL 10
    PSHL 5
    WAIT IDLE, DRPAUSE
    PSHL 0
    EXIT
)"},
        {"format1", R"(
format 1
int DO_PROGRAM = 1
bits IR[10] = 0x3FF
bits DATA[16] = 0x1234
bits CAP[16]
bits W[16]
bits Z[16] compressed = 0xBEEF
    PSHL 10
    PSHL 0
    IS IR
    PSHL 16
    PSHL 0
    PSHL 0
    DSC DATA, CAP
    PSHL 0
    PSHL 0
    PSHL 16
    COPY Z, W
    PSHL 0x5
    PSHL 0
    PSHL 4
    POPA W
    PSHL 16
    PSHL 0
    PSHL 0
    PSHL 0
    CMPA W, CAP, Z
    POPT
    PSHL 0
    PSHL 16
    PSHA W
    PINT
    PRNT
    PSHL 10
    PSHL 2
    WAIT IDLE, IDLE
    PSHL 0
    EXIT
)"},
    };
}

std::string CorpusDirectory()
{
    // Must name the directory that holds the committed files. It has to exist before writing,
    // because opening an output stream creates a file but no directories.
    return SourceRoot() + "/SDK/Libraries/Nurvo/Source/Programming/Fuzz/Corpus/JbiPlayer";
}

TEST(JbiCorpus, SeedsRunAndMatchTheCommittedFiles)
{
    // Only the presence of the variable is tested, not its value, so setting it to 0 also selects
    // writing. Unset it to compare.
    const bool write = std::getenv("NURVO_WRITE_JBI_CORPUS") != nullptr;
    JbiBench bench;
    for (const Seed& seed : Seeds())
    {
        const JamImage image = JamAssemble(seed.Source);
        // The CRC is checked apart from the run, with null for the two optional outputs, so a
        // wrong checksum is reported on its own.
        EXPECT_EQ(jbi_check_crc(image.Data(), image.Size(), nullptr, nullptr), JBI_SUCCESS) << seed.Name;
        // Removes what the previous seed left in the shared bench, so one seed cannot influence
        // the next.
        bench.Clear();
        // The two entries switch on the optional procedures of the "procedures" seed, which would
        // otherwise be skipped and leave their code unexecuted. Seeds without these names are
        // unaffected.
        const JbiOutcome outcome = bench.Run(image, "PROGRAM", {"DO_BLANKCHECK=1", "DO_SECURE=1"});
        EXPECT_EQ(outcome.Result, JBI_SUCCESS) << seed.Name;
        EXPECT_EQ(outcome.ExitCode, 0) << seed.Name;

        const std::string path = CorpusDirectory() + "/" + seed.Name + ".jbc";
        if (write)
        {
            // Binary mode keeps the image bytes free of newline translation. An existing file is
            // truncated and replaced.
            std::ofstream out(path, std::ios::binary);
            out.write(reinterpret_cast<const char*>(image.Data()), image.Size());
            ASSERT_TRUE(out.good()) << path;
            // Nothing is left to compare after writing. The EXPECT checks above do not stop the
            // loop, so an image is stored even if its run failed; look at the test result before
            // committing.
            continue;
        }
        // Checked before reading so that an absent file is reported as missing and not as stale.
        // ASSERT leaves the test here, so later seeds are not examined.
        ASSERT_TRUE(std::ifstream(path, std::ios::binary).good())
            << path << " is missing; run with NURVO_WRITE_JBI_CORPUS=1";
        const std::vector<uint8_t> committed = ReadBytes(path);
        // Compares length and content of the whole image. As an EXPECT it lets the loop continue,
        // so one run lists all stale files.
        EXPECT_EQ(committed, image.Bytes) << path << " is stale; run with NURVO_WRITE_JBI_CORPUS=1";
    }
}

} // namespace
