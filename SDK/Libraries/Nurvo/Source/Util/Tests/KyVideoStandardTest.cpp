// Tests of the video-standard names, validity checks and conversions.
#include "Nurvo.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Codes 50 to 55 and 62 to 66 are the 4K ones; 56 to 61 between them are 1080-line codes. The
// tests below derive their expected links, sizes and errors from this split.
bool Is4k(int code)
{
    return (code >= 50 && code <= 55) || (code >= 62 && code <= 66);
}

TEST(KyVideoStandard, NamesOfEveryCode)
{
    const struct
    {
        KyVideoStandard m_VidStd;
        const char* m_Name;
    } cases[] = {
        {{50, 0}, "NURVO_VIDSTD_2160P50"},       {{51, 0}, "NURVO_VIDSTD_2160P50B"},
        {{53, 0}, "NURVO_VIDSTD_2160P59_94B"},   {{55, 0}, "NURVO_VIDSTD_2160P60B"},
        {{61, 0}, "NURVO_VIDSTD_1080P60B"},      {{66, 0}, "NURVO_VIDSTD_2160P30"},
        {{67, 0}, "NURVO_VIDSTD_1080I50"},       {{75, 0}, "NURVO_VIDSTD_1080PSF23_98"},
        {{87, 0}, "NURVO_VIDSTD_720P60"},        {{88, 0}, "NURVO_VIDSTD_525I59_94"},
        {{88, 1}, "NURVO_VIDSTD_525I59_94 (512I)"},
        {{89, 2}, "NURVO_VIDSTD_625I50 (608I)"}, {{1000, 0}, "NURVO_VIDSTD_480P59_94"},
        {{1001, 0}, "NURVO_VIDSTD_525P59_94"},   {{1002, 0}, "NURVO_VIDSTD_625P50"},
        {{-1, 0}, "NURVO_VIDSTD_UNKNOWN"},       {{49, 0}, "???"},
        {{90, 0}, "???"},                        {{1003, 0}, "???"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(c.m_Name, NurvoVidStd2Str(c.m_VidStd)) << c.m_VidStd.m_VidStd;
    // Every code from 50 to 89 has its own name.
    for (int code = 50; code <= 89; code++)
    {
        const std::string name = NurvoVidStd2Str(KyVideoStandard{code, 0});
        EXPECT_EQ(0u, name.find("NURVO_VIDSTD_")) << code;
        EXPECT_STRNE(name.c_str(), NurvoVidStd2Str(KyVideoStandard{code + 1, 0}));
    }

    EXPECT_STREQ("NURVO_VIDLNK_4K_SMPTE425", NurvoLinkStd2Str(0));
    EXPECT_STREQ("NURVO_VIDLNK_4K_SMPTE425B", NurvoLinkStd2Str(1));
    EXPECT_STREQ("NURVO_VIDLNK_4K_SMPTE2081", NurvoLinkStd2Str(2));
    EXPECT_STREQ("NURVO_VIDLNK_4K_SMPTE2082", NurvoLinkStd2Str(3));
    EXPECT_STREQ("???", NurvoLinkStd2Str(-1));
    EXPECT_STREQ("???", NurvoLinkStd2Str(4));
}

TEST(KyVideoStandard, ValidityOfCodesVariantsAndLinks)
{
    // The sweep goes past 1002 because 1000 to 1002 have names and yet must be refused as
    // standards here.
    for (int code = -2; code <= 1003; code++)
    {
        // Code -1, the unknown standard, counts as valid, but only with variant 0.
        const bool known = code == -1 || (code >= 50 && code <= 89);
        for (int variant = 0; variant <= 3; variant++)
        {
            const bool valid = known
                && (variant == 0 || (code == 88 && variant == 1) || (code == 89 && variant == 2));
            const KyVideoStandard vidStd{code, variant};
            // ASSERT ends the test at the first mismatch; otherwise one wrong rule could be
            // reported for thousands of combinations.
            ASSERT_EQ(valid ? NURVO_OK : NURVO_E_INVALID_VIDSTD, NurvoIsVideoStandardValid(vidStd))
                << code << "/" << variant;
            for (int link = -2; link <= 4; link++)
            {
                // The standard is judged before the link, so a bad code or variant hides a bad
                // link. Code -1 accepts whatever link is given. A 4K code accepts -1 to 3, other
                // codes only -1: 50 with link -1 is valid, 56 with link 0 is a link error.
                NURVO_RESULT expected = NURVO_OK;
                if (!valid)
                    expected = NURVO_E_INVALID_VIDSTD;
                else if (code != -1 && (link < -1 || link > 3 || (link != -1 && !Is4k(code))))
                    expected = NURVO_E_INVALID_LINKSTD;
                ASSERT_EQ(expected, NurvoIsVideoStandardValid(vidStd, link))
                    << code << "/" << variant << " link " << link;
            }
        }
    }
    for (int link = -3; link <= 5; link++)
        EXPECT_EQ(link >= -1 && link <= 3 ? NURVO_OK : NURVO_E_INVALID_LINKSTD,
                  NurvoIsVideoLinkStandardValid(link));
}

TEST(KyVideoStandard, VideoStandardToIoStandardForEveryStandardAndLink)
{
    for (int code = 50; code <= 89; code++)
    {
        for (int link = -1; link <= 3; link++)
        {
            SCOPED_TRACE(std::to_string(code) + " link " + std::to_string(link));
            int value = 0;
            int subValue = 0;
            const NURVO_RESULT result =
                NurvoVidStd2IoStd(KyVideoStandard{code, 0}, link, value, subValue);
            // The sub-value is normally the code itself; only 4K carried over several links
            // replaces it with another code.
            int expectValue = -1;
            int expectSub = code;
            NURVO_RESULT expect = NURVO_OK;
            // Unlike the validity check, the conversion needs a real link for 4K. Code 50 gives
            // 31/50 on link 3 but 32/56 on link 0; code 62 gives 33/62 on link 2 but 40/70 on link
            // 0.
            if (Is4k(code))
            {
                if (link == -1)
                    expect = NURVO_E_INVALID_LINKSTD;
                else if (code <= 55 && link == 3)
                    expectValue = 31;
                else if (code >= 62 && link == 2)
                    expectValue = 33;
                else
                {
                    // Each link carries the 1080-line standard of the same rate.
                    expectSub = code <= 55 ? code + 6 : code + 8;
                    expectValue = code <= 55 ? 32 : 40;
                }
            }
            else if (link != -1)
                expect = NURVO_E_INVALID_LINKSTD;
            else
                expectValue = code <= 61 ? 32 : (code <= 87 ? 40 : 47);
            ASSERT_EQ(expect, result);
            // Both outputs start at 0, so finding -1 after an error shows that the call overwrote
            // them.
            EXPECT_EQ(expect == NURVO_OK ? expectValue : -1, value);
            EXPECT_EQ(expect == NURVO_OK ? expectSub : -1, subValue);
        }
    }
    int value = 0;
    int subValue = 0;
    EXPECT_EQ(NURVO_E_INVALID_VIDSTD, NurvoVidStd2IoStd(KyVideoStandard{1000, 0}, value, subValue));
    EXPECT_EQ(NURVO_OK, NurvoVidStd2IoStd(KyVideoStandard{89, 0}, value, subValue));
    EXPECT_EQ(47, value);
    EXPECT_EQ(89, subValue);
    // Code 56 is not 4K, so even link 0, which is a valid link by itself, is refused.
    EXPECT_EQ(NURVO_E_INVALID_LINKSTD, NurvoVidStd2IoStd(KyVideoStandard{56, 0}, 0, value, subValue));
}

TEST(KyVideoStandard, IoStandardToVideoStandard)
{
    // Value 49 has its own sub-values: 90 and 91 stand for codes 88 and 89, while 49 with 88 is
    // refused. The opposite conversion gives 47 for those two codes, so 49 does not survive a
    // round trip.
    const struct
    {
        int m_Value;
        int m_SubValue;
        NURVO_RESULT m_Result;
        int m_VidStd;
        int m_Link;
    } cases[] = {
        {31, 50, NURVO_OK, 50, 3},  {33, 64, NURVO_OK, 64, 2},
        {32, 57, NURVO_OK, 57, -1}, {40, 67, NURVO_OK, 67, -1},
        {47, 89, NURVO_OK, 89, -1}, {49, 90, NURVO_OK, 88, -1},
        {49, 91, NURVO_OK, 89, -1}, {49, 88, NURVO_E_INVALID_VIDSTD, -1, -1},
        {34, -1, NURVO_E_INVALID_VIDSTD, -1, -1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.m_Value) + "/" + std::to_string(c.m_SubValue));
        // The 7s are marks that no row expects, so an output left unwritten is noticed. On failure
        // this overload must reset the standard to -1 with variant 0, and the link to -1.
        KyVideoStandard vidStd{7, 7};
        int link = 7;
        EXPECT_EQ(c.m_Result, NurvoIoStd2VidStd(c.m_Value, c.m_SubValue, vidStd, link));
        EXPECT_EQ(c.m_VidStd, vidStd.m_VidStd);
        EXPECT_EQ(0, vidStd.m_Variant);
        EXPECT_EQ(c.m_Link, link);

        int code = 7;
        link = 7;
        EXPECT_EQ(c.m_Result, NurvoIoStd2VidStd(c.m_Value, c.m_SubValue, code, link));
        // The overloads with a plain int code differ on failure: the code keeps its old value, 7
        // here, while the link is still set to -1.
        EXPECT_EQ(c.m_Result == NURVO_OK ? c.m_VidStd : 7, code);
        EXPECT_EQ(c.m_Link, link);
        code = 7;
        EXPECT_EQ(c.m_Result, NurvoIoStd2VidStd(c.m_Value, c.m_SubValue, code));
        EXPECT_EQ(c.m_Result == NURVO_OK ? c.m_VidStd : 7, code);
        EXPECT_EQ(c.m_Result, NurvoIoStd2VidStd(c.m_Value, c.m_SubValue, vidStd));
    }
}

TEST(KyVideoStandard, InformationOfEveryStandard)
{
    for (int code = 50; code <= 89; code++)
    {
        SCOPED_TRACE(code);
        // Information on a 4K standard is given only with a link, so link 3 is passed for those
        // codes.
        const int link = Is4k(code) ? 3 : -1;
        KyVidStdInfo info;
        ASSERT_EQ(NURVO_OK, NurvoGetVidStdInfo(KyVideoStandard{code, 0}, link, info));
        EXPECT_EQ(code, info.m_VidStd.m_VidStd);
        EXPECT_EQ(link, info.m_LinkStd);
        EXPECT_EQ(Is4k(code), info.m_Is4k);
        EXPECT_EQ(code < 88, info.m_IsHd);
        // 4K codes fall into the 1920 by 1080 branches here and are doubled below to 3840 by 2160.
        const int width = code >= 88 ? 720 : (code >= 80 ? 1280 : 1920);
        const int height = code == 88 ? 487 : (code == 89 ? 576 : (code >= 80 ? 720 : 1080));
        EXPECT_EQ(Is4k(code) ? 2 * width : width, info.m_Width);
        EXPECT_EQ(Is4k(code) ? 2 * height : height, info.m_Height);
        // A line consists of exactly four areas, EAV, HANC, SAV and video, and the frame is that
        // line length times the number of lines. A changed table entry must keep both sums.
        EXPECT_EQ(info.m_LineNumSymbols, info.m_EavNumSymbols + info.m_HancNumSymbols
                                             + info.m_SavNumSymbols + info.m_VideoNumSymbols);
        EXPECT_EQ(info.m_NumLines * info.m_LineNumSymbols, info.m_FrameNumSymbols);
        // An interlaced frame holds two fields, so 25 frames per second make 50 fields; otherwise
        // both rates are equal.
        EXPECT_DOUBLE_EQ(info.m_IsInterlaced ? 2 * info.m_FrameRate : info.m_FrameRate,
                         info.m_FieldRate);
        if (!info.m_IsInterlaced)
        {
            EXPECT_EQ(-1, info.m_Field2Start);
        }
    }
    KyVidStdInfo info;
    ASSERT_EQ(NURVO_OK, NurvoGetVidStdInfo(KyVideoStandard{67, 0}, info));
    EXPECT_TRUE(info.m_IsInterlaced);
    EXPECT_EQ(25.0, info.m_FrameRate);
    EXPECT_EQ(50.0, info.m_FieldRate);
    // Line numbers are inclusive: 21 to 560 is 540 lines, half of the 1080 visible ones. Field 2
    // runs from 564 to 1125, which leaves 563 lines for field 1.
    EXPECT_EQ(21, info.m_Field1VideoStart);
    EXPECT_EQ(560, info.m_Field1VideoEnd);
    EXPECT_EQ(564, info.m_Field2Start);
    EXPECT_EQ(1125, info.m_Field2End);
    EXPECT_EQ(16, info.m_EavNumSymbols);
    EXPECT_EQ(8, info.m_SavNumSymbols);
    // Variant 1 of code 88 has 512 lines instead of the 487 expected for variant 0 above.
    ASSERT_EQ(NURVO_OK, NurvoGetVidStdInfo(KyVideoStandard{88, 1}, info));
    EXPECT_EQ(512, info.m_Height);
    EXPECT_TRUE(info.m_IsFractional);
}

TEST(KyVideoStandard, InformationRefusesIllFormedStandards)
{
    KyVidStdInfo info;
    // Code 50 without a link passes the validity check but is refused here, since a 4K standard
    // can be described only together with its link.
    EXPECT_EQ(NURVO_E_INVALID_LINKSTD, NurvoGetVidStdInfo(KyVideoStandard{50, 0}, info));
    EXPECT_EQ(NURVO_E_INVALID_LINKSTD, NurvoGetVidStdInfo(KyVideoStandard{50, 0}, 4, info));
    EXPECT_EQ(NURVO_E_INVALID_LINKSTD, NurvoGetVidStdInfo(KyVideoStandard{67, 0}, 0, info));
    EXPECT_EQ(NURVO_E_INVALID_VIDSTD, NurvoGetVidStdInfo(KyVideoStandard{1000, 0}, info));
    EXPECT_EQ(NURVO_E_INVALID_VIDSTD, NurvoGetVidStdInfo(KyVideoStandard{88, 2}, info));
}

TEST(KyVideoStandard, UsbBandwidthOfTheReceiveModes)
{
    // 1080I50: H = 1416, V = 3840, 1125 lines, 5940000 symbols, 25 frames.
    const long long hanc = (1416 * 10 + 20 + 31) / 32 * 4;
    // Adding 31 before dividing by 32 rounds the bits up to whole 32-bit words, and the factor 4
    // turns words into bytes. Here 38420 bits need 1201 words, or 4804 bytes; the HANC part above
    // comes to 1776 bytes.
    const long long video = (3840 * 10 + 20 + 31) / 32 * 4;
    // m_Bytes is the size of one frame, with 12 bytes added once per frame, not per line. The
    // first row gives (1776 + 4804) * 1125 + 12 = 7402512 bytes. The row for 0x1000F counts one
    // bit per symbol, rounded up to 32-bit words over the whole frame.
    const struct
    {
        int m_Mode;
        long long m_Bytes;
    } cases[] = {
        {0x10001, (hanc + video) * 1125 + 12},
        {0x10002, 5940000LL * 10 / 8 + 12},
        {0x10003, (video + hanc) * 1125 + 12},
        {0x10004, (video + hanc) * 1125 + 12},
        {0x10007, 3840LL * 10 / 8 * 1125 + 12},
        {0x10008, 3840LL * 1125 + 12},
        {0x10009, 1920LL * 1125 / 2 + 12},
        {0x1000A, 960LL * 1125 / 4 + 12},
        {0x1000F, (5940000LL + 31) / 32 * 4 + 12},
    };
    for (const auto& c : cases)
    {
        long long bps = 0;
        ASSERT_EQ(NURVO_OK, NurvoGetRequiredUsbBandwidth(KyVideoStandard{67, 0}, c.m_Mode, bps))
            << std::hex << c.m_Mode;
        // 25 frames per second and 8 bits per byte turn 7402512 bytes into 1480502400 bits per
        // second.
        EXPECT_EQ(c.m_Bytes * 25 * 8, bps) << std::hex << c.m_Mode;
    }
    // A refused mode or link must leave the output alone, so -5 has to survive both calls.
    long long bps = -5;
    EXPECT_EQ(NURVO_E_INVALID_ARG, NurvoGetRequiredUsbBandwidth(KyVideoStandard{67, 0}, 0x1000B, bps));
    EXPECT_EQ(NURVO_E_INVALID_LINKSTD,
              NurvoGetRequiredUsbBandwidth(KyVideoStandard{50, 0}, 0x10001, bps));
    EXPECT_EQ(-5, bps);

    // Standard definition leaves out one symbol of each area; fractional
    // rates are truncated to whole bytes per second.
    ASSERT_EQ(NURVO_OK, NurvoGetRequiredUsbBandwidth(KyVideoStandard{88, 0}, 0x10001, bps));
    // The areas round up to 340 and 1804 bytes, so a frame takes 2144 * 525 + 12 = 1125612 bytes.
    const long long sdBytes = ((267 * 10 + 20 + 31) / 32 * 4 + (1439 * 10 + 20 + 31) / 32 * 4) * 525 + 12;
    // The cast must come before the factor 8: 33734625.37 bytes become 33734625, hence 269877000
    // bits. Multiplying first would give 269877002.
    EXPECT_EQ(static_cast<long long>(sdBytes * (30000.0 / 1001.0)) * 8, bps);
}

} // namespace
