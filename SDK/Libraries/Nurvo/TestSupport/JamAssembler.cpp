/*
 * Turns assembly text into the bytes of a byte-code image in two passes. The first reads one
 * statement per line, gathers actions, procedures, symbols, notes and code items, and counts the
 * code bytes so that labels get their offsets. After the last line the strings are placed, the
 * procedure chains linked, array data compressed and the section offsets computed; only then is
 * the image written, with the names in the code resolved on the way. Errors in the source are
 * thrown as std::runtime_error. The compressor near the end serves the arrays declared compressed
 * and writes a bit stream of its own.
 */
#include "JamAssembler.h"

#include "Programming/JbiCompression.h"
#include "Programming/JbiImage.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>

namespace {

// Argument kinds of an instruction.
enum class Arg
{
    Literal, // number, label or symbol index
    Symbol,
    Address,
    String,
    State,
};

// A row of the instruction table. The upper two bits of Opcode give the number of arguments, and
// Args must hold exactly that many kinds: Instruction checks the written arguments against the
// opcode and then indexes the kinds by argument. CMPA, 0xC0, takes 0xC0 >> 6 = 3.
struct Mnemonic
{
    const char* Name;
    uint8_t Opcode;
    std::vector<Arg> Args;
};

const std::vector<Mnemonic>& Mnemonics()
{
    using A = Arg;
    static const std::vector<Mnemonic> table = {
        {"NOP", 0x00, {}}, {"DUP", 0x01, {}}, {"SWP", 0x02, {}}, {"ADD", 0x03, {}},
        {"SUB", 0x04, {}}, {"MULT", 0x05, {}}, {"DIV", 0x06, {}}, {"MOD", 0x07, {}},
        {"SHL", 0x08, {}}, {"SHR", 0x09, {}}, {"NOT", 0x0A, {}}, {"AND", 0x0B, {}},
        {"OR", 0x0C, {}}, {"XOR", 0x0D, {}}, {"INV", 0x0E, {}}, {"GT", 0x0F, {}},
        {"LT", 0x10, {}}, {"RET", 0x11, {}}, {"CMPS", 0x12, {}}, {"PINT", 0x13, {}},
        {"PRNT", 0x14, {}}, {"DSS", 0x15, {}}, {"DSSC", 0x16, {}}, {"ISS", 0x17, {}},
        {"ISSC", 0x18, {}}, {"VSS", 0x19, {}}, {"VSSC", 0x1A, {}}, {"VMPF", 0x1B, {}},
        {"DPR", 0x1C, {}}, {"DPRL", 0x1D, {}}, {"DPO", 0x1E, {}}, {"DPOL", 0x1F, {}},
        {"IPR", 0x20, {}}, {"IPRL", 0x21, {}}, {"IPO", 0x22, {}}, {"IPOL", 0x23, {}},
        {"PCHR", 0x24, {}}, {"EXIT", 0x25, {}}, {"EQU", 0x26, {}}, {"POPT", 0x27, {}},
        {"TRST", 0x28, {}}, {"FRQ", 0x29, {}}, {"FRQU", 0x2A, {}}, {"PD32", 0x2B, {}},
        {"ABS", 0x2C, {}}, {"BCH0", 0x2D, {}}, {"BCH1", 0x2E, {}}, {"PSH0", 0x2F, {}},
        {"PSHL", 0x40, {A::Literal}}, {"PSHV", 0x41, {A::Symbol}}, {"JMP", 0x42, {A::Address}},
        {"CALL", 0x43, {A::Address}}, {"NEXT", 0x44, {A::Symbol}}, {"PSTR", 0x45, {A::String}},
        {"VMAP", 0x46, {A::String}}, {"SINT", 0x47, {A::State}}, {"ST", 0x48, {A::State}},
        {"ISTP", 0x49, {A::State}}, {"DSTP", 0x4A, {A::State}}, {"SWPN", 0x4B, {A::Literal}},
        {"DUPN", 0x4C, {A::Literal}}, {"POPV", 0x4D, {A::Symbol}}, {"POPE", 0x4E, {A::Symbol}},
        {"POPA", 0x4F, {A::Symbol}}, {"JMPZ", 0x50, {A::Address}}, {"DS", 0x51, {A::Symbol}},
        {"IS", 0x52, {A::Symbol}}, {"DPRA", 0x53, {A::Symbol}}, {"DPOA", 0x54, {A::Symbol}},
        {"IPRA", 0x55, {A::Symbol}}, {"IPOA", 0x56, {A::Symbol}}, {"EXPT", 0x57, {A::String}},
        {"PSHE", 0x58, {A::Symbol}}, {"PSHA", 0x59, {A::Symbol}}, {"DYNA", 0x5A, {A::Symbol}},
        {"EXPR", 0x5B, {A::Literal}}, {"EXPV", 0x5C, {A::String}},
        {"COPY", 0x80, {A::Symbol, A::Symbol}}, {"REVA", 0x81, {A::Literal, A::Literal}},
        {"DSC", 0x82, {A::Symbol, A::Symbol}}, {"ISC", 0x83, {A::Symbol, A::Symbol}},
        {"WAIT", 0x84, {A::State, A::State}}, {"VS", 0x85, {A::Literal, A::Literal}},
        {"CMPA", 0xC0, {A::Symbol, A::Symbol, A::Symbol}},
        {"VSC", 0xC1, {A::Literal, A::Literal, A::Literal}},
    };
    return table;
}

// The position of a name is the number written for it, so the order must stay: IDLE becomes 1,
// DRPAUSE 6 and IRPAUSE 13.
const char* const StateNames[] = {
    "RESET", "IDLE", "DRSELECT", "DRCAPTURE", "DRSHIFT", "DREXIT1", "DRPAUSE", "DREXIT2",
    "DRUPDATE", "IRSELECT", "IRCAPTURE", "IRSHIFT", "IREXIT1", "IRPAUSE", "IREXIT2", "IRUPDATE",
};

// Makes instruction and state names independent of case; keywords, labels and symbols are compared
// as written. The cast keeps bytes above 127 from reaching toupper as negative values, for which
// it is undefined.
std::string Upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Most significant byte first: 0x01020304 is appended as 01 02 03 04. JamImage::SetWord has to
// keep the same order.
void PutWord(std::vector<uint8_t>& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

// Drops everything above 16 bits, which is why Assemble limits the size of the string table where
// name offsets are written this way.
void PutHalf(std::vector<uint8_t>& out, uint32_t value)
{
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

// Splits one line into tokens: words, numbers, quoted strings and the
// punctuation ':', '=', ',', '[' and ']'.
std::vector<std::string> Tokenize(const std::string& line, int lineNo)
{
    std::vector<std::string> tokens;
    size_t i = 0;
    while (i < line.size())
    {
        const char c = line[i];
        // Both signs also end a word further down, so a comment needs no space before it. Inside
        // quotes they are plain text.
        if (c == ';' || c == '#')
            break;
        if (std::isspace(static_cast<unsigned char>(c)))
        {
            ++i;
            continue;
        }
        if (c == '"')
        {
            // The token keeps its opening quote and loses the closing one. Later code knows a
            // string by that first character and takes its text with substr(1). Even an empty
            // string thus gives a token of one character, so t[i][0] can be read without a length
            // check.
            std::string text = "\"";
            ++i;
            while (i < line.size() && line[i] != '"')
            {
                if (line[i] == '\\' && i + 1 < line.size())
                    ++i;
                text += line[i++];
            }
            if (i >= line.size())
                throw std::runtime_error("line " + std::to_string(lineNo) + ": unterminated string");
            ++i;
            tokens.push_back(text);
            continue;
        }
        if (std::strchr(":=,[]", c) != nullptr)
        {
            tokens.emplace_back(1, c);
            ++i;
            continue;
        }
        size_t end = i;
        while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end]))
               && std::strchr(":=,[];#\"", line[end]) == nullptr)
            ++end;
        // "bytes:..." keeps its colon.
        if (line.compare(i, end - i, "bytes") == 0 && end < line.size() && line[end] == ':')
        {
            ++end;
            // Only hex digits are taken in, so ParseBits can convert the digits of such a token
            // without checking them again.
            while (end < line.size() && std::isxdigit(static_cast<unsigned char>(line[end])))
                ++end;
        }
        tokens.push_back(line.substr(i, end - i));
        i = end;
    }
    return tokens;
}

