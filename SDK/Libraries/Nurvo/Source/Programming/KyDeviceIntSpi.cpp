// The internal device API: SPI EEPROMs, reached through the EEPROM command
// and data registers (EPCS) or through a multi-flash SPI controller (SPI-MF:
// the classic card's driver requests or the SPI flash block).
#include "Programming/FlashReporter.h"
#include "Programming/KyDeviceInt.h"

#include "Hal/OrbHal.h"
#include "Proxies/KyProxyBusBlocks.h"
#include "Xp/XpUtil.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

// The EEPROM command register and its fields.
constexpr uint32_t EpcsCommandRegister = 0x10;
// Page data passes through this single address one word at a time: a read takes 64 words from it
// in turn, and a write fills it before the command is given.
constexpr uint32_t EpcsDataRegister = 0x14;
constexpr uint32_t EpcsBusy = 0x80;
// The bits of the command register that a new command carries over: the protection field in bits
// 28 to 31 and bit 7. Everything else, meaning command and address, is replaced.
constexpr uint32_t EpcsKeptBits = 0xF0000080;
constexpr uint32_t EpcsProtectionMask = 0xF0000000;
constexpr uint32_t EpcsProtectionShift = 28;
// The value SpiLock puts into the protection field, with the mask and shift above.
constexpr uint32_t EpcsLockValue = 1;

// Commands and their time-outs.
constexpr int EpcsErase = 1;
// The commands 1, 2 and 4 occupy bits 0 to 2 of the command register, just below the upper address
// bits that start at bit 3.
constexpr int EpcsWritePage = 2;
constexpr int EpcsReadPage = 4;
constexpr int EpcsPageTimeoutMs = 110;
// An erase is given a hundred times as long as a page command.
constexpr int EpcsEraseTimeoutMs = 11000;

constexpr int EpcsPageSize = 256;
// The data register is 32 bits wide, so a page of 256 bytes takes 64 accesses.
constexpr int EpcsPageWords = EpcsPageSize / 4;

// Formatted messages.
constexpr int MessageSize = 100;
// Longer than the general message buffer and used for the verify message alone.
constexpr int VerifyMessageSize = 128;

// The smallest read-back chunk that a communication failure may leave.
constexpr int MinReadChunk = 100;

// The largest piece of the EEPROM that a read-back or a streamed read holds
// at a time.
constexpr int ReadPiece = 1 << 20;

// The failures after which the read-back tries again with half the chunk:
// the communication failed, or the driver refused a request that large.
bool ChunkMayShrink(NURVO_RESULT result)
{
    // Other failures count as final. Adding a code here makes the read-back repeat a failed read
    // several times before it gives up.
    return result == NURVO_E_COMMUNICATION || result == NURVO_E_INVALID_ARG
           || result == NURVO_E_INVALID_SIZE || result == NURVO_E_BUF_TOO_SMALL
           || result == NURVO_E_OUT_OF_MEM;
}

// Covers the codes whose geometry is fixed in the table below. KY_PROGITF_SPIMF is left out on
// purpose, as its sizes have to be asked from the device.
bool IsEpcsCode(int code)
{
    return code == KY_PROGITF_EPCS128K || code == KY_PROGITF_EPCS512K
           || code == KY_PROGITF_EPCS2M || code == KY_PROGITF_EPCS8M;
}

} // namespace

//-----------------------------------------------------------------------------
// Geometry

NURVO_RESULT KyDeviceInt::EepromEpcsSizeGet(int port, const std::string& flash, int itf,
                                            int& size, int& sectorSize, int& pageSize)
{
    // Set ahead of the switch because the fixed EPCS types share this page size. The SPI-MF case
    // passes the same variable on, so that the device's own figure can replace it.
    pageSize = EpcsPageSize;
    switch (itf)
    {
    // The only type in the table with sectors of 32 KB: 0x20000 / 0x8000 gives 4 sectors. The
    // others use 64 KB, which makes 8, 32 and 128 sectors.
    case KY_PROGITF_EPCS128K:
        size = 0x20000;
        sectorSize = 0x8000;
        return NURVO_OK;
    case KY_PROGITF_EPCS512K:
        size = 0x80000;
        sectorSize = 0x10000;
        return NURVO_OK;
    case KY_PROGITF_EPCS2M:
        size = 0x200000;
        sectorSize = 0x10000;
        return NURVO_OK;
    case KY_PROGITF_EPCS8M:
        size = 0x800000;
        sectorSize = 0x10000;
        return NURVO_OK;
    case KY_PROGITF_SPIMF:
        return EepromSpiMfGetSizes(port, flash, size, sectorSize, pageSize);
    default:
        // The sizes are cleared, so a caller that overlooks the result does not go on with stale
        // figures.
        size = 0;
        sectorSize = 0;
        return NURVO_E_NOT_SUPPORTED;
    }
}

