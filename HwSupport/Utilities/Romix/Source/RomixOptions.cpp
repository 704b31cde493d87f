// Romix: command line and programming-file checks.
#include "RomixOptions.h"
#include "RomixText.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

// Turns the command line into a RomixSettings and checks the file it names. RomixParseArgs looks
// each argument up in the Options table, sets the operation flag of the entry and hands the
// converted value to its setter. RomixRun parses first, then calls RomixCheckFileKind before the
// device scan, and calls RomixCheckProgramFile once the selected card's type number is known. Both
// checks return false with a complete message for the caller to print. A new option needs a table
// entry and a line in this text.
const char* const RomixUsage =
    "Usage: Romix [-d DevIdx] [-i PortNr] [-f  flash] [-pj file] [-ps file] [-pc file]  [-rs file] [-rc file] [-b] [-fv Variant] [-cs] [-cc file] [-nochecks] [-?]\n"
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
    " -nochecks     Do not check the programming file's name against the device and mode\n"
    " -?            Show this text\n"
    "\n";

namespace {

enum class ValueKind
{
    None,
    Number,
    Text,
};

// One option: its name, its value and what it sets. The operation flag is
// set before the value is read, so that an option missing its value still
// counts as asked for.
struct RomixOption
{
    const char* m_Name;
    ValueKind m_Kind;
    bool RomixSettings::*m_Flag;        // the operation flag, or null
    // Null when the flag alone does the work. Text is null for an option without a value, and
    // number stays 0 unless the kind is Number.
    void (*m_Apply)(RomixSettings& settings, const char* text, int number);
};

// The user counts from 1 and the settings from 0: "-d 3" stores 2. "-d 0" stores -1, which
// RomixRun takes as a request to list the devices and exit with 0.
void SetDevice(RomixSettings& s, const char*, int n) { s.m_DeviceIndex = n - 1; }
void SetPort(RomixSettings& s, const char*, int n) { s.m_Port = n - 1; }
void SetFlash(RomixSettings& s, const char* t, int) { s.m_FlashName = t; }
// Every option that takes a file shares this one name, so with several of them the last file given
// is used for all the operations.
void SetFile(RomixSettings& s, const char* t, int) { s.m_FileName = t; }
void SetVariant(RomixSettings& s, const char*, int n) { s.m_FwVariant = n; }
void ChecksOff(RomixSettings& s, const char*, int) { s.m_FileChecks = false; }
void AskUsage(RomixSettings& s, const char*, int) { s.m_Usage = true; }

const RomixOption Options[] = {
    {"d", ValueKind::Number, nullptr, SetDevice},
    {"i", ValueKind::Number, nullptr, SetPort},
    {"f", ValueKind::Text, nullptr, SetFlash},
    {"pj", ValueKind::Text, &RomixSettings::m_ProgramJtag, SetFile},
    {"ps", ValueKind::Text, &RomixSettings::m_ProgramSpi, SetFile},
    {"pc", ValueKind::Text, &RomixSettings::m_ProgramCfi, SetFile},
    {"rs", ValueKind::Text, &RomixSettings::m_ReadSpi, SetFile},
    {"rc", ValueKind::Text, &RomixSettings::m_ReadCfi, SetFile},
    {"cc", ValueKind::Text, &RomixSettings::m_CheckCfi, SetFile},
    {"cs", ValueKind::None, &RomixSettings::m_CheckSpi, nullptr},
    {"b", ValueKind::None, &RomixSettings::m_Reboot, nullptr},
    {"fv", ValueKind::Number, nullptr, SetVariant},
    {"nochecks", ValueKind::None, nullptr, ChecksOff},
    {"?", ValueKind::None, nullptr, AskUsage},
};

// The option name of an argument of the form [-/][a-zA-Z0-9?]+, else null.
const char* OptionName(const char* arg)
{
    if (arg[0] != '-' && arg[0] != '/')
        return nullptr;
    const char* name = arg + 1;
    if (*name == '\0')
        return nullptr;
    // Any other character rejects the whole argument, so a path such as "/tmp/fw.rpd" is not taken
    // for an option name.
    for (const char* c = name; *c != '\0'; c++)
        if (!std::isalnum(static_cast<unsigned char>(*c)) && *c != '?')
            return nullptr;
    return name;
}

const RomixOption* FindOption(const char* name)
{
    // The match is exact and case-sensitive: "-D" finds nothing and ends as a syntax error.
    for (const RomixOption& option : Options)
        if (std::strcmp(option.m_Name, name) == 0)
            return &option;
    return nullptr;
}

// The file-name part of a path.
std::string BaseName(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The extension of a path's file name, in lower case; empty when it has none.
std::string LowerExtension(const std::string& path)
{
    // The directory part is dropped first, so that a dot in it does not count: "v1.2/fw" has no
    // extension.
    const std::string name = BaseName(path);
    const size_t dot = name.find_last_of('.');
    if (dot == std::string::npos)
        return std::string();
    // The dot stays in the result, so "Orb2144.RPD" gives ".rpd".
    std::string ext = name.substr(dot);
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

} // namespace

std::vector<std::string> RomixOptionNames()
{
    std::vector<std::string> names;
    for (const RomixOption& option : Options)
        names.push_back(option.m_Name);
    return names;
}

// Reads a decimal int from the start of the text. When there is no number there, or it does not
// fit an int, it returns false and leaves value unchanged.
bool RomixParseDecimal(const char* text, int& value)
{
    // strtoll does not clear errno on success, so an old ERANGE would make a good number look out
    // of range.
    errno = 0;
    char* end = nullptr;
    const long long number = std::strtoll(text, &end, 10);
    if (end == text || errno == ERANGE || number < INT_MIN || number > INT_MAX)
        return false;
    value = static_cast<int>(number);
    return true;
}

// Parsing stops at the first bad argument, with m_SyntaxError set and the settings of the earlier
// options kept. RomixRun looks at that flag before it uses anything else.
void RomixParseArgs(int argc, const char* const* argv, RomixSettings& settings)
{
    for (int i = 1; i < argc; i++)
    {
        const char* name = OptionName(argv[i]);
        const RomixOption* option = name != nullptr ? FindOption(name) : nullptr;
        if (option == nullptr)
        {
            settings.m_SyntaxError = true;
            return;
        }
        if (option->m_Flag != nullptr)
            settings.*(option->m_Flag) = true;
        const char* text = nullptr;
        int number = 0;
        if (option->m_Kind != ValueKind::None)
        {
            if (i + 1 >= argc)
            {
                settings.m_SyntaxError = true;
                return;
            }
            // Taking the value advances i, so the loop does not read it as an option, even when it
            // begins with '-' or '/'.
            text = argv[++i];
            // A 1-based index of INT_MIN has no 0-based form.
            if (option->m_Kind == ValueKind::Number
                && (!RomixParseDecimal(text, number)
                    || (option->m_Apply != SetVariant && number == INT_MIN)))
            {
                settings.m_SyntaxError = true;
                return;
            }
        }
        if (option->m_Apply != nullptr)
            option->m_Apply(settings, text, number);
    }
}

// The tests run from cheap to specific: a name is given, the file exists, its name carries the
// card's type number, and its extension fits the programming mode. The first that fails sets the
// message.
bool RomixCheckProgramFile(const RomixSettings& settings, int typeNumber, std::string& message)
{
    const std::string& file = settings.m_FileName;
    if (file.empty())
    {
        message = "Illegal program file name.\n Quitting...\n";
        return false;
    }
    struct stat info;
    if (stat(file.c_str(), &info) != 0)
    {
        message = RomixFormat("File ('%s') does not exist.\n Quitting...\n", file.c_str());
        return false;
    }
    // With -nochecks a name and an existing file are enough; type number and extension are not
    // looked at.
    if (!settings.m_FileChecks)
        return true;

    const std::string name = BaseName(file);
    int fileType = 0;
    // The length test comes first because substr throws when its start lies past the end. In
    // "Orb2144.rpd" the four characters from index 3 are "2144", so fileType becomes 2144.
    if (name.size() < 10 || !RomixParseDecimal(name.substr(3, 4).c_str(), fileType))
    {
        message = "Illegal program file name.\n"
                  "File name convention is: \"Orb<type-number>*.(jbc|rbf|rpd)\"\n"
                  " Quitting...\n";
        return false;
    }
    if (fileType != typeNumber)
    {
        message = RomixFormat("Programming file ('%s') is not intended for a ORB-%d\n Quitting...\n",
                              file.c_str(), typeNumber);
        return false;
    }
    // The extension is compared with each programming mode asked for, since they all share the one
    // file name.
    const std::string ext = LowerExtension(file);
    if (ext.empty() || (settings.m_ProgramCfi && ext != CFI_FILE_EXT)
        || (settings.m_ProgramJtag && ext != JTAG_FILE_EXT)
        || (settings.m_ProgramSpi && ext != SPI_FILE_EXT))
    {
        message = RomixFormat("Programming file ('%s') is not intended for use with the "
                              "selectedprogramming mode\n Quitting...\n",
                              file.c_str());
        return false;
    }
    return true;
}

bool RomixCheckFileKind(const RomixSettings& settings, std::string& message)
{
    // -cs is left out because it reads the flash without naming a file.
    const bool usesFile = settings.Programs() || settings.m_ReadSpi || settings.m_ReadCfi
                       || settings.m_CheckCfi;
    struct stat info;
    // A name that stat cannot find passes here. For a programming run RomixCheckProgramFile
    // refuses it later, with its own message.
    if (!usesFile || settings.m_FileName.empty() || stat(settings.m_FileName.c_str(), &info) != 0
        || S_ISREG(info.st_mode))
        return true;
    message = RomixFormat("'%s' is not a regular file.\n Quitting...\n",
                          settings.m_FileName.c_str());
    return false;
}