// Reads a decimal or 0x number with an optional minus. False unless the whole token is a number,
// with value left alone, so that a caller can try the token as a name next. The range is not
// checked here: digits beyond 64 bits wrap, and a caller that casts to a word turns -1 into
// 0xFFFFFFFF.
bool ParseNumber(const std::string& token, int64_t& value)
{
    if (token.empty())
        return false;
    size_t i = 0;
    bool negative = false;
    if (token[0] == '-')
    {
        negative = true;
        i = 1;
    }
    int base = 10;
    if (token.compare(i, 2, "0x") == 0 || token.compare(i, 2, "0X") == 0)
    {
        base = 16;
        i += 2;
    }
    if (i >= token.size())
        return false;
    uint64_t v = 0;
    for (; i < token.size(); ++i)
    {
        const char c = token[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && std::isxdigit(static_cast<unsigned char>(c)))
            digit = std::toupper(static_cast<unsigned char>(c)) - 'A' + 10;
        else
            return false;
        v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    }
    value = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
    return true;
}

// Array initialiser: 0x<hex> as a number, bit k = element k; or
// bytes:<hex> in data order.
std::vector<uint8_t> ParseBits(const std::string& token, int lineNo)
{
    std::vector<uint8_t> bytes;
    auto fail = [&]() { return std::runtime_error("line " + std::to_string(lineNo) + ": bad bit data " + token); };
    auto hexValue = [](char c) {
        return c <= '9' ? c - '0' : std::toupper(static_cast<unsigned char>(c)) - 'A' + 10;
    };
    if (token.compare(0, 6, "bytes:") == 0)
    {
        const std::string hex = token.substr(6);
        // Two digits make one byte, so an odd count fails. "bytes:" with no digits is valid and
        // gives no bytes.
        if (hex.size() % 2 != 0)
            throw fail();
        for (size_t i = 0; i < hex.size(); i += 2)
            bytes.push_back(static_cast<uint8_t>(hexValue(hex[i]) * 16 + hexValue(hex[i + 1])));
        return bytes;
    }
    if (token.compare(0, 2, "0x") != 0 || token.size() < 3)
        throw fail();
    const std::string hex = token.substr(2);
    // Goes from the last digit to the first, so that the first byte holds the lowest eight
    // elements: 0x1A3 gives A3, then 01. With an odd number of digits the upper half of the last
    // byte stays zero.
    for (size_t k = 0; k < hex.size(); ++k)
    {
        const char c = hex[hex.size() - 1 - k];
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            throw fail();
        if (k % 2 == 0)
            bytes.push_back(static_cast<uint8_t>(hexValue(c)));
        else
            bytes.back() = static_cast<uint8_t>(bytes.back() | (hexValue(c) << 4));
    }
    return bytes;
}

