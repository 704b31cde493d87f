/*
 * Lists the network-attached devices a host can reach in an array the caller provides. The
 * background service's shared list is asked first; when it cannot be opened, one multicast probe
 * goes out of each interface in turn and the replies are gathered until the network falls quiet or
 * the array is full. Each probe has a gSOAP context of its own, which points to a header and a
 * hook on the prober's stack and so must be released before that function returns. The message
 * counter is the one piece of state kept between probes.
 */
#include "NetDevice/ZepEnum.h"

#include "Xp/NwUtility.h"
#include "Xp/XpSocketHeaders.h"
#include "Xp/XpUtil.h"

// The global set first: it holds the SOAP header with the addressing fields.
#include "nurvo_soap_globalH.h"
#include "NurvoSoapH.h"
#include "Soap/ZepNamespaces.h"


#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

using NurvoService::ZepListEntry;

namespace {

const char ProbeEndpoint[] = "soap.udp://239.255.255.250:3702";
const char DiscoveryTo[] = "urn:schemas-xmlsoap-org:ws:2005:04:discovery";
const char ProbeAction[] = "http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe";
const char AnonymousRole[] = "http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous";
const char ProbeTypes[] = "Nurvo:ZEP";
// The longest id has 26 characters: 8, 4 and 4 hex digits, two dashes and a counter of up to 8
// digits.
constexpr size_t MessageIdSize = 50;

// What the socket-open hook of one probe needs; lives on the prober's stack.
struct OpenHook
{
    // The toolkit's open routine, saved before SoapFOpen takes its place in the context.
    SOAP_SOCKET (*m_Open)(struct soap*, const char*, const char*, int);
    struct in_addr m_Interface;
};

// Frees the context's data, then closes its socket: the UDP flag keeps the
// toolkit's disconnect step from closing it, so it goes first.
void Release(struct soap* soap)
{
    // Both point into the prober's stack frame, so they are dropped before the toolkit cleans up
    // the context.
    soap->header = nullptr;
    soap->user = nullptr;
    soap_destroy(soap);
    soap_end(soap);
    soap->omode &= ~SOAP_IO_UDP;
    soap_free(soap);
}

// SOAP_EOF with errnum 0 is the receive time-out and no error; the receive loop handles that case
// before it asks here.
bool SocketError(int error, int errnum)
{
    if (error == SOAP_TCP_ERROR || error == SOAP_UDP_ERROR)
        return true;
    return error == SOAP_EOF && errnum != 0;
}

void Fill(const NurvoSoap::wsd__ProbeMatchType& match, const uint8_t* ip, uint32_t port,
          ZepListEntry& entry)
{
    const NurvoSoap::Nurvo__ZepDeviceInfoShort& info = match.Nurvo__DeviceInfoShort;
    // Cleared as a whole, so that a field the reply does not supply reads as 0.
    std::memset(&entry, 0, sizeof(entry));
    entry.m_Serial = info.Serial;
    entry.m_TypeNumber = static_cast<uint32_t>(info.TypeNumber);
    entry.m_FirmwareVersion = static_cast<uint32_t>(info.FirmwareVersion);
    entry.m_FirmwareVariant = static_cast<uint32_t>(info.FirmwareVariant);
    std::memcpy(entry.m_Ip, ip, 4);
    ZepEnum::UnpackMac(info.Mac, entry.m_Mac);
    entry.m_OperationMode = static_cast<uint32_t>(info.OpMode);
    entry.m_Port = port;
}

} // namespace

ZepEnum::ZepEnum()
    : m_MessageCounter(208)
{
}

ZepEnum::~ZepEnum() = default;

// Joins the time in seconds, the low and then the high half of the tick count, and the counter.
// Ticks 0x00012345 with the first counter value, 208, end the id in "2345-0001d0". The counter
// tells apart ids made within the same tick.
void ZepEnum::GenerateMessageId(char* buffer, size_t size)
{
    const uint32_t seconds = static_cast<uint32_t>(time(nullptr));
    const uint32_t ticks = XpUtil::GetTickCount();
    snprintf(buffer, size, "%08x-%04x-%04x%02x", seconds, ticks & 0xFFFFu, (ticks >> 16) & 0xFFFFu,
             m_MessageCounter);
    m_MessageCounter++;
}

