// MD5 texts and the checks of firmware-variant images against the hashes of
// the package description, on a flash in memory.
#include "Programming/FwImageHash.h"
#include "Programming/Md5.h"

#include <gtest/gtest.h>

#include <cstring>

#include "Md5Cases.h"

namespace {

std::vector<uint8_t> Bytes(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

TEST(Md5Test, DigestsOfTheReferenceSuite)
{
    for (const Md5Case& each : Md5Cases)
        EXPECT_EQ(each.m_Hash, Md5::ComputeHash(Bytes(each.m_Data))) << each.m_Data;
    // The form in which the package records a hash: "0x" and then upper-case digits.
    EXPECT_EQ("0x900150983CD24FB0D6963F7D28E17F72", FwImageHashText(Bytes("abc")));
}

// A flash in memory with failures to order; it records the access it is
// given and taken.
class MemoryFlash : public IFwImageFlash
{
public:
    NURVO_RESULT ExclAccess(bool acquire) override
    {
        // The call is logged before its outcome is known, so a refused attempt shows up too.
        // m_Held follows successful calls only: after a failed release the flash still counts as
        // held.
        m_Calls += acquire ? "A" : "R";
        NURVO_RESULT result = acquire ? m_AcquireResult : m_ReleaseResult;
        if (result == NURVO_OK)
            m_Held = acquire;
        return result;
    }
    NURVO_RESULT Read(uint32_t address, uint32_t length, uint8_t* buffer) override
    {
        m_Calls += "r";
        EXPECT_TRUE(m_Held) << "reads only under exclusive access";
        // This failure comes before the counter, so such reads are not numbered. The next check
        // counts from 0 and therefore never matches the default of -1.
        if (m_ReadResult != NURVO_OK)
            return m_ReadResult;
        if (m_Reads++ == m_FailingRead)
            return NURVO_E_DEV_DRIVER;
        // The sum is formed in 64 bits. In 32 bits, address 0xFFFFFFFF with length 2 would wrap to
        // 1 and pass the check.
        if (uint64_t(address) + length > m_Cells.size())
            return NURVO_E_INVALID_ARG;
        std::memcpy(buffer, m_Cells.data() + address, length);
        return NURVO_OK;
    }
    // Stores data at an address and returns the variant that describes it.
    KyFirmwareVariantDescInt Place(int variant, uint32_t address, const std::string& data, const std::string& hash)
    {
        // The cells only ever grow, and gaps are filled with 0xFF, so images placed earlier keep
        // their contents whatever the order of the addresses.
        if (m_Cells.size() < address + data.size())
            m_Cells.resize(address + data.size(), 0xFF);
        std::memcpy(m_Cells.data() + address, data.data(), data.size());
        KyFirmwareVariantDescInt desc;
        desc.m_Variant = variant;
        desc.m_ImageAddress = static_cast<int32_t>(address);
        desc.m_ImageSize = static_cast<int32_t>(data.size());
        // The hash is taken as given and not computed, which lets a test describe an image that
        // does not match.
        desc.m_Md5Hash = hash;
        return desc;
    }

    std::vector<uint8_t> m_Cells;
    NURVO_RESULT m_AcquireResult = NURVO_OK;
    NURVO_RESULT m_ReleaseResult = NURVO_OK;
    NURVO_RESULT m_ReadResult = NURVO_OK;
    int m_FailingRead = -1; // the read (from 0) that fails
    // Runs on across calls; a test that orders a failing read has to set it back to 0 first.
    int m_Reads = 0;
    bool m_Held = false;
    std::string m_Calls;
};

const char* const AbcHash = "0x900150983CD24FB0D6963F7D28E17F72";

TEST(FwImageHashTest, OneVariantAgainstItsRecordedHash)
{
    struct Case
    {
        const char* m_Name;
        std::string m_Recorded;
        NURVO_RESULT m_Acquire;
        NURVO_RESULT m_Read;
        NURVO_RESULT m_Release;
        NURVO_RESULT m_Result;
        bool m_HashHandedOut;
        // The expected order of calls: A for acquire, r for read, R for release.
        const char* m_Calls;
    };
    // An empty recorded hash accepts any image, and a recorded one is compared as exact text, case
    // and length included. After a failed acquire nothing is read or released. After a failed read
    // the access is still released, and if the release fails too, its code replaces that of the
    // read.
    const Case cases[] = {
        {"matches", AbcHash, NURVO_OK, NURVO_OK, NURVO_OK, NURVO_OK, true, "ArR"},
        {"no recorded hash", "", NURVO_OK, NURVO_OK, NURVO_OK, NURVO_OK, true, "ArR"},
        {"lower-case digits differ", "0x900150983cd24fb0d6963f7d28e17f72", NURVO_OK, NURVO_OK, NURVO_OK,
         NURVO_E_INVALID, true, "ArR"},
        {"another image", "0xD41D8CD98F00B204E9800998ECF8427E", NURVO_OK, NURVO_OK, NURVO_OK, NURVO_E_INVALID, true,
         "ArR"},
        {"a shorter text", "0x900150983CD24FB0D6963F7D28E17F7", NURVO_OK, NURVO_OK, NURVO_OK, NURVO_E_INVALID, true,
         "ArR"},
        {"flash in use", AbcHash, NURVO_E_IN_USE, NURVO_OK, NURVO_OK, NURVO_E_IN_USE, false, "A"},
        {"read fails", AbcHash, NURVO_OK, NURVO_E_DEV_DRIVER, NURVO_OK, NURVO_E_DEV_DRIVER, false, "ArR"},
        {"release fails after a good read", AbcHash, NURVO_OK, NURVO_OK, NURVO_E_COMMUNICATION,
         NURVO_E_COMMUNICATION, false, "ArR"},
        {"release fails after a failed read", AbcHash, NURVO_OK, NURVO_E_DEV_DRIVER, NURVO_E_COMMUNICATION,
         NURVO_E_COMMUNICATION, false, "ArR"},
    };
    for (const Case& each : cases)
    {
        SCOPED_TRACE(each.m_Name);
        MemoryFlash flash;
        KyFirmwareVariantDescInt variant = flash.Place(1, 0x100, "abc", each.m_Recorded);
        flash.m_AcquireResult = each.m_Acquire;
        flash.m_ReadResult = each.m_Read;
        flash.m_ReleaseResult = each.m_Release;
        std::string hash = "stale";
        EXPECT_EQ(each.m_Result, CheckFwVariantHash(flash, variant, hash));
        // A mismatch still hands out the computed hash, so it can be shown beside the recorded
        // one. After a failure of the flash the text is empty.
        EXPECT_EQ(each.m_HashHandedOut ? AbcHash : "", hash);
        EXPECT_EQ(each.m_Calls, flash.m_Calls);
    }
}

TEST(FwImageHashTest, ImagesOutsideTheFlashAreNotRead)
{
    MemoryFlash flash;
    KyFirmwareVariantDescInt variant = flash.Place(1, 0, "abc", AbcHash);
    std::string hash;
    for (std::pair<int32_t, int32_t> bad : {std::make_pair(-1, 3), std::make_pair(0, -3)})
    {
        variant.m_ImageAddress = bad.first;
        variant.m_ImageSize = bad.second;
        EXPECT_EQ(NURVO_E_INVALID_ARG, CheckFwVariantHash(flash, variant, hash));
        // Negative values are refused before the access is requested, so not even an acquire is
        // logged.
        EXPECT_EQ("", flash.m_Calls);
    }
    // An empty image has the digest of no bytes.
    variant.m_ImageAddress = 0;
    variant.m_ImageSize = 0;
    // The well-known MD5 of an empty input, so a size of 0 is a valid image and not an argument
    // error.
    variant.m_Md5Hash = "0xD41D8CD98F00B204E9800998ECF8427E";
    EXPECT_EQ(NURVO_OK, CheckFwVariantHash(flash, variant, hash));
}

TEST(FwImageHashTest, EveryVariantOfThePackage)
{
    MemoryFlash flash;
    KyFirmwarePackageDescInt package;
    package.m_Variants[3] = flash.Place(3, 0x300, "abc", AbcHash);
    package.m_Variants[1] = flash.Place(1, 0x100, "abc", AbcHash);
    package.m_Variants[2] = flash.Place(2, 0x200, "abd", AbcHash);

    std::vector<KyFirmwareVariantDescWithHash> records(1); // kept: the vector is not emptied
    EXPECT_EQ(NURVO_E_INVALID, CheckFwPackageHashes(flash, package, records));
    // The record already there and three new ones, which is why the loop reads from i + 1. The
    // images were stored in the order 3, 1, 2 but are reported by rising variant number, and the
    // mismatch of variant 2 does not keep variant 3 from being checked.
    ASSERT_EQ(4u, records.size());
    const int variants[] = {1, 2, 3};
    const bool correct[] = {true, false, true};
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(variants[i], records[i + 1].m_Variant.m_Variant);
        EXPECT_EQ(correct[i], records[i + 1].m_HashCorrect);
        EXPECT_EQ(0x100 * variants[i], records[i + 1].m_Variant.m_ImageAddress);
    }
    EXPECT_EQ(AbcHash, records[1].m_Hash);
    EXPECT_EQ(FwImageHashText(Bytes("abd")), records[2].m_Hash);

    // Repaired, every image matches.
    package.m_Variants[2] = flash.Place(2, 0x200, "abc", AbcHash);
    records.clear();
    EXPECT_EQ(NURVO_OK, CheckFwPackageHashes(flash, package, records));
    EXPECT_EQ(3u, records.size());

    // A failure other than a difference ends the run with what was checked.
    flash.m_Reads = 0;
    // Read 0 belongs to variant 1 and read 1 to variant 2, as each of these small images takes one
    // read. Only variant 1 gets a record: the one whose read failed is left out and variant 3 is
    // not reached.
    flash.m_FailingRead = 1;
    records.clear();
    EXPECT_EQ(NURVO_E_DEV_DRIVER, CheckFwPackageHashes(flash, package, records));
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(1, records[0].m_Variant.m_Variant);
    EXPECT_FALSE(flash.m_Held) << "the access is given back";

    // No variants: nothing to check.
    EXPECT_EQ(NURVO_OK, CheckFwPackageHashes(flash, KyFirmwarePackageDescInt(), records));
}

} // namespace