// A symbol record before the layout is known. With Compress set, Assemble replaces Data by the
// compressed bytes and Size by their count. The position in m_Symbols is the index that
// instructions carry, so the order of declaration shows in the code.
struct SymbolDef
{
    std::string Name;
    uint8_t Attr = 0;
    uint32_t Value = 0;
    uint32_t Size = 0;
    bool HasData = false;
    bool Compress = false;
    std::vector<uint8_t> Data; // appended to the data section; value = its offset
};

// Entry is the label where the code starts, the procedure's own name unless the source gives
// another. Linked and Next are filled when the action chains are walked: Next is the index of the
// following procedure, and 0 ends the chain. A procedure that no action names keeps 0.
struct ProcedureDef
{
    std::string Name;
    uint8_t Attr = 0;
    std::string Entry;
    bool Linked = false;
    uint32_t Next = 0;
};

// Chain holds names and not indices, so an action may stand before the procedures it lists.
// HasDescription tells an empty description, which is stored, from none at all.
struct ActionDef
{
    std::string Name;
    bool HasDescription = false;
    std::string Description;
    std::vector<std::string> Chain;
};

// Line is kept because arguments are resolved after the last line was read, when m_Line no longer
// tells where they came from. Kinds and Args run in parallel; a raw item uses neither.
struct CodeItem
{
    int Line = 0;
    uint8_t Opcode = 0;
    std::vector<Arg> Kinds;
    std::vector<std::string> Args; // tokens, resolved in the second pass
    std::vector<uint8_t> Raw;      // for .byte
    bool IsRaw = false;
};

// The state of one assembly. Nothing is reset, so each source needs a new object, as JamAssemble
// makes. m_CodeSize must grow by exactly the bytes an item writes later: the labels, and the
// offsets of what lies behind the code, are taken from it.
class Assembler
{
public:
    JamImage Assemble(const std::string& source);

private:
    [[noreturn]] void Fail(const std::string& message) const
    {
        throw std::runtime_error("line " + std::to_string(m_Line) + ": " + message);
    }

    void Statement(const std::vector<std::string>& t);
    void Instruction(const std::vector<std::string>& t, size_t first);
    void DeclareSymbol(SymbolDef symbol);
    uint32_t Intern(const std::string& text);
    uint32_t Resolve(const CodeItem& item, size_t index) const;
    std::string Expect(const std::vector<std::string>& t, size_t i, const char* what) const
    {
        if (i >= t.size())
            Fail(std::string("missing ") + what);
        return t[i];
    }

    int m_Line = 0;
    // The format statement may stand on any line and the last one counts, since nothing reads this
    // before the whole source is taken in.
    int m_Format = 2;
    std::vector<ActionDef> m_Actions;
    std::vector<ProcedureDef> m_Procedures;
    std::vector<SymbolDef> m_Symbols;
    std::vector<std::pair<std::string, std::string>> m_Notes;
    std::vector<CodeItem> m_Code;
    // Offsets from the start of the code section, not of the image.
    std::map<std::string, uint32_t> m_Labels;
    uint32_t m_CodeSize = 0;
    std::vector<uint8_t> m_StringTable;
    std::map<std::string, uint32_t> m_StringOffsets;
    std::vector<std::string> m_CodeStrings; // in order of use
};

// Stores each distinct text once, with a terminating zero, and returns its offset in the string
// table: "AB", "C" and "AB" again give 0, 3 and 0. The order of the calls fixes the order of the
// table.
uint32_t Assembler::Intern(const std::string& text)
{
    const auto found = m_StringOffsets.find(text);
    if (found != m_StringOffsets.end())
        return found->second;
    const uint32_t offset = static_cast<uint32_t>(m_StringTable.size());
    m_StringTable.insert(m_StringTable.end(), text.begin(), text.end());
    m_StringTable.push_back(0);
    m_StringOffsets[text] = offset;
    return offset;
}

// Names must be unique because Resolve and JamImage::SymbolRecord find a symbol by name alone.
void Assembler::DeclareSymbol(SymbolDef symbol)
{
    for (const SymbolDef& other : m_Symbols)
    {
        if (other.Name == symbol.Name)
            Fail("symbol " + symbol.Name + " declared twice");
    }
    m_Symbols.push_back(std::move(symbol));
}

