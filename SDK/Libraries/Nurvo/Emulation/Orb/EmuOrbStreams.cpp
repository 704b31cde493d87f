// The emulated classic card's stream loops: the ports that a "feeds" key
// joins carry their data through EmuPortStreams (the transmit FIFO of the
// output drains at its NCO rate into the receive FIFO of the input); every
// other port keeps the null-packet receive stream of EmuOrbCard.cpp.
//
// Registers of a looped port (offsets in its receive block X and transmit
// block T, as the card layer uses them):
//   X+0x04 receive control (bit 5 receive, bits 22/23 resets)
//   X+0x08 status: packet size code, clock detect, ASI lock, rate OK
//   X+0x18 receive FIFO load, X+0x40 receive FIFO data
//   T+0x04 transmit control and mode (bits 6:5 control, bits 22/23 resets)
//   T+0x0C NCO phase increment, T+0x2C phase modulus
//   T+0x14 transmit FIFO size, T+0x18 transmit FIFO load
// A DMA transfer waits for its data or room at most DmaPatience, then fails
// with "time-out", as a driver whose DMA does not complete.
#include "Orb/EmuOrbCard.h"

#include "Signals/EmuSignalFiles.h"
#include "Core/EmuStatus.h"
#include "Hal/OrbIoctl.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

namespace {

using EmuWire::Get;

constexpr std::chrono::milliseconds DmaPatience(5000);

// Bytes per second a capturing output takes when its port does not say.
constexpr int64_t DefaultCaptureRate = 5000000;

// Bytes per second a played file feeds when its port does not say.
constexpr int64_t DefaultSampleRate = 5000000;

// Words of one uncompressed SD frame: full frame or active video, 8- or
// 10-bit samples, 625 or 525 lines.
size_t SdiFrameWords(bool activeOnly, bool tenBit, bool lines625)
{
    if (lines625)
        return activeOnly ? (tenBit ? 259920 : 207936) : (tenBit ? 337500 : 270000);
    return activeOnly ? (tenBit ? 219759 : 175807) : (tenBit ? 281532 : 225225);
}

} // namespace

bool EmuOrbCard::LoadLoops(const EmuCardDesc& desc, std::string& error)
{
    m_Streams = std::make_shared<EmuPortStreams>(
        [this](int key, uint32_t word) { return StreamFormat(key, word); });
    for (const EmuSection& section : desc.m_Parts)
    {
        if (section.m_Kind != "port")
            continue;
        int64_t feeds = -1;
        std::string capture;
        int64_t captureRate = DefaultCaptureRate;
        if (!section.GetInt("feeds", feeds, error) || !section.GetString("capture", capture, error) ||
            !section.GetInt("capture-rate", captureRate, error))
            return false;
        int64_t number = 0;
        EmuParseInt(section.m_Arg, number);
        bool played = false;
        if (!LoadPlayer(section, number, played, error))
            return false;
        if (played)
            continue;
        if (!capture.empty())
        {
            if (feeds >= 0 || capture.find('/') != std::string::npos || capture[0] == '.' || captureRate <= 0)
            {
                error = section.Where() + ": \"capture\" names a file in the emulation directory, at a "
                                          "positive \"capture-rate\", of a port that feeds no input";
                return false;
            }
            for (const EmuPort& port : m_Ports)
                if (port.m_Number == number)
                {
                    const int output = StreamKey(port.m_SubDvc, port.m_DriverPort);
                    m_Streams->AddPort(output);
                    m_Streams->Capture(output, Dir() + "/" + capture, static_cast<double>(captureRate));
                    m_StreamedPorts.insert(output);
                }
            continue;
        }
        if (feeds < 0)
            continue;
        const EmuPort* from = nullptr;
        const EmuPort* to = nullptr;
        for (const EmuPort& port : m_Ports)
        {
            if (port.m_Number == number)
                from = &port;
            if (port.m_Number == feeds)
                to = &port;
        }
        if (from == nullptr || to == nullptr || from->m_SubDvc != to->m_SubDvc)
        {
            error = section.Where() + ": \"feeds\" names a port of the same driver instance";
            return false;
        }
        const int output = StreamKey(from->m_SubDvc, from->m_DriverPort);
        const int input = StreamKey(to->m_SubDvc, to->m_DriverPort);
        m_Streams->AddPort(output);
        m_Streams->AddPort(input);
        m_Streams->Connect(output, input);
        m_StreamedPorts.insert(output);
        m_StreamedPorts.insert(input);
    }
    return true;
}

