// XML forms of the encoder parameters: one Markup document per call, a
// writer and a reader per record and per enumeration. Reading takes values
// as written (names that match none become the last value of their list);
// checking the record is the caller's next step.
#ifndef NURVO_ENCODER_KYENCPARSXML_H
#define NURVO_ENCODER_KYENCPARSXML_H

#include "Markup.h"
#include "Nurvo.h"
#include "Util/KyXmlSerializerBase.h"

#include <string>

class KyEncParsXml : public KyXmlSerializerBase
{
public:
    KyEncParsXml() { m_Doc.NewDoc(); }

    NURVO_RESULT KyEncParsToXml(KyEncPars& pars, const std::wstring& root, std::wstring& xml);
    NURVO_RESULT KyEncParsFromXml(const std::wstring& xml, const std::wstring& root, KyEncPars& pars);
    NURVO_RESULT KyEncAudParsToXml(KyEncAudPars& pars, const std::wstring& root, std::wstring& xml);
    NURVO_RESULT KyEncAudParsFromXml(const std::wstring& xml, const std::wstring& root,
                                     KyEncAudPars& pars);

    void KyEncMuxParsToXml(const std::wstring& name, KyEncMuxPars& pars);
    NURVO_RESULT KyEncMuxParsFromXml(const std::wstring& name, KyEncMuxPars& pars);
    void KyEncMuxParsEsParsToXml(const std::wstring& name, KyEncMuxPars::EsPars& pars);
    NURVO_RESULT KyEncMuxParsEsParsFromXml(const std::wstring& name, KyEncMuxPars::EsPars& pars);
    void KyEncVidParsToXml(const std::wstring& name, KyEncVidPars& pars);
    NURVO_RESULT KyEncVidParsFromXml(const std::wstring& name, KyEncVidPars& pars);
    void KyEncVidParsH264ToXml(const std::wstring& name, KyEncVidParsH264& pars);
    NURVO_RESULT KyEncVidParsH264FromXml(const std::wstring& name, KyEncVidParsH264& pars);
    void KyEncVidParsMp2VToXml(const std::wstring& name, KyEncVidParsMp2V& pars);
    NURVO_RESULT KyEncVidParsMp2VFromXml(const std::wstring& name, KyEncVidParsMp2V& pars);
    void KyEncAncParsToXml(const std::wstring& name, KyEncAncPars& pars);
    NURVO_RESULT KyEncAncParsFromXml(const std::wstring& name, KyEncAncPars& pars);
    void KyEncAudParsToXml(const std::wstring& name, KyEncAudPars& pars);
    NURVO_RESULT KyEncAudParsFromXml(const std::wstring& name, KyEncAudPars& pars);
    void KyEncAudParsAacToXml(const std::wstring& name, KyEncAudParsAac& pars);
    NURVO_RESULT KyEncAudParsAacFromXml(const std::wstring& name, KyEncAudParsAac& pars);
    void KyEncAudParsAc3ToXml(const std::wstring& name, KyEncAudParsAc3& pars);
    NURVO_RESULT KyEncAudParsAc3FromXml(const std::wstring& name, KyEncAudParsAc3& pars);
    void KyEncAudParsMp1LIIToXml(const std::wstring& name, KyEncAudParsMp1LII& pars);
    NURVO_RESULT KyEncAudParsMp1LIIFromXml(const std::wstring& name, KyEncAudParsMp1LII& pars);
    void KyEncAudParsPcmToXml(const std::wstring& name, KyEncAudParsPcm& pars);
    NURVO_RESULT KyEncAudParsPcmFromXml(const std::wstring& name, KyEncAudParsPcm& pars);
    // Profile and level read ahead from the "Pars" element; NURVO_E_XML_ELEM
    // without the element or either child.
    NURVO_RESULT H264ProfileLevelFromXml(const std::wstring& name, KyEncVidParsH264::H264Profile& p,
                                         KyEncVidParsH264::H264Level& l);
    NURVO_RESULT Mp2VProfileLevelFromXml(const std::wstring& name, KyEncVidParsMp2V::Mp2VProfile& p,
                                         KyEncVidParsMp2V::Mp2VLevel& l);

    static std::wstring NurvoVidStdToStr(int vidStd);
    static void NurvoVidStdFromStr(const std::wstring& text, int& vidStd);

    // An enumeration's names in value order.
    struct Names
    {
        const wchar_t* const* m_pNames;
        int m_Count;
    };
    // The name of a value; values outside the list take the last name.
    static std::wstring EnumToStr(const Names& names, int value);
    // The first name that matches; the last value when none does.
    static int EnumFromStr(const Names& names, const std::wstring& text);

private:
    // Child elements of the current element.
    void Add(const std::wstring& name, const std::wstring& text) { m_Doc.AddElem(name, text); }
    // The decimal text IntToStr gives, without a stream made per value.
    void AddInt(const std::wstring& name, int v) { Add(name, std::to_wstring(v)); }
    void AddBool(const std::wstring& name, bool v) { Add(name, BoolToStr(v)); }
    void AddEnum(const std::wstring& name, const Names& names, int v) { Add(name, EnumToStr(names, v)); }
    bool Find(const std::wstring& name) { return m_Doc.FindElem(name); }
    void Int(const std::wstring& name, int& v);
    void Bool(const std::wstring& name, bool& v);
    template <class E>
    void Enum(const std::wstring& name, const Names& names, E& v)
    {
        if (Find(name))
            v = static_cast<E>(EnumFromStr(names, m_Doc.ElemText()));
    }
    // Finds and enters a record's element and applies its encoder type
    // (absent: -1); on failure the position is where it was.
    template <class R>
    NURVO_RESULT EnterTyped(const std::wstring& name, R& record)
    {
        if (!m_Doc.FindElem(name))
            return NURVO_E_XML_ELEM;
        m_Doc.IntoElem();
        int type = -1;
        static const std::wstring EncType(L"EncType");
        Int(EncType, type);
        const NURVO_RESULT result = record.SetEncType(type);
        if (result >= 4096)
        {
            m_Doc.OutOfElem();
            return result;
        }
        return NURVO_OK;
    }
    // Counts the elements of the name after the current one, position kept.
    int Count(const std::wstring& name);

    Markup m_Doc;
};

// One document per call of the public operations.
class KyEncParsXmlItf
{
public:
    NURVO_RESULT KyEncParsToXml(KyEncPars& pars, const std::wstring& root, std::wstring& xml)
    {
        return m_Xml.KyEncParsToXml(pars, root, xml);
    }
    NURVO_RESULT KyEncParsFromXml(const std::wstring& xml, const std::wstring& root, KyEncPars& pars)
    {
        return m_Xml.KyEncParsFromXml(xml, root, pars);
    }
    NURVO_RESULT KyEncAudParsToXml(KyEncAudPars& pars, const std::wstring& root, std::wstring& xml)
    {
        return m_Xml.KyEncAudParsToXml(pars, root, xml);
    }
    NURVO_RESULT KyEncAudParsFromXml(const std::wstring& xml, const std::wstring& root,
                                     KyEncAudPars& pars)
    {
        return m_Xml.KyEncAudParsFromXml(xml, root, pars);
    }

private:
    KyEncParsXml m_Xml;
};

#endif // NURVO_ENCODER_KYENCPARSXML_H
