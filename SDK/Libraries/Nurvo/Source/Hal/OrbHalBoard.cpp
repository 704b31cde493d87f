// The PCIe card layer: board peripherals. The HDMI transmitter, the encoder
// board, fan speed and board temperature (I2C devices or the fan blocks),
// the VCXO, the RS-422 port and the test-checker reset.
#include "Hal/OrbHal.h"

#include "Hal/FanController.h"
#include "Hal/RegBlock.h"

#include <cstring>
#include <memory>
#include <new>

// Drives the card's peripherals by three routes: driver requests built around a command word and
// usually the port index, I2C transfers, and register access through m_pWindow. HDMI, encoder
// board and RS-422 calls pack a small input block, hand it to Request and fill the caller's
// outputs only after the driver reports success. Fan, temperature and DAC transfers must run
// between I2cLock and I2cUnlock, with the unlock reached on failure too. Type and count members of
// the object, or a kind argument, select the hardware route, and unknown selections return
// NURVO_E_NOT_SUPPORTED.
const int OrbHal::m_TempOffsetModel = 2138;

namespace {


// The MAX6639's tachometer clock by its clock-select code.
constexpr int pMax6639InternalClockFreq[4] = {1000, 2000, 4000, 8000};
// Both register tables are indexed by fan number, so they hold two entries and GetFanSpeed must
// reject fans above 1 before using them.
constexpr uint8_t Max6639ConfigRegs[2] = {0x10, 0x14};
constexpr uint8_t Max6639TachRegs[2] = {0x20, 0x21};
constexpr uint8_t Max6639NoTach = 255;

// Fan, temperature and VCXO DAC take the I2C bus lock with this time-out.
constexpr int I2cLockMs = 100;
constexpr int VcxoDacAddress = 0x18;
constexpr int TempOffset = 24;

// Offsets passed to the register helpers together with m_pWindow.
constexpr uint32_t VcxoCtrlReg = 0x40;
constexpr uint32_t VcxoFreqReg = 0x60;
constexpr uint32_t TestChkReg = 0x500;

// Codes outside 0 to 2 become -1, because 0 is itself a valid mode; the aspect ratio below can use
// 0 as its fallback since its valid codes start at 1.
int HdmiVidModOf(int mode) { return mode >= 0 && mode <= 2 ? mode : -1; }
int HdmiAspectRatioOf(int code) { return code >= 1 && code <= 3 ? code : 0; }

} // namespace

//-----------------------------------------------------------------------------
// HDMI transmitter

NURVO_RESULT OrbHal::HdmiCommand(uint32_t command, const int32_t* words, int count, void* reply,
                                 unsigned replySize)
{
    // The first two words are the header every HDMI command starts with, and up to four payload
    // words follow; entries not filled stay zero. Callers must keep count within 0 to 4, the room
    // left in the array.
    int32_t input[6] = {static_cast<int32_t>(command), m_PortIndex};
    for (int i = 0; i < count && i < 4; ++i)
        input[2 + i] = words[i];
    // The size covers the header and just the payload words in use: two words give 8 + 4 * 2 = 16
    // bytes, no payload gives 8.
    return Request(ORB_IOCTL_HDMI_TX_CMD, input, static_cast<unsigned>(8 + 4 * count), reply, replySize);
}

NURVO_RESULT OrbHal::HdmiTxGetStatus(KyHdmiTxStatus& status)
{
    _OrbIoctlHdmiTxCmdGetHdmiStatusOutput output = {};
    const NURVO_RESULT result = HdmiCommand(ORB_HDMI_CMD_STATUS, nullptr, 0, &output, sizeof(output));
    // On failure status keeps its old contents, since the zeroed reply is never parsed into it.
    if (!NurvoFailed(result))
        HdmiTxParseKyHdmiTxStatusIoctl(output, status);
    return result;
}

