/*
 * Writes an ATSC 3.0 parameter set as an XML document and reads one back. KyAtsc3ParsToXml and
 * KyAtsc3ParsFromXml walk the tree from set to subframe to PLP and share the current position in
 * m_Xml, so a level enters its element, handles the children and steps out again. Enumerated
 * values travel as names from the tables, lists as repeated elements without a count, and the
 * input and output records convert themselves as embedded documents. The readers take elements in
 * the order the writers add them and leave range checks to KyAtsc3Pars::CheckValidity.
 */
#include "Modulation/KyAtsc3ParsXml.h"

#include <algorithm>

namespace
{

// A member's value names; value = first + index.
struct NameList
{
    // Refers to a static table and does not own it, so a NameList can be built anew for each call.
    const wchar_t* const* names;
    int count;
    // The value of names[0]: 1 for the guard intervals, 0 for the other tables.
    int first;
};

// The length comes from the type of the array, so a name added to a table is counted without
// further change.
template <size_t N>
constexpr NameList List(const wchar_t* const (&names)[N], int first = 0)
{
    return NameList{names, static_cast<int>(N), first};
}

// A value outside the table is written as its number: bandwidth 1 gives NURVO_ATSC3_7MHZ,
// bandwidth 5 gives the text 5.
std::wstring ToName(const NameList& l, int v)
{
    if (v >= l.first && v < l.first + l.count)
        return l.names[v - l.first];
    return std::to_wstring(v);
}

// The last name is not compared, because its value is the result for whatever matches none of the
// names before it. For the bandwidth, NURVO_ATSC3_8MHZ gives 2, and so does unknown or empty text.
int FromName(const NameList& l, const std::wstring& s)
{
    for (int i = 0; i < l.count - 1; ++i)
        if (s == l.names[i])
            return l.first + i;
    return l.first + l.count - 1;
}

// A name's place in its table is its value, so names must not be reordered or inserted in the
// middle. The table sizes agree with the ranges in CheckValidity, here three names for 0 to 2.
const wchar_t* const kBandwidth[] = {L"NURVO_ATSC3_6MHZ", L"NURVO_ATSC3_7MHZ", L"NURVO_ATSC3_8MHZ"};
// The list starts with 2/15 at value 0, so the default m_CodeRate of 7 is NURVO_ATSC3_COD_9_15.
const wchar_t* const kCodeRate[] = {
    L"NURVO_ATSC3_COD_2_15", L"NURVO_ATSC3_COD_3_15",  L"NURVO_ATSC3_COD_4_15",  L"NURVO_ATSC3_COD_5_15",
    L"NURVO_ATSC3_COD_6_15", L"NURVO_ATSC3_COD_7_15",  L"NURVO_ATSC3_COD_8_15",  L"NURVO_ATSC3_COD_9_15",
    L"NURVO_ATSC3_COD_10_15", L"NURVO_ATSC3_COD_11_15", L"NURVO_ATSC3_COD_12_15", L"NURVO_ATSC3_COD_13_15"};
const wchar_t* const kCtiDepth[] = {L"NURVO_ATSC3_CTIDEPTH_512", L"NURVO_ATSC3_CTIDEPTH_724",
                                    L"NURVO_ATSC3_CTIDEPTH_887", L"NURVO_ATSC3_CTIDEPTH_1024"};
const wchar_t* const kFecCodeLength[] = {L"NURVO_ATSC3_LDPC_16K", L"NURVO_ATSC3_LDPC_64K"};
const wchar_t* const kFecOuterCode[] = {L"NURVO_ATSC3_OUTER_BCH", L"NURVO_ATSC3_OUTER_CRC", L"NURVO_ATSC3_OUTER_NONE"};
const wchar_t* const kFft[] = {L"NURVO_ATSC3_FFT_8K", L"NURVO_ATSC3_FFT_16K", L"NURVO_ATSC3_FFT_32K"};
// The choice decides what CheckValidity wants in m_FrameLength: 10 to 1000 for value 0, exactly 0
// for value 1.
const wchar_t* const kFrameLengthMode[] = {L"NURVO_ATSC3_ALIGN_TIME", L"NURVO_ATSC3_ALIGN_SYMBOL"};
// Starts at value 1, not 0: the default 5 is the fifth name, NURVO_ATSC3_GI_5_1024.
const wchar_t* const kGuardInterval[] = {
    L"NURVO_ATSC3_GI_1_192",  L"NURVO_ATSC3_GI_2_384",  L"NURVO_ATSC3_GI_3_512",   L"NURVO_ATSC3_GI_4_768",
    L"NURVO_ATSC3_GI_5_1024", L"NURVO_ATSC3_GI_6_1536", L"NURVO_ATSC3_GI_7_2048",  L"NURVO_ATSC3_GI_8_2432",
    L"NURVO_ATSC3_GI_9_3072", L"NURVO_ATSC3_GI_10_3648", L"NURVO_ATSC3_GI_11_4096", L"NURVO_ATSC3_GI_12_4864"};
const wchar_t* const kLayer[] = {L"NURVO_ATSC3_LAYER_CORE", L"NURVO_ATSC3_LAYER_ENHANCED"};
const wchar_t* const kMiso[] = {L"NURVO_ATSC3_MISO_NONE", L"NURVO_ATSC3_MISO_64", L"NURVO_ATSC3_MISO_256"};
const wchar_t* const kModulation[] = {L"NURVO_ATSC3_QPSK",   L"NURVO_ATSC3_QAM16",   L"NURVO_ATSC3_QAM64",
                                      L"NURVO_ATSC3_QAM256", L"NURVO_ATSC3_QAM1024", L"NURVO_ATSC3_QAM4096"};
const wchar_t* const kPapr[] = {L"NURVO_ATSC3_PAPR_NONE", L"NURVO_ATSC3_PAPR_TR", L"NURVO_ATSC3_PAPR_ACE",
                                L"NURVO_ATSC3_PAPR_ACE_TR"};
const wchar_t* const kPilotDx[] = {L"NURVO_ATSC3_PP_DX_3",  L"NURVO_ATSC3_PP_DX_4",  L"NURVO_ATSC3_PP_DX_6",
                                   L"NURVO_ATSC3_PP_DX_8",  L"NURVO_ATSC3_PP_DX_12", L"NURVO_ATSC3_PP_DX_16",
                                   L"NURVO_ATSC3_PP_DX_24", L"NURVO_ATSC3_PP_DX_32"};
// Two names follow each other for each first number, ending in 2 and then in 4, so value 8 is
// NURVO_ATSC3_PP_12_2 and value 9 is NURVO_ATSC3_PP_12_4.
const wchar_t* const kPilotPattern[] = {
    L"NURVO_ATSC3_PP_3_2",   L"NURVO_ATSC3_PP_3_4",   L"NURVO_ATSC3_PP_4_2",   L"NURVO_ATSC3_PP_4_4",
    L"NURVO_ATSC3_PP_6_2",   L"NURVO_ATSC3_PP_6_4",   L"NURVO_ATSC3_PP_8_2",   L"NURVO_ATSC3_PP_8_4",
    L"NURVO_ATSC3_PP_12_2",  L"NURVO_ATSC3_PP_12_4",  L"NURVO_ATSC3_PP_16_2",  L"NURVO_ATSC3_PP_16_4",
    L"NURVO_ATSC3_PP_24_2",  L"NURVO_ATSC3_PP_24_4",  L"NURVO_ATSC3_PP_32_2",  L"NURVO_ATSC3_PP_32_4"};
const wchar_t* const kPlpType[] = {L"NURVO_ATSC3_PLPTYPE_NONDISP", L"NURVO_ATSC3_PLPTYPE_DISP"};
const wchar_t* const kTimeInfo[] = {L"NURVO_ATSC3_TIME_NONE", L"NURVO_ATSC3_TIME_MS", L"NURVO_ATSC3_TIME_US",
                                    L"NURVO_ATSC3_TIME_NS"};
// Unknown text becomes value 2, the last one, for which CheckValidity requires the HTI counts.
const wchar_t* const kTiMode[] = {L"NURVO_ATSC3_TIMODE_NONE", L"NURVO_ATSC3_TIMODE_CTI", L"NURVO_ATSC3_TIMODE_HTI"};

} // namespace

