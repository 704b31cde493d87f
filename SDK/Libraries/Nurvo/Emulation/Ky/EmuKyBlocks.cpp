/*
 * Emulates the card's smaller blocks and creates the block object for each kind. A request reaches
 * a block's Handle, where the command number picks a case, In reads input words at byte offsets,
 * Out and OutBytes fill the reply, and the result is 0 or an EMU_ST status. Load takes settings
 * from the block's section and reports a bad value as text, while a Reboot override resets modes
 * or settings the host changed. EmuNewKyBlock maps kinds to the classes here and in other sources
 * and falls back to InertBlock.
 */
#include "Ky/EmuKyBlocks.h"
#include "Core/EmuControl.h"
#include "Core/EmuHost.h"

#include <array>

#include "Core/EmuClock.h"
#include "Ky/EmuKyIqBlocks.h"
#include "Ky/EmuKyPcieCard.h"
#include "Ky/EmuKyAccuFifo.h"
#include "Ky/EmuKyAsiLine.h"
#include "Ky/EmuKyBurstFifo.h"
#include "Ky/EmuKyDmaChannel.h"
#include "Network/EmuKyNetwork.h"
#include "Ky/EmuKyRfSlaves.h"
#include "Ky/EmuKySdiRxChannel.h"
#include "Ky/EmuKySdiTx.h"
#include "Ky/EmuKyStoreBlocks.h"
#include "Ky/EmuKyTestData.h"
#include "Flash/EmuSpiFlash.h"
#include "Core/EmuStatus.h"

#include <algorithm>
#include <array>
#include <ctime>

// Where the block layouts leave an effect open, the emulated blocks behave as
// follows:
// - Board blocks (clocks, time, keep-alive, LEDs, reboot, sensors, fans) do
//   not take part in exclusive access; the bus blocks, the PROM and the
//   front-end blocks do.
// - The genlock controller has no reference: lock state 0, no video
//   standards; its DCO clocks keep the offsets set, the VCXO (clock -1) too.
//   A read of the clock list with too little room answers "buffer too small"
//   with the number of clocks in the reply's first word.
// - The GPS block sees a good 1PPS and a 10,000 kHz reference; its time is
//   the nanoseconds within the current second of the host's UTC clock.
// - The time-of-day controller reports a locked clock (state 1) on its
//   internal reference, with the host's time.
// - The keep-alive is alive while pulsed within its time-out (milliseconds).
// - Sensors read a fixed temperature; fans turn at 3000 rpm.
// - The sync separator sees no input (format 0).
// - Byte transfers reply with as many bytes as were asked for.

