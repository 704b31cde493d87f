// The input- and output-channel port proxies against the device stand-in:
// every operation sends its request fields in order, answers come back from
// the state the device keeps, the device's results are handed on as they
// came, and malformed or oversized answers are refused with nothing copied
// beyond the caller's buffer.
#include "NetDevice/KyInpChannelRpc.h"
#include "NetDevice/KyOutpChannelRpc.h"
#include "Nurvo.h"

#include "NetDevicePeer.h"
#include "ZepReplies.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

const char InpPath[] = "/ws/v1/nurvo/KyInpChannel";
const char OutpPath[] = "/ws/v1/nurvo/KyOutpChannel";

// One operation and the request fields it must send.
struct Sent
{
    const char* m_Op;
    // Returns the transport code and passes the device's result out through the argument.
    std::function<int(uint32_t& result)> m_Call;
    // Each string is searched for separately in the request body. Order is therefore proved only
    // within one string, which is why neighbouring elements are written as a single string.
    std::vector<std::string> m_Fields;
};

// Nearly every field has a nonzero value, so a field lost on the way shows up when the record is
// compared. Only the first four bytes of each address are set; the rest keeps its default.
KyIpPars SampleIpPars()
{
    KyIpPars pars;
    const unsigned char ip[4] = {239, 1, 2, 3}, filter[4] = {10, 0, 0, 9};
    std::memcpy(pars.m_Ip, ip, 4);
    std::memcpy(pars.m_SrcFltIp, filter, 4);
    pars.m_Port = 5000;
    pars.m_SrcFltPort = 6000;
    pars.m_TimeToLive = 7;
    pars.m_NumTpPerIp = 7;
    pars.m_Protocol = 2;
    pars.m_DiffServ = 46;
    pars.m_FecMode = 1;
    pars.m_FecNumRows = 10;
    pars.m_FecNumCols = 5;
    pars.m_Flags = 0;
    return pars;
}

class ZepChannelRpcTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The peer must run before its endpoint is known, and both proxies need the endpoint
        // before they can attach.
        ASSERT_TRUE(m_Peer.Start(NetDevicePeer::UniqueLoopback(2)));
        m_Endpoint = m_Peer.DeviceEndpoint();
        m_Inp.SetEndpoint(m_Endpoint.c_str());
        m_Outp.SetEndpoint(m_Endpoint.c_str());
        // 99 is no result the device is expected to give, so a 0 afterwards shows that the call
        // really stored one.
        uint32_t result = 99;
        ASSERT_EQ(0, m_Inp.Attach(1, false, result, m_InpId));
        ASSERT_EQ(0u, result);
        ASSERT_EQ(0, m_Outp.Attach(2, false, result, m_OutpId));
        ASSERT_EQ(0u, result);
    }

    // Runs each operation and checks the request the device received.
    void ExpectSent(const std::vector<Sent>& cases)
    {
        // The operations run in list order on the same channel, and each is compared with the
        // newest request the peer logged. A proxy that sent a further request afterwards would
        // fail here.
        for (const Sent& c : cases)
        {
            SCOPED_TRACE(c.m_Op);
            uint32_t result = 99;
            ASSERT_EQ(0, c.m_Call(result));
            // Any result below 4096 passes, because this helper is about the request. The error
            // codes tied to numbers in these tests, such as 4104 for a port in use, lie above it.
            EXPECT_LT(result, 4096u);
            const std::vector<NetDevicePeer::Request> requests = m_Peer.Requests();
            ASSERT_FALSE(requests.empty());
            EXPECT_EQ(c.m_Op, requests.back().m_Op);
            const std::string body = requests.back().Body();
            for (const std::string& field : c.m_Fields)
                EXPECT_NE(std::string::npos, body.find(field)) << field << " in " << body;
        }
    }

    size_t Count(const std::string& op)
    {
        size_t n = 0;
        for (const NetDevicePeer::Request& r : m_Peer.Requests())
            n += r.m_Op == op;
        return n;
    }

    NetDevicePeer m_Peer;
    std::string m_Endpoint;
    KyInpChannelRpc m_Inp;
    KyOutpChannelRpc m_Outp;
    uint32_t m_InpId = 0, m_OutpId = 0;
};

