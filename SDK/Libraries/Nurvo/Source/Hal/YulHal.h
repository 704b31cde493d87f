// Hardware layer of the USB devices.
//
// One YulHal drives one instance of the USB driver (one device) through one
// driver object: every operation the USB devices support becomes one driver
// request (a few become several), with the driver's records and codes turned
// into the library's. The request layouts are in YulIoctl.h.
//
// A device-level object (own port -1) serves the device; a port-level clone
// (made by Clone) serves one port and has that port's register windows (Rx,
// Tx, Mod and Rf, from the port's "REGISTERS_*" properties). A window whose
// property is absent answers NURVO_E_NOT_SUPPORTED without a request.
//
// The layer takes no lock: one object serves one channel, and the driver
// serialises I2C and exclusive access.
#ifndef NURVO_HAL_YULHAL_H
#define NURVO_HAL_YULHAL_H

#include "Hal/KyHal.h"
#include "Hal/YulIoctl.h"

// The operations of the USB family beyond the hardware-layer interfaces.
class IYulHal : public IInterface
{
public:
    // Declares the first of ten pure virtual calls. YulHal overrides them again in its own
    // section, so a change to a signature here has to be made there as well, or YulHal stops
    // compiling.
    virtual NURVO_RESULT GetDataBufSize(int& size) = 0;
    // Hands out the driver's own record from YulIoctl.h rather than a library type, so callers of
    // this method depend on the request layout and are affected when that record changes.
    virtual NURVO_RESULT GetDeviceInfo(_YulIoctlGetDevInfoOutput& info) = 0;
    // The port is an argument here, independent of the object's own port, so a device-level object
    // can ask about a given port without a clone.
    virtual NURVO_RESULT GetStateFlags(int port, int& flags) = 0;
    virtual NURVO_RESULT HdDetectedVidStd(int port, KyVideoStandard& vidStd) = 0;
    virtual NURVO_RESULT LoadPldFirmwareVariant(int variant) = 0;
    // count is the number of address and data pairs in the array, not a size in bytes.
    virtual NURVO_RESULT RegBulkWrite(KyAddrDataPair* pairs, int count) = 0;
    // Two separate answers come back: the returned NURVO_RESULT tells how the call went, and
    // result carries the value reported for the mode. Check the returned code before using result.
    virtual NURVO_RESULT SetRxMode(int mode, int second, int& result) = 0;
    virtual NURVO_RESULT TriggerWatchdog() = 0;
    // The image is passed as a plain pointer with its length, so the caller keeps ownership of the
    // memory and must have the whole image loaded before the call.
    virtual NURVO_RESULT UploadFpgaFw(unsigned char* image, int length) = 0;
    // The parameters follow the setup packet of a USB control transfer: an 8-bit request, a 16-bit
    // value and a 16-bit index. That packet also holds the data length in 16 bits, so one transfer
    // can carry at most 65535 bytes although length is an int. length is a reference, so the
    // caller's variable may change; set it again before reusing it for another call.
    virtual NURVO_RESULT VendorRequest(unsigned char request, unsigned short value,
                                       unsigned short index, int direction,
                                       unsigned char* buffer, int& length) = 0;
};

// Joins the general hardware layer (KyHal) and the USB-only calls (IYulHal) in one object, so both
// views share the same driver, port and cached values. The two bases are separate subobjects at
// different addresses, so going from one interface pointer to the other needs a proper C++ cast,
// not a reinterpretation of the pointer. The order of use is to construct, Open for a device and
// port, work, then Close; Clone gives a further object for a port. Because there is no lock, the
// cached members must not be used from two threads at once.
class YulHal : public KyHal, public IYulHal
{
public:
    // Takes no driver, device or port; those are chosen later through Open. The private
    // constructor is the one that starts from an existing driver object.
    YulHal();
    // The override compiles because a base destructor is virtual, so deleting the object through
    // that base also runs this destructor. That matters because the object owns its driver object.
    ~YulHal() override;

    // Static, so code that looks for devices can take its upper limit of 50 before a YulHal
    // exists.
    static int MaxDevicesSupported() { return 50; }

    // Models with settings of their own (type numbers).
    // The USB modulator built from firmware blocks: its transmit control is
    // a driver request of its own.
    static const int m_ModBlocksModel;
    // The modulator whose power stage needs the switch-on sequence.
    static const int m_PowerStageModel;
    // The two-port models whose ports share one exclusive-access state.
    static const int m_SharedExclAccessModels[2];

    // The own port: -1 for a device-level object.
    int OwnPort() const { return m_OwnPort; }

