// The emulated USB driver and devices, driven through the USB hardware layer
// and the driver access of the library.
#include "EmulationFixture.h"

#include "Core/EmuHost.h"
#include "Hal/YulHal.h"
#include "PeerProgram.h"
#include "Xp/XpDevIo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Drives the emulated USB driver from the host's side, mostly through YulHal and in places through
// the raw driver calls. A test describes its cards with WriteCards, or leaves the default set,
// then opens a device and compares register reads with what the description and earlier writes
// should give. The description has to be in place before the first open, so tests that try several
// run TearDown and SetUp between them. The stream tests also share a TestRing with the device,
// which moves the read offset while the test moves the write offset.
class EmuYulDriverTest : public EmulationFixture
{
protected:
    std::unique_ptr<YulHal> Open(int index, int port = -1)
    {
        // A failed open is recorded without ending the test, and the caller gets null. Register
        // tests leave the port at -1, while the stream tests open port 0.
        std::unique_ptr<YulHal> hal(new YulHal);
        NURVO_RESULT result = hal->Open(index, port, false);
        EXPECT_EQ(NURVO_OK, result) << "device " << index;
        return result == NURVO_OK ? std::move(hal) : nullptr;
    }

    // The modulator of the default set with the [modulator] lines given.
    static std::string Modulator(const std::string& lines, const std::string& extra = "")
    {
        // The extra lines come before the first section after [card] and so belong to the card,
        // while the other lines come last and belong to [modulator]. Each line passed in needs its
        // own line end.
        return "[card]\nname = mod\nfamily = yul\ntype-number = 315\nserial = 31\n" + extra +
               "\n[port 1]\ncaps = OUTPUT MOD\n[modulator]\n" + lines;
    }

    uint32_t Read(YulHal& hal, uint32_t address)
    {
        // The start value is not zero, so a read that left it untouched could not pass for a
        // register holding 0.
        uint32_t value = 0xDEADBEEF;
        EXPECT_EQ(NURVO_OK, hal.RegRead(address, value)) << std::hex << address;
        return value;
    }
};

//-----------------------------------------------------------------------------
// Device files

TEST_F(EmuYulDriverTest, TheDefaultSetHasAUsbDeviceAndTheModulator)
{
    std::unique_ptr<YulHal> device = Open(0);
    std::unique_ptr<YulHal> modulator = Open(1);
    ASSERT_NE(nullptr, device);
    ASSERT_NE(nullptr, modulator);
    _YulIoctlGetDevInfoOutput info;
    ASSERT_EQ(NURVO_OK, modulator->GetDeviceInfo(info));
    EXPECT_EQ(315, info.m_TypeNumber);
    EXPECT_EQ(3, info.m_FirmwareVariant);
    struct stat state;
    EXPECT_EQ(0, ::stat(PathOf("yul245.vpd").c_str(), &state));
    EXPECT_EQ(0, ::stat(PathOf("yul315.vpd").c_str(), &state));
    std::unique_ptr<YulHal> hdSdi = Open(2);
    ASSERT_NE(nullptr, hdSdi);
    ASSERT_EQ(NURVO_OK, hdSdi->GetDeviceInfo(info));
    EXPECT_EQ(352, info.m_TypeNumber);
    // Indices 0 to 2 opened, so the failure at 3 shows that the default set ends after three
    // devices.
    YulHal absent;
    EXPECT_EQ(NURVO_E_NOT_FOUND, absent.Open(3, -1, false));

    std::shared_ptr<IXpEmuFile> file;
    // The result is 0 for a file that was opened, 1 for a path the emulation does not claim, and
    // -1 with errno set for one it claims but cannot open. A name with no number, or with a letter
    // in its place, is not claimed.
    EXPECT_EQ(0, EmuOpenDeviceFile("/dev/usb/Valmor/Yul1", O_RDWR, file));
    EXPECT_EQ(1, EmuOpenDeviceFile("/dev/usb/Valmor/Yul", O_RDWR, file));
    EXPECT_EQ(1, EmuOpenDeviceFile("/dev/usb/Valmor/Yulx", O_RDWR, file));
    errno = 0;
    EXPECT_EQ(-1, EmuOpenDeviceFile("/dev/usb/Valmor/Yul2xx-0", O_RDWR, file));
    EXPECT_EQ(ENOENT, errno) << "in the legacy namespace, but no such device";
}

