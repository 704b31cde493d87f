/*
 * Checks how a row configuration is completed from a video standard and how two of them are
 * combined. The table test wraps a plain KyMxRowConfig in an MxRowConfig, normalises it and reads
 * back the line counts, alignments and auxiliary lines that were filled in. The merge tests call
 * the static Merge overloads, first on single parts and then on whole rows, where the enable flags
 * decide which parts take part. MxRowConfig objects are reference counted, so the tests give them
 * up with Release and not with delete.
 */
#include "Matrix/MxRowConfig.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

MxVidStdPropsSdi Std(int code)
{
    return MxVidStdPropsSdi(KyVideoStandard{code, 0}, -1);
}

TEST(MxRowConfig, DefaultsAskForNothingButTheWholePicture)
{
    KyMxRowConfig c;
    EXPECT_FALSE(c.m_Enable || c.m_RawDataEnable || c.m_VideoEnable || c.m_AudioEnable || c.m_AuxDataEnable);
    EXPECT_EQ(1, c.m_RowParam);
    EXPECT_EQ(KY_PXFMT_UYVY422_8B, c.m_Video.m_PixelFormat);
    EXPECT_EQ(1, c.m_Video.m_Scaling);
    // -1 marks a line or count that nobody has chosen; Normalize replaces it where the standard
    // has a value for it.
    EXPECT_EQ(-1, c.m_Video.m_NumLines1);
    EXPECT_EQ(KY_PXFMT_UYVY422_10B, c.m_RawData.m_Sdi.m_Format);
    EXPECT_EQ(KY_MXOUTMODE_COPY, c.m_AudioDefault.m_OutputMode);
    EXPECT_EQ(KY_MXOUTMODE_COPY, c.m_AuxData.m_Sdi.m_AncPackets.m_OutputMode);
    EXPECT_EQ(KY_MXOUTMODE_NONE, c.m_AuxData.m_Sdi.m_Vitc.m_OutputMode);
    // On its own the SDI part starts with NONE, so the COPY expected above comes from the types
    // that enclose it.
    EXPECT_EQ(KY_MXOUTMODE_NONE, KyMxAuxConfigSdi().m_AncPackets.m_OutputMode);
    EXPECT_EQ(-1, c.m_AuxData.m_Sdi.m_VideoIndex.m_Line1);
    EXPECT_EQ(-1, c.m_AuxData.m_Sdi.m_Vitc.m_Line2);
}

