// Tests of the detection of a video standard from what an SDI receiver
// measures and from ST 352 payload identifiers.
#include "Util/KyMxSmpte352.h"
#include "Util/MxFramePropsSdi.h"
#include "Util/MxVidStdPropsSdi.h"

#include <gtest/gtest.h>

namespace {

// Measurements of one 1080-line link.
constexpr int HANC_1080_25 = 1440;      // 2640 samples per line at 25 Hz
// Symbols count two per sample and include the EAV and SAV: 560 + 3840 = 4400 symbols are 2200
// samples.
constexpr int HANC_1080_30 = 560;       // 2200 samples per line at 30 Hz
constexpr int ACTIVE_1080 = 3840;

TEST(MxDeduceTest, FrameTableWalk)
{
    struct Case
    {
        const char* m_Name;
        int m_Field1;
        int m_Field2;
        int m_Hanc;
        double m_Rate;
        int m_Vpid;
        int m_SdiRate;
        int m_Expected;
    };
    // Interlaced and segmented frames measure the same 563 and 562 lines, so only the identifier
    // can separate them: 0x4585 and 0x0585 differ in bit 0x4000 alone and give 77 and 67. A
    // measured 29.97 is close enough to 30000/1001 for code 73, while 29.9 matches no rate.
    const Case cases[] = {
        {"progressive", 1125, 0, HANC_1080_25, 25.0, 0, 1, 72},
        {"interlaced, never segmented without identifier", 563, 562, HANC_1080_25, 25.0, 0, 1, 67},
        {"segmented through the identifier", 563, 562, HANC_1080_25, 25.0, 0x4585, 1, 77},
        {"interlaced identifier", 563, 562, HANC_1080_25, 25.0, 0x0585, 1, 67},
        {"6G gives 4K", 1125, 0, HANC_1080_25, 25.0, 0, 3, 64},
        {"12G gives 4K", 1125, 0, HANC_1080_25, 25.0, 0, 4, 64},
        {"fractional within tolerance", 1125, 0, HANC_1080_30, 29.97, 0, 1, 73},
        {"whole rate", 1125, 0, HANC_1080_30, 30.0, 0, 1, 74},
        {"no rate", 1125, 0, HANC_1080_30, 29.9, 0, 1, -1},
        {"no field 2 for an interlaced frame", 563, 0, HANC_1080_25, 25.0, 0, 1, -1},
        {"nothing measured", 0, 0, 0, 0.0, 0, 1, -1},
    };
    for (const Case& c : cases)
    {
        const MxFramePropsSdi found = MxFramePropsSdi::Deduce(
            c.m_Field1, c.m_Field2, c.m_Hanc, ACTIVE_1080, c.m_Rate, false, c.m_Vpid, 0,
            c.m_SdiRate);
        EXPECT_EQ(c.m_Expected, found.m_VidStd.m_VidStd) << c.m_Name;
        // A failed search must show in both ways, as code -1 and as IsValid() being false.
        EXPECT_EQ(c.m_Expected != -1, found.IsValid()) << c.m_Name;
    }
}

TEST(MxDeduceTest, LevelBFollowsFlagAndIdentifier)
{
    struct Case
    {
        int m_Frame;            // the standard whose geometry is measured
        bool m_LevelB;
        int m_Vpid;
        int m_Expected;
    };
    const Case cases[] = {
        {56, false, 0, 56},
        {57, true, 0, 57},
        {57, true, 0xC98A, 57},
        {56, false, 0xC989, 56},
    };
    for (const Case& c : cases)
    {
        const MxFramePropsSdi frame(KyVideoStandard{c.m_Frame, 0});
        // Line numbers are inclusive, hence the + 1; the remaining lines of the frame are passed
        // as field 2. Since the measurements come from the class's own geometry, Deduce has to
        // find its way back to the same standard.
        const int field1 = frame.FieldEndLine(1) - frame.FieldStartLine(1) + 1;
        const MxFramePropsSdi found = MxFramePropsSdi::Deduce(
            field1, frame.NumLines() - field1, frame.LineNumSymbolsHanc(true),
            frame.LineNumSymbolsVideo(), 50.0, c.m_LevelB, c.m_Vpid, 0, 2);
        EXPECT_EQ(c.m_Expected, found.m_VidStd.m_VidStd) << c.m_Frame << " " << c.m_Vpid;
    }
    // A level-B frame with a level-A identifier is not taken as level B.
    const MxFramePropsSdi levelB(KyVideoStandard{57, 0});
    const int field1 = levelB.FieldEndLine(1) - levelB.FieldStartLine(1) + 1;
    // Here the flag says level B and the identifier level A. Only the answer 57 is ruled out; the
    // test does not fix what is returned instead.
    EXPECT_NE(57, MxFramePropsSdi::Deduce(field1, levelB.NumLines() - field1,
                                          levelB.LineNumSymbolsHanc(true),
                                          levelB.LineNumSymbolsVideo(), 50.0, true, 0xC989, 0, 2)
                      .m_VidStd.m_VidStd);
}

TEST(MxDeduceTest, StandardWithLinkStandard)
{
    struct Case
    {
        const char* m_Name;
        int m_Vpid;
        int m_SdiRate;
        int m_VidStd;
        int m_LinkStd;
    };
    // All measure a 1080p25 link.
    const Case cases[] = {
        {"HD link", 0, 1, 72, -1},
        {"6G", 0, 3, 64, 2},
        {"12G", 0, 4, 64, 3},
        {"quad 3G identifier", static_cast<int>(0x4000C597u), 2, 64, 0},
        {"6G identifier", 0xC5C0, 3, 64, 2},
    };
    // The measurements are the same for each row, so the SDI rate and the identifier decide.
    // Without an identifier, rate 3 gives link standard 2 and rate 4 gives 3. At rate 2 the quad
    // identifier turns the measured 1080p25 into 4K code 64 on link standard 0.
    for (const Case& c : cases)
    {
        const MxVidStdPropsSdi found = MxVidStdPropsSdi::Deduce(
            1125, 0, HANC_1080_25, ACTIVE_1080, 25.0, false, c.m_Vpid, 0, c.m_SdiRate);
        EXPECT_EQ(c.m_VidStd, found.m_VidStd.m_VidStd) << c.m_Name;
        EXPECT_EQ(c.m_LinkStd, found.m_LinkStd) << c.m_Name;
    }
}

TEST(MxDeduceTest, StandardsOfPayloadIdentifiers)
{
    struct Case
    {
        int m_Vpid;
        int m_VidStd;
        int m_LinkStd;
    };
    // The same low byte can lead to different standards: 0x4285 and 0xC285 differ only in bit
    // 0x8000 and give 75 and 70. Single-link standards report link -1, the 4K ones 0, 2 or 3.
    // Identifiers that match no standard give code -1.
    const Case cases[] = {
        {0x0581, 89, -1},   {0x0681, 88, -1},   {0x4284, 80, -1},   {0x4B84, 87, -1},
        {0xC285, 70, -1},   {0x4285, 75, -1},   {0x0785, 69, -1},   {0x8585, -1, -1},
        {0x4A89, 58, -1},   {0x4B8A, 61, -1},   {0x4997, 50, 0},    {0x4298, -1, -1},
        {0x4A98, 53, 0},    {0x46C0, 65, 2},    {0x4BCE, 54, 3},    {0x0584, -1, -1},
        {0x4C85, -1, -1},   {0x4612, -1, -1},
    };
    for (const Case& c : cases)
    {
        const MxVidStdPropsSdi found = MxVidStdPropsSdi::FromSmpte352(c.m_Vpid);
        EXPECT_EQ(c.m_VidStd, found.m_VidStd.m_VidStd) << std::hex << c.m_Vpid;
        // For an identifier without a standard, the link is left unchecked.
        if (c.m_VidStd != -1)
        {
            EXPECT_EQ(c.m_LinkStd, found.m_LinkStd) << std::hex << c.m_Vpid;
        }
    }
}

TEST(MxDeduceTest, PayloadIdentifierFields)
{
    struct Case
    {
        // Unsigned, because values such as 0xC0000097 do not fit a positive int; the cast below
        // hands over the same 32 bits.
        unsigned m_Vpid;
        int m_Link;
        int m_Sub;
    };
    // How the top bits are read depends on the low byte. With 0x98, 0xE0000098 gives link 3 from
    // the top two bits and sub-number 7 from the top three; with 0xC0 the top three bits are the
    // link, 7, and there is no sub-number.
    const Case cases[] = {
        {0xC0000097u, 3, -1}, {0xE0000098u, 3, 7}, {0x60000098u, 1, 3},
        {0xE00000C0u, 7, -1}, {0x400000CEu, 2, -1}, {0x40000089u, 0, 1},
    };
    for (const Case& c : cases)
    {
        // -1 is a real answer, meaning no sub-number, so the start value has to be a different
        // one.
        int sub = -2;
        const KyMxSmpte352 id(static_cast<int>(c.m_Vpid));
        EXPECT_EQ(c.m_Link, id.GetLinkNumber(sub)) << std::hex << c.m_Vpid;
        EXPECT_EQ(c.m_Sub, sub) << std::hex << c.m_Vpid;
    }
    // 0x800000 and 0x7FFFFF lie on either side of bit 23, so that bit alone must choose between 2
    // and 1, whatever the lower bits hold.
    EXPECT_EQ(2, KyMxSmpte352(0x800000).GetAspectRatio());
    EXPECT_EQ(1, KyMxSmpte352(0x7FFFFF).GetAspectRatio());
    // A denominator of 0 marks a code without a picture rate, so callers must check it before
    // dividing; 1001 marks a fractional rate.
    EXPECT_EQ(0, KyMxSmpte352(0x0F00).GetPictureRate().m_Den);
    EXPECT_EQ(1001, KyMxSmpte352(0x0A00).GetPictureRate().m_Den);
}

} // namespace
