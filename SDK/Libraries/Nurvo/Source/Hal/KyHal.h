// Base class of every family's hardware layer.
//
// KyHal supplies the defaults of the hardware-layer operations: most answer
// NURVO_E_NOT_SUPPORTED, the demodulator operations go to the layer's
// demodulation-service client, and the receiver, transmitter, modulator, SFN,
// GPS, LED, RF-DAC and reference-clock operations are implemented once over
// the family's register windows (Reg, Rx, Tx, Mod, Rf and Gps quartets).
// Operations without a default stay pure: every family implements them.
//
// The base holds no lock: callers serialise per channel.
#ifndef NURVO_HAL_KYHAL_H
#define NURVO_HAL_KYHAL_H

#include "Hal/DriverUtils.h"
#include "Hal/IKyHal.h"

// A forward declaration is enough because only a pointer is held; the families need not include
// the client's interface to derive from KyHal.
class IDemodService;

// Joins the two interfaces, so one family object can be handed out as either. Where both declare
// the same operation, a single override here or in the family serves both. The class stays
// abstract through its pure operations and is used only as a base.
class KyHal : public IKyHal, public IKyHalInt
{
public:
    // Creates the demodulation-service client but reads no property and no register: the family's
    // virtual functions are not reachable while its base is being built.
    KyHal();
    // Deletes the client. It runs after the destructor of the family, so the client still exists
    // while the family cleans up.
    ~KyHal() override;
    // Copying is deleted because m_pDemodSvcClient is an owning raw pointer: two copies would
    // delete the same client twice.
    KyHal(const KyHal&) = delete;
    KyHal& operator=(const KyHal&) = delete;

    // Reads the capability properties of the port into the base's fields;
    // a device-level layer (port < 0) reads nothing. A family calls it from
    // its initialisation, once PropertyGet works.
    NURVO_RESULT CommonInit(int port);

    // The four static helpers forward to DriverUtils under the name of this class. They use no
    // state of a layer, so they can be called before any layer exists.
    static NURVO_RESULT PrepIoConfigForDriver(const KyIoConfig& config, _KyIoctlIoConfig& record)
    {
        return DriverUtils::PrepIoConfigForDriver(config, record);
    }
    // The opposite direction to PrepIoConfigForDriver: the parts of a driver record come in one by
    // one and the library's configuration is the output.
    static NURVO_RESULT PrepIoConfigForNurvo(int driverPort, const char* group, const char* value,
                                             const char* subValue, const int64_t* extra,
                                             KyIoConfig& config)
    {
        return DriverUtils::PrepIoConfigForNurvo(driverPort, group, value, subValue, extra, config);
    }
    // Takes the driver's code for a video standard and returns the library's. Both are plain int,
    // so the compiler does not notice a code that goes the wrong way.
    static int KyVidStd2NurvoVidStd(int driverCode)
    {
        return DriverUtils::KyVidStd2NurvoVidStd(driverCode);
    }
    // The reverse of KyVidStd2NurvoVidStd, for codes on their way to the driver.
    static int NurvoVidStd2KyVidStd(int libraryCode)
    {
        return DriverUtils::NurvoVidStd2KyVidStd(libraryCode);
    }

    //-------------------------------------------------------------------------
    // Operations that both interfaces declare

    // VPD
    NURVO_RESULT VpdDeleteItem(int section, const char* keyword, int port) override = 0;
    // The length is a reference, whereas VpdWriteItem takes its length by value, so the caller
    // needs a variable for it. These operations are repeated here although they stay pure: a call
    // through KyHal would otherwise find the name in both interfaces and be ambiguous.
    NURVO_RESULT VpdReadItem(int section, const char* keyword, char* buffer, int& length,
                             int port) override = 0;
    NURVO_RESULT VpdWriteItem(int section, const char* keyword, const char* value,
                              uint32_t length, int flags, int port) override = 0;

