// Modulator output channel: the port of a classic, USB or block-based
// modulator as an RF (or I/Q) transmitter.
//
// It holds the port's modulation model, chooses per transmission between
// software modulation on the host and modulation on the card, programs the
// card's modulator, RF stage, level control, filters and SFN timing, and
// moves the application's data to the card. Classic cards are programmed
// register by register through the port's hardware layer; the USB modulator
// and the block-based I/Q modulator through their modulator control.
//
// The files: ModOutpChannel.cpp (attach, initialisation, properties,
// attributes), ModOutpChannelTx.cpp (modulation set-up, transmit control,
// data path), ModOutpChannelRf.cpp (RF frequency and modes),
// ModOutpChannelFilters.cpp (filters, compensation tables),
// ModOutpChannelSfn.cpp (SFN), ModOutpChannelHw.cpp (hardware modulation
// type, I/Q map, rates), ModOutpChannelLevel.cpp (level, attenuators, SNR).
//
// No lock of its own: the public channel serialises the calls.
#ifndef NURVO_MODULATION_MODOUTPCHANNEL_H
#define NURVO_MODULATION_MODOUTPCHANNEL_H

#include "Channels/NonIpOutpChannel.h"
#include "Hal/IKyHal.h"
#include "Modulation/Ad9129Ctrl.h"
#include "Modulation/Ad9789Ctrl.h"
#include "Hal/IModControl.h"
#include "Modulation/ModPars.h"
#include "SoftModem/SoftModulation.h"

#include <map>
#include <vector>

class YulHeronModControl;

// One filter's taps.
class FilterData
{
public:
    // Entry x becomes the tap index, y the value (both truncated to 32 bits).
    void Set(const _KyTableEntry* entries, int count);
    std::vector<FiltCoeff> m_Coeffs;
};

// One frequency-compensation curve: (MHz, deviation in 0.01 dB) ascending by
// frequency, measured at a reference level (0.01 dB below the maximum).
class FreqCompTable
{
public:
    void Set(const _KyTableEntry* entries, int count, int reference);
    std::vector<std::pair<int, int>> m_Points;
    int m_RefLevel = 0;
};

class ModOutpChannel : public NonIpOutpChannel
{
public:
    struct Coordinate
    {
        double m_X;
        double m_Y;
    };

    explicit ModOutpChannel(int port);
    ~ModOutpChannel() override;

    NURVO_RESULT InitOutpChannel(IDevice* device) override;

    // The port's attributes from the driver, without a channel. hal is null
    // for block-based devices (the I/Q modulator's property store answers).
    static NURVO_RESULT GetAttribute(IKyHal* hal, int port, int code, int& value, const KyCaps& caps);
    static NURVO_RESULT GetAttribute(IKyHal* hal, int port, int code, KyModPars& pars, int& value,
                                     const KyCaps& caps);
    // 0 when the modulator output of the port can be attached now.
    static NURVO_RESULT ProbeAccess(IDevice* device, int port);

    NURVO_RESULT GetAttribute(int code, int& value) override;
    NURVO_RESULT GetAttribute(int code, KyModPars& pars, int& value) override;

    virtual NURVO_RESULT PropertyGet(const char* name, KyPropScope scope, _KyPropertyValueType type,
                                     unsigned long long& value);
    virtual NURVO_RESULT SetChannelAttenuation(bool enable, double attenDb);
    virtual bool HasProgrammableLpFilter();

    bool IsModTypeSupported();
    bool HwHasInvertedSpectrum();
    NURVO_RESULT GetTable(int filter, const char* name, _KyTableEntry*& entries, int& capacity, int& count);
    NURVO_RESULT GetTable(const char* name, _KyTableEntry*& entries, int& capacity, int& count);

