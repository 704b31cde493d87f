// The Linux forms of the helpers of XpUtil.
#include "Xp/XpUtil.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <ctime>
#include <iconv.h>
#include <locale.h>
#include <sched.h>
#include <strings.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

//-----------------------------------------------------------------------------
// Null device

FILE* XpUtil::g_DevNull = nullptr;

// Runs during static initialisation through s_DevNull. The "e" in the mode sets close-on-exec, so
// a program started by exec does not inherit the descriptor. If the open fails, g_DevNull stays
// null and VSwprintf answers NURVO_E_INTERNAL.
XpUtil::DevNull::DevNull()
{
    g_DevNull = std::fopen("/dev/null", "we");
}

XpUtil::DevNull::~DevNull()
{
    if (g_DevNull != nullptr)
        std::fclose(g_DevNull);
    // Null again, so that wide formatting done later during exit is refused instead of writing to
    // a closed stream.
    g_DevNull = nullptr;
}

namespace {
XpUtil::DevNull s_DevNull;
} // namespace

//-----------------------------------------------------------------------------
// Atomics

int64_t XpUtil::AtomicCompareExchange(int64_t* value, int64_t comparand, int64_t exchange)
{
    // comparand is this function's own copy. A successful exchange leaves it equal to the old
    // value, so the return is the old value either way: with 5 stored and a comparand of 3,
    // nothing is written and 5 comes back.
    __atomic_compare_exchange_n(value, &comparand, exchange, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return comparand;   // on failure it holds the value found
}

int64_t XpUtil::AtomicIncrement(int64_t* value)
{
    return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST);
}

int64_t XpUtil::AtomicDecrement(int64_t* value)
{
    return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST);
}

int64_t XpUtil::AtomicSet(int64_t* value, int64_t newValue)
{
    return __atomic_exchange_n(value, newValue, __ATOMIC_SEQ_CST);
}

//-----------------------------------------------------------------------------
// Parsing

double XpUtil::WcstodClassic(const wchar_t* text)
{
    // The "C" locale, made once.
    static const locale_t classic = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    if (text == nullptr)
        return 0.0;
    return classic != static_cast<locale_t>(0) ? wcstod_l(text, nullptr, classic)
                                               : std::wcstod(text, nullptr);
}

//-----------------------------------------------------------------------------
// Files

FILE* XpUtil::Fopen(const wchar_t* path, const wchar_t* mode)
{
    char narrowPath[256];
    char narrowMode[256];
    // A path or mode that WsToCs refuses gives null just as a failed fopen does, so callers cannot
    // tell the two apart by the result.
    if (WsToCs(narrowPath, path, sizeof(narrowPath)) != NURVO_OK
        || WsToCs(narrowMode, mode, sizeof(narrowMode)) != NURVO_OK)
        return nullptr;
    return std::fopen(narrowPath, narrowMode);
}

//-----------------------------------------------------------------------------
// Bounded formatting

NURVO_RESULT XpUtil::VSprintf(char* buffer, int size, const char* format, va_list args)
{
    if (buffer == nullptr || format == nullptr || size < 0)
        return NURVO_E_INVALID_ARG;
    const int n = std::vsnprintf(buffer, static_cast<size_t>(size), format, args);
    // A negative count is a formatting error, not a length. The buffer is emptied so that the
    // caller finds a terminated text.
    if (n < 0)
    {
        if (size > 0)
            buffer[0] = '\0';
        return NURVO_E_BUF_TOO_SMALL;
    }
    // n leaves out the terminator, so n equal to size is already too long: a size of 8 holds 7
    // characters. With size 0 nothing is written and the answer is always too small.
    return n < size ? NURVO_OK : NURVO_E_BUF_TOO_SMALL;
}