    virtual NURVO_RESULT GetDeviceSubType(int& subType);
    // Takes the same port and exclusive flag as Open and Clone but no device index, so the device
    // has to be settled before this runs. It is virtual, which lets a derived class add its own
    // set-up.
    virtual NURVO_RESULT Init(int port, bool exclusive);
    // Has the same parameters as the public ExclusiveAccess and is virtual, so a derived class can
    // replace the handling without changing the public call. On the models in
    // m_SharedExclAccessModels the ports share one state, so a command for one port also bears on
    // the other.
    virtual NURVO_RESULT ExclusiveAccessInt(int command, int port);
    // Keeps the low three bits of the library's section number, so the result lies in 0 to 7
    // whatever comes in. Section 2 stays 2, while 10 (binary 1010) also becomes 2: higher bits are
    // dropped without an error, and two library numbers that differ only there reach the same
    // driver section. A derived class may supply another mapping.
    virtual int KyToYulVpdSectionType(int section) { return section & 7; }

    //-------------------------------------------------------------------------
    // Life cycle, driver identity and events

    NURVO_RESULT Clone(IKyHal*& clone, int port, bool exclusive) override;
    // index picks the device and port the part of it: -1 gives a device-level object, another
    // value a port-level one. The register windows belong to a port, so the Rx, Tx, Mod and Rf
    // register calls need an object opened or cloned for a port.
    NURVO_RESULT Open(int index, int port, bool exclusive) override;
    NURVO_RESULT Close() override;
    // First step of waiting for an event without blocking. The request is prepared here, started
    // with IoCtlAsync, waited for with WaitIoCtl and then decoded by EventsGetWaitGetResult. The
    // request object has to stay alive until the operation has completed or its cancellation has
    // finished, because the driver may still write to it.
    NURVO_RESULT PrepIoCtlEventsGetWait(IXpAsyncIoCtl* request) override;
    // Last step of the event wait: turns the finished request into an event code and its two
    // values. Call it after the wait has reported completion; before that the request's output is
    // not yet filled in.
    NURVO_RESULT EventsGetWaitGetResult(IXpAsyncIoCtl* request, int& event, int& value1,
                                        int& value2) override;
    // mask is a set of bits, so several kinds of event can be asked for in one call.
    NURVO_RESULT EventsRegister(int mask) override;
    // Takes no mask, so it ends the registration as a whole; single event kinds cannot be dropped
    // through it.
    NURVO_RESULT EventsUnregister() override;
    NURVO_RESULT GetDeviceDriverVersion(int& major, int& minor, int& bugFix, int& build) override;
    // Returns a list because one device can have more than one path; callers should not assume
    // exactly one entry.
    NURVO_RESULT GetDevicePath(std::vector<std::string>& paths) override;
    NURVO_RESULT IoCtlAsync(IXpAsyncIoCtl* request) override;
    // Cancelling asks for the operation to end, and the request may still be finishing when the
    // call returns. Wait for it with WaitIoCtl before releasing or reusing the request.
    NURVO_RESULT CancelIoCtl(IXpAsyncIoCtl* request) override;
    NURVO_RESULT WaitIoCtl(IXpAsyncIoCtl* request) override;
    // Waits on several requests together; index tells which one in the vector the wait ended for.
    // With an event request at 0 and another request at 1, an index of 1 means the event request
    // is still pending and must be kept alive or cancelled.
    NURVO_RESULT WaitIoCtl(const std::vector<IXpAsyncIoCtl*>& requests, int& index) override;

    //-------------------------------------------------------------------------
    // The USB family's own operations

    NURVO_RESULT GetDataBufSize(int& size) override;
    NURVO_RESULT GetDeviceInfo(_YulIoctlGetDevInfoOutput& info) override;
    NURVO_RESULT GetStateFlags(int port, int& flags) override;
    NURVO_RESULT HdDetectedVidStd(int port, KyVideoStandard& vidStd) override;
    NURVO_RESULT LoadPldFirmwareVariant(int variant) override;
    NURVO_RESULT RegBulkWrite(KyAddrDataPair* pairs, int count) override;
    NURVO_RESULT SetRxMode(int mode, int second, int& result) override;
    NURVO_RESULT TriggerWatchdog() override;
    NURVO_RESULT UploadFpgaFw(unsigned char* image, int length) override;
    NURVO_RESULT VendorRequest(unsigned char request, unsigned short value, unsigned short index,
                               int direction, unsigned char* buffer, int& length) override;

    //-------------------------------------------------------------------------
    // Device operations

