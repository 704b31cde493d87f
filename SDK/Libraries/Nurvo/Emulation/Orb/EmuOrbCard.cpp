/*
 * Emulates the driver and registers of a card. LoadFamily turns the description into one register
 * window per instance, whose callbacks imitate the hardware. HandleRequest passes each request to
 * a handler that reads its input at fixed byte offsets and writes a reply. The handlers keep what
 * was set in a PortState per port, which they touch under m_Mutex. FIFO reads, DMA and
 * shared-buffer reads of a port without a real stream advance one common position. Handlers return
 * 0, a positive status that HandleRequest converts, or a negative result that it passes on.
 */
#include "Orb/EmuOrbCard.h"
#include "Orb/EmuOrbSdiMatrix.h"

#include "Core/EmuClock.h"
#include "Orb/EmuOrbRpm.h"
#include "Core/EmuStatus.h"
#include "Hal/OrbIoctl.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <cstdio>
#include <cstring>
#include <thread>

// Where the request table leaves a request's effect open, the emulated card
// behaves as follows (what a real card plausibly does):
// - Requests of the driver's types that it does not know answer "not
//   supported"; other request types fail with ENOTTY, as the kernel answers.
// - Property requests with the type number -1 speak of the opened instance
//   itself (its own ports, its own port count); a request with a type number
//   speaks of the sub-device it names; another card of that type answers for
//   a type number that is not the card's. The three filter words are not used.
//   A capability ("CAP_...") that a port lacks reads 0.
// - A table larger than the room of the reply reports its full count and
//   sends the entries that fit.
// - I/O configurations are kept in the card's driver-state file, so every
//   process sees them, as every process sees the kernel driver's. A set
//   request applies all its records or, when one names a port or group the
//   instance does not have, none. The own-port byte is not used.
// - Exclusive access (ports, encoder/decoder, flash, programming interface)
//   and the I2C bus lock belong to the open file that took them, and end when
//   it is closed or its process ends. Releasing what a file does not hold
//   does nothing and succeeds; a probe reports "in use" only for another
//   file's access; the programming interface's check answers 0 for the
//   holder, "in use" for another holder and "exclusive access required" when
//   nobody holds it.
// - The event request returns the oldest queued event; with none queued it
//   fails with EAGAIN. Unregistering drops queued events.
// - DMA and shared-buffer reads deliver the port's receive stream, an endless
//   run of null transport-stream packets; writes are taken and dropped. The
//   DMA block's count register holds the length of the last transfer. Ports
//   that a "feeds" loop joins carry real streams instead (EmuOrbStreams.cpp).
// - The matrix frame clock runs at 25 frames per second from the moment the
//   card was loaded; a frame wait sleeps until the next frame starts.
// - A card has no encoder board and no SPI master flash unless a later
//   feature adds them: those requests answer "not supported" and "not
//   found". Network requests need a port with the IP capability, HDMI
//   requests one with HDMI, multi-modulator requests one with MOD.
// - A firmware reboot returns the register windows to their power-on state.
// - Detected video standards read "no signal" (driver code -1); the genlock
//   state reads 1 (no reference).

namespace {

using EmuWire::Get;
using EmuWire::NameField;
using EmuWire::NullPacketByte;
using EmuWire::ParseVersion;
using EmuWire::Put;

constexpr uint32_t Bit(unsigned n)
{
    return 1u << n;
}

} // namespace

std::shared_ptr<EmuCard> EmuOrbCard::Create()
{
    return std::make_shared<EmuOrbCard>();
}

const char* EmuOrbCard::DevicePrefix() const
{
    return m_Legacy ? "/dev/Orb1xx" : "/dev/Orb";
}

// Hands out shared ownership of the instance's window, or null for an instance number the card
// does not have.
std::shared_ptr<EmuRegisterWindow> EmuOrbCard::Window(int instance) const
{
    if (instance < 0 || instance >= static_cast<int>(m_Instances.size()))
        return nullptr;
    return m_Instances[static_cast<size_t>(instance)].m_Window;
}

//-----------------------------------------------------------------------------
// Description

bool EmuOrbCard::LoadFamily(const EmuCardDesc& desc, std::string& error)
{
    const EmuSection& card = desc.m_Card;
    const char* versionKeys[2] = {"driver-version", "nw-driver-version"};
    int32_t* versions[2] = {m_DriverVersion, m_NwDriverVersion};
    // Both version lines are optional. Finding the second one also marks the network driver as
    // present, and DriverVersion answers "not supported" for it otherwise.
    for (int i = 0; i < 2; ++i)
        if (const EmuEntry* entry = card.Find(versionKeys[i]))
        {
            if (!ParseVersion(entry->m_Value, versions[i]))
            {
                error = "line " + std::to_string(entry->m_Line) + ": versions are written A.B.C or A.B.C.D";
                return false;
            }
            if (i == 1)
                m_HasNwDriver = true;
        }

    std::vector<int64_t> numbers;
    if (const EmuEntry* ids = card.Find("pci-ids"))
    {
        if (!EmuParseInts(ids->m_Value, numbers) || numbers.size() != 4)
        {
            error = "line " + std::to_string(ids->m_Line) + ": \"pci-ids\" is four 16-bit numbers";
            return false;
        }
        for (int i = 0; i < 4; ++i)
            m_PciIds[i] = static_cast<uint16_t>(numbers[static_cast<size_t>(i)]);
    }
    if (const EmuEntry* location = card.Find("pci-location"))
    {
        if (!EmuParseInts(location->m_Value, numbers) || numbers.size() != 2)
        {
            error = "line " + std::to_string(location->m_Line) + ": \"pci-location\" is BUS SLOT";
            return false;
        }
        m_Bus = static_cast<uint32_t>(numbers[0]);
        m_Slot = static_cast<uint32_t>(numbers[1]);
    }
    if (const EmuEntry* words = card.Find("info-words"))
    {
        if (!EmuParseInts(words->m_Value, numbers) || numbers.size() != 4)
        {
            error = "line " + std::to_string(words->m_Line) + ": \"info-words\" is four numbers";
            return false;
        }
        for (int i = 0; i < 4; ++i)
            m_InfoWords[i] = static_cast<uint32_t>(numbers[static_cast<size_t>(i)]);
    }
    // These values are read as 64-bit numbers and narrowed afterwards. For the window size the
    // range check comes before the narrowing, so an oversized number is refused instead of being
    // cut down to one that looks valid.
    int64_t identity = m_IdentityWord;
    int64_t windowSize = m_WindowSize;
    std::string files = "current";
    if (!card.GetInt("identity-word", identity, error) || !card.GetInt("info-word-36", m_Word36, error) ||
        !card.GetInt("dev-info-form", m_DevInfoForm, error) || !card.GetString("driver-files", files, error) ||
        !card.GetInt("register-window", windowSize, error))
        return false;
    m_IdentityWord = static_cast<uint32_t>(identity);
    // The form is the newest device-info request the card answers; DevInfo compares the request's
    // own form with it.
    if (m_DevInfoForm < 1 || m_DevInfoForm > 4)
    {
        error = card.Where() + ": \"dev-info-form\" must lie in 1 to 4";
        return false;
    }
    if (files != "current" && files != "legacy")
    {
        error = card.Where() + ": \"driver-files\" is current or legacy";
        return false;
    }
    m_Legacy = files == "legacy";
    // Registers are 32 bits wide, so the size must also be a multiple of 4. The lower limit keeps
    // the general registers and a first page of blocks inside the window.
    if (windowSize < 0x1000 || windowSize > 0x1000000 || windowSize % 4 != 0)
    {
        error = card.Where() + ": \"register-window\" must lie in 4 KiB to 16 MiB";
        return false;
    }
    m_WindowSize = static_cast<uint32_t>(windowSize);

    // Time zero for both the reference-clock counter and the matrix frame numbers. It has to be
    // set before a register is read or a frame is asked for.
    m_Epoch = std::chrono::steady_clock::now();
    m_Instances.resize(static_cast<size_t>(m_NumInstances));
    // Every port gets its stream position before the register model is built. BuildRegisterModel
    // copies these pointers into its FIFO callbacks and would otherwise capture an empty one.
    for (const EmuPort& port : m_Ports)
        m_RxPhases[{port.m_SubDvc, port.m_DriverPort}] = std::make_shared<std::atomic<uint64_t>>(0);
    // Loops, memoryless receivers and baseband frames are loaded before the windows are built,
    // because BuildRegisterModel asks which ports have them and adds registers accordingly. A
    // failure in one of them ends the load with its error text.
    if (!LoadLoops(desc, error) || !LoadMemless(desc, error) || !LoadBbFrames(desc, error))
        return false;
    for (int sub = 0; sub < m_NumInstances; ++sub)
        BuildRegisterModel(m_Instances[static_cast<size_t>(sub)], sub);
    return true;
}

// Serves the PCI numbers as decimal text, taken from the same array that DevInfo reports: 0xD87E
// reads "55422". The order of the names must match the order of the pci-ids line. The instance and
// port are ignored, since these numbers belong to the whole card.
bool EmuOrbCard::FamilyProperty(int, int, const std::string& name, std::string& value) const
{
    const char* names[4] = {"PCI_DEVICE_ID", "PCI_VENDOR_ID", "PCI_SUB_VENDOR_ID", "PCI_SUB_SYSTEM_ID"};
    for (int i = 0; i < 4; ++i)
        if (name == names[i])
        {
            value = std::to_string(m_PciIds[i]);
            return true;
        }
    return false;
}

bool EmuOrbCard::RequestCode(const std::string& name, unsigned& code) const
{
    return EmuWire::CodeOfName(ORB_IOCTL_TABLE, name, code);
}

bool EmuOrbCard::RequestCommand(unsigned long code, const void* argument, uint32_t& command) const
{
    return EmuWire::CommandWord(code, argument, ORB_IOCTL_TYPE_HEADER, command);
}

//-----------------------------------------------------------------------------
// Register model

uint64_t EmuOrbCard::RefClockTicks() const
{
    auto elapsed = std::chrono::steady_clock::now() - m_Epoch;
    // The product needs more than 64 bits: at 54 MHz a signed 64-bit value would overflow after
    // about 171 seconds. One second of elapsed time gives 1,000,000,000 x 54,000,000 /
    // 1,000,000,000 = 54,000,000 ticks.
    __int128 count = static_cast<__int128>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) *
                     m_RefClockHz / 1000000000;
    return static_cast<uint64_t>(count);
}

// Only a card with the SDI matrix feature has a video clock; on others this returns false without
// looking at the text.
bool EmuOrbCard::SetVideoClock(const std::string& text)
{
    EmuOrbSdiMatrix* matrix = FeatureOf<EmuOrbSdiMatrix>();
    return matrix != nullptr && matrix->SetVideoClock(text);
}

