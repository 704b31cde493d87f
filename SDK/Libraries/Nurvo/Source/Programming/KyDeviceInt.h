// The internal device API: the public device class extended with what
// service and production programs need, above all firmware programming.
//
// Every operation needs an attached device (NURVO_E_NOT_ATTACHED without
// one); an operation that the attached device family does not offer answers
// NURVO_E_NOT_SUPPORTED. Ports are 0-based port indices here, -1 the whole
// device, unless an operation says otherwise; a flash name selects one flash
// of the device (the role of its SPI flash block on block-based devices),
// empty for the device's own.
//
// Programming interfaces. A port and flash name has a primary and a secondary
// programming-interface code:
//   0 none; 1, 2, 4 JTAG; 16, 32, 64, 128 EPCS EEPROMs of 128 KiB, 512 KiB,
//   2 MiB and 8 MiB behind the EEPROM command register; 256 SPI flash behind
//   a multi-flash SPI controller (SPI-MF: the classic driver's requests or
//   the SPI flash block); 4096 CFI flash behind the fast CFI block.
//
// Exclusive access to a flash is kept by the driver and shared between
// processes. Callers take it (EepromExclAccess) before they program, read or
// check a flash and give it back when done; the flash operations check it
// (EepromExclAccessCheck) but do not take it.
//
// The long flash operations report through two optional callbacks: messages
// (one complete wide text per call) and progress (a percentage between the
// start and end percentages the caller passes). They run on the caller's
// thread.
//
// The operations are grouped by family in the files named after the class:
// KyDeviceInt.cpp (attach, scan, programming interfaces, exclusive access),
// KyDeviceIntServices.cpp (forwards to the device's interfaces),
// KyDeviceIntSpi.cpp (EPCS and SPI-MF EEPROMs), KyDeviceIntCfi.cpp (the fast
// CFI block), KyDeviceIntJtag.cpp (JTAG byte-code runs),
// KyDeviceIntVariants.cpp (firmware variants and reboot),
// KyDeviceIntPackage.cpp (firmware package, release information, hashes),
// KyDeviceIntNetwork.cpp (network-attached devices) and KyDeviceIntVpd.cpp
// (vital product data).
//
// The slot order of the virtual operations is fixed: add nothing in between.
#ifndef NURVO_PROGRAMMING_KYDEVICEINT_H
#define NURVO_PROGRAMMING_KYDEVICEINT_H

#include "Device/IDevice.h"
#include "Programming/KyFirmwareInfo.h"
#include "Nurvo.h"
#include "Proxies/KyProxyCoreBlocks.h"
#include "Util/VpdItem.h"

#include <csignal>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

class FlashReporter;
class IDeviceInt;
class IOrbHal;
class KyFraction;
class KyTimeOfDay;
struct KyDmaStats;
struct KyFwBuildDateTime;
struct KyFirmwarePackageDescInt;
struct KyFirmwareVariantDescInt;
struct KyFirmwareVariantDescWithHash;

// Callbacks of the long flash operations; both may be null.
typedef void (*pKyMsgCallback)(void* context, const wchar_t* message);
typedef void (*pKyProgressCallback)(void* context, int percentage);
// Takes the next count bytes of a streamed flash read, in address order; a
// failure ends the read and is its result.
using FlashSink = std::function<NURVO_RESULT(const unsigned char* bytes, int count)>;
// Gives count bytes of the data to program from the byte offset on; they stay
// valid until the next call. A failure ends the programming and is its
// result.
using FlashSource = std::function<NURVO_RESULT(int offset, int count, const unsigned char*& bytes)>;

// Programming-interface codes.
enum KyProgItf : int
{
    KY_PROGITF_NONE = 0,
    KY_PROGITF_JTAG1 = 1,
    KY_PROGITF_JTAG2 = 2,
    KY_PROGITF_JTAG4 = 4,
    KY_PROGITF_EPCS128K = 16,
    KY_PROGITF_EPCS512K = 32,
    KY_PROGITF_EPCS2M = 64,
    KY_PROGITF_EPCS8M = 128,
    KY_PROGITF_SPIMF = 256,
    KY_PROGITF_CFI = 4096,
};

// The five values that unlock the EEPROM controller and the fast CFI block,
// written one after another; the value 1 locks them.
constexpr uint32_t KyFlashUnlockSequence[5] = {0x5, 0xA, 0x3, 0xC, 0x6};

// One boot block of the fast-CFI flash of a classic card: the address of the
// image the card loads, the image addresses of the firmware variants in
// variant-index order (at most 15) and an extra 16-bit word carried through
// unchanged (-1 when not read).
struct KyBootBlockInfo
{
    uint32_t m_BootAddress = 0;
    int m_ExtraWord = -1;
    std::vector<uint32_t> m_ImageAddresses;
};

// The internal forms of the attach operations and of the package descriptor
// take more arguments than the public ones and hide them on purpose: through
// a KyDeviceInt the internal forms apply.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Woverloaded-virtual"

