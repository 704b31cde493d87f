/*
 * Tests the helper functions for formatting, parsing, copying, charset conversion, atomics,
 * process facts and opening files. The bounded text helpers take the target size with room for the
 * terminator included, so the cases sit right at that limit, one fitting and one too long by a
 * single character. Formatting and narrow-wide conversion cut the text and still terminate it,
 * while the plain copies refuse and leave the target as it was. Buffers are filled with 'x'
 * beforehand so that a write past the limit can be seen.
 */
#include "Xp/XpUtil.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "XpCharsetCases.h"

namespace {

TEST(XpUtilSprintfTest, FitsExactlyOrReportsTooSmallWithinTheBuffer)
{
    char buffer[8];
    std::memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(NURVO_OK, XpUtil::Sprintf(buffer, 4, "%s", "abc"));
    EXPECT_STREQ("abc", buffer);

    std::memset(buffer, 'x', sizeof(buffer));
    // "abcd" needs five bytes and the limit is four, so the terminator must land in buffer[3] and
    // the bytes from index 4 on must keep their 'x'.
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, XpUtil::Sprintf(buffer, 4, "%s", "abcd"));
    EXPECT_EQ('\0', buffer[3]);
    for (int i = 4; i < 8; ++i)
        EXPECT_EQ('x', buffer[i]) << i;

    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, XpUtil::Sprintf(buffer, 0, "%d", 1));
    EXPECT_EQ(NURVO_E_INVALID_ARG, XpUtil::Sprintf(nullptr, 4, "%d", 1));
    EXPECT_EQ(NURVO_E_INVALID_ARG, XpUtil::Sprintf(buffer, 4, nullptr));
    EXPECT_EQ(NURVO_E_INVALID_ARG, XpUtil::Sprintf(buffer, -1, "%d", 1));
}

TEST(XpUtilSprintfTest, WideFormattingFitsExactlyOrCutsAndTerminates)
{
    wchar_t buffer[8];
    std::wmemset(buffer, L'x', 8);
    EXPECT_EQ(NURVO_OK, XpUtil::Swprintf(buffer, 4, L"%ls", L"abc"));
    EXPECT_STREQ(L"abc", buffer);

    std::wmemset(buffer, L'x', 8);
    // A limit of 4 leaves room for three digits and the terminator, so 12345 becomes 123.
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, XpUtil::Swprintf(buffer, 4, L"%d", 12345));
    EXPECT_STREQ(L"123", buffer);
    for (int i = 4; i < 8; ++i)
        EXPECT_EQ(L'x', buffer[i]) << i;

    EXPECT_EQ(NURVO_E_INVALID_ARG, XpUtil::Swprintf(nullptr, 4, L"%d", 1));
    EXPECT_EQ(NURVO_E_INVALID_ARG, XpUtil::Swprintf(buffer, 4, nullptr));
}

TEST(XpUtilSprintfTest, NumbersAndConversions)
{
    char narrow[32];
    wchar_t wide[32];
    XpUtil::ItoA(-42, narrow, sizeof(narrow));
    EXPECT_STREQ("-42", narrow);
    EXPECT_EQ(NURVO_OK, XpUtil::I64toA(INT64_MIN, narrow, sizeof(narrow)));
    EXPECT_STREQ("-9223372036854775808", narrow);
    // Six digits and a terminator need 7 bytes, one more than the 6 offered.
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, XpUtil::I64toA(123456, narrow, 6));
    EXPECT_EQ(NURVO_OK, XpUtil::ItoWs(7, wide, 32));
    EXPECT_STREQ(L"7", wide);
    EXPECT_EQ(NURVO_OK, XpUtil::I64toWs(INT64_MAX, wide, 32));
    EXPECT_STREQ(L"9223372036854775807", wide);

    EXPECT_EQ(NURVO_OK, XpUtil::CsToWs(wide, "KyPcie3", 32));
    EXPECT_STREQ(L"KyPcie3", wide);
    // "KyPcie3" has seven characters and needs eight places; with seven, the last character gives
    // way to the terminator.
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, XpUtil::CsToWs(wide, "KyPcie3", 7));
    EXPECT_STREQ(L"KyPcie", wide);
    EXPECT_EQ(NURVO_OK, XpUtil::WsToCs(narrow, L"/dev/Orb12", 32));
    EXPECT_STREQ("/dev/Orb12", narrow);
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, XpUtil::WsToCs(narrow, L"/dev/Orb12", 10));
    EXPECT_EQ(NURVO_E_INVALID_ARG, XpUtil::WsToCs(narrow, nullptr, 32));
    EXPECT_EQ(NURVO_E_INVALID_ARG, XpUtil::CsToWs(wide, nullptr, 32));
}

