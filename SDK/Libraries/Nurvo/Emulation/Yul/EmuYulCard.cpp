/*
 * Emulates a USB video device at the level of its driver requests. LoadFamily turns a description
 * into settings, port maps and register windows, and must succeed before requests come in;
 * HandleRequest then passes each request to one handler, which replies or returns a status.
 * Register side effects live in callbacks on the windows, so register requests, stream loops, the
 * modulator and the HD input meet in the same FPGA window. m_Mutex guards vendor data and state
 * flags, m_HdMutex the HD input and m_StreamMutex the sample stream; the firmware variant is kept
 * in a state file.
 */
#include "Yul/EmuYulCard.h"

#include "Core/EmuControl.h"
#include "Core/EmuHost.h"
#include "Core/EmuStatus.h"
#include "Hal/DriverUtils.h"
#include "Hal/YulIoctl.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

// Where the request table leaves a request's effect open, the emulated USB
// device behaves as follows (what a real device plausibly does):
// - Requests of the driver's types that it does not know answer "not
//   supported"; other request types fail with ENOTTY, as the kernel answers.
// - A register request for an address that no register answers fails with
//   "invalid argument". A masked write with the full mask writes without
//   reading; any other reads the register (with its side effects) first.
// - Property and table requests with the type number -1 speak of the device;
//   another card of that type answers for a type number that is not the
//   device's. The filter words are not used. A capability that a port lacks
//   reads 0.
// - A table larger than the room of the reply reports its full count and
//   sends the entries that fit; so does a vendor read of more data than
//   asked for.
// - I/O configurations are kept in the device's driver-state file, and so is
//   the programmable-logic firmware variant: the device stays powered while
//   processes come and go. Loading a variant, uploading FPGA firmware and
//   rebooting the firmware return the FPGA's registers to their power-on
//   contents.
// - Exclusive access to a port and the I2C bus lock belong to the open file
//   that took them and end when it is closed or its process ends.
// - The event request returns the oldest queued event, or fails with EAGAIN.
// - DMA reads deliver an endless run of null transport-stream packets; DMA
//   writes are taken and dropped. Ports that a "feeds" loop joins carry
//   real streams instead (see "Stream loops" below).
// - Vendor requests to the device keep their data under (request, value,
//   index); a vendor read returns what was kept there (nothing at first).
// - The modulator's power stage switches on only after its supply (general
//   register 0x30, bits 4-5) reads 3.
// - The sample-stream buffer belongs to the open file that registered it and
//   is given up when that file is closed.

namespace {

using EmuWire::Get;
using EmuWire::Put;

// A property or table name: a terminated, non-empty name field.
std::string NameField(const std::vector<uint8_t>& in, size_t offset, bool& valid)
{
    std::string name = EmuWire::NameField(in, offset, YUL_IOCTL_PROPERTY_NAME_SIZE, valid);
    // An empty name is refused along with one that the wire helper finds invalid, so callers need
    // to test just the one flag.
    valid = valid && !name.empty();
    return name;
}

// The bit number must be below 32, the width of the shifted value.
constexpr uint32_t Bit(unsigned n)
{
    return 1u << n;
}

// Register-space regions.
constexpr uint32_t FpgaSize = 0x10000;
constexpr uint32_t Fx3Base = 0x1000000;
constexpr uint32_t Fx3Size = 0x100;
// The DAC region is addressed by register number rather than by byte, so its size is counted in
// registers: a quarter of the window's bytes.
constexpr uint32_t DacRegisters = EmuYulModBlocks::DacWindowSize / 4;

// Status flags of the port windows that a written one clears.
constexpr uint32_t RxFlagBits = Bit(9) | Bit(10) | Bit(13);
constexpr uint32_t TxFlagBits = Bit(9) | Bit(10);

// Longest bulk write the device takes in one request.
constexpr uint32_t MaxBulkBytes = 1u << 20;

const char* const FwVariantKey = "fw-variant";

// A stream DMA transfer waits for its data or room at most this long, then
// fails with "time-out", as a driver whose transfer does not complete.
constexpr std::chrono::milliseconds DmaPatience(5000);
// The FIFO-reset bit of a port's control word for the streams.
constexpr uint32_t StreamFifoReset = Bit(22);
// Receive window register 8: packet size code, clock detect, lock and rate
// bits that the streams give.
constexpr uint32_t RxStreamStatusBits = 0x1C003;

// Requests that carry no buffer: their code's size field is 0.
bool CarriesData(unsigned code)
{
    // Takes the 14-bit size field from bits 29:16 of the ioctl code and leaves out the two
    // direction bits above it. The upper half 0xC010, for example, gives 0x10, a 16-byte argument.
    return ((code >> 16) & 0x3FFF) != 0;
}

} // namespace

std::shared_ptr<EmuCard> EmuYulCard::Create()
{
    return std::make_shared<EmuYulCard>();
}

const char* EmuYulCard::DevicePrefix() const
{
    // The prefix depends on the "driver-files" entry, so it is settled only once LoadFamily has
    // read that entry.
    return m_Legacy ? "/dev/usb/Valmor/Yul2xx-" : "/dev/usb/Valmor/Yul";
}

//-----------------------------------------------------------------------------
// Description

