// The response readers fed hand-written replies through the stand-in's
// replay hook, and the stub's handling of faults, dropped connections and
// results the device scripts.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "ZepSoapClient.h"

using namespace NurvoSoap;

namespace {

// Relies on the joining of adjacent string literals, so the path has to be a literal itself.
#define NURVO_URI(path) "http://" NURVO_SOAP_HOST path

// A reply envelope declaring the standard prefixes and every port's prefix.
std::string ReaderEnvelope(const std::string& body, const std::string& extra = "")
{
    // The body goes in exactly as given, which lets a test send broken XML. The extra text lands
    // inside the envelope's start tag right after the last declaration, so it must begin with a
    // space.
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<SOAP-ENV:Envelope"
                       " xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\""
                       " xmlns:SOAP-ENC=\"http://www.w3.org/2003/05/soap-encoding\""
                       " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
                       " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
                       " xmlns:Nurvo=\"" NURVO_URI("/ws/v1/nurvo") "\""
                       " xmlns:KyDev=\"" NURVO_URI("/ws/v1/nurvo/KyDevice") "\""
                       " xmlns:KyInp=\"" NURVO_URI("/ws/v1/nurvo/KyInpChannel") "\""
                       " xmlns:KyOutp=\"" NURVO_URI("/ws/v1/nurvo/KyOutpChannel") "\""
                       " xmlns:KyManuf=\"" NURVO_URI("/ws/v1/KyManuf") "\""
                       " xmlns:KyDbg=\"" NURVO_URI("/ws/v1/KyDebug") "\"") +
           extra + "><SOAP-ENV:Body>" + body + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

const char kZepReaderTestAddress[] = "127.0.0.32";
using ZepReaderTest = ZepPeerTest<kZepReaderTestAddress>;

// The children arrive out of order, with an unknown nested element in front. The serial 3100000017
// is above the signed 32-bit range and is followed by a second one, 99; the result 0 is followed
// by 4097. In both cases the first must stand. One array carries encoding attributes and the other
// has none, and both must be read.
TEST_F(ZepReaderTest, ChildrenInAnyOrderFirstOfRepeatedWinsUnknownSkipped)
{
    ASSERT_TRUE(m_Peer.Reply(
        "KyDev:GetDescriptor",
        ReaderEnvelope("<KyDev:GetDescriptorResponse>"
                 "<Unknown><Deep>1</Deep></Unknown>"
                 "<ZepDeviceInfo>"
                 "<m-Port>3</m-Port>"
                 "<m-Mac SOAP-ENC:itemType=\"xsd:unsignedByte\" SOAP-ENC:arraySize=\"6\">"
                 "<item>0</item><item>20</item><item>244</item><item>161</item><item>178</item>"
                 "<item>195</item></m-Mac>"
                 "<m-Ip><item>10</item><item>0</item><item>0</item><item>2</item></m-Ip>"
                 "<m-OpMode>2</m-OpMode><m-FirmwareVariant>1</m-FirmwareVariant>"
                 "<m-FirmwareVersion>12</m-FirmwareVersion><m-TypeNumber>2160</m-TypeNumber>"
                 "<m-Serial>3100000017</m-Serial><m-Serial>99</m-Serial>"
                 "</ZepDeviceInfo>"
                 "<NurvoResult>0</NurvoResult><NurvoResult>4097</NurvoResult>"
                 "</KyDev:GetDescriptorResponse>")));
    ZepSoapClient c(NamespaceKyDeviceRpc);
    KyDev__GetDescriptorResponse r;
    ASSERT_EQ(SOAP_OK, soap_call_KyDev__GetDescriptor(*c, Dev().c_str(), nullptr, nullptr, r));
    EXPECT_EQ(0u, r.NurvoResult);
    const unsigned char ip[4] = {10, 0, 0, 2};
    // The address and port passed in are the ones from the reply, which may differ from one test
    // to another; the rest is compared with the helper's own defaults.
    ExpectDefaultDescriptor(r.ZepDeviceInfo, ip, 3);
}

// A fixed array holds four or six items; a surplus item is skipped and
// touches nothing beyond the array.
TEST_F(ZepReaderTest, SurplusItemOfAFixedArrayIsSkipped)
{
    ASSERT_TRUE(m_Peer.Reply(
        "KyDev:GetDescriptor",
        ReaderEnvelope("<KyDev:GetDescriptorResponse><NurvoResult>0</NurvoResult><ZepDeviceInfo>"
                 "<m-Ip><item>10</item><item>0</item><item>0</item><item>2</item><item>99</item>"
                 "</m-Ip><m-Mac><item>1</item><item>2</item><item>3</item><item>4</item>"
                 "<item>5</item><item>6</item><item>7</item></m-Mac><m-OpMode>5</m-OpMode>"
                 "</ZepDeviceInfo></KyDev:GetDescriptorResponse>")));
    ZepSoapClient c(NamespaceKyDeviceRpc);
    KyDev__GetDescriptorResponse r;
    ASSERT_EQ(SOAP_OK, soap_call_KyDev__GetDescriptor(*c, Dev().c_str(), nullptr, nullptr, r));
    const unsigned char ip[4] = {10, 0, 0, 2}, mac[6] = {1, 2, 3, 4, 5, 6};
    // The reply offers five address items and seven hardware address items; the first four and the
    // first six must be kept in order.
    EXPECT_EQ(0, memcmp(ip, r.ZepDeviceInfo.m_Ip, 4));
    EXPECT_EQ(0, memcmp(mac, r.ZepDeviceInfo.m_Mac, 6));
    // m-OpMode comes after both overlong arrays, so reading 5 shows that the reader found its
    // place again behind the surplus items.
    EXPECT_EQ(5, r.ZepDeviceInfo.m_OpMode);
    // The reply has no m-Port, so anything other than 0 would be a value that strayed in from
    // elsewhere.
    EXPECT_EQ(0, r.ZepDeviceInfo.m_Port);
}

// One hand-written reply to VpdRead and what the stub makes of it.
struct ReplyCase
{
    // Shown in the trace of a failure, as all the cases run in one test.
    const char* m_Name;
    std::string m_Body;
    // Needed when the body uses a prefix the standard envelope does not declare; starts with a
    // space, as ReaderEnvelope requires.
    std::string m_Extra;        // more namespace declarations on the envelope
    bool m_Ok;                  // the stub returns 0
    // Looked at only when m_Ok is false. The zero form is for replies that must be refused without
    // fixing the code they are refused with.
    int m_Error;                // else this code (0: any non-zero code)
    uint64_t m_Result;          // NurvoResult when the stub returned 0
    // A size of 3 also has the content compared with 1, 0, 2.
    int m_Bytes;                // VpdItem size when the stub returned 0
};

// The prefix decides the namespace of the response element, which is what the cases "v2" and
// "other" vary; the children stay the same.
std::string VpdReadResponse(const std::string& prefix, const std::string& children)
{
    return "<" + prefix + ":VpdReadResponse>" + children + "</" + prefix + ":VpdReadResponse>";
}

TEST_F(ZepReaderTest, HandWrittenReplies)
{
    const std::string item = "<VpdItem>AQAC</VpdItem>";
    // The wide result 4294967303 is 2^32 + 7, so a reader cutting it to 32 bits would report 7. A
    // reply without a result still returns SOAP_OK, but the record then holds 4166, so callers
    // must check the result and not just the return code. A different version in the namespace
    // path is accepted, a different port name is refused. The "not XML" body leaves its elements
    // open, so the envelope's closing tags meet them unmatched.
    const std::vector<ReplyCase> cases = {
        {"plain", VpdReadResponse("KyDev", "<NurvoResult>0</NurvoResult>" + item), "", true, 0, 0, 3},
        {"result after the item", VpdReadResponse("KyDev", item + "<NurvoResult>4118</NurvoResult>"),
         "", true, 0, 4118, 3},
        {"result wider than 32 bits",
         VpdReadResponse("KyDev", "<NurvoResult>4294967303</NurvoResult>"), "", true, 0,
         4294967303ull, 0},
        {"no result reads as a communication failure", VpdReadResponse("KyDev", item), "", true, 0,
         4166, 3},
        {"base64 type under any prefix",
         VpdReadResponse("KyDev", "<NurvoResult>0</NurvoResult><VpdItem xsi:type=\"b:base64Binary\""
                                  " xmlns:b=\"urn:elsewhere\">AQAC</VpdItem>"),
         "", true, 0, 0, 3},
        {"own type name",
         VpdReadResponse("KyDev", "<NurvoResult>0</NurvoResult><VpdItem xsi:type=\"Nurvo:VpdItem\">"
                                  "AQAC</VpdItem>"),
         "", true, 0, 0, 3},
        {"string type", VpdReadResponse("KyDev", "<NurvoResult>0</NurvoResult><VpdItem"
                                                 " xsi:type=\"xsd:string\">AQAC</VpdItem>"),
         "", false, SOAP_TYPE, 0, 0},
        {"mustUnderstand child",
         VpdReadResponse("KyDev", "<NurvoResult>0</NurvoResult><Extra"
                                  " SOAP-ENV:mustUnderstand=\"true\">1</Extra>"),
         "", false, SOAP_MUSTUNDERSTAND, 0, 0},
        {"another version of the namespace",
         VpdReadResponse("v2", "<NurvoResult>0</NurvoResult>" + item),
         " xmlns:v2=\"" NURVO_URI("/ws/v2/nurvo/KyDevice") "\"", true, 0, 0, 3},
        {"another path", VpdReadResponse("other", "<NurvoResult>0</NurvoResult>" + item),
         " xmlns:other=\"" NURVO_URI("/ws/v1/nurvo/KyOther") "\"", false, 0, 0, 0},
        {"another operation's response",
         "<KyDev:VpdWriteResponse><NurvoResult>0</NurvoResult></KyDev:VpdWriteResponse>", "", false,
         0, 0, 0},
        {"fault",
         "<SOAP-ENV:Fault><SOAP-ENV:Code><SOAP-ENV:Value>SOAP-ENV:Receiver</SOAP-ENV:Value>"
         "</SOAP-ENV:Code><SOAP-ENV:Reason><SOAP-ENV:Text xml:lang=\"en\">busy</SOAP-ENV:Text>"
         "</SOAP-ENV:Reason></SOAP-ENV:Fault>",
         "", false, SOAP_SVR_FAULT, 0, 0},
        {"not XML", "<KyDev:VpdReadResponse><NurvoResult>0", "", false, 0, 0, 0},
        {"one id on two elements",
         VpdReadResponse("KyDev", "<NurvoResult id=\"a\">0</NurvoResult><VpdItem id=\"a\">AQAC</VpdItem>"),
         "", false, SOAP_DUPLICATE_ID, 0, 0},
    };
    for (const ReplyCase& rc : cases)
    {
        SCOPED_TRACE(rc.m_Name);
        // Set before the call in each round, since all the cases answer the same operation.
        ASSERT_TRUE(m_Peer.Reply("KyDev:VpdRead", ReaderEnvelope(rc.m_Body, rc.m_Extra)));
        // A new context for each case, so that an error or a recorded element id from one reply
        // cannot affect the next.
        ZepSoapClient c(NamespaceKyDeviceRpc);
        KyDev__VpdReadResponse r;
        // The cast is there because the stub takes a non-const char pointer for the keyword.
        const int err = soap_call_KyDev__VpdRead(*c, Dev().c_str(), nullptr, 7,
                                                 const_cast<char*>("PN"), 0, r);
        if (rc.m_Ok)
        {
            ASSERT_EQ(SOAP_OK, err);
            EXPECT_EQ(rc.m_Result, r.NurvoResult);
            EXPECT_EQ(rc.m_Bytes, r.VpdItem.__size);
            // Cases without an item expect size 0 and have no bytes to compare.
            if (rc.m_Bytes == 3)
            {
                const unsigned char bytes[3] = {1, 0, 2};
                EXPECT_EQ(0, memcmp(bytes, r.VpdItem.__ptr, 3));
            }
        }
        else if (rc.m_Error != 0)
            EXPECT_EQ(rc.m_Error, err);
        else
            EXPECT_NE(SOAP_OK, err);
        // Stands outside the chain above because it adds to the error check: after a fault the
        // caller must not find a half-filled item in the record.
        if (rc.m_Error == SOAP_SVR_FAULT)
        {
            // The record stays at its defaults.
            EXPECT_EQ(nullptr, r.VpdItem.__ptr);
            EXPECT_EQ(0, r.VpdItem.__size);
        }
    }
}

// Both replies carry the result 0 and differ in the element name alone, so the name decides. The
// element formed the usual way, from the operation's name plus Response, is the one refused.
TEST_F(ZepReaderTest, SetIpParsIsAnsweredByItsChannelResponseOnly)
{
    struct Case
    {
        const char* m_Element;
        bool m_Ok;
    } cases[] = {{"KyOutp:ChannelSetIpParsResponse", true}, {"KyOutp:SetIpParsResponse", false}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.m_Element);
        ASSERT_TRUE(m_Peer.Reply("KyOutp:SetIpPars",
                                 ReaderEnvelope(std::string("<") + k.m_Element +
                                          "><NurvoResult>0</NurvoResult></" + k.m_Element + ">")));
        ZepSoapClient c(NamespaceKyOutpChannelRpc);
        KyOutp__ChannelSetIpParsResponse r;
        const int err = soap_call_KyOutp__SetIpPars(*c, Dev().c_str(), nullptr, 1, nullptr, r);
        if (k.m_Ok)
        {
            EXPECT_EQ(SOAP_OK, err);
            EXPECT_EQ(0u, r.NurvoResult);
        }
        else
            EXPECT_NE(SOAP_OK, err);
    }
}

