// The advanced demodulator's channel: host demodulation by the software
// demodulation engine, whose output streams go to the application's
// callbacks. A virtual channel has no port: the engine takes its I/Q samples
// from the application's read callback.
#ifndef NURVO_DEMODULATION_ADVDEMOD_H
#define NURVO_DEMODULATION_ADVDEMOD_H

#include "Nurvo.h"

#include <vector>

class IXpCritSec;
class SoftDemodulation;

class AdvDemod
{
public:
    // A virtual channel.
    AdvDemod();
    virtual ~AdvDemod();
    AdvDemod(const AdvDemod&) = delete;
    AdvDemod& operator=(const AdvDemod&) = delete;

    NURVO_RESULT InitVirtualChannel(KyAdvDemod::ReadFunc read, const KyCaps& caps, void* opaque);
    bool IsVirtual() const { return m_Virtual; }
    const KyCaps& Capabilities() const { return m_Caps; }

    NURVO_RESULT ClearFlags(int flags);
    NURVO_RESULT GetFlags(int& status, int& latched);
    NURVO_RESULT GetRxControl(int& control);
    NURVO_RESULT SetRxControl(int control);
    NURVO_RESULT Reset(int mode);
    NURVO_RESULT GetDemodControl(KyDemodPars* pars);
    NURVO_RESULT SetDemodControl(KyDemodPars* pars);
    NURVO_RESULT GetPars(int count, KyPar* pars);
    NURVO_RESULT SetPars(int count, KyPar* pars);
    NURVO_RESULT GetSupportedPars(int& count, KyPar* pars);
    NURVO_RESULT GetStatistics(int count, KyStatistic* stats);
    NURVO_RESULT GetSupportedStatistics(int& count, KyStatistic* stats);
    NURVO_RESULT SetSpectrumInversion(bool inversion);
    NURVO_RESULT SetTunerFrequency(long long frequencyHz, int tunerId);
    // A negative frequency leaves the tuner where it is.
    virtual NURVO_RESULT SetDemodPars(long long frequencyHz, KyDemodPars* pars);

    NURVO_RESULT OpenStream(KyStreamSelPars selection);
    NURVO_RESULT CloseStream(long long streamId);
    NURVO_RESULT GetStreamSelection(std::vector<KyStreamSelPars>& selections);
    NURVO_RESULT GetTsRateBps(long long streamId, int& rate);

    NURVO_RESULT RegisterCallback(KyAdvDemod::RateFunc callback, void* opaque);
    NURVO_RESULT RegisterCallback(KyAdvDemod::MeasFunc callback, void* opaque);
    NURVO_RESULT RegisterCallback(KyAdvDemod::StreamTimeFunc callback, void* opaque);
    NURVO_RESULT RegisterCallback(KyAdvDemod::StreamFunc callback, void* opaque);

    // A time of n / d seconds in ticks of the 54 MHz clock; 0 for a
    // negative time.
    static long long Ticks54MHz(const KyFractionInt64& time);

private:
    static void WriteStreamFunc(void* context, KyStreamSelPars& selection, const unsigned char* data, int length,
                                KyFractionInt64 time);
    static void OutputRateChangedFunc(void* context, KyStreamSelPars& selection, int rate);
    static void WriteMeasFunc(void* context, KyStreamSelPars& selection, KyMeasurement* measurement);
    // Makes the engine with the three sinks; false without memory.
    bool MakeEngine(int typeNumber, KyAdvDemod::ReadFunc read, void* opaque);

    SoftDemodulation* m_pEngine;
    IXpCritSec* m_pCallbackLock;
    KyAdvDemod::RateFunc m_pRateFunc;
    void* m_pRateOpaque;
    KyAdvDemod::MeasFunc m_pMeasFunc;
    void* m_pMeasOpaque;
    KyAdvDemod::StreamTimeFunc m_pStreamTimeFunc;
    void* m_pStreamTimeOpaque;
    KyAdvDemod::StreamFunc m_pStreamFunc;
    void* m_pStreamOpaque;
    bool m_Virtual;
    KyCaps m_Caps;
    KyDemodPars m_DemodPars;
};

#endif // NURVO_DEMODULATION_ADVDEMOD_H
