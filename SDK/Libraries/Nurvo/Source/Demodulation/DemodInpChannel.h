// Demodulator input channel of classic devices ("DEMOD" and "IFADC" ports):
// tuning and demodulation control through the hardware layer's demodulator
// operations, the port's receive front end (IF ADC, I/Q demodulator with its
// low-pass filters, sample-rate converter, RF power meter, receive LED, I2C)
// and, where the port delivers I/Q or IF samples, a host demodulator whose
// receive FIFO then serves the data path, statistics and stream selection.
#ifndef NURVO_DEMODULATION_DEMODINPCHANNEL_H
#define NURVO_DEMODULATION_DEMODINPCHANNEL_H

#include "Channels/NonIpInpChannel.h"
#include "Hal/IKyHal.h"
#include "Modulation/KyRfCalV1.h"

#include <memory>
#include <vector>

class BasicSwDemod;
class L3InpChannel_Hal;

// One selectable anti-aliasing low-pass filter of the I/Q demodulator.
struct DemodLpfFilter
{
    int m_NumCoefs = 0;
    int m_Bandwidth = -1;
    int m_ScaleFactor = 0;
    std::unique_ptr<int[]> m_pCoefs;
};

class DemodInpChannel : public NonIpInpChannel
{
public:
    explicit DemodInpChannel(int port);
    ~DemodInpChannel() override;

    // Attributes 4 to 7 (absolute maximum, absolute minimum, maximum and
    // minimum tuning frequency in MHz) from the driver's properties of the
    // zero-based port; value is written only when the read succeeds.
    static NURVO_RESULT GetAttribute(IKyHal* hal, int port, int attribute, int& value);

    // The one model whose port 2 has fixed limits (860/50 MHz) and starts its
    // demodulator as port 0; -1 (the default) names none.
    static void SetFixedLimitsModel(int typeNumber);
    static int FixedLimitsModel();

    NURVO_RESULT InitInpChannel(IDevice* device, bool exclusive) override;

    // Demodulation
    NURVO_RESULT Tune(long long frequencyHz, int modType, int parXtra0, int parXtra1, int parXtra2) override;
    NURVO_RESULT Tune(long long frequencyHz, KyDemodPars* pars) override;
    NURVO_RESULT SetDemodControl(int modType, int parXtra0, int parXtra1, int parXtra2) override;
    NURVO_RESULT SetDemodControl(KyDemodPars* pars) override;
    NURVO_RESULT GetDemodControl(KyDemodPars* pars) override;
    NURVO_RESULT GetDemodControl(int& modType, int& parXtra0, int& parXtra1, int& parXtra2) override;
    NURVO_RESULT SetTunerFrequency(long long frequencyHz, int tunerId) override;
    NURVO_RESULT GetTunerFrequency(long long& frequencyHz, int tunerId) override;
    NURVO_RESULT SetTuningMode(int mode) override;
    NURVO_RESULT SetAntiAliasingFilter(int bandwidthHz) override;
    NURVO_RESULT SetSpectrumInversion(bool inversion) override;
    NURVO_RESULT SetPars(int count, KyPar* pars) override;
    NURVO_RESULT GetPars(int count, KyPar* pars) override;
    NURVO_RESULT GetSupportedPars(int& count, KyPar* pars) override;
    NURVO_RESULT GetStatistics(int count, KyStatistic* stats) override;
    NURVO_RESULT GetSupportedStatistics(int& count, KyStatistic* stats) override;
    NURVO_RESULT Equalise(int setting) override;
    NURVO_RESULT GetConstellationPoints(int numPoints, KyConstelPoint* points, int streamId) override;
    NURVO_RESULT RegisterDemodCallback(IKyDemodEvent* sink, long long eventMask) override;
    NURVO_RESULT SetErrorStatsMode(int mode1, int mode2) override;
    NURVO_RESULT StatisticsPollingEnable(bool enable) override;
    NURVO_RESULT PolarityControl(int polarity) override;

