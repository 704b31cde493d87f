// Small register drivers of the emulated flash parts, for their tests: they
// reach the parts through the PCIe card layer's device registers exactly as
// the library's programming code does (command and data registers of the
// EPCS EEPROM, the fast CFI block with its busy and ready handshakes and
// burst reads, the JTAG control and data registers).
#ifndef NURVO_EMULATION_TESTS_FLASHTESTDRIVERS_H
#define NURVO_EMULATION_TESTS_FLASHTESTDRIVERS_H

#include "Flash/EmuFlashPart.h"
#include "Hal/OrbHal.h"
#include "Xp/XpUtil.h"

#include <cstring>
#include <memory>
#include <vector>

// Ownership passes to the caller only when Open returns NURVO_OK. On failure the OrbHal is
// destroyed on return and the caller gets null, so the result code itself is lost.
inline std::unique_ptr<OrbHal> OpenOrbHal(int index)
{
    std::unique_ptr<OrbHal> hal(new OrbHal);
    return hal->Open(index, -1, false) == NURVO_OK ? std::move(hal) : nullptr;
}

// Reads the register until (value AND mask) = expected; NURVO_E_TIMEOUT after
// the limit.
inline NURVO_RESULT WaitRegister(OrbHal& hal, uint32_t offset, uint32_t mask, uint32_t expected, uint32_t limitMs)
{
    uint32_t start = XpUtil::GetTickCount();
    for (;;)
    {
        uint32_t value = 0;
        NURVO_RESULT result = hal.RegRead(offset, value);
        if (result != NURVO_OK)
            return result;
        // The value is tested before the clock, so a limit of 0 still gives one read, and a match
        // found on the last pass counts as success. The loop does not sleep between reads.
        if ((value & mask) == expected)
            return NURVO_OK;
        if (XpUtil::GetTickCount() - start >= limitMs)
            return NURVO_E_TIMEOUT;
    }
}

// The EPCS EEPROM behind the command (0x10) and data (0x14) registers.
class EpcsDriver
{
public:
    explicit EpcsDriver(OrbHal& hal) : m_Hal(hal) {}

    NURVO_RESULT Command(uint32_t address, uint32_t command, uint32_t timeoutMs)
    {
        uint32_t value = 0;
        NURVO_RESULT result = m_Hal.RegRead(0x10, value);
        if (result != NURVO_OK)
            return result;
        // Keeps the protection bits (31:28) and bit 7, and packs the 24-bit address in two parts:
        // its low 20 bits go to bits 27:8 and its top four to bits 6:3. Address 0x123456 with
        // command 2 gives 0x02345600 + 0x8 + 0x2 = 0x0234560A. Address bits above 23 are dropped.
        value = (value & 0xF0000080u) | command | ((address & 0xFFFFF) << 8) | (((address >> 20) & 0xF) << 3);
        result = m_Hal.RegWrite(0x10, value);
        // Bit 7 is the busy bit: the command counts as done once it reads 0.
        return result != NURVO_OK ? result : WaitRegister(m_Hal, 0x10, 0x80, 0, timeoutMs);
    }
    // Changes the top four bits alone. Command carries those bits over, so the last value written
    // here stays in force for later commands.
    NURVO_RESULT Protect(uint32_t value) { return m_Hal.RegWriteMasked(0x10, 0xF0000000u, 28, value); }
    void Unlock()
    {
        for (uint32_t value : EmuUnlockSequence)
            Protect(value);
    }
    // The page goes through the data register first and command 2 then programs it at the address.
    // The length must be a multiple of 4, as each pass takes four bytes, first byte on top: 01 02
    // 03 04 is sent as 0x01020304.
    NURVO_RESULT WritePage(uint32_t address, const uint8_t* data, uint32_t length = 256)
    {
        for (uint32_t i = 0; i < length; i += 4)
            m_Hal.RegWrite(0x14, (uint32_t(data[i]) << 24) | (uint32_t(data[i + 1]) << 16) |
                                     (uint32_t(data[i + 2]) << 8) | data[i + 3]);
        return Command(address, 2, 110);
    }
    // Command 4 loads one page of 256 bytes, which is then drained in full as 64 words, even when
    // less is wanted; bytes past the length are dropped. For 300 bytes, two pages are loaded and
    // the second stores 44 bytes.
    NURVO_RESULT Read(uint32_t address, uint8_t* data, uint32_t length)
    {
        for (uint32_t page = 0; page < length; page += 256)
        {
            NURVO_RESULT result = Command(address + page, 4, 110);
            if (result != NURVO_OK)
                return result;
            for (uint32_t i = 0; i < 256; i += 4)
            {
                uint32_t word = 0;
                m_Hal.RegRead(0x14, word);
                for (uint32_t k = 0; k < 4; ++k)
                    if (page + i + k < length)
                        data[page + i + k] = static_cast<uint8_t>(word >> (24 - 8 * k));
            }
        }
        return NURVO_OK;
    }
    NURVO_RESULT Erase(uint32_t address) { return Command(address, 1, 11000); }

private:
    OrbHal& m_Hal;
};

