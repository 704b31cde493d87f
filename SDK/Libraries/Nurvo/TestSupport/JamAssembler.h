// A small assembler of Jam byte-code images for tests, benchmarks and fuzz
// seeds: turns a readable program text into a format-1 or format-2 image
// with a correct CRC.
//
// Program text, one statement per line; ';' or '#' starts a comment:
//
//   format 2                       format version (1 or 2, default 2)
//   action NAME ["text"] : P1 P2   an action (format 2) and its procedures in
//                                  chain order; the optional text is its description
//   procedure NAME KIND [entry=L]  KIND: required, optional, recommended or a
//                                  number (attribute byte); entry defaults to label NAME
//   int NAME [= v]                 writable integer scalar (initialised when = given)
//   const NAME = v                 read-only integer scalar
//   bool NAME [= 0|1]              writable Boolean scalar
//   bits NAME[N] [= INIT]          Boolean array of N bits: writable and zero without
//                                  INIT, read-only with it; INIT is 0x<hex> (element 0
//                                  is bit 0 of the number) or bytes:<hex bytes> (data
//                                  section order)
//   bits NAME[N] compressed = INIT compressed read-only Boolean array (N = 8 x bytes)
//   ints NAME[N] [= v, v, ...]     integer array: writable and zero, or read-only data
//   symbol NAME attr=A [value=V] [size=S] [data=bytes:<hex>]
//                                  a raw symbol record; with data, the value is the
//                                  data offset of those bytes
//   note KEY "VALUE"
//   LABEL:                         a code label (may share the line with an instruction)
//   MNEMONIC arg, arg, ...         an instruction
//   OP 0xNN [word ...]             any opcode with its argument words
//   .byte b b ...                  raw bytes in the code
//
// Instruction arguments: numbers (decimal or 0x hex, may be negative),
// "strings" (string offsets), labels (code offsets), symbol names (symbol
// indices) and JTAG state names (RESET, IDLE, DRSELECT, ... IRUPDATE).
// PSHL accepts a label, a symbol name or a number.
//
// A format-2 program without symbols gets one integer scalar "$" so that
// the image is valid.
#ifndef NURVO_TESTSUPPORT_JAMASSEMBLER_H
#define NURVO_TESTSUPPORT_JAMASSEMBLER_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct JamImage
{
    std::vector<uint8_t> Bytes;
    int Format = 2;

    // Section offsets in the image.
    uint32_t StringTable = 0;
    uint32_t NoteStrings = 0;
    uint32_t NoteTable = 0;
    uint32_t ActionTable = 0;
    uint32_t ProcedureTable = 0;
    uint32_t SymbolTable = 0;
    uint32_t DataSection = 0;
    uint32_t CodeSection = 0;
    uint32_t DebugSection = 0;
    uint32_t CrcOffset = 0;

    std::map<std::string, uint32_t> Labels;  // code offsets
    std::map<std::string, uint32_t> Symbols; // symbol indices
    std::map<std::string, uint32_t> Strings; // string offsets

    const unsigned char* Data() const { return Bytes.data(); }
    long Size() const { return static_cast<long>(Bytes.size()); }

    // Edits for malformed images: a big-endian word, then a new CRC.
    void SetWord(uint32_t offset, uint32_t value);
    void FixCrc();
    // The image offset of a symbol record.
    uint32_t SymbolRecord(const std::string& name) const;
};

// Assembles a program; throws std::runtime_error("line N: ...") on errors.
JamImage JamAssemble(const std::string& source);

// Compresses Boolean array data for a format version (4-byte length, then
// literal groups and back-references).
std::vector<uint8_t> JamCompress(const std::vector<uint8_t>& data, int format);

// "bytes:" followed by the bytes in hex, for array initialisers.
std::string JamHexBytes(const std::vector<uint8_t>& data);

#endif // NURVO_TESTSUPPORT_JAMASSEMBLER_H
