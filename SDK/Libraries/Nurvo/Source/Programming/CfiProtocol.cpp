/*
 * Identifies a flash chip through its CFI query table, then erases and programs it with the Intel
 * or AMD command set over read and write callbacks supplied by the caller. CfiProtocol::Init reads
 * the command set number and creates the matching writer, which reads the tables again for itself
 * and builds a sector table. Run puts the chip in query mode before an operation and in array mode
 * after it. Sector flags record what is known to be erased or locked, and programming erases the
 * touched sectors first. Public calls take byte addresses, while the bus commands and the sector
 * table count bus words.
 */
#include "Programming/CfiProtocol.h"

#include "Xp/XpUtil.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr uint32_t AmdAddress1 = 0x555;
constexpr uint32_t AmdAddress2 = 0x2AA;

// A time limit counted from its creation on the millisecond tick.
class Deadline
{
public:
    explicit Deadline(uint32_t limitMs) : m_Start(XpUtil::GetTickCount()), m_Limit(limitMs) {}
    // The unsigned difference stays right when the tick counter wraps: a start of 0xFFFFFFF0 and a
    // current tick of 0x10 give 0x20, so 32 ms have passed.
    bool Passed() const { return XpUtil::GetTickCount() - m_Start >= m_Limit; }

private:
    uint32_t m_Start;
    uint32_t m_Limit;
};

// 2^exponent in ms (or in us, divided by 1000 and rounded up), -1 when either
// exponent is 0; capped at the largest int32.
int32_t MaxTime(uint8_t typical, uint8_t maximum, bool microseconds)
{
    if (typical == 0 || maximum == 0)
        return -1;
    // CFI gives the maximum as a power-of-two multiple of the typical time, so the exponents add
    // up: typical 10 and maximum 3 give 2^13 = 8192 ms.
    unsigned exponent = static_cast<unsigned>(typical) + maximum;
    // Keeps the shift below the width of uint64_t, beyond which it would be undefined, and leaves
    // room for the + 999 below.
    if (exponent >= 62)
        return INT32_MAX;
    uint64_t value = uint64_t(1) << exponent;
    if (microseconds)
        value = (value + 999) / 1000;
    return value > static_cast<uint64_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(value);
}

// Turns a MaxTime result into a usable limit. A negative value means the chip states no time, so
// the fallback applies; a stated time is raised to at least MinPollMs, so that a limit of 1 ms
// does not run out on the next tick.
uint32_t LimitOf(int32_t maxMs, uint32_t fallbackMs)
{
    if (maxMs < 0)
        return fallbackMs;
    return std::max(static_cast<uint32_t>(maxMs), CfiProtocol::MinPollMs);
}

} // namespace

//-----------------------------------------------------------------------------
// ICfiProtocol

ICfiProtocol::ICfiProtocol(int busWidth, CfiTransferFunc read, CfiTransferFunc write, void* context)
    : m_BusWidth(busWidth), m_pRead(read), m_pWrite(write), m_pContext(context)
{
}

ICfiProtocol::~ICfiProtocol() {}

// The value an erased bus word reads as, since erasing sets bits to one.
// AmdCfiWriteProtocol::PollErase passes it to CheckStatus as the expected data.
uint32_t ICfiProtocol::AllBits() const
{
    switch (m_BusWidth)
    {
    case 1: return 0xFF;
    case 2: return 0xFFFF;
    case 4: return 0xFFFFFFFFu;
    default: return 0xFFFF;
    }
}

// Makes room for size bytes in the shared transfer buffer, which grows but does not shrink. The
// old contents are not carried over, so callers fill the buffer after this call. If the allocation
// fails, the old buffer and its size stay in place.
NURVO_RESULT ICfiProtocol::ReallocDataBuffer(uint32_t size)
{
    if (size <= m_BufferSize && m_pBuffer)
        return NURVO_OK;
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[size]);
    if (!buffer)
        return NURVO_E_OUT_OF_MEM;
    m_pBuffer = std::move(buffer);
    m_BufferSize = size;
    return NURVO_OK;
}

// Reads count bus words in one callback transfer and widens them to 32 bits. The values array is
// written only after the transfer succeeded, so on an error it keeps its old contents.
NURVO_RESULT ICfiProtocol::ReadWords(uint32_t wordAddress, uint32_t count, uint32_t* values)
{
    if (m_BusWidth != 1 && m_BusWidth != 2 && m_BusWidth != 4)
        return NURVO_E_INVALID_SIZE;
    uint32_t bytes = count * static_cast<uint32_t>(m_BusWidth);
    // The minimum of 4 keeps the buffer from having zero length when count is 0.
    NURVO_RESULT result = ReallocDataBuffer(std::max(bytes, 4u));
    if (result != NURVO_OK)
        return result;
    if (m_pRead == nullptr)
        return NURVO_E_INVALID_ARG;
    result = m_pRead(wordAddress, m_pBuffer.get(), bytes, m_pContext);
    if (result != NURVO_OK)
        return result;
    for (uint32_t i = 0; i < count; ++i)
    {
        // Cleared for each word because the copy below fills only the bus width. The copied bytes
        // become the low-order ones on a little-endian host: bytes 34 12 on a 16-bit bus give
        // 0x1234.
        uint32_t value = 0;
        std::memcpy(&value, m_pBuffer.get() + i * static_cast<uint32_t>(m_BusWidth), static_cast<size_t>(m_BusWidth));
        values[i] = value;
    }
    return NURVO_OK;
}

NURVO_RESULT ICfiProtocol::WriteWords(uint32_t wordAddress, uint32_t count, const uint32_t* values)
{
    if (m_BusWidth != 1 && m_BusWidth != 2 && m_BusWidth != 4)
        return NURVO_E_INVALID_SIZE;
    uint32_t bytes = count * static_cast<uint32_t>(m_BusWidth);
    NURVO_RESULT result = ReallocDataBuffer(std::max(bytes, 4u));
    if (result != NURVO_OK)
        return result;
    // Packs the low-order bytes of each value without gaps. Higher bits are dropped: on a 16-bit
    // bus 0x12345 goes out as 0x2345.
    for (uint32_t i = 0; i < count; ++i)
        std::memcpy(m_pBuffer.get() + i * static_cast<uint32_t>(m_BusWidth), &values[i],
                    static_cast<size_t>(m_BusWidth));
    if (m_pWrite == nullptr)
        return NURVO_E_INVALID_ARG;
    return m_pWrite(wordAddress, m_pBuffer.get(), bytes, m_pContext);
}

// Sends bytes as they stand, without the width check of WriteWords, so byteCount has to be a
// multiple of the bus width; both WriteDataBuffered methods pass words * width. The data goes
// through the transfer buffer because the callback type is shared with reading and takes a buffer
// it may write to.
NURVO_RESULT ICfiProtocol::WriteData(uint32_t wordAddress, const uint8_t* data, uint32_t byteCount)
{
    NURVO_RESULT result = ReallocDataBuffer(std::max(byteCount, 4u));
    if (result != NURVO_OK)
        return result;
    if (m_pWrite == nullptr)
        return NURVO_E_INVALID_ARG;
    std::memcpy(m_pBuffer.get(), data, byteCount);
    return m_pWrite(wordAddress, m_pBuffer.get(), byteCount, m_pContext);
}

