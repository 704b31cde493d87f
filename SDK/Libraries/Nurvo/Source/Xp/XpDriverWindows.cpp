#include "Xp/XpDriverWindows.h"

#include "Xp/XpEmuBridge.h"
#include "Xp/XpRegIo.h"
#include "Xp/XpUtil.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <setupapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

IXpDriver* Xp::NewDriver(const _XpDriverIf* driverIf)
{
    return new (std::nothrow) XpDriverWindows(driverIf);
}

IXpAsyncIoCtl* Xp::NewAsyncIoCtl()
{
    return new (std::nothrow) XpAsyncIoCtlWindows();
}

namespace {

// Driver results travel as system errors with the application bit set.
const DWORD ApplicationBit = 0x20000000;

// The result of a failed request's system error; a driver result also goes
// to native (when given). An aborted request counts as one only where it
// completed.
NURVO_RESULT RequestFailure(DWORD error, unsigned* native, bool completed)
{
    if ((error & ApplicationBit) != 0)
    {
        if (native != nullptr)
            *native = error;
        return KyResultToNurvoResult(error);
    }
    if (error == ERROR_NO_SYSTEM_RESOURCES)
        return NURVO_E_OUT_OF_RESOURCES;
    if (error == ERROR_OPERATION_ABORTED && completed)
        return NURVO_E_CANCELLED;
    return NURVO_E_COMMUNICATION;
}

// The interface classes of the driver families (fixed by the drivers).
const GUID OrbClass = {0x5e7a1c20, 0x3b1d, 0x4f0e, {0x9a, 0x61, 0x2c, 0x47, 0x0b, 0x31, 0x8e, 0x01}};
const GUID OrbPlusClass = {0x5e7a1c20, 0x3b1d, 0x4f0e, {0x9a, 0x61, 0x2c, 0x47, 0x0b, 0x31, 0x8e, 0x02}};
const GUID YulClass = {0x5e7a1c20, 0x3b1d, 0x4f0e, {0x9a, 0x61, 0x2c, 0x47, 0x0b, 0x31, 0x8e, 0x03}};
const GUID KyPcieClass = {0x5e7a1c20, 0x3b1d, 0x4f0e, {0x9a, 0x61, 0x2c, 0x47, 0x0b, 0x31, 0x8e, 0x04}};

// The emulation directory while emulation is asked for; empty otherwise.
std::string EmulationDir()
{
    char dir[MAX_PATH] = {};
    DWORD length = GetEnvironmentVariableA("NURVO_EMULATION", dir, sizeof(dir));
    return length > 0 && length < sizeof(dir) ? std::string(dir, length) : std::string();
}

// The family's own description for one of equal contents (a layer may keep
// a copy of its family's), found by the device prefix; others stay.
const _XpDriverIf* KnownFamily(const _XpDriverIf* driverIf)
{
    if (driverIf == nullptr || driverIf->m_pDevPrefix == nullptr)
        return driverIf;
    for (const _XpDriverIf* known : {&_XpDriverIf::Orb, &_XpDriverIf::OrbPlus, &_XpDriverIf::Yul,
                                     &_XpDriverIf::KyPcie})
        if (std::strcmp(known->m_pDevPrefix, driverIf->m_pDevPrefix) == 0)
            return known;
    return driverIf;
}

uint32_t FamilyOf(const _XpDriverIf* driverIf)
{
    if (driverIf == &_XpDriverIf::OrbPlus)
        return XpEmuBridge::FamilyOrbPlus;
    if (driverIf == &_XpDriverIf::Yul)
        return XpEmuBridge::FamilyYul;
    if (driverIf == &_XpDriverIf::KyPcie)
        return XpEmuBridge::FamilyKyPcie;
    return XpEmuBridge::FamilyOrb;
}

} // namespace

class XpEmuLinkWindows
{
public:
    XpEmuLinkWindows(const XpEmuLinkWindows&) = delete;
    XpEmuLinkWindows& operator=(const XpEmuLinkWindows&) = delete;

    ~XpEmuLinkWindows()
    {
        if (m_pChannel != nullptr)
            UnmapViewOfFile(m_pChannel);
        for (HANDLE fifo : {m_Wake, m_Answer})
            if (fifo != INVALID_HANDLE_VALUE)
                CloseHandle(fifo);
        closesocket(m_Socket);
    }