class KyDeviceInt : public KyDevice
{
public:
    // Records of the firmware information.
    typedef KyFirmwareInfo FirmwareInfo;
    typedef KyFirmwareReleaseInfo FirmwareReleaseInfo;
    typedef KyFwVariantNotes FwVariantNotes;

    KyDeviceInt();
    ~KyDeviceInt();

    //-------------------------------------------------------------------------
    // Attach: one device found by the library's scan. NURVO_E_ATTACHED when
    // attached already; NURVO_E_NO_SUCH_DEVICE when no device matches,
    // NURVO_E_DRIVER_INCOMP for a driver older than its family's minimum
    // (unless skipDriverCheck); NURVO_OK_OBSOLETE_FW or NURVO_OK_TAINTED_FW
    // for firmware of that status (the object is attached then).
    virtual NURVO_RESULT AttachToSerial(long long serial, bool skipDriverCheck);
    virtual NURVO_RESULT AttachToSlot(int pciBus, int slot, bool skipDriverCheck);
    // The index-th device (from 0) of the type number.
    virtual NURVO_RESULT AttachToType(int typeNumber, int index, bool skipDriverCheck);

    // MD5 checks of the firmware-variant images against the package.
    virtual NURVO_RESULT CheckFirmwarePackageHashes(
        std::vector<KyFirmwareVariantDescWithHash>& variants);
    virtual NURVO_RESULT CheckFirmwareVariantHash(const KyFirmwareVariantDescInt& variant,
                                                  std::string& hash);
    virtual NURVO_RESULT CheckFirmwareVariantHash(int variant, std::string& hash);
    virtual NURVO_RESULT CheckFirmwareVariantHash(int variant);

    // Every device of every family (network-attached devices in every
    // operation mode); NURVO_E_BUF_TOO_SMALL without a descriptor array.
    virtual NURVO_RESULT DeviceScanFull(int numEntries, int& numFound, KyDeviceDesc* descs,
                                        bool withNetworkDevices, bool withHostNics,
                                        bool forceDiscovery);

    // Debug read of a classic PCIe card; the port is 1-based.
    virtual NURVO_RESULT VexorDebugRead(int port, unsigned char* buffer, int& length,
                                        int timeout);

    // EEPROM geometry of a programming-interface code: the EPCS table, or the
    // SPI-MF flash's properties for 256. Any other code gives
    // NURVO_E_NOT_SUPPORTED with sizes 0 and page size 256.
    virtual NURVO_RESULT EepromEpcsSizeGet(int port, const std::string& flash, int itf,
                                           int& size, int& sectorSize, int& pageSize);
    virtual NURVO_RESULT EepromEpcsSizeGet(int port, int itf, int& size, int& sectorSize,
                                           int& pageSize);
    virtual NURVO_RESULT EepromEpcsSizeGet(int port, int itf, int& size, int& sectorSize);

    // The CFI flash behind the fast CFI block (bus width 2). Addresses and
    // counts are bytes; the start address is even.
    virtual NURVO_RESULT EepromFastCfiVersionGet(int& version);
    // Size, largest erase block (the sector size) and smallest erase block.
    virtual NURVO_RESULT EepromFastCfiSizeGet(int& size, int& sectorSize, int& smallestBlock);
    virtual NURVO_RESULT EepromFastCfiSizeGet(int& size, int& sectorSize);
    virtual NURVO_RESULT EepromProgramFastCfi(const unsigned char* data, int count,
                                              void* context, pKyMsgCallback msgCallback,
                                              pKyProgressCallback progressCallback, bool verify,
                                              int startPercent, int endPercent);
    // Erases the sectors the range touches, programs the range and, with
    // verify, reads every sector back; a difference gives
    // NURVO_E_EEPROM_READ.
    virtual NURVO_RESULT EepromProgramFastCfiTo(const unsigned char* data, unsigned int address,
                                                int count, void* context,
                                                pKyMsgCallback msgCallback,
                                                pKyProgressCallback progressCallback,
                                                bool verify, int startPercent, int endPercent);
    virtual NURVO_RESULT EepromReadFastCfi(unsigned char* buffer, int count, void* context,
                                           pKyMsgCallback msgCallback,
                                           pKyProgressCallback progressCallback,
                                           int startPercent, int endPercent);
    virtual NURVO_RESULT EepromReadFastCfiFrom(unsigned char* buffer, unsigned int address,
                                               int count, void* context,
                                               pKyMsgCallback msgCallback,
                                               pKyProgressCallback progressCallback,
                                               int startPercent, int endPercent);
    // The first count bytes handed to the sink sector by sector instead of
    // a buffer of the count.
    NURVO_RESULT EepromReadFastCfi(int count, const FlashSink& sink, void* context,
                                   pKyMsgCallback msgCallback,
                                   pKyProgressCallback progressCallback, int startPercent,
                                   int endPercent);

