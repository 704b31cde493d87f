// The internal device API: firmware package and release information, and
// the MD5 checks of the firmware-variant images.
//
// Placeholder: these operations answer NURVO_E_NOT_SUPPORTED until the
// package information is built.
#include "Programming/KyDeviceInt.h"

namespace {

NURVO_RESULT Unbuilt(const KyDeviceInt& device)
{
    return device.IsAttached() ? NURVO_E_NOT_SUPPORTED : NURVO_E_NOT_ATTACHED;
}

} // namespace

NURVO_RESULT KyDeviceInt::CheckFirmwarePackageHashes(
    std::vector<KyFirmwareVariantDescWithHash>& variants)
{
    (void)variants;
    return Unbuilt(*this);
}

NURVO_RESULT KyDeviceInt::CheckFirmwareVariantHash(const KyFirmwareVariantDescInt& variant,
                                                   std::string& hash)
{
    (void)variant;
    (void)hash;
    return Unbuilt(*this);
}

NURVO_RESULT KyDeviceInt::CheckFirmwareVariantHash(int variant, std::string& hash)
{
    (void)variant;
    (void)hash;
    return Unbuilt(*this);
}

NURVO_RESULT KyDeviceInt::CheckFirmwareVariantHash(int variant)
{
    (void)variant;
    return Unbuilt(*this);
}

NURVO_RESULT KyDeviceInt::GetFirmwarePackageDesc(KyFirmwarePackageDescInt& desc, bool reRead)
{
    (void)desc;
    (void)reRead;
    return Unbuilt(*this);
}

NURVO_RESULT KyDeviceInt::GetFirmwareReleaseNotes(int fwVersion, std::vector<std::wstring>& notes,
                                                  int typeNumber, int subType, int qualifier,
                                                  int fwVariant)
{
    (void)fwVersion;
    (void)notes;
    (void)typeNumber;
    (void)subType;
    (void)qualifier;
    (void)fwVariant;
    return Unbuilt(*this);
}

NURVO_RESULT KyDeviceInt::GetFirmwareReleaseNotes(std::map<int, std::vector<std::wstring>>& notes,
                                                  int typeNumber, int subType, int qualifier,
                                                  int fwVariant)
{
    (void)notes;
    (void)typeNumber;
    (void)subType;
    (void)qualifier;
    (void)fwVariant;
    return Unbuilt(*this);
}

NURVO_RESULT KyDeviceInt::GetLatestFwPackageVersion(int& version, int typeNumber, int subType)
{
    (void)version;
    (void)typeNumber;
    (void)subType;
    return Unbuilt(*this);
}

NURVO_RESULT KyDeviceInt::GetFwPackageBuildDates(std::map<int, KyFwBuildDateTime>& dates,
                                                 int typeNumber, int subType)
{
    (void)dates;
    (void)typeNumber;
    (void)subType;
    return Unbuilt(*this);
}

NURVO_RESULT KyDeviceInt::GetFwPackageReleaseNotes(
    std::map<int, std::vector<FwVariantNotes>>& notes, int typeNumber, int subType)
{
    (void)notes;
    (void)typeNumber;
    (void)subType;
    return Unbuilt(*this);
}

NURVO_RESULT KyDeviceInt::GetFirmwareDescriptions(std::map<int, std::wstring>& descriptions,
                                                  int typeNumber, int subType)
{
    (void)descriptions;
    (void)typeNumber;
    (void)subType;
    return Unbuilt(*this);
}

NURVO_RESULT KyDeviceInt::GetFirmwareInfo(FirmwareInfo& info, int typeNumber, int subType,
                                          int qualifier, int fwVariant)
{
    (void)info;
    (void)typeNumber;
    (void)subType;
    (void)qualifier;
    (void)fwVariant;
    return Unbuilt(*this);
}

NURVO_RESULT KyDeviceInt::GetFirmwareInfo(std::map<int, FirmwareInfo>& infos, int typeNumber,
                                          int subType, int qualifier, int fwVariant)
{
    (void)infos;
    (void)typeNumber;
    (void)subType;
    (void)qualifier;
    (void)fwVariant;
    return Unbuilt(*this);
}
