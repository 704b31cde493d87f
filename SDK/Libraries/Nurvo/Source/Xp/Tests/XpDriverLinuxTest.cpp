/*
 * Tests XpDriverLinux against an emulated driver, from the layout of ioctl buffers to event waits,
 * cloning, register mapping and serial lines. The fixture opens device 0 first. The buffer tests
 * then install a tap, which takes the request in the driver's place, keeps a copy of the bytes and
 * writes a reply into the same memory. A test compares that copy with its input, and the caller's
 * output with the reply. Tests without a tap rely on the emulation's own answers, and the serial
 * tests use a pseudo-terminal or an ordinary file instead.
 */
#include "Xp/XpDriverLinux.h"

#include "EmulationFixture.h"
#include "Hal/OrbIoctl.h"
#include "Xp/XpRegIo.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Requests reach a tap in the emulated driver, which records the buffer the
// driver would see and answers with a reply pattern, so each test can check
// the bytes that cross the driver boundary.
class XpDriverLinuxTest : public EmulationFixture
{
protected:
    void SetUp() override
    {
        // The emulation has to be up before the driver is opened, since Open looks for a device in
        // it.
        EmulationFixture::SetUp();
        // The cast is unchecked: it relies on NewDriver giving an XpDriverLinux for the Orb
        // interface. The fixture owns the object from here on.
        m_Driver.reset(static_cast<XpDriverLinux*>(Xp::Instance()->NewDriver(&_XpDriverIf::Orb)));
        ASSERT_EQ(NURVO_OK, m_Driver->Open(0, false, true, nullptr, nullptr));
    }

    void TearDown() override
    {
        // The driver is destroyed first, while the emulation its open file belongs to still
        // exists.
        m_Driver.reset();
        EmulationFixture::TearDown();
    }

    // Installs a tap that copies `seen` bytes of the buffer it is handed,
    // writes `reply` bytes of the pattern 0xA0, 0xA1, ... over it and
    // returns `result` (with errno set to `error` when the result is -1).
    void Tap(size_t seen, size_t reply, int result = 0, int error = 0)
    {
        EmuControl::SetRequestTap([this, seen, reply, result, error](const EmuControl::Request& request, int& answer) {
            m_Buffer = request.m_pArgument;
            m_Code = request.m_Code;
            unsigned char* bytes = static_cast<unsigned char*>(request.m_pArgument);
            // The bytes are saved before the reply overwrites them in place. Neither count is
            // checked against the real buffer, so a test must pass sizes that fit: for a request
            // with a header that is the input plus 8, as in 16 + 8 = 24.
            m_Seen.assign(bytes, bytes + seen);
            for (size_t i = 0; i < reply; ++i)
                bytes[i] = static_cast<unsigned char>(0xA0 + i);
            // errno has a meaning only with a result of -1. Other negative results carry the
            // driver's error in the value itself.
            if (result == -1)
                errno = error;
            answer = result;
            return true;
        });
    }

    static uint32_t Word(const std::vector<unsigned char>& bytes, size_t offset)
    {
        uint32_t value;
        // Copying avoids an unaligned read from the byte vector. The word is taken in the
        // machine's own byte order, and four bytes must remain after the offset.
        std::memcpy(&value, &bytes[offset], 4);
        return value;
    }

    std::unique_ptr<XpDriverLinux> m_Driver;
    // Kept for comparing addresses only. After IoCtl returns it may point to a temporary buffer
    // that is gone, so it must not be read through; m_Seen has the content.
    void* m_Buffer = nullptr;
    unsigned long m_Code = 0;
    std::vector<unsigned char> m_Seen;
};

// Different starting values show whose bytes ended up where: inputs mostly count from 1, replies
// from 0xA0, and 0xEE marks output nobody wrote.
std::vector<unsigned char> Pattern(size_t size, unsigned char first)
{
    std::vector<unsigned char> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<unsigned char>(first + i);
    return bytes;
}

