// The emulated classic PCIe driver and card: device files "/dev/Orb<n>" (one
// per driver instance), or "/dev/Orb1xx<n>" for a card of the legacy driver,
// which answers only the driver-version request.
//
// Description keys of [card] read here:
//   driver-version = A.B.C.D, nw-driver-version = A.B.C.D (absent: the
//   network driver part is not there), pci-ids = DEVICE VENDOR SUBVENDOR
//   SUBSYSTEM, pci-location = BUS SLOT, identity-word, info-word-36,
//   info-words = W48 W52 W56 W60, dev-info-form = 4|3|2|1 (the newest
//   device-information request the driver knows), driver-files =
//   current|legacy, register-window = bytes (default 0x10000)
// Keys of [port N] read here:
//   feeds = M (the port's output feeds the input of public port M on the
//   same driver instance: the data plane of EmuPortStreams.h); the bb- keys
//   of EmuBbFrames.h (a demodulator port whose receive FIFO holds baseband
//   frames: its load is what the stream has left, up to 8 MiB, and DMA reads
//   and the FIFO data register take from it; each receive start replays it)
//   capture = FILE, capture-rate = BYTES_PER_SECOND (default 5,000,000):
//   the port's output, feeding no input, drains into FILE of the emulation
//   directory at that rate while it sends (a modulator's transmit FIFO)
//   sample-file = FILE, sample-rate = BYTES_PER_SECOND (default 5,000,000),
//   sample-unit = BYTES (default 4), sample-make = dvbt|ts|silence: the
//   port's receive FIFO is fed from FILE of the emulation directory at that
//   rate while it receives, from a unit's start, the file starting over at
//   its end; a full FIFO drops and raises overflow (2). With sample-make the
//   file, when missing, is written with that built-in signal
//   (EmuSignalFiles.h) at the first receive start.
#ifndef NURVO_EMULATION_EMUORBCARD_H
#define NURVO_EMULATION_EMUORBCARD_H

#include "Core/EmuCard.h"
#include "Signals/EmuBbFrames.h"
#include "Orb/EmuOrbMemless.h"
#include "Core/EmuPortStreams.h"
#include "Core/EmuRegisters.h"
#include "Core/EmuWire.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <vector>

class EmuOrbCard : public EmuCard
{
public:
    static std::shared_ptr<EmuCard> Create();

    const char* DevicePrefix() const override;
    int Map(EmuOpenFile& file, size_t size, off_t offset, std::shared_ptr<IXpEmuWindow>& window) override;

    // The register window of a driver instance (for tests of the model).
    std::shared_ptr<EmuRegisterWindow> Window(int instance) const;
    std::shared_ptr<EmuRegisterWindow> RegisterWindow(int instance) const override { return Window(instance); }
    uint64_t RefClockTicks() const override;
    // The video clock of the card's SDI matrix.
    bool SetVideoClock(const std::string& text) override;
    // Whether the speed of a network port is forced, as last set (false for
    // a port the instance does not have).
    bool NwSpeedForced(int sub, int driverPort);
    // The memoryless receiver of an AV-encoder port; null for another port.
    EmuOrbMemless* Memless(int sub, int driverPort) const;
    // The encoder source a port was set to (from 0; -1 none), and a call
    // made (without the card's lock) after each setting.
    int32_t EndecSource(int sub, int driverPort);
    void OnEndecSource(std::function<void()> notify);

protected:
    bool LoadFamily(const EmuCardDesc& desc, std::string& error) override;
    int HandleRequest(EmuOpenFile& file, unsigned long code, void* argument) override;
    bool RequestCode(const std::string& name, unsigned& code) const override;
    bool RequestCommand(unsigned long code, const void* argument, uint32_t& command) const override;
    bool FamilyProperty(int subDvc, int port, const std::string& name, std::string& value) const override;

private:
    // One request as the driver sees it (EmuWire.h).
    struct Req : EmuRequest
    {
        int Sub() const { return m_pFile->Instance(); }
    };