// Generates both directions from one table and one first value, so writing and reading cannot
// disagree about a name. Layer and PLP type have their own pairs further down, because their
// readers also accept the text 0.
#define NURVO_ATSC3_NAMES(Func, table, first)                                                                          \
    std::wstring KyAtsc3ParsXml::Func##ToStr(int v) const { return ToName(List(table, first), v); }                   \
    int KyAtsc3ParsXml::Func##FromStr(const std::wstring& s) const { return FromName(List(table, first), s); }

// The third argument must be the lowest valid value. A 0 for GuardInterval would shift its names
// by one and write 5 as NURVO_ATSC3_GI_6_1536.
NURVO_ATSC3_NAMES(Bandwidth, kBandwidth, 0)
NURVO_ATSC3_NAMES(CodeRate, kCodeRate, 0)
NURVO_ATSC3_NAMES(CtiDepth, kCtiDepth, 0)
NURVO_ATSC3_NAMES(FecCodeLength, kFecCodeLength, 0)
NURVO_ATSC3_NAMES(FecOuterCode, kFecOuterCode, 0)
NURVO_ATSC3_NAMES(Fft, kFft, 0)
NURVO_ATSC3_NAMES(FrameLengthMode, kFrameLengthMode, 0)
NURVO_ATSC3_NAMES(GuardInterval, kGuardInterval, 1)
NURVO_ATSC3_NAMES(Miso, kMiso, 0)
NURVO_ATSC3_NAMES(Modulation, kModulation, 0)
NURVO_ATSC3_NAMES(Papr, kPapr, 0)
NURVO_ATSC3_NAMES(PilotDx, kPilotDx, 0)
NURVO_ATSC3_NAMES(PilotPattern, kPilotPattern, 0)
NURVO_ATSC3_NAMES(TimeInfo, kTimeInfo, 0)
NURVO_ATSC3_NAMES(TiMode, kTiMode, 0)
#undef NURVO_ATSC3_NAMES