// The same reply is read twice. By default the absent children become 0 and the call succeeds; in
// strict mode the call ends with SOAP_OCCURS.
TEST_F(ZepReaderTest, MissingChildrenAreDefaultsUnlessStrict)
{
    const std::string reply =
        ReaderEnvelope("<KyInp:GetDemodStatusResponse><NurvoResult>0</NurvoResult>"
                 "</KyInp:GetDemodStatusResponse>");
    // The reply is set again in each round, and each round has its own client, so the strict flag
    // stays with the second one.
    for (bool strict : {false, true})
    {
        SCOPED_TRACE(strict ? "strict" : "not strict");
        ASSERT_TRUE(m_Peer.Reply("KyInp:GetDemodStatus", reply));
        ZepSoapClient c(NamespaceKyInpChannelRpc);
        // An input-mode flag: it changes how the reply is read and has to be set before the call.
        if (strict)
            soap_set_imode(*c, SOAP_XML_STRICT);
        KyInp__GetDemodStatusResponse r;
        const int err = soap_call_KyInp__GetDemodStatus(*c, Dev().c_str(), nullptr, 1, r);
        if (strict)
        {
            EXPECT_EQ(SOAP_OCCURS, err);
            // The call failed as expected, so the record's values are not looked at.
            continue;
        }
        ASSERT_EQ(SOAP_OK, err);
        EXPECT_EQ(0u, r.NurvoResult);
        EXPECT_EQ(0, r.FLock);
        EXPECT_EQ(0, r.RLock);
        EXPECT_EQ(0, r.MER);
    }
}