// Normalisation against the standard's geometry, one case a row.
TEST(MxRowConfig, NormalizeTable)
{
    // Both members are plain function pointers, so the lambdas in the table must not capture
    // anything.
    struct Case
    {
        const char* name;
        int std;
        void (*setup)(KyMxRowConfig&);
        void (*check)(const MxRowConfig&);
    };
    const Case cases[] = {
        {"1080i default video lines", NURVO_VIDSTD_1080I50,
         [](KyMxRowConfig& c) { c.m_VideoEnable = true; },
         [](const MxRowConfig& c) {
             EXPECT_EQ(540, c.m_Video.m_NumLines1);
             EXPECT_EQ(540, c.m_Video.m_NumLines2);
         }},
        {"1080i start line 11", NURVO_VIDSTD_1080I50,
         [](KyMxRowConfig& c) {
             c.m_VideoEnable = true;
             c.m_Video.m_StartLine1 = 11;
         },
         [](const MxRowConfig& c) {
             // Lines count from 1 and the last one is included: 540 - 11 + 1 = 530.
             EXPECT_EQ(530, c.m_Video.m_NumLines1);
             EXPECT_FALSE(c.IsVideoLineConfigured(1, 10));
             EXPECT_TRUE(c.IsVideoLineConfigured(1, 11));
             EXPECT_TRUE(c.IsVideoLineConfigured(1, 540));
             EXPECT_FALSE(c.IsVideoLineConfigured(1, 541));
             EXPECT_TRUE(c.IsVideoLineConfigured(2, 1));
         }},
        {"1080p has no second field", NURVO_VIDSTD_1080P50,
         [](KyMxRowConfig& c) { c.m_VideoEnable = true; },
         [](const MxRowConfig& c) {
             EXPECT_EQ(1080, c.m_Video.m_NumLines1);
             EXPECT_EQ(-1, c.m_Video.m_NumLines2);
         }},
        {"alignments", NURVO_VIDSTD_1080I50,
         [](KyMxRowConfig& c) {
             c.m_VideoEnable = true;
             c.m_Video.m_LineAlignment = 48;
         },
         [](const MxRowConfig& c) {
             // Rounding 48 up to a multiple of 32 would give 64, which is no multiple of 48. The
             // expected 96 is a multiple of both.
             EXPECT_EQ(96, c.m_Video.m_LineAlignment);
             EXPECT_EQ(96, c.m_Video.m_BufAlignment);
         }},
        {"alignment 64 with buffer 16", NURVO_VIDSTD_1080I50,
         [](KyMxRowConfig& c) {
             c.m_VideoEnable = true;
             c.m_Video.m_LineAlignment = 64;
             c.m_Video.m_BufAlignment = 16;
         },
         [](const MxRowConfig& c) {
             EXPECT_EQ(64, c.m_Video.m_LineAlignment);
             // The requested 16 is raised to the line alignment; a buffer aligned to less could
             // not keep its first line on a 64 byte boundary.
             EXPECT_EQ(64, c.m_Video.m_BufAlignment);
         }},
        {"625 raw to the last line", NURVO_VIDSTD_625I50,
         [](KyMxRowConfig& c) {
             c.m_RawDataEnable = true;
             c.m_RawData.m_Sdi.m_LineAlignment = 16;
         },
         [](const MxRowConfig& c) {
             // Raw data is counted over the whole frame, not per field like interlaced video.
             EXPECT_EQ(625, c.m_RawData.m_Sdi.m_NumLines);
             EXPECT_EQ(32, c.m_RawData.m_Sdi.m_LineAlignment);
         }},
        {"625 aux lines and all defaults", NURVO_VIDSTD_625I50,
         [](KyMxRowConfig& c) {
             c.m_AuxDataEnable = true;
             c.m_AuxData.m_AllDefaults = true;
         },
         [](const MxRowConfig& c) {
             const KyMxAuxConfigSdi& a = c.m_AuxData.m_Sdi;
             EXPECT_EQ(19, a.m_VideoIndex.m_Line1);
             // The second field's line lies 313 after the first: 19 + 313 = 332, and for VITC 9 +
             // 313 = 322.
             EXPECT_EQ(332, a.m_VideoIndex.m_Line2);
             EXPECT_EQ(9, a.m_Vitc.m_Line1);
             EXPECT_EQ(322, a.m_Vitc.m_Line2);
             EXPECT_TRUE(a.m_AncPackets.m_Enable && a.m_VideoIndex.m_Enable && a.m_Wss.m_Enable
                         && a.m_Line21.m_Enable && a.m_Teletext.m_Enable && a.m_Vitc.m_Enable
                         && a.m_RawVbi.m_Enable);
             // Every VANC line of both fields, ascending per area.
             ASSERT_FALSE(a.m_RawVbiLines.empty());
             EXPECT_EQ(1, a.m_RawVbiLines.front());
             EXPECT_NE(a.m_RawVbiLines.end(), std::find(a.m_RawVbiLines.begin(), a.m_RawVbiLines.end(), 22));
             EXPECT_EQ(a.m_RawVbiLines.end(), std::find(a.m_RawVbiLines.begin(), a.m_RawVbiLines.end(), 23));
             EXPECT_NE(a.m_RawVbiLines.end(), std::find(a.m_RawVbiLines.begin(), a.m_RawVbiLines.end(), 335));
         }},
        {"525 aux default lines", NURVO_VIDSTD_525I59_94,
         [](KyMxRowConfig& c) {
             c.m_AuxDataEnable = true;
             c.m_AuxData.m_Sdi.m_Vitc.m_Line1 = 14;
         },
         [](const MxRowConfig& c) {
             const KyMxAuxConfigSdi& a = c.m_AuxData.m_Sdi;
             EXPECT_EQ(11, a.m_VideoIndex.m_Line1);
             EXPECT_EQ(274, a.m_VideoIndex.m_Line2);
             EXPECT_EQ(14, a.m_Vitc.m_Line1);
             // The open second line gets its own default and does not follow the chosen first one:
             // 14 + 263 would be 277.
             EXPECT_EQ(274, a.m_Vitc.m_Line2);
             // Lines are filled in even for an object that is off; without m_AllDefaults nothing
             // gets switched on.
             EXPECT_FALSE(a.m_Vitc.m_Enable);
         }},
        {"1080i all defaults: packets only", NURVO_VIDSTD_1080I50,
         [](KyMxRowConfig& c) {
             c.m_AuxDataEnable = true;
             c.m_AuxData.m_AllDefaults = true;
             // Asked for by hand, to show that normalising takes back an object this standard does
             // not carry.
             c.m_AuxData.m_Sdi.m_Wss.m_Enable = true;
         },
         [](const MxRowConfig& c) {
             const KyMxAuxConfigSdi& a = c.m_AuxData.m_Sdi;
             EXPECT_TRUE(a.m_AncPackets.m_Enable);
             EXPECT_FALSE(a.m_VideoIndex.m_Enable || a.m_Wss.m_Enable || a.m_Line21.m_Enable
                          || a.m_Teletext.m_Enable || a.m_Vitc.m_Enable || a.m_RawVbi.m_Enable);
             EXPECT_EQ(-1, a.m_Vitc.m_Line1);
             EXPECT_TRUE(a.m_RawVbiLines.empty());
         }},
    };
    for (const Case& t : cases)
    {
        SCOPED_TRACE(t.name);
        KyMxRowConfig pub;
        pub.m_Enable = true;
        t.setup(pub);
        // Must come from new, because the last Release destroys it. An ASSERT that fails in a
        // check leaves only that lambda, so the Release at the end of the pass is still reached.
        MxRowConfig* c = new MxRowConfig(pub);
        EXPECT_FALSE(c->IsNormalized());
        c->Normalize(Std(t.std));
        EXPECT_TRUE(c->IsNormalized());
        t.check(*c);
        // A second normalisation changes nothing.
        c->m_Video.m_NumLines1 = -1;
        c->Normalize(Std(t.std));
        // In the video cases a second pass that did its work would have put 540 or a similar count
        // back here.
        EXPECT_EQ(-1, c->m_Video.m_NumLines1);
        c->Release();
    }
}

