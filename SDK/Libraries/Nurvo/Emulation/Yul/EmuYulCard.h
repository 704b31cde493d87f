// The emulated USB driver and devices: device files "/dev/usb/Valmor/Yul<n>"
// (one per device), or "/dev/usb/Valmor/Yul2xx-<n>" for a device of the
// legacy driver, which answers only its driver-version request.
//
// Every register access is one request; the device's register space holds
//   0x0000000-0x000FFFF  the FPGA's registers: general registers, the port
//                        windows named by the ports' "REGISTERS_RX" and
//                        "REGISTERS_TX" properties, and on the USB modulator
//                        its firmware blocks (EmuYulModBlocks.h)
//   0x1000000-0x10000FF  the USB 3 controller block (type numbers 300-399):
//                        temperatures (register 32), temperature error
//                        (register 36 bit 0, write one to clear)
//   0x3000000-0x30000FF  the RF DAC's 8-bit registers (USB modulator only)
// Receive window register 8 bits 9, 10 and 13 and transmit window register
// 8 bits 9 and 10 are status flags that a written one clears.
//
// Description keys of [card] read here:
//   driver-version = A.B.C.D, driver-files = current|legacy,
//   usb-ids = DEVICE VENDOR (16-bit), usb-address, usb-speed,
//   hardware-revision, firmware-build, data-buf-size (bytes, default 4 MiB),
//   register = ADDRESS VALUE (power-on contents of a register; repeatable),
//   temperatures = SENSOR0 SENSOR1 (USB 3 controller block),
//   temp-error = no|clears|stuck (the controller's temperature error: none,
//   set until cleared once, or set for good)
// Keys of [port N] read here:
//   detected-vidstd = the driver's code of the video standard the port sees
//   (default -1, no signal), state-flags = N,
//   feeds = M (the port's ASI output feeds the input of port M: the data
//   plane of EmuPortStreams.h, see "Stream loops" in EmuYulCard.cpp)
// Section [modulator]: the device is the USB modulator built from firmware
// blocks (EmuYulModBlocks.h); its port 1 streams through a ring buffer
// (EmuYulStream.h).
// Section [usb-hd-input]: the device is the USB HD-SDI model; its SDI input
// streams received frames into the host's receive ring (EmuYulHdInput.h).
// The card key device-state-flags gives the device's state flags (bit 2: not
// connected at USB 3 speed); EmuControl::SetUsbStateFlags changes them and a
// port's state-flags at run time.
#ifndef NURVO_EMULATION_EMUYULCARD_H
#define NURVO_EMULATION_EMUYULCARD_H

#include "Core/EmuCard.h"
#include "Core/EmuPortStreams.h"
#include "Core/EmuRegisters.h"
#include "Core/EmuWire.h"
#include "Yul/EmuYulHdInput.h"
#include "Yul/EmuYulModBlocks.h"
#include "Yul/EmuYulStream.h"

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <vector>

class EmuYulCard : public EmuCard
{
public:
    static std::shared_ptr<EmuCard> Create();

    const char* DevicePrefix() const override;

    // Ends the sample stream that the open file registered, if any.
    void ReleaseStream(const EmuOpenFile* file);
    // Sets the state flags of a port (numbered from 1) or, with port -1, of
    // the device; false for a port the device does not have.
    bool SetStateFlags(int port, int32_t flags);

protected:
    bool LoadFamily(const EmuCardDesc& desc, std::string& error) override;
    int HandleRequest(EmuOpenFile& file, unsigned long code, void* argument) override;
    bool RequestCode(const std::string& name, unsigned& code) const override;
    bool RequestCommand(unsigned long code, const void* argument, uint32_t& command) const override;
    bool FamilyProperty(int subDvc, int port, const std::string& name, std::string& value) const override;

private:
    using Req = EmuRequest;

    // A region of the device's register space.
    struct Region
    {
        uint32_t m_Base;
        uint32_t m_Size;            // bytes of the address space
        uint32_t m_Stride;          // 4: 32-bit registers; 1: one register per address
        std::shared_ptr<EmuRegisterWindow> m_Window;
    };

    enum class TempError { None, Clears, Stuck };

