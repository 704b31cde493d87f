/*
 * Converts the PLP-input and virtual-output records to XML text and back through a Markup document
 * held by each serializer. Writers add the elements in a fixed order, and readers look for them in
 * that same order because each search continues from the current position. The BigTsSplit methods
 * are steps of the PLP-input ones: they share m_Xml and work at the level their caller has
 * entered. Readers reset the record first, so missing optional elements keep their defaults, and a
 * disabled record carries just its Enabled element.
 */
#include "Modulation/KyPlpInpParsXml.h"

namespace {

constexpr int kMaxSdtLoopData = 168;

} // namespace

std::wstring KyPlpInpParsXml::InDataTypeToStr(KyPlpInpPars::InDataType type) const
{
    switch (type)
    {
    case KyPlpInpPars::TS188: return L"TS188";
    case KyPlpInpPars::TS204: return L"TS204";
    case KyPlpInpPars::GSE: return L"GSE";
    default: return L"ALP";
    }
}

// Text that matches none of the three names becomes TS204. That differs from a missing DataType
// element, for which the reader does not call this method and the TS188 set by Init remains.
void KyPlpInpParsXml::InDataTypeFromStr(const std::wstring& text, KyPlpInpPars::InDataType& type) const
{
    if (text == L"TS188")
        type = KyPlpInpPars::TS188;
    else if (text == L"GSE")
        type = KyPlpInpPars::GSE;
    else if (text == L"ALP")
        type = KyPlpInpPars::ALP;
    else
        type = KyPlpInpPars::TS204;
}

// A missing element leaves value as it was, so the caller must have set the default beforehand. A
// found element also becomes the current position, from which the next search goes on.
void KyPlpInpParsXml::ReadInt(const std::wstring& name, int& value)
{
    if (m_Xml.FindElem(name))
        IntFromStr(m_Xml.ElemText(), value);
}

void KyPlpInpParsXml::ReadBool(const std::wstring& name, bool& value)
{
    if (m_Xml.FindElem(name))
        BoolFromStr(m_Xml.ElemText(), value);
}

NURVO_RESULT KyPlpInpParsXml::KyPlpInpParsToXml(KyPlpInpPars& pars, const std::wstring& elemName,
                                                std::wstring& xml)
{
    // Cleared first so that a failure below hands back an empty string and not the caller's old
    // text.
    xml.clear();
    if (!m_Xml.AddElem(elemName))
        return NURVO_E_XML_ELEM;
    // IntoElem makes the following AddElem calls create children of the new element; the matching
    // OutOfElem returns to its level before the document is taken.
    m_Xml.IntoElem();
    m_Xml.AddElem(L"FifoIdx", IntToStr(pars.m_FifoIdx));
    m_Xml.AddElem(L"DataType", InDataTypeToStr(pars.m_DataType));
    KyBigTsSplitParsToXml(L"BigTsSplit", pars.m_BigTsSplit);
    m_Xml.OutOfElem();
    xml = m_Xml.GetDoc();
    return NURVO_OK;
}

NURVO_RESULT KyPlpInpParsXml::KyBigTsSplitParsToXml(const std::wstring& elemName,
                                                    KyBigTsSplitPars& pars)
{
    if (!m_Xml.AddElem(elemName))
        return NURVO_E_XML_ELEM;
    m_Xml.IntoElem();
    m_Xml.AddElem(L"Enabled", BoolToStr(pars.m_Enabled));
    if (pars.m_Enabled)
    {
        m_Xml.AddElem(L"IsCommonPlp", BoolToStr(pars.m_IsCommonPlp));
        m_Xml.AddElem(L"SplitSdtIn", BoolToStr(pars.m_SplitSdtIn));
        // The list is written as one Pids element per entry, without a count; an empty list writes
        // nothing. The reader counts the elements again.
        for (int pid : pars.m_Pids)
            m_Xml.AddElem(L"Pids", IntToStr(pid));
        m_Xml.AddElem(L"OnwId", IntToStr(pars.m_OnwId));
        m_Xml.AddElem(L"TsId", IntToStr(pars.m_TsId));
        m_Xml.AddElem(L"ServiceId", IntToStr(pars.m_ServiceId));
        m_Xml.AddElem(L"PmtPid", IntToStr(pars.m_PmtPid));
        m_Xml.AddElem(L"NewTsId", IntToStr(pars.m_NewTsId));
        // Clamps the length to 0..168 so that the loop stays inside the array: -1 writes no bytes,
        // 200 writes 168.
        int used = pars.m_SdtLoopDataLen < 0 ? 0
                   : pars.m_SdtLoopDataLen > kMaxSdtLoopData ? kMaxSdtLoopData
                                                             : pars.m_SdtLoopDataLen;
        for (int i = 0; i < used; i++)
            m_Xml.AddElem(L"SdtLoopData", IntToStr(pars.m_SdtLoopData[i]));
    }
    m_Xml.OutOfElem();
    return NURVO_OK;
}

NURVO_RESULT KyPlpInpParsXml::KyPlpInpParsFromXml(const std::wstring& xml,
                                                  const std::wstring& elemName, KyPlpInpPars& pars)
{
    // Defaults go in before the document is parsed, so the record holds no old values even when
    // the XML is refused.
    pars.Init(0, KyPlpInpPars::TS188);
    if (!m_Xml.SetDoc(xml))
        return NURVO_E_XML_SYNTAX;
    if (!m_Xml.FindElem(elemName) || !m_Xml.IntoElem())
        return NURVO_E_XML_ELEM;
    ReadInt(L"FifoIdx", pars.m_FifoIdx);
    if (m_Xml.FindElem(L"DataType"))
        InDataTypeFromStr(m_Xml.ElemText(), pars.m_DataType);
    // The BigTsSplit element is required, unlike FifoIdx and DataType: without it the whole read
    // fails.
    NURVO_RESULT r = KyBigTsSplitParsFromXml(L"BigTsSplit", pars.m_BigTsSplit);
    if (r != NURVO_OK)
        return r;
    m_Xml.OutOfElem();
    return NURVO_OK;
}

