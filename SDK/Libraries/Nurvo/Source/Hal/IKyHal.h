// Hardware-layer interfaces of classic devices.
//
// Every classic device (PCIe card, USB device, network-attached device, host
// network card) is driven through one hardware-layer object that implements
// IKyHal; internal code (firmware programming, diagnostics, register tools)
// reaches the same object through IKyHalInt. An operation that both
// interfaces declare is one operation of the object.
//
// All operations return a result code; results come back through reference
// or pointer arguments. Ports are zero-based; -1 means the whole device.
// The slot order of both interfaces is fixed: add nothing in between.
#ifndef NURVO_HAL_IKYHAL_H
#define NURVO_HAL_IKYHAL_H

#include "Nurvo.h"

#include "Xp/Xp.h"

#include <cstdint>
#include <string>
#include <vector>

// Records of other areas that only pass through these interfaces.
struct KyIqData;
// A forward declaration is enough because the interfaces take these records only by reference or
// pointer. Code that creates one or reads its fields needs the full definition.
struct KyHdmiTxStatus;
struct KyHdmiVidStd;

//-----------------------------------------------------------------------------
// Small records that cross the interfaces

// Where a driver property or table is looked up. The three filter words go to
// the driver unchanged.
struct KyPropScope
{
    // With no arguments this describes the device itself: port, type and sub-device are -1. The
    // constructor is explicit, so a bare port number does not turn into a scope by accident;
    // PropertyGet needs KyPropScope(2), not 2. The arguments follow the order of the fields.
    explicit KyPropScope(int port = -1, int typeNumber = -1, int subDvc = -1, int qualifier = 0,
                         int fwVersion = 0, int fwVariant = -1)
        : m_Port(port), m_TypeNumber(typeNumber), m_SubDvc(subDvc), m_Qualifier(qualifier),
          m_FwVersion(fwVersion), m_FwVariant(fwVariant)
    {}

    int32_t m_Port;        // port index; -1 for the device
    int32_t m_TypeNumber;  // -1 for the device itself
    // Left at -1 unless the caller already knows the sub-device, for instance from the m_SubDvc of
    // a port map entry.
    int32_t m_SubDvc;      // -1 lets the layer work it out
    int32_t m_Qualifier;
    // Defaults to 0, whereas the variant below defaults to -1, so the two "not given" values
    // differ and cannot be swapped.
    int32_t m_FwVersion;
    int32_t m_FwVariant;
};
// Six times 4 bytes is 24, so there is no padding between the words. The check stops a build in
// which a field was added or widened, but it does not notice two fields that changed places.
static_assert(sizeof(KyPropScope) == 24, "six 32-bit words");

// Value type of a numeric property query.
enum _KyPropertyValueType
{
    // The numbers are written out so that inserting a type cannot shift the others. INT (1) and
    // INT32 (4) are separate values, as are UINT (6) and UINT32 (9). Whatever the type,
    // PropertyGet delivers the value in one uint64_t, so the caller converts it back to the type
    // it asked for.
    PROPERTY_VALUE_TYPE_BOOL = 0,
    PROPERTY_VALUE_TYPE_INT = 1,
    PROPERTY_VALUE_TYPE_INT8 = 2,
    PROPERTY_VALUE_TYPE_INT16 = 3,
    PROPERTY_VALUE_TYPE_INT32 = 4,
    PROPERTY_VALUE_TYPE_INT64 = 5,
    PROPERTY_VALUE_TYPE_UINT = 6,
    PROPERTY_VALUE_TYPE_UINT8 = 7,
    PROPERTY_VALUE_TYPE_UINT16 = 8,
    PROPERTY_VALUE_TYPE_UINT32 = 9,
    PROPERTY_VALUE_TYPE_UINT64 = 10,
};

// One entry of a card's port map.
struct KyPortMap
{
    // The -1 defaults make a freshly constructed entry an empty one, so code that walks a map
    // should test m_Port before using the other two fields.
    int32_t m_Port = -1;        // zero-based within the device; -1 for an empty entry
    // Differs from m_Port once a card has several sub-devices. If two sub-devices carry four ports
    // each and are numbered in sequence, device port 5 is port 1 of sub-device 1.
    int32_t m_DvcPort = -1;     // zero-based within the sub-device
    int32_t m_SubDvc = -1;      // sub-device index
};

// One register write of a bulk write.
struct KyAddrDataPair
{
    // Neither field has an initialiser, so a local array of pairs holds indeterminate values until
    // it is filled; set as many pairs as the count given to RegBulkWrite.
    uint32_t m_Address;
    uint32_t m_Data;
};

// One entry of a driver table, as the driver returns it.
struct _KyTableEntry
{
    // Key and value are signed, so a negative key is possible. Without initialisers an array
    // passed to GetTable is indeterminate at first, and only the entries covered by the returned
    // count may be read.
    int64_t m_Key;
    int64_t m_Value;
};
// Two 8-byte words give 16 bytes without padding, so consecutive array elements lie exactly 16
// bytes apart; a table of 4 entries takes 64 bytes.
static_assert(sizeof(_KyTableEntry) == 16, "two 64-bit words");

//-----------------------------------------------------------------------------
// The hardware-layer interface.
class IKyHal : public IInterface
{
public:
    // Life cycle
    virtual NURVO_RESULT Clone(IKyHal*& clone, int port, bool exclusive) = 0;
    // The device index comes first and the port second. Both are plain ints, so swapping them
    // compiles. Clone takes no index, only a port and the access mode, since it starts from an
    // existing object.
    virtual NURVO_RESULT Open(int index, int port, bool exclusive) = 0;
    virtual NURVO_RESULT Close() = 0;

    // Driver events
    virtual NURVO_RESULT PrepIoCtlEventsGetWait(IXpAsyncIoCtl* request) = 0;
    // Decodes what the request already holds in its output buffer, so it belongs after the wait
    // for the request has ended. The reply can be shorter than the expected layout; an
    // implementation has to check its size first. The caller keeps ownership: OrbHalReplies.cpp
    // passes the raw pointer of a unique_ptr.
    virtual NURVO_RESULT EventsGetWaitGetResult(IXpAsyncIoCtl* request, int& event, int& value1,
                                                int& value2) = 0;
    virtual NURVO_RESULT EventsRegister(int mask) = 0;
    // Takes no mask, so dropping only some of the registered events cannot be expressed here.
    virtual NURVO_RESULT EventsUnregister() = 0;

    // Driver identity
    virtual NURVO_RESULT GetDeviceDriverVersion(int& major, int& minor, int& bugFix,
                                                int& build) = 0;
    // The result is a list, so a caller should not count on exactly one path.
    virtual NURVO_RESULT GetDevicePath(std::vector<std::string>& paths) = 0;

    // Fan and temperature
    virtual NURVO_RESULT GetFanSpeed(int fan, int& speed) = 0;
    virtual NURVO_RESULT GetTemperature(int sensor, int& temperature) = 0;

    // Reference-clock counter
    virtual NURVO_RESULT GetRefClkCnt(int& count) = 0;
    // The type of the variable picks the overload, and a reference needs an exact match: a
    // uint32_t or int64_t variable fits neither. The int form runs out at 2,147,483,647, which a
    // counter running at 1 MHz passes after about 36 minutes.
    virtual NURVO_RESULT GetRefClkCnt(uint64_t& count) = 0;

