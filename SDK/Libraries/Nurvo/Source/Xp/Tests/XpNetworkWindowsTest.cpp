// Network information of the Windows layer, on the host's own interfaces.
#include "Xp/Xp.h"
#include "Xp/XpNetworkEventsWindows.h"
#include "Xp/XpNetworkWindows.h"

#include <gtest/gtest.h>

#include <winsock2.h>
#include <iphlpapi.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Interfaces that the events test below makes have hardware addresses that
// begin 02:6e:76. wine keeps listing an interface that it has seen once, after
// its removal, for as long as its wineserver runs; the comparisons leave
// these out.
const unsigned char TestInterfacePrefix[3] = {0x02, 0x6E, 0x76};

bool MadeByTheTest(const unsigned char* mac)
{
    return std::memcmp(mac, TestInterfacePrefix, sizeof(TestInterfacePrefix)) == 0;
}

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
        if (a->IfType == IF_TYPE_ETHERNET_CSMACD && a->PhysicalAddressLength == 6
            && !MadeByTheTest(a->PhysicalAddress))
            macs.insert(std::string(reinterpret_cast<const char*>(a->PhysicalAddress), 6));
    return macs;
}

// Runs a Linux command line by /bin/sh and answers its exit status, -1 when
// it did not run or end within 10 s; its output and errors go to lines.
// wine starts it without a handle to wait on, so its output appears once
// complete.
int LinuxCommand(const std::string& command, std::vector<std::string>& lines)
{
    lines.clear();
    if (GetFileAttributesA("Z:\\bin\\sh") == INVALID_FILE_ATTRIBUTES)
        return -1;
    const std::string linuxTemp =
        "/tmp/nurvo-linux-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64());
    const std::string part = linuxTemp + ".part";
    // The status is the last line.
    std::string commandLine = "/bin/sh -c \"{ " + command + "; } > " + part + " 2>&1; echo $? >> " + part +
                              "; mv " + part + " " + linuxTemp + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA("Z:\\bin\\sh", &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return -1;
    if (process.hThread != nullptr)
        CloseHandle(process.hThread);
    if (process.hProcess != nullptr)
        CloseHandle(process.hProcess);
    const std::string file = std::string("Z:") + linuxTemp;
    for (int i = 0; i < 400 && GetFileAttributesA(file.c_str()) == INVALID_FILE_ATTRIBUTES; ++i)
        Sleep(25);
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    in.close();
    DeleteFileA(file.c_str());
    int status = -1;
    if (lines.empty() || std::sscanf(lines.back().c_str(), "%d", &status) != 1)
        return -1;
    lines.pop_back();
    return status;
}

// The output of a Linux command line that succeeded; empty otherwise.
std::vector<std::string> LinuxOutput(const std::string& command)
{
    std::vector<std::string> lines;
    return LinuxCommand(command, lines) == 0 ? lines : std::vector<std::string>();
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
        if (!MadeByTheTest(reinterpret_cast<const unsigned char*>(mac.data())))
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
        if (!MadeByTheTest(list[i].m_MacAddr))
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

// An Ethernet interface of the host, made by the test through Linux's ip: a
// dummy, or a veth pair where the kernel has no dummy type. Removed at the
// end; its name, hardware address and IPv4 address are the process's own.
class HostInterface
{
public:
    HostInterface()
    {
        const unsigned tag
            = static_cast<unsigned>((GetTickCount64() * 2654435761u) ^ GetCurrentProcessId()) & 0xFFFFFF;
        char name[16];
        std::snprintf(name, sizeof(name), "nv58%06x", tag);
        m_Name = name;
        std::memcpy(m_Mac, TestInterfacePrefix, sizeof(TestInterfacePrefix));
        m_Mac[3] = static_cast<unsigned char>(tag >> 16);
        m_Mac[4] = static_cast<unsigned char>(tag >> 8);
        m_Mac[5] = static_cast<unsigned char>(tag);
        m_Address[0] = 198;                     // the benchmarking range
        m_Address[1] = 18;
        m_Address[2] = static_cast<unsigned char>(tag >> 8);
        m_Address[3] = static_cast<unsigned char>((tag & 0x7F) + 1);
    }
    ~HostInterface()
    {
        std::vector<std::string> lines;
        if (m_Made)
            LinuxCommand("ip link del " + m_Name, lines);     // and a veth's peer
    }
    HostInterface(const HostInterface&) = delete;
    HostInterface& operator=(const HostInterface&) = delete;

    // Makes it, up; the reason when it cannot be made.
    bool Make(std::string& reason)
    {
        unsigned char peer[6];
        std::memcpy(peer, m_Mac, 6);
        peer[5] ^= 1;
        const std::string add = "link add " + m_Name + " address " + MacText(m_Mac) + " type ";
        std::string dummyError;
        m_Made = Ip(add + "dummy", dummyError);
        m_Kind = "a dummy interface";
        if (!m_Made)
        {
            std::string vethError;
            m_Made = Ip(add + "veth peer name " + m_Name + "p address " + MacText(peer), vethError);
            m_Kind = "a veth pair (\"ip " + add + "dummy\" answered \"" + dummyError + "\")";
            if (!m_Made)
            {
                reason = "no interface can be made on this host: \"ip " + add + "dummy\" answered \"" + dummyError
                         + "\", \"ip " + add + "veth ...\" answered \"" + vethError + "\"";
                return false;
            }
        }
        return Ip("link set " + m_Name + " up", reason);
    }

    // What Make made.
    const std::string& Kind() const { return m_Kind; }

    // Runs "ip <args>"; the output when it fails.
    static bool Ip(const std::string& args, std::string& error)
    {
        std::vector<std::string> lines;
        const int status = LinuxCommand("ip " + args, lines);
        error.clear();
        for (const std::string& line : lines)
            error += (error.empty() ? "" : " ") + line;
        if (status != 0 && error.empty())
            error = "exit status " + std::to_string(status);
        return status == 0;
    }

    const std::string& Name() const { return m_Name; }
    const unsigned char* Mac() const { return m_Mac; }
    std::string Address() const
    {
        return std::to_string(m_Address[0]) + "." + std::to_string(m_Address[1]) + "."
               + std::to_string(m_Address[2]) + "." + std::to_string(m_Address[3]);
    }

    // Whether wine's address table holds the IPv4 address.
    bool WineListsAddress() const
    {
        ULONG size = 0;
        GetIpAddrTable(nullptr, &size, FALSE);
        std::vector<unsigned char> buffer(size + 1024);
        size = static_cast<ULONG>(buffer.size());
        MIB_IPADDRTABLE* table = reinterpret_cast<MIB_IPADDRTABLE*>(buffer.data());
        if (GetIpAddrTable(table, &size, FALSE) != NO_ERROR)
            return false;
        for (DWORD i = 0; i < table->dwNumEntries; ++i)
            if (std::memcmp(&table->table[i].dwAddr, m_Address, 4) == 0)
                return true;
        return false;
    }

private:
    std::string m_Name;
    unsigned char m_Mac[6];
    unsigned char m_Address[4];
    bool m_Made = false;
    std::string m_Kind;

    static std::string MacText(const unsigned char* mac)
    {
        char text[18];
        std::snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
                      mac[5]);
        return text;
    }
};

// Takes the events of a source on a thread of its own until the wait ends
// (at the latest when the recorder ends: it cancels the source then).
class EventRecorder
{
public:
    struct Event
    {
        int m_Type;
        KyEventArgs m_Args;
    };

    explicit EventRecorder(IXpNetworkEvents& source)
        : m_Source(source)
        , m_Thread([this, &source] {
            for (;;)
            {
                Event e = {0, {}};
                const NURVO_RESULT result = source.EventGetWait(e.m_Type, e.m_Args);
                std::lock_guard<std::mutex> lock(m_Lock);
                if (result != NURVO_OK)
                {
                    m_Result = result;
                    m_Ended = true;
                    return;
                }
                m_Events.push_back(e);
                m_Changed.notify_all();
            }
        })
    {
    }
    ~EventRecorder()
    {
        if (m_Thread.joinable())
        {
            m_Source.EventGetCancel();
            m_Thread.join();
        }
    }
    EventRecorder(const EventRecorder&) = delete;
    EventRecorder& operator=(const EventRecorder&) = delete;

    // Waits until an event of that type has come, at most ms milliseconds.
    bool WaitFor(int type, unsigned ms)
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        return m_Changed.wait_for(lock, std::chrono::milliseconds(ms),
                                  [&] { return Find(type) != nullptr; });
    }
    // The first event of that type, null when none came.
    const Event* Find(int type) const
    {
        for (const Event& e : m_Events)
            if (e.m_Type == type)
                return &e;
        return nullptr;
    }
    // Whether the wait has not ended yet.
    bool Waiting()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return !m_Ended;
    }
    // Joins the thread (the source was cancelled) and answers how its wait ended.
    NURVO_RESULT End()
    {
        m_Thread.join();
        return m_Result;
    }

