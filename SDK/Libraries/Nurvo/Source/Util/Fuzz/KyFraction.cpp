// Feeds arbitrary terms to every fraction operation: none may trap, every
// result must be in normal form, and where the terms are small enough for the
// results to be exact, the usual identities must hold.
#include "Nurvo.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Near the end of the input fewer than eight bytes are copied and the rest of v stays zero, so
// short inputs still give defined terms.
long long Take(const uint8_t*& data, size_t& size)
{
    long long v = 0;
    size_t n = size < sizeof(v) ? size : sizeof(v);
    std::memcpy(&v, data, n);
    data += n;
    size -= n;
    return v;
}

unsigned long long Magnitude(long long v)
{
    // Negating in unsigned arithmetic also handles LLONG_MIN, whose magnitude 2^63 does not fit a
    // long long.
    return v < 0 ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
}

unsigned long long Gcd(unsigned long long a, unsigned long long b)
{
    while (b != 0) {
        unsigned long long t = a % b;
        a = b;
        b = t;
    }
    return a;
}

void CheckNormal(const KyFraction& f)
{
    if (f.m_Den < 0)
        std::abort();
    // A zero denominator is allowed only as 0/0 or 1/0.
    if (f.m_Den == 0) {
        if (f.m_Num != 0 && f.m_Num != 1)
            std::abort();
        return;
    }
    // Since Gcd(0, d) is d, this also demands that zero is stored as 0/1.
    if (Gcd(Magnitude(f.m_Num), Magnitude(f.m_Den)) != 1)
        std::abort();
}

bool Small(const KyFraction& f)
{
    return f.m_Den != 0 && Magnitude(f.m_Num) < (1ull << 30) && Magnitude(f.m_Den) < (1ull << 30);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    long long an = Take(data, size), ad = Take(data, size);
    long long bn = Take(data, size), bd = Take(data, size);
    // Gives -32 to 95, so the valid range 1 to 62 is tested along with values on both sides of it.
    int bits = static_cast<int>(Take(data, size) & 0x7F) - 32;

    // the small-term variant keeps every result exact
    KyFraction a(an, ad), b(bn, bd);
    // The remainders stay below 2^30 in magnitude, but a denominator can become 0, which is why
    // Small is asked again further down.
    KyFraction sa(an % (1 << 30), ad % (1 << 30)), sb(bn % (1 << 30), bd % (1 << 30));
    CheckNormal(a);
    CheckNormal(b);

    const KyFraction* pairs[2][2] = {{&a, &b}, {&sa, &sb}};
    for (auto& p : pairs) {
        const KyFraction& x = *p[0];
        const KyFraction& y = *p[1];
        KyFraction sum = x + y, diff = x - y, prod = x * y, quot = x / y, rem = x % y;
        CheckNormal(sum);
        CheckNormal(diff);
        CheckNormal(prod);
        CheckNormal(quot);
        CheckNormal(rem);
        (void)(x < y);
        (void)(x > y);
        (void)(x == y);
        (void)x.Round();
        (void)static_cast<double>(x);

        KyFraction m = x;
        bool changed = m.MakeNumBits(bits);
        // Within the range both terms must fit in the given bits; for bits = 3 that means
        // magnitudes up to 7. Outside it the call must report no change and leave the value alone.
        if (bits >= 1 && bits <= 62) {
            unsigned long long limit = 1ull << bits;
            if (Magnitude(m.m_Num) >= limit || Magnitude(m.m_Den) >= limit)
                std::abort();
        } else if (changed || !(m == x)) {
            std::abort();
        }
    }

    if (Small(sa) && Small(sb)) {
        if (!((sa + sb) - sb == sa) || !((sa - sb) + sb == sa))
            std::abort();
        // Division and remainder identities need a divisor other than zero.
        if (sb.m_Num != 0) {
            if (!((sa * sb) / sb == sa) || !((sa / sb) * sb == sa))
                std::abort();
            KyFraction rem = sa % sb;
            KyFraction absB = sb < KyFraction(0) ? KyFraction(0) - sb : sb;
            // The remainder is never negative: for -7 and 3 it has to be 2, not -1.
            if (rem < KyFraction(0) || !(rem < absB))
                std::abort();
            // a - rem is a whole multiple of |b|
            if (((sa - rem) / absB).m_Den != 1)
                std::abort();
        }
        long long r = sa.Round();
        double d = static_cast<double>(sa);
        // Rounding moves a value by at most one half; the small extra allows for the error of the
        // double.
        if (std::fabs(d - static_cast<double>(r)) > 0.5 + 1e-9)
            std::abort();
        // Two different fractions can convert to the same double, so the orders are compared only
        // when the doubles differ.
        if ((sa < sb) != (static_cast<double>(sa) < static_cast<double>(sb))
            && static_cast<double>(sa) != static_cast<double>(sb))
            std::abort();
    }
    return 0;
}