std::wstring KyAtsc3ParsXml::LayerToStr(int v) const
{
    return ToName(List(kLayer), v);
}

// Takes the name or the digit 0 as the core layer; other text, empty text included, gives the
// enhanced layer.
int KyAtsc3ParsXml::LayerFromStr(const std::wstring& s) const
{
    return s == kLayer[0] || s == L"0" ? NURVO_ATSC3_LAYER_CORE : NURVO_ATSC3_LAYER_ENHANCED;
}

std::wstring KyAtsc3ParsXml::PlpTypeToStr(int v) const
{
    return ToName(List(kPlpType), v);
}

// Follows the same rule as the layer: the first name or 0 gives NURVO_ATSC3_PLPTYPE_NONDISP, other
// text the second type.
int KyAtsc3ParsXml::PlpTypeFromStr(const std::wstring& s) const
{
    return s == kPlpType[0] || s == L"0" ? NURVO_ATSC3_PLPTYPE_NONDISP : NURVO_ATSC3_PLPTYPE_DISP;
}

// A missing element leaves value as it was, so the Init call at the start of each reader supplies
// the default.
void KyAtsc3ParsXml::ReadInt(const std::wstring& name, int& value)
{
    if (m_Xml.FindElem(name))
        IntFromStr(m_Xml.ElemText(), value);
}

void KyAtsc3ParsXml::ReadBool(const std::wstring& name, bool& value)
{
    if (m_Xml.FindElem(name))
        BoolFromStr(m_Xml.ElemText(), value);
}

// conv is one of the FromStr members, called on this object through a member pointer, so one
// function serves the enumerated members. It does not run if the element is missing.
void KyAtsc3ParsXml::ReadEnum(const std::wstring& name, int& value,
                              int (KyAtsc3ParsXml::*conv)(const std::wstring&) const)
{
    if (m_Xml.FindElem(name))
        value = (this->*conv)(m_Xml.ElemText());
}

