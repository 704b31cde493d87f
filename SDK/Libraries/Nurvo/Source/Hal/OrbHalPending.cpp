// The PCIe card layer: the operations of the modulator, RF and demodulator
// blocks, the HD-SDI channels, the matrix, the
// genlock, audio, network ports, the HDMI transmitter, the encoder board, the
// VCXO and the RS-422 port. This layer does not offer them yet: each answers
// NURVO_E_NOT_SUPPORTED and touches nothing, so callers probing for a feature
// see it missing.
#include "Hal/OrbHal.h"

// Answers every operation defined here with the same fixed code, without sending a request or
// reading or changing any member of the object. No order of calls matters, since no call leaves a
// trace that a later one could see. Parameters are unnamed because none is used; arguments are not
// checked, so a bad value gets the same answer as a good one. Output references and buffers keep
// what the caller put in them, so the result must be tested before any output is read.
NURVO_RESULT OrbHal::VcxoFreqGet(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::VcxoStateSet(bool, int, int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::DvbSpiDdsCtrlFunctionReg1Set(uint32_t) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::DvbSpiDdsCtrlFunctionReg2Set(uint32_t) { return NURVO_E_NOT_SUPPORTED; }
// Takes no argument and applies nothing: values passed to the register and tuning word setters
// around it are not stored, so there is nothing pending to update.
NURVO_RESULT OrbHal::DvbSpiDdsIoUpdate() { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::DvbSpiDdsFreqTuningWord0Set(uint32_t) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::DemodAdcCaptEnableSet(bool) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::DemodAdcGainCtrlEnableSet(bool) { return NURVO_E_NOT_SUPPORTED; }
// The reference is not set to 0 on the way out. A caller that starts with 1 in its variable still
// has 1 afterwards, which must not be read as a lock state.
NURVO_RESULT OrbHal::DemodAdcLockGet(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::DemodAdcLockStepsSet(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::DemodAdcMsWindowSet(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::DemodAdcOffsCtrlEnableSet(bool) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::DemodAdcOffsWindowSet(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::DemodAdcOvflThresholdSet(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::DemodAdcTestModeSet(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::DemodAdcTWindowSet(int) { return NURVO_E_NOT_SUPPORTED; }
// Both bytes are dropped and no bus transfer takes place, so there is no delay to allow for after
// the call.
NURVO_RESULT OrbHal::DemodAdcSpiWrite(uint8_t, uint8_t) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::DemodAdcUnlockStepsSet(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::DemodAdcWorkThresholdSet(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::DemodIqdBypassEnableSet(bool) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::DemodIqdNcoIncrSet(int) { return NURVO_E_NOT_SUPPORTED; }
// The coefficient array is not dereferenced and the count is not compared with anything, so even a
// null pointer gets the ordinary answer. An implementation that reads the array will need its own
// checks.
NURVO_RESULT OrbHal::DemodIqdLpfCoefsSet(const int*, int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::DemodIqdLpfScaleFactorSet(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::DemodRpmIdleWinSet(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::DemodRpmKvalSet(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::DemodRpmMeasEnableSet(bool) { return NURVO_E_NOT_SUPPORTED; }
// A reading left over from elsewhere in the caller's variable survives the call, so reusing one
// variable for several measurements can make an old number look new.
NURVO_RESULT OrbHal::DemodRpmPowerGet(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::DemodRpmTempGet(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::DemodRpmUpdateWinSet(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::DemodSrcEnableSet(bool) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::DemodSrcRateFracSet(int) { return NURVO_E_NOT_SUPPORTED; }
// The getter and setter pairs from here on share no stored value. Setting 5 and then getting does
// not return 5; it leaves the caller's variable as it was.
NURVO_RESULT OrbHal::ModDdsPhaseIncrGet(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::ModDdsPhaseIncrSet(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::ModDualAttnGet(int&, int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::ModDualAttnSet(int, int) { return NURVO_E_NOT_SUPPORTED; }
// Nothing is written to the array, not even zeros, so an uninitialised buffer is still
// uninitialised after the call.
NURVO_RESULT OrbHal::ModFilterCoefsGet(int, int*, int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::ModFilterCoefsSet(int, int*, int) { return NURVO_E_NOT_SUPPORTED; }
// The table pointer is not const even in the setter below, yet neither of the two touches the
// entries; the caller's table stays its own and unchanged.
NURVO_RESULT OrbHal::ModIqMapTableGet(KyIqData*, int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::ModIqMapTableSet(KyIqData*, int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::ModMultiplierGet(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::ModMultiplierSet(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::ModNcoPhaseIncrGet(uint64_t&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::ModNcoPhaseIncrSet(uint64_t) { return NURVO_E_NOT_SUPPORTED; }
// All five outputs are left alone together, so there is no partly filled result to sort out after
// the call.
NURVO_RESULT OrbHal::ModNlcCtrlGet(bool&, int&, int&, int&, int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::ModNlcCtrlSet(bool, int, int, int, int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::ModNoiseTypeGet(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::ModNoiseTypeSet(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::ModNoiseRangeAndLevelGet(int&, int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::ModNoiseRangeAndLevelSet(int, int) { return NURVO_E_NOT_SUPPORTED; }
// The power state is unaffected by either argument, so a caller must not record the block as
// switched on or off after this call.
NURVO_RESULT OrbHal::ModPowerEnable(bool) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::ModRfAmpPowerGet(bool&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::ModRfAmpPowerSet(bool) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::ModRfClkFreqSelGet(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::ModRfClkFreqSelSet(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::ModRfFilterSelGet(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::ModRfFilterSelSet(int) { return NURVO_E_NOT_SUPPORTED; }
// The five lock queries starting here give identical answers, so trying them one after another
// does not tell which variant a card has.
NURVO_RESULT OrbHal::ModRfPllLockLikeWrenGet(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::ModRfPllLockLikeEgretGet(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::ModRfPllLockLikePloverGet(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::ModRfPllLockLikeFalconGet(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::ModRfPllLockLikeMerlinGet(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::ModRfPllAbGet(int&, int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::ModRfPllAbSet(int, int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::ModRfPllAbrGet(int&, int&, int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::ModRfPllAbrSet(int, int, int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::ModRfPllIfmSet(int, int, int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::ModRfPllIfmGet(int&, int&, int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::ModRfSpectralInv(bool) { return NURVO_E_NOT_SUPPORTED; }
// No counter is cleared, and the getter below reports none. A measurement built as clear, wait and
// read has to stop at this first result.
NURVO_RESULT OrbHal::ModSaturationCountClear() { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::ModSaturationCountGet(int&) { return NURVO_E_NOT_SUPPORTED; }
// Four separate references are taken, and passing the same variable for several of them is
// harmless while none is written. That would change as soon as the method filled them.
NURVO_RESULT OrbHal::ModSrcCtrGet(uint32_t&, uint32_t&, uint32_t&, uint32_t&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::ModSrcCtrSet(uint32_t, uint32_t, uint32_t, uint32_t) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::ModTestToneGet(bool&, int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::ModTestToneSet(bool, int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::ModTripleAttnGet(int&, int&, int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::ModTripleAttnSet(int, int, int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::ModUserLevelLikePlover(bool) { return NURVO_E_NOT_SUPPORTED; }
// None of the six level values is range-checked or clipped, so the answer says nothing about
// whether a level would be acceptable.
NURVO_RESULT OrbHal::MultiModRfLevelSet(int, int, int, int, int, int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::NwAdminStatusGet(int, bool&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::NwAdminStatusSet(int, bool) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::NwSpeedGet(int, bool&, int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::NwSpeedSet(int, bool, int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::NwMacAddressGet(int, uint8_t*) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::NwTxChannelAttach(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::NwTxFlagsClear(int, int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::NwTxChannelDetach(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::NwTxFlagsGet(int, int&, int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::NwTxReset(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::NwTxTxControlSet(int, int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::NwRxChannelAttach(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::NwRxFlagsClear(int, int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::NwRxChannelDetach(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::NwRxFlagsGet(int, int&, int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::NwRxIpParsGet(int, KyIpPars2*) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::NwRxIpStatGet(int, KyIpStat*) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::NwRxIpParsSet(int, KyIpPars2*) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::NwRxModeSet(int, int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::NwRxStatusGet(int, int&, int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::NwRxTsRateGet(int, int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::NwRxReset(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::NwRxRxControlSet(int, int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::RxAdcSampleRateSet(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::OrbMerlinTestChkReset() { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::GetGenlockState(int&, int&) { return NURVO_E_NOT_SUPPORTED; }
// The structure is passed by reference to be filled in but is not reset, so its members hold
// whatever the caller's constructor or earlier use left there.
NURVO_RESULT OrbHal::GenRefPropsGet(KyGenRefProps&) { return NURVO_E_NOT_SUPPORTED; }
// The properties are taken by const reference and no copy is kept, so the caller may change or
// destroy them as soon as the call returns.
NURVO_RESULT OrbHal::GenRefPropsNotify(const KyGenRefProps&) { return NURVO_E_NOT_SUPPORTED; }
// The int reference among the arguments is not reduced to 0, so a caller that sets it to its
// buffer size beforehand, say 64, still sees 64 and must not take that for a number of bytes
// received.
NURVO_RESULT OrbHal::VexorSendCommand(unsigned char*, int, unsigned char*, int&, int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::VexorDebugRead(int, unsigned char*, int&, int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::VexorStatusGet(int&, int&, int&, int&) { return NURVO_E_NOT_SUPPORTED; }
// The two overloads differ only in their argument list. Both need a definition, because the
// compiler chooses between them at the call and the linker then looks for that exact one.
NURVO_RESULT OrbHal::VexorReboot() { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::VexorReboot(int) { return NURVO_E_NOT_SUPPORTED; }
// No standard is reported, not even an unknown one: all four outputs stay as they were. A caller
// that wants a defined value after a failure has to assign it itself.
NURVO_RESULT OrbHal::DetectedVidStd(int, KyVideoStandard&, unsigned&, unsigned&, KyAspectRatio&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::EnDecVidStdGet(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::EnDecVidStdSet(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::EnDecSourcePortGet(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::EnDecSourcePortSet(int) { return NURVO_E_NOT_SUPPORTED; }
// The vector is neither cleared nor resized. Entries from an earlier call stay in it, so looping
// over it without testing the result would process old data.
NURVO_RESULT OrbHal::AudChanExtractModeGet(int, std::vector<KyAudExtractMode>&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::AudChanExtractModeSet(int, const std::vector<KyAudExtractMode>&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::GetAudChanStatus(int, std::vector<KyAudChanStatus>&) { return NURVO_E_NOT_SUPPORTED; }
// Returns at once instead of blocking. A loop that counts on this call for its pace would spin at
// full speed, so it must leave on the error.
NURVO_RESULT OrbHal::HdWaitFrame(int, int64_t&, int) { return NURVO_E_NOT_SUPPORTED; }
// This longer overload also returns without waiting, and its additional outputs stay unset along
// with the first one.
NURVO_RESULT OrbHal::HdWaitFrame(int, int64_t&, int, int64_t&, int64_t&, int64_t&, int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::HdAsiInvertRxSet(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::HdAsiInvertTxSet(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::HdAsiRxCtrlSet(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::HdAsiRxInvGet(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::HdAsiRxPacketSizeGet(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::HdAsiTxCtrlSet(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::HdFifoLoadGet(int&) { return NURVO_E_NOT_SUPPORTED; }
// No size is reported, so buffer sizes must not be computed from the variable after this call or
// after the two related queries around it.
NURVO_RESULT OrbHal::HdFifoSizeGet(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::HdFifoSizeMaxGet(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::HdFifoSizeSet(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::HdGenlRefSourceGet(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::HdGenlRefSourceSet(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::HdGenlAsyncResetSet(bool) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::HdGenlRepeatFrame() { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::HdGenlLedControl(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::HdGenlRepeatFrameCountClear() { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::HdGenlRepeatFrameCountGet(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::HdGenlReferenceFrameGet(int64_t&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::HdIoDirGet(int&) { return NURVO_E_NOT_SUPPORTED; }
// The direction stays as it was, so code that goes on to transmit or receive must treat this
// failure as final for the port.
NURVO_RESULT OrbHal::HdIoDirSet(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::HdIoEnable(bool) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::HdIoReset(bool) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::HdIoBypassEq(bool) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::HdIoPortGet(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::HdLedControl(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::HdRxClkDetGet(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::HdRxLockGet(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::HdRxTsRateBpsGet(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::HdRxTxControlGet(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::HdRxTxControlSet(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::HdRepeatFrame() { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::HdRealign() { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::HdRxModeTsGet(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::HdRxModeTsSet(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::HdTxNoEavEnable(bool) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::HdTxNoSavEnable(bool) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::HdTxTsRateGet(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::HdTxTsRateSet(int) { return NURVO_E_NOT_SUPPORTED; }
// The three section address setters are independent of each other here, and no check compares one
// address with another.
NURVO_RESULT OrbHal::HdSectionBeginAddrSet(int, unsigned) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::HdSectionEndAddrSet(int, unsigned) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::HdSectionStartAddrSet(int, unsigned) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::HdSectionRowConfigSet(int, int, int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::HdFrameConfig1Set(int, bool) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::HdFrameConfig2Set(int, int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::HdFrameConfig3Set(int, int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::HdFrameConfig4Set(int, int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::HdFrameConfig5Set(int, int) { return NURVO_E_NOT_SUPPORTED; }
// The second argument is where a register value would be returned. It stays unchanged, so a read,
// modify and write sequence must end here rather than write a stale value back.
NURVO_RESULT OrbHal::HdGs29xxSpiRead(int, int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::HdGs29xxSpiWrite(int, int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::HdMatrixAttachToRow(int) { return NURVO_E_NOT_SUPPORTED; }
// Nothing is started, so there is no running transfer to stop afterwards.
NURVO_RESULT OrbHal::HdMatrixStart(int64_t, bool, bool, int, unsigned, unsigned, bool) { return NURVO_E_NOT_SUPPORTED; }
// Stopping answers with the same error as starting. Clean-up code that calls it regardless should
// not let this result replace the first error it met.
NURVO_RESULT OrbHal::HdMatrixStop() { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::HdMatrixCurrFrameGet(int64_t&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::HdMatrixFrameInfoGet(int64_t, int64_t&, int64_t&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::HdMatrixNextFrameSet(int64_t) { return NURVO_E_NOT_SUPPORTED; }
// The buffer and the size reference are both left alone. A size of 4096 passed in is still 4096
// afterwards, although no byte was transferred.
NURVO_RESULT OrbHal::HdMatrixRead(char*, int&, const KyMatrixMemTrSetup&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::HdMatrixWrite(char*, int&, const KyMatrixMemTrSetup&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::HdMatrixGetBufConf(int&, int&) { return NURVO_E_NOT_SUPPORTED; }
// Gives no DMA size, so a buffer must not be allocated from the variable unless the call has
// succeeded.
NURVO_RESULT OrbHal::HdMatrixGetReqDmaSize(const KyMatrixMemTrSetup&, int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::Rs422Flush() { return NURVO_E_NOT_SUPPORTED; }
// Returns immediately whatever the arguments are, and the last one, a reference, is not set to 0.
// Polling code must look at the result, not at that number.
NURVO_RESULT OrbHal::Rs422Read(char*, int, int, int&) { return NURVO_E_NOT_SUPPORTED; }
// The data is not queued or copied, so the caller still owns it and may reuse the buffer straight
// away.
NURVO_RESULT OrbHal::Rs422Write(char*, int, bool) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::SdiAvRxGetSmpte2020(int, unsigned char*, int, int&) { return NURVO_E_NOT_SUPPORTED; }