// Handles the tokens of one line, of which there must be at least one. Keywords are tested before
// labels and instructions, so a word such as int or note cannot be a label, even with a ':' after
// it.
void Assembler::Statement(const std::vector<std::string>& t)
{
    const std::string keyword = t[0];
    if (keyword == "format")
    {
        int64_t v = 0;
        if (!ParseNumber(Expect(t, 1, "format version"), v) || (v != 1 && v != 2))
            Fail("format must be 1 or 2");
        m_Format = static_cast<int>(v);
    }
    else if (keyword == "action")
    {
        ActionDef action;
        action.Name = Expect(t, 1, "action name");
        size_t i = 2;
        if (i < t.size() && t[i][0] == '"')
        {
            action.HasDescription = true;
            action.Description = t[i].substr(1);
            ++i;
        }
        if (Expect(t, i, "':'") != ":")
            Fail("expected ':' before the procedures of the action");
        // Spaces alone separate the names; a comma would be looked up as a procedure of its own.
        for (++i; i < t.size(); ++i)
            action.Chain.push_back(t[i]);
        if (action.Chain.empty())
            Fail("action " + action.Name + " has no procedure");
        m_Actions.push_back(action);
    }
    else if (keyword == "procedure")
    {
        ProcedureDef procedure;
        procedure.Name = Expect(t, 1, "procedure name");
        procedure.Entry = procedure.Name;
        const std::string kind = Expect(t, 2, "procedure kind");
        int64_t v = 0;
        if (kind == "required")
            procedure.Attr = 0;
        else if (kind == "optional")
            procedure.Attr = 1;
        else if (kind == "recommended")
            procedure.Attr = 2;
        else if (ParseNumber(kind, v))
            procedure.Attr = static_cast<uint8_t>(v);
        else
            Fail("unknown procedure kind " + kind);
        // Tokenize splits entry=LABEL into three tokens, so a line that has it counts exactly six.
        if (t.size() > 3)
        {
            if (t.size() != 6 || t[3] != "entry" || t[4] != "=")
                Fail("expected entry=LABEL");
            procedure.Entry = t[5];
        }
        m_Procedures.push_back(procedure);
    }
    else if (keyword == "int" || keyword == "const" || keyword == "bool")
    {
        SymbolDef symbol;
        symbol.Name = Expect(t, 1, "name");
        const bool integer = keyword != "bool";
        const bool initialised = t.size() > 2;
        if (initialised)
        {
            int64_t v = 0;
            if (t[2] != "=" || !ParseNumber(Expect(t, 3, "value"), v))
                Fail("expected = value");
            symbol.Value = static_cast<uint32_t>(v);
        }
        else if (keyword == "const")
        {
            Fail("a constant needs a value");
        }
        // Bit 0x10 marks an integer, 0x04 an initial value, and 0x01 is left out for a constant
        // only. So "int a" gets 0x11, "int a = 5" 0x15, "const a = 5" 0x14 and "bool a = 1" 0x05.
        symbol.Attr = static_cast<uint8_t>((integer ? 0x10 : 0x00) | (initialised ? 0x04 : 0x00)
                                           | (keyword == "const" ? 0x00 : 0x01));
        DeclareSymbol(symbol);
    }
    else if (keyword == "bits" || keyword == "ints")
    {
        SymbolDef symbol;
        symbol.Name = Expect(t, 1, "name");
        int64_t size = 0;
        if (Expect(t, 2, "'['") != "[" || !ParseNumber(Expect(t, 3, "size"), size) || Expect(t, 4, "']'") != "]")
            Fail("expected [size]");
        // The number of elements, not of bytes: bits for a bits array, words for an ints array.
        symbol.Size = static_cast<uint32_t>(size);
        size_t i = 5;
        bool compressed = false;
        if (i < t.size() && t[i] == "compressed")
        {
            compressed = true;
            ++i;
        }
        const bool integer = keyword == "ints";
        if (i >= t.size())
        {
            if (compressed)
                Fail("compressed array without data");
            // The array attributes chosen here have 0x08 set; the other bits are those of single
            // variables, so 0x19 is 0x10 + 0x08 + 0x01. An array with data has 0x04 in place of
            // 0x01, which gives 0x1C for integers and 0x0C for bits.
            symbol.Attr = integer ? 0x19 : 0x09;
        }
        else
        {
            if (t[i] != "=")
                Fail("expected =");
            symbol.HasData = true;
            if (integer)
            {
                // Commas may be left out. PutWord adds four bytes for each value, which is why the
                // check after the loop compares with four times the size.
                for (++i; i < t.size(); ++i)
                {
                    if (t[i] == ",")
                        continue;
                    int64_t v = 0;
                    if (!ParseNumber(t[i], v))
                        Fail("bad integer " + t[i]);
                    PutWord(symbol.Data, static_cast<uint32_t>(v));
                }
                if (symbol.Data.size() != static_cast<size_t>(size) * 4)
                    Fail("integer array needs exactly " + std::to_string(size) + " values");
                symbol.Attr = 0x1C;
            }
            else
            {
                std::vector<uint8_t> bits = ParseBits(Expect(t, i + 1, "bit data"), m_Line);
                // Rounded up to whole bytes. Shorter data is filled with zeros at the end: 12
                // elements set to 0x5 give the two bytes 05 00.
                const size_t bytes = static_cast<size_t>((size + 7) / 8);
                if (bits.size() > bytes)
                    Fail("bit data longer than the array");
                bits.resize(bytes, 0);
                if (compressed)
                {
                    // The compressed stream records its length in bytes only. A size of 12 would
                    // round up to 2 bytes, or 16 elements, and is refused; 16 is accepted.
                    if (static_cast<uint64_t>(size) != bits.size() * 8)
                        Fail("a compressed array holds whole bytes");
                    // Compressed once the format is known.
                    symbol.Data = bits;
                    symbol.Compress = true;
                    // The 0x0C of a plain array with data, plus 0x02 for compressed.
                    symbol.Attr = 0x0E;
                }
                else
                {
                    symbol.Data = bits;
                    symbol.Attr = 0x0C;
                }
            }
        }
        DeclareSymbol(symbol);
    }
    else if (keyword == "symbol")
    {
        SymbolDef symbol;
        symbol.Name = Expect(t, 1, "name");
        bool hasAttr = false;
        // Each key=value takes three tokens, and the numbers go into the record as given. With
        // data= the value is later overwritten by the offset of the data, whatever value= says,
        // while the size still comes from size= alone.
        for (size_t i = 2; i < t.size(); i += 3)
        {
            if (i + 2 >= t.size() || t[i + 1] != "=")
                Fail("expected key=value");
            const std::string& key = t[i];
            int64_t v = 0;
            if (key == "data")
            {
                symbol.HasData = true;
                symbol.Data = ParseBits(t[i + 2], m_Line);
                continue;
            }
            if (!ParseNumber(t[i + 2], v))
                Fail("bad number " + t[i + 2]);
            if (key == "attr")
            {
                symbol.Attr = static_cast<uint8_t>(v);
                hasAttr = true;
            }
            else if (key == "value")
                symbol.Value = static_cast<uint32_t>(v);
            else if (key == "size")
                symbol.Size = static_cast<uint32_t>(v);
            else
                Fail("unknown key " + key);
        }
        if (!hasAttr)
            Fail("symbol needs attr=");
        DeclareSymbol(symbol);
    }
    else if (keyword == "note")
    {
        const std::string value = Expect(t, 2, "note value");
        if (value[0] != '"')
            Fail("note value must be a string");
        m_Notes.emplace_back(Expect(t, 1, "note key"), value.substr(1));
    }
    else if (keyword == ".byte")
    {
        // Bytes are placed in the code as they are, each cut to 8 bits, without the argument check
        // of an instruction. They are separated by spaces, since a comma does not parse as a
        // number.
        CodeItem item;
        item.Line = m_Line;
        item.IsRaw = true;
        for (size_t i = 1; i < t.size(); ++i)
        {
            int64_t v = 0;
            if (!ParseNumber(t[i], v))
                Fail("bad byte " + t[i]);
            item.Raw.push_back(static_cast<uint8_t>(v));
        }
        m_CodeSize += static_cast<uint32_t>(item.Raw.size());
        m_Code.push_back(item);
    }
    else if (t.size() >= 2 && t[1] == ":")
    {
        if (m_Labels.count(t[0]) != 0)
            Fail("label " + t[0] + " defined twice");
        // The label gets the offset of whatever code comes next, on this line or a later one. The
        // rest of its own line is read as an instruction only, so .byte needs a line to itself.
        m_Labels[t[0]] = m_CodeSize;
        if (t.size() > 2)
            Instruction(t, 2);
    }
    else
    {
        Instruction(t, 0);
    }
}

