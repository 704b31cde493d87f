/*
 * Converts the DVB-C2 layer-1 signalling records to XML text and back. Tables of fields pair a
 * short attribute name with a member, and the same table drives writing and reading, so the two
 * directions stay in step. The records nest: the part 2 data holds data slices and notches, and a
 * slice holds PLPs, with one container element for each list. Flat records go straight to the
 * shared helpers, while records with a single list go through WriteWithList and ReadWithList.
 * Reading empties the lists first.
 */
#include "Demodulation/DemodXml.h"

using namespace DemodXml;

namespace {

using SigPlp = KyDvbC2DemodL1PlpSigDataPlp;
using P2Plp = KyDvbC2DemodL1Part2Plp;
using DSlice = KyDvbC2DemodL1Part2DSlice;
using P2 = KyDvbC2DemodL1Part2Data;

const Field<SigPlp> kSigPlp[] = {I(L"pid", &SigPlp::m_PlpId), I(L"fec", &SigPlp::m_PlpFecType),
                                 I(L"mod", &SigPlp::m_PlpMod), I(L"cr", &SigPlp::m_PlpCod),
                                 I(L"hc", &SigPlp::m_HeaderCounter)};
const Field<KyDvbC2DemodL1PlpSigData> kSig[] = {I(L"np", &KyDvbC2DemodL1PlpSigData::m_NumPlps)};

const Field<P2Plp> kP2Plp[] = {
    I(L"pid", &P2Plp::m_PlpId), I(L"bnd", &P2Plp::m_PlpBundled), I(L"pt", &P2Plp::m_PlpType),
    I(L"pl", &P2Plp::m_PlpPayloadType), I(L"gid", &P2Plp::m_PlpGroupId),
    I(L"st", &P2Plp::m_PlpStart), I(L"fec", &P2Plp::m_PlpFecType), I(L"mod", &P2Plp::m_PlpMod),
    I(L"cr", &P2Plp::m_PlpCod), I(L"rp", &P2Plp::m_PsiSiReprocessing),
    I(L"tsid", &P2Plp::m_TsId), I(L"onw", &P2Plp::m_OnwId)};

const Field<DSlice> kDSlice[] = {
    I(L"did", &DSlice::m_DSliceId), I(L"tu", &DSlice::m_DSliceTunePos),
    I(L"ol", &DSlice::m_DSliceOffsetLeft), I(L"or", &DSlice::m_DSliceOffsetRight),
    I(L"ti", &DSlice::m_DSliceTiDepth), I(L"dt", &DSlice::m_DSliceType),
    I(L"fhd", &DSlice::m_FecHeaderType), I(L"cc", &DSlice::m_DSliceConstConf),
    I(L"ln", &DSlice::m_DSliceLeftNotch), I(L"np", &DSlice::m_NumPlps)};

// The m_ExtFlag and m_ExtValue members have no row here, so they take no part in the XML form.
const Field<P2> kP2[] = {
    I(L"nw", &P2::m_NetworkId), I(L"c2", &P2::m_C2SystemId), I(L"sf", &P2::m_StartFrequency),
    I(L"bw", &P2::m_C2Bandwidth), I(L"gu", &P2::m_GuardInterval),
    I(L"fl", &P2::m_C2FrameLength), I(L"ch", &P2::m_L1P2ChangeCounter),
    I(L"nn", &P2::m_NumNotches), I(L"rt", &P2::m_ReservedTone), I(L"nd", &P2::m_NumDSlices)};

// The attribute "nos" holds the start of a notch; the container element that ToXml writes around
// the notches has the same name, but the two sit on different levels.
const Field<KyDvbC2NotchPars> kNotch[] = {I(L"nos", &KyDvbC2NotchPars::m_Start),
                                          I(L"now", &KyDvbC2NotchPars::m_Width)};

// Loop sizes of the signalling fields: NUM_DSLICE and DSLICE_NUM_PLP (8
// bits), NUM_NOTCH (4 bits).
constexpr size_t kMaxPlps = 256;
// An 8-bit count reaches at most 255, so a cap of 256 has room for the longest list that can be
// signalled. In the same way a 4-bit notch count reaches 15, against a cap of 16.
constexpr size_t kMaxDSlices = 256;
constexpr size_t kMaxNotches = 16;

// Writes a record with one list of entries that insert themselves reversed.
template <class R, size_t N, class E>
NURVO_RESULT WriteWithList(R& record, const wchar_t* elem, const Field<R> (&fields)[N],
                           const wchar_t* container, const std::vector<E>& list,
                           std::wstring& out)
{
    Markup xml;
    xml.AddElem(elem);
    // The fields must be written while the record's own element is current. After IntoElem, new
    // elements become its children.
    WriteFields(xml, record, fields);
    xml.IntoElem();
    xml.AddElem(container);
    xml.IntoElem();
    WriteEntries(xml, list, true);
    out = xml.GetDoc();
    return NURVO_OK;
}

// Reads a record with one list of entries.
template <class R, size_t N, class E>
NURVO_RESULT ReadWithList(const std::wstring& text, R& record, const wchar_t* elem,
                          const Field<R> (&fields)[N], const wchar_t* container,
                          const wchar_t* entry, std::vector<E>& list, size_t cap)
{
    // Emptied before parsing, so a failed read does not leave entries from an earlier one. The
    // record's plain fields may already be replaced when the container turns out to be missing.
    list.clear();
    Markup xml;
    if (!LoadAndFind(xml, text, elem) || !ReadFields(xml, record, fields) || !xml.IntoElem()
        || !xml.FindElem(container) || !xml.IntoElem())
        return NURVO_E_INTERNAL;
    return ReadEntries(xml, entry, list, cap);
}

} // namespace

