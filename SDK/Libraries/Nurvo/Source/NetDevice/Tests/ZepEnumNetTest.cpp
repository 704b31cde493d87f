// Network-device discovery in network namespaces: the library's namespace
// has one veth link per device namespace, and the device stand-in answers
// the probes in the device namespaces. Where a test must show that no probe
// left, it asks the stand-in how many it received.
#include "NetDevice/ZepEnum.h"

#include "NetDevicePeer.h"
#include "NetNamespace.h"
#include "PipeFixtures.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

// The global set first: it holds the SOAP header.
#include "nurvo_soap_globalH.h"

using NurvoService::ZepListEntry;

namespace {

struct Card
{
    std::string Name;
    int64_t Serial;
    int TypeNumber;
    std::string Ip;
    std::string Mac;
    int OpMode;
};

std::string Describe(const std::vector<Card>& cards)
{
    std::string text;
    for (const Card& c : cards)
    {
        text += "[card]\nname = " + c.Name + "\nfamily = zep\ntype-number = "
                + std::to_string(c.TypeNumber) + "\nserial = " + std::to_string(c.Serial)
                + "\nfirmware-version = 12\nfirmware-variant = 3\nip = " + c.Ip + "\nmac = " + c.Mac
                + "\nop-mode = " + std::to_string(c.OpMode) + "\n[port 1]\ncaps = INPUT ASI\n";
    }
    return text;
}

std::vector<unsigned char> MacBytes(const std::string& text)
{
    unsigned b[6] = {};
    sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]);
    return std::vector<unsigned char>(b, b + 6);
}

int OpenDescriptors()
{
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd"))
    {
        while (readdir(dir) != nullptr)
            count++;
        closedir(dir);
    }
    return count;
}

class ZepEnumNetTest : public NetNamespaceTest
{
protected:
    void SetUp() override
    {
        NetNamespaceTest::SetUp();
        if (IsSkipped())
            return;
        // No service at all unless a test starts one.
        m_pPipes.reset(new TempPipeDir());
        m_pLibrary.reset(new NetNamespace());
        ASSERT_TRUE(m_pLibrary->Ok()) << m_pLibrary->Error();
    }
    void TearDown() override
    {
        // The stand-ins end before their namespaces.
        m_Peers.clear();
        m_Devices.clear();
        m_pLibrary.reset();
        m_pPipes.reset();
    }

    // A link n from the library namespace ("ln", 10.61.n.1/24) to a new
    // device namespace ("dn", 10.61.n.2/24 and the extra addresses).
    NetNamespace& AddLink(int n, const std::vector<std::string>& extra = {})
    {
        m_Devices.emplace_back(new NetNamespace());
        NetNamespace& device = *m_Devices.back();
        const std::string nn = std::to_string(n);
        EXPECT_TRUE(device.Ok()) << device.Error();
        EXPECT_TRUE(NetNamespace::AddVethPair(*m_pLibrary, "l" + nn, "02:00:00:00:0a:0" + nn,
                                              device, "d" + nn, "02:00:00:00:0d:0" + nn))
            << m_pLibrary->Error() << device.Error();
        EXPECT_TRUE(m_pLibrary->Ip("addr add 10.61." + nn + ".1/24 dev l" + nn))
            << m_pLibrary->Error();
        EXPECT_TRUE(device.Ip("addr add 10.61." + nn + ".2/24 dev d" + nn)) << device.Error();
        for (const std::string& address : extra)
            EXPECT_TRUE(device.Ip("addr add " + address + " dev d" + nn)) << device.Error();
        return device;
    }

    // The stand-in serving the cards inside a device namespace.
    NetDevicePeer& StartDevices(NetNamespace& ns, const std::vector<Card>& cards)
    {
        m_Peers.emplace_back(new NetDevicePeer());
        NetDevicePeer& peer = *m_Peers.back();
        // Its process is born inside the namespace.
        ns.Run([&] { EXPECT_TRUE(peer.Start(cards[0].Ip, Describe(cards))); });
        return peer;
    }

    static int Probes(NetDevicePeer& peer)
    {
        int n = -1;
        sscanf(peer.Control("probes").c_str(), "probes %d", &n);
        return n;
    }

