/*
 * Builds throwaway networks for tests by running the ip tool and by moving short-lived threads
 * into namespaces. Work on a namespace takes one of two paths: Ip starts a child process that is
 * told the namespace by name, while Run starts a thread that enters it through Enter, calls a
 * function and is joined. The constructor must have succeeded before either is useful, since both
 * find the namespace by its name. Failures of set-up steps collect in m_Error, which a later
 * failure overwrites. The fixtures build on this in layers: skip check, two joined namespaces,
 * then addresses, with sockets made in the peer through Run.
 */
#include "NetNamespace.h"

#include "Nurvo.h"

#include <dirent.h>
#include <fcntl.h>
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

// The process id follows directly, which lets DeleteOrphans read the owner back from the name:
// nvt1234-0 belongs to process 1234.
const char NamePrefix[] = "nvt";
const char NetnsDir[] = "/run/netns/";

std::vector<std::string> SplitArgs(const std::string& text)
{
    std::vector<std::string> words;
    std::istringstream stream(text);
    std::string word;
    while (stream >> word)
        words.push_back(word);
    return words;
}

// Deletes namespaces that earlier test processes, now gone, left behind.
void DeleteOrphans()
{
    DIR* dir = opendir(NetnsDir);
    if (dir == nullptr)
        return;
    // Names are gathered first and deleted after closedir, so the directory does not change while
    // it is being read.
    std::vector<std::string> orphans;
    const size_t prefixLength = sizeof(NamePrefix) - 1;
    while (dirent* entry = readdir(dir))
    {
        const std::string name = entry->d_name;
        if (name.compare(0, prefixLength, NamePrefix) != 0)
            continue;
        // strtol stops at the hyphen, so nvt1234-0 gives 1234. A name without digits after the
        // prefix gives 0 and is left alone.
        const long pid = std::strtol(name.c_str() + prefixLength, nullptr, 10);
        // Signal 0 delivers nothing and only tests for the process. ESRCH means it is gone; EPERM
        // would mean that it lives under another user, so its namespace stays. The test for a
        // positive pid matters because kill treats 0 and negative values as process groups.
        if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            orphans.push_back(name);
    }
    closedir(dir);
    for (const std::string& name : orphans)
    {
        std::string output;
        NetNamespace::RunCommand({"ip", "netns", "del", name}, output);
    }
}

// Whether a device of the calling thread's namespace is running and has no
// tentative IPv6 address.
bool DeviceReady(const std::string& device)
{
    // The ioctl looks the device up in the namespace the socket was created in, so this function
    // has to run on a thread that has already entered the namespace, as WaitReady arranges through
    // Run.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq request;
    std::memset(&request, 0, sizeof(request));
    // One byte less than the field is copied; after the memset the last byte stays zero and ends a
    // name that was cut.
    std::strncpy(request.ifr_name, device.c_str(), sizeof(request.ifr_name) - 1);
    const bool running = ioctl(fd, SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags & IFF_RUNNING) != 0;
    close(fd);
    if (!running)
        return false;
    // thread-self is needed because only this thread has changed namespace; /proc/self/net would
    // show that of the main thread.
    std::ifstream addresses("/proc/thread-self/net/if_inet6");
    std::string address, index, prefix, scope, flags, name;
    while (addresses >> address >> index >> prefix >> scope >> flags >> name)
        if (name == device && (std::strtoul(flags.c_str(), nullptr, 16) & 0x40) != 0)
            return false;
    return true;
}

std::string UniqueName()
{
    // The counter tells apart the namespaces of one process and the pid those of different
    // processes; it is atomic so that threads can make namespaces at the same time.
    static std::atomic<int> counter(0);
    return std::string(NamePrefix) + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

} // namespace

