// Encoder parameters: the encoder type, result-code names and video.
#include "Encoder/EncVidStd.h"
#include "Hal/ModelTypes.h"

#include <algorithm>
#include <climits>
#include <cmath>

//.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-
// Result codes and the encoder type

const char* KyEncResult2Str(KyEncResult result)
{
    // Indexed directly by the result value, so the names must stand in the order of the
    // enumeration. A new code needs its name at the same position.
    static const char* const Names[] = {
        "KY_ENC_OK", "KY_ENC_E_AUDBITRATETOOLOW", "KY_ENC_E_AUDBITRATETOOHIGH",
        "KY_ENC_E_EXC_NUMAAC", "KY_ENC_E_EXC_NUMDOLBYE", "KY_ENC_E_EXC_NUMNONSURROUND",
        "KY_ENC_E_EXC_NUMSURROUND", "KY_ENC_E_INV_AACPAR", "KY_ENC_E_INV_AFDBARMODE",
        "KY_ENC_E_INV_ASPECTRATIO", "KY_ENC_E_INV_AUDBITRATE", "KY_ENC_E_INV_AUDCHANCONFIG",
        "KY_ENC_E_INV_AUDCHANIDX", "KY_ENC_E_INV_AUDDELAY", "KY_ENC_E_INV_AUDENCSTD",
        "KY_ENC_E_INV_AUDPID", "KY_ENC_E_INV_AUDSAMPLERATE", "KY_ENC_E_INV_AUDSVCCONFIG",
        "KY_ENC_E_INV_AUDSVCTYPE", "KY_ENC_E_INV_BITPERSAMPLE", "KY_ENC_E_INV_BITRATE_PCM",
        "KY_ENC_E_INV_BITRATE_TS", "KY_ENC_E_INV_BITRATE_VID", "KY_ENC_E_INV_CCMODE",
        "KY_ENC_E_INV_CCSOURCE", "KY_ENC_E_INV_CODINGMODE", "KY_ENC_E_INV_DOLBYMETADATA",
        "KY_ENC_E_INV_DUPLICATEPIDS", "KY_ENC_E_INV_END2ENDDELAY", "KY_ENC_E_INV_ENTROPYENC",
        "KY_ENC_E_INV_FRAMERATE", "KY_ENC_E_INV_FRAMESIZE", "KY_ENC_E_INV_HEAACE2EDELAY",
        "KY_ENC_E_INV_GOPSIZE", "KY_ENC_E_INV_IDRFREQ", "KY_ENC_E_INV_ILIMAGE",
        "KY_ENC_E_INV_INTRADCPREC", "KY_ENC_E_INV_INTRAVLCFMT", "KY_ENC_E_INV_LEVEL",
        "KY_ENC_E_INV_NUMBPICTURES", "KY_ENC_E_INV_NUMCHANNELS", "KY_ENC_E_INV_PATITV",
        "KY_ENC_E_INV_PIXDEPTH", "KY_ENC_E_INV_PMTITV", "KY_ENC_E_INV_PMTPID",
        "KY_ENC_E_INV_PCRITV", "KY_ENC_E_INV_PCRPID", "KY_ENC_E_INV_PROFILE",
        "KY_ENC_E_INV_QSCALETYPE", "KY_ENC_E_INV_QUANTTABLE", "KY_ENC_E_INV_RESCALEHOR",
        "KY_ENC_E_INV_SOURCEPORT", "KY_ENC_E_INV_STREAMID", "KY_ENC_E_INV_TELECINE",
        "KY_ENC_E_INV_TRANSBLOCKSIZE", "KY_ENC_E_INV_TSID", "KY_ENC_E_INV_TYPE",
        "KY_ENC_E_INV_UVSAMPLING", "KY_ENC_E_INV_VBVDELAY", "KY_ENC_E_INV_VIDENCSTD",
        "KY_ENC_E_INV_VIDPID", "KY_ENC_E_INV_VIDSTD", "KY_ENC_E_INV_VOLUMEADJUST",
        "KY_ENC_E_PASSTHROUGHONLY", "KY_ENC_E_TYPE_NOT_SET", "KY_ENC_E_UNSUP_PRF_LVL",
    };
    // Compares counts alone: a missing or extra name stops the build, but two swapped names would
    // compile and mislabel results.
    static_assert(sizeof(Names) / sizeof(Names[0]) == KY_ENC_E_UNSUP_PRF_LVL + 1, "names");
    if (result < 0 || result > KY_ENC_E_UNSUP_PRF_LVL)
        return "??? UNKNOWN KYENC_RESULT ???";
    return Names[result];
}

KyEncParsBase::KyEncParsBase(int encType) : m_EncType(encType) {}

// Two models pass. The -1 of a record whose type was never set fails here too, and CheckType tells
// that case apart.
bool KyEncParsBase::IsEncTypeValid() const
{
    return m_EncType == ModelTypes::ENCODER_MODEL_A || m_EncType == ModelTypes::ENCODER_MODEL_B;
}

// The type is stored before it is tested, so a refused value stays in the record and later checks
// report it: SetEncType(-1) returns NURVO_E_INVALID_ARG and CheckType then gives
// KY_ENC_E_TYPE_NOT_SET.
NURVO_RESULT KyEncParsBase::SetEncType(int encType)
{
    m_EncType = encType;
    return IsEncTypeValid() ? NURVO_OK : NURVO_E_INVALID_ARG;
}

