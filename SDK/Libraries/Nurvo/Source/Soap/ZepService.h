// The SOAP service of network-attached devices: the five ports with every
// operation's request (the parameters) and response (the record after them).
// soapcpp2 turns this into the serializers and call stubs of namespace
// NurvoSoap at build time; see cmake/NurvoSoap.cmake.
//
// Conventions of every port:
// - Messages are SOAP 1.2, literal; children are unqualified and carry no
//   type attribute. A request's element is "<prefix>:<operation>", its
//   response element the response record's name.
// - Every response starts with NurvoResult, the device's result code. A
//   response that lacks it reads as 4166 (communication failure), never as
//   success.
// - Attach and GetDescriptor of the device port take no parameter; the
//   dummy pointer of their callers lives in ZepStubs.h only.
// - Byte buffers and arrays of a request are passed by pointer so that a
//   buffer without bytes (null pointer) is left out of the message; the
//   callers' by-value forms are in ZepStubs.h.
// - The schema namespaces below are placeholders for the generator: the
//   prefixes are bound at run time by the tables of ZepNamespaces.h.

#import "ZepTypes.h"
#import "ZepDiscovery.h"

// ---- device port (TCP 8000)

//gsoap KyDev service name: KyDevice
//gsoap KyDev service style: rpc
//gsoap KyDev service encoding: literal
//gsoap KyDev schema namespace: urn:nurvo-kydevice
//gsoap KyDev schema form: unqualified

struct KyDev__AttachResponse
{
    // Every response record repeats this field with its default. A new record without the default
    // would start at 0, which callers read as success.
    xsd__unsignedLong NurvoResult = 4166;
    // The handle that the other operations of this port take, except Attach and GetDescriptor;
    // Detach ends it.
    xsd__unsignedInt DeviceId;
};
// For soapcpp2 the last parameter is the response and those before it are the request, so this
// request element has no children.
int KyDev__Attach(struct KyDev__AttachResponse& response);

struct KyDev__DetachResponse
{
    xsd__unsignedLong NurvoResult = 4166;
};
// A handle that is already detached is reported through NurvoResult, not as a SOAP error.
int KyDev__Detach(xsd__unsignedInt DeviceId, struct KyDev__DetachResponse& response);

struct KyDev__FlashDisplayResponse
{
    xsd__unsignedLong NurvoResult = 4166;
};
// Callers pass the three numbers by position, while the message carries them by parameter name.
// Two swapped arguments still compile and arrive under the wrong names.
int KyDev__FlashDisplay(xsd__unsignedInt DeviceId, xsd__int NumFlashes, xsd__int OnTime, xsd__int OffTime, struct KyDev__FlashDisplayResponse& response);

struct KyDev__GetDescriptorResponse
{
    xsd__unsignedLong NurvoResult = 4166;
    // Held by value, so the record is there even when the device sent none; check NurvoResult
    // before using its members.
    struct Nurvo__ZepDeviceInfo ZepDeviceInfo;
};
// Takes no handle, so a device can be described without attaching to it first.
int KyDev__GetDescriptor(struct KyDev__GetDescriptorResponse& response);

struct KyDev__GetDisplayNameResponse
{
    xsd__unsignedLong NurvoResult = 4166;
    // Null if the response has no name. The text belongs to the gSOAP context and goes away when
    // the context is cleaned up, so copy it to keep it longer.
    xsd__string Name;
};
int KyDev__GetDisplayName(xsd__unsignedInt DeviceId, struct KyDev__GetDisplayNameResponse& response);

struct KyDev__GetFirmwareVersionResponse
{
    xsd__unsignedLong NurvoResult = 4166;
    xsd__int Version;
};
int KyDev__GetFirmwareVersion(xsd__unsignedInt DeviceId, struct KyDev__GetFirmwareVersionResponse& response);

struct KyDev__GetIoConfigResponse
{
    xsd__unsignedLong NurvoResult = 4166;
    xsd__int IoConfig;
    // Belongs to IoConfig: the two are read together here and sent back together by SetIoConfig.
    xsd__int ParXtra;
};
// Port selects the port of the device whose configuration is read; the handle alone names only the
// device.
int KyDev__GetIoConfig(xsd__unsignedInt DeviceId, xsd__int Port, struct KyDev__GetIoConfigResponse& response);

struct KyDev__GetRefClkCntResponse
{
    xsd__unsignedLong NurvoResult = 4166;
    xsd__int RefClkCnt;
};
int KyDev__GetRefClkCnt(xsd__unsignedInt DeviceId, struct KyDev__GetRefClkCntResponse& response);

struct KyDev__GetRefClkFreqResponse
{
    xsd__unsignedLong NurvoResult = 4166;
    xsd__int RefClkFreq;
};
int KyDev__GetRefClkFreq(xsd__unsignedInt DeviceId, struct KyDev__GetRefClkFreqResponse& response);