// Starts the program with both output streams on one pipe, reads to the end of the pipe and only
// then waits for the exit status. Waiting first could hang, as a child with much output blocks
// once the pipe is full. argv needs at least the program name, which is looked up in PATH. When
// the program cannot be started, output holds the reason.
int NetNamespace::RunCommand(const std::vector<std::string>& argv, std::string& output)
{
    output.clear();
    int pipeFds[2];
    // Close-on-exec keeps both ends out of programs started by other threads meanwhile. The copies
    // made by adddup2 as descriptors 1 and 2 do not carry the flag and stay open in the child.
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its own write end, or the read loop below would not see the end of the
    // output.
    close(pipeFds[1]);
    if (spawned != 0)
    {
        close(pipeFds[0]);
        output = std::string("cannot run ") + argv[0] + ": " + std::strerror(spawned);
        return -1;
    }
    char buffer[512];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof(buffer))) != 0)
    {
        if (n > 0)
            output.append(buffer, static_cast<size_t>(n));
        else if (errno != EINTR)
            break;
    }
    close(pipeFds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    // A program killed by a signal has no exit status and gives -1, the same as one that did not
    // start.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool NetNamespace::Available(std::string* reason)
{
    // The probe runs once per process and later calls return the stored answer, so a change of
    // privileges or tools afterwards goes unnoticed. call_once also makes concurrent first callers
    // wait for the result.
    static std::once_flag once;
    static bool available = false;
    static std::string why;
    std::call_once(once, [] {
        DeleteOrphans();
        // Making a real namespace tests the privileges and the ip tool together; the probe is
        // deleted again when the lambda returns.
        NetNamespace probe;
        available = probe.Ok();
        if (!available)
            why = "creating one failed (needs root or CAP_SYS_ADMIN, and the ip tool): "
                + probe.Error();
    });
    if (reason != nullptr)
        *reason = why;
    return available;
}

// Adds the namespace first, because Sysctl enters it through its name. The kernel applies the
// larger of the all value and the device's own accept_dad, and new devices start from default, so
// both are set to 0 before devices are added. m_Ok turns true only when each step worked;
// otherwise Error tells which one failed.
NetNamespace::NetNamespace()
    : m_Name(UniqueName())
    , m_Ok(false)
{
    std::string output;
    if (RunCommand({"ip", "netns", "add", m_Name}, output) != 0)
    {
        m_Error = output;
        return;
    }
    // Addresses are usable at once: no duplicate-address detection.
    m_Ok = Sysctl("ipv6/conf/all/accept_dad", "0") && Sysctl("ipv6/conf/default/accept_dad", "0")
        && Ip("link set lo up");
}

// Deleting removes the name; the kernel frees the namespace once no process or open socket uses
// it. The result is dropped, since a destructor has no way to return it.
NetNamespace::~NetNamespace()
{
    std::string output;
    RunCommand({"ip", "netns", "del", m_Name}, output);
}

// There is no quoting: an argument cannot contain a blank. For nvt1234-0, "link set lo up" runs as
// ip -n nvt1234-0 link set lo up.
bool NetNamespace::Ip(const std::string& args)
{
    std::vector<std::string> argv = {"ip", "-n", m_Name};
    for (const std::string& arg : SplitArgs(args))
        argv.push_back(arg);
    std::string output;
    if (RunCommand(argv, output) == 0)
        return true;
    m_Error = "ip -n " + m_Name + " " + args + ": " + output;
    return false;
}

// setns moves only the calling thread, so a thread of its own leaves the caller where it was. The
// join lets fn capture the caller's locals by reference. When the namespace cannot be entered, fn
// is not called, so callers give their results a failure value beforehand. Sockets that fn opens
// stay in this namespace after the thread has ended.
void NetNamespace::Run(const std::function<void()>& fn)
{
    std::thread thread([&] {
        Enter inside(*this);
        if (!inside.Ok())
        {
            ADD_FAILURE() << "cannot enter network namespace " << m_Name;
            return;
        }
        fn();
    });
    thread.join();
}

bool NetNamespace::Sysctl(const std::string& path, const std::string& value)
{
    bool written = false;
    Run([&] {
        std::ofstream file("/proc/sys/net/" + path);
        file << value;
        // The stream buffers the value; the kernel accepts or refuses it only at the flush, so the
        // state is read after that.
        file.flush();
        written = static_cast<bool>(file);
    });
    if (!written)
        m_Error = "cannot write /proc/sys/net/" + path;
    return written;
}

unsigned NetNamespace::IfIndex(const std::string& device)
{
    unsigned index = 0;
    Run([&] { index = if_nametoindex(device.c_str()); });
    return index;
}

// Checks every 20 ms and looks at the clock only after a check, so even a timeout of 0 gives the
// device one chance.
bool NetNamespace::WaitReady(const std::string& device, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;)
    {
        bool ready = false;
        Run([&] { ready = DeviceReady(device); });
        if (ready)
            return true;
        if (std::chrono::steady_clock::now() > deadline)
        {
            m_Error = "device " + device + " of " + m_Name + " did not become ready";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The address mode is set before the devices go up, because that is when the kernel would generate
// a link-local address. One end of a veth pair runs only when the other is up too, so both are
// raised before either is waited for. The error is kept in the namespace whose step failed, so
// callers should look at both.
bool NetNamespace::AddVethPair(NetNamespace& a, const std::string& nameA, const std::string& macA,
                               NetNamespace& b, const std::string& nameB, const std::string& macB)
{
    return a.Ip("link add " + nameA + " address " + macA + " type veth peer name " + nameB
                + " address " + macB + " netns " + b.Name())
        && a.Ip("link set dev " + nameA + " addrgenmode none")
        && b.Ip("link set dev " + nameB + " addrgenmode none") && a.Ip("link set " + nameA + " up")
        && b.Ip("link set " + nameB + " up") && a.WaitReady(nameA) && b.WaitReady(nameB);
}

::testing::AssertionResult NetNamespace::MakeEach(std::initializer_list<std::unique_ptr<NetNamespace>*> spaces)
{
    for (std::unique_ptr<NetNamespace>* space : spaces)
    {
        // The new namespace is made before reset destroys an earlier one in the same pointer.
        // After a failure the remaining pointers are left as they were.
        space->reset(new NetNamespace());
        if (!(*space)->Ok())
            return ::testing::AssertionFailure() << "a network namespace could not be made: " << (*space)->Error();
    }
    return ::testing::AssertionSuccess();
}

// The current namespace is opened before setns, while thread-self still refers to it; this
// descriptor is the way back. The target's descriptor is needed only for the call itself.
NetNamespace::Enter::Enter(const NetNamespace& ns)
    : m_Previous(open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC))
    , m_Ok(false)
{
    const int target = open((NetnsDir + ns.Name()).c_str(), O_RDONLY | O_CLOEXEC);
    m_Ok = m_Previous >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
    if (target >= 0)
        close(target);
}

// Has to run on the thread that constructed the object, as setns acts on the calling thread. A
// failed entry has nothing to undo but the open descriptor.
NetNamespace::Enter::~Enter()
{
    if (m_Ok)
        setns(m_Previous, CLONE_NEWNET);
    if (m_Previous >= 0)
        close(m_Previous);
}

//-----------------------------------------------------------------------------
// Host and peer joined by a veth pair

const unsigned char VethPairTest::HostMac[6] = {0x02, 0, 0, 0, 0x0a, 0x01};
// Both arrays must agree with the address texts that SetUp passes to AddVethPair. The leading 0x02
// marks a locally administered, non-multicast address.
const unsigned char VethPairTest::PeerMac[6] = {0x02, 0, 0, 0, 0x0b, 0x01};

void VethPairTest::SetUp()
{
    NetNamespaceTest::SetUp();
    // A skip in the base SetUp returns from that function only, so it has to be asked for here.
    if (IsSkipped())
        return;
    ASSERT_TRUE(NetNamespace::MakeEach({&m_Host, &m_Peer}));
    ASSERT_TRUE(NetNamespace::AddVethPair(*m_Host, "va", "02:00:00:00:0a:01", *m_Peer, "vb",
                                          "02:00:00:00:0b:01"))
        << m_Host->Error() << m_Peer->Error();
    m_HostIndex = m_Host->IfIndex("va");
    m_PeerIndex = m_Peer->IfIndex("vb");
    ASSERT_NE(0u, m_HostIndex);
    ASSERT_NE(0u, m_PeerIndex);
}

bool VethPairTest::AddAddressPlan()
{
    return IpCommands(*m_Host, {"addr add 10.77.1.1/24 dev va",
                                "-6 addr add fe80::a/64 dev va nodad",
                                "-6 addr add fd77::a/64 dev va nodad",
                                "-6 addr add 2001:db8:77::a/64 dev va nodad",
                                "route add default via 10.77.1.2",
                                "-6 route add default via fe80::b dev va"})
        && IpCommands(*m_Peer, {"addr add 10.77.1.2/24 dev vb", "addr add 10.77.1.3/24 dev vb",
                                "-6 addr add fe80::b/64 dev vb nodad",
                                "-6 addr add fd77::b/64 dev vb nodad",
                                "-6 addr add 2001:db8:77::b/64 dev vb nodad"});
}

void AddressedVethPairTest::SetUp()
{
    VethPairTest::SetUp();
    // A failed assertion in the base ends only that SetUp, and the namespaces may then not exist.
    if (IsSkipped() || HasFatalFailure())
        return;
    ASSERT_TRUE(AddAddressPlan());
}

bool VethPairTest::IpCommands(NetNamespace& ns, std::initializer_list<const char*> commands)
{
    for (const char* command : commands)
    {
        if (!ns.Ip(command))
        {
            ADD_FAILURE() << ns.Error();
            return false;
        }
    }
    return true;
}

namespace {

// The socket address of ip bytes (4 or 16) and port, with scope for IPv6.
socklen_t SockAddr(const std::vector<unsigned char>& ip, unsigned short port, unsigned scope,
                   sockaddr_storage& address)
{
    // Port 0 lets the kernel choose one at bind. The returned length is that of the family's own
    // structure, as bind and sendto expect, not that of sockaddr_storage.
    std::memset(&address, 0, sizeof(address));
    if (ip.size() == 16)
    {
        sockaddr_in6& a = reinterpret_cast<sockaddr_in6&>(address);
        a.sin6_family = AF_INET6;
        std::memcpy(&a.sin6_addr, ip.data(), 16);
        a.sin6_port = htons(port);
        a.sin6_scope_id = scope;
        return sizeof(sockaddr_in6);
    }
    sockaddr_in& a = reinterpret_cast<sockaddr_in&>(address);
    a.sin_family = AF_INET;
    if (ip.size() == 4)
        std::memcpy(&a.sin_addr, ip.data(), 4);
    a.sin_port = htons(port);
    return sizeof(sockaddr_in);
}

} // namespace

// Source and destination must be of the same family, since one socket and one address length serve
// both.
void VethPairTest::PeerSend(const char* source, const char* destination, unsigned short port,
                            const std::string& payload)
{
    m_Peer->Run([&] {
        const std::vector<unsigned char> src = IpBytes(source);
        const std::vector<unsigned char> dst = IpBytes(destination);
        const bool ipv6 = dst.size() == 16;
        const int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_storage from, to;
        const socklen_t length = SockAddr(src, 0, m_PeerIndex, from);
        SockAddr(dst, port, m_PeerIndex, to);
        if (ipv6)
        {
            // Names vb as the way out for groups, which the peer's routes need not cover; sending
            // to a single address is unaffected. IPv6 selects the device by index, IPv4 below by
            // its local address.
            const unsigned ifIndex = m_PeerIndex;
            EXPECT_EQ(0, setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, &ifIndex,
                                    sizeof(ifIndex)));
        }
        else
        {
            EXPECT_EQ(0, setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF,
                                    &reinterpret_cast<sockaddr_in&>(from).sin_addr,
                                    sizeof(in_addr)));
        }
        EXPECT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&from), length)) << std::strerror(errno);
        EXPECT_EQ(static_cast<ssize_t>(payload.size()),
                  sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to),
                         length))
            << std::strerror(errno);
        close(fd);
    });
}

