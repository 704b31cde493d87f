/*
 * Runs a Jam byte-code program on a small stack machine. A run opens the image, builds the symbol
 * table, selects procedures or presets variables depending on the format, and then fetches and
 * executes instructions until one ends the program or fails. Scans, padding and waits go to the
 * JTAG object, while the runtime limits steps, bytes and memory for them all. Image data is read
 * in place and copied before a write, so the caller's program must stay valid during the run but
 * is not changed.
 */
#include "Programming/JbiPlayer.h"

#include "Programming/JbiCompression.h"
#include "Programming/JbiImage.h"
#include "Programming/JbiJtag.h"
#include "Programming/JbiRuntime.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

// Indexed directly by result code, so the order has to match the codes and a new code needs its
// text at the same position.
const char* const ResultTexts[] = {
    "success",
    "out of memory",
    "file access error",
    "syntax error",
    "unexpected end of file",
    "undefined symbol",
    "redefined symbol",
    "integer overflow",
    "divide by zero",
    "CRC mismatch",
    "internal error",
    "bounds error",
    "type mismatch",
    "assignment to constant",
    "NEXT unexpected",
    "POP unexpected",
    "RETURN unexpected",
    "illegal symbol name",
    "vector signal name not found",
    "execution cancelled",
    "stack overflow",
    "illegal instruction code",
    "phase error",
    "scope error",
    "action not found",
};

// The top two bits of an opcode give the number of 32-bit arguments behind it: 0x2F has none, 0x40
// one, 0x80 two and 0xC0 three.
enum Opcode : uint8_t
{
    OpNop = 0x00,
    OpDup = 0x01,
    OpSwp = 0x02,
    OpAdd = 0x03,
    OpSub = 0x04,
    OpMult = 0x05,
    OpDiv = 0x06,
    OpMod = 0x07,
    OpShl = 0x08,
    OpShr = 0x09,
    OpNot = 0x0A,
    OpAnd = 0x0B,
    OpOr = 0x0C,
    OpXor = 0x0D,
    OpInv = 0x0E,
    OpGt = 0x0F,
    OpLt = 0x10,
    OpRet = 0x11,
    OpCmps = 0x12,
    OpPint = 0x13,
    OpPrnt = 0x14,
    OpDss = 0x15,
    OpDssc = 0x16,
    OpIss = 0x17,
    OpIssc = 0x18,
    OpDpr = 0x1C,
    OpDprl = 0x1D,
    OpDpo = 0x1E,
    OpDpol = 0x1F,
    OpIpr = 0x20,
    OpIprl = 0x21,
    OpIpo = 0x22,
    OpIpol = 0x23,
    OpPchr = 0x24,
    OpExit = 0x25,
    OpEqu = 0x26,
    OpPopt = 0x27,
    OpAbs = 0x2C,
    OpBch0 = 0x2D,
    OpPsh0 = 0x2F,
    OpPshl = 0x40,
    OpPshv = 0x41,
    OpJmp = 0x42,
    OpCall = 0x43,
    OpNext = 0x44,
    OpPstr = 0x45,
    OpSint = 0x47,
    OpSt = 0x48,
    OpIstp = 0x49,
    OpDstp = 0x4A,
    OpSwpn = 0x4B,
    OpDupn = 0x4C,
    OpPopv = 0x4D,
    OpPope = 0x4E,
    OpPopa = 0x4F,
    OpJmpz = 0x50,
    OpDs = 0x51,
    OpIs = 0x52,
    OpDpra = 0x53,
    OpDpoa = 0x54,
    OpIpra = 0x55,
    OpIpoa = 0x56,
    OpExpt = 0x57,
    OpPshe = 0x58,
    OpPsha = 0x59,
    OpDyna = 0x5A,
    OpExpv = 0x5C,
    OpCopy = 0x80,
    OpDsc = 0x82,
    OpIsc = 0x83,
    OpWait = 0x84,
    OpCmpa = 0xC0,
};

// Symbol attribute bits.
constexpr uint8_t AttrWritable = 0x01;
// The value or contents come from the image. An array with this bit is not written directly;
// MakeWritable clears it once a copy exists.
constexpr uint8_t AttrInitialised = 0x04;
constexpr uint8_t AttrArray = 0x08;
// Masked out of the record when a symbol is loaded, so an image cannot claim it.
constexpr uint8_t AttrOwned = 0x80; // storage made by the player

constexpr int StackLimit = 128;              // a depth of 128 is an overflow
// Push does not test the depth; the interpreter does so after each instruction. The spare entries
// cover what one instruction adds beyond a depth of 127, such as the three pushes of Bch0.
constexpr int StackCapacity = StackLimit + 8; // room for the pushes of one instruction
// Longer messages are cut off. The buffer has one more byte for the terminator.
constexpr size_t MessageLimit = 1024;

// One program variable. A scalar uses Value; an array uses either Image or Storage, and its
// attribute bits tell how the bytes are to be read.
struct Symbol
{
    uint8_t Attr = 0;
    int32_t Value = 0;        // scalars
    int64_t Size = 0;         // arrays: elements or bits
    uint32_t NameOffset = 0;
    const uint8_t* Image = nullptr; // initialised array data read in place
    JbiBlock Storage;               // array storage made by the player

    bool IsArray() const { return (Attr & AttrArray) != 0; }
    // Tests the array bit together with 0x10, which marks integer elements, so an integer array
    // does not pass.
    bool IsBoolArray() const { return (Attr & 0x18) == 0x08; }
    // The pointer changes when MakeWritable moves the data, so it should be fetched after that
    // call and not kept across it.
    const uint8_t* Bits() const { return Image != nullptr ? Image : Storage.Data(); }
    bool Holds(int64_t start, int64_t count) const
    {
        // Compares with the remaining size instead of adding, so no sum can overflow. A count of 0
        // is accepted even at start == Size.
        return start >= 0 && count >= 0 && start <= Size && count <= Size - start;
    }
};

// Keeps the low 32 bits: 2147483648 becomes -2147483648.
int32_t Wrap(int64_t value)
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}

// The unsigned decimal value after '=' of an init-list entry, up to the
// first non-digit.
int32_t InitValue(const char* text)
{
    // "12x" gives 12, and "-5" gives 0 because the sign is already a non-digit. Unsigned
    // arithmetic lets large numbers wrap without undefined behaviour.
    uint32_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        value = value * 10 + static_cast<uint32_t>(*text - '0');
    return static_cast<int32_t>(value);
}