bool EmuYulCard::LoadFamily(const EmuCardDesc& desc, std::string& error)
{
    // Values go straight into the members as they are read, so a false return can leave the device
    // partly configured; the error text says where reading stopped. The register model comes last
    // because it needs the ports, loops, temperatures and modulator settings gathered here.
    const EmuSection& card = desc.m_Card;
    if (m_NumInstances != 1)
    {
        error = card.Where() + ": a USB device is one driver instance";
        return false;
    }
    if (const EmuEntry* entry = card.Find("driver-version"))
        if (!EmuWire::ParseVersion(entry->m_Value, m_DriverVersion))
        {
            error = "line " + std::to_string(entry->m_Line) + ": versions are written A.B.C or A.B.C.D";
            return false;
        }
    std::vector<int64_t> numbers;
    if (const EmuEntry* ids = card.Find("usb-ids"))
    {
        if (!EmuParseInts(ids->m_Value, numbers) || numbers.size() != 2)
        {
            error = "line " + std::to_string(ids->m_Line) + ": \"usb-ids\" is DEVICE VENDOR, two 16-bit numbers";
            return false;
        }
        m_UsbIds[0] = static_cast<uint16_t>(numbers[0]);
        m_UsbIds[1] = static_cast<uint16_t>(numbers[1]);
    }
    if (const EmuEntry* temperatures = card.Find("temperatures"))
    {
        if (!EmuParseInts(temperatures->m_Value, numbers) || numbers.size() != 2)
        {
            error = "line " + std::to_string(temperatures->m_Line) + ": \"temperatures\" is two numbers";
            return false;
        }
        m_Temperatures[0] = static_cast<int32_t>(numbers[0]);
        m_Temperatures[1] = static_cast<int32_t>(numbers[1]);
    }
    for (const EmuEntry* entry : card.FindAll("register"))
    {
        if (!EmuParseInts(entry->m_Value, numbers) || numbers.size() != 2)
        {
            error = "line " + std::to_string(entry->m_Line) + ": \"register\" is ADDRESS VALUE";
            return false;
        }
        // Kept as a list rather than written now, for two reasons: the register window does not
        // exist yet, and ResetFpga has to put these values back after each reset.
        m_PowerOnRegisters.emplace_back(static_cast<uint32_t>(numbers[0]), static_cast<uint32_t>(numbers[1]));
    }
    int64_t address = m_UsbAddress;
    std::string files = "current";
    std::string tempError = "no";
    if (!card.GetInt("usb-address", address, error) || !card.GetInt("usb-speed", m_UsbSpeed, error) ||
        !card.GetInt("hardware-revision", m_HardwareRevision, error) ||
        !card.GetInt("firmware-build", m_FirmwareBuild, error) ||
        !card.GetInt("data-buf-size", m_DataBufSize, error) || !card.GetString("driver-files", files, error) ||
        !card.GetString("temp-error", tempError, error) ||
        !card.GetInt("device-state-flags", m_DeviceStateFlags, error))
        return false;
    m_UsbAddress = static_cast<uint32_t>(address);
    if (files != "current" && files != "legacy")
    {
        error = card.Where() + ": \"driver-files\" is current or legacy";
        return false;
    }
    m_Legacy = files == "legacy";
    if (tempError != "no" && tempError != "clears" && tempError != "stuck")
    {
        error = card.Where() + ": \"temp-error\" is no, clears or stuck";
        return false;
    }
    m_TempErrorKind = tempError == "clears" ? TempError::Clears
                    : tempError == "stuck"  ? TempError::Stuck : TempError::None;
    // Both "clears" and "stuck" start with the error raised. They differ later, when a register
    // write tries to clear it. The flag is an atomic shared with the register callbacks.
    m_TempError->store(m_TempErrorKind != TempError::None);

    for (const EmuSection& section : desc.m_Parts)
    {
        if (section.m_Kind == "usb-hd-input")
        {
            section.m_Claimed = true;
            if (m_HasHdInput)
            {
                error = section.Where() + ": a device has one HD input";
                return false;
            }
            m_HasHdInput = true;
            if (!EmuYulHdInput::ReadConfig(section, m_HdConfig, error))
                return false;
        }
        else if (section.m_Kind == "modulator")
        {
            section.m_Claimed = true;
            if (m_HasModulator)
            {
                error = section.Where() + ": a device has one modulator";
                return false;
            }
            m_HasModulator = true;
            if (!EmuYulModBlocks::ReadConfig(section, m_ModConfig, error))
                return false;
        }
        else if (section.m_Kind == "port")
        {
            int64_t number = 0;
            EmuParseInt(section.m_Arg, number);
            // Port sections count from 1 and driver ports from 0, so port 1 falls back to driver
            // port 0. A matching entry in m_Ports overrides that guess with its own driver port.
            int driverPort = static_cast<int>(number) - 1;
            for (const EmuPort& port : m_Ports)
                if (port.m_Number == number)
                    driverPort = port.m_DriverPort;
            int vidStd = -1;
            int flags = 0;
            if (!section.GetInt("detected-vidstd", vidStd, error) || !section.GetInt("state-flags", flags, error) ||
                !LoadLoop(section, number, error))
                return false;
            // A stored -1 stands for no standard given, which ChannelCommand reports as it is,
            // except on the HD port, where it answers with the configured standard.
            m_DetectedVidStd[driverPort] = vidStd;
            m_StateFlags[driverPort] = flags;
        }
    }
    // Translates the port numbers of the HD section into driver ports. A missing input port is an
    // error, but a missing output is accepted: HdInput then has no transmit window in which to
    // show an underflow.
    if (m_HasHdInput)
    {
        for (const EmuPort& port : m_Ports)
        {
            if (port.m_Number == m_HdConfig.m_Port)
                m_HdDriverPort = port.m_DriverPort;
            if (port.m_Number == m_HdConfig.m_Output)
                m_HdOutputDriverPort = port.m_DriverPort;
        }
        if (m_HdDriverPort < 0)
        {
            error = card.Where() + ": the HD input's port is not a port of the device";
            return false;
        }
    }
    // A USB 3 device keeps its VPD behind the controller's boot header.
    if (m_TypeNumber >= 300 && m_TypeNumber <= 399)
        m_VpdStart = 32;
    // Gives every port its own position in the endless null-packet stream. Dma looks the counter
    // up with at(), which would throw for a port left out here.
    for (const EmuPort& port : m_Ports)
        m_RxPhases[port.m_DriverPort] = std::make_shared<std::atomic<uint64_t>>(0);
    BuildRegisterModel();
    return true;
}

// Answers properties that come from the USB settings instead of the property lines. The two
// leading arguments are unused, so the answer is the same for whatever port is asked. False tells
// the caller that the name is not one of these.
bool EmuYulCard::FamilyProperty(int, int, const std::string& name, std::string& value) const
{
    if (name == "USB_DEVICE_ID")
        value = std::to_string(m_UsbIds[0]);
    else if (name == "USB_VENDOR_ID")
        value = std::to_string(m_UsbIds[1]);
    else if (name == "VPD_RW_SIZE")
        value = "255";      // the read-write resource ends before the end tag at 511
    else
        return false;
    return true;
}

bool EmuYulCard::RequestCode(const std::string& name, unsigned& code) const
{
    return EmuWire::CodeOfName(YUL_IOCTL_TABLE, name, code);
}

// The size test comes first so that, for a request without a buffer, the argument is not looked at
// for a command word.
bool EmuYulCard::RequestCommand(unsigned long code, const void* argument, uint32_t& command) const
{
    return CarriesData(static_cast<unsigned>(code)) && EmuWire::CommandWord(code, argument, YUL_IOCTL_TYPE_HEADER, command);
}

//-----------------------------------------------------------------------------
// Register model

void EmuYulCard::BuildRegisterModel()
{
    m_Fpga = std::make_shared<EmuRegisterWindow>(FpgaSize);
    // A region is a base, a size, an address stride and a window. Stride 4 means byte addresses
    // that must be aligned, stride 1 means that each address is one whole register.
    m_Regions.push_back({0, FpgaSize, 4, m_Fpga});
    EmuRegisterWindow* model = m_Fpga.get();

    // Port windows: status flags that a written one clears.
    for (const EmuPort& port : m_Ports)
    {
        const std::pair<const char*, uint32_t> windows[2] = {{"REGISTERS_RX", RxFlagBits},
                                                            {"REGISTERS_TX", TxFlagBits}};
        for (const auto& window : windows)
        {
            // A window is skipped when its property is missing, is not a number, or does not leave
            // room for 0x100 bytes; the highest accepted base is 0xFF00. Skipping is no error: the
            // port then just has no clearing behaviour.
            auto it = port.m_Properties.find(window.first);
            int64_t base = 0;
            if (it == port.m_Properties.end() || !EmuParseInt(it->second, base) || base < 0 ||
                base + 0x100 > static_cast<int64_t>(FpgaSize))
                continue;
            const uint32_t flags = window.second;
            model->OnWrite(static_cast<uint32_t>(base) + 8, [flags](uint32_t stored, uint32_t value) {
                // Ordinary bits take the written value, while a flag survives only if it was set
                // and is written as 0. With the receive flags (0x2600), stored 0x0600 and written
                // 0x0201 give 0x0401: bit 9 is cleared, bit 10 stays and bit 0 is taken over.
                return (value & ~flags) | (stored & flags & ~value);
            });
        }
    }
    for (const EmuPort& port : m_Ports)
        if (Streamed(port.m_DriverPort))
        {
            // Here -1 stands for no window, and AddStreamRegisters passes over that direction. A
            // property that does not parse is set back to -1, so whatever the parser left in the
            // variable is not used.
            int64_t rx = -1;
            int64_t tx = -1;
            auto it = port.m_Properties.find("REGISTERS_RX");
            if (it != port.m_Properties.end() && !EmuParseInt(it->second, rx))
                rx = -1;
            it = port.m_Properties.find("REGISTERS_TX");
            if (it != port.m_Properties.end() && !EmuParseInt(it->second, tx))
                tx = -1;
            AddStreamRegisters(*model, port.m_DriverPort, rx, tx);
        }

    if (m_TypeNumber >= 300 && m_TypeNumber <= 399)
    {
        auto fx3 = std::make_shared<EmuRegisterWindow>(Fx3Size);
        // Packs two signed 16-bit values into one word, the first in the low half: 40 and 45 give
        // 0x002D0028. The masks keep the sign bits of a negative first value out of the upper
        // half: -5 becomes 0xFFFB.
        const uint32_t temperatures = static_cast<uint32_t>(m_Temperatures[0] & 0xFFFF) |
                                      (static_cast<uint32_t>(m_Temperatures[1] & 0xFFFF) << 16);
        fx3->SetFixedBits(32, 0xFFFFFFFFu, temperatures);
        // The callbacks hold their own copy of the shared pointer, so the flag lives as long as
        // the window that uses it.
        std::shared_ptr<std::atomic<bool>> tempError = m_TempError;
        const bool stuck = m_TempErrorKind == TempError::Stuck;
        fx3->OnRead(36, [tempError](uint32_t) { return tempError->load() ? 1u : 0u; });
        fx3->OnWrite(36, [tempError, stuck](uint32_t, uint32_t value) {
            // Writing 1 to bit 0 acknowledges the error, unless it is stuck. The stored word is 0
            // in either case, because a read takes its answer from the flag and not from the
            // register.
            if ((value & Bit(0)) && !stuck)
                tempError->store(false);
            return 0u;
        });
        m_Regions.push_back({Fx3Base, Fx3Size, 4, fx3});
    }

    if (m_HasModulator)
    {
        // These functions are called later and fetch the state of that moment, so a new variant or
        // stream shows up without rebuilding the blocks. They capture this, so the card must
        // outlive the blocks.
        EmuYulModBlocks::Device device;
        device.m_TypeNumber = [this]() { return static_cast<uint32_t>(m_TypeNumber); };
        // One byte each for version, variant and build, from the lowest up: version 3, variant 1
        // and build 2 give 0x00020103.
        device.m_FirmwareWord = [this]() {
            return static_cast<uint32_t>(m_FirmwareVersion & 0xFF) |
                   (static_cast<uint32_t>(FirmwareVariant() & 0xFF) << 8) |
                   (static_cast<uint32_t>(m_FirmwareBuild & 0xFF) << 16);
        };
        device.m_RingCapacity = [this]() {
            // The stream can be released by another request at the same time, so it is touched
            // under its mutex; no stream reads as 0. The mutex is not recursive: code that holds
            // m_StreamMutex must not cause these two functions to be called.
            std::lock_guard<std::mutex> guard(m_StreamMutex);
            return m_Stream ? m_Stream->Capacity() : 0u;
        };
        device.m_RingLoad = [this]() {
            std::lock_guard<std::mutex> guard(m_StreamMutex);
            return m_Stream ? m_Stream->Load() : 0u;
        };
        m_ModBlocks.reset(new EmuYulModBlocks(*model, m_ModConfig, device));
        m_Regions.push_back({EmuYulModBlocks::DacBase, DacRegisters, 1,
                             std::make_shared<EmuRegisterWindow>(EmuYulModBlocks::DacWindowSize)});
    }
    // Comes after the handlers, streams and modulator blocks are in place, so that power-on values
    // reach the finished model and the blocks are reset together with it.
    ResetFpga();
}