NURVO_RESULT KyDeviceInt::EepromEpcsSizeGet(int port, int itf, int& size, int& sectorSize,
                                            int& pageSize)
{
    return EepromEpcsSizeGet(port, std::string(), itf, size, sectorSize, pageSize);
}

NURVO_RESULT KyDeviceInt::EepromEpcsSizeGet(int port, int itf, int& size, int& sectorSize)
{
    // The page size is fetched and dropped for callers that do not ask for it.
    int pageSize = 0;
    return EepromEpcsSizeGet(port, std::string(), itf, size, sectorSize, pageSize);
}

// Finds out which interface the EEPROM hangs on and then its sizes. The primary interface wins if
// it is SPI-MF or an EPCS code; otherwise the secondary is tried, but only for an EPCS code. Hence
// spiMf is true only when the primary interface is SPI-MF.
NURVO_RESULT KyDeviceInt::SpiGeometry(int port, const std::string& flash, int& size,
                                      int& sectorSize, int& pageSize, bool& spiMf)
{
    int primary = 0;
    int secondary = 0;
    const NURVO_RESULT result = GetProgrammingInterface(port, flash, primary, secondary);
    if (NurvoFailed(result))
        return result;
    spiMf = primary == KY_PROGITF_SPIMF;
    int code = 0;
    if (IsEpcsCode(primary) || primary == KY_PROGITF_SPIMF)
        code = primary;
    else if (IsEpcsCode(secondary))
        code = secondary;
    else
        return NURVO_E_NOT_SUPPORTED;
    return EepromEpcsSizeGet(port, flash, code, size, sectorSize, pageSize);
}

//-----------------------------------------------------------------------------
// SPI-MF: the classic card's driver requests or the SPI flash block

NURVO_RESULT KyDeviceInt::EepromSpiMfGetSizes(int port, const std::string& flash, int& size,
                                              int& sectorSize, int& pageSize)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    // The classic card is tried first and identifies the EEPROM by port. Other devices go through
    // the SPI flash block, which is found by the flash name, and there the port is not used. The
    // SPI-MF methods below take the same two ways.
    if (IOrbHal* orb = OrbHalOf())
        return orb->SpiMfGetProperties(port, size, sectorSize, pageSize);
    KyProxySPIMF* proxy = SpiMfProxy(flash);
    if (proxy == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    KyProxySPIMF::FlashProperties properties;
    const NURVO_RESULT result = proxy->GetProperties(properties);
    if (NurvoFailed(result))
        return result;
    // Copied only after the query succeeded, so on this path a failure leaves the caller's three
    // variables alone.
    size = properties.m_MemorySize;
    sectorSize = properties.m_SectorSize;
    pageSize = properties.m_PageSize;
    return result;
}

// The arguments change order on the way down: the card's call wants the buffer before start and
// length.
NURVO_RESULT KyDeviceInt::EepromSpiMfRead(int port, const std::string& flash, int start,
                                          int length, unsigned char* buffer)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    if (IOrbHal* orb = OrbHalOf())
        return orb->SpiMfRead(port, buffer, start, length);
    KyProxySPIMF* proxy = SpiMfProxy(flash);
    if (proxy == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    int read = 0;
    const NURVO_RESULT result = proxy->Read(buffer, start, length, read);
    // A short read leaves bytes the caller would take for flash contents.
    if (!NurvoFailed(result) && read != length)
        return NURVO_E_EEPROM_READ;
    return result;
}

NURVO_RESULT KyDeviceInt::EepromSpiMfWritePages(int port, const std::string& flash, int start,
                                                int length, const unsigned char* data)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    // The cast is there because the card's call takes a non-const pointer; the caller's data is
    // const up to this point.
    if (IOrbHal* orb = OrbHalOf())
        return orb->SpiMfWrite(port, const_cast<unsigned char*>(data), start, length);
    KyProxySPIMF* proxy = SpiMfProxy(flash);
    if (proxy == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    return proxy->Write(data, start, length);
}