// The header is two 32-bit words, the input size and the output size, with the input right behind
// it. Here 8 + 8 = 16 bytes fit well inside the 64 of the output, so the request is built there
// and no other buffer is needed.
TEST_F(XpDriverLinuxTest, HeaderRequestLargerOutputIsSentInTheOutputBuffer)
{
    Tap(64, 0);
    std::vector<unsigned char> in = Pattern(8, 1);
    std::vector<unsigned char> out(64, 0xEE);
    unsigned outSize = 64;
    ASSERT_EQ(NURVO_OK, m_Driver->IoCtl(0xC008BC5D, in.data(), 8, out.data(), &outSize, nullptr));
    EXPECT_EQ(out.data(), m_Buffer);
    EXPECT_EQ(0xC008BC5Du, m_Code);
    EXPECT_EQ(8u, Word(m_Seen, 0));
    EXPECT_EQ(64u, Word(m_Seen, 4));
    EXPECT_EQ(in, std::vector<unsigned char>(m_Seen.begin() + 8, m_Seen.begin() + 16));
}

// Header and input take 8 + 16 = 24 bytes, exactly the size of the output, and a temporary buffer
// is used all the same. The output must be larger than the two together to carry the request
// itself. The reply is then copied back into the output.
TEST_F(XpDriverLinuxTest, HeaderRequestWithoutRoomIsSentFromATemporaryBuffer)
{
    Tap(24, 24);
    std::vector<unsigned char> in = Pattern(16, 1);
    std::vector<unsigned char> out(24, 0xEE);
    unsigned outSize = 24;
    ASSERT_EQ(NURVO_OK, m_Driver->IoCtl(0xC008BC5D, in.data(), 16, out.data(), &outSize, nullptr));
    EXPECT_NE(in.data(), m_Buffer);
    EXPECT_NE(out.data(), m_Buffer);
    EXPECT_EQ(16u, Word(m_Seen, 0));
    EXPECT_EQ(24u, Word(m_Seen, 4));
    EXPECT_EQ(in, std::vector<unsigned char>(m_Seen.begin() + 8, m_Seen.end()));
    EXPECT_EQ(Pattern(24, 0xA0), out);
    EXPECT_EQ(Pattern(16, 1), in) << "the caller's input is not touched";
}

// With no input there is nothing to put behind a header, so what the caller left in the output
// goes down unchanged, even for a type that otherwise has one.
TEST_F(XpDriverLinuxTest, HeaderRequestWithOutputOnlyGoesOutWithoutHeader)
{
    Tap(16, 0);
    std::vector<unsigned char> out = Pattern(16, 0x30);
    unsigned outSize = 16;
    ASSERT_EQ(NURVO_OK, m_Driver->IoCtl(0xC008BC5D, nullptr, 0, out.data(), &outSize, nullptr));
    EXPECT_EQ(out.data(), m_Buffer);
    EXPECT_EQ(Pattern(16, 0x30), m_Seen);
}

// The second word is present even without an output, so the input still starts at byte 8 and the
// request is 8 + 12 = 20 bytes long.
TEST_F(XpDriverLinuxTest, HeaderRequestWithInputOnlyCarriesAZeroOutputSize)
{
    Tap(20, 0);
    std::vector<unsigned char> in = Pattern(12, 1);
    ASSERT_EQ(NURVO_OK, m_Driver->IoCtl(0xC00CBC7C, in.data(), 12, nullptr, nullptr, nullptr));
    EXPECT_NE(in.data(), m_Buffer);
    EXPECT_EQ(12u, Word(m_Seen, 0));
    EXPECT_EQ(0u, Word(m_Seen, 4));
    EXPECT_EQ(in, std::vector<unsigned char>(m_Seen.begin() + 8, m_Seen.end()));
}

// Type 0xCC has no header, and the larger of the two buffers is handed down. The driver's reply
// therefore overwrites the caller's input, and its first 12 bytes are copied to the output. A
// caller cannot count on its input surviving such a request.
TEST_F(XpDriverLinuxTest, PlainRequestLargerInputIsSentOnTheInputItself)
{
    Tap(16, 16);
    std::vector<unsigned char> in = Pattern(16, 1);
    std::vector<unsigned char> out(12, 0xEE);
    unsigned outSize = 12;
    ASSERT_EQ(NURVO_OK, m_Driver->IoCtl(0xC010CC01, in.data(), 16, out.data(), &outSize, nullptr));
    EXPECT_EQ(in.data(), m_Buffer);
    EXPECT_EQ(Pattern(16, 1), m_Seen);
    EXPECT_EQ(Pattern(12, 0xA0), out);
}

