// Internal device API: SPI EEPROMs behind the EEPROM command and data
// registers (EPCS) and behind the classic driver's SPI-MF requests.
#include "KyDeviceIntFixture.h"
#include "Proxies/KyAf.h"
#include "Proxies/KyProxyBusBlocks.h"
#include "Proxies/KyProxyCORE.h"

#include <algorithm>
#include <cstdio>

namespace {

// A 128 KiB EPCS EEPROM of four 32 KiB sectors, the card's secondary
// interface; port 1 has a 64 KiB SPI-MF flash of four sectors.
std::string EpcsCard()
{
    // As device properties, 4 is read as KY_PROGITF_JTAG4 and 16 as KY_PROGITF_EPCS128K, so the
    // EPCS EEPROM is found although it is not the primary interface.
    return "property = PROGRAMMING_ITF 4\nproperty = PROGRAMMING_SEC_ITF 16\n";
}

// Extra keys go in verbatim at the end of the [epcs] or [spimf] section, so a fault such as "stuck
// = ..." reaches only that flash. Several keys may be passed in one string, separated by line
// breaks; the last one needs none of its own.
std::string EpcsSections(const std::string& epcsKeys = std::string(),
                         const std::string& spiMfKeys = std::string())
{
    // Sections number the ports from 1 while the API counts from 0: [port 1] with interface 512
    // (SPI-MF) is port 0 in calls, and [port 2], which has no programming interface, is port 1.
    return "[port 1]\ncaps = INPUT ASI\nproperty = PROGRAMMING_ITF 512\n"
           "[port 2]\ncaps = INPUT ASI\n"
           "[epcs]\ncode = 16\n" + epcsKeys + "\n"
           "[spimf]\nindex = 0\nsize = 0x10000\nsector-size = 0x4000\n" + spiMfKeys + "\n";
}

// These sizes must agree with the card text above. The SPI-MF pair repeats its size and
// sector-size keys, while the EPCS pair follows from code 16. RoundTrip depends on both pairs
// giving four sectors: 0x20000 / 0x8000 and 0x10000 / 0x4000.
constexpr int EpcsSize = 0x20000;
constexpr int EpcsSector = 0x8000;
constexpr int SpiMfSize = 0x10000;
constexpr int SpiMfSector = 0x4000;

// An image whose sectors 1 and 3 are blank.
std::vector<unsigned char> HalfBlankImage(int size, int sector, unsigned seed)
{
    // Everything starts as 0xFF, the erased state of flash, and the loop then steps over two
    // sectors at a time, so the odd ones keep that value.
    std::vector<unsigned char> data(static_cast<size_t>(size), 0xFF);
    for (int offset = 0; offset < size; offset += 2 * sector)
    {
        // Each filled sector gets its own value, so swapped sectors would be noticed. With seed
        // 0x30 sector 0 holds 0x30 and sector 2 holds 0x32. The seed must keep the values below
        // 0xFF: seed 0x41 with 64 sectors ends at 0x41 + 62 = 0x7F.
        unsigned char byte = static_cast<unsigned char>(seed + offset / sector);
        std::fill(data.begin() + offset, data.begin() + offset + sector, byte);
        // One byte that differs from the rest, 0x30 ^ 0x5A = 0x6A in sector 0 for seed 0x30, makes
        // data shifted within a sector visible; a uniform fill would hide it.
        data[static_cast<size_t>(offset) + 17] ^= 0x5A;
    }
    return data;
}

} // namespace

