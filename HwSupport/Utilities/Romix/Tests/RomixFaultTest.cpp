// The tool when the driver fails: a failing request at any point of a run
// never yields a false success nor touches another card than the one asked
// for; failures at the end of a run are reported; a read-back that fails
// leaves the file it was to replace; files that are not regular are refused.
// Runs the tool's main flow in this process, with the request tap of the
// emulated driver failing requests.
#include "EmulationFixture.h"
#include "Hal/OrbIoctl.h"
#include "Nurvo.h"
#include "PeerProgram.h"
#include "RomixProcess.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int FlashSize = 0x10000;
constexpr int SectorSize = 0x4000;
constexpr int EmuStatusDevice = 65549;

// A classic card whose port 1 has a SPI-MF flash (of four sectors unless the
// keys say otherwise), while the card's own EEPROM (EPCS, erased) is reached
// through the command register.
std::string SpiCard(int number, const std::string& spiMfKeys = std::string())
{
    return "[card]\nname = spi" + std::to_string(number) +
           "\nfamily = orb\ntype-number = 2100\nserial = " + std::to_string(4702100000010 + number) +
           "\nfirmware-version = 2\nproperty = DMA_READ_UP_TO_LAST_BYTE 1\nproperty = REF_CLK_SUPPORTS_CNT 0\n"
           "property = PROGRAMMING_ITF 4\nproperty = PROGRAMMING_SEC_ITF 16\n"
           "[port 1]\ncaps = INPUT ASI\nio-config = IODIR INPUT\nproperty = PROGRAMMING_ITF 512\n"
           "[port 2]\ncaps = INPUT ASI\nio-config = IODIR INPUT\n"
           "[epcs]\ncode = 16\n"
           "[spimf]\nindex = 0\n" +
           (spiMfKeys.empty() ? "size = 0x10000\nsector-size = 0x4000\npage-size = 0x1000\n" : spiMfKeys) + "\n";
}

class RomixFaults : public EmulationFixture
{
protected:
    void TearDown() override
    {
        EmuControl::SetRequestTap(nullptr);
        EmulationFixture::TearDown();
    }

    // Runs the tool here; returns its exit code and keeps its output.
    int Run(const std::vector<std::string>& args) { return RunRomixHere(args, m_Output); }

    // Fails the request of that index (from 0, counted over every request
    // of every device) with kind 0 a communication failure, 1 a driver
    // status; a negative index fails none. Counts the requests.
    void FailRequest(long index, int kind)
    {
        m_Requests = 0;
        EmuControl::SetRequestTap([this, index, kind](const EmuControl::Request&, int& result) {
            if (m_Requests++ != index)
                return false;
            if (kind == 0)
            {
                errno = EIO;
                result = -1;
            }
            else
                result = -EmuStatusDevice;
            return true;
        });
    }

    // Fails every request that the predicate picks with a driver status.
    void FailWhere(bool (*pick)(const EmuControl::Request&))
    {
        EmuControl::SetRequestTap([pick](const EmuControl::Request& r, int& result) {
            if (!pick(r))
                return false;
            result = -EmuStatusDevice;
            return true;
        });
    }

    std::string Write(const std::string& name, const std::vector<uint8_t>& data) const
    {
        WriteBytes(PathOf(name), data);
        return PathOf(name);
    }
    std::vector<uint8_t> Read(const std::string& name) const { return ReadBytes(PathOf(name)); }
    // Puts the data into a flash image file as it stands, in place.
    void Overwrite(const std::string& name, const std::vector<uint8_t>& data) const
    {
        std::fstream out(PathOf(name), std::ios::binary | std::ios::in | std::ios::out);
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    }

    std::string m_Output;
    long m_Requests = 0;
};

// The SPI-MF requests of one command.
template <uint32_t Command>
bool SpiMfCommand(const EmuControl::Request& r)
{
    uint32_t command = 0;
    if (r.m_Code != ORB_IOCTL_SPIMF_CMD)
        return false;
    std::memcpy(&command, static_cast<const char*>(r.m_pArgument) + 8, 4);
    return command == Command;
}

