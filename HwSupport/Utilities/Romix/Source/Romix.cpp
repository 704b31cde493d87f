// Romix: firmware-programming tool for Valmor PCIe cards. Lists the cards,
// selects one, and programs, reads back or checks its firmware flash by
// JTAG, SPI EEPROM or CFI flash; selects a firmware variant and reboots the
// firmware. Every failure prints its message, most of them ending in
// "Quitting...", and gives the exit code -1.
#include "Romix.h"
#include "RomixFiles.h"
#include "RomixOptions.h"
#include "RomixRoutines.h"

#include "Device/DeviceCodes.h"
#include "Nurvo.h"
#include "Programming/KyDeviceInt.h"

#include <cstdio>
#include <string>
#include <vector>

using namespace DeviceCodes;

namespace {

constexpr int Failure = -1;
constexpr int MaxDevices = 100;

// Programming-interface groups of the OR of both codes.
constexpr int JtagGroup = 0x000F;
constexpr int SpiGroup = 0x0FF0;
constexpr int CfiGroup = 0xF000;

void PrintBanner()
{
    std::printf("%s V%d.%d.%d (c) Valmor B.V.\n\n", "Romix", 2, 13, 1);
}

void PrintUsage()
{
    std::printf("\n%s", RomixUsage);
}

std::string ShortName(const KyDeviceDesc& desc)
{
    char name[20] = "";
    NurvoKyDeviceDesc2String(&desc, 0, name, sizeof name);
    return name;
}

// " YYYY.MM.DDTHH:MM", empty for an unknown date (year 0).
std::string BuildDate(int year, int month, int day, int hour, int minute)
{
    if (year == 0)
        return std::string();
    char text[64];
    std::snprintf(text, sizeof text, " %04d.%02d.%02dT%02d:%02d", year, month, day, hour,
                  minute);
    return text;
}

const char* StatusWord(int status)
{
    static const char* const Words[] = {"UPTODATE", "BETA", "OLD", "NEW", "TAINTED", "OBSOLETE"};
    return status >= 0 && status <= 5 ? Words[status] : "-";
}

void PrintDeviceList(const std::vector<KyDeviceDesc>& descs, int count)
{
    std::printf("Valmor devices found:\n  DevIdx: P/N       S/N        package              "
                "variant firmware             status\n");
    for (int i = 0; i < count; i++)
    {
        const KyDeviceDesc& d = descs[static_cast<size_t>(i)];
        // The package from the device itself.
        std::string package = "-";
        std::string packageDate;
        KyDevice device;
        if (device.AttachToSerial(d.m_Serial) < 4096)
        {
            KyFirmwarePackageDesc desc;
            int version = -1;
            if (device.GetFirmwarePackageDesc(desc) < 4096)
            {
                version = desc.m_FwPackageVersion;
                const KyFwBuildDateTime& b = desc.m_BuildDateTime;
                packageDate = BuildDate(b.m_Year, b.m_Month, b.m_Day, b.m_Hour, b.m_Minute);
            }
            else
                version = device.FwPackageVersion();
            if (version >= 0)
                package = "v" + std::to_string(version);
            device.Detach();
        }
        std::printf("%8d: %-9s %010lld %-2s %-17s %-7d v%-2d%-17s %s\n", i + 1,
                    ShortName(d).c_str(), d.m_Serial, package.c_str(), packageDate.c_str(),
                    d.m_FirmwareVariant, d.m_FirmwareVersion,
                    BuildDate(d.m_FwBuildYear, d.m_FwBuildMonth, d.m_FwBuildDay, d.m_FwBuildHour,
                              d.m_FwBuildMinute)
                        .c_str(),
                    StatusWord(d.m_FwStatus));
    }
}

// Exclusive access to a flash, given back on every way out of the run.
class FlashHold
{
public:
    FlashHold(KyDeviceInt& device, int port, const std::string& flash)
        : m_Device(device), m_Port(port), m_Flash(flash)
    {
    }
    ~FlashHold() { Release(); }
    FlashHold(const FlashHold&) = delete;
    FlashHold& operator=(const FlashHold&) = delete;