// An assertion in the lambda returns from the lambda only, so ready records whether the last step
// was reached; otherwise the socket is closed and -1 returned. The descriptor works on the
// caller's thread, because a socket keeps the namespace it was made in.
int VethPairTest::PeerListen(bool ipv6, unsigned short port, const char* group)
{
    int fd = -1;
    bool ready = false;
    m_Peer->Run([&] {
        const int s = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(s, 0) << std::strerror(errno);
        fd = s;
        const int on = 1;
        EXPECT_EQ(0, setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)));
        if (ipv6)
        {
            // Without this an IPv6 socket would also take the IPv4 side of the port, and IPv4
            // senders would show up as mapped IPv6 addresses.
            EXPECT_EQ(0, setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on)));
        }
        sockaddr_storage any;
        const socklen_t length =
            SockAddr(std::vector<unsigned char>(ipv6 ? 16 : 4, 0), port, 0, any);
        ASSERT_EQ(0, bind(s, reinterpret_cast<sockaddr*>(&any), length)) << std::strerror(errno);
        ready = group == nullptr;
        if (ready)
            return;
        const std::vector<unsigned char> g = IpBytes(group);
        if (ipv6)
        {
            ipv6_mreq request;
            std::memcpy(&request.ipv6mr_multiaddr, g.data(), 16);
            request.ipv6mr_interface = m_PeerIndex;
            ASSERT_EQ(0, setsockopt(s, IPPROTO_IPV6, IPV6_JOIN_GROUP, &request, sizeof(request)))
                << std::strerror(errno);
        }
        else
        {
            ip_mreqn request;
            std::memset(&request, 0, sizeof(request));
            std::memcpy(&request.imr_multiaddr, g.data(), 4);
            request.imr_ifindex = static_cast<int>(m_PeerIndex);
            ASSERT_EQ(0, setsockopt(s, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof(request)))
                << std::strerror(errno);
        }
        ready = true;
    });
    if (!ready && fd >= 0)
    {
        close(fd);
        fd = -1;
    }
    return fd;
}

