// Firmware information from a property store in memory: descriptions,
// release notes, package history, build dates, and the selectors each
// operation reads with.
#include "Programming/KyFirmwareInfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <tuple>

namespace {

// Runs KyFirmwareInfoReader against MemorySource, a property source that answers from maps. A test
// fills the maps under exact keys of property name and five selectors, so a read with one wrong
// selector finds nothing and the expectation on the result fails. The source also logs its reads
// and its questions about variants, histories and latest versions, which shows how the reader
// resolved -1 arguments. Tests change one source step by step, so a later check can depend on what
// an earlier block left in it.
typedef std::tuple<std::string, int, int, int, int, int> Key; // name and the five selectors

// The order type, sub-type, qualifier, firmware version, variant must match the keys that the
// tests spell out by hand, such as Key("FIRMWARE_DESCR", 2180, 1, 7, 5, -1).
Key KeyOf(const std::string& name, const KyFwSelectors& s)
{
    return Key(name, s.m_TypeNumber, s.m_SubType, s.m_Qualifier, s.m_FwVersion, s.m_FwVariant);
}

// The device: type 2180, sub-type 1, identity word 2 7, firmware version 5,
// variant 2, package version 3.
class MemorySource : public IFwInfoSource
{
public:
    bool IsAttached() override { return m_Attached; }
    void OwnIdentity(KyFwSelectors& own, int& fwPackageVersion) override
    {
        own = m_Own;
        fwPackageVersion = m_PackageVersion;
    }
    // The length goes in as the capacity of the buffer and comes back as the length of the text.
    // On a failure neither is touched.
    NURVO_RESULT PropertyGetString(const char* name, char* buffer, int& length, const KyFwSelectors& s) override
    {
        m_Reads.push_back(KeyOf(name, s));
        // Holds the reader to a 96-byte buffer on every text read, whichever operation makes it.
        EXPECT_EQ(96, length);
        // Errors are looked up before texts, so a test can make a stored line fail without
        // removing it, and clearing m_Errors brings the text back.
        auto error = m_Errors.find(KeyOf(name, s));
        if (error != m_Errors.end())
            return error->second;
        auto text = m_Texts.find(KeyOf(name, s));
        if (text == m_Texts.end())
            return NURVO_E_NOT_FOUND;
        // Texts in the tests must stay below 96 characters, because strncpy adds no terminator
        // once the text fills the buffer.
        std::strncpy(buffer, text->second.c_str(), static_cast<size_t>(length));
        length = static_cast<int>(text->second.size());
        return NURVO_OK;
    }
    NURVO_RESULT PropertyGetBool(const char* name, bool& value, const KyFwSelectors& s) override
    {
        m_Reads.push_back(KeyOf(name, s));
        auto error = m_Errors.find(KeyOf(name, s));
        if (error != m_Errors.end())
            return error->second;
        auto flag = m_Flags.find(KeyOf(name, s));
        // An unset flag answers NURVO_E_NOT_FOUND and leaves the value alone, so what a missing
        // flag means is up to the reader.
        if (flag == m_Flags.end())
            return NURVO_E_NOT_FOUND;
        value = flag->second;
        return NURVO_OK;
    }
    NURVO_RESULT GetFirmwareVariants(std::vector<int>& variants, int typeNumber, int subType) override
    {
        // Logs the numbers as they arrive, so a test can tell a -1 passed through from one
        // replaced by the device's own type.
        m_Asked.push_back("variants " + std::to_string(typeNumber) + " " + std::to_string(subType));
        // The list is handed over even when the result is a failure; the reader has to go by the
        // result.
        variants = m_Variants;
        return m_VariantsResult;
    }
    NURVO_RESULT GetPackageHistoryForFwVariant(int variant, std::map<int, int>& history, int typeNumber,
                                               int subType) override
    {
        m_Asked.push_back("history " + std::to_string(variant) + " " + std::to_string(typeNumber) + " " +
                          std::to_string(subType));
        // A variant without an entry gets an empty history through operator[], not an error. The
        // type is only logged, so the same histories serve 2180 and 2100.
        history = m_Histories[variant];
        return m_HistoryResult;
    }
    NURVO_RESULT GetLatestFirmwareVersion(int& version, int typeNumber, int subType, int qualifier,
                                          int fwVariant) override
    {
        m_Asked.push_back("latest " + std::to_string(typeNumber) + " " + std::to_string(subType) + " " +
                          std::to_string(qualifier) + " " + std::to_string(fwVariant));
        version = m_Latest;
        return m_LatestResult;
    }