    // I2C
    virtual NURVO_RESULT I2cLock(int timeout) = 0;
    // With two arguments the port comes first. With one, the number is the timeout, so I2cLock(2)
    // does not mean port 2.
    virtual NURVO_RESULT I2cLock(int port, int timeout) = 0;
    virtual NURVO_RESULT I2cUnlock() = 0;
    // Here the single argument is a port, unlike in the one-argument I2cLock. Release with the
    // form that matches the lock: I2cLock(2, 100) goes with I2cUnlock(2).
    virtual NURVO_RESULT I2cUnlock(int port) = 0;
    // The two read forms have four arguments each and differ in where the buffer stands: second
    // here, with a timeout at the end; third in the next one, with the port in front. I2cRead(-1,
    // 0xA0, buffer, 8) therefore picks the port form, and 0xA0 is the address.
    virtual NURVO_RESULT I2cRead(int address, char* buffer, int length, int timeout) = 0;
    virtual NURVO_RESULT I2cRead(int port, int address, char* buffer, int length) = 0;
    virtual NURVO_RESULT I2cWrite(int address, char* buffer, int length, int timeout) = 0;
    // Same split as for I2cRead: the position of the buffer decides whether the first number is an
    // address or a port.
    virtual NURVO_RESULT I2cWrite(int port, int address, char* buffer, int length) = 0;
    virtual NURVO_RESULT I2cWriteRead(int addressWrite, char* bufferWrite, int lengthWrite,
                                      int addressRead, char* bufferRead, int lengthRead,
                                      int timeout) = 0;
    // The write and read buffers may be the same memory: OrbHalReplies.cpp writes 1 byte from a
    // buffer and reads 5 bytes back into it. An implementation must be done with the outgoing
    // bytes before it stores the reply. The two addresses there, 0xA0 and 0xA1, differ only in the
    // lowest bit, the I2C read flag.
    virtual NURVO_RESULT I2cWriteRead(int port, int addressWrite, char* bufferWrite,
                                      int lengthWrite, int addressRead, char* bufferRead,
                                      int lengthRead) = 0;

    // I/O configuration
    virtual NURVO_RESULT IoConfigGet(KyIoConfig* configs, int count) = 0;
    // Takes an array with its element count; for a single configuration pass its address and 1.
    virtual NURVO_RESULT IoConfigSet(KyIoConfig* configs, int count) = 0;

    // LED
    virtual NURVO_RESULT LedControl(int state) = 0;

    // Firmware variant
    virtual NURVO_RESULT LoadPldFirmwareVariant(int variant) = 0;

    // Driver properties
    virtual NURVO_RESULT PropertyGet(const char* name, KyPropScope scope,
                                     _KyPropertyValueType type, uint64_t& value) = 0;
    // On entry length is the size of the buffer, on success the length of the text without its
    // terminating zero. With a 24-byte buffer a successful call therefore returns at most 23.
    virtual NURVO_RESULT PropertyGet(const char* name, KyPropScope scope, char* buffer,
                                     int& length) = 0;

    // Port maps
    virtual NURVO_RESULT PortMapGet(std::vector<KyPortMap>& map) = 0;
    // The single number before the map is a device type, not a sub-device; the sub-device can be
    // given only together with a type, in the next overload.
    virtual NURVO_RESULT PortMapGet(int typeNumber, std::vector<KyPortMap>& map) = 0;
    // The map's size is the number of entries found. For the PCIe card layer OrbHalReplies.cpp
    // holds it to at most 256 after success.
    virtual NURVO_RESULT PortMapGet(int typeNumber, int subDvc, std::vector<KyPortMap>& map) = 0;

    // Power
    virtual NURVO_RESULT PowerCtrl(bool on, int port) = 0;

    // VCXO
    virtual NURVO_RESULT VcxoFreqGet(int& frequency) = 0;
    // Only enable is a bool. Lock and range are neighbouring ints, so exchanging them goes
    // unnoticed by the compiler.
    virtual NURVO_RESULT VcxoStateSet(bool enable, int lock, int range) = 0;

    // VPD
    virtual NURVO_RESULT VpdDeleteItem(int section, const char* keyword, int port) = 0;
    // There is no output argument, unlike in the surrounding operations, so whatever this reports
    // can come back only through the return value.
    virtual NURVO_RESULT VpdMaxItemLength() = 0;
    virtual NURVO_RESULT VpdIntMaxItemLength() = 0;
    // The returned length is what has to be compared with the buffer. OrbHalReplies.cpp passes 10
    // or 0 on entry with buffers of 63 or 65,535 bytes and accepts, after success, a length from 0
    // up to the full buffer. Size the buffer for the largest item rather than for the length
    // passed in.
    virtual NURVO_RESULT VpdReadItem(int section, const char* keyword, char* buffer,
                                     int& length, int port) = 0;
    // The length is unsigned here but a signed int in VpdReadItem, so code that reads an item and
    // writes it back has to convert, after making sure that the value is not negative.
    virtual NURVO_RESULT VpdWriteItem(int section, const char* keyword, const char* value,
                                      uint32_t length, int flags, int port) = 0;

    // DVB-SPI synthesizer
    virtual NURVO_RESULT DvbSpiDdsCtrlFunctionReg1Set(uint32_t value) = 0;
    virtual NURVO_RESULT DvbSpiDdsCtrlFunctionReg2Set(uint32_t value) = 0;
    virtual NURVO_RESULT DvbSpiDdsIoUpdate() = 0;
    virtual NURVO_RESULT DvbSpiDdsFreqTuningWord0Set(uint32_t value) = 0;

