// Requests and their answers through the stand-in device: what a stub sends
// comes back as the device's answer, read into the response records.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "NetDevice/ZepHandleScramble.h"
#include "ZepSoapClient.h"

using namespace NurvoSoap;

namespace {

// The address is the fixture's template argument, so it has to be a named array with static
// storage; a string literal is not allowed there. The descriptor and firmware tests below repeat
// its octets by hand and must change with it.
const char kZepRoundTripTestAddress[] = "127.0.0.33";
using ZepRoundTripTest = ZepPeerTest<kZepRoundTripTestAddress>;

// Takes one device attachment from Attach to Detach, with calls that need the handle in between.
// SOAP_OK only says that the exchange worked; the device's own verdict is in NurvoResult, so the
// two are checked apart.
TEST_F(ZepRoundTripTest, DescriptorWithAddressItems)
{
    ZepSoapClient c(NamespaceKyDeviceRpc);
    KyDev__AttachResponse attach;
    // The first null is the SOAP action, the second the dummy pointer of an operation without
    // parameters.
    ASSERT_EQ(SOAP_OK, soap_call_KyDev__Attach(*c, Dev().c_str(), nullptr, nullptr, attach));
    EXPECT_EQ(0u, attach.NurvoResult);
    EXPECT_NE(0u, attach.DeviceId);

    KyDev__GetDescriptorResponse r;
    ASSERT_EQ(SOAP_OK, soap_call_KyDev__GetDescriptor(*c, Dev().c_str(), nullptr, nullptr, r));
    EXPECT_EQ(0u, r.NurvoResult);
    // The same octets as the fixture's address, since the descriptor reports the address at which
    // the device was reached.
    const unsigned char ip[4] = {127, 0, 0, 33};
    ExpectDefaultDescriptor(r.ZepDeviceInfo, ip, 2);

    // The handle names the attachment in later requests; text is escaped.
    KyDev__SetDisplayNameResponse setName;
    ASSERT_EQ(SOAP_OK, soap_call_KyDev__SetDisplayName(*c, Dev().c_str(), nullptr, attach.DeviceId,
                                                       const_cast<char*>("Studio <A> & \"B\""),
                                                       setName));
    EXPECT_EQ(0u, setName.NurvoResult);
    KyDev__GetDisplayNameResponse name;
    ASSERT_EQ(SOAP_OK, soap_call_KyDev__GetDisplayName(*c, Dev().c_str(), nullptr,
                                                       attach.DeviceId, name));
    EXPECT_EQ(0u, name.NurvoResult);
    ASSERT_NE(nullptr, name.Name);
    // The name holds markup characters, so it compares equal only if escaping on the way out and
    // unescaping on the way in both work, in the request and in the response.
    EXPECT_STREQ("Studio <A> & \"B\"", name.Name);
    KyDev__DetachResponse detach;
    ASSERT_EQ(SOAP_OK, soap_call_KyDev__Detach(*c, Dev().c_str(), nullptr, attach.DeviceId, detach));
    EXPECT_EQ(0u, detach.NurvoResult);
    // Detaching the same handle again is still a complete exchange, hence SOAP_OK, but the device
    // must refuse it with a nonzero result.
    ASSERT_EQ(SOAP_OK, soap_call_KyDev__Detach(*c, Dev().c_str(), nullptr, attach.DeviceId, detach));
    EXPECT_NE(0u, detach.NurvoResult);
}

// Sends three statistic requests as one array and checks that the answer keeps their order, ids
// and types, with each value in the member that fits its type.
TEST_F(ZepRoundTripTest, StatisticsArrayOfThreeItems)
{
    ZepSoapClient c(NamespaceKyInpChannelRpc);
    KyInp__AttachResponse attach;
    ASSERT_EQ(SOAP_OK, soap_call_KyInp__Attach(*c, Dev().c_str(), nullptr, 1, false, attach));
    ASSERT_EQ(0u, attach.NurvoResult);

    Nurvo__KyStatistic stats[3];
    const int ids[3] = {3, 257, 512}, types[3] = {3, 2, 1};
    for (int i = 0; i < 3; i++)
    {
        stats[i].m_StatisticId = ids[i];
        stats[i].m_ValueType = types[i];
        // A different mark in each item, 1 to 3, so that swapped or merged items would show.
        stats[i].m_IdXtra[3] = i + 1;
    }
    Nurvo__KyStatisticAr ar;
    // The record only points at the local array, which therefore has to outlive the call.
    ar.__ptr = stats;
    ar.__size = 3;
    // Capture appends, and the Attach response is already in the string; without clearing, the
    // search below would cover both responses.
    c.m_Received.clear();
    KyInp__GetStatisticsResponse r;
    ASSERT_EQ(SOAP_OK, soap_call_KyInp__GetStatistics(*c, Dev().c_str(), nullptr, attach.ChannelId,
                                                      3, ar, r));
    EXPECT_EQ(0u, r.NurvoResult);
    // Fatal on mismatch, because the loop below indexes three items.
    ASSERT_EQ(3, r.Statistics.__size);
    EXPECT_EQ(std::string::npos, c.m_Received.find("<Statistics SOAP-ENC"))
        << "an item array carries no size attribute";
    for (int i = 0; i < 3; i++)
    {
        SCOPED_TRACE(i);
        const Nurvo__KyStatistic& s = r.Statistics.__ptr[i];
        // Each item has a result of its own besides the one of the response.
        EXPECT_EQ(0u, s.m_NurvoResult);
        EXPECT_EQ(ids[i], s.m_StatisticId);
        EXPECT_EQ(types[i], s.m_ValueType);
        EXPECT_EQ(i + 1, s.m_IdXtra[3]);
    }
    // Type 3 is read as an integer, type 2 as a double and type 1 as a boolean, following the
    // order of the types array above.
    EXPECT_EQ(30, r.Statistics.__ptr[0].m_Data.m_ValueInt);
    EXPECT_DOUBLE_EQ(64.25, r.Statistics.__ptr[1].m_Data.m_ValueDouble);
    EXPECT_FALSE(r.Statistics.__ptr[2].m_Data.m_ValueBool);
}

// Frequencies of 3 GHz do not fit in 32 bits (the signed limit is 2147483647), so a value narrowed
// anywhere on the way would come back changed.
TEST_F(ZepRoundTripTest, BlindScanTransmittersAt3GHz)
{
    ZepSoapClient c(NamespaceKyInpChannelRpc);
    KyInp__AttachResponse attach;
    ASSERT_EQ(SOAP_OK, soap_call_KyInp__Attach(*c, Dev().c_str(), nullptr, 1, false, attach));
    KyInp__BlindScanResponse r;
    // Steps of 1 MHz from 3.000 to 3.002 GHz give three entries, as both ends count; the limit of
    // 16 entries is not reached.
    ASSERT_EQ(SOAP_OK, soap_call_KyInp__BlindScan(*c, Dev().c_str(), nullptr, attach.ChannelId, 16,
                                                  1000000, 3000000000LL, 3002000000LL, r));
    EXPECT_EQ(0u, r.NurvoResult);
    ASSERT_EQ(3, r.Transmitter.__size);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(3000000000LL + i * 1000000LL, r.Transmitter.__ptr[i].m_FreqHz);

    // A range at the top of the signed range ends without wrapping.
    ASSERT_EQ(SOAP_OK, soap_call_KyInp__BlindScan(*c, Dev().c_str(), nullptr, attach.ChannelId, 16,
                                                  LLONG_MAX / 2, LLONG_MAX - 1, LLONG_MAX, r));
    // The start, LLONG_MAX - 1, is the one entry: another step of LLONG_MAX / 2 would overflow.
    // The record is reused, so the count must also drop from 3 to 1.
    EXPECT_EQ(1, r.Transmitter.__size);

    KyInp__SetTunerFrequencyResponse set;
    ASSERT_EQ(SOAP_OK, soap_call_KyInp__SetTunerFrequency(*c, Dev().c_str(), nullptr,
                                                          attach.ChannelId, 3000000000LL, set));
    KyInp__GetTunerFrequencyResponse get;
    // The value has to be kept by the device under the channel handle, since the set and the get
    // are separate requests.
    ASSERT_EQ(SOAP_OK, soap_call_KyInp__GetTunerFrequency(*c, Dev().c_str(), nullptr,
                                                          attach.ChannelId, get));
    EXPECT_EQ(3000000000LL, get.FreqHz);
}

// Runs two register commands in one block and checks the joined output. The debug port takes no
// handle, so no Attach comes first.
TEST_F(ZepRoundTripTest, RegisterCommandBlock)
{
    ZepSoapClient c(NamespaceKyDebugRpc);
    KyDbg__WriteRegisterResponse w;
    // Gives register 0x10 a known value through the single-register call, for the block to read
    // later.
    ASSERT_EQ(SOAP_OK, soap_call_KyDbg__WriteRegister(*c, Svc().c_str(), nullptr, 0, 0x10,
                                                      0xCAFEBABEu, w));
    // Write 0x12345678 to 0x20 and read it back, then read 0x10.
    unsigned char block[] = {24, 1, 0x20, 0, 0, 0, 0x78, 0x56, 0x34, 0x12,
                             1, 1, 0x10, 0, 0, 0};
    KyDbg__RegisterAr in;
    in.__ptr = block;
    // Sixteen bytes: ten for the first command, which carries a value, and six for the second,
    // which does not. Offsets and values are stored lowest byte first.
    in.__size = sizeof block;
    KyDbg__RegisterCmdResponse r;
    ASSERT_EQ(SOAP_OK, soap_call_KyDbg__RegisterCmd(*c, Svc().c_str(), nullptr, 0, in, r));
    EXPECT_EQ(0u, r.NurvoResult);
    // Four bytes for each command in block order, lowest byte first: 0x12345678 gives 78 56 34 12,
    // then 0xCAFEBABE gives BE BA FE CA.
    const std::vector<unsigned char> expected = {0x78, 0x56, 0x34, 0x12, 0xBE, 0xBA, 0xFE, 0xCA};
    ASSERT_EQ(8, r.CmdOut.__size);
    EXPECT_EQ(expected, std::vector<unsigned char>(r.CmdOut.__ptr, r.CmdOut.__ptr + 8));
}

// A buffer with a null pointer must be left out of the request, while one with a pointer and size
// 0 must be sent as an empty element. The upload succeeds either way, so only the request text
// tells them apart.
TEST_F(ZepRoundTripTest, EmptyVersusAbsentFirmwareBuffer)
{
    ZepSoapClient c(NamespaceKyManufRpc);
    KyManuf__AttachResponse attach;
    // 127 + 33 * 2^24 is 0x2100007F; the two middle octets are zero and add nothing.
    const unsigned int key = 127u | (33u << 24);   // 127.0.0.33, first octet lowest
    ASSERT_EQ(SOAP_OK, soap_call_KyManuf__Attach(*c, Svc().c_str(), nullptr, key, attach));
    ASSERT_EQ(0u, attach.NurvoResult);

    // Only supplies a pointer that is not null; with size 0 its byte is not sent.
    unsigned char none[1] = {};
    struct Case
    {
        const char* m_Name;
        unsigned char* m_Ptr;
        const char* m_Data;     // what the request carries
    } cases[] = {{"absent", nullptr, nullptr}, {"empty", none, "<Data></Data>"}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.m_Name);
        Nurvo__Buffer data;
        data.__ptr = k.m_Ptr;
        data.__size = 0;
        KyManuf__UploadFirmwareResponse r;
        // The handle from Attach is not passed as it is but goes through ZepScrambleHandle first.
        ASSERT_EQ(SOAP_OK, soap_call_KyManuf__UploadFirmware(*c, Svc().c_str(), nullptr,
                                                             ZepScrambleHandle(attach.DeviceId, 0),
                                                             data, 1, r));
        EXPECT_EQ(0u, r.NurvoResult);
        EXPECT_EQ(100u, r.Progress);
        // The last recorded request is the upload just made, not the Attach before the loop.
        const std::string body = m_Peer.Requests().back().Body();
        // The absent case searches for the tag without its closing bracket, so an element with
        // attributes or a self-closed one would also be found.
        if (k.m_Data)
            EXPECT_NE(std::string::npos, body.find(k.m_Data)) << body;
        else
            EXPECT_EQ(std::string::npos, body.find("<Data")) << body;
    }
}

