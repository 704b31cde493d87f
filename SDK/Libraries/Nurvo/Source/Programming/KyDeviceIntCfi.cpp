// The internal device API: the CFI flash behind the fast CFI block.
#include "Programming/CfiProtocol.h"
#include "Programming/FlashReporter.h"
#include "Programming/KyDeviceInt.h"

#include "Xp/XpUtil.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Registers of the block, from its base.
constexpr uint32_t CfiControl = 0;
// Takes a word address, not a byte address. FastCfiWrite sets it once for a whole transfer,
// FastCfiRead again for each burst.
constexpr uint32_t CfiAddress = 4;
constexpr uint32_t CfiData = 8;
// Takes the exponent of the burst length, not the length: 3 asks for 8 words.
constexpr uint32_t CfiBurstSize = 12;
// Takes the unlock sequence and the lock value on writes; on reads its CfiLocked bit tells whether
// the flash is still locked.
constexpr uint32_t CfiProtection = 16;

constexpr uint32_t CfiBusy = 0x1;
constexpr uint32_t CfiReadReady = 0x2;
constexpr uint32_t CfiStartBurst = 0x8;
// Covers bits 2 to 4 of the control register, so it includes bit 3, which CfiStartBurst names as
// well.
constexpr uint32_t CfiVersionSelectMask = 0x1C;
constexpr uint32_t CfiVersionSelect = 3;
constexpr uint32_t CfiLocked = 0x10;
constexpr uint32_t CfiLockValue = 1;

// Both limits apply to a single wait, not to a transfer: a long read or write starts a new limit
// with each handshake.
constexpr int CfiBusyLimitMs = 50;
constexpr int CfiReadyLimitMs = 40;

// The flash is driven with a 16-bit bus.
constexpr int CfiBusWidth = 2;

constexpr int MessageSize = 128;

// The windows of sectorSize bytes that the byte range touches.
uint32_t SectorsTouched(uint32_t address, uint32_t count, uint32_t sectorSize)
{
    // The offset of the address within its window counts too. With address 0x1F000, count 0x3000
    // and windows of 0x20000 the sum is 0x41FFF, which gives 2 windows although the count alone
    // would fit in one. A count of 0 needs its own case, because an address inside a window would
    // otherwise give 1.
    return count == 0 ? 0 : (address % sectorSize + count + sectorSize - 1) / sectorSize;
}

// A CFI engine over the block's bus callbacks.
struct CfiEngine
{
    // The protocol hands the address of the context back to the bus callbacks, so the context has
    // to outlive the engine. Callers declare it first.
    explicit CfiEngine(KyFastCfiContext& context)
        : m_Protocol(CfiBusWidth, EepromFastCfiItfRead, EepromFastCfiItfWrite, &context)
    {}

    // Init and the geometry.
    NURVO_RESULT Start(CfiDevInfo& info)
    {
        // Init has to succeed before the geometry is asked for. A zero block or device size is
        // turned into an error here, because the callers take LargestBlockSize as a divisor
        // without testing it again.
        NURVO_RESULT result = m_Protocol.Init();
        if (NurvoFailed(result))
            return result;
        result = m_Protocol.GetCfiDevInfo(&info);
        if (!NurvoFailed(result) && (info.LargestBlockSize == 0 || info.DeviceSize == 0))
            return NURVO_E_INTERNAL;
        return result;
    }

    CfiProtocol m_Protocol;
};

} // namespace

//-----------------------------------------------------------------------------
// The block's registers and handshakes

NURVO_RESULT KyDeviceInt::EepromFastCfiWaitStatus(uint32_t offset, int limitMs, uint32_t mask,
                                                  uint32_t expected)
{
    // The register is read before the clock is tested, so the status is looked at once even with a
    // limit of 0. The loop polls without sleeping. The unsigned difference survives a wrap of the
    // tick counter: from 0xFFFFFFF0 to 0x00000010 it gives 32 ms.
    const uint32_t started = XpUtil::GetTickCount();
    for (;;)
    {
        uint32_t value = 0;
        const NURVO_RESULT result = RegRead(offset, value, -1);
        if (NurvoFailed(result))
            return result;
        if ((value & mask) == expected)
            return NURVO_OK;
        if (XpUtil::GetTickCount() - started >= static_cast<uint32_t>(limitMs))
            return NURVO_E_TIMEOUT;
    }
}