    // Register access: the general window of the family
    NURVO_RESULT RegBulkWrite(KyAddrDataPair* pairs, int count) override = 0;
    // Has to be declared beside the indexed form, since one RegRead in this class hides all those
    // of the interfaces. The same holds in a family: its own RegRead hides the indexed one for
    // calls through the family's type.
    NURVO_RESULT RegRead(uint32_t offset, uint32_t& value) override = 0;
    // The arguments run offset, mask, shift, then the value. The first three share one type, so a
    // swapped mask and shift compile without a complaint.
    NURVO_RESULT RegReadMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                               uint32_t& value) override = 0;
    NURVO_RESULT RegWrite(uint32_t offset, uint32_t value) override = 0;
    // All four arguments have the same type; the order is offset, mask, shift, value, as in the
    // masked write of each other window.
    NURVO_RESULT RegWriteMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                uint32_t value) override = 0;
    // The forms with an extra index: no family has them.
    NURVO_RESULT RegRead(uint32_t offset, uint32_t& value, int index) override;
    // Answers NURVO_E_NOT_SUPPORTED and leaves the value as it was. Only the extra argument
    // separates it from the pure form, so an index added by mistake turns a working read into a
    // failing one.
    NURVO_RESULT RegReadMasked(uint32_t offset, uint32_t mask, uint32_t shift, uint32_t& value,
                               int index) override;
    // The third argument is the index, not a mask; a masked write needs at least four arguments.
    NURVO_RESULT RegWrite(uint32_t offset, uint32_t value, int index) override;
    NURVO_RESULT RegWriteMasked(uint32_t offset, uint32_t mask, uint32_t shift, uint32_t value,
                                int index) override;
    // Works on whole command and reply buffers instead of an offset and a value. The default
    // touches neither buffer.
    NURVO_RESULT RegisterCmd(uint8_t* command, uint32_t length, uint8_t* reply,
                             uint32_t& replyLength) override;

    // Receive and transmit windows of the family
    NURVO_RESULT RxRegRead(uint32_t offset, uint32_t& value) override = 0;
    // The receive window has its own offsets, so an offset for RegRead must not be used here.
    // Shared code picks the window with the Window enumeration below.
    NURVO_RESULT RxRegReadMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                 uint32_t& value) override = 0;
    NURVO_RESULT RxRegWrite(uint32_t offset, uint32_t value) override = 0;
    NURVO_RESULT RxRegWriteMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                  uint32_t value) override = 0;
    NURVO_RESULT TxRegRead(uint32_t offset, uint32_t& value) override = 0;
    // The transmit counterpart of RxRegReadMasked, with the same argument order. Together with the
    // plain and the write forms it completes the quartet that the shared transmitter code relies
    // on.
    NURVO_RESULT TxRegReadMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                 uint32_t& value) override = 0;
    NURVO_RESULT TxRegWrite(uint32_t offset, uint32_t value) override = 0;
    NURVO_RESULT TxRegWriteMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                  uint32_t value) override = 0;

    // Tables
    NURVO_RESULT GetTable(KyPropScope scope, const char* name, uint32_t maxEntries,
                          _KyTableEntry* entries, uint32_t& count) override = 0;

    // I2C
    NURVO_RESULT I2cLock(int timeout) override = 0;
    // With a single argument I2cLock takes a timeout, while I2cUnlock with a single argument takes
    // a port. Passing just a port to I2cLock compiles, but chooses the form without a port and
    // reads the number as the timeout.
    NURVO_RESULT I2cLock(int port, int timeout) override = 0;
    NURVO_RESULT I2cUnlock() override = 0;
    // Releases the lock of the named port and so pairs with the two-argument I2cLock.
    NURVO_RESULT I2cUnlock(int port) override = 0;
    // Here the address comes first and the timeout last.
    NURVO_RESULT I2cRead(int address, char* buffer, int length, int timeout) override = 0;
    // Also has four arguments, but starts with the port and has no timeout. The position of the
    // buffer, third instead of second, is what selects this overload.
    NURVO_RESULT I2cRead(int port, int address, char* buffer, int length) override = 0;
    NURVO_RESULT I2cWrite(int address, char* buffer, int length, int timeout) override = 0;
    NURVO_RESULT I2cWrite(int port, int address, char* buffer, int length) override = 0;
    // Describes a write followed by a read, each with its own address, buffer and length. This
    // form ends with a timeout.
    NURVO_RESULT I2cWriteRead(int addressWrite, char* bufferWrite, int lengthWrite,
                              int addressRead, char* bufferRead, int lengthRead,
                              int timeout) override = 0;
    // Seven arguments again, but the port leads and the timeout is gone. As with I2cRead, the
    // positions of the buffers tell the two forms apart.
    NURVO_RESULT I2cWriteRead(int port, int addressWrite, char* bufferWrite, int lengthWrite,
                              int addressRead, char* bufferRead, int lengthRead) override = 0;

    // Memory test
    NURVO_RESULT MemTestInit(uint16_t offset, uint32_t memories, int count) override;
    // The default does not set the output, so an old number in it must not be taken for a result.
    // The same goes for the other outputs of the not-supported operations.
    NURVO_RESULT MemTestErrorsGet(uint16_t& failed) override;
    NURVO_RESULT MemTestStart() override;
    NURVO_RESULT MemTestStop() override;
    // The timeout is in milliseconds. The default returns at once, without waiting.
    NURVO_RESULT MemTestWaitReady(int timeoutMs) override;

    // Network test data
    NURVO_RESULT NwTxNdisRawIpPcktWrite(uint8_t* packet, int length) override;
    NURVO_RESULT NwLoopbackEnable(bool enable) override;

    // Tests and PHY
    NURVO_RESULT ExecuteTest(uint32_t test, uint32_t par1, uint32_t par2,
                             uint32_t& result) override;
    NURVO_RESULT GetApplication(uint32_t& application) override;
    NURVO_RESULT GetMacCounter(int port, uint32_t counter, uint64_t& value) override;
    NURVO_RESULT GetPhyRegister(int port, uint32_t address, uint32_t& value) override;
    NURVO_RESULT SetApplication(uint32_t application, uint32_t flags) override;
    NURVO_RESULT SetPhyRegister(int port, uint32_t address, uint32_t value) override;

    // Firmware and memory-test mode
    NURVO_RESULT RebootFirmware(int delay) override;
    NURVO_RESULT SetMemoryTestMode(bool on) override;
    // The count of written bytes is separate from the result; the default leaves it unset, so it
    // means nothing after NURVO_E_NOT_SUPPORTED.
    NURVO_RESULT UploadFirmware(uint8_t* image, uint32_t length, uint32_t address,
                                uint32_t& written) override;

    // Loop-back
    NURVO_RESULT RxLoopBackModeSet(int mode) override;
    NURVO_RESULT WriteLoopBackData(char* buffer, int length) override;
    NURVO_RESULT ReadLoopBackData(char* buffer, int length) override;

    //-------------------------------------------------------------------------
    // Defaults of the hardware-layer interface

    // Fan, temperature, port maps, power of the modulator output
    NURVO_RESULT GetFanSpeed(int fan, int& speed) override;
    NURVO_RESULT GetTemperature(int sensor, int& temperature) override;
    NURVO_RESULT PortMapGet(std::vector<KyPortMap>& map) override;
    // The three PortMapGet forms are independent defaults: none calls another, so a family that
    // overrides one does not gain the others.
    NURVO_RESULT PortMapGet(int typeNumber, std::vector<KyPortMap>& map) override;
    NURVO_RESULT PortMapGet(int typeNumber, int subDvc, std::vector<KyPortMap>& map) override;

    // Reference-clock counter: a 54 MHz count derived from the system clock
    NURVO_RESULT GetRefClkCnt(int& count) override;
    // At 54 MHz a 32-bit count wraps after about 79.5 seconds (4,294,967,296 / 54,000,000), and a
    // signed int turns negative after half of that. Longer intervals need this 64-bit form.
    NURVO_RESULT GetRefClkCnt(uint64_t& count) override;

    // LEDs
    NURVO_RESULT LedControl(int state) override;
    NURVO_RESULT RxLedControl(int state) override;
    NURVO_RESULT TxLedControl(int state) override;

    // Demodulator: passed to the demodulation-service client
    NURVO_RESULT DemodAgcReset(int value) override;
    NURVO_RESULT DemodAntPowerSet(int power) override;
    // Not passed to the client, unlike the rest of the scan operations: the default answers
    // NURVO_E_NOT_SUPPORTED and leaves the count and the array alone.
    NURVO_RESULT DemodBlindScan(int maxTransmitters, int& count, KyTransmitter* transmitters,
                                int64_t freqStepHz, int64_t startFreqHz,
                                int64_t endFreqHz) override;
    // The scan form that the client does carry out. The opaque pointer is the caller's own and is
    // handed on with the callback.
    NURVO_RESULT DemodBlindScan(KyBsProgressCallback callback, void* opaque,
                                const KyDemodPars& pars, int64_t freqStepHz, int64_t startFreqHz,
                                int64_t endFreqHz) override;
    NURVO_RESULT DemodBlindScanCancel() override;
    NURVO_RESULT DemodConstellationPointsGet(int numPoints, KyConstelPoint* points,
                                             int streamId) override;
    NURVO_RESULT DemodControlGet(int& modType, int& parXtra0, int& parXtra1,
                                 int& parXtra2) override;
    // Takes one object in place of the four integers. The setter below also wants a modifiable
    // object, so a temporary or a const one does not bind to it.
    NURVO_RESULT DemodControlGet(KyDemodPars& pars) override;
    NURVO_RESULT DemodControlSet(int modType, int parXtra0, int parXtra1, int parXtra2) override;
    NURVO_RESULT DemodControlSet(KyDemodPars& pars) override;
    NURVO_RESULT DemodEqualise(int setting) override;
    NURVO_RESULT DemodErrorStatsModeSet(int mode1, int mode2) override;
    NURVO_RESULT DemodCallbackRegisterEvents(IKyDemodEvent* handler, int64_t mask) override;
    NURVO_RESULT DemodGetStatistics(int count, KyStatistic* stats) override;
    NURVO_RESULT DemodGetSupportedStatistics(int& count, KyStatistic* stats) override;
    // The client is made unconnected, so this comes before the other demodulator calls. It also
    // fails when the version of the service does not pass the client's check.
    NURVO_RESULT DemodInit(int64_t serial, int port, int typeNumber) override;
    NURVO_RESULT DemodLnbBurstSend(int burst) override;
    // The message is const and the reply is not, and only the length of the reply is a reference.
    NURVO_RESULT DemodLnbDiseqcMessageSend(const uint8_t* message, int messageLength,
                                           uint8_t* reply, int& replyLength) override;
    NURVO_RESULT DemodLnbEnable(bool enable) override;
    NURVO_RESULT DemodLnbToneEnable(bool enable) override;
    NURVO_RESULT DemodLnbVoltageSet(int voltage) override;
    // Gives the raw version numbers; DemodInit is the one that also judges them.
    NURVO_RESULT DemodServiceVersion(int& major, int& minor, int& bugFix, int& build) override;
    NURVO_RESULT DemodSpectrumScan(KySpsProgressCallback callback, void* opaque, int scanType,
                                   int64_t freqStepHz, int64_t startFreqHz,
                                   int64_t endFreqHz) override;
    NURVO_RESULT DemodSpectrumScanCancel() override;
    NURVO_RESULT DemodStreamSelGet(KyDvbC2StreamSelPars& pars) override;
    NURVO_RESULT DemodStreamSelGet(KyDvbT2StreamSelPars& pars) override;
    NURVO_RESULT DemodStreamSelSet(KyDvbC2StreamSelPars& pars) override;
    NURVO_RESULT DemodStreamSelSet(KyDvbT2StreamSelPars& pars) override;
    NURVO_RESULT DemodStatisticsPollingEnable(bool enable) override;
    NURVO_RESULT DemodTuneParsGet(KyTunePars* pars) override;
    NURVO_RESULT DemodTuneParsSet(KyTunePars* pars) override;
    NURVO_RESULT DemodTunerFrequencyGet(int64_t& frequencyHz, int tunerId) override;
    NURVO_RESULT DemodTunerFrequencySet(int64_t frequencyHz, int tunerId) override;
    NURVO_RESULT DemodTune(int64_t frequencyHz, int modType, int parXtra0, int parXtra1,
                           int parXtra2) override;
    NURVO_RESULT DemodTune(int64_t frequencyHz, KyDemodPars& pars) override;
    NURVO_RESULT DemodTuningModeSet(int mode) override;

    // GPS
    NURVO_RESULT Gps10MHzStatusGet(int& status) override;
    // Clears what Gps1ppsErrorsGet reports, so a reader that wants the count must fetch it before
    // this call.
    NURVO_RESULT Gps1ppsErrorsClear() override;
    NURVO_RESULT Gps1ppsErrorsGet(int& errors) override;
    NURVO_RESULT Gps1ppsStatusGet(int& status) override;
    NURVO_RESULT Gps1ppsToleranceGet(int& tolerance) override;
    NURVO_RESULT Gps1ppsToleranceSet(int tolerance) override;
    NURVO_RESULT GpsTimeGet(int& time) override;
    // The number of arguments selects the form; this one delivers the guard value together with
    // the time.
    NURVO_RESULT GpsTimeGet(int& time, int& guard) override;

    // HDMI transmitter
    NURVO_RESULT HdmiTxGetStatus(KyHdmiTxStatus& status) override;
    // One of the HDMI operations, all of which are unsupported by default. A family with an HDMI
    // output overrides them, and other families need no code for them.
    NURVO_RESULT HdmiTxGetVidStdIndex(int index, KyHdmiVidStd& vidStd) override;
    NURVO_RESULT HdmiTxSetVidMod(int mode) override;
    NURVO_RESULT HdmiTxSetColorimetry(int colorimetry, int extended) override;
    NURVO_RESULT HdmiTxGetColorimetry(int& colorimetry, int& extended) override;
    NURVO_RESULT HdmiTxForceTestPicture(bool force) override;
    NURVO_RESULT HdmiTxForceMonitorDetected(bool force) override;
    NURVO_RESULT HdmiTxReleaseForcedStates(uint32_t states) override;
    NURVO_RESULT HdmiTxSetAudioChannel(int channel, int standard, int rate) override;
    NURVO_RESULT HdmiTxGetAudioChannel(int& channel, int& standard, int& rate) override;
    NURVO_RESULT HdmiTxDisableEdidCheck(bool disable) override;
    NURVO_RESULT HdmiTxDisableOutput(bool disable) override;
    NURVO_RESULT HdmiTxGetEdidData(int block, uint8_t* data) override;
    NURVO_RESULT HdmiTxSetEdidData(int block, uint8_t* data, int length) override;

    // RF DAC serial access
    NURVO_RESULT ModAd9129Read(uint32_t address, uint8_t& data) override;
    // The RF-DAC operations act on one serial interface. As the base holds no lock, the caller
    // must keep two threads from mixing their accesses.
    NURVO_RESULT ModAd9129Reset() override;
    NURVO_RESULT ModAd9129SpiWait() override;
    NURVO_RESULT ModAd9129Write(uint32_t address, uint8_t data) override;
    // Takes a buffer and its length, whereas ModAd9129Write sends a single byte by value.
    NURVO_RESULT ModAd9789Write(uint32_t address, int length, uint8_t* data) override;

    // Modulator
    NURVO_RESULT ModChannelLevelGet(uint32_t& level) override;
    NURVO_RESULT ModChannelLevelSet(uint32_t level) override;
    NURVO_RESULT ModCodeRateGet(int& rate) override;
    NURVO_RESULT ModCodeRateSet(int rate) override;
    NURVO_RESULT ModDacIfModeGet(int& mode) override;
    NURVO_RESULT ModDacIfModeSet(int mode) override;
    NURVO_RESULT ModDacIfGainGet(int& gain) override;
    NURVO_RESULT ModDacIfGainSet(int gain) override;
    NURVO_RESULT ModDacIfResetDetClear() override;
    NURVO_RESULT ModDacIfResetDetGet(bool& detected) override;
    NURVO_RESULT ModDataDirectModeGet(bool& direct) override;
    NURVO_RESULT ModDataDirectModeSet(bool direct) override;
    NURVO_RESULT ModIntPolModeGet(int& mode) override;
    NURVO_RESULT ModIntPolModeSet(int mode) override;
    NURVO_RESULT ModIqMappingGet(int& mapping) override;
    NURVO_RESULT ModIqMappingSet(int mapping) override;
    // The place and width of the field depend on the model, as the two model constants below show.
    // The family must therefore have set m_TypeNumber, which is -1 until then.
    NURVO_RESULT ModModTypeGet(int& modType) override;
    NURVO_RESULT ModModTypeSet(int modType) override;
    NURVO_RESULT ModMuteIQ(bool muteI, bool muteQ) override;
    // Unsupported by default, as is its setter. The similarly named global-gain pair below belongs
    // to the shared modulator code and has an unsigned value.
    NURVO_RESULT ModOutputGainGet(int& gain) override;
    NURVO_RESULT ModOutputGainSet(int gain) override;
    NURVO_RESULT ModOutputGlobalGainGet(uint32_t& gain) override;
    NURVO_RESULT ModOutputGlobalGainSet(uint32_t gain) override;
    NURVO_RESULT ModOutputLevelGet(int& level) override;
    NURVO_RESULT ModOutputLevelSet(int level) override;
    NURVO_RESULT ModOutputLevelForDacVgaGet(int& level) override;
    NURVO_RESULT ModOutputLevelForDacVgaSet(int level) override;
    NURVO_RESULT ModOutputLevelOffsetGet(int& offset) override;
    NURVO_RESULT ModOutputLevelOffsetSet(int offset) override;
    NURVO_RESULT ModPhaseNoiseControlGet(bool& enable) override;
    NURVO_RESULT ModPhaseNoiseControlSet(bool enable) override;
    NURVO_RESULT ModPhaseNoiseGainGet(int& gain) override;
    NURVO_RESULT ModPhaseNoiseGainSet(int gain) override;
    // This and the two N-divider operations are the PLL part of the modulator that only a family
    // can supply; their defaults answer NURVO_E_NOT_SUPPORTED.
    NURVO_RESULT ModRfPllLockLikeHeronGet(int& lock) override;
    NURVO_RESULT ModRfPllNDivGet(int& nDiv) override;
    NURVO_RESULT ModRfPllNDivSet(int nDiv) override;
    NURVO_RESULT ModRollOffFactorGet(int& rollOff) override;
    NURVO_RESULT ModRollOffFactorSet(int rollOff) override;
    NURVO_RESULT ModSingleAttnGet(int& attn) override;
    NURVO_RESULT ModSingleAttnSet(int attn) override;
    NURVO_RESULT ModSpectralInv(bool invert) override;
    NURVO_RESULT ModTestPatternGet(int& pattern) override;
    NURVO_RESULT ModTestPatternSet(int pattern) override;

    // Network ports
    NURVO_RESULT NwTxIpParsSet(int channel, KyIpPars2* pars, uint8_t* dstMac1,
                               uint8_t* dstMac2) override;
    NURVO_RESULT NwRxSetupBuffers(int channel, int par1, int par2, int par3, int par4,
                                  int par5) override;

    // Port open
    NURVO_RESULT OpenPort(int port, bool exclusive) override;

    // Receiver
    NURVO_RESULT RxAsiStatusGet(int& status1, int& status2, int& status3) override;
    NURVO_RESULT RxControlSet(int control) override;
    NURVO_RESULT RxControlGet(int& control) override;
    NURVO_RESULT RxFifoLoadGet(int& load) override;
    // The size is kept in m_RxFifoMaxSize after the first read, so it is meant for a limit that
    // does not change while the layer is open.
    NURVO_RESULT RxFifoMaxSizeGet(int& size) override;
    NURVO_RESULT RxModeSdiGet(int& mode) override;
    NURVO_RESULT RxModeSdiSet(int mode) override;
    NURVO_RESULT RxModeTsGet(int& mode) override;
    NURVO_RESULT RxModeTsSet(int mode) override;
    NURVO_RESULT RxPolarityControl(int polarity) override;
    NURVO_RESULT RxSdi10BitModeSet(bool tenBit) override;

    // SFN
    NURVO_RESULT SfnAllowedTimeDiffGet(int& timeDiff) override;
    NURVO_RESULT SfnAllowedTimeDiffSet(int timeDiff) override;
    NURVO_RESULT SfnEnableGet(bool& enable) override;
    NURVO_RESULT SfnEnableSet(bool enable) override;
    NURVO_RESULT SfnStatusFlagsClear(int flags) override;
    NURVO_RESULT SfnStatusFlagsGet(int& status, int& flags) override;
    NURVO_RESULT SfnMaxTimeDiffGet(int& timeDiff) override;

    // Transmitter
    NURVO_RESULT TxControlGet(int& control) override;
    NURVO_RESULT TxControlSet(int control) override;
    NURVO_RESULT TxFifoLoadGet(int& load) override;
    // Gives the upper limit, cached in m_TxFifoMaxSize. TxFifoSizeGet below concerns the size in
    // use, which TxFifoSizeSet can change and which has no cache here.
    NURVO_RESULT TxFifoSizeMaxGet(int& size) override;
    NURVO_RESULT TxFifoSizeGet(int& size) override;
    NURVO_RESULT TxFifoSizeSet(int size) override;
    // Two outputs belong to one mode; the setter takes the same pair in the same order, so a mode
    // that was read can be written back as it is.
    NURVO_RESULT TxModeSdiGet(int& mode, int& second) override;
    NURVO_RESULT TxModeSdiSet(int mode, int second) override;
    NURVO_RESULT TxModeTsGet(int& mode, int& second) override;
    NURVO_RESULT TxModeTsSet(int mode, int second) override;
    NURVO_RESULT TxNcoPhaseIncrGet(uint32_t& increment) override;
    NURVO_RESULT TxNcoPhaseIncrSet(uint32_t increment) override;
    NURVO_RESULT TxPolaritySet(int polarity) override;