    // Demodulator
    virtual NURVO_RESULT DemodAdcCaptEnableSet(bool enable) = 0;
    virtual NURVO_RESULT DemodAdcGainCtrlEnableSet(bool enable) = 0;
    // The lock state arrives in an int, not in a bool as for ModRfAmpPowerGet; a bool variable
    // does not bind to this reference.
    virtual NURVO_RESULT DemodAdcLockGet(int& lock) = 0;
    virtual NURVO_RESULT DemodAdcLockStepsSet(int steps) = 0;
    virtual NURVO_RESULT DemodAdcMsWindowSet(int window) = 0;
    virtual NURVO_RESULT DemodAdcOffsCtrlEnableSet(bool enable) = 0;
    virtual NURVO_RESULT DemodAdcOffsWindowSet(int window) = 0;
    virtual NURVO_RESULT DemodAdcOvflThresholdSet(int threshold) = 0;
    virtual NURVO_RESULT DemodAdcTestModeSet(int mode) = 0;
    virtual NURVO_RESULT DemodAdcTWindowSet(int window) = 0;
    // Both arguments are 8 bits wide. A wider value is cut silently by the implicit conversion:
    // address 0x123 arrives as 0x23.
    virtual NURVO_RESULT DemodAdcSpiWrite(uint8_t address, uint8_t data) = 0;
    virtual NURVO_RESULT DemodAdcUnlockStepsSet(int steps) = 0;
    virtual NURVO_RESULT DemodAdcWorkThresholdSet(int threshold) = 0;
    virtual NURVO_RESULT DemodAgcReset(int value) = 0;
    virtual NURVO_RESULT DemodAntPowerSet(int power) = 0;
    // This form gathers its results in an array that the caller provides with room for
    // maxTransmitters entries; count tells how many are valid. The next form has no array and
    // reports through a callback instead.
    virtual NURVO_RESULT DemodBlindScan(int maxTransmitters, int& count,
                                        KyTransmitter* transmitters, int64_t freqStepHz,
                                        int64_t startFreqHz, int64_t endFreqHz) = 0;
    // The opaque pointer is there for the caller's own context. Whatever it points to has to
    // outlive the scan if the callback uses it.
    virtual NURVO_RESULT DemodBlindScan(KyBsProgressCallback callback, void* opaque,
                                        const KyDemodPars& pars, int64_t freqStepHz,
                                        int64_t startFreqHz, int64_t endFreqHz) = 0;
    // Has no handle or callback argument, so the scan to stop is identified by the hardware-layer
    // object alone. Call it on the object that started the scan.
    virtual NURVO_RESULT DemodBlindScanCancel() = 0;
    virtual NURVO_RESULT DemodConstellationPointsGet(int numPoints, KyConstelPoint* points,
                                                     int streamId) = 0;
    virtual NURVO_RESULT DemodControlGet(int& modType, int& parXtra0, int& parXtra1,
                                         int& parXtra2) = 0;
    // The overload with one parameter object stands beside the one with four ints; the argument
    // list alone decides which is used.
    virtual NURVO_RESULT DemodControlGet(KyDemodPars& pars) = 0;
    virtual NURVO_RESULT DemodControlSet(int modType, int parXtra0, int parXtra1,
                                         int parXtra2) = 0;
    virtual NURVO_RESULT DemodControlSet(KyDemodPars& pars) = 0;
    virtual NURVO_RESULT DemodEqualise(int setting) = 0;
    virtual NURVO_RESULT DemodErrorStatsModeSet(int mode1, int mode2) = 0;
    // The mask has 64 bits, against the int mask of EventsRegister, so build high bits in 64-bit
    // arithmetic: int64_t(1) << 40, not 1 << 40. The handler is a plain pointer and this interface
    // declares no separate call to unregister it.
    virtual NURVO_RESULT DemodCallbackRegisterEvents(IKyDemodEvent* handler, int64_t mask) = 0;
    virtual NURVO_RESULT DemodGetStatistics(int count, KyStatistic* stats) = 0;
    // Count is a reference here and a value in DemodGetStatistics. Ask for the supported
    // statistics first to know which ones a later DemodGetStatistics call can request.
    virtual NURVO_RESULT DemodGetSupportedStatistics(int& count, KyStatistic* stats) = 0;
    // The 64-bit serial number comes first, then port and type number, the same order as in
    // IDemodService::Init.
    virtual NURVO_RESULT DemodInit(int64_t serial, int port, int typeNumber) = 0;
    virtual NURVO_RESULT DemodIqdBypassEnableSet(bool enable) = 0;
    virtual NURVO_RESULT DemodIqdNcoIncrSet(int increment) = 0;
    // The coefficients are read-only for the callee, so a constant table can be passed directly;
    // ModFilterCoefsSet takes a non-const pointer and does not accept one.
    virtual NURVO_RESULT DemodIqdLpfCoefsSet(const int* coefs, int count) = 0;
    virtual NURVO_RESULT DemodIqdLpfScaleFactorSet(int factor) = 0;
    virtual NURVO_RESULT DemodLnbBurstSend(int burst) = 0;
    // The message has a fixed length, but the reply's length is a reference, as the number of
    // bytes that come back is known only afterwards.
    virtual NURVO_RESULT DemodLnbDiseqcMessageSend(const uint8_t* message, int messageLength,
                                                   uint8_t* reply, int& replyLength) = 0;
    virtual NURVO_RESULT DemodLnbEnable(bool enable) = 0;
    virtual NURVO_RESULT DemodLnbToneEnable(bool enable) = 0;
    virtual NURVO_RESULT DemodLnbVoltageSet(int voltage) = 0;
    virtual NURVO_RESULT DemodRpmIdleWinSet(int window) = 0;
    virtual NURVO_RESULT DemodRpmKvalSet(int value) = 0;
    virtual NURVO_RESULT DemodRpmMeasEnableSet(bool enable) = 0;
    virtual NURVO_RESULT DemodRpmPowerGet(int& power) = 0;
    virtual NURVO_RESULT DemodRpmTempGet(int& temperature) = 0;
    virtual NURVO_RESULT DemodRpmUpdateWinSet(int window) = 0;
    virtual NURVO_RESULT DemodSrcEnableSet(bool enable) = 0;
    virtual NURVO_RESULT DemodSrcRateFracSet(int fraction) = 0;
    // The order major, minor, bugFix, build is that of GetDeviceDriverVersion. All four are int
    // references, so a mix-up compiles.
    virtual NURVO_RESULT DemodServiceVersion(int& major, int& minor, int& bugFix,
                                             int& build) = 0;
    // Built like the blind scan with a callback, but with another callback type and a scanType in
    // place of the demodulation parameters. The frequency arguments keep their order: step, start,
    // end.
    virtual NURVO_RESULT DemodSpectrumScan(KySpsProgressCallback callback, void* opaque,
                                           int scanType, int64_t freqStepHz, int64_t startFreqHz,
                                           int64_t endFreqHz) = 0;
    virtual NURVO_RESULT DemodSpectrumScanCancel() = 0;
    // Stream selection here covers DVB-C2 and DVB-T2. The DVB-S2 form of IDemodService has no
    // counterpart in this interface.
    virtual NURVO_RESULT DemodStreamSelGet(KyDvbC2StreamSelPars& pars) = 0;
    virtual NURVO_RESULT DemodStreamSelGet(KyDvbT2StreamSelPars& pars) = 0;
    virtual NURVO_RESULT DemodStreamSelSet(KyDvbC2StreamSelPars& pars) = 0;
    virtual NURVO_RESULT DemodStreamSelSet(KyDvbT2StreamSelPars& pars) = 0;
    virtual NURVO_RESULT DemodStatisticsPollingEnable(bool enable) = 0;
    virtual NURVO_RESULT DemodTuneParsGet(KyTunePars* pars) = 0;
    virtual NURVO_RESULT DemodTuneParsSet(KyTunePars* pars) = 0;
    virtual NURVO_RESULT DemodTunerFrequencyGet(int64_t& frequencyHz, int tunerId) = 0;
    // The frequency is 64-bit because hertz values exceed an int: 2.2 GHz is 2,200,000,000, above
    // the limit of 2,147,483,647. Keep it in int64_t through the whole calculation.
    virtual NURVO_RESULT DemodTunerFrequencySet(int64_t frequencyHz, int tunerId) = 0;
    virtual NURVO_RESULT DemodTune(int64_t frequencyHz, int modType, int parXtra0, int parXtra1,
                                   int parXtra2) = 0;
    // Second form of tuning: one parameter object replaces the modulation type and its three extra
    // values. It is a non-const reference, so pass a modifiable object.
    virtual NURVO_RESULT DemodTune(int64_t frequencyHz, KyDemodPars& pars) = 0;
    virtual NURVO_RESULT DemodTuningModeSet(int mode) = 0;

    // Exclusive access and tables
    virtual NURVO_RESULT ExclusiveAccess(int command, int port) = 0;
    // The array must have room for maxEntries entries, and on success count is not above that
    // number: with 4, at most 4. No start position can be given, so a longer table needs a larger
    // array and a new call.
    virtual NURVO_RESULT GetTable(KyPropScope scope, const char* name, uint32_t maxEntries,
                                  _KyTableEntry* entries, uint32_t& count) = 0;

