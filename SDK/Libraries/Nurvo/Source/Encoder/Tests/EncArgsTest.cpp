// Argument blocks: the mapping of parameters onto the board's fields, the
// audio service assignment and the change levels.
#include "EncTestPars.h"
#include "Encoder/EncArgs.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using A = KyEncAudPars;

// Gives the board-specific half of the arguments, by reference. The argument block must have been
// made for an encoder type whose specific part is a VexorEncArgs, because the cast result is
// dereferenced directly.
VexorEncArgs& Vexor(EncArgs& args)
{
    return *dynamic_cast<VexorEncArgs*>(args.Specific());
}

// Maps a parameter set once, in the constructor, and keeps the result code instead of asserting
// it, so a test can also expect a failure. Later changes to the parameters don't reach it: build a
// new Mapped after each change.
struct Mapped
{
    explicit Mapped(const KyEncPars& p, int build = -1) : m_Args(p.m_EncType)
    {
        // Without a build number all four version parts go in as -1. With one, the version is
        // 10.2.150 and that build, so only the build decides between two calls.
        m_Result = m_Args.Map(p, build == -1 ? -1 : 10, build == -1 ? -1 : 2,
                              build == -1 ? -1 : 150, build);
    }
    int V(const char* tag, int index, const char* field) { return Vexor(m_Args).Value(tag, index, field); }
    EncArgs m_Args;
    NURVO_RESULT m_Result;
};

// The level is asked of the target's arguments with the starting ones as the reference, so the
// order of from and to matters.
int Level(const KyEncPars& from, const KyEncPars& to)
{
    Mapped a(from), b(to);
    return b.m_Args.ComputeChangeLevel(a.m_Args);
}

TEST(EncArgs, TableAndOffsets)
{
    VexorEncArgs args;
    EXPECT_TRUE(VexorEncArgs::IsStructOffsetsInitialized());
    // The offset table has one entry more than there are structs. This last one is the end of the
    // value array, hence the total.
    EXPECT_EQ(512, VexorEncArgs::StructOffsets()[VexorEncArgs::NumStructs]);
    EXPECT_EQ(VexorStructId("DMD", 0), VexorEncArgs::Structs()[24]);
    EXPECT_EQ(VexorStructId("VEN", 0), VexorEncArgs::Structs()[56]);
    EXPECT_EQ(512 - 27, VexorEncArgs::StructOffsets()[56]);
    // A fresh block counts its values as not set, and the block stays incomplete until the mapping
    // fills it.
    EXPECT_FALSE(args.AreAllEncArgsSet());
    EXPECT_FALSE(args.Write("TPD", 0, 3, 1));
    EXPECT_FALSE(args.Write("VEN", 0, 30, 1));      // a status field
    // The index must name an existing instance: there are eight audio encoders, 0 to 7.
    EXPECT_FALSE(args.Write("AEN", 8, 3, 1));
    // Without an index the write goes to instance 0. Reading it back by name also ties field
    // number 3 to "PID".
    EXPECT_TRUE(args.Write("VEN", 3, 300));
    EXPECT_EQ(300, args.Value("VEN", 0, "PID"));
}