    // JTAG: runs the "ERASE" action of a byte-code image.
    virtual NURVO_RESULT EepromEraseJtag(const unsigned char* image, int size, void* context,
                                         pKyMsgCallback msgCallback,
                                         pKyProgressCallback progressCallback, bool verify,
                                         bool bypass);
    virtual NURVO_RESULT EepromEraseJtag(const unsigned char* image, int size, bool verify,
                                         bool bypass);

    // Programs the whole EEPROM of the port and flash (size must be the
    // EEPROM's size): reads it back, then erases and rewrites only the
    // sectors that differ and, with verify, reads each rewritten sector back
    // (a difference gives NURVO_E_EEPROM_READ).
    virtual NURVO_RESULT EepromProgramSpi(int port, const std::string& flash,
                                          const unsigned char* data, int size, void* context,
                                          pKyMsgCallback msgCallback,
                                          pKyProgressCallback progressCallback, bool verify,
                                          int startPercent, int endPercent);
    virtual NURVO_RESULT EepromProgramSpi(int port, const unsigned char* data, int size,
                                          void* context, pKyMsgCallback msgCallback,
                                          pKyProgressCallback progressCallback, bool verify,
                                          int startPercent, int endPercent);
    // The same programming, the data taken from the source piece by piece
    // instead of a buffer of the size.
    NURVO_RESULT EepromProgramSpi(int port, const std::string& flash, int size,
                                  const FlashSource& source, void* context,
                                  pKyMsgCallback msgCallback,
                                  pKyProgressCallback progressCallback, bool verify,
                                  int startPercent, int endPercent);
    virtual NURVO_RESULT EepromProgramSpi(const unsigned char* data, int size, void* context,
                                          pKyMsgCallback msgCallback,
                                          pKyProgressCallback progressCallback, bool verify,
                                          int startPercent, int endPercent);

    // JTAG: runs the "PROGRAM" action of a byte-code image.
    virtual NURVO_RESULT EepromProgramJtag(const unsigned char* image, int size, void* context,
                                           pKyMsgCallback msgCallback,
                                           pKyProgressCallback progressCallback, bool verify,
                                           bool bypass);
    virtual NURVO_RESULT EepromProgramJtag(const unsigned char* image, int size, bool verify,
                                           bool bypass);

    virtual NURVO_RESULT EepromProtect();
    virtual NURVO_RESULT EepromProtectClear();

    // Network-attached devices.
    virtual NURVO_RESULT ExecuteTest(uint32_t test, uint32_t par1, uint32_t par2,
                                     uint32_t& result);
    virtual NURVO_RESULT GetApplication(uint32_t& application);

    virtual NURVO_RESULT GetDdrFrontProperties(int& value, long long& size);
    virtual NURVO_RESULT DdrFrontReadAddress(uint32_t address, int count,
                                             std::vector<uint32_t>& words);
    virtual NURVO_RESULT DdrFrontWriteAddress(uint32_t address,
                                              const std::vector<uint32_t>& words);

    // Firmware package and release information.
    virtual NURVO_RESULT GetFirmwarePackageDesc(KyFirmwarePackageDescInt& desc, bool reRead);
    virtual NURVO_RESULT GetFirmwareReleaseNotes(int fwVersion, std::vector<std::wstring>& notes,
                                                 int typeNumber, int subType, int qualifier,
                                                 int fwVariant);
    virtual NURVO_RESULT GetFirmwareReleaseNotes(
        std::map<int, std::vector<std::wstring>>& notes, int typeNumber, int subType,
        int qualifier, int fwVariant);
    virtual NURVO_RESULT GetLatestFwPackageVersion(int& version, int typeNumber, int subType);
    virtual NURVO_RESULT GetFwPackageBuildDates(std::map<int, KyFwBuildDateTime>& dates,
                                                int typeNumber, int subType);
    virtual NURVO_RESULT GetFwPackageReleaseNotes(
        std::map<int, std::vector<FwVariantNotes>>& notes, int typeNumber, int subType);
    virtual NURVO_RESULT GetFirmwareDescriptions(std::map<int, std::wstring>& descriptions,
                                                 int typeNumber, int subType);
    virtual NURVO_RESULT GetFirmwareInfo(FirmwareInfo& info, int typeNumber, int subType,
                                         int qualifier, int fwVariant);
    virtual NURVO_RESULT GetFirmwareInfo(std::map<int, FirmwareInfo>& infos, int typeNumber,
                                         int subType, int qualifier, int fwVariant);

    // Statistics of a port's last DMA transfer; the port is 1-based.
    virtual NURVO_RESULT GetLastDmaStats(int port, KyDmaStats& stats);

    virtual NURVO_RESULT GetFirmwareVariantIndex(int& index);
    virtual NURVO_RESULT GetLatestFirmwareVersion(int& version, int typeNumber, int subType,
                                                  int qualifier, int fwVariant);

    // MAC counters and PHY registers; the port is 1-based.
    virtual NURVO_RESULT GetMacCounter(int port, uint32_t counter, uint64_t& value);
    virtual NURVO_RESULT GetPhyRegister(int port, uint32_t address, uint32_t& value);

