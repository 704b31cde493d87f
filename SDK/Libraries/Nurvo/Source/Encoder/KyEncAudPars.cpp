// Encoder parameters: audio services and their coding-standard parts.
#include "Hal/ModelTypes.h"
#include "Nurvo.h"

#include <cmath>

namespace {

// Holds the settings of one audio service, checks them and estimates the transport rate they need.
// A KyEncAudPars carries the common values and owns at most one part, which holds the settings of
// the chosen coding standard. SetAudEncStd builds and replaces that part and points its m_pOwner
// back at the service, since the part's own checks read bitrate, service type and sample rate
// there. KyEncAudPars::CheckValidity tests the common values first and then hands over to the
// part; TpRate gives a rate only for settings that pass. A failed check answers with the first
// error met, so the order of tests decides the code.
KyEncResult BitrateWindow(int b, int low, int high)
{
    if (b < low)
        return KY_ENC_E_AUDBITRATETOOLOW;
    if (b > high)
        return KY_ENC_E_AUDBITRATETOOHIGH;
    return KY_ENC_OK;
}

} // namespace

//.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-
// AAC

KyEncAudParsAac::KyEncAudParsAac(int encType) : KyEncAudParsStdBase(encType)
{
    // The qualified name binds the call to this class, as virtual dispatch in a constructor would
    // not reach a derived override anyway.
    KyEncAudParsAac::SetDefaultPars();
}

NURVO_RESULT KyEncAudParsAac::SetDefaultPars()
{
    m_ContainerFormat = CF_ADTS;
    m_Profile = AAC_LC;
    m_Crc = false;
    m_Version = AAC_MP4;
    m_LowLoad = false;
    return NURVO_OK;
}

bool KyEncAudParsAac::operator==(const KyEncAudParsAac& o) const
{
    return m_ContainerFormat == o.m_ContainerFormat && m_Profile == o.m_Profile &&
           m_Crc == o.m_Crc && m_Version == o.m_Version && m_LowLoad == o.m_LowLoad;
}

// The enumerations are checked even for a part without an owner; the bitrate window needs the
// owner and is skipped without one.
KyEncResult KyEncAudParsAac::CheckValidity() const
{
    if (!IsEncTypeValid())
        return KY_ENC_E_INV_TYPE;
    // The range tests rely on the order of the enumerators. LATM together with AAC_MP2 is refused
    // although each value is valid alone.
    if (m_ContainerFormat < CF_ADTS || m_ContainerFormat > CF_LATM || m_Profile < AAC_LC ||
        m_Profile > AAC_HEv2 || m_Version < AAC_MP4 || m_Version > AAC_MP2 ||
        (m_ContainerFormat == CF_LATM && m_Version == AAC_MP2))
        return KY_ENC_E_INV_AACPAR;
    if (m_pOwner == nullptr)
        return KY_ENC_OK;
    const int b = m_pOwner->m_Bitrate;
    const KyEncAudPars::AudServiceType t = m_pOwner->m_AudServiceType;
    if (t == KyEncAudPars::SVC_PASSTHROUGH)
        return KY_ENC_OK;
    const bool mono = t == KyEncAudPars::SVC_MONO;
    const bool surround = t == KyEncAudPars::SVC_SURROUND_5_1;
    // The window depends on profile and service type together. A mono service at 128000 passes as
    // AAC_LC, whose limit is 192000, but is too high as AAC_HE, whose limit is 96000.
    switch (m_Profile)
    {
    case AAC_LC:
        return BitrateWindow(b, surround ? 96000 : 32000,
                             surround ? 640000 : (mono ? 192000 : 384000));
    case AAC_HE:
        return BitrateWindow(b, surround ? 96000 : 32000,
                             surround ? 640000 : (mono ? 96000 : 192000));
    // The range test above leaves only the remaining profile here. It takes stereo and dual mono,
    // from 32000 to 96000, and no mono or surround.
    default:
        if (mono || surround)
            return KY_ENC_E_INV_AUDSVCCONFIG;
        return BitrateWindow(b, 32000, 96000);
    }
}

//.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-
// AC-3