    // A new connection to the bridge of the emulation directory, with a
    // channel when asked and one can be had; null when there is no bridge.
    static std::unique_ptr<XpEmuLinkWindows> Connect(bool channel)
    {
        static std::once_flag started;
        std::call_once(started, []() {
            WSADATA data;
            WSAStartup(MAKEWORD(2, 2), &data);
        });
        const std::string dir = EmulationDir();
        if (dir.empty())
            return nullptr;
        const std::string portFile = dir + "\\" + XpEmuBridge::PortFile;
        FILE* file = std::fopen(portFile.c_str(), "r");
        if (file == nullptr)
            return nullptr;
        unsigned port = 0;
        const bool read = std::fscanf(file, "%5u", &port) == 1 && port > 0 && port < 65536;
        std::fclose(file);
        if (!read)
            return nullptr;
        SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (s == INVALID_SOCKET)
            return nullptr;
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<u_short>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
        {
            closesocket(s);
            return nullptr;
        }
        BOOL one = TRUE;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof(one));
        std::unique_ptr<XpEmuLinkWindows> link(new (std::nothrow) XpEmuLinkWindows(s, dir));
        if (!link)
            closesocket(s);
        else if (channel)
            link->OpenChannel();
        return link;
    }

    // The emulation directory of the link's bridge.
    const std::string& Dir() const { return m_Dir; }

    bool Send(const XpEmuBridge::Request& request, const void* in)
    {
        std::lock_guard<std::mutex> guard(m_SendLock);
        return SendOnSocket(request, in);
    }

    // A reply and its output: at most capacity bytes go to out (the rest is
    // read and dropped); outSize the bytes that went there.
    bool Receive(XpEmuBridge::Reply& reply, void* out, uint32_t capacity, uint32_t& outSize)
    {
        outSize = 0;
        if (!ReceiveAll(&reply, sizeof(reply)) || reply.m_OutSize > XpEmuBridge::MaxPayload)
            return false;
        outSize = reply.m_OutSize < capacity ? reply.m_OutSize : capacity;
        if (outSize > 0 && !ReceiveAll(out, outSize))
            return false;
        char scrap[4096];
        for (uint32_t left = reply.m_OutSize - outSize; left > 0;)
        {
            const uint32_t part = left < sizeof(scrap) ? left : sizeof(scrap);
            if (!ReceiveAll(scrap, part))
                return false;
            left -= part;
        }
        return true;
    }

    // One call and its reply, through the channel where it fits; a broken
    // connection answers NURVO_E_COMMUNICATION. Calls of several threads
    // take turns.
    NURVO_RESULT Call(XpEmuBridge::Op op, XpEmuBridge::Request request, const void* in,
                      void* out, uint32_t capacity, XpEmuBridge::Reply& reply, uint32_t& outSize)
    {
        std::lock_guard<std::mutex> guard(m_CallLock);
        request.m_Op = op;
        reply = XpEmuBridge::Reply();
        outSize = 0;
        bool done = false;
        if (InChannel(request))
            done = ChannelCall(request, in, out, capacity, reply, outSize);
        else
        {
            bool sent = false;
            {
                std::lock_guard<std::mutex> send(m_SendLock);
                sent = SendOnSocket(request, in);
            }
            done = sent && Receive(reply, out, capacity, outSize);
        }
        return done ? reply.m_Result : NURVO_E_COMMUNICATION;
    }

    NURVO_RESULT Call(XpEmuBridge::Op op, const XpEmuBridge::Request& request,
                      XpEmuBridge::Reply& reply)
    {
        uint32_t outSize = 0;
        return Call(op, request, nullptr, nullptr, 0, reply, outSize);
    }

    // A call without a reply on the socket (a register write): false when
    // the connection is broken.
    bool Post(XpEmuBridge::Op op, XpEmuBridge::Request request)
    {
        request.m_Op = op;
        std::lock_guard<std::mutex> guard(m_CallLock);
        if (!InChannel(request))
            return Send(request, nullptr);
        XpEmuBridge::Reply reply;
        uint32_t outSize = 0;
        return ChannelCall(request, nullptr, nullptr, 0, reply, outSize);
    }

    SOCKET Socket() const { return m_Socket; }

