// Hardware layer of one classic PCIe card over one device file of the classic
// PCIe driver ("/dev/Orb<n>").
//
// Every operation sends one driver request (OrbIoctl.h) or reads and writes
// the card's registers through the register window that the driver maps into
// the process. A layer opened for a port (port index 0 or more) finds the
// port's register blocks inside the window; a layer for the whole device
// (port -1) works on the general registers only.
//
// The operations are grouped by family in the files named after the class:
// OrbHal.cpp (open, initialisation, properties, device information),
// OrbHalRegisters.cpp (register window, DMA, shared buffers, reference clock,
// memory test), OrbHalServices.cpp (events, exclusive access, I2C, VPD, I/O
// configuration, SPI master flash), OrbHalPorts.cpp (the receive and
// transmit port operations), OrbHalModulator.cpp (modulator, RF and
// demodulator registers), OrbHalHdSdi.cpp (HD-SDI ports, matrix, genlock,
// audio), OrbHalNetwork.cpp (network ports), OrbHalBoard.cpp (HDMI, encoder
// board, fans, temperature, VCXO, RS-422).
//
// The layer holds no lock: each request is one system call and each register
// access one 32-bit load or store; the driver serialises I2C and exclusive
// access, callers serialise per channel.
#ifndef NURVO_HAL_ORBHAL_H
#define NURVO_HAL_ORBHAL_H

#include "Hal/KyHal.h"
#include "Hal/OrbIoctl.h"

#include <cstdint>
#include <string>
#include <vector>

// Records of other areas that only pass through the PCIe card interface.
struct KyMatrixMemTrSetup;
// An incomplete type is enough here, because the header names it just as the element of a vector
// passed by reference. A file that creates, resizes or reads such a vector needs the full
// definition first.
struct KyAudChanStatus;
// The fixed underlying type makes this a complete declaration, so vectors of the enum can be used
// without its list of values. The full definition has to repeat ": int", or the two declarations
// do not match and the build breaks.
enum KyAudExtractMode : int;

// Statistics of a port's last DMA transfer, in the driver's order.
struct KyDmaStats
{
    // The elements carry no names, so readers depend on the index alone. Starting from zero gives
    // a record that no request has filled a defined content instead of stack leftovers.
    uint64_t m_Stats[3] = {0, 0, 0};
};

// Genlock reference properties.
struct KyGenRefProps
{
    // The default of -1 names no port. Since port numbers start at zero, a forgotten assignment
    // shows up as -1 instead of passing for the first port.
    int32_t m_Port = -1;        // zero-based port of the reference
    int32_t m_State = 0;        // 0, 1 or 2
    // Both standard codes start at -1 and not at 0, so a record that was not filled in can be told
    // from one holding code 0.
    int32_t m_VidStd = -1;      // library video-standard codes
    int32_t m_VidStd2 = -1;
    // This word and the next have no interpretation here. Code that reads the properties, changes
    // one field and passes them on has to keep both, or the driver loses what it put there.
    int32_t m_Word5 = 0;        // carried unchanged
    int32_t m_Word6 = 0;
};