namespace {

// The type checks every record starts with.
KyEncResult CheckType(const KyEncParsBase& pars)
{
    // Negative means no type was chosen. It is tested first because IsEncTypeValid would also
    // refuse it and the caller would get the less exact KY_ENC_E_INV_TYPE.
    if (pars.m_EncType < 0)
        return KY_ENC_E_TYPE_NOT_SET;
    return pars.IsEncTypeValid() ? KY_ENC_OK : KY_ENC_E_INV_TYPE;
}

// The checks both standard parts start with: type, owner and its standard.
KyEncResult CheckPart(const KyEncVidParsStdBase& part, KyVidStdInfo& info)
{
    // KY_ENC_OK converts to false, so the body runs on failure alone. The other checks that
    // declare their result inside the if depend on the same thing.
    if (KyEncResult r = CheckType(part))
        return r;
    // The null test must come first, since the video standard is read through the owner. On
    // success info is filled for the caller, which needs the frame rate, size and interlacing.
    if (part.m_pOwner == nullptr || EncVidStd::Info(part.m_pOwner->m_VidStd, info) != NURVO_OK)
        return KY_ENC_E_INV_VIDSTD;
    return KY_ENC_OK;
}

bool IsEndToEndDelay(int e)
{
    return e == 150 || e == 200 || e == 350 || e == 650;
}

// The width the encoder codes: the rescaled width when set.
int CodedWidth(const KyEncVidPars& owner, const KyVidStdInfo& info)
{
    // Zero means no rescaling. Level limits are tested against this width, so 1920 rescaled to 960
    // counts as 960.
    return owner.m_HorResolutionRescaled != 0 ? owner.m_HorResolutionRescaled : info.m_Width;
}

// Checks of the GOP's B pictures shared by both standards: at most maxB, none
// at a 150 ms delay, the most only at 650 ms and not at film or video rates.
bool BPicturesValid(int b, int maxB, int e, double fr)
{
    // -1 passes all three tests, as it is neither at least 1 nor equal to maxB.
    if (b < -1 || b > maxB)
        return false;
    if (b >= 1 && e == 150)
        return false;
    // With maxB 3, two B pictures pass at 200, 350 and 650 ms, while three need 650 ms and a rate
    // outside the film and video ones. With maxB 2 the same limit already applies to two.
    if (b == maxB && (e != 650 || EncVidStd::IsFilmOrVideoRate(fr)))
        return false;
    return true;
}

} // namespace

//.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-
// H.264 part

KyEncVidParsH264::KyEncVidParsH264(int encType) : KyEncVidParsStdBase(encType) {}

// The part's encoder type and owner are left out, so parts of two different records can be equal.
// KyEncVidPars::operator== compares the encoder type of the records themselves.
bool KyEncVidParsH264::operator==(const KyEncVidParsH264& o) const
{
    return m_Profile == o.m_Profile && m_Level == o.m_Level && m_Bitrate == o.m_Bitrate &&
           m_VbvDelayMax == o.m_VbvDelayMax && m_ClosedGop == o.m_ClosedGop &&
           m_GopSize == o.m_GopSize && m_GopNumBPictures == o.m_GopNumBPictures &&
           m_Transform8x8 == o.m_Transform8x8 && m_Cabac == o.m_Cabac &&
           m_AdaptiveQuantization == o.m_AdaptiveQuantization &&
           m_ChromaScalingList == o.m_ChromaScalingList && m_CodingMode == o.m_CodingMode &&
           m_IdrFrequency == o.m_IdrFrequency && m_IntraScoreAvg == o.m_IntraScoreAvg &&
           m_QuantizationTable == o.m_QuantizationTable &&
           m_WeightedPrediction == o.m_WeightedPrediction;
}

