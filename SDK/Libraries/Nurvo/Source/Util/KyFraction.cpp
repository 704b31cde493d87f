#include "Nurvo.h"

#include "Util/KyFractionWide.h"

#include <climits>

namespace {

using Int128 = KyFractionWide::Int128;

const Int128 Int64Max = LLONG_MAX;
const Int128 Int64Min = LLONG_MIN;

Int128 Abs(Int128 v) { return v < 0 ? -v : v; }

// Number of significant bits of a value that is not negative.
int BitLength(Int128 v)
{
    int bits = 0;
    while (v != 0) {
        v >>= 1;
        bits++;
    }
    return bits;
}

Int128 Gcd(Int128 a, Int128 b)
{
    a = Abs(a);
    b = Abs(b);
    const Int128 narrowMax = ~0ull;
    while (b != 0 && (a > narrowMax || b > narrowMax)) {
        Int128 t = a % b;
        a = b;
        b = t;
    }
    if (b == 0)
        return a;
    // finish in 64 bits, which is much faster
    unsigned long long x = static_cast<unsigned long long>(a);
    unsigned long long y = static_cast<unsigned long long>(b);
    while (y != 0) {
        unsigned long long t = x % y;
        x = y;
        y = t;
    }
    return x;
}

// The fraction closest to n/d (n >= 0, d > 0, n/d below 2^63 - 1) whose terms
// both fit 63 bits: the last convergent of its continued fraction that fits,
// or the semiconvergent after it when that one is closer.
void BestApproximation(Int128 n, Int128 d, Int128& num, Int128& den)
{
    const Int128 max = Int64Max;
    Int128 p0 = 0, q0 = 1, p1 = 1, q1 = 0;
    Int128 k = 0, a = 0;
    while (d != 0) {
        a = n / d;
        // the largest multiple of the last convergent that keeps both in range
        Int128 kp = p1 != 0 ? (max - p0) / p1 : max;
        Int128 kq = q1 != 0 ? (max - q0) / q1 : max;
        k = kp < kq ? kp : kq;
        if (a > k)
            break;
        Int128 p2 = a * p1 + p0;
        Int128 q2 = a * q1 + q0;
        p0 = p1;
        q0 = q1;
        p1 = p2;
        q1 = q2;
        Int128 r = n - a * d;
        n = d;
        d = r;
    }
    if (d != 0 && 2 * k > a) {
        num = k * p1 + p0;
        den = k * q1 + q0;
    } else {
        num = p1;
        den = q1;
    }
}

} // namespace

//-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-
// KyFractionWide: the exact 128-bit form every operation works in

KyFractionWide::KyFractionWide(Int128 num, Int128 den) : Num(num), Den(den)
{
    if (Den == 0) {
        // n/0 is the one infinity; 0/0 stays undefined
        if (Num != 0)
            Num = 1;
        return;
    }
    Int128 g = Gcd(Num, Den);
    Num /= g;
    Den /= g;
    if (Den < 0) {
        Num = -Num;
        Den = -Den;
    }
}

KyFractionWide::KyFractionWide(const KyFraction& f) : KyFractionWide(f.m_Num, f.m_Den) {}

void KyFractionWide::StoreIn(KyFraction& out) const
{
    Int128 num = Num;
    Int128 den = Den;
    if (num < Int64Min || num > Int64Max || den > Int64Max) {
        if (Abs(num) / den >= Int64Max) {
            // beyond the 64-bit range: saturate
            num = num < 0 ? Int64Min : Int64Max;
            den = 1;
        } else {
            BestApproximation(Abs(Num), Den, num, den);
            if (Num < 0)
                num = -num;
        }
    }
    out.m_Num = static_cast<long long>(num);
    out.m_Den = static_cast<long long>(den);
}

KyFraction KyFractionWide::ToFraction() const
{
    KyFraction f;
    StoreIn(f);
    return f;
}

Int128 KyFractionWide::Floor() const
{
    // the denominator is positive
    Int128 q = Num / Den;
    if (Num % Den != 0 && Num < 0)
        q--;
    return q;
}

//-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-
// KyFraction

void KyFraction::Normalize()
{
    KyFractionWide(*this).StoreIn(*this);
}

KyFraction& KyFraction::operator=(const KyFraction& other)
{
    KyFractionWide(other).StoreIn(*this);
    return *this;
}

KyFraction::operator double() const
{
    return static_cast<double>(m_Num) / static_cast<double>(m_Den);
}

KyFraction::operator float() const
{
    return static_cast<float>(m_Num) / static_cast<float>(m_Den);
}

namespace {

// a.Num * b.Den against b.Num * a.Den: denominators are not negative, so this
// orders the values, 1/0 above every finite value.
int Compare(const KyFraction& x, const KyFraction& y)
{
    KyFractionWide a(x), b(y);
    Int128 l = a.Num * b.Den;
    Int128 r = b.Num * a.Den;
    return l < r ? -1 : (l > r ? 1 : 0);
}

} // namespace