// The helpers expect the test to have called WriteCards already, because attaching works on the
// cards described there. Port -1 means the device's own EEPROM, and 0 or more the flash of that
// port.
class KyDeviceIntSpiTest : public KyDeviceIntTest
{
protected:
    // A device of the EPCS card holding the access of the port's flash.
    KyDeviceInt& Held(int port)
    {
        // The check is an EXPECT because a fatal ASSERT can only be used in a function returning
        // void. Access is not given back here, so the returned device keeps it for the calls that
        // follow.
        KyDeviceInt& device = Attach(0);
        EXPECT_EQ(NURVO_OK, device.EepromExclAccess(port, true));
        return device;
    }
    // Programs and reads back the flash of the port.
    void RoundTrip(int port, int size, int sector)
    {
        // The flash must be blank and have exactly four sectors when this starts, since the
        // expected messages below are written out for that state.
        KyDeviceInt& device = Held(port);
        const std::vector<unsigned char> image = HalfBlankImage(size, sector, 0x30);
        FlashLog log;
        // The last two numbers are the progress range of this run, so that a caller can make
        // programming one part of a longer operation. Reports must therefore start at 10 and end
        // at 60 rather than run from 0 to 100.
        ASSERT_EQ(NURVO_OK, device.EepromProgramSpi(port, image.data(), size, &log, FlashLog::Message,
                                                    FlashLog::Progress, true, 10, 60));
        // The current contents are read first and compared with the image. Sectors 1 and 3 are
        // 0xFF in both and are skipped, while 0 and 2 each go through erase, program and verify
        // before the next sector is looked at.
        const std::vector<std::wstring> expected = {
            L"Start reading EEPROM data", L"ERASE sector 0", L"REPROGRAM sector 0",
            L"Verifying sector 0", L"Sector 1 contains correct contents; programming skipped",
            L"ERASE sector 2", L"REPROGRAM sector 2", L"Verifying sector 2",
            L"Sector 3 contains correct contents; programming skipped", L"Finished programming"};
        EXPECT_EQ(expected, log.m_Messages);
        ASSERT_FALSE(log.m_Progress.empty());
        EXPECT_EQ(10, log.m_Progress.front());
        EXPECT_EQ(60, log.m_Progress.back());
        // Progress may repeat a value but must not step back.
        EXPECT_TRUE(std::is_sorted(log.m_Progress.begin(), log.m_Progress.end()));

        std::vector<unsigned char> read(static_cast<size_t>(size));
        FlashLog readLog;
        ASSERT_EQ(NURVO_OK, device.EepromReadSpi(port, read.data(), size, &readLog, FlashLog::Message,
                                                 FlashLog::Progress));
        EXPECT_EQ(image, read);
        EXPECT_EQ((std::vector<std::wstring>{L"Start reading EEPROM data", L"Finished reading"}),
                  readLog.m_Messages);
        // Reading takes a progress callback but no range, and the callback is expected to stay
        // silent.
        EXPECT_TRUE(readLog.m_Progress.empty());

        // The same image again touches nothing.
        FlashLog again;
        ASSERT_EQ(NURVO_OK, device.EepromProgramSpi(port, image.data(), size, &again, FlashLog::Message,
                                                    nullptr, true, 0, 100));
        // The flash now equals the image, so the comparison must find no sector to erase.
        for (const std::wstring& message : again.m_Messages)
            EXPECT_TRUE(message.find(L"ERASE") == std::wstring::npos) << std::string(message.begin(), message.end());
        // One skip message per sector plus the start and finish messages: 4 + 2 = 6 for either
        // flash.
        EXPECT_EQ(static_cast<size_t>(size / sector + 2), again.m_Messages.size());
    }
};

TEST_F(KyDeviceIntSpiTest, EpcsProgramsOnlyTheSectorsThatDiffer)
{
    WriteCards(Card(EpcsCard(), EpcsSections()));
    // Port -1 takes the path through the EEPROM command and data registers.
    RoundTrip(-1, EpcsSize, EpcsSector);
}

TEST_F(KyDeviceIntSpiTest, SpiMfProgramsOnlyTheSectorsThatDiffer)
{
    WriteCards(Card(EpcsCard(), EpcsSections()));
    // Port 0 takes the path through the driver's SPI-MF requests; messages and results must be the
    // same as for the EPCS EEPROM.
    RoundTrip(0, SpiMfSize, SpiMfSector);
}