// Runs from single ranges through combinations of settings to the limits of the level, and returns
// the first failure, so the order decides which code a record with several faults gets. With
// ignoreRates just the bitrate tests are skipped; TpRate relies on that. The part needs an owner,
// because delay, pixel format and video standard live there.
KyEncResult KyEncVidParsH264::CheckValidity(bool ignoreRates) const
{
    KyVidStdInfo info;
    if (KyEncResult r = CheckPart(*this, info))
        return r;
    const KyEncVidPars& owner = *m_pOwner;
    const int e = owner.m_EndToEndDelay;
    const double fr = info.m_FrameRate;
    const int b = m_GopNumBPictures;
    // Range tests on enumerations like this one depend on the enumerators being declared in
    // ascending order.
    if (m_Profile < PROFILE_CONSTRAINED_BASE || m_Profile > PROFILE_HIGH)
        return KY_ENC_E_INV_PROFILE;
    if (m_Level != LEVEL_AUTO && (m_Level < LEVEL_3 || m_Level > LEVEL_4_1))
        return KY_ENC_E_INV_LEVEL;
    if (!ignoreRates && (m_Bitrate < 256000 || m_Bitrate > 80000000))
        return KY_ENC_E_INV_BITRATE_VID;
    if (!IsEndToEndDelay(e))
        return KY_ENC_E_INV_END2ENDDELAY;
    // -1, the value the defaults store, bypasses the range. The buffer test further down lets it
    // through as well, since a negative delay needs no frames.
    if (m_VbvDelayMax != -1 && (m_VbvDelayMax < 30 || m_VbvDelayMax > 1000))
        return KY_ENC_E_INV_VBVDELAY;
    if (m_GopSize != -1 && (m_GopSize < 1 || m_GopSize > 300))
        return KY_ENC_E_INV_GOPSIZE;
    if (!BPicturesValid(b, 3, e, fr))
        return KY_ENC_E_INV_NUMBPICTURES;
    if (m_CodingMode < CM_AUTO || m_CodingMode > CM_MBAFF)
        return KY_ENC_E_INV_CODINGMODE;
    // At 150 ms CM_AUTO is the one mode left; the tests below narrow the choice for the longer
    // delays.
    if (m_CodingMode != CM_AUTO && e == 150)
        return KY_ENC_E_INV_CODINGMODE;
    // Field coding of interlaced video at 650 ms passes with 0 or -1 B pictures. At 200 or 350 ms
    // this test does not apply.
    if (m_CodingMode == CM_FIELD && e == 650 && info.m_IsInterlaced && b >= 1)
        return KY_ENC_E_INV_CODINGMODE;
    if (!info.m_IsInterlaced && (m_CodingMode == CM_FIELD || m_CodingMode == CM_MBAFF))
        return KY_ENC_E_INV_CODINGMODE;
    // Together with the test above, interlaced video is left with auto, field or MBAFF and
    // progressive video with auto or frame. MBAFF further needs the 650 ms delay.
    if (info.m_IsInterlaced && m_CodingMode == CM_FRAME)
        return KY_ENC_E_INV_CODINGMODE;
    if (m_CodingMode == CM_MBAFF && e != 650)
        return KY_ENC_E_INV_CODINGMODE;
    if (m_IdrFrequency < 0 || m_IdrFrequency > 255)
        return KY_ENC_E_INV_IDRFREQ;
    if (m_QuantizationTable < 0 || m_QuantizationTable > 5)
        return KY_ENC_E_INV_QUANTTABLE;
    if (owner.m_PixelDepth != 8)
        return KY_ENC_E_INV_PIXDEPTH;
    if (owner.m_UvSampling != KyEncVidPars::UV_420)
        return KY_ENC_E_INV_UVSAMPLING;
    // SetDefaultsForProfileLevel stores values for this profile that meet these conditions: no B
    // pictures, no CABAC, no weighted prediction and automatic coding mode. Switching an existing
    // part to this profile by hand means changing those fields too.
    if (m_Profile == PROFILE_CONSTRAINED_BASE)
    {
        if (m_CodingMode == CM_MBAFF)
            return KY_ENC_E_INV_CODINGMODE;
        if (b >= 1)
            return KY_ENC_E_INV_NUMBPICTURES;
        if (m_Cabac)
            return KY_ENC_E_INV_ENTROPYENC;
        if (m_WeightedPrediction)
            return KY_ENC_E_INV_RESCALEHOR;
    }
    // The 8x8 transform belongs to the High profile, so lowering the profile from the High
    // defaults requires clearing this flag as well.
    if (m_Transform8x8 && m_Profile < PROFILE_HIGH)
        return KY_ENC_E_INV_TRANSBLOCKSIZE;

    // The part may be checked on its own: the owner's width is any int here.
    const long long w = CodedWidth(owner, info);
    const long long h = EncVidStd::Height(info);
    // Counts 16x16 macroblocks, rounding each side up: 1920 by 1080 gives 120 * 68 = 8160.
    const long long mbs = ((w + 15) / 16) * ((h + 15) / 16);
    // LEVEL_AUTO keeps this starting value, which is larger than that of each level in the switch.
    int dpb = 184320;
    switch (m_Level)
    {
    case LEVEL_3: dpb = 8100; break;
    case LEVEL_3_1: dpb = 18000; break;
    case LEVEL_3_2: dpb = 20480; break;
    case LEVEL_4:
    case LEVEL_4_1: dpb = 32768; break;
    default: break;
    }
    // Whole frames that fit the level's buffer, at most 16: at level 4 with 8160 macroblocks,
    // 32768 / 8160 gives 4. The mbs test avoids dividing by zero or by a negative count when the
    // width is nonsense.
    const long long refs = mbs > 0 ? std::min<long long>(dpb / mbs, 16) : 16;
    // The delay is turned into frame periods and must not exceed refs. At 25 frames per second a
    // period is 40 ms, so 4 frames allow 160 ms and a delay of 200 ms fails.
    if (fr > 0.0 && refs < m_VbvDelayMax / (1000.0 / fr))
        return KY_ENC_E_INV_VBVDELAY;
    // Automatic level has no fixed limits to compare with, so the general ranges above are all it
    // has to meet.
    if (m_Level == LEVEL_AUTO)
        return KY_ENC_OK;

    long long maxBr = 0;
    long long maxFs = 0;
    long long maxMbps = 0;
    switch (m_Level)
    {
    case LEVEL_3: maxBr = 10000000; maxFs = 1620; maxMbps = 40500; break;
    case LEVEL_3_1: maxBr = 14000000; maxFs = 3600; maxMbps = 108000; break;
    case LEVEL_3_2: maxBr = 20000000; maxFs = 5120; maxMbps = 216000; break;
    case LEVEL_4: maxBr = 20000000; maxFs = 8192; maxMbps = 245760; break;
    // Only LEVEL_4_1 can get here: the range test near the top refused levels outside the list and
    // LEVEL_AUTO has already returned.
    default: maxBr = 50000000; maxFs = 8192; maxMbps = 245760; break;
    }
    // The High profile may use a quarter more: 50000000 at level 4.1 becomes 62500000. Multiplying
    // before dividing keeps the integer result exact.
    if (m_Profile == PROFILE_HIGH)
        maxBr = maxBr * 5 / 4;
    if (!ignoreRates && m_Bitrate > maxBr)
        return KY_ENC_E_INV_BITRATE_VID;
    const long long f = mbs;
    // 1920 by 1080 with its 8160 macroblocks fits the 8192 of level 4 but not the 5120 of level
    // 3.2. 1280 by 720 has 3600 and just fits level 3.1.
    if (f > maxFs)
        return KY_ENC_E_INV_FRAMESIZE;
    // Macroblocks per second, rounded up: 8160 at 30 frames gives 244800 and fits 245760, while 50
    // frames gives 408000 and fails.
    if (std::ceil(static_cast<double>(f) * fr) > static_cast<double>(maxMbps))
        return KY_ENC_E_INV_FRAMERATE;
    return KY_ENC_OK;
}

