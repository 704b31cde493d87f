// Character-set conversions of XpUtil::CharsetToWs that both platforms give
// alike: the expected text as code points, which a test turns into the
// platform's wide characters (UTF-32 on Linux, UTF-16 on Windows).
#ifndef NURVO_XP_TESTS_XPCHARSETCASES_H
#define NURVO_XP_TESTS_XPCHARSETCASES_H

#include <string>

struct XpCharsetCase
{
    const char* m_pCharset;
    std::string m_In;
    int m_Size;                 // wide characters of room
    std::u32string m_Out;
};

inline const XpCharsetCase XpCharsetCases[] = {
    {"UTF-8", "Nurv\xC3\xA9", 256, U"Nurv\u00E9"},
    {"UTF-8", "Radio\xE2\x82\xAC", 256, U"Radio\u20AC"},
    {"UTF-8", "\xF0\x9F\x8E\xB5!", 256, U"\U0001F3B5!"},
    // Up to the first sequence that does not convert, or is cut off.
    {"UTF-8", "ab\xFF" "cd", 256, U"ab"},
    {"UTF-8", "ab\xE2\x82", 256, U"ab"},
    {"UTF-8", "abcdef", 3, U"abc"},
    {"UTF-8", "", 256, U""},
    {"UTF-16BE", std::string("\x00R\x00" "a\x20\xAC", 6), 256, U"Ra\u20AC"},
    {"UTF-16BE", std::string("\xD8\x3C\xDF\xB5\x00!", 6), 256, U"\U0001F3B5!"},
    {"UTF-16BE", std::string("\x00" "a\xDC\x00\x00" "b", 6), 256, U"a"},
    {"UTF-16BE", std::string("\x00" "a\xD8\x3C\x00" "b", 6), 256, U"a"},
    {"UTF-16BE", std::string("\x00" "a\x00", 3), 256, U"a"},
    {"UTF-16BE", std::string("\x00" "a\x00" "b\x00" "c", 6), 2, U"ab"},
    {"NO-SUCH-SET", "abc", 256, U""},
};

// The code points as the platform's wide characters.
inline std::wstring XpWideOf(const std::u32string& text)
{
    std::wstring wide;
    for (char32_t c : text)
    {
        if (sizeof(wchar_t) == 2 && c > 0xFFFF)
        {
            wide.push_back(static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10)));
            wide.push_back(static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        }
        else
            wide.push_back(static_cast<wchar_t>(c));
    }
    return wide;
}

#endif // NURVO_XP_TESTS_XPCHARSETCASES_H
