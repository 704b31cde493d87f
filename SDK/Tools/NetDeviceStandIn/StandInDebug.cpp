// The debug port of a stand-in device: its register file with the JTAG chain
// and the EEPROM protection, register command lists, and what the tests ask
// of the device (flashes, the last upload, what is attached).
#include "StandInDevice.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

#include "Core/EmuDescription.h"
#include "Flash/EmuJtag.h"
#include "Core/EmuRegisters.h"
#include "Nurvo.h"

namespace {

constexpr uint32_t RegisterFileSize = 0x10000;
constexpr uint32_t EepromUnlockRegister = 0x84;
constexpr uint32_t EepromStatusRegister = 0x88;
// The writes to the unlock register that lift the protection; any other
// write sets it again.
constexpr uint32_t UnlockSequence[] = {13, 3, 5, 15, 0, 7, 12};
// Seven, taken from the array so that the two cannot drift apart.
constexpr int UnlockLength = sizeof(UnlockSequence) / sizeof(UnlockSequence[0]);

// Operation codes of a register command list: a write carries values, a write-read carries values
// and reads back after each, and a read carries none.
constexpr uint8_t OpWrite = 18;
constexpr uint8_t OpWriteRead = 24;
constexpr uint8_t OpRead = 1;

// Lowest byte first: 78 56 34 12 gives 0x12345678. The caller makes sure that four bytes exist at
// the position.
uint32_t Word(const std::vector<uint8_t>& bytes, size_t at)
{
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}

void PutWord(std::vector<uint8_t>& bytes, uint32_t value)
{
    for (int b = 0; b < 4; b++)
        bytes.push_back(static_cast<uint8_t>(value >> (8 * b)));
}

} // namespace

// The register file is made first, so it exists even without a JTAG chain. m_Serial must be loaded
// before this, as it names the state file.
bool StandInDevice::LoadDebug(const EmuCardDesc& desc, const std::string& stateDir,
                              std::string& error)
{
    m_pRegisters.reset(new EmuRegisterWindow(RegisterFileSize));
    // The handlers capture this, so the device must stay at its address as long as the window
    // lives.
    m_pRegisters->OnWrite(EepromUnlockRegister, [this](uint32_t, uint32_t value) {
        if (value == UnlockSequence[m_UnlockStep])
            m_UnlockStep++;
        else
        {
            // A wrong value starts the sequence over, but a 13 already counts as its first step:
            // 13, 3, 13, 3, 5, 15, 0, 7, 12 still unlocks.
            m_EepromUnprotected = false;
            m_UnlockStep = value == UnlockSequence[0] ? 1 : 0;
        }
        // Going back to step 0 also keeps the index within UnlockSequence at the next write.
        if (m_UnlockStep == UnlockLength)
        {
            m_EepromUnprotected = true;
            m_UnlockStep = 0;
        }
        return value;
    });
    // Worked out at each read, so the top bit follows the protection state at once.
    m_pRegisters->OnRead(EepromStatusRegister,
                         [this](uint32_t) { return m_EepromUnprotected ? 0x80000000u : 0u; });

    const EmuSection* jtag = nullptr;
    for (const EmuSection& part : desc.m_Parts)
    {
        if (part.m_Kind == "jtag")
        {
            part.m_Claimed = true;
            jtag = &part;
        }
    }
    // A chain is optional: m_pJtag then stays null and the load succeeds.
    if (jtag == nullptr)
        return true;
    m_pJtag.reset(new EmuJtag);
    // Serial 42 keeps its memory in "42.jtag", so devices sharing a directory need different
    // serials.
    if (!stateDir.empty())
    {
        if (!m_pJtag->LoadStandalone(*jtag, stateDir + "/" + std::to_string(m_Serial) + ".jtag",
                                     error))
            return false;
    }
    else
    {
        // No state directory: the configuration memory lives as long as the
        // process, in a file that is gone once mapped.
        char dir[] = "/tmp/NetDeviceStandIn.XXXXXX";
        // mkdtemp writes the final name over the X's, which is why dir is a local array and not a
        // pointer to a literal.
        if (mkdtemp(dir) == nullptr)
        {
            error = "cannot make a directory for the configuration memory";
            return false;
        }
        const std::string path = std::string(dir) + "/chain.jtag";
        // The result is kept until the file and directory are removed, so a failed load leaves
        // nothing behind either. The file goes first, as rmdir needs an empty directory.
        const bool loaded = m_pJtag->LoadStandalone(*jtag, path, error);
        unlink(path.c_str());
        rmdir(dir);
        if (!loaded)
            return false;
    }
    m_pJtag->AddRegisters(*m_pRegisters, 0);
    return true;
}