// The 8 input bytes are copied to the start of the 16-byte output, which then serves both
// directions, so no copy back is needed.
TEST_F(XpDriverLinuxTest, PlainRequestLargerOutputIsSentInTheOutputBufferWithoutHeader)
{
    Tap(16, 16);
    std::vector<unsigned char> in = Pattern(8, 1);
    std::vector<unsigned char> out(16, 0xEE);
    unsigned outSize = 16;
    ASSERT_EQ(NURVO_OK, m_Driver->IoCtl(0xC010BB60, in.data(), 8, out.data(), &outSize, nullptr));
    EXPECT_EQ(out.data(), m_Buffer);
    EXPECT_EQ(in, std::vector<unsigned char>(m_Seen.begin(), m_Seen.begin() + 8));
    EXPECT_EQ(Pattern(16, 0xA0), out);
}

TEST_F(XpDriverLinuxTest, OnlyTheHeaderTypesCarryTheHeader)
{
    struct Case
    {
        unsigned m_Type;
        bool m_Header;
    };
    // The header types are single values and not a range: 0xCC goes without a header although 0xBD
    // and 0xCD have one.
    const Case cases[] = {{0xAF, true}, {0xBC, true}, {0xBD, true}, {0xCD, true},
                          {0xAE, false}, {0xBB, false}, {0xCC, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Type);
        Tap(24, 0);
        // The type sits in bits 8 to 15, so 0xBC gives 0xC000BC01. The size bits of the code stay
        // zero, which shows that the sizes come from the arguments of IoCtl and not from the code.
        unsigned code = 0xC0000001u | (c.m_Type << 8);
        EXPECT_EQ(c.m_Header, XpDriverLinux::HasSizeHeader(code));
        std::vector<unsigned char> in = Pattern(4, 1);
        std::vector<unsigned char> out(24, 0);
        unsigned outSize = 24;
        ASSERT_EQ(NURVO_OK, m_Driver->IoCtl(code, in.data(), 4, out.data(), &outSize, nullptr));
        size_t inputAt = c.m_Header ? 8 : 0;
        EXPECT_EQ(in, std::vector<unsigned char>(m_Seen.begin() + static_cast<long>(inputAt),
                                                 m_Seen.begin() + static_cast<long>(inputAt) + 4));
        if (c.m_Header)
        {
            EXPECT_EQ(4u, Word(m_Seen, 0));
        }
    }
}

TEST_F(XpDriverLinuxTest, FailuresMapToResultCodesAndLeaveTheOutput)
{
    struct Case
    {
        int m_Return;
        int m_Errno;
        NURVO_RESULT m_Result;
        unsigned m_OsError;
    };
    // A result of -1 means that errno holds the cause, and errno is what the caller gets as system
    // error. Any other row passes the driver's own number through, with its bits unchanged in an
    // unsigned value.
    const Case cases[] = {
        {-65541, 0, NURVO_E_NOT_SUPPORTED, static_cast<unsigned>(-65541)},
        {-65546, 0, NURVO_E_IN_USE, static_cast<unsigned>(-65546)},
        {-65568, 0, NURVO_E_DEV_DRIVER, static_cast<unsigned>(-65568)},
        {-1, EIO, NURVO_E_COMMUNICATION, static_cast<unsigned>(EIO)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Return);
        // The tap writes a reply even though the request fails. It lands in the larger input
        // buffer, and the output must keep its 0xEE bytes, so the copy back may happen only after
        // success.
        Tap(8, 8, c.m_Return, c.m_Errno);
        std::vector<unsigned char> in = Pattern(8, 1);
        std::vector<unsigned char> out(4, 0xEE);
        unsigned outSize = 4;
        // The odd starting value proves that the system error is written in each case.
        unsigned osError = 12345;
        EXPECT_EQ(c.m_Result, m_Driver->IoCtl(0xC008BB68, in.data(), 8, out.data(), &outSize, &osError));
        EXPECT_EQ(c.m_OsError, osError);
        EXPECT_EQ(std::vector<unsigned char>(4, 0xEE), out);
    }
}

