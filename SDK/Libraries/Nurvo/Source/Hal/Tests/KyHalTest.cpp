// Construction, common initialisation and the not-supported, pass-through and
// no-op defaults of the hardware-layer base.
#include "MemoryHal.h"

#include "Demodulation/DemodSvcClient.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

// A client that records each call with its scalar arguments (references and
// pointers by address) and answers a chosen code.
class RecordingClient : public DemodSvcClient
{
public:
    // Arguments are widened to int64_t so that numbers, flags and addresses can be compared as one
    // vector. A bool arrives as 0 or 1.
    struct Call
    {
        std::string m_Name;
        std::vector<int64_t> m_Args;
    };

    // The given answer is what every operation that goes through Record returns. Init and
    // ServiceVersionInt have answers of their own, so a test can fail one step of the
    // initialisation without the other.
    explicit RecordingClient(NURVO_RESULT answer) : m_Answer(answer) {}
    using DemodSvcClient::Init;

    // Filled in call order and read directly by the tests after the layer has been exercised, so
    // both the number of calls and their sequence can be checked.
    std::vector<Call> m_Calls;
    NURVO_RESULT m_Answer;
    // Version reported by ServiceVersionInt, and the answers of the steps of
    // the initialisation.
    int m_Version[4] = {3, 2, 0, 7};
    NURVO_RESULT m_InitAnswer = NURVO_OK;
    // Also decides whether ServiceVersionInt writes its outputs: with anything but NURVO_OK they
    // stay as the caller passed them.
    NURVO_RESULT m_VersionAnswer = NURVO_OK;
    // Stays empty until CheckNurvoServiceVersion is called, so an empty vector proves that the
    // check was not reached.
    std::vector<int> m_CheckedVersion;