KyEncAudParsAc3::KyEncAudParsAc3(int encType) : KyEncAudParsStdBase(encType)
{
    KyEncAudParsAc3::SetDefaultPars();
}

NURVO_RESULT KyEncAudParsAc3::SetDefaultPars()
{
    m_LfeOn = true;
    m_LfeLpfOn = true;
    m_DynRangeCtrl1 = false;
    m_DynRangeCtrl2 = false;
    m_SurDelay = false;
    m_DialNorm = 23;
    m_HpFOn = true;
    m_CompChar = 1;
    m_DComp = 1;
    m_D2Comp = 1;
    m_CComp = 1;
    m_C2Comp = 1;
    m_RfPremphOn = false;
    m_BwLpfOn = false;
    m_Sur90On = false;
    m_XbsiE = true;
    m_DHeadPhonMod = 0;
    m_AdConvTyp = 0;
    m_MixLevel = 25;
    m_CopyrightB = true;
    m_OrigBs = true;
    m_BsMod = 0;
    m_RoomTyp = 0;
    m_DSurMod = 0;
    m_AdvDrc = false;
    m_CMixLev = 0;
    m_SurMixLev = 0;
    m_DMixMod = 0;
    m_LtrtCMixLev = 4;
    m_LtrtSurMixLev = 4;
    m_LoroCMixLev = 4;
    m_LoroSurMixLev = 4;
    m_DSurExMod = 0;
    m_SurAtton = false;
    m_AudProdIE = false;
    return NURVO_OK;
}

// Compares the settings alone, not the owner, so parts of two different services can be equal. A
// new field must be added here, in SetDefaultPars and, if it has a range, in CheckValidity.
bool KyEncAudParsAc3::operator==(const KyEncAudParsAc3& o) const
{
    return m_LfeOn == o.m_LfeOn && m_LfeLpfOn == o.m_LfeLpfOn &&
           m_DynRangeCtrl1 == o.m_DynRangeCtrl1 && m_DynRangeCtrl2 == o.m_DynRangeCtrl2 &&
           m_SurDelay == o.m_SurDelay && m_DialNorm == o.m_DialNorm && m_HpFOn == o.m_HpFOn &&
           m_CompChar == o.m_CompChar && m_DComp == o.m_DComp && m_D2Comp == o.m_D2Comp &&
           m_CComp == o.m_CComp && m_C2Comp == o.m_C2Comp && m_RfPremphOn == o.m_RfPremphOn &&
           m_BwLpfOn == o.m_BwLpfOn && m_Sur90On == o.m_Sur90On && m_XbsiE == o.m_XbsiE &&
           m_DHeadPhonMod == o.m_DHeadPhonMod && m_AdConvTyp == o.m_AdConvTyp &&
           m_MixLevel == o.m_MixLevel && m_CopyrightB == o.m_CopyrightB &&
           m_OrigBs == o.m_OrigBs && m_BsMod == o.m_BsMod && m_RoomTyp == o.m_RoomTyp &&
           m_DSurMod == o.m_DSurMod && m_AdvDrc == o.m_AdvDrc && m_CMixLev == o.m_CMixLev &&
           m_SurMixLev == o.m_SurMixLev && m_DMixMod == o.m_DMixMod &&
           m_LtrtCMixLev == o.m_LtrtCMixLev && m_LtrtSurMixLev == o.m_LtrtSurMixLev &&
           m_LoroCMixLev == o.m_LoroCMixLev && m_LoroSurMixLev == o.m_LoroSurMixLev &&
           m_DSurExMod == o.m_DSurExMod && m_SurAtton == o.m_SurAtton &&
           m_AudProdIE == o.m_AudProdIE;
}

