// The PCIe card layer: driver events, exclusive access, target id, firmware
// reboot, the card's I2C bus, the VPD in the card's EEPROM, the I/O
// configuration of the ports and the SPI master flash. Every operation is one
// driver request.
#include "Hal/OrbHal.h"

#include <cstring>
#include <memory>
#include <new>

namespace {

// Driver status of a refused exclusive access.
constexpr unsigned DriverStatusInUse = 65546;

// Library event types and the driver's.
constexpr int EventType4 = 4;
constexpr int EventType8 = 8;
constexpr int EventType16 = 16;

// CheckVpdItem refuses longer keywords against this limit before VpdItemRequest copies them, since
// that copy has no bound of its own.
constexpr int VpdKeywordMax = ORB_VPD_KEYWORD_SIZE - 1;
// The word in front of the data of a VPD, I2C or flash read reply.
constexpr size_t ReplyHeaderSize = 4;
// VpdReadItem assumes one of these two limits when the caller gives no length: this one for
// keywords of up to two characters, the larger one from three characters on.
constexpr int VpdItemMax = 63;
constexpr int VpdIntItemMax = 0xFFFF;

// The driver's status of a failed request: the error output holds the
// driver's return value, its status as a negative number.
unsigned DriverStatus(unsigned osError)
{
    const int32_t value = static_cast<int32_t>(osError);
    // The subtraction is done unsigned, so it is defined for every value, even the most negative
    // one. 0xFFFEFFF6, which is -65546, becomes 65546; a value that is not negative passes
    // unchanged.
    return value < 0 ? 0u - osError : osError;
}

// A request buffer of a header and data behind it; null when the sizes do not
// fit one request or the memory cannot be had. A reply buffer, which the
// driver fills, is not cleared first.
std::unique_ptr<uint8_t[]> RequestBuffer(size_t header, uint64_t data, unsigned& size,
                                         NURVO_RESULT& failure, bool clear = true)
{
    // The sum is formed in 64 bits because data is a uint64_t, so it is tested before it is
    // narrowed. A header of 4 with 0xFFFFFFFF bytes of data gives 0x100000003 and is refused
    // instead of wrapping to 3.
    if (header + data > 0xFFFFFFFFu)
    {
        failure = NURVO_E_INVALID_ARG;
        return nullptr;
    }
    size = static_cast<unsigned>(header + data);
    // The empty parentheses zero the array and the form without them leaves it unset. The nothrow
    // form turns a lack of memory into a null pointer, which becomes a result code below.
    std::unique_ptr<uint8_t[]> buffer(clear ? new (std::nothrow) uint8_t[size]()
                                            : new (std::nothrow) uint8_t[size]);
    if (!buffer)
        failure = NURVO_E_OUT_OF_MEM;
    return buffer;
}

} // namespace

// Joins header and data into one contiguous input, as the driver takes a single buffer per
// request. The data pointer may be null only when length is 0; the callers check that before they
// come here.
NURVO_RESULT OrbHal::RequestWithData(unsigned code, const void* header, size_t headerSize,
                                     const void* data, uint32_t length)
{
    NURVO_RESULT result = NURVO_OK;
    unsigned size = 0;
    std::unique_ptr<uint8_t[]> input = RequestBuffer(headerSize, length, size, result);
    if (!input)
        return result;
    std::memcpy(input.get(), header, headerSize);
    if (length > 0)
        std::memcpy(input.get() + headerSize, data, length);
    return Request(code, input.get(), size, nullptr, 0);
}

// Reads into a temporary buffer that is ReplyHeaderSize longer than the data, then hands over what
// follows the leading word. For 256 bytes of data the driver is given room for 260.
NURVO_RESULT OrbHal::RequestReplyData(unsigned code, const void* in, unsigned inSize, void* data,
                                      uint32_t length)
{
    NURVO_RESULT result = NURVO_OK;
    unsigned size = 0;
    std::unique_ptr<uint8_t[]> reply = RequestBuffer(ReplyHeaderSize, length, size, result, false);
    if (!reply)
        return result;
    result = Request(code, in, inSize, reply.get(), size);
    // The caller's buffer is written only after the request succeeded, so a failure leaves its
    // contents as they were. With length 0 a null data pointer is never passed to memcpy.
    if (!NurvoFailed(result) && length > 0)
        std::memcpy(data, reply.get() + ReplyHeaderSize, length);
    return result;
}

//-----------------------------------------------------------------------------
// Events

