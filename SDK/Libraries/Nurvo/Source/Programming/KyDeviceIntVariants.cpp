// The internal device API: firmware variants, boot blocks and reboot.
#include "Programming/KyDeviceInt.h"

#include "Device/IPcieDevice.h"
#include "Device/YulDevice.h"
#include "Hal/NicHal.h"
#include "Hal/OrbHal.h"
#include "Proxies/KyProxyCORE.h"

#include <algorithm>
#include <cstring>

namespace {

// Tables are read with room for this many entries first.
constexpr int FirstTableRead = 16;

// A boot block holds at most this many image addresses.
constexpr size_t MaxBootImages = 15;
// Room for the boot address, the image addresses, the terminator and the
// extra word.
constexpr size_t BootBlockBytes = 4 * (1 + MaxBootImages + 1) + 2;

// Reboot arguments: the plain reboot, and the reboot after which the driver
// restarts.
constexpr int RebootNow = 0;
constexpr int RebootAndRestart = 10;

// Classic PCIe boards whose reboot needs a driver restart.
constexpr int RestartTypeFirst = 2000;
constexpr int RestartTypeLast = 2999;

// Bytes are stored lowest first, so 78 56 34 12 gives 0x12345678. Each byte is widened to uint32_t
// before the shift, because a plain int would have its sign bit hit when a byte of 0x80 or more
// moves up by 24. The caller must make sure that four bytes exist from offset on.
uint32_t LoadWord(const std::vector<unsigned char>& block, size_t offset)
{
    uint32_t value = 0;
    for (size_t i = 0; i < 4; i++)
        value |= static_cast<uint32_t>(block[offset + i]) << (8 * i);
    return value;
}

// The mirror of LoadWord for 1 to 4 bytes, lowest first. With bytes = 2 only the low 16 bits are
// stored: 0x1234 becomes 34 12 and higher bits are dropped.
void StoreWord(std::vector<unsigned char>& block, size_t offset, uint32_t value, size_t bytes)
{
    for (size_t i = 0; i < bytes; i++)
        block[offset + i] = static_cast<unsigned char>(value >> (8 * i));
}

} // namespace

// Holds the exclusive access to the device's programming interface for one
// call unless the caller holds it already.
class KyDeviceInt::ScopedFlashAccess
{
public:
    explicit ScopedFlashAccess(KyDeviceInt& device) : m_Device(device)
    {
        // Only an answer that says the caller does not hold it lets this
        // call take it: a check that failed tells nothing.
        const NURVO_RESULT check = m_Device.EepromExclAccessCheck(-1);
        // The caller already holds the access. m_Taken stays false, so the destructor leaves it in
        // place for the caller's next steps.
        if (check == NURVO_OK)
            return;
        if (check != NURVO_E_EXCL_ACCESS_REQD && check != NURVO_E_IN_USE
            && check != NURVO_E_NOT_SUPPORTED)
        {
            m_Result = check;
            return;
        }
        m_Result = m_Device.EepromExclAccess(true);
        m_Taken = !NurvoFailed(m_Result);
    }
    // Gives back only what this object took, on each way out of the method that declared it, early
    // error returns included.
    ~ScopedFlashAccess()
    {
        if (m_Taken)
            m_Device.EepromExclAccess(false);
    }
    ScopedFlashAccess(const ScopedFlashAccess&) = delete;
    ScopedFlashAccess& operator=(const ScopedFlashAccess&) = delete;

    // Must be checked right after construction: the constructor cannot return an error, and a
    // failure here means that the flash may not be touched.
    NURVO_RESULT Result() const { return m_Result; }

private:
    KyDeviceInt& m_Device;
    NURVO_RESULT m_Result = NURVO_OK;
    bool m_Taken = false;
};

//-----------------------------------------------------------------------------
// Tables and variant lists

