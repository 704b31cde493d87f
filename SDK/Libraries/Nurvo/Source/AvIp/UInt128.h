// Unsigned 128-bit integers: arithmetic modulo 2^128 on two 64-bit halves.
// Division by zero throws std::domain_error, a text base outside 2..16
// std::invalid_argument.
#ifndef NURVO_AVIP_UINT128_H
#define NURVO_AVIP_UINT128_H

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

// A value type that default-constructs to zero. Built-in integers convert to it implicitly, so
// they can stand as right operands of its operators; the way back must be written as a cast.
// Signed sources keep their two's complement pattern: -1 becomes 128 one bits, and comparisons
// then treat it as the largest value.
class UInt128
{
public:
    UInt128() = default;
    UInt128(const UInt128&) = default;
    UInt128& operator=(const UInt128&) = default;
    // The upper half comes first: (1, 0) is 2^64, and (0, 1) is one.
    UInt128(uint64_t upper, uint64_t lower) : m_Upper(upper), m_Lower(lower) {}

    // Unsigned types zero-extended, signed types sign-extended.
    template <typename T, typename = typename std::enable_if<std::is_integral<T>::value>::type>
    UInt128(const T& value)
        : m_Upper(Negative(value) ? ~uint64_t(0) : 0), m_Lower(static_cast<uint64_t>(value))
    {}

    // Text in base 2, 8, 10 or 16 (any other base gives zero).
    UInt128(const std::string& text, uint8_t base);
    // The text needs no terminating NUL, since length bounds the reading. A null pointer gives
    // zero.
    UInt128(const char* text, std::size_t length, uint8_t base);

    // Tests both halves, so 2^64 is true although its low half is 0.
    explicit operator bool() const { return (m_Upper | m_Lower) != 0; }
    // The integer conversions keep the low bits and drop the rest without a check: 2^64 + 5
    // becomes 5.
    explicit operator uint8_t() const { return static_cast<uint8_t>(m_Lower); }
    explicit operator uint16_t() const { return static_cast<uint16_t>(m_Lower); }
    explicit operator uint32_t() const { return static_cast<uint32_t>(m_Lower); }
    explicit operator uint64_t() const { return m_Lower; }

    UInt128 operator&(const UInt128& rhs) const { return UInt128(m_Upper & rhs.m_Upper, m_Lower & rhs.m_Lower); }
    UInt128 operator|(const UInt128& rhs) const { return UInt128(m_Upper | rhs.m_Upper, m_Lower | rhs.m_Lower); }
    UInt128 operator^(const UInt128& rhs) const { return UInt128(m_Upper ^ rhs.m_Upper, m_Lower ^ rhs.m_Lower); }
    UInt128 operator~() const { return UInt128(~m_Upper, ~m_Lower); }
    // The compound operators compute a full result before assigning it, so an operand may be the
    // object itself, as in x ^= x.
    UInt128& operator&=(const UInt128& rhs) { return *this = *this & rhs; }
    UInt128& operator|=(const UInt128& rhs) { return *this = *this | rhs; }
    UInt128& operator^=(const UInt128& rhs) { return *this = *this ^ rhs; }

    // The amount is itself 128 bits wide. A negative int converts to a huge amount, so shifting by
    // it gives zero like any amount of 128 or more.
    UInt128 operator<<(const UInt128& amount) const;
    UInt128 operator>>(const UInt128& amount) const;
    UInt128& operator<<=(const UInt128& amount) { return *this = *this << amount; }
    UInt128& operator>>=(const UInt128& amount) { return *this = *this >> amount; }

    bool operator!() const { return !static_cast<bool>(*this); }
    // Unlike the built-in && and ||, these overloads evaluate both operands, so the right side
    // must not depend on the left side having been tested.
    bool operator&&(const UInt128& rhs) const { return static_cast<bool>(*this) && static_cast<bool>(rhs); }
    bool operator||(const UInt128& rhs) const { return static_cast<bool>(*this) || static_cast<bool>(rhs); }

