// The Windows forms of the XpUtil helpers and the Windows log back-end.
#include "Xp/Xp.h"
#include "Xp/XpLogWindows.h"
#include "Xp/XpUtil.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <climits>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "XpCharsetCases.h"

namespace {

TEST(XpUtilWindowsTest, FormattingThatDoesNotFitIsCutAndTheProcessLives)
{
    char buffer[8];
    std::memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(NURVO_OK, XpUtil::Sprintf(buffer, 4, "%s", "abc"));
    EXPECT_STREQ("abc", buffer);
    std::memset(buffer, 'x', sizeof(buffer));
    // The text is cut to three characters plus the terminator, and the bytes past the limit of 4
    // stay 'x'.
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, XpUtil::Sprintf(buffer, 4, "%s", "abcd"));
    EXPECT_STREQ("abc", buffer);
    for (int i = 4; i < 8; ++i)
        EXPECT_EQ('x', buffer[i]) << i;
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, XpUtil::Sprintf(buffer, 0, "%d", 1));
    EXPECT_EQ(NURVO_E_INVALID_ARG, XpUtil::Sprintf(nullptr, 4, "%d", 1));
    EXPECT_EQ(NURVO_E_INVALID_ARG, XpUtil::Sprintf(buffer, 4, nullptr));

    wchar_t wide[8];
    std::wmemset(wide, L'x', 8);
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, XpUtil::Swprintf(wide, 4, L"%d", 12345));
    EXPECT_STREQ(L"123", wide);
    EXPECT_EQ(L'x', wide[4]);
    // With a size of 0 there is no room even for a terminator, which counts as too small rather
    // than as an invalid argument.
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, XpUtil::Swprintf(wide, 0, L"%d", 1));
}

TEST(XpUtilWindowsTest, NumbersAndNarrowWideConversions)
{
    char narrow[32];
    wchar_t wide[32];
    EXPECT_EQ(NURVO_OK, XpUtil::I64toA(INT64_MIN, narrow, sizeof(narrow)));
    EXPECT_STREQ("-9223372036854775808", narrow);
    // 123456 needs seven bytes with its terminator, so a size of 6 is one short.
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, XpUtil::I64toA(123456, narrow, 6));
    EXPECT_EQ(NURVO_OK, XpUtil::CsToWs(wide, "KyPcie3", 32));
    EXPECT_STREQ(L"KyPcie3", wide);
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, XpUtil::CsToWs(wide, "KyPcie3", 7));
    EXPECT_STREQ(L"KyPcie", wide);
    // The escaped literal stands for \\.\Orb12, the Windows device path form, and has to come
    // through unchanged.
    EXPECT_EQ(NURVO_OK, XpUtil::WsToCs(narrow, L"\\\\.\\Orb12", 32));
    EXPECT_STREQ("\\\\.\\Orb12", narrow);
    EXPECT_EQ(NURVO_E_INVALID_ARG, XpUtil::WsToCs(narrow, nullptr, 32));
    // The first eight characters, "ORB-2144", match without regard to case; the ninth is x against
    // y, so a length of 9 must report a difference.
    EXPECT_EQ(0, XpUtil::Strnicmp("ORB-2144x", "orb-2144y", 8));
    EXPECT_NE(0, XpUtil::Strnicmp("ORB-2144x", "orb-2144y", 9));
}

TEST(XpUtilWindowsTest, CharsetConversionsStopWhereTheTextStopsConverting)
{
    for (const XpCharsetCase& c : XpCharsetCases)
    {
        wchar_t out[256];
        const int n = XpUtil::CharsetToWs(out, c.m_Size, c.m_In.data(), c.m_In.size(), c.m_pCharset);
        // A result of zero or less is compared as an empty string, which also keeps a negative
        // length out of the std::wstring constructor.
        EXPECT_EQ(XpWideOf(c.m_Out), std::wstring(out, static_cast<size_t>(n > 0 ? n : 0)))
            << c.m_pCharset << " case of " << c.m_In.size() << " bytes into " << c.m_Size;
    }
    wchar_t none[1];
    EXPECT_EQ(0, XpUtil::CharsetToWs(none, 0, "abc", 3, "UTF-8"));
}

TEST(XpUtilWindowsTest, AtomicsWorkOnTheWhole64BitCounter)
{
    // A detach-lock counter: -1 must stay -1 (a 32-bit exchange on the low
    // half would leave 0x00000000FFFFFFFF, a positive count).
    int64_t counter = 0;
    EXPECT_EQ(0, XpUtil::AtomicCompareExchange(&counter, 0, -1));
    EXPECT_EQ(-1, counter);
    EXPECT_EQ(-1, XpUtil::AtomicCompareExchange(&counter, 0, 5));   // refused
    EXPECT_EQ(-1, counter);
    // The low half is all ones, so the increment must carry into the high half and the decrement
    // must borrow it back. Arithmetic on 32 bits would give 0 instead of 0x100000000.
    counter = 0xFFFFFFFFLL;
    EXPECT_EQ(0x100000000LL, XpUtil::AtomicIncrement(&counter));
    EXPECT_EQ(0xFFFFFFFFLL, XpUtil::AtomicDecrement(&counter));
    EXPECT_EQ(0xFFFFFFFFLL, XpUtil::AtomicSet(&counter, -1));
    EXPECT_EQ(-1, counter);
}