NURVO_RESULT KyDeviceInt::GetTable(const char* name, const KyPropertyFilter& filter,
                                   int maxEntries, std::vector<_KyTableEntry>& entries,
                                   int& count)
{
    // Cleared before any check, so a call that is refused early reports no entries rather than the
    // caller's old number.
    count = 0;
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    if (maxEntries < 0)
        return NURVO_E_INVALID_ARG;
    // The table is written straight into this memory, so the room must exist before the call. The
    // vector is cut to the real number of entries only on success; after a failure it keeps
    // maxEntries elements that hold no valid result.
    entries.resize(static_cast<size_t>(maxEntries));
    if (IKyHal* hal = m_pDevice->GetKyHal())
    {
        if (dynamic_cast<NicHal*>(hal) != nullptr)
            return NURVO_E_NOT_SUPPORTED;
        const KyPropScope scope(filter.m_PortIndex, filter.m_TypeNumber, filter.m_Spare,
                                filter.m_IdentityWord2, filter.m_FwSelector1,
                                filter.m_FwSelector2);
        uint32_t found = 0;
        const NURVO_RESULT result =
            hal->GetTable(scope, name, static_cast<uint32_t>(maxEntries), entries.data(), found);
        // Handed out even when the call failed, since GetTableEntries takes the size for its
        // second read from it.
        count = static_cast<int>(found);
        if (!NurvoFailed(result))
            entries.resize(std::min(found, static_cast<uint32_t>(maxEntries)));
        return result;
    }
    // Reached only by devices without a HAL; these answer through the property proxy of the core.
    KyProxyCORE* core = m_pDevice->GetProxyCore();
    if (core == nullptr || core->m_pProxyProps == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    const NURVO_RESULT result =
        core->m_pProxyProps->GetTable(name, filter, maxEntries, entries, count);
    // The count is clamped at both ends, because a negative value would turn into a huge size_t
    // and one above maxEntries would add entries that were never read.
    if (!NurvoFailed(result))
        entries.resize(static_cast<size_t>(std::max(0, std::min(count, maxEntries))));
    return result;
}

// Reads a table of unknown length in at most two calls. With 20 entries the first read, with room
// for 16, fails as too small but reports 20, and the second asks for exactly 20.
NURVO_RESULT KyDeviceInt::GetTableEntries(const char* name, const KyPropertyFilter& filter,
                                          std::vector<_KyTableEntry>& entries)
{
    int count = 0;
    NURVO_RESULT result = GetTable(name, filter, FirstTableRead, entries, count);
    // A second read makes sense only if the reported count exceeds the first room. GetTable takes
    // maxEntries by value, so its reset of count, passed here as both arguments, does not shrink
    // the request.
    if (result == NURVO_E_BUF_TOO_SMALL && count > FirstTableRead)
        result = GetTable(name, filter, count, entries, count);
    return result;
}

// The order of the table is kept, and it matters: FirmwareVariantToIndex turns a position in this
// list into an index of a boot image. On failure the list is left empty.
NURVO_RESULT KyDeviceInt::GetFirmwareVariants(std::vector<int>& variants, int typeNumber,
                                              int subType)
{
    variants.clear();
    KyPropertyFilter filter;
    filter.m_TypeNumber = typeNumber;
    filter.m_SubType = subType;
    std::vector<_KyTableEntry> entries;
    const NURVO_RESULT result = GetTableEntries("DVC_FW_VARIANTS", filter, entries);
    if (NurvoFailed(result))
        return result;
    for (const _KyTableEntry& entry : entries)
        variants.push_back(static_cast<int>(entry.m_Value));
    return result;
}

NURVO_RESULT KyDeviceInt::GetPackageHistoryForFwVariant(int variant, std::map<int, int>& history,
                                                        int typeNumber, int subType)
{
    history.clear();
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    KyPropertyFilter filter;
    filter.m_TypeNumber = typeNumber;
    filter.m_SubType = subType;
    filter.m_FwSelector2 = variant;
    std::vector<_KyTableEntry> entries;
    const NURVO_RESULT result = GetTableEntries("FIRMWARE_PACKAGE_HISTORY", filter, entries);
    if (NurvoFailed(result))
        return result;
    // If a key occurs twice, the later entry replaces the earlier one.
    for (const _KyTableEntry& entry : entries)
        history[static_cast<int>(entry.m_Key)] = static_cast<int>(entry.m_Value);
    return result;
}

NURVO_RESULT KyDeviceInt::GetLatestFirmwareVersion(int& version, int typeNumber, int subType,
                                                   int qualifier, int fwVariant)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    return PropertyGetInt("FIRMWARE_LAST_VER", -1, version, typeNumber, subType, qualifier, 0,
                          fwVariant);
}