bool KyFraction::operator<(const KyFraction& other) const { return Compare(*this, other) < 0; }
bool KyFraction::operator>(const KyFraction& other) const { return Compare(*this, other) > 0; }
bool KyFraction::operator==(const KyFraction& other) const { return Compare(*this, other) == 0; }

// Terms are at most 2^63 in magnitude, so every product below stays under
// 2^126 and a sum of two of them under 2^127.

KyFraction KyFraction::operator+(const KyFraction& other) const
{
    KyFractionWide a(*this), b(other);
    return KyFractionWide(a.Num * b.Den + b.Num * a.Den, a.Den * b.Den).ToFraction();
}

KyFraction KyFraction::operator-(const KyFraction& other) const
{
    KyFractionWide a(*this), b(other);
    return KyFractionWide(a.Num * b.Den - b.Num * a.Den, a.Den * b.Den).ToFraction();
}

KyFraction KyFraction::operator*(const KyFraction& other) const
{
    KyFractionWide a(*this), b(other);
    return KyFractionWide(a.Num * b.Num, a.Den * b.Den).ToFraction();
}

KyFraction KyFraction::operator/(const KyFraction& other) const
{
    KyFractionWide a(*this), b(other);
    return KyFractionWide(a.Num * b.Den, a.Den * b.Num).ToFraction();
}

KyFraction KyFraction::operator%(const KyFraction& other) const
{
    // a - |b| * floor(a / |b|) = (X mod |Y|) / (a.Den * b.Den)
    // with X = a.Num * b.Den and Y = b.Num * a.Den
    KyFractionWide a(*this), b(other);
    Int128 x = a.Num * b.Den;
    Int128 y = Abs(b.Num * a.Den);
    Int128 den = a.Den * b.Den;
    if (y == 0 || den == 0)
        return KyFraction(0, 0);
    Int128 r = x % y;
    if (r < 0)
        r += y;
    return KyFractionWide(r, den).ToFraction();
}

KyFraction& KyFraction::operator+=(const KyFraction& other) { return *this = *this + other; }
KyFraction& KyFraction::operator-=(const KyFraction& other) { return *this = *this - other; }
KyFraction& KyFraction::operator*=(const KyFraction& other) { return *this = *this * other; }
KyFraction& KyFraction::operator/=(const KyFraction& other) { return *this = *this / other; }
KyFraction& KyFraction::operator%=(const KyFraction& other) { return *this = *this % other; }

long long KyFraction::Round() const
{
    KyFractionWide v(*this);
    if (v.Num == 0)
        return 0;
    if (v.Den == 0)
        return LLONG_MAX;
    Int128 r = (Abs(v.Num) + v.Den / 2) / v.Den;
    if (v.Num < 0)
        r = -r;
    if (r > Int64Max)
        return LLONG_MAX;
    if (r < Int64Min)
        return LLONG_MIN;
    return static_cast<long long>(r);
}

bool KyFraction::MakeNumBits(int numBits)
{
    KyFractionWide v(*this);
    if (numBits < 1 || numBits > 62) {
        v.StoreIn(*this);
        return false;
    }

    const Int128 limit = Int128(1) << numBits;
    bool changed = false;
    if (v.Den >= limit) {
        Int128 q = v.Den / limit + 1;
        v = KyFractionWide(v.Num / q, v.Den / q);
        changed = true;
    }
    if (Abs(v.Num) < limit) {
        v.StoreIn(*this);
        return changed;
    }

    // The numerator is too wide: keep the integer part and as many fraction
    // bits as are left.
    Int128 whole = v.Num / v.Den;
    Int128 rest = v.Num - whole * v.Den;
    int wholeBits = BitLength(Abs(whole));
    if (wholeBits > numBits) {
        m_Num = static_cast<long long>(limit - 1);
        m_Den = whole > 0 ? 1 : -1;
        return true;
    }
    // 2^(numBits - wholeBits) <= Den here, so the scale is at least 1. The
    // truncated scale can leave the numerator one bit too wide; the scale
    // rounded up always fits.
    const Int128 fractionUnit = Int128(1) << (numBits - wholeBits);
    Int128 scale = v.Den / fractionUnit;
    Int128 den = v.Den / scale;
    Int128 num = whole * den + rest / scale;
    if (Abs(num) >= limit) {
        scale++;
        den = v.Den / scale;
        num = whole * den + rest / scale;
    }
    KyFractionWide(num, den).StoreIn(*this);
    return true;
}

//-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-
// KyFractionInt

bool KyFractionInt::operator==(const KyFractionInt& other) const
{
    if (this == &other)
        return true;
    return KyFraction(m_Num, m_Den) == KyFraction(other.m_Num, other.m_Den);
}

bool KyFractionInt::operator!=(const KyFractionInt& other) const
{
    return !(*this == other);
}
