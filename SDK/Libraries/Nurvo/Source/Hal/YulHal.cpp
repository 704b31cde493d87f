/*
 * Carries out the HAL operations of the USB devices by turning them into requests to the kernel
 * driver. Open or Clone obtains a driver handle and Init then reads the register window bases and
 * board properties that later calls depend on. Synchronous operations pack their arguments into a
 * driver structure and pass through Request, while asynchronous ones go straight to the driver
 * object. Register calls on a window add its base and end in the general register calls. Latched
 * flags and cached control values live in the object and are dropped by Init and by a channel
 * reset.
 */
#include "Hal/YulHal.h"

#include "Hal/ModelTypes.h"
#include "Hal/RegBlock.h"
#include "Hal/Yul3xxFx3.h"
#include "Xp/XpUtil.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

// On this model transmit control goes through a driver request instead of the register code; see
// TxControlGet and TxControlSet.
const int YulHal::m_ModBlocksModel = ModelTypes::HERON;
// The one model for which ModPowerEnable runs its switch-on sequence.
const int YulHal::m_PowerStageModel = 215;
// Models on which ExclusiveAccess handles ports 0 and 1 as a pair.
const int YulHal::m_SharedExclAccessModels[2] = {245, 247};

namespace {

// The driver status that means "in use".
constexpr unsigned DriverStatusInUse = 0x1000A;

// Base of the USB 3 controller block.
constexpr uint32_t Fx3Base = 0x1000000;

// Power stage of the modulator that needs the switch-on sequence: the
// supply field (general register 0x30, bits 4-5) and the I2C command that
// enables the amplifier.
constexpr uint32_t PowerSupplyRegister = 0x30;
// The mask is in register position and the shift brings the field down to bit 0, so the value 3 is
// stored as 3 << 4 = 0x30, both bits set.
constexpr uint32_t PowerSupplyMask = 0x30;
constexpr uint32_t PowerSupplyShift = 4;
constexpr uint32_t PowerSupplyOn = 3;
constexpr int PowerStageI2cAddress = 0xCA;
constexpr int PowerStageWaitMs = 200;

// Longest VPD keyword the request can carry.
constexpr size_t MaxVpdKeyword = 15;

// The receive-flag bits of receive register 8 and their library flags.
constexpr uint32_t RxFlagsRegister = 0x08;
constexpr uint32_t RxStatusRegister = 0x04;
constexpr uint32_t TxFlagsRegister = 0x08;

// A name that fits the request's name field with its terminator.
bool NameFits(const char* name)
{
    return name != nullptr && std::strlen(name) < static_cast<size_t>(YUL_IOCTL_PROPERTY_NAME_SIZE);
}

// The copy has no bound of its own, so the name must have passed NameFits first. Filling the field
// with zeros beforehand supplies the terminator and keeps stale bytes out of the request.
void CopyName(char* field, const char* name)
{
    std::memset(field, 0, YUL_IOCTL_PROPERTY_NAME_SIZE);
    std::memcpy(field, name, std::strlen(name));
}

// Builds the part that the integer and the string property requests have in common. The filters
// are the qualifier and the firmware version of the scope; GetTable filters by the firmware
// variant instead and fills its own structure.
_YulIoctlGetStrPropertyInput PropertyInput(const char* name, const KyPropScope& scope)
{
    _YulIoctlGetStrPropertyInput input = {};
    input.m_TypeNumber = scope.m_TypeNumber;
    input.m_Filter[0] = scope.m_Qualifier;
    input.m_Filter[1] = scope.m_FwVersion;
    input.m_PortIndex = scope.m_Port;
    CopyName(input.m_Name, name);
    return input;
}

} // namespace

//-----------------------------------------------------------------------------
// Life cycle

YulHal::YulHal() : YulHal(Xp::Instance()->NewDriver(&_XpDriverIf::Yul)) {}

// The object takes over the driver and deletes it in the destructor. A null driver is accepted
// here; the operations check for it and answer NURVO_E_OUT_OF_RESOURCES. The value -1 marks a
// window base, a cached value or a board type as not known.
YulHal::YulHal(IXpDriver* driver)
    : m_OwnPort(-1),
      m_pDriver(driver),
      m_ModRegsBase(-1),
      m_RfRegsBase(-1),
      m_RxRegsBase(-1),
      m_TxRegsBase(-1),
      m_LatchedFlags(0),
      m_RxControlCache(-1),
      m_TxControlCache(-1),
      m_TxFifoSizeCache(-1),
      m_FanCount(0),
      m_FanType(-1),
      m_TempSensCount(0),
      m_TempSensType(-1)
{}

YulHal::~YulHal()
{
    // The handle is closed while the driver object still exists. Inside a destructor the call
    // resolves to this class's Close, whatever the derived type was.
    Close();
    delete m_pDriver;
}

// An object can be opened again: the earlier handle is closed first, even if the new open then
// fails. Init runs only when the driver returns exactly NURVO_OK.
NURVO_RESULT YulHal::Open(int index, int port, bool exclusive)
{
    Close();
    if (m_pDriver == nullptr)
        return NURVO_E_OUT_OF_RESOURCES;
    if (index < 0)
        return NURVO_E_NOT_FOUND;
    NURVO_RESULT result = m_pDriver->Open(static_cast<unsigned>(index), exclusive, true, nullptr, nullptr);
    if (result != NURVO_OK)
        return result;
    return Init(port, exclusive);
}

// Common second half of Open and Clone, run once the driver handle exists. The exclusive argument
// is not used, because the handle was already opened or cloned with that choice.
NURVO_RESULT YulHal::Init(int port, bool)
{
    // Values cached under an earlier handle may not hold for the new one, so the getters must read
    // again.
    m_RxControlCache = -1;
    m_TxControlCache = -1;
    m_TxFifoSizeCache = -1;
    m_OwnPort = port;
    m_LatchedFlags = 0;

    // The windows belong to a port; with a negative port there is none to look up.
    if (port >= 0)
    {
        const KyPropScope scope(port, -1, -1, 0, 0, -1);
        // Each row pairs a property name with the member that receives its value, so another
        // window needs only another row.
        const struct
        {
            const char* m_Name;
            int YulHal::*m_Base;
        } windows[] = {
            {"REGISTERS_TX", &YulHal::m_TxRegsBase},
            {"REGISTERS_RX", &YulHal::m_RxRegsBase},
            {"REGISTERS_MOD", &YulHal::m_ModRegsBase},
            {"REGISTERS_RF", &YulHal::m_RfRegsBase},
        };
        for (const auto& window : windows)
        {
            uint64_t value = 0;
            if (!NurvoFailed(PropertyGet(window.m_Name, scope, PROPERTY_VALUE_TYPE_INT, value)))
                this->*window.m_Base = static_cast<int>(value);
        }
    }

    // Port -1 asks for properties of the device as a whole rather than of one port.
    const KyPropScope device(-1, -1, -1, 0, 0, -1);
    const struct
    {
        const char* m_Name;
        int YulHal::*m_Field;
        int m_Absent;
    } board[] = {
        {"FAN_COUNT", &YulHal::m_FanCount, 0},
        {"FAN_TYPE", &YulHal::m_FanType, -1},
        {"TEMP_SENS_COUNT", &YulHal::m_TempSensCount, 0},
        {"TEMP_SENS_TYPE", &YulHal::m_TempSensType, -1},
    };
    // A board property that cannot be read is no error and gives the value in the third column.
    // Without TEMP_SENS_COUNT the count is 0, for example, and GetTemperature then refuses every
    // sensor number.
    for (const auto& entry : board)
    {
        uint64_t value = 0;
        bool found = !NurvoFailed(PropertyGet(entry.m_Name, device, PROPERTY_VALUE_TYPE_INT, value));
        this->*entry.m_Field = found ? static_cast<int>(value) : entry.m_Absent;
    }

    NURVO_RESULT result = CommonInit(port);
    if (NurvoFailed(result))
        return result;

    // The structure needs no initial value, since GetDeviceInfo either has it filled by the driver
    // or clears it. The members are set only on success, but a failure here still fails Init.
    _YulIoctlGetDevInfoOutput info;
    result = GetDeviceInfo(info);
    if (!NurvoFailed(result))
    {
        m_TypeNumber = info.m_TypeNumber;
        m_DeviceId = info.m_DeviceId;
    }
    return result;
}

