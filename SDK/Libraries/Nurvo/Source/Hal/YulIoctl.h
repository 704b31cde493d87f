// Requests of the USB device driver: request codes, command numbers and the
// wire layout of every buffer. The USB hardware layer and the emulated USB
// driver both build on this file, so it is the one description of the driver
// boundary.
//
// General rules:
// - All fields are little-endian. Reserved words and bytes are sent as 0.
// - Requests of type 0xAE go to the driver as they are; requests of type 0xAF
//   carry the 8-byte size header {input size, output size} in front of the
//   input. The driver-access layer adds that header (never the caller), so
//   the offsets below are offsets in the caller's input, without the header.
// - The driver writes its reply into the buffer that was sent, from byte 0.
// - The port word is the driver's zero-based port index; -1 is the device.
// - The size encoded in a request code is the driver's and is not always the
//   size of the buffers actually passed; those are given with each layout.
#ifndef NURVO_HAL_YULIOCTL_H
#define NURVO_HAL_YULIOCTL_H

#include "Hal/DriverUtils.h"

#include <cstddef>
#include <cstdint>

//-----------------------------------------------------------------------------
// Request codes (bits 30-31 direction, 16-29 size, 8-15 type, 0-7 number)

constexpr unsigned YUL_IOCTL_TYPE_PLAIN = 0xAE;    // no size header
constexpr unsigned YUL_IOCTL_TYPE_HEADER = 0xAF;   // 8-byte size header

constexpr unsigned YUL_IOCTL_GET_DEV_INFO = 0x8028AE51u;
constexpr unsigned YUL_IOCTL_VPD_CMD = 0xC024AF52u;
constexpr unsigned YUL_IOCTL_GET_DRIVER_VERSION = 0x8010AE53u;
constexpr unsigned YUL_IOCTL_I2C_CMD = 0xC210AE54u;
constexpr unsigned YUL_IOCTL_GET_EVENT = 0x800CAE55u;
constexpr unsigned YUL_IOCTL_REGISTER_EVENTS = 0x4004AE56u;
constexpr unsigned YUL_IOCTL_UNREGISTER_EVENTS = 0x0000AE56u;
constexpr unsigned YUL_IOCTL_REG_READ = 0xC004AE58u;
constexpr unsigned YUL_IOCTL_REG_WRITE_MASKED = 0x4010AE59u;
constexpr unsigned YUL_IOCTL_DMA_READ = 0xC018AE5Au;
constexpr unsigned YUL_IOCTL_DMA_WRITE = 0x4018AE5Bu;
constexpr unsigned YUL_IOCTL_CHANNEL_CMD = 0xC00CAE5Eu;
constexpr unsigned YUL_IOCTL_RX_RESET = 0xC00CAE5Fu;
constexpr unsigned YUL_IOCTL_TX_RESET = 0xC00CAE60u;
constexpr unsigned YUL_IOCTL_MOD_POWER_STAGE_ON = 0x0000AE61u;
constexpr unsigned YUL_IOCTL_GET_STR_PROPERTY = 0xC064AE63u;
constexpr unsigned YUL_IOCTL_GET_DEV_SUBTYPE = 0x8004AE64u;
constexpr unsigned YUL_IOCTL_GET_PROPERTY = 0xC050AE65u;
constexpr unsigned YUL_IOCTL_SHARED_BUF_CMD = 0xC020AE66u;
constexpr unsigned YUL_IOCTL_REBOOT_FIRMWARE = 0x0000AE67u;
constexpr unsigned YUL_IOCTL_VENDOR_REQUEST = 0xC010AF68u;
constexpr unsigned YUL_IOCTL_GET_STATE_FLAGS = 0xC004AE69u;
constexpr unsigned YUL_IOCTL_TRIGGER_WATCHDOG = 0x0000AE6Au;
constexpr unsigned YUL_IOCTL_SET_RX_MODE = 0xC010AE6Bu;
constexpr unsigned YUL_IOCTL_UPLOAD_FPGA_FW = 0x4010AE6Cu;
constexpr unsigned YUL_IOCTL_GET_DATA_BUF_SIZE = 0xC004AE6Du;
constexpr unsigned YUL_IOCTL_MOD_TX_CONTROL = 0xC008AE6Eu;
constexpr unsigned YUL_IOCTL_LOAD_FW_VARIANT = 0x4004AE6Fu;
constexpr unsigned YUL_IOCTL_GET_TABLE = 0xC058AF70u;
constexpr unsigned YUL_IOCTL_POWER_CTRL = 0x4008AE71u;
constexpr unsigned YUL_IOCTL_REG_BULK_WRITE = 0x4010AE72u;
constexpr unsigned YUL_IOCTL_GET_IOCONFIG = 0xC008AF5Cu;
constexpr unsigned YUL_IOCTL_SET_IOCONFIG = 0xC008AF5Du;