TEST_F(XpDriverLinuxTest, OutputWithoutItsSizeIsRefused)
{
    unsigned char out[4];
    unsigned osError = 7;
    EXPECT_EQ(NURVO_E_INVALID_ARG, m_Driver->IoCtl(ORB_IOCTL_GET_DEV_SUBTYPE, nullptr, 0, out, nullptr, &osError));
    // The refusal has no system error behind it, so the old value is cleared and not left for the
    // caller to misread.
    EXPECT_EQ(0u, osError);
}

TEST_F(XpDriverLinuxTest, OpenFormsThePathFromPrefixAndIndex)
{
    std::string path;
    XpDriverLinux driver("/dev/Orb");
    // The path is the prefix followed by the index, "/dev/Orb" and 2 giving "/dev/Orb2". It is
    // returned to the caller and also kept for GetDevicePath.
    ASSERT_EQ(NURVO_OK, driver.Open(2, false, true, nullptr, &path));
    EXPECT_EQ("/dev/Orb2", path);
    std::string stored;
    EXPECT_EQ(NURVO_OK, driver.GetDevicePath(stored));
    EXPECT_EQ("/dev/Orb2", stored);

    // The driver is still open on device 2 here. A failed Open does not fall back to that file:
    // the path is emptied, and the next request fails with EBADF.
    EXPECT_EQ(NURVO_E_NOT_FOUND, driver.Open(40, false, true, nullptr, &path));
    EXPECT_EQ(NURVO_OK, driver.GetDevicePath(stored));
    EXPECT_EQ("", stored) << "a failed open leaves the driver closed";
    unsigned osError = 0;
    _OrbIoctlGetDevSubTypeOutput subType;
    unsigned size = sizeof(subType);
    EXPECT_EQ(NURVO_E_COMMUNICATION, driver.IoCtl(ORB_IOCTL_GET_DEV_SUBTYPE, nullptr, 0, &subType, &size, &osError));
    EXPECT_EQ(static_cast<unsigned>(EBADF), osError);
}

TEST(XpDriverSerialTest, ASerialTerminalPassesBytesAsTheyComeAndNeverBlocks)
{
    // A pseudo-terminal stands in for the serial device.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    // The other end of a pseudo-terminal can be opened only after grantpt and unlockpt, so both
    // come before OpenSerial.
    ASSERT_EQ(0, grantpt(master));
    ASSERT_EQ(0, unlockpt(master));
    // The prefix is left empty because OpenSerial takes a complete path.
    XpDriverLinux driver("");
    ASSERT_EQ(NURVO_OK, driver.OpenSerial(ptsname(master)));

    // Nothing has come: the read returns at once.
    char buffer[32] = {};
    int read = 0;
    EXPECT_EQ(NURVO_OK, driver.Read(buffer, sizeof(buffer), read));
    // An idle line is reported as success with a count of zero or less. Callers have to look at
    // the count as well as the result before using the buffer.
    EXPECT_LE(read, 0);

    // Bytes without a line end, and line ends unchanged, arrive as sent.
    const char sent[] = "[a]\r\nb";
    // The size without the closing zero is 6 bytes. A terminal in line mode would hold back the
    // final "b" until a line end came, and could turn "\r" into "\n".
    ASSERT_EQ(static_cast<ssize_t>(sizeof(sent) - 1), ::write(master, sent, sizeof(sent) - 1));
    std::string received;
    // Reads do not wait, so the bytes may come late or in pieces. The limit on tries makes a lost
    // byte fail the comparison below instead of hanging the test.
    for (int tries = 0; tries < 2000 && received.size() < sizeof(sent) - 1; tries++)
    {
        if (driver.Read(buffer, sizeof(buffer), read) == NURVO_OK && read > 0)
            received.append(buffer, static_cast<size_t>(read));
        else
            std::this_thread::yield();
    }
    EXPECT_EQ(std::string(sent), received);

    // What the driver writes is not echoed back to it.
    EXPECT_EQ(NURVO_OK, driver.Write("g\r\n", 3));
    char echo[8] = {};
    // Exactly three bytes must arrive. With output processing on, the terminal would send "\n" as
    // "\r\n" and the count would be 4.
    ASSERT_EQ(3, ::read(master, echo, sizeof(echo)));
    EXPECT_EQ(std::string("g\r\n"), std::string(echo, 3));
    EXPECT_EQ(NURVO_OK, driver.Read(buffer, sizeof(buffer), read));
    EXPECT_LE(read, 0);
    driver.Close();
    ::close(master);
}

