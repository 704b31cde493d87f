// Function-block proxies of block-based devices: the shared base.
//
// A proxy is the host object of one firmware function block. It knows the
// block's instance identity (instance uuid and port index) and turns each of
// its operations into exactly one synchronous request to the block-based
// driver. Every block request starts with the 16-byte common header
// {instance uuid, port index, command, qualifier}; the payload follows from
// byte 16. Requests of type 0xCD get the driver's 8-byte size header from the
// operating-system layer (XpDriverLinux), never from a proxy.
//
// Proxies hold the device core's driver object without owning it: every proxy
// of a device must be deleted before its core is closed.
#ifndef NURVO_PROXIES_KYPROXY_H
#define NURVO_PROXIES_KYPROXY_H

#include "Xp/Xp.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

//-----------------------------------------------------------------------------
// Proxy kinds: 1-6 the core proxies, 7-70 the block proxies (there is no 26).
enum KyProxyType : int
{
    KY_PROXY_NONE = 0,
    KY_PROXY_CORE_DEBUG = 1,
    KY_PROXY_CORE_EVENT = 2,
    KY_PROXY_CORE_IOCONFIG = 3,
    KY_PROXY_CORE_PROPS = 4,
    KY_PROXY_CORE_TOD = 5,
    KY_PROXY_CORE_VPD = 6,
    KY_PROXY_ACCUFIFO = 7,
    KY_PROXY_ASIRX = 8,
    KY_PROXY_ASITXG = 9,
    KY_PROXY_ASITXSER = 10,
    KY_PROXY_BURSTFIFO = 11,
    KY_PROXY_CDMAC = 12,
    KY_PROXY_CHSDIRX = 13,
    KY_PROXY_CHSDIRXPHYONLY = 14,
    KY_PROXY_CONSTSINK = 15,
    KY_PROXY_CONSTSOURCE = 16,
    KY_PROXY_DISEQC = 17,
    KY_PROXY_DATACDC = 18,
    KY_PROXY_DATAFIFO = 19,
    KY_PROXY_DDRFIFO = 20,
    KY_PROXY_DDRFRONT = 21,
    KY_PROXY_GENLOCKCTRL = 22,
    KY_PROXY_GPSTIME = 23,
    KY_PROXY_I2CM = 24,
    KY_PROXY_IOSERIN = 25,
    KY_PROXY_IQFIR = 27,
    KY_PROXY_IQJESD = 28,
    KY_PROXY_IQMISC = 29,
    KY_PROXY_IQNOISE = 30,
    KY_PROXY_IQSYNC = 31,
    KY_PROXY_IQUNPCK = 32,
    KY_PROXY_IQUP = 33,
    KY_PROXY_KA = 34,
    KY_PROXY_LEDB = 35,
    KY_PROXY_NW = 36,
    KY_PROXY_LMH1981 = 37,
    KY_PROXY_REBOOT = 38,
    KY_PROXY_S12GTO3G = 39,
    KY_PROXY_SDITXPHY = 40,
    KY_PROXY_SDIDMX12G = 41,
    KY_PROXY_SDIMUX12G = 42,
    KY_PROXY_SDIRX = 43,
    KY_PROXY_SDIRXF = 44,
    KY_PROXY_SDIRXP = 45,
    KY_PROXY_SDITXF = 46,
    KY_PROXY_SDITXP = 47,
    KY_PROXY_SDIXCFG = 48,
    KY_PROXY_SENSTEMP = 49,
    KY_PROXY_SI2166ITF = 50,
    KY_PROXY_SPIM = 51,
    KY_PROXY_SPIMF = 52,
    KY_PROXY_SPIPROM = 53,
    KY_PROXY_ST425LR = 54,
    KY_PROXY_SWITCH = 55,
    KY_PROXY_TEMPFANMGR = 56,
    KY_PROXY_TODCLKCTRL = 57,
    KY_PROXY_TSRXFMT = 58,
    KY_PROXY_IO_KESTREL = 59,
    KY_PROXY_ATTNCTRL_KESTREL = 60,
    KY_PROXY_AD5320_OSPREY = 61,
    KY_PROXY_ADS4246_OSPREY = 62,
    KY_PROXY_DATASTMUX_OSPREY = 63,
    KY_PROXY_IQFIR_OSPREY = 64,
    KY_PROXY_IQCGRAB_OSPREY = 65,
    KY_PROXY_IQPWR_OSPREY = 66,
    KY_PROXY_IQSRCOSPREY_OSPREY = 67,
    KY_PROXY_LNBH25_OSPREY = 68,
    KY_PROXY_S2STATS_OSPREY = 69,
    KY_PROXY_S2CRDEMOD_OSPREY = 70,
};

// Exclusive-access commands; sent to the driver as command cmd - 1.
enum KyExclAccessCmd : int
{
    KY_EXCL_ACCESS_ACQUIRE = 1,
    KY_EXCL_ACCESS_RELEASE = 2,
    KY_EXCL_ACCESS_PROBE = 3,
    KY_EXCL_ACCESS_CHECK = 4,
};