    bool ValidPort(int port) const { return FindPort(0, port) != nullptr; }

    int DevInfo(Req& req);
    // The stream loops of the ports that a "feeds" key joins.
    bool LoadLoop(const EmuSection& section, int64_t number, std::string& error);
    void AddStreamRegisters(EmuRegisterWindow& model, int driverPort, int64_t rx, int64_t tx);
    bool Streamed(int driverPort) const { return m_StreamedPorts.count(driverPort) != 0; }

    int DriverVersion(Req& req);
    int Property(Req& req, bool text);
    int Table(Req& req);
    int Vpd(Req& req);
    int I2c(Req& req);
    int Events(Req& req);
    int Registers(Req& req);
    int Dma(Req& req, bool read);
    int ChannelCommand(Req& req);
    int Reset(Req& req, bool transmit);
    int SharedBuffer(Req& req);
    int VendorRequest(Req& req);
    int PortWord(Req& req);
    int Firmware(Req& req);
    int ModTxControl(Req& req);
    // The HD input of the USB HD-SDI model, made at its first use.
    EmuYulHdInput* HdInput();
    bool IsHdPort(int driverPort) const;
    int GetIoConfigReq(Req& req);
    int SetIoConfigReq(Req& req);

    // Register access; false when no register answers the address.
    EmuRegisterWindow* Locate(uint32_t address, uint32_t& offset) const;
    bool RegRead(uint32_t address, uint32_t& value) const;
    bool RegWrite(uint32_t address, uint32_t value) const;
    void BuildRegisterModel();
    // The FPGA's registers return to their power-on contents.
    void ResetFpga();
    int FirmwareVariant() const;

    int32_t m_DriverVersion[4] = {4, 8, 0, 0};
    bool m_Legacy = false;
    uint16_t m_UsbIds[2] = {0, 0x1A0E};
    uint32_t m_UsbAddress = 1;
    int32_t m_UsbSpeed = 2;
    int32_t m_HardwareRevision = 100;
    int32_t m_FirmwareBuild = 0;
    int32_t m_DataBufSize = 0x400000;
    std::vector<std::pair<uint32_t, uint32_t>> m_PowerOnRegisters;
    int32_t m_Temperatures[2] = {40, 40};
    TempError m_TempErrorKind = TempError::None;
    std::shared_ptr<std::atomic<bool>> m_TempError = std::make_shared<std::atomic<bool>>(false);
    std::map<int, int32_t> m_DetectedVidStd;   // by driver port
    std::map<int, int32_t> m_StateFlags;       // by driver port (under m_Mutex)
    int32_t m_DeviceStateFlags = 0;            // (under m_Mutex)
    bool m_HasHdInput = false;
    EmuYulHdInput::Config m_HdConfig;
    int m_HdDriverPort = -1;
    int m_HdOutputDriverPort = -1;
    std::mutex m_HdMutex;
    std::unique_ptr<EmuYulHdInput> m_HdInput;

    std::vector<Region> m_Regions;
    std::shared_ptr<EmuRegisterWindow> m_Fpga;
    bool m_HasModulator = false;
    EmuYulModBlocks::Config m_ModConfig;
    std::unique_ptr<EmuYulModBlocks> m_ModBlocks;

    // Driver state of this process: the vendor data (under m_Mutex), and each
    // port's position in its receive stream (the map is fixed after loading).
    std::map<std::tuple<uint8_t, uint16_t, uint16_t>, std::vector<uint8_t>> m_VendorData;
    std::map<int, std::shared_ptr<std::atomic<uint64_t>>> m_RxPhases;
    // Streams of the looped ports, keyed by driver port (shared with the
    // register hooks; the set is fixed after loading).
    std::shared_ptr<EmuPortStreams> m_Streams;
    std::set<int> m_StreamedPorts;

    // The sample stream and the file that registered it (under m_StreamMutex).
    mutable std::mutex m_StreamMutex;
    std::unique_ptr<EmuYulStream> m_Stream;
    const EmuOpenFile* m_pStreamOwner = nullptr;
};

#endif // NURVO_EMULATION_EMUYULCARD_H