TEST(MxRowConfig, ReferenceCount)
{
    // Reports its destruction through a flag that outlives it, as the object itself cannot be
    // asked afterwards.
    struct Counted : MxRowConfig
    {
        explicit Counted(bool& gone) : MxRowConfig(KyMxRowConfig()), m_Gone(gone) {}
        ~Counted() override { m_Gone = true; }
        bool& m_Gone;
    };
    bool gone = false;
    Counted* c = new Counted(gone);
    EXPECT_EQ(1, c->RefCount());
    c->AddRef();
    c->Release();
    EXPECT_FALSE(gone);
    // The count went 1, 2, 1 and now reaches 0; from here on c dangles and only the flag may be
    // read.
    c->Release();
    EXPECT_TRUE(gone);
}

TEST(MxRowConfig, MergeOfParts)
{
    // Output modes: 1 wins, then 0.
    const KyMxOutputMode modes[3] = {KY_MXOUTMODE_ENCODE, KY_MXOUTMODE_COPY, KY_MXOUTMODE_NONE};
    // Row is the first mode, column the second. The table is symmetric, so the order of the
    // arguments does not matter, and NONE remains only if both sides have it.
    const int want[3][3] = {{0, 1, 0}, {1, 1, 1}, {0, 1, 2}};
    for (int a = 0; a < 3; a++)
        for (int b = 0; b < 3; b++)
            EXPECT_EQ(want[a][b], MxRowConfig::Merge(modes[a], modes[b])) << a << "," << b;

    KyMxRawConfigSdi r1, r2;
    r1.m_StartLine = 10;
    r1.m_NumLines = 20;
    r2.m_StartLine = 5;
    r2.m_NumLines = 10;
    r2.m_Format = KY_PXFMT_UYVY422_16B;
    r1.m_LineAlignment = 64;
    KyMxRawConfigSdi m = MxRowConfig::Merge(r1, r2);
    EXPECT_EQ(5, m.m_StartLine);
    // The result spans both ranges: 10 to 29 and 5 to 14 give 5 to 29, which is 25 lines.
    EXPECT_EQ(25, m.m_NumLines);
    EXPECT_EQ(KY_PXFMT_UYVY422_10B, m.m_Format);
    EXPECT_EQ(64, m.m_LineAlignment);
    r2.m_NumLines = -1;
    // An open count on one side keeps the merged count open, since no fixed number would be sure
    // to cover it.
    EXPECT_EQ(-1, MxRowConfig::Merge(r1, r2).m_NumLines);

    std::vector<KyMxAudioConfig> a(2), b(2);
    a[0].m_Index = 1;
    a[1].m_Index = 3;
    a[1].m_Mode = 2;
    b[0].m_Index = 2;
    b[1].m_Index = 3;
    b[1].m_Enable = true;
    b[1].m_Mode = 1;
    // Entries are matched by m_Index and come out in ascending order. Index 3 is on both sides and
    // becomes one entry, enabled because one side enables it, with mode 1 out of 2 and 1.
    std::vector<KyMxAudioConfig> merged = MxRowConfig::Merge(a, b);
    ASSERT_EQ(3u, merged.size());
    EXPECT_EQ(1, merged[0].m_Index);
    EXPECT_EQ(2, merged[1].m_Index);
    EXPECT_EQ(3, merged[2].m_Index);
    EXPECT_TRUE(merged[2].m_Enable);
    EXPECT_EQ(1, merged[2].m_Mode);

    KyMxAuxObjConfigVitc v1, v2;
    v2.m_Line1 = 14;
    v1.m_Line2 = 300;
    v2.m_Line2 = 301;
    v1.m_Enable = true;
    // A line set on one side only is taken from there, hence 14; where both are set, the first
    // argument wins, 300 over 301.
    KyMxAuxObjConfigVitc vm = MxRowConfig::Merge(v1, v2);
    EXPECT_EQ(14, vm.m_Line1);
    EXPECT_EQ(300, vm.m_Line2);
    EXPECT_TRUE(vm.m_Enable);

    KyMxVideoConfig x, y;
    x.m_Scaling = 3;
    y.m_Scaling = 2;
    x.m_PixelFormat = KY_PXFMT_V210;
    x.m_Weave = y.m_Weave = true;
    y.m_BufAlignment = 128;
    // The formats differ, V210 against the default 8 bit UYVY, so the third argument becomes the
    // format. Weave is dropped although both sides ask for it.
    KyMxVideoConfig vmerged = MxRowConfig::Merge(x, y, KY_PXFMT_UYVY422_10B);
    EXPECT_EQ(2, vmerged.m_Scaling);
    EXPECT_EQ(KY_PXFMT_UYVY422_10B, vmerged.m_PixelFormat);
    EXPECT_EQ(128, vmerged.m_BufAlignment);
    EXPECT_FALSE(vmerged.m_Weave);

    KyMxAuxDataConfig d1, d2;
    d1.m_Type = 1;
    d2.m_Sdi.m_Wss.m_Enable = true;
    // The types differ here, so the WSS setting of the second side does not reach the result.
    EXPECT_FALSE(MxRowConfig::Merge(d1, d2).m_Sdi.m_Wss.m_Enable);
    d1.m_Type = 0;
    d2.m_Sdi.m_Teletext.m_Enable = true;
    const KyMxAuxDataConfig dm = MxRowConfig::Merge(d1, d2);
    EXPECT_TRUE(dm.m_Sdi.m_Wss.m_Enable);
    EXPECT_FALSE(dm.m_Sdi.m_Teletext.m_Enable);
}