TEST_F(XpDriverLinuxTest, OpenSerialTakesPathsUpTo255Characters)
{
    // A file whose path is exactly 255 characters long, inside the test's
    // own directory.
    std::string base = Dir() + "-serial";
    // The directory is created next to Dir() under its own name, so the test removes it and the
    // file itself at the end.
    ASSERT_EQ(0, ::mkdir(base.c_str(), 0755));
    // One character is left for the slash: a base of 30 characters gets a name of 224, and 30 + 1
    // + 224 = 255.
    std::string path = base + "/" + std::string(255 - base.size() - 1, 's');
    ASSERT_EQ(255u, path.size());
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);

    XpDriverLinux driver("");
    EXPECT_EQ(NURVO_OK, driver.OpenSerial(path.c_str()));
    std::string stored;
    driver.GetDevicePath(stored);
    EXPECT_EQ(path, stored);
    EXPECT_EQ(NURVO_OK, driver.Write("abc", 3));

    // With 256 characters the length decides before the file is looked up: no such file exists,
    // yet the result is not NURVO_E_NOT_FOUND.
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, driver.OpenSerial((path + "x").c_str()));
    EXPECT_EQ(NURVO_E_NOT_FOUND, driver.OpenSerial((base + "/missing").c_str()));
    driver.GetDevicePath(stored);
    EXPECT_EQ("", stored);
    ::unlink(path.c_str());
    ::rmdir(base.c_str());
}

TEST_F(XpDriverLinuxTest, OnlyEventWaitRequestsCanBeArmed)
{
    std::unique_ptr<IXpAsyncIoCtl> request(Xp::Instance()->NewAsyncIoCtl());
    struct Case
    {
        unsigned m_Code;
        NURVO_RESULT m_Result;
    };
    // Acceptance hangs on the exact request and not on its type: 0x800CBB57 can be armed, while
    // 0x800CBB58, one number higher, cannot.
    const Case cases[] = {{0xC008BC5D, NURVO_E_NOT_SUPPORTED}, {0x800CBB58, NURVO_E_NOT_SUPPORTED},
                          {0x800CAE55, NURVO_OK}, {0x800CBB57, NURVO_OK}, {0xC020CC68, NURVO_OK}};
    for (const Case& c : cases)
    {
        request->m_IoCtlCode = c.m_Code;
        // The leftover value shows that arming resets the status, so a request object can be used
        // again.
        request->m_CompletionStatus = 99;
        EXPECT_EQ(c.m_Result, m_Driver->IoCtlAsync(request.get())) << std::hex << c.m_Code;
        if (c.m_Result == NURVO_OK)
        {
            EXPECT_EQ(0, request->m_CompletionStatus);
        }
    }
}

// Arms an event wait on a driver that registered for every event.
std::unique_ptr<IXpAsyncIoCtl> ArmEventWait(IXpDriver& driver)
{
    // All bits are set so that the event types injected by the tests are delivered; registration
    // comes before the wait is armed.
    uint32_t mask = 0xFFFFFFFF;
    EXPECT_EQ(NURVO_OK, driver.IoCtl(ORB_IOCTL_REGISTER_EVENTS, &mask, sizeof(mask), nullptr, nullptr, nullptr));
    std::unique_ptr<IXpAsyncIoCtl> request(Xp::Instance()->NewAsyncIoCtl());
    request->m_IoCtlCode = ORB_IOCTL_GET_EVENT;
    // The event is delivered into the request's own output buffer, so its size has to be set
    // before arming. The caller owns the returned request and must keep it alive while it is
    // waited for.
    request->SetOutputSize(sizeof(_KyIoctlEventCmdGetEventOutput));
    EXPECT_EQ(NURVO_OK, driver.IoCtlAsync(request.get()));
    return request;
}