    // The programming-interface codes of a port (-1 the whole device) and
    // flash; NURVO_E_INTERNAL for a driver property outside the codes.
    virtual NURVO_RESULT GetProgrammingInterface(int port, const std::string& flash,
                                                 int& primary, int& secondary);
    virtual NURVO_RESULT GetProgrammingInterface(int port, int& primary, int& secondary);
    virtual NURVO_RESULT GetProgrammingInterface(int& primary, int& secondary);
    virtual NURVO_RESULT GetProgrammingInterface(int& primary);

    virtual NURVO_RESULT GetRefClkReg(char*& address);
    virtual NURVO_RESULT GetTable(int port, const char* name, int maxEntries,
                                  _KyTableEntry* entries, int& count);
    virtual bool HasSubPorts(int port);
    virtual std::vector<int> GetSubPorts(int port);
    virtual NURVO_RESULT MemTestGetErrors(uint16_t& errors);
    virtual NURVO_RESULT MemTestInit(uint16_t pattern, uint32_t size, int timeout);
    virtual NURVO_RESULT MemTestExecute(int timeout);
    virtual NURVO_RESULT MemTestStop(int timeout);

    // I2C: a port other than -1 together with a sub-device index other than
    // -1 is a conflict (NURVO_E_INVALID_ARG). The forms without a port work
    // on port -1.
    virtual NURVO_RESULT I2CLock(int port, int timeout);
    virtual NURVO_RESULT I2CLock(int timeout);
    virtual NURVO_RESULT I2CUnlock(int port);
    virtual NURVO_RESULT I2CUnlock();
    virtual NURVO_RESULT I2CRead(int port, int address, char* buffer, int length,
                                 int subDevice);
    virtual NURVO_RESULT I2CRead(int address, char* buffer, int length, int subDevice);
    virtual NURVO_RESULT I2CWrite(int port, int address, char* buffer, int length,
                                  int subDevice);
    virtual NURVO_RESULT I2CWrite(int address, char* buffer, int length, int subDevice);
    virtual NURVO_RESULT I2CWriteRead(int port, int addressWrite, char* bufferWrite,
                                      int lengthWrite, int addressRead, char* bufferRead,
                                      int lengthRead, int subDevice);
    virtual NURVO_RESULT I2CWriteRead(int addressWrite, char* bufferWrite, int lengthWrite,
                                      int addressRead, char* bufferRead, int lengthRead,
                                      int subDevice);

    // USB devices: loads a firmware variant into the programmable logic.
    virtual NURVO_RESULT LoadPldFirmwareVariant(int variant);

    // Driver properties (port -1 the device), with the look-up selectors.
    virtual NURVO_RESULT PropertyGetBool(const char* name, int port, bool& value,
                                         int typeNumber = -1, int subType = -1,
                                         int qualifier = 0, int fwVersion = 0,
                                         int fwVariant = -1);
    virtual NURVO_RESULT PropertyGetUInt(const char* name, int port, unsigned int& value,
                                         int typeNumber = -1, int subType = -1,
                                         int qualifier = 0, int fwVersion = 0,
                                         int fwVariant = -1);
    virtual NURVO_RESULT PropertyGetUInt8(const char* name, int port, uint8_t& value,
                                          int typeNumber = -1, int subType = -1,
                                          int qualifier = 0, int fwVersion = 0,
                                          int fwVariant = -1);
    virtual NURVO_RESULT PropertyGetUInt16(const char* name, int port, uint16_t& value,
                                           int typeNumber = -1, int subType = -1,
                                           int qualifier = 0, int fwVersion = 0,
                                           int fwVariant = -1);
    virtual NURVO_RESULT PropertyGetUInt32(const char* name, int port, uint32_t& value,
                                           int typeNumber = -1, int subType = -1,
                                           int qualifier = 0, int fwVersion = 0,
                                           int fwVariant = -1);
    virtual NURVO_RESULT PropertyGetUInt64(const char* name, int port, uint64_t& value,
                                           int typeNumber = -1, int subType = -1,
                                           int qualifier = 0, int fwVersion = 0,
                                           int fwVariant = -1);
    virtual NURVO_RESULT PropertyGetInt(const char* name, int port, int& value,
                                        int typeNumber = -1, int subType = -1,
                                        int qualifier = 0, int fwVersion = 0,
                                        int fwVariant = -1);
    virtual NURVO_RESULT PropertyGetInt8(const char* name, int port, int8_t& value,
                                         int typeNumber = -1, int subType = -1,
                                         int qualifier = 0, int fwVersion = 0,
                                         int fwVariant = -1);
    virtual NURVO_RESULT PropertyGetInt16(const char* name, int port, int16_t& value,
                                          int typeNumber = -1, int subType = -1,
                                          int qualifier = 0, int fwVersion = 0,
                                          int fwVariant = -1);
    virtual NURVO_RESULT PropertyGetInt32(const char* name, int port, int32_t& value,
                                          int typeNumber = -1, int subType = -1,
                                          int qualifier = 0, int fwVersion = 0,
                                          int fwVariant = -1);
    virtual NURVO_RESULT PropertyGetInt64(const char* name, int port, int64_t& value,
                                          int typeNumber = -1, int subType = -1,
                                          int qualifier = 0, int fwVersion = 0,
                                          int fwVariant = -1);
    // length in: the buffer's capacity; out: the text's length.
    virtual NURVO_RESULT PropertyGetString(const char* name, int port, char* buffer, int& length,
                                           int typeNumber = -1, int subType = -1,
                                           int qualifier = 0, int fwVersion = 0,
                                           int fwVariant = -1);