TEST_F(ZepChannelRpcTest, InputOperationsSendTheirFieldsInOrder)
{
    // Put in front of the first field of a string, this also proves that the channel handle comes
    // first and that nothing stands between the two.
    const std::string id = "<ChannelId>" + std::to_string(m_InpId) + "</ChannelId>";
    int a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;
    int64_t frequency = 0;
    double value = 0;
    KyIpPars pars = SampleIpPars();
    KyTransmitter transmitters[4];
    KyConstelPoint points[8];
    KyStatistic statistics[6];
    // Only two of the six entries get an id, matching the count of 2 in the GetStatistics case.
    // All six are room for the supported list, which overwrites them afterwards.
    statistics[0].SetId(2);
    statistics[1].SetId(258);
    // In base64 these three bytes are 4hA4, the text expected in the request.
    const uint8_t diseqc[] = {0xE2, 0x10, 0x38};
    uint8_t reply[4];
    KyInpChannelRpc& p = m_Inp;
    const uint32_t ch = m_InpId;

    // The lambdas capture the locals by reference and run only inside ExpectSent, so the cases
    // share a to f. Where a is a capacity going in, the lambda sets it just before the call, since
    // an earlier case has left its own answer there. Detach stands last because it gives up the
    // handle the other cases need.
    ExpectSent({
        {"KyInp:BlindScan",
         [&](uint32_t& r) { return p.BlindScan(ch, 4, r, a, transmitters, 1000000, 950000000, 952000000); },
         {id + "<NumEntries>4</NumEntries><FreqHzSteps>1000000</FreqHzSteps>"
               "<StartFreqHz>950000000</StartFreqHz><EndFreqHz>952000000</EndFreqHz>"}},
        {"KyInp:ClearFifo", [&](uint32_t& r) { return p.ClearFifo(ch, r); }, {id}},
        {"KyInp:ClearFlags", [&](uint32_t& r) { return p.ClearFlags(ch, 6, r); },
         {id + "<Latched>6</Latched>"}},
        {"KyInp:GetConnectionParams", [&](uint32_t& r) { return p.GetConnectionParams(int(ch), r, a, b, c); }, {id}},
        {"KyInp:GetConstellationPoints", [&](uint32_t& r) { return p.GetConstellationPoints(ch, 8, r, points); },
         {id + "<NumPoints>8</NumPoints>"}},
        {"KyInp:GetDemodControl", [&](uint32_t& r) { return p.GetDemodControl(ch, r, a, b, c, d); }, {id}},
        {"KyInp:GetDemodStatus", [&](uint32_t& r) { return p.GetDemodStatus(ch, r, a, b, c); }, {id}},
        {"KyInp:GetIpPars", [&](uint32_t& r) { return p.GetIpPars(ch, r, pars); }, {id}},
        {"KyInp:GetFifoLoad", [&](uint32_t& r) { return p.GetFifoLoad(ch, r, a); }, {id}},
        {"KyInp:GetFlags", [&](uint32_t& r) { return p.GetFlags(ch, r, a, b); }, {id}},
        {"KyInp:GetMaxFifoSize", [&](uint32_t& r) { return p.GetMaxFifoSize(ch, r, a); }, {id}},
        {"KyInp:GetReceiveByteCount", [&](uint32_t& r) { return p.GetReceiveByteCount(ch, r, a); }, {id}},
        {"KyInp:GetRfLevel", [&](uint32_t& r) { return p.GetRfLevel(ch, 1, r, a); },
         {id + "<Bandwidth>1</Bandwidth>"}},
        {"KyInp:GetRxControl", [&](uint32_t& r) { return p.GetRxControl(ch, r, a); }, {id}},
        {"KyInp:GetRxMode", [&](uint32_t& r) { return p.GetRxMode(ch, r, a); }, {id}},
        {"KyInp:GetStatisticsI", [&](uint32_t& r) { return p.GetStatistics(ch, 263, true, r, a); },
         {id + "<Type>263</Type><UseCache>1</UseCache>"}},
        {"KyInp:GetStatisticsD", [&](uint32_t& r) { return p.GetStatistics(ch, 258, false, r, value); },
         {id + "<Type>258</Type><UseCache>0</UseCache>"}},
        {"KyInp:GetStatistics", [&](uint32_t& r) { return p.GetStatistics(ch, 2, r, statistics); },
         {id + "<Count>2</Count><Statistics>", "<m-StatisticId>2</m-StatisticId>",
          "<m-StatisticId>258</m-StatisticId>"}},
        {"KyInp:GetSupportedStatistics",
         [&](uint32_t& r) { a = 6; return p.GetSupportedStatistics(ch, a, r, statistics); },
         {id + "<Count>6</Count>"}},
        {"KyInp:GetStatus", [&](uint32_t& r) { return p.GetStatus(ch, r, a, b, c, d, e, f); }, {id}},
        {"KyInp:GetTsRateBps", [&](uint32_t& r) { return p.GetTsRateBps(ch, r, a); }, {id}},
        {"KyInp:GetTunerFrequency", [&](uint32_t& r) { return p.GetTunerFrequency(ch, r, frequency); }, {id}},
        {"KyInp:LedControl", [&](uint32_t& r) { return p.LedControl(ch, 2, r); },
         {id + "<LedControl>2</LedControl>"}},
        {"KyInp:LnbEnable", [&](uint32_t& r) { return p.LnbEnable(ch, true, r); },
         {id + "<Enable>true</Enable>"}},
        {"KyInp:LnbEnableTone", [&](uint32_t& r) { return p.LnbEnableTone(ch, false, r); },
         {id + "<Enable>false</Enable>"}},
        {"KyInp:LnbSetVoltage", [&](uint32_t& r) { return p.LnbSetVoltage(ch, 18, r); },
         {id + "<Level>18</Level>"}},
        {"KyInp:LnbSendBurst", [&](uint32_t& r) { return p.LnbSendBurst(ch, 1, r); },
         {id + "<BurstType>1</BurstType>"}},
        {"KyInp:LnbSendDiseqcMsg",
         [&](uint32_t& r) { a = 4; return p.LnbSendDiseqcMessage(ch, diseqc, 3, r, reply, a); },
         {id + "<MsgOut>4hA4</MsgOut>"}},
        {"KyInp:PolarityControl", [&](uint32_t& r) { return p.PolarityControl(ch, 2, r); },
         {id + "<Polarity>2</Polarity>"}},
        {"KyInp:Reset", [&](uint32_t& r) { return p.Reset(ch, 1, r); }, {id + "<ResetMode>1</ResetMode>"}},
        {"KyInp:SetAntPower", [&](uint32_t& r) { return p.SetAntPower(ch, 1, r); },
         {id + "<AntPower>1</AntPower>"}},
        {"KyInp:SetConnectionParams", [&](uint32_t& r) { return p.SetConnectionParams(int(ch), 100, 200, 16, r); },
         {id + "<MaxTxIdleTime>100</MaxTxIdleTime><MaxRxTime>200</MaxRxTime>"
               "<MaxTxErrorBurst>16</MaxTxErrorBurst>"}},
        {"KyInp:SetDemodControl", [&](uint32_t& r) { return p.SetDemodControl(ch, 32, 1, 2, 3, r); },
         {id + "<ModType>32</ModType><ParXtra0>1</ParXtra0><ParXtra1>2</ParXtra1><ParXtra2>3</ParXtra2>"}},
        {"KyInp:SetErrorStatMode", [&](uint32_t& r) { return p.SetErrorStatMode(ch, 32, 1, r); },
         {id + "<ModType>32</ModType><Mode>1</Mode>"}},
        {"KyInp:SetIpPars", [&](uint32_t& r) { return p.SetIpPars(ch, r, SampleIpPars()); },
         {id + "<TsIpPars>", "<item>239</item><item>1</item><item>2</item><item>3</item>",
          "<m-Port>5000</m-Port>", "<m-SrcFltPort>6000</m-SrcFltPort><m-MulticastTtl>7</m-MulticastTtl>",
          "<m-DiffServ>46</m-DiffServ>", "<m-FecNumRows>10</m-FecNumRows><m-FecNumCols>5</m-FecNumCols>"}},
        {"KyInp:SetRxControl", [&](uint32_t& r) { return p.SetRxControl(ch, 1, r); },
         {id + "<RxControl>1</RxControl>"}},
        {"KyInp:SetRxMode", [&](uint32_t& r) { return p.SetRxMode(ch, 2, r); }, {id + "<RxMode>2</RxMode>"}},
        {"KyInp:SetTunerFrequency", [&](uint32_t& r) { return p.SetTunerFrequency(ch, 5000000000LL, r); },
         {id + "<FreqHz>5000000000</FreqHz>"}},
        {"KyInp:Tune", [&](uint32_t& r) { return p.Tune(ch, 1234567890123LL, 33, 4, 5, 6, r); },
         {id + "<FreqHz>1234567890123</FreqHz><ModType>33</ModType><ParXtra0>4</ParXtra0>"
               "<ParXtra1>5</ParXtra1><ParXtra2>6</ParXtra2>"}},
        {"KyInp:Detach", [&](uint32_t& r) { return p.Detach(ch, r); }, {id}},
    });
}