    // Common body of the plain overrides: notes the call, then returns m_Answer unchanged, so a
    // test can tell whether the layer hands the client's result back. Operations without arguments
    // use the empty default.
    NURVO_RESULT Record(const char* name, std::vector<int64_t> args = {})
    {
        m_Calls.push_back({name, args});
        return m_Answer;
    }
    // Goes through intptr_t, the integer type meant to hold a pointer, before widening to 64 bits.
    // It is static so that the expected values in the case table are made by the same conversion
    // as the recorded ones.
    static int64_t Addr(const void* p) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(p)); }

    // The callback is stored as an address and is not invoked, so a test sees which function was
    // handed on without a scan taking place.
    NURVO_RESULT BlindScan(KyBsProgressCallback callback, void* opaque, const KyDemodPars& pars,
                           int64_t step, int64_t start, int64_t end) override
    {
        return Record("BlindScan", {Addr(reinterpret_cast<const void*>(callback)), Addr(opaque),
                                    Addr(&pars), step, start, end});
    }
    NURVO_RESULT BlindScanCancel() override { return Record("BlindScanCancel"); }
    // Notes the numbers and then leaves the verdict to the base class, so the tests exercise the
    // real compatibility rule. The call is not added to m_Calls, which is why a complete
    // initialisation counts two calls and not three.
    NURVO_RESULT CheckNurvoServiceVersion(int major, int minor, int patch, int build) override
    {
        m_CheckedVersion = {major, minor, patch, build};
        return DemodSvcClient::CheckNurvoServiceVersion(major, minor, patch, build);
    }
    NURVO_RESULT ConstellationPointsGet(int n, KyConstelPoint* points, int stream) override
    {
        return Record("ConstellationPointsGet", {n, Addr(points), stream});
    }
    // The overloads record different names, here ControlGet4 and ControlGetPars, so a layer method
    // that picked the wrong overload would fail on the name. The same holds for ControlSet,
    // StreamSelGet, StreamSelSet and Tune.
    NURVO_RESULT ControlGet(int& a, int& b, int& c, int& d) override
    {
        return Record("ControlGet4", {Addr(&a), Addr(&b), Addr(&c), Addr(&d)});
    }
    NURVO_RESULT ControlGet(KyDemodPars& pars) override
    {
        return Record("ControlGetPars", {Addr(&pars)});
    }
    NURVO_RESULT ControlSet(int a, int b, int c, int d) override
    {
        return Record("ControlSet4", {a, b, c, d});
    }
    NURVO_RESULT ControlSet(KyDemodPars& pars) override
    {
        return Record("ControlSetPars", {Addr(&pars)});
    }
    NURVO_RESULT CallbackRegisterEvents(IKyDemodEvent* handler, int64_t mask) override
    {
        return Record("CallbackRegisterEvents", {Addr(handler), mask});
    }
    NURVO_RESULT Equalise(int setting) override { return Record("Equalise", {setting}); }
    NURVO_RESULT GetStatistics(int count, KyStatistic* stats) override
    {
        return Record("GetStatistics", {count, Addr(stats)});
    }
    NURVO_RESULT GetSupportedStatistics(int& count, KyStatistic* stats) override
    {
        return Record("GetSupportedStatistics", {Addr(&count), Addr(stats)});
    }
    // Overriding one Init hides any other overload of that name in the base, hence the
    // using-declaration at the top of the class. The answer comes from m_InitAnswer, not from
    // Record.
    NURVO_RESULT Init(int64_t serial, int port, int type) override
    {
        m_Calls.push_back({"Init", {serial, port, type}});
        return m_InitAnswer;
    }
    NURVO_RESULT LnbBurstSend(int burst) override { return Record("LnbBurstSend", {burst}); }
    NURVO_RESULT LnbDiseqcMessageSend(const uint8_t* message, int length, uint8_t* reply,
                                      int& replyLength) override
    {
        return Record("LnbDiseqcMessageSend",
                      {Addr(message), length, Addr(reply), Addr(&replyLength)});
    }
    NURVO_RESULT LnbEnable(bool enable) override { return Record("LnbEnable", {enable}); }
    NURVO_RESULT LnbToneEnable(bool enable) override { return Record("LnbToneEnable", {enable}); }
    NURVO_RESULT LnbVoltageSet(int voltage) override { return Record("LnbVoltageSet", {voltage}); }
    NURVO_RESULT StatisticsPollingEnable(bool enable) override
    {
        return Record("StatisticsPollingEnable", {enable});
    }
    NURVO_RESULT StreamSelGet(KyDvbC2StreamSelPars& pars) override
    {
        return Record("StreamSelGetC2", {Addr(&pars)});
    }
    NURVO_RESULT StreamSelGet(KyDvbT2StreamSelPars& pars) override
    {
        return Record("StreamSelGetT2", {Addr(&pars)});
    }
    NURVO_RESULT StreamSelSet(KyDvbC2StreamSelPars& pars) override
    {
        return Record("StreamSelSetC2", {Addr(&pars)});
    }
    NURVO_RESULT StreamSelSet(KyDvbT2StreamSelPars& pars) override
    {
        return Record("StreamSelSetT2", {Addr(&pars)});
    }
    NURVO_RESULT SpectrumScan(KySpsProgressCallback callback, void* opaque, int type,
                              int64_t step, int64_t start, int64_t end) override
    {
        return Record("SpectrumScan", {Addr(reinterpret_cast<const void*>(callback)),
                                       Addr(opaque), type, step, start, end});
    }
    NURVO_RESULT SpectrumScanCancel() override { return Record("SpectrumScanCancel"); }
    // The 4 in the recorded name counts the int parameters after the frequency, so the argument
    // vector has five entries.
    NURVO_RESULT Tune(int64_t freq, int a, int b, int c, int d) override
    {
        return Record("Tune4", {freq, a, b, c, d});
    }
    NURVO_RESULT Tune(int64_t freq, KyDemodPars& pars) override
    {
        return Record("TunePars", {freq, Addr(&pars)});
    }
    NURVO_RESULT TunerFrequencyGet(int64_t& freq, int tuner) override
    {
        return Record("TunerFrequencyGet", {Addr(&freq), tuner});
    }
    NURVO_RESULT TunerFrequencySet(int64_t freq, int tuner) override
    {
        return Record("TunerFrequencySet", {freq, tuner});
    }
    NURVO_RESULT TuningModeSet(int mode) override { return Record("TuningModeSet", {mode}); }
    NURVO_RESULT TuneParsGet(KyTunePars* pars) override
    {
        return Record("TuneParsGet", {Addr(pars)});
    }
    NURVO_RESULT TuneParsSet(KyTunePars* pars) override
    {
        return Record("TuneParsSet", {Addr(pars)});
    }
    NURVO_RESULT AgcReset(int value) override { return Record("AgcReset", {value}); }
    // The incoming values are recorded before they are overwritten. That order lets a test see
    // what the caller had put in the outputs; recording afterwards would only show m_Version.
    NURVO_RESULT ServiceVersionInt(int& major, int& minor, int& patch, int& build) override
    {
        m_Calls.push_back({"ServiceVersionInt", {major, minor, patch, build}});
        if (m_VersionAnswer == NURVO_OK)
        {
            major = m_Version[0];
            minor = m_Version[1];
            patch = m_Version[2];
            build = m_Version[3];
        }
        return m_VersionAnswer;
    }
    NURVO_RESULT StatsModeSet(int a, int b) override { return Record("StatsModeSet", {a, b}); }
};

// The bodies are empty because only the addresses of these two functions matter: the recording
// client stores them and does not call them.
void ProgressBs(KyBsProgress&, void*) {}
void ProgressSps(KySpsProgress&, void*) {}