TEST_F(XpDriverLinuxTest, WaitCompletesTheRequestOfTheDriverThatHasAnEvent)
{
    std::unique_ptr<IXpDriver> second(Xp::Instance()->NewDriver(&_XpDriverIf::Orb));
    ASSERT_EQ(NURVO_OK, second->Open(1, false, true, nullptr, nullptr));
    std::unique_ptr<IXpAsyncIoCtl> first = ArmEventWait(*m_Driver);
    std::unique_ptr<IXpAsyncIoCtl> other = ArmEventWait(*second);

    ASSERT_EQ(1, EmuControl::InjectEvent("/dev/Orb1", 4, 2, 7));
    int index = -1;
    // The wait is called on the first driver but completes a request armed on the second, so what
    // counts is the list and not the object used. The index is the position in that list, here 1.
    ASSERT_EQ(NURVO_OK, m_Driver->WaitIoCtl({first.get(), other.get()}, index));
    EXPECT_EQ(1, index);
    unsigned size = 0;
    _KyIoctlEventCmdGetEventOutput event;
    // The event is copied out of the raw buffer into a structure before its fields are read, which
    // avoids any question of alignment.
    std::memcpy(&event, other->GetOutputBuf(size), sizeof(event));
    EXPECT_EQ(4u, event.m_EventType);
    EXPECT_EQ(2, event.m_Value);
    EXPECT_EQ(7u, event.m_Value2);
    EXPECT_EQ(0, other->m_CompletionStatus);
}

TEST_F(XpDriverLinuxTest, CancelEndsAWaitAndEveryLaterWait)
{
    std::unique_ptr<IXpAsyncIoCtl> request = ArmEventWait(*m_Driver);
    std::atomic<bool> waiting{false};
    NURVO_RESULT result = NURVO_OK;
    int index = 5;
    std::thread waiter([&]() {
        // The flag is raised just before the wait, so the cancel may arrive before or during it.
        // Both orders must end in NURVO_E_CANCELLED, which requires the cancellation to be
        // remembered by the request.
        waiting = true;
        result = m_Driver->WaitIoCtl({request.get()}, index);
    });
    while (!waiting)
        std::this_thread::yield();
    EXPECT_EQ(NURVO_OK, m_Driver->CancelIoCtl(request.get()));
    // result and index are plain variables written by the other thread, so they may be read only
    // after the join.
    waiter.join();
    EXPECT_EQ(NURVO_E_CANCELLED, result);
    EXPECT_EQ(-1, index);

    // Even with an event queued, a cancelled request stays cancelled.
    ASSERT_EQ(1, EmuControl::InjectEvent("/dev/Orb0", 1, 1, 0));
    EXPECT_EQ(NURVO_E_CANCELLED, m_Driver->WaitIoCtl(request.get()));
}