KyDvbC2DemodL1PlpSigDataPlp::KyDvbC2DemodL1PlpSigDataPlp()
{
    Preset(*this, kSigPlp);
}

NURVO_RESULT KyDvbC2DemodL1PlpSigDataPlp::ToXml(std::wstring& xml)
{
    return FlatToXml(*this, L"c2ps", kSigPlp, xml);
}

NURVO_RESULT KyDvbC2DemodL1PlpSigDataPlp::FromXml(const std::wstring& xml)
{
    return FlatFromXml(xml, *this, L"c2ps", kSigPlp);
}

KyDvbC2DemodL1PlpSigData::KyDvbC2DemodL1PlpSigData() : m_NumPlps(NURVO_NOT_SET) {}

NURVO_RESULT KyDvbC2DemodL1PlpSigData::ToXml(std::wstring& xml)
{
    return WriteWithList(*this, L"c2psd", kSig, L"plps", m_Plps, xml);
}

NURVO_RESULT KyDvbC2DemodL1PlpSigData::FromXml(const std::wstring& xml)
{
    // The entry name has to be the element that KyDvbC2DemodL1PlpSigDataPlp::ToXml writes, "c2ps";
    // the slice reader depends on "plpl1p2" in the same way.
    return ReadWithList(xml, *this, L"c2psd", kSig, L"plps", L"c2ps", m_Plps, kMaxPlps);
}

KyDvbC2DemodL1Part2Plp::KyDvbC2DemodL1Part2Plp()
{
    Preset(*this, kP2Plp);
}

NURVO_RESULT KyDvbC2DemodL1Part2Plp::ToXml(std::wstring& xml)
{
    return FlatToXml(*this, L"plpl1p2", kP2Plp, xml);
}

NURVO_RESULT KyDvbC2DemodL1Part2Plp::FromXml(const std::wstring& xml)
{
    return FlatFromXml(xml, *this, L"plpl1p2", kP2Plp);
}

KyDvbC2DemodL1Part2DSlice::KyDvbC2DemodL1Part2DSlice()
{
    Preset(*this, kDSlice);
}

NURVO_RESULT KyDvbC2DemodL1Part2DSlice::ToXml(std::wstring& xml)
{
    return WriteWithList(*this, L"dsl1p2", kDSlice, L"plps", m_Plps, xml);
}

NURVO_RESULT KyDvbC2DemodL1Part2DSlice::FromXml(const std::wstring& xml)
{
    return ReadWithList(xml, *this, L"dsl1p2", kDSlice, L"plps", L"plpl1p2", m_Plps, kMaxPlps);
}

KyDvbC2DemodL1Part2Data::KyDvbC2DemodL1Part2Data() : m_ExtFlag(false), m_ExtValue(0)
{
    // Covers the members listed in kP2, which is why the two extension members are set in the
    // initializer list.
    Preset(*this, kP2);
}

NURVO_RESULT KyDvbC2DemodL1Part2Data::ToXml(std::wstring& out)
{
    Markup xml;
    xml.AddElem(L"c2l1p2");
    WriteFields(xml, *this, kP2);
    xml.IntoElem();
    xml.AddElem(L"dss");
    xml.IntoElem();
    WriteEntries(xml, m_DSlices, true);
    // Steps back out of "dss", so that "nos" becomes its sibling and not one of its children.
    xml.OutOfElem();
    xml.AddElem(L"nos");
    xml.IntoElem();
    for (const KyDvbC2NotchPars& notch : m_Notches)
    {
        xml.AddElem(L"no");
        WriteFields(xml, notch, kNotch);
    }
    out = xml.GetDoc();
    return NURVO_OK;
}

NURVO_RESULT KyDvbC2DemodL1Part2Data::FromXml(const std::wstring& text)
{
    m_DSlices.clear();
    m_Notches.clear();
    Markup xml;
    if (!LoadAndFind(xml, text, L"c2l1p2") || !ReadFields(xml, *this, kP2) || !xml.IntoElem()
        || !xml.FindElem(L"dss") || !xml.IntoElem())
        return NURVO_E_INTERNAL;
    NURVO_RESULT r = ReadEntries(xml, L"dsl1p2", m_DSlices, kMaxDSlices);
    // Results from 0x1000 upwards count as errors and are passed on; lower ones let the read
    // continue with the notches.
    if (r >= 0x1000)
        return r;
    xml.OutOfElem();
    if (!xml.FindElem(L"nos") || !xml.IntoElem()
        || !ReadFlatList(xml, L"no", kNotch, m_Notches, kMaxNotches))
        return NURVO_E_INTERNAL;
    return NURVO_OK;
}