// Operational mode of a block, and the state it reports back.
enum KyOperationalMode : int
{
    KY_OPMODE_IDLE = 0,
    KY_OPMODE_STANDBY = 1,
    KY_OPMODE_RUN = 2,
};
typedef KyOperationalMode KyOperationalStatus;

// A driver version; versions compare part by part in field order.
struct KyVersion
{
    int m_Major = -1;
    int m_Minor = -1;
    int m_Micro = -1;
    int m_Build = -1;

    KyVersion() = default;
    KyVersion(int major, int minor, int micro, int build)
        : m_Major(major), m_Minor(minor), m_Micro(micro), m_Build(build)
    {}
    // Negative, zero or positive as this version is below, equal to or above
    // the other.
    int Compare(const KyVersion& other) const;
    bool operator<(const KyVersion& other) const { return Compare(other) < 0; }
    bool operator==(const KyVersion& other) const { return Compare(other) == 0; }
};

//-----------------------------------------------------------------------------
// Request codes: the Linux read-write form with the driver's request-union
// size S and request number nr of a block.
constexpr unsigned KY_IOCTL_TYPE_BLOCK = 0xCD;      // framed by the size header
constexpr unsigned KY_IOCTL_TYPE_EVENT = 0xCC;      // not framed

constexpr unsigned KyIoctlCode(unsigned type, unsigned unionSize, unsigned nr)
{
    return 0xC0000000u + unionSize * 65536u + type * 256u + nr;
}
constexpr unsigned KyBlockIoctl(unsigned unionSize, unsigned nr)
{
    return KyIoctlCode(KY_IOCTL_TYPE_BLOCK, unionSize, nr);
}

// The core's own requests.
constexpr unsigned KY_IOCTL_DRIVER_VERSION = KyBlockIoctl(16, 0x60);     // 0xC010CD60
constexpr unsigned KY_IOCTL_DEVICE_INFO = KyBlockIoctl(96, 0x61);        // 0xC060CD61
constexpr unsigned KY_IOCTL_EXCL_ACCESS = KyBlockIoctl(16, 0x69);        // 0xC010CD69
constexpr unsigned KY_IOCTL_NW_DRIVER_VERSION = KyBlockIoctl(16, 0x9C);  // 0xC010CD9C

constexpr size_t KY_REQUEST_HEADER_SIZE = 16;
constexpr int KY_PROPERTY_NAME_SIZE = 50;       // with its terminator
constexpr size_t KY_DEVICE_INFO_SIZE = 96;

//-----------------------------------------------------------------------------
// A request or reply buffer of exact size, zero-filled, allocated without
// throwing: Valid() is false when the allocation failed.
class KyProxyBuffer
{
public:
    explicit KyProxyBuffer(size_t size);
    ~KyProxyBuffer();
    KyProxyBuffer(const KyProxyBuffer&) = delete;
    KyProxyBuffer& operator=(const KyProxyBuffer&) = delete;
    KyProxyBuffer(KyProxyBuffer&& other) noexcept : m_pData(other.m_pData), m_Size(other.m_Size)
    {
        other.m_pData = nullptr;
        other.m_Size = 0;
    }

    bool Valid() const { return m_pData != nullptr || m_Size == 0; }
    unsigned char* Data() { return m_pData; }
    const unsigned char* Data() const { return m_pData; }
    unsigned Size() const { return static_cast<unsigned>(m_Size); }

    // Little-endian fields (the hosts are little-endian).
    template <class T>
    void Put(size_t offset, T value)
    {
        std::memcpy(m_pData + offset, &value, sizeof(T));
    }
    template <class T>
    T Get(size_t offset) const
    {
        T value;
        std::memcpy(&value, m_pData + offset, sizeof(T));
        return value;
    }
    void PutBytes(size_t offset, const void* data, size_t size);
    // A NUL-terminated name in a field of the given size (the caller checked
    // that it fits).
    void PutName(size_t offset, const char* name, size_t fieldSize);

private:
    unsigned char* m_pData = nullptr;
    size_t m_Size;
};

// A block request: the common header and room for the payload.
class KyProxyRequest : public KyProxyBuffer
{
public:
    KyProxyRequest(int uuid, int port, int command, size_t payload, int qualifier = -1);
};

//-----------------------------------------------------------------------------
// The proxy base.
class KyProxy
{
public:
    KyProxy(IXpDriver* driver, KyProxyType type, const std::string& role, int port, int uuid);
    virtual ~KyProxy();
    KyProxy(const KyProxy&) = delete;
    KyProxy& operator=(const KyProxy&) = delete;

    virtual KyProxyType Type() const = 0;
    virtual NURVO_RESULT ExclusiveAccess(KyExclAccessCmd cmd);

    IXpDriver* Driver() const { return m_pDriver; }
    const std::string& Role() const { return m_Role; }
    int PortIndex() const { return m_PortIndex; }
    int InstanceUuid() const { return m_InstanceUuid; }

