// Hardware layer of a network-attached device.
//
// Where the other layers turn an operation into a driver request, ZepHal
// turns it into a SOAP call to one of the device's service ports (device
// port on TCP 8000, debug port on 8001), into a request to the background
// network-device service (properties, the VPD cache, exclusive access of
// demodulator ports), or into a request on the manufacturing port (opened on
// first use). Device results of the device and channel ports pass through
// ZepToKyError; a failed SOAP call gives 4166 NURVO_E_COMMUNICATION.
//
// One layer is opened per device by the network scan and belongs to the
// device object; a probe of a port makes a temporary one. The layer takes no
// lock: its callers issue one operation at a time.
#ifndef NURVO_NETDEVICE_ZEPHAL_H
#define NURVO_NETDEVICE_ZEPHAL_H

#include "Hal/KyHal.h"
#include "Hal/KyHalUnsupported.h"
#include "NetDevice/KyDebugRpc.h"
#include "NetDevice/KyDeviceRpc.h"
#include "NetDevice/KyInpChannelRpc.h"
#include "NetDevice/KyOutpChannelRpc.h"
#include "NetDevice/ZepListEnum.h"
#include "NetDevice/ZepManuf.h"
#include "NetDevice/ZepSvcClient.h"

#include <memory>

class ZepInpHandler;
class ZepOutpHandler;

// The family interface of the network-device layer.
class IZepHal : public IInterface
{
public:
    // name: KyDeviceRpc::MaxDisplayName + 1 bytes.
    virtual NURVO_RESULT DisplayNameGet(char* name) = 0;
    virtual NURVO_RESULT DisplayNameSet(const char* name) = 0;
    virtual NURVO_RESULT FlashDisplay(int numFlashes, int onTime, int offTime) = 0;
    virtual NURVO_RESULT GetDeviceInfo(NurvoService::ZepListEntry& entry) = 0;
    // ip: four bytes, first number first.
    virtual NURVO_RESULT Open(const unsigned char* ip) = 0;
    virtual NURVO_RESULT TxTsBitrateGet(int& rate) = 0;
    virtual NURVO_RESULT TxTsBitrateSet(int rate) = 0;
    // The end of a stream, before waiting until it is sent. The device takes
    // whole 1,024-byte datagrams: sends the last bytes written, which wait
    // for the rest of theirs, padded with null packets, so that at least the
    // exit load of null packets follows the data (one datagram of them when
    // the data ended on a datagram's end): what the device may still hold
    // when a detach idles it is padding.
    virtual NURVO_RESULT TxFlush() = 0;
};

class ZepHal : public KyHal, public IZepHal
{
public:
    // Settings: the model whose EEPROM has no protection (both protection
    // operations answer 0 without sending).
    static const int UnprotectedEepromModel;

    ZepHal();
    ~ZepHal() override;

    static int MaxDevicesSupported() { return 512; }
    // The devices the host can reach (ZepEnum), into entries (count: the
    // capacity in, the number written out). 4118 NURVO_E_NOT_FOUND when no
    // source can be read.
    static NURVO_RESULT EnumerateDevices(NurvoService::ZepListEntry* entries, int& count,
                                         bool forceDiscovery);
    // A device result as the library's result code.
    static NURVO_RESULT ZepToKyError(uint32_t result);

    // Settings of the channel side: the receiver model with the extended
    // statistic set (from firmware version 12), and the models whose
    // firmware up to version 12 lacks receive polarity 3 or transmit mode
    // flag 0x40.
    static const int ExtendedStatisticsModel;
    static const int NoRxPolarity3Model;
    static const int NoTxFlag40Model;