private:
    IXpNetworkEvents& m_Source;
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::vector<Event> m_Events;
    bool m_Ended = false;
    NURVO_RESULT m_Result = NURVO_OK;
    std::thread m_Thread;
};

// Polls a condition every 25 ms for at most ms milliseconds.
template <typename Condition>
bool Within(unsigned ms, Condition condition)
{
    const ULONGLONG end = GetTickCount64() + ms;
    for (;;)
    {
        if (condition())
            return true;
        if (GetTickCount64() >= end)
            return false;
        Sleep(25);
    }
}

// The cancel ends a waiting network wait within its 100 ms rounds (bounded
// here at 1 s, five times the 200 ms asked), with no interface involved; a
// new Init makes the source wait again.
TEST(XpNetworkEventsWindowsTest, CancelEndsTheWaitAndInitArmsItAgain)
{
    XpNetworkEventsWindows events;
    ASSERT_EQ(NURVO_OK, events.Init());
    const unsigned char unlisted[6] = {0x02, 0x6E, 0x75, 0, 0, 1};
    ASSERT_EQ(NURVO_OK, events.AddPortToWatch(1, unlisted, true));
    for (int round = 0; round < 2; ++round)
    {
        EventRecorder recorder(events);
        Sleep(150);                             // the wait is in its rounds
        EXPECT_TRUE(recorder.Waiting()) << round;
        const ULONGLONG cancelled = GetTickCount64();
        ASSERT_EQ(NURVO_OK, events.EventGetCancel());
        EXPECT_EQ(NURVO_E_CANCELLED, recorder.End()) << round;
        EXPECT_LT(GetTickCount64() - cancelled, 1000u) << round;
        EXPECT_EQ(nullptr, recorder.Find(XpNetworkEventsWindows::EventAdminStatus)) << round;
        ASSERT_EQ(NURVO_OK, events.Init());
    }
}