NURVO_RESULT ICfiProtocol::ReadWord(uint32_t wordAddress, uint32_t& value)
{
    return ReadWords(wordAddress, 1, &value);
}

NURVO_RESULT ICfiProtocol::WriteWord(uint32_t wordAddress, uint32_t value)
{
    return WriteWords(wordAddress, 1, &value);
}

// Command 0x70 switches an Intel-type chip to status output. It stays there afterwards, so a later
// read of array or query data needs a mode command first.
NURVO_RESULT ICfiProtocol::ReadStatusRegister(uint32_t wordAddress, uint32_t& value)
{
    NURVO_RESULT result = WriteWord(wordAddress, 0x70);
    return result != NURVO_OK ? result : ReadWord(wordAddress, value);
}

NURVO_RESULT ICfiProtocol::SetArrayMode()
{
    return WriteWord(0, 0xFF);
}

// Writes the CFI query command and checks that the chip answers "QRY" from word 0x10 on. Whole bus
// words are compared, so on a wide bus the upper bits must read 0; two 8-bit chips side by side,
// both answering in one word, are refused with NURVO_E_INTERNAL.
NURVO_RESULT ICfiProtocol::SetCfiMode()
{
    NURVO_RESULT result = WriteWord(0x55, 0x98);
    uint32_t qry[3];
    if (result == NURVO_OK)
        result = ReadWords(0x10, 3, qry);
    if (result != NURVO_OK)
        return result;
    return qry[0] == 'Q' && qry[1] == 'R' && qry[2] == 'Y' ? NURVO_OK : NURVO_E_INTERNAL;
}

//-----------------------------------------------------------------------------
// CfiProtocol

CfiProtocol::CfiProtocol(int busWidth, CfiTransferFunc read, CfiTransferFunc write, void* context)
    : ICfiProtocol(busWidth, read, write, context)
{
}

CfiProtocol::~CfiProtocol() {}

// Needs the chip in query mode. It reads words 0x13 to 0x26, so index i below stands for query
// address 0x13 + i, and index 8 for address 0x1B.
NURVO_RESULT CfiProtocol::GetCfiQueryStruct()
{
    uint32_t words[20];
    NURVO_RESULT result = ReadWords(0x13, 20, words);
    if (result != NURVO_OK)
        return result;
    if (!m_pQuery)
    {
        m_pQuery.reset(new (std::nothrow) CfiQueryStruct());
        if (!m_pQuery)
            return NURVO_E_OUT_OF_MEM;
    }
    // A query word carries one table byte in its low 8 bits, whatever the bus width. Two-byte
    // fields have the low byte first: words 0x02, 0x00 give command set 2.
    auto byte = [&](int i) { return static_cast<uint8_t>(words[i]); };
    auto half = [&](int i) { return static_cast<uint16_t>(byte(i) | (byte(i + 1) << 8)); };
    CfiQueryStruct& q = *m_pQuery;
    q.PrimaryCmdSet = half(0);
    q.PrimaryTableAddress = half(2);
    q.AltCmdSet = half(4);
    q.AltTableAddress = half(6);
    q.VccMin = byte(8);
    q.VccMax = byte(9);
    q.VppMin = byte(10);
    q.VppMax = byte(11);
    q.TypWordWriteExp = byte(12);
    q.TypBufferWriteExp = byte(13);
    q.TypBlockEraseExp = byte(14);
    q.TypChipEraseExp = byte(15);
    q.MaxWordWriteExp = byte(16);
    q.MaxBufferWriteExp = byte(17);
    q.MaxBlockEraseExp = byte(18);
    q.MaxChipEraseExp = byte(19);
    return NURVO_OK;
}

// Finds out the command set and creates the writer for it. The writer is kept only once its own
// Init has succeeded, so later calls return at once after a success and try again from the start
// after a failure.
NURVO_RESULT CfiProtocol::Init()
{
    if (m_pWriteProtocol)
        return NURVO_OK;
    m_pQuery.reset();
    NURVO_RESULT result = SetCfiMode();
    if (result == NURVO_OK)
        result = GetCfiQueryStruct();
    if (result == NURVO_OK)
    {
        std::unique_ptr<CfiWriteProtocol> protocol;
        switch (m_pQuery->PrimaryCmdSet)
        {
        case 1: protocol.reset(new (std::nothrow) IntelCfiWriteProtocol(m_BusWidth, m_pRead, m_pWrite, m_pContext)); break;
        // Constructing the AMD writer already sends commands to the chip and ends with a reset out
        // of query mode. That does no harm here, because the writer's Init enters query mode
        // again.
        case 2: protocol.reset(new (std::nothrow) AmdCfiWriteProtocol(m_BusWidth, m_pRead, m_pWrite, m_pContext)); break;
        default: result = NURVO_E_NOT_SUPPORTED; break;
        }
        if (result == NURVO_OK && !protocol)
            result = NURVO_E_OUT_OF_MEM;
        if (result == NURVO_OK)
            result = protocol->Init();
        if (result == NURVO_OK)
            m_pWriteProtocol = std::move(protocol);
    }
    // Done on failure as well, so that the chip is not left answering with query data. The first
    // error takes precedence over the result of this step.
    NURVO_RESULT arrayMode = SetArrayMode();
    return result != NURVO_OK ? result : arrayMode;
}

// Wraps an operation of the writer: initialize on first use, enter query mode, run, return to
// array mode. SetCfiMode also checks the "QRY" answer, so an erase or program does not start on a
// chip that no longer responds as expected.
template <class Operation>
NURVO_RESULT CfiProtocol::Run(Operation operation)
{
    NURVO_RESULT result = Init();
    if (result != NURVO_OK)
        return result;
    result = SetCfiMode();
    if (result == NURVO_OK)
        result = operation(*m_pWriteProtocol);
    // Runs whether the operation succeeded or not, so that the flash contents can be read again
    // afterwards.
    NURVO_RESULT arrayMode = SetArrayMode();
    return result != NURVO_OK ? result : arrayMode;
}

NURVO_RESULT CfiProtocol::EraseDevice()
{
    return Run([](CfiWriteProtocol& protocol) { return protocol.EraseDevice(); });
}

NURVO_RESULT CfiProtocol::EraseRegion(uint32_t byteAddress, uint32_t byteCount)
{
    return Run([=](CfiWriteProtocol& protocol) { return protocol.EraseRegion(byteAddress, byteCount); });
}

NURVO_RESULT CfiProtocol::ProgramFlashData(uint32_t byteAddress, const uint8_t* data, uint32_t byteCount)
{
    // A null pointer is accepted together with a count of 0, where there is nothing to read from
    // it.
    if (data == nullptr && byteCount > 0)
        return NURVO_E_INVALID_BUF;
    return Run([=](CfiWriteProtocol& protocol) { return protocol.ProgramFlashData(byteAddress, data, byteCount); });
}

// The first call may have to run Init and so switches the modes of the chip. After that the answer
// comes from the stored geometry without any bus access.
NURVO_RESULT CfiProtocol::GetCfiDevInfo(CfiDevInfo* info)
{
    if (info == nullptr)
        return NURVO_E_INVALID_BUF;
    NURVO_RESULT result = Init();
    if (result != NURVO_OK)
        return result;
    return m_pWriteProtocol->GetCfiDevInfo(info);
}

