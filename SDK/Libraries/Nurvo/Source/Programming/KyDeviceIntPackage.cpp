// The internal device API: firmware package and release information, and
// the MD5 checks of the firmware-variant images.
#include "Device/IPcieDevice.h"
#include "Programming/FwImageHash.h"
#include "Programming/KyDeviceInt.h"
#include "Programming/KyFirmwareInfo.h"

namespace {

// The flash that both the access and the read calls below name; they have to agree, as the access
// is taken for this flash.
const char* const FirmwareFlash = "FPGA_FIRMWARE";

// The firmware flash of the whole device through the SPI-MF operations.
class KyDeviceIntFirmwareFlash : public IFwImageFlash
{
public:
    explicit KyDeviceIntFirmwareFlash(KyDeviceInt& device) : m_Device(device) {}

    // One call for both directions: acquire is true to take the access and false to give it back.
    NURVO_RESULT ExclAccess(bool acquire) override
    {
        return m_Device.EepromSpiMfExclAccess(-1, FirmwareFlash, acquire);
    }
    NURVO_RESULT Read(uint32_t address, uint32_t length, uint8_t* buffer) override
    {
        // The device API takes signed values, so address and length are expected to stay below 2
        // GB.
        return m_Device.EepromSpiMfRead(-1, FirmwareFlash, static_cast<int>(address), static_cast<int>(length),
                                       buffer);
    }

private:
    KyDeviceInt& m_Device;
};

// The property store and variant tables of the attached device.
class KyDeviceIntFwInfo : public IFwInfoSource
{
public:
    explicit KyDeviceIntFwInfo(KyDeviceInt& device) : m_Device(device) {}

    bool IsAttached() override { return m_Device.IsAttached(); }
    // Fills in the selectors of the device itself. The type, subtype, hardware revision and
    // variant come from the stored description, the two versions from the device object. Without a
    // device object both versions are -1. The hardware revision serves as the qualifier.
    void OwnIdentity(KyFwSelectors& own, int& fwPackageVersion) override
    {
        const KyDeviceDesc& desc = m_Device.m_DvcDesc;
        IDevice* device = m_Device.m_pDevice;
        own.m_TypeNumber = desc.m_TypeNumber;
        own.m_SubType = desc.m_SubType;
        own.m_Qualifier = desc.m_HwRevision;
        own.m_FwVersion = device != nullptr ? device->FirmwareVersion() : -1;
        own.m_FwVariant = desc.m_FirmwareVariant;
        fwPackageVersion = device != nullptr ? device->FwPackageVersion() : -1;
    }
    NURVO_RESULT PropertyGetString(const char* name, char* buffer, int& length, const KyFwSelectors& s) override
    {
        // The selectors are spread into single arguments whose order matters: several are plain
        // numbers, so a swap would not be noticed by the compiler.
        return m_Device.PropertyGetString(name, -1, buffer, length, s.m_TypeNumber, s.m_SubType, s.m_Qualifier,
                                          s.m_FwVersion, s.m_FwVariant);
    }
    NURVO_RESULT PropertyGetBool(const char* name, bool& value, const KyFwSelectors& s) override
    {
        return m_Device.PropertyGetBool(name, -1, value, s.m_TypeNumber, s.m_SubType, s.m_Qualifier, s.m_FwVersion,
                                        s.m_FwVariant);
    }
    NURVO_RESULT GetFirmwareVariants(std::vector<int>& variants, int typeNumber, int subType) override
    {
        return m_Device.GetFirmwareVariants(variants, typeNumber, subType);
    }
    NURVO_RESULT GetPackageHistoryForFwVariant(int variant, std::map<int, int>& history, int typeNumber,
                                               int subType) override
    {
        return m_Device.GetPackageHistoryForFwVariant(variant, history, typeNumber, subType);
    }
    NURVO_RESULT GetLatestFirmwareVersion(int& version, int typeNumber, int subType, int qualifier,
                                          int fwVariant) override
    {
        return m_Device.GetLatestFirmwareVersion(version, typeNumber, subType, qualifier, fwVariant);
    }

private:
    KyDeviceInt& m_Device;
};

} // namespace

// Reads the package description afresh from the device, then lets CheckFwPackageHashes compare the
// images in the flash against it and fill in variants. If the description cannot be read, the
// flash is not touched and variants stays as it was.
NURVO_RESULT KyDeviceInt::CheckFirmwarePackageHashes(std::vector<KyFirmwareVariantDescWithHash>& variants)
{
    KyFirmwarePackageDescInt package; // not attached: NURVO_E_NOT_ATTACHED
    NURVO_RESULT result = GetFirmwarePackageDesc(package, true);
    if (NurvoFailed(result))
        return result;
    KyDeviceIntFirmwareFlash flash(*this);
    return CheckFwPackageHashes(flash, package, variants);
}

NURVO_RESULT KyDeviceInt::CheckFirmwareVariantHash(const KyFirmwareVariantDescInt& variant, std::string& hash)
{
    // Cleared before the first check, so a failure does not leave a hash from an earlier call.
    // This overload reads no package description, so it has to test for an attached device itself.
    hash.clear();
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    KyDeviceIntFirmwareFlash flash(*this);
    return CheckFwVariantHash(flash, variant, hash);
}