// Without a driver there is nothing to close, which counts as success.
NURVO_RESULT YulHal::Close()
{
    return m_pDriver != nullptr ? m_pDriver->Close() : NURVO_OK;
}

// Makes a second HAL object on a cloned driver handle, with its own port, flags and caches. The
// caller owns the result; clone is null after a failure.
NURVO_RESULT YulHal::Clone(IKyHal*& clone, int port, bool exclusive)
{
    clone = nullptr;
    IXpDriver* driver = m_pDriver != nullptr ? m_pDriver->Clone(exclusive) : nullptr;
    if (driver == nullptr)
        return NURVO_E_OUT_OF_RESOURCES;
    YulHal* hal = new (std::nothrow) YulHal(driver);
    if (hal == nullptr)
    {
        // No HAL object has taken over the driver yet, so it must be deleted here.
        delete driver;
        return NURVO_E_OUT_OF_MEM;
    }
    NURVO_RESULT result = hal->Init(port, exclusive);
    if (NurvoFailed(result))
    {
        // From here on the HAL object owns the cloned driver; deleting the object closes and
        // deletes both.
        delete hal;
        return result;
    }
    clone = hal;
    return result;
}

// The way to the driver for the synchronous requests of this class. A null input is sent with size
// 0, and a null output passes no size at all. osError, when given, receives the system's own
// status, which ExclusiveAccessInt needs.
NURVO_RESULT YulHal::Request(unsigned code, const void* in, unsigned inSize, void* out, unsigned outSize,
                             unsigned* osError)
{
    if (m_pDriver == nullptr)
        return NURVO_E_OUT_OF_RESOURCES;
    // The driver gets a pointer to this local copy, so a size it writes back does not reach the
    // caller. Methods with replies of variable length rely on the count inside the reply instead.
    unsigned size = outSize;
    return m_pDriver->IoCtl(code, const_cast<void*>(in), in != nullptr ? inSize : 0, out,
                            out != nullptr ? &size : nullptr, osError);
}

//-----------------------------------------------------------------------------
// Driver identity and events

NURVO_RESULT YulHal::GetDeviceDriverVersion(int& major, int& minor, int& bugFix, int& build)
{
    // All four outputs are written in either case: on failure each of them is -1.
    _YulIoctlGetDriverVersionOutput version = {};
    NURVO_RESULT result = Request(YUL_IOCTL_GET_DRIVER_VERSION, nullptr, 0, &version, sizeof(version));
    if (NurvoFailed(result))
        version = {-1, -1, -1, -1};
    major = version.m_Major;
    minor = version.m_Minor;
    bugFix = version.m_BugFix;
    build = version.m_Build;
    return result;
}

NURVO_RESULT YulHal::GetDevicePath(std::vector<std::string>& paths)
{
    // With a driver present the list gets exactly one entry, even when the call fails, so callers
    // must check the result and not the size of the list.
    paths.clear();
    if (m_pDriver == nullptr)
        return NURVO_E_OUT_OF_RESOURCES;
    std::string path;
    NURVO_RESULT result = m_pDriver->GetDevicePath(path);
    paths.push_back(path);
    return result;
}

// On failure the structure is cleared, so a caller never works with a partly filled one.
NURVO_RESULT YulHal::GetDeviceInfo(_YulIoctlGetDevInfoOutput& info)
{
    NURVO_RESULT result = Request(YUL_IOCTL_GET_DEV_INFO, nullptr, 0, &info, sizeof(info));
    if (NurvoFailed(result))
        std::memset(&info, 0, sizeof(info));
    return result;
}

NURVO_RESULT YulHal::GetDeviceSubType(int& subType)
{
    int32_t value = 0;
    NURVO_RESULT result = Request(YUL_IOCTL_GET_DEV_SUBTYPE, nullptr, 0, &value, sizeof(value));
    subType = NurvoFailed(result) ? 0 : value;
    return result;
}

// Translates the library's event mask into the driver's. Library bit 2 becomes driver bit 0, bit 4
// becomes bit 1 and bit 31 stays in place; other bits are dropped. A mask of 0x14 thus becomes 3.
// The mask -1 is not translated but asks for all events.
NURVO_RESULT YulHal::EventsRegister(int mask)
{
    uint32_t driverMask = 0xFFFFFFFFu;
    if (mask != -1)
    {
        const uint32_t bits = static_cast<uint32_t>(mask);
        driverMask = ((bits >> 2) & 1) | (((bits >> 4) & 1) << 1) | (bits & 0x80000000u);
    }
    return Request(YUL_IOCTL_REGISTER_EVENTS, &driverMask, sizeof(driverMask), nullptr, 0);
}

NURVO_RESULT YulHal::EventsUnregister()
{
    return Request(YUL_IOCTL_UNREGISTER_EVENTS, nullptr, 0, nullptr, 0);
}

// First step of waiting for an event: it sets the code and buffer sizes of the request. IoCtlAsync
// then starts it, WaitIoCtl waits for it and EventsGetWaitGetResult decodes the reply.
NURVO_RESULT YulHal::PrepIoCtlEventsGetWait(IXpAsyncIoCtl* request)
{
    if (request == nullptr)
        return NURVO_E_INVALID_ARG;
    request->m_IoCtlCode = YUL_IOCTL_GET_EVENT;
    request->SetInputSize(0);
    request->SetOutputSize(sizeof(_YulIoctlGetEventOutput));
    return NURVO_OK;
}

// Turns a finished event request into the library's event number and values. The numbers 4 and 16
// are the same bits that EventsRegister takes in its mask. On an error none of the outputs is
// changed.
NURVO_RESULT YulHal::EventsGetWaitGetResult(IXpAsyncIoCtl* request, int& event, int& value1, int& value2)
{
    if (request == nullptr)
        return NURVO_E_INVALID_ARG;
    unsigned size = 0;
    const unsigned char* reply = request->GetOutputBuf(size);
    _YulIoctlGetEventOutput driver;
    // A reply shorter than a full record is refused before anything is read from it.
    if (reply == nullptr || size < sizeof(driver))
        return NURVO_E_DEV_DRIVER;
    // Copied out because the byte buffer need not be aligned for the structure.
    std::memcpy(&driver, reply, sizeof(driver));
    switch (driver.m_EventType)
    {
    case YUL_EVENT_TYPE_PORT:
        event = 16;
        // The driver counts ports from 0 and the library from 1, so driver port 0 is reported as
        // 1.
        value1 = driver.m_Value + 1;
        value2 = static_cast<int>(driver.m_Value2);
        return NURVO_OK;
    case YUL_EVENT_TYPE_DRIVER:
        // This type passes through under the driver's own number; value1 and value2 keep what the
        // caller had in them.
        event = static_cast<int>(YUL_EVENT_TYPE_DRIVER);
        return NURVO_OK;
    case YUL_EVENT_TYPE_POWER:
        if (driver.m_Value != 1 && driver.m_Value != 2)
            return NURVO_E_DEV_DRIVER;
        event = 4;
        // The two sides number the power states the other way round: 1 becomes 2 and 2 becomes 1.
        // Other values were refused above, and value2 is not written.
        value1 = driver.m_Value == 1 ? 2 : 1;
        return NURVO_OK;
    default:
        return NURVO_E_DEV_DRIVER;
    }
}

// Asynchronous requests do not pass through Request, since the request object carries its own code
// and buffers.
NURVO_RESULT YulHal::IoCtlAsync(IXpAsyncIoCtl* request)
{
    return m_pDriver != nullptr ? m_pDriver->IoCtlAsync(request) : NURVO_E_OUT_OF_RESOURCES;
}

NURVO_RESULT YulHal::CancelIoCtl(IXpAsyncIoCtl* request)
{
    return m_pDriver != nullptr ? m_pDriver->CancelIoCtl(request) : NURVO_E_OUT_OF_RESOURCES;
}

NURVO_RESULT YulHal::WaitIoCtl(IXpAsyncIoCtl* request)
{
    return m_pDriver != nullptr ? m_pDriver->WaitIoCtl(request) : NURVO_E_OUT_OF_RESOURCES;
}

NURVO_RESULT YulHal::WaitIoCtl(const std::vector<IXpAsyncIoCtl*>& requests, int& index)
{
    return m_pDriver != nullptr ? m_pDriver->WaitIoCtl(requests, index) : NURVO_E_OUT_OF_RESOURCES;
}

//-----------------------------------------------------------------------------
// The USB family's own operations