// Tests run from encoder type over sample rate and bitrate to the metadata. The metadata ranges
// apply without an owner and for passthrough too, unlike the bitrate window.
KyEncResult KyEncAudParsAc3::CheckValidity() const
{
    if (!IsEncTypeValid())
        return KY_ENC_E_INV_TYPE;
    if (m_pOwner != nullptr)
    {
        if (m_pOwner->m_SampleRate != 48000)
            return KY_ENC_E_INV_AUDSAMPLERATE;
        const int b = m_pOwner->m_Bitrate;
        // The lower limit depends on the service type while the upper one stays 640000. Stereo and
        // dual mono keep 96000, and -1 marks passthrough, for which no window applies.
        int low = 96000;
        switch (m_pOwner->m_AudServiceType)
        {
        case KyEncAudPars::SVC_MONO: low = 56000; break;
        case KyEncAudPars::SVC_SURROUND_5_1: low = 224000; break;
        case KyEncAudPars::SVC_PASSTHROUGH: low = -1; break;
        default: break;
        }
        // The result is used as a condition, which works because KY_ENC_OK is zero and converts to
        // false.
        if (low >= 0)
            if (KyEncResult r = BitrateWindow(b, low, 640000))
                return r;
    }
    auto in = [](int v, int lo, int hi) { return v >= lo && v <= hi; };
    // The two surround mix levels start at 3, while the centre mix levels start at 0. The values
    // from SetDefaultPars lie inside all of these ranges.
    if (!in(m_DialNorm, 1, 31) || !in(m_CompChar, 0, 5) || !in(m_DComp, 0, 7) ||
        !in(m_D2Comp, 0, 7) || !in(m_CComp, 0, 7) || !in(m_C2Comp, 0, 7) ||
        !in(m_DHeadPhonMod, 0, 3) || !in(m_AdConvTyp, 0, 1) || !in(m_MixLevel, 0, 31) ||
        !in(m_BsMod, 0, 7) || !in(m_RoomTyp, 0, 2) || !in(m_DSurMod, 0, 3) ||
        !in(m_CMixLev, 0, 3) || !in(m_SurMixLev, 0, 3) || !in(m_DMixMod, 0, 3) ||
        !in(m_LtrtCMixLev, 0, 8) || !in(m_LtrtSurMixLev, 3, 8) || !in(m_LoroCMixLev, 0, 8) ||
        !in(m_LoroSurMixLev, 3, 8) || !in(m_DSurExMod, 0, 2))
        return KY_ENC_E_INV_DOLBYMETADATA;
    return KY_ENC_OK;
}

//.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-
// MPEG-1 layer II and PCM

KyEncAudParsMp1LII::KyEncAudParsMp1LII(int encType) : KyEncAudParsStdBase(encType)
{
    KyEncAudParsMp1LII::SetDefaultPars();
}

NURVO_RESULT KyEncAudParsMp1LII::SetDefaultPars()
{
    m_Crc = false;
    return NURVO_OK;
}

// Only the bitrate depends on the service type here; surround is refused whatever the bitrate.
KyEncResult KyEncAudParsMp1LII::CheckValidity() const
{
    if (!IsEncTypeValid())
        return KY_ENC_E_INV_TYPE;
    if (m_pOwner == nullptr)
        return KY_ENC_OK;
    const int b = m_pOwner->m_Bitrate;
    switch (m_pOwner->m_AudServiceType)
    {
    case KyEncAudPars::SVC_SURROUND_5_1:
        return KY_ENC_E_INV_AUDSVCTYPE;
    case KyEncAudPars::SVC_MONO:
        return BitrateWindow(b, 32000, 192000);
    case KyEncAudPars::SVC_STEREO:
        // Stereo takes 64000 as a single value below its window. 80000 is therefore too low for
        // stereo, though the mono window accepts it.
        return b == 64000 ? KY_ENC_OK : BitrateWindow(b, 96000, 384000);
    case KyEncAudPars::SVC_DUAL_MONO:
        return BitrateWindow(b, 96000, 384000);
    default:
        return KY_ENC_OK;
    }
}

KyEncAudParsPcm::KyEncAudParsPcm(int encType) : KyEncAudParsStdBase(encType)
{
    KyEncAudParsPcm::SetDefaultPars();
}