// One reply has an empty element with start and end tags, the other a self-closing one. Both must
// give size 0 without an error.
TEST_F(ZepReaderTest, EmptyArraysAndBuffersReadAsEmpty)
{
    ASSERT_TRUE(m_Peer.Reply("KyInp:BlindScan",
                             ReaderEnvelope("<KyInp:BlindScanResponse><NurvoResult>0</NurvoResult>"
                                      "<Transmitter></Transmitter></KyInp:BlindScanResponse>")));
    // Both replies are in place before the first call; they belong to different operations and do
    // not displace each other.
    ASSERT_TRUE(m_Peer.Reply("KyInp:LnbSendDiseqcMsg",
                             ReaderEnvelope("<KyInp:LnbSendDiseqcMsgResponse><NurvoResult>0</NurvoResult>"
                                      "<MsgIn/></KyInp:LnbSendDiseqcMsgResponse>")));
    ZepSoapClient c(NamespaceKyInpChannelRpc);
    KyInp__BlindScanResponse scan;
    ASSERT_EQ(SOAP_OK, soap_call_KyInp__BlindScan(*c, Dev().c_str(), nullptr, 1, 4, 1000000,
                                                  3000000000LL, 3004000000LL, scan));
    EXPECT_EQ(0, scan.Transmitter.__size);
    KyInp__LnbSendDiseqcMsgResponse msg;
    // Three bytes go out while the reply's message is empty, so the size 0 checked below has to
    // come from the reply. The buffer only points at this local array, which therefore has to last
    // until the call returns.
    unsigned char out[] = {0xE0, 0x10, 0x38};
    Nurvo__Buffer buf;
    buf.__ptr = out;
    buf.__size = 3;
    ASSERT_EQ(SOAP_OK, soap_call_KyInp__LnbSendDiseqcMsg(*c, Dev().c_str(), nullptr, 1, buf, msg));
    EXPECT_EQ(0, msg.MsgIn.__size);
}

