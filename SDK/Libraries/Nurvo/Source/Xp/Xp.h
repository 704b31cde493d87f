// Operating-system layer: the process-wide factory `Xp` and the interfaces of
// the objects it creates. Every thread, lock, event, named mutex, shared-memory
// block, pipe, socket, driver handle, asynchronous driver request and event
// source of the library is made here and belongs to the caller, who deletes it
// with the ordinary delete.
#ifndef NURVO_XP_XP_H
#define NURVO_XP_XP_H

#include "Nurvo.h"

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

struct sockaddr;

//-----------------------------------------------------------------------------
// Root of the library's interfaces.
class IInterface
{
public:
    virtual ~IInterface() {}
};

//-----------------------------------------------------------------------------
// Shared records and enumerations of the layer

// Debug-log levels: a message is printed when its level is not below the
// threshold given with it.
enum LogLevel : int
{
    LOG_LEVEL_TRACE = 0,
    LOG_LEVEL_DEBUG = 1,
    LOG_LEVEL_INFO = 2,
    LOG_LEVEL_WARNING = 3,
    LOG_LEVEL_ERROR = 4,
    LOG_LEVEL_OFF = 5,
};

// Thread priority levels, from lowest to time-critical.
enum ThreadPrioLevel : int
{
    THREAD_PRIO_LOWEST = 0,
    THREAD_PRIO_BELOW_NORMAL = 1,
    THREAD_PRIO_NORMAL = 2,
    THREAD_PRIO_ABOVE_NORMAL = 3,
    THREAD_PRIO_HIGHEST = 4,
    THREAD_PRIO_TIME_CRITICAL = 5,
};

// Record handed to a driver so that it can fire a driver-triggered event:
// the event id, and the identity (address) of the event object.
struct _KyTrigEvtDriver
{
    int32_t m_EventId;
    int32_t m_Reserved0;
    uint64_t m_Object;
    uint64_t m_Reserved[2];
};
static_assert(sizeof(_KyTrigEvtDriver) == 32, "_KyTrigEvtDriver is 32 bytes");

// Description of one driver family: the device-file prefix and the maximum
// number of device files (instance 0 up to the maximum less one).
struct _XpDriverIf
{
    const char* m_pDevPrefix;
    int m_MaxDevices;

    static const _XpDriverIf Orb;       // classic PCIe cards
    static const _XpDriverIf OrbPlus;   // devices of the OrbPlus driver
    static const _XpDriverIf Yul;       // USB devices
    static const _XpDriverIf KyPcie;    // block-based PCIe devices
};

// The kind of address asked of a host interface.
enum KyAddressType : int
{
    KY_ADDR_IPV4 = 0,
    KY_ADDR_IPV6_LINK_LOCAL = 1,
    KY_ADDR_IPV6_SITE_LOCAL = 2,
    KY_ADDR_IPV6_GLOBAL = 3,
    KY_ADDR_IPV6_SAME_RANGE = 4,
};

// One listed host network interface.
struct _IpItfInfo
{
    unsigned char m_MacAddr[6];
    int32_t m_ItfType;              // 6 = Ethernet
    unsigned char m_IpV4[4];
    unsigned char m_IpV6[3][16];
    int32_t m_ItfIndex;
    uint32_t m_NameHash;            // djb2 hash of the interface name
};

//-----------------------------------------------------------------------------
// Message store of the event log, supplied by the user of the event log.
class IXpEventLogStore
{
public:
    virtual ~IXpEventLogStore() {}
    // The system-log priority and the format text of an event id; false when
    // the id is not known.
    virtual bool GetEventLogMessage(int id, int& priority, const char*& format) = 0;
};

//-----------------------------------------------------------------------------
// Asynchronous driver request: the data every platform shares. Callers set the
// request code and the buffer sizes, fill the input buffer and hand the
// request to IoCtlAsync of a driver.
class IXpAsyncIoCtl : public IInterface
{
public:
    IXpAsyncIoCtl() = default;