TEST(XpUtilWindowsTest, ProcessFactsAndSleeps)
{
    EXPECT_EQ(static_cast<int>(GetCurrentProcessId()), XpUtil::GetCurrentProcessId());
    EXPECT_EQ("nurvo_Xp_tests.exe", XpUtil::GetCurrentProcessName());
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    EXPECT_EQ(static_cast<int>(info.dwPageSize), XpUtil::GetPageSize());
    const uint32_t before = XpUtil::GetTickCount();
    XpUtil::USleep(20000);
    XpUtil::Sleep(5);
    // 20000 microseconds and 5 ms add up to 25 ms, while 20 are demanded, which leaves some room
    // for the coarse steps of the tick count. The unsigned difference survives a wrap.
    EXPECT_GE(XpUtil::GetTickCount() - before, 20u);
    XpUtil::USleep(0);
    // Zero and negative times must simply return; a negative number taken as unsigned would be a
    // very long sleep.
    XpUtil::USleep(-5);
}

// Collects what reaches OutputDebugStringA: without a debugger the system
// raises its debug-print exception first, which a vectored handler sees.
class DebugTextCatcher
{
public:
    // The argument 1 puts Catch ahead of the handlers already registered. Texts from an earlier
    // catcher are dropped, so a test counts from zero.
    DebugTextCatcher() : m_Handler(AddVectoredExceptionHandler(1, Catch)) { s_Texts.clear(); }
    ~DebugTextCatcher() { RemoveVectoredExceptionHandler(m_Handler); }
    DebugTextCatcher(const DebugTextCatcher&) = delete;
    DebugTextCatcher& operator=(const DebugTextCatcher&) = delete;

    // Static because the system calls Catch without a user pointer, so it has no object to store
    // into. Two catchers alive at once would share this list.
    static std::vector<std::string> s_Texts;

private:
    static LONG CALLBACK Catch(EXCEPTION_POINTERS* info)
    {
        const EXCEPTION_RECORD* record = info->ExceptionRecord;
        // Exceptions other than the debug-print one are passed on untouched. For that one, the
        // second parameter holds the address of the text.
        if (record->ExceptionCode != DBG_PRINTEXCEPTION_C || record->NumberParameters < 2)
            return EXCEPTION_CONTINUE_SEARCH;
        s_Texts.emplace_back(reinterpret_cast<const char*>(record->ExceptionInformation[1]));
        // Marks the exception as handled, so execution resumes inside OutputDebugStringA and the
        // caller notices nothing.
        return EXCEPTION_CONTINUE_EXECUTION;
    }

    PVOID m_Handler;
};
std::vector<std::string> DebugTextCatcher::s_Texts;

void LogLine(IXpLog& log, LogLevel level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // DbgLog takes a va_list, hence this variadic wrapper. The second argument is the threshold,
    // fixed at info: a debug message stays below it and an error passes.
    log.DbgLog(level, LOG_LEVEL_INFO, "Module.cpp", 42, format, args);
    va_end(args);
}

TEST(XpLogWindowsTest, DebugLinesAtOrAboveTheThresholdOnly)
{
    XpLogWindows log;
    // Must exist before the first log line, since texts sent without it are not collected.
    DebugTextCatcher catcher;
    LogLine(log, LOG_LEVEL_DEBUG, "hidden %d", 1);
    EXPECT_TRUE(DebugTextCatcher::s_Texts.empty());
    LogLine(log, LOG_LEVEL_ERROR, "shown %d", 2);
    ASSERT_EQ(1u, DebugTextCatcher::s_Texts.size());
    EXPECT_EQ("Module.cpp(42): shown 2\n", DebugTextCatcher::s_Texts[0]);

    // A message longer than the line is cut; the line stays terminated.
    const std::string longText(2000, 'm');
    LogLine(log, LOG_LEVEL_ERROR, "%s", longText.c_str());
    ASSERT_EQ(2u, DebugTextCatcher::s_Texts.size());
    // The 999 characters include the "Module.cpp(42): " prefix, so fewer than 999 of the 2000
    // letters remain.
    EXPECT_EQ(999u, DebugTextCatcher::s_Texts[1].size());
}

// count tells EventLog how many strings follow, as a va_list does not carry its own length. The
// arguments after it must be that many C strings.
void EventLine(IXpLog& log, int id, int count, ...)
{
    va_list args;
    va_start(args, count);
    log.EventLog(id, count, args);
    va_end(args);
}

TEST(XpLogWindowsTest, EventLogSourceAndRecords)
{
    XpLogWindows log;
    // A store that knows no message. The Windows log refuses a store of this kind at opening, so
    // its method is there just to make the type complete.
    struct NoStore : IXpEventLogStore
    {
        bool GetEventLogMessage(int, int&, const char*&) override { return false; }
    } store;
    EXPECT_EQ(NURVO_E_INVALID_ARG, log.EventLogOpen("Nurvo", &store));
    // A source name of 100 characters is too long and leaves the log closed, so the valid open
    // that follows succeeds.
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, log.EventLogOpen(std::string(100, 's').c_str(), nullptr));
    EXPECT_EQ(NURVO_OK, log.EventLogOpen("NurvoTest", nullptr));
    // Error (top bits 11) and success (00) records: the process lives.
    EventLine(log, static_cast<int>(0xC0000010u), 2, "first", "second");
    // With a count of 0 no argument follows, and EventLog must not read from the empty list.
    EventLine(log, 0x00000011, 0);
    EXPECT_EQ(NURVO_OK, log.EventLogClose());
}

} // namespace