    // Stream selection
    NURVO_RESULT SetStreamSelection(KyAtsc3StreamSelPars& sel) override;
    NURVO_RESULT SetStreamSelection(KyDabStreamSelPars& sel) override;
    NURVO_RESULT SetStreamSelection(KyDabEtiStreamSelPars& sel) override;
    NURVO_RESULT SetStreamSelection(KyDvbC2StreamSelPars& sel) override;
    NURVO_RESULT SetStreamSelection(KyDvbTStreamSelPars& sel) override;
    NURVO_RESULT SetStreamSelection(KyDvbT2StreamSelPars& sel) override;
    NURVO_RESULT SetStreamSelection(KyIsdbtStreamSelPars& sel) override;
    NURVO_RESULT SetStreamSelection(KyT2MiStreamSelPars& sel) override;
    NURVO_RESULT GetStreamSelection(KyAtsc3StreamSelPars& sel) override;
    NURVO_RESULT GetStreamSelection(KyDabStreamSelPars& sel) override;
    NURVO_RESULT GetStreamSelection(KyDabEtiStreamSelPars& sel) override;
    NURVO_RESULT GetStreamSelection(KyDvbC2StreamSelPars& sel) override;
    NURVO_RESULT GetStreamSelection(KyDvbTStreamSelPars& sel) override;
    NURVO_RESULT GetStreamSelection(KyDvbT2StreamSelPars& sel) override;
    NURVO_RESULT GetStreamSelection(KyIsdbtStreamSelPars& sel) override;
    NURVO_RESULT GetStreamSelection(KyT2MiStreamSelPars& sel) override;

    // Data path and receive state
    NURVO_RESULT Read(char* buffer, int numBytes) override;
    NURVO_RESULT ClearFifo() override;
    NURVO_RESULT ClearFlags(int flags) override;
    NURVO_RESULT GetFlags(int& status, int& latched) override;
    NURVO_RESULT GetFifoLoad(int& load) override;
    NURVO_RESULT GetMaxFifoSize(int& size) override;
    NURVO_RESULT GetStatus(int& packetSize, int& numInv, int& clkDet, int& asiLock, int& rateOk,
                           int& asiInv) override;
    NURVO_RESULT GetTsRateBps(int& rate) override;
    NURVO_RESULT GetRxControl(int& control) override;
    NURVO_RESULT SetRxControl(int control) override;
    NURVO_RESULT GetRxMode(int& mode) override;
    NURVO_RESULT SetRxMode(int mode) override;
    NURVO_RESULT Reset(int mode) override;

    // Scans, LNB and DiSEqC, I2C, antenna power and AGC
    NURVO_RESULT BlindScan(KyBsProgressCallback callback, void* opaque, const KyDemodPars& pars,
                           long long freqStepHz, long long startFreqHz, long long endFreqHz) override;
    // Blocking form: collects the transmitters the scan reports into the
    // caller's array and stops the scan when the array is full. Waits at
    // most the blind-scan limit for the scan, and as long again for its
    // final event after the cancel (NURVO_E_TIMEOUT).
    NURVO_RESULT BlindScan(int numEntries, int& numFound, KyTransmitter* transmitters,
                           long long freqStepHz, long long startFreqHz, long long endFreqHz) override;
    NURVO_RESULT CancelBlindScan() override;
    NURVO_RESULT SpectrumScan(KySpsProgressCallback callback, void* opaque, int scanType,
                              long long freqStepHz, long long startFreqHz, long long endFreqHz) override;
    NURVO_RESULT CancelSpectrumScan() override;
    NURVO_RESULT LnbEnable(bool enable) override;
    NURVO_RESULT LnbEnableTone(bool enable) override;
    NURVO_RESULT LnbSetVoltage(int level) override;
    NURVO_RESULT LnbSendBurst(int burstType) override;
    NURVO_RESULT LnbSendDiseqcMessage(const unsigned char* message, int length) override;
    NURVO_RESULT LnbSendDiseqcMessage(const unsigned char* message, int length, unsigned char* reply,
                                      int& replyLength) override;
    // On a port with its own I2C controller the port's bus; otherwise the
    // device's. I2CWriteRead always uses the device's bus.
    NURVO_RESULT I2CLock(int timeout) override;
    NURVO_RESULT I2CUnlock() override;
    NURVO_RESULT I2CRead(int address, char* buffer, int length) override;
    NURVO_RESULT I2CWrite(int address, char* buffer, int length) override;
    NURVO_RESULT I2CWriteRead(int addressWrite, char* bufferWrite, int lengthWrite, int addressRead,
                              char* bufferRead, int lengthRead) override;
    NURVO_RESULT SetAntPower(int mode) override;
    NURVO_RESULT ResetAgc(int value) override;

