// Cost of the emulation bridge that serves the Windows build under wine: a
// device-information request and an emulated register read through the
// bridge (over its socket on 127.0.0.1, and through a connection's channel,
// as XpDriverWindows makes its calls) beside the same request and read
// straight through the Linux seam. Goals, as ratios of the same run: the
// request through the channel at most 50 times, the register read at most
// 200 times the direct one (they keep programming under wine within a few
// times the Linux run).
#include "Core/EmuControl.h"
#include "Hal/OrbIoctl.h"
#include "Xp/Xp.h"
#include "Xp/XpEmuBridge.h"
#include "Xp/XpRegIo.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <ftw.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

extern char** environ;

namespace {

// Callback for nftw; a failed removal returns nonzero, which stops the walk.
int RemoveBridgeEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return ::remove(path);
}

// The bridge program of this build tree (beside CMakeCache.txt).
std::string BridgeProgram()
{
    char self[4096] = {};
    // readlink adds no NUL, so the string below is built from the returned length.
    ssize_t length = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (length <= 0)
        return std::string();
    std::string dir(self, static_cast<size_t>(length));
    // Climbs one directory per round, starting with the one that holds this executable. Without a
    // CMakeCache.txt on the way up, dir ends empty and the access test below decides on a path
    // from the root.
    while (dir.size() > 1)
    {
        dir = dir.substr(0, dir.rfind('/'));
        if (::access((dir + "/CMakeCache.txt").c_str(), F_OK) == 0)
            break;
    }
    const std::string program = dir + "/SDK/Tools/EmuBridge/EmuBridge";
    return ::access(program.c_str(), X_OK) == 0 ? program : std::string();
}

