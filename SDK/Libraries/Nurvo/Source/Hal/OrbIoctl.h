// Requests of the classic PCIe card driver: request codes, command numbers and
// the wire layout of every buffer. Both the card's hardware layer and the
// emulated driver build on this file, so it is the one description of the
// driver boundary.
//
// General rules:
// - All fields are little-endian. Reserved words and bytes are sent as 0.
// - Requests of type 0xBB go to the driver as they are; requests of type 0xBC
//   carry the 8-byte size header {input size, output size} in front of the
//   input. The driver-access layer adds that header (never the caller), so
//   the offsets below are offsets in the caller's input, without the header.
// - The driver writes its reply into the buffer that was sent, from byte 0.
// - The port word is the driver's zero-based port index; -1 is the device.
// - The size encoded in a request code is the driver's and is not the size
//   of the buffers actually passed; those are given with each layout below.
#ifndef NURVO_HAL_ORBIOCTL_H
#define NURVO_HAL_ORBIOCTL_H

#include "Hal/DriverUtils.h"

#include <cstddef>
#include <cstdint>

//-----------------------------------------------------------------------------
// Request codes (bits 30-31 direction, 16-29 size, 8-15 type, 0-7 number)

constexpr unsigned ORB_IOCTL_TYPE_PLAIN = 0xBB;    // no size header
constexpr unsigned ORB_IOCTL_TYPE_HEADER = 0xBC;   // 8-byte size header

constexpr unsigned ORB_IOCTL_GET_DEV_INFO = 0x8028BB51u;
constexpr unsigned ORB_IOCTL_VPD_CMD = 0xC024BC52u;
constexpr unsigned ORB_IOCTL_GET_DRIVER_VERSION = 0x8010BB53u;
constexpr unsigned ORB_IOCTL_GET_DRIVER_VERSION_OLD = 0xC010BB53u;  // older encoding
constexpr unsigned ORB_IOCTL_I2C_CMD = 0xC218BB54u;
constexpr unsigned ORB_IOCTL_GET_ADDRESS_REGS = 0xC010BB55u;
constexpr unsigned ORB_IOCTL_RELEASE_ADDRESS_REGS = 0xC010BB56u;
constexpr unsigned ORB_IOCTL_GET_EVENT = 0x800CBB57u;
constexpr unsigned ORB_IOCTL_REGISTER_EVENTS = 0x4004BB58u;
constexpr unsigned ORB_IOCTL_UNREGISTER_EVENTS = 0x0000BB58u;
constexpr unsigned ORB_IOCTL_DMA_READ = 0xC018BB5Au;
constexpr unsigned ORB_IOCTL_DMA_WRITE = 0xC018BB5Bu;
constexpr unsigned ORB_IOCTL_SHARED_BUF_CMD = 0xC030BB5Cu;
constexpr unsigned ORB_IOCTL_GET_IOCONFIG = 0xC008BC5Du;
constexpr unsigned ORB_IOCTL_SET_IOCONFIG = 0xC008BC5Eu;
constexpr unsigned ORB_IOCTL_GEN_CMD = 0xC588BC5Fu;
constexpr unsigned ORB_IOCTL_TX_CMD = 0xC010BB60u;
constexpr unsigned ORB_IOCTL_RX_CMD = 0xC00CBB61u;
constexpr unsigned ORB_IOCTL_NW_CMD = 0xC010BB62u;
constexpr unsigned ORB_IOCTL_NWTX_CMD = 0xC060BB63u;
constexpr unsigned ORB_IOCTL_NWRX_CMD = 0xC0D0BB64u;
constexpr unsigned ORB_IOCTL_REBOOT_FIRMWARE = 0xC008BB68u;
constexpr unsigned ORB_IOCTL_GET_NW_DRIVER_VERSION = 0x8010BB69u;
constexpr unsigned ORB_IOCTL_MATRIX_CMD = 0xC198BC6Bu;
constexpr unsigned ORB_IOCTL_GET_DEV_SUBTYPE = 0x8004BB6Cu;
constexpr unsigned ORB_IOCTL_SET_MEMTEST_MODE = 0xC004BB6Du;
constexpr unsigned ORB_IOCTL_GET_GENLOCK_STATE = 0x8008BB6Fu;
constexpr unsigned ORB_IOCTL_GET_DEV_INFO2 = 0x8030BB70u;
constexpr unsigned ORB_IOCTL_RS422_CMD = 0xC110BC74u;
constexpr unsigned ORB_IOCTL_GET_DEV_INFO3 = 0x8040BB75u;
constexpr unsigned ORB_IOCTL_VCXO_CMD = 0xC008BB76u;
constexpr unsigned ORB_IOCTL_SDIAV_CMD = 0xD004BC77u;
constexpr unsigned ORB_IOCTL_ENDEC_CMD = 0xC00CBC78u;
constexpr unsigned ORB_IOCTL_VEXOR_CMD = 0xC014BC79u;
constexpr unsigned ORB_IOCTL_SPIMF_CMD = 0xC014BC7Au;
constexpr unsigned ORB_IOCTL_GET_DEV_INFO4 = 0x8040BB7Bu;
constexpr unsigned ORB_IOCTL_PROGITF_CMD = 0xC00CBC7Cu;
constexpr unsigned ORB_IOCTL_MULTIMOD_CMD = 0xC020BC7Du;
constexpr unsigned ORB_IOCTL_GET_PROPERTY = 0xC058BB7Eu;
constexpr unsigned ORB_IOCTL_GET_STR_PROPERTY = 0xC064BB7Fu;
constexpr unsigned ORB_IOCTL_GET_TABLE = 0xC060BC80u;
constexpr unsigned ORB_IOCTL_HDMI_TX_CMD = 0xC090BB81u;

// One entry of the request table.
struct OrbIoctlInfo
{
    unsigned m_Code;
    const char* m_pName;
};