// Objects only passed by reference or pointer: their addresses are all that
// the layer hands on.
char g_Record[64];
// These helpers hand out slots of g_Record at 8-byte steps, from offset 0 here to offset 48 for
// Handler, so each type has an address of its own. No object is ever constructed there, so the
// results may be passed on and compared but not read or written through.
KyDemodPars& Pars() { return *reinterpret_cast<KyDemodPars*>(g_Record); }
KyStatistic* Stats() { return reinterpret_cast<KyStatistic*>(g_Record + 8); }
KyConstelPoint* Points() { return reinterpret_cast<KyConstelPoint*>(g_Record + 16); }
KyDvbC2StreamSelPars& C2() { return *reinterpret_cast<KyDvbC2StreamSelPars*>(g_Record + 24); }
KyDvbT2StreamSelPars& T2() { return *reinterpret_cast<KyDvbT2StreamSelPars*>(g_Record + 32); }
KyTunePars* Tune() { return reinterpret_cast<KyTunePars*>(g_Record + 40); }
IKyDemodEvent* Handler() { return reinterpret_cast<IKyDemodEvent*>(g_Record + 48); }
int64_t Addr(const void* p) { return RecordingClient::Addr(p); }

// One row of the forwarding table: a call on the layer, and the client operation and arguments it
// must lead to. The call takes IKyHal, so it is made through the interface and not on the concrete
// class.
struct ForwardCase
{
    // Shown by SCOPED_TRACE when a check fails; overloads are told apart by a suffix such as (4)
    // or (pars).
    const char* m_Label;
    std::function<NURVO_RESULT(IKyHal&)> m_Call;
    const char* m_ClientOp;
    std::vector<int64_t> m_Args;
};

// Targets for reference and pointer parameters. They have static storage so that the lambdas can
// name them without a capture, and so that the addresses put into the table are still the ones in
// use when the call is made later.
int g_Int;
int64_t g_Int64;
uint8_t g_Bytes[4];