    // ZepEnumerateDevices run in the library's namespace.
    bool Enumerate(std::vector<ZepListEntry>& entries, int capacity, bool force = false)
    {
        entries.assign(static_cast<size_t>(capacity), ZepListEntry());
        bool result = false;
        m_pLibrary->Run([&] {
            ZepEnum enumerator;
            int count = capacity;
            result = enumerator.ZepEnumerateDevices(entries.data(), count, force);
            entries.resize(static_cast<size_t>(count));
        });
        return result;
    }

    // One probe out of link 1 (ZepEnumerateDevicesIf) by the enumerator,
    // run in the library's namespace; count is the capacity.
    bool ProbeLink1(ZepEnum& enumerator, std::vector<ZepListEntry>& entries, int& count)
    {
        entries.assign(16, ZepListEntry());
        bool result = false;
        m_pLibrary->Run([&] {
            const unsigned char local[4] = {10, 61, 1, 1};
            result = enumerator.ZepEnumerateDevicesIf(entries.data(), count, local);
        });
        return result;
    }

    static void ExpectEntry(const ZepListEntry& entry, const Card& card, const char* ip,
                            uint32_t port)
    {
        EXPECT_EQ(card.Serial, entry.m_Serial);
        EXPECT_EQ(static_cast<uint32_t>(card.TypeNumber), entry.m_TypeNumber);
        EXPECT_EQ(12u, entry.m_FirmwareVersion);
        EXPECT_EQ(3u, entry.m_FirmwareVariant);
        EXPECT_EQ(IpBytes(ip), std::vector<unsigned char>(entry.m_Ip, entry.m_Ip + 4)) << card.Name;
        EXPECT_EQ(MacBytes(card.Mac), std::vector<unsigned char>(entry.m_Mac, entry.m_Mac + 6))
            << card.Name;
        EXPECT_EQ(0, entry.m_Padding[0] | entry.m_Padding[1]);
        EXPECT_EQ(static_cast<uint32_t>(card.OpMode), entry.m_OperationMode);
        EXPECT_EQ(port, entry.m_Port) << card.Name;
    }

    static uint32_t DevicePort(const NetDevicePeer& peer)
    {
        const std::string endpoint = peer.DeviceEndpoint();
        return static_cast<uint32_t>(std::stoul(endpoint.substr(endpoint.rfind(':') + 1)));
    }

    std::unique_ptr<TempPipeDir> m_pPipes;
    std::unique_ptr<NetNamespace> m_pLibrary;
    std::vector<std::unique_ptr<NetNamespace>> m_Devices;
    std::vector<std::unique_ptr<NetDevicePeer>> m_Peers;
};

const Card kCardA = {"zepA", 3100000101LL, 2160, "10.61.1.2", "00:14:f4:00:00:a1", 2};
const Card kCardB = {"zepB", 3100000102LL, 2162, "10.61.2.2", "00:14:f4:00:00:b2", 0};

TEST_F(ZepEnumNetTest, EveryMulticastInterfaceIsProbed)
{
    NetDevicePeer& a = StartDevices(AddLink(1), {kCardA});
    NetDevicePeer& b = StartDevices(AddLink(2), {kCardB});
    std::vector<ZepListEntry> entries;
    ASSERT_TRUE(Enumerate(entries, 512));
    ASSERT_EQ(2u, entries.size());
    ExpectEntry(entries[0], kCardA, "10.61.1.2", DevicePort(a));
    ExpectEntry(entries[1], kCardB, "10.61.2.2", DevicePort(b));

    // One probe left by each interface, and each reached its own device
    // only: the library's namespace has no route for the group, so only the
    // multicast interface set on the socket takes a probe out.
    ASSERT_EQ(1, Probes(a));
    ASSERT_EQ(1, Probes(b));
    const std::string first = a.Control("probe 0");
    const std::string second = b.Control("probe 0");
    const std::string body = "<SOAP-ENV:Body><wsd:Probe><wsd:ProbeType><wsd:Types>Nurvo:ZEP"
                             "</wsd:Types></wsd:ProbeType></wsd:Probe></SOAP-ENV:Body>";
    EXPECT_NE(std::string::npos, first.find(body)) << first;
    EXPECT_NE(std::string::npos, first.find(
                                     "<wsa:To>urn:schemas-xmlsoap-org:ws:2005:04:discovery</wsa:To>"))
        << first;
    EXPECT_NE(std::string::npos,
              first.find("<wsa:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe"
                         "</wsa:Action>"))
        << first;
    // The message ids of one enumerator count on from d0.
    EXPECT_NE(std::string::npos, first.find("d0</wsa:MessageID>")) << first;
    EXPECT_NE(std::string::npos, second.find("d1</wsa:MessageID>")) << second;
}

