// The stream, SDI, DMA, FIFO, network and test-data block proxies: every
// operation checked against the bytes the driver receives (request code,
// sizes, command, payload) and against replies the test crafts (conversions
// and refusals).
#include "ProxyFixture.h"

#include "Proxies/KyProxyDataPath.h"
#include "Proxies/KyProxySdiRx.h"
#include "Proxies/KyProxySdiTxBlocks.h"
#include "Proxies/KyProxyTestBlocks.h"
#include "Proxies/KyProxyTsBlocks.h"

#include <functional>

namespace {

// Both values go into each proxy and are compared with the header of each request in the big
// table, so a proxy that mixes up its constructor arguments is noticed.
constexpr int Uuid = 77;
constexpr int Port = 1;

// One proxy of every class, on the card's driver, with a test uuid.
struct Proxies
{
    // The initializers follow the order in which the members are declared, which is the order C++
    // constructs them in. The driver pointer is borrowed from the core, so this object must not be
    // used after the core is gone.
    explicit Proxies(IXpDriver* d)
        : asirx(d, "", Port, Uuid), asitxg(d, "", Port, Uuid), asitxser(d, "", Port, Uuid), tsrxfmt(d, "", Port, Uuid),
          ioserin(d, "", Port, Uuid), sw(d, "", Port, Uuid), sdirxf(d, "", Port, Uuid), sdirxp(d, "", Port, Uuid),
          chsdirx(d, "", Port, Uuid), phyonly(d, "", Port, Uuid), st425(d, "", Port, Uuid), s12g(d, "", Port, Uuid),
          sditxf(d, "", Port, Uuid), sditxp(d, "", Port, Uuid), sditxphy(d, "", Port, Uuid), dmx(d, "", Port, Uuid),
          mux(d, "", Port, Uuid), xcfg(d, "", Port, Uuid), cdmac(d, "", Port, Uuid), burst(d, "", Port, Uuid),
          datafifo(d, "", Port, Uuid), ddrfifo(d, "", Port, Uuid), datacdc(d, "", Port, Uuid), nw(d, "", Port, Uuid),
          sink(d, "", Port, Uuid), source(d, "", Port, Uuid), accu(d, "", Port, Uuid)
    {}
    KyProxyASIRX asirx;
    KyProxyASITXG asitxg;
    KyProxyASITXSER asitxser;
    KyProxyTSRXFMT tsrxfmt;
    KyProxyIOSERIN ioserin;
    KyProxySWITCH sw;
    KyProxySDIRXF sdirxf;
    KyProxySDIRXP sdirxp;
    KyProxyCHSDIRX chsdirx;
    KyProxyCHSDIRXPHYONLY phyonly;
    KyProxyST425LR st425;
    KyProxyS12GTO3G s12g;
    KyProxySDITXF sditxf;
    KyProxySDITXP sditxp;
    KyProxySDITXPHY sditxphy;
    KyProxySDIDMX12G dmx;
    KyProxySDIMUX12G mux;
    KyProxySDIXCFG xcfg;
    KyProxyCDMAC cdmac;
    KyProxyBURSTFIFO burst;
    KyProxyDATAFIFO datafifo;
    KyProxyDDRFIFO ddrfifo;
    KyProxyDATACDC datacdc;
    KyProxyNw nw;
    KyProxyCONSTSINK sink;
    KyProxyCONSTSOURCE source;
    KyProxyACCUFIFO accu;
};

// The proxies here are built directly on the driver of an open core. The tests then swap the
// card's answers for their own through Answer, so they depend on the bytes exchanged and not on
// the state of the emulated card.
class KyProxyDataPathBlocksTest : public ProxyFixture
{
protected:
    void SetUp() override
    {
        ProxyFixture::SetUp();
        m_Core = OpenCore();
        ASSERT_NE(nullptr, m_Core);
        // Needs the open core, since its driver pointer is what the proxies are built on. The
        // assertion above leaves SetUp before a null core could be dereferenced.
        m_Proxies.reset(new Proxies(m_Core->m_pDriver));
    }
    // The proxies are released before the core whose driver they use, and the core before the base
    // fixture.
    void TearDown() override
    {
        m_Proxies.reset();
        m_Core.reset();
        ProxyFixture::TearDown();
    }
    // Answers every request with the reply words (status 0).
    void Answer(std::vector<uint8_t> reply)
    {
        // Forgets earlier requests, so that Seen() afterwards holds only what was sent under this
        // answer.
        ClearSeen();
        // The reply is captured by copy because the handler is called after this function has
        // returned. It looks at neither request code nor command, and stays in force until the
        // next Tap or Answer replaces it.
        Tap([reply](const SeenRequest&, int& result, std::vector<uint8_t>& out) {
            out = reply;
            result = 0;
            return true;
        });
    }