// The index is the place of the variant in the device's own table. If that table holds 3, 7, 9,
// variant 7 gives index 1, which ChangeFirmwareVariant uses to pick the second image address. The
// index is left untouched on failure.
NURVO_RESULT KyDeviceInt::FirmwareVariantToIndex(int variant, int& index)
{
    std::vector<int> variants;
    const NURVO_RESULT result = GetFirmwareVariants(variants, -1, -1);
    if (NurvoFailed(result))
        return result;
    const auto found = std::find(variants.begin(), variants.end(), variant);
    if (found == variants.end())
        return NURVO_E_NOT_FOUND;
    index = static_cast<int>(found - variants.begin());
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// Boot blocks of the fast-CFI flash

NURVO_RESULT KyDeviceInt::ReadFlashBootInfo(int block, KyBootBlockInfo& info)
{
    // Reset first, so a failed call does not leave the caller with data of an earlier block.
    info = KyBootBlockInfo();
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    if (block < 0)
        return NURVO_E_INVALID_ARG;
    ScopedFlashAccess access(*this);
    if (NurvoFailed(access.Result()))
        return access.Result();
    int size = 0;
    int sectorSize = 0;
    int blockSize = 0;
    NURVO_RESULT result = EepromFastCfiSizeGet(size, sectorSize, blockSize);
    if (NurvoFailed(result))
        return result;
    // The size test comes first and also keeps a block size of zero out of the division. With 8
    // blocks in the flash, block 7 passes and block 8 is refused.
    if (blockSize < static_cast<int>(BootBlockBytes) || (block + 1) > size / blockSize)
        return NURVO_E_INVALID_ARG;
    std::vector<unsigned char> bytes(static_cast<size_t>(blockSize));
    result = EepromReadFastCfiFrom(bytes.data(), static_cast<unsigned int>(block * blockSize),
                                   blockSize, nullptr, nullptr, nullptr, 0, 100);
    if (NurvoFailed(result))
        return result;
    info.m_BootAddress = LoadWord(bytes, 0);
    // Word 0 is the boot address, so the images start at word 1. After the loop, word is the place
    // of the terminator: 3 for two images, 16 for a full list of 15.
    size_t word = 1;
    for (; word <= MaxBootImages; word++)
    {
        const uint32_t address = LoadWord(bytes, 4 * word);
        if (address == 0 || address == 0xFFFFFFFF)
            break;
        info.m_ImageAddresses.push_back(address);
    }
    // A full list must still end in a terminator.
    if (word > MaxBootImages && LoadWord(bytes, 4 * word) != 0)
        return NURVO_E_NOT_FOUND;
    // The extra word follows the terminator directly, so its place moves with the list: bytes 16
    // and 17 for two images, 68 and 69 for fifteen. The latter are the last of the 70 bytes that
    // BootBlockBytes demands.
    info.m_ExtraWord = bytes[4 * word + 4] | (bytes[4 * word + 5] << 8);
    return NURVO_OK;
}

NURVO_RESULT KyDeviceInt::WriteFlashBootInfo(int block, const KyBootBlockInfo& info)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    if (block < 0 || info.m_ImageAddresses.size() > MaxBootImages)
        return NURVO_E_INVALID_ARG;
    ScopedFlashAccess access(*this);
    if (NurvoFailed(access.Result()))
        return access.Result();
    int size = 0;
    int sectorSize = 0;
    int blockSize = 0;
    const NURVO_RESULT result = EepromFastCfiSizeGet(size, sectorSize, blockSize);
    if (NurvoFailed(result))
        return result;
    if (blockSize < static_cast<int>(BootBlockBytes) || (block + 1) > size / blockSize)
        return NURVO_E_INVALID_ARG;
    // The whole block is programmed, not just the used part, so the old content is lost and what
    // the list does not cover becomes 0xFF, the erased state of NOR flash.
    std::vector<unsigned char> bytes(static_cast<size_t>(blockSize), 0xFF);
    StoreWord(bytes, 0, info.m_BootAddress, 4);
    size_t offset = 4;
    for (uint32_t address : info.m_ImageAddresses)
    {
        StoreWord(bytes, offset, address, 4);
        offset += 4;
    }
    // The terminator is written as 0 because ReadFlashBootInfo accepts nothing else behind a full
    // list. It also needs the terminator to find the extra word, which therefore has to come right
    // after it.
    StoreWord(bytes, offset, 0, 4);
    StoreWord(bytes, offset + 4, static_cast<uint32_t>(info.m_ExtraWord), 2);
    return EepromProgramFastCfiTo(bytes.data(), static_cast<unsigned int>(block * blockSize),
                                  blockSize, nullptr, nullptr, nullptr, true, 0, 100);
}