    bool operator==(const UInt128& rhs) const { return m_Upper == rhs.m_Upper && m_Lower == rhs.m_Lower; }
    bool operator!=(const UInt128& rhs) const { return !(*this == rhs); }
    bool operator<(const UInt128& rhs) const
    {
        // The lower halves decide only when the upper ones are equal. The other orderings are
        // built on this comparison, so a change here reaches them all.
        return m_Upper != rhs.m_Upper ? m_Upper < rhs.m_Upper : m_Lower < rhs.m_Lower;
    }
    bool operator>(const UInt128& rhs) const { return rhs < *this; }
    bool operator<=(const UInt128& rhs) const { return !(rhs < *this); }
    bool operator>=(const UInt128& rhs) const { return !(*this < rhs); }

    UInt128 operator+(const UInt128& rhs) const;
    UInt128 operator-(const UInt128& rhs) const;
    UInt128 operator*(const UInt128& rhs) const;
    // Each of / and % runs a whole division; code that needs both results saves one by calling
    // divmod.
    UInt128 operator/(const UInt128& rhs) const { return divmod(*this, rhs).first; }
    UInt128 operator%(const UInt128& rhs) const { return divmod(*this, rhs).second; }
    UInt128& operator+=(const UInt128& rhs) { return *this = *this + rhs; }
    UInt128& operator-=(const UInt128& rhs) { return *this = *this - rhs; }
    UInt128& operator*=(const UInt128& rhs) { return *this = *this * rhs; }
    UInt128& operator/=(const UInt128& rhs) { return *this = *this / rhs; }
    UInt128& operator%=(const UInt128& rhs) { return *this = *this % rhs; }

    // Two's complement negation: for 1, inverting gives all ones but the lowest bit, and adding 1
    // sets that too. Zero maps to itself.
    UInt128 operator-() const { return ~*this + UInt128(0, 1); }
    UInt128 operator+() const { return *this; }
    UInt128& operator++();
    UInt128 operator++(int);
    UInt128& operator--();
    UInt128 operator--(int);

    // These return references into the object, so they must not outlive it. Writing a half through
    // the non-const versions carries nothing into the other.
    const uint64_t& upper() const { return m_Upper; }
    const uint64_t& lower() const { return m_Lower; }
    uint64_t& upper() { return m_Upper; }
    uint64_t& lower() { return m_Lower; }

    // Significant bits; 0 for zero.
    uint8_t bits() const;
    // (quotient, remainder); a zero divisor throws std::domain_error.
    static std::pair<UInt128, UInt128> divmod(const UInt128& dividend, const UInt128& divisor);
    // Lowercase digits, left-padded with '0' to minLength.
    std::string str(uint8_t base = 10, unsigned minLength = 0) const;
    // The 16 bytes, most significant first, appended.
    void export_bits(std::vector<uint8_t>& bytes) const;
    // Appends the 8 bytes of one half; export_bits calls it for the upper half first.
    static void ConvertToVector(std::vector<uint8_t>& bytes, uint64_t value);

private:
    template <typename T>
    static bool Negative(const T& value)
    {
        // Unsigned types, bool included, skip the comparison at compile time, as it could not be
        // true for them.
        if constexpr (std::is_signed<T>::value)
            return value < 0;
        else
            return false;
    }
    // Both text constructors end here; it overwrites whatever the halves held.
    void Init(const char* text, std::size_t length, uint8_t base);

    uint64_t m_Upper = 0;
    uint64_t m_Lower = 0;
};

extern const UInt128 uint128_0;
extern const UInt128 uint128_1;

// A built-in left operand is widened first.
template <typename T, typename = typename std::enable_if<std::is_integral<T>::value>::type>
UInt128 operator<<(const T& lhs, const UInt128& amount)
{
    // The shift is done in 128 bits: 1 << UInt128(100) sets bit 36 of the upper half. Streams are
    // not integral types, so writing to one picks the stream operator below instead.
    return UInt128(lhs) << amount;
}
template <typename T, typename = typename std::enable_if<std::is_integral<T>::value>::type>
UInt128 operator>>(const T& lhs, const UInt128& amount)
{
    return UInt128(lhs) >> amount;
}

// Octal, decimal or hexadecimal by the stream's base flag; nothing without
// one.
std::ostream& operator<<(std::ostream& stream, const UInt128& value);

#endif // NURVO_AVIP_UINT128_H