    struct NwChannel
    {
        int32_t m_Flags[2] = {};            // status, latched
        int32_t m_Control = 0;
        int32_t m_Mode = 0;
        std::vector<uint8_t> m_IpPars;
        std::vector<std::vector<uint8_t>> m_SrcFilters;
        int32_t m_Buffers[5] = {};
    };

    struct SharedBuf
    {
        int32_t m_ChannelIndex;
        int32_t m_ChannelType;
        int32_t m_Purpose;
        uint8_t* m_pBuffer;
        int32_t m_Size;
    };

    // In-process driver state of one port.
    struct PortState
    {
        int32_t m_TxFlags[2] = {};          // status, latched
        int32_t m_RxFlags[2] = {};
        int32_t m_FailsafeEnable = 0;
        int32_t m_FailsafeTimeout = 0;
        std::chrono::steady_clock::time_point m_AliveTime;
        int32_t m_RxTsRate = 0;
        int32_t m_GenrefState[2] = {};
        int32_t m_NwSpeed = 2;              // driver code of 1 Gbit/s
        int32_t m_NwForced = 0;
        int32_t m_NwAdminUp = 1;
        int32_t m_NwLoopback = 0;
        std::map<uint32_t, uint32_t> m_Phy;
        std::map<int32_t, NwChannel> m_NwTx;
        std::map<int32_t, NwChannel> m_NwRx;
        int32_t m_NextChannel = 0;
        bool m_MatrixStarted = false;
        int64_t m_StartFrame = -1;
        int64_t m_NextFrame = -1;
        int32_t m_Row = -1;
        int32_t m_FifoSize = 0x400000;
        int32_t m_AsiControl = 0;
        int32_t m_EndecSource = -1;
        int32_t m_EndecVidStd = -1;
        std::vector<int32_t> m_ExtractModes;
        int32_t m_HdmiVideoMode = 0;
        int32_t m_HdmiFlags[4] = {};        // test picture, monitor, EDID check, output
        int32_t m_HdmiColorimetry[2] = {};
        int32_t m_HdmiAudio[3] = {};
        std::map<int32_t, std::vector<uint8_t>> m_Edid;
        int32_t m_MultiMod[6] = {};
        uint64_t m_DmaStats[3] = {};        // bytes of the last transfer, transfers, bytes
        std::vector<SharedBuf> m_SharedBufs;
    };

    // In-process driver state of one driver instance.
    struct InstanceState
    {
        std::shared_ptr<EmuRegisterWindow> m_Window;
        int32_t m_GenRef[6] = {-1, 0, -1, -1, 0, 0};
        int32_t m_GenlockState = 1;
        int32_t m_MemTestMode = 0;
        int32_t m_Vcxo = -1;
    };

    PortState* Port(int sub, int driverPort);
    // The command word of a port command request and the state of the port
    // it names (null for a port the instance does not have, or a header
    // request too short for the two words); the caller holds m_Mutex.
    PortState* CommandPort(Req& req, uint32_t& command);
    bool ValidPort(int sub, int driverPort) const;
    bool PortHasCap(int sub, int driverPort, const char* cap) const;
    int Reply(Req& req, const void* data, size_t size);
    // A pair of flag words {status, latched}: the reply of a get, or a clear
    // of the latched bits given at the offset of the input.
    int FlagPair(Req& req, int32_t* flags, bool clear, size_t clearAt);
    // Makes sure the input holds size bytes: a header request's input must
    // be as long; a plain request's input has the size its layout gives.
    int NeedIn(Req& req, size_t size);

    int DevInfo(Req& req);
    int DriverVersion(Req& req, bool network);
    int Property(Req& req, bool text);
    int Table(Req& req);
    int Vpd(Req& req);
    int I2c(Req& req);
    int AddressRegs(Req& req, bool release);
    int Events(Req& req);
    int Dma(Req& req, bool read);
    int SharedBuffer(Req& req);
    int GetIoConfigReq(Req& req);
    int SetIoConfigReq(Req& req);
    int General(Req& req);
    int Transmit(Req& req);
    int Receive(Req& req);
    int Network(Req& req);
    int NetworkChannel(Req& req, bool transmit);
    int Matrix(Req& req);
    int Rs422(Req& req);
    int SdiAv(Req& req);
    int EnDec(Req& req);
    int SpiMf(Req& req);
    int ProgItf(Req& req);
    int MultiMod(Req& req);
    int Hdmi(Req& req);
    int Misc(Req& req);