// Every request of the classic driver, ordered by number; the older
// driver-version encoding is listed behind the current one.
constexpr OrbIoctlInfo ORB_IOCTL_TABLE[] = {
    {ORB_IOCTL_GET_DEV_INFO, "ORB_IOCTL_GET_DEV_INFO"},
    {ORB_IOCTL_VPD_CMD, "ORB_IOCTL_VPD_CMD"},
    {ORB_IOCTL_GET_DRIVER_VERSION, "ORB_IOCTL_GET_DRIVER_VERSION"},
    {ORB_IOCTL_GET_DRIVER_VERSION_OLD, "ORB_IOCTL_GET_DRIVER_VERSION"},
    {ORB_IOCTL_I2C_CMD, "ORB_IOCTL_I2C_CMD"},
    {ORB_IOCTL_GET_ADDRESS_REGS, "ORB_IOCTL_GET_ADDRESS_REGS"},
    {ORB_IOCTL_RELEASE_ADDRESS_REGS, "ORB_IOCTL_RELEASE_ADDRESS_REGS"},
    {ORB_IOCTL_GET_EVENT, "ORB_IOCTL_GET_EVENT"},
    {ORB_IOCTL_REGISTER_EVENTS, "ORB_IOCTL_REGISTER_EVENTS"},
    {ORB_IOCTL_UNREGISTER_EVENTS, "ORB_IOCTL_UNREGISTER_EVENTS"},
    {ORB_IOCTL_DMA_READ, "ORB_IOCTL_DMA_READ"},
    {ORB_IOCTL_DMA_WRITE, "ORB_IOCTL_DMA_WRITE"},
    {ORB_IOCTL_SHARED_BUF_CMD, "ORB_IOCTL_SHARED_BUF_CMD"},
    {ORB_IOCTL_GET_IOCONFIG, "ORB_IOCTL_GET_IOCONFIG"},
    {ORB_IOCTL_SET_IOCONFIG, "ORB_IOCTL_SET_IOCONFIG"},
    {ORB_IOCTL_GEN_CMD, "ORB_IOCTL_GEN_CMD"},
    {ORB_IOCTL_TX_CMD, "ORB_IOCTL_TX_CMD"},
    {ORB_IOCTL_RX_CMD, "ORB_IOCTL_RX_CMD"},
    {ORB_IOCTL_NW_CMD, "ORB_IOCTL_NW_CMD"},
    {ORB_IOCTL_NWTX_CMD, "ORB_IOCTL_NWTX_CMD"},
    {ORB_IOCTL_NWRX_CMD, "ORB_IOCTL_NWRX_CMD"},
    {ORB_IOCTL_REBOOT_FIRMWARE, "ORB_IOCTL_REBOOT_FIRMWARE"},
    {ORB_IOCTL_GET_NW_DRIVER_VERSION, "ORB_IOCTL_GET_NW_DRIVER_VERSION"},
    {ORB_IOCTL_MATRIX_CMD, "ORB_IOCTL_MATRIX_CMD"},
    {ORB_IOCTL_GET_DEV_SUBTYPE, "ORB_IOCTL_GET_DEV_SUBTYPE"},
    {ORB_IOCTL_SET_MEMTEST_MODE, "ORB_IOCTL_SET_MEMTEST_MODE"},
    {ORB_IOCTL_GET_GENLOCK_STATE, "ORB_IOCTL_GET_GENLOCK_STATE"},
    {ORB_IOCTL_GET_DEV_INFO2, "ORB_IOCTL_GET_DEV_INFO2"},
    {ORB_IOCTL_RS422_CMD, "ORB_IOCTL_RS422_CMD"},
    {ORB_IOCTL_GET_DEV_INFO3, "ORB_IOCTL_GET_DEV_INFO3"},
    {ORB_IOCTL_VCXO_CMD, "ORB_IOCTL_VCXO_CMD"},
    {ORB_IOCTL_SDIAV_CMD, "ORB_IOCTL_SDIAV_CMD"},
    {ORB_IOCTL_ENDEC_CMD, "ORB_IOCTL_ENDEC_CMD"},
    {ORB_IOCTL_VEXOR_CMD, "ORB_IOCTL_VEXOR_CMD"},
    {ORB_IOCTL_SPIMF_CMD, "ORB_IOCTL_SPIMF_CMD"},
    {ORB_IOCTL_GET_DEV_INFO4, "ORB_IOCTL_GET_DEV_INFO4"},
    {ORB_IOCTL_PROGITF_CMD, "ORB_IOCTL_PROGITF_CMD"},
    {ORB_IOCTL_MULTIMOD_CMD, "ORB_IOCTL_MULTIMOD_CMD"},
    {ORB_IOCTL_GET_PROPERTY, "ORB_IOCTL_GET_PROPERTY"},
    {ORB_IOCTL_GET_STR_PROPERTY, "ORB_IOCTL_GET_STR_PROPERTY"},
    {ORB_IOCTL_GET_TABLE, "ORB_IOCTL_GET_TABLE"},
    {ORB_IOCTL_HDMI_TX_CMD, "ORB_IOCTL_HDMI_TX_CMD"},
};

// The request type (bits 8-15) and number (bits 0-7) of a code.
constexpr unsigned OrbIoctlType(unsigned code) { return (code >> 8) & 0xFF; }
constexpr unsigned OrbIoctlNumber(unsigned code) { return code & 0xFF; }

// The name of a request code, or null for a code the driver does not know.
inline const char* OrbIoctlName(unsigned code)
{
    for (const OrbIoctlInfo& info : ORB_IOCTL_TABLE)
        if (info.m_Code == code)
            return info.m_pName;
    return nullptr;
}

// The library version carried by property and table requests.
constexpr int ORB_IOCTL_LIB_VERSION_MAJOR = 5;
constexpr int ORB_IOCTL_LIB_VERSION_MINOR = 51;
constexpr int ORB_IOCTL_LIB_VERSION_BUGFIX = 0;

// Longest property or table name with its terminator.
constexpr int ORB_IOCTL_PROPERTY_NAME_SIZE = 50;

//-----------------------------------------------------------------------------
// Command numbers of the command families

// ORB_IOCTL_VPD_CMD
constexpr uint32_t ORB_VPD_CMD_READ_ITEM = 1;
constexpr uint32_t ORB_VPD_CMD_WRITE_ITEM = 2;
constexpr uint32_t ORB_VPD_CMD_DELETE_ITEM = 3;
constexpr uint32_t ORB_VPD_CMD_READ_RAW = 4;
constexpr uint32_t ORB_VPD_CMD_WRITE_RAW = 5;

// ORB_IOCTL_I2C_CMD
constexpr uint32_t ORB_I2C_CMD_LOCK = 1;
constexpr uint32_t ORB_I2C_CMD_UNLOCK = 2;
constexpr uint32_t ORB_I2C_CMD_READ = 3;
constexpr uint32_t ORB_I2C_CMD_WRITE = 4;
constexpr uint32_t ORB_I2C_CMD_WRITE_READ = 5;
constexpr int ORB_I2C_MAX_LENGTH = 512;