    // GPS
    virtual NURVO_RESULT Gps10MHzStatusGet(int& status) = 0;
    virtual NURVO_RESULT Gps1ppsErrorsClear() = 0;
    virtual NURVO_RESULT Gps1ppsErrorsGet(int& errors) = 0;
    virtual NURVO_RESULT Gps1ppsStatusGet(int& status) = 0;
    virtual NURVO_RESULT Gps1ppsToleranceGet(int& tolerance) = 0;
    virtual NURVO_RESULT Gps1ppsToleranceSet(int tolerance) = 0;
    virtual NURVO_RESULT GpsTimeGet(int& time) = 0;
    // Adds a guard value to the time. Two int variables select this form, one selects the
    // previous.
    virtual NURVO_RESULT GpsTimeGet(int& time, int& guard) = 0;

    // HDMI transmitter
    virtual NURVO_RESULT HdmiTxGetStatus(KyHdmiTxStatus& status) = 0;
    // Looks up a record by its index, so a caller can walk through the standards by counting up
    // and watching the result code.
    virtual NURVO_RESULT HdmiTxGetVidStdIndex(int index, KyHdmiVidStd& vidStd) = 0;
    virtual NURVO_RESULT HdmiTxSetVidMod(int mode) = 0;
    virtual NURVO_RESULT HdmiTxSetColorimetry(int colorimetry, int extended) = 0;
    virtual NURVO_RESULT HdmiTxGetColorimetry(int& colorimetry, int& extended) = 0;
    virtual NURVO_RESULT HdmiTxForceTestPicture(bool force) = 0;
    virtual NURVO_RESULT HdmiTxForceMonitorDetected(bool force) = 0;
    // Takes a word of states, whereas the two force operations above have a call each.
    virtual NURVO_RESULT HdmiTxReleaseForcedStates(uint32_t states) = 0;
    virtual NURVO_RESULT HdmiTxSetAudioChannel(int channel, int standard, int rate) = 0;
    virtual NURVO_RESULT HdmiTxGetAudioChannel(int& channel, int& standard, int& rate) = 0;
    virtual NURVO_RESULT HdmiTxDisableEdidCheck(bool disable) = 0;
    virtual NURVO_RESULT HdmiTxDisableOutput(bool disable) = 0;
    // No length is passed, so the buffer must have room for a whole block; an EDID block is 128
    // bytes.
    virtual NURVO_RESULT HdmiTxGetEdidData(int block, uint8_t* data) = 0;
    // Unlike the read, the write states its length. The data pointer is non-const, so a constant
    // table has to be copied first.
    virtual NURVO_RESULT HdmiTxSetEdidData(int block, uint8_t* data, int length) = 0;

    // RF DAC serial access
    virtual NURVO_RESULT ModAd9129Read(uint32_t address, uint8_t& data) = 0;
    virtual NURVO_RESULT ModAd9129Reset() = 0;
    virtual NURVO_RESULT ModAd9129SpiWait() = 0;
    // Transfers a single byte. The AD9789 write below takes a length and a pointer instead, and
    // for that chip no read is declared.
    virtual NURVO_RESULT ModAd9129Write(uint32_t address, uint8_t data) = 0;
    virtual NURVO_RESULT ModAd9789Write(uint32_t address, int length, uint8_t* data) = 0;