namespace {

// A block of a kind that is not emulated.
class InertBlock : public EmuKyBlock
{
public:
    // The inherited Load accepts the section, so such a block can stand in a description although
    // its commands are refused.
    int Handle(EmuKyRequest&) override { return EMU_ST_NOT_SUPPORTED; }
};

//-----------------------------------------------------------------------------
// Clock, time and board blocks

class GenlockBlock : public EmuKyBlock
{
public:
    bool Load(const EmuSection& section, std::string& error) override
    {
        if (!section.GetInt("dco-clocks", m_Clocks, error))
            return false;
        if (m_Clocks < 0 || m_Clocks > 64)
        {
            error = section.Where() + ": \"dco-clocks\" must lie in 0 to 64";
            return false;
        }
        return true;
    }
    void Reboot() override { m_Offsets.clear(); }
    int Handle(EmuKyRequest& request) override
    {
        switch (request.m_Command)
        {
        case 4:
        {
            int32_t room = request.In<int32_t>(0);
            request.Out<int32_t>(0, m_Clocks);
            // The count is already in the reply at this point, so a caller with too little room
            // learns how many entries to provide for.
            if (room < m_Clocks)
                return EMU_ST_BUF_TOO_SMALL;
            for (int i = 0; i < m_Clocks; ++i)
            {
                // A 16-byte header, then 24 bytes per clock: clock 0 starts at 16, clock 1 at 40,
                // and two clocks end at 64. The 64-bit frequency falls on a multiple of 8.
                size_t entry = 16 + 24 * static_cast<size_t>(i);
                request.Out<int32_t>(entry, i);                         // clock value A
                request.Out<int32_t>(entry + 4, 0);                     // available
                request.Out<int32_t>(entry + 8, -100000000);            // range C, millionths
                request.Out<int32_t>(entry + 12, 100000000);            // range D
                request.Out<int64_t>(entry + 16, 148500000000000LL);    // 148.5 MHz, millionths
            }
            return 0;
        }
        case 5:
        {
            int32_t clock = request.In<int32_t>(0);
            if (clock < -1 || clock >= m_Clocks)
                return EMU_ST_INVALID_ARG;
            request.Out<int64_t>(0, 0);
            // The map gives 0 for a clock whose offset was not set, which is why Reboot need only
            // empty it.
            request.Out<int32_t>(8, m_Offsets[clock]);
            return 0;
        }
        case 6:
        {
            int32_t clock = request.In<int32_t>(0);
            if (clock < -1 || clock >= m_Clocks)
                return EMU_ST_INVALID_ARG;
            m_Offsets[clock] = request.In<int32_t>(4);
            return 0;
        }
        case 7:
            // Fixes the reply at 40 bytes; the words not set below read as zero, which includes
            // the lock state.
            request.m_Reply.assign(40, 0);
            request.Out<int32_t>(4, -1);
            request.Out<int32_t>(8, -1);
            return 0;
        default:
            return EMU_ST_NOT_SUPPORTED;
        }
    }

private:
    int m_Clocks = 2;
    std::map<int32_t, int32_t> m_Offsets;
};

class GpsTimeBlock : public EmuKyBlock
{
public:
    void Reboot() override { m_HoldOff = 0; }
    int Handle(EmuKyRequest& request) override
    {
        switch (request.m_Command)
        {
        case 0:
            request.Out<int32_t>(0, 0);
            request.Out<int32_t>(4, 1);
            request.Out<int32_t>(8, 0);
            request.Out<int32_t>(12, 10000);
            return 0;
        case 1: request.Out<int32_t>(0, EmuClock::NanosecondsInSecond()); return 0;
        case 2: request.Out<int32_t>(0, m_HoldOff); return 0;
        // Any nonzero value is kept as 1, so writing 5 reads back as 1 with command 2.
        case 3: m_HoldOff = request.In<int32_t>(0) != 0 ? 1 : 0; return 0;
        default: return EMU_ST_NOT_SUPPORTED;
        }
    }

private:
    int32_t m_HoldOff = 0;
};

class TodClockBlock : public EmuKyBlock
{
public:
    int Handle(EmuKyRequest& request) override
    {
        if (request.m_Command != 0)
            return EMU_ST_NOT_SUPPORTED;
        // The clock is read once, so both time fields of the reply carry the same instant.
        int64_t now = EmuClock::UtcNanoseconds();
        // The two 64-bit times at 16 and 24 fill the 32 bytes to the end; words not set stay zero.
        request.m_Reply.assign(32, 0);
        request.Out<int32_t>(0, 1);
        request.Out<int32_t>(8, 0);
        request.Out<int64_t>(16, now);
        request.Out<int64_t>(24, now);
        return 0;
    }
};

class KeepAliveBlock : public EmuKyBlock
{
public:
    void Reboot() override
    {
        m_Enable = 0;
        m_Timeout = 0;
        m_LastPulse = 0;
    }
    int Handle(EmuKyRequest& request) override
    {
        int64_t now = EmuClock::UtcNanoseconds();
        switch (request.m_Command)
        {
        case 0:
            request.Out<int32_t>(0, m_Enable);
            request.Out<int32_t>(4, m_Timeout);
            // A last pulse of 0 means none since the reboot. With a time-out of 500 a pulse 400 ms
            // ago still counts as alive, one 600 ms ago does not. The product is taken in 64 bits
            // because 3000 ms in nanoseconds already exceeds 32. The enable flag is reported but
            // does not enter the test.
            request.Out<int32_t>(8, m_LastPulse != 0 && now - m_LastPulse <= int64_t(m_Timeout) * 1000000 ? 1 : 0);
            return 0;
        case 1: m_LastPulse = now; return 0;
        case 2:
            m_Enable = request.In<int32_t>(0) != 0 ? 1 : 0;
            m_Timeout = request.In<int32_t>(4);
            return 0;
        default: return EMU_ST_NOT_SUPPORTED;
        }
    }

private:
    int32_t m_Enable = 0;
    int32_t m_Timeout = 0;
    int64_t m_LastPulse = 0;
};

class LedBlock : public EmuKyBlock
{
public:
    void Reboot() override { std::fill(m_Flags, m_Flags + 4, 0); }
    int Handle(EmuKyRequest& request) override
    {
        switch (request.m_Command)
        {
        case 0:
            for (size_t i = 0; i < 4; ++i)
                request.Out<int32_t>(4 * i, m_Flags[i]);
            return 0;
        case 1:
            // Flags are kept as 0 or 1, whatever nonzero value the host writes.
            for (size_t i = 0; i < 4; ++i)
                m_Flags[i] = request.In<int32_t>(4 * i) != 0 ? 1 : 0;
            return 0;
        default:
            return EMU_ST_NOT_SUPPORTED;
        }
    }

private:
    int32_t m_Flags[4] = {};
};

class RebootBlock : public EmuKyBlock
{
public:
    int Handle(EmuKyRequest& request) override
    {
        if (request.m_Command != 0)
            return EMU_ST_NOT_SUPPORTED;
        // Restarts the firmware of the whole card, not just this block, before the request
        // returns.
        m_pCard->RebootFirmware();
        return 0;
    }
};

// The temperature sensor and the temperature and fan manager.
class ThermalBlock : public EmuKyBlock
{
public:
    // With manager set the block answers for several fans and sensors by index; without it, for
    // one temperature sensor that takes no index.
    explicit ThermalBlock(bool manager) : m_Manager(manager) {}
    bool Load(const EmuSection& section, std::string& error) override
    {
        if (!section.GetInt("temperature", m_Temperature, error) || !section.GetString("sensor", m_Sensor, error))
            return false;
        // A plain sensor does not read these keys and keeps the defaults, under which its fixed
        // index 0 passes the range checks in Handle.
        if (m_Manager && (!section.GetInt("fans", m_Fans, error) || !section.GetInt("sensors", m_Sensors, error)))
            return false;
        // The name goes into a 104-byte reply from offset 8, which leaves 96 bytes: 95 characters
        // and the closing zero.
        if (m_Fans < 0 || m_Sensors < 0 || m_Sensor.size() > 95)
        {
            error = section.Where() + ": counts must not be negative, the sensor name at most 95 characters";
            return false;
        }
        return true;
    }
    int Handle(EmuKyRequest& request) override
    {
        int command = request.m_Command;
        // The sensor's commands 0 and 1 are the manager's 3 and 4, so both share the cases below.
        // Other commands become -1 and end in the default case.
        if (!m_Manager)
            command = command == 0 ? 3 : command == 1 ? 4 : -1;
        int32_t index = m_Manager ? request.In<int32_t>(0) : 0;
        switch (command)
        {
        case 0:
            if (index < 0 || index >= m_Fans)
                return EMU_ST_INVALID_ARG;
            request.Out<int32_t>(0, 0);
            request.Out<int32_t>(4, 3000);
            request.Out<int32_t>(8, 1);
            request.Out<int32_t>(12, 0);
            return 0;
        case 1: request.Out<int32_t>(0, m_Fans); return 0;
        case 2: request.Out<int32_t>(0, m_Sensors); return 0;
        case 3:
            if (index < 0 || index >= m_Sensors)
                return EMU_ST_INVALID_ARG;
            // The reply must have its full size before the name is copied, since the copy writes
            // straight into the vector.
            request.m_Reply.assign(104, 0);
            request.Out<int32_t>(0, -40);
            request.Out<int32_t>(4, 125);
            std::copy(m_Sensor.begin(), m_Sensor.end(), request.m_Reply.begin() + 8);
            return 0;
        case 4:
            if (index < 0 || index >= m_Sensors)
                return EMU_ST_INVALID_ARG;
            // Sensors differ by their index: at the default of 45, sensor 0 reads 45 and sensor 1
            // reads 46.
            request.Out<int32_t>(0, m_Temperature + index);
            return 0;
        default:
            return EMU_ST_NOT_SUPPORTED;
        }
    }

private:
    bool m_Manager;
    int m_Fans = 1;
    int m_Sensors = 2;
    int m_Temperature = 45;
    std::string m_Sensor = "FPGA";
};

class SyncSeparatorBlock : public EmuKyBlock
{
public:
    int Handle(EmuKyRequest& request) override
    {
        if (request.m_Command != 0)
            return EMU_ST_NOT_SUPPORTED;
        request.m_Reply.assign(24, 0);
        return 0;
    }
};

//-----------------------------------------------------------------------------
// SDI receive blocks

// The SDI receiver of an input port: what it measures of the signal is the
// description's, the modes and the rate are kept.
class SdiReceiverBlock : public EmuKyBlock
{
public:
    bool Load(const EmuSection& section, std::string& error) override
    {
        // The twelve words are the status as command 8 replies it, in the same order. They are
        // converted only after the count has been checked, so a bad entry leaves m_Status as it
        // was.
        if (const EmuEntry* entry = section.Find("sdi-status"))
        {
            std::vector<int64_t> words;
            if (!EmuParseInts(entry->m_Value, words) || words.size() != m_Status.size())
            {
                error = "line " + std::to_string(entry->m_Line) + ": \"sdi-status\" is twelve numbers";
                return false;
            }
            for (size_t i = 0; i < m_Status.size(); ++i)
                m_Status[i] = static_cast<int32_t>(words[i]);
        }
        if (const EmuEntry* entry = section.Find("sdi-input-std"))
        {
            std::vector<int64_t> code;
            // Computed here only to check the code. The standard alone is kept and SeenStatus
            // derives the words anew at each request.
            std::array<int32_t, 12> status;
            if (!EmuParseInts(entry->m_Value, code) || code.size() != 1 ||
                !StatusOf(static_cast<int>(code[0]), status))
            {
                error = "line " + std::to_string(entry->m_Line) + ": \"sdi-input-std\" is a video-standard code or -1";
                return false;
            }
            m_InputStd = static_cast<int>(code[0]);
        }
        return true;
    }
    // The standard the receiver is fed (-1 none); false for a code that
    // names no standard.
    bool SetInputStandard(int standard)
    {
        std::array<int32_t, 12> status;
        if (!StatusOf(standard, status))
            return false;
        m_InputStd = standard;
        return true;
    }
    // The host's modes go back to 0; the fed standard and the status words describe the signal and
    // survive.
    void Reboot() override
    {
        m_OpMode = 0;
        m_RxMode = 0;
    }
    int Handle(EmuKyRequest& request) override
    {
        switch (request.m_Command)
        {
        case 0: request.Out<int32_t>(0, 4); return 0;
        case 1: request.Out<int32_t>(0, m_OpMode); return 0;
        case 2: request.Out<int32_t>(0, m_RxMode); return 0;
        case 3: request.Out<int32_t>(0, m_Status[11]); return 0;
        case 5: m_OpMode = request.In<int32_t>(0); return 0;
        case 6: m_RxMode = request.In<int32_t>(0); return 0;
        // Word 11 is the rate that command 3 reads back. While a standard applies, command 8 takes
        // this word from the standard and not from here.
        case 7: m_Status[11] = request.In<int32_t>(0); return 0;
        case 8:
        {
            const std::array<int32_t, 12> status = SeenStatus();
            for (size_t i = 0; i < status.size(); ++i)
                request.Out<int32_t>(4 * i, status[i]);
            return 0;
        }
        default: return EMU_ST_NOT_SUPPORTED;
        }
    }

private:
    // What the receiver measures: the frames of the SDI line that ends at
    // its port while a sender runs, else the description's status.
    std::array<int32_t, 12> SeenStatus()
    {
        // Three sources in order of rank: the standard on the SDI line of this port, then the one
        // fed by the description or by SetInputStandard, then the fixed status words. A negative
        // m_Port has no stream to ask.
        int standard = m_Port >= 0 ? m_pCard->Stream(m_Port).m_SdiLineStd.load() : -1;
        if (standard < 0)
            standard = m_InputStd;
        std::array<int32_t, 12> status;
        return standard >= 0 && StatusOf(standard, status) ? status : m_Status;
    }

