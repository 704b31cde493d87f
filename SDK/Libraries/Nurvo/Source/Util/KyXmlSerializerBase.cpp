#include "Util/KyXmlSerializerBase.h"

#include "Xp/XpUtil.h"

#include <cwchar>
#include <locale>
#include <locale.h>
#include <sstream>

namespace {

template <typename T>
std::wstring ToClassicText(T value)
{
    std::wostringstream os;
    os.imbue(std::locale::classic());
    os << value;
    return os.str();
}

// The "C" locale for parsing, made once.
locale_t ClassicCLocale()
{
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return locale;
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
    locale_t c = ClassicCLocale();
    value = c != static_cast<locale_t>(0) ? wcstod_l(text.c_str(), nullptr, c)
                                          : std::wcstod(text.c_str(), nullptr);
}
