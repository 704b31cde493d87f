// The network-device layer: connection, device information and display,
// properties, I/O configuration, exclusive access, I2C, registers, EEPROM
// protection, manufacturing operations, VPD and the channel attach.
#include "NetDevice/ZepHal.h"

#include "Device/DeviceCodes.h"
#include "NetDevice/ZepInpHandler.h"
#include "NetDevice/ZepOutpHandler.h"

#include <cstdio>
#include <cstring>
#include <new>

using namespace DeviceCodes;

namespace {

// TCP ports of the device's service: device and channel ports, then the
// manufacturing and debug ports.
constexpr int DevicePortNumber = 8000;
// Only the debug endpoint is built with this port here; the device, input and output endpoints use
// 8000.
constexpr int ServicePortNumber = 8001;

// I/O-configuration codes beyond the device base's.
constexpr int GROUP_TSRATESEL = 8;
constexpr int GROUP_GENLOCKED = 15;
constexpr int VALUE_ASI = 34;
constexpr int VALUE_DEMOD = 37;
constexpr int VALUE_INTTSRATE = 109;

// The device port's I/O-direction codes.
constexpr int DIR_DISABLED = 0;
// IoConfigGet turns these codes into the VALUE_ ones and IoConfigSet turns them back; in both, a
// value without a counterpart gives NURVO_E_DEV_DRIVER.
constexpr int DIR_INPUT = 1;
constexpr int DIR_OUTPUT = 2;
constexpr int DIR_DBLBUF = 3;
constexpr int DIR_LOOPTHR = 7;

// Also sizes the stack buffer in I2cWrite, which adds one byte for the terminator.
constexpr int MaxI2cLength = 512;

// The register type of every debug-port request.
constexpr uint32_t RegisterType = 0;

// Register command lists of the EEPROM protection (32-bit values
// little-endian): write 0x84 with the values, then read 0x88.
const uint8_t ProtectCommandBytes[20] = {
    0x12, 0x02, 0x84, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x01, 0x88, 0, 0, 0,
};
const uint8_t ProtectClearCommandBytes[40] = {
    0x12, 0x07, 0x84, 0, 0, 0, 13, 0, 0, 0, 3, 0, 0, 0, 5, 0, 0, 0, 15, 0,
    0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 12, 0, 0, 0, 0x01, 0x01, 0x88, 0, 0, 0,
};

// Tells which device results callers may see unchanged. The ranges have gaps on purpose of the
// check: 4106, 4128 and 4180 are not in the list and are left to ZepToKyError.
bool InList(uint32_t value)
{
    return value <= 1 || (value >= 4096 && value <= 4105) || (value >= 4107 && value <= 4127)
        || (value >= 4129 && value <= 4179) || (value >= 4181 && value <= 4184) || value == 4191
        || value == 4213 || value == 4219 || value == 4224 || value == 4238 || value == 4277;
}

} // namespace

// A model of this family without EEPROM protection.
const int ZepHal::UnprotectedEepromModel = 3121;

// Every client object exists from here on, so the attach flags, not null pointers, tell what is
// connected.
ZepHal::ZepHal()
    : m_pDeviceRpc(new KyDeviceRpc), m_pOutpRpc(new KyOutpChannelRpc),
      m_pInpRpc(new KyInpChannelRpc), m_pSvcClient(new ZepSvcClient), m_pManuf(new ZepManuf),
      m_pDebugRpc(new KyDebugRpc)
{
    // No type is known until Open has read the device's descriptor.
    m_TypeNumber = -1;
}

ZepHal::~ZepHal()
{
    Close();
}

// Results in the list pass unchanged, 4128 becomes NURVO_E_INVALID_ROLLOFF and all others become
// NURVO_E_INTERNAL; 4106, for example, reaches the caller as an internal error.
NURVO_RESULT ZepHal::ZepToKyError(uint32_t result)
{
    if (InList(result))
        return result;
    return result == 4128 ? NURVO_E_INVALID_ROLLOFF : NURVO_E_INTERNAL;
}

// Folds the two outcomes of a remote call into one: the transport's (call) and the device's
// (result). The device's counts only when call is 0. It is taken by reference because callers
// write the remote call and its output variable as arguments of the same expression; by value, it
// could be read before the call has filled it.
NURVO_RESULT ZepHal::Mapped(int call, const uint32_t& result)
{
    if (call == ZepRpc::NoContext)
        return static_cast<NURVO_RESULT>(call);
    return call != 0 ? NURVO_E_COMMUNICATION : ZepToKyError(result);
}

// The buffer must hold at least 1000 bytes, the limit given to snprintf.
void ZepHal::SetEndpoint(char* endpoint, int port)
{
    std::snprintf(endpoint, 1000, "http://%d.%d.%d.%d:%d", m_Ip[0], m_Ip[1], m_Ip[2], m_Ip[3],
                  port);
}

