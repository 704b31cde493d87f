// The modulator's model of what it transmits: the public parameters, the
// port's hardware facts and the modulation kit's parameter block built from
// both. It answers the modulator's decisions (software modulation, I/Q
// samples, sample-rate converter, packing, hardware mode, filters, scale)
// and the symbol, sample, TS and byte rates.
#ifndef NURVO_MODULATION_MODPARS_H
#define NURVO_MODULATION_MODPARS_H

#include "Nurvo.h"

#include <dvbmd.h>

struct KyIqData;

class ModPars
{
public:
    ModPars();
    // The type, words, record and RF frequency of p; nothing else.
    explicit ModPars(KyModPars& p);
    virtual ~ModPars();
    ModPars(const ModPars&) = delete;
    ModPars& operator=(const ModPars&) = delete;

    // Setters; each invalidates the kit block unless said otherwise.
    NURVO_RESULT SetModControl(int modType, int parXtra0, int parXtra1, int parXtra2,
                               void* xtraPars);
    NURVO_RESULT SetModControl(unsigned char* modCtrlBytes);
    NURVO_RESULT SetModControl(KyDvbCidPars& cid);
    // Negative rates are ignored.
    NURVO_RESULT SetSymRate(int symRate);
    NURVO_RESULT SetTsRate(KyFraction tsRate);
    NURVO_RESULT SetOutputLevel(int level);
    NURVO_RESULT SetSfnControl(int mode, int timeOffset);
    NURVO_RESULT SetSfnAllowedTimeDiff(int timeDiff);
    NURVO_RESULT SetChannelAttenuation(bool enable, double attenuation);
    NURVO_RESULT SetChannelModelling(bool enable, KyCmPars& pars, int slot);
    NURVO_RESULT SetCustomRollOff(bool enable, KyFilterPars& filter);
    NURVO_RESULT SetMultiModConfig(int numCarriers, int spacingHz);

    // Queries.
    NURVO_RESULT GetModControl(int& modType, int& parXtra0, int& parXtra1, int& parXtra2,
                               void*& xtraPars) const;
    int GetTpSizeSrc() const { return m_ModPars.GetTpSizeSrc(); }
    bool IsSfnTriggerMode() const { return m_ModPars.m_SfnMode == 5; }
    bool IsIsdbtWithMuxing() const;
    KyDvbS2ModPars* pDvbS2ModPars() const;
    NURVO_RESULT CheckMultiModPars() const;
    bool ReqSwm(KyFraction tsRate);
    bool RequiresSrc(KyFraction tsRate);
    bool IsIqSamplesUsed(KyFraction tsRate);
    bool IsSwRollOffUsed();
    int DetermineIqPacking();
    NURVO_RESULT DetermineModMode(bool software);
    void DetermineScaleFactor(double& factor) const;
    int GetRollOffOrLpFilter(bool lowPass) const;
    int GetQamRollOff() const;
    RvModulatorPars* pRvPars();

    // Rates; -1/1 when undetermined.
    KyFraction ComputeTsRate(int stream);
    KyFraction ComputeSymbolRate();
    KyFraction ComputeSampleRate();
    KyFraction ComputeSampleRateHw();
    KyFraction ComputeByteRate(int stream);
    KyFraction GetSymTsRatio();
    int GetBandwidth();
    int GetOutputTypeSize();
    int ComputeNumLayers();
    int ComputeNumOutputs();

    // Conversion into the kit's parameter block.
    NURVO_RESULT Mod2RvModulator(const RvModulator*& modulator) const;
    NURVO_RESULT KyModPars2RvPars();
    NURVO_RESULT KyModPars2RvPars(RvModulatorPars& block);
    void CleanupRvPars();
    void CleanupRvPars(RvModulatorPars& block);
    void IsdbtParsKy2Rv(RvIsdbtModPars& out) const;
    NURVO_RESULT ComputeIsdbtOutPars(RvIsdbtOutPars& out) const;

