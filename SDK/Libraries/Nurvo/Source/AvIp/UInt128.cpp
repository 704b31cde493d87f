/*
 * Parses, computes and prints 128-bit values held as two 64-bit halves. Text goes through Init,
 * which cuts it to the number of characters 128 bits can need and collects digits up to the first
 * non-digit. Carries and borrows between the halves are found by comparing low halves, and
 * products are put together from 32-bit limbs. Division, remainder and str() share divmod, which
 * tries cheap cases before a bit-by-bit loop. divmod and the increment and decrement operators use
 * the two constants defined first, so static initialisers in other files must not rely on them.
 */
#include "AvIp/UInt128.h"

#include <cctype>
#include <stdexcept>

// The header's extern declarations give these const objects external linkage; without them they
// would be local to this file.
const UInt128 uint128_0(0, 0);
const UInt128 uint128_1(0, 1);

namespace {

// The value of a digit of base, or -1.
int DigitValue(char c, int base)
{
    // Starting from -1 lets the final comparison reject both unknown characters and digits too
    // large for the base: '9' in base 8 gives 9, which is not below 8, so -1.
    int value = -1;
    if (c >= '0' && c <= '9')
        value = c - '0';
    else if (c >= 'a' && c <= 'f')
        value = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        value = c - 'A' + 10;
    return value < base ? value : -1;
}

// Digits of base from the start of the range until the first non-digit.
uint64_t ReadHalf(const char* text, std::size_t length, int base, bool& complete)
{
    // The caller limits the range to 64 binary or 16 hexadecimal digits, so value cannot overflow.
    // An empty range gives 0 and counts as complete.
    uint64_t value = 0;
    complete = true;
    for (std::size_t i = 0; i < length; ++i)
    {
        const int digit = DigitValue(text[i], base);
        if (digit < 0)
        {
            complete = false;
            break;
        }
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    }
    return value;
}

int BitLength(uint64_t value)
{
    // Counts the shifts until nothing is left: 5 (binary 101) takes three, and 0 takes none.
    int bits = 0;
    while (value != 0)
    {
        ++bits;
        value >>= 1;
    }
    return bits;
}

} // namespace

UInt128::UInt128(const std::string& text, uint8_t base)
{
    Init(text.c_str(), text.size(), base);
}

UInt128::UInt128(const char* text, std::size_t length, uint8_t base)
{
    Init(text, length, base);
}

void UInt128::Init(const char* text, std::size_t length, uint8_t base)
{
    // Both halves are cleared first, so null or empty text and an unsupported base leave zero.
    m_Upper = 0;
    m_Lower = 0;
    if (text == nullptr || length == 0 || text[0] == '\0')
        return;
    while (length > 0 && std::isspace(static_cast<unsigned char>(*text)))
    {
        ++text;
        --length;
    }
    // Drops characters from the front, so over-long text keeps its low-order end. The count
    // includes whatever trails the digits.
    auto keepLast = [&](std::size_t most) {
        if (length > most)
        {
            text += length - most;
            length = most;
        }
    };
    bool complete = true;
    switch (base)
    {
    case 8:
    case 10:
    {
        // 2^128 - 1 has 39 decimal digits and 43 octal ones. Numbers that still exceed 128 bits
        // wrap, because the multiplication and addition below do.
        keepLast(base == 10 ? 39 : 43);
        UInt128 value;
        for (std::size_t i = 0; i < length; ++i)
        {
            const int digit = DigitValue(text[i], base);
            if (digit < 0)
                break;
            // Horner's scheme: "12x" in base 10 goes 0, 1, 12 and stops at the x.
            value = value * UInt128(base) + UInt128(digit);
        }
        *this = value;
        break;
    }
    case 2:
        keepLast(128);
        // The split is counted from the end of the text: of 70 characters the first 6 go to the
        // upper half and the last 64 to the lower.
        if (length > 64)
        {
            m_Upper = ReadHalf(text, length - 64, 2, complete);
            if (complete)
                m_Lower = ReadHalf(text + length - 64, 64, 2, complete);
        }
        else
            m_Lower = ReadHalf(text, length, 2, complete);
        break;
    case 16:
        keepLast(32);
        // With exactly 16 characters the upper half reads an empty range and becomes 0; with 20 it
        // gets the first 4.
        if (length >= 16)
        {
            m_Upper = ReadHalf(text, length - 16, 16, complete);
            m_Lower = ReadHalf(text + length - 16, 16, 16, complete);
        }
        else
            m_Lower = ReadHalf(text, length, 16, complete);
        break;
    default: break;
    }
}