// Brings the FPGA to its power-on state in a fixed order: the window is cleared first, or the
// described register values would be lost again, and the modulator blocks are reset last. The
// firmware variant is not touched, as it lives in the state file.
void EmuYulCard::ResetFpga()
{
    m_Fpga->Reset();
    if (m_Streams)
        m_Streams->Reset();
    for (const auto& entry : m_PowerOnRegisters)
    {
        uint32_t offset = 0;
        // Only addresses inside the FPGA window are applied; an entry that falls in another
        // region, or in none, is passed over without an error.
        if (Locate(entry.first, offset) == m_Fpga.get())
            m_Fpga->Poke(offset, entry.second);
    }
    if (m_ModBlocks)
        m_ModBlocks->Reset();
}

// Finds the window that holds an address and gives the byte offset in it, or returns null when no
// region matches or a byte address is not a multiple of 4. The address 0x1000024 gives offset 36
// in the controller window; the DAC base plus 3 gives offset 12, because register numbers are
// multiplied by 4.
EmuRegisterWindow* EmuYulCard::Locate(uint32_t address, uint32_t& offset) const
{
    for (const Region& region : m_Regions)
    {
        // The base is tested first, so the unsigned subtraction cannot wrap. Comparing the
        // distance with the size also avoids adding base and size.
        if (address < region.m_Base || address - region.m_Base >= region.m_Size)
            continue;
        offset = address - region.m_Base;
        if (region.m_Stride == 1)
            offset *= 4;
        else if (offset % 4 != 0)
            return nullptr;
        return region.m_Window.get();
    }
    return nullptr;
}

bool EmuYulCard::RegRead(uint32_t address, uint32_t& value) const
{
    uint32_t offset = 0;
    EmuRegisterWindow* window = Locate(address, offset);
    if (window == nullptr)
        return false;
    value = window->Read32(offset);
    return true;
}

bool EmuYulCard::RegWrite(uint32_t address, uint32_t value) const
{
    uint32_t offset = 0;
    EmuRegisterWindow* window = Locate(address, offset);
    if (window == nullptr)
        return false;
    window->Write32(offset, value);
    return true;
}

// The state file is read on each call, so a variant loaded by another process takes effect here at
// once. The value from the description serves when the file cannot be read, has no such key or
// holds something other than a number.
int EmuYulCard::FirmwareVariant() const
{
    EmuStateFile::Values values;
    if (m_StateFile.Read(values))
    {
        auto it = values.find(FwVariantKey);
        int64_t variant = 0;
        if (it != values.end() && EmuParseInt(it->second, variant))
            return static_cast<int>(variant);
    }
    return m_FirmwareVariant;
}

//-----------------------------------------------------------------------------
// Requests

int EmuYulCard::HandleRequest(EmuOpenFile& file, unsigned long code, void* argument)
{
    Req req;
    req.m_pFile = &file;
    req.m_Code = static_cast<unsigned>(code);
    req.m_pBuf = static_cast<uint8_t*>(argument);
    req.m_Header = YulIoctlType(req.m_Code) == YUL_IOCTL_TYPE_HEADER;

    // The request code was cut to 32 bits above. Without this test a larger code whose low half
    // matches a known request would be carried out.
    if (code > 0xFFFFFFFFul)
    {
        errno = ENOTTY;
        return -1;
    }
    // Separates the two driver generations. A legacy device lets just the legacy version request
    // through, and a current device refuses that one; both refusals are ENOTTY. Everything else on
    // a current device goes on to the check by name.
    if (m_Legacy || code == YUL_IOCTL_GET_DRIVER_VERSION_LEGACY)
    {
        // The legacy driver knows its version request, the current one not.
        if (!m_Legacy || code != YUL_IOCTL_GET_DRIVER_VERSION_LEGACY)
        {
            errno = ENOTTY;
            return -1;
        }
        // The legacy version request carries no header, whatever its type field suggests, so this
        // overrides the value worked out above before Start uses it.
        req.m_Header = false;
    }
    else if (YulIoctlName(req.m_Code) == nullptr)
    {
        unsigned type = YulIoctlType(req.m_Code);
        if (type != YUL_IOCTL_TYPE_PLAIN && type != YUL_IOCTL_TYPE_HEADER)
        {
            errno = ENOTTY;
            return -1;
        }
        return EmuFail(EMU_ST_NOT_SUPPORTED);
    }
    int failure = 0;
    // Start must succeed before a handler runs, since the handlers take their fields from
    // req.m_In. Its failure value is already the final return value and is not converted again.
    if (!req.Start(CarriesData(req.m_Code), failure))
        return failure;

    int result;
    switch (req.m_Code)
    {
    case YUL_IOCTL_GET_DEV_INFO: result = DevInfo(req); break;
    case YUL_IOCTL_GET_DRIVER_VERSION:
    case YUL_IOCTL_GET_DRIVER_VERSION_LEGACY: result = DriverVersion(req); break;
    case YUL_IOCTL_GET_PROPERTY: result = Property(req, false); break;
    case YUL_IOCTL_GET_STR_PROPERTY: result = Property(req, true); break;
    case YUL_IOCTL_GET_TABLE: result = Table(req); break;
    case YUL_IOCTL_VPD_CMD: result = Vpd(req); break;
    case YUL_IOCTL_I2C_CMD: result = I2c(req); break;
    case YUL_IOCTL_GET_EVENT:
    case YUL_IOCTL_REGISTER_EVENTS:
    case YUL_IOCTL_UNREGISTER_EVENTS: result = Events(req); break;
    case YUL_IOCTL_REG_READ:
    case YUL_IOCTL_REG_WRITE_MASKED:
    case YUL_IOCTL_REG_BULK_WRITE: result = Registers(req); break;
    case YUL_IOCTL_DMA_READ: result = Dma(req, true); break;
    case YUL_IOCTL_DMA_WRITE: result = Dma(req, false); break;
    case YUL_IOCTL_CHANNEL_CMD: result = ChannelCommand(req); break;
    case YUL_IOCTL_RX_RESET: result = Reset(req, false); break;
    case YUL_IOCTL_TX_RESET: result = Reset(req, true); break;
    case YUL_IOCTL_SHARED_BUF_CMD: result = SharedBuffer(req); break;
    case YUL_IOCTL_VENDOR_REQUEST: result = VendorRequest(req); break;
    case YUL_IOCTL_GET_STATE_FLAGS:
    case YUL_IOCTL_GET_DATA_BUF_SIZE:
    case YUL_IOCTL_SET_RX_MODE: result = PortWord(req); break;
    case YUL_IOCTL_MOD_TX_CONTROL: result = ModTxControl(req); break;
    case YUL_IOCTL_GET_IOCONFIG: result = GetIoConfigReq(req); break;
    case YUL_IOCTL_SET_IOCONFIG: result = SetIoConfigReq(req); break;
    // The remaining known requests end up in Firmware, which answers "not supported" for a code
    // that it has no case for either. A request newly added to the table gets that answer until it
    // has a case.
    default: result = Firmware(req); break;
    }
    // Handlers return 0 for success or a positive status, which becomes a failed call here. A
    // negative result is final already and passes through.
    return result > 0 ? EmuFail(result) : result;
}

