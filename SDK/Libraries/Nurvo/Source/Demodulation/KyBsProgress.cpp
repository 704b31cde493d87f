/*
 * Saves two kinds of progress report as XML text and reads them back. Both write their scalars as
 * attributes of one root element, BSprog or SPSprog, and their readers look for the same names, so
 * writer and reader must change together. The BSprog form also nests the demodulator parameters,
 * which convert themselves to and from their own sub-document.
 */
#include "Demodulation/DemodXml.h"

using namespace DemodXml;

KyBsProgress::KyBsProgress()
    : m_FreqHz(-1), m_Event(2), m_ChannelFound(false), m_Result(NURVO_OK)
{
}

KyBsProgress::~KyBsProgress() = default;

NURVO_RESULT KyBsProgress::ToXml(std::wstring& out)
{
    std::wstring pars;
    // The parameters are converted first, so a failure returns before out is touched; results from
    // 0x1000 up count as errors.
    NURVO_RESULT r = m_DemodPars.ToXml(pars);
    if (r >= 0x1000)
        return r;
    Markup xml;
    xml.AddElem(L"BSprog");
    xml.SetAttrib(L"evnt", Int(m_Event));
    xml.SetAttrib(L"chf", Bool(m_ChannelFound));
    xml.SetAttrib(L"res", Uint(m_Result));
    xml.SetAttrib(L"frq", Int(m_FreqHz));
    xml.IntoElem();
    xml.InsertSubDoc(pars);
    out = xml.GetDoc();
    return NURVO_OK;
}

NURVO_RESULT KyBsProgress::FromXml(const std::wstring& text)
{
    Markup xml;
    // The chain stops at the first part that cannot be read, so members further along keep their
    // old values.
    if (!LoadAndFind(xml, text, L"BSprog") || !ReadInt(xml, L"evnt", m_Event)
        || !ReadBool(xml, L"chf", m_ChannelFound) || !ReadUint(xml, L"res", m_Result)
        || !ReadInt64(xml, L"frq", m_FreqHz) || !xml.IntoElem() || !xml.FindElem(L"KyDemodPars"))
        return NURVO_E_INTERNAL;
    NURVO_RESULT r = m_DemodPars.FromXml(xml.ElemSubDoc());
    return r >= 0x1000 ? r : NURVO_OK;
}

KySpsProgress::KySpsProgress() : m_FreqHz(-1), m_Level(0), m_Event(2), m_Result(NURVO_OK) {}

KySpsProgress::~KySpsProgress() = default;

NURVO_RESULT KySpsProgress::ToXml(std::wstring& out)
{
    Markup xml;
    xml.AddElem(L"SPSprog");
    xml.SetAttrib(L"evnt", Int(m_Event));
    xml.SetAttrib(L"res", Uint(m_Result));
    xml.SetAttrib(L"frq", Int(m_FreqHz));
    xml.SetAttrib(L"lvl", Int(m_Level));
    out = xml.GetDoc();
    return NURVO_OK;
}

NURVO_RESULT KySpsProgress::FromXml(const std::wstring& text)
{
    Markup xml;
    if (!LoadAndFind(xml, text, L"SPSprog") || !ReadInt(xml, L"evnt", m_Event)
        || !ReadUint(xml, L"res", m_Result) || !ReadInt64(xml, L"frq", m_FreqHz)
        || !ReadInt(xml, L"lvl", m_Level))
        return NURVO_E_INTERNAL;
    return NURVO_OK;
}