NURVO_RESULT YulHal::GetDataBufSize(int& size)
{
    // The question is about the port this object was opened for; size changes only on success.
    int32_t port = m_OwnPort;
    int32_t value = 0;
    NURVO_RESULT result = Request(YUL_IOCTL_GET_DATA_BUF_SIZE, &port, sizeof(port), &value, sizeof(value));
    if (!NurvoFailed(result))
        size = value;
    return result;
}

// Unlike GetDataBufSize this asks about the port the caller names, which need not be the object's
// own.
NURVO_RESULT YulHal::GetStateFlags(int port, int& flags)
{
    int32_t driverPort = port;
    int32_t value = 0;
    NURVO_RESULT result =
        Request(YUL_IOCTL_GET_STATE_FLAGS, &driverPort, sizeof(driverPort), &value, sizeof(value));
    if (!NurvoFailed(result))
        flags = value;
    return result;
}

NURVO_RESULT YulHal::SetRxMode(int mode, int second, int& reply)
{
    _YulIoctlSetRxModeInput input = {mode, second};
    int32_t value = 0;
    NURVO_RESULT result = Request(YUL_IOCTL_SET_RX_MODE, &input, sizeof(input), &value, sizeof(value));
    if (!NurvoFailed(result))
        reply = value;
    return result;
}

// Asks the driver which video standard it detects on the port and converts the code to the
// library's numbering. The variant is set to 0, and vidStd is untouched on failure.
NURVO_RESULT YulHal::HdDetectedVidStd(int port, KyVideoStandard& vidStd)
{
    _YulIoctlChannelCmdInput input = {YUL_CHAN_CMD_DETECTED_VIDSTD, port, 0};
    int32_t code = 0;
    // The input length is the one defined for this command, not the size of the structure, which
    // ExclusiveAccessInt sends whole because it needs the third field.
    NURVO_RESULT result = Request(YUL_IOCTL_CHANNEL_CMD, &input, YUL_CHAN_VIDSTD_INPUT_SIZE, &code, sizeof(code));
    if (NurvoFailed(result))
        return result;
    vidStd.m_VidStd = KyVidStd2NurvoVidStd(code);
    vidStd.m_Variant = 0;
    return NURVO_OK;
}

NURVO_RESULT YulHal::LoadPldFirmwareVariant(int variant)
{
    int32_t value = variant;
    return Request(YUL_IOCTL_LOAD_FW_VARIANT, &value, sizeof(value), nullptr, 0);
}

// The pairs are not copied into the request; it carries their address and length in bytes. The
// array must therefore stay valid until the call returns.
NURVO_RESULT YulHal::RegBulkWrite(KyAddrDataPair* pairs, int count)
{
    // The upper limit keeps the length in bytes within 32 bits: with pairs of 8 bytes, 0x1FFFFFFF
    // of them take 0xFFFFFFF8 bytes, and one more would wrap to 0.
    if (pairs == nullptr || count <= 0 || count > 0x1FFFFFFF)
        return NURVO_E_INVALID_ARG;
    _YulIoctlRegBulkWriteInput input = {};
    input.m_ArrayAddress = reinterpret_cast<uintptr_t>(pairs);
    input.m_ArrayLength = static_cast<uint32_t>(count) * YUL_ADDR_DATA_PAIR_SIZE;
    return Request(YUL_IOCTL_REG_BULK_WRITE, &input, sizeof(input), nullptr, 0);
}

NURVO_RESULT YulHal::TriggerWatchdog()
{
    return Request(YUL_IOCTL_TRIGGER_WATCHDOG, nullptr, 0, nullptr, 0);
}

// As in RegBulkWrite, the driver is given the address of the image, so the memory must stay valid
// during the call.
NURVO_RESULT YulHal::UploadFpgaFw(unsigned char* image, int length)
{
    if (image == nullptr || length <= 0)
        return NURVO_E_INVALID_ARG;
    _YulIoctlUploadFpgaFwInput input = {};
    input.m_ImageAddress = reinterpret_cast<uintptr_t>(image);
    input.m_Length = length;
    return Request(YUL_IOCTL_UPLOAD_FPGA_FW, &input, sizeof(input), nullptr, 0);
}

// Sends a vendor request on the control pipe in either direction. Towards the device, the data
// follows the header in one input buffer and length is not changed. Towards the host, length is
// the room in buffer on entry and the number of bytes received on success.
NURVO_RESULT YulHal::VendorRequest(unsigned char request, unsigned short value, unsigned short index,
                                   int direction, unsigned char* buffer, int& length)
{
    if (direction != YUL_VENDOR_TO_DEVICE && direction != YUL_VENDOR_TO_HOST)
        return NURVO_E_INVALID_ARG;
    // The length field of a USB control transfer has 16 bits, hence the limit of 0xFFFF. A null
    // buffer is accepted only when there is no data.
    if (length < 0 || length > 0xFFFF || (length > 0 && buffer == nullptr))
        return NURVO_E_INVALID_ARG;
    _YulIoctlVendorRequestInput header = {};
    header.m_Request = request;
    header.m_Value = value;
    header.m_Index = index;
    header.m_Direction = direction;
    header.m_Length = length;

    const size_t size = static_cast<size_t>(length);
    if (direction == YUL_VENDOR_TO_DEVICE)
    {
        // Header and data must be contiguous, because the driver takes a single input buffer.
        std::unique_ptr<unsigned char[]> in(new (std::nothrow) unsigned char[sizeof(header) + size]);
        if (!in)
            return NURVO_E_OUT_OF_MEM;
        std::memcpy(in.get(), &header, sizeof(header));
        if (size > 0)
            std::memcpy(in.get() + sizeof(header), buffer, size);
        uint32_t unused = 0;
        return Request(YUL_IOCTL_VENDOR_REQUEST, in.get(), static_cast<unsigned>(sizeof(header) + size), &unused,
                       sizeof(unused));
    }

    // The reply is a header that starts with a 32-bit byte count, followed by the data. The buffer
    // starts out zeroed, so bytes the driver leaves unwritten read as 0.
    std::unique_ptr<unsigned char[]> reply(new (std::nothrow) unsigned char[YUL_VENDOR_REPLY_HDR_SIZE + size]());
    if (!reply)
        return NURVO_E_OUT_OF_MEM;
    NURVO_RESULT result = Request(YUL_IOCTL_VENDOR_REQUEST, &header, sizeof(header), reply.get(),
                                  static_cast<unsigned>(YUL_VENDOR_REPLY_HDR_SIZE + size));
    if (NurvoFailed(result))
        return result;
    uint32_t count = 0;
    std::memcpy(&count, reply.get(), sizeof(count));
    // The count comes from the reply, so it is checked before it sets the size of a copy. A larger
    // one would run past both the reply and the caller's buffer. In that case length keeps its old
    // value.
    if (count > static_cast<uint32_t>(length))
        return NURVO_E_BUF_TOO_SMALL;
    if (count > 0)
        std::memcpy(buffer, reply.get() + YUL_VENDOR_REPLY_HDR_SIZE, count);
    length = static_cast<int>(count);
    return result;
}

//-----------------------------------------------------------------------------
// Device operations

NURVO_RESULT YulHal::RebootFirmware(int delay)
{
    // The request has no field for a delay, so only an immediate reboot can be asked for.
    if (delay != 0)
        return NURVO_E_INVALID_ARG;
    return Request(YUL_IOCTL_REBOOT_FIRMWARE, nullptr, 0, nullptr, 0);
}

NURVO_RESULT YulHal::PowerCtrl(bool on, int second)
{
    _YulIoctlPowerCtrlInput input = {on ? 1 : 0, second};
    return Request(YUL_IOCTL_POWER_CTRL, &input, sizeof(input), nullptr, 0);
}