// Writes channel settings and reads them back by the same handle, including a negative number and
// a byte array.
TEST_F(ZepRoundTripTest, ChannelSettingsAndIpParameters)
{
    ZepSoapClient c(NamespaceKyOutpChannelRpc);
    KyOutp__AttachResponse attach;
    ASSERT_EQ(SOAP_OK, soap_call_KyOutp__Attach(*c, Dev().c_str(), nullptr, 2, false, attach));
    ASSERT_EQ(0u, attach.NurvoResult);
    const unsigned int ch = attach.ChannelId;

    Nurvo__KyTsIpPars pars;
    const unsigned char ip[4] = {192, 168, 1, 10};
    memcpy(pars.m_Ip, ip, 4);
    pars.m_Port = 5000;
    pars.m_SrcFltIp[3] = 9;
    pars.m_Flags = -2;
    KyOutp__ChannelSetIpParsResponse set;
    ASSERT_EQ(SOAP_OK, soap_call_KyOutp__SetIpPars(*c, Dev().c_str(), nullptr, ch, &pars, set));
    EXPECT_EQ(0u, set.NurvoResult);
    KyOutp__GetIpParsResponse get;
    ASSERT_EQ(SOAP_OK, soap_call_KyOutp__GetIpPars(*c, Dev().c_str(), nullptr, ch, get));
    // The parameters are a pointer in the response record and stay null if the element is absent,
    // so this must stop the test before they are read.
    ASSERT_NE(nullptr, get.TsIpPars);
    EXPECT_EQ(0, memcmp(ip, get.TsIpPars->m_Ip, 4));
    EXPECT_EQ(5000, get.TsIpPars->m_Port);
    EXPECT_EQ(9, get.TsIpPars->m_SrcFltIp[3]);
    EXPECT_EQ(-2, get.TsIpPars->m_Flags);

    KyOutp__SetTxModeResponse mode;
    ASSERT_EQ(SOAP_OK, soap_call_KyOutp__SetTxMode(*c, Dev().c_str(), nullptr, ch, 0x410, 1, mode));
    KyOutp__GetTxModeResponse got;
    ASSERT_EQ(SOAP_OK, soap_call_KyOutp__GetTxMode(*c, Dev().c_str(), nullptr, ch, got));
    EXPECT_EQ(0x410, got.TxMode);
    EXPECT_EQ(1, got.StuffMode);

    // The signed handle of the connection parameters names the same channel.
    KyOutp__SetConnectionParamsResponse params;
    // The last three numbers are the idle time, the maximum time and the error burst, in that
    // order.
    ASSERT_EQ(SOAP_OK, soap_call_KyOutp__SetConnectionParams(*c, Dev().c_str(), nullptr,
                                                             static_cast<int>(ch), 100, 250, 16,
                                                             params));
    EXPECT_EQ(0u, params.NurvoResult);
}

