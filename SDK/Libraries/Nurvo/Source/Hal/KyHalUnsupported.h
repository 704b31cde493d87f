// Hardware-layer operations that only a classic card's kernel driver or board
// can perform. A layer (or test layer) with neither declares them all at once,
// inside its class body, with KYHAL_DRIVER_OPS_NOT_SUPPORTED, and one without
// register windows those with KYHAL_REGISTER_WINDOWS_NOT_SUPPORTED: each
// answers NURVO_E_NOT_SUPPORTED and does nothing else. The forms of the
// general window with an extra index keep the base's answer; a class that
// declares these must bring the base's other forms back into scope. A layer
// that has some of the driver operations declares the groups it lacks
// instead (the KYHAL_*_OPS_NOT_SUPPORTED below, which together are
// KYHAL_DRIVER_OPS_NOT_SUPPORTED).
#ifndef NURVO_HAL_KYHALUNSUPPORTED_H
#define NURVO_HAL_KYHALUNSUPPORTED_H

#include "Hal/IKyHal.h"

// This body follows "override" in each one-line definition of the groups below, so it carries its
// own braces and needs no semicolon. The parameters there have no names: nothing can be read or
// stored through them, so a reference or buffer meant for output keeps what the caller had in it,
// and the caller must test the result before using it. Since the definitions stand inside the
// class body they are implicitly inline, and the header can go into several source files. The
// "override" makes a signature that no longer matches a virtual of the base a compile error
// instead of a new, unrelated method.
#define KYHAL_NOT_SUPPORTED_BODY { return NURVO_E_NOT_SUPPORTED; }

// Driver events, driver identity and asynchronous requests.
#define KYHAL_EVENT_OPS_NOT_SUPPORTED \
    NURVO_RESULT PrepIoCtlEventsGetWait(IXpAsyncIoCtl*) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT EventsGetWaitGetResult(IXpAsyncIoCtl*, int&, int&, int&) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT EventsRegister(int) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT EventsUnregister() override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT GetDeviceDriverVersion(int&, int&, int&, int&) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT GetDevicePath(std::vector<std::string>&) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT IoCtlAsync(IXpAsyncIoCtl*) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT CancelIoCtl(IXpAsyncIoCtl*) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT WaitIoCtl(IXpAsyncIoCtl*) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT WaitIoCtl(const std::vector<IXpAsyncIoCtl*>&, int&) override KYHAL_NOT_SUPPORTED_BODY

// I2C bus locks and combined transfers.
#define KYHAL_I2C_LOCK_OPS_NOT_SUPPORTED \
    NURVO_RESULT I2cLock(int) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT I2cLock(int, int) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT I2cUnlock() override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT I2cUnlock(int) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT I2cWriteRead(int, char*, int, int, char*, int, int) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT I2cWriteRead(int, int, char*, int, int, char*, int) override KYHAL_NOT_SUPPORTED_BODY

// I2C reads and writes.
#define KYHAL_I2C_TRANSFER_OPS_NOT_SUPPORTED \
    NURVO_RESULT I2cRead(int, char*, int, int) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT I2cRead(int, int, char*, int) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT I2cWrite(int, char*, int, int) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT I2cWrite(int, int, char*, int) override KYHAL_NOT_SUPPORTED_BODY

// I/O configuration and VPD.
#define KYHAL_IOCONFIG_VPD_OPS_NOT_SUPPORTED \
    NURVO_RESULT IoConfigGet(KyIoConfig*, int) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT IoConfigSet(KyIoConfig*, int) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT VpdDeleteItem(int, const char*, int) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT VpdReadItem(int, const char*, char*, int&, int) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT VpdWriteItem(int, const char*, const char*, uint32_t, int, int) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT VpdReadRaw(int, uint8_t*, uint32_t, uint32_t&, int) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT VpdWriteRaw(int, const uint8_t*, uint32_t, uint32_t, int) override KYHAL_NOT_SUPPORTED_BODY