// A datagram longer than 2048 bytes is cut to that length. One without payload also returns an
// empty string, but does not fail the test.
std::string VethPairTest::ReceiveOn(int fd, std::vector<unsigned char>* fromIp,
                                    unsigned short* fromPort)
{
    pollfd ready = {fd, POLLIN, 0};
    if (poll(&ready, 1, 10000) != 1)
    {
        ADD_FAILURE() << "no datagram within 10 s";
        return std::string();
    }
    char buffer[2048];
    sockaddr_storage from;
    socklen_t length = sizeof(from);
    const ssize_t n = recvfrom(fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from),
                               &length);
    if (n < 0)
    {
        ADD_FAILURE() << std::strerror(errno);
        return std::string();
    }
    const bool ipv6 = from.ss_family == AF_INET6;
    const unsigned char* address =
        ipv6 ? reinterpret_cast<const unsigned char*>(&reinterpret_cast<sockaddr_in6&>(from).sin6_addr)
             : reinterpret_cast<const unsigned char*>(&reinterpret_cast<sockaddr_in&>(from).sin_addr);
    if (fromIp != nullptr)
        fromIp->assign(address, address + (ipv6 ? 16 : 4));
    if (fromPort != nullptr)
        *fromPort = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6&>(from).sin6_port
                               : reinterpret_cast<sockaddr_in&>(from).sin_port);
    return std::string(buffer, static_cast<size_t>(n));
}

// EXPECT_EQ does not return, so a text that cannot be parsed still yields 4 or 16 bytes and
// callers can copy from the result.
std::vector<unsigned char> IpBytes(const char* text)
{
    unsigned char bytes[16] = {0};
    int isIpV6 = 0;
    EXPECT_EQ(NURVO_OK, NurvoIpAddr2ByteArray(text, bytes, isIpV6)) << text;
    return std::vector<unsigned char>(bytes, bytes + (isIpV6 ? 16 : 4));
}
