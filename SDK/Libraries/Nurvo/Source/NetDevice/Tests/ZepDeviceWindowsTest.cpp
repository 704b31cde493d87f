// Network-attached devices in the Windows build: the Windows service
// stand-in publishes the device of a card description, the Linux build's
// device stand-in serves its SOAP ports, discovery and streams on a loopback
// address of this test's own, and the library scans, attaches, calls and
// streams through the Windows socket layer, as on Linux.
#include "NetDevice/ZepEnum.h"
#include "DefaultCards.h"
#include "ZepStreamData.h"
#include "WindowsChild.h"
#include "WineEmulation.h"

#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace ZepChannelTests;

// Must match the serial and type-number text in Description, since the tests attach by this serial
// and compare scanned and probed entries with both values.
constexpr long long Serial = 3100000091LL;
constexpr int TypeNumber = 3120;
// Library codes: 188-byte packets, stuffing off, receive.
constexpr int Ts188 = 17;
constexpr int NoStuffing = 0;
constexpr int RxReceive = 1;

// A Windows path of the Z: drive as Linux names it.
std::string LinuxPath(std::string path)
{
    // Backslashes become slashes first, then the two characters of the drive are cut:
    // "Z:\build\tool" gives "/build/tool". The drive letter itself isn't checked, and a path
    // shorter than two characters makes substr throw.
    for (char& c : path)
        if (c == '\\')
            c = '/';
    return path.substr(2);
}

std::string Description(const std::string& ip)
{
    return "[card]\nname = zepW\nfamily = zep\ntype-number = 3120\nserial = 3100000091\n"
           "firmware-version = 12\nfirmware-variant = 1\nip = " + ip + "\nmac = 00:14:f4:a1:b2:d1\n"
           "op-mode = 0\nproperty = REF_CLK_FREQ 54000000\n"
           "[port 1]\ncaps = INPUT ASI\nio-config = IODIR INPUT\n"
           "[port 2]\ncaps = OUTPUT ASI\nio-config = IODIR OUTPUT\n";
}