// Counts the elements of that name from the current position onwards and then goes back, so a
// caller can size its list first and read the same elements afterwards.
int KyAtsc3ParsXml::CountElems(const std::wstring& name)
{
    m_Xml.SavePos(L"count");
    int n = 0;
    while (m_Xml.FindElem(name))
        ++n;
    // Without this the position would stay at the last match, and the reads that follow would miss
    // the elements just counted.
    m_Xml.RestorePos(L"count");
    return n;
}

NURVO_RESULT KyAtsc3ParsXml::KyAtsc3ParsToXml(KyAtsc3Pars& p, const std::wstring& elemName, std::wstring& xml)
{
    // Emptied first and filled after everything has succeeded, so a failed call leaves an empty
    // string rather than part of a document.
    xml.clear();
    m_Xml.NewDoc();
    if (!m_Xml.AddElem(elemName))
        return NURVO_E_XML_ELEM;
    // Moves inside the root, so that the elements added next become its children; OutOfElem below
    // undoes it.
    m_Xml.IntoElem();
    m_Xml.AddElem(L"Bandwidth", BandwidthToStr(p.m_Bandwidth));
    m_Xml.AddElem(L"MinorVersion", IntToStr(p.m_MinorVersion));
    m_Xml.AddElem(L"EasWakeup", IntToStr(p.m_EasWakeup));
    m_Xml.AddElem(L"PreambleFftSize", FftToStr(p.m_PreambleFftSize));
    m_Xml.AddElem(L"PreambleGuardInterval", GuardIntervalToStr(p.m_PreambleGuardInterval));
    m_Xml.AddElem(L"PreamblePilotDx", PilotDxToStr(p.m_PreamblePilotDx));
    m_Xml.AddElem(L"PreambleReducedCarriers", IntToStr(p.m_PreambleReducedCarriers));
    m_Xml.AddElem(L"L1BasicFecMode", IntToStr(p.m_L1BasicFecMode));
    m_Xml.AddElem(L"L1DetailFecMode", IntToStr(p.m_L1DetailFecMode));
    m_Xml.AddElem(L"L1DetailAddParity", IntToStr(p.m_L1DetailAddParity));
    m_Xml.AddElem(L"TimeInfoFlag", TimeInfoToStr(p.m_TimeInfoFlag));
    m_Xml.AddElem(L"TimeSeconds", IntToStr(p.m_TimeSeconds));
    m_Xml.AddElem(L"TimeNanoseconds", IntToStr(p.m_TimeNanoseconds));
    m_Xml.AddElem(L"LlsFlag", BoolToStr(p.m_LlsFlag));
    m_Xml.AddElem(L"Papr", PaprToStr(p.m_Papr));
    m_Xml.AddElem(L"FrameLengthMode", FrameLengthModeToStr(p.m_FrameLengthMode));
    m_Xml.AddElem(L"FrameLength", IntToStr(p.m_FrameLength));
    NURVO_RESULT rc = NURVO_OK;
    // The elements share one name and no count is written, because the reader gets it from
    // CountElems. The first failure ends the loop and skips the parts after it.
    for (size_t k = 0; k < p.m_Subframes.size() && rc == NURVO_OK; ++k)
        rc = KySubframeParsToXml(L"Subframes", p.m_Subframes[k]);
    // Never past the set's input records.
    const int inputs = p.m_NumPlpInputs < 0 ? 0 : std::min(p.m_NumPlpInputs, MAX_PLP_INPUTS);
    for (int k = 0; k < inputs && rc == NURVO_OK; ++k)
        rc = KyPlpInpParsToXml(L"PlpInputs", p.m_PlpInputs[k]);
    // Written even when the set has no inputs, since the reader treats a missing VirtOutput as an
    // error.
    if (rc == NURVO_OK)
        rc = KyVirtualOutParsToXml(L"VirtOutput", p.m_VirtOutput);
    m_Xml.OutOfElem();
    if (rc != NURVO_OK)
        return rc;
    xml = m_Xml.GetDoc();
    return NURVO_OK;
}