// Switches on the power stage of one model in a fixed order: supply, wait, amplifier command over
// I2C, wait, driver request. Switching off and other models do nothing and succeed. When the
// sequence runs to its end, the call blocks for at least 400 ms.
NURVO_RESULT YulHal::ModPowerEnable(bool enable)
{
    if (!enable || !IsModel(m_PowerStageModel))
        return NURVO_OK;
    uint32_t supply = 0;
    NURVO_RESULT result = RegReadMasked(PowerSupplyRegister, PowerSupplyMask, PowerSupplyShift, supply);
    if (NurvoFailed(result))
        return result;
    // The supply field already reads as on, so the waits and commands are skipped.
    if (supply == PowerSupplyOn)
        return NURVO_OK;
    result = RegWriteMasked(PowerSupplyRegister, PowerSupplyMask, PowerSupplyShift, PowerSupplyOn);
    if (NurvoFailed(result))
        return result;
    // The supply gets time to settle before the amplifier is addressed, and the amplifier gets the
    // same time before the driver goes on.
    XpUtil::Sleep(PowerStageWaitMs);
    // 0xA4 is 164, beyond the range of a signed char, so without the cast the braces would reject
    // it as narrowing.
    char command[2] = {0x20, static_cast<char>(0xA4)};
    result = I2cWrite(-1, PowerStageI2cAddress, command, sizeof(command));
    if (NurvoFailed(result))
        return result;
    XpUtil::Sleep(PowerStageWaitMs);
    result = Request(YUL_IOCTL_MOD_POWER_STAGE_ON, nullptr, 0, nullptr, 0);
    return NurvoFailed(result) ? result : NURVO_OK;
}

NURVO_RESULT YulHal::GetFanSpeed(int, int&)
{
    return NURVO_E_NOT_SUPPORTED;
}

// A sensor number outside the count read by Init is an invalid argument, which is checked before
// the sensor type. Only sensor type 1 is served, through the USB 3 controller block. That block
// knows sensors 0 and 1 and refuses higher numbers even if the count allows them.
NURVO_RESULT YulHal::GetTemperature(int sensor, int& temperature)
{
    if (sensor < 0 || sensor >= m_TempSensCount)
        return NURVO_E_INVALID_ARG;
    if (m_TempSensType != 1)
        return NURVO_E_NOT_SUPPORTED;
    // The controller object lives for this call only and reaches the registers through this HAL
    // object.
    Yul3xxFx3 controller(Fx3Base, this);
    return controller.GetTemperature(sensor, temperature);
}

// Sends one acquire, release or probe command for one port. The library result does not say that
// another user holds the port; this shows only in the system status, which is why the request asks
// for it.
NURVO_RESULT YulHal::ExclusiveAccessInt(int command, int port)
{
    if (command != static_cast<int>(YUL_EXCL_ACQUIRE) && command != static_cast<int>(YUL_EXCL_RELEASE) &&
        command != static_cast<int>(YUL_EXCL_PROBE))
        return NURVO_E_NOT_SUPPORTED;
    _YulIoctlChannelCmdInput input = {YUL_CHAN_CMD_EXCL_ACCESS, port, static_cast<uint32_t>(command)};
    unsigned status = 0;
    NURVO_RESULT result = Request(YUL_IOCTL_CHANNEL_CMD, &input, sizeof(input), nullptr, 0, &status);
    // These results go back as they are; the status is consulted only when an acquire or a probe
    // fails for a reason other than communication.
    if (command == static_cast<int>(YUL_EXCL_RELEASE) || !NurvoFailed(result) ||
        result == NURVO_E_COMMUNICATION)
        return result;
    return status == DriverStatusInUse ? NURVO_E_IN_USE : result;
}

// Applies the command to one port or, on the models with shared access, to ports 0 and 1 in that
// order, whatever port was passed. If both fail, the caller sees the result for port 1.
NURVO_RESULT YulHal::ExclusiveAccess(int command, int port)
{
    if (IsModel(m_SharedExclAccessModels[0]) || IsModel(m_SharedExclAccessModels[1]))
    {
        // Both ports share one state: take, give up or probe them together.
        NURVO_RESULT first = ExclusiveAccessInt(command, 0);
        NURVO_RESULT second = ExclusiveAccessInt(command, 1);
        if (NurvoFailed(second))
        {
            // A pair that cannot be taken whole is not taken at all.
            if (command == static_cast<int>(YUL_EXCL_ACQUIRE) && !NurvoFailed(first))
                ExclusiveAccessInt(YUL_EXCL_RELEASE, 0);
            return second;
        }
        return first;
    }
    // A probe may ask about another port, but acquire and release act on the object's own port and
    // ignore the argument.
    return ExclusiveAccessInt(command, command == static_cast<int>(YUL_EXCL_PROBE) ? port : m_OwnPort);
}

//-----------------------------------------------------------------------------
// Driver properties and tables

NURVO_RESULT YulHal::PropertyGet(const char* name, KyPropScope scope, _KyPropertyValueType,
                                 uint64_t& value)
{
    // A null name is reported the same way as one that is too long, and no request is sent.
    if (!NameFits(name))
        return NURVO_E_BUF_TOO_SMALL;
    // The value type in the parameter list is not used. The request also carries the library
    // version, which the string form below does not send.
    _YulIoctlGetPropertyInput input = {};
    input.m_Base = PropertyInput(name, scope);
    input.m_LibVersion[0] = YUL_IOCTL_LIB_VERSION_MAJOR;
    input.m_LibVersion[1] = YUL_IOCTL_LIB_VERSION_MINOR;
    input.m_LibVersion[2] = YUL_IOCTL_LIB_VERSION_BUGFIX;
    _YulIoctlGetPropertyOutput output = {};
    NURVO_RESULT result = Request(YUL_IOCTL_GET_PROPERTY, &input, sizeof(input), &output, sizeof(output));
    // Any result other than NURVO_OK leaves value as it was.
    if (result != NURVO_OK)
        return result;
    value = output.m_Value;
    return result;
}

// On entry length is the room in buffer, terminator included; on return it is the length of the
// text without it. It is also set when the buffer is too small, so the caller can retry with
// length + 1. A text of 3 characters needs room for 4; with room for 3 the call gives
// NURVO_E_BUF_TOO_SMALL and length 3.
NURVO_RESULT YulHal::PropertyGet(const char* name, KyPropScope scope, char* buffer, int& length)
{
    const int room = length;
    length = 0;
    if (!NameFits(name))
        return NURVO_E_BUF_TOO_SMALL;
    _YulIoctlGetStrPropertyInput input = PropertyInput(name, scope);
    _YulIoctlGetStrPropertyOutput output = {};
    NURVO_RESULT result = Request(YUL_IOCTL_GET_STR_PROPERTY, &input, sizeof(input), &output, sizeof(output));
    if (result != NURVO_OK)
        return result;
    // The search stops one short of the field size, so a reply without a terminator is cut there
    // instead of being read past its end.
    const size_t text = strnlen(output.m_Str, sizeof(output.m_Str) - 1);
    length = static_cast<int>(text);
    if (buffer == nullptr || room < 0 || text + 1 > static_cast<size_t>(room))
        return NURVO_E_BUF_TOO_SMALL;
    std::memcpy(buffer, output.m_Str, text);
    buffer[text] = '\0';
    return result;
}

// Reads a driver table of at most maxEntries entries. If the driver reports more, count tells how
// many there are, entries stays untouched and the result is NURVO_E_BUF_TOO_SMALL. A call with
// maxEntries 0 and null entries can therefore ask for the count.
NURVO_RESULT YulHal::GetTable(KyPropScope scope, const char* name, uint32_t maxEntries,
                              _KyTableEntry* entries, uint32_t& count)
{
    count = 0;
    if (!NameFits(name))
        return NURVO_E_TOO_LONG;
    // Computed in 64 bits so that a large maxEntries cannot wrap; the check below then keeps the
    // size within the driver's 32-bit length.
    const uint64_t replySize = sizeof(_YulIoctlGetTableOutputHdr) + uint64_t(YUL_TABLE_ENTRY_SIZE) * maxEntries;
    if (replySize > 0xFFFFFFFFu || (maxEntries > 0 && entries == nullptr))
        return NURVO_E_INVALID_ARG;
    std::unique_ptr<unsigned char[]> reply(new (std::nothrow) unsigned char[replySize]());
    if (!reply)
        return NURVO_E_OUT_OF_MEM;

    _YulIoctlGetTableInput input = {};
    input.m_TypeNumber = scope.m_TypeNumber;
    input.m_Filter = scope.m_FwVariant;
    input.m_PortIndex = scope.m_Port;
    CopyName(input.m_Name, name);
    input.m_MaxNumEntries = maxEntries;
    input.m_LibVersion[0] = YUL_IOCTL_LIB_VERSION_MAJOR;
    input.m_LibVersion[1] = YUL_IOCTL_LIB_VERSION_MINOR;
    input.m_LibVersion[2] = YUL_IOCTL_LIB_VERSION_BUGFIX;
    NURVO_RESULT result =
        Request(YUL_IOCTL_GET_TABLE, &input, sizeof(input), reply.get(), static_cast<unsigned>(replySize));
    if (result != NURVO_OK)
        return result;
    _YulIoctlGetTableOutputHdr header;
    std::memcpy(&header, reply.get(), sizeof(header));
    count = header.m_NumEntries;
    // Checked before the copy, since neither the reply buffer nor entries has room for more than
    // maxEntries.
    if (count > maxEntries)
        return NURVO_E_BUF_TOO_SMALL;
    if (count > 0)
        std::memcpy(entries, reply.get() + sizeof(header), size_t(count) * YUL_TABLE_ENTRY_SIZE);
    return result;
}