// With driver-files = legacy the card appears under the Yul2xx name. That file answers the legacy
// version request and refuses the current one with ENOTTY, and YulHal does not find the card.
TEST_F(EmuYulDriverTest, ALegacyDriverAnswersOnlyItsVersionRequest)
{
    WriteCards("[card]\nname = old\nfamily = yul\ntype-number = 210\nserial = 5\ndriver-files = legacy\n"
               "driver-version = 4.7.9\n");
    int fd = XpDevIo::Open("/dev/usb/Valmor/Yul2xx-0", O_RDWR);
    ASSERT_GE(fd, 0);
    _YulIoctlGetDriverVersionOutput version = {};
    ASSERT_EQ(0, XpDevIo::IoCtl(fd, YUL_IOCTL_GET_DRIVER_VERSION_LEGACY, &version));
    EXPECT_EQ(4, version.m_Major);
    EXPECT_EQ(7, version.m_Minor);
    EXPECT_EQ(9, version.m_BugFix);
    errno = 0;
    EXPECT_EQ(-1, XpDevIo::IoCtl(fd, YUL_IOCTL_GET_DRIVER_VERSION, &version));
    EXPECT_EQ(ENOTTY, errno);
    XpDevIo::Close(fd);
    YulHal hal;
    EXPECT_EQ(NURVO_E_NOT_FOUND, hal.Open(0, -1, false)) << "no current driver file";
}

TEST_F(EmuYulDriverTest, UnknownRequestsAndBrokenDescriptions)
{
    std::unique_ptr<IXpDriver> driver(Xp::Instance()->NewDriver(&_XpDriverIf::Yul));
    ASSERT_EQ(NURVO_OK, driver->Open(0, false, true, nullptr, nullptr));
    uint32_t word = 0;
    unsigned size = sizeof(word);
    unsigned osError = 0;
    // The two codes differ only in the type byte, 0xAE against 0xBB; both ask for a 4-byte read
    // and write with number 0x7F. An unknown number of the first type is reported as not
    // supported, while the second type fails as a communication error with ENOTTY from the system
    // call.
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, driver->IoCtl(0xC004AE7F, &word, 4, &word, &size, &osError));
    EXPECT_EQ(NURVO_E_COMMUNICATION, driver->IoCtl(0xC004BB7F, &word, 4, &word, &size, &osError));
    EXPECT_EQ(static_cast<unsigned>(ENOTTY), osError);
    // Lets go of the device before the loop below tears the emulation down.
    driver.reset();

    // Each description holds a setting that Load must refuse with a message. The limits are close:
    // -2 lock polls are refused although -1 is valid, and a capture name may not lead out of the
    // directory.
    const char* descriptions[] = {
        "[card]\nfamily = yul\ntype-number = 245\nserial = 1\ninstances = 2\n",
        "[card]\nfamily = yul\ntype-number = 245\nserial = 1\nusb-ids = 1\n",
        "[card]\nfamily = yul\ntype-number = 245\nserial = 1\ntemp-error = sometimes\n",
        "[card]\nfamily = yul\ntype-number = 315\nserial = 1\n[modulator]\npll-lock-polls = -2\n",
        "[card]\nfamily = yul\ntype-number = 315\nserial = 1\n[modulator]\ncapture = ../up\n",
        "[card]\nfamily = yul\ntype-number = 315\nserial = 1\n[modulator]\nspeed = 3\n",
        "[card]\nfamily = yul\ntype-number = 315\nserial = 1\n[port 1]\nstate-flags = many\n",
    };
    for (const char* description : descriptions)
    {
        SCOPED_TRACE(description);
        TearDown();
        SetUp();
        WriteCards(description);
        std::string error;
        EXPECT_FALSE(EmuControl::Load(error));
        EXPECT_FALSE(error.empty());
    }
}

//-----------------------------------------------------------------------------
// The modulator's firmware blocks

TEST_F(EmuYulDriverTest, TheSynthesiserLocksAfterTheConfiguredPolls)
{
    const struct
    {
        const char* m_Lines;
        // How many reads of the status register still show no lock; -1 means that it never locks.
        int m_Polls;
    } cases[] = {{"pll-lock-polls = 0\n", 0}, {"pll-lock-polls = 2\n", 2}, {"pll-lock-polls = -1\n", -1}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_Lines);
        TearDown();
        SetUp();
        WriteCards(Modulator(c.m_Lines));
        std::unique_ptr<YulHal> hal = Open(0);
        ASSERT_EQ(NURVO_OK, hal->RegWrite(0x414, 46));
        // Each read counts as a poll, so another read of 0x418 before this loop would shift the
        // result. With 2 configured, polls 0 and 1 give 0 and polls 2 to 4 give 1.
        for (int poll = 0; poll < 5; ++poll)
            EXPECT_EQ(c.m_Polls >= 0 && poll >= c.m_Polls ? 1u : 0u, Read(*hal, 0x418) & 1) << poll;
        EXPECT_EQ(46u, Read(*hal, 0x414));
    }
}