// Adds one subframe below the current element. It steps out again even after a PLP has failed, so
// the caller's position still fits.
NURVO_RESULT KyAtsc3ParsXml::KySubframeParsToXml(const std::wstring& elemName, KyAtsc3SubframePars& s)
{
    if (!m_Xml.AddElem(elemName))
        return NURVO_E_XML_ELEM;
    m_Xml.IntoElem();
    m_Xml.AddElem(L"Miso", MisoToStr(s.m_Miso));
    m_Xml.AddElem(L"MisoNumTx", IntToStr(s.m_MisoNumTx));
    m_Xml.AddElem(L"MisoTxIndex", IntToStr(s.m_MisoTxIndex));
    m_Xml.AddElem(L"FftSize", FftToStr(s.m_FftSize));
    m_Xml.AddElem(L"ReducedCarriers", IntToStr(s.m_ReducedCarriers));
    m_Xml.AddElem(L"GuardInterval", GuardIntervalToStr(s.m_GuardInterval));
    m_Xml.AddElem(L"PilotPattern", PilotPatternToStr(s.m_PilotPattern));
    m_Xml.AddElem(L"PilotBoost", IntToStr(s.m_PilotBoost));
    m_Xml.AddElem(L"SbsFirst", BoolToStr(s.m_SbsFirst));
    m_Xml.AddElem(L"SbsLast", BoolToStr(s.m_SbsLast));
    m_Xml.AddElem(L"NumOfdmSymbols", IntToStr(s.m_NumOfdmSymbols));
    m_Xml.AddElem(L"FreqInterleaver", BoolToStr(s.m_FreqInterleaver));
    NURVO_RESULT rc = NURVO_OK;
    for (size_t k = 0; k < s.m_Plps.size() && rc == NURVO_OK; ++k)
        rc = KyPlpParsToXml(L"Plps", s.m_Plps[k]);
    m_Xml.OutOfElem();
    return rc;
}

// KyPlpParsFromXml reads these elements in the same order, so a new one belongs at the same place
// in both functions.
NURVO_RESULT KyAtsc3ParsXml::KyPlpParsToXml(const std::wstring& elemName, KyAtsc3PlpPars& p)
{
    if (!m_Xml.AddElem(elemName))
        return NURVO_E_XML_ELEM;
    m_Xml.IntoElem();
    m_Xml.AddElem(L"Id", IntToStr(p.m_Id));
    m_Xml.AddElem(L"LlsFlag", BoolToStr(p.m_LlsFlag));
    m_Xml.AddElem(L"Layer", LayerToStr(p.m_Layer));
    m_Xml.AddElem(L"Modulation", ModulationToStr(p.m_Modulation));
    m_Xml.AddElem(L"CodeRate", CodeRateToStr(p.m_CodeRate));
    m_Xml.AddElem(L"FecCodeLength", FecCodeLengthToStr(p.m_FecCodeLength));
    m_Xml.AddElem(L"FecOuterCode", FecOuterCodeToStr(p.m_FecOuterCode));
    m_Xml.AddElem(L"TiMode", TiModeToStr(p.m_TiMode));
    m_Xml.AddElem(L"CtiDepth", CtiDepthToStr(p.m_CtiDepth));
    m_Xml.AddElem(L"TiExtInterleaving", BoolToStr(p.m_TiExtInterleaving));
    m_Xml.AddElem(L"LdmInjectLevel", IntToStr(p.m_LdmInjectLevel));
    m_Xml.AddElem(L"PlpType", PlpTypeToStr(p.m_PlpType));
    m_Xml.AddElem(L"NumSubslices", IntToStr(p.m_NumSubslices));
    m_Xml.AddElem(L"SubsliceInterval", IntToStr(p.m_SubsliceInterval));
    m_Xml.AddElem(L"HtiInterSubframe", BoolToStr(p.m_HtiInterSubframe));
    m_Xml.AddElem(L"HtiNumTiBlocks", IntToStr(p.m_HtiNumTiBlocks));
    m_Xml.AddElem(L"HtiNumFecBlocksMax", IntToStr(p.m_HtiNumFecBlocksMax));
    m_Xml.AddElem(L"HtiCellInterleaver", BoolToStr(p.m_HtiCellInterleaver));
    m_Xml.AddElem(L"CoreLayerPlpId", IntToStr(p.m_CoreLayerPlpId));
    m_Xml.AddElem(L"PlpSize", IntToStr(p.m_PlpSize));
    m_Xml.AddElem(L"HtiNumFecBlocks", IntToStr(p.m_HtiNumFecBlocks));
    m_Xml.AddElem(L"PlpStart", IntToStr(p.m_PlpStart));
    m_Xml.OutOfElem();
    return NURVO_OK;
}

