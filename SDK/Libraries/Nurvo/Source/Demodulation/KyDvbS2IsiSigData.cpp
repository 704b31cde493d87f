/*
 * Converts DVB-S2 stream identifiers and physical layer signalling data to XML and back.
 * KyDvbS2IsiSigData writes its own fields as attributes and its list of KyDvbS2PlsData as children
 * of an "s2pls" element. KyDvbS2Isi has no field table and stores a bare list of integers, one
 * element for each.
 */
#include "Demodulation/DemodXml.h"

using namespace DemodXml;

namespace {

const Field<KyDvbS2PlsData> kPls[] = {
    I(L"fc", &KyDvbS2PlsData::fc), I(L"mt", &KyDvbS2PlsData::mt), I(L"cr", &KyDvbS2PlsData::cr),
    I(L"pl", &KyDvbS2PlsData::pl), I(L"ff", &KyDvbS2PlsData::ff)};
const Field<KyDvbS2IsiSigData> kSig[] = {I(L"id", &KyDvbS2IsiSigData::id),
                                         I(L"fcnt", &KyDvbS2IsiSigData::fcnt)};

// An input stream identifier is one byte; the PLS code seven bits.
constexpr size_t kMaxIsi = 256;
// Seven bits give 2^7 = 128 different codes, so a longer list cannot consist of distinct ones.
constexpr size_t kMaxPls = 128;

} // namespace

KyDvbS2PlsData::KyDvbS2PlsData()
{
    Preset(*this, kPls);
}

NURVO_RESULT KyDvbS2PlsData::ToXml(std::wstring& xml)
{
    return FlatToXml(*this, L"s2plsdata", kPls, xml);
}

NURVO_RESULT KyDvbS2PlsData::FromXml(const std::wstring& xml)
{
    return FlatFromXml(xml, *this, L"s2plsdata", kPls);
}

KyDvbS2IsiSigData::KyDvbS2IsiSigData()
{
    Preset(*this, kSig);
}

NURVO_RESULT KyDvbS2IsiSigData::ToXml(std::wstring& out)
{
    Markup xml;
    xml.AddElem(L"s2isidata");
    WriteFields(xml, *this, kSig);
    xml.IntoElem();
    xml.AddElem(L"s2pls");
    xml.IntoElem();
    WriteEntries(xml, m_PlsData, true);
    out = xml.GetDoc();
    return NURVO_OK;
}

NURVO_RESULT KyDvbS2IsiSigData::FromXml(const std::wstring& text)
{
    m_PlsData.clear();
    Markup xml;
    if (!LoadAndFind(xml, text, L"s2isidata") || !ReadFields(xml, *this, kSig) || !xml.IntoElem()
        || !xml.FindElem(L"s2pls") || !xml.IntoElem())
        return NURVO_E_INTERNAL;
    // The entry name must stay equal to the element written by KyDvbS2PlsData::ToXml.
    return ReadEntries(xml, L"s2plsdata", m_PlsData, kMaxPls);
}

NURVO_RESULT KyDvbS2Isi::ToXml(std::wstring& out)
{
    Markup xml;
    xml.AddElem(L"s2Isi");
    xml.IntoElem();
    for (int id : m_IsiList)
    {
        xml.AddElem(L"s2IsiIds");
        xml.SetAttrib(L"id", Int(id));
    }
    out = xml.GetDoc();
    return NURVO_OK;
}

NURVO_RESULT KyDvbS2Isi::FromXml(const std::wstring& text)
{
    m_IsiList.clear();
    Markup xml;
    if (!LoadAndFind(xml, text, L"s2Isi") || !xml.IntoElem())
        return NURVO_E_INTERNAL;
    while (xml.FindElem(L"s2IsiIds"))
    {
        int id = 0;
        // The size is tested before the read, so 256 identifiers are accepted and a 257th element
        // makes the whole read fail. Identifiers stored before a failure stay in the list.
        if (m_IsiList.size() >= kMaxIsi || !ReadInt(xml, L"id", id))
            return NURVO_E_INTERNAL;
        m_IsiList.push_back(id);
    }
    return NURVO_OK;
}