    // The buffer's address (null when its length is 0) and its length.
    unsigned char* GetInputBuf(unsigned& size);
    unsigned char* GetOutputBuf(unsigned& size);
    // Grow (new bytes are zero) or shrink the buffer to exactly this length.
    void SetInputSize(unsigned size);
    void SetOutputSize(unsigned size);

    int m_InstanceIdx = -1;         // set by the creator, e.g. a sub-device index
    unsigned m_IoCtlCode = 0;       // driver request number
    std::vector<unsigned char> m_InBuf;
    std::vector<unsigned char> m_OutBuf;
    int m_CompletionStatus = 0;     // OS error of the last completion
};

//-----------------------------------------------------------------------------
// Interfaces of the operating-system objects, in slot order.

class IXpDriver : public IInterface
{
public:
    virtual NURVO_RESULT OpenSerial(const char* path) = 0;
    virtual NURVO_RESULT Open(unsigned index, bool overlapped, bool shared,
                              const char* friendlyName, std::string* path) = 0;
    virtual NURVO_RESULT Close() = 0;
    virtual NURVO_RESULT GetDevicePath(std::string& path) = 0;
    virtual NURVO_RESULT IoCtl(unsigned code, void* in, unsigned inSize, void* out,
                               unsigned* outSize, unsigned* osError) = 0;
    virtual NURVO_RESULT IoCtlAsync(IXpAsyncIoCtl* request) = 0;
    virtual NURVO_RESULT CancelIoCtl(IXpAsyncIoCtl* request) = 0;
    virtual NURVO_RESULT WaitIoCtl(IXpAsyncIoCtl* request) = 0;
    virtual NURVO_RESULT WaitIoCtl(const std::vector<IXpAsyncIoCtl*>& requests, int& index) = 0;
    virtual NURVO_RESULT MapMemory(unsigned size, void** address, uint64_t offset) = 0;
    virtual NURVO_RESULT UnMapMemory(unsigned size, void* address) = 0;
    virtual IXpDriver* Clone(bool overlapped) = 0;
    virtual NURVO_RESULT Read(char* buffer, int size, int& read) = 0;
    virtual NURVO_RESULT Write(const char* buffer, int size) = 0;
};

class IXpThread : public IInterface
{
public:
    virtual NURVO_RESULT Create(void (*entry)(void*), void* arg) = 0;
    virtual NURVO_RESULT SetAffinity(const std::vector<int>& cpus) = 0;
    virtual NURVO_RESULT SetName(const char* name) = 0;
    virtual NURVO_RESULT SetPriority(ThreadPrioLevel level) = 0;
    virtual NURVO_RESULT SetPriority(int policy, int priority) = 0;
    virtual NURVO_RESULT WaitFinished() = 0;
    virtual NURVO_RESULT Close() = 0;
};

// Recursive lock.
class IXpCritSec : public IInterface
{
public:
    virtual NURVO_RESULT Init() = 0;
    virtual NURVO_RESULT Lock() = 0;
    virtual NURVO_RESULT Unlock() = 0;
    virtual NURVO_RESULT Close() = 0;
};

// Recursive lock.
class IXpMutex : public IInterface
{
public:
    virtual NURVO_RESULT Init() = 0;
    virtual NURVO_RESULT Lock() = 0;
    virtual NURVO_RESULT Unlock() = 0;
    virtual NURVO_RESULT Close() = 0;
};

// Lock shared between processes, released by the system when its holder dies.
class IXpNamedMutex : public IInterface
{
public:
    virtual NURVO_RESULT CreateNew(const char* name) = 0;
    virtual NURVO_RESULT CreateOrOpen(const char* name) = 0;
    virtual NURVO_RESULT OpenExisting(const char* key) = 0;
    virtual NURVO_RESULT GetKey(char* buffer, unsigned size) = 0;
    virtual NURVO_RESULT Lock(int timeoutMs) = 0;
    virtual NURVO_RESULT Unlock() = 0;
    virtual NURVO_RESULT Close() = 0;
};