TEST(EncArgs, MapsEveryValue)
{
    KyEncPars p = H264Record();
    Mapped m(p);
    ASSERT_EQ(NURVO_OK, m.m_Result);
    EXPECT_TRUE(Vexor(m.m_Args).AreAllEncArgsSet());
    EXPECT_EQ(1920, m.V("VCP", 0, "WIDTH"));
    EXPECT_EQ(1080, m.V("VCP", 0, "HEIGHT"));
    EXPECT_EQ(3, m.V("VCP", 0, "FRAME_RATE"));
    EXPECT_EQ(0, m.V("VCP", 0, "FORMAT"));
    EXPECT_EQ(40, m.V("VEN", 0, "LEVEL"));
    EXPECT_EQ(4, m.V("VEN", 0, "PROFILE"));
    EXPECT_EQ(3, m.V("VEN", 0, "GOP_STRUCTURE"));
    EXPECT_EQ(7000000, m.V("VEN", 0, "VIDEO_BITRATE"));
    EXPECT_EQ(20000000, m.V("TMX", 0, "BITRATE"));
    EXPECT_EQ(80, m.V("TPG", 0, "PMT_PID"));
    EXPECT_EQ(256, m.V("TPG", 0, "PCR_PID"));
    EXPECT_EQ(512, m.V("AEN", 0, "PID"));
    EXPECT_EQ(189, m.V("AEN", 0, "STREAM_ID"));
    EXPECT_EQ(17, m.V("AEN", 0, "ENCODER_TYPE"));
    EXPECT_EQ(9, m.V("AEN", 0, "BITRATE"));
    EXPECT_EQ(23, m.V("DMD", 0, "DIALNORM_INIT"));
    EXPECT_EQ(27, m.V("DMD", 1, "DIALNORM_INIT"));
    EXPECT_EQ(1, m.V("ACP", 0, "CAP_MODE"));
    EXPECT_EQ(3, m.V("ACP", 0, "SAMP_RATE"));

    // Every mapped value passes the board's own field checks.
    VexorConfig config;
    // Apply only fills structs the configuration already has, so each one in the table is added
    // first. The empty configuration below shows the failure otherwise.
    for (int k = 0; k < VexorEncArgs::NumStructs; ++k)
        config.AddStruct(VexorEncArgs::Structs()[k], 0xFFFC, 0);
    ASSERT_EQ(NURVO_OK, Vexor(m.m_Args).Apply(config));
    for (int n = 0; n < config.NumStructs(); ++n)
    {
        const VexorField* bad = nullptr;
        EXPECT_TRUE(config.GetStructAt(n).CheckValidity(bad)) << config.GetStructAt(n).Id().IdAndIdxAsString();
    }
    VexorConfig missing;
    EXPECT_EQ(NURVO_E_NOT_FOUND, Vexor(m.m_Args).Apply(missing));

    KyEncPars s(EncModelB);
    s.SetVidEncDefaultPars(KY_VIDENCSTD_H264, NURVO_VIDSTD_1080I59_94);
    Mapped s59(s);
    EXPECT_EQ(4, s59.V("VCP", 0, "FRAME_RATE"));
    s.SetVidEncDefaultPars(KY_VIDENCSTD_H264, NURVO_VIDSTD_720P60);
    Mapped s60(s);
    EXPECT_EQ(8, s60.V("VCP", 0, "FRAME_RATE"));
    EXPECT_EQ(1, s60.V("VCP", 0, "FORMAT"));
    s.SetVidEncDefaultPars(KY_VIDENCSTD_H264, NURVO_VIDSTD_525I59_94);
    Mapped s525(s);
    EXPECT_EQ(480, s525.V("VCP", 0, "HEIGHT"));
}

TEST(EncArgs, VolumeAndRates)
{
    KyEncPars p = H264Record();
    p.m_AudPars[0].m_VolumeAdjust = true;
    p.m_AudPars[0].m_VolumeAdjustdB = 0.0;
    Mapped zero(p);
    // The gain is kept as a mantissa scaled by 2^30 and an exponent biased by 127. 0 dB is a
    // factor of 1, so 1.0 and 127. 24 dB is about 15.85, or 1.98 * 2^3, which gives 130. 6.03 dB
    // is about 2.002, just over the step to 128.
    EXPECT_EQ(0x40000000, zero.V("AEN", 0, "ADJUST_MANTISSA"));
    EXPECT_EQ(127, zero.V("AEN", 0, "ADJUST_EXPONENT"));
    p.m_AudPars[0].m_VolumeAdjustdB = 24.0;
    Mapped high(p);
    EXPECT_EQ(130, high.V("AEN", 0, "ADJUST_EXPONENT"));
    p.m_AudPars[0].m_VolumeAdjustdB = 6.03;
    Mapped two(p);
    EXPECT_EQ(128, two.V("AEN", 0, "ADJUST_EXPONENT"));

    p.m_AudPars[0].m_Bitrate = 512000;
    EXPECT_EQ(NURVO_OK, Mapped(p).m_Result);
    EXPECT_EQ(17, Mapped(p).V("AEN", 0, "BITRATE"));
    // This is the lowest build of 10.2.150 that accepts the 512 kb/s rate; one less is refused.
    // The calls above, with no version given, accept it too.
    EXPECT_EQ(NURVO_OK, Mapped(p, 132186647).m_Result);
    EXPECT_EQ(NURVO_E_INVALID_RATE, Mapped(p, 132186646).m_Result);
    EXPECT_TRUE(VexorEncArgs::EncVersionIsOrNewerThan(11, 0, 0, 0, 10, 2, 150, 132186647));
    EXPECT_FALSE(VexorEncArgs::EncVersionIsOrNewerThan(10, 1, 999, 999999999, 10, 2, 150, 132186647));
}