bool SpiMfLock(const EmuControl::Request& r)
{
    if (!SpiMfCommand<ORB_SPIMF_CMD_DEVICE_LOCK>(r))
        return false;
    uint32_t lock = 0;
    std::memcpy(&lock, static_cast<const char*>(r.m_pArgument) + 16, 4);
    return lock != 0;
}

TEST_F(RomixFaults, NoFailingRequestMakesSpiProgrammingSucceedWithOtherData)
{
    WriteCards(SpiCard(0));
    // The flash holds an image; the file differs in two sectors that it
    // leaves blank, as the card's own (erased) EEPROM reads.
    const std::vector<uint8_t> old = RomixPattern(FlashSize, 3);
    std::vector<uint8_t> image = old;
    for (int sector : {1, 3})
        std::fill(image.begin() + sector * SectorSize, image.begin() + (sector + 1) * SectorSize, 0xFF);
    const std::string file = Write("image.rpd", image);
    const std::vector<std::string> args = {"-d", "1", "-i", "1", "-ps", file, "-nochecks"};

    Overwrite("spi0.spimf0", old);
    FailRequest(-1, 0);
    ASSERT_EQ(Run(args), 0) << m_Output;
    ASSERT_EQ(Read("spi0.spimf0"), image);
    const long requests = m_Requests;
    ASSERT_GT(requests, 0);

    for (long index = 0; index < requests; ++index)
    {
        Overwrite("spi0.spimf0", old);
        FailRequest(index, index % 2);
        const int code = Run(args);
        if (code == 0)
            EXPECT_EQ(Read("spi0.spimf0"), image) << "request " << index << ":\n" << m_Output;
        else
            EXPECT_EQ(code, -1) << m_Output;
    }
}

TEST_F(RomixFaults, NoFailingRequestMakesTheToolProgramAnotherCard)
{
    // Two cards of one type, both erased; the file is for the first.
    WriteCards(SpiCard(0) + SpiCard(1));
    const std::vector<uint8_t> erased(FlashSize, 0xFF);
    const std::string file = Write("image.rpd", RomixPattern(FlashSize, 5));
    ASSERT_EQ(Run({"-d", "0"}), 0);
    ASSERT_EQ(CardIndex(m_Output, "ORB-2100"), 1) << m_Output;
    const std::vector<std::string> args = {"-d", "1", "-i", "1", "-ps", file, "-nochecks"};

    // Each request of the device scan to the first card fails in turn.
    long seen = 0;
    EmuControl::SetRequestTap([&seen](const EmuControl::Request& r, int&) {
        seen += std::strcmp(r.m_pPath, "/dev/Orb0") == 0 ? 1 : 0;
        return false;
    });
    std::vector<KyDeviceDesc> descs(4);
    int found = 0;
    ASSERT_EQ(NurvoDeviceScan(4, found, descs.data(), false, 0), NURVO_OK);
    ASSERT_EQ(found, 2);
    const long requests = seen;
    ASSERT_EQ(Run(args), 0) << m_Output;
    Overwrite("spi0.spimf0", erased);
    ASSERT_EQ(Read("spi1.spimf0"), erased);

    for (long index = 0; index < requests; ++index)
    {
        seen = 0;
        EmuControl::SetRequestTap([&seen, index](const EmuControl::Request& r, int& result) {
            if (std::strcmp(r.m_pPath, "/dev/Orb0") != 0 || seen++ != index)
                return false;
            result = -EmuStatusDevice;
            return true;
        });
        Run(args);
        ASSERT_EQ(Read("spi1.spimf0"), erased) << "request " << index << ":\n" << m_Output;
    }
    // A listing that misses a card says so and selects nothing.
    FailWhere([](const EmuControl::Request& r) {
        return (r.m_Code == ORB_IOCTL_GET_DEV_INFO4 || r.m_Code == ORB_IOCTL_GET_DEV_INFO3
                || r.m_Code == ORB_IOCTL_GET_DEV_INFO2 || r.m_Code == ORB_IOCTL_GET_DEV_INFO)
            && std::strcmp(r.m_pPath, "/dev/Orb0") == 0;
    });
    EXPECT_EQ(Run(args), -1);
    EXPECT_NE(m_Output.find("no device is selected by its index\nQuitting...\n"), std::string::npos)
        << m_Output;
}

