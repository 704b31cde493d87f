// The line kernels shared with the data transforms, against the reference
// kernels of their conversions.
#include "PixelConversion/PxLineKernels.h"

#include "PixelConversion/PxCnvKernels.h"

#include "GuardedBuffer.h"
#include "Util/CpuInfo.h"
#include "PxSymbols.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

using namespace PxTest;

std::vector<unsigned> LineRandom(std::mt19937& rng, int n)
{
    std::vector<unsigned> v(static_cast<size_t>(n));
    for (auto& x : v)
        x = rng() & 0x3FF;
    return v;
}

TEST(PxLineKernels, EachEqualsItsReference)
{
    std::mt19937 rng(11);
    // Whole groups, and odd counts: an odd last symbol of the exchange stays.
    for (int n : {8, 16, 24, 48, 1440, 3840, 7680, 13, 25, 1441})
    {
        SCOPED_TRACE(n);
        const auto v = LineRandom(rng, n);
        Bytes in = Pack10(v);
        GuardedBuffer w16(2 * static_cast<size_t>(n), GuardedBuffer::AT_END);
        PxLine::Cnv10_16(in.data(), w16.Data(), n);
        EXPECT_EQ(Read16(Bytes(w16.Data(), w16.Data() + w16.Size())), v);
        GuardedBuffer back((10 * static_cast<size_t>(n) + 7) / 8, GuardedBuffer::AT_END);
        w16.Data()[1] |= 0xFC; // bits 10-15 are masked away
        PxLine::Cnv16_10(w16.Data(), back.Data(), n);
        EXPECT_EQ(Unpack10(back.Data(), static_cast<size_t>(n)), v);
        GuardedBuffer b8(static_cast<size_t>(n), GuardedBuffer::AT_END);
        PxLine::Cnv10_8(in.data(), b8.Data(), n);
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(b8.Data()[i], v[static_cast<size_t>(i)] >> 2);
        PxLine::SwapPairs10(in.data(), back.Data(), n);
        const auto swapped = Unpack10(back.Data(), static_cast<size_t>(n));
        for (int i = 0; i + 1 < n; i += 2)
            ASSERT_EQ(swapped[static_cast<size_t>(i)], v[static_cast<size_t>(i + 1)]);
        if (n % 2 != 0)
        {
            EXPECT_EQ(swapped.back(), v.back());
        }
        GuardedBuffer v210(4 * static_cast<size_t>((n + 2) / 3), GuardedBuffer::AT_END);
        PxLine::Uyvy10_V210(in.data(), v210.Data(), n);
        PxLine::V210_Uyvy10(v210.Data(), back.Data(), n);
        EXPECT_EQ(Unpack10(back.Data(), static_cast<size_t>(n)), v);
    }
}

// The exchange kernels the line kernel may use, on odd counts: the pairs
// exchanged, the last symbol as it was (after vector steps too).
TEST(PxLineKernels, ExchangeLeavesAnOddLastSymbol)
{
    using namespace PixelConversions;
    std::vector<PxCnvKernel> kernels = {Yuyv10_Uyvy10_OptC};
    const CpuInfo cpu;
    if (cpu.m_Ssse3)
        kernels.push_back(Yuyv10_Uyvy10_Ssse3);
    if (cpu.m_Avx2)
        kernels.push_back(Yuyv10_Uyvy10_Avx2);
    std::mt19937 rng(12);
    for (PxCnvKernel k : kernels)
        for (int n : {13, 25, 27, 49, 1441})
        {
            Bytes in = Pack10(LineRandom(rng, n)), want = Pack10(LineRandom(rng, n)), got = want;
            Call().In({&in}, n).Out({&want}, n)(Yuyv10_Uyvy10_Ref);
            Call().In({&in}, n).Out({&got}, n)(k);
            EXPECT_EQ(Unpack10(got, static_cast<size_t>(n)), Unpack10(want, static_cast<size_t>(n))) << n;
        }
}