// Builds the table used by both the recording test and the unconnected-client test. A new
// demodulator operation gets a row here: the lambda's arguments and the expected vector must
// agree, in the order in which the client override records them. Distinct numbers within a row,
// such as 10, 20, 30, make swapped arguments visible.
std::vector<ForwardCase> ForwardCases()
{
    // The callbacks are converted exactly as in the recording client's scan overrides, so the two
    // sides can be compared as numbers.
    const int64_t bs = Addr(reinterpret_cast<const void*>(&ProgressBs));
    const int64_t sps = Addr(reinterpret_cast<const void*>(&ProgressSps));
    return {
        {"DemodAgcReset", [](IKyHal& h) { return h.DemodAgcReset(3); }, "AgcReset", {3}},
        {"DemodBlindScan",
         [](IKyHal& h) { return h.DemodBlindScan(&ProgressBs, g_Record, Pars(), 10, 20, 30); },
         "BlindScan", {bs, Addr(g_Record), Addr(&Pars()), 10, 20, 30}},
        {"DemodBlindScanCancel", [](IKyHal& h) { return h.DemodBlindScanCancel(); },
         "BlindScanCancel", {}},
        {"DemodConstellationPointsGet",
         [](IKyHal& h) { return h.DemodConstellationPointsGet(7, Points(), 2); },
         "ConstellationPointsGet", {7, Addr(Points()), 2}},
        {"DemodControlGet(4)",
         [](IKyHal& h) { return h.DemodControlGet(g_Int, g_Int, g_Int, g_Int); }, "ControlGet4",
         {Addr(&g_Int), Addr(&g_Int), Addr(&g_Int), Addr(&g_Int)}},
        {"DemodControlGet(pars)", [](IKyHal& h) { return h.DemodControlGet(Pars()); },
         "ControlGetPars", {Addr(&Pars())}},
        {"DemodControlSet(4)", [](IKyHal& h) { return h.DemodControlSet(1, 2, 3, 4); },
         "ControlSet4", {1, 2, 3, 4}},
        {"DemodControlSet(pars)", [](IKyHal& h) { return h.DemodControlSet(Pars()); },
         "ControlSetPars", {Addr(&Pars())}},
        {"DemodEqualise", [](IKyHal& h) { return h.DemodEqualise(5); }, "Equalise", {5}},
        {"DemodErrorStatsModeSet", [](IKyHal& h) { return h.DemodErrorStatsModeSet(6, 7); },
         "StatsModeSet", {6, 7}},
        {"DemodCallbackRegisterEvents",
         [](IKyHal& h) { return h.DemodCallbackRegisterEvents(Handler(), 0x1234567890LL); },
         "CallbackRegisterEvents", {Addr(Handler()), 0x1234567890LL}},
        {"DemodGetStatistics", [](IKyHal& h) { return h.DemodGetStatistics(4, Stats()); },
         "GetStatistics", {4, Addr(Stats())}},
        {"DemodGetSupportedStatistics",
         [](IKyHal& h) { return h.DemodGetSupportedStatistics(g_Int, Stats()); },
         "GetSupportedStatistics", {Addr(&g_Int), Addr(Stats())}},
        {"DemodLnbBurstSend", [](IKyHal& h) { return h.DemodLnbBurstSend(1); }, "LnbBurstSend",
         {1}},
        {"DemodLnbDiseqcMessageSend",
         [](IKyHal& h) { return h.DemodLnbDiseqcMessageSend(g_Bytes, 3, g_Bytes + 1, g_Int); },
         "LnbDiseqcMessageSend", {Addr(g_Bytes), 3, Addr(g_Bytes + 1), Addr(&g_Int)}},
        {"DemodLnbEnable", [](IKyHal& h) { return h.DemodLnbEnable(true); }, "LnbEnable", {1}},
        {"DemodLnbToneEnable", [](IKyHal& h) { return h.DemodLnbToneEnable(true); },
         "LnbToneEnable", {1}},
        {"DemodLnbVoltageSet", [](IKyHal& h) { return h.DemodLnbVoltageSet(18); },
         "LnbVoltageSet", {18}},
        {"DemodSpectrumScan",
         [](IKyHal& h) { return h.DemodSpectrumScan(&ProgressSps, g_Record, 2, 11, 22, 33); },
         "SpectrumScan", {sps, Addr(g_Record), 2, 11, 22, 33}},
        {"DemodSpectrumScanCancel", [](IKyHal& h) { return h.DemodSpectrumScanCancel(); },
         "SpectrumScanCancel", {}},
        {"DemodStreamSelGet(C2)", [](IKyHal& h) { return h.DemodStreamSelGet(C2()); },
         "StreamSelGetC2", {Addr(&C2())}},
        {"DemodStreamSelGet(T2)", [](IKyHal& h) { return h.DemodStreamSelGet(T2()); },
         "StreamSelGetT2", {Addr(&T2())}},
        {"DemodStreamSelSet(C2)", [](IKyHal& h) { return h.DemodStreamSelSet(C2()); },
         "StreamSelSetC2", {Addr(&C2())}},
        {"DemodStreamSelSet(T2)", [](IKyHal& h) { return h.DemodStreamSelSet(T2()); },
         "StreamSelSetT2", {Addr(&T2())}},
        {"DemodStatisticsPollingEnable",
         [](IKyHal& h) { return h.DemodStatisticsPollingEnable(true); },
         "StatisticsPollingEnable", {1}},
        {"DemodTuneParsGet", [](IKyHal& h) { return h.DemodTuneParsGet(Tune()); }, "TuneParsGet",
         {Addr(Tune())}},
        {"DemodTuneParsSet", [](IKyHal& h) { return h.DemodTuneParsSet(Tune()); }, "TuneParsSet",
         {Addr(Tune())}},
        {"DemodTunerFrequencyGet", [](IKyHal& h) { return h.DemodTunerFrequencyGet(g_Int64, 1); },
         "TunerFrequencyGet", {Addr(&g_Int64), 1}},
        {"DemodTunerFrequencySet",
         [](IKyHal& h) { return h.DemodTunerFrequencySet(474000000000LL, 2); },
         "TunerFrequencySet", {474000000000LL, 2}},
        {"DemodTune(4)", [](IKyHal& h) { return h.DemodTune(578000000LL, 1, 2, 3, 4); },
         "Tune4", {578000000LL, 1, 2, 3, 4}},
        {"DemodTune(pars)", [](IKyHal& h) { return h.DemodTune(578000000LL, Pars()); },
         "TunePars", {578000000LL, Addr(&Pars())}},
        {"DemodTuningModeSet", [](IKyHal& h) { return h.DemodTuningModeSet(1); }, "TuningModeSet",
         {1}},
        {"DemodServiceVersion",
         [](IKyHal& h) {
             // Unlike the other output parameters, these are recorded by value, so locals will do.
             // They must start at zero because the expected arguments of this row are four zeros.
             int a = 0, b = 0, c = 0, d = 0;
             return h.DemodServiceVersion(a, b, c, d);
         },
         "ServiceVersionInt", {0, 0, 0, 0}},
    };
}

} // namespace

TEST(KyHal, ConstructionSetsTheFieldsToTheirInitialValues)
{
    MemoryHal hal;
    EXPECT_FALSE(hal.m_TimeStamp64);
    EXPECT_FALSE(hal.m_SdiTime);
    EXPECT_FALSE(hal.m_DvbRaw10B);
    EXPECT_FALSE(hal.m_HasGpsRegs);
    EXPECT_FALSE(hal.m_TxOnTime);
    // For the loop-back fields, -1 means that no value is known, which keeps 0 free as a real
    // setting. CommonInit leaves the same -1 when the property is missing.
    EXPECT_EQ(-1, hal.m_LoopBack32bTx);
    EXPECT_EQ(-1, hal.m_LoopBack32bRx);
    EXPECT_FALSE(hal.m_HwSupportsTxNull);
    EXPECT_EQ(-1, hal.m_RxFifoMaxSize);
    EXPECT_EQ(-1, hal.m_TxFifoMaxSize);
    EXPECT_EQ(-1, hal.m_TypeNumber);
    EXPECT_EQ(-1, hal.m_DeviceId);
}