//-----------------------------------------------------------------------------
// Connection

NURVO_RESULT ZepHal::Open(int, int, bool)
{
    // This layer opens by IPv4 address, through the overload below.
    return NURVO_E_NOT_SUPPORTED;
}

// Connects in a fixed order: endpoints, service client, device attach, then the descriptor that
// supplies the identity. A failure at any step is returned and leaves the layer marked as not
// attached.
NURVO_RESULT ZepHal::Open(const unsigned char* ip)
{
    // Comes before the address is overwritten, because detaching from a device opened earlier
    // still needs its endpoint and handle.
    Close();
    std::memcpy(m_Ip, ip, sizeof(m_Ip));
    SetEndpoint(m_DeviceEndpoint, DevicePortNumber);
    m_pDeviceRpc->SetEndpoint(m_DeviceEndpoint);
    SetEndpoint(m_DebugEndpoint, ServicePortNumber);
    m_pDebugRpc->SetEndpoint(m_DebugEndpoint);

    NURVO_RESULT result = m_pSvcClient->InitClient();
    if (NurvoFailed(result))
        return result;
    // Starts as a failure, here and in the other calls, so that a call that leaves it unfilled
    // cannot look like a success.
    uint32_t device = NURVO_E_COMMUNICATION;
    const int call = m_pDeviceRpc->Attach(device, m_DeviceHandle);
    if (call != 0)
        return call == ZepRpc::NoContext ? static_cast<NURVO_RESULT>(call) : NURVO_E_COMMUNICATION;
    // Unlike results that go through Mapped, the device's own failure code is returned here as it
    // came.
    if (NurvoFailed(device))
        return device;
    m_DeviceAttached = true;

    NurvoService::ZepListEntry entry;
    result = GetDeviceInfo(entry);
    if (NurvoFailed(result))
    {
        // The attach is undone here, and the detach's result is ignored so that the caller gets
        // the error that caused it.
        m_DeviceAttached = false;
        uint32_t ignored = 0;
        m_pDeviceRpc->Detach(m_DeviceHandle, ignored);
        return result;
    }
    // Property, capability, VPD and exclusive-access calls pass these values on, so they depend on
    // a successful Open.
    m_TypeNumber = static_cast<int>(entry.m_TypeNumber);
    m_FirmwareVersion = static_cast<int>(entry.m_FirmwareVersion);
    m_Serial = entry.m_Serial;
    return NURVO_OK;
}

// The channels are closed before the device they belong to is detached. The service client is
// closed even when the detach fails, and a failure to close it takes precedence over the detach's
// result.
NURVO_RESULT ZepHal::Close()
{
    NURVO_RESULT result = CloseInp();
    result = CloseOutp();
    if (!m_DeviceAttached)
        return result;
    // Cleared before the detach, so a detach that fails is not tried again by a later Close or the
    // destructor.
    m_DeviceAttached = false;
    uint32_t device = NURVO_E_COMMUNICATION;
    result = Mapped(m_pDeviceRpc->Detach(m_DeviceHandle, device), device);
    const NURVO_RESULT closed = m_pSvcClient->CloseClient();
    return NurvoFailed(closed) ? closed : result;
}

// Makes a separate layer with its own connection to the same device and attaches the channel in
// the direction the port is configured for. On every failure clone stays null.
NURVO_RESULT ZepHal::Clone(IKyHal*& clone, int port, bool exclusive)
{
    clone = nullptr;
    if (exclusive)
        return NURVO_E_NOT_SUPPORTED;
    // Holds the new layer until all steps have succeeded; an early return destroys it, which
    // closes whatever it had opened.
    std::unique_ptr<ZepHal> layer(new (std::nothrow) ZepHal);
    if (!layer)
        return NURVO_E_OUT_OF_MEM;
    layer->m_TypeNumber = m_TypeNumber;
    layer->m_FirmwareVersion = m_FirmwareVersion;
    layer->m_Serial = m_Serial;
    NURVO_RESULT result = layer->Open(m_Ip);
    if (NurvoFailed(result))
        return result;
    KyIoConfig config;
    // Ports count from 0 in this layer's channel calls but from 1 in an I/O configuration, so port
    // 0 is asked for as 1.
    config.m_Port = port + 1;
    config.m_Group = GROUP_IODIR;
    result = layer->IoConfigGet(&config, 1);
    if (NurvoFailed(result))
        return result;
    result = layer->InitPort(port, false, config.m_Value);
    if (NurvoFailed(result))
        return result;
    // Ownership passes to the caller.
    clone = layer.release();
    return result;
}