TEST_F(RomixFaults, A16MiBFlashIsProgrammedReadBackAndVerified)
{
    WriteCards(SpiCard(0, "size = 0x1000000\nsector-size = 0x10000\npage-size = 0x10000\n"));
    const std::vector<uint8_t> image = RomixPattern(0x1000000, 9);
    const std::string file = Write("image.rpd", image);
    ASSERT_EQ(Run({"-d", "1", "-i", "1", "-ps", file, "-nochecks"}), 0) << m_Output;
    EXPECT_NE(m_Output.find("Finished programming"), std::string::npos);
    EXPECT_EQ(Read("spi0.spimf0"), image);
    ASSERT_EQ(Run({"-d", "1", "-i", "1", "-rs", PathOf("read.rpd")}), 0) << m_Output;
    EXPECT_EQ(Read("read.rpd"), image);
}

TEST_F(RomixFaults, AFailedLockAfterProgrammingFailsTheRun)
{
    WriteCards(SpiCard(0));
    const std::vector<uint8_t> image = RomixPattern(FlashSize, 7);
    const std::string file = Write("image.rpd", image);
    FailWhere(&SpiMfLock);
    EXPECT_EQ(Run({"-d", "1", "-i", "1", "-ps", file, "-nochecks"}), -1);
    EXPECT_NE(m_Output.find("Error locking EEPROM"), std::string::npos) << m_Output;
    EXPECT_EQ(m_Output.find("Finished programming"), std::string::npos) << m_Output;
    // The data went in all the same.
    EXPECT_EQ(Read("spi0.spimf0"), image);
}

TEST_F(RomixFaults, AFailedReadBackLeavesTheFileItWasToReplace)
{
    WriteCards(SpiCard(0));
    const std::vector<uint8_t> before = RomixPattern(1000, 1);
    const std::string target = Write("read.rpd", before);
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    FailWhere(&SpiMfCommand<ORB_SPIMF_CMD_READ>);
    EXPECT_EQ(Run({"-d", "1", "-i", "1", "-rs", target}), -1);
    EXPECT_EQ(Read("read.rpd"), before);

    // A read-back that works replaces it whole, keeping its mode, and
    // leaves nothing else beside it.
    EmuControl::SetRequestTap(nullptr);
    const auto entries = [this] {
        return std::distance(fs::directory_iterator(Dir()), fs::directory_iterator());
    };
    const auto count = entries();
    ASSERT_EQ(Run({"-d", "1", "-i", "1", "-rs", target}), 0) << m_Output;
    EXPECT_EQ(Read("read.rpd"), std::vector<uint8_t>(FlashSize, 0xFF));
    struct stat info;
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_EQ(entries(), count);
}

TEST_F(RomixFaults, FilesThatAreNotRegularAreRefused)
{
    WriteCards(SpiCard(0));
    const std::string fifo = PathOf("Orb2100-fifo.rpd");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<std::vector<std::string>> runs = {
        {"-d", "1", "-i", "1", "-ps", fifo},
        {"-d", "1", "-i", "1", "-ps", fifo, "-nochecks"},
        {"-d", "1", "-i", "1", "-rs", fifo},
        {"-d", "1", "-i", "1", "-rs", Dir()},
    };
    for (const std::vector<std::string>& args : runs)
    {
        EXPECT_EQ(Run(args), -1);
        EXPECT_NE(m_Output.find("' is not a regular file.\n Quitting...\n"), std::string::npos)
            << args[4] << " " << args[5] << ":\n" << m_Output;
        // Refused before any device was touched.
        EXPECT_EQ(m_Output.find("Valmor devices"), std::string::npos);
    }
}

} // namespace
