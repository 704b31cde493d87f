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
#include <vector>

namespace {

// The EEPROM command register and its fields.
constexpr uint32_t EpcsCommandRegister = 0x10;
constexpr uint32_t EpcsDataRegister = 0x14;
constexpr uint32_t EpcsBusy = 0x80;
constexpr uint32_t EpcsKeptBits = 0xF0000080;
constexpr uint32_t EpcsProtectionMask = 0xF0000000;
constexpr uint32_t EpcsProtectionShift = 28;
constexpr uint32_t EpcsLockValue = 1;

// Commands and their time-outs.
constexpr int EpcsErase = 1;
constexpr int EpcsWritePage = 2;
constexpr int EpcsReadPage = 4;
constexpr int EpcsPageTimeoutMs = 110;
constexpr int EpcsEraseTimeoutMs = 11000;

constexpr int EpcsPageSize = 256;
constexpr int EpcsPageWords = EpcsPageSize / 4;

// Formatted messages.
constexpr int MessageSize = 100;
constexpr int VerifyMessageSize = 128;

// The smallest read-back chunk that a communication failure may leave.
constexpr int MinReadChunk = 100;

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
    pageSize = EpcsPageSize;
    switch (itf)
    {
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
    int pageSize = 0;
    return EepromEpcsSizeGet(port, std::string(), itf, size, sectorSize, pageSize);
}

NURVO_RESULT KyDeviceInt::SpiGeometry(int port, const std::string& flash, int& size,
                                      int& sectorSize, int& pageSize)
{
    int primary = 0;
    int secondary = 0;
    const NURVO_RESULT result = GetProgrammingInterface(port, flash, primary, secondary);
    if (NurvoFailed(result))
        return result;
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
    if (IOrbHal* orb = OrbHalOf())
        return orb->SpiMfGetProperties(port, size, sectorSize, pageSize);
    KyProxySPIMF* proxy = SpiMfProxy(flash);
    if (proxy == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    KyProxySPIMF::FlashProperties properties;
    const NURVO_RESULT result = proxy->GetProperties(properties);
    if (NurvoFailed(result))
        return result;
    size = properties.m_MemorySize;
    sectorSize = properties.m_SectorSize;
    pageSize = properties.m_PageSize;
    return result;
}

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
    if (command != EpcsErase && command != EpcsWritePage && command != EpcsReadPage)
        return NURVO_E_INVALID_ARG;
    uint32_t value = 0;
    NURVO_RESULT result = RegRead(EpcsCommandRegister, value, -1);
    if (NurvoFailed(result))
        return result;
    value = (value & EpcsKeptBits) | static_cast<uint32_t>(command)
            | ((address & 0xFFFFF) << 8) | (((address >> 20) & 0xF) << 3);
    result = RegWrite(EpcsCommandRegister, value, -1);
    if (NurvoFailed(result))
        return result;
    const uint32_t started = XpUtil::GetTickCount();
    for (;;)
    {
        result = RegRead(EpcsCommandRegister, value, -1);
        if (NurvoFailed(result))
            return result;
        if ((value & EpcsBusy) == 0)
            return NURVO_OK;
        if (XpUtil::GetTickCount() - started >= static_cast<uint32_t>(timeoutMs))
            return NURVO_E_TIMEOUT;
    }
}

NURVO_RESULT KyDeviceInt::EepromEpcsRead(int port, const std::string& flash,
                                         unsigned char* buffer, unsigned int offset, int length)
{
    if (IsUsingSpiMfItf(port, flash))
        return EepromSpiMfRead(port, flash, static_cast<int>(offset), length, buffer);
    if (length < 1)
        return NURVO_OK;
    if (buffer == nullptr)
        return NURVO_E_INVALID_BUF;
    int stored = 0;
    for (unsigned int page = offset; stored < length; page += EpcsPageSize)
    {
        NURVO_RESULT result = EepromEpcsExecuteCmd(page, EpcsReadPage, EpcsPageTimeoutMs);
        if (NurvoFailed(result))
            return result;
        for (int word = 0; word < EpcsPageWords; word++)
        {
            uint32_t value = 0;
            result = RegRead(EpcsDataRegister, value, -1);
            if (NurvoFailed(result))
                return result;
            for (int shift = 24; shift >= 0 && stored < length; shift -= 8)
                buffer[stored++] = static_cast<unsigned char>(value >> shift);
        }
    }
    return NURVO_OK;
}

NURVO_RESULT KyDeviceInt::EepromEpcsWritePage(int port, const std::string& flash,
                                              unsigned int address, int length,
                                              const unsigned char* data)
{
    if (IsUsingSpiMfItf(port, flash))
        return EepromSpiMfWritePages(port, flash, static_cast<int>(address), length, data);
    if (port != -1)
        return NURVO_E_NOT_SUPPORTED;
    if (length < 0 || length > EpcsPageSize)
        return NURVO_E_INVALID_SIZE;
    if (data == nullptr && length > 0)
        return NURVO_E_INVALID_BUF;
    // A last partial word is completed with 0xFF, which programs nothing.
    for (int i = 0; i < length; i += 4)
    {
        uint32_t value = 0;
        for (int k = 0; k < 4; k++)
            value = (value << 8) | (i + k < length ? data[i + k] : 0xFFu);
        const NURVO_RESULT result = RegWrite(EpcsDataRegister, value, -1);
        if (NurvoFailed(result))
            return result;
    }
    return EepromEpcsExecuteCmd(address, EpcsWritePage, EpcsPageTimeoutMs);
}

NURVO_RESULT KyDeviceInt::EepromEpcsEraseSector(int port, const std::string& flash,
                                                unsigned int address, int length)
{
    if (IsUsingSpiMfItf(port, flash))
        return EepromSpiMfEraseSectors(port, flash, static_cast<int>(address), length);
    if (port != -1)
        return NURVO_E_NOT_SUPPORTED;
    return EepromEpcsExecuteCmd(address, EpcsErase, EpcsEraseTimeoutMs);
}

NURVO_RESULT KyDeviceInt::EepromEpcsLock(int port, const std::string& flash)
{
    if (IsUsingSpiMfItf(port, flash))
        return EepromSpiMfSetProtection(port, flash, true);
    if (port != -1)
        return NURVO_E_NOT_SUPPORTED;
    const NURVO_RESULT result = RegWriteMasked(EpcsCommandRegister, EpcsLockValue,
                                               EpcsProtectionMask, EpcsProtectionShift, -1);
    return NurvoFailed(result) ? result : NURVO_OK;
}

NURVO_RESULT KyDeviceInt::EepromEpcsUnlock(int port, const std::string& flash)
{
    if (IsUsingSpiMfItf(port, flash))
        return EepromSpiMfSetProtection(port, flash, false);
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
    FlashReporter report(context, msgCallback, progressCallback);
    report.Progress(startPercent);
    int eepromSize = 0;
    int sectorSize = 0;
    int pageSize = 0;
    NURVO_RESULT result = SpiGeometry(port, flash, eepromSize, sectorSize, pageSize);
    if (NurvoFailed(result))
        return result;
    if (size != eepromSize || eepromSize <= 0)
        return NURVO_E_INVALID_ARG;
    if (data == nullptr)
        return NURVO_E_INVALID_BUF;
    if (sectorSize <= 0 || sectorSize > eepromSize)
        sectorSize = eepromSize;
    if (pageSize <= 0 || pageSize > sectorSize)
        pageSize = EpcsPageSize;
    result = EepromExclAccessCheck(port, flash);
    if (NurvoFailed(result))
        return result;
    result = EepromEpcsUnlock(port, flash);
    if (NurvoFailed(result))
    {
        report.Say(L"Error unlocking EEPROM");
        return result;
    }
    report.Say(L"Start reading EEPROM data");
    report.Progress(startPercent);

    // The whole EEPROM is read back first, in one piece unless the
    // communication fails, so that only sectors that differ are touched.
    std::vector<unsigned char> readBack(static_cast<size_t>(eepromSize));
    int chunk = eepromSize;
    for (int offset = 0; offset < eepromSize;)
    {
        result = EepromEpcsRead(port, flash, readBack.data() + offset,
                                static_cast<unsigned int>(offset), chunk);
        if (!NurvoFailed(result))
        {
            offset += chunk;
            chunk = std::min(chunk, eepromSize - offset);
            continue;
        }
        chunk /= 2;
        if (result == NURVO_E_COMMUNICATION && chunk >= MinReadChunk)
            continue;
        EepromEpcsLock(port, flash);
        report.Say(MessageSize, L"Error reading EEPROM data. (ReadBlockSize: %d)", chunk);
        return result;
    }

    std::vector<unsigned char> verifyBuffer(verify ? static_cast<size_t>(sectorSize) : 0);
    double position = startPercent;
    const double step = static_cast<double>(endPercent - startPercent) / (eepromSize / sectorSize);
    const double halfStep = step * 0.5;
    for (int offset = 0; offset < eepromSize; offset += sectorSize)
    {
        const int sector = offset / sectorSize;
        const int count = std::min(sectorSize, eepromSize - offset);
        if (std::memcmp(data + offset, readBack.data() + offset, static_cast<size_t>(count)) == 0)
        {
            report.Say(MessageSize, L"Sector %d contains correct contents; programming skipped",
                       sector);
            position += step;
            report.Progress(position);
            continue;
        }
        report.Say(MessageSize, L"ERASE sector %d", sector);
        result = EepromEpcsEraseSector(port, flash, static_cast<unsigned int>(offset), sectorSize);
        if (NurvoFailed(result))
        {
            EepromEpcsLock(port, flash);
            report.Say(L"Erase failure");
            return result;
        }
        position += halfStep;
        report.Progress(position);
        report.Say(MessageSize, L"REPROGRAM sector %d", sector);
        for (int page = offset; page < offset + count && !NurvoFailed(result); page += pageSize)
            result = EepromEpcsWritePage(port, flash, static_cast<unsigned int>(page),
                                         std::min(pageSize, offset + count - page), data + page);
        if (NurvoFailed(result))
        {
            EepromEpcsLock(port, flash);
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
        result = EepromEpcsRead(port, flash, verifyBuffer.data(),
                                static_cast<unsigned int>(offset), count);
        if (NurvoFailed(result))
        {
            EepromEpcsLock(port, flash);
            report.Say(MessageSize, L"Error reading EEPROM data");
            return result;
        }
        if (report.ReportDifferences(data + offset, verifyBuffer.data(),
                                     static_cast<uint32_t>(count),
                                     static_cast<uint32_t>(offset)))
        {
            EepromEpcsLock(port, flash);
            return NURVO_E_EEPROM_READ;
        }
    }
    if (NurvoFailed(EepromEpcsLock(port, flash)))
    {
        report.Say(L"Error locking EEPROM");
        return NURVO_OK;
    }
    report.Say(L"Finished programming");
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
    FlashReporter report(context, msgCallback, nullptr);
    (void)progressCallback;
    int eepromSize = 0;
    int sectorSize = 0;
    int pageSize = 0;
    NURVO_RESULT result = SpiGeometry(port, flash, eepromSize, sectorSize, pageSize);
    if (NurvoFailed(result))
        return result;
    if (length > eepromSize)
        return NURVO_E_INVALID_ARG;
    if (length < 0)
        return NURVO_E_INVALID_SIZE;
    if (buffer == nullptr && length > 0)
        return NURVO_E_INVALID_BUF;
    result = EepromExclAccessCheck(port, flash);
    if (NurvoFailed(result))
        return result;
    result = EepromEpcsUnlock(port, flash);
    if (NurvoFailed(result))
    {
        report.Say(L"Error unlocking EEPROM");
        return result;
    }
    report.Say(L"Start reading EEPROM data");
    result = EepromEpcsRead(port, flash, buffer, 0, length);
    if (NurvoFailed(result))
    {
        EepromEpcsLock(port, flash);
        report.Say(L"Error reading EEPROM data");
        return result;
    }
    result = EepromEpcsLock(port, flash);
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

NURVO_RESULT KyDeviceInt::EepromReadSpi(unsigned char* buffer, int length, void* context,
                                        pKyMsgCallback msgCallback,
                                        pKyProgressCallback progressCallback)
{
    return EepromReadSpi(-1, std::string(), buffer, length, context, msgCallback,
                         progressCallback);
}