//-----------------------------------------------------------------------------
// Identity, firmware and power

int EmuYulCard::DevInfo(Req& req)
{
    _YulIoctlGetDevInfoOutput info = {};
    info.m_DeviceId = m_UsbIds[0];
    info.m_SecondId = m_UsbIds[1];
    info.m_UsbAddress = m_UsbAddress;
    info.m_UsbSpeed = m_UsbSpeed;
    info.m_TypeNumber = m_TypeNumber;
    info.m_HardwareRevision = m_HardwareRevision;
    info.m_FirmwareVersion = m_FirmwareVersion;
    // Asks for the variant in force rather than the described one, which is just the fallback.
    info.m_FirmwareVariant = FirmwareVariant();
    info.m_Serial = m_Serial;
    return req.Reply(&info, sizeof(info));
}

int EmuYulCard::DriverVersion(Req& req)
{
    _YulIoctlGetDriverVersionOutput version = {m_DriverVersion[0], m_DriverVersion[1], m_DriverVersion[2],
                                               m_DriverVersion[3]};
    return req.Reply(&version, sizeof(version));
}

int EmuYulCard::Firmware(Req& req)
{
    switch (req.m_Code)
    {
    case YUL_IOCTL_GET_DEV_SUBTYPE:
    {
        int32_t subType = m_SubType;
        return req.Reply(&subType, sizeof(subType));
    }
    case YUL_IOCTL_REBOOT_FIRMWARE:
        // The variant in the state file survives a reboot; the registers alone go back to their
        // power-on contents.
        ResetFpga();
        return 0;
    case YUL_IOCTL_TRIGGER_WATCHDOG:
        return 0;
    case YUL_IOCTL_LOAD_FW_VARIANT:
    {
        req.NeedIn(sizeof(int32_t));
        int32_t variant = Get<int32_t>(req.m_In, 0);
        // A variant has to fit the single byte that the modulator's firmware word gives it.
        if (variant < 0 || variant > 0xFF)
            return EMU_ST_INVALID_ARG;
        // The new variant is stored before the FPGA is reset, so when the file cannot be updated
        // the request fails and the registers keep their contents.
        int result = m_StateFile.Update([variant](EmuStateFile::Values& values) {
            values[FwVariantKey] = std::to_string(variant);
            return 0;
        });
        if (result != 0)
            return EMU_ST_DEVICE;
        ResetFpga();
        return 0;
    }
    case YUL_IOCTL_UPLOAD_FPGA_FW:
    {
        req.NeedIn(sizeof(_YulIoctlUploadFpgaFwInput));
        uint64_t address = Get<uint64_t>(req.m_In, 0);
        int32_t length = Get<int32_t>(req.m_In, 8);
        // The firmware image is not read: a non-null address and a positive length are enough, and
        // the visible effect of an upload is the register reset.
        if (address == 0 || length <= 0)
            return EMU_ST_INVALID_ARG;
        ResetFpga();
        return 0;
    }
    case YUL_IOCTL_POWER_CTRL:
    {
        req.NeedIn(sizeof(_YulIoctlPowerCtrlInput));
        int32_t on = Get<int32_t>(req.m_In, 0);
        // The argument is checked to be 0 or 1, but no power state is kept, so switching off does
        // not change how later requests behave.
        return on != 0 && on != 1 ? EMU_ST_INVALID_ARG : 0;
    }
    case YUL_IOCTL_MOD_POWER_STAGE_ON:
    {
        uint32_t supply = 0;
        // The supply word starts at 0, so a register that cannot be read counts as a supply that
        // is off. A word of 0x30 gives 3 and passes; 0x10 gives 1 and is refused.
        RegRead(0x30, supply);
        return ((supply >> 4) & 3) != 3 ? EMU_ST_NOT_INITIALIZED : 0;
    }
    default:
        return EMU_ST_NOT_SUPPORTED;
    }
}

//-----------------------------------------------------------------------------
// Property store

int EmuYulCard::Property(Req& req, bool text)
{
    if (int status = req.NeedIn(text ? sizeof(_YulIoctlGetStrPropertyInput) : sizeof(_YulIoctlGetPropertyInput)))
        return status;
    // The offsets of the text request's input serve both kinds of request, so the numeric input
    // must keep the type number, port and name at the same places.
    int32_t typeNumber = Get<int32_t>(req.m_In, offsetof(_YulIoctlGetStrPropertyInput, m_TypeNumber));
    int32_t port = Get<int32_t>(req.m_In, offsetof(_YulIoctlGetStrPropertyInput, m_PortIndex));
    bool valid = false;
    std::string name = NameField(req.m_In, offsetof(_YulIoctlGetStrPropertyInput, m_Name), valid);
    if (!valid)
        return EMU_ST_INVALID_ARG;
    std::shared_ptr<const EmuCard> card = CardOfType(typeNumber);
    if (!card)
        return EMU_ST_NOT_FOUND;
    std::string value;
    if (int status = card->FindProperty(0, port, name, value))
        return status;
    if (text)
    {
        _YulIoctlGetStrPropertyOutput output = {};
        // A text that does not fit together with its terminator is refused instead of being cut.
        if (value.size() + 1 > sizeof(output.m_Str))
            return EMU_ST_BUF_TOO_SMALL;
        std::memcpy(output.m_Str, value.c_str(), value.size() + 1);
        return req.Reply(&output, sizeof(output));
    }
    int64_t number = 0;
    // The store holds text, so a numeric request works just for values that parse as a number:
    // "100" is sent as 100, while a text such as "Rev 1" is an invalid argument. A negative number
    // is sent in 64-bit two's complement.
    if (!EmuParseInt(value, number))
        return EMU_ST_INVALID_ARG;
    _YulIoctlGetPropertyOutput output = {};
    output.m_Value = static_cast<uint64_t>(number);
    return req.Reply(&output, sizeof(output));
}

int EmuYulCard::Table(Req& req)
{
    if (int status = req.NeedIn(sizeof(_YulIoctlGetTableInput)))
        return status;
    int32_t typeNumber = Get<int32_t>(req.m_In, offsetof(_YulIoctlGetTableInput, m_TypeNumber));
    int32_t port = Get<int32_t>(req.m_In, offsetof(_YulIoctlGetTableInput, m_PortIndex));
    uint32_t room = Get<uint32_t>(req.m_In, offsetof(_YulIoctlGetTableInput, m_MaxNumEntries));
    bool valid = false;
    std::string name = NameField(req.m_In, offsetof(_YulIoctlGetTableInput, m_Name), valid);
    if (!valid)
        return EMU_ST_INVALID_ARG;
    std::shared_ptr<const EmuCard> card = CardOfType(typeNumber);
    if (!card)
        return EMU_ST_NOT_FOUND;
    EmuTable table;
    if (int status = card->FindTable(0, port, name, table))
        return status;
    // The head carries the full count, the body what fits. A table of 5 entries with room for 2
    // replies 5 and two entries, and room 0 gets the head alone, which is a way to ask for the
    // size.
    size_t sent = std::min<size_t>(table.size(), room);
    std::vector<uint8_t> output;
    Put<uint32_t>(output, 0, static_cast<uint32_t>(table.size()));
    Put<uint32_t>(output, 4, 0);
    for (size_t i = 0; i < sent; ++i)
    {
        Put<uint64_t>(output, 8 + YUL_TABLE_ENTRY_SIZE * i, table[i].first);
        Put<uint64_t>(output, 16 + YUL_TABLE_ENTRY_SIZE * i, table[i].second);
    }
    return req.Reply(output.data(), output.size());
}