//-----------------------------------------------------------------------------
// CfiWriteProtocol

CfiWriteProtocol::CfiWriteProtocol(int busWidth, CfiTransferFunc read, CfiTransferFunc write, void* context)
    : CfiProtocol(busWidth, read, write, context)
{
}

CfiWriteProtocol::~CfiWriteProtocol() {}

// Reads the query table into this object, since the one held by the creating CfiProtocol is a
// separate copy. The order matters: the vendor table is found through the query record, and the
// geometry takes its time limits from it. With a table address of 0 nothing sets m_HasPriTable,
// and EraseSectors and ProgramSectors then refuse to work.
NURVO_RESULT CfiWriteProtocol::Init()
{
    m_pQuery.reset();
    NURVO_RESULT result = SetCfiMode();
    if (result == NURVO_OK)
        result = GetCfiQueryStruct();
    if (result == NURVO_OK && m_pQuery->PrimaryTableAddress != 0)
        result = ReadPrimaryAlgorithmSpecificTable();
    if (result == NURVO_OK)
        result = GetCfiGeometry();
    NURVO_RESULT arrayMode = SetArrayMode();
    return result != NURVO_OK ? result : arrayMode;
}

NURVO_RESULT CfiWriteProtocol::ReadPrimaryAlgorithmSpecificTable()
{
    if (!m_pQuery)
        return NURVO_E_NOT_INITIALIZED;
    uint32_t address = m_pQuery->PrimaryTableAddress;
    uint32_t header[5];
    NURVO_RESULT result = ReadWords(address, 5, header);
    if (result != NURVO_OK)
        return result;
    if (header[0] != 'P' || header[1] != 'R' || header[2] != 'I')
        return NURVO_E_INTERNAL;
    // The version is two ASCII digits, major and minor: '1' and '4' give 0x0104. That is the one
    // version whose layout the two readers below know, so '1' and '3' (0x0103) end in
    // NURVO_E_UNSUP_FORMAT.
    m_PriVersion = static_cast<uint16_t>(((header[3] - '0') << 8) + (header[4] - '0'));
    if (m_PriVersion != 0x0104)
        return NURVO_E_UNSUP_FORMAT;
    switch (m_pQuery->PrimaryCmdSet)
    {
    // The readers start behind the five header words, "PRI" and the two version digits.
    case 1: return ReadPriTableV14Intel(address + 5);
    case 2: return ReadPriTableV14Amd(address + 5);
    default: return NURVO_E_UNSUP_FORMAT;
    }
}

NURVO_RESULT CfiWriteProtocol::ReadPriTableV14Amd(uint32_t wordAddress)
{
    uint32_t words[19];
    NURVO_RESULT result = ReadWords(wordAddress, 19, words);
    if (result != NURVO_OK)
        return result;
    m_AmdTable.assign(words, words + 19);
    // The last of the 19 fixed words tells how many more words follow directly after them. With 0
    // there the table is complete; with 4, the words from wordAddress + 19 to wordAddress + 22 are
    // read too.
    uint32_t further = words[18] & 0xFFFF;
    if (further > 0)
    {
        std::vector<uint32_t> more(further);
        result = ReadWords(wordAddress + 19, further, more.data());
        if (result != NURVO_OK)
            return result;
        for (uint32_t value : more)
            m_AmdTable.push_back(static_cast<uint16_t>(value));
    }
    // Set last, so that a failed read of the further words does not leave the table marked as
    // present.
    m_HasPriTable = true;
    return NURVO_OK;
}

NURVO_RESULT CfiWriteProtocol::ReadPriTableV14Intel(uint32_t wordAddress)
{
    uint32_t w[9];
    NURVO_RESULT result = ReadWords(wordAddress, 9, w);
    if (result != NURVO_OK)
        return result;
    // Four query words make one 32-bit field, low byte first: 0x66, 0x01, 0x00, 0x00 give
    // 0x00000166.
    m_IntelTable.OptionalFeatures =
        (w[0] & 0xFF) | ((w[1] & 0xFF) << 8) | ((w[2] & 0xFF) << 16) | ((w[3] & 0xFF) << 24);
    m_IntelTable.AfterSuspendFunctions = static_cast<uint8_t>(w[4]);
    m_IntelTable.BlockStatusMask = static_cast<uint16_t>((w[5] & 0xFF) | ((w[6] & 0xFF) << 8));
    m_IntelTable.VccOptimum = static_cast<uint8_t>(w[7]);
    m_IntelTable.VppOptimum = static_cast<uint8_t>(w[8]);
    m_HasPriTable = true;
    return NURVO_OK;
}

