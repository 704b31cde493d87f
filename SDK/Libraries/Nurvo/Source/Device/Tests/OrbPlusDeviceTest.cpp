/*
 * Checks the serial protocol of the OrbPlus accessory at two levels. The parser tests hand text
 * straight to OrbPlusParseInput and look at the status, the return value and what stays in the
 * buffer. The device tests attach a KyOrbPlusDevice to the slave end of a pseudo-terminal, while
 * the test writes reports and reads commands at the master end. Since the library works on a
 * thread of its own, these tests wait for an expected text or value with a deadline instead of
 * sleeping for a fixed time.
 */
#include "Device/OrbPlusDevice.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace {

// Safety net only: waits end as soon as what they wait for has happened.
constexpr auto Patience = std::chrono::seconds(20);

TEST(OrbPlusParseInputTest, Messages)
{
    struct Case
    {
        const char* Name;
        std::string Input;
        bool Updated;
        int Agc;
        int TempControl;
        int Temperature;
        // Input still in the buffer after the call. Text that may be the start of a message has to
        // survive, because the next read is appended to it.
        std::string Left;
    };
    const std::string status = "[AGC=12(ADC=1/2,ATTN=3,DAC=4),Temp=1(45)]";
    // The -1 values are what a fresh OrbPlusStatus holds, so they show that a rejected message
    // writes none of its numbers. The two dropping cases keep endless noise from filling the
    // buffer: 120 bytes without a bracket, and an open message of 1 + 100 = 101 bytes, both leave
    // nothing.
    const Case cases[] = {
        {"stray characters, then a message", "xy" + status, true, 12, 1, 45, ""},
        {"negative numbers", "[AGC=-3(ADC=0/0,ATTN=0,DAC=0),Temp=0(-7)]", true, -3, 0, -7, ""},
        {"two messages: the last counts",
         status + "[AGC=13(ADC=1/2,ATTN=3,DAC=4),Temp=0(46)]", true, 13, 0, 46, ""},
        {"a message cut short waits for the rest", status + "ab[AGC=1", true, 12, 1, 45,
         "[AGC=1"},
        {"brackets around something else", "[hello]", false, -1, -1, -1, ""},
        {"a number missing", "[AGC=12(ADC=1/2,ATTN=3,DAC=4),Temp=1()]", false, -1, -1, -1, ""},
        {"no bracket yet: kept", "abc", false, -1, -1, -1, "abc"},
        {"120 bytes without a bracket are dropped", std::string(120, 'x'), false, -1, -1, -1,
         ""},
        {"an open message longer than 100 bytes is dropped", "[" + std::string(100, 'x'), false,
         -1, -1, -1, ""},
        {"a closing bracket alone", "]]", false, -1, -1, -1, "]]"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // The parser gets a writable copy with one byte to spare behind the input; length does not
        // count that byte.
        std::string buffer = c.Input + '\0';
        int length = static_cast<int>(c.Input.size());
        OrbPlusStatus parsed;
        EXPECT_EQ(c.Updated, OrbPlusParseInput(&buffer[0], length, parsed));
        EXPECT_EQ(c.Agc, parsed.m_Agc);
        EXPECT_EQ(c.TempControl, parsed.m_TempControl);
        EXPECT_EQ(c.Temperature, parsed.m_Temperature);
        EXPECT_EQ(c.Left, std::string(buffer.data(), static_cast<size_t>(length)));
    }
}

TEST(OrbPlusParseInputTest, AMessageSplitAcrossReads)
{
    const std::string first = "[AGC=7(ADC=1/2,ATT";
    const std::string second = "N=3,DAC=4),Temp=2(30)]";
    char buffer[OrbPlusDevice::InputBufferSize + 1] = {};
    std::memcpy(buffer, first.data(), first.size());
    int length = static_cast<int>(first.size());
    OrbPlusStatus parsed;
    EXPECT_FALSE(OrbPlusParseInput(buffer, length, parsed));
    EXPECT_EQ(static_cast<int>(first.size()), length);
    // The second piece goes where the kept first piece ends, as a reader of the serial port would
    // append it. This works because the failed parse left length at the size of the first piece.
    std::memcpy(buffer + length, second.data(), second.size());
    length += static_cast<int>(second.size());
    EXPECT_TRUE(OrbPlusParseInput(buffer, length, parsed));
    EXPECT_EQ(7, parsed.m_Agc);
    EXPECT_EQ(2, parsed.m_TempControl);
    EXPECT_EQ(30, parsed.m_Temperature);
    EXPECT_EQ(0, length);
}

// A pseudo-terminal pair: the test holds the master end and plays the
// accessory; the library opens the slave end as its serial device.
class Accessory
{
public:
    // A constructor cannot use the ASSERT macros, which return from the function, so a failed step
    // leaves m_Master negative or m_SlavePath empty and the tests ask Ok() before going on.
    Accessory()
    {
        m_Master = posix_openpt(O_RDWR | O_NOCTTY);
        if (m_Master >= 0 && grantpt(m_Master) == 0 && unlockpt(m_Master) == 0)
            m_SlavePath = ptsname(m_Master);
        // Bytes pass unchanged both ways.
        termios settings;
        if (m_Master >= 0 && tcgetattr(m_Master, &settings) == 0)
        {
            // Default terminal settings would echo reports back to the master and translate line
            // ends, so the exact comparisons of "\r\n" texts would fail.
            cfmakeraw(&settings);
            tcsetattr(m_Master, TCSANOW, &settings);
        }
    }
    ~Accessory()
    {
        if (m_Master >= 0)
            close(m_Master);
    }
    // The destructor closes the descriptor, so a copy would close it a second time.
    Accessory(const Accessory&) = delete;
    Accessory& operator=(const Accessory&) = delete;

    bool Ok() const { return m_Master >= 0 && !m_SlavePath.empty(); }
    KyOrbPlusDeviceDesc Desc() const
    {
        KyOrbPlusDeviceDesc desc;
        desc.m_Serial = -1;
        desc.m_DevicePath = m_SlavePath;
        return desc;
    }

    void Send(const std::string& text)
    {
        // A failed ASSERT leaves just this method; the calling test runs on and is marked as
        // failed.
        ASSERT_EQ(static_cast<ssize_t>(text.size()), write(m_Master, text.data(), text.size()));
    }
    // Reads what the library sent until it ends with the expected text.
    std::string ReceiveUntil(const std::string& ending)
    {
        const auto deadline = std::chrono::steady_clock::now() + Patience;
        while (std::chrono::steady_clock::now() < deadline)
        {
            // The size test keeps the unsigned subtraction from wrapping while little has arrived.
            // With the ending "g\r\n", a first chunk "attn_freq 474000\r\n" does not match, so the
            // loop reads on until the status request is there too.
            if (m_Received.size() >= ending.size()
                && m_Received.compare(m_Received.size() - ending.size(), ending.size(), ending)
                       == 0)
                break;
            pollfd fd = {m_Master, POLLIN, 0};
            // The wait is cut into steps of 100 ms so that a silent library cannot hold the loop
            // beyond the deadline.
            if (poll(&fd, 1, 100) > 0 && (fd.revents & POLLIN))
            {
                char chunk[256];
                const ssize_t n = read(m_Master, chunk, sizeof(chunk));
                if (n > 0)
                    m_Received.append(chunk, static_cast<size_t>(n));
            }
        }
        // After a timeout the incomplete text is returned as well, so the caller's comparison
        // shows what did arrive. Clearing the member lets the next call start with new output.
        std::string received = m_Received;
        m_Received.clear();
        return received;
    }

private:
    int m_Master = -1;
    std::string m_SlavePath;
    std::string m_Received;
};

// Waits until the getter gives the value.
bool WaitValue(const std::function<int()>& getter, int value)
{
    const auto deadline = std::chrono::steady_clock::now() + Patience;
    while (getter() != value)
    {
        // Time is checked after a mismatch, so a value that is already there succeeds at once.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

TEST(KyOrbPlusDeviceTest, UnattachedAndAttachErrors)
{
    KyOrbPlusDevice device;
    EXPECT_FALSE(device.IsAttached());
    int value = 0;
    long long serial = 0;
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, device.GetDeviceStatus(value));
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, device.GetTemperature(value));
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, device.GetTempControlStatus(value));
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, device.GetSerialNumber(serial));
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, device.SetFreq(1));
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, device.SetRfOutLevel(1));
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, device.Detach());

    // The failed attach must leave the object detached, because the same object attaches to the
    // accessory below.
    KyOrbPlusDeviceDesc missing;
    missing.m_DevicePath = "/nonexistent/OrbPlus0";
    EXPECT_EQ(NURVO_E_NOT_FOUND, device.AttachToDevice(missing));
    EXPECT_FALSE(device.IsAttached());

    Accessory accessory;
    ASSERT_TRUE(accessory.Ok());
    ASSERT_EQ(NURVO_OK, device.AttachToDevice(accessory.Desc()));
    EXPECT_EQ(NURVO_E_ATTACHED, device.AttachToDevice(accessory.Desc()));
    // Being attached is reported ahead of any search: the same call on an unattached device gives
    // NURVO_E_NO_DEVICE when no accessory is present.
    EXPECT_EQ(NURVO_E_ATTACHED, device.AttachToSerial(-1));
}