    // Modulator
    virtual NURVO_RESULT ModChannelLevelGet(uint32_t& level) = 0;
    // This level is unsigned, while ModOutputLevelSet takes a signed int; a negative number passed
    // here turns into a very large one.
    virtual NURVO_RESULT ModChannelLevelSet(uint32_t level) = 0;
    virtual NURVO_RESULT ModCodeRateGet(int& rate) = 0;
    virtual NURVO_RESULT ModCodeRateSet(int rate) = 0;
    virtual NURVO_RESULT ModDacIfModeGet(int& mode) = 0;
    virtual NURVO_RESULT ModDacIfModeSet(int mode) = 0;
    virtual NURVO_RESULT ModDacIfGainGet(int& gain) = 0;
    virtual NURVO_RESULT ModDacIfGainSet(int gain) = 0;
    virtual NURVO_RESULT ModDacIfResetDetClear() = 0;
    virtual NURVO_RESULT ModDacIfResetDetGet(bool& detected) = 0;
    virtual NURVO_RESULT ModDataDirectModeGet(bool& direct) = 0;
    virtual NURVO_RESULT ModDataDirectModeSet(bool direct) = 0;
    virtual NURVO_RESULT ModDdsPhaseIncrGet(int& increment) = 0;
    // Phase increments come in three widths: int here, uint64_t for ModNcoPhaseIncrSet and
    // uint32_t for TxNcoPhaseIncrSet. A value moved from one to another may be cut or change sign.
    virtual NURVO_RESULT ModDdsPhaseIncrSet(int increment) = 0;
    virtual NURVO_RESULT ModDualAttnGet(int& attn1, int& attn2) = 0;
    virtual NURVO_RESULT ModDualAttnSet(int attn1, int attn2) = 0;
    virtual NURVO_RESULT ModFilterCoefsGet(int filter, int* coefs, int count) = 0;
    // The filter number picks the coefficient set, and count must match the array, since the
    // pointer carries no size of its own.
    virtual NURVO_RESULT ModFilterCoefsSet(int filter, int* coefs, int count) = 0;
    virtual NURVO_RESULT ModIntPolModeGet(int& mode) = 0;
    virtual NURVO_RESULT ModIntPolModeSet(int mode) = 0;
    virtual NURVO_RESULT ModIqMappingGet(int& mapping) = 0;
    virtual NURVO_RESULT ModIqMappingSet(int mapping) = 0;
    virtual NURVO_RESULT ModIqMapTableGet(KyIqData* table, int count) = 0;
    // The table's element type is only forward-declared here. Building or indexing such a table
    // requires its full definition.
    virtual NURVO_RESULT ModIqMapTableSet(KyIqData* table, int count) = 0;
    virtual NURVO_RESULT ModModTypeGet(int& modType) = 0;
    virtual NURVO_RESULT ModModTypeSet(int modType) = 0;
    virtual NURVO_RESULT ModMultiplierGet(int& multiplier) = 0;
    virtual NURVO_RESULT ModMultiplierSet(int multiplier) = 0;
    // Both mute flags are set in one call and no getter is declared, so a caller who wants to
    // change one of them has to remember the other.
    virtual NURVO_RESULT ModMuteIQ(bool muteI, bool muteQ) = 0;
    virtual NURVO_RESULT ModNcoPhaseIncrGet(uint64_t& increment) = 0;
    virtual NURVO_RESULT ModNcoPhaseIncrSet(uint64_t increment) = 0;
    // All five values are read together. The matching set also takes all five, so changing one of
    // them means reading first and writing the rest back.
    virtual NURVO_RESULT ModNlcCtrlGet(bool& enable, int& par1, int& par2, int& par3,
                                       int& par4) = 0;
    virtual NURVO_RESULT ModNlcCtrlSet(bool enable, int par1, int par2, int par3, int par4) = 0;
    virtual NURVO_RESULT ModNoiseTypeGet(int& type) = 0;
    virtual NURVO_RESULT ModNoiseTypeSet(int type) = 0;
    virtual NURVO_RESULT ModNoiseRangeAndLevelGet(int& range, int& level) = 0;
    // Range and level go together in one call; both are ints, with the range first.
    virtual NURVO_RESULT ModNoiseRangeAndLevelSet(int range, int level) = 0;
    virtual NURVO_RESULT ModOutputGainGet(int& gain) = 0;
    virtual NURVO_RESULT ModOutputGainSet(int gain) = 0;
    virtual NURVO_RESULT ModOutputGlobalGainGet(uint32_t& gain) = 0;
    virtual NURVO_RESULT ModOutputGlobalGainSet(uint32_t gain) = 0;
    virtual NURVO_RESULT ModOutputLevelGet(int& level) = 0;
    virtual NURVO_RESULT ModOutputLevelSet(int level) = 0;
    // A level of its own beside ModOutputLevelGet, with the same signature, so a wrong choice
    // between the two is not caught at compile time.
    virtual NURVO_RESULT ModOutputLevelForDacVgaGet(int& level) = 0;
    virtual NURVO_RESULT ModOutputLevelForDacVgaSet(int level) = 0;
    virtual NURVO_RESULT ModOutputLevelOffsetGet(int& offset) = 0;
    virtual NURVO_RESULT ModOutputLevelOffsetSet(int offset) = 0;
    virtual NURVO_RESULT ModPhaseNoiseControlGet(bool& enable) = 0;
    virtual NURVO_RESULT ModPhaseNoiseControlSet(bool enable) = 0;
    virtual NURVO_RESULT ModPhaseNoiseGainGet(int& gain) = 0;
    virtual NURVO_RESULT ModPhaseNoiseGainSet(int gain) = 0;
    virtual NURVO_RESULT ModPowerEnable(bool enable) = 0;
    virtual NURVO_RESULT ModRfAmpPowerGet(bool& on) = 0;
    virtual NURVO_RESULT ModRfAmpPowerSet(bool on) = 0;
    virtual NURVO_RESULT ModRfClkFreqSelGet(int& select) = 0;
    virtual NURVO_RESULT ModRfClkFreqSelSet(int select) = 0;
    virtual NURVO_RESULT ModRfFilterSelGet(int& select) = 0;
    virtual NURVO_RESULT ModRfFilterSelSet(int select) = 0;
    // Six lock queries with identical signatures follow. The compiler cannot tell whether the
    // chosen one fits the hardware in use; the caller has to select it and check the result code.
    virtual NURVO_RESULT ModRfPllLockLikeWrenGet(int& lock) = 0;
    virtual NURVO_RESULT ModRfPllLockLikeEgretGet(int& lock) = 0;
    virtual NURVO_RESULT ModRfPllLockLikePloverGet(int& lock) = 0;
    virtual NURVO_RESULT ModRfPllLockLikeFalconGet(int& lock) = 0;
    virtual NURVO_RESULT ModRfPllLockLikeMerlinGet(int& lock) = 0;
    virtual NURVO_RESULT ModRfPllLockLikeHeronGet(int& lock) = 0;
    virtual NURVO_RESULT ModRfPllNDivGet(int& nDiv) = 0;
    virtual NURVO_RESULT ModRfPllNDivSet(int nDiv) = 0;
    virtual NURVO_RESULT ModRfPllAbGet(int& a, int& b) = 0;
    virtual NURVO_RESULT ModRfPllAbSet(int a, int b) = 0;
    virtual NURVO_RESULT ModRfPllAbrGet(int& a, int& b, int& r) = 0;
    virtual NURVO_RESULT ModRfPllAbrSet(int a, int b, int r) = 0;
    virtual NURVO_RESULT ModRfPllIfmSet(int i, int f, int m) = 0;
    virtual NURVO_RESULT ModRfPllIfmGet(int& i, int& f, int& m) = 0;
    // Separate from ModSpectralInv further down, which has the same signature. Neither has a
    // getter.
    virtual NURVO_RESULT ModRfSpectralInv(bool invert) = 0;
    virtual NURVO_RESULT ModRollOffFactorGet(int& rollOff) = 0;
    virtual NURVO_RESULT ModRollOffFactorSet(int rollOff) = 0;
    virtual NURVO_RESULT ModSaturationCountClear() = 0;
    virtual NURVO_RESULT ModSaturationCountGet(int& count) = 0;
    virtual NURVO_RESULT ModSingleAttnGet(int& attn) = 0;
    virtual NURVO_RESULT ModSingleAttnSet(int attn) = 0;
    virtual NURVO_RESULT ModSpectralInv(bool invert) = 0;
    virtual NURVO_RESULT ModSrcCtrGet(uint32_t& ctr1, uint32_t& ctr2, uint32_t& ctr3,
                                      uint32_t& ctr4) = 0;
    // The four words are told apart by position only, in the same order as in ModSrcCtrGet.
    virtual NURVO_RESULT ModSrcCtrSet(uint32_t ctr1, uint32_t ctr2, uint32_t ctr3,
                                      uint32_t ctr4) = 0;
    virtual NURVO_RESULT ModTestPatternGet(int& pattern) = 0;
    virtual NURVO_RESULT ModTestPatternSet(int pattern) = 0;
    virtual NURVO_RESULT ModTestToneGet(bool& enable, int& frequency) = 0;
    virtual NURVO_RESULT ModTestToneSet(bool enable, int frequency) = 0;
    // Single, dual and triple forms carry one, two or three attenuator values. Use the form that
    // fits the number of attenuators on the device.
    virtual NURVO_RESULT ModTripleAttnGet(int& attn1, int& attn2, int& attn3) = 0;
    virtual NURVO_RESULT ModTripleAttnSet(int attn1, int attn2, int attn3) = 0;
    virtual NURVO_RESULT ModUserLevelLikePlover(bool enable) = 0;
    // Sets six levels at once without a channel argument, so changing one means passing the other
    // five again.
    virtual NURVO_RESULT MultiModRfLevelSet(int level1, int level2, int level3, int level4,
                                            int level5, int level6) = 0;

    // Network ports
    virtual NURVO_RESULT NwAdminStatusGet(int port, bool& up) = 0;
    // Administrative state, speed and MAC address are addressed by port, whereas the NwTx and NwRx
    // operations that follow use a channel number.
    virtual NURVO_RESULT NwAdminStatusSet(int port, bool up) = 0;
    virtual NURVO_RESULT NwSpeedGet(int port, bool& forced, int& speed) = 0;
    virtual NURVO_RESULT NwSpeedSet(int port, bool forced, int speed) = 0;
    // No length is passed: the buffer needs room for the 6 bytes of an Ethernet MAC address.
    virtual NURVO_RESULT NwMacAddressGet(int port, uint8_t* mac) = 0;
    // Delivers the channel number that the other NwTx operations expect, so it comes before them.
    // Pass the same number to NwTxChannelDetach when finished.
    virtual NURVO_RESULT NwTxChannelAttach(int& channel) = 0;
    virtual NURVO_RESULT NwTxFlagsClear(int channel, int flags) = 0;
    virtual NURVO_RESULT NwTxChannelDetach(int channel) = 0;
    // Latched flags keep an event after the status has returned to normal; NwTxFlagsClear is the
    // call for resetting them.
    virtual NURVO_RESULT NwTxFlagsGet(int channel, int& status, int& latched) = 0;
    // Two destination addresses are passed as bare pointers, and each must point to a full 6-byte
    // MAC address.
    virtual NURVO_RESULT NwTxIpParsSet(int channel, KyIpPars2* pars, uint8_t* dstMac1,
                                       uint8_t* dstMac2) = 0;
    virtual NURVO_RESULT NwTxReset(int channel) = 0;
    virtual NURVO_RESULT NwTxTxControlSet(int channel, int control) = 0;
    // A receive channel is a plain int like a transmit channel. Do not mix the two: a number from
    // NwTxChannelAttach passed to an NwRx operation compiles just the same.
    virtual NURVO_RESULT NwRxChannelAttach(int& channel) = 0;
    virtual NURVO_RESULT NwRxFlagsClear(int channel, int flags) = 0;
    virtual NURVO_RESULT NwRxChannelDetach(int channel) = 0;
    virtual NURVO_RESULT NwRxFlagsGet(int channel, int& status, int& latched) = 0;
    virtual NURVO_RESULT NwRxIpParsGet(int channel, KyIpPars2* pars) = 0;
    virtual NURVO_RESULT NwRxIpStatGet(int channel, KyIpStat* stat) = 0;
    // The pointer is non-const and of the same type as in NwRxIpParsGet, so a record can be read,
    // changed and written back.
    virtual NURVO_RESULT NwRxIpParsSet(int channel, KyIpPars2* pars) = 0;
    virtual NURVO_RESULT NwRxModeSet(int channel, int mode) = 0;
    virtual NURVO_RESULT NwRxStatusGet(int channel, int& status, int& second) = 0;
    virtual NURVO_RESULT NwRxTsRateGet(int channel, int& rate) = 0;
    virtual NURVO_RESULT NwRxReset(int channel) = 0;
    virtual NURVO_RESULT NwRxRxControlSet(int channel, int control) = 0;
    // The five values after the channel are told apart only by position, so check their order at
    // each call.
    virtual NURVO_RESULT NwRxSetupBuffers(int channel, int par1, int par2, int par3, int par4,
                                          int par5) = 0;

