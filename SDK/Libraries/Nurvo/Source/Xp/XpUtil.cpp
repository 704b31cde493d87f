// The helpers of XpUtil that are the same on every platform; the others are
// in XpUtilLinux.cpp and XpUtilWindows.cpp.
#include "Xp/XpUtil.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <cwchar>

//-----------------------------------------------------------------------------
// Parsing

int64_t XpUtil::Atoi64(const char* text)
{
    // Parsing stops at the first character that is not a digit, so "12ab" gives 12, and text
    // without a number gives 0. Values beyond 64 bits are held at the nearest limit.
    return text != nullptr ? std::strtoll(text, nullptr, 10) : 0;
}

int64_t XpUtil::Wtoi64(const wchar_t* text)
{
    return text != nullptr ? std::wcstoll(text, nullptr, 10) : 0;
}

int XpUtil::Wtoi(const wchar_t* text)
{
    // Narrows the 64-bit result instead of limiting it: "4294967297" gives 1.
    return static_cast<int>(Wtoi64(text));
}

//-----------------------------------------------------------------------------
// Files

FILE* XpUtil::Fopen(const char* path, const char* mode)
{
    // The C library does not accept null for either argument, so null is answered like a file that
    // cannot be opened.
    if (path == nullptr || mode == nullptr)
        return nullptr;
    return std::fopen(path, mode);
}

//-----------------------------------------------------------------------------
// Bounded formatting

NURVO_RESULT XpUtil::Sprintf(char* buffer, int size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // The bounds are kept by VSprintf; this wrapper only collects the arguments and must end the
    // list before it returns.
    const NURVO_RESULT result = VSprintf(buffer, size, format, args);
    va_end(args);
    return result;
}

NURVO_RESULT XpUtil::Swprintf(wchar_t* buffer, int size, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    const NURVO_RESULT result = VSwprintf(buffer, size, format, args);
    va_end(args);
    return result;
}

// Reports nothing; a caller who must know whether the number fitted can use I64toA.
void XpUtil::ItoA(int value, char* buffer, int size)
{
    Sprintf(buffer, size, "%d", value);
}

NURVO_RESULT XpUtil::I64toA(int64_t value, char* buffer, int size)
{
    // The cast fixes the argument's type, since int64_t is long on some platforms and long long on
    // others.
    return Sprintf(buffer, size, Int64Format, static_cast<long long>(value));
}

NURVO_RESULT XpUtil::ItoWs(int value, wchar_t* buffer, int size)
{
    return Swprintf(buffer, size, L"%d", value);
}

NURVO_RESULT XpUtil::I64toWs(int64_t value, wchar_t* buffer, int size)
{
    return Swprintf(buffer, size, L"%lld", static_cast<long long>(value));
}

NURVO_RESULT XpUtil::CsToWs(wchar_t* out, const char* in, int size)
{
    if (in == nullptr)
        return NURVO_E_INVALID_ARG;
    // The format is a constant because %s in a wide format means narrow text on Linux but
    // traditionally wide text on Windows.
    return Swprintf(out, size, NarrowTextInWide, in);
}

NURVO_RESULT XpUtil::WsToCs(char* out, const wchar_t* in, int size)
{
    if (in == nullptr)
        return NURVO_E_INVALID_ARG;
    // %ls means wide text on both platforms; the conversion follows the C locale.
    return Sprintf(out, size, "%ls", in);
}

//-----------------------------------------------------------------------------
// Bounded copies

NURVO_RESULT XpUtil::Strcpy(char* out, int size, const char* in)
{
    if (out == nullptr || in == nullptr)
        return NURVO_E_INVALID_ARG;
    const size_t length = std::strlen(in);
    // The terminator counts: "abc" needs a size of 4, and with 3 the output is left untouched. A
    // negative size is caught first, as the cast would turn it into a huge one.
    if (size < 0 || length + 1 > static_cast<size_t>(size))
        return NURVO_E_BUF_TOO_SMALL;
    std::memcpy(out, in, length + 1);
    return NURVO_OK;
}

namespace {

// Shared by both copies, so nothing is written unless all n bytes fit. A negative outSize is below
// any accepted n and gives the too-small error; n = 0 passes, but still needs both pointers.
NURVO_RESULT CheckCopy(const void* out, int outSize, const void* in, int n)
{
    if (out == nullptr || in == nullptr || n < 0)
        return NURVO_E_INVALID_ARG;
    return outSize < n ? NURVO_E_BUF_TOO_SMALL : NURVO_OK;
}

} // namespace

// The two ranges must not overlap; Memmove makes the same checks and allows overlap.
NURVO_RESULT XpUtil::Memcpy(void* out, int outSize, const void* in, int n)
{
    const NURVO_RESULT result = CheckCopy(out, outSize, in, n);
    if (result == NURVO_OK)
        std::memcpy(out, in, static_cast<size_t>(n));
    return result;
}

NURVO_RESULT XpUtil::Memmove(void* out, int outSize, const void* in, int n)
{
    const NURVO_RESULT result = CheckCopy(out, outSize, in, n);
    if (result == NURVO_OK)
        std::memmove(out, in, static_cast<size_t>(n));
    return result;
}

//-----------------------------------------------------------------------------
// Devices

NURVO_RESULT XpUtil::ChangeDeviceState(const char* /*name*/, bool /*enable*/)
{
    return NURVO_E_NOT_IMPLEMENTED;
}
