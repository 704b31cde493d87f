// Hardware layer of a classic PCIe card that the driver serves as several
// driver instances (sub-devices), each with its own device file, ports and
// card layer (OrbHal).
//
// The layer presents the card as one device: it opens one card layer per
// driver instance, orders them by sub-device number, builds one list of the
// card's public ports from the card's port map, and routes every operation to
// the instance that owns the port concerned (with the public port number
// translated into the instance's own), or to the first instance for
// device-wide operations. It sends no driver request of its own.
//
// An object made by Open stands for the whole card (own port -1); Clone makes
// one for a public port, which holds a port-level clone of the owning
// instance and device-level clones of the others.
//
// The routing of the operations is in OrbMultiHalRouting.cpp.
#ifndef NURVO_HAL_ORBMULTIHAL_H
#define NURVO_HAL_ORBMULTIHAL_H

#include "Hal/OrbHal.h"

#include <vector>

// Makes several OrbHal instances answer as one device through two shared tables: the instances by
// sub-device number and, for each public port, its instance and driver port. Open fills both from
// the driver and Clone copies the port table and clones the instances, so one of them must succeed
// before other calls can be routed. A call picks its instance through one of the routing helpers,
// which turn an unusable port, sub-device or request into an error code. Port numbers are
// translated on the way in and, where an instance reports one, on the way out.
class OrbMultiHal : public KyHal, public IOrbHal
{
public:
    // Where a public port lives: the instance (sub-device number) and the
    // port inside it, both -1 for a port the map never named.
    struct KyPortToHal
    {
        // Doubles as the index into m_Hals. Open keeps it inside the list, but the instance at
        // that position may still be null.
        int32_t m_HalIndex = -1;
        // Counted from 0, while I/O configurations and the port event count from 1 and need one
        // added or taken off.
        int32_t m_DvcPort = -1;
    };

    // Starts with no instances, so the helpers that pick one return an error until Open has filled
    // the list. Clone fills a new object directly and does not go through Open.
    OrbMultiHal();
    // Deletes the instances in this object's list. A clone holds instance objects of its own, so
    // no OrbHal is deleted twice.
    ~OrbMultiHal() override;

    // Opens the listed driver instances of one card.
    virtual NURVO_RESULT Open(std::vector<int> indices);
    // The order of the instance list: by sub-device number.
    static bool OrbHalComparer(OrbHal* a, OrbHal* b);

    //-------------------------------------------------------------------------
    // Life cycle, identity, properties
    NURVO_RESULT Clone(IKyHal*& clone, int port, bool exclusive) override;
    // Refused with NURVO_E_NOT_SUPPORTED whatever the arguments, because one index cannot describe
    // a card of several instances. Use the overload that takes the list of indices.
    NURVO_RESULT Open(int index, int port, bool exclusive) override;
    // Deletes the instances and empties the port table, then returns NURVO_OK even if an instance
    // failed to close. It may be called repeatedly, and pointers to instances obtained earlier are
    // invalid afterwards.
    NURVO_RESULT Close() override;
    // Counts positions, holes included: with sub-devices 0 and 2 open the answer is 3. It bounds
    // the valid sub-device numbers and does not tell how many instances are open.
    int NumSubDevices() override;
    // False as soon as one position is null, whether from a gap in the numbers opened or from a
    // sub-device that only the port map names.
    bool AllSubdvcsPresent() override;
    // Numeric read. Port counts are answered from the port table, a capability of an absent
    // sub-device reads as 0, and another property of such a sub-device gives NURVO_E_NOT_FOUND.
    // The rest goes to the first instance with the rewritten scope.
    NURVO_RESULT PropertyGet(const char* name, KyPropScope scope, _KyPropertyValueType type,
                             uint64_t& value) override;
    // Text read. Only the scope is rewritten before the first instance is asked; the port count
    // and absent sub-devices get no special answer here as they do in the numeric form.
    NURVO_RESULT PropertyGet(const char* name, KyPropScope scope, char* buffer,
                             int& length) override;
    // The scope is taken by value, so rewriting it for the card does not alter the caller's copy.
    // Its failures are returned before the driver layer is asked, leaving entries and count
    // unwritten.
    NURVO_RESULT GetTable(KyPropScope scope, const char* name, uint32_t maxEntries,
                          _KyTableEntry* entries, uint32_t& count) override;
    // Fills the array in place, one entry at a time, with ports counted from 1. The first failure
    // ends it, so entries before that one are already filled. A count below 1 gives NURVO_OK even
    // with a null array.
    NURVO_RESULT IoConfigGet(KyIoConfig* configs, int count) override;
    // Entries may mix ports of several instances. All are checked and translated first, then each
    // instance concerned receives its share in rising sub-device order. The caller's array is not
    // changed.
    NURVO_RESULT IoConfigSet(KyIoConfig* configs, int count) override;
    // Replaces the contents of paths. Absent sub-devices add nothing, so a position in the result
    // is not a sub-device number.
    NURVO_RESULT GetDevicePath(std::vector<std::string>& paths) override;
    // Registers the same mask with each instance present, in sub-device order. It stops at the
    // first failure, and the instances before that one stay registered.
    NURVO_RESULT EventsRegister(int mask) override;
    // Mirrors EventsRegister: the first failure is returned at once, and instances after it are
    // not asked.
    NURVO_RESULT EventsUnregister() override;
    // The request's instance index both selects the instance and gives the port in value1 its
    // meaning, so it must still be the index the request was issued with. Only event 16 has value1
    // changed, and only after a successful result.
    NURVO_RESULT EventsGetWaitGetResult(IXpAsyncIoCtl* request, int& event, int& value1,
                                        int& value2) override;
    // Asks the instance of the own port, or the first one for a whole-card object. On success the
    // port in props is a public port, or -1 when no public port matches; on failure it is not
    // translated.
    NURVO_RESULT GenRefPropsGet(KyGenRefProps& props) override;
    // Expects a public port or -1 in props. The translation is done on a copy, and the call then
    // goes to the instance of the own port, not to one chosen by the port in props.
    NURVO_RESULT GenRefPropsNotify(const KyGenRefProps& props) override;
    // Needs an object cloned for a port: with own port -1 it returns NURVO_E_NO_SUCH_PORT and does
    // not fall back to the first instance. Card-wide row numbers are reduced to rows of the owning
    // instance.
    NURVO_RESULT HdMatrixAttachToRow(int row) override;

