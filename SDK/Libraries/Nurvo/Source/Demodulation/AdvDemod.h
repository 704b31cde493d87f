// The advanced demodulator's channel: host demodulation by the software
// demodulation engine, whose output streams go to the application's
// callbacks. A port channel is a classic demodulator channel whose front end
// feeds the engine in place of the adaptor; a virtual channel has no port:
// the engine takes its I/Q samples from the application's read callback.
#ifndef NURVO_DEMODULATION_ADVDEMOD_H
#define NURVO_DEMODULATION_ADVDEMOD_H

#include "Demodulation/DemodInpChannel.h"
#include "Nurvo.h"

#include <vector>

class IXpCritSec;
class SoftDemodulation;

class AdvDemod : public DemodInpChannel
{
public:
    // A virtual channel.
    AdvDemod();
    // The channel of a zero-based demodulator port.
    explicit AdvDemod(int portIndex);
    ~AdvDemod() override;

    NURVO_RESULT InitAdvDemodChannel(IDevice* device, bool exclusive);
    NURVO_RESULT InitVirtualChannel(KyAdvDemod::ReadFunc read, const KyCaps& caps, void* opaque);
    bool IsVirtual() const { return m_Virtual; }

    using DemodInpChannel::GetDemodControl;
    using DemodInpChannel::GetStreamSelection;
    using DemodInpChannel::GetTsRateBps;

    NURVO_RESULT ClearFlags(int flags) override;
    NURVO_RESULT GetFlags(int& status, int& latched) override;
    NURVO_RESULT GetRxControl(int& control) override;
    NURVO_RESULT SetRxControl(int control) override;
    NURVO_RESULT Reset(int mode) override;
    NURVO_RESULT GetDemodControl(KyDemodPars* pars) override;
    NURVO_RESULT GetPars(int count, KyPar* pars) override;
    NURVO_RESULT SetPars(int count, KyPar* pars) override;
    NURVO_RESULT GetSupportedPars(int& count, KyPar* pars) override;
    // Port channels fill the channel RF level from the port.
    NURVO_RESULT GetStatistics(int count, KyStatistic* stats) override;
    NURVO_RESULT GetSupportedStatistics(int& count, KyStatistic* stats) override;
    NURVO_RESULT SetSpectrumInversion(bool inversion) override;
    NURVO_RESULT SetTunerFrequency(long long frequencyHz, int tunerId) override;
    // A negative frequency leaves the tuner where it is.
    NURVO_RESULT SetDemodPars(long long frequencyHz, KyDemodPars* pars) override;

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

protected:
    NURVO_RESULT SwDemodSetTunerFrequency(long long frequencyHz) override;
    NURVO_RESULT SwDemodSetDemodControl(KyDemodPars& pars, bool ifMode, double ifFreq, double sampleRate) override;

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
};

#endif // NURVO_DEMODULATION_ADVDEMOD_H