NURVO_RESULT OrbHal::EventsRegister(int mask)
{
    _OrbIoctlRegisterEventsInput input = {0};
    // This must come before the bit tests: -1 has every bit set and would otherwise select just
    // the two types tested below instead of all the driver's types.
    if (mask == -1)
        input.m_EventMask = 0xFFFFFFFFu;
    else
    {
        // The library's bits are translated one by one because the driver numbers its types
        // differently. A mask of 20, which is 16 + 4, selects ORB_EVENT_TYPE_1 and
        // ORB_EVENT_TYPE_4.
        if (mask & EventType4)
            input.m_EventMask |= ORB_EVENT_TYPE_1;
        if (mask & EventType16)
            input.m_EventMask |= ORB_EVENT_TYPE_4;
    }
    return Request(ORB_IOCTL_REGISTER_EVENTS, &input, sizeof(input), nullptr, 0);
}

NURVO_RESULT OrbHal::EventsUnregister()
{
    return Request(ORB_IOCTL_UNREGISTER_EVENTS, nullptr, 0, nullptr, 0);
}

// Only fills in the request and sends nothing. The caller starts it with IoCtlAsync, waits with
// WaitIoCtl and then decodes the output with EventsGetWaitGetResult.
NURVO_RESULT OrbHal::PrepIoCtlEventsGetWait(IXpAsyncIoCtl* request)
{
    if (request == nullptr)
        return NURVO_E_INVALID_ARG;
    request->m_IoCtlCode = ORB_IOCTL_GET_EVENT;
    // EventsGetWaitGetResult refuses an output smaller than this structure, so the size set here
    // and the one tested there have to stay the same.
    request->SetOutputSize(sizeof(_KyIoctlEventCmdGetEventOutput));
    return NURVO_OK;
}

// Turns the raw output of a finished event request into the library's event number and up to two
// values. Call it once the request has completed, as the output buffer is read without any
// waiting.
NURVO_RESULT OrbHal::EventsGetWaitGetResult(IXpAsyncIoCtl* request, int& event, int& value1,
                                            int& value2)
{
    if (request == nullptr)
        return NURVO_E_INVALID_ARG;
    unsigned size = 0;
    const unsigned char* output = request->GetOutputBuf(size);
    // The size is tested before the copy so that a short output is not read past its end.
    if (output == nullptr || size < sizeof(_KyIoctlEventCmdGetEventOutput))
        return NURVO_E_DEV_DRIVER;
    // Cleared before the type is examined: an event refused further down leaves zeros in all
    // three, whereas a null request or a short output leaves the caller's values untouched.
    event = value1 = value2 = 0;
    _KyIoctlEventCmdGetEventOutput driverEvent;
    // Copied instead of cast, since the output is a plain byte buffer with no promise of suitable
    // alignment.
    std::memcpy(&driverEvent, output, sizeof(driverEvent));
    switch (driverEvent.m_EventType)
    {
    case ORB_EVENT_TYPE_1:
        // The driver's values 1 and 2 are the library's 2 and 1.
        if (driverEvent.m_Value != 1 && driverEvent.m_Value != 2)
            return NURVO_E_DEV_DRIVER;
        event = EventType4;
        value1 = 3 - driverEvent.m_Value;
        return NURVO_OK;
    // The values 1 and 2 pass through unchanged here, unlike for ORB_EVENT_TYPE_1, and value2
    // stays 0.
    case ORB_EVENT_TYPE_2:
        if (driverEvent.m_Value != 1 && driverEvent.m_Value != 2)
            return NURVO_E_DEV_DRIVER;
        event = EventType8;
        value1 = driverEvent.m_Value;
        return NURVO_OK;
    case ORB_EVENT_TYPE_4:
        // The driver counts ports from 0, the event from 1.
        event = EventType16;
        value1 = driverEvent.m_Value + 1;
        value2 = static_cast<int>(driverEvent.m_Value2);
        return NURVO_OK;
    // An unknown type counts as a driver error, so a new driver event needs its own case here
    // before callers can see it.
    default:
        return NURVO_E_DEV_DRIVER;
    }
}

// This and the three functions after it forward to the driver object and differ from it only when
// there is none, which gives NURVO_E_NOT_INITIALIZED.
NURVO_RESULT OrbHal::IoCtlAsync(IXpAsyncIoCtl* request)
{
    return m_pDriver != nullptr ? m_pDriver->IoCtlAsync(request) : NURVO_E_NOT_INITIALIZED;
}