    //-------------------------------------------------------------------------
    // Operations routed to the instance of the own port
    NURVO_RESULT VexorSendCommand(unsigned char* command, int commandLength,
                                  unsigned char* response, int& responseLength,
                                  int timeoutMs) override;
    // The override on these declarations matters when a signature is edited: a parameter that no
    // longer matches the base is a compile error, where otherwise a new, unrelated overload would
    // appear.
    NURVO_RESULT VexorStatusGet(int& status1, int& status2, int& status3,
                                int& status4) override;
    NURVO_RESULT HdAsiInvertRxSet(int invert) override;
    NURVO_RESULT HdAsiInvertTxSet(int invert) override;
    NURVO_RESULT HdAsiRxCtrlSet(int control) override;
    NURVO_RESULT HdAsiRxInvGet(int& invert) override;
    NURVO_RESULT HdAsiRxPacketSizeGet(int& size) override;
    NURVO_RESULT HdAsiTxCtrlSet(int control) override;
    NURVO_RESULT HdFifoLoadGet(int& load) override;
    NURVO_RESULT HdFifoSizeGet(int& size) override;
    NURVO_RESULT HdFifoSizeMaxGet(int& size) override;
    NURVO_RESULT HdFifoSizeSet(int size) override;
    NURVO_RESULT HdFrameConfig1Set(int value1, bool value2) override;
    NURVO_RESULT HdFrameConfig2Set(int value1, int value2) override;
    NURVO_RESULT HdFrameConfig3Set(int value1, int value2) override;
    NURVO_RESULT HdFrameConfig4Set(int value1, int value2) override;
    NURVO_RESULT HdFrameConfig5Set(int value1, int value2) override;
    NURVO_RESULT HdGs29xxSpiRead(int reg, int& value) override;
    NURVO_RESULT HdGs29xxSpiWrite(int reg, int value) override;
    NURVO_RESULT HdIoDirGet(int& dir) override;
    NURVO_RESULT HdIoDirSet(int dir) override;
    NURVO_RESULT HdIoEnable(bool enable) override;
    NURVO_RESULT HdIoReset(bool reset) override;
    NURVO_RESULT HdIoBypassEq(bool bypass) override;
    NURVO_RESULT HdIoPortGet(int& port) override;
    NURVO_RESULT HdLedControl(int state) override;
    NURVO_RESULT HdRealign() override;
    NURVO_RESULT HdRepeatFrame() override;
    NURVO_RESULT HdRxClkDetGet(int& detected) override;
    NURVO_RESULT HdRxLockGet(int& locked) override;
    NURVO_RESULT HdRxTsRateBpsGet(int& rate) override;
    NURVO_RESULT HdRxTxControlGet(int& control) override;
    NURVO_RESULT HdRxTxControlSet(int control) override;
    NURVO_RESULT HdRxModeTsGet(int& mode) override;
    NURVO_RESULT HdRxModeTsSet(int mode) override;
    NURVO_RESULT HdSectionBeginAddrSet(int section, unsigned address) override;
    NURVO_RESULT HdSectionEndAddrSet(int section, unsigned address) override;
    NURVO_RESULT HdSectionRowConfigSet(int section, int value1, int value2) override;
    NURVO_RESULT HdSectionStartAddrSet(int section, unsigned address) override;
    NURVO_RESULT HdTxNoEavEnable(bool enable) override;
    NURVO_RESULT HdTxNoSavEnable(bool enable) override;
    NURVO_RESULT HdTxTsRateGet(int& rate) override;
    NURVO_RESULT HdTxTsRateSet(int rate) override;
    NURVO_RESULT HdMatrixStart(int64_t startFrame, bool flag1, bool flag2, int value1,
                               unsigned value2, unsigned value3, bool flag3) override;
    NURVO_RESULT HdMatrixStop() override;
    NURVO_RESULT HdMatrixCurrFrameGet(int64_t& frame) override;
    NURVO_RESULT HdMatrixFrameInfoGet(int64_t frame, int64_t& value1, int64_t& value2) override;
    NURVO_RESULT HdMatrixNextFrameSet(int64_t frame) override;
    NURVO_RESULT HdMatrixRead(char* buffer, int& length,
                              const KyMatrixMemTrSetup& setup) override;
    NURVO_RESULT HdMatrixWrite(char* buffer, int& length,
                               const KyMatrixMemTrSetup& setup) override;
    NURVO_RESULT HdMatrixGetBufConf(int& vidStd, int& value) override;
    NURVO_RESULT HdMatrixGetReqDmaSize(const KyMatrixMemTrSetup& setup, int& size) override;
    NURVO_RESULT ProgItfExclusiveAccess(int command, int itf) override;
    NURVO_RESULT Read(char* buffer, int length, int* count) override;
    NURVO_RESULT Write(char* buffer, int length, int* count) override;
    NURVO_RESULT Rs422Flush() override;
    NURVO_RESULT Rs422Read(char* buffer, int value1, int value2, int& count) override;
    NURVO_RESULT Rs422Write(char* data, int length, bool flag) override;
    NURVO_RESULT RxClearFlags(int flags) override;
    NURVO_RESULT RxEqualise(int mode) override;
    NURVO_RESULT RxFlagsGet(int& status, int& latched) override;
    NURVO_RESULT RxLedControl(int state) override;
    NURVO_RESULT RxReset(int level) override;
    NURVO_RESULT RxStatusGet(int& packetSize, int& clkDet, int& asiLock) override;
    NURVO_RESULT RxTsRateBpsGet(int& rate) override;
    NURVO_RESULT RxViolCountGet(int& count) override;
    NURVO_RESULT SharedBufAlloc(int purpose, int channelIndex, int channelType, int size,
                                char* buffer) override;
    NURVO_RESULT SharedBufFree(int channelIndex, int channelType) override;
    NURVO_RESULT SharedBufRead(char* buffer, int offset, int length) override;
    NURVO_RESULT SharedBufWrite(char* buffer, int offset, int length) override;
    NURVO_RESULT TxClearFlags(int flags) override;
    NURVO_RESULT TxExtClkFreqGet(int& frequency) override;
    NURVO_RESULT TxExitLoadGet(int& load) override;
    NURVO_RESULT TxFailsafeAliveSet() override;
    // Takes a port of its own, unlike the form above, which has none and so depends on the port
    // the object was made for.
    NURVO_RESULT TxFailsafeAliveSet(int port) override;
    NURVO_RESULT TxFailsafeConfigSet(bool enable, int timeout) override;
    // Integers and bool convert to each other silently, so it is the number of arguments that
    // separates this from the form without a port: two mean enable and timeout, three put a port
    // in front.
    NURVO_RESULT TxFailsafeConfigSet(int port, bool enable, int timeout) override;
    NURVO_RESULT TxFailsafeInfoGet(bool& enable, int& timeout, bool& alive) override;
    NURVO_RESULT TxFailsafeInfoGet(int port, bool& enable, int& timeout, bool& alive) override;
    NURVO_RESULT TxFlagsGet(int& status, int& latched) override;
    NURVO_RESULT TxLoopBackModeSet(int mode) override;
    NURVO_RESULT TxNcoPhaseModGet(uint32_t& modulo) override;
    NURVO_RESULT TxNcoPhaseModSet(uint32_t modulo) override;
    NURVO_RESULT TxPowerSet(int power) override;
    NURVO_RESULT TxReset(int level) override;
    NURVO_RESULT SpiMfDeviceLock(int flash, bool lock) override;
    NURVO_RESULT SpiMfErase(int flash, int start, int length) override;
    NURVO_RESULT SpiMfExclusiveAccess(int flash, int command) override;
    NURVO_RESULT SpiMfGetProperties(int flash, int& value1, int& value2, int& value3) override;
    NURVO_RESULT SpiMfRead(int flash, unsigned char* buffer, int start, int length) override;
    NURVO_RESULT SpiMfWrite(int flash, unsigned char* data, int start, int length) override;
    NURVO_RESULT RegRead(uint32_t offset, uint32_t& value) override;
    NURVO_RESULT RegWrite(uint32_t offset, uint32_t value) override;
    // Offset, mask and shift are all uint32_t, so exchanging two of them compiles without
    // complaint. The other register windows use the same order.
    NURVO_RESULT RegReadMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                               uint32_t& value) override;
    // With four arguments the last one is the value to write. The form for a given sub-device adds
    // a fifth, so leaving that argument out still compiles and selects this one.
    NURVO_RESULT RegWriteMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                uint32_t value) override;
    NURVO_RESULT GpsRegRead(uint32_t offset, uint32_t& value) override;
    NURVO_RESULT GpsRegWrite(uint32_t offset, uint32_t value) override;
    NURVO_RESULT GpsRegReadMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                  uint32_t& value) override;
    NURVO_RESULT GpsRegWriteMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                   uint32_t value) override;
    NURVO_RESULT ModRegRead(uint32_t offset, uint32_t& value) override;
    NURVO_RESULT ModRegWrite(uint32_t offset, uint32_t value) override;
    NURVO_RESULT ModRegReadMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                  uint32_t& value) override;
    NURVO_RESULT ModRegWriteMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                   uint32_t value) override;
    NURVO_RESULT RfRegRead(uint32_t offset, uint32_t& value) override;
    NURVO_RESULT RfRegWrite(uint32_t offset, uint32_t value) override;
    NURVO_RESULT RfRegReadMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                 uint32_t& value) override;
    NURVO_RESULT RfRegWriteMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                  uint32_t value) override;
    NURVO_RESULT RxRegRead(uint32_t offset, uint32_t& value) override;
    NURVO_RESULT RxRegWrite(uint32_t offset, uint32_t value) override;
    NURVO_RESULT RxRegReadMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                 uint32_t& value) override;
    NURVO_RESULT RxRegWriteMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                  uint32_t value) override;
    NURVO_RESULT TxRegRead(uint32_t offset, uint32_t& value) override;
    NURVO_RESULT TxRegWrite(uint32_t offset, uint32_t value) override;
    NURVO_RESULT TxRegReadMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                 uint32_t& value) override;
    NURVO_RESULT TxRegWriteMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                  uint32_t value) override;

    // Register operations of one sub-device's general window.
    NURVO_RESULT RegRead(uint32_t offset, uint32_t& value, int subDvc) override;
    // The third argument is the sub-device. Without it the call resolves to the two-argument form,
    // which belongs to the operations of the own port.
    NURVO_RESULT RegWrite(uint32_t offset, uint32_t value, int subDvc) override;
    NURVO_RESULT RegReadMasked(uint32_t offset, uint32_t mask, uint32_t shift, uint32_t& value,
                               int subDvc) override;
    NURVO_RESULT RegWriteMasked(uint32_t offset, uint32_t mask, uint32_t shift, uint32_t value,
                                int subDvc) override;

    //-------------------------------------------------------------------------
    // Device-wide operations of the first instance
    NURVO_RESULT GetDeviceDriverVersion(int& major, int& minor, int& bugFix, int& build) override;
    NURVO_RESULT GetFanSpeed(int fan, int& speed) override;
    NURVO_RESULT GetTemperature(int sensor, int& temperature) override;
    NURVO_RESULT GetRefClkCnt(int& count) override;
    // Chosen by the exact type of the variable passed, since a non-const reference does not bind
    // to a converted value: an int selects the form above, a uint64_t this one, and other integer
    // types match neither.
    NURVO_RESULT GetRefClkCnt(uint64_t& count) override;
    NURVO_RESULT RefClkRegGet(char*& address) override;
    NURVO_RESULT VcxoFreqGet(int& frequency) override;
    NURVO_RESULT VcxoStateSet(bool enable, int lock, int range) override;
    // There is no output parameter, so a length can reach the caller only through the return
    // value.
    NURVO_RESULT VpdMaxItemLength() override;
    NURVO_RESULT VpdIntMaxItemLength() override;
    // Open calls this form on the first instance and builds the port table from the entries'
    // public port, sub-device and driver port.
    NURVO_RESULT PortMapGet(std::vector<KyPortMap>& map) override;
    NURVO_RESULT PortMapGet(int typeNumber, std::vector<KyPortMap>& map) override;
    NURVO_RESULT PortMapGet(int typeNumber, int subDvc, std::vector<KyPortMap>& map) override;
    NURVO_RESULT GetDeviceInfo(_OrbIoctlGetDevInfoOutput4& info) override;
    NURVO_RESULT GetDeviceSubType(_OrbIoctlGetDevSubTypeOutput& subType) override;
    NURVO_RESULT GetGenlockState(int& state, int& vidStd) override;
    NURVO_RESULT RebootFirmware(int value) override;
    NURVO_RESULT HdGenlAsyncResetSet(bool reset) override;
    NURVO_RESULT HdGenlLedControl(int state) override;
    NURVO_RESULT HdGenlRefSourceGet(int& source) override;
    NURVO_RESULT HdGenlRefSourceSet(int source) override;
    NURVO_RESULT HdGenlRepeatFrame() override;
    NURVO_RESULT HdGenlRepeatFrameCountClear() override;
    NURVO_RESULT HdGenlRepeatFrameCountGet(int& count) override;
    NURVO_RESULT HdGenlReferenceFrameGet(int64_t& frame) override;
    // Takes a list, which may hold requests with different instance indices, so it stands with the
    // first instance's operations. The form for a single request is routed by the index that
    // request carries.
    NURVO_RESULT WaitIoCtl(const std::vector<IXpAsyncIoCtl*>& requests, int& index) override;

    //-------------------------------------------------------------------------
    // Operations with an explicit port
    NURVO_RESULT I2cLock(int port, int timeout) override;
    // The argument is a port, whereas the single argument of I2cLock below is a timeout. Locking
    // and unlocking one port therefore pairs the two-argument I2cLock with this form.
    NURVO_RESULT I2cUnlock(int port) override;
    // Here the first number is a port and the second an address. In the form with a sub-device the
    // address comes first and the sub-device last, and the position of the buffer tells the
    // compiler which one is meant.
    NURVO_RESULT I2cRead(int port, int address, char* buffer, int length) override;
    NURVO_RESULT I2cWrite(int port, int address, char* buffer, int length) override;
    NURVO_RESULT I2cWriteRead(int port, int addressWrite, char* bufferWrite, int lengthWrite,
                              int addressRead, char* bufferRead, int lengthRead) override;
    // With one argument the number is a timeout. A call meant to lock a port but written without
    // its timeout still compiles and ends up here.
    NURVO_RESULT I2cLock(int timeout) override;
    NURVO_RESULT I2cUnlock() override;
    NURVO_RESULT GetLastDmaStats(int port, KyDmaStats& stats) override;
    NURVO_RESULT RxGenrefStateGet(int port, bool& enabled, bool& locked) override;
    NURVO_RESULT DetectedVidStd(int port, KyVideoStandard& vidStd, unsigned& value1,
                                unsigned& value2, KyAspectRatio& aspectRatio) override;
    NURVO_RESULT VexorDebugRead(int value, unsigned char* buffer, int& length,
                                int second) override;
    NURVO_RESULT ExclusiveAccess(int command, int port) override;
    NURVO_RESULT EnDecExclusiveAccess(int command, int port) override;
    NURVO_RESULT HdWaitFrame(int port, int64_t& frame, int timeoutMs) override;
    NURVO_RESULT HdWaitFrame(int port, int64_t& frame, int timeoutMs, int64_t& value1,
                             int64_t& value2, int64_t& inOut, int& value3) override;

    //-------------------------------------------------------------------------
    // Operations with an explicit sub-device (-1: the first)
    NURVO_RESULT I2cRead(int address, char* buffer, int length, int subDvc) override;
    NURVO_RESULT I2cWrite(int address, char* buffer, int length, int subDvc) override;
    // Has seven parameters, just as the form with a port does. They differ in the second one, a
    // buffer here and an address there, so the sub-device must go at the end.
    NURVO_RESULT I2cWriteRead(int addressWrite, char* bufferWrite, int lengthWrite,
                              int addressRead, char* bufferRead, int lengthRead,
                              int subDvc) override;
    NURVO_RESULT VpdDeleteItem(int section, const char* keyword, int subDvc) override;
    NURVO_RESULT VpdReadItem(int section, const char* keyword, char* buffer, int& length,
                             int subDvc) override;
    NURVO_RESULT VpdWriteItem(int section, const char* keyword, const char* value,
                              uint32_t length, int flags, int subDvc) override;
    NURVO_RESULT VpdReadRaw(int section, uint8_t* buffer, uint32_t start, uint32_t& length,
                            int subDvc) override;
    // Start comes before length and both are uint32_t, so the compiler does not notice them
    // swapped.
    NURVO_RESULT VpdWriteRaw(int section, const uint8_t* buffer, uint32_t start,
                             uint32_t length, int subDvc) override;

    //-------------------------------------------------------------------------
    // Asynchronous requests, routed by the instance index they carry
    NURVO_RESULT PrepIoCtlEventsGetWait(IXpAsyncIoCtl* request) override;
    // The request's m_InstanceIdx has to name an instance that is present. It should stay
    // unchanged until the result has been fetched, as waiting, cancelling and reading the result
    // find the instance through it again.
    NURVO_RESULT IoCtlAsync(IXpAsyncIoCtl* request) override;
    NURVO_RESULT WaitIoCtl(IXpAsyncIoCtl* request) override;
    NURVO_RESULT CancelIoCtl(IXpAsyncIoCtl* request) override;

    //-------------------------------------------------------------------------
    // Operations this layer does not offer
    NURVO_RESULT LoadPldFirmwareVariant(int variant) override;
    NURVO_RESULT PowerCtrl(bool on, int port) override;
    NURVO_RESULT GetNwDeviceDriverVersion(int& major, int& minor, int& bugFix,
                                          int& build) override;
    NURVO_RESULT OrbMerlinTestChkReset() override;
    NURVO_RESULT VexorReboot() override;
    NURVO_RESULT VexorReboot(int value) override;
    NURVO_RESULT DmaTransferCountGet(unsigned& count) override;
    NURVO_RESULT EnDecVidStdGet(int& vidStd) override;
    NURVO_RESULT EnDecVidStdSet(int vidStd) override;
    NURVO_RESULT EnDecSourcePortGet(int& port) override;
    NURVO_RESULT EnDecSourcePortSet(int port) override;
    NURVO_RESULT AudChanExtractModeGet(int port, std::vector<KyAudExtractMode>& modes) override;
    NURVO_RESULT AudChanExtractModeSet(int port,
                                       const std::vector<KyAudExtractMode>& modes) override;
    NURVO_RESULT GetAudChanStatus(int port, std::vector<KyAudChanStatus>& status) override;
    NURVO_RESULT TargetIdGet(int& kind, int& targetId) override;
    NURVO_RESULT TxRateLock2InputGet(bool& enable, int& port) override;
    NURVO_RESULT TxRateLock2InputSet(bool enable, int port) override;
    NURVO_RESULT RxAdcSampleRateSet(int rate) override;
    NURVO_RESULT RxClkFrequencyGet(int& frequency) override;
    NURVO_RESULT SdiAvRxGetSmpte2020(int port, unsigned char* buffer, int size,
                                     int& length) override;
    NURVO_RESULT MultiModRfLevelSet(int v1, int v2, int v3, int v4, int v5, int v6) override;
    NURVO_RESULT MultiPortTxControlSet(std::vector<int>& ports, int control) override;
    NURVO_RESULT RegBulkWrite(KyAddrDataPair* pairs, int count) override;
    NURVO_RESULT EepromProtect() override;
    NURVO_RESULT EepromProtectClear() override;
    NURVO_RESULT MemTestInit(uint16_t offset, uint32_t memories, int count) override;
    NURVO_RESULT MemTestStart() override;
    NURVO_RESULT MemTestStop() override;
    NURVO_RESULT MemTestErrorsGet(uint16_t& failed) override;
    NURVO_RESULT MemTestWaitReady(int timeoutMs) override;
    NURVO_RESULT SetMemoryTestMode(bool on) override;
    NURVO_RESULT WriteLoopBackData(char* buffer, int length) override;
    NURVO_RESULT DemodAdcCaptEnableSet(bool enable) override;
    NURVO_RESULT DemodAdcGainCtrlEnableSet(bool enable) override;
    NURVO_RESULT DemodAdcLockGet(int& lock) override;
    NURVO_RESULT DemodAdcLockStepsSet(int steps) override;
    NURVO_RESULT DemodAdcMsWindowSet(int window) override;
    NURVO_RESULT DemodAdcOffsCtrlEnableSet(bool enable) override;
    NURVO_RESULT DemodAdcOffsWindowSet(int window) override;
    NURVO_RESULT DemodAdcOvflThresholdSet(int threshold) override;
    NURVO_RESULT DemodAdcTestModeSet(int mode) override;
    NURVO_RESULT DemodAdcTWindowSet(int window) override;
    NURVO_RESULT DemodAdcSpiWrite(uint8_t address, uint8_t data) override;
    NURVO_RESULT DemodAdcUnlockStepsSet(int steps) override;
    NURVO_RESULT DemodAdcWorkThresholdSet(int threshold) override;
    NURVO_RESULT DemodIqdBypassEnableSet(bool enable) override;
    NURVO_RESULT DemodIqdNcoIncrSet(int increment) override;
    NURVO_RESULT DemodIqdLpfCoefsSet(const int* coefs, int count) override;
    NURVO_RESULT DemodIqdLpfScaleFactorSet(int factor) override;
    NURVO_RESULT DemodRpmIdleWinSet(int window) override;
    NURVO_RESULT DemodRpmKvalSet(int value) override;
    NURVO_RESULT DemodRpmMeasEnableSet(bool enable) override;
    NURVO_RESULT DemodRpmPowerGet(int& power) override;
    NURVO_RESULT DemodRpmTempGet(int& temperature) override;
    NURVO_RESULT DemodRpmUpdateWinSet(int window) override;
    NURVO_RESULT DemodSrcEnableSet(bool enable) override;
    NURVO_RESULT DemodSrcRateFracSet(int fraction) override;
    NURVO_RESULT DvbSpiDdsCtrlFunctionReg1Set(uint32_t value) override;
    NURVO_RESULT DvbSpiDdsCtrlFunctionReg2Set(uint32_t value) override;
    NURVO_RESULT DvbSpiDdsIoUpdate() override;
    NURVO_RESULT DvbSpiDdsFreqTuningWord0Set(uint32_t value) override;
    NURVO_RESULT ModDdsPhaseIncrGet(int& increment) override;
    NURVO_RESULT ModDdsPhaseIncrSet(int increment) override;
    NURVO_RESULT ModDualAttnGet(int& attn1, int& attn2) override;
    NURVO_RESULT ModDualAttnSet(int attn1, int attn2) override;
    NURVO_RESULT ModFilterCoefsGet(int set, int* coefs, int count) override;
    NURVO_RESULT ModFilterCoefsSet(int set, int* coefs, int count) override;
    NURVO_RESULT ModIntPolModeGet(int& mode) override;
    NURVO_RESULT ModIntPolModeSet(int mode) override;
    NURVO_RESULT ModIqMappingGet(int& mapping) override;
    NURVO_RESULT ModIqMappingSet(int mapping) override;
    NURVO_RESULT ModIqMapTableGet(KyIqData* table, int count) override;
    NURVO_RESULT ModIqMapTableSet(KyIqData* table, int count) override;
    NURVO_RESULT ModModTypeGet(int& modType) override;
    NURVO_RESULT ModModTypeSet(int modType) override;
    NURVO_RESULT ModMultiplierGet(int& multiplier) override;
    NURVO_RESULT ModMultiplierSet(int multiplier) override;
    NURVO_RESULT ModMuteIQ(bool muteI, bool muteQ) override;
    NURVO_RESULT ModNcoPhaseIncrGet(uint64_t& increment) override;
    NURVO_RESULT ModNcoPhaseIncrSet(uint64_t increment) override;
    NURVO_RESULT ModNlcCtrlGet(bool& on, int& a, int& b, int& c, int& d) override;
    NURVO_RESULT ModNlcCtrlSet(bool on, int a, int b, int c, int d) override;
    NURVO_RESULT ModNoiseTypeGet(int& type) override;
    NURVO_RESULT ModNoiseTypeSet(int type) override;
    NURVO_RESULT ModNoiseRangeAndLevelGet(int& range, int& level) override;
    NURVO_RESULT ModNoiseRangeAndLevelSet(int range, int level) override;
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
    NURVO_RESULT ModPowerEnable(bool enable) override;
    NURVO_RESULT ModRfAmpPowerGet(bool& on) override;
    NURVO_RESULT ModRfAmpPowerSet(bool on) override;
    NURVO_RESULT ModRfClkFreqSelGet(int& mhz) override;
    NURVO_RESULT ModRfClkFreqSelSet(int mhz) override;
    NURVO_RESULT ModRfFilterSelGet(int& filter) override;
    NURVO_RESULT ModRfFilterSelSet(int filter) override;
    NURVO_RESULT ModRfPllLockLikeWrenGet(int& lock) override;
    NURVO_RESULT ModRfPllLockLikeEgretGet(int& lock) override;
    NURVO_RESULT ModRfPllLockLikePloverGet(int& lock) override;
    NURVO_RESULT ModRfPllLockLikeFalconGet(int& lock) override;
    NURVO_RESULT ModRfPllLockLikeMerlinGet(int& lock) override;
    NURVO_RESULT ModRfPllLockLikeHeronGet(int& lock) override;
    NURVO_RESULT ModRfPllNDivGet(int& nDiv) override;
    NURVO_RESULT ModRfPllNDivSet(int nDiv) override;
    NURVO_RESULT ModRfPllAbGet(int& a, int& b) override;
    NURVO_RESULT ModRfPllAbSet(int a, int b) override;
    NURVO_RESULT ModRfPllAbrGet(int& a, int& b, int& r) override;
    NURVO_RESULT ModRfPllAbrSet(int a, int b, int r) override;
    NURVO_RESULT ModRfPllIfmSet(int i, int f, int m) override;
    NURVO_RESULT ModRfPllIfmGet(int& i, int& f, int& m) override;
    NURVO_RESULT ModRfSpectralInv(bool invert) override;
    NURVO_RESULT ModRollOffFactorGet(int& rollOff) override;
    NURVO_RESULT ModRollOffFactorSet(int rollOff) override;
    NURVO_RESULT ModSaturationCountClear() override;
    NURVO_RESULT ModSaturationCountGet(int& count) override;
    NURVO_RESULT ModSingleAttnGet(int& attn) override;
    NURVO_RESULT ModSingleAttnSet(int attn) override;
    NURVO_RESULT ModSpectralInv(bool invert) override;
    NURVO_RESULT ModSrcCtrGet(uint32_t& c1, uint32_t& c2, uint32_t& c3, uint32_t& c4) override;
    NURVO_RESULT ModSrcCtrSet(uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4) override;
    NURVO_RESULT ModTestPatternGet(int& pattern) override;
    NURVO_RESULT ModTestPatternSet(int pattern) override;
    NURVO_RESULT ModTestToneGet(bool& on, int& value) override;
    NURVO_RESULT ModTestToneSet(bool on, int value) override;
    NURVO_RESULT ModTripleAttnGet(int& a, int& b, int& c) override;
    NURVO_RESULT ModTripleAttnSet(int a, int b, int c) override;
    NURVO_RESULT ModUserLevelLikePlover(bool on) override;
    NURVO_RESULT NwAdminStatusGet(int port, bool& up) override;
    NURVO_RESULT NwAdminStatusSet(int port, bool up) override;
    NURVO_RESULT NwSpeedGet(int port, bool& forced, int& speed) override;
    NURVO_RESULT NwSpeedSet(int port, bool forced, int speed) override;
    NURVO_RESULT NwMacAddressGet(int port, uint8_t* mac) override;
    NURVO_RESULT NwTxChannelAttach(int& channel) override;
    NURVO_RESULT NwTxFlagsClear(int channel, int flags) override;
    NURVO_RESULT NwTxChannelDetach(int channel) override;
    NURVO_RESULT NwTxFlagsGet(int channel, int& status, int& latched) override;
    NURVO_RESULT NwTxIpParsSet(int channel, KyIpPars2* pars, uint8_t* dstMac1,
                               uint8_t* dstMac2) override;
    NURVO_RESULT NwTxReset(int channel) override;
    NURVO_RESULT NwTxTxControlSet(int channel, int control) override;
    NURVO_RESULT NwRxChannelAttach(int& channel) override;
    NURVO_RESULT NwRxFlagsClear(int channel, int flags) override;
    NURVO_RESULT NwRxChannelDetach(int channel) override;
    NURVO_RESULT NwRxFlagsGet(int channel, int& status, int& latched) override;
    NURVO_RESULT NwRxIpParsGet(int channel, KyIpPars2* pars) override;
    NURVO_RESULT NwRxIpStatGet(int channel, KyIpStat* stat) override;
    NURVO_RESULT NwRxIpParsSet(int channel, KyIpPars2* pars) override;
    NURVO_RESULT NwRxModeSet(int channel, int mode) override;
    NURVO_RESULT NwRxStatusGet(int channel, int& status, int& second) override;
    NURVO_RESULT NwRxTsRateGet(int channel, int& rate) override;
    NURVO_RESULT NwRxReset(int channel) override;
    NURVO_RESULT NwRxRxControlSet(int channel, int control) override;
    NURVO_RESULT NwRxSetupBuffers(int channel, int par1, int par2, int par3, int par4,
                                  int par5) override;
    NURVO_RESULT NwTxNdisRawIpPcktWrite(uint8_t* packet, int length) override;
    NURVO_RESULT NwLoopbackEnable(bool enable) override;