// SetUp starts the device first, because the service is then pointed at the description file of
// the try that succeeded. From there a test drives the library through m_KyDevice and its
// channels, and uses Control to set up the device side or ask what it saw.
class ZepDeviceWindowsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        const std::string device = WineEmulation::LinuxProgram("SDK/Tools/NetDeviceStandIn/NetDeviceStandIn");
        if (device.empty())
        {
            const char* ci = std::getenv("CI");
            const std::string reason =
                "NURVO_LINUX_BUILD_DIR does not name a Linux build with SDK/Tools/NetDeviceStandIn";
            // A missing Linux build skips the tests on a developer's machine, but fails them where
            // CI is "true", so that they can't drop out there unnoticed.
            if (ci != nullptr && std::string(ci) == "true")
                FAIL() << reason;
            GTEST_SKIP() << reason;
        }
        // Tick count and process id together vary both the folder name and the first address
        // tried, which keeps parallel runs apart.
        const unsigned stamp = static_cast<unsigned>(GetTickCount64()) ^ (GetCurrentProcessId() << 8);
        m_LinuxDir = "/tmp/nurvo-wine-zep-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(stamp);
        m_Dir = "Z:" + m_LinuxDir;
        for (char& c : m_Dir)
            if (c == '/')
                c = '\\';
        // CreateDirectoryA fails on a folder that exists, so leftovers of another run are never
        // taken over.
        ASSERT_TRUE(CreateDirectoryA(m_Dir.c_str(), nullptr)) << m_Dir;
        // The device's own ports (8000, 8001, streams from 7000) on an address
        // of this test's own; another where one is taken.
        for (int attempt = 0; attempt < 4 && m_Ip.empty(); ++attempt)
        {
            const unsigned n = stamp + static_cast<unsigned>(attempt) * 7919u;
            const std::string ip = "127.99." + std::to_string((n >> 8) & 0xFF) + "." + std::to_string(1 + n % 250);
            m_Device.reset(new WindowsChild);
            // The stand-in's FIFOs and files of this try in a folder of its own.
            const std::string linuxTry = m_LinuxDir + "/" + std::to_string(attempt);
            const std::string windowsTry = m_Dir + "\\" + std::to_string(attempt);
            ASSERT_TRUE(CreateDirectoryA(windowsTry.c_str(), nullptr)) << windowsTry;
            std::ofstream(windowsTry + "\\zep.ini", std::ios::binary) << Description(ip);
            if (m_Device->StartLinux(LinuxPath(device), "--description zep.ini --device-port 8000"
                                                        " --service-port 8001 --stream-port-base 7000",
                                     linuxTry))
            {
                m_LinuxCards = linuxTry;
                m_Cards = windowsTry;
                // Set after a successful start alone: it ends the loop, and an address still empty
                // after four tries means that none started.
                m_Ip = ip;
            }
        }
        ASSERT_FALSE(m_Ip.empty()) << "the device stand-in did not start: " << m_Device->Said();
        // inet_pton stores the bytes in network order, 127 first, which is what the memcmp checks
        // against the library's address fields expect.
        ASSERT_EQ(1, inet_pton(AF_INET, m_Ip.c_str(), m_IpBytes));
        ASSERT_TRUE(m_Service.Start(WindowsChild::Beside("ServiceStandIn.exe"),
                                    "--transcript \"" + m_Cards + "\\service.txt\" --network-devices \"" + m_Cards
                                        + "\\zep.ini\""));
    }
    void TearDown() override
    {
        m_KyDevice.Detach();
        m_Service.Stop();
        if (m_Device)
            m_Device->Stop();
        if (!m_Dir.empty())
        {
            std::error_code error;
            // The error_code overload keeps a file that can't be deleted from throwing out of
            // TearDown; the result is ignored.
            std::filesystem::remove_all(m_Dir, error);
        }
    }

    std::string Control(const std::string& command) { return m_Device->Ask(command); }
    uint64_t Stat(int port, const std::string& name)
    {
        const std::string line = Control("stream " + std::to_string(port) + " stats");
        // The leading space keeps a name from matching the tail of a longer one. For "played" the
        // number starts 8 characters on: the name's 6, the space and the equals sign. A counter
        // not found reads as 0, so a polling caller simply tries again.
        const size_t at = line.find(" " + name + "=");
        return at == std::string::npos ? 0 : std::strtoull(line.c_str() + at + name.size() + 2, nullptr, 10);
    }

    std::string m_LinuxDir;
    std::string m_Dir;
    std::string m_LinuxCards;   // the stand-in's folder, as Linux and Windows name it
    std::string m_Cards;
    std::string m_Ip;
    unsigned char m_IpBytes[4] = {};
    std::unique_ptr<WindowsChild> m_Device;
    WindowsChild m_Service;
    KyDevice m_KyDevice;
};

TEST_F(ZepDeviceWindowsTest, TheServicesListIsScannedAndTheDeviceAttachedOverSoap)
{
    std::vector<KyDeviceDesc> descs(8);
    int found = 0;
    ASSERT_EQ(NURVO_OK, NurvoDeviceScan(8, found, descs.data(), true, 0));
    int zep = -1;
    for (int i = 0; i < found; ++i)
        if (descs[static_cast<size_t>(i)].m_Category == 3)
            zep = i;
    ASSERT_LE(0, zep) << "no network device among " << found;
    const KyDeviceDesc& desc = descs[static_cast<size_t>(zep)];
    EXPECT_EQ(Serial, desc.m_Serial);
    EXPECT_EQ(TypeNumber, desc.m_TypeNumber);
    EXPECT_EQ(2, desc.m_NumPorts);
    EXPECT_EQ(0, std::memcmp(desc.m_IpAddr, m_IpBytes, 4));
    EXPECT_EQ(0xD1, desc.m_MacAddr[5]);
    // The first number of this answer turns to 1 while the library is attached, as checked below,
    // so "0 0" shows that the scan left no attachment behind.
    EXPECT_EQ("0 0", Control("attached zepW")) << "the scan detached again";

    ASSERT_EQ(NURVO_OK, m_KyDevice.AttachToSerial(Serial));
    EXPECT_EQ("1 0", Control("attached zepW"));
    KyDeviceDesc attached;
    ASSERT_EQ(NURVO_OK, m_KyDevice.GetDescriptor(attached));
    EXPECT_EQ(0, std::memcmp(attached.m_IpAddr, m_IpBytes, 4));
    int direction = -1;
    ASSERT_EQ(NURVO_OK, m_KyDevice.GetIoConfig(2, IODIR, direction));
    EXPECT_EQ(OUTPUT, direction);
    ASSERT_EQ(NURVO_OK, m_KyDevice.Detach());
    EXPECT_EQ("0 0", Control("attached zepW"));
}