TEST(XpUtilParseTest, DecimalPrefixes)
{
    // value32 is the low half of value64 read as a signed number: 4294967297 is 2^32 + 1 and gives
    // 1, while INT64_MAX has 32 low bits set and gives -1.
    struct Case { const wchar_t* text; int64_t value64; int value32; };
    const Case cases[] = {
        {L"0", 0, 0},
        {L"  -17xyz", -17, -17},
        {L"+5", 5, 5},
        {L"abc", 0, 0},
        {L"", 0, 0},
        {L"4294967297", 4294967297LL, 1},       // kept to its low 32 bits
        {L"9223372036854775807", INT64_MAX, -1},
    };
    for (const Case& c : cases)
    {
        // The cast makes a failure print the address of the text, as a wide string has no readable
        // form in a narrow stream.
        EXPECT_EQ(c.value64, XpUtil::Wtoi64(c.text)) << static_cast<const void*>(c.text);
        EXPECT_EQ(c.value32, XpUtil::Wtoi(c.text));
    }
    EXPECT_EQ(0, XpUtil::Wtoi(nullptr));
    EXPECT_EQ(-123456789012LL, XpUtil::Atoi64(" -123456789012 "));
    EXPECT_EQ(0, XpUtil::Atoi64(nullptr));
}

TEST(XpUtilCopyTest, BoundedCopiesRefuseWithoutTouchingTheTarget)
{
    char out[8];
    std::memset(out, 'x', sizeof(out));
    EXPECT_EQ(NURVO_OK, XpUtil::Strcpy(out, 4, "abc"));
    EXPECT_STREQ("abc", out);
    std::memset(out, 'x', sizeof(out));
    // Unlike Sprintf, Strcpy writes nothing when the text does not fit, so out[0] is still 'x'.
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, XpUtil::Strcpy(out, 4, "abcd"));
    EXPECT_EQ('x', out[0]);
    EXPECT_EQ(NURVO_E_INVALID_ARG, XpUtil::Strcpy(nullptr, 4, "a"));
    EXPECT_EQ(NURVO_E_INVALID_ARG, XpUtil::Strcpy(out, 4, nullptr));

    // Nine bytes with the terminator, so the oversized copy below names a source range that really
    // exists.
    const char in[9] = "12345678";
    std::memset(out, 'x', sizeof(out));
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, XpUtil::Memcpy(out, 8, in, 9));
    EXPECT_EQ('x', out[0]);
    EXPECT_EQ(NURVO_OK, XpUtil::Memcpy(out, 8, in, 8));
    EXPECT_EQ(0, std::memcmp(out, in, 8));
    EXPECT_EQ(NURVO_E_INVALID_ARG, XpUtil::Memcpy(out, 8, nullptr, 1));
    EXPECT_EQ(NURVO_E_INVALID_ARG, XpUtil::Memcpy(out, 8, in, -1));

    char overlap[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    // Source and target overlap by four bytes. A plain forward byte copy would reread bytes it had
    // already overwritten and give "abababab" instead of "ababcdef".
    EXPECT_EQ(NURVO_OK, XpUtil::Memmove(overlap + 2, 6, overlap, 6));
    EXPECT_EQ(0, std::memcmp(overlap, "ababcdef", 8));
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, XpUtil::Memmove(overlap, 2, overlap + 1, 3));

    // Comparing six characters stops before the differing final digits.
    EXPECT_EQ(0, XpUtil::Strnicmp("KyPCIE0", "kypcie1", 6));
    // A negative result is expected: without regard to case 'a' sorts before 'B', though its
    // character code is the higher one.
    EXPECT_GT(0, XpUtil::Strnicmp("a", "B", 1));
}

