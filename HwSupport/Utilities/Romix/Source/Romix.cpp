// Romix: firmware-programming tool for Valmor PCIe cards.
#include "Nurvo.h"

#include <cstdio>

static const char* const RomixUsage =
    "Usage: Romix [-d DevIdx] [-i PortNr] [-f  flash] [-pj file] [-ps file] [-pc file]  [-rs file] [-rc file] [-b] [-cs] [-cc file]\n"
    "\n"
    "Options:\n"
    " -d  DevIdx    Select device by index. '-d 0' lists all devices and exits\n"
    " -i  PortNr    Select a specific port on the device (optional)\n"
    " -f  flash     Select a specific flash prom  (optional)\n"
    " -pj file      Program firmware JTAG based with jbc data contained in file (.jbc)\n"
    " -ps file      Program firmware SPI based EEPROM with raw programming data (.rpd)\n"
    "               contained in file\n"
    " -pc file      Program firmware CFI based with *.rbf file\n"
    " -rs file      Read firmware SPI based EEPROM and store in file\n"
    " -rc file      Read firmware CFI based EEPROM and store in file\n"
    " -b            Reboot firmware\n"
    " -fv Variant   Select a specific firmware variant\n"
    " -cs           Continuous reading SPI based EEPROM (^C to quit)\n"
    " -cc file      Continuous reading CFI based EEPROM (^C to quit)\n"
    "\n";

int main(int, char**)
{
    std::printf("%s V%d.%d.%d (c) Valmor B.V.\n\n", "Romix", 2, 13, 1);
    std::printf("\n%s", RomixUsage);
    return 0;
}