// Exclusive access and EEPROM protection.
#define KYHAL_ACCESS_OPS_NOT_SUPPORTED \
    NURVO_RESULT ExclusiveAccess(int, int) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT EepromProtect() override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT EepromProtectClear() override KYHAL_NOT_SUPPORTED_BODY

// Demodulator ADC, IQ demodulator, RPM and sample-rate converter.
#define KYHAL_DEMOD_ADC_OPS_NOT_SUPPORTED \
    NURVO_RESULT DemodAdcCaptEnableSet(bool) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT DemodAdcGainCtrlEnableSet(bool) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT DemodAdcLockGet(int&) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT DemodAdcLockStepsSet(int) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT DemodAdcMsWindowSet(int) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT DemodAdcOffsCtrlEnableSet(bool) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT DemodAdcOffsWindowSet(int) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT DemodAdcOvflThresholdSet(int) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT DemodAdcTestModeSet(int) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT DemodAdcTWindowSet(int) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT DemodAdcSpiWrite(uint8_t, uint8_t) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT DemodAdcUnlockStepsSet(int) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT DemodAdcWorkThresholdSet(int) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT DemodIqdBypassEnableSet(bool) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT DemodIqdNcoIncrSet(int) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT DemodIqdLpfCoefsSet(const int*, int) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT DemodIqdLpfScaleFactorSet(int) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT DemodRpmIdleWinSet(int) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT DemodRpmKvalSet(int) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT DemodRpmMeasEnableSet(bool) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT DemodRpmPowerGet(int&) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT DemodRpmTempGet(int&) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT DemodRpmUpdateWinSet(int) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT DemodSrcEnableSet(bool) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT DemodSrcRateFracSet(int) override KYHAL_NOT_SUPPORTED_BODY

// Modulator.
#define KYHAL_MOD_OPS_NOT_SUPPORTED \
    NURVO_RESULT ModDdsPhaseIncrGet(int&) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT ModDdsPhaseIncrSet(int) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT ModDualAttnGet(int&, int&) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT ModDualAttnSet(int, int) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT ModFilterCoefsGet(int, int*, int) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT ModFilterCoefsSet(int, int*, int) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT ModIqMapTableGet(KyIqData*, int) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT ModIqMapTableSet(KyIqData*, int) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT ModMultiplierGet(int&) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT ModMultiplierSet(int) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT ModNcoPhaseIncrGet(uint64_t&) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT ModNcoPhaseIncrSet(uint64_t) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT ModNlcCtrlGet(bool&, int&, int&, int&, int&) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT ModNlcCtrlSet(bool, int, int, int, int) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT ModNoiseTypeGet(int&) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT ModNoiseTypeSet(int) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT ModNoiseRangeAndLevelGet(int&, int&) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT ModNoiseRangeAndLevelSet(int, int) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT ModPowerEnable(bool) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT ModRfAmpPowerGet(bool&) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT ModRfAmpPowerSet(bool) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT ModRfClkFreqSelGet(int&) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT ModRfClkFreqSelSet(int) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT ModRfFilterSelGet(int&) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT ModRfFilterSelSet(int) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT ModRfPllLockLikeWrenGet(int&) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT ModRfPllLockLikeEgretGet(int&) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT ModRfPllLockLikePloverGet(int&) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT ModRfPllLockLikeFalconGet(int&) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT ModRfPllLockLikeMerlinGet(int&) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT ModRfPllAbGet(int&, int&) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT ModRfPllAbSet(int, int) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT ModRfPllAbrGet(int&, int&, int&) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT ModRfPllAbrSet(int, int, int) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT ModRfPllIfmSet(int, int, int) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT ModRfPllIfmGet(int&, int&, int&) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT ModRfSpectralInv(bool) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT ModSaturationCountClear() override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT ModSaturationCountGet(int&) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT ModSrcCtrGet(uint32_t&, uint32_t&, uint32_t&, uint32_t&) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT ModSrcCtrSet(uint32_t, uint32_t, uint32_t, uint32_t) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT ModTestToneGet(bool&, int&) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT ModTestToneSet(bool, int) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT ModTripleAttnGet(int&, int&, int&) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT ModTripleAttnSet(int, int, int) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT ModUserLevelLikePlover(bool) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT MultiModRfLevelSet(int, int, int, int, int, int) override KYHAL_NOT_SUPPORTED_BODY

