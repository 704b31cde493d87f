#include "Core/EmuWindowsIdentity.h"

#include "Core/EmuCard.h"
#include "Core/EmuStatus.h"

#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace {

enum class Family { Pci, Pcie, Usb, Other };

Family FamilyOf(EmuCard& card)
{
    const std::string prefix = card.DevicePrefix();
    if (prefix == "/dev/Orb")
        return Family::Pci;
    if (prefix == "/dev/KyPcie")
        return Family::Pcie;
    if (prefix == "/dev/usb/Valmor/Yul")
        return Family::Usb;
    return Family::Other;
}

void PutSerial(uint8_t* reply, size_t offset, int64_t serial)
{
    const uint64_t value = static_cast<uint64_t>(serial);
    std::memcpy(reply + offset, &value, 8);
}

// The information blocks of the cards: stable addresses for the process.
std::mutex g_BlocksLock;
std::map<const EmuCard*, std::unique_ptr<std::array<uint8_t, EmuWinInfoBlockSize>>> g_Blocks;

uint8_t* InfoBlock(EmuCard& card)
{
    std::lock_guard<std::mutex> guard(g_BlocksLock);
    auto& block = g_Blocks[&card];
    if (!block)
    {
        block.reset(new std::array<uint8_t, EmuWinInfoBlockSize>());
        const uint64_t key = static_cast<uint64_t>(card.Serial());
        const uint32_t high = static_cast<uint32_t>(key >> 32);
        const uint32_t low = static_cast<uint32_t>(key);
        std::memcpy(block->data() + 260, &high, 4);
        std::memcpy(block->data() + 264, &low, 4);
    }
    return block->data();
}

} // namespace

bool EmuWindowsIdentity(EmuOpenFile& file, unsigned long code, void* argument, int& result)
{
    EmuCard& card = file.Card();
    const Family family = FamilyOf(card);
    uint8_t* buffer = static_cast<uint8_t*>(argument);
    result = 0;
    switch (code)
    {
    case EmuWinPciDeviceInfo:
    case EmuWinUsbDeviceInfo: {
        if (family != (code == EmuWinPciDeviceInfo ? Family::Pci : Family::Usb))
            return false;
        std::memset(buffer, 0, 40);
        const uint32_t type = static_cast<uint32_t>(card.TypeNumber());
        std::memcpy(buffer + 16, &type, 4);
        PutSerial(buffer, 32, card.Serial());
        return true;
    }
    case EmuWinPcieDeviceInfo: {
        if (family != Family::Pcie)
            return false;
        std::memset(buffer, 0, 96);
        const uint32_t type = static_cast<uint32_t>(card.TypeNumber());
        std::memcpy(buffer + 4, &type, 4);
        PutSerial(buffer, 16, card.Serial());
        return true;
    }
    case EmuWinPciProperty: {
        if (family != Family::Pci)
            return false;
        char name[53] = {};
        std::memcpy(name, buffer + 24, 52);
        EmuTable table;
        const int status = card.FindTable(file.Instance(), -1, name, table);
        std::memset(buffer, 0, 328);
        result = status == 0 ? 0 : EmuFail(status);
        return true;
    }
    case EmuWinPciInfoBlockMap: {
        if (family != Family::Pci)
            return false;
        const uintptr_t address = reinterpret_cast<uintptr_t>(InfoBlock(card));
        std::memset(buffer, 0, 16);
        std::memcpy(buffer + 8, &address, sizeof(address));
        return true;
    }
    case EmuWinPciInfoBlockUnmap:
        // The block stays for the process; releasing it changes nothing.
        return family == Family::Pci;
    default:
        return false;
    }
}