    // Receive modes (17-20, 23, 25, flag 0x1000000), transmit modes (17-21,
    // 23, flags 0x20 and 0x40) and transmit controls (1 idle, 2 hold,
    // 3 send) as the device codes them and back; 4098 NURVO_E_DEV_DRIVER
    // for a value outside the tables.
    static NURVO_RESULT KyToZepRxMode(int mode, int& code);
    static NURVO_RESULT ZepToKyRxMode(int code, int& mode);
    static NURVO_RESULT KyToZepTxMode(int mode, int& code);
    static NURVO_RESULT ZepToKyTxMode(int code, int& mode);
    static NURVO_RESULT KyToZepTxControl(int control, int& code);
    static NURVO_RESULT ZepToKyTxControl(int code, int& control);
    // Statistic identifiers of the library as the device numbers them (by
    // the model's statistic set) and back; 0 for one without a counterpart.
    static int KyToZepStatisticType(int id, bool extended);
    static int ZepToKyStatisticType(int id);
    static bool HasExtendedStatistics(int typeNumber, int firmwareVersion);
    // The second demodulation parameter of the extended model's answer in
    // the library's bits; other models' values are kept.
    static int ConvertDemodParXtra1(int typeNumber, int firmwareVersion, int value);
    // The signal-to-noise margin above what the mode type and code-rate
    // index need; 4224 NURVO_E_NOT_LOCKED when no need is known.
    static NURVO_RESULT LinkMargin(int modType, int codeRate, double snr, double& margin);
    // Eb/N0 in dB from Es/N0 in dB by the mode type's constellation: 4238
    // NURVO_E_INVALID_MODTYPE for type 37, 4224 for a type without one.
    static NURVO_RESULT EbN0(int modType, double esN0Db, double& ebN0Db);

    //-------------------------------------------------------------------------
    // IZepHal
    NURVO_RESULT DisplayNameGet(char* name) override;
    NURVO_RESULT DisplayNameSet(const char* name) override;
    NURVO_RESULT FlashDisplay(int numFlashes, int onTime, int offTime) override;
    NURVO_RESULT GetDeviceInfo(NurvoService::ZepListEntry& entry) override;
    NURVO_RESULT Open(const unsigned char* ip) override;
    NURVO_RESULT TxTsBitrateGet(int& rate) override;
    NURVO_RESULT TxTsBitrateSet(int rate) override;
    NURVO_RESULT TxFlush() override;

    //-------------------------------------------------------------------------
    // Life cycle. The index-based Open is not the network layer's.
    NURVO_RESULT Clone(IKyHal*& clone, int port, bool exclusive) override;
    NURVO_RESULT Open(int index, int port, bool exclusive) override;
    NURVO_RESULT Close() override;

    // The port's channel on the device: attaches it on the input- or
    // output-channel port (direction INPUT or OUTPUT, else 4119). A probe
    // of an output is detached again at once.
    virtual NURVO_RESULT InitPort(int port, bool probeOnly, int direction);
    // Opens the stream of the port's channel by its direction: an input
    // only when openStream is set.
    NURVO_RESULT OpenPort(int port, bool openStream) override;
    // portNumber counted from 1. A failed opening leaves the port detached.
    virtual NURVO_RESULT OpenInp(int portNumber, bool openStream);
    virtual NURVO_RESULT OpenOutp(int portNumber);
    virtual NURVO_RESULT CloseInp();
    virtual NURVO_RESULT CloseOutp();

    // Receive operations; those of the stream give 4257
    // NURVO_E_EXCL_MANDATORY while the input stream is not open.
    NURVO_RESULT Read(char* buffer, int length, int* count) override;
    NURVO_RESULT RxFlagsGet(int& status, int& latched) override;
    NURVO_RESULT RxClearFlags(int flags) override;
    NURVO_RESULT RxFifoLoadGet(int& load) override;
    NURVO_RESULT RxFifoMaxSizeGet(int& size) override;
    NURVO_RESULT RxViolCountGet(int& count) override;
    NURVO_RESULT RxControlGet(int& control) override;
    NURVO_RESULT RxControlSet(int control) override;
    NURVO_RESULT RxModeTsGet(int& mode) override;
    NURVO_RESULT RxModeTsSet(int mode) override;
    NURVO_RESULT RxStatusGet(int& packetSize, int& numInv, int& clkDet) override;
    NURVO_RESULT RxAsiStatusGet(int& asiLock, int& rateOk, int& asiInv) override;
    NURVO_RESULT RxTsRateBpsGet(int& rate) override;
    NURVO_RESULT RxPolarityControl(int polarity) override;
    NURVO_RESULT RxReset(int mode) override;
    NURVO_RESULT RxLoopBackModeSet(int mode) override;
    virtual NURVO_RESULT ClearInpFifo();