//-----------------------------------------------------------------------------
// The PCIe card interface, implemented by the card layer and by the layer
// that spans the driver instances of one card. The slot order is fixed.
class IOrbHal : public IInterface
{
public:
    // The count is the return value itself and there is no result code, so this call has no
    // separate way to report a failure. The same holds for AllSubdvcsPresent().
    virtual int NumSubDevices() = 0;
    virtual bool AllSubdvcsPresent() = 0;
    virtual NURVO_RESULT OrbMerlinTestChkReset() = 0;
    virtual NURVO_RESULT GetDeviceInfo(_OrbIoctlGetDevInfoOutput4& info) = 0;
    virtual NURVO_RESULT GetDeviceSubType(_OrbIoctlGetDevSubTypeOutput& subType) = 0;
    virtual NURVO_RESULT GetGenlockState(int& state, int& vidStd) = 0;
    virtual NURVO_RESULT GetNwDeviceDriverVersion(int& major, int& minor, int& bugFix,
                                                  int& build) = 0;
    virtual NURVO_RESULT GenRefPropsGet(KyGenRefProps& props) = 0;
    virtual NURVO_RESULT GenRefPropsNotify(const KyGenRefProps& props) = 0;
    // The response length is a reference while the command length is a plain value, so the call
    // can change the caller's variable. Set it again to the buffer's size before reusing it for
    // another command.
    virtual NURVO_RESULT VexorSendCommand(unsigned char* command, int commandLength,
                                          unsigned char* response, int& responseLength,
                                          int timeoutMs) = 0;
    virtual NURVO_RESULT VexorDebugRead(int value, unsigned char* buffer, int& length,
                                        int second) = 0;
    virtual NURVO_RESULT VexorStatusGet(int& status1, int& status2, int& status3,
                                        int& status4) = 0;
    virtual NURVO_RESULT VexorReboot() = 0;
    // Overload with an argument beside the one without. Both occupy their own slot in the table,
    // so implementations have to provide the two of them, in this order.
    virtual NURVO_RESULT VexorReboot(int value) = 0;
    virtual NURVO_RESULT DetectedVidStd(int port, KyVideoStandard& vidStd, unsigned& value1,
                                        unsigned& value2, KyAspectRatio& aspectRatio) = 0;
    virtual NURVO_RESULT DmaTransferCountGet(unsigned& count) = 0;
    // In this interface the command comes first and the port second, whereas SpiMfExclusiveAccess
    // takes the flash first and the command second. All these parameters are plain int, so the
    // compiler does not notice a swap.
    virtual NURVO_RESULT EnDecExclusiveAccess(int command, int port) = 0;
    virtual NURVO_RESULT EnDecVidStdGet(int& vidStd) = 0;
    virtual NURVO_RESULT EnDecVidStdSet(int vidStd) = 0;
    virtual NURVO_RESULT EnDecSourcePortGet(int& port) = 0;
    virtual NURVO_RESULT EnDecSourcePortSet(int port) = 0;
    virtual NURVO_RESULT AudChanExtractModeGet(int port,
                                               std::vector<KyAudExtractMode>& modes) = 0;
    virtual NURVO_RESULT AudChanExtractModeSet(int port,
                                               const std::vector<KyAudExtractMode>& modes) = 0;
    virtual NURVO_RESULT GetAudChanStatus(int port, std::vector<KyAudChanStatus>& status) = 0;
    virtual NURVO_RESULT GetLastDmaStats(int port, KyDmaStats& stats) = 0;
    virtual NURVO_RESULT HdWaitFrame(int port, int64_t& frame, int timeoutMs) = 0;
    // Longer form of the frame wait. The frame and the four trailing values are references, and
    // inOut by its name carries a value in as well as out, so the caller has to initialise it
    // before the call.
    virtual NURVO_RESULT HdWaitFrame(int port, int64_t& frame, int timeoutMs, int64_t& value1,
                                     int64_t& value2, int64_t& inOut, int& value3) = 0;
    virtual NURVO_RESULT HdAsiInvertRxSet(int invert) = 0;
    virtual NURVO_RESULT HdAsiInvertTxSet(int invert) = 0;
    virtual NURVO_RESULT HdAsiRxCtrlSet(int control) = 0;
    virtual NURVO_RESULT HdAsiRxInvGet(int& invert) = 0;
    virtual NURVO_RESULT HdAsiRxPacketSizeGet(int& size) = 0;
    virtual NURVO_RESULT HdAsiTxCtrlSet(int control) = 0;
    virtual NURVO_RESULT HdFifoLoadGet(int& load) = 0;
    virtual NURVO_RESULT HdFifoSizeGet(int& size) = 0;
    virtual NURVO_RESULT HdFifoSizeMaxGet(int& size) = 0;
    virtual NURVO_RESULT HdFifoSizeSet(int size) = 0;
    virtual NURVO_RESULT HdGenlRefSourceGet(int& source) = 0;
    virtual NURVO_RESULT HdGenlRefSourceSet(int source) = 0;
    virtual NURVO_RESULT HdGenlAsyncResetSet(bool reset) = 0;
    virtual NURVO_RESULT HdGenlRepeatFrame() = 0;
    virtual NURVO_RESULT HdGenlLedControl(int state) = 0;
    virtual NURVO_RESULT HdGenlRepeatFrameCountClear() = 0;
    virtual NURVO_RESULT HdGenlRepeatFrameCountGet(int& count) = 0;
    virtual NURVO_RESULT HdGenlReferenceFrameGet(int64_t& frame) = 0;
    virtual NURVO_RESULT HdIoDirGet(int& dir) = 0;
    virtual NURVO_RESULT HdIoDirSet(int dir) = 0;
    virtual NURVO_RESULT HdIoEnable(bool enable) = 0;
    virtual NURVO_RESULT HdIoReset(bool reset) = 0;
    virtual NURVO_RESULT HdIoBypassEq(bool bypass) = 0;
    virtual NURVO_RESULT HdIoPortGet(int& port) = 0;
    virtual NURVO_RESULT HdLedControl(int state) = 0;
    virtual NURVO_RESULT HdRxClkDetGet(int& detected) = 0;
    virtual NURVO_RESULT HdRxLockGet(int& locked) = 0;
    virtual NURVO_RESULT HdRxTsRateBpsGet(int& rate) = 0;
    virtual NURVO_RESULT HdRxTxControlGet(int& control) = 0;
    virtual NURVO_RESULT HdRxTxControlSet(int control) = 0;
    virtual NURVO_RESULT HdRepeatFrame() = 0;
    virtual NURVO_RESULT HdRealign() = 0;
    virtual NURVO_RESULT HdRxModeTsGet(int& mode) = 0;
    virtual NURVO_RESULT HdRxModeTsSet(int mode) = 0;
    virtual NURVO_RESULT HdTxNoEavEnable(bool enable) = 0;
    virtual NURVO_RESULT HdTxNoSavEnable(bool enable) = 0;
    virtual NURVO_RESULT HdTxTsRateGet(int& rate) = 0;
    virtual NURVO_RESULT HdTxTsRateSet(int rate) = 0;
    virtual NURVO_RESULT HdSectionBeginAddrSet(int section, unsigned address) = 0;
    virtual NURVO_RESULT HdSectionEndAddrSet(int section, unsigned address) = 0;
    virtual NURVO_RESULT HdSectionStartAddrSet(int section, unsigned address) = 0;
    virtual NURVO_RESULT HdSectionRowConfigSet(int section, int value1, int value2) = 0;
    virtual NURVO_RESULT HdFrameConfig1Set(int value1, bool value2) = 0;
    virtual NURVO_RESULT HdFrameConfig2Set(int value1, int value2) = 0;
    virtual NURVO_RESULT HdFrameConfig3Set(int value1, int value2) = 0;
    virtual NURVO_RESULT HdFrameConfig4Set(int value1, int value2) = 0;
    virtual NURVO_RESULT HdFrameConfig5Set(int value1, int value2) = 0;
    virtual NURVO_RESULT HdGs29xxSpiRead(int reg, int& value) = 0;
    virtual NURVO_RESULT HdGs29xxSpiWrite(int reg, int value) = 0;
    virtual NURVO_RESULT HdMatrixAttachToRow(int row) = 0;
    // Three bool flags sit among integer parameters, and C++ converts silently between bool and
    // int. A shifted argument list therefore still compiles; check the positions one by one when
    // changing a call.
    virtual NURVO_RESULT HdMatrixStart(int64_t startFrame, bool flag1, bool flag2, int value1,
                                       unsigned value2, unsigned value3, bool flag3) = 0;
    virtual NURVO_RESULT HdMatrixStop() = 0;
    virtual NURVO_RESULT HdMatrixCurrFrameGet(int64_t& frame) = 0;
    virtual NURVO_RESULT HdMatrixFrameInfoGet(int64_t frame, int64_t& value1,
                                              int64_t& value2) = 0;
    virtual NURVO_RESULT HdMatrixNextFrameSet(int64_t frame) = 0;
    virtual NURVO_RESULT HdMatrixRead(char* buffer, int& length,
                                      const KyMatrixMemTrSetup& setup) = 0;
    virtual NURVO_RESULT HdMatrixWrite(char* buffer, int& length,
                                       const KyMatrixMemTrSetup& setup) = 0;
    virtual NURVO_RESULT HdMatrixGetBufConf(int& vidStd, int& value) = 0;
    virtual NURVO_RESULT HdMatrixGetReqDmaSize(const KyMatrixMemTrSetup& setup, int& size) = 0;
    virtual NURVO_RESULT Rs422Flush() = 0;
    virtual NURVO_RESULT Rs422Read(char* buffer, int value1, int value2, int& count) = 0;
    virtual NURVO_RESULT Rs422Write(char* data, int length, bool flag) = 0;
    virtual NURVO_RESULT SdiAvRxGetSmpte2020(int port, unsigned char* buffer, int size,
                                             int& length) = 0;
    virtual NURVO_RESULT SpiMfDeviceLock(int flash, bool lock) = 0;
    virtual NURVO_RESULT SpiMfErase(int flash, int start, int length) = 0;
    virtual NURVO_RESULT SpiMfExclusiveAccess(int flash, int command) = 0;
    virtual NURVO_RESULT SpiMfGetProperties(int flash, int& value1, int& value2,
                                            int& value3) = 0;
    virtual NURVO_RESULT SpiMfRead(int flash, unsigned char* buffer, int start, int length) = 0;
    virtual NURVO_RESULT SpiMfWrite(int flash, unsigned char* data, int start, int length) = 0;
    // Takes a list of ports in one call, unlike the control setters that work on the port the
    // layer was opened for. The vector is a non-const reference, so callers should not count on
    // its content being unchanged afterwards.
    virtual NURVO_RESULT MultiPortTxControlSet(std::vector<int>& ports, int control) = 0;
};

//-----------------------------------------------------------------------------
class OrbHal : public KyHal, public IOrbHal
{
public:
    // Device files "/dev/Orb<n>", n from 0 to 49.
    static const _XpDriverIf& m_DriverIf;
    // Type number of the model with a GPS register block.
    static const int m_GpsModel;
    // Type numbers of the model whose modulator power is switched through
    // the general registers, and of the model whose second temperature
    // sensor reads 24 degrees high.
    static const int m_ModPowerModel;
    // No value is given in the class, so the definition supplies it. Code that sees just this
    // header can compare against the constant but cannot use it where a constant expression is
    // needed, such as a case label.
    static const int m_TempOffsetModel;

    // The plain fields at the end of the class have no default initialisers, so the constructor
    // has to give them their starting values. A new pointer or count added below needs an entry
    // there too, or it starts with an indeterminate value.
    OrbHal();
    // Two resources hang on the object by raw pointer: the driver object and the mapping of the
    // register window. Neither is released by a field's own destructor, so their release has to be
    // written out in code.
    ~OrbHal() override;

    // Static like the version query below it, so it can be asked before a layer has been opened,
    // for instance to bound a search over device indices.
    static int MaxDevicesSupported();
    // The driver version of one driver instance, through a file of its own.
    static NURVO_RESULT GetDeviceDriverVersion(int index, int& major, int& minor, int& bugFix,
                                               int& build);

    // What the initialisation learnt, for the layer that spans several
    // instances of one card.
    int PortIndex() const { return m_PortIndex; }
    // These accessors return stored fields and send no request. They are meaningful after a
    // successful open, and they belong to OrbHal itself, so a caller holding just an IOrbHal
    // pointer cannot reach them.
    int SubDvcIndex() const { return m_SubDvcIndex; }
    int IdentityWord() const { return m_IdentityWord; }
    int FirmwareVersion() const { return m_FirmwareVersion; }
    int FirmwareVariant() const { return m_FirmwareVariant; }
    // The number to compare with m_GpsModel, m_ModPowerModel and m_TempOffsetModel when behaviour
    // depends on the card model.
    int TypeNumber() const { return m_TypeNumber; }
    int NumMatrixPorts() const { return m_NumMatrixPorts; }
    // For code that prepares DMA buffers. The layer that spans several instances can take the
    // value from here instead of asking the driver for the property again.
    uint16_t DmaAlignment() const { return m_DmaAlignment; }