//.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-
// MPEG-2 part

KyEncVidParsMp2V::KyEncVidParsMp2V(int encType) : KyEncVidParsStdBase(encType) {}

bool KyEncVidParsMp2V::operator==(const KyEncVidParsMp2V& o) const
{
    return m_Profile == o.m_Profile && m_Level == o.m_Level && m_Bitrate == o.m_Bitrate &&
           m_VbvDelayMax == o.m_VbvDelayMax && m_ClosedGop == o.m_ClosedGop &&
           m_GopSize == o.m_GopSize && m_GopNumBPictures == o.m_GopNumBPictures &&
           m_AlternateScan == o.m_AlternateScan && m_IntraDcPrecision == o.m_IntraDcPrecision &&
           m_IntraVlcFmt == o.m_IntraVlcFmt && m_QScaleType == o.m_QScaleType &&
           m_LowDelayFlag == o.m_LowDelayFlag &&
           m_AdaptiveQuantization == o.m_AdaptiveQuantization &&
           m_IdrFrequency == o.m_IdrFrequency && m_QuantizationTable == o.m_QuantizationTable;
}

// Same order as the H.264 check: ranges, then combinations, then level limits, with the first
// failure returned. Here the level limits are frame width, frame height, frame rate, samples per
// second and bitrate.
KyEncResult KyEncVidParsMp2V::CheckValidity(bool ignoreRates) const
{
    KyVidStdInfo info;
    if (KyEncResult r = CheckPart(*this, info))
        return r;
    const KyEncVidPars& owner = *m_pOwner;
    const int e = owner.m_EndToEndDelay;
    const double fr = info.m_FrameRate;
    const int b = m_GopNumBPictures;
    if (m_Profile < PROFILE_SIMPLE || m_Profile > PROFILE_HIGH)
        return KY_ENC_E_INV_PROFILE;
    if (m_Level < LEVEL_AUTO || m_Level > LEVEL_MAIN)
        return KY_ENC_E_INV_LEVEL;
    if (!ignoreRates && (m_Bitrate < 512000 || m_Bitrate > 80000000))
        return KY_ENC_E_INV_BITRATE_VID;
    if (!IsEndToEndDelay(e))
        return KY_ENC_E_INV_END2ENDDELAY;
    if (m_VbvDelayMax != -1 && (m_VbvDelayMax < 30 || m_VbvDelayMax > 728))
        return KY_ENC_E_INV_VBVDELAY;
    if (m_GopSize != -1 && (m_GopSize < 1 || m_GopSize > 300))
        return KY_ENC_E_INV_GOPSIZE;
    if (!BPicturesValid(b, 2, e, fr))
        return KY_ENC_E_INV_NUMBPICTURES;
    if (m_IntraDcPrecision != -1 && (m_IntraDcPrecision < 8 || m_IntraDcPrecision > 11))
        return KY_ENC_E_INV_INTRADCPREC;
    if (m_IntraVlcFmt < IV_ALTERNATE || m_IntraVlcFmt > IV_MPEG1)
        return KY_ENC_E_INV_INTRAVLCFMT;
    if (m_QScaleType < QS_LINEAR || m_QScaleType > QS_NONLINEAR)
        return KY_ENC_E_INV_QSCALETYPE;
    // A B picture is coded after the later picture it refers to, and that reordering is what a low
    // delay stream rules out.
    if (b >= 1 && m_LowDelayFlag)
        return KY_ENC_E_INV_NUMBPICTURES;
    if (m_IdrFrequency < 0 || m_IdrFrequency > 255)
        return KY_ENC_E_INV_IDRFREQ;
    if (m_QuantizationTable < 0 || m_QuantizationTable > 5)
        return KY_ENC_E_INV_QUANTTABLE;
    if (owner.m_PixelDepth != 8)
        return KY_ENC_E_INV_PIXDEPTH;
    if (owner.m_UvSampling != KyEncVidPars::UV_420)
        return KY_ENC_E_INV_UVSAMPLING;
    if (m_Profile == PROFILE_SIMPLE && b >= 1)
        return KY_ENC_E_INV_NUMBPICTURES;
    // The record's own check accepts 14:9 for standard definition, so this is where the
    // combination with MPEG-2 is refused.
    if (owner.m_AspectRatio == KY_AR_14_9)
        return KY_ENC_E_INV_ASPECTRATIO;
    // A precision of 11 needs the High profile, which is why the defaults store 11 there and 10
    // for the other two profiles.
    const bool dcOk = (m_IntraDcPrecision >= 8 && m_IntraDcPrecision <= 10) ||
                      (m_IntraDcPrecision == 11 && m_Profile == PROFILE_HIGH);
    if (!dcOk)
        return KY_ENC_E_INV_INTRADCPREC;
    if (m_Level == LEVEL_AUTO)
        return KY_ENC_OK;

    // Ascending order matters: LEVEL_MAIN uses just the first five entries, which end at 30.
    static const double AllRates[] = {23.976, 24.0, 25.0, 29.97, 30.0, 50.0, 59.94, 60.0};
    int maxW = 1920;
    int maxH = 1152;
    // The starting values are those of LEVEL_HIGH, and the branches below replace what differs.
    // 1920 by 1080 at 30 frames is 62208000 samples per second and fits 62668800; at 50 frames it
    // is 103680000 and fits neither profile's limit.
    double maxSamples = m_Profile == PROFILE_HIGH ? 83558400.0 : 62668800.0;
    long long maxBr = 80000000;
    int numRates = 8;
    // Height limit and rate list stay as for LEVEL_HIGH; only width, samples and bitrate are
    // lowered.
    if (m_Level == LEVEL_HIGH1440)
    {
        maxW = 1440;
        maxSamples = m_Profile == PROFILE_HIGH ? 62668800.0 : 47001600.0;
        maxBr = 60000000;
    }
    else if (m_Level == LEVEL_MAIN)
    {
        maxW = 720;
        maxH = 576;
        // 720 by 576 at 25 frames is exactly 10368000, which passes because the comparison below
        // refuses only larger values.
        maxSamples = m_Profile == PROFILE_HIGH ? 14475600.0 : 10368000.0;
        maxBr = 15000000;
        numRates = 5;
    }
    if (!EncVidStd::NearRate(fr, AllRates, numRates))
        return KY_ENC_E_INV_FRAMERATE;
    const long long w = CodedWidth(owner, info);
    const long long h = EncVidStd::Height(info);
    // Casting the height first makes the whole product a double, so a huge width in an unchecked
    // owner cannot overflow an integer.
    if (w > maxW || h > maxH || std::ceil(static_cast<double>(h) * w * fr) > maxSamples)
        return KY_ENC_E_INV_VIDSTD;
    if (!ignoreRates && m_Bitrate > maxBr)
        return KY_ENC_E_INV_BITRATE_VID;
    return KY_ENC_OK;
}

