// A hardware layer for tests: a KyHal whose six register windows (general,
// Rx, Tx, Mod, Rf, Gps) are plain memory and whose driver properties come from
// a table. Every window access is logged; reads can be scripted and accesses
// made to fail. The operations a family must supply and that have no window
// answer NURVO_E_NOT_SUPPORTED.
#ifndef NURVO_TESTSUPPORT_MEMORYHAL_H
#define NURVO_TESTSUPPORT_MEMORYHAL_H

#include "Hal/KyHal.h"
#include "Hal/RegBlock.h"

#include <array>
#include <deque>
#include <map>
#include <string>
#include <vector>

class MemoryHal : public KyHal
{
public:
    enum Window { GENERAL, RX, TX, MOD, RF, GPS, WINDOW_COUNT };
    enum AccessKind { READ, WRITE, READ_MASKED, WRITE_MASKED };
    struct Access
    {
        Window m_Window;
        AccessKind m_Kind;
        uint32_t m_Offset;
        uint32_t m_Mask;   // masked accesses
        uint32_t m_Shift;  // masked accesses
        uint32_t m_Value;  // written value, or the value a read delivered
    };
    static constexpr uint32_t WINDOW_SIZE = 0x100;

    MemoryHal();

    // Register contents, without logging.
    uint32_t Reg(Window window, uint32_t offset) const;
    void SetReg(Window window, uint32_t offset, uint32_t value);

    // Values that the next reads of one register find there, one per read,
    // before the register holds its last written contents again.
    void ScriptReads(Window window, uint32_t offset, std::vector<uint32_t> values);

    // The access with this index, counted from now (0 = the next one), fails
    // with the code and changes nothing.
    void FailAccess(int index, NURVO_RESULT code);

    // Model a family whose masked write ORs in the whole shifted value, bits
    // beyond the field included.
    bool m_LooseMaskedWrite = false;

    const std::vector<Access>& Accesses() const { return m_Accesses; }
    std::vector<Access> AccessesOf(AccessKind kind) const;
    void ClearAccesses() { m_Accesses.clear(); }

    // Driver properties answered by PropertyGet (value form); a missing name
    // answers NURVO_E_NOT_FOUND.
    void SetProperty(const std::string& name, uint64_t value) { m_Properties[name] = value; }
    void FailProperty(const std::string& name, NURVO_RESULT code) { m_PropertyFailures[name] = code; }
    const std::vector<std::string>& PropertiesRead() const { return m_PropertiesRead; }
    const std::vector<KyPropScope>& PropertyScopes() const { return m_PropertyScopes; }

    // Replaces the demodulation-service client; the layer owns the new one.
    void SetDemodSvcClient(DemodSvcClient* client);

    using KyHal::m_TimeStamp64;
    using KyHal::m_SdiTime;
    using KyHal::m_DvbRaw10B;
    using KyHal::m_HasGpsRegs;
    using KyHal::m_TxOnTime;
    using KyHal::m_LoopBack32bTx;
    using KyHal::m_LoopBack32bRx;
    using KyHal::m_HwSupportsTxNull;
    using KyHal::m_RxFifoMaxSize;
    using KyHal::m_TxFifoMaxSize;
    using KyHal::m_TypeNumber;
    using KyHal::m_DeviceId;
    using KyHal::m_ModTypeShortFieldModels;
    using KyHal::m_ModTypeWideFieldModel;