    //-------------------------------------------------------------------------
    // Life cycle, identity, properties, port maps
    NURVO_RESULT Clone(IKyHal*& clone, int port, bool exclusive) override;
    // The index is the n of "/dev/Orb<n>", from 0 to 49. A port of -1 opens the layer for the
    // whole device and leaves it without port register blocks, so the receive and transmit
    // register calls have nothing to work on. With index 2 and port 0 the layer serves the first
    // port behind "/dev/Orb2".
    NURVO_RESULT Open(int index, int port, bool exclusive) override;
    // Block pointers are addresses inside the register window, so they lose their meaning together
    // with it. ResetBlocks() exists for this moment: with the blocks null, a late register access
    // is refused instead of touching memory that is no longer mapped.
    NURVO_RESULT Close() override;
    // Asks through the driver file this layer already holds. The static overload above takes an
    // index first and opens a file of its own, so it also works without an open layer.
    NURVO_RESULT GetDeviceDriverVersion(int& major, int& minor, int& bugFix, int& build) override;
    NURVO_RESULT GetDevicePath(std::vector<std::string>& paths) override;
    // The number comes back in 64 bits whatever type was asked for, so the type argument says how
    // the caller means to read it. PropertyInput() builds the request from the name and scope, for
    // this overload and the text one.
    NURVO_RESULT PropertyGet(const char* name, KyPropScope scope, _KyPropertyValueType type,
                             uint64_t& value) override;
    // Text form of the property query. The length is a reference next to a raw buffer, so the
    // caller has to state the buffer's size in it before each call and not reuse what an earlier
    // call left there.
    NURVO_RESULT PropertyGet(const char* name, KyPropScope scope, char* buffer,
                             int& length) override;
    // The caller owns the entries array, and maxEntries is the one statement of how many it can
    // hold. The count is a separate output, so the capacity and the number of entries reported are
    // not mixed up.
    NURVO_RESULT GetTable(KyPropScope scope, const char* name, uint32_t maxEntries,
                          _KyTableEntry* entries, uint32_t& count) override;
    // Three overloads differ in whose ports they describe: the opened card here, then a card of a
    // given type, then one sub-device of that type. The last two take the type as an argument
    // instead of relying on the card found at open.
    NURVO_RESULT PortMapGet(std::vector<KyPortMap>& map) override;
    NURVO_RESULT PortMapGet(int typeNumber, std::vector<KyPortMap>& map) override;
    NURVO_RESULT PortMapGet(int typeNumber, int subDvc, std::vector<KyPortMap>& map) override;
    NURVO_RESULT LoadPldFirmwareVariant(int variant) override;
    NURVO_RESULT PowerCtrl(bool on, int port) override;
    // The pairs pointer carries no length, so count has to be the number of address and data
    // pairs, not a number of bytes or words.
    NURVO_RESULT RegBulkWrite(KyAddrDataPair* pairs, int count) override;
    NURVO_RESULT EepromProtect() override;
    NURVO_RESULT EepromProtectClear() override;

    int NumSubDevices() override;
    bool AllSubdvcsPresent() override;
    NURVO_RESULT GetDeviceInfo(_OrbIoctlGetDevInfoOutput4& info) override;
    NURVO_RESULT GetDeviceSubType(_OrbIoctlGetDevSubTypeOutput& subType) override;
    NURVO_RESULT GetNwDeviceDriverVersion(int& major, int& minor, int& bugFix,
                                          int& build) override;

    // Sub-device of a port of a card of the type (0 for the device).
    int ToSubDvc(int typeNumber, int port);

    //-------------------------------------------------------------------------
    // Register window and register blocks
    NURVO_RESULT GetAddressRegs(int selector, int selector2, volatile unsigned char** window);
    // Counterpart of GetAddressRegs(), to be called with the same two selectors. Pointers derived
    // from the window, the register blocks among them, must not be used after it.
    NURVO_RESULT ReleaseAddressRegs(int selector, int selector2);

