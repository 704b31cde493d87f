// The Windows driver seam on emulated devices: the Linux build's emulation
// bridge serves a fresh emulation directory (the default card set) to the
// Windows driver class under wine.
#include "Xp/Xp.h"
#include "Xp/XpDriverWindows.h"
#include "Xp/XpEmuBridge.h"
#include "Xp/XpGlobalEventsWindows.h"
#include "Xp/XpRegIo.h"
#include "DeviceChangeBroadcast.h"
#include "WineEmulation.h"

#include <gtest/gtest.h>

#include <winsock2.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Classic-driver requests and their layouts (the Linux driver boundary).
constexpr unsigned kGetDevInfo = 0x8028BB51u;      // 40-byte reply, type number at 16
constexpr unsigned kGetAddressRegs = 0xC010BB55u;  // input and reply 16 bytes
constexpr unsigned kGetEvent = 0x800CBB57u;        // 12-byte reply, armed asynchronously

// Passed to IoCtl as raw bytes with sizeof as its length, so the layout is part of the request: 4
// + 4 + 8 gives the 16 bytes named above, with no padding. A field added or reordered here changes
// what the driver receives.
struct AddressRegsInput
{
    int32_t m_Selector;
    int32_t m_Selector2;
    uint64_t m_UserAddress;
};
// Received as raw bytes as well: 4 + 4 + 8 = 16 with no padding, so m_Size sits at offset 4 and
// m_Address at 8.
struct AddressRegsOutput
{
    int32_t m_Kind;
    uint32_t m_Size;
    uint64_t m_Address;
};

// Objects created in a test body are destroyed before TearDown runs, so drivers held in locals are
// gone by the time the emulation is left.
class XpDriverWindowsEmuTest : public testing::Test
{
protected:
    void SetUp() override { WineEmulation::Use(); }
    void TearDown() override { WineEmulation::Leave(); }

    static std::unique_ptr<IXpDriver> OpenClassic(unsigned index)
    {
        // The caller owns the driver. A failed open is recorded but does not stop the test,
        // because a fatal assertion cannot be used in a function that returns a value; the driver
        // then comes back unopened and the caller's own ASSERTs have to catch it.
        std::unique_ptr<IXpDriver> driver(TheXpInstance.NewDriver(&_XpDriverIf::Orb));
        EXPECT_EQ(NURVO_OK, driver->Open(index, true, true, nullptr, nullptr));
        return driver;
    }
    // The size of the register window the caller maps itself.
    static unsigned WindowSize(IXpDriver& driver)
    {
        AddressRegsInput input = {0, 1, 0};
        // Zeroed so that a refused request yields a window size of 0 rather than stack contents.
        AddressRegsOutput reply = {};
        unsigned size = sizeof(reply);
        EXPECT_EQ(NURVO_OK, driver.IoCtl(kGetAddressRegs, &input, sizeof(input), &reply, &size, nullptr));
        return reply.m_Size;
    }
};

TEST_F(XpDriverWindowsEmuTest, OpenFindsTheEmulatedDevicesOfEachFamily)
{
    struct Family
    {
        const _XpDriverIf* m_pIf;
        const char* m_pPrefix;
        unsigned m_AtLeast;     // devices of the default card set
    };
    // The minima are lower bounds, so a larger card set still passes; the numbering is checked
    // exactly further down.
    for (const Family& family : {Family{&_XpDriverIf::Orb, "/dev/Orb", 8},
                                 Family{&_XpDriverIf::Yul, "/dev/usb/Valmor/Yul", 2},
                                 Family{&_XpDriverIf::KyPcie, "/dev/KyPcie", 4}})
    {
        std::unique_ptr<IXpDriver> driver(TheXpInstance.NewDriver(family.m_pIf));
        std::vector<unsigned> found;
        // The scan goes on past an index that does not open, which is what makes a gap visible:
        // devices 0, 1 and 3 give found = {0, 1, 3}, and the check for i = 2 then sees 3.
        for (unsigned index = 0; index < 50; ++index)
        {
            std::string path;
            if (driver->Open(index, true, true, nullptr, &path) != NURVO_OK)
                continue;
            found.push_back(index);
            // The reported path is the Linux-style name, for example "/dev/Orb3" for index 3, and
            // GetDevicePath must give the same text after the open.
            EXPECT_EQ(family.m_pPrefix + std::to_string(index), path);
            std::string opened;
            driver->GetDevicePath(opened);
            EXPECT_EQ(path, opened);
        }
        ASSERT_GE(found.size(), family.m_AtLeast) << family.m_pPrefix;
        for (unsigned i = 0; i < found.size(); ++i)
            EXPECT_EQ(i, found[i]) << family.m_pPrefix << ": numbered from 0 without a gap";
    }
    // Without the variable only real devices count, and there are none.
    SetEnvironmentVariableA("NURVO_EMULATION", nullptr);
    // The same index opened in the loop above. The driver object is created after the variable is
    // cleared, so nothing from the earlier opens can carry over to it.
    std::unique_ptr<IXpDriver> driver(TheXpInstance.NewDriver(&_XpDriverIf::Orb));
    EXPECT_EQ(NURVO_E_NOT_FOUND, driver->Open(0, true, true, nullptr, nullptr));
}

