// Static helpers of the operating-system layer: 64-bit atomics, bounded
// formatting and copying, narrow and wide text conversion, integer parsing,
// file opening, a millisecond tick count and sleeps.
#ifndef NURVO_XP_XPUTIL_H
#define NURVO_XP_XPUTIL_H

#include "Nurvo.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

#if defined(__GNUC__) && defined(_WIN32)
// The Windows forms format with the system's run-time library.
#define NURVO_PRINTF_FORMAT(fmt, first) __attribute__((format(ms_printf, fmt, first)))
#elif defined(__GNUC__)
#define NURVO_PRINTF_FORMAT(fmt, first) __attribute__((format(printf, fmt, first)))
#else
#define NURVO_PRINTF_FORMAT(fmt, first)
#endif

class XpUtil
{
public:
    // Atomics with a full barrier.
    static int64_t AtomicCompareExchange(int64_t* value, int64_t comparand, int64_t exchange);
    static int64_t AtomicIncrement(int64_t* value);     // returns the new value
    static int64_t AtomicDecrement(int64_t* value);     // returns the new value
    static int64_t AtomicSet(int64_t* value, int64_t newValue);  // returns the old value

    // Decimal parsing: leading blanks and a sign accepted, stops at the first
    // non-digit; 0 when there is no number (or no text).
    static int64_t Atoi64(const char* text);
    static int64_t Wtoi64(const wchar_t* text);
    static int Wtoi(const wchar_t* text);
    // A floating-point number read in the "C" locale, whatever the process's
    // locale (wcstod otherwise).
    static double WcstodClassic(const wchar_t* text);

    static FILE* Fopen(const char* path, const char* mode);
    static FILE* Fopen(const wchar_t* path, const wchar_t* mode);

    // Bounded formatting: NURVO_E_BUF_TOO_SMALL when the text and its
    // terminator do not fit in size characters (the buffer then holds the
    // text cut to fit, terminated).
    static NURVO_RESULT Sprintf(char* buffer, int size, const char* format, ...)
        NURVO_PRINTF_FORMAT(3, 4);
    static NURVO_RESULT Swprintf(wchar_t* buffer, int size, const wchar_t* format, ...);

    static void ItoA(int value, char* buffer, int size);
    static NURVO_RESULT I64toA(int64_t value, char* buffer, int size);
    static NURVO_RESULT ItoWs(int value, wchar_t* buffer, int size);
    static NURVO_RESULT I64toWs(int64_t value, wchar_t* buffer, int size);

    // Conversion through the multibyte encoding of the process's locale.
    static NURVO_RESULT CsToWs(wchar_t* out, const char* in, int size);
    static NURVO_RESULT WsToCs(char* out, const wchar_t* in, int size);
    // count bytes of text in the character set "UTF-8" or "UTF-16BE" as
    // wide characters, up to the first sequence that does not convert and
    // at most size of them; answers the number written (0 for another set).
    static int CharsetToWs(wchar_t* out, int size, const char* in, size_t count, const char* charset);

    static NURVO_RESULT Strcpy(char* out, int size, const char* in);
    static int Strnicmp(const char* a, const char* b, size_t n);
    static NURVO_RESULT Memcpy(void* out, int outSize, const void* in, int n);
    static NURVO_RESULT Memmove(void* out, int outSize, const void* in, int n);

    // Milliseconds of the monotonic clock; wraps after about 49.7 days.
    static uint32_t GetTickCount();
    static void Sleep(int ms);
    static void USleep(int us);

    static int GetPageSize();
    // Whether a child process inherits the pages of a buffer that a driver
    // fills by DMA (a fork must not move them under the driver); nothing to
    // do where processes do not fork.
    static void SetInheritedByChildren(void* buffer, size_t size, bool inherited);
    static int GetCurrentProcessId();
    // The program name as it was started (the first word of the command line).
    static std::string GetCurrentProcessName();

    static NURVO_RESULT ChangeDeviceState(const char* name, bool enable);

    // The null device, open for writing from static initialisation to exit;
    // wide formatting measures its texts on it.
    static FILE* g_DevNull;
    class DevNull
    {
    public:
        DevNull();
        ~DevNull();
        DevNull(const DevNull&) = delete;
        DevNull& operator=(const DevNull&) = delete;
    };

private:
    // The platform's formats of a narrow text in a wide format and of a
    // 64-bit integer.
    static const wchar_t* const NarrowTextInWide;
    static const char* const Int64Format;
    // The platform's bounded formatting behind Sprintf and Swprintf.
    static NURVO_RESULT VSprintf(char* buffer, int size, const char* format, va_list args);
    static NURVO_RESULT VSwprintf(wchar_t* buffer, int size, const wchar_t* format,
                                  va_list args);
};

#endif // NURVO_XP_XPUTIL_H