// ORB_IOCTL_SHARED_BUF_CMD
constexpr uint32_t ORB_SHBUF_CMD_ALLOC = 1;
constexpr uint32_t ORB_SHBUF_CMD_READ = 2;
constexpr uint32_t ORB_SHBUF_CMD_WRITE = 3;
constexpr uint32_t ORB_SHBUF_CMD_FREE = 4;

// ORB_IOCTL_GEN_CMD
constexpr uint32_t ORB_GEN_CMD_EXCL_ACCESS = 1;
constexpr uint32_t ORB_GEN_CMD_TARGET_ID = 2;
constexpr uint32_t ORB_GEN_CMD_GENREF_PROPS_GET = 4;
constexpr uint32_t ORB_GEN_CMD_GENREF_PROPS_NOTIFY = 5;
constexpr uint32_t ORB_GEN_CMD_DETECTED_VIDSTD = 6;
constexpr uint32_t ORB_GEN_CMD_LAST_DMA_STATS = 8;
constexpr uint32_t ORB_GEN_CMD_AUDIO_CHAN_STATUS = 9;

// Sub-commands of every exclusive-access command (general, encoder/decoder,
// SPI master flash, programming interface).
constexpr uint32_t ORB_EXCL_ACQUIRE = 1;
constexpr uint32_t ORB_EXCL_RELEASE = 2;
constexpr uint32_t ORB_EXCL_PROBE = 3;
constexpr uint32_t ORB_EXCL_CHECK = 4;    // programming interface only

// ORB_IOCTL_TX_CMD
constexpr uint32_t ORB_TX_CMD_FLAGS_GET = 1;
constexpr uint32_t ORB_TX_CMD_FLAGS_CLEAR = 2;
constexpr uint32_t ORB_TX_CMD_FAILSAFE_CONFIG = 3;
constexpr uint32_t ORB_TX_CMD_FAILSAFE_ALIVE = 4;
constexpr uint32_t ORB_TX_CMD_FAILSAFE_INFO = 5;

// ORB_IOCTL_RX_CMD
constexpr uint32_t ORB_RX_CMD_FLAGS_GET = 1;
constexpr uint32_t ORB_RX_CMD_FLAGS_CLEAR = 2;
constexpr uint32_t ORB_RX_CMD_TS_RATE_GET = 3;
constexpr uint32_t ORB_RX_CMD_GENREF_STATE_GET = 4;

// ORB_IOCTL_NW_CMD
constexpr uint32_t ORB_NW_CMD_MAC_ADDRESS = 1;
constexpr uint32_t ORB_NW_CMD_SPEED_GET = 2;
constexpr uint32_t ORB_NW_CMD_SPEED_SET = 3;
constexpr uint32_t ORB_NW_CMD_ADMIN_STATUS_GET = 4;
constexpr uint32_t ORB_NW_CMD_ADMIN_STATUS_SET = 5;
constexpr uint32_t ORB_NW_CMD_PHY_READ = 6;
constexpr uint32_t ORB_NW_CMD_PHY_WRITE = 7;
constexpr uint32_t ORB_NW_CMD_MAC_COUNTER = 8;
constexpr uint32_t ORB_NW_CMD_LOOPBACK = 9;

// ORB_IOCTL_NWTX_CMD
constexpr uint32_t ORB_NWTX_CMD_ATTACH = 1;
constexpr uint32_t ORB_NWTX_CMD_FLAGS_CLEAR = 2;
constexpr uint32_t ORB_NWTX_CMD_DETACH = 3;
constexpr uint32_t ORB_NWTX_CMD_FLAGS_GET = 4;
constexpr uint32_t ORB_NWTX_CMD_RESET = 5;
constexpr uint32_t ORB_NWTX_CMD_TX_CONTROL = 6;
constexpr uint32_t ORB_NWTX_CMD_IP_PARS = 7;
constexpr uint32_t ORB_NWTX_CMD_RAW_IP_PACKET = 8;

// ORB_IOCTL_NWRX_CMD
constexpr uint32_t ORB_NWRX_CMD_ATTACH = 1;
constexpr uint32_t ORB_NWRX_CMD_FLAGS_CLEAR = 2;
constexpr uint32_t ORB_NWRX_CMD_DETACH = 3;
constexpr uint32_t ORB_NWRX_CMD_FLAGS_GET = 4;
constexpr uint32_t ORB_NWRX_CMD_RESET = 5;
constexpr uint32_t ORB_NWRX_CMD_RX_CONTROL = 6;
constexpr uint32_t ORB_NWRX_CMD_STATUS = 7;
constexpr uint32_t ORB_NWRX_CMD_TS_RATE = 8;
constexpr uint32_t ORB_NWRX_CMD_RX_MODE = 9;
constexpr uint32_t ORB_NWRX_CMD_IP_STAT = 14;
constexpr uint32_t ORB_NWRX_CMD_SETUP_BUFFERS = 15;
constexpr uint32_t ORB_NWRX_CMD_IP_PARS_SET = 16;
constexpr uint32_t ORB_NWRX_CMD_IP_PARS_GET = 17;
constexpr uint32_t ORB_NWRX_CMD_SRC_FILTER = 18;
constexpr int ORB_NWRX_OUTPUT_SIZE = 208;

// ORB_IOCTL_MATRIX_CMD
constexpr uint32_t ORB_MATRIX_CMD_WAIT_FRAME = 1;
constexpr uint32_t ORB_MATRIX_CMD_STOP = 4;
constexpr uint32_t ORB_MATRIX_CMD_CURR_FRAME = 5;
constexpr uint32_t ORB_MATRIX_CMD_ATTACH_TO_ROW = 8;
constexpr uint32_t ORB_MATRIX_CMD_FIFO_LOAD = 10;
constexpr uint32_t ORB_MATRIX_CMD_FIFO_SIZE = 11;
constexpr uint32_t ORB_MATRIX_CMD_FIFO_SIZE_MAX = 12;
constexpr uint32_t ORB_MATRIX_CMD_FIFO_SIZE_SET = 13;
constexpr uint32_t ORB_MATRIX_CMD_ASI_CONTROL = 14;
constexpr uint32_t ORB_MATRIX_CMD_BUF_CONFIG = 15;
constexpr uint32_t ORB_MATRIX_CMD_REQ_DMA_SIZE = 16;
constexpr uint32_t ORB_MATRIX_CMD_NEXT_FRAME = 20;
constexpr uint32_t ORB_MATRIX_CMD_FRAME_INFO = 21;
constexpr uint32_t ORB_MATRIX_CMD_START = 24;
constexpr uint32_t ORB_MATRIX_CMD_WAIT_FRAME_EXT = 25;
constexpr uint32_t ORB_MATRIX_CMD_WRITE = 27;
constexpr uint32_t ORB_MATRIX_CMD_READ = 28;
constexpr int ORB_MATRIX_OUTPUT_SIZE = 408;

