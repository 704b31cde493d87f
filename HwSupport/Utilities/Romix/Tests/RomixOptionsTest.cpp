// The tool's command-line parser and the checks of a programming file's name.
#include "RomixOptions.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Turns command lines into settings and checks those settings, first by themselves and then
// against files on disk. The parser tests go through Parse, which starts from default settings on
// each call, so no case inherits options from the one before. Tables of cases compare either one
// flattened text of the settings or single fields and predicates. The file tests fill their
// settings through RomixParseArgs or by hand, then pass them with a card's type number to
// RomixCheckProgramFile, which returns a verdict and fills a message. Order matters there: a file
// must be created before the check, because its absence is an error of its own.
RomixSettings Parse(std::vector<const char*> args)
{
    // The parser passes over the first element as the program name; without it a leading option
    // would be swallowed. The vector is a copy, so the caller's table stays as written.
    args.insert(args.begin(), "Romix");
    RomixSettings settings;
    RomixParseArgs(static_cast<int>(args.size()), args.data(), settings);
    return settings;
}

// The settings as one comparable text.
std::string Describe(const RomixSettings& s)
{
    char text[512];
    // The eight ops digits follow the argument order: program JTAG, program SPI, read SPI, program
    // CFI, read CFI, check SPI, check CFI, reboot. So "-cs -b" reads 00000101. A new field has to
    // be added to the format, the arguments and each expected text together.
    std::snprintf(text, sizeof text,
                  "dev=%d port=%d flash=%s file=%s fv=%d checks=%d ops=%d%d%d%d%d%d%d%d usage=%d "
                  "syntax=%d",
                  s.m_DeviceIndex, s.m_Port, s.m_FlashName.c_str(), s.m_FileName.c_str(),
                  s.m_FwVariant, s.m_FileChecks, s.m_ProgramJtag, s.m_ProgramSpi, s.m_ReadSpi,
                  s.m_ProgramCfi, s.m_ReadCfi, s.m_CheckSpi, s.m_CheckCfi, s.m_Reboot,
                  s.m_Usage, s.m_SyntaxError);
    return text;
}

struct ParseCase
{
    // Without the program name, which Parse puts in front.
    std::vector<const char*> m_Args;
    // The whole text of Describe, so an option that also changes an unrelated setting fails its
    // case.
    const char* m_Expected;
};

TEST(RomixParser, SettingsOfEachOption)
{
    // Device and port are typed from 1 and stored from 0: "/d 3 /i 2" gives dev=2 port=1. A typed
    // 0 becomes -1, which for the port equals the default, while an absent -d leaves -2 and so
    // stays distinct from "-d 0".
    const ParseCase cases[] = {
        {{}, "dev=-2 port=-1 flash=FPGA_FIRMWARE file= fv=-1 checks=1 ops=00000000 usage=0 syntax=0"},
        {{"-d", "1"}, "dev=0 port=-1 flash=FPGA_FIRMWARE file= fv=-1 checks=1 ops=00000000 usage=0 syntax=0"},
        {{"-d", "0"}, "dev=-1 port=-1 flash=FPGA_FIRMWARE file= fv=-1 checks=1 ops=00000000 usage=0 syntax=0"},
        {{"/d", "3", "/i", "2"}, "dev=2 port=1 flash=FPGA_FIRMWARE file= fv=-1 checks=1 ops=00000000 usage=0 syntax=0"},
        {{"-i", "0"}, "dev=-2 port=-1 flash=FPGA_FIRMWARE file= fv=-1 checks=1 ops=00000000 usage=0 syntax=0"},
        {{"-f", "MYFLASH", "-ps", "x.rpd"}, "dev=-2 port=-1 flash=MYFLASH file=x.rpd fv=-1 checks=1 ops=01000000 usage=0 syntax=0"},
        {{"-pj", "a.jbc"}, "dev=-2 port=-1 flash=FPGA_FIRMWARE file=a.jbc fv=-1 checks=1 ops=10000000 usage=0 syntax=0"},
        {{"-pc", "a.rbf"}, "dev=-2 port=-1 flash=FPGA_FIRMWARE file=a.rbf fv=-1 checks=1 ops=00010000 usage=0 syntax=0"},
        {{"-rs", "r"}, "dev=-2 port=-1 flash=FPGA_FIRMWARE file=r fv=-1 checks=1 ops=00100000 usage=0 syntax=0"},
        {{"-rc", "r"}, "dev=-2 port=-1 flash=FPGA_FIRMWARE file=r fv=-1 checks=1 ops=00001000 usage=0 syntax=0"},
        {{"-cc", "c"}, "dev=-2 port=-1 flash=FPGA_FIRMWARE file=c fv=-1 checks=1 ops=00000010 usage=0 syntax=0"},
        {{"-cs", "-b"}, "dev=-2 port=-1 flash=FPGA_FIRMWARE file= fv=-1 checks=1 ops=00000101 usage=0 syntax=0"},
        {{"-fv", "2"}, "dev=-2 port=-1 flash=FPGA_FIRMWARE file= fv=2 checks=1 ops=00000000 usage=0 syntax=0"},
        {{"-nochecks", "-?"}, "dev=-2 port=-1 flash=FPGA_FIRMWARE file= fv=-1 checks=0 ops=00000000 usage=1 syntax=0"},
        // One shared file setting: the last file option wins.
        {{"-pj", "a.jbc", "-ps", "b.rpd"}, "dev=-2 port=-1 flash=FPGA_FIRMWARE file=b.rpd fv=-1 checks=1 ops=11000000 usage=0 syntax=0"},
        // A value is taken verbatim, also when it looks like an option.
        {{"-f", "-b"}, "dev=-2 port=-1 flash=-b file= fv=-1 checks=1 ops=00000000 usage=0 syntax=0"},
        // Numbers: white space and a sign, up to the first non-digit.
        {{"-d", " +3x"}, "dev=2 port=-1 flash=FPGA_FIRMWARE file= fv=-1 checks=1 ops=00000000 usage=0 syntax=0"},
        {{"-fv", "-7"}, "dev=-2 port=-1 flash=FPGA_FIRMWARE file= fv=-7 checks=1 ops=00000000 usage=0 syntax=0"},
    };
    for (const ParseCase& c : cases)
    {
        std::string args;
        for (const char* a : c.m_Args)
            args += std::string(a) + " ";
        EXPECT_EQ(Describe(Parse(c.m_Args)), c.m_Expected) << "arguments: " << args;
    }
}