// Checks that giving a port changes only the port: the remaining fields keep their neutral values,
// which CommonInit relies on when it reads properties for a port.
TEST(KyHal, PropertyScopeOfAPort)
{
    // Without an argument the port is -1, the same number that CommonInit takes for the device
    // level.
    const KyPropScope device;
    EXPECT_EQ(-1, device.m_Port);
    const KyPropScope port(3);
    EXPECT_EQ(3, port.m_Port);
    EXPECT_EQ(-1, port.m_TypeNumber);
    EXPECT_EQ(-1, port.m_SubDvc);
    EXPECT_EQ(0, port.m_Qualifier);
    EXPECT_EQ(0, port.m_FwVersion);
    EXPECT_EQ(-1, port.m_FwVariant);
    // A default map entry names no port on either side: all three numbers are -1, so 0 can be a
    // valid port.
    const KyPortMap entry;
    EXPECT_EQ(-1, entry.m_Port);
    EXPECT_EQ(-1, entry.m_DvcPort);
    EXPECT_EQ(-1, entry.m_SubDvc);
}

//-----------------------------------------------------------------------------
// Common initialisation

namespace {

// Listed in the order in which CommonInit reads them. The failure test depends on this, since it
// derives the expected number of reads from the index.
const char* const CAPABILITIES[] = {"CAP_DVBRAW10B", "CAP_TIMESTAMP64", "CAP_SDITIME",
                                    "CAP_TXONTIME"};

// Gives all four capabilities the same value. CommonInit needs each of them to be present, even
// when the value is 0, because a missing one ends it with NURVO_E_NOT_FOUND.
void SetCapabilities(MemoryHal& hal, uint64_t value)
{
    for (const char* name : CAPABILITIES)
        hal.SetProperty(name, value);
}

} // namespace

// The property is set to 1 beforehand, so a false field together with an empty read list shows
// that port -1 skips the reading altogether, and not merely that nothing was found.
TEST(KyHalCommonInit, DeviceLevelLayerReadsNothing)
{
    MemoryHal hal;
    hal.SetProperty("CAP_TIMESTAMP64", 1);
    EXPECT_EQ(NURVO_OK, hal.CommonInit(-1));
    EXPECT_TRUE(hal.PropertiesRead().empty());
    EXPECT_FALSE(hal.m_TimeStamp64);
}

TEST(KyHalCommonInit, ReadsEveryCapabilityOfThePortInOrder)
{
    MemoryHal hal;
    SetCapabilities(hal, 1);
    // The two loop-back directions get different values, 1 and 0, so that storing one in the
    // other's field would be noticed.
    hal.SetProperty("TESTING_LOOP_BACK_32B_TX", 1);
    hal.SetProperty("TESTING_LOOP_BACK_32B_RX", 0);
    hal.SetProperty("HARDWARE_SUPPORTS_TXNULL", 1);
    ASSERT_EQ(NURVO_OK, hal.CommonInit(2));

    // The four mandatory capabilities come first and the three optional properties after them. The
    // whole list is compared, so an extra, missing or reordered read fails the test.
    const std::vector<std::string> order = {
        "CAP_DVBRAW10B",           "CAP_TIMESTAMP64",          "CAP_SDITIME",
        "CAP_TXONTIME",            "TESTING_LOOP_BACK_32B_TX", "TESTING_LOOP_BACK_32B_RX",
        "HARDWARE_SUPPORTS_TXNULL"};
    EXPECT_EQ(order, hal.PropertiesRead());
    // Each read must be scoped to port 2 alone, the port given to CommonInit, with the other scope
    // fields left at their defaults.
    for (const KyPropScope& scope : hal.PropertyScopes())
    {
        EXPECT_EQ(2, scope.m_Port);
        EXPECT_EQ(-1, scope.m_TypeNumber);
        EXPECT_EQ(-1, scope.m_SubDvc);
        EXPECT_EQ(0, scope.m_Qualifier);
        EXPECT_EQ(0, scope.m_FwVersion);
        EXPECT_EQ(-1, scope.m_FwVariant);
    }
    EXPECT_TRUE(hal.m_DvbRaw10B);
    EXPECT_TRUE(hal.m_TimeStamp64);
    EXPECT_TRUE(hal.m_SdiTime);
    EXPECT_TRUE(hal.m_TxOnTime);
    EXPECT_EQ(1, hal.m_LoopBack32bTx);
    EXPECT_EQ(0, hal.m_LoopBack32bRx);
    EXPECT_TRUE(hal.m_HwSupportsTxNull);
}

