// Proxies of data-path blocks that the device model uses: the front end of
// the device's memory and the network block of an Ethernet port.
#ifndef NURVO_PROXIES_KYPROXYDATAPATH_H
#define NURVO_PROXIES_KYPROXYDATAPATH_H

#include "Proxies/KyProxy.h"

#include <vector>

constexpr unsigned KY_IOCTL_DDRFRONT = KyBlockIoctl(24, 0x9D);      // 0xC018CD9D
constexpr unsigned KY_IOCTL_NW = KyBlockIoctl(32, 0x97);            // 0xC020CD97
constexpr unsigned KY_IOCTL_NW_PIPE = KyBlockIoctl(32, 0x98);       // 0xC020CD98

// Word access to the device's memory at 32-bit addresses.
class KyProxyDDRFRONT : public KyProxyBase<KY_PROXY_DDRFRONT>
{
public:
    using KyProxyBase::KyProxyBase;
    NURVO_RESULT ReadAddress(uint32_t address, int count, std::vector<uint32_t>& words);
    NURVO_RESULT WriteAddress(uint32_t address, const std::vector<uint32_t>& words);
    NURVO_RESULT GetProperties(int& value, long long& size);
};

// The network block of an Ethernet port (its MAC address so far).
class KyProxyNw : public KyProxyBase<KY_PROXY_NW>
{
public:
    using KyProxyBase::KyProxyBase;
    // On success the 6 bytes are filled; otherwise they are left untouched.
    NURVO_RESULT GetMacAddress(unsigned char* mac);
};

#endif // NURVO_PROXIES_KYPROXYDATAPATH_H