    // Public code to kit code; -1 when not representable.
    static int DvbS_2RvCodeRate(int codeRate);
    static int DvbT2RvCodeRate(int codeRate) { return DvbS_2RvCodeRate(codeRate); }
    static int DvbS2_2RvModCod(int modType, int codeRate, int fecFrame);
    static int DvbS2_2RvPilots(int pilots);
    static int DvbS2_2RvRollOff(int rollOff);
    static int DvbS2_2RvPayload(int inputKind);
    static int DvbS2_2RvGseLabel(int label);
    static int DvbT2RvBandwidth(int bandwidth);
    static int DvbT2RvConstel(int constellation);
    static int DvbT2RvGuard(int guard);
    static int DvbT2RvHarch(int hierarchy);
    static int DvbT2RvInDepth(int interleaving);
    static int DvbT2RvMode(int mode);
    static int DvbT2RvS48S49(int dvbh);
    static int DvbC2RvQamType(int modType);
    static int QamB2RvQamType(int modType);
    static int QamB2RvCw(int interleaving);
    static int Atsc2RvConstel(int parXtra0);
    static int Cmmb2RvBandwidth(int bandwidth);
    static int Dtmb2RvBandwidth(int word);
    static int Dtmb2RvCodeRate(int word);
    static int Dtmb2RvConstel(int word);
    static int Dtmb2RvFrameHeader(int word);
    static int Dtmb2RvIntlvMode(int word);
    static int Dtmb2RvPilots(int word);
    static int Dtmb2RvUseFrameNo(int word);
    static int Isdbt2RvBandwidth(int word);
    static int Isdbt2RvNumSegm(int word);
    static int Isdbt2RvSampleRate(int word);
    static int Isdbt2RvSubChannel(int word, bool subChannelSet);

    // Symbol-to-I/Q tables: the largest amplitude maps to 32,767 x scale;
    // swap exchanges the components of every entry. capacity is the room in
    // the table, on success the entries written; NURVO_E_BUF_TOO_SMALL (and
    // nothing written) for a null table or too little room.
    static NURVO_RESULT GenerateDvbS_QpskSymTable(KyIqData* table, int& capacity, double scale, bool swap);
    static NURVO_RESULT GenerateQamModIqMap(int sel, KyIqData* table, int& capacity, double scale, bool swap);
    static NURVO_RESULT GenerateSymbIqMap(int sel, KyIqData* table, int& capacity, double scale, bool swap);
    static NURVO_RESULT GenerateDvbS2_ApskSymTable(KyIqData* table, int& capacity, double scale, bool swap,
                                                   bool variant);
    static NURVO_RESULT GenerateDvbS2_8PskSymTable(KyIqData* table, int& capacity, double scale, bool swap);

    // Channel-model path normalisation.
    static void CmAdjustMinDelay(KyCmPars& pars);
    static void CmMergePathsWithSameDelay(KyCmPars& pars);

    int m_HwModMode;
    int m_HwModType;
    int m_IqMapSel;
    int m_SfnUpConvDelay;
    int m_TypeNumber;
    bool m_HasAd9789;
    bool m_HasProgRollOff;
    int m_LevelMax;
    int m_LevelRange;
    int m_LevelRangeDigital;
    int m_LevelStepSize;
    bool m_ClassicHwMod;
    bool m_HwModPossible;
    int m_SuppIqPacking;
    int m_BusBandwidthMbps;
    int m_SampRateHwAbsMax;
    int m_SampRateHwAbsMin;
    int m_SampRateHwMax;
    int m_SampRateHwMin;
    int m_SampRateSrcAbsMax;
    int m_SampRateSrcAbsMin;
    int m_SampRateSrcMax;
    int m_SampRateSrcMin;
    KyModPars m_ModPars;
    bool m_RvParsValid;
    RvModulatorPars m_RvPars;
    alignas(16) unsigned char m_RvParsArea[RV_PARAMS_MAX_SIZE];
    RvModulatorPars m_MultiModRvPars[4];
    KyFraction m_TsRateCache;
    int m_NumMultiMod;
    int m_MultiModSpacing;

private:
    void Invalidate();
    // The model role checks.
    bool IsKestrel() const;
    bool IsMerlin() const;
    bool IsIqModel() const;
    // A trial model of the same parameters; its sample rate, rounded.
    long long TrialSampleRate(const KyFraction* tsRate);
    void CopyToTrial(ModPars& trial, const KyFraction* tsRate) const;
    float Amplitude(NURVO_RESULT& result) const;
    NURVO_RESULT FillStandard(RvModulatorPars& block);
    NURVO_RESULT FillDvbT2(RvDvbt2Pars& area);
    NURVO_RESULT FillDvbC2(RvDvbc2Pars& area);
    NURVO_RESULT FillAtsc3(RvAtsc3Pars& area);
    NURVO_RESULT FillDvbS2Mux(RvDvbs2MuxPars& area);
    NURVO_RESULT FillVirtualOutput(RvCommonPars& c, const KyVirtualOutPars& out) const;
};

#endif
