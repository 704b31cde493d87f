// Romix: the command line (settings, option table, parser, usage text) and
// the checks of a programming file's name against the selected card.
#ifndef ROMIX_ROMIXOPTIONS_H
#define ROMIX_ROMIXOPTIONS_H

#include <string>
#include <vector>

extern const char* const RomixUsage;

#define JTAG_FILE_EXT ".jbc"
#define SPI_FILE_EXT ".rpd"
#define CFI_FILE_EXT ".rbf"

// What the command line asks for.
struct RomixSettings
{
    int m_DeviceIndex = -2;                 // 0-based; -1 lists only; -2 none given
    int m_Port = -1;                        // 0-based; -1 the whole device
    std::string m_FlashName = "FPGA_FIRMWARE";
    std::string m_FileName;                 // the last file option wins
    int m_FwVariant = -1;                   // -1 none
    bool m_FileChecks = true;

    // The operations
    bool m_ProgramJtag = false;
    bool m_ProgramSpi = false;
    bool m_ReadSpi = false;
    bool m_ProgramCfi = false;
    bool m_ReadCfi = false;
    bool m_CheckSpi = false;
    bool m_CheckCfi = false;
    bool m_Reboot = false;

    bool m_Usage = false;
    bool m_SyntaxError = false;

    bool AnyOperation() const
    {
        return m_ProgramJtag || m_ProgramSpi || m_ReadSpi || m_ProgramCfi || m_ReadCfi
            || m_CheckSpi || m_CheckCfi || m_Reboot;
    }
    // Whether a flash is programmed from the file.
    bool Programs() const { return m_ProgramJtag || m_ProgramSpi || m_ProgramCfi; }
    // Whether the run has work beyond showing the usage text.
    bool HasWork() const { return AnyOperation() || m_DeviceIndex == -1 || m_FwVariant != -1; }
};

// The names of the options the parser takes, without the leading '-' or '/'.
std::vector<std::string> RomixOptionNames();

// Reads the arguments after the program name into the settings, from left
// to right; stops at the first syntax error (settings.m_SyntaxError).
void RomixParseArgs(int argc, const char* const* argv, RomixSettings& settings);

// Decimal text as a standard string-to-integer conversion reads it (leading
// white space and a sign, up to the first non-digit); false when the text
// does not begin with a number or the number lies outside 32 bits.
bool RomixParseDecimal(const char* text, int& value);

// Checks the programming file of the settings before anything touches the
// card whose type number is given: it must be named, exist and, with the
// checks on, follow the naming convention of the card and of the mode. On
// failure the message to print is returned in message.
bool RomixCheckProgramFile(const RomixSettings& settings, int typeNumber, std::string& message);

// Checks that the file the operations read or write, when it exists, is a
// regular file (the read-back targets may not exist yet). On failure the
// message to print is returned in message.
bool RomixCheckFileKind(const RomixSettings& settings, std::string& message);

#endif // ROMIX_ROMIXOPTIONS_H