// Bits that the layers poll read ready (or not busy); counters count; the
// FIFO data and loop-back registers deliver data; serial interfaces answer.
void EmuOrbCard::BuildRegisterModel(InstanceState& instance, int sub)
{
    auto window = std::make_shared<EmuRegisterWindow>(m_WindowSize);
    instance.m_Window = window;
    // Callbacks stored in the window capture this plain pointer. A shared pointer there would make
    // the window own itself, and it would never be released.
    EmuRegisterWindow* model = window.get();

    // General registers: the reference-clock counter (low word at 0x0C, high
    // part in bits 0-21 of 0x18) counts the card's reference clock.
    auto ticks = [this]() { return RefClockTicks(); };
    model->OnRead(0x0C, [ticks](uint32_t) { return static_cast<uint32_t>(ticks()); });
    // The high part advances once per 2^32 ticks, which is about every 79.5 seconds at 54 MHz. The
    // callbacks hold the card's own pointer through ticks, so the card must outlive their use.
    model->OnRead(0x18, [ticks](uint32_t) { return static_cast<uint32_t>(ticks() >> 32) & 0x3FFFFF; });
    // Genlock repeat-frame counter: writing 0xFFFF clears it.
    model->OnWrite(0x08, [](uint32_t stored, uint32_t value) { return stored & ~value & 0xFFFF; });

    // Looks up where the description puts a register block. A property that is missing, is not a
    // number or lies outside the window means that the port has no such block: the handlers for it
    // are left out and loading goes on. The offset is written only on success.
    auto blockOf = [this](const EmuPort& port, const char* name, uint32_t& offset) {
        auto it = port.m_Properties.find(name);
        int64_t value = 0;
        if (it == port.m_Properties.end() || !EmuParseInt(it->second, value) || value < 0 ||
            value >= static_cast<int64_t>(m_WindowSize))
            return false;
        offset = static_cast<uint32_t>(value);
        return true;
    };

    for (const EmuPort& port : m_Ports)
    {
        if (port.m_SubDvc != sub)
            continue;
        uint32_t rx = 0;
        uint32_t tx = 0;
        uint32_t block = 0;
        // The same counter serves FillReceiveData, so bytes taken through the FIFO register are
        // not delivered again by a DMA read.
        std::shared_ptr<std::atomic<uint64_t>> phase = m_RxPhases[{sub, port.m_DriverPort}];
        // One queue per port, created even if a side is missing; the receive side's write callback
        // and the transmit side's read callback share its ownership.
        auto loopBack = std::make_shared<std::deque<uint32_t>>();
        bool hasRx = blockOf(port, "REGISTERS_RX", rx);
        bool hasTx = blockOf(port, "REGISTERS_TX", tx);
        if (hasRx)
        {
            // Receive and FIFO resets clear themselves.
            model->SetFixedBits(rx + 0x04, Bit(22) | Bit(23), 0);
            // The receive FIFO always holds data: 8 MiB.
            model->OnRead(rx + 0x18, [](uint32_t) { return 0x800000u; });
            // FIFO data register: the next four bytes of the receive stream.
            model->OnRead(rx + 0x40, [phase](uint32_t) {
                // Advancing by four in one atomic step gives two readers different words. The byte
                // at the old position lands in bits 0-7 and the one three further on in bits
                // 24-31.
                uint64_t position = phase->fetch_add(4);
                uint32_t word = 0;
                for (int i = 0; i < 4; ++i)
                    word |= static_cast<uint32_t>(NullPacketByte(position + static_cast<uint64_t>(i))) << (8 * i);
                return word;
            });
            // Loop-back data written on the receive side is read back on the
            // transmit side.
            model->OnWrite(rx + 0x20, [loopBack](uint32_t, uint32_t value) {
                // The queue holds at most 65536 words. Further words are dropped from it, although
                // the register itself still takes the written value.
                if (loopBack->size() < 65536)
                    loopBack->push_back(value);
                return value;
            });
            // GS29xx serializer SPI: a command word starts an access, which
            // completes at once (bit 31) with the register's value.
            auto serializer = std::make_shared<std::map<uint32_t, uint32_t>>();
            model->OnWrite(rx + 0x80, [serializer](uint32_t, uint32_t value) {
                // Writing 0x50041234 stores 0x1234 in register 4 and reads back as 0x80041234.
                // With another value in the top four bits nothing is stored, and the answer
                // carries the register's present value, or 0 if it was never written.
                uint32_t reg = (value >> 16) & 0xFFF;
                if ((value & 0xF0000000u) == 0x50000000u)
                    (*serializer)[reg] = value & 0xFFFF;
                return 0x80000000u | (value & 0x0FFF0000u) | (*serializer)[reg];
            });
        }
        if (hasTx)
        {
            model->SetFixedBits(tx + 0x04, Bit(22) | Bit(23), 0);
            // DDS ready.
            model->SetFixedBits(tx + 0x54, Bit(0), Bit(0));
            model->OnRead(tx + 0x20, [loopBack](uint32_t stored) {
                // With nothing queued the register reads its last stored value instead of waiting.
                // Otherwise each read takes one word, in the order written.
                if (loopBack->empty())
                    return stored;
                uint32_t value = loopBack->front();
                loopBack->pop_front();
                return value;
            });
        }
        // Ports joined to a real stream get a further set of registers here, after the plain
        // receive and transmit handlers have been installed.
        if (Streamed(sub, port.m_DriverPort))
            AddStreamRegisters(*model, sub, port, rx, hasRx, tx, hasTx);
        if (hasRx)
            AddBbFrameRegisters(*model, sub, port, rx);
        auto memless = m_Memless.find(StreamKey(sub, port.m_DriverPort));
        // A memoryless receiver is modelled only if the port names both its receive and its DMA
        // block. The counter sits in the DMA block, but the enable bit it depends on is in the
        // receive block.
        if (memless != m_Memless.end() && hasRx && blockOf(port, "REGISTERS_DMA", block))
        {
            // The transfer count follows the records written; the receive
            // block (enable in bit 0 of +8) detects 188-byte packets (code
            // 2 in bits 1-2 of +12).
            std::shared_ptr<EmuOrbMemless> receiver = memless->second;
            model->OnRead(block + 0x34, [model, receiver, rx](uint32_t) {
                return receiver->TransferCount((model->Peek(rx + 8) & 1) != 0);
            });
            // Mask 0x6 selects bits 1-2, and code 2 shifted up by one gives the value 0x4.
            model->SetFixedBits(rx + 12, 0x6, 0x4);
        }
        if (blockOf(port, "REGISTERS_MOD", block))
        {
            // Filter coefficients: control register 0x4C (bit 0 ready),
            // data register 0x50. Command k + 4 restarts the data pointer,
            // k + 2 stores the written words as set k, k + 10 loads set k for
            // reading.
            struct Coefs
            {
                // One object holds the state of both tables of this modulator: stored filter sets,
                // words written but not yet stored, words queued for reading, and the I/Q map.
                std::map<uint32_t, std::vector<uint32_t>> m_Sets;
                std::vector<uint32_t> m_Staged;
                std::deque<uint32_t> m_Read;
                std::map<uint32_t, uint32_t> m_IqMap;
            };
            auto coefs = std::make_shared<Coefs>();
            uint32_t mod = block;
            model->SetFixedBits(mod + 0x4C, Bit(0), Bit(0));
            // Storing set 3 takes the writes 0x34 to restart, the coefficients one by one to the
            // data register, and 0x32 to keep them. Writing 0x3A then queues the set for reading
            // back.
            model->OnWrite(mod + 0x4C, [coefs](uint32_t, uint32_t value) {
                uint32_t set = (value >> 4) & 7;
                switch (value & 0xF)
                {
                // A restart clears both directions, whatever set number it carries. Storing a set
                // does not clear the staged words, so without a restart the next set would begin
                // with the words of the previous one.
                case 4:
                    coefs->m_Staged.clear();
                    coefs->m_Read.clear();
                    break;
                case 2:
                    coefs->m_Sets[set] = coefs->m_Staged;
                    break;
                case 10:
                    // Reading takes words from a copy, so the stored set stays whole and can be
                    // loaded again. A set that was never stored loads as empty, and the data
                    // register then reads its last written value.
                    coefs->m_Read.assign(coefs->m_Sets[set].begin(), coefs->m_Sets[set].end());
                    break;
                default:
                    break;
                }
                return value;
            });
            model->OnWrite(mod + 0x50, [coefs](uint32_t, uint32_t value) {
                coefs->m_Staged.push_back(value);
                return value;
            });
            model->OnRead(mod + 0x50, [coefs](uint32_t stored) {
                if (coefs->m_Read.empty())
                    return stored;
                uint32_t value = coefs->m_Read.front();
                coefs->m_Read.pop_front();
                return value;
            });
            // I/Q mapping table: control 0x44 (bit 0 ready), data 0x48;
            // i x 16 + 2 stores the data word as point i, i x 16 + 10 loads
            // point i into the data register.
            model->SetFixedBits(mod + 0x44, Bit(0), Bit(0));
            model->OnWrite(mod + 0x44, [coefs, model, mod](uint32_t, uint32_t value) {
                // 0x52 stores point 5 and 0x5A loads it. The store takes whatever the data
                // register holds at that moment, so the data has to be written before the control
                // word. A point that was never stored loads as 0.
                uint32_t index = value >> 4;
                if ((value & 0xF) == 2)
                    coefs->m_IqMap[index] = model->Peek(mod + 0x48);
                else if ((value & 0xF) == 10)
                    model->Poke(mod + 0x48, coefs->m_IqMap[index]);
                return value;
            });
        }
        if (blockOf(port, "REGISTERS_RF", block))
        {
            // AD9129 serial access (0x34): ready in bit 18; bit 16 starts an
            // access to register bits 14-8, bit 15 makes it a read whose data
            // lands in bits 7-0; bit 17 resets the DAC.
            auto dac = std::make_shared<std::map<uint32_t, uint32_t>>();
            model->SetFixedBits(block + 0x34, Bit(18), Bit(18));
            model->OnWrite(block + 0x34, [dac](uint32_t stored, uint32_t value) {
                // Writing 0x10A55 puts 0x55 into DAC register 0x0A. Writing 0x18A00 then reads it:
                // bits 15 and 16 are set, the address is again 0x0A, and 0x55 appears in the low
                // byte.
                uint32_t reg = (value >> 8) & 0x7F;
                // Reset is tested first, so a word that carries both reset and an access only
                // resets. All DAC registers read 0 afterwards until they are written again.
                if (value & Bit(17))
                    dac->clear();
                else if ((value & Bit(16)) && (value & Bit(15)))
                    return (stored & ~0xFFu) | ((*dac)[reg] & 0xFF);
                else if (value & Bit(16))
                    (*dac)[reg] = value & 0xFF;
                // The start, read and reset bits act once and are not kept, so the register does
                // not show an access still under way.
                return value & ~(Bit(15) | Bit(16) | Bit(17));
            });
            // AD9789 serial access (0x50) ready in bit 0; DAC IF reset
            // detection (0x30 bit 5) is cleared by writing 1.
            model->SetFixedBits(block + 0x50, Bit(0), Bit(0));
            model->OnWrite(block + 0x30, [](uint32_t stored, uint32_t value) {
                // Every bit except 5 takes the written value. With 0x20 stored, writing 0x01 gives
                // 0x21, because the flag survives; writing 0x21 gives 0x01, because the flag is
                // cleared.
                uint32_t kept = (value & ~Bit(5)) | (stored & Bit(5));
                return (value & Bit(5)) ? (kept & ~Bit(5)) : kept;
            });
            // An RF DAC's interface comes out of power-up reset: the flag
            // is set until the host clears it.
            auto pll = port.m_Properties.find("MOD_HW_RFPLL");
            // The property is compared as text, so only the decimal spelling 112 matches and the
            // same number in hexadecimal would not.
            if (pll != port.m_Properties.end() && pll->second == "112")
                model->Poke(block + 0x30, Bit(5));
        }
        if (blockOf(port, "REGISTERS_SPI", block))
        {
            // Never busy; the I/O update bit clears itself; the bytes sent
            // to the DDS are kept for tests.
            model->SetFixedBits(block + 0x04, Bit(0), 0);
            model->SetFixedBits(block + 0x00, Bit(3), 0);
            model->LogWrites(block + 0x08);
            // The DDS model is added only for ports that both transmit and take part in a stream;
            // on other ports the bytes sent to the DDS are only logged.
            if (hasTx && Streamed(sub, port.m_DriverPort))
                AddDdsModel(*model, sub, port.m_DriverPort, block);
        }
        if (blockOf(port, "REGISTERS_ADC", block))
        {
            // ADC SPI never busy; addresses and data written kept for tests.
            model->SetFixedBits(block + 0x30, Bit(8), 0);
            model->LogWrites(block + 0x30);
            model->LogWrites(block + 0x34);
            // The converter is locked to its input.
            model->SetFixedBits(block + 0x40, Bit(0), Bit(0));
        }
        if (blockOf(port, "REGISTERS_RPM", block))
            EmuOrbRpm::AddTo(*model, block);
        if (blockOf(port, "REGISTERS_GPS", block))
        {
            // Writing 0xF into the 1PPS error count (bits 4-7) clears it.
            model->OnWrite(block + 0x04, [](uint32_t stored, uint32_t value) {
                // With 0x35 stored, writing 0x12 gives 0x32: the low bits are replaced and the
                // error count of 3 stays. Writing 0xF2 gives 0x02. Only the full value 0xF in the
                // field clears the count.
                uint32_t kept = (value & ~0xF0u) | (stored & 0xF0u);
                return ((value >> 4) & 0xF) == 0xF ? (kept & ~0xF0u) : kept;
            });
            // The GPS time: nanoseconds within the host's UTC second; the
            // guard word counts the seconds, so it changes when the time
            // word wraps.
            model->OnRead(block + 0x08, [](uint32_t) { return static_cast<uint32_t>(EmuClock::NanosecondsInSecond()); });
            model->OnRead(block + 0x0C, [](uint32_t) { return static_cast<uint32_t>(EmuClock::UtcSeconds()); });
        }
    }
    // Features add their registers after the port blocks, once for each instance, so the handlers
    // above are already in place when they run.
    for (const auto& feature : m_Features)
        feature->AddRegisters(*model, sub);
}