    // Registers: a negative port selects the device-level registers, any
    // other the port's register block.
    virtual NURVO_RESULT RegBulkRead(uint32_t address, int count, std::vector<uint32_t>& values,
                                     int port);
    virtual NURVO_RESULT RegRead(const std::vector<uint32_t>& addresses,
                                 std::vector<KyAddrDataPair>& values, int port);
    virtual NURVO_RESULT RegRead(uint32_t address, uint32_t& value, int port);
    // value out: the bits of the mask, shifted right.
    virtual NURVO_RESULT RegReadMasked(uint32_t address, uint32_t& value, uint32_t mask,
                                       uint32_t shift, int port);
    virtual NURVO_RESULT RegWrite(uint32_t address, uint32_t value, int port);
    virtual NURVO_RESULT RegWrite(const std::vector<KyAddrDataPair>& values, int port);
    // Replaces the bits of the mask with the value shifted left.
    virtual NURVO_RESULT RegWriteMasked(uint32_t address, uint32_t value, uint32_t mask,
                                        uint32_t shift, int port);

    virtual NURVO_RESULT RebootFirmware();
    // Reboots the firmware; NURVO_E_RESTART_REQD on success.
    virtual NURVO_RESULT RebootFirmwareAndRestartDriver();

    virtual NURVO_RESULT RegisterCmd(uint8_t* command, uint32_t length, uint8_t* reply,
                                     uint32_t& replyLength);

    // Network-attached devices.
    virtual NURVO_RESULT SetApplication(uint32_t application, uint32_t flags);

    virtual NURVO_RESULT SetMemoryTestMode(bool on);
    // The port is 1-based.
    virtual NURVO_RESULT SetPhyRegister(int port, uint32_t address, uint32_t value);

    // Selects the firmware variant to load at the next boot.
    virtual NURVO_RESULT SetFirmwareVariant(int variant, bool checkOnly, bool noRestart);

    // Time of day of block-based devices.
    virtual NURVO_RESULT TodAdjustPpm(int64_t ppm);
    virtual NURVO_RESULT TodAdjustTime(int64_t offset);
    virtual NURVO_RESULT TodSetTime(const KyTimeOfDay& time);
    virtual NURVO_RESULT TodGetPhaseIncrement(KyFraction& increment);

    // USB devices.
    virtual NURVO_RESULT TriggerWatchdog();

    // Network-attached devices.
    virtual NURVO_RESULT UploadFirmware(unsigned char* data, int size, int& value);

    // USB devices.
    virtual NURVO_RESULT UploadFpgaFw(unsigned char* image, int length);
    virtual NURVO_RESULT VendorRequest(unsigned char request, unsigned short value,
                                       unsigned short index, unsigned char* buffer, int length,
                                       int& transferred, bool in);

    // Raw bytes of a VPD section; length in: the bytes wanted, out: read.
    virtual NURVO_RESULT VpdReadRaw(uint8_t* buffer, int offset, int& length, int section,
                                    int qualifier);

    // Vital product data. Sections: 0 raw (by offset), 2 read-only, 4
    // read-write, 8 internal (network-attached devices).
    // The section sizes: the core's VPD block, else the driver properties
    // "VPD_RO_SIZE", "VPD_RW_SIZE" and "VPD_SIZE" (starts -1).
    virtual NURVO_RESULT VpdGetProperties(KyVpdProperties& properties);
    // Append the items of the section in the device's layout: the PCI
    // resource layout on classic cards and USB devices, the item layout on
    // network-attached devices and the newer PCIe driver. A failure leaves
    // the items listed before it.
    virtual NURVO_RESULT VpdReadAllRo(VpdItemList& items);
    virtual NURVO_RESULT VpdReadAllRw(VpdItemList& items);
    // Network-attached devices only.
    virtual NURVO_RESULT VpdReadAllInt(VpdItemList& items);
    // Default value of "EC", "MN" or "VPDID" for the type number (-1: the
    // device's own); value needs room for 65 characters. NURVO_E_NOT_FOUND
    // for another keyword.
    virtual NURVO_RESULT VpdGetDefaultValue(const wchar_t* keyword, wchar_t* value,
                                            int typeNumber);
    // The board manufacturer's name of a manufacturer code.
    static const wchar_t* VpdDeriveManufacturer(int code);
    // Forwards to the device's VPD operations; the wide forms take texts of
    // at most 63 characters.
    virtual NURVO_RESULT VpdDeleteInRoSection(const char* keyword, int port);
    virtual NURVO_RESULT VpdDeleteInRoSection(const wchar_t* keyword, int port);
    virtual NURVO_RESULT VpdFormat(int typeNumber, bool flag, int port);
    virtual NURVO_RESULT VpdWriteRaw(const uint8_t* buffer, int offset, int size, int section,
                                     int port);
    virtual NURVO_RESULT VpdReadSection(int section, const char* keyword, char* buffer,
                                        int& length);
    virtual NURVO_RESULT VpdWriteSection(int section, const char* keyword, char* data, int length,
                                         int flags);
    virtual NURVO_RESULT VpdWriteIdString(const char* text, bool flag, int port);
    virtual NURVO_RESULT VpdWriteIdString(const wchar_t* text, bool flag, int port);
    virtual NURVO_RESULT VpdWriteInRoSection(const char* keyword, const char* value, bool flag,
                                             int port);
    virtual NURVO_RESULT VpdWriteInRoSection(const char* keyword, const char* value,
                                             unsigned int length, bool flag, int port);
    virtual NURVO_RESULT VpdWriteInRoSection(const wchar_t* keyword, const wchar_t* value,
                                             bool flag, int port);