TEST_F(EmuYulDriverTest, BoardControlAndBlockIdentities)
{
    WriteCards(Modulator("", "firmware-version = 7\nfirmware-variant = 2\nfirmware-build = 9\n"));
    std::unique_ptr<YulHal> hal = Open(0);
    EXPECT_EQ(315u, Read(*hal, 0x004));
    // Build, variant and version take one byte each from the top: 9, 2 and 7 make 0x090207.
    // Loading variant 1 below changes only the middle byte.
    EXPECT_EQ(0x090207u, Read(*hal, 0x008));
    for (uint32_t base : {0x000u, 0x200u, 0x300u, 0x320u, 0x330u, 0x340u, 0x350u, 0x360u, 0x400u, 0x410u, 0x420u})
        EXPECT_EQ(1u, Read(*hal, base) >> 24) << std::hex << base;
    ASSERT_EQ(NURVO_OK, hal->LoadPldFirmwareVariant(1));
    EXPECT_EQ(0x090107u, Read(*hal, 0x008));

    // Loading firmware returns the blocks to power-on; the DAC keeps its own.
    ASSERT_EQ(NURVO_OK, hal->RegWrite(0x404, 12));
    // One register in a firmware block and one in the DAC are set to values other than zero, so
    // that the next load shows which of them it resets.
    ASSERT_EQ(NURVO_OK, hal->RegWrite(0x3000002, 0x62));
    ASSERT_EQ(NURVO_OK, hal->LoadPldFirmwareVariant(3));
    EXPECT_EQ(0u, Read(*hal, 0x404));
    EXPECT_EQ(0x62u, Read(*hal, 0x3000002));
    uint32_t value = 0;
    // Calls RegRead directly, because the Read helper expects success.
    EXPECT_EQ(NURVO_E_INVALID_ARG, hal->RegRead(0x3000100, value)) << "beyond the DAC's registers";
}

TEST_F(EmuYulDriverTest, TheChannelFilterLoadsAndReadsItsTaps)
{
    WriteCards(Modulator(""));
    std::unique_ptr<YulHal> hal = Open(0);
    const uint32_t control = 0x334;
    const uint32_t data = 0x338;
    EXPECT_EQ(1u, Read(*hal, control) & 1) << "ready";
    // The arguments after the address are mask, shift and value, so this sets bit 2 alone. The
    // pointer has to be reset before the taps are written, as they all go to the same address and
    // the pointer decides where each one lands.
    ASSERT_EQ(NURVO_OK, hal->RegWriteMasked(control, 0x4, 2, 1));     // pointer reset
    // The second tap has its upper half set to show that only the low 16 bits are kept.
    KyAddrDataPair taps[3] = {{data, 0x1111}, {data, 0xFFFF2222}, {data, 0x3333}};
    ASSERT_EQ(NURVO_OK, hal->RegBulkWrite(taps, 3));
    ASSERT_EQ(NURVO_OK, hal->RegWriteMasked(control, 0x8, 3, 0));     // load
    ASSERT_EQ(NURVO_OK, hal->RegWriteMasked(control, 0x2, 1, 1));     // start
    EXPECT_EQ(0u, Read(*hal, control) & 0x6) << "start and reset clear themselves";

    // Bit 3 chooses the direction and bit 1 starts the transfer. No pointer reset is needed here:
    // after the start the first read gives the first tap, and each further read gives the next.
    ASSERT_EQ(NURVO_OK, hal->RegWriteMasked(control, 0x8, 3, 1));     // read out
    ASSERT_EQ(NURVO_OK, hal->RegWriteMasked(control, 0x2, 1, 1));
    EXPECT_EQ(0x1111u, Read(*hal, data));
    EXPECT_EQ(0x2222u, Read(*hal, data)) << "16-bit taps";
    EXPECT_EQ(0x3333u, Read(*hal, data));
}