//.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-
// Video record

KyEncVidPars::KyEncVidPars(int encType)
    : KyEncParsBase(encType), m_AspectRatio(KY_AR_UNKNOWN), m_Dithering(false),
      m_HorResolutionRescaled(0), m_InpLossImage(IL_BLACKFRAME), m_InvTelecineDetect(false),
      m_PixelDepth(0), m_UvSampling(UV_420), m_VidStd(0), m_EndToEndDelay(0),
      m_VidEncStd(KY_VIDENCSTD_UNKNOWN), m_pStdPars(nullptr)
{
    // -1 leaves the record without a part and with an unknown standard; SetEncType fills in the
    // defaults once a valid type arrives. For another invalid type SetVidEncStd refuses, and the
    // record also stays without a part.
    if (encType != -1)
        SetDefaultPars();
}

// The part pointer must be null before the assignment runs, because operator= deletes whatever it
// finds there.
KyEncVidPars::KyEncVidPars(const KyEncVidPars& other) : KyEncParsBase(other), m_pStdPars(nullptr)
{
    *this = other;
}

// Makes a deep copy: each record owns its part, so sharing the pointer would delete it twice.
KyEncVidPars& KyEncVidPars::operator=(const KyEncVidPars& other)
{
    // Without this test a self-assignment would delete the part and then try to clone it.
    if (this == &other)
        return *this;
    m_EncType = other.m_EncType;
    m_AspectRatio = other.m_AspectRatio;
    m_Dithering = other.m_Dithering;
    m_HorResolutionRescaled = other.m_HorResolutionRescaled;
    m_InpLossImage = other.m_InpLossImage;
    m_InvTelecineDetect = other.m_InvTelecineDetect;
    m_PixelDepth = other.m_PixelDepth;
    m_UvSampling = other.m_UvSampling;
    m_VidStd = other.m_VidStd;
    m_EndToEndDelay = other.m_EndToEndDelay;
    m_VidEncStd = other.m_VidEncStd;
    delete m_pStdPars;
    // Cleared at once, so that an allocation that throws below leaves no dangling pointer for the
    // destructor. It also leaves the record without a part when the other has none.
    m_pStdPars = nullptr;
    if (const KyEncVidParsH264* h = dynamic_cast<const KyEncVidParsH264*>(other.m_pStdPars))
        m_pStdPars = new KyEncVidParsH264(*h);
    else if (const KyEncVidParsMp2V* m = dynamic_cast<const KyEncVidParsMp2V*>(other.m_pStdPars))
        m_pStdPars = new KyEncVidParsMp2V(*m);
    // The clone must point to its new record, or its checks would read the delay and video
    // standard from the wrong place.
    if (m_pStdPars != nullptr)
        m_pStdPars->m_pOwner = this;
    return *this;
}

KyEncVidPars::~KyEncVidPars()
{
    delete m_pStdPars;
}

bool KyEncVidPars::operator==(const KyEncVidPars& o) const
{
    if (m_EncType != o.m_EncType || m_VidEncStd != o.m_VidEncStd ||
        m_AspectRatio != o.m_AspectRatio || m_Dithering != o.m_Dithering ||
        m_EndToEndDelay != o.m_EndToEndDelay ||
        m_HorResolutionRescaled != o.m_HorResolutionRescaled ||
        m_InpLossImage != o.m_InpLossImage || m_InvTelecineDetect != o.m_InvTelecineDetect ||
        m_PixelDepth != o.m_PixelDepth || m_UvSampling != o.m_UvSampling || m_VidStd != o.m_VidStd)
        return false;
    // Two records without a part are equal here; one with and one without are not.
    if (m_pStdPars == nullptr || o.m_pStdPars == nullptr)
        return m_pStdPars == o.m_pStdPars;
    if (H264() != nullptr && o.H264() != nullptr)
        return *H264() == *o.H264();
    if (Mp2V() != nullptr && o.Mp2V() != nullptr)
        return *Mp2V() == *o.Mp2V();
    // Reached when a part does not match the standard its record names, since H264() and Mp2V()
    // then both give null.
    return false;
}