class IXpEvent : public IInterface
{
public:
    virtual NURVO_RESULT Init(bool manualReset) = 0;
    virtual NURVO_RESULT Set() = 0;
    virtual NURVO_RESULT Reset() = 0;
    virtual NURVO_RESULT Wait() = 0;
    virtual NURVO_RESULT WaitTimeout(unsigned ms) = 0;
    virtual NURVO_RESULT Close() = 0;
};

// Event fired by a driver.
class IXpTrigEvtDriver : public IInterface
{
public:
    virtual NURVO_RESULT Init(int id) = 0;
    virtual NURVO_RESULT FillTrigEvtDriver(_KyTrigEvtDriver* record) = 0;
    virtual NURVO_RESULT WaitTimeout(unsigned ms) = 0;
    virtual NURVO_RESULT Close() = 0;
};

// Memory shared between processes.
class IXpSharedMem : public IInterface
{
public:
    virtual NURVO_RESULT CreateNew(const char* name, unsigned size, void*& memory) = 0;
    virtual NURVO_RESULT OpenExisting(const char* key, unsigned size, void*& memory,
                                      bool readOnly) = 0;
    virtual NURVO_RESULT GetKey(char* buffer, unsigned size) = 0;
    virtual NURVO_RESULT Close() = 0;
    virtual void* GetMemPtr() = 0;
};

// One end of a local pipe; a time-out of 0xFFFFFFFF waits without limit.
class IXpPipeConnection : public IInterface
{
public:
    virtual NURVO_RESULT Init() = 0;
    virtual NURVO_RESULT Connect(const char* name) = 0;
    virtual NURVO_RESULT ClearRx() = 0;
    virtual NURVO_RESULT Write(const char* data, unsigned size, unsigned timeoutMs) = 0;
    virtual NURVO_RESULT Read(char* buffer, unsigned size, unsigned timeoutMs) = 0;
    virtual NURVO_RESULT StopIo() = 0;
    virtual NURVO_RESULT ResumeIo() = 0;
    virtual void Close() = 0;
    virtual bool CleanupOrphanPipe(const char* name, int pid) = 0;
};

class IXpPipeListener : public IInterface
{
public:
    virtual NURVO_RESULT Init(const char* name) = 0;
    virtual NURVO_RESULT WaitConnection(IXpPipeConnection*& connection) = 0;
    virtual NURVO_RESULT WaitPipeCreated() = 0;
    virtual NURVO_RESULT StopWaiting() = 0;
};

// Socket; addresses are the system's, time-outs in milliseconds.
class IXpSocket : public IInterface
{
public:
    virtual NURVO_RESULT Init(int type, int protocol) = 0;
    virtual NURVO_RESULT Init(int family, int type, int protocol) = 0;
    virtual NURVO_RESULT Close() = 0;
    virtual NURVO_RESULT Bind(const struct sockaddr* address, int length) = 0;
    virtual NURVO_RESULT Listen(int backlog) = 0;
    virtual NURVO_RESULT Accept(IXpSocket*& socket) = 0;
    virtual NURVO_RESULT Connect(const struct sockaddr* address, int length) = 0;
    virtual NURVO_RESULT GetName(struct sockaddr* address, int& length) = 0;
    virtual NURVO_RESULT GetOpt(int level, int option, void* value, int& length) = 0;
    virtual NURVO_RESULT IoCtl(unsigned request, void* argument) = 0;
    virtual NURVO_RESULT Receive(char* buffer, int& length, int flags) = 0;
    virtual NURVO_RESULT Receive(char* buffer, int& length, int flags, int timeoutMs) = 0;
    virtual NURVO_RESULT ReceiveTxTime(char* buffer, int& length, int flags, int timeoutMs,
                                       int& payloadOffset, uint64_t& seconds,
                                       uint64_t& nanoseconds) = 0;
    virtual NURVO_RESULT ReceiveFrom(char* buffer, int& length, int flags,
                                     struct sockaddr* address, int& addressLength) = 0;
    virtual NURVO_RESULT ReceiveFrom(char* buffer, int& length, int flags,
                                     struct sockaddr* address, int& addressLength,
                                     int timeoutMs) = 0;
    virtual NURVO_RESULT Send(const char* buffer, int length, int flags) = 0;
    virtual NURVO_RESULT Send(const char* buffer, int length, int flags, int timeoutMs) = 0;
    virtual NURVO_RESULT SendTo(const char* buffer, int length, int flags,
                                const struct sockaddr* address, int addressLength) = 0;
    virtual NURVO_RESULT SendTo(const char* buffer, int length, int flags,
                                const struct sockaddr* address, int addressLength,
                                int timeoutMs) = 0;
    virtual NURVO_RESULT SetBlocking(bool blocking) = 0;
    virtual NURVO_RESULT SetOpt(int level, int option, const void* value, int length) = 0;
    // Ends receiving: a receive that waits on the socket, now or later,
    // returns at once. The socket stays open until Close.
    virtual NURVO_RESULT ShutdownReceive() = 0;
};