// Writes the values of the sequence in order to the protection register, then reads the register
// back to learn whether they took effect. A flash that stays locked gives NURVO_E_LOCKED, so that
// no caller goes on to work with it.
NURVO_RESULT KyDeviceInt::EepromFastCfiUnlock(uint16_t base)
{
    for (uint32_t value : KyFlashUnlockSequence)
    {
        const NURVO_RESULT result = RegWrite(base + CfiProtection, value, -1);
        if (NurvoFailed(result))
            return result;
    }
    // Gives the block a moment to act on the sequence before its lock bit is read.
    XpUtil::Sleep(1);
    uint32_t value = 0;
    const NURVO_RESULT result = RegRead(base + CfiProtection, value, -1);
    if (NurvoFailed(result))
        return result;
    return (value & CfiLocked) != 0 ? NURVO_E_LOCKED : NURVO_OK;
}

NURVO_RESULT KyDeviceInt::EepromFastCfiLock(uint16_t base)
{
    return RegWrite(base + CfiProtection, CfiLockValue, -1);
}

NURVO_RESULT KyDeviceInt::EepromFastCfiRead(uint16_t base, uint32_t wordAddress,
                                            unsigned char* buffer, uint32_t byteCount, int width)
{
    // The public entry asks for exclusive access on each call; the runs in this file call
    // FastCfiRead directly once they have checked it.
    return FastCfiRead(true, base, wordAddress, buffer, byteCount, width);
}

NURVO_RESULT KyDeviceInt::EepromFastCfiWrite(uint16_t base, uint32_t wordAddress,
                                             const unsigned char* data, uint32_t byteCount,
                                             int width)
{
    return FastCfiWrite(true, base, wordAddress, data, byteCount, width);
}

// Reads byteCount bytes from a word address, in bursts whose words are fetched one by one from the
// data register. The count need not be a multiple of the width: 3 bytes at width 2 read two words
// and drop the last byte. An error in the middle leaves the bytes stored so far in the buffer.
NURVO_RESULT KyDeviceInt::FastCfiRead(bool checkAccess, uint16_t base, uint32_t wordAddress,
                                      unsigned char* buffer, uint32_t byteCount, int width)
{
    if (byteCount == 0 || (width != 1 && width != 2 && width != 4))
        return NURVO_E_INVALID_SIZE;
    if (buffer == nullptr)
        return NURVO_E_INVALID_BUF;
    NURVO_RESULT result = checkAccess ? EepromExclAccessCheck(-1) : NURVO_OK;
    if (NurvoFailed(result))
        return result;
    result = EepromFastCfiWaitStatus(base + CfiControl, CfiBusyLimitMs, CfiBusy, 0);
    if (NurvoFailed(result))
        return result;
    // Bursts of the largest power of two of words that fits what is left.
    uint32_t wordsLeft = (byteCount + width - 1) / width;
    uint32_t stored = 0;
    // The exponent is kept between bursts and just goes down, since the words left shrink. Seven
    // words go as bursts of 4, 2 and 1, with exponents 2, 1 and 0. Starting at 31 keeps the shift
    // within 32 bits.
    int exponent = 31;
    while (wordsLeft > 0)
    {
        while ((1u << exponent) > wordsLeft)
            exponent--;
        const uint32_t burst = 1u << exponent;
        // Address, burst size and start bit go out in this order, with a wait for the block to be
        // idle after each of the first two. The start comes last because it sets off the read with
        // the values written before it.
        result = RegWrite(base + CfiAddress, wordAddress, -1);
        if (!NurvoFailed(result))
            result = EepromFastCfiWaitStatus(base + CfiControl, CfiBusyLimitMs, CfiBusy, 0);
        if (!NurvoFailed(result))
            result = RegWrite(base + CfiBurstSize, static_cast<uint32_t>(exponent), -1);
        if (!NurvoFailed(result))
            result = EepromFastCfiWaitStatus(base + CfiControl, CfiBusyLimitMs, CfiBusy, 0);
        if (!NurvoFailed(result))
            result = RegWriteMasked(base + CfiControl, 1, CfiStartBurst, 3, -1);
        if (NurvoFailed(result))
            return result;
        for (uint32_t word = 0; word < burst; word++)
        {
            // Each word has its own ready handshake; the data register is not read until the block
            // reports a word.
            result = EepromFastCfiWaitStatus(base + CfiControl, CfiReadyLimitMs, CfiReadReady,
                                             CfiReadReady);
            uint32_t value = 0;
            if (!NurvoFailed(result))
                result = RegRead(base + CfiData, value, -1);
            if (NurvoFailed(result))
                return result;
            // The lowest byte of the word comes first: 0x1234 at width 2 is stored as 0x34, 0x12.
            // The test of stored keeps the surplus bytes of a last partial word out of the
            // caller's buffer.
            for (int i = 0; i < width && stored < byteCount; i++)
                buffer[stored++] = static_cast<unsigned char>(value >> (8 * i));
        }
        // The next burst gets its address written anew, counted in words like the first.
        wordAddress += burst;
        wordsLeft -= burst;
    }
    return NURVO_OK;
}