// Gives null unless both the standard and the real type of the part agree. The record keeps
// ownership, and the pointer becomes invalid after an assignment to the record or a change of
// standard.
KyEncVidParsH264* KyEncVidPars::H264() const
{
    return m_VidEncStd == KY_VIDENCSTD_H264 ? dynamic_cast<KyEncVidParsH264*>(m_pStdPars)
                                            : nullptr;
}

KyEncVidParsMp2V* KyEncVidPars::Mp2V() const
{
    return m_VidEncStd == KY_VIDENCSTD_MP2V ? dynamic_cast<KyEncVidParsMp2V*>(m_pStdPars)
                                            : nullptr;
}

NURVO_RESULT KyEncVidPars::SetEncType(int encType)
{
    if (NURVO_RESULT r = KyEncParsBase::SetEncType(encType))
        return r;
    // The part carries its own copy of the type, and CheckValidity refuses a record where the two
    // differ.
    if (m_pStdPars != nullptr)
        if (NURVO_RESULT r = m_pStdPars->SetEncType(encType))
            return r;
    // True until a standard has been set, so changing the type of a configured record keeps its
    // settings.
    if (m_VidEncStd == KY_VIDENCSTD_UNKNOWN)
        SetDefaultPars();
    return NURVO_OK;
}

NURVO_RESULT KyEncVidPars::SetDefaultCommonPars(int vidStd)
{
    m_AspectRatio = KY_AR_16_9;
    m_Dithering = false;
    // The longest of the accepted delays, and the one that permits MBAFF and the highest B picture
    // counts.
    m_EndToEndDelay = 650;
    m_HorResolutionRescaled = 0;
    m_InpLossImage = IL_COLORBARS;
    m_InvTelecineDetect = false;
    m_PixelDepth = 8;
    m_UvSampling = UV_420;
    m_VidStd = vidStd;
    return NURVO_OK;
}

NURVO_RESULT KyEncVidPars::SetDefaultPars()
{
    // Must be set before the call, because SetVidEncStd hands m_VidStd on to the defaults.
    m_VidStd = NURVO_VIDSTD_1080I50;
    return SetVidEncStd(KY_VIDENCSTD_H264);
}

NURVO_RESULT KyEncVidPars::SetVidEncStd(KyVidEncStd vidEncStd)
{
    if (m_EncType < 0)
        return NURVO_E_ENC_TYPE_NOTSET;
    if (!IsEncTypeValid())
        return NURVO_E_INVALID_ENC_TYPE;
    if (vidEncStd != KY_VIDENCSTD_MP2V && vidEncStd != KY_VIDENCSTD_H264)
        return NURVO_E_INVALID_ARG;
    // Choosing the current standard again changes nothing, so settings made by the caller survive.
    // A real change resets the common fields as well, apart from the video standard.
    if (vidEncStd == m_VidEncStd)
        return NURVO_OK;
    delete m_pStdPars;
    m_VidEncStd = vidEncStd;
    if (vidEncStd == KY_VIDENCSTD_H264)
        m_pStdPars = new KyEncVidParsH264(m_EncType);
    else
        m_pStdPars = new KyEncVidParsMp2V(m_EncType);
    m_pStdPars->m_pOwner = this;
    // The standard is already in place, hence false. The part needs its owner by now, and the
    // defaults reach it through H264() or Mp2V().
    return SetDefaultPars(vidEncStd, m_VidStd, false);
}

NURVO_RESULT KyEncVidPars::SetDefaultPars(KyVidEncStd vidEncStd, int vidStd, bool setStd)
{
    if (m_EncType < 0)
        return NURVO_E_ENC_TYPE_NOTSET;
    if (!IsEncTypeValid())
        return NURVO_E_INVALID_ENC_TYPE;
    // Comes before SetVidEncStd, which reads the m_VidStd stored here.
    SetDefaultCommonPars(vidStd);
    if (setStd)
        SetVidEncStd(vidEncStd);
    KyEncResult r;
    // Needed even after SetVidEncStd, which returns early when the standard is unchanged. If
    // setStd is false and the record holds the other standard, no matching part is found and the
    // result is NURVO_E_INVALID_PARS, with the common fields already reset.
    if (vidEncStd == KY_VIDENCSTD_H264)
        r = SetDefaultsForProfileLevel(KyEncVidParsH264::PROFILE_HIGH, KyEncVidParsH264::LEVEL_AUTO);
    else
        r = SetDefaultsForProfileLevel(KyEncVidParsMp2V::PROFILE_HIGH, KyEncVidParsMp2V::LEVEL_AUTO);
    return r != KY_ENC_OK ? NURVO_E_INVALID_PARS : NURVO_OK;
}

namespace {

// The checks both profile/level defaults start with.
KyEncResult DefaultsFirstChecks(const KyEncVidPars& v, bool partPresent, KyVidStdInfo& info)
{
    if (KyEncResult r = CheckType(v))
        return r;
    if (!partPresent)
        return KY_ENC_E_INV_VIDENCSTD;
    return EncVidStd::Info(v.m_VidStd, info) != NURVO_OK ? KY_ENC_E_INV_VIDSTD : KY_ENC_OK;
}

} // namespace

