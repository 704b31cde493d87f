// The discovery messages as generated: the probe's shape and header, and
// what strict input makes of the replies devices send.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

// The global set first: the namespaced set hides its SOAP header.
#include "nurvo_soap_globalH.h"
#include "NurvoSoapH.h"
#include "Soap/ZepNamespaces.h"

using namespace NurvoSoap;

namespace {

// Relies on the joining of adjacent string literals, so the path has to be a literal too.
#define NURVO_URI(path) "http://" NURVO_SOAP_HOST path

// A context with the probe's namespace table, freed at the end.
class Context
{
public:
    explicit Context(soap_mode mode = SOAP_IO_DEFAULT)
        : m_pSoap(soap_new1(mode))
    {
        soap_set_namespaces(m_pSoap, SoapEnumNamespace);
    }
    ~Context()
    {
        // Objects and data held by the context have to go before the context itself.
        soap_destroy(m_pSoap);
        soap_end(m_pSoap);
        soap_free(m_pSoap);
    }
    // A copy would free the same context twice.
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    struct soap* operator->() { return m_pSoap; }
    struct soap* operator*() { return m_pSoap; }

private:
    struct soap* m_pSoap;
};

// Builds a reply with a complete addressing header around the body. The extension's namespace is a
// parameter so that a case can send the same elements under another URI while the prefix stays the
// same.
std::string Envelope(const std::string& body, const std::string& nurvo = NURVO_URI("/ws/v1/nurvo"))
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\""
           " xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\""
           " xmlns:wsd=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\""
           " xmlns:Nurvo=\"" + nurvo + "\">"
           "<SOAP-ENV:Header><wsa:MessageID>uuid:1</wsa:MessageID>"
           "<wsa:RelatesTo>12345678-0001-0000d0</wsa:RelatesTo>"
           "<wsa:To>http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous</wsa:To>"
           "<wsa:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches</wsa:Action>"
           "</SOAP-ENV:Header><SOAP-ENV:Body>" + body + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

const char kInfo[] = "<Serial>3100000017</Serial><TypeNumber>2160</TypeNumber>"
                     "<FirmwareVersion>12</FirmwareVersion><FirmwareVariant>1</FirmwareVariant>"
                     "<Ip>0</Ip><Mac>88189137859</Mac><OpMode>2</OpMode><Port>8000</Port>";

// Address and types are fixed; the caller supplies the rest, so a case can leave out or add single
// elements.
std::string Match(const std::string& inside)
{
    return "<wsd:ProbeMatch><wsa:EndpointReference><wsa:Address>urn:uuid:dev1</wsa:Address>"
           "</wsa:EndpointReference><wsd:Types>Nurvo:ZEP</wsd:Types>" + inside + "</wsd:ProbeMatch>";
}

std::string FullMatch()
{
    return Match("<wsd:XAddrs>http://10.0.0.5:8000/</wsd:XAddrs>"
                 "<wsd:MetadataVersion>1</wsd:MetadataVersion>"
                 "<Nurvo:DeviceInfoShort>" + std::string(kInfo) + "</Nurvo:DeviceInfoShort>");
}

// The context is freed on return together with the strings the message points to, so callers go by
// the returned error and must not follow those pointers.
int Receive(const std::string& xml, soap_mode mode, struct wsd__ProbeMatches& message)
{
    Context c(mode);
    std::istringstream in(xml);
    c->is = &in;
    const int error = soap_recv_wsd__ProbeMatches(*c, &message);
    // Keep the strings the message points into beyond the context: only the
    // numbers are looked at below.
    return error;
}

TEST(ZepDiscoveryTest, TheProbeHasOneMoreLevelAndTheAddressingHeader)
{
    Context c;
    // What the context writes, caught before any socket.
    std::string xml;
    // The send callback is a plain function pointer and cannot capture, so it finds the string
    // through the context's user field.
    c->user = &xml;
    c->fsend = [](struct soap* s, const char* data, size_t n) {
        static_cast<std::string*>(s->user)->append(data, n);
        return SOAP_OK;
    };
    // No socket is opened, and none closed.
    c->fopen = [](struct soap*, const char*, const char*, int) -> SOAP_SOCKET { return 0; };
    // The open callback returned 0 without opening anything, so the default close must not be left
    // to act on that descriptor.
    c->fclose = [](struct soap*) { return SOAP_OK; };
    ::SOAP_ENV__Header header;
    ::soap_default_SOAP_ENV__Header(*c, &header);
    // Arrays rather than literals, because the header's fields are pointers to writable
    // characters.
    char id[] = "5e0c2a10-1f2e-0003d0";
    char to[] = "urn:schemas-xmlsoap-org:ws:2005:04:discovery";
    char action[] = "http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe";
    ::_wsa__ReplyTo replyTo;
    ::soap_default_wsa__EndpointReferenceType(*c, &replyTo);
    char anonymous[] = "http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous";
    replyTo.wsa__Address = anonymous;
    header.wsa__MessageID = id;
    header.wsa__To = to;
    header.wsa__Action = action;
    header.wsa__ReplyTo = &replyTo;
    // The context just borrows the header, which lives on this function's stack along with the
    // texts it points to.
    c->header = &header;
    struct wsd__ProbeType probe;
    soap_default_wsd__ProbeType(*c, &probe);
    char types[] = "Nurvo:ZEP";
    probe.wsd__Types = types;
    // The endpoint looks like a real multicast target, but the callbacks above send the output to
    // the string.
    ASSERT_EQ(SOAP_OK, soap_send_wsd__Probe(*c, "soap.udp://239.255.255.250:3702", nullptr, probe));
    // Taken away again so that the context does not keep a pointer to the local header.
    c->header = nullptr;
    const size_t body = xml.find("<SOAP-ENV:Body>");
    ASSERT_NE(std::string::npos, body) << xml;
    // The types sit in a ProbeType element inside Probe, which is the additional level the test is
    // named for.
    const std::string expected = "<SOAP-ENV:Body><wsd:Probe><wsd:ProbeType><wsd:Types>Nurvo:ZEP"
                                 "</wsd:Types></wsd:ProbeType></wsd:Probe></SOAP-ENV:Body>";
    EXPECT_EQ(expected, xml.substr(body, expected.size()));
    const std::string head = xml.substr(0, body);
    // In the header's order, empty fields left out.
    const std::string fields[] = {
        "<wsa:MessageID>5e0c2a10-1f2e-0003d0</wsa:MessageID>",
        "<wsa:ReplyTo><wsa:Address>" + std::string(anonymous) + "</wsa:Address></wsa:ReplyTo>",
        "<wsa:To>urn:schemas-xmlsoap-org:ws:2005:04:discovery</wsa:To>",
        "<wsa:Action>" + std::string(action) + "</wsa:Action>",
    };
    // Each search starts where the previous field was found, so a field that comes too early is
    // not found. When one is missing the position stays, and the remaining fields are still
    // checked.
    size_t at = 0;
    for (const std::string& field : fields)
    {
        const size_t found = head.find(field, at);
        EXPECT_NE(std::string::npos, found) << field << "\n" << head;
        if (found != std::string::npos)
            at = found;
    }
    // RelatesTo was left at its default and so must not be written at all, not even as an empty
    // element.
    EXPECT_EQ(std::string::npos, head.find("RelatesTo"));
    EXPECT_EQ(std::string::npos, head.find("xsi:type"));
}

// Runs each reply through strict and lenient input. Lenient input accepts all of these, so the
// rows differ in what strict input refuses.
TEST(ZepDiscoveryTest, StrictInputOfProbeMatches)
{
    struct Case
    {
        const char* Name;
        std::string Xml;
        int Strict;     // the error under strict input
        int Lenient;    // and without it
    };
    // The runtime reports the unknown child of a record without room for
    // arbitrary elements by its own code.
    const int AnyError = -1;
    const std::string info = "<Nurvo:DeviceInfoShort>" + std::string(kInfo) + "</Nurvo:DeviceInfoShort>";
    const std::string metadata = "<wsd:MetadataVersion>1</wsd:MetadataVersion>";
    // The message has room for one match, so strict input stops at a second with a tag mismatch,
    // while a missing match, extension or metadata version is an occurrence error. XAddrs may be
    // missing. The extension is still recognised in its version 2 namespace, but under another
    // host it is not, so it counts as missing.
    const Case cases[] = {
        {"complete", Envelope("<wsd:ProbeMatches>" + FullMatch() + "</wsd:ProbeMatches>"),
         SOAP_OK, SOAP_OK},
        {"two matches",
         Envelope("<wsd:ProbeMatches>" + FullMatch() + FullMatch() + "</wsd:ProbeMatches>"),
         SOAP_TAG_MISMATCH, SOAP_OK},
        {"no match", Envelope("<wsd:ProbeMatches></wsd:ProbeMatches>"), SOAP_OCCURS, SOAP_OK},
        {"no extension", Envelope("<wsd:ProbeMatches>" + Match(metadata) + "</wsd:ProbeMatches>"),
         SOAP_OCCURS, SOAP_OK},
        {"no metadata version",
         Envelope("<wsd:ProbeMatches>" + Match(info) + "</wsd:ProbeMatches>"), SOAP_OCCURS,
         SOAP_OK},
        {"no XAddrs", Envelope("<wsd:ProbeMatches>" + Match(metadata + info) + "</wsd:ProbeMatches>"),
         SOAP_OK, SOAP_OK},
        {"extra child of the extension",
         Envelope("<wsd:ProbeMatches>"
                  + Match(metadata + "<Nurvo:DeviceInfoShort>" + kInfo
                          + "<Extra>1</Extra></Nurvo:DeviceInfoShort>")
                  + "</wsd:ProbeMatches>"),
         AnyError, SOAP_OK},
        {"extra child of the match",
         Envelope("<wsd:ProbeMatches>" + Match(metadata + info + "<Extra>1</Extra>")
                  + "</wsd:ProbeMatches>"),
         SOAP_OK, SOAP_OK},
        {"extension of version 2",
         Envelope("<wsd:ProbeMatches>" + FullMatch() + "</wsd:ProbeMatches>",
                  NURVO_URI("/ws/v2/nurvo")),
         SOAP_OK, SOAP_OK},
        {"extension of another host",
         Envelope("<wsd:ProbeMatches>" + FullMatch() + "</wsd:ProbeMatches>",
                  "http://other.example/ws/v1/nurvo"),
         SOAP_OCCURS, SOAP_OK},
    };
    for (const Case& c : cases)
    {
        struct wsd__ProbeMatches strict;
        const int error = Receive(c.Xml, SOAP_XML_STRICT, strict);
        // This row requires that the read fails but not with which code.
        if (c.Strict == AnyError)
            EXPECT_NE(SOAP_OK, error) << c.Name;
        else
            EXPECT_EQ(c.Strict, error) << c.Name;
        // A second message, so that the lenient read does not start from what the strict one left.
        struct wsd__ProbeMatches lenient;
        EXPECT_EQ(c.Lenient, Receive(c.Xml, SOAP_IO_DEFAULT, lenient)) << c.Name;
    }
}

TEST(ZepDiscoveryTest, TheMatchIsRead)
{
    // The context lives to the end of the test, unlike the one in Receive, so the strings of the
    // message can be compared here.
    Context c(SOAP_XML_STRICT);
    std::istringstream in(Envelope("<wsd:ProbeMatches>" + FullMatch() + "</wsd:ProbeMatches>"));
    c->is = &in;
    struct wsd__ProbeMatches message;
    ASSERT_EQ(SOAP_OK, soap_recv_wsd__ProbeMatches(*c, &message));
    const wsd__ProbeMatchType& match = message.wsd__ProbeMatch;
    EXPECT_STREQ("http://10.0.0.5:8000/", match.wsd__XAddrs);
    EXPECT_EQ(1u, match.wsd__MetadataVersion);
    // The serial exceeds a signed 32-bit number and the Mac below exceeds 32 bits altogether, so a
    // field that is too narrow would show.
    EXPECT_EQ(3100000017LL, match.Nurvo__DeviceInfoShort.Serial);
    EXPECT_EQ(2160, match.Nurvo__DeviceInfoShort.TypeNumber);
    EXPECT_EQ(88189137859LL, match.Nurvo__DeviceInfoShort.Mac);
    EXPECT_EQ(2, match.Nurvo__DeviceInfoShort.OpMode);
    // Stops the test here if no header was read, as the next check goes through the pointer.
    ASSERT_NE(nullptr, c->header);
    // The value comes from the header in Envelope; a missing element is compared as an empty
    // string, which fails the test instead of crashing it.
    EXPECT_STREQ("12345678-0001-0000d0", c->header->wsa__RelatesTo != nullptr
                                             ? c->header->wsa__RelatesTo->__item
                                             : "");
}

// The texts carry the namespace prefix, wsd or wsa, both when written and when read back.
TEST(ZepDiscoveryTest, EnumerationTexts)
{
    Context c;
    EXPECT_STREQ("wsd:MatchingRuleNotSupported",
                 soap_wsd__FaultCodeType2s(*c, wsd__MatchingRuleNotSupported));
    EXPECT_STREQ("wsa:EndpointUnavailable",
                 NurvoSoap::soap_wsa__FaultSubcodeValues2s(*c, NurvoSoap::wsa__EndpointUnavailable));
    wsd__RelationshipType value = static_cast<wsd__RelationshipType>(5);
    // The result reports whether the text was known and the value comes back through the pointer,
    // so both are checked.
    EXPECT_EQ(SOAP_OK, soap_s2wsd__RelationshipType(*c, "wsd:Suppression", &value));
    EXPECT_EQ(wsd__Suppression, value);
}

} // namespace
