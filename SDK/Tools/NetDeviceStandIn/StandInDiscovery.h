// The WS-Discovery side of the network-device stand-in: one responder per
// device joins 239.255.255.250:3702 on the device's interface, logs every
// probe and answers a probe for the types "Nurvo:ZEP" with one ProbeMatches
// message, sent back to the prober. Hooks (shared by every responder of the
// process) make the answers wrong in the ways devices get them wrong.
#ifndef NURVO_TOOLS_STANDINDISCOVERY_H
#define NURVO_TOOLS_STANDINDISCOVERY_H

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "StandInDevice.h"

// What the responders do and have seen; control commands (one line each):
//   probe-replies <kind>...   each probe is answered by these replies, in
//                             order: normal, no-extension (no
//                             Nurvo:DeviceInfoShort), two-matches,
//                             extra-child (an unknown element inside the
//                             extension), foreign-host (the Nurvo namespace
//                             on another host), nurvo-v2 (its path
//                             /ws/v2/nurvo), hostname (XAddrs with a host
//                             name), xaddrs=<text> (that XAddrs), none
//   probe-flood <n>           the replies are sent n times
//   probes                    "probes <n>": probes received so far
//   probe <i>                 the i-th probe (from 0) as received, line
//                             breaks as "\n"
//   clear                     default replies, once
class StandInDiscoveryHooks
{
public:
    bool OpenLog(const std::string& path, std::string& error);
    // The answer line, or empty when the command is not one of these.
    std::string Control(const std::string& line);
    void Clear();

    // Logs a probe; the replies to send, each repeated Flood() times.
    std::vector<std::string> Probe(const std::string& where, const std::string& probe);
    int Flood();

private:
    std::mutex m_Lock;
    std::vector<std::string> m_Replies{"normal"};
    int m_Flood = 1;
    std::vector<std::string> m_Probes;
    FILE* m_Log = nullptr;
};

class StandInDiscovery
{
public:
    // xaddrsPort: the port written into XAddrs (the device port).
    StandInDiscovery(StandInDevice& device, int xaddrsPort, StandInDiscoveryHooks& hooks);
    ~StandInDiscovery();
    StandInDiscovery(const StandInDiscovery&) = delete;
    StandInDiscovery& operator=(const StandInDiscovery&) = delete;

    // Binds, joins the group on the device's interface and starts serving.
    bool Start(std::string& error);

    // The ProbeMatches message answering a probe with message id relatesTo,
    // made as the reply kind says.
    std::string Reply(const std::string& kind, const char* relatesTo);

private:
    void Serve();

    StandInDevice& m_Device;
    int m_XAddrsPort;
    StandInDiscoveryHooks& m_Hooks;
    int m_Socket = -1;
    std::thread m_Thread;
};

#endif // NURVO_TOOLS_STANDINDISCOVERY_H