    // Transmit operations; 4117 NURVO_E_NOT_ATTACHED without the output
    // stream.
    NURVO_RESULT Write(char* buffer, int length, int* count) override;
    NURVO_RESULT TxFlagsGet(int& status, int& latched) override;
    NURVO_RESULT TxClearFlags(int flags) override;
    NURVO_RESULT TxFifoSizeGet(int& size) override;
    NURVO_RESULT TxFifoSizeSet(int size) override;
    NURVO_RESULT TxFifoSizeMaxGet(int& size) override;
    NURVO_RESULT TxFifoLoadGet(int& load) override;
    NURVO_RESULT TxControlGet(int& control) override;
    NURVO_RESULT TxControlSet(int control) override;
    NURVO_RESULT TxModeTsGet(int& mode, int& stuffing) override;
    NURVO_RESULT TxModeTsSet(int mode, int stuffing) override;
    NURVO_RESULT TxPolaritySet(int polarity) override;
    NURVO_RESULT TxReset(int mode) override;
    NURVO_RESULT TxExitLoadGet(int& load) override;
    NURVO_RESULT TxLoopBackModeSet(int mode) override;
    virtual NURVO_RESULT ClearOutpFifo();

    // Demodulator operations on the input-channel port. Blind scan and
    // error-statistics mode need the extended model from firmware 12, the
    // supported statistics the extended model (4119 otherwise); without an
    // attached input channel 4117 NURVO_E_NOT_ATTACHED.
    NURVO_RESULT DemodAntPowerSet(int power) override;
    NURVO_RESULT DemodBlindScan(int maxTransmitters, int& count, KyTransmitter* transmitters,
                                int64_t freqStepHz, int64_t startFreqHz,
                                int64_t endFreqHz) override;
    NURVO_RESULT DemodConstellationPointsGet(int numPoints, KyConstelPoint* points,
                                             int streamId) override;
    // The second parameter comes in the library's bits (ConvertDemodParXtra1).
    NURVO_RESULT DemodControlGet(int& modType, int& parXtra0, int& parXtra1,
                                 int& parXtra2) override;
    NURVO_RESULT DemodControlGet(KyDemodPars& pars) override;
    NURVO_RESULT DemodControlSet(int modType, int parXtra0, int parXtra1, int parXtra2) override;
    NURVO_RESULT DemodControlSet(KyDemodPars& pars) override;
    NURVO_RESULT DemodErrorStatsModeSet(int mode1, int mode2) override;
    // The extended model from firmware 12 answers the whole array at once
    // (the result is the device's own); otherwise each statistic is read or
    // computed by itself, 4119 for those the device cannot give. A failed
    // SOAP call ends the call with 4166.
    NURVO_RESULT DemodGetStatistics(int count, KyStatistic* stats) override;
    NURVO_RESULT DemodGetSupportedStatistics(int& count, KyStatistic* stats) override;
    NURVO_RESULT DemodInit(int64_t serial, int port, int typeNumber) override;
    NURVO_RESULT DemodLnbBurstSend(int burst) override;
    NURVO_RESULT DemodLnbDiseqcMessageSend(const uint8_t* message, int messageLength,
                                           uint8_t* reply, int& replyLength) override;
    NURVO_RESULT DemodLnbEnable(bool enable) override;
    NURVO_RESULT DemodLnbToneEnable(bool enable) override;
    NURVO_RESULT DemodLnbVoltageSet(int voltage) override;
    NURVO_RESULT DemodTunerFrequencyGet(int64_t& frequencyHz, int tunerId) override;
    NURVO_RESULT DemodTunerFrequencySet(int64_t frequencyHz, int tunerId) override;
    // The frequency, then the parameters; warnings of the device become 0.
    NURVO_RESULT DemodTune(int64_t frequencyHz, int modType, int parXtra0, int parXtra1,
                           int parXtra2) override;
    NURVO_RESULT DemodTune(int64_t frequencyHz, KyDemodPars& pars) override;
    // The margin of a signal-to-noise figure above what the tuned mode
    // needs, and Eb/N0 from Es/N0 by its constellation (both in dB).
    virtual NURVO_RESULT DemodGetLinkMargin(double snr, double& margin);
    virtual NURVO_RESULT DemodGetEbN0(double esN0, double& ebN0);
    NURVO_RESULT DemodAgcReset(int) override KYHAL_NOT_SUPPORTED_BODY
    NURVO_RESULT DemodBlindScan(KyBsProgressCallback, void*, const KyDemodPars&, int64_t, int64_t,
                                int64_t) override KYHAL_NOT_SUPPORTED_BODY
    NURVO_RESULT DemodBlindScanCancel() override KYHAL_NOT_SUPPORTED_BODY
    NURVO_RESULT DemodCallbackRegisterEvents(IKyDemodEvent*, int64_t) override KYHAL_NOT_SUPPORTED_BODY
    NURVO_RESULT DemodEqualise(int) override KYHAL_NOT_SUPPORTED_BODY
    NURVO_RESULT DemodServiceVersion(int&, int&, int&, int&) override KYHAL_NOT_SUPPORTED_BODY
    NURVO_RESULT DemodSpectrumScan(KySpsProgressCallback, void*, int, int64_t, int64_t,
                                   int64_t) override KYHAL_NOT_SUPPORTED_BODY
    NURVO_RESULT DemodSpectrumScanCancel() override KYHAL_NOT_SUPPORTED_BODY
    NURVO_RESULT DemodStatisticsPollingEnable(bool) override KYHAL_NOT_SUPPORTED_BODY
    NURVO_RESULT DemodStreamSelGet(KyDvbC2StreamSelPars&) override KYHAL_NOT_SUPPORTED_BODY
    NURVO_RESULT DemodStreamSelGet(KyDvbT2StreamSelPars&) override KYHAL_NOT_SUPPORTED_BODY
    NURVO_RESULT DemodStreamSelSet(KyDvbC2StreamSelPars&) override KYHAL_NOT_SUPPORTED_BODY
    NURVO_RESULT DemodStreamSelSet(KyDvbT2StreamSelPars&) override KYHAL_NOT_SUPPORTED_BODY
    NURVO_RESULT DemodTuneParsGet(KyTunePars*) override KYHAL_NOT_SUPPORTED_BODY
    NURVO_RESULT DemodTuneParsSet(KyTunePars*) override KYHAL_NOT_SUPPORTED_BODY
    NURVO_RESULT DemodTuningModeSet(int) override KYHAL_NOT_SUPPORTED_BODY