    // Release notes of a firmware version for the selectors of the notes.
    void Notes(int fwVersion, const KyFwSelectors& s, const std::vector<std::string>& lines)
    {
        // The firmware version and the line number are part of the name, with lines counted from
        // 0: three lines for version 4 become FIRMWARE_RELEASE_N4_0 to FIRMWARE_RELEASE_N4_2.
        // Nothing marks the end; the read of N4_3 finds nothing.
        for (size_t i = 0; i < lines.size(); ++i)
            m_Texts[KeyOf("FIRMWARE_RELEASE_N" + std::to_string(fwVersion) + "_" + std::to_string(i), s)] = lines[i];
    }

    bool m_Attached = true;
    // In selector order: type, sub-type, qualifier, firmware version, variant. These are the
    // values expected wherever a test passes -1 as the type.
    KyFwSelectors m_Own = {2180, 1, 7, 5, 2};
    int m_PackageVersion = 3;
    std::map<Key, std::string> m_Texts;
    std::map<Key, bool> m_Flags;
    std::map<Key, NURVO_RESULT> m_Errors;
    std::vector<int> m_Variants;
    NURVO_RESULT m_VariantsResult = NURVO_OK;
    std::map<int, std::map<int, int>> m_Histories;
    NURVO_RESULT m_HistoryResult = NURVO_OK;
    // With -1 there is no version to walk, so reading all notes gives an empty map and still
    // succeeds.
    int m_Latest = -1;
    NURVO_RESULT m_LatestResult = NURVO_OK;
    std::vector<Key> m_Reads;
    // One line for each question, oldest first; the tests mostly compare back(), so such a check
    // has to follow directly after the call it is about.
    std::vector<std::string> m_Asked;
};

// Widens byte by byte, which is right only for the plain ASCII texts used here.
std::vector<std::wstring> Wide(const std::vector<std::string>& lines)
{
    std::vector<std::wstring> wide;
    for (const std::string& line : lines)
        wide.push_back(std::wstring(line.begin(), line.end()));
    return wide;
}

TEST(KyFirmwareInfoTest, NothingWithoutADevice)
{
    MemorySource source;
    source.m_Attached = false;
    KyFirmwareInfoReader reader(source);
    std::map<int, std::wstring> descriptions;
    std::vector<std::wstring> notes;
    std::map<int, std::vector<std::wstring>> allNotes;
    std::map<int, std::vector<KyFwVariantNotes>> packageNotes;
    std::map<int, KyFwBuildDateTime> dates;
    int version = 0;
    KyFirmwareInfo info;
    std::map<int, KyFirmwareInfo> infos;
    // Wrapping each call in a lambda lets one loop check them all; the index printed on a failure
    // tells which operation it was.
    const std::function<NURVO_RESULT()> operations[] = {
        [&] { return reader.GetFirmwareDescriptions(descriptions, -1, -1); },
        [&] { return reader.GetFirmwareReleaseNotes(1, notes, -1, -1, 0, -1); },
        [&] { return reader.GetFirmwareReleaseNotes(allNotes, -1, -1, 0, -1); },
        [&] { return reader.GetFwPackageReleaseNotes(packageNotes, -1, -1); },
        [&] { return reader.GetFwPackageBuildDates(dates, -1, -1); },
        [&] { return reader.GetLatestFwPackageVersion(version, -1, -1); },
        [&] { return reader.GetFirmwareInfo(info, -1, -1, 0, -1); },
        [&] { return reader.GetFirmwareInfo(infos, -1, -1, 0, -1); },
    };
    for (size_t i = 0; i < sizeof(operations) / sizeof(operations[0]); ++i)
        EXPECT_EQ(NURVO_E_NOT_ATTACHED, operations[i]()) << i;
    // The attachment has to be checked before anything else: neither a property read nor a
    // question may reach a detached device.
    EXPECT_TRUE(source.m_Reads.empty());
    EXPECT_TRUE(source.m_Asked.empty());
}

TEST(KyFirmwareInfoTest, DescriptionsOfTheVariants)
{
    {
        // A board type without a variant table: keyed by -1, read with the
        // device's own selectors.
        MemorySource source;
        // A missing variant table is not a failure here. The reader falls back to the single
        // variant -1, which replaces the device's own variant 2 in the key below.
        source.m_VariantsResult = NURVO_E_NOT_FOUND;
        source.m_Texts[Key("FIRMWARE_DESCR", 2180, 1, 7, 5, -1)] = "Quad ASI";
        // The stale entry proves that the map is emptied before it is filled.
        std::map<int, std::wstring> descriptions = {{9, L"stale"}};
        EXPECT_EQ(NURVO_OK, KyFirmwareInfoReader(source).GetFirmwareDescriptions(descriptions, -1, 0));
        EXPECT_EQ((std::map<int, std::wstring>{{-1, L"Quad ASI"}}), descriptions);
        // Type -1 brings in the device's sub-type as well: the call passes sub-type 0, yet 1 is
        // asked for.
        EXPECT_EQ((std::vector<std::string>{"variants 2180 1"}), source.m_Asked);
    }
    {
        // Another type: firmware version and identity word 2 are 0; a
        // variant without a description is left out.
        MemorySource source;
        source.m_Variants = {1, 2};
        source.m_Texts[Key("FIRMWARE_DESCR", 2100, 0, 0, 0, 2)] = "Dual SDI";
        std::map<int, std::wstring> descriptions;
        EXPECT_EQ(NURVO_OK, KyFirmwareInfoReader(source).GetFirmwareDescriptions(descriptions, 2100, 0));
        EXPECT_EQ((std::map<int, std::wstring>{{2, L"Dual SDI"}}), descriptions);
    }
    {
        // Any other failure stops.
        MemorySource source;
        source.m_Variants = {1, 2};
        source.m_Texts[Key("FIRMWARE_DESCR", 2100, 0, 0, 0, 1)] = "One";
        source.m_Errors[Key("FIRMWARE_DESCR", 2100, 0, 0, 0, 2)] = NURVO_E_COMMUNICATION;
        std::map<int, std::wstring> descriptions;
        EXPECT_EQ(NURVO_E_COMMUNICATION, KyFirmwareInfoReader(source).GetFirmwareDescriptions(descriptions, 2100, 0));
        // Variants are read in order and stored at once, so variant 1 is still in the map when
        // variant 2 fails.
        EXPECT_EQ((std::map<int, std::wstring>{{1, L"One"}}), descriptions);
        // With the property error gone, the failure below can only come from the variant query,
        // where only NURVO_E_NOT_FOUND is tolerated.
        source.m_Errors.clear();
        source.m_VariantsResult = NURVO_E_DEV_DRIVER;
        EXPECT_EQ(NURVO_E_DEV_DRIVER, KyFirmwareInfoReader(source).GetFirmwareDescriptions(descriptions, 2100, 0));
    }
}

TEST(KyFirmwareInfoTest, ReleaseNotesLineByLine)
{
    MemorySource source;
    // The firmware version selector is 0 for notes of any version, since the version is already in
    // the property name.
    const KyFwSelectors notesOf = {2100, 0, 7, 0, 1};
    source.Notes(4, notesOf, {"Line one", "Line two", "Line three"});
    source.Notes(2, notesOf, {"Only"});
    KyFirmwareInfoReader reader(source);

    std::vector<std::wstring> notes;
    EXPECT_EQ(NURVO_OK, reader.GetFirmwareReleaseNotes(4, notes, 2100, 0, 7, 1));
    EXPECT_EQ(Wide({"Line one", "Line two", "Line three"}), notes);
    EXPECT_EQ(NURVO_E_NOT_FOUND, reader.GetFirmwareReleaseNotes(3, notes, 2100, 0, 7, 1));
    EXPECT_TRUE(notes.empty());
    source.m_Errors[Key("FIRMWARE_RELEASE_N4_1", 2100, 0, 7, 0, 1)] = NURVO_E_TIMEOUT;
    EXPECT_EQ(NURVO_E_TIMEOUT, reader.GetFirmwareReleaseNotes(4, notes, 2100, 0, 7, 1));
    source.m_Errors.clear();

    // All versions up to the device's latest, asked with its own selectors;
    // versions without notes are left out.
    source.m_Latest = 4;
    // Version 9 lies above the latest version 4 and must vanish, so the map is replaced, not
    // merged.
    std::map<int, std::vector<std::wstring>> all = {{9, {}}};
    EXPECT_EQ(NURVO_OK, reader.GetFirmwareReleaseNotes(all, 2100, 0, 7, 1));
    EXPECT_EQ((std::map<int, std::vector<std::wstring>>{{2, Wide({"Only"})},
                                                        {4, Wide({"Line one", "Line two", "Line three"})}}),
              all);
    EXPECT_EQ("latest -1 -1 0 -1", source.m_Asked.back());
    source.m_Latest = -1;
    EXPECT_EQ(NURVO_OK, reader.GetFirmwareReleaseNotes(all, 2100, 0, 7, 1));
    EXPECT_TRUE(all.empty());
    source.m_LatestResult = NURVO_E_DEV_DRIVER;
    EXPECT_EQ(NURVO_E_DEV_DRIVER, reader.GetFirmwareReleaseNotes(all, 2100, 0, 7, 1));
}

TEST(KyFirmwareInfoTest, PackageHistoryNotesAndBuildDates)
{
    MemorySource source;
    source.m_Variants = {1, 2};
    // Each history maps a package version to the variant's firmware version, and a package lists
    // only the variants whose version changed. Package 1 brings variant 1 to version 3, package 2
    // leaves it there but takes variant 2 from -1 to 6, and package 3 moves variant 1 to 4.
    source.m_Histories[1] = {{1, 3}, {2, 3}, {3, 4}};
    // A version of -1 gives no notes, so package 0 does not appear in the result at all.
    source.m_Histories[2] = {{0, -1}, {1, -1}, {2, 6}};
    // Notes are read with the device's type, sub-type and identity word 2.
    source.Notes(3, {2180, 1, 7, 0, 1}, {"Three"});
    source.Notes(4, {2180, 1, 7, 0, 1}, {"Four"});
    source.Notes(6, {2180, 1, 7, 0, 2}, {"Six a", "Six b"});
    KyFirmwareInfoReader reader(source);

    std::map<int, std::vector<KyFwVariantNotes>> notes;
    ASSERT_EQ(NURVO_OK, reader.GetFwPackageReleaseNotes(notes, -1, -1));
    // The keys are compared first because notes[n] below would quietly insert a missing package.
    ASSERT_EQ((std::vector<int>{1, 2, 3}), ([&] {
                  std::vector<int> keys;
                  for (const auto& entry : notes)
                      keys.push_back(entry.first);
                  return keys;
              }()));
    ASSERT_EQ(1u, notes[1].size());
    EXPECT_EQ(1, notes[1][0].m_FwVariant);
    EXPECT_EQ(Wide({"Three"}), notes[1][0].m_ReleaseNotes);
    ASSERT_EQ(1u, notes[2].size()) << "package 2 keeps variant 1's version 3";
    EXPECT_EQ(2, notes[2][0].m_FwVariant);
    EXPECT_EQ(Wide({"Six a", "Six b"}), notes[2][0].m_ReleaseNotes);
    ASSERT_EQ(1u, notes[3].size());
    EXPECT_EQ(Wide({"Four"}), notes[3][0].m_ReleaseNotes);

    // A changed version without notes fails; a device without a package has
    // nothing to tell.
    source.m_Histories[1][4] = 5;
    EXPECT_EQ(NURVO_E_NOT_FOUND, reader.GetFwPackageReleaseNotes(notes, -1, -1));
    // Stays -1 from here on: the latest package and the build dates are still found, as they come
    // from the histories and not from the device's own package.
    source.m_PackageVersion = -1;
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, reader.GetFwPackageReleaseNotes(notes, -1, -1));
    EXPECT_TRUE(notes.empty());