//-----------------------------------------------------------------------------
// I/O configuration

NURVO_RESULT YulHal::IoConfigGet(KyIoConfig* configs, int count)
{
    // A count of 0 is allowed, and the configs pointer may then be null.
    if (count < 0 || (count > 0 && configs == nullptr) || count > 0xFFFF)
        return NURVO_E_INVALID_ARG;
    const size_t inSize = YUL_GET_IOCONFIG_HDR_SIZE + size_t(count) * sizeof(_YulIoctlGetIoConfigItem);
    // At least one byte, so that a count of 0 still has an output buffer of nonzero size.
    const size_t outSize = std::max<size_t>(size_t(count) * sizeof(_YulIoctlGetIoConfigReplyItem), 1);
    std::unique_ptr<unsigned char[]> in(new (std::nothrow) unsigned char[inSize]());
    std::unique_ptr<unsigned char[]> out(new (std::nothrow) unsigned char[outSize]());
    if (!in || !out)
        return NURVO_E_OUT_OF_MEM;

    const uint32_t number = static_cast<uint32_t>(count);
    std::memcpy(in.get(), &number, sizeof(number));
    for (int i = 0; i < count; ++i)
    {
        _YulIoctlGetIoConfigItem item = {};
        // Ports count from 1 in the library and from 0 in the driver: port 1 is sent as index 0.
        item.m_PortIndex = configs[i].m_Port - 1;
        // The driver knows groups by name. A group without one ends the call before any request
        // has been sent.
        NURVO_RESULT named = KyConfigDefs::Instance()->GetName(configs[i].m_Group, item.m_Group,
                                                               sizeof(item.m_Group));
        if (NurvoFailed(named))
            return named;
        std::memcpy(in.get() + YUL_GET_IOCONFIG_HDR_SIZE + size_t(i) * sizeof(item), &item, sizeof(item));
    }
    NURVO_RESULT result = Request(YUL_IOCTL_GET_IOCONFIG, in.get(), static_cast<unsigned>(inSize), out.get(),
                                  static_cast<unsigned>(outSize));
    if (NurvoFailed(result))
        return result;
    for (int i = 0; i < count; ++i)
    {
        _YulIoctlGetIoConfigReplyItem reply;
        std::memcpy(&reply, out.get() + size_t(i) * sizeof(reply), sizeof(reply));
        // The texts come from the driver; ending them by force lets the conversion treat them as
        // strings.
        reply.m_Value[sizeof(reply.m_Value) - 1] = '\0';
        reply.m_SubValue[sizeof(reply.m_SubValue) - 1] = '\0';
        char group[YUL_IOCTL_PROPERTY_NAME_SIZE] = {};
        // The reply is matched to its request by position, so the group name is looked up again
        // from the caller's entry. The same lookup already succeeded in the first loop.
        KyConfigDefs::Instance()->GetName(configs[i].m_Group, group, sizeof(group));
        const int64_t extra[2] = {reply.m_ParXtra[0], reply.m_ParXtra[1]};
        // Each entry of configs is both question and answer: its port and group go in and the
        // converted configuration is written back. If one conversion fails, the entries before it
        // have already been updated.
        NURVO_RESULT converted = PrepIoConfigForNurvo(configs[i].m_Port - 1, group, reply.m_Value,
                                                      reply.m_SubValue, extra, configs[i]);
        if (NurvoFailed(converted))
            return converted;
    }
    return result;
}

// Converts all entries first and sends them in a single request, so an entry that cannot be
// converted means nothing is sent to the driver.
NURVO_RESULT YulHal::IoConfigSet(KyIoConfig* configs, int count)
{
    if (count < 0 || (count > 0 && configs == nullptr) || count > 0xFFFF)
        return NURVO_E_INVALID_ARG;
    const size_t inSize = YUL_SET_IOCONFIG_HDR_SIZE + size_t(count) * sizeof(_KyIoctlIoConfig);
    std::unique_ptr<unsigned char[]> in(new (std::nothrow) unsigned char[inSize]());
    if (!in)
        return NURVO_E_OUT_OF_MEM;
    const uint32_t number = static_cast<uint32_t>(count);
    std::memcpy(in.get(), &number, sizeof(number));
    for (int i = 0; i < count; ++i)
    {
        _KyIoctlIoConfig record;
        NURVO_RESULT converted = PrepIoConfigForDriver(configs[i], record);
        if (NurvoFailed(converted))
            return converted;
        // Tells the driver whether the record concerns the port this object was opened for. It is
        // set after the conversion because it depends on this object.
        record.m_OwnPort = record.m_PortIndex == m_OwnPort ? 1 : 0;
        std::memcpy(in.get() + YUL_SET_IOCONFIG_HDR_SIZE + size_t(i) * sizeof(record), &record, sizeof(record));
    }
    return Request(YUL_IOCTL_SET_IOCONFIG, in.get(), static_cast<unsigned>(inSize), nullptr, 0);
}

//-----------------------------------------------------------------------------
// VPD

NURVO_RESULT YulHal::VpdItemRequest(uint32_t command, int section, const char* keyword, uint32_t flags,
                                    const void* data, uint32_t length, void* reply, unsigned replySize)
{
    // Common path of the item commands. A null keyword is sent with length 0 and an empty field.
    // For a write, data must hold length bytes, which VpdWriteItem checks before calling.
    const size_t keyLength = keyword != nullptr ? std::strlen(keyword) : 0;
    if (keyLength > MaxVpdKeyword)
        return NURVO_E_BUF_TOO_SMALL;
    _YulIoctlVpdItemInput item = {};
    item.m_Cmd = command;
    item.m_SectionType = static_cast<uint32_t>(KyToYulVpdSectionType(section));
    item.m_KeywordLen = static_cast<uint32_t>(keyLength);
    if (keyLength > 0)
        std::memcpy(item.m_Keyword, keyword, keyLength);
    item.m_Flags = flags;
    item.m_Length = length;

    // A delete sends only the leading part of the structure, a read sends all of it and a write
    // appends the data. In a read, length states the room for the reply and adds no payload.
    const size_t fixed = command == YUL_VPD_CMD_DELETE_ITEM ? YUL_VPD_DELETE_INPUT_SIZE : sizeof(item);
    const size_t payload = command == YUL_VPD_CMD_WRITE_ITEM ? length : 0;
    std::unique_ptr<unsigned char[]> in(new (std::nothrow) unsigned char[fixed + payload]);
    if (!in)
        return NURVO_E_OUT_OF_MEM;
    std::memcpy(in.get(), &item, fixed);
    if (payload > 0)
        std::memcpy(in.get() + fixed, data, payload);
    return Request(YUL_IOCTL_VPD_CMD, in.get(), static_cast<unsigned>(fixed + payload), reply, replySize);
}

