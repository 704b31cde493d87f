/*
 * Checks the debug output, captured from stdout, and the event log, which looks up each id in a
 * store supplied by the caller. The store here records the ids it is asked for, so the test can
 * follow the lookups without reading the system log.
 */
#include "Xp/Xp.h"
#include "Xp/XpLogLinux.h"

#include <gtest/gtest.h>

#include <string>
#include <syslog.h>

namespace {

TEST(XpLogLinuxTest, DbgLogPrintsOnlyFromTheThreshold)
{
    struct Case { int level; int threshold; bool printed; };
    // Printed when the level is at least the threshold: 2 against 3 is dropped, 3 against 3 is
    // not.
    const Case cases[] = {{2, 3, false}, {3, 3, true}, {4, 3, true}, {0, 0, true}};
    for (const Case& c : cases)
    {
        testing::internal::CaptureStdout();
        TheXpInstance.DbgLog(static_cast<LogLevel>(c.level), static_cast<LogLevel>(c.threshold),
                             "Orb.cpp", 42, "value %d of %s", 7, "port");
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.printed ? "[Orb.cpp, line 42] value 7 of port\n" : "", out)
            << c.level << " " << c.threshold;
    }
}

TEST(XpLogLinuxTest, DbgPrintWritesTheTextAsItIs)
{
    testing::internal::CaptureStdout();
    // The text is no format string: %d must come out unchanged, as there is no argument for it.
    EXPECT_EQ(NURVO_OK, TheXpInstance.DbgPrint("no line end %d"));
    EXPECT_EQ("no line end %d", testing::internal::GetCapturedStdout());
    EXPECT_EQ(NURVO_E_INVALID_ARG, TheXpInstance.DbgPrint(nullptr));
}

// Knows one id and remembers what it was asked.
class OneEventStore : public IXpEventLogStore
{
public:
    bool GetEventLogMessage(int id, int& priority, const char*& format) override
    {
        m_Asked.push_back(id);
        // For an unknown id both outputs stay unset, so the caller must look at the return value
        // first.
        if (id != 17)
            return false;
        priority = LOG_DEBUG;
        format = "nurvo test event %d";
        return true;
    }
    std::vector<int> m_Asked;
};

TEST(XpLogLinuxTest, EventLogNeedsAStoreAndAsksItForEachId)
{
    XpLogLinux log;
    EXPECT_EQ(NURVO_E_INVALID_ARG, log.EventLogOpen("nurvo-test", nullptr));

    OneEventStore store;
    {
        // The name may go away after the call: the log keeps its own copy.
        std::string name = "nurvo-test";
        ASSERT_EQ(NURVO_OK, log.EventLogOpen(name.c_str(), &store));
    }
    TheXpInstance.EventLog(1, 0);   // the factory's log has no store: nothing happens
    EXPECT_TRUE(store.m_Asked.empty());

    // EventLog takes a va_list, so this wrapper builds one from its own variable arguments.
    auto logIt = [&log](int id, ...) {
        va_list args;
        va_start(args, id);
        log.EventLog(id, 1, args);
        va_end(args);
    };
    logIt(17, 5);
    // The store does not know 18, but it must still be asked, after 17.
    logIt(18, 5);
    EXPECT_EQ((std::vector<int>{17, 18}), store.m_Asked);
    EXPECT_EQ(NURVO_OK, log.EventLogClose());
}

} // namespace
