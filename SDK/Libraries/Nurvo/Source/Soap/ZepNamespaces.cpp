/*
 * Defines the tables that bind the XML prefixes of the generated code to namespace URIs at run
 * time. Macros build the entries, and each table joins the four standard ones, those of its port
 * and an end mark. A context with the wrong table cannot match the elements of its port. The
 * global table at the end knows only the standard prefixes, so a port's own table must be
 * installed before a call.
 */
#include "Soap/ZepNamespaces.h"

// Each entry: prefix, URI, the URI pattern accepted on input ("*" matches any
// run of characters), and a slot the runtime fills while reading.
#define NURVO_SOAP_STANDARD_ENTRIES \
    { "SOAP-ENV", "http://www.w3.org/2003/05/soap-envelope", \
      "http://www.w3.org/*/soap-envelope", nullptr }, \
    { "SOAP-ENC", "http://www.w3.org/2003/05/soap-encoding", \
      "http://www.w3.org/*/soap-encoding", nullptr }, \
    { "xsi", "http://www.w3.org/2001/XMLSchema-instance", \
      "http://www.w3.org/*/XMLSchema-instance", nullptr }, \
    { "xsd", "http://www.w3.org/2001/XMLSchema", \
      "http://www.w3.org/*/XMLSchema", nullptr }

// The version part is "v1" on output and "*" on input: "KyDev" sends a path of
// /ws/v1/nurvo/KyDevice but also accepts /ws/v2/nurvo/KyDevice. The arguments must be string
// literals, as they are joined at compile time.
#define NURVO_SOAP_ENTRY(prefix, before, after) \
    { prefix, "http://" NURVO_SOAP_HOST before "v1" after, \
      "http://" NURVO_SOAP_HOST before "*" after, nullptr }

#define NURVO_SOAP_NURVO   NURVO_SOAP_ENTRY("Nurvo", "/ws/", "/nurvo")
#define NURVO_SOAP_KYDEV   NURVO_SOAP_ENTRY("KyDev", "/ws/", "/nurvo/KyDevice")
#define NURVO_SOAP_KYINP   NURVO_SOAP_ENTRY("KyInp", "/ws/", "/nurvo/KyInpChannel")
#define NURVO_SOAP_KYOUTP  NURVO_SOAP_ENTRY("KyOutp", "/ws/", "/nurvo/KyOutpChannel")
// Unlike the channel ports, this path and the next have no "/nurvo" part.
#define NURVO_SOAP_KYMANUF NURVO_SOAP_ENTRY("KyManuf", "/ws/", "/KyManuf")
#define NURVO_SOAP_KYDBG   NURVO_SOAP_ENTRY("KyDbg", "/ws/", "/KyDebug")
// The runtime stops at the null prefix; no length is stored.
#define NURVO_SOAP_END     { nullptr, nullptr, nullptr, nullptr }

namespace NurvoSoap {

const struct Namespace NamespaceKyDeviceRpc[] = {
    NURVO_SOAP_STANDARD_ENTRIES, NURVO_SOAP_NURVO, NURVO_SOAP_KYDEV, NURVO_SOAP_END
};
const struct Namespace NamespaceKyInpChannelRpc[] = {
    NURVO_SOAP_STANDARD_ENTRIES, NURVO_SOAP_KYINP, NURVO_SOAP_END
};
const struct Namespace NamespaceKyOutpChannelRpc[] = {
    NURVO_SOAP_STANDARD_ENTRIES, NURVO_SOAP_KYOUTP, NURVO_SOAP_END
};
const struct Namespace NamespaceKyManufRpc[] = {
    NURVO_SOAP_STANDARD_ENTRIES, NURVO_SOAP_NURVO, NURVO_SOAP_KYMANUF, NURVO_SOAP_END
};
const struct Namespace NamespaceKyDebugRpc[] = {
    NURVO_SOAP_STANDARD_ENTRIES, NURVO_SOAP_KYDBG, NURVO_SOAP_END
};
// The two discovery entries have no input pattern, so only their exact URIs match.
const struct Namespace SoapEnumNamespace[] = {
    NURVO_SOAP_STANDARD_ENTRIES,
    { "wsa", "http://schemas.xmlsoap.org/ws/2004/08/addressing", nullptr, nullptr },
    { "wsd", "http://schemas.xmlsoap.org/ws/2005/04/discovery", nullptr, nullptr },
    NURVO_SOAP_NURVO, NURVO_SOAP_END
};
const struct Namespace NamespaceZepAllPorts[] = {
    NURVO_SOAP_STANDARD_ENTRIES, NURVO_SOAP_NURVO, NURVO_SOAP_KYDEV, NURVO_SOAP_KYINP,
    NURVO_SOAP_KYOUTP, NURVO_SOAP_KYMANUF, NURVO_SOAP_KYDBG, NURVO_SOAP_END
};

} // namespace NurvoSoap

// The runtime library gives every new context this table; the proxies and
// servers replace it with their own.
struct Namespace namespaces[] = {
    NURVO_SOAP_STANDARD_ENTRIES, NURVO_SOAP_END
};
