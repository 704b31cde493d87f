// Romix: firmware-programming tool for Valmor PCIe cards.
#include "Romix.h"
#include "RomixFiles.h"

int main(int argc, char** argv)
{
    const int code = RomixRun(argc, argv);
    if (code == RomixStopped)
        RomixEndAsStopped();
    return code;
}
