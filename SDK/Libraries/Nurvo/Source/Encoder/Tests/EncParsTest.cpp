// Encoder parameter records: defaults, checks, rates, copies.
#include "EncTestPars.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <memory>

namespace {

using H = KyEncVidParsH264;
using M = KyEncVidParsMp2V;
using A = KyEncAudPars;

// A record built with a model number starts as a complete, valid H.264 record for 1080i50. One
// built with -1 has no codec part until SetEncType succeeds, so callers must expect a null pointer
// from ParsForVidEncStd.
TEST(EncParsVideo, DefaultsOfATypedRecord)
{
    KyEncVidPars v(EncModelB);
    EXPECT_EQ(KY_ENC_OK, v.CheckValidity(false));
    ASSERT_NE(nullptr, v.H264());
    // One codec part exists at a time, so the accessor of the other standard gives null.
    EXPECT_EQ(nullptr, v.Mp2V());
    EXPECT_EQ(NURVO_VIDSTD_1080I50, v.m_VidStd);
    EXPECT_EQ(7000000, v.H264()->m_Bitrate);
    EXPECT_EQ(H::PROFILE_HIGH, v.H264()->m_Profile);
    EXPECT_EQ(H::LEVEL_AUTO, v.H264()->m_Level);
    EXPECT_EQ(2, v.H264()->m_GopNumBPictures);
    EXPECT_TRUE(v.H264()->m_Cabac);
    EXPECT_TRUE(v.H264()->m_Transform8x8);

    KyEncVidPars untyped(-1);
    EXPECT_EQ(nullptr, untyped.ParsForVidEncStd());
    EXPECT_EQ(KY_ENC_E_TYPE_NOT_SET, untyped.CheckValidity(false));
    // The codec can't be chosen before the encoder type. The call reports the missing type, not
    // the codec argument.
    EXPECT_EQ(NURVO_E_ENC_TYPE_NOTSET, untyped.SetVidEncStd(KY_VIDENCSTD_H264));
    // A refused type is stored all the same. The record therefore moves from "type not set" to
    // "invalid type", and the next check gives a different code.
    EXPECT_EQ(NURVO_E_INVALID_ARG, untyped.SetEncType(1234));
    EXPECT_EQ(1234, untyped.m_EncType);
    EXPECT_EQ(KY_ENC_E_INV_TYPE, untyped.CheckValidity(false));
    // A bad type isn't final: a later SetEncType with a known model brings the record to a valid
    // state.
    EXPECT_EQ(NURVO_OK, untyped.SetEncType(EncModelA));
    EXPECT_EQ(KY_ENC_OK, untyped.CheckValidity(false));
}

TEST(EncParsVideo, ProfileLevelDefaults)
{
    KyEncVidPars v(EncModelB);
    // The setter judges the level against the standard already in the record. That is still
    // 1080i50 here, which is too large for level 3, so m_VidStd must be set before this call.
    EXPECT_EQ(KY_ENC_E_INV_VIDSTD, v.SetDefaultsForProfileLevel(H::PROFILE_HIGH, H::LEVEL_3));
    v.m_VidStd = NURVO_VIDSTD_625I50;
    EXPECT_EQ(KY_ENC_OK, v.SetDefaultsForProfileLevel(H::PROFILE_HIGH, H::LEVEL_3));
    EXPECT_EQ(3500000, v.H264()->m_Bitrate);
    // The overload for MPEG-2 enums doesn't switch codecs. On an H.264 record it is refused, and
    // SetVidEncStd has to come first.
    EXPECT_EQ(KY_ENC_E_INV_VIDENCSTD, v.SetDefaultsForProfileLevel(M::PROFILE_MAIN, M::LEVEL_MAIN));

    KyEncVidPars m(EncModelB);
    m.m_VidStd = NURVO_VIDSTD_525I59_94;
    ASSERT_EQ(NURVO_OK, m.SetVidEncStd(KY_VIDENCSTD_MP2V));
    ASSERT_NE(nullptr, m.Mp2V());
    // A level can also be too high for the picture: MPEG-2 High level is refused for 525i, with a
    // code other than the one H.264 gives above for too low a level.
    EXPECT_EQ(KY_ENC_E_UNSUP_PRF_LVL, m.SetDefaultsForProfileLevel(M::PROFILE_MAIN, M::LEVEL_HIGH));
    m.m_VidStd = NURVO_VIDSTD_1080I50;
    EXPECT_EQ(KY_ENC_OK, m.SetDefaultsForProfileLevel(M::PROFILE_MAIN, M::LEVEL_HIGH1440));
    // High 1440 level allows at most 1,440 samples a line, so the 1,920 of this standard can't
    // stay. The setter picks a rescaled width of 960, which the full check below accepts.
    EXPECT_EQ(960, m.m_HorResolutionRescaled);
    EXPECT_EQ(8500000, m.Mp2V()->m_Bitrate);
    EXPECT_EQ(KY_ENC_OK, m.CheckValidity(false));
}

// One change to a valid H.264 record and the code the check gives.
struct VideoCase
{
    // Text for SCOPED_TRACE, so that a failure inside the loop names its row.
    const char* m_What;
    int m_VidStd;
    // A plain function pointer, so the lambdas in the table can't capture anything. It runs after
    // m_VidStd is stored and may replace the standard again, as the 4K row does.
    void (*m_Change)(KyEncVidPars&);
    KyEncResult m_Expected;
};

TEST(EncParsVideo, H264AndMpeg2Checks)
{
    // The first two rows sit at the edge of level 3, which allows 40,500 macroblocks a second.
    // 625i is 45 x 36 = 1,620 macroblocks, at 25 frames exactly 40,500. 525i with 480 lines is 45
    // x 30 = 1,350, at 29.97 about 40,460. Its 487 lines would need 31 rows, 1,395 macroblocks and
    // about 41,800 a second, and the level would be refused.
    const VideoCase cases[] = {
        {"level 3 on 625i (1,620 macroblocks at 25)", NURVO_VIDSTD_625I50,
         [](KyEncVidPars& v) { v.SetDefaultsForProfileLevel(H::PROFILE_HIGH, H::LEVEL_3); },
         KY_ENC_OK},
        {"level 3 on 525i (487 lines count as 480)", NURVO_VIDSTD_525I59_94,
         [](KyEncVidPars& v) { v.SetDefaultsForProfileLevel(H::PROFILE_HIGH, H::LEVEL_3); },
         KY_ENC_OK},
        {"VBV delay 1000 ms is 25 frames, level 3 holds 5", NURVO_VIDSTD_625I50,
         [](KyEncVidPars& v) {
             v.SetDefaultsForProfileLevel(H::PROFILE_HIGH, H::LEVEL_3);
             // Level 3 has a picture buffer of 8,100 macroblocks, and 8,100 / 1,620 = 5 frames. At
             // 25 frames/s these last 200 ms, far less than the 1,000 ms asked for.
             v.H264()->m_VbvDelayMax = 1000;
         },
         KY_ENC_E_INV_VBVDELAY},
        {"three B pictures at 25 frames/s", NURVO_VIDSTD_1080I50,
         [](KyEncVidPars& v) { v.H264()->m_GopNumBPictures = 3; }, KY_ENC_E_INV_NUMBPICTURES},
        {"B pictures at 150 ms", NURVO_VIDSTD_1080I50, [](KyEncVidPars& v) { v.m_EndToEndDelay = 150; },
         KY_ENC_E_INV_NUMBPICTURES},
        {"delay 100 ms", NURVO_VIDSTD_1080I50, [](KyEncVidPars& v) { v.m_EndToEndDelay = 100; },
         KY_ENC_E_INV_END2ENDDELAY},
        {"frame coding of an interlaced standard", NURVO_VIDSTD_1080I50,
         [](KyEncVidPars& v) { v.H264()->m_CodingMode = H::CM_FRAME; }, KY_ENC_E_INV_CODINGMODE},
        {"8x8 transform in Main profile", NURVO_VIDSTD_1080I50,
         [](KyEncVidPars& v) { v.H264()->m_Profile = H::PROFILE_MAIN; }, KY_ENC_E_INV_TRANSBLOCKSIZE},
        {"CABAC in constrained baseline", NURVO_VIDSTD_1080I50,
         [](KyEncVidPars& v) {
             // The default record has two B pictures, CABAC and the 8x8 transform, none of which
             // this profile knows. Taking the profile's own defaults first leaves CABAC as the one
             // setting the row puts wrong. The Main profile row above does the opposite: it writes
             // m_Profile directly so that the transform flag stays on.
             v.SetDefaultsForProfileLevel(H::PROFILE_CONSTRAINED_BASE, H::LEVEL_AUTO);
             v.H264()->m_Cabac = true;
         },
         KY_ENC_E_INV_ENTROPYENC},
        {"level 4 above 25 Mb/s in High profile", NURVO_VIDSTD_1080I50,
         [](KyEncVidPars& v) {
             v.SetDefaultsForProfileLevel(H::PROFILE_HIGH, H::LEVEL_4);
             // Level 4 allows 20 Mb/s, and High profile raises that by a quarter to 25,000,000.
             // This is one bit per second more.
             v.H264()->m_Bitrate = 25000001;
         },
         KY_ENC_E_INV_BITRATE_VID},
        {"4:3 on HD", NURVO_VIDSTD_1080I50, [](KyEncVidPars& v) { v.m_AspectRatio = KY_AR_4_3; },
         KY_ENC_E_INV_ASPECTRATIO},
        {"rescale 704 on a 1920 standard", NURVO_VIDSTD_1080I50,
         [](KyEncVidPars& v) { v.m_HorResolutionRescaled = 704; }, KY_ENC_E_INV_RESCALEHOR},
        {"inverse telecine below 59 fields/s", NURVO_VIDSTD_1080I50,
         [](KyEncVidPars& v) { v.m_InvTelecineDetect = true; }, KY_ENC_E_INV_TELECINE},
        {"4K is not encodable", NURVO_VIDSTD_1080I50, [](KyEncVidPars& v) { v.m_VidStd = NURVO_VIDSTD_2160P50; },
         KY_ENC_E_INV_VIDSTD},
        {"10-bit samples", NURVO_VIDSTD_1080I50, [](KyEncVidPars& v) { v.m_PixelDepth = 10; },
         KY_ENC_E_INV_PIXDEPTH},
        {"MPEG-2 intra DC 11 bits outside High profile", NURVO_VIDSTD_1080I50,
         [](KyEncVidPars& v) {
             // The codec must be switched first. Until then Mp2V() is null and the MPEG-2 overload
             // of the setter is refused.
             v.SetVidEncStd(KY_VIDENCSTD_MP2V);
             v.SetDefaultsForProfileLevel(M::PROFILE_MAIN, M::LEVEL_AUTO);
             // MPEG-2 reserves 11-bit intra DC for High profile; outside it the range ends at 10.
             v.Mp2V()->m_IntraDcPrecision = 11;
         },
         KY_ENC_E_INV_INTRADCPREC},
        {"MPEG-2 low delay with B pictures", NURVO_VIDSTD_1080I50,
         [](KyEncVidPars& v) {
             v.SetVidEncStd(KY_VIDENCSTD_MP2V);
             // Low delay in MPEG-2 means a stream without B pictures. The row leaves the B picture
             // count alone, so it depends on the default MPEG-2 record having some.
             v.Mp2V()->m_LowDelayFlag = true;
         },
         KY_ENC_E_INV_NUMBPICTURES},
        {"MPEG-2 main level on 720p50 (frame rate)", NURVO_VIDSTD_720P50,
         [](KyEncVidPars& v) {
             v.SetVidEncStd(KY_VIDENCSTD_MP2V);
             v.Mp2V()->m_Level = M::LEVEL_MAIN;
             // Main level ends at 720 samples a line, and 720p has 1,280. Rescaling to 640 takes
             // the width out of the case, so that 50 frames/s against the level's 30 gives the
             // expected code.
             v.m_HorResolutionRescaled = 640;
         },
         KY_ENC_E_INV_FRAMERATE},
    };
    for (const VideoCase& c : cases)
    {
        SCOPED_TRACE(c.m_What);
        KyEncVidPars v(EncModelB);
        // The standard goes in before the change, because SetDefaultsForProfileLevel inside a
        // change reads it. Results of the setters in the changes are dropped, so a refused setter
        // shows up only as a wrong code from the check.
        v.m_VidStd = c.m_VidStd;
        c.m_Change(v);
        EXPECT_EQ(c.m_Expected, v.CheckValidity(false));
    }
}

TEST(EncParsVideo, RateConversions)
{
    int r = 0;
    // The two conversions are inverses at this point: 7,000,000 becomes 7,196,174 with packet
    // overhead, and that value gives exactly 7,000,000 back.
    EXPECT_EQ(NURVO_OK, KyEncVidPars::Es2TpRate(0, NURVO_VIDSTD_1080I50, 7000000, r));
    EXPECT_EQ(7196174, r);
    int e = 0;
    EXPECT_EQ(NURVO_OK, KyEncVidPars::Tp2EsRate(0, NURVO_VIDSTD_1080I50, 7196174, e));
    EXPECT_EQ(7000000, e);
    // The first argument has an upper bound: 1001 is refused in both directions, while 0 is
    // accepted.
    EXPECT_EQ(NURVO_E_INVALID_ARG, KyEncVidPars::Es2TpRate(1001, NURVO_VIDSTD_1080I50, 7000000, r));
    EXPECT_EQ(NURVO_E_INVALID_ARG, KyEncVidPars::Tp2EsRate(1001, NURVO_VIDSTD_1080I50, 7196174, e));
    EXPECT_EQ(NURVO_E_INVALID_ARG, KyEncVidPars::Es2TpRate(0, NURVO_VIDSTD_1080I50, -1, r));
    EXPECT_EQ(NURVO_E_INVALID_VIDSTD, KyEncVidPars::Es2TpRate(0, 12345, 7000000, r));
    // A TS rate below the overhead has no elementary-stream rate, and one
    // that does not fit an int is no rate either.
    e = 77;
    EXPECT_EQ(NURVO_E_INVALID_ARG, KyEncVidPars::Tp2EsRate(0, NURVO_VIDSTD_1080I50, 1000, e));
    EXPECT_EQ(77, e);
    r = 77;
    // The input itself fits an int, but adding the overhead takes the result past INT_MAX, which
    // must be reported and not wrapped.
    EXPECT_EQ(NURVO_E_INVALID_ARG, KyEncVidPars::Es2TpRate(0, NURVO_VIDSTD_1080I50, INT_MAX, r));
    EXPECT_EQ(77, r);
}

TEST(EncPars, ResultNames)
{
    EXPECT_STREQ("KY_ENC_OK", KyEncResult2Str(KY_ENC_OK));
    EXPECT_STREQ("KY_ENC_E_INV_PMTPID", KyEncResult2Str(KY_ENC_E_INV_PMTPID));
    // 65 is the last code with a name. 66 and -1 lie just outside on either side, so the lookup
    // needs both bounds. A new result code moves these numbers.
    EXPECT_STREQ("KY_ENC_E_UNSUP_PRF_LVL", KyEncResult2Str(static_cast<KyEncResult>(65)));
    EXPECT_STREQ("??? UNKNOWN KYENC_RESULT ???", KyEncResult2Str(static_cast<KyEncResult>(66)));
    EXPECT_STREQ("??? UNKNOWN KYENC_RESULT ???", KyEncResult2Str(static_cast<KyEncResult>(-1)));
}

TEST(EncPars, CopiesAreDeepAndOwnTheirParts)
{
    // On the heap, so that the original can be destroyed while the copy lives on.
    std::unique_ptr<KyEncPars> original(new KyEncPars(H264Record()));
    original->m_AudPars[1].SetDefaultPars(KY_AUDENCSTD_PCM, A::SVC_STEREO);
    KyEncPars copy(*original);
    EXPECT_TRUE(copy == *original);
    // Writing through the copy's codec parts must not reach the original. With shared pointers the
    // two values read back below would change too.
    copy.m_VidPars.H264()->m_Bitrate = 6000000;
    copy.m_AudPars[1].Pcm()->m_BitPerSample = 24;
    EXPECT_EQ(7000000, original->m_VidPars.H264()->m_Bitrate);
    EXPECT_EQ(16, original->m_AudPars[1].Pcm()->m_BitPerSample);
    EXPECT_TRUE(copy != *original);
    // The copy's parts read their new owners, not the destroyed original.
    original.reset();
    EXPECT_EQ(KY_ENC_OK, copy.m_VidPars.CheckValidity(false));
    copy.m_AudPars[1].m_Enable = true;
    copy.m_AudPars[1].m_AudChans = {4, 5};
    // The rate has to follow the sample size. At 48,000 samples/s two bare 24-bit channels make
    // 2,304,000 b/s; the accepted 2,688,000 amounts to 28 bits a sample.
    copy.m_AudPars[1].m_Bitrate = 2688000;
    EXPECT_EQ(KY_ENC_OK, copy.m_AudPars[1].CheckValidity(1));

    // The encoder type of a part takes no part in equality.
    KyEncVidPars a(EncModelB);
    KyEncVidPars b(a);
    // Set on the codec part alone; the owning records keep the same type.
    b.H264()->m_EncType = EncModelA;
    EXPECT_TRUE(a == b);
}

// A typed record with one change and the code its whole check gives.
struct RecordCase
{
    const char* m_What;
    // Captureless, as in VideoCase, and applied to a fresh H264Record. Service 0 is therefore
    // already AC-3 stereo on channels 2 and 3.
    void (*m_Change)(KyEncPars&);
    KyEncResult m_Expected;
};

TEST(EncParsRecord, Checks)
{
    // Most rows add service 1 beside the enabled service 0. The list lengths are part of the
    // rules: eight services and eight stream entries, so nine, seven or none are refused. PIDs of
    // enabled services are checked, while a disabled one may hold -1. The 7,000,000 b/s TS row
    // fails because the video elementary stream alone needs that much before any packet overhead.
    const RecordCase cases[] = {
        {"AAC LC stereo on 0, 1",
         [](KyEncPars& p) { EnableService(p, 1, KY_AUDENCSTD_AAC, A::SVC_STEREO, {0, 1}, 128000); },
         KY_ENC_OK},
        // The board takes input channels in pairs 2n, 2n + 1.
        {"AAC LC stereo on 1, 2",
         [](KyEncPars& p) { EnableService(p, 1, KY_AUDENCSTD_AAC, A::SVC_STEREO, {1, 2}, 128000); },
         KY_ENC_E_INV_AUDCHANCONFIG},
        {"stereo on 0, 2",
         [](KyEncPars& p) { EnableService(p, 1, KY_AUDENCSTD_AAC, A::SVC_STEREO, {0, 2}, 128000); },
         KY_ENC_E_INV_AUDCHANCONFIG},
        {"stereo on one channel",
         [](KyEncPars& p) { EnableService(p, 1, KY_AUDENCSTD_AAC, A::SVC_STEREO, {0}, 128000); },
         KY_ENC_E_INV_NUMCHANNELS},
        {"AC-3 without private stream 1",
         [](KyEncPars& p) { p.m_MuxPars.m_AudEsPars[0].m_StreamId = 192; }, KY_ENC_E_INV_STREAMID},
        {"channel 16", [](KyEncPars& p) { p.m_AudPars[0].m_AudChans = {16, 17}; },
         KY_ENC_E_INV_AUDCHANIDX},
        {"PCM 24-bit at 2,688,000",
         [](KyEncPars& p) {
             // Rate 0 makes EnableService keep the default rate of the kind; the right rate for 24
             // bits is stored afterwards.
             EnableService(p, 1, KY_AUDENCSTD_PCM, A::SVC_STEREO, {4, 5}, 0);
             p.m_AudPars[1].Pcm()->m_BitPerSample = 24;
             p.m_AudPars[1].m_Bitrate = 2688000;
         },
         KY_ENC_OK},
        {"PCM 24-bit at the 16-bit rate",
         [](KyEncPars& p) {
             EnableService(p, 1, KY_AUDENCSTD_PCM, A::SVC_STEREO, {4, 5}, 0);
             // Only the sample size changes, so the rate is still the default that belongs to
             // 16-bit samples, and the two no longer agree.
             p.m_AudPars[1].Pcm()->m_BitPerSample = 24;
         },
         KY_ENC_E_INV_BITRATE_PCM},
        {"AC-3 5.1 at 192,000",
         [](KyEncPars& p) {
             // Channels 8 to 13 keep clear of service 0, so that the rate is what gets refused.
             // The same service type passes the rate check at 448,000 in the row with three of
             // them.
             EnableService(p, 1, KY_AUDENCSTD_AC3, A::SVC_SURROUND_5_1, {8, 9, 10, 11, 12, 13}, 192000);
         },
         KY_ENC_E_AUDBITRATETOOLOW},
        {"dialnorm 0", [](KyEncPars& p) { p.m_AudPars[0].Ac3()->m_DialNorm = 0; },
         KY_ENC_E_INV_DOLBYMETADATA},
        {"two services on PID 512",
         [](KyEncPars& p) {
             EnableService(p, 1, KY_AUDENCSTD_AAC, A::SVC_STEREO, {0, 1}, 128000);
             // Service i starts on PID 512 + i, so 512 is the PID service 0 already uses.
             p.m_MuxPars.m_AudEsPars[1].m_Pid = 512;
         },
         KY_ENC_E_INV_DUPLICATEPIDS},
        {"PCR on its own PID",
         [](KyEncPars& p) { p.m_MuxPars.m_PcrPid = 300; }, KY_ENC_OK},
        {"PCR on the PMT PID", [](KyEncPars& p) { p.m_MuxPars.m_PcrPid = 80; },
         KY_ENC_E_INV_DUPLICATEPIDS},
        // PIDs 1 to 15 are reserved: 1 is the CAT.
        {"PMT on PID 1", [](KyEncPars& p) { p.m_MuxPars.m_PmtPid = 1; }, KY_ENC_E_INV_PMTPID},
        {"PMT on PID 15", [](KyEncPars& p) { p.m_MuxPars.m_PmtPid = 15; }, KY_ENC_E_INV_PMTPID},
        {"PMT on PID 16", [](KyEncPars& p) { p.m_MuxPars.m_PmtPid = 16; }, KY_ENC_OK},
        {"enabled service on PID -1", [](KyEncPars& p) { p.m_MuxPars.m_AudEsPars[0].m_Pid = -1; },
         KY_ENC_E_INV_AUDPID},
        {"disabled service on PID -1", [](KyEncPars& p) { p.m_MuxPars.m_AudEsPars[5].m_Pid = -1; },
         KY_ENC_OK},
        {"nine services", [](KyEncPars& p) { p.m_AudPars.push_back(p.m_AudPars[7]); },
         KY_ENC_E_INV_AUDSVCCONFIG},
        {"seven stream entries", [](KyEncPars& p) { p.m_MuxPars.m_AudEsPars.pop_back(); },
         KY_ENC_E_INV_AUDSVCCONFIG},
        {"no services", [](KyEncPars& p) { p.m_AudPars.clear(); }, KY_ENC_E_INV_AUDSVCCONFIG},
        {"TS below the minimum", [](KyEncPars& p) { p.m_MuxPars.m_Bitrate = 7000000; },
         KY_ENC_E_INV_BITRATE_TS},
        {"source port 3", [](KyEncPars& p) { p.m_SourcePort = 3; }, KY_ENC_E_INV_SOURCEPORT},
        {"volume above 24 dB",
         [](KyEncPars& p) {
             p.m_AudPars[0].m_VolumeAdjust = true;
             // The adjustment is switched on along with the value, because the limit concerns an
             // adjustment that is in use.
             p.m_AudPars[0].m_VolumeAdjustdB = 24.5;
         },
         KY_ENC_E_INV_VOLUMEADJUST},
        {"volume not a number",
         [](KyEncPars& p) {
             p.m_AudPars[0].m_VolumeAdjust = true;
             // NaN compares false with both limits, so a test for "too low or too high" would let
             // it through. This row holds the check to refusing it.
             p.m_AudPars[0].m_VolumeAdjustdB = std::nan("");
         },
         KY_ENC_E_INV_VOLUMEADJUST},
        {"a channel both passed through and encoded",
         [](KyEncPars& p) { EnableService(p, 1, KY_AUDENCSTD_AC3, A::SVC_PASSTHROUGH, {2, 3}, 1000000); },
         KY_ENC_E_INV_AUDCHANCONFIG},
        {"three 5.1 services",
         [](KyEncPars& p) {
             for (int i = 1; i <= 3; ++i)
             {
                 // The services may read the same input channels and have different default PIDs.
                 // What remains to refuse is the number of surround encodings.
                 EnableService(p, i, KY_AUDENCSTD_AC3, A::SVC_SURROUND_5_1, {0, 1, 2, 3, 4, 5}, 448000);
                 p.m_MuxPars.m_AudEsPars[i].m_StreamId = 189;
             }
         },
         KY_ENC_E_EXC_NUMSURROUND},
        {"HE-AAC at 150 ms",
         [](KyEncPars& p) {
             EnableService(p, 1, KY_AUDENCSTD_AAC, A::SVC_STEREO, {0, 1}, 64000);
             p.m_AudPars[1].Aac()->m_Profile = KyEncAudParsAac::AAC_HE;
             p.m_VidPars.m_EndToEndDelay = 150;
             // A delay of 150 ms also rules out B pictures, as the video checks show. Without this
             // line the result would be the B picture code, not the one for HE-AAC.
             p.m_VidPars.H264()->m_GopNumBPictures = 0;
         },
         KY_ENC_E_INV_HEAACE2EDELAY},
    };
    for (const RecordCase& c : cases)
    {
        SCOPED_TRACE(c.m_What);
        KyEncPars p = H264Record();
        // The unchanged record must pass first; otherwise the expected code might not come from
        // the row's change.
        ASSERT_EQ(KY_ENC_OK, p.CheckValidity(false));
        c.m_Change(p);
        EXPECT_EQ(c.m_Expected, p.CheckValidity(false));
    }
}

TEST(EncParsRecord, ModelARulesOnSourcePort2)
{
    KyEncPars p = H264Record(EncModelA);
    EXPECT_EQ(KY_ENC_OK, p.CheckValidity(false));
    p.m_SourcePort = 2;
    // On model A, source port 2 doesn't offer channels 2 and 3, which the shared record uses.
    // Channels 0 and 1 are accepted below.
    EXPECT_EQ(KY_ENC_E_INV_AUDCHANIDX, p.CheckValidity(false));
    p.m_AudPars[0].m_AudChans = {0, 1};
    EXPECT_EQ(KY_ENC_OK, p.CheckValidity(false));
    // Service 0 already takes channel 0 as half of a stereo pair. Using it again as mono gives a
    // channel configuration error on this port.
    EnableService(p, 1, KY_AUDENCSTD_AAC, A::SVC_MONO, {0}, 96000);
    EXPECT_EQ(KY_ENC_E_INV_AUDCHANCONFIG, p.CheckValidity(false));
    // Model B has no such rule.
    KyEncPars b = H264Record(EncModelB);
    b.m_SourcePort = 2;
    EXPECT_EQ(KY_ENC_OK, b.CheckValidity(false));
}

TEST(EncParsRecord, TypeSwitchingAndDefaults)
{
    // Without a type there are no services and no source port, and defaults for a codec can't be
    // set.
    KyEncPars p(-1);
    EXPECT_EQ(0, p.NumAudPars());
    EXPECT_EQ(-1, p.m_SourcePort);
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, p.SetVidEncDefaultPars(KY_VIDENCSTD_H264, NURVO_VIDSTD_720P50));
    EXPECT_EQ(NURVO_E_INVALID_ARG, p.SetEncType(42));
    // Setting a known type fills the whole record: eight disabled services, source port 1 and a TS
    // rate of 90,000,000.
    EXPECT_EQ(NURVO_OK, p.SetEncType(EncModelB));
    EXPECT_EQ(8, p.NumAudPars());
    EXPECT_EQ(1, p.m_SourcePort);
    EXPECT_EQ(90000000, p.m_MuxPars.m_Bitrate);
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_FALSE(p.m_AudPars[i].m_Enable);
        EXPECT_EQ(KY_AUDENCSTD_AC3, p.m_AudPars[i].m_AudEncStd);
        EXPECT_EQ(96000, p.m_AudPars[i].m_Bitrate);
        // Default PIDs run from 512 to 519, so services can be enabled without a clash.
        EXPECT_EQ(512 + i, p.m_MuxPars.m_AudEsPars[i].m_Pid);
    }
    // Valid with every service disabled: the list must have its entries, but none has to be in
    // use.
    EXPECT_EQ(KY_ENC_OK, p.CheckValidity(false));
    EXPECT_EQ(NURVO_OK, p.SetVidEncDefaultPars(KY_VIDENCSTD_MP2V, NURVO_VIDSTD_625I50));
    // Video defaults reach into the mux part too: the TS rate falls from 90,000,000 to 10,000,000.
    // Callers with a rate of their own must set it after this call.
    EXPECT_EQ(10000000, p.m_MuxPars.m_Bitrate);
    ASSERT_NE(nullptr, p.m_VidPars.Mp2V());
    EXPECT_EQ(NURVO_E_INVALID_ARG, p.SetVidEncDefaultPars(KY_VIDENCSTD_H265, NURVO_VIDSTD_625I50));

    A a(EncModelB);
    EXPECT_EQ(NURVO_E_PASSTHROUGH_ONLY, a.SetAudEncStd(KY_AUDENCSTD_DOLBY_E, A::SVC_STEREO));
    EXPECT_EQ(NURVO_OK, a.SetAudEncStd(KY_AUDENCSTD_DOLBY_E, A::SVC_PASSTHROUGH));
    // Dolby E is passed through and has no codec part, so the pointer is null although the call
    // succeeded.
    EXPECT_EQ(nullptr, a.ParsForAudEncStd());
    EXPECT_EQ(3000000, a.m_Bitrate);
    EXPECT_EQ(NURVO_E_PASSTHROUGH_INV, a.SetAudEncStd(KY_AUDENCSTD_PCM, A::SVC_PASSTHROUGH));
    EXPECT_EQ(NURVO_E_INVALID_ARG, a.SetAudEncStd(KY_AUDENCSTD_UNKNOWN, A::SVC_STEREO));
    EXPECT_EQ(NURVO_OK, a.SetAudEncStd(KY_AUDENCSTD_AC3, A::SVC_SURROUND_5_1));
    // The default rate depends on the service type as well as the codec: AC-3 gets 96,000 in a
    // fresh record and 256,000 for 5.1.
    EXPECT_EQ(256000, a.m_Bitrate);
    EXPECT_NE(nullptr, a.Ac3());
}

TEST(EncParsRecord, MinTsRate)
{
    KyEncPars p(EncModelB);
    EnableService(p, 0, KY_AUDENCSTD_AAC, A::SVC_STEREO, {0, 1}, 128000);
    EXPECT_EQ(166783, p.m_AudPars[0].TpRate(25));
    EXPECT_EQ(7239146, p.m_VidPars.TpRate(35));
    // Video and audio make 7,239,146 + 166,783 = 7,405,929, which leaves 310,160 for the rest of
    // the stream.
    EXPECT_EQ(7716089, p.MinTsRate());
    p.m_MuxPars.m_PcrPid = 300;
    // Moving the PCR off the video PID lowers the total by 42,972. That is also the gap between
    // the 7,239,146 above and the 7,196,174 that Es2TpRate gives for the same video with 0 as its
    // first argument.
    EXPECT_EQ(7673117, p.MinTsRate());
    p.m_MuxPars.m_PmtPid = 1;
    // PID 1 is reserved, so the record has no minimum rate. Callers must test for -1 before
    // comparing rates.
    EXPECT_EQ(-1, p.MinTsRate());
}

} // namespace
