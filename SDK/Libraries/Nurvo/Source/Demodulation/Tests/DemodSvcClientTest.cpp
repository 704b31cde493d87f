// The demodulation-service client against the stand-in service process: the
// connection, every request's bytes and reply checks, the repair of a broken
// pipe, and the events.
#include "Demodulation/DemodSvcClient.h"
#include "PipeFixtures.h"
#include "Xp/XpUtil.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Needs more than 32 bits, so its high word is nonzero (4702144000017 / 2^32 is about 1094) and a
// request that drops or swaps the halves of the serial number shows up.
constexpr int64_t Serial = 4702144000017;
// Zero-based here; the requests and the event pipe's name carry PortIndex + 1, so the tests expect
// 2 there.
constexpr int PortIndex = 1;
constexpr int TypeNumber = 2139;

// Each byte becomes exactly two lowercase digits, so byte n of a request starts at character 2 *
// n. The tests rely on this when they cut out a field, as in substr(2 * 264).
std::string Hex(const std::vector<unsigned char>& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char b : bytes)
    {
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 15]);
    }
    return text;
}

// Cuts each wide character down to a char, which keeps ASCII intact. The tests use it for hex
// text, pipe names, element names and trace output.
std::string Narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

// The little-endian bytes of a sequence of 32-bit words.
std::vector<unsigned char> Words(std::initializer_list<int64_t> words)
{
    std::vector<unsigned char> bytes;
    // The words are 64 bits wide so that both negative values and unsigned halves such as Serial &
    // 0xFFFFFFFF can be listed without a cast. Just the low 32 bits of each are used: -6 gives fa
    // ff ff ff.
    for (int64_t w : words)
    {
        for (int i = 0; i < 4; i++)
            bytes.push_back(static_cast<unsigned char>(static_cast<uint64_t>(w) >> (8 * i)));
    }
    return bytes;
}

// The wide text of a request from byte 4 (hex in the transcript).
std::wstring RequestText(const std::string& hex)
{
    std::wstring text;
    // The index counts hex characters: 8 characters are one 4-byte unit, so starting at 8 skips
    // the request code. A trailing group of fewer than 8 characters is ignored.
    for (size_t i = 8; i + 8 <= hex.size(); i += 8)
    {
        // Puts the unit together with its lowest byte first, so "41000000" becomes 0x41, the
        // letter A.
        uint32_t unit = 0;
        for (size_t b = 0; b < 4; b++)
            unit |= static_cast<uint32_t>(std::stoul(hex.substr(i + 2 * b, 2), nullptr, 16)) << (8 * b);
        // Stopping at the first zero unit keeps what follows the text out of the result, such as
        // the padding and mask behind the pipe name in request 26.
        if (unit == 0)
            break;
        text.push_back(static_cast<wchar_t>(unit));
    }
    return text;
}

// Gives each test its own pipe directory and service process object. The service runs only once a
// test calls Start, so a test can also look at the client with no service there.
class DemodSvc : public ::testing::Test
{
protected:
    // Set m_Script before calling this, because the script is written and passed to the service
    // here. The return type has to be void for ASSERT_TRUE, and a failure leaves this function but
    // not the calling test.
    void Start(std::vector<std::string> options = {})
    {
        if (!m_Script.empty())
        {
            const std::string path = m_Dir.Base() + "/events.txt";
            // The stream is a temporary, so the file is flushed and closed at the end of this
            // statement, before the service is started and can read it.
            std::ofstream(path) << m_Script;
            options.push_back("--demod-events");
            options.push_back(path);
        }
        ASSERT_TRUE(m_Service.Start(options));
    }

    // The requests on the demodulation pipe so far.
    std::vector<TranscriptEntry> Requests() const
    {
        std::vector<TranscriptEntry> requests;
        // The transcript also holds entries of other pipes, so they are filtered out here; the
        // order of the remaining ones is kept.
        for (const TranscriptEntry& e : m_Service.Transcript())
        {
            if (e.m_Pipe == "DemodRecvPipe")
                requests.push_back(e);
        }
        return requests;
    }

    // The last request on the demodulation pipe, as hex.
    std::string LastHex() const
    {
        // Gives an empty string when there is no request or it has no fields, so a comparison in a
        // test fails cleanly instead of reading past an empty vector.
        const std::vector<TranscriptEntry> requests = Requests();
        return requests.empty() || requests.back().m_Fields.empty()
            ? std::string()
            : Narrow(requests.back().m_Fields[0]);
    }

    // Returns a client that has been through Init, which puts requests 1, 3 and 26 on the pipe.
    // Tests that count requests have to allow for these three.
    std::unique_ptr<DemodSvcClient> Attached()
    {
        std::unique_ptr<DemodSvcClient> client(new DemodSvcClient());
        // The service process may not have its pipe ready right after Start, hence the retry.
        // EXPECT is used because ASSERT cannot be used in a function that returns a value.
        EXPECT_EQ(NURVO_OK, RetryWhileServiceUnreachable([&] { return client->Init(Serial, PortIndex, TypeNumber); }));
        return client;
    }

    // Must stay declared before m_Service, which is constructed from it; destruction runs in
    // reverse, so the service object goes before its directory.
    TempPipeDir m_Dir;
    ServiceStandIn m_Service{m_Dir};
    // One event per line, led by the code of the request that sets it off: "27 freq ..." is sent
    // when Tune, request 27, arrives. Leave it empty for a service without events.
    std::string m_Script;
};

//-----------------------------------------------------------------------------
// Connection

TEST(DemodSvcClientVersion, ServiceMustBeAtLeastVersionThreeTwoZero)
{
    // The first differing part decides: 3.2.-1 is refused, while 3.3.-1 passes because its minor
    // number is already higher. The build number plays no role, as 3.2.0 with build -5 shows.
    struct Case
    {
        int m_Major, m_Minor, m_Patch, m_Build;
        NURVO_RESULT m_Expected;
    } cases[] = {
        {2, 9, 9, 0, NURVO_E_SERVICE_INCOMP}, {3, 1, 9, 0, NURVO_E_SERVICE_INCOMP},
        {3, 2, -1, 0, NURVO_E_SERVICE_INCOMP}, {0, 0, 0, 0, NURVO_E_SERVICE_INCOMP},
        {3, 2, 0, 0, NURVO_OK},               {3, 2, 0, -5, NURVO_OK},
        {3, 3, -1, 0, NURVO_OK},              {3, 5, 0, 0, NURVO_OK},
        {4, 0, 0, 0, NURVO_OK},               {4, -1, -1, 0, NURVO_OK},
    };
    // The client is never connected, since the check works on its arguments alone.
    DemodSvcClient client;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.m_Major << "." << c.m_Minor << "." << c.m_Patch
                                          << "." << c.m_Build);
        EXPECT_EQ(c.m_Expected,
                  client.CheckNurvoServiceVersion(c.m_Major, c.m_Minor, c.m_Patch, c.m_Build));
    }
}