TEST_F(ZepEnumNetTest, ADeviceSeenTwiceIsListedOnceFromTheFirstInterface)
{
    // The device of link 1 is reached through link 2 as well (same address
    // and MAC, another serial to tell the entries apart); the device of
    // link 3 shares the MAC only.
    Card twice = kCardA;
    twice.Serial = 3100000199LL;
    Card sameMac = kCardA;
    sameMac.Serial = 3100000103LL;
    sameMac.Ip = "10.61.3.2";
    NetDevicePeer& first = StartDevices(AddLink(1), {kCardA});
    NetDevicePeer& second = StartDevices(AddLink(2, {"10.61.1.2/32"}), {twice});
    NetDevicePeer& third = StartDevices(AddLink(3), {sameMac});
    std::vector<ZepListEntry> entries;
    ASSERT_TRUE(Enumerate(entries, 512));
    ASSERT_EQ(2u, entries.size());
    ExpectEntry(entries[0], kCardA, "10.61.1.2", DevicePort(first));
    ExpectEntry(entries[1], sameMac, "10.61.3.2", DevicePort(third));
    EXPECT_EQ(1, Probes(second));
}

TEST_F(ZepEnumNetTest, BadRepliesAreDiscardedOneByOne)
{
    NetDevicePeer& peer = StartDevices(AddLink(1), {kCardA});
    ASSERT_EQ("OK", peer.Control("probe-replies no-extension two-matches extra-child foreign-host"
                                 " xaddrs=http://256.0.0.1:8000/ nurvo-v2 hostname normal"));
    const int descriptors = OpenDescriptors();
    std::vector<ZepListEntry> entries;
    int count = 16;
    ZepEnum enumerator;
    ASSERT_TRUE(ProbeLink1(enumerator, entries, count));
    ASSERT_EQ(3, count);
    const uint32_t port = DevicePort(peer);
    ExpectEntry(entries[0], kCardA, "10.61.1.2", port);     // the version 2 extension
    ExpectEntry(entries[1], kCardA, "0.0.0.0", 0);          // a host name in XAddrs
    ExpectEntry(entries[2], kCardA, "10.61.1.2", port);
    // The probe's socket is closed with its context.
    EXPECT_EQ(descriptors, OpenDescriptors());
}

TEST_F(ZepEnumNetTest, RepliesUpToTheCapacity)
{
    NetDevicePeer& peer = StartDevices(AddLink(1), {kCardA});
    // One interface: the same device three times stays three times.
    ASSERT_EQ("OK", peer.Control("probe-flood 3"));
    std::vector<ZepListEntry> entries;
    ASSERT_TRUE(Enumerate(entries, 512));
    EXPECT_EQ(3u, entries.size());
    // More replies than room: the loop stops when the room is full.
    ASSERT_EQ("OK", peer.Control("probe-flood 40"));
    ASSERT_TRUE(Enumerate(entries, 4));
    ASSERT_EQ(4u, entries.size());
    for (const ZepListEntry& entry : entries)
        ExpectEntry(entry, kCardA, "10.61.1.2", DevicePort(peer));
    // No room: nothing is sent.
    int count = 0;
    ZepEnum enumerator;
    EXPECT_FALSE(ProbeLink1(enumerator, entries, count));
    EXPECT_EQ(2, Probes(peer));
}

TEST_F(ZepEnumNetTest, WithoutMulticastInterfacesNothingIsFound)
{
    // The library's namespace has its loop-back interface only.
    std::vector<ZepListEntry> entries;
    ASSERT_TRUE(Enumerate(entries, 512));
    EXPECT_TRUE(entries.empty());
}

