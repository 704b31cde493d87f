/*
 * Answers queries about firmware descriptions, versions, build dates and release notes by
 * composing property names, such as FIRMWARE_RELEASE_N3_0, and looking them up in m_Source. Texts
 * come in through ReadText and are widened for the caller, and package queries go through
 * WalkHistories, which hands each variant's package history to a visitor. Results from
 * NURVO_E_ATTACHED upwards are treated as errors, but NURVO_E_NOT_FOUND often marks just a gap
 * that is skipped. In several queries a type number of -1 means the attached device, whose
 * selectors OwnIdentity supplies.
 */
#include "Programming/KyFirmwareInfo.h"

#include <algorithm>

namespace {

// Texts of the property store are read into a buffer of this many bytes.
constexpr int TextBufferSize = 96;

// Maps each byte to one wide character without decoding. The loop variable is unsigned so that
// bytes above 0x7F do not become negative.
std::wstring Widen(const std::string& text)
{
    std::wstring wide;
    for (unsigned char c : text)
        wide += static_cast<wchar_t>(c);
    return wide;
}

// Reads exactly length decimal digits; a sign or a space makes it fail. The caller must make sure
// that at + length lies within the text. value is written only on success, and the fields used
// here have at most four digits, so the sum cannot overflow.
bool ParseField(const std::string& text, size_t at, size_t length, int32_t& value)
{
    int32_t parsed = 0;
    for (size_t i = at; i < at + length; ++i)
    {
        if (text[i] < '0' || text[i] > '9')
            return false;
        parsed = parsed * 10 + (text[i] - '0');
    }
    value = parsed;
    return true;
}

} // namespace

// Takes the fields from fixed positions, as in "2021-03-15 14:30", which gives year 2021, month 3,
// day 15, hour 14 and minute 30. The characters between the fields are not looked at, and anything
// after the sixteenth is ignored.
bool ParseFwBuildDate(const std::string& text, KyFwBuildDateTime& date)
{
    if (text.size() < 16)
        return false;
    // Parsing goes into a local, so a text that fails halfway leaves the caller's date unchanged.
    KyFwBuildDateTime parsed;
    if (!ParseField(text, 0, 4, parsed.m_Year) || !ParseField(text, 5, 2, parsed.m_Month) ||
        !ParseField(text, 8, 2, parsed.m_Day) || !ParseField(text, 11, 2, parsed.m_Hour) ||
        !ParseField(text, 14, 2, parsed.m_Minute))
        return false;
    date = parsed;
    return true;
}

NURVO_RESULT KyFirmwareInfoReader::ReadText(const std::string& name, const KyFwSelectors& selectors,
                                            std::string& text)
{
    char buffer[TextBufferSize] = {};
    int length = TextBufferSize;
    NURVO_RESULT result = m_Source.PropertyGetString(name.c_str(), buffer, length, selectors);
    if (result >= NURVO_E_ATTACHED)
        return result;
    // The reported length is brought into the range 0 to 96 before it is used as a bound: 200
    // becomes 96 and -1 becomes 0, which gives an empty text. The text then ends at the first zero
    // byte within that range, or at the bound if there is none.
    length = std::max(0, std::min(length, TextBufferSize));
    text.assign(buffer, std::find(buffer, buffer + length, '\0'));
    return result;
}

NURVO_RESULT KyFirmwareInfoReader::GetFirmwareDescriptions(std::map<int, std::wstring>& descriptions,
                                                           int typeNumber, int subType)
{
    descriptions.clear();
    if (!m_Source.IsAttached())
        return NURVO_E_NOT_ATTACHED;
    KyFwSelectors selectors = {typeNumber, subType, 0, 0, -1};
    int packageVersion = -1;
    if (typeNumber == -1)
        m_Source.OwnIdentity(selectors, packageVersion);
    std::vector<int> variants;
    NURVO_RESULT result = m_Source.GetFirmwareVariants(variants, selectors.m_TypeNumber, selectors.m_SubType);
    if (result >= NURVO_E_ATTACHED && result != NURVO_E_NOT_FOUND)
        return result;
    // A type without variants is still asked once, with variant -1, and its description is then
    // stored under the key -1.
    if (result == NURVO_E_NOT_FOUND || variants.empty())
        variants.assign(1, -1);
    for (int variant : variants)
    {
        selectors.m_FwVariant = variant;
        std::string text;
        result = ReadText("FIRMWARE_DESCR", selectors, text);
        // A variant without a description is left out of the map and does not fail the query.
        if (result == NURVO_E_NOT_FOUND)
            continue;
        if (result >= NURVO_E_ATTACHED)
            return result;
        descriptions[variant] = Widen(text);
    }
    return NURVO_OK;
}