TEST_F(DemodSvc, WithoutAServiceNothingIsLeftBehind)
{
    // The -1 values are markers: a failed call must leave them as they are, which is checked on
    // major below.
    int major = -1, minor = -1, patch = -1, build = -1;
    EXPECT_EQ(NURVO_E_CONNECT_TO_SERVICE,
              DemodSvcClient::ServiceVersion(major, minor, patch, build));
    EXPECT_EQ(NURVO_E_CONNECT_TO_SERVICE,
              NurvoGetNurvoServiceVersion(major, minor, patch, build));
    EXPECT_EQ(-1, major);
    {
        // The inner scope ends the client's life before the last check, so the pipe directory is
        // inspected both after the failed Init and after the destructor.
        DemodSvcClient client;
        EXPECT_EQ(NURVO_E_CONNECT_TO_SERVICE, client.Init(Serial, PortIndex, TypeNumber));
        EXPECT_TRUE(m_Dir.PipeFiles().empty());
        // Nothing to send to: no attempt to reach a service.
        EXPECT_EQ(NURVO_E_INTERNAL, client.Tune(474000000, 1, 2, 3, 4));
        EXPECT_EQ(NURVO_E_INTERNAL, client.CallbackRegisterEvents(nullptr, 0));
    }
    EXPECT_TRUE(m_Dir.PipeFiles().empty());
}

TEST_F(DemodSvc, ServiceVersionComesFromTheService)
{
    Start({"--demod-version", "3.4.5.6"});
    int version[4] = {};
    // Needs no client from the caller: the function makes its own for the one question. Four
    // different numbers are used so that swapped outputs would be noticed.
    ASSERT_EQ(NURVO_OK, NurvoGetNurvoServiceVersion(version[0], version[1], version[2], version[3]));
    EXPECT_EQ(3, version[0]);
    EXPECT_EQ(4, version[1]);
    EXPECT_EQ(5, version[2]);
    EXPECT_EQ(6, version[3]);
    // The temporary client asked, then detached and closed.
    std::vector<std::string> codes;
    // Waits for three entries instead of reading the transcript at once, because the service may
    // record the detach and close after the call has returned.
    for (const TranscriptEntry& e : m_Service.WaitTranscript(3))
        codes.push_back(e.m_Cmd);
    EXPECT_EQ((std::vector<std::string>{"0", "2", "-1"}), codes);
}

TEST_F(DemodSvc, InitAttachesInitialisesAndConnectsTheEventPipe)
{
    Start();
    std::unique_ptr<DemodSvcClient> client = Attached();
    const std::vector<TranscriptEntry> requests = Requests();
    // The order is fixed: attach (1), initialise (3), then the event pipe's name with its mask
    // (26).
    ASSERT_EQ(3u, requests.size());
    EXPECT_EQ("1", requests[0].m_Cmd);
    // The zero word after the code puts the 64-bit serial number at byte 8. It is sent low half
    // first, followed by the one-based port and the type number.
    EXPECT_EQ(Hex(Words({1, 0, Serial & 0xFFFFFFFF, Serial >> 32, PortIndex + 1, TypeNumber})),
              Narrow(requests[0].m_Fields[0]));
    EXPECT_EQ("3", requests[1].m_Cmd);
    EXPECT_EQ(4, requests[1].m_Length);
    EXPECT_EQ("26", requests[2].m_Cmd);
    // 4 bytes of code, 260 bytes for the pipe name (65 units of 4 bytes) and 8 bytes of mask: 4 +
    // 260 + 8 = 272.
    ASSERT_EQ(272, requests[2].m_Length);
    const std::string hex = Narrow(requests[2].m_Fields[0]);
    const std::string name = Narrow(RequestText(hex));
    // The serial number, port and process id keep the names of different devices and processes
    // apart, and the index behind the prefix does so for clients within one process.
    const std::string prefix = "NurvoDemodSvc_EvPipe_" + std::to_string(Serial) + "_"
        + std::to_string(PortIndex + 1) + "_" + std::to_string(XpUtil::GetCurrentProcessId()) + "_";
    EXPECT_EQ(0u, name.find(prefix)) << name;
    // Then the process's pipe index.
    EXPECT_LT(prefix.size(), name.size()) << name;
    // An empty tail would give npos here too, so the length check before it is what proves that
    // there is at least one digit.
    EXPECT_EQ(std::string::npos, name.find_first_not_of("0123456789", prefix.size())) << name;
    // Mask 0 at 264.
    EXPECT_EQ(std::string(16, '0'), hex.substr(2 * 264));
    // A second client gets a pipe of its own.
    std::unique_ptr<DemodSvcClient> other = Attached();
    // Both clients are alive and name the same device in the same process, so the two requests can
    // differ in nothing but the pipe index.
    EXPECT_NE(hex, LastHex());
}

TEST_F(DemodSvc, DestroyingDetachesAndCloses)
{
    Start();
    // The returned pointer is a temporary, and reset runs the client's destructor right here.
    Attached().reset();
    std::vector<std::string> codes;
    // Six entries are three from Init and three from the teardown. They are waited for because the
    // service may still be reading when the destructor returns.
    for (const TranscriptEntry& e : m_Service.WaitTranscript(6))
        codes.push_back(e.m_Cmd);
    // The service hears mask 0 for the event pipe first.
    EXPECT_EQ((std::vector<std::string>{"1", "3", "26", "26", "2", "-1"}), codes);
}

//-----------------------------------------------------------------------------
// Fixed-layout requests