//-----------------------------------------------------------------------------
// VPD, I2C, events

int EmuYulCard::Vpd(Req& req)
{
    std::vector<uint8_t> reply;
    int status = m_Vpd.Request(req.m_In, reply);
    // A command that produces no data ends with status 0 and sends no reply.
    return status != 0 || reply.empty() ? status : req.Reply(reply.data(), reply.size());
}

int EmuYulCard::I2c(Req& req)
{
    // The input is demanded in steps. The unlock form is the shortest and holds the command and
    // port; once the command is known, the cases below ask for the rest of their own form.
    req.NeedIn(YUL_I2C_UNLOCK_INPUT_SIZE);
    uint32_t command = Get<uint32_t>(req.m_In, 0);
    int port = Get<int32_t>(req.m_In, 4);
    // Port -1 is accepted besides the real ports and has a lock slot of its own, so it does not
    // share a lock with a numbered port.
    if (port != -1 && !ValidPort(port))
        return EMU_ST_INVALID_ARG;
    uint64_t slot = EmuLockSlot(EMU_LOCK_I2C, 0, port);
    switch (command)
    {
    case YUL_I2C_CMD_LOCK:
        req.NeedIn(YUL_I2C_LOCK_INPUT_SIZE);
        // Lock waits for the bus up to the time given in the request; running out of time is the
        // one failure it reports.
        return req.m_pFile->Locks().Lock(slot, Get<int32_t>(req.m_In, 8)) ? 0 : EMU_ST_TIMEOUT;
    case YUL_I2C_CMD_UNLOCK:
        req.m_pFile->Locks().Unlock(slot);
        return 0;
    case YUL_I2C_CMD_READ:
    case YUL_I2C_CMD_WRITE:
    {
        req.NeedIn(sizeof(_YulIoctlI2cInput));
        int address = Get<int32_t>(req.m_In, 8);
        int length = Get<int32_t>(req.m_In, 12);
        // The range is checked before the length is converted to an unsigned size; a negative
        // length would otherwise become a huge one in the buffer sizes below.
        if (length < 0 || length > YUL_I2C_MAX_LENGTH)
            return EMU_ST_INVALID_ARG;
        if (command == YUL_I2C_CMD_WRITE)
        {
            // The bytes to write follow the fixed input in the same buffer, so the buffer must
            // hold both.
            req.NeedIn(sizeof(_YulIoctlI2cInput) + static_cast<size_t>(length));
            return I2cTransfer(0, port, address, false, &req.m_In[sizeof(_YulIoctlI2cInput)], length);
        }
        // The first four bytes of the reply stay zero, and the data read from the device starts
        // right after them.
        std::vector<uint8_t> output(4 + static_cast<size_t>(length), 0);
        if (int status = I2cTransfer(0, port, address, true, &output[4], length))
            return status;
        return req.Reply(output.data(), output.size());
    }
    default:
        return EMU_ST_NOT_SUPPORTED;
    }
}

int EmuYulCard::Events(Req& req)
{
    if (req.m_Code == YUL_IOCTL_REGISTER_EVENTS || req.m_Code == YUL_IOCTL_UNREGISTER_EVENTS)
        return EmuRegisterEvents(req, req.m_Code == YUL_IOCTL_UNREGISTER_EVENTS);
    return EmuGetEvent(req);
}

//-----------------------------------------------------------------------------
// Registers and data

int EmuYulCard::Registers(Req& req)
{
    switch (req.m_Code)
    {
    case YUL_IOCTL_REG_READ:
    {
        req.NeedIn(sizeof(uint32_t));
        uint32_t value = 0;
        if (!RegRead(Get<uint32_t>(req.m_In, 0), value))
            return EMU_ST_INVALID_ARG;
        return req.Reply(&value, sizeof(value));
    }
    case YUL_IOCTL_REG_WRITE_MASKED:
    {
        req.NeedIn(sizeof(_YulIoctlRegWriteMaskedInput));
        uint32_t address = Get<uint32_t>(req.m_In, 0);
        uint32_t mask = Get<uint32_t>(req.m_In, 4);
        uint32_t shift = Get<uint32_t>(req.m_In, 8);
        uint32_t value = Get<uint32_t>(req.m_In, 12);
        uint32_t word = 0;
        if (mask != 0xFFFFFFFFu && !RegRead(address, word))
            return EMU_ST_INVALID_ARG;
        // A shift of 32 or more is undefined in C++, so such a request writes zeros into the
        // masked field. Normally, 0x1234 with mask 0xF0, shift 4 and value 0xA becomes 0x1204 |
        // 0xA0 = 0x12A4.
        uint32_t field = shift < 32 ? (value << shift) & mask : 0;
        return RegWrite(address, (word & ~mask) | field) ? 0 : EMU_ST_INVALID_ARG;
    }
    default:
    {
        req.NeedIn(sizeof(_YulIoctlRegBulkWriteInput));
        uint64_t array = Get<uint64_t>(req.m_In, 0);
        uint32_t length = Get<uint32_t>(req.m_In, 8);
        // The array must hold whole address and value pairs, at least one of them and no more than
        // the bulk limit.
        if (array == 0 || length == 0 || length % YUL_ADDR_DATA_PAIR_SIZE != 0 || length > MaxBulkBytes)
            return EMU_ST_INVALID_ARG;
        // The request holds the address of the array rather than its contents. It can be used
        // directly as a pointer because the request is handled in the process that made it.
        const uint8_t* pairs = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(array));
        for (uint32_t at = 0; at < length; at += YUL_ADDR_DATA_PAIR_SIZE)
        {
            uint32_t pair[2];
            std::memcpy(pair, pairs + at, sizeof(pair));
            // Pairs are written one by one in order, so those before a bad address stay written
            // when the request fails.
            if (!RegWrite(pair[0], pair[1]))
                return EMU_ST_INVALID_ARG;
        }
        return 0;
    }
    }
}

int EmuYulCard::Dma(Req& req, bool read)
{
    req.NeedIn(sizeof(_YulIoctlDmaInput));
    int port = Get<int32_t>(req.m_In, offsetof(_YulIoctlDmaInput, m_PortIndex));
    uint64_t address = Get<uint64_t>(req.m_In, offsetof(_YulIoctlDmaInput, m_BufferAddress));
    int32_t length = Get<int32_t>(req.m_In, offsetof(_YulIoctlDmaInput, m_Length));
    // An empty transfer may have a null address; a null address with a length is refused, since
    // the code below copies through the pointer.
    if (!ValidPort(port) || length < 0 || (address == 0 && length > 0))
        return EMU_ST_INVALID_ARG;
    uint8_t* data = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address));
    if (!read && m_HasHdInput && port == m_HdOutputDriverPort)
    {
        // The output sends while its transmit control (bits 6:5) says so; a
        // port without a transmit window always does.
        bool sending = true;
        const EmuPort* entry = FindPort(0, port);
        auto it = entry->m_Properties.find("REGISTERS_TX");
        int64_t base = 0;
        if (it != entry->m_Properties.end() && EmuParseInt(it->second, base) && base >= 0 &&
            base + 0x100 <= static_cast<int64_t>(FpgaSize))
            sending = ((m_Fpga->Peek(static_cast<uint32_t>(base) + 4) >> 5) & 3) == 3;
        return HdInput()->WriteOutput(data, static_cast<size_t>(length), sending) ? 0 : EMU_ST_TIMEOUT;
    }
    if (Streamed(port))
    {
        const size_t count = static_cast<size_t>(length);
        // This call can block until enough data or room is there, up to DmaPatience. No mutex of
        // the card is held here, so other requests, such as a channel reset, can go on meanwhile.
        if (!(read ? m_Streams->RxRead(port, data, count, DmaPatience)
                   : m_Streams->TxWrite(port, data, count, DmaPatience)))
            return EMU_ST_TIMEOUT;
    }
    else if (!read)
        return 0;
    else
    {
        // Claiming the range in one atomic step gives two readers at the same time separate,
        // adjoining parts of the stream. Packets carry on across transfers: after a read of 100
        // bytes, the next one starts at position 100, in the middle of a packet.
        uint64_t position = m_RxPhases.at(port)->fetch_add(static_cast<uint64_t>(length));
        for (int32_t i = 0; i < length; ++i)
            data[i] = EmuWire::NullPacketByte(position + static_cast<uint64_t>(i));
    }
    // A write sends no reply data; a read replies the number of bytes, which is the full length
    // asked for.
    if (!read)
        return 0;
    uint32_t count = static_cast<uint32_t>(length);
    return req.Reply(&count, sizeof(count));
}