// Gives the caller the instance's own window, not a copy, so files opened on the same instance see
// each other's register writes. The mapping must begin at offset 0 and may be smaller than the
// window but not larger. Errors are returned as errno values here, unlike in HandleRequest, which
// sets errno and returns -1. Cards with the legacy driver files offer no mapping.
int EmuOrbCard::Map(EmuOpenFile& file, size_t size, off_t offset, std::shared_ptr<IXpEmuWindow>& window)
{
    if (m_Legacy || offset != 0 || size == 0 || size > m_WindowSize)
        return EINVAL;
    window = m_Instances[static_cast<size_t>(file.Instance())].m_Window;
    return 0;
}

//-----------------------------------------------------------------------------
// Requests

int EmuOrbCard::HandleRequest(EmuOpenFile& file, unsigned long code, void* argument)
{
    Req req;
    req.m_pFile = &file;
    req.m_Code = static_cast<unsigned>(code);
    req.m_pBuf = static_cast<uint8_t*>(argument);
    req.m_Header = OrbIoctlType(req.m_Code) == ORB_IOCTL_TYPE_HEADER;

    // The full-width code is checked because m_Code keeps only its lower 32 bits, and a wider code
    // could otherwise pass for a known request. A legacy card knows a single request, the old
    // driver-version one.
    if (code > 0xFFFFFFFFul || (OrbIoctlType(req.m_Code) != ORB_IOCTL_TYPE_PLAIN && !req.m_Header) ||
        (m_Legacy && code != ORB_IOCTL_GET_DRIVER_VERSION_OLD))
    {
        errno = ENOTTY;
        return -1;
    }
    int failure = 0;
    // A false result means that the request has already been decided. Its failure value is
    // returned as it is and does not pass through the status conversion at the end.
    if (!req.Start(code != ORB_IOCTL_UNREGISTER_EVENTS, failure))
        return failure;

    int result;
    switch (req.m_Code)
    {
    case ORB_IOCTL_GET_DEV_INFO:
    case ORB_IOCTL_GET_DEV_INFO2:
    case ORB_IOCTL_GET_DEV_INFO3:
    case ORB_IOCTL_GET_DEV_INFO4: result = DevInfo(req); break;
    case ORB_IOCTL_GET_DRIVER_VERSION:
    case ORB_IOCTL_GET_DRIVER_VERSION_OLD: result = DriverVersion(req, false); break;
    case ORB_IOCTL_GET_NW_DRIVER_VERSION: result = DriverVersion(req, true); break;
    case ORB_IOCTL_GET_PROPERTY: result = Property(req, false); break;
    case ORB_IOCTL_GET_STR_PROPERTY: result = Property(req, true); break;
    case ORB_IOCTL_GET_TABLE: result = Table(req); break;
    case ORB_IOCTL_VPD_CMD: result = Vpd(req); break;
    case ORB_IOCTL_I2C_CMD: result = I2c(req); break;
    case ORB_IOCTL_GET_ADDRESS_REGS: result = AddressRegs(req, false); break;
    case ORB_IOCTL_RELEASE_ADDRESS_REGS: result = AddressRegs(req, true); break;
    case ORB_IOCTL_GET_EVENT:
    case ORB_IOCTL_REGISTER_EVENTS:
    case ORB_IOCTL_UNREGISTER_EVENTS: result = Events(req); break;
    case ORB_IOCTL_DMA_READ: result = Dma(req, true); break;
    case ORB_IOCTL_DMA_WRITE: result = Dma(req, false); break;
    case ORB_IOCTL_SHARED_BUF_CMD: result = SharedBuffer(req); break;
    case ORB_IOCTL_GET_IOCONFIG: result = GetIoConfigReq(req); break;
    case ORB_IOCTL_SET_IOCONFIG: result = SetIoConfigReq(req); break;
    case ORB_IOCTL_GEN_CMD: result = General(req); break;
    case ORB_IOCTL_TX_CMD: result = Transmit(req); break;
    case ORB_IOCTL_RX_CMD: result = Receive(req); break;
    case ORB_IOCTL_NW_CMD: result = Network(req); break;
    case ORB_IOCTL_NWTX_CMD: result = NetworkChannel(req, true); break;
    case ORB_IOCTL_NWRX_CMD: result = NetworkChannel(req, false); break;
    case ORB_IOCTL_MATRIX_CMD: result = Matrix(req); break;
    case ORB_IOCTL_RS422_CMD: result = Rs422(req); break;
    case ORB_IOCTL_SDIAV_CMD: result = SdiAv(req); break;
    case ORB_IOCTL_ENDEC_CMD: result = EnDec(req); break;
    case ORB_IOCTL_VEXOR_CMD: result = EMU_ST_NOT_SUPPORTED; break;
    case ORB_IOCTL_SPIMF_CMD: result = SpiMf(req); break;
    case ORB_IOCTL_PROGITF_CMD: result = ProgItf(req); break;
    case ORB_IOCTL_MULTIMOD_CMD: result = MultiMod(req); break;
    case ORB_IOCTL_HDMI_TX_CMD: result = Hdmi(req); break;
    case ORB_IOCTL_REBOOT_FIRMWARE:
    case ORB_IOCTL_SET_MEMTEST_MODE:
    case ORB_IOCTL_GET_GENLOCK_STATE:
    case ORB_IOCTL_VCXO_CMD:
    case ORB_IOCTL_GET_DEV_SUBTYPE: result = Misc(req); break;
    default: result = EMU_ST_NOT_SUPPORTED; break;
    }
    // Positive values are driver status codes and become a failed call through EmuFail. Zero is
    // success, and a negative value goes back unchanged. A handler must therefore never return a
    // positive byte count as its result.
    return result > 0 ? EmuFail(result) : result;
}

int EmuOrbCard::NeedIn(Req& req, size_t size)
{
    return req.NeedIn(size);
}

int EmuOrbCard::Reply(Req& req, const void* data, size_t size)
{
    return req.Reply(data, size);
}

// Finds a port's changeable state and creates it on first use. Because this can insert into
// m_PortStates, callers hold m_Mutex, and the function takes no lock itself. Ports that the
// description does not have are refused first, so a bad request cannot leave an entry behind.
EmuOrbCard::PortState* EmuOrbCard::Port(int sub, int driverPort)
{
    if (!ValidPort(sub, driverPort))
        return nullptr;
    return &m_PortStates[{sub, driverPort}];
}

bool EmuOrbCard::ValidPort(int sub, int driverPort) const
{
    return FindPort(sub, driverPort) != nullptr;
}

// False both for a port without the capability and for a port that does not exist. Callers that
// answer the two cases differently ask ValidPort as well.
bool EmuOrbCard::PortHasCap(int sub, int driverPort, const char* cap) const
{
    const EmuPort* port = FindPort(sub, driverPort);
    return port != nullptr && port->m_Caps.count(cap) != 0;
}

//-----------------------------------------------------------------------------
// Identity and property store

int EmuOrbCard::DevInfo(Req& req)
{
    // The four requests differ in the layout they expect, so the request code decides which form
    // is sent.
    int form = req.m_Code == ORB_IOCTL_GET_DEV_INFO4 ? 4
             : req.m_Code == ORB_IOCTL_GET_DEV_INFO3 ? 3
             : req.m_Code == ORB_IOCTL_GET_DEV_INFO2 ? 2 : 1;
    // A card set to form 2 answers forms 1 and 2 and reports "not supported" for 3 and 4.
    if (form > m_DevInfoForm)
        return EMU_ST_NOT_SUPPORTED;
    if (form == 1)
    {
        _OrbIoctlGetDevInfoOutput info = {};
        info.m_DeviceId = m_PciIds[0];
        info.m_VendorId = m_PciIds[1];
        info.m_SubVendorId = m_PciIds[2];
        info.m_SubSystemId = m_PciIds[3];
        info.m_PciBusNumber = m_Bus;
        info.m_SlotNumber = m_Slot;
        info.m_TypeNumber = static_cast<uint32_t>(m_TypeNumber);
        info.m_IdentityWord = m_IdentityWord;
        info.m_FirmwareVersion = static_cast<uint32_t>(FirmwareVersion());
        info.m_FirmwareVariant = static_cast<uint32_t>(FirmwareVariant());
        info.m_Serial = static_cast<uint64_t>(m_Serial);
        return Reply(req, &info, sizeof(info));
    }
    _OrbIoctlGetDevInfoOutput4 info = {};
    info.m_DeviceId = m_PciIds[0];
    info.m_VendorId = m_PciIds[1];
    info.m_SubVendorId = m_PciIds[2];
    info.m_SubSystemId = m_PciIds[3];
    info.m_PciBusNumber = m_Bus;
    info.m_SlotNumber = m_Slot;
    info.m_TypeNumber = static_cast<uint32_t>(m_TypeNumber);
    info.m_SubDvcIndex = static_cast<uint32_t>(req.Sub());
    info.m_IdentityWord = m_IdentityWord;
    info.m_FirmwareVersion = static_cast<uint32_t>(FirmwareVersion());
    info.m_FirmwareVariant = static_cast<uint32_t>(FirmwareVariant());
    // Forms 2 to 4 are filled in the same structure. What an older form does not carry is zeroed
    // here or cut off by the shorter reply size of form 2.
    info.m_Word36 = form == 4 ? m_Word36 : 0;
    info.m_Serial = static_cast<uint64_t>(m_Serial);
    for (int i = 0; i < 4; ++i)
        info.m_Words48[i] = m_InfoWords[i];
    if (form == 3)
        info.m_Words48[2] = 0;      // bytes 56-59 carry nothing in this form
    return Reply(req, &info, form == 2 ? ORB_DEV_INFO2_SIZE : sizeof(info));
}

// One handler serves both drivers because the reply has the same four numbers; only the source
// array differs.
int EmuOrbCard::DriverVersion(Req& req, bool network)
{
    if (network && !m_HasNwDriver)
        return EMU_ST_NOT_SUPPORTED;
    _OrbIoctlGetDriverVersionOutput version;
    const int32_t* source = network ? m_NwDriverVersion : m_DriverVersion;
    version.m_Major = source[0];
    version.m_Minor = source[1];
    version.m_BugFix = source[2];
    version.m_Build = source[3];
    return Reply(req, &version, sizeof(version));
}