TEST_F(DemodSvc, FixedLayoutRequestsSendThePartsBytes)
{
    Start();
    std::unique_ptr<DemodSvcClient> client = Attached();
    DemodSvcClient& c = *client;
    const uint8_t message[3] = {0xE0, 0x10, 0x38};
    uint8_t diseqcReply[8] = {};
    // Goes in as the size of the reply buffer and comes back as the number of bytes received, so 8
    // becomes 3 below.
    int diseqcLength = 8;
    // The calls capture the locals by reference, so what the last case writes to diseqcReply and
    // diseqcLength can be checked after the loop.
    struct Case
    {
        const char* m_Name;
        std::function<NURVO_RESULT()> m_Call;
        std::vector<unsigned char> m_Request;
    } cases[] = {
        {"ControlSet", [&] { return c.ControlSet(4, 5, -6, 7); }, Words({15, 4, 5, -6, 7})},
        {"LnbEnable", [&] { return c.LnbEnable(true); }, Words({16, 1})},
        {"LnbVoltageSet", [&] { return c.LnbVoltageSet(18); }, Words({17, 18})},
        {"LnbToneEnable", [&] { return c.LnbToneEnable(false); }, Words({18, 0})},
        {"LnbBurstSend", [&] { return c.LnbBurstSend(1); }, Words({19, 1})},
        {"AntPowerSet", [&] { return c.AntPowerSet(1); }, Words({25, 1})},
        {"Tune", [&] { return c.Tune(0x123456789LL, 1, 2, 3, 4); },
         Words({27, 0, 0x23456789, 1, 1, 2, 3, 4})},
        {"StatsModeSet", [&] { return c.StatsModeSet(2, 3); }, Words({32, 2, 3})},
        {"AgcReset", [&] { return c.AgcReset(9); }, Words({34, 9})},
        {"TuningModeSet", [&] { return c.TuningModeSet(1); }, Words({47, 1})},
        {"BlindScanCancel", [&] { return c.BlindScanCancel(); }, Words({51})},
        {"SpectrumScanCancel", [&] { return c.SpectrumScanCancel(); }, Words({53})},
        {"DiSEqC", [&] { return c.LnbDiseqcMessageSend(message, 3, diseqcReply, diseqcLength); },
         [] {
             // This request does not consist of whole words: the code, the buffer size 8 and the
             // message length 3 are followed by the bare message bytes without padding, 15 bytes
             // in all.
             std::vector<unsigned char> r = Words({20, 8, 3});
             r.insert(r.end(), {0xE0, 0x10, 0x38});
             return r;
         }()},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.m_Name);
        EXPECT_EQ(NURVO_OK, k.m_Call());
        // Compares the complete request, so an extra or missing byte at its end fails as well.
        EXPECT_EQ(Hex(k.m_Request), LastHex());
    }
    // The service answers the DiSEqC message with its bytes inverted.
    EXPECT_EQ(3, diseqcLength);
    // 0xE0 inverted is 0x1F, and 0x38 inverted is 0xC7.
    EXPECT_EQ(0x1F, diseqcReply[0]);
    EXPECT_EQ(0xC7, diseqcReply[2]);

    int values[4] = {};
    // Sets the values once more so that the read that follows has a known answer; -6 also shows
    // that the sign survives the way there and back.
    ASSERT_EQ(NURVO_OK, c.ControlSet(4, 5, -6, 7));
    ASSERT_EQ(NURVO_OK, c.ControlGet(values[0], values[1], values[2], values[3]));
    EXPECT_EQ(4, values[0]);
    EXPECT_EQ(-6, values[2]);
    EXPECT_EQ(7, values[3]);
    EXPECT_EQ(Hex(Words({6})), LastHex());

    // The nine fields follow code 12 in the order of their declaration. The third, m_IfFreq, goes
    // out as -1 and is replaced by the service's reply.
    KyTunePars tune{1, 8, -1, 2, 3, 4, 5, 6, 7};
    ASSERT_EQ(NURVO_OK, c.TuneParsSet(&tune));
    EXPECT_EQ(Hex(Words({12, 1, 8, -1, 2, 3, 4, 5, 6, 7})), LastHex());
    EXPECT_EQ(36000000, tune.m_IfFreq); // the service's record came back
    // Starts from zeros, so the 8 and 7 checked below can only have come from the service.
    KyTunePars read{};
    ASSERT_EQ(NURVO_OK, c.TuneParsGet(&read));
    EXPECT_EQ(8, read.m_Bandwidth);
    EXPECT_EQ(7, read.m_Ifn2R);
}

TEST_F(DemodSvc, DiseqcReplyMustFitTheCallersBuffer)
{
    Start();
    std::unique_ptr<DemodSvcClient> client = Attached();
    const uint8_t message[3] = {1, 2, 3};
    uint8_t reply[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    int length = 0;
    // The size goes out as 0, so the request is still sent and it is the 3-byte reply that does
    // not fit. Neither the length nor the buffer is changed.
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, client->LnbDiseqcMessageSend(message, 3, reply, length));
    EXPECT_EQ(Hex([] {
                  std::vector<unsigned char> r = Words({20, 0, 3});
                  r.insert(r.end(), {1, 2, 3});
                  return r;
              }()),
              LastHex());
    EXPECT_EQ(0, length);
    EXPECT_EQ(0xAA, reply[0]);
    // An empty message gets an empty reply.
    length = 4;
    // A null message is accepted as long as its length is 0; with length 2 in the next call it is
    // an invalid argument.
    EXPECT_EQ(NURVO_OK, client->LnbDiseqcMessageSend(nullptr, 0, reply, length));
    EXPECT_EQ(0, length);
    EXPECT_EQ(NURVO_E_INVALID_ARG, client->LnbDiseqcMessageSend(nullptr, 2, reply, length));
}