// Lays the value out lowest byte first on any host, as scans take bit 0 of byte 0 first.
void ToBits(uint32_t value, uint8_t (&bits)[4])
{
    for (int i = 0; i < 4; ++i)
        bits[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t LowMask(int64_t bits)
{
    // Shifting a 32-bit value by 32 is undefined, so the full width is handled apart. Five bits
    // give 0x1F.
    return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
}

// Holds the state of a single run: symbols, operand stack, message text, program counter and TAP.
// Nothing resets these members, so each run needs a new object.
class Player
{
public:
    Player() : m_Jtag(m_Runtime) {}
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    int Run(const uint8_t* bytes, uint64_t size, const char* action, const char* const* initList,
            bool resetJtag);

    int32_t ExitCode() const { return m_ExitCode; }
    bool HasErrorAddress() const { return m_HasErrorAddress; }
    int64_t ErrorAddress() const { return m_ErrorAddress; }

private:
    bool Format2() const { return m_Image.Format() == 2; }

    int FindAction(const char* action, uint32_t& index) const;
    int LoadSymbols();
    int LoadSymbol(uint32_t index, Symbol& symbol);
    int PresetVariables(const char* const* initList);
    int PrepareChain(uint32_t first, const char* const* initList);
    uint32_t NextProcedure(uint32_t index) const;
    bool Skipped(uint32_t index) const;
    int StartProcedure(uint32_t index);
    int EndProcedure();
    int Interpret();
    int Execute(uint8_t op, const uint32_t* args);

    // Stack.
    bool Has(int64_t count) const { return m_Depth >= count; }
    // Pop, Push and Top do not check the depth. An instruction has to call Has with the number of
    // entries it uses before it touches the stack.
    int32_t Pop() { return m_Stack[--m_Depth]; }
    void Push(int32_t value) { m_Stack[m_Depth++] = value; }
    // Index 0 is the topmost entry. The reference lets an instruction replace an operand by its
    // result without a pop and a push.
    int32_t& Top(int index = 0) { return m_Stack[m_Depth - 1 - index]; }
    int Binary(uint8_t op);

    // Symbols.
    int SymbolAt(uint32_t index, Symbol*& symbol);
    int BoolArrayAt(uint32_t index, Symbol*& symbol);
    // Leaves the symbol with its data in Storage when it succeeds, so callers write there and not
    // through Bits().
    int WritableArrayAt(uint32_t index, bool integer, Symbol*& symbol);
    int MakeWritable(Symbol& symbol, bool integer);
    int Jump(int64_t codeOffset);

    // Texts of the string table, counted as bulk work.
    int TextAt(uint32_t stringOffset, const char*& text, size_t& length);
    // Message text.
    void Append(const char* text, size_t length);

    // Instructions with several parts.
    int LiteralScan(bool ir, bool capture);
    int ArrayScan(bool ir, uint32_t symbolIndex);
    int ArrayScanCapture(bool ir, uint32_t sourceIndex, uint32_t captureIndex);
    int LiteralPadding(JbiPadding which);
    int ArrayPadding(JbiPadding which, uint32_t symbolIndex);
    int PushBits(uint32_t symbolIndex);
    int PopBits(uint32_t symbolIndex);
    int PushElement(uint32_t symbolIndex);
    int PopElement(uint32_t symbolIndex);
    int CopyBits(uint32_t sourceIndex, uint32_t destinationIndex);
    int CompareArrays(uint32_t first, uint32_t second, uint32_t mask);
    int CompareMasked();
    int Grow(uint32_t symbolIndex);
    int Next(uint32_t symbolIndex);
    int Wait(uint32_t waitState, uint32_t endState);
    int ExportInteger(uint32_t key);
    int ExportBits(uint32_t key);
    int Bch0();

    JbiRuntime m_Runtime; // first, so that every block is released before it goes
    JbiImage m_Image;
    JbiJtag m_Jtag;

    // Raw memory for the symbols, which are constructed in it one by one and therefore also
    // destroyed by hand.
    JbiBlock m_SymbolBlock;
    Symbol* m_Symbols = nullptr;
    // The number of symbols constructed so far; it bounds both the index checks and the
    // destructor.
    uint32_t m_SymbolsMade = 0;
    JbiBlock m_ProcedureFlags;
    JbiBlock m_ExportBlock;

    int32_t m_Stack[StackCapacity] = {};
    // The number of entries in use; the next push goes to this index.
    int m_Depth = 0;
    char m_Message[MessageLimit + 1] = {};
    size_t m_MessageLength = 0;

    // Relative to the start of the code section, not to the start of the image.
    uint32_t m_Pc = 0;
    // The procedure being run, used in format 2 to find its successor.
    uint32_t m_Procedure = 0;
    bool m_Done = false;
    int32_t m_ExitCode = 0;
    // Set by the first place that knows the address, and kept from then on.
    bool m_HasErrorAddress = false;
    int64_t m_ErrorAddress = 0;
};

// Flags per procedure of the running action's chain.
constexpr uint8_t ProcInChain = 0x01;
// Separate bits for on and off, because an init list may contain both for one procedure.
constexpr uint8_t ProcForcedOn = 0x02;
constexpr uint8_t ProcForcedOff = 0x04;
constexpr uint8_t ProcSkipped = 0x08;

Player::~Player()
{
    // The blocks know nothing of the objects inside them. Without this loop the Storage of the
    // symbols would not be released, and after a failed load only the constructed ones may be
    // destroyed.
    for (uint32_t i = 0; i < m_SymbolsMade; ++i)
        m_Symbols[i].~Symbol();
}

// Each stage runs only if the one before it succeeded. In format 2 the init list switches
// procedures on or off; in format 1 it presets variables, and execution begins at code offset 0.
int Player::Run(const uint8_t* bytes, uint64_t size, const char* action, const char* const* initList,
                bool resetJtag)
{
    int rc = m_Image.Open(bytes, size);
    uint32_t actionIndex = 0;
    // Looked up before the symbols are loaded, so an unknown action costs no array memory.
    if (rc == JBI_SUCCESS && Format2())
        rc = FindAction(action, actionIndex);
    if (rc == JBI_SUCCESS)
        rc = LoadSymbols();
    if (rc == JBI_SUCCESS)
    {
        if (Format2())
        {
            // The third word of an action record is the index of its first procedure.
            const uint32_t first = JbiReadWord(m_Image.ActionRecord(actionIndex) + 8);
            rc = PrepareChain(first, initList);
            if (rc == JBI_SUCCESS)
            {
                // The first procedure that runs; when the action starts with
                // procedure 0 and skips it, nothing runs.
                uint32_t index = first;
                // Index 0 as a successor means the end of the chain, so procedure 0 can run only
                // as the first one.
                while (index != 0 && Skipped(index))
                    index = NextProcedure(index);
                if (index != 0 || (first == 0 && !Skipped(0)))
                    rc = StartProcedure(index);
                else
                    m_Done = true;
            }
        }
        else
        {
            rc = PresetVariables(initList);
        }
    }
    if (rc == JBI_SUCCESS)
        rc = Interpret();
    // Done after a failure as well, so the chain does not stay in a state left by an aborted
    // program. It does not alter the result.
    if (resetJtag)
        m_Jtag.FinalReset();
    return rc;
}

int Player::FindAction(const char* action, uint32_t& index) const
{
    if (action == nullptr)
        return JBI_ACTION_NOT_FOUND;
    const size_t length = std::strlen(action);
    for (uint32_t i = 0; i < m_Image.ActionCount(); ++i)
    {
        bool equal = false;
        // A name that runs out of the image ends the search at once, even if a later action would
        // match.
        if (!m_Image.NameEquals(JbiReadWord(m_Image.ActionRecord(i)), action, length, equal))
            return JBI_ILLEGAL_SYMBOL;
        // The first action with the name wins, and letter case makes no difference.
        if (equal)
        {
            index = i;
            return JBI_SUCCESS;
        }
    }
    return JBI_ACTION_NOT_FOUND;
}

int Player::LoadSymbols()
{
    const uint32_t count = m_Image.SymbolCount();
    // The count is widened before the multiplication, so the size cannot wrap in 32 bits.
    int rc = m_Runtime.Allocate(m_SymbolBlock, static_cast<uint64_t>(count) * sizeof(Symbol));
    if (rc != JBI_SUCCESS)
        return rc;
    m_Symbols = reinterpret_cast<Symbol*>(m_SymbolBlock.Data());
    for (uint32_t i = 0; i < count; ++i)
    {
        new (&m_Symbols[i]) Symbol();
        // Counted before the symbol is filled in, so the destructor also releases storage that
        // LoadSymbol obtained before it failed.
        ++m_SymbolsMade;
        rc = LoadSymbol(i, m_Symbols[i]);
        if (rc != JBI_SUCCESS)
            return rc;
    }
    return JBI_SUCCESS;
}

// Decodes one symbol record and gets hold of its data. The attribute bits choose the case: 0x04
// initialised, 0x08 array, 0x10 integer elements, 0x02 compressed. An uninitialised scalar matches
// none of the branches and keeps the value 0.
int Player::LoadSymbol(uint32_t index, Symbol& symbol)
{
    const uint8_t* record = m_Image.SymbolRecord(index);
    uint32_t value, size;
    if (Format2())
    {
        // The formats differ in the name offset, four bytes here and two in format 1, which shifts
        // the fields after it.
        symbol.NameOffset = JbiReadWord(record + 1);
        value = JbiReadWord(record + 5);
        size = JbiReadWord(record + 9);
    }
    else
    {
        symbol.NameOffset = JbiReadHalf(record + 1);
        value = JbiReadWord(record + 3);
        size = JbiReadWord(record + 7);
    }
    uint8_t attr = record[0] & static_cast<uint8_t>(~AttrOwned);

    if ((attr & 0x0C) == AttrInitialised)
    {
        // Initialised scalar.
        symbol.Value = static_cast<int32_t>(value);
    }
    else if ((attr & 0x1E) == 0x0E)
    {
        // Initialised, compressed Boolean array: 8 bits per decoded byte.
        uint64_t available = 0;
        // The compressed size is not recorded, so the decoder gets the rest of the image as its
        // limit.
        const uint8_t* data = m_Image.DataToEnd(value, available);
        if (data == nullptr)
            return JBI_IO_ERROR;
        uint32_t length = 0;
        int rc = JbiUncompressedLength(data, available, length);
        if (rc != JBI_SUCCESS)
            return rc;
        // The length comes from the image, so it is charged before it is turned into an
        // allocation.
        if (!m_Runtime.ChargeBytes(length))
            return JBI_USER_ABORT;
        rc = m_Runtime.Allocate(symbol.Storage, length);
        if (rc != JBI_SUCCESS)
            return rc;
        rc = JbiUncompress(data, available, symbol.Storage.Data(), length, m_Image.Format());
        if (rc != JBI_SUCCESS)
            return rc;
        // The size field of the record is not used here; 5 decoded bytes give an array of 40 bits.
        symbol.Size = static_cast<int64_t>(length) * 8;
        attr |= AttrOwned;
    }
    else if ((attr & 0x1E) == 0x0C)
    {
        // Initialised Boolean array, read in place.
        symbol.Size = size;
        // Checked once for the full array, so later accesses only have to stay within Size.
        symbol.Image = m_Image.Data(value, JbiBitBytes(size));
        if (symbol.Image == nullptr)
            return JBI_IO_ERROR;
    }
    else if ((attr & 0x1C) == 0x1C)
    {
        // Initialised integer array of big-endian words, read in place.
        symbol.Size = size;
        // The product is formed in 64 bits, as a 32-bit size times 4 could wrap and pass the
        // check.
        symbol.Image = m_Image.Data(value, static_cast<uint64_t>(size) * 4);
        if (symbol.Image == nullptr)
            return JBI_IO_ERROR;
    }
    else if ((attr & 0x0C) == AttrArray)
    {
        // Uninitialised array, all zero.
        const uint64_t bytes = (attr & 0x10) != 0 ? static_cast<uint64_t>(size) * 4 : JbiBitBytes(size);
        // An uninitialised array takes no data from the image, so without a charge a tiny record
        // could ask for any amount of work.
        if (!m_Runtime.ChargeBytes(bytes))
            return JBI_USER_ABORT;
        const int rc = m_Runtime.Allocate(symbol.Storage, bytes);
        if (rc != JBI_SUCCESS)
            return rc;
        symbol.Size = size;
        attr |= AttrOwned;
    }
    // Stored last, with AttrOwned added in the branches that allocated memory.
    symbol.Attr = attr;
    return JBI_SUCCESS;
}

int Player::PresetVariables(const char* const* initList)
{
    for (; initList != nullptr && *initList != nullptr; ++initList)
    {
        const char* entry = *initList;
        const char* equals = std::strchr(entry, '=');
        // Entries without '=' are passed over silently.
        if (equals == nullptr)
            continue;
        const size_t length = static_cast<size_t>(equals - entry);
        const int32_t value = InitValue(equals + 1);
        // The search goes on after a match, so each symbol with the name gets the value, and a
        // later entry for the same name overwrites an earlier one.
        for (uint32_t i = 0; i < m_SymbolsMade; ++i)
        {
            Symbol& symbol = m_Symbols[i];
            bool equal = false;
            if (!m_Image.NameEquals(symbol.NameOffset, entry, length, equal))
                return JBI_ILLEGAL_SYMBOL;
            if (!equal)
                continue;
            if (symbol.IsArray())
                return JBI_TYPE_MISMATCH;
            symbol.Value = value;
        }
    }
    return JBI_SUCCESS;
}

// Walks the linked procedures once, before anything runs, and decides for each whether it is
// skipped. The flags must start at zero, as a set ProcInChain means the procedure was already
// visited.
int Player::PrepareChain(uint32_t first, const char* const* initList)
{
    const uint32_t count = m_Image.ProcedureCount();
    int rc = m_Runtime.Allocate(m_ProcedureFlags, count);
    if (rc != JBI_SUCCESS)
        return rc;
    uint8_t* flags = m_ProcedureFlags.Data();
    uint32_t index = first;
    for (;;)
    {
        if (index >= count)
            return JBI_SCOPE_ERROR;
        // A second visit means the links form a loop. As no index passes twice, the walk ends
        // after at most count procedures.
        if ((flags[index] & ProcInChain) != 0)
            return JBI_REDEFINED_SYMBOL;
        flags[index] |= ProcInChain;
        const uint8_t* record = m_Image.ProcedureRecord(index);
        const uint8_t kind = record[8] & 3; // 0 required, 1 optional, 2 and 3 recommended
        // Required procedures are not compared with the list, so an entry cannot switch them off.
        if (kind != 0)
        {
            for (const char* const* entry = initList; entry != nullptr && *entry != nullptr; ++entry)
            {
                const char* equals = std::strchr(*entry, '=');
                if (equals == nullptr)
                    continue;
                bool equal = false;
                if (!m_Image.NameEquals(JbiReadWord(record), *entry, static_cast<size_t>(equals - *entry), equal))
                    return JBI_ILLEGAL_SYMBOL;
                // The flags add up over the list: "P=0" and "P=1" set both.
                if (equal)
                    flags[index] |= InitValue(equals + 1) != 0 ? ProcForcedOn : ProcForcedOff;
            }
            const bool on = (flags[index] & ProcForcedOn) != 0;
            const bool off = (flags[index] & ProcForcedOff) != 0;
            // An optional procedure runs only when switched on, a recommended one unless switched
            // off. When both are set, on wins.
            if ((kind == 1 && !on && !off) || (off && !on))
                flags[index] |= ProcSkipped;
        }
        index = JbiReadWord(record + 4);
        if (index == 0)
            return JBI_SUCCESS;
    }
}

uint32_t Player::NextProcedure(uint32_t index) const
{
    // No range check is needed for indexes of the chain, as PrepareChain has tested them all.
    return JbiReadWord(m_Image.ProcedureRecord(index) + 4);
}

bool Player::Skipped(uint32_t index) const
{
    return (m_ProcedureFlags.Data()[index] & ProcSkipped) != 0;
}

int Player::StartProcedure(uint32_t index)
{
    // The word starts at byte 9 because the attribute byte stands in front of it at byte 8.
    const uint32_t entry = JbiReadWord(m_Image.ProcedureRecord(index) + 9);
    if (!m_Image.InCode(entry))
    {
        // Records the entry address itself. When a RET leads here, the interpreter would otherwise
        // report the address of the RET.
        m_HasErrorAddress = true;
        m_ErrorAddress = entry;
        return JBI_BOUNDS_ERROR;
    }
    m_Procedure = index;
    m_Pc = entry;
    return JBI_SUCCESS;
}

// Moves on to the next procedure that is not skipped, or ends the program with exit code 0. The
// symbols and the TAP state carry over from one procedure to the next.
int Player::EndProcedure()
{
    uint32_t index = NextProcedure(m_Procedure);
    while (index != 0 && Skipped(index))
        index = NextProcedure(index);
    if (index == 0)
    {
        m_Done = true;
        m_ExitCode = 0;
        return JBI_SUCCESS;
    }
    return StartProcedure(index);
}

// Fetches an opcode with its arguments, executes it and repeats until m_Done is set. Errors of the
// fetch and of the instruction meet at the end of the loop, where the address of the instruction
// is recorded.
int Player::Interpret()
{
    const uint8_t* code = m_Image.Code();
    const uint32_t codeSize = m_Image.CodeSize();
    while (!m_Done)
    {
        const uint32_t address = m_Pc;
        int rc;
        // One step per instruction makes a program that loops forever end with JBI_USER_ABORT once
        // the runtime refuses more.
        if (!m_Runtime.ChargeSteps(1))
        {
            rc = JBI_USER_ABORT;
        }
        else if (address >= codeSize)
        {
            rc = JBI_UNEXPECTED_EOF;
        }
        else
        {
            const uint8_t op = code[address];
            // For WAIT, 0x84 >> 6 gives 2 arguments, so the instruction takes 9 bytes.
            const uint32_t argCount = op >> 6;
            // The address is below codeSize here, so the subtraction cannot wrap. A truncated
            // instruction is rejected before its arguments are read.
            if (codeSize - address - 1 < argCount * 4)
            {
                rc = JBI_SYNTAX_ERROR;
            }
            else
            {
                uint32_t args[3] = {};
                for (uint32_t i = 0; i < argCount; ++i)
                    args[i] = JbiReadWord(code + address + 1 + 4 * i);
                // Set before execution: a jump simply overwrites it, and CALL takes its return
                // address from it.
                m_Pc = address + 1 + 4 * argCount;
                rc = Execute(op, args);
                // Checked after the instruction, which may briefly use the spare entries of the
                // stack.
                if (rc == JBI_SUCCESS && m_Depth >= StackLimit)
                    rc = JBI_STACK_OVERFLOW;
            }
        }
        if (rc != JBI_SUCCESS)
        {
            // StartProcedure may already have stored a more exact address.
            if (!m_HasErrorAddress)
            {
                m_HasErrorAddress = true;
                m_ErrorAddress = address;
            }
            return rc;
        }
    }
    return JBI_SUCCESS;
}

int Player::SymbolAt(uint32_t index, Symbol*& symbol)
{
    // Indexes come straight from the code or the stack, so each use has to pass here. On failure
    // the pointer stays unset.
    if (index >= m_SymbolsMade)
        return JBI_UNDEFINED_SYMBOL;
    symbol = &m_Symbols[index];
    return JBI_SUCCESS;
}

int Player::BoolArrayAt(uint32_t index, Symbol*& symbol)
{
    const int rc = SymbolAt(index, symbol);
    if (rc != JBI_SUCCESS)
        return rc;
    return symbol->IsBoolArray() ? JBI_SUCCESS : JBI_TYPE_MISMATCH;
}

// An array about to be written: integer elements, or Boolean bits.
int Player::WritableArrayAt(uint32_t index, bool integer, Symbol*& symbol)
{
    int rc = SymbolAt(index, symbol);
    if (rc == JBI_SUCCESS)
        rc = MakeWritable(*symbol, integer);
    if (rc != JBI_SUCCESS)
        return rc;
    // An array that still counts as initialised fails here. In format 1 this holds for arrays with
    // data in the image, since no copy is made for them.
    return (symbol->Attr & 0x1C) == (integer ? 0x18 : 0x08) ? JBI_SUCCESS : JBI_BOUNDS_ERROR;
}

// Format 2 turns an initialised array into a writable copy on its first
// write; the image itself is never changed.
int Player::MakeWritable(Symbol& symbol, bool integer)
{
    // The mask includes AttrOwned, so an array that already has storage of its own is left as it
    // is.
    if (!Format2() || (symbol.Attr & 0x9C) != (integer ? 0x1C : 0x0C))
        return JBI_SUCCESS;
    const uint64_t bytes = integer ? static_cast<uint64_t>(symbol.Size) * 4 : JbiBitBytes(symbol.Size);
    if (!m_Runtime.ChargeBytes(bytes))
        return JBI_USER_ABORT;
    const int rc = m_Runtime.Allocate(symbol.Storage, bytes);
    if (rc != JBI_SUCCESS)
        return rc;
    uint8_t* storage = symbol.Storage.Data();
    if (integer)
    {
        // The image holds big-endian words and Storage holds host order, so elements are converted
        // one by one. Boolean data has no byte order and is copied whole.
        for (int64_t i = 0; i < symbol.Size; ++i)
        {
            const int32_t element = static_cast<int32_t>(JbiReadWord(symbol.Image + 4 * i));
            std::memcpy(storage + 4 * i, &element, 4);
        }
    }
    else
    {
        std::memcpy(storage, symbol.Image, static_cast<size_t>(bytes));
    }
    // Bits() prefers Image, so the pointer must go for reads to see the copy.
    symbol.Image = nullptr;
    // An integer array goes from 0x1C to 0x99, whose low five bits are the 0x19 that PushElement
    // expects for stored elements.
    symbol.Attr = static_cast<uint8_t>((symbol.Attr | AttrOwned | AttrWritable) & ~AttrInitialised);
    return JBI_SUCCESS;
}

int Player::Jump(int64_t codeOffset)
{
    // Shared by jumps, calls, returns and loops, so none of them can leave the code section.
    if (!m_Image.InCode(codeOffset))
        return JBI_BOUNDS_ERROR;
    m_Pc = static_cast<uint32_t>(codeOffset);
    return JBI_SUCCESS;
}

int Player::TextAt(uint32_t stringOffset, const char*& text, size_t& length)
{
    // The text points into the image and is not copied; its terminator has been found, so it can
    // be passed on as a C string.
    text = m_Image.String(stringOffset, &length);
    if (text == nullptr)
        return JBI_BOUNDS_ERROR;
    return m_Runtime.ChargeBytes(length) ? JBI_SUCCESS : JBI_USER_ABORT;
}

// Adds what fits and drops the rest without an error: with 1020 characters held, 10 more are cut
// to 4. The terminator is kept up to date, so the buffer can be printed at any time.
void Player::Append(const char* text, size_t length)
{
    const size_t room = MessageLimit - m_MessageLength;
    const size_t n = std::min(length, room);
    std::memcpy(m_Message + m_MessageLength, text, n);
    m_MessageLength += n;
    m_Message[m_MessageLength] = '\0';
}

// Replaces two operands by one result. The one pushed first is the left side: 7, 3 and SUB give 4.
// As in the other instructions, too few entries are reported as JBI_STACK_OVERFLOW.
int Player::Binary(uint8_t op)
{
    if (!Has(2))
        return JBI_STACK_OVERFLOW;
    const int32_t y = Pop();
    const int32_t x = Pop();
    // In 64 bits, sums, differences and products of two 32-bit values cannot overflow, so wrapping
    // is left to Wrap.
    const int64_t wx = x;
    const int64_t wy = y;
    int32_t r = 0;
    switch (op)
    {
    case OpAdd: r = Wrap(wx + wy); break;
    case OpSub: r = Wrap(wx - wy); break;
    case OpMult: r = Wrap(wx * wy); break;
    case OpDiv:
    case OpMod:
        if (y == 0)
            return JBI_DIVIDE_BY_ZERO;
        // The quotient 2147483648 does not fit, and the division would be undefined in C++; the
        // remainder is refused for the same reason.
        if (x == INT32_MIN && y == -1)
            return JBI_INTEGER_OVERFLOW;
        r = op == OpDiv ? x / y : x % y;
        break;
    // Only the low five bits of the count are used, so 33 shifts by 1. Shifting unsigned avoids
    // undefined behaviour for negative values.
    case OpShl: r = Wrap(static_cast<int64_t>(static_cast<uint32_t>(x) << (y & 31))); break;
    case OpShr:
    {
        const int s = y & 31;
        // An arithmetic shift built from non-negative values, which rounds down: -5 by 1 becomes
        // ~(4 >> 1), that is -3.
        r = x < 0 ? ~(~x >> s) : x >> s;
        break;
    }
    case OpAnd: r = x & y; break;
    case OpOr: r = x | y; break;
    case OpXor: r = x ^ y; break;
    case OpGt: r = x > y ? 1 : 0; break;
    case OpLt: r = x < y ? 1 : 0; break;
    case OpEqu: r = x == y ? 1 : 0; break;
    default: return JBI_INTERNAL_ERROR;
    }
    Push(r);
    return JBI_SUCCESS;
}

// Carries out one instruction whose arguments are already decoded. Short ones are done in place,
// the rest in a method of their own. Any result other than success ends the run, so operands
// popped before an error need not be restored.
int Player::Execute(uint8_t op, const uint32_t* args)
{
    switch (op)
    {
    case OpNop:
        return JBI_SUCCESS;
    case OpDup:
        if (!Has(1))
            return JBI_STACK_OVERFLOW;
        Push(Top());
        return JBI_SUCCESS;
    case OpSwp:
        if (!Has(2))
            return JBI_STACK_OVERFLOW;
        std::swap(Top(0), Top(1));
        return JBI_SUCCESS;
    case OpAdd:
    case OpSub:
    case OpMult:
    case OpDiv:
    case OpMod:
    case OpShl:
    case OpShr:
    case OpAnd:
    case OpOr:
    case OpXor:
    case OpGt:
    case OpLt:
    case OpEqu:
        return Binary(op);
    case OpNot:
    case OpInv:
    case OpAbs:
    {
        if (!Has(1))
            return JBI_STACK_OVERFLOW;
        int32_t& x = Top();
        // OpNot inverts the bits, while OpInv is a logical not that gives 1 for 0 and 0 for the
        // rest. The absolute value of -2147483648 wraps back to itself.
        if (op == OpNot)
            x = ~x;
        else if (op == OpInv)
            x = x == 0 ? 1 : 0;
        else if (x < 0)
            x = Wrap(-static_cast<int64_t>(x));
        return JBI_SUCCESS;
    }
    case OpRet:
    {
        // In format 2 a RET with an empty stack ends the procedure.
        if (Format2() && m_Depth == 0)
            return EndProcedure();
        if (!Has(1))
            return JBI_STACK_OVERFLOW;
        const int32_t target = Pop();
        // Offset 0 is refused as a return target although a jump may go there.
        return target == 0 ? JBI_BOUNDS_ERROR : Jump(target);
    }
    case OpCmps:
        return CompareMasked();
    case OpPint:
    {
        if (!Has(1))
            return JBI_STACK_OVERFLOW;
        char text[16];
        // The longest text, "-2147483648", has 11 characters and fits with its terminator.
        const int n = std::snprintf(text, sizeof(text), "%d", static_cast<int>(Pop()));
        Append(text, static_cast<size_t>(n));
        return JBI_SUCCESS;
    }
    case OpPrnt:
    {
        const JbiHooks& hooks = JbiInstalledHooks();
        if (hooks.jbi_message != nullptr)
            hooks.jbi_message(m_Message);
        // The text is cleared even when no message hook is installed, so it does not pile up.
        m_MessageLength = 0;
        m_Message[0] = '\0';
        return JBI_SUCCESS;
    }
    case OpDss:
    case OpIss:
        return LiteralScan(op == OpIss, false);
    case OpDssc:
    case OpIssc:
        return LiteralScan(op == OpIssc, true);
    case OpDpr:
    case OpDpo:
    case OpIpr:
    case OpIpo:
    {
        if (!Has(1))
            return JBI_STACK_OVERFLOW;
        const int32_t count = Pop();
        // Must be tested before the cast, which would turn -1 into a huge count.
        if (count < 0)
            return JBI_BOUNDS_ERROR;
        const JbiPadding which = op == OpDpr ? JbiPadding::DrPreamble
                               : op == OpDpo ? JbiPadding::DrPostamble
                               : op == OpIpr ? JbiPadding::IrPreamble
                                             : JbiPadding::IrPostamble;
        // A null source fills the pattern with ones.
        return m_Jtag.SetPadding(which, nullptr, 0, static_cast<uint64_t>(count));
    }
    case OpDprl:
        return LiteralPadding(JbiPadding::DrPreamble);
    case OpDpol:
        return LiteralPadding(JbiPadding::DrPostamble);
    case OpIprl:
        return LiteralPadding(JbiPadding::IrPreamble);
    case OpIpol:
        return LiteralPadding(JbiPadding::IrPostamble);
    case OpPchr:
    {
        if (!Has(1))
            return JBI_STACK_OVERFLOW;
        const unsigned c = static_cast<unsigned>(Pop()) & 0xFF;
        // A zero byte would end the message early, so it becomes 127, as do codes from 128 upward.
        const char ch = static_cast<char>(c == 0 || c >= 128 ? 127 : c);
        Append(&ch, 1);
        return JBI_SUCCESS;
    }
    case OpExit:
        if (!Has(1))
            return JBI_STACK_OVERFLOW;
        // Takes effect at the next test of the loop condition; a further procedure is not started.
        m_ExitCode = Pop();
        m_Done = true;
        return JBI_SUCCESS;
    case OpPopt:
        if (!Has(1))
            return JBI_STACK_OVERFLOW;
        Pop();
        return JBI_SUCCESS;
    case OpBch0:
        return Bch0();
    case OpPsh0:
        Push(0);
        return JBI_SUCCESS;
    case OpPshl:
        Push(static_cast<int32_t>(args[0]));
        return JBI_SUCCESS;
    case OpPshv:
    {
        Symbol* symbol;
        const int rc = SymbolAt(args[0], symbol);
        if (rc != JBI_SUCCESS)
            return rc;
        if (symbol->IsArray())
            return JBI_TYPE_MISMATCH;
        Push(symbol->Value);
        return JBI_SUCCESS;
    }
    case OpPopv:
    {
        if (!Has(1))
            return JBI_STACK_OVERFLOW;
        Symbol* symbol;
        const int rc = SymbolAt(args[0], symbol);
        if (rc != JBI_SUCCESS)
            return rc;
        if (symbol->IsArray())
            return JBI_POP_UNEXPECTED;
        symbol->Value = Pop();
        return JBI_SUCCESS;
    }
    case OpJmp:
        return Jump(args[0]);
    case OpJmpz:
        if (!Has(1))
            return JBI_STACK_OVERFLOW;
        // The condition is popped whether or not the jump is taken.
        return Pop() == 0 ? Jump(args[0]) : JBI_SUCCESS;
    case OpCall:
    {
        // Pushes the image offset, not the code offset, of the next
        // instruction; a RET to it does not come back here.
        const int32_t back = Wrap(static_cast<int64_t>(m_Image.CodeStart()) + m_Pc);
        const int rc = Jump(args[0]);
        if (rc == JBI_SUCCESS)
            Push(back);
        return rc;
    }
    case OpNext:
        return Next(args[0]);
    case OpPstr:
    {
        const char* text;
        size_t length;
        const int rc = TextAt(args[0], text, length);
        if (rc == JBI_SUCCESS)
            Append(text, length);
        return rc;
    }
    case OpSint:
    case OpSt:
        // An invalid state code is rejected by GoToState.
        return m_Jtag.GoToState(static_cast<int32_t>(args[0]));
    case OpIstp:
    case OpDstp:
        m_Jtag.SetStopState(op == OpIstp, static_cast<int32_t>(args[0]));
        return JBI_SUCCESS;
    case OpSwpn:
    case OpDupn:
    {
        // Held in 64 bits so that k + 1 does not wrap to 0 for 0xFFFFFFFF and pass the test.
        const int64_t k = args[0];
        if (!Has(k + 1))
            return JBI_STACK_OVERFLOW;
        // k counts down from the top: SWPN 1 equals SWP and DUPN 0 equals DUP.
        if (op == OpSwpn)
            std::swap(Top(0), Top(static_cast<int>(k)));
        else
            Push(Top(static_cast<int>(k)));
        return JBI_SUCCESS;
    }
    case OpPope:
        return PopElement(args[0]);
    case OpPopa:
        return PopBits(args[0]);
    case OpDs:
    case OpIs:
        return ArrayScan(op == OpIs, args[0]);
    case OpDpra:
        return ArrayPadding(JbiPadding::DrPreamble, args[0]);
    case OpDpoa:
        return ArrayPadding(JbiPadding::DrPostamble, args[0]);
    case OpIpra:
        return ArrayPadding(JbiPadding::IrPreamble, args[0]);
    case OpIpoa:
        return ArrayPadding(JbiPadding::IrPostamble, args[0]);
    case OpExpt:
        return ExportInteger(args[0]);
    case OpPshe:
        return PushElement(args[0]);
    case OpPsha:
        return PushBits(args[0]);
    case OpDyna:
        return Grow(args[0]);
    case OpExpv:
        return ExportBits(args[0]);
    case OpCopy:
        return CopyBits(args[0], args[1]);
    case OpDsc:
    case OpIsc:
        return ArrayScanCapture(op == OpIsc, args[0], args[1]);
    case OpWait:
        return Wait(args[0], args[1]);
    case OpCmpa:
        return CompareArrays(args[0], args[1], args[2]);
    default:
        // Vector and pin-map statements, TRST and the other codes this
        // player does not support, and undefined codes.
        return JBI_ILLEGAL_OPCODE;
    }
}

// A fixed sequence of nine stack moves as one instruction. The rightmost letter below is the top
// of the stack, so nine entries are needed and twelve are left.
int Player::Bch0()
{
    // SWP, SWPN 7, SWP, SWPN 6, DUPN 8, SWPN 2, SWP, DUPN 6, DUPN 6: turns
    // a b c d e f g h i into a h i d e f g a b c d e.
    struct Move
    {
        bool Duplicate;
        int Index;
    };
    static const Move Moves[] = {{false, 1}, {false, 7}, {false, 1}, {false, 6}, {true, 8},
                                 {false, 2}, {false, 1}, {true, 6},  {true, 6}};
    for (const Move& move : Moves)
    {
        // Tested per move, since the pushes in between deepen the stack.
        if (!Has(move.Index + 1))
            return JBI_STACK_OVERFLOW;
        if (move.Duplicate)
            Push(Top(move.Index));
        else
            std::swap(Top(0), Top(move.Index));
    }
    return JBI_SUCCESS;
}

int Player::LiteralScan(bool ir, bool capture)
{
    if (!Has(2))
        return JBI_STACK_OVERFLOW;
    const int32_t data = Pop();
    // When capturing, the count stays on the stack and its place later takes the result, so two
    // operands become one value.
    const int32_t count = capture ? Top() : Pop();
    // The data is one 32-bit word, so a larger count would read past the four bytes.
    if (count < 0 || count > 32)
        return JBI_BOUNDS_ERROR;
    uint8_t bits[4];
    ToBits(static_cast<uint32_t>(data), bits);
    if (!capture)
        return m_Jtag.Scan(ir, static_cast<uint64_t>(count), bits, 0, false, nullptr, 0);
    uint8_t captured[4] = {};
    const int rc = m_Jtag.Scan(ir, static_cast<uint64_t>(count), bits, 0, false, captured, 0);
    if (rc != JBI_SUCCESS)
        return rc;
    // The bits above the count keep their values from the data.
    const uint32_t mask = LowMask(count);
    const uint32_t value = static_cast<uint32_t>(captured[0]) | (static_cast<uint32_t>(captured[1]) << 8)
                         | (static_cast<uint32_t>(captured[2]) << 16) | (static_cast<uint32_t>(captured[3]) << 24);
    // Count 4, data 0xAB and captured 0x5 give 0xA5.
    Top() = static_cast<int32_t>((static_cast<uint32_t>(data) & ~mask) | (value & mask));
    return JBI_SUCCESS;
}

// Scans a slice of a Boolean array without capturing. Format 1 gives start and count; format 2
// gives both ends of the slice and a separate count.
int Player::ArrayScan(bool ir, uint32_t symbolIndex)
{
    if (!Has(Format2() ? 3 : 2))
        return JBI_STACK_OVERFLOW;
    Symbol* symbol;
    const int rc = BoolArrayAt(symbolIndex, symbol);
    if (rc != JBI_SUCCESS)
        return rc;
    int64_t start, count;
    bool reversed = false;
    if (Format2())
    {
        const int64_t right = Pop();
        const int64_t left = Pop();
        count = Pop();
        // A slice written low index first is shifted from its high end.
        reversed = right > left;
        // The lower index is the start in both directions. Left 0 and right 7 with count 8 send
        // bit 7 first and bit 0 last.
        start = reversed ? left : right;
    }
    else
    {
        start = Pop();
        count = Pop();
    }
    // The scan does not know the size of the array, so the range has to be checked here.
    if (!symbol->Holds(start, count))
        return JBI_BOUNDS_ERROR;
    return m_Jtag.Scan(ir, static_cast<uint64_t>(count), symbol->Bits(), static_cast<uint64_t>(start), reversed,
                       nullptr, 0);
}

int Player::ArrayScanCapture(bool ir, uint32_t sourceIndex, uint32_t captureIndex)
{
    if (!Has(Format2() ? 5 : 3))
        return JBI_STACK_OVERFLOW;
    Symbol* source;
    Symbol* capture;
    int rc = BoolArrayAt(sourceIndex, source);
    // Done before the scan, so an array that cannot be written fails without any bits being
    // shifted.
    if (rc == JBI_SUCCESS)
        rc = WritableArrayAt(captureIndex, false, capture);
    if (rc != JBI_SUCCESS)
        return rc;
    int64_t sourceStart, captureStart, count;
    if (Format2())
    {
        const int64_t captureRight = Pop();
        const int64_t captureLeft = Pop();
        const int64_t sourceRight = Pop();
        const int64_t sourceLeft = Pop();
        count = Pop();
        // Slices run from a high left to a low right index: 7 and 0 hold 8 bits. An ascending pair
        // has a width below 1, so a positive count fails.
        if (count > captureLeft - captureRight + 1 || count > sourceLeft - sourceRight + 1)
            return JBI_BOUNDS_ERROR;
        sourceStart = sourceRight;
        captureStart = captureRight;
    }
    else
    {
        captureStart = Pop();
        sourceStart = Pop();
        count = Pop();
    }
    if (!source->Holds(sourceStart, count) || !capture->Holds(captureStart, count))
        return JBI_BOUNDS_ERROR;
    // Source and capture may be the same array. Bits() is called after the array was made
    // writable, and the scan copies the source into its own buffer before it stores the captured
    // bits.
    return m_Jtag.Scan(ir, static_cast<uint64_t>(count), source->Bits(), static_cast<uint64_t>(sourceStart), false,
                       capture->Storage.Data(), static_cast<uint64_t>(captureStart));
}

int Player::LiteralPadding(JbiPadding which)
{
    if (!Has(2))
        return JBI_STACK_OVERFLOW;
    // The count is on top here, whereas LiteralScan has the data on top.
    const int32_t count = Pop();
    const int32_t data = Pop();
    if (count < 0 || count > 32)
        return JBI_BOUNDS_ERROR;
    uint8_t bits[4];
    ToBits(static_cast<uint32_t>(data), bits);
    return m_Jtag.SetPadding(which, bits, 0, static_cast<uint64_t>(count));
}

int Player::ArrayPadding(JbiPadding which, uint32_t symbolIndex)
{
    if (!Has(2))
        return JBI_STACK_OVERFLOW;
    Symbol* symbol;
    const int rc = BoolArrayAt(symbolIndex, symbol);
    if (rc != JBI_SUCCESS)
        return rc;
    int64_t start, count;
    if (Format2())
    {
        start = Pop();
        // Low 4 and high 7 give 4 bits. A high index one below the low one gives 0, which removes
        // the padding.
        count = static_cast<int64_t>(Pop()) - start + 1;
    }
    else
    {
        start = Pop();
        count = Pop();
    }
    if (!symbol->Holds(start, count))
        return JBI_BOUNDS_ERROR;
    return m_Jtag.SetPadding(which, symbol->Bits(), static_cast<uint64_t>(start), static_cast<uint64_t>(count));
}

int Player::PushBits(uint32_t symbolIndex)
{
    if (!Has(2))
        return JBI_STACK_OVERFLOW;
    Symbol* symbol;
    const int rc = SymbolAt(symbolIndex, symbol);
    if (rc != JBI_SUCCESS)
        return rc;
    // An integer array or a scalar is reported as a bounds error here, not as a type mismatch.
    if (!symbol->IsBoolArray())
        return JBI_BOUNDS_ERROR;
    int64_t start, count;
    if (Format2())
    {
        const int64_t high = Pop();
        // The start is left in place and overwritten by the result at the end.
        start = Top();
        count = high - start + 1;
    }
    else
    {
        count = Pop();
        start = Top();
    }
    // The result has to fit one stack entry, hence the limit of 32 bits.
    if (count < 1 || count > 32 || !symbol->Holds(start, count))
        return JBI_BOUNDS_ERROR;
    uint32_t value = 0;
    const uint8_t* bits = symbol->Bits();
    // The first bit of the slice becomes bit 0: bits 1, 0, 1 from the start upward give 5.
    for (int64_t k = 0; k < count; ++k)
        value |= static_cast<uint32_t>(JbiGetBit(bits, static_cast<uint64_t>(start + k))) << k;
    Top() = static_cast<int32_t>(value);
    return JBI_SUCCESS;
}

// Writes the low bits of a stack value into a slice, the reverse of PushBits. Bits of the value
// above the width are ignored.
int Player::PopBits(uint32_t symbolIndex)
{
    if (!Has(3))
        return JBI_STACK_OVERFLOW;
    Symbol* symbol;
    const int rc = WritableArrayAt(symbolIndex, false, symbol);
    if (rc != JBI_SUCCESS)
        return rc;
    int64_t start, count;
    if (Format2())
    {
        const int64_t high = Pop();
        start = Pop();
        // Unlike the array copy, this one does not take an ascending pair as a reversed slice.
        if (start > high)
            return JBI_BOUNDS_ERROR;
        count = high - start + 1;
    }
    else
    {
        count = Pop();
        start = Pop();
    }
    // Lies below the two range operands, so it can be popped only after both.
    const uint32_t value = static_cast<uint32_t>(Pop());
    if (count < 1 || count > 32 || !symbol->Holds(start, count))
        return JBI_BOUNDS_ERROR;
    // WritableArrayAt has made sure that the data is in Storage, so the image is not written.
    uint8_t* bits = symbol->Storage.Data();
    for (int64_t k = 0; k < count; ++k)
        JbiSetBit(bits, static_cast<uint64_t>(start + k), ((value >> k) & 1) != 0);
    return JBI_SUCCESS;
}

int Player::PushElement(uint32_t symbolIndex)
{
    if (!Has(1))
        return JBI_STACK_OVERFLOW;
    Symbol* symbol;
    const int rc = SymbolAt(symbolIndex, symbol);
    if (rc != JBI_SUCCESS)
        return rc;
    // 0x19 is a writable array with elements in Storage, 0x1C an initialised one still in the
    // image. Other combinations are refused, so the pointer used below fits the kind.
    const uint8_t kind = symbol->Attr & 0x1F;
    const int64_t index = Top();
    if ((kind != 0x19 && kind != 0x1C) || !symbol->Holds(index, 1))
        return JBI_BOUNDS_ERROR;
    // Stored elements are in host order and copied bytewise, as the block is plain bytes; image
    // elements need the big-endian read.
    if (kind == 0x19)
        std::memcpy(&Top(), symbol->Storage.Data() + 4 * index, 4);
    else
        Top() = static_cast<int32_t>(JbiReadWord(symbol->Image + 4 * index));
    return JBI_SUCCESS;
}

int Player::PopElement(uint32_t symbolIndex)
{
    if (!Has(2))
        return JBI_STACK_OVERFLOW;
    Symbol* symbol;
    const int rc = WritableArrayAt(symbolIndex, true, symbol);
    if (rc != JBI_SUCCESS)
        return rc;
    // The index is on top and the value below it.
    const int64_t index = Pop();
    const int32_t value = Pop();
    if (!symbol->Holds(index, 1))
        return JBI_BOUNDS_ERROR;
    std::memcpy(symbol->Storage.Data() + 4 * index, &value, 4);
    return JBI_SUCCESS;
}

// Copies bits between Boolean arrays or within one. In format 2 each range has its own direction,
// and the copy is mirrored when the directions differ.
int Player::CopyBits(uint32_t sourceIndex, uint32_t destinationIndex)
{
    if (!Has(Format2() ? 4 : 3))
        return JBI_STACK_OVERFLOW;
    Symbol* source;
    Symbol* destination;
    int rc = BoolArrayAt(sourceIndex, source);
    if (rc == JBI_SUCCESS)
        rc = WritableArrayAt(destinationIndex, false, destination);
    if (rc != JBI_SUCCESS)
        return rc;
    int64_t sourceStart, destinationStart, count;
    bool reversed = false;
    if (Format2())
    {
        const int64_t sourceRight = Pop();
        const int64_t sourceLeft = Pop();
        const int64_t destinationRight = Pop();
        const int64_t destinationLeft = Pop();
        // A range written low index first is ascending.
        const bool sourceAscending = sourceRight > sourceLeft;
        const bool destinationAscending = destinationRight > destinationLeft;
        const int64_t sourceCount = sourceAscending ? sourceRight - sourceLeft + 1 : sourceLeft - sourceRight + 1;
        const int64_t destinationCount =
            destinationAscending ? destinationRight - destinationLeft + 1 : destinationLeft - destinationRight + 1;
        sourceStart = sourceAscending ? sourceLeft : sourceRight;
        destinationStart = destinationAscending ? destinationLeft : destinationRight;
        // With two descending ranges the shorter one decides, and their low ends are lined up: 7
        // to 0 onto 3 to 0 copies bits 0 to 3.
        count = std::min(sourceCount, destinationCount);
        // As soon as one range is ascending, both must have the same width.
        if ((sourceAscending || destinationAscending) && sourceCount != destinationCount)
            return JBI_BOUNDS_ERROR;
        reversed = sourceAscending != destinationAscending;
    }
    else
    {
        count = Pop();
        sourceStart = Pop();
        destinationStart = Pop();
    }
    if (count < 1 || !source->Holds(sourceStart, count) || !destination->Holds(destinationStart, count))
        return JBI_BOUNDS_ERROR;
    if (!m_Runtime.ChargeBytes(JbiBitBytes(static_cast<uint64_t>(count))))
        return JBI_USER_ABORT;
    // Fetched after WritableArrayAt, which may just have moved the data if source and destination
    // are one symbol.
    const uint8_t* from = source->Bits();
    uint8_t* to = destination->Storage.Data();
    const uint64_t s = static_cast<uint64_t>(sourceStart);
    const uint64_t d = static_cast<uint64_t>(destinationStart);
    const uint64_t n = static_cast<uint64_t>(count);
    if (reversed)
    {
        // Source 7 to 0 onto destination 0 to 7 puts bit 0 at bit 7, bit 1 at bit 6 and so on.
        for (uint64_t k = 0; k < n; ++k)
            JbiSetBit(to, d + n - 1 - k, JbiGetBit(from, s + k));
    }
    else if (from == to)
    {
        // Within one array element by element, lowest first.
        for (uint64_t k = 0; k < n; ++k)
            JbiSetBit(to, d + k, JbiGetBit(from, s + k));
    }
    else
    {
        // Different arrays do not share storage, so overlap is no concern for the bulk copy.
        JbiCopyBits(to, d, from, s, n);
    }
    return JBI_SUCCESS;
}

// Compares two slices under a mask and pushes 1 if they agree. All three arrays are only read, so
// they may still lie in the image.
int Player::CompareArrays(uint32_t first, uint32_t second, uint32_t mask)
{
    if (!Has(Format2() ? 6 : 4))
        return JBI_STACK_OVERFLOW;
    Symbol* a;
    Symbol* b;
    Symbol* m;
    int rc = BoolArrayAt(first, a);
    if (rc == JBI_SUCCESS)
        rc = BoolArrayAt(second, b);
    if (rc == JBI_SUCCESS)
        rc = BoolArrayAt(mask, m);
    if (rc != JBI_SUCCESS)
        return rc;
    int64_t startA, startB, startM, count;
    if (Format2())
    {
        const int64_t rightA = Pop();
        const int64_t leftA = Pop();
        const int64_t rightB = Pop();
        const int64_t leftB = Pop();
        const int64_t rightM = Pop();
        const int64_t leftM = Pop();
        // The narrowest slice decides and the low ends are lined up. An ascending pair gives a
        // width below 1 and so fails the check of the count.
        count = std::min({leftA - rightA + 1, leftB - rightB + 1, leftM - rightM + 1});
        startA = rightA;
        startB = rightB;
        startM = rightM;
    }
    else
    {
        startA = Pop();
        startB = Pop();
        startM = Pop();
        count = Pop();
    }
    if (count < 1 || !a->Holds(startA, count) || !b->Holds(startB, count) || !m->Holds(startM, count))
        return JBI_BOUNDS_ERROR;
    // Charged for all three slices in full, although the loop stops at the first difference.
    if (!m_Runtime.ChargeBytes(3 * JbiBitBytes(static_cast<uint64_t>(count))))
        return JBI_USER_ABORT;
    bool equal = true;
    for (int64_t k = 0; k < count && equal; ++k)
    {
        // Positions with a 0 in the mask are ignored, so a mask of zeros gives 1 whatever the
        // arrays hold.
        if (JbiGetBit(m->Bits(), static_cast<uint64_t>(startM + k)))
            equal = JbiGetBit(a->Bits(), static_cast<uint64_t>(startA + k))
                 == JbiGetBit(b->Bits(), static_cast<uint64_t>(startB + k));
    }
    Push(equal ? 1 : 0);
    return JBI_SUCCESS;
}

int Player::CompareMasked()
{
    if (!Has(4))
        return JBI_STACK_OVERFLOW;
    const int32_t a = Pop();
    const int32_t b = Pop();
    const int32_t mask = Pop();
    // Stays on the stack and is replaced by the result, after it has been checked like the width
    // of a scan. With 0x1F, 0x2F and mask 0x0F the result is 1.
    const uint32_t count = static_cast<uint32_t>(Top());
    if (count == 0 || count > 32)
        return JBI_BOUNDS_ERROR;
    // The count does not narrow the comparison; only the mask does.
    Top() = (a & mask) == (b & mask) ? 1 : 0;
    return JBI_SUCCESS;
}

// Enlarges an array without initial data. The old contents are not carried over, so a program has
// to fill the array after it has grown.
int Player::Grow(uint32_t symbolIndex)
{
    if (!Has(1))
        return JBI_STACK_OVERFLOW;
    Symbol* symbol;
    const int rc = SymbolAt(symbolIndex, symbol);
    if (rc != JBI_SUCCESS)
        return rc;
    if (!symbol->IsArray())
        return JBI_TYPE_MISMATCH;
    // Growing would throw away the initial data.
    if ((symbol->Attr & AttrInitialised) != 0)
        return JBI_ASSIGN_TO_CONST;
    const int64_t size = Pop();
    // Arrays do not shrink; an equal, smaller or negative size changes nothing and keeps the
    // contents.
    if (size <= symbol->Size)
        return JBI_SUCCESS;
    const uint64_t bytes = (symbol->Attr & 0x10) != 0 ? static_cast<uint64_t>(size) * 4
                                                      : JbiBitBytes(static_cast<uint64_t>(size));
    if (!m_Runtime.ChargeBytes(bytes))
        return JBI_USER_ABORT;
    // Released first, so old and new storage do not count at the same time.
    symbol->Storage.Reset();
    // Keeps the size in step with the empty storage in case the allocation fails.
    symbol->Size = 0;
    const int allocated = m_Runtime.Allocate(symbol->Storage, bytes);
    if (allocated != JBI_SUCCESS)
        return allocated;
    symbol->Size = size;
    return JBI_SUCCESS;
}

// Closes a counting loop. The stack holds the step on top, then the end value, then the code
// offset of the body; they stay there for the next round and are dropped only when the loop is
// finished.
int Player::Next(uint32_t symbolIndex)
{
    if (!Has(3))
        return JBI_STACK_OVERFLOW;
    Symbol* symbol;
    const int rc = SymbolAt(symbolIndex, symbol);
    if (rc != JBI_SUCCESS)
        return rc;
    if (symbol->IsArray())
        return JBI_NEXT_UNEXPECTED;
    const int32_t step = Top(0);
    const int32_t end = Top(1);
    const int32_t top = Top(2);
    const int32_t i = symbol->Value;
    // Tested before the step, so the body has run with the end value.
    const bool finished = step < 0 ? i <= end : i >= end;
    if (finished)
    {
        m_Depth -= 3;
        return JBI_SUCCESS;
    }
    // From 1 to 3 with step 1 the body runs with 1, 2 and 3, and the variable is still 3
    // afterwards. A step of 0 is treated like a positive one.
    symbol->Value = Wrap(static_cast<int64_t>(i) + step);
    return Jump(top);
}

int Player::Wait(uint32_t waitState, uint32_t endState)
{
    // Format 2 pushes two more operands, which must leave the stack even though they have no
    // effect.
    if (!Has(Format2() ? 4 : 2))
        return JBI_STACK_OVERFLOW;
    const int32_t cycles = Pop();
    const int32_t microseconds = Pop();
    if (Format2())
    {
        // The maximum cycles and time of the statement are not used.
        Pop();
        Pop();
    }
    return m_Jtag.Wait(static_cast<int32_t>(waitState), cycles, microseconds, static_cast<int32_t>(endState));
}

int Player::ExportInteger(uint32_t key)
{
    if (!Has(1))
        return JBI_STACK_OVERFLOW;
    const int32_t value = Pop();
    const char* name;
    size_t length;
    const int rc = TextAt(key, name, length);
    if (rc != JBI_SUCCESS)
        return rc;
    const JbiHooks& hooks = JbiInstalledHooks();
    // The name points into the image and ends with a NUL. Without a hook the value is dropped and
    // the run goes on.
    if (hooks.jbi_export_integer != nullptr)
        hooks.jbi_export_integer(name, value);
    return JBI_SUCCESS;
}

int Player::ExportBits(uint32_t key)
{
    if (!Format2())
        return JBI_ILLEGAL_OPCODE;
    if (!Has(3))
        return JBI_STACK_OVERFLOW;
    // The array is chosen by a stack value here; the argument of the instruction is the name.
    const uint32_t symbolIndex = static_cast<uint32_t>(Pop());
    const int64_t right = Pop();
    const int64_t left = Pop();
    Symbol* symbol;
    int rc = BoolArrayAt(symbolIndex, symbol);
    if (rc != JBI_SUCCESS)
        return rc;
    const int64_t count = left - right + 1;
    // Only descending slices are exported, so the count is at least 1.
    if (right > left || !symbol->Holds(right, count))
        return JBI_BOUNDS_ERROR;
    const char* name;
    size_t length;
    rc = TextAt(key, name, length);
    if (rc != JBI_SUCCESS)
        return rc;
    const uint64_t bytes = JbiBitBytes(static_cast<uint64_t>(count));
    if (!m_Runtime.ChargeBytes(bytes))
        return JBI_USER_ABORT;
    rc = m_Runtime.Allocate(m_ExportBlock, bytes);
    if (rc != JBI_SUCCESS)
        return rc;
    // Moves the slice down to bit 0, as the hook gets no start offset: left 12 and right 5 arrive
    // as bits 0 to 7.
    JbiCopyBits(m_ExportBlock.Data(), 0, symbol->Bits(), static_cast<uint64_t>(right), static_cast<uint64_t>(count));
    const JbiHooks& hooks = JbiInstalledHooks();
    if (hooks.jbi_export_boolean_array != nullptr)
        hooks.jbi_export_boolean_array(name, m_ExportBlock.Data(), static_cast<long>(count));
    // The data is valid only during the hook call, so a receiver that needs it later must copy it.
    m_ExportBlock.Reset();
    return JBI_SUCCESS;
}

} // namespace

const char* jbi_error_text(int code)
{
    // The limit follows the size of the table; a code without a text gives null, which callers
    // have to expect.
    if (code < 0 || code >= static_cast<int>(sizeof(ResultTexts) / sizeof(ResultTexts[0])))
        return nullptr;
    return ResultTexts[code];
}

// Checks the arguments, runs the program in a new player and hands out what it learned. The output
// pointers may be null.
int jbi_execute(const unsigned char* program, long program_size,
                char* workspace, long workspace_size,
                const char* action, const char* const* init_list, int reset_jtag,
                long* error_address, int* exit_code, int* format_version)
{
    // Every buffer comes from the allocation hook; a workspace is not needed.
    (void)workspace;
    (void)workspace_size;
    // Set first, so a rejected call reports 0 and not an old value of the caller.
    if (format_version != nullptr)
        *format_version = 0;
    if (program == nullptr || program_size < 0)
        return JBI_IO_ERROR;
    const uint64_t size = static_cast<uint64_t>(program_size);
    // Filled in before the run, so the format is known even if the run fails.
    if (format_version != nullptr)
        *format_version = JbiImage::FormatOf(program, size);

    Player player;
    const int rc = player.Run(program, size, action, init_list, reset_jtag != 0);
    // Written on success only; after an error the caller's variable keeps its value.
    if (rc == JBI_SUCCESS && exit_code != nullptr)
        *exit_code = player.ExitCode();
    // Errors before execution, such as a bad header or an unknown action, have no address and
    // leave the variable as it was.
    if (player.HasErrorAddress() && error_address != nullptr)
        *error_address = static_cast<long>(player.ErrorAddress());
    return rc;
}