// Attaches the channel on a port counted from 0. An input with CAP_DEMOD is attached through the
// background service; other inputs, and outputs, are attached at the device itself, whose ports
// count from 1. Directions other than VALUE_INPUT and VALUE_OUTPUT are refused.
NURVO_RESULT ZepHal::InitPort(int port, bool probeOnly, int direction)
{
    m_Port = port;
    if (direction == VALUE_INPUT)
    {
        SetEndpoint(m_InpEndpoint, DevicePortNumber);
        m_pInpRpc->SetEndpoint(m_InpEndpoint);
        bool demod = false;
        NURVO_RESULT result;
        // A capability query that fails counts as no demodulator, and the input is then attached
        // directly.
        if (!NurvoFailed(HasCap("CAP_DEMOD", port, demod)) && demod)
        {
            result = m_pSvcClient->Attach(m_Ip, m_Serial, port, m_InpHandle, m_ServiceAttachId);
            m_InpThroughService = true;
        }
        else
        {
            uint32_t device = NURVO_E_COMMUNICATION;
            result = Mapped(m_pInpRpc->Attach(port + 1, probeOnly, device, m_InpHandle), device);
        }
        if (result == NURVO_OK)
            m_InpAttached = true;
        return result;
    }
    if (direction != VALUE_OUTPUT)
        return NURVO_E_NOT_SUPPORTED;
    SetEndpoint(m_OutpEndpoint, DevicePortNumber);
    m_pOutpRpc->SetEndpoint(m_OutpEndpoint);
    uint32_t device = NURVO_E_COMMUNICATION;
    const NURVO_RESULT result =
        Mapped(m_pOutpRpc->Attach(port + 1, probeOnly, device, m_OutpHandle), device);
    if (NurvoFailed(result))
        return result;
    // A probe only asks whether the attach is possible, so the handle is given back at once. The
    // detach's result does not change the answer.
    if (probeOnly)
    {
        uint32_t ignored = 0;
        m_pOutpRpc->Detach(m_OutpHandle, ignored);
    }
    else
        m_OutpAttached = true;
    return result;
}

//-----------------------------------------------------------------------------
// Device information and display

NURVO_RESULT ZepHal::GetDeviceInfo(NurvoService::ZepListEntry& entry)
{
    // This request takes no device handle, whereas the display calls below do and so need an
    // attached device.
    uint32_t device = NURVO_E_COMMUNICATION;
    return Mapped(m_pDeviceRpc->GetDescriptor(device, entry), device);
}

NURVO_RESULT ZepHal::DisplayNameGet(char* name)
{
    uint32_t device = NURVO_E_COMMUNICATION;
    return Mapped(m_pDeviceRpc->GetDisplayName(m_DeviceHandle, device, name), device);
}

NURVO_RESULT ZepHal::DisplayNameSet(const char* name)
{
    uint32_t device = NURVO_E_COMMUNICATION;
    return Mapped(m_pDeviceRpc->SetDisplayName(m_DeviceHandle, name, device), device);
}

NURVO_RESULT ZepHal::FlashDisplay(int numFlashes, int onTime, int offTime)
{
    uint32_t device = NURVO_E_COMMUNICATION;
    return Mapped(m_pDeviceRpc->FlashDisplay(m_DeviceHandle, numFlashes, onTime, offTime, device),
                  device);
}

//-----------------------------------------------------------------------------
// I2C

NURVO_RESULT ZepHal::I2cRead(int, int address, char* buffer, int length)
{
    // The port argument is ignored: the request is made with the device's handle.
    if (length > MaxI2cLength)
        return NURVO_E_INVALID_SIZE;
    uint32_t device = NURVO_E_COMMUNICATION;
    return Mapped(m_pDeviceRpc->I2CRead(m_DeviceHandle, address, length, device, buffer), device);
}

NURVO_RESULT ZepHal::I2cWrite(int, int address, char* buffer, int length)
{
    if (length > MaxI2cLength)
        return NURVO_E_INVALID_SIZE;
    // The length bounds the copy below, so a negative one is refused first. A null buffer is
    // accepted with length 0 and sends an empty text.
    if (length < 0 || (length > 0 && buffer == nullptr))
        return NURVO_E_INVALID_ARG;
    // The port sends text: a zero byte would end the data early.
    char text[MaxI2cLength + 1];
    for (int i = 0; i < length; i++)
    {
        // The data is refused before anything is sent, so the device never gets part of it.
        if (buffer[i] == '\0')
            return NURVO_E_INVALID_ARG;
        text[i] = buffer[i];
    }
    // At the full length of 512 this writes index 512, the extra byte of the array.
    text[length] = '\0';
    uint32_t device = NURVO_E_COMMUNICATION;
    return Mapped(m_pDeviceRpc->I2CWrite(m_DeviceHandle, address, length, text, device), device);
}

// Takes only port -1, then reorders the arguments for the overload above. The two overloads differ
// in where the buffer stands in the argument list, so a swapped argument can select the other one.
NURVO_RESULT ZepHal::I2cRead(int address, char* buffer, int length, int port)
{
    if (port != -1)
        return NURVO_E_INVALID_ARG;
    return I2cRead(port, address, buffer, length);
}