// ORB_IOCTL_RS422_CMD
constexpr uint32_t ORB_RS422_CMD_WRITE = 1;
constexpr uint32_t ORB_RS422_CMD_READ = 2;
constexpr uint32_t ORB_RS422_CMD_FLUSH = 3;
constexpr int ORB_RS422_MAX_LENGTH = 256;

// ORB_IOCTL_SDIAV_CMD
constexpr uint32_t ORB_SDIAV_CMD_SMPTE2020_READ = 2;
constexpr uint32_t ORB_SDIAV_CMD_EXTRACT_MODES_GET = 3;
constexpr uint32_t ORB_SDIAV_CMD_EXTRACT_MODES_SET = 4;

// ORB_IOCTL_ENDEC_CMD
constexpr uint32_t ORB_ENDEC_CMD_EXCL_ACCESS = 0;
constexpr uint32_t ORB_ENDEC_CMD_SOURCE_PORT_GET = 1;
constexpr uint32_t ORB_ENDEC_CMD_SOURCE_PORT_SET = 2;
constexpr uint32_t ORB_ENDEC_CMD_VIDSTD_GET = 3;
constexpr uint32_t ORB_ENDEC_CMD_VIDSTD_SET = 4;

// ORB_IOCTL_VEXOR_CMD
constexpr uint32_t ORB_VEXOR_CMD_SEND_COMMAND = 0;
constexpr uint32_t ORB_VEXOR_CMD_DEBUG_READ = 1;
constexpr uint32_t ORB_VEXOR_CMD_STATUS = 2;
constexpr uint32_t ORB_VEXOR_CMD_REBOOT = 3;

// ORB_IOCTL_SPIMF_CMD
constexpr uint32_t ORB_SPIMF_CMD_EXCL_ACCESS = 0;
constexpr uint32_t ORB_SPIMF_CMD_DEVICE_LOCK = 1;
constexpr uint32_t ORB_SPIMF_CMD_PROPERTIES = 3;
constexpr uint32_t ORB_SPIMF_CMD_ERASE = 4;
constexpr uint32_t ORB_SPIMF_CMD_READ = 5;
constexpr uint32_t ORB_SPIMF_CMD_WRITE = 6;

// ORB_IOCTL_HDMI_TX_CMD
constexpr uint32_t ORB_HDMI_CMD_STATUS = 1;
constexpr uint32_t ORB_HDMI_CMD_VIDSTD_INDEX = 2;
constexpr uint32_t ORB_HDMI_CMD_VIDEO_MODE = 3;
constexpr uint32_t ORB_HDMI_CMD_FORCE_TEST_PICTURE = 4;
constexpr uint32_t ORB_HDMI_CMD_FORCE_MONITOR_DETECTED = 5;
constexpr uint32_t ORB_HDMI_CMD_DISABLE_EDID_CHECK = 6;
constexpr uint32_t ORB_HDMI_CMD_DISABLE_OUTPUT = 7;
constexpr uint32_t ORB_HDMI_CMD_COLORIMETRY_SET = 8;
constexpr uint32_t ORB_HDMI_CMD_COLORIMETRY_GET = 9;
constexpr uint32_t ORB_HDMI_CMD_AUDIO_CHANNEL_SET = 10;
constexpr uint32_t ORB_HDMI_CMD_AUDIO_CHANNEL_GET = 11;
constexpr uint32_t ORB_HDMI_CMD_RELEASE_FORCED = 12;
constexpr uint32_t ORB_HDMI_CMD_EDID_READ = 13;
constexpr uint32_t ORB_HDMI_CMD_EDID_WRITE = 14;
constexpr int ORB_HDMI_EDID_BLOCK_SIZE = 128;

// Event types of ORB_IOCTL_GET_EVENT and their bits in the registration mask
// of ORB_IOCTL_REGISTER_EVENTS (a mask of -1 registers every type).
constexpr uint32_t ORB_EVENT_TYPE_1 = 1;
constexpr uint32_t ORB_EVENT_TYPE_2 = 2;
constexpr uint32_t ORB_EVENT_TYPE_4 = 4;

//-----------------------------------------------------------------------------
// Layouts

// Leading words of every command request: command number, port.
struct _OrbIoctlCmdHdr
{
    uint32_t m_Cmd;
    int32_t m_PortIndex;
};
static_assert(sizeof(_OrbIoctlCmdHdr) == 8, "layout");

// Device information: ORB_IOCTL_GET_DEV_INFO4 (64 bytes), and the 64-byte
// ORB_IOCTL_GET_DEV_INFO3 with the same layout (bytes 36-39 and 56-59 unused).
struct _OrbIoctlGetDevInfoOutput4
{
    uint16_t m_DeviceId;        // the four PCI identity words
    uint16_t m_VendorId;
    uint16_t m_SubVendorId;
    uint16_t m_SubSystemId;
    uint32_t m_PciBusNumber;
    uint32_t m_SlotNumber;
    uint32_t m_TypeNumber;
    uint32_t m_SubDvcIndex;
    uint32_t m_IdentityWord;    // further identity word
    uint32_t m_FirmwareVersion;
    uint32_t m_FirmwareVariant;
    int32_t m_Word36;           // -1 when it comes from an older form
    uint64_t m_Serial;
    uint32_t m_Words48[4];      // four further words at 48, 52, 56, 60
};
static_assert(sizeof(_OrbIoctlGetDevInfoOutput4) == 64, "layout");
static_assert(offsetof(_OrbIoctlGetDevInfoOutput4, m_TypeNumber) == 16, "layout");
static_assert(offsetof(_OrbIoctlGetDevInfoOutput4, m_Word36) == 36, "layout");
static_assert(offsetof(_OrbIoctlGetDevInfoOutput4, m_Serial) == 40, "layout");
static_assert(offsetof(_OrbIoctlGetDevInfoOutput4, m_Words48) == 48, "layout");

// ORB_IOCTL_GET_DEV_INFO2: bytes 0-47 of the record above.
constexpr unsigned ORB_DEV_INFO2_SIZE = 48;