NURVO_RESULT KyFirmwareInfoReader::GetFirmwareReleaseNotes(int fwVersion, std::vector<std::wstring>& notes,
                                                           int typeNumber, int subType, int qualifier,
                                                           int fwVariant)
{
    if (!m_Source.IsAttached())
        return NURVO_E_NOT_ATTACHED;
    notes.clear();
    const KyFwSelectors selectors = {typeNumber, subType, qualifier, 0, fwVariant};
    for (int line = 0;; ++line)
    {
        std::string text;
        NURVO_RESULT result =
            ReadText("FIRMWARE_RELEASE_N" + std::to_string(fwVersion) + "_" + std::to_string(line), selectors, text);
        if (result == NURVO_E_NOT_FOUND)
            return notes.empty() ? NURVO_E_NOT_FOUND : NURVO_OK;
        if (result >= NURVO_E_ATTACHED)
            return result;
        notes.push_back(Widen(text));
    }
}

NURVO_RESULT KyFirmwareInfoReader::GetFirmwareReleaseNotes(std::map<int, std::vector<std::wstring>>& notes,
                                                           int typeNumber, int subType, int qualifier,
                                                           int fwVariant)
{
    if (!m_Source.IsAttached())
        return NURVO_E_NOT_ATTACHED;
    notes.clear();
    int latest = -1;
    NURVO_RESULT result = m_Source.GetLatestFirmwareVersion(latest, -1, -1, 0, -1);
    if (result >= NURVO_E_ATTACHED)
        return result;
    for (int version = 0; version <= latest; ++version)
    {
        std::vector<std::wstring> lines;
        result = GetFirmwareReleaseNotes(version, lines, typeNumber, subType, qualifier, fwVariant);
        // Versions without notes are passed over, so the keys of the map can have gaps.
        if (result == NURVO_E_NOT_FOUND)
            continue;
        if (result >= NURVO_E_ATTACHED)
            return result;
        notes[version] = lines;
    }
    return NURVO_OK;
}

// Calls visit once for each variant with its map from package version to firmware version. The
// first error, whether from the source or from the visitor, ends the walk and is returned.
// NURVO_E_NOT_FOUND gets no special treatment here.
NURVO_RESULT KyFirmwareInfoReader::WalkHistories(int typeNumber, int subType, const HistoryVisitor& visit)
{
    std::vector<int> variants;
    NURVO_RESULT result = m_Source.GetFirmwareVariants(variants, typeNumber, subType);
    if (result >= NURVO_E_ATTACHED)
        return result;
    for (int variant : variants)
    {
        std::map<int, int> history;
        result = m_Source.GetPackageHistoryForFwVariant(variant, history, typeNumber, subType);
        // The visitor runs only on a history that was read successfully; the test below then
        // covers both the read and the visit.
        if (result < NURVO_E_ATTACHED)
            result = visit(variant, history);
        if (result >= NURVO_E_ATTACHED)
            return result;
    }
    return NURVO_OK;
}

NURVO_RESULT KyFirmwareInfoReader::GetLatestFwPackageVersion(int& version, int typeNumber, int subType)
{
    if (!m_Source.IsAttached())
        return NURVO_E_NOT_ATTACHED;
    // The histories are requested by type and subtype, so -1 is replaced by the device's own
    // numbers first.
    if (typeNumber == -1)
    {
        KyFwSelectors own = {};
        int packageVersion = -1;
        m_Source.OwnIdentity(own, packageVersion);
        typeNumber = own.m_TypeNumber;
        subType = own.m_SubType;
    }
    // Remains -1 when no variant has any package, and callers that loop from 0 up to the version
    // then do nothing.
    version = -1;
    return WalkHistories(typeNumber, subType, [&version](int, const std::map<int, int>& history) {
        // The map is sorted by package version, so its last key is the newest. Variants whose
        // histories end at 5 and 7 give 7.
        if (!history.empty())
            version = std::max(version, history.rbegin()->first);
        return NURVO_OK;
    });
}