TEST_F(KyDeviceIntSpiTest, Geometry)
{
    WriteCards(Card(EpcsCard(), EpcsSections()));
    KyDeviceInt& device = Attach(0);
    // The EPCS geometry follows from the interface code passed in and not from the card: EPCS8M
    // gives 0x800000 although this card has a 128 KiB EEPROM. For SPI-MF the size and sector are
    // those configured for the port's flash.
    struct Case
    {
        int m_Port;
        int m_Code;
        NURVO_RESULT m_Result;
        int m_Size;
        int m_Sector;
        int m_Page;
    };
    const Case cases[] = {
        {-1, KY_PROGITF_EPCS128K, NURVO_OK, 0x20000, 0x8000, 256},
        {-1, KY_PROGITF_EPCS512K, NURVO_OK, 0x80000, 0x10000, 256},
        {-1, KY_PROGITF_EPCS2M, NURVO_OK, 0x200000, 0x10000, 256},
        {-1, KY_PROGITF_EPCS8M, NURVO_OK, 0x800000, 0x10000, 256},
        {0, KY_PROGITF_SPIMF, NURVO_OK, SpiMfSize, SpiMfSector, 256},
        {-1, KY_PROGITF_CFI, NURVO_E_NOT_SUPPORTED, 0, 0, 256},
        {-1, KY_PROGITF_JTAG4, NURVO_E_NOT_SUPPORTED, 0, 0, 256},
    };
    for (const Case& each : cases)
    {
        SCOPED_TRACE(each.m_Code);
        // Starting from -1 shows that the outputs are written even when the call fails: an
        // unsupported code still gives size 0, sector 0 and page 256.
        int size = -1;
        int sector = -1;
        int page = -1;
        EXPECT_EQ(each.m_Result, device.EepromEpcsSizeGet(each.m_Port, each.m_Code, size, sector, page));
        EXPECT_EQ(each.m_Size, size);
        EXPECT_EQ(each.m_Sector, sector);
        EXPECT_EQ(each.m_Page, page);
    }
}

TEST_F(KyDeviceIntSpiTest, WrongCallsFailBeforeTheEepromIsTouched)
{
    WriteCards(Card(EpcsCard(), EpcsSections()));
    // The first attachment holds the access; the second one, to the same card, does not, and
    // serves as the competing caller.
    KyDeviceInt& device = Held(-1);
    KyDeviceInt& other = Attach(0);
    std::vector<unsigned char> image(EpcsSize, 0);
    struct Case
    {
        const char* m_Name;
        KyDeviceInt* m_pDevice;
        int m_Port;
        int m_Size;
        NURVO_RESULT m_Result;
    };
    // The size must match the EEPROM exactly, so a shorter image is refused just like a longer
    // one. Port 1 is the [port 2] section, which names no programming interface.
    const Case cases[] = {
        {"one byte short", &device, -1, EpcsSize - 1, NURVO_E_INVALID_ARG},
        {"one byte over", &device, -1, EpcsSize + 1, NURVO_E_INVALID_ARG},
        {"access held by another", &other, -1, EpcsSize, NURVO_E_IN_USE},
        {"a port without EEPROM", &device, 1, EpcsSize, NURVO_E_NOT_FOUND},
    };
    for (const Case& each : cases)
    {
        SCOPED_TRACE(each.m_Name);
        FlashLog log;
        const NURVO_RESULT result = each.m_pDevice->EepromProgramSpi(
            each.m_Port, image.data(), each.m_Size, &log, FlashLog::Message, nullptr, true, 0, 100);
        // For these two cases the test only requires a failure and leaves the exact code open; the
        // size errors must match exactly.
        if (each.m_Result == NURVO_E_IN_USE || each.m_Result == NURVO_E_NOT_FOUND)
            EXPECT_TRUE(NurvoFailed(result)) << NurvoResult2Str(result);
        else
            EXPECT_EQ(each.m_Result, result);
        // An empty log shows that the call ended before "Start reading EEPROM data", so before any
        // access to the contents.
        EXPECT_TRUE(log.m_Messages.empty());
    }
    std::vector<unsigned char> read(EpcsSize);
    EXPECT_EQ(NURVO_E_INVALID_ARG, device.EepromReadSpi(read.data(), EpcsSize + 1, nullptr, nullptr, nullptr));
    EXPECT_EQ(NURVO_E_INVALID_ARG, device.EepromEpcsExecuteCmd(0, 3, 110));
    // The size is right here, so the missing buffer is what gets reported.
    EXPECT_EQ(NURVO_E_INVALID_BUF, device.EepromProgramSpi(nullptr, EpcsSize, nullptr, nullptr, nullptr, true, 0, 100));
    // The register path has only the device's own EEPROM.
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, device.EepromEpcsLock(1, ""));
    // Unlocking succeeds on the port whose lock was just refused, so cleanup code may unlock
    // without knowing whether the lock was obtained. Erasing is refused in the same way as
    // locking.
    EXPECT_EQ(NURVO_OK, device.EepromEpcsUnlock(1, ""));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, device.EepromEpcsEraseSector(1, "", 0, EpcsSector));
}