    NURVO_RESULT RebootFirmware(int delay) override;
    NURVO_RESULT PowerCtrl(bool on, int second) override;
    // On the model in m_PowerStageModel switching on is a sequence of steps and not a single
    // request, so a failure can come from a step in the middle. Check the result before relying on
    // the power stage.
    NURVO_RESULT ModPowerEnable(bool enable) override;
    // fan selects one of the fans counted in m_FanCount. When the driver has no "FAN_COUNT"
    // property the count is 0, so no fan number is valid on that device.
    NURVO_RESULT GetFanSpeed(int fan, int& speed) override;
    // sensor selects one of the sensors counted in m_TempSensCount, with the same rule as for
    // fans: an absent count property means 0 sensors, and no number is valid.
    NURVO_RESULT GetTemperature(int sensor, int& temperature) override;
    NURVO_RESULT ExclusiveAccess(int command, int port) override;

    // Driver properties and tables
    NURVO_RESULT PropertyGet(const char* name, KyPropScope scope, _KyPropertyValueType type,
                             uint64_t& value) override;
    // The text form of the property call. It has no type argument, and the char buffer is what
    // selects this overload over the numeric one. length is a reference and may be changed by the
    // call, so set it again to the buffer's size before asking for a second property.
    NURVO_RESULT PropertyGet(const char* name, KyPropScope scope, char* buffer,
                             int& length) override;
    // maxEntries is the room the caller has in entries, and count is the separate answer. Use
    // count, not maxEntries, as the limit when walking the entries afterwards.
    NURVO_RESULT GetTable(KyPropScope scope, const char* name, uint32_t maxEntries,
                          _KyTableEntry* entries, uint32_t& count) override;

    // I/O configuration
    NURVO_RESULT IoConfigGet(KyIoConfig* configs, int count) override;
    NURVO_RESULT IoConfigSet(KyIoConfig* configs, int count) override;

    // VPD
    NURVO_RESULT VpdDeleteItem(int section, const char* keyword, int subDvc) override;
    // The returned number is the limit itself, not a status, although the type is NURVO_RESULT: do
    // not test it as a result code. A value of 63 characters is within the limit, one of 64 is
    // not.
    NURVO_RESULT VpdMaxItemLength() override { return 63; }
    // The limit for internal items, again returned directly as a number. 65535 is the largest
    // value a 16-bit length can hold.
    NURVO_RESULT VpdIntMaxItemLength() override { return 65535; }
    NURVO_RESULT VpdReadItem(int section, const char* keyword, char* buffer, int& length,
                             int subDvc) override;
    // The length is given explicitly instead of being taken from a terminator in value, so it must
    // match the text that is meant to be stored. Compare it first with the limit from
    // VpdMaxItemLength or VpdIntMaxItemLength, whichever fits the item.
    NURVO_RESULT VpdWriteItem(int section, const char* keyword, const char* value,
                              uint32_t length, int flags, int subDvc) override;
    // Addresses the section by position and not by keyword: start 16 with length 8 covers bytes 16
    // to 23. length is a reference here, so look at it after the call to learn how much of the
    // buffer counts.
    NURVO_RESULT VpdReadRaw(int section, uint8_t* buffer, uint32_t start, uint32_t& length,
                            int subDvc) override;
    // Writes by position, past the keyword structure that VpdWriteItem works with, so the caller
    // is responsible for leaving the section's contents consistent. length is passed by value, so
    // a shorter write cannot be reported through it.
    NURVO_RESULT VpdWriteRaw(int section, const uint8_t* buffer, uint32_t start, uint32_t length,
                             int subDvc) override;

    // I2C
    NURVO_RESULT I2cLock(int timeout) override;
    // The number of arguments decides their meaning: I2cLock(5) uses 5 as the timeout, while
    // I2cLock(1, 5) locks for port 1 with timeout 5.
    NURVO_RESULT I2cLock(int port, int timeout) override;
    NURVO_RESULT I2cUnlock() override;
    // A single argument is the port here, whereas a single argument to I2cLock is the timeout.
    // Release with the form that matches the lock, on error paths too, or other users of the bus
    // stay shut out.
    NURVO_RESULT I2cUnlock(int port) override;
    NURVO_RESULT I2cRead(int address, char* buffer, int length, int subDvc) override;
    // Differs from the form above in where the buffer stands: two integers before it mean port and
    // address, one integer means address, with the sub-device at the end.
    NURVO_RESULT I2cRead(int port, int address, char* buffer, int length) override;
    NURVO_RESULT I2cWrite(int address, char* buffer, int length, int subDvc) override;
    NURVO_RESULT I2cWrite(int port, int address, char* buffer, int length) override;
    // Does the write and the read in one call, the usual way to send a register number and then
    // fetch its contents. With a separate I2cWrite and I2cRead and no lock held, another user
    // could move the chip's register pointer in between. The two addresses are separate arguments,
    // so both have to be given even when they name the same chip.
    NURVO_RESULT I2cWriteRead(int addressWrite, char* bufferWrite, int lengthWrite,
                              int addressRead, char* bufferRead, int lengthRead,
                              int subDvc) override;
    NURVO_RESULT I2cWriteRead(int port, int addressWrite, char* bufferWrite, int lengthWrite,
                              int addressRead, char* bufferRead, int lengthRead) override;