UInt128 UInt128::operator<<(const UInt128& amount) const
{
    // Amounts of 128 or more shift everything out. The upper half must be tested too, or an amount
    // of 2^64 would count as 0.
    if (amount.m_Upper != 0 || amount.m_Lower >= 128)
        return UInt128();
    const unsigned shift = static_cast<unsigned>(amount.m_Lower);
    // A zero shift has to leave here: the next case would shift a 64-bit value by 64, which is
    // undefined in C++.
    if (shift == 0)
        return *this;
    if (shift < 64)
        return UInt128((m_Upper << shift) | (m_Lower >> (64 - shift)), m_Lower << shift);
    // From 64 on, only low-half bits survive, and they land in the upper half: 1 << 68 gives upper
    // 16, lower 0.
    return UInt128(m_Lower << (shift - 64), 0);
}

UInt128 UInt128::operator>>(const UInt128& amount) const
{
    if (amount.m_Upper != 0 || amount.m_Lower >= 128)
        return UInt128();
    const unsigned shift = static_cast<unsigned>(amount.m_Lower);
    // As in the left shift, 0 is kept away from the shift by 64 - shift.
    if (shift == 0)
        return *this;
    if (shift < 64)
        return UInt128(m_Upper >> shift, (m_Lower >> shift) | (m_Upper << (64 - shift)));
    return UInt128(0, m_Upper >> (shift - 64));
}

UInt128 UInt128::operator+(const UInt128& rhs) const
{
    // An unsigned sum that wrapped is smaller than either operand, which reveals the carry: 2^64 -
    // 1 plus 1 gives lower 0, so the upper half gains 1.
    const uint64_t lower = m_Lower + rhs.m_Lower;
    return UInt128(m_Upper + rhs.m_Upper + (lower < m_Lower ? 1 : 0), lower);
}

UInt128 UInt128::operator-(const UInt128& rhs) const
{
    // The low half wraps when it has to borrow: 2^64 minus 1 gives lower 2^64 - 1, and the borrow
    // takes the upper half from 1 to 0.
    const uint64_t lower = m_Lower - rhs.m_Lower;
    return UInt128(m_Upper - rhs.m_Upper - (m_Lower < rhs.m_Lower ? 1 : 0), lower);
}

UInt128 UInt128::operator*(const UInt128& rhs) const
{
    // The low halves' product from the partial products of their 32-bit
    // limbs; the products whose weight reaches 2^128 fall away, those of
    // weight 2^64 add to the upper half modulo 2^64.
    const uint64_t a0 = m_Lower & 0xFFFFFFFF, a1 = m_Lower >> 32;
    const uint64_t b0 = rhs.m_Lower & 0xFFFFFFFF, b1 = rhs.m_Lower >> 32;
    const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    // Sums the three terms of weight 2^32. Each is below 2^32, so the sum fits easily; its low 32
    // bits go to the lower half and the rest carries into the upper. For 2^64 - 1 squared it is
    // exactly 2^32, which carries 1.
    const uint64_t middle = (p00 >> 32) + (p01 & 0xFFFFFFFF) + (p10 & 0xFFFFFFFF);
    const uint64_t lower = middle << 32 | (p00 & 0xFFFFFFFF);
    const uint64_t upper = p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32) + m_Lower * rhs.m_Upper +
                           m_Upper * rhs.m_Lower;
    return UInt128(upper, lower);
}

UInt128& UInt128::operator++()
{
    // Wraps from the largest value to zero.
    return *this += uint128_1;
}

UInt128 UInt128::operator++(int)
{
    const UInt128 old = *this;
    ++*this;
    return old;
}

UInt128& UInt128::operator--()
{
    return *this -= uint128_1;
}

UInt128 UInt128::operator--(int)
{
    const UInt128 old = *this;
    --*this;
    return old;
}

uint8_t UInt128::bits() const
{
    // The largest result is 128, which still fits the 8-bit return type.
    return static_cast<uint8_t>(m_Upper != 0 ? 64 + BitLength(m_Upper) : BitLength(m_Lower));
}