    // A locked receiver's status for a standard; -1 gives no signal.
    static bool StatusOf(int standard, std::array<int32_t, 12>& status)
    {
        // The no-signal status, returned as it is for -1; a known standard replaces it below.
        status = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        if (standard == -1)
            return true;
        KyVidStdInfo info;
        // A rate of zero or less is refused along with unknown codes, because the frame period
        // below divides by it.
        if (NurvoGetVidStdInfo(KyVideoStandard{standard, 0}, info) != NURVO_OK || info.m_FrameRate <= 0)
            return false;
        // First and last line are both part of the field, hence the + 1; the second field gets the
        // lines left over.
        const int field1 = info.m_Field1End - info.m_Field1Start + 1;
        // Word 4 is the symbols of a line outside the video, word 5 those within. Word 10 is the
        // frame period in nanoseconds, rounded: a frame rate of 25 gives 40,000,000.
        status = {1, 1, 1, 1, info.m_LineNumSymbols - info.m_VideoNumSymbols, info.m_VideoNumSymbols, field1,
                  info.m_NumLines - field1, 0, 0, static_cast<int32_t>(1e9 / info.m_FrameRate + 0.5),
                  info.m_IsHd ? 1 : 0};
        return true;
    }

    // No signal: clock detect and the lock flags clear.
    std::array<int32_t, 12> m_Status = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    int m_InputStd = -1;
    int32_t m_OpMode = 0;
    int32_t m_RxMode = 0;
};

} // namespace