TEST_F(KyDeviceIntSpiTest, FaultsGiveFailuresNeverSuccess)
{
    struct Case
    {
        const char* m_Name;
        std::string m_EpcsKeys;
        std::string m_SpiMfKeys;
        int m_Port;
        NURVO_RESULT m_Result;      // 0: any failure
        const wchar_t* m_Message;
    };
    // A stuck key gives an address and the mask of the bits that stay set. At 0x8010, in EPCS
    // sector 1, the image byte 0x11 needs bit 0x04 cleared, so it reads back as 0x15. At 0x4001,
    // in SPI-MF sector 1, mask 0x80 leaves 0x91. The hang and cut keys stop the flash part-way
    // instead.
    const Case cases[] = {
        {"EPCS bit that will not program", "stuck = 0x8010 0x04", "", -1, NURVO_E_EEPROM_READ,
         L"Verification failed from address 0x00008010..."},
        {"EPCS busy for ever", "hang-after = 2", "", -1, NURVO_E_TIMEOUT, L"Error reprogramming sector"},
        {"EPCS cut", "cut-after = 1", "", -1, NURVO_E_TIMEOUT, L"Error reprogramming sector"},
        {"SPI-MF bit that will not program", "", "stuck = 0x4001 0x80", 0, NURVO_E_EEPROM_READ,
         L"Verification failed from address 0x00004001..."},
        {"SPI-MF busy for ever", "", "hang-after = 0", 0, NURVO_OK, L"Erase failure"},
        {"SPI-MF cut", "", "cut-after = 1", 0, NURVO_OK, L"Error reprogramming sector"},
    };
    for (const Case& each : cases)
    {
        SCOPED_TRACE(each.m_Name);
        WriteCards(Card(EpcsCard(), EpcsSections(each.m_EpcsKeys, each.m_SpiMfKeys)));
        KyDeviceInt& device = Held(each.m_Port);
        const int size = each.m_Port == -1 ? EpcsSize : SpiMfSize;
        // The value 0x11 makes all sectors differ from a blank flash, so none is skipped, and it
        // has both stuck bits, 0x04 and 0x80, clear. An image with those bits set would pass
        // verification.
        const std::vector<unsigned char> image(static_cast<size_t>(size), 0x11);
        FlashLog log;
        const NURVO_RESULT result = device.EepromProgramSpi(each.m_Port, image.data(), size, &log,
                                                            FlashLog::Message, nullptr, true, 0, 100);
        // In this table NURVO_OK marks a case whose exact failure code is left open; it does not
        // mean that success is expected.
        if (each.m_Result == NURVO_OK)
            EXPECT_TRUE(NurvoFailed(result)) << NurvoResult2Str(result);
        else
            EXPECT_EQ(each.m_Result, result) << NurvoResult2Str(result);
        EXPECT_TRUE(log.Has(each.m_Message));
        // A failed run must not log the closing message, even if the result code were ignored by
        // the caller.
        EXPECT_FALSE(log.Has(L"Finished programming"));
        // Each case needs its own card text and a fresh flash, so the fixture is restarted by
        // hand. Ending on SetUp keeps the calls paired, as the framework runs TearDown once more
        // after the test. The device reference must not be used beyond this point.
        TearDown();
        SetUp();
    }
}