// The driver-version request of the legacy USB driver ("/dev/usb/Valmor/
// Yul2xx-<n>"): sent bare, whatever its type says; 16-byte reply.
constexpr unsigned YUL_IOCTL_GET_DRIVER_VERSION_LEGACY = 0x8010BD40u;

// One entry of the request table.
struct YulIoctlInfo
{
    unsigned m_Code;
    const char* m_pName;
};

// Every request of the USB driver, ordered by number.
constexpr YulIoctlInfo YUL_IOCTL_TABLE[] = {
    {YUL_IOCTL_GET_DEV_INFO, "YUL_IOCTL_GET_DEV_INFO"},
    {YUL_IOCTL_VPD_CMD, "YUL_IOCTL_VPD_CMD"},
    {YUL_IOCTL_GET_DRIVER_VERSION, "YUL_IOCTL_GET_DRIVER_VERSION"},
    {YUL_IOCTL_I2C_CMD, "YUL_IOCTL_I2C_CMD"},
    {YUL_IOCTL_GET_EVENT, "YUL_IOCTL_GET_EVENT"},
    {YUL_IOCTL_REGISTER_EVENTS, "YUL_IOCTL_REGISTER_EVENTS"},
    {YUL_IOCTL_UNREGISTER_EVENTS, "YUL_IOCTL_UNREGISTER_EVENTS"},
    {YUL_IOCTL_REG_READ, "YUL_IOCTL_REG_READ"},
    {YUL_IOCTL_REG_WRITE_MASKED, "YUL_IOCTL_REG_WRITE_MASKED"},
    {YUL_IOCTL_DMA_READ, "YUL_IOCTL_DMA_READ"},
    {YUL_IOCTL_DMA_WRITE, "YUL_IOCTL_DMA_WRITE"},
    {YUL_IOCTL_CHANNEL_CMD, "YUL_IOCTL_CHANNEL_CMD"},
    {YUL_IOCTL_RX_RESET, "YUL_IOCTL_RX_RESET"},
    {YUL_IOCTL_TX_RESET, "YUL_IOCTL_TX_RESET"},
    {YUL_IOCTL_MOD_POWER_STAGE_ON, "YUL_IOCTL_MOD_POWER_STAGE_ON"},
    {YUL_IOCTL_GET_STR_PROPERTY, "YUL_IOCTL_GET_STR_PROPERTY"},
    {YUL_IOCTL_GET_DEV_SUBTYPE, "YUL_IOCTL_GET_DEV_SUBTYPE"},
    {YUL_IOCTL_GET_PROPERTY, "YUL_IOCTL_GET_PROPERTY"},
    {YUL_IOCTL_SHARED_BUF_CMD, "YUL_IOCTL_SHARED_BUF_CMD"},
    {YUL_IOCTL_REBOOT_FIRMWARE, "YUL_IOCTL_REBOOT_FIRMWARE"},
    {YUL_IOCTL_VENDOR_REQUEST, "YUL_IOCTL_VENDOR_REQUEST"},
    {YUL_IOCTL_GET_STATE_FLAGS, "YUL_IOCTL_GET_STATE_FLAGS"},
    {YUL_IOCTL_TRIGGER_WATCHDOG, "YUL_IOCTL_TRIGGER_WATCHDOG"},
    {YUL_IOCTL_SET_RX_MODE, "YUL_IOCTL_SET_RX_MODE"},
    {YUL_IOCTL_UPLOAD_FPGA_FW, "YUL_IOCTL_UPLOAD_FPGA_FW"},
    {YUL_IOCTL_GET_DATA_BUF_SIZE, "YUL_IOCTL_GET_DATA_BUF_SIZE"},
    {YUL_IOCTL_MOD_TX_CONTROL, "YUL_IOCTL_MOD_TX_CONTROL"},
    {YUL_IOCTL_LOAD_FW_VARIANT, "YUL_IOCTL_LOAD_FW_VARIANT"},
    {YUL_IOCTL_GET_TABLE, "YUL_IOCTL_GET_TABLE"},
    {YUL_IOCTL_POWER_CTRL, "YUL_IOCTL_POWER_CTRL"},
    {YUL_IOCTL_REG_BULK_WRITE, "YUL_IOCTL_REG_BULK_WRITE"},
    {YUL_IOCTL_GET_IOCONFIG, "YUL_IOCTL_GET_IOCONFIG"},
    {YUL_IOCTL_SET_IOCONFIG, "YUL_IOCTL_SET_IOCONFIG"},
};