// Embedded records write and read themselves under the name.
template <class R>
NURVO_RESULT EmbeddedToXml(Markup& xml, const std::wstring& elemName, R& rec)
{
    // The record builds a complete document of its own in this string, which is then inserted as a
    // child of the current element.
    std::wstring text;
    NURVO_RESULT rc = rec.ToXml(elemName, text);
    // Results from 4096 up count as errors and are passed on; lower ones do not stop the
    // conversion.
    if (rc >= 4096)
        return rc;
    return xml.AddSubDoc(text) ? NURVO_OK : NURVO_E_XML_ELEM;
}

// The enclosing element is required here, unlike in ReadInt and ReadEnum: a missing one is an
// error and not a reason to keep a default.
template <class R>
NURVO_RESULT EmbeddedFromXml(Markup& xml, const std::wstring& elemName, R& rec)
{
    if (!xml.FindElem(elemName))
        return NURVO_E_XML_ELEM;
    // The record gets just its own part of the document, under the same name it was written with.
    NURVO_RESULT rc = rec.FromXml(xml.ElemSubDoc(), elemName);
    // Folds results below 4096 into NURVO_OK, so a caller sees either success or an error.
    return rc < 4096 ? NURVO_OK : rc;
}

NURVO_RESULT KyAtsc3ParsXml::KyPlpInpParsToXml(const std::wstring& elemName, KyPlpInpPars& rec)
{
    return EmbeddedToXml(m_Xml, elemName, rec);
}

NURVO_RESULT KyAtsc3ParsXml::KyVirtualOutParsToXml(const std::wstring& elemName, KyVirtualOutPars& rec)
{
    return EmbeddedToXml(m_Xml, elemName, rec);
}

NURVO_RESULT KyAtsc3ParsXml::KyAtsc3ParsFromXml(const std::wstring& xml, const std::wstring& elemName,
                                                KyAtsc3Pars& p)
{
    // Done before the document is opened, so members without an element keep their defaults. A
    // failed read therefore leaves the set reset or partly filled, not with its old content.
    p.Init();
    if (!m_Xml.SetDoc(xml))
        return NURVO_E_XML_SYNTAX;
    // The root must carry the expected name, which is KyAtsc3Pars when the call comes through
    // FromXml.
    if (!m_Xml.FindElem(elemName) || !m_Xml.IntoElem())
        return NURVO_E_XML_ELEM;
    ReadEnum(L"Bandwidth", p.m_Bandwidth, &KyAtsc3ParsXml::BandwidthFromStr);
    ReadInt(L"MinorVersion", p.m_MinorVersion);
    ReadInt(L"EasWakeup", p.m_EasWakeup);
    ReadEnum(L"PreambleFftSize", p.m_PreambleFftSize, &KyAtsc3ParsXml::FftFromStr);
    ReadEnum(L"PreambleGuardInterval", p.m_PreambleGuardInterval, &KyAtsc3ParsXml::GuardIntervalFromStr);
    ReadEnum(L"PreamblePilotDx", p.m_PreamblePilotDx, &KyAtsc3ParsXml::PilotDxFromStr);
    ReadInt(L"PreambleReducedCarriers", p.m_PreambleReducedCarriers);
    ReadInt(L"L1BasicFecMode", p.m_L1BasicFecMode);
    ReadInt(L"L1DetailFecMode", p.m_L1DetailFecMode);
    ReadInt(L"L1DetailAddParity", p.m_L1DetailAddParity);
    ReadEnum(L"TimeInfoFlag", p.m_TimeInfoFlag, &KyAtsc3ParsXml::TimeInfoFromStr);
    ReadInt(L"TimeSeconds", p.m_TimeSeconds);
    ReadInt(L"TimeNanoseconds", p.m_TimeNanoseconds);
    ReadBool(L"LlsFlag", p.m_LlsFlag);
    ReadEnum(L"Papr", p.m_Papr, &KyAtsc3ParsXml::PaprFromStr);
    ReadEnum(L"FrameLengthMode", p.m_FrameLengthMode, &KyAtsc3ParsXml::FrameLengthModeFromStr);
    ReadInt(L"FrameLength", p.m_FrameLength);

    NURVO_RESULT rc = NURVO_OK;
    // Init has emptied the list, so these are new entries, and each reader call below fills one in
    // place.
    p.m_Subframes.resize(static_cast<size_t>(CountElems(L"Subframes")));
    // Each call takes the next Subframes element, which works because the previous call stepped
    // back out to this level.
    for (size_t k = 0; k < p.m_Subframes.size() && rc < 4096; ++k)
        rc = KySubframeParsFromXml(L"Subframes", p.m_Subframes[k]);
    if (rc < 4096)
    {
        // More inputs than the set has records are refused.
        const int inputs = CountElems(L"PlpInputs");
        if (inputs > MAX_PLP_INPUTS)
            rc = NURVO_E_XML_ELEM;
        else
        {
            // A document without PlpInputs gives 0, which is accepted here and refused later by
            // CheckValidity.
            p.m_NumPlpInputs = inputs;
            for (int k = 0; k < inputs && rc < 4096; ++k)
                rc = KyPlpInpParsFromXml(L"PlpInputs", p.m_PlpInputs[k]);
        }
    }
    if (rc < 4096)
        rc = KyVirtualOutParsFromXml(L"VirtOutput", p.m_VirtOutput);
    m_Xml.OutOfElem();
    return rc < 4096 ? NURVO_OK : rc;
}