// Checks and records one instruction, starting at token first, without looking up its names: a
// label or symbol may be defined further down. Commas between the arguments are optional.
void Assembler::Instruction(const std::vector<std::string>& t, size_t first)
{
    CodeItem item;
    item.Line = m_Line;
    const std::string name = Upper(t[first]);
    std::vector<std::string> args;
    for (size_t i = first + 1; i < t.size(); ++i)
    {
        if (t[i] != ",")
            args.push_back(t[i]);
    }
    // OP takes any opcode by number, also one the table lacks. Its arguments count as literals, so
    // numbers, labels and symbol names work but a quoted string is refused.
    if (name == "OP")
    {
        int64_t opcode = 0;
        if (args.empty() || !ParseNumber(args[0], opcode) || opcode < 0 || opcode > 255)
            Fail("OP needs an opcode");
        item.Opcode = static_cast<uint8_t>(opcode);
        args.erase(args.begin());
        item.Kinds.assign(args.size(), Arg::Literal);
    }
    else
    {
        const auto& table = Mnemonics();
        const auto found = std::find_if(table.begin(), table.end(),
                                        [&](const Mnemonic& m) { return name == m.Name; });
        if (found == table.end())
            Fail("unknown instruction " + t[first]);
        item.Opcode = found->Opcode;
        item.Kinds = found->Args;
    }
    // The opcode itself tells how many arguments follow: 0x42 >> 6 is 1 for JMP, 0x81 >> 6 is 2
    // for REVA. After this check Kinds has one entry per argument, which the loop below relies on.
    if (args.size() != static_cast<size_t>(item.Opcode >> 6))
        Fail(name + " takes " + std::to_string(item.Opcode >> 6) + " arguments");
    for (size_t i = 0; i < args.size(); ++i)
    {
        if (args[i][0] == '"')
        {
            if (item.Kinds[i] != Arg::String)
                Fail("a string where no string is expected");
            // Only noted here. Assemble interns the texts of the code after the names of actions,
            // procedures and symbols, so that those come first in the string table.
            m_CodeStrings.push_back(args[i].substr(1));
        }
    }
    item.Args = args;
    // One opcode byte and a four-byte word per argument: JMP adds 5, CMPA 13. The writing loop in
    // Assemble must produce the same number.
    m_CodeSize += 1 + 4 * static_cast<uint32_t>(args.size());
    m_Code.push_back(item);
}

// Turns one argument into the word that is written for it. Called only after the whole source was
// read and the strings were interned, so forward references are found and errors need the line of
// the item.
uint32_t Assembler::Resolve(const CodeItem& item, size_t index) const
{
    const std::string& token = item.Args[index];
    const Arg kind = item.Kinds[index];
    auto fail = [&](const std::string& message) -> uint32_t {
        throw std::runtime_error("line " + std::to_string(item.Line) + ": " + message);
    };
    int64_t v = 0;
    // A number is taken first whatever kind is expected, so a symbol, string offset or state can
    // also be given directly, and no name made of digits can be reached.
    if (ParseNumber(token, v))
        return static_cast<uint32_t>(v);
    // The lookup finds its text, because Instruction noted every quoted argument and Assemble has
    // interned them all.
    if (token[0] == '"')
        return m_StringOffsets.at(token.substr(1));
    auto symbolIndex = [&](uint32_t& out) {
        for (size_t i = 0; i < m_Symbols.size(); ++i)
        {
            if (m_Symbols[i].Name == token)
            {
                out = static_cast<uint32_t>(i);
                return true;
            }
        }
        return false;
    };
    uint32_t out = 0;
    switch (kind)
    {
    case Arg::Symbol:
        if (symbolIndex(out))
            return out;
        return fail("unknown symbol " + token);
    case Arg::Address:
    {
        const auto found = m_Labels.find(token);
        return found != m_Labels.end() ? found->second : fail("unknown label " + token);
    }
    case Arg::State:
        for (uint32_t s = 0; s < 16; ++s)
        {
            if (Upper(token) == StateNames[s])
                return s;
        }
        return fail("unknown state " + token);
    case Arg::Literal:
    {
        // A label wins over a symbol of the same name. The label gives its code offset, the symbol
        // its index.
        const auto found = m_Labels.find(token);
        if (found != m_Labels.end())
            return found->second;
        if (symbolIndex(out))
            return out;
        return fail("unknown name " + token);
    }
    case Arg::String:
        break;
    }
    return fail("expected a string, got " + token);
}