    static constexpr int BlindScanDefaultLimitMs = 300000;
    void SetBlindScanLimit(int milliseconds) { m_BlindScanLimitMs = milliseconds; }

    virtual NURVO_RESULT GetAttribute(int id, int& value);
    virtual NURVO_RESULT SetDemodPars(long long frequencyHz, KyDemodPars* pars);

    // Front-end helpers: the NCO increment of an IF, the converter fraction
    // of a sample rate.
    NURVO_RESULT SetDemodIfFrequency(int ifHz);
    NURVO_RESULT SetDemodSampleRate(int rate);
    bool IsModTypeSupported(KyDemodPars& pars);
    BasicSwDemod* SwDemod() const { return m_pSwDemod; }

protected:
    NURVO_RESULT InitAttributes();
    bool HasRegisters(const char* block);
    NURVO_RESULT GetTable(const char* name, std::vector<_KyTableEntry>& entries, uint32_t& count);
    NURVO_RESULT CreateLpfFilters();
    NURVO_RESULT InitInpAfterReset();
    NURVO_RESULT CheckDemodPars(KyDemodPars& pars);
    NURVO_RESULT CheckFrequency(long long frequencyHz) const;
    static NURVO_RESULT CheckBandwidth(int bandwidthHz);
    NURVO_RESULT CheckAntiAliasingFilter(int bandwidthHz) const;
    NURVO_RESULT GetDemodRfLevel(int& level);
    // Front-end steps of InitInpChannel (first time: the calibration and
    // the filters are read) and InitInpAfterReset.
    NURVO_RESULT InitFrontEnd(bool firstTime);
    NURVO_RESULT InitRpm(bool readCalibration);
    NURVO_RESULT InitAdc();
    bool IsSwDemodulating() const;
    bool IsL3Active() const;
    // The front-end values a software-demodulated standard needs: channel
    // bandwidth B, sample rate R and tuner bandwidth T.
    static NURVO_RESULT SwFrontEnd(KyDemodPars& pars, int& bandwidth, double& sampleRate, int& tunerBandwidth);
    NURVO_RESULT ApplyPars(long long frequencyHz, KyDemodPars& pars);
    NURVO_RESULT SetSwDemodPars(long long frequencyHz, KyDemodPars& pars);
    // The host demodulator that the front-end paths of SetSwDemodPars feed:
    // the adaptor; a channel with an engine of its own puts it there.
    virtual NURVO_RESULT SwDemodSetTunerFrequency(long long frequencyHz);
    virtual NURVO_RESULT SwDemodSetDemodControl(KyDemodPars& pars, bool ifMode, double ifFreq, double sampleRate);
    NURVO_RESULT FillRfLevel(KyStatistic& stat, bool& hwFailure);
    // Every "RfLvlChan" entry filled from the port; a failure of the
    // hardware layer's own answer is returned.
    NURVO_RESULT FillRfLevels(int count, KyStatistic* stats);
    // "RfLvlChan" appended to a list of capacity entries.
    NURVO_RESULT AppendRfLevel(int& count, int capacity, KyStatistic* stats);

    bool m_Advanced = false;
    KyDemodPars m_CurPars;
    bool m_HasRpm = false;
    BasicSwDemod* m_pSwDemod = nullptr;
    L3InpChannel_Hal* m_pL3Channel = nullptr;
    KyRfCalV1 m_RfCal;
    int m_AbsMaxFreq = 0;
    int m_AbsMinFreq = 0;
    int m_MaxFreq = 0;
    int m_MinFreq = 0;
    bool m_HasAdc = false;
    bool m_HasIqd = false;
    bool m_HasSrc = false;
    bool m_HasRxLed = false;
    bool m_HasI2c = false;
    std::unique_ptr<DemodLpfFilter[]> m_pLpfFilters;
    int m_NumLpfFilters = 0;
    int m_BlindScanLimitMs = BlindScanDefaultLimitMs;
};

#endif // NURVO_DEMODULATION_DEMODINPCHANNEL_H
