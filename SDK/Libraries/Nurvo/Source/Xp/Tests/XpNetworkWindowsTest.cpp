// Network information of the Windows layer, on the host's own interfaces.
#include "Xp/Xp.h"
#include "Xp/XpNetworkWindows.h"

#include <gtest/gtest.h>

#include <winsock2.h>
#include <iphlpapi.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

// The hardware addresses of the host's Ethernet adapters, read through the
// adapter-address interface (the back-end lists them through another).
std::set<std::string> EthernetMacs()
{
    std::set<std::string> macs;
    ULONG size = 64 * 1024;
    std::vector<unsigned char> buffer(size);
    if (GetAdaptersAddresses(AF_UNSPEC, 0, nullptr,
                             reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size)
        != ERROR_SUCCESS)
        return macs;
    for (const IP_ADAPTER_ADDRESSES* a = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(
             buffer.data());
         a != nullptr; a = a->Next)
        if (a->IfType == IF_TYPE_ETHERNET_CSMACD && a->PhysicalAddressLength == 6)
            macs.insert(std::string(reinterpret_cast<const char*>(a->PhysicalAddress), 6));
    return macs;
}

// The output of a Linux command line, run by /bin/sh; wine starts it
// without a handle to wait on, so its output appears once complete.
std::vector<std::string> LinuxOutput(const std::string& command)
{
    const std::string linuxTemp =
        "/tmp/nurvo-linux-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64());
    std::vector<std::string> lines;
    if (GetFileAttributesA("Z:\\bin\\sh") == INVALID_FILE_ATTRIBUTES)
        return lines;
    std::string commandLine = "/bin/sh -c \"" + command + " > " + linuxTemp + ".part && mv " + linuxTemp +
                              ".part " + linuxTemp + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA("Z:\\bin\\sh", &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return lines;
    if (process.hThread != nullptr)
        CloseHandle(process.hThread);
    if (process.hProcess != nullptr)
        CloseHandle(process.hProcess);
    const std::string file = std::string("Z:") + linuxTemp;
    for (int i = 0; i < 200 && GetFileAttributesA(file.c_str()) == INVALID_FILE_ATTRIBUTES; ++i)
        Sleep(25);
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    in.close();
    DeleteFileA(file.c_str());
    return lines;
}

// The hardware addresses of the Ethernet links "ip -o link" shows.
std::set<std::string> IpLinkEthernetMacs()
{
    std::set<std::string> macs;
    for (const std::string& line : LinuxOutput("ip -o link"))
    {
        const size_t at = line.find("link/ether ");
        if (at == std::string::npos)
            continue;
        std::string mac(6, '\0');
        unsigned b[6];
        if (std::sscanf(line.c_str() + at + 11, "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6)
            continue;
        for (int i = 0; i < 6; ++i)
            mac[static_cast<size_t>(i)] = static_cast<char>(b[i]);
        macs.insert(mac);
    }
    return macs;
}

TEST(XpNetworkWindowsTest, InterfacesAreTheHostsEthernetAdapters)
{
    const std::set<std::string> expected = EthernetMacs();
    if (expected.empty())
        GTEST_SKIP() << "the host shows wine no Ethernet adapter";
    int count = 5;
    _IpItfInfo none[1];
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, TheXpInstance.GetInterfaces(0, count, none));
    EXPECT_EQ(0, count);

    std::vector<_IpItfInfo> list(64);
    ASSERT_EQ(NURVO_OK, TheXpInstance.GetInterfaces(64, count, list.data()));
    std::set<std::string> listed;
    for (int i = 0; i < count; ++i)
    {
        listed.insert(std::string(reinterpret_cast<const char*>(list[i].m_MacAddr), 6));
        EXPECT_EQ(6, list[i].m_ItfType);
    }
    EXPECT_EQ(expected, listed);
    // The same as Linux shows them (where it has "ip").
    if (GetFileAttributesA("Z:\\usr\\sbin\\ip") != INVALID_FILE_ATTRIBUTES ||
        GetFileAttributesA("Z:\\usr\\bin\\ip") != INVALID_FILE_ATTRIBUTES)
    {
        EXPECT_EQ(IpLinkEthernetMacs(), listed);
    }

    // A foreign address is not one of the adapter's own.
    const unsigned char foreign[4] = {203, 0, 113, 77};
    const unsigned char* mac = list[0].m_MacAddr;
    EXPECT_EQ(NURVO_E_INVALID_IP_ADDR, TheXpInstance.IsOwnIpAddressValid(false, mac, 0, foreign));
    bool up = false;
    unsigned index = 0;
    EXPECT_EQ(NURVO_OK, TheXpInstance.GetAdminStatus(mac, 0, nullptr, up, &index));
    EXPECT_EQ(static_cast<unsigned>(list[0].m_ItfIndex), index);
}

TEST(XpNetworkWindowsTest, WithoutTheAccessPointDriver)
{
    int major = -1;
    int minor = -1;
    int bugFix = -1;
    int build = -1;
    EXPECT_EQ(NURVO_E_NO_DEVICE, TheXpInstance.GetOrbNwApDriverVersion(major, minor, bugFix, build));
    EXPECT_EQ(-1, major);
    const unsigned char mac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
    unsigned char ip[16] = {};
    unsigned char mask[16] = {};
    EXPECT_EQ(NURVO_E_NWAP_DRIVER,
              TheXpInstance.GetIpAddress(mac, 5, KY_ADDR_IPV4, ip, mask, nullptr, nullptr));
    // No adapter with that address.
    EXPECT_EQ(NURVO_E_NW_DRIVER,
              TheXpInstance.GetIpAddress(mac, 0, KY_ADDR_IPV4, ip, nullptr, nullptr, nullptr));
    bool up = true;
    EXPECT_EQ(NURVO_E_INTERNAL, TheXpInstance.GetLinkStatus(mac, 0, nullptr, up));
    EXPECT_TRUE(TheXpInstance.IpV6Supported());
    EXPECT_TRUE(TheXpInstance.SSMSupported(false));
}

TEST(XpNetworkWindowsTest, DottedAddressesAreFourDecimalOctets)
{
    struct Case { const char* text; bool ok; unsigned char ip[4]; };
    const Case cases[] = {
        {"192.168.1.20", true, {192, 168, 1, 20}},
        {"0.0.0.0", true, {0, 0, 0, 0}},
        {"010.8.0.9", true, {10, 8, 0, 9}},         // decimal, not octal
        {"256.1.1.1", false, {}},
        {"1.2.3", false, {}},
        {"1.2.3.4.5", false, {}},
        {"1.2.3.4 ", false, {}},
        {"0x1.2.3.4", false, {}},
        {"1..3.4", false, {}},
        {"1000.1.1.1", false, {}},
        {"", false, {}},
    };
    for (const Case& c : cases)
    {
        unsigned char ip[4] = {9, 9, 9, 9};
        EXPECT_EQ(c.ok, XpNetworkWindows::ParseIpV4(c.text, ip)) << c.text;
        if (c.ok)
            EXPECT_EQ(0, std::memcmp(c.ip, ip, 4)) << c.text;
        else
            EXPECT_EQ(9, ip[0]) << c.text;          // untouched
    }
}

} // namespace