    // The offset counts in bytes from the start of the window and has to name a 32-bit register.
    // An offset such as 0x10 is aligned, while 0x12 is not and is refused without an access.
    NURVO_RESULT RegRead(uint32_t offset, uint32_t& value) override;
    NURVO_RESULT RegWrite(uint32_t offset, uint32_t value) override;
    NURVO_RESULT RegReadMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                               uint32_t& value) override;
    // A masked write changes some bits of a register and keeps the rest, which takes a load and a
    // store. As the layer holds no lock, two threads writing different fields of one register can
    // undo each other's change unless the callers serialise. The using declarations that follow
    // are needed because the overrides here would otherwise hide the base's other overloads of the
    // same names.
    NURVO_RESULT RegWriteMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                uint32_t value) override;
    using KyHal::RegRead;
    using KyHal::RegWrite;
    using KyHal::RegReadMasked;
    using KyHal::RegWriteMasked;
    // Offsets count from the start of the GPS block. A card without that block leaves m_pGpsRegs
    // null, and the access is then turned away before it reaches the window.
    NURVO_RESULT GpsRegRead(uint32_t offset, uint32_t& value) override;
    NURVO_RESULT GpsRegWrite(uint32_t offset, uint32_t value) override;
    NURVO_RESULT GpsRegReadMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                  uint32_t& value) override;
    NURVO_RESULT GpsRegWriteMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                   uint32_t value) override;
    // Modulator family, relative to m_pModRegs. The same offset means a different register in each
    // family, so a caller must not mix, say, an offset of the RF block with this call.
    NURVO_RESULT ModRegRead(uint32_t offset, uint32_t& value) override;
    NURVO_RESULT ModRegWrite(uint32_t offset, uint32_t value) override;
    NURVO_RESULT ModRegReadMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                  uint32_t& value) override;
    NURVO_RESULT ModRegWriteMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                   uint32_t value) override;
    // RF family, relative to m_pRfRegs. The block is kept apart from the modulator's, so a card
    // may have one of the two and still refuse access to the other.
    NURVO_RESULT RfRegRead(uint32_t offset, uint32_t& value) override;
    NURVO_RESULT RfRegWrite(uint32_t offset, uint32_t value) override;
    NURVO_RESULT RfRegReadMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                 uint32_t& value) override;
    NURVO_RESULT RfRegWriteMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                  uint32_t value) override;
    // Receive family, relative to m_pRxRegs, the block of the port this layer was opened for.
    // Offset 8 here is the register 8 bytes behind that block's start, not offset 8 of the window.
    NURVO_RESULT RxRegRead(uint32_t offset, uint32_t& value) override;
    NURVO_RESULT RxRegWrite(uint32_t offset, uint32_t value) override;
    NURVO_RESULT RxRegReadMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                 uint32_t& value) override;
    NURVO_RESULT RxRegWriteMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                  uint32_t value) override;
    // Transmit family, relative to m_pTxRegs. As with the receive family, two layers on different
    // ports reach different registers with the same offset.
    NURVO_RESULT TxRegRead(uint32_t offset, uint32_t& value) override;
    NURVO_RESULT TxRegWrite(uint32_t offset, uint32_t value) override;
    NURVO_RESULT TxRegReadMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                 uint32_t& value) override;
    NURVO_RESULT TxRegWriteMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                  uint32_t value) override;
    // The DMA family carries no override, unlike the families above. It is OrbHal's own and is
    // used by code that knows the concrete class.
    NURVO_RESULT DmaRegRead(uint32_t offset, uint32_t& value);
    NURVO_RESULT DmaRegWrite(uint32_t offset, uint32_t value);
    NURVO_RESULT DmaRegReadMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                  uint32_t& value);
    NURVO_RESULT DmaRegWriteMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                   uint32_t value);

    //-------------------------------------------------------------------------
    // DMA, FIFO reads, shared buffers, reference clock, memory test
    NURVO_RESULT DmaTransferCountGet(unsigned& count) override;
    // Also without override, in contrast to Read() below. Both report the number of bytes through
    // a pointer, and DmaRequest() is the common helper for transfers of this shape.
    NURVO_RESULT ReadDma(char* buffer, int length, int* count);
    NURVO_RESULT Read(char* buffer, int length, int* count) override;
    NURVO_RESULT Write(char* buffer, int length, int* count) override;
    // There is no count here, so the result code is the one sign of how the read went. Callers
    // have to ask for an amount that is already there, as a partial read could not be reported.
    NURVO_RESULT ReadDirect(char* buffer, int length);
    // Takes the port as an argument instead of using the layer's own, so a layer opened for the
    // whole device can ask as well.
    NURVO_RESULT GetLastDmaStats(int port, KyDmaStats& stats) override;
    // Channel index and channel type together identify the buffer: SharedBufFree() takes the same
    // two and no purpose. Free with exactly the pair given here. The memory is the caller's and
    // has to stay valid until it has been freed again.
    NURVO_RESULT SharedBufAlloc(int purpose, int channelIndex, int channelType, int size,
                                char* buffer) override;
    NURVO_RESULT SharedBufFree(int channelIndex, int channelType) override;
    // The helper SharedBufTransfer() takes an offset and a length but no buffer pointer, so
    // offsets are relative to the buffer registered by SharedBufAlloc(), which has to come first.
    NURVO_RESULT SharedBufRead(char* buffer, int offset, int length) override;
    NURVO_RESULT SharedBufWrite(char* buffer, int offset, int length) override;
    // The type of the caller's variable picks between this overload and the 64-bit one. A signed
    // 32-bit count turns negative past 2147483647, so take differences in unsigned arithmetic:
    // from 0xFFFFFFF0 to 0x00000010 that gives 0x20, the right number of ticks across the wrap.
    NURVO_RESULT GetRefClkCnt(int& count) override;
    NURVO_RESULT GetRefClkCnt(uint64_t& count) override;
    // Hands out a register address instead of a value, which lets the caller read the counter
    // without going through the layer. The address is usable only as long as the register window
    // stays mapped.
    NURVO_RESULT RefClkRegGet(char*& address) override;
    NURVO_RESULT SetMemoryTestMode(bool on) override;
    // Comes before the other memory test steps, since the offset given here locates the test
    // registers that m_pMemTestRegs stands for. The usual order is init, start, wait until ready,
    // read the errors, stop.
    NURVO_RESULT MemTestInit(uint16_t offset, uint32_t memories, int count) override;
    NURVO_RESULT MemTestStart() override;
    NURVO_RESULT MemTestStop() override;
    // A timeout here says that the test has not finished, not that a memory is bad. The verdict
    // comes from MemTestErrorsGet(), which is worth reading after this call has succeeded.
    NURVO_RESULT MemTestWaitReady(int timeoutMs) override;
    NURVO_RESULT MemTestErrorsGet(uint16_t& failed) override;

    //-------------------------------------------------------------------------
    // Events, exclusive access, I2C, VPD, I/O configuration, SPI master flash
    NURVO_RESULT EventsRegister(int mask) override;
    NURVO_RESULT EventsUnregister() override;
    NURVO_RESULT PrepIoCtlEventsGetWait(IXpAsyncIoCtl* request) override;
    NURVO_RESULT EventsGetWaitGetResult(IXpAsyncIoCtl* request, int& event, int& value1,
                                        int& value2) override;
    NURVO_RESULT IoCtlAsync(IXpAsyncIoCtl* request) override;
    // Cancelling asks for an early end; the request object still has to outlive the operation.
    // Wait for the request after cancelling it and before releasing or refilling it.
    NURVO_RESULT CancelIoCtl(IXpAsyncIoCtl* request) override;
    NURVO_RESULT WaitIoCtl(IXpAsyncIoCtl* request) override;
    // Waits on several requests at once and names the one concerned by its position in the vector.
    // Keep the order of the vector unchanged between the call and the use of the index.
    NURVO_RESULT WaitIoCtl(const std::vector<IXpAsyncIoCtl*>& requests, int& index) override;

    NURVO_RESULT ExclusiveAccess(int command, int port) override;
    NURVO_RESULT EnDecExclusiveAccess(int command, int port) override;
    // The flash comes first and the command second, the reverse of the neighbouring calls.
    // SpiMfExclusiveAccess(0, 2) is command 2 on flash 0, while ExclusiveAccess(0, 2) is command 0
    // on port 2.
    NURVO_RESULT SpiMfExclusiveAccess(int flash, int command) override;
    NURVO_RESULT ProgItfExclusiveAccess(int command, int itf) override;
    NURVO_RESULT TargetIdGet(int& kind, int& targetId) override;
    NURVO_RESULT RebootFirmware(int value) override;

    // One argument is a timeout here, but one argument is a port for I2cUnlock() below: I2cLock(5)
    // waits with timeout 5, I2cUnlock(5) releases port 5. For a chosen port pass the port first
    // and the timeout second.
    NURVO_RESULT I2cLock(int timeout) override;
    NURVO_RESULT I2cLock(int port, int timeout) override;
    NURVO_RESULT I2cUnlock() override;
    NURVO_RESULT I2cUnlock(int port) override;
    // The two read overloads are told apart by where the buffer stands. With the port last, the
    // buffer is the second argument; with the port first, it is the third. The write calls follow
    // the same pattern.
    NURVO_RESULT I2cRead(int address, char* buffer, int length, int port) override;
    NURVO_RESULT I2cRead(int port, int address, char* buffer, int length) override;
    NURVO_RESULT I2cWrite(int address, char* buffer, int length, int port) override;
    NURVO_RESULT I2cWrite(int port, int address, char* buffer, int length) override;
    // Write and read belong to one operation, which suits devices that expect a register number to
    // be written before the data is read. Two separate calls would leave a gap in which another
    // user of the bus could move that register number.
    NURVO_RESULT I2cWriteRead(int addressWrite, char* bufferWrite, int lengthWrite,
                              int addressRead, char* bufferRead, int lengthRead,
                              int port) override;
    NURVO_RESULT I2cWriteRead(int port, int addressWrite, char* bufferWrite, int lengthWrite,
                              int addressRead, char* bufferRead, int lengthRead) override;

    // The length is a reference, so set it to the buffer's size before each call. Read, write and
    // delete of an item share the helper VpdItemRequest(), which takes both outgoing data and a
    // reply buffer.
    NURVO_RESULT VpdReadItem(int section, const char* keyword, char* buffer, int& length,
                             int port) override;
    NURVO_RESULT VpdWriteItem(int section, const char* keyword, const char* value,
                              uint32_t length, int flags, int port) override;
    NURVO_RESULT VpdDeleteItem(int section, const char* keyword, int port) override;
    // Raw access works by start position and length and does not look at keywords. Writing raw
    // bytes can therefore damage the item structure that the keyword calls depend on.
    NURVO_RESULT VpdReadRaw(int section, uint8_t* buffer, uint32_t start, uint32_t& length,
                            int port) override;
    NURVO_RESULT VpdWriteRaw(int section, const uint8_t* buffer, uint32_t start,
                             uint32_t length, int port) override;
    // There is no output parameter on this call and the next, so whatever they tell comes through
    // the return value alone.
    NURVO_RESULT VpdMaxItemLength() override;
    NURVO_RESULT VpdIntMaxItemLength() override;

    // The array belongs to the caller and count is its number of elements. Both the get and the
    // set take it as non-const, so the content may differ after either call.
    NURVO_RESULT IoConfigGet(KyIoConfig* configs, int count) override;
    NURVO_RESULT IoConfigSet(KyIoConfig* configs, int count) override;

    NURVO_RESULT SpiMfDeviceLock(int flash, bool lock) override;
    // Flash memory cells are set by erasing and can just be cleared by writing, so a region
    // normally has to be erased before SpiMfWrite() puts new data there. Erase takes start and
    // length, while read and write have the buffer in front of them.
    NURVO_RESULT SpiMfErase(int flash, int start, int length) override;
    NURVO_RESULT SpiMfGetProperties(int flash, int& value1, int& value2, int& value3) override;
    NURVO_RESULT SpiMfRead(int flash, unsigned char* buffer, int start, int length) override;
    NURVO_RESULT SpiMfWrite(int flash, unsigned char* data, int start, int length) override;

    //-------------------------------------------------------------------------
    // Modulator, RF and demodulator registers (OrbHalModulator.cpp), network
    // ports (OrbHalNetwork.cpp), receive and transmit ports
    // (OrbHalPorts.cpp), board peripherals (OrbHalBoard.cpp), HD-SDI ports,
    // matrix, genlock and audio (OrbHalHdSdi.cpp)
    NURVO_RESULT VcxoFreqGet(int& frequency) override;
    NURVO_RESULT VcxoStateSet(bool enable, int lock, int range) override;
    NURVO_RESULT DvbSpiDdsCtrlFunctionReg1Set(uint32_t value) override;
    NURVO_RESULT DvbSpiDdsCtrlFunctionReg2Set(uint32_t value) override;
    // DDS chips with an I/O update usually collect register writes and apply them together on the
    // update. Write the function registers and the tuning word first, then call this, so that no
    // half-changed setting reaches the output.
    NURVO_RESULT DvbSpiDdsIoUpdate() override;
    // The value goes out through the SPI block most significant byte first. Sent as four bytes,
    // 0x12345678 becomes 0x12, 0x34, 0x56, 0x78, whatever the byte order of the host.
    NURVO_RESULT DvbSpiDdsFreqTuningWord0Set(uint32_t value) override;
    // The ADC calls depend on m_AdcRegsOffset, a position in the general window and not a block
    // pointer. If the card's properties gave no offset, GeneralBlock() yields null and the
    // register access is refused.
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
    // The coefficient array is read, not changed, and count is its number of entries. These calls
    // work relative to m_IqdRegsOffset, the power measurement calls below relative to
    // m_RpmRegsOffset.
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
    // In a phase accumulator the output frequency is the increment times the clock divided by the
    // accumulator's range. With 32 bits, an increment of 0x40000000 would be a quarter of the
    // clock. Values with the top bit set look negative in this signed parameter and must keep
    // their bit pattern.
    NURVO_RESULT ModDdsPhaseIncrGet(int& increment) override;
    NURVO_RESULT ModDdsPhaseIncrSet(int increment) override;
    NURVO_RESULT ModDualAttnGet(int& attn1, int& attn2) override;
    NURVO_RESULT ModDualAttnSet(int attn1, int attn2) override;
    // The first argument picks the filter set and count is the size of the caller's array, which
    // the pointer itself does not tell.
    NURVO_RESULT ModFilterCoefsGet(int set, int* coefs, int count) override;
    NURVO_RESULT ModFilterCoefsSet(int set, int* coefs, int count) override;
    NURVO_RESULT ModIqMapTableGet(KyIqData* table, int count) override;
    NURVO_RESULT ModIqMapTableSet(KyIqData* table, int count) override;
    NURVO_RESULT ModMultiplierGet(int& multiplier) override;
    NURVO_RESULT ModMultiplierSet(int multiplier) override;
    // Carried in 64 bits, unlike the DDS increment above. Storing the result in an int would cut
    // off the upper half.
    NURVO_RESULT ModNcoPhaseIncrGet(uint64_t& increment) override;
    NURVO_RESULT ModNcoPhaseIncrSet(uint64_t increment) override;
    NURVO_RESULT ModNlcCtrlGet(bool& on, int& a, int& b, int& c, int& d) override;
    NURVO_RESULT ModNlcCtrlSet(bool on, int a, int b, int c, int d) override;
    NURVO_RESULT ModNoiseTypeGet(int& type) override;
    NURVO_RESULT ModNoiseTypeSet(int type) override;
    NURVO_RESULT ModNoiseRangeAndLevelGet(int& range, int& level) override;
    NURVO_RESULT ModNoiseRangeAndLevelSet(int range, int level) override;
    // One card model, m_ModPowerModel, has its modulator power switched through the general
    // registers, so this call has a case that does not go by the modulator block.
    NURVO_RESULT ModPowerEnable(bool enable) override;
    NURVO_RESULT ModRfAmpPowerGet(bool& on) override;
    NURVO_RESULT ModRfAmpPowerSet(bool on) override;
    NURVO_RESULT ModRfClkFreqSelGet(int& mhz) override;
    NURVO_RESULT ModRfClkFreqSelSet(int mhz) override;
    NURVO_RESULT ModRfFilterSelGet(int& filter) override;
    NURVO_RESULT ModRfFilterSelSet(int filter) override;
    // Five variants answer the same question for different card families. The choice lies with the
    // caller, who has to pick the one that fits the card's type; the shared signature gives no
    // hint when the wrong one is used.
    NURVO_RESULT ModRfPllLockLikeWrenGet(int& lock) override;
    NURVO_RESULT ModRfPllLockLikeEgretGet(int& lock) override;
    NURVO_RESULT ModRfPllLockLikePloverGet(int& lock) override;
    NURVO_RESULT ModRfPllLockLikeFalconGet(int& lock) override;
    NURVO_RESULT ModRfPllLockLikeMerlinGet(int& lock) override;
    NURVO_RESULT ModRfPllAbGet(int& a, int& b) override;
    NURVO_RESULT ModRfPllAbSet(int a, int b) override;
    NURVO_RESULT ModRfPllAbrGet(int& a, int& b, int& r) override;
    NURVO_RESULT ModRfPllAbrSet(int a, int b, int r) override;
    NURVO_RESULT ModRfPllIfmSet(int i, int f, int m) override;
    NURVO_RESULT ModRfPllIfmGet(int& i, int& f, int& m) override;
    NURVO_RESULT ModRfSpectralInv(bool invert) override;
    NURVO_RESULT ModSaturationCountClear() override;
    NURVO_RESULT ModSaturationCountGet(int& count) override;
    NURVO_RESULT ModSrcCtrGet(uint32_t& c1, uint32_t& c2, uint32_t& c3, uint32_t& c4) override;
    NURVO_RESULT ModSrcCtrSet(uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4) override;
    NURVO_RESULT ModTestToneGet(bool& on, int& value) override;
    NURVO_RESULT ModTestToneSet(bool on, int value) override;
    NURVO_RESULT ModTripleAttnGet(int& a, int& b, int& c) override;
    NURVO_RESULT ModTripleAttnSet(int a, int b, int c) override;
    NURVO_RESULT ModUserLevelLikePlover(bool on) override;
    NURVO_RESULT MultiModRfLevelSet(int v1, int v2, int v3, int v4, int v5, int v6) override;
    // Admin status, speed and MAC address take the port as an argument. The channel calls further
    // down do not: they work on the port this layer was opened for.
    NURVO_RESULT NwAdminStatusGet(int port, bool& up) override;
    NURVO_RESULT NwAdminStatusSet(int port, bool up) override;
    NURVO_RESULT NwSpeedGet(int port, bool& forced, int& speed) override;
    NURVO_RESULT NwSpeedSet(int port, bool forced, int speed) override;
    // A MAC address has 6 bytes and the pointer carries no size, so the caller has to provide room
    // for at least 6.
    NURVO_RESULT NwMacAddressGet(int port, uint8_t* mac) override;
    // The attach call delivers the channel number that the other transmit channel calls expect.
    // Keep it until NwTxChannelDetach() and do not use it afterwards. Receive channels follow the
    // same life cycle through their own calls, and the two kinds of number must not be exchanged.
    NURVO_RESULT NwTxChannelAttach(int& channel) override;
    NURVO_RESULT NwTxFlagsClear(int channel, int flags) override;
    NURVO_RESULT NwTxChannelDetach(int channel) override;
    // Status is the present condition, while latched keeps short events that are already over.
    // NwTxFlagsClear() acknowledges the latched flags; clear just the bits that were read, or an
    // event arriving in between is lost.
    NURVO_RESULT NwTxFlagsGet(int channel, int& status, int& latched) override;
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
    NURVO_RESULT RxAdcSampleRateSet(int rate) override;
    NURVO_RESULT RxClearFlags(int flags) override;
    NURVO_RESULT RxClkFrequencyGet(int& frequency) override;
    NURVO_RESULT RxEqualise(int mode) override;
    // The pair works as on the network channels: present status and latched history, with
    // RxClearFlags() to acknowledge the latter.
    NURVO_RESULT RxFlagsGet(int& status, int& latched) override;
    NURVO_RESULT RxGenrefStateGet(int port, bool& enabled, bool& locked) override;
    NURVO_RESULT RxReset(int level) override;
    NURVO_RESULT RxStatusGet(int& packetSize, int& clkDet, int& asiLock) override;
    // Bits per second in a signed 32-bit value, which can hold rates up to 2147483647, a little
    // over 2.1 Gbit/s.
    NURVO_RESULT RxTsRateBpsGet(int& rate) override;
    NURVO_RESULT RxViolCountGet(int& count) override;
    NURVO_RESULT TxClearFlags(int flags) override;
    NURVO_RESULT TxExitLoadGet(int& load) override;
    NURVO_RESULT TxExtClkFreqGet(int& frequency) override;
    // Sign of life for the failsafe. Once TxFailsafeConfigSet() has enabled it, the call has to be
    // repeated within the configured timeout. The overloads with a port in front let one layer
    // serve another port.
    NURVO_RESULT TxFailsafeAliveSet() override;
    NURVO_RESULT TxFailsafeAliveSet(int port) override;
    NURVO_RESULT TxFailsafeConfigSet(bool enable, int timeout) override;
    NURVO_RESULT TxFailsafeConfigSet(int port, bool enable, int timeout) override;
    NURVO_RESULT TxFailsafeInfoGet(bool& enable, int& timeout, bool& alive) override;
    NURVO_RESULT TxFailsafeInfoGet(int port, bool& enable, int& timeout, bool& alive) override;
    NURVO_RESULT TxFlagsGet(int& status, int& latched) override;
    NURVO_RESULT TxNcoPhaseModGet(uint32_t& modulo) override;
    NURVO_RESULT TxNcoPhaseModSet(uint32_t modulo) override;
    NURVO_RESULT TxPowerSet(int power) override;
    NURVO_RESULT TxRateLock2InputGet(bool& enable, int& port) override;
    NURVO_RESULT TxRateLock2InputSet(bool enable, int port) override;
    NURVO_RESULT TxReset(int level) override;
    NURVO_RESULT TxLoopBackModeSet(int mode) override;

    NURVO_RESULT OrbMerlinTestChkReset() override;
    NURVO_RESULT GetGenlockState(int& state, int& vidStd) override;
    NURVO_RESULT GenRefPropsGet(KyGenRefProps& props) override;
    NURVO_RESULT GenRefPropsNotify(const KyGenRefProps& props) override;
    NURVO_RESULT VexorSendCommand(unsigned char* command, int commandLength,
                                  unsigned char* response, int& responseLength,
                                  int timeoutMs) override;
    NURVO_RESULT VexorDebugRead(int value, unsigned char* buffer, int& length,
                                int second) override;
    NURVO_RESULT VexorStatusGet(int& status1, int& status2, int& status3,
                                int& status4) override;
    NURVO_RESULT VexorReboot() override;
    NURVO_RESULT VexorReboot(int value) override;
    NURVO_RESULT DetectedVidStd(int port, KyVideoStandard& vidStd, unsigned& value1,
                                unsigned& value2, KyAspectRatio& aspectRatio) override;
    // The two get calls share EnDecGet() and the two set calls EnDecSet(); a command code tells
    // the video standard from the source port. A further setting of this kind fits in with a new
    // code.
    NURVO_RESULT EnDecVidStdGet(int& vidStd) override;
    NURVO_RESULT EnDecVidStdSet(int vidStd) override;
    NURVO_RESULT EnDecSourcePortGet(int& port) override;
    NURVO_RESULT EnDecSourcePortSet(int port) override;
    NURVO_RESULT AudChanExtractModeGet(int port, std::vector<KyAudExtractMode>& modes) override;
    NURVO_RESULT AudChanExtractModeSet(int port,
                                       const std::vector<KyAudExtractMode>& modes) override;
    NURVO_RESULT GetAudChanStatus(int port, std::vector<KyAudChanStatus>& status) override;
    NURVO_RESULT HdWaitFrame(int port, int64_t& frame, int timeoutMs) override;
    NURVO_RESULT HdWaitFrame(int port, int64_t& frame, int timeoutMs, int64_t& value1,
                             int64_t& value2, int64_t& inOut, int& value3) override;
    NURVO_RESULT HdAsiInvertRxSet(int invert) override;
    NURVO_RESULT HdAsiInvertTxSet(int invert) override;
    NURVO_RESULT HdAsiRxCtrlSet(int control) override;
    NURVO_RESULT HdAsiRxInvGet(int& invert) override;
    NURVO_RESULT HdAsiRxPacketSizeGet(int& size) override;
    NURVO_RESULT HdAsiTxCtrlSet(int control) override;
    NURVO_RESULT HdFifoLoadGet(int& load) override;
    NURVO_RESULT HdFifoSizeGet(int& size) override;
    // Upper limit for HdFifoSizeSet(). Ask for it first instead of assuming a size, since it is a
    // property of the hardware that is open.
    NURVO_RESULT HdFifoSizeMaxGet(int& size) override;
    NURVO_RESULT HdFifoSizeSet(int size) override;
    NURVO_RESULT HdGenlRefSourceGet(int& source) override;
    NURVO_RESULT HdGenlRefSourceSet(int source) override;
    NURVO_RESULT HdGenlAsyncResetSet(bool reset) override;
    NURVO_RESULT HdGenlRepeatFrame() override;
    NURVO_RESULT HdGenlLedControl(int state) override;
    NURVO_RESULT HdGenlRepeatFrameCountClear() override;
    NURVO_RESULT HdGenlRepeatFrameCountGet(int& count) override;
    NURVO_RESULT HdGenlReferenceFrameGet(int64_t& frame) override;
    NURVO_RESULT HdIoDirGet(int& dir) override;
    NURVO_RESULT HdIoDirSet(int dir) override;
    NURVO_RESULT HdIoEnable(bool enable) override;
    NURVO_RESULT HdIoReset(bool reset) override;
    NURVO_RESULT HdIoBypassEq(bool bypass) override;
    NURVO_RESULT HdIoPortGet(int& port) override;
    NURVO_RESULT HdLedControl(int state) override;
    NURVO_RESULT HdRxClkDetGet(int& detected) override;
    NURVO_RESULT HdRxLockGet(int& locked) override;
    NURVO_RESULT HdRxTsRateBpsGet(int& rate) override;
    NURVO_RESULT HdRxTxControlGet(int& control) override;
    NURVO_RESULT HdRxTxControlSet(int control) override;
    NURVO_RESULT HdRepeatFrame() override;
    NURVO_RESULT HdRealign() override;
    NURVO_RESULT HdRxModeTsGet(int& mode) override;
    NURVO_RESULT HdRxModeTsSet(int mode) override;
    NURVO_RESULT HdTxNoEavEnable(bool enable) override;
    NURVO_RESULT HdTxNoSavEnable(bool enable) override;
    NURVO_RESULT HdTxTsRateGet(int& rate) override;
    NURVO_RESULT HdTxTsRateSet(int rate) override;
    // The section calls share HdSectionWrite(), where the section picks the group of registers and
    // an index picks the register in it. Begin, end and start address are three different
    // registers, so the similar names are easy to confuse.
    NURVO_RESULT HdSectionBeginAddrSet(int section, unsigned address) override;
    NURVO_RESULT HdSectionEndAddrSet(int section, unsigned address) override;
    NURVO_RESULT HdSectionStartAddrSet(int section, unsigned address) override;
    NURVO_RESULT HdSectionRowConfigSet(int section, int value1, int value2) override;
    // The five frame configuration calls share HdFrameConfigSet(), told apart by its index. This
    // one takes a bool as second value, which arrives in the helper's int as 0 or 1.
    NURVO_RESULT HdFrameConfig1Set(int value1, bool value2) override;
    NURVO_RESULT HdFrameConfig2Set(int value1, int value2) override;
    NURVO_RESULT HdFrameConfig3Set(int value1, int value2) override;
    NURVO_RESULT HdFrameConfig4Set(int value1, int value2) override;
    NURVO_RESULT HdFrameConfig5Set(int value1, int value2) override;
    // Read and write share HdGs29xxSpiAccess(), whose value parameter is a reference, so the same
    // helper can send a value and bring one back.
    NURVO_RESULT HdGs29xxSpiRead(int reg, int& value) override;
    NURVO_RESULT HdGs29xxSpiWrite(int reg, int value) override;
    NURVO_RESULT HdMatrixAttachToRow(int row) override;
    NURVO_RESULT HdMatrixStart(int64_t startFrame, bool flag1, bool flag2, int value1,
                               unsigned value2, unsigned value3, bool flag3) override;
    NURVO_RESULT HdMatrixStop() override;
    NURVO_RESULT HdMatrixCurrFrameGet(int64_t& frame) override;
    NURVO_RESULT HdMatrixFrameInfoGet(int64_t frame, int64_t& value1, int64_t& value2) override;
    NURVO_RESULT HdMatrixNextFrameSet(int64_t frame) override;
    // Read and write differ by one flag in HdMatrixTransfer(), so a change to the transfer there
    // affects both directions. The length is a reference and has to be set to the buffer's size
    // again before each transfer.
    NURVO_RESULT HdMatrixRead(char* buffer, int& length,
                              const KyMatrixMemTrSetup& setup) override;
    NURVO_RESULT HdMatrixWrite(char* buffer, int& length,
                               const KyMatrixMemTrSetup& setup) override;
    NURVO_RESULT HdMatrixGetBufConf(int& vidStd, int& value) override;
    // Tells how large a buffer the given setup needs. Use the identical setup for the transfer
    // afterwards, since a different one may need a different size.
    NURVO_RESULT HdMatrixGetReqDmaSize(const KyMatrixMemTrSetup& setup, int& size) override;
    NURVO_RESULT Rs422Flush() override;
    NURVO_RESULT Rs422Read(char* buffer, int value1, int value2, int& count) override;
    NURVO_RESULT Rs422Write(char* data, int length, bool flag) override;
    // Size is the room in the caller's buffer, length is the output. Read no further than length,
    // because the bytes behind it are not part of the reply.
    NURVO_RESULT SdiAvRxGetSmpte2020(int port, unsigned char* buffer, int size,
                                     int& length) override;
    NURVO_RESULT MultiPortTxControlSet(std::vector<int>& ports, int control) override;

    //-------------------------------------------------------------------------
    // Board peripherals and network ports of the hardware-layer interface
    NURVO_RESULT GetFanSpeed(int fan, int& speed) override;
    // On the model m_TempOffsetModel the second sensor reads 24 degrees high, so a raw reading of
    // 64 there stands for 40 degrees. Other sensors have no such offset.
    NURVO_RESULT GetTemperature(int sensor, int& temperature) override;
    NURVO_RESULT GetMacCounter(int port, uint32_t counter, uint64_t& value) override;
    NURVO_RESULT GetPhyRegister(int port, uint32_t address, uint32_t& value) override;
    NURVO_RESULT SetPhyRegister(int port, uint32_t address, uint32_t value) override;
    NURVO_RESULT NwLoopbackEnable(bool enable) override;
    NURVO_RESULT NwTxNdisRawIpPcktWrite(uint8_t* packet, int length) override;
    // Both destination addresses are bare pointers to 6-byte MAC addresses. The parameter record
    // does not replace them; they are separate arguments of the call.
    NURVO_RESULT NwTxIpParsSet(int channel, KyIpPars2* pars, uint8_t* dstMac1,
                               uint8_t* dstMac2) override;
    NURVO_RESULT NwRxSetupBuffers(int channel, int par1, int par2, int par3, int par4,
                                  int par5) override;
    NURVO_RESULT HdmiTxGetStatus(KyHdmiTxStatus& status) override;
    NURVO_RESULT HdmiTxGetVidStdIndex(int index, KyHdmiVidStd& vidStd) override;
    NURVO_RESULT HdmiTxSetVidMod(int mode) override;
    NURVO_RESULT HdmiTxSetColorimetry(int colorimetry, int extended) override;
    NURVO_RESULT HdmiTxGetColorimetry(int& colorimetry, int& extended) override;
    NURVO_RESULT HdmiTxForceTestPicture(bool force) override;
    NURVO_RESULT HdmiTxForceMonitorDetected(bool force) override;
    // Takes back what HdmiTxForceTestPicture() and HdmiTxForceMonitorDetected() have forced, so
    // that the output goes by the real state again.
    NURVO_RESULT HdmiTxReleaseForcedStates(uint32_t states) override;
    NURVO_RESULT HdmiTxSetAudioChannel(int channel, int standard, int rate) override;
    NURVO_RESULT HdmiTxGetAudioChannel(int& channel, int& standard, int& rate) override;
    NURVO_RESULT HdmiTxDisableEdidCheck(bool disable) override;
    NURVO_RESULT HdmiTxDisableOutput(bool disable) override;
    // An EDID block has 128 bytes, with the base block as number 0 and extensions from 1. The
    // pointer carries no size, so the caller has to provide the full 128 bytes.
    NURVO_RESULT HdmiTxGetEdidData(int block, uint8_t* data) override;
    // The mode is -1, 0 or 1; without data only -1.
    NURVO_RESULT HdmiTxSetEdidData(int block, uint8_t* data, int mode) override;

    // The DDS of the transmit block is ready: 500 looks, 1 ms apart, then
    // NURVO_E_TIMEOUT.
    NURVO_RESULT DdsWaitReady();
    // A register of the DDS behind the SPI block and count (1 to 4) bytes of
    // the value, most significant first.
    NURVO_RESULT DvbSpiDdsWrite(uint8_t reg, uint32_t value, int count);
    // The DMA parameters of a matrix transfer setup.
    static NURVO_RESULT InitOrbIoctlMatrixCmdDmaCommonPars(const KyMatrixMemTrSetup& setup,
                                                           _OrbIoctlMatrixCmdDmaCommonPars& pars);

    // Receive-port operations of OrbHalPorts.cpp that replace the base's.
    NURVO_RESULT RxLedControl(int state) override;
    // Replaces an implementation in the base class, so calls through a KyHal pointer end up here
    // for a PCIe card.
    NURVO_RESULT WriteLoopBackData(char* buffer, int length) override;