// Reads sizes, write buffer and erase regions and lays out the sector table. Both results are
// built in local objects and moved into the members at the very end, so an error on the way leaves
// the earlier geometry and sectors untouched.
NURVO_RESULT CfiWriteProtocol::GetCfiGeometry()
{
    if (!m_pQuery)
        return NURVO_E_NOT_INITIALIZED;
    std::unique_ptr<CfiGeometry> geometry(new (std::nothrow) CfiGeometry());
    if (!geometry)
        return NURVO_E_OUT_OF_MEM;
    const CfiQueryStruct& q = *m_pQuery;
    // The query table states buffer write times in microseconds but erase times in milliseconds,
    // hence the differing last argument.
    geometry->MaxBufferWriteMs = MaxTime(q.TypBufferWriteExp, q.MaxBufferWriteExp, true);
    geometry->MaxBlockEraseMs = MaxTime(q.TypBlockEraseExp, q.MaxBlockEraseExp, false);
    geometry->MaxChipEraseMs = MaxTime(q.TypChipEraseExp, q.MaxChipEraseExp, false);

    // Starts at query address 0x27, so w[5], the number of erase regions, comes from 0x2C. The
    // region records follow at 0x2D.
    uint32_t w[8];
    NURVO_RESULT result = ReadWords(0x27, 8, w);
    if (result != NURVO_OK)
        return result;
    geometry->SizeExponent = static_cast<uint8_t>(w[0]);
    geometry->InterfaceCode = static_cast<uint16_t>((w[1] & 0xFF) | ((w[2] & 0xFF) << 8));
    geometry->BufferExponent = static_cast<uint16_t>((w[3] & 0xFF) | ((w[4] & 0xFF) << 8));
    geometry->NumRegions = static_cast<uint8_t>(w[5]);
    // A size or buffer the record cannot hold is a table this engine cannot
    // work with, not a flash of size 0.
    if (geometry->SizeExponent > 31 || geometry->BufferExponent > 15 ||
        (uint32_t(1) << geometry->BufferExponent) < static_cast<uint32_t>(m_BusWidth))
        return NURVO_E_UNSUP_FORMAT;
    // An exponent of 5 gives a 32-byte buffer. The check above caps the exponent at 15, so the
    // result fits 16 bits, and demands room for at least one bus word, without which the write
    // loops could not advance.
    geometry->WriteBufferSize = static_cast<uint16_t>(1u << geometry->BufferExponent);
    geometry->DeviceSize = uint32_t(1) << geometry->SizeExponent;

    uint64_t regionBytes = 0;
    uint64_t sectors = 0;
    if (geometry->NumRegions > 0)
    {
        std::vector<uint32_t> r(static_cast<size_t>(geometry->NumRegions) * 4);
        result = ReadWords(0x2D, static_cast<uint32_t>(r.size()), r.data());
        if (result != NURVO_OK)
            return result;
        for (size_t i = 0; i < geometry->NumRegions; ++i)
        {
            CfiEraseRegion region;
            // The record holds the number of blocks minus one and the block size in units of 256
            // bytes, both low byte first. Bytes 7F 00 00 01 mean 0x7F + 1 = 128 blocks of 0x100 *
            // 256 = 65536 bytes.
            region.NumBlocks = ((r[4 * i + 1] & 0xFF) * 256 + (r[4 * i] & 0xFF)) + 1;
            region.BlockSize = ((r[4 * i + 3] & 0xFF) * 256 + (r[4 * i + 2] & 0xFF)) * 256;
            // CFI encodes a block size of 128 bytes as 0, because it is smaller than the unit of
            // 256.
            if (region.BlockSize == 0)
                region.BlockSize = 128;
            geometry->SmallestBlockSize = std::min(geometry->SmallestBlockSize, region.BlockSize);
            geometry->LargestBlockSize = std::max(geometry->LargestBlockSize, region.BlockSize);
            // Summed in 64 bits, since one record can describe up to 65536 blocks of almost 16
            // MiB, far more than 32 bits hold.
            regionBytes += static_cast<uint64_t>(region.NumBlocks) * region.BlockSize;
            sectors += region.NumBlocks;
            geometry->Regions.push_back(region);
        }
        // Regions beyond the device would address cells that do not exist.
        if (regionBytes > geometry->DeviceSize)
            return NURVO_E_UNSUP_FORMAT;
    }
    else
    {
        // No regions means the device can only be erased as a whole. No sector table is built
        // then, and GetSectorsOfRegion answers NURVO_E_NOT_INITIALIZED.
        geometry->SmallestBlockSize = geometry->DeviceSize;
        geometry->LargestBlockSize = geometry->DeviceSize;
    }
    if (geometry->LargestBlockSize == 0)
        geometry->LargestBlockSize = geometry->DeviceSize;

    std::unique_ptr<CfiSector[]> table;
    // The regions fit into a device of at most 2^31 bytes and a block has at least 128, so there
    // are at most 2^24 sectors and the 32-bit count below loses nothing.
    if (sectors > 0)
    {
        table.reset(new (std::nothrow) CfiSector[sectors]);
        if (!table)
            return NURVO_E_OUT_OF_MEM;
        uint32_t start = 0;
        size_t n = 0;
        for (const CfiEraseRegion& region : geometry->Regions)
            for (uint32_t b = 0; b < region.NumBlocks; ++b)
            {
                // StartWord counts bus words while Size counts bytes: 64 KiB blocks on a 16-bit
                // bus start at 0, 32768, 65536. Flags begin at 0, so a sector is not taken as
                // erased until this object has erased it.
                table[n++] = CfiSector{start, region.BlockSize, 0};
                start += region.BlockSize / static_cast<uint32_t>(m_BusWidth);
            }
    }
    m_pSectors = std::move(table);
    m_NumSectors = static_cast<uint32_t>(sectors);
    m_pGeometry = std::move(geometry);
    return NURVO_OK;
}

// Finds the run of sectors touched by a range that is given as a word address and a byte count. On
// an error both outputs are 0.
NURVO_RESULT CfiWriteProtocol::GetSectorsOfRegion(uint32_t wordAddress, uint32_t byteCount, uint32_t& first,
                                                  uint32_t& count)
{
    first = 0;
    count = 0;
    if (!m_pSectors || !m_pGeometry || m_NumSectors == 0)
        return NURVO_E_NOT_INITIALIZED;
    uint32_t width = static_cast<uint32_t>(m_BusWidth);
    // Computed in 64 bits so that a large address cannot wrap around and pass the check.
    if (static_cast<uint64_t>(wordAddress) * width + byteCount > m_pGeometry->DeviceSize)
        return NURVO_E_INVALID_SIZE;
    // One comparison tests both ends of the sector: for an address before StartWord the unsigned
    // difference wraps to a huge value and fails the test.
    for (uint32_t i = 0; i < m_NumSectors; ++i)
        if (wordAddress - m_pSectors[i].StartWord < m_pSectors[i].Size / width)
        {
            first = i;
            break;
        }
    // One past the last word. With 64 KiB sectors on a 16-bit bus, word 0x7FFF and 4 bytes give
    // 0x8001; sector 0 ends at 0x8000, before that, so the count becomes 2.
    uint64_t end = static_cast<uint64_t>(wordAddress) + byteCount / width;
    count = 1;
    for (uint32_t i = first; i + 1 < m_NumSectors; ++i)
    {
        if (static_cast<uint64_t>(m_pSectors[i].StartWord) + m_pSectors[i].Size / width >= end)
            break;
        ++count;
    }
    return NURVO_OK;
}

NURVO_RESULT CfiWriteProtocol::GetCfiDevInfo(CfiDevInfo* info)
{
    if (info == nullptr)
        return NURVO_E_INVALID_BUF;
    if (!m_pGeometry)
        return NURVO_E_NOT_INITIALIZED;
    info->DeviceSize = m_pGeometry->DeviceSize;
    info->LargestBlockSize = m_pGeometry->LargestBlockSize;
    info->SmallestBlockSize = m_pGeometry->SmallestBlockSize;
    info->InterfaceCode = m_pGeometry->InterfaceCode;
    return NURVO_OK;
}

// Hands out a pointer into the sector table, so changes to the flags through it are lasting. It
// becomes invalid when GetCfiGeometry replaces the table.
NURVO_RESULT CfiWriteProtocol::SectorOf(uint32_t index, CfiSector*& sector)
{
    sector = nullptr;
    if (!m_pSectors || m_NumSectors == 0 || !m_pGeometry)
        return NURVO_E_NOT_INITIALIZED;
    if (index >= m_NumSectors)
        return NURVO_E_INVALID_ARG;
    sector = &m_pSectors[index];
    return NURVO_OK;
}

// Without a geometry, or when the chip states no time, -1 leads LimitOf to the default. The two
// erase limits below work the same way.
uint32_t CfiWriteProtocol::BufferWriteLimitMs() const
{
    return LimitOf(m_pGeometry ? m_pGeometry->MaxBufferWriteMs : -1, DefaultWriteLimitMs);
}

uint32_t CfiWriteProtocol::BlockEraseLimitMs() const
{
    return LimitOf(m_pGeometry ? m_pGeometry->MaxBlockEraseMs : -1, DefaultEraseLimitMs);
}

uint32_t CfiWriteProtocol::ChipEraseLimitMs() const
{
    return LimitOf(m_pGeometry ? m_pGeometry->MaxChipEraseMs : -1, DefaultChipEraseLimitMs);
}

