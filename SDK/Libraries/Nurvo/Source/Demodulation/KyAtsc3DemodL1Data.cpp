/*
 * Converts the ATSC 3.0 layer 1 signalling data to XML and back. Tables pair short attribute names
 * with members, and the same table drives both directions, so plain fields cannot drift apart
 * between writer and reader. The data is nested: the top level holds bootstrap, basic and detail
 * parts, the detail part holds subframes, and a subframe holds PLPs, each with its own element.
 * Fixed arrays and child lists are written in a set order, and the readers look for them in that
 * same order.
 */
#include "Demodulation/DemodXml.h"

using namespace DemodXml;

namespace {

using Boot = KyAtsc3DemodBootstrapData;
using Basic = KyAtsc3DemodL1BasicData;
using Detail = KyAtsc3DemodL1DetailData;
using Sub = KyAtsc3DemodL1SubframeData;
using Plp = KyAtsc3DemodL1PlpData;

// The attribute names are the document format: changing one here changes writer and reader
// together, but documents already stored would no longer match.
const Field<Boot> kBoot[] = {
    I(L"mv", &Boot::m_MinorVersion), I(L"ns", &Boot::m_NumSymbols), I(L"ewu", &Boot::m_EasWakeup),
    I(L"mtn", &Boot::m_MinTimeToNext), I(L"sbw", &Boot::m_Bandwidth),
    I(L"bc", &Boot::m_BsrCoefficient), I(L"pas", &Boot::m_PreambleStructure),
    I(L"lbf", &Boot::m_L1BasicFecMode), I(L"pls", &Boot::m_PreambleFftSize),
    I(L"pgi", &Boot::m_PreambleGuardInterval), I(L"pp", &Boot::m_PreamblePilotDx)};

// Names follow the document, not the members: the flag called bdlf here is called lls in the PLP
// table.
const Field<Basic> kBasic[] = {
    I(L"ver", &Basic::m_Version), I(L"mspe", &Basic::m_MimoScatteredPilotEncoding),
    B(L"bdlf", &Basic::m_LlsFlag), I(L"tif", &Basic::m_TimeInfoFlag),
    B(L"rcf", &Basic::m_ReturnChannelFlag), I(L"pa", &Basic::m_Papr),
    I(L"flm", &Basic::m_FrameLengthMode), I(L"fl", &Basic::m_FrameLength),
    I(L"es", &Basic::m_ExcessSamplesPerSymbol), I(L"to", &Basic::m_TimeOffset),
    I(L"as", &Basic::m_AdditionalSamples), I(L"nsf", &Basic::m_NumSubframes),
    I(L"pan", &Basic::m_PreambleNumSymbols), I(L"plc", &Basic::m_PreambleReducedCarriers),
    I(L"ldct", &Basic::m_L1DetailContentTag), I(L"lds", &Basic::m_L1DetailSizeBytes),
    I(L"ldf", &Basic::m_L1DetailFecType), I(L"ldap", &Basic::m_L1DetailAddParityMode),
    I(L"ldnc", &Basic::m_L1DetailTotalCells), B(L"fsm", &Basic::m_FirstSubMimo),
    I(L"fsms", &Basic::m_FirstSubMiso), I(L"fsf", &Basic::m_FirstSubFftSize),
    I(L"fsrc", &Basic::m_FirstSubReducedCarriers), I(L"fsgi", &Basic::m_FirstSubGuardInterval),
    I(L"fsns", &Basic::m_FirstSubNumOfdmSymbols), I(L"fspp", &Basic::m_FirstSubPilotPattern),
    I(L"fspb", &Basic::m_FirstSubPilotBoost), B(L"fssf", &Basic::m_FirstSubSbsFirst),
    B(L"fssl", &Basic::m_FirstSubSbsLast)};

// The bonded station identifiers and the subframes are not listed, because they are written as
// child elements. The attribute ver also occurs in the basic table without a clash, since each
// table fills its own element.
const Field<Detail> kDetail[] = {
    I(L"ver", &Detail::m_Version), I(L"nrf", &Detail::m_NumRf), I(L"bs", &Detail::m_BsId),
    I(L"tms", &Detail::m_TimeSeconds), I(L"tmm", &Detail::m_TimeMilliseconds),
    I(L"tmu", &Detail::m_TimeMicroseconds), I(L"tmn", &Detail::m_TimeNanoseconds),
    L(L"aot", &Detail::m_AgeOfTime)};

const Field<Sub> kSub[] = {
    B(L"mim", &Sub::m_Mimo), I(L"mis", &Sub::m_Miso), I(L"fs", &Sub::m_FftSize),
    I(L"rc", &Sub::m_ReducedCarriers), I(L"gi", &Sub::m_GuardInterval),
    I(L"nos", &Sub::m_NumOfdmSymbols), I(L"pp", &Sub::m_PilotPattern),
    I(L"pb", &Sub::m_PilotBoost), B(L"sf", &Sub::m_SbsFirst), B(L"sl", &Sub::m_SbsLast),
    I(L"mp", &Sub::m_SubframeMultiplex), B(L"fi", &Sub::m_FreqInterleaver),
    I(L"snc", &Sub::m_SbsNullCells)};

// The two fixed arrays, m_BondedRfId and m_HtiNumFecBlocks, are handled by WriteArray and
// ReadArray instead.
const Field<Plp> kPlp[] = {
    I(L"id", &Plp::m_Id), B(L"lls", &Plp::m_LlsFlag), I(L"ly", &Plp::m_Layer),
    I(L"strt", &Plp::m_PlpStart), I(L"sz", &Plp::m_PlpSize), I(L"st", &Plp::m_ScramblerType),
    I(L"fcl", &Plp::m_FecCodeLength), I(L"foc", &Plp::m_FecOuterCode),
    I(L"mod", &Plp::m_Modulation), I(L"cr", &Plp::m_CodeRate), I(L"tm", &Plp::m_TiMode),
    I(L"ffs", &Plp::m_FecBlockStart), I(L"cffs", &Plp::m_CtiFecBlockStart),
    I(L"ncb", &Plp::m_NumChannelBonded), I(L"cbf", &Plp::m_ChannelBondingFormat),
    I(L"pt", &Plp::m_PlpType), I(L"nss", &Plp::m_NumSubslices),
    I(L"ssi", &Plp::m_SubsliceInterval), B(L"tei", &Plp::m_TiExtInterleaving),
    I(L"cd", &Plp::m_CtiDepth), I(L"csr", &Plp::m_CtiStartRow),
    B(L"his", &Plp::m_HtiInterSubframe), I(L"hntb", &Plp::m_HtiNumTiBlocks),
    I(L"hfbm", &Plp::m_HtiNumFecBlocksMax), B(L"hci", &Plp::m_HtiCellInterleaver),
    I(L"lil", &Plp::m_LdmInjectLevel)};

// Loop sizes of the signalling fields: L1B_num_subframes (8 bits),
// L1D_num_plp (6 bits).
constexpr size_t kMaxSubframes = 256;
// Six bits give 2^6 = 64 values, as eight give 256 above. Both limits are passed to ReadEntries to
// bound the lists read from a document.
constexpr size_t kMaxPlps = 64;

// A fixed array as a container with one element per entry.
template <size_t N>
void WriteArray(Markup& xml, const wchar_t* container, const wchar_t* entry, const wchar_t* attr,
                const int (&values)[N])
{
    // For the values 5 and 7 this gives one container with two entries in array order, the first
    // with attribute 5 and the second with 7. No index is stored, so position alone tells which
    // value is which.
    xml.AddElem(container);
    xml.IntoElem();
    for (int v : values)
    {
        xml.AddElem(entry);
        xml.SetAttrib(attr, Int(v));
    }
    // Steps back out so that whatever is written next becomes a sibling of the container, not a
    // child of it.
    xml.OutOfElem();
}

// Needs at least one entry for each of the N array elements. With fewer it returns false after
// overwriting the earlier values and stays inside the container, so the caller has to give up on
// the document.
template <size_t N>
bool ReadArray(Markup& xml, const wchar_t* container, const wchar_t* entry, const wchar_t* attr,
               int (&values)[N])
{
    if (!xml.FindElem(container) || !xml.IntoElem())
        return false;
    for (int& v : values)
        if (!xml.FindElem(entry) || !ReadInt(xml, attr, v))
            return false;
    xml.OutOfElem();
    return true;
}

} // namespace