    std::unique_ptr<KyPcieProxyCORE> m_Core;
    // Declared after m_Core, so that even plain destruction, which runs in reverse order, removes
    // the proxies first.
    std::unique_ptr<Proxies> m_Proxies;
};

// What one operation sends.
struct Sent
{
    const char* m_Name;
    // Takes the proxies as an argument, so a row can be built without naming the fixture's object.
    std::function<NURVO_RESULT(Proxies&)> m_Call;
    unsigned m_Code;
    int m_Command;
    // Bytes in all: the 16-byte header plus the payload, so an operation with one 32-bit argument
    // sends 20.
    uint32_t m_InSize;
    // Used twice: as the size the request must announce and as the length of the zero-filled reply
    // given to it.
    uint32_t m_OutSize;
    // Pairs of byte offset and expected word; {20, 7} means that the word at byte 20 is 7. An
    // empty list leaves the payload unchecked.
    std::vector<std::pair<size_t, int32_t>> m_Payload;     // words from byte 16 on
};

TEST_F(KyProxyDataPathBlocksTest, EveryOperationSendsItsRequest)
{
    // These variables only give the calls somewhere to put their results. The table checks what is
    // sent; what comes back is examined in RepliesAreConverted.
    int i1 = 0, i2 = 0, i3 = 0, i4 = 0;
    unsigned u = 0;
    long long ll = 0;
    bool b1 = false, b2 = false, b3 = false;
    KySdiRate rate = KY_SDIRATE_SD;
    KyOperationalMode mode = KY_OPMODE_IDLE;
    std::vector<int> ints;
    unsigned char mac[6];
    // The ports are numbered from 1 here and from 0 in the request: {1, 3} is sent as the count 2,
    // the words 0 and 2, and two zeros for the unused places. The expected words 200 and 4 at
    // bytes 44 and 48 and the last 0 do not come from values set here.
    KyProxyCHSDIRX::Configuration config;
    config.m_LinkPorts = {1, 3};
    config.m_BufferSize = 1 << 20;
    config.m_FramePeriod = 10000;
    config.m_HancSymbols = 280;
    config.m_VideoSymbols = 1920;
    config.m_NumLines = 1125;
    config.m_SdiRate = KY_SDIRATE_3G;
    config.m_Interlaced = true;
    // The buffer for the DMA allocation row is two blocks of 4096 bytes, aligned to 4096. Its
    // address is part of the expected payload, low half at byte 24 and high half at byte 28, so
    // the row has to use this very array.
    uint8_t ring[8192] __attribute__((aligned(4096)));

    // Each row gives a name, the call, the request code, the command, the input and output sizes
    // and the expected payload words. In "ASIRX packet mode" the header of 16 bytes and one
    // argument make 20 bytes in, nothing comes back, and the word at byte 16 is 1. The lambdas
    // capture the variables above by reference, so the table must not outlive this function.
    const std::vector<Sent> table = {
        {"ASIRX status", [&](Proxies& p) { return p.asirx.GetStatus(i1, i2, i3, i4); }, 0xC014CD63, 3, 16, 16, {}},
        {"ASIRX packet mode", [&](Proxies& p) { return p.asirx.SetPacketMode(KyProxyASIRX::PACKET_MODE_1); },
         0xC014CD63, 8, 20, 0, {{16, 1}}},
        {"ASIRX polarity", [&](Proxies& p) { return p.asirx.SetPolarityCtrl(3); }, 0xC014CD63, 9, 20, 0, {{16, 3}}},
        {"ASIRX sync", [&](Proxies& p) { return p.asirx.SetSyncMode(KyProxyASIRX::SYNC_MODE_2); }, 0xC014CD63, 10, 20,
         0, {{16, 2}}},
        {"ASIRX mode", [&](Proxies& p) { return p.asirx.SetOperationalMode(KY_OPMODE_RUN); }, 0xC014CD63, 7, 20, 0,
         {{16, 2}}},
        {"ASIRX bitrate", [&](Proxies& p) { return p.asirx.GetTsBitrate(i1); }, 0xC014CD63, 5, 16, 4, {}},
        {"ASITXG clear", [&](Proxies& p) { return p.asitxg.ClearInputState(); }, 0xC014CD64, 4, 16, 0, {}},
        {"ASITXG standby", [&](Proxies& p) { return p.asitxg.SetOperationalMode(KY_OPMODE_STANDBY); }, 0xC014CD64, 3,
         20, 0, {{16, 1}}},
        {"ASITXSER mode", [&](Proxies& p) { return p.asitxser.GetOperationalMode(mode); }, 0xC014CD65, 0, 16, 4, {}},
        {"TSRXFMT packet size", [&](Proxies& p) { return p.tsrxfmt.GetPacketSize(i1); }, 0xC014CD7C, 2, 16, 4, {}},
        {"IOSERIN mode", [&](Proxies& p) { return p.ioserin.SetOperationalMode(KY_OPMODE_STANDBY); }, 0xC014CD9E, 1,
         20, 0, {{16, 1}}},
        {"SWITCH position", [&](Proxies& p) { return p.sw.SetPosition(-1, 7); }, 0xC018CD7A, 2, 24, 0,
         {{16, -1}, {20, 7}}},
        {"SWITCH configuration", [&](Proxies& p) { return p.sw.GetConfiguration(i1, i2); }, 0xC018CD7A, 0, 16, 8, {}},
        {"SDIRXF frame", [&](Proxies& p) { return p.sdirxf.SetFrameProperties(1, 2, 3, KY_SDIRATE_HD, true); },
         0xC024CD71, 5, 36, 0, {{16, 1}, {20, 2}, {24, 3}, {28, 1}, {32, 1}}},
        {"SDIRXF wait", [&](Proxies& p) { return p.sdirxf.WaitForFmtEvent(40, i1, i2, b1); }, 0xC024CD71, 7, 20, 12,
         {{16, 40}}},
        {"SDIRXP status", [&](Proxies& p) {
             // The status object is local because only the request matters; the 44 bytes of reply
             // are eleven words.
             KySdiRxStatus status;
             return p.sdirxp.GetSdiStatus(status);
         }, 0xC02CCD72, 7, 16, 44, {}},
        {"CHSDIRX configure", [&](Proxies& p) { return p.chsdirx.Configure(config); }, 0xC058CDAD, 1, 76, 0,
         {{16, 2}, {20, 0}, {24, 2}, {28, 0}, {32, 0}, {36, 1 << 20}, {40, 10000}, {44, 200}, {48, 4}, {52, 280},
          {56, 1920}, {60, 1125}, {64, 2}, {68, 1}, {72, 0}}},
        {"CHSDIRX read offset", [&](Proxies& p) { return p.chsdirx.SetReadOffset(4096); }, 0xC058CDAD, 7, 20, 0,
         {{16, 4096}}},
        {"CHSDIRX map", [&](Proxies& p) {
             // The pointer starts as null and is not used after the call, since the reply is made
             // up and maps nothing.
             unsigned char* buffer = nullptr;
             return p.chsdirx.MapDmaBufferToUser(buffer, i1, i2);
         }, 0xC058CDAD, 10, 16, 16, {}},
        {"PHYONLY configure", [&](Proxies& p) {
             // Only the rate is set, and it is the only payload word: the 12G rate travels as 4.
             KyProxyCHSDIRXPHYONLY::Configuration c;
             c.m_SdiRate = KY_SDIRATE_12G;
             return p.phyonly.Configure(c);
         }, 0xC058CDAE, 1, 20, 0, {{16, 4}}},
        {"ST425LR order", [&](Proxies& p) { return p.st425.SetLinkOrder({4, 3, 2, 1}); }, 0xC014CD93, 2, 20, 0,
         {{16, 0x01020304}}},
        {"ST425LR mode", [&](Proxies& p) { return p.st425.GetOperationalMode(mode); }, 0xC014CD93,
         KY_ST425LR_CMD_GET_OPMODE, 16, 4, {}},
        {"S12GTO3G scaling", [&](Proxies& p) { return p.s12g.SetScalingEnable(true); }, 0xC014CD94, 3, 20, 0,
         {{16, 1}}},
        {"SDITXF setting", [&](Proxies& p) { return p.sditxf.SetFmtEventSetting(271); }, 0xC018CD73, 2, 24, 0,
         {{16, 271}, {20, 0}}},
        {"SDITXF wait", [&](Proxies& p) { return p.sditxf.WaitForFmtEvent(100, i1, i2, b1); }, 0xC018CD73, 4, 20, 24,
         {{16, 100}}},
        {"SDITXP generation", [&](Proxies& p) { return p.sditxp.SetGenerationMode(true, false, true); }, 0xC01CCD74, 5,
         28, 0, {{16, 1}, {20, 0}, {24, 1}}},
        {"SDITXP rate", [&](Proxies& p) { return p.sditxp.SetSdiRateAndLvlA2BEna(KY_SDIRATE_3G, true); }, 0xC01CCD74,
         KY_SDITXP_CMD_SET_RATE_LVLA2B, 24, 0, {{16, 2}, {20, 1}}},
        {"SDITXPHY timed", [&](Proxies& p) { return p.sditxphy.SetOperationalMode(KY_OPMODE_RUN, KyTimeOfDay(7, 500)); },
         0xC01CCD75, 10, 28, 0, {{16, 2}, {20, 7}, {24, 500}}},
        {"SDITXPHY mode", [&](Proxies& p) { return p.sditxphy.SetOperationalMode(KY_OPMODE_RUN); }, 0xC01CCD75, 4, 20,
         0, {{16, 2}}},
        {"SDITXPHY clear", [&](Proxies& p) { return p.sditxphy.ClearUnderflowFlag(); }, 0xC01CCD75, 7, 16, 0, {}},
        {"SDIDMX12G rate", [&](Proxies& p) { return p.dmx.SetSdiRate(KY_SDIRATE_12G); }, 0xC014CD91, 3, 20, 0,
         {{16, 4}}},
        {"SDIMUX12G mode", [&](Proxies& p) { return p.mux.SetOperationalMode(KY_OPMODE_RUN); }, 0xC014CD92, 2, 20, 0,
         {{16, 2}}},
        {"SDIXCFG mode", [&](Proxies& p) { return p.xcfg.SetMode(KyProxySDIXCFG::RXTX_MODE_1, 9); }, 0xC018CD76, 1, 24,
         0, {{16, 9}, {20, 1}}},
        {"CDMAC allocate", [&](Proxies& p) { return p.cdmac.AllocateBuffer(ring, 8192, KyProxyCDMAC::DMA_TX); },
         0xC020CD66, 0, 32, 4,
         {{16, 1}, {20, 8192}, {24, static_cast<int32_t>(reinterpret_cast<uintptr_t>(ring))},
          {28, static_cast<int32_t>(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(ring)) >> 32)}}},
        {"CDMAC read offset", [&](Proxies& p) { return p.cdmac.SetRxReadOffset(0x1000); }, 0xC020CD66, 11, 20, 0,
         {{16, 0x1000}}},
        {"CDMAC test mode", [&](Proxies& p) { return p.cdmac.SetTestMode(KyProxyCDMAC::DMA_TEST_2); }, 0xC020CD66, 12,
         20, 0, {{16, 2}}},
        {"CDMAC profiling", [&](Proxies& p) {
             // The reply for this structure is 32 bytes, while the request is a bare header.
             KyProxyCDMAC::DmaProfiling profiling;
             return p.cdmac.GetProfiling(profiling);
         }, 0xC020CD66, 4, 16, 32, {}},
        {"BURSTFIFO clear", [&](Proxies& p) { return p.burst.ClearFifoMax(true, false); }, 0xC018CD8E, 0, 24, 0,
         {{16, 1}, {20, 0}}},
        {"BURSTFIFO status", [&](Proxies& p) { return p.burst.GetFifoStatus(i1, i2, i3, i4); }, 0xC018CD8E, 2, 16, 16,
         {}},
        {"DATAFIFO underflows", [&](Proxies& p) { return p.datafifo.GetUnderflowCount(u); }, 0xC018CDAB, 5, 16, 4, {}},
        {"DDRFIFO mode", [&](Proxies& p) { return p.ddrfifo.SetOperationalMode(KY_OPMODE_RUN); }, 0xC014CDAC, 3, 20, 0,
         {{16, 2}}},
        {"DATACDC mode", [&](Proxies& p) { return p.datacdc.SetOperationalMode(KY_OPMODE_IDLE); }, 0xC014CDA2, 1, 20,
         0, {{16, 0}}},
        {"Nw link speed", [&](Proxies& p) { return p.nw.GetLinkSpeed(b1, i1); }, 0xC020CD97, 11, 16, 4, {}},
        {"Nw MAC", [&](Proxies& p) { return p.nw.GetMacAddress(mac); }, 0xC020CD97, 4, 16, 6, {}},
        {"Nw open", [&](Proxies& p) { return p.nw.OpenPipe(3, -1, u); }, 0xC020CD98, 2, 24, 4, {{16, 3}, {20, -1}}},
        {"CONSTSINK rate", [&](Proxies& p) { return p.sink.SetDataRate(-1); }, 0xC020CD8B, 10, 24, 0,
         {{16, -1}, {20, -1}}},
        {"CONSTSINK run", [&](Proxies& p) { return p.sink.RunTest(5000000000LL, 250, u, u); }, 0xC020CD8B, 7, 32, 8,
         {{16, static_cast<int32_t>(5000000000LL & 0xFFFFFFFF)}, {20, 1}, {24, 250}}},
        {"CONSTSINK wait", [&](Proxies& p) { return p.sink.WaitForTestIntervalDone(); }, 0xC020CD8B, 14, 16, 0, {}},
        {"CONSTSOURCE pattern", [&](Proxies& p) { return p.source.SetDataPattern(KyProxyCONSTSOURCE::PATTERN_1); },
         0xC020CD8C, 6, 20, 0, {{16, 1}}},
        {"CONSTSOURCE rate", [&](Proxies& p) { return p.source.GetDataRate(ll); }, 0xC020CD8C, 1, 16, 8, {}},
        {"ACCUFIFO read", [&](Proxies& p) { return p.accu.ReadMeasurements(ints, 5); }, 0xC014CD8D, 4, 20, 24,
         {{16, 5}}},
        {"ACCUFIFO period", [&](Proxies& p) { return p.accu.SetAccuPeriod(100); }, 0xC014CD8D, 6, 20, 0, {{16, 100}}},
    };
    for (const Sent& row : table)
    {
        // Adds the row's name to any failure message below, which would otherwise give only the
        // line in this loop.
        SCOPED_TRACE(row.m_Name);
        // The reply has exactly the expected size and is all zeros, so a proxy sees a complete
        // answer even where its values make no sense.
        Answer(std::vector<uint8_t>(row.m_OutSize, 0));
        // The result is not checked, because zeros are not a valid answer to all operations: ASI
        // status, for one, treats a polarity of 0 as a driver error. The request has been recorded
        // by then in either case.
        row.m_Call(*m_Proxies);
        const std::vector<SeenRequest> seen = Seen();
        // Has to be a fatal check, as the lines below read seen[0]. It also requires that one call
        // makes one request, neither none nor several. A failure here ends the test and skips the
        // remaining rows.
        ASSERT_EQ(1u, seen.size());
        EXPECT_EQ(row.m_Code, seen[0].m_Code);
        EXPECT_EQ(row.m_InSize, seen[0].m_InSize);
        EXPECT_EQ(row.m_OutSize, seen[0].m_OutSize);
        EXPECT_EQ(Uuid, seen[0].Uuid());
        EXPECT_EQ(Port, seen[0].Port());
        EXPECT_EQ(row.m_Command, seen[0].Command());
        // The operations in the table are expected to send -1 as the qualifier.
        EXPECT_EQ(-1, seen[0].Qualifier());
        // Only the listed words are compared. A 64-bit value is listed as two words, the low one
        // first: 5000000000 is 705032704 at byte 16 and 1 at byte 20.
        for (const auto& word : row.m_Payload)
            EXPECT_EQ(word.second, seen[0].At<int32_t>(word.first)) << "byte " << word.first;
    }
    (void)b2;
    (void)b3;
    (void)rate;
}

