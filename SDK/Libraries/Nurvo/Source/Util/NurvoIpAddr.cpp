// Public conversions between IP address texts and byte arrays, and the
// filling of IP parameter records from address texts.
#include "Nurvo.h"

#include "Xp/NwUtility.h"
#include "Xp/XpUtil.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

namespace {

// A narrow text widened character by character; null stays null.
class Widened
{
public:
    // Each byte goes through unsigned char first, so 0x80 to 0xFF become 128 to 255; where char is
    // signed, a direct cast would give negative values.
    explicit Widened(const char* text) : m_Null(text == nullptr)
    {
        if (text != nullptr)
            for (const char* p = text; *p != '\0'; p++)
                m_Text.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*p)));
    }
    // The pointer belongs to this object. The wrappers below pass it from a temporary, which lives
    // until the end of the full call expression, so it must not be kept after the call.
    const wchar_t* Get() const { return m_Null ? nullptr : m_Text.c_str(); }

private:
    bool m_Null;
    std::wstring m_Text;
};

// Reads up to max numbers separated by single dots, as the C format
// "%i.%i.%i..." does; returns how many were read.
int ReadDottedNumbers(const wchar_t* text, long* numbers, int max)
{
    int count = 0;
    const wchar_t* p = text;
    while (count < max)
    {
        wchar_t* stop = nullptr;
        // Base 0 lets the prefix choose the base: "0x10" reads as 16 and "010" as 8.
        const long value = std::wcstol(p, &stop, 0);
        // Nothing was converted, so the count stops here: "1.2." gives 2, as the last dot has no
        // number after it.
        if (stop == p)
            break;
        numbers[count++] = value;
        if (*stop != L'.')
            break;
        p = stop + 1;
    }
    return count;
}

// Four decimal numbers, each taken modulo 256; a number without a dot after
// it somewhere in the rest of the text is read again for the next byte.
template <class Char, class Read, class Find>
void ReadLenientIpV4(unsigned char* ip, const Char* text, Read read, Find find)
{
    const Char* p = text;
    for (int i = 0; i < 4; i++)
    {
        ip[i] = static_cast<unsigned char>(read(p) & 0xFF);
        const Char* dot = find(p);
        // Without a further dot p stays put and the same number fills the remaining bytes: "10.5"
        // becomes 10.5.5.5.
        if (dot != nullptr)
            p = dot + 1;
    }
}

} // namespace

NURVO_RESULT NurvoIpAddr2ByteArray(const wchar_t* text, unsigned char* bytes, int& isIpV6)
{
    // Cleared before the checks, so the caller finds 0 after a failure as well.
    isIpV6 = 0;
    if (text == nullptr || bytes == nullptr)
        return NURVO_E_INVALID_ARG;
    // IPv6 is tried first, into a local array, so bytes is not written until one form has been
    // accepted. The caller's array needs 16 bytes, or 4 when the text can only be IPv4.
    unsigned char ipv6[16];
    if (NwUtility::ConvertIpV6StringToByte(text, ipv6))
    {
        std::memcpy(bytes, ipv6, 16);
        isIpV6 = 1;
        return NURVO_OK;
    }
    // Room for a fifth number is what rejects "1.2.3.4.5": with a limit of four it would count as
    // 4 and pass.
    long numbers[5];
    if (ReadDottedNumbers(text, numbers, 5) != 4)
        return NURVO_E_INVALID_ARG;
    // Numbers are not range checked but reduced modulo 256: 256 is stored as 0 and -1 as 255.
    for (int i = 0; i < 4; i++)
        bytes[i] = static_cast<unsigned char>(numbers[i] & 0xFF);
    return NURVO_OK;
}

NURVO_RESULT NurvoIpAddr2ByteArray(const char* text, unsigned char* bytes, int& isIpV6)
{
    // A null text stays null through Widened and so is refused as an invalid argument.
    return NurvoIpAddr2ByteArray(Widened(text).Get(), bytes, isIpV6);
}

NURVO_RESULT NurvoStr2IpAddr(unsigned char* ip, const char* text)
{
    if (ip == nullptr || text == nullptr)
        return NURVO_E_INVALID_ARG;
    // Base 10 here, so "010" is 10, while NurvoIpAddr2ByteArray reads the same text as 8.
    ReadLenientIpV4(
        ip, text, [](const char* p) { return std::strtol(p, nullptr, 10); },
        [](const char* p) { return std::strchr(p, '.'); });
    return NURVO_OK;
}