    // Register windows
    using KyHal::RegRead;
    using KyHal::RegReadMasked;
    using KyHal::RegWrite;
    using KyHal::RegWriteMasked;
    NURVO_RESULT RegRead(uint32_t offset, uint32_t& value) override;
    NURVO_RESULT RegReadMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                               uint32_t& value) override;
    NURVO_RESULT RegWrite(uint32_t offset, uint32_t value) override;
    NURVO_RESULT RegWriteMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                uint32_t value) override;
    NURVO_RESULT RxRegRead(uint32_t offset, uint32_t& value) override;
    NURVO_RESULT RxRegReadMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                 uint32_t& value) override;
    NURVO_RESULT RxRegWrite(uint32_t offset, uint32_t value) override;
    NURVO_RESULT RxRegWriteMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                  uint32_t value) override;
    NURVO_RESULT TxRegRead(uint32_t offset, uint32_t& value) override;
    NURVO_RESULT TxRegReadMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                 uint32_t& value) override;
    NURVO_RESULT TxRegWrite(uint32_t offset, uint32_t value) override;
    NURVO_RESULT TxRegWriteMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                  uint32_t value) override;
    NURVO_RESULT ModRegRead(uint32_t offset, uint32_t& value) override;
    NURVO_RESULT ModRegReadMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                  uint32_t& value) override;
    NURVO_RESULT ModRegWrite(uint32_t offset, uint32_t value) override;
    NURVO_RESULT ModRegWriteMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                   uint32_t value) override;
    NURVO_RESULT RfRegRead(uint32_t offset, uint32_t& value) override;
    NURVO_RESULT RfRegReadMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                 uint32_t& value) override;
    NURVO_RESULT RfRegWrite(uint32_t offset, uint32_t value) override;
    NURVO_RESULT RfRegWriteMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                  uint32_t value) override;
    NURVO_RESULT GpsRegRead(uint32_t offset, uint32_t& value) override;
    NURVO_RESULT GpsRegReadMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                  uint32_t& value) override;
    NURVO_RESULT GpsRegWrite(uint32_t offset, uint32_t value) override;
    NURVO_RESULT GpsRegWriteMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                   uint32_t value) override;

    // Driver properties
    NURVO_RESULT PropertyGet(const char* name, KyPropScope scope, _KyPropertyValueType type,
                             uint64_t& value) override;

    // Everything else a family supplies
