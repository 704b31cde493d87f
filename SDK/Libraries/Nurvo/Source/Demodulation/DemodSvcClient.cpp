#include "Demodulation/DemodSvcClient.h"

namespace {

// The pipe to the service is not part of this client yet: a request can
// never reach an attached service.
constexpr NURVO_RESULT NOT_CONNECTED = NURVO_E_NOT_INITIALIZED;

} // namespace

DemodSvcClient::DemodSvcClient() = default;

DemodSvcClient::~DemodSvcClient() = default;

NURVO_RESULT DemodSvcClient::ServiceVersion(int&, int&, int&, int&)
{
    return NURVO_E_CONNECT_TO_SERVICE;
}

NURVO_RESULT DemodSvcClient::CheckNurvoServiceVersion(int major, int minor, int patch, int)
{
    if (major > 3)
        return NURVO_OK;
    if (major < 3 || minor < 2 || (minor == 2 && patch < 0))
        return NURVO_E_SERVICE_INCOMP;
    return NURVO_OK;
}

NURVO_RESULT DemodSvcClient::Init(int64_t, int, int)
{
    return NURVO_E_CONNECT_TO_SERVICE;
}

NURVO_RESULT DemodSvcClient::ServiceVersionInt(int&, int&, int&, int&)
{
    return NOT_CONNECTED;
}

NURVO_RESULT DemodSvcClient::BlindScan(KyBsProgressCallback, void*, const KyDemodPars&, int64_t,
                                       int64_t, int64_t)
{
    return NOT_CONNECTED;
}

NURVO_RESULT DemodSvcClient::BlindScanCancel() { return NOT_CONNECTED; }

NURVO_RESULT DemodSvcClient::ConstellationPointsGet(int, KyConstelPoint*, int)
{
    return NOT_CONNECTED;
}

NURVO_RESULT DemodSvcClient::ControlGet(int&, int&, int&, int&) { return NOT_CONNECTED; }

NURVO_RESULT DemodSvcClient::ControlGet(KyDemodPars&) { return NOT_CONNECTED; }

NURVO_RESULT DemodSvcClient::ControlSet(int, int, int, int) { return NOT_CONNECTED; }

NURVO_RESULT DemodSvcClient::ControlSet(KyDemodPars&) { return NOT_CONNECTED; }

NURVO_RESULT DemodSvcClient::CallbackRegisterEvents(IKyDemodEvent*, int64_t)
{
    return NOT_CONNECTED;
}

NURVO_RESULT DemodSvcClient::Equalise(int) { return NOT_CONNECTED; }

NURVO_RESULT DemodSvcClient::GetStatistics(int, KyStatistic*) { return NOT_CONNECTED; }

NURVO_RESULT DemodSvcClient::GetSupportedStatistics(int&, KyStatistic*) { return NOT_CONNECTED; }

NURVO_RESULT DemodSvcClient::LnbBurstSend(int) { return NOT_CONNECTED; }

NURVO_RESULT DemodSvcClient::LnbDiseqcMessageSend(const uint8_t*, int, uint8_t*, int&)
{
    return NOT_CONNECTED;
}

NURVO_RESULT DemodSvcClient::LnbEnable(bool) { return NOT_CONNECTED; }

NURVO_RESULT DemodSvcClient::LnbToneEnable(bool) { return NOT_CONNECTED; }

NURVO_RESULT DemodSvcClient::LnbVoltageSet(int) { return NOT_CONNECTED; }

NURVO_RESULT DemodSvcClient::StatisticsPollingEnable(bool) { return NOT_CONNECTED; }

NURVO_RESULT DemodSvcClient::StreamSelGet(KyDvbC2StreamSelPars&) { return NOT_CONNECTED; }

NURVO_RESULT DemodSvcClient::StreamSelGet(KyDvbT2StreamSelPars&) { return NOT_CONNECTED; }

NURVO_RESULT DemodSvcClient::StreamSelSet(KyDvbC2StreamSelPars&) { return NOT_CONNECTED; }

NURVO_RESULT DemodSvcClient::StreamSelSet(KyDvbT2StreamSelPars&) { return NOT_CONNECTED; }

NURVO_RESULT DemodSvcClient::SpectrumScan(KySpsProgressCallback, void*, int, int64_t, int64_t,
                                          int64_t)
{
    return NOT_CONNECTED;
}

NURVO_RESULT DemodSvcClient::SpectrumScanCancel() { return NOT_CONNECTED; }

NURVO_RESULT DemodSvcClient::Tune(int64_t, int, int, int, int) { return NOT_CONNECTED; }

NURVO_RESULT DemodSvcClient::Tune(int64_t, KyDemodPars&) { return NOT_CONNECTED; }

NURVO_RESULT DemodSvcClient::TunerFrequencyGet(int64_t&, int) { return NOT_CONNECTED; }

NURVO_RESULT DemodSvcClient::TunerFrequencySet(int64_t, int) { return NOT_CONNECTED; }

NURVO_RESULT DemodSvcClient::TuningModeSet(int) { return NOT_CONNECTED; }

NURVO_RESULT DemodSvcClient::TuneParsGet(KyTunePars*) { return NOT_CONNECTED; }

NURVO_RESULT DemodSvcClient::TuneParsSet(KyTunePars*) { return NOT_CONNECTED; }

NURVO_RESULT DemodSvcClient::AgcReset(int) { return NOT_CONNECTED; }

NURVO_RESULT DemodSvcClient::StatsModeSet(int, int) { return NOT_CONNECTED; }