TEST(KyHalCommonInit, OptionalPropertiesMayBeMissing)
{
    MemoryHal hal;
    SetCapabilities(hal, 0);
    // Both fields are preset to values other than their initial ones. Only then do the checks
    // below prove that CommonInit writes the fallback itself, and does not just leave what the
    // constructor set.
    hal.m_LoopBack32bTx = 1;
    hal.m_HwSupportsTxNull = true;
    EXPECT_EQ(NURVO_OK, hal.CommonInit(0));
    EXPECT_EQ(-1, hal.m_LoopBack32bTx);
    EXPECT_EQ(-1, hal.m_LoopBack32bRx);
    EXPECT_FALSE(hal.m_HwSupportsTxNull);
    // Without the loop-back width, loop-back data cannot be read.
    hal.SetReg(MemoryHal::TX, 0x1C, 0x100);
    char buffer[4];
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, hal.ReadLoopBackData(buffer, 4));
}

TEST(KyHalCommonInit, FirstFailingCapabilityEndsTheInitialisation)
{
    // Fails each capability in turn with the others present. For example, with failing at 2, the
    // first two reads succeed, CAP_SDITIME fails, and three reads are counted: the failing read is
    // included, and nothing after it is attempted.
    for (size_t failing = 0; failing < 4; failing++)
    {
        SCOPED_TRACE(CAPABILITIES[failing]);
        MemoryHal hal;
        SetCapabilities(hal, 1);
        hal.FailProperty(CAPABILITIES[failing], NURVO_E_DEV_DRIVER);
        // The code injected for the property must come back unchanged, not translated into a
        // general failure.
        EXPECT_EQ(NURVO_E_DEV_DRIVER, hal.CommonInit(1));
        EXPECT_EQ(failing + 1, hal.PropertiesRead().size());
    }

    // A capability that is missing fails it too.
    MemoryHal hal;
    // This layer has no properties at all, so the very first capability is not found and the count
    // stops at one.
    EXPECT_EQ(NURVO_E_NOT_FOUND, hal.CommonInit(1));
    EXPECT_EQ(1u, hal.PropertiesRead().size());
}

// Complements the test with missing properties: absence of the null-packet property is tolerated,
// while a driver error on it becomes the result of CommonInit.
TEST(KyHalCommonInit, NullPacketPropertyFailureOtherThanMissingIsReturned)
{
    MemoryHal hal;
    SetCapabilities(hal, 0);
    hal.FailProperty("TESTING_LOOP_BACK_32B_TX", NURVO_E_DEV_DRIVER);
    hal.FailProperty("HARDWARE_SUPPORTS_TXNULL", NURVO_E_DEV_DRIVER);
    EXPECT_EQ(NURVO_E_DEV_DRIVER, hal.CommonInit(0));
    // A loop-back width that could not be read ends up as -1, just like a missing one.
    EXPECT_EQ(-1, hal.m_LoopBack32bTx);
    EXPECT_FALSE(hal.m_HwSupportsTxNull);
}

//-----------------------------------------------------------------------------
// Defaults that answer without touching anything