// Not a pure conversion: the monitor's standards arrive as a bit mask, and each set bit is
// resolved by a further driver request through HdmiTxGetVidStdIndex.
void OrbHal::HdmiTxParseKyHdmiTxStatusIoctl(const _OrbIoctlHdmiTxCmdGetHdmiStatusOutput& reply,
                                            KyHdmiTxStatus& status)
{
    // Offsets are in bytes, as the reply is laid out, and are divided down to a word index:
    // word(28) reads m_Words[7]. They must stay multiples of 4.
    auto word = [&reply](int offset) { return reply.m_Words[offset / 4]; };
    // The sequence jumps from 24 to 32 because the word at 28 goes to m_Flag on its own; the order
    // here fixes the meaning of each m_Flags index.
    static const int FlagWords[14] = {0, 4, 8, 12, 16, 20, 24, 32, 36, 40, 44, 48, 52, 56};
    for (int i = 0; i < 14; ++i)
        status.m_Flags[i] = word(FlagWords[i]) != 0;
    status.m_Flag = word(28) != 0;
    status.m_VidStd = KyVidStd2NurvoVidStd(word(60));
    status.m_AspectRatio = HdmiAspectRatioOf(word(64));
    status.m_VidStd2 = KyVidStd2NurvoVidStd(word(68));
    status.m_AspectRatio2 = HdmiAspectRatioOf(word(72));
    status.m_VideoMode = HdmiVidModOf(word(76));
    status.m_VideoMode2 = HdmiVidModOf(word(80));
    status.m_Value = word(88);
    // Two byte values share one word, low byte first: 0x0502 gives 0x02, then 0x05.
    status.m_ByteValues[0] = word(96) & 0xFF;
    status.m_ByteValues[1] = (word(96) >> 8) & 0xFF;
    for (int i = 0; i < 5; ++i)
        status.m_Values[i] = word(100 + 4 * i);
    status.m_LastValue = word(92);
    // Cleared first so that a status object used again does not collect the entries of earlier
    // calls.
    status.m_MonitorStds.clear();
    for (int bit = 0; bit < 64; ++bit)
    {
        // The 1 must be widened to 64 bits before the shift, or bits 32 and up could not be
        // tested.
        if ((reply.m_VidStdMask & (uint64_t(1) << bit)) == 0)
            continue;
        KyHdmiVidStd vidStd;
        // The bit number is the index the driver is asked about. A failed lookup just leaves that
        // standard out of the list; the status call as a whole still succeeds.
        if (!NurvoFailed(HdmiTxGetVidStdIndex(bit, vidStd)))
            status.m_MonitorStds.push_back(vidStd);
    }
}

NURVO_RESULT OrbHal::HdmiTxGetVidStdIndex(int index, KyHdmiVidStd& vidStd)
{
    int32_t output[2] = {};
    const NURVO_RESULT result = HdmiCommand(ORB_HDMI_CMD_VIDSTD_INDEX, &index, 1, output, sizeof(output));
    if (NurvoFailed(result))
        return result;
    vidStd.m_VidStd = KyVidStd2NurvoVidStd(output[0]);
    vidStd.m_AspectRatio = HdmiAspectRatioOf(output[1]);
    return result;
}

NURVO_RESULT OrbHal::HdmiTxSetVidMod(int mode) { return HdmiCommand(ORB_HDMI_CMD_VIDEO_MODE, &mode, 1, nullptr, 0); }

// Sends the flag as exactly 0 or 1 in a single payload word; the four on/off setters below differ
// just in their command code.
NURVO_RESULT OrbHal::HdmiFlag(uint32_t command, bool flag)
{
    const int32_t word = flag ? 1 : 0;
    return HdmiCommand(command, &word, 1, nullptr, 0);
}

NURVO_RESULT OrbHal::HdmiTxForceTestPicture(bool force) { return HdmiFlag(ORB_HDMI_CMD_FORCE_TEST_PICTURE, force); }
NURVO_RESULT OrbHal::HdmiTxForceMonitorDetected(bool force) { return HdmiFlag(ORB_HDMI_CMD_FORCE_MONITOR_DETECTED, force); }
NURVO_RESULT OrbHal::HdmiTxDisableEdidCheck(bool disable) { return HdmiFlag(ORB_HDMI_CMD_DISABLE_EDID_CHECK, disable); }
NURVO_RESULT OrbHal::HdmiTxDisableOutput(bool disable) { return HdmiFlag(ORB_HDMI_CMD_DISABLE_OUTPUT, disable); }