    // Registers: the device's register space and the port's windows
    using KyHal::RegRead;
    using KyHal::RegReadMasked;
    using KyHal::RegWrite;
    using KyHal::RegWriteMasked;
    // The address is absolute in the device's register space, unlike the offsets of the window
    // calls below. The using lines above are needed because declaring RegRead here hides the other
    // RegRead overloads of KyHal; without them a call to one of those through a YulHal would not
    // compile.
    NURVO_RESULT RegRead(uint32_t address, uint32_t& value) override;
    NURVO_RESULT RegReadMasked(uint32_t address, uint32_t mask, uint32_t shift,
                               uint32_t& value) override;
    NURVO_RESULT RegWrite(uint32_t address, uint32_t value) override;
    // Meant for changing one field of a register: the caller gives the mask and shift and needs no
    // read of its own first.
    NURVO_RESULT RegWriteMasked(uint32_t address, uint32_t mask, uint32_t shift,
                                uint32_t value) override;
    // offset counts from m_ModRegsBase. With a base of 0x400, offset 0x08 reaches address 0x408;
    // passing an absolute address would add the base a second time.
    NURVO_RESULT ModRegRead(uint32_t offset, uint32_t& value) override;
    NURVO_RESULT ModRegReadMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                  uint32_t& value) override;
    NURVO_RESULT ModRegWrite(uint32_t offset, uint32_t value) override;
    NURVO_RESULT ModRegWriteMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                   uint32_t value) override;
    // The same scheme with m_RfRegsBase. The windows are independent, so a port can have one and
    // lack another; test the result for each window used.
    NURVO_RESULT RfRegRead(uint32_t offset, uint32_t& value) override;
    NURVO_RESULT RfRegReadMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                 uint32_t& value) override;
    NURVO_RESULT RfRegWrite(uint32_t offset, uint32_t value) override;
    NURVO_RESULT RfRegWriteMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                  uint32_t value) override;
    // Offsets count from m_RxRegsBase. The receive calls built on RxWord read from this window
    // too, so they depend on the same property.
    NURVO_RESULT RxRegRead(uint32_t offset, uint32_t& value) override;
    NURVO_RESULT RxRegReadMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                 uint32_t& value) override;
    NURVO_RESULT RxRegWrite(uint32_t offset, uint32_t value) override;
    NURVO_RESULT RxRegWriteMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                  uint32_t value) override;
    // Offsets count from m_TxRegsBase, so an offset from the receive window does not in general
    // name the matching transmit register.
    NURVO_RESULT TxRegRead(uint32_t offset, uint32_t& value) override;
    NURVO_RESULT TxRegReadMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                 uint32_t& value) override;
    NURVO_RESULT TxRegWrite(uint32_t offset, uint32_t value) override;
    NURVO_RESULT TxRegWriteMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                  uint32_t value) override;

    //-------------------------------------------------------------------------
    // Port operations

    NURVO_RESULT Read(char* buffer, int length, int* count) override;
    // The amount moved comes back through count, a pointer here and not a reference as elsewhere
    // in this class. Compare it with length before moving on in the buffer.
    NURVO_RESULT Write(char* buffer, int length, int* count) override;
    // The channel resets know modes 0 and 1; RxReset and TxReset share ChannelReset and differ in
    // the request code they give it.
    NURVO_RESULT RxReset(int mode) override;
    NURVO_RESULT TxReset(int mode) override;
    // status is the present state and latched records conditions that have occurred, so a short
    // fault can show in latched after it has gone from status. Use RxClearFlags to start a new
    // observation.
    NURVO_RESULT RxFlagsGet(int& status, int& latched) override;
    NURVO_RESULT TxFlagsGet(int& status, int& latched) override;
    // flags is a set of bits, so the caller can clear the conditions it has handled and leave the
    // rest to be seen by the next RxFlagsGet.
    NURVO_RESULT RxClearFlags(int flags) override;
    NURVO_RESULT TxClearFlags(int flags) override;
    NURVO_RESULT RxStatusGet(int& packetSize, int& clkDet, int& asiLock) override;
    NURVO_RESULT RxTsRateBpsGet(int& rate) override;
    NURVO_RESULT RxViolCountGet(int& count) override;
    NURVO_RESULT TxExitLoadGet(int& load) override;
    NURVO_RESULT RxControlGet(int& control) override;
    // The control value has a cached copy in m_RxControlCache. Code that changes the receive
    // control by another route, such as a direct register write, leaves that copy out of date.
    NURVO_RESULT RxControlSet(int control) override;
    NURVO_RESULT TxControlGet(int& control) override;
    // On the model in m_ModBlocksModel this goes out as a driver request of its own, so a change
    // to the common path has to be checked on that model separately.
    NURVO_RESULT TxControlSet(int control) override;
    NURVO_RESULT TxFifoSizeGet(int& size) override;
    NURVO_RESULT TxFifoSizeSet(int size) override;
    // The buffer is the caller's memory, passed as a plain pointer, and nothing is handed back
    // through it. It is shared with the driver, so it must stay valid and in place until
    // SharedBufFree has succeeded. The read and write calls for shared buffers are not supported
    // here; data is exchanged in the memory itself.
    NURVO_RESULT SharedBufAlloc(int purpose, int channelIndex, int channelType, int size,
                                char* buffer) override;
    // Takes neither the buffer nor its purpose: channel index and type identify what to release,
    // so they must be the same values as in SharedBufAlloc.
    NURVO_RESULT SharedBufFree(int channelIndex, int channelType) override;

    //-------------------------------------------------------------------------
    // Operations the USB devices do not have

