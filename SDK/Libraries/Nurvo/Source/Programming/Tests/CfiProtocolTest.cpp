// The CFI engine against the emulated CFI flash chip: the callbacks go
// straight onto the chip's bus cycles. Each case runs on both command sets.
#include "Flash/EmuCfiChip.h"
#include "EmulationFixture.h"
#include "Programming/CfiProtocol.h"

#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <memory>

namespace {

// A chip, its image and the callbacks the engine uses, with counters and a
// failure switch on the bus.
struct ChipBench
{
    // The chip is built on the image and the behaviour. Members are destroyed in reverse order of
    // declaration, so standing before m_pChip keeps both alive until the chip is gone.
    EmuFlashImage m_Image;
    EmuFlashBehaviour m_Behaviour;
    std::unique_ptr<EmuCfiChip> m_pChip;
    int m_Writes = 0;
    // Negative means no failure. Otherwise it is the total number of words let through since the
    // bench was made, after which every further write is refused, so a test that wants a failure
    // from now on adds m_Writes to it.
    int m_FailAfterWrites = -1;
    std::vector<std::pair<uint32_t, uint16_t>> m_Commands;  // every word written

    // The engine addresses words but counts bytes: bytes / 2 bus reads run upwards from word, and
    // an odd last byte would not be filled in. Each word is copied in host byte order, so on a
    // little-endian host the low byte lands first. What comes back depends on the chip's mode,
    // array or query, which the tests use to see how the engine left it.
    static NURVO_RESULT Read(unsigned int word, unsigned char* buffer, unsigned int bytes, void* context)
    {
        ChipBench& bench = *static_cast<ChipBench*>(context);
        for (unsigned int i = 0; i < bytes / 2; ++i)
        {
            uint16_t value = bench.m_pChip->Read(word + i);
            std::memcpy(buffer + 2 * i, &value, 2);
        }
        return NURVO_OK;
    }
    static NURVO_RESULT Write(unsigned int word, unsigned char* buffer, unsigned int bytes, void* context)
    {
        ChipBench& bench = *static_cast<ChipBench*>(context);
        for (unsigned int i = 0; i < bytes / 2; ++i)
        {
            // The check stands before the counter and the chip, so a refused word is neither
            // counted nor logged nor seen by the chip. With a limit of 2, a four-word call writes
            // words 0 and 1 and fails on the third; the two already written stay.
            if (bench.m_FailAfterWrites >= 0 && bench.m_Writes >= bench.m_FailAfterWrites)
                return NURVO_E_DEV_DRIVER;
            ++bench.m_Writes;
            uint16_t value;
            std::memcpy(&value, buffer + 2 * i, 2);
            bench.m_Commands.emplace_back(word + i, value);
            bench.m_pChip->Write(word + i, value);
        }
        return NURVO_OK;
    }
    // Matches the value alone, whatever the address, over the bench's whole life. A data word of
    // the same value counts as well, so it tells commands apart only where the data cannot contain
    // that value.
    int Count(uint16_t value) const
    {
        int count = 0;
        for (const auto& command : m_Commands)
            count += command.second == value ? 1 : 0;
        return count;
    }
    // Reads the image behind the chip at a byte address. No bus cycle is issued, so the result
    // does not depend on the chip's mode and adds nothing to the log.
    std::vector<uint8_t> Contents(uint32_t start, uint32_t length) const
    {
        std::vector<uint8_t> data(length);
        EXPECT_EQ(0, m_Image.Read(start, length, data.data()));
        return data;
    }
};

// The test parameter. The name becomes the suffix of the test name, so it has to be alphanumeric
// and unique; the code is both given to the chip's geometry and expected back from the engine's
// query.
struct CommandSet
{
    const char* m_Name;
    int m_Code;
};
// The order matters: the Intel-only suite further down picks its parameter as Sets[1].
const CommandSet Sets[] = {{"amd", EmuCfiGeometry::Amd}, {"intel", EmuCfiGeometry::Intel}};

// A test calls Chip() first and Engine() after it, because the engine is given the raw pointer of
// the current bench as its callback context. Another Chip() call frees that bench, so earlier
// engines and bench references must not be used from then on.
class CfiProtocolTest : public EmulationFixture, public ::testing::WithParamInterface<CommandSet>
{
protected:
    // A 1 MiB chip: 8 boot blocks of 8 KiB, then 15 blocks of 64 KiB; the
    // lines are extra keys of its behaviour (faults, timing).
    ChipBench& Chip(const std::string& keys = "", std::function<void(EmuCfiGeometry&)> change = nullptr)
    {
        m_pBench.reset(new ChipBench);
        std::string error;
        EXPECT_TRUE(EmuMakeDirs(Dir(), error)) << error;
        EmuSection section;
        section.m_Kind = "cfi";
        int line = 1;
        for (const std::string& entry : Split(keys))
        {
            // Each entry is cut at its first '=', so the value may hold spaces or further signs:
            // "stuck=0x11 0x80" gives the key "stuck" and the value "0x11 0x80".
            size_t equals = entry.find('=');
            section.m_Entries.push_back({entry.substr(0, equals), entry.substr(equals + 1), line++, false});
        }
        // The size is fixed here, before the geometry exists. It equals the default regions, 8 *
        // 0x2000 + 15 * 0x10000 = 0x100000, so a change of the regions has to keep that total.
        EXPECT_TRUE(m_pBench->m_Behaviour.Load(section, 0x100000, error)) << error;
        EmuCfiGeometry geometry;
        geometry.m_CommandSet = GetParam().m_Code;
        geometry.m_Regions = {{8, 0x2000}, {15, 0x10000}};
        // The hook runs before Check(), so a geometry altered by a test is validated like the
        // default one.
        if (change)
            change(geometry);
        EXPECT_TRUE(geometry.Check(error)) << error;
        // All bytes start as 0xFF, the erased state of flash. Tests can therefore tell untouched
        // or erased cells from programmed ones.
        EXPECT_TRUE(m_pBench->m_Image.Init(PathOf("chip.flash"), std::vector<uint8_t>(geometry.Size(), 0xFF), error))
            << error;
        m_pBench->m_pChip.reset(new EmuCfiChip(m_pBench->m_Image, m_pBench->m_Behaviour, geometry));
        return *m_pBench;
    }
    std::unique_ptr<CfiProtocol> Engine()
    {
        // Every call gives a new engine with no query result or blank marks carried over. The
        // bench is only lent to it and stays owned by m_pBench.
        return std::unique_ptr<CfiProtocol>(new CfiProtocol(2, &ChipBench::Read, &ChipBench::Write, m_pBench.get()));
    }
    // Cuts at ';' and drops empty parts. "a=1;;b=2" finds ends at 3, 4 and 8; the middle part has
    // no length and is skipped, leaving "a=1" and "b=2". An empty text gives no parts, which is
    // how Chip() runs without extra keys.
    static std::vector<std::string> Split(const std::string& text)
    {
        std::vector<std::string> parts;
        size_t start = 0;
        while (start < text.size())
        {
            size_t end = text.find(';', start);
            if (end == std::string::npos)
                end = text.size();
            if (end > start)
                parts.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return parts;
    }
    static std::vector<uint8_t> Pattern(size_t size, uint8_t seed)
    {
        std::vector<uint8_t> data(size);
        // The step of 7 repeats after 256 bytes, so i >> 8 shifts every further 256-byte page by
        // one; data written to the wrong page would show. With seed 1, byte 0 is 1, byte 1 is 8
        // and byte 256 is 1 + 1792 + 1, which is 2 modulo 256.
        for (size_t i = 0; i < size; ++i)
            data[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
        return data;
    }

    std::unique_ptr<ChipBench> m_pBench;
};

INSTANTIATE_TEST_SUITE_P(BothSets, CfiProtocolTest, ::testing::ValuesIn(Sets),
                         [](const ::testing::TestParamInfo<CommandSet>& info) { return info.param.m_Name; });

TEST_P(CfiProtocolTest, QueryGeometryAndSectorTable)
{
    Chip();
    std::unique_ptr<CfiProtocol> engine = Engine();
    CfiDevInfo info = {};
    // No Init() comes before this: the call runs the query itself, and the protocol and sector
    // table read below exist only after it.
    ASSERT_EQ(NURVO_OK, engine->GetCfiDevInfo(&info));
    EXPECT_EQ(0x100000u, info.DeviceSize);
    EXPECT_EQ(0x10000u, info.LargestBlockSize);
    EXPECT_EQ(0x2000u, info.SmallestBlockSize);
    EXPECT_EQ(1u, info.InterfaceCode);
    EXPECT_EQ(NURVO_E_INVALID_BUF, engine->GetCfiDevInfo(nullptr));

    ASSERT_NE(nullptr, engine->QueryStruct());
    EXPECT_EQ(GetParam().m_Code, engine->QueryStruct()->PrimaryCmdSet);
    CfiWriteProtocol* protocol = engine->WriteProtocol();
    ASSERT_NE(nullptr, protocol);
    EXPECT_EQ(GetParam().m_Code, protocol->SupportedProtocol());
    // Version 1.4, with the major number in the high byte and the minor in the low one.
    EXPECT_EQ(0x0104, protocol->PrimaryTableVersion());
    // 8 boot blocks and 15 big ones. StartWord counts 16-bit words: sector 8 begins at byte 8 *
    // 0x2000 = 0x10000, which is word 0x8000.
    ASSERT_EQ(23u, protocol->NumSectors());
    EXPECT_EQ(0u, protocol->Sectors()[0].StartWord);
    EXPECT_EQ(0x1000u, protocol->Sectors()[1].StartWord);
    EXPECT_EQ(0x8000u, protocol->Sectors()[8].StartWord);
    EXPECT_EQ(0x10000u, protocol->Sectors()[8].Size);
    EXPECT_EQ(32, protocol->Geometry()->WriteBufferSize);
    // 2^(9 + 1) ms of block erase, 2^(8 + 3) us of buffer write.
    EXPECT_EQ(1024, protocol->Geometry()->MaxBlockEraseMs);
    // 2^11 us is 2048 us, a little over 2 ms. The limit is the next whole millisecond up, so it is
    // not shorter than the chip's own maximum.
    EXPECT_EQ(3, protocol->Geometry()->MaxBufferWriteMs);
    if (GetParam().m_Code == EmuCfiGeometry::Intel)
    {
        EXPECT_EQ(7, protocol->IntelTable().BlockStatusMask);
        // The chip powers up with every block locked.
        EXPECT_EQ(CFI_SECTOR_LOCKED, protocol->Sectors()[3].Flags & CFI_SECTOR_LOCKED);
    }
    else
        EXPECT_EQ(19u, protocol->AmdTable().size());

    // The engine leaves the chip reading its array.
    uint8_t first[2] = {};
    // This goes over the bus and not through Contents(), because only a bus read shows the mode: a
    // chip still in query or status mode would not answer with the erased array.
    ChipBench::Read(0, first, 2, m_pBench.get());
    EXPECT_EQ(0xFF, first[0]);
}

TEST_P(CfiProtocolTest, ProgramsAcrossSectorsAndKeepsTheOthers)
{
    ChipBench& chip = Chip();
    std::vector<uint8_t> other = Pattern(0x2000, 3);
    // Filling the image directly leaves the engine's bus traffic and its knowledge of blank
    // sectors out of the preparation.
    ASSERT_EQ(0, chip.m_Image.Program(0xE000, other.data(), 0x2000));     // boot block 7
    std::vector<uint8_t> stale = Pattern(0x100, 9);
    ASSERT_EQ(0, chip.m_Image.Program(0x10000 + 0x8000, stale.data(), 0x100));   // inside block 8

    std::unique_ptr<CfiProtocol> engine = Engine();
    // Boot blocks 2 to 6 and an odd count: the last word is completed with 0xFF.
    std::vector<uint8_t> data = Pattern(0x9001, 1);
    // The range ends at 0x4000 + 0x9001 = 0xD001, so the last data byte is at 0xD000 and its word
    // partner at 0xD001 is the filler checked below. Block 7 at 0xE000 is the first one not
    // touched.
    ASSERT_EQ(NURVO_OK, engine->ProgramFlashData(0x4000, data.data(), static_cast<uint32_t>(data.size())));
    EXPECT_EQ(data, chip.Contents(0x4000, 0x9001));
    EXPECT_EQ(0xFF, chip.Contents(0xD001, 1)[0]);
    EXPECT_EQ(other, chip.Contents(0xE000, 0x2000)) << "a sector outside the range was touched";
    EXPECT_EQ(stale, chip.Contents(0x18000, 0x100));

    // Across the boot blocks into the big blocks: the touched sectors are
    // erased as a whole before they are programmed.
    data = Pattern(0x3000, 5);
    // 0xF000 to 0x11FFF touches block 7 (0xE000 to 0xFFFF) and block 8 (0x10000 to 0x1FFFF).
    // Erasing works on whole sectors and the engine does not restore the rest, so the first half
    // of block 7 and the bytes at 0x18000 are lost although they lie outside the range.
    ASSERT_EQ(NURVO_OK, engine->ProgramFlashData(0xF000, data.data(), 0x3000));
    EXPECT_EQ(data, chip.Contents(0xF000, 0x3000));
    EXPECT_EQ(std::vector<uint8_t>(0x1000, 0xFF), chip.Contents(0xE000, 0x1000));
    EXPECT_EQ(std::vector<uint8_t>(0x100, 0xFF), chip.Contents(0x18000, 0x100));

    // An odd start address is refused, while an odd length is accepted as above. The next call
    // starts inside the device but would end at 0x101000, past its 0x100000 bytes.
    EXPECT_EQ(NURVO_E_INVALID_ARG, engine->ProgramFlashData(0x1001, data.data(), 2));
    EXPECT_EQ(NURVO_E_INVALID_SIZE, engine->ProgramFlashData(0xFF000, data.data(), 0x2000));
}

TEST_P(CfiProtocolTest, EraseRegionErasesEveryTouchedSectorOnce)
{
    ChipBench& chip = Chip();
    std::vector<uint8_t> data = Pattern(0x4000, 2);
    ASSERT_EQ(0, chip.m_Image.Program(0x2000, data.data(), 0x4000));   // boot blocks 1 and 2
    std::unique_ptr<CfiProtocol> engine = Engine();
    // Four bytes from 0x3FFE to 0x4001 straddle the border at 0x4000, so they touch blocks 1 and 2
    // and both are erased in full.
    ASSERT_EQ(NURVO_OK, engine->EraseRegion(0x3FFE, 4));
    EXPECT_EQ(std::vector<uint8_t>(0x4000, 0xFF), chip.Contents(0x2000, 0x4000));

    // Both are marked blank now: a second erase sends no erase command.
    int confirms = chip.Count(GetParam().m_Code == EmuCfiGeometry::Amd ? 0x30 : 0x20);
    // One 0x30 (AMD) or 0x20 (Intel) belongs to each sector erase. Nothing has been programmed
    // over the bus at this point, so no data word can add to the count.
    EXPECT_EQ(2, confirms);
    ASSERT_EQ(NURVO_OK, engine->EraseRegion(0x2000, 0x4000));
    EXPECT_EQ(confirms, chip.Count(GetParam().m_Code == EmuCfiGeometry::Amd ? 0x30 : 0x20));

    ASSERT_EQ(NURVO_OK, engine->EraseDevice());
    EXPECT_EQ(std::vector<uint8_t>(0x100000, 0xFF), chip.Contents(0, 0x100000));
}

TEST_P(CfiProtocolTest, TablesTheEngineRejects)
{
    struct Case
    {
        const char* m_What;
        uint32_t m_Word;
        uint16_t m_Value;
        NURVO_RESULT m_Result;
    };
    // Each case changes one word of the query answer. Word 0x13 holds the command set, 0x11 the
    // 'R' of "QRY", 0x40 the start of the primary table and 0x44 its minor version. Word 0x27 is
    // the device size as a power of two, so 40 means 2^40 bytes, more than a 32-bit size can hold.
    const Case cases[] = {
        {"command set 3", 0x13, 3, NURVO_E_NOT_SUPPORTED},
        {"primary table version 1.3", 0x44, '3', NURVO_E_UNSUP_FORMAT},
        {"no PRI table", 0x40, 'X', NURVO_E_INTERNAL},
        {"no QRY answer", 0x11, 'X', NURVO_E_INTERNAL},
        {"size beyond 32 bits", 0x27, 40, NURVO_E_UNSUP_FORMAT},
    };
    for (const Case& each : cases)
    {
        SCOPED_TRACE(each.m_What);
        ChipBench& chip = Chip();
        // The patch has to come before the engine's first query, since Init() decides from what it
        // reads there.
        chip.m_pChip->PatchQuery(each.m_Word, each.m_Value);
        std::vector<uint8_t> data = {0x12, 0x34};
        // Known bytes other than 0xFF at address 0 make a read of the array recognisable at the
        // end of the round.
        ASSERT_EQ(0, chip.m_Image.Program(0, data.data(), 2));
        std::unique_ptr<CfiProtocol> engine = Engine();
        EXPECT_EQ(each.m_Result, engine->Init());
        CfiDevInfo info = {};
        // The later calls have to return the same code as Init(), so a caller that skips Init()
        // still learns why the chip is refused.
        EXPECT_EQ(each.m_Result, engine->GetCfiDevInfo(&info));
        EXPECT_EQ(each.m_Result, engine->ProgramFlashData(0, data.data(), 2));
        // The chip is left reading its array.
        uint8_t word[2] = {};
        ChipBench::Read(0, word, 2, m_pBench.get());
        EXPECT_EQ(0x12, word[0]);
        // Each case gets a fresh fixture. The round closes with SetUp() because gtest calls
        // TearDown() once more after the test body.
        TearDown();
        SetUp();
    }
}

TEST_P(CfiProtocolTest, OddGeometries)
{
    // No erase regions: one block of the whole device for both sizes.
    ChipBench& chip = Chip();
    // Word 0x2C is the number of erase regions. With 0 the device information can still be given,
    // but there is nothing to build sectors from, so programming is refused below.
    chip.m_pChip->PatchQuery(0x2C, 0);
    std::unique_ptr<CfiProtocol> engine = Engine();
    CfiDevInfo info = {};
    ASSERT_EQ(NURVO_OK, engine->GetCfiDevInfo(&info));
    EXPECT_EQ(0x100000u, info.SmallestBlockSize);
    EXPECT_EQ(0x100000u, info.LargestBlockSize);
    uint8_t byte = 0;
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, engine->ProgramFlashData(0, &byte, 1)) << "no sector table";

    // A region whose block-size words are 0 has blocks of 128 bytes.
    TearDown();
    SetUp();
    ChipBench& small = Chip();
    // These two words hold the block size of the first region in units of 256 bytes, 0x20 for its
    // 8 KiB. A value of 0 is the special case for 128 bytes.
    small.m_pChip->PatchQuery(0x2F, 0);
    small.m_pChip->PatchQuery(0x30, 0);
    // The old engine still points to the bench that the last Chip() call freed, so it has to be
    // replaced before anything is asked of it.
    engine = Engine();
    ASSERT_EQ(NURVO_OK, engine->GetCfiDevInfo(&info));
    EXPECT_EQ(128u, info.SmallestBlockSize);
}

TEST_P(CfiProtocolTest, FaultsOfTheChipAreReported)
{
    bool amd = GetParam().m_Code == EmuCfiGeometry::Amd;
    struct Case
    {
        const char* m_What;
        const char* m_Keys;
        bool m_Program;
        NURVO_RESULT m_Result;
    };
    // Short maximum times keep the waits of the hanging chip short.
    auto quick = [](EmuCfiGeometry& geometry) {
        // Exponents of two, for a typical time and for the factor to its maximum: 1 and 1 give 2^2
        // = 4, against 2^(9 + 1) = 1024 for a block erase by default.
        geometry.m_Times[1] = 1;
        geometry.m_Times[2] = 1;
        geometry.m_Times[5] = 1;
        geometry.m_Times[6] = 1;
    };
    // The program cases let one operation pass, the sector erase that precedes the programming, so
    // the fault meets the first buffer write. The results keep apart a chip that never finishes
    // (timeout) and one that stops with an error, which is reported by the kind of operation.
    const Case cases[] = {
        {"erase never ends", "hang-after=0", false, NURVO_E_TIMEOUT},
        {"program never ends", "hang-after=1", true, NURVO_E_TIMEOUT},
        {"erase is cut", "cut-after=0", false, NURVO_E_EEPROM_FORMAT},
        {"program is cut", "cut-after=1", true, NURVO_E_EEPROM_WRITE},
    };
    for (const Case& each : cases)
    {
        SCOPED_TRACE(each.m_What);
        ChipBench& chip = Chip(each.m_Keys, quick);
        std::vector<uint8_t> data = Pattern(0x2000, 4);
        ASSERT_EQ(0, chip.m_Image.Program(0x2000, data.data(), 0x2000));
        std::unique_ptr<CfiProtocol> engine = Engine();
        // Both operations stay within block 0, so the pattern placed in block 1 must survive
        // either fault.
        NURVO_RESULT result = each.m_Program ? engine->ProgramFlashData(0, data.data(), 64) : engine->EraseRegion(0, 2);
        EXPECT_EQ(each.m_Result, result);
        EXPECT_EQ(data, chip.Contents(0x2000, 0x2000)) << "a sector that was not being written changed";
        // 0x29 confirms a buffer write on the AMD set. The 64 bytes need two buffers of 32, so
        // exactly five confirms mean that the first was repeated and the second never begun.
        if (amd && std::string(each.m_Keys) == "cut-after=1")
        {
            EXPECT_EQ(5, chip.Count(0x29)) << "a buffer that exceeds its time is written five times";
        }
        TearDown();
        SetUp();
    }
}

TEST_P(CfiProtocolTest, StuckCellsAndBusFailures)
{
    // A cell that does not program: the chip reports success, the data differ.
    ChipBench& chip = Chip("stuck=0x11 0x80");
    std::unique_ptr<CfiProtocol> engine = Engine();
    std::vector<uint8_t> data(64, 0x00);
    // Success here means only that the chip reported no error: the engine does not read the data
    // back, so a caller that needs certainty has to verify it.
    ASSERT_EQ(NURVO_OK, engine->ProgramFlashData(0, data.data(), 64));
    std::vector<uint8_t> read = chip.Contents(0, 64);
    // The value 0x80 is a mask of bits that stay 1, so writing 0x00 at byte 0x11 leaves 0x80. That
    // byte is then set to 0 to compare the other 63 in one go.
    EXPECT_EQ(0x80, read[0x11]);
    read[0x11] = 0;
    EXPECT_EQ(data, read);

    // A failing bus write is passed on as it comes.
    chip.m_FailAfterWrites = chip.m_Writes + 3;
    // The engine is already initialised, so the three writes let through belong to this operation
    // and the fourth fails. The callback's own code comes back, not an erase or write error of the
    // engine.
    EXPECT_EQ(NURVO_E_DEV_DRIVER, engine->ProgramFlashData(0x2000, data.data(), 64));
}

// Block locking belongs to the Intel command set.
class CfiIntelTest : public CfiProtocolTest
{
};
// Only tests defined for CfiIntelTest run here; those of the base class are registered under its
// own name and are not repeated.
INSTANTIATE_TEST_SUITE_P(IntelSet, CfiIntelTest, ::testing::Values(Sets[1]),
                         [](const ::testing::TestParamInfo<CommandSet>& info) { return info.param.m_Name; });

// The lock-down commands go straight to the chip, past the bench's counters and log. They are sent
// to word 0x1000, which is byte 0x2000, the start of block 1.
TEST_P(CfiIntelTest, LockedBlocks)
{
    ChipBench& chip = Chip();
    // Lock block 1 down: the engine cannot unlock it, so the erase fails.
    for (uint16_t value : {0x60, 0x2F, 0xFF})
        chip.m_pChip->Write(0x1000, value);
    std::vector<uint8_t> data = Pattern(0x2000, 6);
    ASSERT_EQ(0, chip.m_Image.Program(0x2000, data.data(), 0x2000));
    std::unique_ptr<CfiProtocol> engine = Engine();
    ASSERT_EQ(NURVO_OK, engine->Init());
    // The mask keeps just the two lock bits, so other flags of the sector do not disturb the
    // comparison.
    EXPECT_EQ(CFI_SECTOR_LOCKED | CFI_SECTOR_LOCKED_DOWN, engine->WriteProtocol()->Sectors()[1].Flags & 6u);
    EXPECT_EQ(NURVO_E_EEPROM_FORMAT, engine->EraseRegion(0x2000, 2));
    EXPECT_EQ(data, chip.Contents(0x2000, 0x2000));
    // Its neighbours, locked at power-on but not down, are unlocked and erased.
    ASSERT_EQ(NURVO_OK, engine->ProgramFlashData(0x4000, data.data(), 0x2000));
    // 0x4000 to 0x5FFF is block 2, right above the locked one. The same engine carries on here
    // after its failed erase.
    EXPECT_EQ(data, chip.Contents(0x4000, 0x2000));
}

} // namespace
