// The emulated block-based PCIe driver and card: device file "/dev/KyPcie<n>"
// (one per card). The card's firmware is a set of function blocks, grouped
// into API functions, that the library finds in the driver's property store.
//
// Description keys of [card] read here:
//   driver-version = A.B.C.D, nw-driver-version = A.B.C.D (absent: no
//   network driver), pci-ids = DEVICE ID1 ID2 ID3 (16-bit words of the
//   device information), pci-location = BUS SLOT, location = six words,
//   identity = WORD1 WORD2 WORD3 (hardware revision, qualifier,
//   firmware-package version), firmware-status = 0..5, firmware-build-date =
//   YYYY-MM-DD HH:MM, stream-alignment = BITS (what the SDI channel and
//   framer blocks report as their stream alignment: a power of two from 8
//   to 4096, default 128), video-clock = real|ideal|FACTOR (the card's frame
//   clock and time of day, EmuVideoClock.h; EmuControl::SetVideoClock
//   changes it)
// Sections of the card read here:
//   [function NAME]   one instance of an API function (NAME is "AF_SPIMF",
//                     ...): role = TEXT, port = N (public port; default the
//                     whole device), blocks = NAME ... (the [block] sections
//                     of the instance, in order). The n-th instance of a name
//                     on a port is published as NAME#n.
//   [block NAME]      see EmuKyBlocks.h
// Keys of [port N] read here: sdi-input, sdi-input-std (EmuKySdiLine.h),
// capture = FILE and capture-frames = K (what a memoryless SDI output
// sends, EmuKySdiTx.h).
#ifndef NURVO_EMULATION_EMUKYPCIECARD_H
#define NURVO_EMULATION_EMUKYPCIECARD_H

