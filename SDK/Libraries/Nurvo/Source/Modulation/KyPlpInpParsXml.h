// XML forms of the PLP-input and virtual-output records.
#ifndef NURVO_MODULATION_KYPLPINPPARSXML_H
#define NURVO_MODULATION_KYPLPINPPARSXML_H

#include "Markup.h"
#include "Nurvo.h"
#include "Util/KyXmlSerializerBase.h"

#include <string>

// Holds one document for one conversion: the writers add to m_Xml without emptying it, so use a
// new object for each record written.
class KyPlpInpParsXml : public KyXmlSerializerBase
{
public:
    NURVO_RESULT KyPlpInpParsToXml(KyPlpInpPars& pars, const std::wstring& elemName,
                                   std::wstring& xml);
    // Overwrites pars with defaults before reading; after an error it may be partly filled.
    NURVO_RESULT KyPlpInpParsFromXml(const std::wstring& xml, const std::wstring& elemName,
                                     KyPlpInpPars& pars);
    // Adds to the element currently entered in m_Xml and returns no text, so KyPlpInpParsToXml
    // calls it between IntoElem and OutOfElem.
    NURVO_RESULT KyBigTsSplitParsToXml(const std::wstring& elemName, KyBigTsSplitPars& pars);
    // Searches from the current position in m_Xml, which KyPlpInpParsFromXml has set up.
    NURVO_RESULT KyBigTsSplitParsFromXml(const std::wstring& elemName, KyBigTsSplitPars& pars);
    std::wstring InDataTypeToStr(KyPlpInpPars::InDataType type) const;
    void InDataTypeFromStr(const std::wstring& text, KyPlpInpPars::InDataType& type) const;

private:
    // Reads an element's text into an int or a bool when it is found.
    void ReadInt(const std::wstring& name, int& value);
    void ReadBool(const std::wstring& name, bool& value);

    // Document and current position, shared by all the methods that read or write elements.
    Markup m_Xml;
};

class KyVirtualOutParsXml : public KyXmlSerializerBase
{
public:
    NURVO_RESULT KyVirtualOutParsToXml(KyVirtualOutPars& pars, const std::wstring& elemName,
                                       std::wstring& xml);
    NURVO_RESULT KyVirtualOutParsFromXml(const std::wstring& xml, const std::wstring& elemName,
                                         KyVirtualOutPars& pars);
    std::wstring OutDataTypeToStr(KyVirtualOutData::OutDataType type) const;
    void OutDataTypeFromStr(const std::wstring& text, KyVirtualOutData::OutDataType& type) const;

private:
    // Carries the position between searches, so the order of reads matters.
    Markup m_Xml;
};

#endif