NURVO_RESULT ZepHal::I2cWrite(int address, char* buffer, int length, int port)
{
    if (port != -1)
        return NURVO_E_INVALID_ARG;
    return I2cWrite(port, address, buffer, length);
}

//-----------------------------------------------------------------------------
// Registers

NURVO_RESULT ZepHal::RegRead(uint32_t offset, uint32_t& value)
{
    uint32_t device = NURVO_E_COMMUNICATION;
    return Mapped(m_pDebugRpc->ReadRegister(RegisterType, offset, device, value), device);
}

// Masks first, then shifts down: a register of 0xABCD with mask 0x0FF0 and shift 4 gives 0xBC.
NURVO_RESULT ZepHal::RegReadMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                   uint32_t& value)
{
    const NURVO_RESULT result = RegRead(offset, value);
    // Shifting a 32-bit value by 32 or more is undefined in C++, so such a shift gives 0.
    value = shift < 32 ? (value & mask) >> shift : 0;
    return result;
}

NURVO_RESULT ZepHal::RegWrite(uint32_t offset, uint32_t value)
{
    uint32_t device = NURVO_E_COMMUNICATION;
    return Mapped(m_pDebugRpc->WriteRegister(RegisterType, offset, value, device), device);
}

// Changes only the bits in mask, by a read and a separate write. With a register of 0xABCD, mask
// 0x00F0, shift 4 and value 5, rest is 0xAB0D, the field is 0x0050 and 0xAB5D is written. Bits of
// value that fall outside the mask are dropped.
NURVO_RESULT ZepHal::RegWriteMasked(uint32_t offset, uint32_t mask, uint32_t shift,
                                    uint32_t value)
{
    uint32_t rest = 0;
    const NURVO_RESULT result = RegReadMasked(offset, ~mask, 0, rest);
    // Without the other bits nothing may be written, since they would be overwritten with zeros.
    if (NurvoFailed(result))
        return result;
    const uint32_t field = shift < 32 ? (value << shift) & mask : 0;
    return RegWrite(offset, field | rest);
}

NURVO_RESULT ZepHal::RegisterCmd(uint8_t* command, uint32_t length, uint8_t* reply,
                                 uint32_t& replyLength)
{
    uint32_t device = NURVO_E_COMMUNICATION;
    return Mapped(m_pDebugRpc->RegisterCmd(RegisterType, command, length, device, reply,
                                           replyLength),
                  device);
}

// Runs a register command list and gives the first four reply bytes as a signed little-endian
// word, so that callers can test bit 31 by its sign: the bytes 0, 0, 0, 0x80 give a negative
// number. A reply that is not filled in reads as 0.
NURVO_RESULT ZepHal::ProtectCommand(const uint8_t* command, uint32_t length, int32_t& firstWord)
{
    uint8_t reply[4] = {};
    uint32_t replyLength = sizeof(reply);
    const NURVO_RESULT result =
        RegisterCmd(const_cast<uint8_t*>(command), length, reply, replyLength);
    // Each byte is widened to unsigned before the shift, because a top byte of 0x80 or more would
    // not fit a signed int when shifted by 24.
    firstWord = static_cast<int32_t>(static_cast<uint32_t>(reply[0])
                                     | (static_cast<uint32_t>(reply[1]) << 8)
                                     | (static_cast<uint32_t>(reply[2]) << 16)
                                     | (static_cast<uint32_t>(reply[3]) << 24));
    return result;
}

NURVO_RESULT ZepHal::EepromProtect()
{
    // A model without protection reports success without being contacted.
    if (m_TypeNumber == UnprotectedEepromModel)
        return NURVO_OK;
    int32_t firstWord = 0;
    const NURVO_RESULT result =
        ProtectCommand(ProtectCommandBytes, sizeof(ProtectCommandBytes), firstWord);
    if (result != NURVO_OK)
        return result;
    // Bit 31 set in the word read back means locked here; EepromProtectClear reads the same bit
    // the opposite way.
    return firstWord < 0 ? NURVO_E_LOCKED : NURVO_OK;
}

NURVO_RESULT ZepHal::EepromProtectClear()
{
    if (m_TypeNumber == UnprotectedEepromModel)
        return NURVO_OK;
    int32_t firstWord = 0;
    const NURVO_RESULT result =
        ProtectCommand(ProtectClearCommandBytes, sizeof(ProtectClearCommandBytes), firstWord);
    // Both 0 and 1 go on to the sign test, whereas EepromProtect stops at anything but NURVO_OK.
    if (result > 1)
        return result;
    // A negative word is the success case here, so a reply left at zeros gives NURVO_E_LOCKED.
    return firstWord < 0 ? NURVO_OK : NURVO_E_LOCKED;
}

//-----------------------------------------------------------------------------
// Manufacturing port

