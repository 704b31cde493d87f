// A file of coded SDI frames as a receiver checks it: each spoilt word group
// counted as a whole SDI frame of each link counts it.
#include "SdiCodedFiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What a receiver finds in a frame's links taken whole into SDI frames.
EmuSdiFrame::LineErrors WholeFrameErrors(const EmuSdiCodedFile& file, const MxFramePropsSdi& link)
{
    EmuSdiFrame::LineErrors errors;
    EmuSdiFrame sdi(link);
    for (int l = 0; l < (file.Is4k() ? 4 : 1); ++l)
    {
        file.UnpackLink(0, l, sdi);
        for (int k = 1; k <= link.NumLines(); ++k)
        {
            const EmuSdiFrame::LineErrors found = sdi.CheckLine(k);
            errors.m_TimingRefs += found.m_TimingRefs;
            errors.m_LineNumbers += found.m_LineNumbers;
            errors.m_Crcs += found.m_Crcs;
        }
    }
    return errors;
}

} // namespace

TEST(EmuSdiCodedFile, CheckLinesCountsWhatEachLinkCarries)
{
    struct Case
    {
        const char* m_Name;
        MxVidStdPropsSdi m_Props;
        int m_Width, m_Height;
    };
    const Case cases[] = {
        {"1080p50", MxVidStdPropsSdi(KyVideoStandard{NURVO_VIDSTD_1080P50, 0}, -1), 1920, 1080},
        {"2160p50 quad link", MxVidStdPropsSdi(KyVideoStandard{NURVO_VIDSTD_2160P50, 0}, NURVO_VIDLNK_4K_SMPTE425B),
         3840, 2160},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        Yuv422p10Picture picture(c.m_Width, c.m_Height);
        std::fill(picture.m_Y.begin(), picture.m_Y.end(), static_cast<uint16_t>(300));
        std::fill(picture.m_Cb.begin(), picture.m_Cb.end(), static_cast<uint16_t>(512));
        std::fill(picture.m_Cr.begin(), picture.m_Cr.end(), static_cast<uint16_t>(512));
        const MxFramePropsSdi& link = c.m_Props.m_FrameProps;
        for (bool spoilt : {false, true})
        {
            SCOPED_TRACE(spoilt ? "spoilt" : "as sent");
            // Each link its own words: an EAV word (its CRC with it), a SAV
            // word of the other stream, a line number (its CRC with it), an
            // active word (the CRC) and a HANC word between (nothing).
            const std::vector<uint8_t> bytes =
                SdiCodedFrame(c.m_Props, 16, picture, {}, 7, [&](int l, EmuSdiFrame& f) {
                    if (!spoilt)
                        return;
                    f.Line(3 + l)[0] ^= 0x001;
                    f.Line(9 + l)[f.SavStart() + 1 + (l % 2) * 2] ^= 0x010;
                    f.Line(20 + l)[8 + l % 2] ^= 0x004;
                    f.Line(40 + 2 * l)[f.ActiveStart() + 101 + l] ^= 0x004;
                    f.Line(60 + l)[f.HancStart() + 30] ^= 0x100;
                });
            ASSERT_FALSE(bytes.empty());
            EmuSdiCodedFile file;
            std::string error;
            ASSERT_TRUE(file.Parse(bytes.data(), bytes.size(), 16, error)) << error;
            const EmuSdiFrame::LineErrors found = file.CheckLines(0, link);
            const uint32_t links = file.Is4k() ? 4 : 1;
            EXPECT_EQ(spoilt ? 2 * links : 0u, found.m_TimingRefs);
            EXPECT_EQ(spoilt ? links : 0u, found.m_LineNumbers);
            EXPECT_EQ(spoilt ? 3 * links : 0u, found.m_Crcs);
            // The same as the links' whole SDI frames (4K: a section taken
            // for another link would already count more above).
            if (!file.Is4k())
            {
                const EmuSdiFrame::LineErrors whole = WholeFrameErrors(file, link);
                EXPECT_EQ(whole.m_TimingRefs, found.m_TimingRefs);
                EXPECT_EQ(whole.m_LineNumbers, found.m_LineNumbers);
                EXPECT_EQ(whole.m_Crcs, found.m_Crcs);
            }
        }
    }
}