// Erases whole sectors, so data that shares a sector with the range is lost as well. The loop
// stops at the first sector that fails; those done before it keep their erased flag.
NURVO_RESULT CfiWriteProtocol::EraseSectors(uint32_t byteAddress, uint32_t byteCount)
{
    if (!m_pGeometry || !m_HasPriTable)
        return NURVO_E_NOT_INITIALIZED;
    uint32_t first = 0;
    uint32_t count = 0;
    NURVO_RESULT result =
        GetSectorsOfRegion(byteAddress / static_cast<uint32_t>(m_BusWidth), byteCount, first, count);
    for (uint32_t i = first; result == NURVO_OK && i < first + count; ++i)
        result = EraseSector(i);
    return result;
}

// Erases the sectors the range touches, then writes the data sector by sector. A sector loses its
// erased flag once written, so a second call into the same sector erases it again, including what
// the first call wrote. Data for one sector therefore belongs in one call.
NURVO_RESULT CfiWriteProtocol::ProgramSectors(uint32_t byteAddress, const uint8_t* data, uint32_t byteCount)
{
    if (!m_pGeometry || !m_HasPriTable)
        return NURVO_E_NOT_INITIALIZED;
    uint32_t width = static_cast<uint32_t>(m_BusWidth);
    if (byteAddress % width != 0)
        return NURVO_E_INVALID_ARG;
    if (data == nullptr && byteCount > 0)
        return NURVO_E_INVALID_BUF;
    NURVO_RESULT result = EraseSectors(byteAddress, byteCount);
    if (result != NURVO_OK)
        return result;
    uint32_t word = byteAddress / width;
    uint32_t first = 0;
    uint32_t count = 0;
    result = GetSectorsOfRegion(word, byteCount, first, count);
    uint32_t left = byteCount;
    for (uint32_t s = first; result == NURVO_OK && s < first + count && left > 0; ++s)
    {
        const CfiSector& sector = m_pSectors[s];
        // The part of the data that still fits this sector. For a sector of 0x8000 words from
        // 0x8000 on, word 0xFFF0 on a 16-bit bus leaves 0x10 words, or 32 bytes.
        uint32_t bytes = std::min((sector.StartWord + sector.Size / width - word) * width, left);
        // Rounds up to whole bus words, 5 bytes to 6 on a 16-bit bus. Sector sizes are multiples
        // of the width, so only the final piece can need padding.
        uint32_t raised = (bytes + width - 1) / width * width;
        if (raised == bytes)
            result = WriteDataBuffered(word, data, bytes, s);
        else
        {
            // The last bus word is completed with erased bytes rather than
            // read from beyond the caller's data.
            std::vector<uint8_t> padded(data, data + bytes);
            padded.resize(raised, 0xFF);
            result = WriteDataBuffered(word, padded.data(), raised, s);
        }
        if (result != NURVO_OK)
            break;
        // The sector holds data now, so the next erase must really be sent to the chip.
        m_pSectors[s].Flags &= ~CFI_SECTOR_ERASED;
        left -= bytes;
        data += bytes;
        word = s + 1 < m_NumSectors ? m_pSectors[s + 1].StartWord : word + raised / width;
    }
    return result;
}

//-----------------------------------------------------------------------------
// AmdCfiWriteProtocol

AmdCfiWriteProtocol::AmdCfiWriteProtocol(int busWidth, CfiTransferFunc read, CfiTransferFunc write, void* context)
    : CfiWriteProtocol(busWidth, read, write, context)
{
    // The unlock cycles have to be set before the first command, since ReadConfigurationRegister
    // already sends them.
    m_UnlockCycle[0] = {AmdAddress1, 0xAA};
    m_UnlockCycle[1] = {AmdAddress2, 0x55};
    m_UnlockCycleLength = 2;
    uint32_t registers[2] = {};
    // Sets bit 15 of register 0 if it is clear, but only on a chip where both registers match the
    // expected bit patterns; other chips are not written to. A failed read just skips this step,
    // as a constructor has no result to return.
    if (ReadConfigurationRegister(0, registers[0]) == NURVO_OK &&
        ReadConfigurationRegister(1, registers[1]) == NURVO_OK && (registers[0] & 0x42E0) == 0x42C0 &&
        (registers[1] & 0xFFEE) == 0xFFEE)
    {
        if ((registers[0] & 0x8000) == 0)
            WriteConfigurationRegisters(registers[0] | 0x8000, registers[1]);
    }
    // Back to reading the array after the configuration access.
    ResetFlash();
}

// The AMD command set wants these writes ahead of a command, so that a stray write does not start
// an erase or a program.
NURVO_RESULT AmdCfiWriteProtocol::WriteUnlockCycle()
{
    for (uint32_t i = 0; i < m_UnlockCycleLength; ++i)
    {
        NURVO_RESULT result = WriteWord(m_UnlockCycle[i].Address, m_UnlockCycle[i].Value);
        if (result != NURVO_OK)
            return result;
    }
    return NURVO_OK;
}

NURVO_RESULT AmdCfiWriteProtocol::ResetFlash()
{
    return WriteWord(0, 0xF0);
}

NURVO_RESULT AmdCfiWriteProtocol::ReadConfigurationRegister(uint32_t index, uint32_t& value)
{
    NURVO_RESULT result = WriteUnlockCycle();
    if (result == NURVO_OK)
        result = WriteWord(AmdAddress1, 0xC6);
    if (result == NURVO_OK)
        result = ReadWord(index, value);
    return result;
}

// One command takes both registers in turn, so a caller that changes one has to pass the current
// value of the other.
NURVO_RESULT AmdCfiWriteProtocol::WriteConfigurationRegisters(uint32_t value0, uint32_t value1)
{
    NURVO_RESULT result = WriteUnlockCycle();
    if (result == NURVO_OK)
        result = WriteWord(AmdAddress1, 0xD0);
    if (result == NURVO_OK)
        result = WriteWord(0, value0);
    if (result == NURVO_OK)
        result = WriteWord(1, value1);
    return result;
}

NURVO_RESULT AmdCfiWriteProtocol::CheckStatus(uint32_t wordAddress, uint32_t expected, uint32_t& flags,
                                              uint32_t limitMs)
{
    // Judges a running operation by the AMD status bits and adds the outcome to flags. The return
    // value covers only failed reads and the timeout, so the caller must look at flags even on
    // NURVO_OK. Bits are only added in most paths, so the caller also clears old status bits
    // before each call.
    uint32_t s1 = 0;
    uint32_t s2 = 0;
    uint32_t s3 = 0;
    NURVO_RESULT result;
    if (flags & FlagSectorErase)
    {
        // The erase starts once the erase timer (DQ3) runs out.
        Deadline deadline(limitMs);
        for (;;)
        {
            result = ReadWord(wordAddress, s1);
            if (result != NURVO_OK)
                return result;
            // An erase that has already finished passes as well, because erased cells read as
            // ones.
            if (s1 & 0x08)
                break;
            if (deadline.Passed())
                return NURVO_E_TIMEOUT;
        }
    }
    if ((result = ReadWord(wordAddress, s1)) != NURVO_OK || (result = ReadWord(wordAddress, s2)) != NURVO_OK ||
        (result = ReadWord(wordAddress, s3)) != NURVO_OK)
        return result;
    // A bit counts as toggling only if it changed between both pairs of reads. DQ6 reading 1, 0, 1
    // is still running; 1, 0, 0 means the operation ended during the reads.
    uint32_t toggled = (s1 ^ s2) & (s2 ^ s3);
    bool dq6 = (toggled & 0x40) != 0;
    bool dq2 = (toggled & 0x04) != 0;
    // DQ5 (0x20) tells that the chip went over its own time limit while still toggling.
    uint32_t running = (s1 & 0x20) ? FlagExceededTime : FlagBusy;
    if (dq6 && dq2)
        flags |= running;
    else if (dq6)
        flags |= (s1 & 0x02) ? FlagBufferAbort : running;
    else if (dq2)
        flags |= FlagEraseSuspended;
    else
        flags |= FlagDone;
    // The operation may end between the first and the third read and leave a mixed picture that
    // looks like an error. If the last read already shows the expected data, it counts as done;
    // the mask removes the error bits in the upper half.
    if ((flags & (FlagBusy | FlagDone)) == 0 && s1 != s3 && s3 == expected)
        flags = (flags & 0xFFFF) | FlagDone;
    return NURVO_OK;
}