NURVO_RESULT KyDeviceInt::EepromSpiMfEraseSectors(int port, const std::string& flash, int start,
                                                  int length)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    if (IOrbHal* orb = OrbHalOf())
        return orb->SpiMfErase(port, start, length);
    KyProxySPIMF* proxy = SpiMfProxy(flash);
    if (proxy == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    return proxy->Erase(start, length);
}

// One method serves both directions: SpiLock passes true and SpiUnlock false.
NURVO_RESULT KyDeviceInt::EepromSpiMfSetProtection(int port, const std::string& flash,
                                                   bool protect)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    if (IOrbHal* orb = OrbHalOf())
        return orb->SpiMfDeviceLock(port, protect);
    KyProxySPIMF* proxy = SpiMfProxy(flash);
    if (proxy == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    return proxy->DeviceLock(protect);
}

//-----------------------------------------------------------------------------
// EPCS: the EEPROM command and data registers

NURVO_RESULT KyDeviceInt::EepromEpcsExecuteCmd(unsigned int address, int command, int timeoutMs)
{
    // Other values are refused because the command is merged into the register without a mask. A
    // value of 8, for instance, would land in the address bits.
    if (command != EpcsErase && command != EpcsWritePage && command != EpcsReadPage)
        return NURVO_E_INVALID_ARG;
    uint32_t value = 0;
    NURVO_RESULT result = RegRead(EpcsCommandRegister, value, -1);
    if (NurvoFailed(result))
        return result;
    // Bits 0 to 19 of the address go to bits 8 to 27, and bits 20 to 23 to bits 3 to 6. A page
    // write (2) at 0x123456 gives 0x02345600 for the low part, 0x08 for the high digit and 0x02
    // for the command, together 0x0234560A plus the kept bits. Address bits above 23 are dropped.
    value = (value & EpcsKeptBits) | static_cast<uint32_t>(command)
            | ((address & 0xFFFFF) << 8) | (((address >> 20) & 0xF) << 3);
    result = RegWrite(EpcsCommandRegister, value, -1);
    if (NurvoFailed(result))
        return result;
    const uint32_t started = XpUtil::GetTickCount();
    // Polls without a pause until the busy bit clears. The bit is looked at before the clock, so a
    // command that has finished is accepted even if the time has just run out.
    for (;;)
    {
        result = RegRead(EpcsCommandRegister, value, -1);
        if (NurvoFailed(result))
            return result;
        if ((value & EpcsBusy) == 0)
            return NURVO_OK;
        // The unsigned difference stays right when the tick counter wraps: started at 0xFFFFFFF0
        // and now at 0x10, it gives 0x20.
        if (XpUtil::GetTickCount() - started >= static_cast<uint32_t>(timeoutMs))
            return NURVO_E_TIMEOUT;
    }
}

// The public SPI steps learn the interface for their one call.
#define KY_SPI_STEP(call)                                                                         \
    do                                                                                            \
    {                                                                                             \
        bool spiMf = false;                                                                       \
        const NURVO_RESULT learnt = LearnSpiMf(port, flash, spiMf);                               \
        if (NurvoFailed(learnt))                                                                  \
            return learnt;                                                                        \
        return (call);                                                                            \
    } while (0)

NURVO_RESULT KyDeviceInt::EepromEpcsRead(int port, const std::string& flash,
                                         unsigned char* buffer, unsigned int offset, int length)
{
    KY_SPI_STEP(SpiRead(spiMf, port, flash, buffer, offset, length));
}

NURVO_RESULT KyDeviceInt::EepromEpcsWritePage(int port, const std::string& flash,
                                              unsigned int address, int length,
                                              const unsigned char* data)
{
    KY_SPI_STEP(SpiWritePage(spiMf, port, flash, address, length, data));
}

// On the EPCS path the address alone selects what is erased; the length matters only for SPI-MF.
NURVO_RESULT KyDeviceInt::EepromEpcsEraseSector(int port, const std::string& flash,
                                                unsigned int address, int length)
{
    KY_SPI_STEP(SpiEraseSector(spiMf, port, flash, address, length));
}

NURVO_RESULT KyDeviceInt::EepromEpcsLock(int port, const std::string& flash)
{
    KY_SPI_STEP(SpiLock(spiMf, port, flash));
}