TEST_F(KyDeviceIntSpiTest, VerificationReportsEachRunOfDifferences)
{
    // Bytes 0x10-0x1F of sector 0 keep a bit that will not program.
    std::string stuck;
    // Sixteen neighbouring bytes, each with bit 0 stuck, must be reported as one run from 0x10 to
    // 0x1F.
    for (int address = 0x10; address <= 0x1F; address++)
    {
        char line[40];
        std::snprintf(line, sizeof line, "stuck = 0x%X 0x01\n", address);
        stuck += line;
    }
    // A single byte away from the first run makes a second one.
    stuck += "stuck = 0x40 0x01\n";
    WriteCards(Card(EpcsCard(), EpcsSections(stuck)));
    KyDeviceInt& device = Held(-1);
    // An all-zero image needs each bit cleared, so the stuck bytes read back as 0x01 and differ.
    const std::vector<unsigned char> image(EpcsSize, 0x00);
    FlashLog log;
    EXPECT_EQ(NURVO_E_EEPROM_READ, device.EepromProgramSpi(image.data(), EpcsSize, &log, FlashLog::Message,
                                                           nullptr, true, 0, 100));
    // A run of several bytes is reported by its first and last address, but the single byte at
    // 0x40 only by its first. Both runs of sector 0 are listed before the run ends, and no later
    // sector follows.
    const std::vector<std::wstring> tail(log.m_Messages.end() - 4, log.m_Messages.end());
    EXPECT_EQ((std::vector<std::wstring>{L"Verifying sector 0", L"Verification failed from address 0x00000010...",
                                         L"To address 0x0000001F.", L"Verification failed from address 0x00000040..."}),
              tail);
    // Without verification the caller asked for no read-back.
    EXPECT_EQ(NURVO_OK, device.EepromProgramSpi(image.data(), EpcsSize, nullptr, nullptr, nullptr, false, 0, 100));
}

TEST_F(KyDeviceIntSpiTest, ARequestFaultIsPassedOn)
{
    // The fault section follows the card text and makes the matching SPI-MF requests fail. It has
    // no count, so it is not used up by the first request.
    WriteCards(Card(EpcsCard(), EpcsSections()) +
               "[fault]\nrequest = ORB_IOCTL_SPIMF_CMD\ncommand = 5\nstatus = 65546\n");
    KyDeviceInt& device = Held(0);
    std::vector<unsigned char> read(SpiMfSize);
    FlashLog log;
    const NURVO_RESULT result = device.EepromReadSpi(0, read.data(), SpiMfSize, &log, FlashLog::Message, nullptr);
    // Any failure code will do, but it must reach the caller together with the error message.
    EXPECT_TRUE(NurvoFailed(result)) << NurvoResult2Str(result);
    EXPECT_TRUE(log.Has(L"Error reading EEPROM data"));
}