SOAP_SOCKET ZepEnum::SoapFOpen(struct soap* soap, const char* endpoint, const char* host, int port)
{
    const OpenHook* hook = static_cast<const OpenHook*>(soap->user);
    const SOAP_SOCKET socket = hook->m_Open(soap, endpoint, host, port);
    // A failed open is handed back as it is. The option's result is ignored, so the probe is still
    // sent when the interface cannot be set.
    if (soap_valid_socket(socket))
    {
        // Without it the probe would leave by the default route only.
        // (Winsock takes the value as characters.)
        struct in_addr interfaceAddress = hook->m_Interface;
        (void)setsockopt(socket, IPPROTO_IP, IP_MULTICAST_IF, reinterpret_cast<char*>(&interfaceAddress),
                         sizeof(interfaceAddress));
    }
    return socket;
}

bool ZepEnum::ParseXAddrs(const char* xaddrs, uint8_t* ip, uint32_t& port)
{
    // Read wide so that a number beyond 32 bits cannot wrap into range.
    unsigned long numbers[5] = {};
    // The number of fields read is not needed: those sscanf does not reach keep the 0 set above.
    if (xaddrs != nullptr)
        (void)sscanf(xaddrs, "http://%lu.%lu.%lu.%lu:%lu", &numbers[0], &numbers[1], &numbers[2],
                     &numbers[3], &numbers[4]);
    // All four numbers are checked before any is stored, so a refused text leaves ip and port
    // untouched.
    for (int i = 0; i < 4; i++)
    {
        // Refused rather than cut to the low byte, which would name another
        // host.
        if (numbers[i] > 255)
            return false;
    }
    for (int i = 0; i < 4; i++)
        ip[i] = static_cast<uint8_t>(numbers[i]);
    port = static_cast<uint32_t>(numbers[4]);
    return true;
}

void ZepEnum::UnpackMac(int64_t value, uint8_t* mac)
{
    // Unsigned, so that the shifts are plain bit moves. The value 0x001122334455 gives the bytes
    // 00 11 22 33 44 55.
    const uint64_t bits = static_cast<uint64_t>(value);
    for (int i = 0; i < 6; i++)
        mac[i] = static_cast<uint8_t>(bits >> (8 * (5 - i)));
}

// Compacts the array in place: for A, B, A, C the second A is skipped, C moves to index 2 and the
// result is 3.
int ZepEnum::RemoveDuplicates(ZepListEntry* entries, int count)
{
    int kept = 0;
    for (int i = 0; i < count; i++)
    {
        bool seen = false;
        for (int j = 0; j < kept && !seen; j++)
            seen = std::memcmp(entries[j].m_Ip, entries[i].m_Ip, 4) == 0
                   && std::memcmp(entries[j].m_Mac, entries[i].m_Mac, 6) == 0;
        if (seen)
            continue;
        if (kept != i)
            entries[kept] = entries[i];
        kept++;
    }
    return kept;
}

bool ZepEnum::ZepEnumerateDevices(ZepListEntry* entries, int& count, bool forceDiscovery)
{
    const int capacity = count;
    count = 0;

    NurvoService::ZepListEnum list;
    // Once the service's list opens, its content is final, even when it is empty; no probe
    // follows.
    if (list.Init(forceDiscovery))
    {
        list.Reset();
        int copied = 0;
        // The capacity is tested first, so Next is never given a slot past the end.
        while (copied < capacity && list.Next(entries[copied]))
            copied++;
        list.Uninit();
        count = copied;
        return true;
    }

    std::vector<_IpItfInfo> interfaces(capacity > 0 ? static_cast<size_t>(capacity) : 0);
    int interfaceCount = 0;
    if (NwUtility::GetInterfaces(capacity, interfaceCount,
                                 interfaces.empty() ? nullptr : interfaces.data())
        != NURVO_OK)
        return false;

    int found = 0;
    int probed = 0;
    for (int i = 0; i < interfaceCount; i++)
    {
        // Room goes in as the space left and comes back as the number written: with a capacity of
        // 10 and 4 found, the next probe gets 6 slots from index 4 on.
        int room = capacity - found;
        if (room <= 0)
            break;
        probed++;
        if (ZepEnumerateDevicesIf(entries + found, room, interfaces[i].m_IpV4))
            found += room;
    }
    // A device reachable through two interfaces answers both probes and is listed twice until
    // here.
    if (probed > 1)
        found = RemoveDuplicates(entries, found);
    count = found;
    return true;
}