// Repeats CheckStatus until the erase is done, fails or runs out of time. A timeout is returned as
// such, while a failed read while polling ends in NURVO_E_EEPROM_FORMAT like a failed erase.
NURVO_RESULT AmdCfiWriteProtocol::PollErase(uint32_t wordAddress, uint32_t kind, uint32_t limitMs)
{
    Deadline deadline(limitMs);
    uint32_t flags = kind;
    for (;;)
    {
        // Drops the status bits of the previous round and keeps the kind of erase, which
        // CheckStatus needs.
        flags &= 0xFFFF;
        NURVO_RESULT result = CheckStatus(wordAddress, AllBits(), flags, limitMs);
        if (result != NURVO_OK)
        {
            if ((flags & FlagDone) || result == NURVO_E_TIMEOUT)
                return result;
            break;
        }
        if (flags & FlagDone)
            return NURVO_OK;
        // Neither busy nor done: one more read decides. With DQ5 set the erase is given up,
        // otherwise it is treated as still running until the deadline.
        if ((flags & FlagBusy) == 0)
        {
            uint32_t value = 0;
            result = ReadWord(wordAddress, value);
            if (result != NURVO_OK)
                break;
            if (value & 0x20)
            {
                flags |= FlagEraseFailed;
                break;
            }
            flags = FlagBusy | kind;
        }
        if (deadline.Passed())
            return NURVO_E_TIMEOUT;
    }
    // After exceeding its time limit the chip keeps putting out status until it is reset.
    if (flags & (FlagExceededTime | FlagEraseFailed))
        ResetFlash();
    return NURVO_E_EEPROM_FORMAT;
}

NURVO_RESULT AmdCfiWriteProtocol::EraseSector(uint32_t index)
{
    CfiSector* pSector = nullptr;
    NURVO_RESULT result = SectorOf(index, pSector);
    if (result != NURVO_OK)
        return result;
    CfiSector& sector = *pSector;
    if (sector.Flags & CFI_SECTOR_ERASED)
        return NURVO_OK;
    // An AMD erase takes six writes: unlock, 0x80, unlock again, then 0x30 at an address inside
    // the sector.
    result = WriteUnlockCycle();
    if (result == NURVO_OK)
        result = WriteWord(AmdAddress1, 0x80);
    if (result == NURVO_OK)
        result = WriteUnlockCycle();
    if (result == NURVO_OK)
        result = WriteWord(sector.StartWord, 0x30);
    if (result == NURVO_OK)
        result = PollErase(sector.StartWord, FlagSectorErase, BlockEraseLimitMs());
    if (result != NURVO_OK)
        return result;
    // Set only after polling has confirmed the erase, since a set flag makes later erases skip
    // this sector.
    sector.Flags |= CFI_SECTOR_ERASED;
    return SetCfiMode();
}

NURVO_RESULT AmdCfiWriteProtocol::EraseDevice()
{
    if (!m_pGeometry || !m_HasPriTable)
        return NURVO_E_NOT_INITIALIZED;
    bool allErased = true;
    for (uint32_t i = 0; i < m_NumSectors; ++i)
        allErased = allErased && (m_pSectors[i].Flags & CFI_SECTOR_ERASED) != 0;
    if (allErased)
        return NURVO_OK;
    // The same sequence as for a sector, except that the final write is 0x10, which erases the
    // whole chip.
    NURVO_RESULT result = WriteUnlockCycle();
    if (result == NURVO_OK)
        result = WriteWord(AmdAddress1, 0x80);
    if (result == NURVO_OK)
        result = WriteUnlockCycle();
    if (result == NURVO_OK)
        result = WriteWord(0, 0x10);
    // The chip runs this as one operation, so polling word 0 stands for all sectors, with the
    // longer chip erase limit.
    if (result == NURVO_OK)
        result = PollErase(0, FlagChipErase, ChipEraseLimitMs());
    if (result != NURVO_OK)
        return result;
    for (uint32_t i = 0; i < m_NumSectors; ++i)
        m_pSectors[i].Flags |= CFI_SECTOR_ERASED;
    return SetCfiMode();
}

NURVO_RESULT AmdCfiWriteProtocol::EraseRegion(uint32_t byteAddress, uint32_t byteCount)
{
    return EraseSectors(byteAddress, byteCount);
}

NURVO_RESULT AmdCfiWriteProtocol::ProgramFlashData(uint32_t byteAddress, const uint8_t* data, uint32_t byteCount)
{
    return ProgramSectors(byteAddress, data, byteCount);
}

// Writes data within one sector in pieces of at most the write buffer size. With a 32-byte buffer
// on a 16-bit bus, 100 bytes go out as three pieces of 16 words and one of 2. The data must be
// whole bus words, which ProgramSectors ensures by padding.
NURVO_RESULT AmdCfiWriteProtocol::WriteDataBuffered(uint32_t wordAddress, const uint8_t* data, uint32_t byteCount,
                                                    uint32_t sectorIndex)
{
    if (!m_pSectors || sectorIndex >= m_NumSectors || !m_pGeometry)
        return NURVO_E_NOT_INITIALIZED;
    uint32_t width = static_cast<uint32_t>(m_BusWidth);
    uint32_t bufferSize = m_pGeometry->WriteBufferSize;
    uint32_t start = m_pSectors[sectorIndex].StartWord;
    uint32_t retries = 0;
    NURVO_RESULT result = NURVO_OK;
    while (byteCount > 0 && result == NURVO_OK)
    {
        uint32_t words = (byteCount < bufferSize ? byteCount : bufferSize) / width;
        if (words == 0)
            break;
        // Load command, word count minus one, the data, then 0x29 to start programming; 16 words
        // are announced as 15. Count and commands go to the sector address, the data to its
        // destination.
        if ((result = WriteUnlockCycle()) != NURVO_OK || (result = WriteWord(start, 0x25)) != NURVO_OK ||
            (result = WriteWord(start, words - 1)) != NURVO_OK ||
            (result = WriteData(wordAddress, data, words * width)) != NURVO_OK ||
            (result = WriteWord(start, 0x29)) != NURVO_OK)
            break;
        uint32_t last = 0;
        // Status is polled at the last word loaded, so that word is also the value CheckStatus
        // compares with.
        std::memcpy(&last, data + (words - 1) * width, width);
        Deadline deadline(BufferWriteLimitMs());
        uint32_t flags = 0;
        int counted = 0;
        bool done = false;
        while (result == NURVO_OK)
        {
            flags = FlagWrite;
            result = CheckStatus(wordAddress + words - 1, last, flags, BufferWriteLimitMs());
            if (result != NURVO_OK)
                break;
            if (flags & FlagDone)
            {
                done = true;
                break;
            }
            if (flags & FlagBusy)
            {
                if (deadline.Passed())
                    result = NURVO_E_TIMEOUT;
                continue;
            }
            // States that are neither done nor busy may be passing ones, so up to 20 such readings
            // are taken before the piece counts as failed.
            if (++counted >= 20)
                break;
        }
        if (result != NURVO_OK)
            break;
        if (done)
        {
            wordAddress += words;
            data += words * width;
            byteCount -= words * width;
            // The retry limit applies to each piece, not to the whole call.
            retries = 0;
            continue;
        }
        if (flags & (FlagExceededTime | FlagEraseFailed))
            ResetFlash();
        // Only an exceeded time limit is retried, at most four times. The address and pointer have
        // not moved, so the same piece is sent again.
        if ((flags & FlagExceededTime) && ++retries <= 4)
            continue;
        result = NURVO_E_EEPROM_WRITE;
    }
    // Also done after a failure, to leave the chip in the mode the caller expects; the earlier
    // error is the one returned.
    NURVO_RESULT cfiMode = SetCfiMode();
    return result != NURVO_OK ? result : cfiMode;
}