JamImage Assembler::Assemble(const std::string& source)
{
    size_t start = 0;
    // The last line needs no newline: end then becomes the size and start passes it, which ends
    // the loop. Empty lines and lines with only a comment still count for the line number.
    while (start <= source.size())
    {
        size_t end = source.find('\n', start);
        if (end == std::string::npos)
            end = source.size();
        ++m_Line;
        const std::vector<std::string> tokens = Tokenize(source.substr(start, end - start), m_Line);
        if (!tokens.empty())
            Statement(tokens);
        start = end + 1;
    }
    m_Line = 0;

    JamImage image;
    image.Format = m_Format;
    if (m_Format == 1 && (!m_Actions.empty() || !m_Procedures.empty()))
        Fail("format 1 has no actions or procedures");
    // Keeps the symbol table of format 2 from being empty by adding one integer variable. It also
    // appears in the name map of the image.
    if (m_Format == 2 && m_Symbols.empty())
    {
        SymbolDef filler;
        filler.Name = "$";
        filler.Attr = 0x11;
        m_Symbols.push_back(filler);
    }

    // Strings: actions, procedures, symbols, then the texts of the code.
    std::vector<uint32_t> actionNames, actionDescriptions, procedureNames, symbolNames;
    for (const ActionDef& action : m_Actions)
    {
        actionNames.push_back(Intern(action.Name));
        // The word 0xFFFFFFFF stands for no description, as offset 0 is a valid string.
        actionDescriptions.push_back(action.HasDescription ? Intern(action.Description) : 0xFFFFFFFFu);
    }
    for (const ProcedureDef& procedure : m_Procedures)
        procedureNames.push_back(Intern(procedure.Name));
    for (const SymbolDef& symbol : m_Symbols)
        symbolNames.push_back(Intern(symbol.Name));
    for (const std::string& text : m_CodeStrings)
        Intern(text);
    // Format-1 symbol records have 16 bits for the name. With the whole table at most 65535 bytes
    // long, each offset in it fits.
    if (m_Format == 1 && m_StringTable.size() > 0xFFFF)
        Fail("format-1 names need string offsets below 65536");

    // Procedure chains.
    auto procedureIndex = [&](const std::string& name) {
        for (size_t i = 0; i < m_Procedures.size(); ++i)
        {
            if (m_Procedures[i].Name == name)
                return static_cast<uint32_t>(i);
        }
        Fail("unknown procedure " + name);
    };
    std::vector<uint32_t> actionFirst;
    // A procedure record has a single Next field, shared by all actions, so chains may join but
    // not part. With p, q and r as procedures 0, 1 and 2, the chains "p q" and "r q" agree that q
    // is last; "q r" would then want 2 after q and fails. A procedure listed twice in one chain
    // fails in the same way.
    for (const ActionDef& action : m_Actions)
    {
        std::vector<uint32_t> chain;
        for (const std::string& name : action.Chain)
            chain.push_back(procedureIndex(name));
        for (size_t i = 0; i < chain.size(); ++i)
        {
            const uint32_t next = i + 1 < chain.size() ? chain[i + 1] : 0;
            // Next = 0 already means the end of a chain, so the procedure declared first cannot
            // follow another.
            if (i + 1 < chain.size() && next == 0)
                Fail("procedure 0 can only start a chain");
            ProcedureDef& procedure = m_Procedures[chain[i]];
            if (procedure.Linked && procedure.Next != next)
                Fail("procedure " + procedure.Name + " has two different successors");
            procedure.Linked = true;
            procedure.Next = next;
        }
        actionFirst.push_back(chain[0]);
    }

    // Notes.
    std::vector<uint8_t> noteStrings;
    std::vector<uint8_t> noteTable;
    // A note takes two words, the offsets of its key and its value within the note strings. These
    // texts are not interned: a repeated one is stored again.
    for (const auto& note : m_Notes)
    {
        PutWord(noteTable, static_cast<uint32_t>(noteStrings.size()));
        noteStrings.insert(noteStrings.end(), note.first.begin(), note.first.end());
        noteStrings.push_back(0);
        PutWord(noteTable, static_cast<uint32_t>(noteStrings.size()));
        noteStrings.insert(noteStrings.end(), note.second.begin(), note.second.end());
        noteStrings.push_back(0);
    }

    // Data section.
    std::vector<uint8_t> data;
    for (SymbolDef& symbol : m_Symbols)
    {
        if (!symbol.HasData)
            continue;
        // Must come before the layout, which needs the final length of the data, and after the
        // last line, since the compression window depends on the format.
        if (symbol.Compress)
        {
            symbol.Data = JamCompress(symbol.Data, m_Format);
            symbol.Size = static_cast<uint32_t>(symbol.Data.size());
        }
        symbol.Value = static_cast<uint32_t>(data.size());
        data.insert(data.end(), symbol.Data.begin(), symbol.Data.end());
    }

    // Layout.
    const uint32_t headerSize = m_Format == 1 ? 52 : 68;
    // Each section starts where the one before it ends, in the order they are appended below. An
    // action takes 3 words, a procedure 3 words and a byte, a symbol a byte and 3 words, or 2
    // words and a 16-bit name in format 1.
    image.StringTable = headerSize;
    image.NoteStrings = image.StringTable + static_cast<uint32_t>(m_StringTable.size());
    image.NoteTable = image.NoteStrings + static_cast<uint32_t>(noteStrings.size());
    image.ActionTable = image.NoteTable + static_cast<uint32_t>(noteTable.size());
    image.ProcedureTable = image.ActionTable + 12 * static_cast<uint32_t>(m_Actions.size());
    image.SymbolTable = image.ProcedureTable + 13 * static_cast<uint32_t>(m_Procedures.size());
    image.DataSection = image.SymbolTable + (m_Format == 1 ? 11u : 13u) * static_cast<uint32_t>(m_Symbols.size());
    image.CodeSection = image.DataSection + static_cast<uint32_t>(data.size());
    // The debug section is empty, so the checksum follows the code directly.
    image.DebugSection = image.CodeSection + m_CodeSize;
    image.CrcOffset = image.DebugSection;

    std::vector<uint8_t>& out = image.Bytes;
    PutWord(out, m_Format == 1 ? 0x4A414D00u : 0x4A414D01u);
    if (m_Format == 2)
    {
        PutWord(out, image.ActionTable);
        PutWord(out, image.ProcedureTable);
    }
    for (uint32_t offset : {image.StringTable, image.NoteStrings, image.NoteTable, image.SymbolTable,
                            image.DataSection, image.CodeSection, image.DebugSection, image.CrcOffset})
        PutWord(out, offset);
    PutWord(out, 0);
    if (m_Format == 2)
    {
        PutWord(out, static_cast<uint32_t>(m_Actions.size()));
        PutWord(out, static_cast<uint32_t>(m_Procedures.size()));
    }
    PutWord(out, 0);
    PutWord(out, static_cast<uint32_t>(m_Notes.size()));
    PutWord(out, static_cast<uint32_t>(m_Symbols.size()));

    out.insert(out.end(), m_StringTable.begin(), m_StringTable.end());
    out.insert(out.end(), noteStrings.begin(), noteStrings.end());
    out.insert(out.end(), noteTable.begin(), noteTable.end());
    for (size_t i = 0; i < m_Actions.size(); ++i)
    {
        PutWord(out, actionNames[i]);
        PutWord(out, actionDescriptions[i]);
        PutWord(out, actionFirst[i]);
    }
    for (size_t i = 0; i < m_Procedures.size(); ++i)
    {
        const ProcedureDef& procedure = m_Procedures[i];
        // Looked up only now, so the label may stand anywhere in the source. Procedures that no
        // action uses need one as well.
        const auto entry = m_Labels.find(procedure.Entry);
        if (entry == m_Labels.end())
            Fail("procedure " + procedure.Name + " has no entry label " + procedure.Entry);
        PutWord(out, procedureNames[i]);
        PutWord(out, procedure.Next);
        out.push_back(procedure.Attr);
        PutWord(out, entry->second);
    }
    for (size_t i = 0; i < m_Symbols.size(); ++i)
    {
        const SymbolDef& symbol = m_Symbols[i];
        out.push_back(symbol.Attr);
        if (m_Format == 1)
            PutHalf(out, symbolNames[i]);
        else
            PutWord(out, symbolNames[i]);
        PutWord(out, symbol.Value);
        PutWord(out, symbol.Size);
        image.Symbols[symbol.Name] = static_cast<uint32_t>(i);
    }
    out.insert(out.end(), data.begin(), data.end());
    // The second pass over the code. Items are written in source order, which is what makes the
    // label offsets counted in the first pass come true.
    for (const CodeItem& item : m_Code)
    {
        if (item.IsRaw)
        {
            out.insert(out.end(), item.Raw.begin(), item.Raw.end());
            continue;
        }
        out.push_back(item.Opcode);
        for (size_t i = 0; i < item.Args.size(); ++i)
            PutWord(out, Resolve(item, i));
    }
    // Room for the checksum, which FixCrc then computes over everything before it. Nothing may be
    // added to the bytes after this.
    out.resize(out.size() + 2);
    image.FixCrc();
    image.Labels = m_Labels;
    image.Strings = m_StringOffsets;
    return image;
}

