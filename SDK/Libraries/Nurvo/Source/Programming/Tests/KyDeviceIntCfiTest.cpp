// Internal device API: the CFI flash behind the fast CFI block, with both
// command sets.
#include "KyDeviceIntFixture.h"

#include <algorithm>

namespace {

// A 64 KiB flash: four 4 KiB boot blocks, then three 16 KiB sectors. Short
// maximum times keep the wait for a hanging chip short.
std::string CfiCard(const char* commandSet, const std::string& keys = std::string())
{
    // The regions add up to 4 * 0x1000 + 3 * 0x4000 = 0x10000 bytes. The extra keys are appended
    // last, so they still belong to the [cfi] section.
    return std::string("[cfi]\nbase = 0x300\ncommand-set = ") + commandSet +
           "\nregions = 4x0x1000 3x0x4000\ntimes = 4 4 4 8 1 1 1 1\n" + keys + "\n";
}

// These three constants repeat what the card text says and must change with it: the total size,
// the larger region's sector size, and a register 0x10 above the base 0x300.
constexpr int CfiSize = 0x10000;
constexpr int CfiSector = 0x4000;
constexpr int CfiProtection = 0x310;

} // namespace

// The parameter is the command set, so each TEST_P body runs once for each flash dialect.
// KyDeviceIntTest already brings the test base class, which is why only the parameter interface is
// added.
class KyDeviceIntCfiTest : public KyDeviceIntTest, public ::testing::WithParamInterface<const char*>
{
protected:
    // Gives a device that already holds exclusive access, which the flash operations need before
    // they start. The fixture owns the object, so the reference is valid only until TearDown().
    // The checks are EXPECT because ASSERT cannot be used in a function that returns a value.
    KyDeviceInt& HeldCfi(const std::string& keys = std::string())
    {
        // The description has to be written before Attach(), which opens the card by its index.
        WriteCards(Card("property = PROGRAMMING_ITF 256\nproperty = PROGRAMMING_SEC_ITF 0",
                        CfiCard(GetParam(), keys)));
        KyDeviceInt& device = Attach(0);
        EXPECT_EQ(NURVO_OK, device.EepromExclAccess(true));
        return device;
    }
    static bool Locked(KyDeviceInt& device)
    {
        // Starting from zero means that a failed register read counts as unlocked, so it cannot
        // satisfy a check that expects the lock.
        uint32_t protection = 0;
        EXPECT_EQ(NURVO_OK, device.RegRead(CfiProtection, protection, -1));
        return (protection & 0x10) != 0;
    }
    static std::vector<unsigned char> ReadAll(KyDeviceInt& device)
    {
        std::vector<unsigned char> read(CfiSize);
        EXPECT_EQ(NURVO_OK, device.EepromReadFastCfi(read.data(), CfiSize, nullptr, nullptr, nullptr, 0, 100));
        return read;
    }
};

// The strings go unchanged into the command-set line of the card, so a new value here must be one
// that the emulation knows.
INSTANTIATE_TEST_SUITE_P(CommandSets, KyDeviceIntCfiTest, ::testing::Values("amd", "intel"));

TEST_P(KyDeviceIntCfiTest, GeometryAndVersion)
{
    KyDeviceInt& device = HeldCfi();
    int size = 0;
    int sector = 0;
    int smallest = 0;
    ASSERT_EQ(NURVO_OK, device.EepromFastCfiSizeGet(size, sector, smallest));
    EXPECT_EQ(CfiSize, size);
    // The reported sector is the large one. The four boot blocks together fill exactly one such
    // sector, so messages and progress count 0x10000 / 0x4000 = 4 sectors.
    EXPECT_EQ(CfiSector, sector);
    EXPECT_EQ(0x1000, smallest);
    int version = 0;
    ASSERT_EQ(NURVO_OK, device.EepromFastCfiVersionGet(version));
    EXPECT_EQ(0x0102, version);
    EXPECT_TRUE(Locked(device)) << "every operation locks the block again";
}