// The request type (bits 8-15) and number (bits 0-7) of a code.
constexpr unsigned YulIoctlType(unsigned code) { return (code >> 8) & 0xFF; }
constexpr unsigned YulIoctlNumber(unsigned code) { return code & 0xFF; }

// The name of a request code, or null for a code the driver does not know.
inline const char* YulIoctlName(unsigned code)
{
    for (const YulIoctlInfo& info : YUL_IOCTL_TABLE)
        if (info.m_Code == code)
            return info.m_pName;
    return nullptr;
}

// The library version carried by the value-property and table requests.
constexpr int YUL_IOCTL_LIB_VERSION_MAJOR = 5;
constexpr int YUL_IOCTL_LIB_VERSION_MINOR = 51;
constexpr int YUL_IOCTL_LIB_VERSION_BUGFIX = 0;

// Longest property or table name with its terminator.
constexpr int YUL_IOCTL_PROPERTY_NAME_SIZE = 50;

//-----------------------------------------------------------------------------
// Command numbers

// YUL_IOCTL_VPD_CMD
constexpr uint32_t YUL_VPD_CMD_READ_ITEM = 1;
constexpr uint32_t YUL_VPD_CMD_WRITE_ITEM = 2;
constexpr uint32_t YUL_VPD_CMD_DELETE_ITEM = 3;
constexpr uint32_t YUL_VPD_CMD_READ_RAW = 4;
constexpr uint32_t YUL_VPD_CMD_WRITE_RAW = 5;

// YUL_IOCTL_I2C_CMD
constexpr uint32_t YUL_I2C_CMD_LOCK = 1;
constexpr uint32_t YUL_I2C_CMD_UNLOCK = 2;
constexpr uint32_t YUL_I2C_CMD_READ = 3;
constexpr uint32_t YUL_I2C_CMD_WRITE = 4;
constexpr int YUL_I2C_MAX_LENGTH = 512;

// YUL_IOCTL_CHANNEL_CMD, with the sub-commands of exclusive access
constexpr uint32_t YUL_CHAN_CMD_EXCL_ACCESS = 1;
constexpr uint32_t YUL_CHAN_CMD_DETECTED_VIDSTD = 3;
constexpr uint32_t YUL_EXCL_ACQUIRE = 1;
constexpr uint32_t YUL_EXCL_RELEASE = 2;
constexpr uint32_t YUL_EXCL_PROBE = 3;

// YUL_IOCTL_RX_RESET and YUL_IOCTL_TX_RESET: the command word
constexpr uint32_t YUL_RESET_CMD = 1;

// YUL_IOCTL_SHARED_BUF_CMD
constexpr uint32_t YUL_SHBUF_CMD_ALLOC = 1;
constexpr uint32_t YUL_SHBUF_CMD_FREE = 2;

// YUL_IOCTL_MOD_TX_CONTROL: the two states the driver knows
constexpr int32_t YUL_MOD_TX_STOP = 0;
constexpr int32_t YUL_MOD_TX_SEND = 3;

// YUL_IOCTL_VENDOR_REQUEST directions
constexpr int32_t YUL_VENDOR_TO_DEVICE = 0;
constexpr int32_t YUL_VENDOR_TO_HOST = 1;

// Event types of YUL_IOCTL_GET_EVENT; the same values are the registration
// mask bits of YUL_IOCTL_REGISTER_EVENTS (a mask of -1 registers all).
constexpr uint32_t YUL_EVENT_TYPE_POWER = 1;       // value 1 or 2
constexpr uint32_t YUL_EVENT_TYPE_PORT = 2;        // value: port, value 2
constexpr uint32_t YUL_EVENT_TYPE_DRIVER = 0x80000000u;

//-----------------------------------------------------------------------------
// Layouts