TEST_F(ZepDeviceWindowsTest, WhatTheOutputChannelWritesArrivesByteForByte)
{
    ASSERT_EQ(NURVO_OK, m_KyDevice.AttachToSerial(Serial));
    ASSERT_EQ("OK", Control("stream 2 capture " + m_LinuxCards + "/played.ts"));
    KyOutpChannel output;
    ASSERT_EQ(NURVO_OK, output.AttachToPort(&m_KyDevice, 2));
    ASSERT_EQ(NURVO_OK, output.SetTxMode(Ts188, NoStuffing));
    ASSERT_EQ(NURVO_OK, output.SetTsRateBps(2000000));
    // Data is written under hold and released by TxSend afterwards, so sending starts with the
    // whole block already handed over.
    ASSERT_EQ(NURVO_OK, output.SetTxControl(TxHold));
    std::vector<uint8_t> data = TsPackets(200);
    ASSERT_EQ(NURVO_OK, output.Write(reinterpret_cast<char*>(data.data()), static_cast<int>(data.size())));
    ASSERT_EQ(NURVO_OK, output.SetTxControl(TxSend));
    // A detach that waits for the data to leave.
    ASSERT_EQ(NURVO_OK, output.Detach(2));
    // Data that has left the library may not have been played by the device yet, so its counter is
    // polled before the file is opened.
    ASSERT_TRUE(Eventually([&] { return Stat(2, "played") >= data.size(); })) << Control("stream 2 stats");
    std::ifstream file(m_Cards + "\\played.ts", std::ios::binary);
    std::vector<uint8_t> played((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Must stop the test when the file is short, since std::equal below would read past the end of
    // played. Bytes after the written data are allowed.
    ASSERT_GE(played.size(), data.size());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), played.begin()));
}

TEST_F(ZepDeviceWindowsTest, WhatTheDeviceSendsComesOutOfTheInputChannel)
{
    ASSERT_EQ(NURVO_OK, m_KyDevice.AttachToSerial(Serial));
    ASSERT_EQ("OK", Control("stream 1 generate"));
    ASSERT_EQ("OK", Control("stream 1 rate 10000000"));
    KyInpChannel input;
    ASSERT_EQ(NURVO_OK, input.AttachToPort(&m_KyDevice, 1, true));
    ASSERT_EQ(NURVO_OK, input.SetRxMode(Ts188));
    ASSERT_EQ(NURVO_OK, input.SetRxControl(RxReceive));
    std::vector<uint8_t> read(188 * 500);
    ASSERT_EQ(NURVO_OK, input.Read(reinterpret_cast<char*>(read.data()), static_cast<int>(read.size()), 20000));
    // A fatal failure inside the helper returns from the helper alone; this wrapper ends the test
    // as well.
    ASSERT_NO_FATAL_FAILURE(ExpectCountingPackets(read));
    ASSERT_EQ(NURVO_OK, input.Detach(0));
}

// WS-Discovery out of the loopback interface: the probe reaches the device's
// responder and its match names the device (devices of other tests on
// loopback may answer too).
TEST_F(ZepDeviceWindowsTest, AProbeOnLoopbackFindsTheDevice)
{
    ZepEnum discovery;
    NurvoService::ZepListEntry entries[16] = {};
    // Goes in as the room in entries and comes back as the number of answers.
    int count = 16;
    const unsigned char loopback[4] = {127, 0, 0, 1};
    ASSERT_TRUE(discovery.ZepEnumerateDevicesIf(entries, count, loopback));
    const NurvoService::ZepListEntry* match = nullptr;
    // Matching by serial picks this test's device out of the answers, whatever their order.
    for (int i = 0; i < count; ++i)
        if (entries[i].m_Serial == Serial)
            match = &entries[i];
    ASSERT_NE(nullptr, match) << count << " answers";
    EXPECT_EQ(static_cast<uint32_t>(TypeNumber), match->m_TypeNumber);
    EXPECT_EQ(0, std::memcmp(match->m_Ip, m_IpBytes, 4));
    EXPECT_EQ(8000u, match->m_Port);
}

} // namespace