private:
    XpEmuLinkWindows(SOCKET s, const std::string& dir) : m_Socket(s), m_Dir(dir) {}

    void OpenChannel()
    {
        XpEmuBridge::Request request = {};
        XpEmuBridge::Reply reply;
        char name[MAX_PATH] = {};
        uint32_t length = 0;
        if (Call(XpEmuBridge::OpChannel, request, nullptr, name, sizeof(name) - 1, reply, length)
            != NURVO_OK)
            return;
        name[length] = '\0';
        const std::string base = m_Dir + "\\" + name;
        const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
        const HANDLE file = CreateFileA((base + ".chan").c_str(), GENERIC_READ | GENERIC_WRITE, share,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return;
        const HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READWRITE, 0, XpEmuBridge::ChannelSize,
                                                  nullptr);
        CloseHandle(file);
        if (mapping == nullptr)
            return;
        void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, XpEmuBridge::ChannelSize);
        CloseHandle(mapping);
        m_Wake = CreateFileA((base + ".req").c_str(), GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        m_Answer = CreateFileA((base + ".rep").c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (view == nullptr || m_Wake == INVALID_HANDLE_VALUE || m_Answer == INVALID_HANDLE_VALUE)
        {
            if (view != nullptr)
                UnmapViewOfFile(view);
            return;
        }
        m_pChannel = static_cast<XpEmuBridge::ChannelHead*>(view);
    }

    // Calls that the channel serves, where request, input and the largest
    // reply fit.
    bool InChannel(const XpEmuBridge::Request& request) const
    {
        if (m_pChannel == nullptr)
            return false;
        switch (request.m_Op)
        {
        case XpEmuBridge::OpOpen:
        case XpEmuBridge::OpOpenPath:
        case XpEmuBridge::OpClose:
        case XpEmuBridge::OpIoCtl:
        case XpEmuBridge::OpRead:
        case XpEmuBridge::OpWrite:
        case XpEmuBridge::OpMap:
        case XpEmuBridge::OpUnmap:
        case XpEmuBridge::OpRegRead:
        case XpEmuBridge::OpRegWrite:
        case XpEmuBridge::OpDup:
            break;
        default:
            return false;
        }
        const uint64_t room = XpEmuBridge::ChannelRoom;
        return sizeof(XpEmuBridge::Request) + uint64_t(request.m_InSize) <= room &&
               sizeof(XpEmuBridge::Reply) + uint64_t(request.m_OutSize) + XpEmuBridge::InfoBlockSize +
                       MAX_PATH <= room;
    }

    unsigned char* ChannelBytes() const
    {
        return reinterpret_cast<unsigned char*>(m_pChannel) + XpEmuBridge::ChannelData;
    }

    // Posts the call and waits for its answer: watching at first (the
    // bridge answers most calls within microseconds while it has a
    // processor), then asleep on the answer FIFO. The watch shortens while
    // answers come only after it (processors are scarce) and grows back
    // while they come within it; it stays long enough for an answer to come
    // within it (a tenth of the longest), else it could never grow back.
    bool ChannelCall(const XpEmuBridge::Request& request, const void* in, void* out, uint32_t capacity,
                     XpEmuBridge::Reply& reply, uint32_t& outSize)
    {
        std::memcpy(ChannelBytes(), &request, sizeof(request));
        if (request.m_InSize > 0)
            std::memcpy(ChannelBytes() + sizeof(request), in, request.m_InSize);
        const uint32_t call = ++m_Calls;
        __atomic_store_n(&m_pChannel->m_Posted, call, __ATOMIC_SEQ_CST);
        if (__atomic_load_n(&m_pChannel->m_BridgeSleeps, __ATOMIC_SEQ_CST) != 0)
        {
            const char wake = 1;
            DWORD written = 0;
            if (!WriteFile(m_Wake, &wake, 1, &written, nullptr) || written != 1)
                return false;
        }
        auto answered = [this, call]() {
            return __atomic_load_n(&m_pChannel->m_Answered, __ATOMIC_SEQ_CST) == call;
        };
        LARGE_INTEGER start;
        LARGE_INTEGER now;
        QueryPerformanceCounter(&start);
        if (m_Watch == 0)
            m_Watch = WatchTicks();
        bool slept = false;
        for (unsigned round = 1; !answered(); ++round)
        {
            if (round % 16 != 0)
            {
                YieldProcessor();
                continue;
            }
            QueryPerformanceCounter(&now);
            if (now.QuadPart - start.QuadPart < m_Watch)
                continue;
            slept = true;
            __atomic_store_n(&m_pChannel->m_CallerSleeps, 1u, __ATOMIC_SEQ_CST);
            if (!answered())
            {
                char bytes[64];
                DWORD read = 0;
                // The bridge gone, its end of the FIFO closes.
                if (!ReadFile(m_Answer, bytes, sizeof(bytes), &read, nullptr) || read == 0)
                {
                    __atomic_store_n(&m_pChannel->m_CallerSleeps, 0u, __ATOMIC_SEQ_CST);
                    return false;
                }
            }
            __atomic_store_n(&m_pChannel->m_CallerSleeps, 0u, __ATOMIC_SEQ_CST);
        }
        m_Watch = slept ? std::max<LONGLONG>(m_Watch / 2, WatchTicks() / 10)
                        : std::min(m_Watch * 2, WatchTicks());
        std::memcpy(&reply, ChannelBytes(), sizeof(reply));
        if (reply.m_OutSize > XpEmuBridge::ChannelRoom - sizeof(reply))
            return false;
        outSize = reply.m_OutSize < capacity ? reply.m_OutSize : capacity;
        if (outSize > 0)
            std::memcpy(out, ChannelBytes() + sizeof(reply), outSize);
        return true;
    }

    // How long a caller watches for the answer at most: 50 microseconds.
    static LONGLONG WatchTicks()
    {
        static const LONGLONG ticks = []() {
            LARGE_INTEGER frequency;
            QueryPerformanceFrequency(&frequency);
            return frequency.QuadPart / 20000;
        }();
        return ticks;
    }

    // A request and its input go out in one send where they fit the link's
    // buffer: every socket call costs a round trip to the wine server.
    bool SendOnSocket(const XpEmuBridge::Request& request, const void* in)
    {
        if (request.m_InSize > sizeof(m_Out) - sizeof(request))
            return SendAll(&request, sizeof(request)) && SendAll(in, request.m_InSize);
        std::memcpy(m_Out, &request, sizeof(request));
        if (request.m_InSize > 0)
            std::memcpy(m_Out + sizeof(request), in, request.m_InSize);
        return SendAll(m_Out, static_cast<uint32_t>(sizeof(request) + request.m_InSize));
    }

    bool SendAll(const void* buffer, uint32_t size)
    {
        const char* bytes = static_cast<const char*>(buffer);
        while (size > 0)
        {
            const int part = size < (1u << 30) ? static_cast<int>(size) : (1 << 30);
            const int n = send(m_Socket, bytes, part, 0);
            if (n <= 0)
                return false;
            bytes += n;
            size -= static_cast<uint32_t>(n);
        }
        return true;
    }

    // Replies are read through the link's buffer, so that a reply and its
    // output usually take one receive.
    bool ReceiveAll(void* buffer, uint32_t size)
    {
        char* bytes = static_cast<char*>(buffer);
        while (size > 0)
        {
            if (m_InStart == m_InEnd)
            {
                if (size >= sizeof(m_In))
                {
                    const int part = size < (1u << 30) ? static_cast<int>(size) : (1 << 30);
                    const int n = recv(m_Socket, bytes, part, 0);
                    if (n <= 0)
                        return false;
                    bytes += n;
                    size -= static_cast<uint32_t>(n);
                    continue;
                }
                const int n = recv(m_Socket, m_In, static_cast<int>(sizeof(m_In)), 0);
                if (n <= 0)
                    return false;
                m_InStart = 0;
                m_InEnd = static_cast<uint32_t>(n);
            }
            const uint32_t part = std::min(size, m_InEnd - m_InStart);
            std::memcpy(bytes, m_In + m_InStart, part);
            m_InStart += part;
            bytes += part;
            size -= part;
        }
        return true;
    }

    SOCKET m_Socket;
    std::string m_Dir;
    XpEmuBridge::ChannelHead* m_pChannel = nullptr;
    HANDLE m_Wake = INVALID_HANDLE_VALUE;      // the FIFO that wakes the bridge
    HANDLE m_Answer = INVALID_HANDLE_VALUE;    // the FIFO the bridge wakes this side with
    uint32_t m_Calls = 0;
    LONGLONG m_Watch = 0;       // performance-counter ticks
    // One call at a time; sends come from the caller's thread and, for a
    // cancel, from another.
    std::mutex m_CallLock;
    std::mutex m_SendLock;
    char m_Out[4096];
    char m_In[16384];
    uint32_t m_InStart = 0;
    uint32_t m_InEnd = 0;
};

//-----------------------------------------------------------------------------
// Links without an open device are kept for the next open: a new connection
// and its channel cost several round trips through the wine server.

namespace {

std::mutex g_SpareLinksLock;
std::vector<std::unique_ptr<XpEmuLinkWindows>> g_SpareLinks;
constexpr size_t MaxSpareLinks = 4;

// A link to the bridge of the emulation directory now asked for; null when
// there is none.
std::unique_ptr<XpEmuLinkWindows> TakeLink()
{
    const std::string dir = EmulationDir();
    {
        std::lock_guard<std::mutex> guard(g_SpareLinksLock);
        while (!g_SpareLinks.empty())
        {
            std::unique_ptr<XpEmuLinkWindows> link = std::move(g_SpareLinks.back());
            g_SpareLinks.pop_back();
            if (link->Dir() == dir)
                return link;
        }
    }
    return XpEmuLinkWindows::Connect(true);
}

void GiveBackLink(std::unique_ptr<XpEmuLinkWindows> link)
{
    std::lock_guard<std::mutex> guard(g_SpareLinksLock);
    if (link && g_SpareLinks.size() < MaxSpareLinks)
        g_SpareLinks.push_back(std::move(link));
}

} // namespace

//-----------------------------------------------------------------------------
// Register accesses of emulated windows: one connection of the process to
// the bridge that mapped the last window, made again when that bridge was
// restarted.