// Two calls on one context must open two connections; a connection kept alive would raise the
// count by only one.
TEST_F(ZepRoundTripTest, EveryCallIsOnePostOnItsOwnConnection)
{
    ZepSoapClient c(NamespaceKyDeviceRpc);
    // Counts from here, so connections accepted earlier do not matter.
    const uint64_t before = m_Peer.Accepts();
    KyDev__AttachResponse r;
    ASSERT_EQ(SOAP_OK, soap_call_KyDev__Attach(*c, Dev().c_str(), nullptr, nullptr, r));
    ASSERT_EQ(SOAP_OK, soap_call_KyDev__Attach(*c, Dev().c_str(), nullptr, nullptr, r));
    EXPECT_EQ(before + 2, m_Peer.Accepts());
    for (const NetDevicePeer::Request& req : m_Peer.Requests())
    {
        // With position 0, rfind can match only at the very start, so this is a prefix test.
        EXPECT_EQ(0u, req.m_Raw.rfind("POST ", 0));
        // Counts the request lines in the raw bytes; a second request sent over the same
        // connection would make it 2.
        EXPECT_EQ(1u, [&] {
            size_t n = 0;
            for (size_t at = req.m_Raw.find("POST "); at != std::string::npos;
                 at = req.m_Raw.find("POST ", at + 1))
                n++;
            return n;
        }());
    }
}

} // namespace
