// Romix: firmware-programming tool for Valmor PCIe cards. Lists the cards,
// selects one, and programs, reads back or checks its firmware flash by
// JTAG, SPI EEPROM or CFI flash; selects a firmware variant and reboots the
// firmware. Every failure prints one message ending in "Quitting..." and
// gives the exit code -1.
#include "Romix.h"
#include "RomixOptions.h"

#include "Nurvo.h"

#include <cstdio>

namespace {

constexpr int Failure = -1;

void PrintBanner()
{
    std::printf("%s V%d.%d.%d (c) Valmor B.V.\n\n", "Romix", 2, 13, 1);
}

void PrintUsage()
{
    std::printf("\n%s", RomixUsage);
}

} // namespace

int RomixRun(int argc, const char* const* argv)
{
    PrintBanner();
    RomixSettings settings;
    RomixParseArgs(argc, argv, settings);

    // Without work the usage text is all there is to show; a syntax error
    // still fails the run.
    if (settings.m_SyntaxError)
    {
        std::printf("Syntax error in command line\n");
        PrintUsage();
        std::printf("\nQuitting...\n");
        return Failure;
    }
    if (!settings.HasWork())
    {
        PrintUsage();
        return 0;
    }
    if (settings.m_Usage)
        PrintUsage();

    std::printf("The device scan is not available yet\nQuitting...\n");
    return Failure;
}