TEST_F(KyDeviceIntSpiTest, TheSpiFlashBlockOfABlockBasedDevice)
{
    // The default block-based card's firmware flash, through its block.
    std::unique_ptr<KyPcieProxyCORE> core(new KyPcieProxyCORE);
    // The flash proxy is obtained through core and af. Both are locals of the test, so they stay
    // alive while the device uses the proxy.
    ASSERT_EQ(NURVO_OK, core->Open(0, true));
    KyAf af;
    ASSERT_EQ(NURVO_OK, af.Init(KY_AF_SPIMF, "FPGA_FIRMWARE", core.get(), -1));
    KyProxySPIMF* flash = nullptr;
    ASSERT_EQ(NURVO_OK, af.GetProxy(flash));
    HalTestDevice* blockDevice = new HalTestDevice(KY_CATEGORY_PCIE, nullptr);
    // The test device is given the proxy and the role it answers to; the calls below must pass the
    // same role string to reach this flash.
    blockDevice->m_pSpiMf = flash;
    blockDevice->m_SpiMfRole = "FPGA_FIRMWARE";
    KyDeviceInt& device = AttachDevice(blockDevice);
    const std::string role = "FPGA_FIRMWARE";

    int primary = 0;
    int secondary = -1;
    ASSERT_EQ(NURVO_OK, device.GetProgrammingInterface(-1, role, primary, secondary));
    EXPECT_EQ(KY_PROGITF_SPIMF, primary);
    EXPECT_EQ(KY_PROGITF_NONE, secondary);
    // A role that the device does not have is refused instead of falling back to the flash it does
    // have.
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, device.EepromExclAccess(-1, "OTHER_FLASH", true));
    int size = 0;
    int sector = 0;
    int page = 0;
    ASSERT_EQ(NURVO_OK, device.EepromEpcsSizeGet(-1, role, KY_PROGITF_SPIMF, size, sector, page));
    // The geometry is asserted because the buffers and offsets below depend on it: sector 10
    // starts at 0xA0000 and must lie inside the image.
    ASSERT_EQ(0x400000, size);
    ASSERT_EQ(0x10000, sector);

    ASSERT_EQ(NURVO_OK, device.EepromExclAccess(-1, role, true));
    std::vector<unsigned char> image(static_cast<size_t>(size));
    // This flash need not be blank, so the image starts as its current contents. Only the sectors
    // changed below can then differ.
    ASSERT_EQ(NURVO_OK, device.EepromReadSpi(-1, role, image.data(), size, nullptr, nullptr, nullptr));
    for (int changed : {3, 10})
    {
        const std::vector<unsigned char> data = Pattern(static_cast<size_t>(sector), static_cast<unsigned>(changed));
        std::copy(data.begin(), data.end(), image.begin() + changed * sector);
    }
    FlashLog log;
    ASSERT_EQ(NURVO_OK, device.EepromProgramSpi(-1, role, image.data(), size, &log, FlashLog::Message,
                                                nullptr, true, 0, 100));
    EXPECT_TRUE(log.Has(L"ERASE sector 3"));
    EXPECT_TRUE(log.Has(L"Verifying sector 10"));
    // Sector 4 lies between the two changed ones and must be left alone.
    EXPECT_TRUE(log.Has(L"Sector 4 contains correct contents; programming skipped"));
    EXPECT_EQ(L"Finished programming", log.m_Messages.back());
    std::vector<unsigned char> read(static_cast<size_t>(size));
    ASSERT_EQ(NURVO_OK, device.EepromReadSpi(-1, role, read.data(), size, nullptr, nullptr, nullptr));
    EXPECT_EQ(image, read);
    EXPECT_EQ(NURVO_OK, device.EepromExclAccess(-1, role, false));
}

