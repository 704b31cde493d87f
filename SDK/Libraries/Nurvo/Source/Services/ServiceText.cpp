// Value texts of the service documents.
#include "Services/ServiceText.h"

#include <cinttypes>
#include <cwchar>

namespace Service {
namespace Text {

// Converts numbers, flags and byte strings to attribute text and back, and turns failed document
// steps into exceptions. Numbers are written through Format and read with the C library's
// wide-character parsers, so a malformed number gives a value rather than an error. ToBool,
// Required and Check raise EXC_BAD_XML instead, and AddElem and SetAttrib pass the parser's result
// through Check.
std::wstring Widen(const std::string& text)
{
    std::wstring wide;
    wide.reserve(text.size());
    for (char c : text)
        wide += static_cast<wchar_t>(static_cast<signed char>(c));
    return wide;
}

std::string Narrow(const std::wstring& text)
{
    std::string narrow;
    narrow.reserve(text.size());
    for (wchar_t c : text)
        narrow += static_cast<char>(static_cast<uint32_t>(c) & 0xFF);
    return narrow;
}

namespace {

template <class... Args>
std::wstring Format(const wchar_t* format, Args... args)
{
    // Sixty-four units hold the longest text made here: a 64-bit integer takes at most 20
    // characters, sign included.
    wchar_t buffer[64];
    const int n = swprintf(buffer, sizeof(buffer) / sizeof(buffer[0]), format, args...);
    return n > 0 ? std::wstring(buffer, static_cast<size_t>(n)) : std::wstring();
}

} // namespace

std::wstring FromInt(int32_t value)
{
    return Format(L"%d", value);
}

std::wstring FromInt64(int64_t value)
{
    return Format(L"%lld", static_cast<long long>(value));
}

std::wstring FromUInt64(uint64_t value)
{
    return Format(L"%" PRIu64, value);
}

std::wstring FromDouble(double value)
{
    // Six significant digits are kept, so 1234567.0 is written as 1.23457e+06.
    return Format(L"%g", value);
}

std::wstring FromBool(bool value)
{
    return value ? L"true" : L"false";
}

int32_t ToIntBase0(const std::wstring& text)
{
    // Parsing at 64 bits and keeping the low 32 lets "0xFFFFFFFF" read as -1. Base 0 also takes a
    // leading zero as octal, so "010" reads as 8.
    return static_cast<int32_t>(wcstoll(text.c_str(), nullptr, 0));
}

int32_t ToIntBase10(const std::wstring& text)
{
    return static_cast<int32_t>(wcstoll(text.c_str(), nullptr, 10));
}

int64_t ToInt64Base10(const std::wstring& text)
{
    return static_cast<int64_t>(wcstoll(text.c_str(), nullptr, 10));
}

bool ToBool(const std::wstring& text)
{
    if (text == L"true" || text == L"TRUE")
        return true;
    if (text == L"false" || text == L"FALSE")
        return false;
    throw Exc(Exc::EXC_BAD_XML);
}

const std::wstring& Required(const std::wstring& text)
{
    Check(!text.empty());
    return text;
}

void Check(bool ok)
{
    if (!ok)
        throw Exc(Exc::EXC_BAD_XML);
}

void AddElem(Markup& parser, const std::wstring& name)
{
    Check(parser.AddElem(name));
}

void SetAttrib(Markup& parser, const std::wstring& name, const std::wstring& value)
{
    Check(parser.SetAttrib(name, value));
}

void Load(Markup& parser, const std::wstring& xml)
{
    // A failed load leaves an empty document: the searches that follow fail
    // and report the document as bad.
    parser.SetDoc(xml);
}

} // namespace Text
} // namespace Service