// Network ports.
#define KYHAL_NW_OPS_NOT_SUPPORTED \
    NURVO_RESULT NwAdminStatusGet(int, bool&) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT NwAdminStatusSet(int, bool) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT NwSpeedGet(int, bool&, int&) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT NwSpeedSet(int, bool, int) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT NwTxChannelAttach(int&) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT NwTxFlagsClear(int, int) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT NwTxChannelDetach(int) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT NwTxFlagsGet(int, int&, int&) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT NwTxReset(int) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT NwTxTxControlSet(int, int) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT NwRxChannelAttach(int&) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT NwRxFlagsClear(int, int) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT NwRxChannelDetach(int) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT NwRxFlagsGet(int, int&, int&) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT NwRxIpParsGet(int, KyIpPars2*) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT NwRxIpStatGet(int, KyIpStat*) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT NwRxModeSet(int, int) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT NwRxStatusGet(int, int&, int&) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT NwRxTsRateGet(int, int&) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT NwRxReset(int) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT NwRxRxControlSet(int, int) override KYHAL_NOT_SUPPORTED_BODY

// Receive and transmit channels, shared buffers and target id.
#define KYHAL_CHANNEL_OPS_NOT_SUPPORTED \
    NURVO_RESULT RxAdcSampleRateSet(int) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT RxClearFlags(int) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT RxClkFrequencyGet(int&) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT RxEqualise(int) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT RxFlagsGet(int&, int&) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT RxGenrefStateGet(int, bool&, bool&) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT RxReset(int) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT RxStatusGet(int&, int&, int&) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT RxTsRateBpsGet(int&) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT RxViolCountGet(int&) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT SharedBufAlloc(int, int, int, int, char*) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT SharedBufFree(int, int) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT SharedBufRead(char*, int, int) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT SharedBufWrite(char*, int, int) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT TargetIdGet(int&, int&) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT TxClearFlags(int) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT TxExitLoadGet(int&) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT TxExtClkFreqGet(int&) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT TxFailsafeAliveSet() override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT TxFailsafeAliveSet(int) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT TxFailsafeConfigSet(bool, int) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT TxFailsafeConfigSet(int, bool, int) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT TxFailsafeInfoGet(bool&, int&, bool&) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT TxFailsafeInfoGet(int, bool&, int&, bool&) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT TxFlagsGet(int&, int&) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT TxNcoPhaseModGet(uint32_t&) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT TxNcoPhaseModSet(uint32_t) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT TxPowerSet(int) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT TxRateLock2InputGet(bool&, int&) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT TxRateLock2InputSet(bool, int) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT TxReset(int) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT TxLoopBackModeSet(int) override KYHAL_NOT_SUPPORTED_BODY

// Board hardware: firmware variants, power, VCXO, DDS, flash interface,
// reference-clock register, bulk writes.
#define KYHAL_BOARD_OPS_NOT_SUPPORTED \
    NURVO_RESULT LoadPldFirmwareVariant(int) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT PowerCtrl(bool, int) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT VcxoFreqGet(int&) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT VcxoStateSet(bool, int, int) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT DvbSpiDdsCtrlFunctionReg1Set(uint32_t) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT DvbSpiDdsCtrlFunctionReg2Set(uint32_t) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT DvbSpiDdsIoUpdate() override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT DvbSpiDdsFreqTuningWord0Set(uint32_t) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT ProgItfExclusiveAccess(int, int) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT RefClkRegGet(char*&) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT RegBulkWrite(KyAddrDataPair*, int) override KYHAL_NOT_SUPPORTED_BODY

