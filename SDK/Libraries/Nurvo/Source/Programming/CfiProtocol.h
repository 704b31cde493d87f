// CFI engine: erases and programs parallel NOR flash chips that describe
// themselves through the Common Flash Interface query (JEDEC JESD68), with
// the AMD standard command set (primary code 2) or the Intel extended command
// set (primary code 1).
//
// The engine reaches the flash only through two callbacks that read and write
// runs of bus words at a word address (byte address / bus width); it knows
// nothing of devices. The public operations of CfiProtocol take byte
// addresses and byte counts.
//
// Every wait for the chip is bounded: by the maximum time the chip's query
// table gives for the operation (at least MinPollMs), or by a fixed limit when
// the table gives none; a chip that stays busy longer gives NURVO_E_TIMEOUT.
#ifndef NURVO_PROGRAMMING_CFIPROTOCOL_H
#define NURVO_PROGRAMMING_CFIPROTOCOL_H

#include "Nurvo.h"

#include <cstdint>
#include <memory>
#include <vector>

// Reads or writes byteCount bytes of bus words from or to the flash, starting
// at the word address; returns a result code.
typedef NURVO_RESULT (*CfiTransferFunc)(unsigned int wordAddress, unsigned char* buffer, unsigned int byteCount,
                                        void* context);

// The CFI query record: query words 0x13-0x26, one byte per word.
struct CfiQueryStruct
{
    uint16_t PrimaryCmdSet;
    uint16_t PrimaryTableAddress;       // word address, 0 = none
    uint16_t AltCmdSet;
    uint16_t AltTableAddress;
    uint8_t VccMin;
    uint8_t VccMax;
    uint8_t VppMin;
    uint8_t VppMax;
    uint8_t TypWordWriteExp;
    uint8_t TypBufferWriteExp;
    uint8_t TypBlockEraseExp;
    uint8_t TypChipEraseExp;
    uint8_t MaxWordWriteExp;
    uint8_t MaxBufferWriteExp;
    uint8_t MaxBlockEraseExp;
    uint8_t MaxChipEraseExp;
};
static_assert(sizeof(CfiQueryStruct) == 20, "layout");

// What users learn of a flash.
struct CfiDevInfo
{
    uint32_t DeviceSize;
    uint32_t LargestBlockSize;
    uint32_t SmallestBlockSize;
    uint16_t InterfaceCode;
};

struct CfiEraseRegion
{
    uint32_t NumBlocks;
    uint32_t BlockSize;
};

struct CfiGeometry
{
    uint16_t WriteBufferSize = 0;
    uint32_t DeviceSize = 0;
    uint32_t SmallestBlockSize = 0xFFFFFFFFu;
    uint32_t LargestBlockSize = 0;
    int32_t MaxBufferWriteMs = -1;
    int32_t MaxBlockEraseMs = -1;
    int32_t MaxChipEraseMs = -1;
    uint8_t SizeExponent = 0;
    uint16_t InterfaceCode = 0;
    uint16_t BufferExponent = 0;
    uint8_t NumRegions = 0;
    std::vector<CfiEraseRegion> Regions;
};

// Flags of a sector.
enum CfiSectorFlags : uint32_t
{
    CFI_SECTOR_ERASED = 0x1,            // known to be blank
    CFI_SECTOR_LOCKED = 0x2,
    CFI_SECTOR_LOCKED_DOWN = 0x4,
};

struct CfiSector
{
    uint32_t StartWord;
    uint32_t Size;                      // bytes
    uint32_t Flags;
};

// Bus access shared by the engine's classes.
class ICfiProtocol
{
public:
    ICfiProtocol(int busWidth, CfiTransferFunc read, CfiTransferFunc write, void* context);
    ~ICfiProtocol();
    ICfiProtocol(const ICfiProtocol&) = delete;
    ICfiProtocol& operator=(const ICfiProtocol&) = delete;

    int BusWidth() const { return m_BusWidth; }

    NURVO_RESULT ReadWord(uint32_t wordAddress, uint32_t& value);
    NURVO_RESULT WriteWord(uint32_t wordAddress, uint32_t value);
    NURVO_RESULT ReadWords(uint32_t wordAddress, uint32_t count, uint32_t* values);
    NURVO_RESULT WriteWords(uint32_t wordAddress, uint32_t count, const uint32_t* values);
    // Writes 0x70 at the word, then reads it.
    NURVO_RESULT ReadStatusRegister(uint32_t wordAddress, uint32_t& value);
    // 0xFF to word 0.
    NURVO_RESULT SetArrayMode();
    // 0x98 to word 0x55; words 0x10-0x12 must read "QRY".
    NURVO_RESULT SetCfiMode();
    // Makes the transfer buffer hold at least size bytes.
    NURVO_RESULT ReallocDataBuffer(uint32_t size);
    unsigned char* TransferBuffer() { return m_pBuffer.get(); }

