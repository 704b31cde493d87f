// A fraction with 128-bit terms, in normal form: the exact intermediate of
// every KyFraction operation, so that products of two 64-bit terms neither
// wrap nor trap.
#ifndef NURVO_UTIL_KYFRACTIONWIDE_H
#define NURVO_UTIL_KYFRACTIONWIDE_H

#include "Nurvo.h"
#include "Util/Int128.h"

struct KyFractionWide
{
    typedef ::Int128 Int128;

    // Normal form: reduced, denominator positive; n/0 becomes 1/0, 0/0 stays.
    KyFractionWide(Int128 num, Int128 den);
    explicit KyFractionWide(const KyFraction& f);

    // Writes the value into a 64-bit fraction, approximated when its terms do
    // not fit and saturated beyond the 64-bit range.
    void StoreIn(KyFraction& out) const;
    KyFraction ToFraction() const;
    // The largest integer not above the value (the denominator must not be 0).
    Int128 Floor() const;

    Int128 Num;
    Int128 Den;
};

#endif