// Puts bytes on the flash bus word by word. It neither erases nor sends program commands of its
// own: the CFI protocol above it sends both commands and data through this path. The first failing
// register access or wait ends the loop and becomes the result.
NURVO_RESULT KyDeviceInt::FastCfiWrite(bool checkAccess, uint16_t base, uint32_t wordAddress,
                                       const unsigned char* data, uint32_t byteCount, int width)
{
    if (byteCount == 0 || (width != 1 && width != 2 && width != 4))
        return NURVO_E_INVALID_SIZE;
    if (data == nullptr)
        return NURVO_E_INVALID_BUF;
    NURVO_RESULT result = checkAccess ? EepromExclAccessCheck(-1) : NURVO_OK;
    if (!NurvoFailed(result))
        result = EepromFastCfiWaitStatus(base + CfiControl, CfiBusyLimitMs, CfiBusy, 0);
    if (!NurvoFailed(result))
        result = RegWrite(base + CfiAddress, wordAddress, -1);
    if (!NurvoFailed(result))
        result = EepromFastCfiWaitStatus(base + CfiControl, CfiBusyLimitMs, CfiBusy, 0);
    // The block advances the address itself. A last partial word is
    // completed with 0xFF bytes, which program nothing.
    for (uint32_t i = 0; i < byteCount && !NurvoFailed(result); i += width)
    {
        // Packs the bytes with the lowest first, as FastCfiRead unpacks them. The three bytes AA
        // BB CC at width 2 go out as 0xBBAA and 0xFFCC.
        uint32_t value = 0;
        for (int k = 0; k < width; k++)
            value |= static_cast<uint32_t>(i + k < byteCount ? data[i + k] : 0xFF) << (8 * k);
        result = RegWrite(base + CfiData, value, -1);
        if (!NurvoFailed(result))
            result = EepromFastCfiWaitStatus(base + CfiControl, CfiBusyLimitMs, CfiBusy, 0);
    }
    return result;
}

namespace {

// The context of a bus callback: NURVO_E_INVALID_BUF for a null buffer,
// NURVO_E_INVALID_ARG for a null context.
NURVO_RESULT BusContext(const unsigned char* buffer, void* context, KyFastCfiContext*& cfi)
{
    // cfi is assigned before the checks, so it is set even on failure; callers may use it after a
    // success, when both it and its device are known to be non-null.
    cfi = static_cast<KyFastCfiContext*>(context);
    if (buffer == nullptr)
        return NURVO_E_INVALID_BUF;
    return cfi == nullptr || cfi->m_pDevice == nullptr ? NURVO_E_INVALID_ARG : NURVO_OK;
}

} // namespace