struct KyDev__I2CReadResponse
{
    xsd__unsignedLong NurvoResult = 4166;
    // A string, not the pointer-and-size buffer used elsewhere. It has no length of its own, and
    // XML text cannot hold a zero byte, so bytes have to cross in some text form.
    xsd__string Buffer;
};
int KyDev__I2CRead(xsd__unsignedInt DeviceId, xsd__int DvcAddr, xsd__int NumBytesToRead, struct KyDev__I2CReadResponse& response);

struct KyDev__I2CWriteResponse
{
    xsd__unsignedLong NurvoResult = 4166;
};
// The byte count travels beside the string and is not derived from it; the generated code does not
// check that the two agree.
int KyDev__I2CWrite(xsd__unsignedInt DeviceId, xsd__int DvcAddr, xsd__int NumBytesToWrite, xsd__string Buffer, struct KyDev__I2CWriteResponse& response);

struct KyDev__LedControlResponse
{
    xsd__unsignedLong NurvoResult = 4166;
};
// The parameter has the operation's name, but on the wire the two stay apart: the operation
// element carries the port's prefix and the child has none.
int KyDev__LedControl(xsd__unsignedInt DeviceId, xsd__int LedControl, struct KyDev__LedControlResponse& response);

struct KyDev__SetDisplayNameResponse
{
    xsd__unsignedLong NurvoResult = 4166;
};
// The name is passed as plain text; the serializer escapes markup characters, so a caller must not
// escape them first.
int KyDev__SetDisplayName(xsd__unsignedInt DeviceId, xsd__string Name, struct KyDev__SetDisplayNameResponse& response);

struct KyDev__SetIoConfigResponse
{
    xsd__unsignedLong NurvoResult = 4166;
};
// Sends both IoConfig and ParXtra each time. To change one, read the pair with GetIoConfig and
// pass the other back.
int KyDev__SetIoConfig(xsd__unsignedInt DeviceId, xsd__int Port, xsd__int IoConfig, xsd__int ParXtra, struct KyDev__SetIoConfigResponse& response);

struct KyDev__VpdDeleteResponse
{
    xsd__unsignedLong NurvoResult = 4166;
};
int KyDev__VpdDelete(xsd__unsignedInt DeviceId, xsd__string Keyword, struct KyDev__VpdDeleteResponse& response);

struct KyDev__VpdReadResponse
{
    xsd__unsignedLong NurvoResult = 4166;
    // By value in the response, whereas VpdWrite takes the same record by pointer.
    struct Nurvo__VpdItem VpdItem;
};
int KyDev__VpdRead(xsd__unsignedInt DeviceId, xsd__string Keyword, xsd__int ItemSize, struct KyDev__VpdReadResponse& response);

struct KyDev__VpdWriteResponse
{
    xsd__unsignedLong NurvoResult = 4166;
};
// As a pointer the item can be left out: null sends no VpdItem element at all.
int KyDev__VpdWrite(xsd__unsignedInt DeviceId, xsd__string Keyword, struct Nurvo__VpdItem* VpdItem, struct KyDev__VpdWriteResponse& response);


// ---- input-channel port (TCP 8000)

//gsoap KyInp service name: KyInpChannel
//gsoap KyInp service style: rpc
//gsoap KyInp service encoding: literal
//gsoap KyInp schema namespace: urn:nurvo-kyinpchannel
//gsoap KyInp schema form: unqualified

struct KyInp__AttachResponse
{
    xsd__unsignedLong NurvoResult = 4166;
    // Names the channel in the later requests of this port. It is separate from the device port's
    // DeviceId, and Detach of this port takes it back.
    xsd__unsignedInt ChannelId;
};
int KyInp__Attach(xsd__int PortIdx, xsd__boolean ProbeOnly, struct KyInp__AttachResponse& response);

struct KyInp__BlindScanResponse
{
    xsd__unsignedLong NurvoResult = 4166;
    // The array brings its own count, which may be below the NumEntries asked for; take the loop
    // limit from it.
    struct Nurvo__KyTransmitterAr Transmitter;
};
// The step comes before the start and the end. Frequencies are 64-bit because 3000000000 Hz is
// already above the signed 32-bit limit. Steps of 1000000 from 3000000000 to 3002000000 can yield
// three entries, both ends included.
int KyInp__BlindScan(xsd__unsignedInt ChannelId, xsd__int NumEntries, xsd__long FreqHzSteps, xsd__long StartFreqHz, xsd__long EndFreqHz, struct KyInp__BlindScanResponse& response);

struct KyInp__ClearFifoResponse
{
    xsd__unsignedLong NurvoResult = 4166;
};
int KyInp__ClearFifo(xsd__unsignedInt ChannelId, struct KyInp__ClearFifoResponse& response);