NURVO_RESULT ZepHal::Manuf(ZepManuf*& manuf)
{
    // The layer keeps ownership, so callers must not delete the object. It is handed out even when
    // the attach below fails, which is why they check the result before using it.
    manuf = m_pManuf.get();
    // The port is attached on first use and then reused, so a layer that needs no manufacturing
    // operation does not connect to it.
    if (manuf->IsAttached())
        return NURVO_OK;
    return manuf->AttachToIpAddr(m_Ip);
}

// The argument is pasted behind "manuf->", so it must be a method call with its arguments. Both
// paths return, so a statement after the macro would not run.
#define ZEP_HAL_MANUF(call)                                                                       \
    do                                                                                            \
    {                                                                                             \
        ZepManuf* manuf = nullptr;                                                                \
        const NURVO_RESULT attached = Manuf(manuf);                                               \
        if (NurvoFailed(attached))                                                                \
            return attached;                                                                      \
        return manuf->call;                                                                       \
    } while (0)

NURVO_RESULT ZepHal::ExecuteTest(uint32_t command, uint32_t argument, uint32_t flags,
                                 uint32_t& code)
{
    ZEP_HAL_MANUF(ExecuteTest(command, argument, flags, code));
}

NURVO_RESULT ZepHal::GetApplication(uint32_t& application)
{
    ZEP_HAL_MANUF(GetApplication(application));
}

NURVO_RESULT ZepHal::SetApplication(uint32_t application, uint32_t flags)
{
    ZEP_HAL_MANUF(SetApplication(application, flags));
}

NURVO_RESULT ZepHal::UploadFirmware(uint8_t* image, uint32_t length, uint32_t address,
                                    uint32_t& written)
{
    ZEP_HAL_MANUF(UploadFirmware(image, length, address, written));
}

//-----------------------------------------------------------------------------
// Properties

NURVO_RESULT ZepHal::PropertyGet(const char* name, KyPropScope scope, _KyPropertyValueType,
                                 uint64_t& value)
{
    // A scope that names a firmware variant is not handled; -1 is the one value accepted.
    if (scope.m_FwVariant != -1)
        return NURVO_E_NOT_IMPLEMENTED;
    // A type number of -1 in the scope stands for this device's own type.
    const int typeNumber = scope.m_TypeNumber == -1 ? m_TypeNumber : scope.m_TypeNumber;
    _KyPropertyValueType valueType = PROPERTY_VALUE_TYPE_INT;
    int where = 0;
    uint64_t read = 0;
    // The firmware version is the device's own, not the scope's, in contrast to the text overload
    // below.
    const NURVO_RESULT result = m_pSvcClient->PropertyGet(name, typeNumber, m_FirmwareVersion, 0,
                                                          scope.m_Port, read, valueType, where);
    // On failure value is left as the caller set it.
    if (!NurvoFailed(result))
        value = read;
    return result;
}

NURVO_RESULT ZepHal::PropertyGet(const char* name, KyPropScope scope, char* buffer, int& length)
{
    if (scope.m_FwVariant != -1)
        return NURVO_E_NOT_IMPLEMENTED;
    const int typeNumber = scope.m_TypeNumber == -1 ? m_TypeNumber : scope.m_TypeNumber;
    int where = 0;
    // Here the qualifier and the firmware version come from the scope; only the type number falls
    // back to the device's.
    const NURVO_RESULT result = m_pSvcClient->PropertyGet(
        typeNumber, scope.m_Qualifier, scope.m_FwVersion, name, scope.m_Port, buffer, length, where);
    // Any result that is not a failure is reported as plain NURVO_OK.
    return NurvoFailed(result) ? result : NURVO_OK;
}

// Tells whether the device has a capability on a port counted from 0. Since present is false after
// any failure, a caller that ignores the result takes a failed query as "not there"; the
// I/O-configuration methods check it and accept only NURVO_E_NOT_FOUND as that answer.
NURVO_RESULT ZepHal::HasCap(const char* name, int port, bool& present)
{
    present = false;
    uint64_t value = 0;
    const NURVO_RESULT result =
        PropertyGet(name, KyPropScope(port), PROPERTY_VALUE_TYPE_BOOL, value);
    if (!NurvoFailed(result))
        present = value != 0;
    return result;
}

//-----------------------------------------------------------------------------
// I/O configuration