// Log back-end: debug print and event log.
class IXpLog : public IInterface
{
public:
    virtual void DbgLog(LogLevel level, LogLevel threshold, const char* file, unsigned line,
                        const char* format, va_list args) = 0;
    virtual NURVO_RESULT DbgPrint(const char* text) = 0;
    virtual NURVO_RESULT EventLogOpen(const char* name, IXpEventLogStore* store) = 0;
    virtual void EventLog(int id, int count, va_list args) = 0;
    virtual NURVO_RESULT EventLogClose() = 0;
};

// Network-information back-end. Addresses are byte arrays in network order
// (4 bytes IPv4, 16 bytes IPv6), MAC addresses 6 bytes.
class IXpNetwork : public IInterface
{
public:
    virtual NURVO_RESULT GetBestRoute(unsigned ifIndex, bool ipv6, const unsigned char* srcAddr,
                                      const unsigned char* srcMask, const unsigned char* dstAddr,
                                      unsigned char* gateway) = 0;
    virtual NURVO_RESULT GetIpAddress(const unsigned char* mac, int vlanId, KyAddressType type,
                                      unsigned char* ip, unsigned char* mask,
                                      unsigned char* gateway, unsigned* ifIndex) = 0;
    virtual NURVO_RESULT GetDstMacAddress(const unsigned char* srcAddr,
                                          const unsigned char* dstAddr, bool ipv6,
                                          unsigned ifIndex, unsigned char* mac) = 0;
    virtual NURVO_RESULT GetInterfaces(int max, int& count, _IpItfInfo* list) = 0;
    virtual NURVO_RESULT GetAdminStatus(const unsigned char* mac, int vlanId, IXpSocket* socket,
                                        bool& up, unsigned* ifIndex) = 0;
    virtual NURVO_RESULT GetLinkStatus(const unsigned char* mac, int vlanId, IXpSocket* socket,
                                       bool& up) = 0;
    virtual bool IpV6Supported() = 0;
    virtual NURVO_RESULT IsOwnIpAddressValid(bool ipv6, const unsigned char* mac, int vlanId,
                                             const unsigned char* ip) = 0;
    virtual bool SSMSupported(bool ipv6) = 0;
    virtual NURVO_RESULT GetOrbNwApDriverVersion(int& major, int& minor, int& bugFix,
                                                 int& build) = 0;
};

// Source of global (device arrival and removal) events.
class IXpGlobalEvents : public IInterface
{
public:
    virtual NURVO_RESULT EventGetCancel() = 0;
    virtual NURVO_RESULT EventGetWait(int& event, KyEventArgs& args) = 0;
    virtual NURVO_RESULT Init() = 0;
    virtual NURVO_RESULT UnInit() = 0;
};

// Source of host-network change events for watched ports.
class IXpNetworkEvents : public IInterface
{
public:
    virtual NURVO_RESULT EventGetCancel() = 0;
    virtual NURVO_RESULT EventGetWait(int& event, KyEventArgs& args) = 0;
    virtual NURVO_RESULT Init() = 0;
    virtual NURVO_RESULT AddPortToWatch(int port, const unsigned char* mac, bool adminUp) = 0;
};