bool EmuOrbCard::LoadPlayer(const EmuSection& section, int64_t number, bool& played, std::string& error)
{
    std::string file;
    std::string make;
    int64_t rate = DefaultSampleRate;
    int64_t unit = 4;
    if (!section.GetString("sample-file", file, error) || !section.GetString("sample-make", make, error) ||
        !section.GetInt("sample-rate", rate, error) || !section.GetInt("sample-unit", unit, error))
        return false;
    played = !file.empty();
    if (!played)
        return true;
    if (file.find('/') != std::string::npos || file[0] == '.' || rate <= 0 || unit <= 0 ||
        (!make.empty() && !EmuSignalFiles::Known(make)))
    {
        error = section.Where() + ": \"sample-file\" names a file in the emulation directory, played at a "
                                  "positive \"sample-rate\" in positive \"sample-unit\"s; \"sample-make\" is "
                                  "dvbt, ts or silence";
        return false;
    }
    const std::string path = Dir() + "/" + file;
    std::function<void()> prepare;
    if (!make.empty())
        prepare = [make, path]() {
            std::string problem;
            if (!EmuSignalFiles::WriteIfMissing(make, path, problem))
                std::fprintf(stderr, "nurvo emulation: %s\n", problem.c_str());
        };
    for (const EmuPort& port : m_Ports)
        if (port.m_Number == number)
        {
            const int input = StreamKey(port.m_SubDvc, port.m_DriverPort);
            m_Streams->AddPort(input);
            if (!m_Streams->Play(input, path, static_cast<double>(rate), static_cast<size_t>(unit), prepare))
            {
                error = section.Where() + ": the port cannot play a file";
                return false;
            }
            m_StreamedPorts.insert(input);
        }
    return true;
}

bool EmuOrbCard::LoadMemless(const EmuCardDesc& desc, std::string& error)
{
    for (const EmuSection& section : desc.m_Parts)
    {
        if (section.m_Kind != "port")
            continue;
        int64_t number = 0;
        EmuParseInt(section.m_Arg, number);
        for (const EmuPort& port : m_Ports)
        {
            if (port.m_Number != number || port.m_Caps.count("AVENC") == 0)
                continue;
            EmuOrbMemless::Config config;
            if (!EmuOrbMemless::Load(section, config, error))
                return false;
            m_Memless[StreamKey(port.m_SubDvc, port.m_DriverPort)] = std::make_shared<EmuOrbMemless>(
                config, Dir(), [this]() { return RefClockTicks(); }, m_RefClockHz);
        }
    }
    return true;
}

bool EmuOrbCard::LoadBbFrames(const EmuCardDesc& desc, std::string& error)
{
    for (const EmuSection& section : desc.m_Parts)
    {
        if (section.m_Kind != "port")
            continue;
        auto port = std::make_shared<BbFramePort>();
        if (!EmuBbFrames::Load(section, port->m_Config, error))
            return false;
        if (!port->m_Config.m_Enabled)
            continue;
        int64_t number = 0;
        EmuParseInt(section.m_Arg, number);
        for (const EmuPort& described : m_Ports)
            if (described.m_Number == number)
            {
                port->m_pSource = std::make_shared<EmuBbFrames>(port->m_Config, Dir());
                m_BbFramePorts[StreamKey(described.m_SubDvc, described.m_DriverPort)] = port;
            }
    }
    return true;
}