namespace {

std::mutex g_RegisterLinkLock;
std::unique_ptr<XpEmuLinkWindows> g_RegisterLink;

bool RegisterCall(XpEmuBridge::Op op, const XpEmuBridge::Request& request, uint32_t& value)
{
    std::lock_guard<std::mutex> guard(g_RegisterLinkLock);
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        if (!g_RegisterLink)
            g_RegisterLink = XpEmuLinkWindows::Connect(true);
        if (!g_RegisterLink)
            return false;
        if (op == XpEmuBridge::OpRegWrite)
        {
            if (g_RegisterLink->Post(op, request))
                return true;
        }
        else
        {
            XpEmuBridge::Reply reply;
            if (g_RegisterLink->Call(op, request, reply) != NURVO_E_COMMUNICATION)
            {
                value = static_cast<uint32_t>(reply.m_Value);
                return true;
            }
        }
        g_RegisterLink.reset();
    }
    return false;
}

// The register accesses from now on go to the bridge of that directory.
void UseRegisterBridge(const std::string& dir)
{
    std::lock_guard<std::mutex> guard(g_RegisterLinkLock);
    if (g_RegisterLink && g_RegisterLink->Dir() != dir)
        g_RegisterLink.reset();
}

} // namespace

//-----------------------------------------------------------------------------
// Register windows: the bridge, a 64-bit program, hands out addresses of its
// emulated range. A 64-bit process uses them as they are; a 32-bit one gives
// each window a slot of the range it reserves (Xp/XpRegIo.h) and sends the
// bridge's own 64-bit address with every access.

#if UINTPTR_MAX > 0xFFFFFFFFu

namespace {

uintptr_t AddWindow(uint64_t wire, unsigned) { return static_cast<uintptr_t>(wire); }
uint64_t WireAddress(const volatile void* address) { return reinterpret_cast<uintptr_t>(address); }
void RemoveWindow(const void*) {}

} // namespace

#else

uintptr_t XpEmuRegRangeBase = 0;
uintptr_t XpEmuRegRangeSize = 0;

namespace {

// As many windows as a process has open at once, each as large as the
// bridge makes one.
constexpr uintptr_t WindowSlotSize = uintptr_t(16) << 20;
constexpr unsigned WindowSlotCount = 8;

std::mutex g_WindowLock;
// The bridge's address of each slot's window; 0 for a free slot.
std::atomic<uint64_t> g_WireWindows[WindowSlotCount];

// The slot's address in this process for a window the bridge mapped; 0 when
// no slot is free or the range cannot be had.
uintptr_t AddWindow(uint64_t wire, unsigned size)
{
    std::lock_guard<std::mutex> guard(g_WindowLock);
    if (XpEmuRegRangeSize == 0)
    {
        void* range = VirtualAlloc(nullptr, WindowSlotSize * WindowSlotCount, MEM_RESERVE, PAGE_NOACCESS);
        if (range == nullptr)
            return 0;
        XpEmuRegRangeBase = reinterpret_cast<uintptr_t>(range);
        XpEmuRegRangeSize = WindowSlotSize * WindowSlotCount;
    }
    if (wire == 0 || size > WindowSlotSize)
        return 0;
    for (unsigned slot = 0; slot < WindowSlotCount; ++slot)
    {
        if (g_WireWindows[slot].load(std::memory_order_relaxed) == 0)
        {
            g_WireWindows[slot].store(wire, std::memory_order_release);
            return XpEmuRegRangeBase + slot * WindowSlotSize;
        }
    }
    return 0;
}

// The bridge's address of an address of the range (0 outside a window).
uint64_t WireAddress(const volatile void* address)
{
    const uintptr_t relative = reinterpret_cast<uintptr_t>(address) - XpEmuRegRangeBase;
    if (relative >= XpEmuRegRangeSize)
        return 0;
    const uint64_t window = g_WireWindows[relative / WindowSlotSize].load(std::memory_order_acquire);
    return window == 0 ? 0 : window + relative % WindowSlotSize;
}

void RemoveWindow(const void* address)
{
    std::lock_guard<std::mutex> guard(g_WindowLock);
    const uintptr_t relative = reinterpret_cast<uintptr_t>(address) - XpEmuRegRangeBase;
    if (relative < XpEmuRegRangeSize && relative % WindowSlotSize == 0)
        g_WireWindows[relative / WindowSlotSize].store(0, std::memory_order_release);
}

} // namespace

#endif

uint32_t XpEmuRegRead32(const volatile void* address)
{
    XpEmuBridge::Request request = {};
    request.m_Address = WireAddress(address);
    uint32_t value = 0;
    // Without a bridge the range reads all ones, as a bus no device answers.
    return RegisterCall(XpEmuBridge::OpRegRead, request, value) ? value : 0xFFFFFFFFu;
}

void XpEmuRegWrite32(volatile void* address, uint32_t value)
{
    XpEmuBridge::Request request = {};
    request.m_Address = WireAddress(address);
    request.m_B = value;
    uint32_t unused = 0;
    RegisterCall(XpEmuBridge::OpRegWrite, request, unused);
}

GUID XpDriverWindows::InterfaceClassOf(const _XpDriverIf* driverIf)
{
    driverIf = KnownFamily(driverIf);
    if (driverIf == &_XpDriverIf::OrbPlus)
        return OrbPlusClass;
    if (driverIf == &_XpDriverIf::Yul)
        return YulClass;
    if (driverIf == &_XpDriverIf::KyPcie)
        return KyPcieClass;
    return OrbClass;
}

//-----------------------------------------------------------------------------
// Requests