// ORB_IOCTL_GET_DEV_INFO (40 bytes): no sub-device word.
struct _OrbIoctlGetDevInfoOutput
{
    uint16_t m_DeviceId;
    uint16_t m_VendorId;
    uint16_t m_SubVendorId;
    uint16_t m_SubSystemId;
    uint32_t m_PciBusNumber;
    uint32_t m_SlotNumber;
    uint32_t m_TypeNumber;
    uint32_t m_IdentityWord;
    uint32_t m_FirmwareVersion;
    uint32_t m_FirmwareVariant;
    uint64_t m_Serial;
};
static_assert(sizeof(_OrbIoctlGetDevInfoOutput) == 40, "layout");
static_assert(offsetof(_OrbIoctlGetDevInfoOutput, m_Serial) == 32, "layout");

// ORB_IOCTL_GET_DEV_SUBTYPE
struct _OrbIoctlGetDevSubTypeOutput
{
    int32_t m_SubType;
};
static_assert(sizeof(_OrbIoctlGetDevSubTypeOutput) == 4, "layout");

// ORB_IOCTL_GET_DRIVER_VERSION, its older encoding, and
// ORB_IOCTL_GET_NW_DRIVER_VERSION.
struct _OrbIoctlGetDriverVersionOutput
{
    int32_t m_Major;
    int32_t m_Minor;
    int32_t m_BugFix;
    int32_t m_Build;
};
static_assert(sizeof(_OrbIoctlGetDriverVersionOutput) == 16, "layout");

// ORB_IOCTL_GET_PROPERTY and ORB_IOCTL_GET_STR_PROPERTY (88 bytes).
struct _OrbIoctlGetPropertyInput
{
    int32_t m_TypeNumber;       // -1 = the device itself
    int32_t m_SubDvc;
    int32_t m_Filter[3];        // the three filter words of the scope
    int32_t m_PortIndex;
    char m_Name[ORB_IOCTL_PROPERTY_NAME_SIZE];
    uint8_t m_Reserved[2];
    int32_t m_LibVersion[3];    // major, minor, bugfix of the library
};
static_assert(sizeof(_OrbIoctlGetPropertyInput) == 88, "layout");
static_assert(offsetof(_OrbIoctlGetPropertyInput, m_Name) == 24, "layout");
static_assert(offsetof(_OrbIoctlGetPropertyInput, m_LibVersion) == 76, "layout");

struct _OrbIoctlGetPropertyOutput
{
    uint8_t m_Reserved[8];
    uint64_t m_Value;
};
static_assert(sizeof(_OrbIoctlGetPropertyOutput) == 16, "layout");

constexpr int ORB_STR_PROPERTY_OUTPUT_SIZE = 100;
struct _OrbIoctlGetStrPropertyOutput
{
    uint8_t m_Reserved[4];
    char m_Str[ORB_STR_PROPERTY_OUTPUT_SIZE - 4];   // NUL-terminated
};
static_assert(sizeof(_OrbIoctlGetStrPropertyOutput) == 100, "layout");

// ORB_IOCTL_GET_TABLE (92 bytes); the reply is the header below followed by
// the entries, each two u64 words; the output buffer holds 8 + 16 x maximum.
struct _OrbIoctlGetTableInput
{
    int32_t m_TypeNumber;
    int32_t m_SubDvc;
    int32_t m_Reserved0[2];
    int32_t m_Filter;           // the third filter word of the scope
    int32_t m_PortIndex;
    char m_Name[ORB_IOCTL_PROPERTY_NAME_SIZE];
    uint8_t m_Reserved1[2];
    uint32_t m_MaxNumEntries;
    int32_t m_LibVersion[3];
};
static_assert(sizeof(_OrbIoctlGetTableInput) == 92, "layout");
static_assert(offsetof(_OrbIoctlGetTableInput, m_Name) == 24, "layout");
static_assert(offsetof(_OrbIoctlGetTableInput, m_MaxNumEntries) == 76, "layout");

struct _OrbIoctlGetTableOutputHdr
{
    uint32_t m_NumEntries;
    uint32_t m_Reserved;
};
constexpr unsigned ORB_TABLE_ENTRY_SIZE = 16;
static_assert(sizeof(_OrbIoctlGetTableOutputHdr) == 8, "layout");

// ORB_IOCTL_VPD_CMD. Keywords are not NUL-terminated, at most 15 characters.
constexpr int ORB_VPD_KEYWORD_SIZE = 16;
struct _OrbIoctlVpdItemInput             // read (36 bytes), write (36 + data),
{                                        // delete (32 bytes)
    uint32_t m_Cmd;
    uint32_t m_SectionType;             // the API section AND 7
    uint32_t m_KeywordLen;
    char m_Keyword[ORB_VPD_KEYWORD_SIZE];
    uint32_t m_Flags;                   // write: API flags bits 0 and 1 exchanged
    uint32_t m_Length;                  // read: buffer length; write: data length
};
static_assert(sizeof(_OrbIoctlVpdItemInput) == 36, "layout");
static_assert(offsetof(_OrbIoctlVpdItemInput, m_Flags) == 28, "layout");
constexpr unsigned ORB_VPD_DELETE_INPUT_SIZE = 32;

struct _OrbIoctlVpdRawInput              // read raw (12), write raw (12 + data)
{
    uint32_t m_Cmd;
    uint32_t m_StartOffset;
    uint32_t m_Length;
};
static_assert(sizeof(_OrbIoctlVpdRawInput) == 12, "layout");
// Replies of read item and read raw: one u32 (item length, or reserved),
// then the data.
constexpr unsigned ORB_VPD_REPLY_HDR_SIZE = 4;

// ORB_IOCTL_I2C_CMD (no header).
struct _OrbIoctlI2cLockInput             // lock (12 bytes), unlock (8 bytes)
{
    _OrbIoctlCmdHdr m_Hdr;
    int32_t m_TimeoutMs;                // -1 waits without limit
};
struct _OrbIoctlI2cTransferInput         // read (16), write (16 + length)
{
    _OrbIoctlCmdHdr m_Hdr;
    int32_t m_Address;
    int32_t m_Length;
};
struct _OrbIoctlI2cWriteReadInput        // 24 + write length
{
    _OrbIoctlCmdHdr m_Hdr;
    int32_t m_WrAddress;
    int32_t m_RdAddress;
    int32_t m_WrLength;
    int32_t m_RdLength;
};
constexpr unsigned ORB_I2C_REPLY_SIZE = 516;    // reserved word + 512 bytes
static_assert(sizeof(_OrbIoctlI2cLockInput) == 12, "layout");
static_assert(sizeof(_OrbIoctlI2cTransferInput) == 16, "layout");
static_assert(sizeof(_OrbIoctlI2cWriteReadInput) == 24, "layout");

