// The emulation bridge: serves the Windows build's driver seam from the
// emulated drivers of an emulation directory (wire format: Xp/XpEmuBridge.h).
//
//   EmuBridge <emulation directory> [idle seconds]
//
// Listens on a port of 127.0.0.1 that the system picks and writes it to the
// directory's "bridge.port". Every connection is one open device handle,
// served by its own thread through the Linux driver class, so the request
// framing and layouts are those of the Linux driver boundary. Ends on a Quit
// call, or after [idle seconds] (default 600) without any connection.
#include "Xp/Xp.h"
#include "Xp/XpEmuBridge.h"
#include "Xp/XpRegIo.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace XpEmuBridge;

namespace {

// Room for the largest buffer a request code can name (14 size bits) and a
// size header.
constexpr size_t CodeRoom = 16384 + 8;

std::atomic<bool> g_Quit{false};
std::atomic<int> g_Connections{0};

const _XpDriverIf* const Families[FamilyCount] = {&_XpDriverIf::Orb, &_XpDriverIf::OrbPlus,
                                                  &_XpDriverIf::Yul, &_XpDriverIf::KyPcie};

// How long a connection watches its channel after a call before it sleeps
// on the channel's FIFO and the socket instead, at most: the watch halves
// each time the caller had to wake this side, and doubles back each time a
// call came within it. At its shortest it still outlasts the time a woken
// caller takes to post its next call on a loaded machine, so that the two
// sides get back to watching each other instead of waking each other.
constexpr auto ChannelWatch = std::chrono::microseconds(1000);
constexpr auto ChannelWatchLeast = std::chrono::microseconds(250);
// While watching, the socket is looked at this often.
constexpr auto SocketLook = std::chrono::microseconds(50);

// The emulation directory, and the channel files not yet removed (they go
// with the bridge).
std::string g_Dir;
std::mutex g_ChannelsLock;
std::vector<std::string> g_Channels;
std::atomic<unsigned> g_NextChannel{1};

void RemoveChannel(const std::string& path)
{
    std::lock_guard<std::mutex> guard(g_ChannelsLock);
    auto found = std::find(g_Channels.begin(), g_Channels.end(), path);
    if (found == g_Channels.end())
        return;
    ::unlink(path.c_str());
    g_Channels.erase(found);
}

void RemoveAllChannels()
{
    std::lock_guard<std::mutex> guard(g_ChannelsLock);
    for (const std::string& path : g_Channels)
        ::unlink(path.c_str());
    g_Channels.clear();
}

// Open drivers by handle id, so that a second connection can share one.
std::mutex g_HandlesLock;
std::map<uint64_t, std::weak_ptr<IXpDriver>> g_Handles;
uint64_t g_NextHandle = 1;

bool ReadAll(int fd, void* buffer, size_t size)
{
    char* bytes = static_cast<char*>(buffer);
    while (size > 0)
    {
        ssize_t n = ::recv(fd, bytes, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool WriteAll(int fd, const void* buffer, size_t size)
{
    const char* bytes = static_cast<const char*>(buffer);
    while (size > 0)
    {
        ssize_t n = ::send(fd, bytes, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The index of a device path of a family ("/dev/Orb3" -> family Orb, 3).
bool ParsePath(const std::string& path, const _XpDriverIf*& family, unsigned& index)
{
    // The longest prefix first ("/dev/Orb1xx" before "/dev/Orb").
    size_t best = 0;
    family = nullptr;
    for (const _XpDriverIf* f : Families)
    {
        size_t length = std::strlen(f->m_pDevPrefix);
        if (length > best && path.compare(0, length, f->m_pDevPrefix) == 0)
        {
            best = length;
            family = f;
        }
    }
    if (family == nullptr || best == path.size() || path.size() - best > 6)
        return false;
    index = 0;
    for (size_t i = best; i < path.size(); ++i)
    {
        if (path[i] < '0' || path[i] > '9')
            return false;
        index = index * 10 + static_cast<unsigned>(path[i] - '0');
    }
    return true;
}

class Connection
{
public:
    explicit Connection(int fd) : m_Fd(fd) {}

    ~Connection()
    {
        EndWait(true);
        Release();
        CloseChannel();
        ::close(m_Fd);
    }

    // Calls come on the socket and, once there is one, through the channel,
    // which is watched for a while after each call.
    void Serve()
    {
        auto lastCall = std::chrono::steady_clock::now();
        while (!g_Quit.load())
        {
            if (m_pChannel != nullptr && Posted())
            {
                m_Watch = m_Woken ? std::max(m_Watch / 2, std::chrono::steady_clock::duration(ChannelWatchLeast))
                                  : std::min(m_Watch * 2, std::chrono::steady_clock::duration(ChannelWatch));
                m_Woken = false;
                if (!ServeChannel())
                    return;
                lastCall = std::chrono::steady_clock::now();
                continue;
            }
            const auto now = std::chrono::steady_clock::now();
            const bool watching = m_pChannel != nullptr && now - lastCall < m_Watch;
            if (watching && now - m_LastPoll < SocketLook)
            {
                // Between looks at the socket only the channel is watched.
                __builtin_ia32_pause();
                continue;
            }
            const bool sleeping = m_pChannel != nullptr && !watching;
            if (sleeping)
            {
                // A caller that posts from now on writes into the FIFO.
                __atomic_store_n(&m_pChannel->m_BridgeSleeps, 1u, __ATOMIC_SEQ_CST);
                if (Posted())
                {
                    __atomic_store_n(&m_pChannel->m_BridgeSleeps, 0u, __ATOMIC_SEQ_CST);
                    continue;
                }
            }
            pollfd ready[2] = {{m_Fd, POLLIN, 0}, {m_Wake, POLLIN, 0}};
            const int n = ::poll(ready, m_pChannel != nullptr ? 2 : 1, watching ? 0 : 100);
            m_LastPoll = std::chrono::steady_clock::now();
            if (sleeping)
            {
                __atomic_store_n(&m_pChannel->m_BridgeSleeps, 0u, __ATOMIC_SEQ_CST);
                m_Woken = true;
            }
            if (n < 0 && errno != EINTR)
                return;
            if (n <= 0)
                continue;
            if (m_pChannel != nullptr && (ready[1].revents & POLLIN) != 0)
            {
                char bytes[64];
                while (::read(m_Wake, bytes, sizeof(bytes)) > 0)
                {
                }
            }
            if ((ready[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                continue;
            Request request;
            if (!ReadAll(m_Fd, &request, sizeof(request)))
                return;
            if (request.m_InSize > MaxPayload || request.m_OutSize > MaxPayload)
                return;
            std::vector<unsigned char> in(request.m_InSize);
            if (!in.empty() && !ReadAll(m_Fd, in.data(), in.size()))
                return;
            lastCall = std::chrono::steady_clock::now();
            if (request.m_Op == OpCancel)
            {
                if (m_Wait != nullptr)
                    m_Driver->CancelIoCtl(m_Wait.get());
                continue;
            }
            EndWait(false);
            if (request.m_Op == OpQuit)
            {
                g_Quit.store(true);
                return;
            }
            if (request.m_Op == OpWait)
            {
                StartWait(request, std::move(in));
                continue;
            }
            if (request.m_Op == OpChannel)
            {
                if (!OpenChannel())
                    return;
                continue;
            }
            if (!Handle(request, in))
                return;
        }
    }

private:
    // A reply and its output go out in one send (the caller under wine pays
    // for every receive); the answer to a call of the channel goes there.
    bool Send(const Reply& reply, const void* out)
    {
        if (m_Answering)
            return AnswerInChannel(reply, out);
        return SendOnSocket(reply, out);
    }

    bool SendOnSocket(const Reply& reply, const void* out)
    {
        std::lock_guard<std::mutex> guard(m_SendLock);
        m_Out.resize(sizeof(reply) + reply.m_OutSize);
        std::memcpy(m_Out.data(), &reply, sizeof(reply));
        if (reply.m_OutSize > 0 && out != nullptr)
            std::memcpy(m_Out.data() + sizeof(reply), out, reply.m_OutSize);
        return WriteAll(m_Fd, m_Out.data(), m_Out.size());
    }

    //-------------------------------------------------------------------------
    // The channel

    bool OpenChannel()
    {
        CloseChannel();
        const std::string name = "bridge." + std::to_string(::getpid()) + "." +
                                 std::to_string(g_NextChannel++);
        m_ChannelBase = g_Dir + "/" + name;
        {
            std::lock_guard<std::mutex> guard(g_ChannelsLock);
            for (const char* suffix : {".chan", ".req", ".rep"})
                g_Channels.push_back(m_ChannelBase + suffix);
        }
        const std::string file = m_ChannelBase + ".chan";
        const std::string wake = m_ChannelBase + ".req";
        const std::string answer = m_ChannelBase + ".rep";
        // Both FIFOs held for reading and writing, so that neither open nor
        // read waits for the caller's end.
        bool made = ::mkfifo(wake.c_str(), 0600) == 0 && ::mkfifo(answer.c_str(), 0600) == 0;
        if (made)
        {
            m_Wake = ::open(wake.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            m_Answer = ::open(answer.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            made = m_Wake >= 0 && m_Answer >= 0;
        }
        const int fd = made ? ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600) : -1;
        void* view = MAP_FAILED;
        if (fd >= 0 && ::ftruncate(fd, ChannelSize) == 0)
            view = ::mmap(nullptr, ChannelSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (fd >= 0)
            ::close(fd);
        if (view == MAP_FAILED)
        {
            CloseChannel();
            return Answer(NURVO_E_OUT_OF_RESOURCES);
        }
        m_pChannel = static_cast<ChannelHead*>(view);
        m_Last = 0;
        return Answer(NURVO_OK, 0, name.data(), static_cast<uint32_t>(name.size()));
    }

    // The channel's names go once the caller has opened them.
    void ForgetChannelNames()
    {
        if (m_ChannelBase.empty())
            return;
        for (const char* suffix : {".chan", ".req", ".rep"})
            RemoveChannel(m_ChannelBase + suffix);
        m_ChannelBase.clear();
    }

    void CloseChannel()
    {
        if (m_pChannel != nullptr)
            ::munmap(m_pChannel, ChannelSize);
        m_pChannel = nullptr;
        for (int* fd : {&m_Wake, &m_Answer})
        {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
        ForgetChannelNames();
    }

    bool Posted() const { return __atomic_load_n(&m_pChannel->m_Posted, __ATOMIC_ACQUIRE) != m_Last; }

    unsigned char* ChannelBytes() { return reinterpret_cast<unsigned char*>(m_pChannel) + ChannelData; }

    // One call of the channel; false ends the connection.
    bool ServeChannel()
    {
        ForgetChannelNames();
        m_Last = __atomic_load_n(&m_pChannel->m_Posted, __ATOMIC_ACQUIRE);
        Request request;
        std::memcpy(&request, ChannelBytes(), sizeof(request));
        if (request.m_InSize > ChannelRoom - sizeof(request))
            return false;
        std::vector<unsigned char> in(ChannelBytes() + sizeof(request),
                                      ChannelBytes() + sizeof(request) + request.m_InSize);
        EndWait(false);
        m_Answering = true;
        m_Answered = false;
        bool served = false;
        switch (request.m_Op)
        {
        case OpOpen:
        case OpOpenPath:
        case OpClose:
        case OpIoCtl:
        case OpRead:
        case OpWrite:
        case OpMap:
        case OpUnmap:
        case OpRegRead:
        case OpRegWrite:
        case OpDup:
            served = Handle(request, in);
            break;
        default:
            served = Answer(NURVO_E_INVALID_ARG);
            break;
        }
        // Calls without a reply on the socket are answered here too.
        if (served && !m_Answered)
            served = Answer(NURVO_OK);
        m_Answering = false;
        return served;
    }

    bool AnswerInChannel(const Reply& reply, const void* out)
    {
        if (sizeof(reply) + reply.m_OutSize > ChannelRoom)
            return false;
        std::memcpy(ChannelBytes(), &reply, sizeof(reply));
        if (reply.m_OutSize > 0 && out != nullptr)
            std::memcpy(ChannelBytes() + sizeof(reply), out, reply.m_OutSize);
        m_Answered = true;
        __atomic_store_n(&m_pChannel->m_Answered, m_Last, __ATOMIC_SEQ_CST);
        if (__atomic_load_n(&m_pChannel->m_CallerSleeps, __ATOMIC_SEQ_CST) != 0)
        {
            const char wake = 1;
            if (::write(m_Answer, &wake, 1) < 0 && errno != EAGAIN)
                return false;
        }
        return true;
    }

    bool Answer(NURVO_RESULT result, uint64_t value = 0, const void* out = nullptr,
                uint32_t outSize = 0, uint32_t osError = 0)
    {
        Reply reply = {};
        reply.m_Result = result;
        reply.m_OsError = osError;
        reply.m_OutSize = outSize;
        reply.m_Value = value;
        return Send(reply, out);
    }

    NURVO_RESULT OpenDriver(const _XpDriverIf* family, unsigned index, std::string& path)
    {
        Release();
        std::shared_ptr<IXpDriver> driver(Xp::Instance()->NewDriver(family));
        if (!driver)
            return NURVO_E_OUT_OF_MEM;
        NURVO_RESULT result = driver->Open(index, true, true, nullptr, &path);
        if (result != NURVO_OK)
            return result;
        Adopt(driver);
        return NURVO_OK;
    }

    void Adopt(const std::shared_ptr<IXpDriver>& driver)
    {
        m_Driver = driver;
        std::lock_guard<std::mutex> guard(g_HandlesLock);
        m_Handle = g_NextHandle++;
        g_Handles[m_Handle] = driver;
    }

    void Release()
    {
        if (m_Driver)
        {
            for (const auto& window : m_Windows)
                m_Driver->UnMapMemory(window.second, reinterpret_cast<void*>(window.first));
        }
        m_Windows.clear();
        m_Driver.reset();
        std::lock_guard<std::mutex> guard(g_HandlesLock);
        g_Handles.erase(m_Handle);
        m_Handle = 0;
    }

    bool Handle(const Request& request, std::vector<unsigned char>& in)
    {
        switch (request.m_Op)
        {
        case OpOpen:
        case OpOpenPath: {
            const _XpDriverIf* family = nullptr;
            unsigned index = request.m_B;
            if (request.m_Op == OpOpen)
                family = request.m_A < FamilyCount ? Families[request.m_A] : nullptr;
            else if (!ParsePath(std::string(in.begin(), in.end()), family, index))
                family = nullptr;
            if (family == nullptr)
                return Answer(NURVO_E_NOT_FOUND);
            std::string path;
            NURVO_RESULT result = OpenDriver(family, index, path);
            if (result != NURVO_OK)
                return Answer(result);
            return Answer(NURVO_OK, m_Handle, path.data(), static_cast<uint32_t>(path.size()));
        }
        case OpDup: {
            std::shared_ptr<IXpDriver> shared;
            {
                std::lock_guard<std::mutex> guard(g_HandlesLock);
                auto found = g_Handles.find(request.m_Value);
                if (found != g_Handles.end())
                    shared = found->second.lock();
            }
            if (!shared)
                return Answer(NURVO_E_NOT_FOUND);
            Release();
            std::shared_ptr<IXpDriver> clone(shared->Clone(true));
            if (!clone)
                return Answer(NURVO_E_OUT_OF_MEM);
            Adopt(clone);
            return Answer(NURVO_OK, m_Handle);
        }
        case OpClose:
            EndWait(true);
            Release();
            return Answer(NURVO_OK);
        case OpRegRead:
            return Answer(NURVO_OK, XpRegRead32(Window(request.m_Address)));
        case OpRegWrite:
            XpRegWrite32(Window(request.m_Address), request.m_B);
            return true;
        default:
            break;
        }
        if (!m_Driver)
            return Answer(NURVO_E_INVALID_ARG);
        switch (request.m_Op)
        {
        case OpIoCtl: {
            // The emulated driver takes a request's sizes from its code, as
            // a driver does; the buffers have room for the largest a code
            // can name, whatever sizes the caller gave.
            std::vector<unsigned char> out(std::max<size_t>(request.m_OutSize, CodeRoom));
            in.resize(std::max<size_t>(in.size(), CodeRoom));
            unsigned outSize = request.m_OutSize;
            unsigned osError = 0;
            NURVO_RESULT result = m_Driver->IoCtl(
                request.m_A, request.m_InSize == 0 ? nullptr : in.data(), request.m_InSize,
                request.m_OutSize == 0 ? nullptr : out.data(),
                request.m_OutSize == 0 ? nullptr : &outSize, &osError);
            if (outSize > request.m_OutSize)
                outSize = request.m_OutSize;
            if (result == NURVO_OK && request.m_A == InfoBlockMapCode && outSize >= 16)
            {
                // The block the driver maps into the process crosses with
                // the reply: the caller's seam keeps a copy as its mapping.
                uintptr_t address = 0;
                std::memcpy(&address, out.data() + 8, sizeof(address));
                if (address == 0)
                    return Answer(NURVO_E_INTERNAL);
                std::vector<unsigned char> reply(out.begin(), out.begin() + outSize);
                const unsigned char* block = reinterpret_cast<const unsigned char*>(address);
                reply.insert(reply.end(), block, block + InfoBlockSize);
                return Answer(result, 0, reply.data(), static_cast<uint32_t>(reply.size()), osError);
            }
            return Answer(result, 0, out.data(), result == NURVO_OK ? outSize : 0, osError);
        }
        case OpRead: {
            std::vector<char> out(request.m_OutSize);
            int read = 0;
            NURVO_RESULT result = m_Driver->Read(out.data(), static_cast<int>(out.size()), read);
            if (read < 0)
                return Answer(result == NURVO_OK ? NURVO_E_INTERNAL : result);
            return Answer(result, 0, out.data(), static_cast<uint32_t>(read));
        }
        case OpWrite:
            return Answer(m_Driver->Write(reinterpret_cast<const char*>(in.data()),
                                          static_cast<int>(in.size())));
        case OpMap: {
            void* address = nullptr;
            NURVO_RESULT result = m_Driver->MapMemory(request.m_A, &address, request.m_Address);
            if (result != NURVO_OK)
                return Answer(result);
            // Only register windows cross the boundary; device memory cannot.
            if (!XpRegIsEmulated(address))
            {
                m_Driver->UnMapMemory(request.m_A, address);
                return Answer(NURVO_E_NOT_SUPPORTED);
            }
            m_Windows.emplace_back(reinterpret_cast<uintptr_t>(address), request.m_A);
            return Answer(NURVO_OK, reinterpret_cast<uintptr_t>(address));
        }
        case OpUnmap:
            for (auto it = m_Windows.begin(); it != m_Windows.end(); ++it)
            {
                if (it->first == request.m_Address && it->second == request.m_A)
                {
                    m_Windows.erase(it);
                    return Answer(m_Driver->UnMapMemory(
                        request.m_A, reinterpret_cast<void*>(request.m_Address)));
                }
            }
            return Answer(NURVO_E_INTERNAL);
        default:
            return Answer(NURVO_E_INVALID_ARG);
        }
    }

    // Only addresses of the emulated window range are touched.
    static volatile void* Window(uint64_t address)
    {
        return XpRegIsEmulated(reinterpret_cast<void*>(address))
                   ? reinterpret_cast<volatile void*>(address)
                   : reinterpret_cast<volatile void*>(XpEmuRegBase);
    }

    // A wait runs on its own thread, so that a Cancel can reach it.
    void StartWait(const Request& request, std::vector<unsigned char> in)
    {
        if (!m_Driver)
        {
            Answer(NURVO_E_INVALID_ARG);
            return;
        }
        // The reply fills the size its code names.
        if (request.m_OutSize < ((request.m_A >> 16) & 0x3FFF))
        {
            Answer(NURVO_E_BUF_TOO_SMALL);
            return;
        }
        m_Wait.reset(Xp::Instance()->NewAsyncIoCtl());
        if (m_Wait == nullptr)
        {
            Answer(NURVO_E_OUT_OF_MEM);
            return;
        }
        m_Wait->m_IoCtlCode = request.m_A;
        m_Wait->m_InBuf = std::move(in);
        m_Wait->SetOutputSize(request.m_OutSize);
        m_Waiter = std::thread([this]() {
            NURVO_RESULT result = m_Driver->IoCtlAsync(m_Wait.get());
            if (result == NURVO_OK || result == NURVO_OK_PENDING)
                result = m_Driver->WaitIoCtl(m_Wait.get());
            unsigned outSize = 0;
            unsigned char* out = m_Wait->GetOutputBuf(outSize);
            Reply reply = {};
            reply.m_Result = result;
            reply.m_OsError = static_cast<uint32_t>(m_Wait->m_CompletionStatus);
            reply.m_OutSize = result == NURVO_OK ? outSize : 0;
            SendOnSocket(reply, out);
        });
    }

    void EndWait(bool cancel)
    {
        if (!m_Waiter.joinable())
            return;
        if (cancel)
            m_Driver->CancelIoCtl(m_Wait.get());
        m_Waiter.join();
        m_Wait.reset();
    }

    int m_Fd;
    std::mutex m_SendLock;
    std::vector<unsigned char> m_Out;
    ChannelHead* m_pChannel = nullptr;
    std::string m_ChannelBase;      // the channel's names until the caller opened them
    int m_Wake = -1;                // the FIFO the caller wakes this side with
    int m_Answer = -1;              // the FIFO this side wakes the caller with
    uint32_t m_Last = 0;            // the last call of the channel served
    std::chrono::steady_clock::time_point m_LastPoll;
    std::chrono::steady_clock::duration m_Watch = ChannelWatch;
    bool m_Woken = false;           // the last sleep ended; a call then is the caller's ring
    bool m_Answering = false;       // a call of the channel is served
    bool m_Answered = false;
    std::shared_ptr<IXpDriver> m_Driver;
    uint64_t m_Handle = 0;
    std::vector<std::pair<uintptr_t, unsigned>> m_Windows;
    std::unique_ptr<IXpAsyncIoCtl> m_Wait;
    std::thread m_Waiter;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3)
    {
        std::fprintf(stderr, "usage: EmuBridge <emulation directory> [idle seconds]\n");
        return 2;
    }
    const std::string dir = argv[1];
    g_Dir = dir;
    const int idleSeconds = argc == 3 ? std::atoi(argv[2]) : 600;
    setenv("NURVO_EMULATION", dir.c_str(), 1);

    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0
        || ::listen(listener, 64) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    {
        std::perror("EmuBridge: listen");
        return 1;
    }
    // Opening a first device creates the directory and its cards, so the
    // port file can go in.
    {
        std::unique_ptr<IXpDriver> probe(Xp::Instance()->NewDriver(&_XpDriverIf::Orb));
        probe->Open(0, false, true, nullptr, nullptr);
    }
    const std::string portFile = dir + "/" + PortFile;
    const std::string temporary = portFile + ".tmp";
    FILE* file = std::fopen(temporary.c_str(), "w");
    if (file == nullptr || std::fprintf(file, "%u\n", ntohs(address.sin_port)) < 0
        || std::fclose(file) != 0 || std::rename(temporary.c_str(), portFile.c_str()) != 0)
    {
        std::fprintf(stderr, "EmuBridge: cannot write %s\n", portFile.c_str());
        return 1;
    }

    int idleMs = 0;
    while (!g_Quit.load())
    {
        pollfd ready = {listener, POLLIN, 0};
        int n = ::poll(&ready, 1, 100);
        if (n <= 0)
        {
            idleMs = g_Connections.load() == 0 ? idleMs + 100 : 0;
            if (idleSeconds > 0 && idleMs >= idleSeconds * 1000)
                break;
            continue;
        }
        idleMs = 0;
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        ++g_Connections;
        std::thread([fd]() {
            {
                Connection connection(fd);
                connection.Serve();
            }
            --g_Connections;
        }).detach();
    }
    ::close(listener);
    std::remove(portFile.c_str());
    RemoveAllChannels();
    // Connections still open end with the process (their files and locks
    // with it).
    std::_Exit(0);
}