NURVO_RESULT KyPlpInpParsXml::KyBigTsSplitParsFromXml(const std::wstring& elemName,
                                                      KyBigTsSplitPars& pars)
{
    pars.Init();
    if (!m_Xml.FindElem(elemName) || !m_Xml.IntoElem())
        return NURVO_E_XML_ELEM;
    // With Enabled absent or false the remaining elements are not looked at, and the defaults from
    // Init stay.
    ReadBool(L"Enabled", pars.m_Enabled);
    if (pars.m_Enabled)
    {
        ReadBool(L"IsCommonPlp", pars.m_IsCommonPlp);
        ReadBool(L"SplitSdtIn", pars.m_SplitSdtIn);
        // The first pass counts the Pids elements and leaves the position at the last one. Going
        // back to the saved position lets the second pass read the same elements from the start;
        // without it the ReadInt calls would find none and the list would hold zeros.
        m_Xml.SavePos();
        size_t count = 0;
        while (m_Xml.FindElem(L"Pids"))
            count++;
        m_Xml.RestorePos();
        pars.m_Pids.resize(count);
        for (size_t i = 0; i < count; i++)
            ReadInt(L"Pids", pars.m_Pids[i]);
        ReadInt(L"OnwId", pars.m_OnwId);
        ReadInt(L"TsId", pars.m_TsId);
        ReadInt(L"ServiceId", pars.m_ServiceId);
        ReadInt(L"PmtPid", pars.m_PmtPid);
        ReadInt(L"NewTsId", pars.m_NewTsId);
        int length = 0;
        while (m_Xml.FindElem(L"SdtLoopData"))
        {
            // The loop holds 168 bytes; a longer one is refused.
            if (length == kMaxSdtLoopData)
            {
                pars.m_SdtLoopDataLen = length;
                return NURVO_E_XML_ELEM;
            }
            // Starts at 0 for each element so that a value never carries over from the previous
            // byte.
            int value = 0;
            IntFromStr(m_Xml.ElemText(), value);
            // Keeps the low eight bits: 256 is stored as 0 and -1 as 255.
            pars.m_SdtLoopData[length++] = static_cast<unsigned char>(value & 0xFF);
        }
        pars.m_SdtLoopDataLen = length;
    }
    m_Xml.OutOfElem();
    return NURVO_OK;
}

std::wstring KyVirtualOutParsXml::OutDataTypeToStr(KyVirtualOutData::OutDataType type) const
{
    switch (type)
    {
    case KyVirtualOutData::IQ_INT16: return L"IQ_INT16";
    case KyVirtualOutData::IQ_FLOAT32: return L"IQ_FLOAT32";
    case KyVirtualOutData::T2MI_TS188: return L"T2MI_TS188";
    default: return L"DVBS2_L3";
    }
}

// Unknown text becomes DVBS2_L3, while a missing DataType element keeps the IQ_INT16 from Init.
void KyVirtualOutParsXml::OutDataTypeFromStr(const std::wstring& text,
                                             KyVirtualOutData::OutDataType& type) const
{
    if (text == L"IQ_INT16")
        type = KyVirtualOutData::IQ_INT16;
    else if (text == L"IQ_FLOAT32")
        type = KyVirtualOutData::IQ_FLOAT32;
    else if (text == L"T2MI_TS188")
        type = KyVirtualOutData::T2MI_TS188;
    else
        type = KyVirtualOutData::DVBS2_L3;
}

NURVO_RESULT KyVirtualOutParsXml::KyVirtualOutParsToXml(KyVirtualOutPars& pars,
                                                        const std::wstring& elemName,
                                                        std::wstring& xml)
{
    xml.clear();
    if (!m_Xml.AddElem(elemName))
        return NURVO_E_XML_ELEM;
    m_Xml.IntoElem();
    m_Xml.AddElem(L"Enabled", BoolToStr(pars.m_Enabled));
    if (pars.m_Enabled)
    {
        m_Xml.AddElem(L"DataType", OutDataTypeToStr(pars.m_DataType));
        m_Xml.AddElem(L"Gain", DoubleToStr(pars.m_Gain));
    }
    m_Xml.OutOfElem();
    xml = m_Xml.GetDoc();
    return NURVO_OK;
}

NURVO_RESULT KyVirtualOutParsXml::KyVirtualOutParsFromXml(const std::wstring& xml,
                                                          const std::wstring& elemName,
                                                          KyVirtualOutPars& pars)
{
    pars.Init();
    if (!m_Xml.SetDoc(xml))
        return NURVO_E_XML_SYNTAX;
    // The named element must exist and be entered before any field is searched for, since the
    // fields are its children.
    if (!m_Xml.FindElem(elemName) || !m_Xml.IntoElem())
        return NURVO_E_XML_ELEM;
    if (m_Xml.FindElem(L"Enabled"))
        BoolFromStr(m_Xml.ElemText(), pars.m_Enabled);
    // Tests the value just read, so Enabled has to be handled before DataType and Gain.
    if (pars.m_Enabled)
    {
        if (m_Xml.FindElem(L"DataType"))
            OutDataTypeFromStr(m_Xml.ElemText(), pars.m_DataType);
        if (m_Xml.FindElem(L"Gain"))
            DoubleFromStr(m_Xml.ElemText(), pars.m_Gain);
    }
    m_Xml.OutOfElem();
    return NURVO_OK;
}
