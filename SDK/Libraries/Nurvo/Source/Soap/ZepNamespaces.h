// Namespace tables of the device service's SOAP ports. Each proxy installs
// its port's table on its context; a stand-in device serves all of them.
#ifndef NURVO_SOAP_ZEPNAMESPACES_H
#define NURVO_SOAP_ZEPNAMESPACES_H

#include <stdsoap2.h>

// The maker's web host of every service namespace URI ("http://" host path).
#define NURVO_SOAP_HOST "www.nurvo-devices.com"

namespace NurvoSoap {

// Standard entries, then "Nurvo" and "KyDev".
extern const struct Namespace NamespaceKyDeviceRpc[];
// Standard entries, then "KyInp".
extern const struct Namespace NamespaceKyInpChannelRpc[];
// Standard entries, then "KyOutp".
extern const struct Namespace NamespaceKyOutpChannelRpc[];
// Standard entries, then "Nurvo" and "KyManuf".
extern const struct Namespace NamespaceKyManufRpc[];
// Standard entries, then "KyDbg".
extern const struct Namespace NamespaceKyDebugRpc[];
// Standard entries, then "wsa", "wsd" and "Nurvo": the table of the
// discovery probe.
extern const struct Namespace SoapEnumNamespace[];
// Every prefix of the five ports: the table of a server that answers them all.
extern const struct Namespace NamespaceZepAllPorts[];

} // namespace NurvoSoap

#endif // NURVO_SOAP_ZEPNAMESPACES_H