    // Whether the port and flash are programmed through SPI-MF (primary code
    // 256).
    virtual bool IsUsingSpiMfItf(int port, const std::string& flash);

    // SPI-MF: the classic card's driver requests (port = the driver's flash
    // index) or the SPI flash block of the flash name.
    virtual NURVO_RESULT EepromSpiMfEraseSectors(int port, const std::string& flash, int start,
                                                 int length);
    virtual NURVO_RESULT EepromSpiMfExclAccess(int port, const std::string& flash, bool acquire);
    virtual NURVO_RESULT EepromSpiMfRead(int port, const std::string& flash, int start,
                                         int length, unsigned char* buffer);
    virtual NURVO_RESULT EepromSpiMfSetProtection(int port, const std::string& flash,
                                                  bool protect);
    virtual NURVO_RESULT EepromSpiMfWritePages(int port, const std::string& flash, int start,
                                               int length, const unsigned char* data);
    virtual NURVO_RESULT EepromSpiMfGetSizes(int port, const std::string& flash, int& size,
                                             int& sectorSize, int& pageSize);

    // 0 when the caller may use the flash (it holds the exclusive access, or
    // the flash is SPI-MF, whose requests the driver checks itself).
    virtual NURVO_RESULT EepromExclAccessCheck(int port, const std::string& flash);
    virtual NURVO_RESULT EepromExclAccessCheck(int port);

    // EPCS EEPROM through the command (device register 0x10) and data (0x14)
    // registers, or SPI-MF when the port and flash use it.
    virtual NURVO_RESULT EepromEpcsEraseSector(int port, const std::string& flash,
                                               unsigned int address, int length);
    // One register command: 1 erase, 2 write a page, 4 read a page.
    virtual NURVO_RESULT EepromEpcsExecuteCmd(unsigned int address, int command, int timeoutMs);
    virtual NURVO_RESULT EepromEpcsRead(int port, const std::string& flash,
                                        unsigned char* buffer, unsigned int offset, int length);
    virtual NURVO_RESULT EepromEpcsLock(int port, const std::string& flash);
    virtual NURVO_RESULT EepromEpcsUnlock(int port, const std::string& flash);
    virtual NURVO_RESULT EepromEpcsWritePage(int port, const std::string& flash,
                                             unsigned int address, int length,
                                             const unsigned char* data);

    // The fast CFI block at its base (driver property "REGISTERS_CFI").
    virtual NURVO_RESULT EepromFastCfiLock(uint16_t base);
    // NURVO_E_LOCKED when the block stays locked.
    virtual NURVO_RESULT EepromFastCfiUnlock(uint16_t base);
    // Reads the device register until (value AND mask) = expected;
    // NURVO_E_TIMEOUT after the limit.
    virtual NURVO_RESULT EepromFastCfiWaitStatus(uint32_t offset, int limitMs, uint32_t mask,
                                                 uint32_t expected);

    // Runs an action of a JTAG byte-code image.
    virtual NURVO_RESULT EepromExecuteJtag(const unsigned char* image, uint32_t size,
                                           const char* action, void* context,
                                           pKyMsgCallback msgCallback,
                                           pKyProgressCallback progressCallback, bool verify,
                                           bool bypass);

    // Firmware variants of the board type.
    virtual NURVO_RESULT FirmwareVariantToIndex(int variant, int& index);
    virtual NURVO_RESULT GetFirmwareVariants(std::vector<int>& variants, int typeNumber,
                                             int subType);
    virtual NURVO_RESULT GetPackageHistoryForFwVariant(int variant, std::map<int, int>& history,
                                                       int typeNumber, int subType);

    //-------------------------------------------------------------------------
    // Overrides of the public class

    virtual NURVO_RESULT AttachToIpAddr(unsigned char* ip);
    virtual NURVO_RESULT Detach();

    //-------------------------------------------------------------------------
    // Operations that are not virtual

