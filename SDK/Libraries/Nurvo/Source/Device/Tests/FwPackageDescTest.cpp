// Tests of the reader of the firmware package description and of its value
// parsers.
#include "Device/PcieDevice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A variant element; parts may be replaced to break it.
struct VariantText
{
    // The reader takes the variant number from the digit after the underscore, so PKG_1 ends up
    // under key 1 of the parsed variants. Two elements in one document need different digits if
    // both are to be kept.
    std::string m_Mnem = "PKG_1";
    std::string m_Version = "3";
    std::string m_Date = "2023-04-05 13:45";
    std::string m_Inner;    // empty: Name, Description, Image, BootCode

    // The parts are joined as they stand, without XML escaping, so a replacement must already be
    // valid inside an attribute or element unless the test wants it broken.
    std::string Text() const
    {
        // The default holds the optional parts as well: a Description, the compressed flag and a
        // hash. The line break, blanks and tab around the description text are there to be trimmed
        // away by the reader.
        std::string inner = m_Inner.empty()
                                ? "<Name desc=\"Main\"/><Description>\n  ASI and SDI \t</Description>"
                                  "<Image address=\"0x100000\" size=\"524288\" compressed=\"true\" "
                                  "md5_hash=\"0x0123456789abcdef0123456789abcdef\"/>"
                                  "<BootCode data=\"0x0102A0FF\"/>"
                                : m_Inner;
        return "<Variant mnem=\"" + m_Mnem + "\" version=\"" + m_Version + "\" build_date=\""
               + m_Date + "\">" + inner + "</Variant>";
    }
};

// Wraps variant elements in a complete package with the fixed mnemonic PKG and version 7. The
// Other element between Version and Variants makes the reader step over a sibling it does not
// know. The variants text may be empty, which is still a valid package.
std::string Document(const std::string& variants, const std::string& kind = "PACKAGE",
                     const std::string& packageDate = "2023-04-05 12:00")
{
    return "<?xml version=\"1.0\"?><FpgaInfo mnem=\"PKG\" kind=\"" + kind
           + "\"><Version version=\"7\" build_date=\"" + packageDate + "\"/><Other/><Variants>"
           + variants + "</Variants></FpgaInfo>";
}

// Lays the text out as it would stand in a larger memory area: the document, a zero byte, then a
// stray character. The count passed covers both extra bytes, so a successful parse shows that the
// reader stopped at the zero and not at the count.
NURVO_RESULT Parse(const std::string& text, KyFirmwarePackageDescInt& desc)
{
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    bytes.push_back('x');   // after the end of the document
    return PcieDevice::ParseFwPackageDescr(bytes.data(), static_cast<int>(bytes.size()), desc);
}

TEST(FwPackageDesc, ReadsThePackageAndItsVariants)
{
    // The second variant leaves out the Description, the compressed attribute and the hash, so
    // that their defaults can be checked below.
    VariantText second;
    second.m_Mnem = "OTHER_2";
    second.m_Version = "4";
    second.m_Inner = "<Name desc=\"Monitor\"/><Image address=\"0x200000\" size=\"16\"/>"
                     "<BootCode data=\"0x55\"/>";
    KyFirmwarePackageDescInt desc;
    // A fatal assertion, since the checks that follow mean nothing without a parsed package.
    ASSERT_EQ(NURVO_OK, Parse(Document(VariantText().Text() + second.Text()), desc));
    EXPECT_EQ(L"PKG", desc.m_Mnemonic);
    EXPECT_EQ(7, desc.m_Version);
    EXPECT_EQ(2023, desc.m_BuildDate.m_Year);
    EXPECT_EQ(12, desc.m_BuildDate.m_Hour);
    // Stops the test before the at() calls below, which would throw for a missing key.
    ASSERT_EQ(2u, desc.m_Variants.size());

    // The key is the number from the mnemonic and not the position in the document: OTHER_2 is
    // found at 2 because of its digit.
    const KyFirmwareVariantDescInt& first = desc.m_Variants.at(1);
    EXPECT_EQ(L"PKG_1", first.m_Mnemonic);
    EXPECT_EQ(1, first.m_Variant);
    EXPECT_EQ(3, first.m_Version);
    EXPECT_EQ(4, first.m_BuildDate.m_Month);
    EXPECT_EQ(5, first.m_BuildDate.m_Day);
    EXPECT_EQ(13, first.m_BuildDate.m_Hour);
    EXPECT_EQ(45, first.m_BuildDate.m_Minute);
    EXPECT_EQ(L"Main", first.m_Name);
    EXPECT_EQ(L"ASI and SDI", first.m_Description);
    // The address is written in hexadecimal with its prefix, while the size is plain decimal.
    EXPECT_EQ(0x100000, first.m_ImageAddress);
    EXPECT_EQ(524288, first.m_ImageSize);
    EXPECT_TRUE(first.m_Compressed);
    // The hash stays text, prefix included; it is not turned into bytes.
    EXPECT_EQ("0x0123456789abcdef0123456789abcdef", first.m_Md5Hash);
    // Two hexadecimal digits make one byte, in the order written: 0x0102A0FF gives 01, 02, A0, FF.
    EXPECT_EQ((std::vector<uint8_t>{0x01, 0x02, 0xA0, 0xFF}), first.m_BootCode);

    const KyFirmwareVariantDescInt& other = desc.m_Variants.at(2);
    // Optional parts that are absent give empty strings and false, not an error.
    EXPECT_EQ(L"", other.m_Description);
    EXPECT_FALSE(other.m_Compressed);
    EXPECT_EQ("", other.m_Md5Hash);
    EXPECT_EQ((std::vector<uint8_t>{0x55}), other.m_BootCode);
}

