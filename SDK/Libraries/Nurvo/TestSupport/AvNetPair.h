// Two network namespaces joined as the AV-over-IP card's tests and
// benchmarks join them: device eth1 (MAC macA, subnet.1/24) of one and eth2
// (MAC macB, subnet.2/24) of the other on a veth pair, multicast routed to
// each.
#ifndef NURVO_TESTSUPPORT_AVNETPAIR_H
#define NURVO_TESTSUPPORT_AVNETPAIR_H

#include "NetNamespace.h"

#include <string>

// False with the failing command's output in error.
inline bool AvJoinNamespaces(NetNamespace& a, const char* macA, NetNamespace& b, const char* macB,
                             const std::string& subnet, std::string& error)
{
    if (!NetNamespace::AddVethPair(a, "eth1", macA, b, "eth2", macB) || !a.Ip("addr add " + subnet + ".1/24 dev eth1") ||
        !b.Ip("addr add " + subnet + ".2/24 dev eth2") || !a.Ip("route add 224.0.0.0/4 dev eth1") ||
        !b.Ip("route add 224.0.0.0/4 dev eth2"))
    {
        error = a.Error() + b.Error();
        return false;
    }
    return true;
}

#endif // NURVO_TESTSUPPORT_AVNETPAIR_H