// Reads one VPD item into buffer and returns its size in length. Section 0 is refused here, as it
// is the one the raw calls use. A null buffer gets only the size.
NURVO_RESULT YulHal::VpdReadItem(int section, const char* keyword, char* buffer, int& length, int subDvc)
{
    if (section == 0 || subDvc != -1 || length < 0)
        return NURVO_E_INVALID_ARG;
    uint32_t asked = static_cast<uint32_t>(length);
    // A length of 0 means that the caller sets no limit, and the limit then follows from the
    // keyword: 63 bytes for a missing keyword or one of up to two characters, 65535 for longer
    // ones. A buffer passed along with length 0 must have room for that much.
    if (asked == 0)
        asked = keyword == nullptr || std::strlen(keyword) < 3 ? 63 : 65535;
    std::unique_ptr<unsigned char[]> reply(new (std::nothrow) unsigned char[YUL_VPD_REPLY_HDR_SIZE + asked]());
    if (!reply)
        return NURVO_E_OUT_OF_MEM;
    NURVO_RESULT result = VpdItemRequest(YUL_VPD_CMD_READ_ITEM, section, keyword, 0, nullptr, asked, reply.get(),
                                         YUL_VPD_REPLY_HDR_SIZE + asked);
    // These two keep their meaning for the caller, and length is unchanged; other failures except
    // not found become NURVO_E_EEPROM_READ below.
    if (result == NURVO_E_BUF_TOO_SMALL || result == NURVO_E_OUT_OF_MEM)
        return result;
    if (result == NURVO_E_NOT_FOUND)
    {
        // The driver sent no reply: there is no item to report.
        length = 0;
        return result;
    }
    if (result != NURVO_OK)
        return NURVO_E_EEPROM_READ;
    // The reply starts with the number of bytes found; the data follows the reply header.
    uint32_t found = 0;
    std::memcpy(&found, reply.get(), sizeof(found));
    // The reply never holds more than was asked for.
    if ((length != 0 && found > static_cast<uint32_t>(length)) || found > asked)
        return NURVO_E_EEPROM_READ;
    length = static_cast<int>(found);
    if (buffer != nullptr && found > 0)
        std::memcpy(buffer, reply.get() + YUL_VPD_REPLY_HDR_SIZE, found);
    return result;
}

// Writes one item. The library and the driver have flag bits 0 and 1 exchanged and agree on the
// rest.
NURVO_RESULT YulHal::VpdWriteItem(int section, const char* keyword, const char* value, uint32_t length,
                                  int flags, int subDvc)
{
    if (subDvc != -1 || (length > 0 && value == nullptr))
        return NURVO_E_INVALID_ARG;
    const uint32_t bits = static_cast<uint32_t>(flags);
    // Swaps bits 0 and 1 and keeps the higher ones: flags 1 become 2, 3 stay 3, and 5 (binary 101)
    // become 6 (binary 110).
    const uint32_t driverFlags = (bits & ~3u) | ((bits & 1u) << 1) | ((bits >> 1) & 1u);
    return VpdItemRequest(YUL_VPD_CMD_WRITE_ITEM, section, keyword, driverFlags, value, length, nullptr, 0);
}

// Needs a nonzero section like VpdReadItem and sends neither flags nor data.
NURVO_RESULT YulHal::VpdDeleteItem(int section, const char* keyword, int subDvc)
{
    if (section == 0 || subDvc != -1)
        return NURVO_E_INVALID_ARG;
    return VpdItemRequest(YUL_VPD_CMD_DELETE_ITEM, section, keyword, 0, nullptr, 0, nullptr, 0);
}

// Reads a range of the VPD memory by offset, without regard to items. Only section 0 is accepted,
// and at most 0x1000000 bytes (16 MiB) at a time. On success the whole range asked for is copied
// and length stays as it was.
NURVO_RESULT YulHal::VpdReadRaw(int section, uint8_t* buffer, uint32_t start, uint32_t& length, int subDvc)
{
    if (section != 0 || subDvc != -1 || (length > 0 && buffer == nullptr) || length > 0x1000000)
        return NURVO_E_INVALID_ARG;
    _YulIoctlVpdRawInput input = {YUL_VPD_CMD_READ_RAW, start, length};
    // Zeroed so that buffer receives zeros, not old heap contents, where the driver wrote nothing.
    std::unique_ptr<unsigned char[]> reply(new (std::nothrow) unsigned char[YUL_VPD_REPLY_HDR_SIZE + length]());
    if (!reply)
        return NURVO_E_OUT_OF_MEM;
    NURVO_RESULT result = Request(YUL_IOCTL_VPD_CMD, &input, sizeof(input), reply.get(),
                                  YUL_VPD_REPLY_HDR_SIZE + length);
    if (!NurvoFailed(result) && length > 0)
        std::memcpy(buffer, reply.get() + YUL_VPD_REPLY_HDR_SIZE, length);
    return result;
}

// Counterpart of VpdReadRaw with the same limits; the data follows the header directly in the
// input buffer.
NURVO_RESULT YulHal::VpdWriteRaw(int section, const uint8_t* buffer, uint32_t start, uint32_t length,
                                 int subDvc)
{
    if (section != 0 || subDvc != -1 || (length > 0 && buffer == nullptr) || length > 0x1000000)
        return NURVO_E_INVALID_ARG;
    _YulIoctlVpdRawInput header = {YUL_VPD_CMD_WRITE_RAW, start, length};
    std::unique_ptr<unsigned char[]> in(new (std::nothrow) unsigned char[sizeof(header) + length]);
    if (!in)
        return NURVO_E_OUT_OF_MEM;
    std::memcpy(in.get(), &header, sizeof(header));
    if (length > 0)
        std::memcpy(in.get() + sizeof(header), buffer, length);
    return Request(YUL_IOCTL_VPD_CMD, in.get(), static_cast<unsigned>(sizeof(header) + length), nullptr, 0);
}

//-----------------------------------------------------------------------------
// I2C

NURVO_RESULT YulHal::I2cLock(int timeout)
{
    // Port -1 stands for the bus of the device rather than that of a port.
    return I2cLock(-1, timeout);
}

NURVO_RESULT YulHal::I2cLock(int port, int timeout)
{
    // The third field carries the timeout here but the address in reads and writes. The fourth is
    // the data length, which a lock does not have.
    _YulIoctlI2cInput input = {YUL_I2C_CMD_LOCK, port, timeout, 0};
    return Request(YUL_IOCTL_I2C_CMD, &input, YUL_I2C_LOCK_INPUT_SIZE, nullptr, 0);
}

NURVO_RESULT YulHal::I2cUnlock()
{
    return I2cUnlock(-1);
}

NURVO_RESULT YulHal::I2cUnlock(int port)
{
    _YulIoctlI2cInput input = {YUL_I2C_CMD_UNLOCK, port, 0, 0};
    return Request(YUL_IOCTL_I2C_CMD, &input, YUL_I2C_UNLOCK_INPUT_SIZE, nullptr, 0);
}

// Reads up to YUL_I2C_MAX_LENGTH bytes. The port argument is ignored, and a failing request of
// whatever kind is reported as NURVO_E_I2C.
NURVO_RESULT YulHal::I2cRead(int, int address, char* buffer, int length)
{
    if (length < 0 || length > YUL_I2C_MAX_LENGTH)
        return NURVO_E_INVALID_SIZE;
    if (length > 0 && buffer == nullptr)
        return NURVO_E_INVALID_ARG;
    // Reads always go to the device's bus.
    _YulIoctlI2cInput input = {YUL_I2C_CMD_READ, -1, (address & 0xFF) | 1, length};
    // The reply has a fixed size whatever length was asked for; the data starts after its first
    // four bytes.
    unsigned char reply[YUL_I2C_REPLY_SIZE] = {};
    if (NurvoFailed(Request(YUL_IOCTL_I2C_CMD, &input, sizeof(input), reply, sizeof(reply))))
        return NURVO_E_I2C;
    if (length > 0)
        std::memcpy(buffer, reply + 4, static_cast<size_t>(length));
    return NURVO_OK;
}

// Here the port does count, unlike in I2cRead. Failures are likewise reported as NURVO_E_I2C.
NURVO_RESULT YulHal::I2cWrite(int port, int address, char* buffer, int length)
{
    // The input buffer below is a stack array sized for the maximum, so this check has to come
    // before the copy.
    if (length < 0 || length > YUL_I2C_MAX_LENGTH)
        return NURVO_E_INVALID_SIZE;
    if (length > 0 && buffer == nullptr)
        return NURVO_E_INVALID_ARG;
    unsigned char in[sizeof(_YulIoctlI2cInput) + YUL_I2C_MAX_LENGTH];
    // Clears the direction bit for a write, so 0xCB and 0xCA address the same device.
    _YulIoctlI2cInput input = {YUL_I2C_CMD_WRITE, port, address & 0xFE, length};
    std::memcpy(in, &input, sizeof(input));
    if (length > 0)
        std::memcpy(in + sizeof(input), buffer, static_cast<size_t>(length));
    if (NurvoFailed(Request(YUL_IOCTL_I2C_CMD, in, static_cast<unsigned>(sizeof(input) + size_t(length)),
                            nullptr, 0)))
        return NURVO_E_I2C;
    return NURVO_OK;
}