TEST_P(KyDeviceIntCfiTest, ProgramsAndReadsBackARange)
{
    KyDeviceInt& device = HeldCfi();
    // One and a half sectors.
    const std::vector<unsigned char> data = Pattern(0x6000);
    FlashLog log;
    ASSERT_EQ(NURVO_OK, device.EepromProgramFastCfi(data.data(), 0x6000, &log, FlashLog::Message,
                                                    FlashLog::Progress, true, 20, 80));
    // Sector 1 stands for the four boot blocks together. The second write ends at 0x6000, where
    // the data ends, although the whole sector is erased.
    const std::vector<std::wstring> expected = {
        L"Reprogramming sectors 1 - 2 of 4",
        L"Erasing sector 1 of 2",
        L"Writing sector 1 of 2 (0x00000000 - 0x00004000)",
        L"Verifying sector 1",
        L"Erasing sector 2 of 2",
        L"Writing sector 2 of 2 (0x00004000 - 0x00006000)",
        L"Verifying sector 2",
        L"Done!"};
    EXPECT_EQ(expected, log.m_Messages);
    // The range 20 to 80 is shared between two sectors: 20 + 60 * 1 / 2 = 50 after the first and
    // 80 after the second. The end value is reported once more at the finish.
    EXPECT_EQ((std::vector<int>{20, 50, 80, 80}), log.m_Progress);
    EXPECT_TRUE(Locked(device));

    FlashLog readLog;
    std::vector<unsigned char> read(CfiSize);
    ASSERT_EQ(NURVO_OK, device.EepromReadFastCfi(read.data(), CfiSize, &readLog, FlashLog::Message,
                                                 FlashLog::Progress, 0, 100));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), read.begin()));
    // Bytes 0x6000 to 0x7FFF were erased along with the second sector but not written, and the two
    // sectors after it were left alone, so all of them read as erased.
    EXPECT_TRUE(std::all_of(read.begin() + 0x6000, read.end(), [](unsigned char b) { return b == 0xFF; }));
    // One opening message, four sectors and the closing one make six, which puts sector 4 at index
    // 4.
    EXPECT_EQ(6u, readLog.m_Messages.size());
    EXPECT_EQ(L"Reading sectors 1 - 4 of 4", readLog.m_Messages.front());
    EXPECT_EQ(L"Reading sector 4 of 4 (0x0000C000 - 0x00010000)", readLog.m_Messages[4]);
    EXPECT_EQ(L"Done!", readLog.m_Messages.back());
    EXPECT_EQ(100, readLog.m_Progress.back());
}

TEST_P(KyDeviceIntCfiTest, AStreamedReadHandsOverTheSectorsInOrder)
{
    KyDeviceInt& device = HeldCfi();
    const std::vector<unsigned char> data = Pattern(CfiSize, 5);
    ASSERT_EQ(NURVO_OK, device.EepromProgramFastCfi(data.data(), CfiSize, nullptr, nullptr, nullptr, true, 0, 100));
    FlashLog bufferLog;
    std::vector<unsigned char> read(CfiSize);
    ASSERT_EQ(NURVO_OK, device.EepromReadFastCfi(read.data(), CfiSize, &bufferLog, FlashLog::Message,
                                                 FlashLog::Progress, 0, 100));

    // The same bytes, a sector at a time, with the same messages and
    // progress.
    std::vector<unsigned char> streamed;
    std::vector<int> pieces;
    FlashLog log;
    // The sink copies the bytes during the call and returns NURVO_OK to let the read go on. The
    // piece sizes are kept apart from the data to prove that each call hands over one whole
    // sector.
    ASSERT_EQ(NURVO_OK, device.EepromReadFastCfi(CfiSize,
                                                 [&](const unsigned char* bytes, int count) {
                                                     pieces.push_back(count);
                                                     streamed.insert(streamed.end(), bytes, bytes + count);
                                                     return NURVO_OK;
                                                 },
                                                 &log, FlashLog::Message, FlashLog::Progress, 0, 100));
    EXPECT_EQ(data, streamed);
    EXPECT_EQ(std::vector<int>(4, CfiSector), pieces);
    EXPECT_EQ(bufferLog.m_Messages, log.m_Messages);
    EXPECT_EQ(bufferLog.m_Progress, log.m_Progress);

    // A sink that refuses the second sector ends the read with its result,
    // the block locked again.
    int count = 0;
    FlashLog refused;
    // The counter rises before the comparison, so the first sector is accepted and the second
    // refused. A final count of 2 shows that the sink is not called again after its error.
    EXPECT_EQ(NURVO_E_FILE_OPEN, device.EepromReadFastCfi(CfiSize,
                                                          [&count](const unsigned char*, int) {
                                                              return ++count == 2 ? NURVO_E_FILE_OPEN : NURVO_OK;
                                                          },
                                                          &refused, FlashLog::Message, nullptr, 0, 100));
    EXPECT_EQ(2, count);
    EXPECT_FALSE(refused.Has(L"Done!"));
    EXPECT_TRUE(Locked(device));
    EXPECT_EQ(NURVO_E_INVALID_BUF,
              device.EepromReadFastCfi(CfiSize, FlashSink(), nullptr, nullptr, nullptr, 0, 100));
}