// Bus callback for CfiProtocol. The context supplies what the plain function signature lacks:
// device, register base and bus width. m_AccessChecked is inverted here, so a context that says
// the access was checked skips the driver query on each transfer.
NURVO_RESULT EepromFastCfiItfRead(unsigned int wordAddress, unsigned char* buffer,
                                  unsigned int byteCount, void* context)
{
    KyFastCfiContext* cfi = nullptr;
    const NURVO_RESULT result = BusContext(buffer, context, cfi);
    if (NurvoFailed(result))
        return result;
    return cfi->m_pDevice->FastCfiRead(!cfi->m_AccessChecked, cfi->m_Base, wordAddress, buffer,
                                       byteCount, cfi->m_Width);
}

NURVO_RESULT EepromFastCfiItfWrite(unsigned int wordAddress, unsigned char* buffer,
                                   unsigned int byteCount, void* context)
{
    KyFastCfiContext* cfi = nullptr;
    const NURVO_RESULT result = BusContext(buffer, context, cfi);
    if (NurvoFailed(result))
        return result;
    return cfi->m_pDevice->FastCfiWrite(!cfi->m_AccessChecked, cfi->m_Base, wordAddress, buffer,
                                        byteCount, cfi->m_Width);
}

//-----------------------------------------------------------------------------
// Version and geometry

NURVO_RESULT KyDeviceInt::CfiStart(bool checkAccess, bool rawBaseFailure, uint16_t& base)
{
    // Common start of the flash operations: finds the register base, optionally checks exclusive
    // access, and unlocks. After a success the flash is writable, and the caller has to call
    // EepromFastCfiLock when it is done.
    int primary = 0;
    int secondary = 0;
    NURVO_RESULT result = GetProgrammingInterface(-1, std::string(), primary, secondary);
    if (NurvoFailed(result))
        return result;
    // CFI may be either of the two interfaces of the board; a device with neither is turned away
    // before its registers are touched.
    if (primary != KY_PROGITF_CFI && secondary != KY_PROGITF_CFI)
        return NURVO_E_NOT_SUPPORTED;
    result = PropertyGetUInt16("REGISTERS_CFI", -1, base);
    // rawBaseFailure picks the error a caller sees when the register base is missing: the
    // property's own code for the version query, NURVO_E_INTERNAL for the others.
    if (NurvoFailed(result))
        return rawBaseFailure ? result : NURVO_E_INTERNAL;
    if (checkAccess)
    {
        result = EepromExclAccessCheck(-1);
        if (NurvoFailed(result))
            return result;
    }
    return EepromFastCfiUnlock(base);
}

NURVO_RESULT KyDeviceInt::EepromFastCfiVersionGet(int& version)
{
    // Cleared first, so a failed query reports version 0 rather than what the caller had there.
    version = 0;
    uint16_t base = 0;
    NURVO_RESULT result = CfiStart(false, true, base);
    if (NurvoFailed(result))
        return result;
    // The data register shows the version once the select field is set, so the write has to come
    // before the read. The version is its low 16 bits.
    result = RegWriteMasked(base + CfiControl, CfiVersionSelect, CfiVersionSelectMask, 2, -1);
    uint32_t value = 0;
    if (!NurvoFailed(result))
        result = RegReadMasked(base + CfiData, value, 0xFFFF, 0, -1);
    if (!NurvoFailed(result))
        version = static_cast<int>(value);
    // The lock is restored whether or not the query worked, and its failure takes precedence over
    // the result of the query.
    const NURVO_RESULT lock = EepromFastCfiLock(base);
    return NurvoFailed(lock) ? lock : result;
}

