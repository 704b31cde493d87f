/*
 * Converts stream selections to XML and back, and compares them. The per-standard parts are flat
 * elements whose attributes come from one field table used in both directions, so reading and
 * writing agree on the names. A general selection wraps its part in a strselpar element that
 * carries the id and the stream type, and only STREAM_ATSC3_ALP gets through; other types give
 * NURVO_E_NOT_IMPLEMENTED. A list is its elements' documents joined, read back one element at a
 * time through the single-entry reader.
 */
#include "Demodulation/DemodXml.h"

using namespace DemodXml;

namespace {

const Field<KyDvbT2StreamSelPars> kT2[] = {I(L"pid", &KyDvbT2StreamSelPars::m_PlpId),
                                           I(L"cid", &KyDvbT2StreamSelPars::m_CommonPlpId)};
// The key pid also occurs in the T2 and ATSC 3.0 tables; the element name around it, such as
// c2sel, tells the standards apart.
const Field<KyDvbC2StreamSelPars> kC2[] = {I(L"did", &KyDvbC2StreamSelPars::m_DSliceId),
                                           I(L"pid", &KyDvbC2StreamSelPars::m_PlpId),
                                           I(L"cid", &KyDvbC2StreamSelPars::m_CommonPlpId)};
const Field<KyDvbS2StreamSelPars> kS2[] = {I(L"isi", &KyDvbS2StreamSelPars::m_Isi)};
const Field<KyAtsc3StreamSelPars> kAtsc3[] = {I(L"pid", &KyAtsc3StreamSelPars::m_PlpId)};

// Words of the per-standard part that equality compares, by stream type.
int ComparedWords(int type)
{
    switch (type)
    {
    case STREAM_ATSC: case STREAM_DAB_ETI: case STREAM_DAB_FIC: case STREAM_DVBS:
    case STREAM_DVBT: case STREAM_ISDBT: case STREAM_QAM:
        return 0;
    case STREAM_ATSC3_ALP: case STREAM_ATSC3_BB: case STREAM_MER:
        return 1;
    case STREAM_CONSTELLATION:
        return 4;
    case STREAM_DAB:
        return 6;
    case STREAM_DVBC2: case STREAM_DVBC2_BBFRAME: case STREAM_DVBC2_GSE:
    case STREAM_SPECTRUM: case STREAM_ATSC3_TXID:
        return 3;
    case STREAM_DVBT2: case STREAM_DVBT2_BBFRAME: case STREAM_DVBT2_GSE:
    case STREAM_IMPULSE_RESP: case STREAM_T2MI: case STREAM_TRANSFER_FUNC1:
    case STREAM_TRANSFER_FUNC2: case STREAM_TRANSFER_FUNC3:
        return 2;
    // Distinct from 0, which means that equal types suffice: -1 marks a type with no comparison
    // rule.
    default:
        return -1;
    }
}

} // namespace

NURVO_RESULT KyDvbT2StreamSelPars::ToXml(std::wstring& xml)
{
    return FlatToXml(*this, L"t2sel", kT2, xml);
}

NURVO_RESULT KyDvbT2StreamSelPars::FromXml(const std::wstring& xml)
{
    return FlatFromXml(xml, *this, L"t2sel", kT2);
}

NURVO_RESULT KyDvbC2StreamSelPars::ToXml(std::wstring& xml)
{
    return FlatToXml(*this, L"c2sel", kC2, xml);
}

NURVO_RESULT KyDvbC2StreamSelPars::FromXml(const std::wstring& xml)
{
    return FlatFromXml(xml, *this, L"c2sel", kC2);
}

NURVO_RESULT KyDvbS2StreamSelPars::ToXml(std::wstring& xml)
{
    return FlatToXml(*this, L"s2sel", kS2, xml);
}

NURVO_RESULT KyDvbS2StreamSelPars::FromXml(const std::wstring& xml)
{
    return FlatFromXml(xml, *this, L"s2sel", kS2);
}