NURVO_RESULT KyFirmwareInfoReader::GetFwPackageBuildDates(std::map<int, KyFwBuildDateTime>& dates, int typeNumber,
                                                          int subType)
{
    dates.clear();
    int latest = -1;
    // This call also makes the attach check for the method.
    NURVO_RESULT result = GetLatestFwPackageVersion(latest, typeNumber, subType);
    if (result >= NURVO_E_ATTACHED)
        return result;
    const KyFwSelectors selectors = {typeNumber, subType, 0, 0, -1};
    for (int version = 0; version <= latest; ++version)
    {
        // The entry is created before the text is read, so each version up to the latest has one,
        // and a version without a usable date keeps the default value.
        KyFwBuildDateTime& date = dates[version];
        std::string text;
        // A failed read is not passed on. The text must have exactly 16 characters here, which is
        // stricter than ParseFwBuildDate, where longer texts are accepted.
        if (ReadText("FIRMWARE_PACKAGE_BUILD_DATE_" + std::to_string(version), selectors, text) < NURVO_E_ATTACHED &&
            text.size() == 16)
            ParseFwBuildDate(text, date);
    }
    return NURVO_OK;
}

NURVO_RESULT KyFirmwareInfoReader::GetFwPackageReleaseNotes(std::map<int, std::vector<KyFwVariantNotes>>& notes,
                                                            int typeNumber, int subType)
{
    notes.clear();
    if (!m_Source.IsAttached())
        return NURVO_E_NOT_ATTACHED;
    int qualifier = 0;
    if (typeNumber == -1)
    {
        KyFwSelectors own = {};
        int packageVersion = -1;
        m_Source.OwnIdentity(own, packageVersion);
        // A negative package version from the device's identity means there is no package to
        // report on, so the walk is not begun.
        if (packageVersion < 0)
            return NURVO_E_NOT_SUPPORTED;
        typeNumber = own.m_TypeNumber;
        subType = own.m_SubType;
        qualifier = own.m_Qualifier;
    }
    return WalkHistories(typeNumber, subType, [&](int variant, const std::map<int, int>& history) {
        int previous = -1;
        for (const auto& entry : history)
        {
            // A package is listed for a variant only when it brings a firmware version different
            // from the package before it, and -1 counts as no firmware. The history 0:2, 1:2, 2:3
            // gives notes for packages 0 and 2.
            if (entry.second != -1 && entry.second != previous)
            {
                KyFwVariantNotes changed;
                changed.m_FwVariant = variant;
                NURVO_RESULT result = GetFirmwareReleaseNotes(entry.second, changed.m_ReleaseNotes, typeNumber,
                                                              subType, qualifier, variant);
                if (result >= NURVO_E_ATTACHED)
                    return result;
                notes[entry.first].push_back(changed);
            }
            // Also updated for -1, so a firmware version that returns after such a gap is listed
            // again: 0:2, 1:-1, 2:2 gives packages 0 and 2.
            previous = entry.second;
        }
        return NURVO_OK;
    });
}