NURVO_RESULT OrbHal::CancelIoCtl(IXpAsyncIoCtl* request)
{
    return m_pDriver != nullptr ? m_pDriver->CancelIoCtl(request) : NURVO_E_NOT_INITIALIZED;
}

NURVO_RESULT OrbHal::WaitIoCtl(IXpAsyncIoCtl* request)
{
    return m_pDriver != nullptr ? m_pDriver->WaitIoCtl(request) : NURVO_E_NOT_INITIALIZED;
}

// Waits on several requests at once; the driver object reports through index. Without a driver
// object, index is not written.
NURVO_RESULT OrbHal::WaitIoCtl(const std::vector<IXpAsyncIoCtl*>& requests, int& index)
{
    return m_pDriver != nullptr ? m_pDriver->WaitIoCtl(requests, index) : NURVO_E_NOT_INITIALIZED;
}

//-----------------------------------------------------------------------------
// Exclusive access, target id, reboot

NURVO_RESULT OrbHal::ExclAccessRequest(unsigned code, uint32_t cmd, int port, int command,
                                       int lastCommand)
{
    // The commands are compared as a range, which relies on ORB_EXCL_ACQUIRE being the lowest of
    // them. Each caller passes the highest command its unit supports, and anything outside gives
    // NURVO_E_NOT_SUPPORTED without a request.
    if (command < static_cast<int>(ORB_EXCL_ACQUIRE) || command > lastCommand)
        return NURVO_E_NOT_SUPPORTED;
    _OrbIoctlExclAccessInput input = {{cmd, port}, static_cast<uint32_t>(command)};
    unsigned status = 0;
    // The extra status argument fetches the driver's own error value, as the result code alone
    // does not tell a refused access from other failures.
    const NURVO_RESULT result = Request(code, &input, sizeof(input), nullptr, 0, &status);
    // These outcomes go back exactly as Request gave them. A release is never reported as in use,
    // and after a communication error the driver status is not consulted.
    if (command == static_cast<int>(ORB_EXCL_RELEASE) || !NurvoFailed(result) ||
        result == NURVO_E_COMMUNICATION)
        return result;
    // With a status of 0xFFFEFFF6 DriverStatus gives 65546, so the caller sees NURVO_E_IN_USE. Any
    // other status keeps the result of the request.
    return DriverStatus(status) == DriverStatusInUse ? NURVO_E_IN_USE : result;
}

// Only a probe looks at the port the caller names. Every other command works on m_PortIndex, the
// port of this object, and ignores the argument.
NURVO_RESULT OrbHal::ExclusiveAccess(int command, int port)
{
    return ExclAccessRequest(ORB_IOCTL_GEN_CMD, ORB_GEN_CMD_EXCL_ACCESS,
                             command == static_cast<int>(ORB_EXCL_PROBE) ? port : m_PortIndex,
                             command, ORB_EXCL_PROBE);
}

// Follows the same port rule as ExclusiveAccess but goes through the ORB_IOCTL_ENDEC_CMD request.
NURVO_RESULT OrbHal::EnDecExclusiveAccess(int command, int port)
{
    return ExclAccessRequest(ORB_IOCTL_ENDEC_CMD, ORB_ENDEC_CMD_EXCL_ACCESS,
                             command == static_cast<int>(ORB_EXCL_PROBE) ? port : m_PortIndex,
                             command, ORB_EXCL_PROBE);
}

// The flash number travels in the header field that holds the port in the other requests, and is
// used for every command, not just for a probe.
NURVO_RESULT OrbHal::SpiMfExclusiveAccess(int flash, int command)
{
    return ExclAccessRequest(ORB_IOCTL_SPIMF_CMD, ORB_SPIMF_CMD_EXCL_ACCESS, flash, command,
                             ORB_EXCL_PROBE);
}

NURVO_RESULT OrbHal::ProgItfExclusiveAccess(int command, int itf)
{
    // This request uses sub-command 0 and accepts commands up to ORB_EXCL_CHECK, where the other
    // three stop at ORB_EXCL_PROBE.
    return ExclAccessRequest(ORB_IOCTL_PROGITF_CMD, 0, itf, command, ORB_EXCL_CHECK);
}