// Tells which image block 0 will start at the next boot, found by looking up the boot address in
// the block's own image list. After a change without reboot this differs from the running variant.
NURVO_RESULT KyDeviceInt::GetFirmwareVariantIndex(int& index)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    if (m_pDevice->Category() != KY_CATEGORY_PCIE)
        return NURVO_E_NOT_SUPPORTED;
    KyBootBlockInfo info;
    const NURVO_RESULT result = ReadFlashBootInfo(0, info);
    if (NurvoFailed(result))
        return result;
    const auto found =
        std::find(info.m_ImageAddresses.begin(), info.m_ImageAddresses.end(), info.m_BootAddress);
    if (found == info.m_ImageAddresses.end())
        return NURVO_E_NOT_FOUND;
    index = static_cast<int>(found - info.m_ImageAddresses.begin());
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// Variant selection

NURVO_RESULT KyDeviceInt::ProbeAllPorts()
{
    // Stops at the first port whose probe fails and returns that result, so callers go on only
    // when each port has passed.
    const int ports = m_pDevice->NumPorts();
    for (int port = 0; port < ports; port++)
    {
        const NURVO_RESULT result = m_pDevice->ProbeChannelAccess(port);
        if (NurvoFailed(result))
            return result;
    }
    return NURVO_OK;
}

// Selects the variant for the next boot without rebooting. restart tells the caller that a reboot
// is needed for the change to take effect; it stays false when nothing had to change or when only
// a check was asked for.
NURVO_RESULT KyDeviceInt::ChangeFirmwareVariant(int variant, bool checkOnly, bool& restart)
{
    restart = false;
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    if (m_pDevice->IsBb20() || m_pDevice->GetProxyCore() != nullptr)
        return ChangeFirmwareVariant_Bb20(variant, checkOnly, restart);
    if (m_pDevice->FwPackageVersion() < 0)
        return NURVO_E_NOT_SUPPORTED;
    int index = 0;
    NURVO_RESULT result = FirmwareVariantToIndex(variant, index);
    if (NurvoFailed(result))
        return result;
    // Both conditions are needed. If flash selects the variant but the device still runs another,
    // a restart is still due. If flash selects another, block 0 must be rewritten. A block 0 that
    // cannot be read is no error here, as it is about to be replaced.
    int current = -1;
    if (GetFirmwareVariantIndex(current) == NURVO_OK && current == index
        && variant == m_pDevice->FirmwareVariant())
        return NURVO_OK;
    // The image list comes from block 1, while the selection is written to block 0. Block 1 itself
    // is never changed here.
    KyBootBlockInfo info;
    result = ReadFlashBootInfo(1, info);
    if (NurvoFailed(result))
        return result;
    // The variant table and the image list are separate sources, so an index that is valid in one
    // may lie past the end of the other.
    if (static_cast<size_t>(index) >= info.m_ImageAddresses.size())
        return NURVO_E_NOT_FOUND;
    // No variant changes while a channel uses the device.
    result = ProbeAllPorts();
    // A check ends here, after all the tests that a real change has to pass but before anything is
    // written.
    if (NurvoFailed(result) || checkOnly)
        return result;
    restart = true;
    // Block 0 becomes a copy of block 1 with another boot address, which is why
    // GetFirmwareVariantIndex can find that address in the list of block 0 later.
    info.m_BootAddress = info.m_ImageAddresses[static_cast<size_t>(index)];
    return WriteFlashBootInfo(0, info);
}

// With noRestart the selection stays pending in flash and the call returns NURVO_OK.
// RebootFirmware would drop it again; RebootFirmwareAndRestartDriver leaves it in place.
NURVO_RESULT KyDeviceInt::SetFirmwareVariant(int variant, bool checkOnly, bool noRestart)
{
    bool restart = false;
    const NURVO_RESULT result = ChangeFirmwareVariant(variant, checkOnly, restart);
    if (NurvoFailed(result))
        return result;
    // A completed reboot returns NURVO_E_RESTART_REQD, so NURVO_OK from this method means that no
    // reboot was made.
    if (restart && !noRestart)
        return RebootFirmwareAndRestartDriver();
    return NURVO_OK;
}

NURVO_RESULT KyDeviceInt::SetTxControlForMultiPorts(const std::vector<int>& ports, int control)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    IOrbHal* orb = OrbHalOf();
    if (orb == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    std::vector<int> indices;
    // Callers count ports from 1, the HAL from 0: ports 1 and 3 become indices 0 and 2.
    for (int port : ports)
        indices.push_back(port - 1);
    return orb->MultiPortTxControlSet(indices, control);
}

//-----------------------------------------------------------------------------
// Reboot