    // The bus word with all bits set.
    uint32_t AllBits() const;

protected:
    // Bus words straight from or to bytes (host byte order).
    NURVO_RESULT WriteData(uint32_t wordAddress, const uint8_t* data, uint32_t byteCount);

    int m_BusWidth;
    CfiTransferFunc m_pRead;
    CfiTransferFunc m_pWrite;
    void* m_pContext;
    std::unique_ptr<unsigned char[]> m_pBuffer;
    uint32_t m_BufferSize = 0;
};

class CfiWriteProtocol;

// The engine as users create it: once per use, with the bus width (1, 2 or
// 4 bytes) and the callbacks.
class CfiProtocol : public ICfiProtocol
{
public:
    CfiProtocol(int busWidth, CfiTransferFunc read, CfiTransferFunc write, void* context);
    ~CfiProtocol();

    // Queries the chip and sets up the command set (done by the other
    // operations when needed).
    NURVO_RESULT Init();
    NURVO_RESULT EraseDevice();
    // Erases every sector that the byte range touches.
    NURVO_RESULT EraseRegion(uint32_t byteAddress, uint32_t byteCount);
    // Erases the range, then programs it; the address is a multiple of the
    // bus width.
    NURVO_RESULT ProgramFlashData(uint32_t byteAddress, const uint8_t* data, uint32_t byteCount);
    NURVO_RESULT GetCfiDevInfo(CfiDevInfo* info);
    // Reads the query record (the chip must be in query mode).
    NURVO_RESULT GetCfiQueryStruct();

    const CfiQueryStruct* QueryStruct() const { return m_pQuery.get(); }
    CfiWriteProtocol* WriteProtocol() const { return m_pWriteProtocol.get(); }

    // Bounds of the waits for the chip.
    static constexpr uint32_t MinPollMs = 100;
    static constexpr uint32_t DefaultWriteLimitMs = 1000;
    static constexpr uint32_t DefaultEraseLimitMs = 30000;
    static constexpr uint32_t DefaultChipEraseLimitMs = 600000;

protected:
    std::unique_ptr<CfiQueryStruct> m_pQuery;

private:
    template <class Operation>
    NURVO_RESULT Run(Operation operation);

    std::unique_ptr<CfiWriteProtocol> m_pWriteProtocol;
};

// A command set: geometry, sector table and the erase and program algorithms.
class CfiWriteProtocol : public CfiProtocol
{
public:
    CfiWriteProtocol(int busWidth, CfiTransferFunc read, CfiTransferFunc write, void* context);
    virtual ~CfiWriteProtocol();

    virtual NURVO_RESULT Init();
    virtual NURVO_RESULT EraseDevice() = 0;
    virtual NURVO_RESULT EraseRegion(uint32_t byteAddress, uint32_t byteCount) = 0;
    virtual NURVO_RESULT ProgramFlashData(uint32_t byteAddress, const uint8_t* data, uint32_t byteCount) = 0;
    virtual int SupportedProtocol() const = 0;
    virtual NURVO_RESULT EraseSector(uint32_t index) = 0;

    NURVO_RESULT GetCfiGeometry();
    NURVO_RESULT ReadPrimaryAlgorithmSpecificTable();
    NURVO_RESULT ReadPriTableV14Amd(uint32_t wordAddress);
    NURVO_RESULT ReadPriTableV14Intel(uint32_t wordAddress);
    NURVO_RESULT GetSectorsOfRegion(uint32_t wordAddress, uint32_t byteCount, uint32_t& first, uint32_t& count);
    NURVO_RESULT GetCfiDevInfo(CfiDevInfo* info);

    const CfiGeometry* Geometry() const { return m_pGeometry.get(); }
    uint32_t NumSectors() const { return m_NumSectors; }
    const CfiSector* Sectors() const { return m_pSectors.get(); }
    uint16_t PrimaryTableVersion() const { return m_PriVersion; }
    bool HasPrimaryTable() const { return m_HasPriTable; }

    // The primary algorithm tables of the two command sets.
    struct IntelPriTable
    {
        uint32_t OptionalFeatures;
        uint8_t AfterSuspendFunctions;
        uint16_t BlockStatusMask;
        uint8_t VccOptimum;
        uint8_t VppOptimum;
    };
    const std::vector<uint16_t>& AmdTable() const { return m_AmdTable; }
    const IntelPriTable& IntelTable() const { return m_IntelTable; }

protected:
    // The algorithms both command sets share.
    NURVO_RESULT EraseSectors(uint32_t byteAddress, uint32_t byteCount);
    NURVO_RESULT ProgramSectors(uint32_t byteAddress, const uint8_t* data, uint32_t byteCount);
    virtual NURVO_RESULT WriteDataBuffered(uint32_t wordAddress, const uint8_t* data, uint32_t byteCount,
                                           uint32_t sector) = 0;

