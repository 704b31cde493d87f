/*
 * Answers WS-Discovery probes for one device over UDP multicast, with replies that can be altered
 * by command. Start joins the group on the device's interface and starts a thread in Serve, which
 * hands each datagram to the hooks, parses it and, if it asks for the right type, sends the sender
 * one Reply for each kind the hooks list. StandInDiscoveryHooks is shared between the commands and
 * that thread, under its own lock. As the thread is detached and not joined, the StandInDiscovery,
 * its device and its hooks must all last as long as the thread runs.
 */
#include "StandInDiscovery.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <sstream>

// The global set first: it holds the SOAP header with the addressing fields.
#include "nurvo_soap_globalH.h"
#include "NurvoSoapH.h"
#include "Soap/ZepNamespaces.h"

namespace {

const char Group[] = "239.255.255.250";
constexpr unsigned short DiscoveryPort = 3702;
const char ProbeMatchesAction[] = "http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches";
const char AnonymousRole[] = "http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous";

// Returns the first stretch of text from open to close, both included, or an empty string if
// either is missing. In "a[1]b" with "[" and "]", begin is 1 and end is 3, so 3 characters from
// position 1 give "[1]".
std::string Between(const std::string& text, const std::string& open, const std::string& close)
{
    const size_t begin = text.find(open);
    if (begin == std::string::npos)
        return {};
    const size_t end = text.find(close, begin);
    return end == std::string::npos ? std::string() : text.substr(begin, end + close.size() - begin);
}

// The namespace table of the replies with the Nurvo row's URI replaced.
std::vector<struct Namespace> Table(const char* nurvo)
{
    std::vector<struct Namespace> table;
    for (const struct Namespace* n = NurvoSoap::SoapEnumNamespace; n->id != nullptr; n++)
    {
        // Copies the row's pointers, not its strings, so a replacement URI must live as long as
        // the table.
        table.push_back(*n);
        if (nurvo != nullptr && std::strcmp(n->id, "Nurvo") == 0)
            table.back().ns = nurvo;
    }
    // gSOAP finds the end of the table by a row with a null id, and the loop above stops before
    // copying that one.
    table.push_back({nullptr, nullptr, nullptr, nullptr});
    return table;
}

// Send callback for gSOAP, which may pass a message in several pieces; hence the append. Needs
// s->user to point to the receiving string.
int Capture(struct soap* s, const char* data, size_t n)
{
    static_cast<std::string*>(s->user)->append(data, n);
    return SOAP_OK;
}

} // namespace

//-----------------------------------------------------------------------------