NURVO_RESULT OrbHal::TargetIdGet(int& kind, int& targetId)
{
    _OrbIoctlCmdHdr input = {ORB_GEN_CMD_TARGET_ID, m_PortIndex};
    _OrbIoctlTargetIdOutput output = {};
    const NURVO_RESULT result =
        Request(ORB_IOCTL_GEN_CMD, &input, sizeof(input), &output, sizeof(output));
    if (NurvoFailed(result))
        return result;
    // The id is stored before the kind is checked, so after NURVO_E_DEV_DRIVER from the range test
    // targetId has already changed while kind has not.
    targetId = output.m_Id;
    // Only kinds 0 to 3 are passed on; anything else is treated as a faulty driver answer.
    if (output.m_Kind < 0 || output.m_Kind > 3)
        return NURVO_E_DEV_DRIVER;
    kind = output.m_Kind;
    return result;
}

NURVO_RESULT OrbHal::RebootFirmware(int value)
{
    _OrbIoctlRebootFirmwareInput input = {value, 0};
    return Request(ORB_IOCTL_REBOOT_FIRMWARE, &input, sizeof(input), nullptr, 0);
}

//-----------------------------------------------------------------------------
// I2C

NURVO_RESULT OrbHal::I2cLock(int port, int timeout)
{
    _OrbIoctlI2cLockInput input = {{ORB_I2C_CMD_LOCK, port}, timeout};
    return Request(ORB_IOCTL_I2C_CMD, &input, sizeof(input), nullptr, 0);
}

// Port -1 stands for the device itself instead of one of its ports; the device-level transfers
// below use the same value.
NURVO_RESULT OrbHal::I2cLock(int timeout) { return I2cLock(-1, timeout); }

NURVO_RESULT OrbHal::I2cUnlock(int port)
{
    _OrbIoctlCmdHdr input = {ORB_I2C_CMD_UNLOCK, port};
    return Request(ORB_IOCTL_I2C_CMD, &input, sizeof(input), nullptr, 0);
}

NURVO_RESULT OrbHal::I2cUnlock() { return I2cUnlock(-1); }

namespace {

// A null buffer is accepted only for an empty transfer. The upper limit also protects the fixed
// stack buffers of the transfer functions, so it has to be checked before anything is copied into
// them.
bool I2cLengthValid(const char* buffer, int length)
{
    return length >= 0 && length <= ORB_I2C_MAX_LENGTH && (buffer != nullptr || length == 0);
}

} // namespace

NURVO_RESULT OrbHal::I2cRead(int port, int address, char* buffer, int length)
{
    if (!I2cLengthValid(buffer, length))
        return NURVO_E_INVALID_SIZE;
    // On the I2C bus bit 0 of the address byte marks a read. The mask keeps bits 1 to 11 and the
    // OR sets bit 0, so 0xA0 and 0xA1 are both sent as 0xA1.
    _OrbIoctlI2cTransferInput input = {{ORB_I2C_CMD_READ, port}, (address & 0xFFE) | 1, length};
    uint8_t reply[ORB_I2C_REPLY_SIZE] = {};
    // Every failure of the request, including a communication error, is reported as NURVO_E_I2C;
    // callers cannot tell the causes apart by the result.
    if (NurvoFailed(Request(ORB_IOCTL_I2C_CMD, &input, sizeof(input), reply, sizeof(reply))))
        return NURVO_E_I2C;
    if (length > 0)
        std::memcpy(buffer, reply + ReplyHeaderSize, static_cast<size_t>(length));
    return NURVO_OK;
}

NURVO_RESULT OrbHal::I2cWrite(int port, int address, char* buffer, int length)
{
    if (!I2cLengthValid(buffer, length))
        return NURVO_E_INVALID_SIZE;
    // Sized for the longest transfer so that no allocation is needed; only the header and the
    // length bytes in use are sent.
    uint8_t input[sizeof(_OrbIoctlI2cTransferInput) + ORB_I2C_MAX_LENGTH];
    // The mask clears bit 0, which marks a write: 0xA1 is sent as 0xA0.
    const _OrbIoctlI2cTransferInput header = {{ORB_I2C_CMD_WRITE, port}, address & 0xFFE, length};
    std::memcpy(input, &header, sizeof(header));
    if (length > 0)
        std::memcpy(input + sizeof(header), buffer, static_cast<size_t>(length));
    if (NurvoFailed(Request(ORB_IOCTL_I2C_CMD, input,
                            static_cast<unsigned>(sizeof(header)) + static_cast<unsigned>(length),
                            nullptr, 0)))
        return NURVO_E_I2C;
    return NURVO_OK;
}