    // Properties through the service.
    NURVO_RESULT PropertyGet(const char* name, KyPropScope scope, _KyPropertyValueType type,
                             uint64_t& value) override;
    NURVO_RESULT PropertyGet(const char* name, KyPropScope scope, char* buffer,
                             int& length) override;

    // I/O configuration.
    NURVO_RESULT IoConfigGet(KyIoConfig* configs, int count) override;
    NURVO_RESULT IoConfigSet(KyIoConfig* configs, int count) override;

    // Exclusive access: 1 take, 2 give up (this layer's port), 3 probe the
    // given port.
    NURVO_RESULT ExclusiveAccess(int command, int port) override;

    // I2C through the device port; at most 512 bytes.
    NURVO_RESULT I2cRead(int port, int address, char* buffer, int length) override;
    NURVO_RESULT I2cWrite(int port, int address, char* buffer, int length) override;
    NURVO_RESULT I2cRead(int address, char* buffer, int length, int port) override;
    NURVO_RESULT I2cWrite(int address, char* buffer, int length, int port) override;

    // Registers through the debug port (register type 0).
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
    // replyLength: in the reply buffer's capacity, out the reply's size.
    NURVO_RESULT RegisterCmd(uint8_t* command, uint32_t length, uint8_t* reply,
                             uint32_t& replyLength) override;
    NURVO_RESULT EepromProtect() override;
    NURVO_RESULT EepromProtectClear() override;

    // Manufacturing port: the device's own results.
    NURVO_RESULT ExecuteTest(uint32_t command, uint32_t argument, uint32_t flags,
                             uint32_t& code) override;
    NURVO_RESULT GetApplication(uint32_t& application) override;
    NURVO_RESULT SetApplication(uint32_t application, uint32_t flags) override;
    // address: the upload's flags; written: the progress the device reports.
    NURVO_RESULT UploadFirmware(uint8_t* image, uint32_t length, uint32_t address,
                                uint32_t& written) override;

