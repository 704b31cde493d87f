// Firmware information of a board type from the device's property store:
// variant descriptions, release notes and build dates of the firmware
// versions, the history and build dates of the firmware packages.
//
// Properties are read for the whole device with five selectors: type number,
// sub-type, identity word 2 (the qualifier), firmware version and firmware
// variant. Operations that take a type number of -1 use the attached
// device's own values for the selectors they name. A property that is not
// found (NURVO_E_NOT_FOUND) is skipped as each operation says; every other
// failure is returned at once, the outputs holding what was built so far.
#ifndef NURVO_PROGRAMMING_KYFIRMWAREINFO_H
#define NURVO_PROGRAMMING_KYFIRMWAREINFO_H

#include "Device/KyFirmwarePackageDesc.h"
#include "Nurvo.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

// One firmware version of a variant.
struct KyFirmwareReleaseInfo
{
    int m_FwVersion = 0;
    int m_FwVariant = 0;
    int m_Reserved = -1;
    KyFwBuildDateTime m_BuildDate;
    bool m_Obsolete = false;
    std::vector<std::wstring> m_ReleaseNotes; // one text per line
};

// Everything about one variant.
struct KyFirmwareInfo
{
    int m_FwVariant = 0;
    int m_LatestFwVersion = -1;
    std::wstring m_Description;
    std::map<int, KyFirmwareReleaseInfo> m_Releases; // by firmware version
};

// The release notes of one variant's firmware in a package.
struct KyFwVariantNotes
{
    int m_FwVariant = 0;
    std::vector<std::wstring> m_ReleaseNotes;
};

// The property-store selectors after the port.
struct KyFwSelectors
{
    int m_TypeNumber;
    int m_SubType;
    int m_Qualifier; // identity word 2
    int m_FwVersion;
    int m_FwVariant;
};

// What the firmware information needs of the attached device.
class IFwInfoSource
{
public:
    virtual ~IFwInfoSource() = default;

    virtual bool IsAttached() = 0;
    // The device's own selectors and its firmware-package version (below 0
    // without a package).
    virtual void OwnIdentity(KyFwSelectors& own, int& fwPackageVersion) = 0;
    // length in: the buffer's capacity, out: the text's length.
    virtual NURVO_RESULT PropertyGetString(const char* name, char* buffer, int& length,
                                           const KyFwSelectors& selectors) = 0;
    virtual NURVO_RESULT PropertyGetBool(const char* name, bool& value, const KyFwSelectors& selectors) = 0;
    // The variant numbers of the board type ("DVC_FW_VARIANTS").
    virtual NURVO_RESULT GetFirmwareVariants(std::vector<int>& variants, int typeNumber, int subType) = 0;
    // Package version to the variant's firmware version (-1: none).
    virtual NURVO_RESULT GetPackageHistoryForFwVariant(int variant, std::map<int, int>& history, int typeNumber,
                                                       int subType) = 0;
    virtual NURVO_RESULT GetLatestFirmwareVersion(int& version, int typeNumber, int subType, int qualifier,
                                                  int fwVariant) = 0;
};

// Parses a build-date text of 16 characters (year in characters 1-4, month
// 6-7, day 9-10, hour 12-13, minute 15-16); false leaves the date as it was.
bool ParseFwBuildDate(const std::string& text, KyFwBuildDateTime& date);

// The information operations over a source; results as the internal device
// API gives them (NURVO_E_NOT_ATTACHED without a device).
class KyFirmwareInfoReader
{
public:
    explicit KyFirmwareInfoReader(IFwInfoSource& source) : m_Source(source) {}

    // Descriptions of all variants ("FIRMWARE_DESCR"), keyed by -1 for a
    // board type without variants.
    NURVO_RESULT GetFirmwareDescriptions(std::map<int, std::wstring>& descriptions, int typeNumber, int subType);
    // The release notes of one firmware version; NURVO_E_NOT_FOUND when it
    // has none.
    NURVO_RESULT GetFirmwareReleaseNotes(int fwVersion, std::vector<std::wstring>& notes, int typeNumber,
                                         int subType, int qualifier, int fwVariant);
    // The release notes of every firmware version up to the device's latest.
    NURVO_RESULT GetFirmwareReleaseNotes(std::map<int, std::vector<std::wstring>>& notes, int typeNumber,
                                         int subType, int qualifier, int fwVariant);
    // Per package version, the notes of each variant's firmware that changed
    // in it.
    NURVO_RESULT GetFwPackageReleaseNotes(std::map<int, std::vector<KyFwVariantNotes>>& notes, int typeNumber,
                                          int subType);
    // Build dates of the packages 0 to the latest (zero when unknown).
    NURVO_RESULT GetFwPackageBuildDates(std::map<int, KyFwBuildDateTime>& dates, int typeNumber, int subType);
    // The highest package version in the history of any variant (-1: none).
    NURVO_RESULT GetLatestFwPackageVersion(int& version, int typeNumber, int subType);
    NURVO_RESULT GetFirmwareInfo(KyFirmwareInfo& info, int typeNumber, int subType, int qualifier, int fwVariant);
    // One variant, or all (fwVariant -1).
    NURVO_RESULT GetFirmwareInfo(std::map<int, KyFirmwareInfo>& infos, int typeNumber, int subType,
                                 int qualifier, int fwVariant);

private:
    typedef std::function<NURVO_RESULT(int variant, const std::map<int, int>& history)> HistoryVisitor;

    // The package history of each variant of the board type, in the order of
    // its variant table; the first failure ends the walk.
    NURVO_RESULT WalkHistories(int typeNumber, int subType, const HistoryVisitor& visit);
    // A text property, widened byte by byte.
    NURVO_RESULT ReadText(const std::string& name, const KyFwSelectors& selectors, std::string& text);

    IFwInfoSource& m_Source;
};

#endif // NURVO_PROGRAMMING_KYFIRMWAREINFO_H