TEST_F(ZepChannelRpcTest, OutputOperationsSendTheirFieldsInOrder)
{
    const std::string id = "<ChannelId>" + std::to_string(m_OutpId) + "</ChannelId>";
    int a = 0, b = 0, c = 0;
    KyIpPars pars;
    KyOutpChannelRpc& p = m_Outp;
    const uint32_t ch = m_OutpId;

    // Numbers travel in decimal whatever their notation here, so mode 0x14 is expected as 20. As
    // with the input channel, Detach has to be the last case.
    ExpectSent({
        {"KyOutp:ClearFifo", [&](uint32_t& r) { return p.ClearFifo(ch, r); }, {id}},
        {"KyOutp:ClearFlags", [&](uint32_t& r) { return p.ClearFlags(ch, 3, r); },
         {id + "<Latched>3</Latched>"}},
        {"KyOutp:GetConnectionParams", [&](uint32_t& r) { return p.GetConnectionParams(int(ch), r, a, b, c); }, {id}},
        {"KyOutp:GetFifoLoad", [&](uint32_t& r) { return p.GetFifoLoad(ch, r, a); }, {id}},
        {"KyOutp:GetFifoSize", [&](uint32_t& r) { return p.GetFifoSize(ch, r, a); }, {id}},
        {"KyOutp:GetFlags", [&](uint32_t& r) { return p.GetFlags(ch, r, a, b); }, {id}},
        {"KyOutp:GetIpPars", [&](uint32_t& r) { return p.GetIpPars(ch, r, pars); }, {id}},
        {"KyOutp:GetMaxFifoSize", [&](uint32_t& r) { return p.GetMaxFifoSize(ch, r, a); }, {id}},
        {"KyOutp:GetTransmitByteCount", [&](uint32_t& r) { return p.GetTransmitByteCount(ch, r, a); }, {id}},
        {"KyOutp:GetTsRateBps", [&](uint32_t& r) { return p.GetTsRateBps(ch, r, a); }, {id}},
        {"KyOutp:GetTxControl", [&](uint32_t& r) { return p.GetTxControl(ch, r, a); }, {id}},
        {"KyOutp:GetTxMode", [&](uint32_t& r) { return p.GetTxMode(ch, r, a, b); }, {id}},
        {"KyOutp:Reset", [&](uint32_t& r) { return p.Reset(ch, 1, r); }, {id + "<ResetMode>1</ResetMode>"}},
        {"KyOutp:SetConnectionParams", [&](uint32_t& r) { return p.SetConnectionParams(int(ch), 100, 250, 16, r); },
         {id + "<MaxRxIdleTime>100</MaxRxIdleTime><MaxRxTime>250</MaxRxTime>"
               "<MaxRxErrorBurst>16</MaxRxErrorBurst>"}},
        {"KyOutp:SetFifoSize", [&](uint32_t& r) { return p.SetFifoSize(ch, 1048576, r); },
         {id + "<FifoSize>1048576</FifoSize>"}},
        {"KyOutp:SetIpPars", [&](uint32_t& r) { return p.SetIpPars(ch, r, SampleIpPars()); },
         {id + "<TsIpPars>", "<m-Port>5000</m-Port>", "<m-Protocol>2</m-Protocol>"}},
        {"KyOutp:SetTsRateBps", [&](uint32_t& r) { return p.SetTsRateBps(ch, 38000000, r); },
         {id + "<TsRate>38000000</TsRate>"}},
        {"KyOutp:SetTxControl", [&](uint32_t& r) { return p.SetTxControl(ch, 3, r); },
         {id + "<TxControl>3</TxControl>"}},
        {"KyOutp:SetTxMode", [&](uint32_t& r) { return p.SetTxMode(ch, 0x14, 1, r); },
         {id + "<TxPacketMode>20</TxPacketMode><TxStuffMode>1</TxStuffMode>"}},
        {"KyOutp:SetTxPolarity", [&](uint32_t& r) { return p.SetTxPolarity(ch, 1, r); },
         {id + "<Polarity>1</Polarity>"}},
        {"KyOutp:Detach", [&](uint32_t& r) { return p.Detach(ch, r); }, {id}},
    });
}

