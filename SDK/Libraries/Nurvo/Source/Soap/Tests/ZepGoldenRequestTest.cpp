// Every call stub against the stand-in device: the request body it sends is
// compared byte for byte with a golden file written from the message tables
// (Golden/<prefix>.<operation>.xml), and the envelope and HTTP framing are
// checked alongside.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "ZepSoapClient.h"
#include "TestFiles.h"

using namespace NurvoSoap;

namespace {

// 2147483648 is 0x80000000, one more than INT_MAX. A writer that took the channel for a signed int
// would print -2147483648, and the body would no longer match its golden file.
const unsigned int kChannel = 2147483648u;          // above the signed range
// Passed by the GetConnectionParams and SetConnectionParams calls of both channel ports, where the
// other channel calls pass kChannel. The pair pins down which form of the number each message
// carries.
const int kSignedChannel = INT_MIN;                  // the same 32 bits, signed
// Past 2147483647, so a frequency squeezed into a signed 32-bit value on its way to the message
// would come out changed.
const LONG64 k3GHz = 3000000000LL;
// The zero in the middle matters: a writer that took the length from a terminator would stop after
// one byte. The bits 00000001 00000000 00000010 regroup into the sextets 0, 16, 0 and 2, which are
// A, Q, A and C. Left non-const because the records hold plain pointers to it.
unsigned char kBytes[] = {0x01, 0x00, 0x02};         // base64 "AQAC"

// One row of the table that Calls() builds. The test runs m_Call on a fresh client and then uses
// m_Op to find what should have been sent.
struct GoldenCall
{
    // Written as prefix:operation. It has to equal the operation name the peer records, and with
    // the colon turned into a dot it gives the golden file's name, so a misspelling fails on both
    // counts.
    const char* m_Op;
    // Takes the context and the endpoint and returns the stub's error code. The response record
    // lives inside the callable and is dropped there, so these calls check that a reply was
    // accepted but not what it held.
    std::function<int(struct soap*, const char*)> m_Call;
};

// Pastes the names together: NURVO_CALL(KyDev, Detach, 7) is labelled "KyDev:Detach", declares a
// KyDev__DetachResponse and calls soap_call_KyDev__Detach with 7. It needs at least one argument
// after the operation, since the list stands between two commas. The lambda captures nothing, so
// arguments may name only constants, globals and statics, and they are evaluated when the call
// runs. A comma between template arguments is harmless, as __VA_ARGS__ puts the pieces back
// together.
#define NURVO_CALL(prefix, op, ...)                                                                \
    GoldenCall                                                                                     \
    {                                                                                              \
        #prefix ":" #op, [](struct soap* s, const char* ep) {                                      \
            prefix##__##op##Response r;                                                            \
            return soap_call_##prefix##__##op(s, ep, nullptr, __VA_ARGS__, r);                     \
        }                                                                                          \
    }

// The generated records have constructors: built member by member.
template <class Array, class Item>
Array Make(Item* items, int count)
{
    // The record borrows the pointer and copies no items, so the storage behind it must outlive
    // the call that sends it. Item is normally deduced from the pointer; a nullptr gives nothing
    // to deduce from, which is why the UploadFirmware row spells out both types.
    Array a;
    a.__ptr = items;
    a.__size = count;
    return a;
}

// Returning by value is fine here because the record points at kBytes, which lasts for the whole
// run.
Nurvo__VpdItem Item()
{
    return Make<Nurvo__VpdItem>(kBytes, 3);
}

// The same three bytes as Item() under the other record type, so both are expected to carry the
// same base64 text.
Nurvo__Buffer Buffer()
{
    return Make<Nurvo__Buffer>(kBytes, 3);
}

// The numeric fields all get different values, so two fields written in each other's place change
// the body instead of cancelling out.
Nurvo__KyTsIpPars IpPars()
{
    Nurvo__KyTsIpPars p;
    const unsigned char ip[4] = {192, 168, 1, 10}, filter[4] = {10, 0, 0, 1};
    memcpy(p.m_Ip, ip, 4);
    p.m_Port = 5000;
    memcpy(p.m_SrcFltIp, filter, 4);
    p.m_SrcFltPort = 6000;
    p.m_MulticastTtl = 1;
    p.m_NumTpPerIp = 7;
    p.m_Protocol = 2;
    p.m_DiffServ = 3;
    p.m_FecMode = 4;
    p.m_FecNumRows = 5;
    p.m_FecNumCols = 6;
    p.m_Flags = 8;
    return p;
}