uint32_t StandInDevice::ReadRegister(uint32_t offset)
{
    return m_pRegisters->Read32(offset);
}

void StandInDevice::WriteRegister(uint32_t offset, uint32_t value)
{
    m_pRegisters->Write32(offset, value);
}

// Each entry is an operation byte, a count byte and a 4-byte offset, then count 4-byte values for
// the two writing operations. A write of two values thus takes 6 + 8 = 14 bytes.
uint64_t StandInDevice::RegisterCmd(const std::vector<uint8_t>& list, std::vector<uint8_t>& reply)
{
    // Checked whole before anything is done.
    for (size_t at = 0; at < list.size();)
    {
        if (list.size() - at < 6)
            return NURVO_E_INVALID_ARG;
        const uint8_t op = list[at];
        const size_t count = list[at + 1];
        const size_t values = op == OpRead ? 0 : count;
        // At least 6 bytes remain here, so the subtraction cannot wrap. Passing this test also
        // keeps the step below within the list.
        if ((op != OpWrite && op != OpWriteRead && op != OpRead) || count == 0 ||
            list.size() - at - 6 < 4 * values)
            return NURVO_E_INVALID_ARG;
        at += 6 + 4 * values;
    }
    // Cleared only once the list is accepted; a refused list leaves reply as it was. An empty list
    // succeeds with an empty reply.
    reply.clear();
    for (size_t at = 0; at < list.size();)
    {
        const uint8_t op = list[at];
        const size_t count = list[at + 1];
        const uint32_t offset = Word(list, at + 2);
        at += 6;
        // The offset does not advance: all count accesses hit one register. One write of the seven
        // unlock values to 0x84 therefore lifts the protection, and a read of 0x88 then gives
        // 0x80000000.
        for (size_t i = 0; i < count; i++)
        {
            if (op != OpRead)
            {
                WriteRegister(offset, Word(list, at));
                at += 4;
            }
            if (op != OpWrite)
                PutWord(reply, ReadRegister(offset));
        }
    }
    return NURVO_OK;
}

void StandInDevice::RecordFlash(int numFlashes, int onTime, int offTime)
{
    // Held over all three values, so that Flashes never mixes two calls.
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Flash[0] = numFlashes;
    m_Flash[1] = onTime;
    m_Flash[2] = offTime;
}

std::string StandInDevice::Flashes()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return std::to_string(m_Flash[0]) + " " + std::to_string(m_Flash[1]) + " " +
           std::to_string(m_Flash[2]);
}

// Size, flags and a hash of the firmware, so an upload can be compared without sending it back.
// The hash depends on byte order and wraps at 64 bits; with no firmware it is the start value.
std::string StandInDevice::LastUpload()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    uint64_t hash = 0xCBF29CE484222325ull;
    for (uint8_t byte : m_Firmware)
        hash = (hash ^ byte) * 0x100000001B3ull;
    char text[80];
    snprintf(text, sizeof(text), "%zu %u %016llx", m_Firmware.size(), m_FirmwareFlags,
             static_cast<unsigned long long>(hash));
    return text;
}

// Both counts are taken under one lock and so belong to the same moment.
std::string StandInDevice::Attachments()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return std::to_string(m_Attachments.size()) + " " + std::to_string(m_Channels.size());
}
