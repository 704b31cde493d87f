// Network namespaces for tests that need interfaces, routes, address
// resolution or multicast. Each namespace has a name unique to the process
// and is deleted with everything in it when the object ends; namespaces
// left behind by a process that died are deleted by the next one.
#ifndef NURVO_TESTSUPPORT_NETNAMESPACE_H
#define NURVO_TESTSUPPORT_NETNAMESPACE_H

#include <gtest/gtest.h>

#include "PeerCheck.h"

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

class NetNamespace
{
public:
    // Whether namespaces can be made here (root or CAP_SYS_ADMIN and the
    // ip tool); reason tells why not.
    static bool Available(std::string* reason = nullptr);

    NetNamespace();
    ~NetNamespace();
    NetNamespace(const NetNamespace&) = delete;
    NetNamespace& operator=(const NetNamespace&) = delete;

    bool Ok() const { return m_Ok; }
    const std::string& Name() const { return m_Name; }
    // The output of the last command that failed.
    const std::string& Error() const { return m_Error; }

    // Runs "ip -n <name> <args>" (args split at blanks); true on success.
    bool Ip(const std::string& args);
    // Runs fn on a thread of its own inside the namespace and waits for it.
    void Run(const std::function<void()>& fn);
    // Writes a value to a file under /proc/sys/net inside the namespace.
    bool Sysctl(const std::string& path, const std::string& value);
    // Waits until the device is running and none of its IPv6 addresses is
    // still tentative.
    bool WaitReady(const std::string& device, int timeoutMs = 10000);
    // The index of a device of the namespace, 0 when there is none.
    unsigned IfIndex(const std::string& device);

    // Connects device nameA of a to device nameB of b by a veth pair with the
    // given MAC addresses, both up, without automatic IPv6 addresses.
    static bool AddVethPair(NetNamespace& a, const std::string& nameA, const std::string& macA,
                            NetNamespace& b, const std::string& nameB, const std::string& macB);
    // Makes a new namespace in each of the pointers; a failure names the
    // first that could not be made.
    static ::testing::AssertionResult MakeEach(std::initializer_list<std::unique_ptr<NetNamespace>*> spaces);

    // The calling thread enters a namespace until the end of the scope.
    class Enter
    {
    public:
        explicit Enter(const NetNamespace& ns);
        ~Enter();
        Enter(const Enter&) = delete;
        Enter& operator=(const Enter&) = delete;
        bool Ok() const { return m_Ok; }

    private:
        int m_Previous;
        bool m_Ok;
    };

    // Runs a program; its standard output and error go to output. Returns
    // its exit status, -1 when it could not run.
    static int RunCommand(const std::vector<std::string>& argv, std::string& output);

private:
    std::string m_Name;
    std::string m_Error;
    bool m_Ok;
};

// Returns from the test or fixture SetUp, as NURVO_PEER_MISSING, where
// namespaces cannot be made here.
#define NURVO_REQUIRE_NET_NAMESPACES()                                                               \
    if (std::string nurvoNoNamespaces_; NetNamespace::Available(&nurvoNoNamespaces_)) { }            \
    else                                                                                             \
        NURVO_PEER_MISSING() << "network namespaces not available: " << nurvoNoNamespaces_

// Base of test fixtures whose tests need network namespaces: they report
// themselves skipped, with the reason, where namespaces cannot be made (failed
// under CI, see PeerCheck.h).
class NetNamespaceTest : public ::testing::Test
{
protected:
    void SetUp() override { NURVO_REQUIRE_NET_NAMESPACES(); }
};

// Two namespaces joined by a veth pair: device va in the host namespace, vb
// in the peer namespace, both up with fixed MAC addresses and without any
// address; the tests add addresses and routes.
class VethPairTest : public NetNamespaceTest
{
protected:
    static const unsigned char HostMac[6];      // 02:00:00:00:0a:01, of va
    static const unsigned char PeerMac[6];      // 02:00:00:00:0b:01, of vb

    void SetUp() override;
    // Gives both ends addresses and the host default routes:
    //   host va: 10.77.1.1/24, fe80::a/64, fd77::a/64, 2001:db8:77::a/64,
    //            default routes via 10.77.1.2 and fe80::b;
    //   peer vb: 10.77.1.2/24, 10.77.1.3/24, fe80::b/64, fd77::b/64,
    //            2001:db8:77::b/64.
    bool AddAddressPlan();
    // Runs "ip" with each of the commands in ns; false (and the test failed)
    // at the first that fails.
    static bool IpCommands(NetNamespace& ns, std::initializer_list<const char*> commands);

    // Sends one datagram from the peer's vb, from source (an address of vb)
    // to destination:port, a group or an address.
    void PeerSend(const char* source, const char* destination, unsigned short port,
                  const std::string& payload);
    // A datagram socket of the peer bound to port on any address of the
    // family, joined to group on vb when group is not null; the caller closes
    // it. -1, and the test failed, when it cannot be made.
    int PeerListen(bool ipv6, unsigned short port, const char* group = nullptr);
    // The next datagram on a socket, empty (and the test failed) after 10 s
    // without one; fromIp and fromPort receive the sender's address and port.
    static std::string ReceiveOn(int fd, std::vector<unsigned char>* fromIp = nullptr,
                                 unsigned short* fromPort = nullptr);

    std::unique_ptr<NetNamespace> m_Host;
    std::unique_ptr<NetNamespace> m_Peer;
    unsigned m_HostIndex = 0;                   // of va
    unsigned m_PeerIndex = 0;                   // of vb
};

// A veth pair whose ends have the addresses of VethPairTest::AddAddressPlan.
class AddressedVethPairTest : public VethPairTest
{
protected:
    void SetUp() override;
};

// The bytes of an address text: 4 for IPv4, 16 for IPv6. The test fails on
// a text that is neither.
std::vector<unsigned char> IpBytes(const char* text);

#endif // NURVO_TESTSUPPORT_NETNAMESPACE_H