// The bitrate of PCM follows from the sample format, so it is written into the owner: 40 * 48000 =
// 1920000, the value CheckValidity expects for 16 bits. SetAudEncStd sets the owner only after
// construction, so the bitrate is written when KyEncAudPars::SetDefaultPars calls this again.
NURVO_RESULT KyEncAudParsPcm::SetDefaultPars()
{
    m_BitPerSample = 16;
    if (m_pOwner != nullptr)
        m_pOwner->m_Bitrate = 40 * m_pOwner->m_SampleRate;
    return NURVO_OK;
}

KyEncResult KyEncAudParsPcm::CheckValidity() const
{
    if (!IsEncTypeValid())
        return KY_ENC_E_INV_TYPE;
    if (m_pOwner != nullptr && m_pOwner->m_AudServiceType != KyEncAudPars::SVC_STEREO)
        return KY_ENC_E_INV_AUDSVCCONFIG;
    if (m_BitPerSample != 16 && m_BitPerSample != 20 && m_BitPerSample != 24)
        return KY_ENC_E_INV_BITPERSAMPLE;
    // Each sample counts 4 bits more than its size, for two channels: at 48000 this gives 1920000
    // for 16 bits, 2304000 for 20 and 2688000 for 24. The product is formed in long long so that a
    // large sample rate cannot overflow an int.
    if (m_pOwner != nullptr &&
        static_cast<long long>(m_pOwner->m_Bitrate) !=
            static_cast<long long>(m_BitPerSample + 4) * m_pOwner->m_SampleRate * 2)
        return KY_ENC_E_INV_BITRATE_PCM;
    return KY_ENC_OK;
}

//.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-
// One audio service

namespace {

// Clones a part by its dynamic type. A null part fails every cast and gives null, which is how a
// service without a part is copied. A new part class needs a branch here, or copies of a service
// would lose it.
KyEncAudParsStdBase* CopyPart(const KyEncAudParsStdBase* part)
{
    if (const auto* p = dynamic_cast<const KyEncAudParsAac*>(part))
        return new KyEncAudParsAac(*p);
    if (const auto* p = dynamic_cast<const KyEncAudParsAc3*>(part))
        return new KyEncAudParsAc3(*p);
    if (const auto* p = dynamic_cast<const KyEncAudParsMp1LII*>(part))
        return new KyEncAudParsMp1LII(*p);
    if (const auto* p = dynamic_cast<const KyEncAudParsPcm*>(part))
        return new KyEncAudParsPcm(*p);
    return nullptr;
}

} // namespace

KyEncAudPars::KyEncAudPars(int encType)
    : KyEncParsBase(encType), m_Enable(false), m_AudEncStd(KY_AUDENCSTD_UNKNOWN),
      m_pStdPars(nullptr)
{
    SetDefaultCommonPars(KY_AUDENCSTD_UNKNOWN);
}

// The part pointer must be null before the assignment, because operator= deletes whatever it
// holds.
KyEncAudPars::KyEncAudPars(const KyEncAudPars& other) : KyEncParsBase(other), m_pStdPars(nullptr)
{
    *this = other;
}

// Makes a deep copy: each service owns its own part, so that the two destructors never delete the
// same one. A new member has to be added by hand here and in operator==.
KyEncAudPars& KyEncAudPars::operator=(const KyEncAudPars& other)
{
    // Without this test, a self-assignment would delete the part and then try to copy it.
    if (this == &other)
        return *this;
    m_EncType = other.m_EncType;
    m_Enable = other.m_Enable;
    m_AudChans = other.m_AudChans;
    m_Bitrate = other.m_Bitrate;
    m_Delay = other.m_Delay;
    m_SampleRate = other.m_SampleRate;
    m_AlignedPes = other.m_AlignedPes;
    m_VolumeAdjust = other.m_VolumeAdjust;
    m_VolumeAdjustdB = other.m_VolumeAdjustdB;
    m_AudEncStd = other.m_AudEncStd;
    m_AudServiceType = other.m_AudServiceType;
    delete m_pStdPars;
    m_pStdPars = CopyPart(other.m_pStdPars);
    // The part must ask this service, not the source, for bitrate and service type when it is
    // checked.
    if (m_pStdPars != nullptr)
        m_pStdPars->m_pOwner = this;
    return *this;
}

KyEncAudPars::~KyEncAudPars()
{
    delete m_pStdPars;
}