TEST(XpUtilCharsetTest, CharsetConversionsStopWhereTheTextStopsConverting)
{
    for (const XpCharsetCase& c : XpCharsetCases)
    {
        wchar_t out[256];
        const int n = XpUtil::CharsetToWs(out, c.m_Size, c.m_In.data(), c.m_In.size(), c.m_pCharset);
        // The return value is the number of wide characters written; a result of zero or less is
        // compared as an empty string.
        EXPECT_EQ(XpWideOf(c.m_Out), std::wstring(out, static_cast<size_t>(n > 0 ? n : 0)))
            << c.m_pCharset << " case of " << c.m_In.size() << " bytes into " << c.m_Size;
    }
    wchar_t none[1];
    EXPECT_EQ(0, XpUtil::CharsetToWs(none, 0, "abc", 3, "UTF-8"));
}

TEST(XpUtilAtomicTest, CompareExchangeIncrementDecrementSet)
{
    int64_t value = 0;
    // The arguments are target, expected value and new value, and the old value is returned. The
    // exchange took place exactly when the returned value equals the expected one, so the second
    // call, which finds -1 instead of 0, changes nothing.
    EXPECT_EQ(0, XpUtil::AtomicCompareExchange(&value, 0, -1));
    EXPECT_EQ(-1, value);
    EXPECT_EQ(-1, XpUtil::AtomicCompareExchange(&value, 0, -1));
    EXPECT_EQ(-1, value);
    // AtomicSet returns the value it replaced, whereas increment and decrement return the new one.
    EXPECT_EQ(-1, XpUtil::AtomicSet(&value, 5));
    EXPECT_EQ(6, XpUtil::AtomicIncrement(&value));
    EXPECT_EQ(5, XpUtil::AtomicDecrement(&value));
    EXPECT_EQ(5, XpUtil::AtomicSet(&value, INT64_MAX));
    EXPECT_EQ(INT64_MAX, value);
}

TEST(XpUtilAtomicTest, IncrementsFromSeveralThreadsAreNotLost)
{
    int64_t value = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&value] {
            for (int i = 0; i < 100000; ++i)
                XpUtil::AtomicIncrement(&value);
        });
    for (std::thread& t : threads)
        t.join();
    // Four threads add 100000 each. The plain read is fine because the joins above have ended the
    // writers.
    EXPECT_EQ(400000, value);
}

TEST(XpUtilProcessTest, ProcessFactsAndTicks)
{
    EXPECT_EQ(static_cast<int>(getpid()), XpUtil::GetCurrentProcessId());
    EXPECT_EQ(static_cast<int>(sysconf(_SC_PAGESIZE)), XpUtil::GetPageSize());

    std::ifstream cmdline("/proc/self/cmdline");
    std::string first;
    // Arguments in /proc/self/cmdline are separated by zero bytes, so reading up to the first one
    // yields the program name as it was started.
    std::getline(cmdline, first, '\0');
    EXPECT_EQ(first, XpUtil::GetCurrentProcessName());

    const uint32_t before = XpUtil::GetTickCount();
    XpUtil::Sleep(20);
    const uint32_t elapsed = XpUtil::GetTickCount() - before;   // modulo 2^32
    EXPECT_GE(elapsed, 20u);
    XpUtil::USleep(100);
    XpUtil::Sleep(0);

    EXPECT_EQ(NURVO_E_NOT_IMPLEMENTED, XpUtil::ChangeDeviceState("dev", true));
}

TEST(XpUtilFileTest, WideOpenConvertsBothTexts)
{
    // A writable array, because mkstemp replaces the X characters in place with the name it chose.
    char path[] = "/tmp/nurvo-xputil-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(5, write(fd, "hello", 5));
    close(fd);

    wchar_t widePath[64];
    ASSERT_EQ(NURVO_OK, XpUtil::CsToWs(widePath, path, 64));
    FILE* file = XpUtil::Fopen(widePath, L"r");
    ASSERT_NE(nullptr, file);
    // Zeroed because the file holds five bytes and no terminator; EXPECT_STREQ relies on the zeros
    // after them.
    char text[8] = {};
    EXPECT_EQ(5u, std::fread(text, 1, sizeof(text), file));
    EXPECT_STREQ("hello", text);
    std::fclose(file);
    // The cast selects the narrow overload, since a bare nullptr would not say which one is meant.
    EXPECT_EQ(nullptr, XpUtil::Fopen(static_cast<const char*>(nullptr), "r"));
    unlink(path);
}

} // namespace
