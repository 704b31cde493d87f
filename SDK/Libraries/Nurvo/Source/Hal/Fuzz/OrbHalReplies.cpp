// Driver replies to the PCIe card layer: whatever the driver writes into the
// reply buffer and whatever it returns, the layer stays inside its buffers
// and the caller's.
//
// Input: byte 0 picks the operation, byte 1 the driver's answer (0, a driver
// status or an operating-system error), the rest is the reply, written into
// the request's output as far as the output reaches. The layer runs on the
// emulated card /dev/Orb0 of a private emulation directory; the request tap
// plays the driver.
#include "Core/EmuControl.h"
#include "Hal/OrbHal.h"

#include <ftw.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Reply
{
    const uint8_t* m_pData = nullptr;
    size_t m_Size = 0;
    int m_Result = 0;
};

Reply g_Reply;
std::string g_Root;

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return std::remove(path);
}

void RemoveRoot()
{
    ::nftw(g_Root.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// The output a request names: the header's output size for the header
// types, the layout's reply size for the others.
size_t OutputSize(unsigned code, const void* argument)
{
    if (OrbIoctlType(code) == ORB_IOCTL_TYPE_HEADER)
    {
        uint32_t size = 0;
        std::memcpy(&size, static_cast<const uint8_t*>(argument) + 4, sizeof(size));
        return size;
    }
    switch (code)
    {
    case ORB_IOCTL_GET_PROPERTY: return sizeof(_OrbIoctlGetPropertyOutput);
    case ORB_IOCTL_GET_STR_PROPERTY: return ORB_STR_PROPERTY_OUTPUT_SIZE;
    case ORB_IOCTL_GET_DEV_INFO4:
    case ORB_IOCTL_GET_DEV_INFO3: return sizeof(_OrbIoctlGetDevInfoOutput4);
    case ORB_IOCTL_GET_DEV_INFO2: return ORB_DEV_INFO2_SIZE;
    case ORB_IOCTL_GET_DEV_INFO: return sizeof(_OrbIoctlGetDevInfoOutput);
    case ORB_IOCTL_GET_DEV_SUBTYPE: return sizeof(_OrbIoctlGetDevSubTypeOutput);
    case ORB_IOCTL_I2C_CMD: return ORB_I2C_REPLY_SIZE;
    default: return 0;
    }
}

OrbHal* Hal()
{
    static OrbHal* s_Hal = [] {
        char pattern[] = "/tmp/nurvo-fuzz-XXXXXX";
        const char* root = ::mkdtemp(pattern);
        if (root == nullptr)
            std::abort();
        g_Root = root;
        std::atexit(RemoveRoot);
        ::setenv(EmuControl::EnvVar, (g_Root + "/emulation").c_str(), 1);
        OrbHal* hal = new OrbHal;
        if (hal->Open(0, 0, false) != NURVO_OK)
            std::abort();
        EmuControl::SetRequestTap([](const EmuControl::Request& request, int& result) {
            const size_t size = OutputSize(static_cast<unsigned>(request.m_Code), request.m_pArgument);
            const size_t copied = g_Reply.m_Size < size ? g_Reply.m_Size : size;
            if (copied > 0)
                std::memcpy(request.m_pArgument, g_Reply.m_pData, copied);
            if (g_Reply.m_Result == -1)
                errno = EIO;
            result = g_Reply.m_Result;
            return true;
        });
        return hal;
    }();
    return s_Hal;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    OrbHal& hal = *Hal();
    const uint8_t operation = data[0];
    // 0, -1 with an errno, or a driver status of the known range.
    g_Reply.m_Result = data[1] == 0 ? 0 : data[1] == 1 ? -1 : -(65538 + data[1] % 32);
    g_Reply.m_pData = data + 2;
    g_Reply.m_Size = size - 2;

    switch (operation % 11)
    {
    case 0:
    {
        char text[24];
        int length = sizeof(text);
        if (hal.PropertyGet("TEXT", KyPropScope(), text, length) == NURVO_OK &&
            (length < 0 || length >= static_cast<int>(sizeof(text)) || std::strlen(text) != static_cast<size_t>(length)))
            __builtin_trap();
        break;
    }
    case 1:
    {
        _KyTableEntry entries[4];
        uint32_t count = 0;
        if (hal.GetTable(KyPropScope(), "LIST", 4, entries, count) == NURVO_OK && count > 4)
            __builtin_trap();
        break;
    }
    case 2:
    {
        std::vector<char> item(operation & 0x80 ? 63 : 0xFFFF);
        int length = operation & 0x40 ? 10 : 0;
        if (hal.VpdReadItem(2, operation & 0x80 ? "PN" : "ABC", item.data(), length, -1) == NURVO_OK &&
            (length < 0 || static_cast<size_t>(length) > item.size()))
            __builtin_trap();
        break;
    }
    case 3:
    {
        KyIoConfig config;
        config.m_Port = 1;
        config.m_Group = 0;
        hal.IoConfigGet(&config, 1);
        break;
    }
    case 4:
    {
        std::vector<KyPortMap> map;
        if (hal.PortMapGet(2144, 1, map) == NURVO_OK && map.size() > 256)
            __builtin_trap();
        break;
    }
    case 5:
    {
        _OrbIoctlGetDevInfoOutput4 info;
        hal.GetDeviceInfo(info);
        break;
    }
    case 6:
    {
        uint8_t flash[16];
        hal.SpiMfRead(0, flash, 0, operation & 0x80 ? 16 : 3);
        int values[3];
        hal.SpiMfGetProperties(0, values[0], values[1], values[2]);
        break;
    }
    case 7:
    {
        int kind = 0;
        int id = 0;
        hal.TargetIdGet(kind, id);
        break;
    }
    case 8:
    {
        char buffer[8];
        hal.I2cRead(-1, 0xA0, buffer, sizeof(buffer));
        hal.I2cWriteRead(-1, 0xA0, buffer, 1, 0xA1, buffer, 5);
        break;
    }
    case 9:
    {
        uint8_t raw[12];
        uint32_t length = operation & 0x80 ? 12 : 5;
        hal.VpdReadRaw(0, raw, 0, length, -1);
        break;
    }
    default:
    {
        // An event reply as the asynchronous request holds it.
        std::unique_ptr<IXpAsyncIoCtl> request(Xp::Instance()->NewAsyncIoCtl());
        request->SetOutputSize(static_cast<unsigned>(size - 2));
        unsigned length = 0;
        unsigned char* output = request->GetOutputBuf(length);
        if (length > 0)
            std::memcpy(output, data + 2, length);
        int event = 0;
        int value1 = 0;
        int value2 = 0;
        hal.EventsGetWaitGetResult(request.get(), event, value1, value2);
        break;
    }
    }
    return 0;
}
