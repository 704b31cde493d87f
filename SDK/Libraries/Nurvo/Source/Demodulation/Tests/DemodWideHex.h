// Wide text as the stand-in service's transcript shows a request's wide
// characters.
#ifndef NURVO_DEMODULATION_TESTS_DEMODWIDEHEX_H
#define NURVO_DEMODULATION_TESTS_DEMODWIDEHEX_H

#include <cstdint>
#include <cwchar>
#include <string>

// Each 4-byte unit in hexadecimal, little-endian.
inline std::wstring DemodWideHex(const std::wstring& text)
{
    std::wstring hex;
    for (wchar_t c : text)
    {
        const uint32_t unit = static_cast<uint32_t>(c);
        for (int b = 0; b < 4; ++b)
        {
            wchar_t digits[3];
            std::swprintf(digits, 3, L"%02x", (unit >> (8 * b)) & 0xFF);
            hex += digits;
        }
    }
    return hex;
}

#endif // NURVO_DEMODULATION_TESTS_DEMODWIDEHEX_H