    // Port open, programming-interface access, read
    virtual NURVO_RESULT OpenPort(int port, bool exclusive) = 0;
    // Takes a programming interface where ExclusiveAccess takes a port. Both are ints after the
    // command, so the choice of function alone gives the number its meaning.
    virtual NURVO_RESULT ProgItfExclusiveAccess(int command, int progItf) = 0;
    // The number of bytes read comes back through count and can be below length; go by count, not
    // by length, when using the buffer.
    virtual NURVO_RESULT Read(char* buffer, int length, int* count) = 0;

    // Receiver
    virtual NURVO_RESULT RxAdcSampleRateSet(int rate) = 0;
    virtual NURVO_RESULT RxAsiStatusGet(int& status1, int& status2, int& status3) = 0;
    // Counterpart of RxFlagsGet, which returns the current and the latched flags separately.
    virtual NURVO_RESULT RxClearFlags(int flags) = 0;
    virtual NURVO_RESULT RxClkFrequencyGet(int& frequency) = 0;
    virtual NURVO_RESULT RxEqualise(int setting) = 0;
    virtual NURVO_RESULT RxControlSet(int control) = 0;
    virtual NURVO_RESULT RxControlGet(int& control) = 0;
    virtual NURVO_RESULT RxFifoLoadGet(int& load) = 0;
    virtual NURVO_RESULT RxFifoMaxSizeGet(int& size) = 0;
    virtual NURVO_RESULT RxFlagsGet(int& status, int& latched) = 0;
    // Names its port, whereas neighbours such as RxControlGet take none and work on the port the
    // object was opened for.
    virtual NURVO_RESULT RxGenrefStateGet(int port, bool& enabled, bool& locked) = 0;
    virtual NURVO_RESULT RxLedControl(int state) = 0;
    virtual NURVO_RESULT RxModeSdiGet(int& mode) = 0;
    virtual NURVO_RESULT RxModeSdiSet(int mode) = 0;
    virtual NURVO_RESULT RxModeTsGet(int& mode) = 0;
    virtual NURVO_RESULT RxModeTsSet(int mode) = 0;
    virtual NURVO_RESULT RxPolarityControl(int polarity) = 0;
    virtual NURVO_RESULT RxReset(int level) = 0;
    virtual NURVO_RESULT RxSdi10BitModeSet(bool tenBit) = 0;
    // The three results are all int references in the order packet size, clock detect, ASI lock;
    // exchanged variables are not reported by the compiler.
    virtual NURVO_RESULT RxStatusGet(int& packetSize, int& clkDet, int& asiLock) = 0;
    // The rate is in bits per second in an int, so the largest rate it can express is
    // 2,147,483,647.
    virtual NURVO_RESULT RxTsRateBpsGet(int& rate) = 0;
    virtual NURVO_RESULT RxViolCountGet(int& count) = 0;

    // SFN
    virtual NURVO_RESULT SfnAllowedTimeDiffGet(int& timeDiff) = 0;
    virtual NURVO_RESULT SfnAllowedTimeDiffSet(int timeDiff) = 0;
    virtual NURVO_RESULT SfnEnableGet(bool& enable) = 0;
    virtual NURVO_RESULT SfnEnableSet(bool enable) = 0;
    virtual NURVO_RESULT SfnStatusFlagsClear(int flags) = 0;
    virtual NURVO_RESULT SfnStatusFlagsGet(int& status, int& flags) = 0;
    virtual NURVO_RESULT SfnMaxTimeDiffGet(int& timeDiff) = 0;

    // Shared buffers
    virtual NURVO_RESULT SharedBufAlloc(int purpose, int channelIndex, int channelType, int size,
                                        char* buffer) = 0;
    // Index and type together name the buffer, in the order used by SharedBufAlloc; free it with
    // the same pair. The allocation takes its buffer pointer by value, so it cannot hand back a
    // new address through it.
    virtual NURVO_RESULT SharedBufFree(int channelIndex, int channelType) = 0;
    virtual NURVO_RESULT SharedBufRead(char* buffer, int offset, int length) = 0;
    // Offset and length delimit the part to copy. Neither this nor SharedBufRead names a channel,
    // so both depend on the buffer tied to this object.
    virtual NURVO_RESULT SharedBufWrite(char* buffer, int offset, int length) = 0;

    // Target id
    virtual NURVO_RESULT TargetIdGet(int& present, int& targetId) = 0;

    // Transmitter
    virtual NURVO_RESULT TxClearFlags(int flags) = 0;
    virtual NURVO_RESULT TxControlGet(int& control) = 0;
    virtual NURVO_RESULT TxControlSet(int control) = 0;
    virtual NURVO_RESULT TxExitLoadGet(int& load) = 0;
    virtual NURVO_RESULT TxExtClkFreqGet(int& frequency) = 0;
    virtual NURVO_RESULT TxFailsafeAliveSet() = 0;
    // The number of arguments decides between the object's own port and an explicit one. In the
    // three-argument TxFailsafeConfigSet the port comes first, ahead of enable and timeout.
    virtual NURVO_RESULT TxFailsafeAliveSet(int port) = 0;
    virtual NURVO_RESULT TxFailsafeConfigSet(bool enable, int timeout) = 0;
    virtual NURVO_RESULT TxFailsafeConfigSet(int port, bool enable, int timeout) = 0;
    virtual NURVO_RESULT TxFailsafeInfoGet(bool& enable, int& timeout, bool& alive) = 0;
    virtual NURVO_RESULT TxFailsafeInfoGet(int port, bool& enable, int& timeout,
                                           bool& alive) = 0;
    virtual NURVO_RESULT TxFifoLoadGet(int& load) = 0;
    virtual NURVO_RESULT TxFifoSizeMaxGet(int& size) = 0;
    virtual NURVO_RESULT TxFifoSizeGet(int& size) = 0;
    // TxFifoSizeMaxGet gives the upper limit; query it before choosing a size.
    virtual NURVO_RESULT TxFifoSizeSet(int size) = 0;
    virtual NURVO_RESULT TxFlagsGet(int& status, int& latched) = 0;
    virtual NURVO_RESULT TxLedControl(int state) = 0;
    virtual NURVO_RESULT TxModeSdiGet(int& mode, int& second) = 0;
    virtual NURVO_RESULT TxModeSdiSet(int mode, int second) = 0;
    virtual NURVO_RESULT TxModeTsGet(int& mode, int& second) = 0;
    virtual NURVO_RESULT TxModeTsSet(int mode, int second) = 0;
    virtual NURVO_RESULT TxNcoPhaseIncrGet(uint32_t& increment) = 0;
    virtual NURVO_RESULT TxNcoPhaseModGet(uint32_t& modulo) = 0;
    virtual NURVO_RESULT TxNcoPhaseIncrSet(uint32_t increment) = 0;
    // An oscillator that adds its increment under a modulus wraps increment/modulus times per
    // clock: 3 with modulus 8 gives 3 wraps in 8 clocks. The two are set by separate calls, so a
    // new increment meets the old modulus until both are written.
    virtual NURVO_RESULT TxNcoPhaseModSet(uint32_t modulo) = 0;
    virtual NURVO_RESULT TxPolaritySet(int polarity) = 0;
    virtual NURVO_RESULT TxPowerSet(int power) = 0;
    virtual NURVO_RESULT TxRateLock2InputGet(bool& enable, int& port) = 0;
    // The port names the input to follow, so it has a purpose only while enable is true.
    virtual NURVO_RESULT TxRateLock2InputSet(bool enable, int port) = 0;
    virtual NURVO_RESULT TxReset(int level) = 0;