// Hands the write and the following read to the driver as one request, instead of two separate
// calls between which other bus traffic could come.
NURVO_RESULT OrbHal::I2cWriteRead(int port, int addressWrite, char* bufferWrite, int lengthWrite,
                                  int addressRead, char* bufferRead, int lengthRead)
{
    if (!I2cLengthValid(bufferWrite, lengthWrite) || !I2cLengthValid(bufferRead, lengthRead))
        return NURVO_E_INVALID_SIZE;
    uint8_t input[sizeof(_OrbIoctlI2cWriteReadInput) + ORB_I2C_MAX_LENGTH];
    // Both addresses go to the driver as given; bit 0 is neither set nor cleared here as I2cRead
    // and I2cWrite do.
    const _OrbIoctlI2cWriteReadInput header = {{ORB_I2C_CMD_WRITE_READ, port}, addressWrite,
                                               addressRead, lengthWrite, lengthRead};
    std::memcpy(input, &header, sizeof(header));
    if (lengthWrite > 0)
        std::memcpy(input + sizeof(header), bufferWrite, static_cast<size_t>(lengthWrite));
    uint8_t reply[ORB_I2C_REPLY_SIZE] = {};
    // The input size counts only the bytes to write. The number of bytes to read is carried in the
    // header.
    if (NurvoFailed(Request(ORB_IOCTL_I2C_CMD, input,
                            static_cast<unsigned>(sizeof(header)) + static_cast<unsigned>(lengthWrite),
                            reply, sizeof(reply))))
        return NURVO_E_I2C;
    if (lengthRead > 0)
        std::memcpy(bufferRead, reply + ReplyHeaderSize, static_cast<size_t>(lengthRead));
    return NURVO_OK;
}

// The device-level forms: the bus of the device only.
NURVO_RESULT OrbHal::I2cRead(int address, char* buffer, int length, int port)
{
    // This overload takes the port last, the one it calls takes it first. Only -1 is accepted, and
    // the call is then passed on for the device.
    return port != -1 ? NURVO_E_INVALID_ARG : I2cRead(-1, address, buffer, length);
}

NURVO_RESULT OrbHal::I2cWrite(int address, char* buffer, int length, int port)
{
    return port != -1 ? NURVO_E_INVALID_ARG : I2cWrite(-1, address, buffer, length);
}

NURVO_RESULT OrbHal::I2cWriteRead(int addressWrite, char* bufferWrite, int lengthWrite,
                                  int addressRead, char* bufferRead, int lengthRead, int port)
{
    if (port != -1)
        return NURVO_E_INVALID_ARG;
    return I2cWriteRead(-1, addressWrite, bufferWrite, lengthWrite, addressRead, bufferRead,
                        lengthRead);
}

//-----------------------------------------------------------------------------
// VPD

NURVO_RESULT OrbHal::VpdMaxItemLength() { return VpdItemMax; }

// The length itself is returned in the result type; it is not a status code.
NURVO_RESULT OrbHal::VpdIntMaxItemLength() { return VpdIntItemMax; }

// One item request: read (with the reply), write (with the data) or delete.
NURVO_RESULT OrbHal::VpdItemRequest(uint32_t cmd, int section, const char* keyword, int flags,
                                    const void* data, uint32_t length, uint8_t* reply,
                                    unsigned replySize)
{
    // The structure is zeroed first, so the unused bytes behind a short keyword are sent as zeros.
    _OrbIoctlVpdItemInput item = {};
    item.m_Cmd = cmd;
    // The driver gets only the low three bits of the section.
    item.m_SectionType = static_cast<uint32_t>(section) & 7;
    // A null keyword is sent like an empty one, with a length of 0.
    const size_t keywordLength = keyword != nullptr ? std::strlen(keyword) : 0;
    item.m_KeywordLen = static_cast<uint32_t>(keywordLength);
    if (keywordLength > 0)
        std::memcpy(item.m_Keyword, keyword, keywordLength);
    item.m_Flags = static_cast<uint32_t>(flags);
    item.m_Length = length;

    // A delete sends just the leading part of the structure, ORB_VPD_DELETE_INPUT_SIZE bytes, and
    // expects no reply.
    if (cmd == ORB_VPD_CMD_DELETE_ITEM)
        return Request(ORB_IOCTL_VPD_CMD, &item, ORB_VPD_DELETE_INPUT_SIZE, nullptr, 0);
    // For a read, m_Length tells the driver how much is wanted; no data follows the structure.
    if (cmd == ORB_VPD_CMD_READ_ITEM)
        return Request(ORB_IOCTL_VPD_CMD, &item, sizeof(item), reply, replySize);

    return RequestWithData(ORB_IOCTL_VPD_CMD, &item, sizeof(item), data, length);
}