private:
    // A register block of the window, by its address; null when the card's
    // properties did not give it.
    using Block = volatile unsigned char*;

    // Runs as part of opening and learns the card's type, properties and register blocks. The
    // accessors and the register families rely on its findings, so nothing that needs them may
    // come before it.
    NURVO_RESULT Init(int port, bool exclusive);
    // Forgets the register blocks (the window is released or about to be).
    void ResetBlocks();

    // One request on the instance's driver file; osError receives the
    // driver's status of a failed request.
    NURVO_RESULT Request(unsigned code, const void* in, unsigned inSize, void* out,
                         unsigned outSize, unsigned* osError = nullptr);
    // A request of a header and data behind it, and a request whose reply is
    // a word and data behind it (the data is copied on success).
    NURVO_RESULT RequestWithData(unsigned code, const void* header, size_t headerSize,
                                 const void* data, uint32_t length);
    // The driver's reply is one word longer than the data: for 16 bytes of data, 20 bytes come
    // back and the copy starts behind the first 4. On failure the caller's data keeps its old
    // content.
    NURVO_RESULT RequestReplyData(unsigned code, const void* in, unsigned inSize, void* data,
                                  uint32_t length);
    // The sub-device word of a property or table request.
    int PropertySubDvc(const KyPropScope& scope);
    // The input of a property request.
    NURVO_RESULT PropertyInput(const char* name, const KyPropScope& scope,
                               _OrbIoctlGetPropertyInput& input);
    // The exclusive-access request of every family member.
    NURVO_RESULT ExclAccessRequest(unsigned code, uint32_t cmd, int port, int command,
                                   int lastCommand);
    // The request code decides the direction, so the buffer is non-const even for a write.
    NURVO_RESULT DmaRequest(unsigned code, char* buffer, int length, int* count);
    NURVO_RESULT SharedBufTransfer(uint32_t cmd, int offset, int length);
    // The mask chooses which control bits are affected and the second argument gives their new
    // state. With mask 0x3 and bits 0x1, bit 0 is set, bit 1 is cleared and the rest stays.
    NURVO_RESULT MemTestControl(uint32_t mask, uint32_t bits);
    // Serves read, write and delete of an item. Outgoing data with its length and the reply with
    // its size are separate pairs, so an operation can do with the one it needs.
    NURVO_RESULT VpdItemRequest(uint32_t cmd, int section, const char* keyword, int flags,
                                const void* data, uint32_t length, uint8_t* reply,
                                unsigned replySize);

    // Register fields (the mask's lowest bit is the field's); a block at an
    // offset of the general window (null for an offset below 0); a wait
    // until the bits under mask are all set or all clear (500 looks, 1 ms
    // apart, then NURVO_E_TIMEOUT).
    NURVO_RESULT FieldRead(Block block, uint32_t offset, uint32_t mask, uint32_t& value) const;
    // The value is given unshifted, as the position follows from the mask. Writing 3 with mask
    // 0xF0 to a register holding 0xAB leaves 0x3B. FieldRead() is the reverse: mask 0xF0 on 0xAB
    // yields 0xA.
    NURVO_RESULT FieldWrite(Block block, uint32_t offset, uint32_t mask, uint32_t value) const;
    Block GeneralBlock(int offset) const;
    // The bits have to agree: with mask 0x3, a register that stays at 0x1 satisfies neither the
    // wait for set nor the wait for clear, and both end in the timeout after about half a second.
    // The calling thread is blocked meanwhile.
    NURVO_RESULT WaitBits(Block block, uint32_t offset, uint32_t mask, bool set) const;

    // HD-SDI, genlock, matrix and encoder/decoder helpers.
    NURVO_RESULT HdLedBits(Block block, uint32_t offset, int state) const;
    NURVO_RESULT HdSectionWrite(int section, uint32_t index, uint32_t value);
    NURVO_RESULT HdFrameConfigSet(int index, int value1, int value2);
    NURVO_RESULT HdGs29xxSpiAccess(uint32_t command, int& value);
    NURVO_RESULT EnDecGet(uint32_t command, int& value);
    NURVO_RESULT EnDecSet(uint32_t command, int value);
    // Sends a matrix command with one word of input and an optional reply. MatrixWordGet() covers
    // the frequent case of a single number as the answer.
    NURVO_RESULT MatrixCommand(uint32_t command, int32_t word, void* reply, unsigned replySize);
    NURVO_RESULT MatrixWordGet(uint32_t command, int& value);
    NURVO_RESULT HdMatrixTransfer(bool read, char* buffer, int& length,
                                  const KyMatrixMemTrSetup& setup);

    // Network helpers: a port command, a channel command of the instance's
    // port (receive replies come through a buffer of the statistics' size).
    NURVO_RESULT NwCommand(uint32_t command, int port, int32_t word1, int32_t word2, void* reply,
                           unsigned replySize);
    // The first argument selects between the transmit and the receive commands, whose codes and
    // channel numbers are independent of one another. Passing the wrong direction addresses a
    // different channel with the same number.
    NURVO_RESULT NwChanRequest(bool transmit, uint32_t command, int channel, int32_t word,
                               void* reply, unsigned replySize);
    NURVO_RESULT NwChanAttach(bool transmit, int& channel);
    NURVO_RESULT NwChanFlagsGet(bool transmit, int channel, int& status, int& latched);

    // HDMI and encoder-board helpers.
    NURVO_RESULT HdmiCommand(uint32_t command, const int32_t* words, int count, void* reply,
                             unsigned replySize);
    // Short form of HdmiCommand() for switches, where the flag travels as a single word.
    NURVO_RESULT HdmiFlag(uint32_t command, bool flag);
    void HdmiTxParseKyHdmiTxStatusIoctl(const _OrbIoctlHdmiTxCmdGetHdmiStatusOutput& reply,
                                        KyHdmiTxStatus& status);
    // Takes a request that has already been assembled. The length is a reference, as in the public
    // calls that return data from this part of the board.
    NURVO_RESULT VexorExchange(const void* input, unsigned inputSize, unsigned char* buffer,
                               int& length);

    // Register access inside the window: false (and no access) for a block
    // the card does not have, or an offset that does not name an aligned
    // register of the window.
    bool RegAddress(Block block, uint32_t offset, volatile void*& address) const;
    // Goes through RegAddress() first, so a null block or a bad offset ends here with an error and
    // without a bus access. Do not use the value unless the result is a success.
    NURVO_RESULT BlockRead(Block block, uint32_t offset, uint32_t& value) const;
    NURVO_RESULT BlockWrite(Block block, uint32_t offset, uint32_t value) const;
    // Takes the result of the preceding read, so that a failed read can be passed on. The word is
    // passed by value and C++ does not fix the order in which arguments are evaluated, so the read
    // has to stand in its own statement before this call, not inside its argument list.
    static NURVO_RESULT MaskedRead(NURVO_RESULT result, uint32_t word, uint32_t mask,
                                   uint32_t shift, uint32_t& value);

    // The requests of this layer go through this object, so it has to exist before the first
    // request and outlast the last one.
    IXpDriver* m_pDriver;
    // Is -1 for a layer of the whole device. Check for that before using it as an index into a
    // port table.
    int m_PortIndex;

    // Register window and the blocks inside it.
    volatile unsigned char* m_pWindow;
    // Zero stands for an unknown size, not for an empty window. A range check on an offset has to
    // treat it as a case of its own.
    uint32_t m_WindowSize;          // 0 when the driver did not tell
    // Kept apart from m_pWindow because the window may come from a mapping this object did not
    // make. It must release a mapping of its own and leave the other kind alone, so null here
    // means there is nothing to unmap.
    void* m_pMapping;               // the mapping this object made, if any
    // Needed to undo the mapping, since unmapping takes the length as well as the address. It may
    // differ from m_WindowSize and must not be replaced by it.
    uint32_t m_MappingSize;
    // The block pointers are addresses inside the window, not allocations, so they are never
    // freed. They are set and forgotten as a group: a new block needs an entry in ResetBlocks() as
    // well, or it would dangle after the window is released.
    Block m_pTxRegs;
    Block m_pRxRegs;
    Block m_pDmaRegs;
    Block m_pSpiRegs;
    Block m_pModRegs;
    Block m_pRfRegs;
    Block m_pGpsRegs;
    // Unlike the blocks above, these are positions in the general window. A value below 0 means
    // that the card lacks the block, and 0 is a valid position, so test the sign and not for zero.
    int m_AdcRegsOffset;
    int m_IqdRegsOffset;
    int m_SrcRegsOffset;
    int m_RpmRegsOffset;
    int m_RxLedRegsOffset;
    // Separate flag beside the offset, so the presence of the LED registers need not be read out
    // of the offset's value.
    bool m_HasRxLedRegs;

    // Source of DmaAlignment().
    uint16_t m_DmaAlignment;
    bool m_DmaReadUpToLastByte;
    bool m_HasIfAdc;
    bool m_HasMatrix;
    bool m_HasExtClkFreq;
    int m_NumMatrixPorts;

    // Fan numbers passed to GetFanSpeed() have to stay below this count; a card without fans has
    // 0.
    int m_FanCount;
    int m_FanType;
    uint16_t m_FanI2cAddr;
    uint16_t m_FanAddr;
    // Bounds the sensor argument of GetTemperature() in the same way.
    int m_TempSensCount;
    int m_TempSensType;
    uint16_t m_TempSensI2cAddr;

    int m_FirmwareVersion;
    int m_IdentityWord;
    int m_FirmwareVariant;
    // Which part of a multi-part card this driver instance stands for. The layer that spans the
    // instances uses it, through SubDvcIndex(), to put them in order.
    int m_SubDvcIndex;
    // Port map of the opened card, kept with the object because the type and sub-device it depends
    // on are known from the initialisation.
    std::vector<KyPortMap> m_PortMap;

    // Set by the memory test and not by the card's port blocks. It too points into the window and
    // loses its meaning when the window is released.
    Block m_pMemTestRegs;
};

#endif // NURVO_HAL_ORBHAL_H