// PKG_1 and OTHER_1 both end in 1 and so share one map key, although their mnemonics differ. The
// duplicate is accepted without an error, and the version 9 of the later element shows that the
// whole entry was replaced.
TEST(FwPackageDesc, ALaterVariantOfTheSameNumberReplacesTheEarlier)
{
    VariantText later;
    later.m_Mnem = "OTHER_1";
    later.m_Version = "9";
    KyFirmwarePackageDescInt desc;
    ASSERT_EQ(NURVO_OK, Parse(Document(VariantText().Text() + later.Text()), desc));
    ASSERT_EQ(1u, desc.m_Variants.size());
    EXPECT_EQ(L"OTHER_1", desc.m_Variants.at(1).m_Mnemonic);
    EXPECT_EQ(9, desc.m_Variants.at(1).m_Version);
}

// Each row is one document with its expected result. A missing root element or text that is not
// XML gives "not found"; a root that is there with bad content gives "invalid format". A few rows
// expect success and mark where the accepted range begins.
TEST(FwPackageDesc, MalformedDocuments)
{
    const std::string image = "<Image address=\"0x10\" size=\"1\"/>";
    const std::string boot = "<BootCode data=\"0x01\"/>";
    struct Case
    {
        const char* m_Name;
        std::string m_Text;
        NURVO_RESULT m_Result;
    };
    // An empty inner text would bring back the default content of VariantText, so a row that wants
    // elements missing has to pass the remaining ones.
    auto variant = [](const std::string& mnem, const std::string& version, const std::string& date,
                      const std::string& inner) {
        VariantText text;
        text.m_Mnem = mnem;
        text.m_Version = version;
        text.m_Date = date;
        text.m_Inner = inner;
        return text.Text();
    };
    // The smallest accepted content: Name, Image and BootCode in this order. It has no
    // Description, so rows that use it also show that this element is optional.
    const std::string good = "<Name desc=\"n\"/>" + image + boot;
    // A short build date is tolerated on the package but refused on a variant. ABC_1 is the
    // shortest mnemonic accepted, with five characters. ABC_12 fails because the underscore must
    // stand directly before a single last digit. Element order counts too: Variants before
    // Version, or Description after Image, is refused.
    const Case cases[] = {
        {"no FpgaInfo", "<Other/>", NURVO_E_NOT_FOUND},
        {"not XML", "<FpgaInfo", NURVO_E_NOT_FOUND},
        {"kind in lower case", Document("", "package"), NURVO_E_INVALID_FORMAT},
        {"no Version", "<FpgaInfo kind=\"PACKAGE\"><Variants/></FpgaInfo>", NURVO_E_INVALID_FORMAT},
        {"version not a number",
         "<FpgaInfo kind=\"PACKAGE\"><Version version=\"x\"/><Variants/></FpgaInfo>",
         NURVO_E_INVALID_FORMAT},
        {"no Variants", "<FpgaInfo kind=\"PACKAGE\"><Version version=\"1\"/></FpgaInfo>",
         NURVO_E_INVALID_FORMAT},
        {"Variants before Version",
         "<FpgaInfo kind=\"PACKAGE\"><Variants/><Version version=\"1\"/></FpgaInfo>",
         NURVO_E_INVALID_FORMAT},
        {"package date too short", Document("", "PACKAGE", "2023-04-05"), NURVO_OK},
        {"no variants", Document(""), NURVO_OK},
        {"mnemonic of 4 characters", Document(variant("AB_1", "1", "2023-04-05 13:45", good)),
         NURVO_E_INVALID_FORMAT},
        {"mnemonic of 5 characters", Document(variant("ABC_1", "1", "2023-04-05 13:45", good)),
         NURVO_OK},
        {"two digits", Document(variant("ABC_12", "1", "2023-04-05 13:45", good)),
         NURVO_E_INVALID_FORMAT},
        {"variant date too short", Document(variant("ABC_1", "1", "2023-04-05", good)),
         NURVO_E_INVALID_FORMAT},
        {"variant date with a letter", Document(variant("ABC_1", "1", "2023-xx-05 13:45", good)),
         NURVO_E_INVALID_FORMAT},
        {"no Name",
         Document(variant("ABC_1", "1", "2023-04-05 13:45", image + boot)),
         NURVO_E_INVALID_FORMAT},
        {"Description after Image",
         Document(variant("ABC_1", "1", "2023-04-05 13:45",
                          "<Name desc=\"n\"/>" + image + "<Description>d</Description>" + boot)),
         NURVO_E_INVALID_FORMAT},
        {"no BootCode",
         Document(variant("ABC_1", "1", "2023-04-05 13:45", "<Name desc=\"n\"/>" + image)),
         NURVO_E_INVALID_FORMAT},
        {"address without prefix",
         Document(variant("ABC_1", "1", "2023-04-05 13:45",
                          "<Name/><Image address=\"1000\" size=\"1\"/>" + boot)),
         NURVO_E_INVALID_FORMAT},
        {"compressed in capitals",
         Document(variant("ABC_1", "1", "2023-04-05 13:45",
                          "<Name/><Image address=\"0x1\" size=\"1\" compressed=\"TRUE\"/>" + boot)),
         NURVO_E_INVALID_FORMAT},
        {"short hash",
         Document(variant("ABC_1", "1", "2023-04-05 13:45",
                          "<Name/><Image address=\"0x1\" size=\"1\" md5_hash=\"0x12\"/>" + boot)),
         NURVO_E_INVALID_FORMAT},
        {"odd boot code",
         Document(variant("ABC_1", "1", "2023-04-05 13:45",
                          "<Name/>" + image + "<BootCode data=\"0x012\"/>")),
         NURVO_E_INVALID_FORMAT},
        {"empty boot code",
         Document(variant("ABC_1", "1", "2023-04-05 13:45",
                          "<Name/>" + image + "<BootCode data=\"0x\"/>")),
         NURVO_E_INVALID_FORMAT},
        {"boot code that is not hexadecimal",
         Document(variant("ABC_1", "1", "2023-04-05 13:45",
                          "<Name/>" + image + "<BootCode data=\"0xZZ\"/>")),
         NURVO_E_INVALID_FORMAT},
    };
    for (const Case& c : cases)
    {
        // A new description for each row, so that variants read by an earlier row cannot carry
        // over.
        KyFirmwarePackageDescInt desc;
        EXPECT_EQ(c.m_Result, Parse(c.m_Text, desc)) << c.m_Name;
    }
}