namespace {

// Items live in a section other than 0 of the device; keywords have at most
// 15 characters.
NURVO_RESULT CheckVpdItem(int section, const char* keyword, int port)
{
    // Section 0 is reserved for VpdReadRaw and VpdWriteRaw, which accept no other, so the two
    // groups of functions never overlap.
    if (section == 0 || port != -1)
        return NURVO_E_INVALID_ARG;
    if (keyword != nullptr && std::strlen(keyword) > static_cast<size_t>(VpdKeywordMax))
        return NURVO_E_BUF_TOO_SMALL;
    return NURVO_OK;
}

} // namespace

// On entry length is the room in the buffer, or 0 for the default limit; on success it is the
// item's real length. It keeps its old value on every failure.
NURVO_RESULT OrbHal::VpdReadItem(int section, const char* keyword, char* buffer, int& length,
                                 int port)
{
    NURVO_RESULT result = CheckVpdItem(section, keyword, port);
    if (NurvoFailed(result))
        return result;
    if (length < 0)
        return NURVO_E_INVALID_ARG;
    // Without a length the caller's buffer holds the longest item of the
    // keyword's kind. Without a buffer only the item's length is reported.
    const size_t keywordLength = keyword != nullptr ? std::strlen(keyword) : 0;
    // With length 0, a keyword of two characters asks for 63 bytes and one of three characters for
    // 65535. A caller that passes a buffer must have that much room in it.
    const int requested = length != 0 ? length : (keywordLength >= 3 ? VpdIntItemMax : VpdItemMax);

    unsigned size = 0;
    std::unique_ptr<uint8_t[]> reply =
        RequestBuffer(ReplyHeaderSize, static_cast<uint32_t>(requested), size, result);
    if (!reply)
        return result;
    result = VpdItemRequest(ORB_VPD_CMD_READ_ITEM, section, keyword, 0, nullptr,
                            static_cast<uint32_t>(requested), reply.get(), size);
    // A missing item stays distinguishable from a failed read; all other failures become
    // NURVO_E_EEPROM_READ.
    if (result == NURVO_E_NOT_FOUND)
        return result;
    if (NurvoFailed(result))
        return NURVO_E_EEPROM_READ;
    uint32_t itemLength = 0;
    // The leading word of the reply holds the item's length. It is copied out because the byte
    // buffer is not typed as a 32-bit value.
    std::memcpy(&itemLength, reply.get(), sizeof(itemLength));
    // An item that does not fit what was asked for cannot be delivered.
    if (itemLength > static_cast<uint32_t>(requested))
        return NURVO_E_EEPROM_READ;
    length = static_cast<int>(itemLength);
    // Just the item's own bytes are copied, and no terminator is added, so a caller that wants a
    // string has to end it at length.
    if (buffer != nullptr)
        std::memcpy(buffer, reply.get() + ReplyHeaderSize, itemLength);
    return result;
}

NURVO_RESULT OrbHal::VpdWriteItem(int section, const char* keyword, const char* value,
                                  uint32_t length, int flags, int port)
{
    const NURVO_RESULT result = CheckVpdItem(section, keyword, port);
    if (NurvoFailed(result))
        return result;
    // An empty item may be written with a null value; a null value with a length may not.
    if (value == nullptr && length > 0)
        return NURVO_E_INVALID_ARG;
    // The driver's flags have bits 0 and 1 the other way round.
    const int driverFlags = ((flags & 1) << 1) | ((flags >> 1) & 1);
    // After the swap, flags 1 is sent as 2, 2 as 1 and 3 as 3; higher bits are dropped.
    return VpdItemRequest(ORB_VPD_CMD_WRITE_ITEM, section, keyword, driverFlags, value, length,
                          nullptr, 0);
}

NURVO_RESULT OrbHal::VpdDeleteItem(int section, const char* keyword, int port)
{
    const NURVO_RESULT result = CheckVpdItem(section, keyword, port);
    if (NurvoFailed(result))
        return result;
    return VpdItemRequest(ORB_VPD_CMD_DELETE_ITEM, section, keyword, 0, nullptr, 0, nullptr, 0);
}