bool ZepEnum::ZepEnumerateDevicesIf(ZepListEntry* entries, int& count,
                                    const unsigned char* interfaceIp)
{
    const int capacity = count;
    if (capacity <= 0)
        return false;

    struct soap* soap = soap_new1(SOAP_IO_UDP);
    if (soap == nullptr)
        return false;
    soap_set_namespaces(soap, NurvoSoap::SoapEnumNamespace);
    soap_set_imode(soap, SOAP_XML_STRICT);
    soap->connect_flags = SO_BROADCAST;
    soap->recv_timeout = QuietSeconds;
    soap->send_timeout = 1;
    OpenHook hook;
    // Must be read before the next lines replace it, or the hook would call itself without end.
    hook.m_Open = soap->fopen;
    std::memcpy(&hook.m_Interface, interfaceIp, 4);
    soap->user = &hook;
    soap->fopen = SoapFOpen;
    PrepareContext(soap);

    char messageId[MessageIdSize];
    GenerateMessageId(messageId, sizeof(messageId));
    ::SOAP_ENV__Header header;
    ::soap_default_SOAP_ENV__Header(soap, &header);
    ::_wsa__ReplyTo replyTo;
    ::soap_default_wsa__EndpointReferenceType(soap, &replyTo);
    replyTo.wsa__Address = const_cast<char*>(AnonymousRole);
    header.wsa__MessageID = messageId;
    header.wsa__To = const_cast<char*>(DiscoveryTo);
    header.wsa__Action = const_cast<char*>(ProbeAction);
    header.wsa__ReplyTo = &replyTo;
    soap->header = &header;

    NurvoSoap::wsd__ProbeType probe;
    NurvoSoap::soap_default_wsd__ProbeType(soap, &probe);
    probe.wsd__Types = const_cast<char*>(ProbeTypes);
    if (NurvoSoap::soap_send_wsd__Probe(soap, ProbeEndpoint, nullptr, probe) != SOAP_OK)
    {
        Release(soap);
        return false;
    }

    int found = 0;
    int socketErrors = 0;
    while (found < capacity)
    {
        // The reply's header is the context's own, never the probe's.
        soap->header = nullptr;
        struct NurvoSoap::wsd__ProbeMatches message;
        NurvoSoap::soap_default_wsd__ProbeMatches(soap, &message);
        const int error = NurvoSoap::soap_recv_wsd__ProbeMatches(soap, &message);
        if (error == SOAP_OK)
        {
            socketErrors = 0;
            const NurvoSoap::wsd__ProbeMatchType& match = message.wsd__ProbeMatch;
            uint8_t ip[4];
            uint32_t port = 0;
            // A slot is used up only when the address is accepted; the next reply overwrites
            // nothing and skips nothing.
            if (ParseXAddrs(match.wsd__XAddrs, ip, port))
                Fill(match, ip, port, entries[found++]);
        }
        else if (error == SOAP_EOF && soap->errnum == 0)
        {
            break;      // quiet for the receive time-out
        }
        else if (SocketError(error, soap->errnum))
        {
            // A socket that fails at once would never fall quiet.
            if (++socketErrors >= MaxSocketErrors)
                break;
        }
        else
        {
            socketErrors = 0;   // a reply that does not parse or validate
        }
        // Frees what this reply allocated while the context stays usable. Fill has copied plain
        // values, so no entry points into the freed data.
        soap_destroy(soap);
        soap_end(soap);
    }
    // A probe that was sent but got no reply is still a success, with a count of 0.
    count = found;
    Release(soap);
    return true;
}