//-----------------------------------------------------------------------------
// Scope guard over a critical section: locks on construction, unlocks at the
// end of the scope unless Unlock was called before.
class CritSecAutoLock
{
public:
    explicit CritSecAutoLock(IXpCritSec* critSec);
    virtual ~CritSecAutoLock();
    CritSecAutoLock(const CritSecAutoLock&) = delete;
    CritSecAutoLock& operator=(const CritSecAutoLock&) = delete;

    void Unlock();

private:
    IXpCritSec* m_pCritSec;
    bool m_Locked;
};

//-----------------------------------------------------------------------------
// The factory. The one object, TheXpInstance, is made during static
// initialisation (on first use of Instance, so before any other static object
// that uses it) and lives until process exit.
class Xp
{
public:
    Xp();
    ~Xp();
    Xp(const Xp&) = delete;
    Xp& operator=(const Xp&) = delete;

    static Xp* Instance();

    // Factory operations: each returns a new object owned by the caller, or
    // null when it cannot be allocated.
    IXpPipeConnection* NewPipeConnection();
    IXpPipeListener* NewPipeListener();
    IXpThread* NewThread();
    IXpMutex* NewMutex();
    IXpCritSec* NewCritSec();
    IXpNamedMutex* NewNamedMutex();
    IXpEvent* NewEvent();
    IXpTrigEvtDriver* NewTrigEvtDriver();
    IXpSharedMem* NewShMem();
    IXpDriver* NewDriver(const _XpDriverIf* driverIf);
    IXpSocket* NewSocket();
    IXpAsyncIoCtl* NewAsyncIoCtl();
    IXpGlobalEvents* NewGlobalEvents();
    IXpNetworkEvents* NewNetworkEvents();

    // Log back-end.
    void DbgLog(LogLevel level, LogLevel threshold, const char* file, unsigned line,
                const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 6, 7)))
#endif
        ;
    NURVO_RESULT DbgPrint(const char* text);
    NURVO_RESULT EventLogOpen(const char* name, IXpEventLogStore* store);
    void EventLog(int id, int count, ...);
    NURVO_RESULT EventLogClose();

    // Network back-end.
    NURVO_RESULT GetBestRoute(unsigned ifIndex, bool ipv6, const unsigned char* srcAddr,
                              const unsigned char* srcMask, const unsigned char* dstAddr,
                              unsigned char* gateway);
    NURVO_RESULT GetIpAddress(const unsigned char* mac, int vlanId, KyAddressType type,
                              unsigned char* ip, unsigned char* mask, unsigned char* gateway,
                              unsigned* ifIndex);
    NURVO_RESULT GetDstMacAddress(const unsigned char* srcAddr, const unsigned char* dstAddr,
                                  bool ipv6, unsigned ifIndex, unsigned char* mac);
    NURVO_RESULT GetInterfaces(int max, int& count, _IpItfInfo* list);
    NURVO_RESULT GetAdminStatus(const unsigned char* mac, int vlanId, IXpSocket* socket,
                                bool& up, unsigned* ifIndex);
    NURVO_RESULT GetLinkStatus(const unsigned char* mac, int vlanId, IXpSocket* socket,
                               bool& up);
    bool IpV6Supported();
    NURVO_RESULT IsOwnIpAddressValid(bool ipv6, const unsigned char* mac, int vlanId,
                                     const unsigned char* ip);
    bool SSMSupported(bool ipv6);
    NURVO_RESULT GetOrbNwApDriverVersion(int& major, int& minor, int& bugFix, int& build);

private:
    // The platform's log and network back-ends (defined beside them).
    static IXpLog* NewLog();
    static IXpNetwork* NewNetwork();

    IXpLog* m_pLog;
    IXpNetwork* m_pNetwork;
};

extern Xp& TheXpInstance;

// Maps a status that a driver request returns to a result code.
NURVO_RESULT KyResultToNurvoResult(unsigned driverStatus);

#endif // NURVO_XP_XP_H