std::shared_ptr<EmuBbFrames> EmuOrbCard::BbFrames(int sub, int driverPort) const
{
    auto it = m_BbFramePorts.find(StreamKey(sub, driverPort));
    if (it == m_BbFramePorts.end())
        return nullptr;
    std::lock_guard<std::mutex> guard(it->second->m_Mutex);
    return it->second->m_pSource;
}

void EmuOrbCard::AddBbFrameRegisters(EmuRegisterWindow& model, int sub, const EmuPort& port, uint32_t rx)
{
    auto it = m_BbFramePorts.find(StreamKey(sub, port.m_DriverPort));
    if (it == m_BbFramePorts.end())
        return;
    std::shared_ptr<BbFramePort> frames = it->second;
    const std::string dir = Dir();
    model.OnRead(rx + 0x18, [frames](uint32_t) {
        std::lock_guard<std::mutex> guard(frames->m_Mutex);
        return static_cast<uint32_t>(std::min<size_t>(frames->m_pSource->Remaining(), EmuPortStreams::FifoMaxSize));
    });
    model.OnRead(rx + 0x40, [frames](uint32_t) {
        std::shared_ptr<EmuBbFrames> source;
        {
            std::lock_guard<std::mutex> guard(frames->m_Mutex);
            source = frames->m_pSource;
        }
        uint8_t bytes[4] = {0, 0, 0, 0};
        source->Take(bytes, sizeof(bytes));
        return static_cast<uint32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24);
    });
    // Receive on (bit 5) starts the stream from its beginning.
    model.OnWrite(rx + 0x04, [frames, dir](uint32_t stored, uint32_t value) {
        if ((value & (1u << 5)) != 0 && (stored & (1u << 5)) == 0)
        {
            std::lock_guard<std::mutex> guard(frames->m_Mutex);
            frames->m_pSource = std::make_shared<EmuBbFrames>(frames->m_Config, dir);
        }
        return value;
    });
}

EmuOrbMemless* EmuOrbCard::Memless(int sub, int driverPort) const
{
    auto it = m_Memless.find(StreamKey(sub, driverPort));
    return it != m_Memless.end() ? it->second.get() : nullptr;
}

bool EmuOrbCard::Streamed(int sub, int driverPort) const
{
    return m_StreamedPorts.count(StreamKey(sub, driverPort)) != 0;
}

EmuPortStreams::LineFormat EmuOrbCard::StreamFormat(int key, uint32_t word) const
{
    EmuPortStreams::LineFormat format;
    EmuIoConfig standard;
    // SD-SDI frames (also over an SPI port); every other line carries
    // packets at the rate of its NCO (and DDS).
    if (GetIoConfig(key / 1024, key % 1024, "IOSTD", standard) == 0 &&
        (standard.m_Value == "SDI" || standard.m_Value == "SPISDI"))
    {
        const bool lines625 = standard.m_SubValue != "525I59_94";
        const bool activeOnly = (word & 3) == 1;
        const bool tenBit = (word & (1u << 26)) != 0;
        const size_t frameBytes = 4 * SdiFrameWords(activeOnly, tenBit, lines625);
        // Compressed frames have no fixed size: reception starts at a word,
        // the line keeps the rate of the uncompressed frames.
        const bool compressed = (word & (1u << 30)) != 0;
        format.m_Unit = compressed ? 4 : frameBytes;
        format.m_SizeCode = lines625 ? 2 : 1;
        format.m_FixedRate = static_cast<double>(frameBytes) * (lines625 ? 25.0 : 30000.0 / 1001.0);
        return format;
    }
    return EmuPortStreams::AsiFormat(word);
}