// A bridge on a fresh emulation directory, a connection with /dev/Orb0 open
// and its register window mapped; the same device opened directly.
class BridgeRig
{
public:
    // Each failed step returns early with m_Ready still false; the destructor then releases only
    // what was reached.
    BridgeRig()
    {
        const std::string program = BridgeProgram();
        // A writable array, because mkdtemp replaces the six X characters in place. m_Root is set
        // only after that succeeded, so the destructor never walks a directory that was not
        // created.
        char root[] = "/tmp/nurvo-bridge-bench-XXXXXX";
        if (program.empty() || ::mkdtemp(root) == nullptr)
            return;
        m_Root = root;
        const std::string dir = m_Root + "/emulation";
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(dir.c_str()),
                        const_cast<char*>("30"), nullptr};
        if (::posix_spawn(&m_Bridge, program.c_str(), nullptr, nullptr, argv, environ) != 0)
            return;
        unsigned port = 0;
        // Waits for the bridge to write its port, at most 3000 pauses of 10 ms, or about 30
        // seconds. A missing or still empty file leaves port at 0, which keeps the loop going.
        for (int i = 0; i < 3000 && port == 0; ++i)
        {
            std::ifstream file(dir + "/" + XpEmuBridge::PortFile);
            if (!(file >> port))
                ::usleep(10000);
        }
        m_Socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Disables the delayed sending of small packets, which would otherwise add waiting time to
        // the short requests being measured.
        int one = 1;
        ::setsockopt(m_Socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        if (port == 0 || ::connect(m_Socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
            return;
        XpEmuBridge::Request request = {};
        request.m_A = XpEmuBridge::FamilyOrb;
        char path[256];
        if (Call(XpEmuBridge::OpOpen, request, path, sizeof(path)) != NURVO_OK)
            return;
        // Starts from a cleared request so that nothing from the open call carries over. The size
        // matches the direct mapping below.
        request = XpEmuBridge::Request();
        request.m_A = 0x10000;
        if (Call(XpEmuBridge::OpMap, request, nullptr, 0) != NURVO_OK)
            return;
        // Must be saved before OpenChannel, whose call overwrites m_Reply.
        m_BridgeWindow = m_Reply.m_Value;
        // Reports no result: a channel that could not be opened shows as a null m_pChannel, which
        // Ready tests.
        OpenChannel(dir);

        // The same card straight through the seam, in this process.
        ::setenv(EmuControl::EnvVar, dir.c_str(), 1);
        EmuControl::Reset();
        m_Direct.reset(Xp::Instance()->NewDriver(&_XpDriverIf::Orb));
        void* window = nullptr;
        if (m_Direct->Open(0, false, true, nullptr, nullptr) != NURVO_OK
            || m_Direct->MapMemory(0x10000, &window, 0) != NURVO_OK)
            return;
        m_pDirectWindow = static_cast<volatile uint32_t*>(window);
        // Set last, so it is true only when both the bridge and the direct device are open and
        // mapped.
        m_Ready = true;
    }

    // The order matters: the direct window is unmapped through its driver before the driver goes,
    // and the bridge is told to quit and waited for before its directory is deleted.
    ~BridgeRig()
    {
        if (m_pChannel != nullptr)
            ::munmap(m_pChannel, XpEmuBridge::ChannelSize);
        for (int fd : {m_Wake, m_Answer})
            if (fd >= 0)
                ::close(fd);
        if (m_pDirectWindow != nullptr)
            m_Direct->UnMapMemory(0x10000, const_cast<uint32_t*>(m_pDirectWindow));
        m_Direct.reset();
        EmuControl::Reset();
        ::unsetenv(EmuControl::EnvVar);
        if (m_Socket >= 0)
        {
            XpEmuBridge::Request quit = {};
            quit.m_Op = XpEmuBridge::OpQuit;
            ::send(m_Socket, &quit, sizeof(quit), MSG_NOSIGNAL);
            ::close(m_Socket);
        }
        if (m_Bridge > 0)
        {
            // Blocks until the bridge process has ended and collects its exit status, so no zombie
            // stays behind after a rig.
            int status = 0;
            ::waitpid(m_Bridge, &status, 0);
        }
        // FTW_DEPTH visits the contents before their directory, which remove needs because it
        // deletes only empty directories. FTW_PHYS keeps the walk from following symbolic links
        // out of the tree.
        if (!m_Root.empty())
            ::nftw(m_Root.c_str(), RemoveBridgeEntry, 16, FTW_DEPTH | FTW_PHYS);
    }

    // One call and its reply; the output goes to out (at most outSize).
    NURVO_RESULT Call(XpEmuBridge::Op op, XpEmuBridge::Request request, void* out, uint32_t outSize)
    {
        // The request is a copy, so a benchmark can pass the same one in every iteration.
        request.m_Op = op;
        request.m_OutSize = outSize;
        // The order of the tests matters: the reply header must have arrived before its m_OutSize
        // is read, and that size must fit the caller's buffer before the output bytes are received
        // into it.
        if (!Exchange(&request, sizeof(request), &m_Reply, sizeof(m_Reply))
            || m_Reply.m_OutSize > outSize
            || (m_Reply.m_OutSize > 0 && !Exchange(nullptr, 0, out, m_Reply.m_OutSize)))
            return NURVO_E_COMMUNICATION;
        return m_Reply.m_Result;
    }

    // The same call through the connection's channel: posted, watched for
    // 50 microseconds, then waited for on the answer FIFO (as the Windows
    // seam does it).
    NURVO_RESULT ChannelCall(XpEmuBridge::Op op, XpEmuBridge::Request request, void* out, uint32_t outSize)
    {
        request.m_Op = op;
        request.m_OutSize = outSize;
        // Request and reply use the same bytes of the channel, so the request is gone once the
        // answer is there.
        unsigned char* bytes = reinterpret_cast<unsigned char*>(m_pChannel) + XpEmuBridge::ChannelData;
        std::memcpy(bytes, &request, sizeof(request));
        // Each call gets the next number, starting at 1, and is finished when m_Answered equals
        // it. Only equality is tested, so wrapping around to 0 does no harm.
        const uint32_t call = ++m_Calls;
        // Publishes the request, which must be copied in full before. The sleep flag is read only
        // afterwards, both in sequentially consistent order: a bridge that raises its flag before
        // a last look at m_Posted then either finds this call or is found asleep and woken.
        __atomic_store_n(&m_pChannel->m_Posted, call, __ATOMIC_SEQ_CST);
        if (__atomic_load_n(&m_pChannel->m_BridgeSleeps, __ATOMIC_SEQ_CST) != 0)
        {
            const char wake = 1;
            if (::write(m_Wake, &wake, 1) != 1)
                return NURVO_E_COMMUNICATION;
        }
        auto answered = [this, call]() {
            return __atomic_load_n(&m_pChannel->m_Answered, __ATOMIC_SEQ_CST) == call;
        };
        const auto start = std::chrono::steady_clock::now();
        while (!answered())
        {
            // The start time is never renewed, so once 50 microseconds have passed each further
            // round goes straight to the sleeping part.
            if (std::chrono::steady_clock::now() - start < std::chrono::microseconds(50))
                continue;
            // The flag is raised before the answer is tested again, so an answer that arrived in
            // between is noticed without blocking in read.
            __atomic_store_n(&m_pChannel->m_CallerSleeps, 1u, __ATOMIC_SEQ_CST);
            char scrap[64];
            // A byte in the FIFO is only a hint: it may be left from an earlier call whose answer
            // was seen without reading. The loop therefore tests m_Answered again, and the 64-byte
            // buffer takes several leftovers at once.
            if (!answered() && ::read(m_Answer, scrap, sizeof(scrap)) <= 0)
                return NURVO_E_COMMUNICATION;
            __atomic_store_n(&m_pChannel->m_CallerSleeps, 0u, __ATOMIC_SEQ_CST);
        }
        std::memcpy(&m_Reply, bytes, sizeof(m_Reply));
        if (m_Reply.m_OutSize > outSize)
            return NURVO_E_COMMUNICATION;
        // The output follows directly behind the reply structure and is copied only after its size
        // passed the test above.
        if (m_Reply.m_OutSize > 0)
            std::memcpy(out, bytes + sizeof(m_Reply), m_Reply.m_OutSize);
        return m_Reply.m_Result;
    }

    // Both parts are needed because the constructor can finish with m_Ready set although the
    // channel failed to open.
    bool Ready() const { return m_Ready && m_pChannel != nullptr; }
    IXpDriver& Direct() { return *m_Direct; }
    // The value of the latest call by either route, since Call and ChannelCall both store into
    // m_Reply.
    uint64_t LastValue() const { return m_Reply.m_Value; }
    volatile uint32_t* DirectWindow() const { return m_pDirectWindow; }
    // An address that is only sent back in requests and not dereferenced in this process.
    uint64_t BridgeWindow() const { return m_BridgeWindow; }

private:
    void OpenChannel(const std::string& dir)
    {
        // The buffer is zeroed and one byte less is offered, so the name is terminated however
        // much the bridge returns.
        char name[256] = {};
        if (Call(XpEmuBridge::OpChannel, XpEmuBridge::Request(), name, sizeof(name) - 1) != NURVO_OK)
            return;
        const std::string base = dir + "/" + name;
        // A FIFO opened without O_NONBLOCK waits here until its other end is open too.
        m_Wake = ::open((base + ".req").c_str(), O_WRONLY | O_CLOEXEC);
        m_Answer = ::open((base + ".rep").c_str(), O_RDONLY | O_CLOEXEC);
        const int fd = ::open((base + ".chan").c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0 || m_Wake < 0 || m_Answer < 0)
            return;
        // MAP_SHARED makes the stores visible to the bridge process; the mapping outlives the
        // descriptor, which is closed right after.
        void* view = ::mmap(nullptr, XpEmuBridge::ChannelSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ::close(fd);
        if (view != MAP_FAILED)
            m_pChannel = static_cast<XpEmuBridge::ChannelHead*>(view);
    }

    // Sends, then receives exactly receiveSize bytes; a size of 0 skips that half, so Call can
    // fetch the output alone.
    bool Exchange(const void* send, size_t sendSize, void* receive, size_t receiveSize)
    {
        // MSG_NOSIGNAL turns a closed connection into a failed send instead of a SIGPIPE that
        // would end the benchmark.
        if (sendSize > 0 && ::send(m_Socket, send, sendSize, MSG_NOSIGNAL) != static_cast<ssize_t>(sendSize))
            return false;
        char* bytes = static_cast<char*>(receive);
        while (receiveSize > 0)
        {
            // TCP may deliver a reply in pieces, so this repeats until all of it is there. A
            // result of 0 means the bridge closed the connection.
            ssize_t n = ::recv(m_Socket, bytes, receiveSize, 0);
            if (n <= 0)
                return false;
            bytes += n;
            receiveSize -= static_cast<size_t>(n);
        }
        return true;
    }

    std::string m_Root;
    pid_t m_Bridge = 0;
    int m_Socket = -1;
    XpEmuBridge::Reply m_Reply = {};
    uint64_t m_BridgeWindow = 0;
    std::unique_ptr<IXpDriver> m_Direct;
    volatile uint32_t* m_pDirectWindow = nullptr;
    XpEmuBridge::ChannelHead* m_pChannel = nullptr;
    int m_Wake = -1;
    int m_Answer = -1;
    uint32_t m_Calls = 0;
    bool m_Ready = false;
};

void BM_DevInfoDirect(benchmark::State& state)
{
    // Every run of a benchmark function starts its own bridge. This happens before the state loop
    // and so stays out of the measured time.
    BridgeRig rig;
    if (!rig.Ready())
    {
        state.SkipWithError("no emulation bridge in this build tree");
        return;
    }
    _OrbIoctlGetDevInfoOutput info = {};
    for (auto _ : state)
    {
        // Set again in each pass because IoCtl takes the size by pointer and may change it.
        unsigned size = sizeof(info);
        rig.Direct().IoCtl(ORB_IOCTL_GET_DEV_INFO, nullptr, 0, &info, &size, nullptr);
        benchmark::DoNotOptimize(info);
    }
}
BENCHMARK(BM_DevInfoDirect);

void BM_DevInfoBridge(benchmark::State& state)
{
    BridgeRig rig;
    if (!rig.Ready())
    {
        state.SkipWithError("no emulation bridge in this build tree");
        return;
    }
    _OrbIoctlGetDevInfoOutput info = {};
    XpEmuBridge::Request request = {};
    // For OpIoCtl the request code travels in m_A; the output size is filled in by Call.
    request.m_A = ORB_IOCTL_GET_DEV_INFO;
    for (auto _ : state)
    {
        rig.Call(XpEmuBridge::OpIoCtl, request, &info, sizeof(info));
        benchmark::DoNotOptimize(info);
    }
}
BENCHMARK(BM_DevInfoBridge);

void BM_DevInfoChannel(benchmark::State& state)
{
    BridgeRig rig;
    if (!rig.Ready())
    {
        state.SkipWithError("no emulation bridge in this build tree");
        return;
    }
    _OrbIoctlGetDevInfoOutput info = {};
    XpEmuBridge::Request request = {};
    request.m_A = ORB_IOCTL_GET_DEV_INFO;
    for (auto _ : state)
    {
        // Same request as in BM_DevInfoBridge, so the difference between the two is the cost of
        // the socket against the shared memory.
        rig.ChannelCall(XpEmuBridge::OpIoCtl, request, &info, sizeof(info));
        benchmark::DoNotOptimize(info);
    }
}
BENCHMARK(BM_DevInfoChannel);

void BM_RegReadDirect(benchmark::State& state)
{
    BridgeRig rig;
    if (!rig.Ready())
    {
        state.SkipWithError("no emulation bridge in this build tree");
        return;
    }
    uint32_t sum = 0;
    // The window is a pointer to 32-bit words, so adding 0x40 moves 0x100 bytes, to the register
    // that the bridge variants read.
    for (auto _ : state)
        sum += XpRegRead32(rig.DirectWindow() + 0x40);
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_RegReadDirect);

void BM_RegReadBridge(benchmark::State& state)
{
    BridgeRig rig;
    if (!rig.Ready())
    {
        state.SkipWithError("no emulation bridge in this build tree");
        return;
    }
    XpEmuBridge::Request request = {};
    // The bridge's window is a plain integer, so this offset counts bytes.
    request.m_Address = rig.BridgeWindow() + 0x100;
    uint64_t sum = 0;
    for (auto _ : state)
    {
        rig.Call(XpEmuBridge::OpRegRead, request, nullptr, 0);
        sum += 1;
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_RegReadBridge);

void BM_RegReadChannel(benchmark::State& state)
{
    BridgeRig rig;
    if (!rig.Ready())
    {
        state.SkipWithError("no emulation bridge in this build tree");
        return;
    }
    XpEmuBridge::Request request = {};
    request.m_Address = rig.BridgeWindow() + 0x100;
    uint64_t sum = 0;
    for (auto _ : state)
    {
        // A register value comes back in the reply itself, where LastValue finds it, so no output
        // buffer is passed.
        rig.ChannelCall(XpEmuBridge::OpRegRead, request, nullptr, 0);
        sum += rig.LastValue();
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_RegReadChannel);

} // namespace
