// The local demodulation service as the hardware layer sees it: a demodulator
// port whose demodulation runs in the service forwards its requests here. The
// service client of the demodulation layer implements it; NewDemodService
// makes one that is not yet connected.
#ifndef NURVO_HAL_IDEMODSERVICE_H
#define NURVO_HAL_IDEMODSERVICE_H

#include "Nurvo.h"

#include <cstdint>

// Operations such as Init, BlindScan and Tune take the same arguments in the same order as their
// Demod counterparts in IKyHal, so a port can hand a call on without converting anything. Changing
// a signature on one side alone breaks that match.
class IDemodService
{
public:
    // Virtual so that an object obtained from NewDemodService can be deleted through a pointer to
    // this interface.
    virtual ~IDemodService() = default;

    virtual NURVO_RESULT Init(int64_t serial, int port, int typeNumber) = 0;
    virtual NURVO_RESULT ServiceVersionInt(int& major, int& minor, int& patch, int& build) = 0;
    // The four numbers go in by value here, where ServiceVersionInt hands them out by reference;
    // the verdict comes back only as the result code.
    virtual NURVO_RESULT CheckNurvoServiceVersion(int major, int minor, int patch, int build) = 0;
    virtual NURVO_RESULT AgcReset(int value) = 0;
    virtual NURVO_RESULT BlindScan(KyBsProgressCallback callback, void* opaque,
                                   const KyDemodPars& pars, int64_t freqStepHz,
                                   int64_t startFreqHz, int64_t endFreqHz) = 0;
    virtual NURVO_RESULT BlindScanCancel() = 0;
    virtual NURVO_RESULT ConstellationPointsGet(int numPoints, KyConstelPoint* points,
                                                int streamId) = 0;
    virtual NURVO_RESULT ControlGet(int& modType, int& parXtra0, int& parXtra1,
                                    int& parXtra2) = 0;
    virtual NURVO_RESULT ControlGet(KyDemodPars& pars) = 0;
    virtual NURVO_RESULT ControlSet(int modType, int parXtra0, int parXtra1, int parXtra2) = 0;
    virtual NURVO_RESULT ControlSet(KyDemodPars& pars) = 0;
    virtual NURVO_RESULT CallbackRegisterEvents(IKyDemodEvent* handler, int64_t mask) = 0;
    virtual NURVO_RESULT Equalise(int setting) = 0;
    virtual NURVO_RESULT GetStatistics(int count, KyStatistic* stats) = 0;
    // Here count is a reference, so the call can report a number of entries; in GetStatistics it
    // is a plain value that the caller fixes beforehand.
    virtual NURVO_RESULT GetSupportedStatistics(int& count, KyStatistic* stats) = 0;
    virtual NURVO_RESULT LnbBurstSend(int burst) = 0;
    virtual NURVO_RESULT LnbDiseqcMessageSend(const uint8_t* message, int messageLength,
                                              uint8_t* reply, int& replyLength) = 0;
    virtual NURVO_RESULT LnbEnable(bool enable) = 0;
    virtual NURVO_RESULT LnbToneEnable(bool enable) = 0;
    virtual NURVO_RESULT LnbVoltageSet(int voltage) = 0;
    virtual NURVO_RESULT SpectrumScan(KySpsProgressCallback callback, void* opaque, int scanType,
                                      int64_t freqStepHz, int64_t startFreqHz,
                                      int64_t endFreqHz) = 0;
    virtual NURVO_RESULT SpectrumScanCancel() = 0;
    virtual NURVO_RESULT StatisticsPollingEnable(bool enable) = 0;
    virtual NURVO_RESULT StatsModeSet(int mode1, int mode2) = 0;
    virtual NURVO_RESULT StreamSelGet(KyDvbC2StreamSelPars& pars) = 0;
    virtual NURVO_RESULT StreamSelGet(KyDvbT2StreamSelPars& pars) = 0;
    // The parameter type selects the overload. The DVB-S2 form exists only in this interface;
    // IKyHal declares stream selection for DVB-C2 and DVB-T2 alone.
    virtual NURVO_RESULT StreamSelGet(KyDvbS2StreamSelPars& pars) = 0;
    virtual NURVO_RESULT StreamSelSet(KyDvbC2StreamSelPars& pars) = 0;
    virtual NURVO_RESULT StreamSelSet(KyDvbT2StreamSelPars& pars) = 0;
    virtual NURVO_RESULT StreamSelSet(KyDvbS2StreamSelPars& pars) = 0;
    virtual NURVO_RESULT Tune(int64_t frequencyHz, int modType, int parXtra0, int parXtra1,
                              int parXtra2) = 0;
    // The parameters are a non-const reference, so the caller needs a modifiable object of its
    // own; a temporary or a const one does not compile.
    virtual NURVO_RESULT Tune(int64_t frequencyHz, KyDemodPars& pars) = 0;
    virtual NURVO_RESULT TunerFrequencyGet(int64_t& frequencyHz, int tunerId) = 0;
    virtual NURVO_RESULT TunerFrequencySet(int64_t frequencyHz, int tunerId) = 0;
    virtual NURVO_RESULT TuningModeSet(int mode) = 0;
    virtual NURVO_RESULT TuneParsGet(KyTunePars* pars) = 0;
    virtual NURVO_RESULT TuneParsSet(KyTunePars* pars) = 0;
};

// The result is a plain pointer, so nothing deletes the object automatically; whoever takes it has
// to arrange that.
IDemodService* NewDemodService();

#endif // NURVO_HAL_IDEMODSERVICE_H