int EmuYulCard::ChannelCommand(Req& req)
{
    req.NeedIn(YUL_CHAN_VIDSTD_INPUT_SIZE);
    uint32_t command = Get<uint32_t>(req.m_In, 0);
    int port = Get<int32_t>(req.m_In, 4);
    if (!ValidPort(port))
        return EMU_ST_INVALID_ARG;
    if (command == YUL_CHAN_CMD_DETECTED_VIDSTD)
    {
        // A standard given in the description wins. Without one the HD port reports its configured
        // standard, converted to the driver's own numbering, and another port reports -1.
        int32_t code = m_DetectedVidStd.count(port) != 0 ? m_DetectedVidStd.at(port) : -1;
        if (IsHdPort(port) && code == -1)
            code = DriverUtils::NurvoVidStd2KyVidStd(m_HdConfig.m_VidStd);
        return req.Reply(&code, sizeof(code));
    }
    if (command != YUL_CHAN_CMD_EXCL_ACCESS)
        return EMU_ST_NOT_SUPPORTED;
    // The access action is a third word that the shorter form of the request lacks, so the longer
    // input is demanded just for this command.
    req.NeedIn(sizeof(_YulIoctlChannelCmdInput));
    uint64_t slot = EmuLockSlot(EMU_LOCK_PORT, 0, port);
    EmuLockHandle& locks = req.m_pFile->Locks();
    switch (Get<uint32_t>(req.m_In, 8))
    {
    case YUL_EXCL_ACQUIRE:
        // Acquiring does not wait: a port held elsewhere is reported as in use at once.
        return locks.TryLock(slot) ? 0 : EMU_ST_IN_USE;
    case YUL_EXCL_RELEASE:
        locks.Unlock(slot);
        return 0;
    case YUL_EXCL_PROBE:
        // The probe takes nothing and looks at other holders alone, so the file that holds the
        // port itself gets 0.
        return locks.HeldByOther(slot) ? EMU_ST_IN_USE : 0;
    default:
        return EMU_ST_NOT_SUPPORTED;
    }
}

int EmuYulCard::Reset(Req& req, bool transmit)
{
    req.NeedIn(sizeof(_YulIoctlResetInput));
    int port = Get<int32_t>(req.m_In, 4);
    int32_t mode = Get<int32_t>(req.m_In, 8);
    if (Get<uint32_t>(req.m_In, 0) != YUL_RESET_CMD || !ValidPort(port) || (mode != 0 && mode != 1))
        return EMU_ST_INVALID_ARG;
    // The reset clears the channel's status flags.
    const EmuPort* entry = FindPort(0, port);
    auto it = entry->m_Properties.find(transmit ? "REGISTERS_TX" : "REGISTERS_RX");
    int64_t base = 0;
    // A port that lacks a valid window for this direction has no flags to clear, and the request
    // still succeeds.
    if (it != entry->m_Properties.end() && EmuParseInt(it->second, base) && base >= 0 &&
        base + 0x100 <= static_cast<int64_t>(FpgaSize))
    {
        uint32_t offset = static_cast<uint32_t>(base) + 8;
        // Clears the flags and leaves the other status bits: a transmit status of 0x0601 becomes
        // 0x0001. Peek and Poke are used because an ordinary write would go through the handler,
        // where writing 0 to a flag keeps it.
        m_Fpga->Poke(offset, m_Fpga->Peek(offset) & ~(transmit ? TxFlagBits : RxFlagBits));
        // A looped port also empties its FIFO.
        if (Streamed(port))
        {
            // The reset bit is added to the word handed to the stream but is not stored in the
            // control register, so it acts once and a later read does not show it. The -1 below
            // selects all flags.
            const uint32_t control = m_Fpga->Peek(static_cast<uint32_t>(base) + 4) | StreamFifoReset;
            if (transmit)
            {
                m_Streams->TxControlWord(port, control);
                m_Streams->TxClearFlags(port, -1);
            }
            else
            {
                m_Streams->RxControlWord(port, control);
                m_Streams->RxClearFlags(port, -1);
            }
        }
    }
    return 0;
}

//-----------------------------------------------------------------------------
// The sample stream

// The per-file record: it gives up the file's sample stream when the file
// is closed.
namespace {
class YulFileState : public EmuFileState
{
public:
    YulFileState(EmuYulCard* card, const EmuOpenFile* file) : m_pCard(card), m_pFile(file) {}
    // Runs when the open file drops its state. The card is held by a plain pointer, so it must
    // outlive the files opened on it.
    ~YulFileState() override { m_pCard->ReleaseStream(m_pFile); }

private:
    EmuYulCard* m_pCard;
    const EmuOpenFile* m_pFile;
};
} // namespace

// Gives up whatever this file registered, for the HD input as well as the sample stream, and does
// nothing for a file that owns neither. The two mutexes are taken one after the other and not
// nested, so no lock order between them has to be kept.
void EmuYulCard::ReleaseStream(const EmuOpenFile* file)
{
    {
        std::lock_guard<std::mutex> guard(m_HdMutex);
        // Tests the member instead of calling HdInput(), which would create an input just to
        // release it and would lock the same mutex again.
        if (m_HdInput)
            m_HdInput->Unregister(file);
    }
    std::unique_ptr<EmuYulStream> stream;
    {
        std::lock_guard<std::mutex> guard(m_StreamMutex);
        if (m_pStreamOwner != file)
            return;
        // The stream is moved out under the lock but destroyed after it. Other requests then see
        // at once that there is no stream, and the mutex is not held while the device thread ends.
        stream = std::move(m_Stream);
        m_pStreamOwner = nullptr;
    }
    // Ends the device thread before the host may free the buffer.
    stream.reset();
}