NURVO_RESULT KyDeviceInt::EepromEpcsUnlock(int port, const std::string& flash)
{
    KY_SPI_STEP(SpiUnlock(spiMf, port, flash));
}

#undef KY_SPI_STEP

NURVO_RESULT KyDeviceInt::SpiRead(bool spiMf, int port, const std::string& flash,
                                  unsigned char* buffer, unsigned int offset, int length)
{
    if (spiMf)
        return EepromSpiMfRead(port, flash, static_cast<int>(offset), length, buffer);
    // An empty or negative length is a success with nothing read, and is settled before the buffer
    // is tested.
    if (length < 1)
        return NURVO_OK;
    if (buffer == nullptr)
        return NURVO_E_INVALID_BUF;
    int stored = 0;
    // Works in whole pages from the given offset. For 300 bytes it issues two page reads: the
    // first yields 256 bytes, the second the remaining 44.
    for (unsigned int page = offset; stored < length; page += EpcsPageSize)
    {
        NURVO_RESULT result = EepromEpcsExecuteCmd(page, EpcsReadPage, EpcsPageTimeoutMs);
        if (NurvoFailed(result))
            return result;
        // All 64 words of a page are fetched even when fewer bytes are wanted. In the example of
        // 300 bytes the second page fills the buffer with 11 words, and the other 53 are read and
        // dropped.
        for (int word = 0; word < EpcsPageWords; word++)
        {
            uint32_t value = 0;
            result = RegRead(EpcsDataRegister, value, -1);
            if (NurvoFailed(result))
                return result;
            // The first byte in the EEPROM is the top byte of the word, so 0x11223344 is stored as
            // 11 22 33 44. The second condition keeps the last word from running past the buffer.
            for (int shift = 24; shift >= 0 && stored < length; shift -= 8)
                buffer[stored++] = static_cast<unsigned char>(value >> shift);
        }
    }
    return NURVO_OK;
}

NURVO_RESULT KyDeviceInt::SpiWritePage(bool spiMf, int port, const std::string& flash,
                                       unsigned int address, int length,
                                       const unsigned char* data)
{
    if (spiMf)
        return EepromSpiMfWritePages(port, flash, static_cast<int>(address), length, data);
    // The EPCS registers are accessed without a port, so a request for a particular port is
    // refused instead of being carried out on the shared EEPROM.
    if (port != -1)
        return NURVO_E_NOT_SUPPORTED;
    if (length < 0 || length > EpcsPageSize)
        return NURVO_E_INVALID_SIZE;
    if (data == nullptr && length > 0)
        return NURVO_E_INVALID_BUF;
    // A last partial word is completed with 0xFF, which programs nothing.
    for (int i = 0; i < length; i += 4)
    {
        // Packs the bytes in the order in which SpiRead unpacks them. With 6 bytes the second word
        // is made of data[4], data[5], 0xFF and 0xFF.
        uint32_t value = 0;
        for (int k = 0; k < 4; k++)
            value = (value << 8) | (i + k < length ? data[i + k] : 0xFFu);
        const NURVO_RESULT result = RegWrite(EpcsDataRegister, value, -1);
        if (NurvoFailed(result))
            return result;
    }
    // The command comes last because the page data must already be in the data register when
    // programming starts.
    return EepromEpcsExecuteCmd(address, EpcsWritePage, EpcsPageTimeoutMs);
}

NURVO_RESULT KyDeviceInt::SpiEraseSector(bool spiMf, int port, const std::string& flash,
                                         unsigned int address, int length)
{
    if (spiMf)
        return EepromSpiMfEraseSectors(port, flash, static_cast<int>(address), length);
    if (port != -1)
        return NURVO_E_NOT_SUPPORTED;
    return EepromEpcsExecuteCmd(address, EpcsErase, EpcsEraseTimeoutMs);
}

NURVO_RESULT KyDeviceInt::SpiLock(bool spiMf, int port, const std::string& flash)
{
    if (spiMf)
        return EepromSpiMfSetProtection(port, flash, true);
    if (port != -1)
        return NURVO_E_NOT_SUPPORTED;
    const NURVO_RESULT result = RegWriteMasked(EpcsCommandRegister, EpcsLockValue,
                                               EpcsProtectionMask, EpcsProtectionShift, -1);
    // A result that did not fail is reduced to plain NURVO_OK, so callers see no other success
    // code from this path.
    return NurvoFailed(result) ? result : NURVO_OK;
}