// The V210 kernels against their references on lines of 1280 pixels (720p:
// 2560 symbols end inside a 32-bit word) and near them, and on full lines.
TEST(PxLineKernels, V210KernelsOnLinesThatEndInsideAWord)
{
    using namespace PixelConversions;
    const CpuInfo cpu;
    std::vector<PxCnvKernel> pack = {Uyvy10_V210_OptC}, unpack = {V210_Uyvy10_OptC};
    if (cpu.m_Sse41)
    {
        pack.push_back(Uyvy10_V210_Sse41);
        unpack.push_back(V210_Uyvy10_Sse41);
    }
    if (cpu.m_Avx2)
    {
        pack.push_back(Uyvy10_V210_Avx2);
        unpack.push_back(V210_Uyvy10_Avx2);
    }
    std::mt19937 rng(13);
    for (int n : {2560, 2558, 2562, 1280, 3840})
    {
        SCOPED_TRACE(n);
        const size_t words = static_cast<size_t>((n + 2) / 3);
        Bytes in = Pack10(LineRandom(rng, n));
        Bytes v210(4 * words, 0), want = v210;
        Call().In({&in}, n).Out({&want}, n)(Uyvy10_V210_Ref);
        for (PxCnvKernel k : pack)
        {
            Bytes got(4 * words, 0);
            Call().In({&in}, n).Out({&got}, n)(k);
            EXPECT_EQ(want, got);
        }
        const Bytes back = Pack10(LineRandom(rng, n));
        for (size_t i = 0; i < v210.size(); ++i)
            v210[i] = static_cast<uint8_t>(rng());
        Bytes wantBack = back;
        Call().In({&v210}, n).Out({&wantBack}, n)(V210_Uyvy10_Ref);
        EXPECT_EQ((v210[4 * (words - 1)] | (v210[4 * (words - 1) + 1] & 3) << 8) & 0x3FF,
                  Unpack10(wantBack, static_cast<size_t>(n))[static_cast<size_t>(3 * (words - 1))]);
        for (PxCnvKernel k : unpack)
        {
            Bytes got = back;
            Call().In({&v210}, n).Out({&got}, n)(k);
            EXPECT_EQ(Unpack10(wantBack, static_cast<size_t>(n)), Unpack10(got, static_cast<size_t>(n)));
        }
    }
}

// Blanking against the reference kernel, which writes from the symbol's
// phase on after the bits from there in the first byte are cleared: every
// even start and even count class, stretches longer than the copied
// pattern, on random bytes between guard pages (both placements).
TEST(PxLineKernels, BlankEqualsTheReferenceKernel)
{
    using namespace PixelConversions;
    std::mt19937 rng(14);
    for (GuardedBuffer::Placement placement : {GuardedBuffer::AT_END, GuardedBuffer::AT_START})
        for (int from : {0, 2, 4, 6, 8, 14})
            for (int n : {2, 4, 6, 8, 10, 12, 14, 16, 258, 1440, 3840, 7680})
            {
                SCOPED_TRACE(::testing::Message() << placement << " " << from << " " << n);
                const size_t bytes = (10 * static_cast<size_t>(from + n) + 7) / 8;
                Bytes want(bytes);
                for (auto& b : want)
                    b = static_cast<uint8_t>(rng());
                GuardedBuffer got(bytes, placement);
                std::copy(want.begin(), want.end(), got.Data());
                const size_t at = 10 * static_cast<size_t>(from) / 8;
                const int shift = 10 * from % 8;
                want[at] = static_cast<uint8_t>(want[at] & ((1u << shift) - 1));
                Bytes tail(want.begin() + static_cast<std::ptrdiff_t>(at), want.end());
                Call().Out({&tail}, n).Phase(shift / 2)(Blank_Uyvy10_Ref);
                std::copy(tail.begin(), tail.end(), want.begin() + static_cast<std::ptrdiff_t>(at));
                PxLine::Blank10(got.Data(), from, n);
                ASSERT_EQ(Bytes(got.Data(), got.Data() + bytes), want);
            }
}

} // namespace