// The output is filled while reading and is not rolled back. After an error the caller still finds
// the package version and the variants completed before the broken one, so the result code has to
// be looked at first.
TEST(FwPackageDesc, AFailureKeepsWhatWasReadBefore)
{
    VariantText broken;
    broken.m_Mnem = "BAD_2";
    // Only a Name, so reading fails at the missing Image. Variant 2 then never enters the map, and
    // the size stays 1.
    broken.m_Inner = "<Name desc=\"n\"/>";
    KyFirmwarePackageDescInt desc;
    EXPECT_EQ(NURVO_E_INVALID_FORMAT, Parse(Document(VariantText().Text() + broken.Text()), desc));
    EXPECT_EQ(7, desc.m_Version);
    ASSERT_EQ(1u, desc.m_Variants.size());
    EXPECT_EQ(L"PKG_1", desc.m_Variants.at(1).m_Mnemonic);
}

TEST(FwPackageDesc, TheDocumentEndsAtTheFirstZeroByte)
{
    KyFirmwarePackageDescInt desc;
    // An erased sector has no zero byte.
    std::vector<uint8_t> erased(4096, 0xFF);
    EXPECT_EQ(NURVO_E_NOT_FOUND,
              PcieDevice::ParseFwPackageDescr(erased.data(), static_cast<int>(erased.size()), desc));
    // With a count of zero there is no byte to look at, and the answer is the same as for a
    // missing terminator.
    EXPECT_EQ(NURVO_E_NOT_FOUND, PcieDevice::ParseFwPackageDescr(erased.data(), 0, desc));
    // A document that the count cuts before its zero byte is not there.
    const std::string text = Document("");
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    // The text size leaves out the terminator by one byte. The zero is present in memory just
    // behind the count, but the reader must not look there.
    EXPECT_EQ(NURVO_E_NOT_FOUND,
              PcieDevice::ParseFwPackageDescr(bytes.data(), static_cast<int>(text.size()), desc));
    // The same buffer with a count larger by one includes the zero and parses.
    EXPECT_EQ(NURVO_OK, PcieDevice::ParseFwPackageDescr(bytes.data(),
                                                        static_cast<int>(bytes.size()), desc));
}