NURVO_RESULT KyDeviceInt::EepromFastCfiSizeGet(int& size, int& sectorSize, int& smallestBlock)
{
    uint16_t base = 0;
    NURVO_RESULT result = CfiStart(false, false, base);
    if (NurvoFailed(result))
        return result;
    // The access was not checked in CfiStart, so the last field is false and each bus transfer of
    // the engine asks for it.
    KyFastCfiContext context = {base, CfiBusWidth, this, false};
    CfiDevInfo info = {};
    {
        CfiEngine engine(context);
        result = engine.Start(info);
    }
    // The outputs are written together after a success; on failure they keep the caller's values.
    // sectorSize is the largest erase block, which the programming and read runs use as their step
    // as well.
    if (!NurvoFailed(result))
    {
        size = static_cast<int>(info.DeviceSize);
        sectorSize = static_cast<int>(info.LargestBlockSize);
        smallestBlock = static_cast<int>(info.SmallestBlockSize);
    }
    EepromFastCfiLock(base);
    return result;
}

NURVO_RESULT KyDeviceInt::EepromFastCfiSizeGet(int& size, int& sectorSize)
{
    int smallestBlock = 0;
    return EepromFastCfiSizeGet(size, sectorSize, smallestBlock);
}

//-----------------------------------------------------------------------------
// Programming and reading

NURVO_RESULT KyDeviceInt::EepromProgramFastCfiTo(const unsigned char* data, unsigned int address,
                                                 int count, void* context,
                                                 pKyMsgCallback msgCallback,
                                                 pKyProgressCallback progressCallback,
                                                 bool verify, int startPercent, int endPercent)
{
    // Programs the range window by window: erase, write, and on request read back. Arguments and
    // range are checked before the first erase. A run that fails or is stopped later leaves the
    // windows already done in their new state.
    FlashReporter report(context, msgCallback, progressCallback);
    report.Progress(startPercent);
    // The bus addresses 16-bit words, so an odd start has no word address. An odd count is
    // accepted, since a last partial word is completed on writing. A null data pointer passes with
    // a count of 0.
    if (count < 0 || address % CfiBusWidth != 0)
        return NURVO_E_INVALID_ARG;
    if (data == nullptr && count > 0)
        return NURVO_E_INVALID_BUF;
    uint16_t base = 0;
    NURVO_RESULT result = CfiStart(true, false, base);
    if (NurvoFailed(result))
        return result;
    // The bus callbacks need not ask the driver again: the access was checked.
    KyFastCfiContext bus = {base, CfiBusWidth, this, true};
    CfiEngine engine(bus);
    CfiDevInfo info = {};
    result = engine.Start(info);
    if (NurvoFailed(result))
    {
        EepromFastCfiLock(base);
        return result;
    }
    const uint32_t sectorSize = info.LargestBlockSize;
    // Summed in 64 bits, because 0xFFFFFFFE + 4 would wrap to 2 in 32 bits and pass. A range that
    // ends exactly at the end of the device is accepted.
    if (static_cast<uint64_t>(address) + static_cast<uint32_t>(count) > info.DeviceSize)
    {
        EepromFastCfiLock(base);
        return NURVO_E_INVALID_SIZE;
    }
    std::vector<unsigned char> verifyBuffer(verify ? sectorSize : 0);
    // One step per window of the largest erase block: each window holds
    // whole erase blocks, so that no step erases what an earlier one wrote.
    const uint32_t sectors = SectorsTouched(address, static_cast<uint32_t>(count), sectorSize);
    // Kept as a double so that small shares are not lost: from 0 to 100 over 3 windows each step
    // is 33.3, and with 300 windows an integer step would be 0.
    const double step = sectors > 0 ? static_cast<double>(endPercent - startPercent) / sectors : 0;
    double position = startPercent;
    report.Say(MessageSize, L"Reprogramming sectors 1 - %u of %u", sectors,
               info.DeviceSize / sectorSize);
    uint32_t left = static_cast<uint32_t>(count);
    const unsigned char* source = data;
    for (uint32_t n = 1; left > 0 && !NurvoFailed(result); n++)
    {
        // A stop request ends the run between sectors.
        if (StopRequested())
        {
            result = NURVO_E_CANCELLED;
            break;
        }
        report.Say(MessageSize, L"Erasing sector %u of %u", n, sectors);
        // Ends the piece at the next window boundary. For address 0x1F000, count 0x3000 and
        // windows of 0x20000 the first piece is 0x1000 bytes and the second, now aligned, 0x2000.
        const uint32_t bytes = std::min(left, sectorSize - address % sectorSize);
        // Erasing has to come first: programming NOR flash can turn ones into zeros but not back.
        result = engine.m_Protocol.EraseRegion(address, bytes);
        if (NurvoFailed(result))
            break;
        report.Say(MessageSize, L"Writing sector %u of %u (0x%08X - 0x%08X)", n, sectors, address,
                   address + bytes);
        result = engine.m_Protocol.ProgramFlashData(address, source, bytes);
        if (NurvoFailed(result))
            break;
        if (verify)
        {
            // Whatever does not read back as written fails the programming.
            report.Say(MessageSize, L"Verifying sector %u", n);
            // Flash addresses are bytes here and words at the block, so byte 0x20000 is read as
            // word 0x10000. The access check is skipped because CfiStart made it.
            result = FastCfiRead(false, base, address / CfiBusWidth, verifyBuffer.data(), bytes,
                                 CfiBusWidth);
            if (NurvoFailed(result))
            {
                report.Say(L"Verify read failed.");
                break;
            }
            if (report.ReportDifferences(source, verifyBuffer.data(), bytes, address))
            {
                result = NURVO_E_EEPROM_READ;
                break;
            }
        }
        position += step;
        report.Progress(position);
        source += bytes;
        address += bytes;
        left -= bytes;
    }
    if (NurvoFailed(result))
        report.Say(MessageSize, L"An error occurred: %s", NurvoResult2Str(result));
    // The data may be right, but a flash left writable is not.
    const NURVO_RESULT lock = EepromFastCfiLock(base);
    // The first error wins: a failed lock is returned when the programming itself succeeded, and
    // otherwise the earlier error stands. CfiReadRun decides the other way round.
    if (!NurvoFailed(result) && NurvoFailed(lock))
    {
        report.Say(MessageSize, L"An error occurred: %s", NurvoResult2Str(lock));
        return lock;
    }
    if (!NurvoFailed(result))
    {
        report.Say(L"Done!");
        report.Progress(endPercent);
    }
    return result;
}