// Looks a property up by name and sends it as text or as a number, depending on the request. Both
// kinds are stored as text in the description, so the numeric request parses the text at this
// point and fails with "invalid argument" if it is not a number.
int EmuOrbCard::Property(Req& req, bool text)
{
    NeedIn(req, sizeof(_OrbIoctlGetPropertyInput));
    _OrbIoctlGetPropertyInput input;
    std::memcpy(&input, req.m_In.data(), sizeof(input));
    bool valid = false;
    std::string name = NameField(req.m_In, offsetof(_OrbIoctlGetPropertyInput, m_Name),
                                 ORB_IOCTL_PROPERTY_NAME_SIZE, valid);
    if (!valid || name.empty())
        return EMU_ST_INVALID_ARG;
    // The type number may name another card, in which case the lookup below runs on that card's
    // description and not on this one.
    std::shared_ptr<const EmuCard> card = CardOfType(input.m_TypeNumber);
    if (!card)
        return EMU_ST_NOT_FOUND;
    // With type number -1 the instance comes from the opened file and the sub-device in the
    // request is ignored.
    int sub = input.m_TypeNumber == -1 ? req.Sub() : input.m_SubDvc;
    std::string value;
    int status = card->FindProperty(sub, input.m_PortIndex, name, value);
    if (status != 0)
        return status;
    if (text)
    {
        _OrbIoctlGetStrPropertyOutput output = {};
        // The terminating zero has to fit too. A value that is too long is refused, never
        // shortened.
        if (value.size() + 1 > sizeof(output.m_Str))
            return EMU_ST_BUF_TOO_SMALL;
        std::memcpy(output.m_Str, value.c_str(), value.size() + 1);
        return Reply(req, &output, sizeof(output));
    }
    int64_t number = 0;
    if (!EmuParseInt(value, number))
        return EMU_ST_INVALID_ARG;
    _OrbIoctlGetPropertyOutput output = {};
    output.m_Value = static_cast<uint64_t>(number);
    return Reply(req, &output, sizeof(output));
}

// Finds the table as Property finds its value, then sends a count followed by pairs of 64-bit
// numbers.
int EmuOrbCard::Table(Req& req)
{
    if (int status = NeedIn(req, sizeof(_OrbIoctlGetTableInput)))
        return status;
    _OrbIoctlGetTableInput input;
    std::memcpy(&input, req.m_In.data(), sizeof(input));
    bool valid = false;
    std::string name = NameField(req.m_In, offsetof(_OrbIoctlGetTableInput, m_Name),
                                 ORB_IOCTL_PROPERTY_NAME_SIZE, valid);
    if (!valid || name.empty())
        return EMU_ST_INVALID_ARG;
    std::shared_ptr<const EmuCard> card = CardOfType(input.m_TypeNumber);
    if (!card)
        return EMU_ST_NOT_FOUND;
    int sub = input.m_TypeNumber == -1 ? req.Sub() : input.m_SubDvc;
    EmuTable table;
    int status = card->FindTable(sub, input.m_PortIndex, name, table);
    if (status != 0)
        return status;
    // A table of 11 entries asked for with room for 4 sends 4 entries but reports 11, so the
    // caller can tell that it needs more room and ask again. Room for 0 entries returns the count
    // alone.
    size_t sent = std::min<size_t>(table.size(), input.m_MaxNumEntries);
    std::vector<uint8_t> output;
    // The count and a zero word fill the first 8 bytes, which is why the pairs begin at offset 8.
    Put<uint32_t>(output, 0, static_cast<uint32_t>(table.size()));
    Put<uint32_t>(output, 4, 0);
    for (size_t i = 0; i < sent; ++i)
    {
        Put<uint64_t>(output, 8 + ORB_TABLE_ENTRY_SIZE * i, table[i].first);
        Put<uint64_t>(output, 16 + ORB_TABLE_ENTRY_SIZE * i, table[i].second);
    }
    return Reply(req, output.data(), output.size());
}

int EmuOrbCard::Vpd(Req& req)
{
    std::vector<uint8_t> reply;
    int status = m_Vpd.Request(req.m_In, reply);
    // A request that leaves the reply empty ends with its status alone; success without data then
    // sends nothing back.
    return status != 0 || reply.empty() ? status : Reply(req, reply.data(), reply.size());
}

int EmuOrbCard::Misc(Req& req)
{
    InstanceState& instance = m_Instances[static_cast<size_t>(req.Sub())];
    switch (req.m_Code)
    {
    case ORB_IOCTL_GET_DEV_SUBTYPE:
    {
        _OrbIoctlGetDevSubTypeOutput output = {m_SubType};
        return Reply(req, &output, sizeof(output));
    }
    case ORB_IOCTL_REBOOT_FIRMWARE:
        NeedIn(req, sizeof(_OrbIoctlRebootFirmwareInput));
        // A reboot concerns the whole card, so the windows of all instances are reset and not just
        // the one the request came through. The streams follow once the registers are back in
        // their power-on state.
        for (InstanceState& each : m_Instances)
            each.m_Window->Reset();
        m_Streams->Reset();
        return 0;
    case ORB_IOCTL_SET_MEMTEST_MODE:
    {
        NeedIn(req, sizeof(_OrbIoctlMemTestModeInput));
        uint32_t mode = Get<uint32_t>(req.m_In, 0);
        if (mode > 1)
            return EMU_ST_INVALID_ARG;
        std::lock_guard<std::mutex> guard(m_Mutex);
        instance.m_MemTestMode = static_cast<int32_t>(mode);
        return 0;
    }
    case ORB_IOCTL_GET_GENLOCK_STATE:
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        _OrbIoctlGenlockStateOutput output = {instance.m_GenlockState, -1};
        return Reply(req, &output, sizeof(output));
    }
    case ORB_IOCTL_VCXO_CMD:
    {
        NeedIn(req, sizeof(_OrbIoctlVcxoInput));
        // Only command 0, which sets the value, exists; the value is kept in the instance and has
        // no effect on the clocks in this function.
        if (Get<uint32_t>(req.m_In, 0) != 0)
            return EMU_ST_NOT_SUPPORTED;
        std::lock_guard<std::mutex> guard(m_Mutex);
        instance.m_Vcxo = Get<int32_t>(req.m_In, 4);
        return 0;
    }
    default:
        return EMU_ST_NOT_SUPPORTED;
    }
}

//-----------------------------------------------------------------------------
// I2C, register window, events

int EmuOrbCard::I2c(Req& req)
{
    NeedIn(req, sizeof(_OrbIoctlCmdHdr));
    uint32_t command = Get<uint32_t>(req.m_In, 0);
    int port = Get<int32_t>(req.m_In, 4);
    // Port -1 stands for a bus that belongs to no port and is accepted beside the card's real
    // ports.
    if (port != -1 && !ValidPort(req.Sub(), port))
        return EMU_ST_INVALID_ARG;
    // The lock is keyed by instance and port, so two files that use the buses of different ports
    // do not hold each other up.
    uint64_t slot = EmuLockSlot(EMU_LOCK_I2C, req.Sub(), port);
    switch (command)
    {
    case ORB_I2C_CMD_LOCK:
        NeedIn(req, sizeof(_OrbIoctlI2cLockInput));
        // Waits for the bus at most as long as the time-out in the request, and reports the
        // time-out as a status. The lock is held by the file, not by the calling thread.
        return req.m_pFile->Locks().Lock(slot, Get<int32_t>(req.m_In, 8)) ? 0 : EMU_ST_TIMEOUT;
    case ORB_I2C_CMD_UNLOCK:
        req.m_pFile->Locks().Unlock(slot);
        return 0;
    case ORB_I2C_CMD_READ:
    case ORB_I2C_CMD_WRITE:
    {
        NeedIn(req, sizeof(_OrbIoctlI2cTransferInput));
        int address = Get<int32_t>(req.m_In, 8);
        int length = Get<int32_t>(req.m_In, 12);
        // The length is checked before it is used to size buffers; a negative number converted to
        // size_t would ask for an enormous one.
        if (length < 0 || length > ORB_I2C_MAX_LENGTH)
            return EMU_ST_INVALID_ARG;
        if (command == ORB_I2C_CMD_WRITE)
        {
            NeedIn(req, sizeof(_OrbIoctlI2cTransferInput) + static_cast<size_t>(length));
            return I2cTransfer(req.Sub(), port, address, false, &req.m_In[16], length);
        }
        std::vector<uint8_t> output(ORB_VPD_REPLY_HDR_SIZE + static_cast<size_t>(length), 0);
        if (int status = I2cTransfer(req.Sub(), port, address, true, &output[4], length))
            return status;
        return Reply(req, output.data(), output.size());
    }
    case ORB_I2C_CMD_WRITE_READ:
    {
        NeedIn(req, sizeof(_OrbIoctlI2cWriteReadInput));
        int writeLength = Get<int32_t>(req.m_In, 16);
        int readLength = Get<int32_t>(req.m_In, 20);
        if (writeLength < 0 || writeLength > ORB_I2C_MAX_LENGTH || readLength < 0 || readLength > ORB_I2C_MAX_LENGTH)
            return EMU_ST_INVALID_ARG;
        NeedIn(req, sizeof(_OrbIoctlI2cWriteReadInput) + static_cast<size_t>(writeLength));
        // The write comes first, as on a device whose register number has to be sent before its
        // contents can be read. The two halves have separate addresses at bytes 8 and 12. If the
        // write fails, the read is not attempted and no reply is sent.
        if (int status = I2cTransfer(req.Sub(), port, Get<int32_t>(req.m_In, 8), false, &req.m_In[24], writeLength))
            return status;
        std::vector<uint8_t> output(4 + static_cast<size_t>(readLength), 0);
        if (int status = I2cTransfer(req.Sub(), port, Get<int32_t>(req.m_In, 12), true, &output[4], readLength))
            return status;
        return Reply(req, output.data(), output.size());
    }
    default:
        return EMU_ST_NOT_SUPPORTED;
    }
}

// The per-file record of the mapped register window.
namespace {
// Remembers, for one open file, the address at which the process mapped the registers; 0 means
// that nothing is mapped.
class OrbFileState : public EmuFileState
{
public:
    uint64_t m_WindowAddress = 0;
};
} // namespace

// Keeps the books on a mapping that the caller makes and removes itself. Getting stores the
// caller's address and repeats it in the reply. Releasing returns the stored address once and
// forgets it, so a second release replies with zeros. Nothing is mapped or unmapped here.
int EmuOrbCard::AddressRegs(Req& req, bool release)
{
    NeedIn(req, release ? 8 : sizeof(_OrbIoctlAddressRegsInput));
    if (Get<int32_t>(req.m_In, 0) != 0 || Get<int32_t>(req.m_In, 4) != 1)
        return EMU_ST_INVALID_ARG;
    std::unique_ptr<EmuFileState>& state = req.m_pFile->State();
    // The record is created at the first such request of a file, and later ones find it again. The
    // cast below relies on this being the only type stored as the file's state.
    if (!state)
        state.reset(new OrbFileState);
    OrbFileState& file = static_cast<OrbFileState&>(*state);
    _OrbIoctlAddressRegsOutput output = {};
    std::lock_guard<std::mutex> guard(m_Mutex);
    if (release)
    {
        // Nothing mapped: nothing for the caller to unmap.
        if (file.m_WindowAddress != 0)
            output = {ORB_ADDRESS_REGS_KIND_USER_MAP, m_WindowSize, file.m_WindowAddress};
        file.m_WindowAddress = 0;
    }
    else
    {
        // The caller maps the window itself and then tells its address.
        file.m_WindowAddress = Get<uint64_t>(req.m_In, 8);
        output = {ORB_ADDRESS_REGS_KIND_USER_MAP, m_WindowSize, file.m_WindowAddress};
    }
    return Reply(req, &output, sizeof(output));
}

int EmuOrbCard::Events(Req& req)
{
    if (req.m_Code == ORB_IOCTL_REGISTER_EVENTS || req.m_Code == ORB_IOCTL_UNREGISTER_EVENTS)
        return EmuRegisterEvents(req, req.m_Code == ORB_IOCTL_UNREGISTER_EVENTS);
    return EmuGetEvent(req);
}

//-----------------------------------------------------------------------------
// Data transfer