// Two separate requests: the read starts only if the write succeeded. The method takes no bus lock
// of its own; that is left to I2cLock.
NURVO_RESULT YulHal::I2cWriteRead(int port, int addressWrite, char* bufferWrite, int lengthWrite,
                                  int addressRead, char* bufferRead, int lengthRead)
{
    NURVO_RESULT result = I2cWrite(port, addressWrite, bufferWrite, lengthWrite);
    if (NurvoFailed(result))
        return result;
    return I2cRead(port, addressRead, bufferRead, lengthRead);
}

// The overloads with subDvc differ from those with a port only in where the buffer stands among
// the arguments. Only sub-device -1 exists here, and it maps to port -1.
NURVO_RESULT YulHal::I2cRead(int address, char* buffer, int length, int subDvc)
{
    if (subDvc != -1)
        return NURVO_E_INVALID_ARG;
    return I2cRead(-1, address, buffer, length);
}

NURVO_RESULT YulHal::I2cWrite(int address, char* buffer, int length, int subDvc)
{
    if (subDvc != -1)
        return NURVO_E_INVALID_ARG;
    return I2cWrite(-1, address, buffer, length);
}

NURVO_RESULT YulHal::I2cWriteRead(int addressWrite, char* bufferWrite, int lengthWrite, int addressRead,
                                  char* bufferRead, int lengthRead, int subDvc)
{
    if (subDvc != -1)
        return NURVO_E_INVALID_ARG;
    return I2cWriteRead(-1, addressWrite, bufferWrite, lengthWrite, addressRead, bufferRead, lengthRead);
}

//-----------------------------------------------------------------------------
// Registers

NURVO_RESULT YulHal::RegRead(uint32_t address, uint32_t& value)
{
    // The reply goes into a local first, so value is unchanged on failure.
    uint32_t buffer = address;
    NURVO_RESULT result = Request(YUL_IOCTL_REG_READ, &address, sizeof(address), &buffer, sizeof(buffer));
    if (!NurvoFailed(result))
        value = buffer;
    return result;
}

// Reads the whole word and takes the field out of it here. With mask 0x30 and shift 4, a word of
// 0x30 gives 3.
NURVO_RESULT YulHal::RegReadMasked(uint32_t address, uint32_t mask, uint32_t shift, uint32_t& value)
{
    uint32_t word = 0;
    NURVO_RESULT result = RegRead(address, word);
    if (!NurvoFailed(result))
        value = RegFieldGet(word, mask, shift);
    return result;
}

// The mask and shift travel with the value in one request, so this layer does no read before the
// write.
NURVO_RESULT YulHal::RegWriteMasked(uint32_t address, uint32_t mask, uint32_t shift, uint32_t value)
{
    _YulIoctlRegWriteMaskedInput input = {address, mask, shift, value};
    return Request(YUL_IOCTL_REG_WRITE_MASKED, &input, sizeof(input), nullptr, 0);
}

// A full mask with shift 0 replaces the whole word, so both kinds of write use the same driver
// request.
NURVO_RESULT YulHal::RegWrite(uint32_t address, uint32_t value)
{
    return RegWriteMasked(address, 0xFFFFFFFFu, 0, value);
}

// Adds a window's base to an offset: base 0x400 and offset 0x08 give 0x408. A negative base means
// that there is no window, and address is then not written.
bool YulHal::WindowAddress(int base, uint32_t offset, uint32_t& address)
{
    if (base < 0)
        return false;
    address = static_cast<uint32_t>(base) + offset;
    return true;
}

// The four operations of one window: the base added, the general operation
// called; a port without the window answers not supported.
#define YULHAL_WINDOW(Prefix, base)                                                                    \
    NURVO_RESULT YulHal::Prefix##RegRead(uint32_t offset, uint32_t& value)                             \
    {                                                                                                  \
        uint32_t address = 0;                                                                          \
        return WindowAddress(base, offset, address) ? RegRead(address, value) : NURVO_E_NOT_SUPPORTED; \
    }                                                                                                  \
    NURVO_RESULT YulHal::Prefix##RegReadMasked(uint32_t offset, uint32_t mask, uint32_t shift,         \
                                               uint32_t& value)                                        \
    {                                                                                                  \
        uint32_t address = 0;                                                                          \
        return WindowAddress(base, offset, address) ? RegReadMasked(address, mask, shift, value)       \
                                                    : NURVO_E_NOT_SUPPORTED;                           \
    }                                                                                                  \
    NURVO_RESULT YulHal::Prefix##RegWrite(uint32_t offset, uint32_t value)                             \
    {                                                                                                  \
        uint32_t address = 0;                                                                          \
        return WindowAddress(base, offset, address) ? RegWrite(address, value) : NURVO_E_NOT_SUPPORTED; \
    }                                                                                                  \
    NURVO_RESULT YulHal::Prefix##RegWriteMasked(uint32_t offset, uint32_t mask, uint32_t shift,        \
                                                uint32_t value)                                        \
    {                                                                                                  \
        uint32_t address = 0;                                                                          \
        return WindowAddress(base, offset, address) ? RegWriteMasked(address, mask, shift, value)      \
                                                    : NURVO_E_NOT_SUPPORTED;                           \
    }

// Each line defines four methods, such as RxRegRead and RxRegWriteMasked. They use the base member
// as it stands at the time of the call.
YULHAL_WINDOW(Mod, m_ModRegsBase)
YULHAL_WINDOW(Rf, m_RfRegsBase)
YULHAL_WINDOW(Rx, m_RxRegsBase)
YULHAL_WINDOW(Tx, m_TxRegsBase)
#undef YULHAL_WINDOW

//-----------------------------------------------------------------------------
// Port operations

NURVO_RESULT YulHal::Read(char* buffer, int length, int* count)
{
    // A length of 0 is valid, and the buffer may then be null.
    if (length < 0 || (length > 0 && buffer == nullptr))
        return NURVO_E_INVALID_ARG;
    _YulIoctlDmaInput input = {};
    input.m_PortIndex = m_OwnPort;
    // The driver gets the address of the buffer, not a copy, so the memory must stay valid until
    // the request returns.
    input.m_BufferAddress = reinterpret_cast<uintptr_t>(buffer);
    input.m_Length = length;
    uint32_t unused = 0;
    NURVO_RESULT result = Request(YUL_IOCTL_DMA_READ, &input, sizeof(input), &unused, sizeof(unused));
    // The count reported is the length asked for, not a number from the driver. Callers not
    // interested in it pass null.
    if (!NurvoFailed(result) && count != nullptr)
        *count = length;
    return result;
}

// Same request as in Read but without a reply; here too the buffer is passed by address.
NURVO_RESULT YulHal::Write(char* buffer, int length, int* count)
{
    if (length < 0 || (length > 0 && buffer == nullptr))
        return NURVO_E_INVALID_ARG;
    _YulIoctlDmaInput input = {};
    input.m_PortIndex = m_OwnPort;
    input.m_BufferAddress = reinterpret_cast<uintptr_t>(buffer);
    input.m_Length = length;
    NURVO_RESULT result = Request(YUL_IOCTL_DMA_WRITE, &input, sizeof(input), nullptr, 0);
    if (!NurvoFailed(result) && count != nullptr)
        *count = length;
    return result;
}

// Common part of RxReset and TxReset; code tells which direction is meant. A mode other than 0 or
// 1 is refused before anything changes. The latched flags are one word for the object and are
// cleared for either direction.
NURVO_RESULT YulHal::ChannelReset(unsigned code, int mode)
{
    if (mode != 0 && mode != 1)
        return NURVO_E_NOT_SUPPORTED;
    _YulIoctlResetInput input = {YUL_RESET_CMD, m_OwnPort, mode};
    NURVO_RESULT result = Request(code, &input, sizeof(input), nullptr, 0);
    // Whatever the driver says, the flags and caches start afresh.
    m_LatchedFlags = 0;
    // Only the direction being reset forgets its cached values, so that its getters stop answering
    // with settings from before the reset.
    if (code == YUL_IOCTL_RX_RESET)
        m_RxControlCache = -1;
    else
    {
        m_TxControlCache = -1;
        m_TxFifoSizeCache = -1;
    }
    return result;
}

NURVO_RESULT YulHal::RxReset(int mode)
{
    return ChannelReset(YUL_IOCTL_RX_RESET, mode);
}

NURVO_RESULT YulHal::TxReset(int mode)
{
    return ChannelReset(YUL_IOCTL_TX_RESET, mode);
}