NURVO_RESULT OrbHal::HdmiTxSetColorimetry(int colorimetry, int extended)
{
    const int32_t words[2] = {colorimetry, extended};
    return HdmiCommand(ORB_HDMI_CMD_COLORIMETRY_SET, words, 2, nullptr, 0);
}

NURVO_RESULT OrbHal::HdmiTxGetColorimetry(int& colorimetry, int& extended)
{
    int32_t output[2] = {};
    const NURVO_RESULT result = HdmiCommand(ORB_HDMI_CMD_COLORIMETRY_GET, nullptr, 0, output, sizeof(output));
    if (NurvoFailed(result))
        return result;
    colorimetry = output[0];
    extended = output[1];
    return result;
}

NURVO_RESULT OrbHal::HdmiTxSetAudioChannel(int channel, int standard, int rate)
{
    const int32_t words[3] = {channel, standard, rate};
    return HdmiCommand(ORB_HDMI_CMD_AUDIO_CHANNEL_SET, words, 3, nullptr, 0);
}

NURVO_RESULT OrbHal::HdmiTxGetAudioChannel(int& channel, int& standard, int& rate)
{
    int32_t output[3] = {};
    const NURVO_RESULT result = HdmiCommand(ORB_HDMI_CMD_AUDIO_CHANNEL_GET, nullptr, 0, output, sizeof(output));
    if (NurvoFailed(result))
        return result;
    channel = output[0];
    standard = output[1];
    rate = output[2];
    return result;
}

// The argument is ignored: the command always carries four zero words, which is the most
// HdmiCommand can take.
NURVO_RESULT OrbHal::HdmiTxReleaseForcedStates(uint32_t)
{
    const int32_t zeros[4] = {};
    return HdmiCommand(ORB_HDMI_CMD_RELEASE_FORCED, zeros, 4, nullptr, 0);
}

// The caller's buffer must hold ORB_HDMI_EDID_BLOCK_SIZE bytes. The driver writes to a local block
// first, so a failed read leaves the buffer untouched.
NURVO_RESULT OrbHal::HdmiTxGetEdidData(int block, uint8_t* data)
{
    if (data == nullptr)
        return NURVO_E_INVALID_ARG;
    uint8_t output[ORB_HDMI_EDID_BLOCK_SIZE] = {};
    const NURVO_RESULT result = HdmiCommand(ORB_HDMI_CMD_EDID_READ, &block, 1, output, sizeof(output));
    if (!NurvoFailed(result))
        std::memcpy(data, output, sizeof(output));
    return result;
}

NURVO_RESULT OrbHal::HdmiTxSetEdidData(int block, uint8_t* data, int mode)
{
    // Mode -1 is the one mode that may come without data; the data field then goes out as zeros.
    // With data given, sizeof(m_Data) bytes are read from it, whatever the mode.
    if (mode < -1 || mode > 1 || (data == nullptr && mode != -1))
        return NURVO_E_INVALID_ARG;
    // Filled and sent directly, as HdmiCommand carries no more than four words after the header.
    _OrbIoctlHdmiEdidWriteInput input = {};
    input.m_Hdr = {ORB_HDMI_CMD_EDID_WRITE, m_PortIndex};
    input.m_Block = block;
    input.m_Mode = mode;
    if (data != nullptr)
        std::memcpy(input.m_Data, data, sizeof(input.m_Data));
    return Request(ORB_IOCTL_HDMI_TX_CMD, &input, sizeof(input), nullptr, 0);
}

//-----------------------------------------------------------------------------
// Encoder board