XpAsyncIoCtlWindows::XpAsyncIoCtlWindows()
    : m_Overlapped()
    , m_CancelEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr))
    , m_Pending(false)
{
    m_Overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

XpAsyncIoCtlWindows::~XpAsyncIoCtlWindows()
{
    if (m_Overlapped.hEvent != nullptr)
        CloseHandle(m_Overlapped.hEvent);
    if (m_CancelEvent != nullptr)
        CloseHandle(m_CancelEvent);
}

//-----------------------------------------------------------------------------
// Open and close

XpDriverWindows::XpDriverWindows(const _XpDriverIf* driverIf)
    : m_Device(INVALID_HANDLE_VALUE)
    , m_InterfaceClass(InterfaceClassOf(driverIf))
    , m_pDriverIf(KnownFamily(driverIf))
    , m_Overlapped(false)
    , m_OpenedPath()
    , m_EmuHandle(0)
{
}

XpDriverWindows::~XpDriverWindows()
{
    Close();
}

NURVO_RESULT XpDriverWindows::Open(unsigned index, bool overlapped, bool shared,
                                   const char* friendlyName, std::string* path)
{
    Close();
    // Only the four driver families have Windows drivers.
    if (m_pDriverIf != &_XpDriverIf::Orb && m_pDriverIf != &_XpDriverIf::OrbPlus
        && m_pDriverIf != &_XpDriverIf::Yul && m_pDriverIf != &_XpDriverIf::KyPcie)
        return NURVO_E_NOT_FOUND;
    if (!EmulationDir().empty())
        return EmuOpen(XpEmuBridge::OpOpen, FamilyOf(m_pDriverIf), index, nullptr, path);
    HDEVINFO list = SetupDiGetClassDevsA(&m_InterfaceClass, nullptr, nullptr,
                                         DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (list == INVALID_HANDLE_VALUE)
        return NURVO_E_INTERNAL;
    NURVO_RESULT result = NURVO_OK;
    SP_DEVICE_INTERFACE_DETAIL_DATA_A* detail = nullptr;
    SP_DEVICE_INTERFACE_DATA itf = {};
    itf.cbSize = sizeof(itf);
    DWORD size = 0;
    if (!SetupDiEnumDeviceInterfaces(list, nullptr, &m_InterfaceClass, index, &itf)
        || (!SetupDiGetDeviceInterfaceDetailA(list, &itf, nullptr, 0, &size, nullptr)
            && GetLastError() != ERROR_INSUFFICIENT_BUFFER))
        result = NURVO_E_NOT_FOUND;
    if (result == NURVO_OK)
    {
        detail = static_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(
            ::operator new(size < sizeof(*detail) ? sizeof(*detail) : size, std::nothrow));
        if (detail == nullptr)
            result = NURVO_E_OUT_OF_MEM;
    }
    SP_DEVINFO_DATA info = {};
    info.cbSize = sizeof(info);
    if (result == NURVO_OK)
    {
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        if (!SetupDiGetDeviceInterfaceDetailA(list, &itf, detail, size, nullptr, &info))
            result = NURVO_E_NOT_FOUND;
    }
    if (result == NURVO_OK && friendlyName != nullptr)
    {
        char name[256] = {};
        if (!SetupDiGetDeviceRegistryPropertyA(list, &info, SPDRP_FRIENDLYNAME, nullptr,
                                               reinterpret_cast<BYTE*>(name), sizeof(name) - 1,
                                               nullptr)
            || std::strncmp(name, friendlyName, std::strlen(friendlyName)) != 0)
            result = NURVO_E_NOT_FOUND;
    }
    if (result == NURVO_OK && std::strlen(detail->DevicePath) >= PathSize)
        result = NURVO_E_BUF_TOO_SMALL;
    if (result == NURVO_OK)
    {
        std::strcpy(m_OpenedPath, detail->DevicePath);
        m_Overlapped = overlapped;
        if (path != nullptr)
            *path = m_OpenedPath;
        m_Device = CreateFileA(m_OpenedPath, GENERIC_READ | GENERIC_WRITE,
                               shared ? FILE_SHARE_READ | FILE_SHARE_WRITE : 0, nullptr,
                               OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL | (overlapped ? FILE_FLAG_OVERLAPPED : 0),
                               nullptr);
        if (m_Device == INVALID_HANDLE_VALUE)
        {
            m_OpenedPath[0] = '\0';
            result = NURVO_E_NO_PERMISSION;
        }
    }
    ::operator delete(detail);
    SetupDiDestroyDeviceInfoList(list);
    return result;
}

NURVO_RESULT XpDriverWindows::OpenByPath(const char* path, bool overlapped)
{
    Close();
    if (path == nullptr)
        return NURVO_E_INVALID_ARG;
    if (std::strlen(path) >= PathSize)
        return NURVO_E_BUF_TOO_SMALL;
    if (!EmulationDir().empty())
    {
        NURVO_RESULT result = EmuOpen(XpEmuBridge::OpOpenPath, 0, 0, path, nullptr);
        // Paths no emulated device has may still be files of the system.
        if (result != NURVO_E_NOT_FOUND)
            return result;
    }
    HANDLE device = CreateFileA(path, GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | (overlapped ? FILE_FLAG_OVERLAPPED : 0),
                                nullptr);
    if (device == INVALID_HANDLE_VALUE)
        return NURVO_E_NO_PERMISSION;
    m_Device = device;
    m_Overlapped = overlapped;
    std::strcpy(m_OpenedPath, path);
    return NURVO_OK;
}

void XpDriverWindows::GetOpenedPath(char* buffer)
{
    std::strncpy(buffer, m_OpenedPath, PathSize);
}

NURVO_RESULT XpDriverWindows::OpenSerial(const char* path)
{
    Close();
    if (path == nullptr)
        return NURVO_E_INVALID_ARG;
    if (std::strlen(path) >= PathSize)
        return NURVO_E_BUF_TOO_SMALL;
    HANDLE port = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (port == INVALID_HANDLE_VALUE)
        return NURVO_E_NO_PERMISSION;
    // A read returns at once with what is buffered.
    COMMTIMEOUTS timeouts = {};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    DCB dcb = {};
    dcb.DCBlength = sizeof(dcb);
    bool ok = SetCommTimeouts(port, &timeouts) && GetCommState(port, &dcb);
    if (ok)
    {
        dcb.BaudRate = 115200;
        dcb.fBinary = TRUE;
        dcb.fParity = TRUE;
        dcb.Parity = NOPARITY;
        dcb.ByteSize = 8;
        dcb.StopBits = ONESTOPBIT;
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
        dcb.fOutxDsrFlow = FALSE;
        dcb.fOutX = FALSE;
        dcb.fInX = FALSE;
        dcb.fAbortOnError = FALSE;
        dcb.XonLim = 2048;
        dcb.XoffLim = 1024;
        ok = SetCommState(port, &dcb) && SetCommMask(port, EV_RXCHAR);
    }
    if (!ok)
    {
        CloseHandle(port);
        return NURVO_E_INTERNAL;
    }
    m_Device = port;
    m_Overlapped = false;
    std::strcpy(m_OpenedPath, path);
    return NURVO_OK;
}

NURVO_RESULT XpDriverWindows::EmuOpen(uint32_t op, uint32_t family, uint32_t index,
                                      const char* path, std::string* openedPath)
{
    XpEmuBridge::Request request = {};
    request.m_A = family;
    request.m_B = index;
    request.m_InSize = path != nullptr ? static_cast<uint32_t>(std::strlen(path)) : 0;
    XpEmuBridge::Reply reply;
    char opened[PathSize] = {};
    uint32_t length = 0;
    std::unique_ptr<XpEmuLinkWindows> link;
    NURVO_RESULT result = NURVO_E_COMMUNICATION;
    // A kept link whose bridge has gone is replaced once.
    for (int attempt = 0; attempt < 2 && result == NURVO_E_COMMUNICATION; ++attempt)
    {
        link = TakeLink();
        if (!link)
            return NURVO_E_NOT_FOUND;
        result = link->Call(static_cast<XpEmuBridge::Op>(op), request, path, opened, PathSize - 1, reply,
                            length);
    }
    if (result != NURVO_OK)
    {
        if (result == NURVO_E_COMMUNICATION)
            return NURVO_E_NOT_FOUND;
        GiveBackLink(std::move(link));
        return result;
    }
    opened[length] = '\0';
    std::memcpy(m_OpenedPath, opened, length + 1);
    m_pEmu = std::move(link);
    m_EmuHandle = reply.m_Value;
    m_Overlapped = true;
    if (openedPath != nullptr)
        *openedPath = m_OpenedPath;
    return NURVO_OK;
}

NURVO_RESULT XpDriverWindows::Close()
{
    if (m_pEmu)
    {
        // The link serves the next open once its device is closed.
        XpEmuBridge::Reply reply;
        if (m_pEmu->Call(XpEmuBridge::OpClose, XpEmuBridge::Request(), reply) == NURVO_OK)
            GiveBackLink(std::move(m_pEmu));
        m_pEmu.reset();
    }
    m_InfoBlock.clear();
    m_EmuHandle = 0;
    if (m_Device != INVALID_HANDLE_VALUE)
        CloseHandle(m_Device);
    m_Device = INVALID_HANDLE_VALUE;
    m_OpenedPath[0] = '\0';
    return NURVO_OK;
}

NURVO_RESULT XpDriverWindows::GetDevicePath(std::string& path)
{
    path = m_OpenedPath;
    return NURVO_OK;
}

IXpDriver* XpDriverWindows::Clone(bool overlapped)
{
    XpDriverWindows* clone = new (std::nothrow) XpDriverWindows(m_pDriverIf);
    if (clone != nullptr && m_pEmu)
    {
        // The clone shares the emulated open file.
        clone->m_pEmu = TakeLink();
        XpEmuBridge::Request request = {};
        request.m_Value = m_EmuHandle;
        XpEmuBridge::Reply reply;
        if (clone->m_pEmu
            && clone->m_pEmu->Call(XpEmuBridge::OpDup, request, reply) == NURVO_OK)
        {
            clone->m_EmuHandle = reply.m_Value;
            clone->m_Overlapped = true;
            std::memcpy(clone->m_OpenedPath, m_OpenedPath, sizeof(m_OpenedPath));
        }
        else
            clone->m_pEmu.reset();
        return clone;
    }
    // Returned also when its open fails: its requests fail then.
    if (clone != nullptr)
        clone->OpenByPath(m_OpenedPath, overlapped);
    return clone;
}

//-----------------------------------------------------------------------------
// Requests

NURVO_RESULT XpDriverWindows::IoCtl(unsigned code, void* in, unsigned inSize, void* out,
                                    unsigned* outSize, unsigned* osError)
{
    if (osError != nullptr)
        *osError = 0;
    const DWORD capacity = out != nullptr && outSize != nullptr ? *outSize : 0;
    DWORD returned = 0;
    NURVO_RESULT result = NURVO_OK;
    if (m_pEmu)
    {
        XpEmuBridge::Request request = {};
        request.m_A = code;
        request.m_InSize = in != nullptr ? inSize : 0;
        request.m_OutSize = capacity;
        XpEmuBridge::Reply reply;
        uint32_t length = 0;
        if (code == XpEmuBridge::InfoBlockMapCode)
        {
            // The block the driver maps comes with the reply; the copy here
            // is its mapping in this process until the next one or Close.
            std::vector<unsigned char> reply16(capacity + XpEmuBridge::InfoBlockSize);
            result = m_pEmu->Call(XpEmuBridge::OpIoCtl, request, in, reply16.data(),
                                  static_cast<uint32_t>(reply16.size()), reply, length);
            if (result == NURVO_OK && (capacity < 16 || length != 16 + XpEmuBridge::InfoBlockSize))
                result = NURVO_E_COMMUNICATION;
            if (result == NURVO_OK)
            {
                m_InfoBlock.assign(reply16.begin() + 16, reply16.end());
                // All 8 bytes of the field, as a 64-bit driver writes them.
                const uint64_t address = reinterpret_cast<uintptr_t>(m_InfoBlock.data());
                std::memcpy(reply16.data() + 8, &address, sizeof(address));
                std::memcpy(out, reply16.data(), 16);
                length = 16;
            }
        }
        else
            result = m_pEmu->Call(XpEmuBridge::OpIoCtl, request, in, out, capacity, reply, length);
        returned = length;
        if (osError != nullptr)
            *osError = reply.m_OsError;
    }
    else if (m_Overlapped)
    {
        OVERLAPPED overlapped = {};
        overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (overlapped.hEvent == nullptr)
            return NURVO_E_OUT_OF_RESOURCES;
        bool wait = true;
        if (!DeviceIoControl(m_Device, code, in, inSize, out, capacity, nullptr, &overlapped))
        {
            const DWORD error = GetLastError();
            if (error != ERROR_IO_PENDING)
            {
                result = RequestFailure(error, osError, false);
                // A driver result below the error codes still completes.
                wait = (error & ApplicationBit) != 0 && result < 0x1000;
            }
        }
        if (wait)
        {
            if (WaitForSingleObject(overlapped.hEvent, INFINITE) != WAIT_OBJECT_0)
                result = NURVO_E_COMMUNICATION;
            else if (!GetOverlappedResult(m_Device, &overlapped, &returned, FALSE))
                result = RequestFailure(GetLastError(), osError, true);
        }
        CloseHandle(overlapped.hEvent);
    }
    else if (!DeviceIoControl(m_Device, code, in, inSize, out, capacity, &returned, nullptr))
    {
        result = RequestFailure(GetLastError(), osError, false);
    }
    if (result < 0x1000 && outSize != nullptr)
        *outSize = returned;
    return result;
}

NURVO_RESULT XpDriverWindows::IoCtlAsync(IXpAsyncIoCtl* request)
{
    XpAsyncIoCtlWindows* r = static_cast<XpAsyncIoCtlWindows*>(request);
    if (!m_Overlapped || r == nullptr)
        return NURVO_E_INTERNAL;
    if (r->m_Pending)
        return NURVO_E_STARTED;
    if (m_pEmu)
        return EmuIoCtlAsync(r);
    HANDLE event = r->m_Overlapped.hEvent;
    std::memset(&r->m_Overlapped, 0, sizeof(r->m_Overlapped));
    r->m_Overlapped.hEvent = event;
    ResetEvent(event);
    // A cancel of an earlier run must not end this one.
    ResetEvent(r->m_CancelEvent);
    unsigned inSize = 0;
    unsigned outSize = 0;
    void* in = r->GetInputBuf(inSize);
    void* out = r->GetOutputBuf(outSize);
    if (DeviceIoControl(m_Device, r->m_IoCtlCode, in, inSize, out, outSize, nullptr,
                        &r->m_Overlapped))
    {
        r->m_Pending = true;
        return NURVO_OK;
    }
    const DWORD error = GetLastError();
    r->m_CompletionStatus = static_cast<int>(error);
    if (error == ERROR_IO_PENDING)
    {
        r->m_Pending = true;
        return NURVO_OK_PENDING;
    }
    return RequestFailure(error, nullptr, false);
}

NURVO_RESULT XpDriverWindows::EmuIoCtlAsync(XpAsyncIoCtlWindows* r)
{
    // The request waits on a connection of its own that shares the open
    // file, so that the handle stays free for other requests meanwhile.
    r->m_pEmu = XpEmuLinkWindows::Connect(false);
    XpEmuBridge::Request request = {};
    request.m_Value = m_EmuHandle;
    XpEmuBridge::Reply reply;
    if (!r->m_pEmu || r->m_pEmu->Call(XpEmuBridge::OpDup, request, reply) != NURVO_OK)
    {
        r->m_pEmu.reset();
        return NURVO_E_COMMUNICATION;
    }
    ResetEvent(r->m_CancelEvent);
    unsigned inSize = 0;
    unsigned outSize = 0;
    void* in = r->GetInputBuf(inSize);
    r->GetOutputBuf(outSize);
    request = XpEmuBridge::Request();
    request.m_Op = XpEmuBridge::OpWait;
    request.m_A = r->m_IoCtlCode;
    request.m_InSize = inSize;
    request.m_OutSize = outSize;
    if (!r->m_pEmu->Send(request, in))
    {
        r->m_pEmu.reset();
        return NURVO_E_COMMUNICATION;
    }
    r->m_CompletionStatus = ERROR_IO_PENDING;
    r->m_Pending = true;
    return NURVO_OK_PENDING;
}

NURVO_RESULT XpDriverWindows::EmuWaitIoCtl(const std::vector<IXpAsyncIoCtl*>& requests, int& index)
{
    std::vector<XpAsyncIoCtlWindows*> set;
    for (IXpAsyncIoCtl* request : requests)
    {
        XpAsyncIoCtlWindows* r = static_cast<XpAsyncIoCtlWindows*>(request);
        if (r == nullptr || !r->m_Pending || !r->m_pEmu)
            return NURVO_E_STARTED;
        set.push_back(r);
    }
    if (set.empty() || set.size() > FD_SETSIZE)
        return NURVO_E_COMMUNICATION;
    // The replies come when the bridge's waits complete; a cancel is
    // looked for between slices of 50 ms.
    int chosen = -1;
    while (chosen < 0)
    {
        for (size_t i = 0; i < set.size() && chosen < 0; ++i)
        {
            if (WaitForSingleObject(set[i]->m_CancelEvent, 0) == WAIT_OBJECT_0)
            {
                XpEmuBridge::Request cancel = {};
                cancel.m_Op = XpEmuBridge::OpCancel;
                set[i]->m_pEmu->Send(cancel, nullptr);
                chosen = static_cast<int>(i);
            }
        }
        if (chosen >= 0)
            break;
        fd_set readable;
        FD_ZERO(&readable);
        for (XpAsyncIoCtlWindows* r : set)
            FD_SET(r->m_pEmu->Socket(), &readable);
        timeval slice = {0, 50000};
        if (select(0, &readable, nullptr, nullptr, &slice) == SOCKET_ERROR)
            return NURVO_E_COMMUNICATION;
        for (size_t i = 0; i < set.size() && chosen < 0; ++i)
            if (FD_ISSET(set[i]->m_pEmu->Socket(), &readable))
                chosen = static_cast<int>(i);
    }
    XpAsyncIoCtlWindows* r = set[static_cast<size_t>(chosen)];
    index = chosen;
    r->m_Pending = false;
    unsigned capacity = 0;
    unsigned char* out = r->GetOutputBuf(capacity);
    XpEmuBridge::Reply reply;
    uint32_t length = 0;
    const bool received = r->m_pEmu->Receive(reply, out, capacity, length);
    r->m_pEmu.reset();
    if (!received)
        return NURVO_E_COMMUNICATION;
    if (reply.m_Result == NURVO_E_CANCELLED)
    {
        // As an aborted overlapped request: completed, with the output cut.
        r->m_CompletionStatus = ERROR_OPERATION_ABORTED;
        r->SetOutputSize(0);
        return NURVO_OK;
    }
    r->m_CompletionStatus = static_cast<int>(reply.m_OsError);
    return reply.m_Result;
}

NURVO_RESULT XpDriverWindows::CancelIoCtl(IXpAsyncIoCtl* request)
{
    XpAsyncIoCtlWindows* r = static_cast<XpAsyncIoCtlWindows*>(request);
    if (r == nullptr || !r->m_Pending)
        return NURVO_E_STARTED;
    SetEvent(r->m_CancelEvent);
    return NURVO_OK;
}

NURVO_RESULT XpDriverWindows::WaitIoCtl(IXpAsyncIoCtl* request)
{
    int index = 0;
    return WaitIoCtl(std::vector<IXpAsyncIoCtl*>{request}, index);
}

NURVO_RESULT XpDriverWindows::WaitIoCtl(const std::vector<IXpAsyncIoCtl*>& requests, int& index)
{
    if (m_pEmu)
        return EmuWaitIoCtl(requests, index);
    std::vector<HANDLE> handles;
    std::vector<HANDLE> completions;
    for (IXpAsyncIoCtl* request : requests)
    {
        XpAsyncIoCtlWindows* r = static_cast<XpAsyncIoCtlWindows*>(request);
        if (r == nullptr || !r->m_Pending)
            return NURVO_E_STARTED;
        handles.push_back(r->m_Overlapped.hEvent);
        handles.push_back(r->m_CancelEvent);
        completions.push_back(r->m_Overlapped.hEvent);
    }
    if (handles.empty() || handles.size() > MAXIMUM_WAIT_OBJECTS)
        return NURVO_E_COMMUNICATION;
    DWORD answer = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(),
                                          FALSE, INFINITE);
    if (answer >= WAIT_OBJECT_0 + handles.size())
        return NURVO_E_COMMUNICATION;
    DWORD which = (answer - WAIT_OBJECT_0) / 2;
    if ((answer - WAIT_OBJECT_0) % 2 == 1)
    {
        // A cancel: stop the handle's I/O of this thread, then report the
        // request that completes.
        CancelIo(m_Device);
        answer = WaitForMultipleObjects(static_cast<DWORD>(completions.size()),
                                        completions.data(), FALSE, INFINITE);
        if (answer >= WAIT_OBJECT_0 + completions.size())
            return NURVO_E_COMMUNICATION;
        which = answer - WAIT_OBJECT_0;
    }
    XpAsyncIoCtlWindows* r = static_cast<XpAsyncIoCtlWindows*>(requests[which]);
    index = static_cast<int>(which);
    r->m_Pending = false;
    DWORD returned = 0;
    if (!GetOverlappedResult(m_Device, &r->m_Overlapped, &returned, FALSE))
    {
        r->m_CompletionStatus = static_cast<int>(GetLastError());
        // The output holds what the aborted transfer returned.
        r->SetOutputSize(returned);
    }
    return NURVO_OK;
}

// Windows drivers map their memory themselves (the driver-mapped form of the
// address request); an emulated register window is mapped at its address of
// the emulated range, whose accesses go to the bridge.
NURVO_RESULT XpDriverWindows::MapMemory(unsigned size, void** address, uint64_t offset)
{
    if (!m_pEmu)
        return NURVO_E_NOT_SUPPORTED;
    if (address == nullptr)
        return NURVO_E_INVALID_ARG;
    *address = nullptr;
    XpEmuBridge::Request request = {};
    request.m_A = size;
    request.m_Address = offset;
    XpEmuBridge::Reply reply;
    NURVO_RESULT result = m_pEmu->Call(XpEmuBridge::OpMap, request, reply);
    if (result != NURVO_OK)
        return result;
    const uintptr_t window = AddWindow(reply.m_Value, size);
    if (window == 0)
    {
        // The bridge's window is given back: this process has no room for it.
        request.m_Address = reply.m_Value;
        m_pEmu->Call(XpEmuBridge::OpUnmap, request, reply);
        return NURVO_E_OUT_OF_RESOURCES;
    }
    *address = reinterpret_cast<void*>(window);
    UseRegisterBridge(m_pEmu->Dir());
    return NURVO_OK;
}

NURVO_RESULT XpDriverWindows::UnMapMemory(unsigned size, void* address)
{
    if (!m_pEmu)
        return NURVO_E_NOT_SUPPORTED;
    XpEmuBridge::Request request = {};
    request.m_A = size;
    request.m_Address = WireAddress(address);
    XpEmuBridge::Reply reply;
    const NURVO_RESULT result = m_pEmu->Call(XpEmuBridge::OpUnmap, request, reply);
    if (result == NURVO_OK)
        RemoveWindow(address);
    return result;
}

//-----------------------------------------------------------------------------
// Plain reads and writes

NURVO_RESULT XpDriverWindows::Read(char* buffer, int size, int& read)
{
    read = 0;
    if (m_pEmu)
    {
        if (size < 0)
            return NURVO_E_INTERNAL;
        XpEmuBridge::Request request = {};
        request.m_OutSize = static_cast<uint32_t>(size);
        XpEmuBridge::Reply reply;
        uint32_t length = 0;
        NURVO_RESULT result = m_pEmu->Call(XpEmuBridge::OpRead, request, nullptr, buffer,
                                           static_cast<uint32_t>(size), reply, length);
        read = static_cast<int>(length);
        return result;
    }
    DWORD count = 0;
    if (size < 0 || !ReadFile(m_Device, buffer, static_cast<DWORD>(size), &count, nullptr))
        return NURVO_E_INTERNAL;
    read = static_cast<int>(count);
    return NURVO_OK;
}

NURVO_RESULT XpDriverWindows::Write(const char* buffer, int size)
{
    if (m_pEmu)
    {
        if (size < 0)
            return NURVO_E_INTERNAL;
        XpEmuBridge::Request request = {};
        request.m_InSize = static_cast<uint32_t>(size);
        XpEmuBridge::Reply reply;
        uint32_t length = 0;
        return m_pEmu->Call(XpEmuBridge::OpWrite, request, buffer, nullptr, 0, reply, length);
    }
    int done = 0;
    while (done < size)
    {
        DWORD count = 0;
        if (!WriteFile(m_Device, buffer + done, static_cast<DWORD>(size - done), &count, nullptr)
            || count == 0)
            return NURVO_E_INTERNAL;
        done += static_cast<int>(count);
    }
    return NURVO_OK;
}
