// The 128-bit integers against a table of values worked out apart: the
// two-halves form everywhere, the compiler's type where there is one, so
// that both give the same results (the 32-bit Windows build has only the
// first).
#include "Util/Int128.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ios>

namespace {

// The high half comes first, so a table entry reads like one 128-bit hexadecimal number. Negative
// values are in two's complement: all ones above 0xFFFFFFFFFFFFFFF9 is -7.
struct Halves
{
    uint64_t m_High;
    uint64_t m_Low;
};

struct Int128Case
{
    const char* m_Name;
    char m_Op;          // + - * / %, < (a << b), > (a >> b), c (a < b)
    // Selects the type the row runs with. Division, right shift and comparison give different
    // results for the same bits once the top bit is set.
    bool m_Signed;
    Halves m_A;
    // For the shifts only the low half is used, as the bit count.
    Halves m_B;
    // For a comparison this is 1 in the low half when a < b, else zero.
    Halves m_Result;
};

// Rows that wrap use the unsigned type, as signed overflow is undefined for the native one; for
// the same reason shift counts stay within 0 to 127 and no divisor is zero. Two rows worked out:
// (2^64 - 1) squared is 2^128 - 2^65 + 1, giving 0xFFFFFFFFFFFFFFFE above 1; and -2^100 shifted
// right by 90 is -2^10, whose low half ends in 0xFC00.
const Int128Case Cases[] = {
    {"carry into the high half", '+', true, {0x0000000000000000ULL, 0xFFFFFFFFFFFFFFFFULL}, {0x0000000000000000ULL, 0x0000000000000001ULL}, {0x0000000000000001ULL, 0x0000000000000000ULL}},
    {"sum wraps", '+', false, {0xFFFFFFFFFFFFFFFFULL, 0xFFFFFFFFFFFFFFFFULL}, {0x0000000000000000ULL, 0x0000000000000002ULL}, {0x0000000000000000ULL, 0x0000000000000001ULL}},
    {"borrow from the high half", '-', true, {0x0000000000000001ULL, 0x0000000000000000ULL}, {0x0000000000000000ULL, 0x0000000000000001ULL}, {0x0000000000000000ULL, 0xFFFFFFFFFFFFFFFFULL}},
    {"difference below zero", '-', true, {0x0000000000000000ULL, 0x0000000000000003ULL}, {0x0000000000000000ULL, 0x000000000000000AULL}, {0xFFFFFFFFFFFFFFFFULL, 0xFFFFFFFFFFFFFFF9ULL}},
    {"halves multiplied", '*', false, {0x0000000000000000ULL, 0xFFFFFFFFFFFFFFFFULL}, {0x0000000000000000ULL, 0xFFFFFFFFFFFFFFFFULL}, {0xFFFFFFFFFFFFFFFEULL, 0x0000000000000001ULL}},
    {"negative times positive", '*', true, {0xFFFFFFFFFFFFFFFFULL, 0xFFFFFFFFFFFFFFFDULL}, {0x0000000000000000ULL, 0x0000000000000005ULL}, {0xFFFFFFFFFFFFFFFFULL, 0xFFFFFFFFFFFFFFF1ULL}},
    {"negative times negative", '*', true, {0xFFFFFFFFFFFFFFC0ULL, 0x0000000000000000ULL}, {0xFFFFFFFFFFFFFFFFULL, 0xFFFFFF0000000000ULL}, {0x0000400000000000ULL, 0x0000000000000000ULL}},
    {"product wraps", '*', false, {0x8000000000000000ULL, 0x0000000000000000ULL}, {0x0000000000000000ULL, 0x0000000000000002ULL}, {0x0000000000000000ULL, 0x0000000000000000ULL}},
    {"rate times clock", '*', true, {0x0000000000000000ULL, 0x0000000649534E00ULL}, {0x0000000000000000ULL, 0x0400000000000000ULL}, {0x0000000019254D38ULL, 0x0000000000000000ULL}},
    {"64-bit quotient", '/', true, {0x0000000000000000ULL, 0x000000003B9ACA07ULL}, {0x0000000000000000ULL, 0x0000000000000061ULL}, {0x0000000000000000ULL, 0x00000000009D4E9EULL}},
    {"wide quotient", '/', true, {0x0000000C9F2C9CD0ULL, 0x4674EDEA40000000ULL}, {0x0000000000000000ULL, 0x0000000000000007ULL}, {0x00000001CD98A8B0ULL, 0x0A10B44609249249ULL}},
    {"wide remainder", '%', true, {0x0000000C9F2C9CD0ULL, 0x4674EDEA40000000ULL}, {0x0000000000000000ULL, 0x0000000000000007ULL}, {0x0000000000000000ULL, 0x0000000000000001ULL}},
    {"wide divisor", '/', false, {0x8000000000000000ULL, 0x0000000000003039ULL}, {0x0000000000000040ULL, 0x0000000000000003ULL}, {0x0000000000000000ULL, 0x01FFFFFFFFFFFFFFULL}},
    {"wide divisor remainder", '%', false, {0x8000000000000000ULL, 0x0000000000003039ULL}, {0x0000000000000040ULL, 0x0000000000000003ULL}, {0x000000000000003FULL, 0xFA0000000000303CULL}},
    {"negative dividend truncates", '/', true, {0xFFFFFFFFFFFFFFFFULL, 0xFFFFFFFFFFFFFFF9ULL}, {0x0000000000000000ULL, 0x0000000000000002ULL}, {0xFFFFFFFFFFFFFFFFULL, 0xFFFFFFFFFFFFFFFDULL}},
    {"remainder takes the dividend's sign", '%', true, {0xFFFFFFFFFFFFFFFFULL, 0xFFFFFFFFFFFFFFF9ULL}, {0x0000000000000000ULL, 0x0000000000000002ULL}, {0xFFFFFFFFFFFFFFFFULL, 0xFFFFFFFFFFFFFFFFULL}},
    {"negative divisor truncates", '/', true, {0x0000000000000000ULL, 0x0000000000000007ULL}, {0xFFFFFFFFFFFFFFFFULL, 0xFFFFFFFFFFFFFFFEULL}, {0xFFFFFFFFFFFFFFFFULL, 0xFFFFFFFFFFFFFFFDULL}},
    {"remainder of a negative divisor", '%', true, {0x0000000000000000ULL, 0x0000000000000007ULL}, {0xFFFFFFFFFFFFFFFFULL, 0xFFFFFFFFFFFFFFFEULL}, {0x0000000000000000ULL, 0x0000000000000001ULL}},
    {"wide negative quotient", '/', true, {0xFFECBD9E8D38B27DULL, 0xD478701800000000ULL}, {0x0000000000000000ULL, 0x0000BB41C3CA78B9ULL}, {0xFFFFFFFFFFFFFFE5ULL, 0xABA5CAE313385002ULL}},
    {"wide negative remainder", '%', true, {0xFFECBD9E8D38B27DULL, 0xD478701800000000ULL}, {0x0000000000000000ULL, 0x0000BB41C3CA78B9ULL}, {0xFFFFFFFFFFFFFFFFULL, 0xFFFF8B1A0F393E8EULL}},
    {"unsigned top bit divides", '/', false, {0xFFFFFFFFFFFFFFFFULL, 0xFFFFFFFFFFFFFFFFULL}, {0x0000000000000000ULL, 0x0000000000000003ULL}, {0x5555555555555555ULL, 0x5555555555555555ULL}},
    {"shift into the high half", '<', true, {0x0000000000000000ULL, 0x0000000123456789ULL}, {0x0000000000000000ULL, 0x0000000000000028ULL}, {0x0000000000000123ULL, 0x4567890000000000ULL}},
    {"shift by 64", '<', false, {0x0000000000000000ULL, 0x00000000DEADBEEFULL}, {0x0000000000000000ULL, 0x0000000000000040ULL}, {0x00000000DEADBEEFULL, 0x0000000000000000ULL}},
    {"shift to the top bit", '<', true, {0x0000000000000000ULL, 0x0000000000000001ULL}, {0x0000000000000000ULL, 0x000000000000007FULL}, {0x8000000000000000ULL, 0x0000000000000000ULL}},
    {"bits shifted out at the top", '<', false, {0xFFFFFFFFFFFFFFFFULL, 0xFFFFFFFFFFFFFFFBULL}, {0x0000000000000000ULL, 0x0000000000000046ULL}, {0xFFFFFFFFFFFFFEC0ULL, 0x0000000000000000ULL}},
    {"right shift across halves", '>', false, {0x0000000000ABCDEFULL, 0x0000000000001234ULL}, {0x0000000000000000ULL, 0x0000000000000024ULL}, {0x0000000000000000ULL, 0x000ABCDEF0000000ULL}},
    {"right shift by 64", '>', false, {0x0000000000ABCDEFULL, 0x0000000000001234ULL}, {0x0000000000000000ULL, 0x0000000000000040ULL}, {0x0000000000000000ULL, 0x0000000000ABCDEFULL}},
    {"negative right shift fills with ones", '>', true, {0xFFFFFFF000000000ULL, 0x0000000000000000ULL}, {0x0000000000000000ULL, 0x000000000000005AULL}, {0xFFFFFFFFFFFFFFFFULL, 0xFFFFFFFFFFFFFC00ULL}},
    {"negative right shift by 64", '>', true, {0xFFFFFFEFFFFFFFFFULL, 0xFFFFFFFFFFFFFFFFULL}, {0x0000000000000000ULL, 0x0000000000000040ULL}, {0xFFFFFFFFFFFFFFFFULL, 0xFFFFFFEFFFFFFFFFULL}},
    {"minus one stays minus one", '>', true, {0xFFFFFFFFFFFFFFFFULL, 0xFFFFFFFFFFFFFFFFULL}, {0x0000000000000000ULL, 0x000000000000007FULL}, {0xFFFFFFFFFFFFFFFFULL, 0xFFFFFFFFFFFFFFFFULL}},
    {"unsigned top bit shifts in zeros", '>', false, {0x8000000000000000ULL, 0x0000000000000000ULL}, {0x0000000000000000ULL, 0x0000000000000064ULL}, {0x0000000000000000ULL, 0x0000000008000000ULL}},
    {"signed compare below zero", 'c', true, {0xFFFFFFFFFFFFFFFFULL, 0xFFFFFFFFFFFFFFFFULL}, {0x0000000000000000ULL, 0x0000000000000001ULL}, {0x0000000000000000ULL, 0x0000000000000001ULL}},
    {"signed compare across halves", 'c', true, {0xFFFFFFFFFFFFFFFFULL, 0x0000000000000000ULL}, {0xFFFFFFFFFFFFFFFFULL, 0xFFFFFFFFFFFFFFFFULL}, {0x0000000000000000ULL, 0x0000000000000001ULL}},
    {"unsigned compare of the top bit", 'c', false, {0x0000000000000000ULL, 0x0000000000000001ULL}, {0xFFFFFFFFFFFFFFFFULL, 0xFFFFFFFFFFFFFFFFULL}, {0x0000000000000000ULL, 0x0000000000000001ULL}},
    {"equal is not below", 'c', true, {0x0000000000010000ULL, 0x0000000000000000ULL}, {0x0000000000010000ULL, 0x0000000000000000ULL}, {0x0000000000000000ULL, 0x0000000000000000ULL}},
};

// The two halves of a value of the type, and back.
template <typename T>
T Make(const Halves& h)
{
    // Works for the class type only; the native types have no such member and need the
    // specialisations below.
    return T::FromHalves(h.m_High, h.m_Low);
}
#if defined(__SIZEOF_INT128__)
template <>
__int128 Make<__int128>(const Halves& h)
{
    // The value is put together unsigned and converted at the end, so no bit is shifted into or
    // past the sign of a signed type.
    return static_cast<__int128>(static_cast<unsigned __int128>(h.m_High) << 64 | h.m_Low);
}
template <>
unsigned __int128 Make<unsigned __int128>(const Halves& h)
{
    // The high half has to be widened before the shift, since shifting a 64-bit value by 64 is
    // undefined. The shift binds tighter than the or, so no parentheses are needed.
    return static_cast<unsigned __int128>(h.m_High) << 64 | h.m_Low;
}
#endif

template <typename T>
Halves Split(const T& v)
{
    // For a signed type the right shift brings in copies of the sign, but the cast keeps just the
    // lower 64 bits, so the high half comes out unchanged: -1 splits into two halves of all ones.
    return {static_cast<uint64_t>(v >> 64), static_cast<uint64_t>(v)};
}

template <typename T>
Halves Apply(const Int128Case& c)
{
    const T a = Make<T>(c.m_A);
    const T b = Make<T>(c.m_B);
    // Taken from the raw table entry, so the shifts do not depend on the tested type's own
    // conversion to int.
    const int bits = static_cast<int>(c.m_B.m_Low);
    switch (c.m_Op)
    {
    case '+': return Split<T>(a + b);
    case '-': return Split<T>(a - b);
    case '*': return Split<T>(a * b);
    case '/': return Split<T>(a / b);
    case '%': return Split<T>(a % b);
    case '<': return Split<T>(a << bits);
    case '>': return Split<T>(a >> bits);
    // Reached by the 'c' rows. The result is put into the same two-halves form, so CheckTable
    // needs no special case for comparisons.
    default: return {0, a < b ? 1u : 0u};
    }
}

// S is the signed and U the unsigned type of one implementation; form names that implementation in
// the failure text.
template <typename S, typename U>
void CheckTable(const char* form)
{
    for (const Int128Case& c : Cases)
    {
        const Halves r = c.m_Signed ? Apply<S>(c) : Apply<U>(c);
        // The halves are compared as 64-bit integers, which gtest can print, and the check does
        // not rely on the tested type's own equality.
        EXPECT_EQ(c.m_Result.m_High, r.m_High) << form << ": " << c.m_Name;
        EXPECT_EQ(c.m_Result.m_Low, r.m_Low) << form << ": " << c.m_Name;
    }
}

TEST(Int128Test, TableOfOperations)
{
    // The same table runs against both forms, so a row failing for one alone shows where they
    // differ.
    CheckTable<WideInt<true>, WideInt<false>>("two halves");
#if defined(__SIZEOF_INT128__)
    CheckTable<__int128, unsigned __int128>("native");
#endif
}

// Conversions as the native types convert.
template <typename S, typename U>
void CheckConversions(const char* form)
{
    EXPECT_EQ(-1, static_cast<int>(S(-1))) << form;
    // The sign has to fill the vacated bits, so shifting -1 by 64 leaves all ones.
    EXPECT_EQ(uint64_t(0xFFFFFFFFFFFFFFFFull), static_cast<uint64_t>(S(-1) >> 64)) << form;
    // Converting -1 to the unsigned type gives 2^128 - 1; after a shift by 96 only the top 32 ones
    // are left.
    EXPECT_EQ(uint64_t(0xFFFFFFFFu), static_cast<uint64_t>(U(-1) >> 96)) << form;
    // The 5 now lies in bits 32 to 34, and a conversion to 32 bits keeps only what is below them.
    EXPECT_EQ(0u, static_cast<unsigned>(U(5u) << 32)) << form;
    // A 64-bit negative must be sign-extended into the high half on the way in and come back
    // whole.
    EXPECT_EQ(int64_t(-7), static_cast<int64_t>(S(int64_t(-7)) * S(1))) << form;
    // Doubles: exact where the value has 53 significant bits at most;
    // towards zero into an integer.
    EXPECT_EQ(1e30, static_cast<double>(S(1000000000000000ll) * S(1000000000000000ll))) << form;
    // -2^100 has a single significant bit, so the double is exact; its sign must come from the
    // value, not from the halves taken apart.
    EXPECT_EQ(-1267650600228229401496703205376.0, static_cast<double>(-(S(1) << 100))) << form;
    // In the unsigned type the top bit is magnitude, so the result is +2^127 and not negative.
    EXPECT_EQ(170141183460469231731687303715884105728.0, static_cast<double>(U(1) << 127)) << form;
    // 2.75e20 is above 2^64 yet exact in a double, so the conversion has to fill both halves
    // correctly.
    EXPECT_TRUE(S(2.75e20) == S(275000000000000000ll) * S(1000)) << form;
    // Dropping the fraction moves towards zero: -3.9 becomes -3, where rounding down would give
    // -4.
    EXPECT_TRUE(S(-3.9) == S(-3)) << form;
    // The double is 2^64 times 4, or 2^66: the high half must be 4 and the low half 0.
    EXPECT_TRUE(U(18446744073709551616.0 * 4) == U(1) << 66) << form;
}

TEST(Int128Test, Conversions)
{
    CheckConversions<WideInt<true>, WideInt<false>>("two halves");
#if defined(__SIZEOF_INT128__)
    CheckConversions<__int128, unsigned __int128>("native");
#endif
}

// Doubles rounded once, to the nearest and on a tie to the even one: the
// value's bits below the 53 kept ones decide together, wherever they lie.
struct ToDoubleCase
{
    const char* m_Name;
    bool m_Signed;
    // The same bits may stand in a signed and an unsigned row; m_Signed says how they are read.
    Halves m_Value;
    double m_Result;
};

// In the first row the high half is 2^53 + 1, one bit more than a double keeps. At 2^117 one ulp
// is 2^65, so the lowest bit of the high half is exactly half an ulp, and the 1 in the low half
// tips it upwards. Rounding the high half by itself would see a tie, go to even and lose that.
// With a low half of 0 it is a true tie: 2^53 + 1 goes down to 2^53, and 2^53 + 3 goes up to 2^53
// + 4.
const ToDoubleCase ToDoubleCases[] = {
    {"above half an ulp by the low half", false, {0x0020000000000001ULL, 0x0000000000000001ULL}, 0x1.0000000000001p117},
    {"signed, above half an ulp by the low half", true, {0x0020000000000001ULL, 0x0000000000000001ULL}, 0x1.0000000000001p117},
    {"negative, above half an ulp by the low half", true, {0xFFDFFFFFFFFFFFFEULL, 0xFFFFFFFFFFFFFFFFULL}, -0x1.0000000000001p117},
    {"tie rounds down to even", false, {0x0020000000000001ULL, 0x0000000000000000ULL}, 0x1p117},
    {"tie rounds up to even", false, {0x0020000000000003ULL, 0x0000000000000000ULL}, 0x1.0000000000002p117},
    {"below half an ulp", false, {0x0000000000000001ULL, 0x00000000000003FFULL}, 0x1p64},
    {"low half rounds up into the high", false, {0x0000000000000000ULL, 0xFFFFFFFFFFFFFFFFULL}, 0x1p64},
    {"unsigned maximum", false, {0xFFFFFFFFFFFFFFFFULL, 0xFFFFFFFFFFFFFFFFULL}, 0x1p128},
    {"signed maximum", true, {0x7FFFFFFFFFFFFFFFULL, 0xFFFFFFFFFFFFFFFFULL}, 0x1p127},
    {"signed minimum", true, {0x8000000000000000ULL, 0x0000000000000000ULL}, -0x1p127},
    {"signed minimum plus one", true, {0x8000000000000000ULL, 0x0000000000000001ULL}, -0x1p127},
    {"exact 53 bits", true, {0x0000000000000000ULL, 0x001FFFFFFFFFFFFFULL}, 0x1.fffffffffffffp52},
    {"minus one", true, {0xFFFFFFFFFFFFFFFFULL, 0xFFFFFFFFFFFFFFFFULL}, -1.0},
    {"zero", true, {0x0000000000000000ULL, 0x0000000000000000ULL}, 0.0},
};

template <typename S, typename U>
void CheckToDouble(const char* form)
{
    for (const ToDoubleCase& c : ToDoubleCases)
    {
        const double result = c.m_Signed ? static_cast<double>(Make<S>(c.m_Value)) : static_cast<double>(Make<U>(c.m_Value));
        // Hexadecimal output shows the exact bits, so a difference of one ulp is visible in the
        // message.
        EXPECT_EQ(c.m_Result, result) << form << ": " << c.m_Name << std::hexfloat << ": " << c.m_Result
                                      << " expected, " << result << " given";
    }
}

TEST(Int128Test, ToDoubleRoundsOnce)
{
    // Both forms must round alike, as results would otherwise differ between platforms.
    CheckToDouble<WideInt<true>, WideInt<false>>("two halves");
#if defined(__SIZEOF_INT128__)
    CheckToDouble<__int128, unsigned __int128>("native");
#endif
}

// A value is true when either half is not zero.
template <typename S, typename U>
void CheckTruth(const char* form)
{
    // Each half is set alone at least once. {1, 0} and the lone top bit would come out false if
    // the conversion looked at the low half only.
    const Halves values[] = {
        {0x0000000000000000ULL, 0x0000000000000000ULL}, {0x0000000000000000ULL, 0x0000000000000001ULL},
        {0x0000000000000001ULL, 0x0000000000000000ULL}, {0x8000000000000000ULL, 0x0000000000000000ULL},
        {0xFFFFFFFFFFFFFFFFULL, 0xFFFFFFFFFFFFFFFFULL},
    };
    for (const Halves& h : values)
    {
        // Worked out from the raw halves, without the tested type.
        const bool expected = h.m_High != 0 || h.m_Low != 0;
        const S s = Make<S>(h);
        const U u = Make<U>(h);
        EXPECT_EQ(expected, static_cast<bool>(s)) << form << std::hex << ": " << h.m_High << " " << h.m_Low;
        EXPECT_EQ(expected, static_cast<bool>(u)) << form << std::hex << ": " << h.m_High << " " << h.m_Low;
        // Negation is checked separately, because a type may supply its own operator for it.
        EXPECT_EQ(!expected, !s) << form << std::hex << ": " << h.m_High << " " << h.m_Low;
        bool taken = false;
        // The plain if uses the implicit conversion to a condition, as ordinary code does, beside
        // the explicit casts above.
        if (u)
            taken = true;
        EXPECT_EQ(expected, taken) << form << std::hex << ": " << h.m_High << " " << h.m_Low;
    }
}

TEST(Int128Test, TrueWhenEitherHalfIsSet)
{
    // The class has to supply its own conversion to bool, which for the native types is built in.
    CheckTruth<WideInt<true>, WideInt<false>>("two halves");
#if defined(__SIZEOF_INT128__)
    CheckTruth<__int128, unsigned __int128>("native");
#endif
}

} // namespace
