// The service proxy against the stand-in service, with the documents on the
// wire checked in the stand-in's transcript.
#include "Nurvo.h"

#include "PipeFixtures.h"
#include "ServiceTestFixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace Service;

namespace {

// Larger than 32 bits can hold, so a serial number cut short anywhere on its way would show in the
// Attach document.
const int64_t kSerial = 4712345678901LL;
// Sent as it is, as ServiceType="7".
const Services kServiceType = 7;

class ServiceProxyTest : public ::testing::Test
{
protected:
    // The service has to be running before a proxy attaches. If it does not start, the fatal
    // failure here keeps the test body from running.
    void SetUp() override { ASSERT_TRUE(m_StandIn.Start()); }

    // The requests on the services pipe from entry `from` on.
    std::vector<TranscriptEntry> Requests(size_t from = 0) const
    {
        std::vector<TranscriptEntry> entries = m_StandIn.Transcript();
        // The clamp keeps the range valid when fewer entries have arrived than the caller expects;
        // the result is then empty.
        return std::vector<TranscriptEntry>(entries.begin() + std::min(from, entries.size()),
                                            entries.end());
    }

    // The one request sent since entry `from`: its command and document.
    void ExpectRequest(size_t from, int cmd, const std::wstring& xml) const
    {
        // The caller must take `from` just before the call under test, because any other request
        // in between breaks the count of one.
        const std::vector<TranscriptEntry> sent = Requests(from);
        ASSERT_EQ(1u, sent.size()) << "command " << cmd;
        EXPECT_EQ("ServicesPipe", sent[0].m_Pipe);
        EXPECT_EQ(std::to_string(cmd), sent[0].m_Cmd);
        EXPECT_EQ(xml, sent[0].Xml());
        // Eight bytes come before the document, which has four bytes per character. The 15
        // characters of an Id document such as <Id Val="1"/> with its CR LF make 8 + 60 = 68.
        EXPECT_EQ(static_cast<int>(8 + 4 * xml.size()), sent[0].m_Length);
    }