TEST_F(ZepChannelRpcTest, InputSettingsComeBackFromTheDevice)
{
    uint32_t r = 99;
    const uint32_t ch = m_InpId;
    // Three different values, so that two swapped fields would be noticed when they are read back.
    ASSERT_EQ(0, m_Inp.SetConnectionParams(int(ch), 100, 200, 16, r));
    int a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;
    ASSERT_EQ(0, m_Inp.GetConnectionParams(int(ch), r, a, b, c));
    EXPECT_EQ(0u, r);
    EXPECT_EQ(100, a);
    EXPECT_EQ(200, b);
    EXPECT_EQ(16, c);

    ASSERT_EQ(0, m_Inp.SetRxControl(ch, 1, r));
    ASSERT_EQ(0, m_Inp.SetRxMode(ch, 0xB, r));
    ASSERT_EQ(0, m_Inp.GetRxControl(ch, r, a));
    ASSERT_EQ(0, m_Inp.GetRxMode(ch, r, b));
    EXPECT_EQ(1, a);
    EXPECT_EQ(0xB, b);

    // One Tune sets both the frequency and the demodulation parameters, which two separate getters
    // then read back. 11,836,000,000 exceeds 4,294,967,295, so a 32-bit step anywhere on the way
    // would change it.
    ASSERT_EQ(0, m_Inp.Tune(ch, 11836000000LL, 33, 4, 5, 6, r));
    int64_t frequency = 0;
    ASSERT_EQ(0, m_Inp.GetTunerFrequency(ch, r, frequency));
    EXPECT_EQ(11836000000LL, frequency) << "above 32 bits";
    ASSERT_EQ(0, m_Inp.GetDemodControl(ch, r, a, b, c, d));
    EXPECT_EQ(33, a);
    EXPECT_EQ(4, b);
    EXPECT_EQ(5, c);
    EXPECT_EQ(6, d);
    ASSERT_EQ(0, m_Inp.GetDemodStatus(ch, r, a, b, c));
    EXPECT_EQ(1, a);
    EXPECT_EQ(1, b);
    EXPECT_EQ(320, c);

    ASSERT_EQ(0, m_Inp.GetStatus(ch, r, a, b, c, d, e, f));
    // Compared as one list, so that a failure shows all six values and their order at once.
    EXPECT_EQ((std::vector<int>{2, 0, 1, 1, 1, 0}), (std::vector<int>{a, b, c, d, e, f}));
    ASSERT_EQ(0, m_Inp.GetRfLevel(ch, 0, r, a));
    // The same call with another bandwidth has to give another level, which shows that the
    // argument reaches the device.
    ASSERT_EQ(0, m_Inp.GetRfLevel(ch, 1, r, b));
    EXPECT_EQ(450, a);
    EXPECT_EQ(380, b);
    ASSERT_EQ(0, m_Inp.GetStatistics(ch, 263, true, r, a));
    EXPECT_EQ(263, a);
    double value = 0;
    ASSERT_EQ(0, m_Inp.GetStatistics(ch, 258, false, r, value));
    EXPECT_DOUBLE_EQ(64.5, value);

    // Only the IPv4 fields travel; the rest of the record is left alone.
    KyIpPars back;
    // Marks a byte behind the IPv4 address and a field that is not transferred. Both must survive
    // the two reads below.
    back.m_Ip[4] = 0x5A;
    back.m_VlanId = 12;
    ASSERT_EQ(0, m_Inp.GetIpPars(ch, r, back));
    EXPECT_EQ(0u, r) << "all zero before any set";
    EXPECT_EQ(0, back.m_Port);
    ASSERT_EQ(0, m_Inp.SetIpPars(ch, r, SampleIpPars()));
    ASSERT_EQ(0, m_Inp.GetIpPars(ch, r, back));
    EXPECT_EQ(0u, r);
    // The expected record gets the same two marks, so a single comparison covers the transferred
    // fields and the untouched ones.
    KyIpPars expected = SampleIpPars();
    expected.m_Ip[4] = 0x5A;
    expected.m_VlanId = 12;
    EXPECT_TRUE(expected == back);

    KyConstelPoint points[5] = {};
    // The fifth point lies behind the four asked for and must keep its 77.
    points[4].m_X = 77;
    ASSERT_EQ(0, m_Inp.GetConstellationPoints(ch, 4, r, points));
    EXPECT_EQ(64, points[0].m_X);
    EXPECT_EQ(-64, points[1].m_X);
    EXPECT_EQ(-64, points[2].m_Y);
    EXPECT_EQ(77, points[4].m_X);

    // A DiSEqC message that asks for a reply gets one; others none.
    const uint8_t ask[] = {0xE2, 0x10, 0x38}, tell[] = {0xE0, 0x10, 0x38};
    uint8_t reply[4] = {};
    // The length is the buffer's capacity going in and the number of reply bytes coming out. It
    // has to be set again before each call: the first call leaves 1, which would then be the
    // capacity of the next.
    int length = sizeof(reply);
    ASSERT_EQ(0, m_Inp.LnbSendDiseqcMessage(ch, ask, 3, r, reply, length));
    EXPECT_EQ(0u, r);
    ASSERT_EQ(1, length);
    EXPECT_EQ(0xE4, reply[0]);
    length = sizeof(reply);
    ASSERT_EQ(0, m_Inp.LnbSendDiseqcMessage(ch, tell, 3, r, reply, length));
    EXPECT_EQ(0, length);
    length = sizeof(reply);
    // The device would answer this message, but with no buffer the reply is dropped and the length
    // still becomes 0, although 4 went in.
    ASSERT_EQ(0, m_Inp.LnbSendDiseqcMessage(ch, ask, 3, r, nullptr, length));
    EXPECT_EQ(0, length) << "without a reply buffer";
}