    // The sector an erase works on: NURVO_E_NOT_INITIALIZED without a
    // sector table, NURVO_E_INVALID_ARG for an index beyond it.
    NURVO_RESULT SectorOf(uint32_t index, CfiSector*& sector);

    // Wait limits from the geometry.
    uint32_t BufferWriteLimitMs() const;
    uint32_t BlockEraseLimitMs() const;
    uint32_t ChipEraseLimitMs() const;

    std::unique_ptr<CfiSector[]> m_pSectors;
    uint32_t m_NumSectors = 0;
    std::unique_ptr<CfiGeometry> m_pGeometry;
    uint16_t m_PriVersion = 0;
    bool m_HasPriTable = false;
    std::vector<uint16_t> m_AmdTable;
    IntelPriTable m_IntelTable = {};
};

// The AMD/Fujitsu standard command set.
class AmdCfiWriteProtocol : public CfiWriteProtocol
{
public:
    // Status flags of CheckStatus (the low 16 bits are the operation's).
    static constexpr uint32_t FlagSectorErase = 0x1;
    static constexpr uint32_t FlagChipErase = 0x2;
    static constexpr uint32_t FlagWrite = 0x4;
    static constexpr uint32_t FlagBusy = 0x10000;
    static constexpr uint32_t FlagExceededTime = 0x20000;
    static constexpr uint32_t FlagEraseSuspended = 0x40000;
    static constexpr uint32_t FlagEraseFailed = 0x80000;
    static constexpr uint32_t FlagBufferAbort = 0x100000;
    static constexpr uint32_t FlagDone = 0x200000;

    AmdCfiWriteProtocol(int busWidth, CfiTransferFunc read, CfiTransferFunc write, void* context);

    NURVO_RESULT EraseDevice() override;
    NURVO_RESULT EraseRegion(uint32_t byteAddress, uint32_t byteCount) override;
    NURVO_RESULT ProgramFlashData(uint32_t byteAddress, const uint8_t* data, uint32_t byteCount) override;
    int SupportedProtocol() const override { return 2; }
    NURVO_RESULT EraseSector(uint32_t index) override;

    NURVO_RESULT WriteUnlockCycle();
    NURVO_RESULT ResetFlash();
    // Reads the word's status three times and adds what it shows to the
    // flags; waits first for the erase timer when the flags hold an erase.
    NURVO_RESULT CheckStatus(uint32_t wordAddress, uint32_t expected, uint32_t& flags, uint32_t limitMs);
    NURVO_RESULT ReadConfigurationRegister(uint32_t index, uint32_t& value);
    NURVO_RESULT WriteConfigurationRegisters(uint32_t value0, uint32_t value1);

protected:
    NURVO_RESULT WriteDataBuffered(uint32_t wordAddress, const uint8_t* data, uint32_t byteCount,
                                   uint32_t sector) override;

private:
    // Polls an erase until it is done; flags hold the erase kind.
    NURVO_RESULT PollErase(uint32_t wordAddress, uint32_t kind, uint32_t limitMs);

    struct UnlockWrite
    {
        uint32_t Address;
        uint32_t Value;
    };
    UnlockWrite m_UnlockCycle[2];
    uint32_t m_UnlockCycleLength = 0;
};

// The Intel/Sharp extended command set.
class IntelCfiWriteProtocol : public CfiWriteProtocol
{
public:
    IntelCfiWriteProtocol(int busWidth, CfiTransferFunc read, CfiTransferFunc write, void* context);

    NURVO_RESULT Init() override;
    NURVO_RESULT EraseDevice() override;
    NURVO_RESULT EraseRegion(uint32_t byteAddress, uint32_t byteCount) override;
    NURVO_RESULT ProgramFlashData(uint32_t byteAddress, const uint8_t* data, uint32_t byteCount) override;
    int SupportedProtocol() const override { return 1; }
    NURVO_RESULT EraseSector(uint32_t index) override;

    // 0x50 to word 0.
    NURVO_RESULT ClearStatusRegister();
    NURVO_RESULT UnlockSector(uint32_t index);
    NURVO_RESULT GetSectorLockStatus(uint32_t index, uint32_t& status);
    NURVO_RESULT HandleProgramSuspend(uint32_t& status);
    NURVO_RESULT HandleEraseSuspend(uint32_t& status);
    NURVO_RESULT ProcessStatus(uint32_t status);

protected:
    NURVO_RESULT WriteDataBuffered(uint32_t wordAddress, const uint8_t* data, uint32_t byteCount,
                                   uint32_t sector) override;

private:
    // Reads the status register at the word until it is ready (bit 7).
    NURVO_RESULT WaitReady(uint32_t wordAddress, uint32_t limitMs, uint32_t& status);
};

#endif // NURVO_PROGRAMMING_CFIPROTOCOL_H