struct KyInp__ClearFlagsResponse
{
    xsd__unsignedLong NurvoResult = 4166;
};
// Takes only the latched value; the Flags member that GetFlags also returns has no counterpart
// here.
int KyInp__ClearFlags(xsd__unsignedInt ChannelId, xsd__int Latched, struct KyInp__ClearFlagsResponse& response);

struct KyInp__DetachResponse
{
    xsd__unsignedLong NurvoResult = 4166;
};
int KyInp__Detach(xsd__unsignedInt ChannelId, struct KyInp__DetachResponse& response);

struct KyInp__GetConnectionParamsResponse
{
    xsd__unsignedLong NurvoResult = 4166;
    // The limits on this port are named for Tx idle time and Tx errors; the output port has Rx in
    // the same places. The names are element names, so the two sets cannot be exchanged.
    xsd__int MaxTxIdleTime;
    xsd__int MaxRxTime;
    xsd__int MaxTxErrorBurst;
};
// The handle is signed here and in SetConnectionParams, unlike in the rest of the port. Callers
// cast the same 32 bits: 0x80000001 is written as -2147483647.
int KyInp__GetConnectionParams(xsd__int ChannelId, struct KyInp__GetConnectionParamsResponse& response);

struct KyInp__GetConstellationPointsResponse
{
    xsd__unsignedLong NurvoResult = 4166;
    struct Nurvo__KyConstelPointAr Points;
};
int KyInp__GetConstellationPoints(xsd__unsignedInt ChannelId, xsd__int NumPoints, struct KyInp__GetConstellationPointsResponse& response);

struct KyInp__GetDemodControlResponse
{
    xsd__unsignedLong NurvoResult = 4166;
    xsd__int ModType;
    // The three extra parameters go with ModType, and SetDemodControl sends all four. To change
    // one, read the set first and pass the others back.
    xsd__int ParXtra0;
    xsd__int ParXtra1;
    xsd__int ParXtra2;
};
int KyInp__GetDemodControl(xsd__unsignedInt ChannelId, struct KyInp__GetDemodControlResponse& response);

struct KyInp__GetDemodStatusResponse
{
    xsd__unsignedLong NurvoResult = 4166;
    xsd__int FLock;
    xsd__int RLock;
    xsd__int MER;
};
int KyInp__GetDemodStatus(xsd__unsignedInt ChannelId, struct KyInp__GetDemodStatusResponse& response);

struct KyInp__GetFifoLoadResponse
{
    xsd__unsignedLong NurvoResult = 4166;
    xsd__int FifoLoad;
};
int KyInp__GetFifoLoad(xsd__unsignedInt ChannelId, struct KyInp__GetFifoLoadResponse& response);

struct KyInp__GetFlagsResponse
{
    xsd__unsignedLong NurvoResult = 4166;
    // Two separate values from one request, so the caller gets both views of the flags in one
    // answer.
    xsd__int Flags;
    xsd__int Latched;
};
int KyInp__GetFlags(xsd__unsignedInt ChannelId, struct KyInp__GetFlagsResponse& response);

struct KyInp__GetIpParsResponse
{
    xsd__unsignedLong NurvoResult = 4166;
    // A pointer, unlike most records in responses: it stays null if the element is absent and must
    // be tested before use. What it points to belongs to the gSOAP context.
    struct Nurvo__KyTsIpPars* TsIpPars;
};
int KyInp__GetIpPars(xsd__unsignedInt ChannelId, struct KyInp__GetIpParsResponse& response);

struct KyInp__GetMaxFifoSizeResponse
{
    xsd__unsignedLong NurvoResult = 4166;
    xsd__int MaxFifoSize;
};
int KyInp__GetMaxFifoSize(xsd__unsignedInt ChannelId, struct KyInp__GetMaxFifoSizeResponse& response);

struct KyInp__GetReceiveByteCountResponse
{
    xsd__unsignedLong NurvoResult = 4166;
    // Signed 32 bits, so it cannot show more than 2147483647. At 1000000 bytes per second that is
    // about 2147 seconds, so a caller must not treat it as an endless total.
    xsd__int ByteCount;
};
int KyInp__GetReceiveByteCount(xsd__unsignedInt ChannelId, struct KyInp__GetReceiveByteCountResponse& response);

struct KyInp__GetRfLevelResponse
{
    xsd__unsignedLong NurvoResult = 4166;
    xsd__int LeveldBmV;
};
int KyInp__GetRfLevel(xsd__unsignedInt ChannelId, xsd__unsignedInt Bandwidth, struct KyInp__GetRfLevelResponse& response);

struct KyInp__GetRxControlResponse
{
    xsd__unsignedLong NurvoResult = 4166;
    xsd__int RxControl;
};
int KyInp__GetRxControl(xsd__unsignedInt ChannelId, struct KyInp__GetRxControlResponse& response);