TEST_F(ZepChannelRpcTest, StatisticsTakeTheirValueByTheirOwnType)
{
    // Integer, double, boolean, and a type the port does not carry.
    KyStatistic statistics[4];
    // Type 3 is read from the integer member, 2 from the double and 1 from the boolean; 4 is the
    // one that is not carried.
    const int types[4] = {3, 2, 1, 4};
    const int ids[4] = {3, 258, 513, 600};
    for (int i = 0; i < 4; i++)
    {
        statistics[i].m_StatisticId = ids[i];
        statistics[i].m_ValueType = types[i];
        // Each entry has its own result besides that of the call. Starting at 99 shows that every
        // entry gets one, the unsupported one included.
        statistics[i].m_NurvoResult = 99;
    }
    uint32_t r = 99;
    ASSERT_EQ(0, m_Inp.GetStatistics(m_InpId, 4, r, statistics));
    EXPECT_EQ(0u, r);
    EXPECT_EQ(0u, statistics[0].m_NurvoResult);
    EXPECT_EQ(30, statistics[0].m_ValueInt);
    EXPECT_EQ(0u, statistics[1].m_NurvoResult);
    EXPECT_DOUBLE_EQ(64.5, statistics[1].m_ValueDouble);
    EXPECT_EQ(0u, statistics[2].m_NurvoResult);
    EXPECT_TRUE(statistics[2].m_ValueBool);
    // One unsupported entry does not fail the call: r stays 0 and the other three keep their
    // values.
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, statistics[3].m_NurvoResult);

    // The supported list comes without values, as many as there are.
    KyStatistic supported[10];
    // Capacity going in, number of entries coming out: 10 becomes 6, and supported[5] is the last
    // one filled.
    int count = 10;
    ASSERT_EQ(0, m_Inp.GetSupportedStatistics(m_InpId, count, r, supported));
    EXPECT_EQ(0u, r);
    ASSERT_EQ(6, count);
    EXPECT_EQ(2, supported[0].m_StatisticId);
    EXPECT_EQ(3, supported[0].m_ValueType);
    EXPECT_EQ(514, supported[5].m_StatisticId);
    EXPECT_EQ(1, supported[5].m_ValueType);

    // A negative count is refused before anything is sent.
    const size_t before = m_Peer.Requests().size();
    ASSERT_EQ(0, m_Inp.GetStatistics(m_InpId, -1, r, statistics));
    EXPECT_EQ(NURVO_E_INVALID_ARG, r);
    // The unchanged request log is the proof that the proxy itself refused. The return value is
    // still 0, because no transport failed.
    EXPECT_EQ(before, m_Peer.Requests().size());
}