TEST(RomixParser, SyntaxErrorsStopTheParser)
{
    // The lowest 32-bit number is refused for -d because storing it takes one off, which would
    // overflow.
    const std::vector<const char*> cases[] = {
        {"-x"},
        {"x"},
        {"-"},
        {"--d", "1"},
        {"-D", "1"},                // names are case-sensitive
        {"-d"},                     // value missing
        {"-d", "abc"},
        {"-d", ""},
        {"-i", "4294967296"},       // outside 32 bits
        {"-fv", "99999999999"},
        {"-d", "-2147483648"},      // no 0-based index below it
        {"-d.1"},
        {"-ps", "file.rpd", "-x"},
    };
    for (const auto& args : cases)
        EXPECT_TRUE(Parse(args).m_SyntaxError) << args[0];

    // Parsing stops at the error: later options are not read.
    RomixSettings s = Parse({"-d", "2", "bad", "-b", "-i", "3"});
    // "-d 2" came before the error and keeps its effect, stored as 1. The port remains -1 rather
    // than 2, as "-i 3" comes after "bad".
    EXPECT_TRUE(s.m_SyntaxError);
    EXPECT_EQ(s.m_DeviceIndex, 1);
    EXPECT_FALSE(s.m_Reboot);
    EXPECT_EQ(s.m_Port, -1);
}

// The check flag is set even though the value is missing, so AnyOperation being true does not mean
// that the line parsed; m_SyntaxError has to be looked at as well.
TEST(RomixParser, OptionCcWithoutItsValueStillAsksForTheCheck)
{
    RomixSettings s = Parse({"-cc"});
    EXPECT_TRUE(s.m_SyntaxError);
    EXPECT_TRUE(s.m_CheckCfi);
    EXPECT_TRUE(s.AnyOperation());
}

// Choosing a device, port or flash name is not work in itself, nor is -?. "-d 0" is the exception
// among device numbers: its stored -1 counts as work, while the 2 stored for "-d 3" does not.
TEST(RomixParser, WorkBeyondTheUsageText)
{
    EXPECT_FALSE(Parse({}).HasWork());
    EXPECT_FALSE(Parse({"-d", "3"}).HasWork());
    EXPECT_FALSE(Parse({"-i", "2", "-f", "X", "-?"}).HasWork());
    EXPECT_TRUE(Parse({"-d", "0"}).HasWork());
    EXPECT_TRUE(Parse({"-fv", "1"}).HasWork());
    EXPECT_TRUE(Parse({"-b"}).HasWork());
    EXPECT_TRUE(Parse({"-rs", "x"}).HasWork());
}