// Replies of the wrong length, and text replies without their terminator or
// with a broken text, fail with 4126 and leave the outputs alone.
TEST_F(DemodSvc, MalformedRepliesGiveInternalError)
{
    // A fault is written as the request code, a colon and the kind of damage, so "15:short"
    // shortens the reply to ControlSet. The call in each case is the one that sends that code.
    struct Case
    {
        const char* m_Fault;
        std::function<NURVO_RESULT(DemodSvcClient&)> m_Call;
    } cases[] = {
        {"15:short", [](DemodSvcClient& c) { return c.ControlSet(1, 2, 3, 4); }},
        {"15:long", [](DemodSvcClient& c) { return c.ControlSet(1, 2, 3, 4); }},
        {"6:long",
         [](DemodSvcClient& c) {
             int v[4] = {-7, -7, -7, -7};
             NURVO_RESULT r = c.ControlGet(v[0], v[1], v[2], v[3]);
             // The -7 markers show that a reply of the wrong length is rejected before anything is
             // copied to the outputs.
             EXPECT_EQ(-7, v[0]);
             return r;
         }},
        {"12:short",
         [](DemodSvcClient& c) {
             KyTunePars t{1, 2, 3, 4, 5, 6, 7, 8, 9};
             NURVO_RESULT r = c.TuneParsSet(&t);
             // The third field keeps the 3 it was given; a good reply would have overwritten it,
             // as with 36000000 in the fixed-layout test.
             EXPECT_EQ(3, t.m_IfFreq);
             return r;
         }},
        {"20:long",
         [](DemodSvcClient& c) {
             uint8_t m[2] = {1, 2}, reply[8];
             int n = 8;
             return c.LnbDiseqcMessageSend(m, 2, reply, n);
         }},
        {"36:long", [](DemodSvcClient& c) { KyDemodPars p; return c.ControlSet(p); }},
        {"35:no-terminator", [](DemodSvcClient& c) { KyDemodPars p; return c.ControlGet(p); }},
        {"35:long", [](DemodSvcClient& c) { KyDemodPars p; return c.ControlGet(p); }},
        {"35:bad-xml", [](DemodSvcClient& c) { KyDemodPars p; return c.ControlGet(p); }},
        {"55:no-terminator", [](DemodSvcClient& c) { int v = 0; return c.GetAttribute(4, v); }},
        {"38:bad-xml",
         [](DemodSvcClient& c) {
             KyStatistic s(NURVO_STAT_SNR);
             return c.GetStatistics(1, &s);
         }},
        {"59:no-terminator",
         [](DemodSvcClient& c) {
             std::vector<KyStreamSelPars> list(2);
             NURVO_RESULT r = c.StreamSelGet(list);
             // The two entries the caller had must still be there, so the list may not be cleared
             // before the reply has been accepted.
             EXPECT_EQ(2u, list.size());
             return r;
         }},
        {"0:short",
         [](DemodSvcClient& c) {
             int v[4] = {-7, -7, -7, -7};
             NURVO_RESULT r = c.ServiceVersionInt(v[0], v[1], v[2], v[3]);
             EXPECT_EQ(-7, v[0]);
             return r;
         }},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.m_Fault);
        // The fault is a start option, so each case runs its own service in its own directory; the
        // fixture's service is not started in this test.
        TempPipeDir dir;
        ServiceStandIn service(dir);
        ASSERT_TRUE(service.Start({"--demod-fault", k.m_Fault}));
        DemodSvcClient client;
        // Init has to succeed despite the fault. It sends 1, 3 and 26, and no case damages those
        // codes.
        ASSERT_EQ(NURVO_OK, RetryWhileServiceUnreachable([&] { return client.Init(Serial, PortIndex, TypeNumber); }));
        EXPECT_EQ(NURVO_E_INTERNAL, k.m_Call(client));
    }
}

TEST_F(DemodSvc, AttachReplyOfAnotherLengthFailsInit)
{
    Start({"--demod-fault", "1:long"});
    DemodSvcClient client;
    // A malformed attach reply is reported as a failure to connect, unlike the later requests,
    // whose malformed replies give NURVO_E_INTERNAL.
    EXPECT_EQ(NURVO_E_CONNECT_TO_SERVICE, client.Init(Serial, PortIndex, TypeNumber));
}

TEST_F(DemodSvc, DroppedConnectionFailsThatCallOnlyAndIsRepaired)
{
    Start({"--demod-fault", "15:drop"});
    std::unique_ptr<DemodSvcClient> client = Attached();
    // The service drops the connection on request 15, and the client reports the failure instead
    // of repeating a request that may already have taken effect.
    EXPECT_EQ(NURVO_E_INTERNAL, client->ControlSet(1, 2, 3, 4));
    int v[4] = {};
    // This next call does the repair: it sends attach (1) on a new pipe and then its own request
    // 6. Codes 3 and 26 are not repeated.
    EXPECT_EQ(NURVO_OK, client->ControlGet(v[0], v[1], v[2], v[3]));
    std::vector<std::string> codes;
    for (const TranscriptEntry& e : Requests())
        codes.push_back(e.m_Cmd);
    // The failed request is not sent again; the new pipe is attached first.
    EXPECT_EQ((std::vector<std::string>{"1", "3", "26", "15", "1", "6"}), codes);
}

TEST_F(DemodSvc, AServiceThatDoesNotAnswerIsBoundedByTheReplyTimeOut)
{
    Start({"--demod-fault", "47:delay=1500"});
    std::unique_ptr<DemodSvcClient> client = Attached();
    // Shortened only after Init, so that attaching keeps the default time. The 100 ms are well
    // below the 1500 ms by which the service delays its answer.
    client->SetReplyTimeout(100);
    EXPECT_EQ(NURVO_E_INTERNAL, client->TuningModeSet(1));
    // The late reply does not answer the next request.
    int v[4] = {9, 9, 9, 9};
    EXPECT_EQ(NURVO_OK, client->ControlGet(v[0], v[1], v[2], v[3]));
    // No control values have been set, so the service answers 0; a 9 would mean that the outputs
    // were never written.
    EXPECT_EQ(0, v[0]);
}

//-----------------------------------------------------------------------------
// XML requests