// Builds the table port by port. The rows run after this function has returned and capture
// nothing, so the records they point to are static locals; automatic ones could not be named in
// the lambdas and would be gone by then.
std::vector<GoldenCall> Calls()
{
    static Nurvo__KyTsIpPars pars = IpPars();
    // Three entries, one for each kind of value used here: integer, double and boolean. The
    // assignments below run again on each call of Calls() and store the same values.
    static Nurvo__KyStatistic stats[3] = {};
    // m_ValueType and the m_Data member filled in must agree: 3 goes with m_ValueInt, 2 with
    // m_ValueDouble and 1 with m_ValueBool.
    stats[0].m_StatisticId = 3;
    stats[0].m_ValueType = 3;
    stats[0].m_Data.m_ValueInt = 42;
    stats[1].m_StatisticId = 257;
    // The second entry alone sets its extra ids, one of them negative, so the sign has to survive
    // in the message.
    stats[1].m_IdXtra[0] = 1;
    stats[1].m_IdXtra[1] = -1;
    stats[1].m_ValueType = 2;
    stats[1].m_Data.m_ValueDouble = 2.5;
    stats[2].m_StatisticId = 517;
    stats[2].m_ValueType = 1;
    stats[2].m_Data.m_ValueBool = true;
    static KyDbg__RegisterAr cmd = Make<KyDbg__RegisterAr>(kBytes, 3);
    return {
        // device port
        {"KyDev:Attach",
         [](struct soap* s, const char* ep) {
             KyDev__AttachResponse r;
             return soap_call_KyDev__Attach(s, ep, nullptr, nullptr, r);
         }},
        NURVO_CALL(KyDev, Detach, 7),
        NURVO_CALL(KyDev, FlashDisplay, 7, 3, 250, 125),
        {"KyDev:GetDescriptor",
         [](struct soap* s, const char* ep) {
             KyDev__GetDescriptorResponse r;
             return soap_call_KyDev__GetDescriptor(s, ep, nullptr, nullptr, r);
         }},
        NURVO_CALL(KyDev, GetDisplayName, 7),
        NURVO_CALL(KyDev, GetFirmwareVersion, 7),
        NURVO_CALL(KyDev, GetIoConfig, 7, 1),
        NURVO_CALL(KyDev, GetRefClkCnt, 7),
        NURVO_CALL(KyDev, GetRefClkFreq, 7),
        NURVO_CALL(KyDev, I2CRead, 7, 160, 512),
        NURVO_CALL(KyDev, I2CWrite, 7, 160, 4, const_cast<char*>("0123")),
        NURVO_CALL(KyDev, LedControl, 7, 2),
        NURVO_CALL(KyDev, SetDisplayName, 7, nullptr),
        NURVO_CALL(KyDev, SetIoConfig, 7, 1, 1, -1),
        NURVO_CALL(KyDev, VpdDelete, 7, const_cast<char*>("PN")),
        NURVO_CALL(KyDev, VpdRead, 7, const_cast<char*>("PN"), 0),
        NURVO_CALL(KyDev, VpdWrite, 7, const_cast<char*>("PN"), Item()),
        // input-channel port
        NURVO_CALL(KyInp, Attach, 1, true),
        NURVO_CALL(KyInp, BlindScan, kChannel, 16, k3GHz, k3GHz, k3GHz),
        NURVO_CALL(KyInp, ClearFifo, kChannel),
        NURVO_CALL(KyInp, ClearFlags, kChannel, 6),
        NURVO_CALL(KyInp, Detach, kChannel),
        NURVO_CALL(KyInp, GetConnectionParams, kSignedChannel),
        NURVO_CALL(KyInp, GetConstellationPoints, kChannel, 64),
        NURVO_CALL(KyInp, GetDemodControl, kChannel),
        NURVO_CALL(KyInp, GetDemodStatus, kChannel),
        NURVO_CALL(KyInp, GetFifoLoad, kChannel),
        NURVO_CALL(KyInp, GetFlags, kChannel),
        NURVO_CALL(KyInp, GetIpPars, kChannel),
        NURVO_CALL(KyInp, GetMaxFifoSize, kChannel),
        NURVO_CALL(KyInp, GetReceiveByteCount, kChannel),
        NURVO_CALL(KyInp, GetRfLevel, kChannel, 1),
        NURVO_CALL(KyInp, GetRxControl, kChannel),
        NURVO_CALL(KyInp, GetRxMode, kChannel),
        NURVO_CALL(KyInp, GetStatistics, kChannel, 3, Make<Nurvo__KyStatisticAr>(stats, 3)),
        NURVO_CALL(KyInp, GetStatisticsD, kChannel, 257, 1),
        NURVO_CALL(KyInp, GetStatisticsI, kChannel, 257, 1),
        NURVO_CALL(KyInp, GetStatus, kChannel),
        NURVO_CALL(KyInp, GetSupportedStatistics, kChannel, 15),
        NURVO_CALL(KyInp, GetTsRateBps, kChannel),
        NURVO_CALL(KyInp, GetTunerFrequency, kChannel),
        NURVO_CALL(KyInp, LedControl, kChannel, 2),
        NURVO_CALL(KyInp, LnbEnable, kChannel, true),
        NURVO_CALL(KyInp, LnbEnableTone, kChannel, false),
        NURVO_CALL(KyInp, LnbSendBurst, kChannel, 1),
        NURVO_CALL(KyInp, LnbSendDiseqcMsg, kChannel, Buffer()),
        NURVO_CALL(KyInp, LnbSetVoltage, kChannel, 18),
        NURVO_CALL(KyInp, PolarityControl, kChannel, 2),
        NURVO_CALL(KyInp, Reset, kChannel, 1),
        NURVO_CALL(KyInp, SetAntPower, kChannel, 1),
        NURVO_CALL(KyInp, SetConnectionParams, kSignedChannel, 100, 200, 16),
        NURVO_CALL(KyInp, SetDemodControl, kChannel, 32, -1, 5, -1),
        NURVO_CALL(KyInp, SetErrorStatMode, kChannel, 32, 1),
        {"KyInp:SetIpPars",
         [](struct soap* s, const char* ep) {
             // Written out by hand because the response record is called ChannelSetIpPars, a name
             // the macro's pasting cannot produce. The parameters are null here, while the output
             // port's row sends a filled record, so the two cover both forms.
             KyInp__ChannelSetIpParsResponse r;
             return soap_call_KyInp__SetIpPars(s, ep, nullptr, kChannel, nullptr, r);
         }},
        NURVO_CALL(KyInp, SetRxControl, kChannel, 1),
        NURVO_CALL(KyInp, SetRxMode, kChannel, 9),
        NURVO_CALL(KyInp, SetTunerFrequency, kChannel, k3GHz),
        NURVO_CALL(KyInp, Tune, kChannel, k3GHz, 32, -1, 5, -1),
        // output-channel port
        NURVO_CALL(KyOutp, Attach, 2, false),
        NURVO_CALL(KyOutp, ClearFifo, kChannel),
        NURVO_CALL(KyOutp, ClearFlags, kChannel, 6),
        NURVO_CALL(KyOutp, Detach, kChannel),
        NURVO_CALL(KyOutp, GetConnectionParams, kSignedChannel),
        NURVO_CALL(KyOutp, GetFifoLoad, kChannel),
        NURVO_CALL(KyOutp, GetFifoSize, kChannel),
        NURVO_CALL(KyOutp, GetFlags, kChannel),
        NURVO_CALL(KyOutp, GetIpPars, kChannel),
        NURVO_CALL(KyOutp, GetMaxFifoSize, kChannel),
        NURVO_CALL(KyOutp, GetTransmitByteCount, kChannel),
        NURVO_CALL(KyOutp, GetTsRateBps, kChannel),
        NURVO_CALL(KyOutp, GetTxControl, kChannel),
        NURVO_CALL(KyOutp, GetTxMode, kChannel),
        NURVO_CALL(KyOutp, Reset, kChannel, 1),
        NURVO_CALL(KyOutp, SetConnectionParams, kSignedChannel, 100, 250, 16),
        NURVO_CALL(KyOutp, SetFifoSize, kChannel, 4194304),
        {"KyOutp:SetIpPars",
         [](struct soap* s, const char* ep) {
             KyOutp__ChannelSetIpParsResponse r;
             // pars can be used without a capture because it is static; the stub gets its address,
             // not a copy.
             return soap_call_KyOutp__SetIpPars(s, ep, nullptr, kChannel, &pars, r);
         }},
        NURVO_CALL(KyOutp, SetTsRateBps, kChannel, 38000000),
        NURVO_CALL(KyOutp, SetTxControl, kChannel, 3),
        NURVO_CALL(KyOutp, SetTxMode, kChannel, 1040, 1),
        NURVO_CALL(KyOutp, SetTxPolarity, kChannel, 1),
        // manufacturing port
        NURVO_CALL(KyManuf, Attach, 16777343u),
        NURVO_CALL(KyManuf, Detach, 7),
        NURVO_CALL(KyManuf, ExecuteTest, 7, 5, 6, 2),
        NURVO_CALL(KyManuf, GetApplication, 7),
        NURVO_CALL(KyManuf, SetApplication, 7, 2, 1),
        NURVO_CALL(KyManuf, UploadFirmware, 7, Make<Nurvo__Buffer, unsigned char>(nullptr, 0), 1),
        NURVO_CALL(KyManuf, VpdDelete, 7, 6, 0, nullptr),
        NURVO_CALL(KyManuf, VpdRead, 7, 6, 0, const_cast<char*>("PN"), 0),
        NURVO_CALL(KyManuf, VpdReadRaw, 7, 6, 0, 16, 32),
        NURVO_CALL(KyManuf, VpdWrite, 7, 6, 0, const_cast<char*>("PN"), Item()),
        NURVO_CALL(KyManuf, VpdWriteRaw, 7, 6, 0, 16, Buffer()),
        // debug port
        NURVO_CALL(KyDbg, ReadRegister, 0, 4096),
        NURVO_CALL(KyDbg, RegisterCmd, 0, cmd),
        NURVO_CALL(KyDbg, WriteRegister, 0, 4096, 0xDEADBEEFu),
    };
}

