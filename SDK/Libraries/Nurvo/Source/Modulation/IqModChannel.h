// The modulator control of block-based I/Q modulator ports (the Kestrel
// model). The host sends I/Q samples by DMA; the card passes them through
// its I/Q chain (unpacker, FIR filter, up-sampler with its NCO, noise
// generator, misc block with gain, mute, inversion and test patterns, SFN
// synchronisation, JESD204B link) into an AD9163 RF DAC, followed by three
// step attenuators, a calibration switch and a power-meter ADC. Each block is
// reached through a proxy or protocol layer of one of seven API functions,
// acquired exclusively at Init.
//
// The files: IqModChannel.cpp (set-up, proxies, properties),
// IqModChannelSfn.cpp (sample rate, NCO, SFN delay), IqModChannelLevel.cpp
// (level, attenuation, power measurement, transmit control).
//
// No lock inside: the output channel serialises control calls; Write and the
// FIFO queries of a copy thread touch only the DMA layers and m_TxControl.
#ifndef NURVO_MODULATION_IQMODCHANNEL_H
#define NURVO_MODULATION_IQMODCHANNEL_H

#include "Hal/IKyHal.h"
#include "Hal/IModControl.h"
#include "Modulation/ModPowerCalibrationData.h"

#include <map>
#include <string>

class Ad9163Ctrl;
class IDevice;
class KyAf;
class KyPalBURSTFIFO_Tx;
class KyPalCDMAC_Tx;
class KyPalDDRFIFO_Tx;
class KyProxyATTNCTRL_Kestrel;
class KyProxyDATACDC;
class KyProxyIO_Kestrel;
class KyProxyIQFIR;
class KyProxyIQJESD;
class KyProxyIQMISC;
class KyProxyIQNOISE;
class KyProxyIQSYNC;
class KyProxyIQUNPCK;
class KyProxyIQUP;
class KyProxySPIM;
class KyRfCalV1;

class IqModChannel : public IModControl
{
public:
    // RF switch positions.
    enum switch_mode_t : int
    {
        SWITCH_OPEN = 0,
        SWITCH_POWER_METER = 1,
        SWITCH_OUTPUT = 2,
    };

    static constexpr int TxFifoSizeMax = 67108864;
    static constexpr double DefaultPowerSlope = 29.189443;
    static constexpr double DefaultPowerOffset = -69.331528;
    // Up-sampler and SFN clock.
    static constexpr long long ClockHz = 250000000;
    // The chain's own delay beside the hardware and firmware delays (ps).
    static constexpr long long ChainDelayPs = 516210;

    // port: one-based.
    IqModChannel(IDevice* device, int port);
    ~IqModChannel() override;
    IqModChannel(const IqModChannel&) = delete;
    IqModChannel& operator=(const IqModChannel&) = delete;

    NURVO_RESULT Init() override;

    // Whether another process holds the zero-based port (its DMA function).
    static NURVO_RESULT ProbeAccess(IDevice* device, int port);
    // The modulator's property store, filled once per process.
    static void InitProperties();
    static NURVO_RESULT PropertyGet(const char* name, KyPropScope scope, _KyPropertyValueType type,
                                    unsigned long long& value);
    // The port's maximum level (0.1 dBm) at the frequency; 0 for a mode
    // above 1.
    static int GetMaxLevel(double rfFreqMhz, int mode);

    NURVO_RESULT GetTable(int port, int filter, const char* name, _KyTableEntry*& entries, int& capacity,
                          int& count) override;
    // Exclusive use of the "DAC_CTRL" or "RF_POWER_CTRL" SPI bus.
    NURVO_RESULT SetExclAccess(const char* name, bool acquire);
    // An RF calibration table from the driver's attenuation/frequency
    // compensation tables of the one-based port.
    NURVO_RESULT GetAttnTablesDriver(int port, KyRfCalV1* cal);