protected:
    // Type numbers whose modulation-type field has the short layout (bits 4-7
    // of Mod register 0x28, with their own read table), and the one model
    // whose field is the wide one (bits 16-21 of Mod register 0x2C).
    static const int m_ModTypeShortFieldModels[2];
    // Bits 16-21 make six bits, with field values 0 to 63; the short layout has four bits, with
    // values 0 to 15. The two kinds of model must not be mixed up, since the registers differ as
    // well.
    static const int m_ModTypeWideFieldModel;

    // Set in the constructor and used without a test by the demodulator defaults, so a family must
    // not delete or clear it.
    IDemodService* m_pDemodSvcClient;  // owned; made unconnected
    // This flag and the others marked "CAP_" stay false until CommonInit has read them. A family
    // that decides by them must call CommonInit first.
    bool m_TimeStamp64;       // "CAP_TIMESTAMP64"
    bool m_SdiTime;           // "CAP_SDITIME"
    bool m_DvbRaw10B;         // "CAP_DVBRAW10B"
    // CommonInit does not touch this one; a family that never sets it counts as having no GPS
    // registers.
    bool m_HasGpsRegs;        // set by a family that finds the GPS register block
    bool m_TxOnTime;          // "CAP_TXONTIME"
    // Three states rather than a boolean, so "not available" can be told from "available in
    // bytes". A test for non-zero would take -1 for a width.
    int m_LoopBack32bTx;      // "TESTING_LOOP_BACK_32B_TX": -1 none, 1 32-bit words, else bytes
    int m_LoopBack32bRx;      // "TESTING_LOOP_BACK_32B_RX"
    // False when the property is missing as well as when it is zero; the two cases cannot be told
    // apart afterwards.
    bool m_HwSupportsTxNull;  // "HARDWARE_SUPPORTS_TXNULL"
    // The marker -1 cannot be a real size, while 0 could be one, so a test for "not yet read" has
    // to compare with -1.
    int m_RxFifoMaxSize;      // cache; -1 until read
    int m_TxFifoMaxSize;      // cache; -1 until read
    // Selects the model-specific register layouts, so it has to be right before the modulation
    // type is read or written.
    int m_TypeNumber;         // set by the family when it opens
    int m_DeviceId;           // first PCI identity word; set by the family