#define YULHAL_UNSUPPORTED { return NURVO_E_NOT_SUPPORTED; }
    // The stubs from here on return their code without a driver request and leave reference
    // arguments untouched, so a caller must check the result before using an output variable. To
    // support one of them, replace the macro with a real declaration and body. The macro is
    // undefined after the last stub, so it does not leak into files that include this header.
    NURVO_RESULT VcxoFreqGet(int&) override YULHAL_UNSUPPORTED
    NURVO_RESULT VcxoStateSet(bool, int, int) override YULHAL_UNSUPPORTED
    NURVO_RESULT DvbSpiDdsCtrlFunctionReg1Set(uint32_t) override YULHAL_UNSUPPORTED
    NURVO_RESULT DvbSpiDdsCtrlFunctionReg2Set(uint32_t) override YULHAL_UNSUPPORTED
    NURVO_RESULT DvbSpiDdsIoUpdate() override YULHAL_UNSUPPORTED
    NURVO_RESULT DvbSpiDdsFreqTuningWord0Set(uint32_t) override YULHAL_UNSUPPORTED
    NURVO_RESULT DemodAdcCaptEnableSet(bool) override YULHAL_UNSUPPORTED
    NURVO_RESULT DemodAdcGainCtrlEnableSet(bool) override YULHAL_UNSUPPORTED
    NURVO_RESULT DemodAdcLockGet(int&) override YULHAL_UNSUPPORTED
    NURVO_RESULT DemodAdcLockStepsSet(int) override YULHAL_UNSUPPORTED
    NURVO_RESULT DemodAdcMsWindowSet(int) override YULHAL_UNSUPPORTED
    NURVO_RESULT DemodAdcOffsCtrlEnableSet(bool) override YULHAL_UNSUPPORTED
    NURVO_RESULT DemodAdcOffsWindowSet(int) override YULHAL_UNSUPPORTED
    NURVO_RESULT DemodAdcOvflThresholdSet(int) override YULHAL_UNSUPPORTED
    NURVO_RESULT DemodAdcTestModeSet(int) override YULHAL_UNSUPPORTED
    NURVO_RESULT DemodAdcTWindowSet(int) override YULHAL_UNSUPPORTED
    NURVO_RESULT DemodAdcSpiWrite(uint8_t, uint8_t) override YULHAL_UNSUPPORTED
    NURVO_RESULT DemodAdcUnlockStepsSet(int) override YULHAL_UNSUPPORTED
    NURVO_RESULT DemodAdcWorkThresholdSet(int) override YULHAL_UNSUPPORTED
    NURVO_RESULT DemodAntPowerSet(int) override YULHAL_UNSUPPORTED
    NURVO_RESULT DemodIqdBypassEnableSet(bool) override YULHAL_UNSUPPORTED
    NURVO_RESULT DemodIqdNcoIncrSet(int) override YULHAL_UNSUPPORTED
    NURVO_RESULT DemodIqdLpfCoefsSet(const int*, int) override YULHAL_UNSUPPORTED
    NURVO_RESULT DemodIqdLpfScaleFactorSet(int) override YULHAL_UNSUPPORTED
    NURVO_RESULT DemodRpmIdleWinSet(int) override YULHAL_UNSUPPORTED
    NURVO_RESULT DemodRpmKvalSet(int) override YULHAL_UNSUPPORTED
    NURVO_RESULT DemodRpmMeasEnableSet(bool) override YULHAL_UNSUPPORTED
    NURVO_RESULT DemodRpmPowerGet(int&) override YULHAL_UNSUPPORTED
    NURVO_RESULT DemodRpmTempGet(int&) override YULHAL_UNSUPPORTED
    NURVO_RESULT DemodRpmUpdateWinSet(int) override YULHAL_UNSUPPORTED
    NURVO_RESULT DemodSrcEnableSet(bool) override YULHAL_UNSUPPORTED
    NURVO_RESULT DemodSrcRateFracSet(int) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModAd9129Read(uint32_t, uint8_t&) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModAd9129Reset() override YULHAL_UNSUPPORTED
    NURVO_RESULT ModAd9129SpiWait() override YULHAL_UNSUPPORTED
    NURVO_RESULT ModAd9129Write(uint32_t, uint8_t) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModCodeRateGet(int&) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModCodeRateSet(int) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModDacIfModeGet(int&) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModDacIfModeSet(int) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModDacIfGainGet(int&) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModDacIfGainSet(int) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModDacIfResetDetClear() override YULHAL_UNSUPPORTED
    NURVO_RESULT ModDacIfResetDetGet(bool&) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModDataDirectModeGet(bool&) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModDataDirectModeSet(bool) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModDdsPhaseIncrGet(int&) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModDdsPhaseIncrSet(int) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModDualAttnGet(int&, int&) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModDualAttnSet(int, int) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModFilterCoefsGet(int, int*, int) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModFilterCoefsSet(int, int*, int) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModIntPolModeGet(int&) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModIntPolModeSet(int) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModIqMappingGet(int&) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModIqMappingSet(int) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModIqMapTableGet(KyIqData*, int) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModIqMapTableSet(KyIqData*, int) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModModTypeGet(int&) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModModTypeSet(int) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModMultiplierGet(int&) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModMultiplierSet(int) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModMuteIQ(bool, bool) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModNcoPhaseIncrGet(uint64_t&) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModNcoPhaseIncrSet(uint64_t) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModNlcCtrlGet(bool&, int&, int&, int&, int&) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModNlcCtrlSet(bool, int, int, int, int) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModNoiseTypeGet(int&) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModNoiseTypeSet(int) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModNoiseRangeAndLevelGet(int&, int&) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModNoiseRangeAndLevelSet(int, int) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModOutputGlobalGainGet(uint32_t&) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModOutputGlobalGainSet(uint32_t) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModOutputLevelGet(int&) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModOutputLevelSet(int) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModOutputLevelForDacVgaGet(int&) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModOutputLevelForDacVgaSet(int) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModOutputLevelOffsetGet(int&) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModOutputLevelOffsetSet(int) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModPhaseNoiseControlGet(bool&) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModPhaseNoiseControlSet(bool) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModPhaseNoiseGainGet(int&) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModPhaseNoiseGainSet(int) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModRfAmpPowerGet(bool&) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModRfAmpPowerSet(bool) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModRfClkFreqSelGet(int&) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModRfClkFreqSelSet(int) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModRfFilterSelGet(int&) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModRfFilterSelSet(int) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModRfPllLockLikeWrenGet(int&) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModRfPllLockLikeEgretGet(int&) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModRfPllLockLikePloverGet(int&) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModRfPllLockLikeFalconGet(int&) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModRfPllLockLikeMerlinGet(int&) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModRfPllAbGet(int&, int&) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModRfPllAbSet(int, int) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModRfPllAbrGet(int&, int&, int&) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModRfPllAbrSet(int, int, int) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModRfPllIfmSet(int, int, int) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModRfPllIfmGet(int&, int&, int&) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModRfSpectralInv(bool) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModRollOffFactorGet(int&) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModRollOffFactorSet(int) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModSaturationCountClear() override YULHAL_UNSUPPORTED
    NURVO_RESULT ModSaturationCountGet(int&) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModSingleAttnGet(int&) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModSingleAttnSet(int) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModSpectralInv(bool) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModSrcCtrGet(uint32_t&, uint32_t&, uint32_t&, uint32_t&) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModSrcCtrSet(uint32_t, uint32_t, uint32_t, uint32_t) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModTestPatternGet(int&) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModTestPatternSet(int) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModTestToneGet(bool&, int&) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModTestToneSet(bool, int) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModTripleAttnGet(int&, int&, int&) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModTripleAttnSet(int, int, int) override YULHAL_UNSUPPORTED
    NURVO_RESULT ModUserLevelLikePlover(bool) override YULHAL_UNSUPPORTED
    NURVO_RESULT MultiModRfLevelSet(int, int, int, int, int, int) override YULHAL_UNSUPPORTED
    NURVO_RESULT NwAdminStatusGet(int, bool&) override YULHAL_UNSUPPORTED
    NURVO_RESULT NwAdminStatusSet(int, bool) override YULHAL_UNSUPPORTED
    NURVO_RESULT NwSpeedGet(int, bool&, int&) override YULHAL_UNSUPPORTED
    NURVO_RESULT NwSpeedSet(int, bool, int) override YULHAL_UNSUPPORTED
    NURVO_RESULT NwMacAddressGet(int, uint8_t*) override YULHAL_UNSUPPORTED
    NURVO_RESULT NwTxChannelAttach(int&) override YULHAL_UNSUPPORTED
    NURVO_RESULT NwTxFlagsClear(int, int) override YULHAL_UNSUPPORTED
    NURVO_RESULT NwTxChannelDetach(int) override YULHAL_UNSUPPORTED
    NURVO_RESULT NwTxFlagsGet(int, int&, int&) override YULHAL_UNSUPPORTED
    NURVO_RESULT NwTxReset(int) override YULHAL_UNSUPPORTED
    NURVO_RESULT NwTxTxControlSet(int, int) override YULHAL_UNSUPPORTED
    NURVO_RESULT NwRxChannelAttach(int&) override YULHAL_UNSUPPORTED
    NURVO_RESULT NwRxFlagsClear(int, int) override YULHAL_UNSUPPORTED
    NURVO_RESULT NwRxChannelDetach(int) override YULHAL_UNSUPPORTED
    NURVO_RESULT NwRxFlagsGet(int, int&, int&) override YULHAL_UNSUPPORTED
    NURVO_RESULT NwRxIpParsGet(int, KyIpPars2*) override YULHAL_UNSUPPORTED
    NURVO_RESULT NwRxIpStatGet(int, KyIpStat*) override YULHAL_UNSUPPORTED
    NURVO_RESULT NwRxIpParsSet(int, KyIpPars2*) override YULHAL_UNSUPPORTED
    NURVO_RESULT NwRxModeSet(int, int) override YULHAL_UNSUPPORTED
    NURVO_RESULT NwRxStatusGet(int, int&, int&) override YULHAL_UNSUPPORTED
    NURVO_RESULT NwRxTsRateGet(int, int&) override YULHAL_UNSUPPORTED
    NURVO_RESULT NwRxReset(int) override YULHAL_UNSUPPORTED
    NURVO_RESULT NwRxRxControlSet(int, int) override YULHAL_UNSUPPORTED
    NURVO_RESULT ProgItfExclusiveAccess(int, int) override YULHAL_UNSUPPORTED
    NURVO_RESULT RxAdcSampleRateSet(int) override YULHAL_UNSUPPORTED
    NURVO_RESULT RxClkFrequencyGet(int&) override YULHAL_UNSUPPORTED
    NURVO_RESULT RxEqualise(int) override YULHAL_UNSUPPORTED
    NURVO_RESULT RxGenrefStateGet(int, bool&, bool&) override YULHAL_UNSUPPORTED
    NURVO_RESULT SfnAllowedTimeDiffGet(int&) override YULHAL_UNSUPPORTED
    NURVO_RESULT SfnAllowedTimeDiffSet(int) override YULHAL_UNSUPPORTED
    NURVO_RESULT SfnEnableGet(bool&) override YULHAL_UNSUPPORTED
    NURVO_RESULT SfnEnableSet(bool) override YULHAL_UNSUPPORTED
    NURVO_RESULT SfnStatusFlagsClear(int) override YULHAL_UNSUPPORTED
    NURVO_RESULT SfnStatusFlagsGet(int&, int&) override YULHAL_UNSUPPORTED
    NURVO_RESULT SfnMaxTimeDiffGet(int&) override YULHAL_UNSUPPORTED
    NURVO_RESULT SharedBufRead(char*, int, int) override YULHAL_UNSUPPORTED
    NURVO_RESULT SharedBufWrite(char*, int, int) override YULHAL_UNSUPPORTED
    NURVO_RESULT TargetIdGet(int&, int&) override YULHAL_UNSUPPORTED
    NURVO_RESULT TxExtClkFreqGet(int&) override YULHAL_UNSUPPORTED
    NURVO_RESULT TxFailsafeAliveSet() override YULHAL_UNSUPPORTED
    NURVO_RESULT TxFailsafeAliveSet(int) override YULHAL_UNSUPPORTED
    NURVO_RESULT TxFailsafeConfigSet(bool, int) override YULHAL_UNSUPPORTED
    NURVO_RESULT TxFailsafeConfigSet(int, bool, int) override YULHAL_UNSUPPORTED
    NURVO_RESULT TxFailsafeInfoGet(bool&, int&, bool&) override YULHAL_UNSUPPORTED
    NURVO_RESULT TxFailsafeInfoGet(int, bool&, int&, bool&) override YULHAL_UNSUPPORTED
    NURVO_RESULT TxNcoPhaseModGet(uint32_t&) override YULHAL_UNSUPPORTED
    NURVO_RESULT TxNcoPhaseModSet(uint32_t) override YULHAL_UNSUPPORTED
    NURVO_RESULT TxPowerSet(int) override YULHAL_UNSUPPORTED
    NURVO_RESULT TxRateLock2InputGet(bool&, int&) override YULHAL_UNSUPPORTED
    NURVO_RESULT TxRateLock2InputSet(bool, int) override YULHAL_UNSUPPORTED
    NURVO_RESULT GpsRegRead(uint32_t, uint32_t&) override YULHAL_UNSUPPORTED
    NURVO_RESULT GpsRegReadMasked(uint32_t, uint32_t, uint32_t, uint32_t&) override YULHAL_UNSUPPORTED
    NURVO_RESULT GpsRegWrite(uint32_t, uint32_t) override YULHAL_UNSUPPORTED
    NURVO_RESULT GpsRegWriteMasked(uint32_t, uint32_t, uint32_t, uint32_t) override YULHAL_UNSUPPORTED
    NURVO_RESULT EepromProtect() override YULHAL_UNSUPPORTED
    NURVO_RESULT EepromProtectClear() override YULHAL_UNSUPPORTED
    NURVO_RESULT RefClkRegGet(char*&) override YULHAL_UNSUPPORTED
    NURVO_RESULT TxLoopBackModeSet(int) override YULHAL_UNSUPPORTED