    NURVO_RESULT Acquire()
    {
        const NURVO_RESULT result = m_Device.EepromExclAccess(m_Port, m_Flash, true);
        m_Held = result == NURVO_OK;
        return result;
    }
    void Release()
    {
        if (m_Held)
            m_Device.EepromExclAccess(m_Port, m_Flash, false);
        m_Held = false;
    }

private:
    KyDeviceInt& m_Device;
    int m_Port;
    std::string m_Flash;
    bool m_Held = false;
};

// The part of the interface-check message for operations the card's
// programming interfaces cannot serve; null when they can.
const char* MissingInterface(const RomixSettings& s, int itf)
{
    const bool jtag = (itf & JtagGroup) != 0;
    const bool spi = (itf & SpiGroup) != 0;
    const bool cfi = (itf & CfiGroup) != 0;
    const bool none = !jtag && !spi && !cfi;
    const char* part = nullptr;
    if ((s.m_ReadSpi || s.m_ProgramSpi) && !spi)
        part = "does not support SPI based programming";
    if ((s.m_ReadCfi || s.m_ProgramCfi) && !cfi)
        part = "does not support CFI based programming";
    if (s.m_ProgramJtag && !jtag)
        part = none ? "is not supported" : "does not support JTAG based programming";
    else if (none)
        part = "is not supported";
    return part;
}

bool Has(const KyCaps& caps, int cap)
{
    return (caps & KyCaps(cap)) != 0;
}

// Whether a port of the card is used by anyone: each input and output port
// is attached and detached in probe form. Prints the failure.
bool PortsFree(KyDeviceInt& device)
{
    const int status = device.m_DvcDesc.m_FwStatus;
    if (status == 4 || status == 5)
        return true;
    for (int port = 1; port <= device.m_DvcDesc.m_NumPorts; port++)
    {
        const KyCaps caps = device.m_pHwFuncDesc != nullptr
            ? device.m_pHwFuncDesc[port - 1].m_Flags
            : KyCaps();
        if (!Has(caps, CAP_INPUT) && !Has(caps, CAP_OUTPUT))
            continue;
        int value = -1;
        int subValue = -1;
        const NURVO_RESULT result = device.GetIoConfig(port, GROUP_IODIR, value, subValue);
        if (result >= 4096)
        {
            std::printf("Getting IO-dir failed: %s\n", NurvoResult2Str(result));
            return false;
        }
        NURVO_RESULT probe = NURVO_OK;
        if (value == VALUE_INPUT && subValue == VALUE_INPUT)
        {
            KyInpChannel channel;
            probe = channel.AttachToPort(&device, port, true, true);
        }
        else if (value == VALUE_OUTPUT && subValue == VALUE_OUTPUT)
        {
            KyOutpChannel channel;
            probe = channel.AttachToPort(&device, port, true);
        }
        if (probe != NURVO_OK)
        {
            std::printf("Device is in use, please close the applications.\nQuitting...\n");
            return false;
        }
    }
    return true;
}

// How the requested flash operations ended.
enum class RunEnd
{
    Done,
    Failed,         // an operation failed, or a stop request cut one short
    Stopped,        // a stop request ended a continuous check that found nothing wrong
};

// The requested flash operations in their fixed order, up to the first that
// fails. A continuous check ends the run: it goes on until it fails or a
// stop request ends it.
RunEnd RunOperations(KyDeviceInt& device, const RomixSettings& s, int spiItf)
{
    struct Step
    {
        bool m_Asked;
        bool m_Check;
        bool (*m_Run)(KyDeviceInt&, const RomixSettings&, int);
    };
    const Step steps[] = {
        {s.m_ProgramJtag, false, [](KyDeviceInt& d, const RomixSettings& o, int) {
             return ProgramFwJtag(d, o.m_FileName);
         }},
        {s.m_ProgramSpi, false, [](KyDeviceInt& d, const RomixSettings& o, int itf) {
             return ProgramFwSpi(d, o.m_Port, o.m_FlashName, o.m_FileName, itf);
         }},
        {s.m_ReadSpi, false, [](KyDeviceInt& d, const RomixSettings& o, int itf) {
             return ReadFwSpi(d, o.m_Port, o.m_FlashName, o.m_FileName, itf);
         }},
        {s.m_ProgramCfi, false, [](KyDeviceInt& d, const RomixSettings& o, int) {
             return ProgramFwCfi(d, o.m_FileName);
         }},
        {s.m_ReadCfi, false, [](KyDeviceInt& d, const RomixSettings& o, int) {
             return ReadFwCfi(d, o.m_FileName);
         }},
        {s.m_CheckSpi, true, [](KyDeviceInt& d, const RomixSettings& o, int itf) {
             return CheckFwSpiContinuous(d, o.m_Port, o.m_FlashName, itf);
         }},
        {s.m_CheckCfi, true, [](KyDeviceInt& d, const RomixSettings& o, int) {
             return CheckFwCfiContinuous(d, o.m_FileName);
         }},
    };
    for (const Step& step : steps)
    {
        if (!step.m_Asked)
            continue;
        if ((!step.m_Check && RomixStopRequested != 0) || !step.m_Run(device, s, spiItf))
            return RunEnd::Failed;
        if (step.m_Check)
            return RunEnd::Stopped;
    }
    return RomixStopRequested == 0 ? RunEnd::Done : RunEnd::Failed;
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

    // A file the run reads or writes must be a regular file: a FIFO or a
    // device would block the run where no stop request reaches it.
    {
        std::string message;
        if (!RomixCheckFileKind(settings, message))
        {
            std::printf("%s", message.c_str());
            return Failure;
        }
    }

    // Scan and select
    std::vector<KyDeviceDesc> descs(MaxDevices);
    int found = 0;
    const NURVO_RESULT scanned = NurvoDeviceScan(MaxDevices, found, descs.data(), false, 0);
    // A device the scan could not read has no place in the numbering: the
    // listing is shown, but no index is trusted to name the card it shows.
    const bool incomplete = scanned != NURVO_OK && found > 0 && found <= MaxDevices;
    if (scanned != NURVO_OK && !incomplete)
    {
        std::printf("NurvoDeviceScan fails\nQuitting...\n");
        return Failure;
    }
    if (found == 0)
    {
        std::printf("No Valmor devices found\nQuitting...\n");
        return Failure;
    }
    int index = settings.m_DeviceIndex;
    if (found == 1 && index == -2 && !incomplete)
        index = 0;
    if (index < 0 || index >= found || incomplete)
    {
        PrintDeviceList(descs, found);
        if (incomplete)
        {
            std::printf("A device could not be read (%s); the list is incomplete and no device "
                        "is selected by its index\nQuitting...\n",
                        NurvoResult2Str(scanned));
            return Failure;
        }
        if (index == -1)
            return 0;
        std::printf("%s device selected\nQuitting...\n", index == -2 ? "No" : "Non-existing");
        return Failure;
    }
    const KyDeviceDesc& selected = descs[static_cast<size_t>(index)];
    if (selected.m_Category != KY_CATEGORY_PCIE)
    {
        std::printf("%s not supported\nQuitting...\n", ShortName(selected).c_str());
        return Failure;
    }
    if (settings.Programs())
    {
        std::string message;
        if (!RomixCheckProgramFile(settings, selected.m_TypeNumber, message))
        {
            std::printf("%s", message.c_str());
            return Failure;
        }
    }

    // Attach and hold the flash
    KyDeviceInt device;
    NURVO_RESULT result = device.AttachToSerial(selected.m_Serial, false);
    if (result >= 4096)
    {
        std::printf("Can't attach to S/N %lld. Error: %s.\n Quitting...\n", selected.m_Serial,
                    NurvoResult2Str(result));
        return Failure;
    }
    const int savedVariant = device.m_DvcDesc.m_FirmwareVariant;
    const int typeNumber = device.m_DvcDesc.m_TypeNumber;
    int primary = 0;
    int secondary = 0;
    result = device.GetProgrammingInterface(settings.m_Port, settings.m_FlashName, primary,
                                            secondary);
    if (result != NURVO_OK)
    {
        std::printf("Error retrieving programming interface, error = %s\nQuitting...\n",
                    NurvoResult2Str(result));
        return Failure;
    }
    RomixStopHandlers stopHandlers;
    device.SetStopFlag(&RomixStopRequested);
    FlashHold hold(device, settings.m_Port, settings.m_FlashName);
    result = hold.Acquire();
    if (result != NURVO_OK)
    {
        std::printf("Acquiring exclusive access failed: %s\n", NurvoResult2Str(result));
        return Failure;
    }
    if (const char* missing = MissingInterface(settings, primary | secondary))
    {
        std::printf("ORB-%d %s.\nQuitting...\n", typeNumber, missing);
        return Failure;
    }
    if (!PortsFree(device))
        return Failure;

    // The operations. However they end, the flash is given back and a
    // programming run restores the variant it found.
    const int spiItf = (primary & SpiGroup) != 0 ? primary : secondary;
    const RunEnd end = RunOperations(device, settings, spiItf);
    hold.Release();
    device.SetStopFlag(nullptr);
    if (settings.Programs() && savedVariant > 0 && device.FwPackageVersion() >= 0)
    {
        result = device.SetFirmwareVariant(savedVariant, false, true);
        if (result >= 4096)
            std::printf("Cannot restore firmware variant %d , error = %s\n", savedVariant,
                        NurvoResult2Str(result));
    }
    if (end == RunEnd::Failed)
    {
        std::printf("Quitting...\n");
        return Failure;
    }
    if (end == RunEnd::Stopped)
        return RomixStopped;

    // Variants and reboot
    if (settings.m_FwVariant != -1)
    {
        result = device.SetFirmwareVariant(settings.m_FwVariant, false, false);
        if (result == NURVO_E_RESTART_REQD)
        {
            // The selection rebooted the firmware into the new variant.
            std::printf("Firmware variant %d is selected and active\n", settings.m_FwVariant);
            std::printf("Firmware rebooted\n");
            return 0;
        }
        if (result >= 4096)
        {
            std::printf("Cannot select firmware variant %d, error = %s\nQuitting...\n",
                        settings.m_FwVariant, NurvoResult2Str(result));
            return Failure;
        }
        int active = settings.m_FwVariant;
        device.GetFirmwareVariant(active);
        std::printf("Firmware variant %d is selected and active\n", active);
    }
    if (settings.m_Reboot)
    {
        // A reboot that restarts the driver reports NURVO_E_RESTART_REQD on
        // success.
        result = device.RebootFirmware();
        if (result >= 4096 && result != NURVO_E_RESTART_REQD)
        {
            std::printf("Error rebooting firmware, error = %s\nQuitting...\n",
                        NurvoResult2Str(result));
            return Failure;
        }
        std::printf("Firmware rebooted\n");
    }
    return 0;
}