NURVO_RESULT OrbHal::VpdReadRaw(int section, uint8_t* buffer, uint32_t start, uint32_t& length,
                                int port)
{
    // Raw access addresses section 0 of the device by offset and knows nothing of keywords or
    // items.
    if (section != 0 || port != -1 || (buffer == nullptr && length > 0))
        return NURVO_E_INVALID_ARG;
    _OrbIoctlVpdRawInput input = {ORB_VPD_CMD_READ_RAW, start, length};
    // The requested length is read back in full or the call fails; length itself is not updated.
    return RequestReplyData(ORB_IOCTL_VPD_CMD, &input, sizeof(input), buffer, length);
}

NURVO_RESULT OrbHal::VpdWriteRaw(int section, const uint8_t* buffer, uint32_t start,
                                 uint32_t length, int port)
{
    if (section != 0 || port != -1 || (buffer == nullptr && length > 0))
        return NURVO_E_INVALID_ARG;
    const _OrbIoctlVpdRawInput header = {ORB_VPD_CMD_WRITE_RAW, start, length};
    return RequestWithData(ORB_IOCTL_VPD_CMD, &header, sizeof(header), buffer, length);
}

//-----------------------------------------------------------------------------
// I/O configuration

NURVO_RESULT OrbHal::IoConfigGet(KyIoConfig* configs, int count)
{
    // A count of 0 or less succeeds without a request. IoConfigSet differs: it refuses a negative
    // count and does send a request for 0 entries.
    if (count <= 0)
        return NURVO_OK;
    if (configs == nullptr)
        return NURVO_E_INVALID_ARG;
    const size_t items = static_cast<size_t>(count);
    NURVO_RESULT result = NURVO_OK;
    unsigned inSize = 0;
    unsigned outSize = 0;
    // The product is computed in 64 bits, so a large count cannot wrap where size_t has 32 bits,
    // and RequestBuffer can refuse it.
    std::unique_ptr<uint8_t[]> input = RequestBuffer(
        ORB_GET_IOCONFIG_HDR_SIZE, uint64_t(sizeof(_OrbIoctlGetIoConfigItem)) * items, inSize, result);
    if (!input)
        return result;
    // The reply consists of the items alone, hence a header size of 0.
    std::unique_ptr<uint8_t[]> output =
        RequestBuffer(0, uint64_t(sizeof(_OrbIoctlGetIoConfigReplyItem)) * items, outSize, result);
    if (!output)
        return result;

    const uint32_t number = static_cast<uint32_t>(count);
    std::memcpy(input.get(), &number, sizeof(number));
    // The questions are kept because the answers are matched to them by position: the port and
    // group used for the conversion come from here.
    std::vector<_OrbIoctlGetIoConfigItem> asked(items);
    for (size_t i = 0; i < items; ++i)
    {
        _OrbIoctlGetIoConfigItem& item = asked[i];
        item = {};
        // Callers count ports from 1 and the driver from 0, so port 1 becomes 0 and port 0 becomes
        // -1. Subtracting as unsigned avoids a signed overflow for the smallest int.
        item.m_PortIndex = static_cast<int32_t>(static_cast<uint32_t>(configs[i].m_Port) - 1);
        // The driver is given the group by name. A group whose name cannot be had ends the call
        // before any request is sent.
        result = KyConfigDefs::Instance()->GetName(configs[i].m_Group, item.m_Group,
                                                   sizeof(item.m_Group));
        if (NurvoFailed(result))
            return result;
        std::memcpy(input.get() + ORB_GET_IOCONFIG_HDR_SIZE + i * sizeof(item), &item, sizeof(item));
    }
    result = Request(ORB_IOCTL_GET_IOCONFIG, input.get(), inSize, output.get(), outSize);
    if (NurvoFailed(result))
        return result;
    for (size_t i = 0; i < items; ++i)
    {
        _OrbIoctlGetIoConfigReplyItem reply;
        std::memcpy(&reply, output.get() + i * sizeof(reply), sizeof(reply));
        // The names are terminated at the end of their fields at the latest.
        char value[sizeof(reply.m_Value) + 1] = {};
        char subValue[sizeof(reply.m_SubValue) + 1] = {};
        std::memcpy(value, reply.m_Value, sizeof(reply.m_Value));
        std::memcpy(subValue, reply.m_SubValue, sizeof(reply.m_SubValue));
        // Entries are converted in place one after another, so when one fails the entries before
        // it already hold their new values.
        const NURVO_RESULT converted = PrepIoConfigForNurvo(
            asked[i].m_PortIndex, asked[i].m_Group, value, subValue, reply.m_ParXtra, configs[i]);
        if (NurvoFailed(converted))
            return converted;
    }
    return result;
}