void EmuOrbCard::FillReceiveData(int sub, int driverPort, uint8_t* data, size_t size) const
{
    auto it = m_RxPhases.find({sub, driverPort});
    // Reserves the whole range in one step, so two readers at once get adjoining pieces and not
    // the same bytes. A port without a position starts from 0 on each call.
    uint64_t position = it == m_RxPhases.end() ? 0 : it->second->fetch_add(size);
    for (size_t i = 0; i < size; ++i)
        data[i] = NullPacketByte(position + i);
}

// Moves one transfer directly to or from the caller's memory. The data comes from the first source
// that applies: a joined stream, baseband frames (reads only), or the endless null packets.
// Statistics and the count register are updated after the data, so a stream transfer that fails
// leaves both unchanged.
int EmuOrbCard::Dma(Req& req, bool read)
{
    NeedIn(req, sizeof(_OrbIoctlDmaInput));
    _OrbIoctlDmaInput input;
    std::memcpy(&input, req.m_In.data(), sizeof(input));
    const EmuPort* port = FindPort(req.Sub(), input.m_PortIndex);
    // A zero-length transfer is valid and may come with a null address; it still counts as a
    // transfer in the statistics below.
    if (port == nullptr || input.m_Length < 0 || (input.m_BufferAddress == 0 && input.m_Length > 0))
        return EMU_ST_INVALID_ARG;
    uint8_t* buffer = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(input.m_BufferAddress));
    if (Streamed(req.Sub(), input.m_PortIndex))
    {
        if (int status = StreamDma(req, input.m_PortIndex, read, buffer, input.m_Length))
            return status;
    }
    else if (std::shared_ptr<EmuBbFrames> frames = read ? BbFrames(req.Sub(), input.m_PortIndex) : nullptr)
    {
        const size_t count = static_cast<size_t>(input.m_Length);
        const size_t taken = frames->Take(buffer, count);
        // The frame source may have less than was asked for. The rest is zeroed, so the caller's
        // old memory contents do not pass for received data.
        std::memset(buffer + taken, 0, count - taken);
    }
    else if (read)
        FillReceiveData(req.Sub(), input.m_PortIndex, buffer, static_cast<size_t>(input.m_Length));
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        PortState& state = m_PortStates[{req.Sub(), input.m_PortIndex}];
        // The three words are the length of the last transfer, the number of transfers and the
        // total bytes. Transfers of 1000 and 500 bytes leave 500, 2 and 1500. The lock is taken
        // only now, so other requests are not held up while the data moves.
        state.m_DmaStats[0] = static_cast<uint64_t>(input.m_Length);
        state.m_DmaStats[1] += 1;
        state.m_DmaStats[2] += static_cast<uint64_t>(input.m_Length);
    }
    auto dma = port->m_Properties.find("REGISTERS_DMA");
    int64_t block = 0;
    if (dma != port->m_Properties.end() && EmuParseInt(dma->second, block))
        m_Instances[static_cast<size_t>(req.Sub())].m_Window->Poke(static_cast<uint32_t>(block) + 0x34,
                                                                   static_cast<uint32_t>(input.m_Length));
    // Only reads reply with a byte count; a write reports success without data.
    if (!read)
        return 0;
    uint32_t count = static_cast<uint32_t>(input.m_Length);
    return Reply(req, &count, sizeof(count));
}

// Records which of the caller's buffers belong to a port and fills them on request. A buffer is
// identified by its channel index and channel type together. The memory stays the caller's: only
// its address and size are kept, so it must remain usable until the buffer is freed.
int EmuOrbCard::SharedBuffer(Req& req)
{
    NeedIn(req, ORB_SHBUF_FREE_SIZE);
    uint32_t command = Get<uint32_t>(req.m_In, 0);
    int port = Get<int32_t>(req.m_In, 4);
    int32_t index = Get<int32_t>(req.m_In, 8);
    int32_t type = Get<int32_t>(req.m_In, 12);
    std::unique_lock<std::mutex> guard(m_Mutex);
    PortState* state = Port(req.Sub(), port);
    if (state == nullptr)
        return EMU_ST_INVALID_ARG;
    std::vector<SharedBuf>& buffers = state->m_SharedBufs;
    auto find = [&](int32_t channel, int32_t kind) {
        for (auto it = buffers.begin(); it != buffers.end(); ++it)
            if (it->m_ChannelIndex == channel && it->m_ChannelType == kind)
                return it;
        return buffers.end();
    };
    switch (command)
    {
    case ORB_SHBUF_CMD_ALLOC:
    {
        NeedIn(req, sizeof(_OrbIoctlSharedBufInput));
        uint64_t address = Get<uint64_t>(req.m_In, 32);
        int32_t size = Get<int32_t>(req.m_In, 40);
        if (address == 0 || size <= 0)
            return EMU_ST_INVALID_ARG;
        // A second allocation for the same index and type is refused, since a later free could not
        // tell the two apart.
        if (find(index, type) != buffers.end())
            return EMU_ST_IN_USE;
        buffers.push_back({index, type, Get<int32_t>(req.m_In, 24),
                           reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address)), size});
        return 0;
    }
    case ORB_SHBUF_CMD_FREE:
    {
        auto it = find(index, type);
        if (it == buffers.end())
            return EMU_ST_NOT_FOUND;
        buffers.erase(it);
        // Freeing also stops a memoryless receiver, which would otherwise go on writing into
        // memory that the caller may be about to release.
        if (EmuOrbMemless* memless = Memless(req.Sub(), port))
            memless->Stop();
        return 0;
    }
    case ORB_SHBUF_CMD_READ:
    case ORB_SHBUF_CMD_WRITE:
    {
        // The port's buffer given at allocation.
        NeedIn(req, ORB_SHBUF_RW_SIZE);
        int32_t offset = Get<int32_t>(req.m_In, 24);
        int32_t length = Get<int32_t>(req.m_In, 28);
        if (buffers.empty())
            return EMU_ST_NOT_FOUND;
        const SharedBuf& buffer = buffers.front();
        // The sum is formed in 64 bits. Two large 32-bit values could otherwise overflow to a
        // negative number and pass the check against the buffer size.
        if (offset < 0 || length < 0 || static_cast<int64_t>(offset) + length > buffer.m_Size)
            return EMU_ST_INVALID_ARG;
        uint8_t* data = buffer.m_pBuffer + offset;
        // The address has been worked out, so the lock is released before the data is filled in or
        // the receiver started, neither of which needs the port's state.
        guard.unlock();
        // A memoryless receiver writes its records into the buffer from now on.
        if (EmuOrbMemless* memless = Memless(req.Sub(), port))
        {
            if (command == ORB_SHBUF_CMD_READ)
                memless->Start(data, length);
            return 0;
        }
        if (command == ORB_SHBUF_CMD_READ)
            FillReceiveData(req.Sub(), port, data, static_cast<size_t>(length));
        return 0;
    }
    default:
        return EMU_ST_NOT_SUPPORTED;
    }
}

//-----------------------------------------------------------------------------
// I/O configuration

int EmuOrbCard::GetIoConfigReq(Req& req)
{
    std::vector<uint8_t> reply;
    int status = IoConfigGetRequest(req.Sub(), req.m_In, reply);
    return status != 0 ? status : Reply(req, reply.data(), reply.size());
}

// The decoding and the all-or-nothing rule sit in IoConfigSetRequest; this passes on the instance
// and the raw input and returns the status unchanged.
int EmuOrbCard::SetIoConfigReq(Req& req)
{
    return IoConfigSetRequest(req.Sub(), req.m_In);
}

//-----------------------------------------------------------------------------
// Exclusive access

int EmuOrbCard::Exclusive(EmuOpenFile& file, EmuLockKind kind, int index, uint32_t sub, bool check)
{
    // The slot combines the kind of access, the instance and the index, so exclusive access to a
    // port and to its encoder are separate locks.
    uint64_t slot = EmuLockSlot(kind, file.Instance(), index);
    EmuLockHandle& locks = file.Locks();
    switch (sub)
    {
    case ORB_EXCL_ACQUIRE:
        return locks.TryLock(slot) ? 0 : EMU_ST_IN_USE;
    case ORB_EXCL_RELEASE:
        locks.Unlock(slot);
        return 0;
    case ORB_EXCL_PROBE:
        // A probe tells only whether somebody else is in the way: it succeeds both for the holder
        // and when nobody holds the slot. The check below separates those two cases.
        return locks.HeldByOther(slot) ? EMU_ST_IN_USE : 0;
    case ORB_EXCL_CHECK:
        // Only the programming interface passes true here. Ports and encoders answer "not
        // supported" to this sub-command.
        if (!check)
            return EMU_ST_NOT_SUPPORTED;
        if (locks.Holds(slot))
            return 0;
        return locks.HeldByOther(slot) ? EMU_ST_IN_USE : EMU_ST_EXCL_ACCESS_REQD;
    default:
        return EMU_ST_NOT_SUPPORTED;
    }
}

int EmuOrbCard::ProgItf(Req& req)
{
    if (int status = NeedIn(req, sizeof(_OrbIoctlExclAccessInput)))
        return status;
    if (Get<uint32_t>(req.m_In, 0) != 0)
        return EMU_ST_NOT_SUPPORTED;
    return Exclusive(*req.m_pFile, EMU_LOCK_PROGITF, Get<int32_t>(req.m_In, 4), Get<uint32_t>(req.m_In, 8), true);
}

int EmuOrbCard::SpiMf(Req& req)
{
    if (int status = NeedIn(req, sizeof(_OrbIoctlCmdHdr)))
        return status;
    // No SPI master flash on this card.
    return EMU_ST_NOT_FOUND;
}

//-----------------------------------------------------------------------------
// Command families of a port

int EmuOrbCard::General(Req& req)
{
    if (int status = NeedIn(req, sizeof(_OrbIoctlCmdHdr)))
        return status;
    uint32_t command = Get<uint32_t>(req.m_In, 0);
    int port = Get<int32_t>(req.m_In, 4);
    // Port -1 is let through because some of these commands concern the card as a whole. Those
    // that need a real port refuse it in their own case.
    if (port != -1 && !ValidPort(req.Sub(), port))
        return EMU_ST_INVALID_ARG;
    InstanceState& instance = m_Instances[static_cast<size_t>(req.Sub())];
    switch (command)
    {
    case ORB_GEN_CMD_EXCL_ACCESS:
        if (int status = NeedIn(req, sizeof(_OrbIoctlExclAccessInput)))
            return status;
        return Exclusive(*req.m_pFile, EMU_LOCK_PORT, port, Get<uint32_t>(req.m_In, 8), false);
    case ORB_GEN_CMD_TARGET_ID:
    {
        // Every port is its own target.
        _OrbIoctlTargetIdOutput output = {0, port};
        return Reply(req, &output, sizeof(output));
    }
    case ORB_GEN_CMD_GENREF_PROPS_GET:
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return Reply(req, instance.m_GenRef, sizeof(instance.m_GenRef));
    }
    case ORB_GEN_CMD_GENREF_PROPS_NOTIFY:
    {
        if (int status = NeedIn(req, 8 + sizeof(_OrbIoctlGenRefProps)))
            return status;
        // The state is the second of the six words, hence byte 12. It is checked before anything
        // is stored, so a refused notification leaves the old reference properties complete.
        int32_t state = Get<int32_t>(req.m_In, 12);
        if (state < 0 || state > 2)
            return EMU_ST_INVALID_ARG;
        std::lock_guard<std::mutex> guard(m_Mutex);
        for (int i = 0; i < 6; ++i)
            instance.m_GenRef[i] = Get<int32_t>(req.m_In, 8 + 4 * static_cast<size_t>(i));
        return 0;
    }
    case ORB_GEN_CMD_DETECTED_VIDSTD:
    {
        _OrbIoctlDetectedVidStdOutput output = {-1, 0, 0, 0};
        return Reply(req, &output, sizeof(output));
    }
    case ORB_GEN_CMD_LAST_DMA_STATS:
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        // Port -1 passed the check at the top but has no state, so it ends here as an invalid
        // argument. The figures are the ones that Dma keeps.
        PortState* state = Port(req.Sub(), port);
        if (state == nullptr)
            return EMU_ST_INVALID_ARG;
        return Reply(req, state->m_DmaStats, sizeof(state->m_DmaStats));
    }
    case ORB_GEN_CMD_AUDIO_CHAN_STATUS:
    {
        if (port == -1)
            return EMU_ST_INVALID_ARG;
        // The parentheses zero the structure, so the reply has a count of 0 and reports no audio
        // channels.
        std::unique_ptr<_OrbIoctlAudChanStatusOutput> output(new _OrbIoctlAudChanStatusOutput());
        return Reply(req, output.get(), sizeof(*output));
    }
    default:
        return EMU_ST_NOT_SUPPORTED;
    }
}