// YUL_IOCTL_GET_DEV_INFO (reply, 40 bytes).
struct _YulIoctlGetDevInfoOutput
{
    uint16_t m_DeviceId;
    uint16_t m_SecondId;
    uint32_t m_UsbAddress;
    int32_t m_UsbSpeed;
    int32_t m_TypeNumber;
    int32_t m_HardwareRevision;
    int32_t m_FirmwareVersion;
    int32_t m_FirmwareVariant;
    uint32_t m_Reserved;
    int64_t m_Serial;
};
static_assert(sizeof(_YulIoctlGetDevInfoOutput) == 40, "layout");
static_assert(offsetof(_YulIoctlGetDevInfoOutput, m_TypeNumber) == 12, "layout");
static_assert(offsetof(_YulIoctlGetDevInfoOutput, m_Serial) == 32, "layout");

// YUL_IOCTL_GET_DRIVER_VERSION and the legacy request (reply, 16 bytes).
struct _YulIoctlGetDriverVersionOutput
{
    int32_t m_Major;
    int32_t m_Minor;
    int32_t m_BugFix;
    int32_t m_Build;
};
static_assert(sizeof(_YulIoctlGetDriverVersionOutput) == 16, "layout");

// YUL_IOCTL_GET_STR_PROPERTY (input 68 bytes; reply 100 bytes, the text
// from byte 4) and YUL_IOCTL_GET_PROPERTY (input 80 bytes; reply 16 bytes,
// the value at byte 8).
struct _YulIoctlGetStrPropertyInput
{
    int32_t m_TypeNumber;       // -1 = the device itself
    int32_t m_Filter[2];        // the first two filter words of the scope
    int32_t m_PortIndex;
    char m_Name[YUL_IOCTL_PROPERTY_NAME_SIZE];
    uint8_t m_Reserved[2];
};
static_assert(sizeof(_YulIoctlGetStrPropertyInput) == 68, "layout");
static_assert(offsetof(_YulIoctlGetStrPropertyInput, m_Name) == 16, "layout");

struct _YulIoctlGetPropertyInput
{
    _YulIoctlGetStrPropertyInput m_Base;
    int32_t m_LibVersion[3];    // major, minor, bugfix of the library
};
static_assert(sizeof(_YulIoctlGetPropertyInput) == 80, "layout");

constexpr int YUL_STR_PROPERTY_OUTPUT_SIZE = 100;
struct _YulIoctlGetStrPropertyOutput
{
    uint8_t m_Reserved[4];
    char m_Str[YUL_STR_PROPERTY_OUTPUT_SIZE - 4];   // NUL-terminated
};
static_assert(sizeof(_YulIoctlGetStrPropertyOutput) == 100, "layout");

struct _YulIoctlGetPropertyOutput
{
    uint8_t m_Reserved[8];
    uint64_t m_Value;
};
static_assert(sizeof(_YulIoctlGetPropertyOutput) == 16, "layout");

// YUL_IOCTL_GET_TABLE (input 88 bytes); the reply is the header below
// followed by the entries, two 64-bit words each: 8 + 16 x maximum bytes.
struct _YulIoctlGetTableInput
{
    int32_t m_TypeNumber;
    int32_t m_Reserved0[2];
    int32_t m_Filter;           // the third filter word of the scope
    int32_t m_PortIndex;
    char m_Name[YUL_IOCTL_PROPERTY_NAME_SIZE];
    uint8_t m_Reserved1[2];
    uint32_t m_MaxNumEntries;
    int32_t m_LibVersion[3];
};
static_assert(sizeof(_YulIoctlGetTableInput) == 88, "layout");
static_assert(offsetof(_YulIoctlGetTableInput, m_Name) == 20, "layout");
static_assert(offsetof(_YulIoctlGetTableInput, m_MaxNumEntries) == 72, "layout");

struct _YulIoctlGetTableOutputHdr
{
    uint32_t m_NumEntries;
    uint32_t m_Reserved;
};
static_assert(sizeof(_YulIoctlGetTableOutputHdr) == 8, "layout");
constexpr unsigned YUL_TABLE_ENTRY_SIZE = 16;