// The fast CFI block: the two bus callbacks of the CFI engine (bus width 2).
class FastCfiBus
{
public:
    FastCfiBus(OrbHal& hal, uint32_t base) : m_Hal(hal), m_Base(base) {}

    NURVO_RESULT Unlock()
    {
        // The values must go out in the order of the sequence. Bit 4 of the same register, read
        // back afterwards, tells whether the block is still locked.
        for (uint32_t value : EmuUnlockSequence)
            m_Hal.RegWrite(m_Base + 16, value);
        uint32_t status = 0;
        NURVO_RESULT result = m_Hal.RegRead(m_Base + 16, status);
        return result != NURVO_OK ? result : (status & 0x10) ? NURVO_E_LOCKED : NURVO_OK;
    }
    NURVO_RESULT Lock() { return m_Hal.RegWrite(m_Base + 16, 1); }
    NURVO_RESULT Version(uint32_t& version)
    {
        // Puts 3 into bits 4:2 of the control register, which is 0x0C in place; the data register
        // is then read for the version, of which the low 16 bits count.
        NURVO_RESULT result = m_Hal.RegWriteMasked(m_Base, 0x1C, 2, 3);
        if (result == NURVO_OK)
            result = m_Hal.RegRead(m_Base + 8, version);
        version &= 0xFFFF;
        return result;
    }

    static NURVO_RESULT Read(unsigned int word, unsigned char* buffer, unsigned int bytes, void* context)
    {
        FastCfiBus& bus = *static_cast<FastCfiBus*>(context);
        uint32_t left = (bytes + 1) / 2;
        uint32_t stored = 0;
        int exponent = 31;
        while (left > 0)
        {
            // A burst is a power of two words long, so the request is split into the largest ones
            // that fit: 10 bytes are 5 words, read as bursts of 4 and 1. The exponent need not be
            // raised again because the rest only shrinks.
            while ((uint64_t(1) << exponent) > left)
                --exponent;
            NURVO_RESULT result;
            if ((result = bus.m_Hal.RegWrite(bus.m_Base + 4, word)) != NURVO_OK || (result = bus.WaitIdle()) != NURVO_OK ||
                (result = bus.m_Hal.RegWrite(bus.m_Base + 12, static_cast<uint32_t>(exponent))) != NURVO_OK ||
                (result = bus.WaitIdle()) != NURVO_OK ||
                (result = bus.m_Hal.RegWriteMasked(bus.m_Base, 0x8, 3, 1)) != NURVO_OK)
                return result;
            for (uint32_t i = 0; i < (1u << exponent); ++i)
            {
                uint32_t value = 0;
                // Each word of the burst has its own ready handshake (bit 1) before the data
                // register may be read.
                if ((result = WaitRegister(bus.m_Hal, bus.m_Base, 0x2, 0x2, 40)) != NURVO_OK ||
                    (result = bus.m_Hal.RegRead(bus.m_Base + 8, value)) != NURVO_OK)
                    return result;
                // The low byte comes first. An odd byte count was rounded up to whole words, and
                // the test on stored drops the extra byte.
                for (int k = 0; k < 2 && stored < bytes; ++k)
                    buffer[stored++] = static_cast<uint8_t>(value >> (8 * k));
            }
            word += 1u << exponent;
            left -= 1u << exponent;
        }
        return NURVO_OK;
    }
    static NURVO_RESULT Write(unsigned int word, unsigned char* buffer, unsigned int bytes, void* context)
    {
        FastCfiBus& bus = *static_cast<FastCfiBus*>(context);
        NURVO_RESULT result = bus.m_Hal.RegWrite(bus.m_Base + 4, word);
        if (result == NURVO_OK)
            result = bus.WaitIdle();
        // The word address is set once, before the loop; the data words follow without a new
        // address, each waiting for idle. The byte count must be even, since two bytes are copied
        // per pass.
        for (uint32_t i = 0; result == NURVO_OK && i < bytes; i += 2)
        {
            uint16_t value = 0;
            std::memcpy(&value, buffer + i, 2);
            result = bus.m_Hal.RegWrite(bus.m_Base + 8, value);
            if (result == NURVO_OK)
                result = bus.WaitIdle();
        }
        return result;
    }
    // Takes a byte address and halves it to a word address, so it should be even: 0x101 reads from
    // 0x100. A failed read gives an empty vector.
    std::vector<uint8_t> ReadBytes(uint32_t address, uint32_t length)
    {
        std::vector<uint8_t> data(length);
        if (Read(address / 2, data.data(), length, this) != NURVO_OK)
            data.clear();
        return data;
    }

private:
    NURVO_RESULT WaitIdle() { return WaitRegister(m_Hal, m_Base, 0x1, 0, 50); }

    OrbHal& m_Hal;
    uint32_t m_Base;
};

#endif // NURVO_EMULATION_TESTS_FLASHTESTDRIVERS_H