// Reads the command word and finds the port named beside it. Callers hold m_Mutex, because Port
// may create the state. Null stands both for input that is too short and for an unknown port, and
// the callers answer "invalid argument" to either.
EmuOrbCard::PortState* EmuOrbCard::CommandPort(Req& req, uint32_t& command)
{
    if (NeedIn(req, sizeof(_OrbIoctlCmdHdr)) != 0)
        return nullptr;
    command = Get<uint32_t>(req.m_In, 0);
    return Port(req.Sub(), Get<int32_t>(req.m_In, 4));
}

// Reads or clears a pair of flag words. Reading returns both. Clearing removes the bits of the
// request's mask from the second word only: with 5 stored there, mask 4 leaves 1. clearAt is the
// mask's byte offset, which is 8 for ports and 12 for network channels, whose channel number comes
// before it.
int EmuOrbCard::FlagPair(Req& req, int32_t* flags, bool clear, size_t clearAt)
{
    if (!clear)
        return Reply(req, flags, 2 * sizeof(int32_t));
    if (int status = NeedIn(req, clearAt + 4))
        return status;
    flags[1] &= ~Get<int32_t>(req.m_In, clearAt);
    return 0;
}

int EmuOrbCard::Transmit(Req& req)
{
    uint32_t command = 0;
    // A streamed port has its flags kept by the stream, so those two commands are answered before
    // m_Mutex is taken. Its other commands carry on to the common code below.
    if (NeedIn(req, sizeof(_OrbIoctlCmdHdr)) == 0 && Streamed(req.Sub(), Get<int32_t>(req.m_In, 4)))
    {
        command = Get<uint32_t>(req.m_In, 0);
        if (command == ORB_TX_CMD_FLAGS_GET || command == ORB_TX_CMD_FLAGS_CLEAR)
            return StreamFlags(req, Get<int32_t>(req.m_In, 4), true, command == ORB_TX_CMD_FLAGS_CLEAR);
    }
    std::lock_guard<std::mutex> guard(m_Mutex);
    PortState* state = CommandPort(req, command);
    if (state == nullptr)
        return EMU_ST_INVALID_ARG;
    switch (command)
    {
    case ORB_TX_CMD_FLAGS_GET:
    case ORB_TX_CMD_FLAGS_CLEAR:
        return FlagPair(req, state->m_TxFlags, command == ORB_TX_CMD_FLAGS_CLEAR, 8);
    case ORB_TX_CMD_FAILSAFE_CONFIG:
        NeedIn(req, 16);
        state->m_FailsafeEnable = Get<int32_t>(req.m_In, 8) != 0;
        state->m_FailsafeTimeout = Get<int32_t>(req.m_In, 12);
        // Configuring counts as a sign of life; otherwise a newly enabled failsafe would be
        // measured from an old time and could report a time-out at once.
        state->m_AliveTime = std::chrono::steady_clock::now();
        return 0;
    case ORB_TX_CMD_FAILSAFE_ALIVE:
        state->m_AliveTime = std::chrono::steady_clock::now();
        return 0;
    case ORB_TX_CMD_FAILSAFE_INFO:
    {
        // Alive while the last sign of life is younger than the time-out.
        auto age = std::chrono::steady_clock::now() - state->m_AliveTime;
        // With a time-out of 500 ms the port still counts as alive 500 ms after the last sign of
        // life, but no longer at 501. A disabled failsafe always reads alive, and a negative
        // time-out is treated as 0.
        bool alive = !state->m_FailsafeEnable ||
                     age <= std::chrono::milliseconds(std::max(0, state->m_FailsafeTimeout));
        _OrbIoctlFailsafeInfoOutput output = {state->m_FailsafeEnable, state->m_FailsafeTimeout, alive ? 1 : 0};
        return Reply(req, &output, sizeof(output));
    }
    default:
        return EMU_ST_NOT_SUPPORTED;
    }
}

// Answers from the most specific source available. A streamed port takes its flags and rate from
// the stream, and a memoryless receiver supplies its own rate. The values in the port's state are
// used for the rest.
int EmuOrbCard::Receive(Req& req)
{
    uint32_t command = 0;
    if (NeedIn(req, sizeof(_OrbIoctlCmdHdr)) == 0 && Streamed(req.Sub(), Get<int32_t>(req.m_In, 4)))
    {
        const int port = Get<int32_t>(req.m_In, 4);
        command = Get<uint32_t>(req.m_In, 0);
        if (command == ORB_RX_CMD_FLAGS_GET || command == ORB_RX_CMD_FLAGS_CLEAR)
            return StreamFlags(req, port, false, command == ORB_RX_CMD_FLAGS_CLEAR);
        if (command == ORB_RX_CMD_TS_RATE_GET)
        {
            const int32_t rate = m_Streams->RxTsRate(StreamKey(req.Sub(), port));
            return Reply(req, &rate, sizeof(rate));
        }
    }
    std::lock_guard<std::mutex> guard(m_Mutex);
    PortState* state = CommandPort(req, command);
    if (state == nullptr)
        return EMU_ST_INVALID_ARG;
    switch (command)
    {
    case ORB_RX_CMD_FLAGS_GET:
    case ORB_RX_CMD_FLAGS_CLEAR:
        return FlagPair(req, state->m_RxFlags, command == ORB_RX_CMD_FLAGS_CLEAR, 8);
    case ORB_RX_CMD_TS_RATE_GET:
        // The rate of a memoryless receiver comes from the receiver itself; the stored rate is
        // used only if the port has none.
        if (EmuOrbMemless* memless = Memless(req.Sub(), Get<int32_t>(req.m_In, 4)))
        {
            const int32_t rate = memless->Rate();
            return Reply(req, &rate, sizeof(rate));
        }
        return Reply(req, &state->m_RxTsRate, sizeof(state->m_RxTsRate));
    case ORB_RX_CMD_GENREF_STATE_GET:
        return Reply(req, state->m_GenrefState, sizeof(state->m_GenrefState));
    default:
        return EMU_ST_NOT_SUPPORTED;
    }
}

// Takes m_Mutex itself, so it must not be called from code that already holds it: the mutex is not
// recursive. An unknown port reads as not forced.
bool EmuOrbCard::NwSpeedForced(int sub, int driverPort)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    const PortState* state = Port(sub, driverPort);
    return state != nullptr && state->m_NwForced != 0;
}

int EmuOrbCard::Network(Req& req)
{
    NeedIn(req, sizeof(_OrbIoctlCmdHdr));
    uint32_t command = Get<uint32_t>(req.m_In, 0);
    int port = Get<int32_t>(req.m_In, 4);
    // A port that exists but has no network is told "not supported", and one that does not exist
    // "invalid argument". After this test the port is known to be valid, so the state below can be
    // used without a null check.
    if (!PortHasCap(req.Sub(), port, "IP"))
        return ValidPort(req.Sub(), port) ? EMU_ST_NOT_SUPPORTED : EMU_ST_INVALID_ARG;
    std::lock_guard<std::mutex> guard(m_Mutex);
    PortState& state = *Port(req.Sub(), port);
    switch (command)
    {
    case ORB_NW_CMD_MAC_ADDRESS:
        return Reply(req, FindPort(req.Sub(), port)->m_Mac, ORB_MAC_ADDRESS_SIZE);
    case ORB_NW_CMD_SPEED_GET:
    {
        int32_t output[2] = {state.m_NwSpeed, state.m_NwForced};
        return Reply(req, output, sizeof(output));
    }
    case ORB_NW_CMD_SPEED_SET:
    {
        NeedIn(req, 16);
        int32_t speed = Get<int32_t>(req.m_In, 8);
        if (speed < 0 || speed > 5)
            return EMU_ST_INVALID_ARG;
        state.m_NwSpeed = speed;
        // Reduced to 0 or 1, so the value read back is a plain flag whatever nonzero number was
        // sent. NwSpeedForced reads the same field.
        state.m_NwForced = Get<int32_t>(req.m_In, 12) != 0;
        return 0;
    }
    case ORB_NW_CMD_ADMIN_STATUS_GET:
        return Reply(req, &state.m_NwAdminUp, sizeof(state.m_NwAdminUp));
    case ORB_NW_CMD_ADMIN_STATUS_SET:
        NeedIn(req, 16);
        state.m_NwAdminUp = Get<int32_t>(req.m_In, 8) != 0;
        return 0;
    case ORB_NW_CMD_PHY_READ:
    {
        NeedIn(req, 12);
        uint32_t value = state.m_Phy[Get<uint32_t>(req.m_In, 8)];
        return Reply(req, &value, sizeof(value));
    }
    case ORB_NW_CMD_PHY_WRITE:
        NeedIn(req, 16);
        state.m_Phy[Get<uint32_t>(req.m_In, 8)] = Get<uint32_t>(req.m_In, 12);
        return 0;
    case ORB_NW_CMD_MAC_COUNTER:
    {
        NeedIn(req, 12);
        uint32_t counter = Get<uint32_t>(req.m_In, 8);
        // The counter number is checked even though every counter reads 0, so a caller with a
        // wrong number still gets an error.
        if (counter < 1 || counter > 20)
            return EMU_ST_INVALID_ARG;
        uint64_t value = 0;     // nothing was sent or received
        return Reply(req, &value, sizeof(value));
    }
    case ORB_NW_CMD_LOOPBACK:
        NeedIn(req, 12);
        state.m_NwLoopback = Get<int32_t>(req.m_In, 8) != 0;
        return 0;
    default:
        return EMU_ST_NOT_SUPPORTED;
    }
}

