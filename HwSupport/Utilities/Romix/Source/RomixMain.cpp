// Romix: firmware-programming tool for Valmor PCIe cards.
#include "Romix.h"

int main(int argc, char** argv)
{
    return RomixRun(argc, argv);
}