    // VPD. Sections: bit 0 identification, 1 read-only, 2 read-write, 3 the
    // further section; the port argument must be -1.
    NURVO_RESULT VpdMaxItemLength() override { return 63; }
    NURVO_RESULT VpdIntMaxItemLength() override { return 0; }
    NURVO_RESULT VpdReadItem(int section, const char* keyword, char* buffer, int& length,
                             int port) override;
    NURVO_RESULT VpdWriteItem(int section, const char* keyword, const char* value,
                              uint32_t length, int flags, int port) override;
    NURVO_RESULT VpdDeleteItem(int section, const char* keyword, int port) override;
    NURVO_RESULT VpdReadRaw(int section, uint8_t* buffer, uint32_t start, uint32_t& length,
                            int port) override;
    NURVO_RESULT VpdWriteRaw(int section, const uint8_t* buffer, uint32_t start,
                             uint32_t length, int port) override;

    // What a network device does not have.
    NURVO_RESULT GetTable(KyPropScope, const char*, uint32_t, _KyTableEntry*,
                          uint32_t&) override KYHAL_NOT_SUPPORTED_BODY
    NURVO_RESULT NwMacAddressGet(int, uint8_t*) override KYHAL_NOT_SUPPORTED_BODY
    NURVO_RESULT NwRxIpParsSet(int, KyIpPars2*) override KYHAL_NOT_SUPPORTED_BODY
    NURVO_RESULT NwTxIpParsSet(int, KyIpPars2*, uint8_t*, uint8_t*) override KYHAL_NOT_SUPPORTED_BODY
    NURVO_RESULT NwRxSetupBuffers(int, int, int, int, int, int) override KYHAL_NOT_SUPPORTED_BODY
    NURVO_RESULT ReadLoopBackData(char*, int) override KYHAL_NOT_SUPPORTED_BODY
    NURVO_RESULT RxSdi10BitModeSet(bool) override KYHAL_NOT_SUPPORTED_BODY
    KYHAL_EVENT_OPS_NOT_SUPPORTED
    KYHAL_I2C_LOCK_OPS_NOT_SUPPORTED
    KYHAL_DEMOD_ADC_OPS_NOT_SUPPORTED
    KYHAL_MOD_OPS_NOT_SUPPORTED
    KYHAL_NW_OPS_NOT_SUPPORTED
    NURVO_RESULT RxAdcSampleRateSet(int) override KYHAL_NOT_SUPPORTED_BODY
    NURVO_RESULT RxClkFrequencyGet(int&) override KYHAL_NOT_SUPPORTED_BODY
    NURVO_RESULT RxEqualise(int) override KYHAL_NOT_SUPPORTED_BODY
    NURVO_RESULT RxGenrefStateGet(int, bool&, bool&) override KYHAL_NOT_SUPPORTED_BODY
    NURVO_RESULT SharedBufAlloc(int, int, int, int, char*) override KYHAL_NOT_SUPPORTED_BODY
    NURVO_RESULT SharedBufFree(int, int) override KYHAL_NOT_SUPPORTED_BODY
    NURVO_RESULT SharedBufRead(char*, int, int) override KYHAL_NOT_SUPPORTED_BODY
    NURVO_RESULT SharedBufWrite(char*, int, int) override KYHAL_NOT_SUPPORTED_BODY
    NURVO_RESULT TargetIdGet(int&, int&) override KYHAL_NOT_SUPPORTED_BODY
    NURVO_RESULT TxExtClkFreqGet(int&) override KYHAL_NOT_SUPPORTED_BODY
    NURVO_RESULT TxFailsafeAliveSet() override KYHAL_NOT_SUPPORTED_BODY
    NURVO_RESULT TxFailsafeAliveSet(int) override KYHAL_NOT_SUPPORTED_BODY
    NURVO_RESULT TxFailsafeConfigSet(bool, int) override KYHAL_NOT_SUPPORTED_BODY
    NURVO_RESULT TxFailsafeConfigSet(int, bool, int) override KYHAL_NOT_SUPPORTED_BODY
    NURVO_RESULT TxFailsafeInfoGet(bool&, int&, bool&) override KYHAL_NOT_SUPPORTED_BODY
    NURVO_RESULT TxFailsafeInfoGet(int, bool&, int&, bool&) override KYHAL_NOT_SUPPORTED_BODY
    NURVO_RESULT TxNcoPhaseModGet(uint32_t&) override KYHAL_NOT_SUPPORTED_BODY
    NURVO_RESULT TxNcoPhaseModSet(uint32_t) override KYHAL_NOT_SUPPORTED_BODY
    NURVO_RESULT TxPowerSet(int) override KYHAL_NOT_SUPPORTED_BODY
    NURVO_RESULT TxRateLock2InputGet(bool&, int&) override KYHAL_NOT_SUPPORTED_BODY
    NURVO_RESULT TxRateLock2InputSet(bool, int) override KYHAL_NOT_SUPPORTED_BODY
    KYHAL_BOARD_OPS_NOT_SUPPORTED
    KYHAL_OTHER_WINDOWS_NOT_SUPPORTED