TEST_F(KyDeviceIntSpiTest, TheReadBackFallsBackToSmallerPiecesOnlyForCommunicationFailures)
{
    struct Case
    {
        const char* m_Fault;
        bool m_Succeeds;
        NURVO_RESULT m_Result;      // of a failure; 0: any
        const wchar_t* m_Message;
    };
    // A communication failure (errno) makes the read-back halve its piece: 65536 and 32768 fail
    // and 16384 succeeds. If the fault stays, the halving ends at 64 bytes and the run fails. The
    // status fault hits only once, so a retry would have succeeded; that the run still fails shows
    // that none is made.
    const Case cases[] = {
        // The whole flash and its half fail, quarters go through.
        {"errno = 5\ncount = 2", true, NURVO_OK, L"Finished programming"},
        {"errno = 5", false, NURVO_E_COMMUNICATION, L"Error reading EEPROM data. (ReadBlockSize: 64)"},
        {"status = 65546\ncount = 1", false, 0, L"Error reading EEPROM data. (ReadBlockSize: 32768)"},
    };
    for (const Case& each : cases)
    {
        SCOPED_TRACE(each.m_Fault);
        // The text in m_Fault completes the section, so its errno, status and count lines belong
        // to this one fault.
        WriteCards(Card(EpcsCard(), EpcsSections()) + "[fault]\nrequest = ORB_IOCTL_SPIMF_CMD\ncommand = 5\n" +
                   each.m_Fault + "\n");
        KyDeviceInt& device = Held(0);
        const std::vector<unsigned char> image = HalfBlankImage(SpiMfSize, SpiMfSector, 9);
        FlashLog log;
        const NURVO_RESULT result = device.EepromProgramSpi(0, image.data(), SpiMfSize, &log, FlashLog::Message,
                                                            nullptr, true, 0, 100);
        // Success and a known failure are both compared exactly. Only a failing case with result 0
        // accepts any error code.
        if (each.m_Succeeds || each.m_Result != 0)
            EXPECT_EQ(each.m_Result, result) << NurvoResult2Str(result);
        else
            EXPECT_TRUE(NurvoFailed(result)) << NurvoResult2Str(result);
        EXPECT_EQ(each.m_Message, log.m_Messages.back());
        TearDown();
        SetUp();
    }
}

namespace {

// Port 1's SPI-MF flash of 4 MiB in 64 KiB sectors: larger than a piece of
// the read-back.
constexpr int LargeSpiSize = 0x400000;
// A size of 0x400000 in sectors of 0x10000 gives 64 sectors.
constexpr int LargeSpiSector = 0x10000;
// A piece covers 16 sectors and the flash 4 pieces. This must equal the library's own limit, since
// the tests compare piece sizes and counts exactly.
constexpr int LargeSpiPiece = 0x100000;

std::string LargeSpiSections()
{
    // The ports are the same as in EpcsSections; size and sector-size must agree with the
    // constants above.
    return "[port 1]\ncaps = INPUT ASI\nproperty = PROGRAMMING_ITF 512\n"
           "[port 2]\ncaps = INPUT ASI\n[epcs]\ncode = 16\n\n"
           "[spimf]\nindex = 0\nsize = 0x400000\nsector-size = 0x10000\n";
}

} // namespace

TEST_F(KyDeviceIntSpiTest, ALargeEepromIsReadBackAndReadInBoundedPieces)
{
    WriteCards(Card(EpcsCard(), LargeSpiSections()));
    KyDeviceInt& device = Held(0);
    std::vector<unsigned char> image = HalfBlankImage(LargeSpiSize, LargeSpiSector, 0x41);
    // This first run lays down the base contents, so that the second run has only the two changed
    // bytes to find.
    ASSERT_EQ(NURVO_OK, device.EepromProgramSpi(0, image.data(), LargeSpiSize, nullptr, nullptr, nullptr,
                                                true, 0, 100));

    // Differences at the last byte of the second piece and in the fourth
    // piece: only their sectors are programmed, from a source asked for
    // no more than a piece at a time.
    image[2 * LargeSpiPiece - 1] ^= 0x01;
    // The changed offsets are 0x1FFFFF and 0x300005. Divided by the sector size 0x10000 they fall
    // into sectors 31 and 48, the two erases expected below.
    image[3 * LargeSpiPiece + 5] ^= 0x80;
    int largest = 0;
    // The source hands out a pointer into the image instead of copying, so the image must not be
    // resized during the run. It also records the largest request.
    const FlashSource source = [&image, &largest](int offset, int count, const unsigned char*& bytes) {
        largest = std::max(largest, count);
        bytes = image.data() + offset;
        return NURVO_OK;
    };
    FlashLog log;
    ASSERT_EQ(NURVO_OK, device.EepromProgramSpi(0, std::string(), LargeSpiSize, source, &log, FlashLog::Message,
                                                nullptr, true, 0, 100));
    std::vector<std::wstring> erased;
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    for (const std::wstring& message : log.m_Messages)
        if (message.rfind(L"ERASE", 0) == 0)
            erased.push_back(message);
    EXPECT_EQ((std::vector<std::wstring>{L"ERASE sector 31", L"ERASE sector 48"}), erased);
    // Equality shows both that no request exceeds a piece and that full pieces are really asked
    // for.
    EXPECT_EQ(LargeSpiPiece, largest);
    EXPECT_EQ(L"Finished programming", log.m_Messages.back());

    // A streamed read hands over the same bytes, piece by piece, with the
    // messages of a read into a buffer.
    std::vector<unsigned char> streamed;
    std::vector<int> pieces;
    FlashLog readLog;
    // The sink appends what it gets without an offset, so the comparison below also proves that
    // the pieces arrive in order and without gaps.
    ASSERT_EQ(NURVO_OK, device.EepromReadSpi(0, std::string(), LargeSpiSize,
                                             [&](const unsigned char* bytes, int count) {
                                                 pieces.push_back(count);
                                                 streamed.insert(streamed.end(), bytes, bytes + count);
                                                 return NURVO_OK;
                                             },
                                             &readLog, FlashLog::Message));
    EXPECT_EQ(image, streamed);
    EXPECT_EQ(std::vector<int>(4, LargeSpiPiece), pieces);
    EXPECT_EQ((std::vector<std::wstring>{L"Start reading EEPROM data", L"Finished reading"}), readLog.m_Messages);
}