    // Write
    virtual NURVO_RESULT Write(char* buffer, int length, int* count) = 0;

    // Register access
    virtual NURVO_RESULT RegBulkWrite(KyAddrDataPair* pairs, int count) = 0;
    virtual NURVO_RESULT RegRead(uint32_t offset, uint32_t& value) = 0;
    // Mask and shift describe one field and must agree. If the mask is given in register position,
    // 0xF0 with shift 4 takes 0xA out of 0xA7.
    virtual NURVO_RESULT RegReadMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                       uint32_t& value) = 0;
    virtual NURVO_RESULT RegWrite(uint32_t offset, uint32_t value) = 0;
    // The order is offset, mask, shift, value, all uint32_t, so exchanging two of them still
    // compiles.
    virtual NURVO_RESULT RegWriteMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                        uint32_t value) = 0;

    // Asynchronous driver requests
    virtual NURVO_RESULT IoCtlAsync(IXpAsyncIoCtl* request) = 0;
    virtual NURVO_RESULT CancelIoCtl(IXpAsyncIoCtl* request) = 0;
    // Waits for one request. The request must stay alive until the wait has ended, since the
    // object passed to IoCtlAsync is the one that receives the reply.
    virtual NURVO_RESULT WaitIoCtl(IXpAsyncIoCtl* request) = 0;
    // The index refers to a position in the vector passed in, so keep its order until the result
    // has been used.
    virtual NURVO_RESULT WaitIoCtl(const std::vector<IXpAsyncIoCtl*>& requests, int& index) = 0;

    // Register access with an extra index
    virtual NURVO_RESULT RegRead(uint32_t offset, uint32_t& value, int index) = 0;
    // The index comes last, after the output value. Leaving it out still compiles and silently
    // selects the plain overload.
    virtual NURVO_RESULT RegReadMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                       uint32_t& value, int index) = 0;
    virtual NURVO_RESULT RegWrite(uint32_t offset, uint32_t value, int index) = 0;
    virtual NURVO_RESULT RegWriteMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                        uint32_t value, int index) = 0;

    // Register windows
    virtual NURVO_RESULT GpsRegRead(uint32_t offset, uint32_t& value) = 0;
    // The five windows (Gps, Mod, Rf, Rx, Tx) repeat the same four operations, without an index
    // form. An offset has a meaning only together with its window, so never carry one over to
    // another prefix.
    virtual NURVO_RESULT GpsRegReadMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                          uint32_t& value) = 0;
    virtual NURVO_RESULT GpsRegWrite(uint32_t offset, uint32_t value) = 0;
    virtual NURVO_RESULT GpsRegWriteMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                           uint32_t value) = 0;
    virtual NURVO_RESULT ModRegRead(uint32_t offset, uint32_t& value) = 0;
    virtual NURVO_RESULT ModRegReadMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                          uint32_t& value) = 0;
    virtual NURVO_RESULT ModRegWrite(uint32_t offset, uint32_t value) = 0;
    virtual NURVO_RESULT ModRegWriteMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                           uint32_t value) = 0;
    virtual NURVO_RESULT RfRegRead(uint32_t offset, uint32_t& value) = 0;
    virtual NURVO_RESULT RfRegReadMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                         uint32_t& value) = 0;
    virtual NURVO_RESULT RfRegWrite(uint32_t offset, uint32_t value) = 0;
    virtual NURVO_RESULT RfRegWriteMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                          uint32_t value) = 0;
    virtual NURVO_RESULT RxRegRead(uint32_t offset, uint32_t& value) = 0;
    virtual NURVO_RESULT RxRegReadMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                         uint32_t& value) = 0;
    virtual NURVO_RESULT RxRegWrite(uint32_t offset, uint32_t value) = 0;
    virtual NURVO_RESULT RxRegWriteMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                          uint32_t value) = 0;
    virtual NURVO_RESULT TxRegRead(uint32_t offset, uint32_t& value) = 0;
    virtual NURVO_RESULT TxRegReadMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                         uint32_t& value) = 0;
    virtual NURVO_RESULT TxRegWrite(uint32_t offset, uint32_t value) = 0;
    virtual NURVO_RESULT TxRegWriteMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                          uint32_t value) = 0;

    // Tests, PHY, memory test, firmware, loop-back
    virtual NURVO_RESULT ExecuteTest(uint32_t test, uint32_t par1, uint32_t par2,
                                     uint32_t& result) = 0;
    virtual NURVO_RESULT GetApplication(uint32_t& application) = 0;
    virtual NURVO_RESULT GetMacCounter(int port, uint32_t counter, uint64_t& value) = 0;
    virtual NURVO_RESULT GetPhyRegister(int port, uint32_t address, uint32_t& value) = 0;
    // The offset has 16 bits; a wider value is cut on the way in, 0x12345 becoming 0x2345.
    virtual NURVO_RESULT MemTestInit(uint16_t offset, uint32_t memories, int count) = 0;
    virtual NURVO_RESULT MemTestErrorsGet(uint16_t& failed) = 0;
    virtual NURVO_RESULT MemTestStop() = 0;
    // Stop stands before Start here, while IKyHalInt declares Start first. As the slot order is
    // fixed, neither may be rearranged to match, and a pointer to one interface must never be
    // reinterpreted as the other.
    virtual NURVO_RESULT MemTestStart() = 0;
    // The time limit is in milliseconds, as the parameter name states; the other timeouts in this
    // interface do not name their unit.
    virtual NURVO_RESULT MemTestWaitReady(int timeoutMs) = 0;
    virtual NURVO_RESULT SetApplication(uint32_t application, uint32_t flags) = 0;
    virtual NURVO_RESULT SetMemoryTestMode(bool on) = 0;
    virtual NURVO_RESULT SetPhyRegister(int port, uint32_t address, uint32_t value) = 0;
    virtual NURVO_RESULT RebootFirmware(int delay) = 0;
    virtual NURVO_RESULT RegisterCmd(uint8_t* command, uint32_t length, uint8_t* reply,
                                     uint32_t& replyLength) = 0;
    // Compare the returned count with length: it shows how far the upload got.
    virtual NURVO_RESULT UploadFirmware(uint8_t* image, uint32_t length, uint32_t address,
                                        uint32_t& written) = 0;
    virtual NURVO_RESULT WriteLoopBackData(char* buffer, int length) = 0;
    virtual NURVO_RESULT ReadLoopBackData(char* buffer, int length) = 0;
    // Only the receive side is offered here; the transmit counterpart is declared in IKyHalInt.
    virtual NURVO_RESULT RxLoopBackModeSet(int mode) = 0;
    virtual NURVO_RESULT NwTxNdisRawIpPcktWrite(uint8_t* packet, int length) = 0;
    virtual NURVO_RESULT NwLoopbackEnable(bool enable) = 0;
};