TEST_F(DemodSvc, DemodulationParametersTravelAsTheirDocument)
{
    Start();
    std::unique_ptr<DemodSvcClient> client = Attached();
    KyDemodPars pars;
    // The modulation type has to be chosen before the DVB-T2 part is filled in through DvbT2().
    ASSERT_EQ(NURVO_OK, pars.SetModType(NURVO_MOD_DVBT2));
    pars.DvbT2()->m_Bandwidth = 7;
    pars.DvbT2()->m_T2Profile = 1;
    ASSERT_EQ(NURVO_OK, client->Tune(474000000, pars));
    // Taken now because LastHex follows the newest request, and the ControlGet below would replace
    // this one.
    const std::wstring sent = RequestText(LastHex());
    int64_t freq = 0;
    EXPECT_EQ(NURVO_OK, Int64ParFromXml(sent, L"FreqHz", freq));
    EXPECT_EQ(474000000, freq);
    KyDemodPars read;
    ASSERT_EQ(NURVO_OK, client->ControlGet(read));
    EXPECT_EQ(NURVO_MOD_DVBT2, read.m_ModType);
    // An ASSERT, because the pointer from DvbT2() is dereferenced in the next lines.
    ASSERT_TRUE(read.IsDvbT2());
    EXPECT_EQ(1, read.DvbT2()->m_T2Profile);
    EXPECT_EQ(7, read.DvbT2()->m_Bandwidth);
    EXPECT_EQ(Hex(Words({35})), LastHex());

    int64_t tuner = 0;
    // Each tuner has a frequency of its own: tuner 2 gets 100 MHz here, while tuner 1 still has
    // the 474 MHz from the Tune call above.
    ASSERT_EQ(NURVO_OK, client->TunerFrequencySet(100000000, 2));
    ASSERT_EQ(NURVO_OK, client->TunerFrequencyGet(tuner, 2));
    EXPECT_EQ(100000000, tuner);
    ASSERT_EQ(NURVO_OK, client->TunerFrequencyGet(tuner, 1));
    EXPECT_EQ(474000000, tuner);
}

TEST_F(DemodSvc, ParameterRequestsSendTheirElements)
{
    Start();
    std::unique_ptr<DemodSvcClient> client = Attached();
    DemodSvcClient& c = *client;
    // The elements are listed in the order in which they must appear in the document, which is not
    // the order of the arguments: SpectrumScan takes the step 10 before the start 20 but sends the
    // start first.
    struct Case
    {
        const char* m_Name;
        std::function<NURVO_RESULT()> m_Call;
        const char* m_Code;
        std::vector<std::pair<const wchar_t*, int64_t>> m_Elements;
    } cases[] = {
        {"Equalise", [&] { return c.Equalise(3); }, "43", {{L"EqualiserSetting", 3}}},
        {"StatisticsPollingEnable", [&] { return c.StatisticsPollingEnable(true); }, "49",
         {{L"Enable", 1}}},
        {"TunerFrequencySet", [&] { return c.TunerFrequencySet(5000000000LL, 2); }, "46",
         {{L"FreqHz", 5000000000LL}, {L"TunerId", 2}}},
        {"SpectrumScan", [&] { return c.SpectrumScan(nullptr, nullptr, 0, 10, 20, 30); }, "52",
         {{L"ScanType", 0}, {L"StartFreqHz", 20}, {L"FreqHzSteps", 10}, {L"EndFreqHz", 30}}},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.m_Name);
        EXPECT_EQ(NURVO_OK, k.m_Call());
        const std::vector<TranscriptEntry> requests = Requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(k.m_Code, requests.back().m_Cmd);
        const std::wstring text = RequestText(LastHex());
        // The elements stand in the given order.
        size_t from = 0;
        for (const auto& element : k.m_Elements)
        {
            int64_t value = 0;
            // This check also catches a missing element. The order check below would not, since
            // find then returns npos, which is larger than any position.
            EXPECT_EQ(NURVO_OK, Int64ParFromXml(text, element.first, value)) << Narrow(element.first);
            EXPECT_EQ(element.second, value);
            // Searches for the complete opening tag, so a longer element name with the same
            // beginning is not taken for it.
            const size_t at = text.find(std::wstring(L"<") + element.first + L">");
            EXPECT_LE(from, at);
            from = at;
        }
        // Text, then one zero unit: 4 + 4n + 4 bytes.
        EXPECT_EQ(static_cast<int>(8 + 4 * text.size()), requests.back().m_Length);
    }
}

// A stream selection set, then read back from the service.
template <class R>
R SelectionRoundTrip(DemodSvcClient& client, R record)
{
    // The type of the record selects the matching overloads of StreamSelSet and StreamSelGet, so
    // one function serves the DVB-T2, DVB-S2 and DVB-C2 selections.
    EXPECT_EQ(NURVO_OK, client.StreamSelSet(record));
    // Starts from zeros, so a failed read cannot pass for the nonzero values the callers expect.
    R read{};
    EXPECT_EQ(NURVO_OK, client.StreamSelGet(read));
    return read;
}

TEST_F(DemodSvc, StreamSelectionsAndStreams)
{
    Start();
    std::unique_ptr<DemodSvcClient> client = Attached();
    EXPECT_EQ(7, SelectionRoundTrip(*client, KyDvbT2StreamSelPars{7, 2}).m_PlpId);
    EXPECT_EQ(12, SelectionRoundTrip(*client, KyDvbS2StreamSelPars{12}).m_Isi);
    const KyDvbC2StreamSelPars c2 = SelectionRoundTrip(*client, KyDvbC2StreamSelPars{3, 4, 5});
    EXPECT_EQ(3, c2.m_DSliceId);
    EXPECT_EQ(5, c2.m_CommonPlpId);

    KyStreamSelPars stream{};
    stream.m_Id = 5;
    stream.m_StreamType = STREAM_ATSC3_ALP;
    stream.m_Atsc3.m_PlpId = 1;
    ASSERT_EQ(NURVO_OK, client->OpenStream(stream));
    // The identifier alone tells the two streams apart; the rest of the selection stays the same
    // and the service still lists both.
    stream.m_Id = 6;
    ASSERT_EQ(NURVO_OK, client->OpenStream(stream));
    std::vector<KyStreamSelPars> list;
    ASSERT_EQ(NURVO_OK, client->StreamSelGet(list));
    ASSERT_EQ(2u, list.size());

    // An identifier beyond 32 bits would close stream 5: refused unsent.
    const size_t before = Requests().size();
    EXPECT_EQ(NURVO_E_INVALID_ARG, client->CloseStream((1L << 32) + 5));
    // An unchanged number of requests proves that the refusal came from the client itself.
    EXPECT_EQ(before, Requests().size());
    ASSERT_EQ(NURVO_OK, client->CloseStream(5));
    int id = 0;
    EXPECT_EQ(NURVO_OK, IntParFromXml(RequestText(LastHex()), L"StreamId", id));
    EXPECT_EQ(5, id);
    // Stream 5 has just been closed, so closing it again finds nothing; stream 6 is not affected,
    // as the list below shows.
    EXPECT_EQ(NURVO_E_NOT_FOUND, client->CloseStream(5));
    ASSERT_EQ(NURVO_OK, client->StreamSelGet(list));
    ASSERT_EQ(1u, list.size());
    EXPECT_EQ(6, list[0].m_Id);
}