bool StandInDiscoveryHooks::OpenLog(const std::string& path, std::string& error)
{
    // Empties an existing file. m_Log is set without the lock, so call this before the serving
    // thread starts.
    m_Log = fopen(path.c_str(), "wb");
    if (m_Log == nullptr)
    {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

// Back to one normal reply for a probe. The recorded probes and the log stay, so probe indexes
// remain valid.
void StandInDiscoveryHooks::Clear()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Replies = {"normal"};
    m_Flood = 1;
}

// Runs one command line and returns its one-line answer. An unknown command gives an empty string
// rather than an ERROR text, which lets the caller tell it from a command that failed.
std::string StandInDiscoveryHooks::Control(const std::string& line)
{
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    std::lock_guard<std::mutex> lock(m_Lock);
    if (cmd == "probes")
        return "probes " + std::to_string(m_Probes.size());
    if (cmd == "probe")
    {
        size_t index = 0;
        if (!(in >> index) || index >= m_Probes.size())
            return "ERROR no such probe";
        std::string text;
        // Keeps the answer on one line: a line feed becomes a backslash and an n, and carriage
        // returns are dropped.
        for (char c : m_Probes[index])
        {
            if (c == '\n')
                text += "\\n";
            else if (c != '\r')
                text += c;
        }
        return text;
    }
    if (cmd == "probe-replies")
    {
        // Collected apart from m_Replies, so an unknown kind leaves the earlier setting untouched.
        // Order and repeats are kept: "normal normal" answers a probe twice. "none" adds nothing,
        // so alone it silences the device.
        std::vector<std::string> replies;
        std::string kind;
        while (in >> kind)
        {
            const bool known = kind == "normal" || kind == "no-extension" || kind == "two-matches"
                               || kind == "extra-child" || kind == "foreign-host"
                               || kind == "nurvo-v2" || kind == "hostname" || kind == "none"
                               || kind.rfind("xaddrs=", 0) == 0;
            if (!known)
                return "ERROR unknown reply " + kind;
            if (kind != "none")
                replies.push_back(kind);
        }
        m_Replies = replies;
        return "OK";
    }
    if (cmd == "probe-flood")
    {
        int n = 0;
        if (!(in >> n) || n < 0)
            return "ERROR probe-flood needs a count";
        // 0 suppresses the answers, while probes are still recorded.
        m_Flood = n;
        return "OK";
    }
    return {};
}

// Records a probe and returns a copy of the reply kinds, so a command arriving while the answers
// are built affects only later probes.
std::vector<std::string> StandInDiscoveryHooks::Probe(const std::string& where,
                                                      const std::string& probe)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Probes.push_back(probe);
    if (m_Log != nullptr)
    {
        // The length in the heading tells a reader of the log where the raw bytes end, as a probe
        // may itself contain line feeds.
        fprintf(m_Log, "=== Probe %s %zu\n", where.c_str(), probe.size());
        fwrite(probe.data(), 1, probe.size(), m_Log);
        fputc('\n', m_Log);
        // Hands the entry to the system at once, so it is not lost if the process is killed.
        fflush(m_Log);
    }
    return m_Replies;
}

int StandInDiscoveryHooks::Flood()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Flood;
}

//-----------------------------------------------------------------------------

StandInDiscovery::StandInDiscovery(StandInDevice& device, int xaddrsPort,
                                   StandInDiscoveryHooks& hooks)
    : m_Device(device), m_XAddrsPort(xaddrsPort), m_Hooks(hooks)
{
}

// Destroying a joinable std::thread would terminate the process, and a join could wait forever
// since Serve has no stop signal.
StandInDiscovery::~StandInDiscovery()
{
    // The serving thread runs until the process ends.
    if (m_Thread.joinable())
        m_Thread.detach();
}