KyEncResult KyEncVidPars::SetDefaultsForProfileLevel(KyEncVidParsH264::H264Profile p,
                                                     KyEncVidParsH264::H264Level l)
{
    using H = KyEncVidParsH264;
    KyEncVidParsH264* part = H264();
    KyVidStdInfo info;
    if (KyEncResult r = DefaultsFirstChecks(*this, part != nullptr, info))
        return r;
    // HD refuses the level 3 group before any field is written. Levels above 4.1 pass here but end
    // in the default of the level switch, after the fields have been stored.
    if (info.m_IsHd && l != H::LEVEL_AUTO && (l < H::LEVEL_4 || l > H::LEVEL_5_1))
        return KY_ENC_E_INV_VIDSTD;
    part->m_Profile = p;
    part->m_Level = l;
    m_PixelDepth = 8;
    m_UvSampling = UV_420;
    part->m_AdaptiveQuantization = true;
    part->m_ChromaScalingList = true;
    part->m_ClosedGop = false;
    part->m_CodingMode = H::CM_AUTO;
    part->m_GopSize = -1;
    part->m_IdrFrequency = 0;
    part->m_IntraScoreAvg = false;
    part->m_QuantizationTable = 0;
    part->m_VbvDelayMax = -1;
    part->m_WeightedPrediction = true;
    switch (p)
    {
    case H::PROFILE_CONSTRAINED_BASE:
        part->m_GopNumBPictures = 0;
        part->m_Transform8x8 = false;
        part->m_Cabac = false;
        part->m_WeightedPrediction = false;
        break;
    case H::PROFILE_MAIN:
        part->m_GopNumBPictures = 2;
        part->m_Transform8x8 = false;
        part->m_Cabac = true;
        part->m_WeightedPrediction = true;
        break;
    case H::PROFILE_HIGH:
        // Two stays below the H.264 maximum of three, so it is valid at film and video rates; a
        // 150 ms delay would need zero or -1.
        part->m_GopNumBPictures = 2;
        part->m_Transform8x8 = true;
        part->m_Cabac = true;
        part->m_WeightedPrediction = true;
        break;
    default:
        return KY_ENC_E_INV_PROFILE;
    }
    switch (l)
    {
    case H::LEVEL_AUTO:
    case H::LEVEL_4:
    case H::LEVEL_4_1:
        m_HorResolutionRescaled = 0;
        part->m_Bitrate = info.m_IsHd ? 7000000 : 3500000;
        return KY_ENC_OK;
    case H::LEVEL_3:
    case H::LEVEL_3_1:
    case H::LEVEL_3_2:
        m_HorResolutionRescaled = 0;
        part->m_Bitrate = 3500000;
        return KY_ENC_OK;
    default:
        return KY_ENC_E_INV_LEVEL;
    }
}

KyEncResult KyEncVidPars::SetDefaultsForProfileLevel(KyEncVidParsMp2V::Mp2VProfile p,
                                                     KyEncVidParsMp2V::Mp2VLevel l)
{
    using M = KyEncVidParsMp2V;
    KyEncVidParsMp2V* part = Mp2V();
    KyVidStdInfo info;
    if (KyEncResult r = DefaultsFirstChecks(*this, part != nullptr, info))
        return r;
    // Standard definition is left with AUTO and MAIN, HD with AUTO, HIGH and HIGH1440, and a
    // refusal leaves the record unchanged.
    if (!info.m_IsHd && (l == M::LEVEL_HIGH || l == M::LEVEL_HIGH1440))
        return KY_ENC_E_UNSUP_PRF_LVL;
    if (info.m_IsHd && l >= M::LEVEL_MAIN)
        return KY_ENC_E_INV_VIDSTD;
    part->m_Profile = p;
    part->m_Level = l;
    m_UvSampling = UV_420;
    part->m_AdaptiveQuantization = true;
    part->m_AlternateScan = true;
    part->m_ClosedGop = false;
    part->m_GopSize = -1;
    part->m_IdrFrequency = 0;
    part->m_IntraVlcFmt = M::IV_ALTERNATE;
    part->m_LowDelayFlag = false;
    part->m_QScaleType = M::QS_NONLINEAR;
    part->m_QuantizationTable = 0;
    part->m_VbvDelayMax = -1;
    switch (p)
    {
    case M::PROFILE_SIMPLE: part->m_GopNumBPictures = 0; part->m_IntraDcPrecision = 10; break;
    case M::PROFILE_MAIN: part->m_GopNumBPictures = 1; part->m_IntraDcPrecision = 10; break;
    case M::PROFILE_HIGH: part->m_GopNumBPictures = 1; part->m_IntraDcPrecision = 11; break;
    default: return KY_ENC_E_INV_PROFILE;
    }
    switch (l)
    {
    case M::LEVEL_AUTO:
    case M::LEVEL_HIGH:
        m_HorResolutionRescaled = 0;
        part->m_Bitrate = info.m_IsHd ? 17000000 : 7000000;
        return KY_ENC_OK;
    case M::LEVEL_HIGH1440:
    case M::LEVEL_MAIN:
        // HD arrives here only with LEVEL_HIGH1440, whose width limit is 1440. The width is
        // halved, 1920 to 960 and 1280 to 640, both of which are in the lists CheckValidity
        // accepts.
        if (!info.m_IsHd)
            m_HorResolutionRescaled = 0;
        else
            m_HorResolutionRescaled = info.m_Width == 1920 ? 960 : 640;
        part->m_Bitrate = info.m_IsHd ? 8500000 : 7000000;
        return KY_ENC_OK;
    default:
        return KY_ENC_E_INV_LEVEL;
    }
}