struct KyInp__GetRxModeResponse
{
    xsd__unsignedLong NurvoResult = 4166;
    xsd__int RxMode;
};
int KyInp__GetRxMode(xsd__unsignedInt ChannelId, struct KyInp__GetRxModeResponse& response);

struct KyInp__GetStatisticsResponse
{
    xsd__unsignedLong NurvoResult = 4166;
    // The items come back with their ids and types, a value and a result of their own. A good
    // NurvoResult for the call does not replace the check of each item.
    struct Nurvo__KyStatisticAr Statistics;
};
// The array goes both ways: the request names the wanted statistics, the response returns them
// filled in. Count is sent as a number of its own besides the items, so the caller has to keep it
// equal to the array's size.
int KyInp__GetStatistics(xsd__unsignedInt ChannelId, xsd__int Count, struct Nurvo__KyStatisticAr* Statistics, struct KyInp__GetStatisticsResponse& response);

struct KyInp__GetStatisticsDResponse
{
    xsd__unsignedLong NurvoResult = 4166;
    xsd__double Statistic;
};
// Reads one statistic as a double, and GetStatisticsI does the same for an integer. The response
// type is fixed by the operation, so the caller must choose the one that fits Type.
int KyInp__GetStatisticsD(xsd__unsignedInt ChannelId, xsd__int Type, xsd__int UseCache, struct KyInp__GetStatisticsDResponse& response);

struct KyInp__GetStatisticsIResponse
{
    xsd__unsignedLong NurvoResult = 4166;
    xsd__int Statistic;
};
int KyInp__GetStatisticsI(xsd__unsignedInt ChannelId, xsd__int Type, xsd__int UseCache, struct KyInp__GetStatisticsIResponse& response);

struct KyInp__GetStatusResponse
{
    xsd__unsignedLong NurvoResult = 4166;
    // Six plain integers; the members that look like yes-or-no states are not booleans on the wire
    // either.
    xsd__int PacketSize;
    xsd__int NumInv;
    xsd__int ClkDet;
    xsd__int AsiLock;
    xsd__int RateOk;
    xsd__int AsiInv;
};
int KyInp__GetStatus(xsd__unsignedInt ChannelId, struct KyInp__GetStatusResponse& response);

struct KyInp__GetSupportedStatisticsResponse
{
    xsd__unsignedLong NurvoResult = 4166;
    struct Nurvo__KyStatisticAr Statistics;
};
// Only the count goes out, no array: unlike with GetStatistics, the items come from the device
// alone.
int KyInp__GetSupportedStatistics(xsd__unsignedInt ChannelId, xsd__int Count, struct KyInp__GetSupportedStatisticsResponse& response);

struct KyInp__GetTsRateBpsResponse
{
    xsd__unsignedLong NurvoResult = 4166;
    // A signed 32-bit number, so the highest rate it can carry is 2147483647.
    xsd__int TsRate;
};
int KyInp__GetTsRateBps(xsd__unsignedInt ChannelId, struct KyInp__GetTsRateBpsResponse& response);

struct KyInp__GetTunerFrequencyResponse
{
    xsd__unsignedLong NurvoResult = 4166;
    // 64-bit, as in SetTunerFrequency and Tune; narrowing any of them would break frequencies
    // above about 2.147 GHz.
    xsd__long FreqHz;
};
int KyInp__GetTunerFrequency(xsd__unsignedInt ChannelId, struct KyInp__GetTunerFrequencyResponse& response);

struct KyInp__LedControlResponse
{
    xsd__unsignedLong NurvoResult = 4166;
};
int KyInp__LedControl(xsd__unsignedInt ChannelId, xsd__int LedControl, struct KyInp__LedControlResponse& response);

struct KyInp__LnbEnableResponse
{
    xsd__unsignedLong NurvoResult = 4166;
};
// Enable is a boolean on the wire, while most switches of this port, such as LedControl, are
// integers.
int KyInp__LnbEnable(xsd__unsignedInt ChannelId, xsd__boolean Enable, struct KyInp__LnbEnableResponse& response);

struct KyInp__LnbEnableToneResponse
{
    xsd__unsignedLong NurvoResult = 4166;
};
int KyInp__LnbEnableTone(xsd__unsignedInt ChannelId, xsd__boolean Enable, struct KyInp__LnbEnableToneResponse& response);

struct KyInp__LnbSendBurstResponse
{
    xsd__unsignedLong NurvoResult = 4166;
};
int KyInp__LnbSendBurst(xsd__unsignedInt ChannelId, xsd__unsignedInt BurstType, struct KyInp__LnbSendBurstResponse& response);