// Manages the channels of one direction on a network port. The NWTX codes for attach, detach,
// flags, reset and control are used for both directions here; what remains is handled separately
// for transmit and receive. Except for attach, a command must name a channel that exists.
int EmuOrbCard::NetworkChannel(Req& req, bool transmit)
{
    NeedIn(req, sizeof(_OrbIoctlCmdHdr));
    uint32_t command = Get<uint32_t>(req.m_In, 0);
    int port = Get<int32_t>(req.m_In, 4);
    // The second source-filter list names the port plus one: the port below
    // that has the channel.
    if (!transmit && command == ORB_NWRX_CMD_SRC_FILTER && PortHasCap(req.Sub(), port - 1, "IP"))
    {
        NeedIn(req, 12);
        int32_t channel = Get<int32_t>(req.m_In, 8);
        std::lock_guard<std::mutex> guard(m_Mutex);
        // If channel 3 was attached on port 1 and the filter names port 2, the port becomes 1,
        // provided that port 2 has no receive channel 3 of its own. This lock ends with the block,
        // as the same mutex is taken again further down.
        const PortState* own = PortHasCap(req.Sub(), port, "IP") ? Port(req.Sub(), port) : nullptr;
        const PortState* below = Port(req.Sub(), port - 1);
        if ((own == nullptr || own->m_NwRx.count(channel) == 0) && below != nullptr && below->m_NwRx.count(channel) != 0)
            --port;
    }
    if (!PortHasCap(req.Sub(), port, "IP"))
        return ValidPort(req.Sub(), port) ? EMU_ST_NOT_SUPPORTED : EMU_ST_INVALID_ARG;
    std::lock_guard<std::mutex> guard(m_Mutex);
    PortState& state = *Port(req.Sub(), port);
    std::map<int32_t, NwChannel>& channels = transmit ? state.m_NwTx : state.m_NwRx;
    if (command == ORB_NWTX_CMD_ATTACH)
    {
        // Both directions of a port draw from one counter, which only goes up. A transmit and a
        // receive channel of the port therefore never share a number, and a detached number is not
        // handed out again.
        int32_t channel = state.m_NextChannel++;
        channels[channel] = NwChannel();
        return Reply(req, &channel, sizeof(channel));
    }
    NeedIn(req, 12);
    auto it = channels.find(Get<int32_t>(req.m_In, 8));
    if (it == channels.end())
        return EMU_ST_NOT_FOUND;
    NwChannel& channel = it->second;
    if (command == ORB_NWTX_CMD_FLAGS_CLEAR || command == ORB_NWTX_CMD_FLAGS_GET)
        return FlagPair(req, channel.m_Flags, command == ORB_NWTX_CMD_FLAGS_CLEAR, 12);
    if (command == ORB_NWTX_CMD_DETACH)
    {
        // The channel reference is no longer valid after the erase, so nothing may follow here but
        // the return.
        channels.erase(it);
        return 0;
    }
    if (command == ORB_NWTX_CMD_RESET)
    {
        channel.m_Flags[0] = channel.m_Flags[1] = 0;
        return 0;
    }
    if (command == ORB_NWTX_CMD_TX_CONTROL)
    {
        NeedIn(req, 16);
        channel.m_Control = Get<int32_t>(req.m_In, 12);
        return 0;
    }
    if (transmit)
    {
        if (command == ORB_NWTX_CMD_IP_PARS)
        {
            NeedIn(req, ORB_NWTX_IP_PARS_SIZE);
            channel.m_IpPars.assign(req.m_In.begin(), req.m_In.begin() + ORB_NWTX_IP_PARS_SIZE);
            return 0;
        }
        if (command == ORB_NWTX_CMD_RAW_IP_PACKET)
        {
            int32_t length = Get<int32_t>(req.m_In, 8);
            if (length < 0 || length > 65535)
                return EMU_ST_INVALID_ARG;
            NeedIn(req, ORB_NWTX_RAW_PACKET_HDR_SIZE + static_cast<size_t>(length));
            return 0;       // sent to the wire
        }
        return EMU_ST_NOT_SUPPORTED;
    }
    // A zeroed buffer serves as the reply to several queries, each sending only as many bytes as
    // its own answer has: 8 for the status and 4 for the rate.
    std::vector<uint8_t> output(ORB_NWRX_OUTPUT_SIZE, 0);
    switch (command)
    {
    case ORB_NWRX_CMD_STATUS:
        Put<int32_t>(output, 0, 0);
        return Reply(req, output.data(), 8);
    case ORB_NWRX_CMD_TS_RATE:
        return Reply(req, output.data(), 4);
    case ORB_NWRX_CMD_RX_MODE:
        NeedIn(req, 16);
        channel.m_Mode = Get<int32_t>(req.m_In, 12);
        return 0;
    case ORB_NWRX_CMD_IP_STAT:
        return Reply(req, output.data(), output.size());
    case ORB_NWRX_CMD_SETUP_BUFFERS:
        NeedIn(req, ORB_NWRX_SETUP_BUFFERS_SIZE);
        for (int i = 0; i < 5; ++i)
            channel.m_Buffers[i] = Get<int32_t>(req.m_In, 12 + 4 * static_cast<size_t>(i));
        return 0;
    case ORB_NWRX_CMD_IP_PARS_SET:
        NeedIn(req, ORB_NWRX_IP_PARS_SIZE);
        channel.m_IpPars.assign(req.m_In.begin(), req.m_In.begin() + ORB_NWRX_IP_PARS_SIZE);
        // New parameters drop the old source filters, so a caller has to send its filters after
        // the parameters and not before.
        channel.m_SrcFilters.clear();
        return 0;
    case ORB_NWRX_CMD_SRC_FILTER:
        NeedIn(req, ORB_NWRX_SRC_FILTER_SIZE);
        channel.m_SrcFilters.emplace_back(req.m_In.begin(), req.m_In.begin() + ORB_NWRX_SRC_FILTER_SIZE);
        return 0;
    case ORB_NWRX_CMD_IP_PARS_GET:
    {
        // What the receiver found in the stream it was set up for: the
        // protocol and video standard asked for, no FEC, seven packets per
        // datagram.
        _OrbIoctlNwRxIpParsOutput pars = {};
        // The stored block is empty until parameters have been set, and the protocol and video
        // standard then read 0. The size test keeps the offsets below inside the block.
        if (channel.m_IpPars.size() == ORB_NWRX_IP_PARS_SIZE)
        {
            pars.m_Protocol = Get<int32_t>(channel.m_IpPars, offsetof(_OrbIoctlNwRxIpParsInput, m_Protocol));
            pars.m_VidStd = Get<int32_t>(channel.m_IpPars, offsetof(_OrbIoctlNwRxIpParsInput, m_VidStd));
        }
        pars.m_NumTpPerIp = 7;
        return Reply(req, &pars, sizeof(pars));
    }
    default:
        return EMU_ST_NOT_SUPPORTED;
    }
}

int64_t EmuOrbCard::FrameNow() const
{
    // The division drops the remainder: with a 40 ms period, 100 ms after loading is frame 2,
    // which runs from 80 to 120 ms.
    return (std::chrono::steady_clock::now() - m_Epoch) / m_FramePeriod;
}

// Frame waits are handled first and without m_Mutex, because they sleep for up to a whole frame
// and would block the other requests of the card. The remaining commands are short and run under
// the lock.
int EmuOrbCard::Matrix(Req& req)
{
    if (int status = NeedIn(req, sizeof(_OrbIoctlCmdHdr)))
        return status;
    uint32_t command = Get<uint32_t>(req.m_In, 0);
    int port = Get<int32_t>(req.m_In, 4);
    if (!ValidPort(req.Sub(), port))
        return EMU_ST_INVALID_ARG;
    if (command == ORB_MATRIX_CMD_WAIT_FRAME || command == ORB_MATRIX_CMD_WAIT_FRAME_EXT)
    {
        if (int status = NeedIn(req, sizeof(_OrbIoctlMatrixWaitFrameInput)))
            return status;
        int32_t timeoutMs = Get<int32_t>(req.m_In, 16);
        int64_t inOut = Get<int64_t>(req.m_In, 8);
        // Always waits for the next frame, even when the current one has only just begun. At 100
        // ms with a 40 ms period that is frame 3, which starts at 120 ms.
        int64_t frame = FrameNow() + 1;
        auto start = m_Epoch + frame * m_FramePeriod;
        auto wait = start - std::chrono::steady_clock::now();
        // If the frame starts too late, the full time-out is still slept before the failure is
        // reported. In the example above, a time-out of 10 ms sleeps 10 ms and fails, and one of
        // 20 ms or more succeeds. A negative time-out sets no limit.
        if (timeoutMs >= 0 && wait > std::chrono::milliseconds(timeoutMs))
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
            return EMU_ST_TIMEOUT;
        }
        // Sleeping until an absolute time keeps the wake-ups tied to the frame grid, so small
        // delays do not add up from one wait to the next.
        std::this_thread::sleep_until(start);
        if (command == ORB_MATRIX_CMD_WAIT_FRAME)
            return Reply(req, &frame, sizeof(frame));
        _OrbIoctlMatrixWaitFrameExtOutput output = {frame, 0, 0, inOut, 0};
        return Reply(req, &output, sizeof(output));
    }
    std::lock_guard<std::mutex> guard(m_Mutex);
    PortState& state = *Port(req.Sub(), port);
    int32_t word = 0;
    int64_t frame = 0;
    switch (command)
    {
    case ORB_MATRIX_CMD_STOP:
        state.m_MatrixStarted = false;
        return 0;
    case ORB_MATRIX_CMD_CURR_FRAME:
        frame = FrameNow();
        return Reply(req, &frame, sizeof(frame));
    case ORB_MATRIX_CMD_ATTACH_TO_ROW:
        if (int status = NeedIn(req, 12))
            return status;
        state.m_Row = Get<int32_t>(req.m_In, 8);
        return 0;
    case ORB_MATRIX_CMD_FIFO_LOAD:
        return Reply(req, &word, sizeof(word));     // the FIFO drains at once
    case ORB_MATRIX_CMD_FIFO_SIZE:
        return Reply(req, &state.m_FifoSize, sizeof(state.m_FifoSize));
    case ORB_MATRIX_CMD_FIFO_SIZE_MAX:
        word = 0x800000;
        return Reply(req, &word, sizeof(word));
    case ORB_MATRIX_CMD_FIFO_SIZE_SET:
        if (int status = NeedIn(req, 12))
            return status;
        word = Get<int32_t>(req.m_In, 8);
        // The upper limit is the same 8 MiB that the maximum-size command reports.
        if (word < 0 || word > 0x800000)
            return EMU_ST_INVALID_ARG;
        state.m_FifoSize = word;
        return 0;
    case ORB_MATRIX_CMD_ASI_CONTROL:
        if (int status = NeedIn(req, 12))
            return status;
        state.m_AsiControl = Get<int32_t>(req.m_In, 8);
        return 0;
    case ORB_MATRIX_CMD_BUF_CONFIG:
    {
        int32_t output[2] = {-1, 0};    // no video standard detected
        return Reply(req, output, sizeof(output));
    }
    case ORB_MATRIX_CMD_REQ_DMA_SIZE:
        if (int status = NeedIn(req, sizeof(_OrbIoctlMatrixDmaSizeInput)))
            return status;
        // One 1125-line frame of 10-bit 4:2:2 samples.
        word = 1920 * 2 * 10 / 8 * 1125;
        return Reply(req, &word, sizeof(word));
    case ORB_MATRIX_CMD_NEXT_FRAME:
        if (int status = NeedIn(req, 16))
            return status;
        state.m_NextFrame = Get<int64_t>(req.m_In, 8);
        return 0;
    case ORB_MATRIX_CMD_FRAME_INFO:
    {
        if (int status = NeedIn(req, 16))
            return status;
        // The requested frame number is returned together with a zero.
        int64_t output[2] = {Get<int64_t>(req.m_In, 8), 0};
        return Reply(req, output, sizeof(output));
    }
    case ORB_MATRIX_CMD_START:
        if (int status = NeedIn(req, sizeof(_OrbIoctlMatrixStartInput)))
            return status;
        state.m_StartFrame = Get<int64_t>(req.m_In, 8);
        state.m_MatrixStarted = true;
        return 0;
    case ORB_MATRIX_CMD_WRITE:
    case ORB_MATRIX_CMD_READ:
    {
        if (int status = NeedIn(req, sizeof(_OrbIoctlMatrixTransferInput)))
            return status;
        uint64_t address = Get<uint64_t>(req.m_In, offsetof(_OrbIoctlMatrixTransferInput, m_BufferAddress));
        int32_t length = Get<int32_t>(req.m_In, offsetof(_OrbIoctlMatrixTransferInput, m_Length));
        if (length < 0 || (address == 0 && length > 0))
            return EMU_ST_INVALID_ARG;
        // Reads give a black hole of zeros, so the caller's memory is fully written for the length
        // that the reply confirms. Written frames are accepted and not kept.
        if (command == ORB_MATRIX_CMD_READ)
            std::memset(reinterpret_cast<void*>(static_cast<uintptr_t>(address)), 0, static_cast<size_t>(length));
        return Reply(req, &length, sizeof(length));
    }
    default:
        return EMU_ST_NOT_SUPPORTED;
    }
}