void EmuOrbCard::AddStreamRegisters(EmuRegisterWindow& model, int sub, const EmuPort& port,
                                    uint32_t rx, bool hasRx, uint32_t tx, bool hasTx)
{
    const int key = StreamKey(sub, port.m_DriverPort);
    std::shared_ptr<EmuPortStreams> streams = m_Streams;
    if (hasRx)
    {
        EmuPortStreams::AddReceiveRegisters(streams, model, key, rx);
        model.OnRead(rx + 0x08, [streams, key](uint32_t stored) {
            return (stored & ~0x3C003u) | streams->RxStatusWord(key);
        });
        model.OnRead(rx + 0x40, [streams, key](uint32_t) { return streams->RxReadWord(key); });
    }
    if (hasTx)
        EmuPortStreams::AddTransmitRegisters(streams, model, key, tx);
}

int EmuOrbCard::StreamDma(Req& req, int driverPort, bool read, uint8_t* buffer, int32_t length)
{
    const int key = StreamKey(req.Sub(), driverPort);
    const size_t count = static_cast<size_t>(length);
    const bool done = read ? m_Streams->RxRead(key, buffer, count, DmaPatience)
                           : m_Streams->TxWrite(key, buffer, count, DmaPatience);
    return done ? 0 : EMU_ST_TIMEOUT;
}

int EmuOrbCard::StreamFlags(Req& req, int driverPort, bool transmit, bool clear)
{
    const int key = StreamKey(req.Sub(), driverPort);
    if (clear)
    {
        if (int status = NeedIn(req, 12))
            return status;
        const int32_t mask = Get<int32_t>(req.m_In, 8);
        if (transmit)
            m_Streams->TxClearFlags(key, mask);
        else
            m_Streams->RxClearFlags(key, mask);
        return 0;
    }
    int32_t flags[2];
    if (transmit)
        m_Streams->TxFlags(key, flags);
    else
        m_Streams->RxFlags(key, flags);
    return Reply(req, flags, sizeof(flags));
}

// The DDS takes an address byte (register in bits 4:0) and then the
// register's bytes, most significant first: 4 for the tuning word
// (register 4) and control register 1, 3 for control register 2. An I/O
// update latches the tuning word: the DDS then runs at word x 378 MHz / 2^32,
// the byte clock of a parallel SPI line (an eighth or tenth of it serial).
void EmuOrbCard::AddDdsModel(EmuRegisterWindow& model, int sub, int driverPort, uint32_t block)
{
    struct Dds
    {
        int m_Reg = -1;
        int m_Left = 0;
        uint32_t m_Value = 0;
        uint32_t m_Word = 0;
    };
    auto dds = std::make_shared<Dds>();
    const int key = StreamKey(sub, driverPort);
    std::shared_ptr<EmuPortStreams> streams = m_Streams;
    model.OnWrite(block + 0x08, [dds](uint32_t, uint32_t value) {
        const uint32_t byte = value & 0xFF;
        if (dds->m_Left == 0)
        {
            dds->m_Reg = static_cast<int>(byte & 0x1F);
            dds->m_Left = dds->m_Reg == 1 ? 3 : 4;
            dds->m_Value = 0;
        }
        else
        {
            dds->m_Value = (dds->m_Value << 8) | byte;
            if (--dds->m_Left == 0 && dds->m_Reg == 4)
                dds->m_Word = dds->m_Value;
        }
        return value;
    });
    model.OnWrite(block + 0x00, [this, dds, streams, key, sub, driverPort](uint32_t, uint32_t value) {
        if (value & (1u << 3))
        {
            double bytes = static_cast<double>(dds->m_Word) * 378000000.0 / 4294967296.0;
            EmuIoConfig mode;
            if (GetIoConfig(sub, driverPort, "SPIMODE", mode) == 0)
            {
                if (mode.m_Value == "SPISER8B")
                    bytes /= 8.0;
                else if (mode.m_Value == "SPISER10B")
                    bytes /= 10.0;
            }
            streams->TxClock(key, bytes);
        }
        return value;
    });
}