NURVO_RESULT ZepHal::IoConfigGet(KyIoConfig* configs, int count)
{
    NURVO_RESULT last = NURVO_OK;
    for (int i = 0; i < count; i++)
    {
        KyIoConfig& config = configs[i];
        // Reset for each entry, so that -1 marks what its group does not report and nothing from
        // the caller remains.
        config.m_SubValue = -1;
        config.m_ParXtra[0] = config.m_ParXtra[1] = -1;
        switch (config.m_Group)
        {
        case GROUP_IODIR:
        {
            uint32_t device = NURVO_E_COMMUNICATION;
            int code = -1, parXtra = -1;
            const int call =
                m_pDeviceRpc->GetIoConfig(m_DeviceHandle, config.m_Port, device, code, parXtra);
            // A call that did not get through ends the whole request at once.
            if (call != 0)
                return Mapped(call, device);
            last = ZepToKyError(device);
            if (NurvoFailed(last))
                break;
            switch (code)
            {
            case DIR_DISABLED:
                config.m_Value = VALUE_DISABLED;
                break;
            case DIR_INPUT:
                config.m_Value = config.m_SubValue = VALUE_INPUT;
                break;
            case DIR_OUTPUT:
                config.m_Value = config.m_SubValue = VALUE_OUTPUT;
                break;
            // Both are kinds of output: m_Value says output, m_SubValue says which of the two, and
            // the device's extra parameter goes to m_ParXtra[0].
            case DIR_DBLBUF:
            case DIR_LOOPTHR:
                config.m_Value = VALUE_OUTPUT;
                config.m_SubValue = code == DIR_DBLBUF ? VALUE_DBLBUF : VALUE_LOOPTHR;
                config.m_ParXtra[0] = parXtra;
                break;
            default:
                return NURVO_E_DEV_DRIVER;
            }
            break;
        }
        case GROUP_IOSTD:
        {
            bool asi = false, demod = false;
            // Configuration ports count from 1 and capability ports from 0. NURVO_E_NOT_FOUND only
            // means that the port lacks the capability, so CAP_DEMOD is tried next; with both
            // present, ASI is reported.
            NURVO_RESULT result = HasCap("CAP_ASI", config.m_Port - 1, asi);
            if (NurvoFailed(result) && result != NURVO_E_NOT_FOUND)
                return result;
            if (asi)
            {
                config.m_Value = VALUE_ASI;
                break;
            }
            result = HasCap("CAP_DEMOD", config.m_Port - 1, demod);
            if (NurvoFailed(result) && result != NURVO_E_NOT_FOUND)
                return result;
            if (!demod)
                return NURVO_E_NOT_SUPPORTED;
            config.m_Value = VALUE_DEMOD;
            break;
        }
        // This group and the three below have fixed answers, and the device is not asked.
        case GROUP_TSRATESEL:
            config.m_Value = VALUE_INTTSRATE;
            break;
        case GROUP_FAILSAFE:
        case GROUP_GENLOCKED:
        case GROUP_GENREF:
            config.m_Value = VALUE_FALSE;
            break;
        default:
            return NURVO_E_NOT_SUPPORTED;
        }
    }
    return last;
}