// The peer's hooks as the stub sees them.
TEST_F(ZepReaderTest, FaultDropAndScriptedResults)
{
    // One context serves the whole run of failures and successes below, so the later calls also
    // show that it can be used again after a fault, a dropped connection and a time-out.
    ZepSoapClient c(NamespaceKyDeviceRpc);
    KyDev__AttachResponse r;

    ASSERT_EQ("OK", m_Peer.Control("fault KyDev:Attach"));
    EXPECT_EQ(SOAP_SVR_FAULT, soap_call_KyDev__Attach(*c, Dev().c_str(), nullptr, nullptr, r));
    // A faulted call leaves the device id at 0, so it cannot be mistaken for an attached device.
    EXPECT_EQ(0u, r.DeviceId);

    // Each step clears the previous script first; otherwise the fault would still be in force when
    // the drop is tested.
    ASSERT_EQ("OK", m_Peer.Control("clear"));
    ASSERT_EQ("OK", m_Peer.Control("drop KyDev:Attach"));
    // Only failure is asked for, as the exact code depends on where the connection breaks.
    EXPECT_NE(SOAP_OK, soap_call_KyDev__Attach(*c, Dev().c_str(), nullptr, nullptr, r));

    // An answer slower than the context's receive time-out.
    ASSERT_EQ("OK", m_Peer.Control("clear"));
    // A positive recv_timeout counts in seconds, so the limit of 1 set next runs out before this
    // delay does. It goes back to 30 afterwards to keep the later calls off the short limit.
    ASSERT_EQ("OK", m_Peer.Control("delay KyDev:Attach 3000"));
    (*c)->recv_timeout = 1;
    EXPECT_NE(SOAP_OK, soap_call_KyDev__Attach(*c, Dev().c_str(), nullptr, nullptr, r));
    (*c)->recv_timeout = 30;

    ASSERT_EQ("OK", m_Peer.Control("clear"));
    // 4294967303 needs more than 32 bits; the other two fit easily. In each round the stub still
    // returns SOAP_OK: a non-zero device result is data in the record, not a failed call.
    for (uint64_t scripted : {4294967303ull, 123456ull, 4104ull})
    {
        ASSERT_EQ("OK", m_Peer.Control("result KyDev:Attach " + std::to_string(scripted)));
        ASSERT_EQ(SOAP_OK, soap_call_KyDev__Attach(*c, Dev().c_str(), nullptr, nullptr, r));
        EXPECT_EQ(scripted, r.NurvoResult);
    }

    // A port that is not served on this listener answers with a sender fault.
    ASSERT_EQ("OK", m_Peer.Control("clear"));
    // A separate client, because the debug port has its own namespace table.
    ZepSoapClient dbg(NamespaceKyDebugRpc);
    KyDbg__ReadRegisterResponse reg;
    EXPECT_EQ(SOAP_CLI_FAULT, soap_call_KyDbg__ReadRegister(*dbg, Dev().c_str(), nullptr, 0, 4, reg));
    // The same request on the same context succeeds at the service listener, so the fault above
    // came from where it was sent and not from what was sent.
    EXPECT_EQ(SOAP_OK, soap_call_KyDbg__ReadRegister(*dbg, Svc().c_str(), nullptr, 0, 4, reg));
}

} // namespace