// Looks the variant number up in the package on the device and passes its description to the
// overload above. The package is read before the number is checked, so a detached device gives
// NURVO_E_NOT_ATTACHED even for variant 0.
NURVO_RESULT KyDeviceInt::CheckFirmwareVariantHash(int variant, std::string& hash)
{
    hash.clear();
    KyFirmwarePackageDescInt package; // not attached: NURVO_E_NOT_ATTACHED
    NURVO_RESULT result = GetFirmwarePackageDesc(package, true);
    if (NurvoFailed(result))
        return result;
    // Numbers start at 1: 0 or -1 is an invalid argument, while a positive number that the package
    // lacks gives NURVO_E_NOT_FOUND.
    if (variant < 1)
        return NURVO_E_INVALID_ARG;
    auto found = package.m_Variants.find(variant);
    if (found == package.m_Variants.end())
        return NURVO_E_NOT_FOUND;
    return CheckFirmwareVariantHash(found->second, hash);
}

NURVO_RESULT KyDeviceInt::CheckFirmwareVariantHash(int variant)
{
    // For callers who want the verdict alone; the computed hash is dropped.
    std::string hash;
    return CheckFirmwareVariantHash(variant, hash);
}

NURVO_RESULT KyDeviceInt::GetFirmwarePackageDesc(KyFirmwarePackageDescInt& desc, bool reRead)
{
    // Tested apart from the device kind, because ReadFwPackageDesc reports a detached device as
    // NURVO_E_NOT_SUPPORTED, too.
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    // Both conditions are needed: the right driver and a device object with the PCIe interface.
    if (!IsUsingKyPcieDriver() || dynamic_cast<IPcieDevice*>(m_pDevice) == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    NURVO_RESULT result = ReadFwPackageDesc(desc, reRead);
    // Any code that does not count as a failure is reduced to NURVO_OK, so callers see no other
    // success codes from here.
    return NurvoFailed(result) ? result : NURVO_OK;
}

NURVO_RESULT KyDeviceInt::ReadFwPackageDesc(KyFirmwarePackageDescInt& desc, bool reRead)
{
    // The bare read, without the driver check of GetFirmwarePackageDesc. A detached device and one
    // without the PCIe interface both end as a null pointer and get the same error.
    IPcieDevice* device = IsAttached() ? dynamic_cast<IPcieDevice*>(m_pDevice) : nullptr;
    return device != nullptr ? device->ReadFwPackageDesc(desc, reRead) : NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT KyDeviceInt::GetFirmwareDescriptions(std::map<int, std::wstring>& descriptions, int typeNumber,
                                                  int subType)
{
    // This and the methods below work the same way: an adapter on the stack gives the reader
    // access to this device, and a temporary reader does the work within the one statement.
    // Nothing is kept between calls.
    KyDeviceIntFwInfo source(*this);
    return KyFirmwareInfoReader(source).GetFirmwareDescriptions(descriptions, typeNumber, subType);
}

NURVO_RESULT KyDeviceInt::GetFirmwareReleaseNotes(int fwVersion, std::vector<std::wstring>& notes, int typeNumber,
                                                  int subType, int qualifier, int fwVariant)
{
    // Notes of a single firmware version; the overload below takes no version and fills a map
    // instead.
    KyDeviceIntFwInfo source(*this);
    return KyFirmwareInfoReader(source).GetFirmwareReleaseNotes(fwVersion, notes, typeNumber, subType, qualifier,
                                                                fwVariant);
}

NURVO_RESULT KyDeviceInt::GetFirmwareReleaseNotes(std::map<int, std::vector<std::wstring>>& notes, int typeNumber,
                                                  int subType, int qualifier, int fwVariant)
{
    KyDeviceIntFwInfo source(*this);
    return KyFirmwareInfoReader(source).GetFirmwareReleaseNotes(notes, typeNumber, subType, qualifier, fwVariant);
}

NURVO_RESULT KyDeviceInt::GetLatestFwPackageVersion(int& version, int typeNumber, int subType)
{
    // The selectors are passed on as given, here and in the other queries; the reader can get the
    // device's own values through OwnIdentity.
    KyDeviceIntFwInfo source(*this);
    return KyFirmwareInfoReader(source).GetLatestFwPackageVersion(version, typeNumber, subType);
}

NURVO_RESULT KyDeviceInt::GetFwPackageBuildDates(std::map<int, KyFwBuildDateTime>& dates, int typeNumber,
                                                 int subType)
{
    KyDeviceIntFwInfo source(*this);
    return KyFirmwareInfoReader(source).GetFwPackageBuildDates(dates, typeNumber, subType);
}

NURVO_RESULT KyDeviceInt::GetFwPackageReleaseNotes(std::map<int, std::vector<FwVariantNotes>>& notes,
                                                   int typeNumber, int subType)
{
    KyDeviceIntFwInfo source(*this);
    return KyFirmwareInfoReader(source).GetFwPackageReleaseNotes(notes, typeNumber, subType);
}

NURVO_RESULT KyDeviceInt::GetFirmwareInfo(FirmwareInfo& info, int typeNumber, int subType, int qualifier,
                                          int fwVariant)
{
    // Fills one FirmwareInfo, while the next overload fills a map of them; the type of the first
    // argument decides which reader method runs.
    KyDeviceIntFwInfo source(*this);
    return KyFirmwareInfoReader(source).GetFirmwareInfo(info, typeNumber, subType, qualifier, fwVariant);
}

NURVO_RESULT KyDeviceInt::GetFirmwareInfo(std::map<int, FirmwareInfo>& infos, int typeNumber, int subType,
                                          int qualifier, int fwVariant)
{
    KyDeviceIntFwInfo source(*this);
    return KyFirmwareInfoReader(source).GetFirmwareInfo(infos, typeNumber, subType, qualifier, fwVariant);
}