// ORB_IOCTL_GET_ADDRESS_REGS (input 16, reply 16) and
// ORB_IOCTL_RELEASE_ADDRESS_REGS (input 8, reply 16).
struct _OrbIoctlAddressRegsInput
{
    int32_t m_Selector;
    int32_t m_Selector2;
    uint64_t m_UserAddress;             // 0 on the first request
};
struct _OrbIoctlAddressRegsOutput
{
    int32_t m_Kind;                     // 1: the caller maps the window itself
    uint32_t m_Size;
    uint64_t m_Address;
};
constexpr int32_t ORB_ADDRESS_REGS_KIND_USER_MAP = 1;
static_assert(sizeof(_OrbIoctlAddressRegsInput) == 16, "layout");
static_assert(sizeof(_OrbIoctlAddressRegsOutput) == 16, "layout");

// ORB_IOCTL_REGISTER_EVENTS and ORB_IOCTL_GET_EVENT.
struct _OrbIoctlRegisterEventsInput
{
    uint32_t m_EventMask;
};
struct _KyIoctlEventCmdGetEventOutput
{
    uint32_t m_EventType;
    int32_t m_Value;
    uint32_t m_Value2;
};
static_assert(sizeof(_KyIoctlEventCmdGetEventOutput) == 12, "layout");

// ORB_IOCTL_DMA_READ and ORB_IOCTL_DMA_WRITE (24 bytes); the read names a
// 4-byte output.
struct _OrbIoctlDmaInput
{
    int32_t m_PortIndex;
    uint32_t m_Reserved0;
    uint64_t m_BufferAddress;
    int32_t m_Length;
    uint32_t m_Reserved1;
};
static_assert(sizeof(_OrbIoctlDmaInput) == 24, "layout");

// ORB_IOCTL_SHARED_BUF_CMD (no header): alloc (48), read and write (32),
// free (24).
struct _OrbIoctlSharedBufInput
{
    _OrbIoctlCmdHdr m_Hdr;
    int32_t m_ChannelIndex;
    int32_t m_ChannelType;
    uint32_t m_Reserved0;
    uint32_t m_Reserved1;
    int32_t m_Purpose;                  // alloc; read and write: offset
    int32_t m_Length;                   // read and write
    uint64_t m_BufferAddress;           // alloc
    int32_t m_BufferSize;               // alloc
    uint32_t m_Reserved2;
};
static_assert(offsetof(_OrbIoctlSharedBufInput, m_Purpose) == 24, "layout");
static_assert(offsetof(_OrbIoctlSharedBufInput, m_BufferAddress) == 32, "layout");
static_assert(sizeof(_OrbIoctlSharedBufInput) == 48, "layout");
constexpr unsigned ORB_SHBUF_FREE_SIZE = 24;
constexpr unsigned ORB_SHBUF_RW_SIZE = 32;

// ORB_IOCTL_GET_IOCONFIG: u32 count, then count items of 56 bytes; reply:
// count items of 136 bytes from byte 0.
struct _OrbIoctlGetIoConfigItem
{
    int32_t m_PortIndex;
    char m_Group[ORB_IOCTL_PROPERTY_NAME_SIZE];
    uint8_t m_Reserved[2];
};
struct _OrbIoctlGetIoConfigReplyItem
{
    char m_Value[ORB_IOCTL_PROPERTY_NAME_SIZE];
    char m_SubValue[ORB_IOCTL_PROPERTY_NAME_SIZE];
    uint8_t m_Reserved[4];
    int64_t m_ParXtra[2];
    uint8_t m_Reserved2[16];            // the item is 136 bytes long
};
static_assert(sizeof(_OrbIoctlGetIoConfigItem) == 56, "layout");
static_assert(sizeof(_OrbIoctlGetIoConfigReplyItem) == 136, "layout");
static_assert(offsetof(_OrbIoctlGetIoConfigReplyItem, m_ParXtra) == 104, "layout");
constexpr unsigned ORB_GET_IOCONFIG_HDR_SIZE = 4;

// ORB_IOCTL_SET_IOCONFIG: u32 count, a reserved word, then count driver
// I/O-configuration records (_KyIoctlIoConfig of the shared driver
// utilities, 200 bytes each); the own-port byte of a record is 1 when the
// record's port is the sending instance's own port.
constexpr unsigned ORB_SET_IOCONFIG_HDR_SIZE = 8;
static_assert(sizeof(_KyIoctlIoConfig) == 200, "layout");

// ORB_IOCTL_GEN_CMD.
struct _OrbIoctlExclAccessInput          // general (12), encoder/decoder (12),
{                                        // SPI master flash (12), and
    _OrbIoctlCmdHdr m_Hdr;              // programming interface (12): the
    uint32_t m_SubCmd;                  // port word holds the flash index or
};                                      // the programming interface there
static_assert(sizeof(_OrbIoctlExclAccessInput) == 12, "layout");

struct _OrbIoctlTargetIdOutput
{
    int32_t m_Kind;                     // 0-3
    int32_t m_Id;
};

struct _OrbIoctlGenRefProps              // reply of 4; input of 5 from byte 8
{
    int32_t m_PortIndex;                // zero-based driver port of the reference
    int32_t m_State;                    // 0, 1 or 2
    int32_t m_VidStd;                   // driver codes
    int32_t m_VidStd2;
    int32_t m_Word5;
    int32_t m_Word6;
};
static_assert(sizeof(_OrbIoctlGenRefProps) == 24, "layout");

struct _OrbIoctlDetectedVidStdOutput
{
    int32_t m_VidStd;                   // driver code
    int32_t m_Value1;
    int32_t m_Value2;
    int32_t m_AspectRatio;              // 1-3
};
static_assert(sizeof(_OrbIoctlDetectedVidStdOutput) == 16, "layout");

struct _OrbIoctlDmaStatsOutput
{
    uint64_t m_Stats[3];
};
static_assert(sizeof(_OrbIoctlDmaStatsOutput) == 24, "layout");

constexpr int ORB_AUDIO_CHAN_MAX = 32;
constexpr int ORB_AUDIO_CHAN_DATA_SIZE = 24;
struct _OrbIoctlAudChanStatusEntry
{
    int32_t m_Channel;
    int32_t m_Valid;
    int32_t m_Word3;
    int32_t m_Kind;                     // 1, 2 or -1
    int32_t m_DataLength;               // at most 24
    uint8_t m_Data[ORB_AUDIO_CHAN_DATA_SIZE];
};
struct _OrbIoctlAudChanStatusOutput
{
    uint32_t m_Count;
    _OrbIoctlAudChanStatusEntry m_Entries[ORB_AUDIO_CHAN_MAX];
};
static_assert(sizeof(_OrbIoctlAudChanStatusEntry) == 44, "layout");
static_assert(sizeof(_OrbIoctlAudChanStatusOutput) == 1412, "layout");