    // Takes (acquire) or gives back exclusive access to the flash.
    NURVO_RESULT EepromExclAccess(int port, const std::string& flash, bool acquire);
    NURVO_RESULT EepromExclAccess(int port, bool acquire);
    NURVO_RESULT EepromExclAccess(bool acquire);
    // Whether the device is driven by the block-based PCIe driver.
    bool IsUsingKyPcieDriver();
    // A flag (set by a signal handler, say) that asks the long flash
    // operations to stop: between sectors, and in a JTAG run between player
    // instructions, an operation that sees it non-zero leaves the flash
    // locked and answers NURVO_E_CANCELLED. Null (the default) never stops.
    void SetStopFlag(const volatile std::sig_atomic_t* flag) { m_pStopFlag = flag; }
    const volatile std::sig_atomic_t* GetStopFlag() const { return m_pStopFlag; }
    bool StopRequested() const { return m_pStopFlag != nullptr && *m_pStopFlag != 0; }
    // The firmware-package description of a block-based PCIe device, from
    // the device's cache unless reRead; NURVO_E_NOT_SUPPORTED for other
    // devices and without a device.
    NURVO_RESULT ReadFwPackageDesc(KyFirmwarePackageDescInt& desc, bool reRead);

    // Reads the first length bytes of the EEPROM of the port and flash.
    NURVO_RESULT EepromReadSpi(int port, const std::string& flash, unsigned char* buffer,
                               int length, void* context, pKyMsgCallback msgCallback,
                               pKyProgressCallback progressCallback);
    NURVO_RESULT EepromReadSpi(int port, unsigned char* buffer, int length, void* context,
                               pKyMsgCallback msgCallback, pKyProgressCallback progressCallback);
    NURVO_RESULT EepromReadSpi(unsigned char* buffer, int length, void* context,
                               pKyMsgCallback msgCallback, pKyProgressCallback progressCallback);
    // The same read, the bytes handed to the sink in bounded pieces instead
    // of a buffer of the length.
    NURVO_RESULT EepromReadSpi(int port, const std::string& flash, int length,
                               const FlashSink& sink, void* context, pKyMsgCallback msgCallback);

    // Word transfers through the fast CFI block (width 1, 2 or 4 bytes).
    NURVO_RESULT EepromFastCfiRead(uint16_t base, uint32_t wordAddress, unsigned char* buffer,
                                   uint32_t byteCount, int width);
    NURVO_RESULT EepromFastCfiWrite(uint16_t base, uint32_t wordAddress,
                                    const unsigned char* data, uint32_t byteCount, int width);

    // Sets an event of a block-based device.
    NURVO_RESULT EventSetEvent(int kind, int value1, int value2, bool flag);

    // Firmware variants and reboot.
    // A table of the driver property store; count out: the entries read, or
    // on NURVO_E_BUF_TOO_SMALL the entries the table holds.
    NURVO_RESULT GetTable(const char* name, const KyPropertyFilter& filter, int maxEntries,
                          std::vector<_KyTableEntry>& entries, int& count);
    // Boot block n of the fast-CFI flash; exclusive access is taken for the
    // call unless the caller holds it.
    NURVO_RESULT ReadFlashBootInfo(int block, KyBootBlockInfo& info);
    NURVO_RESULT WriteFlashBootInfo(int block, const KyBootBlockInfo& info);
    // Selects the variant in the boot information; restart out: true when
    // the selection changed (it takes effect at the next firmware load).
    NURVO_RESULT ChangeFirmwareVariant(int variant, bool checkOnly, bool& restart);
    NURVO_RESULT ChangeFirmwareVariant_Bb20(int variant, bool checkOnly, bool& restart);
    // Classic cards: the transmit control of several ports (1-based) at once.
    NURVO_RESULT SetTxControlForMultiPorts(const std::vector<int>& ports, int control);

private:
    class ScopedFlashAccess;

    // VPD listings: whether the device is network-attached; a raw read of
    // a section area (cut to what came back); the item-layout walk of a
    // section; the PCI-layout steps over an area read before.
    bool VpdIsNetworkDevice();
    NURVO_RESULT VpdReadRawArea(int section, int offset, int size, std::vector<uint8_t>& area);
    NURVO_RESULT VpdReadAllItems(int section, int offset, int size, VpdItemList& items);
    NURVO_RESULT VpdReadAllItems(const std::vector<uint8_t>& area, size_t offset,
                                 VpdItemList& items);
    NURVO_RESULT VpdFindStartOfRoSection(const std::vector<uint8_t>& area, size_t& roOffset);

