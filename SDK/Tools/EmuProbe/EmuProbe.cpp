// The Linux driver class's answers on an emulation directory, for the
// Windows build's tests to compare its driver class with:
//
//   EmuProbe <emulation directory> <out file>
//
// writes, one line each (numbers in hexadecimal, bytes as hex pairs, "-"
// for none):
//   open <family> <index> <result> <path>          every index 0-49 of every family
//   ioctl <family> <index> <code> <input> <capacity> <result> <returned> <output>
//   reg <family> <index> <window> <offset> <written> <read>
// families numbered as on the bridge's wire (Xp/XpEmuBridge.h). The file
// appears once complete (written beside it, then renamed).
#include "Hal/OrbIoctl.h"
#include "Hal/YulIoctl.h"
#include "Xp/Xp.h"
#include "Xp/XpEmuBridge.h"
#include "Xp/XpRegIo.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// The position is the family number printed in the output lines and stored in Request::m_Family,
// so the order must follow the Family constants of XpEmuBridge.
const _XpDriverIf* const Families[XpEmuBridge::FamilyCount] = {&_XpDriverIf::Orb, &_XpDriverIf::OrbPlus,
                                                               &_XpDriverIf::Yul, &_XpDriverIf::KyPcie};

// Two lower-case digits a byte, so 0x0A 0xFF gives "0aff". Empty input gives "-", which keeps the
// number of blank-separated fields in a line constant.
std::string Hex(const unsigned char* bytes, size_t size)
{
    if (size == 0)
        return "-";
    std::string text;
    char pair[3];
    for (size_t i = 0; i < size; ++i)
    {
        std::snprintf(pair, sizeof(pair), "%02x", bytes[i]);
        text += pair;
    }
    return text;
}

// One IoCtl call for main to make: m_Index is the index to open, an empty m_In is passed as a null
// pointer, and m_Capacity is the size of the output buffer.
struct Request
{
    uint32_t m_Family;
    unsigned m_Index;
    unsigned m_Code;
    std::vector<unsigned char> m_In;
    unsigned m_Capacity;
};

// Copies the object's memory as it lies, in host byte order, so T must be a plain struct or array
// without pointers.
template <class T> std::vector<unsigned char> Bytes(const T& value)
{
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&value);
    return std::vector<unsigned char>(b, b + sizeof(value));
}

