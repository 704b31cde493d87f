// XML form of ATSC 3.0 parameter sets: one writer and one reader per record
// (set, subframe, PLP), the embedded input and virtual-output records, and
// the value-name converters of the enumerated members.
#ifndef NURVO_MODULATION_KYATSC3PARSXML_H
#define NURVO_MODULATION_KYATSC3PARSXML_H

#include "Markup.h"
#include "Nurvo.h"
#include "Util/KyXmlSerializerBase.h"

#include <string>

class KyAtsc3ParsXml : public KyXmlSerializerBase
{
public:
    // The most input records a set holds.
    static constexpr int MAX_PLP_INPUTS = 64;

    NURVO_RESULT KyAtsc3ParsToXml(KyAtsc3Pars& pars, const std::wstring& elemName, std::wstring& xml);
    NURVO_RESULT KyAtsc3ParsFromXml(const std::wstring& xml, const std::wstring& elemName, KyAtsc3Pars& pars);
    NURVO_RESULT KySubframeParsToXml(const std::wstring& elemName, KyAtsc3SubframePars& sub);
    NURVO_RESULT KySubframeParsFromXml(const std::wstring& elemName, KyAtsc3SubframePars& sub);
    NURVO_RESULT KyPlpParsToXml(const std::wstring& elemName, KyAtsc3PlpPars& plp);
    NURVO_RESULT KyPlpParsFromXml(const std::wstring& elemName, KyAtsc3PlpPars& plp);
    NURVO_RESULT KyPlpInpParsToXml(const std::wstring& elemName, KyPlpInpPars& rec);
    NURVO_RESULT KyPlpInpParsFromXml(const std::wstring& elemName, KyPlpInpPars& rec);
    NURVO_RESULT KyVirtualOutParsToXml(const std::wstring& elemName, KyVirtualOutPars& rec);
    NURVO_RESULT KyVirtualOutParsFromXml(const std::wstring& elemName, KyVirtualOutPars& rec);

    // Value names: a value outside a member's list is written as its
    // decimal number; a text matching no name reads as the list's last
    // value.
    std::wstring BandwidthToStr(int v) const;
    int BandwidthFromStr(const std::wstring& s) const;
    std::wstring CodeRateToStr(int v) const;
    int CodeRateFromStr(const std::wstring& s) const;
    std::wstring CtiDepthToStr(int v) const;
    int CtiDepthFromStr(const std::wstring& s) const;
    std::wstring FecCodeLengthToStr(int v) const;
    int FecCodeLengthFromStr(const std::wstring& s) const;
    std::wstring FecOuterCodeToStr(int v) const;
    int FecOuterCodeFromStr(const std::wstring& s) const;
    std::wstring FftToStr(int v) const;
    int FftFromStr(const std::wstring& s) const;
    std::wstring FrameLengthModeToStr(int v) const;
    int FrameLengthModeFromStr(const std::wstring& s) const;
    std::wstring GuardIntervalToStr(int v) const;
    int GuardIntervalFromStr(const std::wstring& s) const;
    std::wstring LayerToStr(int v) const;
    int LayerFromStr(const std::wstring& s) const;
    std::wstring MisoToStr(int v) const;
    int MisoFromStr(const std::wstring& s) const;
    std::wstring ModulationToStr(int v) const;
    int ModulationFromStr(const std::wstring& s) const;
    std::wstring PaprToStr(int v) const;
    int PaprFromStr(const std::wstring& s) const;
    std::wstring PilotDxToStr(int v) const;
    int PilotDxFromStr(const std::wstring& s) const;
    std::wstring PilotPatternToStr(int v) const;
    int PilotPatternFromStr(const std::wstring& s) const;
    std::wstring PlpTypeToStr(int v) const;
    int PlpTypeFromStr(const std::wstring& s) const;
    std::wstring TimeInfoToStr(int v) const;
    int TimeInfoFromStr(const std::wstring& s) const;
    std::wstring TiModeToStr(int v) const;
    int TiModeFromStr(const std::wstring& s) const;

private:
    // Reads the next element of the name, when there is one, into a member.
    void ReadInt(const std::wstring& name, int& value);
    void ReadBool(const std::wstring& name, bool& value);
    void ReadEnum(const std::wstring& name, int& value, int (KyAtsc3ParsXml::*conv)(const std::wstring&) const);
    // The elements of the name that follow the position.
    int CountElems(const std::wstring& name);

    Markup m_Xml;
};

#endif
