// 128-bit integers: Int128 (signed) and Uint128 (unsigned), for the exact
// intermediates of rate, clock and fraction arithmetic.
//
// They are the compiler's __int128 where it has one (64-bit targets) and
// WideInt, two 64-bit halves, elsewhere (32-bit targets); both compute the
// same values: arithmetic modulo 2^128, division truncating towards zero
// with the remainder taking the dividend's sign, right shifts of negative
// values filling with ones, conversions to narrower types keeping the low
// bits. Header only, so that the modulation kit can use it too.
#ifndef NURVO_UTIL_INT128_H
#define NURVO_UTIL_INT128_H

#include <cmath>
#include <cstdint>
#include <type_traits>

template <bool Signed>
class WideInt
{
public:
    constexpr WideInt() : m_High(0), m_Low(0) {}
    // Integers widen as the native types do: signed ones sign-extended.
    template <typename T, typename std::enable_if<std::is_integral<T>::value, int>::type = 0>
    constexpr WideInt(T value)
        : m_High(std::is_signed<T>::value && value < 0 ? ~uint64_t(0) : 0)
        , m_Low(static_cast<uint64_t>(value))
    {}
    // Truncated towards zero; the value must fit.
    explicit WideInt(double value)
    {
        const bool negative = value < 0;
        if (negative)
            value = -value;
        const double two64 = 18446744073709551616.0;
        m_High = static_cast<uint64_t>(value / two64);
        m_Low = static_cast<uint64_t>(value - static_cast<double>(m_High) * two64);
        if (negative)
            *this = -*this;
    }
    // The other signedness: the same 128 bits.
    constexpr explicit WideInt(const WideInt<!Signed>& other) : m_High(other.High()), m_Low(other.Low()) {}
    static constexpr WideInt FromHalves(uint64_t high, uint64_t low) { return WideInt(high, low, 0); }

    constexpr uint64_t High() const { return m_High; }
    constexpr uint64_t Low() const { return m_Low; }

    // A bool is true when either half is set.
    template <typename T, typename std::enable_if<std::is_integral<T>::value, int>::type = 0>
    constexpr explicit operator T() const
    {
        if constexpr (std::is_same<T, bool>::value)
            return (m_High | m_Low) != 0;
        else
            return static_cast<T>(m_Low);
    }
    // Rounded once, to the nearest double (on a tie the even one).
    explicit operator double() const
    {
        // The magnitude as unsigned bits: that of the signed minimum is 2^127.
        const WideInt<false> magnitude(Negative() ? -*this : *this);
        const double value = magnitude.RoundedToDouble();
        return Negative() ? -value : value;
    }

    friend WideInt operator+(const WideInt& a, const WideInt& b)
    {
        const uint64_t low = a.m_Low + b.m_Low;
        return WideInt(a.m_High + b.m_High + (low < a.m_Low ? 1 : 0), low, 0);
    }
    friend WideInt operator-(const WideInt& a, const WideInt& b)
    {
        return WideInt(a.m_High - b.m_High - (a.m_Low < b.m_Low ? 1 : 0), a.m_Low - b.m_Low, 0);
    }
    WideInt operator-() const { return WideInt() - *this; }
    WideInt operator~() const { return WideInt(~m_High, ~m_Low, 0); }
    friend WideInt operator*(const WideInt& a, const WideInt& b)
    {
        WideInt product = MultiplyHalves(a.m_Low, b.m_Low);
        product.m_High += a.m_High * b.m_Low + a.m_Low * b.m_High;
        return product;
    }
    friend WideInt operator/(const WideInt& a, const WideInt& b)
    {
        WideInt quotient, remainder;
        Divide(a, b, quotient, remainder);
        return quotient;
    }
    friend WideInt operator%(const WideInt& a, const WideInt& b)
    {
        WideInt quotient, remainder;
        Divide(a, b, quotient, remainder);
        return remainder;
    }
    friend WideInt operator&(const WideInt& a, const WideInt& b) { return WideInt(a.m_High & b.m_High, a.m_Low & b.m_Low, 0); }
    friend WideInt operator|(const WideInt& a, const WideInt& b) { return WideInt(a.m_High | b.m_High, a.m_Low | b.m_Low, 0); }
    friend WideInt operator^(const WideInt& a, const WideInt& b) { return WideInt(a.m_High ^ b.m_High, a.m_Low ^ b.m_Low, 0); }
    // Shifts by 0 to 127 bits.
    friend WideInt operator<<(const WideInt& a, int bits)
    {
        if (bits == 0)
            return a;
        if (bits >= 64)
            return WideInt(a.m_Low << (bits - 64), 0, 0);
        return WideInt((a.m_High << bits) | (a.m_Low >> (64 - bits)), a.m_Low << bits, 0);
    }
    friend WideInt operator>>(const WideInt& a, int bits)
    {
        const uint64_t fill = a.Negative() ? ~uint64_t(0) : 0;
        if (bits == 0)
            return a;
        if (bits >= 64)
            return WideInt(fill, bits == 64 ? a.m_High : (a.m_High >> (bits - 64)) | (fill << (128 - bits)), 0);
        return WideInt((a.m_High >> bits) | (fill << (64 - bits)), (a.m_Low >> bits) | (a.m_High << (64 - bits)), 0);
    }