TEST_F(XpDriverWindowsEmuTest, RequestsOpenByPathAndClonesReachTheCard)
{
    // The concrete class is used here in place of NewDriver because the test opens by path and not
    // by index.
    XpDriverWindows driver(&_XpDriverIf::Orb);
    ASSERT_EQ(NURVO_OK, driver.OpenByPath("/dev/Orb0", true));
    unsigned char info[40] = {};
    unsigned size = sizeof(info);
    // Starts at 1 so that the check for 0 below proves that IoCtl writes the native error on
    // success too.
    unsigned osError = 1;
    ASSERT_EQ(NURVO_OK, driver.IoCtl(kGetDevInfo, nullptr, 0, info, &size, &osError));
    EXPECT_EQ(sizeof(info), size);
    EXPECT_EQ(0u, osError);
    uint32_t type = 0;
    // The type number is copied out of the byte buffer because reading it through a cast pointer
    // would break alignment and aliasing rules.
    std::memcpy(&type, info + 16, 4);
    EXPECT_EQ(2144u, type);

    // A clone shares the open file and outlives the original.
    std::unique_ptr<IXpDriver> clone(driver.Clone(true));
    driver.Close();
    unsigned char again[40] = {};
    // The size goes in as the capacity of the buffer and comes back as the number of bytes
    // returned, so it has to be set again before another request.
    size = sizeof(again);
    ASSERT_EQ(NURVO_OK, clone->IoCtl(kGetDevInfo, nullptr, 0, again, &size, nullptr));
    EXPECT_EQ(0, std::memcmp(info, again, sizeof(info)));

    // A request the driver refuses answers its result, not success.
    size = sizeof(again);
    EXPECT_NE(NURVO_OK, clone->IoCtl(0xC010BBFEu, nullptr, 0, again, &size, nullptr));

    // Opening by path reports a missing device as NURVO_E_NO_PERMISSION, whereas Open by index
    // gives NURVO_E_NOT_FOUND. Callers that tell the two apart depend on this difference.
    XpDriverWindows other(&_XpDriverIf::Orb);
    EXPECT_EQ(NURVO_E_NO_PERMISSION, other.OpenByPath("/dev/Orb49", true))
        << "no such emulated device, nor such a file";
}

TEST_F(XpDriverWindowsEmuTest, RegisterWindowAccessesGoToTheCard)
{
    std::unique_ptr<IXpDriver> driver = OpenClassic(0);
    // The size comes from the card and not from a constant, since MapMemory is checked against it
    // below: one byte more is refused.
    const unsigned windowSize = WindowSize(*driver);
    void* window = nullptr;
    ASSERT_EQ(NURVO_OK, driver->MapMemory(windowSize, &window, 0));
    // Fatal on purpose: the register accesses that follow only make sense on an address that the
    // accessors recognise as an emulated window.
    ASSERT_TRUE(XpRegIsEmulated(window));
    volatile unsigned char* registers = static_cast<volatile unsigned char*>(window);
    // A value written through one accessor and read back through the other shows that both reach
    // the same register, at the same offset.
    XpRegWrite32(registers + 0x100, 0x12345678);
    EXPECT_EQ(0x12345678u, XpRegRead32(registers + 0x100));
    EXPECT_EQ(NURVO_OK, driver->UnMapMemory(windowSize, window));
    // The stale address is used deliberately. The accessors check it before touching it, so a read
    // after the unmap gives all ones instead of a fault.
    EXPECT_EQ(0xFFFFFFFFu, XpRegRead32(registers + 0x100)) << "an unmapped window answers nothing";
    // Unmapping is not idempotent: a second call for the same window is an error.
    EXPECT_NE(NURVO_OK, driver->UnMapMemory(windowSize, window));
    // The variable still holds the address of the first window here, so the null check after this
    // call proves that a failed MapMemory clears the output and does not just leave it alone.
    EXPECT_NE(NURVO_OK, driver->MapMemory(windowSize + 1, &window, 0));
    EXPECT_EQ(nullptr, window);
}