//-----------------------------------------------------------------------------
// IntelCfiWriteProtocol

IntelCfiWriteProtocol::IntelCfiWriteProtocol(int busWidth, CfiTransferFunc read, CfiTransferFunc write,
                                             void* context)
    : CfiWriteProtocol(busWidth, read, write, context)
{
}

// After command 0x90 the lock state of a block is read at its third word. The index is not checked
// here, so it must be below m_NumSectors.
NURVO_RESULT IntelCfiWriteProtocol::GetSectorLockStatus(uint32_t index, uint32_t& status)
{
    uint32_t word = m_pSectors[index].StartWord + 2;
    NURVO_RESULT result = WriteWord(word, 0x90);
    return result != NURVO_OK ? result : ReadWord(word, status);
}

// Adds the lock state to the sector table, so that erasing and writing know which sectors to
// unlock first.
NURVO_RESULT IntelCfiWriteProtocol::Init()
{
    NURVO_RESULT result = CfiWriteProtocol::Init();
    if (result != NURVO_OK)
        return result;
    uint16_t mask = m_IntelTable.BlockStatusMask;
    for (uint32_t i = 0; i < m_NumSectors; ++i)
    {
        uint32_t status = 0;
        CfiSector& sector = m_pSectors[i];
        result = GetSectorLockStatus(i, status);
        if (result != NURVO_OK)
        {
            // A sector whose state cannot be read is marked as locked, and the sectors after it
            // are not asked.
            sector.Flags |= CFI_SECTOR_LOCKED | CFI_SECTOR_LOCKED_DOWN;
            return result;
        }
        bool locked = (status & 1) != 0;
        bool down = (status & 2) != 0;
        if (locked)
        {
            if (!m_HasPriTable || (mask & 0x2))
                sector.Flags |= CFI_SECTOR_LOCKED;
            if (down && (!m_HasPriTable || (mask & 0x4)))
                sector.Flags |= CFI_SECTOR_LOCKED_DOWN;
        }
        else if (down && (!m_HasPriTable || (mask & 0x4)))
            sector.Flags |= CFI_SECTOR_LOCKED_DOWN;
    }
    // The chip may still be putting out lock states here; CfiProtocol::Init switches it to array
    // mode afterwards.
    return NURVO_OK;
}

// Error bits in the Intel status register stay set until cleared by 0x50. Without this, an old
// failure would be blamed on the next operation.
NURVO_RESULT IntelCfiWriteProtocol::ClearStatusRegister()
{
    return WriteWord(0, 0x50);
}

// Polls until bit 7 reports the chip ready. Being ready does not mean success: error bits are left
// in status for ProcessStatus to judge. The deadline is tested after a read, so at least one read
// takes place even with a short limit.
NURVO_RESULT IntelCfiWriteProtocol::WaitReady(uint32_t wordAddress, uint32_t limitMs, uint32_t& status)
{
    Deadline deadline(limitMs);
    for (;;)
    {
        NURVO_RESULT result = ReadStatusRegister(wordAddress, status);
        if (result != NURVO_OK)
            return result;
        if (status & 0x80)
            return NURVO_OK;
        if (deadline.Passed())
            return NURVO_E_TIMEOUT;
    }
}

NURVO_RESULT IntelCfiWriteProtocol::UnlockSector(uint32_t index)
{
    if (!m_pSectors || index >= m_NumSectors)
        return NURVO_E_INVALID_ARG;
    CfiSector& sector = m_pSectors[index];
    uint32_t status = 0;
    NURVO_RESULT result = ClearStatusRegister();
    if (result == NURVO_OK)
        result = WriteWord(sector.StartWord, 0x60);
    if (result == NURVO_OK)
        result = WriteWord(sector.StartWord, 0xD0);
    if (result == NURVO_OK)
        result = WaitReady(sector.StartWord, BufferWriteLimitMs(), status);
    if (result == NURVO_OK)
        sector.Flags &= ~(CFI_SECTOR_LOCKED | CFI_SECTOR_LOCKED_DOWN);
    return result;
}

// Bit 6 marks a suspended erase and 0xD0 resumes it, repeated until the bit clears or the time is
// up. The status is passed back so that ProcessStatus goes on with the latest value.
NURVO_RESULT IntelCfiWriteProtocol::HandleEraseSuspend(uint32_t& status)
{
    Deadline deadline(BlockEraseLimitMs());
    while (status & 0x40)
    {
        NURVO_RESULT result = WriteWord(0, 0xD0);
        if (result == NURVO_OK)
            result = ReadStatusRegister(0, status);
        if (result != NURVO_OK)
            return result;
        if ((status & 0x40) && deadline.Passed())
            return NURVO_E_TIMEOUT;
    }
    return NURVO_OK;
}

// Bit 2 marks a suspended program operation. The resume command is sent once here, and the loop
// then only waits for the bit to clear.
NURVO_RESULT IntelCfiWriteProtocol::HandleProgramSuspend(uint32_t& status)
{
    NURVO_RESULT result = WriteWord(0, 0xFF);
    if (result == NURVO_OK)
        result = WriteWord(0, 0xD0);
    Deadline deadline(BufferWriteLimitMs());
    while (result == NURVO_OK)
    {
        result = ReadStatusRegister(0, status);
        if (result != NURVO_OK || (status & 0x04) == 0)
            break;
        if (deadline.Passed())
            return NURVO_E_TIMEOUT;
    }
    return result;
}