TEST_F(EmuYulDriverTest, TheUnpackerKeepsItsMapBehindTheAccessRegister)
{
    WriteCards(Modulator(""));
    std::unique_ptr<YulHal> hal = Open(0);
    // The value goes to 0x30C first, and the write to 0x308 then stores it, so the order of each
    // pair matters. The access word is twice the index, with bit 0 set for a read: 10 stores point
    // 5, 11 fetches it into 0x310, and 1 fetches point 0.
    KyAddrDataPair points[4] = {{0x30C, 0x00020001}, {0x308, 0}, {0x30C, 0xFFFF0005}, {0x308, 2 * 5}};
    ASSERT_EQ(NURVO_OK, hal->RegBulkWrite(points, 4));
    ASSERT_EQ(NURVO_OK, hal->RegWrite(0x308, 2 * 5 + 1));
    EXPECT_EQ(0xFFFF0005u, Read(*hal, 0x310));
    ASSERT_EQ(NURVO_OK, hal->RegWrite(0x308, 1));
    EXPECT_EQ(0x00020001u, Read(*hal, 0x310));
}

TEST_F(EmuYulDriverTest, TheControllersTemperatureError)
{
    const struct
    {
        const char* m_Kind;
        uint32_t m_Before;
        uint32_t m_AfterClear;
    } cases[] = {{"no", 0, 0}, {"clears", 1, 0}, {"stuck", 1, 1}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_Kind);
        TearDown();
        SetUp();
        WriteCards(Modulator("", std::string("temp-error = ") + c.m_Kind + "\n"));
        std::unique_ptr<YulHal> hal = Open(0);
        EXPECT_EQ(c.m_Before, Read(*hal, 0x1000024));
        // Writing 1 clears the error bit, except for the stuck kind, which still reads 1
        // afterwards.
        ASSERT_EQ(NURVO_OK, hal->RegWrite(0x1000024, 1));
        EXPECT_EQ(c.m_AfterClear, Read(*hal, 0x1000024));
    }
}

//-----------------------------------------------------------------------------
// The sample stream

// A ring buffer as the host sets it up: header and data area.
struct TestRing
{
    // The buffer holds a 24-byte header, the data area of fifo + 4 bytes and 4096 bytes to spare,
    // 8220 in all for a FIFO of 4096. The header has the read offset at 0, the write offset at 4,
    // the start of the data at 8 and its size at 12.
    explicit TestRing(uint32_t fifo) : m_Memory(24 + fifo + 4 + 4096, 0)
    {
        m_pBase = m_Memory.data();
        Word(8) = 24;
        Word(12) = fifo + 4;
    }
    uint32_t& Word(size_t offset) { return *reinterpret_cast<uint32_t*>(m_pBase + offset); }
    // The device moves this offset while the test polls it, hence the atomic load.
    uint32_t ReadOffset() { return __atomic_load_n(&Word(0), __ATOMIC_ACQUIRE); }
    // Appends the bytes, which must fit without wrapping.
    void Put(const std::vector<uint8_t>& data)
    {
        uint32_t write = Word(4);
        std::memcpy(m_pBase + 24 + write, data.data(), data.size());
        // Stored after the copy and with release order, so that a reader that sees the new offset
        // also sees the bytes before it.
        __atomic_store_n(&Word(4), write + static_cast<uint32_t>(data.size()), __ATOMIC_RELEASE);
    }
    std::vector<uint8_t> m_Memory;
    // Points into m_Memory, so the vector must not be resized, and a copy of the ring would still
    // point at the original's memory.
    uint8_t* m_pBase;
};