// Applies the entries in order and stops at the first failure; entries before it stay applied.
NURVO_RESULT ZepHal::IoConfigSet(KyIoConfig* configs, int count)
{
    for (int i = 0; i < count; i++)
    {
        const KyIoConfig& config = configs[i];
        // The standard of a port is not written. The entry succeeds when the port has the
        // capability that matches m_SubValue, and any other value is refused.
        if (config.m_Group == GROUP_IOSTD)
        {
            const char* cap = config.m_SubValue == VALUE_DEMOD ? "CAP_DEMOD"
                            : config.m_SubValue == VALUE_ASI   ? "CAP_ASI"
                                                               : nullptr;
            bool present = false;
            if (cap != nullptr)
            {
                const NURVO_RESULT result = HasCap(cap, config.m_Port - 1, present);
                if (NurvoFailed(result) && result != NURVO_E_NOT_FOUND)
                    return result;
            }
            if (!present)
                return NURVO_E_NOT_SUPPORTED;
            continue;
        }
        if (config.m_Group != GROUP_IODIR)
            return NURVO_E_NOT_SUPPORTED;
        int wanted;
        // The direction is chosen by m_SubValue, which tells the kinds of output apart.
        switch (config.m_SubValue)
        {
        case VALUE_DISABLED: wanted = DIR_DISABLED; break;
        case VALUE_INPUT: wanted = DIR_INPUT; break;
        case VALUE_OUTPUT: wanted = DIR_OUTPUT; break;
        case VALUE_DBLBUF: wanted = DIR_DBLBUF; break;
        case VALUE_LOOPTHR: wanted = DIR_LOOPTHR; break;
        default: return NURVO_E_DEV_DRIVER;
        }
        uint32_t device = NURVO_E_COMMUNICATION;
        int current = -1, parXtra = -1;
        // The present direction is read first, so that a port that already has the wanted one is
        // not written. Only the direction is compared.
        int call = m_pDeviceRpc->GetIoConfig(m_DeviceHandle, config.m_Port, device, current,
                                             parXtra);
        NURVO_RESULT result = Mapped(call, device);
        if (NurvoFailed(result))
            return result;
        if (current == wanted)
            continue;
        call = m_pDeviceRpc->SetIoConfig(m_DeviceHandle, config.m_Port, wanted,
                                         static_cast<int>(config.m_ParXtra[0]), device);
        result = Mapped(call, device);
        if (NurvoFailed(result))
            return result;
    }
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// Exclusive access

NURVO_RESULT ZepHal::ExclusiveAccess(int command, int port)
{
    // Command 3 tests whether the port passed in could be attached; the other commands act on
    // m_Port, the port of this layer's own channel. On ports with CAP_DEMOD the background service
    // decides in both cases.
    if (command != 3)
    {
        bool demod = false;
        HasCap("CAP_DEMOD", m_Port, demod);
        if (demod)
            return m_pSvcClient->ExclusiveAccess(m_Serial, m_Port, command, m_ServiceAttachId);
        // Without a demodulator, commands 1 and 2 succeed and do nothing.
        return command == 1 || command == 2 ? NURVO_OK : NURVO_E_NOT_SUPPORTED;
    }
    bool demod = false;
    HasCap("CAP_DEMOD", port, demod);
    if (demod)
    {
        // Remembered so that only a client opened for this request is closed again; one that was
        // already in use stays open.
        const bool wasInitialized = m_pSvcClient->CommandIfInitialized();
        if (!wasInitialized)
        {
            const NURVO_RESULT init = m_pSvcClient->InitClient();
            if (NurvoFailed(init))
                return init;
        }
        const NURVO_RESULT result =
            m_pSvcClient->ExclusiveAccess(m_Serial, port, 3, m_ServiceAttachId);
        if (!wasInitialized)
            m_pSvcClient->CloseClient();
        return result;
    }
    KyIoConfig config;
    config.m_Port = port + 1;
    config.m_Group = GROUP_IODIR;
    NURVO_RESULT result = IoConfigGet(&config, 1);
    if (NurvoFailed(result))
        return result;
    // Only a port configured as input or output has a channel to try.
    if (config.m_Value != VALUE_INPUT && config.m_Value != VALUE_OUTPUT)
        return NURVO_E_NOT_SUPPORTED;
    // A temporary layer makes the trial attach, so that this layer's port, handles and endpoints
    // stay as they are. It is never opened: InitPort needs just the address, the identity copied
    // below and an initialized service client. Its destructor closes it on return.
    std::unique_ptr<ZepHal> probe(new (std::nothrow) ZepHal);
    if (!probe)
        return NURVO_E_OUT_OF_MEM;
    std::memcpy(probe->m_Ip, m_Ip, sizeof(m_Ip));
    probe->m_TypeNumber = m_TypeNumber;
    probe->m_FirmwareVersion = m_FirmwareVersion;
    probe->m_Serial = m_Serial;
    result = probe->m_pSvcClient->InitClient();
    if (NurvoFailed(result))
        return result;
    return probe->InitPort(port, true, config.m_Value);
}

//-----------------------------------------------------------------------------
// VPD

uint32_t ZepHal::VpdSectionCode(int section)
{
    // Bits 1 and 2 of the section share code 2, while 4 and 8 keep their value: section 3 gives 2,
    // section 5 gives 6 and section 9 gives 10.
    uint32_t code = (section & 3) != 0 ? 2 : 0;
    if (section & 4)
        code += 4;
    if (section & 8)
        code += 8;
    return code;
}

NURVO_RESULT ZepHal::VpdReadItem(int section, const char* keyword, char* buffer, int& length,
                                 int port)
{
    if (port != -1 || section == 0)
        return NURVO_E_INVALID_ARG;
    // The caller's size is saved and length cleared, so that the error returns before the size
    // check report 0 bytes.
    const int wanted = length;
    length = 0;
    // Only a section with bit 1 set has a default item; for others a missing keyword is an error.
    if (keyword == nullptr && (section & 1))
        keyword = "VPDID";
    if (keyword == nullptr)
        return NURVO_E_KEYWORD;
    const uint32_t code = VpdSectionCode(section);
    // The item is read into a buffer of the largest size, so that its real length is known before
    // anything is copied to the caller.
    char item[ZepRpc::MaxVpdItem];
    int size = sizeof(item);
    NURVO_RESULT result;
    // Codes containing 8 are read through the manufacturing port. For the others the service is
    // asked first and the device only when the service does not have the item.
    if (code & 8)
    {
        ZepManuf* manuf = nullptr;
        result = Manuf(manuf);
        if (!NurvoFailed(result))
            result = manuf->VpdRead(code, keyword, item, size);
    }
    else
    {
        result = m_pSvcClient->VpdReadItem(m_Serial, static_cast<int>(code), keyword,
                                           reinterpret_cast<unsigned char*>(item), size);
        // Only these two results lead on to the device; another failure of the service is returned
        // as it is.
        if (result == NURVO_E_NOT_FOUND || result == NURVO_E_NO_SUCH_DATA)
        {
            uint32_t device = NURVO_E_COMMUNICATION;
            size = 0;
            const int call = m_pDeviceRpc->VpdRead(m_DeviceHandle, keyword, device, item, size);
            result = Mapped(call, device);
            // The cache is told of a found item and also of one the device says is absent. Other
            // failures prove neither and are not recorded.
            if (call == 0 && (device == NURVO_OK || device == NURVO_E_NOT_FOUND))
                m_pSvcClient->VpdUpdateCache(m_Serial, static_cast<int>(code),
                                             device == NURVO_OK, keyword,
                                             reinterpret_cast<unsigned char*>(item),
                                             device == NURVO_OK ? size : 0);
        }
    }
    if (NurvoFailed(result))
        return result;
    // The size was reported from outside, so it is checked against the local array before it
    // bounds the copy.
    if (size < 0 || size > ZepRpc::MaxVpdItem)
        return NURVO_E_BUF_TOO_SMALL;
    // Nothing is copied when the item does not fit: a caller with 10 bytes for a 16-byte item gets
    // length 10 and NURVO_E_EEPROM_READ. A length of 0 skips this check, so the buffer must then
    // take up to MaxVpdItem bytes.
    if (wanted != 0 && wanted < size)
    {
        length = wanted;
        return NURVO_E_EEPROM_READ;
    }
    std::memcpy(buffer, item, static_cast<size_t>(size));
    length = size;
    return result;
}

NURVO_RESULT ZepHal::VpdWriteItem(int section, const char* keyword, const char* value,
                                  uint32_t length, int, int port)
{
    if (port != -1 || section == 0)
        return NURVO_E_INVALID_ARG;
    const uint32_t code = VpdSectionCode(section);
    NURVO_RESULT result;
    // Only section 4 on its own is written through the device port. Section 5, for example, gives
    // code 6 and goes through the manufacturing port.
    if (code == 4)
    {
        uint32_t device = NURVO_E_COMMUNICATION;
        result = Mapped(m_pDeviceRpc->VpdWrite(m_DeviceHandle, keyword, value,
                                               static_cast<int>(length), device),
                        device);
    }
    else
    {
        ZepManuf* manuf = nullptr;
        result = Manuf(manuf);
        if (!NurvoFailed(result))
            result = manuf->VpdWrite(code, keyword, value, static_cast<int>(length));
    }
    // Cleared after a failure too, since a failed call does not prove that the device's data is
    // unchanged.
    m_pSvcClient->VpdClearCache(m_Serial);
    return result;
}

NURVO_RESULT ZepHal::VpdDeleteItem(int section, const char* keyword, int port)
{
    if (port != -1 || section == 0)
        return NURVO_E_INVALID_ARG;
    const uint32_t code = VpdSectionCode(section);
    NURVO_RESULT result;
    // Follows the same routing as VpdWriteItem, so an item is deleted through the port it is
    // written through.
    if (code == 4)
    {
        uint32_t device = NURVO_E_COMMUNICATION;
        result = Mapped(m_pDeviceRpc->VpdDelete(m_DeviceHandle, keyword, device), device);
    }
    else
    {
        ZepManuf* manuf = nullptr;
        result = Manuf(manuf);
        if (!NurvoFailed(result))
            result = manuf->VpdDelete(code, keyword);
    }
    m_pSvcClient->VpdClearCache(m_Serial);
    return result;
}

NURVO_RESULT ZepHal::VpdReadRaw(int section, uint8_t* buffer, uint32_t start, uint32_t& length,
                                int port)
{
    if (port != -1 || section == 0)
        return NURVO_E_INVALID_ARG;
    // Raw access uses the manufacturing port whatever the section; if that cannot be attached,
    // length keeps the caller's value.
    ZepManuf* manuf = nullptr;
    const NURVO_RESULT result = Manuf(manuf);
    if (NurvoFailed(result))
        return result;
    int size = static_cast<int>(length);
    const NURVO_RESULT read = manuf->VpdReadRaw(VpdSectionCode(section), start, buffer, size);
    // A negative size becomes 0, as the cast would otherwise turn it into a huge length.
    length = size < 0 ? 0 : static_cast<uint32_t>(size);
    return read;
}

NURVO_RESULT ZepHal::VpdWriteRaw(int section, const uint8_t* buffer, uint32_t start,
                                 uint32_t length, int port)
{
    if (port != -1 || section == 0)
        return NURVO_E_INVALID_ARG;
    ZepManuf* manuf = nullptr;
    NURVO_RESULT result = Manuf(manuf);
    if (NurvoFailed(result))
        return result;
    result = manuf->VpdWriteRaw(VpdSectionCode(section), start, buffer, static_cast<int>(length));
    // Raw bytes can change any item, so the device's cached items are dropped whatever the result.
    // The early returns above need no clearing because nothing was written.
    m_pSvcClient->VpdClearCache(m_Serial);
    return result;
}