private:
    // Names the register windows, so that the shared code can be written once and pick the
    // family's matching read and write functions by a parameter. An offset has a meaning only
    // together with its window.
    enum class Window { General, Rx, Tx, Mod, Rf, Gps };

    // The single entry for plain reads of the shared code. The private helpers are not virtual;
    // the families shape their effect through the window functions.
    NURVO_RESULT WinRead(Window window, uint32_t offset, uint32_t& value);
    NURVO_RESULT WinWrite(Window window, uint32_t offset, uint32_t value);
    // Takes the window first and then the same order as the masked functions: offset, mask, shift,
    // value.
    NURVO_RESULT WinReadField(Window window, uint32_t offset, uint32_t mask, uint32_t shift,
                              uint32_t& value);
    // A masked write of value, cut to the field, so that no bit outside the
    // mask changes whatever the family's masked write does with extra bits.
    NURVO_RESULT WinWriteField(Window window, uint32_t offset, uint32_t mask, uint32_t shift,
                               uint32_t value);
    // The window, the offset and the number of the override bit are parameters, so one function
    // can serve LEDs that sit in different registers.
    NURVO_RESULT SetLed(Window window, uint32_t offset, int overrideBit, int state);
    // The cache is passed by reference, so the caller must pair it with the window:
    // m_RxFifoMaxSize with Rx and m_TxFifoMaxSize with Tx. A wrong pair would store one
    // direction's size as the other's.
    NURVO_RESULT FifoMaxSizeGet(Window window, int& cache, int& size);
    // The offset and the mask are parameters because the serial interfaces have their own status
    // registers and ready bits.
    NURVO_RESULT RfSerialWait(uint32_t offset, uint32_t readyMask);
    // A field read through map, which stores it and answers false for a
    // field value it does not know (NURVO_E_INTERNAL).
    template <class Map>
    NURVO_RESULT WinReadFieldWith(Window window, uint32_t offset, uint32_t mask, uint32_t shift,
                                  Map map);
    // The registers deliver uint32_t, while the getters of the interface have outputs of several
    // types. The template converts in one place, so the getters need no temporary variable of
    // their own.
    template <class T>
    NURVO_RESULT WinReadAs(Window window, uint32_t offset, T& value);
    // The same in the GPS window, on layers that have it.
    template <class Map>
    NURVO_RESULT GpsReadFieldWith(uint32_t offset, uint32_t mask, uint32_t shift, Map map);
    // The count must be passed along because an array reaches the function as a bare pointer: 2
    // for the short-field models, 1 for the address of the single wide-field model.
    bool IsModel(const int* models, int count) const;
};

#endif // NURVO_HAL_KYHAL_H