NURVO_RESULT KyAtsc3DemodBootstrapData::ToXml(std::wstring& xml)
{
    return FlatToXml(*this, L"atsc3bootstrap", kBoot, xml);
}

NURVO_RESULT KyAtsc3DemodBootstrapData::FromXml(const std::wstring& xml)
{
    return FlatFromXml(xml, *this, L"atsc3bootstrap", kBoot);
}

NURVO_RESULT KyAtsc3DemodL1BasicData::ToXml(std::wstring& xml)
{
    return FlatToXml(*this, L"atsc3l1basic", kBasic, xml);
}

NURVO_RESULT KyAtsc3DemodL1BasicData::FromXml(const std::wstring& xml)
{
    return FlatFromXml(xml, *this, L"atsc3l1basic", kBasic);
}

// Writes the fields as attributes of the element first and steps into it afterwards, because the
// two arrays are its children.
NURVO_RESULT KyAtsc3DemodL1PlpData::ToXml(std::wstring& out)
{
    Markup xml;
    xml.AddElem(L"atsc3l1plp");
    WriteFields(xml, *this, kPlp);
    xml.IntoElem();
    WriteArray(xml, L"brfids", L"brfid", L"br", m_BondedRfId);
    WriteArray(xml, L"hnfblks", L"hnfblk", L"hnfb", m_HtiNumFecBlocks);
    out = xml.GetDoc();
    return NURVO_OK;
}