TEST_F(DemodSvc, AttributesAndConstellationPoints)
{
    Start();
    std::unique_ptr<DemodSvcClient> client = Attached();
    const int expected[4] = {860, 50, 860, 50};
    // Identifiers 4 to 7 map to expected[0] to expected[3]. The value starts at -1 each time, so
    // an output that was not written fails.
    for (int id = 4; id <= 7; id++)
    {
        int value = -1;
        EXPECT_EQ(NURVO_OK, client->GetAttribute(id, value));
        EXPECT_EQ(expected[id - 4], value);
    }
    int port = 0;
    EXPECT_EQ(NURVO_OK, IntParFromXml(RequestText(LastHex()), L"Port", port));
    // The attribute request names the one-based port, as the attach request does.
    EXPECT_EQ(PortIndex + 1, port);
    int untouched = 33;
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, client->GetAttribute(8, untouched));
    // An attribute that is not supported must leave the caller's value alone.
    EXPECT_EQ(33, untouched);

    KyConstelPoint points[4] = {};
    ASSERT_EQ(NURVO_OK, client->ConstellationPointsGet(4, points, 10));
    // Looks at the last of the four points, so a reply that was decoded only in part fails; the
    // negative Y checks the sign.
    EXPECT_EQ(13, points[3].m_X);
    EXPECT_EQ(-3, points[3].m_Y);
    EXPECT_EQ(NURVO_E_INVALID_ARG, client->ConstellationPointsGet(2, nullptr, 0));
}

TEST_F(DemodSvc, StatisticsWithoutAnXmlFormStayUnansweredWhileTheOthersAreRead)
{
    Start();
    std::unique_ptr<DemodSvcClient> client = Attached();
    KyStatistic stats[4] = {KyStatistic(NURVO_STAT_BER_POSTVIT), KyStatistic(NURVO_STAT_LDPC_STATS),
                            KyStatistic(NURVO_STAT_ATSC3_L1), KyStatistic(NURVO_STAT_LOCK)};
    // The call as a whole succeeds although one statistic cannot be read, so callers have to look
    // at m_NurvoResult of each entry.
    ASSERT_EQ(NURVO_OK, client->GetStatistics(4, stats));
    EXPECT_EQ(NURVO_OK, stats[0].m_NurvoResult);
    double ber = 0;
    EXPECT_EQ(NURVO_OK, stats[0].GetValue(ber));
    EXPECT_DOUBLE_EQ(NURVO_STAT_BER_POSTVIT + 0.25, ber);
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, stats[1].m_NurvoResult);
    KyAtsc3DemodL1Data* l1 = nullptr;
    ASSERT_EQ(NURVO_OK, stats[2].GetValue(l1));
    ASSERT_NE(nullptr, l1);
    EXPECT_EQ(4u, l1->m_L1Detail.m_Subframes.size());
    // Does not fit in 32 bits, so a field cut down on the way would be noticed.
    EXPECT_EQ(5000000000LL, l1->m_L1Detail.m_AgeOfTime);
    bool lock = false;
    EXPECT_EQ(NURVO_OK, stats[3].GetValue(lock));

    // Supported statistics: the array must hold them all.
    KyStatistic small[2];
    // The count goes in as the size of the array and comes out as the number of statistics. The
    // service has 5, so an array of 2 is refused.
    int count = 2;
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, client->GetSupportedStatistics(count, small));
    KyStatistic all[8];
    count = 8;
    ASSERT_EQ(NURVO_OK, client->GetSupportedStatistics(count, all));
    EXPECT_EQ(5, count);
    EXPECT_EQ(NURVO_STAT_AGC1, all[0].m_StatisticId);
    // A count of 0 with a null array only asks for the number, so it succeeds where the array of 2
    // failed. A caller can use it to size the array.
    count = 0;
    EXPECT_EQ(NURVO_OK, client->GetSupportedStatistics(count, nullptr));
    EXPECT_EQ(5, count);
}

//-----------------------------------------------------------------------------
// Events

class EventLog : public IKyDemodEvent
{
public:
    void TuningFreqHasChanged(int64_t a, int64_t b) override
    {
        Add("freq " + std::to_string(a) + " " + std::to_string(b));
    }
    void TuningParsHaveChanged(int64_t f1, int m1, int* x1, int64_t f2, int m2, int* x2) override
    {
        // The three extra parameters of each set arrive as a pointer and are read here, during the
        // call.
        Add("pars " + std::to_string(f1) + " " + std::to_string(m1) + " " + std::to_string(x1[0])
            + " " + std::to_string(x1[1]) + " " + std::to_string(x1[2]) + " " + std::to_string(f2)
            + " " + std::to_string(m2) + " " + std::to_string(x2[0]) + " "
            + std::to_string(x2[1]) + " " + std::to_string(x2[2]));
    }
    void Add(const std::string& line)
    {
        // Events come in on the client's event thread while the test reads on its own, so each
        // access to m_Lines takes this lock.
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Lines.push_back(line);
        m_Changed.notify_all();
    }
    // The log once it holds `count` lines (or after a generous safety wait).
    std::vector<std::string> Wait(size_t count, int ms = 20000)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        // The predicate covers lines that arrived before the wait began as well as spurious
        // wake-ups. After a time-out the lines so far are returned, so callers must check the size
        // before indexing.
        m_Changed.wait_for(lock, std::chrono::milliseconds(ms),
                           [&] { return m_Lines.size() >= count; });
        return m_Lines;
    }
    // Returns at once. Suits events that were dispatched on the calling thread, or a loop that
    // does its own waiting.
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Lines;
    }

private:
    // Guards m_Lines; m_Changed is used together with it.
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::vector<std::string> m_Lines;
};

void OnBlindScan(KyBsProgress& p, void* log)
{
    // The context pointer is the EventLog that the test passed when it started the scan.
    static_cast<EventLog*>(log)->Add("bs " + std::to_string(p.m_FreqHz) + " " + std::to_string(p.m_Event)
                                     + " " + std::to_string(p.m_ChannelFound) + " "
                                     + std::to_string(p.m_Result));
}

void OnSpectrumScan(KySpsProgress& p, void* log)
{
    static_cast<EventLog*>(log)->Add("sps " + std::to_string(p.m_FreqHz) + " "
                                     + std::to_string(p.m_Level) + " " + std::to_string(p.m_Event));
}