// Compares the common values and then the parts through the typed accessors. The encoder type
// takes no part, and m_VolumeAdjustdB counts even while the adjustment is off.
bool KyEncAudPars::operator==(const KyEncAudPars& o) const
{
    if (m_Enable != o.m_Enable || m_AlignedPes != o.m_AlignedPes || m_AudChans != o.m_AudChans ||
        m_AudEncStd != o.m_AudEncStd || m_Bitrate != o.m_Bitrate || m_Delay != o.m_Delay ||
        m_SampleRate != o.m_SampleRate || m_AudServiceType != o.m_AudServiceType ||
        m_VolumeAdjust != o.m_VolumeAdjust || m_VolumeAdjustdB != o.m_VolumeAdjustdB)
        return false;
    // With at least one pointer null, they are equal only if both are null.
    if (m_pStdPars == nullptr || o.m_pStdPars == nullptr)
        return m_pStdPars == o.m_pStdPars;
    if (Aac() != nullptr && o.Aac() != nullptr)
        return *Aac() == *o.Aac();
    if (Ac3() != nullptr && o.Ac3() != nullptr)
        return *Ac3() == *o.Ac3();
    if (Mp1LII() != nullptr && o.Mp1LII() != nullptr)
        return *Mp1LII() == *o.Mp1LII();
    if (Pcm() != nullptr && o.Pcm() != nullptr)
        return *Pcm() == *o.Pcm();
    // Reached when both parts exist but do not both match the standard, for instance after
    // m_AudEncStd was written directly.
    return false;
}

// Like the other three accessors, answers null unless both the standard and the part's real class
// match, so callers must test the result. The pointer is not const: the part can be changed even
// through a const service.
KyEncAudParsAac* KyEncAudPars::Aac() const
{
    return m_AudEncStd == KY_AUDENCSTD_AAC ? dynamic_cast<KyEncAudParsAac*>(m_pStdPars) : nullptr;
}

KyEncAudParsAc3* KyEncAudPars::Ac3() const
{
    return m_AudEncStd == KY_AUDENCSTD_AC3 ? dynamic_cast<KyEncAudParsAc3*>(m_pStdPars) : nullptr;
}

KyEncAudParsMp1LII* KyEncAudPars::Mp1LII() const
{
    return m_AudEncStd == KY_AUDENCSTD_MP1LII ? dynamic_cast<KyEncAudParsMp1LII*>(m_pStdPars)
                                              : nullptr;
}

KyEncAudParsPcm* KyEncAudPars::Pcm() const
{
    return m_AudEncStd == KY_AUDENCSTD_PCM ? dynamic_cast<KyEncAudParsPcm*>(m_pStdPars) : nullptr;
}

// The part was built with an encoder type of its own, so a change has to reach both objects.
NURVO_RESULT KyEncAudPars::SetEncType(int encType)
{
    if (NURVO_RESULT r = KyEncParsBase::SetEncType(encType))
        return r;
    if (m_pStdPars != nullptr)
        return m_pStdPars->SetEncType(encType);
    return NURVO_OK;
}

// Leaves m_Enable, the standard and the part alone. The channel list ends up empty, so an enabled
// service fails CheckValidity until its channels are set.
NURVO_RESULT KyEncAudPars::SetDefaultCommonPars(KyAudEncStd)
{
    m_AlignedPes = true;
    m_Bitrate = 96000;
    m_Delay = 0;
    m_SampleRate = 48000;
    m_AudServiceType = SVC_STEREO;
    m_AudChans.clear();
    m_VolumeAdjust = false;
    m_VolumeAdjustdB = 0.0;
    return NURVO_OK;
}