TEST_F(ZepChannelRpcTest, OutputSettingsComeBackFromTheDevice)
{
    uint32_t r = 99;
    const uint32_t ch = m_OutpId;
    int a = 0, b = 0, c = 0;
    ASSERT_EQ(0, m_Outp.SetConnectionParams(int(ch), 100, 250, 16, r));
    ASSERT_EQ(0, m_Outp.GetConnectionParams(int(ch), r, a, b, c));
    EXPECT_EQ(0u, r);
    EXPECT_EQ(100, a);
    EXPECT_EQ(250, b);
    EXPECT_EQ(16, c);
    ASSERT_EQ(0, m_Outp.SetTsRateBps(ch, 38000000, r));
    ASSERT_EQ(0, m_Outp.GetTsRateBps(ch, r, a));
    EXPECT_EQ(38000000, a);
    ASSERT_EQ(0, m_Outp.SetTxControl(ch, 3, r));
    ASSERT_EQ(0, m_Outp.GetTxControl(ch, r, a));
    EXPECT_EQ(3, a);
    // 0x412 needs more than one byte, so a mode cut down to its low byte would come back as 0x12.
    ASSERT_EQ(0, m_Outp.SetTxMode(ch, 0x412, 1, r));
    ASSERT_EQ(0, m_Outp.GetTxMode(ch, r, a, b));
    EXPECT_EQ(0x412, a);
    EXPECT_EQ(1, b);
    ASSERT_EQ(0, m_Outp.SetFifoSize(ch, 1048576, r));
    ASSERT_EQ(0, m_Outp.GetFifoSize(ch, r, a));
    ASSERT_EQ(0, m_Outp.GetMaxFifoSize(ch, r, b));
    EXPECT_EQ(1048576, a);
    // The maximum stays at 8 MiB after the size was set to 1 MiB, so the two answers can't have
    // been mixed up.
    EXPECT_EQ(8 * 1024 * 1024, b);
    ASSERT_EQ(0, m_Outp.SetIpPars(ch, r, SampleIpPars()));
    KyIpPars back;
    ASSERT_EQ(0, m_Outp.GetIpPars(ch, r, back));
    EXPECT_TRUE(SampleIpPars() == back);

    // The device's own refusals come back as it gave them.
    ASSERT_EQ(0, m_Outp.SetTxControl(ch, 2, r));
    EXPECT_EQ(NURVO_E_INVALID_ARG, r);
    ASSERT_EQ(0, m_Outp.SetFifoSize(ch, -1, r));
    EXPECT_EQ(NURVO_E_INVALID_SIZE, r);
}

TEST_F(ZepChannelRpcTest, DeviceResultsAreHandedOnUninterpreted)
{
    uint32_t r = 0;
    int value = 0;
    // A handle the device does not know.
    ASSERT_EQ(0, m_Inp.GetRxMode(m_InpId + 100, r, value));
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, r);
    ASSERT_EQ(0, m_Outp.GetTxControl(m_OutpId + 100, r, value));
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, r);
    // Results outside the library's own are not mapped here.
    ASSERT_EQ("OK", m_Peer.Control("result KyOutp:GetTsRateBps 4128"));
    ASSERT_EQ(0, m_Outp.GetTsRateBps(m_OutpId, r, value));
    EXPECT_EQ(4128u, r);
    ASSERT_EQ("OK", m_Peer.Control("result KyInp:ClearFifo 4106"));
    ASSERT_EQ(0, m_Inp.ClearFifo(m_InpId, r));
    EXPECT_EQ(4106u, r);
    // A port already held answers 4104, also to a probe.
    KyOutpChannelRpc other;
    other.SetEndpoint(m_Endpoint.c_str());
    uint32_t id = 0;
    // Port 2 has been held by m_Outp since SetUp. The probe is made through a second proxy, and it
    // too is told that the port is in use.
    ASSERT_EQ(0, other.Attach(2, true, r, id));
    EXPECT_EQ(NURVO_E_IN_USE, r);
}

TEST_F(ZepChannelRpcTest, TransportFailuresAreTheToolkitsCodes)
{
    uint32_t r = 77;
    int value = 0;
    // In these cases the return value must be nonzero, the reverse of a refusal by the device, and
    // r keeps the 77 it started with.
    ASSERT_EQ("OK", m_Peer.Control("drop KyInp:GetFifoLoad"));
    EXPECT_NE(0, m_Inp.GetFifoLoad(m_InpId, r, value));
    ASSERT_EQ("OK", m_Peer.Control("fault KyOutp:GetFifoLoad"));
    EXPECT_NE(0, m_Outp.GetFifoLoad(m_OutpId, r, value));
    EXPECT_EQ(77u, r) << "no result from a failed call";
    // A device that does not answer in time.
    ASSERT_EQ("OK", m_Peer.Control("delay KyOutp:GetFlags 7000"));
    int latched = 0;
    EXPECT_NE(0, m_Outp.GetFlags(m_OutpId, r, value, latched));

    KyInpChannelRpc nowhere;
    // Nothing is expected to listen on port 1, so the connection itself fails. No Attach is needed
    // to get that far.
    nowhere.SetEndpoint("http://127.0.0.1:1");
    EXPECT_NE(0, nowhere.ClearFifo(1, r));
}