// A request whose reply is a length word and up to length bytes: the output
// holds 4 + length bytes; a reply length outside 0 to length is a driver
// fault.
NURVO_RESULT OrbHal::VexorExchange(const void* input, unsigned inputSize, unsigned char* buffer,
                                   int& length)
{
    // On entry length is the buffer's capacity, on success the number of bytes received. A null
    // buffer is fine with length 0, where just the length word is fetched.
    if (length < 0 || (buffer == nullptr && length > 0))
        return NURVO_E_INVALID_ARG;
    const size_t size = 4 + static_cast<size_t>(length);
    std::unique_ptr<uint8_t[]> output(new (std::nothrow) uint8_t[size]());
    if (!output)
        return NURVO_E_OUT_OF_MEM;
    const NURVO_RESULT result =
        Request(ORB_IOCTL_VEXOR_CMD, input, inputSize, output.get(), static_cast<unsigned>(size));
    if (NurvoFailed(result))
        return result;
    int32_t replyLength = 0;
    std::memcpy(&replyLength, output.get(), sizeof(replyLength));
    // Checked before the copy, as it bounds the write into the caller's buffer. With length 16 the
    // output is 20 bytes; a reply length of 5 copies 5 bytes and sets length to 5, while 17 is
    // refused and length stays 16.
    if (replyLength < 0 || replyLength > length)
        return NURVO_E_DEV_DRIVER;
    length = replyLength;
    if (replyLength > 0)
        std::memcpy(buffer, output.get() + 4, static_cast<size_t>(replyLength));
    return result;
}

NURVO_RESULT OrbHal::VexorSendCommand(unsigned char* command, int commandLength,
                                      unsigned char* response, int& responseLength, int timeoutMs)
{
    if (commandLength < 0 || (command == nullptr && commandLength > 0))
        return NURVO_E_INVALID_ARG;
    // The command bytes follow the fixed header without a gap, so the input is one block of header
    // size plus commandLength.
    const size_t size = sizeof(_OrbIoctlVexorSendInput) + static_cast<size_t>(commandLength);
    std::unique_ptr<uint8_t[]> input(new (std::nothrow) uint8_t[size]());
    if (!input)
        return NURVO_E_OUT_OF_MEM;
    // responseLength is copied into the header as the capacity before VexorExchange overwrites it
    // with the received length. A negative one is turned down there, before any request is sent.
    const _OrbIoctlVexorSendInput header = {{ORB_VEXOR_CMD_SEND_COMMAND, m_PortIndex}, commandLength,
                                            responseLength, timeoutMs};
    std::memcpy(input.get(), &header, sizeof(header));
    if (commandLength > 0)
        std::memcpy(input.get() + sizeof(header), command, static_cast<size_t>(commandLength));
    return VexorExchange(input.get(), static_cast<unsigned>(size), response, responseLength);
}

NURVO_RESULT OrbHal::VexorDebugRead(int value, unsigned char* buffer, int& length, int second)
{
    // Here the header's second word carries value, not m_PortIndex as in the other exchanges.
    const _OrbIoctlPortCmdInput input = {{ORB_VEXOR_CMD_DEBUG_READ, value}, {length, second}};
    return VexorExchange(&input, sizeof(input), buffer, length);
}

NURVO_RESULT OrbHal::VexorStatusGet(int& status1, int& status2, int& status3, int& status4)
{
    const _OrbIoctlCmdHdr input = {ORB_VEXOR_CMD_STATUS, m_PortIndex};
    int32_t output[4] = {};
    const NURVO_RESULT result = Request(ORB_IOCTL_VEXOR_CMD, &input, sizeof(input), output, sizeof(output));
    if (NurvoFailed(result))
        return result;
    status1 = output[0];
    status2 = output[1];
    status3 = output[2];
    status4 = output[3];
    return result;
}

NURVO_RESULT OrbHal::VexorReboot(int value)
{
    const _OrbIoctlCmdHdr input = {ORB_VEXOR_CMD_REBOOT, value};
    const NURVO_RESULT result = Request(ORB_IOCTL_VEXOR_CMD, &input, sizeof(input), nullptr, 0);
    // Any success code other than NURVO_OK is folded into NURVO_OK; the RS-422 write and flush do
    // the same.
    return NurvoFailed(result) ? result : NURVO_OK;
}

// Reboots with this object's own port index; the overload above lets the caller choose the word
// sent.
NURVO_RESULT OrbHal::VexorReboot() { return VexorReboot(m_PortIndex); }

//-----------------------------------------------------------------------------
// Fans and temperature sensors