// Replaces the receive of the probe's context with one that fails at once.
class FailingReceive : public ZepEnum
{
public:
    int m_Receives = 0;

protected:
    void PrepareContext(struct soap* soap) override
    {
        soap->user = new Hook{soap->user, this};
        m_pHook.reset(static_cast<Hook*>(soap->user));
        soap->frecv = [](struct soap* s, char*, size_t) -> size_t {
            Hook* hook = static_cast<Hook*>(s->user);
            hook->m_Owner->m_Receives++;
            s->errnum = ECONNREFUSED;
            return 0;
        };
        soap->fopen = [](struct soap* s, const char* endpoint, const char* host,
                         int port) -> SOAP_SOCKET {
            Hook* hook = static_cast<Hook*>(s->user);
            s->user = hook->m_User;
            const SOAP_SOCKET socket = ZepEnum::SoapFOpen(s, endpoint, host, port);
            s->user = hook;
            return socket;
        };
    }

private:
    struct Hook
    {
        void* m_User;
        FailingReceive* m_Owner;
    };
    std::unique_ptr<Hook> m_pHook;
};

TEST_F(ZepEnumNetTest, RepeatedSocketErrorsEndTheProbe)
{
    AddLink(1);
    FailingReceive enumerator;
    int count = 8;
    std::vector<ZepListEntry> entries;
    EXPECT_TRUE(ProbeLink1(enumerator, entries, count));
    EXPECT_EQ(0, count);
    EXPECT_EQ(ZepEnum::MaxSocketErrors, enumerator.m_Receives);
}

class ZepEnumServiceTest : public ZepEnumNetTest
{
protected:
    ::testing::AssertionResult StartService(const std::string& description)
    {
        const std::string path = m_pPipes->Base() + "/devices.ini";
        std::ofstream(path) << description;
        m_pService.reset(new ServiceStandIn(*m_pPipes));
        return m_pService->Start({"--network-devices", path});
    }
    void TearDown() override
    {
        if (m_pService)
            m_pService->Stop();
        m_pService.reset();
        ZepEnumNetTest::TearDown();
    }
    std::unique_ptr<ServiceStandIn> m_pService;
};

TEST_F(ZepEnumServiceTest, TheServiceListIsTheOnlySourceWhenItRuns)
{
    SCOPED_TRACE("service list");
    NetDevicePeer& peer = StartDevices(AddLink(1), {kCardA});
    const Card listed[] = {
        {"s1", 3100000201LL, 2160, "10.70.0.1", "00:14:f4:00:01:01", 0},
        {"s2", 3100000202LL, 2162, "10.70.0.2", "00:14:f4:00:01:02", 1},
        {"s3", 3100000203LL, 2164, "10.70.0.3", "00:14:f4:00:01:03", 2},
    };
    ASSERT_TRUE(StartService(Describe({listed[0], listed[1], listed[2]})));

    // What the list holds, read directly.
    std::vector<ZepListEntry> published;
    {
        NurvoService::ZepListEnum list;
        ASSERT_TRUE(list.Init(false));
        ZepListEntry entry;
        while (list.Next(entry))
            published.push_back(entry);
    }
    ASSERT_EQ(3u, published.size());

    std::vector<ZepListEntry> entries;
    ASSERT_TRUE(Enumerate(entries, 512, true));
    ASSERT_EQ(3u, entries.size());
    EXPECT_EQ(0, memcmp(published.data(), entries.data(), 3 * sizeof(ZepListEntry)));
    for (int i = 0; i < 3; i++)
        ExpectEntry(entries[i], listed[i], listed[i].Ip.c_str(), entries[i].m_Port);
    // The capacity bounds the copy.
    ASSERT_TRUE(Enumerate(entries, 2));
    ASSERT_EQ(2u, entries.size());
    EXPECT_EQ(0, memcmp(published.data(), entries.data(), 2 * sizeof(ZepListEntry)));

    // An empty list is still the answer.
    m_pService->Stop();
    ASSERT_TRUE(StartService(""));
    ASSERT_TRUE(Enumerate(entries, 512));
    EXPECT_TRUE(entries.empty());
    EXPECT_EQ(0, Probes(peer));
}

} // namespace