    // Small overrides
    NURVO_RESULT SetTxPolarity(int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT SetIoConfig(int group, int value, int subValue, long long parXtra0, long long parXtra1) override;
    using NonIpOutpChannel::SetIoConfig;
    NURVO_RESULT SetLoopBackMode(int mode) override;
    NURVO_RESULT SetTsRateRatio(int numerator, int denominator) override;
    NURVO_RESULT GetExtClkFreq(int& frequency) override;
    NURVO_RESULT LedControl(int state) override;
    NURVO_RESULT GetExitLoad(int& load) override;
    NURVO_RESULT SetExclAccess(const char* name, bool exclusive) override;

    // Modulation set-up, transmit control and data path
    NURVO_RESULT SetModControl(int modType, int parXtra0, int parXtra1, int parXtra2, void* pars);
    NURVO_RESULT SetModControl(int modType, int parXtra0, int parXtra1, int parXtra2) override;
    NURVO_RESULT SetModControl(KyAtsc3StltpPars& pars) override;
    NURVO_RESULT SetModControl(KyCmmbPars& pars) override;
    NURVO_RESULT SetModControl(KyDrmPars& pars) override;
    NURVO_RESULT SetModControl(KyDvbC2Pars& pars) override;
    NURVO_RESULT SetModControl(KyDvbCidPars& pars) override;
    NURVO_RESULT SetModControl(KyDvbS2Pars& pars) override;
    NURVO_RESULT SetModControl(KyDvbS2ModPars& pars) override;
    NURVO_RESULT SetModControl(KyDvbTPars& pars) override;
    NURVO_RESULT SetModControl(KyDvbT2Pars& pars) override;
    NURVO_RESULT SetModControl(KyIqDirectPars& pars) override;
    NURVO_RESULT SetModControl(KyIsdbsPars& pars) override;
    NURVO_RESULT SetModControl(KyIsdbS3Pars& pars) override;
    NURVO_RESULT SetModControl(KyIsdbtPars& pars) override;
    NURVO_RESULT SetModControl(unsigned char* pars) override;
    NURVO_RESULT SetMultiModConfig(int numChannels, int spacing) override;
    NURVO_RESULT GetModControl(int& modType, int& parXtra0, int& parXtra1, int& parXtra2, void*& pars) override;
    NURVO_RESULT SetTsRate(int rate) override;
    NURVO_RESULT SetTsRate(KyFraction rate) override;
    NURVO_RESULT GetTsRate(int& rate) override;
    using NonIpOutpChannel::GetTsRate;
    NURVO_RESULT SetTxMode(int txMode, int stuffing) override;
    NURVO_RESULT GetTxMode(int& txMode, int& stuffing) override;
    NURVO_RESULT SetIqCaptFile(void* file) override;
    NURVO_RESULT SetIsdbtCaptFile(void* file) override;
    NURVO_RESULT GetTxControl(int& txControl) override;
    NURVO_RESULT SetTxControl(int txControl) override;
    NURVO_RESULT SetTxControlForSyncStart(int txControl) override;
    NURVO_RESULT Write(char* buffer, int length, int input) override;
    NURVO_RESULT Write(char* buffer, int length) override { return Write(buffer, length, 0); }
    NURVO_RESULT WritePacket(char* buffer, int length, const KyFractionInt& time) override;
    NURVO_RESULT GetFifoLoad(int& load, int input) override;
    NURVO_RESULT GetFifoLoad(int& load) override { return GetFifoLoad(load, 0); }
    NURVO_RESULT GetModBufLoads(bool& swm, int& a, int& b, int& c) override;
    NURVO_RESULT GetModBufLoadsRaw(bool& swm, int& a, int& b, int& c, int& d) override;
    NURVO_RESULT GetFlags(int& status, int& latched) override;
    NURVO_RESULT ClearFlags(int flags) override;
    NURVO_RESULT GetFifoSize(int& size) override;
    NURVO_RESULT GetFifoSizeMax(int& size) override;
    NURVO_RESULT GetFifoSizeTyp(int& size) override;
    NURVO_RESULT SetFifoSize(int size) override;
    NURVO_RESULT Reset(int mode) override;
    bool IsSwmInUse();

    // RF
    NURVO_RESULT SetRfControl(double freqHz) override;
    NURVO_RESULT GetRfControl(double& freqHz, int& lock) override;
    NURVO_RESULT SetRfFreqAndMode(long long freqHz, int mode) override;
    NURVO_RESULT SetRfMode(int packed) override;
    NURVO_RESULT SetRfMode(int what, int value) override;
    NURVO_RESULT SetTestTone(bool enable, int level) override;
    NURVO_RESULT SetNlcControl(bool enable, int c1, int c2, int c3, int c4) override;
    NURVO_RESULT SetRfFreqInHw(double freqHz);
    NURVO_RESULT SetRfFreqInHwWren(double freqHz);
    NURVO_RESULT SetRfFreqInHwEgret(double freqHz);
    NURVO_RESULT SetRfFreqInHwPlover(double freqHz);
    NURVO_RESULT SetRfFreqInHwFalcon(double freqHz);
    NURVO_RESULT SetRfFreqInHwMerlin(double freqHz, int mode);
    NURVO_RESULT SetRfModeInHw(int what, int value);
    // The search results of the classic synthesisers (f in MHz).
    static void EgretPll(double f, int& n, int& r);
    static void FracNPll(double f, int integer, double step, double offset, int& j, int& m);
    static uint64_t MerlinNcoWord(double fMhz, double dacClkMhz);

    // Filters and compensation
    NURVO_RESULT InitChannelFilters();
    NURVO_RESULT SetRollOffOrLpFilter();
    NURVO_RESULT SetCustomRollOff(bool enable, KyFilterPars& pars) override;
    NURVO_RESULT SetFiltCoefsInHw(int filter, FiltCoeff* coeffs, int count);
    void LoadFreqCompTables();
    static double ComputeFreqComp(double freqMhz, const FreqCompTable* table, int minMhz, int maxMhz);
    static double ComputeFreqComp(double freqMhz, const FreqCompTable* tables, int count, int minMhz, int maxMhz,
                                  int level);
    static double LagrangeIntPol(int n, const Coordinate* points, double x);
    // Whether a curve can be interpolated (strictly ascending frequencies),
    // and a set of curves (distinct reference levels).
    static bool IsUsableCurve(const FreqCompTable& table);
    static bool AreUsableCurves(const std::vector<FreqCompTable>& tables);

    // SFN
    NURVO_RESULT SetSfnControl(int mode, int timeOffset) override;
    NURVO_RESULT SetSfnAllowedTimeDiff(int timeDiff) override;
    NURVO_RESULT GetSfnStatus(int& status, int& errors) override;
    NURVO_RESULT ClearSfnErrors() override;
    NURVO_RESULT GetSfnModDelay(int& delay) override;
    NURVO_RESULT GetSfnMaxTimeDiff(int& timeDiff) override;
    NURVO_RESULT GetSfnMinTriggerModeDelay(KyFraction rate, int& delay) override;
    NURVO_RESULT SetSfnFixedDelay(long long delay, long long& actual) override;
    bool SuppSfn();
    NURVO_RESULT DetermineSfnUpConvDelay();
    NURVO_RESULT ComputeSfnUpConvDelayForHwMerlin(int& delay);
    static long long MerlinUpConvDelay(int dacClkMhz, const KyFraction& rate);

    // Hardware modulation type, I/Q map, rates
    NURVO_RESULT ComputeSymOrSampRate(KyFraction& rate);
    NURVO_RESULT SetSymOrSampRate();
    NURVO_RESULT SetSymOrSampRateInHw(KyFraction& rate, bool doubleRate);
    NURVO_RESULT SetModMode();
    NURVO_RESULT SetSymbolIqMapping(int mapType, int selector, double scale, bool swapIq, bool apsk);
    NURVO_RESULT SetInterpolationMode();
    // The multiplier of the Wren and Falcon generators for a rate.
    static int RateMultiplier(long long rate);

    // Level, attenuators, SNR
    static int OutputLevelOffset(ModPars* model, int generator);
    int OutputLevelOffset(ModPars* model) { return OutputLevelOffset(model, m_SampleGen); }
    int OutputLevelMax(ModPars* model);
    int OutputLevelMin(ModPars* model);
    NURVO_RESULT GetOutputLevel(int& level) override;
    NURVO_RESULT SetOutputLevel(int level) override;
    NURVO_RESULT SetOutputLevel(bool clip);
    NURVO_RESULT SetOutputLevelInHw(int level, int maxLevel, double scale, double freqMhz);
    NURVO_RESULT SetOutputLevel(double scale);
    NURVO_RESULT SetAttnControl(int count, int* values) override;
    NURVO_RESULT SetAttnControl(int first, int second) override;
    NURVO_RESULT SetAttnStepsForDualAttn(int steps);
    static void DualAttnSplit(int steps, int& first, int& second);
    NURVO_RESULT SetChannelModelling(bool enable, KyCmPars& pars) override;
    int GetSnrOffset(int snr);
    NURVO_RESULT SetSnr(int mode, int snr) override;
    NURVO_RESULT SetSnrInHw(int mode, int snr);
    NURVO_RESULT MeasurePowerLevel(double& level, unsigned int& status, int count) override;
    NURVO_RESULT GetStatistics(int id, int& value, bool clear) override;

    // For the multi-PLP output and tests.
    ModPars& Model() { return m_ModPars; }
    IModControl* ModControl() { return m_pModControl; }
    int RfMode() const { return m_RfMode; }
    const KyFraction& ProgrammedRate() const { return m_ProgrammedRate; }
    const std::vector<FreqCompTable>& CompTables() const { return m_CompTables; }
    const std::map<int, FilterData>& Filters() const { return m_FilterMap; }

    // Capability indices used by the modulator.
    enum Cap : int
    {
        CAP_TX_ATSC = 148, CAP_TX_ATSC3 = 149, CAP_TX_CMMB = 150, CAP_TX_DAB = 151, CAP_TX_DRM = 152,
        CAP_TX_DTMB = 153, CAP_TX_DVBC2 = 154, CAP_TX_DVBS = 155, CAP_TX_DVBS2 = 156, CAP_TX_DVBS2X = 157,
        CAP_TX_DVBT = 158, CAP_TX_DVBT2 = 159, CAP_TX_HW8CH = 161, CAP_TX_IQ = 162, CAP_TX_ISDBS = 163,
        CAP_TX_ISDBS3 = 164, CAP_TX_ISDBT = 165, CAP_TX_ISDBTMM = 166, CAP_TX_MH = 167, CAP_TX_QAMA = 168,
        CAP_TX_QAMB = 169, CAP_TX_QAMC = 170, CAP_TX_SWMC = 171, CAP_TX_T2SPLP = 173, CAP_ADJLVL = 174,
        CAP_CM = 175, CAP_CW = 176, CAP_DVBCID = 178, CAP_MUTE = 180, CAP_ROLLOFF = 181, CAP_S2APSK = 182,
        CAP_SNR = 183, CAP_SNR_GAUSSIAN = 184, CAP_TX_16MHZ = 185, CAP_TX_SFN = 186, CAP_RFCLKEXT = 187,
    };

private:
    bool Has(int cap) const;
    bool IsBlockBased() const { return m_pHal == nullptr; }
    YulHeronModControl* Heron() const;
    NURVO_RESULT ReadBool(const char* name, bool& value);
    NURVO_RESULT ReadInt(const char* name, int& value);
    void FreeScratch();
    NURVO_RESULT ModSetTxControl(int target);
    NURVO_RESULT ModTxIdle2Hold();
    NURVO_RESULT ModTxHold2Send();
    NURVO_RESULT ModTxSend2Hold();
    NURVO_RESULT ModTxHold2Idle();
    NURVO_RESULT SetTxControl(int txControl, bool syncStart);
    NURVO_RESULT TxControlToHw(int txControl);
    NURVO_RESULT SfnStartUp();
    void EnterIdle();

    ModPars m_ModPars;
    int m_SwmLatch = 0;
    SoftModulation m_SoftMod;
    int m_FifoSize = -1;
    Ad9789Ctrl m_Ad9789;
    Ad9129Ctrl m_Ad9129;
    bool m_LevelAdjustable = false;
    bool m_HasAd9129 = false;
    bool m_HasAd9789 = false;
    bool m_HasSelIntPol = false;
    bool m_HasProgIntPol = false;
    bool m_HasSymIqMapping = false;
    int m_SampleGen = 0;
    int m_FreqAbsMax = 0;
    int m_FreqAbsMin = 0;
    int m_FreqMax = 0;
    int m_FreqMin = 0;
    int m_RfPllKind = 0;
    bool m_HasTestTone = false;
    bool m_SingleAttn = false;
    bool m_DualAttn = false;
    bool m_TripleAttn = false;
    bool m_HwInvertedSpectrum = false;
    bool m_LevelVga = false;
    bool m_ProgLpFilter = false;
    int m_RfClkSel;
    bool m_RfCalInVpd = false;
    _KyTableEntry* m_pScratch = nullptr;
    int m_ScratchCapacity = 0;
    std::vector<FreqCompTable> m_CompTables;
    FreqCompTable m_MonitorTable;
    IModControl* m_pModControl = nullptr;
    bool m_Initialised = false;
    std::map<int, FilterData> m_FilterMap;
    int m_SnrMode = 0;
    int m_SnrValue = 0;
    int m_RfMode = 0;
    int m_SpecInvMode = 0;
    KyFraction m_ProgrammedRate{6875000, 1};
    int m_TxState = 1;
};

#endif // NURVO_MODULATION_MODOUTPCHANNEL_H