private:
    // The instance that serves a request: NURVO_OK with the instance, or the
    // code the routing rule gives with a null instance.
    NURVO_RESULT FirstHal(OrbHal*& hal) const;
    // Serves calls that name no port. An object for the whole card falls back to the first
    // instance, while a clone whose port has no instance gets NURVO_E_NO_SUCH_PORT.
    NURVO_RESULT OwnPortHal(OrbHal*& hal) const;
    // The instance of a public port; the port becomes its driver port. -1
    // goes to the first instance unchanged.
    NURVO_RESULT PortHal(int& port, OrbHal*& hal) const;
    // The instance of a sub-device (-1: the first).
    NURVO_RESULT SubDvcHal(int subDvc, OrbHal*& hal) const;
    // A null request gives NURVO_E_INVALID_ARG, an index outside the list NURVO_E_INTERNAL, and a
    // hole NURVO_E_NO_SUCH_DEVICE. The instance is set to null first, so it holds no stale pointer
    // after a failure.
    NURVO_RESULT RequestHal(const IXpAsyncIoCtl* request, OrbHal*& hal) const;
    // The scope of a property read of this card, as the first instance's
    // driver knows it.
    NURVO_RESULT RewriteScope(KyPropScope& scope) const;
    // The owner of a public port, or null.
    OrbHal* Owner(int port) const;
    // The public port (0-based) of an instance's driver port, or -1.
    int PublicPort(int halIndex, int dvcPort) const;

    // Runs the call on the instance a routing rule chose; the rule leaves
    // the instance null when it gives a failure. The instance is taken by
    // reference: the rule sets it while the arguments are evaluated.
    template <class Call>
    static NURVO_RESULT Routed(NURVO_RESULT routing, OrbHal* const& hal, Call call)
    {
        // The pointer decides, not the code. A routing rule must therefore leave the instance null
        // whenever it fails, or the call would run and the failure would be lost.
        return hal == nullptr ? routing : call(*hal);
    }
    // The callable receives the chosen instance as an OrbHal& and returns a NURVO_RESULT, as the
    // lambda in GenRefPropsNotify does. It does not run when routing fails.
    template <class Call>
    NURVO_RESULT OnOwnPort(Call call) const
    {
        OrbHal* hal = nullptr;
        // C++ does not fix the order in which arguments are evaluated. If hal were passed by
        // value, its null could be copied before OwnPortHal sets it, and the call would be skipped
        // although routing succeeded.
        return Routed(OwnPortHal(hal), hal, call);
    }
    // Ignores the own port, so a clone made for a port of another instance still reaches the first
    // one. Before Open the result is NURVO_E_NOT_INITIALIZED.
    template <class Call>
    NURVO_RESULT OnFirst(Call call) const
    {
        // Has to start as null and be set by the rule inside the same call expression, for the
        // reason given in OnOwnPort.
        OrbHal* hal = nullptr;
        return Routed(FirstHal(hal), hal, call);
    }

    // The object owns these pointers and deletes them in Close. The position is the sub-device
    // number used by the port table and by requests, so an element must not be removed or moved
    // alone. After a successful Open position 0 is not null.
    std::vector<OrbHal*> m_Hals;            // by sub-device number; null: not opened
    // The index is the public port counted from 0, and the size is what the port count properties
    // report. It is filled in Open, copied by Clone and emptied in Close together with m_Hals, as
    // its entries are positions in that list.
    std::vector<KyPortToHal> m_PortToHal;   // by public port
    // Taken from the first instance in Open and copied to clones; -1 until then. RewriteScope puts
    // it in place of the -1 with which callers mean this card.
    int m_CardTypeNumber;
    // A public port counted from 0, not a driver port. Clone sets it after Owner has accepted the
    // port, and Open sets it back to -1.
    int m_OwnPort;                          // -1: the whole card
};

#endif // NURVO_HAL_ORBMULTIHAL_H