// Arguments are checked before anything changes, so a refused call leaves the service as it was.
NURVO_RESULT KyEncAudPars::SetAudEncStd(KyAudEncStd std, AudServiceType type)
{
    if (std < KY_AUDENCSTD_AAC || std > KY_AUDENCSTD_PCM || type < SVC_DUAL_MONO ||
        type > SVC_SURROUND_5_1)
        return NURVO_E_INVALID_ARG;
    if ((std == KY_AUDENCSTD_DOLBY_E || std == KY_AUDENCSTD_EAC3) && type != SVC_PASSTHROUGH)
        return NURVO_E_PASSTHROUGH_ONLY;
    if (std == KY_AUDENCSTD_PCM && type == SVC_PASSTHROUGH)
        return NURVO_E_PASSTHROUGH_INV;
    // Must be read before m_AudServiceType is overwritten, as the part is rebuilt when passthrough
    // is entered or left.
    const bool wasPassthrough = m_AudServiceType == SVC_PASSTHROUGH;
    if (type != m_AudServiceType)
    {
        // A new service type resets the bitrate to one that AAC and AC-3 accept for it. Setting
        // the same type again keeps the caller's bitrate.
        m_AudServiceType = type;
        m_Bitrate = type == SVC_SURROUND_5_1 ? 256000 : 96000;
    }
    const bool isPassthrough = type == SVC_PASSTHROUGH;
    // Going from AAC stereo to AAC mono keeps the part and its settings; another standard discards
    // them.
    if (std != m_AudEncStd || isPassthrough != wasPassthrough)
    {
        delete m_pStdPars;
        m_pStdPars = nullptr;
        m_AudEncStd = std;
        // Passthrough gets no part: the accessors answer null and CheckValidity ends with the
        // common tests.
        if (!isPassthrough)
        {
            switch (std)
            {
            case KY_AUDENCSTD_AAC: m_pStdPars = new KyEncAudParsAac(m_EncType); break;
            case KY_AUDENCSTD_AC3: m_pStdPars = new KyEncAudParsAc3(m_EncType); break;
            case KY_AUDENCSTD_MP1LII: m_pStdPars = new KyEncAudParsMp1LII(m_EncType); break;
            case KY_AUDENCSTD_PCM: m_pStdPars = new KyEncAudParsPcm(m_EncType); break;
            default: break;
            }
            if (m_pStdPars != nullptr)
                m_pStdPars->m_pOwner = this;
        }
        // Comes after the reset above, which would leave 96000; CheckValidity accepts no value but
        // 3000000 for this standard.
        if (std == KY_AUDENCSTD_DOLBY_E)
            m_Bitrate = 3000000;
    }
    return NURVO_OK;
}

// The common defaults go first because the later steps override them: SetAudEncStd raises the
// bitrate to 256000 for surround, and a PCM part computes its own.
NURVO_RESULT KyEncAudPars::SetDefaultPars(KyAudEncStd std, AudServiceType type)
{
    if (NURVO_RESULT r = SetDefaultCommonPars(std))
        return r;
    if (NURVO_RESULT r = SetAudEncStd(std, type))
        return r;
    if (m_pStdPars != nullptr)
        return m_pStdPars->SetDefaultPars();
    return NURVO_OK;
}

int KyEncAudPars::NumChannels(AudServiceType type)
{
    switch (type)
    {
    case SVC_MONO: return 1;
    case SVC_SURROUND_5_1: return 6;
    // Stereo, dual mono and passthrough all take two input channels.
    default: return 2;
    }
}