NURVO_RESULT KyDeviceInt::EepromProgramFastCfi(const unsigned char* data, int count,
                                               void* context, pKyMsgCallback msgCallback,
                                               pKyProgressCallback progressCallback, bool verify,
                                               int startPercent, int endPercent)
{
    return EepromProgramFastCfiTo(data, 0, count, context, msgCallback, progressCallback, verify,
                                  startPercent, endPercent);
}

NURVO_RESULT KyDeviceInt::EepromReadFastCfiFrom(unsigned char* buffer, unsigned int address,
                                                int count, void* context,
                                                pKyMsgCallback msgCallback,
                                                pKyProgressCallback progressCallback,
                                                int startPercent, int endPercent)
{
    FlashReporter report(context, msgCallback, progressCallback);
    return CfiReadRun(report, buffer, address, count, nullptr, startPercent, endPercent);
}

NURVO_RESULT KyDeviceInt::EepromReadFastCfi(int count, const FlashSink& sink, void* context,
                                            pKyMsgCallback msgCallback,
                                            pKyProgressCallback progressCallback,
                                            int startPercent, int endPercent)
{
    FlashReporter report(context, msgCallback, progressCallback);
    // An empty sink is passed on as null, so that CfiReadRun refuses it with NURVO_E_INVALID_BUF
    // instead of calling it.
    return CfiReadRun(report, nullptr, 0, count, sink ? &sink : nullptr, startPercent, endPercent);
}