    TempPipeDir m_Dir;
    ServiceStandIn m_StandIn{m_Dir};
    AttachedDevice m_Device{kSerial};
};

TEST_F(ServiceProxyTest, DetachedProxyRefusesEverythingWithoutTouchingThePipe)
{
    Proxy proxy;
    // Each call is wrapped so that it can be run inside ReasonOf. SetParVals is there with an
    // empty list: having nothing to set does not excuse the missing attachment.
    const std::function<void()> calls[] = {
        [&] { proxy.GetParGroups(); },
        [&] { proxy.GetParDescs("General"); },
        [&] { proxy.GetParVal(1); },
        [&] { proxy.SetParVal(1, Variant(1.0)); },
        [&] { proxy.GetParVals({1}); },
        [&] { proxy.SetParVals({}); },
        [&] { proxy.SaveCurrentSettingsAsStartupValues(); },
    };
    for (const auto& call : calls)
        EXPECT_EQ(Exc::EXC_NOT_ATTACHED, ReasonOf(call));
    // Detaching a proxy that is not attached does nothing, however often it is repeated.
    proxy.Detach();
    proxy.Detach();

    // A device that is not attached itself is refused with the same reason as a detached proxy.
    KyDevice unattached;
    EXPECT_EQ(Exc::EXC_NOT_ATTACHED,
              ReasonOf([&] { proxy.Attach(unattached, 1, kServiceType, false); }));
    EXPECT_TRUE(Requests().empty());
}

TEST_F(ServiceProxyTest, AttachSessionOnTheWire)
{
    // Lives outside the block because the messages sent by the proxy's destructor are checked
    // after it.
    size_t from = 0;
    {
        Proxy proxy;
        // Ports are counted from 1 here but from 0 on the wire, so port 2 is sent as Port="1".
        proxy.Attach(m_Device, 2, kServiceType, true);
        const std::vector<TranscriptEntry> opening = Requests();
        // Attach makes two requests: command 1, which opens the session and carries no document,
        // and command 2 with the Attach document.
        ASSERT_EQ(2u, opening.size());
        EXPECT_EQ("1", opening[0].m_Cmd);
        EXPECT_EQ(8, opening[0].m_Length);
        EXPECT_EQ(L"", opening[0].Xml());
        ExpectRequest(1, 2,
                      L"<Attach Serial=\"4712345678901\" Port=\"1\" Instance=\"0\" "
                      L"ServiceType=\"7\" Exclusive=\"true\"/>\r\n");

        EXPECT_EQ(Exc::EXC_ALREADY_ATTACHED,
                  ReasonOf([&] { proxy.Attach(m_Device, 2, kServiceType, true); }));

        from = Requests().size();
        proxy.SaveCurrentSettingsAsStartupValues();
        // The 1 is the number the service gave to this attachment. Requests that concern the
        // attachment carry it.
        ExpectRequest(from, 10, L"<Id Val=\"1\"/>\r\n");

        from = Requests().size();
        proxy.Detach();
        // Detach first gives the attachment back with command 3 and then ends the session with
        // command 0, a bare command of 4 bytes.
        const std::vector<TranscriptEntry> closing = m_StandIn.WaitTranscript(from + 2);
        ASSERT_EQ(from + 2, closing.size());
        EXPECT_EQ("3", closing[from].m_Cmd);
        EXPECT_EQ(L"<Id Val=\"1\"/>\r\n", closing[from].Xml());
        EXPECT_EQ("0", closing[from + 1].m_Cmd);
        EXPECT_EQ(4, closing[from + 1].m_Length);
        // The second Detach has nothing left to give back.
        proxy.Detach();
        EXPECT_EQ(Exc::EXC_NOT_ATTACHED, ReasonOf([&] { proxy.GetParVal(1); }));

        // Port 0 is passed on as -1; a new attachment gets a new number.
        from = Requests().size();
        proxy.Attach(m_Device, 0, 3, false);
        // Skips one entry, because attaching after a Detach opens a new session and so sends
        // command 1 again.
        ExpectRequest(from + 1, 2,
                      L"<Attach Serial=\"4712345678901\" Port=\"-1\" Instance=\"0\" "
                      L"ServiceType=\"3\" Exclusive=\"false\"/>\r\n");
        from = Requests().size();
        proxy.SaveCurrentSettingsAsStartupValues();
        ExpectRequest(from, 10, L"<Id Val=\"2\"/>\r\n");
        from = Requests().size();
    }
    // Destroying an attached proxy detaches it.
    const std::vector<TranscriptEntry> all = m_StandIn.WaitTranscript(from + 2);
    // The same two messages as after an explicit Detach, now with the number of the second
    // attachment.
    ASSERT_EQ(from + 2, all.size());
    EXPECT_EQ("3", all[from].m_Cmd);
    EXPECT_EQ(L"<Id Val=\"2\"/>\r\n", all[from].Xml());
    EXPECT_EQ("0", all[from + 1].m_Cmd);
}

TEST_F(ServiceProxyTest, GetsAndSetsEveryValueType)
{
    Proxy proxy;
    proxy.Attach(m_Device, 1, kServiceType, false);
    struct Case
    {
        int parId;
        Variant initial;
        std::wstring initialXml;    // the reply the stand-in sends
        Variant next;
        std::wstring setXml;        // the request the proxy sends
    };
    // The parameter ids equal the VT numbers: 1 double, 2 int, 3 uint64_t, 4 bool, 5 string. The
    // new values include the smallest int and the largest uint64_t, and a string whose &, < and >
    // must be escaped. Its byte 0xE9 is sign-extended to 0xFFFFFFE9 when widened. The doubles are
    // exact in binary, so their decimal text is exact too.
    const Case cases[] = {
        {1, Variant(1.5), L"VT=\"1\" VV=\"1.5\"", Variant(-0.25),
         L"<SetParVal Id=\"1\" ParId=\"1\" VT=\"1\" VV=\"-0.25\"/>\r\n"},
        {2, Variant(2), L"VT=\"2\" VV=\"2\"", Variant(-2147483647 - 1),
         L"<SetParVal Id=\"1\" ParId=\"2\" VT=\"2\" VV=\"-2147483648\"/>\r\n"},
        {3, Variant(uint64_t(474000000)), L"VT=\"3\" VV=\"474000000\"",
         Variant(uint64_t(18446744073709551615u)),
         L"<SetParVal Id=\"1\" ParId=\"3\" VT=\"3\" VV=\"18446744073709551615\"/>\r\n"},
        {4, Variant(true), L"VT=\"4\" VV=\"true\"", Variant(false),
         L"<SetParVal Id=\"1\" ParId=\"4\" VT=\"4\" VV=\"false\"/>\r\n"},
        {5, Variant("Studio"), L"VT=\"5\" VV=\"Studio\"", Variant("A&B <\xE9>"),
         std::wstring(L"<SetParVal Id=\"1\" ParId=\"5\" VT=\"5\" VV=\"A&amp;B &lt;")
             + wchar_t(0xFFFFFFE9) + L"&gt;\"/>\r\n"},
    };
    for (const Case& c : cases)
    {
        // Names the parameter in any failure, including those inside ExpectRequest.
        SCOPED_TRACE(c.parId);
        size_t from = Requests().size();
        EXPECT_TRUE(SameValue(c.initial, proxy.GetParVal(c.parId)));
        // Reading sends only the parameter's id, while setting also sends the number of the
        // attachment.
        ExpectRequest(from, 6, L"<ParId Val=\"" + std::to_wstring(c.parId) + L"\"/>\r\n");

        from = Requests().size();
        proxy.SetParVal(c.parId, c.next);
        ExpectRequest(from, 7, c.setXml);
        // Reading the new value back shows that the service has stored it, and that the escaped
        // text returns as the original bytes.
        EXPECT_TRUE(SameValue(c.next, proxy.GetParVal(c.parId)));
    }

    // A value without data reads back as such.
    EXPECT_TRUE(SameValue(Variant(), proxy.GetParVal(6)));
}

TEST_F(ServiceProxyTest, ValueListsAndDescriptions)
{
    Proxy proxy;
    proxy.Attach(m_Device, 1, kServiceType, false);

    size_t from = Requests().size();
    EXPECT_EQ((std::vector<std::string>{"General", "Advanced"}), proxy.GetParGroups());
    // Asking for the groups needs no argument, so the document is empty and the message is 8 bytes
    // long.
    ExpectRequest(from, 4, L"");

    from = Requests().size();
    const std::vector<ParDesc> descs = proxy.GetParDescs("General");
    ExpectRequest(from, 5, L"<GroupName Val=\"General\"/>\r\n");
    // Fatal, because descs[1] is used below.
    ASSERT_EQ(4u, descs.size());
    EXPECT_EQ(2, GetParId(descs, "Channel"));
    const ParDesc& channel = descs[1];
    EXPECT_EQ("Audio channel", channel.m_Desc);
    EXPECT_EQ(Variant::VT_INT, channel.m_ValueType);
    EXPECT_TRUE(channel.m_W);
    EXPECT_TRUE(SameValue(Variant(0), channel.m_Min));
    EXPECT_TRUE(SameValue(Variant(2), channel.m_Max));
    // One name for each value from the minimum 0 to the maximum 2.
    ASSERT_EQ(3u, channel.m_EnumVals.size());
    EXPECT_EQ("Right", channel.m_EnumVals[1].m_Idf);

    std::vector<ParIdValue> values(2);
    values[0].m_ParId = 3;
    values[0].m_Value = Variant(uint64_t(600000000));
    values[1].m_ParId = 4;
    values[1].m_Value = Variant(false);
    from = Requests().size();
    proxy.SetParVals(values);
    // The whole list goes out in one request, with the attachment's number on the outer element
    // and the count on the inner one.
    ExpectRequest(from, 9,
                  L"<SetParVals Id=\"1\">\r\n<ParIdVals Cnt=\"2\">\r\n"
                  L"<ParIdVal ParId=\"3\" VT=\"3\" VV=\"600000000\"/>\r\n"
                  L"<ParIdVal ParId=\"4\" VT=\"4\" VV=\"false\"/>\r\n"
                  L"</ParIdVals>\r\n</SetParVals>\r\n");

    from = Requests().size();
    // The ids are deliberately out of order: the values must come back in the order asked for, not
    // sorted.
    const std::vector<ParIdValue> read = proxy.GetParVals({4, 3, 1});
    ExpectRequest(from, 8,
                  L"<ParIds Cnt=\"3\">\r\n<I Val=\"4\"/>\r\n<I Val=\"3\"/>\r\n<I Val=\"1\"/>\r\n"
                  L"</ParIds>\r\n");
    ASSERT_EQ(3u, read.size());
    EXPECT_EQ(4, read[0].m_ParId);
    EXPECT_TRUE(SameValue(Variant(false), read[0].m_Value));
    EXPECT_EQ(3, read[1].m_ParId);
    EXPECT_TRUE(SameValue(Variant(uint64_t(600000000)), read[1].m_Value));
    EXPECT_EQ(1, read[2].m_ParId);
    // Parameter 1 was not in the list that was set, so it still has its initial value.
    EXPECT_TRUE(SameValue(Variant(1.5), read[2].m_Value));
}

TEST_F(ServiceProxyTest, RefusalsOfTheServiceArriveAsTheirReasons)
{
    Proxy proxy;
    proxy.Attach(m_Device, 1, kServiceType, false);
    // The stand-in's own reasons: 21 wrong type, 22 read-only.
    EXPECT_EQ(Exc::EXC_PAR_NOT_FOUND, ReasonOf([&] { proxy.GetParVal(99); }));
    EXPECT_EQ(Exc::EXC_PAR_NOT_FOUND, ReasonOf([&] { proxy.GetParDescs("Nothing"); }));
    // Parameter 1 is a double and the value an int. Nothing converts it on the way, not even a
    // whole number.
    EXPECT_EQ(21, ReasonOf([&] { proxy.SetParVal(1, Variant(1)); }));
    // An empty value is what parameter 6 holds, so the type is not what the service objects to
    // here.
    EXPECT_EQ(22, ReasonOf([&] { proxy.SetParVal(6, Variant()); }));

    // A refused list changes nothing.
    std::vector<ParIdValue> values(2);
    // The first entry is acceptable and only the second has the wrong type. A service that applied
    // entries one by one would already have changed parameter 2.
    values[0].m_ParId = 2;
    values[0].m_Value = Variant(0);
    values[1].m_ParId = 4;
    values[1].m_Value = Variant("no");
    EXPECT_EQ(21, ReasonOf([&] { proxy.SetParVals(values); }));
    // Still the initial 2 and not the 0 from the refused list.
    EXPECT_TRUE(SameValue(Variant(2), proxy.GetParVal(2)));
}

TEST(ServiceProxyOldServiceTest, RefusedAttachKeepsTheClientUntilDetach)
{
    TempPipeDir dir;
    ServiceStandIn standIn(dir);
    // Too old in spite of its high minor number: the major version decides.
    ASSERT_TRUE(standIn.Start({"--services-version", "3.99.1.2"}));
    AttachedDevice device(kSerial);
    Proxy proxy;
    EXPECT_EQ(Exc::EXC_SERVICE_TOO_OLD, ReasonOf([&] { proxy.Attach(device, 1, 1, false); }));
    // The failed Attach still holds its client, so the proxy counts as attached until Detach, and
    // a retry needs that Detach first.
    EXPECT_EQ(Exc::EXC_ALREADY_ATTACHED, ReasonOf([&] { proxy.Attach(device, 1, 1, false); }));
    proxy.Detach();
    const std::vector<TranscriptEntry> sent = standIn.WaitTranscript(3);
    // Command 2 is absent, because the version is refused before the Attach document is sent. The
    // second Attach has sent nothing either.
    ASSERT_EQ(3u, sent.size());
    EXPECT_EQ("1", sent[0].m_Cmd);
    EXPECT_EQ("3", sent[1].m_Cmd);
    // No attachment number was ever given out, so Detach sends -1 in its place.
    EXPECT_EQ(L"<Id Val=\"-1\"/>\r\n", sent[1].Xml());
    EXPECT_EQ("0", sent[2].m_Cmd);
}

TEST(ServiceProxyRestartTest, ServiceDyingMidCallFailsOnceAfterItsRestart)
{
    TempPipeDir dir;
    ServiceStandIn standIn(dir);
    ASSERT_TRUE(standIn.Start({"--exit-on", "ServicesPipe:6"}));
    AttachedDevice device(kSerial);
    Proxy proxy;
    proxy.Attach(device, 1, kServiceType, false);

    EXPECT_EQ(Exc::EXC_NO_CONNECTION, ReasonOf([&] { proxy.GetParVal(1); }));
    // Waits until the old process has really gone before a new one is started on the same pipe.
    EXPECT_EQ(3, standIn.WaitExit());

    // Started without the option, so this one keeps running.
    ASSERT_TRUE(standIn.Start());
    // The reconnect of the failed call found no service: this call fails
    // and connects again, the next one is served.
    EXPECT_EQ(Exc::EXC_NO_CONNECTION, ReasonOf([&] { proxy.GetParGroups(); }));
    // Served without a new Attach: the proxy has restored the connection by itself.
    EXPECT_EQ(2u, proxy.GetParGroups().size());

    // Nothing is left in the pipe directory once the service has ended.
    proxy.Detach();
    // Detach comes before Stop, so both sides have closed their pipes by the time the directory is
    // checked.
    EXPECT_EQ(0, standIn.Stop());
    EXPECT_TRUE(dir.PipeFiles().empty());
}

} // namespace