//-----------------------------------------------------------------------------
// The service side of the hardware layer, for internal code.
class IKyHalInt : public IInterface
{
public:
    // VPD
    virtual NURVO_RESULT VpdReadRaw(int section, uint8_t* buffer, uint32_t start,
                                    uint32_t& length, int port) = 0;
    // Here the length goes in by value, while VpdReadRaw takes it by reference so that it can be
    // changed. For the read, OrbHalReplies.cpp asks for 12 or 5 bytes with a 12-byte buffer.
    virtual NURVO_RESULT VpdWriteRaw(int section, const uint8_t* buffer, uint32_t start,
                                     uint32_t length, int port) = 0;
    virtual NURVO_RESULT VpdDeleteItem(int section, const char* keyword, int port) = 0;
    // The signature is the same as in IKyHal, so in a class derived from both interfaces one
    // override serves both. Changing it in only one of them would split the operation in two.
    virtual NURVO_RESULT VpdReadItem(int section, const char* keyword, char* buffer,
                                     int& length, int port) = 0;
    virtual NURVO_RESULT VpdWriteItem(int section, const char* keyword, const char* value,
                                      uint32_t length, int flags, int port) = 0;

    // Register access and register command
    virtual NURVO_RESULT RegBulkWrite(KyAddrDataPair* pairs, int count) = 0;
    virtual NURVO_RESULT RegRead(uint32_t offset, uint32_t& value) = 0;
    // Plain and indexed forms stand side by side here, whereas IKyHal places the indexed ones
    // after the asynchronous requests. The slots of the two interfaces therefore do not
    // correspond.
    virtual NURVO_RESULT RegRead(uint32_t offset, uint32_t& value, int index) = 0;
    virtual NURVO_RESULT RegReadMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                       uint32_t& value) = 0;
    virtual NURVO_RESULT RegReadMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                       uint32_t& value, int index) = 0;
    virtual NURVO_RESULT RegWriteMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                        uint32_t value) = 0;
    virtual NURVO_RESULT RegWriteMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                        uint32_t value, int index) = 0;
    virtual NURVO_RESULT RegWrite(uint32_t offset, uint32_t value) = 0;
    virtual NURVO_RESULT RegWrite(uint32_t offset, uint32_t value, int index) = 0;
    virtual NURVO_RESULT RegisterCmd(uint8_t* command, uint32_t length, uint8_t* reply,
                                     uint32_t& replyLength) = 0;

    // Receiver and transmitter register windows
    virtual NURVO_RESULT RxRegRead(uint32_t offset, uint32_t& value) = 0;
    // Only the receiver and transmitter windows are repeated in this interface; Gps, Mod and Rf
    // access goes through IKyHal.
    virtual NURVO_RESULT RxRegReadMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                         uint32_t& value) = 0;
    virtual NURVO_RESULT RxRegWrite(uint32_t offset, uint32_t value) = 0;
    virtual NURVO_RESULT RxRegWriteMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                          uint32_t value) = 0;
    virtual NURVO_RESULT TxRegRead(uint32_t offset, uint32_t& value) = 0;
    virtual NURVO_RESULT TxRegReadMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                         uint32_t& value) = 0;
    virtual NURVO_RESULT TxRegWrite(uint32_t offset, uint32_t value) = 0;
    virtual NURVO_RESULT TxRegWriteMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                          uint32_t value) = 0;

    // Tables
    virtual NURVO_RESULT GetTable(KyPropScope scope, const char* name, uint32_t maxEntries,
                                  _KyTableEntry* entries, uint32_t& count) = 0;

    // I2C
    virtual NURVO_RESULT I2cLock(int timeout) = 0;
    virtual NURVO_RESULT I2cLock(int port, int timeout) = 0;
    virtual NURVO_RESULT I2cUnlock() = 0;
    virtual NURVO_RESULT I2cUnlock(int port) = 0;
    // Only the forms with a port exist here, so the address is always the second argument; the
    // timeout forms belong to IKyHal.
    virtual NURVO_RESULT I2cRead(int port, int address, char* buffer, int length) = 0;
    virtual NURVO_RESULT I2cWrite(int port, int address, char* buffer, int length) = 0;
    virtual NURVO_RESULT I2cWriteRead(int port, int addressWrite, char* bufferWrite,
                                      int lengthWrite, int addressRead, char* bufferRead,
                                      int lengthRead) = 0;

    // Memory test
    virtual NURVO_RESULT MemTestInit(uint16_t offset, uint32_t memories, int count) = 0;
    virtual NURVO_RESULT MemTestErrorsGet(uint16_t& failed) = 0;
    virtual NURVO_RESULT MemTestStart() = 0;
    virtual NURVO_RESULT MemTestStop() = 0;
    virtual NURVO_RESULT MemTestWaitReady(int timeoutMs) = 0;

    // Network test data
    virtual NURVO_RESULT NwTxNdisRawIpPcktWrite(uint8_t* packet, int length) = 0;
    virtual NURVO_RESULT NwLoopbackEnable(bool enable) = 0;

    // EEPROM protection
    virtual NURVO_RESULT EepromProtect() = 0;
    // Undoes EepromProtect. Neither call takes a port or section, so protection cannot be limited
    // to a part through them, and IKyHal declares neither.
    virtual NURVO_RESULT EepromProtectClear() = 0;

    // Tests and PHY
    virtual NURVO_RESULT ExecuteTest(uint32_t test, uint32_t par1, uint32_t par2,
                                     uint32_t& result) = 0;
    virtual NURVO_RESULT GetApplication(uint32_t& application) = 0;
    virtual NURVO_RESULT GetMacCounter(int port, uint32_t counter, uint64_t& value) = 0;
    virtual NURVO_RESULT GetPhyRegister(int port, uint32_t address, uint32_t& value) = 0;
    virtual NURVO_RESULT SetApplication(uint32_t application, uint32_t flags) = 0;
    virtual NURVO_RESULT SetPhyRegister(int port, uint32_t address, uint32_t value) = 0;

    // Firmware, reference clock and memory-test mode
    virtual NURVO_RESULT RebootFirmware(int delay) = 0;
    // Replaces the caller's pointer with the address of the register, where GetRefClkCnt delivers
    // the count itself.
    virtual NURVO_RESULT RefClkRegGet(char*& address) = 0;
    virtual NURVO_RESULT SetMemoryTestMode(bool on) = 0;
    virtual NURVO_RESULT UploadFirmware(uint8_t* image, uint32_t length, uint32_t address,
                                        uint32_t& written) = 0;

    // Loop-back
    virtual NURVO_RESULT RxLoopBackModeSet(int mode) = 0;
    // Declared only in this interface, next to the receive form that both share.
    virtual NURVO_RESULT TxLoopBackModeSet(int mode) = 0;
    virtual NURVO_RESULT WriteLoopBackData(char* buffer, int length) = 0;
    virtual NURVO_RESULT ReadLoopBackData(char* buffer, int length) = 0;
};

#endif // NURVO_HAL_IKYHAL_H