#undef YULHAL_UNSUPPORTED

private:
    // Private, so a YulHal with a ready driver object can be made only from inside the class. The
    // new object takes over ownership of the driver passed in.
    explicit YulHal(IXpDriver* driver);

    // One request to the driver; the driver status, if any, goes to osError.
    NURVO_RESULT Request(unsigned code, const void* in, unsigned inSize, void* out, unsigned outSize,
                         unsigned* osError = nullptr);
    // The reset of the receive or transmit channel (modes 0 and 1).
    NURVO_RESULT ChannelReset(unsigned code, int mode);
    // A receive-window register as a value, written only when read.
    NURVO_RESULT RxWord(uint32_t offset, int& value);
    // The window's base plus the offset, or false when the port has no such
    // window.
    static bool WindowAddress(int base, uint32_t offset, uint32_t& address);
    // Common form of the keyword-based VPD requests: command selects the operation, data and
    // length go to the driver, reply and replySize describe where the answer goes. The sub-device
    // is not among the parameters, so a public method has to deal with subDvc itself before
    // calling this.
    NURVO_RESULT VpdItemRequest(uint32_t command, int section, const char* keyword, uint32_t flags,
                                const void* data, uint32_t length, void* reply, unsigned replySize);
    // Compares with the inherited type number, so the answer means something only once that number
    // has been set for the opened device.
    bool IsModel(int model) const { return m_TypeNumber == model; }
    // Works on the cache slot passed in and touches no other member, so one routine fits several
    // cached values; read is a callable that fetches the value from the device. The body is not in
    // the header, so it must be visible wherever the template is used.
    template <class Reader>
    static NURVO_RESULT CachedGet(int& cache, int& value, Reader read);
    // Receives the outcome of the request that was already made, so the driver has answered before
    // the cache is touched. That order keeps a rejected value from being taken for the device's
    // setting.
    static NURVO_RESULT CachedSet(int& cache, int value, NURVO_RESULT result);

    int m_OwnPort;
    IXpDriver* m_pDriver;             // owned
    // The bases are signed so that -1 can stand outside the normal addresses. WindowAddress takes
    // such a base as an argument, which lets one function serve the four windows.
    int m_ModRegsBase;                // "REGISTERS_MOD"; -1 until read
    int m_RfRegsBase;                 // "REGISTERS_RF"
    int m_RxRegsBase;                 // "REGISTERS_RX"
    int m_TxRegsBase;                 // "REGISTERS_TX"
    // One field for the object, not one per direction; this fits the rule that one object serves
    // one channel.
    int m_LatchedFlags;
    // Since -1 marks an empty cache, a real control value of -1 could not be told from one that
    // has not been read.
    int m_RxControlCache;             // -1: not cached
    int m_TxControlCache;
    int m_TxFifoSizeCache;
    // Defaulting to 0 makes a missing property look like a device without fans, so range checks on
    // the fan number need no special case.
    int m_FanCount;                   // "FAN_COUNT"; 0 when absent
    // The default is -1 and not 0, so that a missing type is not mistaken for type 0.
    int m_FanType;                    // "FAN_TYPE"; -1 when absent
    int m_TempSensCount;              // "TEMP_SENS_COUNT"; 0 when absent
    int m_TempSensType;               // "TEMP_SENS_TYPE"; -1 when absent
};

#endif // NURVO_HAL_YULHAL_H