TEST_F(KyProxyDataPathBlocksTest, ArgumentsOutsideTheirValuesSendNothing)
{
    // Five links are one more than the request has places for. The buffer size is filled in so
    // that the links are the part that is out of range.
    KyProxyCHSDIRX::Configuration five;
    five.m_LinkPorts = {1, 2, 3, 4, 5};
    five.m_BufferSize = 4096;
    // Rate 5 is one past the 12G rate, which is 4. This block answers it with
    // NURVO_E_INVALID_RATE, while the SDIRXF and SDIRXP rows expect NURVO_E_DEV_DRIVER for a bad
    // rate.
    KyProxyCHSDIRX::Configuration badRate;
    badRate.m_SdiRate = static_cast<KySdiRate>(5);
    std::vector<int> ints;
    // The expected result is listed per row because the blocks differ. Standby is refused by
    // ASIRX, SWITCH and SDITXP here, though ASITXG and IOSERIN send it as 1 in the table above;
    // polarity 1 is refused while 3 is sent.
    const struct
    {
        const char* m_Name;
        std::function<NURVO_RESULT(Proxies&)> m_Call;
        NURVO_RESULT m_Result;
    } table[] = {
        {"ASIRX standby", [](Proxies& p) { return p.asirx.SetOperationalMode(KY_OPMODE_STANDBY); }, NURVO_E_INVALID_ARG},
        {"SWITCH standby", [](Proxies& p) { return p.sw.SetOperationalMode(KY_OPMODE_STANDBY); }, NURVO_E_INVALID_ARG},
        {"SDITXP standby", [](Proxies& p) { return p.sditxp.SetOperationalMode(KY_OPMODE_STANDBY); },
         NURVO_E_INVALID_ARG},
        {"ASIRX polarity 1", [](Proxies& p) { return p.asirx.SetPolarityCtrl(1); }, NURVO_E_INVALID_ARG},
        {"SDIRXF rate", [](Proxies& p) { return p.sdirxf.SetFrameProperties(0, 0, 0, static_cast<KySdiRate>(5), false); },
         NURVO_E_DEV_DRIVER},
        {"SDIRXP rate", [](Proxies& p) { return p.sdirxp.SetSdiRate(static_cast<KySdiRate>(-1)); }, NURVO_E_DEV_DRIVER},
        {"CHSDIRX five links", [&](Proxies& p) { return p.chsdirx.Configure(five); }, NURVO_E_INVALID_ARG},
        {"CHSDIRX rate", [&](Proxies& p) { return p.chsdirx.Configure(badRate); }, NURVO_E_INVALID_RATE},
        {"CHSDIRX empty owner", [](Proxies& p) { return p.chsdirx.Attach(true, ""); }, NURVO_E_INVALID_ARG},
        {"CHSDIRX long owner", [](Proxies& p) { return p.chsdirx.Attach(true, std::string(65, 'a')); },
         NURVO_E_INVALID_ARG},
        {"ST425LR three links", [](Proxies& p) { return p.st425.SetLinkOrder({1, 2, 3}); }, NURVO_E_INVALID_ARG},
        {"SDIXCFG mode 2", [](Proxies& p) { return p.xcfg.SetMode(KyProxySDIXCFG::RXTX_MODE_2, 0); }, NURVO_E_INVALID_ARG},
        {"CDMAC direction", [](Proxies& p) {
             // The cast makes a direction of 2, one past DMA_TX, which is sent as 1.
             return p.cdmac.AllocateBuffer(nullptr, 4096, static_cast<KyProxyCDMAC::DmaDirection>(2));
         }, NURVO_E_INVALID_ARG},
        {"CDMAC test mode", [](Proxies& p) { return p.cdmac.SetTestMode(static_cast<KyProxyCDMAC::DmaTestMode>(3)); },
         NURVO_E_INVALID_ARG},
        {"CONSTSOURCE pattern", [](Proxies& p) {
             // PATTERN_1 is sent as 1; the cast makes the next value, which must be refused before
             // a request is built.
             return p.source.SetDataPattern(static_cast<KyProxyCONSTSOURCE::TestDataPattern>(2));
         }, NURVO_E_INVALID_ARG},
        {"ACCUFIFO negative", [&](Proxies& p) { return p.accu.ReadMeasurements(ints, -1); }, NURVO_E_INVALID_ARG},
    };
    // Cleared once and not per row, so the check in the loop covers all rows so far. If one row
    // does send something, the rows after it fail as well, and the first one reported is the
    // cause.
    ClearSeen();
    Tap();
    for (const auto& row : table)
    {
        SCOPED_TRACE(row.m_Name);
        EXPECT_EQ(row.m_Result, row.m_Call(*m_Proxies));
        EXPECT_TRUE(Seen().empty());
    }
}