TEST_F(DemodSvc, TuningEventsReachTheHandlerExactly)
{
    // Tune (27) sets off the first two events, TuningModeSet (47) the oversized one, and each
    // AgcReset (34) one more "freq -1 1".
    m_Script = "27 freq 474000000 482000000\n"
               "27 pars 1 2 3 4 5 6 7 8 9 10\n"
               "47 raw 0 1025\n"
               "34 freq -1 1\n";
    Start();
    std::unique_ptr<DemodSvcClient> client = Attached();
    EventLog log;
    ASSERT_EQ(NURVO_OK, client->CallbackRegisterEvents(&log, 0x15));
    // The 64-bit mask is the last field of the request, low word first, so everything from byte
    // 264 on is compared.
    EXPECT_EQ(Hex(Words({0x15, 0})), LastHex().substr(2 * 264));
    ASSERT_EQ(NURVO_OK, client->Tune(474000000, 1, 2, 3, 4));
    EXPECT_EQ((std::vector<std::string>{"freq 474000000 482000000", "pars 1 2 3 4 5 6 7 8 9 10"}),
              log.Wait(2));
    // An oversized event is dropped with whatever waits behind it; the
    // events after it arrive again.
    ASSERT_EQ(NURVO_OK, client->TuningModeSet(0));
    // It is not known how many events are lost behind the oversized one, so AgcReset is repeated
    // until one gets through. At most 400 rounds of 50 ms limit the loop to about 20 seconds of
    // waiting.
    for (int i = 0; i < 400 && log.Lines().size() < 3; i++)
    {
        ASSERT_EQ(NURVO_OK, client->AgcReset(0));
        log.Wait(3, 50);
    }
    const std::vector<std::string> lines = log.Lines();
    // More than one repeated event may have arrived by now, so three is a lower bound and each
    // line after the first two is compared.
    ASSERT_LE(3u, lines.size());
    for (size_t i = 2; i < lines.size(); i++)
        EXPECT_EQ("freq -1 1", lines[i]);

    // A null handler tells the service mask 0.
    ASSERT_EQ(NURVO_OK, client->CallbackRegisterEvents(nullptr, 0x15));
    // 16 zero digits are the 8 mask bytes: without a handler the 0x15 passed by the caller is not
    // sent.
    EXPECT_EQ(std::string(16, '0'), LastHex().substr(2 * 264));
}

TEST_F(DemodSvc, ScanProgressReachesTheScanCallbacks)
{
    // The events hang on the cancel requests, 51 and 53. This gives the test a fixed moment at
    // which they are sent, after the scan's callback is in place.
    m_Script = "51 bs 474000000 0 1 0\n"
               "51 badxml 2\n"
               "51 bs 482000000 2 0 0\n"
               "53 sps 100000000 -40 0 0\n";
    Start();
    std::unique_ptr<DemodSvcClient> client = Attached();
    EventLog log;
    KyDemodPars pars;
    ASSERT_EQ(NURVO_OK, pars.SetModType(NURVO_MOD_DVBS2_QPSK));
    ASSERT_EQ(NURVO_OK, client->BlindScan(OnBlindScan, &log, pars, 1000000, 950000000, 2150000000));
    const std::wstring sent = RequestText(LastHex());
    int64_t value = 0;
    EXPECT_EQ(NURVO_OK, Int64ParFromXml(sent, L"FreqHzSteps", value));
    EXPECT_EQ(1000000, value);
    EXPECT_EQ(NURVO_OK, Int64ParFromXml(sent, L"EndFreqHz", value));
    // 2150000000 is above the largest signed 32-bit value, 2147483647, so it has to travel as a
    // 64-bit number.
    EXPECT_EQ(2150000000, value);
    // Sets off the three scripted blind-scan events. They still reach OnBlindScan, so cancelling
    // must not take the callback away.
    ASSERT_EQ(NURVO_OK, client->BlindScanCancel());
    // The broken progress text is delivered as far as it could be read.
    std::vector<std::string> lines = log.Wait(3);
    // The broken event makes up the middle line. It is counted, but its text is not compared.
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ("bs 474000000 0 1 0", lines[0]);
    EXPECT_EQ("bs 482000000 2 0 0", lines[2]);

    // A refused scan start leaves no callback.
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED,
              client->SpectrumScan(OnSpectrumScan, &log, 1, 1000000, 50000000, 100000000));
    ASSERT_EQ(NURVO_OK, client->SpectrumScan(OnSpectrumScan, &log, 0, 1000000, 50000000, 100000000));
    ASSERT_EQ(NURVO_OK, client->SpectrumScanCancel());
    // The log still holds the three blind-scan lines, so the spectrum-scan event is the fourth.
    lines = log.Wait(4);
    ASSERT_EQ(4u, lines.size());
    EXPECT_EQ("sps 100000000 -40 0", lines[3]);
}

TEST_F(DemodSvc, EventRegistrationAndScansNeedTheEventConnection)
{
    Start();
    DemodSvcClient client;
    // Opens the connection to the service without attaching to a device or setting up the event
    // pipe, which is the state this test needs.
    ASSERT_EQ(NURVO_OK, client.InitServiceConnection());
    EventLog log;
    KyDemodPars pars;
    EXPECT_EQ(NURVO_E_INTERNAL, client.CallbackRegisterEvents(&log, 1));
    EXPECT_EQ(NURVO_E_INTERNAL, client.BlindScan(OnBlindScan, &log, pars, 1, 2, 3));
    EXPECT_EQ(NURVO_E_INTERNAL, client.SpectrumScan(OnSpectrumScan, &log, 0, 1, 2, 3));
    // Neither the connection nor the three refused calls have sent anything on the demodulation
    // pipe.
    EXPECT_TRUE(Requests().empty());
}

// Event bodies as the event thread hands them over.
class Dispatcher : public DemodSvcClient
{
public:
    using DemodSvcClient::DispatchEvents;
};

std::vector<char> EventBody(int32_t type, size_t length)
{
    std::vector<char> body(length, 0);
    // The event type is in the first 4 bytes and the rest stays zero. A body too short for the
    // type is left as zeros, so nothing is written past its end.
    if (length >= 4)
        memcpy(body.data(), &type, 4);
    return body;
}