// YUL_IOCTL_VPD_CMD. Keywords are not NUL-terminated.
constexpr int YUL_VPD_KEYWORD_SIZE = 16;
struct _YulIoctlVpdItemInput            // read (36 bytes), write (36 + data),
{                                       // delete (32 bytes)
    uint32_t m_Cmd;
    uint32_t m_SectionType;             // the library's section AND 7
    uint32_t m_KeywordLen;
    char m_Keyword[YUL_VPD_KEYWORD_SIZE];
    uint32_t m_Flags;                   // write: driver flags; read and delete: 0
    uint32_t m_Length;                  // read: buffer length; write: data length
};
static_assert(sizeof(_YulIoctlVpdItemInput) == 36, "layout");
static_assert(offsetof(_YulIoctlVpdItemInput, m_Flags) == 28, "layout");
constexpr unsigned YUL_VPD_DELETE_INPUT_SIZE = 32;

struct _YulIoctlVpdRawInput             // read raw (12), write raw (12 + data)
{
    uint32_t m_Cmd;
    uint32_t m_StartOffset;
    uint32_t m_Length;
};
static_assert(sizeof(_YulIoctlVpdRawInput) == 12, "layout");
// Replies of read item and read raw: one word (item length, or reserved),
// then the data.
constexpr unsigned YUL_VPD_REPLY_HDR_SIZE = 4;

// YUL_IOCTL_I2C_CMD: lock (12 bytes), unlock (8 bytes), read (16 bytes,
// reply 516), write (16 + length bytes).
struct _YulIoctlI2cInput
{
    uint32_t m_Cmd;
    int32_t m_PortIndex;
    int32_t m_Word2;                    // lock: time-out in ms; transfer: address
    int32_t m_Length;                   // transfers only
};
static_assert(sizeof(_YulIoctlI2cInput) == 16, "layout");
constexpr unsigned YUL_I2C_LOCK_INPUT_SIZE = 12;
constexpr unsigned YUL_I2C_UNLOCK_INPUT_SIZE = 8;
constexpr unsigned YUL_I2C_REPLY_SIZE = 4 + YUL_I2C_MAX_LENGTH;

// YUL_IOCTL_GET_EVENT (reply, 12 bytes).
struct _YulIoctlGetEventOutput
{
    uint32_t m_EventType;
    int32_t m_Value;
    uint32_t m_Value2;
};
static_assert(sizeof(_YulIoctlGetEventOutput) == 12, "layout");

// YUL_IOCTL_REG_READ: input the address, reply the value (4 bytes each).
// YUL_IOCTL_REG_WRITE_MASKED (16 bytes): the driver replaces the bits under
// the mask with value shifted left by shift.
struct _YulIoctlRegWriteMaskedInput
{
    uint32_t m_Address;
    uint32_t m_Mask;
    uint32_t m_Shift;
    uint32_t m_Value;
};
static_assert(sizeof(_YulIoctlRegWriteMaskedInput) == 16, "layout");

// YUL_IOCTL_REG_BULK_WRITE (16 bytes): an array of KyAddrDataPair records
// (address, value), written in order.
struct _YulIoctlRegBulkWriteInput
{
    uint64_t m_ArrayAddress;
    uint32_t m_ArrayLength;             // bytes: count x 8
    uint32_t m_Reserved;
};
static_assert(sizeof(_YulIoctlRegBulkWriteInput) == 16, "layout");
constexpr unsigned YUL_ADDR_DATA_PAIR_SIZE = 8;

// YUL_IOCTL_DMA_READ and YUL_IOCTL_DMA_WRITE (24 bytes; the read replies 4
// bytes that are not used).
struct _YulIoctlDmaInput
{
    int32_t m_PortIndex;
    uint32_t m_Reserved0;
    uint64_t m_BufferAddress;
    int32_t m_Length;
    uint32_t m_Reserved1;
};
static_assert(sizeof(_YulIoctlDmaInput) == 24, "layout");

// YUL_IOCTL_CHANNEL_CMD: exclusive access (12 bytes), detected video
// standard (8 bytes; reply the driver's video-standard code, 4 bytes).
struct _YulIoctlChannelCmdInput
{
    uint32_t m_Cmd;
    int32_t m_PortIndex;
    uint32_t m_SubCmd;                  // exclusive access only
};
static_assert(sizeof(_YulIoctlChannelCmdInput) == 12, "layout");
constexpr unsigned YUL_CHAN_VIDSTD_INPUT_SIZE = 8;

