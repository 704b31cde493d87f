// Lists the devices of this host and their ports, the way an application
// finds the device and port it wants to use.
//
//   ListDevices [--nics] [--network]
//
// --nics adds the host's own network cards, --network the network-attached
// devices. On a machine without the cards, run it on the emulated ones:
//
//   NURVO_EMULATION=/tmp/nurvo-emulation ListDevices
#include "Nurvo.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Prints one failure of the library and returns the program's exit code.
int Fail(const char* what, NURVO_RESULT result)
{
    std::fprintf(stderr, "%s: %s\n", what, NurvoResult2Str(result));
    return 1;
}

const char* Direction(int chanType)
{
    switch (chanType)
    {
    case 0: return "disabled";
    case 1: return "input";
    case 2: return "output";
    case 3: return "input and output";
    case 4: return "double-buffered output";
    case 8: return "loop-through output";
    default: return "unknown direction";
    }
}

// The ports of the device with that serial number.
void PrintPorts(const std::vector<KyHwFuncDesc>& ports, long long serial)
{
    for (const KyHwFuncDesc& port : ports)
    {
        if (port.m_DvcDesc.m_Serial != serial)
            continue;
        char name[64];
        char function[64];
        NurvoKyHwFuncDesc2String(&port, 1, name, sizeof(name));
        NurvoKyHwFuncDesc2String(&port, 3, function, sizeof(function));
        std::printf("    port %d: %-28s %-14s %s\n", port.m_Port, name, function,
                    Direction(port.m_ChanType));
    }
}

} // namespace

int main(int argc, char** argv)
{
    bool withNics = false;
    bool withNetwork = false;
    for (int i = 1; i < argc; i++)
    {
        if (std::strcmp(argv[i], "--nics") == 0)
            withNics = true;
        else if (std::strcmp(argv[i], "--network") == 0)
            withNetwork = true;
        else
        {
            std::fprintf(stderr, "usage: %s [--nics] [--network]\n", argv[0]);
            return 2;
        }
    }

    // The first call counts the devices; the second fills an array of that
    // size (a device plugged in between is reported as a too-small array).
    int numDevices = 0;
    NURVO_RESULT result = NurvoDeviceScan(0, numDevices, nullptr, withNetwork, withNics, 1);
    std::vector<KyDeviceDesc> devices(static_cast<size_t>(numDevices));
    result = NurvoDeviceScan(numDevices, numDevices, devices.data(), withNetwork, withNics, 1);
    if (result == NURVO_E_BUF_TOO_SMALL)
        return Fail("device scan", result);
    // A family that cannot be listed (for example its driver is too old) is
    // reported; the devices of the other families are still there.
    if (NurvoFailed(result))
        std::printf("Some devices cannot be listed: %s\n", NurvoResult2Str(result));
    devices.resize(static_cast<size_t>(numDevices));
    if (numDevices == 0)
    {
        std::printf("No devices found.\n");
        return 0;
    }

    // The ports of all devices, the same way: count, then fill.
    int numPorts = 0;
    NurvoHwFuncScan(0, numPorts, nullptr, withNetwork, withNics, 1);
    std::vector<KyHwFuncDesc> ports(static_cast<size_t>(numPorts));
    result = NurvoHwFuncScan(numPorts, numPorts, ports.data(), withNetwork, withNics, 1);
    if (NurvoFailed(result))
        std::printf("Some ports cannot be listed: %s\n", NurvoResult2Str(result));
    ports.resize(std::min(ports.size(), static_cast<size_t>(numPorts)));

    for (const KyDeviceDesc& desc : devices)
    {
        char name[64];
        char serial[32];
        NurvoKyDeviceDesc2String(&desc, 1, name, sizeof(name));
        // The grouped form holds serial numbers of up to ten digits.
        if (NurvoFailed(NurvoKyDeviceDesc2String(&desc, 2, serial, sizeof(serial))))
            std::snprintf(serial, sizeof(serial), "%lld", desc.m_Serial);
        std::printf("%s, serial %s, firmware version %d\n", name, serial,
                    desc.m_FirmwareVersion);
        if (desc.m_FwStatus == 4 || desc.m_FwStatus == 5)
            std::printf("    the firmware must be updated before the device is used\n");
        PrintPorts(ports, desc.m_Serial);
    }
    return 0;
}