NURVO_RESULT KyAtsc3ParsXml::KySubframeParsFromXml(const std::wstring& elemName, KyAtsc3SubframePars& s)
{
    s.Init();
    s.m_Plps.clear();
    if (!m_Xml.FindElem(elemName) || !m_Xml.IntoElem())
        return NURVO_E_XML_ELEM;
    ReadEnum(L"Miso", s.m_Miso, &KyAtsc3ParsXml::MisoFromStr);
    ReadInt(L"MisoNumTx", s.m_MisoNumTx);
    ReadInt(L"MisoTxIndex", s.m_MisoTxIndex);
    ReadEnum(L"FftSize", s.m_FftSize, &KyAtsc3ParsXml::FftFromStr);
    ReadInt(L"ReducedCarriers", s.m_ReducedCarriers);
    ReadEnum(L"GuardInterval", s.m_GuardInterval, &KyAtsc3ParsXml::GuardIntervalFromStr);
    ReadEnum(L"PilotPattern", s.m_PilotPattern, &KyAtsc3ParsXml::PilotPatternFromStr);
    ReadInt(L"PilotBoost", s.m_PilotBoost);
    ReadBool(L"SbsFirst", s.m_SbsFirst);
    ReadBool(L"SbsLast", s.m_SbsLast);
    ReadInt(L"NumOfdmSymbols", s.m_NumOfdmSymbols);
    ReadBool(L"FreqInterleaver", s.m_FreqInterleaver);
    // Counted while inside this subframe's element, so the PLPs of other subframes are not
    // included.
    s.m_Plps.resize(static_cast<size_t>(CountElems(L"Plps")));
    NURVO_RESULT rc = NURVO_OK;
    for (size_t k = 0; k < s.m_Plps.size() && rc < 4096; ++k)
        rc = KyPlpParsFromXml(L"Plps", s.m_Plps[k]);
    m_Xml.OutOfElem();
    return rc < 4096 ? NURVO_OK : rc;
}