struct KyInp__LnbSendDiseqcMsgResponse
{
    xsd__unsignedLong NurvoResult = 4166;
    struct Nurvo__Buffer MsgIn;
};
// One request carries the outgoing message and its response carries the incoming one. MsgOut is a
// pointer so that it can be absent; MsgIn is by value, so look at its size before its bytes.
int KyInp__LnbSendDiseqcMsg(xsd__unsignedInt ChannelId, struct Nurvo__Buffer* MsgOut, struct KyInp__LnbSendDiseqcMsgResponse& response);

struct KyInp__LnbSetVoltageResponse
{
    xsd__unsignedLong NurvoResult = 4166;
};
int KyInp__LnbSetVoltage(xsd__unsignedInt ChannelId, xsd__unsignedInt Level, struct KyInp__LnbSetVoltageResponse& response);

struct KyInp__PolarityControlResponse
{
    xsd__unsignedLong NurvoResult = 4166;
};
int KyInp__PolarityControl(xsd__unsignedInt ChannelId, xsd__int Polarity, struct KyInp__PolarityControlResponse& response);

struct KyInp__ResetResponse
{
    xsd__unsignedLong NurvoResult = 4166;
};
int KyInp__Reset(xsd__unsignedInt ChannelId, xsd__int ResetMode, struct KyInp__ResetResponse& response);

struct KyInp__SetAntPowerResponse
{
    xsd__unsignedLong NurvoResult = 4166;
};
int KyInp__SetAntPower(xsd__unsignedInt ChannelId, xsd__int AntPower, struct KyInp__SetAntPowerResponse& response);

struct KyInp__SetConnectionParamsResponse
{
    xsd__unsignedLong NurvoResult = 4166;
};
// The three limits come in the order in which GetConnectionParams returns them, and all are sent
// each time.
int KyInp__SetConnectionParams(xsd__int ChannelId, xsd__int MaxTxIdleTime, xsd__int MaxRxTime, xsd__int MaxTxErrorBurst, struct KyInp__SetConnectionParamsResponse& response);

struct KyInp__SetDemodControlResponse
{
    xsd__unsignedLong NurvoResult = 4166;
};
int KyInp__SetDemodControl(xsd__unsignedInt ChannelId, xsd__int ModType, xsd__int ParXtra0, xsd__int ParXtra1, xsd__int ParXtra2, struct KyInp__SetDemodControlResponse& response);

struct KyInp__SetErrorStatModeResponse
{
    xsd__unsignedLong NurvoResult = 4166;
};
// Two integers in a row with similar names: ModType first, then Mode.
int KyInp__SetErrorStatMode(xsd__unsignedInt ChannelId, xsd__int ModType, xsd__int Mode, struct KyInp__SetErrorStatModeResponse& response);

// The record's name has "Channel" in it although the operation's has not. The response element is
// named after the record, so renaming it to match would change the message.
struct KyInp__ChannelSetIpParsResponse
{
    xsd__unsignedLong NurvoResult = 4166;
};
int KyInp__SetIpPars(xsd__unsignedInt ChannelId, struct Nurvo__KyTsIpPars* TsIpPars, struct KyInp__ChannelSetIpParsResponse& response);

struct KyInp__SetRxControlResponse
{
    xsd__unsignedLong NurvoResult = 4166;
};
int KyInp__SetRxControl(xsd__unsignedInt ChannelId, xsd__int RxControl, struct KyInp__SetRxControlResponse& response);

struct KyInp__SetRxModeResponse
{
    xsd__unsignedLong NurvoResult = 4166;
};
int KyInp__SetRxMode(xsd__unsignedInt ChannelId, xsd__int RxMode, struct KyInp__SetRxModeResponse& response);

struct KyInp__SetTunerFrequencyResponse
{
    xsd__unsignedLong NurvoResult = 4166;
};
int KyInp__SetTunerFrequency(xsd__unsignedInt ChannelId, xsd__long FreqHz, struct KyInp__SetTunerFrequencyResponse& response);

struct KyInp__TuneResponse
{
    xsd__unsignedLong NurvoResult = 4166;
};
// Carries in one request what SetTunerFrequency and SetDemodControl carry in two: the frequency,
// then ModType with its three extra parameters.
int KyInp__Tune(xsd__unsignedInt ChannelId, xsd__long FreqHz, xsd__int ModType, xsd__int ParXtra0, xsd__int ParXtra1, xsd__int ParXtra2, struct KyInp__TuneResponse& response);


// ---- output-channel port (TCP 8000)

//gsoap KyOutp service name: KyOutpChannel
//gsoap KyOutp service style: rpc
//gsoap KyOutp service encoding: literal
//gsoap KyOutp schema namespace: urn:nurvo-kyoutpchannel
//gsoap KyOutp schema form: unqualified