    // Sample rate, NCO and SFN
    NURVO_RESULT GetRfFrequency(double& hz) override;
    NURVO_RESULT SetRfFrequency(double hz) override;
    NURVO_RESULT GetSampleRate(KyFraction& rate) override;
    NURVO_RESULT SetSampleRate(KyFraction rate) override;
    NURVO_RESULT SetSfnFixedDelay(long long delay, long long& defaultDelay) override;
    NURVO_RESULT SfnAllowedTimeDiffSet(int ns) override;
    NURVO_RESULT SfnApplyDelay(int extraNs) override;
    NURVO_RESULT SfnEnableSet(int mode) override;
    NURVO_RESULT SfnMinTriggerModeDelayGet(KyFraction rate, int& ns) override;
    NURVO_RESULT SfnSetParams(int mode, KyFraction rate, int delayNs) override;
    NURVO_RESULT SfnStatusFlagsClear(int flags) override;
    NURVO_RESULT SfnStatusFlagsGet(int& status, int& flags) override;

    static NURVO_RESULT DetermineNcoRatio(KyFraction rate, unsigned& integer, unsigned& numerator,
                                          unsigned& denominator, bool doubled);
    static NURVO_RESULT CalcUpsamplerDelay(KyFraction rate, long long phase, unsigned nco, unsigned numerator,
                                           unsigned denominator, long long clockHz, long long& delayPs, bool halve);
    NURVO_RESULT SfnCalcDelay(int mode, KyFraction rate, int extraNs, int wantedNs, int& minDelayNs,
                              int& triggerOffsetNs, unsigned& ncoOffset);

    // Level, attenuation, power, transmit control
    NURVO_RESULT ClearTxFlags(int flags) override;
    NURVO_RESULT GetExitLoad(int& load) override;
    NURVO_RESULT GetFilterCoeffs(FiltCoeff* coeffs, int count) override;
    NURVO_RESULT GetHwModType(int& type) override;
    NURVO_RESULT GetMute(bool& muteI, bool& muteQ) override;
    NURVO_RESULT GetSpectrumInv(bool& inverted) override;
    NURVO_RESULT GetTxControl(int& state) override;
    NURVO_RESULT GetTxFifoLoad(int& bytes) override;
    NURVO_RESULT GetTxFifoSize(int& bytes) override;
    NURVO_RESULT GetTxFifoSizeMax(int& bytes) override;
    NURVO_RESULT GetTxFlags(int& status, int& latched) override;
    bool RestoreOutpLvlRequired() override;
    NURVO_RESULT SetAttnControl(int type, int* values) override;
    NURVO_RESULT SetFilterCoeffs(FiltCoeff* coeffs, int count) override;
    NURVO_RESULT SetHwModType(int type) override;
    NURVO_RESULT SetMute(bool muteI, bool muteQ) override;
    NURVO_RESULT SetOutputLevel(double maxLevel, double level, double rfFreqMhz) override;
    NURVO_RESULT SetRfMode(int selector, int value) override;
    NURVO_RESULT SetSnr(int mode, double snr, double levelOffset) override;
    NURVO_RESULT SetSpectrumInv(bool inverted) override;
    NURVO_RESULT SetTxControl(int state, int reserved) override;
    NURVO_RESULT SetTxFifoSize(int bytes) override;
    NURVO_RESULT SetTxMode(int txMode, int stuffMode) override;
    NURVO_RESULT TxReset(int type) override;
    NURVO_RESULT Write(char* buffer, int length, int* written) override;
    uint64_t OverriddenOps() const override;

    NURVO_RESULT SetDefaultOutputLevel(double maxLevel, double level);
    // Splits an attenuation (0.01 dB) over the three attenuators.
    static void GetAtnValues(int attn, int& first, int& second, int& third);
    // The attenuation of an attenuator value from its binary-weighted
    // 0.5 dB sections.
    static NURVO_RESULT GetInterpolAttn(const ModPowerCalibrationData& cal, short rfFreqMhz, short attn,
                                        short& value);
    NURVO_RESULT RfSwitch(switch_mode_t mode);
    // count readings 10 ms apart with the RF on the power meter.
    NURVO_RESULT MeasurePowerLevel(double& dbm, unsigned int& adc, int count);
    NURVO_RESULT GetAdcPowerMeter(unsigned int& adc);
    NURVO_RESULT InitPowerMeasureValues();
    NURVO_RESULT InitRfLevelTables();
    NURVO_RESULT EnableTestPatternOutput(bool on);
    NURVO_RESULT RfPllLockGet(int& locked);
    NURVO_RESULT IdleToHold();
    NURVO_RESULT HoldToSend();
    NURVO_RESULT SendToHold();
    NURVO_RESULT HoldToIdle();