TEST_F(DemodSvc, MalformedEventsAreDroppedAndGoodOnesDecodedExactly)
{
    Start();
    Dispatcher client;
    ASSERT_EQ(NURVO_OK, RetryWhileServiceUnreachable([&] { return client.Init(Serial, PortIndex, TypeNumber); }));
    EventLog log;
    // The handler and the blind-scan callback are in place before the bad bodies are dispatched,
    // so an empty log shows that the bodies were rejected and not merely that nobody was
    // listening.
    ASSERT_EQ(NURVO_OK, client.CallbackRegisterEvents(&log, 1));
    ASSERT_EQ(NURVO_OK, client.BlindScan(OnBlindScan, &log, KyDemodPars(), 1, 2, 3));
    // Covers wrong lengths for types 0 and 1, a type 2 body that ends after its 24-byte header
    // without any text, and the unknown type 9.
    const std::vector<std::vector<char>> dropped = {
        EventBody(0, 23), EventBody(0, 48), EventBody(1, 40), EventBody(2, 24), EventBody(9, 40),
        EventBody(3, 60), // no spectrum-scan callback
    };
    for (const std::vector<char>& body : dropped)
        client.DispatchEvents(body.data(), static_cast<int>(body.size()));
    client.DispatchEvents(nullptr, 40);
    // DispatchEvents runs on the test's own thread here, so the log can be read without waiting.
    EXPECT_TRUE(log.Lines().empty());

    // 72 bytes are the 24-byte header and two sets of 24: a 64-bit frequency at 24 and 48, each
    // followed by four 32-bit values at 32 and 56.
    std::vector<char> pars = EventBody(1, 72);
    // A negative frequency and one above 32 bits check the full width; 0x100000002 is logged as
    // 4294967298.
    const int64_t f1 = -5, f2 = 0x100000002LL;
    const int32_t words[8] = {11, 1, -2, 3, 12, 4, 5, -6};
    memcpy(&pars[24], &f1, 8);
    memcpy(&pars[32], &words[0], 16);
    memcpy(&pars[48], &f2, 8);
    memcpy(&pars[56], &words[4], 16);
    client.DispatchEvents(pars.data(), static_cast<int>(pars.size()));
    // A progress text without its terminator ends with the body.
    KyBsProgress progress;
    progress.m_FreqHz = 7;
    std::wstring text;
    progress.ToXml(text);
    // The size has room for the header and the characters but not for a final zero unit, so the
    // reader has to stop at the end of the body.
    std::vector<char> bs = EventBody(2, 24 + 4 * text.size());
    for (size_t i = 0; i < text.size(); i++)
    {
        // The event carries 4-byte units, so each character is widened explicitly instead of
        // relying on the size of wchar_t.
        const uint32_t unit = static_cast<uint32_t>(text[i]);
        memcpy(&bs[24 + 4 * i], &unit, 4);
    }
    client.DispatchEvents(bs.data(), static_cast<int>(bs.size()));
    // The event and result fields were not set above, so their expected values are taken from the
    // progress object itself.
    EXPECT_EQ((std::vector<std::string>{"pars -5 11 1 -2 3 4294967298 12 4 5 -6",
                                        "bs 7 " + std::to_string(progress.m_Event) + " 0 "
                                            + std::to_string(progress.m_Result)}),
              log.Lines());
}

//-----------------------------------------------------------------------------
// XML parameters

TEST(DemodSvcXml, ParameterDocuments)
{
    std::wstring xml;
    int value = -1;
    int64_t wide = -1;
    ASSERT_EQ(NURVO_OK, IntParToXml(L"Count", -12, xml));
    EXPECT_EQ(NURVO_OK, IntParFromXml(xml, L"Count", value));
    EXPECT_EQ(-12, value);
    ASSERT_EQ(NURVO_OK, Int64ParToXml(L"FreqHz", 5000000000LL, xml));
    EXPECT_EQ(NURVO_OK, Int64ParFromXml(xml, L"FreqHz", wide));
    EXPECT_EQ(5000000000LL, wide);
    // IntParFromXml keeps the low 32 bits.
    EXPECT_EQ(NURVO_OK, IntParFromXml(xml, L"FreqHz", value));
    // 5000000000 - 4294967296 = 705032704, and the call still reports success.
    EXPECT_EQ(static_cast<int>(5000000000LL & 0xFFFFFFFF), value);

    // Leading digits are enough ("12abc" gives 12) and text without digits counts as 0. An empty,
    // missing or unclosed element is an error and leaves the value alone.
    struct Case
    {
        const wchar_t* m_Doc;
        NURVO_RESULT m_Result;
        int m_Value;
    } cases[] = {
        {L"<V>12abc</V>", NURVO_OK, 12},
        {L"<V>  -7</V>", NURVO_OK, -7},
        {L"<V>abc</V>", NURVO_OK, 0},
        {L"<V></V>", NURVO_E_INTERNAL, 99},
        {L"<W>5</W>", NURVO_E_INTERNAL, 99},
        {L"<V>5", NURVO_E_INTERNAL, 99},
        {L"<W>1</W><V>3</V>", NURVO_OK, 3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Narrow(c.m_Doc));
        // Set again for each case, so that 99 afterwards means the call did not write to it.
        value = 99;
        EXPECT_EQ(c.m_Result, IntParFromXml(c.m_Doc, L"V", value));
        EXPECT_EQ(c.m_Value, value);
    }

    // Doubles are written with six significant digits, so 1234567 becomes 1.23457e+06 and does not
    // come back exactly.
    struct DoubleCase
    {
        double m_Value;
        const wchar_t* m_Text;
    } doubles[] = {{0.1, L"0.1"}, {1234567.0, L"1.23457e+06"}, {-0.00001, L"-1e-05"}, {5, L"5"}};
    for (const DoubleCase& d : doubles)
    {
        ASSERT_EQ(NURVO_OK, DoubleParToXml(L"D", d.m_Value, xml));
        // Including the brackets on both sides compares the whole element text, so extra digits
        // would not match.
        EXPECT_NE(std::wstring::npos, xml.find(std::wstring(L">") + d.m_Text + L"<"))
            << Narrow(xml);
    }
    // A lone 0xC3 byte is not a complete UTF-8 character; it is replaced by a question mark and
    // the call still succeeds.
    ASSERT_EQ(NURVO_OK, StrParToXml(L"S", "ab\xC3", xml));
    EXPECT_NE(std::wstring::npos, xml.find(L">ab?<")) << Narrow(xml);
}

} // namespace