KyEncResult KyEncAudPars::CheckValidity(int sourcePort) const
{
    if (!IsEncTypeValid())
        return KY_ENC_E_INV_TYPE;
    // -1 stands for port 1, so the tighter channel rule for port 2 of model A does not apply then.
    if (sourcePort == -1)
        sourcePort = 1;
    if (sourcePort != 1 && sourcePort != 2)
        return KY_ENC_E_INV_SOURCEPORT;
    // A disabled service is valid whatever its other values are.
    if (!m_Enable)
        return KY_ENC_OK;
    if (m_AudEncStd < KY_AUDENCSTD_AAC || m_AudEncStd > KY_AUDENCSTD_PCM)
        return KY_ENC_E_INV_AUDENCSTD;
    const bool passthrough = m_AudServiceType == SVC_PASSTHROUGH;
    if (!passthrough)
    {
        if (m_AudEncStd == KY_AUDENCSTD_DOLBY_E || m_AudEncStd == KY_AUDENCSTD_EAC3)
            return KY_ENC_E_PASSTHROUGHONLY;
        if (m_AudServiceType < SVC_DUAL_MONO || m_AudServiceType > SVC_SURROUND_5_1)
            return KY_ENC_E_INV_AUDSVCTYPE;
    }
    const int count = NumChannels(m_AudServiceType);
    if (static_cast<int>(m_AudChans.size()) != count)
        return KY_ENC_E_INV_NUMCHANNELS;
    // On port 2 of model A the channels must be exactly 0, 1, 2 and so on: stereo takes {0, 1} but
    // not {2, 3}. Elsewhere, indexes 0 to 15 are allowed.
    const bool modelAPort2 = m_EncType == ModelTypes::ENCODER_MODEL_A && sourcePort == 2;
    for (int i = 0; i < count; ++i)
    {
        const int c = m_AudChans[i];
        if (c < 0 || c > (modelAPort2 ? 5 : 15) || (modelAPort2 && c != i))
            return KY_ENC_E_INV_AUDCHANIDX;
    }
    // The board feeds each slot pair of its capture units from one input
    // channel pair (2n, 2n + 1): the channels go in such pairs.
    for (int k = 0; k < count / 2; ++k)
        if (m_AudChans[2 * k] % 2 != 0 || m_AudChans[2 * k + 1] != m_AudChans[2 * k] + 1)
            return KY_ENC_E_INV_AUDCHANCONFIG;
    if (m_SampleRate != 48000)
        return KY_ENC_E_INV_AUDSAMPLERATE;
    const bool delayOk = m_Delay >= -100 && m_Delay <= 400;
    if (m_AudEncStd == KY_AUDENCSTD_DOLBY_E || passthrough)
    {
        // Passthrough other than Dolby E has two channels, so the upper limit is 2 * 1152000 +
        // 256000 = 2560000.
        if (m_AudEncStd == KY_AUDENCSTD_DOLBY_E ? m_Bitrate != 3000000
                                                : (m_Bitrate < 32000 ||
                                                   m_Bitrate > count * 1152000 + 256000))
            return KY_ENC_E_INV_AUDBITRATE;
        if (!delayOk)
            return KY_ENC_E_INV_AUDDELAY;
        if (m_VolumeAdjust)
            return KY_ENC_E_INV_VOLUMEADJUST;
    }
    else
    {
        // PCM skips the table, since its rates, such as 1920000, are not in it; its part tests the
        // exact value. For the other standards, the part narrows the table further by service
        // type.
        if (m_AudEncStd != KY_AUDENCSTD_PCM)
        {
            static const int Rates[] = {32000,  48000,  56000,  64000,  80000,  96000,
                                        112000, 128000, 160000, 192000, 224000, 256000,
                                        320000, 384000, 448000, 512000, 576000, 640000};
            bool ok = false;
            for (int r : Rates)
                ok = ok || r == m_Bitrate;
            if (!ok)
                return KY_ENC_E_INV_AUDBITRATE;
        }
        if (!delayOk)
            return KY_ENC_E_INV_AUDDELAY;
        // Written as a negated range so that a NaN, which fails both comparisons, is refused as
        // well.
        if (m_VolumeAdjust && !(m_VolumeAdjustdB >= 0.0 && m_VolumeAdjustdB <= 24.0))
            return KY_ENC_E_INV_VOLUMEADJUST;
    }
    if (m_pStdPars != nullptr)
        return m_pStdPars->CheckValidity();
    return KY_ENC_OK;
}

// Adds 4 header bytes for every 184 payload bytes of a transport packet, and 1440 per PES packet
// if they are aligned. With 96000, aligned and 25 per second: 96000 + 2086.96 + 36000, rounded up
// to 134087. Invalid settings give -1, while a disabled service passes the check and still gets a
// rate.
int KyEncAudPars::TpRate(int pesPerSec) const
{
    if (CheckValidity(-1) != KY_ENC_OK)
        return -1;
    const double b = m_Bitrate;
    const double h = m_AlignedPes ? 1440.0 * pesPerSec : 0.0;
    return static_cast<int>(std::ceil(b + 4.0 * b / 184.0 + h));
}