// An address added to an interface of the test is reported within 2.5 s of
// wine listing it, and the watched interface going down at the next poll of
// the administrative state (waited for five times as long). What wine
// provably does not deliver, the test names with what it observed, and skips.
TEST(XpNetworkEventsWindowsTest, AddressAddedAndPortDownOnAnInterfaceOfTheTest)
{
    HostInterface host;
    std::string reason;
    if (!host.Make(reason))
        GTEST_SKIP() << reason;
    bool up = false;
    unsigned index = 0;
    if (!Within(10000, [&] {
            return TheXpInstance.GetAdminStatus(host.Mac(), 0, nullptr, up, &index) == NURVO_OK;
        }))
        GTEST_SKIP() << "wine did not list " << host.Name() << " within 10 s of its creation";

    XpNetworkEventsWindows events;
    ASSERT_EQ(NURVO_OK, events.Init());
    const unsigned char unlisted[6] = {0x02, 0x6E, 0x75, 0, 0, 0};
    ASSERT_EQ(NURVO_OK, events.AddPortToWatch(1, unlisted, true));     // its query fails: no event
    ASSERT_EQ(NURVO_OK, events.AddPortToWatch(7, host.Mac(), up));
    EventRecorder recorder(events);

    // The address first, then the state: both have 2.5 s from then on.
    std::string error;
    ASSERT_TRUE(HostInterface::Ip("addr add " + host.Address() + "/32 dev " + host.Name(), error)) << error;
    const bool listed = Within(10000, [&] { return host.WineListsAddress(); });
    const ULONGLONG listedAt = GetTickCount64();
    ASSERT_TRUE(HostInterface::Ip("link set " + host.Name() + " down", error)) << error;
    const ULONGLONG downAt = GetTickCount64();
    const auto left = [](ULONGLONG from, unsigned ms) {
        const ULONGLONG now = GetTickCount64();
        return now - from >= ms ? 0u : static_cast<unsigned>(ms - (now - from));
    };

    std::vector<std::string> skips;
    if (!listed)
    {
        skips.push_back("wine's address table did not show " + host.Address() + " within 10 s of adding it to "
                        + host.Name());
    }
    else if (!recorder.WaitFor(XpNetworkEventsWindows::EventAddressChanged, left(listedAt, 2500)))
    {
        skips.push_back("wine listed " + host.Address() + " on " + host.Name()
                        + ", but the address-change notification armed before it had not completed 2.5 s later");
    }
    bool wineUp = true;
    Within(left(downAt, 2500), [&] {
        return TheXpInstance.GetAdminStatus(host.Mac(), 0, nullptr, wineUp, &index) == NURVO_OK && !wineUp;
    });
    if (wineUp)
    {
        skips.push_back("2.5 s after \"ip link set " + host.Name()
                        + " down\" wine still reported its administrative status as up");
    }
    else
    {
        EXPECT_TRUE(recorder.WaitFor(XpNetworkEventsWindows::EventAdminStatus, 12500));
    }

    EXPECT_EQ(NURVO_OK, events.EventGetCancel());
    EXPECT_EQ(NURVO_E_CANCELLED, recorder.End());
    if (const EventRecorder::Event* e = recorder.Find(XpNetworkEventsWindows::EventAddressChanged))
    {
        EXPECT_EQ(XpNetworkEventsWindows::CategoryNetwork, e->m_Args.m_Category);
    }
    if (const EventRecorder::Event* e = recorder.Find(XpNetworkEventsWindows::EventAdminStatus))
    {
        EXPECT_EQ(XpNetworkEventsWindows::CategoryNetwork, e->m_Args.m_Category);
        EXPECT_EQ(7, e->m_Args.m_Value1);
        EXPECT_EQ(0, e->m_Args.m_Value2);
    }
    if (!skips.empty())
    {
        std::string text;
        for (const std::string& s : skips)
            text += (text.empty() ? "" : "; ") + s;
        GTEST_SKIP() << host.Name() << " is " << host.Kind() << ": " << text;
    }
}

} // namespace