TEST_P(KyDeviceIntCfiTest, RangesThatDoNotStartOnASectorKeepWhatWasWritten)
{
    KyDeviceInt& device = HeldCfi();
    // From the last boot block across the first large sector, with an odd
    // byte count; then a range inside one sector from the middle.
    struct Range
    {
        unsigned int m_Address;
        int m_Count;
    };
    // The first range covers 0x3000 to 0x5000 inclusive, starting exactly on the fourth boot block
    // and ending on an odd length. The second covers 0x9000 to 0x9FFF within the sector at 0x8000.
    // They share no sector, so the second must leave the first intact.
    const Range ranges[] = {{0x3000, 0x2001}, {0x9000, 0x1000}};
    // The model starts as an erased flash. Comparing all 64 KiB also catches writes outside the
    // ranges.
    std::vector<unsigned char> expected(CfiSize, 0xFF);
    unsigned seed = 3;
    for (const Range& range : ranges)
    {
        // The seed advances with each range, so data from one cannot pass for data of the other.
        const std::vector<unsigned char> data = Pattern(static_cast<size_t>(range.m_Count), seed++);
        ASSERT_EQ(NURVO_OK, device.EepromProgramFastCfiTo(data.data(), range.m_Address, range.m_Count, nullptr,
                                                          nullptr, nullptr, true, 0, 100));
        std::copy(data.begin(), data.end(), expected.begin() + range.m_Address);
    }
    // The erase of a sector that a range touches takes the whole sector.
    std::fill(expected.begin() + 0x8000, expected.begin() + 0x9000, 0xFF);
    EXPECT_EQ(expected, ReadAll(device));
}

TEST_P(KyDeviceIntCfiTest, FaultsGiveFailuresNeverSuccess)
{
    struct Case
    {
        // Extra line for the [cfi] section that makes the emulated flash fail.
        const char* m_Keys;
        NURVO_RESULT m_Result;      // 0: any failure
        // Null means that no particular text is required.
        const wchar_t* m_Message;
        // When false, the operation runs without a message callback and must still return the same
        // failure.
        bool m_Messages;
    };
    const Case cases[] = {
        {"stuck = 0x4001 0x10", NURVO_E_EEPROM_READ, L"Verification failed from address 0x00004001...", true},
        {"stuck = 0x4001 0x10", NURVO_E_EEPROM_READ, nullptr, false},
        {"hang-after = 1", NURVO_E_TIMEOUT, L"An error occurred: NURVO_E_TIMEOUT", true},
        {"cut-after = 0", NURVO_OK, nullptr, true},
    };
    for (const Case& each : cases)
    {
        SCOPED_TRACE(each.m_Keys);
        KyDeviceInt& device = HeldCfi(each.m_Keys);
        // Zeros require every erased bit to be cleared, so a bit stuck at one must fail
        // verification. The 0x8000 bytes span two sectors, and the stuck address 0x4001 lies in
        // the second.
        const std::vector<unsigned char> data(0x8000, 0x00);
        FlashLog log;
        const NURVO_RESULT result = device.EepromProgramFastCfi(
            data.data(), 0x8000, &log, each.m_Messages ? FlashLog::Message : nullptr, nullptr, true, 0, 100);
        // NURVO_OK in the table is a wildcard for failures whose exact code is not fixed; it does
        // not mean that success is accepted.
        if (each.m_Result == NURVO_OK)
            EXPECT_TRUE(NurvoFailed(result)) << NurvoResult2Str(result);
        else
            EXPECT_EQ(each.m_Result, result) << NurvoResult2Str(result);
        if (each.m_Message != nullptr)
        {
            EXPECT_TRUE(log.Has(each.m_Message));
        }
        EXPECT_FALSE(log.Has(L"Done!"));
        if (each.m_Messages)
        {
            // This must be an ASSERT, since back() on an empty vector is undefined.
            ASSERT_FALSE(log.m_Messages.empty());
            // A find() result of 0 means that the text begins with this prefix, so the last
            // message has to be the error report, whatever its code.
            EXPECT_EQ(0u, log.m_Messages.back().find(L"An error occurred: NURVO_E_"));
        }
        EXPECT_TRUE(Locked(device));
        // Each case needs a fresh card, so the fixture is restarted by hand. TearDown() destroys
        // the object behind device, so nothing may use the reference after this. SetUp() has to
        // follow, because the framework tears the fixture down once more at the end.
        TearDown();
        SetUp();
    }
}