struct KyOutp__AttachResponse
{
    xsd__unsignedLong NurvoResult = 4166;
    // Comes from this port's own Attach and serves its operations; the two channel ports declare
    // their handles separately.
    xsd__unsignedInt ChannelId;
};
int KyOutp__Attach(xsd__int PortIdx, xsd__boolean ProbeOnly, struct KyOutp__AttachResponse& response);

struct KyOutp__ClearFifoResponse
{
    xsd__unsignedLong NurvoResult = 4166;
};
int KyOutp__ClearFifo(xsd__unsignedInt ChannelId, struct KyOutp__ClearFifoResponse& response);

struct KyOutp__ClearFlagsResponse
{
    xsd__unsignedLong NurvoResult = 4166;
};
int KyOutp__ClearFlags(xsd__unsignedInt ChannelId, xsd__int Latched, struct KyOutp__ClearFlagsResponse& response);

struct KyOutp__DetachResponse
{
    xsd__unsignedLong NurvoResult = 4166;
};
int KyOutp__Detach(xsd__unsignedInt ChannelId, struct KyOutp__DetachResponse& response);

struct KyOutp__GetConnectionParamsResponse
{
    xsd__unsignedLong NurvoResult = 4166;
    // These are the Rx limits; on the input port the idle time and error burst are named for Tx.
    xsd__int MaxRxIdleTime;
    xsd__int MaxRxTime;
    xsd__int MaxRxErrorBurst;
};
// Signed handle, as in the input port's operation of this name.
int KyOutp__GetConnectionParams(xsd__int ChannelId, struct KyOutp__GetConnectionParamsResponse& response);

struct KyOutp__GetFifoLoadResponse
{
    xsd__unsignedLong NurvoResult = 4166;
    xsd__int FifoLoad;
};
int KyOutp__GetFifoLoad(xsd__unsignedInt ChannelId, struct KyOutp__GetFifoLoadResponse& response);

struct KyOutp__GetFifoSizeResponse
{
    xsd__unsignedLong NurvoResult = 4166;
    // The size now in use, as opposed to GetMaxFifoSize. Only this port can read and set it; the
    // input port offers just the maximum.
    xsd__int FifoSize;
};
int KyOutp__GetFifoSize(xsd__unsignedInt ChannelId, struct KyOutp__GetFifoSizeResponse& response);

struct KyOutp__GetFlagsResponse
{
    xsd__unsignedLong NurvoResult = 4166;
    xsd__int Flags;
    xsd__int Latched;
};
int KyOutp__GetFlags(xsd__unsignedInt ChannelId, struct KyOutp__GetFlagsResponse& response);

struct KyOutp__GetIpParsResponse
{
    xsd__unsignedLong NurvoResult = 4166;
    // Null if the device sent no parameters, as on the input port.
    struct Nurvo__KyTsIpPars* TsIpPars;
};
int KyOutp__GetIpPars(xsd__unsignedInt ChannelId, struct KyOutp__GetIpParsResponse& response);

struct KyOutp__GetMaxFifoSizeResponse
{
    xsd__unsignedLong NurvoResult = 4166;
    xsd__int MaxFifoSize;
};
int KyOutp__GetMaxFifoSize(xsd__unsignedInt ChannelId, struct KyOutp__GetMaxFifoSizeResponse& response);

struct KyOutp__GetTransmitByteCountResponse
{
    xsd__unsignedLong NurvoResult = 4166;
    // The same signed 32-bit limit as the input port's receive count.
    xsd__int ByteCount;
};
int KyOutp__GetTransmitByteCount(xsd__unsignedInt ChannelId, struct KyOutp__GetTransmitByteCountResponse& response);

struct KyOutp__GetTsRateBpsResponse
{
    xsd__unsignedLong NurvoResult = 4166;
    xsd__int TsRate;
};
int KyOutp__GetTsRateBps(xsd__unsignedInt ChannelId, struct KyOutp__GetTsRateBpsResponse& response);

struct KyOutp__GetTxControlResponse
{
    xsd__unsignedLong NurvoResult = 4166;
    xsd__int TxControl;
};
int KyOutp__GetTxControl(xsd__unsignedInt ChannelId, struct KyOutp__GetTxControlResponse& response);

struct KyOutp__GetTxModeResponse
{
    xsd__unsignedLong NurvoResult = 4166;
    xsd__int TxMode;
    // The second half of the mode. SetTxMode takes both halves, so changing one means sending the
    // other again.
    xsd__int StuffMode;
};
int KyOutp__GetTxMode(xsd__unsignedInt ChannelId, struct KyOutp__GetTxModeResponse& response);

struct KyOutp__ResetResponse
{
    xsd__unsignedLong NurvoResult = 4166;
};
int KyOutp__Reset(xsd__unsignedInt ChannelId, xsd__int ResetMode, struct KyOutp__ResetResponse& response);