TEST(KyOrbPlusDeviceTest, SettingsAndStatusReports)
{
    // Declared before the device, so it is destroyed after it and the master end stays open as
    // long as the device exists.
    Accessory accessory;
    ASSERT_TRUE(accessory.Ok());
    KyOrbPlusDevice device;
    ASSERT_EQ(NURVO_OK, device.AttachToDevice(accessory.Desc()));

    long long serial = 0;
    EXPECT_EQ(NURVO_OK, device.GetSerialNumber(serial));
    // The serial number is the -1 given in the description by Accessory::Desc().
    EXPECT_EQ(-1, serial);
    int value = 0;
    EXPECT_EQ(NURVO_OK, device.GetDeviceStatus(value));
    // GetDeviceStatus gives the AGC number of the last report, and -1 until one has come.
    EXPECT_EQ(-1, value);

    // Each setting is sent once, followed by a status request.
    EXPECT_EQ(NURVO_OK, device.SetFreq(474000));
    EXPECT_EQ("attn_freq 474000\r\ng\r\n", accessory.ReceiveUntil("g\r\n"));
    EXPECT_EQ(NURVO_OK, device.SetRfOutLevel(-35));
    EXPECT_EQ("attn_output -35\r\ng\r\n", accessory.ReceiveUntil("g\r\n"));
    // The same value again sends nothing; the next change is sent.
    EXPECT_EQ(NURVO_OK, device.SetRfOutLevel(-35));
    EXPECT_EQ(NURVO_OK, device.SetFreq(500000));
    // Had the repeated level been sent, its text would come before this command and the comparison
    // would fail.
    EXPECT_EQ("attn_freq 500000\r\ng\r\n", accessory.ReceiveUntil("g\r\n"));

    // A report in two pieces with noise before it.
    accessory.Send("ok\r\n[AGC=12(ADC=1/2,ATTN=3,");
    accessory.Send("DAC=4),Temp=1(45)]");
    // The report is taken in by the library's thread, so the test polls for its last number before
    // it looks at the other two.
    EXPECT_TRUE(WaitValue(
        [&] {
            int temperature = 0;
            device.GetTemperature(temperature);
            return temperature;
        },
        45));
    EXPECT_EQ(NURVO_OK, device.GetDeviceStatus(value));
    EXPECT_EQ(12, value);
    EXPECT_EQ(NURVO_OK, device.GetTempControlStatus(value));
    EXPECT_EQ(1, value);

    // Detach stops the thread although the accessory stays silent; a new
    // attach starts from unknown values.
    EXPECT_EQ(NURVO_OK, device.Detach());
    EXPECT_FALSE(device.IsAttached());
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, device.Detach());
    ASSERT_EQ(NURVO_OK, device.AttachToDevice(accessory.Desc()));
    EXPECT_EQ(NURVO_OK, device.GetTemperature(value));
    EXPECT_EQ(-1, value);
}

TEST(KyOrbPlusDeviceTest, ScanFindsNoAccessoryHere)
{
    // The scan looks only at "/dev/OrbPlus0" to "/dev/OrbPlus49".
    if (access("/dev/OrbPlus0", F_OK) == 0)
        GTEST_SKIP() << "an accessory is present";
    // Starts at a wrong count, so that the 0 below proves the scan wrote it.
    int found = 5;
    KyOrbPlusDeviceDesc descs[2];
    EXPECT_EQ(NURVO_E_NO_DEVICE, NurvoOrbPlusDeviceScan(2, found, descs));
    EXPECT_EQ(0, found);
    EXPECT_EQ(NURVO_E_NO_DEVICE, NurvoOrbPlusDeviceScan(0, found, nullptr));
    KyOrbPlusDevice device;
    EXPECT_EQ(NURVO_E_NO_DEVICE, device.AttachToSerial(-1));
    EXPECT_EQ(NURVO_E_NO_DEVICE, device.AttachToSerial(1234));
}

} // namespace