// The ten groups share no signature, so they can stand together in one class, but a method that a
// class defines itself must not also come from a group: the second definition would not compile. A
// layer that does its own I2C reads and writes, for example, names the other nine groups and
// leaves out KYHAL_I2C_TRANSFER_OPS_NOT_SUPPORTED. A new group has to be added to this list too,
// or the classes that use the whole set miss it. Every line but the last needs its backslash, and
// a // comment within the list would swallow the lines after it.
#define KYHAL_DRIVER_OPS_NOT_SUPPORTED \
    KYHAL_EVENT_OPS_NOT_SUPPORTED \
    KYHAL_I2C_LOCK_OPS_NOT_SUPPORTED \
    KYHAL_I2C_TRANSFER_OPS_NOT_SUPPORTED \
    KYHAL_IOCONFIG_VPD_OPS_NOT_SUPPORTED \
    KYHAL_ACCESS_OPS_NOT_SUPPORTED \
    KYHAL_DEMOD_ADC_OPS_NOT_SUPPORTED \
    KYHAL_MOD_OPS_NOT_SUPPORTED \
    KYHAL_NW_OPS_NOT_SUPPORTED \
    KYHAL_CHANNEL_OPS_NOT_SUPPORTED \
    KYHAL_BOARD_OPS_NOT_SUPPORTED

// The general register window.
#define KYHAL_GENERAL_WINDOW_NOT_SUPPORTED \
    NURVO_RESULT RegRead(uint32_t, uint32_t&) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT RegReadMasked(uint32_t, uint32_t, uint32_t, uint32_t&) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT RegWrite(uint32_t, uint32_t) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT RegWriteMasked(uint32_t, uint32_t, uint32_t, uint32_t) override KYHAL_NOT_SUPPORTED_BODY

// This covers 24 methods: four for the general window and four for each of the five others.
// KYHAL_OTHER_WINDOWS_NOT_SUPPORTED may be defined further down because a macro's body is expanded
// where it is used, not where it is defined. A layer that has just the general window declares
// that second part alone and writes its own RegRead, RegReadMasked, RegWrite and RegWriteMasked.
// RegBulkWrite is not among these; it belongs to KYHAL_BOARD_OPS_NOT_SUPPORTED, so a layer with
// neither driver operations nor windows needs both sets. The methods take the access level in
// force at the point of use.
#define KYHAL_REGISTER_WINDOWS_NOT_SUPPORTED \
    KYHAL_GENERAL_WINDOW_NOT_SUPPORTED \
    KYHAL_OTHER_WINDOWS_NOT_SUPPORTED

// The receive, transmit, modulator, RF and GPS windows.
#define KYHAL_OTHER_WINDOWS_NOT_SUPPORTED \
    NURVO_RESULT RxRegRead(uint32_t, uint32_t&) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT RxRegReadMasked(uint32_t, uint32_t, uint32_t, uint32_t&) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT RxRegWrite(uint32_t, uint32_t) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT RxRegWriteMasked(uint32_t, uint32_t, uint32_t, uint32_t) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT TxRegRead(uint32_t, uint32_t&) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT TxRegReadMasked(uint32_t, uint32_t, uint32_t, uint32_t&) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT TxRegWrite(uint32_t, uint32_t) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT TxRegWriteMasked(uint32_t, uint32_t, uint32_t, uint32_t) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT ModRegRead(uint32_t, uint32_t&) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT ModRegReadMasked(uint32_t, uint32_t, uint32_t, uint32_t&) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT ModRegWrite(uint32_t, uint32_t) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT ModRegWriteMasked(uint32_t, uint32_t, uint32_t, uint32_t) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT RfRegRead(uint32_t, uint32_t&) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT RfRegReadMasked(uint32_t, uint32_t, uint32_t, uint32_t&) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT RfRegWrite(uint32_t, uint32_t) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT RfRegWriteMasked(uint32_t, uint32_t, uint32_t, uint32_t) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT GpsRegRead(uint32_t, uint32_t&) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT GpsRegReadMasked(uint32_t, uint32_t, uint32_t, uint32_t&) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT GpsRegWrite(uint32_t, uint32_t) override KYHAL_NOT_SUPPORTED_BODY \
    NURVO_RESULT GpsRegWriteMasked(uint32_t, uint32_t, uint32_t, uint32_t) override KYHAL_NOT_SUPPORTED_BODY

#endif // NURVO_HAL_KYHALUNSUPPORTED_H