struct KyOutp__SetConnectionParamsResponse
{
    xsd__unsignedLong NurvoResult = 4166;
};
// Signed handle again, followed by the limits in the order of the record that GetConnectionParams
// returns.
int KyOutp__SetConnectionParams(xsd__int ChannelId, xsd__int MaxRxIdleTime, xsd__int MaxRxTime, xsd__int MaxRxErrorBurst, struct KyOutp__SetConnectionParamsResponse& response);

struct KyOutp__SetFifoSizeResponse
{
    xsd__unsignedLong NurvoResult = 4166;
};
int KyOutp__SetFifoSize(xsd__unsignedInt ChannelId, xsd__int FifoSize, struct KyOutp__SetFifoSizeResponse& response);

// Here too the response element has "Channel" in its name and the operation has not.
struct KyOutp__ChannelSetIpParsResponse
{
    xsd__unsignedLong NurvoResult = 4166;
};
int KyOutp__SetIpPars(xsd__unsignedInt ChannelId, struct Nurvo__KyTsIpPars* TsIpPars, struct KyOutp__ChannelSetIpParsResponse& response);

struct KyOutp__SetTsRateBpsResponse
{
    xsd__unsignedLong NurvoResult = 4166;
};
int KyOutp__SetTsRateBps(xsd__unsignedInt ChannelId, xsd__int TsRate, struct KyOutp__SetTsRateBpsResponse& response);

struct KyOutp__SetTxControlResponse
{
    xsd__unsignedLong NurvoResult = 4166;
};
int KyOutp__SetTxControl(xsd__unsignedInt ChannelId, xsd__int TxControl, struct KyOutp__SetTxControlResponse& response);

struct KyOutp__SetTxModeResponse
{
    xsd__unsignedLong NurvoResult = 4166;
};
// The request calls the values TxPacketMode and TxStuffMode, while GetTxMode returns them as
// TxMode and StuffMode. Both pairs are element names, so making them alike would change the
// messages. A mode of 0x410 with stuffing 1 reads back as the same two numbers.
int KyOutp__SetTxMode(xsd__unsignedInt ChannelId, xsd__int TxPacketMode, xsd__int TxStuffMode, struct KyOutp__SetTxModeResponse& response);

struct KyOutp__SetTxPolarityResponse
{
    xsd__unsignedLong NurvoResult = 4166;
};
int KyOutp__SetTxPolarity(xsd__unsignedInt ChannelId, xsd__int Polarity, struct KyOutp__SetTxPolarityResponse& response);


// ---- manufacturing port (TCP 8001)

//gsoap KyManuf service name: KyManuf
//gsoap KyManuf service style: rpc
//gsoap KyManuf service encoding: literal
//gsoap KyManuf schema namespace: urn:nurvo-kymanuf
//gsoap KyManuf schema form: unqualified

struct KyManuf__AttachResponse
{
    xsd__unsignedLong NurvoResult = 4166;
    // A handle of the manufacturing port, obtained with a key and not by the device port's Attach.
    xsd__unsignedInt DeviceId;
};
// The key is a number built from the device's IPv4 address with the first octet lowest: the octets
// 192, 168, 1, 10 give 0x0A01A8C0.
int KyManuf__Attach(xsd__unsignedInt Key, struct KyManuf__AttachResponse& response);

struct KyManuf__DetachResponse
{
    xsd__unsignedLong NurvoResult = 4166;
};
int KyManuf__Detach(xsd__unsignedInt DeviceId, struct KyManuf__DetachResponse& response);

struct KyManuf__ExecuteTestResponse
{
    xsd__unsignedLong NurvoResult = 4166;
    // A second number beside NurvoResult: one tells how the call went, the other is what the test
    // returned.
    xsd__unsignedInt Code;
};
int KyManuf__ExecuteTest(xsd__unsignedInt DeviceId, xsd__unsignedInt Cmd, xsd__unsignedInt Arg, xsd__unsignedInt Flags, struct KyManuf__ExecuteTestResponse& response);

struct KyManuf__GetApplicationResponse
{
    xsd__unsignedLong NurvoResult = 4166;
    xsd__unsignedInt Application;
};
int KyManuf__GetApplication(xsd__unsignedInt DeviceId, struct KyManuf__GetApplicationResponse& response);

struct KyManuf__SetApplicationResponse
{
    xsd__unsignedLong NurvoResult = 4166;
};
// Also takes Flags, which GetApplication neither takes nor returns.
int KyManuf__SetApplication(xsd__unsignedInt DeviceId, xsd__unsignedInt Application, xsd__unsignedInt Flags, struct KyManuf__SetApplicationResponse& response);