TEST_F(KyProxyDataPathBlocksTest, RepliesAreConverted)
{
    Proxies& p = *m_Proxies;
    int i1 = 0, i2 = 0, i3 = 0, i4 = 0;
    unsigned u = 0;
    // Starts as true so that the false expected from GetScalingEnable must really have been
    // written.
    bool flag = true;

    // ASI status: packet size code 2 is 204-byte packets (3), polarity 3
    // inverted; a polarity state of 0 is the driver's fault.
    Answer(Words({2, 5, 0, 3}));
    // The reply 2, 5, 0, 3 becomes 3, 1, 0, 1: the first and last words are translated from the
    // driver's codes, and the 5 comes out as 1 instead of being passed on.
    ASSERT_EQ(NURVO_OK, p.asirx.GetStatus(i1, i2, i3, i4));
    EXPECT_EQ(3, i1);
    EXPECT_EQ(1, i2);
    EXPECT_EQ(0, i3);
    EXPECT_EQ(1, i4);
    Answer(Words({0, 0, 0, 0}));
    // The 42 must survive the failure: a reply that is refused for one word must not leave the
    // others half delivered.
    i1 = 42;
    EXPECT_EQ(NURVO_E_DEV_DRIVER, p.asirx.GetStatus(i1, i2, i3, i4));
    EXPECT_EQ(42, i1);
    KyOperationalStatus status = KY_OPMODE_IDLE;
    // As a mode the number 1 is standby, but as the status of this block it is refused as the
    // driver's fault.
    Answer(Words({1}));
    EXPECT_EQ(NURVO_E_DEV_DRIVER, p.asirx.GetOperationalStatus(status));
    // Driver code and library value: 0 stays 0, 1 becomes 2 and 2 becomes 3. Code 3 below has no
    // counterpart and is an error, not a default.
    const std::pair<int32_t, int> sizes[] = {{0, 0}, {1, 2}, {2, 3}};
    for (const auto& size : sizes)
    {
        Answer(Words({size.first}));
        ASSERT_EQ(NURVO_OK, p.tsrxfmt.GetPacketSize(i1));
        EXPECT_EQ(size.second, i1);
    }
    Answer(Words({3}));
    EXPECT_EQ(NURVO_E_DEV_DRIVER, p.tsrxfmt.GetPacketSize(i1));

    // SDI status: the period gives the frame rate, an unknown rate -1; the
    // protocol block has no clock-detect word.
    KySdiRxStatus sdi;
    // The period is in nanoseconds: 1000000000 / 40000000 gives 25 frames per second. The rate
    // word 7 is outside the known values, yet the call succeeds and reports the rate as unknown,
    // so the rest of the status is still usable.
    Answer(Words({1, 0, 1, 280, 1920, 1125, 0, 0, 0x1234, 40000000, 7}));
    ASSERT_EQ(NURVO_OK, p.sdirxp.GetSdiStatus(sdi));
    EXPECT_TRUE(sdi.m_Flag1);
    EXPECT_FALSE(sdi.m_Flag2);
    EXPECT_DOUBLE_EQ(25.0, sdi.m_FrameRate);
    EXPECT_EQ(KY_SDIRATE_UNKNOWN, sdi.m_SdiRate);
    EXPECT_EQ(0x1234, sdi.m_Vpid);
    // Twelve words instead of eleven: with one more word in front, m_Flag1 comes from the second
    // word, and the period and rate move one place back. The period of -5 gives a frame rate of 0,
    // which also keeps a division by a useless period out of the result.
    Answer(Words({0, 1, 0, 0, 0, 0, 0, 0, 0, 0, -5, 2}));
    ASSERT_EQ(NURVO_OK, p.chsdirx.GetSdiStatus(sdi));
    EXPECT_TRUE(sdi.m_Flag1);
    EXPECT_DOUBLE_EQ(0.0, sdi.m_FrameRate);
    EXPECT_EQ(KY_SDIRATE_3G, sdi.m_SdiRate);

    // Link order bytes, scaling only for 1, the channel properties' flags.
    Answer({4, 3, 2, 1});
    std::vector<int> order;
    // The order is four single bytes, first link first. That agrees with the request in the table,
    // where {4, 3, 2, 1} is the word 0x01020304, whose lowest byte is 4.
    ASSERT_EQ(NURVO_OK, p.st425.GetLinkOrder(order));
    EXPECT_EQ((std::vector<int>{4, 3, 2, 1}), order);
    Answer(Words({2}));
    ASSERT_EQ(NURVO_OK, p.s12g.GetScalingEnable(flag));
    EXPECT_FALSE(flag);
    KyProxyCHSDIRX::ChannelProperties properties;
    // Of the flag word 0xFF only the two lowest bits are kept, which gives 3, so unknown bits from
    // the driver do not reach the caller. The alignment is the fifth word.
    Answer(Words({0xFF, 1, 2, 3, 64}));
    ASSERT_EQ(NURVO_OK, p.chsdirx.GetProperties(properties));
    EXPECT_EQ(3, properties.m_Flags);
    EXPECT_EQ(64, properties.m_StreamAlignment);

    // Transmit: the format event, the physical layer's rate, the channel
    // configurations with the driver's mode numbering.
    KyTimeOfDay time;
    // Begins as true, so the expected false has to come from the fourth word of the reply.
    bool flag2 = true;
    // Six words: two numbers, two flags, then seconds and nanoseconds. They make up the 24 bytes
    // that the table expects of the shorter overload too.
    Answer(Words({5, 6, 1, 0, 100, 999}));
    ASSERT_EQ(NURVO_OK, p.sditxf.WaitForFmtEvent(10, i1, i2, flag, time, flag2));
    EXPECT_EQ(5, i1);
    EXPECT_EQ(6, i2);
    EXPECT_TRUE(flag);
    EXPECT_FALSE(flag2);
    EXPECT_EQ(100u, time.m_Seconds);
    EXPECT_EQ(999u, time.m_Nanoseconds);
    KySdiRate rate = KY_SDIRATE_SD;
    // Rate 5 is an error here, whereas the receivers' status turns an unknown rate into
    // KY_SDIRATE_UNKNOWN and succeeds.
    Answer(Words({5, 1}));
    EXPECT_EQ(NURVO_E_DEV_DRIVER, p.sditxphy.GetSdiRate(rate, flag));
    std::vector<KyProxySDIXCFG::ChannelConfig> configs;
    // The reply is a count followed by three words per channel, of which the middle one is the
    // mode. The first channel is 7, 1, 8 and the second 9, 0, 10; mode 1 reads as RXTX_MODE_0 and
    // mode 0 as RXTX_MODE_3.
    std::vector<uint8_t> twoChannels = Words({2, 7, 1, 8, 9, 0, 10});
    // The full reply is 124 bytes: one count and ten channels of three words, 31 words of four
    // bytes. The unused channels are zero and must not show up in the result.
    twoChannels.resize(124, 0);
    Answer(twoChannels);
    ASSERT_EQ(NURVO_OK, p.xcfg.GetConfig(configs));
    ASSERT_EQ(2u, configs.size());
    EXPECT_EQ(KyProxySDIXCFG::RXTX_MODE_0, configs[0].m_Mode);
    EXPECT_EQ(KyProxySDIXCFG::RXTX_MODE_3, configs[1].m_Mode);
    // Eleven channels are one more than the reply can hold. The count has to be checked before the
    // channels are read, and the two configurations from the previous call must be gone
    // afterwards.
    std::vector<uint8_t> eleven = Words({11});
    eleven.resize(124, 0);
    Answer(eleven);
    EXPECT_EQ(NURVO_E_OUTBUF_TOO_SMALL, p.xcfg.GetConfig(configs));
    EXPECT_TRUE(configs.empty());

    // DMA status flags swap bits 0 and 1; status 1 is the driver's fault.
    KyProxyCDMAC::DmaStatusFlags flags = 0;
    KyProxyCDMAC::DmaErrorFlags errors = 0;
    // The driver's flags and what the caller gets: 1 becomes 2, 2 becomes 1, and 3 stays 3 because
    // both bits are set.
    const std::pair<int32_t, int> words[] = {{1, 2}, {2, 1}, {3, 3}};
    for (const auto& word : words)
    {
        // Status 2 is accepted, so the flags are looked at. Of the error word 0xFF only the three
        // lowest bits remain, which is 7.
        Answer(Words({2, word.first, 0xFF}));
        ASSERT_EQ(NURVO_OK, p.cdmac.GetStatus(status, flags, errors));
        EXPECT_EQ(word.second, flags);
        EXPECT_EQ(7, errors);
    }
    Answer(Words({1, 0, 0}));
    EXPECT_EQ(NURVO_E_DEV_DRIVER, p.cdmac.GetStatus(status, flags, errors));
    // The speed word is translated and not passed through: 9 comes out as 6, with the flag false.
    Answer(Words({9}));
    ASSERT_EQ(NURVO_OK, p.nw.GetLinkSpeed(flag, i1));
    EXPECT_EQ(6, i1);
    EXPECT_FALSE(flag);
    // The first two words change places on their way out: the reply has 65536 before 512, the
    // caller gets 512 first. The third keeps its position.
    Answer(Words({65536, 512, 7}));
    ASSERT_EQ(NURVO_OK, p.ddrfifo.GetProperties(i1, i2, i3));
    EXPECT_EQ(512, i1);
    EXPECT_EQ(65536, i2);
    EXPECT_EQ(7, i3);
    Answer(Words({0, 0, 0}));
    // Set to a value of its own so that the check below can show that a failed request does not
    // touch the caller's offset.
    u = 5;
    Tap(FailWith(0xC020CD66, -65541));
    EXPECT_NE(NURVO_OK, p.cdmac.GetTxReadOffset(u));
    EXPECT_EQ(5u, u);

    // Measurements: more than asked for is refused, none is an empty list.
    std::vector<int> measurements;
    // The count says 6 though only 4 were asked for and only 4 follow. Trusting the count would
    // read past the end of the reply, so the call fails and the list is empty.
    std::vector<uint8_t> six = Words({6, 1, 2, 3, 4});
    Answer(six);
    EXPECT_EQ(NURVO_E_OUTBUF_TOO_SMALL, p.accu.ReadMeasurements(measurements, 4));
    EXPECT_TRUE(measurements.empty());
    // Five were asked for and two delivered: the reply keeps its full size of a count and five
    // words, but only the first two values are taken. They are signed, as the -3 shows.
    Answer(Words({2, 10, -3, 0, 0, 0}));
    ASSERT_EQ(NURVO_OK, p.accu.ReadMeasurements(measurements, 5));
    EXPECT_EQ((std::vector<int>{10, -3}), measurements);
    // A negative count is a driver error, unlike a count that is too large, which is reported as a
    // buffer that is too small.
    Answer(Words({-1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(NURVO_E_DEV_DRIVER, p.accu.ReadMeasurements(measurements, 5));
    // A pattern number the library has no value for is refused instead of being cast into the
    // enumeration.
    Answer(Words({3}));
    KyProxyCONSTSINK::TestDataPattern pattern = KyProxyCONSTSINK::PATTERN_0;
    EXPECT_EQ(NURVO_E_DEV_DRIVER, p.sink.GetDataPattern(pattern));
}

} // namespace