// Answers the stand-in gives for the op instead of its own.
class ZepChannelReplyTest : public ZepChannelRpcTest
{
protected:
    // Has to be called before the operation it is meant for. The body is placed inside an envelope
    // for the given prefix and path, so tests write only the response element. A failing ASSERT
    // leaves this helper only; the test goes on.
    void Answer(const std::string& op, const std::string& prefix, const std::string& path,
                const std::string& body)
    {
        ASSERT_TRUE(m_Peer.Reply(op, Envelope(prefix, path, body)));
    }
};

TEST_F(ZepChannelReplyTest, AnswersWithoutTheirResultAreFailures)
{
    // The value is there but its result element is not. The exchange counts as complete and
    // returns 0, yet r must change from 0 to a communication error, or the caller would trust an
    // unconfirmed value.
    Answer("KyOutp:GetTxControl", "KyOutp", OutpPath,
           "<KyOutp:GetTxControlResponse><TxControl>3</TxControl></KyOutp:GetTxControlResponse>");
    uint32_t r = 0;
    int value = 0;
    ASSERT_EQ(0, m_Outp.GetTxControl(m_OutpId, r, value));
    EXPECT_EQ(NURVO_E_COMMUNICATION, r);

    // Success without the parameters it answers for.
    Answer("KyInp:GetIpPars", "KyInp", InpPath,
           "<KyInp:GetIpParsResponse><NurvoResult>0</NurvoResult></KyInp:GetIpParsResponse>");
    KyIpPars pars;
    ASSERT_EQ(0, m_Inp.GetIpPars(m_InpId, r, pars));
    EXPECT_EQ(NURVO_E_COMMUNICATION, r);

    // The elements are never closed, so the answer can't be parsed. That already fails in the
    // transport and gives a nonzero return value, unlike the two well-formed answers above.
    Answer("KyInp:GetFlags", "KyInp", InpPath, "<KyInp:GetFlagsResponse><NurvoResult>0");
    int latched = 0;
    EXPECT_NE(0, m_Inp.GetFlags(m_InpId, r, value, latched));
}

TEST_F(ZepChannelReplyTest, ArraysBeyondTheCallersCapacityAreNotCopied)
{
    std::string fourPoints;
    for (int i = 1; i <= 4; i++)
        fourPoints += "<item><m-X>" + std::to_string(i) + "</m-X><m-Y>" + std::to_string(-i) +
                      "</m-Y></item>";
    Answer("KyInp:GetConstellationPoints", "KyInp", InpPath,
           "<KyInp:GetConstellationPointsResponse><NurvoResult>0</NurvoResult><Points>" +
               fourPoints + "</Points></KyInp:GetConstellationPointsResponse>");
    // Room for three, two asked for, four sent: the third entry keeps its 55 only if copying stops
    // at the number asked for, not at the number received.
    KyConstelPoint points[3] = {{0, 0}, {0, 0}, {55, 55}};
    uint32_t r = 99;
    ASSERT_EQ(0, m_Inp.GetConstellationPoints(m_InpId, 2, r, points));
    // Surplus points are dropped without an error, because the caller named the number it wanted.
    EXPECT_EQ(0u, r);
    EXPECT_EQ(1, points[0].m_X);
    EXPECT_EQ(-2, points[1].m_Y);
    EXPECT_EQ(55, points[2].m_X) << "only the two asked for";

    const std::string threeStatistics =
        "<Statistics><item><m-NurvoResult>0</m-NurvoResult><m-StatisticId>2</m-StatisticId>"
        "<m-ValueType>3</m-ValueType><m-Data><m-ValueInt>11</m-ValueInt></m-Data></item>"
        "<item><m-NurvoResult>0</m-NurvoResult><m-StatisticId>3</m-StatisticId>"
        "<m-ValueType>3</m-ValueType><m-Data><m-ValueInt>12</m-ValueInt></m-Data></item>"
        "<item><m-NurvoResult>4104</m-NurvoResult><m-StatisticId>5</m-StatisticId>"
        "<m-ValueType>3</m-ValueType><m-Data><m-ValueInt>13</m-ValueInt></m-Data></item>"
        "</Statistics>";
    Answer("KyInp:GetSupportedStatistics", "KyInp", InpPath,
           "<KyInp:GetSupportedStatisticsResponse><NurvoResult>0</NurvoResult>" +
               threeStatistics + "</KyInp:GetSupportedStatisticsResponse>");
    KyStatistic supported[2];
    supported[0].m_StatisticId = 999;
    // Three entries come for a capacity of two. The call reports a buffer that is too small, puts
    // the needed 3 in count and copies nothing, so entry 0 keeps its 999. A caller can retry with
    // that count.
    int count = 2;
    ASSERT_EQ(0, m_Inp.GetSupportedStatistics(m_InpId, count, r, supported));
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, r);
    EXPECT_EQ(3, count);
    EXPECT_EQ(999, supported[0].m_StatisticId);

    Answer("KyInp:GetStatistics", "KyInp", InpPath,
           "<KyInp:GetStatisticsResponse><NurvoResult>0</NurvoResult>" + threeStatistics +
               "</KyInp:GetStatisticsResponse>");
    KyStatistic asked[2];
    // The type decides which member receives the value, so it is set before asking.
    asked[0].m_ValueType = 3;
    asked[1].m_ValueType = 3;
    asked[1].m_ValueInt = 42;
    // The same three entries, but here the count is the caller's own: the first is taken, the
    // other two are ignored and the call succeeds.
    ASSERT_EQ(0, m_Inp.GetStatistics(m_InpId, 1, r, asked));
    EXPECT_EQ(0u, r);
    EXPECT_EQ(11, asked[0].m_ValueInt);
    EXPECT_EQ(42, asked[1].m_ValueInt) << "only the one asked for";

    // A reply longer than its buffer.
    Answer("KyInp:LnbSendDiseqcMsg", "KyInp", InpPath,
           "<KyInp:LnbSendDiseqcMsgResponse><NurvoResult>0</NurvoResult><MsgIn>" +
               Base64Of(6, 'A') + "</MsgIn></KyInp:LnbSendDiseqcMsgResponse>");
    const uint8_t message[] = {0xE2, 0x10, 0x38};
    uint8_t reply[8] = {};
    // Six bytes arrive for a capacity of four. Unlike the supported list, the length becomes 0
    // rather than the size needed, and no part of the reply is copied.
    int length = 4;
    ASSERT_EQ(0, m_Inp.LnbSendDiseqcMessage(m_InpId, message, 3, r, reply, length));
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, r);
    EXPECT_EQ(0, length);
    EXPECT_EQ(0, reply[0]);
}