// ORB_IOCTL_TX_CMD and ORB_IOCTL_RX_CMD (no header): command, port, then up
// to two words.
struct _OrbIoctlPortCmdInput
{
    _OrbIoctlCmdHdr m_Hdr;
    int32_t m_Arg[2];
};
static_assert(sizeof(_OrbIoctlPortCmdInput) == 16, "layout");
struct _OrbIoctlFlagsOutput
{
    int32_t m_Status;
    int32_t m_Latched;
};
struct _OrbIoctlFailsafeInfoOutput
{
    int32_t m_Enable;
    int32_t m_Timeout;
    int32_t m_Alive;
};
static_assert(sizeof(_OrbIoctlFailsafeInfoOutput) == 12, "layout");

// ORB_IOCTL_NW_CMD (no header): command, network port, up to two words.
// Replies: MAC address (6 bytes), speed {code 0-5, forced}, admin status
// {up}, PHY register {value}, MAC counter {u64}.
constexpr unsigned ORB_MAC_ADDRESS_SIZE = 6;

// ORB_IOCTL_NWTX_CMD and ORB_IOCTL_NWRX_CMD (no header): command, port,
// channel (except attach), then command words from byte 12.
struct _OrbIoctlNwChanInput
{
    _OrbIoctlCmdHdr m_Hdr;
    int32_t m_Channel;
    int32_t m_Arg;
};
static_assert(sizeof(_OrbIoctlNwChanInput) == 16, "layout");
constexpr unsigned ORB_NWTX_IP_PARS_SIZE = 96;
constexpr unsigned ORB_NWTX_RAW_PACKET_HDR_SIZE = 12;  // length at 8, packet from 12
constexpr unsigned ORB_NWRX_SETUP_BUFFERS_SIZE = 32;
constexpr unsigned ORB_NWRX_IP_PARS_SIZE = 124;
constexpr unsigned ORB_NWRX_SRC_FILTER_SIZE = 96;

// Receive IP parameters (command 16, 124 bytes).
struct _OrbIoctlNwRxIpParsInput
{
    _OrbIoctlCmdHdr m_Hdr;
    int32_t m_Channel;
    uint8_t m_Ip[16];
    uint16_t m_Port;
    uint8_t m_Zero0[16];
    uint16_t m_Zero1;
    int32_t m_VlanId;
    uint8_t m_Ip2[16];
    uint16_t m_Port2;
    uint8_t m_Zero2[16];
    uint16_t m_Zero3;
    int32_t m_VlanId2;
    int32_t m_Mode;
    int32_t m_Flags;
    int32_t m_Protocol;
    int32_t m_FecMode;
    uint16_t m_NumSrcFlt;
    uint16_t m_NumSrcFlt2;
    int32_t m_VidStd;                   // driver code
    int32_t m_Profile[2];               // second and third profile words
};
static_assert(offsetof(_OrbIoctlNwRxIpParsInput, m_Port) == 28, "layout");
static_assert(offsetof(_OrbIoctlNwRxIpParsInput, m_VlanId) == 48, "layout");
static_assert(offsetof(_OrbIoctlNwRxIpParsInput, m_Ip2) == 52, "layout");
static_assert(offsetof(_OrbIoctlNwRxIpParsInput, m_VlanId2) == 88, "layout");
static_assert(offsetof(_OrbIoctlNwRxIpParsInput, m_NumSrcFlt) == 108, "layout");
static_assert(offsetof(_OrbIoctlNwRxIpParsInput, m_VidStd) == 112, "layout");
static_assert(sizeof(_OrbIoctlNwRxIpParsInput) == 124, "layout");

// Receive source-filter block (command 18, 96 bytes).
struct _OrbIoctlNwRxSrcFltInput
{
    _OrbIoctlCmdHdr m_Hdr;              // port + 1 for the second list
    int32_t m_Channel;
    int32_t m_NumEntries;
    int32_t m_FirstIndex;
    int32_t m_LastBlock;
    uint16_t m_Ports[4];
    uint8_t m_Ips[4][16];
};
static_assert(offsetof(_OrbIoctlNwRxSrcFltInput, m_Ports) == 24, "layout");
static_assert(sizeof(_OrbIoctlNwRxSrcFltInput) == 96, "layout");

// Receive IP parameters read-back (command 17): protocol, FEC rows, FEC
// columns, packets per datagram, video standard (driver code).
struct _OrbIoctlNwRxIpParsOutput
{
    int32_t m_Protocol;
    int32_t m_FecNumRows;
    int32_t m_FecNumCols;
    int32_t m_NumTpPerIp;
    int32_t m_VidStd;
};
static_assert(sizeof(_OrbIoctlNwRxIpParsOutput) == 20, "layout");

// ORB_IOCTL_REBOOT_FIRMWARE, ORB_IOCTL_SET_MEMTEST_MODE, ORB_IOCTL_VCXO_CMD,
// ORB_IOCTL_GET_GENLOCK_STATE.
struct _OrbIoctlRebootFirmwareInput
{
    int32_t m_Value;
    uint32_t m_Reserved;
};
struct _OrbIoctlMemTestModeInput
{
    uint32_t m_Mode;
};
struct _OrbIoctlVcxoInput
{
    uint32_t m_Cmd;                     // 0
    int32_t m_Value;                    // -1 when disabled
};
struct _OrbIoctlGenlockStateOutput
{
    int32_t m_State;
    int32_t m_VidStd;                   // driver code
};

// ORB_IOCTL_MATRIX_CMD: command, port, then the words of each command; the
// output buffer is 408 bytes for the data-transfer commands.
struct _OrbIoctlMatrixCmdDmaCommonPars
{
    uint64_t m_Field0;
    uint32_t m_Field1;
    uint32_t m_Field2;
    uint32_t m_TransferType;
    uint32_t m_SampleSize;
    uint32_t m_DataKind[2];
    uint32_t m_LineMode;
    uint32_t m_Scaling;
    uint32_t m_Field10;
    uint32_t m_Reserved;
};
static_assert(sizeof(_OrbIoctlMatrixCmdDmaCommonPars) == 48, "layout");
static_assert(offsetof(_OrbIoctlMatrixCmdDmaCommonPars, m_TransferType) == 16, "layout");