// A scratch directory with programming files of given names.
class RomixFileChecks : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name into this array, so it can't be a string literal.
        char pattern[] = "/tmp/romix-files-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_Dir = pattern;
    }
    void TearDown() override
    {
        // The files go first, since rmdir removes only an empty directory. A name made twice is
        // listed twice; its second unlink fails without effect.
        for (const std::string& f : m_Files)
            unlink(f.c_str());
        rmdir(m_Dir.c_str());
    }
    // The file is left empty: the cases that pass show that the name and the file's existence are
    // enough for the check.
    std::string Make(const std::string& name)
    {
        const std::string path = m_Dir + "/" + name;
        FILE* f = std::fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (f != nullptr)
            std::fclose(f);
        m_Files.push_back(path);
        return path;
    }
    std::string m_Dir;
    std::vector<std::string> m_Files;
};

struct FileCase
{
    const char* m_Name;         // created in the scratch directory unless null
    const char* m_Option;
    bool m_Checks;
    const char* m_Expected;     // the message with %s for the path; null: passes
};

TEST_F(RomixFileChecks, NamesAgainstTheCardAndTheMode)
{
    const char* convention = "Illegal program file name.\n"
                             "File name convention is: \"Orb<type-number>*.(jbc|rbf|rpd)\"\n"
                             " Quitting...\n";
    const char* mode = "Programming file ('%s') is not intended for use with the "
                       "selectedprogramming mode\n Quitting...\n";
    const FileCase cases[] = {
        {"Orb2144.rbf", "-pc", true, nullptr},
        {"Orb2144abc.rbf", "-pc", true, nullptr},
        {"XyZ2144_v6.RBF", "-pc", true, nullptr},       // first three characters free, case-blind extension
        {"Orb2144-1.rpd", "-ps", true, nullptr},
        {"Orb2144.jbc", "-pj", true, nullptr},
        {"Orb21.rbf", "-pc", true, convention},          // nine characters
        {"OrbABCD.rbf", "-pc", true, convention},
        {"Orb2145.rbf", "-pc", true, "Programming file ('%s') is not intended for a ORB-2144\n Quitting...\n"},
        {"Orb2144.rpd", "-pc", true, mode},
        {"Orb2144.rbf", "-pj", true, mode},
        {"Orb2144abcd", "-pc", true, mode},              // no extension
        {"short", "-pc", false, nullptr},                // checks off
        {"Orb2145.xyz", "-pj", false, nullptr},
    };
    for (const FileCase& c : cases)
    {
        const std::string path = Make(c.m_Name);
        std::vector<const char*> args = {"Romix", c.m_Option, path.c_str()};
        // Goes after the path, because a file option takes the next argument verbatim and would
        // otherwise use "-nochecks" as the file name.
        if (!c.m_Checks)
            args.push_back("-nochecks");
        RomixSettings settings;
        RomixParseArgs(static_cast<int>(args.size()), args.data(), settings);
        std::string message;
        const bool ok = RomixCheckProgramFile(settings, 2144, message);
        if (c.m_Expected == nullptr)
        {
            EXPECT_TRUE(ok) << c.m_Name << ": " << message;
            continue;
        }
        // The expected text serves as the format, so it may hold one %s at most and no other
        // percent sign. The convention text has none, and the spare path argument is then ignored.
        char expected[1024];
        std::snprintf(expected, sizeof expected, c.m_Expected, path.c_str());
        EXPECT_FALSE(ok) << c.m_Name;
        EXPECT_EQ(message, expected) << c.m_Name;
    }
}

// Both operations stay requested, but the .rpd name has replaced the .jbc one. Its type number
// fits the card, so the refusal comes from the JTAG mode, which does not take that extension.
TEST_F(RomixFileChecks, JtagAndSpiTogetherKeepOnlyTheLastFile)
{
    const std::string jbc = Make("Orb2144.jbc");
    const std::string rpd = Make("Orb2144.rpd");
    const char* args[] = {"Romix", "-pj", jbc.c_str(), "-ps", rpd.c_str()};
    RomixSettings settings;
    RomixParseArgs(5, args, settings);
    std::string message;
    EXPECT_FALSE(RomixCheckProgramFile(settings, 2144, message));
    EXPECT_NE(message.find("selectedprogramming mode"), std::string::npos);
}

TEST_F(RomixFileChecks, MissingOrUnnamedFiles)
{
    std::string message;
    RomixSettings settings;
    // Set by hand to have an operation with an empty file name, which gets the short message
    // without the naming convention.
    settings.m_ProgramCfi = true;
    EXPECT_FALSE(RomixCheckProgramFile(settings, 2144, message));
    EXPECT_EQ(message, "Illegal program file name.\n Quitting...\n");

    // Without checks a file that is not there still fails.
    settings.m_FileName = m_Dir + "/Orb2144.rbf";
    // The name would suit this card and mode anyway, so only the file's absence can fail the
    // check.
    settings.m_FileChecks = false;
    EXPECT_FALSE(RomixCheckProgramFile(settings, 2144, message));
    EXPECT_EQ(message, "File ('" + settings.m_FileName + "') does not exist.\n Quitting...\n");
}

} // namespace