// Turns a status value into a result, first resuming a suspended operation. The other bits mean
// something only when bit 7 is set, so callers wait for ready before they rely on this; a busy
// status gives NURVO_OK.
NURVO_RESULT IntelCfiWriteProtocol::ProcessStatus(uint32_t status)
{
    if ((status & 0x80) == 0)
        return NURVO_OK;
    NURVO_RESULT result = NURVO_OK;
    if (status & 0x40)
        result = HandleEraseSuspend(status);
    if (result == NURVO_OK && (status & 0x04))
        result = HandleProgramSuspend(status);
    if (result != NURVO_OK)
        return result;
    // Bits 5 and 4 together report a wrong command sequence, bit 5 alone a failed erase. So 0xB0
    // gives NURVO_E_EEPROM_WRITE and 0xA0 gives NURVO_E_EEPROM_FORMAT.
    if (status & 0x20)
        return (status & 0x10) ? NURVO_E_EEPROM_WRITE : NURVO_E_EEPROM_FORMAT;
    // Bit 4 is a failed program operation, bit 3 a programming voltage out of range.
    if (status & (0x10 | 0x08))
        return NURVO_E_EEPROM_WRITE;
    // Bit 1 reports that the block was locked.
    if (status & 0x02)
        return NURVO_E_EEPROM_FORMAT;
    return NURVO_OK;
}

NURVO_RESULT IntelCfiWriteProtocol::EraseSector(uint32_t index)
{
    CfiSector* pSector = nullptr;
    NURVO_RESULT result = SectorOf(index, pSector);
    if (result != NURVO_OK)
        return result;
    CfiSector& sector = *pSector;
    if (sector.Flags & (CFI_SECTOR_LOCKED | CFI_SECTOR_LOCKED_DOWN))
        UnlockSector(index);    // a failed unlock shows in the erase status
    if (sector.Flags & CFI_SECTOR_ERASED)
        return NURVO_OK;
    result = ClearStatusRegister();
    if (result == NURVO_OK)
        result = WriteWord(sector.StartWord, 0x20);
    if (result == NURVO_OK)
        result = WriteWord(sector.StartWord, 0xD0);
    if (result != NURVO_OK)
        return result;
    Deadline deadline(BlockEraseLimitMs());
    for (;;)
    {
        uint32_t status = 0;
        // No 0x70 is needed, because the chip puts out its status by itself after an erase
        // command.
        result = ReadWord(sector.StartWord, status);
        if (result != NURVO_OK)
        {
            if (deadline.Passed())
                result = NURVO_E_TIMEOUT;
            break;
        }
        if ((status & 0x80) == 0)
        {
            if (deadline.Passed())
            {
                result = NURVO_E_TIMEOUT;
                break;
            }
            continue;
        }
        result = ProcessStatus(status);
        // ProcessStatus works on a copy, so the value here is out of date if it had to resume the
        // erase. A fresh read, judged again, decides whether the sector is marked as erased.
        if (result == NURVO_OK)
            result = ReadStatusRegister(sector.StartWord, status);
        if (result == NURVO_OK)
            result = ProcessStatus(status);
        if (result == NURVO_OK)
            sector.Flags |= CFI_SECTOR_ERASED;
        break;
    }
    NURVO_RESULT cfiMode = SetCfiMode();
    return result != NURVO_OK ? result : cfiMode;
}

// Sends no chip-wide command but erases sector by sector, each with its own time limit. After a
// failure the finished sectors keep their flag, so a repeated call goes on with the rest.
NURVO_RESULT IntelCfiWriteProtocol::EraseDevice()
{
    if (!m_pGeometry || !m_HasPriTable || !m_pSectors)
        return NURVO_E_NOT_INITIALIZED;
    for (uint32_t i = 0; i < m_NumSectors; ++i)
        if ((m_pSectors[i].Flags & CFI_SECTOR_ERASED) == 0)
        {
            NURVO_RESULT result = EraseSector(i);
            if (result != NURVO_OK)
                return result;
        }
    return NURVO_OK;
}

NURVO_RESULT IntelCfiWriteProtocol::EraseRegion(uint32_t byteAddress, uint32_t byteCount)
{
    return EraseSectors(byteAddress, byteCount);
}

NURVO_RESULT IntelCfiWriteProtocol::ProgramFlashData(uint32_t byteAddress, const uint8_t* data, uint32_t byteCount)
{
    return ProgramSectors(byteAddress, data, byteCount);
}

// Writes data within one sector in pieces of at most the write buffer size, like the AMD variant
// but with the Intel handshake: ask for the buffer, load it, confirm, wait, check the status. A
// failed piece is not sent again.
NURVO_RESULT IntelCfiWriteProtocol::WriteDataBuffered(uint32_t wordAddress, const uint8_t* data,
                                                      uint32_t byteCount, uint32_t sectorIndex)
{
    if (!m_pSectors || sectorIndex >= m_NumSectors || !m_pGeometry)
        return NURVO_E_NOT_INITIALIZED;
    CfiSector& sector = m_pSectors[sectorIndex];
    // Either way the status register is cleared first, as UnlockSector does that too.
    NURVO_RESULT result = (sector.Flags & (CFI_SECTOR_LOCKED | CFI_SECTOR_LOCKED_DOWN)) ? UnlockSector(sectorIndex)
                                                                                        : ClearStatusRegister();
    if (result != NURVO_OK)
        return result;
    uint32_t width = static_cast<uint32_t>(m_BusWidth);
    uint32_t bufferSize = m_pGeometry->WriteBufferSize;
    uint32_t start = sector.StartWord;
    // A buffer that stays taken after the chip reported ready once more is
    // given up rather than waited for without end.
    int attempts = 0;
    while (byteCount > 0 && result == NURVO_OK)
    {
        uint32_t words = (byteCount < bufferSize ? byteCount : bufferSize) / width;
        if (words == 0)
            break;
        Deadline deadline(BufferWriteLimitMs());
        bool free = false;
        uint32_t status = 0;
        while (result == NURVO_OK)
        {
            // 0xE8 asks for the write buffer, and bit 7 of the answer tells whether it is free.
            // The request is repeated for each poll until then.
            result = WriteWord(start, 0xE8);
            if (result == NURVO_OK)
                result = ReadWord(start, status);
            if (result != NURVO_OK)
                break;
            if (status & 0x80)
            {
                free = true;
                break;
            }
            if (deadline.Passed())
                break;
        }
        if (result != NURVO_OK)
            break;
        // No buffer in time: wait for the operation in progress and look at its errors, then ask
        // once more through the outer loop.
        if (!free)
        {
            result = WaitReady(start, BufferWriteLimitMs(), status);
            if (result == NURVO_OK)
                result = ProcessStatus(status);
            if (result == NURVO_OK && ++attempts >= 2)
                result = NURVO_E_TIMEOUT;
            continue;
        }
        attempts = 0;
        // Once the buffer is granted, the chip takes the next write as the word count minus one
        // and the following ones as data, so no other command may come in between. 0xD0 then
        // starts programming.
        if ((result = WriteWord(start, words - 1)) != NURVO_OK ||
            (result = WriteData(wordAddress, data, words * width)) != NURVO_OK ||
            (result = WriteWord(start, 0xD0)) != NURVO_OK ||
            (result = WaitReady(start, BufferWriteLimitMs(), status)) != NURVO_OK ||
            (result = ProcessStatus(status)) != NURVO_OK)
            break;
        wordAddress += words;
        data += words * width;
        byteCount -= words * width;
    }
    // Ends the status output and returns to query mode, on success and failure alike.
    NURVO_RESULT cfiMode = SetCfiMode();
    return result != NURVO_OK ? result : cfiMode;
}