NURVO_RESULT KyAtsc3StreamSelPars::ToXml(std::wstring& xml)
{
    return FlatToXml(*this, L"Atsc3sel", kAtsc3, xml);
}

NURVO_RESULT KyAtsc3StreamSelPars::FromXml(const std::wstring& xml)
{
    return FlatFromXml(xml, *this, L"Atsc3sel", kAtsc3);
}

// Compares the type first, because it decides how many words count: two DVB-T2 selections compare
// 2 words, two STREAM_DAB ones 6. m_Id is not looked at. A type unknown to ComparedWords makes the
// result false, even for an object compared with itself.
bool KyStreamSelPars::operator==(const KyStreamSelPars& other) const
{
    if (m_StreamType != other.m_StreamType)
        return false;
    int words = ComparedWords(m_StreamType);
    if (words < 0)
        return false;
    for (int i = 0; i < words; i++)
        if (m_Words[i] != other.m_Words[i])
            return false;
    return true;
}

// Leaves out untouched when the type is not supported.
NURVO_RESULT KyStreamSelPars::ToXml(std::wstring& out)
{
    if (m_StreamType != STREAM_ATSC3_ALP)
        return NURVO_E_NOT_IMPLEMENTED;
    Markup xml;
    xml.AddElem(L"strselpar");
    xml.SetAttrib(L"id", Int(m_Id));
    xml.SetAttrib(L"tp", Int(m_StreamType));
    std::wstring part;
    m_Atsc3.ToXml(part);
    xml.AddChildSubDoc(part);
    out = xml.GetDoc();
    return NURVO_OK;
}

NURVO_RESULT KyStreamSelPars::FromXml(const std::wstring& text)
{
    Markup xml;
    int type = 0;
    if (!LoadAndFind(xml, text, L"strselpar") || !ReadInt64(xml, L"id", m_Id)
        || !ReadInt(xml, L"tp", type))
        return NURVO_E_INTERNAL;
    // Stored before the support check, so after NURVO_E_NOT_IMPLEMENTED the object already holds
    // the id and type read.
    m_StreamType = static_cast<KyStreamType>(type);
    if (type != STREAM_ATSC3_ALP)
        return NURVO_E_NOT_IMPLEMENTED;
    // The part is a child of strselpar, so the cursor must step into the element before the
    // search.
    if (!xml.IntoElem() || !xml.FindElem(L"Atsc3sel"))
        return NURVO_E_INTERNAL;
    return m_Atsc3.FromXml(xml.ElemSubDoc());
}

NURVO_RESULT KyStreamSelPars::ToXml(const std::vector<KyStreamSelPars>& list, std::wstring& xml)
{
    return JoinDocs(list.begin(), list.end(), xml);
}

// Selections are of ATSC 3.0 PLPs: a frame carries at most 64.
constexpr size_t kMaxSelections = 64;

// Replaces the list's content. Empty text is a valid empty list, while text that does not parse is
// an error. On a later failure the entries read before it stay in the list, so callers must go by
// the result.
NURVO_RESULT KyStreamSelPars::FromXml(const std::wstring& text, std::vector<KyStreamSelPars>& list)
{
    list.clear();
    Markup xml;
    if (text.empty() || !xml.SetDoc(text))
        return text.empty() ? NURVO_OK : NURVO_E_INTERNAL;
    while (xml.FindElem(L"strselpar"))
    {
        // Tested before parsing, so a 65th element fails the call with 64 entries in the list.
        if (list.size() >= kMaxSelections)
            return NURVO_E_INTERNAL;
        KyStreamSelPars entry{};
        NURVO_RESULT r = entry.FromXml(xml.ElemSubDoc());
        // Results below 0x1000 count as success here, so the entry is kept.
        if (r >= 0x1000)
            return r;
        list.push_back(entry);
    }
    return NURVO_OK;
}