// YUL_IOCTL_RX_RESET and YUL_IOCTL_TX_RESET (12 bytes).
struct _YulIoctlResetInput
{
    uint32_t m_Cmd;                     // YUL_RESET_CMD
    int32_t m_PortIndex;
    int32_t m_Mode;                     // 0 or 1
};
static_assert(sizeof(_YulIoctlResetInput) == 12, "layout");

// YUL_IOCTL_SHARED_BUF_CMD: allocate (32 bytes), free (16 bytes).
struct _YulIoctlSharedBufInput
{
    uint32_t m_Cmd;
    int32_t m_PortIndex;
    int32_t m_Zero;
    uint32_t m_Reserved0;
    uint64_t m_BufferAddress;           // allocate only
    int32_t m_Size;                     // allocate only
    uint32_t m_Reserved1;
};
static_assert(sizeof(_YulIoctlSharedBufInput) == 32, "layout");
constexpr unsigned YUL_SHBUF_FREE_INPUT_SIZE = 16;

// YUL_IOCTL_VENDOR_REQUEST (16 bytes, followed by the data for direction 0).
// Reply: direction 0, 4 bytes not used; direction 1, the byte count and the
// data (length + 4 bytes).
struct _YulIoctlVendorRequestInput
{
    uint8_t m_Request;
    uint8_t m_Reserved0;
    uint16_t m_Value;
    uint16_t m_Index;
    uint8_t m_Reserved1[2];
    int32_t m_Direction;
    int32_t m_Length;
};
static_assert(sizeof(_YulIoctlVendorRequestInput) == 16, "layout");
constexpr unsigned YUL_VENDOR_REPLY_HDR_SIZE = 4;

// YUL_IOCTL_SET_RX_MODE (input 8 bytes, reply one word).
struct _YulIoctlSetRxModeInput
{
    int32_t m_Mode;
    int32_t m_Second;
};
static_assert(sizeof(_YulIoctlSetRxModeInput) == 8, "layout");

// YUL_IOCTL_UPLOAD_FPGA_FW (16 bytes).
struct _YulIoctlUploadFpgaFwInput
{
    uint64_t m_ImageAddress;
    int32_t m_Length;
    uint32_t m_Reserved;
};
static_assert(sizeof(_YulIoctlUploadFpgaFwInput) == 16, "layout");

// YUL_IOCTL_MOD_TX_CONTROL (8 bytes).
struct _YulIoctlModTxControlInput
{
    int32_t m_PortIndex;
    int32_t m_State;                    // YUL_MOD_TX_SEND or YUL_MOD_TX_STOP
};
static_assert(sizeof(_YulIoctlModTxControlInput) == 8, "layout");

// YUL_IOCTL_POWER_CTRL (8 bytes).
struct _YulIoctlPowerCtrlInput
{
    int32_t m_On;                       // 0 or 1
    int32_t m_Second;
};
static_assert(sizeof(_YulIoctlPowerCtrlInput) == 8, "layout");

// YUL_IOCTL_GET_IOCONFIG: the count, then one item per configuration; the
// reply holds one reply item per configuration.
struct _YulIoctlGetIoConfigItem
{
    int32_t m_PortIndex;
    char m_Group[YUL_IOCTL_PROPERTY_NAME_SIZE];
    uint8_t m_Reserved[2];
};
static_assert(sizeof(_YulIoctlGetIoConfigItem) == 56, "layout");
constexpr unsigned YUL_GET_IOCONFIG_HDR_SIZE = 4;

struct _YulIoctlGetIoConfigReplyItem
{
    char m_Value[YUL_IOCTL_PROPERTY_NAME_SIZE];
    char m_SubValue[YUL_IOCTL_PROPERTY_NAME_SIZE];
    uint8_t m_Reserved0[4];
    int64_t m_ParXtra[2];
    uint8_t m_Reserved1[16];
};
static_assert(sizeof(_YulIoctlGetIoConfigReplyItem) == 136, "layout");
static_assert(offsetof(_YulIoctlGetIoConfigReplyItem, m_ParXtra) == 104, "layout");

// YUL_IOCTL_SET_IOCONFIG: the count and 4 reserved bytes, then the driver
// records (_KyIoctlIoConfig, 200 bytes each; byte 192 tells whether the
// record is of the sender's own port).
constexpr unsigned YUL_SET_IOCONFIG_HDR_SIZE = 8;

#endif // NURVO_HAL_YULIOCTL_H
