/*
 * Holds a time as an exact fraction of seconds since 1970 and converts it to and from UTC calendar
 * fields. Dates pass through a Modified Julian Date day number, with the time of day added or
 * split off as seconds. The current time comes from the system clock, optionally moved to a
 * sub-second part the caller supplies.
 */
#include "Util/KyDateTime.h"

#include "Util/KyFractionWide.h"

#include <cmath>
#include <sys/time.h>

namespace {

constexpr unsigned int MjdOf1970 = 40587;
// The modified Julian date conversion holds from 1900-03-01 to 2100-02-28.
constexpr unsigned int MjdFirst = 15079;
constexpr unsigned int MjdLast = 88127;
constexpr long long SecondsPerDay = 86400;
constexpr long long NsPerSecond = 1000000000;

long long Floor(const KyFraction& f)
{
    return static_cast<long long>(KyFractionWide(f).Floor());
}

// C's int() of a double: truncation towards zero.
long long Trunc(double v) { return static_cast<long long>(v); }

KyFraction ReadClock()
{
    timeval tv;
    gettimeofday(&tv, nullptr);
    return KyFraction(static_cast<long long>(tv.tv_sec) * 1000000 + tv.tv_usec, 1000000);
}

} // namespace

NURVO_RESULT KyDateTimeAlignToSubSecond(const KyFraction& clock, int nanoseconds, KyFraction& result)
{
    // The cast turns negatives into huge values, so one comparison checks both ends; 1000000000
    // itself passes and counts as a full second.
    if (static_cast<unsigned int>(nanoseconds) > static_cast<unsigned int>(NsPerSecond))
        return NURVO_E_INVALID_ARG;
    KyFractionWide now(clock);
    if (now.Den == 0)
        return NURVO_E_INVALID_ARG;

    long long second = static_cast<long long>(now.Floor());
    long long clockNs = ((clock - KyFraction(second)) * KyFraction(NsPerSecond)).Round();
    // Clock 10.9 with 100000000 ns differs by 800000000, so the result is 11.1. The + 1 keeps the
    // current second on an exact half-second gap, while the other branch steps back on one; both
    // give the earlier time.
    if (nanoseconds < clockNs) {
        if (clockNs - nanoseconds >= NsPerSecond / 2 + 1)
            second++;
    } else if (nanoseconds - clockNs >= NsPerSecond / 2) {
        second--;
    }
    result = KyFraction(second) + KyFraction(nanoseconds, NsPerSecond);
    return NURVO_OK;
}

NURVO_RESULT KyDateTime::FromUtcNow()
{
    m_Time = ReadClock();
    return NURVO_OK;
}

// The clock only picks the second, so it must be within half a second of the true time.
NURVO_RESULT KyDateTime::FromUtcNowAndGpsTime(int nanoseconds)
{
    return KyDateTimeAlignToSubSecond(ReadClock(), nanoseconds, m_Time);
}

NURVO_RESULT KyDateTime::FromUtcDateTime(int year, int month, int day, int hour, int minute,
                                         int second, int millisecond)
{
    if (year < 1900 || year > 2100 || month < 1 || month > 12 || day < 1 || day > 31
        || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59
        || millisecond < 0 || millisecond > 999)
        return NURVO_E_INVALID_ARG;
    unsigned int mjd = 0;
    // The day difference below is unsigned and would wrap for a date before 1970.
    if (DateToMjd(year, month, day, mjd) != NURVO_OK || mjd < MjdOf1970)
        return NURVO_E_INVALID_ARG;
    long long days = mjd - MjdOf1970;
    m_Time = KyFraction(days * SecondsPerDay + hour * 3600 + minute * 60 + second)
             + KyFraction(millisecond, 1000);
    return NURVO_OK;
}

NURVO_RESULT KyDateTime::ToUtcDateTime(int& year, int& month, int& day, int& hour, int& minute,
                                       int& second, int& millisecond) const
{
    // neither an undefined value nor a time before 1970
    if (KyFractionWide(m_Time).Den == 0 || m_Time < KyFraction(0))
        return NURVO_E_INVALID_TIME;
    long long days = Floor(m_Time) / SecondsPerDay;
    // Keeps the day within MjdToDate's range, so its result needs no check.
    if (days > MjdLast - MjdOf1970)
        return NURVO_E_INVALID_TIME;
    int y = 0, mo = 0, d = 0;
    MjdToDate(static_cast<unsigned int>(days + MjdOf1970), y, mo, d);

    // Hours, minutes and seconds are peeled off exactly and milliseconds floored: 59.9996 s gives
    // 59 s and 999 ms, with no carry into 60.
    KyFraction rest = m_Time % KyFraction(SecondsPerDay);
    long long h = Floor(rest / KyFraction(3600));
    rest -= KyFraction(h * 3600);
    long long mi = Floor(rest / KyFraction(60));
    rest -= KyFraction(mi * 60);
    long long s = Floor(rest);
    rest -= KyFraction(s);
    year = y;
    month = mo;
    day = d;
    hour = static_cast<int>(h);
    minute = static_cast<int>(mi);
    second = static_cast<int>(s);
    millisecond = static_cast<int>(Floor(rest * KyFraction(1000)));
    return NURVO_OK;
}

NURVO_RESULT KyDateTime::DateToMjd(int year, int month, int day, unsigned int& mjd)
{
    // January and February count as months 13 and 14 of the year before, so the leap day falls
    // last. 1970-01-01 gives 14957 + 25202 + 428 = 40587.
    int leap = (month == 1 || month == 2) ? 1 : 0;
    // in double, so that no field value can overflow before the range check
    double value = 14956.0 + day + std::trunc((static_cast<double>(year) - 1900 - leap) * 365.25)
                   + std::trunc((static_cast<double>(month) + 1 + leap * 12) * 30.6001);
    if (!(value >= MjdFirst && value <= MjdLast))
        return NURVO_E_INVALID_ARG;
    mjd = static_cast<unsigned int>(value);
    return NURVO_OK;
}

NURVO_RESULT KyDateTime::MjdToDate(unsigned int mjd, int& year, int& month, int& day)
{
    if (mjd < MjdFirst || mjd > MjdLast)
        return NURVO_E_INVALID_ARG;
    // Undoes DateToMjd: 40587 gives yy 69, yyDays 25202 and mm 14, so k is 1 and the date is
    // 1970-01-01.
    long long yy = Trunc((mjd - 15078.2) / 365.25);
    long long yyDays = Trunc(static_cast<double>(yy) * 365.25);
    long long mm = Trunc((mjd - 14956.1 - static_cast<double>(yyDays)) / 30.6001);
    long long k = (mm == 14 || mm == 15) ? 1 : 0;
    day = static_cast<int>(mjd - 14956 - yyDays - Trunc(static_cast<double>(mm) * 30.6001));
    year = static_cast<int>(1900 + yy + k);
    month = static_cast<int>(mm - 1 - k * 12);
    return NURVO_OK;
}