// Changes what an SDI input sees while the card is running. The port counts from 1 here and from 0
// inside the card, so port 1 looks up block port 0. The result is false for a null path, a path
// without such a card, a port without an SDI receiver and a code that names no standard.
bool EmuControl::SetSdiInputStandard(const char* devicePath, int port, int vidStd)
{
    if (devicePath == nullptr)
        return false;
    // The cast yields null both when there is no card at the path and when it is a card of another
    // type, so one test covers both.
    std::shared_ptr<EmuKyPcieCard> card =
        std::dynamic_pointer_cast<EmuKyPcieCard>(EmuHost::Instance().CardOf(devicePath));
    EmuKyBlock* block = card ? card->BlockOfKind(KY_PROXY_SDIRX, port - 1) : nullptr;
    if (block == nullptr)
        return false;
    bool set = false;
    card->WithBlock(block->m_Name, [&](EmuKyBlock& found) {
        // The result stays false if the block found by name is not this class.
        if (SdiReceiverBlock* receiver = dynamic_cast<SdiReceiverBlock*>(&found))
            set = receiver->SetInputStandard(vidStd);
    });
    return set;
}

namespace {

//-----------------------------------------------------------------------------
// Serial-bus and front-end blocks

// The general SPI master with a register-file slave behind it.
class SpiMasterBlock : public EmuKyBlock
{
public:
    bool Load(const EmuSection& section, std::string& error) override
    {
        // Success may still leave m_pSlave null; transfers then work on the block's own registers.
        if (!EmuNewSpiSlave(section, *this, m_pSlave, error))
            return false;
        if (const EmuEntry* entry = section.Find("spi-properties"))
        {
            std::vector<int64_t> words;
            if (!EmuParseInts(entry->m_Value, words) || words.size() != 5)
            {
                error = "line " + std::to_string(entry->m_Line) + ": \"spi-properties\" is five numbers";
                return false;
            }
            for (size_t i = 0; i < 5; ++i)
                m_Properties[i] = static_cast<int32_t>(words[i]);
        }
        return true;
    }
    bool TakesExclusiveAccess() const override { return true; }
    void Reboot() override
    {
        // Only an attached slave is reset. The block's own registers and pointer are left as they
        // are.
        if (m_pSlave)
            m_pSlave->Reboot();
    }
    int Handle(EmuKyRequest& request) override
    {
        switch (request.m_Command)
        {
        case 0:
            for (size_t i = 0; i < 5; ++i)
                request.Out<int32_t>(4 * i, m_Properties[i]);
            return 0;
        // The three transfers differ in their input layout. Command 1 only reads, from where the
        // pointer stands. Command 2 has the write length at 0 and data from 4. Command 3 has the
        // read length at 0, the write length at 4 and data from 8.
        case 1: return Transfer(request, 4, 0, request.In<int32_t>(0));
        case 2: return Transfer(request, 4, request.In<int32_t>(0), -1);
        case 3: return Transfer(request, 8, request.In<int32_t>(4), request.In<int32_t>(0));
        default: return EMU_ST_NOT_SUPPORTED;
        }
    }

private:
    // Writes the bytes (a command word, then data), then reads readLength
    // bytes (-1: no read) from the register pointer.
    int Transfer(EmuKyRequest& request, size_t dataOffset, int32_t writeLength, int32_t readLength)
    {
        // The negative test comes first, as the cast to size_t would turn such a length into a
        // huge one. The 4 added to the read length is the count word that OutBytes puts before the
        // data.
        if (writeLength < 0 || !request.Has(dataOffset + static_cast<size_t>(writeLength)) ||
            (readLength >= 0 && static_cast<int64_t>(readLength) + 4 > request.m_OutSize))
            return EMU_ST_INVALID_ARG;
        const uint8_t* data = request.m_In.data() + dataOffset;
        if (m_pSlave)
        {
            std::vector<uint8_t> read;
            m_pSlave->Transfer(data, static_cast<size_t>(writeLength), readLength, read);
            if (readLength >= 0)
            {
                // Brings the slave's answer to the length asked for, with zeros for bytes it did
                // not supply.
                read.resize(static_cast<size_t>(readLength), 0);
                request.OutBytes(read.data(), read.size());
            }
            return 0;
        }
        int32_t i = 0;
        if (writeLength >= 2)
        {
            // The first two bytes form the command word, high byte first: bits 0 to 11 are the
            // register, bit 15 selects reading. The bytes 00 20 AB store AB in register 0x020 and
            // leave the pointer at 0x021; 80 10 sets it to 0x010 for a read.
            uint16_t command = static_cast<uint16_t>(data[0] << 8 | data[1]);
            m_Pointer = command & 0xFFF;
            m_Reading = (command & 0x8000) != 0;
            i = 2;
        }
        // After a read command further bytes are ignored. A write of a single byte has no command
        // word and goes to the current register, if the last command was a write. The modulo wraps
        // the pointer after 4096 registers.
        for (; i < writeLength && !m_Reading; ++i)
            m_Registers[m_Pointer++ % m_Registers.size()] = data[i];
        if (readLength < 0)
            return 0;
        std::vector<uint8_t> bytes(static_cast<size_t>(readLength));
        // Reading moves the same pointer, so a later command 1 continues where this one ended.
        for (uint8_t& byte : bytes)
            byte = m_Registers[m_Pointer++ % m_Registers.size()];
        request.OutBytes(bytes.data(), bytes.size());
        return 0;
    }

