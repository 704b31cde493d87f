/*
 * Checks KyDateTime, which holds a time as a fraction of seconds since 1970, against fixed
 * calendar dates, Modified Julian Dates and the system clock. Small helpers pass a Fields record
 * to and from the conversions and compare times by numerator and denominator. Rejected input is
 * tested by filling the outputs with recognisable values first and expecting them unchanged after
 * the error. The clock tests cannot know the exact time, so they enclose the result between two
 * readings.
 */
#include "Nurvo.h"
#include "Util/KyDateTime.h"

#include <gtest/gtest.h>

#include <climits>
#include <sys/time.h>

namespace {

struct Fields
{
    int Year, Month, Day, Hour, Minute, Second, Millisecond;
};

// Lets SCOPED_TRACE name the failing date in a table of cases.
std::ostream& operator<<(std::ostream& os, const Fields& f)
{
    return os << f.Year << "-" << f.Month << "-" << f.Day << " " << f.Hour << ":" << f.Minute
              << ":" << f.Second << "." << f.Millisecond;
}

NURVO_RESULT From(KyDateTime& dt, const Fields& f)
{
    return dt.FromUtcDateTime(f.Year, f.Month, f.Day, f.Hour, f.Minute, f.Second, f.Millisecond);
}

// Writes straight into f, so a caller can fill f beforehand and see whether a failed call touched
// it.
NURVO_RESULT To(const KyDateTime& dt, Fields& f)
{
    return dt.ToUtcDateTime(f.Year, f.Month, f.Day, f.Hour, f.Minute, f.Second, f.Millisecond);
}

void ExpectFields(const Fields& expected, const Fields& actual)
{
    EXPECT_EQ(expected.Year, actual.Year);
    EXPECT_EQ(expected.Month, actual.Month);
    EXPECT_EQ(expected.Day, actual.Day);
    EXPECT_EQ(expected.Hour, actual.Hour);
    EXPECT_EQ(expected.Minute, actual.Minute);
    EXPECT_EQ(expected.Second, actual.Second);
    EXPECT_EQ(expected.Millisecond, actual.Millisecond);
}

// Compares the parts and not the value, so the fraction must also be in the expected form:
// 1234567890.5 s has to be 2469135781/2, not 12345678905/10.
void ExpectTime(const KyFraction& t, long long num, long long den)
{
    EXPECT_EQ(num, t.m_Num) << "got " << t.m_Num << "/" << t.m_Den;
    EXPECT_EQ(den, t.m_Den) << "got " << t.m_Num << "/" << t.m_Den;
}

TEST(KyDateTimeTest, CalendarFieldsRoundTrip)
{
    struct Case
    {
        Fields In;
        long long Num, Den;  // seconds since 1970
        // Differs from In only where the day runs past the end of its month.
        Fields Back;
    };
    const Case cases[] = {
        {{1970, 1, 1, 0, 0, 0, 0}, 0, 1, {1970, 1, 1, 0, 0, 0, 0}},
        {{2000, 1, 1, 0, 0, 0, 0}, 946684800, 1, {2000, 1, 1, 0, 0, 0, 0}},
        {{2009, 2, 13, 23, 31, 30, 500}, 2469135781LL, 2, {2009, 2, 13, 23, 31, 30, 500}},
        // beyond 32 bits, no wrap
        {{2040, 1, 1, 0, 0, 0, 0}, 2208988800LL, 1, {2040, 1, 1, 0, 0, 0, 0}},
        {{2100, 2, 28, 23, 59, 59, 999}, 4107542399999LL, 1000, {2100, 2, 28, 23, 59, 59, 999}},
        {{2024, 2, 29, 12, 0, 0, 1}, 1709208000001LL, 1000, {2024, 2, 29, 12, 0, 0, 1}},
        {{1972, 12, 31, 23, 59, 59, 0}, 94694399, 1, {1972, 12, 31, 23, 59, 59, 0}},
        // the day is not checked against the month: February 31st is March 3rd
        {{1999, 2, 31, 0, 0, 0, 0}, 920419200, 1, {1999, 3, 3, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.In);
        KyDateTime dt;
        ASSERT_EQ(NURVO_OK, From(dt, c.In));
        ExpectTime(dt.m_Time, c.Num, c.Den);
        Fields back{};
        ASSERT_EQ(NURVO_OK, To(dt, back));
        ExpectFields(c.Back, back);
    }
}

TEST(KyDateTimeTest, FromFieldsRejectsOutOfRange)
{
    // The first twelve rows each break one field's range. Second 60 is among them, so a leap
    // second cannot be entered. 2100-02-29 passes the field limits, but 2100 is not a leap year,
    // so it would roll over to March 1st, past the end of the range.
    const Fields bad[] = {
        {1899, 12, 31, 0, 0, 0, 0}, {2101, 1, 1, 0, 0, 0, 0}, {2000, 0, 1, 0, 0, 0, 0},
        {2000, 13, 1, 0, 0, 0, 0},  {2000, 1, 0, 0, 0, 0, 0},  {2000, 1, 32, 0, 0, 0, 0},
        {2000, 1, 1, -1, 0, 0, 0},  {2000, 1, 1, 24, 0, 0, 0}, {2000, 1, 1, 0, 60, 0, 0},
        {2000, 1, 1, 0, 0, 60, 0},  {2000, 1, 1, 0, 0, 0, 1000}, {2000, 1, 1, 0, 0, 0, -1},
        // valid fields but outside 1970-01-01 to 2100-02-28
        {1969, 12, 31, 23, 59, 59, 999}, {1900, 3, 1, 0, 0, 0, 0}, {2100, 3, 1, 0, 0, 0, 0},
        {2100, 2, 29, 0, 0, 0, 0},  {INT_MAX, 1, 1, 0, 0, 0, 0},
    };
    for (const Fields& f : bad) {
        SCOPED_TRACE(::testing::Message() << f);
        KyDateTime dt;
        // An unlikely value that shows whether a refused call has overwritten the time.
        dt.m_Time = KyFraction(12345, 7);
        EXPECT_EQ(NURVO_E_INVALID_ARG, From(dt, f));
        ExpectTime(dt.m_Time, 12345, 7);
    }
}

TEST(KyDateTimeTest, ToFieldsRejectsTimesOutsideTheRange)
{
    // -1/2 is there because cutting it to whole seconds would give 0, which is a valid time.
    // 4107542400 is the first second past the range, and the last two entries have a zero
    // denominator.
    const KyFraction bad[] = {
        KyFraction(-1, 2),                       // before 1970
        KyFraction(-86400),
        KyFraction(4107542400LL),                // 2100-03-01
        KyFraction(LLONG_MAX),
        KyFraction(1, 0),
        KyFraction(0, 0),
    };
    for (const KyFraction& t : bad) {
        SCOPED_TRACE(::testing::Message() << t.m_Num << "/" << t.m_Den);
        KyDateTime dt;
        dt.m_Time = t;
        Fields out{1, 2, 3, 4, 5, 6, 7};
        EXPECT_EQ(NURVO_E_INVALID_TIME, To(dt, out));
        ExpectFields(Fields{1, 2, 3, 4, 5, 6, 7}, out);
    }
}

TEST(KyDateTimeTest, ModifiedJulianDate)
{
    struct Case
    {
        int Year, Month, Day;
        unsigned int Mjd;
    };
    // The day numbers fit the seconds above: 51544 - 40587 is 10957 days, and times 86400 that is
    // 946684800, the start of 2000. The 1900 and 2100 rows are the two ends of the covered range.
    const Case cases[] = {
        {1970, 1, 1, 40587}, {2000, 1, 1, 51544}, {1900, 3, 1, 15079}, {2100, 2, 28, 88127},
        {1993, 10, 13, 49273}, {2024, 2, 29, 60369}, {2000, 2, 29, 51603}, {2000, 3, 1, 51604},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.Year << "-" << c.Month << "-" << c.Day);
        unsigned int mjd = 0;
        ASSERT_EQ(NURVO_OK, KyDateTime::DateToMjd(c.Year, c.Month, c.Day, mjd));
        EXPECT_EQ(c.Mjd, mjd);
        int y = 0, m = 0, d = 0;
        ASSERT_EQ(NURVO_OK, KyDateTime::MjdToDate(c.Mjd, y, m, d));
        EXPECT_EQ(c.Year, y);
        EXPECT_EQ(c.Month, m);
        EXPECT_EQ(c.Day, d);
    }
}

TEST(KyDateTimeTest, ModifiedJulianDateRoundTripsOverItsRange)
{
    // every day the conversion covers, and that it moves one day at a time
    int prevYear = 1900, prevMonth = 2, prevDay = 28;
    // The previous date starts as 1900-02-28, so the first day, 1900-03-01, passes as the first of
    // a new month.
    for (unsigned int mjd = 15079; mjd <= 88127; mjd++) {
        int y = 0, m = 0, d = 0;
        ASSERT_EQ(NURVO_OK, KyDateTime::MjdToDate(mjd, y, m, d)) << mjd;
        bool nextDay = (y == prevYear && m == prevMonth && d == prevDay + 1);
        bool nextMonth = (y == prevYear && m == prevMonth + 1 && d == 1);
        bool nextYear = (y == prevYear + 1 && m == 1 && d == 1 && prevMonth == 12 && prevDay == 31);
        ASSERT_TRUE(nextDay || nextMonth || nextYear) << mjd << ": " << y << "-" << m << "-" << d;
        // The way back must give the same number, so no two days can share a date.
        unsigned int back = 0;
        ASSERT_EQ(NURVO_OK, KyDateTime::DateToMjd(y, m, d, back));
        ASSERT_EQ(mjd, back);
        prevYear = y;
        prevMonth = m;
        prevDay = d;
    }
    EXPECT_EQ(2100, prevYear);
}

TEST(KyDateTimeTest, ModifiedJulianDateRejectsOutsideItsRange)
{
    // outside it the arithmetic gives dates such as 1900-02-31 or 2100-02-29
    const unsigned int badMjd[] = {0, 15078, 88128, 0xFFFFFFFFu};
    // 15078 and 88128 are the direct neighbours of the range ends, so a limit that is off by one
    // is caught.
    for (unsigned int mjd : badMjd) {
        int y = 1, m = 2, d = 3;
        EXPECT_EQ(NURVO_E_INVALID_ARG, KyDateTime::MjdToDate(mjd, y, m, d)) << mjd;
        EXPECT_EQ(1, y);
        EXPECT_EQ(2, m);
        EXPECT_EQ(3, d);
    }
    struct Date
    {
        int Year, Month, Day;
    };
    // The extreme int values would overflow in date arithmetic, so they have to be refused before
    // any is done.
    const Date badDates[] = {{1800, 1, 1}, {2100, 3, 1}, {INT_MIN, 1, 1}, {INT_MAX, 12, 31},
                             {2000, INT_MAX, 1}, {2000, 1, INT_MIN}};
    for (const Date& b : badDates) {
        unsigned int mjd = 77;
        EXPECT_EQ(NURVO_E_INVALID_ARG, KyDateTime::DateToMjd(b.Year, b.Month, b.Day, mjd))
            << b.Year << "-" << b.Month << "-" << b.Day;
        EXPECT_EQ(77u, mjd);
    }
}

TEST(KyDateTimeTest, FromUtcNowFollowsTheSystemClock)
{
    timeval before, after;
    gettimeofday(&before, nullptr);
    KyDateTime dt;
    ASSERT_EQ(NURVO_OK, dt.FromUtcNow());
    gettimeofday(&after, nullptr);
    // Widened before the multiplication, which would overflow where tv_sec has 32 bits.
    KyFraction lo(static_cast<long long>(before.tv_sec) * 1000000 + before.tv_usec, 1000000);
    KyFraction hi(static_cast<long long>(after.tv_sec) * 1000000 + after.tv_usec, 1000000);
    EXPECT_FALSE(dt.m_Time < lo);
    EXPECT_FALSE(dt.m_Time > hi);
    // microsecond resolution
    EXPECT_EQ(0, 1000000 % dt.m_Time.m_Den);
}

TEST(KyDateTimeTest, AlignToGpsSubSecond)
{
    struct Case
    {
        long long ClockNum, ClockDen;  // system clock, seconds
        int Ns;                        // GPS sub-second part
        long long Num, Den;            // result, seconds
    };
    const long long x = 1700000000;
    // The result is the time nearest to the clock that has the given sub-second part. In the first
    // row the clock is at x + 0.999 and the part is 0.001: x + 0.001 is 0.998 s away and x + 1.001
    // only 0.002 s, so the next second is taken. In the first tie, x + 0.7 with 0.2, both x + 0.2
    // and x + 1.2 are 0.5 s away and the earlier one wins.
    const Case cases[] = {
        {x * 1000 + 999, 1000, 1000000, (x + 1) * 1000 + 1, 1000},
        {x * 1000 + 1, 1000, 999000000, (x - 1) * 1000 + 999, 1000},
        {x * 1000 + 250, 1000, 300000000, x * 10 + 3, 10},
        {x * 1000 + 300, 1000, 250000000, x * 4 + 1, 4},
        {x, 1, 0, x, 1},
        {x, 1, 1000000000, x, 1},  // a whole second counts as the next second's start
        // exact half-second ties go to the earlier time
        {x * 10 + 7, 10, 200000000, x * 10 + 2, 10},
        {x * 10 + 2, 10, 700000000, (x - 1) * 10 + 7, 10},
        // one nanosecond past the tie goes to the later time
        {x * 1000000000 + 700000001, 1000000000, 200000000, (x + 1) * 5 + 1, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.ClockNum << "/" << c.ClockDen << " with " << c.Ns);
        KyFraction result(5);
        ASSERT_EQ(NURVO_OK, KyDateTimeAlignToSubSecond(KyFraction(c.ClockNum, c.ClockDen), c.Ns, result));
        // The expected value goes through KyFraction as well, so the rows can be written in tenths
        // or thousandths whatever form it keeps them in.
        const KyFraction expected(c.Num, c.Den);
        ExpectTime(result, expected.m_Num, expected.m_Den);
    }
}

TEST(KyDateTimeTest, GpsNanosecondsOutOfRange)
{
    // 1000000000 itself is accepted above, which makes 1000000001 the first value refused.
    for (int ns : {-1, 1000000001, INT_MIN, INT_MAX}) {
        KyFraction result(5);
        EXPECT_EQ(NURVO_E_INVALID_ARG, KyDateTimeAlignToSubSecond(KyFraction(1000), ns, result)) << ns;
        ExpectTime(result, 5, 1);
        KyDateTime dt;
        dt.m_Time = KyFraction(9);
        EXPECT_EQ(NURVO_E_INVALID_ARG, dt.FromUtcNowAndGpsTime(ns)) << ns;
        ExpectTime(dt.m_Time, 9, 1);
    }
}

TEST(KyDateTimeTest, FromUtcNowAndGpsTimeKeepsTheGivenSubSecond)
{
    KyDateTime before, dt, after;
    ASSERT_EQ(NURVO_OK, before.FromUtcNow());
    ASSERT_EQ(NURVO_OK, dt.FromUtcNowAndGpsTime(123456789));
    ASSERT_EQ(NURVO_OK, after.FromUtcNow());
    // The remainder modulo one second is the sub-second part, which must be exactly the
    // nanoseconds given and not the clock's own.
    ExpectTime(dt.m_Time % KyFraction(1), 123456789, 1000000000);
    // at most half a second from the clock reading in between
    const KyFraction half(1, 2);
    // Alignment moves a reading by half a second at most, and that reading lies between before and
    // after, so the limits are widened by half a second on each side.
    EXPECT_FALSE(dt.m_Time < before.m_Time - half);
    EXPECT_FALSE(dt.m_Time > after.m_Time + half);
}

} // namespace