NURVO_RESULT OrbHal::IoConfigSet(KyIoConfig* configs, int count)
{
    if (count < 0 || (configs == nullptr && count > 0))
        return NURVO_E_INVALID_ARG;
    const size_t items = static_cast<size_t>(count);
    NURVO_RESULT result = NURVO_OK;
    unsigned size = 0;
    std::unique_ptr<uint8_t[]> input = RequestBuffer(
        ORB_SET_IOCONFIG_HDR_SIZE, uint64_t(sizeof(_KyIoctlIoConfig)) * items, size, result);
    if (!input)
        return result;
    const uint32_t number = static_cast<uint32_t>(count);
    std::memcpy(input.get(), &number, sizeof(number));
    for (size_t i = 0; i < items; ++i)
    {
        _KyIoctlIoConfig record;
        // All entries are converted before the single request goes out, so one that cannot be
        // converted keeps the whole set from the driver.
        result = PrepIoConfigForDriver(configs[i], record);
        if (NurvoFailed(result))
            return result;
        // Marks the records that concern the port of this object. It is set after the conversion,
        // which provides the port index it compares.
        record.m_OwnPort = record.m_PortIndex == m_PortIndex ? 1 : 0;
        std::memcpy(input.get() + ORB_SET_IOCONFIG_HDR_SIZE + i * sizeof(record), &record,
                    sizeof(record));
    }
    return Request(ORB_IOCTL_SET_IOCONFIG, input.get(), size, nullptr, 0);
}

//-----------------------------------------------------------------------------
// SPI master flash

NURVO_RESULT OrbHal::SpiMfDeviceLock(int flash, bool lock)
{
    _OrbIoctlSpiMfInput input = {{ORB_SPIMF_CMD_DEVICE_LOCK, flash}, lock ? 1 : 0, 0};
    // Only the first 12 bytes of the structure are sent, whereas erase, read and write send all of
    // it.
    return Request(ORB_IOCTL_SPIMF_CMD, &input, 12, nullptr, 0);
}

NURVO_RESULT OrbHal::SpiMfErase(int flash, int start, int length)
{
    _OrbIoctlSpiMfInput input = {{ORB_SPIMF_CMD_ERASE, flash}, start, length};
    return Request(ORB_IOCTL_SPIMF_CMD, &input, sizeof(input), nullptr, 0);
}

NURVO_RESULT OrbHal::SpiMfGetProperties(int flash, int& value1, int& value2, int& value3)
{
    _OrbIoctlCmdHdr input = {ORB_SPIMF_CMD_PROPERTIES, flash};
    _OrbIoctlSpiMfPropertiesOutput output = {};
    const NURVO_RESULT result =
        Request(ORB_IOCTL_SPIMF_CMD, &input, sizeof(input), &output, sizeof(output));
    if (NurvoFailed(result))
        return result;
    // The unnamed outputs are, in order, the memory size, the sector size and the page size. They
    // are written only on success.
    value1 = output.m_MemorySize;
    value2 = output.m_SectorSize;
    value3 = output.m_PageSize;
    return result;
}

NURVO_RESULT OrbHal::SpiMfRead(int flash, unsigned char* buffer, int start, int length)
{
    // A negative length has to be refused before the cast below, where -1 would turn into
    // 4294967295.
    if (length < 0 || (buffer == nullptr && length > 0))
        return NURVO_E_INVALID_ARG;
    _OrbIoctlSpiMfInput input = {{ORB_SPIMF_CMD_READ, flash}, start, length};
    return RequestReplyData(ORB_IOCTL_SPIMF_CMD, &input, sizeof(input), buffer,
                            static_cast<uint32_t>(length));
}

NURVO_RESULT OrbHal::SpiMfWrite(int flash, unsigned char* data, int start, int length)
{
    if (length < 0 || (data == nullptr && length > 0))
        return NURVO_E_INVALID_ARG;
    // The same structure that describes a read or an erase serves as the header here, with the
    // bytes to write placed directly behind it by RequestWithData.
    const _OrbIoctlSpiMfInput header = {{ORB_SPIMF_CMD_WRITE, flash}, start, length};
    return RequestWithData(ORB_IOCTL_SPIMF_CMD, &header, sizeof(header), data,
                           static_cast<uint32_t>(length));
}