#define UNSUPPORTED { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT Clone(IKyHal*&, int, bool) override UNSUPPORTED
    NURVO_RESULT Open(int, int, bool) override UNSUPPORTED
    NURVO_RESULT Close() override UNSUPPORTED
    NURVO_RESULT PrepIoCtlEventsGetWait(IXpAsyncIoCtl*) override UNSUPPORTED
    NURVO_RESULT EventsGetWaitGetResult(IXpAsyncIoCtl*, int&, int&, int&) override UNSUPPORTED
    NURVO_RESULT EventsRegister(int) override UNSUPPORTED
    NURVO_RESULT EventsUnregister() override UNSUPPORTED
    NURVO_RESULT GetDeviceDriverVersion(int&, int&, int&, int&) override UNSUPPORTED
    NURVO_RESULT GetDevicePath(std::vector<std::string>&) override UNSUPPORTED
    NURVO_RESULT I2cLock(int) override UNSUPPORTED
    NURVO_RESULT I2cLock(int, int) override UNSUPPORTED
    NURVO_RESULT I2cUnlock() override UNSUPPORTED
    NURVO_RESULT I2cUnlock(int) override UNSUPPORTED
    NURVO_RESULT I2cRead(int, char*, int, int) override UNSUPPORTED
    NURVO_RESULT I2cRead(int, int, char*, int) override UNSUPPORTED
    NURVO_RESULT I2cWrite(int, char*, int, int) override UNSUPPORTED
    NURVO_RESULT I2cWrite(int, int, char*, int) override UNSUPPORTED
    NURVO_RESULT I2cWriteRead(int, char*, int, int, char*, int, int) override UNSUPPORTED
    NURVO_RESULT I2cWriteRead(int, int, char*, int, int, char*, int) override UNSUPPORTED
    NURVO_RESULT IoConfigGet(KyIoConfig*, int) override UNSUPPORTED
    NURVO_RESULT IoConfigSet(KyIoConfig*, int) override UNSUPPORTED
    NURVO_RESULT LoadPldFirmwareVariant(int) override UNSUPPORTED
    NURVO_RESULT PropertyGet(const char*, KyPropScope, char*, int&) override UNSUPPORTED
    NURVO_RESULT PowerCtrl(bool, int) override UNSUPPORTED
    NURVO_RESULT VcxoFreqGet(int&) override UNSUPPORTED
    NURVO_RESULT VcxoStateSet(bool, int, int) override UNSUPPORTED
    NURVO_RESULT VpdDeleteItem(int, const char*, int) override UNSUPPORTED
    NURVO_RESULT VpdMaxItemLength() override UNSUPPORTED
    NURVO_RESULT VpdIntMaxItemLength() override UNSUPPORTED
    NURVO_RESULT VpdReadItem(int, const char*, char*, int&, int) override UNSUPPORTED
    NURVO_RESULT VpdWriteItem(int, const char*, const char*, uint32_t, int, int) override UNSUPPORTED
    NURVO_RESULT DvbSpiDdsCtrlFunctionReg1Set(uint32_t) override UNSUPPORTED
    NURVO_RESULT DvbSpiDdsCtrlFunctionReg2Set(uint32_t) override UNSUPPORTED
    NURVO_RESULT DvbSpiDdsIoUpdate() override UNSUPPORTED
    NURVO_RESULT DvbSpiDdsFreqTuningWord0Set(uint32_t) override UNSUPPORTED
    NURVO_RESULT DemodAdcCaptEnableSet(bool) override UNSUPPORTED
    NURVO_RESULT DemodAdcGainCtrlEnableSet(bool) override UNSUPPORTED
    NURVO_RESULT DemodAdcLockGet(int&) override UNSUPPORTED
    NURVO_RESULT DemodAdcLockStepsSet(int) override UNSUPPORTED
    NURVO_RESULT DemodAdcMsWindowSet(int) override UNSUPPORTED
    NURVO_RESULT DemodAdcOffsCtrlEnableSet(bool) override UNSUPPORTED
    NURVO_RESULT DemodAdcOffsWindowSet(int) override UNSUPPORTED
    NURVO_RESULT DemodAdcOvflThresholdSet(int) override UNSUPPORTED
    NURVO_RESULT DemodAdcTestModeSet(int) override UNSUPPORTED
    NURVO_RESULT DemodAdcTWindowSet(int) override UNSUPPORTED
    NURVO_RESULT DemodAdcSpiWrite(uint8_t, uint8_t) override UNSUPPORTED
    NURVO_RESULT DemodAdcUnlockStepsSet(int) override UNSUPPORTED
    NURVO_RESULT DemodAdcWorkThresholdSet(int) override UNSUPPORTED
    NURVO_RESULT DemodIqdBypassEnableSet(bool) override UNSUPPORTED
    NURVO_RESULT DemodIqdNcoIncrSet(int) override UNSUPPORTED
    NURVO_RESULT DemodIqdLpfCoefsSet(const int*, int) override UNSUPPORTED
    NURVO_RESULT DemodIqdLpfScaleFactorSet(int) override UNSUPPORTED
    NURVO_RESULT DemodRpmIdleWinSet(int) override UNSUPPORTED
    NURVO_RESULT DemodRpmKvalSet(int) override UNSUPPORTED
    NURVO_RESULT DemodRpmMeasEnableSet(bool) override UNSUPPORTED
    NURVO_RESULT DemodRpmPowerGet(int&) override UNSUPPORTED
    NURVO_RESULT DemodRpmTempGet(int&) override UNSUPPORTED
    NURVO_RESULT DemodRpmUpdateWinSet(int) override UNSUPPORTED
    NURVO_RESULT DemodSrcEnableSet(bool) override UNSUPPORTED
    NURVO_RESULT DemodSrcRateFracSet(int) override UNSUPPORTED
    NURVO_RESULT ExclusiveAccess(int, int) override UNSUPPORTED
    NURVO_RESULT GetTable(KyPropScope, const char*, uint32_t, _KyTableEntry*, uint32_t&) override UNSUPPORTED
    NURVO_RESULT ModDdsPhaseIncrGet(int&) override UNSUPPORTED
    NURVO_RESULT ModDdsPhaseIncrSet(int) override UNSUPPORTED
    NURVO_RESULT ModDualAttnGet(int&, int&) override UNSUPPORTED
    NURVO_RESULT ModDualAttnSet(int, int) override UNSUPPORTED
    NURVO_RESULT ModFilterCoefsGet(int, int*, int) override UNSUPPORTED
    NURVO_RESULT ModFilterCoefsSet(int, int*, int) override UNSUPPORTED
    NURVO_RESULT ModIqMapTableGet(KyIqData*, int) override UNSUPPORTED
    NURVO_RESULT ModIqMapTableSet(KyIqData*, int) override UNSUPPORTED
    NURVO_RESULT ModMultiplierGet(int&) override UNSUPPORTED
    NURVO_RESULT ModMultiplierSet(int) override UNSUPPORTED
    NURVO_RESULT ModNcoPhaseIncrGet(uint64_t&) override UNSUPPORTED
    NURVO_RESULT ModNcoPhaseIncrSet(uint64_t) override UNSUPPORTED
    NURVO_RESULT ModNlcCtrlGet(bool&, int&, int&, int&, int&) override UNSUPPORTED
    NURVO_RESULT ModNlcCtrlSet(bool, int, int, int, int) override UNSUPPORTED
    NURVO_RESULT ModNoiseTypeGet(int&) override UNSUPPORTED
    NURVO_RESULT ModNoiseTypeSet(int) override UNSUPPORTED
    NURVO_RESULT ModNoiseRangeAndLevelGet(int&, int&) override UNSUPPORTED
    NURVO_RESULT ModNoiseRangeAndLevelSet(int, int) override UNSUPPORTED
    NURVO_RESULT ModPowerEnable(bool) override UNSUPPORTED
    NURVO_RESULT ModRfAmpPowerGet(bool&) override UNSUPPORTED
    NURVO_RESULT ModRfAmpPowerSet(bool) override UNSUPPORTED
    NURVO_RESULT ModRfClkFreqSelGet(int&) override UNSUPPORTED
    NURVO_RESULT ModRfClkFreqSelSet(int) override UNSUPPORTED
    NURVO_RESULT ModRfFilterSelGet(int&) override UNSUPPORTED
    NURVO_RESULT ModRfFilterSelSet(int) override UNSUPPORTED
    NURVO_RESULT ModRfPllLockLikeWrenGet(int&) override UNSUPPORTED
    NURVO_RESULT ModRfPllLockLikeEgretGet(int&) override UNSUPPORTED
    NURVO_RESULT ModRfPllLockLikePloverGet(int&) override UNSUPPORTED
    NURVO_RESULT ModRfPllLockLikeFalconGet(int&) override UNSUPPORTED
    NURVO_RESULT ModRfPllLockLikeMerlinGet(int&) override UNSUPPORTED
    NURVO_RESULT ModRfPllAbGet(int&, int&) override UNSUPPORTED
    NURVO_RESULT ModRfPllAbSet(int, int) override UNSUPPORTED
    NURVO_RESULT ModRfPllAbrGet(int&, int&, int&) override UNSUPPORTED
    NURVO_RESULT ModRfPllAbrSet(int, int, int) override UNSUPPORTED
    NURVO_RESULT ModRfPllIfmSet(int, int, int) override UNSUPPORTED
    NURVO_RESULT ModRfPllIfmGet(int&, int&, int&) override UNSUPPORTED
    NURVO_RESULT ModRfSpectralInv(bool) override UNSUPPORTED
    NURVO_RESULT ModSaturationCountClear() override UNSUPPORTED
    NURVO_RESULT ModSaturationCountGet(int&) override UNSUPPORTED
    NURVO_RESULT ModSrcCtrGet(uint32_t&, uint32_t&, uint32_t&, uint32_t&) override UNSUPPORTED
    NURVO_RESULT ModSrcCtrSet(uint32_t, uint32_t, uint32_t, uint32_t) override UNSUPPORTED
    NURVO_RESULT ModTestToneGet(bool&, int&) override UNSUPPORTED
    NURVO_RESULT ModTestToneSet(bool, int) override UNSUPPORTED
    NURVO_RESULT ModTripleAttnGet(int&, int&, int&) override UNSUPPORTED
    NURVO_RESULT ModTripleAttnSet(int, int, int) override UNSUPPORTED
    NURVO_RESULT ModUserLevelLikePlover(bool) override UNSUPPORTED
    NURVO_RESULT MultiModRfLevelSet(int, int, int, int, int, int) override UNSUPPORTED
    NURVO_RESULT NwAdminStatusGet(int, bool&) override UNSUPPORTED
    NURVO_RESULT NwAdminStatusSet(int, bool) override UNSUPPORTED
    NURVO_RESULT NwSpeedGet(int, bool&, int&) override UNSUPPORTED
    NURVO_RESULT NwSpeedSet(int, bool, int) override UNSUPPORTED
    NURVO_RESULT NwMacAddressGet(int, uint8_t*) override UNSUPPORTED
    NURVO_RESULT NwTxChannelAttach(int&) override UNSUPPORTED
    NURVO_RESULT NwTxFlagsClear(int, int) override UNSUPPORTED
    NURVO_RESULT NwTxChannelDetach(int) override UNSUPPORTED
    NURVO_RESULT NwTxFlagsGet(int, int&, int&) override UNSUPPORTED
    NURVO_RESULT NwTxReset(int) override UNSUPPORTED
    NURVO_RESULT NwTxTxControlSet(int, int) override UNSUPPORTED
    NURVO_RESULT NwRxChannelAttach(int&) override UNSUPPORTED
    NURVO_RESULT NwRxFlagsClear(int, int) override UNSUPPORTED
    NURVO_RESULT NwRxChannelDetach(int) override UNSUPPORTED
    NURVO_RESULT NwRxFlagsGet(int, int&, int&) override UNSUPPORTED
    NURVO_RESULT NwRxIpParsGet(int, KyIpPars2*) override UNSUPPORTED
    NURVO_RESULT NwRxIpStatGet(int, KyIpStat*) override UNSUPPORTED
    NURVO_RESULT NwRxIpParsSet(int, KyIpPars2*) override UNSUPPORTED
    NURVO_RESULT NwRxModeSet(int, int) override UNSUPPORTED
    NURVO_RESULT NwRxStatusGet(int, int&, int&) override UNSUPPORTED
    NURVO_RESULT NwRxTsRateGet(int, int&) override UNSUPPORTED
    NURVO_RESULT NwRxReset(int) override UNSUPPORTED
    NURVO_RESULT NwRxRxControlSet(int, int) override UNSUPPORTED
    NURVO_RESULT ProgItfExclusiveAccess(int, int) override UNSUPPORTED
    NURVO_RESULT Read(char*, int, int*) override UNSUPPORTED
    NURVO_RESULT RxAdcSampleRateSet(int) override UNSUPPORTED
    NURVO_RESULT RxClearFlags(int) override UNSUPPORTED
    NURVO_RESULT RxClkFrequencyGet(int&) override UNSUPPORTED
    NURVO_RESULT RxEqualise(int) override UNSUPPORTED
    NURVO_RESULT RxFlagsGet(int&, int&) override UNSUPPORTED
    NURVO_RESULT RxGenrefStateGet(int, bool&, bool&) override UNSUPPORTED
    NURVO_RESULT RxReset(int) override UNSUPPORTED
    NURVO_RESULT RxStatusGet(int&, int&, int&) override UNSUPPORTED
    NURVO_RESULT RxTsRateBpsGet(int&) override UNSUPPORTED
    NURVO_RESULT RxViolCountGet(int&) override UNSUPPORTED
    NURVO_RESULT SharedBufAlloc(int, int, int, int, char*) override UNSUPPORTED
    NURVO_RESULT SharedBufFree(int, int) override UNSUPPORTED
    NURVO_RESULT SharedBufRead(char*, int, int) override UNSUPPORTED
    NURVO_RESULT SharedBufWrite(char*, int, int) override UNSUPPORTED
    NURVO_RESULT TargetIdGet(int&, int&) override UNSUPPORTED
    NURVO_RESULT TxClearFlags(int) override UNSUPPORTED
    NURVO_RESULT TxExitLoadGet(int&) override UNSUPPORTED
    NURVO_RESULT TxExtClkFreqGet(int&) override UNSUPPORTED
    NURVO_RESULT TxFailsafeAliveSet() override UNSUPPORTED
    NURVO_RESULT TxFailsafeAliveSet(int) override UNSUPPORTED
    NURVO_RESULT TxFailsafeConfigSet(bool, int) override UNSUPPORTED
    NURVO_RESULT TxFailsafeConfigSet(int, bool, int) override UNSUPPORTED
    NURVO_RESULT TxFailsafeInfoGet(bool&, int&, bool&) override UNSUPPORTED
    NURVO_RESULT TxFailsafeInfoGet(int, bool&, int&, bool&) override UNSUPPORTED
    NURVO_RESULT TxFlagsGet(int&, int&) override UNSUPPORTED
    NURVO_RESULT TxNcoPhaseModGet(uint32_t&) override UNSUPPORTED
    NURVO_RESULT TxNcoPhaseModSet(uint32_t) override UNSUPPORTED
    NURVO_RESULT TxPowerSet(int) override UNSUPPORTED
    NURVO_RESULT TxRateLock2InputGet(bool&, int&) override UNSUPPORTED
    NURVO_RESULT TxRateLock2InputSet(bool, int) override UNSUPPORTED
    NURVO_RESULT TxReset(int) override UNSUPPORTED
    NURVO_RESULT Write(char*, int, int*) override UNSUPPORTED
    NURVO_RESULT RegBulkWrite(KyAddrDataPair*, int) override UNSUPPORTED
    NURVO_RESULT IoCtlAsync(IXpAsyncIoCtl*) override UNSUPPORTED
    NURVO_RESULT CancelIoCtl(IXpAsyncIoCtl*) override UNSUPPORTED
    NURVO_RESULT WaitIoCtl(IXpAsyncIoCtl*) override UNSUPPORTED
    NURVO_RESULT WaitIoCtl(const std::vector<IXpAsyncIoCtl*>&, int&) override UNSUPPORTED
    NURVO_RESULT VpdReadRaw(int, uint8_t*, uint32_t, uint32_t&, int) override UNSUPPORTED
    NURVO_RESULT VpdWriteRaw(int, const uint8_t*, uint32_t, uint32_t, int) override UNSUPPORTED
    NURVO_RESULT EepromProtect() override UNSUPPORTED
    NURVO_RESULT EepromProtectClear() override UNSUPPORTED
    NURVO_RESULT RefClkRegGet(char*&) override UNSUPPORTED
    NURVO_RESULT TxLoopBackModeSet(int) override UNSUPPORTED
