// UInt128 against the compiler's unsigned __int128, and its edge cases.
#include "AvIp/UInt128.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <stdexcept>

namespace {

using Native = unsigned __int128;

// Results are compared as native values, so a fault in UInt128's own equality cannot hide a wrong
// result.
Native ToNative(const UInt128& value)
{
    return (static_cast<Native>(value.upper()) << 64) | value.lower();
}

// The constructor takes the upper half first; the second cast keeps just the low 64 bits.
UInt128 FromNative(Native value)
{
    return UInt128(static_cast<uint64_t>(value >> 64), static_cast<uint64_t>(value));
}

std::string NativeText(Native value, unsigned base)
{
    // Zero would never enter the loop and would give an empty text.
    if (value == 0)
        return "0";
    std::string text;
    while (value != 0)
    {
        // Digits come out lowest first, hence the insertion at the front: 26 in base 16 gives "a",
        // then "1a". The digit table limits the base to 16.
        text.insert(text.begin(), "0123456789abcdef"[static_cast<unsigned>(value % base)]);
        value /= base;
    }
    return text;
}

// Operands of every size: a random bit length, so that small divisors,
// equal upper halves and zero halves all occur.
Native RandomOperand(std::mt19937_64& random)
{
    const unsigned bits = static_cast<unsigned>(random() % 129);
    Native value = (static_cast<Native>(random()) << 64) | random();
    // Shifting a 128-bit one by 128 is undefined, so the full width skips the mask. A length of 0
    // gives mask 0 and thus a zero operand, 3 gives mask 7.
    return bits == 128 ? value : value & ((static_cast<Native>(1) << bits) - 1);
}

TEST(UInt128Test, AgreesWithTheCompilersType)
{
    // The fixed seed repeats the same sequence, so the round number printed at a failure can be
    // reached again.
    std::mt19937_64 random(20261218);
    for (int i = 0; i < 1000000; ++i)
    {
        const Native a = RandomOperand(random);
        const Native b = RandomOperand(random);
        const UInt128 x = FromNative(a);
        const UInt128 y = FromNative(b);
        // The native type wraps modulo 2^128, so overflow and borrow must be dropped in the same
        // way here.
        ASSERT_TRUE(ToNative(x + y) == a + b) << i;
        ASSERT_TRUE(ToNative(x - y) == a - b) << i;
        ASSERT_TRUE(ToNative(x * y) == a * b) << i;
        ASSERT_EQ(x < y, a < b) << i;
        // Native division by zero is undefined; the exception that UInt128 throws is checked in
        // the next test.
        if (b != 0)
        {
            ASSERT_TRUE(ToNative(x / y) == a / b) << i;
            ASSERT_TRUE(ToNative(x % y) == a % b) << i;
        }
        // Native shifts are defined for counts 0 to 127 only; larger counts are tested separately.
        const unsigned shift = static_cast<unsigned>(b % 128);
        ASSERT_TRUE(ToNative(x << UInt128(shift)) == a << shift) << i;
        ASSERT_TRUE(ToNative(x >> UInt128(shift)) == a >> shift) << i;
        // The remainder 0 to 14 gives bases 2 to 16, the range that str accepts.
        const unsigned base = 2 + static_cast<unsigned>(random() % 15);
        ASSERT_EQ(x.str(static_cast<uint8_t>(base)), NativeText(a, base)) << i;
    }
}

TEST(UInt128Test, ShiftsCarriesAndDivisionEdges)
{
    const UInt128 value(0x0123456789ABCDEFULL, 0xFEDCBA9876543210ULL);
    EXPECT_EQ(value << UInt128(64), UInt128(0xFEDCBA9876543210ULL, 0));
    EXPECT_EQ(value >> UInt128(64), UInt128(0, 0x0123456789ABCDEFULL));
    EXPECT_EQ(value << UInt128(0), value);
    EXPECT_EQ(value << UInt128(128), uint128_0);
    // This count is 2^64, whose lower half is zero: a shift that looked at the lower half alone
    // would return the value unchanged.
    EXPECT_EQ(value >> UInt128(1, 0), uint128_0);
    // Bit 100 lies in the upper half at position 100 - 64 = 36.
    EXPECT_EQ(1 << UInt128(100), UInt128(uint64_t(1) << 36, 0));
    EXPECT_EQ(UInt128(~uint64_t(0)) + uint128_1, UInt128(1, 0));
    EXPECT_EQ(uint128_0 - uint128_1, UInt128(~uint64_t(0), ~uint64_t(0)));
    EXPECT_EQ(UInt128(-1), UInt128(~uint64_t(0), ~uint64_t(0)));
    EXPECT_EQ(-uint128_1, UInt128(-1));
    EXPECT_EQ(UInt128::divmod(value, value), std::make_pair(uint128_1, uint128_0));
    EXPECT_EQ(UInt128::divmod(UInt128(5), UInt128(7)), std::make_pair(uint128_0, UInt128(5)));
    EXPECT_EQ(UInt128(1, 0).bits(), 65);
    EXPECT_EQ(uint128_0.bits(), 0);
    UInt128 counter(~uint64_t(0));
    EXPECT_EQ(counter++, UInt128(~uint64_t(0)));
    EXPECT_EQ(counter, UInt128(1, 0));
    EXPECT_EQ(--counter, UInt128(~uint64_t(0)));
    // The message is compared as well as the type, which EXPECT_THROW alone would not do.
    try
    {
        (void)(value / uint128_0);
        FAIL() << "no exception";
    }
    catch (const std::domain_error& e)
    {
        EXPECT_STREQ(e.what(), "Error: division or modulus by 0");
    }
    EXPECT_THROW((void)value.str(17), std::invalid_argument);
    EXPECT_THROW((void)value.str(1), std::invalid_argument);
}

TEST(UInt128Test, TextInAndOut)
{
    EXPECT_EQ(UInt128(10).str(16, 4), "000a");
    EXPECT_EQ(uint128_0.str(2, 0), "0");
    // A decimal text of 45 digits: only the last 39 count.
    const std::string digits45 = "123456" "123456789012345678901234567890123456789";
    EXPECT_EQ(UInt128(digits45, 10).str(10), "123456789012345678901234567890123456789");
    // Leading spaces are skipped, and the number is 2^128 - 1, the largest value.
    EXPECT_EQ(UInt128("  340282366920938463463374607431768211455", 10), UInt128(-1));
    // Reading stops at the first character that is no digit of the base, keeping what came before:
    // 12 here, nothing in the next line.
    EXPECT_EQ(UInt128("12x5", 10), UInt128(12));
    EXPECT_EQ(UInt128("x12", 10), uint128_0);
    EXPECT_EQ(UInt128("777", 8), UInt128(511));
    EXPECT_EQ(UInt128("0123456789abcdeffedcba9876543210", 16),
              UInt128(0x0123456789ABCDEFULL, 0xFEDCBA9876543210ULL));
    // Only the last 32 hexadecimal digits count, so the leading ff falls away.
    EXPECT_EQ(UInt128("ff" "0123456789abcdeffedcba9876543210", 16),
              UInt128(0x0123456789ABCDEFULL, 0xFEDCBA9876543210ULL));
    EXPECT_EQ(UInt128("1f", 16), UInt128(31));
    const std::string bits65 = "1" + std::string(63, '0') + "1";
    // The 65 digits stand for 2^64 + 1; one more 1 doubles that and adds 1, giving 2^65 + 3, so
    // upper half 2 and lower half 3.
    EXPECT_EQ(UInt128(bits65 + "1", 2), UInt128(2, 3));
    EXPECT_EQ(UInt128("1012", 2), UInt128(5));
    EXPECT_EQ(UInt128(nullptr, 4, 10), uint128_0);
    // An unsupported base gives zero here, whereas str throws.
    EXPECT_EQ(UInt128("99", 7), uint128_0);

    std::vector<uint8_t> bytes;
    // The bytes are exported highest first, so byte i must hold i + 1.
    UInt128(0x0102030405060708ULL, 0x090A0B0C0D0E0F10ULL).export_bits(bytes);
    ASSERT_EQ(bytes.size(), 16u);
    for (size_t i = 0; i < bytes.size(); ++i)
        EXPECT_EQ(bytes[i], i + 1);

    const UInt128 value(255);
    std::ostringstream text;
    text << std::hex << value << " " << std::oct << value << " " << std::dec << value;
    EXPECT_EQ(text.str(), "ff 377 255");
    std::ostringstream none;
    // With no base flag set, the operator writes nothing at all.
    none.flags(std::ios_base::fmtflags());
    none << value;
    EXPECT_EQ(none.str(), "");
}

} // namespace
