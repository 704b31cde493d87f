/*
 * Converts numbers and flags to attribute text and reads them back from the current element of a
 * Markup document. The field templates in the header build on these pairs, so the form a writer
 * produces must stay readable by its counterpart. When the attribute is missing or empty, a reader
 * returns false and leaves its output untouched.
 */
#include "Demodulation/DemodXml.h"

#include "Util/KyXmlSerializerBase.h"
#include "Xp/XpUtil.h"

namespace DemodXml {

std::wstring Int(int64_t value)
{
    return std::to_wstring(value);
}

std::wstring Uint(uint32_t value)
{
    return std::to_wstring(value);
}

std::wstring Bool(bool value)
{
    return value ? L"1" : L"0";
}

std::wstring Double(double value)
{
    return KyXmlSerializerBase().DoubleToStr(value);
}

namespace {

bool Present(const Markup& xml, const wchar_t* name, std::wstring& text)
{
    text = xml.Attrib(name);
    return !text.empty();
}

} // namespace

bool ReadInt(const Markup& xml, const wchar_t* name, int& value)
{
    std::wstring text;
    if (!Present(xml, name, text))
        return false;
    // Values beyond 32 bits keep their low 32 bits.
    value = static_cast<int>(static_cast<uint32_t>(XpUtil::Wtoi64(text.c_str())));
    return true;
}

bool ReadInt64(const Markup& xml, const wchar_t* name, int64_t& value)
{
    std::wstring text;
    if (!Present(xml, name, text))
        return false;
    value = XpUtil::Wtoi64(text.c_str());
    return true;
}

bool ReadUint(const Markup& xml, const wchar_t* name, uint32_t& value)
{
    std::wstring text;
    if (!Present(xml, name, text))
        return false;
    // Goes through 64 bits because the upper half of the range, such as 4294967295, does not fit a
    // signed 32-bit number.
    value = static_cast<uint32_t>(XpUtil::Wtoi64(text.c_str()));
    return true;
}

bool ReadBool(const Markup& xml, const wchar_t* name, bool& value)
{
    int number = 0;
    if (!ReadInt(xml, name, number))
        return false;
    value = number != 0;
    return true;
}

bool ReadDouble(const Markup& xml, const wchar_t* name, double& value)
{
    std::wstring text;
    if (!Present(xml, name, text))
        return false;
    KyXmlSerializerBase().DoubleFromStr(text, value);
    return true;
}

bool LoadAndFind(Markup& xml, const std::wstring& text, const wchar_t* elem)
{
    // On success the document stays positioned on the found element, which is where the attribute
    // readers then look.
    return xml.SetDoc(text) && xml.FindElem(elem);
}

} // namespace DemodXml