#undef UNSUPPORTED

private:
    NURVO_RESULT DoRead(Window window, uint32_t offset, uint32_t& value);
    NURVO_RESULT DoWrite(Window window, uint32_t offset, uint32_t value);
    NURVO_RESULT DoReadMasked(Window window, uint32_t offset, uint32_t mask, uint32_t shift,
                              uint32_t& value);
    NURVO_RESULT DoWriteMasked(Window window, uint32_t offset, uint32_t mask, uint32_t shift,
                               uint32_t value);
    // Counts the access and checks its offset; the failure code when the
    // access is not to happen.
    NURVO_RESULT Admit(uint32_t offset);
    RegBlock Block(Window window) const;
    // The register's contents, or the next scripted value (which it keeps).
    uint32_t Load(Window window, uint32_t offset);

    std::array<std::array<uint32_t, WINDOW_SIZE / 4>, WINDOW_COUNT> m_Memory{};
    std::map<std::pair<int, uint32_t>, std::deque<uint32_t>> m_ScriptedReads;
    std::vector<Access> m_Accesses;
    int m_FailIndex = -1;
    NURVO_RESULT m_FailCode = NURVO_OK;
    std::map<std::string, uint64_t> m_Properties;
    std::map<std::string, NURVO_RESULT> m_PropertyFailures;
    std::vector<std::string> m_PropertiesRead;
    std::vector<KyPropScope> m_PropertyScopes;
};

#endif // NURVO_TESTSUPPORT_MEMORYHAL_H