NURVO_RESULT OrbHal::GetFanSpeed(int fan, int& speed)
{
    if (fan < 0 || fan >= m_FanCount)
        return NURVO_E_INVALID_PORT;
    switch (m_FanType)
    {
    case 0:
    {
        if (fan > 1 || m_FanI2cAddr == 0)
            return NURVO_E_INTERNAL;
        // One lock spans both reads, so the clock code and the count are taken without another
        // holder of the lock coming in between.
        NURVO_RESULT result = I2cLock(I2cLockMs);
        if (NurvoFailed(result))
            return result;
        char reg = static_cast<char>(Max6639ConfigRegs[fan]);
        char config = 0;
        result = I2cWriteRead(-1, m_FanI2cAddr, &reg, 1, m_FanI2cAddr, &config, 1);
        char count = 0;
        // The second read is skipped after a failed first one, but control still falls through to
        // the single I2cUnlock below.
        if (!NurvoFailed(result))
        {
            reg = static_cast<char>(Max6639TachRegs[fan]);
            result = I2cWriteRead(-1, m_FanI2cAddr, &reg, 1, m_FanI2cAddr, &count, 1);
        }
        I2cUnlock();
        if (NurvoFailed(result))
            return result;
        // Through uint8_t first, because char may be signed: a count of 200 would otherwise turn
        // negative.
        const int tach = static_cast<uint8_t>(count);
        // No tachometer pulses (255), or none counted (0): the fan stands.
        speed = tach == Max6639NoTach || tach == 0
                    ? 0
                    : pMax6639InternalClockFreq[static_cast<uint8_t>(config) & 3] * 60 / tach;
        return result;
    }
    case 1:
    case 2:
    {
        if (fan != 0 || m_FanAddr == 0)
            return NURVO_E_INTERNAL;
        // Both fan block objects are temporaries that live for this one call, so nothing is kept
        // between readings.
        if (m_FanType == 1)
            return FanMonitor(m_FanAddr, this).GetMeasuredRotationRate(speed);
        return FanController(m_FanAddr, this).GetMeasuredRotationRate(speed);
    }
    default:
        return NURVO_E_NOT_SUPPORTED;
    }
}

NURVO_RESULT OrbHal::GetTemperature(int sensor, int& temperature)
{
    if (sensor < 0 || sensor >= m_TempSensCount)
        return NURVO_E_INVALID_PORT;
    if (m_TempSensType != 0)
        return NURVO_E_NOT_SUPPORTED;
    if (sensor > 1 || m_TempSensI2cAddr == 0)
        return NURVO_E_INTERNAL;
    NURVO_RESULT result = I2cLock(I2cLockMs);
    if (NurvoFailed(result))
        return result;
    // The sensor number serves directly as the register address, which is why just 0 and 1 are
    // accepted above.
    char reg = static_cast<char>(sensor);
    char value = 0;
    result = I2cWriteRead(-1, m_TempSensI2cAddr, &reg, 1, m_TempSensI2cAddr, &value, 1);
    I2cUnlock();
    if (NurvoFailed(result))
        return result;
    // Read as unsigned, so the raw range is 0 to 255; a value below zero can come just from the
    // offset that follows.
    temperature = static_cast<uint8_t>(value);
    // One card model needs a correction on its second sensor: a raw 70 is reported as 70 - 24 =
    // 46. Sensor 0 is reported as read.
    if (m_TypeNumber == m_TempOffsetModel && sensor == 1)
        temperature -= TempOffset;
    return result;
}

//-----------------------------------------------------------------------------
// VCXO

NURVO_RESULT OrbHal::VcxoFreqGet(int& frequency)
{
    uint32_t word = 0;
    const NURVO_RESULT result = BlockRead(m_pWindow, VcxoFreqReg, word);
    if (!NurvoFailed(result))
        frequency = static_cast<int>(word);
    return result;
}

