// Finding the network-attached devices a host can reach: the background
// service's shared list when the service runs, else a WS-Discovery probe out
// of every multicast-capable interface.
#ifndef NURVO_NETDEVICE_ZEPENUM_H
#define NURVO_NETDEVICE_ZEPENUM_H

#include "NetDevice/ZepListEnum.h"

#include "stdsoap2.h"

#include <cstddef>
#include <cstdint>

class ZepEnum
{
public:
    // Consecutive socket errors that end a probe's receive loop like a quiet
    // receive time-out.
    static constexpr int MaxSocketErrors = 3;
    // Seconds without a reply that end a probe.
    static constexpr int QuietSeconds = 1;

    ZepEnum();
    virtual ~ZepEnum();
    ZepEnum(const ZepEnum&) = delete;
    ZepEnum& operator=(const ZepEnum&) = delete;

    // Fills entries with the devices found; count is the capacity on entry
    // and the number written on return. forceDiscovery asks the service for
    // a fresh discovery first. False only when the service's list is not
    // available and the host's interfaces cannot be listed.
    bool ZepEnumerateDevices(NurvoService::ZepListEntry* entries, int& count,
                             bool forceDiscovery);
    // One probe out of the interface with IPv4 address interfaceIp; count as
    // above. False when there is no room or the probe cannot be sent.
    bool ZepEnumerateDevicesIf(NurvoService::ZepListEntry* entries, int& count,
                               const unsigned char* interfaceIp);

    // A WS-Addressing message id (no URN prefix); callers pass 50 bytes.
    void GenerateMessageId(char* buffer, size_t size);

    // The socket-open hook of a probe's context: the toolkit's own routine,
    // then the multicast interface of the probe.
    static SOAP_SOCKET SoapFOpen(struct soap* soap, const char* endpoint, const char* host, int port);

    // Reads "http://a.b.c.d:port" from a ProbeMatch's XAddrs: numbers that
    // are missing stay 0 (all of them for a null text). False when an
    // address number is above 255.
    static bool ParseXAddrs(const char* xaddrs, uint8_t* ip, uint32_t& port);
    // Unpacks a MAC address held in the low 48 bits, first byte in bits
    // 47-40.
    static void UnpackMac(int64_t value, uint8_t* mac);
    // Removes every entry whose IPv4 and MAC address equal those of an
    // earlier one, keeping the order; the number left.
    static int RemoveDuplicates(NurvoService::ZepListEntry* entries, int count);

protected:
    // Called on every probe's context once it is set up, before the probe
    // is sent.
    virtual void PrepareContext(struct soap*) {}

private:
    uint32_t m_MessageCounter;
};

#endif // NURVO_NETDEVICE_ZEPENUM_H