TEST(MxRowConfig, MergeOfRows)
{
    KyMxRowConfig a, b;
    a.m_Enable = b.m_Enable = true;
    a.m_RowParam = 3;
    a.m_VideoEnable = true;
    a.m_Video.m_PixelFormat = KY_PXFMT_V210;
    b.m_VideoEnable = true;
    b.m_AudioEnable = true;
    b.m_Audio.resize(1);
    b.m_Audio[0].m_Index = 4;
    KyMxRowConfig m = MxRowConfig::Merge(a, b);
    EXPECT_EQ(3, m.m_RowParam);
    EXPECT_TRUE(m.m_VideoEnable);
    // Both rows want video in different formats, which meet in 10 bit UYVY. Audio is wanted by b
    // alone and is taken over as it is.
    EXPECT_EQ(KY_PXFMT_UYVY422_10B, m.m_Video.m_PixelFormat);
    EXPECT_TRUE(m.m_AudioEnable);
    ASSERT_EQ(1u, m.m_Audio.size());
    EXPECT_EQ(4, m.m_Audio[0].m_Index);
    EXPECT_FALSE(m.m_RawDataEnable);

    // One side disabled: a copy of the enabled one.
    b.m_Enable = false;
    m = MxRowConfig::Merge(a, b);
    // The audio flag of b is still set, but a disabled row contributes nothing, and V210 stays
    // because no second format competes.
    EXPECT_FALSE(m.m_AudioEnable);
    EXPECT_EQ(KY_PXFMT_V210, m.m_Video.m_PixelFormat);
    m = MxRowConfig::Merge(b, a);
    EXPECT_EQ(KY_PXFMT_V210, m.m_Video.m_PixelFormat);
    a.m_Enable = false;
    m = MxRowConfig::Merge(a, b);
    EXPECT_FALSE(m.m_Enable);
    // With both rows disabled the result is disabled too, yet it carries the row parameter of a
    // and not the default 1 of b.
    EXPECT_EQ(3, m.m_RowParam);
}

} // namespace