    int32_t m_Properties[5] = {0, 0, 0, 0, 0};
    std::unique_ptr<EmuSpiSlave> m_pSlave;
    std::vector<uint8_t> m_Registers = std::vector<uint8_t>(4096, 0);
    uint32_t m_Pointer = 0;
    bool m_Reading = false;
};

// The general I2C master: transfers to the card's I2C devices on its port.
class I2cMasterBlock : public EmuKyBlock
{
public:
    bool TakesExclusiveAccess() const override { return true; }
    int Handle(EmuKyRequest& request) override
    {
        int32_t address = request.In<int32_t>(0);
        // Bus addresses are 7 bits wide. The card's I2c takes them shifted left by one, so 0x50 is
        // passed as 0xA0.
        if (address < 0 || address > 0x7F)
            return EMU_ST_INVALID_ARG;
        int32_t readLength = -1;
        int32_t writeLength = 0;
        size_t dataOffset = 8;
        // Command 0 reads, 1 writes, and 2 writes and then reads; with two lengths its data starts
        // at 12 instead of 8.
        switch (request.m_Command)
        {
        case 0: readLength = request.In<int32_t>(4); break;
        case 1: writeLength = request.In<int32_t>(4); break;
        case 2:
            readLength = request.In<int32_t>(4);
            writeLength = request.In<int32_t>(8);
            dataOffset = 12;
            break;
        default: return EMU_ST_NOT_SUPPORTED;
        }
        // Both lengths are checked before the bus is touched, so a read that cannot fit its reply
        // does not leave a write already done.
        if (writeLength < 0 || !request.Has(dataOffset + static_cast<size_t>(writeLength)) ||
            (readLength >= 0 && static_cast<int64_t>(readLength) + 4 > request.m_OutSize))
            return EMU_ST_INVALID_ARG;
        // The write goes first so that it can set the device's register for the read that follows.
        // If it fails, its status is returned and no read takes place.
        if (writeLength > 0)
        {
            std::vector<uint8_t> data(request.m_In.begin() + static_cast<ptrdiff_t>(dataOffset),
                                      request.m_In.begin() + static_cast<ptrdiff_t>(dataOffset) + writeLength);
            if (int status = m_pCard->I2c(m_Port, address << 1, false, data.data(), writeLength))
                return status;
        }
        if (readLength < 0)
            return 0;
        std::vector<uint8_t> bytes(static_cast<size_t>(readLength));
        if (int status = m_pCard->I2c(m_Port, address << 1, true, bytes.data(), readLength))
            return status;
        request.OutBytes(bytes.data(), bytes.size());
        return 0;
    }
};

// The SPI PROM: a byte store that only clears bits (there is no erase).
class SpiPromBlock : public EmuKyBlock
{
public:
    bool Load(const EmuSection& section, std::string& error) override
    {
        int size = 65536;
        if (!section.GetInt("size", size, error))
            return false;
        if (size < 1 || size > 0x1000000)
        {
            error = section.Where() + ": \"size\" must lie in 1 to 16 MiB";
            return false;
        }
        // A new memory holds ones throughout. Writes can only clear bits, so it starts with every
        // bit still writable.
        m_Memory.assign(static_cast<size_t>(size), 0xFF);
        return true;
    }
    bool TakesExclusiveAccess() const override { return true; }
    int Handle(EmuKyRequest& request) override
    {
        uint32_t start = request.In<uint32_t>(0);
        uint32_t length = request.In<uint32_t>(4);
        // The sum is taken in 64 bits: in 32 bits a start of 0xFFFFFFFF with length 1 would wrap
        // to 0 and pass as inside.
        bool inside = static_cast<uint64_t>(start) + length <= m_Memory.size();
        switch (request.m_Command)
        {
        // The request's qualifier carries the choice: 0 locks, any other value unlocks. The memory
        // starts locked, so a host has to unlock it before its first write.
        case 0: m_Locked = request.m_Qualifier == 0; return 0;
        case 1:
            request.Out<int32_t>(0, 256);
            request.Out<int32_t>(4, static_cast<int32_t>(m_Memory.size()));
            return 0;
        case 2:
            // Testing inside first bounds the length by the memory size, at most 16 MiB, so adding
            // the 4 bytes of the count word cannot wrap.
            if (!inside || length + 4 > request.m_OutSize)
                return EMU_ST_INVALID_ARG;
            request.OutBytes(m_Memory.data() + start, length);
            return 0;
        case 3:
            if (!inside || !request.Has(8 + static_cast<size_t>(length)))
                return EMU_ST_INVALID_ARG;
            // Checked after the range, so a bad range is reported as an invalid argument even
            // while the memory is locked.
            if (m_Locked)
                return EMU_ST_LOCKED;
            for (uint32_t i = 0; i < length; ++i)
                m_Memory[start + i] &= request.m_In[8 + i];
            return 0;
        default:
            return EMU_ST_NOT_SUPPORTED;
        }
    }

private:
    std::vector<uint8_t> m_Memory;
    bool m_Locked = true;
};

// The DiSEqC controller: a message with a reply is answered with the
// positive-acknowledge byte 0xE4.
class DiseqcBlock : public EmuKyBlock
{
public:
    bool TakesExclusiveAccess() const override { return true; }
    int Handle(EmuKyRequest& request) override
    {
        switch (request.m_Command)
        {
        case 0:
        // These commands accept 0 or 1 and keep nothing, so there is no state to reset at a
        // reboot.
        case 3: return request.In<int32_t>(0) == 0 || request.In<int32_t>(0) == 1 ? 0 : EMU_ST_INVALID_ARG;
        // The length must be positive and its bytes must follow the length word. The message
        // itself is not looked at.
        case 1: return request.In<int32_t>(0) > 0 && request.Has(4 + request.In<uint32_t>(0)) ? 0 : EMU_ST_INVALID_ARG;
        case 2:
        {
            // Both lengths must be positive. The reply is one byte, whatever length was asked for.
            if (request.In<int32_t>(0) <= 0 || request.In<int32_t>(4) <= 0)
                return EMU_ST_INVALID_ARG;
            const uint8_t acknowledge = 0xE4;
            request.OutBytes(&acknowledge, 1);
            return 0;
        }
        default: return EMU_ST_NOT_SUPPORTED;
        }
    }
};

// The Si2166 interface: operational mode (idle or run) and configuration.
class Si2166Block : public EmuKyBlock
{
public:
    bool TakesExclusiveAccess() const override { return true; }
    void Reboot() override
    {
        m_Mode = 0;
        m_Config[0] = 0;
        m_Config[1] = 0;
    }
    int Handle(EmuKyRequest& request) override
    {
        switch (request.m_Command)
        {
        case 0: request.Out<int32_t>(0, m_Mode); return 0;
        case 1:
        {
            int32_t mode = request.In<int32_t>(0);
            // Only idle (0) and run (2) are accepted; any other value leaves the mode unchanged.
            if (mode != 0 && mode != 2)
                return EMU_ST_INVALID_ARG;
            m_Mode = mode;
            return 0;
        }
        case 2:
            request.Out<int32_t>(0, m_Config[0]);
            request.Out<int32_t>(4, m_Config[1]);
            return 0;
        case 3:
            // The first word is checked before either is stored, so a refused request changes
            // nothing. The second word is kept as given.
            if (request.In<int32_t>(0) != 0 && request.In<int32_t>(0) != 1)
                return EMU_ST_INVALID_ARG;
            m_Config[0] = request.In<int32_t>(0);
            m_Config[1] = request.In<int32_t>(4);
            return 0;
        default:
            return EMU_ST_NOT_SUPPORTED;
        }
    }

private:
    int32_t m_Mode = 0;
    int32_t m_Config[2] = {};
};

} // namespace