// Checks the common fields first and then lets the part check itself, which reads this record back
// through its owner pointer.
KyEncResult KyEncVidPars::CheckValidity(bool ignoreRates) const
{
    if (KyEncResult r = CheckType(*this))
        return r;
    KyVidStdInfo info;
    if (!EncVidStd::IsEncodable(m_VidStd) || EncVidStd::Info(m_VidStd, info) != NURVO_OK)
        return KY_ENC_E_INV_VIDSTD;
    // 16:9 is accepted for every size, 4:3 and 14:9 for standard definition only.
    if (m_AspectRatio != KY_AR_16_9 &&
        !((m_AspectRatio == KY_AR_4_3 || m_AspectRatio == KY_AR_14_9) && !info.m_IsHd))
        return KY_ENC_E_INV_ASPECTRATIO;
    if (m_HorResolutionRescaled != 0)
    {
        static const int W1280[] = {640, 960};
        static const int W1920[] = {960, 1280, 1440};
        static const int W720[] = {352, 480, 528, 544, 640, 704};
        // For a source width other than these three the list stays empty, so any rescaling is
        // refused.
        const int* list = nullptr;
        int n = 0;
        if (info.m_Width == 1280)
            list = W1280, n = 2;
        else if (info.m_Width == 1920)
            list = W1920, n = 3;
        else if (info.m_Width == 720)
            list = W720, n = 6;
        bool ok = false;
        for (int i = 0; i < n; ++i)
            ok = ok || list[i] == m_HorResolutionRescaled;
        if (!ok)
            return KY_ENC_E_INV_RESCALEHOR;
    }
    if (m_InpLossImage < IL_BLACKFRAME || m_InpLossImage > IL_COLORBARS)
        return KY_ENC_E_INV_ILIMAGE;
    // The limit of 59.0 lets 59.94 and 60 fields per second through and refuses 50.
    if (m_InvTelecineDetect && info.m_FieldRate < 59.0)
        return KY_ENC_E_INV_TELECINE;
    const KyEncVidParsStdBase* part = nullptr;
    if (m_VidEncStd == KY_VIDENCSTD_H264)
        part = H264();
    else if (m_VidEncStd == KY_VIDENCSTD_MP2V)
        part = Mp2V();
    else
        return KY_ENC_E_INV_VIDENCSTD;
    if (part == nullptr)
        return KY_ENC_E_INV_VIDENCSTD;
    if (KyEncResult r = part->CheckValidity(ignoreRates))
        return r;
    // Each type may be valid by itself and still differ, for example after the part's type was set
    // directly.
    if (part->m_EncType != m_EncType)
        return KY_ENC_E_INV_TYPE;
    return KY_ENC_OK;
}

namespace {

double PcrRate(int pcrInterval)
{
    // An interval of 40 adds 37600, and a shorter one adds more. Zero adds nothing, which also
    // avoids the division.
    return pcrInterval != 0 ? 1504000.0 / pcrInterval : 0.0;
}

} // namespace

NURVO_RESULT KyEncVidPars::Es2TpRate(int pcrInterval, int vidStd, int esRate, int& tpRate)
{
    if (esRate < 0 || pcrInterval < 0 || pcrInterval > 1000)
        return NURVO_E_INVALID_ARG;
    KyVidStdInfo info;
    if (EncVidStd::Info(vidStd, info) != NURVO_OK)
        return NURVO_E_INVALID_VIDSTD;
    const double fr = info.m_FrameRate;
    // Adds the overhead to the stream's rate and rounds up. With an interval of 40, 25 frames and
    // 7000000: 37600 + 7000000 + 36000 + 152173.9 + 8000 gives 7233774.
    const double r = std::ceil(PcrRate(pcrInterval) + esRate + 1440.0 * fr +
                               4.0 * esRate / 184.0 + 320.0 * fr);
    // Written as a negation so that a NaN is refused too. Converting a value beyond INT_MAX would
    // be undefined, and tpRate stays untouched on failure.
    if (!(r <= static_cast<double>(INT_MAX)))
        return NURVO_E_INVALID_ARG;
    tpRate = static_cast<int>(r);
    return NURVO_OK;
}

NURVO_RESULT KyEncVidPars::Tp2EsRate(int pcrInterval, int vidStd, int tpRate, int& esRate)
{
    if (pcrInterval < 0 || pcrInterval > 1000)
        return NURVO_E_INVALID_ARG;
    KyVidStdInfo info;
    if (NURVO_RESULT r = EncVidStd::Info(vidStd, info))
        return r;
    const double fr = info.m_FrameRate;
    // Undoes Es2TpRate: the fixed parts come off first, then 184/188 removes the proportional one.
    // 7233774 at 25 frames and an interval of 40 leaves 7152174, which gives 7000000 again.
    const double e =
        std::floor((tpRate - 1440.0 * fr - 320.0 * fr - PcrRate(pcrInterval)) * 184.0) / 188.0;
    // A total rate too small to cover the fixed parts ends here, with esRate unchanged.
    if (e < 0.0)
        return NURVO_E_INVALID_ARG;
    esRate = static_cast<int>(e);
    return NURVO_OK;
}

int KyEncVidPars::TpRate(int pcrInterval) const
{
    // The bitrate limits are skipped, so a total can be computed for a rate the level would
    // refuse. A negative bitrate is still caught by Es2TpRate and, like the other failures, gives
    // -1.
    if (CheckValidity(true) != KY_ENC_OK)
        return -1;
    int bitrate = 0;
    if (const KyEncVidParsH264* h = H264())
        bitrate = h->m_Bitrate;
    else if (const KyEncVidParsMp2V* m = Mp2V())
        bitrate = m->m_Bitrate;
    int tp = -1;
    if (Es2TpRate(pcrInterval, m_VidStd, bitrate, tp) != NURVO_OK)
        return -1;
    return tp;
}