    int Exclusive(EmuOpenFile& file, EmuLockKind kind, int index, uint32_t sub, bool check);
    // The receive stream of a port (an endless run of null packets), shared by
    // DMA and the FIFO data register.
    void FillReceiveData(int sub, int driverPort, uint8_t* data, size_t size) const;
    void BuildRegisterModel(InstanceState& instance, int sub);
    // The data plane of the ports that a loop joins (EmuOrbStreams.cpp).
    static int StreamKey(int sub, int driverPort) { return sub * 1024 + driverPort; }
    // The DDS behind a looped SPI output's SPI block: its tuning word, at
    // each I/O update, clocks the output's line.
    void AddDdsModel(EmuRegisterWindow& model, int sub, int driverPort, uint32_t block);
    bool LoadLoops(const EmuCardDesc& desc, std::string& error);
    // A port fed by a file it plays (sample- keys); played tells whether.
    bool LoadPlayer(const EmuSection& section, int64_t number, bool& played, std::string& error);
    // The memoryless receivers of the AV-encoder ports (EmuOrbMemless.h).
    bool LoadMemless(const EmuCardDesc& desc, std::string& error);
    bool Streamed(int sub, int driverPort) const;
    // The demodulator ports that deliver baseband frames (EmuBbFrames.h).
    struct BbFramePort
    {
        EmuBbFrames::Config m_Config;
        std::mutex m_Mutex;
        std::shared_ptr<EmuBbFrames> m_pSource;     // restarted by each receive start
    };
    bool LoadBbFrames(const EmuCardDesc& desc, std::string& error);
    std::shared_ptr<EmuBbFrames> BbFrames(int sub, int driverPort) const;
    void AddBbFrameRegisters(EmuRegisterWindow& model, int sub, const EmuPort& port, uint32_t rx);
    void AddStreamRegisters(EmuRegisterWindow& model, int sub, const EmuPort& port, uint32_t rx,
                            bool hasRx, uint32_t tx, bool hasTx);
    EmuPortStreams::LineFormat StreamFormat(int key, uint32_t controlWord) const;
    int StreamDma(Req& req, int driverPort, bool read, uint8_t* buffer, int32_t length);
    int StreamFlags(Req& req, int driverPort, bool transmit, bool clear);
    int64_t FrameNow() const;

    int32_t m_DriverVersion[4] = {4, 28, 0, 0};
    bool m_HasNwDriver = false;
    int32_t m_NwDriverVersion[4] = {};
    uint16_t m_PciIds[4] = {0xD860, 0x1A0E, 0x1A0E, 0};
    uint32_t m_Bus = 0;
    uint32_t m_Slot = 0;
    uint32_t m_IdentityWord = 0;
    int32_t m_Word36 = 0;
    uint32_t m_InfoWords[4] = {};
    int m_DevInfoForm = 4;
    bool m_Legacy = false;
    uint32_t m_WindowSize = 0x10000;
    std::chrono::steady_clock::time_point m_Epoch;
    std::chrono::nanoseconds m_FramePeriod{40000000};

    std::vector<InstanceState> m_Instances;
    // Position of each port's receive stream; the map is fixed after loading.
    std::map<std::pair<int, int>, std::shared_ptr<std::atomic<uint64_t>>> m_RxPhases;
    std::map<std::pair<int, int>, PortState> m_PortStates;
    // Ports with a loop on either side, by stream key.
    std::set<int> m_StreamedPorts;
    std::shared_ptr<EmuPortStreams> m_Streams;   // shared with the register hooks
    // By stream key; fixed after loading, shared with the register hooks.
    std::map<int, std::shared_ptr<EmuOrbMemless>> m_Memless;
    std::function<void()> m_OnEndecSource;
    std::map<int, std::shared_ptr<BbFramePort>> m_BbFramePorts;
};

#endif // NURVO_EMULATION_EMUORBCARD_H