NURVO_RESULT KyFirmwareInfoReader::GetFirmwareInfo(KyFirmwareInfo& info, int typeNumber, int subType,
                                                   int qualifier, int fwVariant)
{
    info = KyFirmwareInfo();
    if (!m_Source.IsAttached())
        return NURVO_E_NOT_ATTACHED;
    KyFwSelectors selectors = {typeNumber, subType, qualifier, 0, fwVariant};
    if (typeNumber == -1)
    {
        int packageVersion = -1;
        m_Source.OwnIdentity(selectors, packageVersion);
        // The queries below start from version 0 for an explicit type as well; the version of each
        // release is set in ofVersion inside the loop.
        selectors.m_FwVersion = 0;
    }
    info.m_FwVariant = selectors.m_FwVariant;
    std::string text;
    // The description is optional: if it cannot be read, the field keeps its default and the query
    // goes on.
    if (ReadText("FIRMWARE_DESCR", selectors, text) < NURVO_E_ATTACHED)
        info.m_Description = Widen(text);
    NURVO_RESULT result = m_Source.GetLatestFirmwareVersion(info.m_LatestFwVersion, selectors.m_TypeNumber,
                                                            selectors.m_SubType, selectors.m_Qualifier,
                                                            selectors.m_FwVariant);
    if (result >= NURVO_E_ATTACHED)
        return result;
    for (int version = 0; version <= info.m_LatestFwVersion; ++version)
    {
        KyFirmwareReleaseInfo release;
        release.m_FwVersion = version;
        release.m_FwVariant = selectors.m_FwVariant;
        result = GetFirmwareReleaseNotes(version, release.m_ReleaseNotes, selectors.m_TypeNumber,
                                         selectors.m_SubType, selectors.m_Qualifier, selectors.m_FwVariant);
        // The release notes decide whether a version is listed. One without notes is left out, and
        // its build date and obsolete flag are not asked for.
        if (result == NURVO_E_NOT_FOUND)
            continue;
        if (result >= NURVO_E_ATTACHED)
            return result;
        // The date and the obsolete flag are looked up with the version in the selectors as well
        // as in the property name. A copy is used so that the shared selectors stay the same for
        // the next round.
        KyFwSelectors ofVersion = selectors;
        ofVersion.m_FwVersion = version;
        result = ReadText("FIRMWARE_RELEASE_BUILD_DATE_" + std::to_string(version), ofVersion, text);
        // A missing build date is tolerated and leaves the default date in the release, while
        // another error ends the query.
        if (result >= NURVO_E_ATTACHED && result != NURVO_E_NOT_FOUND)
            return result;
        if (result < NURVO_E_ATTACHED)
            ParseFwBuildDate(text, release.m_BuildDate);
        result = m_Source.PropertyGetBool(("FIRMWARE_RELEASE_OBSOLETE_" + std::to_string(version)).c_str(),
                                          release.m_Obsolete, ofVersion);
        // Without the property a release counts as not obsolete.
        if (result == NURVO_E_NOT_FOUND)
            release.m_Obsolete = false;
        else if (result >= NURVO_E_ATTACHED)
            return result;
        // Stored only when the release is complete. After an error, info still holds the releases
        // finished before it.
        info.m_Releases[version] = release;
    }
    return NURVO_OK;
}

NURVO_RESULT KyFirmwareInfoReader::GetFirmwareInfo(std::map<int, KyFirmwareInfo>& infos, int typeNumber,
                                                   int subType, int qualifier, int fwVariant)
{
    if (!m_Source.IsAttached())
        return NURVO_E_NOT_ATTACHED;
    KyFwSelectors selectors = {typeNumber, subType, qualifier, 0, fwVariant};
    int packageVersion = -1;
    if (typeNumber == -1)
        m_Source.OwnIdentity(selectors, packageVersion);
    else
    {
        KyFwSelectors own = {};
        // With an explicit type only the package version is wanted from the attached device. The
        // identity goes into a separate object so that the caller's selectors are not overwritten.
        m_Source.OwnIdentity(own, packageVersion);
    }
    std::vector<int> variants;
    // A given variant is used alone. Otherwise a device without a package version, or a type for
    // which no variants are found, is queried once with variant -1, and in the remaining case each
    // variant found gets an entry.
    if (selectors.m_FwVariant != -1)
        variants.assign(1, selectors.m_FwVariant);
    else if (packageVersion < 0)
        variants.assign(1, -1);
    else
    {
        NURVO_RESULT result = m_Source.GetFirmwareVariants(variants, selectors.m_TypeNumber, selectors.m_SubType);
        if (result == NURVO_E_NOT_FOUND)
            variants.assign(1, -1);
        else if (result >= NURVO_E_ATTACHED)
            return result;
    }
    // Cleared only after the variants are known, so an error before this point leaves the caller's
    // map as it was.
    infos.clear();
    for (int variant : variants)
    {
        // Each entry is filled in place. If one variant fails, its partly filled entry and those
        // before it remain in the map.
        NURVO_RESULT result = GetFirmwareInfo(infos[variant], selectors.m_TypeNumber, selectors.m_SubType,
                                              selectors.m_Qualifier, variant);
        if (result >= NURVO_E_ATTACHED)
            return result;
    }
    return NURVO_OK;
}