int EmuYulCard::SharedBuffer(Req& req)
{
    req.NeedIn(YUL_SHBUF_FREE_INPUT_SIZE);
    uint32_t command = Get<uint32_t>(req.m_In, 0);
    int port = Get<int32_t>(req.m_In, 4);
    if (!ValidPort(port))
        return EMU_ST_INVALID_ARG;
    if (IsHdPort(port))
    {
        if (command == YUL_SHBUF_CMD_FREE)
            return HdInput()->Unregister(req.m_pFile) ? 0 : EMU_ST_NOT_FOUND;
        if (command != YUL_SHBUF_CMD_ALLOC)
            return EMU_ST_NOT_SUPPORTED;
        req.NeedIn(sizeof(_YulIoctlSharedBufInput));
        uint64_t address = Get<uint64_t>(req.m_In, offsetof(_YulIoctlSharedBufInput, m_BufferAddress));
        int32_t size = Get<int32_t>(req.m_In, offsetof(_YulIoctlSharedBufInput, m_Size));
        if (address == 0 || size <= 0)
            return EMU_ST_INVALID_ARG;
        // A file has one state record that serves both kinds of buffer, so it is created just
        // once. It is in place before the buffer is registered, so that closing the file is sure
        // to release it.
        std::unique_ptr<EmuFileState>& state = req.m_pFile->State();
        if (!state)
            state.reset(new YulFileState(this, req.m_pFile));
        return HdInput()->Register(reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address)),
                                   static_cast<uint32_t>(size), req.m_pFile)
                   ? 0
                   : EMU_ST_IN_USE;
    }
    if (!m_HasModulator)
        return EMU_ST_NOT_SUPPORTED;
    if (command == YUL_SHBUF_CMD_FREE)
    {
        {
            // The inner block ends the lock before ReleaseStream is called, which takes the same
            // non-recursive mutex and would otherwise deadlock.
            std::lock_guard<std::mutex> guard(m_StreamMutex);
            if (!m_Stream || m_pStreamOwner != req.m_pFile)
                return EMU_ST_NOT_FOUND;
        }
        ReleaseStream(req.m_pFile);
        return 0;
    }
    if (command != YUL_SHBUF_CMD_ALLOC)
        return EMU_ST_NOT_SUPPORTED;
    req.NeedIn(sizeof(_YulIoctlSharedBufInput));
    uint64_t address = Get<uint64_t>(req.m_In, offsetof(_YulIoctlSharedBufInput, m_BufferAddress));
    int32_t size = Get<int32_t>(req.m_In, offsetof(_YulIoctlSharedBufInput, m_Size));
    if (address == 0 || size <= 0)
        return EMU_ST_INVALID_ARG;
    // The lock is held from the test until the owner is set, so two requests at the same time
    // cannot both install a stream. A device has one stream: a second allocation is refused even
    // from the file that owns the first.
    std::lock_guard<std::mutex> guard(m_StreamMutex);
    if (m_Stream)
        return EMU_ST_IN_USE;
    std::unique_ptr<EmuFileState>& state = req.m_pFile->State();
    if (!state)
        state.reset(new YulFileState(this, req.m_pFile));
    std::string capture = m_ModConfig.m_Capture.empty() ? std::string() : m_Dir + "/" + m_ModConfig.m_Capture;
    // The underflow callback gets the plain pointer to the blocks, which exist because a device
    // without a modulator was turned away above.
    EmuYulModBlocks* blocks = m_ModBlocks.get();
    m_Stream.reset(new EmuYulStream(reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address)),
                                    static_cast<uint32_t>(size), m_ModConfig.m_StreamRate, capture,
                                    [blocks]() { blocks->ReportUnderflow(); }));
    m_pStreamOwner = req.m_pFile;
    return 0;
}

int EmuYulCard::ModTxControl(Req& req)
{
    req.NeedIn(sizeof(_YulIoctlModTxControlInput));
    int port = Get<int32_t>(req.m_In, 0);
    int32_t state = Get<int32_t>(req.m_In, 4);
    if (!ValidPort(port) || (state != YUL_MOD_TX_SEND && state != YUL_MOD_TX_STOP))
        return EMU_ST_INVALID_ARG;
    if (!m_HasModulator)
        return EMU_ST_NOT_SUPPORTED;
    std::lock_guard<std::mutex> guard(m_StreamMutex);
    // Stopping without a stream is accepted, as nothing is being sent then; starting needs a
    // registered buffer first.
    if (!m_Stream)
        return state == YUL_MOD_TX_SEND ? EMU_ST_NOT_INITIALIZED : 0;
    m_Stream->SetSending(state == YUL_MOD_TX_SEND);
    return 0;
}

//-----------------------------------------------------------------------------
// Vendor requests and port words

int EmuYulCard::VendorRequest(Req& req)
{
    if (int status = req.NeedIn(sizeof(_YulIoctlVendorRequestInput)))
        return status;
    // The key is an 8-bit request at offset 0 and two 16-bit words at offsets 2 and 4; the byte at
    // offset 1 is not used.
    auto key = std::make_tuple(Get<uint8_t>(req.m_In, 0), Get<uint16_t>(req.m_In, 2), Get<uint16_t>(req.m_In, 4));
    int32_t direction = Get<int32_t>(req.m_In, 8);
    int32_t length = Get<int32_t>(req.m_In, 12);
    if (length < 0 || length > 0xFFFF)
        return EMU_ST_INVALID_ARG;
    std::lock_guard<std::mutex> guard(m_Mutex);
    if (direction == YUL_VENDOR_TO_DEVICE)
    {
        if (int status = req.NeedIn(sizeof(_YulIoctlVendorRequestInput) + static_cast<size_t>(length)))
            return status;
        auto data = req.m_In.begin() + sizeof(_YulIoctlVendorRequestInput);
        // A new write replaces the kept data as a whole, so a shorter one leaves no tail of the
        // older data. Length 0 empties the entry.
        m_VendorData[key].assign(data, data + length);
        uint32_t unused = 0;
        return req.Reply(&unused, sizeof(unused));
    }
    if (direction != YUL_VENDOR_TO_HOST)
        return EMU_ST_INVALID_ARG;
    // Looking up an unknown key creates an empty entry, so such a read succeeds with a count of 0
    // and no data.
    const std::vector<uint8_t>& kept = m_VendorData[key];
    // The reply's size follows the smaller of the two lengths, while its head reports what is
    // kept: 10 bytes kept and 4 asked for give a head of 10 and 4 bytes.
    std::vector<uint8_t> output(YUL_VENDOR_REPLY_HDR_SIZE + std::min<size_t>(kept.size(), size_t(length)), 0);
    Put<uint32_t>(output, 0, static_cast<uint32_t>(kept.size()));
    std::copy(kept.begin(), kept.begin() + static_cast<long>(output.size() - YUL_VENDOR_REPLY_HDR_SIZE),
              output.begin() + YUL_VENDOR_REPLY_HDR_SIZE);
    return req.Reply(output.data(), output.size());
}

int EmuYulCard::PortWord(Req& req)
{
    if (req.m_Code == YUL_IOCTL_SET_RX_MODE)
    {
        req.NeedIn(sizeof(_YulIoctlSetRxModeInput));
        // The same request has two input layouts: on a device with an HD input the first word is
        // the port and the second the mode, otherwise the first word is the mode itself.
        if (m_HasHdInput)
        {
            // The HD input: (port, driver mode); the reply's low byte is the
            // sequence byte of the first frame in the mode.
            const int port = Get<int32_t>(req.m_In, 0);
            const int32_t mode = Get<int32_t>(req.m_In, 4);
            if (!IsHdPort(port) || mode < 0 || mode > 15)
                return EMU_ST_INVALID_ARG;
            int32_t sequence = HdInput()->SetRxMode(mode);
            return req.Reply(&sequence, sizeof(sequence));
        }
        int32_t mode = Get<int32_t>(req.m_In, 0);
        // The driver answers with the mode now in force.
        return req.Reply(&mode, sizeof(mode));
    }
    req.NeedIn(sizeof(int32_t));
    int port = Get<int32_t>(req.m_In, 0);
    int32_t value = 0;
    // SetStateFlags can change the flags from another thread, so they are read under the same
    // mutex.
    std::lock_guard<std::mutex> guard(m_Mutex);
    // Port -1 means the device itself for state flags alone, so this case has to come before the
    // port check. The buffer size is one value for the whole device, yet it is given out for a
    // valid port only.
    if (req.m_Code == YUL_IOCTL_GET_STATE_FLAGS && port == -1)
        value = m_DeviceStateFlags;
    else if (!ValidPort(port))
        return EMU_ST_INVALID_ARG;
    else if (req.m_Code == YUL_IOCTL_GET_STATE_FLAGS)
        value = m_StateFlags.count(port) != 0 ? m_StateFlags.at(port) : 0;
    else
        value = m_DataBufSize;
    return req.Reply(&value, sizeof(value));
}

//-----------------------------------------------------------------------------
// I/O configuration

int EmuYulCard::GetIoConfigReq(Req& req)
{
    std::vector<uint8_t> reply;
    // The 0 is the driver instance, the one instance that LoadFamily allows for a USB device.
    int status = IoConfigGetRequest(0, req.m_In, reply);
    return status != 0 ? status : req.Reply(reply.data(), reply.size());
}

int EmuYulCard::SetIoConfigReq(Req& req)
{
    return IoConfigSetRequest(0, req.m_In);
}