std::pair<UInt128, UInt128> UInt128::divmod(const UInt128& dividend, const UInt128& divisor)
{
    // The order of these checks matters: after them the divisor is at least 2 and smaller than the
    // dividend, which the paths below rely on. A dividend without an upper half therefore implies
    // a divisor without one.
    if (divisor == uint128_0)
        throw std::domain_error("Error: division or modulus by 0");
    if (divisor == uint128_1)
        return {dividend, uint128_0};
    if (dividend == divisor)
        return {uint128_1, uint128_0};
    if (dividend == uint128_0 || dividend < divisor)
        return {uint128_0, dividend};
    // Both fit 64 bits: the processor divides.
    if (dividend.m_Upper == 0)
        return {UInt128(dividend.m_Lower / divisor.m_Lower), UInt128(dividend.m_Lower % divisor.m_Lower)};
    // A divisor of 32 bits: schoolbook division by 32-bit limbs.
    if (divisor.m_Upper == 0 && divisor.m_Lower <= 0xFFFFFFFF)
    {
        const uint64_t d = divisor.m_Lower;
        const uint64_t limbs[4] = {dividend.m_Upper >> 32, dividend.m_Upper & 0xFFFFFFFF, dividend.m_Lower >> 32,
                                   dividend.m_Lower & 0xFFFFFFFF};
        uint64_t q[4] = {};
        uint64_t rest = 0;
        for (int i = 0; i < 4; ++i)
        {
            // rest is below d, so part fits 64 bits and each quotient limb fits 32. For 2^64 / 10
            // the limbs 0, 1, 0, 0 give quotient limbs 0, 0, 429496729, 2576980377 and remainder
            // 6.
            const uint64_t part = (rest << 32) | limbs[i];
            q[i] = part / d;
            rest = part % d;
        }
        return {UInt128((q[0] << 32) | q[1], (q[2] << 32) | q[3]), UInt128(rest)};
    }
    // Restoring division in base 2 over the dividend's significant bits, on
    // the halves themselves. The steps before the remainder can reach the
    // divisor only shift the dividend's top bits into it: it starts with
    // them.
    const int top = dividend.bits() - divisor.bits();
    const UInt128 head = dividend >> UInt128(top + 1);
    // head has one bit less than the divisor, so it starts below it. Doubling the remainder cannot
    // overflow: a 128-bit divisor takes a single step from a head below 2^127, and a shorter
    // divisor keeps the remainder below 2^127.
    uint64_t qUpper = 0, qLower = 0, rUpper = head.m_Upper, rLower = head.m_Lower;
    for (int bit = top; bit >= 0; --bit)
    {
        qUpper = qUpper << 1 | qLower >> 63;
        qLower <<= 1;
        rUpper = rUpper << 1 | rLower >> 63;
        rLower <<= 1;
        const uint64_t half = bit >= 64 ? dividend.m_Upper : dividend.m_Lower;
        // Brings down the next dividend bit; bit % 64 is its position within the half chosen
        // above.
        rLower |= (half >> (bit % 64)) & 1;
        if (rUpper > divisor.m_Upper || (rUpper == divisor.m_Upper && rLower >= divisor.m_Lower))
        {
            // The borrow compares the old rLower, so the upper half must be reduced before the
            // lower one.
            rUpper = rUpper - divisor.m_Upper - (rLower < divisor.m_Lower ? 1 : 0);
            rLower -= divisor.m_Lower;
            // The shift above left the lowest quotient bit 0, so the increment sets just that bit.
            ++qLower;
        }
    }
    return {UInt128(qUpper, qLower), UInt128(rUpper, rLower)};
}

std::string UInt128::str(uint8_t base, unsigned minLength) const
{
    if (base < 2 || base > 16)
        throw std::invalid_argument("Base must be in the range [2, 16]");
    std::string text;
    if (!*this)
        text = "0";
    else
    {
        // Divided by the largest power of the base that fits 32 bits, whose
        // remainder gives that many digits at once.
        uint64_t chunk = base;
        int digits = 1;
        // Base 10 ends at 10^9 with 9 digits, base 16 at 16^7 with 7, because 16^8 is one above
        // the limit.
        while (chunk * base <= 0xFFFFFFFFULL)
        {
            chunk *= base;
            ++digits;
        }
        std::pair<UInt128, UInt128> step(*this, uint128_0);
        const UInt128 divisor(chunk);
        while (step.first)
        {
            step = divmod(step.first, divisor);
            uint64_t rest = step.second.m_Lower;
            // Zeros within a chunk are written while a higher chunk remains, but not in the last
            // one. 1000000005 first yields 5 and eight zeros, then 1 from the quotient.
            for (int i = 0; i < digits && (rest != 0 || step.first); ++i)
            {
                text.insert(text.begin(), "0123456789abcdef"[rest % base]);
                rest /= base;
            }
        }
    }
    if (text.size() < minLength)
        text.insert(0, minLength - text.size(), '0');
    return text;
}

void UInt128::ConvertToVector(std::vector<uint8_t>& bytes, uint64_t value)
{
    // Highest byte first whatever the machine's byte order: 0x0102 appends six zero bytes, then 1
    // and 2.
    for (int shift = 56; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<uint8_t>(value >> shift));
}

void UInt128::export_bits(std::vector<uint8_t>& bytes) const
{
    ConvertToVector(bytes, m_Upper);
    ConvertToVector(bytes, m_Lower);
}

std::ostream& operator<<(std::ostream& stream, const UInt128& value)
{
    // The digits are inserted as a string, so the stream's width and fill apply, while showbase
    // and uppercase have no effect.
    const std::ios_base::fmtflags flags = stream.flags();
    if ((flags & std::ios_base::oct) != 0)
        stream << value.str(8);
    else if ((flags & std::ios_base::dec) != 0)
        stream << value.str(10);
    else if ((flags & std::ios_base::hex) != 0)
        stream << value.str(16);
    return stream;
}