bool StandInDiscovery::Start(std::string& error)
{
    in_addr local = {}, group = {};
    if (inet_pton(AF_INET, m_Device.Ip().c_str(), &local) != 1)
    {
        error = "discovery needs an IPv4 address, not " + m_Device.Ip();
        return false;
    }
    inet_pton(AF_INET, Group, &group);
    m_Socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1, off = 0;
    sockaddr_in bound = {};
    bound.sin_family = AF_INET;
    bound.sin_port = htons(DiscoveryPort);
    // Bound to any address because multicast datagrams are addressed to the group, not to the
    // device's own address. The membership below picks the interface.
    bound.sin_addr.s_addr = htonl(INADDR_ANY);
    ip_mreq membership = {};
    membership.imr_multiaddr = group;
    membership.imr_interface = local;
    // Only the probes that reach the device's own interface, however many
    // responders share the port.
    if (m_Socket < 0 || setsockopt(m_Socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0
        || setsockopt(m_Socket, IPPROTO_IP, IP_MULTICAST_ALL, &off, sizeof off) != 0
        || bind(m_Socket, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0
        || setsockopt(m_Socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0)
    {
        // Built before close, which may change errno.
        error = "cannot join " + std::string(Group) + " on " + m_Device.Ip() + ": "
                + strerror(errno);
        if (m_Socket >= 0)
            close(m_Socket);
        m_Socket = -1;
        return false;
    }
    // Started last, as Serve uses m_Socket from its first step.
    m_Thread = std::thread([this] { Serve(); });
    return true;
}

// Builds one reply as XML text. Most variations go in through the fields before gSOAP writes the
// message; the kinds that add, repeat or remove elements are made by editing the finished text.
std::string StandInDiscovery::Reply(const std::string& kind, const char* relatesTo)
{
    const char* nurvo = nullptr;
    if (kind == "foreign-host")
        nurvo = "http://other.example/ws/v1/nurvo";
    else if (kind == "nurvo-v2")
        nurvo = "http://" NURVO_SOAP_HOST "/ws/v2/nurvo";
    // gSOAP keeps only the pointer to the table, so it has to outlive the context freed below.
    const std::vector<struct Namespace> table = Table(nurvo);

    std::string xml;
    struct soap* s = soap_new();
    soap_set_namespaces(s, table.data());
    s->user = &xml;
    s->fsend = Capture;
    // Written to the string only: no socket is opened or closed.
    s->fopen = [](struct soap*, const char*, const char*, int) -> SOAP_SOCKET { return 0; };
    s->fclose = [](struct soap*) { return SOAP_OK; };

    const StandInDevice::Descriptor d = m_Device.GetDescriptor();
    const std::string serial = std::to_string(d.m_Serial);
    // Shared by all devices in the process and atomic because each has its own thread. For serial
    // 1234 with the count at 2 the id ends in 1234-2, while the endpoint address below stays the
    // same for every reply.
    static std::atomic<unsigned> replies{0};
    std::string messageId = "urn:uuid:" + serial + "-" + std::to_string(replies++);
    std::string address = "urn:uuid:nurvo-" + serial;
    std::string xaddrs = "http://" + m_Device.Ip() + ":" + std::to_string(m_XAddrsPort) + "/";
    if (kind == "hostname")
        xaddrs = "http://" + m_Device.Name() + ".local:" + std::to_string(m_XAddrsPort) + "/";
    else if (kind.rfind("xaddrs=", 0) == 0)
        xaddrs = kind.substr(7);
    // These are local, writable strings because the gSOAP fields take plain char pointers; they
    // must stay unchanged until the message is sent.
    std::string types = "Nurvo:ZEP";
    std::string related = relatesTo != nullptr ? relatesTo : "";
    std::string to = AnonymousRole, action = ProbeMatchesAction;

    ::SOAP_ENV__Header header;
    ::soap_default_SOAP_ENV__Header(s, &header);
    ::_wsa__RelatesTo relates;
    ::soap_default_wsa__Relationship(s, &relates);
    relates.__item = &related[0];
    header.wsa__MessageID = &messageId[0];
    header.wsa__RelatesTo = &relates;
    header.wsa__To = &to[0];
    header.wsa__Action = &action[0];
    s->header = &header;

    NurvoSoap::wsd__ProbeMatchType match;
    NurvoSoap::soap_default_wsd__ProbeMatchType(s, &match);
    match.wsa__EndpointReference.wsa__Address = &address[0];
    match.wsd__Types = &types[0];
    match.wsd__XAddrs = &xaddrs[0];
    match.wsd__MetadataVersion = 1;
    NurvoSoap::Nurvo__ZepDeviceInfoShort& info = match.Nurvo__DeviceInfoShort;
    info.Serial = d.m_Serial;
    info.TypeNumber = d.m_TypeNumber;
    info.FirmwareVersion = d.m_FirmwareVersion;
    info.FirmwareVariant = d.m_FirmwareVariant;
    uint32_t ip = 0;
    int64_t mac = 0;
    // Packs the first octet highest, the reverse of the key in ManufAttach: 10, 0, 0, 5 give
    // 0x0A000005. The field is a signed int, so a first octet of 128 or more shows as a negative
    // number.
    for (int i = 0; i < 4; i++)
        ip = (ip << 8) | d.m_Ip[i];
    for (int i = 0; i < 6; i++)
        mac = (mac << 8) | d.m_Mac[i];
    info.Ip = static_cast<int>(ip);
    info.Mac = mac;
    info.OpMode = d.m_OpMode;
    info.Port = m_XAddrsPort;
    // The endpoint is not contacted: the callbacks set above take the place of opening, sending
    // and closing.
    NurvoSoap::soap_send_wsd__ProbeMatches(s, "soap.udp://0.0.0.0:3702", nullptr, match);
    // The header lives on this stack, so it is unhooked before the context is cleaned up.
    s->header = nullptr;
    s->user = nullptr;
    soap_destroy(s);
    soap_end(s);
    soap_free(s);

    const std::string info0 = "<Nurvo:DeviceInfoShort>", info1 = "</Nurvo:DeviceInfoShort>";
    if (kind == "no-extension")
    {
        // If the element is not found, it is empty, find returns 0 and nothing is erased. The
        // search needs the opening tag written without attributes.
        const std::string element = Between(xml, info0, info1);
        xml.erase(xml.find(element), element.size());
    }
    else if (kind == "extra-child" && xml.find(info1) != std::string::npos)
        xml.insert(xml.find(info1), "<Extra>1</Extra>");
    else if (kind == "two-matches")
    {
        const std::string element = Between(xml, "<wsd:ProbeMatch>", "</wsd:ProbeMatch>");
        // Puts the copy right behind the first match, so both stay inside the same enclosing
        // element.
        xml.insert(xml.find(element) + element.size(), element);
    }
    return xml;
}

void StandInDiscovery::Serve()
{
    // Larger than the biggest UDP payload, so no datagram is cut short.
    std::vector<char> buffer(65536);
    for (;;)
    {
        sockaddr_in from = {};
        // Reset for each datagram, since recvfrom overwrites it with the length of the sender's
        // address.
        socklen_t fromLength = sizeof from;
        const ssize_t n = recvfrom(m_Socket, buffer.data(), buffer.size(), 0,
                                   reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            // Errors other than an interrupted call end the thread, and the device stops answering
            // probes.
            return;
        }
        const std::string probe(buffer.data(), static_cast<size_t>(n));
        char sender[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &from.sin_addr, sender, sizeof sender);
        // Called before parsing, so malformed probes and those for other types are recorded too.
        const std::vector<std::string> replies = m_Hooks.Probe(
            m_Device.Ip() + " from " + sender + ":" + std::to_string(ntohs(from.sin_port)), probe);

        // Read as the library writes it: strict, with the probe's table.
        struct soap* s = soap_new1(SOAP_XML_STRICT);
        soap_set_namespaces(s, NurvoSoap::SoapEnumNamespace);
        std::istringstream in(probe);
        s->is = &in;
        struct NurvoSoap::wsd__Probe message;
        NurvoSoap::soap_default_wsd__Probe(s, &message);
        // The whole Types text has to match: a probe without types, or one listing further types,
        // gets no answer.
        const bool ours = NurvoSoap::soap_recv_wsd__Probe(s, &message) == SOAP_OK
                          && message.wsd__ProbeType.wsd__Types != nullptr
                          && std::strcmp(message.wsd__ProbeType.wsd__Types, "Nurvo:ZEP") == 0;
        std::vector<std::string> answers;
        if (ours)
        {
            // Points into memory owned by the context, so the replies are built before the cleanup
            // below; answers then holds its own copies.
            const char* id = s->header != nullptr ? s->header->wsa__MessageID : nullptr;
            for (const std::string& kind : replies)
                answers.push_back(Reply(kind, id));
        }
        s->is = nullptr;
        soap_destroy(s);
        soap_end(s);
        soap_free(s);

        const int flood = m_Hooks.Flood();
        // Repeats the whole set rather than each answer: two answers and a flood of 3 give six
        // datagrams, in the order 1, 2, 1, 2, 1, 2. They go straight to the probe's sender, and a
        // failed send is ignored so that the loop carries on.
        for (int i = 0; i < flood; i++)
        {
            for (const std::string& answer : answers)
                (void)sendto(m_Socket, answer.data(), answer.size(), 0,
                             reinterpret_cast<sockaddr*>(&from), fromLength);
        }
    }
}
