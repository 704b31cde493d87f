// The Windows forms of the helpers of XpUtil.
#include "Xp/XpUtil.h"

#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <locale>
#include <sstream>

//-----------------------------------------------------------------------------
// Null device

FILE* XpUtil::g_DevNull = nullptr;

XpUtil::DevNull::DevNull()
{
    g_DevNull = std::fopen("NUL", "w");
}

XpUtil::DevNull::~DevNull()
{
    if (g_DevNull != nullptr)
        std::fclose(g_DevNull);
    g_DevNull = nullptr;
}

namespace {
XpUtil::DevNull s_DevNull;
} // namespace

//-----------------------------------------------------------------------------
// Atomics: the 64-bit interlocked forms (the counters are 64-bit on every
// platform).

int64_t XpUtil::AtomicCompareExchange(int64_t* value, int64_t comparand, int64_t exchange)
{
    return InterlockedCompareExchange64(reinterpret_cast<volatile LONG64*>(value), exchange,
                                        comparand);
}

int64_t XpUtil::AtomicIncrement(int64_t* value)
{
    return InterlockedIncrement64(reinterpret_cast<volatile LONG64*>(value));
}

int64_t XpUtil::AtomicDecrement(int64_t* value)
{
    return InterlockedDecrement64(reinterpret_cast<volatile LONG64*>(value));
}

int64_t XpUtil::AtomicSet(int64_t* value, int64_t newValue)
{
    return InterlockedExchange64(reinterpret_cast<volatile LONG64*>(value), newValue);
}

//-----------------------------------------------------------------------------
// Parsing

double XpUtil::WcstodClassic(const wchar_t* text)
{
    // The system's run-time library has no locale-taking wcstod: a stream in
    // the classic locale reads the same decimal forms.
    if (text == nullptr)
        return 0.0;
    std::wistringstream in(text);
    in.imbue(std::locale::classic());
    double value = 0.0;
    in >> value;
    return in.fail() ? 0.0 : value;
}

//-----------------------------------------------------------------------------
// Files

FILE* XpUtil::Fopen(const wchar_t* path, const wchar_t* mode)
{
    if (path == nullptr || mode == nullptr)
        return nullptr;
    return _wfopen(path, mode);
}

//-----------------------------------------------------------------------------
// Bounded formatting: the secure run-time forms with _TRUNCATE, which cut
// and terminate a text that does not fit and answer -1 (without _TRUNCATE
// they would end the process through the invalid-parameter handler).

NURVO_RESULT XpUtil::VSprintf(char* buffer, int size, const char* format, va_list args)
{
    if (buffer == nullptr || format == nullptr || size < 0)
        return NURVO_E_INVALID_ARG;
    if (size == 0)
        return NURVO_E_BUF_TOO_SMALL;
    const int n = _vsnprintf_s(buffer, static_cast<size_t>(size), _TRUNCATE, format, args);
    return n < 0 ? NURVO_E_BUF_TOO_SMALL : NURVO_OK;
}

NURVO_RESULT XpUtil::VSwprintf(wchar_t* buffer, int size, const wchar_t* format, va_list args)
{
    if (buffer == nullptr || format == nullptr || size < 0)
        return NURVO_E_INVALID_ARG;
    if (size == 0)
        return NURVO_E_BUF_TOO_SMALL;
    const int n = _vsnwprintf_s(buffer, static_cast<size_t>(size), _TRUNCATE, format, args);
    return n < 0 ? NURVO_E_BUF_TOO_SMALL : NURVO_OK;
}

// The run-time library's forms: "%s" in a wide format is a wide text there.
const wchar_t* const XpUtil::NarrowTextInWide = L"%hS";
const char* const XpUtil::Int64Format = "%I64d";

//-----------------------------------------------------------------------------
// Bounded copies

int XpUtil::Strnicmp(const char* a, const char* b, size_t n)
{
    return _strnicmp(a, b, n);
}

//-----------------------------------------------------------------------------
// Character sets: UTF-8 through the system's code page, UTF-16 big-endian
// units swapped into the 2-byte wide characters. Either stops before the
// first sequence that does not convert, or that does not fit.

namespace {

int Utf8ToWs(wchar_t* out, int size, const char* in, size_t count)
{
    int n = static_cast<int>(std::min<size_t>(count, INT_MAX));
    for (; n > 0; --n)
    {
        const int written = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, in, n, out, size);
        if (written > 0)
            return written;
    }
    return 0;
}

int Utf16BeToWs(wchar_t* out, int size, const char* in, size_t count)
{
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(in);
    const size_t units = count / 2;
    auto unit = [bytes](size_t i) { return static_cast<unsigned>(bytes[2 * i] << 8 | bytes[2 * i + 1]); };
    int written = 0;
    for (size_t i = 0; i < units;)
    {
        const unsigned u = unit(i);
        if (u >= 0xDC00 && u <= 0xDFFF)
            break;
        if (u >= 0xD800 && u <= 0xDBFF)
        {
            const unsigned low = i + 1 < units ? unit(i + 1) : 0;
            if (low < 0xDC00 || low > 0xDFFF || written + 2 > size)
                break;
            out[written++] = static_cast<wchar_t>(u);
            out[written++] = static_cast<wchar_t>(low);
            i += 2;
            continue;
        }
        if (written + 1 > size)
            break;
        out[written++] = static_cast<wchar_t>(u);
        ++i;
    }
    return written;
}

} // namespace

int XpUtil::CharsetToWs(wchar_t* out, int size, const char* in, size_t count, const char* charset)
{
    if (size <= 0 || in == nullptr || charset == nullptr)
        return 0;
    if (std::strcmp(charset, "UTF-8") == 0)
        return Utf8ToWs(out, size, in, count);
    if (std::strcmp(charset, "UTF-16BE") == 0)
        return Utf16BeToWs(out, size, in, count);
    return 0;
}

//-----------------------------------------------------------------------------
// Time

uint32_t XpUtil::GetTickCount()
{
    return static_cast<uint32_t>(GetTickCount64());
}

void XpUtil::Sleep(int ms)
{
    ::Sleep(ms < 0 ? 0 : static_cast<DWORD>(ms));
}

void XpUtil::USleep(int us)
{
    HANDLE timer = CreateWaitableTimerW(nullptr, TRUE, nullptr);
    if (timer == nullptr)
        return;
    // Relative due time in 100-nanosecond units, computed in 64 bits.
    LARGE_INTEGER due;
    due.QuadPart = -10 * static_cast<LONGLONG>(us < 0 ? 0 : us);
    if (SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE))
        WaitForSingleObject(timer, INFINITE);
    CloseHandle(timer);
}

//-----------------------------------------------------------------------------
// Process

void XpUtil::SetInheritedByChildren(void* /*buffer*/, size_t /*size*/, bool /*inherited*/)
{
}

int XpUtil::GetPageSize()
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return static_cast<int>(info.dwPageSize);
}

int XpUtil::GetCurrentProcessId()
{
    return static_cast<int>(::GetCurrentProcessId());
}

std::string XpUtil::GetCurrentProcessName()
{
    char name[64];
    const DWORD n = GetModuleBaseNameA(GetCurrentProcess(), nullptr, name, sizeof(name));
    return n > 0 ? std::string(name, n) : std::string();
}