struct _OrbIoctlMatrixWaitFrameInput     // commands 1 and 25 (24 bytes)
{
    _OrbIoctlCmdHdr m_Hdr;
    int64_t m_Frame;                    // -1 (command 1), in-out value (25)
    int32_t m_TimeoutMs;
    uint32_t m_Reserved;
};
static_assert(sizeof(_OrbIoctlMatrixWaitFrameInput) == 24, "layout");
struct _OrbIoctlMatrixWaitFrameExtOutput
{
    int64_t m_Frame;
    int64_t m_Value1;
    int64_t m_Value2;
    int64_t m_InOut;
    int32_t m_Value3;
};
struct _OrbIoctlMatrixStartInput         // command 24 (32 bytes)
{
    _OrbIoctlCmdHdr m_Hdr;
    int64_t m_StartFrame;
    uint32_t m_Flags;
    uint32_t m_Words[3];
};
static_assert(sizeof(_OrbIoctlMatrixStartInput) == 32, "layout");
struct _OrbIoctlMatrixDmaSizeInput       // command 16 (56 bytes)
{
    _OrbIoctlCmdHdr m_Hdr;
    _OrbIoctlMatrixCmdDmaCommonPars m_Pars;
};
static_assert(sizeof(_OrbIoctlMatrixDmaSizeInput) == 56, "layout");
struct _OrbIoctlMatrixTransferInput      // commands 27 and 28 (80 bytes)
{
    _OrbIoctlCmdHdr m_Hdr;
    _OrbIoctlMatrixCmdDmaCommonPars m_Pars;
    int32_t m_SetupField11;
    uint32_t m_Reserved;
    uint64_t m_BufferAddress;
    int32_t m_Length;
    uint32_t m_Reserved2;
};
static_assert(offsetof(_OrbIoctlMatrixTransferInput, m_BufferAddress) == 64, "layout");
static_assert(sizeof(_OrbIoctlMatrixTransferInput) == 80, "layout");

// ORB_IOCTL_RS422_CMD: write (272), read (16) with a 260-byte reply, flush (8).
struct _OrbIoctlRs422WriteInput
{
    _OrbIoctlCmdHdr m_Hdr;
    uint8_t m_Data[ORB_RS422_MAX_LENGTH];
    int32_t m_Length;
    int32_t m_Flag;
};
static_assert(sizeof(_OrbIoctlRs422WriteInput) == 272, "layout");
struct _OrbIoctlRs422ReadOutput
{
    uint8_t m_Data[ORB_RS422_MAX_LENGTH];
    int32_t m_Count;
};
static_assert(sizeof(_OrbIoctlRs422ReadOutput) == 260, "layout");

// ORB_IOCTL_SDIAV_CMD: SMPTE 2020 read (8) with a 4100-byte reply, extraction
// modes get (8) with a 68-byte reply, set (76).
constexpr int ORB_SMPTE2020_MAX_LENGTH = 4096;
struct _OrbIoctlSmpte2020Output
{
    int32_t m_Length;
    uint8_t m_Data[ORB_SMPTE2020_MAX_LENGTH];
};
static_assert(sizeof(_OrbIoctlSmpte2020Output) == 4100, "layout");
struct _OrbIoctlExtractModesOutput
{
    int32_t m_Count;
    int32_t m_Modes[16];
};
static_assert(sizeof(_OrbIoctlExtractModesOutput) == 68, "layout");
struct _OrbIoctlExtractModesSetInput
{
    _OrbIoctlCmdHdr m_Hdr;
    int32_t m_Count;
    int32_t m_ChannelIndex[8];
    int32_t m_Modes[8];
};
static_assert(sizeof(_OrbIoctlExtractModesSetInput) == 76, "layout");

// ORB_IOCTL_VEXOR_CMD: send command (20 + command) with an output of 4 +
// the maximum response, debug read (16), status (8) with four words,
// reboot (8).
struct _OrbIoctlVexorSendInput
{
    _OrbIoctlCmdHdr m_Hdr;
    int32_t m_CmdLength;
    int32_t m_MaxRespLength;
    int32_t m_TimeoutMs;
};
static_assert(sizeof(_OrbIoctlVexorSendInput) == 20, "layout");

// ORB_IOCTL_SPIMF_CMD: the port word holds the flash index. Lock (12),
// properties (8) with a 20-byte reply, erase (16), read (16) with a reply of
// a reserved word and the data, write (16 + data).
struct _OrbIoctlSpiMfInput
{
    _OrbIoctlCmdHdr m_Hdr;
    int32_t m_Start;                    // lock: the lock flag
    int32_t m_Length;
};
static_assert(sizeof(_OrbIoctlSpiMfInput) == 16, "layout");
struct _OrbIoctlSpiMfPropertiesOutput
{
    uint32_t m_Reserved[2];
    int32_t m_PageSize;                 // third word
    int32_t m_SectorSize;               // fourth word
    int32_t m_MemorySize;               // fifth word
};
static_assert(sizeof(_OrbIoctlSpiMfPropertiesOutput) == 20, "layout");

// ORB_IOCTL_PROGITF_CMD (12 bytes): command 0, programming interface,
// sub-command 1-4 (_OrbIoctlExclAccessInput).

// ORB_IOCTL_MULTIMOD_CMD (40 bytes).
struct _OrbIoctlMultiModInput
{
    _OrbIoctlCmdHdr m_Hdr;
    int32_t m_Values[6];
    uint8_t m_Reserved[8];
};
static_assert(sizeof(_OrbIoctlMultiModInput) == 40, "layout");

// ORB_IOCTL_HDMI_TX_CMD (no header).
struct _OrbIoctlHdmiTxCmdGetHdmiStatusOutput
{
    int32_t m_Words[30];                // the 32-bit words at 0 to 116
    uint64_t m_VidStdMask;              // at 120
    uint8_t m_Reserved[8];
};
static_assert(offsetof(_OrbIoctlHdmiTxCmdGetHdmiStatusOutput, m_VidStdMask) == 120, "layout");
static_assert(sizeof(_OrbIoctlHdmiTxCmdGetHdmiStatusOutput) == 136, "layout");
struct _OrbIoctlHdmiEdidWriteInput       // command 14 (144 bytes)
{
    _OrbIoctlCmdHdr m_Hdr;
    int32_t m_Block;
    int32_t m_Mode;
    uint8_t m_Data[ORB_HDMI_EDID_BLOCK_SIZE];
};
static_assert(sizeof(_OrbIoctlHdmiEdidWriteInput) == 144, "layout");

#endif // NURVO_HAL_ORBIOCTL_H