#include "Core/EmuCard.h"
#include "Core/EmuVideoClock.h"
#include "Ky/EmuKyBlocks.h"
#include "Ky/EmuKySdiLine.h"
#include "Ky/EmuKyStream.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class EmuKyPcieCard : public EmuCard
{
public:
    // The blocks end (and their device threads with them) before the streams
    // they share.
    ~EmuKyPcieCard() override { m_Blocks.clear(); }

    static std::shared_ptr<EmuCard> Create();
    // The description of the default set's block-based card.
    static const char* DefaultDescription();

    const char* DevicePrefix() const override { return "/dev/KyPcie"; }

    // For the blocks.
    const std::string& Dir() const { return m_Dir; }
    const std::string& CardName() const { return m_Name; }
    int TypeNumberOf() const { return m_TypeNumber; }
    int PortCount() const { return static_cast<int>(m_Ports.size()); }
    int64_t SerialOf() const { return m_Serial; }
    int DefaultFirmwareVariant() const { return m_FirmwareVariant; }
    int I2c(int port, int address, bool read, uint8_t* data, int length)
    {
        return I2cTransfer(0, port, address, read, data, length);
    }
    // The firmware restarts: the blocks return to their power-on state and
    // the card boots the variant that the firmware flash's boot code selects.
    void RebootFirmware();
    // A boot code that selects a firmware variant and its version (the
    // firmware flash registers its variants here).
    void AddBootVariant(int variant, int version, const std::vector<uint8_t>& bootCode);
    // The boot code of the firmware flash (the first bytes of sector 0).
    void SetBootCodeReader(std::function<bool(size_t length, std::vector<uint8_t>& code)> reader)
    {
        m_BootCodeReader = std::move(reader);
    }
    // The card's time of day in nanoseconds on the PTP timescale (TAI from
    // its epoch; the host's UTC + 37 s at load, until set), running on the
    // card's video clock.
    int64_t NowNs();
    // The stream alignment of the card's SDI blocks, in bits.
    int StreamAlignmentBits() const { return m_StreamAlignmentBits; }
    // The frame clock of the card's video ports (a copy: the clock may change).
    EmuVideoClock VideoClock() const
    {
        std::lock_guard<std::mutex> guard(m_ClockMutex);
        return m_VideoClock;
    }
    bool SetVideoClock(const std::string& text) override;
    // The data path a port's stream blocks share (port -1: device-wide).
    EmuKyStream& Stream(int port);
    // The SDI line into a driver port (its [port N] keys sdi-input and
    // sdi-input-std).
    EmuKySdiLine& SdiLine(int port);
    // The current I/O configuration of a driver port in a group (0 or a
    // driver status).
    int PortIoConfig(int port, const std::string& group, EmuIoConfig& config) const
    {
        return GetIoConfig(0, port, group, config);
    }
    // Pipes of the network blocks: requests whose header carries the id go
    // to the block that opened it.
    int OpenPipe(EmuKyBlock* owner);
    void ClosePipe(int id);
    // The first block of the kind on the port (for blocks that answer under
    // the block lock); null without one.
    EmuKyBlock* BlockOfKind(KyProxyType type, int port);
    // The first block of the kind and role on the port; null without one.
    EmuKyBlock* BlockOfRole(KyProxyType type, int port, const std::string& role);
    // The capture file of a driver port (from 0) and the most frames it
    // keeps (0: all); an empty name without one.
    struct PortCapture
    {
        std::string m_Name;
        int m_Frames = 0;
    };
    PortCapture CaptureOf(int port) const
    {
        auto it = m_Captures.find(port);
        return it == m_Captures.end() ? PortCapture() : it->second;
    }
    // Runs the function on the named block under the block lock; false
    // without such a block.
    bool WithBlock(const std::string& name, const std::function<void(EmuKyBlock&)>& function);

protected:
    bool LoadFamily(const EmuCardDesc& desc, std::string& error) override;
    int HandleRequest(EmuOpenFile& file, unsigned long code, void* argument) override;
    bool RequestCode(const std::string& name, unsigned& code) const override;
    bool RequestCommand(unsigned long code, const void* argument, uint32_t& command) const override;
    bool FamilyProperty(int subDvc, int port, const std::string& name, std::string& value) const override;
    int Map(EmuOpenFile& file, size_t size, off_t offset, std::shared_ptr<IXpEmuWindow>& window) override;

private:
    struct Function
    {
        std::string m_Name;
        std::string m_Role;
        int m_Port = -1;
        int m_Instance = 0;                     // n of NAME#n
        std::vector<EmuKyBlock*> m_Blocks;
    };
    struct BootVariant
    {
        int m_Variant;
        int m_Version;
        std::vector<uint8_t> m_BootCode;
    };

    bool LoadBlocks(const EmuCardDesc& desc, std::string& error);
    bool LoadCaptures(const EmuCardDesc& desc, std::string& error);
    bool LoadSdiInputs(const EmuCardDesc& desc, std::string& error);
    bool LoadFunctions(const EmuCardDesc& desc, std::string& error);
    EmuKyBlock* FindBlock(int uuid);
    EmuKyBlock* PipeOwner(const EmuKyRequest& request);
    void RunningFirmware(int& variant, int& version) const;

    int Reply(EmuKyRequest& request, const void* data, size_t size);
    int DeviceInfo(EmuKyRequest& request);
    int DriverVersion(EmuKyRequest& request, bool network);
    int ExclusiveAccess(EmuKyRequest& request);
    int Debug(EmuKyRequest& request);
    int Event(EmuKyRequest& request);
    int IoConfig(EmuKyRequest& request);
    int Property(EmuKyRequest& request);
    int TimeOfDay(EmuKyRequest& request);
    int Vpd(EmuKyRequest& request);

    int32_t m_DriverVersion[4] = {2, 1, 0, 400};
    bool m_HasNwDriver = false;
    int32_t m_NwDriverVersion[4] = {};
    uint16_t m_PciIds[4] = {0xE884, 0x1A0E, 0x1A0E, 0x0884};
    int32_t m_Location[8] = {};                 // bus, slot, six words
    int32_t m_Identity[3] = {};
    int32_t m_FirmwareStatus = 0;
    int m_BuildDate[5] = {};
    int m_StreamAlignmentBits = 128;
    mutable std::mutex m_ClockMutex;
    EmuVideoClock m_VideoClock;

    std::map<int, PortCapture> m_Captures;
    std::vector<std::unique_ptr<EmuKyBlock>> m_Blocks;
    std::vector<Function> m_Functions;
    std::vector<BootVariant> m_BootVariants;
    std::function<bool(size_t, std::vector<uint8_t>&)> m_BootCodeReader;
    std::mutex m_StreamMutex;
    std::map<int, std::unique_ptr<EmuKyStream>> m_Streams;
    std::map<int, std::unique_ptr<EmuKySdiLine>> m_SdiLines;
    std::map<int, EmuKyBlock*> m_Pipes;
    int m_NextPipe = 0x7000;

    // In-process driver state; the blocks' state is guarded by m_BlockMutex.
    std::mutex m_BlockMutex;
    std::map<uint32_t, uint32_t> m_Registers;
    int64_t m_TodOriginNs = 0;      // the time of day at card time 0
    int64_t m_TimeOffsetNs = 0;
    uint32_t m_PhaseIncrement = 0x40000000u;
    int64_t m_Ppm = 0;
};

#endif // NURVO_EMULATION_EMUKYPCIECARD_H
