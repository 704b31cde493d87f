/*
 * Writes encoder parameter records to an XML document and reads them back. Tables give the names
 * of enumerations and video standards, macro lists generate a matching writer and reader for
 * records with plain members, and the remaining records have hand-written pairs. They share one
 * document, m_Doc, whose current position is state: a method enters an element, handles its
 * children and steps out again. Readers write straight into the caller's record and absent
 * optional elements leave its values alone, so types and coding standards are set before the
 * values that override their defaults.
 */
#include "Encoder/KyEncParsXml.h"

// An element name made once: the document operations take wide strings, and
// names longer than the short-string buffer would otherwise be allocated on
// every call.
#define NURVO_NAME(literal)                                                                        \
    ([]() -> const std::wstring& {                                                                 \
        static const std::wstring name(literal);                                                   \
        return name;                                                                               \
    }())

namespace {

// The position of a name in its list is the enumeration value, so the order must follow the
// enumeration and a new name cannot be put in the middle alone. The count is taken from the array
// itself. The last name doubles as the fallback for values and texts that match nothing, so
// appending a name changes that fallback too.
#define NURVO_NAMES(var, ...)                                                                      \
    const wchar_t* const var##List[] = {__VA_ARGS__};                                             \
    const KyEncParsXml::Names var = {var##List, static_cast<int>(sizeof(var##List) / sizeof(var##List[0]))}

NURVO_NAMES(AacFmt, L"CF_ADTS", L"CF_LATM");
NURVO_NAMES(AacProfile, L"AAC_LC", L"AAC_HE", L"AAC_HEv2");
NURVO_NAMES(AacVersion, L"AAC_MP4", L"AAC_MP2");
NURVO_NAMES(AfdBarMode, L"AFDBAR_NONE", L"AFDBAR_WHENNEEDED", L"AFDBAR_ALWAYS");
NURVO_NAMES(AudServiceType, L"SVC_DUAL_MONO", L"SVC_MONO", L"SVC_PASSTHROUGH", L"SVC_STEREO",
            L"SVC_SURROUND_5_1");
NURVO_NAMES(CcMode, L"CC_DISABLE", L"CC_ALL", L"CC_608B", L"CC_608B_FLD1", L"CC_608B_FLD2", L"CC_708B");
NURVO_NAMES(CcSource, L"CS_NONE", L"CS_VANC", L"CS_WAVEFORM", L"CS_ALL");
NURVO_NAMES(CodingMode, L"CM_AUTO", L"CM_FRAME", L"CM_FIELD", L"CM_MBAFF");
NURVO_NAMES(AudEncStd, L"KY_AUDENCSTD_UNKNOWN", L"KY_AUDENCSTD_AAC", L"KY_AUDENCSTD_AC3",
            L"KY_AUDENCSTD_DOLBY_E", L"KY_AUDENCSTD_EAC3", L"KY_AUDENCSTD_MP1LII", L"KY_AUDENCSTD_PCM");
NURVO_NAMES(AspectRatio, L"KY_AR_UNKNOWN", L"KY_AR_4_3", L"KY_AR_16_9", L"KY_AR_14_9");
NURVO_NAMES(VidEncStd, L"KY_VIDENCSTD_UNKNOWN", L"KY_VIDENCSTD_MP2V", L"KY_VIDENCSTD_H264",
            L"KY_VIDENCSTD_H265");
NURVO_NAMES(H264Level, L"LEVEL_AUTO", L"LEVEL_1", L"LEVEL_1_1", L"LEVEL_1_2", L"LEVEL_1_3", L"LEVEL_2",
            L"LEVEL_2_1", L"LEVEL_2_2", L"LEVEL_3", L"LEVEL_3_1", L"LEVEL_3_2", L"LEVEL_4", L"LEVEL_4_1",
            L"LEVEL_4_2", L"LEVEL_5", L"LEVEL_5_1");
NURVO_NAMES(H264Profile, L"PROFILE_CONSTRAINED_BASE", L"PROFILE_MAIN", L"PROFILE_HIGH",
            L"PROFILE_AVCI50", L"PROFILE_AVCI100");
NURVO_NAMES(InpLossImage, L"IL_BLACKFRAME", L"IL_COLORBARS");
NURVO_NAMES(IntraVlcFormat, L"IV_ALTERNATE", L"IV_MPEG1");
NURVO_NAMES(Mp2VLevel, L"LEVEL_AUTO", L"LEVEL_HIGH", L"LEVEL_HIGH1440", L"LEVEL_MAIN");
NURVO_NAMES(Mp2VProfile, L"PROFILE_SIMPLE", L"PROFILE_MAIN", L"PROFILE_HIGH", L"PROFILE_422P");
NURVO_NAMES(QScaleType, L"QS_LINEAR", L"QS_NONLINEAR");
NURVO_NAMES(UvSampling, L"UV_420", L"UV_422");
NURVO_NAMES(VbiFormat, L"VBI_MSB", L"VBI_LSB");

#undef NURVO_NAMES

// The codes have gaps (-1, then 50 to 89, then 1000 to 1002), so this table is searched by code or
// by name instead of being indexed.
const struct
{
    int m_Code;
    const wchar_t* m_pName;
} VidStdNames[] = {
    {-1, L"NURVO_VIDSTD_UNKNOWN"},
    {50, L"NURVO_VIDSTD_2160P50"},       {51, L"NURVO_VIDSTD_2160P50B"},
    {52, L"NURVO_VIDSTD_2160P59_94"},    {53, L"NURVO_VIDSTD_2160P59_94B"},
    {54, L"NURVO_VIDSTD_2160P60"},       {55, L"NURVO_VIDSTD_2160P60B"},
    {56, L"NURVO_VIDSTD_1080P50"},       {57, L"NURVO_VIDSTD_1080P50B"},
    {58, L"NURVO_VIDSTD_1080P59_94"},    {59, L"NURVO_VIDSTD_1080P59_94B"},
    {60, L"NURVO_VIDSTD_1080P60"},       {61, L"NURVO_VIDSTD_1080P60B"},
    {62, L"NURVO_VIDSTD_2160P23_98"},    {63, L"NURVO_VIDSTD_2160P24"},
    {64, L"NURVO_VIDSTD_2160P25"},       {65, L"NURVO_VIDSTD_2160P29_97"},
    {66, L"NURVO_VIDSTD_2160P30"},       {67, L"NURVO_VIDSTD_1080I50"},
    {68, L"NURVO_VIDSTD_1080I59_94"},    {69, L"NURVO_VIDSTD_1080I60"},
    {70, L"NURVO_VIDSTD_1080P23_98"},    {71, L"NURVO_VIDSTD_1080P24"},
    {72, L"NURVO_VIDSTD_1080P25"},       {73, L"NURVO_VIDSTD_1080P29_97"},
    {74, L"NURVO_VIDSTD_1080P30"},       {75, L"NURVO_VIDSTD_1080PSF23_98"},
    {76, L"NURVO_VIDSTD_1080PSF24"},     {77, L"NURVO_VIDSTD_1080PSF25"},
    {78, L"NURVO_VIDSTD_1080PSF29_97"},  {79, L"NURVO_VIDSTD_1080PSF30"},
    {80, L"NURVO_VIDSTD_720P23_98"},     {81, L"NURVO_VIDSTD_720P24"},
    {82, L"NURVO_VIDSTD_720P25"},        {83, L"NURVO_VIDSTD_720P29_97"},
    {84, L"NURVO_VIDSTD_720P30"},        {85, L"NURVO_VIDSTD_720P50"},
    {86, L"NURVO_VIDSTD_720P59_94"},     {87, L"NURVO_VIDSTD_720P60"},
    {88, L"NURVO_VIDSTD_525I59_94"},     {89, L"NURVO_VIDSTD_625I50"},
    {1000, L"NURVO_VIDSTD_480P59_94"},   {1001, L"NURVO_VIDSTD_525P59_94"},
    {1002, L"NURVO_VIDSTD_625P50"},
};

} // namespace

//.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-
// Scalars, enumerations and video standards

std::wstring KyEncParsXml::EnumToStr(const Names& names, int value)
{
    // A value outside the table yields the last name: 9 in CcMode is written as CC_708B.
    return names.m_pNames[value >= 0 && value < names.m_Count ? value : names.m_Count - 1];
}

int KyEncParsXml::EnumFromStr(const Names& names, const std::wstring& text)
{
    // The last name need not be compared, because it is also the result when nothing matches. An
    // unknown CcMode text gives 5, and so does CC_708B.
    for (int i = 0; i < names.m_Count - 1; ++i)
        if (text == names.m_pNames[i])
            return i;
    return names.m_Count - 1;
}

std::wstring KyEncParsXml::NurvoVidStdToStr(int vidStd)
{
    for (const auto& row : VidStdNames)
        if (row.m_Code == vidStd)
            return row.m_pName;
    // A code missing from the table is written under this name, so it comes back as 73 when the
    // document is read.
    return L"NURVO_VIDSTD_1080P29_97";
}

void KyEncParsXml::NurvoVidStdFromStr(const std::wstring& text, int& vidStd)
{
    // Set first as the result for a text that matches no row. The fallback differs from the one
    // used when writing.
    vidStd = NURVO_VIDSTD_625P50;
    for (const auto& row : VidStdNames)
        if (text == row.m_pName)
            vidStd = row.m_Code;
}

void KyEncParsXml::Int(const std::wstring& name, int& v)
{
    // A missing element leaves v untouched. The readers rely on this to keep defaults for whatever
    // a document omits; Bool works the same way.
    if (Find(name))
        IntFromStr(m_Doc.ElemText(), v);
}

void KyEncParsXml::Bool(const std::wstring& name, bool& v)
{
    if (Find(name))
        BoolFromStr(m_Doc.ElemText(), v);
}

int KyEncParsXml::Count(const std::wstring& name)
{
    // Counting moves the document position, so it is saved and restored. Callers can then read the
    // first counted element next. The search starts at the current position, so it does not count
    // elements already passed.
    m_Doc.SavePos();
    int n = 0;
    while (m_Doc.FindElem(name))
        ++n;
    m_Doc.RestorePos();
    return n;
}

//.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-
// Documents

NURVO_RESULT KyEncParsXml::KyEncParsToXml(KyEncPars& p, const std::wstring& root, std::wstring& xml)
{
    xml.clear();
    m_Doc.NewDoc();
    m_Doc.AddElem(root);
    m_Doc.IntoElem();
    // The type goes first because the reader needs it to set up the sub-records before it fills
    // them.
    AddInt(NURVO_NAME(L"EncType"), p.m_EncType);
    AddInt(NURVO_NAME(L"SourcePort"), p.m_SourcePort);
    KyEncMuxParsToXml(NURVO_NAME(L"MuxPars"), p.m_MuxPars);
    KyEncVidParsToXml(NURVO_NAME(L"VidPars"), p.m_VidPars);
    KyEncAncParsToXml(NURVO_NAME(L"AncPars"), p.m_AncPars);
    // The AudPars elements carry no index. Their order alone ties each one to its service, and
    // through that to the AudEsPars entry at the same place.
    for (KyEncAudPars& a : p.m_AudPars)
        KyEncAudParsToXml(NURVO_NAME(L"AudPars"), a);
    m_Doc.OutOfElem();
    xml = m_Doc.GetDoc();
    return NURVO_OK;
}

NURVO_RESULT KyEncParsXml::KyEncParsFromXml(const std::wstring& xml, const std::wstring& root,
                                            KyEncPars& p)
{
    if (!m_Doc.SetDoc(xml))
        return NURVO_E_XML_SYNTAX;
    if (!m_Doc.FindElem(root))
        return NURVO_E_XML_ELEM;
    m_Doc.IntoElem();
    NURVO_RESULT result = NURVO_OK;
    // Stays -1 when the document has no EncType element, and SetEncType then decides what to do
    // with it.
    int type = -1;
    Int(NURVO_NAME(L"EncType"), type);
    // Results from 4096 up stop the reading, while lower ones let it continue. SetEncType has to
    // come before the rest: for a new type it resizes the audio list and resets the services,
    // which would wipe out values already read.
    if ((result = p.SetEncType(type)) >= 4096)
        return m_Doc.OutOfElem(), result;
    Int(NURVO_NAME(L"SourcePort"), p.m_SourcePort);
    // The comma expression steps out of the root element before the result is returned.
    // Sub-records read before the failing one keep their new values.
    if ((result = KyEncMuxParsFromXml(NURVO_NAME(L"MuxPars"), p.m_MuxPars)) >= 4096 ||
        (result = KyEncVidParsFromXml(NURVO_NAME(L"VidPars"), p.m_VidPars)) >= 4096 ||
        (result = KyEncAncParsFromXml(NURVO_NAME(L"AncPars"), p.m_AncPars)) >= 4096)
        return m_Doc.OutOfElem(), result;
    // The smaller number wins: ten elements for eight services fill the eight and ignore two,
    // while three elements fill services 0 to 2 and leave the others as SetEncType left them.
    const int n = std::min(Count(NURVO_NAME(L"AudPars")), p.NumAudPars());
    for (int i = 0; i < n; ++i)
        if ((result = KyEncAudParsFromXml(NURVO_NAME(L"AudPars"), p.m_AudPars[static_cast<size_t>(i)])) >= 4096)
            return m_Doc.OutOfElem(), result;
    m_Doc.OutOfElem();
    return NURVO_OK;
}

NURVO_RESULT KyEncParsXml::KyEncAudParsToXml(KyEncAudPars& p, const std::wstring& root, std::wstring& xml)
{
    xml.clear();
    m_Doc.NewDoc();
    // Here the service element is itself the root, so nothing wraps it. The call picks the
    // overload that appends to the current document.
    KyEncAudParsToXml(root, p);
    xml = m_Doc.GetDoc();
    return NURVO_OK;
}

NURVO_RESULT KyEncParsXml::KyEncAudParsFromXml(const std::wstring& xml, const std::wstring& root,
                                               KyEncAudPars& p)
{
    if (!m_Doc.SetDoc(xml))
        return NURVO_E_XML_SYNTAX;
    // The root is not entered first, because the overload called here looks for the service
    // element by name and enters it itself.
    return KyEncAudParsFromXml(root, p);
}

//.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-
// Records whose children are plain members: one list each serves the writer
// and the reader. B boolean, I integer, E enumeration with its names.

#define NURVO_ES_PARS(B, I, E) I(Pid) I(StreamId)
// Each entry supplies both the member and the element name: I(GopSize) stands for m_GopSize and
// the element GopSize. Renaming a member therefore changes the document format. In E(Level,
// H264Level) the second word is the name table.
#define NURVO_H264_PARS(B, I, E)                                                                   \
    E(Profile, H264Profile) E(Level, H264Level) I(Bitrate) I(VbvDelayMax) B(ClosedGop) I(GopSize)  \
    I(GopNumBPictures) B(Transform8x8) B(Cabac) B(AdaptiveQuantization) B(ChromaScalingList)       \
    E(CodingMode, CodingMode) I(IdrFrequency) B(IntraScoreAvg) I(QuantizationTable)                \
    B(WeightedPrediction)
// Profile and Level have the same element names as in the H.264 list but use other tables, so the
// coding standard must be known before such a record is read.
#define NURVO_MP2V_PARS(B, I, E)                                                                   \
    E(Profile, Mp2VProfile) E(Level, Mp2VLevel) I(Bitrate) I(VbvDelayMax) B(ClosedGop) I(GopSize)  \
    I(GopNumBPictures) B(AlternateScan) I(IntraDcPrecision) E(IntraVlcFmt, IntraVlcFormat)         \
    E(QScaleType, QScaleType) B(LowDelayFlag) B(AdaptiveQuantization) I(IdrFrequency)              \
    I(QuantizationTable)
#define NURVO_AAC_PARS(B, I, E)                                                                    \
    E(ContainerFormat, AacFmt) E(Profile, AacProfile) B(Crc) E(Version, AacVersion) B(LowLoad)
#define NURVO_AC3_PARS(B, I, E)                                                                    \
    B(LfeOn) B(LfeLpfOn) B(DynRangeCtrl1) B(DynRangeCtrl2) B(SurDelay) I(DialNorm) B(HpFOn)        \
    I(CompChar) I(DComp) I(D2Comp) I(CComp) I(C2Comp) B(RfPremphOn) B(BwLpfOn) B(Sur90On) B(XbsiE) \
    I(DHeadPhonMod) I(AdConvTyp) I(MixLevel) B(CopyrightB) B(OrigBs) I(BsMod) I(RoomTyp) I(DSurMod) \
    B(AdvDrc) I(CMixLev) I(SurMixLev) I(DMixMod) I(LtrtCMixLev) I(LtrtSurMixLev) I(LoroCMixLev)   \
    I(LoroSurMixLev) I(DSurExMod) B(SurAtton) B(AudProdIE)
#define NURVO_MP1LII_PARS(B, I, E) B(Crc)
#define NURVO_PCM_PARS(B, I, E) I(BitPerSample)

// The writer forms. The # operator turns the member name into a string and ## puts the L in front,
// so NURVO_W_I(Pid) becomes AddInt with the wide name Pid and p.m_Pid. Both sets of forms expect
// the record to be called p.
#define NURVO_W_B(m) AddBool(NURVO_NAME(L## #m), p.m_##m);
#define NURVO_W_I(m) AddInt(NURVO_NAME(L## #m), p.m_##m);
#define NURVO_W_E(m, names) AddEnum(NURVO_NAME(L## #m), names, p.m_##m);
// The reader forms take the same arguments as the writer forms, which is what lets one list serve
// both directions.
#define NURVO_R_B(m) Bool(NURVO_NAME(L## #m), p.m_##m);
#define NURVO_R_I(m) Int(NURVO_NAME(L## #m), p.m_##m);
#define NURVO_R_E(m, names) Enum(NURVO_NAME(L## #m), names, p.m_##m);
// Expands a list twice, once with the writer forms and once with the reader forms, so the two
// cannot drift apart. The reader reports an error only when the record element itself is missing;
// a missing child leaves its member unchanged.
#define NURVO_XML_RECORD(Function, Type, LIST)                                                     \
    void KyEncParsXml::Function##ToXml(const std::wstring& name, Type& p)                          \
    {                                                                                              \
        m_Doc.AddElem(name);                                                                       \
        m_Doc.IntoElem();                                                                          \
        LIST(NURVO_W_B, NURVO_W_I, NURVO_W_E)                                                      \
        m_Doc.OutOfElem();                                                                         \
    }                                                                                              \
    NURVO_RESULT KyEncParsXml::Function##FromXml(const std::wstring& name, Type& p)                \
    {                                                                                              \
        if (!m_Doc.FindElem(name))                                                                 \
            return NURVO_E_XML_ELEM;                                                               \
        m_Doc.IntoElem();                                                                          \
        LIST(NURVO_R_B, NURVO_R_I, NURVO_R_E)                                                      \
        m_Doc.OutOfElem();                                                                         \
        return NURVO_OK;                                                                           \
    }

// A new record with plain members needs a list above and a line here. Records with nested,
// repeated or conditional elements are written by hand below.
NURVO_XML_RECORD(KyEncMuxParsEsPars, KyEncMuxPars::EsPars, NURVO_ES_PARS)
NURVO_XML_RECORD(KyEncVidParsH264, KyEncVidParsH264, NURVO_H264_PARS)
NURVO_XML_RECORD(KyEncVidParsMp2V, KyEncVidParsMp2V, NURVO_MP2V_PARS)
NURVO_XML_RECORD(KyEncAudParsAac, KyEncAudParsAac, NURVO_AAC_PARS)
NURVO_XML_RECORD(KyEncAudParsAc3, KyEncAudParsAc3, NURVO_AC3_PARS)
NURVO_XML_RECORD(KyEncAudParsMp1LII, KyEncAudParsMp1LII, NURVO_MP1LII_PARS)
NURVO_XML_RECORD(KyEncAudParsPcm, KyEncAudParsPcm, NURVO_PCM_PARS)

//.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-
// Multiplexer and ancillary data



void KyEncParsXml::KyEncMuxParsToXml(const std::wstring& name, KyEncMuxPars& p)
{
    m_Doc.AddElem(name);
    m_Doc.IntoElem();
    AddInt(NURVO_NAME(L"EncType"), p.m_EncType);
    AddInt(NURVO_NAME(L"Bitrate"), p.m_Bitrate);
    AddInt(NURVO_NAME(L"TsId"), p.m_TsId);
    AddInt(NURVO_NAME(L"PcrPid"), p.m_PcrPid);
    AddInt(NURVO_NAME(L"PmtPid"), p.m_PmtPid);
    KyEncMuxParsEsParsToXml(NURVO_NAME(L"VidEsPars"), p.m_VidEsPars);
    // One element per entry, in list order and unused entries included. Leaving one out would
    // shift the later entries to other services.
    for (KyEncMuxPars::EsPars& a : p.m_AudEsPars)
        KyEncMuxParsEsParsToXml(NURVO_NAME(L"AudEsPars"), a);
    AddInt(NURVO_NAME(L"PatInterval"), p.m_PatInterval);
    AddInt(NURVO_NAME(L"PmtInterval"), p.m_PmtInterval);
    AddInt(NURVO_NAME(L"PcrInterval"), p.m_PcrInterval);
    m_Doc.OutOfElem();
}

NURVO_RESULT KyEncParsXml::KyEncMuxParsFromXml(const std::wstring& name, KyEncMuxPars& p)
{
    // Only NURVO_OK counts as having entered the element. Other results return without OutOfElem,
    // whereas failures further down must step out first.
    NURVO_RESULT result = EnterTyped(name, p);
    if (result != NURVO_OK)
        return result;
    Int(NURVO_NAME(L"Bitrate"), p.m_Bitrate);
    Int(NURVO_NAME(L"TsId"), p.m_TsId);
    Int(NURVO_NAME(L"PcrPid"), p.m_PcrPid);
    Int(NURVO_NAME(L"PmtPid"), p.m_PmtPid);
    if ((result = KyEncMuxParsEsParsFromXml(NURVO_NAME(L"VidEsPars"), p.m_VidEsPars)) >= 4096)
        return m_Doc.OutOfElem(), result;
    // Capped by the size of the record. The result of each read below can be ignored, because
    // Count has just found that many elements from this position on.
    const int n = std::min(Count(NURVO_NAME(L"AudEsPars")), p.NumAudEsPars());
    for (int i = 0; i < n; ++i)
        KyEncMuxParsEsParsFromXml(NURVO_NAME(L"AudEsPars"), p.m_AudEsPars[static_cast<size_t>(i)]);
    Int(NURVO_NAME(L"PatInterval"), p.m_PatInterval);
    Int(NURVO_NAME(L"PmtInterval"), p.m_PmtInterval);
    Int(NURVO_NAME(L"PcrInterval"), p.m_PcrInterval);
    m_Doc.OutOfElem();
    return NURVO_OK;
}

void KyEncParsXml::KyEncAncParsToXml(const std::wstring& name, KyEncAncPars& p)
{
    m_Doc.AddElem(name);
    m_Doc.IntoElem();
    AddInt(NURVO_NAME(L"EncType"), p.m_EncType);
    // Enumerations are stored by name, so the document does not depend on their numeric values as
    // long as the tables are kept in step.
    AddEnum(NURVO_NAME(L"AfdBarMode"), AfdBarMode, p.m_AfdBarMode);
    AddEnum(NURVO_NAME(L"CcMode"), CcMode, p.m_CcMode);
    AddEnum(NURVO_NAME(L"CcSource"), CcSource, p.m_CcSource);
    AddEnum(NURVO_NAME(L"VbiFormat"), VbiFormat, p.m_VbiFormat);
    AddBool(NURVO_NAME(L"VideoIndex"), p.m_VideoIndex);
    AddBool(NURVO_NAME(L"Vitc"), p.m_Vitc);
    m_Doc.OutOfElem();
}

NURVO_RESULT KyEncParsXml::KyEncAncParsFromXml(const std::wstring& name, KyEncAncPars& p)
{
    if (NURVO_RESULT result = EnterTyped(name, p); result != NURVO_OK)
        return result;
    // EnterTyped has already dealt with the element and its type, so the fields below only replace
    // the values a document gives.
    Enum(NURVO_NAME(L"AfdBarMode"), AfdBarMode, p.m_AfdBarMode);
    Enum(NURVO_NAME(L"CcMode"), CcMode, p.m_CcMode);
    Enum(NURVO_NAME(L"CcSource"), CcSource, p.m_CcSource);
    Enum(NURVO_NAME(L"VbiFormat"), VbiFormat, p.m_VbiFormat);
    Bool(NURVO_NAME(L"VideoIndex"), p.m_VideoIndex);
    Bool(NURVO_NAME(L"Vitc"), p.m_Vitc);
    m_Doc.OutOfElem();
    return NURVO_OK;
}

//.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-
// Video





namespace {

// Profile and level of a "Pars" element read ahead, the position kept.
template <class P, class L>
NURVO_RESULT ProfileLevel(Markup& doc, const std::wstring& name, const KyEncParsXml::Names& profiles,
                          const KyEncParsXml::Names& levels, P& p, L& l)
{
    // The element is read here only to look ahead. Restoring the position also undoes IntoElem, so
    // there is no OutOfElem, and the full reader can find the same element again.
    doc.SavePos();
    // Remains the result unless both Profile and Level are found, since the defaults need the
    // pair.
    NURVO_RESULT result = NURVO_E_XML_ELEM;
    if (doc.FindElem(name))
    {
        doc.IntoElem();
        if (doc.FindElem(NURVO_NAME(L"Profile")))
        {
            p = static_cast<P>(KyEncParsXml::EnumFromStr(profiles, doc.ElemText()));
            // The search goes on from Profile, so Level is expected after it, which is the order
            // in which both lists write them.
            if (doc.FindElem(NURVO_NAME(L"Level")))
            {
                l = static_cast<L>(KyEncParsXml::EnumFromStr(levels, doc.ElemText()));
                result = NURVO_OK;
            }
        }
    }
    doc.RestorePos();
    return result;
}

} // namespace

NURVO_RESULT KyEncParsXml::H264ProfileLevelFromXml(const std::wstring& name,
                                                   KyEncVidParsH264::H264Profile& p,
                                                   KyEncVidParsH264::H264Level& l)
{
    // H264Profile and H264Level are the name tables of this file here. The enumerations with the
    // same names are reached through KyEncVidParsH264.
    return ProfileLevel(m_Doc, name, H264Profile, H264Level, p, l);
}

NURVO_RESULT KyEncParsXml::Mp2VProfileLevelFromXml(const std::wstring& name,
                                                   KyEncVidParsMp2V::Mp2VProfile& p,
                                                   KyEncVidParsMp2V::Mp2VLevel& l)
{
    return ProfileLevel(m_Doc, name, Mp2VProfile, Mp2VLevel, p, l);
}

void KyEncParsXml::KyEncVidParsToXml(const std::wstring& name, KyEncVidPars& p)
{
    m_Doc.AddElem(name);
    m_Doc.IntoElem();
    AddInt(NURVO_NAME(L"EncType"), p.m_EncType);
    // Goes by name through its own table, because the codes have gaps and do not fit the
    // position-based AddEnum.
    Add(NURVO_NAME(L"VidStd"), NurvoVidStdToStr(p.m_VidStd));
    AddEnum(NURVO_NAME(L"VidEncStd"), VidEncStd, p.m_VidEncStd);
    AddEnum(NURVO_NAME(L"AspectRatio"), AspectRatio, p.m_AspectRatio);
    AddBool(NURVO_NAME(L"Dithering"), p.m_Dithering);
    AddInt(NURVO_NAME(L"HorResolutionRescaled"), p.m_HorResolutionRescaled);
    AddEnum(NURVO_NAME(L"InpLossImage"), InpLossImage, p.m_InpLossImage);
    AddBool(NURVO_NAME(L"InvTelecineDetect"), p.m_InvTelecineDetect);
    AddInt(NURVO_NAME(L"PixelDepth"), p.m_PixelDepth);
    AddEnum(NURVO_NAME(L"UvSampling"), UvSampling, p.m_UvSampling);
    AddInt(NURVO_NAME(L"EndToEndDelay"), p.m_EndToEndDelay);
    // Both standards use the element name Pars; the VidEncStd element written above tells the
    // reader which fields to expect. When neither accessor gives a record, no Pars element is
    // written.
    if (KyEncVidParsH264* h = p.H264())
        KyEncVidParsH264ToXml(NURVO_NAME(L"Pars"), *h);
    else if (KyEncVidParsMp2V* m = p.Mp2V())
        KyEncVidParsMp2VToXml(NURVO_NAME(L"Pars"), *m);
    m_Doc.OutOfElem();
}

NURVO_RESULT KyEncParsXml::KyEncVidParsFromXml(const std::wstring& name, KyEncVidPars& p)
{
    NURVO_RESULT result = EnterTyped(name, p);
    if (result != NURVO_OK)
        return result;
    // Stored before SetVidEncStd and SetDefaultsForProfileLevel are called, so both work on a
    // record that already has its new video standard.
    if (Find(NURVO_NAME(L"VidStd")))
        NurvoVidStdFromStr(m_Doc.ElemText(), p.m_VidStd);
    // Stays unknown when the element is absent. Neither branch below then runs, and the Pars
    // element is not read at all.
    KyVidEncStd std = KY_VIDENCSTD_UNKNOWN;
    if (Find(NURVO_NAME(L"VidEncStd")))
    {
        std = static_cast<KyVidEncStd>(EnumFromStr(VidEncStd, m_Doc.ElemText()));
        if ((result = p.SetVidEncStd(std)) >= 4096)
            return m_Doc.OutOfElem(), result;
    }
    // The profile and level defaults come first; their own result is a
    // check result, which the caller's check reports again.
    if (std == KY_VIDENCSTD_H264)
    {
        KyEncVidParsH264::H264Profile prof;
        KyEncVidParsH264::H264Level level;
        if ((result = H264ProfileLevelFromXml(NURVO_NAME(L"Pars"), prof, level)) >= 4096)
            return m_Doc.OutOfElem(), result;
        p.SetDefaultsForProfileLevel(prof, level);
    }
    else if (std == KY_VIDENCSTD_MP2V)
    {
        KyEncVidParsMp2V::Mp2VProfile prof;
        KyEncVidParsMp2V::Mp2VLevel level;
        if ((result = Mp2VProfileLevelFromXml(NURVO_NAME(L"Pars"), prof, level)) >= 4096)
            return m_Doc.OutOfElem(), result;
        p.SetDefaultsForProfileLevel(prof, level);
    }
    // From here on each element found replaces a default set above; one that is missing leaves the
    // default in place.
    Enum(NURVO_NAME(L"AspectRatio"), AspectRatio, p.m_AspectRatio);
    Bool(NURVO_NAME(L"Dithering"), p.m_Dithering);
    Int(NURVO_NAME(L"HorResolutionRescaled"), p.m_HorResolutionRescaled);
    Enum(NURVO_NAME(L"InpLossImage"), InpLossImage, p.m_InpLossImage);
    Bool(NURVO_NAME(L"InvTelecineDetect"), p.m_InvTelecineDetect);
    Int(NURVO_NAME(L"PixelDepth"), p.m_PixelDepth);
    Enum(NURVO_NAME(L"UvSampling"), UvSampling, p.m_UvSampling);
    Int(NURVO_NAME(L"EndToEndDelay"), p.m_EndToEndDelay);
    // The pointer is tested as well as the standard, because the record is dereferenced for the
    // call.
    if (std == KY_VIDENCSTD_H264 && p.H264() != nullptr)
        result = KyEncVidParsH264FromXml(NURVO_NAME(L"Pars"), *p.H264());
    else if (std == KY_VIDENCSTD_MP2V && p.Mp2V() != nullptr)
        result = KyEncVidParsMp2VFromXml(NURVO_NAME(L"Pars"), *p.Mp2V());
    m_Doc.OutOfElem();
    // Results below 4096 are not passed on: the caller gets either a failure or NURVO_OK.
    return result >= 4096 ? result : NURVO_OK;
}

//.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-
// Audio








void KyEncParsXml::KyEncAudParsToXml(const std::wstring& name, KyEncAudPars& p)
{
    m_Doc.AddElem(name);
    m_Doc.IntoElem();
    AddInt(NURVO_NAME(L"EncType"), p.m_EncType);
    AddEnum(NURVO_NAME(L"AudEncStd"), AudEncStd, p.m_AudEncStd);
    AddEnum(NURVO_NAME(L"AudServiceType"), AudServiceType, p.m_AudServiceType);
    AddBool(NURVO_NAME(L"Enable"), p.m_Enable);
    // One element per channel, in order. The order matters because CheckValidity compares whole
    // channel lists between services.
    for (int c : p.m_AudChans)
        AddInt(NURVO_NAME(L"AudChans"), c);
    AddInt(NURVO_NAME(L"Bitrate"), p.m_Bitrate);
    AddInt(NURVO_NAME(L"Delay"), p.m_Delay);
    AddInt(NURVO_NAME(L"SampleRate"), p.m_SampleRate);
    AddBool(NURVO_NAME(L"AlignedPes"), p.m_AlignedPes);
    AddBool(NURVO_NAME(L"VolumeAdjust"), p.m_VolumeAdjust);
    Add(NURVO_NAME(L"VolumeAdjustdB"), DoubleToStr(p.m_VolumeAdjustdB));
    // A passthrough service gets no Pars element. The reader makes the same test, so the two
    // conditions must be changed together.
    if (p.m_AudServiceType != KyEncAudPars::SVC_PASSTHROUGH)
    {
        // The first accessor that returns a record decides which fields are written. The reader
        // tests them in the same order, so a further coding standard needs a branch in both.
        if (KyEncAudParsAac* a = p.Aac())
            KyEncAudParsAacToXml(NURVO_NAME(L"Pars"), *a);
        else if (KyEncAudParsAc3* a = p.Ac3())
            KyEncAudParsAc3ToXml(NURVO_NAME(L"Pars"), *a);
        else if (KyEncAudParsMp1LII* a = p.Mp1LII())
            KyEncAudParsMp1LIIToXml(NURVO_NAME(L"Pars"), *a);
        else if (KyEncAudParsPcm* a = p.Pcm())
            KyEncAudParsPcmToXml(NURVO_NAME(L"Pars"), *a);
    }
    m_Doc.OutOfElem();
}

NURVO_RESULT KyEncParsXml::KyEncAudParsFromXml(const std::wstring& name, KyEncAudPars& p)
{
    NURVO_RESULT result = EnterTyped(name, p);
    if (result != NURVO_OK)
        return result;
    // These starting values are used when the document omits the elements: an unknown standard and
    // a stereo service.
    KyAudEncStd std = KY_AUDENCSTD_UNKNOWN;
    KyEncAudPars::AudServiceType svc = KyEncAudPars::SVC_STEREO;
    Enum(NURVO_NAME(L"AudEncStd"), AudEncStd, std);
    Enum(NURVO_NAME(L"AudServiceType"), AudServiceType, svc);
    // Standard and service type are set together before the other fields, so that what this call
    // sets does not replace values from the document and the accessors below are asked about the
    // new standard.
    if ((result = p.SetAudEncStd(std, svc)) >= 4096)
        return m_Doc.OutOfElem(), result;
    Bool(NURVO_NAME(L"Enable"), p.m_Enable);
    // Without this the channels read would be appended to those already in the record. Two
    // elements 2 and 3 give exactly the list 2, 3, and a document with no AudChans leaves the list
    // empty.
    p.m_AudChans.clear();
    while (Find(NURVO_NAME(L"AudChans")))
    {
        int c = 0;
        IntFromStr(m_Doc.ElemText(), c);
        p.m_AudChans.push_back(c);
    }
    Int(NURVO_NAME(L"Bitrate"), p.m_Bitrate);
    Int(NURVO_NAME(L"Delay"), p.m_Delay);
    Int(NURVO_NAME(L"SampleRate"), p.m_SampleRate);
    Bool(NURVO_NAME(L"AlignedPes"), p.m_AlignedPes);
    Bool(NURVO_NAME(L"VolumeAdjust"), p.m_VolumeAdjust);
    if (Find(NURVO_NAME(L"VolumeAdjustdB")))
        DoubleFromStr(m_Doc.ElemText(), p.m_VolumeAdjustdB);
    // Tests the service type read above, or stereo if there was none. For passthrough no Pars
    // element is looked for, so its absence is no error.
    if (svc != KyEncAudPars::SVC_PASSTHROUGH)
    {
        if (KyEncAudParsAac* a = p.Aac())
            result = KyEncAudParsAacFromXml(NURVO_NAME(L"Pars"), *a);
        else if (KyEncAudParsAc3* a = p.Ac3())
            result = KyEncAudParsAc3FromXml(NURVO_NAME(L"Pars"), *a);
        else if (KyEncAudParsMp1LII* a = p.Mp1LII())
            result = KyEncAudParsMp1LIIFromXml(NURVO_NAME(L"Pars"), *a);
        else if (KyEncAudParsPcm* a = p.Pcm())
            result = KyEncAudParsPcmFromXml(NURVO_NAME(L"Pars"), *a);
    }
    m_Doc.OutOfElem();
    // As for video, a lower result from SetAudEncStd or the Pars reader is turned into NURVO_OK.
    return result >= 4096 ? result : NURVO_OK;
}

//.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-
// The public entry points

NURVO_RESULT KyEncPars::ToXml(std::wstring& xml)
{
    // A new object for each call gives each one its own document, so no position or content is
    // carried over from an earlier conversion.
    KyEncParsXmlItf itf;
    return itf.KyEncParsToXml(*this, L"EncPars", xml);
}

NURVO_RESULT KyEncPars::FromXml(const std::wstring& xml)
{
    KyEncParsXmlItf itf;
    // Fills this record directly, so after a failure it may hold a mixture of old and new values.
    // The values are not checked as a whole here; CheckValidity remains a separate step for the
    // caller.
    return itf.KyEncParsFromXml(xml, L"EncPars", *this);
}

NURVO_RESULT KyEncAudPars::ToXml(std::wstring& xml)
{
    KyEncParsXmlItf itf;
    // The root name is the one a service has inside EncPars, so a single service has the same form
    // in both documents.
    return itf.KyEncAudParsToXml(*this, L"AudPars", xml);
}

NURVO_RESULT KyEncAudPars::FromXml(const std::wstring& xml)
{
    KyEncParsXmlItf itf;
    return itf.KyEncAudParsFromXml(xml, L"AudPars", *this);
}