std::vector<Request> Table()
{
    // Zeroed first because the whole struct is sent and printed, including what follows the name's
    // terminator.
    _OrbIoctlGetPropertyInput property = {};
    property.m_TypeNumber = -1;
    property.m_PortIndex = -1;
    std::strcpy(property.m_Name, "PORT_COUNT");
    // The 64 here and the 4 + 64 capacity in the table belong together, as do the 256 and 4 + 256
    // of the flash read; change them in pairs.
    _OrbIoctlVpdRawInput vpd = {ORB_VPD_CMD_READ_RAW, 0, 64};
    _OrbIoctlSpiMfInput flash = {{ORB_SPIMF_CMD_READ, 0}, 0, 256};
    // Bytes takes the array by reference, so all 16 bytes are copied and not a pointer.
    const int32_t pcie[4] = {0, -1, -1, -1};
    return {
        {XpEmuBridge::FamilyOrb, 0, ORB_IOCTL_GET_DEV_INFO, {}, 40},
        {XpEmuBridge::FamilyOrb, 0, ORB_IOCTL_GET_DRIVER_VERSION, {}, 16},
        {XpEmuBridge::FamilyOrb, 0, ORB_IOCTL_GET_PROPERTY, Bytes(property), 16},
        {XpEmuBridge::FamilyOrb, 0, ORB_IOCTL_VPD_CMD, Bytes(vpd), 4 + 64},
        {XpEmuBridge::FamilyOrb, 1, ORB_IOCTL_SPIMF_CMD, Bytes(flash), 4 + 256},
        {XpEmuBridge::FamilyOrb, 1, 0xB02C7076u, {}, 40},
        {XpEmuBridge::FamilyYul, 0, YUL_IOCTL_GET_DEV_INFO, {}, 40},
        {XpEmuBridge::FamilyKyPcie, 0, 0xAFC86EE6u, Bytes(pcie), 96},
        // A request the driver refuses.
        {XpEmuBridge::FamilyOrb, 0, 0xC010BBFEu, {}, 16},
    };
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: EmuProbe <emulation directory> <out file>\n");
        return 2;
    }
    // Set before the first use of Xp::Instance(), and with overwrite on, so that the argument wins
    // over an inherited value.
    setenv("NURVO_EMULATION", argv[1], 1);
    std::string lines;
    char line[512];
    for (uint32_t family = 0; family < XpEmuBridge::FamilyCount; ++family)
    {
        // One driver serves all 50 indexes of a family, hence the Close after each Open, whether
        // or not it succeeded.
        std::unique_ptr<IXpDriver> driver(Xp::Instance()->NewDriver(Families[family]));
        for (unsigned index = 0; index < 50; ++index)
        {
            std::string path;
            const NURVO_RESULT result = driver->Open(index, true, true, nullptr, &path);
            std::snprintf(line, sizeof(line), "open %u %u %x %s\n", family, index, result,
                          result == NURVO_OK ? path.c_str() : "-");
            lines += line;
            driver->Close();
        }
    }
    for (const Request& r : Table())
    {
        // A new driver for each request, so that no answer depends on what an earlier request left
        // open. A failed Open ends the run before the out file is touched.
        std::unique_ptr<IXpDriver> driver(Xp::Instance()->NewDriver(Families[r.m_Family]));
        if (driver->Open(r.m_Index, true, true, nullptr, nullptr) != NURVO_OK)
            return 1;
        // A writable copy goes to the driver, while r.m_In stays as sent for the printed line.
        std::vector<unsigned char> in = r.m_In;
        std::vector<unsigned char> out(r.m_Capacity);
        // Goes in as the capacity and is read afterwards as the number of bytes returned.
        unsigned size = r.m_Capacity;
        const NURVO_RESULT result = driver->IoCtl(r.m_Code, in.empty() ? nullptr : in.data(),
                                                  static_cast<unsigned>(in.size()), out.data(), &size, nullptr);
        // A result of 0x1000 or more is written with 0 returned bytes and "-", whatever size then
        // holds.
        const size_t returned = result < 0x1000 ? size : 0;
        lines += "ioctl " + std::to_string(r.m_Family) + " " + std::to_string(r.m_Index) + " ";
        std::snprintf(line, sizeof(line), "%x %s %x %x %zx ", r.m_Code, Hex(r.m_In.data(), r.m_In.size()).c_str(),
                      r.m_Capacity, result, returned);
        // The output is appended outside the line buffer: the flash read's 260 bytes can take 520
        // hex digits, more than its 512 characters.
        lines += line + Hex(out.data(), returned) + "\n";
    }
    // The classic card's register window: a write read back and a read.
    {
        std::unique_ptr<IXpDriver> driver(Xp::Instance()->NewDriver(&_XpDriverIf::Orb));
        _OrbIoctlAddressRegsInput input = {};
        input.m_Selector2 = 1;
        _OrbIoctlAddressRegsOutput reply = {};
        unsigned size = sizeof(reply);
        void* window = nullptr;
        // The order matters: the driver must be open to be asked for the window, and the reply's
        // size is what MapMemory needs.
        if (driver->Open(0, true, true, nullptr, nullptr) != NURVO_OK
            || driver->IoCtl(ORB_IOCTL_GET_ADDRESS_REGS, &input, sizeof(input), &reply, &size, nullptr) != NURVO_OK
            || driver->MapMemory(reply.m_Size, &window, 0) != NURVO_OK)
            return 1;
        volatile unsigned char* registers = static_cast<volatile unsigned char*>(window);
        struct Access
        {
            unsigned m_Offset;
            bool m_Write;
            uint32_t m_Value;
        };
        // Every entry is read, after its write if it has one. So 0x100 is read twice: right after
        // the write, then again by an entry of its own.
        for (const Access& a : {Access{0x100, true, 0x5A5AC3C3u}, Access{0x100, false, 0}, Access{0x0, false, 0},
                                Access{0x4, false, 0}})
        {
            if (a.m_Write)
                XpRegWrite32(registers + a.m_Offset, a.m_Value);
            const uint32_t read = XpRegRead32(registers + a.m_Offset);
            char written[16] = "-";
            if (a.m_Write)
                std::snprintf(written, sizeof(written), "%x", a.m_Value);
            std::snprintf(line, sizeof(line), "reg 0 0 %x %x %s %x\n", reply.m_Size, a.m_Offset, written, read);
            lines += line;
        }
        // Unmapped while the driver still exists; it is destroyed at the end of this block.
        driver->UnMapMemory(reply.m_Size, window);
    }
    // Beside the target, so the rename stays within one directory and replaces the file in one
    // step.
    const std::string temporary = std::string(argv[2]) + ".tmp";
    FILE* file = std::fopen(temporary.c_str(), "w");
    // fclose is checked because buffered data may fail to reach the disk only there; the rename
    // comes last, so a failed write never takes the final name.
    if (file == nullptr || std::fputs(lines.c_str(), file) < 0 || std::fclose(file) != 0
        || std::rename(temporary.c_str(), argv[2]) != 0)
        return 1;
    return 0;
}