// Reports the flags raised since the last call in status and those gathered over time in latched.
// The latter stay until RxClearFlags or a reset removes them. On failure neither output is
// written.
NURVO_RESULT YulHal::RxFlagsGet(int& status, int& latched)
{
    uint32_t word = 0;
    NURVO_RESULT result = RxRegRead(RxFlagsRegister, word);
    if (NurvoFailed(result))
        return result;
    // Register bits 9, 10 and 13 become library flags 2, 4 and 8: a word of 0x2200 has bits 9 and
    // 13 set and gives 10.
    const int flags = static_cast<int>(((word >> 9) & 1) << 1 | ((word >> 10) & 1) << 2 | ((word >> 13) & 1) << 3);
    // Writing the word back clears the bits it reported.
    result = RxRegWrite(RxFlagsRegister, word);
    if (NurvoFailed(result))
        return result;
    // Latched only after the write succeeded.
    m_LatchedFlags |= flags;
    status = flags;
    latched = m_LatchedFlags;
    return result;
}

// Works like RxFlagsGet with two flags, underflow from bit 9 as 2 and overflow from bit 10 as 4.
// The register is written back only if one of them is set, so a call that finds neither flag
// causes no write.
NURVO_RESULT YulHal::TxFlagsGet(int& status, int& latched)
{
    uint32_t word = 0;
    NURVO_RESULT result = TxRegRead(TxFlagsRegister, word);
    if (NurvoFailed(result))
        return result;
    const bool underflow = (word >> 9) & 1;
    const bool overflow = (word >> 10) & 1;
    int flags = (underflow ? 2 : 0) | (overflow ? 4 : 0);
    if (flags != 0)
    {
        result = TxRegWrite(TxFlagsRegister, word);
        if (NurvoFailed(result))
            return result;
    }
    m_LatchedFlags |= flags;
    status = flags;
    latched = m_LatchedFlags;
    return result;
}

// Affects only the flags kept in this object and needs no register access, since RxFlagsGet clears
// the register bits itself as it reads them.
NURVO_RESULT YulHal::RxClearFlags(int flags)
{
    m_LatchedFlags &= ~flags;
    return NURVO_OK;
}

NURVO_RESULT YulHal::TxClearFlags(int flags)
{
    m_LatchedFlags &= ~flags;
    return NURVO_OK;
}

// Combines two registers into the receive status. It reads the flags register without writing it
// back, so the flags remain for RxFlagsGet.
NURVO_RESULT YulHal::RxStatusGet(int& packetSize, int& clkDet, int& asiLock)
{
    uint32_t status = 0;
    uint32_t flags = 0;
    NURVO_RESULT result = RxRegRead(RxStatusRegister, status);
    if (NurvoFailed(result))
        return result;
    result = RxRegRead(RxFlagsRegister, flags);
    if (NurvoFailed(result))
        return result;
    // The two low bits of the flags register select the packet size code, and bit 24 of the status
    // register selects the table. Code 1 gives 1 with bit 24 set and -1 without it; code 3 gives
    // -1 with it and 3 without it. The -1 marks a combination that has no size.
    static const int withBit24[4] = {0, 1, 2, -1};
    static const int withoutBit24[4] = {0, -1, 2, 3};
    const uint32_t code = flags & 3;
    packetSize = ((status >> 24) & 1) ? withBit24[code] : withoutBit24[code];
    // The clock state is not read from these registers, so it is reported as -1.
    clkDet = -1;
    asiLock = static_cast<int>((flags >> 14) & 1);
    return result;
}

// Reads a whole receive register as an integer for the two getters below; value changes only on
// success.
NURVO_RESULT YulHal::RxWord(uint32_t offset, int& value)
{
    uint32_t word = 0;
    NURVO_RESULT result = RxRegRead(offset, word);
    if (!NurvoFailed(result))
        value = static_cast<int>(word);
    return result;
}

NURVO_RESULT YulHal::RxTsRateBpsGet(int& rate)
{
    return RxWord(0x4C, rate);
}

NURVO_RESULT YulHal::RxViolCountGet(int& count)
{
    return RxWord(0x34, count);
}

NURVO_RESULT YulHal::TxExitLoadGet(int& load)
{
    // A fixed value; no register is read.
    load = 2048;
    return NURVO_OK;
}

// A value the layer keeps: the cached one, else read through the register
// code and cached.
template <class Reader>
NURVO_RESULT YulHal::CachedGet(int& cache, int& value, Reader read)
{
    // The value -1 means nothing is cached, so a register value that reads as -1 would be read
    // anew each time.
    if (cache != -1)
    {
        value = cache;
        return NURVO_OK;
    }
    NURVO_RESULT result = read(value);
    // A failed read leaves the cache empty, and the next call tries again.
    if (!NurvoFailed(result))
        cache = value;
    return result;
}

// A value set through the register code: cached on success, forgotten else.
NURVO_RESULT YulHal::CachedSet(int& cache, int value, NURVO_RESULT result)
{
    // The register write has already happened when this runs, because callers pass its result as
    // the argument. After a failure the state of the register is unknown, so the next getter has
    // to read it.
    cache = NurvoFailed(result) ? -1 : value;
    return result;
}

NURVO_RESULT YulHal::RxControlGet(int& control)
{
    // The qualified call runs the register code of the base class; an unqualified one would come
    // back to this method.
    return CachedGet(m_RxControlCache, control, [this](int& value) { return KyHal::RxControlGet(value); });
}

NURVO_RESULT YulHal::RxControlSet(int control)
{
    return CachedSet(m_RxControlCache, control, KyHal::RxControlSet(control));
}

// On the model that is controlled by driver request, the register code is not asked. Until a
// control has been set the answer is idle, and afterwards it comes from the cache.
NURVO_RESULT YulHal::TxControlGet(int& control)
{
    if (m_TxControlCache == -1 && IsModel(m_ModBlocksModel))
    {
        control = 1;    // idle
        return NURVO_OK;
    }
    return CachedGet(m_TxControlCache, control, [this](int& value) { return KyHal::TxControlGet(value); });
}

// On that same model the driver knows only send and stop, so a control other than YUL_MOD_TX_SEND
// is sent as stop.
NURVO_RESULT YulHal::TxControlSet(int control)
{
    if (IsModel(m_ModBlocksModel))
    {
        _YulIoctlModTxControlInput input = {m_OwnPort, control == YUL_MOD_TX_SEND ? YUL_MOD_TX_SEND : YUL_MOD_TX_STOP};
        Request(YUL_IOCTL_MOD_TX_CONTROL, &input, sizeof(input), nullptr, 0);
        // Keeps the control as the caller gave it, not the reduced send or stop, because
        // TxControlGet answers from here on this model.
        m_TxControlCache = control;
        return NURVO_OK;
    }
    return CachedSet(m_TxControlCache, control, KyHal::TxControlSet(control));
}

NURVO_RESULT YulHal::TxFifoSizeGet(int& size)
{
    // The FIFO size is cached like the controls, and TxReset or a new Init makes it be read again.
    return CachedGet(m_TxFifoSizeCache, size, [this](int& value) { return KyHal::TxFifoSizeGet(value); });
}

NURVO_RESULT YulHal::TxFifoSizeSet(int size)
{
    return CachedSet(m_TxFifoSizeCache, size, KyHal::TxFifoSizeSet(size));
}

// Despite the name, no memory is allocated here: the caller brings the buffer and the request
// passes on its address and size. The first three arguments are not used; the port is the object's
// own.
NURVO_RESULT YulHal::SharedBufAlloc(int, int, int, int size, char* buffer)
{
    _YulIoctlSharedBufInput input = {};
    input.m_Cmd = YUL_SHBUF_CMD_ALLOC;
    input.m_PortIndex = m_OwnPort;
    input.m_BufferAddress = reinterpret_cast<uintptr_t>(buffer);
    input.m_Size = size;
    return Request(YUL_IOCTL_SHARED_BUF_CMD, &input, sizeof(input), nullptr, 0);
}

// The port alone identifies what is to be freed, so the arguments are ignored and only the leading
// part of the structure is sent.
NURVO_RESULT YulHal::SharedBufFree(int, int)
{
    _YulIoctlSharedBufInput input = {};
    input.m_Cmd = YUL_SHBUF_CMD_FREE;
    input.m_PortIndex = m_OwnPort;
    return Request(YUL_IOCTL_SHARED_BUF_CMD, &input, YUL_SHBUF_FREE_INPUT_SIZE, nullptr, 0);
}