NURVO_RESULT XpUtil::VSwprintf(wchar_t* buffer, int size, const wchar_t* format, va_list args)
{
    if (buffer == nullptr || format == nullptr || size < 0)
        return NURVO_E_INVALID_ARG;
    if (XpUtil::g_DevNull == nullptr)
        return NURVO_E_INTERNAL;
    // vswprintf only says that a text did not fit: measure it first.
    va_list measure;
    // A va_list can be walked only once; measuring uses up the copy and leaves args for the real
    // formatting below.
    va_copy(measure, args);
    const int n = std::vfwprintf(XpUtil::g_DevNull, format, measure);
    va_end(measure);
    if (n < 0)
    {
        if (size > 0)
            buffer[0] = L'\0';
        return NURVO_E_BUF_TOO_SMALL;
    }
    if (n < size)
    {
        std::vswprintf(buffer, static_cast<size_t>(size), format, args);
        return NURVO_OK;
    }
    if (size > 0)
    {
        // Keep the text cut to fit, terminated.
        std::vector<wchar_t> whole(static_cast<size_t>(n) + 1);
        std::vswprintf(whole.data(), whole.size(), format, args);
        // Here n >= size, so whole has more than size characters and the copy stays inside it.
        // With n = 10 and size = 4, three characters are copied and the terminator goes to index
        // 3.
        std::wmemcpy(buffer, whole.data(), static_cast<size_t>(size) - 1);
        buffer[size - 1] = L'\0';
    }
    return NURVO_E_BUF_TOO_SMALL;
}

// In a wide format of this C library a plain %s takes narrow text, which it converts by the
// locale.
const wchar_t* const XpUtil::NarrowTextInWide = L"%s";
const char* const XpUtil::Int64Format = "%lld";

//-----------------------------------------------------------------------------
// Bounded copies

int XpUtil::Strnicmp(const char* a, const char* b, size_t n)
{
    return strncasecmp(a, b, n);
}

//-----------------------------------------------------------------------------
// Time

uint32_t XpUtil::GetTickCount()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u
                        + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    // The cut to 32 bits makes the count wrap. Unsigned subtraction of two counts still gives the
    // elapsed time across one wrap: 5 - 4294967290 is 11.
    return static_cast<uint32_t>(ms);
}

namespace {

// Shared by Sleep and USleep. Zero or a negative time only yields the processor.
void SleepNs(int64_t ns)
{
    if (ns <= 0)
    {
        sched_yield();
        return;
    }
    // nanosleep rejects a nanosecond part of a full second or more, hence the split: 1500 ms
    // becomes 1 s and 500000000 ns.
    timespec rest{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    // When a signal interrupts the sleep, rest receives the time still to go, so the loop does not
    // start over. Another error ends it.
    while (nanosleep(&rest, &rest) != 0 && errno == EINTR)
    {
    }
}

} // namespace

void XpUtil::Sleep(int ms)
{
    // Widened before multiplying: 3000 ms is already 3000000000 ns, beyond a 32-bit int.
    SleepNs(static_cast<int64_t>(ms) * 1000000);
}

void XpUtil::USleep(int us)
{
    SleepNs(static_cast<int64_t>(us) * 1000);
}

//-----------------------------------------------------------------------------
// Process

void XpUtil::SetInheritedByChildren(void* buffer, size_t size, bool inherited)
{
    ::madvise(buffer, size, inherited ? MADV_DOFORK : MADV_DONTFORK);
}

int XpUtil::GetPageSize()
{
    return static_cast<int>(sysconf(_SC_PAGESIZE));
}

int XpUtil::GetCurrentProcessId()
{
    return static_cast<int>(getpid());
}

std::string XpUtil::GetCurrentProcessName()
{
    std::string name;
    FILE* file = std::fopen("/proc/self/cmdline", "re");
    if (file == nullptr)
        return name;
    int c;
    // The kernel separates the arguments with null bytes, so the first one ends the name. c is an
    // int to keep EOF distinct from the byte 0xFF.
    while ((c = std::fgetc(file)) != EOF && c != '\0')
        name.push_back(static_cast<char>(c));
    std::fclose(file);
    return name;
}

int XpUtil::CharsetToWs(wchar_t* out, int size, const char* in, size_t count, const char* charset)
{
    if (size <= 0)
        return 0;
    iconv_t cd = iconv_open("WCHAR_T", charset);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return 0;
    char* src = const_cast<char*>(in);
    size_t srcLeft = count;
    char* dst = reinterpret_cast<char*>(out);
    const size_t capacity = static_cast<size_t>(size) * sizeof(wchar_t);
    size_t dstLeft = capacity;
    // The result is not needed: iconv lowers dstLeft by what it wrote even when it stops early at
    // a bad sequence or a full buffer.
    iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    // Bytes written, turned into characters: with 4-byte wchar_t and size 8, capacity is 32, and
    // 20 bytes left mean 3 characters. No terminator is added.
    return static_cast<int>((capacity - dstLeft) / sizeof(wchar_t));
}