    // Facts the layer keeps, for tests and the device object.
    int64_t Serial() const { return m_Serial; }
    int TypeNumber() const { return m_TypeNumber; }
    int FirmwareVersion() const { return m_FirmwareVersion; }
    int Port() const { return m_Port; }

private:
    // The library's result of a device- or channel-port call. The device's
    // result is read after the call (by reference), whatever the order in
    // which the arguments were evaluated.
    static NURVO_RESULT Mapped(int call, const uint32_t& result);
    // One call on the input-channel port, given the port's proxy and where
    // the device's result goes; 4117 NURVO_E_NOT_ATTACHED without the
    // attached input channel.
    template <class Call>
    NURVO_RESULT OnInput(Call call)
    {
        if (!m_InpAttached)
            return NURVO_E_NOT_ATTACHED;
        uint32_t device = NURVO_E_COMMUNICATION;
        const int code = call(*m_pInpRpc, device);
        return Mapped(code, device);
    }
    // A capability property of a port; false when it cannot be read.
    NURVO_RESULT HasCap(const char* name, int port, bool& present);
    // The device's section code of a library VPD section.
    static uint32_t VpdSectionCode(int section);
    // The manufacturing port, attached on first use.
    NURVO_RESULT Manuf(ZepManuf*& manuf);
    // The register command of the protection operations: its call result and
    // the first word of the reply.
    NURVO_RESULT ProtectCommand(const uint8_t* command, uint32_t length, int32_t& firstWord);
    void SetEndpoint(char* endpoint, int port);
    // Undoes a failed input stream opening: channel and handler detached.
    void DetachInpChannel();
    // The input's six status values, from the stream or the port.
    NURVO_RESULT InpStatus(int values[6]);

    int m_Port = -1;
    unsigned char m_Ip[4] = {};
    uint32_t m_DeviceHandle = 0;
    std::unique_ptr<KyDeviceRpc> m_pDeviceRpc;
    char m_DeviceEndpoint[1000] = {};
    bool m_DeviceAttached = false;
    bool m_InpThroughService = false;
    uint32_t m_OutpHandle = 0;
    std::unique_ptr<KyOutpChannelRpc> m_pOutpRpc;
    char m_OutpEndpoint[1000] = {};
    bool m_OutpAttached = false;
    uint32_t m_InpHandle = 0;
    std::unique_ptr<KyInpChannelRpc> m_pInpRpc;
    char m_InpEndpoint[1000] = {};
    bool m_InpAttached = false;
    std::unique_ptr<ZepInpHandler> m_pInpHandler;
    bool m_InpStreamOpen = false;
    int m_CachedRxControl = -1;     // -1: none set yet
    int m_CachedRxMode = -1;
    std::unique_ptr<ZepOutpHandler> m_pOutpHandler;
    bool m_OutpStreamOpen = false;
    int m_CachedTxControl = -1;
    int m_CachedTxMode = -1;
    int m_CachedStuffing = -1;
    int m_CachedTsRate = -1;
    int m_CachedPolarity = -1;
    uint32_t m_ServiceAttachId = 0;
    int m_FirmwareVersion = -1;
    int64_t m_Serial = -1;
    std::unique_ptr<ZepSvcClient> m_pSvcClient;
    char m_DebugEndpoint[1000] = {};
    std::unique_ptr<ZepManuf> m_pManuf;
    std::unique_ptr<KyDebugRpc> m_pDebugRpc;
};

#endif // NURVO_NETDEVICE_ZEPHAL_H