TEST_F(ZepChannelRpcTest, BlindScanPollsWhileTheScanRuns)
{
    // The device reports a running scan three times and then answers, so a single BlindScan call
    // makes four requests.
    ASSERT_EQ("OK", m_Peer.Control("scan 3"));
    KyTransmitter transmitters[4] = {};
    transmitters[3].m_FreqHz = -5;
    int count = 0;
    uint32_t r = 99;
    ASSERT_EQ(0, m_Inp.BlindScan(m_InpId, 3, r, count, transmitters, 1000000, 1000000000,
                                 1004000000));
    EXPECT_EQ(4u, Count("KyInp:BlindScan"));
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, r);
    // From 1,000 to 1,004 MHz in steps of 1 MHz there are five transmitters for a capacity of
    // three. The count tells the full number, and the first three are still copied, whereas a
    // supported list that is too long copies nothing.
    EXPECT_EQ(5, count);
    EXPECT_EQ(1000000000, transmitters[0].m_FreqHz);
    EXPECT_EQ(1002000000, transmitters[2].m_FreqHz);
    EXPECT_EQ(32, transmitters[2].m_ModType);
    EXPECT_EQ(27500000, transmitters[2].m_SymbolRate);
    EXPECT_EQ(-5, transmitters[3].m_FreqHz) << "nothing beyond the capacity";

    // Enough room: all of them, and the device's own result.
    ASSERT_EQ("OK", m_Peer.Control("scan 0"));
    ASSERT_EQ(0, m_Inp.BlindScan(m_InpId, 4, r, count, transmitters, 1000000, 1000000000,
                                 1002000000));
    EXPECT_EQ(0u, r);
    // 1,000, 1,001 and 1,002 MHz: both ends of the range belong to the scan, and three entries fit
    // into four.
    EXPECT_EQ(3, count);
}

TEST_F(ZepChannelRpcTest, BlindScanGivesUpAfterItsTimeLimit)
{
    // The device never finishes.
    ASSERT_EQ("OK", m_Peer.Control("result KyInp:BlindScan 4104"));
    // Expressed in poll intervals, so the limit follows if the interval changes and the test stays
    // short.
    m_Inp.SetBlindScanLimit(3 * KyInpChannelRpc::BlindScanPollMs);
    KyTransmitter transmitters[2];
    int count = -1;
    uint32_t r = 0;
    ASSERT_EQ(0, m_Inp.BlindScan(m_InpId, 2, r, count, transmitters, 1000000, 1000000000,
                                 1004000000));
    EXPECT_EQ(NURVO_E_TIMEOUT, r);
    // After a timeout the count is left as the caller set it, so it must not be read as a number
    // of transmitters.
    EXPECT_EQ(-1, count);
    // Three intervals allow a first request and at most three more. The lower bound leaves room
    // for a slow machine while still proving that the proxy asked again.
    EXPECT_GE(Count("KyInp:BlindScan"), 2u);
    EXPECT_LE(Count("KyInp:BlindScan"), 4u);
}

} // namespace