// Base 16 requires the 0x prefix and base 8 a leading 0; base 2 is refused. Base 10 skips leading
// blanks and ignores what follows the digits, so "  -7xyz" gives -7, but at least one digit is
// needed. As examples, 0x1000 is 4096 and 017 is 8 + 7 = 15.
TEST(FwPackageDesc, IntegersOfEachBase)
{
    struct Case
    {
        const wchar_t* m_Text;
        int m_Base;
        NURVO_RESULT m_Result;
        int m_Value;
    };
    const Case cases[] = {
        {L"42", 10, NURVO_OK, 42},       {L"  -7xyz", 10, NURVO_OK, -7},
        {L"x", 10, NURVO_E_INVALID_FORMAT, 0}, {L"", 10, NURVO_E_INVALID_FORMAT, 0},
        {L"0x1000", 16, NURVO_OK, 4096}, {L"0xfF", 16, NURVO_OK, 255},
        {L"1000", 16, NURVO_E_INVALID_FORMAT, 0}, {L"017", 8, NURVO_OK, 15},
        {L"17", 8, NURVO_E_INVALID_FORMAT, 0}, {L"10", 2, NURVO_E_INVALID_FORMAT, 0},
    };
    for (const Case& c : cases)
    {
        // Starts at zero, the value expected on failure, so this check cannot tell an untouched
        // output from one set to zero.
        int value = 0;
        EXPECT_EQ(c.m_Result, PcieDevice::ParseInt(c.m_Text, value, c.m_Base)) << c.m_Text;
        EXPECT_EQ(c.m_Value, value) << c.m_Text;
    }
}

TEST(FwPackageDesc, OtherValues)
{
    // Starts as true, so that the false after an empty text must have been written by the call. An
    // empty text counts as a valid "false".
    bool flag = true;
    EXPECT_EQ(NURVO_OK, PcieDevice::ParseBool(L"", flag));
    EXPECT_FALSE(flag);
    EXPECT_EQ(NURVO_OK, PcieDevice::ParseBool(L"true", flag));
    EXPECT_TRUE(flag);
    // The comparison is case-sensitive, and a refused text leaves the flag as it was.
    EXPECT_EQ(NURVO_E_INVALID_FORMAT, PcieDevice::ParseBool(L"True", flag));
    EXPECT_TRUE(flag);

    int variant = -1;
    EXPECT_EQ(NURVO_OK, PcieDevice::ParseVariant(L"ABC_7", variant));
    EXPECT_EQ(7, variant);
    // ABCD7 has the length and the digit but no underscore before it; ABC_x has the underscore but
    // no digit.
    EXPECT_EQ(NURVO_E_INVALID_FORMAT, PcieDevice::ParseVariant(L"ABCD7", variant));
    EXPECT_EQ(NURVO_E_INVALID_FORMAT, PcieDevice::ParseVariant(L"ABC_x", variant));

    // The fields read before a failing one stay set.
    KyFwBuildDateTime date;
    EXPECT_EQ(NURVO_E_INVALID_FORMAT, PcieDevice::ParseBuildDate(L"2021-11-xx 10:20", date));
    EXPECT_EQ(2021, date.m_Year);
    EXPECT_EQ(11, date.m_Month);
    // The day was never reached, so it still has the zero it was created with.
    EXPECT_EQ(0, date.m_Day);
    // The separators are not looked at.
    EXPECT_EQ(NURVO_OK, PcieDevice::ParseBuildDate(L"2021/11/02T10.20", date));
    EXPECT_EQ(2, date.m_Day);
    EXPECT_EQ(20, date.m_Minute);

    // Only the ends are trimmed: the blank between the letters stays. A text of blanks alone
    // becomes empty.
    EXPECT_EQ(L"a b", PcieDevice::Trim(L" \t\r\na b\n "));
    EXPECT_EQ(L"", PcieDevice::Trim(L"  "));
}

} // namespace