NURVO_RESULT KyDeviceInt::SpiUnlock(bool spiMf, int port, const std::string& flash)
{
    if (spiMf)
        return EepromSpiMfSetProtection(port, flash, false);
    // The values must be written one by one in the order of the table. The first failed write ends
    // the sequence, and the steps already made are not taken back.
    for (uint32_t value : KyFlashUnlockSequence)
    {
        const NURVO_RESULT result = RegWriteMasked(EpcsCommandRegister, value,
                                                   EpcsProtectionMask, EpcsProtectionShift, -1);
        if (NurvoFailed(result))
            return result;
    }
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// Programming and reading

NURVO_RESULT KyDeviceInt::EepromProgramSpi(int port, const std::string& flash,
                                           const unsigned char* data, int size, void* context,
                                           pKyMsgCallback msgCallback,
                                           pKyProgressCallback progressCallback, bool verify,
                                           int startPercent, int endPercent)
{
    // The image is in memory as a whole, so each request is answered with a pointer into it and
    // without a copy. The length needs no look, because SpiProgramRun accepts only an image as
    // large as the EEPROM and asks for nothing beyond that.
    const FlashSource source = [data](int offset, int, const unsigned char*& bytes) {
        bytes = data + offset;
        return NURVO_OK;
    };
    FlashReporter report(context, msgCallback, progressCallback);
    // Missing data is passed as a missing source, so that the run can report it at the same point
    // for both overloads. The source lives on this stack frame, which outlasts the run.
    return SpiProgramRun(report, port, flash, size, data != nullptr ? &source : nullptr, verify,
                         startPercent, endPercent);
}

NURVO_RESULT KyDeviceInt::EepromProgramSpi(int port, const std::string& flash, int size,
                                           const FlashSource& source, void* context,
                                           pKyMsgCallback msgCallback,
                                           pKyProgressCallback progressCallback, bool verify,
                                           int startPercent, int endPercent)
{
    FlashReporter report(context, msgCallback, progressCallback);
    return SpiProgramRun(report, port, flash, size, source ? &source : nullptr, verify,
                         startPercent, endPercent);
}

// Compares the EEPROM with the new data first, then erases and writes just the sectors that
// differ, and optionally verifies each one. Once SpiUnlock has succeeded, each return below calls
// SpiLock first; a new way out must do the same, or the EEPROM stays writable.
NURVO_RESULT KyDeviceInt::SpiProgramRun(FlashReporter& report, int port, const std::string& flash,
                                        int size, const FlashSource* source, bool verify,
                                        int startPercent, int endPercent)
{
    report.Progress(startPercent);
    int eepromSize = 0;
    int sectorSize = 0;
    int pageSize = 0;
    // The interface is learnt once: every step below goes to that EEPROM.
    bool spiMf = false;
    NURVO_RESULT result = SpiGeometry(port, flash, eepromSize, sectorSize, pageSize, spiMf);
    if (NurvoFailed(result))
        return result;
    // Only a full image is accepted: for an EEPROM of 0x20000 bytes the size must be exactly
    // 0x20000. The second test also keeps zero out of the divisions below.
    if (size != eepromSize || eepromSize <= 0)
        return NURVO_E_INVALID_ARG;
    if (source == nullptr)
        return NURVO_E_INVALID_BUF;
    // Without a usable sector size the whole EEPROM is treated as one sector. This keeps the
    // divisor above zero and the number of sectors at 1 or more.
    if (sectorSize <= 0 || sectorSize > eepromSize)
        sectorSize = eepromSize;
    if (pageSize <= 0 || pageSize > sectorSize)
        pageSize = EpcsPageSize;
    // Comes before the unlock, so a refusal here leaves the protection unchanged and needs no lock
    // on the way out.
    result = ExclAccessCheck(spiMf, port, flash);
    if (NurvoFailed(result))
        return result;
    result = SpiUnlock(spiMf, port, flash);
    if (NurvoFailed(result))
    {
        report.Say(L"Error unlocking EEPROM");
        return result;
    }
    report.Say(L"Start reading EEPROM data");
    report.Progress(startPercent);

    // The whole EEPROM is read back first, so that only sectors that differ
    // are touched. It goes through a buffer of at most one piece, in one
    // read per piece unless the communication fails or the driver refuses a
    // request that large; of each sector only whether it already holds the
    // data is kept.
    const int sectors = (eepromSize + sectorSize - 1) / sectorSize;
    // One flag per sector, with a partial sector at the end counted in full. The flags are all
    // that the first pass hands to the second.
    std::vector<bool> differs;
    std::unique_ptr<unsigned char[]> readBack;
    try
    {
        differs.assign(static_cast<size_t>(sectors), false);
        // Both allocations sit in one try block because the EEPROM is already unlocked and has to
        // be locked again if either fails.
        readBack.reset(new unsigned char[static_cast<size_t>(std::min(eepromSize, ReadPiece))]);
    }
    catch (const std::bad_alloc&)
    {
        SpiLock(spiMf, port, flash);
        return NURVO_E_OUT_OF_MEM;
    }
    int chunk = std::min(eepromSize, ReadPiece);
    // The offset moves on only after a chunk was read and compared, so a failed read is repeated
    // at the same place with a smaller chunk.
    for (int offset = 0; offset < eepromSize;)
    {
        result = SpiRead(spiMf, port, flash, readBack.get(), static_cast<unsigned int>(offset),
                         chunk);
        if (!NurvoFailed(result))
        {
            // What the source cannot give ends the run without a message
            // of ours.
            const unsigned char* data = nullptr;
            // The source is first asked for chunks and later again for single sectors, so it must
            // be able to serve the same range twice and to go back to earlier offsets.
            result = (*source)(offset, chunk, data);
            if (NurvoFailed(result))
            {
                SpiLock(spiMf, port, flash);
                return result;
            }
            for (int at = offset; at < offset + chunk;)
            {
                const int sector = at / sectorSize;
                // Cuts the comparison at sector borders. A chunk of 0x20000 over sectors of 0x8000
                // is compared in four parts; if the chunk has shrunk to 0x4000, one sector is
                // covered by two chunks.
                const int end = std::min(offset + chunk, (sector + 1) * sectorSize);
                // A flag once set is never cleared, so a match in a later part of a sector cannot
                // hide a difference found earlier. Sectors known to differ are not compared again.
                if (!differs[static_cast<size_t>(sector)]
                    && std::memcmp(data + (at - offset), readBack.get() + (at - offset),
                                   static_cast<size_t>(end - at))
                           != 0)
                    differs[static_cast<size_t>(sector)] = true;
                at = end;
            }
            offset += chunk;
            // Trims the last chunk to what is left. A chunk that was halved does not grow again,
            // so later reads begin at the size that last worked.
            chunk = std::min(chunk, eepromSize - offset);
            continue;
        }
        chunk /= 2;
        // Starting from 131072 bytes, repeated failures lead down to 128, and the next half, 64,
        // is below the limit and ends the run.
        if (ChunkMayShrink(result) && chunk >= MinReadChunk)
            continue;
        SpiLock(spiMf, port, flash);
        report.Say(MessageSize, L"Error reading EEPROM data. (ReadBlockSize: %d)", chunk);
        return result;
    }
    // Freed before the verify buffer is allocated, so the two are not held at the same time.
    readBack.reset();

    // The non-throwing new gives null on failure. A null pointer is therefore an error only if
    // verify was asked for, which the next test takes into account.
    std::unique_ptr<unsigned char[]> verifyBuffer(
        verify ? new (std::nothrow) unsigned char[static_cast<size_t>(sectorSize)] : nullptr);
    if (verify && !verifyBuffer)
    {
        SpiLock(spiMf, port, flash);
        return NURVO_E_OUT_OF_MEM;
    }
    double position = startPercent;
    // Held as a double because the share of a sector may be less than one percent: 128 sectors
    // over 0 to 100 give 0.78125, which an int would cut to 0. With 4 sectors the step is 25, of
    // which erase and programming take 12.5 each.
    const double step = static_cast<double>(endPercent - startPercent) / (eepromSize / sectorSize);
    const double halfStep = step * 0.5;
    for (int offset = 0; offset < eepromSize; offset += sectorSize)
    {
        // A stop request ends the run between sectors, the EEPROM locked.
        if (StopRequested())
        {
            SpiLock(spiMf, port, flash);
            report.Say(L"Programming stopped");
            return NURVO_E_CANCELLED;
        }
        const int sector = offset / sectorSize;
        const int count = std::min(sectorSize, eepromSize - offset);
        // A skipped sector still moves the progress on by a full step, so the bar ends at the same
        // place however many sectors are written.
        if (!differs[static_cast<size_t>(sector)])
        {
            report.Say(MessageSize, L"Sector %d contains correct contents; programming skipped",
                       sector);
            position += step;
            report.Progress(position);
            continue;
        }
        // Fetched before the erase, so that a source that fails leaves the old contents of this
        // sector in place. The bytes must stay valid until the sector has been verified.
        const unsigned char* data = nullptr;
        result = (*source)(offset, count, data);
        if (NurvoFailed(result))
        {
            SpiLock(spiMf, port, flash);
            return result;
        }
        report.Say(MessageSize, L"ERASE sector %d", sector);
        result = SpiEraseSector(spiMf, port, flash, static_cast<unsigned int>(offset), sectorSize);
        if (NurvoFailed(result))
        {
            SpiLock(spiMf, port, flash);
            report.Say(L"Erase failure");
            return result;
        }
        position += halfStep;
        report.Progress(position);
        report.Say(MessageSize, L"REPROGRAM sector %d", sector);
        // The first failed page ends the loop through its condition, and the test below then
        // reports it. A sector of 0x8000 bytes takes 128 pages of 256; the last page is shortened
        // if the sector's data ends within it.
        for (int page = offset; page < offset + count && !NurvoFailed(result); page += pageSize)
            result = SpiWritePage(spiMf, port, flash, static_cast<unsigned int>(page),
                                  std::min(pageSize, offset + count - page),
                                  data + (page - offset));
        if (NurvoFailed(result))
        {
            SpiLock(spiMf, port, flash);
            report.Say(L"Error reprogramming sector");
            return result;
        }
        position += halfStep;
        report.Progress(position);
        if (!verify)
            continue;
        // A sector that does not read back as written fails the programming:
        // the EEPROM would otherwise hold a broken image reported as good.
        report.Say(VerifyMessageSize, L"Verifying sector %u", static_cast<unsigned int>(sector));
        result = SpiRead(spiMf, port, flash, verifyBuffer.get(),
                         static_cast<unsigned int>(offset), count);
        if (NurvoFailed(result))
        {
            SpiLock(spiMf, port, flash);
            report.Say(MessageSize, L"Error reading EEPROM data");
            return result;
        }
        // The answer true means that the sector differs. The run ends there, with the EEPROM
        // locked and the later sectors not yet programmed.
        if (report.ReportDifferences(data, verifyBuffer.get(),
                                     static_cast<uint32_t>(count),
                                     static_cast<uint32_t>(offset)))
        {
            SpiLock(spiMf, port, flash);
            return NURVO_E_EEPROM_READ;
        }
    }
    // The data may be right, but an EEPROM left writable is not.
    result = SpiLock(spiMf, port, flash);
    if (NurvoFailed(result))
    {
        report.Say(L"Error locking EEPROM");
        return result;
    }
    report.Say(L"Finished programming");
    // The end value is reported only after the lock succeeded, so a caller that sees it there
    // knows that the whole run went through.
    report.Progress(endPercent);
    return NURVO_OK;
}

NURVO_RESULT KyDeviceInt::EepromProgramSpi(int port, const unsigned char* data, int size,
                                           void* context, pKyMsgCallback msgCallback,
                                           pKyProgressCallback progressCallback, bool verify,
                                           int startPercent, int endPercent)
{
    return EepromProgramSpi(port, std::string(), data, size, context, msgCallback,
                            progressCallback, verify, startPercent, endPercent);
}

// Programs with port -1, the only port for which the EPCS write, erase and lock steps are carried
// out.
NURVO_RESULT KyDeviceInt::EepromProgramSpi(const unsigned char* data, int size, void* context,
                                           pKyMsgCallback msgCallback,
                                           pKyProgressCallback progressCallback, bool verify,
                                           int startPercent, int endPercent)
{
    return EepromProgramSpi(-1, std::string(), data, size, context, msgCallback,
                            progressCallback, verify, startPercent, endPercent);
}

NURVO_RESULT KyDeviceInt::EepromReadSpi(int port, const std::string& flash,
                                        unsigned char* buffer, int length, void* context,
                                        pKyMsgCallback msgCallback,
                                        pKyProgressCallback progressCallback)
{
    (void)progressCallback;
    // Without a sink the run reads straight into the caller's buffer.
    return SpiReadRun(port, flash, buffer, length, nullptr, context, msgCallback);
}

NURVO_RESULT KyDeviceInt::EepromReadSpi(int port, const std::string& flash, int length,
                                        const FlashSink& sink, void* context,
                                        pKyMsgCallback msgCallback)
{
    // An empty sink is passed as null, and since there is no buffer either, any length above 0
    // then ends in NURVO_E_INVALID_BUF.
    return SpiReadRun(port, flash, nullptr, length, sink ? &sink : nullptr, context, msgCallback);
}

// Serves both public ways of reading: a buffer is filled in one go, a sink is fed in pieces. Like
// programming, it unlocks the EEPROM first, and each return after a successful unlock goes through
// SpiLock.
NURVO_RESULT KyDeviceInt::SpiReadRun(int port, const std::string& flash, unsigned char* buffer,
                                     int length, const FlashSink* sink, void* context,
                                     pKyMsgCallback msgCallback)
{
    FlashReporter report(context, msgCallback, nullptr);
    int eepromSize = 0;
    int sectorSize = 0;
    int pageSize = 0;
    bool spiMf = false;
    NURVO_RESULT result = SpiGeometry(port, flash, eepromSize, sectorSize, pageSize, spiMf);
    if (NurvoFailed(result))
        return result;
    // A read may stop short of the end of the EEPROM, unlike programming, which demands the exact
    // size.
    if (length > eepromSize)
        return NURVO_E_INVALID_ARG;
    if (length < 0)
        return NURVO_E_INVALID_SIZE;
    if (buffer == nullptr && sink == nullptr && length > 0)
        return NURVO_E_INVALID_BUF;
    // A sink gets the EEPROM piece by piece through a buffer of one piece.
    std::unique_ptr<unsigned char[]> piece;
    if (sink != nullptr && length > 0)
    {
        // Allocated before the unlock, so that running out of memory can return at once without
        // having to lock anything.
        piece.reset(new (std::nothrow) unsigned char[static_cast<size_t>(std::min(length, ReadPiece))]);
        if (!piece)
            return NURVO_E_OUT_OF_MEM;
    }
    result = ExclAccessCheck(spiMf, port, flash);
    if (NurvoFailed(result))
        return result;
    result = SpiUnlock(spiMf, port, flash);
    if (NurvoFailed(result))
    {
        report.Say(L"Error unlocking EEPROM");
        return result;
    }
    report.Say(L"Start reading EEPROM data");
    if (sink == nullptr)
        result = SpiRead(spiMf, port, flash, buffer, 0, length);
    for (int offset = 0; sink != nullptr && offset < length && !NurvoFailed(result);)
    {
        // A length of 0x280000 is delivered as two pieces of 0x100000 and one of 0x80000. The sink
        // gets the same buffer each time, so it must use or copy the bytes before it returns.
        const int count = std::min(length - offset, ReadPiece);
        result = SpiRead(spiMf, port, flash, piece.get(), static_cast<unsigned int>(offset), count);
        // Leaves the loop with the failure still in result, so that the common branch below locks
        // the EEPROM and gives the message.
        if (NurvoFailed(result))
            break;
        // What the sink refuses ends the read without a message of ours.
        result = (*sink)(piece.get(), count);
        if (NurvoFailed(result))
        {
            SpiLock(spiMf, port, flash);
            return result;
        }
        offset += count;
    }
    if (NurvoFailed(result))
    {
        SpiLock(spiMf, port, flash);
        report.Say(L"Error reading EEPROM data");
        return result;
    }
    // The lock decides the final result: if it fails, the read is reported as failed although the
    // data has been delivered.
    result = SpiLock(spiMf, port, flash);
    report.Say(NurvoFailed(result) ? L"Error locking EEPROM" : L"Finished reading");
    return result;
}

NURVO_RESULT KyDeviceInt::EepromReadSpi(int port, unsigned char* buffer, int length,
                                        void* context, pKyMsgCallback msgCallback,
                                        pKyProgressCallback progressCallback)
{
    return EepromReadSpi(port, std::string(), buffer, length, context, msgCallback,
                         progressCallback);
}

// Reads from the start of the EEPROM with port -1, as the matching overload for programming does.
NURVO_RESULT KyDeviceInt::EepromReadSpi(unsigned char* buffer, int length, void* context,
                                        pKyMsgCallback msgCallback,
                                        pKyProgressCallback progressCallback)
{
    return EepromReadSpi(-1, std::string(), buffer, length, context, msgCallback,
                         progressCallback);
}