// The windows lie in address space the process holds without access, so
// that no allocation lands there and a direct access faults; the slots of
// unmapped windows serve again.
TEST_F(XpDriverWindowsEmuTest, WindowsLieInReservedAddressSpaceAndSlotsServeAgain)
{
    std::unique_ptr<IXpDriver> driver = OpenClassic(0);
    const unsigned windowSize = WindowSize(*driver);
    // A round unmaps its window before the next one maps, so one slot at a time is enough. If
    // unmapping did not give the slot back, repeated rounds would use up slots until MapMemory
    // failed, and the message would show the round.
    for (int round = 0; round < 20; ++round)
    {
        void* window = nullptr;
        ASSERT_EQ(NURVO_OK, driver->MapMemory(windowSize, &window, 0)) << round;
        ASSERT_TRUE(XpRegIsEmulated(window));
        MEMORY_BASIC_INFORMATION memory = {};
        ASSERT_NE(0u, VirtualQuery(window, &memory, sizeof(memory)));
        // MEM_RESERVE means that the addresses are taken but have no memory behind them. Committed
        // pages here would let a plain pointer access succeed silently without reaching the card.
        EXPECT_EQ(static_cast<DWORD>(MEM_RESERVE), memory.State);
        // The last 32-bit register of the window; with the check on the first address, both ends
        // are covered.
        EXPECT_TRUE(XpRegIsEmulated(static_cast<unsigned char*>(window) + windowSize - 4));
        volatile unsigned char* registers = static_cast<volatile unsigned char*>(window);
        // The value changes with the round, 0xA5000003 in round 3 for example, so a value left
        // from an earlier window cannot pass for the new one.
        XpRegWrite32(registers + 0x100, 0xA5000000u + static_cast<uint32_t>(round));
        EXPECT_EQ(0xA5000000u + static_cast<uint32_t>(round), XpRegRead32(registers + 0x100));
        ASSERT_EQ(NURVO_OK, driver->UnMapMemory(windowSize, window));
    }
    // Ordinary memory must not be taken for a window, or accesses to it would be sent to a card.
    int local = 0;
    EXPECT_FALSE(XpRegIsEmulated(&local));
}

TEST_F(XpDriverWindowsEmuTest, ArmedEventWaitEndsByCancelWithTheOutputCut)
{
    std::unique_ptr<IXpDriver> driver = OpenClassic(0);
    // Declared after the driver and therefore destroyed before it. The same request object serves
    // both runs, which also tests that it can be started again once a wait has finished.
    std::unique_ptr<IXpAsyncIoCtl> request(TheXpInstance.NewAsyncIoCtl());
    request->m_IoCtlCode = kGetEvent;
    request->SetOutputSize(12);
    for (int run = 0; run < 2; ++run)
    {
        ASSERT_EQ(NURVO_OK_PENDING, driver->IoCtlAsync(request.get())) << run;
        // A request that is already pending is refused, and the refusal must leave the pending one
        // intact, since the wait below still has to complete it.
        EXPECT_EQ(NURVO_E_STARTED, driver->IoCtlAsync(request.get()));
        // The second run is cancelled from another thread while it waits.
        std::thread canceller([&driver, &request, run]() {
            if (run == 1)
                Sleep(200);
            driver->CancelIoCtl(request.get());
        });
        // Waiting succeeds even though the request was cancelled: the result tells that the
        // request has ended, and m_CompletionStatus tells how. In run 0 the cancel may come before
        // or during this wait, and both orders must end it.
        EXPECT_EQ(NURVO_OK, driver->WaitIoCtl(request.get())) << run;
        // The thread uses the driver and the request by reference, so it must be finished before
        // the request is read and set up again.
        canceller.join();
        EXPECT_EQ(static_cast<int>(ERROR_OPERATION_ABORTED), request->m_CompletionStatus);
        // A value that no correct answer gives, so that the 0 below must have been written by
        // GetOutputBuf.
        unsigned outSize = 99;
        request->GetOutputBuf(outSize);
        EXPECT_EQ(0u, outSize);
        // The cancel cut the output to 0 bytes; without this the next run would start with no room
        // for the 12-byte reply.
        request->SetOutputSize(12);
    }
    // The handle serves other requests meanwhile and after.
    unsigned char info[40] = {};
    unsigned size = sizeof(info);
    EXPECT_EQ(NURVO_OK, driver->IoCtl(kGetDevInfo, nullptr, 0, info, &size, nullptr));
}