    bool LevelTablesOk() const { return m_LevelTablesOk; }
    double PowerSlope() const { return m_PowerSlope; }
    double PowerOffset() const { return m_PowerOffset; }
    bool HasApiFunctions() const;

private:
    NURVO_RESULT CreateAfs();
    NURVO_RESULT GetProxies();
    NURVO_RESULT CleanupAfs();
    NURVO_RESULT ClearProxies();
    // The power-meter calibration value of a VPD item of 8 bytes.
    NURVO_RESULT ReadPowerValue(const char* prefix, double& value);

    static std::map<std::string, unsigned long long> m_Properties;
    static int m_RfMaxLevel;

    int32_t m_Port;
    IDevice* m_pDevice;
    Ad9163Ctrl* m_pDacCtrl = nullptr;
    KyAf* m_pAfDacSpi = nullptr;
    KyAf* m_pAfPowerSpi = nullptr;
    KyAf* m_pAfSfn = nullptr;
    KyAf* m_pAfIqMod = nullptr;
    KyAf* m_pAfIo = nullptr;
    KyAf* m_pAfAttn = nullptr;
    KyAf* m_pAfDma = nullptr;
    KyProxySPIM* m_pDacSpi = nullptr;
    KyProxySPIM* m_pPowerSpi = nullptr;
    KyProxyIQSYNC* m_pIqSync = nullptr;
    KyProxyDATACDC* m_pTimeStampCdc = nullptr;
    KyProxyIQFIR* m_pIqFir = nullptr;
    KyProxyIQJESD* m_pIqJesd = nullptr;
    KyProxyIQMISC* m_pIqMisc = nullptr;
    KyProxyIQNOISE* m_pIqNoise = nullptr;
    KyProxyDATACDC* m_pIqDataCdc = nullptr;
    KyProxyIQUNPCK* m_pIqUnpck = nullptr;
    KyProxyIQUP* m_pIqUp = nullptr;
    KyProxyIO_Kestrel* m_pIo = nullptr;
    KyProxyATTNCTRL_Kestrel* m_pAttnCtrl = nullptr;
    KyPalCDMAC_Tx* m_pCdmacTx = nullptr;
    KyPalBURSTFIFO_Tx* m_pBurstFifoTx = nullptr;
    KyPalDDRFIFO_Tx* m_pDdrFifoTx = nullptr;
    int32_t m_TxFifoSize = TxFifoSizeMax;
    int32_t m_TxControl = 1;
    KyFraction m_SampleRate{0, 1};
    int32_t m_HwModType = -1;
    bool m_TestPatternOn = false;
    double m_PowerSlope = DefaultPowerSlope;
    double m_PowerOffset = DefaultPowerOffset;
    bool m_LevelTablesOk = false;
    int32_t m_LevelRange = 0;
    bool m_RestoreLevel = false;
    ModPowerCalibrationData m_LossCal;
    ModPowerCalibrationData m_AttnCal;
    int32_t m_SfnSnapCnt3 = 0;
    int32_t m_SfnSnapCnt2 = 0;
    int32_t m_SfnSnapCnt1 = 0;
    int64_t m_SfnHwDelay = 0;
    int64_t m_SfnFwDelay = 0;
    int64_t m_SfnFixedDelay = -1;
    int32_t m_SfnMode = 0;
    int32_t m_SfnDelay = 0;
    KyFraction m_SfnRate{0, 1};
};

#endif // NURVO_MODULATION_IQMODCHANNEL_H