// The checks stop at the first failure, so members read before it keep their new values. Use the
// object only after NURVO_OK.
NURVO_RESULT KyAtsc3DemodL1PlpData::FromXml(const std::wstring& text)
{
    Markup xml;
    if (!LoadAndFind(xml, text, L"atsc3l1plp") || !ReadFields(xml, *this, kPlp)
        || !xml.IntoElem() || !ReadArray(xml, L"brfids", L"brfid", L"br", m_BondedRfId)
        || !ReadArray(xml, L"hnfblks", L"hnfblk", L"hnfb", m_HtiNumFecBlocks))
        return NURVO_E_INTERNAL;
    return NURVO_OK;
}

NURVO_RESULT KyAtsc3DemodL1SubframeData::ToXml(std::wstring& out)
{
    Markup xml;
    xml.AddElem(L"atsc3l1subfd");
    WriteFields(xml, *this, kSub);
    xml.IntoElem();
    // The list container is written even when there are no PLPs, since FromXml treats a missing
    // one as an error.
    xml.AddElem(L"atsc3plps");
    xml.IntoElem();
    WriteEntries(xml, m_Plps, false);
    out = xml.GetDoc();
    return NURVO_OK;
}

NURVO_RESULT KyAtsc3DemodL1SubframeData::FromXml(const std::wstring& text)
{
    // Cleared before parsing, so PLPs from an earlier document neither mix with the new ones nor
    // survive a failed read.
    m_Plps.clear();
    Markup xml;
    if (!LoadAndFind(xml, text, L"atsc3l1subfd") || !ReadFields(xml, *this, kSub)
        || !xml.IntoElem() || !xml.FindElem(L"atsc3plps") || !xml.IntoElem())
        return NURVO_E_INTERNAL;
    // The last argument is a freshly built PLP given to the reader along with the limit of 64.
    return ReadEntries(xml, L"atsc3l1plp", m_Plps, kMaxPlps, KyAtsc3DemodL1PlpData());
}

NURVO_RESULT KyAtsc3DemodL1DetailData::ToXml(std::wstring& out)
{
    Markup xml;
    xml.AddElem(L"atsc3l1detail");
    WriteFields(xml, *this, kDetail);
    xml.IntoElem();
    // The identifiers come before the subframe container, the order in which FromXml looks for
    // them.
    WriteArray(xml, L"bsids", L"bsid", L"bbs", m_BondedBsId);
    xml.AddElem(L"atsc3sf");
    xml.IntoElem();
    WriteEntries(xml, m_Subframes, false);
    out = xml.GetDoc();
    return NURVO_OK;
}

NURVO_RESULT KyAtsc3DemodL1DetailData::FromXml(const std::wstring& text)
{
    // Dropping the old subframes also drops the PLP lists they hold.
    m_Subframes.clear();
    Markup xml;
    if (!LoadAndFind(xml, text, L"atsc3l1detail") || !ReadFields(xml, *this, kDetail)
        || !xml.IntoElem() || !ReadArray(xml, L"bsids", L"bsid", L"bbs", m_BondedBsId)
        || !xml.FindElem(L"atsc3sf") || !xml.IntoElem())
        return NURVO_E_INTERNAL;
    return ReadEntries(xml, L"atsc3l1subfd", m_Subframes, kMaxSubframes,
                       KyAtsc3DemodL1SubframeData());
}

NURVO_RESULT KyAtsc3DemodL1Data::ToXml(std::wstring& out)
{
    Markup xml;
    xml.AddElem(L"atsc3l1");
    xml.IntoElem();
    // One string is reused for the three parts; each is added to the document before the next
    // conversion overwrites it.
    std::wstring part;
    m_Bootstrap.ToXml(part);
    xml.AddSubDoc(part);
    m_L1Basic.ToXml(part);
    xml.AddSubDoc(part);
    m_L1Detail.ToXml(part);
    xml.AddSubDoc(part);
    out = xml.GetDoc();
    return NURVO_OK;
}

NURVO_RESULT KyAtsc3DemodL1Data::FromXml(const std::wstring& text)
{
    Markup xml;
    if (!LoadAndFind(xml, text, L"atsc3l1") || !xml.IntoElem() || !xml.FindElem(L"atsc3bootstrap"))
        return NURVO_E_INTERNAL;
    // The child element is taken out as a document of its own, because the part's FromXml looks
    // for its element name at the root of the text it gets.
    NURVO_RESULT r = m_Bootstrap.FromXml(xml.ElemSubDoc());
    // Codes from 0x1000 (4096) upwards are failures and end the read; lower ones let it go on. A
    // failure in a later part leaves the earlier parts already replaced.
    if (r >= 0x1000)
        return r;
    if (!xml.FindElem(L"atsc3l1basic"))
        return NURVO_E_INTERNAL;
    r = m_L1Basic.FromXml(xml.ElemSubDoc());
    if (r >= 0x1000)
        return r;
    if (!xml.FindElem(L"atsc3l1detail"))
        return NURVO_E_INTERNAL;
    r = m_L1Detail.FromXml(xml.ElemSubDoc());
    // A code below the failure threshold is reported as plain NURVO_OK.
    return r >= 0x1000 ? r : NURVO_OK;
}