// A list of enabled services and what the assignment makes of them.
struct ServiceCase
{
    // A service's position in m_Services is its index in the audio parameters, and the values of
    // m_EncoderToService refer to that index.
    const char* m_What;
    std::vector<std::pair<A::AudServiceType, std::vector<int>>> m_Services;
    std::vector<int> m_EncoderToService;   // per encoder
    std::vector<int> m_Slots;              // channel per slot 0-15
    // The capture modes of slots 0-7 and of slots 8-15. A unit whose slots hold nothing but filler
    // has mode 0.
    int m_Mode0, m_Mode1;
    // The channel pair feeding each pair of slots: the even slot's channel divided by 2. In the
    // first case slots 0 and 1 hold channels 8 and 9, giving 4, and slots 6 and 7 hold 2 and 3,
    // giving 1.
    std::vector<int> m_Selection;
};

TEST(EncArgs, ServiceAssignment)
{
    using S = A::AudServiceType;
    const std::vector<int> ch5_1a = {8, 9, 10, 11, 12, 13};
    const std::vector<int> ch5_1b = {0, 1, 2, 3, 4, 5};
    const ServiceCase cases[] = {
        {"stereo then 5.1",
         {{A::SVC_STEREO, {2, 3}}, {A::SVC_SURROUND_5_1, ch5_1a}},
         {1, 0, 2, 3, 4, 5, 6, 7},
         {8, 9, 10, 11, 12, 13, 2, 3, 0, 1, 0, 1, 0, 1, 0, 1},
         10, 0,
         {4, 5, 6, 1, 0, 0, 0, 0}},
        {"two 5.1 and two stereo, mixed order",
         {{A::SVC_STEREO, {14, 15}}, {A::SVC_SURROUND_5_1, ch5_1a}, {A::SVC_STEREO, {6, 7}},
          {A::SVC_SURROUND_5_1, ch5_1b}},
         {1, 0, 3, 2, 4, 5, 6, 7},
         {8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7},
         10, 10,
         {4, 5, 6, 7, 0, 1, 2, 3}},
        // A capture unit in 5.1 mode takes its own first six slots: the
        // second 5.1 service starts at slot 8, slots 6 and 7 get the filler.
        {"two 5.1 services alone",
         {{A::SVC_SURROUND_5_1, ch5_1a}, {A::SVC_SURROUND_5_1, ch5_1b}},
         {0, 1, 2, 3, 4, 5, 6, 7},
         {8, 9, 10, 11, 12, 13, 0, 1, 0, 1, 2, 3, 4, 5, 0, 1},
         9, 9,
         {4, 5, 6, 0, 0, 1, 2, 0}},
        {"eight stereo services",
         {{A::SVC_STEREO, {0, 1}}, {A::SVC_STEREO, {2, 3}}, {A::SVC_STEREO, {4, 5}},
          {A::SVC_STEREO, {6, 7}}, {A::SVC_STEREO, {8, 9}}, {A::SVC_STEREO, {10, 11}},
          {A::SVC_STEREO, {12, 13}}, {A::SVC_STEREO, {14, 15}}},
         {0, 1, 2, 3, 4, 5, 6, 7},
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
         6, 6,
         {0, 1, 2, 3, 4, 5, 6, 7}},
        {"mono on an odd channel",
         {{A::SVC_MONO, {5}}},
         {0, 1, 2, 3, 4, 5, 6, 7},
         {4, 5, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1},
         1, 0,
         {2, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const ServiceCase& c : cases)
    {
        SCOPED_TRACE(c.m_What);
        KyEncPars p(EncModelB);
        for (size_t i = 0; i < c.m_Services.size(); ++i)
        {
            const S type = c.m_Services[i].first;
            EnableService(p, static_cast<int>(i), KY_AUDENCSTD_AC3, type, c.m_Services[i].second,
                          type == A::SVC_SURROUND_5_1 ? 448000 : type == A::SVC_MONO ? 96000 : 192000);
        }
        VexorEncArgs args;
        std::map<int, int> e2s;
        VexorEncArgs::CapMode m0, m1;
        ASSERT_EQ(NURVO_OK, args.DetermineAudEncIdx2AudScvParIdx(p, e2s, m0, m1));
        for (int e = 0; e < 8; ++e)
            EXPECT_EQ(c.m_EncoderToService[e], e2s[e]) << "encoder " << e;
        for (int s = 0; s < 16; ++s)
            EXPECT_EQ(c.m_Slots[s], args.SlotMap().at(s)) << "slot " << s;
        EXPECT_EQ(c.m_Mode0, m0);
        EXPECT_EQ(c.m_Mode1, m1);
        std::vector<int> sel;
        // The selection comes from the slot map the assignment above left in args, so it must be
        // read after that call.
        args.ApplyAudSelection(sel);
        EXPECT_EQ(c.m_Selection, sel);
    }
}

TEST(EncArgs, StreamEntriesFollowTheirServices)
{
    KyEncPars p(EncModelB);
    EnableService(p, 0, KY_AUDENCSTD_AC3, A::SVC_STEREO, {2, 3}, 192000);
    EnableService(p, 1, KY_AUDENCSTD_AC3, A::SVC_SURROUND_5_1, {8, 9, 10, 11, 12, 13}, 448000);
    p.m_MuxPars.m_AudEsPars[1].m_Pid = 700;
    EnableService(p, 2, KY_AUDENCSTD_AAC, A::SVC_MONO, {4}, 96000);
    p.m_MuxPars.m_AudEsPars[2].m_Pid = 701;
    ASSERT_EQ(KY_ENC_OK, p.CheckValidity(false));
    Mapped m(p);
    // The 5.1 service goes to the first encoder, so the PID follows it there from service 1, and
    // the stereo service moves to encoder 1 with its PID of 512.
    EXPECT_EQ(700, m.V("AEN", 0, "PID"));
    EXPECT_EQ(512, m.V("AEN", 1, "PID"));
    EXPECT_EQ(701, m.V("AEN", 2, "PID"));
    EXPECT_EQ(2, m.V("AEN", 2, "STEREO_MODE"));
    for (int e = 3; e < 8; ++e)
    {
        // Encoders without a service still get a PID of their own, such as 515 for encoder 3, but
        // no stream ID.
        EXPECT_EQ(512 + e, m.V("AEN", e, "PID"));
        EXPECT_EQ(-1, m.V("AEN", e, "STREAM_ID"));
    }
    std::vector<KyAudExtractMode> modes;
    Vexor(m.m_Args).ApplyAudExtractMode(modes);
    EXPECT_EQ(std::vector<KyAudExtractMode>(8, KY_AUD_EXTRACT_1), modes);
}

struct LevelCase
{
    const char* m_What;
    // A plain function pointer, so the lambdas in the table can't capture anything.
    void (*m_Change)(KyEncPars&);
    int m_Level;
};

TEST(EncArgs, ChangeLevelsAndSeamless)
{
    const LevelCase cases[] = {
        {"nothing", [](KyEncPars&) {}, 0},
        {"TS rate", [](KyEncPars& p) { p.m_MuxPars.m_Bitrate = 30000000; }, 3},
        {"video 7 to 12 Mb/s and TS 30", [](KyEncPars& p) {
             p.m_VidPars.H264()->m_Bitrate = 12000000;
             p.m_MuxPars.m_Bitrate = 30000000;
         }, 3},
        {"video 7 to 14 Mb/s (quotient 2)",
         [](KyEncPars& p) { p.m_VidPars.H264()->m_Bitrate = 14000000; }, 3},
        {"video 7 to 21 Mb/s (quotient 3)",
         [](KyEncPars& p) {
             p.m_VidPars.H264()->m_Bitrate = 21000000;
             // The video alone would exceed the 20 Mb/s stream, so the stream rate rises too. That
             // change by itself is level 3; the video's level 2 prevails.
             p.m_MuxPars.m_Bitrate = 30000000;
         }, 2},
        {"B pictures", [](KyEncPars& p) { p.m_VidPars.H264()->m_GopNumBPictures = 0; }, 2},
        {"source port", [](KyEncPars& p) { p.m_SourcePort = 2; }, 0},
        {"audio rate", [](KyEncPars& p) { p.m_AudPars[0].m_Bitrate = 256000; }, 1},
        {"to MPEG-2", [](KyEncPars& p) { p.SetVidEncDefaultPars(KY_VIDENCSTD_MP2V, NURVO_VIDSTD_1080I50); }, 1},
    };
    const KyEncPars base = H264Record();
    for (const LevelCase& c : cases)
    {
        SCOPED_TRACE(c.m_What);
        // Each case starts from a fresh copy, so changes don't add up.
        KyEncPars next = base;
        c.m_Change(next);
        EXPECT_EQ(c.m_Level, Level(base, next));
        bool seamless = false;
        ASSERT_EQ(NURVO_OK, KyEncPars::IsSeamless(base, next, seamless));
        // The levels are not a scale of severity: 3 is seamless like 0, while 1 and 2 are not.
        EXPECT_EQ(c.m_Level == 0 || c.m_Level == 3, seamless);
    }
    KyEncPars bad = base;
    bad.m_AudPars[3].m_Enable = true;     // no channels
    // Set to true beforehand, so that the last check shows a failed call leaves the output
    // untouched.
    bool seamless = true;
    EXPECT_EQ(NURVO_E_INVALID_PARS, KyEncPars::IsSeamless(base, bad, seamless));
    EXPECT_TRUE(seamless);
}

} // namespace