struct KyManuf__UploadFirmwareResponse
{
    xsd__unsignedLong NurvoResult = 4166;
    // Reads 100 after an upload that is complete.
    xsd__unsignedInt Progress;
};
// Three cases differ on the wire: a null Data leaves the element out, a buffer of size 0 sends an
// empty element, and otherwise the bytes are sent.
int KyManuf__UploadFirmware(xsd__unsignedInt DeviceId, struct Nurvo__Buffer* Data, xsd__unsignedInt Flags, struct KyManuf__UploadFirmwareResponse& response);

struct KyManuf__VpdDeleteResponse
{
    xsd__unsignedLong NurvoResult = 4166;
};
// Unlike the device port's VpdDelete, this one takes a section type and flags before the keyword,
// so the argument lists are not interchangeable.
int KyManuf__VpdDelete(xsd__unsignedInt DeviceId, xsd__unsignedInt SectionType, xsd__unsignedInt Flags, xsd__string Keyword, struct KyManuf__VpdDeleteResponse& response);

struct KyManuf__VpdReadResponse
{
    xsd__unsignedLong NurvoResult = 4166;
    struct Nurvo__VpdItem VpdItem;
};
int KyManuf__VpdRead(xsd__unsignedInt DeviceId, xsd__unsignedInt SectionType, xsd__unsignedInt Flags, xsd__string Keyword, xsd__int ItemSize, struct KyManuf__VpdReadResponse& response);

struct KyManuf__VpdReadRawResponse
{
    xsd__unsignedLong NurvoResult = 4166;
    struct Nurvo__Buffer VpdData;
};
// Addresses the section by position, not by keyword. Offset is unsigned but Size is signed, so a
// negative size can be expressed and is not stopped by the generated code.
int KyManuf__VpdReadRaw(xsd__unsignedInt DeviceId, xsd__unsignedInt SectionType, xsd__unsignedInt Flags, xsd__unsignedInt Offset, xsd__int Size, struct KyManuf__VpdReadRawResponse& response);

struct KyManuf__VpdWriteResponse
{
    xsd__unsignedLong NurvoResult = 4166;
};
int KyManuf__VpdWrite(xsd__unsignedInt DeviceId, xsd__unsignedInt SectionType, xsd__unsignedInt Flags, xsd__string Keyword, struct Nurvo__VpdItem* VpdItem, struct KyManuf__VpdWriteResponse& response);

struct KyManuf__VpdWriteRawResponse
{
    xsd__unsignedLong NurvoResult = 4166;
};
// Has no size parameter: the length written is that of the buffer.
int KyManuf__VpdWriteRaw(xsd__unsignedInt DeviceId, xsd__unsignedInt SectionType, xsd__unsignedInt Flags, xsd__unsignedInt Offset, struct Nurvo__Buffer* VpdData, struct KyManuf__VpdWriteRawResponse& response);


// ---- debug port (TCP 8001)

//gsoap KyDbg service name: KyDebug
//gsoap KyDbg service style: rpc
//gsoap KyDbg service encoding: literal
//gsoap KyDbg schema namespace: urn:nurvo-kydebug
//gsoap KyDbg schema form: unqualified

// The port's own byte array: a register command block, base64.
struct KyDbg__RegisterAr
{
    // gSOAP recognises binary data by this pair, a byte pointer followed by __size. Other names or
    // another order would make it an ordinary struct and no longer base64.
    unsigned char* __ptr;
    // Counts the raw bytes, not the longer base64 text.
    int __size;
};

struct KyDbg__ReadRegisterResponse
{
    xsd__unsignedLong NurvoResult = 4166;
    xsd__unsignedInt Value;
};
// The register is named by Type and Offset alone; no operation of this port takes a handle or
// needs an Attach.
int KyDbg__ReadRegister(xsd__unsignedInt Type, xsd__unsignedInt Offset, struct KyDbg__ReadRegisterResponse& response);

struct KyDbg__RegisterCmdResponse
{
    xsd__unsignedLong NurvoResult = 4166;
    // The outputs of the commands one after the other, without separators, so a caller needs its
    // own command block to split them. Two commands that each return a 32-bit register give 8
    // bytes.
    struct KyDbg__RegisterAr CmdOut;
};
// Several register accesses in one request, where ReadRegister and WriteRegister need one each.
// Type is given once and holds for the whole block.
int KyDbg__RegisterCmd(xsd__unsignedInt Type, struct KyDbg__RegisterAr* CmdIn, struct KyDbg__RegisterCmdResponse& response);

struct KyDbg__WriteRegisterResponse
{
    xsd__unsignedLong NurvoResult = 4166;
};
// Offset and Value are both unsigned and adjacent, so swapped arguments compile and write to the
// wrong register.
int KyDbg__WriteRegister(xsd__unsignedInt Type, xsd__unsignedInt Offset, xsd__unsignedInt Value, struct KyDbg__WriteRegisterResponse& response);

