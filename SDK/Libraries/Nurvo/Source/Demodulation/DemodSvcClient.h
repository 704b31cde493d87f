// Client of the demodulation service: one client is bound to one port of one
// device and passes the demodulator operations of that port to the service.
//
// This form is made unconnected and cannot yet reach the service: Init and
// the version query answer NURVO_E_CONNECT_TO_SERVICE, and every operation
// that needs the attached service answers NURVO_E_NOT_INITIALIZED.
#ifndef NURVO_DEMODULATION_DEMODSVCCLIENT_H
#define NURVO_DEMODULATION_DEMODSVCCLIENT_H

#include "Nurvo.h"

#include <cstdint>

// Demodulation records; the client passes them through unchanged.
struct KyDemodPars;
struct KyStatistic;
struct KyConstelPoint;
struct KyTransmitter;
struct KyBsProgress;
struct KySpsProgress;
struct KyTunePars;
struct KyDvbC2StreamSelPars;
struct KyDvbT2StreamSelPars;
class IKyDemodEvent;

// Progress callbacks of blind scans and spectrum scans.
typedef void (*KyBsProgressCallback)(KyBsProgress& progress, void* opaque);
typedef void (*KySpsProgressCallback)(KySpsProgress& progress, void* opaque);

class DemodSvcClient
{
public:
    DemodSvcClient();
    virtual ~DemodSvcClient();
    DemodSvcClient(const DemodSvcClient&) = delete;
    DemodSvcClient& operator=(const DemodSvcClient&) = delete;

    // Version of the running service, over a connection of its own.
    static NURVO_RESULT ServiceVersion(int& major, int& minor, int& patch, int& build);

    virtual NURVO_RESULT BlindScan(KyBsProgressCallback callback, void* opaque,
                                   const KyDemodPars& pars, int64_t freqStepHz,
                                   int64_t startFreqHz, int64_t endFreqHz);
    virtual NURVO_RESULT BlindScanCancel();
    // NURVO_OK when the library works with that service version (3.2.0 or
    // later), else NURVO_E_SERVICE_INCOMP.
    virtual NURVO_RESULT CheckNurvoServiceVersion(int major, int minor, int patch, int build);
    virtual NURVO_RESULT ConstellationPointsGet(int numPoints, KyConstelPoint* points,
                                                int streamId);
    virtual NURVO_RESULT ControlGet(int& modType, int& parXtra0, int& parXtra1, int& parXtra2);
    virtual NURVO_RESULT ControlGet(KyDemodPars& pars);
    virtual NURVO_RESULT ControlSet(int modType, int parXtra0, int parXtra1, int parXtra2);
    virtual NURVO_RESULT ControlSet(KyDemodPars& pars);
    virtual NURVO_RESULT CallbackRegisterEvents(IKyDemodEvent* handler, int64_t mask);
    virtual NURVO_RESULT Equalise(int setting);
    virtual NURVO_RESULT GetStatistics(int count, KyStatistic* stats);
    virtual NURVO_RESULT GetSupportedStatistics(int& count, KyStatistic* stats);
    // Connects to the service and attaches to the port of the device.
    virtual NURVO_RESULT Init(int64_t serial, int port, int typeNumber);
    virtual NURVO_RESULT LnbBurstSend(int burst);
    virtual NURVO_RESULT LnbDiseqcMessageSend(const uint8_t* message, int messageLength,
                                              uint8_t* reply, int& replyLength);
    virtual NURVO_RESULT LnbEnable(bool enable);
    virtual NURVO_RESULT LnbToneEnable(bool enable);
    virtual NURVO_RESULT LnbVoltageSet(int voltage);
    virtual NURVO_RESULT StatisticsPollingEnable(bool enable);
    virtual NURVO_RESULT StreamSelGet(KyDvbC2StreamSelPars& pars);
    virtual NURVO_RESULT StreamSelGet(KyDvbT2StreamSelPars& pars);
    virtual NURVO_RESULT StreamSelSet(KyDvbC2StreamSelPars& pars);
    virtual NURVO_RESULT StreamSelSet(KyDvbT2StreamSelPars& pars);
    virtual NURVO_RESULT SpectrumScan(KySpsProgressCallback callback, void* opaque, int scanType,
                                      int64_t freqStepHz, int64_t startFreqHz,
                                      int64_t endFreqHz);
    virtual NURVO_RESULT SpectrumScanCancel();
    virtual NURVO_RESULT Tune(int64_t frequencyHz, int modType, int parXtra0, int parXtra1,
                              int parXtra2);
    virtual NURVO_RESULT Tune(int64_t frequencyHz, KyDemodPars& pars);
    virtual NURVO_RESULT TunerFrequencyGet(int64_t& frequencyHz, int tunerId);
    virtual NURVO_RESULT TunerFrequencySet(int64_t frequencyHz, int tunerId);
    virtual NURVO_RESULT TuningModeSet(int mode);
    virtual NURVO_RESULT TuneParsGet(KyTunePars* pars);
    virtual NURVO_RESULT TuneParsSet(KyTunePars* pars);
    virtual NURVO_RESULT AgcReset(int value);
    // Version of the service over this client's own connection.
    virtual NURVO_RESULT ServiceVersionInt(int& major, int& minor, int& patch, int& build);
    virtual NURVO_RESULT StatsModeSet(int mode1, int mode2);
};

#endif // NURVO_DEMODULATION_DEMODSVCCLIENT_H