    // The latest package is the highest key of any variant's history.
    int latest = 0;
    EXPECT_EQ(NURVO_OK, reader.GetLatestFwPackageVersion(latest, -1, -1));
    EXPECT_EQ(4, latest);
    EXPECT_EQ("history 2 2180 1", source.m_Asked.back());
    source.m_Variants.clear();
    EXPECT_EQ(NURVO_OK, reader.GetLatestFwPackageVersion(latest, 2100, 0));
    // Without variants there is no history to search, and the answer is -1 with NURVO_OK.
    EXPECT_EQ(-1, latest);
    source.m_Variants = {1};
    source.m_HistoryResult = NURVO_E_TIMEOUT;
    EXPECT_EQ(NURVO_E_TIMEOUT, reader.GetLatestFwPackageVersion(latest, 2100, 0));
    source.m_HistoryResult = NURVO_OK;

    // Build dates of packages 0 to 4, read with (type, sub-type, 0, 0, -1):
    // only texts of exactly 16 characters count.
    source.m_Texts[Key("FIRMWARE_PACKAGE_BUILD_DATE_1", 2100, 0, 0, 0, -1)] = "2023-04-05 13:45";
    // This text has 15 characters and the next one 17, so both are ignored, although each begins
    // like a valid date.
    source.m_Texts[Key("FIRMWARE_PACKAGE_BUILD_DATE_2", 2100, 0, 0, 0, -1)] = "2023-04-05 13:4";
    source.m_Texts[Key("FIRMWARE_PACKAGE_BUILD_DATE_3", 2100, 0, 0, 0, -1)] = "2023-04-05 13:45x";
    source.m_Errors[Key("FIRMWARE_PACKAGE_BUILD_DATE_4", 2100, 0, 0, 0, -1)] = NURVO_E_DEV_DRIVER;
    std::map<int, KyFwBuildDateTime> dates;
    EXPECT_EQ(NURVO_OK, reader.GetFwPackageBuildDates(dates, 2100, 0));
    // Every package from 0 to 4 gets an entry. A missing text, a wrong length and even the driver
    // error of package 4 leave a zero date and do not fail the call.
    ASSERT_EQ(5u, dates.size());
    for (const auto& entry : dates)
    {
        const KyFwBuildDateTime& date = entry.second;
        bool set = entry.first == 1;
        EXPECT_EQ(set ? 2023 : 0, date.m_Year) << entry.first;
        EXPECT_EQ(set ? 4 : 0, date.m_Month) << entry.first;
        EXPECT_EQ(set ? 5 : 0, date.m_Day) << entry.first;
        EXPECT_EQ(set ? 13 : 0, date.m_Hour) << entry.first;
        EXPECT_EQ(set ? 45 : 0, date.m_Minute) << entry.first;
    }
}