// Used both for reading a golden file and for the closing directory scan, so the two look at the
// same set of files.
std::string GoldenDir()
{
    return SourceRoot() + "/SDK/Libraries/Nurvo/Source/Soap/Tests/Golden";
}

// Binary mode keeps line ends as they are stored, which a byte-for-byte comparison needs. A file
// that cannot be opened comes back as an empty string, so the caller has to check for that.
std::string ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// "KyDev:Detach" gives "KyDev". Without a colon the whole string comes back.
std::string Prefix(const std::string& op)
{
    return op.substr(0, op.find(':'));
}

// An unknown prefix makes at() throw, so a row for a new port needs its table entered here first.
const struct Namespace* TableOf(const std::string& prefix)
{
    static const std::map<std::string, const struct Namespace*> tables = {
        {"KyDev", NamespaceKyDeviceRpc},     {"KyInp", NamespaceKyInpChannelRpc},
        {"KyOutp", NamespaceKyOutpChannelRpc}, {"KyManuf", NamespaceKyManufRpc},
        {"KyDbg", NamespaceKyDebugRpc}};
    return tables.at(prefix);
}

// The prefixes and URIs the envelope's start tag declares, in order.
std::vector<std::pair<std::string, std::string>> Declared(const std::string& envelope)
{
    std::vector<std::pair<std::string, std::string>> out;
    // If the start tag is missing or not closed, the empty list returned below cannot match a port
    // table that has entries, so the caller's comparison fails.
    const size_t start = envelope.find("<SOAP-ENV:Envelope");
    const size_t end = envelope.find('>', start);
    if (start == std::string::npos || end == std::string::npos)
        return out;
    const std::string tag = envelope.substr(start, end - start);
    // Matches prefixed, double-quoted declarations. A prefix may hold letters and hyphens, as in
    // SOAP-ENV, but no digits; a table with a digit in a prefix would need a wider pattern.
    static const std::regex xmlns("xmlns:([A-Za-z-]+)=\"([^\"]*)\"");
    for (std::sregex_iterator it(tag.begin(), tag.end(), xmlns), last; it != last; ++it)
        out.emplace_back((*it)[1], (*it)[2]);
    return out;
}

