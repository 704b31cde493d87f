/*
 * Checks the arithmetic of KyFraction with 64-bit terms, from normal values to the edges of the
 * long long range and zero denominators. Most tests loop over a local table whose rows hold raw
 * inputs and the wanted terms; F builds the operands, the operation runs, and ExpectTerms compares
 * the stored numerator and denominator. SCOPED_TRACE names the row in a failure message. One test
 * draws pseudo-random fractions and checks bounds instead of exact results. The last two tests
 * turn to the plain records KyFractionInt and KyFractionInt64, which keep their terms as given.
 */
#include "Nurvo.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <ostream>
#include <random>
#include <type_traits>
#include <algorithm>
#include <cstdlib>

namespace {

// Holds table entries exactly as written. A KyFraction here would already have turned 6/-4 into
// -3/2 before the test could hand the raw pair to the constructor.
struct Terms
{
    long long Num;
    long long Den;
};

std::ostream& operator<<(std::ostream& os, const Terms& t)
{
    return os << t.Num << "/" << t.Den;
}

// Compares the stored terms, not the values, because operator== is too weak for this: it accepts
// 2/4 for 1/2 and even finds 0/0 equal to 3. Each message prints both terms, so one failing line
// shows the whole fraction.
void ExpectTerms(const KyFraction& f, long long num, long long den)
{
    EXPECT_EQ(num, f.m_Num) << "got " << f.m_Num << "/" << f.m_Den;
    EXPECT_EQ(den, f.m_Den) << "got " << f.m_Num << "/" << f.m_Den;
}

KyFraction F(long long num, long long den = 1) { return KyFraction(num, den); }

TEST(KyFractionTest, ConstructionNormalises)
{
    struct Case
    {
        Terms In;
        Terms Out;
    };
    // Normal form means lowest terms with the sign on the numerator: 6/-4 is divided by 2 and
    // becomes -3/2. LLONG_MIN/-1 would be 2^63, one more than a term can hold, so LLONG_MAX is
    // expected.
    const Case cases[] = {
        {{6, -4}, {-3, 2}},
        {{-6, -4}, {3, 2}},
        {{0, 5}, {0, 1}},
        {{0, -5}, {0, 1}},
        {{27000000, 1}, {27000000, 1}},
        {{27000000000LL, 1001}, {27000000000LL, 1001}},
        // zero denominators: the one infinity and the undefined value
        {{5, 0}, {1, 0}},
        {{-5, 0}, {1, 0}},
        {{0, 0}, {0, 0}},
        // extreme terms: exact where the value fits, saturated where not
        {{LLONG_MIN, 2}, {LLONG_MIN / 2, 1}},
        {{LLONG_MIN, LLONG_MIN}, {1, 1}},
        {{LLONG_MIN, -1}, {LLONG_MAX, 1}},
        {{LLONG_MAX, -1}, {-LLONG_MAX, 1}},
        {{LLONG_MAX, LLONG_MIN}, {-(LLONG_MAX - 1), LLONG_MAX}},  // nearest to -(1 - 2^-63)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.In);
        ExpectTerms(KyFraction(c.In.Num, c.In.Den), c.Out.Num, c.Out.Den);
    }
}

TEST(KyFractionTest, DefaultAndIntegerConstruction)
{
    ExpectTerms(KyFraction(), 0, 1);
    ExpectTerms(KyFraction(-7), -7, 1);
    // Starts as 3/4 so that a denominator left over from the old value would show up as 9/4 after
    // the assignment.
    KyFraction f(3, 4);
    f = 9;  // assignment from an integer
    ExpectTerms(f, 9, 1);
}

TEST(KyFractionTest, AssignmentAndCopyNormalise)
{
    KyFraction raw;
    // Writing the fields directly bypasses the constructor, so raw really holds 10/-4. Assignment
    // and copy construction are separate routes, and both must reduce it to -5/2.
    raw.m_Num = 10;
    raw.m_Den = -4;
    KyFraction assigned;
    assigned = raw;
    ExpectTerms(assigned, -5, 2);
    KyFraction copied(raw);
    ExpectTerms(copied, -5, 2);
}

TEST(KyFractionTest, Arithmetic)
{
    struct Case
    {
        char Op;
        Terms A;
        Terms B;
        Terms Out;
    };
    // The remainder is expected in the range from 0 up to the size of the divisor, whatever the
    // signs: -7/2 is -4 * 1 + 1/2 and also 4 * -1 + 1/2, so both rows give 1/2. The built-in %
    // would follow the sign of the dividend instead.
    const Case cases[] = {
        {'+', {1, 2}, {1, 3}, {5, 6}},
        {'+', {-1, 2}, {1, 3}, {-1, 6}},
        {'-', {1, 2}, {1, 2}, {0, 1}},
        {'-', {1, 3}, {1, 2}, {-1, 6}},
        {'*', {2, 3}, {9, 4}, {3, 2}},
        {'*', {-2, 3}, {-3, 2}, {1, 1}},
        {'/', {1, 2}, {-1, 4}, {-2, 1}},
        {'/', {-1, 2}, {-1, 4}, {2, 1}},
        {'/', {27000000, 1}, {1001, 1000}, {27000000000LL, 1001}},
        {'%', {7, 2}, {1, 1}, {1, 2}},
        {'%', {-7, 2}, {1, 1}, {1, 2}},
        {'%', {7, 2}, {-1, 1}, {1, 2}},
        {'%', {-7, 2}, {-1, 1}, {1, 2}},
        {'%', {5, 3}, {1, 2}, {1, 6}},
        {'%', {3, 1}, {3, 2}, {0, 1}},
        {'%', {-1, 3}, {1, 2}, {1, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.A << " " << c.Op << " " << c.B);
        KyFraction a = F(c.A.Num, c.A.Den);
        KyFraction b = F(c.B.Num, c.B.Den);
        // The in-place operand is copied from a before the switch, so the binary and the compound
        // operator start from the same value and are held to the same row.
        KyFraction result, inPlace = a;
        switch (c.Op) {
        case '+': result = a + b; inPlace += b; break;
        case '-': result = a - b; inPlace -= b; break;
        case '*': result = a * b; inPlace *= b; break;
        case '/': result = a / b; inPlace /= b; break;
        // The default branch stands for '%'. A row with a new operator character needs its own
        // case, or it is tested as a remainder.
        default: result = a % b; inPlace %= b; break;
        }
        ExpectTerms(result, c.Out.Num, c.Out.Den);
        ExpectTerms(inPlace, c.Out.Num, c.Out.Den);
    }
}

TEST(KyFractionTest, ProductsBeyond64BitsStayExact)
{
    // 27 MHz * 1000/1001 in a chain whose cross terms exceed 64 bits before
    // they reduce; a wrapping product would give garbage here.
    KyFraction big(4000000000000000000LL, 3);
    // Both products are 1.2e19, above the long long limit of about 9.22e18, yet they cancel to
    // 1/1.
    ExpectTerms(big * F(3, 4000000000000000000LL), 1, 1);
    ExpectTerms(big / big, 1, 1);
    ExpectTerms(big - big, 0, 1);
    // cross terms beyond 64 bits whose common divisor is beyond 64 bits too
    const KyFraction wide(LLONG_MIN + 35, 6872316419617283935LL);
    ExpectTerms(wide / wide, 1, 1);
    ExpectTerms(wide % wide, 0, 1);
    // The sum of the numerators is 2 * LLONG_MAX, which overflows unless the halving is taken into
    // account before the result is stored.
    ExpectTerms(F(LLONG_MAX, 2) + F(LLONG_MAX, 2), LLONG_MAX, 1);
    ExpectTerms(F(1, LLONG_MAX) + F(-1, LLONG_MAX), 0, 1);
    // (M-2)/(M-1) < (M-1)/M although both are 1.0 as doubles
    EXPECT_TRUE(F(LLONG_MAX - 2, LLONG_MAX - 1) < F(LLONG_MAX - 1, LLONG_MAX));
    // Both numerators round to 2^63 as doubles, so a comparison through floating point would call
    // these two equal.
    EXPECT_TRUE(F(LLONG_MAX, 3) > F(LLONG_MAX - 1, 3));
    EXPECT_TRUE(F(LLONG_MAX, LLONG_MAX - 1) == F(LLONG_MAX, LLONG_MAX - 1));
}

TEST(KyFractionTest, ResultsBeyond64BitsSaturateOrApproximate)
{
    // value beyond the range: saturated at the largest term
    ExpectTerms(F(LLONG_MAX) * F(2), LLONG_MAX, 1);
    // The negative side saturates at LLONG_MIN, not at -LLONG_MAX. Dividing LLONG_MIN by -1
    // crosses to the positive side and stops at LLONG_MAX.
    ExpectTerms(F(LLONG_MIN) * F(2), LLONG_MIN, 1);
    ExpectTerms(F(LLONG_MAX) + F(LLONG_MAX), LLONG_MAX, 1);
    ExpectTerms(F(LLONG_MIN) - F(1), LLONG_MIN, 1);
    ExpectTerms(F(LLONG_MIN) / F(-1), LLONG_MAX, 1);

    // terms too wide but value in range: the nearest representable fraction
    const KyFraction tiny = F(1, LLONG_MAX) * F(1, 3);
    // The exact product is 1/(3M) with M = LLONG_MAX. The neighbours that fit are 0 and 1/M; 0 is
    // 1/(3M) away and 1/M is 2/(3M) away, so 0 is nearest.
    ExpectTerms(tiny, 0, 1);
    const KyFraction near1 = F(LLONG_MAX - 1, LLONG_MAX) * F(LLONG_MAX - 2, LLONG_MAX - 1);
    // The factor M-1 cancels, which makes (M-2)/M the exact answer although the unreduced products
    // need about 126 bits. M is odd, so nothing more cancels.
    ExpectTerms(near1, LLONG_MAX - 2, LLONG_MAX);
    const KyFraction approx = F(1000000007, 999999937) * F(LLONG_MAX - 24, LLONG_MAX - 6);
    EXPECT_LE(std::llabs(approx.m_Den), LLONG_MAX);
    EXPECT_GT(approx.m_Den, 0);
    // The second factor is left out of the expected value: it differs from 1 by about 2e-18, far
    // below the tolerance of 1e-15.
    EXPECT_NEAR(1000000007.0 / 999999937.0, static_cast<double>(approx), 1e-15);
}

TEST(KyFractionTest, ComparisonIsExact)
{
    struct Case
    {
        Terms A;
        Terms B;
        int Order;  // -1 a < b, 0 equal, 1 a > b
    };
    const Case cases[] = {
        {{1, 3}, {1, 2}, -1},
        {{2, 4}, {1, 2}, 0},
        {{-1, 2}, {-1, 3}, -1},
        {{1, -2}, {-1, 2}, 0},
        {{30000, 1001}, {29970, 1000}, 1},  // 29.97002997 > 29.97
        {{1, 0}, {LLONG_MAX, 1}, 1},
        {{-LLONG_MAX, 1}, {1, 0}, -1},
        {{5, 0}, {7, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.A << " vs " << c.B);
        KyFraction a = F(c.A.Num, c.A.Den);
        KyFraction b = F(c.B.Num, c.B.Den);
        // All three operators are checked on each row, so exactly one of them may hold for a pair.
        // 5/0 and 7/0 count as equal because both are stored as 1/0.
        EXPECT_EQ(c.Order < 0, a < b);
        EXPECT_EQ(c.Order > 0, a > b);
        EXPECT_EQ(c.Order == 0, a == b);
    }
}

TEST(KyFractionTest, ZeroDenominatorsGiveDefinedResults)
{
    // Infinity has no sign: multiplying it by -2 still gives 1/0. Operations without a meaningful
    // answer, such as infinity minus itself or a remainder by zero, give 0/0, and 0/0 carries
    // through later sums.
    const KyFraction inf = F(1, 0);
    const KyFraction undefined = F(0, 0);
    const KyFraction zero = F(0);
    ExpectTerms(F(3, 4) / zero, 1, 0);
    ExpectTerms(zero / zero, 0, 0);
    ExpectTerms(inf + F(5), 1, 0);
    ExpectTerms(inf - inf, 0, 0);
    ExpectTerms(inf * zero, 0, 0);
    ExpectTerms(inf * F(-2), 1, 0);
    ExpectTerms(F(5) / inf, 0, 1);
    ExpectTerms(F(7, 2) % zero, 0, 0);
    ExpectTerms(inf % F(3), 0, 0);
    ExpectTerms(F(3) % inf, 0, 0);
    ExpectTerms(undefined + F(1), 0, 0);
    EXPECT_EQ(LLONG_MAX, inf.Round());
    EXPECT_EQ(0, undefined.Round());
    EXPECT_TRUE(std::isinf(static_cast<double>(inf)));
    EXPECT_TRUE(std::isnan(static_cast<double>(undefined)));
    // Cross-multiplying gives 0 * 1 and 3 * 0, which are equal. So == cannot be used to detect the
    // undefined value; look at the terms instead.
    EXPECT_TRUE(undefined == F(3));
    KyFraction m = inf;
    EXPECT_FALSE(m.MakeNumBits(31));
    ExpectTerms(m, 1, 0);
}

TEST(KyFractionTest, Round)
{
    struct Case
    {
        Terms In;
        long long Out;
    };
    // Halves round away from zero: 5/2 gives 3 and -5/2 gives -3. In the last row, adding half the
    // denominator to LLONG_MAX first would overflow; the exact value 2^62 - 1/2 must become 2^62.
    const Case cases[] = {
        {{5, 2}, 3},
        {{-5, 2}, -3},
        {{1, 3}, 0},
        {{2, 3}, 1},
        {{-2, 3}, -1},
        {{3, 2}, 2},
        {{3, -2}, -2},
        {{7, 2}, 4},
        {{0, 7}, 0},
        {{27000000000LL, 1001}, 26973027},
        {{LLONG_MAX, 1}, LLONG_MAX},
        {{LLONG_MIN, 1}, LLONG_MIN},
        {{LLONG_MAX, 2}, LLONG_MAX / 2 + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.In);
        EXPECT_EQ(c.Out, F(c.In.Num, c.In.Den).Round());
    }
    // a stored value that is not in normal form rounds by its value
    KyFraction raw;
    raw.m_Num = 2147483647;
    raw.m_Den = -1;
    EXPECT_EQ(-2147483647, raw.Round());
}

TEST(KyFractionTest, MakeNumBits)
{
    struct Case
    {
        Terms In;
        int Bits;
        // The expected return value. It is false for 4600000000/96 because the constructor has
        // already reduced that to 143750000/3, which fits in 31 bits.
        bool Changed;
        Terms Out;
    };
    // With n bits, neither term may exceed 2^n - 1 in size. To fit 27000000000/1001 into 31 bits
    // the denominator drops to 33, and 27000000000 * 33 / 1001 = 890109890.1 is stored as
    // 890109890. A value too large for the limit saturates; the row for -5000000000 then carries
    // its sign on the denominator, so the result is not in normal form.
    const Case cases[] = {
        {{4600000000LL, 96}, 31, false, {143750000, 3}},
        {{27000000000LL, 1001}, 31, true, {890109890, 33}},
        {{5000000000LL, 1}, 31, true, {2147483647, 1}},
        {{-5000000000LL, 1}, 31, true, {2147483647, -1}},
        {{4600000000LL, 96}, 0, false, {143750000, 3}},
        {{4600000000LL, 96}, 63, false, {143750000, 3}},
        {{27000000000LL, 1001}, -5, false, {27000000000LL, 1001}},
        // a wide denominator is divided down first
        {{1000, 3000000001LL}, 31, true, {1, 3000000}},
        {{1, 3000000000LL}, 31, true, {0, 1}},
        {{3, 4}, 1, true, {1, 1}},
        {{-27000000000LL, 1001}, 31, true, {-890109890, 33}},
        {{7, 3}, 31, false, {7, 3}},
        // the truncated scale would leave a 17-bit numerator
        {{51294557839LL, 47989217132LL}, 16, true, {35024, 32767}},
        {{LLONG_MAX, 3}, 62, true, {LLONG_MAX / 3, 1}},
        {{LLONG_MAX, 1}, 62, true, {(1LL << 62) - 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.In << " to " << c.Bits << " bits");
        KyFraction f(c.In.Num, c.In.Den);
        EXPECT_EQ(c.Changed, f.MakeNumBits(c.Bits));
        ExpectTerms(f, c.Out.Num, c.Out.Den);
    }
}

TEST(KyFractionTest, MakeNumBitsKeepsTermsInRangeAndValueClose)
{
    // The fixed seed makes each run draw the same sequence, so a failure can be repeated.
    std::mt19937_64 rng(12345);
    for (int i = 0; i < 20000; i++) {
        // A shift of 1 to 63 clears the sign bit and spreads the values over all bit lengths, down
        // to 0 or 1. Since the result is never negative, negating it below cannot overflow.
        long long num = static_cast<long long>(rng() >> (rng() % 63 + 1));
        long long den = static_cast<long long>(rng() >> (rng() % 63 + 1));
        if (den == 0)
            den = 1;
        if (rng() & 1)
            num = -num;
        // Gives 1 to 62 bits, so the limit 1LL << bits stays within long long.
        int bits = 1 + static_cast<int>(rng() % 62);
        KyFraction f(num, den);
        double before = static_cast<double>(f);
        f.MakeNumBits(bits);
        const long long limit = 1LL << bits;
        SCOPED_TRACE(::testing::Message() << num << "/" << den << " to " << bits << " bits");
        ASSERT_LT(std::llabs(f.m_Num), limit);
        ASSERT_LT(std::llabs(f.m_Den), limit);
        ASSERT_NE(0, f.m_Den);
        double after = static_cast<double>(f);
        double magnitude = std::fabs(before);
        if (magnitude < static_cast<double>(limit - 1)) {
            // the error stays below one part in 2^(bits - integer bits - 1) of
            // the value, or one unit of the last denominator bit
            double tolerance = std::max(magnitude, 1.0) * 4.0 / std::ldexp(1.0, bits - 1)
                               + 4.0 / std::ldexp(1.0, bits - 1) + magnitude * 1e-15;
            // For 31 bits and a value of 1 the tolerance is 8 / 2^30, about 7.5e-9; the 1e-15 part
            // covers the rounding of the doubles themselves.
            ASSERT_NEAR(before, after, tolerance);
        } else {
            // saturated
            ASSERT_EQ(limit - 1, std::llabs(f.m_Num));
            // The size of the denominator is compared because a negative saturated value may be
            // stored as limit-1 over -1. The next line checks the sign on the quotient.
            ASSERT_EQ(1, std::llabs(f.m_Den));
            ASSERT_EQ(before < 0, after < 0);
        }
    }
}

TEST(KyFractionTest, ConversionToFloatingPoint)
{
    EXPECT_DOUBLE_EQ(-1.5, static_cast<double>(F(-3, 2)));
    EXPECT_FLOAT_EQ(0.25f, static_cast<float>(F(1, 4)));
    EXPECT_DOUBLE_EQ(27000000.0 * 1000.0 / 1001.0, static_cast<double>(F(27000000000LL, 1001)));
}

TEST(KyFractionTest, FractionIntComparesValues)
{
    struct Case
    {
        KyFractionInt A;
        KyFractionInt B;
        bool Equal;
    };
    // These records are not reduced, so equality has to go by value. 30000/1001 and 2997/100
    // differ only slightly: the cross products are 3000000 and 2999997. The INT_MIN rows need
    // products wider than 32 bits to come out right.
    const Case cases[] = {
        {{1, 2}, {2, 4}, true},
        {{1, 2}, {-1, -2}, true},
        {{1, 2}, {1, 3}, false},
        {{-1, 2}, {1, -2}, true},
        {{-1, 2}, {1, 2}, false},
        {{0, 1}, {0, 7}, true},
        {{30000, 1001}, {2997, 100}, false},
        {{INT_MIN, -1}, {INT_MAX, 1}, false},
        {{INT_MIN, INT_MIN}, {1, 1}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.A.m_Num << "/" << c.A.m_Den << " vs "
                                          << c.B.m_Num << "/" << c.B.m_Den);
        EXPECT_EQ(c.Equal, c.A == c.B);
        EXPECT_EQ(!c.Equal, c.A != c.B);
    }
    KyFractionInt self{3, 0};
    EXPECT_TRUE(self == self);
}

TEST(KyFractionTest, PublicRecordLayout)
{
    // These checks fail the build, not the run. The records must keep their exact size, while
    // KyFraction has a virtual destructor and so holds more than its two terms.
    static_assert(sizeof(KyFractionInt) == 8, "two 32-bit terms");
    static_assert(sizeof(KyFractionInt64) == 16, "two 64-bit terms");
    static_assert(std::is_polymorphic<KyFraction>::value, "virtual destructor");
    static_assert(std::is_trivially_copyable<KyFractionInt>::value, "plain record");
    KyFractionInt64 t{-1, 1};
    EXPECT_EQ(-1, t.m_Num);
}

} // namespace
