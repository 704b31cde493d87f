/*
 * Converts booleans, integers and doubles to wide text and back, one pair of methods per type.
 * Both number writers share one template, and the readers store whatever XpUtil returns, so
 * malformed text is not reported to the caller.
 */
#include "Util/KyXmlSerializerBase.h"

#include "Xp/XpUtil.h"

#include <cwchar>
#include <locale>
#include <sstream>

namespace {

template <typename T>
std::wstring ToClassicText(T value)
{
    std::wostringstream os;
    // A new stream takes the global locale, which could group digits or change the decimal point.
    os.imbue(std::locale::classic());
    os << value;
    return os.str();
}

} // namespace

std::wstring KyXmlSerializerBase::BoolToStr(bool value) const
{
    return value ? L"true" : L"false";
}

void KyXmlSerializerBase::BoolFromStr(const std::wstring& text, bool& value) const
{
    value = !(text == L"false" || text == L"0");
}

std::wstring KyXmlSerializerBase::IntToStr(int value) const
{
    return ToClassicText(value);
}

void KyXmlSerializerBase::IntFromStr(const std::wstring& text, int& value) const
{
    value = XpUtil::Wtoi(text.c_str());
}

std::wstring KyXmlSerializerBase::DoubleToStr(double value) const
{
    return ToClassicText(value);
}

void KyXmlSerializerBase::DoubleFromStr(const std::wstring& text, double& value) const
{
    value = XpUtil::WcstodClassic(text.c_str());
}