    // The device's service interface, or null; found once per attached
    // device.
    IDeviceInt* DeviceInt() const;
    // The classic PCIe card interface of the device's hardware layer, or
    // null.
    IOrbHal* OrbHalOf() const;
    // The SPI flash block of the flash name, or null.
    KyProxySPIMF* SpiMfProxy(const std::string& flash) const;
    // The geometry of the EEPROM that the SPI operations use: the one of the
    // primary code when it is an EPCS code or SPI-MF, else of the secondary
    // code when it is an EPCS code; NURVO_E_NOT_SUPPORTED otherwise. spiMf
    // out: whether the EEPROM is reached through SPI-MF.
    NURVO_RESULT SpiGeometry(int port, const std::string& flash, int& size, int& sectorSize,
                             int& pageSize, bool& spiMf);
    // Whether the port and flash are SPI-MF; unlike IsUsingSpiMfItf, a
    // failure to find out is returned. The SPI operations learn it once and
    // hand it to the steps below, so that no step asks the driver again.
    NURVO_RESULT LearnSpiMf(int port, const std::string& flash, bool& spiMf);
    NURVO_RESULT SpiRead(bool spiMf, int port, const std::string& flash, unsigned char* buffer,
                         unsigned int offset, int length);
    // EepromProgramSpi; a null source is a null buffer.
    NURVO_RESULT SpiProgramRun(FlashReporter& report, int port, const std::string& flash,
                               int size, const FlashSource* source, bool verify,
                               int startPercent, int endPercent);
    // EepromReadSpi into the buffer, or through the sink when one is given.
    NURVO_RESULT SpiReadRun(int port, const std::string& flash, unsigned char* buffer,
                            int length, const FlashSink* sink, void* context,
                            pKyMsgCallback msgCallback);
    NURVO_RESULT SpiWritePage(bool spiMf, int port, const std::string& flash,
                              unsigned int address, int length, const unsigned char* data);
    NURVO_RESULT SpiEraseSector(bool spiMf, int port, const std::string& flash,
                                unsigned int address, int length);
    NURVO_RESULT SpiLock(bool spiMf, int port, const std::string& flash);
    NURVO_RESULT SpiUnlock(bool spiMf, int port, const std::string& flash);
    NURVO_RESULT ExclAccessCheck(bool spiMf, int port, const std::string& flash);
    // The values of a property table in table order; the table is read a
    // second time when the first read had too little room.
    NURVO_RESULT GetTableEntries(const char* name, const KyPropertyFilter& filter,
                                 std::vector<_KyTableEntry>& entries);
    // Probes every port of the device for channel access; the first failure.
    NURVO_RESULT ProbeAllPorts();

    // The fast CFI block's base after the checks that the operations of the
    // block make, unlocked: the device has the CFI interface, the block's
    // base property (its failure as NURVO_E_INTERNAL, or as it is with
    // rawBaseFailure) and, with checkAccess, the caller's exclusive access.
    NURVO_RESULT CfiStart(bool checkAccess, bool rawBaseFailure, uint16_t& base);
    // EepromReadFastCfiFrom into the buffer, or through the sink when one
    // is given.
    NURVO_RESULT CfiReadRun(FlashReporter& report, unsigned char* buffer, unsigned int address,
                            int count, const FlashSink* sink, int startPercent, int endPercent);
    // The word transfers, with or without the exclusive-access check.
    NURVO_RESULT FastCfiRead(bool checkAccess, uint16_t base, uint32_t wordAddress,
                             unsigned char* buffer, uint32_t byteCount, int width);
    NURVO_RESULT FastCfiWrite(bool checkAccess, uint16_t base, uint32_t wordAddress,
                              const unsigned char* data, uint32_t byteCount, int width);

    friend NURVO_RESULT EepromFastCfiItfRead(unsigned int, unsigned char*, unsigned int, void*);
    friend NURVO_RESULT EepromFastCfiItfWrite(unsigned int, unsigned char*, unsigned int, void*);

    const volatile std::sig_atomic_t* m_pStopFlag = nullptr;
    // The device whose service interface DeviceInt found, and that interface.
    mutable IDevice* m_pCastDevice = nullptr;
    mutable IDeviceInt* m_pCastDeviceInt = nullptr;
};

#pragma GCC diagnostic pop

// The context of the CFI engine's bus callbacks over the fast CFI block:
// one per operation, on the caller's stack. An operation that checked the
// caller's exclusive access once sets accessChecked, so that the bus
// transfers do not ask the driver again.
struct KyFastCfiContext
{
    uint16_t m_Base;
    uint8_t m_Width;
    KyDeviceInt* m_pDevice;
    bool m_AccessChecked;
};

// The CFI engine's read and write callbacks (context: a KyFastCfiContext):
// NURVO_E_INVALID_BUF for a null buffer, NURVO_E_INVALID_ARG for a null
// context.
NURVO_RESULT EepromFastCfiItfRead(unsigned int wordAddress, unsigned char* buffer,
                                  unsigned int byteCount, void* context);
NURVO_RESULT EepromFastCfiItfWrite(unsigned int wordAddress, unsigned char* buffer,
                                   unsigned int byteCount, void* context);

// The serial number the host network-card family gives the interface of that
// name and 6-byte MAC address (from 2^62 on); 0 for a null name or address.
int64_t NurvoComputeNicSerial(const char* interfaceName, const uint8_t* macAddress);

#endif // NURVO_PROGRAMMING_KYDEVICEINT_H