TEST(KyFirmwareInfoTest, EverythingAboutAVariant)
{
    MemorySource source;
    source.m_Latest = 3;
    const KyFwSelectors notesOf = {2180, 1, 7, 0, 2};
    // The description is found under firmware version 0 here, whereas GetFirmwareDescriptions
    // reads it with the device's own version 5.
    source.m_Texts[KeyOf("FIRMWARE_DESCR", notesOf)] = "Variant two";
    source.Notes(0, notesOf, {"First"});
    source.Notes(2, notesOf, {"Second"});
    source.Notes(3, notesOf, {"Third"});
    // Build date and obsolete flag carry the firmware version both in the name and in the
    // selectors, unlike the notes. The separators differ from those of the package dates, but the
    // text again has 16 characters and is accepted.
    source.m_Texts[Key("FIRMWARE_RELEASE_BUILD_DATE_0", 2180, 1, 7, 0, 2)] = "2021/11/30-08:15";
    source.m_Texts[Key("FIRMWARE_RELEASE_BUILD_DATE_2", 2180, 1, 7, 2, 2)] = "2022-01-01";
    source.m_Flags[Key("FIRMWARE_RELEASE_OBSOLETE_0", 2180, 1, 7, 0, 2)] = true;
    KyFirmwareInfoReader reader(source);

    KyFirmwareInfo info;
    ASSERT_EQ(NURVO_OK, reader.GetFirmwareInfo(info, -1, -1, 0, -1));
    EXPECT_EQ(2, info.m_FwVariant);
    EXPECT_EQ(3, info.m_LatestFwVersion);
    EXPECT_EQ(L"Variant two", info.m_Description);
    // The latest version is asked with the resolved selectors, not with the -1 values that
    // GetFirmwareReleaseNotes passes on.
    EXPECT_EQ("latest 2180 1 7 2", source.m_Asked.back());
    ASSERT_EQ(3u, info.m_Releases.size()) << "version 1 has no notes";
    const KyFirmwareReleaseInfo& first = info.m_Releases.at(0);
    EXPECT_EQ(0, first.m_FwVersion);
    EXPECT_EQ(2, first.m_FwVariant);
    EXPECT_EQ(-1, first.m_Reserved);
    EXPECT_EQ(2021, first.m_BuildDate.m_Year);
    EXPECT_EQ(11, first.m_BuildDate.m_Month);
    EXPECT_EQ(30, first.m_BuildDate.m_Day);
    EXPECT_EQ(8, first.m_BuildDate.m_Hour);
    EXPECT_EQ(15, first.m_BuildDate.m_Minute);
    EXPECT_TRUE(first.m_Obsolete);
    EXPECT_EQ(Wide({"First"}), first.m_ReleaseNotes);
    EXPECT_EQ(0, info.m_Releases.at(2).m_BuildDate.m_Year) << "a short text leaves the date zero";
    // No flag is stored for version 2; a missing flag counts as not obsolete.
    EXPECT_FALSE(info.m_Releases.at(2).m_Obsolete);
    EXPECT_EQ(Wide({"Third"}), info.m_Releases.at(3).m_ReleaseNotes);

    // A read failure of the date or the flag ends the walk.
    source.m_Errors[Key("FIRMWARE_RELEASE_OBSOLETE_2", 2180, 1, 7, 2, 2)] = NURVO_E_COMMUNICATION;
    EXPECT_EQ(NURVO_E_COMMUNICATION, reader.GetFirmwareInfo(info, -1, -1, 0, -1));
    source.m_Errors.clear();
    // Version 3 had no build date before and was accepted, so only the timeout makes the
    // difference. The package build dates, by contrast, tolerate a read error.
    source.m_Errors[Key("FIRMWARE_RELEASE_BUILD_DATE_3", 2180, 1, 7, 3, 2)] = NURVO_E_TIMEOUT;
    EXPECT_EQ(NURVO_E_TIMEOUT, reader.GetFirmwareInfo(info, -1, -1, 0, -1));
    source.m_Errors.clear();

    // All variants of a device with a package; the single variant -1 when
    // the board type has no variant table or the device no package.
    source.m_Variants = {1, 2};
    std::map<int, KyFirmwareInfo> infos;
    ASSERT_EQ(NURVO_OK, reader.GetFirmwareInfo(infos, 2180, 1, 7, -1));
    ASSERT_EQ(2u, infos.size());
    // Variant 1 has neither description nor notes and still gets its entry, while
    // GetFirmwareDescriptions would leave it out.
    EXPECT_EQ(1, infos.at(1).m_FwVariant);
    EXPECT_EQ(L"Variant two", infos.at(2).m_Description);
    EXPECT_EQ(3u, infos.at(2).m_Releases.size());
    source.m_VariantsResult = NURVO_E_NOT_FOUND;
    ASSERT_EQ(NURVO_OK, reader.GetFirmwareInfo(infos, 2180, 1, 7, -1));
    EXPECT_EQ(1u, infos.count(-1));
    source.m_VariantsResult = NURVO_E_DEV_DRIVER;
    EXPECT_EQ(NURVO_E_DEV_DRIVER, reader.GetFirmwareInfo(infos, 2180, 1, 7, -1));
    // The variant query is still set to fail, yet the call succeeds: without a package its result
    // no longer matters.
    source.m_PackageVersion = -1;
    ASSERT_EQ(NURVO_OK, reader.GetFirmwareInfo(infos, 2180, 1, 7, -1));
    EXPECT_EQ(1u, infos.count(-1));
    // The device's own variant when the type is -1.
    ASSERT_EQ(NURVO_OK, reader.GetFirmwareInfo(infos, -1, -1, 0, -1));
    ASSERT_EQ(1u, infos.size());
    // The entry is keyed by the resolved variant 2 and not by -1, even with no package and a
    // failing variant query.
    EXPECT_EQ(L"Variant two", infos.at(2).m_Description);
}

} // namespace