// Kind 1 keeps the value in bits 17:8 of the control register (limited to
// the field); kind 2 sends it to the DAC on the device's I2C bus.
NURVO_RESULT OrbHal::VcxoStateSet(bool enable, int value, int kind)
{
    switch (kind)
    {
    case 4:
    {
        // Disabling has no field of its own in this request: it is sent as the value -1, and the
        // caller's value is dropped.
        const _OrbIoctlVcxoInput input = {0, enable ? value : -1};
        return Request(ORB_IOCTL_VCXO_CMD, &input, sizeof(input), nullptr, 0);
    }
    case 1:
    case 2:
    {
        // The enable bit is written first for both kinds, and a failure here stops before the
        // value is sent. The value is written even when enable is false.
        NURVO_RESULT result = FieldWrite(m_pWindow, VcxoCtrlReg, RegBit(0), enable ? 1 : 0);
        if (NurvoFailed(result) || kind == 1)
            return NurvoFailed(result) ? result
                                       : FieldWrite(m_pWindow, VcxoCtrlReg, 0x3FF00, static_cast<uint32_t>(value));
        result = I2cLock(I2cLockMs);
        if (NurvoFailed(result))
            return result;
        // High byte first: 0x1234 goes out as 0x12, 0x34. Bits above 15 are dropped.
        char bytes[2] = {static_cast<char>((value >> 8) & 0xFF), static_cast<char>(value & 0xFF)};
        result = I2cWrite(-1, VcxoDacAddress, bytes, 2);
        I2cUnlock();
        return result;
    }
    default:
        return NURVO_E_NOT_SUPPORTED;
    }
}

//-----------------------------------------------------------------------------
// RS-422

NURVO_RESULT OrbHal::Rs422Write(char* data, int length, bool flag)
{
    // Tested before the pointer, so an empty write succeeds even with null data and sends no
    // request.
    if (length == 0)
        return NURVO_OK;
    if (length > ORB_RS422_MAX_LENGTH)
        return NURVO_E_BUF_TOO_LARGE;
    if (length < 0 || data == nullptr)
        return NURVO_E_INVALID_ARG;
    _OrbIoctlRs422WriteInput input = {};
    input.m_Hdr = {ORB_RS422_CMD_WRITE, m_PortIndex};
    std::memcpy(input.m_Data, data, static_cast<size_t>(length));
    // The whole fixed-size structure is sent each time; m_Length tells how many of its data bytes
    // count, and the rest are zero.
    input.m_Length = length;
    input.m_Flag = flag ? 1 : 0;
    const NURVO_RESULT result = Request(ORB_IOCTL_RS422_CMD, &input, sizeof(input), nullptr, 0);
    return NurvoFailed(result) ? result : NURVO_OK;
}

// The caller's buffer holds the driver's largest read (256 bytes).
NURVO_RESULT OrbHal::Rs422Read(char* buffer, int value1, int value2, int& count)
{
    if (buffer == nullptr)
        return NURVO_E_INVALID_ARG;
    const _OrbIoctlPortCmdInput input = {{ORB_RS422_CMD_READ, m_PortIndex}, {value1, value2}};
    _OrbIoctlRs422ReadOutput output = {};
    const NURVO_RESULT result = Request(ORB_IOCTL_RS422_CMD, &input, sizeof(input), &output, sizeof(output));
    if (NurvoFailed(result))
        return result;
    // The driver's count is checked before it sizes the copy; an impossible one is reported as a
    // driver fault, with count and buffer unchanged.
    if (output.m_Count < 0 || output.m_Count > ORB_RS422_MAX_LENGTH)
        return NURVO_E_DEV_DRIVER;
    count = output.m_Count;
    std::memcpy(buffer, output.m_Data, static_cast<size_t>(count));
    return result;
}

NURVO_RESULT OrbHal::Rs422Flush()
{
    const _OrbIoctlCmdHdr input = {ORB_RS422_CMD_FLUSH, m_PortIndex};
    const NURVO_RESULT result = Request(ORB_IOCTL_RS422_CMD, &input, sizeof(input), nullptr, 0);
    return NurvoFailed(result) ? result : NURVO_OK;
}

//-----------------------------------------------------------------------------
// Test checker

NURVO_RESULT OrbHal::OrbMerlinTestChkReset()
{
    uint32_t word = 0;
    // The register is read before it is zeroed, and the value read is dropped.
    BlockRead(m_pWindow, TestChkReg, word);
    BlockWrite(m_pWindow, TestChkReg, 0);
    return NURVO_OK;
}