    // Exclusive access for an identity (uuid, port) on a driver object, shared
    // by the proxies and the device core.
    static NURVO_RESULT ExclusiveAccess(IXpDriver* driver, int uuid, int port, KyExclAccessCmd cmd);

protected:
    // Copies the identity of another proxy (protocol layers that are proxies).
    void CopyIdentity(const KyProxy& other);

    // A request of this proxy: header {uuid, port, command, qualifier}.
    KyProxyRequest NewRequest(int command, size_t payload, int qualifier = -1) const
    {
        return KyProxyRequest(m_InstanceUuid, m_PortIndex, command, payload, qualifier);
    }
    // One driver request with the proxy's request code: the request, and the
    // reply buffer (null for a request without reply). 4127 for a buffer whose
    // allocation failed, 4098 without a driver object; otherwise the driver
    // call's result.
    NURVO_RESULT Send(unsigned code, KyProxyBuffer& request, KyProxyBuffer* reply) const;
    // Sends a request whose payload is 32-bit words and reads the reply.
    NURVO_RESULT Query(unsigned code, int command, const int32_t* words, size_t count, KyProxyBuffer& reply) const;
    // Sends a request without payload (or with one argument word) and reads
    // one 32-bit word, stored only on success.
    NURVO_RESULT GetWord(unsigned code, int command, int32_t& value) const;
    NURVO_RESULT GetWord(unsigned code, int command, int32_t& value, int32_t argument) const;
    // Sends a request whose payload is 32-bit words.
    NURVO_RESULT SetWords(unsigned code, int command, const int32_t* words, size_t count) const;
    NURVO_RESULT SetWord(unsigned code, int command, int32_t value) const { return SetWords(code, command, &value, 1); }

    // An enumeration word: a get stores a reply in [low, high] (4098 for
    // another value), a set sends only a value in [low, high] (4140 without
    // a request otherwise).
    template <class E>
    NURVO_RESULT GetEnum(unsigned code, int command, int low, int high, E& value) const
    {
        int32_t word = 0;
        NURVO_RESULT result = GetWord(code, command, word);
        if (result != NURVO_OK)
            return result;
        if (word < low || word > high)
            return NURVO_E_DEV_DRIVER;
        value = static_cast<E>(word);
        return NURVO_OK;
    }
    template <class E>
    NURVO_RESULT SetEnum(unsigned code, int command, int low, int high, E value) const
    {
        const int32_t word = static_cast<int32_t>(value);
        if (word < low || word > high)
            return NURVO_E_INVALID_ARG;
        return SetWord(code, command, word);
    }
    // Sends a request without payload.
    NURVO_RESULT Command(unsigned code, int command) const { return SetWords(code, command, nullptr, 0); }

    // Operational mode: the common set and get; withStandby false for the
    // blocks that know only idle and run.
    NURVO_RESULT SetOpMode(unsigned code, int command, KyOperationalMode mode, bool withStandby = true) const;
    NURVO_RESULT GetOpMode(unsigned code, int command, KyOperationalMode& mode, bool withStandby = true) const;

    // Byte transfers of the bus and flash blocks: the request (header, fixed
    // words and the data) and a reply of a 32-bit count and at most maxRead
    // bytes. A count above maxRead gives 4155 with nothing copied; otherwise
    // the bytes land in buffer and the count in read.
    NURVO_RESULT Transfer(unsigned code, int command, const int32_t* words, size_t numWords,
                          const void* data, int dataLength, int maxRead, void* buffer,
                          int* read) const;
    // The flash and PROM forms: a read and a write of length bytes at start.
    NURVO_RESULT ReadAt(unsigned code, int command, unsigned char* buffer, int start, int length, int& read) const;
    NURVO_RESULT WriteAt(unsigned code, int command, const unsigned char* data, int start, int length) const;

    IXpDriver* m_pDriver;
    KyProxyType m_ProxyType;
    std::string m_Role;
    int m_PortIndex;
    int m_InstanceUuid;
};

// Fixes the proxy type of a concrete proxy class.
template <KyProxyType T>
class KyProxyBase : public KyProxy
{
public:
    static constexpr KyProxyType PROXY_TYPE = T;

    KyProxyBase(IXpDriver* driver, const std::string& role, int port, int uuid)
        : KyProxy(driver, T, role, port, uuid)
    {}
    KyProxyType Type() const override { return T; }
};

// The identity of a proxy inside collections: its type and role.
struct KyProxyId
{
    KyProxyType m_Type = KY_PROXY_NONE;
    std::string m_Role;

    KyProxyId() = default;
    KyProxyId(KyProxyType type, const std::string& role) : m_Type(type), m_Role(role) {}
    // By type, then by role byte-wise over the shorter length, shorter first.
    bool operator<(const KyProxyId& other) const;
    bool operator==(const KyProxyId& other) const { return m_Type == other.m_Type && m_Role == other.m_Role; }
};

#endif // NURVO_PROXIES_KYPROXY_H