TEST(KyHalDefaults, NotSupportedOperationsTouchNoRegister)
{
    MemoryHal hal;
    // The same object is used through both of its interfaces, because some operations, such as
    // RebootFirmware, are called on IKyHalInt and others on IKyHal. Register access appears on
    // both.
    IKyHal& h = hal;
    IKyHalInt& hi = hal;
    // Output arguments for the lambdas below, which capture them by reference; they are declared
    // before the list and so outlive it. The text buffer also stands in for the HDMI structures,
    // which works only as long as those defaults return without using their argument.
    int i = 0;
    uint32_t u = 0;
    uint64_t u64 = 0;
    uint16_t u16 = 0;
    uint8_t bytes[8] = {};
    char text[8] = {};
    std::vector<KyPortMap> map;
    // An operation that gains a real implementation in the base has to leave this list. Overloads
    // are listed one by one, since each has a default of its own.
    const std::vector<std::function<NURVO_RESULT()>> calls = {
        [&] { return h.GetFanSpeed(0, i); },
        [&] { return h.GetTemperature(0, i); },
        [&] { return h.PortMapGet(map); },
        [&] { return h.PortMapGet(1, map); },
        [&] { return h.PortMapGet(1, 0, map); },
        [&] { return h.DemodBlindScan(4, i, nullptr, 1, 2, 3); },
        [&] { return h.HdmiTxGetStatus(*reinterpret_cast<KyHdmiTxStatus*>(text)); },
        [&] { return h.HdmiTxGetVidStdIndex(0, *reinterpret_cast<KyHdmiVidStd*>(text)); },
        [&] { return h.HdmiTxSetVidMod(1); },
        [&] { return h.HdmiTxSetColorimetry(1, 2); },
        [&] { return h.HdmiTxGetColorimetry(i, i); },
        [&] { return h.HdmiTxForceTestPicture(true); },
        [&] { return h.HdmiTxForceMonitorDetected(true); },
        [&] { return h.HdmiTxReleaseForcedStates(3); },
        [&] { return h.HdmiTxSetAudioChannel(1, 2, 3); },
        [&] { return h.HdmiTxGetAudioChannel(i, i, i); },
        [&] { return h.HdmiTxDisableEdidCheck(true); },
        [&] { return h.HdmiTxDisableOutput(true); },
        [&] { return h.HdmiTxGetEdidData(0, bytes); },
        [&] { return h.HdmiTxSetEdidData(0, bytes, 8); },
        [&] { return h.ModOutputGainGet(i); },
        [&] { return h.ModOutputGainSet(1); },
        [&] { return h.ModRfPllLockLikeHeronGet(i); },
        [&] { return h.ModRfPllNDivGet(i); },
        [&] { return h.ModRfPllNDivSet(1); },
        [&] { return h.NwTxIpParsSet(0, nullptr, bytes, bytes); },
        [&] { return h.NwRxSetupBuffers(0, 1, 2, 3, 4, 5); },
        [&] { return h.RegRead(0, u, 0); },
        [&] { return h.RegReadMasked(0, 1, 0, u, 0); },
        [&] { return h.RegWrite(0, 1, 0); },
        [&] { return h.RegWriteMasked(0, 1, 0, 1, 0); },
        [&] { return hi.RegRead(0, u, 1); },
        [&] { return hi.RegReadMasked(0, 1, 0, u, 1); },
        [&] { return hi.RegWrite(0, 1, 1); },
        [&] { return hi.RegWriteMasked(0, 1, 0, 1, 1); },
        [&] { return h.ExecuteTest(1, 2, 3, u); },
        [&] { return h.GetApplication(u); },
        [&] { return h.GetMacCounter(0, 1, u64); },
        [&] { return h.GetPhyRegister(0, 1, u); },
        [&] { return h.MemTestInit(0, 1, 1); },
        [&] { return h.MemTestErrorsGet(u16); },
        [&] { return h.MemTestStop(); },
        [&] { return h.MemTestStart(); },
        [&] { return hi.MemTestWaitReady(0); },
        [&] { return h.SetApplication(1, 2); },
        [&] { return h.SetMemoryTestMode(true); },
        [&] { return h.SetPhyRegister(0, 1, 2); },
        [&] { return hi.RebootFirmware(0); },
        [&] { return h.RegisterCmd(bytes, 4, bytes, u); },
        [&] { return hi.UploadFirmware(bytes, 4, 0, u); },
        [&] { return hi.WriteLoopBackData(text, 4); },
        [&] { return hi.NwTxNdisRawIpPcktWrite(bytes, 4); },
        [&] { return h.NwLoopbackEnable(true); },
    };
    // The lambdas carry no names, so the trace gives the position in the list, counted from zero.
    for (size_t n = 0; n < calls.size(); n++)
    {
        SCOPED_TRACE(::testing::Message() << "call " << n);
        EXPECT_EQ(NURVO_E_NOT_SUPPORTED, calls[n]());
    }
    // All calls ran on one layer, so a single look at its access log at the end covers the whole
    // list.
    EXPECT_TRUE(hal.Accesses().empty());
}

// Opening is accepted both for a port and for -1, and the empty access log shows that success is
// reported without any register being touched.
TEST(KyHalDefaults, OpenPortSucceedsWithoutAction)
{
    MemoryHal hal;
    EXPECT_EQ(NURVO_OK, hal.OpenPort(0, true));
    EXPECT_EQ(NURVO_OK, hal.OpenPort(-1, false));
    EXPECT_TRUE(hal.Accesses().empty());
}

//-----------------------------------------------------------------------------
// Demodulator operations

TEST(KyHalDemod, OperationsPassTheirArgumentsToTheClientAndReturnItsResult)
{
    // Every row gets a new layer and a new client, so the recorded calls belong to that row alone
    // and exactly one is expected.
    for (const ForwardCase& c : ForwardCases())
    {
        SCOPED_TRACE(c.m_Label);
        MemoryHal hal;
        // The pointer is kept after the handover because the recorded calls are read through it;
        // the client therefore has to stay alive until the checks are done. An error code is
        // chosen as the answer so that a layer method returning a fixed NURVO_OK would be caught.
        auto* client = new RecordingClient(NURVO_E_TUNING);
        // ServiceVersionInt does not use the general answer, so the DemodServiceVersion row needs
        // the same code set here as well.
        client->m_VersionAnswer = NURVO_E_TUNING;
        hal.SetDemodSvcClient(client);
        EXPECT_EQ(NURVO_E_TUNING, c.m_Call(hal));
        // An assertion and not an expectation, because the lines after it index the first entry,
        // which would be out of range if nothing had been forwarded.
        ASSERT_EQ(1u, client->m_Calls.size());
        EXPECT_EQ(c.m_ClientOp, client->m_Calls[0].m_Name);
        EXPECT_EQ(c.m_Args, client->m_Calls[0].m_Args);
    }
}

