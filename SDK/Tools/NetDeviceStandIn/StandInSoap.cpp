// The operations of the five SOAP ports, as the generated request dispatcher
// calls them: each checks the request, asks the device and fills the answer.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "Nurvo.h"
#include "NurvoSoapH.h"
#include "StandInServer.h"

namespace NurvoSoap {

namespace {

// Every operation finds its device and server through the context's user pointer, so user must
// hold a StandInListener before a request is dispatched on this context. The cast is unchecked,
// and a null or foreign pointer here is undefined behaviour.
StandInListener& Listener(struct soap* s)
{
    return *static_cast<StandInListener*>(s->user);
}

// Logs the request and applies the hooks, then answers with the device's
// result (or the scripted one).
template <class Response, class Body>
int Answer(struct soap* s, const char* op, Response& response, Body&& body)
{
    // A nonzero code from Before goes straight back to the dispatcher. The body has not run at
    // that point, so a request that ends here leaves the device's state as it was and the response
    // unfilled.
    StandInListener& l = Listener(s);
    if (int r = l.m_Server->Before(s, op))
        return r;
    // The body runs first, as an argument of Result, so the device changes and the response fields
    // are filled even when a scripted value then replaces NurvoResult. A scripted error on an
    // Attach, for example, does not undo the attach. Bodies with several returns cast constants to
    // uint64_t because a lambda without a declared return type must return one type throughout.
    response.NurvoResult = l.m_Server->Result(op, body(*l.m_Device));
    return SOAP_OK;
}

// Copies the text into memory owned by the gSOAP context. The answer is serialized after the
// operation returns, when the caller's local string is already gone, so the response must not
// point into it.
char* Text(struct soap* s, const std::string& text)
{
    return soap_strdup(s, text.c_str());
}

// Fills any generated type that has __ptr and __size. The data is copied into context memory for
// the same reason as in Text.
template <class Buffer>
void Fill(struct soap* s, Buffer& buffer, const std::vector<uint8_t>& bytes)
{
    buffer.__size = static_cast<int>(bytes.size());
    // The extra byte keeps the allocation size above zero, so an empty vector becomes a buffer of
    // size 0 with a real allocation behind it. The extra byte is not counted in __size.
    buffer.__ptr = static_cast<unsigned char*>(soap_malloc(s, bytes.size() + 1));
    if (!bytes.empty())
        memcpy(buffer.__ptr, bytes.data(), bytes.size());
}

// Copies a request buffer out of the context. An absent element, a null data pointer and a size of
// zero or less all become an empty vector, so a caller that must tell absent from empty has to
// look at the pointer itself, as KyManuf__UploadFirmware does.
template <class Buffer>
std::vector<uint8_t> Bytes(const Buffer* buffer)
{
    if (buffer == nullptr || buffer->__ptr == nullptr || buffer->__size <= 0)
        return {};
    return std::vector<uint8_t>(buffer->__ptr, buffer->__ptr + buffer->__size);
}

// The VPD section of the device port's items.
constexpr uint32_t ReadWriteSection = 4;

// An omitted string element arrives as a null pointer, and building a std::string from null is
// undefined. Here it becomes the empty string, so absent and empty look alike to the device.
std::string Str(const char* text)
{
    return text ? std::string(text) : std::string();
}

// A channel setting read back by its getter.
template <class Response>
int Getter(struct soap* s, const char* op, unsigned int id, bool output, Response& response,
           std::initializer_list<std::pair<int*, const char*>> fields)
{
    // The channel handle and its direction are checked before anything is read, so a refused
    // request leaves the response fields untouched. The pointers in the list refer to the response
    // itself, which outlives the call because the body runs before Answer returns.
    return Answer(s, op, response, [&](StandInDevice& d) {
        if (uint64_t r = d.CheckChannel(id, output))
            return r;
        // Stored values are 64 bits wide and are narrowed to int here. A setting that can exceed
        // the int range needs its own body, as KyInp__GetTunerFrequency has.
        for (const auto& f : fields)
            *f.first = static_cast<int>(d.Get(id, f.second));
        return uint64_t(NURVO_OK);
    });
}

// Writes settings under string keys in the device's per-channel store. The key text is the only
// link between a setter and the getter that reads the value back, so both must spell it the same
// way. The output flag says which direction the handle must have.
template <class Response>
int Setter(struct soap* s, const char* op, unsigned int id, bool output, Response& response,
           std::initializer_list<std::pair<int64_t, const char*>> fields)
{
    return Answer(s, op, response, [&](StandInDevice& d) {
        if (uint64_t r = d.CheckChannel(id, output))
            return r;
        // Reached only after the handle passed, so a refused request changes none of the settings.
        // The values are stored in list order without a range check; an operation that limits its
        // argument tests it before calling Setter.
        for (const auto& f : fields)
            d.Set(id, f.second, f.first);
        return uint64_t(NURVO_OK);
    });
}

void StoreIpPars(StandInDevice& d, unsigned int id, const Nurvo__KyTsIpPars* p)
{
    if (p == nullptr)
        return;
    // The struct is saved byte for byte, which holds only as long as it has no pointer members: a
    // pointer would outlive the request memory it refers to.
    std::vector<uint8_t> raw(sizeof *p);
    memcpy(raw.data(), p, sizeof *p);
    d.SetBytes(id, "TsIpPars", raw);
    // Where the port's stream endpoint sends.
    d.Set(id, "HostIp", (int64_t(p->m_Ip[0]) << 24) | (p->m_Ip[1] << 16) | (p->m_Ip[2] << 8) | p->m_Ip[3]);
    d.Set(id, "HostPort", p->m_Port);
}

// Rebuilds the struct that StoreIpPars saved, in context memory. The size test covers a channel
// with nothing stored and also keeps the copy from reading past the end of raw. Null means not
// set, and the callers replace it with a fresh struct rather than report an error.
Nurvo__KyTsIpPars* LoadIpPars(struct soap* s, StandInDevice& d, unsigned int id)
{
    std::vector<uint8_t> raw = d.GetBytes(id, "TsIpPars");
    if (raw.size() != sizeof(Nurvo__KyTsIpPars))
        return nullptr;
    Nurvo__KyTsIpPars* p = soap_new_Nurvo__KyTsIpPars(s);
    memcpy(p, raw.data(), sizeof *p);
    return p;
}

} // namespace

// ---- device port

int KyDev__Attach(struct soap* s, KyDev__AttachResponse& r)
{
    // The string is the request element's name, the key under which the control commands file
    // their hooks, so it must match the element exactly. The device writes the new handle into the
    // response through the reference.
    return Answer(s, "KyDev:Attach", r, [&](StandInDevice& d) { return d.Attach(r.DeviceId); });
}

int KyDev__Detach(struct soap* s, unsigned int DeviceId, KyDev__DetachResponse& r)
{
    // No check is made here: the device judges the handle as part of detaching, and its result
    // becomes the answer.
    return Answer(s, "KyDev:Detach", r, [&](StandInDevice& d) { return d.Detach(DeviceId); });
}

int KyDev__FlashDisplay(struct soap* s, unsigned int DeviceId, int NumFlashes, int OnTime,
                        int OffTime, KyDev__FlashDisplayResponse& r)
{
    // The arguments are tested before the handle, so a negative count sent with a bad handle is
    // answered NURVO_E_INVALID_ARG. Zero is accepted for each of the three.
    return Answer(s, "KyDev:FlashDisplay", r, [&](StandInDevice& d) {
        if (NumFlashes < 0 || OnTime < 0 || OffTime < 0)
            return uint64_t(NURVO_E_INVALID_ARG);
        if (uint64_t result = d.CheckDevice(DeviceId))
            return result;
        // Only an accepted request gets this far, so a refused one leaves the previously recorded
        // flash values in place.
        d.RecordFlash(NumFlashes, OnTime, OffTime);
        return uint64_t(NURVO_OK);
    });
}

int KyDev__GetDescriptor(struct soap* s, KyDev__GetDescriptorResponse& r)
{
    // This request carries no device handle, so it can be answered before any Attach.
    return Answer(s, "KyDev:GetDescriptor", r, [&](StandInDevice& d) {
        StandInDevice::Descriptor desc = d.GetDescriptor();
        Nurvo__ZepDeviceInfo& info = r.ZepDeviceInfo;
        info.m_Serial = desc.m_Serial;
        info.m_TypeNumber = desc.m_TypeNumber;
        info.m_FirmwareVersion = desc.m_FirmwareVersion;
        info.m_FirmwareVariant = desc.m_FirmwareVariant;
        // The lengths are fixed at 4 address bytes and 6 MAC bytes. The arrays on both sides must
        // be at least that long.
        memcpy(info.m_Ip, desc.m_Ip, 4);
        memcpy(info.m_Mac, desc.m_Mac, 6);
        info.m_OpMode = desc.m_OpMode;
        info.m_Port = desc.m_Port;
        return uint64_t(NURVO_OK);
    });
}

int KyDev__GetDisplayName(struct soap* s, unsigned int DeviceId, KyDev__GetDisplayNameResponse& r)
{
    return Answer(s, "KyDev:GetDisplayName", r, [&](StandInDevice& d) {
        std::string name;
        uint64_t result = d.GetDisplayName(DeviceId, name);
        // Name is set only on success. After an error the client must go by NurvoResult and not
        // expect a name.
        if (result == NURVO_OK)
            r.Name = Text(s, name);
        return result;
    });
}

int KyDev__GetFirmwareVersion(struct soap* s, unsigned int DeviceId,
                              KyDev__GetFirmwareVersionResponse& r)
{
    return Answer(s, "KyDev:GetFirmwareVersion", r, [&](StandInDevice& d) {
        // The version is filled in before the handle is checked, so an answer that refuses the
        // handle still carries it. The result alone tells the client whether the value counts.
        // Several simple getters below use the same order.
        r.Version = d.FirmwareVersion();
        return d.CheckDevice(DeviceId);
    });
}

int KyDev__GetIoConfig(struct soap* s, unsigned int DeviceId, int Port,
                       KyDev__GetIoConfigResponse& r)
{
    // The port number is passed on unchecked, and the device writes both response fields through
    // references. Its result is the answer.
    return Answer(s, "KyDev:GetIoConfig", r, [&](StandInDevice& d) {
        return d.GetIoConfig(DeviceId, Port, r.IoConfig, r.ParXtra);
    });
}

int KyDev__GetRefClkCnt(struct soap* s, unsigned int DeviceId, KyDev__GetRefClkCntResponse& r)
{
    return Answer(s, "KyDev:GetRefClkCnt", r, [&](StandInDevice& d) {
        // One counter serves every device and both listeners' threads, hence the static atomic. It
        // counts calls, not time: each adds 54000, which is 1 ms at the 54000000 Hz that
        // GetRefClkFreq reports. The first call answers 54000 and the second 108000, and a refused
        // handle advances it too. After 39768 calls the next step passes the int maximum and wraps
        // to a negative value, which is defined for an atomic.
        static std::atomic<int> counter{0};
        r.RefClkCnt = counter += 54000;
        return d.CheckDevice(DeviceId);
    });
}

int KyDev__GetRefClkFreq(struct soap* s, unsigned int DeviceId, KyDev__GetRefClkFreqResponse& r)
{
    return Answer(s, "KyDev:GetRefClkFreq", r, [&](StandInDevice& d) {
        // Tied to the step in GetRefClkCnt: changing one without the other changes how much time a
        // counter step stands for.
        r.RefClkFreq = 54000000;
        return d.CheckDevice(DeviceId);
    });
}

int KyDev__I2CRead(struct soap* s, unsigned int DeviceId, int DvcAddr, int NumBytesToRead,
                   KyDev__I2CReadResponse& r)
{
    return Answer(s, "KyDev:I2CRead", r, [&](StandInDevice& d) {
        std::string bytes;
        uint64_t result = d.I2cRead(DeviceId, DvcAddr, NumBytesToRead, bytes);
        // The buffer is filled only on success, and as a copy, because bytes ends with this body.
        if (result == NURVO_OK)
            r.Buffer = Text(s, bytes);
        return result;
    });
}

int KyDev__I2CWrite(struct soap* s, unsigned int DeviceId, int DvcAddr, int NumBytesToWrite,
                    char* Buffer, KyDev__I2CWriteResponse& r)
{
    return Answer(s, "KyDev:I2CWrite", r, [&](StandInDevice& d) {
        std::string bytes = Str(Buffer);
        // Tested before the cast to size_t below, where -1 would turn into a huge limit and cut
        // nothing. It also comes before the device sees the handle, so a negative size is reported
        // even for a bad handle.
        if (NumBytesToWrite < 0)
            return uint64_t(NURVO_E_INVALID_SIZE);
        // The count is an upper limit and does not pad. With a count of 4, "ABCDEF" is written as
        // "ABCD", while "AB" stays two bytes long.
        if (bytes.size() > static_cast<size_t>(NumBytesToWrite))
            bytes.resize(static_cast<size_t>(NumBytesToWrite));
        return d.I2cWrite(DeviceId, DvcAddr, bytes);
    });
}

int KyDev__LedControl(struct soap* s, unsigned int DeviceId, int, KyDev__LedControlResponse& r)
{
    // Only the handle decides the answer. The LED mode is accepted whatever its value and is not
    // stored.
    return Answer(s, "KyDev:LedControl", r,
                  [&](StandInDevice& d) { return d.CheckDevice(DeviceId); });
}

int KyDev__SetDisplayName(struct soap* s, unsigned int DeviceId, char* Name,
                          KyDev__SetDisplayNameResponse& r)
{
    return Answer(s, "KyDev:SetDisplayName", r, [&](StandInDevice& d) {
        // A missing name is refused here instead of going through Str, which would turn it into an
        // empty name. An element that is present but empty still reaches the device.
        if (Name == nullptr)
            return uint64_t(NURVO_E_INVALID_ARG);
        return d.SetDisplayName(DeviceId, Name);
    });
}

int KyDev__SetIoConfig(struct soap* s, unsigned int DeviceId, int Port, int IoConfig, int ParXtra,
                       KyDev__SetIoConfigResponse& r)
{
    // The port and both configuration values go to the device unchecked, and its verdict is the
    // answer.
    return Answer(s, "KyDev:SetIoConfig", r, [&](StandInDevice& d) {
        return d.SetIoConfig(DeviceId, Port, IoConfig, ParXtra);
    });
}

int KyDev__VpdDelete(struct soap* s, unsigned int DeviceId, char* Keyword,
                     KyDev__VpdDeleteResponse& r)
{
    return Answer(s, "KyDev:VpdDelete", r, [&](StandInDevice& d) {
        // The handle is checked here because the device's VPD calls take no handle. The section is
        // fixed to ReadWriteSection, so this port cannot name another one; the manufacturing port
        // takes the section from the request.
        if (uint64_t result = d.CheckDevice(DeviceId))
            return result;
        return d.VpdDelete(ReadWriteSection, Str(Keyword));
    });
}

int KyDev__VpdRead(struct soap* s, unsigned int DeviceId, char* Keyword, int,
                   KyDev__VpdReadResponse& r)
{
    return Answer(s, "KyDev:VpdRead", r, [&](StandInDevice& d) {
        if (uint64_t result = d.CheckDevice(DeviceId))
            return result;
        std::vector<uint8_t> item;
        uint64_t result = d.VpdRead(ReadWriteSection, Str(Keyword), item);
        // The item is copied into the answer only when the read succeeded. The unnamed int of the
        // request plays no part in how much is returned.
        if (result == NURVO_OK)
            Fill(s, r.VpdItem, item);
        return result;
    });
}

int KyDev__VpdWrite(struct soap* s, unsigned int DeviceId, char* Keyword, Nurvo__VpdItem* VpdItem,
                    KyDev__VpdWriteResponse& r)
{
    return Answer(s, "KyDev:VpdWrite", r, [&](StandInDevice& d) {
        if (uint64_t result = d.CheckDevice(DeviceId))
            return result;
        // A missing item arrives at the device as an empty one, since Bytes does not tell them
        // apart.
        return d.VpdWrite(ReadWriteSection, Str(Keyword), Bytes(VpdItem));
    });
}

// ---- input-channel port: stream operations

int KyInp__Attach(struct soap* s, int PortIdx, bool ProbeOnly, KyInp__AttachResponse& r)
{
    return Answer(s, "KyInp:Attach", r, [&](StandInDevice& d) {
        // The false stands for the input direction, as in every channel call of this port; the
        // output port passes true. ProbeOnly is left to the device, which also writes the channel
        // handle into the response.
        return d.AttachChannel(PortIdx, false, ProbeOnly, r.ChannelId);
    });
}

int KyInp__Detach(struct soap* s, unsigned int ChannelId, KyInp__DetachResponse& r)
{
    return Answer(s, "KyInp:Detach", r,
                  [&](StandInDevice& d) { return d.DetachChannel(ChannelId, false); });
}

int KyInp__ClearFifo(struct soap* s, unsigned int ChannelId, KyInp__ClearFifoResponse& r)
{
    // Clearing just stores a load of 0, which GetFifoLoad then reads back.
    return Setter(s, "KyInp:ClearFifo", ChannelId, false, r, {{0, "FifoLoad"}});
}

int KyInp__ClearFlags(struct soap* s, unsigned int ChannelId, int Latched,
                      KyInp__ClearFlagsResponse& r)
{
    return Answer(s, "KyInp:ClearFlags", r, [&](StandInDevice& d) {
        if (uint64_t result = d.CheckChannel(ChannelId, false))
            return result;
        // Latched in the request is a mask of the bits to clear, not the new value: stored flags
        // of 7 with a mask of 5 leave 2. The new value depends on the old one, so Setter cannot be
        // used. A mask of -1 clears every bit, because it is sign-extended to 64 bits before the
        // inversion.
        d.Set(ChannelId, "Latched", d.Get(ChannelId, "Latched") & ~int64_t(Latched));
        return uint64_t(NURVO_OK);
    });
}

int KyInp__GetConnectionParams(struct soap* s, int ChannelId,
                               KyInp__GetConnectionParamsResponse& r)
{
    // The handle is a signed int in this request, unlike most others. The cast maps -1 to
    // 4294967295, and CheckChannel then judges that value like any other handle.
    return Getter(s, "KyInp:GetConnectionParams", static_cast<unsigned int>(ChannelId), false, r,
                  {{&r.MaxTxIdleTime, "MaxTxIdleTime"},
                   {&r.MaxRxTime, "MaxRxTime"},
                   {&r.MaxTxErrorBurst, "MaxTxErrorBurst"}});
}

int KyInp__SetConnectionParams(struct soap* s, int ChannelId, int MaxTxIdleTime, int MaxRxTime,
                               int MaxTxErrorBurst, KyInp__SetConnectionParamsResponse& r)
{
    // Stores under the three keys that GetConnectionParams reads. The values are not
    // range-checked, so the client gets back exactly what it sent.
    return Setter(s, "KyInp:SetConnectionParams", static_cast<unsigned int>(ChannelId), false, r,
                  {{MaxTxIdleTime, "MaxTxIdleTime"},
                   {MaxRxTime, "MaxRxTime"},
                   {MaxTxErrorBurst, "MaxTxErrorBurst"}});
}

int KyInp__GetIpPars(struct soap* s, unsigned int ChannelId, KyInp__GetIpParsResponse& r)
{
    return Answer(s, "KyInp:GetIpPars", r, [&](StandInDevice& d) {
        if (uint64_t result = d.CheckChannel(ChannelId, false))
            return result;
        // A null here only means that nothing has been stored yet, which is a normal state of an
        // attached channel and not an error.
        r.TsIpPars = LoadIpPars(s, d, ChannelId);
        // All zero until set.
        if (r.TsIpPars == nullptr)
            r.TsIpPars = soap_new_Nurvo__KyTsIpPars(s);
        return uint64_t(NURVO_OK);
    });
}

int KyInp__SetIpPars(struct soap* s, unsigned int ChannelId, Nurvo__KyTsIpPars* TsIpPars,
                     KyInp__ChannelSetIpParsResponse& r)
{
    return Answer(s, "KyInp:SetIpPars", r, [&](StandInDevice& d) {
        if (uint64_t result = d.CheckChannel(ChannelId, false))
            return result;
        // A request without the TsIpPars element passes null, which changes nothing and is still
        // answered NURVO_OK.
        StoreIpPars(d, ChannelId, TsIpPars);
        return uint64_t(NURVO_OK);
    });
}

int KyInp__GetFifoLoad(struct soap* s, unsigned int ChannelId, KyInp__GetFifoLoadResponse& r)
{
    return Getter(s, "KyInp:GetFifoLoad", ChannelId, false, r, {{&r.FifoLoad, "FifoLoad"}});
}

int KyInp__GetFlags(struct soap* s, unsigned int ChannelId, KyInp__GetFlagsResponse& r)
{
    // Reading does not reset the latched flags. They stay set until ClearFlags names them.
    return Getter(s, "KyInp:GetFlags", ChannelId, false, r,
                  {{&r.Flags, "Flags"}, {&r.Latched, "Latched"}});
}

int KyInp__GetMaxFifoSize(struct soap* s, unsigned int ChannelId,
                          KyInp__GetMaxFifoSizeResponse& r)
{
    return Answer(s, "KyInp:GetMaxFifoSize", r, [&](StandInDevice& d) {
        // A constant 8388608 bytes, the same for every channel and filled in before the handle is
        // checked.
        r.MaxFifoSize = 8 * 1024 * 1024;
        return d.CheckChannel(ChannelId, false);
    });
}

int KyInp__GetReceiveByteCount(struct soap* s, unsigned int ChannelId,
                               KyInp__GetReceiveByteCountResponse& r)
{
    return Getter(s, "KyInp:GetReceiveByteCount", ChannelId, false, r,
                  {{&r.ByteCount, "ByteCount"}});
}

int KyInp__GetRxControl(struct soap* s, unsigned int ChannelId, KyInp__GetRxControlResponse& r)
{
    return Getter(s, "KyInp:GetRxControl", ChannelId, false, r, {{&r.RxControl, "RxControl"}});
}

int KyInp__SetRxControl(struct soap* s, unsigned int ChannelId, int RxControl,
                        KyInp__SetRxControlResponse& r)
{
    // The refusal goes through Answer rather than returning at once, so the request is still
    // logged and the hooks still apply. The channel is not looked at, so a bad value wins over a
    // bad handle. The other range checks placed ahead of Setter work the same way.
    if (RxControl != 0 && RxControl != 1)
        return Answer(s, "KyInp:SetRxControl", r,
                      [](StandInDevice&) { return uint64_t(NURVO_E_INVALID_ARG); });
    return Setter(s, "KyInp:SetRxControl", ChannelId, false, r, {{RxControl, "RxControl"}});
}

int KyInp__GetRxMode(struct soap* s, unsigned int ChannelId, KyInp__GetRxModeResponse& r)
{
    return Getter(s, "KyInp:GetRxMode", ChannelId, false, r, {{&r.RxMode, "RxMode"}});
}

int KyInp__SetRxMode(struct soap* s, unsigned int ChannelId, int RxMode,
                     KyInp__SetRxModeResponse& r)
{
    // Any mode is accepted and stored, and GetRxMode returns it unchanged.
    return Setter(s, "KyInp:SetRxMode", ChannelId, false, r, {{RxMode, "RxMode"}});
}

int KyInp__GetStatus(struct soap* s, unsigned int ChannelId, KyInp__GetStatusResponse& r)
{
    return Answer(s, "KyInp:GetStatus", r, [&](StandInDevice& d) {
        // The status is fixed and does not depend on the channel's settings: a channel that never
        // received anything reports the same lock as a busy one.
        r.PacketSize = 2;   // 188-byte packets
        r.NumInv = 0;
        r.ClkDet = 1;
        r.AsiLock = 1;
        r.RateOk = 1;
        r.AsiInv = 0;
        return d.CheckChannel(ChannelId, false);
    });
}

int KyInp__GetTsRateBps(struct soap* s, unsigned int ChannelId, KyInp__GetTsRateBpsResponse& r)
{
    return Getter(s, "KyInp:GetTsRateBps", ChannelId, false, r, {{&r.TsRate, "TsRate"}});
}

int KyInp__LedControl(struct soap* s, unsigned int ChannelId, int LedControl,
                      KyInp__LedControlResponse& r)
{
    return Setter(s, "KyInp:LedControl", ChannelId, false, r, {{LedControl, "LedControl"}});
}

int KyInp__PolarityControl(struct soap* s, unsigned int ChannelId, int Polarity,
                           KyInp__PolarityControlResponse& r)
{
    return Setter(s, "KyInp:PolarityControl", ChannelId, false, r, {{Polarity, "Polarity"}});
}

int KyInp__Reset(struct soap* s, unsigned int ChannelId, int ResetMode, KyInp__ResetResponse& r)
{
    // Modes 0 and 1 are both accepted and have the same effect: the load and the receive control
    // return to 0. Tuning, demodulation and address settings survive the reset.
    if (ResetMode != 0 && ResetMode != 1)
        return Answer(s, "KyInp:Reset", r,
                      [](StandInDevice&) { return uint64_t(NURVO_E_INVALID_ARG); });
    return Setter(s, "KyInp:Reset", ChannelId, false, r, {{0, "FifoLoad"}, {0, "RxControl"}});
}

// ---- input-channel port: demodulation operations

// A scan runs for the device's number of scan polls, answering 4104 until
// then, and finds a transmitter on every step of the range (at most 64).
int KyInp__BlindScan(struct soap* s, unsigned int ChannelId, int NumEntries, LONG64 FreqHzSteps,
                     LONG64 StartFreqHz, LONG64 EndFreqHz, KyInp__BlindScanResponse& r)
{
    return Answer(s, "KyInp:BlindScan", r, [&](StandInDevice& d) {
        if (uint64_t result = d.CheckChannel(ChannelId, false))
            return result;
        // Checked before the scan state is touched, so a refused request neither starts a scan nor
        // uses up a poll. A step of zero or less would keep the loop below from ever moving
        // towards the end of the range.
        if (NumEntries < 0 || FreqHzSteps <= 0 || EndFreqHz < StartFreqHz)
            return uint64_t(NURVO_E_INVALID_ARG);
        // The scan's progress lives in the channel's store because each poll is a separate
        // request. With two scan polls, the first call sets ScanLeft to 2 and lowers it to 1, the
        // second lowers it to 0, and both answer NURVO_E_IN_USE; the third delivers the result.
        // The poll count is read only when a scan starts, so changing it does not affect one
        // already running.
        if (d.Get(ChannelId, "ScanRunning") == 0)
        {
            d.Set(ChannelId, "ScanRunning", 1);
            d.Set(ChannelId, "ScanLeft", d.ScanPolls());
        }
        const int64_t left = d.Get(ChannelId, "ScanLeft");
        if (left > 0)
        {
            d.Set(ChannelId, "ScanLeft", left - 1);
            return uint64_t(NURVO_E_IN_USE);
        }
        // Ending the scan here makes the next request start a new one with a full count of polls.
        d.Set(ChannelId, "ScanRunning", 0);
        constexpr int MaxFound = 64;
        std::vector<Nurvo__KyTransmitter> found;
        // Both ends of the range are included: 470 to 486 MHz in steps of 8 MHz gives 470, 478 and
        // 486. The start is never above the end, so at least one transmitter is found. The range
        // comes from the request of this last poll; those of earlier polls are not kept.
        for (LONG64 f = StartFreqHz; f <= EndFreqHz && found.size() < MaxFound;)
        {
            Nurvo__KyTransmitter t;
            t.m_FreqHz = f;
            t.m_ModType = 32;
            t.m_SymbolRate = 27500000;
            found.push_back(t);
            // Near the top of the 64-bit range the addition could overflow, which is undefined for
            // signed integers. The builtin reports the overflow instead and the loop ends. With an
            // end frequency at the maximum, the loop condition on f alone could never become
            // false.
            if (__builtin_add_overflow(f, FreqHzSteps, &f))
                break;
        }
        // The list is copied into context memory, since found is destroyed before the answer is
        // serialized.
        r.Transmitter.__size = static_cast<int>(found.size());
        r.Transmitter.__ptr = soap_new_Nurvo__KyTransmitter(s, r.Transmitter.__size);
        std::copy(found.begin(), found.end(), r.Transmitter.__ptr);
        return uint64_t(NURVO_OK);
    });
}

int KyInp__GetConstellationPoints(struct soap* s, unsigned int ChannelId, int NumPoints,
                                  KyInp__GetConstellationPointsResponse& r)
{
    return Answer(s, "KyInp:GetConstellationPoints", r, [&](StandInDevice& d) {
        if (uint64_t result = d.CheckChannel(ChannelId, false))
            return result;
        // The upper limit bounds the memory one request can claim. 4096 points are still accepted,
        // and zero gives an empty list.
        if (NumPoints < 0 || NumPoints > 4096)
            return uint64_t(NURVO_E_INVALID_ARG);
        // At least one element is allocated, so the pointer is real even when the list is empty;
        // __size carries the true count.
        r.Points.__ptr = soap_new_Nurvo__KyConstelPoint(s, NumPoints > 0 ? NumPoints : 1);
        r.Points.__size = NumPoints;
        // Bit 0 of the index picks the sign of X and bit 1 the sign of Y. Indices 0 to 3 give (64,
        // 64), (-64, 64), (64, -64) and (-64, -64), and index 4 starts over.
        for (int i = 0; i < NumPoints; i++)
        {
            // The four points of QPSK, in turn.
            r.Points.__ptr[i].m_X = (i & 1) ? -64 : 64;
            r.Points.__ptr[i].m_Y = (i & 2) ? -64 : 64;
        }
        return uint64_t(NURVO_OK);
    });
}

int KyInp__GetDemodControl(struct soap* s, unsigned int ChannelId,
                           KyInp__GetDemodControlResponse& r)
{
    // These keys are shared with Tune, so the answer reflects whichever of Tune and
    // SetDemodControl came last.
    return Getter(s, "KyInp:GetDemodControl", ChannelId, false, r,
                  {{&r.ModType, "ModType"},
                   {&r.ParXtra0, "ParXtra0"},
                   {&r.ParXtra1, "ParXtra1"},
                   {&r.ParXtra2, "ParXtra2"}});
}

int KyInp__SetDemodControl(struct soap* s, unsigned int ChannelId, int ModType, int ParXtra0,
                           int ParXtra1, int ParXtra2, KyInp__SetDemodControlResponse& r)
{
    // The frequency is not touched, so changing the modulation does not alter the lock state that
    // GetDemodStatus reports.
    return Setter(s, "KyInp:SetDemodControl", ChannelId, false, r,
                  {{ModType, "ModType"},
                   {ParXtra0, "ParXtra0"},
                   {ParXtra1, "ParXtra1"},
                   {ParXtra2, "ParXtra2"}});
}

int KyInp__GetDemodStatus(struct soap* s, unsigned int ChannelId,
                          KyInp__GetDemodStatusResponse& r)
{
    return Answer(s, "KyInp:GetDemodStatus", r, [&](StandInDevice& d) {
        // Lock follows from the stored frequency alone: any nonzero value counts as tuned,
        // whatever the modulation, and setting the frequency to 0 loses the lock again. The store
        // is read before the handle is checked, so Get is also called with handles that
        // CheckChannel then refuses.
        const bool tuned = d.Get(ChannelId, "FreqHz") != 0;
        r.FLock = tuned;
        r.RLock = tuned;
        r.MER = tuned ? 320 : 0;
        return d.CheckChannel(ChannelId, false);
    });
}

int KyInp__GetRfLevel(struct soap* s, unsigned int ChannelId, unsigned int Bandwidth,
                      KyInp__GetRfLevelResponse& r)
{
    return Answer(s, "KyInp:GetRfLevel", r, [&](StandInDevice& d) {
        // Only whether a bandwidth is given matters: 0 answers 450 and any other value 380. The
        // tuned frequency plays no part.
        r.LeveldBmV = Bandwidth == 0 ? 450 : 380;
        return d.CheckChannel(ChannelId, false);
    });
}

int KyInp__GetStatisticsI(struct soap* s, unsigned int ChannelId, int Type, int,
                          KyInp__GetStatisticsIResponse& r)
{
    return Answer(s, "KyInp:GetStatisticsI", r, [&](StandInDevice& d) {
        // The value is the requested type itself, so a test can predict it: type 7 answers 7.
        r.Statistic = Type;
        return d.CheckChannel(ChannelId, false);
    });
}

int KyInp__GetStatisticsD(struct soap* s, unsigned int ChannelId, int Type, int,
                          KyInp__GetStatisticsDResponse& r)
{
    return Answer(s, "KyInp:GetStatisticsD", r, [&](StandInDevice& d) {
        // A quarter of the type, for example 64.5 for type 258. Quarters of an int are exact in a
        // double, so the value can be compared for equality.
        r.Statistic = Type / 4.0;
        return d.CheckChannel(ChannelId, false);
    });
}

int KyInp__GetStatistics(struct soap* s, unsigned int ChannelId, int Count,
                         Nurvo__KyStatisticAr* Statistics, KyInp__GetStatisticsResponse& r)
{
    return Answer(s, "KyInp:GetStatistics", r, [&](StandInDevice& d) {
        if (uint64_t result = d.CheckChannel(ChannelId, false))
            return result;
        if (Count < 0)
            return uint64_t(NURVO_E_INVALID_ARG);
        // Each statistic answered in the request's order, its value derived
        // from its number.
        const int n = (Statistics && Statistics->__ptr) ? std::min(Count, Statistics->__size) : 0;
        // The shorter of Count and the list that was actually sent decides n: a Count of 5 with
        // three entries answers three. A request without a list gets an empty answer with
        // NURVO_OK.
        r.Statistics.__ptr = soap_new_Nurvo__KyStatistic(s, n > 0 ? n : 1);
        r.Statistics.__size = n;
        for (int i = 0; i < n; i++)
        {
            Nurvo__KyStatistic& out = r.Statistics.__ptr[i];
            // Copying the request's entry first carries its identifier and value type into the
            // answer. Only the result and the value are then overwritten.
            out = Statistics->__ptr[i];
            out.m_NurvoResult = NURVO_OK;
            const int id = out.m_StatisticId;
            // The value type selects the field: 1 is bool, 2 is double and 3 is int. Identifier
            // 257 as a double gives 64.25, 3 as an int gives 30, and 512 as a bool gives false
            // because it is even. An unknown type is reported in that entry's own result, while
            // the request as a whole still succeeds.
            if (out.m_ValueType == 1)
                out.m_Data.m_ValueBool = (id & 1) != 0;
            else if (out.m_ValueType == 2)
                out.m_Data.m_ValueDouble = id / 4.0;
            else if (out.m_ValueType == 3)
                out.m_Data.m_ValueInt = id * 10;
            else
                out.m_NurvoResult = NURVO_E_NOT_SUPPORTED;
        }
        return uint64_t(NURVO_OK);
    });
}

int KyInp__GetSupportedStatistics(struct soap* s, unsigned int ChannelId, int Count,
                                  KyInp__GetSupportedStatisticsResponse& r)
{
    return Answer(s, "KyInp:GetSupportedStatistics", r, [&](StandInDevice& d) {
        if (uint64_t result = d.CheckChannel(ChannelId, false))
            return result;
        // Pairs of statistic identifier and value type. The types use the same numbering as the
        // branches in GetStatistics, so an entry listed here can be sent back there and gets a
        // value. The total follows from the table's size, so a new row needs no other change.
        static const int kIds[][2] = {{2, 3}, {3, 3}, {257, 2}, {258, 2}, {512, 1}, {514, 1}};
        const int total = static_cast<int>(sizeof kIds / sizeof kIds[0]);
        // Clamped at both ends: a Count of 4 lists the first four rows, 10 lists all six, and a
        // negative one lists none without being an error.
        const int n = std::max(0, std::min(Count, total));
        r.Statistics.__ptr = soap_new_Nurvo__KyStatistic(s, total);
        r.Statistics.__size = n;
        for (int i = 0; i < n; i++)
        {
            r.Statistics.__ptr[i].m_StatisticId = kIds[i][0];
            r.Statistics.__ptr[i].m_ValueType = kIds[i][1];
        }
        return uint64_t(NURVO_OK);
    });
}

int KyInp__GetTunerFrequency(struct soap* s, unsigned int ChannelId,
                             KyInp__GetTunerFrequencyResponse& r)
{
    return Answer(s, "KyInp:GetTunerFrequency", r, [&](StandInDevice& d) {
        // Read directly rather than through Getter, whose narrowing to int would lose frequencies
        // above 2147483647 Hz. Satellite frequencies around 10 GHz are far above that.
        r.FreqHz = d.Get(ChannelId, "FreqHz");
        return d.CheckChannel(ChannelId, false);
    });
}

int KyInp__SetTunerFrequency(struct soap* s, unsigned int ChannelId, LONG64 FreqHz,
                             KyInp__SetTunerFrequencyResponse& r)
{
    return Setter(s, "KyInp:SetTunerFrequency", ChannelId, false, r, {{FreqHz, "FreqHz"}});
}

int KyInp__Tune(struct soap* s, unsigned int ChannelId, LONG64 FreqHz, int ModType, int ParXtra0,
                int ParXtra1, int ParXtra2, KyInp__TuneResponse& r)
{
    // Does the work of SetTunerFrequency and SetDemodControl in one request, using the same keys,
    // so their getters see the result. The handle is checked once, before the first value is
    // stored, so a refusal leaves no half-made tuning.
    return Setter(s, "KyInp:Tune", ChannelId, false, r,
                  {{FreqHz, "FreqHz"},
                   {ModType, "ModType"},
                   {ParXtra0, "ParXtra0"},
                   {ParXtra1, "ParXtra1"},
                   {ParXtra2, "ParXtra2"}});
}

int KyInp__LnbEnable(struct soap* s, unsigned int ChannelId, bool Enable,
                     KyInp__LnbEnableResponse& r)
{
    // The bool is stored as 1 or 0, because the channel's store holds 64-bit integers.
    return Setter(s, "KyInp:LnbEnable", ChannelId, false, r, {{Enable, "LnbEnable"}});
}

int KyInp__LnbEnableTone(struct soap* s, unsigned int ChannelId, bool Enable,
                         KyInp__LnbEnableToneResponse& r)
{
    return Setter(s, "KyInp:LnbEnableTone", ChannelId, false, r, {{Enable, "LnbTone"}});
}

int KyInp__LnbSetVoltage(struct soap* s, unsigned int ChannelId, unsigned int Level,
                         KyInp__LnbSetVoltageResponse& r)
{
    // Level is unsigned and widens to 64 bits without changing sign, so the whole range is stored
    // as sent.
    return Setter(s, "KyInp:LnbSetVoltage", ChannelId, false, r, {{Level, "LnbVoltage"}});
}

int KyInp__LnbSendBurst(struct soap* s, unsigned int ChannelId, unsigned int BurstType,
                        KyInp__LnbSendBurstResponse& r)
{
    // Nothing is transmitted. The store remembers the type of the last burst only.
    return Setter(s, "KyInp:LnbSendBurst", ChannelId, false, r, {{BurstType, "LnbBurst"}});
}

int KyInp__LnbSendDiseqcMsg(struct soap* s, unsigned int ChannelId, Nurvo__Buffer* MsgOut,
                            KyInp__LnbSendDiseqcMsgResponse& r)
{
    return Answer(s, "KyInp:LnbSendDiseqcMsg", r, [&](StandInDevice& d) {
        if (uint64_t result = d.CheckChannel(ChannelId, false))
            return result;
        // A message whose framing byte asks for a reply (0xE2, 0xE3) gets
        // the "OK" reply byte 0xE4; others get an empty reply.
        std::vector<uint8_t> msg = Bytes(MsgOut);
        std::vector<uint8_t> reply;
        if (!msg.empty() && (msg[0] == 0xE2 || msg[0] == 0xE3))
            reply.push_back(0xE4);
        // Fill turns an empty reply into a buffer of size 0. Only the first byte of the message
        // decides this; the rest is neither checked nor stored.
        Fill(s, r.MsgIn, reply);
        return uint64_t(NURVO_OK);
    });
}

int KyInp__SetAntPower(struct soap* s, unsigned int ChannelId, int AntPower,
                       KyInp__SetAntPowerResponse& r)
{
    return Setter(s, "KyInp:SetAntPower", ChannelId, false, r, {{AntPower, "AntPower"}});
}

int KyInp__SetErrorStatMode(struct soap* s, unsigned int ChannelId, int ModType, int Mode,
                            KyInp__SetErrorStatModeResponse& r)
{
    // The keys carry their own prefix so that this ModType does not overwrite the one set by Tune
    // and SetDemodControl.
    return Setter(s, "KyInp:SetErrorStatMode", ChannelId, false, r,
                  {{ModType, "ErrorStatModType"}, {Mode, "ErrorStatMode"}});
}

// ---- output-channel port

int KyOutp__Attach(struct soap* s, int PortIdx, bool ProbeOnly, KyOutp__AttachResponse& r)
{
    return Answer(s, "KyOutp:Attach", r, [&](StandInDevice& d) {
        // The true stands for the output direction here and in the rest of this port. A channel is
        // checked against it on each later request, so a handle attached as input is not meant to
        // pass here.
        return d.AttachChannel(PortIdx, true, ProbeOnly, r.ChannelId);
    });
}

int KyOutp__Detach(struct soap* s, unsigned int ChannelId, KyOutp__DetachResponse& r)
{
    return Answer(s, "KyOutp:Detach", r,
                  [&](StandInDevice& d) { return d.DetachChannel(ChannelId, true); });
}

int KyOutp__ClearFifo(struct soap* s, unsigned int ChannelId, KyOutp__ClearFifoResponse& r)
{
    return Answer(s, "KyOutp:ClearFifo", r, [&](StandInDevice& d) {
        if (uint64_t result = d.CheckChannel(ChannelId, true))
            return result;
        // The stored load alone is what GetFifoLoad reports; the real buffer belongs to the stream
        // endpoint, which is told through the count below. A count needs no reset after it has
        // been noticed, as a flag would.
        d.Set(ChannelId, "FifoLoad", 0);
        // The stream endpoint empties its buffer when this count moves.
        d.Set(ChannelId, "Clears", d.Get(ChannelId, "Clears") + 1);
        return uint64_t(NURVO_OK);
    });
}

int KyOutp__ClearFlags(struct soap* s, unsigned int ChannelId, int Latched,
                       KyOutp__ClearFlagsResponse& r)
{
    return Answer(s, "KyOutp:ClearFlags", r, [&](StandInDevice& d) {
        if (uint64_t result = d.CheckChannel(ChannelId, true))
            return result;
        // Works as on the input port: the argument masks the bits to clear and the other latched
        // bits stay. The current Flags value is not changed.
        d.Set(ChannelId, "Latched", d.Get(ChannelId, "Latched") & ~int64_t(Latched));
        return uint64_t(NURVO_OK);
    });
}

int KyOutp__GetConnectionParams(struct soap* s, int ChannelId,
                                KyOutp__GetConnectionParamsResponse& r)
{
    // Same scheme as on the input port, but with receive-side names for the idle time and the
    // error burst, so the two ports' key lists are not interchangeable.
    return Getter(s, "KyOutp:GetConnectionParams", static_cast<unsigned int>(ChannelId), true, r,
                  {{&r.MaxRxIdleTime, "MaxRxIdleTime"},
                   {&r.MaxRxTime, "MaxRxTime"},
                   {&r.MaxRxErrorBurst, "MaxRxErrorBurst"}});
}

int KyOutp__SetConnectionParams(struct soap* s, int ChannelId, int MaxRxIdleTime, int MaxRxTime,
                                int MaxRxErrorBurst, KyOutp__SetConnectionParamsResponse& r)
{
    return Setter(s, "KyOutp:SetConnectionParams", static_cast<unsigned int>(ChannelId), true, r,
                  {{MaxRxIdleTime, "MaxRxIdleTime"},
                   {MaxRxTime, "MaxRxTime"},
                   {MaxRxErrorBurst, "MaxRxErrorBurst"}});
}

int KyOutp__GetFifoLoad(struct soap* s, unsigned int ChannelId, KyOutp__GetFifoLoadResponse& r)
{
    return Getter(s, "KyOutp:GetFifoLoad", ChannelId, true, r, {{&r.FifoLoad, "FifoLoad"}});
}

int KyOutp__GetFifoSize(struct soap* s, unsigned int ChannelId, KyOutp__GetFifoSizeResponse& r)
{
    return Getter(s, "KyOutp:GetFifoSize", ChannelId, true, r, {{&r.FifoSize, "FifoSize"}});
}

int KyOutp__SetFifoSize(struct soap* s, unsigned int ChannelId, int FifoSize,
                        KyOutp__SetFifoSizeResponse& r)
{
    // The upper limit, 8388608 bytes, is the value GetMaxFifoSize reports, and the two must change
    // together. Both 0 and the limit itself are accepted.
    if (FifoSize < 0 || FifoSize > 8 * 1024 * 1024)
        return Answer(s, "KyOutp:SetFifoSize", r,
                      [](StandInDevice&) { return uint64_t(NURVO_E_INVALID_SIZE); });
    return Setter(s, "KyOutp:SetFifoSize", ChannelId, true, r, {{FifoSize, "FifoSize"}});
}

int KyOutp__GetFlags(struct soap* s, unsigned int ChannelId, KyOutp__GetFlagsResponse& r)
{
    return Getter(s, "KyOutp:GetFlags", ChannelId, true, r,
                  {{&r.Flags, "Flags"}, {&r.Latched, "Latched"}});
}

int KyOutp__GetIpPars(struct soap* s, unsigned int ChannelId, KyOutp__GetIpParsResponse& r)
{
    return Answer(s, "KyOutp:GetIpPars", r, [&](StandInDevice& d) {
        if (uint64_t result = d.CheckChannel(ChannelId, true))
            return result;
        // As on the input port, a channel whose parameters were never set is answered with a fresh
        // struct, not an error.
        r.TsIpPars = LoadIpPars(s, d, ChannelId);
        // All zero until set.
        if (r.TsIpPars == nullptr)
            r.TsIpPars = soap_new_Nurvo__KyTsIpPars(s);
        return uint64_t(NURVO_OK);
    });
}

int KyOutp__SetIpPars(struct soap* s, unsigned int ChannelId, Nurvo__KyTsIpPars* TsIpPars,
                      KyOutp__ChannelSetIpParsResponse& r)
{
    return Answer(s, "KyOutp:SetIpPars", r, [&](StandInDevice& d) {
        if (uint64_t result = d.CheckChannel(ChannelId, true))
            return result;
        StoreIpPars(d, ChannelId, TsIpPars);
        return uint64_t(NURVO_OK);
    });
}

int KyOutp__GetMaxFifoSize(struct soap* s, unsigned int ChannelId,
                           KyOutp__GetMaxFifoSizeResponse& r)
{
    return Answer(s, "KyOutp:GetMaxFifoSize", r, [&](StandInDevice& d) {
        // Must stay equal to the limit that SetFifoSize enforces, or a client could be refused a
        // size it was told it may use.
        r.MaxFifoSize = 8 * 1024 * 1024;
        return d.CheckChannel(ChannelId, true);
    });
}

int KyOutp__GetTransmitByteCount(struct soap* s, unsigned int ChannelId,
                                 KyOutp__GetTransmitByteCountResponse& r)
{
    return Getter(s, "KyOutp:GetTransmitByteCount", ChannelId, true, r,
                  {{&r.ByteCount, "ByteCount"}});
}

int KyOutp__GetTsRateBps(struct soap* s, unsigned int ChannelId, KyOutp__GetTsRateBpsResponse& r)
{
    return Getter(s, "KyOutp:GetTsRateBps", ChannelId, true, r, {{&r.TsRate, "TsRate"}});
}

int KyOutp__SetTsRateBps(struct soap* s, unsigned int ChannelId, int TsRate,
                         KyOutp__SetTsRateBpsResponse& r)
{
    // The rate can be set on this port only; the input port just reads its TsRate. The value is
    // stored without a range check.
    return Setter(s, "KyOutp:SetTsRateBps", ChannelId, true, r, {{TsRate, "TsRate"}});
}

int KyOutp__GetTxControl(struct soap* s, unsigned int ChannelId, KyOutp__GetTxControlResponse& r)
{
    return Getter(s, "KyOutp:GetTxControl", ChannelId, true, r, {{&r.TxControl, "TxControl"}});
}

int KyOutp__SetTxControl(struct soap* s, unsigned int ChannelId, int TxControl,
                         KyOutp__SetTxControlResponse& r)
{
    // The accepted values are 0, 1 and 3, with a gap at 2, so this cannot be shortened to a range
    // test.
    if (TxControl != 0 && TxControl != 1 && TxControl != 3)
        return Answer(s, "KyOutp:SetTxControl", r,
                      [](StandInDevice&) { return uint64_t(NURVO_E_INVALID_ARG); });
    return Setter(s, "KyOutp:SetTxControl", ChannelId, true, r, {{TxControl, "TxControl"}});
}

int KyOutp__GetTxMode(struct soap* s, unsigned int ChannelId, KyOutp__GetTxModeResponse& r)
{
    // The response fields are named differently from the keys. The keys are the ones SetTxMode
    // writes, so a rename has to be made in both places.
    return Getter(s, "KyOutp:GetTxMode", ChannelId, true, r,
                  {{&r.TxMode, "TxPacketMode"}, {&r.StuffMode, "TxStuffMode"}});
}

int KyOutp__SetTxMode(struct soap* s, unsigned int ChannelId, int TxPacketMode, int TxStuffMode,
                      KyOutp__SetTxModeResponse& r)
{
    return Setter(s, "KyOutp:SetTxMode", ChannelId, true, r,
                  {{TxPacketMode, "TxPacketMode"}, {TxStuffMode, "TxStuffMode"}});
}

int KyOutp__Reset(struct soap* s, unsigned int ChannelId, int ResetMode, KyOutp__ResetResponse& r)
{
    if (ResetMode != 0 && ResetMode != 1)
        return Answer(s, "KyOutp:Reset", r,
                      [](StandInDevice&) { return uint64_t(NURVO_E_INVALID_ARG); });
    // Either mode sets the load and the transmit control to 0. The FIFO size, rate, packet mode
    // and address settings are kept.
    return Setter(s, "KyOutp:Reset", ChannelId, true, r, {{0, "FifoLoad"}, {0, "TxControl"}});
}

int KyOutp__SetTxPolarity(struct soap* s, unsigned int ChannelId, int Polarity,
                          KyOutp__SetTxPolarityResponse& r)
{
    return Setter(s, "KyOutp:SetTxPolarity", ChannelId, true, r, {{Polarity, "Polarity"}});
}

// ---- manufacturing port. Every request after Attach carries the scrambled
// handle (NetDevice/ZepHandleScramble.h); the device checks it.

int KyManuf__Attach(struct soap* s, unsigned int Key, KyManuf__AttachResponse& r)
{
    return Answer(s, "KyManuf:Attach", r,
                  [&](StandInDevice& d) { return d.ManufAttach(Key, r.DeviceId); });
}

int KyManuf__Detach(struct soap* s, unsigned int DeviceId, KyManuf__DetachResponse& r)
{
    return Answer(s, "KyManuf:Detach", r,
                  [&](StandInDevice& d) { return d.ManufDetach(DeviceId); });
}

int KyManuf__ExecuteTest(struct soap* s, unsigned int DeviceId, unsigned int Cmd, unsigned int Arg,
                         unsigned int, KyManuf__ExecuteTestResponse& r)
{
    return Answer(s, "KyManuf:ExecuteTest", r, [&](StandInDevice& d) {
        // The code depends on the request alone, so a client can work it out in advance: command
        // 0x0F with argument 0x05 gives 0x0A. The last argument has no influence.
        r.Code = Cmd ^ Arg;   // every built-in test passes with this code
        return d.ManufCheck(DeviceId);
    });
}

int KyManuf__GetApplication(struct soap* s, unsigned int DeviceId,
                            KyManuf__GetApplicationResponse& r)
{
    return Answer(s, "KyManuf:GetApplication", r, [&](StandInDevice& d) {
        // Filled in before the handle check, so NurvoResult decides whether the client may use it.
        r.Application = d.Application();
        return d.ManufCheck(DeviceId);
    });
}

int KyManuf__SetApplication(struct soap* s, unsigned int DeviceId, unsigned int Application, unsigned int,
                            KyManuf__SetApplicationResponse& r)
{
    return Answer(s, "KyManuf:SetApplication", r, [&](StandInDevice& d) {
        // The check comes first because the call below changes the device; a refused handle must
        // leave the running application alone.
        if (uint64_t result = d.ManufCheck(DeviceId))
            return result;
        return d.SetApplication(Application);
    });
}

int KyManuf__UploadFirmware(struct soap* s, unsigned int DeviceId, Nurvo__Buffer* Data, unsigned int Flags,
                            KyManuf__UploadFirmwareResponse& r)
{
    return Answer(s, "KyManuf:UploadFirmware", r, [&](StandInDevice& d) {
        if (uint64_t result = d.ManufCheck(DeviceId))
            return result;
        std::vector<uint8_t> image = Bytes(Data);
        // Null tells the device that no Data element was sent, while a pointer to an empty vector
        // means that it was sent without bytes. Bytes alone would hide that difference. The image
        // is a local copy and is valid only during this call.
        return d.UploadFirmware(Data ? &image : nullptr, Flags, r.Progress);
    });
}

int KyManuf__VpdDelete(struct soap* s, unsigned int DeviceId, unsigned int SectionType, unsigned int,
                       char* Keyword, KyManuf__VpdDeleteResponse& r)
{
    return Answer(s, "KyManuf:VpdDelete", r, [&](StandInDevice& d) {
        if (uint64_t result = d.ManufCheck(DeviceId))
            return result;
        // Here the section comes from the request, so sections other than the read-write one can
        // be named. Whether the section and keyword are acceptable is left to the device.
        return d.VpdDelete(SectionType, Str(Keyword));
    });
}

int KyManuf__VpdRead(struct soap* s, unsigned int DeviceId, unsigned int SectionType, unsigned int,
                     char* Keyword, int, KyManuf__VpdReadResponse& r)
{
    return Answer(s, "KyManuf:VpdRead", r, [&](StandInDevice& d) {
        if (uint64_t result = d.ManufCheck(DeviceId))
            return result;
        std::vector<uint8_t> item;
        uint64_t result = d.VpdRead(SectionType, Str(Keyword), item);
        // As on the device port, the item is copied into the answer only after a successful read.
        if (result == NURVO_OK)
            Fill(s, r.VpdItem, item);
        return result;
    });
}

int KyManuf__VpdWrite(struct soap* s, unsigned int DeviceId, unsigned int SectionType, unsigned int,
                      char* Keyword, Nurvo__VpdItem* VpdItem, KyManuf__VpdWriteResponse& r)
{
    return Answer(s, "KyManuf:VpdWrite", r, [&](StandInDevice& d) {
        if (uint64_t result = d.ManufCheck(DeviceId))
            return result;
        // A missing VpdItem is passed on as an empty one, and a missing keyword as an empty
        // string.
        return d.VpdWrite(SectionType, Str(Keyword), Bytes(VpdItem));
    });
}

int KyManuf__VpdReadRaw(struct soap* s, unsigned int DeviceId, unsigned int SectionType, unsigned int,
                        unsigned int Offset, int Size, KyManuf__VpdReadRawResponse& r)
{
    return Answer(s, "KyManuf:VpdReadRaw", r, [&](StandInDevice& d) {
        if (uint64_t result = d.ManufCheck(DeviceId))
            return result;
        std::vector<uint8_t> data;
        // Offset and the signed Size are passed on as received, so the device has to do the bounds
        // check. Nothing is copied into the answer unless it reports success.
        uint64_t result = d.VpdReadRaw(SectionType, Offset, Size, data);
        if (result == NURVO_OK)
            Fill(s, r.VpdData, data);
        return result;
    });
}

int KyManuf__VpdWriteRaw(struct soap* s, unsigned int DeviceId, unsigned int SectionType, unsigned int,
                         unsigned int Offset, Nurvo__Buffer* VpdData, KyManuf__VpdWriteRawResponse& r)
{
    return Answer(s, "KyManuf:VpdWriteRaw", r, [&](StandInDevice& d) {
        if (uint64_t result = d.ManufCheck(DeviceId))
            return result;
        // The number of bytes to write comes from the buffer itself; the request has no separate
        // size to compare it with.
        return d.VpdWriteRaw(SectionType, Offset, Bytes(VpdData));
    });
}

// ---- debug port

int KyDbg__ReadRegister(struct soap* s, unsigned int, unsigned int Offset,
                        KyDbg__ReadRegisterResponse& r)
{
    return Answer(s, "KyDbg:ReadRegister", r, [&](StandInDevice& d) {
        // The debug port checks no handle: the first argument is unnamed and unused, so registers
        // can be read without any Attach. The device call returns a plain value, which is why the
        // body reports NURVO_OK itself.
        r.Value = d.ReadRegister(Offset);
        return uint64_t(NURVO_OK);
    });
}

int KyDbg__WriteRegister(struct soap* s, unsigned int, unsigned int Offset, unsigned int Value,
                         KyDbg__WriteRegisterResponse& r)
{
    return Answer(s, "KyDbg:WriteRegister", r, [&](StandInDevice& d) {
        // Takes effect without a handle check, as with ReadRegister, and on the device this
        // listener belongs to.
        d.WriteRegister(Offset, Value);
        return uint64_t(NURVO_OK);
    });
}

int KyDbg__RegisterCmd(struct soap* s, unsigned int, KyDbg__RegisterAr* CmdIn,
                       KyDbg__RegisterCmdResponse& r)
{
    return Answer(s, "KyDbg:RegisterCmd", r, [&](StandInDevice& d) {
        std::vector<uint8_t> out;
        // The command block is passed as raw bytes and only the device interprets it. A missing
        // block becomes an empty one, and output is returned only on success.
        const uint64_t result = d.RegisterCmd(Bytes(CmdIn), out);
        if (result == NURVO_OK)
            Fill(s, r.CmdOut, out);
        return result;
    });
}

// The discovery messages travel over UDP, never to the HTTP ports.
int wsd__Hello(struct soap*, struct wsd__HelloType)
{
    // The generated dispatcher refers to a function for each operation, so these must exist for
    // the program to link. They bypass Answer, so such a request over HTTP is neither passed to
    // Before nor affected by the hooks; gSOAP reports it as a method that is not implemented.
    return SOAP_NO_METHOD;
}

int wsd__Bye(struct soap*, struct wsd__ByeType)
{
    return SOAP_NO_METHOD;
}

int wsd__Probe(struct soap*, struct wsd__ProbeType)
{
    return SOAP_NO_METHOD;
}

int wsd__ProbeMatches(struct soap*, struct wsd__ProbeMatchType)
{
    return SOAP_NO_METHOD;
}

} // namespace NurvoSoap