const char kGoldenAddress[] = "127.0.0.31";
using ZepGoldenRequestTest = ZepPeerTest<kGoldenAddress>;

// For each row: make the call, take the request the peer recorded, compare body, namespaces and
// headers, and note the golden file as used. The directory scan at the end then covers the
// opposite direction, files without a row.
TEST_F(ZepGoldenRequestTest, EveryStubSendsItsGoldenRequest)
{
    std::set<std::string> covered;
    for (const GoldenCall& call : Calls())
    {
        SCOPED_TRACE(call.m_Op);
        const std::string prefix = Prefix(call.m_Op);
        // The manufacturing and debug ports are reached through Svc(), the other three through
        // Dev().
        const bool service = prefix == "KyManuf" || prefix == "KyDbg";
        // A new client for each row, with that port's own namespace table, so no context state
        // passes from one call to the next.
        ZepSoapClient client(TableOf(prefix));
        EXPECT_EQ(SOAP_OK, call.m_Call(client.Get(), (service ? Svc() : Dev()).c_str()));

        std::vector<NetDevicePeer::Request> requests = m_Peer.Requests();
        ASSERT_FALSE(requests.empty());
        // The call just made is the latest entry; earlier rows may still be in the list.
        const NetDevicePeer::Request& req = requests.back();
        EXPECT_EQ(call.m_Op, req.m_Op);

        // The +1 steps over the colon: "KyDev:Detach" leads to KyDev.Detach.xml.
        std::string golden = ReadFile(GoldenDir() + "/" + prefix + "." +
                                      std::string(call.m_Op).substr(prefix.size() + 1) + ".xml");
        // Catches a missing file as well as an empty one, and keeps back() below from being called
        // on an empty string.
        ASSERT_FALSE(golden.empty());
        // Drops a single final newline, which a text file usually has and the sent body does not.
        // Other white space still counts as a difference.
        if (golden.back() == '\n')
            golden.pop_back();
        EXPECT_EQ(golden, req.Body());

        // Exactly the port table's prefixes, with their URIs.
        std::vector<std::pair<std::string, std::string>> expected;
        // The table ends at the entry whose id is null. Order is compared too, since both sides
        // are lists.
        for (const struct Namespace* n = TableOf(prefix); n->id != nullptr; n++)
            expected.emplace_back(n->id, n->ns);
        EXPECT_EQ(expected, Declared(req.Envelope()));

        // One POST with its length, no SOAP action.
        const std::string headers = req.Headers();
        // With a start position of 0, rfind can match at the very beginning and nowhere else.
        EXPECT_EQ(0u, headers.rfind("POST ", 0)) << headers;
        // The line end is part of the search text, so that an expected 51 is not satisfied by 512.
        EXPECT_NE(std::string::npos, headers.find("Content-Length: " +
                                                  std::to_string(req.Envelope().size()) + "\r\n"))
            << headers;
        // The action can travel as a SOAPAction header or, in SOAP 1.2, as an action parameter of
        // the content type; both must be absent, as the stubs are called with a null action.
        EXPECT_EQ(std::string::npos, headers.find("SOAPAction")) << headers;
        EXPECT_EQ(std::string::npos, headers.find("action=")) << headers;
        // Stored in the form of the file name, so that the directory entries below can be looked
        // up directly.
        covered.insert(prefix + "." + std::string(call.m_Op).substr(prefix.size() + 1) + ".xml");
    }

    // Every golden file has its call.
    DIR* dir = opendir(GoldenDir().c_str());
    ASSERT_NE(nullptr, dir);
    while (dirent* e = readdir(dir))
    {
        // Passes over the "." and ".." entries along with hidden files.
        if (e->d_name[0] == '.')
            continue;
        // An expectation and not an assertion, so one run lists all the files left over.
        EXPECT_TRUE(covered.count(e->d_name)) << e->d_name << " is never sent";
    }
    closedir(dir);
}

} // namespace
