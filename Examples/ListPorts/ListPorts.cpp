// The smallest complete program with the library: opens one device, the
// first of a type number, and lists its ports.
//
//   ListPorts [TYPE-NUMBER]        (default 2144, the ORB-2144)
//
// On a machine without the cards, run it on the emulated ones:
//
//   NURVO_EMULATION=/tmp/nurvo-emulation ListPorts 2178
#include "Nurvo.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    const int typeNumber = argc > 1 ? std::atoi(argv[1]) : 2144;

    KyDevice device;
    NURVO_RESULT result = device.AttachToType(typeNumber);
    if (NurvoFailed(result))
    {
        std::fprintf(stderr, "no device of type %d: %s\n", typeNumber, NurvoResult2Str(result));
        return 1;
    }
    KyDeviceDesc desc;
    device.GetDescriptor(desc);
    char name[64];
    NurvoKyDeviceDesc2String(&desc, 0, name, sizeof(name));
    std::printf("%s, serial %lld, firmware version %d\n", name, desc.m_Serial, desc.m_FirmwareVersion);

    KyHwFuncDesc ports[64];
    int numPorts = 0;
    result = device.HwFuncScan(64, numPorts, ports);
    if (NurvoFailed(result))
    {
        std::fprintf(stderr, "ports: %s\n", NurvoResult2Str(result));
        return 1;
    }
    for (int i = 0; i < numPorts; i++)
    {
        char function[64];
        NurvoKyHwFuncDesc2String(&ports[i], 3, function, sizeof(function));
        std::printf("  port %d: %s\n", ports[i].m_Port, function);
    }
    device.Detach();
    return 0;
}