NURVO_RESULT NurvoStr2IpAddr(unsigned char* ip, const wchar_t* text)
{
    if (ip == nullptr || text == nullptr)
        return NURVO_E_INVALID_ARG;
    ReadLenientIpV4(
        ip, text, [](const wchar_t* p) { return XpUtil::Wtoi(p); },
        [](const wchar_t* p) { return std::wcschr(p, L'.'); });
    return NURVO_OK;
}

NURVO_RESULT NurvoIpAddr2Str(char* text, int size, const unsigned char* ip)
{
    // A null ip is reported with the same code as a missing buffer size.
    if (ip == nullptr || size <= 0)
        return NURVO_E_BUF_TOO_SMALL;
    return XpUtil::Sprintf(text, size, "%d.%d.%d.%d", ip[0], ip[1], ip[2], ip[3]);
}

NURVO_RESULT NurvoIpAddr2Str(wchar_t* text, int size, const unsigned char* ip)
{
    if (ip == nullptr || size <= 0)
        return NURVO_E_BUF_TOO_SMALL;
    if (text == nullptr)
        return NURVO_E_INVALID_ARG;
    // The longest text, "255.255.255.255", fits in 16 characters.
    char narrow[16];
    // The narrow text is never given more room than the caller's wide buffer has, so the copy
    // below, which ends at the terminator, stays within size.
    const int narrowSize = size < 16 ? size : 16;
    const NURVO_RESULT result = NurvoIpAddr2Str(narrow, narrowSize, ip);
    // Codes from 0x1000 up are treated as failures; smaller ones let the work go on.
    if (result >= 0x1000)
        return result;
    for (int i = 0;; i++)
    {
        text[i] = static_cast<wchar_t>(static_cast<unsigned char>(narrow[i]));
        // Tested after the copy, so that the terminator is written too.
        if (narrow[i] == '\0')
            break;
    }
    return NURVO_OK;
}

NURVO_RESULT NurvoInitKyIpParsFromIpString(KyIpPars2& pars, const wchar_t* dstIp,
                                           const wchar_t* srcFltIp)
{
    // The record is reset before anything is parsed. Bit 0 of m_Flags marks IPv6 and takes the 0
    // or 1 from the conversion; the other flag bits are kept.
    pars.m_Flags &= ~1;
    std::memset(pars.m_Ip, 0, sizeof(pars.m_Ip));
    pars.m_SrcFlt.clear();
    if (dstIp == nullptr && srcFltIp == nullptr)
        return NURVO_OK;

    int dstIsIpV6 = 0;
    if (dstIp != nullptr)
    {
        const NURVO_RESULT result = NurvoIpAddr2ByteArray(dstIp, pars.m_Ip, dstIsIpV6);
        if (result >= 0x1000)
            return result;
        // With no source filter the destination alone decides the address family.
        if (srcFltIp == nullptr)
        {
            pars.m_Flags |= dstIsIpV6;
            return NURVO_OK;
        }
    }

    _KyIpSrcFlt filter;
    std::memset(&filter, 0, sizeof(filter));
    int fltIsIpV6 = 0;
    const NURVO_RESULT result = NurvoIpAddr2ByteArray(srcFltIp, filter.m_Ip, fltIsIpV6);
    if (result >= 0x1000)
        return result;
    pars.m_SrcFlt.push_back(filter);
    // Both addresses must be of one family. On a mismatch the address and the filter are already
    // stored and bit 0 is still clear, so the record is meaningful only after NURVO_OK.
    if (dstIp != nullptr && dstIsIpV6 != fltIsIpV6)
        return NURVO_E_INVALID_ARG;
    pars.m_Flags |= fltIsIpV6;
    return NURVO_OK;
}

NURVO_RESULT NurvoInitKyIpParsFromIpString(KyIpPars2& pars, const char* dstIp,
                                           const char* srcFltIp)
{
    return NurvoInitKyIpParsFromIpString(pars, Widened(dstIp).Get(), Widened(srcFltIp).Get());
}

NURVO_RESULT NurvoInitKyIpParsFromIpString(KyIpPars& pars, const wchar_t* dstIp,
                                           const wchar_t* srcFltIp)
{
    KyIpPars2 pars2;
    pars2 = pars;
    const NURVO_RESULT result = NurvoInitKyIpParsFromIpString(pars2, dstIp, srcFltIp);
    // Assigned back whatever the result, so a failed call changes the caller's record here too.
    pars = pars2;
    return result;
}

NURVO_RESULT NurvoInitKyIpParsFromIpString(KyIpPars& pars, const char* dstIp,
                                           const char* srcFltIp)
{
    return NurvoInitKyIpParsFromIpString(pars, Widened(dstIp).Get(), Widened(srcFltIp).Get());
}