NURVO_RESULT KyAtsc3ParsXml::KyPlpParsFromXml(const std::wstring& elemName, KyAtsc3PlpPars& p)
{
    // A PLP without an Id element therefore gets id 0.
    p.Init(0);
    if (!m_Xml.FindElem(elemName) || !m_Xml.IntoElem())
        return NURVO_E_XML_ELEM;
    ReadInt(L"Id", p.m_Id);
    ReadBool(L"LlsFlag", p.m_LlsFlag);
    ReadEnum(L"Layer", p.m_Layer, &KyAtsc3ParsXml::LayerFromStr);
    ReadEnum(L"Modulation", p.m_Modulation, &KyAtsc3ParsXml::ModulationFromStr);
    ReadEnum(L"CodeRate", p.m_CodeRate, &KyAtsc3ParsXml::CodeRateFromStr);
    ReadEnum(L"FecCodeLength", p.m_FecCodeLength, &KyAtsc3ParsXml::FecCodeLengthFromStr);
    ReadEnum(L"FecOuterCode", p.m_FecOuterCode, &KyAtsc3ParsXml::FecOuterCodeFromStr);
    ReadEnum(L"TiMode", p.m_TiMode, &KyAtsc3ParsXml::TiModeFromStr);
    ReadEnum(L"CtiDepth", p.m_CtiDepth, &KyAtsc3ParsXml::CtiDepthFromStr);
    ReadBool(L"TiExtInterleaving", p.m_TiExtInterleaving);
    ReadInt(L"LdmInjectLevel", p.m_LdmInjectLevel);
    ReadEnum(L"PlpType", p.m_PlpType, &KyAtsc3ParsXml::PlpTypeFromStr);
    ReadInt(L"NumSubslices", p.m_NumSubslices);
    ReadInt(L"SubsliceInterval", p.m_SubsliceInterval);
    ReadBool(L"HtiInterSubframe", p.m_HtiInterSubframe);
    ReadInt(L"HtiNumTiBlocks", p.m_HtiNumTiBlocks);
    ReadInt(L"HtiNumFecBlocksMax", p.m_HtiNumFecBlocksMax);
    ReadBool(L"HtiCellInterleaver", p.m_HtiCellInterleaver);
    ReadInt(L"CoreLayerPlpId", p.m_CoreLayerPlpId);
    ReadInt(L"PlpSize", p.m_PlpSize);
    ReadInt(L"HtiNumFecBlocks", p.m_HtiNumFecBlocks);
    ReadInt(L"PlpStart", p.m_PlpStart);
    m_Xml.OutOfElem();
    return NURVO_OK;
}

NURVO_RESULT KyAtsc3ParsXml::KyPlpInpParsFromXml(const std::wstring& elemName, KyPlpInpPars& rec)
{
    return EmbeddedFromXml(m_Xml, elemName, rec);
}

NURVO_RESULT KyAtsc3ParsXml::KyVirtualOutParsFromXml(const std::wstring& elemName, KyVirtualOutPars& rec)
{
    return EmbeddedFromXml(m_Xml, elemName, rec);
}

// Each call has a serializer of its own, so no position or document carries over from one call to
// the next. The root name must stay the same as in FromXml.
NURVO_RESULT KyAtsc3Pars::ToXml(std::wstring& xml)
{
    KyAtsc3ParsXml serializer;
    return serializer.KyAtsc3ParsToXml(*this, L"KyAtsc3Pars", xml);
}

// Reads without validating: a MinorVersion of 9 is stored as it is and found by a later
// CheckValidity, whose limit is 7.
NURVO_RESULT KyAtsc3Pars::FromXml(const std::wstring& xml)
{
    KyAtsc3ParsXml serializer;
    return serializer.KyAtsc3ParsFromXml(xml, L"KyAtsc3Pars", *this);
}

// Goes through a temporary set, because the XML code works on KyAtsc3Pars and not on kit records.
// rvPars must point to an RvAtsc3Pars, as the cast cannot verify it.
NURVO_RESULT RvAtsc3ParsToXml(void* rvPars, std::wstring& xml)
{
    KyAtsc3Pars pars;
    NURVO_RESULT rc = KyAtsc3ParsFromRvPars(static_cast<RvAtsc3Pars*>(rvPars), &pars);
    // The conversion ends with CheckValidity, so a record it rejects with a result of 4096 or more
    // is not written, and xml stays as it was passed in.
    if (rc >= 4096)
        return rc;
    return pars.ToXml(xml);
}