TEST_F(KyDeviceIntSpiTest, ASourceOrSinkThatFailsEndsTheRun)
{
    WriteCards(Card(EpcsCard(), LargeSpiSections()));
    KyDeviceInt& device = Held(0);
    const std::vector<unsigned char> image = HalfBlankImage(LargeSpiSize, LargeSpiSector, 0x52);
    const std::vector<unsigned char> erased(LargeSpiSize, 0xFF);

    // The source fails once the read-back is done, before the first erase:
    // nothing is programmed.
    int calls = 0;
    // The first 4 calls, one for each piece of the comparison, succeed; the fifth call and later
    // ones fail.
    const FlashSource source = [&](int offset, int, const unsigned char*& bytes) {
        bytes = image.data() + offset;
        return ++calls > LargeSpiSize / LargeSpiPiece ? NURVO_E_FILE_OPEN : NURVO_OK;
    };
    FlashLog log;
    EXPECT_EQ(NURVO_E_FILE_OPEN, device.EepromProgramSpi(0, std::string(), LargeSpiSize, source, &log,
                                                         FlashLog::Message, nullptr, true, 0, 100));
    // Sector 0 is filled in the image and blank in the flash, so it would be the first to be
    // erased.
    EXPECT_FALSE(log.Has(L"ERASE sector 0"));
    EXPECT_FALSE(log.Has(L"Finished programming"));
    // An empty source is refused like a null buffer.
    EXPECT_EQ(NURVO_E_INVALID_BUF, device.EepromProgramSpi(0, std::string(), LargeSpiSize, FlashSource(),
                                                           nullptr, nullptr, nullptr, true, 0, 100));

    // A sink that refuses the second piece ends the read with its result.
    int pieces = 0;
    FlashLog readLog;
    EXPECT_EQ(NURVO_E_FILE_OPEN, device.EepromReadSpi(0, std::string(), LargeSpiSize,
                                                      [&pieces](const unsigned char*, int) {
                                                          return ++pieces == 2 ? NURVO_E_FILE_OPEN : NURVO_OK;
                                                      },
                                                      &readLog, FlashLog::Message));
    // After its refusal on the second call the sink must not be called again.
    EXPECT_EQ(2, pieces);
    EXPECT_FALSE(readLog.Has(L"Finished reading"));
    std::vector<unsigned char> read(LargeSpiSize);
    ASSERT_EQ(NURVO_OK, device.EepromReadSpi(0, read.data(), LargeSpiSize, nullptr, nullptr, nullptr));
    // The flash is still blank, so the failed programming run changed nothing, and the device can
    // still be read after both aborted runs.
    EXPECT_EQ(erased, read);
}