int EmuOrbCard::Rs422(Req& req)
{
    if (int status = NeedIn(req, sizeof(_OrbIoctlCmdHdr)))
        return status;
    uint32_t command = Get<uint32_t>(req.m_In, 0);
    // A port number that does not exist gets the same answer as a port without RS-422.
    if (!PortHasCap(req.Sub(), Get<int32_t>(req.m_In, 4), "RS422"))
        return EMU_ST_NOT_SUPPORTED;
    switch (command)
    {
    case ORB_RS422_CMD_WRITE:
    {
        if (int status = NeedIn(req, sizeof(_OrbIoctlRs422WriteInput)))
            return status;
        int32_t length = Get<int32_t>(req.m_In, offsetof(_OrbIoctlRs422WriteInput, m_Length));
        // The bytes are only checked for length and go nowhere, so a write never has to wait.
        return length < 0 || length > ORB_RS422_MAX_LENGTH ? EMU_ST_INVALID_ARG : 0;
    }
    case ORB_RS422_CMD_READ:
    {
        // Nothing is connected: nothing arrives.
        _OrbIoctlRs422ReadOutput output = {};
        return Reply(req, &output, sizeof(output));
    }
    case ORB_RS422_CMD_FLUSH:
        return 0;
    default:
        return EMU_ST_NOT_SUPPORTED;
    }
}

// Handles the embedded-data commands of a port under m_Mutex. The extraction modes are only
// remembered and read back; ancillary data reads as an empty, zeroed reply.
int EmuOrbCard::SdiAv(Req& req)
{
    uint32_t command = 0;
    std::lock_guard<std::mutex> guard(m_Mutex);
    PortState* state = CommandPort(req, command);
    if (state == nullptr)
        return EMU_ST_INVALID_ARG;
    switch (command)
    {
    case ORB_SDIAV_CMD_SMPTE2020_READ:
    {
        std::unique_ptr<_OrbIoctlSmpte2020Output> output(new _OrbIoctlSmpte2020Output());
        return Reply(req, output.get(), sizeof(*output));
    }
    case ORB_SDIAV_CMD_EXTRACT_MODES_GET:
    {
        _OrbIoctlExtractModesOutput output = {};
        // The loop below copies every stored mode into a fixed array. It relies on the setter
        // never keeping more than eight.
        output.m_Count = static_cast<int32_t>(state->m_ExtractModes.size());
        for (size_t i = 0; i < state->m_ExtractModes.size(); ++i)
            output.m_Modes[i] = state->m_ExtractModes[i];
        return Reply(req, &output, sizeof(output));
    }
    case ORB_SDIAV_CMD_EXTRACT_MODES_SET:
    {
        if (int status = NeedIn(req, sizeof(_OrbIoctlExtractModesSetInput)))
            return status;
        int32_t count = Get<int32_t>(req.m_In, 8);
        // Checked before the old list is cleared, so a refused request leaves the previous modes
        // in force. A count of 0 is valid and empties the list.
        if (count < 0 || count > 8)
            return EMU_ST_INVALID_ARG;
        state->m_ExtractModes.clear();
        // The modes start at byte 44, so with the full eight the last one is read at 44 + 4 x 7 =
        // 72.
        for (int32_t i = 0; i < count; ++i)
            state->m_ExtractModes.push_back(Get<int32_t>(req.m_In, 44 + 4 * static_cast<size_t>(i)));
        return 0;
    }
    default:
        return EMU_ST_NOT_SUPPORTED;
    }
}

// Returns the source port last set for the encoder, or -1 for an unknown port. It takes m_Mutex
// and must not be called by a holder of it.
int32_t EmuOrbCard::EndecSource(int sub, int driverPort)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    PortState* state = Port(sub, driverPort);
    return state != nullptr ? state->m_EndecSource : -1;
}

// Keeps a single callback: a second registration replaces the first, and an empty function ends
// the notifications.
void EmuOrbCard::OnEndecSource(std::function<void()> notify)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_OnEndecSource = std::move(notify);
}

int EmuOrbCard::EnDec(Req& req)
{
    if (int status = NeedIn(req, sizeof(_OrbIoctlCmdHdr)))
        return status;
    uint32_t command = Get<uint32_t>(req.m_In, 0);
    int port = Get<int32_t>(req.m_In, 4);
    if (!ValidPort(req.Sub(), port))
        return EMU_ST_INVALID_ARG;
    if (command == ORB_ENDEC_CMD_EXCL_ACCESS)
    {
        if (int status = NeedIn(req, 12))
            return status;
        return Exclusive(*req.m_pFile, EMU_LOCK_ENDEC, port, Get<uint32_t>(req.m_In, 8), false);
    }
    if (command == ORB_ENDEC_CMD_SOURCE_PORT_SET)
    {
        if (int status = NeedIn(req, 12))
            return status;
        std::function<void()> notify;
        {
            std::lock_guard<std::mutex> guard(m_Mutex);
            Port(req.Sub(), port)->m_EndecSource = Get<int32_t>(req.m_In, 8);
            // The callback is copied under the lock and called after its release. A callback that
            // asks EndecSource for the new value would otherwise wait forever for the mutex its
            // own thread holds. The new source is stored first, so the callback sees it.
            notify = m_OnEndecSource;
        }
        if (notify)
            notify();
        return 0;
    }
    std::lock_guard<std::mutex> guard(m_Mutex);
    PortState& state = *Port(req.Sub(), port);
    switch (command)
    {
    case ORB_ENDEC_CMD_SOURCE_PORT_GET:
        return Reply(req, &state.m_EndecSource, sizeof(state.m_EndecSource));
    case ORB_ENDEC_CMD_VIDSTD_GET:
        return Reply(req, &state.m_EndecVidStd, sizeof(state.m_EndecVidStd));
    case ORB_ENDEC_CMD_VIDSTD_SET:
        if (int status = NeedIn(req, 12))
            return status;
        state.m_EndecVidStd = Get<int32_t>(req.m_In, 8);
        return 0;
    default:
        return EMU_ST_NOT_SUPPORTED;
    }
}

// Stores the six parameters of a multi-modulator set-up, read from bytes 8 to 31. Command 0 is the
// only one, and an unknown port is answered like one without a modulator.
int EmuOrbCard::MultiMod(Req& req)
{
    if (int status = NeedIn(req, sizeof(_OrbIoctlMultiModInput)))
        return status;
    int port = Get<int32_t>(req.m_In, 4);
    if (Get<uint32_t>(req.m_In, 0) != 0 || !PortHasCap(req.Sub(), port, "MOD"))
        return EMU_ST_NOT_SUPPORTED;
    std::lock_guard<std::mutex> guard(m_Mutex);
    PortState& state = *Port(req.Sub(), port);
    for (int i = 0; i < 6; ++i)
        state.m_MultiMod[i] = Get<int32_t>(req.m_In, 8 + 4 * static_cast<size_t>(i));
    return 0;
}

// Keeps the settings of an HDMI output and reads them back as if no monitor were attached. Forced
// states, colorimetry, audio mapping and EDID blocks live in the port's state and stay until they
// are overwritten or, for the forced states, released.
int EmuOrbCard::Hdmi(Req& req)
{
    NeedIn(req, sizeof(_OrbIoctlCmdHdr));
    uint32_t command = Get<uint32_t>(req.m_In, 0);
    int port = Get<int32_t>(req.m_In, 4);
    if (!PortHasCap(req.Sub(), port, "HDMI"))
        return ValidPort(req.Sub(), port) ? EMU_ST_NOT_SUPPORTED : EMU_ST_INVALID_ARG;
    std::lock_guard<std::mutex> guard(m_Mutex);
    PortState& state = *Port(req.Sub(), port);
    switch (command)
    {
    case ORB_HDMI_CMD_STATUS:
    {
        // No monitor is connected; the forced states and the video mode read
        // back as set.
        _OrbIoctlHdmiTxCmdGetHdmiStatusOutput output = {};
        // The two forced states appear in the opposite order in the reply: the test-picture flag,
        // stored first, goes into word 2.
        output.m_Words[1] = state.m_HdmiFlags[1];
        output.m_Words[2] = state.m_HdmiFlags[0];
        output.m_Words[15] = -1;
        output.m_Words[17] = -1;
        output.m_Words[19] = state.m_HdmiVideoMode;
        output.m_Words[20] = state.m_HdmiVideoMode;
        return Reply(req, &output, sizeof(output));
    }
    case ORB_HDMI_CMD_VIDSTD_INDEX:
    {
        NeedIn(req, 12);
        int32_t index = Get<int32_t>(req.m_In, 8);
        // A number outside 0 to 63 is an error of the caller; within the range the answer is "not
        // found", which ends a search through the list at its first step.
        if (index < 0 || index > 63)
            return EMU_ST_INVALID_ARG;
        return EMU_ST_NOT_FOUND;    // no monitor, no supported standards
    }
    case ORB_HDMI_CMD_VIDEO_MODE:
        NeedIn(req, 12);
        state.m_HdmiVideoMode = Get<int32_t>(req.m_In, 8);
        return 0;
    case ORB_HDMI_CMD_FORCE_TEST_PICTURE:
    case ORB_HDMI_CMD_FORCE_MONITOR_DETECTED:
    case ORB_HDMI_CMD_DISABLE_EDID_CHECK:
    case ORB_HDMI_CMD_DISABLE_OUTPUT:
        NeedIn(req, 12);
        // The flag's index is the distance from the first of the four commands, so their codes
        // must stay consecutive and begin with the test picture.
        state.m_HdmiFlags[command - ORB_HDMI_CMD_FORCE_TEST_PICTURE] = Get<int32_t>(req.m_In, 8) != 0;
        return 0;
    case ORB_HDMI_CMD_COLORIMETRY_SET:
        NeedIn(req, 16);
        state.m_HdmiColorimetry[0] = Get<int32_t>(req.m_In, 8);
        state.m_HdmiColorimetry[1] = Get<int32_t>(req.m_In, 12);
        return 0;
    case ORB_HDMI_CMD_COLORIMETRY_GET:
        return Reply(req, state.m_HdmiColorimetry, sizeof(state.m_HdmiColorimetry));
    case ORB_HDMI_CMD_AUDIO_CHANNEL_SET:
        NeedIn(req, 20);
        for (int i = 0; i < 3; ++i)
            state.m_HdmiAudio[i] = Get<int32_t>(req.m_In, 8 + 4 * static_cast<size_t>(i));
        return 0;
    case ORB_HDMI_CMD_AUDIO_CHANNEL_GET:
        return Reply(req, state.m_HdmiAudio, sizeof(state.m_HdmiAudio));
    case ORB_HDMI_CMD_RELEASE_FORCED:
        NeedIn(req, 24);
        // Clears the four forced states together; the video mode, colorimetry and audio settings
        // are left as they are.
        std::fill(std::begin(state.m_HdmiFlags), std::end(state.m_HdmiFlags), 0);
        return 0;
    case ORB_HDMI_CMD_EDID_READ:
    {
        NeedIn(req, 12);
        // A block that was never written reads as zeros and is not reported as an error.
        auto it = state.m_Edid.find(Get<int32_t>(req.m_In, 8));
        std::vector<uint8_t> block(ORB_HDMI_EDID_BLOCK_SIZE, 0);
        if (it != state.m_Edid.end())
            block = it->second;
        return Reply(req, block.data(), block.size());
    }
    case ORB_HDMI_CMD_EDID_WRITE:
    {
        NeedIn(req, sizeof(_OrbIoctlHdmiEdidWriteInput));
        int32_t mode = Get<int32_t>(req.m_In, 12);
        // The mode is only checked and not stored. The check comes before the write, so a bad mode
        // leaves the old block in place.
        if (mode < -1 || mode > 1)
            return EMU_ST_INVALID_ARG;
        // The block number is at byte 8 and the contents follow the 16-byte head. An existing
        // block with the same number is replaced as a whole.
        state.m_Edid[Get<int32_t>(req.m_In, 8)].assign(req.m_In.begin() + 16,
                                                        req.m_In.begin() + 16 + ORB_HDMI_EDID_BLOCK_SIZE);
        return 0;
    }
    default:
        return EMU_ST_NOT_SUPPORTED;
    }
}