NURVO_RESULT KyDeviceInt::RebootFirmware()
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    IDeviceInt* deviceInt = DeviceInt();
    if (deviceInt == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    // The reboot comes back in the running variant: a pending selection is
    // dropped, and a selection that cannot be dropped stops the reboot. A
    // card without variants has none.
    bool restart = false;
    // Asking for the running variant writes nothing if flash already selects it and otherwise puts
    // it back. The restart flag is not used, since a reboot follows anyway.
    const NURVO_RESULT dropped = ChangeFirmwareVariant(m_pDevice->FirmwareVariant(), false, restart);
    if (NurvoFailed(dropped) && dropped != NURVO_E_NOT_SUPPORTED)
        return dropped;
    // These boards take the other path, for example a PCIe board of type 2500, and the caller then
    // gets NURVO_E_RESTART_REQD instead of the plain result.
    const int typeNumber = m_pDevice->TypeNumber();
    if (m_pDevice->Category() == KY_CATEGORY_PCIE && typeNumber >= RestartTypeFirst
        && typeNumber <= RestartTypeLast)
        return RebootFirmwareAndRestartDriver();
    return deviceInt->RebootFirmware(RebootNow);
}

NURVO_RESULT KyDeviceInt::RebootFirmwareAndRestartDriver()
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    IDeviceInt* deviceInt = DeviceInt();
    if (deviceInt == nullptr
        || (m_pDevice->GetKyHal() == nullptr && m_pDevice->GetProxyCore() == nullptr))
        return NURVO_E_NOT_SUPPORTED;
    // Only without a reboot proxy does the firmware have to state that it supports the reboot. A
    // property that cannot be read stops the call just like a missing support.
    if (m_pDevice->GetProxyReboot(std::string()) == nullptr)
    {
        bool supported = false;
        const NURVO_RESULT result =
            PropertyGetBool("PROGRAMMING_SUPPORTS_FW_REBOOT", -1, supported);
        if (NurvoFailed(result))
            return result;
        if (!supported)
            return NURVO_E_NOT_SUPPORTED;
    }
    // Ports are probed only if the firmware status is fine. Otherwise the probe is skipped, so
    // that a device with faulty firmware can still be rebooted.
    if (m_pDevice->CheckFirmwareStatus() == NURVO_OK)
    {
        const NURVO_RESULT result = ProbeAllPorts();
        if (NurvoFailed(result))
            return result;
    }
    const NURVO_RESULT result = deviceInt->RebootFirmware(RebootAndRestart);
    // Success is reported as NURVO_E_RESTART_REQD, never as NURVO_OK, to tell the caller that the
    // driver has to be restarted.
    return NurvoFailed(result) ? result : NURVO_E_RESTART_REQD;
}

NURVO_RESULT KyDeviceInt::LoadPldFirmwareVariant(int variant)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    IYulDeviceInt* yul = dynamic_cast<IYulDeviceInt*>(m_pDevice);
    if (yul == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    return yul->LoadPldFirmwareVariant(variant);
}

// Block-based boards boot the variant whose boot code starts the firmware
// flash.
NURVO_RESULT KyDeviceInt::ChangeFirmwareVariant_Bb20(int variant, bool checkOnly, bool& restart)
{
    restart = false;
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    IPcieDevice* pcie = dynamic_cast<IPcieDevice*>(m_pDevice);
    if (pcie == nullptr)
        return NURVO_E_INTERNAL;
    KyFirmwarePackageDescInt package;
    NURVO_RESULT result = pcie->ReadFwPackageDesc(package, true);
    if (NurvoFailed(result))
        return result;
    const auto found = package.m_Variants.find(variant);
    if (found == package.m_Variants.end())
        return NURVO_E_NOT_FOUND;
    const std::vector<uint8_t>& bootCode = found->second.m_BootCode;
    std::vector<uint8_t> current;
    // Reads as many bytes as the wanted boot code has, so that the comparison below covers equal
    // lengths; vectors of different size would never be equal.
    result = pcie->ReadFwBootCode(current, static_cast<int>(bootCode.size()));
    if (NurvoFailed(result))
        return result;
    // As on the classic boards, the running variant and the flash content must both match before
    // the change is skipped.
    if (variant == m_pDevice->FirmwareVariant() && current == bootCode)
        return NURVO_OK;
    result = ProbeAllPorts();
    if (NurvoFailed(result) || checkOnly)
        return result;
    // Set before the write, so it is true even if the write fails. Callers must look at the result
    // first, as SetFirmwareVariant does.
    restart = true;
    result = pcie->WriteFwBootCode(bootCode);
    return NurvoFailed(result) ? result : NURVO_OK;
}
