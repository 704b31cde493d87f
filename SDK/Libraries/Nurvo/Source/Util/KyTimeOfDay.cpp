/*
 * Converts a time of day between its seconds and nanoseconds pair and a single nanosecond count,
 * and does arithmetic on that count. Offsets are split into a magnitude and a direction, and the
 * result goes through FromCount, which limits it and splits it into the pair again. Sums and
 * differences with an offset therefore stop at 0 or the maximum instead of wrapping. The
 * difference of two times is a plain signed count and is not limited that way.
 */
#include "Nurvo.h"

namespace {

constexpr unsigned long long NsPerSecond = 1000000000ull;
// 4294967295 s and 999999999 ns
constexpr unsigned long long MaxCount = 0xFFFFFFFFull * NsPerSecond + NsPerSecond - 1;

KyTimeOfDay FromCount(unsigned long long count)
{
    // Without this limit the seconds would be cut to 32 bits and a late time would turn into an
    // early one.
    if (count > MaxCount)
        count = MaxCount;
    return KyTimeOfDay(static_cast<unsigned int>(count / NsPerSecond),
                       static_cast<unsigned int>(count % NsPerSecond));
}

unsigned long long Magnitude(long long v)
{
    // also right for the most negative value
    return v < 0 ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
}

// The count plus or minus a magnitude, saturated to 0 .. MaxCount. The count
// is at most about 4.3e18 and the magnitude at most 2^63, so the sum cannot
// wrap.
KyTimeOfDay Add(unsigned long long count, unsigned long long magnitude, bool subtract)
{
    // The comparison comes first because an unsigned subtraction below zero would wrap to a huge
    // count.
    if (subtract)
        return FromCount(magnitude < count ? count - magnitude : 0);
    return FromCount(count + magnitude);
}

KyTimeOfDay AddSigned(unsigned long long count, long long ns)
{
    return Add(count, Magnitude(ns), ns < 0);
}

KyTimeOfDay SubtractSigned(unsigned long long count, long long ns)
{
    // The direction is the reverse of AddSigned: subtracting -5 has magnitude 5 and adds it.
    return Add(count, Magnitude(ns), ns >= 0);
}

} // namespace

KyTimeOfDay::KyTimeOfDay(long long nanoseconds)
{
    *this = FromCount(nanoseconds < 0 ? 0 : static_cast<unsigned long long>(nanoseconds));
}

KyTimeOfDay::KyTimeOfDay(unsigned long long nanoseconds)
{
    *this = FromCount(nanoseconds);
}

KyTimeOfDay::operator unsigned long long() const
{
    // The 64-bit constant makes the product 64 bits wide. In 32 bits, 5 seconds would already
    // overflow.
    return m_Seconds * NsPerSecond + m_Nanoseconds;
}

KyTimeOfDay::operator timespec() const
{
    timespec ts;
    ts.tv_sec = static_cast<time_t>(m_Seconds);
    ts.tv_nsec = static_cast<long>(m_Nanoseconds);
    return ts;
}

KyTimeOfDay& KyTimeOfDay::operator=(long long nanoseconds)
{
    return *this = KyTimeOfDay(nanoseconds);
}

KyTimeOfDay KyTimeOfDay::operator+(long long nanoseconds) const
{
    return AddSigned(*this, nanoseconds);
}

// Without an int overload, adding an int would be ambiguous between the long long overload and
// built-in addition on the converted count.
KyTimeOfDay KyTimeOfDay::operator+(int nanoseconds) const
{
    return AddSigned(*this, nanoseconds);
}

KyTimeOfDay KyTimeOfDay::operator-(long long nanoseconds) const
{
    return SubtractSigned(*this, nanoseconds);
}

KyTimeOfDay KyTimeOfDay::operator-(int nanoseconds) const
{
    return SubtractSigned(*this, nanoseconds);
}

KyTimeOfDay& KyTimeOfDay::operator+=(long long nanoseconds)
{
    return *this = *this + nanoseconds;
}

KyTimeOfDay& KyTimeOfDay::operator-=(long long nanoseconds)
{
    return *this = *this - nanoseconds;
}

long long KyTimeOfDay::operator-(const KyTimeOfDay& other) const
{
    // both counts are below 2^63
    return static_cast<long long>(static_cast<unsigned long long>(*this))
           - static_cast<long long>(static_cast<unsigned long long>(other));
}