//-----------------------------------------------------------------------------

void EmuKyRequest::OutBytes(const uint8_t* data, size_t size)
{
    // The reply becomes a 32-bit count followed by the bytes, so 3 bytes make a reply of 7.
    // Earlier content of the reply is replaced.
    m_Reply.assign(4 + size, 0);
    uint32_t count = static_cast<uint32_t>(size);
    std::memcpy(m_Reply.data(), &count, 4);
    // An empty vector may hand over a null pointer, which memcpy must not get, even for zero
    // bytes.
    if (size > 0)
        std::memcpy(m_Reply.data() + 4, data, size);
}

// The default for blocks that take no keys of their own: any section is accepted.
bool EmuKyBlock::Load(const EmuSection&, std::string&)
{
    return true;
}

// The emulated block kinds, in one place.
std::unique_ptr<EmuKyBlock> EmuNewKyBlock(KyProxyType type)
{
    // The caller owns the new block. A new kind gets its case here, unless one of the two
    // factories asked after the switch supplies it.
    switch (type)
    {
    case KY_PROXY_GENLOCKCTRL: return std::unique_ptr<EmuKyBlock>(new GenlockBlock);
    case KY_PROXY_GPSTIME: return std::unique_ptr<EmuKyBlock>(new GpsTimeBlock);
    case KY_PROXY_TODCLKCTRL: return std::unique_ptr<EmuKyBlock>(new TodClockBlock);
    case KY_PROXY_KA: return std::unique_ptr<EmuKyBlock>(new KeepAliveBlock);
    case KY_PROXY_LEDB: return std::unique_ptr<EmuKyBlock>(new LedBlock);
    case KY_PROXY_REBOOT: return std::unique_ptr<EmuKyBlock>(new RebootBlock);
    case KY_PROXY_SENSTEMP: return std::unique_ptr<EmuKyBlock>(new ThermalBlock(false));
    case KY_PROXY_TEMPFANMGR: return std::unique_ptr<EmuKyBlock>(new ThermalBlock(true));
    case KY_PROXY_LMH1981: return std::unique_ptr<EmuKyBlock>(new SyncSeparatorBlock);
    case KY_PROXY_SDIRX: return std::unique_ptr<EmuKyBlock>(new SdiReceiverBlock);
    case KY_PROXY_SPIM: return std::unique_ptr<EmuKyBlock>(new SpiMasterBlock);
    case KY_PROXY_I2CM: return std::unique_ptr<EmuKyBlock>(new I2cMasterBlock);
    case KY_PROXY_SPIPROM: return std::unique_ptr<EmuKyBlock>(new SpiPromBlock);
    case KY_PROXY_DISEQC: return std::unique_ptr<EmuKyBlock>(new DiseqcBlock);
    // Answered by the same class as the DiSEqC controller, so a change to DiseqcBlock affects both
    // kinds.
    case KY_PROXY_LNBH25_OSPREY: return std::unique_ptr<EmuKyBlock>(new DiseqcBlock);
    case KY_PROXY_SI2166ITF: return std::unique_ptr<EmuKyBlock>(new Si2166Block);
    case KY_PROXY_SPIMF: return std::unique_ptr<EmuKyBlock>(new EmuSpiFlashBlock);
    case KY_PROXY_ASIRX: return EmuNewKyAsiReceiver();
    case KY_PROXY_CDMAC: return std::unique_ptr<EmuKyBlock>(new EmuKyDmaChannel);
    case KY_PROXY_BURSTFIFO: return std::unique_ptr<EmuKyBlock>(new EmuKyBurstFifo);
    case KY_PROXY_CONSTSOURCE: return std::unique_ptr<EmuKyBlock>(new EmuKyTestData(false));
    case KY_PROXY_CONSTSINK: return std::unique_ptr<EmuKyBlock>(new EmuKyTestData(true));
    case KY_PROXY_ACCUFIFO: return std::unique_ptr<EmuKyBlock>(new EmuKyAccuFifo);
    case KY_PROXY_SWITCH: return std::unique_ptr<EmuKyBlock>(new EmuKySwitch);
    case KY_PROXY_NW: return std::unique_ptr<EmuKyBlock>(new EmuKyNetwork);
    case KY_PROXY_CHSDIRX: return std::unique_ptr<EmuKyBlock>(new EmuKySdiRxChannel);
    case KY_PROXY_SDITXF:
    case KY_PROXY_SDITXP:
    // Three kinds share this factory, which is told by the type which of them to build.
    case KY_PROXY_SDITXPHY: return EmuNewKySdiTxBlock(type);
    default: break;
    }
    // Kinds without a case are offered to the I/Q factory, then to the store factory. A null
    // result passes the kind on, and what neither takes becomes an InertBlock.
    if (std::unique_ptr<EmuKyBlock> block = EmuNewKyIqBlock(type))
        return block;
    if (std::unique_ptr<EmuKyBlock> store = EmuNewKyStoreBlock(type))
        return store;
    return std::unique_ptr<EmuKyBlock>(new InertBlock);
}