// Shared by the buffer and the sink reads. With a sink, the data goes through a private buffer and
// the caller's buffer is not used; without one, it goes straight into the buffer, which has to
// hold count bytes.
NURVO_RESULT KyDeviceInt::CfiReadRun(FlashReporter& report, unsigned char* buffer,
                                     unsigned int address, int count, const FlashSink* sink,
                                     int startPercent, int endPercent)
{
    report.Progress(startPercent);
    if (count < 0 || address % CfiBusWidth != 0)
        return NURVO_E_INVALID_ARG;
    if (buffer == nullptr && sink == nullptr && count > 0)
        return NURVO_E_INVALID_BUF;
    uint16_t base = 0;
    NURVO_RESULT result = CfiStart(true, false, base);
    if (NurvoFailed(result))
        return result;
    CfiDevInfo info = {};
    {
        KyFastCfiContext bus = {base, CfiBusWidth, this, true};
        CfiEngine engine(bus);
        result = engine.Start(info);
    }
    // The range is tested after the engine has started, as the device size comes from the flash
    // itself. Either failure leaves through the same locking exit below.
    if (!NurvoFailed(result)
        && static_cast<uint64_t>(address) + static_cast<uint32_t>(count) > info.DeviceSize)
        result = NURVO_E_INVALID_SIZE;
    if (NurvoFailed(result))
    {
        EepromFastCfiLock(base);
        return result;
    }
    const uint32_t sectorSize = info.LargestBlockSize;
    // A sink gets the flash sector by sector through a buffer of one sector.
    std::vector<unsigned char> piece;
    if (sink != nullptr && count > 0)
    {
        try
        {
            // No piece is longer than a window or than the whole count, so the smaller of the two
            // is enough. The exception is caught because the flash is unlocked here and has to be
            // locked before returning.
            piece.resize(std::min(sectorSize, static_cast<uint32_t>(count)));
        }
        catch (const std::bad_alloc&)
        {
            EepromFastCfiLock(base);
            return NURVO_E_OUT_OF_MEM;
        }
    }
    const uint32_t sectors = SectorsTouched(address, static_cast<uint32_t>(count), sectorSize);
    const double step = sectors > 0 ? static_cast<double>(endPercent - startPercent) / sectors : 0;
    double position = startPercent;
    report.Say(MessageSize, L"Reading sectors 1 - %u of %u", sectors,
               info.DeviceSize / sectorSize);
    uint32_t left = static_cast<uint32_t>(count);
    for (uint32_t n = 1; left > 0; n++)
    {
        // A stop request takes effect between windows; what was read or handed to the sink before
        // it stays delivered.
        if (StopRequested())
        {
            result = NURVO_E_CANCELLED;
            break;
        }
        const uint32_t bytes = std::min(left, sectorSize - address % sectorSize);
        report.Say(MessageSize, L"Reading sector %u of %u (0x%08X - 0x%08X)", n, sectors, address,
                   address + bytes);
        result = FastCfiRead(false, base, address / CfiBusWidth,
                             sink != nullptr ? piece.data() : buffer, bytes, CfiBusWidth);
        if (NurvoFailed(result))
        {
            report.Say(MessageSize, L"An error occurred: %s", NurvoResult2Str(result));
            break;
        }
        // What the sink refuses ends the read without a message of ours.
        if (sink != nullptr)
        {
            // The same buffer is refilled for the next window, so the sink has to use or copy the
            // bytes before it returns.
            result = (*sink)(piece.data(), static_cast<int>(bytes));
            if (NurvoFailed(result))
                break;
        }
        else
            buffer += bytes;
        position += step;
        report.Progress(position);
        address += bytes;
        left -= bytes;
    }
    if (!NurvoFailed(result))
    {
        report.Say(L"Done!");
        report.Progress(endPercent);
    }
    // Reached by finished, failed and stopped runs alike. A failed lock replaces the result of the
    // read.
    const NURVO_RESULT lock = EepromFastCfiLock(base);
    return NurvoFailed(lock) ? lock : result;
}

NURVO_RESULT KyDeviceInt::EepromReadFastCfi(unsigned char* buffer, int count, void* context,
                                            pKyMsgCallback msgCallback,
                                            pKyProgressCallback progressCallback,
                                            int startPercent, int endPercent)
{
    return EepromReadFastCfiFrom(buffer, 0, count, context, msgCallback, progressCallback,
                                 startPercent, endPercent);
}