    friend bool operator==(const WideInt& a, const WideInt& b) { return a.m_High == b.m_High && a.m_Low == b.m_Low; }
    friend bool operator!=(const WideInt& a, const WideInt& b) { return !(a == b); }
    friend bool operator<(const WideInt& a, const WideInt& b)
    {
        if (a.m_High != b.m_High)
            return Signed ? static_cast<int64_t>(a.m_High) < static_cast<int64_t>(b.m_High) : a.m_High < b.m_High;
        return a.m_Low < b.m_Low;
    }
    friend bool operator>(const WideInt& a, const WideInt& b) { return b < a; }
    friend bool operator<=(const WideInt& a, const WideInt& b) { return !(b < a); }
    friend bool operator>=(const WideInt& a, const WideInt& b) { return !(a < b); }

    WideInt& operator+=(const WideInt& b) { return *this = *this + b; }
    WideInt& operator-=(const WideInt& b) { return *this = *this - b; }
    WideInt& operator*=(const WideInt& b) { return *this = *this * b; }
    WideInt& operator/=(const WideInt& b) { return *this = *this / b; }
    WideInt& operator%=(const WideInt& b) { return *this = *this % b; }
    WideInt& operator&=(const WideInt& b) { return *this = *this & b; }
    WideInt& operator|=(const WideInt& b) { return *this = *this | b; }
    WideInt& operator^=(const WideInt& b) { return *this = *this ^ b; }
    WideInt& operator<<=(int bits) { return *this = *this << bits; }
    WideInt& operator>>=(int bits) { return *this = *this >> bits; }
    WideInt& operator++() { return *this += 1; }
    WideInt& operator--() { return *this -= 1; }
    WideInt operator++(int) { const WideInt old = *this; ++*this; return old; }
    WideInt operator--(int) { const WideInt old = *this; --*this; return old; }

private:
    template <bool>
    friend class WideInt;

    constexpr WideInt(uint64_t high, uint64_t low, int) : m_High(high), m_Low(low) {}

    // Of an unsigned value: its top 53 bits, rounded by the bits below them
    // as a whole, scaled back (exactly; 2^128 is far below the largest
    // double).
    double RoundedToDouble() const
    {
        const int bits = BitLength(*this);
        if (bits <= 53)
            return static_cast<double>(m_Low);
        const int dropped = bits - 53;
        uint64_t mantissa = static_cast<uint64_t>(*this >> dropped);
        const WideInt rest = *this & ((WideInt(1) << dropped) - 1);
        const WideInt half = WideInt(1) << (dropped - 1);
        if (rest > half || (rest == half && (mantissa & 1) != 0))
            ++mantissa;
        return std::ldexp(static_cast<double>(mantissa), dropped);
    }

    constexpr bool Negative() const { return Signed && static_cast<int64_t>(m_High) < 0; }

    static WideInt MultiplyHalves(uint64_t a, uint64_t b)
    {
        const uint64_t aLow = a & 0xFFFFFFFFu, aHigh = a >> 32;
        const uint64_t bLow = b & 0xFFFFFFFFu, bHigh = b >> 32;
        const uint64_t low = aLow * bLow;
        const uint64_t middle1 = aHigh * bLow + (low >> 32);
        const uint64_t middle2 = aLow * bHigh + (middle1 & 0xFFFFFFFFu);
        return WideInt(aHigh * bHigh + (middle1 >> 32) + (middle2 >> 32), (middle2 << 32) | (low & 0xFFFFFFFFu), 0);
    }

    static int BitLength(const WideInt& v)
    {
        int bits = 0;
        for (uint64_t word = v.m_High != 0 ? v.m_High : v.m_Low; word != 0; word >>= 1)
            ++bits;
        return v.m_High != 0 ? bits + 64 : bits;
    }

    // Unsigned long division, a bit at a time from the divisor's top bit
    // (the divisor is not 0); in 64 bits when both fit.
    static void DivideUnsigned(WideInt a, const WideInt& b, WideInt& quotient, WideInt& remainder)
    {
        quotient = WideInt();
        if (a.m_High == 0 && b.m_High == 0)
        {
            quotient.m_Low = a.m_Low / b.m_Low;
            remainder = WideInt(0, a.m_Low % b.m_Low, 0);
            return;
        }
        const int shift = BitLength(a) - BitLength(b);
        for (int i = shift; i >= 0; --i)
        {
            const WideInt part = b << i;
            if (!(WideInt<false>(a) < WideInt<false>(part)))
            {
                a = a - part;
                quotient = quotient | (WideInt(1) << i);
            }
        }
        remainder = a;
    }

    // As the native types divide (the divisor must not be 0).
    static void Divide(const WideInt& a, const WideInt& b, WideInt& quotient, WideInt& remainder)
    {
        const bool negativeA = a.Negative(), negativeB = b.Negative();
        DivideUnsigned(negativeA ? -a : a, negativeB ? -b : b, quotient, remainder);
        if (negativeA != negativeB)
            quotient = -quotient;
        if (negativeA)
            remainder = -remainder;
    }

    uint64_t m_High;
    uint64_t m_Low;
};

#if defined(__SIZEOF_INT128__)
typedef __int128 Int128;
typedef unsigned __int128 Uint128;
#else
typedef WideInt<true> Int128;
typedef WideInt<false> Uint128;
#endif

#endif // NURVO_UTIL_INT128_H