// Writes fields least significant bit first, from bit 0 of each byte up.
class BitWriter
{
public:
    // Appends the lowest width bits of value, at most 32, and starts a new byte whenever the last
    // one is full. Put(1, 1) and then Put(5, 3) give the bits 1, 1, 0, 1 from bit 0 up, so the
    // byte is 0x0B.
    void Put(uint32_t value, unsigned width)
    {
        for (unsigned i = 0; i < width; ++i, ++m_Bits)
        {
            if (m_Bits % 8 == 0)
                m_Bytes.push_back(0);
            if ((value >> i) & 1)
                m_Bytes.back() = static_cast<uint8_t>(m_Bytes.back() | (1u << (m_Bits % 8)));
        }
    }
    std::vector<uint8_t>& Bytes() { return m_Bytes; }

private:
    std::vector<uint8_t> m_Bytes;
    uint64_t m_Bits = 0;
};

} // namespace

// Overwrites four bytes at an offset from the start of the image, and throws std::out_of_range
// past its end. The checksum is not updated; call FixCrc after the last change if it should match.
void JamImage::SetWord(uint32_t offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        Bytes.at(offset + i) = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// Computes the checksum of the bytes before CrcOffset and stores it there, high byte first. It can
// be repeated after each change, as the two stored bytes are not part of the sum.
void JamImage::FixCrc()
{
    const uint16_t crc = JbiCrc16(Bytes.data(), CrcOffset);
    Bytes.at(CrcOffset) = static_cast<uint8_t>(crc >> 8);
    Bytes.at(CrcOffset + 1) = static_cast<uint8_t>(crc);
}

// The offset of the symbol's record from the start of the image, for use with SetWord; an unknown
// name throws. In format 2 the value lies 5 bytes into the record and the size 9, in format 1 they
// lie at 3 and 7.
uint32_t JamImage::SymbolRecord(const std::string& name) const
{
    return SymbolTable + Symbols.at(name) * (Format == 1 ? 11u : 13u);
}

JamImage JamAssemble(const std::string& source)
{
    return Assembler().Assemble(source);
}

// Greedy compression: a 32-bit byte count, then groups that start with one flag bit. Flag 0 brings
// up to three plain bytes, flag 1 the distance and length of a copy from earlier output. Eight
// equal bytes become one plain group of three and a copy of length 5 from distance 1. Empty input
// gives just the count, four zero bytes.
std::vector<uint8_t> JamCompress(const std::vector<uint8_t>& data, int format)
{
    // A copy needs four bytes because earlier positions are found by a key of four. The upper
    // limit is what the 8-bit length field holds. MaxCandidates bounds the search time on
    // repetitive data; a longer match further back may be missed, which costs size but not
    // correctness.
    constexpr uint32_t MinMatch = 4;
    constexpr uint32_t MaxMatch = 255;
    constexpr size_t MaxCandidates = 512;
    const uint32_t window = JbiCompressionWindow(format);
    const uint32_t n = static_cast<uint32_t>(data.size());

    BitWriter writer;
    writer.Put(n, 32);

    // Earlier positions by their first four bytes, newest first.
    std::map<uint32_t, std::vector<uint32_t>> positions;
    auto key = [&](uint32_t i) {
        return static_cast<uint32_t>(data[i]) | (static_cast<uint32_t>(data[i + 1]) << 8)
             | (static_cast<uint32_t>(data[i + 2]) << 16) | (static_cast<uint32_t>(data[i + 3]) << 24);
    };
    // Stops where fewer than four bytes remain, as key would read past the end. Positions are
    // added in rising order, and the search relies on that.
    auto remember = [&](uint32_t from, uint32_t to) {
        for (uint32_t p = from; p < to && p + MinMatch <= n; ++p)
            positions[key(p)].push_back(p);
    };

    uint32_t i = 0;
    while (i < n)
    {
        uint32_t bestLength = 0;
        uint32_t bestDistance = 0;
        // Also sets the width of the distance field. A reader can work it out from the number of
        // bytes it has produced so far, so the width is not stored.
        const uint32_t reach = std::min(i, window);
        if (i + MinMatch <= n)
        {
            const auto found = positions.find(key(i));
            if (found != positions.end())
            {
                const std::vector<uint32_t>& list = found->second;
                size_t tried = 0;
                for (auto it = list.rbegin(); it != list.rend() && tried < MaxCandidates; ++it, ++tried)
                {
                    const uint32_t distance = i - *it;
                    // The list is walked from the newest position back, so the ones that remain
                    // are even further away.
                    if (distance > reach)
                        break;
                    uint32_t length = 0;
                    // The match may run past i into the bytes it is describing, so a reader has to
                    // copy byte by byte in order.
                    while (length < MaxMatch && i + length < n && data[*it + length] == data[i + length])
                        ++length;
                    // On equal length the nearer position, which was tried first, stays.
                    if (length > bestLength)
                    {
                        bestLength = length;
                        bestDistance = distance;
                    }
                    if (bestLength == MaxMatch)
                        break;
                }
            }
        }
        if (bestLength >= MinMatch)
        {
            writer.Put(1, 1);
            writer.Put(bestDistance, JbiDistanceBits(reach));
            writer.Put(bestLength, 8);
            // Done only after the search, or position i would find itself at distance 0. The
            // positions inside the copy are added too, so later matches can start there.
            remember(i, i + bestLength);
            i += bestLength;
        }
        else
        {
            writer.Put(0, 1);
            // The last group may have one or two bytes; a reader knows this from the count at the
            // start. The next search begins after the group, so matches that start inside it are
            // not looked for.
            const uint32_t count = std::min<uint32_t>(3, n - i);
            for (uint32_t k = 0; k < count; ++k)
                writer.Put(data[i + k], 8);
            remember(i, i + count);
            i += count;
        }
    }
    return writer.Bytes();
}

// Writes the form that ParseBits reads back: 0A FF becomes bytes:0AFF, with two digits per byte so
// that leading zeros survive.
std::string JamHexBytes(const std::vector<uint8_t>& data)
{
    static const char Digits[] = "0123456789ABCDEF";
    std::string text = "bytes:";
    for (uint8_t b : data)
    {
        text += Digits[b >> 4];
        text += Digits[b & 15];
    }
    return text;
}