//-----------------------------------------------------------------------------
// Stream loops
//
// An ASI output that a "feeds" key joins to an input sends its transmit FIFO
// at its NCO rate into the input's receive FIFO (EmuPortStreams.h). The port
// windows then work as follows:
//   receive  +0x04 control (bit 5 receive), +0x08 packet size code (bits
//            1:0), lock (bits 14-16) and the flags (bit 9 overflow),
//            +0x18 FIFO load, +0x4C measured rate in bits per second
//   transmit +0x04 control and mode (bits 6:5 control), +0x08 bit 9
//            underflow, +0x0C NCO phase increment, +0x14 FIFO size, +0x18
//            FIFO load (EmuPortStreams::AddTransmitRegisters)
// The flag bits show the latched flags; a written one clears them. The
// channel reset requests empty the FIFO and clear the flags.

bool EmuYulCard::LoadLoop(const EmuSection& section, int64_t number, std::string& error)
{
    // Without a "feeds" key the port simply is not looped, and a negative number is treated the
    // same way. The key names the target by its port number in the description, not by its driver
    // port.
    int64_t feeds = -1;
    if (!section.GetInt("feeds", feeds, error))
        return false;
    if (feeds < 0)
        return true;
    const EmuPort* from = nullptr;
    const EmuPort* to = nullptr;
    for (const EmuPort& port : m_Ports)
    {
        if (port.m_Number == number)
            from = &port;
        if (port.m_Number == feeds)
            to = &port;
    }
    if (from == nullptr || to == nullptr || from->m_Properties.count("REGISTERS_TX") == 0 ||
        to->m_Properties.count("REGISTERS_RX") == 0)
    {
        error = section.Where() + ": \"feeds\" joins a port with a transmit window to one with a receive window";
        return false;
    }
    // The stream engine is created with the first loop and shared by later ones. It stays null on
    // a device without loops, which is why ResetFpga tests it.
    if (!m_Streams)
        m_Streams = std::make_shared<EmuPortStreams>(
            [](int, uint32_t word) { return EmuPortStreams::AsiFormat(word); });
    m_Streams->AddPort(from->m_DriverPort);
    m_Streams->AddPort(to->m_DriverPort);
    m_Streams->Connect(from->m_DriverPort, to->m_DriverPort);
    // Both ends count as streamed. This must be done before BuildRegisterModel, which asks
    // Streamed to decide whose registers get stream handlers.
    m_StreamedPorts.insert(from->m_DriverPort);
    m_StreamedPorts.insert(to->m_DriverPort);
    return true;
}

// Ties the port windows to the stream engine: shared handlers come from EmuPortStreams, and the
// status and rate registers are added here. The key is the driver port; rx and tx are window
// bases, where a negative base or one above 0xFF00 leaves that direction out.
void EmuYulCard::AddStreamRegisters(EmuRegisterWindow& model, int key, int64_t rx, int64_t tx)
{
    // The handlers capture this shared pointer, so the stream engine stays alive for as long as
    // they can be called.
    std::shared_ptr<EmuPortStreams> streams = m_Streams;
    const int64_t limit = static_cast<int64_t>(FpgaSize) - 0x100;
    if (rx >= 0 && rx <= limit)
    {
        const uint32_t base = static_cast<uint32_t>(rx);
        EmuPortStreams::AddReceiveRegisters(streams, model, key, base);
        model.OnRead(base + 0x08, [streams, key](uint32_t stored) {
            int32_t flags[2];
            streams->RxFlags(key, flags);
            // The answer is put together at each read: stored bits outside the stream's fields,
            // live status from the engine, and bit 9 for the overflow. Bit 1 of the second flag
            // word is the overflow, so a value of 2 there shows up as 0x200.
            return (stored & ~(RxStreamStatusBits | RxFlagBits)) | streams->RxStatusWord(key) |
                   ((flags[1] & 2) != 0 ? Bit(9) : 0);
        });
        model.OnWrite(base + 0x08, [streams, key](uint32_t, uint32_t value) {
            if ((value & Bit(9)) != 0)
                streams->RxClearFlags(key, 2);
            // The stream's own bits are stripped before storing, since they belong to the engine
            // and an old copy must not show up in a later read.
            return value & ~(RxStreamStatusBits | RxFlagBits);
        });
        model.OnRead(base + 0x4C, [streams, key](uint32_t) {
            return static_cast<uint32_t>(streams->RxTsRate(key));
        });
    }
    if (tx >= 0 && tx <= limit)
    {
        const uint32_t base = static_cast<uint32_t>(tx);
        EmuPortStreams::AddTransmitRegisters(streams, model, key, base);
        model.OnRead(base + 0x08, [streams, key](uint32_t stored) {
            int32_t flags[2];
            streams->TxFlags(key, flags);
            // Bit 9 comes from the engine's underflow flag. Bit 10 is masked out and not filled in
            // again, so it reads 0 on a looped port.
            return (stored & ~TxFlagBits) | ((flags[1] & 2) != 0 ? Bit(9) : 0);
        });
        model.OnWrite(base + 0x08, [streams, key](uint32_t, uint32_t value) {
            if ((value & Bit(9)) != 0)
                streams->TxClearFlags(key, 2);
            return value & ~TxFlagBits;
        });
    }
}

//-----------------------------------------------------------------------------
// The HD input

bool EmuYulCard::IsHdPort(int driverPort) const { return m_HasHdInput && driverPort == m_HdDriverPort; }

// Creates the HD input on first use, so a device whose HD port is left alone does without one. The
// mutex makes two first calls at the same time share one object. A caller must not hold m_HdMutex,
// and should have checked that the device has an HD input, since the configuration comes from its
// section.
EmuYulHdInput* EmuYulCard::HdInput()
{
    std::lock_guard<std::mutex> guard(m_HdMutex);
    if (!m_HdInput)
    {
        int64_t txBase = -1;
        if (const EmuPort* output = m_HdOutputDriverPort >= 0 ? FindPort(0, m_HdOutputDriverPort) : nullptr)
        {
            auto it = output->m_Properties.find("REGISTERS_TX");
            // An output without a usable transmit window sets the base back to -1, and the
            // underflow callback then does nothing.
            if (it == output->m_Properties.end() || !EmuParseInt(it->second, txBase) || txBase < 0 ||
                txBase + 0x100 > static_cast<int64_t>(FpgaSize))
                txBase = -1;
        }
        // The callback captures the window's shared pointer and not the card, so it can use the
        // registers without reaching back into the card.
        std::shared_ptr<EmuRegisterWindow> fpga = m_Fpga;
        auto underflow = [fpga, txBase]() {
            if (txBase >= 0)
            {
                const uint32_t offset = static_cast<uint32_t>(txBase) + 8;
                // Poke is needed to raise the flag: an ordinary write of 1 to bit 9 would go
                // through the window's handler, which takes it as a request to clear.
                fpga->Poke(offset, fpga->Peek(offset) | Bit(9));
            }
        };
        m_HdInput.reset(new EmuYulHdInput(m_HdConfig, m_Dir, m_DataBufSize, underflow));
    }
    return m_HdInput.get();
}

// Changes the flags that the state request reports. The port is given by its number in the
// description and stored under its driver port, the key by which PortWord looks it up. Port -1
// stands for the device, and an unknown number changes nothing and returns false.
bool EmuYulCard::SetStateFlags(int port, int32_t flags)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    if (port == -1)
    {
        m_DeviceStateFlags = flags;
        return true;
    }
    for (const EmuPort& entry : m_Ports)
        if (entry.m_Number == port)
        {
            m_StateFlags[entry.m_DriverPort] = flags;
            return true;
        }
    return false;
}

bool EmuControl::SetUsbStateFlags(const char* devicePath, int port, int32_t flags)
{
    if (devicePath == nullptr)
        return false;
    // The cast gives null when the path belongs to another kind of card or to none, and the call
    // then returns false. The shared pointer keeps the card alive while its flags are set.
    std::shared_ptr<EmuYulCard> card = std::dynamic_pointer_cast<EmuYulCard>(EmuHost::Instance().CardOf(devicePath));
    return card && card->SetStateFlags(port, flags);
}