TEST_P(KyDeviceIntCfiTest, OperationsThatCannotStart)
{
    KyDeviceInt& device = HeldCfi();
    // A second object on the same card, while the first holds the exclusive access. The first
    // reference stays valid as the list grows, because the list stores pointers and not the
    // objects themselves.
    KyDeviceInt& other = Attach(0);
    std::vector<unsigned char> buffer(0x100);
    FlashLog log;
    EXPECT_TRUE(NurvoFailed(other.EepromProgramFastCfi(buffer.data(), 0x100, &log, FlashLog::Message,
                                                       nullptr, true, 0, 100)));
    EXPECT_TRUE(NurvoFailed(other.EepromReadFastCfi(buffer.data(), 0x100, &log, FlashLog::Message,
                                                    nullptr, 0, 100)));
    EXPECT_TRUE(log.m_Messages.empty()) << "nothing started without the access";
    // The start lies inside the flash but the end does not: 0xFF80 + 0x100 = 0x10080, which is
    // 0x80 past the size.
    EXPECT_EQ(NURVO_E_INVALID_SIZE, device.EepromReadFastCfiFrom(buffer.data(), CfiSize - 0x80, 0x100,
                                                                 nullptr, nullptr, nullptr, 0, 100));
    EXPECT_EQ(NURVO_E_INVALID_ARG, device.EepromProgramFastCfiTo(buffer.data(), 1, 0x100, nullptr, nullptr,
                                                                 nullptr, false, 0, 100));
    EXPECT_EQ(NURVO_E_INVALID_SIZE, device.EepromFastCfiRead(0x300, 0, buffer.data(), 0, 2));
    EXPECT_EQ(NURVO_E_INVALID_SIZE, device.EepromFastCfiRead(0x300, 0, buffer.data(), 4, 3));
    EXPECT_EQ(NURVO_E_INVALID_BUF, EepromFastCfiItfRead(0, nullptr, 2, nullptr));
    EXPECT_EQ(NURVO_E_INVALID_ARG, EepromFastCfiItfWrite(0, buffer.data(), 2, nullptr));
    // Refused calls must leave the block locked, just as completed ones do.
    EXPECT_TRUE(Locked(device));
}

TEST_F(KyDeviceIntTest, DevicesWithoutTheFastCfiBlock)
{
    // An EPCS card, and a card that names CFI but has no block.
    WriteCards(Card("property = PROGRAMMING_ITF 64", "") + Card("property = PROGRAMMING_ITF 256", "", 1));
    // The second card was given number 1, so its name and serial differ from the first, and each
    // card opens under its own index.
    KyDeviceInt& epcs = Attach(0);
    KyDeviceInt& noBlock = Attach(1);
    // With the access held, the errors of this card below come from the absent block and not from
    // a missing permission.
    ASSERT_EQ(NURVO_OK, noBlock.EepromExclAccess(true));
    int size = 0;
    int sector = 0;
    int version = 0;
    // The kind of failure tells the cases apart: a card with another interface does not support
    // the call, while a card that claims CFI but lacks the block gives an internal error, or not
    // found for the version.
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, epcs.EepromFastCfiSizeGet(size, sector));
    EXPECT_EQ(NURVO_E_INTERNAL, noBlock.EepromFastCfiSizeGet(size, sector));
    EXPECT_EQ(NURVO_E_NOT_FOUND, noBlock.EepromFastCfiVersionGet(version));
    std::vector<unsigned char> buffer(16);
    EXPECT_EQ(NURVO_E_INTERNAL, noBlock.EepromReadFastCfi(buffer.data(), 16, nullptr, nullptr, nullptr, 0, 100));
}