// Bytes of a probe line's hex field ("-" for none).
std::vector<unsigned char> FromHex(const std::string& text)
{
    std::vector<unsigned char> bytes;
    if (text == "-")
        return bytes;
    // Takes two digits at a time, so "0a1f" gives the bytes 0x0a and 0x1f, and a single digit left
    // at the end is dropped. Text that is not hexadecimal makes std::stoul throw, which fails the
    // test.
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(static_cast<unsigned char>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

// The reverse of FromHex. The result is compared as text with the probe's output, so lower-case
// digits, two per byte, and "-" for no bytes are part of the format.
std::string ToHex(const unsigned char* bytes, size_t size)
{
    if (size == 0)
        return "-";
    std::string text;
    char pair[3];
    for (size_t i = 0; i < size; ++i)
    {
        std::snprintf(pair, sizeof(pair), "%02x", bytes[i]);
        text += pair;
    }
    return text;
}

// The Linux build's answers on the bridge's directory (SDK/Tools/EmuProbe,
// which wine starts without a handle to wait on: its file appears once
// complete); empty with the reason when there are none.
std::vector<std::string> LinuxAnswers(std::string& reason)
{
    const std::string probe = WineEmulation::LinuxProgram("SDK/Tools/EmuProbe/EmuProbe");
    if (probe.empty())
    {
        reason = "no SDK/Tools/EmuProbe in NURVO_LINUX_BUILD_DIR";
        return {};
    }
    // The tick count keeps the file apart from one left by an earlier run, which the polling below
    // would otherwise take for a finished answer.
    const std::string name = "probe-" + std::to_string(GetTickCount64()) + ".txt";
    // The probe gets Linux paths: the emulation directory, and the output file inside it. The same
    // file is looked for below under the directory's Windows name.
    std::string commandLine = "\"" + probe + "\" " + WineEmulation::LinuxDir() + " " +
                              WineEmulation::LinuxDir() + "/" + name;
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    // CreateProcessA takes the command line as a writable buffer, hence the address of the first
    // character and not c_str().
    if (!CreateProcessA(probe.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
    {
        reason = "the probe did not start";
        return {};
    }
    // A successful start may still leave either handle null, so both are tested before they are
    // closed.
    if (process.hThread != nullptr)
        CloseHandle(process.hThread);
    if (process.hProcess != nullptr)
        CloseHandle(process.hProcess);
    const std::string file = WineEmulation::WindowsDir() + "\\" + name;
    // At most 600 waits of 50 ms, which is the 30 s named in the message below. The loop also ends
    // on a time-out, and the missing file then reads as no lines.
    for (int i = 0; i < 600 && GetFileAttributesA(file.c_str()) == INVALID_FILE_ATTRIBUTES; ++i)
        Sleep(50);
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // Closed first because Windows does not delete a file while a stream opened without delete
    // sharing still holds it.
    in.close();
    DeleteFileA(file.c_str());
    if (lines.empty())
        reason = "the probe wrote nothing within 30 s";
    return lines;
}

// Indexed by the family number in the probe's lines, so the order must stay that of the family
// numbering in XpEmuBridge. A family added there without an entry here would leave a null pointer
// at the end.
const _XpDriverIf* const kWireFamilies[XpEmuBridge::FamilyCount] = {
    &_XpDriverIf::Orb, &_XpDriverIf::OrbPlus, &_XpDriverIf::Yul, &_XpDriverIf::KyPcie};

// Every device of every family opens as on Linux, and a table of requests
// (device information, driver version, a property, a VPD read, a flash read,
// an identity request, a refused request, register write and reads) gives
// the bytes and results the Linux driver class gives on the same directory.
TEST_F(XpDriverWindowsEmuTest, OpensAndRequestsAnswerAsTheLinuxDriverClass)
{
    std::string reason;
    const std::vector<std::string> onLinux = LinuxAnswers(reason);
    if (onLinux.empty())
    {
        // Without the Linux answers the comparison cannot run. On a developer's machine that is a
        // skip, but with CI set to "true" it is a failure, so the test cannot drop out unnoticed
        // there.
        const char* ci = std::getenv("CI");
        if (ci != nullptr && std::string(ci) == "true")
            FAIL() << reason;
        GTEST_SKIP() << reason;
    }
    int opened = 0;
    int requests = 0;
    for (const std::string& line : onLinux)
    {
        // A line starts with its kind, the family and the index, the last two in decimal. The
        // fields after them depend on the kind and are read as text, because their numbers are
        // hexadecimal and an absent value is "-".
        std::istringstream fields(line);
        std::string kind;
        unsigned family = 0;
        unsigned index = 0;
        fields >> kind >> family >> index;
        // Guards the array access below against a family number that this table does not have.
        ASSERT_LT(family, static_cast<unsigned>(XpEmuBridge::FamilyCount)) << line;
        std::unique_ptr<IXpDriver> driver(TheXpInstance.NewDriver(kWireFamilies[family]));
        std::string path;
        // Opened anew for every line and closed at the end of the iteration, so no line depends on
        // a handle left by the one before. For "open" lines the result itself is compared; the
        // other kinds need it to be a success.
        const NURVO_RESULT open = driver->Open(index, true, true, nullptr, &path);
        if (kind == "open")
        {
            std::string result;
            std::string linuxPath;
            // A failed open may leave the path field empty, which is why the path is compared only
            // after an open that succeeded here.
            fields >> result >> linuxPath;
            EXPECT_EQ(std::stoul(result, nullptr, 16), open) << line;
            if (open == NURVO_OK)
            {
                EXPECT_EQ(linuxPath, path) << line;
                ++opened;
            }
            continue;
        }
        ASSERT_EQ(NURVO_OK, open) << line;
        if (kind == "ioctl")
        {
            std::string code, in, capacity, result, returned, out;
            fields >> code >> in >> capacity >> result >> returned >> out;
            std::vector<unsigned char> input = FromHex(in);
            // The capacity is hexadecimal: "28" makes a buffer of 40 bytes. Using the probe's own
            // capacity matters, since the size of the buffer can change the answer.
            std::vector<unsigned char> output(std::stoul(capacity, nullptr, 16));
            unsigned size = static_cast<unsigned>(output.size());
            const NURVO_RESULT answer =
                driver->IoCtl(static_cast<unsigned>(std::stoul(code, nullptr, 16)),
                              input.empty() ? nullptr : input.data(), static_cast<unsigned>(input.size()),
                              output.data(), &size, nullptr);
            EXPECT_EQ(std::stoul(result, nullptr, 16), answer) << line;
            // Results from 0x1000 up count as no output, whatever the size says: an answer of
            // 0x1005 gives got = 0, which must match a returned count of 0 and an output of "-".
            const size_t got = answer < 0x1000 ? size : 0;
            EXPECT_EQ(std::stoul(returned, nullptr, 16), got) << line;
            EXPECT_EQ(out, ToHex(output.data(), got)) << line;
            ++requests;
        }
        else if (kind == "reg")
        {
            std::string window, offset, written, read;
            fields >> window >> offset >> written >> read;
            AddressRegsInput input = {0, 1, 0};
            AddressRegsOutput reply = {};
            unsigned size = sizeof(reply);
            ASSERT_EQ(NURVO_OK, driver->IoCtl(kGetAddressRegs, &input, sizeof(input), &reply, &size, nullptr));
            EXPECT_EQ(std::stoul(window, nullptr, 16), reply.m_Size);
            void* mapped = nullptr;
            ASSERT_EQ(NURVO_OK, driver->MapMemory(reply.m_Size, &mapped, 0));
            volatile unsigned char* registers =
                static_cast<volatile unsigned char*>(mapped) + std::stoul(offset, nullptr, 16);
            // With "-" the register is only read. Otherwise the write comes first, so the value
            // compared below is the one the register holds after it.
            if (written != "-")
                XpRegWrite32(registers, static_cast<uint32_t>(std::stoul(written, nullptr, 16)));
            EXPECT_EQ(std::stoul(read, nullptr, 16), XpRegRead32(registers)) << line;
            driver->UnMapMemory(reply.m_Size, mapped);
            ++requests;
        }
    }
    // The sum of the minima in the first test, 8 + 2 + 4. These lower bounds also catch a probe
    // file that was cut short, whose few lines would otherwise all match and pass.
    EXPECT_GE(opened, 14) << "the default card set";
    EXPECT_GE(requests, 10);

    // A layer's own copy of a family's description reaches the same devices.
    const _XpDriverIf copy = {"/dev/KyPcie", 50};
    // The copy lives at another address than _XpDriverIf::KyPcie, so the family has to be
    // recognised by its contents and not by comparing pointers.
    std::unique_ptr<IXpDriver> ky(TheXpInstance.NewDriver(&copy));
    EXPECT_EQ(NURVO_OK, ky->Open(0, true, true, nullptr, nullptr));
}

// The serial number of an emulated device as its Linux device-information
// request reports it (bytes 32-39 of the classic and USB replies).
int64_t LinuxSerial(IXpDriver& driver, unsigned code)
{
    unsigned char info[40] = {};
    unsigned size = sizeof(info);
    // A refusal becomes -1, which lets callers test for a serial with > 0 and for a refused
    // request with < 0.
    if (driver.IoCtl(code, nullptr, 0, info, &size, nullptr) != NURVO_OK)
        return -1;
    int64_t serial = 0;
    std::memcpy(&serial, info + 32, 8);
    return serial;
}

TEST_F(XpDriverWindowsEmuTest, CardsAnswerTheWindowsIdentityRequests)
{
    std::unique_ptr<IXpDriver> orb0 = OpenClassic(0);
    std::unique_ptr<IXpDriver> orb1 = OpenClassic(1);
    const int64_t serial0 = LinuxSerial(*orb0, kGetDevInfo);
    const int64_t serial1 = LinuxSerial(*orb1, kGetDevInfo);
    ASSERT_GT(serial0, 0);
    ASSERT_GT(serial1, 0);
    // This request code returns its reply in the same layout as kGetDevInfo, with the serial at
    // byte 32, so one helper reads both and the values must agree.
    EXPECT_EQ(serial0, LinuxSerial(*orb0, 0xB02C7076u));
    EXPECT_EQ(serial1, LinuxSerial(*orb1, 0xB02C7076u));

    // The property request finds the port map of the card of two driver
    // instances only.
    unsigned char property[92] = {};
    const int32_t minusOne = -1;
    std::memcpy(property + 0, &minusOne, 4);
    std::strcpy(reinterpret_cast<char*>(property + 24), "SUBDVC_PORT_MAP");
    unsigned char reply[328];
    unsigned size = sizeof(reply);
    EXPECT_EQ(NURVO_OK, orb1->IoCtl(0xB02C7132u, property, sizeof(property), reply, &size, nullptr));
    // The first call has replaced the size with the length of its reply, so the full capacity is
    // restored for the second card.
    size = sizeof(reply);
    EXPECT_GE(orb0->IoCtl(0xB02C7132u, property, sizeof(property), reply, &size, nullptr), 0x1000u);

    // The information block is mapped into this process; its key is the
    // card's, at 260 (high half first).
    const uint32_t in[2] = {0, 1};
    unsigned char map[16] = {};
    size = sizeof(map);
    ASSERT_EQ(NURVO_OK, orb1->IoCtl(0xB02C7086u, const_cast<uint32_t*>(in), sizeof(in), map, &size,
                                    nullptr));
    ASSERT_EQ(16u, size);
    uintptr_t address = 0;
    // The address is at offset 8 of the 16-byte reply. Copying sizeof(address) bytes takes the
    // whole pointer in a 64-bit build and its low half in a 32-bit one.
    std::memcpy(&address, map + 8, sizeof(address));
    // Fatal, because the block is read directly through this address.
    ASSERT_NE(0u, address);
    const unsigned char* block = reinterpret_cast<const unsigned char*>(address);
    uint32_t high = 0;
    uint32_t low = 0;
    std::memcpy(&high, block + 260, 4);
    std::memcpy(&low, block + 264, 4);
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // High 1 and low 2 give 0x100000002.
    EXPECT_EQ(static_cast<uint64_t>(serial1), (static_cast<uint64_t>(high) << 32) | low);
    EXPECT_EQ(NURVO_OK, orb1->IoCtl(0xB02C708Au, const_cast<uint32_t*>(in), sizeof(in), nullptr,
                                    nullptr, nullptr));

    // Each family answers its own request only.
    std::unique_ptr<IXpDriver> ky(TheXpInstance.NewDriver(&_XpDriverIf::KyPcie));
    ASSERT_EQ(NURVO_OK, ky->Open(0, true, true, nullptr, nullptr));
    const int32_t pcieIn[4] = {0, -1, -1, -1};
    unsigned char pcie[96] = {};
    size = sizeof(pcie);
    ASSERT_EQ(NURVO_OK, ky->IoCtl(0xAFC86EE6u, const_cast<int32_t*>(pcieIn), sizeof(pcieIn), pcie,
                                  &size, nullptr));
    int64_t kySerial = 0;
    // In this 96-byte reply the serial is at byte 16, not 32, so LinuxSerial cannot be used for
    // it.
    std::memcpy(&kySerial, pcie + 16, 8);
    EXPECT_GT(kySerial, 0);
    // Negative means that the request was refused: a KyPcie device does not answer the code that
    // the Orb cards answered above.
    EXPECT_LT(LinuxSerial(*ky, 0xB02C7076u), 0);
    std::unique_ptr<IXpDriver> yul(TheXpInstance.NewDriver(&_XpDriverIf::Yul));
    ASSERT_EQ(NURVO_OK, yul->Open(0, true, true, nullptr, nullptr));
    EXPECT_GT(LinuxSerial(*yul, 0xB1BC76B6u), 0);
}

TEST_F(XpDriverWindowsEmuTest, DeviceEventsKnowTheEmulatedCardsBySerial)
{
    std::unique_ptr<IXpDriver> orb0 = OpenClassic(0);
    std::unique_ptr<IXpDriver> orb2 = OpenClassic(2);
    // The serials are read first and the drivers closed again, so the test holds neither card open
    // while it announces their removal.
    const int64_t serial0 = LinuxSerial(*orb0, kGetDevInfo);
    const int64_t serial2 = LinuxSerial(*orb2, kGetDevInfo);
    orb0.reset();
    orb2.reset();

    XpGlobalEventsWindows events;
    ASSERT_EQ(NURVO_OK, events.Init());
    int event = 0;
    KyEventArgs args;
    // Registered at Init: the removal of a present card is reported once.
    BroadcastDeviceChange(events.Window(), DBT_DEVICEREMOVECOMPLETE, &_XpDriverIf::Orb, "/dev/Orb0");
    // The broadcast is made before the wait and on the same thread, so the event must be kept
    // until this call collects it.
    ASSERT_EQ(NURVO_OK, events.EventGetWait(event, args));
    EXPECT_EQ(XpGlobalEventsWindows::EventRemoval, event);
    // The broadcast names only a path, so the serial must come from what the events object knows
    // about the card. After a removal the card can no longer be asked.
    EXPECT_EQ(serial0, args.m_Serial);
    // The second instance of the two-instance card, removed and back.
    BroadcastDeviceChange(events.Window(), DBT_DEVICEREMOVECOMPLETE, &_XpDriverIf::Orb, "/dev/Orb2");
    ASSERT_EQ(NURVO_OK, events.EventGetWait(event, args));
    EXPECT_EQ(XpGlobalEventsWindows::EventRemoval, event);
    EXPECT_EQ(serial2, args.m_Serial);
    BroadcastDeviceChange(events.Window(), DBT_DEVICEARRIVAL, &_XpDriverIf::Orb, "/dev/Orb2");
    ASSERT_EQ(NURVO_OK, events.EventGetWait(event, args));
    EXPECT_EQ(XpGlobalEventsWindows::EventArrival, event);
    EXPECT_EQ(serial2, args.m_Serial);
    // A second removal of Orb0: nothing; the cancel ends the wait.
    BroadcastDeviceChange(events.Window(), DBT_DEVICEREMOVECOMPLETE, &_XpDriverIf::Orb, "/dev/Orb0");
    // The short sleep lets the wait below begin first. If the second removal were reported after
    // all, the wait would return NURVO_OK with an event instead of NURVO_E_CANCELLED.
    std::thread canceller([&events]() {
        Sleep(50);
        events.EventGetCancel();
    });
    // Cleared because it still holds the arrival; the 0 after the wait shows that a cancelled wait
    // stores no event.
    event = 0;
    EXPECT_EQ(NURVO_E_CANCELLED, events.EventGetWait(event, args));
    // The thread refers to the events object, so it is joined before UnInit.
    canceller.join();
    EXPECT_EQ(0, event);
    EXPECT_EQ(NURVO_OK, events.UnInit());
}

} // namespace