TEST_F(EmuYulDriverTest, TheDeviceTakesTheRingWhileSendingAndCapturesIt)
{
    WriteCards(Modulator("stream-rate = 0\ncapture = stream.bin\n"));
    std::unique_ptr<YulHal> hal = Open(0, 0);
    TestRing ring(4096);
    ASSERT_EQ(NURVO_OK, hal->SharedBufAlloc(0, 0, 0, static_cast<int>(ring.m_Memory.size()),
                                             reinterpret_cast<char*>(ring.m_pBase)));
    // A second handle on the port opens without trouble, but it can neither attach a buffer while
    // the first has one nor free the first one's.
    std::unique_ptr<YulHal> other = Open(0, 0);
    EXPECT_EQ(NURVO_E_IN_USE, other->SharedBufAlloc(0, 0, 0, 64, reinterpret_cast<char*>(ring.m_pBase)));
    EXPECT_EQ(NURVO_E_NOT_FOUND, other->SharedBufFree(0, 0)) << "not its buffer";

    std::vector<uint8_t> data(1000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7);
    ring.Put(data);
    EXPECT_EQ(1000u, Read(*hal, 0x210)) << "the FIFO block shows the ring's load";
    // The size shown is that of the data area, 4096 + 4.
    EXPECT_EQ(4100u, Read(*hal, 0x20C));
    EXPECT_EQ(0u, ring.ReadOffset()) << "holding: nothing is taken";

    // 3 sends and 1, used further down, holds. The device works on its own from here, so the loops
    // below poll for up to about five seconds instead of expecting an immediate result.
    ASSERT_EQ(NURVO_OK, hal->TxControlSet(3));
    for (int i = 0; i < 5000 && ring.ReadOffset() != 1000; ++i)
        ::usleep(1000);
    ASSERT_EQ(1000u, ring.ReadOffset());
    // The ring ran dry while sending.
    for (int i = 0; i < 5000 && (Read(*hal, 0x208) & 1) == 0; ++i)
        ::usleep(1000);
    EXPECT_EQ(1u, Read(*hal, 0x208) & 1) << "underflow";
    // Hold first: while sending from an empty ring the flag comes back at once.
    ASSERT_EQ(NURVO_OK, hal->TxControlSet(1));
    ASSERT_EQ(NURVO_OK, hal->RegWrite(0x208, 1));
    EXPECT_EQ(0u, Read(*hal, 0x208) & 1);

    // Freeing the buffer ends the stream before the capture is compared, and it also releases the
    // port, so the other handle can attach its buffer at the end.
    ASSERT_EQ(NURVO_OK, hal->SharedBufFree(0, 0));
    std::vector<uint8_t> captured = ReadBytes(PathOf("stream.bin"));
    EXPECT_EQ(data, captured);
    EXPECT_EQ(0u, Read(*hal, 0x20C)) << "no ring";
    EXPECT_EQ(NURVO_OK, other->SharedBufAlloc(0, 0, 0, 64, reinterpret_cast<char*>(ring.m_pBase)));
}

TEST_F(EmuYulDriverTest, ClosingTheFileEndsItsStream)
{
    WriteCards(Modulator("stream-rate = 0\n"));
    // Declared before the handles and so destroyed after them: the memory is still there when a
    // handle that has it attached closes.
    TestRing ring(4096);
    std::unique_ptr<YulHal> hal = Open(0, 0);
    ASSERT_EQ(NURVO_OK, hal->SharedBufAlloc(0, 0, 0, static_cast<int>(ring.m_Memory.size()),
                                             reinterpret_cast<char*>(ring.m_pBase)));
    ASSERT_EQ(NURVO_OK, hal->TxControlSet(3));
    // Closes the file while it is sending and without freeing the buffer, so the close itself has
    // to detach the ring.
    hal.reset();
    // Added after the close, so that a device still reading the ring would give itself away by
    // moving the read offset.
    ring.Put(std::vector<uint8_t>(100, 1));
    std::unique_ptr<YulHal> next = Open(0, 0);
    EXPECT_EQ(0u, Read(*next, 0x210));
    EXPECT_EQ(0u, ring.ReadOffset()) << "the closed file's ring is not read";
    EXPECT_EQ(NURVO_OK, next->SharedBufAlloc(0, 0, 0, static_cast<int>(ring.m_Memory.size()),
                                              reinterpret_cast<char*>(ring.m_pBase)));
}

TEST_F(EmuYulDriverTest, AHeaderOutsideTheBufferIsNotRead)
{
    WriteCards(Modulator("stream-rate = 0\n"));
    TestRing ring(4096);
    // The header claims a data area of 1 GiB in a buffer of 8220 bytes. Attaching it still
    // succeeds; the ring then counts as empty, with a load of 0 despite the 100 bytes announced
    // below, and sending from it reports an underflow.
    ring.Word(12) = 1u << 30;
    std::unique_ptr<YulHal> hal = Open(0, 0);
    ASSERT_EQ(NURVO_OK, hal->SharedBufAlloc(0, 0, 0, static_cast<int>(ring.m_Memory.size()),
                                             reinterpret_cast<char*>(ring.m_pBase)));
    ring.Word(4) = 100;
    ASSERT_EQ(NURVO_OK, hal->TxControlSet(3));
    EXPECT_EQ(0u, Read(*hal, 0x210));
    for (int i = 0; i < 5000 && (Read(*hal, 0x208) & 1) == 0; ++i)
        ::usleep(1000);
    EXPECT_EQ(1u, Read(*hal, 0x208) & 1) << "nothing to send";
    EXPECT_EQ(0u, ring.ReadOffset());
}

} // namespace