TEST_F(XpDriverLinuxTest, CloneSharesTheOpenFileUntilBothAreClosed)
{
    std::unique_ptr<IXpDriver> clone(m_Driver->Clone(false));
    ASSERT_NE(nullptr, clone);
    std::string path;
    clone->GetDevicePath(path);
    EXPECT_EQ("/dev/Orb0", path);

    // Exclusive access belongs to the open file, which the clone shares.
    _OrbIoctlExclAccessInput acquire = {{ORB_GEN_CMD_EXCL_ACCESS, 0}, ORB_EXCL_ACQUIRE};
    ASSERT_EQ(NURVO_OK, m_Driver->IoCtl(ORB_IOCTL_GEN_CMD, &acquire, sizeof(acquire), nullptr, nullptr, nullptr));
    // A second acquire succeeds through the clone because both objects count as the same holder.
    // The stranger opens the device anew and is refused.
    EXPECT_EQ(NURVO_OK, clone->IoCtl(ORB_IOCTL_GEN_CMD, &acquire, sizeof(acquire), nullptr, nullptr, nullptr));
    m_Driver->Close();
    XpDriverLinux stranger("/dev/Orb");
    ASSERT_EQ(NURVO_OK, stranger.Open(0, false, true, nullptr, nullptr));
    EXPECT_EQ(NURVO_E_IN_USE, stranger.IoCtl(ORB_IOCTL_GEN_CMD, &acquire, sizeof(acquire), nullptr, nullptr, nullptr))
        << "the clone still holds the file open";
    // This closes the last user of the shared file, and only then does the exclusive access end
    // and the stranger's request succeed.
    clone.reset();
    EXPECT_EQ(NURVO_OK, stranger.IoCtl(ORB_IOCTL_GEN_CMD, &acquire, sizeof(acquire), nullptr, nullptr, nullptr));

    XpDriverLinux closed("/dev/Orb");
    // Cloning a closed driver still gives an object, one with an empty path, and not null.
    std::unique_ptr<IXpDriver> closedClone(closed.Clone(false));
    closedClone->GetDevicePath(path);
    EXPECT_EQ("", path);
}

TEST_F(XpDriverLinuxTest, MapsTheEmulatedRegisterWindow)
{
    _OrbIoctlAddressRegsInput input = {0, 1, 0};
    _OrbIoctlAddressRegsOutput reply = {};
    unsigned size = sizeof(reply);
    ASSERT_EQ(NURVO_OK, m_Driver->IoCtl(ORB_IOCTL_GET_ADDRESS_REGS, &input, sizeof(input), &reply, &size, nullptr));
    // The size in the reply is used for mapping only once the kind says that the window can be
    // mapped by the process.
    ASSERT_EQ(ORB_ADDRESS_REGS_KIND_USER_MAP, reply.m_Kind);
    void* window = nullptr;
    ASSERT_EQ(NURVO_OK, m_Driver->MapMemory(reply.m_Size, &window, 0));
    ASSERT_NE(nullptr, window);
    EXPECT_TRUE(XpRegIsEmulated(window));
    volatile unsigned char* registers = static_cast<volatile unsigned char*>(window);
    XpRegWrite32(registers + 0x100, 0x12345678);
    EXPECT_EQ(0x12345678u, XpRegRead32(registers + 0x100));
    EXPECT_EQ(NURVO_OK, m_Driver->UnMapMemory(reply.m_Size, window));
    // The old address is still passed to XpRegRead32 after unmapping. The read gives all ones
    // instead of touching memory that is gone.
    EXPECT_EQ(0xFFFFFFFFu, XpRegRead32(registers + 0x100)) << "an unmapped window answers nothing";

    // Memory is unmapped by whole pages, and 0x1001 is not on a page boundary, so the system call
    // refuses it.
    void* unaligned = reinterpret_cast<void*>(0x1001);
    EXPECT_EQ(NURVO_E_OUT_OF_MEM, m_Driver->MapMemory(reply.m_Size + 1, &window, 0));
    // One byte more than the window fails, and the pointer is set to null, so the address from the
    // earlier mapping does not remain in it.
    EXPECT_EQ(nullptr, window);
    EXPECT_EQ(NURVO_E_INTERNAL, m_Driver->UnMapMemory(4096, unaligned));
}

TEST_F(XpDriverLinuxTest, ReadAndWriteOfTheClassicDriverFail)
{
    char buffer[8];
    int read = 0;
    EXPECT_EQ(NURVO_OK, m_Driver->Read(buffer, sizeof(buffer), read));
    // A failed read returns NURVO_OK and shows the failure only in the count of -1, while a failed
    // write reports it in the result. The two need different checks.
    EXPECT_EQ(-1, read);
    EXPECT_EQ(NURVO_E_INTERNAL, m_Driver->Write(buffer, sizeof(buffer)));
}

} // namespace