// Uses the layer without a recording client. The failed connection is reported by DemodInit as
// NURVO_E_CONNECT_TO_SERVICE, while operations tried afterwards answer NURVO_E_INTERNAL.
TEST(KyHalDemod, UnconnectedClientAnswersEveryOperationWithAFailure)
{
    MemoryHal hal;
    EXPECT_EQ(NURVO_E_CONNECT_TO_SERVICE, hal.DemodInit(1234, 0, 2137));
    // No exchange can take place without the service's pipe. The records of
    // the cases are stand-ins only a recording client may be given.
    const int64_t records = Addr(g_Record);
    for (const ForwardCase& c : ForwardCases())
    {
        // Finds rows with an argument pointing into g_Record, from its first byte up to but not
        // including byte 64. Handler() at offset 48 is inside, so its row is skipped;
        // DemodTunerFrequencyGet passes the address of g_Int64, a real variable, and is run. Plain
        // numbers go through the same comparison.
        bool fakeRecord = false;
        for (int64_t arg : c.m_Args)
            fakeRecord = fakeRecord || (arg >= records && arg < records + int64_t(sizeof(g_Record)));
        if (fakeRecord)
            continue;
        SCOPED_TRACE(c.m_Label);
        EXPECT_EQ(NURVO_E_INTERNAL, c.m_Call(hal));
    }
}

TEST(KyHalDemod, InitAttachesChecksTheServiceVersionAndStopsAtTheFirstFailure)
{
    // One scenario of DemodInit: what the two client steps answer, the version the service
    // reports, and the result and number of client calls that must follow.
    struct Case
    {
        NURVO_RESULT m_Init;
        NURVO_RESULT m_Version;
        int m_Major, m_Minor, m_Patch;
        NURVO_RESULT m_Expected;
        // 1 when attaching fails, because the version is then not asked for; otherwise 2, even if
        // the version query itself fails.
        size_t m_Calls;
    } cases[] = {
        {NURVO_OK, NURVO_OK, 3, 2, 0, NURVO_OK, 2},
        {NURVO_OK, NURVO_OK, 3, 1, 9, NURVO_E_SERVICE_INCOMP, 2},
        {NURVO_E_CONNECT_TO_SERVICE, NURVO_OK, 3, 2, 0, NURVO_E_CONNECT_TO_SERVICE, 1},
        {NURVO_OK, NURVO_E_INTERNAL, 3, 2, 0, NURVO_E_INTERNAL, 2},
        {NURVO_OK_PENDING, NURVO_OK, 4, 0, 0, NURVO_OK, 2},
    };
    // The versions show that major and minor decide together: 3.2.0 and 4.0.0 pass, while 3.1.9 is
    // refused despite its higher patch number. The row with NURVO_OK_PENDING shows that this code
    // does not stop the sequence, and that the final result is NURVO_OK and not the code from
    // attaching.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.m_Init << "/" << c.m_Version << " " << c.m_Major
                                          << "." << c.m_Minor << "." << c.m_Patch);
        MemoryHal hal;
        // Neither step of the initialisation uses this general answer; the two specific answers
        // set next control the outcome.
        auto* client = new RecordingClient(NURVO_OK);
        client->m_InitAnswer = c.m_Init;
        client->m_VersionAnswer = c.m_Version;
        // Only three of the four numbers are replaced. The build number keeps its default of 7,
        // which is the 7 expected in the checked version below.
        client->m_Version[0] = c.m_Major;
        client->m_Version[1] = c.m_Minor;
        client->m_Version[2] = c.m_Patch;
        hal.SetDemodSvcClient(client);
        EXPECT_EQ(c.m_Expected, hal.DemodInit(5551234, 1, 2139));
        // Must stop the test on a mismatch, since the entries are indexed directly afterwards.
        ASSERT_EQ(c.m_Calls, client->m_Calls.size());
        // Serial number, port and type have to reach the client unchanged and in this order, also
        // in the scenario where attaching fails.
        EXPECT_EQ((std::vector<int64_t>{5551234, 1, 2139}), client->m_Calls[0].m_Args);
        if (c.m_Calls == 2)
        {
            // the version outputs start at zero
            EXPECT_EQ((std::vector<int64_t>{0, 0, 0, 0}), client->m_Calls[1].m_Args);
            // The compatibility check may run only on numbers the service really delivered. After
            // a failed query the outputs are still zero, so the check must not have been called.
            if (c.m_Version == NURVO_OK)
                EXPECT_EQ((std::vector<int>{c.m_Major, c.m_Minor, c.m_Patch, 7}),
                          client->m_CheckedVersion);
            else
                EXPECT_TRUE(client->m_CheckedVersion.empty());
        }
    }
}
