// The six device-wide core proxies of a block-based device: register debug
// access, driver events, I/O configuration, the driver's property store, the
// time-of-day clock and the VPD store. The device core creates one of each
// (port -1, uuid 0, empty role) when it opens and deletes them when it closes.
// Every operation is one driver request; all return 4098 without a driver
// object.
#ifndef NURVO_PROXIES_KYPROXYCOREBLOCKS_H
#define NURVO_PROXIES_KYPROXYCOREBLOCKS_H

#include "Hal/IKyHal.h"
#include "Proxies/KyProxy.h"

#include <vector>

constexpr unsigned KY_IOCTL_CORE_DEBUG = KyBlockIoctl(24, 0x67);                         // 0xC018CD67
constexpr unsigned KY_IOCTL_CORE_EVENT = KyIoctlCode(KY_IOCTL_TYPE_EVENT, 32, 0x68);     // 0xC020CC68
constexpr unsigned KY_IOCTL_CORE_IOCONFIG = KyBlockIoctl(24, 0x6B);                      // 0xC018CD6B
constexpr unsigned KY_IOCTL_CORE_PROPS = KyBlockIoctl(112, 0x6E);                        // 0xC070CD6E
constexpr unsigned KY_IOCTL_CORE_TOD = KyBlockIoctl(24, 0x7B);                           // 0xC018CD7B
constexpr unsigned KY_IOCTL_CORE_VPD = KyBlockIoctl(48, 0x7D);                           // 0xC030CD7D

// The selectors sent with every property-store query. The spare word is not
// sent.
struct KyPropertyFilter
{
    int m_PortIndex = -1;
    int m_TypeNumber = -1;
    int m_SubType = -1;
    int m_Spare = 0;
    int m_IdentityWord2 = 0;        // identity word 2 of the device information
    int m_FwSelector1 = 0;          // firmware version
    int m_FwSelector2 = -1;         // firmware variant

    KyPropertyFilter() = default;
    explicit KyPropertyFilter(int port) : m_PortIndex(port) {}
};

class KyProxyCORE_DEBUG : public KyProxyBase<KY_PROXY_CORE_DEBUG>
{
public:
    using KyProxyBase::KyProxyBase;
    NURVO_RESULT BulkRead(uint32_t start, int count, std::vector<uint32_t>& values);
    NURVO_RESULT ReadRegisters(const std::vector<uint32_t>& addresses, std::vector<KyAddrDataPair>& values);
    NURVO_RESULT WriteRegisters(const std::vector<KyAddrDataPair>& values);
};

class KyProxyCORE_EVENT : public KyProxyBase<KY_PROXY_CORE_EVENT>
{
public:
    using KyProxyBase::KyProxyBase;
    // Prepares the asynchronous event wait; the caller issues it through the
    // device core.
    NURVO_RESULT GetEventPrepIoCtl(IXpAsyncIoCtl* request);
    // Converts the completed wait into the library's event type and values.
    NURVO_RESULT GetEventGetResult(IXpAsyncIoCtl* request, int& type, int& value1, int& value2);
    // Mask of library event types 4 and 16, or -1 for every event.
    NURVO_RESULT Register(int mask);
    NURVO_RESULT SetEvent(int kind, int value1, int value2, bool flag);
    NURVO_RESULT Unregister();
};

class KyProxyCORE_IOCONFIG : public KyProxyBase<KY_PROXY_CORE_IOCONFIG>
{
public:
    using KyProxyBase::KyProxyBase;
    // The entries carry port number and group; the rest is filled.
    NURVO_RESULT Get(std::vector<KyIoConfig>& configs);
    NURVO_RESULT Set(const std::vector<KyIoConfig>& configs);
};

class KyProxyCORE_PROPS : public KyProxyBase<KY_PROXY_CORE_PROPS>
{
public:
    using KyProxyBase::KyProxyBase;
    // The value type is not sent; the caller narrows the value.
    NURVO_RESULT GetProperty(const char* name, const KyPropertyFilter& filter, _KyPropertyValueType type,
                             uint64_t& value);
    NURVO_RESULT GetProperty(const char* name, const KyPropertyFilter& filter, std::string& value);
    // count is the table's size whenever the driver answered; a table larger
    // than maxEntries gives 4097 with the entries untouched.
    NURVO_RESULT GetTable(const char* name, const KyPropertyFilter& filter, int maxEntries,
                          std::vector<_KyTableEntry>& entries, int& count);

private:
    NURVO_RESULT Query(int command, const char* name, const KyPropertyFilter& filter, int maxEntries,
                       KyProxyBuffer& reply);
};

class KyProxyCORE_TOD : public KyProxyBase<KY_PROXY_CORE_TOD>
{
public:
    using KyProxyBase::KyProxyBase;
    NURVO_RESULT AdjustTime(int64_t offset);
    NURVO_RESULT GetPhaseIncrement(KyFraction& increment);
    NURVO_RESULT GetProperties(uint32_t& value1, uint32_t& value2);
    NURVO_RESULT GetTime(KyTimeOfDay& time, uint32_t& word);
    NURVO_RESULT GetTime(KyTimeOfDay& time);
    NURVO_RESULT SetPhaseIncrement(const KyFraction& increment);
    NURVO_RESULT SetTime(const KyTimeOfDay& time);
    NURVO_RESULT AdjustPpm(int64_t value);
    // Counts of a 54 MHz reference clock derived from the time; 0 when the
    // time cannot be read (the read's result is returned).
    NURVO_RESULT GetRefClkCnt(uint64_t& count);
    NURVO_RESULT GetRefClkCnt(uint32_t& count);
};

// VPD section sets: 1 identifier, 2 read-only, 4 read-write.
class KyProxyCORE_VPD : public KyProxyBase<KY_PROXY_CORE_VPD>
{
public:
    using KyProxyBase::KyProxyBase;
    NURVO_RESULT Format(int sections, int flags);
    NURVO_RESULT GetProperties(KyVpdProperties& properties);
    // length in: the buffer's room (0: room for 65535 bytes); out: the item's
    // length. A null buffer asks for the length only.
    NURVO_RESULT ReadItem(int sections, const char* keyword, char* buffer, int& length, int trailing);
    NURVO_RESULT WriteItem(int sections, const char* keyword, const char* data, int length, int flags,
                           int trailing);
    NURVO_RESULT DeleteItem(int sections, const char* keyword, int flags, int trailing);
    NURVO_RESULT ReadRaw(int section, char* buffer, int start, int count, int trailing);
    NURVO_RESULT WriteRaw(int section, const char* data, int start, int count, int trailing);

private:
    NURVO_RESULT ItemRequest(int command, int sections, const char* keyword, int flags, int trailing,
                             const char* data, int length, char* buffer, int* readLength);
};

#endif // NURVO_PROXIES_KYPROXYCOREBLOCKS_H
